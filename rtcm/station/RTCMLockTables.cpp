/*
 * Keeps lock-time and phase state per satellite and signal slot for RTCM and CMR, and works out
 * approximate satellite ranges. When encoding, the alignment pass picks a whole-cycle phase offset
 * for each slot and flags the satellites it had to shift; the indicator functions then report zero
 * lock for those, so alignment must run before them in each epoch. When decoding, the trackers
 * turn received indicators or slip counters back into continuous lock times. The approximate
 * ranges come from stored ephemerides, and the modulo functions use such a range to restore a
 * shortened pseudorange. The state lives in tables the caller passes in.
 */
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/station/GloL2Signals.h"

#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/ephem/SatPos.h"

namespace
{

// Satellites count from 1, so satellite 1 takes the first RTCM_LOCK_SLOTS entries. Anything
// outside the table gives -1, which callers must test before indexing.
int Entry(int sat, int slot)
{
    if (sat < 1 || sat > RTCM_LOCK_SATS || slot < 0 || slot >= RTCM_LOCK_SLOTS) return -1;
    return RTCM_LOCK_SLOTS * (sat - 1) + slot;
}

// Unlike Entry, this leaves room for satellite 0 and has two slots a satellite: satellite 5, slot
// 1 is entry 11.
int CmrEntry(int sat, int slot)
{
    if (sat < 0 || sat > RTCM_LOCK_SATS || slot < 0 || slot > 1) return -1;
    return 2 * sat + slot;
}

bool IsGlonass(int sat) { return sat >= 38 && sat <= 61; }

// Adds whole days (GLONASS) or weeks until the interval is not negative.
double Unwrap(double dt, int sat, double scale)
{
    // Infinity or NaN would otherwise be added into a lock time and stay there.
    if (!std::isfinite(dt)) return 0.0;
    const double period = (IsGlonass(sat) ? 86400.0 : kSecondsPerWeek_s) * scale;
    // For example, -604790 s becomes 10 s across the end of a week, and -86390 s becomes 10 s for
    // GLONASS across the end of a day. Intervals that are already positive stay as they are.
    if (dt < 0) dt += std::ceil(-dt / period) * period;
    return dt;
}

bool Slipped(const StRTCMLockTables_t* t, int sat)
{
    // The flag array has RTCM_LOCK_SATS + 1 elements, so both 0 and RTCM_LOCK_SATS are valid
    // indexes.
    return t != nullptr && sat >= 0 && sat <= RTCM_LOCK_SATS && t->aiSlipped[sat] != 0;
}

} // namespace

void ResetRTCMLockTables(StRTCMLockTables_t* t)
{
    if (t == nullptr) return;
    // The slip flags outlive the reset: they are set aside here and put back after everything else
    // is zeroed.
    int32_t slipped[RTCM_LOCK_SATS + 1];
    std::memcpy(slipped, t->aiSlipped, sizeof slipped);
    std::memset(t, 0, sizeof *t);
    std::memcpy(t->aiSlipped, slipped, sizeof slipped);
    // -1 marks a CMR entry not seen yet. Zero could not serve, because it is a genuine counter
    // value.
    for (int j = 0; j < RTCM_CMR_ENTRIES; ++j) t->aiCmrWord[j] = -1;
}

void DestroyRTCMLockTables(StRTCMLockTables_t*) {}

// ---- indicator arithmetic ----------------------------------------------------

