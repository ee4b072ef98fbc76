// Chi-square quantiles shared by the outlier tests of the engines and the
// correction generator.
#ifndef GNSS_STAT_CHI2TABLE_H
#define GNSS_STAT_CHI2TABLE_H

constexpr int CHI2_TABLE_DOF = 100;

// Entry k - 1: the 99.9 % quantile for k degrees of freedom.
extern const double g_adChi2Quantile999[CHI2_TABLE_DOF];

// The quantile for dof degrees of freedom, clamped to 1..100.
inline double Chi2Quantile999(int dof)
{
    if (dof < 1) dof = 1;
    if (dof > CHI2_TABLE_DOF) dof = CHI2_TABLE_DOF;
    return g_adChi2Quantile999[dof - 1];
}

// The engines' own threshold tables, values as the receiver has always used
// them: entry k - 1 is the 99.9 % threshold for k degrees of freedom (one
// decimal up to 60, whole numbers above, so entry 60 reads 100.0, not the
// exact 99.6), and the 95 % quantile for k degrees of freedom to four decimals.
constexpr int CHI2_THRESHOLD999_COUNT = 100;
constexpr int CHI2_THRESHOLD95_COUNT = 36;
extern const double g_adChi2Threshold999[CHI2_THRESHOLD999_COUNT];
extern const double g_adChi2Threshold95[CHI2_THRESHOLD95_COUNT];

#endif
