#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/time/SameEpoch.h"
#include "gnss/lsq/StationCodes.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "main/env/BBPeriod.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/RepeatedLine.h"

namespace {

constexpr uint8_t kFineSteering = 160;
constexpr uint8_t kTimeUnknown = 20;
constexpr double kRepublishMarginS = 0.002;
constexpr double kFlushAfterS = 29.0;
constexpr int kSlots = 3;

enum {
    kCmdMode = 7,
    kCmdFix = 44,
    kCmdStandalone = 98,
    kCmdStandaloneNext = 99,
    kCmdMovingBase = 763,
    kCmdRtkNetwork = 951,
    kCmdHeading = 5020,
};

// Assembly state shared with the decoder object's callbacks.
// The last published epoch is kept in the log record's base-epoch part,
// where the logs and the position engines read it (one copy per epoch); only
// while a derived record holds that part is it kept apart, here.
StBaseObsEpoch_t  s_stLastPublished;
bool              s_bLastInLog = false;
// The base range written last, and how many of its entries may be nonzero
// (the others are zero): only this module writes that record.
const StBaseRangeData_t* s_pRangeWritten = nullptr;
uint32_t          s_uiRangeUsed = 0;
StBaseObsEpoch_t  s_astSlot[kSlots];
int32_t           s_iNextSlot = 0;
int32_t           s_iBestCount = 0;
bool              s_bNewBase = false;
unsigned char     s_aucStationInfo[RTCM_STATION_INFO_BYTES];
bool              s_bStationInfo = false;
CRTCMDecoder_Mgr* s_pMgr = nullptr;

// Week x 604800 (kept to 32 bits, as the epoch words are) plus seconds.
double EpochTime(const StBaseObsEpoch_t& e)
{
    return static_cast<double>(static_cast<uint32_t>(e.uiWeek * 604800u)) + e.dSecOfWeek;
}

int SignalType(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 21) & 31u); }

bool IsGlonass(int sat) { return sat >= 38 && sat <= 61; }
bool IsGalileo(int sat) { return sat >= 75 && sat <= 110; }
bool IsBds(int sat) { return sat >= 161 && sat <= 223; }

uint32_t ObsCount(const StBaseObsEpoch_t& e) { return e.uiObsCount < MAX_RANGE_OBS ? e.uiObsCount : MAX_RANGE_OBS; }

// Milliseconds of week of an epoch; seconds outside the week give 0.
uint32_t EpochMs(const StBaseObsEpoch_t& e)
{
    const double s = e.dSecOfWeek + 0.0001;
    if (!(s >= 0.0 && s < kSecondsPerWeek_s)) return 0;
    return static_cast<uint32_t>(s * 1000.0);
}

int32_t CommandValue(const StBuf_t* msg, int size, bool* present)
{
    int32_t v = 0;
    *present = static_cast<size_t>(size) >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof v;
    if (*present) std::memcpy(&v, ZolBufBody(msg) + ZOL_CMD_HEADER_SIZE, sizeof v);
    return v;
}

const StBaseObsEpoch_t& LastPublished()
{
    return s_bLastInLog ? g_pstZolEnviroment->stRtcmDecoderLog.stBaseEpoch : s_stLastPublished;
}

// Before the log record's base-epoch part takes another record.
void KeepLastPublishedApart()
{
    if (!s_bLastInLog) return;
    s_stLastPublished = g_pstZolEnviroment->stRtcmDecoderLog.stBaseEpoch;
    s_bLastInLog = false;
}

} // namespace

