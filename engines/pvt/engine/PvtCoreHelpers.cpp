// Helper routines of the solution core: reference CN0, combinations,
// smoothing, slips, satellite selection, weights and the acceptance test.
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
#include "gnss/constants/GnssConstants.h"

// ---------------------------------------------------------------------------
// Solution-core helpers

void CL_PVT::UpdateReferenceCn0(double dInterval)
{
    // References sink by 0.02 for each second elapsed, so 50 s takes off 1.0 and a satellite that
    // fades for good is in the end judged against its new level. A zero, negative or hour-long
    // interval skips the decay.
    if (dInterval < 3600.0 && dInterval > 0.0)
        for (auto& ch : m_afRefCn0)
            for (auto& v : ch)
                if (v > 0.0f) v -= static_cast<float>(0.02 * dInterval);
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        int ch = -1;
        // This lookup may add the satellite to the channel map, while the routines below only read
        // the map. It therefore has to run before them in an epoch, or a new satellite has no
        // channel and gets neither smoothed nor selected.
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, m.usSatIndex, &ch) || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const bool bNew = m_aiChanSat[ch] != m.usSatIndex;
        m_aiChanSat[ch] = m.usSatIndex;
        for (int s = 0; s < PVT_SLOTS; ++s) {
            if (!m.auiPresent[s]) continue;
            // A channel that has passed to another satellite takes that one's value even if it is
            // lower. Otherwise the former occupant's strong signal would look like a fade in
            // CheckCycleSlips. For the same satellite the reference only climbs here.
            if (bNew || m.astSlot[s].fCn0 > m_afRefCn0[ch][s]) m_afRefCn0[ch][s] = m.astSlot[s].fCn0;
        }
    }
}

// One bit per slot, in the layout of the low bits of m_ausSatFlags: primary 0 and secondary 2 give
// 1 | 4 = 5. A system on one frequency gets a single bit, so callers that count pairs must also
// check that the two slots differ.
int CL_PVT::SlotPairMask(int iSys) const
{
    const int a = m_astSys[iSys].iPrimary, b = m_astSys[iSys].iSecondary;
    if (a == b) return 1 << a;
    return (1 << a) | (1 << b);
}

// Returns the squared frequency ratio k of the two slots and, if asked, the combined range (P2 - k
// * P1) / (1 - k). With k = 1.647, a delay of 10 m on P1 and 16.47 m on P2 cancels out. A pair
// without a ratio returns 0 and hands back dP2 unchanged, so k = 0 means that nothing was
// combined.
double CL_PVT::IonoFreeCoefficient(double dP1, double dP2, int iSys, int a, int b, double* pdOut) const
{
    // (f0 / fk)^2 per system for slots 1 and 2.
    static const double kRatio[PVT_SYSTEMS][3] = {
        {1.0, 1.64694444444444, 1.79327032136106},
        {1.0, 1.6530612244898, 0.0},
        {1.0, 1.70324619362252, 1.79327032136106},
        {1.0, 1.672418845159437, 1.51448751300728},
    };
    double k = 0.0;
    const bool bB1c2a = iSys == PVT_SYS_BDS && (m_iBdsMode & 0x10) && (m_iBdsMode & ((1 << a) | (1 << b)));
    // This has to be tested before the table, whose BDS row holds different ratios for the same
    // slot numbers.
    if (bB1c2a) k = 1.79327032136106;
    else if (a == 0 && b >= 1 && b <= 2) k = kRatio[iSys][b];
    else if (a == 1 && b == 2 && kRatio[iSys][1] != 0.0) k = kRatio[iSys][2] / kRatio[iSys][1];
    if (pdOut != nullptr) *pdOut = (k != 0.0 && k != 1.0) ? (dP2 - k * dP1) / (1.0 - k) : dP2;
    return k;
}

// Carries the group delays through the same formula as the ranges, so the result fits a range
// combined with the same k. The two must change together, since the fixed BDS ratios below repeat
// those of IonoFreeCoefficient.
double CL_PVT::CombinedGroupDelay(int iSys, int a, int b, double T1, double T2, double k) const
{
    switch (iSys) {
    case PVT_SYS_GPS:
        return (a == 0 && b == 2) ? T1 : 0.0;
    case PVT_SYS_BDS:
        if ((m_iBdsMode & 0x10) || (m_iBdsMode & ((1 << a) | (1 << b)))) return (k != 1.0) ? (T2 - k * T1) / (1.0 - k) : 0.0;
        if (a == 0 && b == 1) return (T2 - 1.672418845159437 * T1) / -0.6724188451594371;
        // Slot 2 counts as free of delay, so T2 drops out of (T2 - k * T1) / (1 - k) and leaves k
        // * T1 / (k - 1), with k = 1.5145.
        if (a == 0 && b == 2) return T1 * 1.51448751300728 / 0.5144875130072799;
        // Here slot 1 brings T2 and slot 2 brings zero, which leaves -k * T2 / (1 - k). The ratio
        // is that of slot 2 over slot 1, 1.51449 / 1.67242 = 0.90557.
        if (a == 1 && b == 2) return T2 * 0.9055671175858482 / -0.09443288241415182;
        return 0.0;
    default:
        return 0.0;
    }
}

