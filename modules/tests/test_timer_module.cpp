// The timer module on small fixtures in the environment: its product block,
// antenna status, masks, offsets and mode text, and the status logs it feeds
// through the framework's log context.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/LogHandlerOutput.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/enumtext/zol_enumtext.h"
#include "main/env/ZolEnvironment.h"
#include "logs/solution/forms/LogForms.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "logs/solution/status/StatusLogs.h"
#include "modules/timer/LogTriggerTimer.h"
#include "common/util/zol_util.h"

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// Wires a timer module to an endpoint that is not registered (its sends
// fail quietly) and the environment's table and registry.
void Wire(CLogTriggerTimer& t)
{
    // Static because modules hold a pointer to it in m_pclComm, and the environment's own module,
    // wired by the last test, outlives that test's scope.
    static CComm comm("ZOLMain", 0);
    // 5 is the module's identifier. AnswerOnce compares it with the registry's owner of a log, so
    // another value would make it pass over this module's logs.
    t.Create(&comm, &Env()->stModuleTable, &Env()->clLogRegistry, "LogTriggerTimer", 5, 0);
}

using namespace zoltest::logout;

// Gives each test a fresh temporary directory and resets a set of global environment records. The
// environment lives across tests, so a record that a new test changes should be added to SetUp, or
// its value leaks into later tests.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(root_.empty());
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_GPIO_DIR", (root_ + "/gpio").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        memset(Env()->szRunRoot, 0, sizeof Env()->szRunRoot);
        memset(Env()->aucSatVisRecord, 0, sizeof Env()->aucSatVisRecord);
        // Week 2320 and 116400000 ms of week come back as numbers in the TIMESYNC test. The range
        // epoch and the template both get the header, because periodic output is stamped from the
        // first and one-time answers are marked for the second.
        OEM4_BINARY_HEADER h = Header(2320, 116400000);
        memcpy(Env()->aucSatVisRecord, &h, sizeof h);
        memcpy(&Env()->stRangeEpoch.stHeader, &h, sizeof h);
        Env()->stHeaderTemplate = h;
        Env()->stRangeEpoch.uiObsCount = 0;
        memset(&Env()->stPvtSolutionSet, 0, sizeof Env()->stPvtSolutionSet);
        memset(Env()->aucProvision, 0, sizeof Env()->aucProvision);
        memset(Env()->aucProvisionTail, 0, sizeof Env()->aucProvisionTail);
        memset(&Env()->stSignalMask, 0, sizeof Env()->stSignalMask);
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    void SetGpio(int line, const char* level)
    {
        mkdir((root_ + "/gpio").c_str(), 0700);
        std::ofstream(root_ + "/gpio/" + std::to_string(line)) << level;
    }

    std::string root_;
};

// ---- timer module -------------------------------------------------------------

TEST_F(Fixture, BoardScriptIsRecordedWhenTheModuleIsBuilt)
{
    // The test builds no module itself; the one held by the environment has already run the
    // script. Other tests build more in the same process, so the count is only bounded from below.
    EXPECT_GE(vl_GetBoardScriptCount(), 1);
    char last[256];
    vl_GetLastBoardScript(last, sizeof last);
    EXPECT_STREQ(last, "/usr/local/bin/config_board.sh");
}

TEST_F(Fixture, ProductInformationBeforeAndAfterTheBasebandVersion)
{
    CLogTriggerTimer t;
    t.Init(Env());
    const StProductInfo_t& p = t.ProductInfo();
    EXPECT_STREQ(p.szBoardName, "QT710");
    EXPECT_EQ(static_cast<uint32_t>(p.uiHwType), 1u);
    EXPECT_STREQ(p.szBasebandName, "none");
    EXPECT_STREQ(p.szBasebandVersion, "N/A");
    EXPECT_STREQ(p.szDate, "2020/06/22");
    EXPECT_EQ(static_cast<uint32_t>(p.uiComponentCount), 1u);
    EXPECT_EQ(static_cast<uint32_t>(p.stComponent.uiType), 3u);
    EXPECT_EQ(std::string(p.stComponent.szRelease).compare(0, 10, "R5.00Build"), 0);

    // Format 1: bytes 6-7 the low half, 8-9 the high half.
    uint8_t v[44] = {};
    v[0] = 1;
    v[6] = 0x34;
    v[7] = 0x12;
    v[8] = 0xCD;
    v[9] = 0xAB;
    memcpy(v + 36, "BBNAME12", 8); // fills the field: no terminating zero
    EXPECT_EQ(t.SetBBVersion(v), 0);
    EXPECT_STREQ(p.szBasebandVersion, "0xabcd1234");
    EXPECT_STREQ(p.stComponent.szBasebandVersion, "0xabcd1234");
    EXPECT_STREQ(p.szBasebandName, "BBNAME12");
    EXPECT_STREQ(p.stComponent.szBaseband, "1.4-BBNAME12");

    // Format 2 with a length byte past the version bytes.
    memset(v, 0, sizeof v);
    v[0] = 2;
    // 200 must be cut to 32: copying that many bytes would run past the end of the 44-byte
    // message.
    v[1] = 200;
    memset(v + 4, 'V', 32);
    EXPECT_EQ(t.SetBBVersion(v), 0);
    EXPECT_EQ(std::string(p.szBasebandVersion), std::string(32, 'V'));
    EXPECT_EQ(t.SetBBVersion(nullptr), 2);
}

