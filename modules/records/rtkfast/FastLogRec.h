// The fast-RTK solution set: the in-process RTK engine's solution of an
// epoch with the epoch it belongs to, kept in the environment. The fast-RTK
// module writes it each handled epoch; the best-solution module and the PVT
// manager read it to decide whether it stands in for the single-point
// solution. Until the fast-RTK engine runs, the set stays zero (solution
// mode 0: never used).
#ifndef ZOL_MODULES_RECORDS_RTKFAST_FASTLOGREC_H
#define ZOL_MODULES_RECORDS_RTKFAST_FASTLOGREC_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/device/Oem4Header.h"
#include "gnss/sollog/ArtkSolution.h"

constexpr int FAST_SAT_BLOCK_SIZE = 8176;

#pragma pack(push, 1)
struct StFastLogRec_t {
    OEM4_BINARY_HEADER stHeader;           // 0: the environment's epoch header
    uint16_t usWeek;                       // 28: week of the observation epoch
    uint16_t usPad30;
    uint32_t uiMs;                         // 32: milliseconds of the observation epoch
    uint32_t uiPad36;
    StArtkSolution_t stSolution;           // 40
    uint8_t aucSatBlock[FAST_SAT_BLOCK_SIZE]; // 840: the engine's satellite block
};
#pragma pack(pop)

static_assert(sizeof(StFastLogRec_t) == 9016, "StFastLogRec_t is 9016 bytes");
static_assert(offsetof(StFastLogRec_t, usWeek) == 28, "StFastLogRec_t layout");
static_assert(offsetof(StFastLogRec_t, uiMs) == 32, "StFastLogRec_t layout");
static_assert(offsetof(StFastLogRec_t, stSolution) == 40, "StFastLogRec_t layout");
static_assert(offsetof(StFastLogRec_t, aucSatBlock) == 840, "StFastLogRec_t layout");
static_assert(std::is_trivially_copyable<StFastLogRec_t>::value, "plain record");

// Usable as the best solution of the epoch (week, ms): same epoch, a
// solution mode, status 0, position variance sum below 100 m^2, PDOP below 10.
bool FastSolutionUsable(const StFastLogRec_t& set, uint16_t usWeek, uint32_t uiMs);

#endif // ZOL_MODULES_RECORDS_RTKFAST_FASTLOGREC_H