namespace
{
// The 7-bit indicator's minimum lock time (s) and its resolution less one,
// by indicator (127: 937 s and more), from the rows of the indicator's
// table; looked up twice for every legacy signal decoded.
struct LegacyLockRows {
    int16_t minS[128];
    int16_t extraS[128];
};

constexpr LegacyLockRows MakeLegacyLockRows()
{
    struct Row {
        int upTo, mul, sub, res;
    };
    const Row rows[] = {
        {23, 1, 0, 1}, {47, 2, 24, 2}, {71, 4, 120, 4}, {95, 8, 408, 8}, {119, 16, 1176, 16}, {126, 32, 3096, 32},
    };
    LegacyLockRows t{};
    // Takes the first row whose upper limit reaches i. Indicator 30 falls in the second row: 2 *
    // 30 - 24 = 36 s, with a resolution of 2 s and so an extra of 1.
    for (int i = 0; i < 127; ++i) {
        for (const Row& r : rows) {
            if (i > r.upTo) continue;
            t.minS[i] = static_cast<int16_t>(r.mul * i - r.sub);
            t.extraS[i] = static_cast<int16_t>(r.res - 1);
            break;
        }
    }
    t.minS[127] = 937;
    return t;
}

constexpr LegacyLockRows kLegacyLockRows = MakeLegacyLockRows();

inline int LegacyLockSeconds(int i, int k)
{
    if (i >= 127) return 937;
    if (i < 0) i = 0;
    // k = 0 gives the shortest lock time the indicator can mean, and k = 1 the longest in whole
    // seconds: 36 and 37 for indicator 30.
    return kLegacyLockRows.minS[i] + k * kLegacyLockRows.extraS[i];
}
} // namespace

int LockTimeIndicatorToSeconds(int i, int k) { return LegacyLockSeconds(i, k); }

double MsmLockIndicatorToMs(int i, double base)
{
    if (i <= 0) return base;
    // The table's minimum is added to the caller's base, and indicators above 15 are read as 15.
    return base + kMsmLockMinMs[i < 15 ? i : 15];
}

int MsmExtLockIndicatorToMs(int i, int* resolution)
{
    int res = 1;
    const int value = MsmExtLockMinMs(i, &res);
    if (resolution != nullptr) *resolution = res;
    return value;
}

int LockTimeIndicator(const StRTCMLockTables_t* t, int sat, int s)
{
    // A satellite whose phase offset was just changed reports 0, which TrackLockContinuity on the
    // decoding side takes as lost lock.
    if (Slipped(t, sat)) return 0;
    if (s < 0) s = 0;
    if (s < 24) return s;
    // Inverts the rows above, with the division rounding down to the start of a step: 37 s gives
    // (37 + 24) / 2 = 30, whose minimum is 36 s. The top is 936 s, which gives 126.
    if (s < 72) return (s + 24) / 2;
    if (s < 168) return (s + 120) / 4;
    if (s < 360) return (s + 408) / 8;
    if (s < 744) return (s + 1176) / 16;
    if (s <= 936) return (s + 3096) / 32;
    return 127;
}

int MsmLockTimeIndicator(const StRTCMLockTables_t* t, int sat, float lockSeconds)
{
    if (Slipped(t, sat)) return 0;
    const double ms = static_cast<double>(lockSeconds) * 1000.0;
    // Written as a negated comparison so that NaN ends here too.
    if (!(ms >= 32.0)) return 0;
    // Long or infinite times must leave before the conversion to an integer below.
    if (ms >= 524288.0) return 15;
    const long v = static_cast<long>(ms);
    // Finds the first i with v below 32 << i: 100 ms passes 64 but not 128, so the result is 2.
    int i = 1;
    while (i < 15 && v >= 32L << i) ++i;
    return i;
}

int MsmExtLockTimeIndicator(const StRTCMLockTables_t* t, int sat, float lockSeconds)
{
    if (Slipped(t, sat)) return 0;
    const double ms = static_cast<double>(lockSeconds) * 1000.0;
    if (!(ms >= 0.0)) return 0;
    // 67108864 is 2 to the 26th. Just below it the formula at the end gives 703, so 704 is the
    // open top value.
    if (ms >= 67108864.0) return 704;
    const long v = static_cast<long>(ms);
    if (v < 64) return static_cast<int>(v);
    // n becomes the power of two at or below v, and each such range is split into 32 steps. For
    // 100 ms, n is 6 and a step is 2 ms: (100 - 64) / 2 + 64 = 82.
    int n = 6;
    while (n < 25 && v >= (1L << (n + 1))) ++n;
    return static_cast<int>((v - (1L << n)) / (1L << (n - 5)) + 64 + 32 * (n - 6));
}

