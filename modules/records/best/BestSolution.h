// The best-solution record: what the receiver reports as its solution of an
// epoch, built once per handled epoch by the best-solution module and read
// by the best position and velocity logs, the NMEA sentences, the compact
// frames and the heading logs. The environment keeps a copy in the same
// layout (BestSolutionCopy) for the modules and logs that do not get the
// record handed to them. StPvtSolution_t inside it is the solution message
// the event device takes.
//
// The record crosses no process, but its layout is the one the logs and the
// event path read by offset; it is packed and pinned. Where the board keeps
// a pointer the record keeps a 32-bit reference (the record is 840 bytes on
// a 64-bit machine too): BestSolutionEpoch() resolves it.
#ifndef ZOL_MODULES_RECORDS_BEST_BESTSOLUTION_H
#define ZOL_MODULES_RECORDS_BEST_BESTSOLUTION_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/device/Oem4Header.h"
#include "gnss/obs/ObsRecords.h"
#include "engines/pvt/solution/PvtRecords.h"

// Which solution filled the record.
enum EBestSource_t : uint32_t {
    BEST_SOURCE_FAST_RTK = 0,
    BEST_SOURCE_SINGLE_POINT = 1, // single point or TDIF
    BEST_SOURCE_NONE = 2,
};

// The observation epoch a record belongs to.
enum EBestEpochRef_t : uint32_t {
    BEST_EPOCH_NONE = 0,
    BEST_EPOCH_PRIMARY = 1, // the environment's current observation epoch
    BEST_EPOCH_SECOND_ANTENNA = 2, // the second antenna's observation epoch
};

constexpr uint16_t PVT_SOLUTION_MSG_ID = 11594;
constexpr uint16_t PVT_SOLUTION_BODY_LEN = 156;

#pragma pack(push, 1)

// ECEF block: body of the BESTXYZ log.
struct StBestXyz_t {
    uint32_t uiPosStatus;
    uint32_t uiPosType;
    double adPos_m[3];
    float afPosStd_m[3];
    uint32_t uiVelStatus;
    uint32_t uiVelType;
    double adVel_mps[3];
    float afVelStd_mps[3];
    char acStationId[4];
    float fVelLatency_s;
    float fDiffAge_s;
    float fSolAge_s;
    uint8_t ucTracked;
    uint8_t ucUsed;
    uint8_t ucSigCount1;
    uint8_t ucSigCount2;
    uint8_t ucReserved;
    uint8_t ucExtStatus;
    uint8_t ucGalBdsMask;
    uint8_t ucGpsGloMask;
};

// Body of the solution message sent to the event device.
struct StPvtSolutionBody_t {
    uint32_t uiPosStatus;
    uint32_t uiVelStatus;
    uint32_t uiPosType;
    double adPos_m[3];      // ECEF
    double adVel_mps[3];    // ECEF
    float afPosCov[9];      // m^2, row by row
    float afVelCov[9];
    uint32_t uiDatum;       // 61
    char acStationId[4];
    float fDiffAge_s;
    float fSolAge_s;
    uint8_t ucTracked;
    uint8_t ucUsed;
    uint8_t aucZero[6];
};

// The solution message: the epoch's binary header and the body.
struct StPvtSolution_t {
    OEM4_BINARY_HEADER stHeader;
    StPvtSolutionBody_t stBody;
};

struct StBestSolution_t {
    uint32_t uiEpochRef;            // 0: EBestEpochRef_t
    uint32_t uiGgaNameRef;          // 4: 0 here; set by the single-constellation modules
    uint16_t usWeek;                // 8
    uint16_t usPad10;
    uint32_t uiMs;                  // 12
    uint32_t uiSource;              // 16: EBestSource_t
    StPositionStatus_t stPos;       // 20: BESTPOS body
    StPositionStatus_t stPos1;      // 92: BESTPOS1 body
    StVelocityStatus_t stVel;       // 164: BESTVEL body
    StDopRecord_t stDop;            // 208
    float afEllipse[4];             // 516: residual RMS, semi-major, semi-minor std, orientation
    StBestXyz_t stXyz;              // 532: BESTXYZ body
    uint32_t uiPropagated;          // 644: always 0
    uint32_t uiTdifUsed;            // 648
    uint32_t uiPropagationCount;    // 652: always 0
    StPvtSolution_t stPvtSolution;  // 656
};

#pragma pack(pop)

static_assert(sizeof(StBestXyz_t) == 112, "ECEF block is 112 bytes");
static_assert(offsetof(StBestXyz_t, adPos_m) == 8, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, afPosStd_m) == 32, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, uiVelStatus) == 44, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, uiVelType) == 48, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, adVel_mps) == 52, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, afVelStd_mps) == 76, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, acStationId) == 88, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, fVelLatency_s) == 92, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, fDiffAge_s) == 96, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, fSolAge_s) == 100, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, ucTracked) == 104, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, ucExtStatus) == 109, "StBestXyz_t layout");
static_assert(offsetof(StBestXyz_t, ucGpsGloMask) == 111, "StBestXyz_t layout");

static_assert(sizeof(StPvtSolutionBody_t) == 156, "solution message body is 156 bytes");
static_assert(offsetof(StPvtSolutionBody_t, uiPosType) == 8, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, adPos_m) == 12, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, adVel_mps) == 36, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, afPosCov) == 60, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, afVelCov) == 96, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, uiDatum) == 132, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, acStationId) == 136, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, fDiffAge_s) == 140, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, fSolAge_s) == 144, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, ucTracked) == 148, "StPvtSolutionBody_t layout");
static_assert(offsetof(StPvtSolutionBody_t, ucUsed) == 149, "StPvtSolutionBody_t layout");
static_assert(sizeof(StPvtSolution_t) == 184, "StPvtSolution_t is 184 bytes");

static_assert(sizeof(StBestSolution_t) == 840, "StBestSolution_t is 840 bytes");
static_assert(offsetof(StBestSolution_t, uiGgaNameRef) == 4, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, usWeek) == 8, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, uiMs) == 12, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, uiSource) == 16, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stPos) == 20, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stPos1) == 92, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stVel) == 164, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stDop) == 208, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, afEllipse) == 516, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stXyz) == 532, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, uiPropagated) == 644, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, uiTdifUsed) == 648, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, uiPropagationCount) == 652, "StBestSolution_t layout");
static_assert(offsetof(StBestSolution_t, stPvtSolution) == 656, "StBestSolution_t layout");
static_assert(std::is_trivially_copyable<StBestSolution_t>::value, "plain record");

// A record in its initial state: every status word 1 (no solution), source
// 2, everything else 0.
inline void InitBestSolution(StBestSolution_t* rec)
{
    if (rec == nullptr) return;
    memset(rec, 0, sizeof *rec);
    rec->uiSource = BEST_SOURCE_NONE;
    rec->stPos.uiSolStatus = 1;
    rec->stPos1.uiSolStatus = 1;
    rec->stVel.uiSolStatus = 1;
    rec->stXyz.uiPosStatus = 1;
    rec->stXyz.uiVelStatus = 1;
    rec->stPvtSolution.stBody.uiPosStatus = 1;
    rec->stPvtSolution.stBody.uiVelStatus = 1;
}

// The observation epoch a record refers to (its binary header opens it);
// null when it refers to none.
const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t* rec);

// The environment's copy of the latest record (the fields the module copies;
// see CLogBestStaInfo). Never null.
const StBestSolution_t* BestSolutionCopy();

#endif // ZOL_MODULES_RECORDS_BEST_BESTSOLUTION_H
