// RegisterModulesAndLogs: builds the module table (calling order) and the
// log registry (which logs exist, who owns them, their formatters).
#include <cstring>

#include "main/env/ConfigLogWiring.h"
#include "main/env/CorrectionLogSources.h"
#include "main/env/LogCatalog.h"
#include "main/env/ZolEnvironment.h"
#include "logs/navdata/navlog/NavLogSources.h"
#include "logs/navdata/ObsLogs.h"
#include "gnss/coord/Coord.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "logs/solution/heading/HeadingSentences.h"

namespace {

// Start-up wiring of the environment's modules and logs. RegisterModulesAndLogs takes each module
// object that already exists in the environment, creates it, connects it to the records it works
// on, adds the logs of its catalog and puts it into the module table. It then fills structures
// with pointers into the same environment and hands them to the log formatters, so that these find
// live data without knowing the environment's layout. The environment must have been built before,
// since its constructor initialises both the table and the registry.
constexpr char kRtkEngineDevice[] = "MRTK0";

// Runs after the module's Create, which is what hands the module the registry. A catalog of count
// 0 may have a null row pointer, because the loop then never touches it.
void AddLogs(CZolModule& module, StLogCatalog_t catalog)
{
    for (int i = 0; i < catalog.iCount; ++i) {
        const StLogCatalogRow_t& r = catalog.pstRows[i];
        module.AddLog(r.pfnHandler, r.pcName, r.uiMsgId, r.uiFlags);
    }
}

// The ionosphere/UTC status logs read the week, milliseconds and source of
// the intake's records at these offsets.
static_assert(offsetof(StBBIonoUtcRecord_t, usWeek) == 112, "week of the GPS and BDS parameter records");
// The GPS and BDS records are passed on below as plain byte pointers (pucGpsParams, pucBdsParams),
// so the type system cannot notice a member that moved. These checks stop the build instead.
static_assert(offsetof(StBBIonoUtcRecord_t, uiMs) == 116, "milliseconds of the GPS and BDS parameter records");
static_assert(offsetof(StBBIonoUtcRecord_t, ucSource) == 124, "source byte of the GPS and BDS parameter records");

// The array reference keeps the size 32 in the type, so sizeof gives the field's length and not
// that of a pointer. At most 31 characters are copied over the zeroed field, so the text always
// ends in a zero and a longer name is cut.
void SetDevName(char (&field)[32], const char* name)
{
    memset(field, 0, sizeof(field));
    strncpy(field, name, sizeof(field) - 1);
}

// Reference position of the base-station log: the best solution (FIXEDPOS
// at a fixed base, the RTK solution of a fixed rover), at its ellipsoidal height.
int LatestStationXyz(double xyz[3])
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    const StPositionStatus_t& p = env->stBestSolution.stPos;
    // Only three exact zeros count as empty: a position at latitude 0 and longitude 0 with a
    // height of 12 m still passes.
    if (p.dLat_deg == 0.0 && p.dLon_deg == 0.0 && p.dHeight_m == 0.0) return 1; // no solution yet
    double g[3];
    // Despite the function's name, g comes back as geodetic latitude, longitude and height, hence
    // the conversion below. On a return of 1 from either test xyz is left untouched, so a caller
    // has to look at the result before using it.
    if (GetStationPositionXYZ(&env->stHeaderTemplate, &env->stBestSolution, &env->stBaseStationMotion, g) != 0)
        return 1;
    const CCoord c = CCoord::FromGeodetic(g[0], g[1], g[2]);
    xyz[0] = c.dX;
    xyz[1] = c.dY;
    xyz[2] = c.dZ;
    return 0;
}

