// CMgrLogInfo: log requests into the registry, and its own logs each epoch.
#include "module/MgrLogInfo.h"

#include <cstring>

#include "cmd/cp_log.h"
#include "env/BBPeriod.h"
#include "env/ZolEnvironment.h"
#include "osal.h"
#include "parser/CmdHeader.h"

namespace {

constexpr uint32_t kBBDebugMsg = 57017;
constexpr uint32_t kPVTDebugMsg = 57018;
constexpr uint32_t kRawBBPKG = 57019;
constexpr uint32_t kOdometerB = 1067;
constexpr uint32_t kOdometerA = 1068;
constexpr uint32_t kOdometer10B = 1073;
constexpr uint32_t kOdometer10A = 1074;

// Payload bytes a log command needs before the registry may read it.
size_t LogPayloadNeed(uint32_t cmdId)
{
    switch (cmdId) {
    case LogCmd_Log: return sizeof(StLogCmd_t);
    case LogCmd_Unlog: return offsetof(StUnlogCmd_t, usLogId) + sizeof(uint16_t);
    case LogCmd_UnlogAll: return CMD_DEVNAME_SIZE;
    default: return 0;
    }
}

} // namespace

int CMgrLogInfo::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) return OnLogCommand(env, msg, size);
    const StCmdHeader_t* pstCmd = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
    uint32_t uiCmdId = pstCmd->uiCmdId;
    size_t uNeed = LogPayloadNeed(uiCmdId);
    if (uNeed != 0) {
        size_t uPayload = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
        if (uPayload < uNeed) {
            vl_SysLog(3, "Log command %u with %zu payload bytes dropped\r\n", uiCmdId, uPayload);
        } else if (env->clLogRegistry.ApplyLogCommand(uiCmdId, ZolBufBody(msg) + ZOL_CMD_HEADER_SIZE) ==
                   LogApply_ScheduleChanged) {
            SendBBPeriod(&env->stModuleTable);
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

int CMgrLogInfo::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr) return 0;
    LogRequestTable& reg = env->clLogRegistry;
    reg.SetOnChangedById(kRawBBPKG, true);
    if (env->stBBDebugText.uiLen != 0) reg.SetOnChangedById(kBBDebugMsg, true);
    if (env->stPvtDebugText.uiLen != 0) reg.SetOnChangedById(kPVTDebugMsg, true);

    OEM4_BINARY_HEADER* pstEpoch = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    if (IsEpochDue(pstEpoch, &env->stSystemRecord.stTimeRef) == 0) return 0;
    if (env->uiOdoBNew == 1) {
        reg.SetOnChangedById(kOdometer10B, true);
        reg.SetOnChangedById(kOdometer10A, true);
    }
    if (env->uiOdoANew == 1) {
        reg.SetOnChangedById(kOdometerB, true);
        reg.SetOnChangedById(kOdometerA, true);
    }
    if (package != nullptr)
        SendLogData(env->acSendBuffer, pstEpoch, package, sizeof(StBBPackage_t));
    if (env->uiOdoBNew == 1) env->uiOdoBNew = 0;
    if (env->uiOdoANew == 1) env->uiOdoANew = 0;
    return 0;
}
