// The RTK process's device: commands, data-log intake with the rover and base
// rings, the CPU gate, the matched and heading epochs and the messages sent.
#include "matchedrtk/device/MatchedRTKDev.h"
#include "gnss/time/SameEpoch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gnss/constants/GnssConstants.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/CountedRefusal.h"
#include "gnss/time/EpochStep.h"
#include "common/util/ByteOrder.h"

namespace {
constexpr uint32_t kKindDataLog = 9;
constexpr uint32_t kKindDataLog2 = 11;
constexpr uint32_t kKindCommand = 0;
constexpr uint32_t kKindOwnBase = 39;
constexpr size_t kLogHeader = 28;
constexpr size_t kCmdHeader = 1360;
constexpr const char* kMainDevice = "ZOLMain";
constexpr const char* kSlowerStream = "the station has no epoch of its time (a slower stream)";

double RoverTime(const StRangeEpoch_t& e)
{
    return e.stHeader.usWeek * kSecondsPerWeek_s + e.stHeader.uiMsOfWeek * 0.001;
}

double BaseTime(const StBaseObsEpoch_t& b) { return b.uiWeek * kSecondsPerWeek_s + b.dSecOfWeek; }

bool IsRtkPosType(uint32_t t) { return t >= 48 && t <= 50; }

// Own base epochs stand in for the reference station only while the station's
// own data they descend from is younger than the ring's base age limit.
constexpr double kRingBaseAgeLimit_s = 100.0;
const char* const kRefusalText[] = {
    "rover epoch", "base epoch", "observation", "ionosphere log", "data log", "result not finite",
};

int32_t AntennaSetupId(const StBaseObsEpoch_t& b)
{
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&b) + 100, sizeof v);
    return v;
}

// Ephemeris log: identifier, stride, record size.
struct EphemLog {
    uint16_t id;
    size_t stride;
    size_t record;
};
constexpr EphemLog kEphemLogs[] = {{7, 256, sizeof(StGpsEphem_t)},
                                   {723, 176, sizeof(StGloEphem_t)},
                                   {1047, 264, sizeof(StBdsEphem_t)},
                                   {1122, 256, sizeof(StGalEphem_t)},
                                   {3000, 280, sizeof(StBds3Ephem_t)}};

// The satellite number of an ephemeris record, checked against its system's
// range; BDS and Galileo numbers given within the system are moved into the
// receiver's numbering in the record itself. False when out of range.
bool NormaliseEphemSat(uint16_t id, uint8_t* rec)
{
    uint32_t sat = 0;
    switch (id) {
    case 7:
        std::memcpy(&sat, rec, 4);
        return sat >= 1 && sat <= 37;
    case 723: {
        uint16_t s16;
        std::memcpy(&s16, rec, 2);
        sat = s16;
        return sat >= 38 && sat <= 61;
    }
    case 1047:
    case 1122: {
        const uint32_t lo = id == 1047 ? 160 : 74;
        std::memcpy(&sat, rec, 4);
        if (sat <= lo) sat += lo;
        const bool ok = id == 1047 ? (sat >= 161 && sat <= 223) : (sat >= 75 && sat <= 110);
        if (ok) std::memcpy(rec, &sat, 4);
        return ok;
    }
    case 3000: {
        sat = static_cast<uint8_t>(rec[0] <= 160 ? rec[0] + 160 : rec[0]);
        const bool ok = sat >= 161 && sat <= 223;
        if (ok) rec[0] = static_cast<uint8_t>(sat);
        return ok;
    }
    default:
        return false;
    }
}

// One checked ephemeris record into the ephemeris store.
void StoreEphemeris(CEphemeris& store, uint16_t id, const uint8_t* rec)
{
    switch (id) {
    case 7: {
        StGpsEphem_t e;
        std::memcpy(&e, rec, sizeof e);
        store.SetGpsEphem(e);
        break;
    }
    case 723: {
        StGloEphem_t e;
        std::memcpy(&e, rec, sizeof e);
        store.SetGloEphem(e);
        break;
    }
    case 1047: {
        StBdsEphem_t e;
        std::memcpy(&e, rec, sizeof e);
        store.SetBdsEphem(e);
        break;
    }
    case 1122: {
        StGalEphem_t e;
        std::memcpy(&e, rec, sizeof e);
        store.SetGalEphem(e);
        break;
    }
    default: {
        StBds3Ephem_t e;
        std::memcpy(&e, rec, sizeof e);
        store.SetBds3Ephem(e);
        break;
    }
    }
}
}  // namespace

MatchedInstance MatchedInstanceOf(const char* name)
{
    if (name == nullptr) return {18, 0};
    if (!std::strcmp(name, "MRTKH2")) return {22, 1};
    if (!std::strcmp(name, "MRTKH1")) return {21, 1};
    if (!std::strcmp(name, "MRTKH")) return {20, 1};
    if (!std::strcmp(name, "MRTK1")) return {19, 0};
    return {18, 0};
}

int CountDualFreqSats(const StRangeEpoch_t* epoch, int* first, int* second)
{
    int f = 0, s = 0, pairs = 0;
    if (epoch != nullptr) {
        const uint32_t n = std::min<uint32_t>(epoch->uiObsCount, MAX_RANGE_OBS);
        bool m1 = false, m2 = false;
        int prev = -1;
        for (uint32_t i = 0; i < n; ++i) {
            const StRangeObs_t& o = epoch->astObs[i];
            if (o.usSatIndex != prev) m1 = m2 = false;
            prev = o.usSatIndex;
            const uint32_t w = o.uiTrackStatus;
            const int sys = static_cast<int>((w >> 16) & 7u);
            const int type = static_cast<int>((w >> 21) & 31u);
            const bool known = sys == 0 || sys == 1 || sys == 3 || sys == 4;
            const bool locked = (w & 0xC00u) == 0xC00u;
            if (known && locked) {
                const bool g1 = type == 0 || (sys == 4 && type == 4) || (sys == 3 && (type == 1 || type == 2));
                const bool g2 = type == 5 || type == 9 || (sys == 4 && (type == 1 || type == 5 || type == 17)) ||
                                (sys == 3 && type == 17);
                if (g1) {
                    ++f;
                    m1 = true;
                }
                if (g2) {
                    ++s;
                    m2 = true;
                }
            }
            if (m1 && m2) ++pairs;
        }
    }
    if (first) *first = f;
    if (second) *second = s;
    return pairs;
}

