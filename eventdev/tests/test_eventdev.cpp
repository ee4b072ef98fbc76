// The event device off the bus: its subscription table from forwarded LOG
// and UNLOG records, the GPGGA period offsets of a mark, the stored
// solution, the event record, and the event log formatters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "eventdev/device/EventDev.h"
#include "logs/solution/event/EventLogs.h"
#include "logs/solution/forms/LogForms.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"

namespace {

// Builds a command record as the device receives it: the bus header with the total length in its
// first word, the command header with the command word at its offset 4, then a 52 byte payload
// holding the port at 0, the log id at 32, the trigger at 36 and the period in milliseconds at 40.
// The kind word at offset 4 stays zero, which is what separates these records from the ones Msg
// builds. Command 1 adds a subscription and 36 removes one.
std::vector<uint8_t> LogCmd(uint32_t cmd, const char* port, uint32_t logId, uint32_t trigger, uint32_t periodMs = 0)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 52, 0);
    const uint32_t total = static_cast<uint32_t>(m.size());
    memcpy(m.data(), &total, 4);
    uint8_t* pl = m.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + 4, &cmd, 4);
    // Copying at most 31 characters into a zeroed 32 byte field leaves the last byte zero, so a
    // long port name still ends properly.
    strncpy(reinterpret_cast<char*>(pl), port, 31);
    memcpy(pl + 32, &logId, 4);
    memcpy(pl + 36, &trigger, 4);
    memcpy(pl + 40, &periodMs, 4);
    return m;
}

// Wraps a body in a bus header with the total length at 0 and the message kind at 4. The length
// counts the header too, so it equals the size of the vector.
std::vector<uint8_t> Msg(uint32_t kind, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + body.size(), 0);
    const uint32_t total = static_cast<uint32_t>(m.size());
    memcpy(m.data(), &total, 4);
    memcpy(m.data() + 4, &kind, 4);
    if (!body.empty()) memcpy(m.data() + ZOL_BUF_HEADER_SIZE, body.data(), body.size());
    return m;
}

// An 80 byte mark message of kind 37. The bytes 3 and 1 at 64 and 65 come back at offsets 28 and
// 29 of the event record, and the week, second and nanosecond from 68 on come back from offset 32
// on.
std::vector<uint8_t> Mark(uint32_t week, uint32_t sec, uint32_t ns)
{
    std::vector<uint8_t> b(80, 0);
    b[64] = 3;
    b[65] = 1;
    memcpy(b.data() + 68, &week, 4);
    memcpy(b.data() + 72, &sec, 4);
    memcpy(b.data() + 76, &ns, 4);
    return Msg(37, b);
}

// Reads a value through memcpy because the offsets are byte positions in a raw buffer, where a
// cast pointer could be misaligned or break the aliasing rules. There is no bounds check, so the
// caller must keep off plus the size of T inside the buffer.
template <typename T> T At(const uint8_t* p, size_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

int Process(CEventDev& d, const std::vector<uint8_t>& m) { return d.ProcessMsg(reinterpret_cast<const StBuf_t*>(m.data())); }

// Looks up the trigger word a port holds for a log. A missing row and a missing slot both give
// 0xDEAD, which keeps them apart from 0, the value of a slot that exists but is disarmed.
uint32_t Trigger(const CEventDev& d, uint32_t log, const char* port)
{
    const StEventLogEntry_t* r = d.Row(log);
    if (r == nullptr) return 0xDEAD;
    for (const StEventLogSlot_t& s : r->astSlot)
        if (strncmp(s.szPort, port, 32) == 0) return s.uiTrigger;
    return 0xDEAD; // no slot
}

// Gives each test a new device with its log rows registered but without calling Init, so no bus is
// needed and no subscription, solution or count carries over from another test.
class EventDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev_ = std::make_unique<CEventDev>();
        dev_->RegisterEventLogs();
    }
    std::unique_ptr<CEventDev> dev_;
};

} // namespace

