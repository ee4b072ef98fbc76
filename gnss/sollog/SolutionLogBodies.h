// Binary bodies of the position, velocity, heading, DOP and RTK-data logs,
// and the fillers that build them from the engines' solution records. The
// formatters add header and CRC. Every body is zeroed before it is filled.
#ifndef GNSS_SOLLOG_SOLUTIONLOGBODIES_H
#define GNSS_SOLLOG_SOLUTIONLOGBODIES_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/chan/EpochRec.h"
#include "gnss/sollog/ArtkSolution.h"
#include "gnss/constants/GnssConstants.h"

constexpr uint32_t SOLLOG_DATUM_WGS84 = 61;
constexpr int SOLLOG_DOP_SATS = 70;
constexpr int SOLLOG_RTKDATA_ENTRIES = 70;
constexpr uint32_t SOLLOG_REFERENCE_KIND = 20;  // kind of the per-group reference entries

#pragma pack(push, 4)

// 72-byte position body.
struct StPositionLogBody_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    double dLat_deg;
    double dLon_deg;
    double dHeight_m;
    float fUndulation_m;
    uint32_t uiDatum;
    float afStd_m[3];        // latitude, longitude, height
    char acStationId[4];     // decimal text, zero-terminated when shorter than 4
    float fDiffAge_s;
    float fSolAge_s;
    uint8_t ucTracked;
    uint8_t ucInSolution;
    uint8_t ucSecondCount;
    uint8_t ucMultiFreq;
    uint8_t ucReserved;
    uint8_t ucExtSolStatus;
    uint8_t ucSignalMaskHigh;
    uint8_t ucSignalMaskLow;
};

// 44-byte velocity body.
struct StVelocityLogBody_t {
    uint32_t uiSolStatus;
    uint32_t uiVelType;
    float fLatency_s;
    float fAge_s;
    double dHorSpeed_mps;
    double dTrack_deg;
    double dVertSpeed_mps;
    float fReserved;
};

// 44-byte heading body.
struct StHeadingLogBody_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    float fBaselineLen_m;
    float fHeading_deg;
    float fPitch_deg;
    float fReserved;
    float fHeadingStd_deg;
    float fPitchStd_deg;
    char acStationId[4];
    uint8_t ucTracked;
    uint8_t ucInSolution;
    uint8_t ucInSolution2;
    uint8_t ucMultiFreq;
    uint8_t ucSolAge_s;
    uint8_t ucExtSolStatus;
    uint8_t ucSignalMaskHigh;
    uint8_t ucSignalMaskLow;
};

// 308-byte DOP and satellite-list body.
struct StDopSatListBody_t {
    float fGdop;
    float fPdop;
    float fHdop;
    float fHtdop;
    float fTdop;
    float fElevMask_deg;
    uint32_t uiSatCount;
    uint32_t auSat[SOLLOG_DOP_SATS];
};

// 12-byte satellite entry of the RTK data body.
struct StRtkDataEntry_t {
    uint32_t uiSatIndex;
    uint32_t uiKind;
    float fValue;
};

// 948-byte RTK data body.
struct StRtkDataLogBody_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    uint32_t uiExtStatus;
    uint8_t aucCount[4];
    uint8_t ucReserved0;
    uint8_t ucExtSolStatus;
    uint8_t ucSignalMaskHigh;
    uint8_t ucSignalMaskLow;
    uint8_t ucSearcher;           // always 5
    uint8_t aucReserved1[7];
    uint32_t auCov[9];            // the solution's nine covariance words, bit for bit
    uint8_t aucReserved2[36];
    uint32_t uiRefSat;
    uint32_t uiEntryCount;
    StRtkDataEntry_t astEntry[SOLLOG_RTKDATA_ENTRIES];
};

#pragma pack(pop)

static_assert(sizeof(StPositionLogBody_t) == 72, "position body is 72 bytes");
static_assert(offsetof(StPositionLogBody_t, dLat_deg) == 8, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, dHeight_m) == 24, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, fUndulation_m) == 32, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, uiDatum) == 36, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, afStd_m) == 40, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, acStationId) == 52, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, fDiffAge_s) == 56, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, fSolAge_s) == 60, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, ucTracked) == 64, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, ucReserved) == 68, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, ucExtSolStatus) == 69, "StPositionLogBody_t layout");
static_assert(offsetof(StPositionLogBody_t, ucSignalMaskLow) == 71, "StPositionLogBody_t layout");

