// Solution core of the single-point engine: the iterated least-squares or
// filtered fix, DOPs, guards and the result record.
#include "engines/pvt/engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/stat/Chi2Table.h"

#include "engines/pvt/engine/PvtEngineTables.h"

// ---------------------------------------------------------------------------
// Solution core

void CL_PVT::ApplySolutionToResult(StPvtResult_t* r, const HdVector& x) const
{
    // x is a correction and is added. The solver orders the clocks GPS, GLONASS, Galileo, BDS,
    // while adClock_m keeps BDS in slot 2 and Galileo in slot 3, so the last two cross over.
    // WriteFilterState and CopyStateForFilter must keep the same crossing.
    r->dX += x[0];
    r->dY += x[1];
    r->dZ += x[2];
    r->adClock_m[0] += x[3];  // GPS
    r->adClock_m[1] += x[4];  // GLONASS
    r->adClock_m[3] += x[5];  // Galileo
    r->adClock_m[2] += x[6];  // BDS
}

// Overwrites the result with the full filter state instead of adding a correction. Latitude,
// longitude and height are left as they were; TakePass derives them once the position is settled.
void CL_PVT::WriteFilterState(StPvtResult_t* r) const
{
    r->dX = m_cKf.State(0);
    r->dY = m_cKf.State(1);
    r->dZ = m_cKf.State(2);
    r->adClock_m[0] = m_cKf.State(3);
    r->adClock_m[1] = m_cKf.State(4);
    r->adClock_m[3] = m_cKf.State(5);
    r->adClock_m[2] = m_cKf.State(6);
    for (int c = 0; c < 3; ++c) r->adVelEcef_mps[c] = m_cKf.State(7 + c);
    r->dClockDrift_mps = m_cKf.State(10);
}

// The inverse of WriteFilterState, used to start the filter from an accepted solution: states 0 to
// 2 position, 3 to 6 clocks, 7 to 9 velocity, 10 clock drift.
void CL_PVT::CopyStateForFilter(const StPvtResult_t& r, double* x)
{
    x[0] = r.dX;
    x[1] = r.dY;
    x[2] = r.dZ;
    x[3] = r.adClock_m[0];
    x[4] = r.adClock_m[1];
    x[5] = r.adClock_m[3];
    x[6] = r.adClock_m[2];
    for (int c = 0; c < 3; ++c) x[7 + c] = r.adVelEcef_mps[c];
    x[10] = r.dClockDrift_mps;
}

// Moves the Doppler residuals S from the velocity and drift in r to those in x, by subtracting G
// times the difference. For a row (0.5, 0, 0, 1) and a difference of 0.2 in the first component
// and 0.1 in drift, S drops by 0.1 + 0.1 = 0.2. With three rows or fewer, S stays unchanged.
void CL_PVT::ApplyStateCorrection(const double* x, const StPvtResult_t& r, HdVector& S, const HdMatrix& G,
                                  int n) const
{
    if (n <= 3) return;
    const double d[4] = {x[7] - r.adVelEcef_mps[0], x[8] - r.adVelEcef_mps[1], x[9] - r.adVelEcef_mps[2],
                         x[10] - r.dClockDrift_mps};
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int c = 0; c < 4; ++c) s += G(i, c) * d[c];
        S[i] -= s;
    }
}

namespace
{
// What a stage of the fix loop tells the loop; solution status codes are
// never negative.
constexpr int kStageGoOn = -1;
// Makes IterateFix begin again at pass 0 with the exclusion count cleared.
constexpr int kStageRestart = -2;
constexpr int kStageConverged = -3;

// out = R' in R: a 3x3 ECEF covariance in the local north, east, up frame.
void RotateToLocal(const HdMatrix& R, double out[3][3], const double in[3][3])
{
    // The columns of R are the north, east and up axes in ECEF, so in * R is formed first and R'
    // is applied to it from the left. Note the argument order: the output comes before the input.
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += in[i][k] * R(k, j);
            t[i][j] = s;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += R(k, i) * t[k][j];
            out[i][j] = s;
        }
}
}  // namespace

