// PPS timing engine: satellite positions, the observation list, quality
// flags, code smoothing, CN0 memory, frequency consistency, atmosphere and
// the measurement table of an epoch.
#include <algorithm>
#include <cmath>

#include "gnss/constants/GnssConstants.h"
#include "engines/pvt/pps/PPSEngine.h"
#include "engines/pvt/pps/PpsTables.h"
#include "common/util/MathConstants.h"

namespace {


// Group of the system field of a tracking status (SBAS and QZSS excluded).
int GroupOfStatus(uint32_t uiStatus)
{
    static const int kMap[8] = {0, 1, -1, 2, 3, -1, -1, -1};
    // The field is three bits wide, so the eight-entry table covers every value. A field of 4
    // gives group 3.
    return kMap[(uiStatus >> 16) & 7];
}

// Slot of a signal type in a group, -1 when the engine does not use it.
int SlotOfSignal(uint32_t uiType, int group)
{
    // Type numbers are reused between systems, so the group decides: type 17 is slot 1 except in
    // group 0, where it is refused, and type 12 counts only in group 2.
    switch (uiType) {
    case 0: case 2: return 0;
    case 1: return group == 1 ? 1 : 0; // GLONASS L2 C/A; E1 B elsewhere
    case 5: case 9: return 1;
    case 17: return group == 0 ? -1 : 1;
    case 6: case 21: return 2;
    case 12: return group == 2 ? 2 : -1;
    default: return -1;
    }
}

// L2 code corrections of converted L2C signals by PRN, m.
const double kL2cCodeCorr[37] = {0.4074, 0,       -0.095,  -0.128, -0.1094, -0.1985, 0.1085, -0.301,
                                 0.1823, 0.4314,  0,       -0.1028, 0,      0,       -0.066,  0,
                                 0.0795, 0,       0,       0,       0,      0,       0,       0.0246,
                                 -0.1766, 0.3181, -0.0462, 0,       -0.0336, -0.138, -0.1415, -0.0153,
                                 0,      0,       0,       0,       0};

} // namespace

// Computes one position per satellite from the first of its records that passes the checks. It
// must precede BuildObsList, which skips satellites without an entry in m_asSatOf.
int CL_PPSENGINE::ComputeSatellites(const StRangeEpoch_t& e)
{
    memset(m_astSat, 0, sizeof m_astSat);
    // Filling with 0xff bytes makes each 16-bit entry -1, the mark for a satellite without a
    // position.
    memset(m_asSatOf, 0xff, sizeof m_asSatOf);
    m_iSatCount = 0;
    if (e.uiObsCount == 0 || e.uiObsCount > MAX_RANGE_OBS || m_pEphem == nullptr) return 0;
    bool done[PPS_SATS] = {};
    const double t = e.stHeader.uiMsOfWeek * 0.001;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const StRangeObs_t& o = e.astObs[i];
        const unsigned q = o.usSatIndex;
        if (((o.uiTrackStatus >> 16) & 7) >= 6 || q < 1 || q > 223 || done[q]) continue;
        const int g = GroupOfStatus(o.uiTrackStatus);
        if (g < 0 || g > 3) continue;
        // Set before the ephemeris is checked, so a satellite that fails is not tried again for
        // its other signals.
        done[q] = true;
        if (!m_pEphem->HasHealthyEphem(q) || m_iSatCount >= PPS_CHANNELS) continue;
        // Signal travel time, about 0.07 s for 21,000 km. Subtracting it from the receive time
        // gives the transmit time at which the satellite position is needed.
        const double tau = o.dPsr / kSpeedOfLight_mps;
        StSatPos_t sp;
        memset(&sp, 0, sizeof sp);
        if (!m_pEphem->ComputeSatPos(q, EPHEM_KEY_CURRENT, 1, t - tau, tau, m_clWork, sp, 0, 0)) continue;
        if (g == 2) {
            bool bAlt = false;
            // Group 2 needs either both E1b and E5b marked good, or good F/NAV data together with
            // a tracked signal of type 12 or 6. The whole epoch is scanned because that signal may
            // come in a later record.
            for (uint32_t j = 0; j < e.uiObsCount; ++j) {
                const uint32_t sig = (e.astObs[j].uiTrackStatus >> 21) & 0x1f;
                if (e.astObs[j].usSatIndex == q && (sig == 12 || sig == 6)) bAlt = true;
            }
            if (!((sp.ucE1bOk && sp.ucE5bOk) || (bAlt && sp.ucFnavOk))) continue;
        }
        sp.usSatIndex = static_cast<uint16_t>(q);
        ElevationAzimuth(sp);
        m_astSat[m_iSatCount] = sp;
        m_asSatOf[q] = static_cast<int16_t>(m_iSatCount);
        ++m_iSatCount;
    }
    return m_iSatCount;
}

