// Time and clock logs: TIME and BDSTIME bodies against calendar dates worked
// out by hand, their edge cases (week start, coarse time, no clock, leap
// second disagreement), the binary forms, and the CLKDT and PPSDebugMsg
// lines of a made-up clock record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/tests/SolutionLogTestSupport.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "engines/pvt/pps/PpsRecords.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "logs/solution/time/TimeLogs.h"
#include "common/util/zol_util.h"

namespace {

// Written out here so the expected offsets do not lean on the constant the code under test divides
// by.
constexpr double kC = 299792458.0;

// Builds the epoch header the time logs copy. The defaults give fine time (160) and 18 leap
// seconds; the leap count travels in usRxSwVersion, because BuildTimeBody reads it from that
// field.
OEM4_BINARY_HEADER EpochHeader(uint32_t ms, uint8_t status = 160, uint16_t leap = 18)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof(h));
    InitBinaryLogHeader(&h);
    h.ucTimeStatus = status;
    h.usWeek = 2320; // starts 2024-06-23 00:00:00 GPS time
    h.uiMs = ms;
    h.usRxSwVersion = leap;
    return h;
}

using soltest::Port;

// The checked body's fields.
std::vector<std::string> Fields(const std::string& line)
{
    // Splits at every comma and keeps empty fields, so n commas give n + 1 entries and an index
    // always matches the field's position in the log. The last piece has no comma after it and
    // ends the loop.
    std::vector<std::string> f;
    const std::string body = soltest::CheckedBody(line);
    size_t p = 0;
    for (;;) {
        const size_t c = body.find(',', p);
        f.push_back(body.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
    }
    return f;
}

// Gives each test a solution set and a log context with known values. The context is reached
// through TestLogContext() and outlives a single test, so SetUp writes again every context value
// the TIME and BDSTIME tests change.
class TimeLogTest : public soltest::SolutionLogFixture {
protected:
    void SetUp() override
    {
        memset(&set_, 0, sizeof set_);
        set_.stResult.uiStatus = 0;
        // Two systems have a clock, with different values. The body must use the first one with a
        // non-zero count, 30 m at index 0, so picking index 2 by mistake would show as 60 m.
        set_.stResult.auiSysCount[0] = 8;
        set_.stResult.adClock_m[0] = 30.0;
        set_.stResult.adClockStd_m[0] = 1.5;
        set_.stResult.auiSysCount[2] = 5;
        set_.stResult.adClock_m[2] = 60.0;
        set_.stResult.adClockStd_m[2] = 2.5;
        TestLogContext().iLeapSeconds = 18;
        TestLogContext().iUtcReceived = 1;
        // 116400000 ms is one day (86400000) plus 30000000 ms, which is 8 h 20 min. Less 18 s this
        // is 08:19:42, hence 42000 ms of the minute in the expected bodies.
        TestLogContext().stHeaderTemplate = EpochHeader(116400000); // Monday 08:20:00 GPS
        ResetOutput();
    }
};

} // namespace

