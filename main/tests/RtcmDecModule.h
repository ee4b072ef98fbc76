// The correction decoder module in test programs: its state back to a fresh
// receiver's between cases, and frames handed to it as a port hands them on.
#ifndef ZOL_MAIN_TESTS_RTCMDECMODULE_H
#define ZOL_MAIN_TESTS_RTCMDECMODULE_H

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "main/env/ZolEnvironment.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "gnss/time/GPSTime.h"

// The module and its base-epoch assembly as a fresh receiver's.
inline void ResetDecoderModuleToFresh(StZolEnviroment_t* env)
{
    ResetRtcmDecoderGlobals();
    ResetBaseAssembly();
    env->iStandalone = 0;
    env->iStandaloneNext = 0;
    env->iHeadingFlag = 0;
    env->dNewestBaseTime = 0.0;
    env->dEngineBaseTime = 0.0;
    env->iEngineRefusesBase = 0;
    env->iLeapSeconds = 18;
    std::memset(&env->stHeaderTemplate, 0, sizeof env->stHeaderTemplate);
    std::memset(&env->stRtcmDecoderLog, 0, sizeof env->stRtcmDecoderLog);
    CRTCMDecoder_Mgr& m = env->clDecoder;
    m.m_clDecoder.m_clBaseStation.Reset();
    m.m_clDecoder.m_clGps.m_iHeadingMode = 0;
    m.m_clDecoder.m_clGps.m_iBaseType = 0;
    // The decoders' own station flag and duplicate times, as constructed: a
    // stream replayed after another starts as on a fresh receiver.
    m.m_clDecoder.m_clGps.m_bNoStationPosition = 1;
    m.m_clDecoder.m_clGps.m_dLastGpsTime = 0.0;
    m.m_clDecoder.m_clGps.m_dLastQzssTime = 0.0;
    m.m_clDecoder.m_clGps.m_uiEphemRefused = 0;
    m.m_clDecoder.m_clGps.m_clEphemRefusedLine.Reset();
    m.m_clDecoder.m_clGlo.m_dLastGloTime = 0.0;
    std::memset(m.m_clDecoder.m_clGlo.m_astGloChannel, 0, sizeof m.m_clDecoder.m_clGlo.m_astGloChannel);
    m.m_clDecoder.m_clBds.m_dLastBdsTime = 0.0;
    m.m_clDecoder.m_clGal.m_dLastGalTime = 0.0;
    ResetRTCMLockTables(&m.m_clDecoder.m_stLockTables);
    std::memset(m.m_clDecoder.m_stApproxRange.astEntry, 0, sizeof m.m_clDecoder.m_stApproxRange.astEntry);
    m.m_clDecoder.m_stApproxRange.dEpochTime = 0.0;
    m.m_clDecoder.m_stRoverTime = GPSTime();
    std::memset(m.m_aucLastStation, 0, sizeof m.m_aucLastStation);
    m.m_iHeadingMode = 0;
    m.m_uiLastBaseMs = m.m_uiPrevBaseMs = m.m_uiIntervalMs = m.m_uiIntervalMismatch = 0;
    m.m_ucRoverTimeState = 0;
}

// The receiver's ephemeris store as a fresh receiver's (a module that
// has not decoded any ephemeris yet).
inline void FreshEphemerisStore(StZolEnviroment_t* env)
{
    CEphemeris& store = env->clEphemeris[0];
    store.~CEphemeris();
    new (&store) CEphemeris();
}

// A frame of the given kind and message number as the port hands it on.
inline std::vector<unsigned char> ModuleFrame(int kind, int msg, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> f(ZOL_RTCM_FRAME_HEADER_SIZE + payload.size());
    const uint32_t k = static_cast<uint32_t>(kind);
    const uint16_t num = static_cast<uint16_t>(msg), n = static_cast<uint16_t>(payload.size());
    std::memcpy(f.data(), &k, 4);
    std::memcpy(f.data() + 4, &num, 2);
    std::memcpy(f.data() + 6, &n, 2);
    if (!payload.empty()) std::memcpy(f.data() + ZOL_RTCM_FRAME_HEADER_SIZE, payload.data(), payload.size());
    return f;
}

#endif // ZOL_MAIN_TESTS_RTCMDECMODULE_H