// ---- decoding trackers -------------------------------------------------------

double TrackLockContinuity(StRTCMLockTables_t* t, int i, int sat, int slot, double time, int invalid)
{
    const int k = Entry(sat, slot);
    if (t == nullptr || k < 0) return 0.0;
    if (i < 0) i = 0;
    if (i > 127) i = 127;
    // The seen flag is cleared as well, so the next usable indicator starts the count anew instead
    // of adding the time in between.
    if (i == 0 || invalid == 1) {
        t->adLegacyLockTime[k] = 0.0;
        t->aucLegacySeen[k] = 0;
    } else if (t->aucLegacySeen[k] == 0) {
        // On first sight only the indicator's minimum is certain, so the count starts there.
        t->adLegacyLockTime[k] = LegacyLockSeconds(i, 0);
        t->aucLegacySeen[k] = 1;
    } else {
        const double dt = Unwrap(time - t->adLegacyLastTime[k], sat, 1.0);
        // The longest time the new indicator allows less the shortest the last one allowed bounds
        // how much time can have passed without a slip. With indicator 30 both times that is 37 -
        // 36 + 0.999 s, so 5 s between them means a slip. A falling indicator makes the bound
        // negative and is caught too.
        const int hi = LegacyLockSeconds(i, 1);
        const int lo = LegacyLockSeconds(t->aucLegacyLastInd[k], 0);
        // Indicator 127 has no upper limit, so it passes without this test.
        if (i < 127 && hi - lo + 0.999 < dt)
            t->adLegacyLockTime[k] = 1.0; // the indicator cannot have run this long: a slip
        else
            t->adLegacyLockTime[k] += dt;
    }
    // Time and indicator are stored in every case, even after a loss of lock, so the next interval
    // is measured from this message.
    t->adLegacyLastTime[k] = time;
    t->aucLegacyLastInd[k] = static_cast<uint8_t>(i);
    return t->adLegacyLockTime[k];
}

double UnwrapMsmLockIntervalMs(double dtMs, int sat) { return Unwrap(dtMs, sat, 1000.0); }

// ---- encoder phase alignment -------------------------------------------------

namespace
{
// An observation takes part only with all three bits of 0x1C00 set and a satellite number inside
// one of the systems' ranges. This also keeps stray numbers from indexing the range array.
bool Qualifies(const StRangeObs_t& o)
{
    const int sat = o.usSatIndex;
    if ((o.uiTrackStatus & 0x1C00u) != 0x1C00u) return false;
    return (sat >= 1 && sat <= 61) || (sat >= 75 && sat <= 110) || (sat >= 161 && sat <= 223);
}

int SystemOf(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 16) & 7u); }
int SignalOf(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 21) & 0x1Fu); }

// Wavelength of a slot of a system (slots 0-2; anything else 1.0).
double SlotWavelength(int sys, int slot, int gloChannel)
{
    switch (sys) {
    case 0: // GPS, QZSS
        return slot == 0 ? kSpeedOfLight_mps / kGpsL1_Hz : slot == 1 ? kSpeedOfLight_mps / kGpsL2_Hz : slot == 2 ? kSpeedOfLight_mps / kGpsL5_Hz : 1.0;
    case 1: // GLONASS
        if (slot == 0) return GloG1Wavelength_m(gloChannel);
        if (slot == 1) return GloG2Wavelength_m(gloChannel);
        return 1.0;
    case 4: // BDS
        return slot == 0 ? kSpeedOfLight_mps / kBdsB1I_Hz : slot == 1 ? kSpeedOfLight_mps / kGalileoE5b_Hz : slot == 2 ? kSpeedOfLight_mps / kBdsB3I_Hz : 1.0;
    case 3: // Galileo
        return slot == 0 ? kSpeedOfLight_mps / kGpsL1_Hz : slot == 1 ? kSpeedOfLight_mps / kGalileoE5b_Hz : slot == 2 ? kSpeedOfLight_mps / kGpsL5_Hz : 1.0;
    default:
        return 1.0;
    }
}