// Where the observation and raw-frame logs find their data.
void SetObsLogSources(StZolEnviroment_t* env)
{
    StObsLogSources_t s = {};
    s.pstPrimary = &env->stRangeEpoch;
    s.pstSecondary = &env->astFurtherEpoch[0];
    s.piLeapSeconds = &env->iLeapSeconds;
    s.pucCcproSelector = env->aucLockout;
    // A function rather than a pointer to data: the position is worked out from the best solution
    // at each call, not frozen at registration.
    s.pfnStationXyz = LatestStationXyz;
    s.pucBaseRange = reinterpret_cast<const uint8_t*>(&env->stRtcmDecoderLog);
    s.uiBaseRangeSize = sizeof(env->stRtcmDecoderLog);
    s.uiBaseEpochOffset = offsetof(StRtcmDecoderLogData_t, stBaseEpoch);
    s.uiRefStationOffset = offsetof(StRtcmDecoderLogData_t, stRefStation);
    s.uiBaseValidMask = 1u; // the decoder marks a valid base epoch in bit 0
    // Describes one raw-frame store by byte offsets within StBBPackage_t instead of addresses. The
    // width is the size in bytes of the frame counter, 1 for a ucCount and 4 for a Galileo
    // uiE1Count; it has to follow the member's type, or the count would be read from the wrong
    // number of bytes.
    auto store = [&s](int k, uint32_t slots, uint16_t size, uint16_t max, uint32_t count, uint8_t width,
                      uint32_t ready) { s.astRawStore[k] = {slots, size, max, count, width, ready}; };
// Fits only groups whose members are called astRec, ucCount and ucChanged.
#define ZOL_RAW_GROUP(k, member, rec, max)                                                                          \
    store(k, offsetof(StBBPackage_t, member.astRec), sizeof(rec), max, offsetof(StBBPackage_t, member.ucCount), 1,  \
          offsetof(StBBPackage_t, member.ucChanged))
    ZOL_RAW_GROUP(RawStore_Gps, stRawGps, StRawGpsSubframeRec_t, RAW_GPS_MAX);
    ZOL_RAW_GROUP(RawStore_Qzss, stRawQzss, StRawQzssSubframeRec_t, RAW_QZSS_MAX);
    ZOL_RAW_GROUP(RawStore_Bds, stRawBd2, StRawBd2SubframeRec_t, RAW_BD2_MAX);
    ZOL_RAW_GROUP(RawStore_Bd3, stRawBd3, StRawBd3FrameRec_t, RAW_BD3_MAX);
    ZOL_RAW_GROUP(RawStore_Glo, stRawGlo, StRawGloStringRec_t, RAW_GLO_MAX);
    ZOL_RAW_GROUP(RawStore_Sbas, stRawSbas, StRawSbasFrameRec_t, RAW_SBAS_MAX);
#undef ZOL_RAW_GROUP
    // Galileo keeps three page arrays in one group, each with its own 32-bit count and changed
    // flag, so the macro above does not fit and the offsets are written out.
    store(RawStore_GalE1, offsetof(StBBPackage_t, stRawGal.astE1), sizeof(StRawGalPageRec_t), RAW_GAL_MAX,
          offsetof(StBBPackage_t, stRawGal.uiE1Count), 4, offsetof(StBBPackage_t, stRawGal.ucE1Changed));
    store(RawStore_GalE5a, offsetof(StBBPackage_t, stRawGal.astE5a), sizeof(StRawGalPageRec_t), RAW_GAL_MAX,
          offsetof(StBBPackage_t, stRawGal.uiE5aCount), 4, offsetof(StBBPackage_t, stRawGal.ucE5aChanged));
    store(RawStore_GalE5b, offsetof(StBBPackage_t, stRawGal.astE5b), sizeof(StRawGalPageRec_t), RAW_GAL_MAX,
          offsetof(StBBPackage_t, stRawGal.uiE5bCount), 4, offsetof(StBBPackage_t, stRawGal.ucE5bChanged));
    ObsLogs_SetSources(&s);
}

} // namespace