namespace {

// How a base epoch's time stands against the rover's. A base epoch of time T
// may come before the rover's own epoch T, while the rover's time is still
// its epoch before (30 s before at 30-s epochs; the rover's time is refreshed
// once a second, so a step is at least 1 s), plus the link's margin: such an
// epoch is taken at once. One further ahead is from the future: taken now it
// would stand as the newest base epoch and the real epochs of the rover's
// time after it would not be taken. It is held until the rover's time has
// passed it by one step (the real epoch of that time, which comes on time,
// has had a whole step to arrive and is taken first; the held one is then
// dropped), or refused when it is further ahead than a base's clock and the
// link can put it or no place is left to hold it. A stream that runs ahead
// as a whole (no epoch of it comes on time) has each held epoch taken at its
// own time instead. Behind, an epoch is
// refused when older than the RTK engine takes base data, unless it follows
// the base's last one closely (its stream's next, wherever the rover's time
// stands).
enum class EBaseTiming { Take, Hold, Refuse };
constexpr double kBaseAheadLimitS = 30.0;
constexpr double kBaseBehindMinS = 100.0;
constexpr double kBaseStepLimitS = 30.0;
constexpr double kRoverStepMaxS = 3600.0;
constexpr double kRoverStepMinS = 1.0;
constexpr double kLinkMarginS = 1.0;
constexpr int kHeldEpochs = 16;
double   s_dLastTakenBaseTime = 0.0;
double   s_dLastOnTimeBaseTime = 0.0; // the last epoch taken as it came, with a rover time to judge it by
double   s_dRoverStepS = 0.0; // the last step of the rover's time, s
StBaseObsEpoch_t s_astHeld[kHeldEpochs];
bool     s_abHeld[kHeldEpochs] = {};
// Held while the station's epochs came on time, dated further past them than
// the station's next: a copy (or another station's epoch), which never stands
// in for an epoch of its time that did not come.
bool     s_abHeldBeside[kHeldEpochs] = {};
// Held for being dated behind the station's last epoch taken: its stream only
// carries the time of week, so an epoch of a station whose time moved on to
// a new week before the rover's did (a recording replayed again a week later,
// on two receivers) is dated in the rover's week, before the rover's time.
// It waits until the rover's time steps too, and then takes the rover's new
// week; when the rover goes on without a step, it is judged as it came, once
// the rover has gone on as far as a base epoch may lead.
bool     s_abHeldBack[kHeldEpochs] = {};
double   s_adHeldBackSince[kHeldEpochs] = {}; // the rover's time when it came
RepeatedLine s_refusedEpochs;

double RoverSeconds(const GPSTime& rover)
{
    return static_cast<double>(static_cast<uint32_t>(rover.usWeek * 604800u)) + rover.dSeconds;
}

double RoverStepS() { return s_dRoverStepS > kRoverStepMinS ? s_dRoverStepS : kRoverStepMinS; }

// The rover's time base epochs are judged by: the later of the decoders'
// rover time and the last rover epoch's.
GPSTime s_stRoverEpochTime;

GPSTime JudgingTime(const GPSTime& decoders)
{
    if (s_stRoverEpochTime.usWeek == 0) return decoders;
    if (decoders.usWeek == 0) return s_stRoverEpochTime;
    return RoverSeconds(s_stRoverEpochTime) > RoverSeconds(decoders) ? s_stRoverEpochTime : decoders;
}

EBaseTiming JudgeBaseEpochTime(const StBaseObsEpoch_t& e, const GPSTime& rover, const StZolEnviroment_t* env)
{
    if (rover.usWeek == 0 || e.uiWeek == 0) return EBaseTiming::Take; // no time to compare with
    const double dOffset = EpochTime(e) - RoverSeconds(rover);
    const double dStep = RoverStepS();
    if (dOffset > dStep + kLinkMarginS)
        return dOffset <= kBaseAheadLimitS + dStep ? EBaseTiming::Hold : EBaseTiming::Refuse;
    const double dBehind = env != nullptr && env->iRtkTimeoutS > kBaseBehindMinS ? env->iRtkTimeoutS : kBaseBehindMinS;
    if (dOffset >= -dBehind) return EBaseTiming::Take;
    if (s_dLastTakenBaseTime > 0.0 && std::fabs(EpochTime(e) - s_dLastTakenBaseTime) <= kBaseStepLimitS)
        return EBaseTiming::Take;
    return EBaseTiming::Refuse;
}

// Said in the system log at the first refusal and then at most once a
// minute, with the count since the last line.
void NoteRefusedBaseEpoch(const StBaseObsEpoch_t& e, const GPSTime& rover, const char* why)
{
    SayRepeated(s_refusedEpochs, 3,
                "RTCM: base epoch refused: week %u %.3f s is %.0f s from the rover's time (%s); %u refused since the "
                "last report\n",
                e.uiWeek, e.dSecOfWeek, EpochTime(e) - RoverSeconds(rover), why);
}

// Whether an epoch from the future comes beside an on-time stream: the
// station's epochs still come on time and this one is dated further past the
// last of them than the station's next epoch can be.
bool BesideOnTimeEpochs(const StBaseObsEpoch_t& e, const GPSTime& rover)
{
    const double dStep = RoverStepS();
    const bool bOnTimeFlowing =
        s_dLastOnTimeBaseTime > 0.0 && s_dLastOnTimeBaseTime >= RoverSeconds(rover) - 2.0 * dStep - kLinkMarginS;
    return bOnTimeFlowing && EpochTime(e) - s_dLastOnTimeBaseTime > 2.0 * dStep + kLinkMarginS;
}

// Keeps an epoch from the future; parts of one epoch (message groups sent
// apart) are merged. False when no place is left.
int HoldBaseEpoch(const StBaseObsEpoch_t& e, bool beside)
{
    int free = -1;
    for (int k = 0; k < kHeldEpochs; ++k) {
        if (!s_abHeld[k]) {
            if (free < 0) free = k;
            continue;
        }
        if (std::fabs(EpochTime(s_astHeld[k]) - EpochTime(e)) < 1e-7) {
            MergeBaseObservations(&s_astHeld[k], &e);
            s_abHeldBeside[k] = s_abHeldBeside[k] || beside;
            return k;
        }
    }
    if (free < 0) return -1;
    s_astHeld[free] = e;
    s_abHeld[free] = true;
    s_abHeldBeside[free] = beside;
    s_abHeldBack[free] = false;
    return free;
}

// The station's time went back past its last epoch taken by more than the
// rover's step, while the rover's time has not: see s_abHeldBack.
bool StationSteppedBack(const StBaseObsEpoch_t& e, const GPSTime& rover)
{
    return rover.usWeek != 0 && e.uiWeek != 0 && s_dLastTakenBaseTime > 0.0 &&
           EpochTime(e) < s_dLastTakenBaseTime - RoverStepS() - kLinkMarginS && EpochTime(e) <= RoverSeconds(rover);
}

// A station position message (1005, 1006) of another place than the station
// in use. The station's own codes tell where it is: ranged with the
// receiver's ephemerides from the newest of its epochs, they put the station
// somewhere; a position more than 1 km from there is refused (a caster that
// reconnects with a mistyped reference position), and one that the codes fit
// while they do not fit the station in use is taken at once (the station
// really moved, or the stream switched to another station under the same
// number). When the codes cannot tell (no ephemerides yet, too few
// satellites), a new place is taken once the epochs of the station in use
// have stopped, or when its message comes a second time and the RTK
// engine's word is that the epochs which come no longer fit the station in
// use (without its word, the second message moves the base). Another
// station's number is never the station in use moving: it waits until the
// epochs of the one in use stop.
constexpr double kStationMoveLimit_m = 1000.0;
constexpr double kStationLiveS = 10.0; // recorded time since the station's last epoch
int32_t  s_iPendingStationId = -1;
double   s_adPendingStation[3] = {0.0, 0.0, 0.0};
RepeatedLine s_refusedStations;
// Where the codes of the station's newest epoch put it.
bool     s_bCodesPlace = false;
double   s_adCodesPlace[3] = {0.0, 0.0, 0.0};
// Without a rover time: when the station's last epoch came (system ms).
constexpr uint64_t kStationLiveMs = 10000;
uint64_t s_ullLastBaseEpochMs = 0;

// n (at most 64) bits from bit pos on, most significant first: the bits up to
// a byte boundary one at a time, then whole bytes, then the bits left.
uint64_t PayloadBits(const unsigned char* p, int pos, int n)
{
    uint64_t v = 0;
    int k = 0;
    for (; k < n && (pos + k) % 8 != 0; ++k) v = (v << 1) | ((p[(pos + k) / 8] >> (7 - (pos + k) % 8)) & 1u);
    for (; n - k >= 8; k += 8) v = (v << 8) | p[(pos + k) / 8];
    for (; k < n; ++k) v = (v << 1) | ((p[(pos + k) / 8] >> (7 - (pos + k) % 8)) & 1u);
    return v;
}

double Ecef38(const unsigned char* p, int pos)
{
    int64_t v = static_cast<int64_t>(PayloadBits(p, pos, 38));
    if (v & (int64_t(1) << 37)) v -= int64_t(1) << 38;
    return static_cast<double>(v) * 0.0001;
}

double Distance(const double a[3], const double b[3])
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Where the station's own codes put it, judged on each of its epochs.
CStationCodeCheck s_clStationCheck;

// Where a base epoch's codes put its station, each satellite's first code
// ranged with the receiver's ephemerides; false when they cannot tell.
bool CodesPlaceOf(const StBaseObsEpoch_t& e, double xyz[3])
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (env == nullptr) return false;
    const double stated[3] = {e.stStation.dX, e.stStation.dY, e.stStation.dZ};
    return s_clStationCheck.WhereCodesPut(env->clEphemeris[0], e.uiWeek, e.dSecOfWeek, e.astObs,
                                          static_cast<int>(ObsCount(e)), stated, xyz);
}

