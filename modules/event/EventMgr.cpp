/*
 * Links the receiver's command and epoch flow to the event device through m_pclComm. OnCommand
 * passes selected log requests on unchanged and sets m_uiSwitch; OnEpochData reads that switch and
 * sends the solution held in the environment's best-solution record. That record must therefore be
 * filled earlier in the same epoch, or the device gets an older solution.
 */
#include "modules/event/EventMgr.h"

#include <cstring>

#include "modules/records/best/BestSolution.h"
#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"

namespace {

enum : uint32_t {
    kCmdLog = 1,
    kCmdUnlog = 36,
    kCmdConfigEvent = 128,
};

constexpr uint32_t kLogRequests[] = {308, 309, 4158, 11590, 11591};
// Differs from the LOG list: 4158 is not forwarded here, while 0xFFFF is. The identifier of an
// UNLOG is read as 16 bits, that of a LOG as 32.
constexpr uint32_t kUnlogRequests[] = {308, 309, 11590, 11591, 0xFFFF};

// Yields 0 when the message ends before the word. As 0 is in neither request list, a LOG or UNLOG
// cut short is not forwarded.
template <typename T> T PayloadWord(const StBuf_t* msg, int size, int off)
{
    T v = 0;
    const int at = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + off;
    if (size >= at + static_cast<int>(sizeof v)) memcpy(&v, reinterpret_cast<const uint8_t*>(msg) + at, sizeof v);
    return v;
}

template <size_t N> bool In(const uint32_t (&list)[N], uint32_t v)
{
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}

} // namespace

bool CEventMgr::DeviceSendsLog(uint32_t logId)
{
    static constexpr uint32_t kOwnLogs[] = {308, 309, 11590, 11591};
    return In(kOwnLogs, logId);
}

int CEventMgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || env == nullptr || size <= 0 || m_pclComm == nullptr) return 2;
    if (size >= ZOL_BUF_HEADER_SIZE + 8) {
        uint32_t uiCmd = 0;
        memcpy(&uiCmd, reinterpret_cast<const uint8_t*>(msg) + ZOL_BUF_HEADER_SIZE + 4, 4);
        bool bForward = false;
        // A request ZOLMain refused is not in force here either.
        if (uiCmd == kCmdLog)
            bForward = In(kLogRequests, PayloadWord<uint32_t>(msg, size, 32)) && !env->clMgrLogInfo.LogRefused();
        else if (uiCmd == kCmdUnlog) bForward = In(kUnlogRequests, PayloadWord<uint16_t>(msg, size, 32));
        else if (uiCmd == kCmdConfigEvent) {
            const uint32_t v = PayloadWord<uint32_t>(msg, size, 0);
            // Other values leave the switch as it was.
            if (v == 0 || v == 1) m_uiSwitch = v;
        }
        if (bForward)
            m_pclComm->Send(ZOL_EVENT_DEV_NAME, ECommType_Data, reinterpret_cast<const char*>(msg),
                            static_cast<unsigned long>(size));
    }
    // Forwarding does not replace the local handling: the request is registered here too.
    OnLogCommand(env, msg, size);
    return 0;
}

int CEventMgr::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    OEM4_BINARY_HEADER* H = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    // With the switch at 0 the due test is not run at all.
    if (m_uiSwitch == 0 || IsEpochDue(H, &env->stSystemRecord.stTimeRef) == 0) return 0;
    char* buf = env->acSendBuffer;
    memset(buf, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(buf);
    h->uiSize = ZOL_EVENT_SOLUTION_MSG_SIZE;
    h->uiType = ECommDataTyp_DATALOG;
    // Works on a copy, so the message identifier and length set below do not reach the
    // environment's record.
    StPvtSolution_t m = env->stBestSolution.stPvtSolution;
    m.stHeader.usMsgId = PVT_SOLUTION_MSG_ID;
    m.stHeader.usMsgLen = PVT_SOLUTION_BODY_LEN;
    static_assert(ZOL_BUF_HEADER_SIZE + sizeof m == ZOL_EVENT_SOLUTION_MSG_SIZE, "solution message is 236 bytes");
    memcpy(buf + ZOL_BUF_HEADER_SIZE, &m, sizeof m);
    m_pclComm->Send(ZOL_EVENT_DEV_NAME, ECommType_Data, buf, ZOL_EVENT_SOLUTION_MSG_SIZE);
    return 0;
}

int CEventMgr::HandleEventMsg(StZolEnviroment_t* env, const StBuf_t* msg)
{
    return env == nullptr || msg == nullptr ? 2 : 0;
}
