// Configuration, network and setting logs: the "$CONFIG" lines and their
// checksums, the MASK lines of the mask settings, the saved texts of other
// devices printed as they are (without their secrets), and the setting logs'
// exact bodies, empty forms and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cmd/cp_netport.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "logs/solution/settings/ConfigLineLogs.h"
#include "modules/records/settings/ConfigLogSources.h"
#include "logs/solution/settings/SettingLogs.h"
#include "common/util/zol_util.h"

namespace {

namespace fs = std::filesystem;

// A private run-time root for this process, in force before anything reads
// the root (it is taken once, on first use).
struct PrivateRoot {
    std::string path;
    PrivateRoot()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/zcfgXXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d != nullptr ? d : "/tmp";
        setenv("ZOL20_PROC_PATH", path.c_str(), 1);
        // The GPIO level files go under the same root, where SetGpio writes them and ClearRoot
        // removes them.
        setenv("ZOL_GPIO_DIR", (path + "/gpio").c_str(), 1);
    }
    ~PrivateRoot()
    {
        // With an error_code the removal reports file system errors there instead of throwing from
        // a destructor.
        std::error_code ec;
        if (path != "/tmp") fs::remove_all(path, ec);
    }
};
// A global, so its constructor sets the environment before main starts any test, and its
// destructor cleans up once the tests are done.
PrivateRoot g_root;

// Saves a device's setting file "<root>/<dev>/<dev>_<file>".
void SaveFile(const std::string& dev, const std::string& file, const std::string& text)
{
    fs::create_directories(g_root.path + "/" + dev);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a handler looks for it. For COM1 and COM.cmd the path is <root>/COM1/COM1_COM.cmd.
    // Binary mode keeps "\r\n" as written.
    std::ofstream(g_root.path + "/" + dev + "/" + dev + "_" + file, std::ios::binary) << text;
}

// Empties the root but keeps the directory itself, since its path is already in the environment.
void ClearRoot()
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(g_root.path, ec)) fs::remove_all(e.path(), ec);
}

// Writes the level as text to a file named after the line number. The directory is created on each
// call because ClearRoot removes it between tests.
void SetGpio(int line, const char* level)
{
    fs::create_directories(g_root.path + "/gpio");
    std::ofstream(g_root.path + "/gpio/" + std::to_string(line)) << level;
}

std::string Xor(const std::string& s)
{
    unsigned x = 0;
    // The cast matters where char is signed: a byte above 0x7F would otherwise extend its sign
    // into the upper bits, and the result would no longer fit two hex digits.
    for (char c : s) x ^= static_cast<unsigned char>(c);
    char b[4];
    snprintf(b, sizeof b, "%02X", x);
    return b;
}

// "$CONFIG,item,text*XX\r\n" with the checksum over every character from
// the '$' on.
std::string Line(const std::string& content) { return content + "*" + Xor(content) + "\r\n"; }

// Splits at "\r\n" and keeps the ending on each line, so the pieces compare directly with what
// Line() builds. Text after the last "\r\n" is dropped.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> v;
    size_t b = 0;
    for (size_t e = text.find("\r\n"); e != std::string::npos; b = e + 2, e = text.find("\r\n", b))
        v.push_back(text.substr(b, e - b + 2));
    return v;
}

OEM4_BINARY_HEADER EpochHeader()
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof(h));
    InitBinaryLogHeader(&h);
    h.usSequence = 3;
    h.ucTimeStatus = 160;
    h.usWeek = 2320;
    h.uiMs = 116400000;
    // Differs from the 0xC0 of the fixture's port, so a test can tell whether a log kept the
    // template's address or put in the port's.
    h.ucPortAddr = 0x11;
    return h;
}

