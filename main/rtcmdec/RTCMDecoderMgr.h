// CRTCMDecoder_Mgr: the processing module through which correction data
// enters ZOLMain. It feeds every correction frame to its decoder object,
// keeps the decoders' rover time current, assembles the base epochs the
// decoders complete (several streams or message groups may deliver one
// epoch in parts), publishes them to the RTK bridges and the environment,
// and produces the data of the base-range and reference-station logs.
#ifndef ZOL_MAIN_RTCMDEC_RTCMDECODERMGR_H
#define ZOL_MAIN_RTCMDEC_RTCMDECODERMGR_H

#include "rtcm/ssr/RtcmSsrDecoder.h"
#include <cstddef>
#include <cstdint>

#include "rtcm/decoder/RTCMDecoder.h"
#include "common/device/Oem4Header.h"
#include "main/base/module/ZolModule.h"
#include "gnss/obs/ObsRecords.h"

#pragma pack(push, 1)
// BASERANGE data: the epoch header, validity flags and the base observations
// with the carrier phase sign inverted.
struct StBaseRangeData_t {
    OEM4_BINARY_HEADER stHeader;
    uint32_t           uiFlags; // bit 0: valid
    double             dSecOfWeek;
    int32_t            iObsCount;
    StRangeObs_t       astObs[MAX_RANGE_OBS];
};

// REFSTATION data.
struct StRefStationData_t {
    uint32_t uiStatus;
    double   dX, dY, dZ; // m, ECEF
    uint32_t uiHealth;
    uint8_t  ucStationType; // 4 RTCM 3, 1 RTCM 2.3, 3 CMR, 0 other
    uint8_t  aucReserved[3];
    char     szStationId[5]; // "%04d"
};

// The record the module hands to its logs.
struct StRtcmDecoderLogData_t {
    StBaseRangeData_t  stBaseRange;
    uint8_t            aucPad[4];
    StBaseObsEpoch_t   stBaseEpoch; // last published base epoch, or the last derived base record
    StRefStationData_t stRefStation;
    uint8_t            aucRest[54944 - 17921];
};
#pragma pack(pop)

static_assert(sizeof(StBaseRangeData_t) == 8844, "BASERANGE data is 8844 bytes");
static_assert(offsetof(StBaseRangeData_t, uiFlags) == 28, "StBaseRangeData_t layout");
static_assert(offsetof(StBaseRangeData_t, dSecOfWeek) == 32, "StBaseRangeData_t layout");
static_assert(offsetof(StBaseRangeData_t, iObsCount) == 40, "StBaseRangeData_t layout");
static_assert(offsetof(StBaseRangeData_t, astObs) == 44, "StBaseRangeData_t layout");
static_assert(sizeof(StRefStationData_t) == 41, "REFSTATION data is 41 bytes");
static_assert(offsetof(StRefStationData_t, uiHealth) == 28, "StRefStationData_t layout");
static_assert(offsetof(StRefStationData_t, ucStationType) == 32, "StRefStationData_t layout");
static_assert(offsetof(StRefStationData_t, szStationId) == 36, "StRefStationData_t layout");
static_assert(sizeof(StRtcmDecoderLogData_t) == 54944, "decoder log data is 54944 bytes");
static_assert(offsetof(StRtcmDecoderLogData_t, stBaseEpoch) == 8848, "StRtcmDecoderLogData_t layout");
static_assert(offsetof(StRtcmDecoderLogData_t, stRefStation) == 17880, "StRtcmDecoderLogData_t layout");

// Log message IDs of the module's data.
enum {
    RTCMDEC_LOG_REFSTATIONB = 175,
    RTCMDEC_LOG_REFSTATIONA = 11472,
    RTCMDEC_LOG_BASERANGEB = 283,
    RTCMDEC_LOG_BASERANGEA = 11449,
    RTCMDEC_LOG_BASERANGE = 11450,
    RTCMDEC_NOTIFY_REFPOS = 60015,
};

