// Integrity check and satellite exclusion of the solution core.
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
// Integrity check

int CL_PVT::IntegrityCheck(int iLimit, int m, double dVpv, int& iPass, const HdMatrix& A, const HdMatrix& Q,
                           const HdMatrix& P, const HdVector& v, uint32_t* puiSats, int& iExclusions)
{
    // The weighted residual sum dVpv is held against a chi-square threshold chosen by the
    // redundancy r, rows less unknowns. The result is the row to drop, which RejectOutliers takes
    // as k, or -1 when no row is to go. iPass and iExclusions are changed here to steer the
    // iteration.
    const int n = static_cast<int>(P.Rows());
    const int r = n - m;
    double vv = 0.0;
    for (int i = 0; i < n; ++i) vv += v[i] * v[i];
    const double sigma0 = n > m ? std::sqrt(vv / r) : 0.0;
    // The clamp covers a redundancy below zero or beyond the table: with 3 rows and m = 4, r is -1
    // and entry 0 is used.
    const int idx = std::max(0, std::min(r, CHI2_THRESHOLD999_COUNT - 1));
    const double chi = g_adChi2Threshold999[idx];

    bool fault;
    if (!m_iPositionValid) {
        // Without a valid position the first passes may start far from the solution, so the limit
        // narrows from 1e11 through 1e6 to twice the table value.
        if (iPass == 0) fault = 1e11 * chi < dVpv;
        else if (iPass == 1) fault = 1e6 * chi < dVpv;
        else fault = 2.0 * chi < dVpv;
    } else if (!m_iResetFlag) {
        const double f = r < 5 ? 6.0 : 4.0;
        fault = (iPass <= 1) ? (f * chi < dVpv) : (chi < dVpv);
        if (sigma0 > 15.0) fault = true;
    } else {
        double f = 1.0;
        if (m_auiUsedCount[PVT_SYS_GPS] == 0 && m_auiUsedCount[PVT_SYS_BDS] == 0) f = 5.0;
        fault = f * chi < dVpv;
    }
    if (!fault) {
        ReleaseExclusions();
        return -1;
    }

    // Redundancy matrix I - A Q A^T P.
    HdMatrix& Rv = m_mRv;
    Rv.SetSize(n, n);
    // Q may be smaller than the seven columns of A, so the products run over the smaller size. Of
    // P only the diagonal counts.
    const int c = static_cast<int>(std::min<uint32_t>(A.Cols(), Q.Rows()));
    double AQ[PVT_MAX_CHANNELS][7];
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < c; ++b) {
            double s = 0.0;
            for (int a = 0; a < c; ++a) s += A(i, a) * Q(a, b);
            AQ[i][b] = s;
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int b = 0; b < c; ++b) s += AQ[i][b] * A(j, b);
            Rv(i, j) = (i == j ? 1.0 : 0.0) - s * P(j, j);
        }
    const int k = static_cast<int>(v.MaxDiagonalNormalizedResidual(Rv));
    const unsigned q = puiSats[k];
    const int s = SystemOfIndex(q);
    if (s < 0) return -1;

    const int p = m_astSys[s].iPrimary, sec = m_astSys[s].iSecondary;
    // SignalChoice tests these bits. A differential or dual-frequency run loses only the bit it
    // depends on, so the satellite keeps its primary signal for a later fallback; a
    // single-frequency run takes both signals away.
    if (m_iDgpsInUse) {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_DIFF);
    } else if (!m_iSecondChance && m_aiDualWord[s]) {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~(1u << sec));
    } else {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~((1u << p) | (1u << sec) | PVT_FLAG_DIFF));
    }
    if (m_iPositionValid && FilterMode()) m_cKf.Restore();
    m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_POS);
    ++iExclusions;
    m_iIntegrityWord = 1;
    if (m_uiRowCount > 0) --m_uiRowCount;

    if (m_iRateClass != 28) RecordExclusion(s, q);
    // Up to four exclusions repeat the pass, as long as more rows than unknowns remain. With m =
    // 4, six rows leave 5 and the pass is repeated; five rows leave 4 and the fallbacks below take
    // over.
    if (iExclusions <= 4 && static_cast<int>(m_uiRowCount) > m) {
        --iPass;
        if (m_iPositionValid && m_iRateClass != 28) {
            // The system keeps its clock column: the row is removed in place.
            if (m_auiUsedCount[s] > 0) --m_auiUsedCount[s];
            if (m_auiUsedCount[s] > 0) m_iRelinSkip = 1;
            Debug("raim,%d,", q);
        }
        return k;
    }
    if (m_iRateClass != 28) std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
    // Differential corrections are given up first, then the dual-frequency combination through
    // m_iSecondChance. Each restart clears the exclusion count and the signal mask and sets iPass
    // one below the first pass; iPass = iLimit is set where no fallback is left.
    if (m_iDgpsInUse) {
        m_iDgpsInUse = 0;
        iExclusions = 0;
        m_uiSignalMask = 0;
        iPass = -1;
        if (m_iStandalone && m_iStandaloneUse) {
            m_iDgpsInUse = 1;
            iPass = iLimit;
        }
        return k;
    }
    if (m_iSecondChance) {
        iPass = iLimit;
        return k;
    }
    m_iSecondChance = 1;
    iPass = -1;
    iExclusions = 0;
    m_uiSignalMask = 0;
    return k;
}

