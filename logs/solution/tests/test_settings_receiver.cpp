// End to end: settings typed on the ports of a running receiver are read
// back with 'LOG <log> ONCE' (or CONFIG and MASK typed alone, which
// ask for their logs once; defaults before any setting), survive
// SAVECONFIG and a restart of every program, and no password or login ever
// reaches a port or the system log. The texts of the devices this machine
// does not run (Ethernet device, local recorder, network and NTRIP ports)
// are placed in the run-time root as those devices save them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RecordingReceiverTest.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "devices/zolnvm/NvmDevice.h"
#include "common/bus/Comm.h"
#include "common/cmd/cp_log.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"

namespace {

const char* const kSecrets[] = {"s3cret", "S3CRET", "pilot", "PILOT", "pa55word", "PA55WORD"};

// One setting and what its log shows.
struct Row {
    const char* port;    // where it is typed
    const char* setting; // null: the value comes from a device's saved text
    const char* request; // the log request typed, or "#<id>": see AskBinary
    const char* want;    // text the output must hold
};

// The settings of the commands' own examples (and limits), each read back.
const Row kRows[] = {
    {"COM1", "CONFIG COM1 115200 8 N 1", "LOG COMCONFIG ONCE", "$CONFIG,COM1,CONFIG COM1 115200 8 N 1*"},
    {"COM1", "MASK 10 GPS", "MASK", "$CONFIG,MASK,MASK 10.000000 GPS*"},
    {"COM1", "CONFIG DGPS TIMEOUT 1800", "LOG DGPSTIMEOUTA ONCE", ";1800*"},
    {"COM1", "HEADINGOFFSET 30.1 2.0", "LOG HEADINGOFFSETA ONCE", ";30.1,2.0,*"},
    {"COM1", "FIX POSITION 30.1 120.2 50.0", "LOG FIXA ONCE", ";POSITION,30.10000000000,120.20000000000,50.000000*"},
    {"COM1", "SETPVTCMD SIM,1,SBAS,0", "LOG SETPVTCMD ONCE", "\r\n   SIM 1\r\n"},
    {"COM1", "ADRMSADJUST 2", "LOG ADRMSADJUSTA ONCE", ";ADRMSADJUST 2"},
    {"COM1", "CONFIG SBAS ENABLE WAAS 135 ZEROTOTWO", "CONFIG",
     "$CONFIG,SBAS,CONFIG SBAS ENABLE WAAS 135 ZEROTOTWO*"},
    {"COM1", "CONFIG FTP 10.0.0.5 pilot s3cret 60", "CONFIG", "$CONFIG,FTP,CONFIG FTP 10.0.0.5 **** **** 60"},
    {"COM1", "CONFIG CVTS 100 10 10", "CONFIG", "$CONFIG,CVT,CONFIG CVTS 100 10 10*"},
    {"COM1", "CONFIG PSRSMOOTH DISABLE", "CONFIG", "$CONFIG,PSRSMOOTH,CONFIG PSRSMOOTH DISABLE*"},
    {"COM1", "DGPSTXID RTCMV3 2050", "CONFIG", "$CONFIG,DGPSTXID,DGPSTXID RTCMV3 2050*"},
    {"COM1", "CONFIG TDIF ENABLE", "CONFIG", "$CONFIG,TDIF,CONFIG TDIF ENABLE*"},
    {"COM1", "CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0", "CONFIG",
     "$CONFIG,PPS,CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0*"},
    {"COM2", nullptr, "LOG DEVICENAMEA ONCE", "#DEVICENAMEA,COM2,"},
    {"COM1", nullptr, "#11543", ";CONFIG ETH1 STATIC 192.168.1.20 255.255.255.0\r\n*"},
    {"COM1", nullptr, "#11547", ";ETH1 UP 100M*"},
    {"COM1", nullptr, "LOG DATASERVERCONFIGA ONCE", ";FTP 10.0.0.5 **** **** /data\r\n*"},
    {"COM1", nullptr, "LOG NETUPLOADA ONCE", ";NETUPLOAD 0.5 600\r\n*"},
    {"COM1", nullptr, "#11545", ";CONFIG ICOM1 TCP 5001\r\n*"},
    {"COM1", nullptr, "CONFIG", "$CONFIG,NCOM1,CONFIG NCOM1 caster.example 2101 MOUNT ****"},
};

void SaveDeviceText(const std::string& root, const std::string& dev, const std::string& file, const std::string& text)
{
    const std::string dir = root + "/" + dev;
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    std::ofstream(dir + "/" + dev + "_" + file, std::ios::binary) << text;
}

class SettingsReceiver : public zoltest::RecordingReceiverTest {
protected:
    void SetUp() override
    {
        RecordingReceiverTest::SetUp();
        if (HasFatalFailure()) return;
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
        const std::string& r = rx_.Root();
        SaveDeviceText(r, "ZolEthDev", "NETCONFIG.config", "CONFIG ETH1 STATIC 192.168.1.20 255.255.255.0\r\n");
        SaveDeviceText(r, "ZolEthDev", "NETSTATUS.cmd", "ETH1 UP 100M");
        SaveDeviceText(r, "LOCALRECORD", "DATASERVERCONFIG.cmd", "DATASERVERCONFIG FTP 10.0.0.5 pilot s3cret /data\r\n");
        SaveDeviceText(r, "LOCALRECORD", "NETUPLOAD.cmd", "NETUPLOAD 0.5 600\r\n");
        SaveDeviceText(r, "ICOM", "NETPORTCONFIG.cmd", "CONFIG ICOM1 TCP 5001\r\n");
        SaveDeviceText(r, "NCOM1", "NTRIPCONFIG.cmd", "CONFIG NCOM1 caster.example 2101 MOUNT pa55word\r\n");
    }
    void TearDown() override
    {
        // On a failure: ZOLMain's lines and the errors of the system log.
        if (HasFailure()) {
            std::ifstream f(rx_.SysLogPath());
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string log = ss.str();
            std::stringstream ls(log);
            std::string line;
            while (std::getline(ls, line))
                if (line.find("ZOLMain") != std::string::npos || line.find(" L3 ") != std::string::npos) std::cerr << line << "\n";
            // Whether ZOLMain is still running (-1) or how it ended.
            if (rx_.MainProcess() != nullptr) std::cerr << "ZOLMain: " << rx_.MainProcess()->Wait(100) << "\n";
        }
        rx_.Stop();
    }