// On entry r holds the position to start from, and the passes work on it in place. The return
// value is the solution status. The loop below runs a second time at most, since a refusal either
// clears m_iDgpsInUse or ends it.
int CL_PVT::ComputeSolution(const StRangeEpoch_t* pstEpoch, StSatPos_t** ppSat, int iUnused, StPvtResult_t* r)
{
    (void)pstEpoch;
    (void)iUnused;
    PrepareMeasurements(ppSat);
    ScheduleIonoTropo(ppSat, r);
    const int velocityOk = PredictFromVelocity(ppSat, r);

    if (m_iDgpsInUse) {
        // With both counts at zero, a fix that loses its differential corrections during the
        // passes is reported as single point, not as SBAS.
        m_iCountSignalsWord = 0;
        m_iSbasCount = 0;
    }

    while (true) {
        FixIteration it;
        const int st = IterateFix(ppSat, r, it);
        if (st != SOL_COMPUTED) return st;
        // The record is written before it is judged, because AcceptSolution works on the finished
        // result.
        WriteSolution(r, it);
        if (AcceptSolution(*r)) {
            // The filter starts from an accepted fix and needs a Doppler velocity as well, since
            // its states 7 to 10 are velocity and drift. Without one the flag stays set and a
            // later epoch tries again.
            if (m_iResetFlag && velocityOk) {
                double state[PVT_KF_STATES];
                CopyStateForFilter(*r, state);
                m_cKf.InitFromSolution(m_stTime, state, 7);
                m_iResetFlag = 0;
            }
            return SOL_COMPUTED;
        }
        if (!m_iDgpsInUse) break;
        // A refused differential fix: the passes start again without corrections.
        m_iDgpsInUse = 0;
        m_uiSignalMask = 0;
        // The refused passes have already updated the filter and written its state into r, so both
        // are put back before the next round. Without a running filter, the next round starts from
        // the refused position.
        if (m_iPositionValid && !m_iResetFlag && m_cKf.Ready()) {
            m_cKf.Restore();
            WriteFilterState(r);
        }
    }
    // Only the status fields are changed here. The refused coordinates remain in r, so a reader
    // has to look at the status first.
    r->uiStatus = SOL_VARIANCE;
    r->stPos.uiSolStatus = SOL_VARIANCE;
    r->stVel.uiSolStatus = SOL_VARIANCE;
    return SOL_VARIANCE;
}

// Smoothing, corrections, slips and signal counts of the epoch's measurements.
void CL_PVT::PrepareMeasurements(StSatPos_t** ppSat)
{
    m_cSrf.Init(7);
    PrnChannelMapAge(&m_stChanMap);
    UpdateReferenceCn0(m_dInterval);
    m_iCountSignalsWord = 0;
    m_iSbasCount = 0;
    // Wide-area corrections are applied once a position is known, and before smoothing, so the
    // smoothers work on measurements that already went through this step.
    if (m_iPositionValid && m_pSbas != nullptr) {
        ApplySbas(ppSat);
        m_iSbasCount = VetSbasCorrections();
    }
    if (m_iPositionValid && m_pBdsbas != nullptr) ApplyBdsWideArea(ppSat);
    SmoothMeasurements(ppSat);
    m_uiDgpsCorrected = 0;
    if (m_iDiffRefresh) {
        // Index 0 is what PrnToIndex returns for an invalid PRN, so the scan starts at 1.
        for (unsigned q = 1; q <= PVT_MAX_SATINDEX; ++q) {
            if (m_ausSatFlags[q] == 0) continue;
            const int s = SystemOfIndex(q);
            if (s < 0) continue;
            const int p = m_astSys[s].iPrimary;
            // The low bits of the flags stand for the signal slots. A satellite is marked as
            // differential only if its primary slot is present: for primary slot 1, bit value 2
            // must be set.
            if (p > 2 || !(m_ausSatFlags[q] & (1u << p))) continue;
            if (DgpsCorrSetFindValid(&m_stCorr, q, m_stTime) == nullptr) continue;
            m_ausSatFlags[q] |= PVT_FLAG_DIFF;
            ++m_uiDgpsCorrected;
        }
    }
    MarkDualFrequencyCorrections(ppSat);
    CheckCycleSlips();
    m_iCountSignalsWord = CountSignals();
}

