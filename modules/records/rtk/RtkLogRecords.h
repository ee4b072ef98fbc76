// Records behind the RTK logs: the matched record built from each result of
// the RTK engine process, and the fast-RTK set written by the in-process
// engine's module each epoch. Both are output whole by a binary log, so they
// are fixed to the byte.
#ifndef ZOL_MODULES_RECORDS_RTK_RTKLOGRECORDS_H
#define ZOL_MODULES_RECORDS_RTK_RTKLOGRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/chan/EpochRec.h"
#include "common/device/Oem4Header.h"
#include "modules/records/rtkfast/FastLogRec.h"
#include "gnss/sollog/ArtkSolution.h"

#define ZOL_MATCHED_LOG_REC_SIZE 9928
#define ZOL_FAST_LOG_REC_SIZE 9016
// Satellite block of the in-process engine: 70 records of 104 bytes, then
// 896 further bytes.
#define ZOL_ARTK_SAT_BLOCK_SIZE 8176
#define ZOL_ARTK_SAT_RECORDS 70
#define ZOL_ARTK_SAT_RECORD_SIZE 104

// One satellite record of the engine's satellite block.
struct StArtkSatRecord_t {
    double adValueA[3];   // bytes 0, 8, 16
    uint8_t aucReserved0[32];
    double adValueB[3];   // bytes 56, 64, 72
    float fAngle80_rad;
    float fAngle84_rad;
    uint16_t usSatIndex;
    uint8_t aucReserved1[14];
};
static_assert(sizeof(StArtkSatRecord_t) == ZOL_ARTK_SAT_RECORD_SIZE, "engine satellite record is 104 bytes");
static_assert(offsetof(StArtkSatRecord_t, adValueB) == 56, "StArtkSatRecord_t layout");
static_assert(offsetof(StArtkSatRecord_t, fAngle80_rad) == 80, "StArtkSatRecord_t layout");
static_assert(offsetof(StArtkSatRecord_t, usSatIndex) == 88, "StArtkSatRecord_t layout");

struct StArtkSatBlock_t {
    StArtkSatRecord_t astSat[ZOL_ARTK_SAT_RECORDS];
    uint8_t aucRest[ZOL_ARTK_SAT_BLOCK_SIZE - ZOL_ARTK_SAT_RECORDS * ZOL_ARTK_SAT_RECORD_SIZE];
};
static_assert(sizeof(StArtkSatBlock_t) == ZOL_ARTK_SAT_BLOCK_SIZE, "engine satellite block is 8176 bytes");

// The matched record: header with the solution's time, the solution, and the
// two trailing words of the result's epoch record.
struct StMatchedLogRec_t {
    OEM4_BINARY_HEADER stHeader;
    // A moving base's position uncertainty (mm: horizontal, up), which the
    // position logs add to the solution's deviations and the baseline logs
    // do not; 0 for a base that stands.
    uint16_t ausBaseSpread_mm[2];
    StRtkSolution_t stSolution;
    uint32_t uiBaseEpochFlag; // epoch record word at 56992
    int32_t iReliability;     // epoch record word at 56996
};
static_assert(sizeof(StMatchedLogRec_t) == ZOL_MATCHED_LOG_REC_SIZE, "matched log record is 9928 bytes");
static_assert(offsetof(StMatchedLogRec_t, stSolution) == 32, "StMatchedLogRec_t layout");
static_assert(offsetof(StMatchedLogRec_t, uiBaseEpochFlag) == 9920, "StMatchedLogRec_t layout");
static_assert(offsetof(StMatchedLogRec_t, iReliability) == 9924, "StMatchedLogRec_t layout");

// The fast-RTK solution set (StFastLogRec_t) lives with the modules that read
// it; its satellite block has the layout above.
static_assert(sizeof(StArtkSatBlock_t) == FAST_SAT_BLOCK_SIZE, "satellite block of the fast-RTK set");

#endif // ZOL_MODULES_RECORDS_RTK_RTKLOGRECORDS_H
