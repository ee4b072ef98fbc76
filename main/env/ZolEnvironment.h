// StZolEnviroment_t: the one environment record of ZOLMain. It holds every
// module, store and buffer of the program; it is built before the entry
// function runs (but in a program that asks for it on demand: see
// BuildZolEnvironment), lives until exit and is reached through
// g_pstZolEnviroment.
// Nothing of it is allocated or freed after start-up.
#ifndef ZOL_MAIN_ENV_ZOLENVIRONMENT_H
#define ZOL_MAIN_ENV_ZOLENVIRONMENT_H

#include <cstddef>
#include <cstdint>

#include "main/bb/BBIntake.h"
#include "modules/records/best/BestSolution.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "modules/best/LogBestStaInfo.h"
#include "modules/best/LogBestStaInfo2.h"
#include "gnss/bdsbas/BDSbasCorrection.h"
#include "common/bus/Comm.h"
#include "common/config/ZolSaveConfig.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolDeviceIO.h"
#include "modules/drive/DriveAllCalc.h"
#include "main/base/env/OdometerRecord.h"
#include "gnss/ephem/Ephemeris.h"
#include "modules/event/EventMgr.h"
#include "main/module/DebugInfoBuffer.h"
#include "main/module/DebugLogInfo.h"
#include "main/module/LogRawBB.h"
#include "main/module/MgrLogInfo.h"
#include "main/base/module/ZolModule.h"
#include "modules/navdata/LogTriggerEphem.h"
#include "modules/navdata/NavDataMgr.h"
#include "gnss/obs/ObsRecords.h"
#include "main/preproc/ObsPreprocessor.h"
#include "modules/pvtmgr/PVTMgr.h"
#include "modules/pvtmgr/PVTMgr2.h"
#include "modules/ppsmsg/BBPPSMsgMgr.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "main/base/registry/LogRequestTable.h"
#include "modules/records/rtkfast/FastLogRec.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "main/rtcmenc/NRTCMEncoderMgr.h"
#include "gnss/sbas/sbas_correction.h"
#include "modules/records/settings/ConfigLogSources.h"
#include "modules/single/SingleSystemBest.h"
#include "modules/drive/BestHeading.h"
#include "modules/heading/RTKHeading.h"
#include "modules/rtk/RTKFast.h"
#include "modules/rtk/RTKMatched.h"
#include "modules/records/rtk/RtkLogRecords.h"
#include "modules/timer/LogTriggerTimer.h"

// The 36-byte system record of kind 4.
#pragma pack(push, 1)
struct StSystemRecord_t {
    uint32_t           uiIdle;   // processor idle percentage
    uint32_t           uiWord;
    OEM4_BINARY_HEADER stTimeRef; // its ms pace module output without fine time
};
#pragma pack(pop)
static_assert(sizeof(StSystemRecord_t) == 36, "system record is 36 bytes");

// One SSR store: a record per constellation (GPS, GLONASS, BDS, Galileo)
// and the new-data flag.
template <size_t N>
struct StSsrStore_t {
    uint8_t  aucRec[4][N];
    uint32_t uiNewData;
};

#define ZOL_SSR_ORBIT_SIZE 1824
#define ZOL_SSR_CLOCK_SIZE 1048
#define ZOL_SSR_CBIAS_SIZE 8472
#define ZOL_SSR_PBIAS_SIZE 8736

// Base-epoch times kept for differential ages (as many as the RTK process
// keeps base epochs).
#define ZOL_RECENT_BASE_TIMES 16

// One correction sender (40 bytes).
struct StRtcmSender_t {
    char     szName[32];
    uint32_t uiCount;  // counted frames
    uint32_t uiLastMs; // system time of the last counted frame (low 32 bits)
};
static_assert(sizeof(StRtcmSender_t) == 40, "sender entry is 40 bytes");

#define ZOL_SATVIS_TABLE_SIZE 223
#define ZOL_SATVIS_RECORD_SIZE 8040
#define ZOL_DEBUG_TEXT_SIZE 61440
#define ZOL_LOCKOUT_SIZE 231
#define ZOL_SIGNAL_MASK_SIZE 196
#define ZOL_PROVISION_SIZE 536
#define ZOL_PROVISION_TAIL 132
#define ZOL_RUNROOT_LEN 17
#define ZOL_KEPT_TEXT_ROWS 64
#define ZOL_KEPT_TEXT_LEN 129

// A text buffer with its length word in front (the BBDebugMsg buffer of the
// baseband intake has this layout).
typedef StBBDebugText_t StDebugText_t;
static_assert(sizeof(StDebugText_t::acText) == ZOL_DEBUG_TEXT_SIZE, "debug text size");

