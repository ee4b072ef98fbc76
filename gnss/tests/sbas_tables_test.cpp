/*
 * Checks the SBAS lookup tables against values written out by hand. Grid positions are first
 * compared at the edges of chosen columns, then each band is swept bit by bit, so an entry that no
 * hand-picked case covers still has to lie on the grid, inside its band and only once. The
 * variances are compared with their listed values and then recomputed from their bounds. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "gnss/sbas/sbas_tables.h"

namespace {

struct IgpCase {
    int band, bit;
    bool ok;
    int lat, lon;
};

TEST(SbasIgpBands, PositionsAtSegmentEdges)
{
    // Bits count from 1, so bit 0 is refused. Band 0 bit 28 tops the column at -180, and bit 29
    // starts the next one at -175. Bit 201 exists in band 0 but not in band 8, which stops at 200.
    const IgpCase cases[] = {
        {0, 1, true, -75, -180},   {0, 28, true, 85, -180},   {0, 29, true, -55, -175},
        {1, 1, true, -85, -140},   {1, 2, true, -75, -140},   {1, 28, true, 75, -140},
        {0, 201, true, 55, -145},  {2, 51, true, -75, -90},   {2, 78, true, 85, -90},
        {4, 101, true, -75, 0},    {4, 128, true, 85, 0},     {6, 151, true, -75, 90},
        {8, 1, true, -75, 140},    {8, 200, true, 55, 175},   {8, 201, false, 0, 0},
        {9, 1, true, 60, -180},    {9, 72, true, 60, 175},    {9, 73, true, 65, -180},
        {9, 181, true, 85, -180},  {9, 192, true, 85, 150},   {9, 193, false, 0, 0},
        {10, 181, true, -85, -170}, {10, 192, true, -85, 160}, {11, 1, false, 0, 0},
        {-1, 1, false, 0, 0},      {0, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        StSbasIgpPos_t pos{};
        ASSERT_EQ(SbasIgpPosition(c.band, c.bit, &pos), c.ok) << c.band << "/" << c.bit;
        // A refused lookup promises nothing about pos.
        if (!c.ok) continue;
        EXPECT_EQ(pos.sLat, c.lat) << c.band << "/" << c.bit;
        EXPECT_EQ(pos.sLon, c.lon) << c.band << "/" << c.bit;
    }
}

TEST(SbasIgpBands, EveryBandIsOnTheGridWithoutRepeats)
{
    const int sizes[SBAS_IGP_BANDS] = {201, 201, 201, 201, 201, 201, 201, 201, 200, 192, 192};
    for (int band = 0; band < SBAS_IGP_BANDS; ++band) {
        ASSERT_EQ(g_aucSbasIgpBandSize[band], sizes[band]);
        // The set is new for each band because bands may share a point: (85, -180) is band 0 bit
        // 28 and also band 9 bit 181.
        std::set<std::pair<int, int>> seen;
        for (int bit = 1; bit <= sizes[band]; ++bit) {
            StSbasIgpPos_t p{};
            ASSERT_TRUE(SbasIgpPosition(band, bit, &p));
            EXPECT_EQ(p.sLat % 5, 0);
            EXPECT_EQ(p.sLon % 5, 0);
            EXPECT_TRUE(p.sLat >= -85 && p.sLat <= 85);
            EXPECT_TRUE(p.sLon >= -180 && p.sLon <= 175);
            EXPECT_TRUE(seen.insert({p.sLat, p.sLon}).second) << band << "/" << bit;
            if (band <= 8) {
                // vertical bands: 40 degrees of longitude each
                EXPECT_GE(p.sLon, -180 + 40 * band);
                EXPECT_LT(p.sLon, -180 + 40 * (band + 1));
            } else {
                // Together these put band 9 at 60 degrees north or more and band 10 at 60 south or
                // more.
                EXPECT_EQ(p.sLat > 0, band == 9);
                EXPECT_GE(std::abs(p.sLat), 60);
            }
        }
    }
}

TEST(SbasVariances, FollowTheDo229Tables)
{
    // A variance of -1 marks an index without a value, including those outside the table.
    struct { int index; double udre; } udre[] = {
        {0, 0.0520}, {5, 0.8315}, {10, 5.1968}, {11, 20.787}, {12, 230.9661}, {13, 2078.695},
        {14, -1.0}, {15, -1.0}, {16, -1.0}, {-1, -1.0},
    };
    for (const auto& c : udre) EXPECT_DOUBLE_EQ(SbasUdreVariance(c.index), c.udre) << c.index;

    struct { int index; double give; } give[] = {
        {0, 0.0084}, {9, 0.8315}, {13, 20.787}, {14, 187.0826}, {15, -1.0}, {-1, -1.0},
    };
    for (const auto& c : give) EXPECT_DOUBLE_EQ(SbasGiveVariance(c.index), c.give) << c.index;
}

// The variances are the 99.9 % bounds divided by 3.29, squared; a mistyped
// entry would break this.
TEST(SbasVariances, AgreeWithTheirBounds)
{
    const double udreBound[14] = {0.75, 1.0, 1.25, 1.75, 2.25, 3.0, 3.75, 4.5, 5.25, 6.0, 7.5, 15, 50, 150};
    for (int i = 0; i < 14; ++i) {
        const double v = std::pow(udreBound[i] / 3.29, 2);
        EXPECT_NEAR(SbasUdreVariance(i), v, 1e-3 * v + 1e-4) << i;
    }
    const double giveBound[15] = {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3.0, 3.6, 4.5, 6.0, 15, 45};
    for (int i = 0; i < 15; ++i) {
        const double v = std::pow(giveBound[i] / 3.29, 2);
        // The absolute part of the tolerance is for rounding in small entries: index 0 lists
        // 0.0084 where (0.3 / 3.29)^2 is 0.008315, about 1 % apart.
        EXPECT_NEAR(SbasGiveVariance(i), v, 1e-3 * v + 1e-4) << i;
    }
}

}  // namespace
