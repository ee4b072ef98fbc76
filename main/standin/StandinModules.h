// STAND-INS for the processing modules and the correction decoder and
// encoder modules that ZOLMain's framework calls. Each
// class has the name, construction and the few operations the framework
// uses; its epoch, frame and notification work is empty until the real
// module replaces it. Every stand-in passes log commands to
// CZolModule::OnLogCommand, so its logs can be requested and published.
#ifndef ZOL_MAIN_STANDIN_STANDINMODULES_H
#define ZOL_MAIN_STANDIN_STANDINMODULES_H

#include <cstdint>
#include <cstring>

#include "module/ZolModule.h"
#include "parser/CmdHeader.h"

struct StRangeEpoch_t;
struct StBaseObsEpoch_t;

// Operations every stand-in shares.
class CStandinModule : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override
    {
        OnLogCommand(env, msg, size);
        return 0;
    }
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    // Keeps the last notification, so that its senders can be followed.
    int OnNotify(int eventId, const void* record, int length) override
    {
        ++m_iNotifyCount;
        m_iLastEvent = eventId;
        m_iLastNotifyLen = length;
        int n = length < 0 ? 0 : (length > static_cast<int>(sizeof(m_aucLastNotify)) ? static_cast<int>(sizeof(m_aucLastNotify)) : length);
        if (record != nullptr && n > 0) memcpy(m_aucLastNotify, record, static_cast<size_t>(n));
        return 0;
    }
    int     m_iNotifyCount = 0;
    int     m_iLastEvent = 0;
    int     m_iLastNotifyLen = 0;
    uint8_t m_aucLastNotify[32] = {};
};

class CRTKHeadingOutput : public CStandinModule {};

class CRTKHeading : public CStandinModule {
public:
    // STAND-IN: counts the base epochs; 2 on a null argument.
    int BaseStationHandle(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch);
    int m_iBaseEpochsSeen = 0;
    char            m_szRtkDev[32] = {};
    StRangeEpoch_t* m_pstRover = nullptr;
    const void*     m_pvMatchedResult = nullptr;
};

#endif // ZOL_MAIN_STANDIN_STANDINMODULES_H
