// What the age of the corrections does to a reported RTK solution.
//
// The engines state the accuracy of their own filters, which take the base
// epoch they are given as it comes: while a solution stands on corrections
// that are getting old (the station's newer epochs refused or not come, the
// station's older epochs or the receiver's own epochs standing in), the
// atmosphere and the satellites' orbits and clocks move on and the position
// drifts away from what the filter says. So the reported standard deviations
// grow with the differential age reported beside them, and an integer fix
// whose grown 3D standard deviation reaches what the RTK engine grants a
// float solution at best is reported as the float type of its kind.
#ifndef ZOL_MODULES_RTK_RTKCORRECTIONAGE_H
#define ZOL_MODULES_RTK_RTKCORRECTIONAGE_H

#include <cstdint>

struct StArtkSolution_t;
struct StRtkSolution_t;

// Growth of the standard deviation per second of differential age, added in
// quadrature to what the engine states: about the drift of a rover that went
// on against its own epochs on a recorded 5-km kinematic pair (0.05 m
// horizontally and 0.19 m in height over 100 s), the horizontal rounded up.
constexpr double kAgeGrowthHorizontal_mps = 0.001; // north and east, each
constexpr double kAgeGrowthUp_mps = 0.002;
// The RTK engine never states a float solution better than this in 3D (its
// floor for one); an integer fix held to no better is no integer fix.
constexpr double kIntegerFixSigma3d_m = 0.1;

// The growth at an age: standard deviations north, east, up (m) and the same
// as an ECEF covariance (m^2, row by row) at the given latitude and
// longitude (rad).
struct StAgeGrowth_t {
    double adNeu_m[3];
    double adEcefCov_m2[9];
};
StAgeGrowth_t CorrectionAgeGrowth(double age_s, double lat_rad, double lon_rad);

// The RTK kind an integer kind is reported as once its fix no longer holds
// (the float kind of the same signals); float kinds stay.
int32_t KindWithoutFix(int32_t kind);

// A computed RTK solution of the fast engine, or a matched result with a
// solution, reported at the differential age: standard deviations,
// covariance and error ellipse grown, the integer fix withdrawn once the
// grown 3D standard deviation reaches kIntegerFixSigma3d_m. Anything else,
// or an age not above 0, is left as it is.
void AgeFastSolution(StArtkSolution_t& s, double age_s);
void AgeMatchedSolution(StRtkSolution_t& s, double age_s);

#endif