TEST_F(Fixture, AntennaStatusFromTheTwoGpioLinesAtEveryEpoch)
{
    // The status is the level of GPIO 114 plus twice that of GPIO 115: 1 and 0 give 1, OFF; 0 and
    // 1 give 2, SHORT; 1 and 1 give 3, ON. A level other than 0 or 1, or a missing file, gives 0,
    // RSV.
    struct {
        const char* l114;
        const char* l115;
        const char* text;
    } cases[] = {{"1", "0", "OFF"}, {"0", "1", "SHORT"}, {"1", "1", "ON"}, {"2", "1", "RSV"}, {nullptr, "1", "RSV"}};
    CLogTriggerTimer t;
    Wire(t);
    for (const auto& c : cases) {
        // Removes the previous case's level, so that the null case really runs without a file for
        // GPIO 114.
        unlink((root_ + "/gpio/114").c_str());
        if (c.l114 != nullptr) SetGpio(114, c.l114);
        SetGpio(115, c.l115);
        // No ONTIME request: nothing is produced, the status is read all the same.
        EXPECT_EQ(t.OnEpochData(Env(), Env()->BBPackage(), 0, 0), 2);
        const StProductInfo_t& p = t.ProductInfo();
        EXPECT_EQ(Body(Emit(Log_ANTENNAA, &p, sizeof p)), std::string(c.text) + ",RSV,RSV,0") << c.text;
    }
    // Due only on the period: 1500 ms of week is not, 2000 ms is.
    t.usOutputPeriod = 1000;
    OEM4_BINARY_HEADER h = Header(2320, 1500);
    memcpy(&Env()->stRangeEpoch.stHeader, &h, sizeof h);
    // 1500 % 1000 leaves 500, so the call returns 1 before the send; 2000 % 1000 leaves 0 and the
    // block is handed to SendLogData.
    EXPECT_EQ(t.OnEpochData(Env(), Env()->BBPackage(), 0, 0), 1);
    h.uiMs = 2000;
    memcpy(&Env()->stRangeEpoch.stHeader, &h, sizeof h);
    EXPECT_EQ(t.OnEpochData(Env(), Env()->BBPackage(), 0, 0), 0);
}

TEST_F(Fixture, MaskPayloadSetsAndClearsTheSignalMaskRecord)
{
    CLogTriggerTimer t;
    t.Init(Env());
    // Builds a whole command message: buffer header, command header, then 392 bytes taken as 98
    // four-byte words. Both lists are pairs of word index and value; words not listed stay 0.
    auto send = [&](const std::vector<std::pair<int, uint32_t>>& words, const std::vector<std::pair<int, float>>& floats) {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 392, 0);
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = 5;
        char* pl = msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
        for (auto& w : words) memcpy(pl + 4 * w.first, &w.second, 4);
        for (auto& f : floats) memcpy(pl + 4 * f.first, &f.second, 4);
        return t.OnCommand(Env(), reinterpret_cast<StBuf_t*>(msg.data()), static_cast<int>(msg.size()));
    };
    const StSignalMask_t& m = Env()->stSignalMask;
    // Not wired yet: the module has no module table.
    EXPECT_EQ(send({}, {}), 2);
    Wire(t);
    // Words 0, 1 and 25 are bit sets for exclusion, elevation and C/N0. Word 2 + i holds signal
    // i's cutoff and word 26 + i its threshold, so 10 and 15 degrees belong to signals 0 and 1,
    // and 35 to signal 0.
    ASSERT_EQ(send({{0, 0x5u}, {1, 0x3u}, {25, 0x1u}}, {{2, 10.0f}, {3, 15.0f}, {26, 35.0f}}), 0);
    EXPECT_EQ(m.uiExcluded, 0x5u);
    EXPECT_EQ(m.uiElevationMasked, 0x3u);
    EXPECT_FLOAT_EQ(m.afElevationCutoff_deg[0], 10.0f);
    EXPECT_FLOAT_EQ(m.afElevationCutoff_deg[1], 15.0f);
    EXPECT_FLOAT_EQ(m.afElevationCutoff_deg[2], 0.0f);
    EXPECT_FLOAT_EQ(m.afCn0Threshold_dBHz[0], 35.0f);
    // UNMASK of signal 0 and removal of its elevation and C/N0 masks.
    ASSERT_EQ(send({{49, 0x1u}, {50, 0x1u}, {74, 0x1u}}, {}), 0);
    EXPECT_EQ(m.uiExcluded, 0x4u);
    EXPECT_EQ(m.uiElevationMasked, 0x2u);
    // Removing an elevation mask stores -90, not the 0 that a signal never masked has here.
    EXPECT_FLOAT_EQ(m.afElevationCutoff_deg[0], -90.0f);
    EXPECT_FLOAT_EQ(m.afCn0Threshold_dBHz[0], 0.0f);
    EXPECT_EQ(m.uiCn0Masked, 0u);
}

