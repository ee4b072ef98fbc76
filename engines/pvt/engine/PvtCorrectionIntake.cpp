// Correction intake of the single-point engine: differential corrections
// (RTCM 3 base epochs and RTCM 2.3 sets), SBAS and BDS wide-area passes.
#include "engines/pvt/engine/PVT.h"
#include "gnss/constants/GnssConstants.h"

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
// Differential corrections

void CL_PVT::UpdateDifferential(CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstSet)
{
    auto clearSet = [this]() {
        for (int k = 0; k < DGPS_KINDS; ++k) DgpsCorrSetClear(&m_stCorr, k);
    };
    // A timeout of exactly 0 turns differential correction off: the held set is emptied and
    // neither source is looked at.
    if (m_adTimeout_s[0] == 0.0) {
        m_iDiffRefresh = 0;
        clearSet();
        Debug("DcOut;");
        return;
    }
    m_cDgps.ClearUpdate();
    if (pEphem == nullptr) return;
    // Returns a squared distance in m² from the station held so far, so the 0.01 limits below
    // stand for a move of 10 cm. A shift of 0.06 m on two axes gives 0.0072 and passes as the same
    // station; 0.08 m on two axes gives 0.0128 and counts as a move.
    auto moved = [this](double x, double y, double z) {
        return Sq(x - m_stStation.dX) + Sq(y - m_stStation.dY) + Sq(z - m_stStation.dZ);
    };
    // The RTCM 3 base takes precedence. Once it has four observations this branch returns on every
    // path, so the RTCM 2.3 set is read only when the base is absent or too small.
    if (pstBase != nullptr && pstBase->uiObsCount >= 4) {
        Debug("B3,%.3f,%d,", pstBase->dSecOfWeek, static_cast<int>(pstBase->uiObsCount));
        m_iRtcm3Base = 1;
        if (m_iStandalone && !m_iStandaloneUse) m_iStandaloneUse = 1;
        const GPSTime tb(static_cast<int>(pstBase->uiWeek), pstBase->dSecOfWeek);
        // The difference is taken without sign, so a base epoch too far ahead of the receiver is
        // refused just like an old one. m_iDiffRefresh, set to 1 by BeginEpoch, drops to 0 in that
        // case.
        if (std::fabs(m_stTime - tb) > m_adTimeout_s[0]) {
            m_iDiffRefresh = 0;
            clearSet();
            Debug("B3DcOut;");
            return;
        }
        const StStationBlock_t& st = pstBase->stStation;
        // A moved station restarts the filter and empties the held corrections, unless a reset is
        // already pending. The comparison must come before m_stStation is overwritten, or the
        // distance would be 0.
        if (moved(st.dX, st.dY, st.dZ) > 0.01 && !m_iResetFlag) {
            m_cKf.Reset();
            m_iResetFlag = 1;
            clearSet();
        }
        m_stStation = st;
        for (int k = 0; k < DGPS_KINDS; ++k) m_cDgps.GetKindTime(m_stTime, k);
        // The held set is replaced only when the update succeeds; otherwise m_stCorr keeps what it
        // had.
        if (m_cDgps.Update(*pstBase, *pEphem)) DgpsCorrSetAssign(&m_stCorr, &m_cDgps.Holder());
        Debug("dcV3.2=%d,", m_iRtcm3Base);
        return;
    }
    if (pstSet != nullptr && (pstSet->uiGpsCount + pstSet->uiGloCount + pstSet->uiBdsCount + pstSet->uiGalCount) != 0) {
        m_iRtcm3Base = 0;
        if (m_iStandalone && !m_iStandaloneUse) m_iStandaloneUse = 1;
        const StStationBlock_t& st = pstSet->stGpsStation;
        const double d2 = moved(st.dX, st.dY, st.dZ);
        if (d2 > 0.01 && !m_iResetFlag) {
            m_cKf.Reset();
            m_iResetFlag = 1;
            clearSet();
            Debug("B2Reset,%.2f,", d2);
        }
        m_stStation = st;
        m_stCorr.stSet = *pstSet;
        Debug("dcV2.3=%d,", m_iRtcm3Base);
    }
}

