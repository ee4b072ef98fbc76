// CEventMgr: the processing module "Event". It owns the registrations of
// the event logs, forwards their LOG and UNLOG requests (and GPGGA's, whose
// period the event device needs) to the event device ZolEventDev and, while
// event output is on, sends the device the best solution of every due epoch.
// The event marks themselves are answered by the event device.
#ifndef ZOL_MODULES_EVENT_EVENTMGR_H
#define ZOL_MODULES_EVENT_EVENTMGR_H

#include <cstdint>

#include "main/base/module/ZolModule.h"

#define ZOL_EVENT_MODULE_ID 32
#define ZOL_EVENT_DEV_NAME "ZolEventDev"
#define ZOL_EVENT_SOLUTION_MSG_SIZE 236

class CEventMgr : public CZolModule {
public:
    CEventMgr() : m_uiSwitch(0) {}

    int Init(void*) override
    {
        m_uiSwitch = 0;
        return 0;
    }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    // Event marks reaching ZOLMain: 2 on a null argument, else 0.
    int HandleEventMsg(StZolEnviroment_t* env, const StBuf_t* msg);

    uint32_t Switch() const { return m_uiSwitch; }
    // The logs the event device sends itself (the event marks).
    static bool DeviceSendsLog(uint32_t logId);

private:
    uint32_t m_uiSwitch; // CONFIG EVENT: 1 sends the solution each due epoch
};

#endif // ZOL_MODULES_EVENT_EVENTMGR_H
