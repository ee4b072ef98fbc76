// Command handling of a port device: response sentences, secret masking,
// routing of command records, the CC/GJB translations, VLSHELL and the
// customer provisioning, against a recording stand-in of the port.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cmd/cp_log.h"
#include "common/device/InputRefusals.h"
#include "common/device/PortCommand.h"
#include "common/device/PortCommandText.h"
#include "common/device/PortProvision.h"
#include "common/device/PortVlShell.h"
#include "osal/osal.h"
#include "common/parser/CommandParser.h"
#include "common/tables/CmdTables.h"
#include "common/util/ByteOrder.h"
#include "common/util/zol_util.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

// ---- a recording port ------------------------------------------------------

struct SentMsg {
    std::string dev;
    bool        rt = false;
    bool        broadcast = false;
    uint32_t    kind = 0;
    std::string bytes; // whole message, header included
    std::string Body() const { return bytes.substr(ZOL_BUF_HEADER_SIZE); }
};

class FakePort : public CPortCommandHost {
public:
    std::string                        name = "COM1";
    std::set<std::string>              onBus = {"COM1",  "COM2",       "ZOLMain", "MRTK0",      "MRTKH1",
                                   "RINEX", "NVM",        "ZolEthDev", "ZOLGPIODEV", "ZOLBBController",
                                   "ICOM1", "LOCALRECORD", "ICOM"};
    std::set<std::string>              failSend;
    std::vector<SentMsg>               sent;
    std::vector<std::pair<std::string, std::string>> responses;
    std::vector<std::string>           selfTexts;
    std::string                        written;
    std::map<std::string, std::string> settings;
    std::vector<int>                   sleeps;
    bool                               exitRequested = false;
    bool                               settingsCleared = false;
    int                                interfaceModes = 0;

    const char* PortName() const override { return name.c_str(); }
    int SendMsg(const char* device, ECommType_t, const char* data, unsigned long size) override
    {
        if (failSend.count(device) != 0 || onBus.count(device) == 0) return -1;
        Record(device, false, false, data, size);
        return 0;
    }
    int SendRTMsg(const char* device, ECommType_t, const char* data, unsigned long size) override
    {
        if (onBus.count(device) == 0) return -1;
        Record(device, true, false, data, size);
        return 0;
    }
    int BroadCast(ECommType_t, char* data, unsigned long size) override
    {
        Record("", false, true, data, size);
        return 0;
    }
    int SendResponseStr(const char* device, const char* text, int length) override
    {
        if (length < 0 || length > 460) return -1;
        responses.emplace_back(device, std::string(text, static_cast<size_t>(length)));
        return 0;
    }
    int SendCommData_USRSTR(const char* text, const char* device) override
    {
        EXPECT_EQ(device, nullptr);
        selfTexts.emplace_back(text);
        return 0;
    }
    int IsOnBus(const char* device) override { return onBus.count(device) != 0 ? 1 : 0; }
    int WriteDevice(const char* data, int length) override
    {
        written.append(data, static_cast<size_t>(length));
        return length;
    }
    int SaveSetting(const char* settingName, const char* text, int length) override
    {
        settings[settingName] = std::string(text, static_cast<size_t>(length));
        return 0;
    }
    int SetInterfaceMode(StBuf_t*) override
    {
        ++interfaceModes;
        return 0;
    }
    void RequestExit() override { exitRequested = true; }
    void ClearSettings() override { settingsCleared = true; }
    void SleepMs(int ms) override { sleeps.push_back(ms); }

    std::vector<std::string> Devices() const
    {
        std::vector<std::string> out;
        for (const SentMsg& m : sent) out.push_back(m.broadcast ? "*" : m.dev);
        return out;
    }

private:
    void Record(const char* device, bool rt, bool broadcast, const char* data, unsigned long size)
    {
        SentMsg m;
        m.dev = device;
        m.rt = rt;
        m.broadcast = broadcast;
        m.bytes.assign(data, size);
        if (size >= 8) memcpy(&m.kind, data + 4, 4);
        sent.push_back(m);
    }
};

// ---- message builders --------------------------------------------------------

std::vector<char> TextMsg(const std::string& text, const char* sender = "COM1", uint32_t seq = 0)
{
    std::vector<char> buf(ZOL_BUF_HEADER_SIZE + text.size());
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf.data());
    head->uiSize = static_cast<uint32_t>(buf.size());
    head->uiType = ECommDataTyp_USRSTR;
    head->uiSeq = seq;
    strncpy(head->szDevName, sender, 31);
    memcpy(buf.data() + ZOL_BUF_HEADER_SIZE, text.data(), text.size());
    return buf;
}

// A command record message: header, StCmdHeader_t, payload.
std::vector<char> RecordMsg(uint32_t id, const std::string& payload, const char* dest = "COM1",
                            const char* line = "X\r\n")
{
    std::vector<char> buf(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + payload.size(), '\0');
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf.data());
    head->uiSize = static_cast<uint32_t>(buf.size());
    head->uiType = ECommDataTyp_USRCMD;
    strcpy(head->szDevName, "COM1");
    StCmdHeader_t* rec = reinterpret_cast<StCmdHeader_t*>(buf.data() + ZOL_BUF_HEADER_SIZE);
    rec->uiTotalLen = static_cast<uint32_t>(ZOL_CMD_HEADER_SIZE + payload.size());
    rec->uiCmdId = id;
    strncpy(rec->szCmdText, line, sizeof(rec->szCmdText) - 1);
    strcpy(rec->szParseDev, "COM1");
    strncpy(rec->szDestDev, dest, 31);
    memcpy(buf.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
    return buf;
}

StBuf_t* AsBuf(std::vector<char>& v) { return reinterpret_cast<StBuf_t*>(v.data()); }

template <typename T> std::string Bytes(const T& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }

std::string U32(uint32_t v) { return Bytes(v); }

std::string Field(const std::string& text, size_t width)
{
    std::string f(width, '\0');
    memcpy(&f[0], text.data(), std::min(width, text.size()));
    return f;
}

// The checksum of a "$...*HH\r\n" sentence is right.
bool ChecksumValid(const std::string& s)
{
    if (s.size() < 6 || s.compare(s.size() - 2, 2, "\r\n") != 0) return false;
    std::string body = s.substr(0, s.size() - 2);
    return VerifyCheckSum(body.c_str(), static_cast<unsigned>(body.size()), nullptr) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A private folder for the NVM items, the system log and the board's /tmp
// files of every test.
class PortCmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = zoltest::MakeTempRoot();
        ASSERT_FALSE(m_root.empty());
        mkdir((m_root + "/nvm").c_str(), 0755);
        setenv("ZOL_NVM_DIR", (m_root + "/nvm").c_str(), 1);
        setenv("ZOL_TMP_DIR", m_root.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (m_root + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        unsetenv("ZOL_VLSHELL");
        static CCommandParser s_parser;
        s_parser.Initialize("", "COM1");
        m_parser = &s_parser;
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        unsetenv("ZOL_VLSHELL");
        if (getenv("ZOL_KEEP_TEST_ROOT") == nullptr) zoltest::RemoveTree(m_root);
    }
    std::string SysLog() const { return ReadFile(m_root + "/syslog.txt"); }

    std::string     m_root;
    CCommandParser* m_parser = nullptr;
};

// ---- response sentences ------------------------------------------------------

TEST(PortNmeaPrintf, KnownSentenceChecksum)
{
    // The widely published GGA example with its checksum 47.
    char out[128];
    int n = PortNmeaPrintf(out, sizeof(out), "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,%s", "");
    EXPECT_STREQ(out, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    EXPECT_EQ(n, static_cast<int>(strlen(out)));
}

TEST(PortNmeaPrintf, LineBreaksRemovedAndLongTextCutWithValidChecksum)
{
    char out[64];
    PortNmeaPrintf(out, sizeof(out), "$command,%s,response: OK", "LOG GPGGA\r\n");
    EXPECT_STREQ(out, "$command,LOG GPGGA,response: OK*48\r\n");
    EXPECT_TRUE(ChecksumValid(out));

    std::string longText(1000, 'A');
    char small[40];
    int n = PortNmeaPrintf(small, sizeof(small), "$command,%s", longText.c_str());
    EXPECT_EQ(n, 39);
    EXPECT_EQ(strlen(small), 39u);
    EXPECT_TRUE(ChecksumValid(small));
    EXPECT_EQ(PortNmeaPrintf(small, 6, "$x"), 0);
}

// ---- command texts -------------------------------------------------------------

TEST_F(PortCmdTest, UnknownCommandAnswersParserErrorWithChecksum)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = TextMsg("FOO\r\n", "COM1");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 2);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].first, "COM1");
    const std::string& s = port.responses[0].second;
    EXPECT_EQ(s.substr(0, s.size() - 5), "$command,FOO,response: PARSING FAILD NO MATCHING FUNC  FOO");
    EXPECT_TRUE(ChecksumValid(s)) << s;
    EXPECT_TRUE(port.sent.empty());
}

// Lines that run nothing are said at the first and then at most once a
// minute, with the counts since the last report.
TEST(InputRefusals, FirstSaidAtOnceThenOnceAMinuteWithTheCounts)
{
    CInputRefusals r;
    const uint64_t t0 = 1000000;
    EXPECT_TRUE(r.Note(CInputRefusals::EKind_NoCommand, "COM2", "hello", "no", t0));
    for (int i = 0; i < 500; ++i) EXPECT_FALSE(r.Note(CInputRefusals::EKind_NoCommand, "COM2", "x", "y", t0 + 100 + i));
    EXPECT_FALSE(r.Note(CInputRefusals::EKind_BadByte, "COM2", "x", "y", t0 + CInputRefusals::kReportMs - 1));
    EXPECT_EQ(r.Pending(CInputRefusals::EKind_NoCommand), 500u);
    EXPECT_EQ(r.Pending(CInputRefusals::EKind_BadByte), 1u);
    EXPECT_TRUE(r.Note(CInputRefusals::EKind_Refused, "COM2", "x", "y", t0 + CInputRefusals::kReportMs));
    EXPECT_EQ(r.Pending(CInputRefusals::EKind_NoCommand), 0u);
    EXPECT_EQ(r.Pending(CInputRefusals::EKind_Refused), 0u);
    // A clock read a little earlier by another thread is not a minute later.
    EXPECT_FALSE(r.Note(CInputRefusals::EKind_Refused, "COM2", "x", "y", t0 + CInputRefusals::kReportMs - 5));
}

TEST_F(PortCmdTest, TextOf1024BytesGetsOnlyTooLong)
{
    FakePort port;
    CPortCommand cmd(&port);
    std::string text = "HELP " + std::string(1017, 'A') + "\r\n";
    ASSERT_EQ(text.size(), 1024u);
    auto msg = TextMsg(text);
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 2);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second, "$command is to long!*6D\r\n");
    EXPECT_TRUE(ChecksumValid(port.responses[0].second));
    EXPECT_TRUE(port.sent.empty());

    // One byte shorter reaches the parser.
    port.responses.clear();
    auto shorter = TextMsg("FOO " + std::string(1017, 'A') + "\r\n");
    cmd.HandleText(*m_parser, AsBuf(shorter));
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second.rfind("$command,FOO AAA", 0), 0u);
    // The echoed command text is cut to 300 characters and the sentence
    // still fits a response.
    EXPECT_LE(port.responses[0].second.size(), 460u);
    EXPECT_TRUE(ChecksumValid(port.responses[0].second));
}

TEST_F(PortCmdTest, SilentTextIsNotAnswered)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = TextMsg("FOO\r\n", "COM1", 1);
    cmd.HandleText(*m_parser, AsBuf(msg));
    EXPECT_TRUE(port.responses.empty());

    auto ok = TextMsg("CONFIG ICOM1 TCP 3000\r\n", "COM1", 1);
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(ok)), 0);
    EXPECT_TRUE(port.responses.empty());
    ASSERT_EQ(port.sent.size(), 1u);
}

TEST_F(PortCmdTest, AcceptedTextAnswersOkAndSendsRecordToParsingPort)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = TextMsg("config icom1 tcp 3000\r\n", "COM1");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 0);
    ASSERT_EQ(port.responses.size(), 1u);
    const std::string& s = port.responses[0].second;
    EXPECT_EQ(s.substr(0, s.size() - 5), "$command,config icom1 tcp 3000,response: OK");
    EXPECT_TRUE(ChecksumValid(s));
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].dev, "COM1");
    EXPECT_EQ(port.sent[0].kind, 0u);
    const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(port.sent[0].bytes.data() + ZOL_BUF_HEADER_SIZE);
    EXPECT_EQ(rec->uiCmdId, 20026u);
    EXPECT_EQ(port.sent[0].bytes.size(), ZOL_BUF_HEADER_SIZE + rec->uiTotalLen);
    EXPECT_EQ(std::vector<int>(port.sleeps), std::vector<int>({1}));
}

TEST_F(PortCmdTest, DestinationNotOnBusIsAnsweredAndNothingSent)
{
    FakePort port;
    port.onBus.erase("COM1");
    CPortCommand cmd(&port);
    auto msg = TextMsg("CONFIG ICOM1 TCP 3000\r\n", "COM1");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 2);
    ASSERT_EQ(port.responses.size(), 1u);
    const std::string& s = port.responses[0].second;
    EXPECT_EQ(s.substr(0, s.size() - 5), "$command,CONFIG ICOM1 TCP 3000,response can't found device COM1");
    EXPECT_TRUE(port.sent.empty());
}

