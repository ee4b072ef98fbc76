// Doppler velocity solution of the single-point engine.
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
// Doppler velocity

namespace
{
struct DopplerRows {
    double G[PVT_MAX_CHANNELS][4];
    double y[PVT_MAX_CHANNELS];
    double W[PVT_MAX_CHANNELS];
    int lock[PVT_MAX_CHANNELS];
    uint32_t sat[PVT_MAX_CHANNELS];
};
}  // namespace

// Returns 15 degrees from 21 smoothed satellites on, 10 degrees from 11 on, and the configured
// cutoff below that. The fixed values replace the cutoff rather than being combined with it.
double CL_PVT::VelocityElevationMask_rad(uint32_t uiSmoothedCount, double dCutoff_deg)
{
    if (uiSmoothedCount >= 21) return 0.26179938779915;
    if (uiSmoothedCount >= 11) return 0.17453292519943334;
    return dCutoff_deg * kDegToRadIcd;
}

// Solves rows prepared by the caller instead of gathering them. The prefit values must refer to
// the velocity and drift already in pstResult, because the solution is added to those. Rows
// removed as faults do not change the caller's n, which is passed by value.
int CL_PVT::SolveVelocityRows(const double (*pdG)[4], const double* pdY, const double* pdW, const int* piLock, int n,
                              StPvtResult_t* pstResult)
{
    if (n < 0 || n > 28) return 0;
    m_mG.SetSize(28, 4);
    m_vY.SetSize(PVT_MAX_CHANNELS);
    m_vVd.SetSize(PVT_MAX_CHANNELS);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) m_mG(i, c) = pdG[i][c];
        m_vY[i] = pdY[i];
        m_vVd[i] = pdW[i];
        m_aiLockMark[i] = piLock[i];
        // No satellite is tied to these rows. An exclusion then clears the flag of index 0, which
        // belongs to no system.
        m_auiVelSats[i] = 0;
    }
    return VelocityLeastSquares(n, pstResult);
}

