// Measurement preparation of the single-point engine: epoch copy, signal
// choice, conversion, order and flags of the measurements.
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
// Measurement preparation

void CL_PVT::CopyEpoch(const StRangeEpoch_t* pstIn, StRangeEpoch_t* pstOut) const
{
    // The whole record is copied first and the edits below touch the copy alone, so the caller's
    // epoch keeps its original status words. The loop is capped at PVT_MAX_OBS because the count
    // comes with the data.
    std::memcpy(pstOut, pstIn, sizeof(StRangeEpoch_t));
    const uint32_t n = std::min<uint32_t>(pstOut->uiObsCount, PVT_MAX_OBS);
    for (uint32_t i = 0; i < n; ++i) {
        StRangeObs_t& o = pstOut->astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus, o.usSatIndex);
        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        // Satellite indexes 33 to 37 with signal code 17 are recoded. Code 17 is bits 21 and 25;
        // clearing both and setting 21 and 23 gives code 5. Bit 26 lies outside the five-bit code
        // field, and ConvertObservations tests it before adding the entry of kGpsL2Bias.
        if (sys == PVT_SYS_GPS && o.usSatIndex >= 33 && o.usSatIndex <= 37 && sig == 17) {
            o.uiTrackStatus &= ~((1u << 21) | (1u << 25));
            o.uiTrackStatus |= (1u << 21) | (1u << 23) | (1u << 26);
        }
    }
}

// Picks one or two slots from the satellite counts in b and returns how many satellites that
// choice can serve: the slot's count for one frequency, the smaller count for a pair. The
// threshold t is the count a pair has to exceed in several of the tests. The counts are left as
// they are; the other choice fields are overwritten.
int CL_PVT::ChooseSlots(StPvtSysSignal_t& b, int t)
{
    const int c[3] = {b.aiSlotCount[0], b.aiSlotCount[1], b.aiSlotCount[2]};
    const int populated = (c[0] > 0) + (c[1] > 0) + (c[2] > 0);
    auto set = [&](int f, int p, int s, int th) {
        b.iFreqCount = f;
        b.iPrimary = p;
        b.iSecondary = s;
        b.iThird = th;
    };
    if (populated == 0) {
        set(0, 0, 0, 0);
        return 0;
    }
    if (populated == 1) {
        const int k = c[0] > 0 ? 0 : (c[1] > 0 ? 1 : 2);
        set(1, k, k, k);
        return c[k];
    }
    // Without slot 0 no pair is formed. The fuller of slots 1 and 2 is used alone, slot 1 on a
    // tie, and 3 - k names the other one.
    if (populated == 2 && c[0] == 0) {
        const int k = c[1] >= c[2] ? 1 : 2;
        set(1, k, 3 - k, 0);
        return c[k];
    }
    if (populated == 2) {
        const int o = c[1] > 0 ? 1 : 2;
        const int strong = c[0] >= c[o] ? 0 : o;
        const int weak = strong == 0 ? o : 0;
        const int w = c[weak], st = c[strong];
        // The stronger slot goes alone when the weaker one would cost too many satellites. With
        // counts 8 and 4 the limit is min(8, 7) = 7, and 8 exceeds it, so one frequency serves 8.
        // With 6 and 5 and t = 5 neither test holds, and the pair serves 5.
        if ((w < t && st > t) || st > std::min(2 * w, w + 3)) {
            set(1, strong, weak, 3 - o);
            return st;
        }
        set(2, 0, o, 3 - o);
        return std::min(c[0], c[o]);
    }
    // Every pair includes slot 0, so its usable count is the smaller of slot 0 and the partner.
    // Slot 1 is preferred unless slot 2 gives clearly more: with t = 5 and m1 = 6, m2 = 9 still
    // keeps slots 0 and 1, while m2 = 10 moves on to slots 0 and 2.
    const int m1 = std::min(c[0], c[1]), m2 = std::min(c[0], c[2]);
    bool bPair01 = m2 <= std::min(2 * m1, m1 + 3) && t < m1;
    // The stricter rule keeps slots 0 and 1 only if slot 2 is clearly behind. With m1 = 10, m2 = 7
    // passes because max(7, 5) = 7, but m2 = 8 drops the pair. A caller selects this rule simply
    // by passing t = 6.
    if (bPair01 && t == 6 && !(std::max(m1 - 3, m1 / 2) >= m2)) bPair01 = false;  // BDS
    if (bPair01) {
        set(2, 0, 1, 2);
        return m1;
    }
    if (t < m2) {
        set(2, 0, 2, 1);
        return m2;
    }
    // No pair exceeded the threshold, so the two fullest slots are compared. The strict comparison
    // leaves ties with the lower slot number.
    int bi = 0;
    for (int k = 1; k < 3; ++k)
        if (c[k] > c[bi]) bi = k;
    int oi = -1;
    for (int k = 0; k < 3; ++k)
        if (k != bi && (oi < 0 || c[k] > c[oi])) oi = k;
    if (c[bi] > std::min(2 * c[oi], c[oi] + 3)) {
        set(1, bi, oi, 3 - bi - oi);
        return c[bi];
    }
    if (bi == 0 || oi == 0) {
        const int other = bi == 0 ? oi : bi;
        set(2, 0, other, 3 - other);
        return std::min(c[0], c[other]);
    }
    // The two fullest slots are 1 and 2, which cannot form a pair. Counts 2, 5, 4 with t = 5 end
    // here: 5 does not exceed min(8, 7), so slot 1 is used alone and 5 is returned.
    const int k = c[1] >= c[2] ? 1 : 2;
    set(1, k, 3 - k, 0);
    return c[k];
}