// The body of a '#' log (between ';' and '*'), its CRC-32 checked.
std::string CheckedBody(const std::string& line, const std::string& head)
{
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    const size_t semi = line.find(';'), star = line.rfind('*');
    if (semi == std::string::npos || star == std::string::npos || star < semi) {
        ADD_FAILURE() << "not a '#' log: " << line;
        return "";
    }
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    char crc[16];
    // The CRC runs from the character after '#' up to the one before '*'. With '*' at index 50
    // that is 49 characters, hence star - 1.
    snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(line.substr(star + 1, 8), crc) << line;
    return line.substr(semi + 1, star - semi - 1);
}

class SettingLogs : public ::testing::Test {
protected:
    // Gives each test an empty root, a known header template, sources with all pointers null and a
    // cleared output buffer. A test then fills the sources it needs and calls Apply().
    void SetUp() override
    {
        ClearRoot();
        TestLogContext().stHeaderTemplate = EpochHeader();
        memset(&src_, 0, sizeof(src_));
        ConfigLogs_SetSources(&src_);
        out_.assign(ZOL_LOG_OUT_ROOM, '\0');
        memset(&port_, 0, sizeof(port_));
        strcpy(port_.szPortName, "COM2");
        port_.ucPortAddr = 0xC0;
        port_.ucActive = 1;
    }
    // The sources point into the fixture and at locals of the test body, which are gone after the
    // test, so the logs must let go of them.
    void TearDown() override { ConfigLogs_SetSources(nullptr); }

    // Runs a handler and returns the bytes it reports. Without a record it passes a block of 3716
    // zero bytes, for logs that take their content from the sources or files. A test can pass
    // another length to try a refusal or a small room.
    std::string Run(ZolLogHandler_t h, int* result = nullptr, const void* record = nullptr, int length = 3716)
    {
        static uint8_t block[3716];
        int len = 0;
        const int r = h(record != nullptr ? record : block, length, &port_, out_.data(), &len, nullptr);
        if (result != nullptr) *result = r;
        return std::string(out_.data(), static_cast<size_t>(len));
    }
    // Hands src_ over again; the tests do this after they change its pointers.
    void Apply() { ConfigLogs_SetSources(&src_); }

    StConfigLogSources_t src_;
    std::vector<char> out_;
    StLogOutPort_t port_;
};

} // namespace

TEST(ConfigLine, CheckedFromTheDollarUpperCasedAndCutAtTheLineEnd)
{
    // An empty text gives no line, whereas a text that is only a line end gives a line with empty
    // content. The FTP case shows that user and password are both starred and the words after them
    // are still upper-cased.
    struct Case {
        const char* item;
        const char* text;
        bool upper;
        const char* want; // content before '*', or null for no line
    } cases[] = {
        {"SBAS", "config sbas enable auto\r\nrest", true, "$CONFIG,SBAS,CONFIG SBAS ENABLE AUTO"},
        {"NCOM1", "Config Ncom1 host 2101 mnt ****", false, "$CONFIG,NCOM1,Config Ncom1 host 2101 mnt ****"},
        {"FTP", "CONFIG FTP 10.0.0.5 pilot s3cret 60 /fw /res\r\n", true, "$CONFIG,FTP,CONFIG FTP 10.0.0.5 **** **** 60 /FW /RES"},
        {"PPS", "", true, nullptr},
        {"PPS", "\r\n", true, "$CONFIG,PPS,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[600];
        memset(out, 0x55, sizeof out);
        const int n = BuildConfigLine(out, sizeof out, c.item, c.text, c.upper);
        if (c.want == nullptr) {
            EXPECT_EQ(n, 0);
            continue;
        }
        // The output was filled with 0x55 beforehand, so the text is taken by the returned length
        // and doesn't depend on a terminator.
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), Line(c.want));
    }
}

TEST(ConfigLine, ALineThatDoesNotFitIsNotWrittenAtAll)
{
    char out[20];
    memset(out, 'x', sizeof out);
    // The whole line would take 46 characters and the buffer has 20. Nothing may be written, not
    // even a part, so the next check expects all 20 to be untouched.
    EXPECT_EQ(BuildConfigLine(out, sizeof out, "UNDULATION", "CONFIG UNDULATION AUTO"), 0);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
}

