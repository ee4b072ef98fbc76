// Epoch bookkeeping.
#include "env/EpochBook.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "osal.h"

namespace {

constexpr uint32_t kSenderSilentMs = 8000;

bool InRange(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

} // namespace

void FilterLockoutObs(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    // One copy per call on the environment's engine record: no allocation.
    StRangeEpoch_t& epoch = env->stRangeEpoch;
    StRangeEpoch_t& copy = env->stRangeEpochEngine;
    copy = epoch;
    epoch.uiObsCount = 0;
    memset(epoch.astObs, 0, sizeof(epoch.astObs));
    const uint8_t* lo = env->aucLockout;
    uint16_t usCount;
    memcpy(&usCount, lo + 5, sizeof(usCount));
    uint32_t n = copy.uiObsCount < MAX_RANGE_OBS ? copy.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned sat = copy.astObs[i].usSatIndex;
        bool drop = (lo[1] && InRange(sat, 1, 37)) || (lo[2] && InRange(sat, 161, 223)) ||
                    (lo[3] && InRange(sat, 38, 61)) || (lo[4] && InRange(sat, 75, 110)) ||
                    (usCount != 0 && sat <= 196 && lo[7 + sat] != 0);
        if (!drop) epoch.astObs[epoch.uiObsCount++] = copy.astObs[i];
    }
}

void PrepareEpochRecords(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    memcpy(env->aucSatVisRecord, &env->stHeaderTemplate, sizeof(env->stHeaderTemplate));
    memset(env->aucSatVisRecord + 28, 0, 12);
}

void HandleTimeout()
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    StVmrZolHeader_t& h = env->stVmrHeader;
    const StRangeEpochHeader_t& e = env->stRangeEpoch.stHeader;
    h.aucSync[0] = 0xAA;
    h.aucSync[1] = 0x44;
    h.aucSync[2] = 0xB5;
    h.ucIdle = static_cast<uint8_t>(env->stSystemRecord.uiIdle);
    h.usMsgId = 0;
    h.usMsgLen = 0;
    h.ucGnssSys = 0;
    h.ucTimeStatus = e.ucTimeStatus;
    h.usWeek = e.usWeek;
    h.uiMs = e.uiMsOfWeek;
    h.uiRxStatus = 0;
    h.ucLeapSec = static_cast<uint8_t>(env->iLeapSeconds);
    uint64_t ullLatency = vl_GetSysTime() - h.ullTime;
    h.usDelayMs = static_cast<uint16_t>(ullLatency);
    if (h.usDelayMs > 50)
        vl_SysLog(0, "HandleTimeout for (%u,%llu), timeout is %u\n", static_cast<unsigned>(h.usWeek),
                  static_cast<unsigned long long>(h.uiMs), static_cast<unsigned>(h.usDelayMs));
}

void SelectRTCMSender(CZolDeviceBase*)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    uint32_t now = static_cast<uint32_t>(vl_GetSysTime());
    StRtcmSender_t* s = env->astRtcmSender;
    if (env->iRtcmSenderCount == 1) {
        if (now - s[0].uiLastMs > kSenderSilentMs) {
            vl_SysLog(0, "First RTCMSenderName: %s lost, no rtcm sender\n", s[0].szName);
            memset(&s[0], 0, sizeof(s[0]));
            s[0].uiLastMs = now;
            env->iRtcmSenderCount = 0;
        }
    } else if (env->iRtcmSenderCount == 2) {
        if (now - s[0].uiLastMs > kSenderSilentMs) {
            vl_SysLog(0, "First RTCMSenderName: %s lost\n", s[0].szName);
            vl_SysLog(0, "Change second RTCMSenderName: %s to first, 1 rtcm sender\n", s[1].szName);
            s[0] = s[1];
            memset(&s[1], 0, sizeof(s[1]));
            s[1].uiLastMs = now;
            env->iRtcmSenderCount = 1;
        } else if (now - s[1].uiLastMs > kSenderSilentMs) {
            vl_SysLog(0, "Second RTCMSenderName: %s lost, 1 rtcm sender %s\n", s[1].szName, s[0].szName);
            memset(&s[1], 0, sizeof(s[1]));
            s[1].uiLastMs = now;
            env->iRtcmSenderCount = 1;
        }
    }
}