CMatchedRTKDev::CMatchedRTKDev() : m_pRingEngine(&m_MatchedEngine)
{
    std::memset(&m_stEpochRec, 0, sizeof m_stEpochRec);
    EpochRecInit(m_stEpochRec);
    std::memset(m_astRoverRing, 0, sizeof m_astRoverRing);
    std::memset(&m_stCurBase, 0, sizeof m_stCurBase);
    std::memset(m_astBaseHistory, 0, sizeof m_astBaseHistory);
    std::memset(m_astBaseRing, 0, sizeof m_astBaseRing);
    std::memset(m_adBaseRingOrigin, 0, sizeof m_adBaseRingOrigin);
    std::memset(m_auRefused, 0, sizeof m_auRefused);
    std::memset(&m_stLastOwnBaseSol, 0, sizeof m_stLastOwnBaseSol);
    std::memset(m_aucSendBuf, 0, sizeof m_aucSendBuf);
}

CMatchedRTKDev::~CMatchedRTKDev() = default;

void CMatchedRTKDev::Refuse(ERefusal what, uint32_t count, const char* detail)
{
    const int k = static_cast<int>(what);
    if (CountRefusal(m_auRefused[k], count))
        vl_SysLog(4, "matchedrtk: %s refused (%s), %u so far\n", kRefusalText[k], detail, m_auRefused[k]);
}

void CMatchedRTKDev::SetInstance(int resultKind, int headingMode)
{
    m_iResultKind = resultKind;
    SetHeadingFlags(headingMode);
}

int CMatchedRTKDev::Init(const char* name)
{
    if (name == nullptr) return 2;
    return CZolDeviceBase::Init(name);
}

int CMatchedRTKDev::Send_Init_Cmd()
{
    static std::string root;
    if (root.empty()) {
        const char* env = getenv("ZOL20_PROC_PATH");
        root = (env != nullptr && *env != '\0') ? env : "/tmp/zol20";
    }
    char path[260];
    const int n = std::snprintf(path, sizeof path, "%s/%s", root.c_str(), m_szDevName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        vl_SysLog(3, "matchedrtk: run-time folder name too long under %s\n", root.c_str());
        return 0;
    }
    vl_MakeDir_p(path);
    return 0;
}

void CMatchedRTKDev::SetHeadingFlags(int h)
{
    m_iHeadingMode = h;
    m_MatchedEngine.SetHeadingMode(h);
}

int CMatchedRTKDev::ProcessMsg(StBuf_t const* msg)
{
    if (msg == nullptr) return 2;
    int r;
    switch (msg->uiType) {
    case kKindDataLog:
    case kKindDataLog2:
        r = HandleDataLog(msg);
        break;
    case kKindCommand:
        r = HandleCommand(msg);
        break;
    case ECommDataTyp_FACTORY_RESET:
        // Its settings come from commands only: started again, it has the
        // factory ones.
        vl_SysLog(5, "%s: factory reset; ending, to start again with the factory settings\n", GetDevName());
        Exit(0);
        return 0;
    default:
        r = 1;
    }
    if (GetComm() != nullptr && GetComm()->GetUnReadMsgLen() != 0) return r;
    if (m_iResultKind == 19 || (m_iResultKind == 18 && m_iHeadingMode == 0))
        ProcessMatchedEpoch();
    else
        ProcessHeadingEpoch(&m_stCurBase);
    return r;
}