class CRTCMDecoder_Mgr : public CZolModule {
public:
    CRTCMDecoder_Mgr();
    ~CRTCMDecoder_Mgr() override;

    int Init(void* env) override;
    int Exit() override;
    int OnNotify(int eventId, const void* record, int length) override;
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t* env, const void* frame, int length) override;

    // Bus kind 39: a base record computed by the RTK engine process, as
    // BASERANGE output. 1, or 0 for a null argument.
    int HandleDerivedBaseObs(StZolEnviroment_t* env, const void* baseRecord);
    int UpdateRoverTime(StZolEnviroment_t* env);

    RTCMDecoder m_clDecoder;
    CRtcmSsrDecoder m_clSsr;    // SSR messages into the SSR records
    uint8_t     m_aucLastStation[sizeof(StStationBlock_t)];
    int32_t     m_iHeadingMode;
    uint32_t    m_uiLastBaseMs;
    uint32_t    m_uiPrevBaseMs;
    uint32_t    m_uiIntervalMs;
    uint32_t    m_uiIntervalMismatch;
    uint8_t     m_ucRoverTimeState; // 160 once set from a fine-steered epoch

private:
    void BuildRefStationData(StZolEnviroment_t* env, uint32_t kind);
    void BuildBaseRangeHeader(StZolEnviroment_t* env, const StBaseObsEpoch_t& e);
    void BuildBaseRangeData(StZolEnviroment_t* env, const StBaseObsEpoch_t& e);
    // Each SSR record the last message completed goes to the main device as
    // an SSR bus message (kinds 28 to 31), as any SSR sender's would.
    void SendSsrRecords();
};

// The decoder object's callbacks and the assembly steps (process-wide state:
// one module exists).
void OnRtcmBaseObsEpoch(StBaseObsEpoch_t* epoch);
// Base epochs held for being ahead of the rover's time whose time the
// rover's has now passed by one step: each is taken unless an epoch of its
// time came meanwhile (then it is dropped).
void ReleaseHeldBaseEpochs(const GPSTime& rover);
// The time of a rover epoch (fine time): base epochs are judged by it, and
// held ones it has passed are released.
void NoteRoverEpochTime(const GPSTime& t);
// Base epochs held for being ahead of the rover's time (tests).
int HeldBaseEpochCount();
void OnRtcmStationInfo(unsigned char* block);
void OnRtcmDgpsCorrections(StDgpsCorrSet_t* set);
void PublishBaseObsEpoch(StBaseObsEpoch_t* epoch);
void PublishDgpsCorrections(const StDgpsCorrSet_t* set);
int CountObsSystems(const StBaseObsEpoch_t* epoch);
void OrderBaseSignals(StBaseObsEpoch_t* epoch);
// The assembly slot to publish at a flush: the most systems among the slots
// later than the last published epoch (ties: the later one); 0 when none is.
int SelectBestBaseSlot();
// Appends the observations of `from` whose satellites `into` lacks (at most
// 200 in all).
void MergeBaseObservations(StBaseObsEpoch_t* into, const StBaseObsEpoch_t* from);
// Back to the program-start assembly state (tests).
void ResetBaseAssembly();
// The receiver's time went back: the base epochs of the later time (the last
// published one, those in the assembly slots and those held for their time)
// stop standing in the way of the earlier times' epochs; the station's
// position and identity are kept.
void ForgetLaterBaseEpochs();
// The last published base epoch and the assembly slots (tests).
const StBaseObsEpoch_t* LastPublishedBaseEpoch();
const StBaseObsEpoch_t* BaseAssemblySlot(int k);
int BaseAssemblyBestCount();
bool BaseAssemblyNewBase();
// The check of the station's place by its own codes (tests: the fits and
// orbits it spent).
class CStationCodeCheck;
const CStationCodeCheck& StationCodeCheckInUse();

#endif // ZOL_MAIN_RTCMDEC_RTCMDECODERMGR_H