TEST_F(PortCmdTest, HelpSentenceAndEchoedPromptLines)
{
    FakePort port;
    CPortCommand cmd(&port);
    char help[PORT_RESPONSE_MAX + 1];
    int n = PortRespHelp(help, sizeof(help), "  LOG [port] name,Description:x\r\n");
    EXPECT_EQ(std::string(help, static_cast<size_t>(n)), "$command,help,response:  LOG [port] name,Description:x*3B\r\n");
    EXPECT_TRUE(ChecksumValid(help));

    // The port's own answers coming back as input are skipped silently.
    auto echo = TextMsg("$command,FOO,response: OK*00\r\n");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(echo)), 0);
    EXPECT_TRUE(port.responses.empty());
    EXPECT_TRUE(port.sent.empty());
}

TEST_F(PortCmdTest, TextWithoutLineEndIsTakenAsOneLine)
{
    // The NVM device hands saved commands back without their line ends.
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = TextMsg("CONFIG ICOM1 TCP 3000");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 0);
    ASSERT_EQ(port.responses.size(), 1u);
    const std::string& s = port.responses[0].second;
    EXPECT_EQ(s.substr(0, s.size() - 5), "$command,CONFIG ICOM1 TCP 3000,response: OK");
    ASSERT_EQ(port.sent.size(), 1u);
    const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(port.sent[0].bytes.data() + ZOL_BUF_HEADER_SIZE);
    EXPECT_STREQ(rec->szCmdText, "CONFIG ICOM1 TCP 3000\r\n");

    // A body that ends in its terminating zero is the same line.
    port.sent.clear();
    auto withNul = TextMsg(std::string("CONFIG ICOM1 TCP 3000", 21) + std::string(1, '\0'));
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(withNul)), 0);
    EXPECT_EQ(port.sent.size(), 1u);
}

// The broadcast (kind 51) holds the lines of every port, this one's too,
// until the save ends.
TEST_F(PortCmdTest, SaveConfigRecordBroadcastsTheSaveAndTellsMain)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(19, "");
    const uint64_t before = vl_GetSysTime();
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
    const uint64_t after = vl_GetSysTime();
    ASSERT_EQ(port.sent.size(), 3u);
    EXPECT_TRUE(port.sent[0].broadcast);
    EXPECT_EQ(port.sent[0].kind, 51u);
    EXPECT_EQ(port.sent[0].bytes.size(), 52u);
    // NVM learns that a save begins, and for which port it is to answer.
    EXPECT_EQ(port.sent[1].dev, "NVM");
    EXPECT_EQ(port.sent[1].kind, 52u);
    ASSERT_EQ(port.sent[1].bytes.size(), 92u);
    EXPECT_STREQ(port.sent[1].bytes.data() + ZOL_BUF_HEADER_SIZE, "COM1");
    // The time by which the save must be whole, or dropped: well before
    // the port stops waiting and answers FAILED.
    const uint64_t deadline = LoadLe<uint64_t>(port.sent[1].bytes.data() + ZOL_BUF_HEADER_SIZE + 32);
    EXPECT_GE(deadline, before + CPortCommand::kSaveDeadlineMs);
    EXPECT_LE(deadline, after + CPortCommand::kSaveDeadlineMs);
    EXPECT_LE(CPortCommand::kSaveDeadlineMs + 2000, CPortCommand::kSaveAnswerMs);
    EXPECT_EQ(port.sent[2].dev, "ZOLMain");
    EXPECT_EQ(port.sent[2].kind, 13u);
    EXPECT_EQ(port.sent[2].bytes.size(), 52u);

    port.failSend.insert("ZOLMain");
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
    EXPECT_NE(SysLog().find("CZolSaveConfig failed to send \" SaveFConfig\" to ZolMain"), std::string::npos);
}

// SAVECONFIG is answered only with the NVM device's result of the save: OK
// once every text was kept, the failed stores otherwise, a failure when NVM
// is not there or does not answer.
TEST_F(PortCmdTest, SaveConfigIsAnsweredWithTheResultOfTheSave)
{
    struct Case {
        const char* result; // NVM's answer; nullptr: none
        bool nvmOnBus;
        const char* answer;
    } cases[] = {
        {"OK", true, "$command,SAVECONFIG,response: OK"},
        {"FAILED COM1 type 0, ZOLMain type 0", true,
         "$command,SAVECONFIG,response: SAVE FAILED COM1 type 0, ZOLMain type 0"},
        {nullptr, true, "$command,SAVECONFIG,response: SAVE FAILED no answer from NVM"},
        {nullptr, false, "$command,SAVECONFIG,response: SAVE FAILED NVM is not on the bus"},
    };
    for (const Case& c : cases) {
        FakePort port;
        if (!c.nvmOnBus) port.onBus.erase("NVM");
        CPortCommand cmd(&port);
        auto text = TextMsg("SAVECONFIG\r\n");
        EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 0);
        EXPECT_TRUE(port.responses.empty()) << "no answer before the save is done";
        ASSERT_FALSE(port.sent.empty());
        auto rec = std::vector<char>(port.sent[0].bytes.begin(), port.sent[0].bytes.end());
        cmd.HandleRecord(AsBuf(rec));
        if (c.result != nullptr) {
            EXPECT_TRUE(port.responses.empty());
            cmd.CheckSave(vl_GetSysTime());
            EXPECT_TRUE(port.responses.empty()) << "still waiting";
            cmd.OnSaveResult(c.result, static_cast<int>(strlen(c.result)));
        } else {
            cmd.CheckSave(vl_GetSysTime() + CPortCommand::kSaveAnswerMs);
        }
        ASSERT_EQ(port.responses.size(), 1u) << c.answer;
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), c.answer);
        EXPECT_TRUE(ChecksumValid(s)) << s;
        // A late answer finds nobody waiting and answers nothing more.
        cmd.OnSaveResult("OK", 2);
        EXPECT_EQ(port.responses.size(), 1u);
    }
}

// NVM's answer names the save it is about (the deadline the port set): the
// late answer of an earlier save, which may come right after SAVECONFIG is
// typed again, is not taken for that of the save now waiting.
TEST_F(PortCmdTest, SaveAnswerOfAnEarlierSaveIsNotTakenForTheOneWaiting)
{
    auto marked = [](const std::string& text, uint64_t mark) {
        std::string body = text + std::string(1, '\0') + std::string(8, '\0');
        StoreLe<uint64_t>(&body[text.size() + 1], mark);
        return body;
    };
    FakePort port;
    CPortCommand cmd(&port);
    auto text = TextMsg("SAVECONFIG\r\n");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 0);
    // Typed, but not yet asked of NVM: an answer that names a save is an
    // earlier one's.
    const std::string late = marked("FAILED NVM was held up 3000 ms past the save's deadline", 12345);
    cmd.OnSaveResult(late.data(), static_cast<int>(late.size()));
    EXPECT_TRUE(port.responses.empty());
    auto rec = std::vector<char>(port.sent[0].bytes.begin(), port.sent[0].bytes.end());
    cmd.HandleRecord(AsBuf(rec));
    uint64_t mark = 0;
    for (const auto& m : port.sent)
        if (m.kind == ECommDataTyp_SAVE_BEGIN) mark = LoadLe<uint64_t>(m.bytes.data() + ZOL_BUF_HEADER_SIZE + 32);
    ASSERT_NE(0u, mark);
    const std::string other = marked("FAILED NVM was held up 1 ms past the save's deadline", mark - 1);
    cmd.OnSaveResult(other.data(), static_cast<int>(other.size()));
    EXPECT_TRUE(port.responses.empty());
    const std::string ok = marked("OK", mark);
    cmd.OnSaveResult(ok.data(), static_cast<int>(ok.size()));
    ASSERT_EQ(port.responses.size(), 1u);
    const std::string& s = port.responses[0].second;
    EXPECT_EQ(s.substr(0, s.size() - 5), "$command,SAVECONFIG,response: OK");
}

// After ZOLMain starts again it knows no request: the port sends it the log
// requests in force again, as they came and in order; a log given once, and
// what an UNLOGALL of the port cleared, are not sent.
TEST_F(PortCmdTest, LogRequestsInForceGoToARestartedZolMainAgain)
{
    auto logRec = [](uint32_t logId, uint32_t trigger, const char* line) {
        StLogCmd_t log = {};
        strcpy(log.szPortName, "COM1");
        log.ulLogId = logId;
        log.ulTrigger = trigger;
        return RecordMsg(1, Bytes(log), "COM1", line);
    };
    auto unlogRec = [](uint16_t logId, const char* line) {
        StUnlogCmd_t u = {};
        strcpy(u.szPortName, "COM1");
        u.usLogId = logId;
        return RecordMsg(36, Bytes(u), "COM1", line);
    };
    std::vector<std::vector<char>> msgs = {
        logRec(40, 2, "LOG OLD ONTIME 1\r\n"), unlogRec(65535, "UNLOGALL\r\n"),
        logRec(41, 2, "LOG A ONTIME 1\r\n"),   logRec(42, 8, "LOG B ONCE\r\n"),
        logRec(43, 1, "LOG C ONCHANGED\r\n"),  unlogRec(44, "UNLOG D\r\n"),
        unlogRec(57030, "UNLOG PASSBYCOM2\r\n"),
    };
    FakePort port;
    CPortCommand cmd(&port);
    for (auto& m : msgs) cmd.HandleRecord(AsBuf(m));
    port.sent.clear();
    EXPECT_EQ(cmd.ReplayLogRequests(), 0);
    std::vector<std::string> lines;
    for (const auto& sent : port.sent) {
        EXPECT_EQ(sent.dev, "ZOLMain");
        EXPECT_EQ(sent.kind, 0u);
        lines.push_back(reinterpret_cast<const StCmdHeader_t*>(sent.bytes.data() + ZOL_BUF_HEADER_SIZE)->szCmdText);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"LOG A ONTIME 1\r\n", "LOG C ONCHANGED\r\n", "UNLOG D\r\n"}));
}

TEST_F(PortCmdTest, TypedLinesThroughTheParser)
{
    struct Case {
        const char* line;
        const char* answer;   // the sentence without "*hh\r\n"; empty: none
        uint32_t    sentId;   // record sent to COM1; 0: nothing sent
    } cases[] = {
        {"MODE ROVER\r\n", "$command,MODE ROVER,response: OK", 7},
        {"PASSBY COM7\r\n", "$command,PASSBY COM7,response can't found device COM7", 0},
        // Answered once COM2 has taken it (below).
        {"PASSBY COM2\r\n", "", 60020},
        {"UNLOG PASSBYCOM9\r\n", "$command,UNLOG PASSBYCOM9,response can't found device COM9", 0},
        {"UNLOG PASSBYCOM2\r\n", "$command,UNLOG PASSBYCOM2,response: OK", 36},
        {"UNLOG COM9 GPGGA\r\n", "$command,UNLOG COM9 GPGGA,response can't found device COM9", 0},
        // A log name that is a request only as a command of its own.
        {"UNLOG GPDHV\r\n", "$command,UNLOG GPDHV,response: OK", 36},
        // A log goes to a port, not to another device on the bus.
        {"GPDHV MRTK0\r\n", "$command,GPDHV MRTK0,response can't found device MRTK0", 0},
        {"LOG ZOLMain GPGGA ONTIME 1\r\n", "$command,LOG ZOLMain GPGGA ONTIME 1,response can't found device ZOLMAIN",
         0},
        // Answered on ZOLMain's decision (LogIsAnsweredOnZolMainsDecision).
        {"GPDHV\r\n", "", 1},
        // DPASSBY names a device that is not on the bus: refused as PASSBY is.
        {"DPASSBY . ZOLMain\r\n", "$command,DPASSBY . ZOLMain,response can't found device .", 0},
        {"DPASSBY COM7 ZOLMain\r\n", "$command,DPASSBY COM7 ZOLMain,response can't found device COM7", 0},
        {"DPASSBY COM2 ZOLMain\r\n", "$command,DPASSBY COM2 ZOLMain,response: OK", 60021},
        // A command sent as a "$" sentence: a good checksum runs it as typed
        // plain, a wrong one is refused and nothing runs.
        {"$LOG VERSIONA ONCE*58\r\n", "$command,LOG VERSIONA ONCE,response: OK", 1},
        {"LOG VERSIONA ONCE*58\r\n", "$command,LOG VERSIONA ONCE,response: OK", 1},
        {"$LOG VERSIONA ONCE*59\r\n", "$command,LOG VERSIONA ONCE,response: CRC Check Error!", 0},
        // The provisioning command answers nothing itself.
        {"#TEV RX SERIALNUM\r\n", "", 0},
        // A command naming a device that is not on the bus says which, and
        // nothing goes anywhere.
        {"LOG COM9 GPGGA ONTIME 1\r\n", "$command,LOG COM9 GPGGA ONTIME 1,response can't found device COM9", 0},
        {"SEND COM9 \"hello\"\r\n", "$command,SEND COM9 \"hello\",response can't found device COM9", 0},
        {"SENDHEX COM9 2 4142\r\n", "$command,SENDHEX COM9 2 4142,response can't found device COM9", 0},
        {"SEND COM2 \"hello\"\r\n", "$command,SEND COM2 \"hello\",response: OK", 177},
        {"CONFIG ICOM2 TCP 3000\r\n", "$command,CONFIG ICOM2 TCP 3000,response can't found device ICOM2", 0},
        {"CONFIG ICOM1 TCP 3000\r\n", "$command,CONFIG ICOM1 TCP 3000,response: OK", 20026},
    };
    for (const Case& c : cases) {
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = TextMsg(c.line);
        cmd.HandleText(*m_parser, AsBuf(msg));
        if (c.answer[0] == '\0') {
            EXPECT_TRUE(port.responses.empty()) << c.line;
        } else {
            ASSERT_EQ(port.responses.size(), 1u) << c.line;
            const std::string& s = port.responses[0].second;
            EXPECT_EQ(s.substr(0, s.size() - 5), c.answer);
            EXPECT_TRUE(ChecksumValid(s)) << s;
        }
        if (c.sentId == 0) {
            EXPECT_TRUE(port.sent.empty()) << c.line;
        } else {
            ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM1"})) << c.line;
            const StCmdHeader_t* rec =
                reinterpret_cast<const StCmdHeader_t*>(port.sent[0].bytes.data() + ZOL_BUF_HEADER_SIZE);
            EXPECT_EQ(rec->uiCmdId, c.sentId) << c.line;
        }
    }
}