// Counts the tracked signals per system, derives the slot configuration in m_astSys and marks what
// differs from the previous epoch. It needs m_apSatPos from ComputeSatPositions, because
// satellites without a position are not counted, and it must run before ConvertObservations, which
// maps signals by the modes set here.
void CL_PVT::AdaptSignals(const StRangeEpoch_t* pstEpoch)
{
    // The old configuration is saved before anything is overwritten, since the change marks at the
    // end compare against it.
    StPvtSysSignal_t old[PVT_SYSTEMS];
    std::memcpy(old, m_astSys, sizeof(old));
    const int oldBdsMode = m_iBdsMode;
    m_iBdsMode = 0;
    m_iGpsMode = 0;
    for (auto& b : m_astSys) b.aiSlotCount[0] = b.aiSlotCount[1] = b.aiSlotCount[2] = 0;

    // Categories: slots 0-2 of each system, then BDS B1C, BDS B2a, GPS L1C.
    enum { CAT_B1C = 3, CAT_B2A = 4, CAT_L1C = 5, CATS = 6 };
    // One byte per satellite index holds a bit for each category already counted. The six
    // categories fit in eight bits, and the 224 entries cover indexes up to PVT_MAX_SATINDEX.
    uint8_t seen[224];
    std::memset(seen, 0, sizeof(seen));
    double cn0Sum[PVT_SYSTEMS][CATS];
    int count[PVT_SYSTEMS][CATS];
    std::memset(cn0Sum, 0, sizeof(cn0Sum));
    std::memset(count, 0, sizeof(count));
    const uint32_t nobs = std::min<uint32_t>(pstEpoch->uiObsCount, PVT_MAX_OBS);
    for (uint32_t i = 0; i < nobs; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3 || !IndexAgrees(sys, q)) continue;
        if (m_apSatPos[q] == nullptr) continue;
        if (!(o.uiTrackStatus & 0x1000) || o.fCn0 < 26.0f) continue;
        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        int cat = -1;
        if (sig == 0 || (sys == PVT_SYS_GAL && (sig == 1 || sig == 2))) cat = 0;
        else if (sig == 5 || sig == 9 || sig == 17) cat = 1;
        else if (sig == 6 || sig == 14 || sig == 21) cat = 2;
        else if (sys == PVT_SYS_GAL && sig == 12 && m_apSatPos[q]->ucFnavOk) cat = 2;
        else if (sys == PVT_SYS_BDS && (sig == 8 || sig == 23)) cat = CAT_B1C;
        else if (sys == PVT_SYS_BDS && (sig == 12 || sig == 28)) cat = CAT_B2A;
        else if (sys == PVT_SYS_GPS && (sig == 3 || sig == 11)) cat = CAT_L1C;
        // A satellite counts once per category even if two of its signals fall into the same one,
        // such as Galileo codes 6 and 12 in slot 2.
        if (cat < 0 || (seen[q] & (1u << cat))) continue;
        seen[q] = static_cast<uint8_t>(seen[q] | (1u << cat));
        ++count[sys][cat];
        cn0Sum[sys][cat] += o.fCn0;
    }
    for (int sys = 0; sys < PVT_SYSTEMS; ++sys)
        for (int k = 0; k < PVT_SLOTS; ++k) m_astSys[sys].aiSlotCount[k] = count[sys][k];

    const int order[PVT_SYSTEMS] = {PVT_SYS_GPS, PVT_SYS_GLO, PVT_SYS_GAL, PVT_SYS_BDS};
    int usable[PVT_SYSTEMS] = {0, 0, 0, 0};
    // BDS passes 6, which raises the pair threshold and also switches on the stricter slot 0 and 1
    // rule in ChooseSlots.
    for (int s : order) usable[s] = ChooseSlots(m_astSys[s], s == PVT_SYS_BDS ? 6 : 5);

    // GPS L1C in place of (or beside) the other GPS signals.
    const int n = count[PVT_SYS_GPS][CAT_L1C];
    StPvtSysSignal_t& g = m_astSys[PVT_SYS_GPS];
    if (n > 1) {
        const double a = cn0Sum[PVT_SYS_GPS][CAT_L1C] / n;
        const double sum0 = cn0Sum[PVT_SYS_GPS][0];
        bool chosen = false;
        // Makes L1C the single GPS signal, carried in slot 0. The mode value 17 is 0x11, so
        // ConvertObservations then refuses signal 0 for that slot and accepts codes 3 and 11
        // instead.
        auto alone = [&](int secondary) {
            g.iFreqCount = 1;
            g.iPrimary = 0;
            g.iSecondary = secondary;
            g.iThird = 0;
            m_iGpsMode = 17;
            usable[PVT_SYS_GPS] = n;
            chosen = true;
        };
        if (g.iFreqCount == 0) {
            alone(0);
        } else if (g.iFreqCount == 1 && g.iPrimary == 0) {
            const int k = g.aiSlotCount[0];
            if ((k < n && a > sum0) || (k < 5 && n > 4) || (n > 4 && sum0 < 30.0)) alone(0);
        } else if (g.iFreqCount == 1) {
            const int slot = g.iPrimary, k = g.aiSlotCount[slot];
            // The GPS choice so far is slot 1 or 2 alone. With k = 7 and n = 6 the two form a pair
            // serving 6; with k = 7 and n = 5 nothing changes; with k = 4 and n = 6 L1C takes over
            // alone.
            if (k > 5 || n <= k) {
                if (std::min(n, k) > 5 || k == n) {
                    g.iFreqCount = 2;
                    g.iPrimary = 0;
                    g.iSecondary = slot;
                    m_iGpsMode = 17;
                    usable[PVT_SYS_GPS] = std::min(n, k);
                    chosen = true;
                }
            } else {
                alone(slot);
            }
        } else if (g.iFreqCount == 2) {
            const int c1 = g.aiSlotCount[g.iPrimary], c2 = g.aiSlotCount[g.iSecondary];
            if (std::min(c1, c2) < n) {
                if (std::max(c1, c2) < 5 && 5 <= n) {
                    alone(g.iPrimary);
                } else if (g.iPrimary == 0 && n >= std::min(2 * c1, c1 + 3)) {
                    m_iGpsMode = 17;
                    chosen = true;
                    // L1C stays paired while it has no large lead over the second slot. With c2 =
                    // 7 the limit is min(14, 10) = 10, so n = 9 keeps two frequencies and n = 10
                    // drops to one.
                    if (n < std::min(2 * c2, c2 + 3)) {
                        usable[PVT_SYS_GPS] = std::min(n, c1);
                    } else {
                        g.iFreqCount = 1;
                        usable[PVT_SYS_GPS] = n;
                    }
                }
            }
        }
        // Slot 0 now stands for L1C, so its count has to follow; the single-frequency reduction
        // and the change marks below read it.
        if (chosen) g.aiSlotCount[0] = n;
        Debug("GpsL1c,%d,%02x,%d,%d;", n, m_iGpsMode, g.iFreqCount, usable[PVT_SYS_GPS]);
    }

    // BDS B1C/B2a in place of B1I/B2I.
    const int nb1c = count[PVT_SYS_BDS][CAT_B1C], nb2a = count[PVT_SYS_BDS][CAT_B2A];
    if (nb1c > 0 || nb2a > 0) {
        // The new BDS signals are judged in a separate configuration, B1C as slot 0 and B2a as
        // slot 1, so that the B1I/B2I choice survives if they lose.
        StPvtSysSignal_t t;
        std::memset(&t, 0, sizeof(t));
        t.aiSlotCount[0] = nb1c;
        t.aiSlotCount[1] = nb2a;
        const int u = ChooseSlots(t, 5);
        StPvtSysSignal_t& b = m_astSys[PVT_SYS_BDS];
        // The switch needs strictly more satellites and no fewer frequencies. The mode then holds
        // 0x10 plus one bit per chosen slot: 0x13 for the pair, 0x12 for B2a alone.
        if (u > usable[PVT_SYS_BDS] && t.iFreqCount >= b.iFreqCount) {
            b = t;
            usable[PVT_SYS_BDS] = u;
            m_iBdsMode = 0x10 | (1 << t.iPrimary) | (t.iFreqCount == 2 ? (1 << t.iSecondary) : 0);
        }
        Debug("B1c2a,%d,%02x,%d,%d,%d,%d,%d,%02x;", u, m_iBdsMode, nb1c, nb2a, b.iFreqCount, b.iPrimary,
              b.iSecondary, oldBdsMode);
    }

    // With few satellites over several systems every system uses one frequency.
    int systems = 0, total = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        if (usable[s] > 0) ++systems;
        total += usable[s];
    }
    if (systems >= 2 && total <= 11) {
        for (auto& b : m_astSys) {
            if (b.iFreqCount < 2) continue;
            // The better of the two remaining slots may replace the primary, but only with
            // strictly more satellites. Primary 0 with 5 and secondary 1 with 6 become primary 1
            // and secondary 0.
            const int alt = b.aiSlotCount[b.iSecondary] >= b.aiSlotCount[b.iThird] ? b.iSecondary : b.iThird;
            b.iFreqCount = 1;
            if (b.aiSlotCount[alt] > b.aiSlotCount[b.iPrimary]) {
                b.iSecondary = b.iPrimary;
                b.iPrimary = alt;
            }
        }
    }
    // GLONASS runs on one frequency whatever ChooseSlots found; its primary and secondary slot
    // numbers stay set.
    if (m_astSys[PVT_SYS_GLO].iFreqCount == 2) m_astSys[PVT_SYS_GLO].iFreqCount = 1;
    Debug("adaption=%d;", total);

    // Change marks against the configuration of the previous epoch.
    m_iChangeMask = 0;
    int counted = 0, changedSats = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        StPvtSysSignal_t& b = m_astSys[s];
        Debug("%d,%d,%d,%d,%d,%d,%d;", s, b.iFreqCount, b.iPrimary, b.iSecondary, b.aiSlotCount[0], b.aiSlotCount[1],
              b.aiSlotCount[2]);
        b.iSlotWord4 = 2;
        b.iChange = 0;
        counted += b.aiSlotCount[0] + b.aiSlotCount[1] + b.aiSlotCount[2];
        if (s == PVT_SYS_GPS && m_iGpsMode != 0) b.iChange = 1;
        // The marks rank the change: 3 for another primary slot, 2 for another secondary while two
        // frequencies are in use, 1 for a GPS mode with L1C. A new primary also sets the system's
        // bit in m_iChangeMask, and marks 2 and 3 raise bit 0x8 of m_iParamsChanged.
        if (b.iPrimary != old[s].iPrimary) {
            b.iChange = 3;
            m_iChangeMask |= 1 << s;
            changedSats += b.aiSlotCount[b.iPrimary];
        } else if (b.iFreqCount == 2 &&
                   (b.iSecondary != old[s].iSecondary || (s == PVT_SYS_BDS && ((m_iBdsMode ^ oldBdsMode) & 0x13)))) {
            b.iChange = 2;
            changedSats += b.aiSlotCount[b.iSecondary];
        }
        if (b.iChange >= 2) m_iParamsChanged |= 0x8;
    }
    // Bit 0x10 reports a change touching more than half of the counted signals: 16 of 30 sets it,
    // 15 of 30 does not. The total adds the three slots, so a satellite with two signals counts
    // twice.
    if (changedSats * 2 > counted && changedSats > 0) m_iChangeMask |= 0x10;
    // The bit of the secondary slot is dropped here: mode 0x13 with primary slot 0 becomes 0x11.
    m_iBdsModeCore = m_iBdsMode & ((1 << m_astSys[PVT_SYS_BDS].iPrimary) | 0x10 | ((m_iBds3Word & 0x10) ? 0x20 : 0));
}