// Rotates the receiver-to-satellite vector into north, east and up and stores both angles in
// radians. m_clWork and m_adWorkGeo must describe the same point, since the rotation uses one and
// the difference the other.
void CL_PPSENGINE::ElevationAzimuth(StSatPos_t& sp) const
{
    const double s[3] = {sp.dX, sp.dY, sp.dZ};
    const double r[3] = {m_clWork.dX, m_clWork.dY, m_clWork.dZ};
    for (int i = 0; i < 3; ++i) {
        // A coordinate near zero or beyond 1e10 is treated as unset, and both angles are then
        // zeroed.
        if (std::fabs(s[i]) < 1e-10 || std::fabs(s[i]) > 1e10 || std::fabs(r[i]) < 1e-10 || std::fabs(r[i]) > 1e10) {
            sp.fElevation = sp.fAzimuth = 0.0f;
            return;
        }
    }
    const double lat = m_adWorkGeo[0], lon = m_adWorkGeo[1];
    const double dx = s[0] - r[0], dy = s[1] - r[1], dz = s[2] - r[2];
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    const double n = -sl * co * dx - sl * so * dy + cl * dz;
    const double e = -so * dx + co * dy;
    const double u = cl * co * dx + cl * so * dy + sl * dz;
    if (std::fabs(n) < 1e-20 && std::fabs(e) < 1e-20) {
        sp.fElevation = sp.fAzimuth = 0.0f;
        return;
    }
    const double el = std::atan(u / std::sqrt(n * n + e * e));
    double az;
    if (std::fabs(n) < 1e-10) az = kPi / 2;
    else if (std::fabs(e) < 1e-10) az = kPi;
    else {
        // The arctangent of the absolute ratio gives an angle within one quadrant, and the signs
        // place it. North -1 and east 1 give 45 degrees, hence 180 - 45 = 135; north 1 and east -1
        // give 315.
        const double a = std::atan(std::fabs(e / n));
        if (n > 0 && e > 0) az = a;
        else if (n < 0 && e > 0) az = kPi - a;
        else if (n < 0 && e < 0) az = kPi + a;
        else az = 2 * kPi - a;
    }
    sp.fElevation = static_cast<float>(el);
    sp.fAzimuth = static_cast<float>(az);
}

// Merges an epoch's records into one entry per satellite with up to three frequency slots. Records
// of one satellite must be adjacent, because only the latest entry is compared. The return value
// counts changes of satellite index over all records, including those filtered out afterwards.
int CL_PPSENGINE::BuildObsList(const StRangeObs_t* obs, uint32_t n)
{
    memset(&m_stList, 0, sizeof m_stList);
    m_stList.usWeek = m_stTime.usWeek;
    m_stList.dSeconds = m_stTime.dSeconds;
    // The previous epoch's counters stay for the pairing update; the drift
    // slot carries over.
    memcpy(m_astPrevCount, m_astCount, sizeof m_astCount);
    // Clearing must follow the copy above. CountSignals only increments, so it relies on these
    // zeros, and usChange also starts empty here.
    memset(m_astCount, 0, sizeof m_astCount);
    for (int s = 0; s < PPS_SYSTEMS; ++s) m_astCount[s].usDriftSlot = m_astPrevCount[s].usDriftSlot;
    if (n > MAX_RANGE_OBS) return 0;
    int distinct = 0;
    int prevSat = -1;
    int cur = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = obs[i];
        const unsigned q = o.usSatIndex;
        if (static_cast<int>(q) != prevSat) ++distinct;
        prevSat = static_cast<int>(q);
        const int g = GroupOfStatus(o.uiTrackStatus);
        if (g < 0 || g > 3) continue;
        if (q < 1 || q > 223) continue;
        if (g == 0 && q >= 33 && q <= 37) continue;
        if (!m_pEphem->HasHealthyEphem(q) || !PpsIndexInGroup(q, g)) continue;
        if (m_asSatOf[q] < 0) continue;
        if ((o.uiTrackStatus & 0x1000) == 0) continue;
        const int slot = SlotOfSignal((o.uiTrackStatus >> 21) & 0x1f, g);
        if (slot < 0) continue;
        if (cur < 0 || m_stList.astObs[cur].usSatIndex != q) {
            // Skipping instead of leaving the loop lets the distinct count cover the remaining
            // records.
            if (m_stList.uiCount >= PPS_CHANNELS) continue;
            cur = static_cast<int>(m_stList.uiCount++);
            StPpsObs_t& en = m_stList.astObs[cur];
            en.usSatIndex = static_cast<uint16_t>(q);
            en.uiGroup = static_cast<uint32_t>(g);
            en.usGloFreq = g == 1 ? o.usGloFreq : 0;
            const StSatPos_t& sp = m_astSat[m_asSatOf[q]];
            en.dElev_deg = sp.fElevation * kRadToDegIcd;
            en.dAzim_deg = sp.fAzimuth * kRadToDegIcd;
        }
        StPpsObs_t& en = m_stList.astObs[cur];
        // The first record for a slot wins; a second signal type that maps to the same slot is
        // ignored.
        if (en.auiPresent[slot]) continue;
        StPpsFreq_t& f = en.astFreq[slot];
        f.dCode_m = o.dPsr;
        f.dPhase_cyc = o.dAdr;
        f.dDoppler_hz = o.fDoppler;
        f.fCn0 = o.fCn0;
        f.fCodeStd_m = o.fPsrStd;
        f.fPhaseStd_cyc = o.fAdrStd;
        f.fLock_s = o.fLockTime;
        f.uiStatus = o.uiTrackStatus;
        f.dWavelength_m = kPpsSignals[g].adWavelength[slot];
        if (g == 1) {
            // The stored frequency number is offset by 7: 0 means channel -7, 7 means channel 0
            // and 13 means channel +6. Each channel has its own wavelength, so the table value set
            // above is replaced.
            const int k = static_cast<int>(o.usGloFreq) - 7;
            f.dWavelength_m = slot == 0 ? GloG1Wavelength_m(k)
                                        : GloG2Wavelength_m(k);
        }
        if (g == 0 && slot == 1 && (o.uiTrackStatus & (1u << 26)) && q < 37) f.dCode_m += kL2cCodeCorr[q];
        en.auiPresent[slot] = 1;
    }
    return distinct;
}

