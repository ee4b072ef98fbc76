// Pseudorange linearisation and the ionosphere and troposphere delays.
#include "engines/pvt/engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/stat/Chi2Table.h"
#include "osal/osal.h"

#include "engines/pvt/engine/PvtEngineTables.h"

// ---------------------------------------------------------------------------
// Linearisation and delays

int CL_PVT::ComputeIonoTropo(const StIonoParams_t& stGps, const StIonoParams_t& stBds, const StPvtResult_t& r,
                             StSatPos_t** ppSat, int iSatIndex)
{
    const int o = m_iIonoTropoOption;
    const int t = m_iIonoFlags;
    // Code 1 takes the GPS coefficients and code 2 the BDS ones. With flags 3 each side uses its
    // own set; with flags 1 or 2 all systems share the one named. Code 4, for BDS alone, needs the
    // 0x10 bit in both words.
    const int ionoOther = ((t & 3) == 2) ? 2 : 1;
    int ionoBds = (t & 2) ? 2 : 1;
    if ((m_iBdsMode & 0x10) && (t & 0x10)) ionoBds = 4;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        const int code = s == PVT_SYS_BDS ? ionoBds : ionoOther;
        // Code 16 means that no model is run, and the delay then stays zero further down.
        if (o == 0) { m_aiIonoModel[s] = code; m_aiTropModel[s] = code; }
        else if (o == 2) { m_aiIonoModel[s] = code; m_aiTropModel[s] = 16; }
        else { m_aiIonoModel[s] = 16; m_aiTropModel[s] = 16; }
    }
    double zh = 0.0, zw = 0.0;
    // The zenith delays depend on the day and the receiver position alone, so they are formed once
    // and only mapped to each satellite's elevation in the loop.
    if (!(o & 2)) {
        const int day = GPSTimeToDayOfYear(m_stTime).iDayOfYear;
        const double latDeg = r.dLat * kRadToDegIcd;
        const double height = r.dHeight;
        m_cTrop.SetDayOfYear(&day);
        m_cTrop.SetLatitude(&latDeg);
        m_cTrop.SetHeight(&height);
        zh = m_cTrop.ZenithHydrostatic();
        zw = m_cTrop.ZenithWet();
    }
    const CCoord rcv(r.dX, r.dY, r.dZ);
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int q = m.usSatIndex;
        // An iSatIndex of 0 means all satellites. Any other value handles that one satellite and
        // returns as soon as it is done or found without its primary signal.
        if (iSatIndex != 0 && q != iSatIndex) continue;
        const int s = static_cast<int>(m.uiSystem);
        if (s > 3) continue;
        const int p = m_astSys[s].iPrimary;
        if (!m.auiPresent[p]) {
            if (iSatIndex != 0) return 1;
            continue;
        }
        const double lambda = m.astSlot[p].dWavelength_m;
        StSatPos_t* sp = ppSat[q];
        if (sp == nullptr) continue;
        // A zero angle is read as not yet computed. The stored angles are in radians, while the
        // troposphere model is given degrees.
        if (sp->fElevation == 0.0f || sp->fAzimuth == 0.0f) SetElevationAzimuth(*sp, rcv);
        const double el = sp->fElevation, az = sp->fAzimuth;
        double I = 0.0;
        if (m_aiIonoModel[s] == 1 || m_aiIonoModel[s] == 2) {
            const StIonoParams_t& ip = m_aiIonoModel[s] == 1 ? stGps : stBds;
            double k = 0.0;
            KlobucharDelay(&k, ip.dAlpha[0], ip.dAlpha[1], ip.dAlpha[2], ip.dAlpha[3], ip.dBeta[0], ip.dBeta[1],
                           ip.dBeta[2], ip.dBeta[3], r.dLat, r.dLon, el, az, m_stTime.dSeconds);
            // The model delay holds for one reference signal and grows with the square of the
            // wavelength. For 5 m on GPS L1 (0.1903 m), a signal at 0.2442 m gets 5 * 1.647, about
            // 8.2 m.
            const double ref = m_aiIonoModel[s] == 1 ? kGpsL1 : kBdsB1I;
            I = k * Sq(lambda / ref);
        } else if (m_aiIonoModel[s] == 4) {
            const float* a = m_afBds3Iono;
            double k = 0.0;
            BdgimDelay(&k, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], r.dLat, r.dLon, el, az,
                       m_stTime.dSeconds);
            I = k * Sq(lambda / kGpsL1);
        }
        double T = 0.0;
        if (m_aiTropModel[s] != 16 && !(o & 2)) T = m_cTrop.SlantDelay(el * kRadToDegIcd, zh, zw);
        m_adIonoDelay_m[q - 1] = I;
        m_adTropDelay_m[q - 1] = T;
        if (iSatIndex != 0) return 1;
    }
    // Only a run over all satellites marks the delays as valid. LinearizeRanges relies on that
    // mark before it asks for a single satellite that still lacks them.
    if (iSatIndex == 0) {
        m_dCalibTime_s = m_stTime.dSeconds;
        Debug("nIon,%.3f,bdIon,%d;", m_dCalibTime_s, m_aiIonoModel[PVT_SYS_BDS]);
        m_iCalibValid = 1;
        m_cTrop.Reset();
    }
    return 1;
}

