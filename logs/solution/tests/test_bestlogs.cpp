// Best position and velocity logs and the compact frames: exact bodies and
// frames from a hand-made best-solution record, the header each form
// stamps, the fixed-position gate, station and packed-word printing, and the
// worked values of the frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/best/BestLogs.h"
#include "logs/solution/compact/CompactFrames.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "common/util/zol_util.h"

namespace {

// Clearing first leaves the fields not set here at zero. The name is copied without a length
// check, so it must fit szPortName with its terminator.
StLogOutPort_t Port(uint8_t addr = 0xC0, const char* name = "COM1")
{
    StLogOutPort_t p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szPortName, name);
    p.ucPortAddr = addr;
    p.ucActive = 1;
    return p;
}

// The environment's epoch, which the record refers to.
void SetEpoch(uint16_t week, uint32_t ms, uint8_t status = 160, uint16_t leap = 18)
{
    StRangeEpochHeader_t& h = TestLogContext().stRangeEpoch.stHeader;
    // The initialiser runs first because the assignments below override some of what it fills in.
    // Calling it later would lose them.
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&h));
    h.usMsgId = 43;
    h.usSequence = 3;
    h.ucTimeStatus = status;
    h.usWeek = week;
    h.uiMsOfWeek = ms;
    h.uiTimeStamp_ms = 1000;
    h.usLeapSec = leap;
    // The leap-second count goes into both the epoch header and the context, so a handler sees the
    // same value whichever source it consults.
    TestLogContext().iLeapSeconds = leap;
}

// A complete, valid single-point record on the primary epoch. The tests' expected texts and
// numbers are worked out from these values, so changing one here means recalculating the bodies
// and frames below.
StBestSolution_t Record()
{
    StBestSolution_t r;
    InitBestSolution(&r);
    r.uiEpochRef = BEST_EPOCH_PRIMARY;
    r.uiSource = BEST_SOURCE_SINGLE_POINT;
    StPositionStatus_t& p = r.stPos;
    p.uiSolStatus = 0;
    p.uiPosType = 16;
    p.dLat_deg = 31.123456789;
    p.dLon_deg = 121.5;
    p.dHeight_m = 12.25;
    p.fUndulation_m = 9.5f;
    p.uiDatumId = 61;
    p.fLatStd_m = 1.25f;
    p.fLonStd_m = 0.75f;
    p.fHeightStd_m = 2.5f;
    memcpy(p.acStationId, "12\0\0", 4);
    p.ucTracked = 20;
    p.ucUsed = 18;
    p.ucSigCount1 = 17;
    p.ucSigCount2 = 16;
    p.ucExtStatus = 6;
    p.ucGalBdsMask = 0x0a;
    p.ucGpsGloMask = 0x33;
    // The copy is taken once the first block is complete, so the two differ only in position type.
    // Type 1 is what later prints as FIXEDPOS. Later edits to stPos do not reach stPos1.
    r.stPos1 = p;
    r.stPos1.uiPosType = 1;
    r.stVel.uiSolStatus = 0;
    r.stVel.uiVelType = 8;
    r.stVel.fLatency_s = 0.5f;
    r.stVel.dHorSpeed_mps = 2.0;
    r.stVel.dTrack_deg = 359.0;
    r.stVel.dVertSpeed_mps = 0.5;
    // Two 16-bit halves in one word, 200 above and 50 below. The ASCII velocity logs print each
    // half as five decimal digits, giving 0020000050.
    r.stVel.uiDriftWord = (200u << 16) | 50u;
    StBestXyz_t& x = r.stXyz;
    x.uiPosStatus = 0;
    x.uiPosType = 16;
    x.adPos_m[0] = -2850000.125;
    x.adPos_m[1] = 4650000.5;
    x.adPos_m[2] = 3280000.25;
    x.afPosStd_m[0] = x.afPosStd_m[1] = x.afPosStd_m[2] = 1.5f;
    x.uiVelStatus = 0;
    x.uiVelType = 8;
    // Only the first velocity component is set. The other two keep what InitBestSolution() gave
    // them and print as 0.0000.
    x.adVel_mps[0] = 0.01;
    x.fVelLatency_s = 0.5f;
    x.ucTracked = 20;
    x.ucUsed = 18;
    x.ucExtStatus = 6;
    x.ucGalBdsMask = 0x0a;
    x.ucGpsGloMask = 0x33;
    r.stDop.fHdop = 0.875f;
    r.stDop.fPdop = 1.625f;
    r.afEllipse[0] = 1.5f;
    r.afEllipse[1] = 2.25f;
    r.afEllipse[2] = 1.75f;
    r.afEllipse[3] = 90.0f;
    return r;
}