// Keeps the highest satellites of each group and rewrites the list in group order. Positions in
// the list change here, so tables that hold list indices, such as m_asObsOf, must be built
// afterwards, and signals counted afterwards as well.
void CL_PPSENGINE::SortObsList()
{
    static const unsigned kKeep[4] = {16, 16, 16, 24};
    StPpsObs_t* groups[4][PPS_CHANNELS];
    unsigned cnt[4] = {};
    const unsigned oldCount = m_stList.uiCount;
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const unsigned g = m_stList.astObs[i].uiGroup;
        if (g < 4) groups[g][cnt[g]++] = &m_stList.astObs[i];
    }
    for (int g = 0; g < 4; ++g) {
        // Stable exchange sort, highest elevation first.
        for (unsigned a = 0; a < cnt[g]; ++a)
            for (unsigned b = 0; b + 1 < cnt[g] - a; ++b)
                if (groups[g][b]->dElev_deg < groups[g][b + 1]->dElev_deg) std::swap(groups[g][b], groups[g][b + 1]);
        cnt[g] = std::min(cnt[g], kKeep[g]);
    }
    const unsigned others = cnt[0] + cnt[2] + cnt[3];
    // Group 1 gets only the room the other groups leave. The comparison comes first because the
    // unsigned subtraction would wrap if the others already filled the list.
    cnt[1] = std::min(cnt[1], PPS_CHANNELS > static_cast<int>(others) ? PPS_CHANNELS - others : 0u);
    // The group pointers refer into m_stList itself, so the chosen entries are copied out before
    // the list is cleared.
    StPpsObs_t tmp[PPS_CHANNELS];
    unsigned k = 0;
    for (int g = 0; g < 4; ++g)
        for (unsigned i = 0; i < cnt[g]; ++i) tmp[k++] = *groups[g][i];
    memset(m_stList.astObs, 0, sizeof m_stList.astObs);
    memcpy(m_stList.astObs, tmp, k * sizeof(StPpsObs_t));
    m_stList.uiCount = k;
    Debug("ele,%u,%u,%u,%u,%u,%u,", cnt[0], cnt[1], cnt[2], cnt[3], k, oldCount);
}