// Ionosphere and troposphere calibration schedule.
void CL_PVT::ScheduleIonoTropo(StSatPos_t** ppSat, StPvtResult_t* r)
{
    Debug("IonTCal,%.3f,%d,%d;", m_dCalibTime_s, m_iIonoFlags, m_iIonoTropoOption);
    if (m_iIonoTropoOption == 1) Debug("n,a;");
    else if (m_iIonoTropoOption == 2) Debug("a,n;");
    else if (m_iIonoTropoOption == 0) Debug("a,a;");
    // Dropping the fraction of the calibration time ties the schedule to whole seconds. After a
    // calibration at 100.4, the epoch at 100.9 gives 0.9 and keeps the delays, while the one at
    // 101.0 gives 1.0 and renews them. The absolute value makes a step back in time, or the week
    // rollover, count as a large gap.
    const double dT = std::fabs(m_stTime.dSeconds - std::trunc(m_dCalibTime_s));
    // Delays more than ten seconds old are zeroed, so they are not used if the block below cannot
    // renew them. Option 3 keeps them at zero.
    if ((dT > 10.0 && m_iCalibValid) || m_iIonoTropoOption == 3) {
        std::memset(m_adIonoDelay_m, 0, sizeof(m_adIonoDelay_m));
        std::memset(m_adTropDelay_m, 0, sizeof(m_adTropDelay_m));
        m_iCalibValid = 0;
        Debug("n,n;");
    }
    if (m_iPositionValid && m_stMeas.uiCount >= 5 && m_iIonoTropoOption != 3) {
        if (dT > 0.999 || !m_iCalibValid) {
            m_iRecalibrate = 0;
            ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
        } else if (m_iRecalibrate) {
            // m_iRecalibrate asks for a new calculation within the same second.
            ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
        }
    }
}

// Doppler velocity and the filter's prediction; without the filter path the
// next accepted solution restarts the filter. Returns the velocity's result.
int CL_PVT::PredictFromVelocity(StSatPos_t** ppSat, StPvtResult_t* r)
{
    // The Doppler solution comes first because the filter steps below use its velocity block and
    // residuals.
    int velocityOk = 0;
    bool bFilterPath = false;
    if (m_iPositionValid) {
        velocityOk = SolveDopplerVelocity(ppSat, r);
        if (m_cKf.Ready() && !m_iResetFlag) {
            m_cKf.SetLatLon(r->dLat, r->dLon);
            m_cKf.ChooseNoiseScale(m_stMeas, m_stChanMap, m_afRefCn0, m_astSys);
            m_cKf.AdaptNoise(m_stMeas, ppSat, m_stVelBlock, m_iDgpsInUse, m_stTime, m_astSys);
            m_cKf.Predict(m_stTime);
            // This must run before WriteFilterState, which replaces the velocity in r that the
            // residuals still refer to.
            ApplyStateCorrection(m_cKf.PredictedState(), *r, m_vVd, m_mG, m_iVelRows);
            WriteFilterState(r);
            // Ready is asked a second time, so a filter that gave up during these steps does not
            // count as the filter path.
            if (m_cKf.Ready()) bFilterPath = true;
        }
    }
    if (!bFilterPath) m_iResetFlag = 1;
    return velocityOk;
}

