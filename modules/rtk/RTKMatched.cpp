#include "modules/rtk/RTKMatched.h"
#include "modules/rtk/MovingBaseSpread.h"
#include "modules/rtk/RtkCorrectionAge.h"
#include "gnss/time/SameEpoch.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "common/util/CountedRefusal.h"
#include "common/util/zol_util.h"

namespace {

constexpr uint32_t kFirstFullPeriodMs = 1000;
constexpr uint32_t kFullPeriodMs = 600000;
constexpr double kResyncAfterS = 10.0;
constexpr uint16_t kIonoMsgId = 6;
constexpr uint16_t kIonoMsgLen = 144;
// A result further than this from the current epoch belongs to another run
// (or another week) even when the RTK time-out is set shorter.
constexpr double kMinResultWindowS = 10.0;
// A rover epoch this far after the one before is a jump of the receiver's
// time (a recording replayed again), as the engine process judges it.
constexpr double kTimeJumpS = 3600.0;

// Commands the process acts on; they go to it unchanged.
enum : uint32_t {
    kCmdFix = 44,
    kCmdConfigRtk = 97,
    kCmdStandalone = 98,
    kCmdRtkRestart = 99,
    kCmdRtkDynamics = 183,
    kCmdMovingBase = 763,
    kCmdHeading = 5020,
    kCmdRtkReliability = 5027,
    kCmdRtkElevMask = 60004,
};

// One constellation's ephemeris store as the images are cut from it.
struct EphemTable {
    uint16_t msgId;
    size_t bodyBytes;
    size_t stride;
};
// Message identifier, body size and image stride per constellation, in the
// order they are sent: GPS, GLONASS, BDS, BDS-3, Galileo.
constexpr EphemTable kGps = {7, 224, 256};
constexpr EphemTable kGlo = {723, 144, 176};
constexpr EphemTable kBds = {1047, 232, 264};
constexpr EphemTable kBds3 = {3000, 248, 280};
constexpr EphemTable kGal = {1122, 224, 256};

double EpochTime(uint16_t week, uint32_t ms) { return week * kSecondsPerWeek_s + ms * 0.001; }

OEM4_BINARY_HEADER* EpochHeader(StZolEnviroment_t* env)
{
    return reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
}

void StartMessage(char* buf, uint32_t kind)
{
    memset(buf, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(buf);
    h->uiSize = ZOL_BUF_HEADER_SIZE;
    h->uiType = kind;
    strncpy(h->szDevName, "ZOLMain", sizeof h->szDevName - 1);
}

template <typename Cell, size_t N>
void SendTable(CComm* comm, const char* dev, char* buf, const OEM4_BINARY_HEADER& hdr, const Cell (&cells)[N],
               const EphemTable& t, bool full)
{
    static_assert(sizeof(Cell::stEph) >= 1, "ephemeris cell");
    StartMessage(buf, ECommDataTyp_DATALOG);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(buf);
    size_t at = ZOL_BUF_HEADER_SIZE;
    int n = 0;
    for (size_t i = 0; i < N; ++i) {
        const Cell& c = cells[i];
        if (c.stFlags.ucPresent == 0) continue;
        if (!full && c.stFlags.ucChanged == 0) continue;
        if (at + t.stride > ZOL_SEND_BUFFER_SIZE) break;
        OEM4_BINARY_HEADER img = hdr;
        img.usMsgId = t.msgId;
        memcpy(buf + at, &img, sizeof img);
        const size_t body = t.bodyBytes < sizeof(c.stEph) ? t.bodyBytes : sizeof(c.stEph);
        memcpy(buf + at + sizeof img, &c.stEph, body);
        at += t.stride;
        ++n;
    }
    if (n == 0) return;
    // The last image needs no gap behind it.
    h->uiSize = static_cast<uint32_t>(at - (t.stride - sizeof(OEM4_BINARY_HEADER) - t.bodyBytes));
    if (comm != nullptr) comm->Send(dev, ECommType_Data, buf, h->uiSize);
}

} // namespace

// A rover epoch of a whole second: within a hundredth of it on either side.
// A receiver whose clock is not steered to the second stamps its epochs
// x.999 s as well as x.001 s; the whole-multiple test alone takes only the
// later ones, and the process would get no rover epoch at all once the
// clock has drifted below the second.
static bool NearWholeSecond(uint32_t ms)
{
    const uint32_t r = ms % 1000u;
    return r <= 9u || r >= 991u;
}

bool RtkBaseIsStale(const StZolEnviroment_t* env, uint16_t week, uint32_t ms)
{
    if (env == nullptr) return false;
    // The newest base time is set only by a base epoch that arrived, so it
    // stands for the count of base epochs as well.
    const double b = CorrectionBaseTime(env);
    if (!(b > 1e-7)) return false;
    return EpochTime(week, ms) - b > static_cast<double>(env->iRtkTimeoutS);
}

double RtkCorrectionAge(const StZolEnviroment_t* env, uint16_t week, uint32_t ms)
{
    if (env == nullptr) return 0.0;
    const double t = EpochTime(week, ms);
    const double b = NewestBaseTimeAt(env, t);
    return b > 1e-7 ? t - b : 0.0;
}

CRTKMatched::CRTKMatched()
    : m_uiRtkSetting(0), m_uiFullEphPeriodMs(kFirstFullPeriodMs), m_pstRover(nullptr), m_iBaseEpochsSeen(0),
      m_iResultsTaken(0), m_uiResultsRefused(0)
{
    memset(m_szRtkDev, 0, sizeof m_szRtkDev);
    memset(m_aucResult, 0, sizeof m_aucResult);
    memset(m_aucBaseMsg, 0, sizeof m_aucBaseMsg);
}

void CRTKMatched::Forward(const StBuf_t* msg, int size)
{
    if (m_pclComm == nullptr) return;
    uint32_t n = msg->uiSize;
    if (n > static_cast<uint32_t>(size)) n = static_cast<uint32_t>(size);
    m_pclComm->Send(m_szRtkDev, ECommType_Data, reinterpret_cast<const char*>(msg), n);
}

int CRTKMatched::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    if (size >= ZOL_BUF_HEADER_SIZE + 8) {
        const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
        uint32_t id;
        memcpy(&id, body + offsetof(StCmdHeader_t, uiCmdId), sizeof id);
        const bool hasWord = size >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4;
        uint32_t word0 = 0;
        if (hasWord) memcpy(&word0, body + ZOL_CMD_HEADER_SIZE, sizeof word0);
        switch (id) {
        case kCmdConfigRtk:
            Forward(msg, size);
            if (hasWord) m_uiRtkSetting = word0;
            break;
        case kCmdHeading:
            if (hasWord && word0 == 1) m_uiRtkSetting = 0;
            Forward(msg, size);
            break;
        case kCmdFix:
        case kCmdStandalone:
        case kCmdRtkRestart:
        case kCmdRtkDynamics:
        case kCmdMovingBase:
        case kCmdRtkReliability:
        case kCmdRtkElevMask: Forward(msg, size); break;
        default: break;
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

void CRTKMatched::SendEphemerides(StZolEnviroment_t* env, bool full)
{
    const OEM4_BINARY_HEADER& hdr = *EpochHeader(env);
    const StBBNavStores_t& nav = env->stNavStores;
    char* buf = env->acSendBuffer;
    SendTable(m_pclComm, m_szRtkDev, buf, hdr, nav.astGpsEph, kGps, full);
    SendTable(m_pclComm, m_szRtkDev, buf, hdr, nav.astGloEph, kGlo, full);
    SendTable(m_pclComm, m_szRtkDev, buf, hdr, nav.astBdsEph, kBds, full);
    SendTable(m_pclComm, m_szRtkDev, buf, hdr, nav.astBds3Eph, kBds3, full);
    SendTable(m_pclComm, m_szRtkDev, buf, hdr, nav.astGalEph, kGal, full);
}

void CRTKMatched::SendIonoUtc(StZolEnviroment_t* env)
{
    char* buf = env->acSendBuffer;
    StartMessage(buf, ECommDataTyp_DATALOG);
    memset(buf + ZOL_BUF_HEADER_SIZE, 0, ZOL_IONO_MSG_SIZE - ZOL_BUF_HEADER_SIZE);
    reinterpret_cast<StBuf_t*>(buf)->uiSize = ZOL_IONO_MSG_SIZE;
    OEM4_BINARY_HEADER img = *EpochHeader(env);
    img.usMsgId = kIonoMsgId;
    img.usMsgLen = kIonoMsgLen;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, &img, sizeof img);
    static_assert(sizeof(StIonoParams_t) == 108, "ionosphere/UTC record");
    memcpy(buf + ZOL_BUF_HEADER_SIZE + sizeof img, &env->stNavStores.stGpsIonoUtc.stParams, sizeof(StIonoParams_t));
    if (m_pclComm != nullptr) m_pclComm->Send(m_szRtkDev, ECommType_Data, buf, ZOL_IONO_MSG_SIZE);
}

void CRTKMatched::SendRoverEpoch(StZolEnviroment_t* env)
{
    static_assert(ZOL_BUF_HEADER_SIZE + sizeof(StRangeEpoch_t) + 4 == ZOL_ROVER_EPOCH_MSG_SIZE, "rover epoch message");
    char* buf = env->acSendBuffer;
    StartMessage(buf, ECommDataTyp_DATALOG);
    reinterpret_cast<StBuf_t*>(buf)->uiSize = ZOL_ROVER_EPOCH_MSG_SIZE;
    const StRangeEpoch_t* e = m_pstRover != nullptr ? m_pstRover : &env->stRangeEpoch;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, e, sizeof(StRangeEpoch_t));
    memset(buf + ZOL_BUF_HEADER_SIZE + sizeof(StRangeEpoch_t), 0, 4);
    if (m_pclComm != nullptr) m_pclComm->Send(m_szRtkDev, ECommType_Data, buf, ZOL_ROVER_EPOCH_MSG_SIZE);
}

bool CRTKMatched::IsRoverDue(StZolEnviroment_t* env, OEM4_BINARY_HEADER* h)
{
    const OEM4_BINARY_HEADER* T = &env->stSystemRecord.stTimeRef;
    // Every test runs: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(h, T);
    int d2 = 0, d3 = 0;
    if (strcmp(m_szRtkDev, "MRTK0") == 0) {
        d2 = env->clRtkFast.IsDue(h, T);
        d3 = env->clRtkHeadingOutput.IsEpochDue(h, T);
    }
    return d1 == 1 || d2 == 1 || d3 == 1;
}

int CRTKMatched::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    reinterpret_cast<StBuf_t*>(env->acSendBuffer)->uiType = ECommDataTyp_DATALOG;
    OEM4_BINARY_HEADER* h = EpochHeader(env);
    if (m_uiRtkSetting == 2 || h->ucTimeStatus != kTimeStatusFine) return 0;
    // Without results for a while the process may have started again with
    // nothing: it gets everything each second, as at the start, until it
    // answers again.
    const StRtkSolution_t& kept = Result().stSolution;
    if (m_uiFullEphPeriodMs != kFirstFullPeriodMs &&
        EpochTime(h->usWeek, h->uiMs) - (kept.usWeek * kSecondsPerWeek_s + kept.dSecOfWeek) > kResyncAfterS)
        m_uiFullEphPeriodMs = kFirstFullPeriodMs;
    const bool full = m_uiFullEphPeriodMs != 0 && h->uiMs % m_uiFullEphPeriodMs == 0;
    SendEphemerides(env, full);
    const StBBIonoUtcRecord_t& iono = env->stNavStores.stGpsIonoUtc;
    if (iono.ucChanged == 1 || (full && m_uiFullEphPeriodMs == kFirstFullPeriodMs && iono.ucIonoValid != 0))
        SendIonoUtc(env);