// Adds up signals per slot and satellites that carry both halves of a pair, then derives the
// pairing mode. It expects counters freshly zeroed by BuildObsList; a second call would double
// them.
void CL_PPSENGINE::CountSignals()
{
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const StPpsObs_t& o = m_stList.astObs[i];
        StPpsSysCount_t& c = m_astCount[o.uiGroup];
        for (int k = 0; k < PPS_SLOTS; ++k)
            if (o.auiPresent[k]) ++c.ausSlot[k];
        const int s = static_cast<int>(o.uiGroup);
        // The reference count follows the configured slot for the configured system and slot 0 for
        // the others.
        const int refSlot = (s == m_iCfgSystem && (m_iCfgSlot == 1 || m_iCfgSlot == 2)) ? m_iCfgSlot : 0;
        if (o.auiPresent[refSlot]) ++c.usReference;
        if (o.auiPresent[0] && o.auiPresent[1]) ++c.usPair01;
        if (o.auiPresent[0] && o.auiPresent[2]) ++c.usPair02;
    }
    m_uiAvail = 0;
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        StPpsSysCount_t& c = m_astCount[s];
        // Mode 1 pairs slots 0 and 1, mode 2 pairs slots 0 and 2, and the later tests override the
        // earlier. System 3 prefers slot 2 on a tie: 6 satellites with each pair give mode 2.
        if (c.usPair01 > 0) c.usPairMode = 1;
        if (s == m_iCfgSystem && (m_iCfgFreqId & 0x1) && (m_iCfgFreqId & 0x4) && c.usPair02 > 0) c.usPairMode = 2;
        if (s == 3 && c.usPair02 > 0 && c.usPair02 >= c.usPair01) c.usPairMode = 2;
    }
    if (m_astCount[0].usPair01 > 0) m_uiAvail |= 0x3;
    else if (m_astCount[0].usReference > 0) m_uiAvail |= 0x1;
    if (m_astCount[3].usPair01 > 0 || m_astCount[3].usPair02 > 0) m_uiAvail |= 0x18;
    else if (m_astCount[3].usReference > 0) m_uiAvail |= 0x8;
}

// Settles the pairing mode and records what changed since the previous epoch. It needs the counts
// from CountSignals and must run before SmoothCodes, which restarts the pair smoothers on a mode
// change.
void CL_PPSENGINE::UpdatePairing()
{
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        StPpsSysCount_t& c = m_astCount[s];
        const StPpsSysCount_t& p = m_astPrevCount[s];
        // Still zero when both slots were seen but on different satellites, so the plain slot
        // counts decide.
        if (c.usPairMode == 0) {
            if (c.ausSlot[0] > 0 && c.ausSlot[1] > 0) c.usPairMode = 1;
            else if (c.ausSlot[0] > 0 && c.ausSlot[2] > 0) c.usPairMode = 2;
        }
        if (s == 3 && c.usPairMode == 1 && c.ausSlot[2] >= c.ausSlot[1] &&
            !(m_iCfgSystem == 3 && (m_iCfgFreqId & 0xf) == 3))
            c.usPairMode = 2;
        // Doppler consistency is tested over the slots the system carries.
        c.usFirstTested = 0;
        c.usLastTested = c.usPairMode == 2 ? 2 : (c.ausSlot[2] > 0 ? 2 : 1);
        // The second frequency differs after a mode change, and averaging across it would mix two
        // signals.
        if (c.usPairMode != p.usPairMode) c.usChange |= 0x10;
        if (s == m_iCfgSystem && m_iCfgSlot <= 2 && c.ausSlot[m_iCfgSlot] == 0 && p.ausSlot[m_iCfgSlot] > 0)
            c.usChange |= static_cast<uint16_t>(1u << m_iCfgSlot);
    }
}