// Runs two smoothers per channel, one on both frequencies and one on the primary signal, and
// records in m_ausSatFlags which slots came out usable. CheckCycleSlips and SelectSatellites build
// on those bits, so this must come first. ppSat is indexed by satellite and may hold null entries.
// Returns the number of satellites whose primary range is usable.
int CL_PVT::SmoothMeasurements(StSatPos_t** ppSat)
{
    int count = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        if (b.iFreqCount == 0) continue;
        const int p = b.iPrimary;
        if (!m.auiPresent[p]) continue;
        // The elevation cut waits for a valid position and at least five tracked satellites, so
        // that a start with few satellites does not lose any to it.
        if (m_ucTracked >= 5 && m_iPositionValid && m.dElev_deg < m_dElevMask_deg) continue;
        ++count;
        // Of the earlier flags only bit 0x04 survives, then the primary slot's bit is set. Any
        // other mark placed on the satellite before this point is lost.
        m_ausSatFlags[q] = static_cast<uint16_t>((m_ausSatFlags[q] & 0x04) | (1u << p));

        // Dual-frequency smoother of the channel.
        const StPvtSlot_t& x = m.astSlot[p];
        const int sec = b.iSecondary;
        bool bDualRestart = true;
        // Cleared first, so that a failed update cannot leave last epoch's dual result looking
        // current.
        m_aiDualValid[ch] = 0;
        if (b.iFreqCount == 2 && sec != p && sec >= 0 && sec < PVT_SLOTS && m.auiPresent[sec]) {
            const StPvtSlot_t& y = m.astSlot[sec];
            // Both signals need 5 s of lock and neither may carry a 0x44 flag bit. One bad signal
            // restarts the pair, while the single smoother below can still carry on with the
            // primary.
            const bool bBad = ((x.ucFlags | y.ucFlags) & 0x44) != 0 || x.fLockTime_s < 5.0f ||
                              y.fLockTime_s < 5.0f || (b.iChange & 2);
            if (!bBad) {
                // Wavelength is inverse to frequency, so this is (f1 / f2) squared, the k of
                // IonoFreeCoefficient. For GPS L1 and L2, (0.2442 / 0.1903) squared gives about
                // 1.647. Taking it from the wavelengths also suits signals whose frequency differs
                // by satellite.
                const double k = Sq(y.dWavelength_m / x.dWavelength_m);
                double s1 = 0.0, s2 = 0.0, factor = 1.0;
                if (DualFreqSmootherUpdate(&m_astDual[ch], x.dPsr_m, x.dAdr_cyc * x.dWavelength_m, y.dPsr_m,
                                           y.dAdr_cyc * y.dWavelength_m, k, &s1, &s2, &factor)) {
                    bDualRestart = false;
                    m_adDualS1_m[ch] = s1;
                    m_adDualS2_m[ch] = s2;
                    m_aiDualValid[ch] = 1;
                    // The pair mask contains the primary bit too, so the net effect is to add the
                    // secondary one. Having both bits is what later counts as dual-frequency.
                    m_ausSatFlags[q] = static_cast<uint16_t>((m_ausSatFlags[q] & ~(1u << p)) | SlotPairMask(s));
                }
            }
        }
        if (bDualRestart) {
            DualFreqSmootherReset(&m_astDual[ch]);
            // SignalWeightTerms reads this mark and charges the satellite's combined range an
            // extra variance of 20 times its noise terms.
            m_aucDualRestart[q] = 1;
        }

        const double carrier = x.dAdr_cyc * x.dWavelength_m;
        uint32_t n = 0;
        // A restart of the dual smoother alone does not reset this one; flag 0x04 must come with
        // it. Lock under 1 s, flag 0x40 or a change of the primary signal resets it in any case.
        if ((bDualRestart && (x.ucFlags & 0x04)) || x.fLockTime_s < 1.0f || (x.ucFlags & 0x40) ||
            (b.iChange & 1)) {
            m_aucSingleRestart[q] = static_cast<uint8_t>(m_aSmoother[ch].Reset(m_stTime));
            // After a reset the raw range goes out and the satellite stays usable. Its short
            // smoothing time is paid for in the weights instead.
            m_adSmoothed_m[ch] = x.dPsr_m;
        } else {
            double sm = x.dPsr_m;
            if (m_aSmoother[ch].Update(m_stTime, x.dPsr_m, carrier, &sm, &n, static_cast<uint16_t>(q))) {
                m_adSmoothed_m[ch] = sm;
            } else {
                m_adSmoothed_m[ch] = x.dPsr_m;
                // A refused update also falls back to the raw range, but takes back the count and
                // the primary bit, so a selection that asks for that bit passes the satellite
                // over.
                --count;
                m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~(1u << p));
            }
        }
        m_adSmoothWeight[ch] = m_aSmoother[ch].GetWeight(n);
        const StSatPos_t* sp = ppSat[q];
        if (sp != nullptr) {
            m_adClockTerm_m[ch] = sp->dClkBias * kSpeedOfLight_mps;
            // Galileo with slot 2 as its primary takes the second clock bias when the satellite
            // position offers it.
            if (s == PVT_SYS_GAL && p == 2 && sp->ucE1bOk) m_adClockTerm_m[ch] = sp->dClkBias2 * kSpeedOfLight_mps;
            m_adTgd1_m[ch] = sp->dTgd1 * kSpeedOfLight_mps;
            m_adTgd2_m[ch] = sp->dTgd2 * kSpeedOfLight_mps;
            // Slot 2 of BDS is the one without group delay, as in CombinedGroupDelay, so nothing
            // may be taken off for it.
            if (s == PVT_SYS_BDS && p == 2) m_adTgd1_m[ch] = 0.0;
        }
    }
    m_uiSmoothedCount = static_cast<uint32_t>(count);
    return count;
}