    const StRangeEpoch_t* e = m_pstRover != nullptr ? m_pstRover : &env->stRangeEpoch;
    if (!NearWholeSecond(e->stHeader.uiMsOfWeek)) return 0;
    if (!IsRoverDue(env, h)) return 0;
    // The process gets no rover epoch while the base data is stale, but for
    // the one that makes a jump of the rover's time: the base epochs of the
    // new time are taken only once it is in, and without it the process
    // would start again at the next epoch and leave this one unanswered.
    const double t = EpochTime(e->stHeader.usWeek, e->stHeader.uiMsOfWeek);
    const bool jumped = m_dLastRoverSeen_s > 0.0 && t > m_dLastRoverSeen_s + kTimeJumpS;
    m_dLastRoverSeen_s = t;
    if (!jumped && RtkBaseIsStale(env, e->stHeader.usWeek, e->stHeader.uiMsOfWeek)) return 0;
    SendRoverEpoch(env);
    return 0;
}

int CRTKMatched::SendBaseStation(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch)
{
    if (env == nullptr || epoch == nullptr) return 2;
    ++m_iBaseEpochsSeen;
    if (m_uiRtkSetting == 2 || !isMultiple_double(epoch->dSecOfWeek, 1.0)) return 0;
    static_assert(sizeof(StBaseObsEpochMsg_t) == ZOL_BASE_EPOCH_MSG_SIZE, "base epoch message size");
    static_assert(sizeof(StBaseObsEpoch_t) == ZOL_BASE_EPOCH_SIZE, "base epoch size");
    static_assert(offsetof(StBaseObsEpochMsg_t, stEpoch) == sizeof m_aucBaseMsg, "the epoch follows the headers");
    // The headers are built here; the epoch goes out from where it lies, as
    // the second part of the same datagram.
    char* buf = reinterpret_cast<char*>(m_aucBaseMsg);
    StartMessage(buf, ECommDataTyp_DATALOG);
    reinterpret_cast<StBuf_t*>(buf)->uiSize = ZOL_BASE_EPOCH_MSG_SIZE;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(buf + offsetof(StBaseObsEpochMsg_t, stHeader));
    memcpy(h, EpochHeader(env), sizeof *h);
    h->usMsgId = RTCM_BASE_EPOCH_MSG_ID;
    h->usMsgLen = static_cast<uint16_t>(sizeof(StBaseObsEpoch_t));
    h->usWeek = static_cast<uint16_t>(epoch->uiWeek);
    const double s = epoch->dSecOfWeek;
    h->uiMs = s >= 0.0 && s < kSecondsPerWeek_s ? static_cast<uint32_t>(s * 1000.0) : 0u;
    const StCommPart_t parts[2] = {{buf, sizeof m_aucBaseMsg}, {epoch, sizeof(StBaseObsEpoch_t)}};
    if (m_pclComm != nullptr) m_pclComm->SendParts(m_szRtkDev, ECommType_Data, parts, 2);
    return 0;
}

