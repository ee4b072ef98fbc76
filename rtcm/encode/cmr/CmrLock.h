// Per-satellite cycle-slip counters and lock-time tracking of the CMR codecs:
// the encoder counts slips from the falling lock times of its observations,
// the decoder turns the received slip counts back into lock times.
#ifndef RTCM_ENCODE_CMR_CMRLOCK_H
#define RTCM_ENCODE_CMR_CMRLOCK_H

#include <cstdint>

#include "obs/ObsRecords.h"

constexpr int CMR_LOCK_SATS = 224; // satellite index 0..223

struct StCmrLockTable_t {
    int32_t aiSlip[CMR_LOCK_SATS][2];       // -1: not yet seen
    double adLockTime_s[CMR_LOCK_SATS][2];
    double adLastEpoch_ms[CMR_LOCK_SATS][2];
    double adPrevLock_s[CMR_LOCK_SATS][2];
};

// Slip counts -1, everything else 0.
void CmrLockReset(StCmrLockTable_t* pTable);
// For each phase-locked, parity-known, code-locked observation of the epoch
// (not GPS/QZSS signals 14 and 17, GLONASS signal 1, BDS signal 21, nor
// Galileo): a lock time below the previous one counts a slip (modulo 256).
void CmrUpdateSlipCounters(StCmrLockTable_t* pTable, const StRangeEpoch_t& stEpoch);
// Lock time (s) of a satellite and slot after a received slip count at an
// epoch (ms of week): 45 s at first sight, growing while the count stays,
// 0.1 s after it changed. 0.1 for an index outside the table.
double CmrTrackLockTime(StCmrLockTable_t* pTable, int iSlip, unsigned uSat, int iSlot, double dEpoch_ms);

#endif