TEST_F(EventDevice, LogAndUnlogRequestsFillTheSubscriptionTable)
{
    EXPECT_EQ(Process(*dev_, LogCmd(1, "COM1", 11591, 8)), 0);
    EXPECT_EQ(Process(*dev_, LogCmd(1, "COM1", 11591, 1)), 0);
    // The second request for the same port and log joins the first instead of replacing it: 8 and
    // 1 give 9.
    EXPECT_EQ(Trigger(*dev_, 11591, "COM1"), 9u);
    EXPECT_EQ(Process(*dev_, LogCmd(1, "COM2", 309, 1)), 0);
    EXPECT_EQ(Process(*dev_, LogCmd(1, "COM1", 309, 1)), 0);
    // A log without a row is ignored.
    EXPECT_EQ(Process(*dev_, LogCmd(1, "COM1", 42, 1)), 0);
    EXPECT_EQ(dev_->Row(42), nullptr);
    // Eight ports fill a row; the ninth is ignored.
    for (int i = 1; i <= 9; ++i) Process(*dev_, LogCmd(1, ("NCOM" + std::to_string(i)).c_str(), 11590, 1));
    EXPECT_EQ(Trigger(*dev_, 11590, "NCOM8"), 1u);
    EXPECT_EQ(Trigger(*dev_, 11590, "NCOM9"), 0xDEADu);
    // UNLOG of one log for one port, then UNLOG 0xFFFF for COM1 everywhere.
    EXPECT_EQ(Process(*dev_, LogCmd(36, "COM2", 309, 0)), 0);
    // Removing one port's slot must leave the other port's slot in the same row alone, hence the
    // check on COM1 next.
    EXPECT_EQ(Trigger(*dev_, 309, "COM2"), 0xDEADu);
    EXPECT_EQ(Trigger(*dev_, 309, "COM1"), 1u);
    EXPECT_EQ(Process(*dev_, LogCmd(36, "COM1", 0xFFFF, 0)), 0);
    EXPECT_EQ(Trigger(*dev_, 309, "COM1"), 0xDEADu);
    EXPECT_EQ(Trigger(*dev_, 11591, "COM1"), 0xDEADu);
    // The wildcard covers every log but still just the named port, so the NCOM ports keep their
    // slots.
    EXPECT_EQ(Trigger(*dev_, 11590, "NCOM3"), 1u);
    // Other kinds go to the bus library's default handling; null is 2.
    EXPECT_EQ(Process(*dev_, Msg(1, {'L', 'O', 'G'})), 1);
    EXPECT_EQ(dev_->ProcessMsg(nullptr), 2);
    // A record cut short is read as far as it arrived.
    std::vector<uint8_t> cut = LogCmd(1, "COM3", 309, 1);
    // Twenty bytes after the bus header end before the log id, which lies 32 bytes into the
    // payload.
    cut.resize(ZOL_BUF_HEADER_SIZE + 20);
    const uint32_t total = static_cast<uint32_t>(cut.size());
    // The length word has to shrink with the vector; otherwise it would still claim bytes that are
    // no longer there.
    memcpy(cut.data(), &total, 4);
    EXPECT_EQ(Process(*dev_, cut), 0);
}

TEST_F(EventDevice, OnceSubscriptionsFireAtTheNextMarkOnly)
{
    Process(*dev_, LogCmd(1, "COM1", 11591, 8));
    Process(*dev_, LogCmd(1, "COM2", 309, 1));
    EXPECT_EQ(Process(*dev_, Mark(2320, 100, 0)), 0);
    EXPECT_EQ(Trigger(*dev_, 11591, "COM1"), 0u); // stays in its slot, disarmed
    // Trigger 1 survives the mark that clears trigger 8, so the port goes on receiving this log at
    // later marks.
    EXPECT_EQ(Trigger(*dev_, 309, "COM2"), 1u);
    // A new LOG for the same port arms it again.
    Process(*dev_, LogCmd(1, "COM1", 11591, 8));
    EXPECT_EQ(Trigger(*dev_, 11591, "COM1"), 8u);
}

