// What log formatters read of the environment besides the record they are
// given: the current epoch's binary header, the observation epoch's header
// and the first PVT manager's solution set.
#ifndef ZOL_MAIN_ENV_LOGCONTEXT_H
#define ZOL_MAIN_ENV_LOGCONTEXT_H

#include "device/Oem4Header.h"

struct StPvtSolutionSet_t;

const OEM4_BINARY_HEADER* LogEpochHeader();
const OEM4_BINARY_HEADER* LogObsEpochHeader();
const StPvtSolutionSet_t* LogPrimaryPvtSet();

#endif // ZOL_MAIN_ENV_LOGCONTEXT_H