    // Epochs for the logs the PVT manager publishes (it answers at epochs);
    // ZOLMain takes none in its first 3 s, which the replay waits out.
    void StartEpochs()
    {
        ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "realtime", "--loop"}))
            << rx_.Error();
    }

    // Types a setting; the port answers (FIX also goes to a RINEX recorder,
    // which this machine does not run: that answer names the device).
    void Set(const std::string& line, const std::string& port)
    {
        rx_.Clear(port);
        ASSERT_TRUE(rx_.Type(line, port));
        const std::string got = rx_.ReadUntil("response", zoltest::kFaultOnlyMs, port);
        all_ += got;
        EXPECT_TRUE(got.find("response: OK") != std::string::npos ||
                    got.find("response can't found device RINEX") != std::string::npos)
            << line << " gave: " << got;
    }

    std::string Ask(const std::string& request, const std::string& want, const std::string& port, int ms = zoltest::kFaultOnlyMs)
    {
        rx_.Clear(port);
        if (request[0] == '#') SendLogOnce(static_cast<uint32_t>(std::stoul(request.substr(1))), port);
        else EXPECT_TRUE(rx_.Type(request, port));
        const std::string got = rx_.ReadUntil(want, ms, port);
        all_ += got;
        return got;
    }

    // NETCONFIGA, NETSTATUSA and NETPORTCONFIGA have no row in the command
    // language's log table, so no typed LOG reaches them: a host asks for
    // them with a binary LOG record on the bus, as built here.
    void SendLogOnce(uint32_t id, const std::string& port)
    {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t), '\0');
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = ECommDataTyp_USRCMD;
        strcpy(b->szDevName, "CFGHOST");
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiTotalLen = ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t);
        c->uiCmdId = 1;
        strcpy(c->szCmdText, "LOG\r\n");
        strcpy(c->szParseDev, port.c_str());
        strcpy(c->szDestDev, "ZOLMain");
        StLogCmd_t* l = reinterpret_cast<StLogCmd_t*>(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE);
        strcpy(l->szPortName, port.c_str());
        l->ulLogId = id;
        l->ulTrigger = 8;
        if (host_ == nullptr) {
            host_ = std::make_unique<CComm>("CFGHOST", 0);
            host_->Register();
        }
        EXPECT_EQ(0, host_->Send("ZOLMain", ECommType_Data, msg.data(), msg.size()));
    }

    void NoSecrets()
    {
        std::ifstream f(rx_.SysLogPath());
        std::stringstream ss;
        ss << f.rdbuf();
        for (const char* s : kSecrets) {
            EXPECT_EQ(all_.find(s), std::string::npos) << s << " reached a port";
            EXPECT_EQ(ss.str().find(s), std::string::npos) << s << " reached the system log";
        }
    }

    std::string all_;
    std::unique_ptr<CComm> host_;
};

} // namespace