// A device name longer than any device's (32 characters or more) in
// PASSBY, DPASSBY or their UNLOG is refused by that name, and nothing is
// sent: never answered with another device's name or with bytes the port
// did not write (the DPASSBY answer once printed an unset buffer).
TEST_F(PortCmdTest, DeviceNamesTooLongAreRefusedByName)
{
    const std::string n31(31, 'C'), n32(32, 'D'), n40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", n128(128, 'e');
    const std::string up40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN";
    struct Case {
        std::string line;
        std::string answer; // the sentence without "*hh\r\n"
    } cases[] = {
        {"DPASSBY COM2 " + n31, "response can't found device " + n31},
        {"DPASSBY COM2 " + n32, "response: InputDeviceName string length error: " + n32 + " is longer than 31 characters"},
        {"DPASSBY COM2 " + n40, "response: InputDeviceName string length error: " + n40 + " is longer than 31 characters"},
        {"DPASSBY " + n40 + " COM1",
         "response: OutputDeviceName string length error: " + n40 + " is longer than 31 characters"},
        {"DPASSBY " + n40 + " " + n40,
         "response: OutputDeviceName string length error: " + n40 + " is longer than 31 characters"},
        {"DPASSBY COM2 " + n128, "response: PARSING FAILD GRAMMAR ERROR,InputDeviceName string length error!"},
        {"PASSBY " + n40, "response: InputDeviceName string length error: " + up40 + " is longer than 31 characters"},
        {"PASSBY COM2 " + n32,
         "response: InputDeviceName string length error: " + n32 + " is longer than 31 characters"},
        // The command keeps 127 characters of a name.
        {"PASSBY " + n128 + " COM1", "response: OutputDeviceName string length error: " + std::string(127, 'E') +
                                         " is longer than 31 characters"},
        {"UNLOG PASSBY" + n32, "response: DeviceName string length error: " + n32 + " is longer than 31 characters"},
        {"UNLOG DPASSBY" + n32, "response: DeviceName string length error: " + n32 + " is longer than 31 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = TextMsg(c.line + "\r\n");
        cmd.HandleText(*m_parser, AsBuf(msg));
        ASSERT_EQ(port.responses.size(), 1u);
        const std::string& s = port.responses[0].second;
        ASSERT_GT(s.size(), 5u);
        const std::string want = "$command," + c.line + "," + c.answer;
        // A parser refusal's detail ends with its own line end.
        std::string got = s.substr(0, s.size() - 5);
        while (!got.empty() && (got.back() == '\n' || got.back() == '\r')) got.pop_back();
        EXPECT_EQ(got, want);
        EXPECT_TRUE(ChecksumValid(s)) << s;
        for (char ch : s) EXPECT_TRUE(ch == '\r' || ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << s;
        EXPECT_TRUE(port.sent.empty());
    }
}

TEST_F(PortCmdTest, TypedProvisioningLineIsStoredAndAcknowledgedOnTheWire)
{
    // A SET line carries the CRC-32 of its text up to the last space.
    const std::string serial = "00112233445566778899AABBCCDDEEFF";
    std::string head = "#TEV SET SERIALNUM " + serial + " ";
    char crc[16];
    snprintf(crc, sizeof(crc), "%08X", CalculateCRC32(head.c_str(), static_cast<int>(head.size())));
    FakePort port;
    CPortCommand cmd(&port);
    cmd.LoadProvision(0);
    auto msg = TextMsg(head + crc + "\r\n");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 0);
    EXPECT_EQ(port.written, "#VMR RX SERIALNUM\r\n");
    EXPECT_TRUE(port.responses.empty());
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(cmd.Provision().Record().stSerialNum.uiLen, 16u);
    EXPECT_EQ(cmd.Provision().Record().stSerialNum.aucData[15], 0xFF);

    // Again: refused, nothing written.
    port.written.clear();
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(msg)), 2);
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(SysLog().find(serial), std::string::npos);
}

// ---- routing ---------------------------------------------------------------------

TEST_F(PortCmdTest, RecordsAreForwardedInRoutingOrder)
{
    struct Case {
        uint32_t                 id;
        std::vector<std::string> devices;
    } cases[] = {
        {7, {"MRTK0", "RINEX", "ZOLMain"}},   // MODE
        {44, {"RINEX", "ZOLMain"}},           // FIX
        {1020, {"RINEX", "ZOLMain"}},         // XYZPOSITION
        {1021, {"RINEX", "ZOLMain"}},         // ANTENNADELTAHEN
        {97, {"MRTK0", "ZOLMain"}},           // RTKCOMMAND
        {183, {"MRTK0", "ZOLMain"}},          // RTKDYNAMICS
        {951, {"MRTK0", "ZOLMain"}},          // RTKNETWORK
        {60004, {"MRTK0", "ZOLMain"}},        // RTKELEVMASK
        {5025, {"MRTKH1", "ZOLMain"}},        // CONFIG HEADING
        {5026, {"MRTK0", "ZOLMain"}},         // CONFIG HEADING2
        {20019, {"ZolEthDev"}},               // CONFIG ETH1
        {1, {"ZOLMain"}},                     // LOG
        {12345, {"ZOLMain"}},                 // anything else
        {0, {}},                              // a failure record
    };
    for (const Case& c : cases) {
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = RecordMsg(c.id, std::string(8, '\x01'));
        std::string original(msg.begin(), msg.end());
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0) << c.id;
        EXPECT_EQ(port.Devices(), c.devices) << c.id;
        for (const SentMsg& m : port.sent) EXPECT_EQ(m.bytes, original) << c.id << " to " << m.dev;
    }
}

TEST_F(PortCmdTest, MissingDeviceDoesNotKeepTheRecordFromTheOthers)
{
    FakePort port;
    port.onBus.erase("MRTK0");
    CPortCommand cmd(&port);
    auto msg = RecordMsg(7, U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"RINEX", "ZOLMain"}));
}

TEST_F(PortCmdTest, RecordsLongerThanReceivedAreDropped)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(44, std::string(28, '\0'));
    reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE)->uiTotalLen = 1360 + 29;
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
    EXPECT_TRUE(port.sent.empty());

    auto shortMsg = RecordMsg(44, "");
    AsBuf(shortMsg)->uiSize = ZOL_BUF_HEADER_SIZE + 100;
    EXPECT_EQ(cmd.HandleRecord(AsBuf(shortMsg)), 2);
    EXPECT_TRUE(port.sent.empty());

    // Actions that read a payload refuse one that is too short.
    for (uint32_t id : {36u, 177u, 178u, 1012u, 20026u, 60012u, 60020u, 60029u}) {
        auto tiny = RecordMsg(id, "ab");
        EXPECT_EQ(cmd.HandleRecord(AsBuf(tiny)), 2) << id;
    }
    EXPECT_TRUE(port.sent.empty());
}

TEST_F(PortCmdTest, ResetForwardsToNvmAndEndsThePortOnlyWhenDelivered)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(18, std::string(8, '\0'));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"NVM"}));
    EXPECT_EQ(port.sleeps, std::vector<int>({100}));
    EXPECT_TRUE(port.exitRequested);

    FakePort lonely;
    lonely.onBus.erase("NVM");
    CPortCommand cmd2(&lonely);
    EXPECT_EQ(cmd2.HandleRecord(AsBuf(msg)), 2);
    EXPECT_FALSE(lonely.exitRequested);
    EXPECT_NE(SysLog().find("ECmdID_COM failed to been sent to ZOLRxconfigDev"), std::string::npos);
}

TEST_F(PortCmdTest, FactoryResetTellsPortBasebandAndNvm)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(20, U32(0) + U32(0));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
    EXPECT_EQ(port.written, "System should reset after Come to factory mode .......\r\n");
    EXPECT_EQ(ReadFile(m_root + "/bb.log"), "freset");
    // The NVM device drops the saved texts before every device is told to
    // drop its own settings and start again.
    ASSERT_EQ(port.Devices(), std::vector<std::string>({"ZOLBBController", "NVM", "*"}));
    EXPECT_EQ(port.sent[0].kind, 23u);
    EXPECT_EQ(port.sent[0].Body(), "$freset\r\n");
    EXPECT_EQ(port.sent[2].kind, 55u);
    EXPECT_STREQ(port.sent[2].bytes.data() + ZOL_BUF_HEADER_SIZE, "COM1");
    EXPECT_TRUE(port.settingsCleared);
    EXPECT_TRUE(port.exitRequested);
}

TEST_F(PortCmdTest, UnlogRecordsByLogIdentifier)
{
    auto unlog = [](const char* port, uint16_t logId, const char* text) {
        std::string p = Field(port, 32) + Bytes(logId) + std::string(1, '\0') + Field(text, 33);
        EXPECT_EQ(p.size(), 68u);
        return p;
    };
    {
        // UNLOG COM2 PASSBYCOM1: COM2 stops passing its data to COM1.
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = RecordMsg(36, unlog("COM2", 57030, "COM1"), "COM2");
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM2"}));
        EXPECT_EQ(port.sent[0].kind, 14u);
        StPassByInfo_t info;
        memcpy(&info, port.sent[0].Body().data(), sizeof(info));
        EXPECT_STREQ(info.szDevName, "COM1");
        EXPECT_EQ(info.uiAction, 1u);
    }
    {
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = RecordMsg(36, unlog("COM1", 57031, "ZOLMain"));
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
        ASSERT_EQ(port.sent.size(), 1u);
        EXPECT_EQ(port.sent[0].kind, 16u);
    }
    {
        // Every log of a port: both pass-through clears to everyone, then
        // the record to ZOLMain.
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = RecordMsg(36, unlog("COM1", 65535, ""));
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"*", "*", "ZOLMain"}));
        EXPECT_EQ(port.sent[0].kind, 14u);
        EXPECT_EQ(port.sent[1].kind, 16u);
        StPassByInfo_t info;
        memcpy(&info, port.sent[1].Body().data(), sizeof(info));
        EXPECT_STREQ(info.szDevName, "COM1");
        EXPECT_EQ(info.uiAction, 1u);
    }
    {
        FakePort port;
        port.onBus.erase("ZOLMain");
        CPortCommand cmd(&port);
        auto msg = RecordMsg(36, unlog("COM1", 4158, ""));
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
        EXPECT_NE(SysLog().find("ECmdID_UNLOG failed to been sent to ZOLMain"), std::string::npos);
    }
}

TEST_F(PortCmdTest, UnlogAndPassByNamingAbsentDevicesAreRefusedAtTheTypingPort)
{
    auto parsed = [](uint32_t id, const std::string& payload, const char* line) {
        std::vector<char> rec(ZOL_CMD_HEADER_SIZE + payload.size(), '\0');
        StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(rec.data());
        h->uiTotalLen = static_cast<uint32_t>(rec.size());
        h->uiCmdId = id;
        snprintf(h->szCmdText, sizeof(h->szCmdText), "%s\r\n", line);
        strcpy(h->szParseDev, "COM1");
        strcpy(h->szDestDev, "COM1");
        memcpy(rec.data() + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
        return rec;
    };
    auto text = TextMsg("x\r\n");
    {
        FakePort port;
        CPortCommand cmd(&port);
        uint16_t logId = 57030;
        auto rec = parsed(36, Field("COM1", 32) + Bytes(logId) + std::string(1, '\0') + Field("COM9", 33),
                          "UNLOG PASSBYCOM9");
        const StCmdHeader_t* h = reinterpret_cast<const StCmdHeader_t*>(rec.data());
        EXPECT_EQ(cmd.SendParsedRecord(AsBuf(text), h->szCmdText, h, static_cast<int>(rec.size())), 2);
        ASSERT_EQ(port.responses.size(), 1u);
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), "$command,UNLOG PASSBYCOM9,response can't found device COM9");
        EXPECT_TRUE(port.sent.empty());
    }
    {
        FakePort port;
        CPortCommand cmd(&port);
        auto rec = parsed(60020, Field("COM7", 128) + Field("", 128), "PASSBY COM7");
        const StCmdHeader_t* h = reinterpret_cast<const StCmdHeader_t*>(rec.data());
        EXPECT_EQ(cmd.SendParsedRecord(AsBuf(text), h->szCmdText, h, static_cast<int>(rec.size())), 2);
        ASSERT_EQ(port.responses.size(), 1u);
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), "$command,PASSBY COM7,response can't found device COM7");
        EXPECT_TRUE(port.sent.empty());
    }
    {
        // Both present: sent to the parsing port, and answered OK once the
        // input device has taken it.
        FakePort port;
        CPortCommand cmd(&port);
        auto rec = parsed(60020, Field("COM2", 128) + Field("", 128), "PASSBY COM2");
        const StCmdHeader_t* h = reinterpret_cast<const StCmdHeader_t*>(rec.data());
        EXPECT_EQ(cmd.SendParsedRecord(AsBuf(text), h->szCmdText, h, static_cast<int>(rec.size())), 0);
        EXPECT_EQ(port.Devices(), std::vector<std::string>({"COM1"}));
        EXPECT_TRUE(port.responses.empty());
        StPassByInfo_t taken;
        memset(&taken, 0, sizeof(taken));
        strcpy(taken.szDevName, "COM1");
        EXPECT_EQ(cmd.OnPassByTaken("COM2", reinterpret_cast<const char*>(&taken), sizeof(taken)), 0);
        ASSERT_EQ(port.responses.size(), 1u);
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), "$command,PASSBY COM2,response: OK");
    }
}