int CRTKMatched::HandleMatchedResult(StZolEnviroment_t* env, const StBuf_t* msg)
{
    if (env == nullptr || msg == nullptr) return 2;
    if (msg->uiSize < ZOL_RTK_RESULT_SIZE) {
        if (CountRefusal(m_uiResultsRefused)) vl_SysLog(4, "RTKMatched: result of %u bytes dropped\r\n", msg->uiSize);
        return 1;
    }
    char sender[sizeof msg->szDevName + 1];
    memcpy(sender, msg->szDevName, sizeof msg->szDevName);
    sender[sizeof msg->szDevName] = '\0';
    if (strcmp(sender, m_szRtkDev) != 0) {
        if (CountRefusal(m_uiResultsRefused)) vl_SysLog(4, "RTKMatched: result from %s dropped, not %s\r\n", sender, m_szRtkDev);
        return 1;
    }
    StRtkSolution_t sol;
    memcpy(&sol, reinterpret_cast<const char*>(msg) + ZOL_RTK_RESULT_HEADER_SIZE, sizeof sol);
    const double t = sol.usWeek * kSecondsPerWeek_s + sol.dSecOfWeek;
    // A position, baseline or statistic that is not finite (or a count
    // beyond its array) would reach the logs and the fast engine's
    // reference as a solution.
    if (!RtkSolutionIsUsable(sol)) {
        if (CountRefusal(m_uiResultsRefused))
            vl_SysLog(4, "RTKMatched: result with values not finite dropped, %u dropped so far\r\n", m_uiResultsRefused);
        return 1;
    }
    if (sol.usWeek == 0 || !(sol.dSecOfWeek >= 0.0 && sol.dSecOfWeek < kSecondsPerWeek_s)) {
        if (CountRefusal(m_uiResultsRefused)) vl_SysLog(4, "RTKMatched: result without a valid time dropped\r\n");
        return 1;
    }
    // Only results of the running epochs count: one far from the current
    // epoch (another week, another run) or older than the kept one would put
    // a stale position into the logs and the fast engine's reference.
    const OEM4_BINARY_HEADER* h = EpochHeader(env);
    const double window = env->iRtkTimeoutS > kMinResultWindowS ? env->iRtkTimeoutS : kMinResultWindowS;
    const bool epochKnown = h->usWeek != 0;
    const double te = EpochTime(h->usWeek, h->uiMs);
    if (epochKnown && std::fabs(t - te) > window) {
        if (CountRefusal(m_uiResultsRefused)) vl_SysLog(4, "RTKMatched: result of %u/%.3f dropped, the epoch is %u/%.3f\r\n", sol.usWeek, sol.dSecOfWeek,
                  h->usWeek, h->uiMs * 0.001);
        return 1;
    }
    const StRtkSolution_t& kept = Result().stSolution;
    const double tk = kept.usWeek * kSecondsPerWeek_s + kept.dSecOfWeek;
    // A kept result from after the current epoch is of the time before the
    // receiver's time went back: it is not current either.
    const bool keptCurrent =
        kept.usWeek != 0 && (!epochKnown || (std::fabs(tk - te) <= window && tk <= te + kSameEpochTolerance_s));
    // The process answers an epoch whose base epoch had not come yet with a
    // result without solution state, and the same epoch again once its base
    // epoch is in (a base stream that arrives just after the rover's epoch,
    // a 30-s base, a burst after a stall): that answer is the epoch's result.
    // Refused, every epoch of such a stream would keep its empty answer.
    const bool answersEmptyKept = t == tk && kept.uiMode == 0 && sol.uiMode != 0;
    if (keptCurrent && t <= tk && !answersEmptyKept) {
        if (CountRefusal(m_uiResultsRefused)) vl_SysLog(4, "RTKMatched: result of %u/%.3f dropped, not newer than the kept one\r\n", sol.usWeek,
                  sol.dSecOfWeek);
        return 1;
    }
    m_uiFullEphPeriodMs = kFullPeriodMs;
    memcpy(m_aucResult, reinterpret_cast<const char*>(msg) + ZOL_RTK_RESULT_HEADER_SIZE, sizeof m_aucResult);
    ++m_iResultsTaken;
    {
        const StEpochRec_t& rec = Result();
        const bool station = rec.iBaseRingMode == 0 && sol.uiMode > 0 && rec.stBaseObs.usWeek != 0;
        NoteEngineBase(env, sol.ucBaseRefused != 0,
                       station ? rec.stBaseObs.usWeek * kSecondsPerWeek_s + rec.stBaseObs.dSecOfWeek : 0.0);
    }
    // A result without solution state ends the solution standing in the
    // logs. With none of the current times standing (the process started
    // again at a jump of the time, or ZOLMain did), there is nothing to end:
    // it stops the fast engine's reference and writes no record, which
    // would otherwise print a position the engine never computed for an
    // epoch whose own answer is still to come.
    if (sol.uiMode == 0 && !keptCurrent) return 0;
    BuildLogRecord(env);
    return 0;
}

