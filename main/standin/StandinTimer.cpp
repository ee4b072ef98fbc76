// STAND-IN timer log module (see StandinModules.h).
#include <cstring>

#include "cmd/cp_log.h"
#include "cmd/cp_position.h"
#include "cmd/cp_satellite.h"
#include "env/ZolEnvironment.h"
#include "osal.h"
#include "standin/StandinModules.h"

namespace {

constexpr uint32_t kCmdLog = 1;
constexpr uint32_t kCmdMask = 5;
constexpr uint32_t kCmdHeadingOffset = 1082;
constexpr uint32_t kTriggerOnce = 8;
constexpr char kHandlerError[] = "Some error appeared!\r\n";

// MASK and UNMASK: masked-out signals, then per signal the elevation and
// carrier-to-noise values set or removed, in this order.
// The table is the signal-mask record the intake applies (saved with the
// configuration).
void ApplyMask(StSignalMask_t* t, const StMaskCmd_t& p)
{
    // Removal comes first, so a signal named in both masks ends up excluded. With 0110 excluded,
    // 0010 unmasked and 1000 masked out, the result is 1100.
    t->uiExcluded = (t->uiExcluded & ~p.ulUnmasked) | p.ulMaskedOut;
    for (int i = 0; i < MASK_SIGNAL_COUNT; ++i) {
        const uint32_t bit = 1u << i;
        if (p.ulElevSignals & bit) {
            t->uiElevationMasked |= bit;
            t->afElevationCutoff_deg[i] = p.afElevMask_deg[i];
        }
        if (p.ulCn0Signals & bit) {
            t->uiCn0Masked |= bit;
            t->afCn0Threshold_dBHz[i] = p.afCn0Mask[i];
        }
        // The removals run after the settings above, so a signal in both lists ends without a
        // mask. The cutoff goes back to -90 degrees, which no satellite is below.
        if (p.ulElevRemoved & bit) {
            t->uiElevationMasked &= ~bit;
            t->afElevationCutoff_deg[i] = -90.0f;
        }
        if (p.ulCn0Removed & bit) {
            t->uiCn0Masked &= ~bit;
            t->afCn0Threshold_dBHz[i] = 0.0f;
        }
    }
}

} // namespace

// Answers a one-time request for a log of this module at once, from the stored product
// information. The caller must have checked that the payload holds a whole StLogCmd_t. Returns 1
// when the registry gives no output or handler, and 0 for a request that is not its own, as well
// as after an attempt to send, even a failed one.
int CLogTriggerTimer::AnswerOnce(StZolEnviroment_t* env, const StCmdHeader_t& cmd, const uint8_t* payload)
{
    StLogCmd_t req;
    // Worked on as a copy, since the port name may be filled in below and the payload is const.
    memcpy(&req, payload, sizeof(req));
    if (m_pclRegistry == nullptr || m_pclRegistry->GetModuleIdByLogId(req.ulLogId) != m_iId ||
        req.ulTrigger != kTriggerOnce)
        return 0;
    // A request without a port is answered on the device named in the command header.
    if (req.szPortName[0] == '\0') memcpy(req.szPortName, cmd.szParseDev, sizeof(req.szPortName));
    req.szPortName[sizeof(req.szPortName) - 1] = '\0';
    StLogOutPort_t stPort;
    memset(&stPort, 0, sizeof(stPort));
    int iCount = 0;
    const StLogTypeEntry_t* pstEntry = nullptr;
    if (m_pclRegistry->GetDueOutputsEphem(&req, &stPort, &iCount, &pstEntry) != 0 || pstEntry == nullptr ||
        pstEntry->pfnHandler == nullptr)
        return 1;
    // The formatter writes behind the room kept for the message header, so header and body go out
    // as one block without a move.
    char* pcBody = env->acSendBuffer + ZOL_BUF_HEADER_SIZE;
    int iOutLen = 0;
    if (pstEntry->pfnHandler(m_aucProductInfo, ZOL_PRODUCT_INFO_SIZE, &stPort, pcBody, &iOutLen, pstEntry) != 0 ||
        iOutLen < 0 || iOutLen > ZOL_LOG_OUT_CAPACITY) {
        // A formatter that fails still leads to a message: the port gets the 22 characters of the
        // error text instead of the log.
        iOutLen = static_cast<int>(sizeof(kHandlerError) - 1);
        memcpy(pcBody, kHandlerError, static_cast<size_t>(iOutLen));
    }
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(env->acSendBuffer);
    pstMsg->uiType = ECommDataTyp_LOGOUT;
    pstMsg->uiSeq = 2;
    pstMsg->uiSize = static_cast<uint32_t>(iOutLen) + ZOL_BUF_HEADER_SIZE;
    char szPort[33];
    memset(szPort, 0, sizeof(szPort));
    memcpy(szPort, stPort.szPortName, sizeof(stPort.szPortName));
    if (m_pclComm == nullptr || m_pclComm->Send(szPort, ECommType_Data, env->acSendBuffer, pstMsg->uiSize) != 0)
        vl_SysLog(3, "ZOLMain send to %s data failed. \r\n", szPort);
    return 0;
}

int CLogTriggerTimer::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0 || m_pstTable == nullptr) return 2;
    int r = 0;
    const int iBody = size - ZOL_BUF_HEADER_SIZE;
    // A message too short for a command header skips the switch but is still handed to
    // OnLogCommand below.
    if (iBody >= ZOL_CMD_HEADER_SIZE) {
        StCmdHeader_t cmd;
        memcpy(&cmd, ZolBufBody(msg), sizeof(cmd));
        const uint8_t* pl = reinterpret_cast<const uint8_t*>(ZolBufBody(msg)) + ZOL_CMD_HEADER_SIZE;
        const size_t uPayload = static_cast<size_t>(iBody - ZOL_CMD_HEADER_SIZE);
        switch (cmd.uiCmdId) {
        case kCmdLog:
            if (uPayload >= sizeof(StLogCmd_t)) r = AnswerOnce(env, cmd, pl);
            break;
        case kCmdMask:
            if (uPayload >= sizeof(StMaskCmd_t)) {
                StMaskCmd_t p;
                memcpy(&p, pl, sizeof(p));
                ApplyMask(&env->stSignalMask, p);
            }
            break;
        case kCmdHeadingOffset:
            if (uPayload >= sizeof(StHeadingOffset_t)) {
                StHeadingOffset_t p;
                memcpy(&p, pl, sizeof(p));
                // Bit 0 carries the heading and bit 1 the pitch; an offset whose bit is clear
                // keeps its earlier value.
                if (p.ulFlags & 1u) env->afHeadingOffset_deg[0] = p.fHeading_deg;
                if (p.ulFlags & 2u) env->afHeadingOffset_deg[1] = p.fPitch_deg;
            }
            break;
        default: break;
        }
    }
    OnLogCommand(env, msg, size);
    return r;
}

int CLogTriggerTimer::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    const uint16_t usPeriod = GetOutputPeriod();
    // Leaving here on a zero period also keeps the modulo below from dividing by zero. With a
    // period of 1000, an epoch at 5500 ms leaves 500 and is skipped, while 6000 ms is sent.
    if (usPeriod == 0) return 2;
    if (env->stHeaderTemplate.uiMs % usPeriod != 0) return 1;
    return SendLogData(env->acSendBuffer, &env->stHeaderTemplate, m_aucProductInfo, ZOL_PRODUCT_INFO_SIZE);
}
