/*
 * Solves a receiver position with one clock per constellation, then a velocity, from a single
 * epoch of pseudoranges and Dopplers. Usable observations are picked once; each pass then rebuilds
 * its rows at the current position, solves through LsqNormalStep and tests the post-fit residuals.
 * A failed test drops a satellite and repeats the same pass, while a passed one moves the position
 * and clocks. Only when the step is short does the caller's fix get written, followed by
 * SolveVelocity on the rows of that last pass. All matrices live in the workspace, whose contents
 * are overwritten by each solve, so one workspace serves one fix at a time.
 */
#include "gnss/lsq/LsqFix.h"

#include <cmath>

#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/matrix/HdMatrix.h"
#include "gnss/stat/Chi2Table.h"
#include "common/util/MathConstants.h"

namespace
{

// Constellations with a clock of their own, in the order of the result's clocks.
enum ELsqSys_t { LSQ_GPS = 0, LSQ_GLO, LSQ_BDS, LSQ_GAL, LSQ_SYS_COUNT };

// Tracking-status system codes (bits 16-18).
constexpr uint32_t TRK_SYS_GPS = 0;
constexpr uint32_t TRK_SYS_GLO = 1;
constexpr uint32_t TRK_SYS_GAL = 3;
constexpr uint32_t TRK_SYS_BDS = 4;

constexpr int kMaxIterations = 5;
constexpr int kMaxExclusions = 3;
// Multiplies the chi-square bound in each pass. Early passes may start far from the true position,
// where large residuals say little about a bad observation, so the bound tightens only as the
// position settles.
const double kIterationFactor[kMaxIterations] = {1e8, 1e6, 1e4, 100.0, 1.0};

constexpr double kMinCn0 = 25.0;
constexpr double kMinPsr = 1000.0;
constexpr double kMaxPsr = 9e7;
constexpr double kMaxPosDop = 20.0;

// Bound of the residual test: the 95 % quantile of the chi-square
// distribution for the redundancy (1 to 30 degrees of freedom), in single
// precision.
double Chi2Bound95(int iDof)
{
    // Zero redundancy, with as many rows as unknowns, borrows the bound of one degree of freedom.
    // Eight rows and five unknowns leave 3, which reads element 2 of the table.
    if (iDof < 1) iDof = 1;
    if (iDof > 30) iDof = 30;
    return static_cast<double>(static_cast<float>(g_adChi2Threshold95[iDof - 1]));
}

constexpr double kWavelengthGpsGal = kGpsL1Wavelength_m;
constexpr double kWavelengthBds = kBdsB1IWavelength_m;

struct StUsable_t {
    int iObs;        // index in the epoch
    int iSys;        // ELsqSys_t
    unsigned uSat;   // SatIndex
};

// Rebuilt in each pass. pstSat is borrowed from the channel table lookup and is read again by
// SolveVelocity, so the table must stay unchanged during the fix.
struct StRow_t {
    int iObs;
    int iSys;
    unsigned uSat;
    const StSatPos_t* pstSat;
    double adLos[3];  // (receiver - satellite) / range
    double dWeight;
    double dResidual;
};

// The constellation of a usable observation, or -1.
int UsableSystem(const StRangeObs_t& stObs)
{
    // A status of 0x00230000 gives system 3 and signal 1, which is Galileo. The satellite index
    // must belong to the same constellation too, or the observation is refused.
    const uint32_t uiSys = (stObs.uiTrackStatus >> 16) & 0x7u;
    const uint32_t uiSig = (stObs.uiTrackStatus >> 21) & 0x1fu;
    const unsigned uSat = stObs.usSatIndex;
    switch (uiSys) {
    case TRK_SYS_GPS:
        return uiSig == 0 && IsGpsSatIndex(uSat) ? LSQ_GPS : -1;
    case TRK_SYS_GLO:
        return uiSig == 0 && IsGloSatIndex(uSat) ? LSQ_GLO : -1;
    case TRK_SYS_BDS:
        return uiSig == 0 && IsBdsSatIndex(uSat) ? LSQ_BDS : -1;
    case TRK_SYS_GAL:
        return (uiSig == 1 || uiSig == 2) && IsGalSatIndex(uSat) ? LSQ_GAL : -1;
    default:
        return -1;
    }
}

double MaskOfCount(int n)
{
    // More satellites allow a stricter mask: 12 usable observations give 5 degrees, 14 give 10, 18
    // give 15 and 19 give 20.
    if (n > 18) return 20.0 * kDegToRad;
    if (n >= 15) return 15.0 * kDegToRad;
    if (n >= 13) return 10.0 * kDegToRad;
    return 5.0 * kDegToRad;
}

// Satellite clock correction less its group delay, s.
double SatClockTerm(const StSatPos_t& stSat, int iSys)
{
    switch (iSys) {
    case LSQ_GPS:
        return stSat.dClkBias - stSat.dTgd1;
    case LSQ_GAL:
        // Clock and group delay have to come from the same pair: the first if either flag is set,
        // the second otherwise.
        if (stSat.ucE1bOk != 0 || stSat.ucE5bOk != 0) return stSat.dClkBias - stSat.dTgd1;
        return stSat.dClkBias2 - stSat.dTgd2;
    default:
        return stSat.dClkBias;
    }
}

double DopplerWavelength(const StRangeObs_t& stObs, int iSys)
{
    switch (iSys) {
    case LSQ_GLO:
        // The stored GLONASS channel is offset by 7, so a stored 7 stands for channel 0. Each
        // channel has its own wavelength.
        return GloG1Wavelength_m(static_cast<double>(stObs.usGloFreq) - 7.0);
    case LSQ_BDS:
        return kWavelengthBds;
    default:
        return kWavelengthGpsGal;
    }
}

// Velocity and clock drift from the Doppler rows of the final fit, with the
// same weights. False when the rows give no solution.
bool SolveVelocity(const StRangeEpoch_t& stEpoch, const StRow_t* pstRows, uint32_t m, double adVel[4],
                   StLsqWorkspace_t& w)
{
    // Solves los . v + drift = los . vSat - Doppler * wavelength, with one drift shared by all
    // constellations. Unlike the position fit this is linear in the unknowns, so a single solve is
    // enough.
    HdMatrix& A = w.velA;
    HdMatrix& P = w.velP;
    HdMatrix& y = w.velY;
    A.SetSize(m, 4);
    P.SetSize(m, m);
    y.SetSize(m, 1);
    P.Clear();
    for (uint32_t k = 0; k < m; ++k) {
        const StRow_t& r = pstRows[k];
        const StRangeObs_t& stObs = stEpoch.astObs[r.iObs];
        for (int j = 0; j < 3; ++j) A(k, j) = r.adLos[j];
        A(k, 3) = 1.0;
        P(k, k) = r.dWeight;
        const double dLosVs = r.adLos[0] * r.pstSat->dVx + r.adLos[1] * r.pstSat->dVy + r.adLos[2] * r.pstSat->dVz;
        // A positive Doppler means a closing range. For a receiver at rest without drift and a
        // satellite approaching at 500 m/s, a Doppler of about 2627 Hz at 0.1903 m cancels the
        // first term and leaves 0.
        y(k, 0) = dLosVs - static_cast<double>(stObs.fDoppler) * DopplerWavelength(stObs, r.iSys);
    }
    HdMatrix& N = w.velN;
    HdMatrix& Ninv = w.velNinv;
    if (!HdMatrixAtPA(N, A, P) || !HdMatrixInverse(Ninv, N)) return false;
    HdMatrix& AtP = w.velAtP;
    HdMatrix& AtPy = w.velAtPy;
    HdMatrix& x = w.velX;
    if (!HdMatrixMulTransA(AtP, A, P) || !HdMatrixMul(AtPy, AtP, y) || !HdMatrixMul(x, Ninv, AtPy)) return false;
    for (int j = 0; j < 4; ++j) {
        // adVel is written only after all four values prove finite, so a failure leaves it
        // untouched.
        if (!std::isfinite(x(j, 0))) return false;
    }
    for (int j = 0; j < 4; ++j) adVel[j] = x(j, 0);
    return true;
}
}  // namespace

