// What the baseband intake asks of ZOLMain (log registry, bus, version and
// debug bookkeeping), and the context that points it at the environment.
#ifndef ZOL_MAIN_DISPATCH_BBINTAKEHOST_H
#define ZOL_MAIN_DISPATCH_BBINTAKEHOST_H

#include "main/bb/BBIntake.h"

struct StZolEnviroment_t;

class CZolMainBBHost : public IBBIntakeHost {
public:
    explicit CZolMainBBHost(StZolEnviroment_t* env) : m_pstEnv(env) {}
    virtual ~CZolMainBBHost() = default;

    void MarkLogChanged(uint32_t uiMsgId) override;
    int GetMinPeriod() override;
    void SendPpsMessage(const uint8_t* pucMsg, uint32_t uiSize) override;
    // The version bookkeeping of the timer module is not part of ZOLMain
    // yet; the version block is taken and dropped here until it is. Debug
    // messages go to both debug-information buffers.
    void SetBBVersion(const StBBVersionBlock_t& stVersion) override;
    void HandleDebugMessage(const uint8_t* pucMsg, uint32_t uiSize) override;

private:
    StZolEnviroment_t* m_pstEnv;
};

// Points the intake at the environment's records, stores and workspace.
void BuildBBIntakeContext(StZolEnviroment_t* env, IBBIntakeHost* host, StBBIntakeContext_t* ctx);

#endif // ZOL_MAIN_DISPATCH_BBINTAKEHOST_H
