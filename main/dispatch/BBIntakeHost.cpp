/*
 * Connects the baseband intake to the environment in two ways: a host object that forwards the
 * intake's requests to the environment's members, and a context filled with pointers to its
 * records. Nothing is copied, so the intake works directly on the live data, and both the
 * environment and the host must outlive the context's use.
 */
#include "main/dispatch/BBIntakeHost.h"

#include "main/dispatch/ZolMain.h"
#include "main/env/ZolEnvironment.h"

void CZolMainBBHost::MarkLogChanged(uint32_t uiMsgId)
{
    m_pstEnv->clLogRegistry.SetOnChangedById(uiMsgId, true);
}

int CZolMainBBHost::GetMinPeriod()
{
    return static_cast<int>(m_pstEnv->clLogRegistry.GetMinPeriod());
}

void CZolMainBBHost::SendPpsMessage(const uint8_t* pucMsg, uint32_t uiSize)
{
    // With no bus object the message is dropped silently, and the caller is not told.
    if (m_pstEnv->pclZolComm != nullptr) {
        m_pstEnv->pclZolComm->Send(ZOL_MAIN_DEVICE_NAME, ECommType_Data, reinterpret_cast<const char*>(pucMsg),
                                   uiSize);
    }
}

void CZolMainBBHost::SetBBVersion(const StBBVersionBlock_t& stVersion)
{
    m_pstEnv->clLogTriggerTimer.SetBBVersion(&stVersion);
}

void CZolMainBBHost::HandleDebugMessage(const uint8_t* pucMsg, uint32_t uiSize)
{
    // Each buffer handles the same message, and all share the one debug text record.
    for (StDebugInfoBuffer_t& b : m_pstEnv->astDebugInfo)
        DebugInfoBufferHandleMessage(&b, pucMsg, uiSize, &m_pstEnv->stBBDebugText);
}

void BuildBBIntakeContext(StZolEnviroment_t* env, IBBIntakeHost* host, StBBIntakeContext_t* ctx)
{
    ctx->pstEpochAnt1 = &env->stRangeEpoch;
    // Further epochs count from the second antenna, so element 0 is antenna 2 and element 1 is
    // antenna 3.
    ctx->pstEpochAnt2 = &env->astFurtherEpoch[0];
    ctx->pstEpochAnt3 = &env->astFurtherEpoch[1];
    ctx->pstNav = &env->stNavStores;
    ctx->pstRecords = &env->stBBRecords;
    ctx->pstDebugText = &env->stBBDebugText;
    ctx->piLeapSeconds = &env->iLeapSeconds;
    ctx->pstSignalMask = &env->stSignalMask;
    ctx->pstVisTable = env->astSatVis;
    ctx->piDualAntennaMode = &env->iDualAntennaMode;
    ctx->piCurrentBBPeriod = &env->iCurrentBBPeriod;
    ctx->pucSystemRecord = reinterpret_cast<const uint8_t*>(&env->stSystemRecord);
    ctx->pstHeaderTemplate = &env->stHeaderTemplate;
    ctx->pHost = host;
    ctx->pstMsgList = &env->stBBMsgList;
    ctx->pstShiftCache = &env->stBBShiftCache;
    // Static because the context keeps its address after this function returns. Every context
    // built here shares these line objects, and building another does not reset them.
    static RepeatedLine s_zeroRange;
    ctx->pstZeroRangeLine = &s_zeroRange;
    static RepeatedLine s_otherTime, s_otherTimeIono;
    ctx->pstOtherTimeLine = &s_otherTime;
    ctx->pstOtherTimeIonoLine = &s_otherTimeIono;
    static RepeatedLine s_clockRef;
    ctx->pstClockRefLine = &s_clockRef;
}