typedef int (*Handler)(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*);

// Runs one handler and returns its output as a copy, because the static buffer is overwritten by
// the next call. A nonzero result gives an empty string, and the code itself is available through
// result. The port is taken by value, so a handler cannot alter the caller's.
std::string Call(Handler h, const StBestSolution_t& r, int* result = nullptr, StLogOutPort_t port = Port())
{
    static char out[ZOL_LOG_SEND_BUFFER];
    int len = 0;
    // The handler writes behind ZOL_LOG_BUF_HEADER reserved bytes, so the output is read back from
    // that same offset.
    const int rc = h(&r, sizeof r, &port, out + ZOL_LOG_BUF_HEADER, &len, nullptr);
    if (result != nullptr) *result = rc;
    return rc == 0 ? std::string(out + ZOL_LOG_BUF_HEADER, static_cast<size_t>(len)) : std::string();
}

// Body of an ASCII log: between ';' and '*'.
std::string Body(const std::string& line)
{
    const size_t a = line.find(';'), b = line.rfind('*');
    return a == std::string::npos || b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
}

// Splits the header at commas, starting after the '#' and stopping at the ';'. Index 0 is the log
// name, 1 the port, 5 the week and 6 the seconds of week.
std::vector<std::string> HeaderFields(const std::string& line)
{
    std::vector<std::string> f;
    std::string cur;
    for (size_t i = 1; i < line.size() && line[i] != ';'; ++i) {
        if (line[i] == ',') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += line[i];
        }
    }
    // The last field has no comma after it, so it is added here.
    f.push_back(cur);
    return f;
}

// Copies the bytes out because frame fields need not be aligned for T. Values are read in the
// host's byte order, and nothing checks the range: off plus the size of T must lie within the
// string.
template <typename T> T At(const std::string& s, size_t off)
{
    T v;
    memcpy(&v, s.data() + off, sizeof v);
    return v;
}

class BestLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 116400000 ms is 116400 s into the week, which is Monday 08:20:00 GPS time.
        SetEpoch(2320, 116400000);
        // Kind 0 means no fixed position, so the BESTPOS1 and BESTVEL1 forms stay silent until a
        // test sets kind 3.
        memset(&TestLogContext().stPvtSolutionSet.stFix, 0, sizeof(StFixPosition_t));
        // The DRU handler remembers a reference position between calls. Without this reset its
        // results would depend on which tests ran earlier.
        ResetDruReference();
    }
};

} // namespace

