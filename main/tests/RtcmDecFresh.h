// The correction decoder module and its base-epoch assembly back to a fresh
// receiver's, for test programs whose cases drive the one module in turn.
#ifndef ZOL_MAIN_TESTS_RTCMDECFRESH_H
#define ZOL_MAIN_TESTS_RTCMDECFRESH_H

#include <cstring>

#include "env/ZolEnvironment.h"
#include "rtcmdec/RTCMDecoderMgr.h"
#include "station/RTCMBaseStation.h"
#include "station/RTCMLockTables.h"
#include "time/GPSTime.h"

// Puts the decoder's state back in place, without reconstructing the manager: module globals and
// base assembly first, then the environment's own fields, then the manager inside env. Needs a
// non-null env; a field that neither this nor its callees assign keeps the previous case's value.
inline void ResetDecoderModuleToFresh(StZolEnviroment_t* env)
{
    ResetRtcmDecoderGlobals();
    ResetBaseAssembly();
    env->iStandalone = 0;
    env->iStandaloneNext = 0;
    env->iHeadingFlag = 0;
    env->dNewestBaseTime = 0.0;
    // Not zero like its neighbours: GPS time runs 18 s ahead of UTC, so 10:00:18 GPS is 10:00:00
    // UTC.
    env->iLeapSeconds = 18;
    std::memset(&env->stHeaderTemplate, 0, sizeof env->stHeaderTemplate);
    std::memset(&env->stRtcmDecoderLog, 0, sizeof env->stRtcmDecoderLog);
    CRTCMDecoder_Mgr& m = env->clDecoder;
    m.m_clDecoder.m_clBaseStation.Reset();
    m.m_clDecoder.m_clGps.m_iHeadingMode = 0;
    m.m_clDecoder.m_clGps.m_iBaseType = 0;
    ResetRTCMLockTables(&m.m_clDecoder.m_stLockTables);
    std::memset(m.m_clDecoder.m_stApproxRange.astEntry, 0, sizeof m.m_clDecoder.m_stApproxRange.astEntry);
    m.m_clDecoder.m_stApproxRange.dEpochTime = 0.0;
    m.m_clDecoder.m_stRoverTime = GPSTime();
    std::memset(m.m_aucLastStation, 0, sizeof m.m_aucLastStation);
    m.m_iHeadingMode = 0;
    // All four go to zero together, so no base time is left beside an interval from another case.
    m.m_uiLastBaseMs = m.m_uiPrevBaseMs = m.m_uiIntervalMs = m.m_uiIntervalMismatch = 0;
    m.m_ucRoverTimeState = 0;
}

#endif // ZOL_MAIN_TESTS_RTCMDECFRESH_H