TEST_F(SettingsReceiver, DefaultsBeforeAnySetting)
{
    StartEpochs();
    const struct {
        const char* request;
        std::vector<const char*> want;
    } cases[] = {
        {"LOG DGPSTIMEOUTA ONCE", {";300*"}},
        {"LOG HEADINGOFFSETA ONCE", {";0.0,0.0,*"}},
        {"LOG ADRMSADJUSTA ONCE", {";1*"}},
        {"MASK", {"$CONFIG,MASK,MASK NONE*", "$CONFIG,MASK,MASK 5.0*"}},
        {"LOG FIXA ONCE", {";NONE*"}},
        {"LOG SETPVTCMD ONCE", {"SIM 0\r\n   LS 0\r\n   SBAS 0\r\n"}},
        {"CONFIG",
         {"$CONFIG,UNDULATION,CONFIG UNDULATION AUTO*", "$CONFIG,DGPSTIMEOUT,CONFIG DGPS TIMEOUT 300*",
          "$CONFIG,RTKTIMEOUT,CONFIG RTK TIMEOUT 100*", "$CONFIG,IONOTROP,CONFIG IONOTROP AUTO AUTO*",
          "$CONFIG,PSRSMOOTH,CONFIG PSRSMOOTH ENABLE*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string got = Ask(c.request, c.want.back(), "COM1");
        for (const char* w : c.want) EXPECT_NE(got.find(w), std::string::npos) << w << " not in: " << got;
    }
    // Items never set give no line, and the EVENT default (disabled) none.
    const std::string config = Ask("CONFIG", "$CONFIG,PSRSMOOTH,", "COM1");
    for (const char* none : {"$CONFIG,SBAS,", "$CONFIG,FTP,", "$CONFIG,EVENT,", "$CONFIG,DGPSTXID,", "$CONFIG,CVT,"})
        EXPECT_EQ(config.find(none), std::string::npos) << none;
}

TEST_F(SettingsReceiver, WhatIsSetIsReadBackAndSurvivesARestartOfEveryProgram)
{
    StartEpochs();
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.request);
        if (r.setting != nullptr) Set(r.setting, r.port);
        const std::string got = Ask(r.request, r.want, r.port);
        EXPECT_NE(got.find(r.want), std::string::npos) << r.want << " not in: " << got;
    }
    NoSecrets();

    // The port answers OK once the NVM device has put the whole save in
    // place (every device's texts, which reach it within the save).
    Set("SAVECONFIG", "COM1");
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: save for COM1: ", 1, zoltest::kFaultOnlyMs, rx_.SysLogPath()));
    rx_.KillReplay(SIGKILL);
    // What ZOLMain and the ports saved under the run-time root goes: the
    // values must come back from the NVM device.
    ASSERT_TRUE(rx_.RestartAll({"ZOLMain", "COM1", "COM2"})) << rx_.Error();
    host_.reset(); // learns the new addresses when it registers again
    StartEpochs();
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string("after the restart: ") + r.request);
        const std::string got = Ask(r.request, r.want, r.port, 15000);
        EXPECT_NE(got.find(r.want), std::string::npos) << r.want << " not in: " << got;
    }
    NoSecrets();
}