// Said in the system log at the first refusal and then at most once a
// minute, with the count since the last line.
void NoteRefusedStation(int32_t id, const double xyz[3], double distance_m, const char* from)
{
    SayRepeated(s_refusedStations, 3,
                "RTCM: station position refused: station %d at %.3f %.3f %.3f m is %.0f m from %s; %u refused since "
                "the last report\n",
                static_cast<int>(id), xyz[0], xyz[1], xyz[2], distance_m, from);
}

// Whether the station's epochs still come: its last one within 10 s of the
// rover's time, or, without a rover time to judge by, within the last 10 s.
bool StationEpochsLive()
{
    const GPSTime rover = JudgingTime(s_pMgr != nullptr ? s_pMgr->m_clDecoder.m_stRoverTime : GPSTime());
    if (rover.usWeek == 0) return s_ullLastBaseEpochMs != 0 && vl_GetSysTime() - s_ullLastBaseEpochMs < kStationLiveMs;
    return s_dLastTakenBaseTime > 0.0 && std::fabs(RoverSeconds(rover) - s_dLastTakenBaseTime) < kStationLiveS;
}

// Whether a base epoch's station position lies more than 1 km from where its
// own codes put the station (said as a refused station position). Where they
// put it is kept for the station's next position message.
bool StationOffItsCodes(const StBaseObsEpoch_t& e)
{
    const double stated[3] = {e.stStation.dX, e.stStation.dY, e.stStation.dZ};
    double place[3];
    if (!CodesPlaceOf(e, place)) return false;
    s_bCodesPlace = true;
    std::memcpy(s_adCodesPlace, place, sizeof place);
    if (stated[0] == 0.0 && stated[1] == 0.0 && stated[2] == 0.0) return false;
    const double off = Distance(place, stated);
    if (!(off > kStationMoveLimit_m)) return false;
    NoteRefusedStation(e.stStation.iStationId, stated, off, "where its own codes put it, with its epochs");
    return true;
}

bool StationFromAnotherPlace(const StRtcmFrame_t& frame, int payloadLen, const StStationBlock_t& inUse,
                             bool headingMode)
{
    if (frame.uiKind != ERtcmFrameKind_RTCM30 || (frame.usMsgNum != 1005 && frame.usMsgNum != 1006) ||
        payloadLen < 19 || headingMode)
        return false;
    const bool live = StationEpochsLive();
    const unsigned char* p = frame.aucPayload;
    const int32_t id = static_cast<int32_t>(PayloadBits(p, 12, 12));
    const double xyz[3] = {Ecef38(p, 34), Ecef38(p, 74), Ecef38(p, 114)};
    if (inUse.dX == 0.0 && inUse.dY == 0.0 && inUse.dZ == 0.0) return false;
    const double here[3] = {inUse.dX, inUse.dY, inUse.dZ};
    const double moved_m = Distance(xyz, here);
    const bool moved = moved_m > kStationMoveLimit_m;
    const bool again = id == s_iPendingStationId && std::fabs(xyz[0] - s_adPendingStation[0]) < 0.001 &&
                       std::fabs(xyz[1] - s_adPendingStation[1]) < 0.001 &&
                       std::fabs(xyz[2] - s_adPendingStation[2]) < 0.001;
    s_iPendingStationId = -1;
    const bool other = id != inUse.iStationId;
    if (!other && !moved) return false;
    if (!other && s_bCodesPlace) {
        const double toNew = Distance(s_adCodesPlace, xyz), toInUse = Distance(s_adCodesPlace, here);
        if (!(toNew > kStationMoveLimit_m) && toInUse > kStationMoveLimit_m) return false;
        if (toNew > kStationMoveLimit_m) {
            NoteRefusedStation(id, xyz, toNew, "where the station's own codes put it");
            return true;
        }
    }
    if (!live) return false;
    if (!other && again) {
        // The codes cannot tell: the RTK engine's word on the epochs that
        // come (fresh when it used a station epoch lately); without it, the
        // second message moves the base, as a real change of base sends it
        // again.
        constexpr double kEngineWordAgeS = 30.0;
        const StZolEnviroment_t* env = g_pstZolEnviroment;
        const bool engineWord = env != nullptr && env->dEngineBaseTime > 0.0 &&
                                env->dNewestBaseTime - env->dEngineBaseTime < kEngineWordAgeS;
        if (!(engineWord && env->iEngineRefusesBase == 0)) return false;
    }
    s_iPendingStationId = id;
    std::memcpy(s_adPendingStation, xyz, sizeof xyz);
    char what[96];
    std::snprintf(what, sizeof what, "the base in use (station %d), whose epochs still come",
                  static_cast<int>(inUse.iStationId));
    NoteRefusedStation(id, xyz, moved_m, what);
    return true;
}

} // namespace

