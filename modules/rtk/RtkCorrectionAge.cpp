/*
 * Widens the stated accuracy of an RTK solution in place. Both entry points turn the age into one
 * growth, add it as variance to the standard deviations and the covariance, and then test the
 * grown 3D value against the fix limit. Nothing records that a solution has been aged, so a second
 * call on the same one grows it again.
 */
#include "modules/rtk/RtkCorrectionAge.h"

#include <cmath>

#include "engines/relative/artk/DDSolver.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/sollog/ArtkSolution.h"
#include "gnss/sollog/SolutionLogBodies.h"

namespace {

bool IsRtkPosType(uint32_t t) { return t >= 32 && t <= 50; }

// The growth is a variance in m^2, not a standard deviation: sigma 0.02 m with growth 0.0001 m^2
// gives about 0.0224 m.
float Grown(float sigma, double growth) { return static_cast<float>(std::sqrt(double(sigma) * sigma + growth)); }

double Norm3(const float s[3])
{
    return std::sqrt(double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]);
}

} // namespace

StAgeGrowth_t CorrectionAgeGrowth(double age_s, double lat_rad, double lon_rad)
{
    StAgeGrowth_t g{};
    const double a = age_s > 0.0 ? age_s : 0.0;
    const double h = kAgeGrowthHorizontal_mps * a, u = kAgeGrowthUp_mps * a;
    g.adNeu_m[0] = g.adNeu_m[1] = h;
    g.adNeu_m[2] = u;
    // North and east grow alike, so in ECEF the growth is h^2 on every axis
    // plus (u^2 - h^2) along the local vertical.
    const double up[3] = {std::cos(lat_rad) * std::cos(lon_rad), std::cos(lat_rad) * std::sin(lon_rad),
                          std::sin(lat_rad)};
    // At 10 s h is 0.01 m and u is 0.02 m; at the pole, where up is the z axis, the diagonal
    // becomes h^2, h^2, u^2.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g.adEcefCov_m2[3 * i + j] = (i == j ? h * h : 0.0) + (u * u - h * h) * up[i] * up[j];
    return g;
}

int32_t KindWithoutFix(int32_t kind) { return kind > 8 ? DDLoweredType(kind, 3) : kind; }

void AgeFastSolution(StArtkSolution_t& s, double age_s)
{
    // The negated comparison also turns away an age that is not a number.
    if (!(age_s > 0.0) || s.iStatus != 0 || !IsRtkPosType(s.uiPosType)) return;
    const StAgeGrowth_t g = CorrectionAgeGrowth(age_s, s.dLat, s.dLon);
    for (int i = 0; i < 3; ++i) {
        s.afStdNeu_m[i] = Grown(s.afStdNeu_m[i], g.adNeu_m[i] * g.adNeu_m[i]);
        // Index 4 * i picks the diagonal elements 0, 4 and 8 of the row-by-row matrix.
        s.afStdXyz_m[i] = Grown(s.afStdXyz_m[i], g.adEcefCov_m2[4 * i]);
    }
    for (int i = 0; i < 9; ++i) s.stArtk.adPosCov[i] += g.adEcefCov_m2[i];
    // The horizontal growth is the same in every direction: both axes of the
    // error ellipse take it, its orientation stays.
    const double h2 = g.adNeu_m[0] * g.adNeu_m[0];
    s.stArtk.fEllipseMajor_m = Grown(s.stArtk.fEllipseMajor_m, h2);
    s.stArtk.fEllipseMinor_m = Grown(s.stArtk.fEllipseMinor_m, h2);
    // Tested after the growth: 0.02 m on each axis at 50 s becomes about 0.054, 0.054 and 0.102 m,
    // together 0.127 m, and the fix is withdrawn.
    if (s.iAmbType > 8 && Norm3(s.afStdNeu_m) >= kIntegerFixSigma3d_m) {
        s.iAmbType = KindWithoutFix(s.iAmbType);
        // Derived from the lowered kind, so the kind has to be changed first.
        s.uiPosType = RtkKindToPosType(static_cast<unsigned>(s.iAmbType));
    }
}

void AgeMatchedSolution(StRtkSolution_t& s, double age_s)
{
    if (!(age_s > 0.0) || s.uiMode == 0 || !IsRtkPosType(s.uiPosType)) return;
    const StAgeGrowth_t g = CorrectionAgeGrowth(age_s, s.dLat, s.dLon);
    for (int i = 0; i < 3; ++i) s.afStd[i] = Grown(s.afStd[i], g.adNeu_m[i] * g.adNeu_m[i]);
    for (int i = 0; i < 9; ++i) s.afCov[i] = static_cast<float>(s.afCov[i] + g.adEcefCov_m2[i]);
    if (s.iRtkKind > 8 && Norm3(s.afStd) >= kIntegerFixSigma3d_m) {
        s.iRtkKind = KindWithoutFix(s.iRtkKind);
        s.uiPosType = RtkKindToPosType(static_cast<unsigned>(s.iRtkKind));
    }
}