double CL_PVT::SlotGroupDelay(int iSys, int iSlot, int iChan, unsigned uSatIndex)
{
    // The result is in metres and is subtracted from the satellite clock term by SignalChoice.
    // Only the cases that leave the switch by break reach the check for a missing delay; the
    // others return directly.
    double gd = 0.0;
    switch (iSys) {
    case PVT_SYS_GPS:
        return m_adTgd1_m[iChan] * kGpsTgdFactor[iSlot];
    case PVT_SYS_GAL: {
        if (iSlot == 1) return m_adTgd1_m[iChan] * 1.70324619362252;
        if (iSlot == 2) return m_adTgd2_m[iChan] * 1.79327032136106;
        // The broadcast clocks refer to a two-frequency combination: an E1
        // user alone takes off the group delay of the pair whose clock is in
        // use (I/NAV: E1-E5b; F/NAV, when no I/NAV signal is usable: E1-E5a).
        const StSatPos_t* sp = m_apSatPos[uSatIndex];
        if (sp == nullptr) return 0.0;
        gd = (sp->ucE1bOk || sp->ucE5bOk) ? m_adTgd1_m[iChan] : m_adTgd2_m[iChan];
        break;
    }
    case PVT_SYS_BDS:
        if (iSlot == 1) return m_adTgd2_m[iChan];
        // B1I alone takes off TGD1 (the clock refers to B3I); B3I needs none.
        // B1C and B2a have group delays of their own message, not held here.
        if (iSlot != 0 || (m_iBdsMode & 0x10)) return 0.0;
        gd = m_adTgd1_m[iChan];
        break;
    default:
        return 0.0;
    }
    if (gd == 0.0 && uSatIndex < 224) {
        // Used as it is (a delay of up to some metres stays in the range);
        // noted once per satellite and issue of data.
        const StSatPos_t* sp = m_apSatPos[uSatIndex];
        // The key is the issue of data plus one, so that issue 0 gives 1 and differs from an entry
        // of zero. A new issue changes the key and the gap is noted again.
        const uint32_t key = sp != nullptr ? sp->usIode + 1u : 0x10000u;
        if (m_auiGdNotedIode[uSatIndex] != key) {
            m_auiGdNotedIode[uSatIndex] = key;
            ++m_uiGdMissing;
            const bool bGal = iSys == PVT_SYS_GAL;
            // Satellite numbers come from the index by a fixed offset: index 75 is printed as E01
            // and index 161 as C01.
            vl_SysLog(4, "PVT: satellite %c%02u (issue of data %u) has no group delay in its record; used without one\r\n",
                      bGal ? 'E' : 'C', uSatIndex - (bGal ? 74u : 160u), key - 1u);
        }
    }
    return gd;
}