// Known answers: the header's GPS time less 18 leap seconds as a UTC date.
TEST_F(TimeLogTest, AsciiBodies)
{
    // 30 m / 299792458 m/s is 1.000692286e-07 s, and 1.5 m is 5.003461428e-09 s. BDSTIME prints
    // the same offset but leaves the 1.5 as metres.
    struct {
        ZolLogHandler_t h;
        const char* name;
        std::vector<std::string> body;
    } cases[] = {
        {Log_TIMEA, "#TIMEA,COM1,",
         {"VALID", "1.000692286e-07", "5.003461428e-09", "-18.00000000000", "2024", "6", "24", "8", "19", "42000",
          "VALID"}},
        // BDSTIME: the same clock, its deviation in metres, 99 ms later.
        {Log_BDSTIMEA, "#BDSTIMEA,COM1,",
         {"VALID", "1.000692286e-07", "1.500000000e+00", "-18.00000000000", "2024", "6", "24", "8", "19", "42099",
          "VALID"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int r = -1;
        const std::string line = Run(c.h, &r);
        ASSERT_EQ(0, r);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(0u, line.rfind(c.name, 0)) << line;
        EXPECT_EQ(c.body, Fields(line)) << line;
    }
}

// The edge cases of the time logs, field by field.
TEST_F(TimeLogTest, EdgeCases)
{
    // Each row sets the inputs that decide the body: the time status, the two leap-second sources,
    // the UTC flag and whether a system has measurements. The receiver's own count stays at the 18
    // from SetUp, so hdrLeap 17 makes the two disagree.
    struct {
        const char* what;
        uint32_t ms;
        uint8_t status;
        uint16_t hdrLeap;
        uint8_t utcValid;
        bool noClock;
        ZolLogHandler_t h;
        std::vector<std::string> body;
    } cases[] = {
        // 5 s into the week, 18 leap seconds: 13 s before the previous week's end.
        {"week start", 5000, 160, 18, 1, false, Log_TIMEA,
         {"VALID", "1.000692286e-07", "5.003461428e-09", "-18.00000000000", "2024", "6", "22", "23", "59", "47000",
          "VALID"}},
        {"coarse time, UTC known", 116400000, 20, 18, 1, false, Log_TIMEA,
         {"INVALID", "0.000000000e+00", "0.000000000e+00", "-18.00000000000", "0", "0", "0", "0", "0", "0",
          "INVALID"}},
        {"coarse time, no UTC", 116400000, 20, 18, 0, false, Log_TIMEA,
         {"INVALID", "0.000000000e+00", "0.000000000e+00", "-18.00000000000", "0", "0", "0", "0", "0", "0",
          "WARNING"}},
        // BDSTIME's clock status follows the offset even without fine time.
        {"coarse time, BDSTIME", 116400000, 20, 18, 0, false, Log_BDSTIMEA,
         {"VALID", "0.000000000e+00", "0.000000000e+00", "-18.00000000000", "0", "0", "0", "0", "0", "0",
          "WARNING"}},
        {"no clock solved", 116400000, 160, 18, 1, true, Log_TIMEA,
         {"VALID", "0.000000000e+00", "0.000000000e+00", "-18.00000000000", "2024", "6", "24", "8", "19", "42000",
          "VALID"}},
        // The baseband's count wins when the two disagree.
        {"leap seconds disagree", 116400000, 160, 17, 1, false, Log_TIMEA,
         {"VALID", "1.000692286e-07", "5.003461428e-09", "-17.00000000000", "2024", "6", "24", "8", "19", "43000",
          "VALID"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Header, UTC flag and both counts are rewritten for every row, so no row inherits the
        // state of the one before it.
        TestLogContext().stHeaderTemplate = EpochHeader(c.ms, c.status, c.hdrLeap);
        TestLogContext().iUtcReceived = c.utcValid != 0 ? 1 : 0;
        // Both counts must go to zero for the no-clock case. With only GPS cleared, the search
        // would go on to index 2 and report its 60 m.
        set_.stResult.auiSysCount[0] = c.noClock ? 0 : 8;
        set_.stResult.auiSysCount[2] = c.noClock ? 0 : 5;
        EXPECT_EQ(c.body, Fields(Run(c.h)));
    }
}

// Only BDSTIME judges the size of the offset. The limit is 1e-6 s, about 299.8 m: 30 m passes,
// while 400 m is 1.33e-6 s and fails. Of the solution states tried, 1 invalidates the clock and 2
// does not.
TEST_F(TimeLogTest, BdsTimeClockStatusFollowsOffsetAndSolution)
{
    struct {
        double clock_m;
        uint32_t status;
        const char* expect;
    } cases[] = {{30.0, 0, "VALID"}, {400.0, 0, "INVALID"}, {30.0, 1, "INVALID"}, {30.0, 2, "VALID"}};
    for (const auto& c : cases) {
        set_.stResult.adClock_m[0] = c.clock_m;
        set_.stResult.uiStatus = c.status;
        EXPECT_EQ(c.expect, Fields(Run(Log_BDSTIMEA))[0]) << c.clock_m << " m, status " << c.status;
    }
}

// Checks the binary message byte by byte: a 28-byte header, the 44-byte packed body and a 4-byte
// CRC. The numbers are read with memcpy because body fields such as the offset at byte 32 are not
// aligned for a double.
TEST_F(TimeLogTest, BinaryForms)
{
    struct {
        ZolLogHandler_t h;
        uint16_t id;
    } cases[] = {{Log_TIMEB, 101}, {Log_BDSTIMEB, 3004}};
    for (const auto& c : cases) {
        const std::string b = Run(c.h);
        ASSERT_EQ(28u + 44u + 4u, b.size());
        uint16_t id, len;
        memcpy(&id, b.data() + 4, 2);
        memcpy(&len, b.data() + 8, 2);
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(44, len);
        EXPECT_EQ(0xC0, static_cast<uint8_t>(b[7]));
        uint32_t crc;
        memcpy(&crc, b.data() + 72, 4);
        // The CRC covers header and body, 28 + 44 = 72 bytes, and is stored right behind them.
        EXPECT_EQ(CalculateCRC32(b.data(), 72), crc);
        double off;
        // The offset follows the 4-byte clock status, so it starts at body byte 4.
        memcpy(&off, b.data() + 28 + 4, 8);
        EXPECT_DOUBLE_EQ(30.0 / kC, off);
        uint32_t msOfMinute;
        // Body byte 36 is the 4-byte status, three doubles (24), the year (4) and four single-byte
        // fields.
        memcpy(&msOfMinute, b.data() + 28 + 36, 4);
        EXPECT_EQ(c.id == 101 ? 42000u : 42099u, msOfMinute);
    }
    // No record: nothing to send.
    int len = 0;
    // The time logs answer a null record or a negative length with 1, while the clock-record logs
    // below answer the same input with 2.
    EXPECT_EQ(1, Log_TIMEB(nullptr, 0, &port_, out_.data(), &len, nullptr));
    EXPECT_EQ(1, Log_TIMEA(&set_, -1, &port_, out_.data(), &len, nullptr));
}

namespace {

// A made-up clock record with every field set.
void FillClockRecord()
{
    // The fields get distinct values, some negative, so that a swapped offset or a lost sign
    // changes the printed line. The bytes go into the context because both clock logs read the
    // record there and not from their data argument.
    alignas(8) StClkDtRecord_t r;
    memset(&r, 0, sizeof r);
    r.usWeek = 2320;
    r.usPosState = 0x21;
    r.uiMs = 116400000;
    r.uiSystemBits = 0x39;
    r.uiStatus = 0x1011;
    r.uiSelectedFlags = 1;
    r.uiConfigCode = 113;
    r.sIntegerMs = -3;
    r.aiClock[0] = -2345678;
    r.aiClock[3] = 1234567;
    r.iDrift = -1127;
    r.dUtcOffset_ns = 18000000000.5;
    r.dFixedY_m = 2.5;
    r.dFixedZ_m = -3.25;
    r.adWork_m[0] = 1.0;
    r.adWork_m[1] = 2.0;
    r.adWork_m[2] = 3.0;
    r.dFixedToWork_m = 0.125;
    r.dAverageToFixed_m = 4.0625;
    memcpy(TestLogContext().aucClockRecord, &r, PPS_CLOCK_RECORD_SIZE);
}

} // namespace

// Prints the same record through both logs. ClkDtA pads its integers to four places and shows two
// words in hexadecimal; the debug line prints plain decimals and leaves out the doubles.
TEST_F(TimeLogTest, ClockRecordLines)
{
    FillClockRecord();
    const std::string clk = Run(Log_ClkDtA);
    EXPECT_EQ(0u, clk.rfind("#CLKDTA,COM1,", 0)) << clk;
    const std::vector<std::string> f = Fields(clk);
    // The sign counts towards the padded width, so -3 becomes "-003". The position state 0x21 is
    // printed in decimal as 0033, while 0x39 stays hexadecimal as 0039. 4.0625 lies exactly
    // halfway between two three-digit values and is expected as 4.062.
    const std::vector<std::string> want = {"2320",    "0033",       "116400000", "0039",   "1011",  "0001",
                                           "0113",    "0000",       "-003",      "-2345678", "0000", "0000",
                                           "1234567", "-1127",      "18000000000.500", "2.500", "-3.250", "1.000",
                                           "2.000",   "3.000",      "0.125",     "4.062"};
    EXPECT_EQ(want, f) << clk;

    // The start value 99 differs from the real line length, so the comparison below also proves
    // that the log sets len.
    int len = 99;
    ASSERT_EQ(0, Log_PPSDebugMsg(&set_, sizeof set_, &port_, out_.data(), &len, nullptr));
    // Here the two hexadecimal words appear in decimal: 0x39 is 57 and 0x1011 is 4113. The zero
    // that ClkDtA prints before -003 has no place in this line.
    EXPECT_EQ("#PPSDEUBGMSG, 2320,33,116400000,57,4113,1,113,-3,-2345678,0,0,1234567,-1127\r\n",
              std::string(out_.data(), static_cast<size_t>(len)));

    // Bad arguments.
    struct {
        const void* data;
        int length;
        StLogOutPort_t* port;
        char* out;
    } bad[] = {{nullptr, 0, &port_, out_.data()},
               {&set_, -1, &port_, out_.data()},
               {&set_, 0, nullptr, out_.data()},
               {&set_, 0, &port_, nullptr}};
    // Each row spoils one argument, and both logs must refuse it with 2.
    for (const auto& b : bad) {
        EXPECT_EQ(2, Log_ClkDtA(b.data, b.length, b.port, b.out, &len, nullptr));
        EXPECT_EQ(2, Log_PPSDebugMsg(b.data, b.length, b.port, b.out, &len, nullptr));
    }
}
