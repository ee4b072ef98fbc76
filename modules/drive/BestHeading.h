// CLogBestHeading: offers the receiver's current heading, taken from the
// heading module's HEADING log image, to the heading sentences each epoch;
// their handlers gather the rest themselves.
#ifndef ZOL_MODULES_DRIVE_BESTHEADING_H
#define ZOL_MODULES_DRIVE_BESTHEADING_H

#include <cstdint>

#include "module/ZolModule.h"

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

class CLogBestHeading : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

#endif // ZOL_MODULES_DRIVE_BESTHEADING_H
