// Log bodies from the engines' solution records, checked byte by byte at
// their offsets so that a layout slip shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "gnss/sollog/SolutionLogBodies.h"

namespace
{
// Copies the bytes out instead of casting the pointer, so a field can be read at any offset
// without alignment or aliasing trouble. T has to be trivially copyable, and off + sizeof(T) has
// to stay inside the body, because nothing here checks the bound.
template <typename T>
T At(const void* pBody, size_t off)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(pBody) + off, sizeof(T));
    return v;
}

uint8_t Byte(const void* pBody, size_t off) { return static_cast<const uint8_t*>(pBody)[off]; }

// An engine solution with every field the bodies read set to a distinct value.
StArtkSolution_t EngineSolution()
{
    StArtkSolution_t s;
    // Clearing the whole record first gives each field that is not set below a known zero, so the
    // results do not depend on stack contents.
    std::memset(&s, 0, sizeof(s));
    // More than four digits on purpose: the bodies have four bytes for the station text, and the
    // tests expect the last four digits, "3456".
    s.uiStationId = 123456;
    s.iStatus = 0;
    s.uiMode = 5;
    s.uiPosType = 50;
    s.afStdNeu_m[0] = 0.011f;
    s.afStdNeu_m[1] = 0.012f;
    s.afStdNeu_m[2] = 0.025f;
    s.dLat = 0.5;
    s.dLon = -1.25;
    s.dHeight = 104.853;
    s.fGdop = 1.9f;
    s.fPdop = 1.6f;
    // Together with the fTdop of 4 this makes a 3-4-5 triangle, so the combined value in the DOP
    // body is exactly 5.0f and can be compared without a tolerance.
    s.fHdop = 3.0f;
    s.fVdop = 1.2f;
    s.fTdop = 4.0f;
    s.usTracked = 31;
    s.usMultiFreq = 17;
    s.usUsed = 3;
    s.ausUsed[0] = 5;
    s.ausUsed[1] = 40;
    s.ausUsed[2] = 190;
    s.fDiffAge_s = 1.5f;
    // Just under three seconds, to tell rounding rules apart: plain truncation would give 2, while
    // the heading body has to give 3. The position body carries the same value unrounded as a
    // float.
    s.fSolAge_s = 2.9996f;
    s.iVelStatus = 0;
    s.iVelType = 9;
    s.fVelLatency_s = 0.25f;
    s.dHorSpeed_mps = 12.75;
    s.dVertSpeed_mps = -0.5;
    s.dTrack_deg = 271.5;
    // Only the low half reaches the bodies, high byte first: 0x12, then 0x34. The upper half is
    // non-zero so that picking the wrong bytes would show.
    s.uiSignalMask = 0xabcd1234u;
    s.fElevMask_deg = 7.5f;
    s.stHeading.fBaselineLen_m = 1.234f;
    s.stHeading.fHeading_deg = 123.25f;
    s.stHeading.fPitch_deg = -2.5f;
    s.stHeading.fHeadingStd_deg = 0.15f;
    s.stHeading.fPitchStd_deg = 0.3f;
    return s;
}

TEST(SolLog, RtkKindToPositionType)
{
    // The index is the kind and the value the position type. Kind 18 is the first one past the
    // mapped range and gives 0, as does kind 0.
    const uint32_t kExpect[19] = {0, 32, 32, 32, 33, 34, 34, 34, 34, 49, 48, 48, 48, 33, 50, 50, 50, 50, 0};
    for (unsigned k = 0; k < 19; ++k) EXPECT_EQ(RtkKindToPosType(k), kExpect[k]) << k;
    // The largest unsigned value is also what a kind of -1 turns into, so the lookup has to check
    // its range before it indexes anything.
    EXPECT_EQ(RtkKindToPosType(0xffffffffu), 0u);
}