int CMatchedRTKDev::HandleCommand(StBuf_t const* msg)
{
    const size_t body = msg->uiSize > ZOL_BUF_HEADER_SIZE ? msg->uiSize - ZOL_BUF_HEADER_SIZE : 0;
    if (body < kCmdHeader) {
        vl_SysLog(4, "matchedrtk: command of %u bytes refused\n", msg->uiSize);
        return 2;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(msg) + ZOL_BUF_HEADER_SIZE;
    uint32_t id;
    std::memcpy(&id, b + 4, sizeof id);
    const uint8_t* payload = b + kCmdHeader;
    const size_t plen = body - kCmdHeader;
    static const uint32_t kKnown[] = {7, 44, 97, 98, 99, 183, 763, 951, 5020, 5021, 5025, 5026, 5027, 5028, 60004};
    bool known = false;
    for (uint32_t k : kKnown) known = known || k == id;
    if (!known) return 1;
    if (plen < 4) {
        vl_SysLog(4, "matchedrtk: command %u without its value refused\n", id);
        return 2;
    }
    int32_t v;
    std::memcpy(&v, payload, sizeof v);
    switch (id) {
    case 7:
        if (v < 1 || v > 10) return 1;
        SetHeadingFlags(v >= 5 && v <= 9 ? 1 : 0);
        m_MatchedEngine.SetDynamics(v == 2 || v == 4 || v == 7 ? 1 : 2);
        m_MatchedEngine.SetMovingBaseDeclared(v == 10);
        return 0;
    case 44:
        if (v == 3) SetHeadingFlags(0);
        return 0;
    case 97:
        m_stEpochRec.stSolution.uiMode = 0;
        m_MatchedEngine.RtkCommand(v);
        return 0;
    case 98:
        m_iBaseRingMode = v;
        if (v != 0) {
            SetHeadingFlags(0);
            m_bOwnBaseSent = 0;
        }
        m_MatchedEngine.RtkCommand(1);
        std::memset(m_astBaseRing, 0, sizeof m_astBaseRing);
        std::memset(m_adBaseRingOrigin, 0, sizeof m_adBaseRingOrigin);
        m_MatchedEngine.SetBaseRingMode(v);
        return 0;
    case 99:
        m_iSecondInstance = v;
        if (v != 0) m_MatchedEngine.SetHeadingMode(0);
        return 0;
    case 183:
        m_MatchedEngine.SetDynamics(v);
        return 0;
    case 763:
        if (v == 1) SetHeadingFlags(0);
        return 0;
    case 951:
        m_MatchedEngine.SetNetworkMode(v);
        return 0;
    case 5020:
        SetHeadingFlags(v == 1 ? 1 : 0);
        return 0;
    case 5021:
    case 5025:
    case 5026:
        m_MatchedEngine.SetDynamics(v != 0 ? 2 : 1);
        return 0;
    case 5027:
    case 5028:
        if (v < 1 || v > 4) {
            vl_SysLog(4, "matchedrtk: reliability %d refused\n", v);
            return 0;
        }
        m_MatchedEngine.SetReliability(v);
        return 0;
    case 60004: {
        double deg = 0.0;
        if (v == 0) {
            deg = static_cast<double>(5.1474f);
        } else if (v == 1 && plen >= 8) {
            float f;
            std::memcpy(&f, payload + 4, sizeof f);
            if (!std::isfinite(f)) return 0;
            deg = f;
        } else {
            return 0;
        }
        m_dElevMaskCmd = deg;
        m_MatchedEngine.SetElevationMask(deg);
        return 0;
    }
    default:
        return 1;
    }
}

int CMatchedRTKDev::HandleDataLog(StBuf_t const* msg)
{
    if (msg == nullptr) return 2;
    const size_t body = msg->uiSize > ZOL_BUF_HEADER_SIZE ? msg->uiSize - ZOL_BUF_HEADER_SIZE : 0;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(msg) + ZOL_BUF_HEADER_SIZE;
    if (body == 0) return 0;
    if (body < 6) {
        Refuse(ERefusal::Ephemeris, 1, "data log shorter than a header");
        return 0;
    }
    uint16_t id;
    std::memcpy(&id, b + 4, sizeof id);
    for (const EphemLog& log : kEphemLogs) {
        if (log.id != id) continue;
        TakeEphemerisLog(id, log.stride, log.record, b, body);
        return 0;
    }
    switch (id) {
    case 6:
        TakeIono(b, body);
        return 0;
    case 43:
    case 6005:
        TakeRoverEpoch(id, b, body);
        return 0;
    case 6002:
        TakeBaseEpoch(b, body);
        return 0;
    case 141:
    case 971:
        return 0;
    default:
        return 1;
    }
}

void CMatchedRTKDev::TakeEphemerisLog(uint16_t id, size_t stride, size_t record, const uint8_t* b, size_t body)
{
    for (size_t off = 0; off < body; off += stride) {
        if (off + kLogHeader + record > body) {
            Refuse(ERefusal::Ephemeris, 1, "truncated");
            break;
        }
        uint8_t* rec = const_cast<uint8_t*>(b + off + kLogHeader);
        if (!NormaliseEphemSat(id, rec)) break;
        StoreEphemeris(m_Ephemeris, id, rec);
        m_bEphemReceived = 1;
    }
}

void CMatchedRTKDev::TakeIono(const uint8_t* b, size_t body)
{
    if (body < kLogHeader + 64) {
        Refuse(ERefusal::Iono, 1, "truncated");
        return;
    }
    double c[8];
    std::memcpy(c, b + kLogHeader, sizeof c);
    for (double v : c)
        if (!std::isfinite(v)) {
            Refuse(ERefusal::Iono, 1, "coefficient not finite");
            return;
        }
    m_MatchedEngine.SetIonoParams(c);
}

void CMatchedRTKDev::TakeRoverEpoch(uint16_t id, const uint8_t* b, size_t body)
{
    if (id == 6005 && (body < 16 || b[13] != 160 || LoadLe<uint16_t>(b + 14) == 0)) return;
    uint32_t n = 0;
    if (body >= 32) std::memcpy(&n, b + 28, 4);
    if (body < 32 || n > MAX_RANGE_OBS || 32 + 44 * static_cast<size_t>(n) > body) {
        Refuse(ERefusal::Rover, 1, "length or observation count");
        return;
    }
    uint32_t ms = 0;
    std::memcpy(&ms, b + offsetof(StRangeEpochHeader_t, uiMsOfWeek), sizeof ms);
    if (ms >= 604800000u) {
        Refuse(ERefusal::Rover, 1, "time beyond the week");
        return;
    }
    StRangeEpoch_t& slot = m_astRoverRing[m_iRoverIdx];
    std::memset(&slot, 0, sizeof slot);
    std::memcpy(&slot, b, std::min(body, sizeof slot));
    slot.uiObsCount = n;
    const uint32_t dropped = DropUnusableRangeObs(slot.astObs, slot.uiObsCount);
    if (dropped != 0) Refuse(ERefusal::Observation, dropped, "rover value not finite or out of range");
    m_iRoverIdx = (m_iRoverIdx + 1) % kRoverRing;
}

void CMatchedRTKDev::TakeBaseEpoch(const uint8_t* b, size_t body)
{
    if (m_bOwnBaseSent && (m_iResultKind == 18 || m_iResultKind == 19)) return;
    uint32_t n = 0;
    const size_t fixed = kLogHeader + offsetof(StBaseObsEpoch_t, astObs);
    if (body >= fixed) std::memcpy(&n, b + kLogHeader + 4, 4);
    if (body < fixed || n > MAX_RANGE_OBS || fixed + 44 * static_cast<size_t>(n) > body) {
        Refuse(ERefusal::Base, 1, "length or observation count");
        return;
    }
    // Checked in a copy first: a refused epoch leaves the current base as
    // it was.
    StBaseObsEpoch_t head;
    std::memcpy(&head, b + kLogHeader, offsetof(StBaseObsEpoch_t, astObs));
    if (!(head.dSecOfWeek >= 0.0 && head.dSecOfWeek < kSecondsPerWeek_s) || head.uiWeek > 0xFFFFu ||
        !StationBlockIsUsable(head.stStation)) {
        Refuse(ERefusal::Base, 1, "time or station position");
        return;
    }
    std::memset(&m_stCurBase, 0, sizeof m_stCurBase);
    std::memcpy(&m_stCurBase, b, std::min(body, sizeof m_stCurBase));
    const uint32_t dropped = DropUnusableRangeObs(m_stCurBase.stEpoch.astObs, m_stCurBase.stEpoch.uiObsCount);
    if (dropped != 0) Refuse(ERefusal::Observation, dropped, "base value not finite or out of range");
    // Only an epoch of a new time (after every one kept) tells when the
    // station's epochs come and that the station is there: one that comes
    // again, or an older one, says neither.
    const double tb = BaseTime(m_stCurBase.stEpoch);
    bool newest = true;
    for (const StBaseObsEpoch_t& h : m_astBaseHistory) newest = newest && tb > BaseTime(h) + kSameEpochTolerance_s;
    m_astBaseHistory[m_iBaseHistoryNext] = m_stCurBase.stEpoch;
    m_iBaseHistoryNext = (m_iBaseHistoryNext + 1) % kBaseHistory;
    if (newest) {
        // After how many newer rover epochs the station's epoch came, and
        // how far the rover's time was past its own then.
        int lag = 0;
        double ahead = 0.0;
        for (const StRangeEpoch_t& r : m_astRoverRing)
            if (RoverTime(r) > tb + kSameEpochTolerance_s) {
                ++lag;
                ahead = std::max(ahead, RoverTime(r) - tb);
            }
        m_aiBaseLag[m_iBaseLagNext] = lag;
        m_adBaseLag_s[m_iBaseLagNext] = ahead;
        m_iBaseLagNext = (m_iBaseLagNext + 1) % kLagHistory;
        m_bStationSilent = false;
    }
    if (m_iBaseRingMode != 0 && (m_iResultKind == 18 || m_iResultKind == 19)) {
        m_astBaseRing[m_iBaseIdx] = m_stCurBase.stEpoch;
        m_adBaseRingOrigin[m_iBaseIdx] = BaseTime(m_stCurBase.stEpoch);
        m_iBaseIdx = (m_iBaseIdx + 1) % 5;
    }
}

int CMatchedRTKDev::CheckCpuLoad(int sec)
{
    const int rt = vl_GetRealTimeLoad();
    m_ucAvgCpuIdle = vl_GetLoadAvg(rt);
    const uint64_t now = vl_GetSysTime();
    if (m_u64LastResultTime != 0 && now > m_u64LastResultTime + 4000) return 1;
    if (m_ucAvgCpuIdle < 40 && (sec % 2 == 0 || m_ucAvgCpuIdle < 6)) {
        vl_SysLog(7, "Matched NO,m_ucAvgCpuIdle is %02d,iRTCpuIdle is %d,sec %02d\r\n", m_ucAvgCpuIdle, rt, sec);
        return 0;
    }
    return 1;
}

int CMatchedRTKDev::Send(const void* data, unsigned long size)
{
    if (m_bNoSend) return 0;
    return SendMsg(kMainDevice, ECommType_Data, static_cast<const char*>(data), size);
}

bool CMatchedRTKDev::SendResult(const uint8_t* header)
{
    // A solution with a value no log can print (an engine state gone
    // non-finite on hostile input) is not sent, and the engine starts again
    // so that the state does not carry into the next epochs.
    if (!RtkSolutionIsUsable(m_stEpochRec.stSolution)) {
        Refuse(ERefusal::Result, 1, "engine restarted");
        m_stEpochRec.stSolution.uiMode = 0;
        m_stEpochRec.stSolution.uiPosType = 0;
        m_pRingEngine->RtkCommand(1);
        if (m_pRingEngine != &m_MatchedEngine) m_MatchedEngine.RtkCommand(1);
        return false;
    }
    StRtkResult_t* r = reinterpret_cast<StRtkResult_t*>(m_aucSendBuf);
    std::memset(r, 0, offsetof(StRtkResult_t, stRec));
    r->uiSize = sizeof(StRtkResult_t);
    r->uiKind = static_cast<uint32_t>(m_iResultKind);
    std::memcpy(r->aucHeader, header, sizeof r->aucHeader);
    std::memcpy(&r->stRec, &m_stEpochRec, sizeof m_stEpochRec);
    Send(r, sizeof(StRtkResult_t));
    ++m_uResultsSent;
    return true;
}

void CMatchedRTKDev::SendNoSolution(const StRangeEpoch_t& R)
{
    StRtkSolution_t& sol = m_stEpochRec.stSolution;
    std::memset(&sol, 0, sizeof sol);
    sol.ucBaseRefused = m_bBaseRefused ? 1 : 0;
    sol.usWeek = R.stHeader.usWeek;
    sol.dSecOfWeek = R.stHeader.uiMsOfWeek / 1000.0;
    SendResult(reinterpret_cast<const uint8_t*>(&R.stHeader));
    m_bResultStanding = false;
}

bool CMatchedRTKDev::OwnBaseRule(const StRtkSolution_t& cur, bool firstTime, bool ringPath)
{
    const StRtkSolution_t& last = m_stLastOwnBaseSol;
    if (firstTime) return cur.usFixedCount >= 12 && cur.ausCount[3] >= 8;
    bool pass = false;
    if (last.uiMode > 0 && IsRtkPosType(last.uiPosType) && cur.ausCount[1] >= 12) {
        int drop = (last.ausCount[1] + last.ausCount[3]) - (cur.ausCount[1] + cur.ausCount[3]);
        if (!ringPath && m_iOwnBaseRingMode == 1 && m_stEpochRec.iBaseRingMode == 0) drop = 0;
        const double dt = (cur.usWeek - static_cast<int>(last.usWeek)) * kSecondsPerWeek_s + cur.dSecOfWeek - last.dSecOfWeek;
        pass = drop > 0 ? dt > 2.0 * drop : true;
    }
    if (!pass && ringPath) m_iOlderBaseOffset = 1;
    return pass;
}

void CMatchedRTKDev::BuildOwnBase(StBaseObsEpoch_t& slot, const StRangeEpoch_t& R, const StBaseObsEpoch_t& used,
                                  bool normalPath)
{
    const StStationBlock_t station = used.stStation;
    std::memset(&slot, 0, sizeof slot);
    slot.stStation = station;
    std::memset(slot.stStation.acDescriptor, 0, 8);
    std::memcpy(slot.stStation.acDescriptor, "VELMARO", 8);
    if (normalPath) {
        const int32_t id = 256;
        std::memcpy(reinterpret_cast<uint8_t*>(&slot) + 100, &id, sizeof id);
    }
    const uint32_t n = std::min<uint32_t>(R.uiObsCount, MAX_RANGE_OBS);
    slot.uiObsCount = n;
    slot.uiWeek = R.stHeader.usWeek;
    slot.dSecOfWeek = R.stHeader.uiMsOfWeek / 1000.0;
    slot.stStation.dX = m_stEpochRec.stSolution.dX;
    slot.stStation.dY = m_stEpochRec.stSolution.dY;
    slot.stStation.dZ = m_stEpochRec.stSolution.dZ;
    std::memcpy(slot.astObs, R.astObs, n * sizeof(StRangeObs_t));
}

void CMatchedRTKDev::SendOwnBase(const StRangeEpoch_t& R, const StBaseObsEpoch_t& slot)
{
    uint8_t* p = m_aucSendBuf;
    StBuf_t head{};
    head.uiSize = ZOL_BUF_HEADER_SIZE + kLogHeader + sizeof(StBaseObsEpoch_t);
    head.uiType = kKindOwnBase;
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + ZOL_BUF_HEADER_SIZE, &R.stHeader, kLogHeader);
    std::memcpy(p + ZOL_BUF_HEADER_SIZE + kLogHeader, &slot, sizeof slot);
    Send(p, head.uiSize);
    ++m_uOwnBasesSent;
}