// Slot and wavelength of an observation; `prevSlot` is the last slot chosen
// in this pass.
void SlotOf(const StRangeObs_t& o, bool onLockReset, int* prevSlot, double* lambda)
{
    const int sys = SystemOf(o);
    const int g = SignalOf(o);
    // The frequency field is stored 7 higher than the channel: 7 is channel 0.
    const int k = static_cast<int>(o.usGloFreq) - 7;
    int slot = -1;
    double lam = 0.0;
    if (sys == 1 && g == 1) {
        // GLONASS L2 C/A: an L2 phase with its own offset beside L2 P's.
        slot = 3;
        // Slot 3 has no wavelength in SlotWavelength, which would answer 1.0, so it must be set
        // here.
        lam = GloG2Wavelength_m(k);
    } else if (g == 0 || g == 1 || g == 2 || g == 4) {
        slot = 0;
    } else if (g == 5 || g == 9 || g == 17) {
        // GPS type 17 gets slot 2 for an offset of its own, but it is an L2 signal. The wavelength
        // is set explicitly because slot 2 would otherwise give L5.
        slot = (sys == 0 && g == 17) ? 2 : 1;
        if (sys == 0) lam = kSpeedOfLight_mps / kGpsL2_Hz;
    } else if (g == 6 || g == 12 || g == 14 || g == 21) {
        // Only the lock-reset pass lets type 14 of these systems share the slot chosen before it;
        // the code-alignment pass puts it in slot 2.
        if (g == 14 && onLockReset && (sys == 1 || sys == 3 || sys == 4)) {
            slot = -1; // previous slot
        } else if (sys == 0) {
            // Types 14 and the others of this group share the L5 wavelength but need separate
            // offsets, hence two slots.
            slot = g == 14 ? 3 : 2;
            lam = kSpeedOfLight_mps / kGpsL5_Hz;
        } else if (sys == 4 && g == 12) {
            slot = 4;
            lam = kSpeedOfLight_mps / kGpsL5_Hz;
        } else {
            slot = 2;
        }
    } else if (g == 8 && sys == 4) {
        slot = 3;
        lam = kSpeedOfLight_mps / kGpsL1_Hz;
    }
    // A type without a slot inherits that of the observation before it, so the result depends on
    // the order of the epoch.
    if (slot < 0) slot = *prevSlot;
    // Zero means that no branch above chose a wavelength.
    if (lam == 0.0) lam = SlotWavelength(sys, slot, k);
    *prevSlot = slot;
    *lambda = lam;
}

// First pseudorange of each run of one satellite's observations.
void ReferenceRanges(const StRangeEpoch_t* e, double* rho)
{
    int lastSat = -1;
    const uint32_t n = e->uiObsCount < MAX_RANGE_OBS ? e->uiObsCount : MAX_RANGE_OBS;
    for (uint32_t j = 0; j < n; ++j) {
        const StRangeObs_t& o = e->astObs[j];
        if (!Qualifies(o)) continue;
        // A satellite whose observations are not adjacent is overwritten by its later run: with
        // satellites 5, 5, 9, 5 the fourth observation supplies the range for 5. Satellites
        // without a qualifying observation keep the caller's zero.
        if (o.usSatIndex != lastSat) rho[o.usSatIndex] = o.dPsr;
        lastSat = o.usSatIndex;
    }
}

double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

int32_t Cycles(double v)
{
    const double r = RoundHalfAway(v);
    // The limits are checked before the cast, which is undefined for values that do not fit. NaN
    // fails the test as well and gives 0.
    if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
    return static_cast<int32_t>(r);
}
} // namespace