// Turns the flags left by SmoothMeasurements into counts per system, after dropping faded and
// excluded satellites. CountSignals decides from these counts, so it has to run after this.
void CL_PVT::CheckCycleSlips()
{
    m_uiLongLocked = 0;
    m_uiStableCount = 0;
    std::memset(m_auiDgpsCorrected, 0, sizeof(m_auiDgpsCorrected));
    std::memset(m_auiUsable, 0, sizeof(m_auiUsable));
    std::memset(m_auiWaC1, 0, sizeof(m_auiWaC1));
    std::memset(m_auiWaC2, 0, sizeof(m_auiWaC2));
    // At high rates satellites excluded recently stay out; one per system is
    // tried again once its exclusion has aged.
    if (m_iRateClass != 28) {
        StPvtExclusionHistory_t& h = m_stExclHist;
        // The fraction of the second tells whole-second epochs from those in between, which get an
        // earlier retry below.
        const double frac = m_stTime.dSeconds - std::floor(m_stTime.dSeconds);
        for (int s = 0; s < PVT_SYSTEMS; ++s) {
            if (!(h.usWord & (1u << s))) continue;
            bool renewed = false;
            for (int i = 0; i < h.ausCount[s] && i < 5; ++i) {
                StPvtExclusionEntry_t& e = h.astEntry[s][i];
                const double age = m_stTime - GPSTime(e.usWeek, e.dTime_s);
                // At 5 s an entry is due in any epoch; after 2.5 s it is due only off the whole
                // second. With an age of 3 s it is retried at 12.2 s but not at 12.0 s. Only the
                // first due entry of a system is let back, so a bad satellite can be told from the
                // others.
                if (!renewed && (age >= 5.0 || (age > 2.5 && frac > 0.1))) {
                    // The entry stays listed with a fresh time stamp, so another retry has to wait
                    // out the full delay again.
                    e.usWeek = m_stTime.usWeek;
                    e.dTime_s = m_stTime.dSeconds;
                    e.usFlags = 16;
                    h.usWord = static_cast<uint16_t>(h.usWord | (1u << (4 + s)));
                    renewed = true;
                    Debug("cn,%d,", e.usSatIndex);
                } else {
                    e.usFlags = 1;
                    if (e.usSatIndex < 224) m_ausSatFlags[e.usSatIndex] |= PVT_FLAG_EXCLUDED;
                    Debug("cO,%d,", e.usSatIndex);
                }
            }
        }
    }
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int p = m_astSys[s].iPrimary;
        if (m_astSys[s].aiSlotCount[p] <= 0 && m_astSys[s].iFreqCount == 0) continue;
        const int ch = m_stChanMap.aiSatToChan[q];
        const float cn0 = m.astSlot[p].fCn0;
        const float g = (ch >= 0 && ch < PVT_MAX_CHANNELS) ? m_afRefCn0[ch][p] - cn0 : 0.0f;
        // Either limit is enough: a signal at 32 with a reference of 48 has dropped 16 and goes,
        // though 32 alone would pass. Clearing the whole word also removes the slot bits that the
        // selection asks for.
        if (cn0 < 26.0f || g > 15.0f) {
            m_ausSatFlags[q] = 0;
            continue;
        }
        if (m_ausSatFlags[q] & PVT_FLAG_EXCLUDED) {
            // Keeping only this bit takes away the slot bits, so the satellite enters none of the
            // counts below.
            m_ausSatFlags[q] = PVT_FLAG_EXCLUDED;
            continue;
        }
        if (m_iDiffRefresh && (m_ausSatFlags[q] & PVT_FLAG_DIFF)) ++m_auiDgpsCorrected[s];
        if (m_ausSatFlags[q] & (1u << p)) {
            ++m_auiUsable[s];
            if (m_ausSatFlags[q] & 0x1000) ++m_auiWaC1[s];
        }
        if ((m_ausSatFlags[q] & 0x2000) && (m_ausSatFlags[q] & SlotPairMask(s)) == SlotPairMask(s)) ++m_auiWaC2[s];
        const int pair = SlotPairMask(s);
        // The slots must differ, because the mask of a single-frequency system is one bit and
        // would count each usable satellite as dual.
        if (m_astSys[s].iSecondary != p && (m_ausSatFlags[q] & pair) == pair) ++m_auiDualCount[s];
        if ((m_ausSatFlags[q] & (1u << p)) && m.astSlot[p].fLockTime_s > 1.0f) {
            m_ausSatFlags[q] |= PVT_FLAG_LONG_LOCK;
            ++m_uiLongLocked;
        }
        if (!(cn0 <= 26.0f && g >= 14.0f)) {
            const int sec = m_astSys[s].iSecondary;
            const bool bPair = m_astSys[s].iSlotWord4 == 2 && sec != p && m.auiPresent[sec];
            bool bStable;
            if (bPair) {
                // Two carriers that still agree: no slip on either.
                const double d = m.astSlot[p].dAdr_cyc * m.astSlot[p].dWavelength_m -
                                 m.astSlot[sec].dAdr_cyc * m.astSlot[sec].dWavelength_m;
                // Cycles are scaled to metres first, since the two wavelengths differ and raw
                // cycle counts could not be compared.
                bStable = std::fabs(d) < 0.5;
            } else {
                bStable = cn0 > 50.0f || m.astSlot[p].fLockTime_s > 1.0f;
            }
            if (bStable) {
                m_ausSatFlags[q] |= PVT_FLAG_STABLE;
                ++m_uiStableCount;
            }
        }
    }
}