// A number that is not one is refused and changes nothing: CCMSS with mode
// C 1 drops every saved text, and 1e308 read as an integer is 1. Saved
// settings kept in the plain form (no check line: an older build's, or
// written by hand) are applied when the receiver starts.
TEST_F(SettingsReceiver, MalformedNumberKeepsTheSavedTextsAndAPlainSavedTextIsApplied)
{
    StartEpochs();
    Set("DGPSTXID RTCMV3 2050", "COM1");
    const int saves = zoltest::SysLogCount("NVM: save for COM1: ", rx_.SysLogPath());
    Set("SAVECONFIG", "COM1");
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: save for COM1: ", saves + 1, zoltest::kFaultOnlyMs, rx_.SysLogPath()));

    rx_.Clear("COM1");
    ASSERT_TRUE(rx_.Type("CCMSS,C,1e308,B1I,1", "COM1"));
    const std::string refused = rx_.ReadUntil("response", zoltest::kFaultOnlyMs, "COM1");
    EXPECT_NE(refused.find("response: PARSING FAILD FIELD OUT OF RANGE,1E308 out of range"), std::string::npos)
        << refused;
    // The other malformed numbers a user may type, each refused by the port.
    for (const char* line :
         {"CCMSS,C,NaN,B1I,1", "CCMSS,C,inf,B1I,1", "CCMSS,C,3.4e39,B1I,1", "CCRMO,GGA,2ABC,0.05XYZ",
          "CCRMO,GGA,1e308,0.2", "CCRMO,GGA,1e309,0.2", "CCRMO,GGA,1.5.5,0.2",
          "CCPRD,B1,Z,S,S,S,S,S,S,S,S,S,S,S,S,0.2JUNK", "GJBRMO,GGA,2,NAN", "GJBRMO,GGA,2,INF", "GJBRMO,GGA,2,-5",
          "GJBRMO,GGA,1e308,1.0", "CONFIG NCOM2 caster.example.com 999999 MP pw", "CONFIG POSAVE ON 0x10 1 2 0.5",
          "CONFIG POSAVE ON 24 1 2 4294967296", "CCPOO,B1I,A,1,1,,3,4,5,6,7,8,9,10,11,12,13,14,15",
          "FIX POSITION 0x10 10 10", "XYZPOSITION 0x10 1 1", "HEADINGOFFSET 0x10", "CONFIG STANDALONE ENABLE 0x1 1 1",
          "CONFIG GLOPSRBIAS 0x1 1 1 1 1 1 1 1 1 1 1 1 1 1", "ANTENNADELTAHEN 0x1", "DIFFSATCONTROL 0x10",
          "CCBMI,0x1234.5,N,12030.25,E,10,M,123456.00,01012020", "ASSIGN 5,,ACTIVE,10", "HEADINGOFFSET ,,5",
          "GPSTRACKING L2C,SET,1,,3", "RTKNETWORK VRS,,5", "CONFIG SBAS TIMEOUT SET,,5.0"}) {
        rx_.Clear("COM1");
        ASSERT_TRUE(rx_.Type(line, "COM1"));
        const std::string got = rx_.ReadUntil("response", zoltest::kFaultOnlyMs, "COM1");
        // (A password is shown as **** in the answer.)
        const std::string typed = std::string(line).substr(0, std::string(line).find(" pw"));
        EXPECT_NE(got.find("$command," + typed), std::string::npos) << got;
        EXPECT_NE(got.find(",response: PARSING FAILD"), std::string::npos) << got;
    }
    // A line behind it that ZOLMain takes: the refused one reached nothing.
    Set("CCMSS,C,0,B1I,1", "COM1");
    ASSERT_TRUE(zoltest::WaitSysLogCount("]: CCMSS,C,0,B1I,1", 1, zoltest::kFaultOnlyMs, rx_.SysLogPath()));
    EXPECT_EQ(0, zoltest::SysLogCount("NVM: FRESET", rx_.SysLogPath()));

    // ZOLMain's saved text turned into the plain form, with one setting
    // more, as a hand would write it.
    const std::string path = rx_.Root() + "/nvm/texts/ZOLMain.0";
    std::string kept;
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        kept = ss.str();
    }
    ASSERT_EQ(kept.rfind("COMMAND ZOLNVM 1 ", 0), 0u) << kept;
    ASSERT_NE(kept.find("DGPSTXID RTCMV3 2050"), std::string::npos) << kept;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << kept.substr(kept.find("\r\n") + 2) << "CONFIG CVTS 100 10 10\r\n";

    rx_.KillReplay(SIGKILL);
    ASSERT_TRUE(rx_.RestartAll({"ZOLMain", "COM1", "COM2"})) << rx_.Error();
    StartEpochs();
    const std::string got = Ask("CONFIG", "$CONFIG,PSRSMOOTH,", "COM1", 15000);
    for (const char* want : {"$CONFIG,DGPSTXID,DGPSTXID RTCMV3 2050*", "$CONFIG,CVT,CONFIG CVTS 100 10 10*"})
        EXPECT_NE(got.find(want), std::string::npos) << want << " not in: " << got;
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: the saved text of ZOLMain, type 0 (" + path + ") has no check line",
                                      rx_.SysLogPath()));
    EXPECT_EQ(0, zoltest::SysLogCount("is damaged", rx_.SysLogPath()));
}

