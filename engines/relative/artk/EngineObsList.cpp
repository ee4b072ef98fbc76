/*
 * Turns raw range measurements into one list entry per satellite with up to three frequency slots,
 * computes the satellite positions for that list and grades single slots. Screening comes first;
 * the position step then takes the list, drops entries it cannot place and fills a table that can
 * be looked up by satellite index. Both steps share one index range in which each system has its
 * own section. BDS signals on the L1 and L5 wavelengths become extra entries 50 indices below
 * their satellite and are handled as group 2.
 */
#include "engines/relative/artk/EngineObsList.h"

#include <cstring>

#include "engines/relative/artk/DDList.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"

namespace {
constexpr unsigned kNone = 4095;   // "no previous satellite"
// Once the current entry is this one, no further satellite is opened.
constexpr int kLastEntry = OBS_LIST_ENTRIES - 1;
constexpr double kPsrMin_m = 1000.0;
constexpr double kPsrMax_m = 9e7;
constexpr uint32_t kCodePhaseLocked = 0xC00; // status bits 10 and 11
constexpr double kPseudoL1_m = kGpsL1Wavelength_m; // B1C as Galileo E1
constexpr double kPseudoL5_m = kGpsL5Wavelength_m; // B2a as Galileo E5a
constexpr double kPhaseStdMax_cyc = 0.15;
constexpr double kPsrStdMax_m = 10.0;
constexpr double kCn0Min_dBHz = 25.0;

int SignalType(uint32_t status) { return static_cast<int>((status >> 21) & 0x1F); }

// Slot of a signal type in a system group (-1: not stored).
int SlotOf(int group, int type, int variant)
{
    const bool heading = variant == EngineObs_Heading;
    switch (group) {
    case 0:
    case 1:
        if (type == 0) return 0;
        if (type == 5 || type == 9 || (heading && (type == 1 || type == 17))) return 1;
        if (group == 0 && type == 14) return 2;
        return -1;
    case 2:
        if (type == 1 || type == 2) return 0;
        if (type == 5 || type == 9 || type == 17) return 1;
        if (type == 6 || type == 12) return 2;
        return -1;
    case 3:
        if (type == 0 || type == 4) return 0;
        if (type == 1 || type == 5 || type == 9 || type == 17) return 1;
        if (type == 6 || type == 21) return 2;
        return -1;
    default: return -1;
    }
}

bool Rejected(const StRangeObs_t& o)
{
    // Written so that a NaN range or lock time is rejected too.
    return !(o.dPsr >= kPsrMin_m && o.dPsr <= kPsrMax_m) || (o.uiTrackStatus & kCodePhaseLocked) != kCodePhaseLocked ||
           !(o.fLockTime > 0.0f);
}

bool IndexFitsGroup(unsigned idx, int group) { return group >= 0 && DDGroupOf(idx) == group; }

bool AnyPresent(const StSatObs_t& e) { return e.auSlotPresent[0] != 0 || e.auSlotPresent[1] != 0 || e.auSlotPresent[2] != 0; }

// Integer part of a C/N0 modulo 256, as the first pass keeps it.
float WrappedCn0(float cn0)
{
    const double c = cn0;
    // Converting a NaN, a negative or a too large value to an unsigned integer is undefined, so
    // these become 0 first. Otherwise 45.7 gives 45 and 300.2 gives 44.
    if (!(c >= 0.0 && c < 4294967296.0)) return 0.0f;
    return static_cast<float>(static_cast<uint32_t>(c) % 256u);
}

void FillSlot(StSatObs_t& e, int slot, const StRangeObs_t& o, double wavelength, float cn0)
{
    StSatObsSlot_t& s = e.astSlot[slot];
    // The slot is cleared and rewritten, so when two signals map to the same slot the later one
    // replaces the earlier.
    memset(&s, 0, sizeof(s));
    s.dPsr = o.dPsr;
    s.dPhase = o.dAdr;
    s.dDoppler = o.fDoppler;
    s.fCn0 = cn0;
    s.fLockTime = o.fLockTime;
    s.uiTrackStatus = o.uiTrackStatus;
    s.fPsrStd = o.fPsrStd;
    s.fPhaseStd = o.fAdrStd;
    s.dWavelength = wavelength;
    e.sGloFreq = static_cast<int16_t>(o.usGloFreq);
    e.auSlotPresent[slot] = 1;
}

// Opens the entry for a new satellite: the current entry is reused while it
// holds no signal. False when the list is full.
bool OpenEntry(StObsList_t& list, int& j, unsigned idx, int group)
{
    if (j >= kLastEntry) return false;
    // A satellite whose signals all lack a slot leaves its entry empty, and the next satellite
    // overwrites it instead of leaving a gap.
    if (j < 0 || AnyPresent(list.astSat[j])) ++j;
    StSatObs_t& e = list.astSat[j];
    memset(&e, 0, sizeof(e));
    e.usSatIndex = static_cast<uint16_t>(idx);
    e.iSystem = group;
    return true;
}

} // namespace