TEST(MaskLines, EveryFormOfTheMaskSettings)
{
    // Gives every signal the same angle; the cases then change single entries.
    auto angles = [](float a) {
        StMaskSettings_t m = {};
        for (float& f : m.afAngle_deg) f = a;
        return m;
    };
    struct Case {
        const char* name;
        StMaskSettings_t m;
        std::vector<std::string> want;
    };
    std::vector<Case> cases;
    // With no elevation bit set, the log reports a mask of 5.0 for all signals.
    cases.push_back({"nothing set", StMaskSettings_t{}, {"MASK NONE", "MASK 5.0"}});
    {
        StMaskSettings_t m = angles(10.0f);
        // All 23 signal bits. One common angle for the full set prints as a single line without a
        // signal name.
        m.uiElevation = 0x7FFFFF;
        cases.push_back({"one angle for every signal", m, {"MASK 10.000000"}});
    }
    {
        StMaskSettings_t m = {};
        // The four GPS bits together print as the system's name, while the elevation bit 3 alone
        // prints as the signal GPSL5.
        m.uiExcluded = 0xF;
        m.uiElevation = 1u << 3;
        m.afAngle_deg[3] = 15.0f;
        cases.push_back({"GPS out, GPSL5 at 15", m, {"MASK GPS", "MASK 15.000000 GPSL5"}});
    }
    {
        StMaskSettings_t m = angles(12.0f);
        // Bit 11 by itself is one GLONASS signal. Bits 10 and 11 together would print as GLO, as
        // the mask log test shows with 0xC00.
        m.uiExcluded = 1u << 11;
        m.uiElevation = 0x7000;
        cases.push_back({"GLOL2 out, Galileo at 12", m, {"MASK GLOL2", "MASK 12.000000 GAL"}});
    }
    {
        StMaskSettings_t m = {};
        // Bits 12 to 14 are the Galileo signals. Their angles differ, so each gets its own line;
        // the first and third aren't joined although both are 10.
        m.uiElevation = 0x7000;
        m.afAngle_deg[12] = 10.0f;
        m.afAngle_deg[13] = 20.0f;
        m.afAngle_deg[14] = 10.0f;
        cases.push_back({"Galileo angles differ", m,
                         {"MASK NONE", "MASK 10.000000 GALE1", "MASK 20.000000 GALE5A", "MASK 10.000000 GALE5B"}});
    }
    {
        StMaskSettings_t m = angles(7.5f);
        m.uiElevation = 0x7FFFFF;
        // One QZSS signal differs, so the single line for all signals is no longer possible. The
        // systems with equal angles still get one line each, and QZSS is written signal by signal.
        m.afAngle_deg[22] = 30.0f;
        // Bits 19 to 22, the whole of QZSS. Being excluded doesn't suppress the elevation lines of
        // these signals.
        m.uiExcluded = 0x780000;
        cases.push_back({"all signals, one angle apart", m,
                         {"MASK QZSS", "MASK 7.500000 GPS", "MASK 7.500000 BDS", "MASK 7.500000 GLO",
                          "MASK 7.500000 QZSSL1", "MASK 7.500000 QZSSL2P", "MASK 7.500000 QZSSL2C",
                          "MASK 30.000000 QZSSL5", "MASK 7.500000 GAL"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(4096);
        int len = 0;
        WriteMaskLines(c.m, static_cast<int>(out.size()), out.data(), &len);
        std::vector<std::string> want;
        for (const std::string& w : c.want) want.push_back(Line("$CONFIG,MASK," + w));
        EXPECT_EQ(Lines(std::string(out.data(), static_cast<size_t>(len))), want);
    }
}

TEST_F(SettingLogs, MaskLogReadsTheSettingsInForce)
{
    const uint32_t excluded = 0xC00, elevation = 0;
    const float angles[ZOL_MASK_SIGNAL_COUNT] = {};
    src_.puiMaskExcluded = &excluded;
    src_.puiMaskElevation = &elevation;
    src_.pfMaskAngle_deg = angles;
    Apply();
    int r = -1;
    EXPECT_EQ(Run(Log_MASK, &r), Line("$CONFIG,MASK,MASK GLO") + Line("$CONFIG,MASK,MASK 5.0"));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Run(Log_MASK, &r, nullptr, -1), "");
    // A negative length is refused with 2 by this log. The port listing returns 0 for the same
    // input.
    EXPECT_EQ(r, 2);
}

TEST_F(SettingLogs, ConfigListsEveryConfiguredItemInOrderWithoutSecrets)
{
    // Port folders as the port devices leave them.
    SaveFile("COM1", "COM.cmd", "config com1 115200 n 8 1\r\n");
    SaveFile("COM1", "INTERFACEMODE.LastOne", "INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON\r\n");
    fs::create_directories(g_root.path + "/COM2"); // nothing saved
    SaveFile("COM3", "COM.cmd", "x\r\n");            // too short
    SaveFile("NCOM1", "NTRIPCONFIG.cmd", "Config Ncom1 caster.example 2101 Mount pa55word\r\n");
    // A disabled network port is left out of the listing; ICOM2 below is treated the same way.
    SaveFile("NCOM2", "NTRIPCONFIG.cmd", "ncom2 disable\r\n");
    SaveFile("ICOM1", "NETPORTCONFIG.cmd", "config icom1 tcp 5001\r\n");
    SaveFile("ICOM2", "NETPORTCONFIG.cmd", "config icom2 disable\r\n");
    SaveFile("ZOLGPIODEV", "ANTENNAPOWER.cmd", "CONFIG ANTENNA POWEROFF\r\n");
    SaveFile("ZolEthDev", "ETH1STATUS.cmd", "CONFIG ETH1 STATIC 10.0.0.2\r\n");
    // Level 0 on this line is what produces the CLOCKSWITCH ENABLE line; level 1, set further
    // down, gives none.
    SetGpio(59, "0");

    StFtpConfigCmd_t ftp = {};
    strcpy(ftp.szServer, "10.0.0.5");
    strcpy(ftp.szUser, "pilot");
    strcpy(ftp.szPassword, "s3cret");
    ftp.ulSplitTime_min = 60;
    strcpy(ftp.szFirmwarePath, "/fw");
    strcpy(ftp.szResultPath, "/res");
    src_.pucFtp = reinterpret_cast<const uint8_t*>(&ftp);
    // All three zero, and no line is expected for them.
    const uint32_t cvts[3] = {0, 0, 0};
    src_.puiCvts = cvts;
    const int smooth = 1;
    src_.piPsrSmooth = &smooth;
    const uint32_t txType = 13;
    src_.puiDgpsTxType = &txType;
    char station[32] = "12";
    src_.pcDgpsTxStation = station;
    src_.astText[CfgText_Pps].pcSet = "CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0\r\n";
    src_.astText[CfgText_Ins].pcSet = "CONFIG INS DISABLE\r\n";
    // Set while INS is disabled, so it must not appear in the first listing. The second part of
    // the test enables INS and expects it.
    src_.astText[CfgText_InsFurther0].pcSet = "SETIMUTOANTOFFSET 0 0 1\r\n";
    // Only a default is given here, and it is printed when no set text exists. For the DGPS
    // timeout below both are given and the set text wins: 600, not 300.
    src_.astText[CfgText_Undulation].pcDefault = "CONFIG UNDULATION AUTO";
    src_.astText[CfgText_Event].pcDefault = "CONFIG EVENT DISABLE";
    src_.astText[CfgText_DgpsTimeout].pcDefault = "CONFIG DGPS TIMEOUT 300";
    src_.astText[CfgText_DgpsTimeout].pcSet = "config dgps timeout 600\r\n";
    // A disabled SBAS gives no line, and neither does the empty text after it.
    src_.astText[CfgText_Sbas].pcSet = "CONFIG SBAS DISABLE\r\n";
    src_.astText[CfgText_Tdif].pcSet = "";
    Apply();

    int r = -1;
    const std::string got = Run(Log_CONFIG, &r);
    EXPECT_EQ(r, 0);
    const std::vector<std::string> want = {
        Line("$CONFIG,COM1,CONFIG COM1 115200 N 8 1"),
        Line("$CONFIG,COM1,INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON"),
        Line("$CONFIG,NCOM1,Config Ncom1 caster.example 2101 Mount ****"),
        Line("$CONFIG,PPS,CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0"),
        Line("$CONFIG,FTP,CONFIG FTP 10.0.0.5 **** **** 60 /FW /RES"),
        Line("$CONFIG,INS,CONFIG INS DISABLE"),
        Line("$CONFIG,UNDULATION,CONFIG UNDULATION AUTO"),
        Line("$CONFIG,DGPSTIMEOUT,CONFIG DGPS TIMEOUT 600"),
        Line("$CONFIG,ETH1,CONFIG ETH1 STATIC 10.0.0.2"),
        Line("$CONFIG,ICOM1,CONFIG ICOM1 TCP 5001"),
        Line("$CONFIG,PSRSMOOTH,CONFIG PSRSMOOTH ENABLE"),
        Line("$CONFIG,CLOCKSWITCH,CLOCKSWITCH ENABLE"),
        Line("$CONFIG,DGPSTXID,DGPSTXID RTCMV3 12"),
    };
    // Comparing the whole list checks the order and also that none of the items left out above has
    // slipped in.
    EXPECT_EQ(Lines(got), want);
    // Both spellings are searched for because most lines are upper-cased, which would turn a
    // leaked password into capitals.
    for (const char* secret : {"s3cret", "S3CRET", "pilot", "PILOT", "pa55word", "PA55WORD"})
        EXPECT_EQ(got.find(secret), std::string::npos) << secret;

    // With INS enabled its further texts follow; a DGPS identifier of type
    // 30 gives no line; the GPIO at 1 gives no clock-switch line.
    src_.astText[CfgText_Ins].pcSet = "CONFIG INS ENABLE\r\n";
    const uint32_t tx30 = 30;
    src_.puiDgpsTxType = &tx30;
    Apply();
    SetGpio(59, "1");
    const std::string again = Run(Log_CONFIG);
    // The two lines are joined before the search, so the further text has to follow the INS line
    // directly.
    EXPECT_NE(again.find(Line("$CONFIG,INS,CONFIG INS ENABLE") + Line("$CONFIG,INS,SETIMUTOANTOFFSET 0 0 1")),
              std::string::npos)
        << again;
    EXPECT_EQ(again.find("DGPSTXID"), std::string::npos);
    EXPECT_EQ(again.find("CLOCKSWITCH"), std::string::npos);
}

TEST_F(SettingLogs, ConfigNeverPassesTheLengthItIsGivenAndCutsNoLine)
{
    SaveFile("COM1", "COM.cmd", "CONFIG COM1 115200\r\n");
    src_.astText[CfgText_Pps].pcSet = "CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0";
    src_.astText[CfgText_Undulation].pcDefault = "CONFIG UNDULATION AUTO";
    Apply();
    const std::string whole = Run(Log_CONFIG);
    for (int room : {0, 10, 40, 80, 120}) {
        SCOPED_TRACE(room);
        // Cleared before each run so that the check of the byte just behind the result can show
        // that nothing was written there.
        memset(out_.data(), 0, out_.size());
        const std::string got = Run(Log_CONFIG, nullptr, nullptr, room);
        EXPECT_LE(static_cast<int>(got.size()), room);
        EXPECT_EQ(whole.rfind(got, 0), 0u); // whole lines from the start
        EXPECT_TRUE(got.empty() || got.substr(got.size() - 2) == "\r\n");
        EXPECT_EQ(out_[got.size()], '\0');
    }
}

TEST_F(SettingLogs, ComConfigListsThePortsOnly)
{
    SaveFile("COM2", "COM.cmd", "CONFIG COM2 9600\r\n");
    // Present in the sources but not expected in the output: this log takes only the port
    // settings.
    src_.astText[CfgText_Undulation].pcDefault = "CONFIG UNDULATION AUTO";
    Apply();
    int r = -1;
    EXPECT_EQ(Run(Log_COMCONFIG, &r), Line("$CONFIG,COM2,CONFIG COM2 9600"));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Run(Log_COMCONFIG, &r, nullptr, -1), "");
    EXPECT_EQ(r, 0);
}

TEST_F(SettingLogs, SavedTextsOfOtherDevicesAsTheyAre)
{
    SaveFile("ZolEthDev", "NETCONFIG.config", "CONFIG ETH1 STATIC 10.0.0.2 255.255.255.0\r\n");
    SaveFile("ZolEthDev", "NETSTATUS.cmd", "UP 100M");
    SaveFile("LOCALRECORD", "DATASERVERCONFIG.cmd", "DATASERVERCONFIG FTP 10.0.0.5 pilot s3cret /data\r\n");
    // The head is 14 characters long and the whole text 314. The log prints at most 254 characters
    // of it, which leaves 240 of the digits.
    SaveFile("LOCALRECORD", "NETUPLOAD.cmd", "NETUPLOAD 0.5 " + std::string(300, '7'));
    struct Case {
        ZolLogHandler_t handler;
        const char* head;
        std::string body;
    } cases[] = {
        {Log_NETCONFIGA, "#NETCONFIGA,COM2,", "CONFIG ETH1 STATIC 10.0.0.2 255.255.255.0\r\n"},
        {Log_NETSTATUSA, "#NETSTATUSA,COM2,", "UP 100M"},
        {Log_DATASERVERCONFIGA, "#DATASERVERCONFIGA,COM2,", "FTP 10.0.0.5 **** **** /data\r\n"},
        {Log_NETUPLOADA, "#NETUPLOADA,COM2,", "NETUPLOAD 0.5 " + std::string(254 - 14, '7')},
        {Log_DEVICENAMEA, "#DEVICENAMEA,COM2,", "COM2"},
    };
    // The data server body also loses its leading command word, since the log's own name already
    // says it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        int r = -1;
        const std::string line = Run(c.handler, &r);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(CheckedBody(line, c.head), c.body);
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
        EXPECT_EQ(line.find("pilot"), std::string::npos);
    }
}