// The passes of the fix: linearise, check the geometry, solve, check the
// integrity and step until the position settles. SOL_COMPUTED when it
// converged, else the status of the failure.
int CL_PVT::IterateFix(StSatPos_t** ppSat, StPvtResult_t* r, FixIteration& it)
{
    m_iRelinSkip = 0;
    it = FixIteration();
    int pass = 0;
    while (true) {
        // The solver accumulates rows, so it is emptied before each pass; otherwise the rows of
        // the previous pass would count again.
        m_cSrf.Reset();
        if (!m_iRelinSkip) {
            m_uiSignalMask = 0;
            const int lr = LinearizeRanges(ppSat, r, pass, m_vW, m_mA, m_mP, m_auiRowSats, &it.rows);
            Debug("It2,%d,", pass);
            if (lr != 0) return SOL_INSUFFICIENT_OBS;
        } else {
            // The rows left by the previous pass are used once more without relinearising. The
            // flag serves a single pass and is cleared here.
            m_iRelinSkip = 0;
            Debug("ItN,%d,", pass);
        }
        m_uiRowCount = it.rows;
        int systems = 0;
        for (int s = 0; s < PVT_SYSTEMS; ++s)
            if (m_auiUsedCount[s] > 0) ++systems;
        // Only systems with rows in use add a clock unknown: GPS with BDS gives 3 + 2 = 5, and
        // CheckGeometry then asks for at least 6 rows.
        it.params = 3 + systems;
        m_vV.SetSize(it.rows);
        m_vV.Clear();

        const int geometry = CheckGeometry(it, r);
        if (geometry == kStageRestart) {
            pass = 0;
            it.exclusions = 0;
            continue;
        }
        if (geometry != kStageGoOn) return geometry;

        const bool bFilter = FilterMode() != 0;
        SolvePass(bFilter, it.rows);
        double vpv = 0.0;
        // Weighted sum of squared residuals, taken from the diagonal of the weight matrix. A
        // residual of 2 m with weight 0.25 adds 1.0.
        for (uint32_t i = 0; i < it.rows; ++i) vpv += m_vV[i] * m_vV[i] * m_mP(i, i);
        it.lastVpv = vpv;

        const int ex =
            IntegrityCheck(5, it.params, vpv, pass, m_mA, m_mQ, m_mP, m_vV, m_auiRowSats, it.exclusions);
        if (ex >= 0 && m_iRelinSkip && m_iRateClass != 28) {
            RejectOutliers(m_mA, m_mP, m_vW, m_auiRowSats, ex, r);
            it.rows = m_mA.Rows();
        }
        // A negative result means no row was singled out, and only then does the correction go
        // into the result. Otherwise the pass is spent on the exclusion and r stays at its earlier
        // position.
        if (ex < 0) {
            const int step = TakePass(ppSat, r, bFilter, pass);
            if (step == kStageConverged) return SOL_COMPUTED;
            if (step != kStageGoOn) return step;
        }
        ++pass;
        // Passes 0 to 4 are allowed, and those spent on exclusions count too. TakePass can lower
        // the counter to gain more.
        if (pass > 4) return SOL_INSUFFICIENT_OBS;
    }
}

// Enough rows for the parameters and a PDOP within bounds: DOPs computed,
// kStageGoOn. Else the passes restart without the differential corrections
// or for their second chance (kStageRestart), or the fix fails.
int CL_PVT::CheckGeometry(const FixIteration& it, StPvtResult_t* r)
{
    const uint32_t rows = it.rows;
    if (static_cast<int>(rows) > it.params) {
        // The weights are copied because m_mN is handed to ComputeDop, while m_mP is still needed
        // for the solve. WriteAccuracies later reads the position covariance from m_mN.
        m_mN.SetSize(rows, rows);
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t j = 0; j < rows; ++j) m_mN(i, j) = m_mP(i, j);
        ComputeDop(&r->stDop, m_mA, m_auiRowSats, static_cast<int>(rows), static_cast<float>(m_dElevMask_deg), m_mD4,
                   false, m_mN);
    } else if (m_iDgpsInUse) {
        // The fallbacks have a fixed order: first drop the differential corrections, then use the
        // second chance, then fail. Each restart changes a flag that this method never changes
        // back, which keeps the restarts from repeating forever.
        m_iDgpsInUse = 0;
        m_uiSignalMask = 0;
        return kStageRestart;
    } else {
        if (m_iSecondChance) return SOL_INSUFFICIENT_OBS;
        m_iSecondChance = 1;
        m_uiSignalMask = 0;
        return kStageRestart;
    }
    // A poor PDOP goes through the same order of fallbacks as a shortage of rows.
    if (PdopAcceptable(r->stDop.fPdop)) return kStageGoOn;
    if (m_iDgpsInUse) {
        m_iDgpsInUse = 0;
        m_uiSignalMask = 0;
        return kStageRestart;
    }
    if (m_iSecondChance) {
        m_uiSignalMask = 0;
        return SOL_INSUFFICIENT_OBS;
    }
    m_iSecondChance = 1;
    m_uiSignalMask = 0;
    return kStageRestart;
}