// The same station bytes appear in two ways: BESTPOSA and BESTXYZA print a zero-padded \"0012\",
// while BESTPOS2A prints the characters \"12\". The velocity forms share one body and differ only
// in the log name.
TEST_F(BestLogs, AsciiBodiesPrintEveryFieldWithItsFormat)
{
    const StBestSolution_t r = Record();
    struct Case {
        Handler h;
        const char* name;
        const char* body;
    } cases[] = {
        {Log_BESTPOSA, "BESTPOSA",
         "SOL_COMPUTED,SINGLE,31.12345678900,121.50000000000,12.2500,9.5000,WGS84,1.2500,0.7500,2.5000,\"0012\","
         "0.000,0.000,20,18,17,16,0,06,0a,33"},
        {Log_BESTXYZA, "BESTXYZA",
         "SOL_COMPUTED,SINGLE,-2850000.1250,4650000.5000,3280000.2500,1.5000,1.5000,1.5000,SOL_COMPUTED,"
         "DOPPLER_VELOCITY,0.0100,0.0000,0.0000,0.0000,0.0000,0.0000,\"0012\",0.500,0.000,0.000,20,18,0,0,0,06,a,33"},
        {Log_BESTVELA, "BESTVELA", "SOL_COMPUTED,DOPPLER_VELOCITY,0.500,0.000,2.0000,359.000000,0.5000,0020000050"},
        {Log_BESTPOS2A, "BESTPOS2A",
         "SOL_COMPUTED,SINGLE,31.12345678900,121.50000000000,12.2500,9.5000,WGS84,1.2500,0.7500,2.5000,\"12\","
         "0.000,0.000,20,18,17,16,0,06,0a,33"},
        {Log_BESTVEL2A, "BESTVEL2A", "SOL_COMPUTED,DOPPLER_VELOCITY,0.500,0.000,2.0000,359.000000,0.5000,0020000050"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string s = Call(c.h, r);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(Body(s), c.body);
        EXPECT_EQ(HeaderFields(s)[0], c.name);
        EXPECT_EQ(HeaderFields(s)[1], "COM1");
        EXPECT_EQ(HeaderFields(s)[5], "2320");
        EXPECT_EQ(HeaderFields(s)[6], "116400.000");
        // CRC-32 of everything between '#' and '*', lower-case hex, CR LF.
        const size_t star = s.rfind('*');
        char crc[16];
        // Counting star - 1 bytes from index 1 leaves out both the '#' and the '*'. Comparing the
        // whole rest of the line also proves that nothing follows the CR LF.
        snprintf(crc, sizeof crc, "%08x\r\n", CalculateCRC32(s.data() + 1, static_cast<int>(star - 1)));
        EXPECT_EQ(s.substr(star + 1), crc);
    }
}

// The number form reads leading digits and stops at the first other character: \"4X5\" becomes
// 0004 and \"AB\" becomes 0000. The character form prints up to the first zero byte, or all four
// bytes when there is none, as with \"9876\".
TEST_F(BestLogs, StationFieldAsNumberOrAsCharacters)
{
    StBestSolution_t r = Record();
    struct Case {
        const char station[4];
        const char* bestpos;  // BESTPOSA and BESTXYZA
        const char* bestpos2; // BESTPOS1A and BESTPOS2A
    } cases[] = {
        {{'1', '2', 0, 0}, "\"0012\"", "\"12\""},
        {{'A', 'B', 0, 0}, "\"0000\"", "\"AB\""},
        {{'9', '8', '7', '6'}, "\"9876\"", "\"9876\""},
        {{'4', 'X', '5', 0}, "\"0004\"", "\"4X5\""},
    };
    // BESTPOS1A gives no output unless the fix kind is 3.
    TestLogContext().stPvtSolutionSet.stFix.ulKind = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bestpos2);
        // BESTPOS1A reads stPos1 and the other three logs read stPos, so both blocks need the
        // station.
        memcpy(r.stPos.acStationId, c.station, 4);
        memcpy(r.stPos1.acStationId, c.station, 4);
        // The commas on both sides make this match a whole field and not part of a longer one.
        EXPECT_NE(Body(Call(Log_BESTPOSA, r)).find(std::string(",") + c.bestpos + ","), std::string::npos);
        EXPECT_NE(Body(Call(Log_BESTXYZA, r)).find(std::string(",") + c.bestpos + ","), std::string::npos);
        EXPECT_NE(Body(Call(Log_BESTPOS1A, r)).find(std::string(",") + c.bestpos2 + ","), std::string::npos);
        EXPECT_NE(Body(Call(Log_BESTPOS2A, r)).find(std::string(",") + c.bestpos2 + ","), std::string::npos);
    }
}

