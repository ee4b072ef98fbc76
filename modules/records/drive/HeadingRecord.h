// StHeadingRecord_t: the receiver's current heading as the heading module's
// HEADING log image, which CLogBestHeading offers the heading sentences each
// epoch.
#ifndef ZOL_MODULES_RECORDS_DRIVE_HEADINGRECORD_H
#define ZOL_MODULES_RECORDS_DRIVE_HEADINGRECORD_H

#include <cstddef>
#include <cstdint>

#include "common/device/Oem4Header.h"

#define ZOL_HEADING_RECORD_SIZE 77
#define ZOL_HEADING_LOG_SIZE 72 // HEADING header and body

// The heading record: heading (-1 when none), signal mask, then the HEADING
// log image (28-byte header, 44-byte body).
#pragma pack(push, 1)
struct StHeadingRecord_t {
    float fHeading_deg;
    uint8_t ucSignalMask;
    OEM4_BINARY_HEADER stHeader;
    uint8_t aucBody[44];
};
#pragma pack(pop)
static_assert(sizeof(StHeadingRecord_t) == ZOL_HEADING_RECORD_SIZE, "heading record is 77 bytes");
static_assert(offsetof(StHeadingRecord_t, stHeader) == 5, "StHeadingRecord_t layout");
static_assert(offsetof(StHeadingRecord_t, aucBody) == 33, "StHeadingRecord_t layout");

#endif // ZOL_MODULES_RECORDS_DRIVE_HEADINGRECORD_H
