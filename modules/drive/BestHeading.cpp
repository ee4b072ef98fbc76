#include "modules/drive/BestHeading.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"

namespace {

constexpr uint32_t kLogGphdt = 1045;
constexpr size_t kStationIdAt = 32;   // HEADING body: station identifier text
constexpr size_t kHeadingAt = 12;     // HEADING body: heading, f32
constexpr size_t kSignalMaskAt = 43;  // HEADING body: GPS, GLONASS and BDS signal mask

} // namespace

int CLogBestHeading::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    OnLogCommand(env, msg, size);
    return 0;
}

int CLogBestHeading::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    // This module runs after the epoch's single-point position is computed
    // and before the epoch goes to the RTK engine process: a second-antenna
    // epoch that had to wait for that position goes out here.
    env->clRtkHeading.PublishPendingSecondAntenna(env);
    OEM4_BINARY_HEADER* E = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    StHeadingRecord_t rec;
    memset(&rec, 0, sizeof rec);
    rec.fHeading_deg = -1.0f;
    rec.stHeader = *E;
    rec.aucBody[0] = 1;

    const uint8_t* R = env->aucHeadingLog;
    OEM4_BINARY_HEADER rh;
    memcpy(&rh, R, sizeof rh);
    const uint8_t* body = R + sizeof rh;
    uint32_t status;
    memcpy(&status, body, sizeof status);
    // Only a solution of this very epoch from the own base counts.
    if (status == 0 && memcmp(body + kStationIdAt, "999", 4) == 0 && rh.uiMs == E->uiMs) {
        memcpy(&rec.fHeading_deg, body + kHeadingAt, sizeof rec.fHeading_deg);
        rec.ucSignalMask = body[kSignalMaskAt];
        if (m_pclRegistry != nullptr) m_pclRegistry->SetOnChangedById(kLogGphdt, true);
        memcpy(&rec.stHeader, R, ZOL_HEADING_LOG_SIZE);
    }
    memcpy(env->aucHeadingRecord, &rec, sizeof rec);
    return SendLogData(env->acSendBuffer, E, &rec, static_cast<int>(sizeof rec));
}