// Each message is a 28-byte header, the body and a 4-byte CRC, so BESTPOSB has 28 + 72 + 4 = 104
// bytes. BESTPOSB and BESTPOS2B share identifier 42 and are told apart by the type byte, as are
// BESTVELB and BESTVEL2B with 99.
TEST_F(BestLogs, BinaryFormsCarryIdentifierTypeLengthAndTheSelectedBlock)
{
    const StBestSolution_t r = Record();
    TestLogContext().stPvtSolutionSet.stFix.ulKind = 3;
    struct Case {
        Handler h;
        uint16_t id;
        uint8_t type;
        size_t bodyLen;
        // Null for BESTXYZB, whose body is not a plain copy of one record block. The station check
        // after the loop covers the part that comes from elsewhere.
        const void* block;
    } cases[] = {
        {Log_BESTPOSB, 42, 0, 72, &r.stPos},   {Log_BESTPOS1B, 2060, 0, 72, &r.stPos1},
        {Log_BESTPOS2B, 42, 1, 72, &r.stPos},  {Log_BESTXYZB, 241, 0, 112, nullptr},
        {Log_BESTVELB, 99, 0, 44, &r.stVel},   {Log_BESTVEL1B, 2061, 0, 44, &r.stVel},
        {Log_BESTVEL2B, 99, 1, 44, &r.stVel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string s = Call(c.h, r, nullptr, Port(0x80));
        ASSERT_EQ(s.size(), 28 + c.bodyLen + 4);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), 0xAA);
        EXPECT_EQ(At<uint16_t>(s, 4), c.id);
        EXPECT_EQ(static_cast<uint8_t>(s[6]), c.type);
        EXPECT_EQ(static_cast<uint8_t>(s[7]), 0x80);
        EXPECT_EQ(At<uint16_t>(s, 8), c.bodyLen);
        EXPECT_EQ(At<uint16_t>(s, 14), 2320);
        EXPECT_EQ(At<uint32_t>(s, 16), 116400000u);
        if (c.block != nullptr) {
            EXPECT_EQ(memcmp(s.data() + 28, c.block, c.bodyLen), 0);
        }
        // Here the CRC starts at the very first byte of the header, unlike the ASCII form, which
        // leaves out its leading '#'.
        EXPECT_EQ(At<uint32_t>(s, 28 + c.bodyLen), CalculateCRC32(s.data(), static_cast<int>(28 + c.bodyLen)));
    }
    // BESTXYZB carries the first position block's station in its own field.
    const std::string x = Call(Log_BESTXYZB, r);
    // The explicit length of 4 keeps the two trailing zero bytes in the comparison.
    EXPECT_EQ(std::string(x.data() + 28 + 88, 4), std::string("12\0\0", 4));
}

TEST_F(BestLogs, FixedPositionLogsOnlyWhileAPositionIsFixed)
{
    const StBestSolution_t r = Record();
    // Kinds 0 to 2 must all close the gate. The refusal is result 1 with no output, while BESTPOSA
    // still answers for the same record.
    for (uint32_t kind : {0u, 1u, 2u}) {
        TestLogContext().stPvtSolutionSet.stFix.ulKind = kind;
        for (Handler h : {Log_BESTPOS1A, Log_BESTPOS1B, Log_BESTVEL1A, Log_BESTVEL1B}) {
            int rc = -1;
            EXPECT_TRUE(Call(h, r, &rc).empty());
            EXPECT_EQ(rc, 1) << kind;
        }
        EXPECT_FALSE(Call(Log_BESTPOSA, r).empty());
    }
    TestLogContext().stPvtSolutionSet.stFix.ulKind = 3;
    // FIXEDPOS comes from type 1 in stPos1. BESTPOSA prints SINGLE for this same record because it
    // reads stPos.
    EXPECT_NE(Body(Call(Log_BESTPOS1A, r)).find(",FIXEDPOS,"), std::string::npos);
}