struct StSetPvtCmd_t {
    uint32_t auiWord[4];
};
static_assert(sizeof(StSetPvtCmd_t) == 16, "SETPVTCMD record is 16 bytes");

struct StZolEnviroment_t {
    StZolEnviroment_t();
    ~StZolEnviroment_t();
    StZolEnviroment_t(const StZolEnviroment_t&) = delete;
    StZolEnviroment_t& operator=(const StZolEnviroment_t&) = delete;

    uint64_t ullEpochCount;
    uint64_t ullProtectStartMs;
    int      iDefaultBBPeriod;
    int      iCurrentBBPeriod;
    int      iSavedBBPeriod;
    uint32_t uiBBPeriodCalls; // calls of SendBBPeriod, counted up to 5
    int      iBBPeriodUnsent; // 1 while the last "$LOG" to the baseband could not be sent
    int      iLeapSeconds;
    int      iRtkTimeoutS;
    int      iDgpsTimeoutS;
    char     szRtkTimeoutText[64];
    char     szDgpsTimeoutText[64];
    int      iEventSwitch;
    char     szEventText[53];
    uint32_t uiRefStationStatus; // opens the reference-station record
    int      iClockSwitchLevel;  // GPIO line 59, read once at start
    int      iNmeaTalker;        // 0 GP, 1 AUTO, 2 GB
    int      iNmeaMultiSentence; // CONFIG NMEATYPE: 1 GPGGA/GPRMC also give the GPS and BDS sentences
    char     szUndulationText[64];
    uint32_t auiTimeoutWords[8];
    int      iRtkFastSetting;
    float    fL2PL2CBias;
    int      iFurtherSetting; // 30 at start
    char     szIonoTropoText[64];
    int      iReceiverSwitches;

    CNRTCM_Encoder_Mgr clEncoder;

    CComm*          pclZolComm;
    alignas(8) char acSendBuffer[ZOL_SEND_BUFFER_SIZE];
    LogRequestTable clLogRegistry;
    OEM4_BINARY_HEADER stHeaderTemplate;
    StSystemRecord_t   stSystemRecord;

    CRTCMDecoder_Mgr clDecoder;
    StModuleTable_t  stModuleTable;

    // Correction decoding: words the decoder module and the decoders share,
    // and what they publish.
    int     iStandalone;     // CONFIG STANDALONE: non-zero drops every correction frame
    int     iStandaloneNext; // command 99
    int     iHeadingFlag;    // base epochs also go to the heading module
    int32_t iRtcmBaseType;   // written on every reference-station message
    double  dNewestBaseTime; // week x 604800 + seconds of the newest base epoch
    // The times of the last base epochs that were each the newest, oldest
    // overwritten first: the base epoch a rover epoch pairs with is the
    // newest one not after it, which a base running ahead leaves behind the
    // newest.
    double   adRecentBaseTime[ZOL_RECENT_BASE_TIMES];
    uint32_t uiRecentBaseNext;
    uint32_t uiRecentBaseSpare; // keeps what follows on 8 bytes
    // The RTK engine's word on the station epochs: while it refuses them
    // (its results say so), the corrections in use are the station epoch its
    // last result used, and the differential age and the RTK time-out count
    // from that one, not from the newest that came.
    double   dEngineBaseTime; // week x 604800 + seconds; 0 before the first result
    int32_t  iEngineRefusesBase;
    uint32_t uiEngineBaseSpare; // keeps what follows on 8 bytes
    StRtcmDecoderLogData_t stRtcmDecoderLog; // its base-epoch part is the published base epoch
    uint8_t aucStationInfo[RTCM_STATION_INFO_BYTES];
    StDgpsCorrSet_t stDgpsCorr;

    // The PVT manager's solution set, the PPS engine's output record and
    // the PPS clock record copied from it at whole seconds.
    StPvtSolutionSet_t stPvtSolutionSet;
    alignas(8) uint8_t aucPpsOutput[PPS_OUTPUT_RECORD_SIZE];
    uint8_t aucClockRecord[PPS_CLOCK_RECORD_SIZE];
    StPpsTimeResult_t stPpsTimeResult;
    // The second-antenna PVT manager's solution set.
    alignas(8) StPvtSolutionSet_t stPvtSolutionSet2;