TEST(SolLog, StationIdentifierField)
{
    // The expected text is the id modulo 10000 without leading zeros: 99999 gives "9999",
    // 4294967295 gives "7295", and 10000 leaves 0, which is still written as one digit.
    const struct {
        uint32_t id;
        const char* text;
    } kCases[] = {{123456, "3456"}, {7, "7"}, {0, "0"}, {10000, "0"}, {999, "999"},
                  {99999, "9999"}, {1000, "1000"}, {4294967295u, "7295"}};
    for (const auto& c : kCases) {
        char field[5];
        // A non-zero fill shows whether the unused tail of the four-byte field is really cleared.
        // The value 0x7f is positive whether char is signed or not, so the guard comparison below
        // holds on either kind of platform.
        std::memset(field, 0x7f, sizeof(field));
        const int len = FormatStationIdField(field, c.id);
        EXPECT_EQ(len, static_cast<int>(std::strlen(c.text))) << c.id;
        // Compared by length and not as a C string, because a four-digit id fills the field and
        // leaves no room for a terminator.
        EXPECT_EQ(std::memcmp(field, c.text, static_cast<size_t>(len)), 0) << c.id;
        for (int i = len; i < 4; ++i) EXPECT_EQ(field[i], '\0') << c.id;
        EXPECT_EQ(field[4], 0x7f) << c.id;  // nothing written past the field
    }
}

TEST(SolLog, PositionBodyFromTheEngineSolution)
{
    const StArtkSolution_t s = EngineSolution();
    StPositionLogBody_t b;
    // The 0xaa fill makes the zero checks below meaningful: a reserved byte that the call forgot
    // to write would read 0xaa, not 0.
    std::memset(&b, 0xaa, sizeof(b));
    // The result matches the length of the station text: 4 for "3456" here, and 1 for "7" in the
    // next test.
    EXPECT_EQ(FillPositionLogRec(b, s), 4);
    EXPECT_EQ(At<uint32_t>(&b, 0), 0u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 50u);
    EXPECT_NEAR(At<double>(&b, 8), 28.64788975654116, 1e-12);
    // This exact check pins the conversion factor itself. The factor differs from 180/pi at about
    // the thirteenth decimal, so a conversion with the more precise value would pass the tolerance
    // above and fail here.
    EXPECT_EQ(At<double>(&b, 8), 0.5 * 57.295779513082195);
    EXPECT_EQ(At<double>(&b, 16), -1.25 * 57.295779513082195);
    EXPECT_EQ(At<double>(&b, 24), 104.853);
    EXPECT_EQ(At<float>(&b, 32), 0.0f);
    // The four bytes from 36 on hold the value 61 with its low byte first; the base station test
    // reads the same place as one 32-bit word.
    EXPECT_EQ(Byte(&b, 36), 0x3d);
    EXPECT_EQ(Byte(&b, 37), 0);
    EXPECT_EQ(Byte(&b, 38), 0);
    EXPECT_EQ(Byte(&b, 39), 0);
    EXPECT_EQ(At<float>(&b, 40), 0.011f);
    EXPECT_EQ(At<float>(&b, 44), 0.012f);
    EXPECT_EQ(At<float>(&b, 48), 0.025f);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&b) + 52, "3456", 4), 0);
    EXPECT_EQ(At<float>(&b, 56), 1.5f);
    EXPECT_EQ(At<float>(&b, 60), 2.9996f);
    EXPECT_EQ(Byte(&b, 64), 31);
    EXPECT_EQ(Byte(&b, 65), 3);
    EXPECT_EQ(Byte(&b, 66), 3);   // the satellites-in-solution count again
    EXPECT_EQ(Byte(&b, 67), 17);
    EXPECT_EQ(Byte(&b, 68), 0);
    EXPECT_EQ(Byte(&b, 69), 1);   // mode 5
    EXPECT_EQ(Byte(&b, 70), 0x12);
    EXPECT_EQ(Byte(&b, 71), 0x34);
}

TEST(SolLog, PositionBodyOfASolutionNotComputedAndOtherModes)
{
    StArtkSolution_t s = EngineSolution();
    s.iStatus = 1;
    s.uiMode = 4;
    s.uiStationId = 7;
    // Left unfilled, so each value checked below has to be written by the call itself.
    StPositionLogBody_t b;
    EXPECT_EQ(FillPositionLogRec(b, s), 1);
    EXPECT_EQ(At<uint32_t>(&b, 0), 1u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 0u);  // no position type without a solution
    EXPECT_EQ(Byte(&b, 69), 0);          // mode 4
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&b) + 52, "7\0\0\0", 4), 0);
    EXPECT_NEAR(At<double>(&b, 8), 28.64788975654116, 1e-12);
    EXPECT_EQ(At<double>(&b, 8), 0.5 * 57.295779513082195);  // the values still pass
}