// "OK" to PASSBY means the input device copies its data from now on: the
// answer waits for that device's word (kind 54) that it took the update,
// and says why when the update could not be sent or no word came.
TEST_F(PortCmdTest, PassByIsAnsweredWhenTheInputDeviceHasTakenIt)
{
    auto info = [](const char* name) {
        StPassByInfo_t i;
        memset(&i, 0, sizeof(i));
        strcpy(i.szDevName, name);
        return Bytes(i);
    };
    struct Case {
        const char* line;
        const char* takenFrom; // who confirms; nullptr: nobody
        const char* takenName; // the destination it took
        bool inputUnreachable; // the update cannot be sent
        const char* answer;    // nullptr: none
    } cases[] = {
        {"PASSBY COM1 COM2", "COM2", "COM1", false, "$command,PASSBY COM1 COM2,response: OK"},
        {"PASSBY COM2", "COM2", "COM1", false, "$command,PASSBY COM2,response: OK"},
        // Another device's word, or a word about another destination, is
        // not this PASSBY's: it times out.
        {"PASSBY COM1 COM2", "ICOM1", "COM1", false,
         "$command,PASSBY COM1 COM2,response: PASSBY FAILED no answer from COM2"},
        {"PASSBY COM1 COM2", "COM2", "ICOM1", false,
         "$command,PASSBY COM1 COM2,response: PASSBY FAILED no answer from COM2"},
        {"PASSBY COM1 COM2", nullptr, nullptr, false,
         "$command,PASSBY COM1 COM2,response: PASSBY FAILED no answer from COM2"},
        {"PASSBY COM1 COM2", nullptr, nullptr, true, "$command,PASSBY COM1 COM2,response: PASSBY FAILED not sent to COM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakePort port;
        CPortCommand cmd(&port);
        auto text = TextMsg(std::string(c.line) + "\r\n");
        EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 0);
        EXPECT_TRUE(port.responses.empty()) << "no answer before the input device has taken it";
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM1"}));
        // The record, as the port gets it back from itself.
        auto rec = std::vector<char>(port.sent[0].bytes.begin(), port.sent[0].bytes.end());
        if (c.inputUnreachable) port.failSend.insert("COM2");
        cmd.HandleRecord(AsBuf(rec));
        if (!c.inputUnreachable) {
            ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM1", "COM2"}));
            EXPECT_EQ(port.sent[1].kind, static_cast<uint32_t>(ECommDataTyp_PASSBY_UPDATE));
        }
        cmd.CheckPassBy(vl_GetSysTime());
        if (c.takenFrom != nullptr) {
            const std::string body = info(c.takenName);
            EXPECT_EQ(cmd.OnPassByTaken(c.takenFrom, body.data(), static_cast<int>(body.size())), 0);
        }
        cmd.CheckPassBy(vl_GetSysTime() + CPortCommand::kPassByAnswerMs);
        ASSERT_EQ(port.responses.size(), 1u);
        EXPECT_EQ(port.responses[0].first, "COM1");
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), c.answer);
        EXPECT_TRUE(ChecksumValid(s)) << s;
        EXPECT_EQ(cmd.PassByWaiting(), 0u);
        // A late word finds nobody waiting and answers nothing more.
        const std::string late = info("COM1");
        cmd.OnPassByTaken("COM2", late.data(), static_cast<int>(late.size()));
        EXPECT_EQ(port.responses.size(), 1u);
    }
    // A silent PASSBY (1 at offset 16 of its message) waits for nothing.
    FakePort port;
    CPortCommand cmd(&port);
    auto silent = TextMsg("PASSBY COM1 COM2\r\n", "COM1", 1);
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(silent)), 0);
    EXPECT_EQ(cmd.PassByWaiting(), 0u);
    EXPECT_TRUE(port.responses.empty());
}

// ZOLMain's word on a log request (kind 56): the request as it came, the
// result, the deadline the request carried and the reason of a refusal. A
// word of the form before deadlines (56 bytes) names no deadline.
std::string LogWord(const std::vector<char>& record, uint32_t result, const std::string& reason = "",
                    bool withDeadline = true)
{
    const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(record.data() + ZOL_BUF_HEADER_SIZE);
    std::string word(record.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, 52);
    word += U32(result);
    if (!withDeadline) return word;
    word += std::string(reinterpret_cast<const char*>(rec->aucReserved), 8);
    return word + reason + '\0';
}

uint64_t RecordDeadline(const std::vector<char>& record)
{
    return LoadLe<uint64_t>(record.data() + ZOL_BUF_HEADER_SIZE + offsetof(StCmdHeader_t, aucReserved));
}

// A LOG is answered on ZOLMain's decision (kind 56), not when it is sent:
// ZOLMain may refuse it (the log list is full, by a count this port may read
// before ZOLMain has counted the lines typed just before; it sends no such
// log; it has no room for it). The request carries a deadline well before
// the port stops waiting, past which ZOLMain does not apply it; a request
// answered FAILED is not kept for a ZOLMain that starts again.
TEST_F(PortCmdTest, LogIsAnsweredOnZolMainsDecision)
{
    const std::string line = "$command,LOG COM1 GPGGA ONTIME 1,response: ";
    const std::string full =
        line + "PARSING FAILD GRAMMAR ERROR,Log count in loglist is more than 200, Please unlog some no used log!";
    const std::string noAnswer = line + "LOG FAILED no answer from ZOLMain";
    enum Word { None, Own, OtherRequest, EarlierCopy, OldForm };
    struct Case {
        const char* what;
        Word word;
        int result;
        const char* reason;
        std::string answer;
        size_t keptAfter; // requests kept for a restarted ZOLMain
    } cases[] = {
        {"taken", Own, 0, "", line + "OK", 1},
        {"taken, word without a deadline", OldForm, 0, "", line + "OK", 1},
        {"refused, the list is full", Own, 2, "", full, 0},
        {"refused with a reason", Own, 1, "ZOLMain sends no log 4158", line + "LOG FAILED ZOLMain sends no log 4158", 0},
        {"refused, no reason given", Own, 1, "", line + "LOG FAILED refused by ZOLMain", 0},
        {"another request's word", OtherRequest, 0, "", noAnswer, 0},
        // ZOLMain's late refusal of a copy typed before, which the port has
        // answered FAILED already, is no word on this one.
        {"an earlier copy's word", EarlierCopy, 1, "late", noAnswer, 0},
        {"no word", None, 0, "", noAnswer, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePort port;
        CPortCommand cmd(&port);
        auto text = TextMsg("LOG COM1 GPGGA ONTIME 1\r\n");
        const uint64_t before = vl_GetSysTime();
        EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 0);
        const uint64_t after = vl_GetSysTime();
        EXPECT_TRUE(port.responses.empty()) << "answered before ZOLMain decided";
        EXPECT_EQ(cmd.LogsWaiting(), 1u);
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM1"}));
        // The record, as the port gets it back from itself and forwards it.
        auto rec = std::vector<char>(port.sent[0].bytes.begin(), port.sent[0].bytes.end());
        EXPECT_GE(RecordDeadline(rec), before + CPortCommand::kLogDeadlineMs);
        EXPECT_LE(RecordDeadline(rec), after + CPortCommand::kLogDeadlineMs);
        cmd.HandleRecord(AsBuf(rec));
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM1", "ZOLMain"}));
        EXPECT_EQ(cmd.KeptLogRequests(), 1u);
        if (c.word != None) {
            auto about = rec;
            if (c.word == OtherRequest) about[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 40] ^= 1; // another period
            if (c.word == EarlierCopy) about[ZOL_BUF_HEADER_SIZE + offsetof(StCmdHeader_t, aucReserved)] ^= 1;
            const std::string word = LogWord(about, static_cast<uint32_t>(c.result), c.reason, c.word != OldForm);
            EXPECT_EQ(cmd.OnLogResult(word.data(), static_cast<int>(word.size())), 0);
        }
        cmd.CheckLogWait(vl_GetSysTime() + CPortCommand::kLogAnswerMs);
        ASSERT_EQ(port.responses.size(), 1u);
        EXPECT_EQ(port.responses[0].first, "COM1");
        const std::string& s = port.responses[0].second;
        EXPECT_EQ(s.substr(0, s.size() - 5), c.answer);
        EXPECT_TRUE(ChecksumValid(s)) << s;
        EXPECT_EQ(cmd.LogsWaiting(), 0u);
        EXPECT_EQ(cmd.KeptLogRequests(), c.keptAfter);
        // What is kept goes to a ZOLMain that starts again with no deadline.
        port.sent.clear();
        cmd.ReplayLogRequests();
        ASSERT_EQ(port.sent.size(), c.keptAfter);
        if (c.keptAfter != 0) {
            EXPECT_EQ(RecordDeadline(std::vector<char>(port.sent[0].bytes.begin(), port.sent[0].bytes.end())), 0u);
        }
    }
    // The list and the version are answered at once, and silent lines wait
    // for nothing: none carries a deadline.
    FakePort port;
    CPortCommand cmd(&port);
    auto version = TextMsg("LOG VERSIONA ONCE\r\n");
    auto silent = TextMsg("LOG GPGGA ONTIME 1\r\n", "COM1", 1);
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(version)), 0);
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(silent)), 0);
    EXPECT_EQ(cmd.LogsWaiting(), 0u);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second.substr(0, port.responses[0].second.size() - 5),
              "$command,LOG VERSIONA ONCE,response: OK");
    ASSERT_EQ(port.sent.size(), 2u);
    for (const auto& sent : port.sent)
        EXPECT_EQ(RecordDeadline(std::vector<char>(sent.bytes.begin(), sent.bytes.end())), 0u);
}

