// The fast-RTK solution set (StFastLogRec_t, in rtk/RtkLogRecords.h): the
// in-process RTK engine's solution of an epoch with the epoch it belongs to,
// kept in the environment. The fast-RTK module writes it each handled epoch;
// the best-solution module and the PVT manager read it to decide whether it
// stands in for the single-point solution.
#ifndef ZOL_MODULES_RTKFAST_FASTLOGREC_H
#define ZOL_MODULES_RTKFAST_FASTLOGREC_H

#include <cstdint>

#include "rtk/RtkLogRecords.h"

// Usable as the best solution of the epoch (week, ms): same epoch, a
// solution mode, status 0, position variance sum below 100 m^2, PDOP below 10.
bool FastSolutionUsable(const StFastLogRec_t& set, uint16_t usWeek, uint32_t uiMs);

#endif // ZOL_MODULES_RTKFAST_FASTLOGREC_H