TEST_F(SettingLogs, MissingFilesAndBinaryFormsSendAnEmptyOutput)
{
    for (ZolLogHandler_t h : {Log_NETCONFIGA, Log_NETSTATUSA, Log_DATASERVERCONFIGA, Log_NETUPLOADA, Log_NETPORTCONFIGA,
                              Log_NETCONFIGB, Log_NETSTATUSB, Log_DATASERVERCONFIGB, Log_NETUPLOADB, Log_DEVICENAMEB,
                              Log_FIXB, Log_ADRMSADJUSTB, Log_DGPSTIMEOUTB, Log_NETPORTCONFIGB}) {
        // Starts at -1 so that the 0 below must come from the handler. A missing file and a form
        // without content both count as success with nothing sent.
        int r = -1;
        EXPECT_EQ(Run(h, &r), "");
        EXPECT_EQ(r, 0);
        EXPECT_EQ(Run(h, &r, nullptr, -1), "");
        EXPECT_EQ(r, 0);
    }
}

TEST_F(SettingLogs, FixShowsTheSettingInForce)
{
    // The meaning of the values depends on the kind: for 2 the first value is the height, for 3
    // the height is the third. An unknown kind such as 5 still gives a complete log, with an empty
    // body.
    struct Case {
        uint32_t type;
        double v1, v2, v3;
        const char* body;
    } cases[] = {
        {0, 0, 0, 0, "NONE"},
        {1, 0, 0, 0, "AUTO"},
        {2, 12.5, 0, 0, "HEIGHT,12.500000"},
        {3, 31.25, 121.5, 10.75, "POSITION,31.25000000000,121.50000000000,10.750000"},
        {18, 0, 0, 0, "PENDING"},
        {5, 1, 2, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        StPvtSolutionSet_t set;
        memset(&set, 0, sizeof set);
        set.stFix.ulKind = c.type;
        set.stFix.dValue1 = c.v1;
        set.stFix.dValue2 = c.v2;
        set.stFix.dValue3 = c.v3;
        int r = -1;
        const std::string line = Run(Log_FIXA, &r, &set, sizeof set);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(CheckedBody(line, "#FIXA,COM2,"), c.body);
    }
}

TEST_F(SettingLogs, SettingTextsAndValues)
{
    // The elements at 1 to 3 are the SIM, LS and SBAS values checked below.
    const int32_t pvt[4] = {7, 1, 0, 2};
    src_.piSetPvt = pvt;
    const int timeout = 300;
    src_.piDgpsTimeout_s = &timeout;
    const float offsets[2] = {1.5f, -2.0f};
    src_.pfHeadingOffset = offsets;
    Apply();

    const std::string pvtLog = Run(Log_SETPVTCMD);
    EXPECT_EQ(pvtLog.rfind("<SETPVTCMD COM2 ", 0), 0u) << pvtLog;
    EXPECT_NE(pvtLog.find("\r\n\r\n   SIM 1\r\n   LS 0\r\n   SBAS 2\r\n"), std::string::npos) << pvtLog;

    EXPECT_EQ(CheckedBody(Run(Log_DGPSTIMEOUTA), "#DGPSTIMEOUTA,COM2,"), "300");
    EXPECT_EQ(CheckedBody(Run(Log_HEADINGOFFSETA), "#HEADINGOFFSETA,COM2,"), "1.5,-2.0,");
    // With no saved file the log prints 1. Once the file exists its text is printed instead, line
    // end included, so the file is looked up on each call.
    EXPECT_EQ(CheckedBody(Run(Log_ADRMSADJUSTA), "#ADRMSADJUSTA,COM2,"), "1");
    SaveFile("ZOLMain", "ADRMSADJUST.cmd", "ADRMSADJUST ENABLE 2.5\r\n");
    EXPECT_EQ(CheckedBody(Run(Log_ADRMSADJUSTA), "#ADRMSADJUSTA,COM2,"), "ADRMSADJUST ENABLE 2.5\r\n");
    SaveFile("ICOM", "NETPORTCONFIG.cmd", "CONFIG ICOM1 TCP 5001\r\n");
    EXPECT_EQ(CheckedBody(Run(Log_NETPORTCONFIGA), "#NETPORTCONFIGA,COM2,"), "CONFIG ICOM1 TCP 5001\r\n");

    const std::string bin = Run(Log_HEADINGOFFSETB);
    // 28 header bytes, two floats of 4 bytes and the CRC.
    ASSERT_EQ(bin.size(), 40u);
    OEM4_BINARY_HEADER h;
    memcpy(&h, bin.data(), sizeof h);
    EXPECT_EQ(h.usMsgId, 8000);
    EXPECT_EQ(h.usMsgLen, 8);
    EXPECT_EQ(h.ucPortAddr, 0x11); // the copied header's value
    float f[2];
    memcpy(f, bin.data() + 28, sizeof f);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2.0f);
    uint32_t crc;
    memcpy(&crc, bin.data() + 36, 4);
    EXPECT_EQ(crc, CalculateCRC32(bin.data(), 36));
}

