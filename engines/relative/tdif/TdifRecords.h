// The TDIF engine's result record: what it copies whole into the caller's
// TDIF area each epoch; its two bodies are those of TDIFPOS and TDIFVEL.
#ifndef RELATIVE_TDIF_TDIFRECORDS_H
#define RELATIVE_TDIF_TDIFRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engines/pvt/solution/PvtRecords.h"

#pragma pack(push, 1)
struct StTdifResult_t {
    uint32_t uiStatus;            // 0 computed this epoch, 1 not computed
    uint8_t aucReserved4[8];
    uint16_t usWeek;              // 12
    uint16_t usReserved14;
    double dSeconds;              // 16
    double adPos_m[3];            // 24: ECEF
    double adVel_mps[3];          // 48: ECEF
    double adVelNeu_mps[3];       // 72: north, east, up
    double adLlh[3];              // 96: latitude, longitude (rad), ellipsoidal height
    StPositionStatus_t stPos;     // 120: TDIFPOS body
    StVelocityStatus_t stVel;     // 192: TDIFVEL body
    uint8_t aucReserved236[148];
    StDopRecord_t stDop;          // 384: code-usable satellites
    uint8_t aucReserved692[4];
};
#pragma pack(pop)

static_assert(sizeof(StTdifResult_t) == 696, "StTdifResult_t is 696 bytes");
static_assert(offsetof(StTdifResult_t, usWeek) == 12, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, dSeconds) == 16, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, adVel_mps) == 48, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, adVelNeu_mps) == 72, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, adLlh) == 96, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, stPos) == 120, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, stVel) == 192, "StTdifResult_t layout");
static_assert(offsetof(StTdifResult_t, stDop) == 384, "StTdifResult_t layout");
static_assert(std::is_trivially_copyable<StTdifResult_t>::value, "plain record");

#endif // RELATIVE_TDIF_TDIFRECORDS_H