// Turns the observations into one record per satellite with up to three filled slots. Signals of
// one satellite must be adjacent in pstObs, since a new observation is compared with the record
// being filled and not with earlier ones. The return value counts satellite runs in the input,
// including those filtered out; the number of records is in pstSet->uiCount.
int CL_PVT::ConvertObservations(const StRangeObs_t* pstObs, uint32_t uiCount, StPvtMeasSet_t* pstSet)
{
    std::memset(m_auiSysCount, 0, sizeof(m_auiSysCount));
    std::memset(pstSet->astMeas, 0, sizeof(pstSet->astMeas));
    pstSet->uiCount = 0;
    if (uiCount > PVT_MAX_OBS) return 0;

    int distinct = 0;
    unsigned prev = 0;
    int cur = -1;  // record of the satellite being filled
    for (uint32_t i = 0; i < uiCount; ++i) {
        const StRangeObs_t& o = pstObs[i];
        const unsigned q = o.usSatIndex;
        // Counted ahead of the filters, so a satellite without ephemeris or position still adds to
        // the return value.
        if (i == 0 || q != prev) ++distinct;
        const bool bNewSat = (cur < 0) || pstSet->astMeas[cur].usSatIndex != q;
        prev = q;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        // A full set turns away new satellites, while further signals of the current satellite can
        // still fill its slots.
        if (bNewSat && pstSet->uiCount >= PVT_MAX_CHANNELS) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3) continue;
        if (m_astSys[sys].iFreqCount == 0) continue;
        if (!IndexAgrees(sys, q)) continue;
        if (m_apSatPos[q] == nullptr) continue;
        if (!(o.uiTrackStatus & 0x1000)) continue;
        // A GPS satellite without healthy broadcast data may pass on its extended ephemeris,
        // matching the second orbit source in ComputeSatPositions.
        const bool bExt = sys == PVT_SYS_GPS && HasExtendedEphemeris(q);
        if ((m_pEphem == nullptr || !m_pEphem->HasHealthyEphem(q)) && !bExt) continue;

        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        int slot = -1;
        // The mapping has to agree with the categories of AdaptSignals. A nonzero BDS mode
        // contains 0x10, which closes the slots to the legacy codes and opens slots 0 and 1 to B1C
        // and B2a, so the two families do not mix within an epoch.
        switch (sys) {
        case PVT_SYS_GPS:
            if (sig == 0 && !(m_iGpsMode & 0x11)) slot = 0;
            else if ((sig == 3 || sig == 11) && m_iGpsMode != 0) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21) slot = 2;
            break;
        case PVT_SYS_GLO:
            if (sig == 0) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21) slot = 2;
            break;
        case PVT_SYS_GAL:
            if (sig == 0 || sig == 1 || sig == 2) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21 || sig == 12) slot = 2;
            break;
        case PVT_SYS_BDS:
            if ((sig == 0 || sig == 4) && !(m_iBdsMode & 0x11)) slot = 0;
            else if ((sig == 8 || sig == 23) && m_iBdsMode != 0) slot = 0;
            else if ((sig == 5 || sig == 9 || sig == 17) && !(m_iBdsMode & 0x12)) slot = 1;
            else if ((sig == 12 || sig == 28) && m_iBdsMode != 0) slot = 1;
            else if ((sig == 6 || sig == 14 || sig == 21) && !(m_iBdsMode & 0x10)) slot = 2;
            break;
        default:
            break;
        }
        if (slot < 0) continue;

        // The record is opened only after a signal has found its slot, so a satellite with nothing
        // usable takes no channel.
        if (bNewSat) {
            cur = static_cast<int>(pstSet->uiCount++);
            StPvtMeas_t& m = pstSet->astMeas[cur];
            m.usSatIndex = static_cast<uint16_t>(q);
            m.uiSystem = static_cast<uint32_t>(sys);
            const StSatPos_t* sp = m_apSatPos[q];
            m.dElev_deg = sp->fElevation * kRadToDegIcd;
            m.dAzim_deg = sp->fAzimuth * kRadToDegIcd;
            if (sys == PVT_SYS_GLO || sys == PVT_SYS_GAL) m.sFreq = static_cast<int16_t>(o.usGloFreq);
            ++m_auiSysCount[kResultSlot[sys]];
        }
        StPvtMeas_t& m = pstSet->astMeas[cur];
        // The first signal to reach a slot keeps it; a later one for the same slot is ignored.
        if (m.auiPresent[slot]) continue;
        StPvtSlot_t& s = m.astSlot[slot];
        s.dPsr_m = o.dPsr;
        s.dAdr_cyc = o.dAdr;
        s.dDoppler_Hz = o.fDoppler;
        // The fraction is cut off, not rounded: 25.9 becomes 25 and then fails the 26 dB-Hz limit
        // in FlagMeasurements.
        s.fCn0 = static_cast<float>(static_cast<int>(o.fCn0) % 256);
        s.fPsrStd_m = o.fPsrStd;
        s.fAdrStd_cyc = o.fAdrStd;
        s.fLockTime_s = o.fLockTime;
        s.uiStatus = o.uiTrackStatus;
        // B1C and B2a share the carrier frequencies of GPS L1 and L5, while the slot number alone
        // would stand for the legacy BDS signals.
        if (sys == PVT_SYS_BDS && (sig == 8 || sig == 23)) s.dWavelength_m = kGpsL1Wavelength_m;
        else if (sys == PVT_SYS_BDS && (sig == 12 || sig == 28)) s.dWavelength_m = kGpsL5Wavelength_m;
        else s.dWavelength_m = SlotWavelength(sys, slot, static_cast<int>(o.usGloFreq) - 7);
        if (sys == PVT_SYS_GPS && slot == 1 && (o.uiTrackStatus & (1u << 26)) && q >= 1 && q <= 37)
            s.dPsr_m += kGpsL2Bias[q - 1];
        m.auiPresent[slot] = 1;
        if (sys == PVT_SYS_GLO && slot == 1 && m_astSys[PVT_SYS_GLO].iPrimary != 1)
            m_astSys[PVT_SYS_GLO].iSecondary = 1;
    }
    return distinct;
}