TEST_F(EventDevice, OffsetOfTheMarkWithinTheGgaPeriod)
{
    // The expected offset is the mark time modulo the period, split into seconds and nanoseconds.
    // With 500 ms and a mark at 7.7 s, 7700 mod 500 leaves 200 ms, so 0 and 200000000; with 2000
    // ms and a mark at 7 s, one whole second is left. Period 0 means there is nothing to measure
    // against, and both words are all ones.
    struct Case {
        uint32_t period;
        uint32_t sec, ns;
        uint32_t offS, offNs;
    } cases[] = {
        {0, 7, 300000000, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {500, 7, 300000000, 0, 300000000},
        {500, 7, 700000000, 0, 200000000},
        {2000, 7, 0, 1, 0},
        {1000, 7, 250, 0, 250},
        {100, 7, 250000001, 0, 50000001},
    };
    for (const Case& c : cases) {
        // The cases share one device, so each request must overwrite the period left by the
        // previous one.
        Process(*dev_, LogCmd(1, "COM1", 4158, 4, c.period));
        EXPECT_EQ(dev_->GgaPeriod(), c.period);
        Process(*dev_, Mark(2320, c.sec, c.ns));
        EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 48), c.offS) << c.period;
        EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 52), c.offNs) << c.period;
        // The record holds its first 56 bytes twice, so the offsets at 48 and 52 appear again at
        // 104 and 108.
        EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 104), c.offS) << c.period;
        EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 108), c.offNs) << c.period;
    }
}

TEST_F(EventDevice, SolutionMessagesAreKeptAndPropagatedToTheMark)
{
    // A solution at 100.000 s: position on the equator at 0 degrees, at rest.
    std::vector<uint8_t> sol(184, 0);
    const uint16_t id = 11594, week = 2320;
    const uint32_t ms = 100000;
    memcpy(sol.data() + 4, &id, 2);
    sol[13] = 160;
    memcpy(sol.data() + 14, &week, 2);
    memcpy(sol.data() + 16, &ms, 4);
    const uint32_t type = 16, datum = 61;
    memcpy(sol.data() + 28 + 8, &type, 4);
    // The WGS84 equatorial radius plus 10 m on the X axis, with Y and Z zero, gives latitude 0,
    // longitude 0 and height 10 m, which makes the expected geodetic values easy to check by hand.
    const double x = 6378137.0 + 10.0;
    memcpy(sol.data() + 28 + 12, &x, 8);
    memcpy(sol.data() + 28 + 132, &datum, 4);
    sol[28 + 148] = 12;
    sol[28 + 149] = 9;
    // Another identifier is ignored.
    std::vector<uint8_t> other = sol;
    const uint16_t id2 = 11593;
    memcpy(other.data() + 4, &id2, 2);
    EXPECT_EQ(Process(*dev_, Msg(9, other)), 0);
    // An ignored message still returns 0, so the proof is that the stored identifier is still
    // zero.
    EXPECT_EQ(At<uint16_t>(dev_->Solution(), 4), 0);
    EXPECT_EQ(Process(*dev_, Msg(9, sol)), 0);
    EXPECT_EQ(At<uint16_t>(dev_->Solution(), 4), 11594);

    // The mark comes 10 ms after the solution's 100.000 s. As the velocity is zero, moving the
    // position to the mark time must not change it.
    Process(*dev_, Mark(2320, 100, 10000000));
    const uint8_t* r = dev_->LastRecord();
    EXPECT_EQ(At<uint16_t>(r, 14), 2320);              // the solution's header
    EXPECT_EQ(r[28], 3);
    EXPECT_EQ(r[29], 1);
    EXPECT_EQ(At<uint32_t>(r, 36), 100u);
    // Header and mark part together take 56 bytes, and the second copy must match the first byte
    // for byte.
    EXPECT_EQ(memcmp(r, r + 56, 56), 0);
    EXPECT_EQ(At<uint32_t>(r, 112), 0u);               // computed
    EXPECT_EQ(At<uint32_t>(r, 116), 16u);
    EXPECT_NEAR(At<double>(r, 120), 0.0, 1e-9);
    EXPECT_NEAR(At<double>(r, 128), 0.0, 1e-9);
    // The height is divided between a double and a float, so the test checks their sum and does
    // not depend on how the device splits it.
    EXPECT_NEAR(At<double>(r, 136) + At<float>(r, 144), 10.0, 1e-3);
    EXPECT_EQ(At<uint32_t>(r, 148), 61u);
    // These two bytes come from offsets 176 and 177 of the solution message, the same places they
    // take in the record.
    EXPECT_EQ(r[176], 12);
    EXPECT_EQ(r[177], 9);
}

