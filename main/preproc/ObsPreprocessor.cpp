// ObsPreprocessor: dual-frequency carrier smoothing of the epoch's codes.
#include "main/preproc/ObsPreprocessor.h"

#include <cstring>
#include <initializer_list>
#include "gnss/constants/GnssConstants.h"
#include "gnss/time/EpochStep.h"

namespace {
constexpr double kLambdaL1 = kGpsL1Wavelength_m;  // GPS L1, Galileo E1, BDS B1C
constexpr double kLambdaB1 = kBdsB1IWavelength_m;  // BDS B1I
constexpr double kLambdaL2 = kGpsL2Wavelength_m;  // GPS L2
constexpr double kLambdaE5b = kGalileoE5bWavelength_m;  // Galileo E5b, BDS B2I
constexpr double kLambdaL5 = kGpsL5Wavelength_m;  // GPS L5, Galileo E5a, BDS B2a
constexpr double kLambdaB3 = kBdsB3IWavelength_m;   // BDS B3I

constexpr int kSysGps = 0;
constexpr int kSysGlo = 1;
constexpr int kSysGal = 2;
constexpr int kSysBds = 3;

// System of a satellite index; -1 for SBAS and anything else (never matches).
int SystemOfSatIndex(unsigned sat)
{
    if (sat >= 1 && sat <= 37) return kSysGps;
    if (sat >= 38 && sat <= 61) return kSysGlo;
    if (sat >= 75 && sat <= 110) return kSysGal;
    if (sat >= 161 && sat <= 223) return kSysBds;
    return -1;
}

unsigned SignalType(uint32_t status) { return (status >> 21) & 0x1Fu; }

bool OneOf(unsigned t, std::initializer_list<unsigned> list)
{
    for (unsigned v : list)
        if (v == t) return true;
    return false;
}

// The pair of slots of each bank; bank 3 pairs slot 3 with slot 4 for BDS.
void BankSlots(int bank, int sys, int* first, int* second)
{
    switch (bank) {
    case 0: *first = 0; *second = 1; break;
    case 1: *first = 0; *second = 2; break;
    default: *first = sys == kSysBds ? 3 : 0; *second = 4; break;
    }
}

} // namespace

ObsPreprocessor::ObsPreprocessor()
{
    ForgetHistory();
    memset(&m_stWork, 0, sizeof(m_stWork));
    memset(&m_stResult, 0, sizeof(m_stResult));
}

void ObsPreprocessor::ForgetHistory()
{
    // A smoothed code carries the codes of every epoch its channel has seen
    // (each weighs about 1/n): kept across a step back, the codes of the
    // earlier pass would go on weighing into those of the new one.
    PrnChannelMapInit(&m_stMap);
    m_stLastTime = GPSTime(0, 0.0);
    for (auto& bank : m_astBank)
        for (auto& s : bank) DualFreqSmootherInit(&s);
}

int ObsPreprocessor::SystemOfStatus(uint32_t status)
{
    static const int kMap[6] = {0, 1, 4, 2, 3, 5};
    unsigned s = (status >> 16) & 7u;
    return s <= 5 ? kMap[s] : 7;
}

int ObsPreprocessor::SlotOf(int sys, unsigned t)
{
    switch (sys) {
    case kSysGps:
        if (OneOf(t, {0, 3, 11})) return 0;
        if (OneOf(t, {5, 9})) return 1;
        if (OneOf(t, {6, 14, 21})) return 2;
        if (t == 17) return 4;
        return -1;
    case kSysGlo:
        if (t == 0) return 0;
        if (OneOf(t, {5, 9, 17})) return 1;
        if (OneOf(t, {6, 14, 21})) return 2;
        return -1;
    case kSysGal:
        if (OneOf(t, {0, 1, 2})) return 0;
        if (OneOf(t, {5, 9, 17})) return 1;
        if (OneOf(t, {6, 12, 14, 21})) return 2;
        return -1;
    case kSysBds:
        if (t == 0) return 0;
        if (OneOf(t, {5, 9, 17})) return 1;
        if (OneOf(t, {6, 14, 21})) return 2;
        if (OneOf(t, {8, 23})) return 3;
        if (OneOf(t, {12, 28})) return 4;
        return -1;
    default: return -1;
    }
}