// Fills the per-channel SBAS entries for the measured satellites, evaluated at the last receiver
// position, which is why a valid one is required. Returns how many satellites had a long-term
// correction that matches their ephemeris.
int CL_PVT::ApplySbas(StSatPos_t** ppSat)
{
    if (m_pSbas == nullptr || !m_iPositionValid) return 0;
    const CCoord rcv(m_stResult.dX, m_stResult.dY, m_stResult.dZ);
    const double latlon[2] = {m_stResult.dLat, m_stResult.dLon};
    SbasClearFlags(m_pSbas);
    int count = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        const StSatPos_t* sp = ppSat[q];
        if (sp == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        StSatCorrection_t& e = m_astSbasCorr[ch];
        std::memset(&e, 0, sizeof(e));
        SbasGetSatCorrection(m_pSbas, m_stTime, latlon, static_cast<int>(q), sp->fElevation, sp->fAzimuth, &e);
        if (!(e.usFlags & SATCORR_LONG_TERM)) continue;
        // A long-term correction holds only for the broadcast ephemeris it was computed against,
        // so the issue numbers must agree before a range correction is formed. On a mismatch only
        // the flag is removed; the other fields of the entry stay.
        if (e.uiIode == sp->usIode) {
            ++count;
            SbasRangeCorrection(m_pSbas, rcv, CCoord(sp->dX, sp->dY, sp->dZ), &e);
        } else {
            e.usFlags = static_cast<uint16_t>(e.usFlags & ~SATCORR_LONG_TERM);
        }
    }
    return count;
}

// Fills the per-channel wide-area entries and averages them per system. The averages are what
// WideAreaClockTerm falls back on for satellites without usable corrections of their own. A return
// of 1 says the pass ran, not that a correction was found.
int CL_PVT::ApplyBdsWideArea(StSatPos_t** ppSat)
{
    if (m_pBdsbas == nullptr || !m_iPositionValid || m_pEphem == nullptr) return 0;
    const CCoord rcv(m_stResult.dX, m_stResult.dY, m_stResult.dZ);
    double sum[PVT_SYSTEMS][4] = {};
    int n[PVT_SYSTEMS][4] = {};
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        const StSatPos_t* sp = ppSat[q];
        if (s > 3 || sp == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_pEphem->HasHealthyEphem(q)) continue;
        // The issue time stays 0 for GLONASS and Galileo, and for a GPS or BDS satellite whose
        // current ephemeris is not found.
        double issue = 0.0;
        if (s == PVT_SYS_GPS) {
            const StGpsEphem_t* e = m_pEphem->GetGpsEphem(q, EPHEM_KEY_CURRENT);
            if (e != nullptr) {
                issue = e->dToe - 14.0;
                if (issue < -302400.0) issue += kSecondsPerWeek_s;
            }
        } else if (s == PVT_SYS_BDS) {
            const StBdsEphem_t* e = m_pEphem->GetBdsEphem(q, EPHEM_KEY_CURRENT);
            if (e != nullptr) issue = e->dToe;
        }
        StBdsWaCorrection_t& w = m_astBdsWa[ch];
        std::memset(&w, 0, sizeof(w));
        m_pBdsbas->ApplyToRange(m_stTime, issue, m_stResult.dLat, m_stResult.dLon, rcv, static_cast<int>(q), *sp, &w);
        for (int k = 0; k < 3; ++k)
            if (w.usFlags & (1u << k)) {
                sum[s][k] += w.adClock[k];
                ++n[s][k];
            }
        // Any one of these three bits is enough for the orbit term to count. It is averaged in
        // column 3, beside the clock terms in columns 0 to 2.
        if (w.usFlags & 0x70) {
            sum[s][3] += w.dOrbitRange;
            ++n[s][3];
        }
    }
    // A mean needs at least five satellites. With four or fewer, the value and its marker keep the
    // zeros set by BeginEpoch.
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int k = 0; k < 4; ++k)
            if (n[s][k] > 4) {
                m_adWaMean[s][k] = sum[s][k] / n[s][k];
                m_aiWaMean[s][k] = 1;
            }
    return 1;
}

// Must run after ApplyBdsWideArea, whose entry flags it reads. It records in m_ausSatFlags whether
// a satellite's own corrections suffice: 0x1000 for single-frequency use, 0x2000 for
// dual-frequency use, which also needs both slots of the pair and the second clock term.
int CL_PVT::MarkDualFrequencyCorrections(StSatPos_t** ppSat)
{
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        if (s > 3 || ppSat[q] == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const uint16_t f = m_astBdsWa[ch].usFlags;
        if ((m_ausSatFlags[q] & 0x1) && (f & 0x201) == 0x201) m_ausSatFlags[q] |= 0x1000;
        const int pair = SlotPairMask(s);
        if ((m_ausSatFlags[q] & pair) == pair && (f & 0x203) == 0x203) m_ausSatFlags[q] |= 0x2000;
    }
    return 1;
}