TEST(SolLog, CountsBeyondAByteSaturate)
{
    // A plain cast to a byte would wrap 300 to 44 and 256 to 0, making a full sky look almost
    // empty. 255 is the largest count that passes unchanged.
    StArtkSolution_t s = EngineSolution();
    s.usTracked = 300;
    s.usUsed = 256;
    s.usMultiFreq = 255;
    StPositionLogBody_t b;
    FillPositionLogRec(b, s);
    EXPECT_EQ(Byte(&b, 64), 255);
    EXPECT_EQ(Byte(&b, 65), 255);
    EXPECT_EQ(Byte(&b, 67), 255);
}

TEST(SolLog, BaseStationBodyFromTheRtkSolution)
{
    std::unique_ptr<StEpochRec_t> rec(new StEpochRec_t);
    std::memset(rec.get(), 0, sizeof(StEpochRec_t));
    StRtkSolution_t& r = rec->stSolution;
    r.uiMode = 5;
    r.uiPosType = 48;
    r.dLat = 0.5;
    r.dLon = 2.0;
    r.dHeight = -12.5;
    r.afStd[0] = 0.1f;
    r.afStd[1] = 0.2f;
    r.afStd[2] = 0.3f;
    // Four different counts, because this path puts each one in its own byte from 64 to 67,
    // whereas the engine path writes its used count to both 65 and 66.
    r.ausCount[0] = 20;
    r.ausCount[1] = 18;
    r.ausCount[2] = 16;
    r.ausCount[3] = 14;
    r.uiSignalMask = 0x00000f35u;
    r.uiBaseStationId = 4095;
    StPositionLogBody_t b;
    std::memset(&b, 0xaa, sizeof(b));
    FillBaseStationLogRec(b, *rec);
    EXPECT_EQ(At<uint32_t>(&b, 0), 0u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 48u);
    EXPECT_NEAR(At<double>(&b, 8), 28.64788975654116, 1e-12);
    EXPECT_EQ(At<double>(&b, 8), 0.5 * 57.295779513082195);
    EXPECT_EQ(At<double>(&b, 16), 2.0 * 57.295779513082195);
    EXPECT_EQ(At<double>(&b, 24), -12.5);
    EXPECT_EQ(At<uint32_t>(&b, 36), 61u);
    EXPECT_EQ(At<float>(&b, 44), 0.2f);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&b) + 52, "4095", 4), 0);
    // Both ages have to be written as zero over the 0xaa fill; the base station body carries no
    // age from this record.
    EXPECT_EQ(At<float>(&b, 56), 0.0f);
    EXPECT_EQ(At<float>(&b, 60), 0.0f);
    EXPECT_EQ(Byte(&b, 64), 20);
    EXPECT_EQ(Byte(&b, 65), 18);
    EXPECT_EQ(Byte(&b, 66), 16);  // the third count
    EXPECT_EQ(Byte(&b, 67), 14);
    EXPECT_EQ(Byte(&b, 68), 0);
    EXPECT_EQ(Byte(&b, 69), 1);
    EXPECT_EQ(Byte(&b, 70), 0x0f);
    EXPECT_EQ(Byte(&b, 71), 0x35);
}

TEST(SolLog, VelocityBody)
{
    StArtkSolution_t s = EngineSolution();
    StVelocityLogBody_t b;
    std::memset(&b, 0xaa, sizeof(b));
    FillRtkVelLogRec(b, s);
    EXPECT_EQ(At<uint32_t>(&b, 0), 0u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 49u);  // kind 9
    EXPECT_EQ(At<float>(&b, 8), 0.25f);
    EXPECT_EQ(At<float>(&b, 12), 1.5f);   // the differential age
    // The body's order is horizontal speed, track, vertical speed, while the engine record has the
    // track last. Three distinct values reveal a swap.
    EXPECT_EQ(At<double>(&b, 16), 12.75);
    EXPECT_EQ(At<double>(&b, 24), 271.5);
    EXPECT_EQ(At<double>(&b, 32), -0.5);
    EXPECT_EQ(At<uint32_t>(&b, 40), 0u);

    // Each case gives the status, the kind and the expected type. Kinds 0, 18 and -3 lie outside
    // the mapped range and give 0; the negative one becomes a huge number when taken as unsigned.
    // In the last case kind 9 would map to 49, but a non-zero status suppresses the type.
    const struct {
        int32_t status;
        int32_t kind;
        uint32_t type;
    } kCases[] = {{0, 13, 33}, {0, 1, 32}, {0, 17, 50}, {0, 0, 0}, {0, 18, 0}, {0, -3, 0}, {1, 9, 0}};
    for (const auto& c : kCases) {
        s.iVelStatus = c.status;
        s.iVelType = c.kind;
        FillRtkVelLogRec(b, s);
        EXPECT_EQ(At<uint32_t>(&b, 0), static_cast<uint32_t>(c.status));
        EXPECT_EQ(At<uint32_t>(&b, 4), c.type) << c.status << " " << c.kind;
    }
    // The latency word travels bit for bit, even when it is not a number.
    const uint32_t kNan = 0x7fc01234u;
    std::memcpy(&s.fVelLatency_s, &kNan, 4);
    FillRtkVelLogRec(b, s);
    EXPECT_EQ(At<uint32_t>(&b, 8), kNan);
}