// Marks each observation with flag bits: 0x4 for unusable phase, 0x8 for unusable code, 0x40 for a
// break in lock and 0x80 for no history. SmoothCodes restarts its smoothers on 0x4 or 0x40.
void CL_PPSENGINE::FlagObsQuality()
{
    const double t = m_stTime.dSeconds;
    static const float kCn0Min[3] = {26.0f, 20.0f, 14.0f};
    bool bAnySecond = false;
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        StPpsObs_t& o = m_stList.astObs[i];
        const unsigned q = o.usSatIndex;
        for (int k = 0; k < PPS_SLOTS; ++k) {
            if (!o.auiPresent[k]) continue;
            if (k > 0) bAnySecond = true;
            StPpsFreq_t& f = o.astFreq[k];
            uint8_t fl = 0;
            if ((f.uiStatus & 0x1000) == 0) fl = 0xc;
            else if ((f.uiStatus & 0x400) == 0 || (f.uiStatus & 0x800) == 0) fl = 0x4;
            if (f.fLock_s < 0.01f) fl |= 0x4;
            StPpsLockHistory_t& h = m_astLock[q];
            const double lock = f.fLock_s;
            // A continuous lock keeps its start time, t - lock. With t = 100 and lock 50 the start
            // is 50; at t = 101 a lock of 0.5 puts it at 100.5, so the bit is set, while a lock of
            // 51 leaves it at 50. A lock shorter than the time since the last sighting is flagged
            // too.
            if (h.adTime[k] < 0.0 || h.adLock[k] < 0.0) fl |= 0xc0;
            else if ((lock < 7200.0 && t - lock - 0.05 > h.adTime[k] - h.adLock[k]) || lock < t - h.adTime[k])
                fl |= 0x40;
            // The history is replaced only after the comparison, which needs the previous epoch's
            // values.
            h.adTime[k] = t;
            h.adLock[k] = lock;
            h.auiStatus[k] = f.uiStatus;
            if (f.fPhaseStd_cyc > 0.15f) fl |= 0x4;
            if (f.fCodeStd_m > 10.0f) fl |= 0x8;
            if (f.fCn0 < kCn0Min[k]) fl |= 0xc;
            f.ucFlags = fl;
        }
        // Outside indices 161 to 223, slot 1 inherits the trouble of slot 0. This waits until the
        // slot loop is done because the loop assigns each slot's flags afresh.
        if ((q <= 160 || q >= 224) && o.auiPresent[1] && (o.astFreq[0].ucFlags & 0xc)) o.astFreq[1].ucFlags |= 0xc;
    }
    m_stList.uiSingleFreq = bAnySecond ? 0 : 1;
}

// The slot paired with slot 0 in a system's dual-frequency work, -1 for none.
int CL_PPSENGINE::PairedSlot(int s) const
{
    const StPpsSysCount_t& c = m_astCount[s];
    // These two systems follow the counted pairing and can end up without a partner; the others
    // fall through to slot 2 or slot 1 and do not return -1.
    if (s == 0 || s == 1) return c.usPairMode == 1 ? 1 : c.usPairMode == 2 ? 2 : -1;
    if (s == m_iCfgSystem && (m_iCfgFreqId & 0xf) == 5) return 2;
    if (s == 3 && c.usPairMode == 2) return 2;
    return 1;
}