int CMatchedRTKDev::ProcessMatchedEpoch()
{
    StRangeEpoch_t& R = m_astRoverRing[(m_iRoverIdx + kRoverRing - 1) % kRoverRing];
    const double t = RoverTime(R);
    const EpochStep step = t > 0.0 && m_dLastEpochTime > 0.0 ? StepOfEpoch(t, m_dLastEpochTime) : EpochStep::Ahead;
    // A jump of the rover's time of more than an hour (a recording replayed
    // again a week later) starts the engine afresh as a step back does: the
    // later pass gives what the first gave.
    if (step == EpochStep::Back || (step == EpochStep::Ahead && m_dLastEpochTime > 0.0 && t > m_dLastEpochTime + 3600.0)) {
        // The rover epochs of the old time still waiting for their station
        // epochs get the best their data allow first: those will not come now.
        if (m_iBaseRingMode == 0 && m_iHeadingMode == 0 && m_iResultKind == 18) AnswerInOrder(&R);
        RestartAfterTimeBack(&R, t);
    }
    if (step == EpochStep::Late) NoteLateEpoch(t);
    if (t < m_dLastEpochTime + 0.002) return 2;
    if (m_iBaseRingMode == 0) {
        if (m_iHeadingMode != 0) return 0;
        if (m_iResultKind == 19 && m_iSecondInstance == 0) {
            m_dLastEpochTime = t;
            return 0;
        }
        // Each rover epoch is solved with the station epoch of its own time
        // whenever the station has one (a moving base's older epoch is
        // where the base was then, not now; and a result that took whichever
        // station epoch had come would depend on how busy the machine was):
        // it waits for it (the message that brings it leads here again) while
        // one is due. Rover epochs are answered in their order: one that a
        // newer one passed while it waited is answered once its base comes;
        // one whose station epoch does not come in time is answered with
        // the newest before it.
        AnswerInOrder();
        return 0;
    }
    return BaseRingPath(R, t);
}

