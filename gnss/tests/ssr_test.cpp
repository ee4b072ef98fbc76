/*
 * Checks how SSR orbit and clock corrections are looked up, timed, turned into Earth-fixed offsets
 * and projected onto the range. The fixture builds one usable GPS record and a satellite that
 * matches it, and each test changes the few fields it is about. googletest makes a new fixture for
 * each test, so those changes do not carry over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "gnss/ssr/SSRCorrection.h"

namespace {

constexpr double kLight = 299792458.0;

class SsrTest : public ::testing::Test {
protected:
    std::unique_ptr<StSsrCorrSet_t> set = std::make_unique<StSsrCorrSet_t>();
    CSSRCorrection ssr;
    StSatPos_t sat{};

    void SetUp() override
    {
        std::memset(set.get(), 0, sizeof(*set));
        set->uiGpsEpochTime = 200000;
        set->cUpdateInterval = 5;  // 30 s: reference time 15 s after the epoch time
        // A record sits at index PRN - 1 and counts only if its ucPrn agrees with that slot.
        StSsrGpsSat_t& r = set->astGps[7 - 1];
        r.ucPrn = 7;
        r.ucIode = 42;
        r.dRadial = 1.0;
        r.dAlong = 2.0;
        r.dCross = 3.0;
        r.dC0 = 0.5;
        // satellite on the x axis moving along y: along = y, cross = z, radial = x
        sat.dX = 26560e3;
        sat.dVy = 3870.0;
        sat.usSatIndex = 7;
        // Must equal the record's ucIode, or the correction is refused.
        sat.usIode = 42;
    }
};

TEST_F(SsrTest, GetIode)
{
    set->astGps[37 - 1].ucPrn = 37;
    set->astGps[37 - 1].ucIode = 9;
    set->astGps[3 - 1].ucPrn = 4;  // a record in the wrong slot is empty
    // 0xffff means no correction: a misfiled record, an empty slot, or an index outside 1 to 37.
    const struct { int sat; uint32_t iode; } cases[] = {{7, 42}, {37, 9}, {3, 0xffff}, {1, 0xffff}, {0, 0xffff}, {38, 0xffff}, {-1, 0xffff}};
    for (const auto& c : cases) EXPECT_EQ(ssr.GetIode(*set, c.sat), c.iode) << c.sat;
}

TEST_F(SsrTest, OrbitAndClockInTheOrbitFrame)
{
    StSatCorrection_t c;
    // 200015 is the reference time itself, so dt is 0 and the plain record values come out.
    ASSERT_TRUE(ssr.ApplyOrbitClock(*set, sat, &c, 200015.0));
    EXPECT_NEAR(c.dDx, 1.0, 1e-12);
    EXPECT_NEAR(c.dDy, 2.0, 1e-12);
    EXPECT_NEAR(c.dDz, 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(c.dClock, 0.5);
    EXPECT_EQ(c.uiIode, 42u);
    EXPECT_EQ(c.uiUdrei, 1u);
    EXPECT_DOUBLE_EQ(c.dVariance, 0.1);
    EXPECT_EQ(c.usFlags, SATCORR_SSR);

    // rates and the clock polynomial at dt = 10 s; the orbit time also
    // takes off the corrected satellite clock
    StSsrGpsSat_t& r = set->astGps[6];
    r.dRadialRate = 0.1;
    r.dC1 = 0.01;
    r.dC2 = 0.001;
    sat.dClkBias = 1e-3;
    ASSERT_TRUE(ssr.ApplyOrbitClock(*set, sat, &c, 200025.0));
    // 0.5 + 0.1 + 0.1 = 0.7 m.
    const double clock = 0.5 + 0.01 * 10 + 0.001 * 100;
    EXPECT_NEAR(c.dClock, clock, 1e-12);
    // Clock metres become seconds through the speed of light. The 1 ms bias alone moves dDx by 0.1
    // * 0.001 = 1e-4 m, far more than the tolerance below.
    const double dto = 10.0 - (clock / kLight + 1e-3);
    EXPECT_NEAR(c.dDx, 1.0 + 0.1 * dto, 1e-9);
}

TEST_F(SsrTest, ReferenceTimeFromTheUpdateInterval)
{
    // Each offset is the time after the epoch at which dt must be 0. Indices outside 0 to 15 fall
    // back to the offset of index 15.
    const struct { int ind; double offset; } cases[] = {
        {0, 0.5}, {5, 15}, {9, 150}, {15, 5400}, {16, 5400}, {-1, 5400}, {-128, 5400},
    };
    StSsrGpsSat_t& r = set->astGps[6];
    // With this rate an error of one second in the reference time shows as one metre.
    r.dC1 = 1.0;  // clock = C0 + (t - T)
    for (const auto& c : cases) {
        set->cUpdateInterval = static_cast<int8_t>(c.ind);
        StSatCorrection_t out;
        ASSERT_TRUE(ssr.ApplyOrbitClock(*set, sat, &out, 200000.0 + c.offset)) << c.ind;
        EXPECT_NEAR(out.dClock, 0.5, 1e-9) << c.ind;
    }
}

TEST_F(SsrTest, DifferencesWrapAtTheWeek)
{
    StSsrGpsSat_t& r = set->astGps[6];
    r.dC1 = 1.0;
    set->cUpdateInterval = 0;  // T = epoch + 0.5
    // First case: 299.5 - 604000.5 = -603701, and adding a week of 604800 s gives 1099. The last
    // two lie half a second either side of half a week, where the wrap sets in.
    const struct { double epoch, t, dt; } cases[] = {
        {604000.0, 299.5, 1099.0},                // reference late in the previous week
        {100.0, 604799.0, -(100.5 + 1.0)},        // reference early in the next week
        {0.0, 302400.0, 302399.5},
        {0.0, 302401.0, 302400.5 - 604800.0},
    };
    for (const auto& c : cases) {
        set->uiGpsEpochTime = static_cast<uint32_t>(c.epoch);
        StSatCorrection_t out;
        ASSERT_TRUE(ssr.ApplyOrbitClock(*set, sat, &out, c.t));
        EXPECT_NEAR(out.dClock - 0.5, c.dt, 1e-6) << c.epoch << " " << c.t;
    }
}

TEST_F(SsrTest, RefusedCorrections)
{
    StSatCorrection_t c;
    // Preset so that the clearing on refusal can be seen.
    c.usFlags = 0xffff;
    StSatPos_t other = sat;
    other.usIode = 43;
    EXPECT_FALSE(ssr.ApplyOrbitClock(*set, other, &c, 200015.0));  // another ephemeris
    EXPECT_EQ(c.usFlags, 0);                                       // cleared
    other = sat;
    other.usSatIndex = 38;  // GLONASS
    EXPECT_FALSE(ssr.ApplyOrbitClock(*set, other, &c, 200015.0));
    other.usSatIndex = 8;  // empty record
    EXPECT_FALSE(ssr.ApplyOrbitClock(*set, other, &c, 200015.0));
    // The limit itself is refused in both directions; -14.99 further down still passes.
    for (double radial : {15.0, -15.0, 100.0}) {
        set->astGps[6].dRadial = radial;
        EXPECT_FALSE(ssr.ApplyOrbitClock(*set, sat, &c, 200015.0)) << radial;
    }
    set->astGps[6].dRadial = -14.99;
    EXPECT_TRUE(ssr.ApplyOrbitClock(*set, sat, &c, 200015.0));
    EXPECT_FALSE(ssr.ApplyOrbitClock(*set, sat, nullptr, 200015.0));
}

TEST_F(SsrTest, RangeProjectionAlongTheLineOfSight)
{
    StSatCorrection_t c{};
    c.dDx = 3.0;
    c.dDy = 4.0;
    c.dClock = 0.25;
    // The line of sight runs along x, so dDy is perpendicular to it and adds nothing: 3.0 + 0.25 =
    // 3.25.
    EXPECT_EQ(ssr.ApplyToRange(*set, CCoord(6378137.0, 0, 0), CCoord(26560e3, 0, 0), &c), 1);
    EXPECT_DOUBLE_EQ(c.dOrbitRange, 3.0);  // the opposite sign of the SBAS projection
    EXPECT_DOUBLE_EQ(c.dTotal, 3.25);
}

}  // namespace