// The shapes start at seven unknowns, three coordinates and four clocks, but the sizes given for
// them allow LSQ_PARAMS_MAX, so a fit with a fifth clock has room. The rows * rows matrices
// dominate: 100 rows need 10,000 elements each.
StLsqWorkspace_t::StLsqWorkspace_t(uint32_t rows)
    : uRows(rows), A(rows, 3 + LSQ_SYS_COUNT, rows * LSQ_PARAMS_MAX), P(rows, rows, rows * rows), v(rows, 1, rows),
      N(7, 7, LSQ_PARAMS_MAX * LSQ_PARAMS_MAX), Ninv(7, 7, LSQ_PARAMS_MAX * LSQ_PARAMS_MAX),
      AtP(7, rows, LSQ_PARAMS_MAX * rows), AtPv(7, 1, LSQ_PARAMS_MAX), dx(7, 1, LSQ_PARAMS_MAX), Adx(rows, 1, rows),
      NinvAt(7, rows, LSQ_PARAMS_MAX * rows), R(rows, rows, rows * rows), AN(rows, rows, rows * rows), vPost(rows, rows),
      velA(rows, 4, rows * 4), velP(rows, rows, rows * rows), velY(rows, 1, rows), velN(4, 4, 16),
      velNinv(4, 4, 16), velAtP(4, rows, 4 * rows), velAtPy(4, 1, 4), velX(4, 1, 4)
{
}

