// StOdoRecordA_t: the odometer record of kind 26 the environment keeps for
// the ODOMETER logs.
#ifndef ZOL_MAIN_BASE_ENV_ODOMETERRECORD_H
#define ZOL_MAIN_BASE_ENV_ODOMETERRECORD_H

#include <cstdint>

// Odometer record of kind 26 (12 bytes).
struct StOdoRecordA_t {
    uint16_t usDirection;
    uint16_t usWeek;
    uint32_t uiTimeMs;
    uint32_t uiSpeed;
};
static_assert(sizeof(StOdoRecordA_t) == 12, "odometer record is 12 bytes");

#endif // ZOL_MAIN_BASE_ENV_ODOMETERRECORD_H