// Returns 0 in every case, so the result tells nothing about a module that failed to create.
int RegisterModulesAndLogs(CComm* comm)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    StModuleTable_t* table = &env->stModuleTable;
    LogRequestTable* reg = &env->clLogRegistry;
    ModuleTable_SetEnv(table, env);

    // Creates a module, wires it, registers its logs and enters it into the
    // next slot. Results are not tested: a module whose Create fails still
    // takes its slot.
    auto add = [&](CZolModule& m, const char* name, int id, StLogCatalog_t logs, auto wire) {
        // The order matters: wire comes after Create so that it works on a created module and
        // Create cannot overwrite what it sets, and the logs are in before the module enters the
        // table.
        m.Create(comm, table, reg, name, id, 0);
        wire(m);
        AddLogs(m, logs);
        ModuleTable_Register(table, &m);
    };
    auto none = [](CZolModule&) {};
    // The code is captured by value because the returned lambda outlives this call. Init gets the
    // address of a local copy, which is gone once the lambda returns, so Init must read it at once
    // and not keep the pointer.
    auto single = [](int code) {
        return [code](CZolModule& m) {
            int c = code;
            m.Init(&c);
        };
    };

    // The sequence of these calls fixes the slots, and the identifiers do not: NavDataMgr has
    // identifier 0 but takes the second slot. Moving a line changes the calling order.
    add(env->clMgrLogInfo, "MgrLogInfo", 1, LogCatalog_MgrLogInfo(), none);
    add(env->clNavDataMgr, "NavDataMgr", 0, StLogCatalog_t{nullptr, 0}, none);
    add(env->clLogRawBB, "LogRawBB", 2, LogCatalog_LogRawBB(), none);
    add(env->clLogTriggerEphem, "LogTriggerEphem", 4, LogCatalog_LogTriggerEphem(), none);
    add(env->clLogTriggerTimer, "LogTriggerTimer", 5, LogCatalog_LogTriggerTimer(), none);
    add(env->clRtkMatchedHOutput, "RTKMatchedOutPut", 26, LogCatalog_RTKMatchedHOutput(), none);
    add(env->clRtkFast, "RTKFast", 9, LogCatalog_RTKFast(), [env](CZolModule&) {
        SetDevName(env->clRtkFast.m_szRtkDev, kRtkEngineDevice);
        env->clRtkFast.m_pstRover = &env->stRangeEpoch;
        // RTKMatched is created only further down, but its object already exists as a member of
        // the environment, so the address taken here stays good.
        env->clRtkFast.m_pstMatched = &env->clRtkMatched.Result();
    });
    add(env->clRtkHeading, "RTKHeading", 11, LogCatalog_RTKHeading(), [env](CZolModule&) {
        SetDevName(env->clRtkHeading.m_szRtkDev, kRtkEngineDevice);
        env->clRtkHeading.m_pstRover = &env->stRangeEpoch;
        env->clRtkHeading.m_pvMatchedResult = env->clRtkMatched.m_aucResult;
        // Comes last, so Init finds the device name, the rover epoch and the matched result
        // already set.
        env->clRtkHeading.Init(env);
    });
    add(env->clRtkHeadingOutput, "RTKHeadingOutput", 31, LogCatalog_RTKHeadingOutput(), none);
    add(env->clDecoder, "RTCMDecoder", 20, LogCatalog_RTCMDecoderMgr(), none);
    add(env->clLogBestStaInfo, "BestResult", 12, LogCatalog_LogBestStaInfo(), none);
    // The heading module carries the BDS single-system module's name and
    // identifier.
    add(env->clLogBestHeading, "BD2", 14, LogCatalog_LogBestHeading(), none);
    // The same further epoch record goes to PVT2 below and to the observation logs as their
    // secondary one, so all three see the same epoch.
    add(env->clLogBestStaInfo2, "BestResult2", 13, LogCatalog_LogBestStaInfo2(),
        [env](CZolModule&) { env->clLogBestStaInfo2.m_pstEpoch2 = &env->astFurtherEpoch[0]; });
    // The number given to single is what Init receives and is unrelated to the identifier before
    // it: BDS has identifier 14 and code 2, GPS has 15 and 0.
    add(env->clSingleBds, "BD2", 14, LogCatalog_SingleSystemBestBD2(), single(2));
    add(env->clSingleGps, "GPS", 15, LogCatalog_SingleSystemBestGPS(), single(0));
    add(env->clSingleGlo, "GLO", 16, LogCatalog_SingleSystemBestGLO(), single(4));
    add(env->clSingleGal, "GA", 17, LogCatalog_SingleSystemBestGA(), single(3));
    add(env->clPvtMgr, "PVT", 6, LogCatalog_PVTMgr(), none);
    add(env->clPvtMgr2, "PVT2", 7, LogCatalog_PVTMgr2(),
        [env](CZolModule&) { env->clPvtMgr2.m_pstEpoch2 = &env->astFurtherEpoch[0]; });
    add(env->clDriveAllCalc, "DriveAllCalc", 34, LogCatalog_DriveAllCalc(), none);
    add(env->clEventMgr, "Event", 32, LogCatalog_EventMgr(), none);
    add(env->clBBPPSMsgMgr, "BBPPSMSG", 33, LogCatalog_BBPPSMSGMgr(), none);
    add(env->clEncoder, "NRTCMEncoder", 18, LogCatalog_NRTCMEncoderMgr(),
        [env](CZolModule&) { env->clEncoder.m_pstEpoch = &env->stRangeEpoch; });
    add(env->clRtkMatched, "RTKMatched", 21, LogCatalog_RTKMatched(), [env](CZolModule&) {
        SetDevName(env->clRtkMatched.m_szRtkDev, kRtkEngineDevice);
        env->clRtkMatched.m_pstRover = &env->stRangeEpoch;
    });
    add(env->clDebugLogInfo, "DebugLogInfo", 28, LogCatalog_DebugLogInfo(), none);

    // What the navigation-data log handlers read besides their records.
    StNavLogSources_t stNavSources = {};
    // Addresses are stored, not values, so a later change in the environment shows in the logs
    // without setting the sources again.
    stNavSources.piPrnOffset = env->aiPrnOffset;
    stNavSources.pstStatus = &env->stVmrHeader;
    stNavSources.pstTemplate = &env->stHeaderTemplate;
    stNavSources.pucBd3IonUtc = env->stNavStores.stIonoUtcSet.aucData;
    stNavSources.pucQzssIonUtc = reinterpret_cast<const uint8_t*>(&env->stSavedIono.stQzss);
    stNavSources.pucGpsParams = reinterpret_cast<const uint8_t*>(&env->stNavStores.stGpsIonoUtc);
    stNavSources.pucBdsParams = reinterpret_cast<const uint8_t*>(&env->stNavStores.stBdsIonoUtc);
    // These saved copies are also what RestoreNavDataFromNVM fills, so sets brought back from NVM
    // reach the logs through the same pointers.
    stNavSources.pucGalIono = env->stSavedIono.aucGalIono;
    stNavSources.pucGalUtc = env->stSavedIono.aucGalUtc;
    stNavSources.pucBdsQIonUtc = env->stSavedIono.aucBdsIono10;
    stNavSources.pusBdsHealth = env->stNavStores.stBdsHealth.ausHealth;
    // Adds to the same structure and therefore has to run before it is handed over in the next
    // step.
    FillCorrectionLogSources(env, &stNavSources);
    NavLogs_SetSources(&stNavSources);
    SetObsLogSources(env);

    // What the NMEA sentences read besides their records.
    StNmeaLogSources_t stNmeaSources = {};
    // The sentences get two leap-second values: the environment's own and, below, the one in the
    // header of the current baseband epoch.
    stNmeaSources.piLeapSeconds = &env->iLeapSeconds;
    stNmeaSources.pusBBLeapSeconds = &env->stRangeEpoch.stHeader.usLeapSec;
    stNmeaSources.piTalker = &env->iNmeaTalker;
    stNmeaSources.piMultiSentence = &env->iNmeaMultiSentence;
    stNmeaSources.piGgaVdop = &env->iGgaVdopSwitch;
    stNmeaSources.pstBest = &env->stBestSolution;
    stNmeaSources.pstGps = &env->astSingleSolution[SINGLE_RECORD_GPS];
    stNmeaSources.pstBds = &env->astSingleSolution[SINGLE_RECORD_BDS];
    stNmeaSources.pstBase = &env->stRtcmDecoderLog.stBaseEpoch;
    NmeaLogs_SetSources(&stNmeaSources);
    StHeadingSentenceSources_t stHeadingSources = {};
    // The environment's constructor sets both status words of this solution to 1, so before the
    // first fast RTK result the sentences do not meet a status of 0.
    stHeadingSources.pstFastRtk = &env->stFastLogRec.stSolution;
    HeadingSentences_SetSources(&stHeadingSources);
    SetConfigLogSources(env);
    return 0;
}
