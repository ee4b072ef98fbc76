// CLogTriggerEphem: the module ("LogTriggerEphem", identifier 4) that owns
// the broadcast navigation-data logs. Each due epoch it runs its ONCE,
// ONCHANGED and ONTIME passes: for every log with subscribing ports it builds
// one record per satellite (or slot, or parameter set) the trigger selects,
// calls the log's handler and sends what it wrote to the port.
#ifndef ZOL_MODULES_NAVDATA_LOGTRIGGEREPHEM_H
#define ZOL_MODULES_NAVDATA_LOGTRIGGEREPHEM_H

#include <cstdint>

#include "main/base/module/ZolModule.h"

class CLogTriggerEphem : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    int OutputOnce(StZolEnviroment_t* env);
    int OutputOnChanged(StZolEnviroment_t* env);
    int OutputOnTime(StZolEnviroment_t* env);

    // One family's output for the listed ports: 0, or 2 for a missing
    // environment, log entry or epoch header.
    int OutputFamily(int trigger, StLogOutPort_t* ports, int count, StZolEnviroment_t* env,
                     const StLogTypeEntry_t* entry, const OEM4_BINARY_HEADER* epochHeader);

    // 1 once a coarse-time epoch produced output, until the next fine one.
    uint32_t CoarseTimeLatch() const { return m_uiCoarseLatch; }
    // 1 until the first ONCHANGED pass reached IONUTCA or IONUTCB.
    uint32_t IonoSkip() const { return m_uiIonoSkip; }

private:
    enum EPass { Pass_Once, Pass_OnChanged, Pass_OnTime };
    int RunPass(StZolEnviroment_t* env, EPass pass);
    void SendOutput(StZolEnviroment_t* env, const StLogOutPort_t& port, int outLen);

    // Ports the ONCE pass of this epoch served per log: the ONCHANGED pass of
    // the same epoch leaves them out, so a LOG ... ONCHANGED (which also asks
    // once) gives a new ephemeris once, not twice.
    struct StServed_t {
        int  iLogIndex;
        char szPort[32];
    };
    bool ServedOnce(int logIndex, const StLogOutPort_t& port) const;

    uint32_t   m_uiCoarseLatch = 0;
    uint32_t   m_uiIonoSkip = 1;
    StServed_t m_astServed[ZOL_LOG_PORTS_MAX] = {};
    int        m_iServed = 0;
};

#endif // ZOL_MODULES_NAVDATA_LOGTRIGGEREPHEM_H
