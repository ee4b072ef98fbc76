// Formatters run before any log context is installed: they read an empty
// receiver (never a null), stay within their output and say so once in the
// system log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "logs/solution/best/BestLogs.h"
#include "logs/solution/compact/CompactFrames.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/heading/HeadingLogs.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "logs/solution/periph/PeriphLogs.h"
#include "logs/solution/psr/PsrLogs.h"
#include "logs/solution/pvtsol/PvtSolLog.h"
#include "logs/solution/rtk/RtkLogs.h"
#include "logs/solution/satellite/SatelliteLogs.h"
#include "logs/solution/settings/SettingLogs.h"
#include "logs/solution/status/StatusLogs.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/time/TimeLogs.h"

namespace {

// Every handler that reads the context, on a zero-filled record of any type.
const struct {
    const char* name;
    ZolLogHandler_t handler;
} kReaders[] = {
    {"TIMEA", Log_TIMEA},           {"TIMEB", Log_TIMEB},         {"ClkDtA", Log_ClkDtA},
    {"PSRPOSA", Log_PSRPOSA},       {"PSRPOSB", Log_PSRPOSB},     {"BESTPOSA", Log_BESTPOSA},
    {"BESTPOSB", Log_BESTPOSB},     {"ODOCODEB", Log_ODOCODEB},   {"RTKPOSA", Log_RTKPOSA},
    {"FIXA", Log_FIXA},             {"FWINFOA", Log_FWINFOA},     {"SATVISA", Log_SATVISA},
    {"SATVISB", Log_SATVISB},       {"TRACKSTATA", Log_TRACKSTATA}, {"BESTSATSA", Log_BESTSATSA},
    {"PSRDOPA", Log_PSRDOPA},       {"SATCLOCKA", Log_SATCLOCKA}, {"GNGSV", Log_GNGSV},
    {"PVTSOLB", Log_PVTSOLB},       {"ODOMETERA", Log_ODOMETERA}, {"ODOMETER10B", Log_ODOMETER10B},
    {"TICK1", Log_TICK1},           {"BBDebugMsg", Log_BBDebugMsg}, {"PVTDebugMsg", Log_PVTDebugMsg},
    {"RawBBPKG", Log_RawBBPKG},     {"VERSIONA", Log_VERSIONA},   {"MODE", Log_MODE},
    {"LISTLOG", Log_LISTLOG},       {"UPTIME", Log_UPTIME},       {"RTKTIMEOUTA", Log_RTKTIMEOUTA},
    {"ROTATANGLEA", Log_ROTATANGLEA}, {"CLOCKSWITCHB", Log_CLOCKSWITCHB}, {"GGA", Log_GGA},
    {"RMC", Log_RMC},               {"ZDA", Log_ZDA},
};

// A file that cannot be opened gives an empty string, so a missing system log shows up as a count
// of 0 in the tests below.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class NoContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(root_.empty());
        // The root is new for each test, so the system log starts empty and the counts need no
        // baseline. The last argument 1 makes setenv replace the path left by an earlier test.
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        syslog_ = root_ + "/syslog.txt";
        setenv("ZOL_SYSLOG_FILE", syslog_.c_str(), 1);
        // Clearing the context must also rearm the one-time notice: when both tests share a
        // process, the first has used it up, yet the second expects one from its first pass.
        InstallLogContext(nullptr);
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    // Runs every reader once; each must end with a handler result and an
    // output within its room.
    void RunAll()
    {
        // Static storage supplies the zeros and keeps these 262144 bytes (32768 * 8) off the
        // stack.
        static uint64_t record[1 << 15]; // zero-filled, aligned for any record
        static char out[ZOL_LOG_OUT_ROOM + 1];
        StLogOutPort_t port;
        memset(&port, 0, sizeof port);
        strcpy(port.szPortName, "COM1");
        port.ucPortAddr = 0xC0;
        port.ucActive = 1;
        for (const auto& r : kReaders) {
            // Back to 0 for each reader, so each gets the whole room and not what the one before
            // it left.
            int n = 0;
            const int res = r.handler(record, static_cast<int>(sizeof record), &port, out, &n, nullptr);
            // A zero-filled record may be refused or yield nothing; both pass, because bounds are
            // checked here and not content.
            EXPECT_TRUE(res == LogResult_Sent || res == LogResult_Nothing || res == LogResult_BadArg)
                << r.name << ": " << res;
            EXPECT_GE(n, 0) << r.name;
            EXPECT_LE(n, ZOL_LOG_OUT_ROOM) << r.name;
        }
    }

    std::string root_, syslog_;
};

TEST_F(NoContext, FormattersReadAnEmptyReceiverAndSaySoOnce)
{
    ASSERT_FALSE(LogContextInstalled());
    RunAll();
    RunAll();
    EXPECT_EQ(Count(ReadFile(syslog_), "log context"), 1u) << ReadFile(syslog_);

    // The empty answers themselves.
    size_t n = 7;
    // n held 7 before the call, so the 0 below proves that a length is stored even for an empty
    // text.
    EXPECT_STREQ(LogBBDebugText(&n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(LogRunRoot(), "");
    // These two answer with null, unlike the text getters above, so their callers have to test the
    // pointer.
    EXPECT_EQ(LogKeptCommandText(1), nullptr);
    EXPECT_EQ(LogCurrentMessage(), nullptr);
    // A recognisable value: the failed lookup must leave the caller's byte as it was.
    uint8_t addr = 0x55;
    EXPECT_NE(LogPortAddress("COM1", &addr), 0);
    EXPECT_EQ(addr, 0x55);
    EXPECT_EQ(LogEpochHeader()->usWeek, 0);
}

TEST_F(NoContext, AContextInstalledThenRemovedIsToldAgain)
{
    RunAll();
    {
        // The context lives for this block; its destruction at the closing brace uninstalls it,
        // and the leap seconds fall back from 18 to 0.
        CTestLogContext ctx;
        EXPECT_TRUE(LogContextInstalled());
        ctx.iLeapSeconds = 18;
        EXPECT_EQ(LogLeapSeconds(), 18);
        RunAll();
    }
    EXPECT_FALSE(LogContextInstalled());
    EXPECT_EQ(LogLeapSeconds(), 0);
    RunAll();
    // One notice from the pass before the block, none from the pass inside it, one from the pass
    // after it.
    EXPECT_EQ(Count(ReadFile(syslog_), "log context"), 2u) << ReadFile(syslog_);
}

} // namespace
