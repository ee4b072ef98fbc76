#include <gtest/gtest.h>

#include <cmath>

#include "gnss/stat/Chi2Table.h"

// Up to 41 degrees of freedom the 99.9 % thresholds are the exact quantiles
// to one decimal: a typo in the table shows up against the generated table.
TEST(Chi2Thresholds, Table999MatchesExactQuantilesToOneDecimal)
{
    for (int k = 1; k <= 41; ++k)
        EXPECT_NEAR(g_adChi2Threshold999[k - 1], std::round(g_adChi2Quantile999[k - 1] * 10.0) / 10.0, 1e-9)
            << "dof " << k;
}

TEST(Chi2Thresholds, Table999KeepsItsOwnValuesAbove41)
{
    EXPECT_DOUBLE_EQ(g_adChi2Threshold999[59], 100.0);  // 60 dof: exact 99.6
    EXPECT_DOUBLE_EQ(g_adChi2Threshold999[60], 101.0);  // 61 dof: exact 100.9
    EXPECT_DOUBLE_EQ(g_adChi2Threshold999[99], 149.0);
    for (int k = 2; k <= CHI2_THRESHOLD999_COUNT; ++k)
        EXPECT_GT(g_adChi2Threshold999[k - 1], g_adChi2Threshold999[k - 2]) << "dof " << k;
    // Every entry stays close to the exact quantile.
    for (int k = 1; k <= CHI2_THRESHOLD999_COUNT; ++k)
        EXPECT_NEAR(g_adChi2Threshold999[k - 1], g_adChi2Quantile999[k - 1], 2.0) << "dof " << k;
}

// Known values of the 95 % quantile (standard statistical tables).
TEST(Chi2Thresholds, Table95KnownValues)
{
    struct { int dof; double q; } cases[] = {
        {1, 3.8415}, {2, 5.9915}, {3, 7.8147}, {4, 9.4877}, {10, 18.307}, {20, 31.4104}, {30, 43.773}, {36, 50.9985},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(g_adChi2Threshold95[c.dof - 1], c.q) << c.dof;
    for (int k = 2; k <= CHI2_THRESHOLD95_COUNT; ++k)
        EXPECT_GT(g_adChi2Threshold95[k - 1], g_adChi2Threshold95[k - 2]);
    // The 95 % quantile lies below the 99.9 % one.
    for (int k = 1; k <= CHI2_THRESHOLD95_COUNT; ++k)
        EXPECT_LT(g_adChi2Threshold95[k - 1], g_adChi2Threshold999[k - 1]);
}