// ---- the module --------------------------------------------------------------

CRTCMDecoder_Mgr::CRTCMDecoder_Mgr()
    : m_aucLastStation(), m_iHeadingMode(0), m_uiLastBaseMs(0), m_uiPrevBaseMs(0), m_uiIntervalMs(0),
      m_uiIntervalMismatch(0), m_ucRoverTimeState(0)
{
    m_clDecoder.m_pfnBaseEpoch = OnRtcmBaseObsEpoch;
    m_clDecoder.m_pfnStationInfo = OnRtcmStationInfo;
    m_clDecoder.m_pfnDgps = OnRtcmDgpsCorrections;
    // The environment's storage exists before any constructor runs.
    m_clDecoder.SetEphemeris(&g_pstZolEnviroment->clEphemeris[0]);
    m_clDecoder.SetEnvBaseType(&g_pstZolEnviroment->iRtcmBaseType);
    s_pMgr = this;
}

CRTCMDecoder_Mgr::~CRTCMDecoder_Mgr()
{
    if (s_pMgr == this) s_pMgr = nullptr;
}

int CRTCMDecoder_Mgr::Init(void*) { return 0; }

int CRTCMDecoder_Mgr::Exit() { return 0; }

int CRTCMDecoder_Mgr::OnNotify(int eventId, const void* record, int length)
{
    if (eventId != RTCMDEC_NOTIFY_REFPOS || record == nullptr || length < 4) return 0;
    int32_t word = 0;
    std::memcpy(&word, record, sizeof word);
    if (word == 3) m_clDecoder.m_clGps.m_iHeadingMode = 0;
    return 0;
}

int CRTCMDecoder_Mgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    if (static_cast<size_t>(size) >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        const StCmdHeader_t* cmd = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
        bool have = false;
        const int32_t v = CommandValue(msg, size, &have);
        auto setHeading = [this](int32_t mode) {
            m_iHeadingMode = mode;
            m_clDecoder.m_clGps.m_iHeadingMode = mode;
        };
        if (have) {
            switch (cmd->uiCmdId) {
            case kCmdMode:
                if (v >= 5 && v <= 9) setHeading(1);
                else if ((v >= 1 && v <= 4) || v == 10) setHeading(0);
                // MODE MOVINGBASE: the station's new positions are steps of
                // the same receiver, its lock times kept.
                if (v >= 1 && v <= 10) {
                    m_clDecoder.m_clGps.m_bMovingBaseDeclared = v == 10;
                    m_clDecoder.m_clCmr.m_bMovingBaseDeclared = v == 10;
                }
                break;
            case kCmdFix:
                if (v == 3) setHeading(0);
                break;
            case kCmdStandalone: env->iStandalone = v; break;
            case kCmdStandaloneNext: env->iStandaloneNext = v; break;
            case kCmdMovingBase:
                if (v == 1) setHeading(0);
                break;
            case kCmdRtkNetwork: m_clDecoder.m_clGps.m_iBaseType = v; break;
            case kCmdHeading: setHeading(v); break;
            default: break;
            }
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

int CRTCMDecoder_Mgr::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    return UpdateRoverTime(env);
}

int CRTCMDecoder_Mgr::UpdateRoverTime(StZolEnviroment_t* env)
{
    if (m_pclComm == nullptr) return 2;
    const OEM4_BINARY_HEADER& h = env->stHeaderTemplate;
    if (h.ucTimeStatus != kFineSteering) return 0;
    // Base epochs are judged by the time of every rover epoch: a receiver
    // whose clock is not steered to the second stamps its epochs off it
    // (x.001 s, x.002 s, ...), and the decoders' rover time below, refreshed
    // on whole seconds only, then stands still.
    NoteRoverEpochTime(GPSTime(h.usWeek, h.uiMs * 0.001));
    // After the first update the rover time is refreshed once a second.
    if (m_ucRoverTimeState == kFineSteering && h.uiMs % 1000 != 0) return 0;
    m_clDecoder.SetLeapSeconds(env->iLeapSeconds);
    m_clDecoder.m_stRoverTime = GPSTime(h.usWeek, h.uiMs * 0.001);
    const StRangeEpoch_t& r = env->stRangeEpoch;
    const uint32_t n = r.uiObsCount < MAX_RANGE_OBS ? r.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        const int sat = r.astObs[i].usSatIndex;
        if (!IsGlonass(sat)) continue;
        StGloChannel_t& c = m_clDecoder.m_clGlo.m_astGloChannel[sat - 38];
        c.usSatIndex = static_cast<uint16_t>(sat);
        c.usChannelCode = r.astObs[i].usGloFreq;
        c.iValid = 1;
    }
    m_ucRoverTimeState = kFineSteering;
    return 0;
}