// The answers of the lines typed on the port go to their entries in the
// line queue and come out in the order the lines came, though a LOG waits
// for ZOLMain's word: the answers behind it wait for that word, or for the
// end of the LOG's own wait (ZOLMain silent), and for nothing else. Lines
// of another connection are not held by them. A LOG beyond the bound of
// those waiting, sent by another device, is refused at once with the count.
TEST_F(PortCmdTest, AnswersComeBackInTheOrderTheLinesCame)
{
    FakePort port;
    CPortCommand cmd(&port);
    CPortLineQueue lines;
    cmd.SetLineQueue(&lines);
    std::vector<CPortLineQueue::Output> out;
    auto answers = [&] {
        std::vector<uint64_t> answered;
        lines.TakeOutput(&out, &answered);
        std::vector<std::string> got;
        for (const auto& o : out)
            got.push_back(std::to_string(o.conn) + " " + o.text.substr(0, o.text.find(",response")));
        return got;
    };
    // Each line is taken from the queue and run, as the bus thread does; the
    // LOG records are returned here.
    auto type = [&](const std::string& text, uint64_t conn = 1) {
        const size_t before = port.sent.size();
        lines.PushLine(conn, (text + "\r\n").c_str(), static_cast<int>(text.size() + 2));
        uint64_t c = 0;
        std::string line;
        const uint64_t entry = lines.NextLine(&c, &line);
        EXPECT_NE(entry, 0u);
        cmd.RunLine(*m_parser, entry, line.data(), static_cast<int>(line.size()));
        lines.Ran(entry);
        // The records the port sent to itself come back over the bus, with
        // the port as sender (LOG records go on to ZOLMain then).
        for (size_t i = before; i < port.sent.size(); ++i) {
            if (port.sent[i].dev != "COM1" || port.sent[i].kind != ECommDataTyp_USRCMD) continue;
            std::vector<char> back(port.sent[i].bytes.begin(), port.sent[i].bytes.end());
            memcpy(AsBuf(back)->szDevName, "COM1", 5);
            cmd.HandleRecord(AsBuf(back));
        }
        std::vector<char> rec;
        if (port.sent.size() > before) rec.assign(port.sent.back().bytes.begin(), port.sent.back().bytes.end());
        return rec;
    };
    const auto zda = type("LOG GPZDA");
    type("MASK 10");
    const auto gga = type("LOG GPGGA");
    type("UNMASK 10");
    EXPECT_TRUE(answers().empty()) << "answered before the first LOG's word";
    // Asked for once (no trigger given), to this port: the output goes to
    // the client after the LOG's answer, whether it comes after ZOLMain's
    // word or before it, and holds no answer behind it; output of another
    // log is not its output.
    const std::string zdaWord = LogWord(zda, 0);
    cmd.OnLogResult(zdaWord.data(), static_cast<int>(zdaWord.size()));
    EXPECT_EQ(answers(), std::vector<std::string>({"1 $command,LOG GPZDA", "1 $command,MASK 10"}));
    const std::string other = "#VERSIONA,COM1*00000000\r\n", zdaOut = "$GPZDA,out*00\r\n";
    EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", other.data(), static_cast<int>(other.size())));
    EXPECT_TRUE(cmd.TakeOnceOutput("ZOLMain", zdaOut.data(), static_cast<int>(zdaOut.size())));
    EXPECT_EQ(answers(), std::vector<std::string>({"1 $command,LOG GPZDA", "1 $command,MASK 10", "1 " + zdaOut}));
    // GPGGA under the talker of the solution's systems is still GPGGA's.
    const std::string rmcOut = "$GNRMC,out*00\r\n", ggaOut = "$GNGGA,out*00\r\n";
    EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", rmcOut.data(), static_cast<int>(rmcOut.size())));
    EXPECT_TRUE(cmd.TakeOnceOutput("ZOLMain", ggaOut.data(), static_cast<int>(ggaOut.size())));
    EXPECT_EQ(answers().size(), 3u) << "the output went out before the answer";
    const std::string ggaWord = LogWord(gga, 0);
    cmd.OnLogResult(ggaWord.data(), static_cast<int>(ggaWord.size()));
    EXPECT_EQ(answers(), std::vector<std::string>({"1 $command,LOG GPZDA", "1 $command,MASK 10", "1 " + zdaOut,
                                                   "1 $command,LOG GPGGA", "1 " + ggaOut, "1 $command,UNMASK 10"}));
    EXPECT_EQ(cmd.OnceWaiting(), 0u);
    // Past the wait the requests have ended: their output, when it comes,
    // is dropped (written to no client, the ones that asked included), and
    // so is any copy of it, until a request of that log goes to ZOLMain.
    out.clear();
    type("LOG VERSIONA ONCE", 3);
    type("LOG VERSIONA ONCE", 4);
    EXPECT_EQ(answers(), std::vector<std::string>({"3 $command,LOG VERSIONA ONCE", "4 $command,LOG VERSIONA ONCE"}));
    cmd.OnBusPass(vl_GetSysTime() + CPortCommand::kLogAnswerMs);
    EXPECT_EQ(cmd.OnceWaiting(), 0u);
    type("MASK 10", 5);
    const std::string versionOut = "#VERSIONA,COM1*00000000\r\n";
    EXPECT_TRUE(cmd.TakeOnceOutput("ZOLMain", versionOut.data(), static_cast<int>(versionOut.size())));
    EXPECT_EQ(answers(), std::vector<std::string>(
                             {"3 $command,LOG VERSIONA ONCE", "4 $command,LOG VERSIONA ONCE", "5 $command,MASK 10"}));
    EXPECT_TRUE(cmd.TakeOnceOutput("ZOLMain", versionOut.data(), static_cast<int>(versionOut.size())));
    const auto ontime = type("LOG VERSIONA ONTIME 1", 5);
    const std::string ontimeWord = LogWord(ontime, 0);
    cmd.OnLogResult(ontimeWord.data(), static_cast<int>(ontimeWord.size()));
    EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", versionOut.data(), static_cast<int>(versionOut.size())))
        << "output of a log in force dropped";
    answers();
    out.clear();
    EXPECT_TRUE(port.responses.empty()) << "an answer to a line of the queue went over the bus";

    // ZOLMain says nothing: the answer behind waits for the end of the
    // LOG's wait, and comes after the LOG's own; the next connection's
    // answers are not held.
    out.clear();
    type("LOG GPGGA ONTIME 1");
    type("MASK 10");
    type("UNMASK 10", 2);
    EXPECT_EQ(answers(), std::vector<std::string>({"2 $command,UNMASK 10"}));
    cmd.CheckLogWait(vl_GetSysTime() + CPortCommand::kLogAnswerMs / 2);
    EXPECT_EQ(answers(), std::vector<std::string>({"2 $command,UNMASK 10"}));
    cmd.CheckLogWait(vl_GetSysTime() + CPortCommand::kLogAnswerMs);
    EXPECT_EQ(answers(), std::vector<std::string>({"2 $command,UNMASK 10", "1 $command,LOG GPGGA ONTIME 1",
                                                   "1 $command,MASK 10"}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[1].text.find("LOG FAILED no answer from ZOLMain"), std::string::npos) << out[1].text;

    // A bound of 64 on the LOGs waiting: one more from another device is
    // refused at once with the count.
    for (size_t i = 0; i < CPortCommand::kLogsWaitingMax; ++i) {
        auto msg = TextMsg("LOG GPGGA ONTIME " + std::to_string(i + 1) + "\r\n", "COM2");
        cmd.HandleText(*m_parser, AsBuf(msg));
    }
    EXPECT_EQ(cmd.LogsWaiting(), CPortCommand::kLogsWaitingMax);
    const size_t sentBefore = port.sent.size();
    auto more = TextMsg("LOG GPGSV ONTIME 1\r\n", "COM2");
    cmd.HandleText(*m_parser, AsBuf(more));
    EXPECT_EQ(port.sent.size(), sentBefore) << "a refused LOG was passed on";
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].first, "COM2");
    EXPECT_EQ(port.responses[0].second.substr(0, port.responses[0].second.size() - 5),
              "$command,LOG GPGSV ONTIME 1,response: LOG FAILED " + std::to_string(CPortCommand::kLogsWaitingMax) +
                  " requests wait for ZOLMain");
}

// GNGGA and GPGGA write alike ("$..GGA"): with GNGGA in force on the port,
// its sentences neither end a GPGGA asked for once nor are dropped as the
// output of a GPGGA ONCE given up; the stream in force goes on whole.
TEST_F(PortCmdTest, SentencesOfALogInForceAreNotTakenForAnotherLogOfTheSameSentence)
{
    FakePort port;
    CPortCommand cmd(&port);
    CPortLineQueue lines;
    cmd.SetLineQueue(&lines);
    std::vector<CPortLineQueue::Output> out;
    auto answers = [&] {
        std::vector<uint64_t> answered;
        lines.TakeOutput(&out, &answered);
        std::vector<std::string> got;
        for (const auto& o : out) got.push_back(std::to_string(o.conn) + " " + o.text.substr(0, o.text.find(",response")));
        return got;
    };
    auto type = [&](const std::string& text, uint64_t conn) {
        const size_t before = port.sent.size();
        lines.PushLine(conn, (text + "\r\n").c_str(), static_cast<int>(text.size() + 2));
        uint64_t c = 0;
        std::string line;
        const uint64_t entry = lines.NextLine(&c, &line);
        EXPECT_NE(entry, 0u);
        cmd.RunLine(*m_parser, entry, line.data(), static_cast<int>(line.size()));
        lines.Ran(entry);
        for (size_t i = before; i < port.sent.size(); ++i) {
            if (port.sent[i].dev != "COM1" || port.sent[i].kind != ECommDataTyp_USRCMD) continue;
            std::vector<char> back(port.sent[i].bytes.begin(), port.sent[i].bytes.end());
            memcpy(AsBuf(back)->szDevName, "COM1", 5);
            cmd.HandleRecord(AsBuf(back));
        }
        std::vector<char> rec;
        if (port.sent.size() > before) rec.assign(port.sent.back().bytes.begin(), port.sent.back().bytes.end());
        return rec;
    };
    const auto gn = type("LOG GNGGA ONTIME 1", 1);
    const std::string gnWord = LogWord(gn, 0);
    cmd.OnLogResult(gnWord.data(), static_cast<int>(gnWord.size()));
    const std::string gnOut = "$GNGGA,in force*00\r\n";
    EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", gnOut.data(), static_cast<int>(gnOut.size())));
    const auto once = type("LOG GPGGA ONCE", 2);
    const std::string onceWord = LogWord(once, 0);
    cmd.OnLogResult(onceWord.data(), static_cast<int>(onceWord.size()));
    EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", gnOut.data(), static_cast<int>(gnOut.size())))
        << "GNGGA's sentence taken for the GPGGA asked once";
    EXPECT_EQ(cmd.OnceWaiting(), 1u);
    // The wait runs out: GPGGA's ONCE is given up; GNGGA's stream goes on.
    cmd.OnBusPass(vl_GetSysTime() + CPortCommand::kLogAnswerMs);
    EXPECT_EQ(cmd.OnceWaiting(), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(cmd.TakeOnceOutput("ZOLMain", gnOut.data(), static_cast<int>(gnOut.size())))
            << "output of GNGGA in force dropped as the given-up GPGGA's";
    // Without a log of that sentence in force, the given-up log's late
    // output is dropped as before.
    const auto un = type("UNLOG GNGGA", 1);
    (void)un;
    type("LOG VERSIONA ONCE", 3);
    cmd.OnBusPass(vl_GetSysTime() + 2 * CPortCommand::kLogAnswerMs);
    const std::string versionOut = "#VERSIONA,COM1*00000000\r\n";
    EXPECT_TRUE(cmd.TakeOnceOutput("ZOLMain", versionOut.data(), static_cast<int>(versionOut.size())));
    answers();
}

// OK says that the record has left the port: a record that cannot be sent
// on is answered as a failure, naming where it was to go, and a LOG whose
// request cannot be sent is answered so at once, not after the wait for
// ZOLMain's word.
TEST_F(PortCmdTest, RecordThatCannotBeSentIsAnsweredAsAFailure)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto text = TextMsg("MASK 10\r\n");
    ASSERT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 0);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second.substr(0, port.responses[0].second.size() - 5), "$command,MASK 10,response: OK");
    port.responses.clear();
    // The line's record goes to the port itself first: that send fails.
    port.failSend.insert("COM1");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(text)), 2);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second.substr(0, port.responses[0].second.size() - 5),
              "$command,MASK 10,response: FAILED the record was not sent to COM1");
    port.responses.clear();
    auto log = TextMsg("LOG GPGGA ONTIME 1\r\n");
    EXPECT_EQ(cmd.HandleText(*m_parser, AsBuf(log)), 2);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second.substr(0, port.responses[0].second.size() - 5),
              "$command,LOG GPGGA ONTIME 1,response: LOG FAILED the record was not sent to COM1");
    EXPECT_EQ(cmd.LogsWaiting(), 0u);
}