TEST_F(SettingsReceiver, ComConfigWhileAPortReconfigures)
{
    // COM2 takes new settings in turn; after each, COM1's port lines show
    // the one in force as whole lines with good checksums.
    for (int i = 0; i < 6; ++i) {
        const std::string baud = i % 2 == 0 ? "9600" : "115200";
        Set("CONFIG COM2 " + baud, "COM2");
        const std::string want = "$CONFIG,COM2,CONFIG COM2 " + baud + "*";
        std::string got;
        for (int k = 0; k < 5 && got.find(want) == std::string::npos; ++k) got = Ask("LOG COMCONFIG ONCE", want, "COM1", 5000);
        EXPECT_NE(got.find(want), std::string::npos) << got;
        size_t b = 0;
        for (size_t e = got.find("\r\n"); e != std::string::npos; b = e + 2, e = got.find("\r\n", b)) {
            const std::string line = got.substr(b, e - b);
            if (line.rfind("$CONFIG,", 0) != 0) continue;
            const size_t star = line.rfind('*');
            ASSERT_NE(star, std::string::npos) << line;
            unsigned x = 0;
            for (size_t k = 0; k < star; ++k) x ^= static_cast<unsigned char>(line[k]);
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", x);
            EXPECT_EQ(line.substr(star + 1), hex) << line;
        }
    }
}