void StLsqWorkspace_t::Reserve(uint32_t rows)
{
    // Growing replaces every matrix, so call this before filling any of them. A smaller request
    // never shrinks the workspace.
    if (rows > uRows) *this = StLsqWorkspace_t(rows);
}

// Forms N = A^T P A, inverts it and gets dx = N^-1 A^T P v. The caller must size and fill A, P and
// v first; N, Ninv and dx stay in the workspace for later use, as in the redundancy matrix of the
// exclusion step.
int LsqNormalStep(StLsqWorkspace_t& w, double& dPosDop)
{
    const bool unit = w.P.Rows() == 0;
    if (!(unit ? HdMatrixMulTransA(w.N, w.A, w.A) : HdMatrixAtPA(w.N, w.A, w.P))) return LSQFIX_SINGULAR;
    if (!HdMatrixInverse(w.Ninv, w.N)) return LSQFIX_SINGULAR;
    // The weights enter this figure: a weight of 0.25 on every row doubles it compared with unit
    // weights.
    dPosDop = std::sqrt(w.Ninv(0, 0) + w.Ninv(1, 1) + w.Ninv(2, 2));
    if (unit) {
        HdMatrixMulTransA(w.AtPv, w.A, w.v);
    } else {
        HdMatrixMulTransA(w.AtP, w.A, w.P);
        HdMatrixMul(w.AtPv, w.AtP, w.v);
    }
    HdMatrixMul(w.dx, w.Ninv, w.AtPv);
    return LSQFIX_OK;
}

int LsqSinglePointFix(const StRangeEpoch_t& stEpoch, const StChannelTable_t& stTable, StLsqFix_t& stFix)
{
    // A workspace of this epoch's size, as before there were owners that
    // keep one.
    const uint32_t n = stEpoch.uiObsCount < MAX_RANGE_OBS ? stEpoch.uiObsCount : MAX_RANGE_OBS;
    // At least one row, so that an empty epoch still gets a workspace before the fix returns
    // LSQFIX_TOO_FEW.
    StLsqWorkspace_t work(n > 0 ? n : 1);
    return LsqSinglePointFix(stEpoch, stTable, stFix, work);
}

