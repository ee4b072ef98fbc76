// Lock-time and continuity tracking of observation messages, the inverse
// indicator functions for transmission, the encoder's integer-cycle phase
// alignment, CMR slip counters and lock times, and the approximate-range
// table that restores full pseudoranges from their modulo values.
//
// Satellite numbers are the system-wide ones (GPS/QZSS 1-37, GLONASS 38-61,
// Galileo 75-110, BDS 161-223). Legacy and encoder entries are indexed
// 5 x (satellite - 1) + slot (slots 0-4); MSM entries by the MSM signal ID,
// 32 x (satellite - 1) + ID - 1 (IDs 1-32), as one MSM may carry every
// signal of the mask and a signal keeps its entry when the mask around it
// changes; per-satellite two-slot CMR entries 2 x satellite + slot. Calls
// with numbers outside these ranges change nothing and answer 0.
#ifndef ZOL_RTCM_RTCMLOCKTABLES_H
#define ZOL_RTCM_RTCMLOCKTABLES_H

#include <stdint.h>

#include <cmath>

#include "gnss/obs/ObsRecords.h"

class CEphemeris;
class CCoord;
class CRTCMBaseStation;

enum {
    RTCM_LOCK_SATS = 223,
    RTCM_LOCK_SLOTS = 5,
    RTCM_LOCK_ENTRIES = RTCM_LOCK_SATS * RTCM_LOCK_SLOTS, // 1115
    RTCM_MSM_LOCK_SIGNALS = 32,                           // MSM signal IDs 1-32
    RTCM_MSM_LOCK_ENTRIES = RTCM_LOCK_SATS * RTCM_MSM_LOCK_SIGNALS, // 7136
    RTCM_CMR_ENTRIES = 2 * (RTCM_LOCK_SATS + 1),         // 448
};

struct StRTCMLockTables_t {
    double   adLegacyLastTime[RTCM_LOCK_ENTRIES];  // s
    uint8_t  aucLegacyLastInd[RTCM_LOCK_ENTRIES];
    double   adLegacyLockTime[RTCM_LOCK_ENTRIES];  // s
    uint8_t  aucLegacySeen[RTCM_LOCK_ENTRIES];
    double   adMsmLastTime[RTCM_MSM_LOCK_ENTRIES]; // s
    // Kept 16 bits wide: the 10-bit indicator of the extended tracker must
    // not lose its upper bits between epochs.
    uint16_t ausMsmLastInd[RTCM_MSM_LOCK_ENTRIES];
    double   adMsmLockTime[RTCM_MSM_LOCK_ENTRIES]; // s
    uint8_t  aucMsmSeen[RTCM_MSM_LOCK_ENTRIES];
    double   adLockStartTime[RTCM_LOCK_ENTRIES];   // s, week x 604800 + seconds
    int32_t  aiPhaseOffset[RTCM_LOCK_ENTRIES];     // whole cycles
    int32_t  aiSlipped[RTCM_LOCK_SATS + 1];        // by satellite number
    int32_t  aiCmrWord[RTCM_CMR_ENTRIES];
    double   adCmrLockTime[RTCM_CMR_ENTRIES];      // s
    double   adCmrLastTime[RTCM_CMR_ENTRIES];      // ms
    double   adCmrPrevLockTime[RTCM_CMR_ENTRIES];  // s
};

// Every member to its initial value, the slipped marks excepted.
void ResetRTCMLockTables(StRTCMLockTables_t* t);
void DestroyRTCMLockTables(StRTCMLockTables_t* t);

// Received indicator to a continuous lock time (s); `invalid` is 1 when the
// message marks the carrier phase invalid. The MSM trackers key a signal by
// its MSM signal ID (1-32).
double TrackLockContinuity(StRTCMLockTables_t* t, int indicator, int sat, int slot, double time, int invalid);
inline double TrackMsmLockContinuity(StRTCMLockTables_t* t, int indicator, int sat, int sigId, double time,
                                     int invalid);
inline double TrackMsmExtLockContinuity(StRTCMLockTables_t* t, int indicator, int sat, int sigId, double time,
                                        int invalid);