TEST_F(BestLogs, BadArgumentsAndUnfilledRecords)
{
    StBestSolution_t r = Record();
    StLogOutPort_t port = Port();
    char out[512];
    int len = 0;
    // The handlers are called directly because Call() cannot pass a null pointer or a wrong
    // length. Result 2 marks a bad argument, and the output length must stay 0.
    for (Handler h : {Log_BESTPOSA, Log_BESTPOSB, Log_BESTXYZA, Log_BESTVELB}) {
        EXPECT_EQ(h(nullptr, sizeof r, &port, out, &len, nullptr), 2);
        EXPECT_EQ(h(&r, -1, &port, out, &len, nullptr), 2);
        EXPECT_EQ(h(&r, sizeof r, nullptr, out, &len, nullptr), 2);
        EXPECT_EQ(h(&r, sizeof r, &port, nullptr, &len, nullptr), 2);
        EXPECT_EQ(h(&r, 72, &port, out, &len, nullptr), 2); // shorter than the record
        EXPECT_EQ(len, 0);
    }
    // A datum outside 1-86 prints ERROR; a record never filled prints its
    // initial statuses.
    r.stPos.uiDatumId = 87;
    EXPECT_NE(Body(Call(Log_BESTPOSA, r)).find(",ERROR,"), std::string::npos);
    StBestSolution_t empty;
    InitBestSolution(&empty);
    empty.uiEpochRef = BEST_EPOCH_PRIMARY;
    EXPECT_EQ(Body(Call(Log_BESTVELA, empty)), "INSUFFICIENT_OBS,NONE,0.000,0.000,0.0000,0.000000,0.0000,0000000000");
    // A record of no epoch has no header to stamp.
    empty.uiEpochRef = BEST_EPOCH_NONE;
    // BestSolutionEpoch() returns null for this reference. The result is 1, nothing to send, and
    // not the 2 of a bad argument. Starting at -1 shows that the handler's result really arrived.
    int rc = -1;
    EXPECT_TRUE(Call(Log_BESTPOSA, empty, &rc).empty());
    EXPECT_EQ(rc, 1);
}

// The port name is part of the header, and the CRC covers the header. One record therefore gives
// equal bodies but different check values on two ports, so a finished line cannot be reused for
// another port.
TEST_F(BestLogs, TwoPortsGetTheirOwnNameAndCheckValue)
{
    const StBestSolution_t r = Record();
    const std::string a = Call(Log_BESTPOSA, r, nullptr, Port(0xC0, "COM1"));
    const std::string b = Call(Log_BESTPOSA, r, nullptr, Port(0xC1, "COM2"));
    EXPECT_EQ(HeaderFields(b)[1], "COM2");
    EXPECT_EQ(Body(a), Body(b));
    EXPECT_NE(a.substr(a.rfind('*')), b.substr(b.rfind('*')));
}

// ---- compact frames --------------------------------------------------------------

TEST_F(BestLogs, PruFrameOfTheWorkedLatitude)
{
    StBestSolution_t r = Record();
    std::string f = Call(Log_PRU, r);
    // One lead byte, three letters, eight payload bytes, a check byte and an end byte make 14. The
    // check value covers the payload only.
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0xFE);
    EXPECT_EQ(f.substr(1, 3), "PRU");
    // Degrees times 1e7, rounded: 31.123456789 gives 311234567.89, which becomes 311234568.
    // Truncation would end in 567.
    EXPECT_EQ(At<int32_t>(f, 4), 311234568);
    EXPECT_EQ(At<int32_t>(f, 8), 1215000000);
    EXPECT_EQ(static_cast<uint8_t>(f[12]), CalculateCRC256(f.data() + 4, 8));
    EXPECT_EQ(static_cast<uint8_t>(f[13]), 0xFF);
    // Negative values round away from zero too.
    r.stPos.dLat_deg = -31.123456789;
    EXPECT_EQ(At<int32_t>(Call(Log_PRU, r), 4), -311234568);
    // A nonzero solution status still produces a frame, but with both coordinates zero.
    r.stPos.uiSolStatus = 1;
    f = Call(Log_PRU, r);
    EXPECT_EQ(At<int32_t>(f, 4), 0);
    EXPECT_EQ(At<int32_t>(f, 8), 0);
}

TEST_F(BestLogs, VelFrameTrackAndSpeed)
{
    const StBestSolution_t r = Record();
    const std::string f = Call(Log_VEL, r);
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f.substr(1, 3), "VEL");
    EXPECT_EQ(static_cast<uint8_t>(f[4]), CompactSequence(2320, 116400000));
    EXPECT_EQ(static_cast<uint8_t>(f[5]), 63);
    // The unit is 1e-4 radian: 359 degrees is 6.26573 rad, sent as 62657.
    EXPECT_EQ(At<uint16_t>(f, 6), 0xF4C1); // 359 degrees: 62657
    EXPECT_EQ(At<uint16_t>(f, 8), 200);
    EXPECT_EQ(At<uint16_t>(f, 10), 0xFFFF);
    // Without fine time the payload is all zero.
    SetEpoch(2320, 116400000, 20);
    const std::string z = Call(Log_VEL, r);
    // The eight payload bytes include the sequence byte, so that is zeroed as well.
    EXPECT_EQ(z.substr(4, 8), std::string(8, '\0'));
}

