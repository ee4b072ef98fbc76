// Records the heading module publishes: the per-station heading set kept in
// the module (solution, binary header and HEADING body) and the 656-byte
// heading output record its logs and those of the heading-output module
// format from. Every image starts with the set's 28-byte binary header.
#ifndef ZOL_MODULES_RECORDS_HEADING_HEADINGRECORDS_H
#define ZOL_MODULES_RECORDS_HEADING_HEADINGRECORDS_H

#include <cstddef>
#include <cstdint>

#include "common/device/Oem4Header.h"
#include "gnss/sollog/ArtkSolution.h"
#include "gnss/sollog/SolutionLogBodies.h"

// Station identifier of the receiver's own second antenna.
constexpr uint32_t HEADING_OWN_STATION = 999;

// The images follow their 28-byte headers without padding.
#pragma pack(push, 4)

// HEADING / HEADING2 image: header and the 44-byte heading body.
struct StHeadingImage_t {
    OEM4_BINARY_HEADER stHeader;
    StHeadingLogBody_t stBody;
};
static_assert(sizeof(StHeadingImage_t) == 72, "heading image is 72 bytes");
static_assert(offsetof(StHeadingImage_t, stBody) == 28, "StHeadingImage_t layout");

// ALIGNBSLNXYZ / ALIGNBSLNENU body. XYZ: X, Y, Z baseline and deviations;
// ENU: east, north, up baseline and east, north, up deviations.
struct StAlignBaselineBody_t {
    uint32_t uiSolStatus;    // from the HEADING body
    uint32_t uiPosType;      // from the HEADING body
    double   adBaseline_m[3];
    float    afStd_m[3];
    char     acRoverId[4];   // solution byte 660
    char     acBaseId[4];    // station identifier text of the HEADING body
    uint8_t  aucCounts[8];   // HEADING body bytes 36-43: counts, extended status, signal masks
};
static_assert(sizeof(StAlignBaselineBody_t) == 60, "baseline body is 60 bytes");
static_assert(offsetof(StAlignBaselineBody_t, adBaseline_m) == 8, "StAlignBaselineBody_t layout");
static_assert(offsetof(StAlignBaselineBody_t, afStd_m) == 32, "StAlignBaselineBody_t layout");
static_assert(offsetof(StAlignBaselineBody_t, acRoverId) == 44, "StAlignBaselineBody_t layout");
static_assert(offsetof(StAlignBaselineBody_t, acBaseId) == 48, "StAlignBaselineBody_t layout");
static_assert(offsetof(StAlignBaselineBody_t, aucCounts) == 52, "StAlignBaselineBody_t layout");

struct StAlignBaselineImage_t {
    OEM4_BINARY_HEADER    stHeader;
    StAlignBaselineBody_t stBody;
};
static_assert(sizeof(StAlignBaselineImage_t) == 88, "baseline image is 88 bytes");

// ALIGNDOP image: GDOP, PDOP, HDOP, HTDOP, TDOP, cut-off, count, 70 satellites.
struct StAlignDopImage_t {
    OEM4_BINARY_HEADER stHeader;
    StDopSatListBody_t stBody;
};
static_assert(sizeof(StAlignDopImage_t) == 336, "ALIGNDOP image is 336 bytes");

// The heading output record (record of every log of the heading and
// heading-output modules). Of stHeading / stHeading2 only the one of the
// result's station kind is filled (999: stHeading); the other keeps what it
// held before.
struct StHeadingOutput_t {
    StHeadingImage_t       stHeading;    // station 999
    StHeadingImage_t       stHeading2;   // other stations
    StAlignBaselineImage_t stBslnXyz;
    StAlignBaselineImage_t stBslnEnu;
    StAlignDopImage_t      stAlignDop;
};
static_assert(sizeof(StHeadingOutput_t) == 656, "heading output record is 656 bytes");
static_assert(offsetof(StHeadingOutput_t, stHeading2) == 72, "StHeadingOutput_t layout");
static_assert(offsetof(StHeadingOutput_t, stBslnXyz) == 144, "StHeadingOutput_t layout");
static_assert(offsetof(StHeadingOutput_t, stBslnEnu) == 232, "StHeadingOutput_t layout");
static_assert(offsetof(StHeadingOutput_t, stAlignDop) == 320, "StHeadingOutput_t layout");

// One heading set: the first 648 bytes of the solution, then the image.
struct StHeadingSet_t {
    uint8_t          aucSolution[648];
    StHeadingImage_t stImage;
};

#pragma pack(pop)
static_assert(sizeof(StHeadingSet_t) == 720, "heading set is 720 bytes");
static_assert(offsetof(StHeadingSet_t, stImage) == 648, "StHeadingSet_t layout");

#endif // ZOL_MODULES_RECORDS_HEADING_HEADINGRECORDS_H
