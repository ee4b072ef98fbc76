/*
 * Keeps the multi-sentence switch up to date from commands and, at due epochs, hands the
 * observation epoch to the module's logs.
 */
#include "modules/drive/DriveAllCalc.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"

namespace {

constexpr uint32_t kCmdNmeaType = 20031;

} // namespace

int CDriveAllCalc::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(msg);
    // These 8 bytes only cover the command identifier at offset 4. The payload word needs its own
    // length test below, so a command cut short leaves the switch as it was.
    if (size >= ZOL_BUF_HEADER_SIZE + 8) {
        uint32_t uiCmd = 0;
        memcpy(&uiCmd, raw + ZOL_BUF_HEADER_SIZE + 4, 4);
        const int payload = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
        if (uiCmd == kCmdNmeaType && size >= payload + 4) {
            memcpy(&m_uiMultiSentence, raw + payload, 4);
            env->iNmeaMultiSentence = static_cast<int>(m_uiMultiSentence);
        }
    }
    // Runs for the switch command as well, so no command is kept from the log handling.
    OnLogCommand(env, msg, size);
    return 0;
}

int CDriveAllCalc::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    if (IsEpochDue(h, &env->stSystemRecord.stTimeRef) == 0) return 1;
    return SendLogData(env->acSendBuffer, h, &env->stRangeEpoch, static_cast<int>(sizeof(StRangeEpoch_t)));
}