void CL_PVT::RecordExclusion(int iSys, unsigned q)
{
    StPvtExclusionHistory_t& h = m_stExclHist;
    h.usWord = static_cast<uint16_t>(h.usWord | (1u << iSys));
    const int n = h.ausCount[iSys];
    for (int i = 0; i < n; ++i) {
        StPvtExclusionEntry_t& e = h.astEntry[iSys][i];
        if (e.usSatIndex != q) continue;
        e.usWeek = m_stTime.usWeek;
        e.dTime_s = m_stTime.dSeconds;
        ++e.usTimes;
        // Writing 1 also drops the 0x10 bit that ReleaseExclusions looks for, so a satellite
        // excluded again stays listed.
        e.usFlags = 1;
        return;
    }
    // A full block keeps its five entries; the sixth satellite is not recorded.
    if (n >= 5) return;
    StPvtExclusionEntry_t& e = h.astEntry[iSys][n];
    e.usSatIndex = static_cast<uint16_t>(q);
    e.usWeek = m_stTime.usWeek;
    e.dTime_s = m_stTime.dSeconds;
    e.usTimes = 1;
    e.usFlags = 1;
    h.ausCount[iSys] = static_cast<uint16_t>(n + 1);
}

void CL_PVT::ReleaseExclusions()
{
    StPvtExclusionHistory_t& h = m_stExclHist;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // Both bits of a system are needed, for s = 2 the mask 0x44. An entry goes once it carries
        // 0x10 and its time is not later than the current epoch; the others close up at the front.
        if (!(h.usWord & (1u << s)) || !(h.usWord & (1u << (s + 4)))) continue;
        StPvtExclusionEntry_t kept[5];
        int nk = 0;
        for (int i = 0; i < h.ausCount[s] && i < 5; ++i) {
            const StPvtExclusionEntry_t& e = h.astEntry[s][i];
            const GPSTime te(e.usWeek, e.dTime_s);
            if (!(te > m_stTime) && (e.usFlags & 0x10)) {
                Debug("RR,%d,", e.usSatIndex);
                continue;
            }
            kept[nk++] = e;
        }
        std::memset(h.astEntry[s], 0, sizeof(h.astEntry[s]));
        if (nk == 0) {
            h.ausCount[s] = 0;
            h.usWord = static_cast<uint16_t>(h.usWord & ~((1u << s) | (1u << (s + 4))));
        } else {
            std::memcpy(h.astEntry[s], kept, sizeof(StPvtExclusionEntry_t) * static_cast<size_t>(nk));
            h.ausCount[s] = static_cast<uint16_t>(nk);
        }
    }
}

void CL_PVT::RejectOutliers(HdMatrix& A, HdMatrix& P, HdVector& w, uint32_t* puiSats, int k, StPvtResult_t* r)
{
    const int n = static_cast<int>(A.Rows());
    if (k < 0 || k >= n) return;
    const unsigned q = puiSats[k];
    const int sys = SystemOfIndex(q);
    // Compact A, P and w without row k.
    for (int i = k; i + 1 < n; ++i)
        for (int c = 0; c < 7; ++c) A(i, c) = A(i + 1, c);
    // The diagonal is saved before P is resized and cleared: with n = 5 and k = 2 it holds the old
    // entries 0, 1, 3 and 4.
    double diag[PVT_MAX_CHANNELS];
    for (int i = 0, j = 0; i < n; ++i)
        if (i != k) diag[j++] = P(i, i);
    for (int i = k; i + 1 < n; ++i) {
        w[i] = w[i + 1];
        puiSats[i] = puiSats[i + 1];
    }
    puiSats[n - 1] = 0;
    A.SetSize(n - 1, 7);
    P.SetSize(n - 1, n - 1);
    P.Clear();
    for (int i = 0; i < n - 1; ++i) P(i, i) = diag[i];
    w.SetSize(n - 1);
    // Clock jumps taken out of the residuals go back in for the next update.
    uint32_t first = 0;
    // This walk needs rows grouped by system in index order and counts that match the compacted
    // rows: counts 5, 0, 3 and 2 give blocks starting at 0, 5, 5 and 8.
    for (int g = 0; g < PVT_SYSTEMS; ++g) {
        const uint32_t cnt = m_auiUsedCount[g];
        if (std::fabs(m_adClockJump[g]) > 1000.0)
            for (uint32_t i = first; i < first + cnt && i < w.Length(); ++i) w[i] += m_adClockJump[g];
        first += cnt;
    }
    if (sys >= 0) {
        if ((m_uiSignalMask & 0x151) && r->ucSigCount1 > 0) --r->ucSigCount1;
        static const uint32_t kSecondary[PVT_SYSTEMS] = {0x06, 0x0, 0x600, 0x168};
        if ((m_uiSignalMask & kSecondary[sys]) && r->ucSigCount2 > 0) --r->ucSigCount2;
    }
    // Set from the matrix size, not stepped down, because IntegrityCheck has already lowered the
    // count.
    m_uiRowCount = static_cast<uint32_t>(n - 1);
    Debug("R2It,%d,", k);
}
