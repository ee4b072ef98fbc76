// Solution record of the in-process RTK and heading engines, also the layout
// of the PVT managers' solution holder. Logged whole, so fixed to the byte:
// 800 bytes, little-endian, natural alignment. Bytes 600 to 799 differ
// between the RTK engine and the heading engine.
#ifndef GNSS_SOLLOG_ARTKSOLUTION_H
#define GNSS_SOLLOG_ARTKSOLUTION_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int ARTK_SAT_LIST = 70;

// RTK engine part from byte 600.
struct StArtkExtra_t {
    float fEllipseMajor_m;
    float fEllipseMinor_m;
    float fEllipseOrient_deg;
    uint8_t aucReserved0[28];
    double adPosCov[9];        // ECEF position covariance, row by row, m^2
    double adVelCov[9];        // ECEF velocity covariance, row by row
    double dSigma0;            // unit-weight standard deviation of the residuals
    uint16_t usGoodCount;      // consecutive computed solutions, up to 256
    uint16_t usGoodVelCount;   // the same with a velocity
    uint8_t aucReserved1[4];
};
static_assert(sizeof(StArtkExtra_t) == 200, "RTK engine part is 200 bytes");
static_assert(offsetof(StArtkExtra_t, adPosCov) == 40, "StArtkExtra_t layout");
static_assert(offsetof(StArtkExtra_t, dSigma0) == 184, "StArtkExtra_t layout");

// Heading engine part from byte 600.
struct StHeadingExtra_t {
    double adBaselineNeu_m[3];   // baseline north, east, up in the base's local frame
    float fBaselineLen_m;
    float fHeading_deg;          // 0-360
    float fPitch_deg;
    float fHeadingStd_deg;
    float fPitchStd_deg;
    uint8_t aucReserved[156];
};
static_assert(sizeof(StHeadingExtra_t) == 200, "heading engine part is 200 bytes");
static_assert(offsetof(StHeadingExtra_t, fBaselineLen_m) == 24, "StHeadingExtra_t layout");
static_assert(offsetof(StHeadingExtra_t, fPitchStd_deg) == 40, "StHeadingExtra_t layout");

struct StArtkSolution_t {
    uint16_t usWeek;
    uint8_t aucReserved0[6];
    double dSecOfWeek;
    uint32_t uiStationId;        // base or reference station identifier
    int32_t iStatus;             // 0 computed, 1 not computed
    int32_t iAmbType;            // ambiguity type of the solution
    uint32_t uiMode;             // mode word; 5 sets the extended status bit
    uint32_t uiPosType;
    uint16_t ausRefSat[4];       // GPS, GLONASS, Galileo group, BDS; 0 none
    uint16_t usListCount;        // non-reference satellites listed
    uint16_t ausList[ARTK_SAT_LIST];
    uint16_t ausGroupMultiFreq[4];
    uint16_t ausGroupListed[4];
    uint16_t usRefGroups;
    uint8_t aucReserved1[4];
    double adVector_m[3];        // RTK: ECEF change from the reference; heading: ECEF baseline
    float afStdNeu_m[3];         // latitude (north), longitude (east), height (up) directions
    float afStdXyz_m[3];
    double dLat;                 // rad
    double dLon;                 // rad
    double dHeight;              // m
    double dX;                   // ECEF, m
    double dY;
    double dZ;
    float fGdop;
    float fPdop;
    float fHdop;
    float fVdop;
    float fTdop;
    uint16_t usTracked;          // satellites tracked
    uint16_t usMultiFreq;        // satellites used with multi-frequency observations
    uint16_t usUsed;             // satellites used; also the count of ausUsed
    uint16_t ausUsed[ARTK_SAT_LIST];
    uint8_t aucReserved2[2];
    float fDiffAge_s;
    float fSolAge_s;
    int32_t iVelStatus;          // second status word: 0 computed
    int32_t iVelType;            // RTK kind of the velocity, 1..17
    float fVelLatency_s;
    uint8_t aucReserved3[4];
    double adVelXyz_mps[3];
    double adVelNeu_mps[3];
    float afVelStdXyz_mps[3];
    float afVelStdNeu_mps[3];
    double dHorSpeed_mps;
    double dVertSpeed_mps;
    double dTrack_deg;           // 0-360
    uint32_t uiSignalMask;       // the log bodies carry its low 16 bits
    float fElevMask_deg;
    union {
        StArtkExtra_t stArtk;
        StHeadingExtra_t stHeading;
    };
};
static_assert(sizeof(StArtkSolution_t) == 800, "engine solution is 800 bytes");
static_assert(offsetof(StArtkSolution_t, dSecOfWeek) == 8, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, uiStationId) == 16, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, iStatus) == 20, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, iAmbType) == 24, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, uiMode) == 28, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, uiPosType) == 32, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, ausRefSat) == 36, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, usListCount) == 44, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, ausList) == 46, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, ausGroupMultiFreq) == 186, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, ausGroupListed) == 194, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, usRefGroups) == 202, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, adVector_m) == 208, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, afStdNeu_m) == 232, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, afStdXyz_m) == 244, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dLat) == 256, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dLon) == 264, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dHeight) == 272, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dX) == 280, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fGdop) == 304, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fPdop) == 308, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fHdop) == 312, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fTdop) == 320, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, usTracked) == 324, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, usMultiFreq) == 326, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, usUsed) == 328, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, ausUsed) == 330, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fDiffAge_s) == 472, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fSolAge_s) == 476, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, iVelStatus) == 480, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, iVelType) == 484, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fVelLatency_s) == 488, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, adVelXyz_mps) == 496, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, adVelNeu_mps) == 520, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, afVelStdXyz_mps) == 544, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, afVelStdNeu_mps) == 556, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dHorSpeed_mps) == 568, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dVertSpeed_mps) == 576, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, dTrack_deg) == 584, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, uiSignalMask) == 592, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, fElevMask_deg) == 596, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, stArtk) == 600, "StArtkSolution_t layout");
static_assert(offsetof(StArtkSolution_t, stHeading) == 600, "StArtkSolution_t layout");
static_assert(std::is_trivially_copyable<StArtkSolution_t>::value, "StArtkSolution_t is a plain record");

#endif
