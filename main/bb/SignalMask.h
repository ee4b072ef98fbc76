// Signal index of an observation and the user's signal masks: excluded
// signals, per-signal elevation cut-offs and C/N0 thresholds.
#ifndef MAIN_BB_SIGNALMASK_H
#define MAIN_BB_SIGNALMASK_H

#include <cstddef>
#include <cstdint>

#include "main/base/bb/BBRecords.h"
#include "gnss/obs/ObsRecords.h"

constexpr unsigned SIGNAL_INDEX_COUNT = 23;     // indexes 0-22
constexpr unsigned SIGNAL_INDEX_UNKNOWN = 23;
constexpr unsigned SATVIS_TABLE_SIZE = 223;     // satellite index 1-223

#pragma pack(push, 4)
// Signal-mask record (196 bytes; NVM item 609). Bit n of a mask is signal
// index n.
struct StSignalMask_t {
    uint32_t uiExcluded;
    uint32_t uiElevationMasked;
    float afElevationCutoff_deg[SIGNAL_INDEX_COUNT];
    uint32_t uiCn0Masked;
    float afCn0Threshold_dBHz[SIGNAL_INDEX_COUNT];
};
#pragma pack(pop)

static_assert(sizeof(StSignalMask_t) == 196, "signal-mask record is 196 bytes");
static_assert(offsetof(StSignalMask_t, afElevationCutoff_deg) == 8, "StSignalMask_t layout");
static_assert(offsetof(StSignalMask_t, uiCn0Masked) == 100, "StSignalMask_t layout");
static_assert(offsetof(StSignalMask_t, afCn0Threshold_dBHz) == 104, "StSignalMask_t layout");

// Signal type: bits 21-25 of the channel tracking status.
inline unsigned ObsSignalType(uint32_t uiTrackStatus) { return (uiTrackStatus >> 21) & 0x1F; }
// Satellite system: bits 16-18 (0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BDS, 5 QZSS).
inline unsigned ObsSystem(uint32_t uiTrackStatus) { return (uiTrackStatus >> 16) & 0x7; }

// Index 0-22 of the observation's satellite and signal type; 23 when the
// pair is not one of the known signals.
unsigned int GetSignalIndex(const StRangeObs_t* pstObs);

// Copies the observations that pass the masks to pstOut (at most 200) and
// returns how many were written. pstVisTable is the 223-entry visibility
// table (may be null: no satellite has a report). An unknown signal
// (index 23) is subject to the excluded mask only: there is no cut-off or
// threshold to compare it with.
int ApplySignalMasks(const StRangeObs_t* pstObs, int iCount, const StSignalMask_t* pstMask,
                     const StSatVisTableEntry_t* pstVisTable, StRangeObs_t* pstOut);

#endif