void CRTCMDecoder_Mgr::BuildRefStationData(StZolEnviroment_t* env, uint32_t kind)
{
    StRefStationData_t& r = env->stRtcmDecoderLog.stRefStation;
    const StStationBlock_t& s = m_clDecoder.m_clBaseStation.m_stEpoch.stStation;
    std::memset(&r, 0, sizeof r);
    r.dX = s.dX;
    r.dY = s.dY;
    r.dZ = s.dZ;
    switch (kind) {
    case ERtcmFrameKind_RTCM30: r.ucStationType = 4; break;
    case ERtcmFrameKind_RTCM23: r.ucStationType = 1; break;
    case ERtcmFrameKind_CMR: r.ucStationType = 3; break;
    default: r.ucStationType = 0; break;
    }
    // Four digits and the terminating zero; a longer number is cut.
    char text[16];
    std::snprintf(text, sizeof text, "%04d", static_cast<int>(s.iStationId));
    std::memcpy(r.szStationId, text, 4);
    r.szStationId[4] = '\0';
}

void CRTCMDecoder_Mgr::BuildBaseRangeHeader(StZolEnviroment_t* env, const StBaseObsEpoch_t& e)
{
    OEM4_BINARY_HEADER& h = env->stRtcmDecoderLog.stBaseRange.stHeader;
    h = env->stHeaderTemplate;
    h.usWeek = static_cast<uint16_t>(e.uiWeek);
    h.uiMs = EpochMs(e);
    if (e.uiWeek == 0) h.ucTimeStatus = kTimeUnknown;
}

void CRTCMDecoder_Mgr::BuildBaseRangeData(StZolEnviroment_t* env, const StBaseObsEpoch_t& e)
{
    StBaseRangeData_t& d = env->stRtcmDecoderLog.stBaseRange;
    static_assert(sizeof(StBaseRangeData_t) == offsetof(StBaseRangeData_t, astObs) + MAX_RANGE_OBS * sizeof(StRangeObs_t),
                  "every byte after the header is a field written here");
    d.uiFlags = 1u;
    d.dSecOfWeek = e.dSecOfWeek;
    // A record from outside may claim more than its 200 entries.
    const uint32_t n = ObsCount(e);
    d.iObsCount = static_cast<int32_t>(n);
    // The published form, as the range logs publish the receiver's own
    // epochs: accumulated Doppler and Doppler positive for an approaching
    // satellite (the epoch holds both with the range rate's sign).
    for (uint32_t i = 0; i < n; ++i) {
        d.astObs[i] = e.astObs[i];
        d.astObs[i].dAdr = -e.astObs[i].dAdr;
        d.astObs[i].fDoppler = -e.astObs[i].fDoppler;
    }
    // Past the count the entries are zero: those a longer record left are
    // cleared (all of them in a record not written here before).
    const uint32_t used = s_pRangeWritten == &d ? s_uiRangeUsed : MAX_RANGE_OBS;
    if (used > n) std::memset(&d.astObs[n], 0, (used - n) * sizeof(StRangeObs_t));
    s_pRangeWritten = &d;
    s_uiRangeUsed = n;
}

void CRTCMDecoder_Mgr::SendSsrRecords()
{
    if (m_pclComm == nullptr) return;
    alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(StSsrPhaseBiasRecord_t)];
    const uint32_t mask = m_clSsr.CompletedMask();
    for (int kind = 0; kind < 4; ++kind) {
        for (int sys = 0; sys < 4; ++sys) {
            if ((mask & (1u << (kind * 4 + sys))) == 0) continue;
            size_t size = 0;
            const uint8_t* rec = m_clSsr.Record(kind, sys, &size);
            if (rec == nullptr || ZOL_BUF_HEADER_SIZE + size > sizeof(acMsg)) continue;
            memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
            StBuf_t* b = reinterpret_cast<StBuf_t*>(acMsg);
            b->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + size);
            b->uiType = static_cast<uint32_t>(ECommDataTyp_SSR1_ORBIT + kind);
            strncpy(b->szDevName, "ZOLMain", sizeof(b->szDevName) - 1);
            memcpy(acMsg + ZOL_BUF_HEADER_SIZE, rec, size);
            m_pclComm->Send("ZOLMain", ECommType_Data, acMsg, b->uiSize);
        }
    }
}