int CL_PVT::SignalChoice(int iChan, double* pdResidual, double dRange)
{
    // Returns 1 with the residual set, or 0 when the satellite can't be used in the present mode.
    // The counts and the signal mask change only after the last test that can refuse it. iChan is
    // the place in the measurement list, while ch addresses the smoothed codes and corrections.
    const StPvtMeas_t& m = m_stMeas.astMeas[iChan];
    const unsigned q = m.usSatIndex;
    const int s = static_cast<int>(m.uiSystem);
    const int p = m_astSys[s].iPrimary;
    const int ch = m_stChanMap.aiSatToChan[q];
    if (ch < 0 || ch >= PVT_MAX_CHANNELS) return 0;
    if (!(m_ausSatFlags[q] & (1u << p))) return 0;

    double P = m_adSmoothed_m[ch];
    const StDgpsCorr_t* corr = nullptr;
    // Whether SBAS corrections are in use is a property of the epoch: once
    // the vetting found them, every satellite of the epoch is treated alike,
    // the first one linearised included (the in-use word itself is only set
    // as the corrections enter, satellite by satellite).
    const bool bSbasEpoch = m_iSbasInUse || m_iSbasCount != 0;
    // In differential mode a satellite without the flag or a valid correction is left out, so
    // corrected and uncorrected ranges are not mixed. Only the primary code is used here, even if
    // the dual word is set.
    if (m_iDgpsInUse) {
        if (!(m_ausSatFlags[q] & PVT_FLAG_DIFF)) return 0;
        corr = DgpsCorrSetFindValid(&m_stCorr, q, m_stTime);
        if (corr == nullptr) return 0;
        P += corr->dPrc;
        if (corr->uiFlags & 0x80) {
            GPSTime tk;
            DgpsCorrSetGetTime(&tk, &m_stCorr, s == PVT_SYS_GPS ? DGPS_KIND_GPS : s == PVT_SYS_GLO ? DGPS_KIND_GLO
                                                              : s == PVT_SYS_GAL ? DGPS_KIND_GAL : DGPS_KIND_BDS);
            // The correction is carried forward from its reference time: a rate of -0.02 m/s over
            // 10 s adds -0.2 m.
            P += corr->dRrc * (m_stTime - tk);
        }
        if (m_iDebug && !m_iRtcm3Base && s == PVT_SYS_GPS) Debug("%2d,%.2f,", q, corr->dPrc);
    } else if (!m_iSecondChance && m_aiDualWord[s] == 1 && s != PVT_SYS_GLO) {
        // Ionosphere-free combination of the dual-smoothed codes.
        if (!m_aiDualValid[ch] || m_astSys[s].iFreqCount != 2) return 0;
        const int sec = m_astSys[s].iSecondary;
        const int pair = SlotPairMask(s);
        if ((m_ausSatFlags[q] & pair) != pair) return 0;
        double P1 = m_adDualS1_m[ch], P2 = m_adDualS2_m[ch];
        if (s == PVT_SYS_GPS && q <= 32) {
            // Either way P1 - P2 changes by the same bias. With SBAS the shift is put on P2
            // instead, which leaves the L1 code as it was measured.
            if (!bSbasEpoch) P1 += kGpsL1Bias[q - 1];
            else P2 -= kGpsL1Bias[q - 1];
        }
        double Pif = P2;
        // The combination comes first because its coefficient k is needed to combine the two group
        // delays in the same proportion.
        const double k = IonoFreeCoefficient(P1, P2, s, p, sec, &Pif);
        double K = m_adClockTerm_m[ch] - CombinedGroupDelay(s, p, sec, m_adTgd1_m[ch], m_adTgd2_m[ch], k);
        if (m_iSbasCount != 0 && m_aiSbasAvail[s]) {
            const StSatCorrection_t& e = m_astSbasCorr[ch];
            // Without both low flag bits the satellite has no full correction of its own and takes
            // the mean of its system. SBAS goes before the BDS wide-area corrections when both are
            // at hand.
            K += ((e.usFlags & 0x3) == 0x3) ? e.dTotal : m_adSbasMean[s];
            m_iSbasInUse = 1;
        } else if (m_pBdsbas != nullptr && WideAreaForSystem(s)) {
            K += WideAreaClockTerm(s, iChan, 1, ch);
            m_iBdsWideInUse = 1;
        }
        m_uiSignalMask |= kSignalBit[s][p] | kSignalBit[s][sec];
        ++m_uiDualRows;
        ++m_stResult.ucSigCount2;
        // No ionosphere term appears in this branch, since the combination has removed it; only
        // the troposphere remains.
        const double T = (m_iIonoTropoOption & 2) ? 0.0 : m_adTropDelay_m[q - 1];
        *pdResidual = Pif - (dRange - K + T);
        return 1;
    } else if (s == PVT_SYS_GPS && q <= 32 && !bSbasEpoch) {
        P += kGpsL1Bias[q - 1];
    }
    double K = m_adClockTerm_m[ch] - SlotGroupDelay(s, p, ch, q);
    m_uiSignalMask |= kSignalBit[s][p];
    ++m_stResult.ucSigCount1;

    // Differential corrections carry the reference station's atmosphere.
    double I = ((m_iIonoTropoOption & 1) || corr != nullptr) ? 0.0 : m_adIonoDelay_m[q - 1];
    // An ionosphere delay from the corrections replaces the model value set above. It is scaled
    // from the L1 wavelength here and from B1I in the wide-area branch.
    if (corr == nullptr && m_iSbasCount != 0 && m_aiSbasAvail[s]) {
        const StSatCorrection_t& e = m_astSbasCorr[ch];
        if ((e.usFlags & SATCORR_IONO) && !(m_iIonoTropoOption & 1))
            I = Sq(m.astSlot[p].dWavelength_m / kGpsL1) * e.dIono;
        K += ((e.usFlags & 0x3) == 0x3) ? e.dTotal : m_adSbasMean[s];
        m_iSbasInUse = 1;
    } else if (corr == nullptr && m_pBdsbas != nullptr && WideAreaForSystem(s)) {
        const StBdsWaCorrection_t& e = m_astBdsWa[ch];
        if ((e.usFlags & BDSWA_IONO) && !(m_iIonoTropoOption & 1))
            I = Sq(m.astSlot[p].dWavelength_m / kBdsB1I) * e.dIono;
        K += WideAreaClockTerm(s, iChan, 0, ch);
        m_iBdsWideInUse = 1;
    }
    // K raises the residual and the delays lower it. With P 100 m and range 150 m above a common
    // value, K = 60, I = 4 and T = 3, the residual is 100 - (150 - 60 + 4 + 3) = 3 m.
    const double T = ((m_iIonoTropoOption & 2) || corr != nullptr) ? 0.0 : m_adTropDelay_m[q - 1];
    // Observed minus computed: code less range, satellite clock and delays.
    *pdResidual = P - (dRange - K + I + T);
    return 1;
}