// Fills the per-channel codes and weights that the clock solves read, and sets the matching bits
// in m_ausUsable: bits 0 to 2 for the slots, 0x8 for a smoothed pair. Each channel has two
// single-frequency smoothers and one for the pair.
void CL_PPSENGINE::SmoothCodes()
{
    int lastPair = 1;
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const StPpsObs_t& o = m_stList.astObs[i];
        const int s = static_cast<int>(o.uiGroup);
        if (s > 3) continue;
        const unsigned q = o.usSatIndex;
        // The elevation mask applies only with more than four satellites, so a sparse epoch keeps
        // its low ones.
        if (m_ucSatCount > 4 && m_iCorrections && o.dElev_deg < m_dElevMask_deg) continue;
        int ch = -1;
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, q, &ch) || ch < 0 || ch >= PPS_CHANNELS) continue;
        const StPpsFreq_t& f0 = o.astFreq[0];
        if (o.auiPresent[0]) m_ausUsable[q] |= 0x1;
        const int p = PairedSlot(s);
        const bool bPair = p > 0 && o.auiPresent[p];
        if (p > 0) lastPair = p;
        // Cleared up front so that a pair from an earlier epoch is not reused when this epoch
        // yields none.
        m_aiDualOk[ch] = 0;
        // Without smoothing the raw codes are used, and weight 0 makes the solves pass h = 1 to
        // ObsWeight. No pair is produced, so the combined solve finds no samples from these
        // satellites.
        if (!m_iSmoothing) {
            m_adSmooth1[ch] = f0.dCode_m;
            m_adWeight1[ch] = 0.0;
            if (bPair) {
                m_adSmooth2[ch] = o.astFreq[p].dCode_m;
                m_adWeight2[ch] = 0.0;
                m_ausUsable[q] |= static_cast<uint16_t>(1u << p);
            }
            continue;
        }
        if (o.auiPresent[0] && bPair) {
            const StPpsFreq_t& f1 = o.astFreq[p];
            // Both frequencies need 5 s of unbroken lock before the pair is smoothed, against 1 s
            // for a single frequency. In a restart epoch the 0x8 bit is not set here.
            const bool bRestart = ((f0.ucFlags | f1.ucFlags) & 0x44) != 0 || f0.fLock_s < 5.0f || f1.fLock_s < 5.0f ||
                                  (m_astCount[s].usChange & 0x10) != 0;
            if (bRestart) {
                DualFreqSmootherReset(&m_astDual[ch]);
                m_aiDualRestart[q] = 1;
            } else {
                // The squared wavelength ratio equals the inverse squared frequency ratio, the
                // factor by which ionospheric delay grows from slot 0 to the partner.
                const double gamma = (f1.dWavelength_m / f0.dWavelength_m) * (f1.dWavelength_m / f0.dWavelength_m);
                double s1 = 0, s2 = 0, fac = 1.0;
                if (DualFreqSmootherUpdate(&m_astDual[ch], f0.dCode_m, f0.dPhase_cyc * f0.dWavelength_m, f1.dCode_m,
                                           f1.dPhase_cyc * f1.dWavelength_m, gamma, &s1, &s2, &fac)) {
                    m_adDual1[ch] = s1;
                    m_adDual2[ch] = s2;
                    m_adDualWeight[ch] = fac;
                    m_aiDualOk[ch] = 1;
                    m_ausUsable[q] |= 0x8;
                } else {
                    m_aiDualRestart[q] = 1;
                }
            }
        }
        // One code smoother per frequency: restarted on a slip or a young
        // lock, else fed; a failed update takes the raw code and clears the
        // frequency's usable bit.
        auto smoothCode = [&](const StPpsFreq_t& f, CL_L1CodeSmoother& sm, auto& state, double& smooth,
                              double& weight, unsigned bit) {
            // On a restart the raw code stands in for the smoothed one, and the usable bit stays
            // set.
            if ((f.ucFlags & 0x44) || f.fLock_s < 1.0f) {
                state = sm.Reset(m_stTime);
                smooth = f.dCode_m;
                weight = sm.GetWeight(0);
                return;
            }
            double v = f.dCode_m;
            uint32_t cnt = 0;
            if (sm.Update(m_stTime, f.dCode_m, f.dPhase_cyc * f.dWavelength_m, &v, &cnt, static_cast<uint16_t>(q))) {
                smooth = v;
            } else {
                smooth = f.dCode_m;
                m_ausUsable[q] &= static_cast<uint16_t>(~bit);
            }
            weight = sm.GetWeight(cnt);
        };
        if (o.auiPresent[0])
            smoothCode(f0, m_aclSmoother[2 * ch], m_aiSmoothState[q], m_adSmooth1[ch], m_adWeight1[ch], 0x1u);
        if (bPair) {
            // The bit must be set before the smoother runs, since a failed update clears it again.
            m_ausUsable[q] |= static_cast<uint16_t>(1u << p);
            smoothCode(o.astFreq[p], m_aclSmoother[2 * ch + 1], m_aiSmoothState2[q], m_adSmooth2[ch], m_adWeight2[ch],
                       1u << p);
        }
    }
    Debug("sflag,%d,", lastPair == 2 ? 5 : 2);
}

// Keeps a slowly fading peak signal strength per channel and slot, against which
// CheckFreqConsistency measures a sudden drop. It must therefore run first.
void CL_PPSENGINE::TrackMaxCn0(double dt)
{
    // The peak fades by 0.02 dB per second, or 0.6 dB over 30 s, so an old maximum does not
    // condemn a signal that has weakened gradually. Gaps of an hour or more apply no fading.
    if (dt < 3600.0) {
        for (auto& row : m_afCnMax)
            for (float& v : row)
                if (v > 0.0f) v -= static_cast<float>(0.02 * dt);
    }
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const StPpsObs_t& o = m_stList.astObs[i];
        const int ch = ChannelOf(o.usSatIndex);
        if (ch < 0 || ch >= PPS_CHANNELS) continue;
        for (int k = 0; k < PPS_SLOTS; ++k)
            if (o.auiPresent[k] && o.astFreq[k].fCn0 > m_afCnMax[ch][k]) m_afCnMax[ch][k] = o.astFreq[k].fCn0;
    }
}