TEST_F(Fixture, HeadingOffsetFlagsAndL2BiasSavedThenRestartRecorded)
{
    CLogTriggerTimer t;
    Wire(t);
    auto send = [&](uint32_t id, std::vector<uint32_t> words) {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4 * words.size(), 0);
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = id;
        memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, words.data(), 4 * words.size());
        return t.OnCommand(Env(), reinterpret_cast<StBuf_t*>(msg.data()), static_cast<int>(msg.size()));
    };
    // Floats travel as their bit pattern inside the word list; a plain conversion would turn 2.5
    // into 2.
    auto bits = [](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return u;
    };
    // Flag 2 takes only the pitch, so the 30 in the heading word is ignored; flag 1 below takes
    // only the heading and leaves the pitch at 2.5.
    send(1082, {2u, bits(30.0f), bits(2.5f)});
    EXPECT_FLOAT_EQ(t.HeadingOffset(), 0.0f);
    EXPECT_FLOAT_EQ(t.PitchOffset(), 2.5f);
    send(1082, {1u, bits(-12.0f), bits(9.0f)});
    EXPECT_FLOAT_EQ(t.HeadingOffset(), -12.0f);
    EXPECT_FLOAT_EQ(t.PitchOffset(), 2.5f);

    const int reboots = vl_GetRebootCount();
    send(5022, {bits(0.5f)});
    EXPECT_FLOAT_EQ(Env()->fL2PL2CBias, 0.5f);
    // One byte more than the 32 read, so the text is terminated even if the item is full.
    char saved[33] = {};
    EXPECT_EQ(vl_ReadNVM(604, saved, 32), 32);
    EXPECT_STREQ(saved, "0.500");
    EXPECT_EQ(vl_GetRebootCount(), reboots + 1);
}

TEST_F(Fixture, StatusLogBodiesAndSizes)
{
    CLogTriggerTimer t;
    t.Init(Env());
    StProductInfo_t p = t.ProductInfo();
    snprintf(p.szFwVersion, sizeof p.szFwVersion, "%s", "1234");
    const std::string v = Emit(Log_VERSION, &p, sizeof p);
    EXPECT_NE(v.find(";QT710,R5.00Build1234,,"), std::string::npos) << v;
    EXPECT_NE(Body(v), "<bad check>");
    EXPECT_EQ(Emit(Log_VERSIONB, &p, sizeof p).size(), 336u);
    EXPECT_EQ(Emit(Log_RXSTATUSB, &p, sizeof p).size(), 476u);
    EXPECT_EQ(Emit(Log_ANTENNAB, &p, sizeof p).size(), 44u);
    const std::string ts = Emit(Log_TIMESYNCB, &p, sizeof p);
    // 44 bytes are a 28-byte header, 12 bytes of body and a 4-byte CRC. The check is fatal because
    // the copy below reads up to byte 40.
    ASSERT_EQ(ts.size(), 44u);
    EXPECT_TRUE(BinaryCrcOk(ts));
    uint32_t body[3];
    memcpy(body, ts.data() + 28, 12);
    EXPECT_EQ(body[0], 2320u);
    EXPECT_EQ(body[1], 116400000u);
    EXPECT_EQ(body[2], 160u);
    EXPECT_EQ(Body(Emit(Log_TIMESYNCA, &p, sizeof p)), std::string("2320,116400000,") + GetGPSTimeStatus(160));

    // Bad records: nothing or refused, never a read past the record.
    int r = -1;
    EXPECT_TRUE(Emit(Log_VERSIONA, nullptr, 0, &r).empty());
    EXPECT_EQ(r, 1);
    // 100 bytes is shorter than the block. The three handlers report a bad record differently,
    // with 1, 0 and 2, and the output is empty in each case.
    EXPECT_TRUE(Emit(Log_RXSTATUSA, &p, 100, &r).empty());
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(Emit(Log_UPTIME, nullptr, 0, &r).empty());
    EXPECT_EQ(r, 2);
}

TEST_F(Fixture, ModeLinePrintsTheStoredModeAndHeadingModeWithAHashInclusiveCheck)
{
    // Uses the environment's module rather than a local one: Log_MODE gets no record here, so the
    // mode has to come from the module the environment holds.
    CLogTriggerTimer& t = Env()->clLogTriggerTimer;
    Wire(t);
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 104, 0);
    StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
    c->uiCmdId = 7;
    // The line end is stored with the command, yet the log prints MODE ROVER without it.
    strcpy(c->szCmdText, "MODE ROVER\r\n");
    t.OnCommand(Env(), reinterpret_cast<StBuf_t*>(msg.data()), static_cast<int>(msg.size()));
    const std::string m = Emit(Log_MODE, nullptr, 0);
    EXPECT_EQ(Body(m, true, 0), "MODE ROVER,HEADINGMODE FIXLENGTH") << m;
    // The same text checked from after the '#' is a different value.
    EXPECT_EQ(Body(m, true, 1), "<bad check>");
}
} // namespace