int CMatchedRTKDev::AnswerMatchedEpoch(StRangeEpoch_t& R, double t)
{
    // A station epoch the engine refuses (its codes or phases do not fit
    // the station) is dropped from the history as if it never came, and the
    // choice is made again: the station's epochs before it, then own ones,
    // stand in while they last, as when the station's data stop.
    bool gated = false;
    for (int attempt = 0; attempt <= kBaseHistory; ++attempt) {
        int ringMode = 0;
        double origin = 0.0;
        const StBaseObsEpoch_t* base = ChooseMatchedBase(t, &ringMode, &origin);
        if (base == nullptr) {
            // The base data ran out while a solution stood: one result
            // with no solution state says so, rather than leaving the
            // last fix standing in the logs. A rover epoch without a base
            // is kept, not taken: its base epoch may still be on its way
            // (the first epoch of a run, or the first after the
            // corrections came back), and the message that brings it
            // leads to this epoch again.
            if (m_bResultStanding) SendNoSolution(R);
            break;
        }
        if (!gated) {
            m_dLastEpochTime = t;
            if (!CheckCpuLoad(static_cast<int>(R.stHeader.uiMsOfWeek / 1000))) {
                SayLeftOut(t, "the processor is busy (the load gate)");
                return 0;
            }
            R.stHeader.ucIdle = static_cast<uint8_t>(R.stHeader.ucIdle << 1);
            gated = true;
        }
        // Another base (a station's after own ones, or the other way)
        // starts the engine afresh, once the epoch has passed its checks.
        const bool switching = AntennaSetupId(*base) != m_iLastBaseId;
        const StBaseObsEpoch_t used = *base;
        if (m_MatchedEngine.Process(used, R, m_Ephemeris, nullptr, m_stEpochRec, switching ? ringMode : -1,
                                    true) ==
            MatchedEngine::kBaseRefused) {
            NoteRefusedBase(used);
            ForgetBase(base);
            m_pcPairingNote = "its station epoch was refused by the checks";
            continue;
        }
        if (switching) m_iLastBaseId = AntennaSetupId(*base);
        if (ringMode == 0 && BaseTime(used) > m_dRefusedBaseTime) m_bBaseRefused = false;
        StRtkSolution_t& sol = m_stEpochRec.stSolution;
        SayPairing(t, used, ringMode, origin, sol);
        sol.ucBaseRefused = m_bBaseRefused ? 1 : 0;
        if (sol.uiMode > 0) {
            if (m_iResultKind == 18) m_u64LastResultTime = vl_GetSysTime();
            const bool sent = SendResult(reinterpret_cast<const uint8_t*>(&R.stHeader));
            m_bResultStanding = sent;
            if (sent && IsRtkPosType(sol.uiPosType) &&
                OwnBaseRule(sol, m_stLastOwnBaseSol.uiMode == 0, false)) {
                BuildOwnBase(m_astBaseRing[m_iBaseIdx], R, used, true);
                m_adBaseRingOrigin[m_iBaseIdx] = origin;
                m_stLastOwnBaseSol = sol;
                m_iOwnBaseRingMode = m_stEpochRec.iBaseRingMode;
                m_iBaseIdx = (m_iBaseIdx + 1) % 5;
            }
        }
        break;
    }
    return 0;
}

void CMatchedRTKDev::RestartAfterTimeBack(const StRangeEpoch_t* R, double t)
{
    // The rover's time went back (its baseband restarted, a recording
    // replayed again): the filter and its ambiguities, the own base epochs of
    // the later time, a base refusal of the later time and the satellite
    // position caches built for it cannot carry into earlier epochs. The
    // engine starts again from this epoch; the result standing in the
    // receiver's logs is ended at once.
    // Said as every repeated line: the first step whole, then once a minute
    // with the count and the largest step since the line before (a time
    // source that keeps stepping back would push the log's history out).
    ++m_uTimeBackRestarts;
    const int week = static_cast<int>(t / kSecondsPerWeek_s);
    const double step = t - m_dLastEpochTime;
    if (m_stStepsBack.Count() == 0 || std::fabs(step) > m_dLargestStepBack_s) m_dLargestStepBack_s = std::fabs(step);
    SayRepeated(m_stStepsBack, 3,
                "RTK: rover time went %s %+.3f s (epoch %d/%.3f): the RTK engine%s starts again (%u times so far; "
                "the largest step %.3f s of the %u since the last report)\r\n",
                step > 0.0 ? "forward" : "back", step, week, t - week * kSecondsPerWeek_s,
                m_iHeadingMode != 0 ? " (heading)" : "", m_uTimeBackRestarts, m_dLargestStepBack_s);
    m_MatchedEngine.RtkCommand(1);
    if (m_SecondEngine) m_SecondEngine->RtkCommand(1);
    m_pRingEngine = &m_MatchedEngine;
    std::memset(m_astBaseRing, 0, sizeof m_astBaseRing);
    std::memset(m_adBaseRingOrigin, 0, sizeof m_adBaseRingOrigin);
    std::memset(&m_stLastOwnBaseSol, 0, sizeof m_stLastOwnBaseSol);
    m_bBaseRefused = false;
    m_dRefusedBaseTime = 0.0;
    m_Ephemeris.ForgetPositionCaches();
    // The rover epochs of the other time still in the ring are not answered
    // after this one.
    for (StRangeEpoch_t& r : m_astRoverRing)
        if (std::fabs(RoverTime(r) - t) > 0.002) std::memset(&r, 0, sizeof r);
    // The station epochs of the later time leave the history (left there,
    // they were taken beside the new time's own and the fixes came out
    // millimetres off a fresh device's); the first base taken starts the
    // engine as on a fresh device's first epoch.
    for (StBaseObsEpoch_t& b : m_astBaseHistory)
        if (BaseTime(b) > t) std::memset(&b, 0, sizeof b);
    m_iLastBaseId = kNoBaseId;
    m_dLastEpochTime = 0.0;
    m_bStationSilent = false;
    if (m_bResultStanding && R != nullptr) SendNoSolution(*R);
    m_stEpochRec.stSolution.uiMode = 0;
}

