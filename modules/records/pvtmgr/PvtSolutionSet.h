// Records of the PVT manager: the fixed-position setting, the solution set
// it keeps in the environment each epoch, and the position-averaging state
// of a base station surveying its own position.
#ifndef ZOL_MODULES_RECORDS_PVTMGR_PVTSOLUTIONSET_H
#define ZOL_MODULES_RECORDS_PVTMGR_PVTSOLUTIONSET_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/cmd/cp_position.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "engines/relative/tdif/TdifRecords.h"

// StFixPosition_t (cmd/cp_position.h) is the FIX payload and the
// fixed-position setting: kind (EFixType_t), latitude and longitude in
// degrees, height above the geoid.

// Fixed-position types.
enum EFixType_t : uint32_t {
    FIXTYPE_NONE = 0,
    FIXTYPE_AUTO = 1,
    FIXTYPE_HEIGHT = 2,
    FIXTYPE_POSITION = 3,
};

#pragma pack(push, 1)


// The TDIF result area is the TDIF engine's result record.
typedef StTdifResult_t StTdifArea_t;

// The PVT manager's solution set (one in the environment).
struct StPvtSolutionSet_t {
    uint16_t usWeek;               // 0: epoch last handled
    uint16_t usReserved2;
    uint32_t uiMs;                 // 4
    StFixPosition_t stFix;         // 8: fixed-position setting in force
    uint8_t ucFixed;               // 36: fixed position in force
    uint8_t ucAveraging;           // 37: position averaging requested
    uint8_t aucReserved38[2];
    StPvtResult_t stResult;        // 40
    StTdifArea_t stTdif;           // 1048
};

#pragma pack(pop)

// Inverse-variance averaging state.
struct StPosAverage_t {
    uint32_t uiFlags;              // bit 0 running, bit 4 finished
    uint32_t uiReserved;
    double dTime_s;                // accumulated time
    double adPos_m[3];             // ECEF
    double adVar_m2[3];
};

constexpr uint32_t POSAVE_RUNNING = 0x01;
constexpr uint32_t POSAVE_FINISHED = 0x10;

static_assert(sizeof(StFixPosition_t) == 28, "StFixPosition_t is 28 bytes");
static_assert(sizeof(StTdifArea_t) == 696, "TDIF area is 696 bytes");
static_assert(sizeof(StPvtSolutionSet_t) == 1744, "StPvtSolutionSet_t is 1744 bytes");
static_assert(offsetof(StPvtSolutionSet_t, uiMs) == 4, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, stFix) == 8, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, ucFixed) == 36, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, ucAveraging) == 37, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, stResult) == 40, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, stTdif) == 1048, "StPvtSolutionSet_t layout");
static_assert(offsetof(StPvtSolutionSet_t, stTdif) + offsetof(StTdifArea_t, stPos) == 1168, "TDIF position at 1168");
static_assert(offsetof(StPvtSolutionSet_t, stTdif) + offsetof(StTdifArea_t, stPos) +
                      offsetof(StPositionStatus_t, dLat_deg) == 1176, "TDIF latitude at 1176");
static_assert(offsetof(StPvtSolutionSet_t, stTdif) + offsetof(StTdifArea_t, stPos) +
                      offsetof(StPositionStatus_t, fUndulation_m) == 1200, "TDIF undulation at 1200");
static_assert(offsetof(StPvtSolutionSet_t, stTdif) + offsetof(StTdifArea_t, stVel) == 1240, "TDIF velocity at 1240");
static_assert(sizeof(StPosAverage_t) == 64, "StPosAverage_t is 64 bytes");
static_assert(std::is_trivially_copyable<StPvtSolutionSet_t>::value, "plain record");

#endif // ZOL_MODULES_RECORDS_PVTMGR_PVTSOLUTIONSET_H