// Milliseconds are cut to whole tenths, so 99 ms still counts as 0, and 25000 ms is 250 tenths and
// wraps to 0. A week holds 6048000 tenths, a multiple of 250, so the count runs on without a jump
// when the week changes.
TEST_F(BestLogs, SequenceByteCountsTenthsOfASecondModulo250)
{
    struct Case {
        uint16_t week;
        uint32_t ms;
        uint8_t seq;
    } cases[] = {{0, 0, 0}, {0, 99, 0}, {0, 100, 1}, {0, 24900, 249}, {0, 25000, 0}, {1, 0, 6048000 % 250},
                 {2320, 116400000, static_cast<uint8_t>((2320ull * 6048000 + 1164000) % 250)}};
    for (const Case& c : cases) EXPECT_EQ(CompactSequence(c.week, c.ms), c.seq) << c.week << " " << c.ms;
}

TEST_F(BestLogs, DruChangesSinceTheLastWholeSecond)
{
    StBestSolution_t r = Record();
    // Before any whole second: zero changes and no sub-second byte.
    SetEpoch(2320, 345599900);
    std::string f = Call(Log_DRU, r);
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f.substr(5, 7), std::string(7, '\0'));
    // A whole second, so this call stores the current position as the reference. The calls after
    // it measure their changes from here, which makes the order of the steps essential.
    SetEpoch(2320, 345600000);
    f = Call(Log_DRU, r);
    EXPECT_EQ(f.substr(5, 7), std::string(7, '\0'));
    // 200 ms later, 1e-5 arc-second units north and west.
    SetEpoch(2320, 345600200);
    r.stPos.dLat_deg += 0.5 / 3600.0;
    r.stPos.dLon_deg -= 0.25 / 3600.0;
    f = Call(Log_DRU, r);
    // 200 ms are sent as 40, so one step of this byte is 5 ms.
    EXPECT_EQ(static_cast<uint8_t>(f[5]), 40);
    // Joins three bytes, lowest first, and extends the sign from bit 23. For example 0xFF9E58 is
    // 16752216, and taking off 0x1000000 gives -25000.
    auto s24 = [&](size_t o) {
        int32_t v = static_cast<uint8_t>(f[o]) | (static_cast<uint8_t>(f[o + 1]) << 8) |
                    (static_cast<uint8_t>(f[o + 2]) << 16);
        return (v & 0x800000) != 0 ? v - 0x1000000 : v;
    };
    // 0.5 arc-seconds are 50000 units of 1e-5, and 0.25 arc-seconds west are -25000.
    EXPECT_EQ(s24(6), 50000);
    EXPECT_EQ(s24(9), -25000);
    // No solution: the changes stay 0, the time still counts.
    r.stPos.uiSolStatus = 1;
    f = Call(Log_DRU, r);
    EXPECT_EQ(static_cast<uint8_t>(f[5]), 40);
    EXPECT_EQ(f.substr(6, 6), std::string(6, '\0'));
}

