// Converters from the PVT manager's solution set to the bodies of the
// position, velocity, DOP and error-ellipse outputs, the position averager
// of a base-station survey and the local-offset step of a geodetic
// position. Free functions on caller-owned buffers; a null pointer makes
// them do nothing.
#ifndef ZOL_LOGS_CONVERT_SOLUTIONCONVERTERS_H
#define ZOL_LOGS_CONVERT_SOLUTIONCONVERTERS_H

#include <cstdint>

#include "common/device/Oem4Header.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "engines/pvt/solution/PvtRecords.h"

// A fixed position and a solution closer than this (m) report the fixed one.
constexpr double FIXED_REPORT_RADIUS_M = 1000.0;
// Farther than this (m) from the fixed position, the status is a warning.
constexpr double FIXED_WARNING_RADIUS_M = 50.0;

// Position body of the single-point solution with the fixed-position rules.
// The differential age of a PSRDIFF solution comes from the newest base
// epoch time (week x 604800 + seconds); the first form reads it from the
// log context.
void FillPositionRecord(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet);
void FillPositionRecordAt(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet, double dNewestBase_s);

// The same body for the pseudorange solution, without fixed-position rules.
void FillPseudorangePositionRecord(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet);
void FillPseudorangePositionRecordAt(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet,
                                     double dNewestBase_s);

void FillVelocityRecord(StVelocityStatus_t* pstBody, const StPvtSolutionSet_t* pstSet);
void FillDopRecord(StDopRecord_t* pstBody, const StPvtSolutionSet_t* pstSet);

// Range-residual RMS, semi-major and semi-minor deviation, orientation.
void FillErrorEllipseRecord(float* pfOut4, const StPvtSolutionSet_t* pstSet);

// Horizontal speed of (first, second) in cm/s in the high half, the
// vertical speed in cm/s in the low half; both saturate at 0 below.
uint32_t PackSpeedWord(float fFirst, float fSecond, float fVertical);

// One inverse-variance averaging step; 1 once the duration is reached.
int UpdatePositionAverage(const StPvtResult_t* pstResult, StPosAverage_t* pstState, int iDuration_s,
                          double dStep_s);

// Shifts a geodetic position (latitude, longitude in rad, height in m) by
// north, east and up metres; the north and east offsets are replaced by the
// latitude and longitude steps.
void ApplyLocalOffset(double adOffset[3], const double adPos[3], double adOut[3]);

struct StBestSolution_t;

// What GetStationPositionXYZ keeps between epochs to carry the position of a
// moving receiver from its solution's epoch to the current one (caller-owned,
// zero to start).
struct StStationMotion_t {
    uint32_t uiValid;
    uint16_t usWeek;
    uint16_t usPad;
    double dTime_s;                // whole seconds of the newest velocity block
    StVelocityStatus_t stCur;
    StVelocityStatus_t stPrev;
    double adRate_mps2[3];         // north, east, up rates of the velocity
    double adSpeed_mps[3];         // a velocity term nothing sets (0)
    uint32_t auiReserved[(160 - 16 - 2 * sizeof(StVelocityStatus_t) - 48) / 4];
};
static_assert(sizeof(StStationMotion_t) == 160, "motion state is 160 bytes");

// The receiver's position for the base-station log and the correction
// encoder: the best solution's position block (latitude, longitude in rad,
// ellipsoidal height in m = height above the geoid + undulation), carried to
// the epoch of `header` while the receiver moves. 0 done, 1 for a null pointer.
int GetStationPositionXYZ(const OEM4_BINARY_HEADER* header, const StBestSolution_t* best, StStationMotion_t* state,
                          double adOut[3]);

#endif // ZOL_LOGS_CONVERT_SOLUTIONCONVERTERS_H