// The system field is bits 16 to 18 of the status: 0, 1, 3 and 4 map to groups 0 to 3. The other
// values give results above 3, which the screening rejects.
int EngineSystemGroup(uint32_t trackStatus)
{
    static const int kGroup[6] = {0, 1, 4, 2, 3, 5};
    const uint32_t sys = (trackStatus >> 16) & 0x7;
    return sys <= 5 ? kGroup[sys] : 7;
}

// Slots or satellites without an entry here get 1.0, which keeps phase values in cycles
// numerically unchanged.
double EngineSlotWavelength(unsigned satIndex, int slot, int gloWord)
{
    if (slot < 0 || slot > 2) return 1.0;
    if (satIndex >= 1 && satIndex <= 37) {
        static const double k[3] = {kGpsL1Wavelength_m, kGpsL2Wavelength_m, kGpsL5Wavelength_m};
        return k[slot];
    }
    if (satIndex >= 38 && satIndex <= 61) {
        // The frequency word is the channel number plus 7, so word 7 is channel 0 and word 0 is
        // channel -7.
        const double ch = static_cast<double>(static_cast<int16_t>(gloWord)) - 7.0;
        if (slot == 0) return GloG1Wavelength_m(ch);
        if (slot == 1) return GloG2Wavelength_m(ch);
        return 1.0;
    }
    if (satIndex >= 75 && satIndex <= 110) {
        static const double k[3] = {kGpsL1Wavelength_m, kGalileoE5bWavelength_m, kGpsL5Wavelength_m};
        return k[slot];
    }
    if (satIndex >= 161 && satIndex <= 223) {
        static const double k[3] = {kBdsB1IWavelength_m, kGalileoE5bWavelength_m, kBdsB3IWavelength_m};
        return k[slot];
    }
    return 1.0;
}

// Signals of one satellite must be adjacent in the input, because only the directly preceding
// satellite is compared; a satellite that returns later opens a second entry. The first pass
// stores the regular signals, the second appends the pseudo-satellites behind them. A null array
// or negative count gives an empty list.
uint32_t EngineScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list, const CEphemeris& eph,
                                  int variant, bool baseNovatel)
{
    if (obs == nullptr || count < 0) count = 0;
    int j = -1;
    unsigned previous = kNone;
    bool full = false;

    // First pass: one entry per satellite, signals into their slots.
    for (int i = 0; i < count && !full; ++i) {
        const StRangeObs_t& o = obs[i];
        if (Rejected(o)) continue;
        const int group = EngineSystemGroup(o.uiTrackStatus);
        unsigned idx = o.usSatIndex;
        // Numbers within a system are shifted into its section of the common index: 5 in group 2
        // becomes 79, 20 in group 3 becomes 180 and 3 in group 1 becomes 40. Numbers already in
        // range stay as they are.
        if (group == 2 && idx <= 74) idx += 74;
        else if (group == 3 && idx <= 160) idx += 160;
        else if (group == 1 && idx <= 37) idx += 37;
        if (group > 3 || !eph.HasHealthyEphem(idx) || !IndexFitsGroup(idx, group)) {
            previous = idx;
            continue;
        }
        if (idx == previous) {
            // A further signal may only go into the entry opened for its own satellite.
            if (j < 0 || list.astSat[j].usSatIndex != idx) continue;
        } else if (!OpenEntry(list, j, idx, group)) {
            full = true;
            break;
        }
        StSatObs_t& e = list.astSat[j];
        const int slot = SlotOf(group, SignalType(o.uiTrackStatus), variant);
        if (slot >= 0) {
            FillSlot(e, slot, o, EngineSlotWavelength(idx, slot, o.usGloFreq), WrappedCn0(o.fCn0));
            const int type = SignalType(o.uiTrackStatus);
            if (variant == EngineObs_Heading && baseNovatel && slot == 1 && idx >= 33 && idx <= 37 &&
                (type == 1 || type == 17)) {
                // This must follow FillSlot, which would overwrite it. The phase moves by a
                // quarter cycle, and the zero lock time makes EngineSlotQuality flag the slot for
                // any positive lock requirement.
                e.astSlot[1].dPhase -= 0.25;
                e.astSlot[1].fLockTime = 0.0f;
            }
        }
        previous = idx;
    }

    // Second pass: BDS-3 B1C and B2a into the pseudo-satellite entries.
    previous = kNone;
    for (int i = 0; i < count && !full && j <= kLastEntry; ++i) {
        const StRangeObs_t& o = obs[i];
        if (Rejected(o) || EngineSystemGroup(o.uiTrackStatus) != 3 || o.usSatIndex == 0) continue;
        unsigned bds = o.usSatIndex;
        if (bds <= 160) bds += 160;
        if (bds < 161 || bds > 223) continue;
        if (!eph.HasHealthyEphem(bds)) {
            previous = bds;
            continue;
        }
        // Indices 161 to 210 become 111 to 160 in group 2, whose first and third slots have the
        // same wavelengths. Higher ones keep their index and store no signal in this pass.
        const bool pseudo = bds <= 210;
        const unsigned entryIdx = pseudo ? bds - 50 : bds;
        const int group = pseudo ? 2 : 3;
        if (bds == previous) {
            if (j < 0 || list.astSat[j].usSatIndex != entryIdx) continue;
        } else if (!OpenEntry(list, j, entryIdx, group)) {
            full = true;
            break;
        }
        const int type = SignalType(o.uiTrackStatus);
        // Unlike the first pass, the C/N0 is kept with its fraction here.
        if (pseudo && type == 8) FillSlot(list.astSat[j], 0, o, kPseudoL1_m, o.fCn0);
        else if (pseudo && type == 12) FillSlot(list.astSat[j], 2, o, kPseudoL5_m, o.fCn0);
        previous = bds;
    }

    // The last entry may hold no signal; EngineComputeSatellites removes it.
    list.uCount = full ? static_cast<uint32_t>(OBS_LIST_ENTRIES) : static_cast<uint32_t>(j + 1);
    return list.uCount;
}

