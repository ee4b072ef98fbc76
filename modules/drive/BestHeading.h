// CLogBestHeading: offers the receiver's current heading, taken from the
// heading module's HEADING log image, to the heading sentences each epoch;
// their handlers gather the rest themselves.
#ifndef ZOL_MODULES_DRIVE_BESTHEADING_H
#define ZOL_MODULES_DRIVE_BESTHEADING_H

#include <cstdint>

#include "modules/records/drive/HeadingRecord.h"
#include "main/base/module/ZolModule.h"

class CLogBestHeading : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

#endif // ZOL_MODULES_DRIVE_BESTHEADING_H