int CL_PVT::LinearizeRanges(StSatPos_t** ppSat, StPvtResult_t* pstResult, int iPass, HdVector& w, HdMatrix& A,
                            HdMatrix& P, uint32_t* puiSats, uint32_t* puiRows)
{
    std::memset(puiSats, 0, sizeof(uint32_t) * PVT_MAX_CHANNELS);
    SelectSatellites(ppSat);
    const uint32_t nch = m_stMeas.uiCount;
    // The matrices are sized for every measurement and cut to the rows really used at the end.
    w.SetSize(nch);
    A.SetSize(nch, 7);
    P.SetSize(nch, nch);
    w.Clear();
    A.Clear();
    P.Clear();
    // These counts must be zero before the loop, as their sum is the number of the next row.
    std::memset(m_auiUsedCount, 0, sizeof(m_auiUsedCount));
    m_uiDualRows = 0;
    const double rr[3] = {pstResult->dX, pstResult->dY, pstResult->dZ};
    const double rn = std::sqrt(Sq(rr[0]) + Sq(rr[1]) + Sq(rr[2]));
    // The result keeps the last two clocks in the opposite order to the system index, so they are
    // swapped here.
    const double clk[PVT_SYSTEMS] = {pstResult->adClock_m[0], pstResult->adClock_m[1], pstResult->adClock_m[3],
                                     pstResult->adClock_m[2]};
    pstResult->ucSigCount1 = 0;
    pstResult->ucSigCount2 = 0;

    // Stays 1 when no row is used or when the rows are all BDS geostationary satellites.
    int ret = 1;
    for (uint32_t i = 0; i < nch; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS || ppSat[q] == nullptr) continue;
        const StSatPos_t& sp = *ppSat[q];
        // The elevation mask is passed over for a system with SBAS corrections once the position
        // is valid, and before a position exists unless m_iSatPassWord is 2.
        bool bUse;
        if (!m_iDgpsInUse && m_pSbas != nullptr && SbasTestFlag(m_pSbas, s) && m_iSbasCount != 0 && m_aiSbasAvail[s] &&
            m_iPositionValid)
            bUse = true;
        else if (!m_iPositionValid && m_iSatPassWord != 2) bUse = true;
        else bUse = sp.fElevation >= m_adSysMask_rad[s];
        if (!bUse) continue;

        const double d[3] = {sp.dX - rr[0], sp.dY - rr[1], sp.dZ - rr[2]};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        if (rho <= 0.0) continue;
        const double e[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
        // Galileo clocks of the E1/E5a pair come from the F/NAV terms.
        if (s == PVT_SYS_GAL && sp.ucFnavOk &&
            (m_astSys[s].iPrimary == 2 || (m_aiDualWord[s] == 1 && m_astSys[s].iSecondary == 2)))
            m_adClockTerm_m[ch] = sp.dClkBias2 * kSpeedOfLight_mps;

        // The row number moves on only when SignalChoice accepts the satellite. After a refusal
        // the next satellite writes over the same row, so all seven columns are set anew here.
        const uint32_t r = m_auiUsedCount[0] + m_auiUsedCount[1] + m_auiUsedCount[2] + m_auiUsedCount[3];
        if (r >= static_cast<uint32_t>(m_iRateClass)) break;
        puiSats[r] = q;
        for (int k = 0; k < 3; ++k) A(r, k) = -e[k];
        for (int k = 3; k < 7; ++k) A(r, k) = 0.0;

        double E = 0.0;
        // The elevation is taken against the geocentric receiver direction. The limit of 1.0 keeps
        // rounding from pushing the sine outside the range of asin, and a start at the Earth's
        // centre leaves E at 0.
        if (rn > 0.0) E = std::asin(std::min(1.0, std::fabs(e[0] * rr[0] + e[1] * rr[1] + e[2] * rr[2]) / rn));
        // Until a position is known the elevation means little, so the first pass weights all rows
        // alike.
        if (iPass <= 0 && !m_iPositionValid) {
            P(r, r) = 1.0;
        } else {
            if ((m_adIonoDelay_m[q - 1] == 0.0 || m_adTropDelay_m[q - 1] == 0.0) && m_iCalibValid &&
                m_iIonoTropoOption != 3)
                ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *pstResult, ppSat, static_cast<int>(q));
            const StPvtSlot_t& x = m.astSlot[m_astSys[s].iPrimary];
            // On the second chance the dual word is passed as 0, to match the single-frequency
            // residual that SignalChoice then forms.
            P(r, r) = SignalWeightTerms(static_cast<int>(q), m_iSecondChance ? 0 : m_aiDualWord[s],
                                        (x.uiStatus >> 26) & 1, E, 1.0 - m_adSmoothWeight[ch], x.fLockTime_s,
                                        x.fCn0);
        }
        if (!m_iPositionValid && iPass > 1 && !m_iCalibValid &&
            (m_adIonoDelay_m[q - 1] == 0.0 || m_adTropDelay_m[q - 1] == 0.0) && m_iIonoTropoOption != 3) {
            // Rough stand-alone delays until the models have run. The ionosphere goes from 2 m at
            // the zenith to about 5.6 m at the horizon; the troposphere is 2.3 m over the sine,
            // 4.6 m at 30 degrees, held at 46 m for very low satellites.
            const double cE = 0.934096225661553 * std::cos(E);
            m_adIonoDelay_m[q - 1] = (m_iIonoTropoOption & 1) ? 0.0 : 2.0 / std::sqrt(1.0 - cE * cE);
            const double sE = std::sin(E);
            m_adTropDelay_m[q - 1] = (m_iIonoTropoOption & 2) ? 0.0 : (sE < 0.05 ? 2.3 / 0.05 : 2.3 / sE);
        }

        double res = 0.0;
        if (SignalChoice(static_cast<int>(i), &res, rho)) {
            // The receiver clock of the system is taken out of the residual, and its correction
            // gets column 3 + s beside the three position columns.
            w[r] = res - clk[s];
            A(r, 3 + s) = 1.0;
            ++m_auiUsedCount[s];
            m_ausSatFlags[q] |= PVT_FLAG_USED_POS;
            if (!IsBdsGeo(q)) ret = 0;
        }
    }
    const uint32_t n = m_auiUsedCount[0] + m_auiUsedCount[1] + m_auiUsedCount[2] + m_auiUsedCount[3];
    if (n < nch) {
        w.SetSize(n);
        // The leading n rows of A keep their places; the n by n weights move up.
        A.SetSize(n, 7);
        // P is packed by rows, so its row length changes from nch to n. With nch = 5 and n = 3,
        // element (2, 2) moves from place 12 to 8. Going upwards never overwrites a value still to
        // be read, and the move must precede SetSize.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) P.Data()[i * n + j] = P.Data()[i * nch + j];
        P.SetSize(n, n);
    }
    // Clears the index a refused satellite may have left behind the last row.
    for (uint32_t i = n; i < PVT_MAX_CHANNELS; ++i) puiSats[i] = 0;
    *puiRows = n;
    return ret;
}