// Chooses one or two frequencies for each system, then whether the epoch runs on differential
// corrections. SelectSatellites takes both choices as given, so this comes before it. Returns 1 if
// some system's choice rested on the 0x1000 and 0x2000 satellite counts.
int CL_PVT::CountSignals()
{
    // Without dual-frequency smoothing results every system works on its
    // primary slot; differential use needs refreshed corrections.
    int corrBased = 0;
    bool sysCorrBased[PVT_SYSTEMS] = {false, false, false, false};
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // The epoch's selection runs after this decision (it depends on it):
        // its count here is the number of satellites whose primary signal is
        // usable, which is what a single-frequency selection takes.
        const uint32_t n = m_auiUsable[s], d = m_auiDualCount[s], c1 = m_auiWaC1[s], c2 = m_auiWaC2[s];
        // Both halves together come down to c2 >= 6: six satellites with the full pair win,
        // whatever c1 is.
        if ((c1 < 6 && c2 > 5) || (c1 >= 6 && c2 >= 6)) {
            m_aiDualWord[s] = 1;
            sysCorrBased[s] = true;
        } else if (c1 >= 6 && c2 < 6) {
            m_aiDualWord[s] = 0;
            sysCorrBased[s] = true;
        } else if (d + 3 < n || 2 * d < n) {
            // The pair is dropped when more than three satellites, or over half, would be lost. Of
            // 10 usable, 7 on two frequencies keep it, 6 do not. With no satellites at all neither
            // this branch nor the next applies, and the word keeps its last value.
            m_aiDualWord[s] = 0;
        } else if (d > 0) {
            m_aiDualWord[s] = 1;
        }
        if (sysCorrBased[s]) corrBased = 1;
    }
    // Seven or more GPS satellites on two frequencies make a geometry of their
    // own: GPS takes the combination however many more are on one.
    if (!sysCorrBased[PVT_SYS_GPS] && m_auiDualCount[PVT_SYS_GPS] > 6) m_aiDualWord[PVT_SYS_GPS] = 1;
    // GLONASS stays on one frequency, whatever the loop chose for it.
    m_aiDualWord[PVT_SYS_GLO] = 0;
    m_iAllSingle = (m_aiDualWord[0] | m_aiDualWord[1] | m_aiDualWord[2] | m_aiDualWord[3]) == 0 ? 1 : 0;
    uint32_t M = 0;
    // M is the number of satellites a selection without differential corrections could take, the
    // yardstick for D below.
    for (int s = 0; s < PVT_SYSTEMS; ++s) M += m_aiDualWord[s] ? m_auiDualCount[s] : m_auiUsable[s];
    m_iDgpsInUse = 0;
    if (m_iDiffRefresh) {
        uint32_t D = 0;
        int s1 = 0, s2 = 0;
        for (int s = 0; s < PVT_SYSTEMS; ++s) {
            D += m_auiDgpsCorrected[s];
            if (m_auiDgpsCorrected[s] > 0) ++s1;
            if (m_auiUsable[s] > 0) ++s2;
        }
        const double D1 = m_auiDgpsCorrected[PVT_SYS_GLO];
        // Below 16, D is weighed against M. D > 1.8 * D1 keeps GLONASS from dominating: of 10
        // corrected satellites 5 may be GLONASS, 6 may not. s1 + 3 < D asks for more satellites
        // than three coordinates and one clock per system need. So D = 9 of M = 10 from two
        // systems passes, as 5 < 9.
        if (D >= 16) m_iDgpsInUse = 1;
        else if (m_iStandalone && m_iStandaloneUse) m_iDgpsInUse = 1;
        else if (D > 9 && D > 1.8 * D1) m_iDgpsInUse = 1;
        else if (D + 3 < M || 2 * D < M) m_iDgpsInUse = (s1 > 0 && s1 < s2 && static_cast<uint32_t>(s1 + 3) < D && D > 1.8 * D1);
        else m_iDgpsInUse = static_cast<uint32_t>(s1 + 3) < D;
    }
    return corrBased;
}

void CL_PVT::CountSelection(double el, int iSys, uint32_t (*bands)[4], uint32_t* overall)
{
    // Low Galileo and BDS satellites are counted as if 2.5 degrees lower, so one at 12 degrees
    // lands in the 7.5 band. This matches the masks in SelectSatellites, which sit higher for
    // these systems than for GPS.
    if ((iSys == PVT_SYS_GAL || iSys == PVT_SYS_BDS) && el < 15.0) el -= 2.5;
    if (iSys == PVT_SYS_GLO) {
        // Only GLONASS satellites from 20 degrees up enter the overall count. The lower ones stay
        // in their own bands and fill whatever room the other systems leave.
        if (el >= 20.0) { ++bands[iSys][0]; ++overall[0]; }
        else if (el >= 15.0) ++bands[iSys][1];
        else if (el >= 12.0) ++bands[iSys][2];
        else if (el >= 5.0) ++bands[iSys][3];
        return;
    }
    if (el >= 15.0) { ++bands[iSys][0]; ++overall[0]; }
    else if (el >= 10.0) { ++bands[iSys][1]; ++overall[0]; }
    else if (el >= 7.5) { ++bands[iSys][2]; ++overall[1]; }
    else if (el >= 5.0) { ++bands[iSys][3]; ++overall[2]; }
}