double ObsPreprocessor::Wavelength(int sys, int slot, unsigned k)
{
    const double dK = static_cast<double>(k) - 7.0;
    switch (slot) {
    case 0:
        if (sys == kSysGlo) return GloG1Wavelength_m(dK);
        return sys == kSysBds ? kLambdaB1 : kLambdaL1;
    case 1:
        if (sys == kSysGlo) return GloG2Wavelength_m(dK);
        return sys == kSysGps ? kLambdaL2 : kLambdaE5b;
    case 2:
        if (sys == kSysGlo) return 0.0;
        return sys == kSysBds ? kLambdaB3 : kLambdaL5;
    case 3: return kLambdaL1;
    case 4:
        if (sys == kSysGps) return kLambdaL2;
        if (sys == kSysBds) return kLambdaL5;
        return 0.0;
    default: return 0.0;
    }
}

int ObsPreprocessor::Quality(uint32_t status)
{
    if ((status & (1u << 12)) == 0) return 12;
    if ((status & (3u << 10)) != (3u << 10)) return 4;
    return 0;
}

namespace {

void FillSlot(StObsPreSat_t* sat, int slot, const StRangeObs_t& o)
{
    StObsPreSlot_t& s = sat->astSlot[slot];
    s.dPsr = o.dPsr;
    s.fPsrStd = o.fPsrStd;
    s.dAdr = o.dAdr;
    s.fAdrStd = o.fAdrStd;
    s.fDoppler = o.fDoppler;
    s.fCn0 = o.fCn0;
    s.fLockTime = o.fLockTime;
    s.uiTrackStatus = o.uiTrackStatus;
    s.dWavelength_m = ObsPreprocessor::Wavelength(sat->iSys, slot, sat->usFreq);
    s.iQuality = ObsPreprocessor::Quality(o.uiTrackStatus);
    s.iPresent = 1;
}

} // namespace

void ObsPreprocessor::BuildWorkingRecord(const StRangeEpoch_t& epoch)
{
    StObsPreEpoch_t& w = m_stWork;
    memset(&w, 0, sizeof(w));
    w.usWeek = epoch.stHeader.usWeek;
    w.dSecOfWeek = epoch.stHeader.uiMsOfWeek / 1000.0;
    StObsPreSat_t* cur = nullptr;
    const uint32_t n = epoch.uiObsCount < MAX_RANGE_OBS ? epoch.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = epoch.astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus);
        if (sys != SystemOfSatIndex(o.usSatIndex)) continue;
        const int slot = SlotOf(sys, SignalType(o.uiTrackStatus));
        if (slot < 0) continue;
        if (slot == 0 || slot == 3) {
            bool bSameSat = cur != nullptr && cur->usSatIndex == o.usSatIndex;
            if (slot == 3 && bSameSat) {
                if (!cur->astSlot[3].iPresent) FillSlot(cur, 3, o);
                continue;
            }
            // A satellite gets one entry per epoch: its first slot-0 (or,
            // without one, slot-3) observation opens it.
            StObsPreSat_t* found = nullptr;
            for (int k = 0; k < w.iSatCount; ++k)
                if (w.astSat[k].usSatIndex == o.usSatIndex) found = &w.astSat[k];
            if (found != nullptr) {
                if (slot == 0 && !found->astSlot[0].iPresent) {
                    FillSlot(found, 0, o);
                    cur = found;
                }
                continue;
            }
            // Satellites beyond the record keep their raw codes.
            if (w.iSatCount >= OBSPRE_MAX_SATS) {
                cur = nullptr;
                continue;
            }
            cur = &w.astSat[w.iSatCount++];
            cur->usSatIndex = o.usSatIndex;
            cur->iSys = sys;
            cur->usFreq = (sys == kSysGlo || sys == kSysGal) ? o.usGloFreq : 0;
            FillSlot(cur, slot, o);
            continue;
        }
        // Slots 1, 2 and 4 belong to the entry just opened.
        if (cur == nullptr || cur->usSatIndex != o.usSatIndex) continue;
        if (!cur->astSlot[slot].iPresent) FillSlot(cur, slot, o);
    }
}