void CMatchedRTKDev::NoteLateEpoch(double t)
{
    // A rover epoch queued behind a newer one: left out, the result of the
    // newer one stands; never a restart.
    SayRepeated(m_stLateEpochs, 4,
                "RTK: rover epoch of %.3f s came %.3f s after a newer one: left out (%u late epochs since the last "
                "report)\r\n",
                t - static_cast<int>(t / kSecondsPerWeek_s) * kSecondsPerWeek_s, m_dLastEpochTime - t);
}

const StBaseObsEpoch_t* CMatchedRTKDev::ChooseMatchedBase(double t, int* ringMode, double* origin) const
{
    // The newest station epoch not after the rover's when it is less than
    // 10 s older, else the newest own base of the ring when less than 100 s
    // old. Whole GPS times are compared, so a base of another week is never
    // taken. A station epoch from the rover's future (a base stream running
    // ahead) is never paired: it waits in the history for the rover epoch of
    // its time. An own base epoch is taken only while the station data it
    // descends from is younger than the ring's age limit: each fix would
    // otherwise become the base of the next and the fix outlive the
    // corrections.
    const StBaseObsEpoch_t* cur = BaseAt(t);
    const int j = (m_iBaseIdx + 4) % 5;
    const StBaseObsEpoch_t& ring = m_astBaseRing[j];
    *ringMode = 0;
    *origin = 0.0;
    if (cur != nullptr && t - BaseTime(*cur) < 10.0) {
        *origin = BaseTime(*cur);
        return cur;
    }
    if (std::fabs(t - BaseTime(ring)) < kRingBaseAgeLimit_s && t - m_adBaseRingOrigin[j] < kRingBaseAgeLimit_s) {
        *ringMode = 1;
        *origin = m_adBaseRingOrigin[j];
        return &ring;
    }
    return nullptr;
}

double CMatchedRTKDev::BaseInterval() const
{
    // The shorter of the station's last two steps: a missed epoch (a gap
    // of two steps) does not make the stream look slower than it is, and a
    // rate that changes is followed from the second epoch at the new rate
    // (the shortest of all the epochs kept held a rate gone from 10 Hz to
    // 1 Hz for 15 s, every rover epoch then looking due).
    double times[kBaseHistory];
    int n = 0;
    for (const StBaseObsEpoch_t& b : m_astBaseHistory)
        if (BaseTime(b) > 0.0) times[n++] = BaseTime(b);
    std::sort(times, times + n);
    double step = 0.0;
    int steps = 0;
    for (int k = n - 1; k > 0 && steps < 2; --k) {
        const double d = times[k] - times[k - 1];
        if (d <= 2.0 * kSameEpochTolerance_s) continue; // one time (clocks not steered to the second)
        if (step == 0.0 || d < step) step = d;
        ++steps;
    }
    return step;
}

bool CMatchedRTKDev::OwnStepEpochMissing(double t) const
{
    const StBaseObsEpoch_t* cur = BaseAt(t);
    const double step = BaseInterval();
    return cur != nullptr && step > 0.0 && t - BaseTime(*cur) >= step - kDueTolerance_s;
}

void CMatchedRTKDev::LeaveOutPastWaitBound(double t, double lag_s)
{
    ++m_uPastWaitBound;
    const int week = static_cast<int>(t / kSecondsPerWeek_s);
    SayRepeated(m_stPastWaitBound, 4,
                "RTK: rover epoch %d/%.3f left out: its moving base's station epoch comes %.3f s after it, past the "
                "%.1f s a rover epoch waits; an older one is where the base was then (%u such epochs since the last "
                "report)\r\n",
                week, t - week * kSecondsPerWeek_s, lag_s, kMovingBaseWait_s);
}

const char* CMatchedRTKDev::WhyNotWaiting(double t) const
{
    // A rover epoch waits for the station epoch of its own time only while
    // one is due: the station's epochs, at the step they showed, have one at
    // this time (until two have come, any may be), the stream has not passed
    // it and is not older than the station epochs' age limit (the engine
    // then answers as when the corrections stop). Null: it waits.
    const StBaseObsEpoch_t* cur = BaseAt(t);
    if (cur == nullptr) return "no station epoch before it";
    const double behind = t - BaseTime(*cur);
    if (behind <= kSameEpochTolerance_s) return "its own is in";
    if (behind >= 10.0) return "the station's newest epoch is 10 s old or more";
    for (const StBaseObsEpoch_t& b : m_astBaseHistory)
        if (BaseTime(b) > t + kSameEpochTolerance_s) return "the station's stream has passed its time";
    const double step = BaseInterval();
    if (step == 0.0) return nullptr;
    const double k = std::floor(behind / step + 0.5);
    if (k < 1.0 || std::fabs(behind - k * step) > kDueTolerance_s)
        return kSlowerStream;
    // A standing station's epochs before this one's time came or did not
    // while the rover epochs before were answered: one two steps on or more
    // is late or has stopped. A moving base's may come in a burst.
    if (k > 1.0 && !m_MatchedEngine.BaseIsMoving()) return "the station's epochs stopped coming in time";
    return nullptr;
}