// Rebuilds the set in the order GPS, GLONASS, Galileo, BDS, with the highest satellite first
// within each system, and shortens it to the limits below.
void CL_PVT::OrderMeasurements(StPvtMeasSet_t* pstSet)
{
    // The limits apply in input order, before the sort. The list width of 24 is the largest of
    // them and has to grow with it.
    static const int kLimit[PVT_SYSTEMS] = {16, 16, 16, 24};  // GPS, GLONASS, Galileo, BDS
    int lists[PVT_SYSTEMS][24];
    int len[PVT_SYSTEMS] = {0, 0, 0, 0};
    const int count = static_cast<int>(pstSet->uiCount);
    for (int i = 0; i < count; ++i) {
        const int s = static_cast<int>(pstSet->astMeas[i].uiSystem);
        if (s < 0 || s >= PVT_SYSTEMS || len[s] >= kLimit[s]) continue;
        lists[s][len[s]++] = i;
    }
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int a = 0; a < len[s]; ++a)
            for (int b = 0; b + 1 < len[s] - a; ++b)
                if (pstSet->astMeas[lists[s][b]].dElev_deg < pstSet->astMeas[lists[s][b + 1]].dElev_deg)
                    std::swap(lists[s][b], lists[s][b + 1]);
    // GLONASS gives way when the total exceeds the channel capacity.
    const int others = len[0] + len[2] + len[3];
    // The lists are already sorted by falling elevation, so shortening the GLONASS one drops its
    // lowest satellites.
    if (others + len[1] > PVT_MAX_CHANNELS) len[1] = std::max(0, PVT_MAX_CHANNELS - others);

    // Records move within the same array, so they are gathered in the scratch area first. Clearing
    // the array before the copy back leaves zeros behind the last kept record.
    StPvtMeas_t* tmp = m_astMeasScratch;
    int k = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int a = 0; a < len[s]; ++a) tmp[k++] = pstSet->astMeas[lists[s][a]];
    Debug("ele,%d,%d,%d,%d,%d,%d,", len[0], len[1], len[2], len[3], k, count);
    std::memset(pstSet->astMeas, 0, sizeof(pstSet->astMeas));
    std::memcpy(pstSet->astMeas, tmp, sizeof(StPvtMeas_t) * static_cast<size_t>(k));
    pstSet->uiCount = static_cast<uint32_t>(k);
}