void RtcmAlignPhaseToCode(StRTCMLockTables_t* t, const StRangeEpoch_t* e)
{
    if (t == nullptr || e == nullptr) return;
    // The flags describe this epoch alone, so those of the last one are cleared before any is set.
    std::memset(t->aiSlipped, 0, sizeof t->aiSlipped);
    double rho[RTCM_LOCK_SATS + 1] = {};
    ReferenceRanges(e, rho);
    int prev = 0;
    const uint32_t n = e->uiObsCount < MAX_RANGE_OBS ? e->uiObsCount : MAX_RANGE_OBS;
    for (uint32_t j = 0; j < n; ++j) {
        const StRangeObs_t& o = e->astObs[j];
        if (!Qualifies(o)) continue;
        double lam = 1.0;
        SlotOf(o, false, &prev, &lam);
        const int k = Entry(o.usSatIndex, prev);
        if (k < 0) continue;
        const double r = rho[o.usSatIndex];
        // The 20-bit phase-range minus pseudorange field spans +-262.144 m.
        if (std::fabs(r - o.dAdr * lam - t->aiPhaseOffset[k] * lam) > 262.0) {
            // Whole cycles keep the fractional phase intact and leave at most half a wavelength of
            // difference. With a range of 20,000,000 m, a 0.2 m wavelength and a phase of
            // 99,998,000 cycles, the offset becomes 2000.
            t->aiPhaseOffset[k] = Cycles(r / lam - o.dAdr);
            // The flag is per satellite, so one shifted slot makes all signals of the satellite
            // report zero lock.
            t->aiSlipped[o.usSatIndex] = 1;
        }
    }
}

void RtcmAlignPhaseOnLockReset(StRTCMLockTables_t* t, const StRangeEpoch_t* e)
{
    if (t == nullptr || e == nullptr) return;
    double rho[RTCM_LOCK_SATS + 1] = {};
    ReferenceRanges(e, rho);
    // Weeks are included so that lock start times keep growing across a week change.
    const double epoch = e->stHeader.usWeek * kSecondsPerWeek_s + e->stHeader.uiMsOfWeek * 0.001;
    int prev = 0;
    const uint32_t n = e->uiObsCount < MAX_RANGE_OBS ? e->uiObsCount : MAX_RANGE_OBS;
    for (uint32_t j = 0; j < n; ++j) {
        const StRangeObs_t& o = e->astObs[j];
        if (!Qualifies(o)) continue;
        double lam = 1.0;
        SlotOf(o, true, &prev, &lam);
        const int k = Entry(o.usSatIndex, prev);
        if (k < 0) continue;
        const double start = epoch - o.fLockTime;
        // While lock holds, epoch less lock time stays constant, and 0.1 s allows for rounding.
        // Lock 100 s at epoch 1000 starts at 900; lock 2 s at epoch 1002 starts at 1000, so the
        // offset is taken anew. Unlike RtcmAlignPhaseToCode, this sets no slip flag.
        if (start > t->adLockStartTime[k] + 0.1) t->aiPhaseOffset[k] = Cycles(rho[o.usSatIndex] / lam - o.dAdr);
        t->adLockStartTime[k] = start;
    }
}

int RtcmAlignSlot(const StRangeObs_t& o)
{
    int prev = 0;
    double lam = 1.0;
    SlotOf(o, false, &prev, &lam);
    return prev;
}

int RtcmGetPhaseOffset(const StRTCMLockTables_t* t, int sat, int slot)
{
    const int k = Entry(sat, slot);
    // Without an entry the answer is 0, which leaves a phase unshifted.
    return (t == nullptr || k < 0) ? 0 : t->aiPhaseOffset[k];
}

// ---- CMR ---------------------------------------------------------------------