TEST_F(BestLogs, PosFrameTimeQualityAndDifferentialFields)
{
    StBestSolution_t r = Record();
    // Tuesday 12:00:18 GPS time is 12:00:00 UTC.
    SetEpoch(2320, 2 * 86400000u + 12 * 3600000u + 18000u);
    std::string f = Call(Log_POS, r);
    ASSERT_EQ(f.size(), 57u);
    EXPECT_EQ(f.substr(1, 3), "POS");
    // The payload is cut out without the four lead bytes, so the offsets below count from its
    // start.
    const std::string p = f.substr(4, 51);
    // Days since the Unix epoch: GPS time starts 3657 days after it, and Tuesday is day 2 of the
    // week.
    EXPECT_EQ(At<uint16_t>(p, 1), 2320 * 7 + 2 + 3657);
    // Time of day in tenths of a millisecond, after the 18 leap seconds are taken off.
    EXPECT_EQ(At<uint32_t>(p, 3), 12u * 3600u * 10000u);
    // Degrees times 1e16 need 64 bits. Even 180 degrees gives 1.8e18, which is within the signed
    // range.
    EXPECT_EQ(At<int64_t>(p, 7), static_cast<int64_t>(31.123456789 * 1e16));
    EXPECT_EQ(At<int64_t>(p, 15), 1215000000000000000LL);
    // Height plus undulation in micrometres: 12.25 + 9.5 = 21.75 m.
    EXPECT_EQ(At<int64_t>(p, 23), 21750000);
    EXPECT_EQ(static_cast<uint8_t>(p[31]), 0x12); // GPS and GLONASS, single point
    EXPECT_EQ(static_cast<uint8_t>(p[32]), 63);
    EXPECT_EQ(static_cast<uint8_t>(p[33]), 18);
    // The DOP values are sent in hundredths and rounded: 0.875 gives 87.5 and then 88, and 1.625
    // gives 163.
    EXPECT_EQ(At<int16_t>(p, 34), 88);
    EXPECT_EQ(At<int16_t>(p, 36), 163);
    EXPECT_EQ(At<int32_t>(p, 38), 950);
    EXPECT_EQ(static_cast<uint8_t>(p[42]), 0);
    EXPECT_EQ(At<uint16_t>(p, 43), 0xFFFF);
    EXPECT_EQ(At<uint16_t>(p, 45), 0xFFFF);
    EXPECT_EQ(p.substr(47), std::string(4, '\xFF'));
    EXPECT_EQ(static_cast<uint8_t>(f[55]), CalculateCRC256(p.data(), 51));

    // Quality byte by type and signals.
    struct Case {
        uint32_t status, type;
        uint8_t mask, quality, diff;
    } cases[] = {{0, 50, 0x33, 0x42, 1}, {0, 17, 0x01, 0x20, 1}, {0, 18, 0x10, 0x21, 1}, {0, 32, 0x01, 0x50, 1},
                 {0, 49, 0x30, 0x51, 1}, {0, 16, 0x07, 0x10, 0}, {1, 50, 0x33, 0x02, 0}, {0, 16, 0x00, 0xFF, 0}};
    for (const Case& c : cases) {
        r.stPos.uiSolStatus = c.status;
        r.stPos.uiPosType = c.type;
        r.stPos.ucGpsGloMask = c.mask;
        r.stPos.fDiffAge_s = 2.567f;
        const std::string q = Call(Log_POS, r).substr(4, 51);
        EXPECT_EQ(static_cast<uint8_t>(q[31]), c.quality) << c.type;
        EXPECT_EQ(static_cast<uint8_t>(q[42]), c.diff) << c.type;
        if (c.diff != 0) {
            // Station 12 sits above the four signal bits: for quality 0x42 the word is 2 + 12 * 16
            // = 194.
            EXPECT_EQ(At<uint16_t>(q, 43), (c.quality & 0x0F) | (12 << 4)) << c.type;
            // The age of 2.567 s is cut, not rounded, to 256 hundredths.
            EXPECT_EQ(At<uint16_t>(q, 45), 256) << c.type;
        }
        if (c.status != 0) {
            EXPECT_EQ(At<int64_t>(q, 7), 0);
        }
    }
}

TEST_F(BestLogs, PosFrameInTheFirstSecondsOfAWeekReportsTheSaturdayBefore)
{
    const StBestSolution_t r = Record();
    SetEpoch(2320, 5000); // 18 leap seconds back: Saturday 23:59:47 UTC
    const std::string p = Call(Log_POS, r).substr(4, 51);
    // 5 s minus 18 s is -13 s, so the day has to step back along with the time of day. Day 6 of
    // week 2319 is the day before day 0 of week 2320.
    EXPECT_EQ(At<uint16_t>(p, 1), 2319 * 7 + 6 + 3657);
    EXPECT_EQ(At<uint32_t>(p, 3), (86400000u - 13000u) * 10u);
    // A receiver count below 18 falls back to the baseband's, else to 18.
    EXPECT_EQ(LeapSecondsOrDefault(18, 0), 18);
    EXPECT_EQ(LeapSecondsOrDefault(19, 0), 19);
    EXPECT_EQ(LeapSecondsOrDefault(0, 19), 19);
    EXPECT_EQ(LeapSecondsOrDefault(0, 17), 18);
}