TEST_F(SettingLogs, SerialRecordOnlyWithBothTypeWords)
{
    // The first word of each record is its type, and the log requires 16 and 20 there. The
    // remaining four and five words are numbered 1 to 9 to make their order in the output visible.
    uint32_t r16[5] = {16, 1, 2, 3, 4};
    uint32_t r20[6] = {20, 5, 6, 7, 8, 9};
    src_.puiSerial16 = r16;
    src_.puiSerial20 = r20;
    Apply();
    int r = -1;
    const std::string bin = Run(Log_VMRSERB, &r);
    EXPECT_EQ(r, 0);
    // The nine words without the two type words take 36 bytes; header and CRC add 32.
    ASSERT_EQ(bin.size(), 68u);
    OEM4_BINARY_HEADER h;
    memcpy(&h, bin.data(), sizeof h);
    EXPECT_EQ(h.usMsgId, 1022);
    EXPECT_EQ(h.usMsgLen, 36);
    EXPECT_EQ(h.ucPortAddr, 0xC0);
    uint32_t w[9];
    memcpy(w, bin.data() + 28, sizeof w);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(w[i], static_cast<uint32_t>(i + 1));
    // The text form sends nothing even for good records, but still reports 0 for them and 1 for
    // bad ones.
    EXPECT_EQ(Run(Log_VMRSERA, &r), "");
    EXPECT_EQ(r, 0);

    // Changed in place without Apply(): the sources hold a pointer to this array, so the next call
    // sees the new word.
    r20[0] = 19;
    EXPECT_EQ(Run(Log_VMRSERB, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(Run(Log_VMRSERA, &r), "");
    EXPECT_EQ(r, 1);
    // The length is checked before the records: the type word is still wrong here, yet the result
    // is 2 and not 1.
    EXPECT_EQ(Run(Log_VMRSERB, &r, nullptr, -1), "");
    EXPECT_EQ(r, 2);
}

TEST_F(SettingLogs, FirmwareComponents)
{
    // The layout the log reads: a count followed directly by the components, each 364 bytes long.
    struct {
        uint32_t count;
        StFwComponent_t e[2];
    } block;
    memset(&block, 0, sizeof block);
    block.count = 1;
    block.e[0].uiType = 3;
    strcpy(block.e[0].szName, "zol-app");
    strcpy(block.e[0].szBoard, "QT710");
    strcpy(block.e[0].szRelease, "R5.00Build7");
    strcpy(block.e[0].szBaseband, "none");
    strcpy(block.e[0].szBasebandVersion, "N/A");
    strcpy(block.e[0].szDate, "2020/06/22");
    src_.pucFwInfo = reinterpret_cast<const uint8_t*>(&block);
    // The number of components the block has room for, which limits the count read from the block.
    src_.iFwInfoMax = 2;
    Apply();

    int r = -1;
    const std::string bin = Run(Log_FWINFOB, &r);
    EXPECT_EQ(r, 0);
    // One component gives a body of 4 + 364 = 368 bytes, although the block has room for two.
    ASSERT_EQ(bin.size(), 28u + 4 + 364 + 4);
    OEM4_BINARY_HEADER h;
    memcpy(&h, bin.data(), sizeof h);
    EXPECT_EQ(h.usMsgId, 11277);
    EXPECT_EQ(h.usMsgLen, 368);
    EXPECT_EQ(memcmp(bin.data() + 28, &block, 368), 0);

    const std::string body = CheckedBody(Run(Log_FWINFOA), "#FWINFOA,COM2,");
    // The lookup can return null, and building a std::string from that is not allowed, so it
    // becomes an empty text.
    const std::string type = GetVersionType(3) != nullptr ? GetVersionType(3) : "";
    EXPECT_EQ(body, "1," + type + ",\"\",\"zol-app\",\"QT710\",\"R5.00Build7\",\"none\",\"N/A\",\"2020/06/22\"");

    // A count above what the block holds is not followed past it.
    block.count = 1000;
    // The count says 1000 but the limit is 2, so two components are sent, the second all zeros: 28
    // + 4 + 728 + 4 = 764 bytes.
    EXPECT_EQ(Run(Log_FWINFOB).size(), 28u + 4 + 2 * 364 + 4);
    // Without product information: nothing.
    src_.pucFwInfo = nullptr;
    Apply();
    EXPECT_EQ(Run(Log_FWINFOA, &r), "");
    EXPECT_EQ(r, 1);
}
