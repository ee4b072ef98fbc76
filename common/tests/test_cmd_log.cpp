// Log requests: LOG, the log names used as commands, UNLOG and UNLOGALL,
// the trigger checks with their period and offset rules, and the log-count
// limit. Every case goes through the parser as a port device would send it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_log.h"
#include "common/tests/cmd_harness.h"

namespace {

using cmdtest::Bytes;
using cmdtest::LogRequest;
using cmdtest::Parse;
using cmdtest::Parsed;
using cmdtest::Refusal;

constexpr uint32_t ONCE = 8, ONCHANGED = 1, ONTIME = 2;

class LogRequests : public cmdtest::PrivateRoot {};

struct Accepted {
    const char* line;
    const char* dest;  // also the payload's port
    uint32_t logId;
    uint32_t trigger;
    uint32_t periodMs;
    uint32_t offsetMs;
    uint32_t hold;
};

void ExpectAccepted(const Accepted& c)
{
    Parsed p = Parse(c.line);
    ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
    EXPECT_EQ(p.id, 1u) << c.line;
    EXPECT_EQ(p.parser, "COM1") << c.line;
    EXPECT_EQ(p.dest, c.dest) << c.line;
    EXPECT_EQ(p.payload, LogRequest(c.dest, c.logId, c.trigger, c.periodMs, c.offsetMs, c.hold)) << c.line;
}

struct Refused {
    std::string line;
    int result;
    std::string detail;
};

void ExpectRefused(const Refused& c)
{
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.line;
    EXPECT_EQ(p.text, Refusal(c.result, c.detail)) << c.line;
    EXPECT_TRUE(p.payload.empty()) << c.line;
}

const std::string kTooLess = "Too less field!\r\n";

std::string PeriodRefusal(const std::string& period)
{
    return "Period " + period + " is not supported for this log message!\r\n";
}

TEST_F(LogRequests, LogCommandAccepts)
{
    const Accepted cases[] = {
        // Once, on the issuing port, unless a port is named.
        {"LOG GPGGA", "COM1", 4158, ONCE, 0, 0, 0},
        {"log gpgga once", "COM1", 4158, ONCE, 0, 0, 0},
        {"LOG COM2 BESTPOSA ONTIME 0.2 0", "COM2", 11453, ONTIME, 200, 0, 0},
        {"LOG,COM2,BESTPOSA,ONTIME,0.2,0", "COM2", 11453, ONTIME, 200, 0, 0},
        {"log com3 bestposa ontime 1", "COM3", 11453, ONTIME, 1000, 0, 0},
        // Every sub-second period up to 40 Hz, and whole seconds.
        {"LOG BESTPOSA ONTIME 0.5", "COM1", 11453, ONTIME, 500, 0, 0},
        {"LOG BESTPOSA ONTIME 0.1", "COM1", 11453, ONTIME, 100, 0, 0},
        {"LOG BESTPOSA ONTIME 0.05", "COM1", 11453, ONTIME, 50, 0, 0},
        {"LOG BESTPOSA ONTIME 0.025", "COM1", 11453, ONTIME, 25, 0, 0},
        {"LOG BESTPOSA ONTIME 2.0", "COM1", 11453, ONTIME, 2000, 0, 0},
        {"LOG BESTPOSA ONTIME 60", "COM1", 11453, ONTIME, 60000, 0, 0},
        // A sub-second value is compared as printed, so these read as 0.5.
        {"LOG BESTPOSA ONTIME 0.50", "COM1", 11453, ONTIME, 500, 0, 0},
        {"LOG BESTPOSA ONTIME .5", "COM1", 11453, ONTIME, 500, 0, 0},
        // Offsets: multiples of 25 ms below the period. 0.3 s is 300 ms.
        {"LOG BESTPOSA ONTIME 1 0.3", "COM1", 11453, ONTIME, 1000, 300, 0},
        {"LOG BESTPOSA ONTIME 1 0.975 HOLD", "COM1", 11453, ONTIME, 1000, 975, 1},
        {"LOG BESTPOSA ONTIME 1 0 NOHOLD", "COM1", 11453, ONTIME, 1000, 0, 0},
        {"LOG BESTPOSA ONTIME 0.05 0.025", "COM1", 11453, ONTIME, 50, 25, 0},
        {"LOG BESTPOSA ONTIME 60 59.975", "COM1", 11453, ONTIME, 60000, 59975, 0},
        // Navigation-data logs: once, on change, or at whole seconds.
        {"LOG GPSEPHEMB", "COM1", 7, ONCE, 0, 0, 0},
        {"LOG GPSEPHEMB ONCHANGED", "COM1", 7, ONCHANGED, 0, 0, 0},
        {"LOG GPSEPHEMB ONCHANGED HOLD", "COM1", 7, ONCHANGED, 0, 0, 1},
        {"LOG GPSEPHEMB ONTIME 1 0.5 HOLD", "COM1", 7, ONTIME, 1000, 500, 1},
        {"LOG BD2EPHEMB ONTIME 1", "COM1", 1047, ONTIME, 1000, 0, 0},
        // A navigation-data log without the one-per-second mark runs fast.
        {"LOG REFSTATIONA ONTIME 0.2", "COM1", 11472, ONTIME, 200, 0, 0},
        // Logs sent only on change take ONCHANGED.
        {"LOG SBASALMANACA ONCHANGED", "COM1", 60046, ONCHANGED, 0, 0, 0},
        {"LOG CLKDTA ONCHANGED", "COM1", 11581, ONCHANGED, 0, 0, 0},
        // Asynchronous logs: once or on change.
        {"LOG EVENTMARKA ONCHANGED", "COM1", 11590, ONCHANGED, 0, 0, 0},
        {"LOG EVENTMARKA ONCE HOLD", "COM1", 11590, ONCE, 0, 0, 1},
        // Polled logs: at most once a second.
        {"LOG LOGLISTA ONTIME 2", "COM1", 11535, ONTIME, 2000, 0, 0},
        {"LOG COMCONFIG", "COM1", 317, ONCE, 0, 0, 0},
        // Names that share an identifier ask for the same output.
        {"LOG GNGSA", "COM1", 4164, ONCE, 0, 0, 0},
    };
    for (const Accepted& c : cases)
        ExpectAccepted(c);
}

TEST_F(LogRequests, LogCommandRefuses)
{
    const Refused cases[] = {
        {"LOG", 3, ""},
        {"LOG GPGGA ONTIME", 4, kTooLess},
        {"LOG GPGGA ONNEW", 4, "ONNEW"},
        {"LOG GPGGA ONCHANGED", 4, "ONCHANGED"},
        {"LOG GPGGA 8|ONTIME 1", 4, "8|ONTIME"},
        {"LOG GPGGA ONTIME X", 3, "X"},
        // Periods.
        {"LOG GPGGA ONTIME 0.3", 6, PeriodRefusal("0.3")},
        {"LOG GPGGA ONTIME 01", 6, PeriodRefusal("01")},
        {"LOG GPGGA ONTIME 1.5", 6, PeriodRefusal("1.5")},
        {"LOG GPGGA ONTIME 0", 6, PeriodRefusal("0")},
        {"LOG GPGGA ONTIME -1", 6, PeriodRefusal("-1")},
        {"LOG GPGGA ONTIME 0.01", 6, PeriodRefusal("0.01")},
        {"LOG GPGGA ONTIME 1e300", 6, PeriodRefusal("1E300")},
        {"LOG GPGGA ONTIME INF", 6, PeriodRefusal("INF")},
        // Offsets: not a multiple of 25 ms, not below the period, negative.
        {"LOG BESTPOSA ONTIME 1 0.31", 4, "0.31"},
        {"LOG BESTPOSA ONTIME 1 0.01", 4, "0.01"},
        {"LOG BESTPOSA ONTIME 1 1", 4, "1"},
        {"LOG BESTPOSA ONTIME 0.2 0.2", 4, "0.2"},
        {"LOG BESTPOSA ONTIME 1 -0.025", 4, "-0.025"},
        {"LOG BESTPOSA ONTIME 1 X", 3, "X"},
        // Hold words; a fifth word stays in the fourth.
        {"LOG BESTPOSA ONTIME 1 0 KEEP", 3, "KEEP"},
        {"LOG BESTPOSA ONTIME 1 0 HOLD EXTRA", 3, "HOLD,EXTRA"},
        // One-per-second logs and the logs without sub-second periods.
        {"LOG GPSEPHEMB ONTIME 0.5", 6, PeriodRefusal("0.5")},
        {"LOG GPSEPHEMB ONTIME .5", 6, PeriodRefusal(".5")},
        {"LOG BD2EPHEMB ONTIME 0.5", 6, PeriodRefusal("0.5")},
        {"LOG GPSEPHEMB ONCE 1", 3, "1"},
        {"LOG GPSEPHEMB ONCHANGED 1", 3, "1"},
        {"LOG GPSEPHEMB ONCHANGED HOLD X", 3, "X"},
        {"LOG GPSEPHEMB ONTIME 1 0.01", 4, "0.01"},
        {"LOG GPSEPHEMB ONNEW", 4, "ONNEW"},
        // Asynchronous logs take no period.
        {"LOG EVENTMARKA ONTIME 1", 4, "ONTIME"},
        {"LOG EVENTMARKA ONCHANGED 1", 3, "1"},
        {"LOG EVENTMARKA ONCHANGED HOLD X", 3, "HOLD,X"},
        // Logs the receiver sends only on change or once refuse ONTIME at
        // request time.
        {"LOG SBASALMANACA ONTIME 0.2", 4, "ONTIME"},
        {"LOG CLKDTA ONTIME 1", 4, "ONTIME"},
        {"LOG PPSDEBUGMSG ONTIME 1", 4, "ONTIME"},
        {"LOG SSR1CBIASB ONTIME 1", 4, "ONTIME"},
        {"MATCHEDRESULTB 1", 2, ""},
        {"LOG RXSTATUSB ONCHANGED", 4, "ONCHANGED"},
        // Logs no program of the receiver sends are not supported.
        {"LOG SSR1057B", 10, ""},
        {"LOG COM2 RAWGPSWORD ONCHANGED", 10, ""},
        {"LOG TICK3 ONTIME 1", 10, ""},
        {"LOG TICK2 ONTIME 1", 10, ""},
        {"LOG FIXB ONTIME 1", 10, ""},
        {"LOG AHGHA ONCHANGED", 10, ""},
        {"LOG VMRSERB ONCE", 10, ""},
        {"LOG COM2 VMRSERA", 10, ""},
        {"LOG GPSL1CEPHEMB ONCHANGED", 10, ""},
        {"LOG COM2 GPSL1CEPHEMA ONCE", 10, ""},
        {"LOG GPSL5EPHEMB ONTIME 1", 10, ""},
        // Polled logs: ONTIME needs its period, nothing below a second.
        {"LOG LOGLISTA ONTIME", 3, kTooLess},
        {"LOG LOGLISTA ONTIME 0.5", 6, PeriodRefusal("0.5")},
        // Unknown names, with or without a port in front.
        {"LOG FOO", 3, "FOO"},
        {"LOG COM2 FOO ONTIME 1", 3, "FOO"},
        {"LOG GPSEPHEM", 3, "GPSEPHEM"},
    };
    for (const Refused& c : cases)
        ExpectRefused(c);
}

TEST_F(LogRequests, PortNameLongerThanItsFieldIsRefusedNotCut)
{
    std::string port31(31, 'P');
    ExpectAccepted({("LOG " + port31 + " GPGGA").c_str(), port31.c_str(), 4158, ONCE, 0, 0, 0});
    std::string port32(32, 'P');
    ExpectRefused({"LOG " + port32 + " GPGGA", 3, "DeviceName string length error!\r\n"});
    ExpectRefused({"GPGGA " + port32 + " 1", 3, "DeviceName string length error!\r\n"});
    ExpectAccepted({("GPGGA " + port31 + " 1").c_str(), port31.c_str(), 4158, ONTIME, 1000, 0, 0});
}

TEST_F(LogRequests, LogNamesAsCommands)
{
    const Accepted cases[] = {
        {"GPGGA", "COM1", 4158, ONCE, 0, 0, 0},
        {"GPGGA 0.2", "COM1", 4158, ONTIME, 200, 0, 0},
        {"GPGGA COM2 1", "COM2", 4158, ONTIME, 1000, 0, 0},
        {"gpgga,com2,1,0.5", "COM2", 4158, ONTIME, 1000, 500, 0},
        {"GPGGA COM2", "COM2", 4158, ONCE, 0, 0, 0},
        {"CCPRO 1", "COM1", 4174, ONTIME, 1000, 0, 0},
        // Rows of the log table get a check derived from their own.
        {"BESTPOSA 0.05", "COM1", 11453, ONTIME, 50, 0, 0},
        {"LOGLISTA 5", "COM1", 11535, ONTIME, 5000, 0, 0},
        // As a command a polled log follows its row's rate, not the polled one.
        {"LOGLISTA 0.5", "COM1", 11535, ONTIME, 500, 0, 0},
        {"GPSEPHEMB 1", "COM1", 7, ONTIME, 1000, 0, 0},
        {"GPSEPHEMB ONCHANGED", "COM1", 7, ONCHANGED, 0, 0, 0},
        {"BD2EPHEMB 1", "COM1", 1047, ONTIME, 1000, 0, 0},
        {"RAWGPSSUBFRAMEB ONCHANGED", "COM1", 25, ONCHANGED, 0, 0, 0},
        // Logs that are only produced on change.
        {"EVENTMARKB ONCHANGED", "COM1", 309, ONCHANGED, 0, 0, 0},
        {"EVENTMARKB COM2 ONCHANGED", "COM2", 309, ONCHANGED, 0, 0, 0},
        {"BBPPSMSGA", "COM1", 11593, ONCE, 0, 0, 0},
        // On change or on time.
        {"GPSEPHEMERISB ONCHANGED", "COM1", 14, ONCHANGED, 0, 0, 0},
        {"GPSEPHEMERISB 2", "COM1", 14, ONTIME, 2000, 0, 0},
        {"ODOMETERA COM3 0.1", "COM3", 1068, ONTIME, 100, 0, 0},
    };
    for (const Accepted& c : cases)
        ExpectAccepted(c);
}

TEST_F(LogRequests, LogNamesAsCommandsRefuse)
{
    const Refused cases[] = {
        {"GPGGA 0.3", 6, PeriodRefusal("0.3")},
        {"GPGGA 01", 6, PeriodRefusal("01")},
        {"GPGGA 1 0.01", 6, "offset 0.01 is out of value!\r\n"},
        {"GPGGA 1 1", 6, "offset 1 is out of value!\r\n"},
        {"GPGGA 1 X", 3, "offset X is not support\r\n"},
        {"GPGGA 1 0 HOLD", 3, "1 0 HOLD"},
        {"GPGGA COM2 ONTIME 1", 3, "ONTIME 1"},
        {"GPSEPHEMB 0.5", 6, PeriodRefusal("0.5")},
        {"BD2EPHEMB 0.5", 6, PeriodRefusal("0.5")},
        {"GPSEPHEMERISB ONCHANGED 1", 3, "ONCHANGED 1"},
        // Only on change: no period, no extra word.
        {"EVENTMARKB 1", 2, ""},
        {"EVENTMARKB ONCHANGED HOLD", 2, ""},
        {"RAWGPSSUBFRAMEB 1", 2, ""},
        // Command names that are no logs.
        {"GPSEPHEM", 3, "GPSEPHEM"},
        {"BINARYBDSION 1", 3, "BINARYBDSION"},
    };
    for (const Refused& c : cases)
        ExpectRefused(c);
}

std::vector<uint8_t> Unlog(const std::string& port, uint32_t logId, const std::string& passBy = "")
{
    return Bytes().text(port, 32).u16(logId).u8(0).text(passBy, 33);
}

TEST_F(LogRequests, UnlogForms)
{
    struct Case {
        const char* line;
        const char* dest;
        uint32_t logId;
        std::string passBy;
    } cases[] = {
        {"UNLOG", "COM1", 65535, ""},
        {"UNLOGALL", "COM1", 65535, ""},
        {"UNLOG COM2", "COM2", 65535, ""},
        {"unlog com2", "COM2", 65535, ""},
        {"UNLOGALL COM3", "COM3", 65535, ""},
        {"UNLOG GPGGA", "COM1", 4158, ""},
        {"UNLOG COM2 GPGGA", "COM2", 4158, ""},
        {"unlog,com2,bestposa", "COM2", 11453, ""},
        // Names that are log requests only as commands of their own cancel
        // the log such a request asks for.
        {"UNLOG GPDHV", "COM1", 4175, ""},
        {"UNLOG COM2 GPDHV", "COM2", 4175, ""},
        {"unlog odometerb", "COM1", 1067, ""},
        {"UNLOG COM2 PASSBYCOM3", "COM2", 57030, "COM3"},
        {"UNLOG passbyncom1", "COM1", 57030, "NCOM1"},
        // DPASSBY is recognised in upper case only and keeps the port as typed.
        {"UNLOG DPASSBYNCOM1", "COM1", 57031, "NCOM1"},
        {"UNLOG com2 DPASSBYx", "com2", 57031, "x"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
        EXPECT_EQ(p.id, 36u) << c.line;
        EXPECT_EQ(p.dest, c.dest) << c.line;
        EXPECT_EQ(p.payload, Unlog(c.dest, c.logId, c.passBy)) << c.line;
    }
    std::string passBy32(32, 'Z');
    Parsed p = Parse("UNLOG COM2 PASSBY" + passBy32);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.payload, Unlog("COM2", 57030, passBy32));
}

TEST_F(LogRequests, UnlogRefuses)
{
    std::string long32(32, 'P');
    const Refused cases[] = {
        {"UNLOG COM2 FOO", 3, "FOO"},
        {"UNLOG COM2 GPGGA ONTIME", 3, "GPGGA,ONTIME"},
        {"UNLOG " + long32, 3, "DeviceName string length error!\r\n"},
        {"UNLOG " + long32 + " GPGGA", 3, "DeviceName string length error!\r\n"},
        {"UNLOG COM2 PASSBY" + std::string(33, 'Z'), 3, "PassBy string length error!\r\n"},
    };
    for (const Refused& c : cases)
        ExpectRefused(c);
}

TEST_F(LogRequests, LogCountLimitFromTheRunTimeRoot)
{
    const std::string full =
        "Log count in loglist is more than 200, Please unlog some no used log!\r\n";
    // No file: no limit.
    EXPECT_EQ(Parse("LOG GPGGA").result, 0);

    WriteLogCount("201");
    for (const char* line : {"LOG GPGGA", "LOG COM2 BESTPOSA ONTIME 1", "LOG FOO", "GPGGA 1", "BESTPOSA"})
        ExpectRefused({line, 3, full});
    // The log list and the version stay available, with or without a port,
    // and cancelling is always possible.
    for (const char* line : {"LOG LOGLIST", "LOG LOGLISTA", "LOG VERSION", "LOG VERSIONA ONTIME 1",
                             "LOG COM2 LOGLISTA", "VERSIONA", "VERSION COM2 1", "UNLOG", "UNLOG COM2 GPGGA"})
        EXPECT_EQ(Parse(line).result, 0) << line;

    struct Case {
        const char* content;
        bool refused;
    } contents[] = {
        {"200", false},  {"200\n", false}, {"0", false},     {"-5", false},
        {"", false},     {"junk", false},  {"201\n", true},  {"  250", true},
        {"250junk", true}, {"99999999999999999999999", true},
    };
    for (const Case& c : contents) {
        WriteLogCount(c.content);
        EXPECT_EQ(Parse("LOG GPGGA").result, c.refused ? 3 : 0) << "logcount.conf: [" << c.content << "]";
    }

    // Only the root in force counts: a full list under another root does
    // not limit this one.
    WriteLogCount("500");
    std::string other = zoltest::MakeTempRoot();
    ASSERT_FALSE(other.empty());
    setenv("ZOL20_PROC_PATH", other.c_str(), 1);
    EXPECT_EQ(Parse("LOG GPGGA").result, 0);
    setenv("ZOL20_PROC_PATH", m_root.c_str(), 1);
    EXPECT_EQ(Parse("LOG GPGGA").result, 3);
    zoltest::RemoveTree(other);
}

TEST_F(LogRequests, JunkInTheLogCountFileIsLogged)
{
    WriteLogCount("junk");
    EXPECT_EQ(Parse("LOG GPGGA").result, 0);
    EXPECT_EQ(zoltest::SysLogCount("logcount.conf holds no log count [junk]", SysLog()), 1);
}

TEST(PeriodRules, CheckPeriodAndMatchedPeriod)
{
    struct Case {
        uint32_t logId;
        const char* period;
        int rate;
        int ok;
    } cases[] = {
        {42, "1", 40, 1},       {42, "2.0", 40, 1},    {42, "2.00", 40, 1},  {42, "2.", 40, 1},
        {42, "60", 40, 1},      {42, "1.5", 40, 0},    {42, "01", 40, 0},    {42, "0", 40, 0},
        {42, "0.5", 40, 1},     {42, ".5", 40, 1},     {42, "0.50", 40, 1},  {42, "0.025", 40, 1},
        {42, "0.02", 40, 0},    {42, "0.02", 50, 1},   {42, "0.01", 100, 1}, {42, "0.05", 10, 0},
        {42, "0.5", 1, 0},      {42, "0.5", 2, 1},     {42, "0.2", 2, 0},    {42, "0.3", 40, 0},
        {42, "1", 1, 1},        {7, "0.5", 40, 0},     {1047, "0.5", 40, 0}, {3000, "0.2", 40, 0},
        {1047, "1", 40, 1},     {42, "-0.5", 40, 0},   {42, "", 40, 0},      {42, "nan", 40, 0},
        {42, "4294967", 40, 0}, {42, "4294966", 40, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPeriod(c.logId, c.period, c.rate), c.ok) << c.logId << " " << c.period << " @" << c.rate;

    EXPECT_EQ(MatchedPeriod("0.5", 40), 1);
    EXPECT_EQ(MatchedPeriod("0.50", 40), 0);  // texts are compared as printed by the caller
    EXPECT_EQ(MatchedPeriod("0.01", 50), 0);
    EXPECT_EQ(MatchedPeriod("0.5", 3), 0);
    EXPECT_EQ(MatchedPeriod(nullptr, 40), 0);
}

}  // namespace
