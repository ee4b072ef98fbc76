// Stand-alone code-only point fix: position and one receiver clock per
// constellation by iterated weighted least squares from one observation
// epoch and the satellite positions of a channel table, with a chi-square
// test of the weighted residuals that excludes the worst satellite, then a
// velocity from the Doppler measurements.
#ifndef GNSS_LSQ_LSQFIX_H
#define GNSS_LSQ_LSQFIX_H

#include <cstdint>
#include <type_traits>

#include "gnss/chan/ChannelTable.h"
#include "gnss/matrix/HdMatrix.h"
#include "gnss/obs/ObsRecords.h"

struct StLsqFix_t {
    double dX;        // ECEF, m: a-priori position in, solution out
    double dY;
    double dZ;
    double dClkGps;   // receiver clock offset per constellation, s
    double dClkGlo;
    double dClkBds;
    double dClkGal;
    double adVel[4];  // ECEF velocity (m/s) and receiver clock drift (m/s)
};
static_assert(sizeof(StLsqFix_t) == 88, "StLsqFix_t is eleven doubles");
static_assert(std::is_trivially_copyable<StLsqFix_t>::value, "StLsqFix_t is a plain record");

// Results of LsqSinglePointFix.
constexpr int LSQFIX_OK = 0;
constexpr int LSQFIX_TOO_FEW = 1;        // too few satellites or observations, or weak geometry
constexpr int LSQFIX_NO_CONVERGENCE = 2; // no convergence, or too many exclusions
constexpr int LSQFIX_SINGULAR = 3;       // singular normal matrix

// Uses GPS, GLONASS and BDS observations of signal type 0 and Galileo of
// signal types 1 and 2 whose satellite has an entry in the table (through its
// index) at or above the elevation mask, with C/N0 of at least 25 dB-Hz and a
// pseudorange within (1000, 9e7) m. Writes the fix only on success; the
// velocity stays 0 when the Doppler rows give no solution.
int LsqSinglePointFix(const StRangeEpoch_t& stEpoch, const StChannelTable_t& stTable, StLsqFix_t& stFix);

// The matrices of a fix, sized for a whole epoch of observations once: an
// owner that keeps one computes every fix without touching the heap.
struct StLsqWorkspace_t {
    explicit StLsqWorkspace_t(uint32_t rows = MAX_RANGE_OBS);
    // Grows the matrices to `rows` observations (the only time the fix
    // allocates); nothing happens when they hold that many already.
    void Reserve(uint32_t rows);
    uint32_t uRows;
    HdMatrix A, P, v, N, Ninv, AtP, AtPv, dx, Adx, NinvAt, R, AN;
    HdVector vPost;
    // Of the Doppler fit.
    HdMatrix velA, velP, velY, velN, velNinv, velAtP, velAtPy, velX;
};

// The same fix, computed in the owner's workspace (same results).
int LsqSinglePointFix(const StRangeEpoch_t& stEpoch, const StChannelTable_t& stTable, StLsqFix_t& stFix,
                      StLsqWorkspace_t& work);

// Most unknowns a code fit solves for: the position and a clock for each of
// five constellations.
constexpr uint32_t LSQ_PARAMS_MAX = 8;

// One step of a code-only least-squares fit, the one every code fit takes:
// from the rows in work.A (line of sight, then a clock column per
// constellation), their weights in work.P and the residuals in work.v, the
// normal matrix work.N, its inverse work.Ninv and the step work.dx; work.P
// of no rows weighs every row alike. LSQFIX_OK with the position DOP in
// dPosDop, or LSQFIX_SINGULAR.
int LsqNormalStep(StLsqWorkspace_t& work, double& dPosDop);

#endif
