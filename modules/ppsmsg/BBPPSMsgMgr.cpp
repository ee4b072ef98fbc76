#include "modules/ppsmsg/BBPPSMsgMgr.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "common/util/zol_util.h"

namespace {

constexpr uint32_t kBBPPSMSGB = 11592;
constexpr uint32_t kBBPPSMSGA = 11593;

} // namespace

int CBBPPSMSGMgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0 || m_pclComm == nullptr) return 2;
    OnLogCommand(env, msg, size);
    return 0;
}

int CBBPPSMSGMgr::OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int)
{
    return m_pclComm != nullptr ? 0 : 2;
}

int CBBPPSMSGMgr::HandlePPSMsg(StZolEnviroment_t* env, const StBuf_t* msg)
{
    if (env == nullptr || msg == nullptr) return 2;
    // Only the bytes that arrived are taken; the rest of the record is 0.
    size_t uBody = msg->uiSize > ZOL_BUF_HEADER_SIZE ? msg->uiSize - ZOL_BUF_HEADER_SIZE : 0;
    memset(m_aucRecord, 0, sizeof(m_aucRecord));
    memcpy(m_aucRecord, ZolBufBody(msg), uBody < sizeof(m_aucRecord) ? uBody : sizeof(m_aucRecord));
    env->clLogRegistry.SetOnChangedById(kBBPPSMSGB, true);
    env->clLogRegistry.SetOnChangedById(kBBPPSMSGA, true);
    SendLogData(env->acSendBuffer, &env->stHeaderTemplate, m_aucRecord, ZOL_BBPPS_RECORD_SIZE);
    return 0;
}