int CRTCMDecoder_Mgr::OnRtcmData(StZolEnviroment_t* env, const void* data, int length)
{
    if (env == nullptr || data == nullptr) return 2;
    if (length < ZOL_RTCM_FRAME_HEADER_SIZE) return 2;
    const StRtcmFrame_t* frame = static_cast<const StRtcmFrame_t*>(data);
    if (frame->uiKind == ERtcmFrameKind_RTCM30 && frame->usMsgNum == 1105) return 2;
    if (env->iStandalone != 0) return env->iStandalone;
    {
        const int payloadLen = length - ZOL_RTCM_FRAME_HEADER_SIZE < frame->usPayloadLen
                                   ? length - ZOL_RTCM_FRAME_HEADER_SIZE
                                   : frame->usPayloadLen;
        if (StationFromAnotherPlace(*frame, payloadLen, m_clDecoder.m_clBaseStation.m_stEpoch.stStation,
                                    m_iHeadingMode != 0))
            return 2;
    }

    m_clDecoder.DecodeFrame(frame, length);
    if (frame->uiKind == ERtcmFrameKind_RTCM30) {
        const int payloadLen = length - ZOL_RTCM_FRAME_HEADER_SIZE < frame->usPayloadLen
                                   ? length - ZOL_RTCM_FRAME_HEADER_SIZE
                                   : frame->usPayloadLen;
        // The SSR decoder refuses any other message by its number at once.
        if (m_clSsr.Decode(frame->aucPayload, payloadLen) == RtcmSsr_Complete) SendSsrRecords();
    }

    // Every frame: only the identifier and position of the kept block are
    // read.
    const StStationBlock_t& now = m_clDecoder.m_clBaseStation.m_stEpoch.stStation;
    int32_t lastId;
    double lastX, lastY, lastZ;
    std::memcpy(&lastId, m_aucLastStation + offsetof(StStationBlock_t, iStationId), sizeof lastId);
    std::memcpy(&lastX, m_aucLastStation + offsetof(StStationBlock_t, dX), sizeof lastX);
    std::memcpy(&lastY, m_aucLastStation + offsetof(StStationBlock_t, dY), sizeof lastY);
    std::memcpy(&lastZ, m_aucLastStation + offsetof(StStationBlock_t, dZ), sizeof lastZ);
    if (now.iStationId != lastId || std::fabs(now.dX - lastX) > 0.001 || std::fabs(now.dY - lastY) > 0.001 ||
        std::fabs(now.dZ - lastZ) > 0.001) {
        std::memcpy(m_aucLastStation, &now, sizeof m_aucLastStation);
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_REFSTATIONB, true);
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_REFSTATIONA, true);
        BuildRefStationData(env, frame->uiKind);
    }

    const StBaseObsEpoch_t& base = LastPublished();
    BuildBaseRangeHeader(env, base);
    if (s_bNewBase) {
        BuildBaseRangeData(env, base);
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, true);
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEA, true);
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGE, true);
        s_bNewBase = false;
    } else if (!s_bStationInfo) {
        return 0;
    }
    SendLogData(env->acSendBuffer, &env->stHeaderTemplate, &env->stRtcmDecoderLog,
                static_cast<int>(sizeof(StRtcmDecoderLogData_t)));

    // The correction interval: in heading operation the module's period
    // follows a stream that keeps a different rate.
    const uint32_t t = EpochMs(base);
    m_uiIntervalMs = t - m_uiLastBaseMs;
    m_uiPrevBaseMs = m_uiLastBaseMs;
    m_uiLastBaseMs = t;
    const uint32_t iv = m_uiIntervalMs;
    if ((iv == 50 || iv == 100 || iv == 200 || iv == 500) && m_iHeadingMode != 0) {
        if (iv == usFixedPeriod) {
            m_uiIntervalMismatch = 0;
        } else if (++m_uiIntervalMismatch > 4) {
            usFixedPeriod = static_cast<uint16_t>(iv);
            SetPeriodSlots(iv);
            SendBBPeriod(&env->stModuleTable);
            m_uiIntervalMismatch = 0;
        }
    }
    return 0;
}

int CRTCMDecoder_Mgr::HandleDerivedBaseObs(StZolEnviroment_t* env, const void* baseRecord)
{
    if (env == nullptr || baseRecord == nullptr) return 0;
    StBaseObsEpoch_t& e = env->stRtcmDecoderLog.stBaseEpoch;
    KeepLastPublishedApart();
    std::memcpy(&e, baseRecord, sizeof e);
    BuildBaseRangeHeader(env, e);
    BuildBaseRangeData(env, e);
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, true);
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEA, true);
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGE, true);
    SendLogData(env->acSendBuffer, &env->stHeaderTemplate, &env->stRtcmDecoderLog,
                static_cast<int>(sizeof(StRtcmDecoderLogData_t)));
    return 1;
}

// ---- assembly of base epochs ------------------------------------------------

int CountObsSystems(const StBaseObsEpoch_t* e)
{
    if (e == nullptr) return 0;
    unsigned systems = 0;
    const uint32_t n = ObsCount(*e);
    for (uint32_t i = 0; i < n; ++i) systems |= RtcmSystemBitOf(e->astObs[i].usSatIndex);
    return __builtin_popcount(systems);
}

void OrderBaseSignals(StBaseObsEpoch_t* e)
{
    if (e == nullptr) return;
    const uint32_t n = ObsCount(*e);
    for (uint32_t i = 0; i + 1 < n; ++i) {
        // Only BDS and Galileo pairs of one satellite are ever swapped.
        const int sat = e->astObs[i].usSatIndex;
        if ((RtcmSystemBitOf(sat) & (RTCM_SYS_BDS | RTCM_SYS_GAL)) == 0 || e->astObs[i + 1].usSatIndex != sat) continue;
        const int a = SignalType(e->astObs[i]), b = SignalType(e->astObs[i + 1]);
        if ((IsBds(sat) && a == 21 && b == 17) || (IsGalileo(sat) && a == 17 && b == 12)) {
            const StRangeObs_t tmp = e->astObs[i];
            e->astObs[i] = e->astObs[i + 1];
            e->astObs[i + 1] = tmp;
            ++i; // the pair is done
        }
    }
}

void MergeBaseObservations(StBaseObsEpoch_t* into, const StBaseObsEpoch_t* from)
{
    if (into == nullptr || from == nullptr) return;
    const uint32_t before = ObsCount(*into);
    into->uiObsCount = before;
    const uint32_t n = ObsCount(*from);
    for (uint32_t i = 0; i < n && into->uiObsCount < MAX_RANGE_OBS; ++i) {
        const uint16_t sat = from->astObs[i].usSatIndex;
        bool known = false;
        for (uint32_t k = 0; k < before && !known; ++k) known = into->astObs[k].usSatIndex == sat;
        if (!known) into->astObs[into->uiObsCount++] = from->astObs[i];
    }
}

int SelectBestBaseSlot()
{
    const double p = EpochTime(LastPublished());
    int best = -1, bestCount = -1;
    double bestT = 0.0;
    for (int k = 0; k < kSlots; ++k) {
        const double t = EpochTime(s_astSlot[k]);
        if (t <= p + kRepublishMarginS) continue;
        const int c = CountObsSystems(&s_astSlot[k]);
        if (c > bestCount || (c == bestCount && t > bestT)) {
            best = k;
            bestCount = c;
            bestT = t;
        }
    }
    return best < 0 ? 0 : best;
}