void CMatchedRTKDev::AnswerInOrder(const StRangeEpoch_t* jump)
{
    for (;;) {
        StRangeEpoch_t* oldest = nullptr;
        for (StRangeEpoch_t& r : m_astRoverRing)
            if (&r != jump && RoverTime(r) >= m_dLastEpochTime + 0.002 &&
                (oldest == nullptr || RoverTime(r) < RoverTime(*oldest)))
                oldest = &r;
        if (oldest == nullptr) return;
        const double te = RoverTime(*oldest);
        int newer = 0;
        double newest = te;
        for (const StRangeEpoch_t& r : m_astRoverRing)
            if (RoverTime(r) > te + 0.002) {
                ++newer;
                newest = std::max(newest, RoverTime(r));
            }
        const char* why = WhyNotWaiting(te);
        // A moving base's epoch is waited for (its older epoch is where the
        // base was then) as long as the station's last epochs came after
        // theirs, in the rover's time (two rover epochs at least), up to
        // kMovingBaseWait_s and while the ring holds the rover epoch; a
        // standing station's behind one, and only while its newest epoch
        // came before the next rover epoch (for a stream that brings each
        // later, a relay or a slow link, waiting would only delay every
        // result; one late epoch stops no wait once the next comes in time);
        // while the station's step is not known yet, behind one (a slower
        // station shows its step with its second epoch).
        const bool moving = m_MatchedEngine.BaseIsMoving();
        // The ring holds the rover epochs a moving base's lag needs; for any
        // other station a rover epoch that five newer ones passed is not
        // answered any more (its result would come after theirs' time).
        if (!moving && newer >= kStandingHeld && jump == nullptr) {
            SayLeftOut(te, "five newer rover epochs came before it was answered");
            m_dLastEpochTime = te;
            continue;
        }
        int lagEpochs = 0;
        double lag_s = 0.0;
        for (int k = 0; k < kLagHistory; ++k) {
            lagEpochs = std::max(lagEpochs, m_aiBaseLag[k]);
            lag_s = std::max(lag_s, m_adBaseLag_s[k]);
        }
        const int lastLag = m_aiBaseLag[(m_iBaseLagNext + kLagHistory - 1) % kLagHistory];
        if (why == nullptr && !moving && lastLag > 0) why = "the station's epochs come after the next rover epoch";
        if (why == nullptr && m_bStationSilent) why = "no station epoch came since one did not come in time";
        bool waits = newer < 1;
        if (moving && BaseInterval() != 0.0)
            waits = newer < kRoverRing - 1 && newest - te <= kMovingBaseWait_s + kDueTolerance_s &&
                    (newer < 2 || newest - te <= lag_s + kDueTolerance_s);
        if (why == nullptr && jump != nullptr) why = "the rover's time jumped before it came";
        // Past the bound (a link slower than the wait, or than the ring
        // holds), a moving base's rover epoch whose station epoch of its
        // step has not come is left out when it can wait no longer, never
        // paired with an older one.
        const bool pastBound =
            moving && (lag_s > kMovingBaseWait_s + kDueTolerance_s || lagEpochs > kRoverRing - 2) &&
            OwnStepEpochMissing(te) && (why == nullptr || std::strcmp(why, kSlowerStream) == 0 || jump != nullptr);
        if ((why == nullptr || pastBound) && waits && jump == nullptr) {
            if (m_dWaitSaid != te) SayWaiting(te);
            m_dWaitSaid = te;
            return;
        }
        if (pastBound) {
            LeaveOutPastWaitBound(te, lag_s);
            m_dLastEpochTime = te;
            continue;
        }
        if (why == nullptr) {
            // Until the station brings an epoch of a new time, none waits: a
            // stopped station costs one wait, not one for each of its times;
            // and before its step is known, a station that did not bring an
            // epoch at the next rover epoch's time is slower than the rover
            // (or stopped), and any rover epoch might be its next one's:
            // waiting for each would delay every result.
            m_bStationSilent = true;
            why = "its own did not come in time (the stream late or stopped)";
        }
        m_pcPairingNote = why;
        const double before = m_dLastEpochTime;
        AnswerMatchedEpoch(*oldest, te);
        m_pcPairingNote = nullptr;
        if (m_dLastEpochTime != before) continue;
        // No base for it at all: the newest is kept for its base, as ever;
        // an older one no longer stands in the way of the newer ones.
        if (newer == 0 && jump == nullptr) return;
        SayLeftOut(te, "no station epoch for it");
        m_dLastEpochTime = te;
    }
}

void CMatchedRTKDev::SayPairing(double t, const StBaseObsEpoch_t& used, int ringMode, double origin,
                                const StRtkSolution_t& sol)
{
    const int week = static_cast<int>(t / kSecondsPerWeek_s);
    const double tb = BaseTime(used);
    char which[96];
    if (ringMode != 0)
        std::snprintf(which, sizeof which, "its own base epoch %u/%.3f (of station epoch %.3f)", used.uiWeek,
                      used.dSecOfWeek, origin - static_cast<int>(origin / kSecondsPerWeek_s) * kSecondsPerWeek_s);
    else
        std::snprintf(which, sizeof which, "station epoch %u/%.3f", used.uiWeek, used.dSecOfWeek);
    const char* why = "";
    if (ringMode != 0) why = ": no station epoch young enough";
    else if (std::fabs(t - tb) > kSameEpochTolerance_s) why = m_pcPairingNote != nullptr ? m_pcPairingNote : "";
    vl_SysLog(7, "RTK: rover epoch %d/%.3f solved with %s, %.3f s before it%s%s; type %u\r\n", week,
              t - week * kSecondsPerWeek_s, which, t - tb, *why != '\0' && *why != ':' ? ": " : "", why,
              sol.uiPosType);
}

void CMatchedRTKDev::SayWaiting(double t) const
{
    const int week = static_cast<int>(t / kSecondsPerWeek_s);
    vl_SysLog(7, "RTK: rover epoch %d/%.3f waits for the station epoch of its time (the station's step %.3f s)\r\n",
              week, t - week * kSecondsPerWeek_s, BaseInterval());
}

void CMatchedRTKDev::SayLeftOut(double t, const char* why) const
{
    const int week = static_cast<int>(t / kSecondsPerWeek_s);
    vl_SysLog(7, "RTK: rover epoch %d/%.3f left out: %s\r\n", week, t - week * kSecondsPerWeek_s, why);
}

void CMatchedRTKDev::ForgetBase(const StBaseObsEpoch_t* base)
{
    for (StBaseObsEpoch_t& b : m_astBaseHistory)
        if (&b == base) std::memset(&b, 0, sizeof b);
}

void CMatchedRTKDev::NoteRefusedBase(const StBaseObsEpoch_t& b)
{
    // One line at the first refusal, then at most one a minute with the
    // count since the line before.
    const uint64_t now = vl_GetSysTime();
    ++m_uiBaseRefusedSinceLog;
    if (m_u64BaseRefusalLogged == 0 || now - m_u64BaseRefusalLogged >= 60000) {
        vl_SysLog(3,
                  "RTK: base epoch %u/%.3f refused: %d of %d satellites do not fit the station at %.3f %.3f %.3f m; "
                  "the station's epochs before it, then the receiver's own, stand in while they last; %u refused "
                  "since the last report\r\n",
                  b.uiWeek, b.dSecOfWeek, m_MatchedEngine.ScreenFailed(), m_MatchedEngine.ScreenChecked(),
                  b.stStation.dX, b.stStation.dY, b.stStation.dZ, m_uiBaseRefusedSinceLog);
        m_u64BaseRefusalLogged = now;
        m_uiBaseRefusedSinceLog = 0;
    }
    m_bBaseRefused = true;
    if (BaseTime(b) > m_dRefusedBaseTime) m_dRefusedBaseTime = BaseTime(b);
}

const StBaseObsEpoch_t* CMatchedRTKDev::BaseAt(double t) const
{
    // Oldest arrival first, so that of two epochs of one time the later
    // arrival is taken, as the current base always was.
    const StBaseObsEpoch_t* best = nullptr;
    for (int k = 0; k < kBaseHistory; ++k) {
        const StBaseObsEpoch_t& b = m_astBaseHistory[(m_iBaseHistoryNext + k) % kBaseHistory];
        const double tb = BaseTime(b);
        if (!(tb > 0.0) || tb > t + kSameEpochTolerance_s) continue; // an empty slot, or from the future
        if (best == nullptr || tb >= BaseTime(*best)) best = &b;
    }
    return best;
}