// One solution of the linearised rows: the filter's update, or least
// squares; leaves the correction in m_vX, its covariance in m_mQ and the
// residuals in m_vV.
void CL_PVT::SolvePass(bool bFilter, uint32_t rows)
{
    const HdMatrix& A = m_mA;
    const HdMatrix& P = m_mP;
    const HdVector& w = m_vW;
    if (bFilter) {
        // Clock jumps are dealt with before the updates, so that a jump is not taken for motion.
        // Doppler and ranges then update the same filter, and the solution is read after both.
        m_cKf.HandleClockJumps(m_auiUsedCount, m_vW, m_adClockJump);
        m_cKf.UpdateDoppler(m_vVd, m_mG, m_vWd, m_iVelRows);
        m_cKf.UpdateRanges(m_mA, m_vW, m_mP, m_auiUsedCount, m_auiRowSats, PVT_KF_STATES, m_vV);
        m_cKf.GetSolution(m_vX, m_mQ);
        return;
    }
    const int idx[7] = {0, 1, 2, 3, 4, 5, 6};
    double row[7];
    for (uint32_t i = 0; i < rows; ++i) {
        for (int k = 0; k < 7; ++k) row[k] = A(i, k);
        // The solver takes a variance, hence the reciprocal of the weight: 0.25 becomes 4.
        m_cSrf.AddMeasurement(idx, row, 7, w[i], 1.0 / P(i, i), 0.0);
    }
    m_cSrf.GetSolution(m_vX, m_mQ, 0, -1);
    // Residuals after the fit, w - A * x. The integrity check and the accuracy figures work on
    // these rather than on the misclosures in m_vW.
    for (uint32_t i = 0; i < rows; ++i) {
        double s = w[i];
        for (int k = 0; k < 7; ++k) s -= A(i, k) * m_vX[k];
        m_vV[i] = s;
    }
}

// A pass that kept every row: its correction goes into the result. Small
// enough, the position is converged (kStageConverged) unless the satellite
// positions are still to be recomputed at it; a height out of bounds fails.
int CL_PVT::TakePass(StSatPos_t** ppSat, StPvtResult_t* r, bool bFilter, int& pass)
{
    double dx2 = 0.0;
    // The limit applies to the squared step, so 1.0 means one metre. On the last pass without an
    // earlier position it is 50, about 7 m. In filter mode dx2 stays 0, so the first pass that
    // kept its rows already counts as settled.
    double limit = 1.0;
    if (bFilter) {
        WriteFilterState(r);
    } else {
        ApplySolutionToResult(r, m_vX);
        limit = (pass == 4 && !m_iPositionValid) ? 50.0 : 1.0;
        dx2 = Sq(m_vX[0]) + Sq(m_vX[1]) + Sq(m_vX[2]);
    }
    // A NaN step also lands here and goes on, until the passes run out and the fix fails.
    if (!(dx2 < limit)) return kStageGoOn;
    StGeodeticPos_t g;
    const CCoord pos(r->dX, r->dY, r->dZ);
    pos.ToGeodetic(g);
    if (!HeightAcceptable(g.dHeight)) return m_iPositionValid ? SOL_DELTA_POS : SOL_COLD_START;
    // Latitude and longitude are stored once the height has passed; WriteLocalVelocity builds its
    // rotation from them.
    r->dLat = g.dLat;
    r->dLon = g.dLon;
    r->dHeight = g.dHeight;
    // At 1 the satellite positions still belong to the earlier, rougher receiver position. They
    // are computed again at the new one, and the 2 set below keeps this from happening twice.
    if (m_iSatPassWord != 1) return kStageConverged;
    ComputeSatPositions(&m_stLocalEpoch, m_pEphem, *r);
    m_iSatPassWord = 2;
    if (!m_iPositionValid && m_iIonoTropoOption != 3) {
        // The flag is raised just for this call, so that the delays are computed at the new
        // position, and lowered again because the fix is not finished.
        m_iPositionValid = 1;
        ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
        m_iPositionValid = 0;
    }
    // Gives the new satellite positions time to settle: at pass 4 the counter drops to 2, the
    // caller raises it to 3, and passes 3 and 4 remain.
    if (pass > 2) pass -= 2;
    return kStageGoOn;
}