    // The 25 modules.
    CNavDataMgr        clNavDataMgr;
    CMgrLogInfo        clMgrLogInfo;
    CDebugLogInfo      clDebugLogInfo;
    CLogRawBB          clLogRawBB;
    CLogTriggerEphem   clLogTriggerEphem;
    CLogTriggerTimer   clLogTriggerTimer;
    CPVT_Mgr           clPvtMgr;
    CPVT_Mgr2          clPvtMgr2;
    CEventMgr          clEventMgr;
    CBBPPSMSGMgr       clBBPPSMsgMgr;
    CRTKMatched        clRtkMatched;
    CRTKFast           clRtkFast;
    CRTKHeading        clRtkHeading;
    CRTKMatchedHOutput clRtkMatchedHOutput;
    CRTKHeadingOutput  clRtkHeadingOutput;
    CLogBestStaInfo    clLogBestStaInfo;
    CLogBestStaInfo2   clLogBestStaInfo2;
    CLogBestHeading    clLogBestHeading;
    CDriveAllCalc      clDriveAllCalc;
    CSingleSystemBest  clSingleBds;
    CSingleSystemBest  clSingleGps;
    CSingleSystemBest  clSingleGlo;
    CSingleSystemBest  clSingleGal;

    // Navigation-data stores and records filled by the baseband intake.
    StBBNavStores_t  stNavStores;
    StBBEnvRecords_t stBBRecords;
    CEphemeris clEphemeris[2];

    int      iRtkNetMode; // 0 disabled, 1 VRS, 2 IMAX
    uint32_t uiBasePosKind;
    double   adBasePos[3]; // latitude, longitude (deg), height (m)
    char     szBmiText[129];

    CZolSaveConfig clSaveConfig;

    alignas(8) uint8_t aucSatVisRecord[ZOL_SATVIS_RECORD_SIZE];
    StRangeEpoch_t stRangeEpoch;       // the current epoch as parsed
    StRangeEpoch_t stRangeEpochEngine; // the copy handed to the engines
    StRangeEpoch_t astFurtherEpoch[2]; // further epoch records of the intake

    StDebugText_t stBBDebugText;
    StDebugInfoBuffer_t astDebugInfo[2]; // identifiers 0 and 1
    StDebugText_t stPvtDebugText;
    const StBuf_t* pstCurrentMsg;

    uint32_t uiL2CMask;
    uint32_t uiL5Mask;
    int      iPortectedTime;
    uint8_t  aucLockout[ZOL_LOCKOUT_SIZE];
    uint8_t  aucCcprd[58];          // CCPRD record as it came
    int      iRefAutoSetupMode;     // REFAUTOSETUP: 1 on, 0 off
    StLatestPosition_t stLatestPosition; // filled by the PVT manager
    StSignalMask_t stSignalMask;
    static_assert(sizeof(StSignalMask_t) == ZOL_SIGNAL_MASK_SIZE, "signal-mask record");
    uint8_t  aucProvision[ZOL_PROVISION_SIZE];
    uint8_t  aucProvisionTail[ZOL_PROVISION_TAIL];
    uint8_t  aucDynKey[ZOL_DYN_KEY_SIZE];
    uint32_t uiDynKeyLen;
    StSavedIonoSets_t stSavedIono;
    StVmrZolHeader_t stVmrHeader;
    int      iBaseStationId;
    int      aiPrnOffset[4]; // GPS, GLONASS, BDS, Galileo
    int      iPreprocessorOn; // 1: the engines get the smoothed copy
    ObsPreprocessor clObsPreprocessor;
    StSetPvtCmd_t stSetPvtCmd;

    StOdoRecordA_t stOdoA;
    uint32_t       uiOdoAWord;
    uint32_t       uiOdoANew;
    uint8_t        aucOdoB[28];
    uint32_t       uiOdoBNew;

    StSsrStore_t<ZOL_SSR_ORBIT_SIZE> stSsrOrbit;
    StSsrStore_t<ZOL_SSR_CLOCK_SIZE> stSsrClock;
    StSsrStore_t<ZOL_SSR_CBIAS_SIZE> stSsrCodeBias;
    StSsrStore_t<ZOL_SSR_PBIAS_SIZE> stSsrPhaseBias;

    CBDSbasCorrection   clBdsWa;
    SbasCorrectionStore clSbas;

    StRtcmSender_t astRtcmSender[2];
    int            iRtcmSenderCount;

    StSatVisTableEntry_t astSatVis[ZOL_SATVIS_TABLE_SIZE];

    // The per-package record every module's OnEpochData receives; its
    // completion bitmap (auiCompletion, bit 0: the package completed an
    // epoch) is cleared before each package. The pending QCOM1 frame and its
    // forward flag are stNavStores.stPassThrough and stNavStores.iQcomForward.
    StBBPackage_t stBBPackage;
    int           iDualAntennaMode; // non-zero: stream-0 packages fill the second-antenna record
    // Workspace of the intake, reused for every package.
    StBBMsgList_t    stBBMsgList;
    StBBShiftCache_t stBBShiftCache;

    // The run-time root in force, whole.
    char szRunRoot[256];

    // Copy of the last baseband package's 52-byte header and 8-byte
    // preamble, followed by the half-epoch package and its length.
    StBBPackageCopy_t stPackageCopy;