// A client that sends its LOG line on every reconnection: a request given
// again replaces its earlier copy once ZOLMain has taken it, so the other
// requests stay; one ZOLMain refuses leaves the copy before it in force, and
// one still waiting for ZOLMain's word goes to a restarted ZOLMain behind
// the copy in force.
TEST_F(PortCmdTest, RepeatedLogRequestReplacesItsEarlierCopyOnceTaken)
{
    auto logRec = [](uint32_t logId, uint32_t period, const std::string& line) {
        StLogCmd_t log = {};
        strcpy(log.szPortName, "COM1");
        log.ulLogId = logId;
        log.ulTrigger = 2;
        log.ulPeriod = period;
        return RecordMsg(1, Bytes(log), "COM1", (line + "\r\n").c_str());
    };
    struct Step {
        uint32_t logId;
        uint32_t period;
        const char* line;
        int repeat;
        int result; // ZOLMain's word, -1: none yet
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> replayed;
    } cases[] = {
        {"300 repeats",
         {{11453, 1000, "LOG COM1 BESTPOSA ONTIME 1", 1, 0},
          {4170, 2000, "LOG COM1 GPZDA ONTIME 2", 1, 0},
          {4158, 1000, "LOG COM1 GPGGA ONTIME 1", 300, 0}},
         {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPZDA ONTIME 2", "LOG COM1 GPGGA ONTIME 1"}},
        {"the newer copy refused",
         {{4158, 1000, "LOG COM1 GPGGA ONTIME 1", 1, 0}, {4158, 2000, "LOG COM1 GPGGA ONTIME 2", 1, 2}},
         {"LOG COM1 GPGGA ONTIME 1"}},
        {"the newer copy taken",
         {{4158, 1000, "LOG COM1 GPGGA ONTIME 1", 1, 0},
          {11453, 1000, "LOG COM1 BESTPOSA ONTIME 1", 1, 0},
          {4158, 2000, "LOG COM1 GPGGA ONTIME 2", 1, 0}},
         {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 2"}},
        {"the newer copy not decided yet",
         {{4158, 1000, "LOG COM1 GPGGA ONTIME 1", 1, 0}, {4158, 2000, "LOG COM1 GPGGA ONTIME 2", 1, -1}},
         {"LOG COM1 GPGGA ONTIME 1", "LOG COM1 GPGGA ONTIME 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePort port;
        CPortCommand cmd(&port);
        for (const Step& st : c.steps)
            for (int i = 0; i < st.repeat; ++i) {
                auto rec = logRec(st.logId, st.period, st.line);
                cmd.HandleRecord(AsBuf(rec));
                if (st.result < 0) continue;
                const std::string word = LogWord(rec, static_cast<uint32_t>(st.result));
                cmd.OnLogResult(word.data(), static_cast<int>(word.size()));
            }
        EXPECT_EQ(cmd.KeptLogRequests(), c.replayed.size());
        port.sent.clear();
        cmd.ReplayLogRequests();
        std::vector<std::string> lines;
        for (const auto& sent : port.sent) {
            const char* text = reinterpret_cast<const StCmdHeader_t*>(sent.bytes.data() + ZOL_BUF_HEADER_SIZE)->szCmdText;
            lines.emplace_back(text, strcspn(text, "\r\n"));
        }
        EXPECT_EQ(lines, c.replayed);
    }
}

// A LOG for COM2 typed on COM1: COM2 hands the record on and keeps it for a
// ZOLMain that starts again only on ZOLMain's word that it was taken, which
// COM2 gets too; one refused, or left undecided past its deadline (COM1
// answered it FAILED), is never handed on again.
TEST_F(PortCmdTest, LogForAnotherPortIsKeptThereOnlyWhenTaken)
{
    StLogCmd_t log = {};
    strcpy(log.szPortName, "COM2");
    log.ulLogId = 4158;
    log.ulTrigger = 2;
    log.ulPeriod = 1000;
    struct Case {
        const char* what;
        int result;          // -1: no word
        int64_t deadlineIn;  // ms from now
        size_t replayed;
    } cases[] = {
        {"taken", 0, 7000, 1},
        {"refused", 1, 7000, 0},
        {"refused, the list is full", 2, 7000, 0},
        {"no word yet", -1, 7000, 1},
        {"no word past its deadline", -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePort port;
        port.name = "COM2";
        CPortCommand cmd(&port);
        auto rec = RecordMsg(1, Bytes(log), "COM2", "LOG COM2 GPGGA ONTIME 1\r\n");
        StoreLe<uint64_t>(rec.data() + ZOL_BUF_HEADER_SIZE + offsetof(StCmdHeader_t, aucReserved),
                          static_cast<uint64_t>(static_cast<int64_t>(vl_GetSysTime()) + c.deadlineIn));
        EXPECT_EQ(cmd.HandleRecord(AsBuf(rec)), 0);
        ASSERT_EQ(port.Devices(), std::vector<std::string>({"ZOLMain"}));
        if (c.result >= 0) {
            const std::string word = LogWord(rec, static_cast<uint32_t>(c.result), "why");
            EXPECT_EQ(cmd.OnLogResult(word.data(), static_cast<int>(word.size())), 0);
        }
        EXPECT_TRUE(port.responses.empty()) << "COM2 answers nothing; COM1 does";
        port.sent.clear();
        cmd.ReplayLogRequests();
        EXPECT_EQ(port.sent.size(), c.replayed);
    }
}

// The kept requests have a bound far above one per log: only LOGs waiting for
// ZOLMain's word can fill it, and one more is then refused (the port where it
// was typed is told why) instead of pushing a request in force out.
TEST_F(PortCmdTest, LogThatCannotBeKeptIsRefusedAndNotHandedOn)
{
    FakePort port;
    CPortCommand cmd(&port);
    StLogCmd_t log = {};
    strcpy(log.szPortName, "COM1");
    log.ulLogId = 11453;
    log.ulTrigger = 2;
    log.ulPeriod = 1000;
    auto taken = RecordMsg(1, Bytes(log), "COM1", "LOG COM1 BESTPOSA ONTIME 1\r\n");
    cmd.HandleRecord(AsBuf(taken));
    const std::string word = LogWord(taken, 0);
    cmd.OnLogResult(word.data(), static_cast<int>(word.size()));
    log.ulLogId = 4158;
    auto waiting = RecordMsg(1, Bytes(log), "COM1", "LOG COM1 GPGGA ONTIME 1\r\n");
    StCmdHeader_t* rec = reinterpret_cast<StCmdHeader_t*>(waiting.data() + ZOL_BUF_HEADER_SIZE);
    strcpy(rec->szParseDev, "COM2");
    StoreLe<uint64_t>(rec->aucReserved, vl_GetSysTime() + CPortCommand::kLogDeadlineMs);
    while (cmd.KeptLogRequests() < CPortCommand::kLogRequestsKeptMax) cmd.HandleRecord(AsBuf(waiting));
    port.sent.clear();
    EXPECT_EQ(cmd.HandleRecord(AsBuf(waiting)), 2);
    ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM2"})) << "handed on to ZOLMain";
    EXPECT_EQ(port.sent[0].kind, static_cast<uint32_t>(ECommDataTyp_LOG_RESULT));
    const std::string body = port.sent[0].Body();
    ASSERT_GT(body.size(), static_cast<size_t>(LOGRESULT_REASON));
    EXPECT_EQ(LoadLe<uint32_t>(body.data() + LOGRESULT_RESULT), 1u);
    EXPECT_EQ(std::string(body.data() + LOGRESULT_REASON), "COM1 holds 2048 log requests and no room for another");
    // The request in force is still there.
    port.sent.clear();
    cmd.ReplayLogRequests();
    ASSERT_FALSE(port.sent.empty());
    EXPECT_STREQ(reinterpret_cast<const StCmdHeader_t*>(port.sent[0].bytes.data() + ZOL_BUF_HEADER_SIZE)->szCmdText,
                 "LOG COM1 BESTPOSA ONTIME 1\r\n");
}

TEST_F(PortCmdTest, PassByRecordTellsTheInputDevice)
{
    struct Case {
        uint32_t    id;
        std::string input, output;
        std::string expectName;
        uint32_t    kind;
        bool        saved;
    } cases[] = {
        {60020, "COM2", "", "COM1", 14, true},         // output defaults to the port
        {60020, "COM2", "ICOM1", "ICOM1", 14, true},
        {60021, "COM2", "ZOLMain", "ZOLMain", 16, false},
    };
    for (const Case& c : cases) {
        FakePort port;
        CPortCommand cmd(&port);
        auto msg = RecordMsg(c.id, Field(c.input, 128) + Field(c.output, 128), "COM1", "PASSBY COM2\r\n");
        EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
        ASSERT_EQ(port.Devices(), std::vector<std::string>({c.input}));
        EXPECT_EQ(port.sent[0].kind, c.kind);
        StPassByInfo_t info;
        memcpy(&info, port.sent[0].Body().data(), sizeof(info));
        EXPECT_EQ(std::string(info.szDevName), c.expectName);
        EXPECT_EQ(info.uiAction, 0u);
        EXPECT_EQ(port.settings.count("PASSBY") != 0, c.saved);
        if (c.saved) {
            EXPECT_EQ(port.settings["PASSBY"], "PASSBY COM2\r\n");
        }
    }
    FakePort port;
    CPortCommand cmd(&port);
    auto tooLong = RecordMsg(60020, Field("COM2", 128) + Field(std::string(40, 'X'), 128));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(tooLong)), 2);
    EXPECT_TRUE(port.sent.empty());
}

TEST_F(PortCmdTest, UnlogAllOfPassBySavesEmptySettingAndTellsMainAndEthernet)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(38, Field("COM1", 36));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
    EXPECT_EQ(port.settings["PASSBY"], " ");
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"ZOLMain", "ZolEthDev"}));
}

TEST_F(PortCmdTest, SendAndSendHexWriteToTheNamedPort)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto send = RecordMsg(177, Field("COM2", 32) + Field("\"hello, world\"", 128));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(send)), 0);
    ASSERT_EQ(port.Devices(), std::vector<std::string>({"COM2"}));
    EXPECT_EQ(port.sent[0].kind, 23u);
    EXPECT_EQ(port.sent[0].Body(), "hello, world\r\n");

    port.sent.clear();
    auto hex = RecordMsg(178, Field("COM2", 32) + U32(6) + Field("143AB5910D0A", 1024));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(hex)), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].Body(), std::string("\x14\x3a\xb5\x91\x0d\x0a", 6));

    port.sent.clear();
    auto badHex = RecordMsg(178, Field("COM2", 32) + U32(2) + Field("12G4", 1024));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(badHex)), 2);
    auto unquoted = RecordMsg(177, Field("COM2", 32) + Field("hello", 128));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(unquoted)), 2);
    EXPECT_TRUE(port.sent.empty());
}

TEST_F(PortCmdTest, ClockSwitchStoresAndRebootsOnlyOnAChange)
{
    FakePort port;
    CPortCommand cmd(&port);
    int reboots = vl_GetRebootCount();

    // Nothing stored counts as the internal clock: asking for it changes
    // nothing.
    auto internal = RecordMsg(230, U32(0));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(internal)), 0);
    ASSERT_EQ(port.responses.size(), 1u);
    EXPECT_EQ(port.responses[0].second, "Current Clock Setting is same to your requested. So needn't switch\r\n");
    EXPECT_EQ(vl_GetRebootCount(), reboots);

    auto external = RecordMsg(230, U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(external)), 0);
    char stored[33] = {};
    EXPECT_EQ(vl_ReadNVM(2100, stored, 32), 32);
    EXPECT_STREQ(stored, "EXTERNALCLK_10MHZ");
    EXPECT_EQ(vl_GetRebootCount(), reboots + 1);
    EXPECT_EQ(port.sleeps, std::vector<int>({1000}));

    EXPECT_EQ(cmd.HandleRecord(AsBuf(external)), 0);
    EXPECT_EQ(vl_GetRebootCount(), reboots + 1);
    EXPECT_EQ(port.responses.size(), 2u);
}

TEST_F(PortCmdTest, NetworkPortRecordGoesToTheNamedDevice)
{
    auto payload = [](const char* dev, uint32_t protocol) {
        return Field(dev, 32) + Field("", 32) + U32(protocol) + U32(3000);
    };
    FakePort port;
    CPortCommand cmd(&port);
    auto named = RecordMsg(20026, payload("ICOM1", 0));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(named)), 0);
    auto disabled = RecordMsg(1004, payload("", 2));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(disabled)), 0);
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"ICOM1", "ICOM"}));
    auto modeOnly = RecordMsg(1004, payload("", 0));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(modeOnly)), 2);
    EXPECT_EQ(port.sent.size(), 2u);
    EXPECT_NE(SysLog().find("MsgHandle_Default_USRCMD:ECmdID_NETPORTCONFIG failed for Mode"), std::string::npos);
}

TEST_F(PortCmdTest, AntennaLocalRecordBasebandAndInterfaceMode)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto antenna = RecordMsg(1012, U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(antenna)), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].dev, "ZOLGPIODEV");
    EXPECT_EQ(port.sent[0].kind, 2u);
    EXPECT_EQ(port.sent[0].bytes.size(), 60u);
    EXPECT_EQ(port.sent[0].Body(), U32(18) + U32(1));

    port.sent.clear();
    auto upload = RecordMsg(1014, U32(500) + U32(600));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(upload)), 0);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].dev, "LOCALRECORD");
    EXPECT_TRUE(port.sent[0].rt);

    port.sent.clear();
    auto bb = RecordMsg(60016, Field("$TRACKMODE,0\r\n", 20));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(bb)), 0);
    ASSERT_EQ(port.Devices(), std::vector<std::string>({"ZOLBBController"}));
    EXPECT_EQ(port.sent[0].Body(), "$TRACKMODE,0\r\n");

    port.sent.clear();
    auto inject = RecordMsg(60016, Field("$BD2INJECT,1\r\n", 20));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(inject)), 0);
    char flag[9] = {};
    EXPECT_EQ(vl_ReadNVM(601, flag, 8), 8);
    EXPECT_STREQ(flag, "00000001");

    port.sent.clear();
    auto simmod = RecordMsg(60016, Field("$SIMMOD,1\r\n", 20));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(simmod)), 0);
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"ZOLBBController", "ZOLMain"}));

    auto rxmode = RecordMsg(3, Field("COM1", 32) + U32(14) + U32(14) + U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(rxmode)), 0);
    EXPECT_EQ(port.interfaceModes, 1);
}

TEST_F(PortCmdTest, SimulationModeWritesItsFilesAndForwards)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto sir = RecordMsg(60029, U32(1) + U32(5) + U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(sir)), 0);
    EXPECT_EQ(ReadFile(m_root + "/simumode.log"), "$SIMUMODEEN,0\r\n");
    EXPECT_EQ(ReadFile(m_root + "/bb.log"), "freset");
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"NVM", "ZOLMain"}));
    EXPECT_EQ(port.sleeps, std::vector<int>({300}));

    auto sir4 = RecordMsg(60029, U32(1) + U32(4) + U32(1));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(sir4)), 0);
    EXPECT_EQ(ReadFile(m_root + "/simumode.log"), "$SIMUMODEEN,1\r\n");
}

// ---- the lines the port sends itself ---------------------------------------------

std::string Gjb(const char* name, uint8_t action, float period_s)
{
    StGjbRmoRecord_t rec;
    memset(&rec, 0, sizeof(rec));
    memcpy(rec.szMsgName, name, strnlen(name, sizeof(rec.szMsgName)));
    rec.ucAction = action;
    rec.fPeriod_s = period_s;
    return Bytes(rec);
}

std::string Translate(const std::string& rec)
{
    char out[PORT_TRANSLATE_MAX];
    int n = -1;
    std::string copy = rec;
    EXPECT_EQ(TranslatetoZol20_CCRMO(&copy[0], out, n), 0);
    EXPECT_EQ(n, static_cast<int>(strlen(out)));
    return std::string(out, static_cast<size_t>(n));
}

