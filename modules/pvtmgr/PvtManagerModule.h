// What the two PVT manager modules share as modules: a fixed output period
// of one second, and ONCHANGED logs considered once per second.
#ifndef ZOL_MODULES_PVTMGR_PVTMANAGERMODULE_H
#define ZOL_MODULES_PVTMGR_PVTMANAGERMODULE_H

#include <cstdint>

#include "main/base/module/ZolModule.h"

class CPvtManagerModule : public CZolModule {
public:
    int Init(void*) override
    {
        usFixedPeriod = 1000;
        usOutputPeriod = 1000;
        SetPeriodSlots(1000);
        return 0;
    }
    // A whole second with one of the module's logs requested ONCHANGED makes
    // the epoch due.
    int IsSuppressed(uint32_t ms, const OEM4_BINARY_HEADER*) override
    {
        return ms % 1000 == 0 && iOnChanged != 0 ? 1 : 0;
    }
};

#endif // ZOL_MODULES_PVTMGR_PVTMANAGERMODULE_H