TEST(SolLog, HeadingBody)
{
    const StArtkSolution_t s = EngineSolution();
    StHeadingLogBody_t b;
    std::memset(&b, 0xaa, sizeof(b));
    EXPECT_EQ(FillHeadingLogRec(b, s), 4);
    EXPECT_EQ(At<uint32_t>(&b, 0), 0u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 50u);
    EXPECT_EQ(At<float>(&b, 8), 1.234f);
    EXPECT_EQ(At<float>(&b, 12), 123.25f);
    EXPECT_EQ(At<float>(&b, 16), -2.5f);
    // This word has no source in the engine record and has to be cleared explicitly.
    EXPECT_EQ(At<float>(&b, 20), 0.0f);
    EXPECT_EQ(At<float>(&b, 24), 0.15f);
    EXPECT_EQ(At<float>(&b, 28), 0.3f);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&b) + 32, "3456", 4), 0);
    EXPECT_EQ(Byte(&b, 36), 31);
    EXPECT_EQ(Byte(&b, 37), 3);
    EXPECT_EQ(Byte(&b, 38), 3);
    EXPECT_EQ(Byte(&b, 39), 17);
    EXPECT_EQ(Byte(&b, 40), 3);  // 2.9996 s + 0.001, whole seconds
    EXPECT_EQ(Byte(&b, 41), 1);
    EXPECT_EQ(Byte(&b, 42), 0x12);
    EXPECT_EQ(Byte(&b, 43), 0x34);

    // Only the status differs from the record above, so the type falling from 50 to 0 comes from
    // the status alone.
    StArtkSolution_t t = s;
    t.iStatus = 1;
    FillHeadingLogRec(b, t);
    EXPECT_EQ(At<uint32_t>(&b, 0), 1u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 0u);
}