// The result record of a converged fix: velocity in the local frame,
// accuracies, position type and status block, local DOPs and the error
// ellipse.
void CL_PVT::WriteSolution(StPvtResult_t* r, const FixIteration& it)
{
    r->sRowsUsed = static_cast<int16_t>(it.rows);
    r->uiStatus = SOL_COMPUTED;
    r->usWeek = m_stTime.usWeek;
    r->dSecOfWeek = m_stTime.dSeconds;
    // The order matters: this call fills the rotation m_mR that the next two use, and
    // WriteAccuracies fills m_mPosCovNeu for the position status.
    WriteLocalVelocity(r);
    double CposNeu[3][3];
    const double vv = WriteAccuracies(r, it, CposNeu);
    WritePositionType(r, it.rows);

    if (it.rows != 0) {
        const double sigmaRms = std::sqrt(vv / it.rows);
        // Weighted sigma0 for the error ellipse: a sum of 12 with 9 rows and 5 unknowns gives
        // sqrt(12 / 4) = 1.73.
        const double sigma0 = static_cast<int>(it.rows) > it.params
                                  ? std::sqrt(it.lastVpv / (static_cast<int>(it.rows) - it.params))
                                  : 0.0;
        (void)sigmaRms;
        // Just the north and east part of the covariance, since the ellipse is horizontal.
        const double c2[4] = {CposNeu[0][0], CposNeu[0][1], CposNeu[1][0], CposNeu[1][1]};
        ErrorEllipse(r, c2, sigma0);
    }
}

// Velocity in north, east, up with its standard deviations, and the
// velocity block's speed and track.
void CL_PVT::WriteLocalVelocity(StPvtResult_t* r)
{
    EcefToLocalRotation(m_mR, r->dLat, r->dLon);
    const double* ve = r->adVelEcef_mps;
    double neu[3];
    for (int c = 0; c < 3; ++c) neu[c] = m_mR(0, c) * ve[0] + m_mR(1, c) * ve[1] + m_mR(2, c) * ve[2];
    for (int c = 0; c < 3; ++c) m_vVelNeu[c] = neu[c];
    r->dVelNorth_mps = neu[0];
    r->dVelEast_mps = neu[1];
    r->dVelUp_mps = neu[2];

    double Cvel[3][3], CvelNeu[3][3];
    for (int i = 0; i < 9; ++i) Cvel[i / 3][i % 3] = r->adVelCov[i];
    RotateToLocal(m_mR, CvelNeu, Cvel);
    // Rounding can leave a tiny negative variance; the clamp turns it into 0 instead of a NaN.
    for (int c = 0; c < 3; ++c) r->afVelStdNeu_mps[c] = static_cast<float>(std::sqrt(std::max(0.0, CvelNeu[c][c])));

    // Printed before the block is overwritten, so this record shows the velocity found earlier in
    // the epoch.
    Debug("LsV,%.3lf,%.3lf,%.3lf,", r->stVel.dHorSpeed_mps, r->stVel.dTrack_deg, r->stVel.dVertSpeed_mps);
    r->stVel.dHorSpeed_mps = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
    r->stVel.dVertSpeed_mps = neu[2];
    r->stVel.dTrack_deg = AzimuthFromEnu(neu[0], neu[1]) * kRadToDegIcd;
    // The Doppler solution gave no valid velocity but the filter carries one, so the block is
    // marked as usable.
    if (FilterMode() && r->stVel.uiSolStatus != 0) {
        r->stVel.uiSolStatus = 0;
        r->stVel.uiVelType = POSTYPE_DOPPLER_VELOCITY;
        Debug("KFV,%.3lf,%.3lf,%.3lf,", r->stVel.dHorSpeed_mps, r->stVel.dTrack_deg, r->stVel.dVertSpeed_mps);
    }
}