// Settings older builds took and saved, and a saved text as an editor on
// another system writes it, applied when the receiver starts again. ZOLMain
// keeps each setting as typed: a separator at the line's end and numbers
// with an exponent were taken and saved before the number reader became
// strict, and are applied again after an upgrade (and kept by the next
// save). The ports' text carries a byte-order mark, a tab between words,
// CR LF line ends and a Ctrl-Z at its end. A saved line the device refuses
// is named once in the system log with device, type, path and the field,
// and counted as failed.
TEST_F(SettingsReceiver, SettingsOlderBuildsSavedAndEditedTextsAreAppliedAfterARestart)
{
    StartEpochs();
    // Typed: an integer is a real number, a blank at the end no part of a
    // value; CONFIG shows each in one form.
    Set("CONFIG UNDULATION 5", "COM1");
    EXPECT_NE(Ask("CONFIG", "$CONFIG,PSRSMOOTH,", "COM1").find("$CONFIG,UNDULATION,CONFIG UNDULATION 5*"),
              std::string::npos);
    Set("CONFIG UNDULATION 0", "COM1");
    Set("CONFIG RTK TIMEOUT 5 ", "COM1");
    const std::string config = Ask("CONFIG", "$CONFIG,PSRSMOOTH,", "COM1");
    EXPECT_NE(config.find("$CONFIG,UNDULATION,CONFIG UNDULATION 0*"), std::string::npos) << config;
    EXPECT_NE(config.find("$CONFIG,RTKTIMEOUT,CONFIG RTK TIMEOUT 5*"), std::string::npos) << config;
    Set("SAVECONFIG", "COM1");
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: save for COM1: ", 1, 15000, rx_.SysLogPath()));

    // ZOLMain's text as the build before the upgrade saved it (with its
    // check line), and the port's as an editor left it.
    const std::string mainBody = "FIX POSITION 40.1,116.2,50.3,\r\nCONFIG UNDULATION -1.5E1\r\n"
                                 "HEADINGOFFSET 30.1,\r\nMASK 10,\r\n";
    const std::string mainPath = rx_.Root() + "/nvm/texts/ZOLMain.0";
    std::ofstream(mainPath, std::ios::binary | std::ios::trunc)
        << zolnvm::CheckLine(mainBody.data(), mainBody.size()) << mainBody;
    const std::string comPath = rx_.Root() + "/nvm/texts/COM1.0";
    std::ofstream(comPath, std::ios::binary | std::ios::trunc)
        << "\xEF\xBB\xBFLOG COM1 GPZDA ONTIME 1,\r\nLOG\tCOM1\tGPGGA ONTIME 1e0\r\nASSIGN 5,,ACTIVE,10\r\n\x1a";

    rx_.KillReplay(SIGKILL);
    ASSERT_TRUE(rx_.RestartAll({"ZOLMain", "COM1", "COM2"})) << rx_.Error();
    host_.reset();
    StartEpochs();
    const struct {
        const char* request;
        const char* want;
    } cases[] = {
        {"LOG FIXA ONCE", ";POSITION,40.10000000000,116.20000000000,50.300000*"},
        {"LOG HEADINGOFFSETA ONCE", ";30.1,0.0,*"},
        {"CONFIG", "$CONFIG,UNDULATION,CONFIG UNDULATION -1.5E1*"},
        {"MASK", "$CONFIG,MASK,MASK 10.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string got = Ask(c.request, c.want, "COM1", 15000);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.want << " not in: " << got;
    }
    // The port's two logs flow.
    rx_.Clear("COM1");
    rx_.ReadUntil("$GPGGA", 15000, "COM1");
    const std::string logs = rx_.ReadUntil("ZDA,", 15000, "COM1");
    EXPECT_NE(logs.find("$GPGGA"), std::string::npos) << logs;
    EXPECT_NE(logs.find("ZDA,"), std::string::npos) << logs;
    const std::string log = rx_.SysLogPath();
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: line 3 of the saved text of COM1, type 0 (" + comPath +
                                          ") is not applied, COM1 refuses it: ASSIGN 5,,ACTIVE,10 <PARSING FAILD "
                                          "GRAMMAR ERROR,Empty field after ASSIGN 5>",
                                      log));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: the saved text of COM1, type 0 (" + comPath +
                                          ") has no check line; its 2 line(s) are applied, 1 refused",
                                      log));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: load for COM1, type 0: 2 commands sent, 1 failed", log));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: load for ZOLMain, type 0: 4 commands sent, 0 failed", log));
    EXPECT_EQ(0, zoltest::SysLogCount("is damaged", log));
    EXPECT_EQ(0, zoltest::SysLogCount("PARSING FAILD FIELD OUT OF RANGE", log));

    // The next save keeps them.
    const int saves = zoltest::SysLogCount("NVM: save for COM1: ", log);
    Set("SAVECONFIG", "COM1");
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: save for COM1: ", saves + 1, 15000, log));
    std::stringstream kept;
    kept << std::ifstream(mainPath, std::ios::binary).rdbuf();
    for (const char* line : {"FIX POSITION 40.1,116.2,50.3,", "CONFIG UNDULATION -1.5E1", "HEADINGOFFSET 30.1,"})
        EXPECT_NE(kept.str().find(line), std::string::npos) << line << " not in: " << kept.str();
}