TEST(EventLogs, HeaderTimeOfTheMark)
{
    // The header time is in whole milliseconds, and the cases fit adding 100000 ns before cutting
    // off. So 999899999 ns stays at 999 ms while 999900000 ns reaches the next second. The first
    // case carries past the last second of the week and becomes week 2321, millisecond 0.
    struct Case {
        uint32_t week, sec, ns;
        uint16_t hWeek;
        uint32_t hMs;
    } cases[] = {
        {2320, 604799, 999999999, 2321, 0},
        {2320, 10, 250, 2320, 10000},
        {2320, 10, 999899999, 2320, 10999},
        {2320, 10, 999900000, 2320, 11000},
    };
    for (const Case& c : cases) {
        uint16_t w = 0;
        uint32_t ms = 0;
        EventHeaderTime(c.week, c.sec, c.ns, &w, &ms);
        EXPECT_EQ(w, c.hWeek) << c.sec << " " << c.ns;
        EXPECT_EQ(ms, c.hMs) << c.sec << " " << c.ns;
    }
}

TEST(EventLogs, FormsOfTheEventRecord)
{
    uint8_t rec[192] = {};
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(rec));
    rec[28] = 3;
    rec[29] = 1;
    const uint32_t week = 2320, sec = 116412, ns = 370000000, all1 = 0xFFFFFFFFu;
    memcpy(rec + 32, &week, 4);
    memcpy(rec + 36, &sec, 4);
    memcpy(rec + 40, &ns, 4);
    memcpy(rec + 48, &all1, 4);
    memcpy(rec + 52, &all1, 4);
    // The copy has to come after the mark fields are filled in, so that both halves of the record
    // agree as they do in one the device builds.
    memcpy(rec + 56, rec, 56);
    const double lat = 35.5, lon = 139.25, h = 10.5;
    const uint32_t type = 16, datum = 61;
    memcpy(rec + 116, &type, 4);
    memcpy(rec + 120, &lat, 8);
    memcpy(rec + 128, &lon, 8);
    memcpy(rec + 136, &h, 8);
    memcpy(rec + 148, &datum, 4);
    rec[176] = 20;
    rec[177] = 18;

    char out[2048];
    int len = 0;
    ASSERT_EQ(FormatEventLog(rec, 192, "COM1", 0x80, out, &len, ZOL_LOG_EVENTMARKB), 0);
    // 28 header bytes, 28 body bytes and a 4 byte CRC.
    ASSERT_EQ(len, 60);
    EXPECT_EQ(At<uint16_t>(reinterpret_cast<uint8_t*>(out), 4), 309);
    EXPECT_EQ(static_cast<uint8_t>(out[7]), 0x80);
    EXPECT_EQ(At<uint16_t>(reinterpret_cast<uint8_t*>(out), 8), 28);
    // The header time is taken from the mark: 116412 s and 370000000 ns make 116412370 ms.
    EXPECT_EQ(At<uint32_t>(reinterpret_cast<uint8_t*>(out), 16), 116412370u);
    // The CRC sits in the last four bytes and covers everything before it, header included.
    EXPECT_EQ(At<uint32_t>(reinterpret_cast<uint8_t*>(out), 56), CalculateCRC32(out, 56));
    len = 0;
    ASSERT_EQ(FormatEventLog(rec, 192, "COM1", 0, out, &len, ZOL_LOG_EVENTALLB), 0);
    // The body of 108 bytes fits the 28 byte mark part once plus the 80 bytes from offset 112 to
    // the end of the record; with header and CRC that is 140.
    ASSERT_EQ(len, 140);
    EXPECT_EQ(At<uint16_t>(reinterpret_cast<uint8_t*>(out), 4), 308);
    EXPECT_EQ(At<uint16_t>(reinterpret_cast<uint8_t*>(out), 8), 108);

    len = 0;
    ASSERT_EQ(FormatEventLog(rec, 192, "COM1", 0, out, &len, ZOL_LOG_EVENTMARKA), 0);
    std::string s(out, static_cast<size_t>(len));
    EXPECT_EQ(s.compare(0, 12, "#EVENTMARKA,"), 0) << s;
    EXPECT_NE(s.find(",2320,116412.370,"), std::string::npos) << s;
    // The all-ones offsets are printed as signed numbers, so a missing period shows as -1,-1 in
    // the text form.
    EXPECT_NE(s.find(";3,1,0,0,2320,116412,370000000,0,-1,-1*"), std::string::npos) << s;
    len = 0;
    ASSERT_EQ(FormatEventLog(rec, 192, "COM1", 0, out, &len, ZOL_LOG_EVENTALLA), 0);
    s.assign(out, static_cast<size_t>(len));
    EXPECT_NE(s.find(";3,1,0,0,2320,116412,370000000,0,-1,-1,SOL_COMPUTED,SINGLE,35.50000000000,139.25000000000,"
                     "10.5000,0.0000,WGS84,0.0000,0.0000,0.0000,0,0.000,0.000,20,18,0,0,0.000,0.000,0.000*"),
              std::string::npos)
        << s;
    const size_t star = s.rfind('*');
    char crc[16];
    // The text CRC covers what lies between the '#' and the '*', leaving both out, hence the start
    // at 1 and the length star - 1. Comparing the whole rest of the string also checks that the
    // line ends right after it.
    snprintf(crc, sizeof crc, "%08x\r\n", CalculateCRC32(s.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(s.substr(star + 1), crc);

    // Bad arguments and other logs give 2 and write nothing.
    len = 0;
    EXPECT_EQ(FormatEventLog(nullptr, 192, "COM1", 0, out, &len, ZOL_LOG_EVENTMARKA), 2);
    // A size of 100 is shorter than the 192 byte record and is refused before anything is written.
    EXPECT_EQ(FormatEventLog(rec, 100, "COM1", 0, out, &len, ZOL_LOG_EVENTMARKA), 2);
    EXPECT_EQ(FormatEventLog(rec, 192, "COM1", 0, out, &len, 42), 2);
    EXPECT_EQ(FormatEventLog(rec, 192, nullptr, 0, out, &len, ZOL_LOG_EVENTMARKA), 2);
    EXPECT_EQ(len, 0);
}

namespace {

// A solution message at 100.000 s of week 2320, at rest on the equator.
std::vector<uint8_t> Solution()
{
    std::vector<uint8_t> sol(184, 0);
    const uint16_t id = 11594, week = 2320;
    const uint32_t ms = 100000;
    memcpy(sol.data() + 4, &id, 2);
    sol[13] = 160;
    memcpy(sol.data() + 14, &week, 2);
    memcpy(sol.data() + 16, &ms, 4);
    const double x = 6378137.0 + 10.0;
    memcpy(sol.data() + 40, &x, 8);
    return sol;
}

// Overwrites a field in place without growing the vector. The width follows from the type of the
// argument, so a double field needs a double such as 1e9 and not an integer.
template <typename T> void PutAt(std::vector<uint8_t>& v, size_t off, T x) { memcpy(v.data() + off, &x, sizeof x); }

} // namespace

// A solution message whose position, velocity, variances or ages are not
// finite or out of range is refused and the kept solution stays; so is a
// mark at a second beyond the week or a nanosecond beyond the second, which
// gives no logs.
TEST_F(EventDevice, SolutionsAndMarksWithValuesOutOfRangeAreRefused)
{
    const double nan = std::nan("");
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(Process(*dev_, Msg(9, Solution())), 0);
    struct Case {
        const char* what;
        // Each case starts as a valid message and gets one bad field below, so a refusal can be
        // put down to that field alone.
        std::vector<uint8_t> sol;
    } cases[] = {
        {"X NaN", Solution()},        {"Y 1e9 m", Solution()},         {"Z infinite", Solution()},
        {"velocity NaN", Solution()}, {"variance NaN", Solution()},    {"age infinite", Solution()},
        {"milliseconds beyond the week", Solution()},
    };
    PutAt(cases[0].sol, 40, nan);
    PutAt(cases[1].sol, 48, 1e9);
    PutAt(cases[2].sol, 56, std::numeric_limits<double>::infinity());
    PutAt(cases[3].sol, 72, nan);
    PutAt(cases[4].sol, 104, nanf);
    PutAt(cases[5].sol, 172, std::numeric_limits<float>::infinity());
    // 604800 s times 1000 is the first millisecond that no longer belongs to the week; 604799999
    // would be the last valid one.
    PutAt(cases[6].sol, 16, 604800000u);
    // Runs on through both loops, so every bad message must raise the device's count by exactly
    // one. ProcessMsg returns 0 for a refused message as well, which is why the return code alone
    // would not show it.
    uint32_t refused = 0;
    for (Case& c : cases) {
        EXPECT_EQ(Process(*dev_, Msg(9, c.sol)), 0) << c.what;
        EXPECT_EQ(dev_->RefusedCount(), ++refused) << c.what;
        EXPECT_EQ(At<double>(dev_->Solution(), 40), 6378137.0 + 10.0) << c.what;
        EXPECT_EQ(At<uint32_t>(dev_->Solution(), 16), 100000u) << c.what;
    }

    Process(*dev_, Mark(2320, 100, 10000000));
    // A good mark first puts second 100 in the record; the refused marks below must leave that
    // value standing.
    EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 36), 100u);
    const struct {
        const char* what;
        uint32_t sec, ns;
    } marks[] = {{"second 604800", 604800, 0}, {"second 0xFFFFFFFF", 0xFFFFFFFFu, 0}, {"1e9 ns", 101, 1000000000u}};
    // The first and last entries sit exactly on the limits: 604800 s is one past the last second
    // of a week, and 1000000000 ns is already a full second.
    for (const auto& m : marks) {
        EXPECT_EQ(Process(*dev_, Mark(2320, m.sec, m.ns)), 0) << m.what;
        EXPECT_EQ(dev_->RefusedCount(), ++refused) << m.what;
        EXPECT_EQ(At<uint32_t>(dev_->LastRecord(), 36), 100u) << m.what;
    }
}

// A device whose name cannot be registered on the bus says so: Init is not
// 0, and the program then ends with status 1 for the service manager.
TEST(EventDeviceInit, FailsWhenTheNameCannotBeRegistered)
{
    CEventDev d;
    EXPECT_NE(d.Init(""), 0);
    // A null name has its own code, 2, the same one ProcessMsg gives for a null message.
    EXPECT_EQ(d.Init(nullptr), 2);
}