bool GloL2CaCarriesL2(const StRangeEpoch_t* e, uint32_t i)
{
    if (e == nullptr || i >= e->uiObsCount || i >= MAX_RANGE_OBS) return false;
    const StRangeObs_t& o = e->astObs[i];
    if (SystemOf(o) != 1 || SignalOf(o) != 1) return false;
    const uint32_t n = e->uiObsCount < MAX_RANGE_OBS ? e->uiObsCount : MAX_RANGE_OBS;
    // Searches the whole epoch, so the order of the two signals does not matter. The track-status
    // bits tested elsewhere are not looked at, so an L2 P without them still takes precedence.
    for (uint32_t j = 0; j < n; ++j) {
        const StRangeObs_t& x = e->astObs[j];
        if (x.usSatIndex == o.usSatIndex && SystemOf(x) == 1 && SignalOf(x) == 5) return false;
    }
    return true;
}

void UpdateCmrSlipCounters(StRTCMLockTables_t* t, const StRangeEpoch_t* e)
{
    if (t == nullptr || e == nullptr) return;
    int prev = 0;
    const uint32_t n = e->uiObsCount < MAX_RANGE_OBS ? e->uiObsCount : MAX_RANGE_OBS;
    for (uint32_t j = 0; j < n; ++j) {
        const StRangeObs_t& o = e->astObs[j];
        if ((o.uiTrackStatus & 0x1C00u) != 0x1C00u) continue;
        const int sys = SystemOf(o), g = SignalOf(o);
        const bool gloL2Ca = sys == 1 && g == 1;
        // Signals passed over here leave prev alone, so they do not affect the slot a later type
        // inherits.
        if ((sys == 0 && (g == 14 || g == 17)) || (gloL2Ca && !GloL2CaCarriesL2(e, j)) || (sys == 4 && g == 21) ||
            sys == 3)
            continue;
        if (o.usSatIndex >= 75 && o.usSatIndex <= 110) continue;
        const int slot = g == 0 ? 0 : (g == 5 || g == 9 || g == 17 || gloL2Ca) ? 1 : prev;
        prev = slot;
        const int jj = CmrEntry(o.usSatIndex, slot);
        if (jj < 0) continue;
        // The counter starts at 1 on first sight and later stays within 0 to 255, so it never
        // becomes the -1 that marks an unused entry.
        if (t->aiCmrWord[jj] == -1) t->aiCmrWord[jj] = 1;
        // A lock time shorter than the last one means that lock was lost in between. The counter
        // moves on by one and goes from 255 back to 0.
        if (t->adCmrPrevLockTime[jj] > o.fLockTime) t->aiCmrWord[jj] = (t->aiCmrWord[jj] + 1) % 256;
        t->adCmrPrevLockTime[jj] = o.fLockTime;
    }
}

double TrackCmrLockTime(StRTCMLockTables_t* t, int v, int sat, int slot, double timeMs)
{
    const int j = CmrEntry(sat, slot);
    if (t == nullptr || j < 0) return 0.0;
    if (t->aiCmrWord[j] == -1) {
        t->aiCmrWord[j] = v;
        // The first word gives no history, so the count starts from a fixed 45 s; a changed word
        // below starts it from 0.1 s.
        t->adCmrLockTime[j] = 45.0;
    } else if (t->aiCmrWord[j] == v) {
        double dt = timeMs - t->adCmrLastTime[j];
        // Adds one week in milliseconds when the time of week has started over.
        if (dt < 0) dt += 604800000.0;
        t->adCmrLockTime[j] += dt / 1000.0;
    } else {
        t->aiCmrWord[j] = v;
        t->adCmrLockTime[j] = 0.1;
    }
    t->adCmrLastTime[j] = timeMs;
    return t->adCmrLockTime[j];
}

// ---- approximate ranges ------------------------------------------------------