// Withdraws weak signals and compares range rates between frequencies. It works on the bits
// SmoothCodes has set and on the slot range from UpdatePairing, then lets PickDriftSlot judge the
// totals.
void CL_PPSENGINE::CheckFreqConsistency()
{
    for (StPpsSysCount_t& c : m_astCount) {
        memset(c.ausTested, 0, sizeof c.ausTested);
        memset(c.ausDisagree, 0, sizeof c.ausDisagree);
    }
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const StPpsObs_t& o = m_stList.astObs[i];
        const int s = static_cast<int>(o.uiGroup);
        const unsigned q = o.usSatIndex;
        const int ch = ChannelOf(q);
        if (ch < 0 || ch >= PPS_CHANNELS) continue;
        StPpsSysCount_t& c = m_astCount[s];
        for (int k = c.usFirstTested; k <= c.usLastTested && k < PPS_SLOTS; ++k) {
            if (!o.auiPresent[k]) continue;
            const StPpsFreq_t& f = o.astFreq[k];
            // With a peak of 50 dB-Hz, anything below 35 is dropped; with a peak of 41 or less,
            // the fixed limit of 26 decides.
            if (f.fCn0 < 26.0f || f.fCn0 < m_afCnMax[ch][k] - 15.0f) {
                m_ausUsable[q] &= static_cast<uint16_t>(~(1u << k));
                continue;
            }
            if (o.dElev_deg < m_dElevMask_deg) continue;
            if ((m_ausUsable[q] & (1u << k)) == 0) continue;
            // Bits 8 to 10 repeat the slot bits for signals locked longer than 5 s, so slot 2 sets
            // 0x400. The pair's bit 0x8 is mirrored as 0x800 after the loop.
            if (f.fLock_s > 5.0f) m_ausUsable[q] |= static_cast<uint16_t>(0x100u << k);
            // Partner: 1 for 0, 2 for 1, 0 for 2; the next one when absent.
            int partner = -1;
            for (int step = 1; step < PPS_SLOTS; ++step) {
                const int j = (k + step) % PPS_SLOTS;
                if (o.auiPresent[j]) {
                    partner = j;
                    break;
                }
            }
            bool bOk;
            if (partner >= 0) {
                const StPpsFreq_t& g = o.astFreq[partner];
                ++c.ausTested[k];
                // Doppler times wavelength is the range rate in m/s, which is the same on both
                // frequencies: -1000 Hz at 0.1903 m and -779.2 Hz at 0.2442 m both give -190.3. A
                // gap of 0.5 m/s or more counts as disagreement.
                bOk = std::fabs(f.dDoppler_hz * f.dWavelength_m - g.dDoppler_hz * g.dWavelength_m) < 0.5;
                if (!bOk) ++c.ausDisagree[k];
            } else {
                // With nothing to compare against, a strong signal or an established lock has to
                // suffice.
                bOk = f.fCn0 > 50.0f || f.fLock_s > 5.0f;
            }
            if (bOk) m_ausDoppler[q] |= static_cast<uint16_t>(1u << k);
        }
        if (m_ausUsable[q] & 0x8) m_ausUsable[q] |= 0x800;
    }
    // Runs after the satellite loop because the choice needs the complete counts of each system.
    for (int s = 0; s < PPS_SYSTEMS; ++s)
        if (m_astCount[s].usPairMode != 0 || m_astCount[s].ausSlot[0] > 0) PickDriftSlot(s);
}

// Stays with the current slot unless it looks bad, which avoids jumping between frequencies.
// BuildObsList carries the choice from epoch to epoch.
void CL_PPSENGINE::PickDriftSlot(int s)
{
    StPpsSysCount_t& c = m_astCount[s];
    int cur = c.usDriftSlot < PPS_SLOTS ? c.usDriftSlot : 0;
    const int tested = c.ausTested[cur], bad = c.ausDisagree[cur];
    // More than 5 disagreements, or at least half of those tested, trigger a search: 4 of 8 does,
    // 5 of 12 does not. A replacement must carry signals and have strictly fewer disagreements,
    // otherwise the slot stays.
    if (bad > 5 || (tested > 0 && 2 * bad >= tested)) {
        for (int step = 1; step < PPS_SLOTS; ++step) {
            const int j = (cur + step) % PPS_SLOTS;
            if (c.ausSlot[j] > 0 && c.ausDisagree[j] < bad) {
                cur = j;
                break;
            }
        }
    }
    c.usDriftSlot = static_cast<uint16_t>(cur);
}