// The MSM entry of a satellite's signal ID, or -1 outside the tables.
inline int MsmLockEntry(int sat, int sigId)
{
    if (sat < 1 || sat > RTCM_LOCK_SATS || sigId < 1 || sigId > RTCM_MSM_LOCK_SIGNALS) return -1;
    return RTCM_MSM_LOCK_SIGNALS * (sat - 1) + sigId - 1;
}
// The lock time (s) the MSM trackers keep for a satellite's signal ID; 0
// without tables or outside them.
inline double MsmLockTime(const StRTCMLockTables_t* t, int sat, int sigId)
{
    const int k = MsmLockEntry(sat, sigId);
    return t != nullptr && k >= 0 ? t->adMsmLockTime[k] : 0.0;
}

// 7-bit indicator: minimum lock time (s) plus k x (resolution - 1).
int LockTimeIndicatorToSeconds(int indicator, int k);
// 4-bit indicator: base + minimum lock time (ms).
double MsmLockIndicatorToMs(int indicator, double base);
// Minimum lock time (ms) of each 4-bit indicator: 32 x 2^(i - 1) from 1 on.
// Every entry is exact in a double, so base + entry is that sum.
inline constexpr double kMsmLockMinMs[16] = {0.0,     32.0,    64.0,    128.0,   256.0,    512.0,    1024.0,   2048.0,
                                             4096.0,  8192.0,  16384.0, 32768.0, 65536.0,  131072.0, 262144.0, 524288.0};
// 10-bit indicator to its minimum lock time (ms) and resolution, inline for
// the tracker.
inline int MsmExtLockMinMs(int i, int* resolution)
{
    int res = 1, value = i;
    if (i >= 64 && i < 704) {
        const int m = (i - 64) / 32;
        res = 1 << (m + 1);
        value = (i - 32 * (m + 1)) * res;
    } else if (i == 704) {
        res = 2097152;
        value = 67108864;
    }
    *resolution = res;
    return value;
}
// An interval (ms) between two indicators of a satellite made non-negative
// by whole days (GLONASS) or weeks; 0 when it is not finite.
double UnwrapMsmLockIntervalMs(double dtMs, int sat);
// 10-bit indicator: minimum lock time (ms); its resolution into *resolution.
int MsmExtLockIndicatorToMs(int indicator, int* resolution = nullptr);

// Lock times to indicators for transmission; 0 for a slipped satellite.
int LockTimeIndicator(const StRTCMLockTables_t* t, int sat, int lockSeconds);
int MsmLockTimeIndicator(const StRTCMLockTables_t* t, int sat, float lockSeconds);
int MsmExtLockTimeIndicator(const StRTCMLockTables_t* t, int sat, float lockSeconds);

// The correction encoder's integer-cycle phase alignment over the rover
// epoch (its class forwards to these).
void RtcmAlignPhaseToCode(StRTCMLockTables_t* t, const StRangeEpoch_t* epoch);
void RtcmAlignPhaseOnLockReset(StRTCMLockTables_t* t, const StRangeEpoch_t* epoch);
int RtcmGetPhaseOffset(const StRTCMLockTables_t* t, int sat, int slot);
// The slot under which the alignment keeps an observation's phase offset.
int RtcmAlignSlot(const StRangeObs_t& o);

// CMR: encoder slip counters and decoder lock times.
void UpdateCmrSlipCounters(StRTCMLockTables_t* t, const StRangeEpoch_t* epoch);
double TrackCmrLockTime(StRTCMLockTables_t* t, int value, int sat, int slot, double timeMs);