// Gathers one row per usable satellite, linearised about the velocity and drift in pstResult, and
// hands them to VelocityLeastSquares. On failure the velocity stays as it was, but its covariance,
// the velocity block and the run of consecutive solutions are reset.
int CL_PVT::SolveDopplerVelocity(StSatPos_t** ppSat, StPvtResult_t* pstResult)
{
    const double mask = VelocityElevationMask_rad(m_uiSmoothedCount, m_dElevMask_deg);
    m_iVelRows = 0;
    if (!m_iPositionValid) return 0;

    const uint32_t k = m_uiStableCount;
    const double rr[3] = {pstResult->dX, pstResult->dY, pstResult->dZ};
    const double vr[3] = {pstResult->adVelEcef_mps[0], pstResult->adVelEcef_mps[1], pstResult->adVelEcef_mps[2]};
    int n = 0;
    m_mG.SetSize(28, 4);
    m_vY.SetSize(PVT_MAX_CHANNELS);
    m_vVd.SetSize(PVT_MAX_CHANNELS);
    for (uint32_t i = 0; i < m_stMeas.uiCount && n < 28; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        const int p = b.iPrimary;
        const StPvtSlot_t& x = m.astSlot[p];
        if (!(m_ausSatFlags[q] & (1u << p)) || x.fCn0 < 26.0f) continue;
        const StSatPos_t* sp = ppSat[q];
        if (sp != nullptr && sp->fElevation < mask) continue;
        // With ten or more stable satellites there are enough to do without the others.
        if (k > 9 && !(m_ausSatFlags[q] & PVT_FLAG_STABLE)) continue;
        if (k >= 6) {
            const int ch = m_stChanMap.aiSatToChan[q];
            const float ref = (ch >= 0 && ch < PVT_MAX_CHANNELS) ? m_afRefCn0[ch][p] : 0.0f;
            // Drops a signal that has only just locked and is over 10 below its reference
            // strength. Without a valid channel the reference is 0, and the earlier limit of 26
            // already keeps such a signal above -10.
            if (x.fLockTime_s < 0.01f && x.fCn0 < ref - 10.0f) continue;
        }
        int slots = 1;
        double fdiff = 0.0;
        if (b.iFreqCount == 2) {
            // Takes the secondary slot if it is present and not the primary itself, else the third
            // slot on the same terms. With neither, the satellite goes on as single-frequency,
            // without the cross-check.
            const int o = m.auiPresent[b.iSecondary] && b.iSecondary != p ? b.iSecondary
                          : (m.auiPresent[b.iThird] && b.iThird != p ? b.iThird : -1);
            if (o >= 0) {
                fdiff = std::fabs(x.dDoppler_Hz * x.dWavelength_m -
                                  m.astSlot[o].dDoppler_Hz * m.astSlot[o].dWavelength_m);
                // Both frequencies should show the same range rate in m/s. Indices 38 to 61 are
                // GLONASS, held to 3 instead of 5 once five satellites are stable: a difference of
                // 4 then drops a GLONASS satellite but keeps a GPS one.
                const double lim = (q >= 38 && q <= 61 && k > 4) ? 3.0 : 5.0;
                if (fdiff > lim) continue;
                slots = 2;
            }
        }
        if (sp == nullptr) continue;
        const double d[3] = {sp->dX - rr[0], sp->dY - rr[1], sp->dZ - rr[2]};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        if (rho <= 0.0) continue;
        const double e[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
        const double vs[3] = {sp->dVx, sp->dVy, sp->dVz};
        // The prefit is the measured range rate less the drift and the predicted range rate. For a
        // receiver at rest, a satellite receding at 500 m/s, a drift of 3 and a measured 503.2, it
        // is 0.2 m/s.
        double y = x.dDoppler_Hz * x.dWavelength_m - pstResult->dClockDrift_mps;
        for (int c = 0; c < 3; ++c) y += e[c] * (vr[c] - vs[c]);
        double w = MeasurementWeight(static_cast<int>(q), slots, p, sp->fElevation, x.fLockTime_s,
                                     std::fabs(x.fCn0), fdiff);
        if (x.ucFlags & 0x04) w /= 20.0;
        for (int c = 0; c < 3; ++c) m_mG(n, c) = -e[c];
        m_mG(n, 3) = 1.0;
        m_vY[n] = y;
        // Only rows with lock time count in the mean absolute residual that later grades the
        // solution.
        m_aiLockMark[n] = x.fLockTime_s > 0.0f ? 1 : 0;
        m_auiVelSats[n] = q;
        m_vVd[n] = w;  // row weight until the solve
        m_ausSatFlags[q] |= PVT_FLAG_USED_VEL;
        ++n;
    }
    const int ok = VelocityLeastSquares(n, pstResult);
    if (ok) {
        m_iVelRows = n;
        if (pstResult->uiConsecutiveVel < 1000) ++pstResult->uiConsecutiveVel;
        return 1;
    }
    // Indices 0, 4 and 8 are the diagonal of the 3 by 3 matrix, so a failed epoch reports a
    // variance of 0.01 on each axis and no correlation.
    for (int i = 0; i < 9; ++i) pstResult->adVelCov[i] = (i % 4 == 0) ? 0.01 : 0.0;
    std::memset(&m_stVelBlock, 0, sizeof(m_stVelBlock));
    m_iVelRows = 0;
    pstResult->uiConsecutiveVel = 0;
    return 0;
}

// Solves for corrections to velocity and clock drift, removing one faulty row per pass until the
// residuals pass or too few rows remain. n is updated to the rows left. On success the members
// hold those rows for the filter update; on failure their contents are not a solution.
int CL_PVT::VelocityLeastSquares(int& n, StPvtResult_t* pstResult)
{
    // Rows as gathered: design in m_mG (stride 4), prefit in m_vY, weights in m_vVd.
    double G[PVT_MAX_CHANNELS][4], y[PVT_MAX_CHANNELS], W[PVT_MAX_CHANNELS];
    // The loop works on local copies because m_vVd, which brings the weights in, is reused for
    // residuals below.
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) G[i][c] = m_mG(i, c);
        y[i] = m_vY[i];
        W[i] = m_vVd[i];
    }
    int exclusions = 0;
    for (;;) {
        m_cVelSrf.Init(4);
        // Four unknowns need a fifth row before residuals can reveal a fault. Starting from seven
        // rows, a third exclusion leaves four and the next pass ends here.
        if (n < 5) {
            pstResult->stVel.uiSolStatus = 1;
            return 0;
        }
        // Geometry: trace of (G^T G)^-1.
        m_mCv.SetSize(4, 4);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                double s = 0.0;
                for (int i = 0; i < n; ++i) s += G[i][a] * G[i][b];
                m_mCv(a, b) = s;
            }
        // This trace is the squared GDOP of the unweighted geometry, so 400 means a GDOP of 20.
        if (m_mCv.Invert() == 0 || m_mCv(0, 0) + m_mCv(1, 1) + m_mCv(2, 2) + m_mCv(3, 3) > 400.0) {
            pstResult->stVel.uiSolStatus = 2;
            return 0;
        }
        const int idx[4] = {0, 1, 2, 3};
        for (int i = 0; i < n; ++i) m_cVelSrf.AddMeasurement(idx, G[i], 4, y[i], 1.0 / W[i], 0.0);
        m_cVelSrf.GetSolution(m_vDx, m_mCv, 0, -1);
        double v[PVT_MAX_CHANNELS];
        double vpv = 0.0, vv = 0.0, absSum = 0.0;
        int locks = 0;
        for (int i = 0; i < n; ++i) {
            double s = y[i];
            for (int c = 0; c < 4; ++c) s -= G[i][c] * m_vDx[c];
            v[i] = s;
            vpv += s * s * W[i];
            vv += s * s;
            if (m_aiLockMark[i]) { absSum += std::fabs(s); ++locks; }
        }
        const double meanAbs = locks > 0 ? absSum / locks : 0.0;
        // The threshold is picked by the redundancy n - 4, clamped to the table. The second test
        // ignores the weights: six residuals of 1 m/s give 6 / 5 = 1.2 and count as a fault, even
        // if low weights keep vpv small.
        const int ci = std::max(0, std::min(n - 4, CHI2_THRESHOLD95_COUNT - 1));
        const bool fault = vpv > g_adChi2Threshold95[ci] || vv / (n - 1) > 1.0;
        if (!fault) {
            if (n <= 6 && meanAbs > 2.0) return 0;
            // Accept.
            for (int c = 0; c < 3; ++c) {
                pstResult->afVelStdEcef_mps[c] = static_cast<float>(std::sqrt(std::max(0.0, m_mCv(c, c))));
                // The solution is a correction to the velocity the rows were formed with, so it is
                // added, not assigned.
                pstResult->adVelEcef_mps[c] += m_vDx[c];
            }
            pstResult->dClockDrift_mps += m_vDx[3];
            pstResult->dVelSigma0 = std::sqrt(vv / (n - 1));
            pstResult->usVelRows = static_cast<uint16_t>(n);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) pstResult->adVelCov[a * 3 + b] = m_mCv(a, b);
            StPvtVelocityBlock_t& vb = m_stVelBlock;
            for (int c = 0; c < 3; ++c) vb.adVel_mps[c] = pstResult->adVelEcef_mps[c];
            vb.dDrift_mps = pstResult->dClockDrift_mps;
            vb.dVariance = n > 4 ? vpv / (n - 4) : vpv;
            vb.dMeanAbs_mps = meanAbs;
            vb.uiRows = static_cast<uint32_t>(n);
            vb.uiGood = 0;
            int need = 5;
            // Where GPS or BDS has over two more satellites in m_auiSysCount than in
            // m_auiUsedCount, the good mark needs eight locked rows instead of five.
            if (m_auiSysCount[0] > m_auiUsedCount[PVT_SYS_GPS] + 2 || m_auiSysCount[2] > m_auiUsedCount[PVT_SYS_BDS] + 2)
                need = 8;
            if (meanAbs < 0.2 && locks >= need) vb.uiGood = 1;
            if (vb.uiGood && n > 6 && exclusions <= 2) pstResult->uiFlags |= 1;
            // The accepted rows stay for the filter update: postfit residuals,
            // design and weights.
            m_mG.SetSize(n, 4);
            m_vVd.SetSize(n);
            m_vWd.SetSize(n);
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < 4; ++c) m_mG(i, c) = G[i][c];
                // From here m_vVd carries residuals instead of the weights it had on entry; the
                // weights move to m_vWd.
                m_vVd[i] = v[i];
                m_vWd[i] = W[i];
            }
            const double* ve = pstResult->adVelEcef_mps;
            double neu[3];
            // Multiplies by the transpose of m_mR, whose columns are the local axes expressed in
            // ECEF.
            for (int c = 0; c < 3; ++c) neu[c] = m_mR(0, c) * ve[0] + m_mR(1, c) * ve[1] + m_mR(2, c) * ve[2];
            for (int c = 0; c < 3; ++c) m_vVelNeu[c] = neu[c];
            StVelocityStatus_t& vs = pstResult->stVel;
            vs.uiSolStatus = 0;
            vs.uiVelType = POSTYPE_DOPPLER_VELOCITY;
            vs.fLatency_s = 0.0f;
            vs.fAge_s = 0.0f;
            vs.dHorSpeed_mps = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
            vs.dTrack_deg = AzimuthFromEnu(neu[0], neu[1]) * kRadToDegIcd;
            vs.dVertSpeed_mps = neu[2];
            const double drift = pstResult->dClockDrift_mps;
            // Packs the drift as tenths of m/s with the sign in bit 16: -12.34 becomes 123 with
            // the bit set, 0x1007B. Magnitudes up to 6553.5 m/s stay below the sign bit.
            vs.uiDriftWord = static_cast<uint32_t>(std::lround(std::fabs(drift) * 10.0)) | (drift < 0.0 ? 0x10000u : 0u);
            return 1;
        }
        // Fault: exclude the row with the largest normalised residual.
        m_mRd.SetSize(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) s += G[i][a] * m_mCv(a, b) * G[j][b];
                m_mRd(i, j) = (i == j ? 1.0 : 0.0) - s * W[j];
            }
        m_vVd.SetSize(n);
        HdVector& vres = m_vVd;
        for (int i = 0; i < n; ++i) vres[i] = v[i];
        const int kx = static_cast<int>(vres.MaxDiagonalNormalizedResidual(m_mRd));
        vres.SetSize(PVT_MAX_CHANNELS);
        const unsigned q = m_auiVelSats[kx];
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_VEL);
        // The design, prefit, weight, lock and satellite arrays must close the gap together;
        // otherwise a later exclusion would clear the flag of the wrong satellite.
        for (int i = kx; i + 1 < n; ++i) {
            for (int c = 0; c < 4; ++c) G[i][c] = G[i + 1][c];
            y[i] = y[i + 1];
            W[i] = W[i + 1];
            m_aiLockMark[i] = m_aiLockMark[i + 1];
            m_auiVelSats[i] = m_auiVelSats[i + 1];
        }
        ++exclusions;
        // The fifth exclusion gives up, so an accepted solution has at most four rows removed.
        if (exclusions >= 5 || n - 1 < 4) {
            pstResult->stVel.uiSolStatus = 2;
            return 0;
        }
        --n;
    }
}