void PublishBaseObsEpoch(StBaseObsEpoch_t* e)
{
    if (e == nullptr) return;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (EpochTime(*e) <= EpochTime(LastPublished()) + kRepublishMarginS) return;
    if (IsGlonass(e->astObs[0].usSatIndex) && CountObsSystems(e) == 1) return;
    OrderBaseSignals(e);
    StBaseObsEpoch_t& last = env->stRtcmDecoderLog.stBaseEpoch;
    if (e != &last) std::memcpy(&last, e, sizeof last);
    s_bLastInLog = true;
    env->clRtkMatched.SendBaseStation(env, &last);
    if (env->iHeadingFlag != 0) env->clRtkHeading.BaseStationHandle(env, &last);
    s_bNewBase = true;
}

namespace {

void TakeBaseEpoch(StBaseObsEpoch_t* e, StZolEnviroment_t* env);
void SettleHeldBackEpochs(const GPSTime& rover, bool jumped);

} // namespace

void OnRtcmBaseObsEpoch(StBaseObsEpoch_t* e)
{
    if (e == nullptr) return;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    EBaseTiming timing = EBaseTiming::Take;
    GPSTime rover;
    if (s_pMgr != nullptr) {
        rover = JudgingTime(s_pMgr->m_clDecoder.m_stRoverTime);
        if (s_pMgr->m_iHeadingMode == 0 && StationSteppedBack(*e, rover)) {
            const int k = HoldBaseEpoch(*e, false);
            if (k < 0) {
                NoteRefusedBaseEpoch(*e, rover, "behind the station's epochs before it, and no place left to hold it");
            } else {
                s_abHeldBack[k] = true;
                s_adHeldBackSince[k] = RoverSeconds(rover);
            }
            return;
        }
        timing = JudgeBaseEpochTime(*e, rover, env);
        if (timing == EBaseTiming::Refuse) {
            NoteRefusedBaseEpoch(*e, rover, "another station, another day or too far ahead");
            return;
        }
    }
    // A station position that the station's own codes put more than 1 km
    // away gives no RTK position (a moving base has none to check).
    if ((s_pMgr == nullptr || s_pMgr->m_iHeadingMode == 0) && StationOffItsCodes(*e)) return;
    if (timing == EBaseTiming::Hold) {
        if (HoldBaseEpoch(*e, BesideOnTimeEpochs(*e, rover)) < 0)
            NoteRefusedBaseEpoch(*e, rover, "ahead, and no place left to hold it");
        return;
    }
    if (s_pMgr != nullptr && rover.usWeek != 0 && e->uiWeek != 0) s_dLastOnTimeBaseTime = EpochTime(*e);
    TakeBaseEpoch(e, env);
}

void NoteRoverEpochTime(const GPSTime& t)
{
    bool bJumped = false;
    if (s_stRoverEpochTime.usWeek != 0) {
        const double dStep = RoverSeconds(t) - RoverSeconds(s_stRoverEpochTime);
        if (dStep > 0.0 && dStep <= kRoverStepMaxS) s_dRoverStepS = dStep;
        bJumped = std::fabs(dStep) > kRoverStepMaxS;
    }
    s_stRoverEpochTime = t;
    SettleHeldBackEpochs(t, bJumped);
    ReleaseHeldBaseEpochs(t);
}

namespace {

void SettleHeldBackEpochs(const GPSTime& rover, bool jumped)
{
    const double dRover = RoverSeconds(rover);
    for (int k = 0; k < kHeldEpochs; ++k) {
        if (!s_abHeld[k] || !s_abHeldBack[k]) continue;
        StBaseObsEpoch_t& e = s_astHeld[k];
        if (jumped) {
            // The rover's time stepped as the station's did: the epoch is of
            // the week nearest the rover's new time.
            const double weeks = std::floor((dRover - EpochTime(e)) / 604800.0 + 0.5);
            const double week = static_cast<double>(e.uiWeek) + weeks;
            if (week >= 1.0 && week < 65536.0) e.uiWeek = static_cast<uint32_t>(week);
            s_abHeldBack[k] = false;
            continue;
        }
        if (dRover - s_adHeldBackSince[k] <= kBaseAheadLimitS) continue;
        // The rover went on without a step: the station was restarted behind
        // it; the epoch is judged as it came.
        s_abHeld[k] = s_abHeldBack[k] = false;
        if (JudgeBaseEpochTime(e, rover, g_pstZolEnviroment) == EBaseTiming::Take)
            TakeBaseEpoch(&e, g_pstZolEnviroment);
        else
            NoteRefusedBaseEpoch(e, rover, "behind the station's epochs before it, and the rover's time did not follow");
    }
}

} // namespace

void ReleaseHeldBaseEpochs(const GPSTime& rover)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    const double dRover = RoverSeconds(rover), dStep = RoverStepS();
    const bool bOnTimeFlowing = s_dLastOnTimeBaseTime >= dRover - 2.0 * dStep - kLinkMarginS;
    const double dUntil = (bOnTimeFlowing ? dRover - dStep : dRover) + kSameEpochTolerance_s;
    for (;;) {
        int oldest = -1;
        for (int k = 0; k < kHeldEpochs; ++k)
            if (s_abHeld[k] && !s_abHeldBack[k] && EpochTime(s_astHeld[k]) <= dUntil &&
                (oldest < 0 || EpochTime(s_astHeld[k]) < EpochTime(s_astHeld[oldest])))
                oldest = k;
        if (oldest < 0) return;
        s_abHeld[oldest] = false;
        // An epoch of this time that came on time was taken first: the held
        // one never stands in for it, nor adds to it. One held beside the
        // on-time epochs stands in for none that did not come either: the
        // differential age goes on from the last real one.
        if (EpochTime(s_astHeld[oldest]) <= env->dNewestBaseTime + kRepublishMarginS) continue;
        if (s_abHeldBeside[oldest])
            NoteRefusedBaseEpoch(s_astHeld[oldest], rover,
                                 "held for being dated past the station's epochs that came with it, and none of its "
                                 "time came: a copy does not stand in");
        else
            TakeBaseEpoch(&s_astHeld[oldest], env);
    }
}