    uint16_t usLastFineWeek;
    uint32_t uiLastFineMs;
    uint32_t uiLastNoTimeSecond;
    uint64_t ullLastHalfEpochSendMs;
    uint32_t uiLastBBEpochMs; // system time of the last baseband epoch (low 32 bits)

    // Settings and command texts kept for the configuration logs.
    char     aszKeptText[ZOL_KEPT_TEXT_ROWS][ZOL_KEPT_TEXT_LEN];
    uint32_t uiFixType;
    double   adFixPos[3];
    uint32_t auiPosAve[5];
    uint32_t auiPpsConfig[5];
    uint8_t  ucPpsByte20;
    uint32_t auiCvts[3];
    uint8_t  aucFtpConfig[260];
    uint8_t  aucCcpoo[69];
    uint32_t uiDgpsTxWord;
    char     szDgpsTxStation[32];
    uint32_t uiModeWord;     // mode word of the last MODE (1 base, 2 base with a position)
    uint8_t  aucCcmss[81];   // CCMSS record as it came
    int      iGgaVdopSwitch; // set by CCRMO: 1 GGA carries the VDOP
    uint32_t uiAdrmsWord;
    uint8_t  ucAdrmsByte;
    float    afHeadingOffset_deg[2]; // heading, pitch (HEADINGOFFSET)
    // Serial-information records: a type word (16, 20) and the words behind it.
    uint32_t auiSerialInfo16[5];
    uint32_t auiSerialInfo20[6];

    // The best-solution module's copy of its latest record, the odometer
    // direction word of ODOCOMMAND, and the fast-RTK solution set.
    alignas(8) StBestSolution_t stBestSolution;
    // The single-constellation modules' records: GPS, BDS, GLONASS, Galileo.
    alignas(8) StBestSolution_t astSingleSolution[SINGLE_RECORDS];
    uint32_t         uiOdoCodeWord;
    alignas(8) StFastLogRec_t stFastLogRec;
    alignas(8) StFastLogRec_t stFastLogRec2; // the second antenna's (no module fills it)
    // RTK: the latest matched record, the heading module's HEADING log image
    // (28-byte header, 44-byte body) and the heading record built from it.
    StMatchedLogRec_t stMatchedLogRec;
    uint8_t           aucHeadingLog[ZOL_HEADING_LOG_SIZE];
    uint8_t           aucHeadingRecord[ZOL_HEADING_RECORD_SIZE];
    // The base-station log's motion state of GetStationPositionXYZ.
    StStationMotion_t stBaseStationMotion;
    // SATCLOCK: output enabled (on from start: nothing else turns it on) and
    // the offset word added to every clock value (0.1 ns).
    uint8_t  ucSatClockEnable;
    int32_t  iSatClockOffset;

    StBBPackage_t* BBPackage() { return &stBBPackage; }
};

// Builds the environment on its first call (thread-safe) and returns
// g_pstZolEnviroment. Every program has it built before its entry function
// runs, but for one that defines ZolEnvironmentOnDemand() returning true:
// there it is built by the first call, and nothing may reach it before.
StZolEnviroment_t* BuildZolEnvironment();
bool ZolEnvironmentOnDemand();

// The module slots in calling order.
int RegisterModulesAndLogs(CComm* comm);

// A base epoch of time t (week x 604800 + seconds) became the newest.
void NoteNewestBaseTime(StZolEnviroment_t* env, double t);
// The engine's result for an epoch: whether it refuses the station's newer
// epochs, and the station epoch it used (0: an own base epoch, not the
// station's).
void NoteEngineBase(StZolEnviroment_t* env, bool refuses, double usedStationTime);
// The receiver's time went back (a baseband restarted, a recording replayed
// again): what the environment keeps of the later time (the newest base
// epoch's time, the newest station time the engine used and its refusal of
// the station, the satellite position caches of the ephemeris stores, the
// code smoothing of the observation preprocessor) is dropped, as on a fresh
// start, and every module's engines start again (OnTimeWentBack), at the
// epoch of time stNow now being handled. The one place a step back reaches
// what ZOLMain keeps.
void ForgetLaterTime(StZolEnviroment_t* env, const GPSTime& stNow = GPSTime());
// The time of the base epoch that counts as the corrections in use: the
// newest that came while the engine takes them, else the one it last used.
double CorrectionBaseTime(const StZolEnviroment_t* env);
// The time of the newest base epoch not after the epoch time t (1 ms of
// rounding allowed), which is what a rover epoch of t pairs with; 0 when
// none is known. A differential age is t minus it, never negative.
double NewestBaseTimeAt(const StZolEnviroment_t* env, double t);

#endif // ZOL_MAIN_ENV_ZOLENVIRONMENT_H