static_assert(sizeof(StVelocityLogBody_t) == 44, "velocity body is 44 bytes");
static_assert(offsetof(StVelocityLogBody_t, fLatency_s) == 8, "StVelocityLogBody_t layout");
static_assert(offsetof(StVelocityLogBody_t, fAge_s) == 12, "StVelocityLogBody_t layout");
static_assert(offsetof(StVelocityLogBody_t, dHorSpeed_mps) == 16, "StVelocityLogBody_t layout");
static_assert(offsetof(StVelocityLogBody_t, dTrack_deg) == 24, "StVelocityLogBody_t layout");
static_assert(offsetof(StVelocityLogBody_t, dVertSpeed_mps) == 32, "StVelocityLogBody_t layout");
static_assert(offsetof(StVelocityLogBody_t, fReserved) == 40, "StVelocityLogBody_t layout");

static_assert(sizeof(StHeadingLogBody_t) == 44, "heading body is 44 bytes");
static_assert(offsetof(StHeadingLogBody_t, fBaselineLen_m) == 8, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, fReserved) == 20, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, fHeadingStd_deg) == 24, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, acStationId) == 32, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, ucTracked) == 36, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, ucSolAge_s) == 40, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, ucExtSolStatus) == 41, "StHeadingLogBody_t layout");
static_assert(offsetof(StHeadingLogBody_t, ucSignalMaskHigh) == 42, "StHeadingLogBody_t layout");

static_assert(sizeof(StDopSatListBody_t) == 308, "DOP body is 308 bytes");
static_assert(offsetof(StDopSatListBody_t, fHtdop) == 12, "StDopSatListBody_t layout");
static_assert(offsetof(StDopSatListBody_t, fElevMask_deg) == 20, "StDopSatListBody_t layout");
static_assert(offsetof(StDopSatListBody_t, uiSatCount) == 24, "StDopSatListBody_t layout");
static_assert(offsetof(StDopSatListBody_t, auSat) == 28, "StDopSatListBody_t layout");

static_assert(sizeof(StRtkDataEntry_t) == 12, "RTK data entry is 12 bytes");
static_assert(sizeof(StRtkDataLogBody_t) == 948, "RTK data body is 948 bytes");
static_assert(offsetof(StRtkDataLogBody_t, uiExtStatus) == 8, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, aucCount) == 12, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, ucExtSolStatus) == 17, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, ucSignalMaskHigh) == 18, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, ucSearcher) == 20, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, auCov) == 28, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, uiRefSat) == 100, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, uiEntryCount) == 104, "StRtkDataLogBody_t layout");
static_assert(offsetof(StRtkDataLogBody_t, astEntry) == 108, "StRtkDataLogBody_t layout");

// Position type of an RTK solution kind 1..17; 0 for any other kind.
uint32_t RtkKindToPosType(unsigned uKind);

// Position body from the RTK solution of an epoch record (status 0, no ages).
void FillBaseStationLogRec(StPositionLogBody_t& stBody, const StEpochRec_t& stRec);
void FillBaseStationLogRec(StPositionLogBody_t& stBody, const StRtkSolution_t& stSol);
// Position body from an engine solution; returns the length of the station
// identifier text.
int FillPositionLogRec(StPositionLogBody_t& stBody, const StArtkSolution_t& stSol);
// Velocity body from an engine solution.
void FillRtkVelLogRec(StVelocityLogBody_t& stBody, const StArtkSolution_t& stSol);
// Heading body from the heading engine's solution; returns the length of the
// station identifier text.
int FillHeadingLogRec(StHeadingLogBody_t& stBody, const StArtkSolution_t& stSol);
// DOP and satellite-list body from an engine solution: only the elevation
// cut-off when the solution is not computed; at most 70 satellites.
void FillDopSatListRec(StDopSatListBody_t& stBody, const StArtkSolution_t& stSol);
// RTK data body from an epoch record: one entry per solution satellite, then
// a reference entry per active group with a reference satellite, at most 70.
void FillRtkDataLogRec(StRtkDataLogBody_t& stBody, const StEpochRec_t& stRec);
void FillRtkDataLogRec(StRtkDataLogBody_t& stBody, const StRtkSolution_t& stSol);

// The station identifier field: the decimal text of (identifier mod 10000),
// zero-terminated when shorter than the field. Returns the text's length.
int FormatStationIdField(char acField[4], uint32_t uiStationId);

#endif