int HeldBaseEpochCount()
{
    int n = 0;
    for (bool b : s_abHeld) n += b ? 1 : 0;
    return n;
}

namespace {

void TakeBaseEpoch(StBaseObsEpoch_t* e, StZolEnviroment_t* env)
{
    s_ullLastBaseEpochMs = vl_GetSysTime();
    if (e->uiWeek != 0) s_dLastTakenBaseTime = EpochTime(*e);
    const double t = EpochTime(*e);
    const double p = EpochTime(LastPublished());
    if (t > env->dNewestBaseTime) {
        if (e->uiWeek != 0 && e->uiObsCount > 0) NoteNewestBaseTime(env, t);
        if (s_pMgr != nullptr && s_pMgr->m_iHeadingMode != 0) {
            PublishBaseObsEpoch(e);
            return;
        }
        const int s = CountObsSystems(e);
        if (s >= s_iBestCount) {
            s_iBestCount = s;
            PublishBaseObsEpoch(e);
            return;
        }
        s_astSlot[s_iNextSlot % kSlots] = *e;
        s_iNextSlot = (s_iNextSlot + 1) % kSlots;
        if (t - p > kFlushAfterS) {
            for (StBaseObsEpoch_t& slot : s_astSlot)
                if (EpochTime(slot) <= p + kRepublishMarginS) std::memset(&slot, 0, sizeof slot);
            const int w = SelectBestBaseSlot();
            s_iBestCount = CountObsSystems(&s_astSlot[w]);
            PublishBaseObsEpoch(&s_astSlot[w]);
            std::memset(&s_astSlot[w], 0, sizeof s_astSlot[w]);
        }
        return;
    }
    for (StBaseObsEpoch_t& slot : s_astSlot) {
        if (std::fabs(slot.dSecOfWeek - e->dSecOfWeek) >= 1e-7) continue;
        MergeBaseObservations(&slot, e);
        const int c = CountObsSystems(&slot);
        if (EpochTime(slot) > p && c >= s_iBestCount) {
            s_iBestCount = c;
            PublishBaseObsEpoch(&slot);
            std::memset(&slot, 0, sizeof slot);
            return;
        }
    }
    s_astSlot[s_iNextSlot % kSlots] = *e;
    s_iNextSlot = (s_iNextSlot + 1) % kSlots;
}

} // namespace

void OnRtcmStationInfo(unsigned char* block)
{
    if (block == nullptr) return;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    std::memcpy(s_aucStationInfo, block, sizeof s_aucStationInfo);
    std::memcpy(s_aucStationInfo, &env->stHeaderTemplate, sizeof env->stHeaderTemplate);
    std::memcpy(env->aucStationInfo, s_aucStationInfo, sizeof env->aucStationInfo);
    s_bStationInfo = true;
}

void PublishDgpsCorrections(const StDgpsCorrSet_t* set)
{
    if (set != nullptr) std::memcpy(&g_pstZolEnviroment->stDgpsCorr, set, sizeof(StDgpsCorrSet_t));
}

void OnRtcmDgpsCorrections(StDgpsCorrSet_t* set)
{
    if (set == nullptr) return;
    if (set->uiGpsCount + set->uiGloCount + set->uiBdsCount + set->uiGalCount == 0) return;
    PublishDgpsCorrections(set);
}

void ForgetLaterBaseEpochs()
{
    // The log record keeps the last published epoch for the logs; the
    // assembly's own copy is emptied.
    std::memset(&s_stLastPublished, 0, sizeof s_stLastPublished);
    s_bLastInLog = false;
    std::memset(s_astSlot, 0, sizeof s_astSlot);
    s_iNextSlot = 0;
    s_iBestCount = 0;
    s_dLastTakenBaseTime = 0.0;
    s_dRoverStepS = 0.0;
    s_dLastOnTimeBaseTime = 0.0;
    s_stRoverEpochTime = GPSTime();
    std::memset(s_astHeld, 0, sizeof s_astHeld);
    for (bool& b : s_abHeld) b = false;
    for (bool& b : s_abHeldBeside) b = false;
    for (bool& b : s_abHeldBack) b = false;
}

void ResetBaseAssembly()
{
    // The epochs, as after a step back of the time; then what a step back
    // keeps: the station, its position and its refusal lines.
    ForgetLaterBaseEpochs();
    s_pRangeWritten = nullptr;
    s_uiRangeUsed = 0;
    s_bNewBase = false;
    std::memset(s_aucStationInfo, 0, sizeof s_aucStationInfo);
    s_bStationInfo = false;
    s_ullLastBaseEpochMs = 0;
    s_bCodesPlace = false;
    s_clStationCheck.Reset();
    s_iPendingStationId = -1;
    s_refusedEpochs.Reset();
    s_refusedStations.Reset();
}

const StBaseObsEpoch_t* LastPublishedBaseEpoch() { return &LastPublished(); }
const StBaseObsEpoch_t* BaseAssemblySlot(int k) { return k >= 0 && k < kSlots ? &s_astSlot[k] : nullptr; }
int BaseAssemblyBestCount() { return s_iBestCount; }
bool BaseAssemblyNewBase() { return s_bNewBase; }
const CStationCodeCheck& StationCodeCheckInUse() { return s_clStationCheck; }