// Position covariance in ECEF and in north, east, up, sigma0, redundancy
// and clock standard deviations. Returns the sum of squared residuals;
// CposNeu receives the local position covariance.
double CL_PVT::WriteAccuracies(StPvtResult_t* r, const FixIteration& it, double CposNeu[3][3])
{
    const uint32_t rows = it.rows;
    const int params = it.params;
    double Cpos[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            Cpos[a][b] = m_mN(a, b);
            r->adPosCov[a * 3 + b] = Cpos[a][b];
        }
    for (int c = 0; c < 3; ++c) r->afPosStdEcef_m[c] = static_cast<float>(std::sqrt(std::max(0.0, Cpos[c][c])));

    double vv = 0.0;
    for (uint32_t i = 0; i < rows; ++i) vv += m_vV[i] * m_vV[i];
    // This sigma0 is unweighted and so in metres: squared residuals summing to 8 with 7 rows and 5
    // unknowns give 2 m. Without redundancy it is the plain root of the sum.
    r->dPosSigma0 = static_cast<int>(rows) > params ? std::sqrt(vv / (rows - params)) : std::sqrt(vv);
    r->uiRedundancy = static_cast<uint32_t>(static_cast<int>(rows) - params);
    r->uiExcluded = static_cast<uint32_t>(it.exclusions);
    // Flag 2 asks for at least three redundant rows, a PDOP below 4 and at most two exclusions.
    if (static_cast<int>(rows) - params > 2 && r->stDop.fPdop < 4.0f && it.exclusions < 3) r->uiFlags |= 2;

    RotateToLocal(m_mR, CposNeu, Cpos);
    m_mPosCovNeu.SetSize(3, 3);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) m_mPosCovNeu(a, b) = CposNeu[a][b];
    for (int c = 0; c < 3; ++c) {
        const double sd = std::sqrt(std::max(0.0, CposNeu[c][c]));
        r->afPosStdNeu_m[c] = static_cast<float>(sd > 999.0 ? 999.0 : sd);
    }
    // Clock standard deviations: state 3 GPS, 4 GLONASS, 5 Galileo, 6 BDS.
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // The clock deviation of a system without rows is left as it was.
        if (m_auiUsedCount[s] == 0) continue;
        const double qd = m_mQ(3 + s, 3 + s);
        // kResultSlot turns the system number into its place in the result. A variance that is not
        // positive is reported as 100 m.
        r->adClockStd_m[kResultSlot[s]] = qd > 0.0 ? std::sqrt(qd) : 100.0;
    }
    Debug("dt,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf;", r->adClock_m[0], r->adClock_m[1], r->adClock_m[3], r->adClock_m[2],
          r->dClockDrift_mps);
    return vv;
}

// Single point, code differential or SBAS; the position status block and
// the local DOPs.
void CL_PVT::WritePositionType(StPvtResult_t* r, uint32_t rows)
{
    uint32_t type = POSTYPE_SINGLE;
    if (m_iDgpsInUse) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(m_stStation.iStationId));
        const size_t len = std::strlen(text);
        std::memset(r->stPos.acStationId, 0, sizeof(r->stPos.acStationId));
        // At most four bytes are copied: station 12 takes its digits and the terminator, while
        // 1023 fills the four bytes without one.
        std::memcpy(r->stPos.acStationId, text, len < 4 ? len + 1 : 4);
        CorrectionAges(m_stTime, m_stCorr, m_uiSignalMask, m_astSys, &r->fDiffAgeNewest_s, &r->fDiffAgeOldest_s);
        r->stPos.fDiffAge_s = r->fDiffAgeNewest_s;
        if (m_iDgpsInUse) type = POSTYPE_PSRDIFF;
    } else if (m_iSbasCount != 0 || m_iCountSignalsWord != 0) {
        type = POSTYPE_SBAS;
    }
    StPositionStatus_t blk;
    FillPositionStatus(&blk, m_stFixed, type, *r, r->stPos.fDiffAge_s, m_mPosCovNeu, m_uiDualRows != 0, m_ucTracked,
                       static_cast<uint8_t>(rows), m_uiSignalMask);
    // The block is built apart and stored afterwards, because FillPositionStatus reads r,
    // including its old stPos.
    r->stPos = blk;
    // Uses the cofactors in m_mD4 from the last CheckGeometry and the rotation set by
    // WriteLocalVelocity, so it has to follow both.
    ComputeLocalDop(&r->stDop, m_mD4, m_mR, r->stDop);
    r->uiPosType = type;
    m_iPositionValid = 1;
}