TEST(SolLog, HeadingSolutionAgeStaysWithinAByte)
{
    // The rule is age plus 0.001, cut to whole seconds and held within 0 to 255: 0.9985 becomes
    // 0.9995 and gives 0, 0.9995 becomes 1.0005 and gives 1. Converting a float outside the byte's
    // range, or a NaN, is undefined in C++, so the limits have to be applied before the cast.
    const struct {
        float age;
        uint8_t expect;
    } kCases[] = {{0.0f, 0}, {0.9985f, 0}, {0.9995f, 1}, {254.5f, 254}, {255.0f, 255},
                  {300.0f, 255}, {1e30f, 255}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    StArtkSolution_t s = EngineSolution();
    for (const auto& c : kCases) {
        s.fSolAge_s = c.age;
        StHeadingLogBody_t b;
        FillHeadingLogRec(b, s);
        EXPECT_EQ(Byte(&b, 40), c.expect) << c.age;
    }
}

TEST(SolLog, DopAndSatelliteListBody)
{
    const StArtkSolution_t s = EngineSolution();
    StDopSatListBody_t b;
    std::memset(&b, 0xaa, sizeof(b));
    FillDopSatListRec(b, s);
    EXPECT_EQ(At<float>(&b, 0), 1.9f);
    EXPECT_EQ(At<float>(&b, 4), 1.6f);
    EXPECT_EQ(At<float>(&b, 8), 3.0f);
    EXPECT_EQ(At<float>(&b, 12), 5.0f);  // sqrt(3^2 + 4^2)
    EXPECT_EQ(At<float>(&b, 16), 4.0f);
    EXPECT_EQ(At<float>(&b, 20), 7.5f);
    EXPECT_EQ(At<uint32_t>(&b, 24), 3u);
    EXPECT_EQ(At<uint32_t>(&b, 28), 5u);
    EXPECT_EQ(At<uint32_t>(&b, 32), 40u);
    EXPECT_EQ(At<uint32_t>(&b, 36), 190u);
    // The first entry after the three used satellites is zero despite the 0xaa fill, so the unused
    // tail of the list is cleared.
    EXPECT_EQ(At<uint32_t>(&b, 40), 0u);

    StArtkSolution_t t = s;
    t.iStatus = 1;
    FillDopSatListRec(b, t);
    // b still holds the DOPs and satellites of the previous call, so comparing the whole body
    // proves that the refill wipes old content and not just the count.
    StDopSatListBody_t only;
    std::memset(&only, 0, sizeof(only));
    only.fElevMask_deg = 7.5f;
    EXPECT_EQ(std::memcmp(&b, &only, sizeof(b)), 0);  // the cut-off alone
}

TEST(SolLog, DopListIsClippedToItsSeventyEntries)
{
    StArtkSolution_t s = EngineSolution();
    // Above the 70 entries the body can hold. Copying by this count without a limit would write
    // past the end of the list; the last entry kept is index 69, with the value 100 + 69 = 169.
    s.usUsed = 75;
    for (int k = 0; k < ARTK_SAT_LIST; ++k) s.ausUsed[k] = static_cast<uint16_t>(100 + k);
    StDopSatListBody_t b;
    FillDopSatListRec(b, s);
    EXPECT_EQ(b.uiSatCount, 70u);
    EXPECT_EQ(b.auSat[69], 169u);
}

// An epoch record whose RTK solution lists n satellites and references in
// the given groups.
std::unique_ptr<StEpochRec_t> RtkRecord(uint16_t n)
{
    std::unique_ptr<StEpochRec_t> rec(new StEpochRec_t);
    std::memset(rec.get(), 0, sizeof(StEpochRec_t));
    StRtkSolution_t& r = rec->stSolution;
    r.uiMode = 5;
    r.uiPosType = 50;
    r.uiExtStatus = 259;
    r.ausCount[0] = 24;
    r.ausCount[1] = 22;
    r.ausCount[2] = 21;
    r.ausCount[3] = 19;
    r.uiSignalMask = 0x0000a1b2u;
    for (int k = 0; k < 9; ++k) r.afCov[k] = 0.001f * static_cast<float>(k + 1);
    // Stored without a limit so that a test can claim more satellites than the array holds. The
    // loop below fills the whole array whatever n is.
    r.usSatCount = n;
    for (uint16_t k = 0; k < RTK_SOL_SAT_ENTRIES; ++k) {
        // Entry k is satellite k + 1, which lets a test tell from an index which entry was copied.
        // The kinds run from 9 to 17 and repeat, and the residuals start at -0.01 and rise by
        // 0.001.
        r.astSat[k].usSatIndex = static_cast<uint16_t>(k + 1);
        r.astSat[k].stCombined.uiKind = 9u + k % 9u;
        r.astSat[k].dPhaseResidualSum = 0.001 * k - 0.01;
    }
    return rec;
}

TEST(SolLog, RtkDataBody)
{
    auto rec = RtkRecord(3);
    StRtkSolution_t& r = rec->stSolution;
    // A group yields an entry only if its reference is non-zero and at least one of its three slot
    // counts is non-zero. The four groups cover both ways to fail and two different slots that
    // make a group active.
    r.ausRefSat[0] = 12;   // active through its slot-0 flag
    r.ausSlot0Count[0] = 3;
    r.ausRefSat[1] = 44;   // reference without an active group: no entry
    r.ausRefSat[2] = 0;    // active group without a reference: no entry
    r.ausSlot1Count[2] = 2;
    r.ausRefSat[3] = 175;  // active through its slot-2 flag
    r.ausSlot2Count[3] = 1;
    StRtkDataLogBody_t b;
    std::memset(&b, 0xaa, sizeof(b));
    FillRtkDataLogRec(b, *rec);
    EXPECT_EQ(At<uint32_t>(&b, 0), 0u);
    EXPECT_EQ(At<uint32_t>(&b, 4), 50u);
    EXPECT_EQ(At<uint32_t>(&b, 8), 259u);
    EXPECT_EQ(Byte(&b, 12), 24);
    EXPECT_EQ(Byte(&b, 13), 22);
    EXPECT_EQ(Byte(&b, 14), 21);
    EXPECT_EQ(Byte(&b, 15), 19);
    EXPECT_EQ(Byte(&b, 16), 0);
    EXPECT_EQ(Byte(&b, 17), 1);
    EXPECT_EQ(Byte(&b, 18), 0xa1);
    EXPECT_EQ(Byte(&b, 19), 0xb2);
    EXPECT_EQ(Byte(&b, 20), 5);
    for (size_t o = 21; o < 28; ++o) EXPECT_EQ(Byte(&b, o), 0) << o;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(At<float>(&b, 28 + 4 * static_cast<size_t>(k)), r.afCov[k]) << k;
    for (size_t o = 64; o < 100; ++o) EXPECT_EQ(Byte(&b, o), 0) << o;
    EXPECT_EQ(At<uint32_t>(&b, 100), 12u);
    // Three satellites plus two active references. An assertion that stops the test, because the
    // entry checks below mean nothing if the count is wrong.
    ASSERT_EQ(At<uint32_t>(&b, 104), 5u);
    // Satellites come first, then the active references in group order with kind 20 and a zero
    // residual. The expected residuals are computed in double and then narrowed, as in RtkRecord;
    // float arithmetic could round differently and break the exact comparison.
    const struct {
        uint32_t sat, kind;
        float value;
    } kEntries[] = {{1, 9, -0.01f}, {2, 10, static_cast<float>(0.001 - 0.01)}, {3, 11, static_cast<float>(0.002 - 0.01)},
                    {12, 20, 0.0f}, {175, 20, 0.0f}};
    for (size_t k = 0; k < 5; ++k) {
        // Entries are 12 bytes each and start right after the count at 104, so the fifth one
        // begins at 108 + 48 = 156.
        const size_t o = 108 + 12 * k;
        EXPECT_EQ(At<uint32_t>(&b, o), kEntries[k].sat) << k;
        EXPECT_EQ(At<uint32_t>(&b, o + 4), kEntries[k].kind) << k;
        EXPECT_EQ(At<float>(&b, o + 8), kEntries[k].value) << k;
    }
    for (size_t o = 108 + 12 * 5; o < sizeof(b); ++o) EXPECT_EQ(Byte(&b, o), 0) << o;
}

TEST(SolLog, RtkDataBodyHoldsAtMostSeventyEntries)
{
    // Seventy satellites and two active references would need 72 entries of
    // a body that has room for 70.
    auto rec = RtkRecord(70);
    StRtkSolution_t& r = rec->stSolution;
    r.ausRefSat[0] = 12;
    r.ausSlot0Count[0] = 1;
    r.ausRefSat[3] = 175;
    r.ausSlot0Count[3] = 1;
    StRtkDataLogBody_t b;
    FillRtkDataLogRec(b, *rec);
    EXPECT_EQ(b.uiEntryCount, 70u);
    // Satellites take precedence: the last slot holds satellite 70, and both references are
    // dropped.
    EXPECT_EQ(b.astEntry[69].uiSatIndex, 70u);

    // A count beyond the solution's 70 entries reads only those.
    auto rec2 = RtkRecord(0xffff);
    FillRtkDataLogRec(b, *rec2);
    EXPECT_EQ(b.uiEntryCount, 70u);

    // Sixty-eight satellites leave room for both references.
    auto rec3 = RtkRecord(68);
    // Three groups are active here, each through a different slot, but only two entries are free
    // after 68 satellites. They go in group order to 50 and 80, and 200 finds the table full.
    rec3->stSolution.ausRefSat[1] = 50;
    rec3->stSolution.ausSlot2Count[1] = 4;
    rec3->stSolution.ausRefSat[2] = 80;
    rec3->stSolution.ausSlot1Count[2] = 4;
    rec3->stSolution.ausRefSat[3] = 200;
    rec3->stSolution.ausSlot0Count[3] = 4;
    FillRtkDataLogRec(b, *rec3);
    EXPECT_EQ(b.uiEntryCount, 70u);
    EXPECT_EQ(b.astEntry[68].uiSatIndex, 50u);
    EXPECT_EQ(b.astEntry[69].uiSatIndex, 80u);
}
}  // namespace