// The 4-bit tracker, inline: an MSM message runs it for every cell.
inline double TrackMsmLockContinuity(StRTCMLockTables_t* t, int i, int sat, int sigId, double time, int invalid)
{
    const int k = MsmLockEntry(sat, sigId);
    if (t == nullptr || k < 0) return 0.0;
    if (i < 0) i = 0;
    if (i > 15) i = 15;
    if (i == 0 || invalid == 1) {
        t->adMsmLockTime[k] = 0.0;
        t->aucMsmSeen[k] = 0;
    } else {
        double dt = (time - t->adMsmLastTime[k]) * 1000.0;
        if (!(dt >= 0.0 && dt <= 1.7976931348623157e308)) dt = UnwrapMsmLockIntervalMs(dt, sat);
        const double d = kMsmLockMinMs[i];
        // The slot may last have held the extended tracker's 10-bit indicator.
        const unsigned last = t->ausMsmLastInd[k];
        const double e = kMsmLockMinMs[last < 15u ? last : 15u];
        if ((d < e && dt > 0) || (d == e && dt >= e) || (d > e && dt > d)) {
            t->adMsmLockTime[k] = 0.1;
            t->aucMsmSeen[k] = 0;
        } else {
            t->adMsmLockTime[k] += dt / 1000.0;
        }
    }
    t->adMsmLastTime[k] = time;
    t->ausMsmLastInd[k] = static_cast<uint16_t>(i);
    return t->adMsmLockTime[k];
}

// The 10-bit tracker, inline for the same reason.
inline double TrackMsmExtLockContinuity(StRTCMLockTables_t* t, int i, int sat, int sigId, double time, int invalid)
{
    const int k = MsmLockEntry(sat, sigId);
    if (t == nullptr || k < 0) return 0.0;
    if (i < 0) i = 0;
    if (i > 1023) i = 1023;
    if (i == 0 || invalid == 1) {
        t->adMsmLockTime[k] = 0.0;
        t->aucMsmSeen[k] = 0;
    } else if (t->aucMsmSeen[k] == 0) {
        int res = 1;
        t->adMsmLockTime[k] = MsmExtLockMinMs(i, &res) / 1000.0;
        t->aucMsmSeen[k] = 1;
    } else {
        double dt = (time - t->adMsmLastTime[k]) * 1000.0;
        if (!(dt >= 0.0 && dt <= 1.7976931348623157e308)) dt = UnwrapMsmLockIntervalMs(dt, sat);
        dt = std::trunc(dt);
        int f = 1, h = 1;
        const int m = MsmExtLockMinMs(i, &f);
        const int l = MsmExtLockMinMs(t->ausMsmLastInd[k], &h);
        if ((m == l && dt >= h) || m < l || (m > l && dt > m)) {
            t->adMsmLockTime[k] = 0.1;
            t->aucMsmSeen[k] = 0; // the next indicator restarts from its minimum
        } else {
            // A lock time kept from an earlier, lower minimum is raised to
            // the minimum the indicator now vouches for.
            t->adMsmLockTime[k] = std::fmax(t->adMsmLockTime[k] + dt / 1000.0, m / 1000.0);
        }
    }
    t->adMsmLastTime[k] = time;
    t->ausMsmLastInd[k] = static_cast<uint16_t>(i);
    return t->adMsmLockTime[k];
}

// ---- approximate ranges ------------------------------------------------------

struct StApproxRangeEntry_t {
    int32_t iValid;
    int32_t iSat;
    double  dRange; // m
};

struct StApproxRangeTable_t {
    CEphemeris*          pEphemeris;
    CRTCMBaseStation*    pStation;
    double               dEpochTime; // seconds of week of the station epoch used
    StApproxRangeEntry_t astEntry[RTCM_LOCK_SATS + 1];
    int32_t              iEnabled;
};

// The value congruent to b modulo one light-millisecond (GLONASS: two) that
// lies nearest to a.
double PseudorangeModulo(double a, double b);
double GlonassPseudorangeModulo(double a, double b);

// Ranges of satellites 1-222 from the store at `time` for `position`; the
// table's epoch time becomes `time`. 0 without a store, else 1; nothing is
// computed for a time below 1e-7 or a position at the origin.
int UpdateApproxRangesAt(StApproxRangeTable_t* table, const CCoord& position, double time);
// One satellite's entry; its range, or 0 (entry invalid) without a usable
// ephemeris.
double ComputeApproxRange(StApproxRangeTable_t* table, int sat, const CCoord& position, double time);
void SetApproxRangeEnabled(StApproxRangeTable_t* table, int flag);
// 1 when disabled or more than 10 s old (across the week start too).
int IsApproxRangeStale(const StApproxRangeTable_t* table, double timeOfWeek);

#endif // ZOL_RTCM_RTCMLOCKTABLES_H