// Works in passes: take the satellites with the needed signals, set elevation masks from how many
// there are, then thin out by mask and rate. The masks depend on the first pass, so the order
// matters. Each removal must adjust m_aiSelected, m_auiSelCount and the total together. Returns
// the number selected.
int CL_PVT::SelectSatellites(StSatPos_t** ppSat)
{
    (void)ppSat;
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_auiSelCount, 0, sizeof(m_auiSelCount));
    // Five degrees in radians, the starting mask for the first pass.
    for (double& m : m_adSysMask_rad) m = 0.08726646259971667;
    uint32_t bands[PVT_SYSTEMS][4];
    uint32_t overall[3] = {0, 0, 0};
    std::memset(bands, 0, sizeof(bands));
    int selected = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_POS);
        const int s = static_cast<int>(m.uiSystem);
        uint16_t need = static_cast<uint16_t>(1u << m_astSys[s].iPrimary);
        // Differential use outranks the frequency choice: the corrected flag alone decides, and
        // the slot bits are not asked for.
        if (m_iDgpsInUse) need = PVT_FLAG_DIFF;
        else if (m_aiDualWord[s] == 1 && m_astSys[s].iFreqCount == 2) need = static_cast<uint16_t>(SlotPairMask(s));
        if ((m_ausSatFlags[q] & need) != need) continue;
        if (m_iPositionValid && m.dElev_deg * kDegToRadIcd < m_adSysMask_rad[s]) continue;
        // The entry holds the satellite index, and zero means not selected. This works because
        // indices start at 1, as the q - 1 table lookups in SignalWeightTerms show.
        m_aiSelected[ch] = static_cast<int>(q);
        ++m_auiSelCount[s];
        ++selected;
        // Without a position the bands stay empty, so the mask choice below ends in the branch
        // that goes by the number selected.
        if (m_iPositionValid) CountSelection(m.dElev_deg, s, bands, overall);
    }
    if (selected == 0) return 0;

    // Elevation masks from the counts above each band.
    const int o0 = static_cast<int>(overall[0]), o1 = static_cast<int>(overall[1]), o2 = static_cast<int>(overall[2]);
    const int g0 = static_cast<int>(bands[PVT_SYS_GLO][0]), g1 = static_cast<int>(bands[PVT_SYS_GLO][1]);
    const int g2 = static_cast<int>(bands[PVT_SYS_GLO][2]);
    const int r = 28 - o0;
    double mask[PVT_SYSTEMS] = {5.0, 5.0, 5.0, 5.0};  // GPS, GLONASS, Galileo, BDS
    // A value of -1 means no limit on GLONASS, and the thinning step is skipped.
    int room = -1;
    bool bMinThree = false;
    // The masks aim at 28 satellites and rise with the number standing high. With 22 in the top
    // group and 6 in the next, r - o1 is 0, so the next case applies and GPS is cut at 7.5
    // degrees.
    if (o0 >= 28) {
        mask[0] = 10.0; mask[1] = 20.0; mask[2] = 12.0; mask[3] = 12.0;
        room = 28 - o0;
        bMinThree = true;
    } else if (r - o1 < 1) {
        mask[0] = 7.5; mask[1] = 20.0; mask[2] = 10.0; mask[3] = 10.0;
        room = 28 - o0 - o1;
        bMinThree = true;
    } else if (r - o1 <= g1) {
        mask[0] = 7.5; mask[1] = 15.0; mask[2] = 10.0; mask[3] = 10.0;
        room = 28 - o0 - o1;
    } else if (r - o1 - o2 > g1 + g2) {
        // Even with the low bands included there is space left, so the masks stay low. With 12 or
        // fewer selected GLONASS goes down to 7.5 degrees; with 13 to 20 it stops at 10.
        if (selected < 21) {
            if (selected > 12) { mask[3] = 7.5; mask[1] = 10.0; }
            else mask[1] = 7.5;
        } else if (!m_iPositionValid) {
            mask[3] = 7.5; mask[1] = 10.0;
        } else {
            mask[2] = 7.5; mask[3] = 7.5; mask[1] = 12.0;
        }
    } else {
        mask[0] = 5.0; mask[1] = 15.0; mask[2] = 7.5; mask[3] = 7.5;
        if (28 - o0 - o1 - o2 > 0) room = 28 - o0 - o1 - o2;
    }
    for (int s = 0; s < PVT_SYSTEMS; ++s) m_adSysMask_rad[s] = mask[s] * kDegToRadIcd;

    // GLONASS thinning: keep the highest ones within the room left.
    if (room >= 0 && m_iRateClass == 28) {
        // GLONASS satellites above 20 degrees are already part of o0, so they are added back. With
        // o0 = 20, of which 4 are GLONASS, and o1 = 5, room is 3 and the best 7 GLONASS records
        // stay.
        int keep = room + g0;
        if (bMinThree && keep <= 2) keep = 3;
        int gloIdx[PVT_MAX_CHANNELS];
        int ng = 0;
        // The list takes in unselected records too, so keep counts places in elevation order, not
        // selected satellites.
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i)
            if (m_stMeas.astMeas[i].uiSystem == PVT_SYS_GLO) gloIdx[ng++] = static_cast<int>(i);
        if (ng > 0) {
            // GLONASS records are ordered by elevation, highest first.
            int lowestKept = std::min(ng, std::max(keep, 0)) - 1;
            for (int j = std::max(keep, 0); j < ng; ++j) {
                const StPvtMeas_t& m = m_stMeas.astMeas[gloIdx[j]];
                const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
                if (ch >= 0 && ch < PVT_MAX_CHANNELS && m_aiSelected[ch]) {
                    m_aiSelected[ch] = 0;
                    --m_auiSelCount[PVT_SYS_GLO];
                    --selected;
                }
            }
            if (keep >= ng) lowestKept = ng - 1;
            // The mask follows the last record kept, so that later elevation tests agree with the
            // thinning.
            if (lowestKept >= 0) m_adSysMask_rad[PVT_SYS_GLO] = m_stMeas.astMeas[gloIdx[lowestKept]].dElev_deg * kDegToRadIcd;
        }
    }

    // Dual-frequency systems drop the satellites below their masks.
    if (!m_iDgpsInUse && m_iPositionValid) {
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int s = static_cast<int>(m.uiSystem);
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m_aiDualWord[s] != 1 || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (m.dElev_deg * kDegToRadIcd >= m_adSysMask_rad[s]) continue;
            m_aiSelected[ch] = 0;
            --m_auiSelCount[s];
            --selected;
            // The GPS fallback at the end compares this count with the usable ones, so it has to
            // follow the removals.
            if (m_auiDualCount[s] > 0) --m_auiDualCount[s];
        }
    }
    // At high rates the selection is cut to the rows the rate allows.
    if (m_iRateClass < 28 && m_iPositionValid && selected > m_iRateClass) {
        // The other systems are served first, in record order, and GLONASS gets the rows left
        // over.
        int kept = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int s = static_cast<int>(m.uiSystem);
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (s == PVT_SYS_GLO || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (kept < m_iRateClass && m.dElev_deg * kDegToRadIcd >= m_adSysMask_rad[s]) {
                ++kept;
            } else {
                m_aiSelected[ch] = 0;
                --m_auiSelCount[s];
                --selected;
            }
        }
        const int k = m_iRateClass - kept;
        int mg = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            if (m.uiSystem == PVT_SYS_GLO && !(m_ausSatFlags[m.usSatIndex] & PVT_FLAG_EXCLUDED)) ++mg;
        }
        int quota = mg;
        // GLONASS keeps at least one place and about 30 percent of its satellites, even with no
        // row left. For a limit of 20, all used, and 8 GLONASS satellites, the quota is 2, so the
        // total can reach 22 and exceed m_iRateClass.
        if (k < mg) quota = std::max(std::max(1, static_cast<int>(0.3 * mg)), k);
        // GLONASS records are ordered by elevation, highest first.
        double lastKept = -1.0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m.uiSystem != PVT_SYS_GLO || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (quota > 0 && m.dElev_deg * kDegToRadIcd >= m_adSysMask_rad[PVT_SYS_GLO]) {
                --quota;
                lastKept = m.dElev_deg;
            } else {
                m_aiSelected[ch] = 0;
                --m_auiSelCount[PVT_SYS_GLO];
                --selected;
            }
        }
        if (lastKept >= 0.0) m_adSysMask_rad[PVT_SYS_GLO] = lastKept * kDegToRadIcd;
    }

    // GPS falls back to one frequency when too few of its satellites have two.
    const uint32_t d = m_auiDualCount[PVT_SYS_GPS], n = m_auiUsable[PVT_SYS_GPS];
    // With 5 dual satellites of 8 usable, 7 < 8 triggers the fallback; with 5 of 7 the pair stays.
    // The satellites already chosen remain, and those with only the primary signal join them.
    if (!m_iDgpsInUse && m_aiDualWord[PVT_SYS_GPS] == 1 && d < 6 && (d + 2 < n || 2 * d < n)) {
        m_aiDualWord[PVT_SYS_GPS] = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m.uiSystem != PVT_SYS_GPS || ch < 0 || ch >= PVT_MAX_CHANNELS || m_aiSelected[ch]) continue;
            if (!(m_ausSatFlags[m.usSatIndex] & (1u << m_astSys[PVT_SYS_GPS].iPrimary))) continue;
            if (m_iPositionValid && m.dElev_deg * kDegToRadIcd < m_adSysMask_rad[PVT_SYS_GPS]) continue;
            m_aiSelected[ch] = m.usSatIndex;
            ++m_auiSelCount[PVT_SYS_GPS];
            ++selected;
        }
        // CountSignals set this before the GPS word changed, so it is brought up to date here.
        if ((m_aiDualWord[0] | m_aiDualWord[1] | m_aiDualWord[2] | m_aiDualWord[3]) == 0) m_iAllSingle = 1;
    }
    return selected;
}