TEST(PortTranslation, GjbRmoLines)
{
    struct Case {
        const char* name;
        uint8_t     action;
        float       period;
        const char* lines;
    } cases[] = {
        {"OBS", 2, 1.0f,
         "log rangea ontime 1.0\r\nlog Gpsephema ontime 60\r\nlog Bd2ephema ontime 60\r\nlog Psrposa ontime 1.0\r\n"
         "log ionutca onchanged\r\nlog bd2ionutca onchanged\r\nlog gpgga ontime 1.0\r\nsaveconfig\r\n"},
        {"OBS", 1, 0.0f,
         "unlog rangea\r\nunlog Gpsephema\r\nunlog Bd2ephema\r\nunlog Psrposa\r\nunlog ionutca\r\n"
         "unlog bd2ionutca\r\nunlog gpgga\r\nsaveconfig\r\n"},
        {"GGA", 1, 0.0f, "UNLOG GPGGA\r\nsaveconfig\r\n"},
        {"RMC", 1, 0.0f, "UNLOG GPRMC\r\nsaveconfig\r\n"},
        {"GBS", 1, 0.0f, "UNLOG GBS\r\nsaveconfig\r\n"},
        {"GGA", 2, 0.2f, "LOG GPGGA ontime 0.2\r\nsaveconfig\r\n"},
        {"GRS", 2, 5.0f, "LOG GRS ontime 5.0\r\nsaveconfig\r\n"},
        {"GFA", 2, 1.0f, "LOG GFA ontime 1.0\r\nsaveconfig\r\n"},
        // RMC is logged as GPRMC, the log its unlog line stops.
        {"RMC", 2, 1.0f, "LOG GPRMC ontime 1.0\r\nsaveconfig\r\n"},
        // Periods finer than a tenth keep their value.
        {"GGA", 2, 0.05f, "LOG GPGGA ontime 0.05\r\nsaveconfig\r\n"},
        {"GGA", 2, 0.025f, "LOG GPGGA ontime 0.025\r\nsaveconfig\r\n"},
        {"", 3, 0.0f,
         "unlog rangea\r\nunlog Gpsephema\r\nunlog Bd2ephema\r\nunlog Psrposa\r\nunlog ionutca\r\n"
         "unlog bd2ionutca\r\nunlog gpgga\r\nunlog gprmc\r\nunlog gbs\r\nunlog gfa\r\nunlog grs\r\nsaveconfig\r\n"},
        {"", 4, 0.5f,
         "log gpgga ontime 0.5\r\nlog gprmc ontime 0.5\r\nlog gbs ontime 0.5\r\nlog grs ontime 0.5\r\n"
         "log gfa ontime 0.5\r\nsaveconfig\r\n"},
        {"XYZ", 2, 1.0f, "saveconfig\r\n"},
        {"GGA", 9, 1.0f, "saveconfig\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Translate(Gjb(c.name, c.action, c.period)), c.lines) << c.name << c.action;

    char out[PORT_TRANSLATE_MAX];
    int n = 0;
    EXPECT_EQ(TranslatetoZol20_CCRMO(nullptr, out, n), 2);
    std::string rec = Gjb("GGA", 1, 1.0f);
    EXPECT_EQ(TranslatetoZol20_CCRMO(&rec[0], nullptr, n), 2);
}

std::string CcRmo(const char* name, int32_t action, int32_t interval_ms)
{
    return Field(name, 8) + Bytes(action) + Bytes(interval_ms);
}

TEST(PortTranslation, CcRmoLines)
{
    struct Case {
        std::string rec;
        const char* lines;
    } cases[] = {
        {CcRmo("GGA", 1, 0), "UNLOG GNGGA\r\nsaveconfig\r\n"},
        {CcRmo("RMC", 1, 0), "UNLOG GNRMC\r\nsaveconfig\r\n"},
        {CcRmo("GSV", 1, 0), "UNLOG GPGSV\r\nsaveconfig\r\n"},
        {CcRmo("DHV", 1, 0), "UNLOG GPDHV\r\nsaveconfig\r\n"},
        {CcRmo("PRO", 1, 0), "UNLOG CCPRO\r\nsaveconfig\r\n"},
        {CcRmo("GGA", 2, 200), "GNGGA 0.200000\r\nsaveconfig\r\n"},
        {CcRmo("GNRMC", 2, 1000), "GNRMC 1.000000\r\nsaveconfig\r\n"},
        {CcRmo("GSV", 3, 0), "unlogall\r\nsaveconfig\r\n"},
        {CcRmo("GGA", 4, 500), "GNGGA 0.500000\r\nGNRMC 0.500000\r\nCCPRO 0.500000\r\nsaveconfig\r\n"},
        {CcRmo("ABC", 2, 1000), "saveconfig\r\n"},
        // A name of eight characters has no terminator.
        {CcRmo("ABCDEFGH", 1, 0), "saveconfig\r\n"},
    };
    for (const Case& c : cases) {
        char out[256];
        int n = PortCcRmoLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(c.rec.data()), c.rec.size());
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.lines);
    }
    char out[64];
    std::string shortRec = CcRmo("GGA", 1, 0).substr(0, 15);
    EXPECT_EQ(PortCcRmoLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(shortRec.data()), 15), 0);
}

TEST(PortTranslation, EveryLogTheLinesNameIsInTheTables)
{
    // Collect the log names of every line the translations produce and look
    // them up; GBS, GFA and GRS are GJB messages this receiver has no log for.
    std::vector<std::string> texts;
    for (uint8_t action = 1; action <= 4; ++action)
        for (const char* name : {"GGA", "RMC", "OBS", ""}) texts.push_back(Translate(Gjb(name, action, 1.0f)));
    for (int32_t action = 1; action <= 4; ++action)
        for (const char* name : {"GGA", "RMC", "GSV", "DHV", "PRO"}) {
            std::string rec = CcRmo(name, action, 1000);
            char out[256];
            int n = PortCcRmoLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(rec.data()), rec.size());
            texts.emplace_back(out, static_cast<size_t>(n));
        }
    char out[256];
    PortBbDebugLines(out, sizeof(out), 1);
    texts.emplace_back(out);
    PortBbDebugLines(out, sizeof(out), 0);
    texts.emplace_back(out);
    std::string prd = std::string(53, '\0') + U32(1000);
    PortGjbPrdLine(out, sizeof(out), reinterpret_cast<const uint8_t*>(prd.data()), prd.size());
    texts.emplace_back(out);

    std::set<std::string> logs;
    for (const tagFuncPt_t& row : g_astLogMsgTable) logs.insert(row.pszName);
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable) logs.insert(row.pszName);
    std::set<std::string> missing;
    for (const std::string& t : texts) {
        std::istringstream in(t);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string first, second;
            words >> first >> second;
            for (char& ch : first) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            for (char& ch : second) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            std::string log;
            if (first == "LOG" || first == "UNLOG")
                log = second;
            else if (first != "SAVECONFIG" && first != "UNLOGALL" && first != "SEND" && first != "BBDEBUGCONFIG")
                log = first;
            if (!log.empty() && logs.count(log) == 0) missing.insert(log);
        }
    }
    EXPECT_EQ(missing, std::set<std::string>({"GBS", "GFA", "GRS"}));
}

// Parses the first line of a text; the command identifier and the log
// identifier of its payload (u32 of a request, u16 of an unlog), or
// result and -1 when the parser refuses it.
std::pair<int, long> ParseLogLine(CCommandParser& parser, const std::string& text)
{
    std::vector<char> out(CMD_OUTPUT_SIZE);
    std::vector<char> help(CMD_RESPONSE_SIZE);
    int outLen = 0;
    int r = parser.CommandParsing(text.c_str(), static_cast<int>(text.size()), help.data(), out.data(), &outLen);
    if (r != 0) return {-r, -1};
    uint32_t id = 0;
    memcpy(&id, out.data() + 4, 4);
    const char* payload = out.data() + ZOL_CMD_HEADER_SIZE;
    uint32_t logId = 0;
    memcpy(&logId, payload + 32, id == 36 ? 2 : 4);
    return {static_cast<int>(id), static_cast<long>(logId)};
}

TEST_F(PortCmdTest, CcRmoUnlogLineCancelsWhatTheLogLineRequests)
{
    for (const char* name : {"GGA", "RMC", "GSV", "DHV", "PRO"}) {
        char out[256];
        std::string off = CcRmo(name, 1, 0);
        int n = PortCcRmoLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(off.data()), off.size());
        std::pair<int, long> unlog = ParseLogLine(*m_parser, std::string(out, static_cast<size_t>(n)));
        std::string on = CcRmo(name, 2, 1000);
        n = PortCcRmoLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(on.data()), on.size());
        std::pair<int, long> request = ParseLogLine(*m_parser, std::string(out, static_cast<size_t>(n)));
        EXPECT_EQ(request.first, 1) << name;
        EXPECT_EQ(unlog.first, 36) << name;
        EXPECT_EQ(unlog.second, request.second) << name;
    }
}

TEST(PortTranslation, PrdAndBbDebugLines)
{
    char out[256];
    std::string on = std::string(6, '\0') + std::string("\x01\x00", 2) + std::string(46, '\0') + U32(200);
    ASSERT_EQ(on.size(), 58u);
    PortCcPrdLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(on.data()), on.size());
    EXPECT_STREQ(out, "CCPRO 0.200000\r\n");
    std::string off = std::string(54, '\0') + U32(200);
    PortCcPrdLines(out, sizeof(out), reinterpret_cast<const uint8_t*>(off.data()), off.size());
    EXPECT_STREQ(out, "UNLOG CCPRO\r\n");

    std::string prd = std::string(53, '\0') + U32(1000);
    PortGjbPrdLine(out, sizeof(out), reinterpret_cast<const uint8_t*>(prd.data()), prd.size());
    EXPECT_STREQ(out, "log ccpro ontime 1.00\r\n");
    std::string fast = std::string(53, '\0') + U32(25);
    PortGjbPrdLine(out, sizeof(out), reinterpret_cast<const uint8_t*>(fast.data()), fast.size());
    EXPECT_STREQ(out, "log ccpro ontime 0.025\r\n");

    PortBbDebugLines(out, sizeof(out), 1);
    EXPECT_STREQ(out,
                 "send ZOLBBController \"$BBMSG2AP,1\"\r\nbbdebugconfig NAB 11 1\r\nlog bbdebugmsg onchanged\r\n");
    PortBbDebugLines(out, sizeof(out), 0);
    EXPECT_STREQ(out, "unlog bbdebugmsg \r\n");
}

