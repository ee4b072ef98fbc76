/*
 * Keeps a slip count and a lock time per satellite and slot in a table the caller owns. One path
 * turns the lock times of an epoch into slip counts, the other turns received slip counts back
 * into lock times. CmrLockReset must run first, since both paths take -1 as the mark of a
 * satellite not yet seen.
 */
#include "cmr/CmrLock.h"

#include <cstring>

void CmrLockReset(StCmrLockTable_t* pTable)
{
    if (pTable == nullptr) return;
    memset(pTable, 0, sizeof(*pTable));
    for (auto& s : pTable->aiSlip) s[0] = s[1] = -1;
}

void CmrUpdateSlipCounters(StCmrLockTable_t* pTable, const StRangeEpoch_t& stEpoch)
{
    if (pTable == nullptr) return;
    int slot = 0;
    const uint32_t n = stEpoch.uiObsCount > MAX_RANGE_OBS ? MAX_RANGE_OBS : stEpoch.uiObsCount;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = stEpoch.astObs[i];
        const unsigned sat = o.usSatIndex;
        const unsigned sig = (o.uiTrackStatus >> 21) & 0x1Fu;
        if ((o.uiTrackStatus & 0x1C00u) != 0x1C00u) continue;
        if (sat == 0 || sat >= CMR_LOCK_SATS) continue;
        if (sat <= 37 && (sig == 14 || sig == 17)) continue;
        if (sat >= 38 && sat <= 61 && sig == 1) continue;
        if (sat >= 161 && sig == 21) continue;
        if (sat >= 75 && sat <= 110) continue;
        if (sig == 0) slot = 0;
        else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
        int32_t& count = pTable->aiSlip[sat][slot];
        if (count == -1) count = 1;
        // A lock shorter than the last one means tracking restarted: 12.0 s followed by 0.5 s
        // moves a count of 255 to 0. At first sight the previous lock is still 0 from the reset,
        // so the count stays 1.
        if (pTable->adPrevLock_s[sat][slot] > o.fLockTime) count = (count + 1) % 256;
        pTable->adPrevLock_s[sat][slot] = o.fLockTime;
    }
}

double CmrTrackLockTime(StCmrLockTable_t* pTable, int iSlip, unsigned uSat, int iSlot, double dEpoch_ms)
{
    if (pTable == nullptr || uSat >= CMR_LOCK_SATS || iSlot < 0 || iSlot > 1) return 0.1;
    int32_t& count = pTable->aiSlip[uSat][iSlot];
    double& lock = pTable->adLockTime_s[uSat][iSlot];
    double& last = pTable->adLastEpoch_ms[uSat][iSlot];
    if (count == -1) {
        count = iSlip;
        lock = 45.0;
    } else if (count == iSlip) {
        double d = dEpoch_ms - last;
        // Milliseconds of week restart at 0: from 604799000 to 0 the difference is -604799000, and
        // adding a week gives 1000 ms, so the lock grows by 1 s.
        if (d < 0) d += 604800000.0;
        lock += d / 1000.0;
    } else {
        count = iSlip;
        lock = 0.1;
    }
    last = dEpoch_ms;
    return lock;
}