void ObsPreprocessor::SmoothAndWriteBack(const StObsPreSat_t& sat, int ch)
{
    double adS1[OBSPRE_BANKS] = {0, 0, 0}, adS2[OBSPRE_BANKS] = {0, 0, 0};
    int aiOk[OBSPRE_BANKS] = {0, 0, 0};
    const int iBanks = (sat.iSys == kSysGps || sat.iSys == kSysBds) ? 3 : 2;
    for (int b = 0; b < iBanks; ++b) {
        int f = 0, s = 0;
        BankSlots(b, sat.iSys, &f, &s);
        const StObsPreSlot_t& a = sat.astSlot[f];
        const StObsPreSlot_t& c = sat.astSlot[s];
        StDualFreqSmoother_t* sm = &m_astBank[b][ch];
        // A signal without a known wavelength cannot be paired.
        if (a.iPresent && c.iPresent && a.iQuality == 0 && c.iQuality == 0 && a.dWavelength_m > 0.0 &&
            c.dWavelength_m > 0.0) {
            const double dRatio = c.dWavelength_m / a.dWavelength_m;
            double dFactor = 0.0;
            aiOk[b] = DualFreqSmootherUpdate(sm, a.dPsr, a.dAdr * a.dWavelength_m, c.dPsr, c.dAdr * c.dWavelength_m,
                                             dRatio * dRatio, &adS1[b], &adS2[b], &dFactor);
        } else {
            DualFreqSmootherReset(sm);
        }
    }

    // The satellite's first run of observations in the list.
    const uint32_t n = m_stResult.uiObsCount < MAX_RANGE_OBS ? m_stResult.uiObsCount : MAX_RANGE_OBS;
    uint32_t i = 0;
    while (i < n && m_stResult.astObs[i].usSatIndex != sat.usSatIndex) ++i;
    for (; i < n && m_stResult.astObs[i].usSatIndex == sat.usSatIndex; ++i) {
        StRangeObs_t& o = m_stResult.astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus);
        if (sys != sat.iSys) continue;
        int bank = -1;
        bool bFirst = false;
        switch (SlotOf(sys, SignalType(o.uiTrackStatus))) {
        case 0:
            bank = sys == kSysBds ? 1 : 0;
            bFirst = true;
            break;
        case 1: bank = 0; break;
        case 2: bank = 1; break;
        case 3:
            if (sys == kSysBds) {
                bank = 2;
                bFirst = true;
            }
            break;
        case 4: bank = 2; break;
        default: break;
        }
        if (bank < 0 || bank >= iBanks || !aiOk[bank]) continue;
        o.dPsr = bFirst ? adS1[bank] : adS2[bank];
        o.uiTrackStatus |= OBSPRE_SMOOTHED_BIT;
    }
}

const StRangeEpoch_t* ObsPreprocessor::Process(const StRangeEpoch_t& epoch)
{
    const GPSTime stNow(epoch.stHeader.usWeek, epoch.stHeader.uiMsOfWeek / 1000.0);
    // A jump of the time: the smoothed codes of the other time would go on
    // weighing into the new ones, as across a step back.
    if (m_stLastTime.usWeek != 0 && stNow - m_stLastTime > kTimeJump_s) ForgetHistory();
    PrnChannelMapAge(&m_stMap);
    if (stNow == m_stLastTime) return &epoch;
    m_stLastTime = stNow;
    if (&epoch != &m_stResult) m_stResult = epoch;
    BuildWorkingRecord(m_stResult);

    for (int k = 0; k < m_stWork.iSatCount; ++k) {
        const StObsPreSat_t& sat = m_stWork.astSat[k];
        if (sat.usSatIndex < 1 || sat.usSatIndex > 223 || sat.iSys < 0 || sat.iSys > 3) continue;
        const bool bHad = m_stMap.aiSatToChan[sat.usSatIndex] >= 0 &&
                          m_stMap.aiChanToSat[m_stMap.aiSatToChan[sat.usSatIndex]] == sat.usSatIndex;
        int ch = -1;
        if (!PrnChannelMapGetOrAdd(&m_stMap, sat.usSatIndex, &ch) || ch < 0 || ch >= PRN_MAP_CHANNELS) continue;
        // A channel newly given to this satellite may still hold another
        // satellite's history.
        if (!bHad)
            for (auto& bank : m_astBank) DualFreqSmootherReset(&bank[ch]);
        SmoothAndWriteBack(sat, ch);
    }
    return &m_stResult;
}