// Returns orbit plus clock correction for one measurement, from the satellite's own entry when the
// matching flag is set, otherwise from the system means. The caller must pass s from 0 to 3 and a
// valid iMeas, as both index arrays directly.
double CL_PVT::WideAreaClockTerm(int s, int iMeas, int iDual, int ch) const
{
    static const double kRatio[PVT_SYSTEMS] = {1.64694444444444, 1.6530612244898, 1.70324619362252, 1.672418845159437};
    double c1, c2, orbit;
    const uint16_t flags = m_ausSatFlags[m_stMeas.astMeas[iMeas].usSatIndex];
    if (ch >= 0 && ch < PVT_MAX_CHANNELS && (flags & (iDual ? 0x2000 : 0x1000))) {
        const StBdsWaCorrection_t& e = m_astBdsWa[ch];
        c1 = e.adClock[0];
        c2 = e.adClock[1];
        orbit = e.dOrbitRange;
    } else {
        c1 = m_adWaMean[s][0];
        c2 = m_adWaMean[s][1];
        orbit = m_adWaMean[s][3];
    }
    if (!iDual) return orbit + c1;
    const double k = kRatio[s];
    // Combines the two clock terms like an ionosphere-free pair, with k the squared frequency
    // ratio. The weights sum to one, so c1 = c2 = 1 gives 1; for GPS, c1 = 1 and c2 = 2 give about
    // -0.55.
    return orbit + (c2 - k * c1) / (1.0 - k);
}

// Works in two passes: the first forms the means per system, the second compares each entry with
// them. Variances are raised only in the second pass, so the means are built from the unraised
// values. Each call adds the penalty anew unless the entries are refilled in between.
int CL_PVT::VetSbasCorrections()
{
    uint32_t eligible[PVT_SYSTEMS] = {0, 0, 0, 0}, summed[PVT_SYSTEMS] = {0, 0, 0, 0};
    double sum[PVT_SYSTEMS] = {0, 0, 0, 0}, sumAcc[PVT_SYSTEMS] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
        if (s > 3 || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const StSatCorrection_t& e = m_astSbasCorr[ch];
        if ((e.usFlags & 0x3) != 0x3) continue;
        if (e.uiUdrei <= 13) ++eligible[s];
        if (e.uiUdrei <= 8) {
            sum[s] += e.dTotal;
            sumAcc[s] += e.dVariance;
            ++summed[s];
        }
    }
    int any = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // The mean needs three entries with an index of at most 8 and six with at most 13. Five
        // good entries alone are therefore not enough.
        if (summed[s] > 2 && eligible[s] > 5) {
            m_adSbasMean[s] = sum[s] / summed[s];
            // The accuracy a satellite without its own entry is given (ten
            // times this mean) refers to the same well-observed entries.
            m_adSbasMeanAcc[s] = sumAcc[s] / summed[s];
            m_aiSbasAvail[s] = 1;
            any = 1;
        }
        m_auiSbasCount[s] = eligible[s];
    }
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
        if (s > 3 || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        StSatCorrection_t& e = m_astSbasCorr[ch];
        if ((e.usFlags & 0x3) != 0x3) continue;
        // Without a mean the test is against 0, so the size of the correction itself decides. With
        // a mean of 2.0, a total of 6.5 lies 4.5 away and its variance grows by 16, the square of
        // the 4 m limit; the entry is kept.
        const double mean = m_aiSbasAvail[s] ? m_adSbasMean[s] : 0.0;
        if (std::fabs(e.dTotal - mean) > 4.0) e.dVariance += 16.0;
    }
    return any;
}

void CL_PVT::CorrectionAges(const GPSTime& stTime, const StDgpsCorrHolder_t& stSet, uint32_t uiSignalMask,
                            const StPvtSysSignal_t* pstSys, float* pfNewest, float* pfOldest)
{
    // Correction kind of each internal system: GPS, GLONASS, Galileo, BDS.
    static const int kKind[PVT_SYSTEMS] = {DGPS_KIND_GPS, DGPS_KIND_GLO, DGPS_KIND_GAL, DGPS_KIND_BDS};
    bool any = false;
    GPSTime newest, oldest;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // Only systems with a frequency in use and their primary signal in the mask contribute, so
        // an idle system's old corrections cannot stretch the oldest age.
        if (pstSys[s].iFreqCount == 0) continue;
        if (!(uiSignalMask & kSignalBit[s][pstSys[s].iPrimary])) continue;
        GPSTime t;
        DgpsCorrSetGetTime(&t, &stSet, kKind[s]);
        if (!any || t > newest) newest = t;
        if (!any || t < oldest) oldest = t;
        any = true;
    }
    // With no contributing system, both ages are counted from a default GPSTime and are therefore
    // equal.
    if (!any) newest = oldest = GPSTime();
    *pfNewest = static_cast<float>(stTime - newest);
    *pfOldest = static_cast<float>(stTime - oldest);
}