// Derives the flags that need no history. As the later tests show, 0x04 goes with the carrier
// phase and 0x08 with the pseudorange: without status bit 0x1000 both are set, and with only part
// of 0xC00, or a lock time under 0.01 s, just the first.
uint8_t CL_PVT::StatusQualityFlags(const StPvtSlot_t& s)
{
    uint8_t f = 0;
    if (!(s.uiStatus & 0x1000)) f |= 0x0C;
    else if ((s.uiStatus & 0xC00) != 0xC00) f |= 0x04;
    if (s.fLockTime_s < 0.01f) f |= 0x04;
    return f;
}

// Sets the quality flags of the slots in use and updates the signal history. It relies on m_astSys
// from AdaptSignals and on elevations in degrees from ConvertObservations.
int CL_PVT::FlagMeasurements(StPvtMeasSet_t* pstSet)
{
    const int count = static_cast<int>(pstSet->uiCount);
    int low = 0;
    for (int i = 0; i < count; ++i)
        if (pstSet->astMeas[i].dElev_deg <= 0.0) ++low;
    // Elevations follow from the receiver position, so more than two satellites at or below the
    // horizon speak against that position. SetElevationAzimuth also reports 0 when it has no
    // usable coordinates.
    if (low > 2) m_iPositionValid = 0;

    const double now = m_stTime.dSeconds;
    bool bSecondary = false;
    for (int i = 0; i < count; ++i) {
        StPvtMeas_t& m = pstSet->astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        if (b.iFreqCount == 0) continue;
        // The primary slot is taken without a presence test: an empty one has status word 0 and so
        // receives 0x0C from StatusQualityFlags.
        int slots[2] = {b.iPrimary, -1};
        if (b.iFreqCount == 2 && b.iSecondary != b.iPrimary && m.auiPresent[b.iSecondary]) slots[1] = b.iSecondary;
        for (int k = 0; k < 2; ++k) {
            const int sl = slots[k];
            if (sl < 0 || sl >= PVT_SLOTS) continue;
            StPvtSlot_t& x = m.astSlot[sl];
            uint8_t f = StatusQualityFlags(x);
            StPvtSlotHistory_t& h = m_astHistory[m.usSatIndex - 1][sl];
            if (h.dTime_s < 0.0) {
                f |= 0xC0;
            } else {
                const double dt = now - h.dTime_s;
                // Lock time should grow by the elapsed time, with 0.05 s of tolerance. After 100 s
                // of lock and a 1 s step, 101 s passes, while 3 s gives -2.05 > -100 and is
                // flagged as a break. From 7200 s on, only a lock shorter than the gap counts.
                if (x.fLockTime_s < 7200.0f && (dt - x.fLockTime_s - 0.05) > -h.dLockTime_s) f |= 0x40;
                else if (x.fLockTime_s < dt) f |= 0x40;
            }
            if (x.fAdrStd_cyc > 0.1501f) f |= 0x04;
            if (x.fPsrStd_m > 10.0f) f |= 0x08;
            // The limit falls with the slot number: 26 dB-Hz for slot 0, 20 for slot 1 and 14 for
            // slot 2.
            if (x.fCn0 < 26.0f - 6.0f * sl) f |= 0x0C;
            if (k == 1 && x.fCn0 < 26.0f && std::fabs(x.fCn0 - m.astSlot[slots[0]].fCn0) > 6.0f) f |= 0x0C;
            x.ucFlags = f;
            // The history is written after the comparison above; written earlier, the epoch would
            // be compared with itself.
            h.dTime_s = now;
            h.dLockTime_s = x.fLockTime_s;
            h.uiStatus = x.uiStatus;
            if (k == 1) bSecondary = true;
        }
        // Outside BDS a bad slot 0 takes slot 1 down with it. The assignment replaces the flags of
        // slot 1, including its 0x40 and 0x80 bits.
        if (s != PVT_SYS_BDS && (m.astSlot[0].ucFlags & 0x0C)) m.astSlot[1].ucFlags = 0x0C;
    }
    pstSet->uiSingleFreqOnly = bSecondary ? 0 : 1;
    return count;
}