// Rebuilds the table from zero and shortens the list to the satellites that got a position, so the
// list must be screened before this call.
uint32_t EngineComputeSatellites(StObsList_t& list, double t, const CCoord& receiver, CEphemeris& eph,
                                 StChannelTable_t& table)
{
    memset(&table, 0, sizeof(table));
    if (list.uCount > static_cast<uint32_t>(OBS_LIST_ENTRIES)) list.uCount = OBS_LIST_ENTRIES;
    uint32_t computed = 0;
    for (int i = 0; i < static_cast<int>(list.uCount); ++i) {
        StSatObs_t& e = list.astSat[i];
        int slot = -1;
        // The first slot with a signal supplies the pseudorange for the travel time.
        for (int s = 0; s < OBS_SLOTS && slot < 0; ++s)
            if (e.auSlotPresent[s] != 0) slot = s;
        const unsigned idx = e.usSatIndex;
        if (slot < 0 || idx < 1 || idx > static_cast<unsigned>(CHANNEL_TABLE_SATS) ||
            computed >= static_cast<uint32_t>(CHANNEL_TABLE_ENTRIES)) {
            ObsListRemoveAt(list, i);
            continue;
        }
        const bool pseudo = idx >= ENGINE_PSEUDO_FIRST && idx <= ENGINE_PSEUDO_LAST;
        // A pseudo-satellite has no ephemeris of its own: its position comes from the BDS
        // satellite 50 indices higher, while the table and list keep the lower index.
        const unsigned ephIdx = pseudo ? idx + 50 : idx;
        // The position is needed at transmission, not reception: a pseudorange of 21000 km means
        // about 0.07 s earlier.
        const double tau = e.astSlot[slot].dPsr / kSpeedOfLight_mps;
        StSatPos_t& p = table.astSat[computed];
        memset(&p, 0, sizeof(p));
        if (eph.ComputeSatPos(ephIdx, 0xFFFF, 1, t - tau, tau, receiver, p, 1, 0) == 0) {
            memset(&p, 0, sizeof(p));
            ObsListRemoveAt(list, i);
            continue;
        }
        if (pseudo) p.usSatIndex = static_cast<uint16_t>(idx);
        // The table keeps the elevation in radians, the list entry in degrees.
        p.fElevation = static_cast<float>(receiver.ElevationTo(CCoord(p.dX, p.dY, p.dZ)));
        e.dElevation_deg = static_cast<double>(p.fElevation) * kRadToDegIcd;
        // Stored as position plus one, so the zero left by the initial clearing means that the
        // satellite is absent.
        table.apSatByIndex[idx - 1] = computed + 1;
        ++computed;
    }
    table.uCount = computed;
    return computed;
}

// Bits are only ever added to the mask of ObsQualityMask. Each limit is written as a negated
// comparison, so a NaN value sets its bits too. Without allRules only the lock time is tested
// here.
uint8_t EngineSlotQuality(const StSatObsSlot_t& s, double requiredLock_s, bool allRules)
{
    uint32_t q = ObsQualityMask(s);
    if (!(static_cast<double>(s.fLockTime) >= requiredLock_s)) q |= 0xC0;
    if (!allRules) return static_cast<uint8_t>(q);
    if (!(static_cast<double>(s.fPhaseStd) <= kPhaseStdMax_cyc)) q |= 0x04;
    // A poor code deviation or a weak signal sets 0x08 as well as the 0x04 that phase noise sets
    // alone.
    if (!(static_cast<double>(s.fPsrStd) <= kPsrStdMax_m)) q |= 0x0C;
    if (!(static_cast<double>(s.fCn0) >= kCn0Min_dBHz)) q |= 0x0C;
    return static_cast<uint8_t>(q);
}
