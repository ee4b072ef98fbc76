// What log formatters read of the environment besides the record they are
// given: the current epoch's binary header, the observation epoch's header
// and the first PVT manager's solution set.
#ifndef ZOL_MAIN_BASE_ENV_LOGCONTEXT_H
#define ZOL_MAIN_BASE_ENV_LOGCONTEXT_H

#include <cstdint>

#include "device/Oem4Header.h"

struct StPvtSolutionSet_t;

const OEM4_BINARY_HEADER* LogEpochHeader();
const OEM4_BINARY_HEADER* LogObsEpochHeader();
const StPvtSolutionSet_t* LogPrimaryPvtSet();
// Time logs: the receiver's leap-second count, whether broadcast GPS UTC
// parameters are stored, and the PPS clock record of the last whole second.
int LogLeapSeconds();
int LogUtcReceived();
const uint8_t* LogClockRecord();
// Time of the newest base-station epoch (week x 604800 + seconds), 0 before
// the first.
double LogNewestBaseTime();

#endif // ZOL_MAIN_BASE_ENV_LOGCONTEXT_H
