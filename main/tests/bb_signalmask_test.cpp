/*
 * Checks how a satellite number and a signal type become a signal index, and how range
 * observations are filtered with it. The index is the bit number in the three masks of
 * StSignalMask_t and the position in the cutoff and threshold arrays, so a wrong index would make
 * a mask hit another signal. The filter copies the observations that pass to an output array in
 * their order and returns their number. For elevation it also needs the visibility table, which
 * the fixture holds and the tests fill before they apply the masks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "main/bb/SignalMask.h"
#include "devices/testsupport/bb_package_builder.h"

namespace {

// The default of 45 lies above the only threshold used here, so a test that doesn't set fCn0 never
// loses an observation to it.
StRangeObs_t MakeObs(uint16_t sat, unsigned system, unsigned signal, float cn0 = 45.0f)
{
    StRangeObs_t o{};
    o.usSatIndex = sat;
    o.uiTrackStatus = bbtest::Status(system, signal);
    o.fCn0 = cn0;
    o.dPsr = 2.0e7;
    return o;
}

struct IndexCase {
    uint16_t sat;
    unsigned signal;
    unsigned index;
};

TEST(SignalIndex, TableOfConstellationsAndSignalTypes)
{
    // 23 is expected both for a signal type the constellation doesn't have, such as type 1 on
    // satellite 7, and for numbers between or outside the constellations, such as 62 or 224.
    const IndexCase cases[] = {
        {1, 0, 0},     {12, 5, 1},   {12, 6, 3},   {12, 9, 1},    {32, 14, 3},  {7, 17, 2},
        {7, 1, 23},    {7, 18, 23},  {33, 0, 19},  {37, 9, 20},   {35, 14, 22}, {34, 17, 21},
        {33, 5, 23},   {38, 0, 10},  {61, 1, 11},  {45, 5, 11},   {45, 2, 23},  {75, 1, 12},
        {110, 2, 12},  {80, 6, 13},  {80, 12, 13}, {80, 17, 14},  {80, 0, 23},  {161, 0, 4},
        {223, 4, 7},   {170, 5, 8},  {170, 6, 9},  {170, 8, 15},  {170, 12, 17}, {170, 17, 5},
        {170, 21, 6},  {170, 23, 16}, {170, 28, 18}, {170, 3, 23}, {0, 0, 23},  {62, 0, 23},
        {74, 1, 23},   {111, 1, 23}, {120, 0, 23}, {224, 0, 23},
    };
    for (const IndexCase& c : cases) {
        // The system is 0 in every case, so the index has to come from the satellite number, not
        // from the system bits of the status.
        const StRangeObs_t o = MakeObs(c.sat, 0, c.signal);
        EXPECT_EQ(GetSignalIndex(&o), c.index) << "sat " << c.sat << " signal " << c.signal;
    }
    EXPECT_EQ(GetSignalIndex(nullptr), SIGNAL_INDEX_UNKNOWN);
}

class SignalMaskTest : public ::testing::Test {
protected:
    // Starts each test without masks and without reports. The output array is not cleared, so only
    // entries below the returned count have a meaning.
    void SetUp() override
    {
        std::memset(&mask, 0, sizeof(mask));
        std::memset(vis, 0, sizeof(vis));
    }
    int Apply(const std::vector<StRangeObs_t>& in)
    {
        return ApplySignalMasks(in.data(), static_cast<int>(in.size()), &mask, vis, out);
    }
    // The table is indexed by satellite number - 1. A cleared entry has elevation 0, below a
    // cutoff of 15, and yet must count as no report; the time and number set here mark it as
    // filled.
    void SeeSat(unsigned sat, double elevation)
    {
        vis[sat - 1].dTime_s = 2200.0 * 604800;
        vis[sat - 1].stEntry.usSatIndex = static_cast<uint16_t>(sat);
        vis[sat - 1].stEntry.dElevation_deg = elevation;
    }
    StSignalMask_t mask;
    StSatVisTableEntry_t vis[SATVIS_TABLE_SIZE];
    StRangeObs_t out[MAX_RANGE_OBS];
};

TEST_F(SignalMaskTest, ExcludedSignalIsDroppedOthersOfTheSatelliteKept)
{
    // Index 10 is GLONASS signal type 0, so this bit hits satellites 40 and 50 but not GPS
    // satellite 3 with the same type.
    mask.uiExcluded = 1u << 10;
    ASSERT_EQ(Apply({MakeObs(40, 1, 0), MakeObs(40, 1, 1), MakeObs(50, 1, 0), MakeObs(3, 0, 0)}), 2);
    EXPECT_EQ(out[0].usSatIndex, 40);
    EXPECT_EQ(ObsSignalType(out[0].uiTrackStatus), 1u);
    EXPECT_EQ(out[1].usSatIndex, 3);
}

TEST_F(SignalMaskTest, ElevationCutoffUsesTheVisibilityReport)
{
    mask.uiElevationMasked = 1u << 0;
    mask.afElevationCutoff_deg[0] = 15.0f;
    SeeSat(5, 10.0);
    SeeSat(6, 20.0);
    // 5: seen low, dropped; 6: seen high, kept; 7: no report, kept;
    // 5 on L2 (index 1, not masked) kept.
    ASSERT_EQ(Apply({MakeObs(5, 0, 0), MakeObs(6, 0, 0), MakeObs(7, 0, 0), MakeObs(5, 0, 9)}), 3);
    EXPECT_EQ(out[0].usSatIndex, 6);
    EXPECT_EQ(out[1].usSatIndex, 7);
    EXPECT_EQ(out[2].usSatIndex, 5);
}

TEST_F(SignalMaskTest, CutoffAbove90DropsEverySatelliteOfTheSignal)
{
    mask.uiElevationMasked = 1u << 0;
    mask.afElevationCutoff_deg[0] = 91.0f;
    SeeSat(5, 80.0);
    // Satellite 7 has no report and would pass an ordinary cutoff, but above 90 it is dropped too.
    // Its type 5 signal has index 1 and stays.
    EXPECT_EQ(Apply({MakeObs(5, 0, 0), MakeObs(7, 0, 0), MakeObs(7, 0, 5)}), 1);
    EXPECT_EQ(ObsSignalType(out[0].uiTrackStatus), 5u);
}

TEST_F(SignalMaskTest, Cn0ThresholdIsInclusive)
{
    mask.uiCn0Masked = 1u << 0;
    mask.afCn0Threshold_dBHz[0] = 30.0f;
    ASSERT_EQ(Apply({MakeObs(5, 0, 0, 29.5f), MakeObs(6, 0, 0, 30.0f)}), 1);
    EXPECT_EQ(out[0].usSatIndex, 6);
}

TEST_F(SignalMaskTest, InvalidSatellitesSkippedAndOutputCappedAt200)
{
    std::vector<StRangeObs_t> in;
    in.push_back(MakeObs(0, 0, 0));
    in.push_back(MakeObs(224, 0, 0));
    for (int i = 0; i < 250; ++i) in.push_back(MakeObs(static_cast<uint16_t>(1 + i % 32), 0, 0));
    // 250 of the 252 inputs are valid, and the count stops at 200. The two invalid ones in front
    // take no place in the output.
    EXPECT_EQ(Apply(in), 200);
    EXPECT_EQ(out[0].usSatIndex, 1);
}

TEST_F(SignalMaskTest, UnknownSignalWithMaskBit23IsOnlyExcludedByTheExcludedMask)
{
    mask.uiElevationMasked = 1u << 23;
    mask.uiCn0Masked = 1u << 23;
    // Satellite 7 with signal type 1 has index 23, so bit 23 covers the signals without an index
    // of their own.
    EXPECT_EQ(Apply({MakeObs(7, 0, 1)}), 1);
    mask.uiExcluded = 1u << 23;
    EXPECT_EQ(Apply({MakeObs(7, 0, 1)}), 0);
}

}  // namespace