// The lines a command expands into go to the port's own "_rt" endpoint one
// by one, 10 ms apart: the first at once, each other at the bus thread's
// first pass once its turn has come. The bus thread sleeps for none of them.
TEST_F(PortCmdTest, TranslatedLinesGoToTheOwnEndpointTenMillisecondsApart)
{
    struct Case {
        const char* what;
        std::vector<char> rec;
        std::vector<std::string> texts;
        std::vector<std::string> devices; // where the record goes on
    };
    const Case kCases[] = {
        {"GJBRMO", RecordMsg(60012, Gjb("GGA", 2, 1.0f)), {"LOG GPGGA ontime 1.0\r\n", "saveconfig\r\n"}, {}},
        {"CCRMO",
         RecordMsg(60028, CcRmo("GGA", 4, 1000)),
         {"GNGGA 1.000000\r\n", "GNRMC 1.000000\r\n", "CCPRO 1.000000\r\n", "saveconfig\r\n"},
         {"ZOLMain"}},
        {"GJBPRD", RecordMsg(60011, std::string(53, '\0') + U32(500)), {"log ccpro ontime 0.50\r\n"}, {"ZOLMain"}},
        {"BBDEBUG OFF", RecordMsg(60017, U32(0)), {"unlog bbdebugmsg \r\n"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        FakePort port;
        CPortCommand cmd(&port);
        CPortLineQueue lines;
        cmd.SetLineQueue(&lines);
        std::vector<char> rec = c.rec;
        const uint64_t t0 = vl_GetSysTime();
        EXPECT_EQ(cmd.HandleRecord(AsBuf(rec)), 0);
        const uint64_t t1 = vl_GetSysTime();
        EXPECT_EQ(port.Devices(), c.devices);
        // Each text's turn is 10 ms after the one before went: the first's
        // between the record's handling and 10 ms after it, each other's
        // 10 ms after the pass that sent the one before. (Judged by the
        // times the passes are given, not by how long the machine takes
        // between them.)
        uint64_t sent = 0;
        for (size_t k = 1; k <= c.texts.size(); ++k) {
            EXPECT_EQ(port.selfTexts, std::vector<std::string>(c.texts.begin(), c.texts.begin() + static_cast<long>(k)));
            const uint64_t due = lines.NextSelfDueMs();
            if (k == c.texts.size()) {
                EXPECT_EQ(due, 0u) << "a text due after the last";
                break;
            }
            if (k == 1) {
                EXPECT_GE(due, t0 + 10);
                EXPECT_LE(due, t1 + 10);
            } else {
                EXPECT_EQ(due, sent + 10);
            }
            cmd.OnBusPass(due - 1);
            EXPECT_EQ(port.selfTexts.size(), k) << "sent before its turn";
            cmd.OnBusPass(due);
            sent = due;
        }
        EXPECT_EQ(port.selfTexts, c.texts);
        EXPECT_TRUE(port.sleeps.empty());
    }
}

// ---- secrets ---------------------------------------------------------------------

TEST(PortSecrets, MaskedFieldsByCommand)
{
    struct Case {
        const char* line;
        const char* masked;
    } cases[] = {
        {"CONFIG NCOM1 caster.example.com 2101 MOUNT pw123\r\n", "CONFIG NCOM1 caster.example.com 2101 MOUNT ****\r\n"},
        {"config ncom3 10.0.0.1,2101,MP,pass word", "config ncom3 10.0.0.1,2101,MP,****"},
        {"CONFIG NCOM20 host 2101 MP user pw", "CONFIG NCOM20 host 2101 MP ****"},
        {"CONFIG NCOM20 DISABLE", "CONFIG NCOM20 DISABLE"},
        {"QXWZCONFIG COM1 appkey appsecret dev1 type1", "QXWZCONFIG COM1 ****"},
        {"QXWZCONFIG COM1 DISABLED", "QXWZCONFIG COM1 ****"},
        {"DATASERVERCONFIG FTP 10.0.0.5 user secret /up", "DATASERVERCONFIG FTP 10.0.0.5 **** **** /up"},
        {"CONFIG FTP 10.0.0.5 user pw 60", "CONFIG FTP 10.0.0.5 **** **** 60"},
        {"PASSWD root \"old pw\" \"newpw1\" \"newpw1\"\r\n", "PASSWD root ****\r\n"},
        {"#TEV SET UNIQUEKEY 00112233 1a2b3c4d", "#TEV SET UNIQUEKEY ******** ********"},
        {"#TEV RX SERIALNUM", "#TEV RX SERIALNUM"},
        {"LOG GPGGA ONTIME 1", "LOG GPGGA ONTIME 1"},
        {"CONFIG COM1 115200", "CONFIG COM1 115200"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[256];
        int r = MaskCommandSecrets(out, sizeof(out), c.line, 1024);
        EXPECT_STREQ(out, c.masked);
        EXPECT_EQ(r, strcmp(c.line, c.masked) != 0 ? 1 : 0) << c.line;
    }
}

TEST_F(PortCmdTest, SecretsAreNeitherEchoedNorLogged)
{
    FakePort port;
    CPortCommand cmd(&port);
    for (const char* line : {"CONFIG NCOM1 caster.example.com 2101 MOUNT Sup3rSecretPw\r\n",
                             "QXWZCONFIG COM1 Sup3rSecretPw Sup3rSecretPw dev type\r\n",
                             "PASSWD root \"Sup3rSecretPw\" \"Sup3rSecretPw\" \"Sup3rSecretPw\"\r\n",
                             // A key too long for its field is refused with the key as the answer.
                             "QXWZCONFIG COM1 Sup3rSecretPwSup3rSecretPwSup3rSecretPw s dev type\r\n"}) {
        auto msg = TextMsg(line);
        cmd.HandleText(*m_parser, AsBuf(msg));
    }
    ASSERT_EQ(port.responses.size(), 4u);
    for (const auto& r : port.responses) {
        EXPECT_EQ(r.second.find("Sup3rSecretPw"), std::string::npos) << r.second;
        EXPECT_NE(r.second.find("****"), std::string::npos) << r.second;
    }
    std::string log = SysLog();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find("Sup3rSecretPw"), std::string::npos);
}

// ---- VLSHELL ---------------------------------------------------------------------

TEST(PortVlShell, WordsAreSplitWithoutExpansion)
{
    struct Case {
        const char*              text;
        std::vector<std::string> args;
    } cases[] = {
        {"status", {"status"}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"a;rm -rf /tmp/x", {"a;rm", "-rf", "/tmp/x"}},
        {"echo $(id) `id` | cat > f", {"echo", "$(id)", "`id`", "|", "cat", ">", "f"}},
        {"set \"two words\" 'single q'", {"set", "two words", "single q"}},
        {"x\r\ny", {"x"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(VlShellSplitArgs(c.text, 1024), c.args) << c.text;
    // Bounded by the given size: no terminator needed.
    char raw[4] = {'a', ' ', 'b', 'c'};
    EXPECT_EQ(VlShellSplitArgs(raw, 4), std::vector<std::string>({"a", "bc"}));
}

bool WaitForFile(const std::string& path, int timeoutMs)
{
    for (const long long until = zoltest::MonotonicMs() + timeoutMs; zoltest::MonotonicMs() < until;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(PortCmdTest, VlShellRunsTheToolDirectlyWithItsWords)
{
    // A tool that writes each argument on a line of its own once it ran.
    std::string tool = m_root + "/vlshell.sh";
    std::string out = m_root + "/args.txt";
    {
        std::ofstream f(tool);
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".tmp\nmv " << out << ".tmp "
          << out << "\n";
    }
    chmod(tool.c_str(), 0755);
    setenv("ZOL_VLSHELL", tool.c_str(), 1);

    FakePort port;
    CPortCommand cmd(&port);
    std::string marker = m_root + "/pwned";
    std::string text = "status; touch " + marker + " | $(touch " + marker + ") `touch " + marker + "`";
    auto msg = RecordMsg(2001, Field(text, 1024));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 0);
    ASSERT_TRUE(WaitForFile(out, zoltest::kFaultOnlyMs));
    EXPECT_EQ(ReadFile(out), "status;\ntouch\n" + marker + "\n|\n$(touch\n" + marker + ")\n`touch\n" + marker + "`\n");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "a shell ran the text";
}

TEST_F(PortCmdTest, VlShellRunsNothingWithoutItsVariableOrTool)
{
    FakePort port;
    CPortCommand cmd(&port);
    auto msg = RecordMsg(2001, Field("status", 1024));
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
    EXPECT_NE(SysLog().find("ZOL_VLSHELL is not set on this machine"), std::string::npos);

    setenv("ZOL_VLSHELL", (m_root + "/no-such-tool").c_str(), 1);
    EXPECT_EQ(cmd.HandleRecord(AsBuf(msg)), 2);
    EXPECT_EQ(RunVlShell("status", 1024), 2);
}

// ---- customer provisioning -------------------------------------------------------

std::string Tev(uint32_t action, uint32_t item, const std::string& value)
{
    return U32(action) + U32(item) + U32(static_cast<uint32_t>(value.size())) + Field(value, 128);
}

const uint8_t* P(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST_F(PortCmdTest, ProvisioningStoresEachItemOnceAndWritesTheBlockWhenComplete)
{
    CPortProvision prov;
    prov.Load(0);
    const char* ack = nullptr;
    const std::string serial(16, '\x11'), key(32, '\x22'), hmac(20, '\x33'), iv(16, '\x44');

    EXPECT_EQ(prov.Handle(P(Tev(2, 1, serial)), 140, 0, &ack), EProvision_Acknowledge);
    EXPECT_STREQ(ack, "#VMR RX SERIALNUM\r\n");
    // A second provisioning of the same item is refused and changes nothing.
    EXPECT_EQ(prov.Handle(P(Tev(2, 1, std::string(16, '\x99'))), 140, 0, &ack), EProvision_Refused);
    EXPECT_EQ(prov.Record().stSerialNum.uiLen, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(prov.Record().stSerialNum.aucData), 16), serial);

    char nvm[600];
    EXPECT_EQ(vl_ReadNVM(ZOL_NVM_ITEM_PROVISION, nvm, sizeof(nvm)), 0) << "written before it was complete";
    EXPECT_EQ(prov.Handle(P(Tev(2, 2, key)), 140, 0, &ack), EProvision_Acknowledge);
    EXPECT_STREQ(ack, "#VMR RX UNIQUEKEY\r\n");
    EXPECT_EQ(prov.Handle(P(Tev(2, 3, hmac)), 140, 0, &ack), EProvision_Acknowledge);
    EXPECT_STREQ(ack, "#VMR RX HMAC\r\n");
    EXPECT_EQ(prov.Handle(P(Tev(2, 4, iv)), 140, 0, &ack), EProvision_Acknowledge);
    EXPECT_STREQ(ack, "#VMR RX IV\r\n");

    ASSERT_EQ(vl_ReadNVM(ZOL_NVM_ITEM_PROVISION, nvm, sizeof(nvm)), 536);
    StProvisionRecord_t rec;
    memcpy(&rec, nvm, sizeof(rec));
    EXPECT_EQ(rec.uiTag, 257u);
    EXPECT_EQ(rec.uiLen, 536u);
    EXPECT_EQ(rec.stHmac.uiLen, 20u);
    EXPECT_EQ(rec.stSerialNum.uiLen, 16u);
    EXPECT_EQ(rec.stUniqueKey.uiLen, 32u);
    EXPECT_EQ(rec.stIv.uiLen, 16u);
    EXPECT_EQ(std::string(nvm + 8 + 4, 20), hmac);
    EXPECT_EQ(std::string(nvm + 140 + 4, 16), serial);
    EXPECT_EQ(std::string(nvm + 272 + 4, 32), key);
    EXPECT_EQ(std::string(nvm + 404 + 4, 16), iv);

    // After a restart the stored items are refused again; the block stays.
    CPortProvision again;
    again.Load(0);
    EXPECT_EQ(again.Handle(P(Tev(2, 2, std::string(32, '\x55'))), 140, 0, &ack), EProvision_Refused);
    char after[600];
    ASSERT_EQ(vl_ReadNVM(ZOL_NVM_ITEM_PROVISION, after, sizeof(after)), 536);
    EXPECT_EQ(memcmp(nvm, after, 536), 0);

    // The values never reach the system log.
    EXPECT_EQ(SysLog().find(std::string(16, '\x11')), std::string::npos);
}

TEST_F(PortCmdTest, ProvisioningRefusesBadRecordsAndIgnoresBadBlocks)
{
    const char* ack = nullptr;
    struct Case {
        std::string payload;
        size_t      length;
    } cases[] = {
        {Tev(2, 1, ""), 140},                         // empty value
        {U32(2) + U32(1) + U32(129) + Field("", 128), 140}, // length beyond its field
        {Tev(2, 1, "abc"), 139},                      // short record
        {Tev(3, 1, "abc"), 140},                      // unknown action
        {Tev(2, 6, "abc"), 140},                      // unknown item
        {Tev(1, 2, ""), 140},                         // RX of another item
        {Tev(1, 1, ""), 140},                         // RX before a serial number is there
    };
    for (const Case& c : cases) {
        CPortProvision prov;
        prov.Load(5);
        EXPECT_EQ(prov.Handle(P(c.payload), c.length, 0, &ack), EProvision_Refused);
        EXPECT_EQ(prov.Countdown(), 5);
    }

    // NVM blocks of the wrong length or tag are not taken.
    StProvisionRecord_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiTag = 257;
    rec.uiLen = 536;
    rec.stSerialNum.uiLen = 16;
    std::string block = Bytes(rec);
    for (const std::string& bad : {block.substr(0, 535), block + "xx", U32(256) + block.substr(4)}) {
        ASSERT_NE(vl_WriteNVM(ZOL_NVM_ITEM_PROVISION, bad.data(), static_cast<int>(bad.size())), 0);
        CPortProvision prov;
        prov.Load(0);
        EXPECT_EQ(prov.Record().stSerialNum.uiLen, 0u) << bad.size();
    }
    ASSERT_NE(vl_WriteNVM(ZOL_NVM_ITEM_PROVISION, block.data(), 536), 0);
    CPortProvision good;
    good.Load(0);
    EXPECT_EQ(good.Record().stSerialNum.uiLen, 16u);
}

TEST_F(PortCmdTest, CountdownAsksForTheSerialLogUntilAcknowledged)
{
    CPortProvision prov;
    prov.Load(13);
    EXPECT_EQ(prov.RecvTimeoutMs(0), 50);
    // The first receive starts the clock; then one step every 950 ms.
    EXPECT_EQ(prov.OnBusPass(1000), 0);
    EXPECT_EQ(prov.OnBusPass(1949), 0);
    EXPECT_EQ(prov.Countdown(), 13);
    EXPECT_EQ(prov.OnBusPass(1950), 0); // 13 is not below 12
    EXPECT_EQ(prov.OnBusPass(2900), 0); // 12 neither
    EXPECT_EQ(prov.Countdown(), 11);
    EXPECT_EQ(prov.OnBusPass(3850), 1);
    EXPECT_EQ(prov.Countdown(), 10);

    // The host acknowledges the serial number: the countdown stops.
    const char* ack = nullptr;
    prov.Handle(P(Tev(2, 1, std::string(16, '\x01'))), 140, 4000, &ack);
    EXPECT_EQ(prov.Handle(P(Tev(1, 1, "")), 140, 4000, &ack), EProvision_Done);
    EXPECT_EQ(prov.Countdown(), 0);
    EXPECT_EQ(prov.RecvTimeoutMs(0), 0);
    EXPECT_EQ(prov.OnBusPass(9000), 0);

    // Through the port: the ask is a LOG VMRSERB line to the own endpoint.
    FakePort port;
    CPortCommand cmd(&port);
    cmd.LoadProvision(2);
    cmd.OnBusPass(0);
    cmd.OnBusPass(950);
    cmd.OnBusPass(1900);
    cmd.OnBusPass(2850);
    EXPECT_EQ(port.selfTexts, std::vector<std::string>({"LOG VMRSERB\r\n", "LOG VMRSERB\r\n"}));
}

TEST_F(PortCmdTest, DynamicDataOnlyInItsWindowAndWhenComplete)
{
    const char* ack = nullptr;
    const std::string dyn = Tev(2, 5, std::string(64, '\x07'));
    CPortProvision prov;
    prov.Load(20);
    prov.OnBusPass(1000);
    EXPECT_EQ(prov.Handle(P(dyn), 140, 2000, &ack), EProvision_Refused) << "incomplete";
    prov.Handle(P(Tev(2, 1, std::string(16, '\x01'))), 140, 2000, &ack);
    prov.Handle(P(Tev(2, 2, std::string(32, '\x02'))), 140, 2000, &ack);
    prov.Handle(P(Tev(2, 3, std::string(20, '\x03'))), 140, 2000, &ack);
    prov.Handle(P(Tev(2, 4, std::string(16, '\x04'))), 140, 2000, &ack);
    EXPECT_EQ(prov.Handle(P(dyn), 140, 11000, &ack), EProvision_ForwardDyn);
    // Once accepted, later DYN records pass too.
    EXPECT_EQ(prov.Handle(P(dyn), 140, 60000, &ack), EProvision_ForwardDyn);

    CPortProvision late;
    late.Load(20);
    late.OnBusPass(1000);
    EXPECT_EQ(late.Handle(P(dyn), 140, 11001, &ack), EProvision_Refused);

    // At the port: forwarded to ZOLMain, acknowledgements written to the
    // port, no "$command" answer.
    mkdir((m_root + "/nvm2").c_str(), 0755);
    setenv("ZOL_NVM_DIR", (m_root + "/nvm2").c_str(), 1);
    FakePort port;
    CPortCommand cmd(&port);
    cmd.LoadProvision(20);
    cmd.OnBusPass(vl_GetSysTime());
    auto text = TextMsg("x\r\n");
    auto send = [&](const std::string& payload) {
        std::vector<char> rec(ZOL_CMD_HEADER_SIZE + payload.size(), '\0');
        StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(rec.data());
        h->uiTotalLen = static_cast<uint32_t>(rec.size());
        h->uiCmdId = 2005;
        strcpy(h->szCmdText, "#TEV\r\n");
        strcpy(h->szParseDev, "COM1");
        memcpy(rec.data() + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
        return cmd.SendParsedRecord(AsBuf(text), h->szCmdText, h, static_cast<int>(rec.size()));
    };
    EXPECT_EQ(send(Tev(2, 1, std::string(16, '\x01'))), 0);
    EXPECT_EQ(send(Tev(2, 1, std::string(16, '\x01'))), 2);
    EXPECT_EQ(send(Tev(2, 2, std::string(32, '\x02'))), 0);
    EXPECT_EQ(send(Tev(2, 3, std::string(20, '\x03'))), 0);
    EXPECT_EQ(send(Tev(2, 4, std::string(16, '\x04'))), 0);
    EXPECT_EQ(port.written, "#VMR RX SERIALNUM\r\n#VMR RX UNIQUEKEY\r\n#VMR RX HMAC\r\n#VMR RX IV\r\n");
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(send(dyn), 0);
    EXPECT_EQ(port.Devices(), std::vector<std::string>({"ZOLMain"}));
    EXPECT_TRUE(port.responses.empty());
}

} // namespace