// Computes the zenith troposphere once for the working position and maps it to each satellite,
// with a Klobuchar ionosphere per satellite. BuildMeasurementTable copies the results, so it has
// to run later.
void CL_PPSENGINE::ComputeAtmosphere()
{
    m_clTrop.Reset();
    // Fixed surface weather of 15 °C, 1013.25 hPa and 50 percent humidity replaces measured
    // values.
    const double dTemp = 15.0, dPress = 1013.25, dHum = 50.0;
    m_clTrop.SetMeteo(&dTemp, &dPress, &dHum);
    const int doy = GPSTimeToDayOfYear(m_stTime).iDayOfYear;
    const double lat_deg = m_adWorkGeo[0] * kRadToDegIcd, hgt = m_adWorkGeo[2];
    m_clTrop.SetDayOfYear(&doy);
    m_clTrop.SetLatitude(&lat_deg);
    m_clTrop.SetHeight(&hgt);
    const double zhd = m_clTrop.ZenithHydrostatic(), zwd = m_clTrop.ZenithWet();
    const StIonoParams_t& k = m_stGpsIono;
    for (unsigned i = 0; i < m_stList.uiCount; ++i) {
        const StPpsObs_t& o = m_stList.astObs[i];
        const int ch = ChannelOf(o.usSatIndex);
        if (ch < 0 || ch >= PPS_CHANNELS) continue;
        // Zeroed first, so switched-off corrections or a failed ionosphere model leave a delay of
        // 0 instead of the previous epoch's.
        m_adIono[ch] = m_adTrop[ch] = 0.0;
        if (!m_iCorrections) continue;
        // Ionospheric delay scales with the wavelength squared: one percent longer gives about two
        // percent more. The result refers to each system's slot 0; the single-frequency solve
        // scales it to the other slots.
        double lambda = kIonoLambdaL1;
        if (o.uiGroup == 3) lambda = kIonoLambdaB1I;
        else if (o.uiGroup == 1 && o.auiPresent[0]) lambda = o.astFreq[0].dWavelength_m;
        double d = 0.0;
        if (KlobucharDelay(&d, k.dAlpha[0], k.dAlpha[1], k.dAlpha[2], k.dAlpha[3], k.dBeta[0], k.dBeta[1], k.dBeta[2],
                           k.dBeta[3], m_adWorkGeo[0], m_adWorkGeo[1], o.dElev_deg / kRadToDegIcd,
                           o.dAzim_deg / kRadToDegIcd, m_stTime.dSeconds))
            m_adIono[ch] = d * (lambda / kIonoLambdaL1) * (lambda / kIonoLambdaL1);
        // The troposphere delays all these frequencies equally, so no wavelength factor is
        // applied.
        m_adTrop[ch] = m_clTrop.SlantDelay(o.dElev_deg, zhd, zwd);
    }
}

// Builds the lookups from satellite index to observation and to geometry that the solves use. The
// geometry rows come from m_astSat, which still holds satellites trimmed by SortObsList, so a row
// may exist without an observation.
void CL_PPSENGINE::BuildMeasurementTable()
{
    for (unsigned i = 0; i < m_stList.uiCount; ++i) m_asObsOf[m_stList.astObs[i].usSatIndex] = static_cast<int16_t>(i);
    m_iGeoCount = 0;
    for (int i = 0; i < m_iSatCount && m_iGeoCount < PPS_CHANNELS; ++i) {
        const StSatPos_t& sp = m_astSat[i];
        const unsigned q = sp.usSatIndex;
        StPpsGeometry_t& g = m_astGeo[m_iGeoCount];
        g.usSatIndex = static_cast<uint16_t>(q);
        g.adPos[0] = sp.dX;
        g.adPos[1] = sp.dY;
        g.adPos[2] = sp.dZ;
        g.adVel[0] = sp.dVx;
        g.adVel[1] = sp.dVy;
        g.adVel[2] = sp.dVz;
        // Clock and group delay terms are turned from seconds into metres so they can be added
        // directly to ranges: 1 microsecond is 299.79 m.
        g.dClock_m = sp.dClkBias * kSpeedOfLight_mps;
        g.dClock2_m = sp.dClkBias2 * kSpeedOfLight_mps;
        g.dTgd1_m = sp.dTgd1 * kSpeedOfLight_mps;
        g.dTgd2_m = sp.dTgd2 * kSpeedOfLight_mps;
        g.ucFnavOk = sp.ucFnavOk;
        const int ch = ChannelOf(q);
        if (ch >= 0 && ch < PPS_CHANNELS) {
            g.dTrop_m = m_adTrop[ch];
            g.dIono_m = m_adIono[ch];
        }
        m_asGeoOf[q] = static_cast<int16_t>(m_iGeoCount);
        ++m_iGeoCount;
    }
}

// Sets the range and the unit vector from the receiver to each satellite. It reads only the stored
// positions and m_clWork, so it has to be repeated when the working position moves, without
// rebuilding the table.
void CL_PPSENGINE::ComputeLineOfSight()
{
    for (int i = 0; i < m_iGeoCount; ++i) {
        StPpsGeometry_t& g = m_astGeo[i];
        const double d[3] = {g.adPos[0] - m_clWork.dX, g.adPos[1] - m_clWork.dY, g.adPos[2] - m_clWork.dZ};
        g.dRange_m = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Skips the division for a zero range; adLos then keeps its former content.
        if (g.dRange_m <= 0.0) continue;
        for (int k = 0; k < 3; ++k) g.adLos[k] = d[k] / g.dRange_m;
    }
}