namespace
{
double Modulo(double a, double b, double m)
{
    // Finds the value nearest to a that leaves remainder b. With m = 10, a = 1238 and b = 1, the
    // difference is -7, which becomes 3 and gives 1241. One correction is enough only for b within
    // 0 to m, and a must be less than half of m from the truth.
    double r = b - (a - std::floor(a / m) * m);
    if (r > m / 2) r -= m;
    if (r < -m / 2) r += m;
    return a + r;
}

bool AtOrigin(const CCoord& p)
{
    return std::fabs(p.dX) < 1e-7 && std::fabs(p.dY) < 1e-7 && std::fabs(p.dZ) < 1e-7;
}
} // namespace

double PseudorangeModulo(double a, double b) { return Modulo(a, b, kLightMillisecond_m); }
// GLONASS ranges repeat at twice the interval, so the approximate range may be off by twice as
// much.
double GlonassPseudorangeModulo(double a, double b) { return Modulo(a, b, 2.0 * kLightMillisecond_m); }

double ComputeApproxRange(StApproxRangeTable_t* table, int sat, const CCoord& pos, double time)
{
    if (table == nullptr || sat < 1 || sat > RTCM_LOCK_SATS) return 0.0;
    // Without a time or position the entry stays as it was, and its valid flag is not cleared.
    if (time < 1e-7 || AtOrigin(pos)) return 0.0;
    StApproxRangeEntry_t& e = table->astEntry[sat];
    if (table->pEphemeris == nullptr || !table->pEphemeris->EverHeld(static_cast<unsigned>(sat))) {
        e.iValid = 0;
        return 0.0;
    }
    StSatPos_t sp;
    std::memset(&sp, 0, sizeof sp);
    // Computed from the orbit, not through the store's position caches: the
    // station's time is not the receiver's (a moving base's position comes
    // while its epoch still carries the time before, a looped replay's a
    // pass behind), and a cache moved on to it, which never moves back,
    // would refuse the receiver's own satellites at its own time.
    if (!table->pEphemeris->ComputeSatPosDirect(static_cast<unsigned>(sat), EPHEM_KEY_CURRENT, 0, time, 0.0, pos, sp,
                                                0)) {
        e.iValid = 0;
        return 0.0;
    }
    const double dx = sp.dX - pos.dX, dy = sp.dY - pos.dY, dz = sp.dZ - pos.dZ;
    e.iValid = 1;
    e.iSat = sat;
    // A satellite clock that runs ahead makes the measured range shorter, so its bias times the
    // speed of light is subtracted: 0.0001 s takes off about 29,979 m.
    e.dRange = std::sqrt(dx * dx + dy * dy + dz * dz) - sp.dClkBias * kSpeedOfLight_mps;
    return e.dRange;
}

int UpdateApproxRangesAt(StApproxRangeTable_t* table, const CCoord& pos, double time)
{
    if (table == nullptr || table->pEphemeris == nullptr) return 0;
    if (time < 1e-7 || AtOrigin(pos)) return 1;
    // This is the time IsApproxRangeStale compares with, so it moves only once there is a usable
    // time and position.
    table->dEpochTime = time;
    const CEphemeris& store = *table->pEphemeris;
    for (int sat = 1; sat < RTCM_LOCK_SATS; ++sat) {
        // A satellite the store never held has no range (what the search
        // would find), without the search.
        if (store.EverHeld(static_cast<unsigned>(sat)))
            ComputeApproxRange(table, sat, pos, time);
        else
            table->astEntry[sat].iValid = 0;
    }
    return 1;
}

void SetApproxRangeEnabled(StApproxRangeTable_t* table, int flag)
{
    if (table != nullptr) table->iEnabled = flag;
}

int IsApproxRangeStale(const StApproxRangeTable_t* table, double timeOfWeek)
{
    if (table == nullptr || table->iEnabled == 0) return 1;
    const double d = timeOfWeek - table->dEpochTime;
    if (d > 10.0) return 1;
    // A negative difference is either a new week or a step back. Time 3 against 604798 becomes 5 s
    // and is still fresh; one second back becomes 604799 and counts as stale.
    if (d < 0 && d + kSecondsPerWeek_s > 10.0) return 1;
    return 0;
}