// Gives the satellite's own share of the error as a variance, from the best source in use:
// differential corrections, then SBAS, then the broadcast ephemeris. Zero means no figure was
// found, and then adds nothing to the sum in SignalWeightTerms.
double CL_PVT::SatelliteAccuracy(int q, int iSbasEntryGood) const
{
    const int s = SystemOfIndex(static_cast<unsigned>(q));
    if (m_iDgpsInUse) {
        const StDgpsCorr_t* c = DgpsCorrSetFind(&m_stCorr, static_cast<unsigned>(q));
        double a = 4.0;
        if (c != nullptr && c->usUdre <= 2) a = c->usUdre == 0 ? 0.5 : (c->usUdre == 1 ? 1.0 : 2.0);
        return s == PVT_SYS_GLO ? a + 40.0 : a;
    }
    const int ch = m_stChanMap.aiSatToChan[q];
    const bool bChan = ch >= 0 && ch < PVT_MAX_CHANNELS;
    if (m_iSbasCount != 0 && s >= 0 && m_aiSbasAvail[s]) {
        // A satellite without an entry of its own takes ten times the mean.
        if (!bChan || m_astSbasCorr[ch].usFlags == 0) return 10.0 * m_adSbasMeanAcc[s];
        return m_astSbasCorr[ch].dVariance;
    }
    if (iSbasEntryGood && m_iSbasCount != 0 && bChan) return m_astSbasCorr[ch].dVariance;
    if (m_pEphem == nullptr) return 0.0;
    if (s == PVT_SYS_GPS) {
        const StGpsEphem_t* e = m_pEphem->FindHealthyEphem(static_cast<unsigned>(q));
        return e != nullptr ? e->dUraVar : 0.0;
    }
    if (s == PVT_SYS_BDS) {
        const StBdsEphem_t* e = m_pEphem->FindHealthyEphem2(static_cast<unsigned>(q));
        return e != nullptr ? e->dUraVar : 0.0;
    }
    if (s == PVT_SYS_GLO) {
        // The entries are squares, such as 6.25 for 2.5, because the caller adds them to other
        // variances. An index of 16 or more takes twice the last entry, which leaves the satellite
        // almost no weight.
        static const double kFt[16] = {1, 4, 6.25, 16, 25, 49, 100, 144, 196, 256, 1024, 4096, 16384, 65536,
                                       262144, 67108864};
        const StGloEphem_t* e = m_pEphem->GetHealthyEphemInfo(static_cast<unsigned>(q));
        if (e == nullptr) return 0.0;
        return e->uFt < 16 ? kFt[e->uFt] : 134217728.0;
    }
    return 0.0;
}

