// STAND-IN modules: the named handlers the main device calls.
#include "standin/StandinModules.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "util/zol_util.h"

namespace {

constexpr uint32_t kBBPPSMSGB = 11592;
constexpr uint32_t kBBPPSMSGA = 11593;
constexpr int kResultTimeoutMs = 600000;

} // namespace

int CEventMgr::HandleEventMsg(StZolEnviroment_t* env, const StBuf_t* msg)
{
    return env == nullptr || msg == nullptr ? 2 : 0;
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

int CRTKMatched::HandleMatchedResult(StZolEnviroment_t* env, const StBuf_t* msg)
{
    if (env == nullptr || msg == nullptr) return 2;
    m_iResultTimeoutMs = kResultTimeoutMs;
    // A result shorter than its record keeps what arrived, the rest 0.
    size_t uHave = msg->uiSize > ZOL_RTK_RESULT_HEADER_SIZE ? msg->uiSize - ZOL_RTK_RESULT_HEADER_SIZE : 0;
    if (uHave > sizeof(m_aucResult)) uHave = sizeof(m_aucResult);
    memset(m_aucResult, 0, sizeof(m_aucResult));
    memcpy(m_aucResult, reinterpret_cast<const char*>(msg) + ZOL_RTK_RESULT_HEADER_SIZE, uHave);
    return 0;
}

int CSingleSystemBest::Init(void* arg)
{
    if (arg != nullptr && arg != static_cast<void*>(g_pstZolEnviroment))
        m_iConstellation = *static_cast<const int*>(arg);
    return 0;
}

int CRTKMatched::SendBaseStation(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch)
{
    if (env == nullptr || epoch == nullptr) return 2;
    ++m_iBaseEpochsSeen;
    m_dLastBaseSec = epoch->dSecOfWeek;
    if (m_iRtkSetting == 2 || !isMultiple_double(epoch->dSecOfWeek, 1.0)) return 0;
    static_assert(sizeof(StBaseObsEpochMsg_t) == ZOL_BASE_EPOCH_MSG_SIZE, "base epoch message size");
    StBaseObsEpochMsg_t* m = reinterpret_cast<StBaseObsEpochMsg_t*>(m_aucBaseMsg);
    memset(&m->stBuf, 0, sizeof m->stBuf);
    m->stBuf.uiSize = ZOL_BASE_EPOCH_MSG_SIZE;
    m->stBuf.uiType = ECommDataTyp_DATALOG;
    strncpy(m->stBuf.szDevName, "ZOLMain", sizeof m->stBuf.szDevName - 1);
    // The epoch header's first 16 bytes, then the base epoch's own time.
    memset(&m->stHeader, 0, sizeof m->stHeader);
    memcpy(&m->stHeader, &env->stHeaderTemplate, 16);
    m->stHeader.usMsgId = RTCM_BASE_EPOCH_MSG_ID;
    m->stHeader.usMsgLen = static_cast<uint16_t>(sizeof(StBaseObsEpoch_t));
    m->stHeader.usWeek = static_cast<uint16_t>(epoch->uiWeek);
    const double s = epoch->dSecOfWeek;
    m->stHeader.uiMs = s >= 0.0 && s < 604800.0 ? static_cast<uint32_t>(s * 1000.0) : 0u;
    memcpy(&m->stEpoch, epoch, sizeof m->stEpoch);
    if (m_pclComm != nullptr)
        m_pclComm->Send(m_szRtkDev, ECommType_Data, reinterpret_cast<const char*>(m_aucBaseMsg), ZOL_BASE_EPOCH_MSG_SIZE);
    return 0;
}

int CRTKHeading::BaseStationHandle(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch)
{
    if (env == nullptr || epoch == nullptr) return 2;
    ++m_iBaseEpochsSeen;
    return 0;
}