void CRTKMatched::BuildLogRecord(StZolEnviroment_t* env)
{
    if (m_pclRegistry != nullptr)
        for (int i = 0; i < m_iLogCount; ++i) m_pclRegistry->SetOnChangedByIndex(m_aiLogIndex[i], true);
    StMatchedLogRec_t& r = env->stMatchedLogRec;
    const StEpochRec_t& rec = Result();
    memset(&r, 0, sizeof r);
    r.stHeader = env->stHeaderTemplate;
    r.stHeader.usWeek = rec.stSolution.usWeek;
    r.stHeader.uiMs = static_cast<uint32_t>(rec.stSolution.dSecOfWeek * 1000.0);
    r.stSolution = rec.stSolution;
    // The process states its filter's accuracy; the log reports it at the
    // age of the corrections (the kept result goes to the fast engine as
    // the process sent it).
    AgeMatchedSolution(r.stSolution, RtkCorrectionAge(env, rec.stSolution.usWeek,
                                                      static_cast<uint32_t>(rec.stSolution.dSecOfWeek * 1000.0 + 0.5)));
    if (rec.stSolution.ucMovingBase != 0)
        PackBaseSpread(MovingBaseSpread(&env->stPvtSolutionSet.stResult), r.ausBaseSpread_mm);
    r.uiBaseEpochFlag = static_cast<uint32_t>(rec.iBaseRingMode);
    r.iReliability = rec.iReliability;
    OEM4_BINARY_HEADER hdr = r.stHeader;
    SendLogData(env->acSendBuffer, &hdr, &r, static_cast<int>(sizeof r));
}