// Adds up error variances and returns the inverse, held between 1/900 and 2 so that no satellite
// dominates or vanishes. Elevation is in radians and must be above zero, as the noise terms divide
// by its sine.
double CL_PVT::SignalWeightTerms(int q, int iKind, int iGpsFlag, double dElev, double dSmoothFactor,
                                 double dSmoothTime, double dCn0) const
{
    const int h = SystemOfIndex(static_cast<unsigned>(q));
    const bool bGeo = IsBdsGeo(static_cast<unsigned>(q));
    const double s = std::sin(dElev);
    // Noise rises steeply as the signal weakens: 50 gives 1, while 30 gives 2 to the fourth, or
    // 16. The formula holds only above 10, where the divisor reaches zero.
    const double t = std::pow(40.0 / (dCn0 - 10.0), 4.0);
    const double w = 0.2 / (std::max(dSmoothFactor, 0.4) * s);
    double P = w * w;
    const int ch = m_stChanMap.aiSatToChan[q];
    if (ch >= 0 && ch < PVT_MAX_CHANNELS && h >= 0) {
        const double G = m_afRefCn0[ch][m_astSys[h].iPrimary];
        // A drop of more than 10 below the reference costs 2 per unit: from 50 to 38 adds 24 to
        // the variance.
        if (G - dCn0 > 10.0) P += 2.0 * (G - dCn0);
    }
    const double r = (0.1 / s) * t;
    double S = 0.0;
    // Freshly started smoothing still passes most of the code noise, so the noise terms are raised
    // 40, 20 or 5 times. From 5 s on the surcharge is gone.
    if (dSmoothTime < 1.0) S = 40.0 * (P + r);
    else if (dSmoothTime < 3.0) S = 20.0 * (P + r);
    else if (dSmoothTime < 5.0) S = 5.0 * (P + r);

    if (m_iDgpsInUse) {
        const double Rg = h == PVT_SYS_GLO ? 25.0 : 0.0;
        double E = 0.0;
        const StDgpsCorr_t* c = DgpsCorrSetFind(&m_stCorr, static_cast<unsigned>(q));
        if (c != nullptr && (m_ausSatFlags[q] & PVT_FLAG_DIFF)) {
            if (c->uiFlags & 0x10) {
                if (bGeo && dElev < 0.31415926535898003) E = 4.0;
                else if (dElev < 0.26179938779915) E = 2.0;
                else E = 1.0;
            } else if (bGeo && dElev < 0.31415926535898003) {
                E = 2.0;
            }
        }
        static const int kKind[PVT_SYSTEMS] = {DGPS_KIND_GPS, DGPS_KIND_GLO, DGPS_KIND_GAL, DGPS_KIND_BDS};
        GPSTime tk;
        DgpsCorrSetGetTime(&tk, &m_stCorr, h >= 0 ? kKind[h] : 0);
        const double age = std::fabs(m_stTime - tk);
        // The corrections' age counts half as much again for Galileo and BDS: at 30 s they get 180
        // / 1800 = 0.1, the others 0.067.
        const double A = age * (4.0 + ((h == PVT_SYS_GAL || h == PVT_SYS_BDS) ? 2.0 : 0.0));
        double Qd = 2.0 * r + P + S + Rg + E + A / 1800.0;
        if (h == PVT_SYS_GLO) {
            if (m_dInterval >= 5.0) Qd += 200.0;
            else if (dSmoothTime < 0.001) Qd += 100.0;
            if (Qd < 25.0) Qd = 0.3 * Qd + 25.0;
        }
        if (Qd > 900.0) return 0.0011111111111111111;
        if (Qd < 0.5) return 2.0;
        return 1.0 / Qd;
    }
    // Thirty percent of the modelled delay is taken as its remaining error. The ionospheric part
    // counts only for iKind 0, because the other branch replaces Q.
    const double R = Sq(0.3 * m_adTropDelay_m[q - 1]);
    double Q = Sq(0.3 * m_adIonoDelay_m[q - 1]);
    double U = 0.0, V = 0.0;
    if (h == PVT_SYS_GPS && iGpsFlag) U = 2.0;
    else if (h == PVT_SYS_GLO) U = 16.0;
    else if (h == PVT_SYS_GAL) U = 4.0;
    else if (h == PVT_SYS_BDS) U = q < 177 ? 4.0 : 2.0;
    if (bGeo && dElev < 0.31415926535898003) V = q < 177 ? 9.0 : 4.0;
    if (iKind != 0) {
        const bool bGood = ch >= 0 && ch < PVT_MAX_CHANNELS && (m_astSbasCorr[ch].usFlags & 0x3) == 0x3;
        const double a = SatelliteAccuracy(q, bGood ? 1 : 0);
        if (m_aucDualRestart[q]) S = 20.0 * (P + r);
        // Combining two frequencies amplifies noise. For GPS slots 0 and 1 the factors are 2.546
        // and 1.546, whose squares add up to about 8.87, and 8.8 is of that size.
        Q = (a + 8.8 * P + 8.8 * r + S + R + U + V) * 0.36;
    } else {
        const double a = SatelliteAccuracy(q, 0);
        Q += (P + a + r + S + R + U + V) * 0.49;
    }
    // Corrected satellites gain weight, by SBAS more than by wide-area data. While either source
    // is active, satellites outside GPS that have neither get 10 more variance, so uncorrected
    // ranges do not pull against corrected ones.
    const bool bWide = m_pBdsbas != nullptr && h >= 0 && WideAreaForSystem(h);
    if (m_iSbasCount != 0 && h >= 0 && m_aiSbasAvail[h] && ch >= 0 && ch < PVT_MAX_CHANNELS &&
        (m_astSbasCorr[ch].usFlags & 0x3) == 0x3)
        Q *= 0.4;
    else if (bWide)
        Q *= 0.8;
    else if ((m_iSbasCount != 0 || (m_pBdsbas != nullptr && (WideAreaForSystem(0) || WideAreaForSystem(1) ||
                                                              WideAreaForSystem(2) || WideAreaForSystem(3)))) &&
             h != PVT_SYS_GPS)
        Q += 10.0;
    if (h == PVT_SYS_GLO) {
        if (m_dInterval >= 5.0) Q += 200.0;
        else if (dSmoothTime < 0.001) Q += 100.0;
        // Lifts GLONASS to a variance of at least 25, a weight of 0.04 at most: a Q of 10 becomes
        // 28.
        if (Q < 25.0) Q = 0.3 * Q + 25.0;
    }
    if (Q > 900.0) return 0.0011111111111111111;
    if (Q < 0.5) return 2.0;
    return 1.0 / Q;
}