int LsqSinglePointFix(const StRangeEpoch_t& stEpoch, const StChannelTable_t& stTable, StLsqFix_t& stFix,
                      StLsqWorkspace_t& work)
{
    // 1. Usable observations.
    StUsable_t astUse[MAX_RANGE_OBS];
    int n = 0;
    const int iCount = stEpoch.uiObsCount < MAX_RANGE_OBS ? static_cast<int>(stEpoch.uiObsCount) : MAX_RANGE_OBS;
    for (int k = 0; k < iCount; ++k) {
        const int iSys = UsableSystem(stEpoch.astObs[k]);
        if (iSys < 0) continue;
        astUse[n].iObs = k;
        astUse[n].iSys = iSys;
        astUse[n].uSat = stEpoch.astObs[k].usSatIndex;
        ++n;
    }
    // Three coordinates and one clock need four observations. The need of further clocks is
    // checked once the rows of a pass are known.
    if (n < 4) return LSQFIX_TOO_FEW;

    // 2. Elevation mask by the number of usable satellites.
    const double dMask = MaskOfCount(n);

    // Works on a copy, so stFix keeps the a-priori position on every failure.
    CCoord stPos(stFix.dX, stFix.dY, stFix.dZ);
    double adClk_m[LSQ_SYS_COUNT] = {0.0, 0.0, 0.0, 0.0};
    // Indexed by satellite rather than observation: an exclusion removes all signals of that
    // satellite and holds for the remaining passes.
    bool abExcluded[SATINDEX_MAX + 1] = {};
    int iExclusions = 0;

    StRow_t astRow[MAX_RANGE_OBS];
    work.Reserve(static_cast<uint32_t>(n));  // no more rows than usable observations
    HdMatrix& A = work.A;
    HdMatrix& P = work.P;
    HdMatrix& v = work.v;
    HdMatrix& Ninv = work.Ninv;
    HdMatrix& dx = work.dx;
    HdMatrix& Adx = work.Adx;
    HdMatrix& NinvAt = work.NinvAt;
    HdMatrix& R = work.R;
    HdMatrix& AN = work.AN;

    for (int i = 0; i < kMaxIterations; ++i) {
        for (;;) {  // repeated after each exclusion
            // 3.1-3.4 Rows of the observations that pass the tests.
            uint32_t m = 0;
            for (int k = 0; k < n; ++k) {
                const StUsable_t& u = astUse[k];
                if (abExcluded[u.uSat]) continue;
                const StSatPos_t* pstSat = ChannelTableFind(stTable, u.uSat);
                // Written as a negated comparison so that a NaN elevation is refused; the C/N0 and
                // pseudorange tests below do the same.
                if (pstSat == nullptr || !(static_cast<double>(pstSat->fElevation) >= dMask)) continue;
                const StRangeObs_t& stObs = stEpoch.astObs[u.iObs];
                if (!(static_cast<double>(stObs.fCn0) >= kMinCn0)) continue;
                if (!(stObs.dPsr > kMinPsr && stObs.dPsr < kMaxPsr)) continue;

                const CCoord stSatPos(pstSat->dX, pstSat->dY, pstSat->dZ);
                const CCoord stD = stPos - stSatPos;
                const double dRange = stD.Norm();
                if (!(dRange > 0.0)) continue;
                StRow_t& r = astRow[m];
                r.iObs = u.iObs;
                r.iSys = u.iSys;
                r.uSat = u.uSat;
                r.pstSat = pstSat;
                r.adLos[0] = stD.dX / dRange;
                r.adLos[1] = stD.dY / dRange;
                r.adLos[2] = stD.dZ / dRange;

                double dTrop = 0.0, dIono = 0.0;
                r.dWeight = 1.0;
                // The first pass uses unit weights and no atmosphere, because elevations seen from
                // a rough a-priori position could be far off.
                if (i > 0) {
                    const double dEl = stPos.ElevationTo(stSatPos);
                    const double dSinEl = std::sin(dEl);
                    const double dCosEl = std::cos(dEl);
                    // At 30 degrees the weight is 0.5 for GPS, 0.02 for GLONASS and about 0.056
                    // for BDS and Galileo.
                    r.dWeight = dSinEl;
                    if (u.iSys == LSQ_GLO) r.dWeight /= 25.0;
                    if (u.iSys == LSQ_BDS || u.iSys == LSQ_GAL) r.dWeight /= 9.0;
                    const double dQ = 0.934096225661553 * dCosEl;
                    // Gives 2 m at the zenith and about 5.6 m at the horizon; dQ stays below
                    // 0.935, so the root cannot reach zero.
                    dTrop = 2.0 / std::sqrt(1.0 - dQ * dQ);
                    // The limit joins the curve, as 2.3 / 0.05 is 46 m. At 30 degrees the delay is
                    // 4.6 m.
                    dIono = dSinEl < 0.05 ? 46.0 : 2.3 / dSinEl;
                }
                // Measured minus modelled range. The clock found so far is taken off as well, so
                // the solution holds a clock increment and not the whole clock.
                r.dResidual = stObs.dPsr - (dRange - kSpeedOfLight_mps * SatClockTerm(*pstSat, u.iSys) + dTrop + dIono) -
                              adClk_m[u.iSys];
                ++m;
            }

            // 3.5 Clock columns of the constellations present.
            int aiCol[LSQ_SYS_COUNT] = {-1, -1, -1, -1};
            uint32_t uParams = 3;
            for (uint32_t k = 0; k < m; ++k) {
                // 0 only marks a constellation as present; real columns start at 3.
                if (aiCol[astRow[k].iSys] < 0) aiCol[astRow[k].iSys] = 0;
            }
            for (int s = 0; s < LSQ_SYS_COUNT; ++s) {
                // GPS and Galileo alone get columns 3 and 4, making five unknowns. A column for an
                // absent constellation would be all zeros and make the normal matrix singular.
                if (aiCol[s] == 0) aiCol[s] = static_cast<int>(uParams++);
            }
            if (m < uParams) return LSQFIX_TOO_FEW;

            A.SetSize(m, uParams);
            P.SetSize(m, m);
            v.SetSize(m, 1);
            // Only the nonzero elements are written below, and the workspace may still hold values
            // of an earlier solve.
            A.Clear();
            P.Clear();
            for (uint32_t k = 0; k < m; ++k) {
                const StRow_t& r = astRow[k];
                for (int j = 0; j < 3; ++j) A(k, j) = r.adLos[j];
                A(k, static_cast<uint32_t>(aiCol[r.iSys])) = 1.0;
                P(k, k) = r.dWeight;
                v(k, 0) = r.dResidual;
            }

            // 3.6 Normal equations, the geometry test and the solution.
            double dPosDop = 0.0;
            if (LsqNormalStep(work, dPosDop) != LSQFIX_OK) return LSQFIX_SINGULAR;
            // The negated form also refuses a NaN.
            if (!(dPosDop <= kMaxPosDop)) return LSQFIX_TOO_FEW;

            // 3.7 Post-fit residuals and their test.
            HdMatrixMul(Adx, A, dx);
            HdVector& vPost = work.vPost;
            vPost.SetSize(m);
            for (uint32_t k = 0; k < m; ++k) vPost[k] = v(k, 0) - Adx(k, 0);
            const double dT = vPost.WeightedSquareSum(P);
            const int iRedundancy = static_cast<int>(m) - static_cast<int>(uParams);
            // Two degrees of freedom have a quantile of about 5.99, so the bound is 5.99e8 in the
            // first pass and 5.99 in the fifth.
            const double dBound = kIterationFactor[i] * Chi2Bound95(iRedundancy);
            if (dT > dBound) {
                // One row more than the unknowns must remain after an exclusion: with five
                // unknowns, seven rows may lose one but six may not.
                if (iExclusions >= kMaxExclusions || m - 1 <= uParams) return LSQFIX_NO_CONVERGENCE;
                // Redundancy matrix I - A N^-1 A^T P; the observation whose
                // column follows the residuals most closely goes.
                HdMatrixMulTransB(NinvAt, Ninv, A);
                HdMatrixMul(AN, A, NinvAt);
                HdMatrixMul(R, AN, P);
                for (uint32_t r = 0; r < m; ++r) {
                    // The post-fit residuals equal this matrix times v, so an error in one
                    // observation spreads over them in the pattern of its column.
                    for (uint32_t c = 0; c < m; ++c) R(r, c) = (r == c ? 1.0 : 0.0) - R(r, c);
                }
                const uint32_t uWorst = vPost.MaxCorrelatedColumn(R);
                abExcluded[astRow[uWorst].uSat] = true;
                ++iExclusions;
                // Repeats the same pass with the same bound; position and clocks have not moved
                // yet.
                continue;
            }

            // 3.8 Update, and the result once the step is below a metre.
            for (int j = 0; j < 3; ++j) {
                if (!std::isfinite(dx(j, 0))) return LSQFIX_NO_CONVERGENCE;
            }
            stPos.dX += dx(0, 0);
            stPos.dY += dx(1, 0);
            stPos.dZ += dx(2, 0);
            for (int s = 0; s < LSQ_SYS_COUNT; ++s) {
                if (aiCol[s] >= 0) adClk_m[s] += dx(static_cast<uint32_t>(aiCol[s]), 0);
            }
            const double dStep2 = dx(0, 0) * dx(0, 0) + dx(1, 0) * dx(1, 0) + dx(2, 0) * dx(2, 0);
            // Compares the squared length, so no root is needed: a step of 0.5 m on each axis
            // gives 0.75 and ends the fit, 0.6 m gives 1.08 and does not.
            if (dStep2 < 1.0) {
                stFix.dX = stPos.dX;
                stFix.dY = stPos.dY;
                stFix.dZ = stPos.dZ;
                // Clocks are solved in metres and returned in seconds; a constellation without
                // rows in this pass reports 0.
                stFix.dClkGps = aiCol[LSQ_GPS] >= 0 ? adClk_m[LSQ_GPS] / kSpeedOfLight_mps : 0.0;
                stFix.dClkGlo = aiCol[LSQ_GLO] >= 0 ? adClk_m[LSQ_GLO] / kSpeedOfLight_mps : 0.0;
                stFix.dClkBds = aiCol[LSQ_BDS] >= 0 ? adClk_m[LSQ_BDS] / kSpeedOfLight_mps : 0.0;
                stFix.dClkGal = aiCol[LSQ_GAL] >= 0 ? adClk_m[LSQ_GAL] / kSpeedOfLight_mps : 0.0;
                for (double& d : stFix.adVel) d = 0.0;
                double adVel[4];
                if (SolveVelocity(stEpoch, astRow, m, adVel, work)) {
                    for (int j = 0; j < 4; ++j) stFix.adVel[j] = adVel[j];
                }
                return LSQFIX_OK;
            }
            // Leaves only the inner loop, so the next pass recomputes directions, weights and
            // delays at the moved position.
            break;  // next iteration
        }
    }
    return LSQFIX_NO_CONVERGENCE;
}