int CMatchedRTKDev::BaseRingPath(StRangeEpoch_t& R, double t)
{
    const int j = (m_iBaseIdx + 4) % 5;
    if (!m_SecondEngine) m_SecondEngine = std::make_unique<MatchedEngine>();
    const double a = t - BaseTime(m_astBaseRing[j]);
    if (!(std::fabs(a) < 100.0)) return 0;
    if (!CheckCpuLoad(static_cast<int>(R.stHeader.uiMsOfWeek / 1000))) return 0;
    const StBaseObsEpoch_t used = m_astBaseRing[j];
    m_pRingEngine->Process(used, R, m_Ephemeris, nullptr, m_stEpochRec);
    m_dLastEpochTime = t;
    const int rt2 = vl_GetRealTimeLoad();
    StRtkSolution_t& sol = m_stEpochRec.stSolution;
    const bool weak = sol.uiMode == 0 || !IsRtkPosType(sol.uiPosType) ||
                      (a < 5.0 && sol.ausCount[1] > 15 && sol.usFixedCount < sol.ausCount[1] / 2.0);
    if (sol.uiMode == 0 && rt2 <= 40) return 0;
    if (rt2 > 40 && weak) {
        int f = 0, s = 0;
        CountDualFreqSats(&R, &f, &s);
        if (f + s > 20) {
            const int o = m_iOlderBaseOffset;
            const int k = ((m_iBaseIdx + 4 - o) % 5 + 5) % 5;
            m_SecondEngine->SetBaseRingMode(1);
            bool ran = false;
            if (!m_TmpRec) m_TmpRec = std::make_unique<StEpochRec_t>();
            if (std::fabs(t - BaseTime(m_astBaseRing[k])) < 100.0) {
                m_SecondEngine->RtkCommand(1);
                std::memset(m_TmpRec.get(), 0, sizeof *m_TmpRec);
                const StBaseObsEpoch_t older = m_astBaseRing[k];
                m_SecondEngine->Process(older, R, m_Ephemeris, nullptr, *m_TmpRec);
                ran = true;
            }
            m_iOlderBaseOffset = (o + 1) % 3;
            const StRtkSolution_t& s2 = m_TmpRec->stSolution;
            if (ran && o > 0 && s2.uiMode > 0 && IsRtkPosType(s2.uiPosType) &&
                (sol.uiMode == 0 || s2.usFixedCount > sol.usFixedCount)) {
                m_iBaseIdx = ((m_iBaseIdx + 5 - o - m_iOlderBaseOffset) % 5 + 5 + 1) % 5;
                std::memcpy(&m_stEpochRec, m_TmpRec.get(), sizeof m_stEpochRec);
                m_pRingEngine = m_SecondEngine.get();
            }
        }
    }
    if (sol.uiMode == 0) return 0;
    if (m_iResultKind == 18) m_u64LastResultTime = vl_GetSysTime();
    if (!SendResult(reinterpret_cast<const uint8_t*>(&R.stHeader))) return 0;
    if (!IsRtkPosType(sol.uiPosType)) return 0;
    m_iOlderBaseOffset = 1;
    const bool pass = (!m_bOwnBaseSent && OwnBaseRule(sol, true, true)) || OwnBaseRule(sol, false, true);
    if (pass) {
        BuildOwnBase(m_astBaseRing[m_iBaseIdx], R, used, false);
        m_adBaseRingOrigin[m_iBaseIdx] = m_adBaseRingOrigin[j];
        m_stLastOwnBaseSol = sol;
        m_bOwnBaseSent = 1;
        SendOwnBase(R, m_astBaseRing[m_iBaseIdx]);
        m_iBaseIdx = (m_iBaseIdx + 1) % 5;
    }
    return 0;
}

int CMatchedRTKDev::ProcessHeadingEpoch(const StBaseLogBody_t* baseLog)
{
    if (baseLog == nullptr) return 0;
    const StBaseObsEpoch_t master = baseLog->stEpoch;
    const double tm = BaseTime(master);
    // A master or rover slot at time zero holds no epoch (nothing arrived
    // yet, or the slot was used and cleared).
    if (tm <= 0.0) return 0;
    StRangeEpoch_t* slot = nullptr;
    for (StRangeEpoch_t& r : m_astRoverRing)
        if (RoverTime(r) > 0.0 && std::fabs(RoverTime(r) - tm) < 0.002) {
            slot = &r;
            break;
        }
    // The antennas' time went back: the heading engine starts again as the
    // RTK engine does, rather than waiting for the later time to come again.
    const EpochStep step = m_dLastEpochTime > 0.0 ? StepOfEpoch(tm, m_dLastEpochTime) : EpochStep::Ahead;
    if (step == EpochStep::Back) RestartAfterTimeBack(slot, tm);
    if (m_iResultKind != 20 && tm < m_dLastEpochTime + 0.002) {
        if (step == EpochStep::Late) NoteLateEpoch(tm);
        return 0;
    }
    if (slot == nullptr) return 0;
    m_dLastEpochTime = RoverTime(*slot);
    if (!m_bEphemReceived) {
        // Once per epoch: the requests come back to this device as command
        // texts, and each message is followed by another epoch attempt, which
        // for an instance that retakes its master would ask again and again.
        if (m_dLastEphemRequestTime != m_dLastEpochTime) {
            m_dLastEphemRequestTime = m_dLastEpochTime;
            ++m_uEphemRequests;
            if (!m_bNoSend) {
                SendCommData_USRSTR("log gpsephemb onchanged\r\n", nullptr);
                SendCommData_USRSTR("log gloephemerisb onchanged\r\n", nullptr);
                SendCommData_USRSTR("log bd2ephemb onchanged\r\n", nullptr);
                SendCommData_USRSTR("log galephemerisb onchanged\r\n", nullptr);
            }
        }
        return 0;
    }
    if (!CheckCpuLoad(static_cast<int>(slot->stHeader.uiMsOfWeek / 1000))) return 0;
    slot->stHeader.ucIdle = static_cast<uint8_t>(slot->stHeader.ucIdle << 1);
    const uint64_t t0 = vl_GetSysTime();
    m_MatchedEngine.Process(master, *slot, m_Ephemeris, nullptr, m_stEpochRec);
    const uint64_t t1 = vl_GetSysTime();
    vl_SysLog(7, "MathcedH use time =%d. sec=%.3f.\r\n", static_cast<int>(t1 - t0),
              slot->stHeader.uiMsOfWeek / 1000.0);
    if (m_stEpochRec.stSolution.uiMode != 0) SendResult(baseLog->aucHeader);
    std::memset(slot, 0, sizeof *slot);
    return 0;
}