TEST_F(BestLogs, GpnFrameOfTheErrorStatistics)
{
    const StBestSolution_t r = Record();
    const std::string p = Call(Log_GPN, r).substr(4, 15);
    EXPECT_EQ(static_cast<uint8_t>(p[0]), CompactSequence(2320, 116400000));
    // The first three ellipse values and the three deviations are in hundredths, so 1.5 gives 150.
    // The 90-degree angle is in 1e-4 radian and cut: 15707.96 becomes 15707.
    const uint16_t want[7] = {150, 225, 175, 15707, 125, 75, 250};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(At<uint16_t>(p, 1 + 2 * i), want[i]) << i;
}

// Unlike the BEST logs, which answer 2 to null data, these frames are still sent with result 0 and
// a zeroed payload. Only a null output buffer is refused.
TEST_F(BestLogs, CompactFramesOfAnUnreadableRecordCarryZeroPayloads)
{
    StLogOutPort_t port = Port();
    char out[256];
    for (Handler h : {Log_PRU, Log_VEL, Log_DRU, Log_POS, Log_GPN}) {
        int len = 0;
        EXPECT_EQ(h(nullptr, 840, &port, out, &len, nullptr), 0);
        ASSERT_GE(len, 14);
        // The payload is the length less six bytes: four in front, then the check byte and the end
        // byte.
        EXPECT_EQ(std::string(out + 4, static_cast<size_t>(len - 6)), std::string(static_cast<size_t>(len - 6), '\0'));
        EXPECT_EQ(h(nullptr, 840, &port, nullptr, &len, nullptr), 2);
    }
}

TEST_F(BestLogs, OdoCodeFrameOfLocalTimeAndSpeed)
{
    StBestSolution_t r = Record();
    // 2026-03-01 (Sunday) 20:30:45 UTC is 2026-03-02 04:30:45 local time.
    short week = 0;
    double sow = 0;
    ASSERT_EQ(UTCToGPSTime(&week, &sow, 2026, 3, 1, 20, 30, 45), 1);
    // The converted time carries no leap seconds, so 18000 ms are added to make it GPS time. The
    // handler takes them off again before it forms the local time.
    SetEpoch(static_cast<uint16_t>(week), static_cast<uint32_t>(std::llround(sow * 1000.0)) + 18000u);
    TestLogContext().uiOdoCodeWord = 2;
    const std::string f = Call(Log_ODOCODEB, r);
    ASSERT_EQ(f.size(), 24u);
    const uint8_t head[8] = {0xAA, 0x44, 0xB1, 1, 12, 0, 0, 0};
    EXPECT_EQ(memcmp(f.data(), head, 8), 0);
    EXPECT_EQ(At<uint16_t>(f, 8), 2);
    EXPECT_EQ(static_cast<uint8_t>(f[10]), 45);
    EXPECT_EQ(static_cast<uint8_t>(f[11]), 30);
    // 20:30 UTC plus 8 hours passes midnight, so the hour is 4 and the day moves from 1 to 2. The
    // year is sent as its last two digits.
    EXPECT_EQ(static_cast<uint8_t>(f[12]), 4);
    EXPECT_EQ(static_cast<uint8_t>(f[13]), 2);
    EXPECT_EQ(static_cast<uint8_t>(f[14]), 3);
    EXPECT_EQ(static_cast<uint8_t>(f[15]), 26);
    // sqrt(2^2 + 0.5^2) m/s = 74.2 tenths of km/h.
    EXPECT_EQ(At<uint32_t>(f, 16), 74u);
    EXPECT_EQ(At<uint32_t>(f, 20), CalculateCRC32(f.data(), 20));
    // No velocity: nothing sent.
    r.stVel.uiSolStatus = 1;
    int rc = -1;
    EXPECT_TRUE(Call(Log_ODOCODEB, r, &rc).empty());
    EXPECT_EQ(rc, 1);
}