// Scores elevation and signal strength, then squares the score and maps it to a weight from 1 to
// 25 before the GEO and Galileo reductions. A satellite at 45 degrees with 36 and dValue 5 gives
// 0.943 * 0.81 = 0.764, squared and scaled 58.3, so 14.6.
double CL_PVT::MeasurementWeight(int iSat, int iKind, int iCount, double dElev, double dValue, double dCn0,
                                 double dAge) const
{
    // Below 20 degrees the value at that limit, sin(20) / 0.75 = 0.456, is held, so there is no
    // jump and low satellites are not pushed to zero.
    const double g = dElev < 0.3491 ? 0.4560696443392265 : std::sin(dElev) / 0.75;
    const double h = dCn0 < 20.0 ? 0.5 : dCn0 / 40.0;
    double l = g * h * h;
    if (dValue < 1.0) l *= 0.6;
    else if (dValue > 10.0) l *= 1.2;
    double factor = 1.0;
    if (iKind == 2 && dCn0 >= 36.0) {
        // The factor starts at 1.8 and falls with age: 1.08 at 2 s, and from 4 s on the floor of
        // 0.36.
        if (dAge <= 0.5 && dElev > 0.3491) factor = 1.8;
        else if (dAge <= 5.0 && dElev >= 0.2618) factor = std::max(0.36, 1.8 - 0.36 * dAge);
    }
    double w = Sq(l * factor) * 100.0;
    if (w < 4.0) w = 1.0;
    else if (w > 100.0) w = 25.0;
    else w = w / 4.0;
    if (IsBdsGeo(static_cast<unsigned>(iSat))) w /= 2.0;
    if (SystemOfIndex(static_cast<unsigned>(iSat)) == PVT_SYS_GAL) w /= (iCount + 2);
    return w;
}

// The axes are the square roots of the eigenvalues of the symmetric 2x2 covariance in c, so c[2],
// equal to c[1], is not read. Variances 4 and 1 without correlation give r = 3 and axes of 2 and
// 1.
void CL_PVT::ErrorEllipse(StPvtResult_t* pstResult, const double c[4], double dValue)
{
    const double a = c[0], d = c[1], b = c[3];
    const double r = std::sqrt(4.0 * d * d + Sq(a - b));
    const double major = (a + b + r) / 2.0, minor = (a + b - r) / 2.0;
    // Rounding can push an eigenvalue slightly below zero, and the square root would then give
    // NaN.
    pstResult->dEllipseMajor_m = std::sqrt(major > 0.0 ? major : 0.0);
    pstResult->dEllipseMinor_m = std::sqrt(minor > 0.0 ? minor : 0.0);
    double orient = 0.0;
    // A circle has no direction, so it reports 0. Otherwise the doubled angle is brought into 0 to
    // 360 before halving, which keeps the result within 0 to 180 degrees, measured from the first
    // axis.
    if (!(std::fabs(d) < 1e-10 && std::fabs(a - b) < 1e-10)) {
        double ang = std::atan2(2.0 * d, a - b) * kRadToDegIcd;
        if (ang < 0.0) ang += 360.0;
        orient = ang / 2.0;
    }
    pstResult->dEllipseOrient_deg = orient;
    pstResult->dEllipseValue = dValue;
}

// The limit of 20 itself passes.
bool CL_PVT::PdopAcceptable(float fPdop) { return !(fPdop > 20.0f); }

bool CL_PVT::HeightAcceptable(double dHeight_m) { return !(dHeight_m < -20000.0 || dHeight_m > 200000.0); }

// The tests run in order on one verdict, so a later line can overturn an earlier one. The limits
// tighten as redundancy falls: with s = 6 and p = 4 the product 24 passes, but with fewer than
// three redundant measurements the solution is still refused.
int CL_PVT::AcceptSolution(const StPvtResult_t& r) const
{
    const double s = r.dPosSigma0;
    const double p = r.stDop.fPdop;
    const double d = s * p;
    const int n = static_cast<int>(r.uiRedundancy);
    const int e = static_cast<int>(r.uiExcluded);
    const double a = r.dTimeWithoutSol_s;
    const int m = static_cast<int>(m_stMeas.uiCount);
    const int R = m_iResetFlag;
    bool accept = d <= 60.0;
    if (s > 30.0 && n < 5) accept = false;
    if (s > 4.0 && s <= 5.0 && n < 3 && R) accept = false;
    if (s > 5.0 && n < 3) accept = false;
    if (s > 10.0 && n <= 4 && R) accept = false;
    if (p > 12.0 && R) accept = false;
    // The sum of the three position variances must stay within 6400, which is 80 m squared.
    if (r.adPosCov[0] + r.adPosCov[4] + r.adPosCov[8] > 6400.0) accept = false;
    // After more than 15 s without a solution, a differential one using 70 percent of the
    // measurements overrides the refusals above. The block below requires a <= 15, so it cannot
    // undo this.
    if (m_iDgpsInUse && d < 30.0 && a > 15.0 && r.stPos.ucUsed >= 0.7 * m) accept = true;
    if (m >= 5 && R && a <= 15.0) {
        // The share of satellites locked for over 1 s, as counted by CheckCycleSlips. With 4 of 10
        // locked both groups of limits apply, with 5 of 10 only the first. The test for m >= 5
        // also keeps the divisor from being zero.
        const double q = static_cast<double>(m_uiLongLocked) / m;
        if (q < 0.6 && n < 3 && d > 30.0) accept = false;
        if (q < 0.5) {
            if (e > 2 && d > 30.0) accept = false;
            if (s > 8.0 && n < 5) accept = false;
            if (e > 1 && n < 3) accept = false;
        }
    }
    return accept ? 1 : 0;
}

// Returns null for an index out of range or a satellite without a channel. The pointer leads into
// the per-channel array, so it should not be kept once the channel may pass to another satellite.
// An entry is returned even if its usFlags is zero, which SatelliteAccuracy takes as no correction
// of its own.
const StSatCorrection_t* CL_PVT::SbasEntry(unsigned q) const
{
    if (q >= 224) return nullptr;
    const int ch = m_stChanMap.aiSatToChan[q];
    return ch >= 0 && ch < PVT_MAX_CHANNELS ? &m_astSbasCorr[ch] : nullptr;
}
