/*
 * Builds one best-solution record per due range epoch and hands it to the logs, the GPIO device
 * and, on a base, the RTK device. OnEpochData leads: BuildRecord fills the record from the fast
 * RTK solution if that belongs to the epoch and is good enough, otherwise from the single-point
 * solution; a copy goes into the shared environment, then the messages leave. The fillers share
 * env->stPvtSolutionSet, which may hold an older epoch until RunPvtForEpoch has run and matched
 * it. OnCommand stores the base settings that SendBaseEpoch reads later, and the position average
 * is carried from epoch to epoch.
 */
#include "modules/best/LogBestStaInfo.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "logs/solution/convert/SolutionConverters.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "common/parser/CmdHeader.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "gnss/sollog/SolutionLogBodies.h"
#include "common/util/zol_util.h"

namespace {

constexpr double kNearZero = 1e-7;

enum : uint32_t {
    kCmdStandalone = 98,
    kCmdOdoCommand = 20008,
};

// Logs whose request makes the ECEF block take the single-point velocity of
// an RTK epoch.
constexpr uint32_t kXyzLogs[] = {241, 11458, 11457};

constexpr char kGpioDevice[] = "ZOLGPIODEV";
constexpr char kRtkDevice[] = "MRTK0";
constexpr int kAverageDuration_s = 100;
constexpr double kAverageStep_s = 1.0;
constexpr int kMinLockedObs = 24;
constexpr uint32_t kMinConsecutiveSol = 10;

// Saturates, so 300 becomes 255 where a bare cast would keep the low byte, 44.
uint8_t CountByte(uint16_t n) { return n > 255 ? 255 : static_cast<uint8_t>(n); }

void CopyCov(float* out9, const double* in9)
{
    for (int i = 0; i < 9; ++i) out9[i] = static_cast<float>(in9[i]);
}

bool SameEpoch(const StPvtSolutionSet_t& set, const StRangeEpoch_t& E)
{
    return set.usWeek == E.stHeader.usWeek && set.uiMs == E.stHeader.uiMsOfWeek;
}

// System code of the tracking-status word as the locked-signal count maps it.
int MappedSystem(uint32_t uiStatus)
{
    // The three bits index eight entries, so the mask keeps the lookup in range. Raw code 3
    // becomes 2 and 4 becomes 3, the numbers CountLockedSignals tests.
    static const int kMap[8] = {0, 1, 4, 2, 3, 5, 7, 7};
    return kMap[(uiStatus >> 16) & 7u];
}

} // namespace

// ---- record helpers ----------------------------------------------------------

const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t* rec)
{
    // A record names its epoch by code. The pointer returned leads into the environment, so its
    // contents change when that epoch is overwritten; an unknown code gives null.
    if (rec == nullptr || g_pstZolEnviroment == nullptr) return nullptr;
    if (rec->uiEpochRef == BEST_EPOCH_PRIMARY) return &g_pstZolEnviroment->stRangeEpoch;
    if (rec->uiEpochRef == BEST_EPOCH_SECOND_ANTENNA) return &g_pstZolEnviroment->astFurtherEpoch[0];
    return nullptr;
}

// Returns the shared record itself, which CopyToEnvironment overwrites at the next due epoch. The
// environment must exist before the call.
const StBestSolution_t* BestSolutionCopy() { return &g_pstZolEnviroment->stBestSolution; }

// Both types share one byte layout, hence the plain copy. The undulation is then taken off the
// height: 50 m with N = 10 m becomes 40 m. SendBaseEpoch adds it back before converting to
// Cartesian coordinates.
StPositionStatus_t RtkPositionBlock(const StArtkSolution_t& sol)
{
    static_assert(sizeof(StPositionLogBody_t) == sizeof(StPositionStatus_t), "one position body layout");
    StPositionLogBody_t b;
    FillPositionLogRec(b, sol);
    StPositionStatus_t p;
    memcpy(&p, &b, sizeof p);
    // Heights carried between modules and logs are above the geoid.
    const float N = GetUndulation(p.dLat_deg, p.dLon_deg);
    p.fUndulation_m = N;
    p.dHeight_m -= N;
    return p;
}

// Besides a matching epoch and status 0, the squared deviations must sum to less than 100, a 3-D
// sigma under 10 m: 6, 6 and 5 m give 97 and pass, three times 6 gives 108 and fails. A NaN fails
// the comparison too.
bool FastSolutionUsable(const StFastLogRec_t& set, uint16_t usWeek, uint32_t uiMs)
{
    const StArtkSolution_t& s = set.stSolution;
    const double v = static_cast<double>(s.afStdNeu_m[0]) * s.afStdNeu_m[0] +
                     static_cast<double>(s.afStdNeu_m[1]) * s.afStdNeu_m[1] +
                     static_cast<double>(s.afStdNeu_m[2]) * s.afStdNeu_m[2];
    return set.usWeek == usWeek && set.uiMs == uiMs && s.uiMode != 0 && s.iStatus == 0 && v < 100.0 &&
           s.fPdop < 10.0f;
}

// The tracked count decides first: a type 50 position with 4 satellites gives 5, with none 7. From
// 5 satellites up the type picks a pair of codes and bGood picks within it: for type 50, mask 0x40
// with the low bits of ucSigCount1 clear gives 3, mask 0x41 gives 4.
uint32_t SolutionQualityCode(const StPositionStatus_t& pos)
{
    if (pos.ucTracked >= 1 && pos.ucTracked <= 4) return 5;
    if (pos.ucTracked == 0) return 7;
    const bool bGood = (pos.ucGpsGloMask & 0xC0) != 0 && (pos.ucGpsGloMask & 0x33) == 0 &&
                       (pos.ucSigCount1 & 0x03) == 0;
    switch (pos.uiPosType) {
    case 16: return bGood ? 1 : 2;
    case 17:
    case 32:
    case 34:
    case 48:
    case 50: return bGood ? 3 : 4;
    default: return 7;
    }
}

// Keeps b1 and b2 per satellite while walking the observations in stored order, so those of one
// satellite must stand together. The return value grows with each locked observation once its
// satellite has shown both kinds: first, second and another locked signal give 2. SendBaseEpoch
// uses the two output counts instead. A null epoch yields zeros, and either output pointer may be
// null.
int CountLockedSignals(const StRangeEpoch_t* epoch, int* first, int* second)
{
    int n1 = 0, n2 = 0, result = 0;
    if (epoch != nullptr) {
        const uint32_t n = epoch->uiObsCount < MAX_RANGE_OBS ? epoch->uiObsCount : MAX_RANGE_OBS;
        int iSat = -1;
        bool b1 = false, b2 = false;
        for (uint32_t i = 0; i < n; ++i) {
            const StRangeObs_t& o = epoch->astObs[i];
            if (o.usSatIndex != iSat) {
                iSat = o.usSatIndex;
                b1 = b2 = false;
            }
            const uint32_t st = o.uiTrackStatus;
            if ((st & 0xC00u) != 0xC00u) continue;
            const int sys = MappedSystem(st);
            const uint32_t sig = (st >> 21) & 0x1Fu;
            // A signal number is read per system: 1 counts as first for system 2 but as second for
            // system 3.
            const bool bFirst = sig == 0 || (sig == 4 && sys == 3) || ((sig == 1 || sig == 2) && sys == 2);
            const bool bSecond = sig == 5 || sig == 9 || ((sig == 1 || sig == 17) && sys == 3) ||
                                 (sig == 17 && sys == 2);
            if (bFirst) {
                ++n1;
                b1 = true;
            }
            if (bSecond) {
                ++n2;
                b2 = true;
            }
            if (b1 && b2) ++result;
        }
    }
    if (first != nullptr) *first = n1;
    if (second != nullptr) *second = n2;
    return result;
}

void FillPvtSolutionFromRtk(StPvtSolutionBody_t* body, const StArtkSolution_t& sol)
{
    if (body == nullptr) return;
    body->uiPosStatus = static_cast<uint32_t>(sol.iStatus);
    body->uiVelStatus = static_cast<uint32_t>(sol.iVelStatus);
    body->uiPosType = sol.uiPosType;
    body->adPos_m[0] = sol.dX;
    body->adPos_m[1] = sol.dY;
    body->adPos_m[2] = sol.dZ;
    for (int i = 0; i < 3; ++i) body->adVel_mps[i] = sol.adVelXyz_mps[i];
    CopyCov(body->afPosCov, sol.stArtk.adPosCov);
    CopyCov(body->afVelCov, sol.stArtk.adVelCov);
    body->uiDatum = PVT_DATUM_WGS84;
    FormatStationIdField(body->acStationId, sol.uiStationId);
    body->fDiffAge_s = sol.fDiffAge_s;
    body->fSolAge_s = sol.fSolAge_s;
    body->ucTracked = static_cast<uint8_t>(sol.usTracked & 0xFFu);
    body->ucUsed = static_cast<uint8_t>(sol.usUsed & 0xFFu);
}

// ---- module -----------------------------------------------------------------

CLogBestStaInfo::CLogBestStaInfo() : m_uiNoPosition(0), m_uiBaseSent(0)
{
    memset(&m_stStandalone, 0, sizeof m_stStandalone);
    ClearAverage();
    memset(m_aucBaseMsg, 0, sizeof m_aucBaseMsg);
}

void CLogBestStaInfo::ClearAverage() { memset(&m_stAverage, 0, sizeof m_stAverage); }

void CLogBestStaInfo::OnTimeWentBack(StZolEnviroment_t*, const GPSTime&)
{
    // An average under way holds positions of the later time: the new time
    // averages afresh, as a base started now would. A finished one is the
    // base's surveyed place by now and stays (a baseband restart steps the
    // time back too; the base must not go silent and move).
    if ((m_stAverage.uiFlags & POSAVE_FINISHED) == 0) ClearAverage();
}

CLogBestStaInfo::~CLogBestStaInfo() = default;

int CLogBestStaInfo::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || env == nullptr) return 2;
    const int iPayload = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
    // The command id sits 4 bytes into the command header, so 8 bytes past the buffer header must
    // have arrived before it is read.
    if (size >= ZOL_BUF_HEADER_SIZE + 8) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(msg);
        uint32_t uiCmd = 0;
        memcpy(&uiCmd, b + ZOL_BUF_HEADER_SIZE + 4, 4);
        // Only the payload bytes that arrived are read; the rest stays 0.
        uint8_t pl[sizeof(StFixPosition_t)] = {};
        if (size > iPayload) {
            const int n = size - iPayload < static_cast<int>(sizeof pl) ? size - iPayload : static_cast<int>(sizeof pl);
            memcpy(pl, b + iPayload, static_cast<size_t>(n));
        }
        // Latitude and longitude come in degrees and the height above the geoid, so the undulation
        // is added before the conversion. Three values near zero mean that no position was given,
        // and the base then averages its own.
        if (uiCmd == kCmdStandalone) {
            memcpy(&m_stStandalone, pl, sizeof m_stStandalone);
            const StFixPosition_t& s = m_stStandalone;
            const bool bGiven = std::fabs(s.dValue1) > kNearZero || std::fabs(s.dValue2) > kNearZero ||
                                std::fabs(s.dValue3) > kNearZero;
            // A position that is not a number is no position.
            const bool bFinite = std::isfinite(s.dValue1) && std::isfinite(s.dValue2) && std::isfinite(s.dValue3);
            // bGiven alone would accept 45, 9 and NaN, since one non-zero value is enough for it.
            if (bGiven && bFinite) {
                m_clStandalonePos = CCoord::FromGeodetic(s.dValue1 * kDegToRadIcd, s.dValue2 * kDegToRadIcd,
                                                         s.dValue3 + GetUndulation(s.dValue1, s.dValue2));
                m_uiNoPosition = 0;
            } else {
                m_uiNoPosition = 1;
            }
        } else if (uiCmd == kCmdOdoCommand) {
            memcpy(&env->uiOdoCodeWord, pl, 4);
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

// A whole second of fine time is due even if no log asks for it, which keeps the shared record and
// the quality message fresh once a second. At other times one of the four modules must report that
// it is due.
int CLogBestStaInfo::IsDue(StZolEnviroment_t* env, OEM4_BINARY_HEADER* h, const OEM4_BINARY_HEADER* T)
{
    if (env == nullptr || h == nullptr) return 0;
    const bool bWholeSecond = h->ucTimeStatus == kTimeStatusFine && h->uiMs % 1000 == 0;
    // Every test runs: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(h, T);
    const int d2 = env->clRtkHeading.IsEpochDue(h, T);
    const int d3 = env->clRtkHeadingOutput.IsEpochDue(h, T);
    const int d4 = env->clDriveAllCalc.IsEpochDue(h, T);
    return bWholeSecond || d1 == 1 || d2 == 1 || d3 == 1 || d4 == 1 ? 1 : 0;
}

// The outcome is read from the set's time stamp: if it still carries another epoch, the answer is
// false and its values must not be used for E.
bool CLogBestStaInfo::RunPvtForEpoch(StZolEnviroment_t* env, const StRangeEpoch_t& E)
{
    env->clPvtMgr.RunEpoch(env);
    return SameEpoch(env->stPvtSolutionSet, E);
}

// Status fields are written as 0 instead of being copied, which fits because FillFromFastRtk is
// reached after FastSolutionUsable has required iStatus 0.
void FillBestFromRtk(StBestSolution_t& rec, const StArtkSolution_t& sol)
{
    rec.uiSource = BEST_SOURCE_FAST_RTK;
    rec.stPos = RtkPositionBlock(sol);
    // The first block never claims more satellites used than tracked.
    uint8_t* counts = &rec.stPos.ucTracked;
    // Caps the three counters that follow ucTracked in memory: 20 tracked and 23 used becomes 20
    // and 20. Reordering those fields would break the loop.
    for (int i = 1; i <= 3; ++i)
        if (counts[i] > counts[0]) counts[i] = counts[0];

    StBestXyz_t& x = rec.stXyz;
    x.uiPosStatus = 0;
    x.uiPosType = sol.uiPosType;
    x.uiVelType = sol.uiPosType;
    x.adPos_m[0] = sol.dX;
    x.adPos_m[1] = sol.dY;
    x.adPos_m[2] = sol.dZ;
    for (int i = 0; i < 3; ++i) {
        x.afPosStd_m[i] = sol.afStdXyz_m[i];
        x.adVel_mps[i] = sol.adVelXyz_mps[i];
        x.afVelStd_mps[i] = sol.afVelStdXyz_mps[i];
    }
    x.uiVelStatus = 0;
    x.fVelLatency_s = sol.fVelLatency_s;
    x.fDiffAge_s = sol.fDiffAge_s;
    x.fSolAge_s = sol.fSolAge_s;
    x.ucTracked = CountByte(sol.usTracked);
    x.ucUsed = CountByte(sol.usUsed);
    x.ucSigCount1 = CountByte(sol.usUsed);
    x.ucSigCount2 = CountByte(sol.usMultiFreq);
    x.ucExtStatus = rec.stPos.ucExtStatus;
    x.ucGpsGloMask = static_cast<uint8_t>(sol.uiSignalMask & 0xFFu);

    static_assert(sizeof(StDopSatListBody_t) == sizeof(StDopRecord_t), "one DOP body layout");
    StDopSatListBody_t dop;
    FillDopSatListRec(dop, sol);
    memcpy(&rec.stDop, &dop, sizeof rec.stDop);
    static_assert(sizeof(StVelocityLogBody_t) == sizeof(StVelocityStatus_t), "one velocity body layout");
    StVelocityLogBody_t vel;
    FillRtkVelLogRec(vel, sol);
    memcpy(&rec.stVel, &vel, sizeof rec.stVel);
    // The velocity array runs north, east, up, but the word is packed from east, north, up. This
    // must follow the memcpy, which overwrites the whole velocity block.
    rec.stVel.uiDriftWord = PackSpeedWord(static_cast<float>(sol.adVelNeu_mps[1]),
                                          static_cast<float>(sol.adVelNeu_mps[0]),
                                          static_cast<float>(sol.adVelNeu_mps[2]));

    FillPvtSolutionFromRtk(&rec.stPvtSolution.stBody, sol);
}

// On failure the RTK velocity numbers stay in the record and stVel is marked with status 1. stXyz
// is not touched here; FillFromFastRtk replaces its velocity separately.
void TakePvtVelocity(StBestSolution_t& rec, const StPvtSolutionSet_t& set, bool bSetHoldsEpoch)
{
    const StPvtResult_t& r = set.stResult;
    if (bSetHoldsEpoch && r.stPos.uiPosType != 0 && r.uiStatus == 0) {
        FillVelocityRecord(&rec.stVel, &set);
        StPvtSolutionBody_t& b = rec.stPvtSolution.stBody;
        b.uiVelStatus = r.stVel.uiSolStatus;
        for (int i = 0; i < 3; ++i) b.adVel_mps[i] = r.adVelEcef_mps[i];
        CopyCov(b.afVelCov, r.adVelCov);
    } else {
        rec.stVel.uiSolStatus = 1;
    }
}

void CLogBestStaInfo::FillFromFastRtk(StZolEnviroment_t* env, StBestSolution_t& rec, const StFastLogRec_t& fast)
{
    const StArtkSolution_t& sol = fast.stSolution;
    const StRangeEpoch_t& E = env->stRangeEpoch;
    FillBestFromRtk(rec, sol);
    rec.stPos1 = RtkPositionBlock(sol);
    StBestXyz_t& x = rec.stXyz;

    const StPvtSolutionSet_t& set = env->stPvtSolutionSet;
    const StPvtResult_t& r = set.stResult;
    // An RTK epoch without a good RTK velocity takes the Doppler velocity.
    if (sol.iVelStatus != 0 || sol.iVelType <= 8) TakePvtVelocity(rec, set, RunPvtForEpoch(env, E));
    bool bXyzAsked = false;
    // A log counts as requested if the lookup returns 0 and its trigger flags are non-zero. The
    // velocity in stXyz then comes from the PVT result, while its position stays RTK.
    for (uint32_t id : kXyzLogs) {
        uint32_t uiFlags = 0;
        if (env->clLogRegistry.GetTriggerFlagsByLogId(id, &uiFlags) == 0 && uiFlags != 0) bXyzAsked = true;
    }
    if (bXyzAsked && RunPvtForEpoch(env, E) && r.uiStatus == 0 && r.stPos.uiPosType != 0) {
        x.uiVelStatus = 0;
        x.uiVelType = r.stVel.uiVelType;
        for (int i = 0; i < 3; ++i) {
            x.adVel_mps[i] = r.adVelEcef_mps[i];
            x.afVelStd_mps[i] = r.afVelStdEcef_mps[i];
        }
        x.fVelLatency_s = r.stVel.fLatency_s;
    }
    rec.afEllipse[0] = static_cast<float>(r.dEllipseValue);
    rec.afEllipse[1] = sol.stArtk.fEllipseMajor_m;
    rec.afEllipse[2] = sol.stArtk.fEllipseMinor_m;
    rec.afEllipse[3] = sol.stArtk.fEllipseOrient_deg;
}

void CLogBestStaInfo::FillFromSinglePoint(StZolEnviroment_t* env, StBestSolution_t& rec)
{
    // The source is set first, so if the PVT run yields nothing for this epoch, the record still
    // names it beside the initial values.
    rec.uiSource = BEST_SOURCE_SINGLE_POINT;
    if (!RunPvtForEpoch(env, env->stRangeEpoch)) return;
    FillBestFromPvtSet(rec, env->stPvtSolutionSet, true);
}

// A valid TDIF solution takes over stPos, stVel and stDop, and stPos1 is then not filled. stXyz
// and stPvtSolution come from stResult in both cases, so in a TDIF epoch they need not agree with
// stPos.
void FillBestFromPvtSet(StBestSolution_t& rec, const StPvtSolutionSet_t& set, bool bPos1)
{
    const StPvtResult_t& r = set.stResult;

    const StTdifArea_t& td = set.stTdif;
    if (td.stPos.uiPosType != 0 && td.uiStatus == 0) {
        rec.stPos = td.stPos;
        rec.stVel = td.stVel;
        // The TDIF DOP block sits at byte 1432 of the solution set.
        memcpy(&rec.stDop, reinterpret_cast<const uint8_t*>(&set) + 1432, sizeof rec.stDop);
        rec.uiTdifUsed = 1;
    } else {
        FillPositionRecord(&rec.stPos, &set);
        if (bPos1) FillPseudorangePositionRecord(&rec.stPos1, &set);
        FillDopRecord(&rec.stDop, &set);
        FillVelocityRecord(&rec.stVel, &set);
    }
    FillErrorEllipseRecord(rec.afEllipse, &set);

    StBestXyz_t& x = rec.stXyz;
    x.uiPosStatus = r.uiStatus;
    x.uiPosType = r.stPos.uiPosType;
    x.adPos_m[0] = r.dX;
    x.adPos_m[1] = r.dY;
    x.adPos_m[2] = r.dZ;
    x.uiVelStatus = r.uiStatus;
    x.uiVelType = r.stVel.uiVelType;
    for (int i = 0; i < 3; ++i) {
        x.afPosStd_m[i] = r.afPosStdEcef_m[i];
        x.adVel_mps[i] = r.adVelEcef_mps[i];
        x.afVelStd_mps[i] = r.afVelStdEcef_mps[i];
    }
    memcpy(x.acStationId, r.stPos.acStationId, sizeof x.acStationId);
    x.fVelLatency_s = r.stVel.fLatency_s;
    x.fDiffAge_s = r.fDiffAgeNewest_s;
    x.fSolAge_s = r.stPos.fSolAge_s;
    // Copies eight neighbouring bytes from ucTracked on, so both structures must keep those fields
    // in the same order.
    memcpy(&x.ucTracked, &r.stPos.ucTracked, 8);
    // Overrides what was just copied into stXyz, so it has to stay after the general fill: fixed
    // coordinates with zero deviation, and zero velocity with 0.0001 as its deviation.
    // stPvtSolution below keeps the computed position.
    if (r.stPos.uiPosType == POSTYPE_FIXEDPOS) {
        for (int i = 0; i < 3; ++i) {
            x.adPos_m[i] = r.adFixedPos_m[i];
            x.afPosStd_m[i] = 0.0f;
            x.afVelStd_mps[i] = 0.0001f;
            x.adVel_mps[i] = 0.0;
        }
        x.fVelLatency_s = 0.0f;
    }

    StPvtSolutionBody_t& b = rec.stPvtSolution.stBody;
    b.uiPosStatus = r.uiStatus;
    b.uiVelStatus = r.stVel.uiSolStatus;
    b.uiPosType = r.stPos.uiPosType;
    b.adPos_m[0] = r.dX;
    b.adPos_m[1] = r.dY;
    b.adPos_m[2] = r.dZ;
    for (int i = 0; i < 3; ++i) b.adVel_mps[i] = r.adVelEcef_mps[i];
    CopyCov(b.afPosCov, r.adPosCov);
    CopyCov(b.afVelCov, r.adVelCov);
    b.uiDatum = r.stPos.uiDatumId;
    memcpy(b.acStationId, r.stPos.acStationId, sizeof b.acStationId);
    b.fDiffAge_s = r.stPos.fDiffAge_s;
    b.fSolAge_s = r.stPos.fSolAge_s;
    b.ucTracked = r.stPos.ucTracked;
    b.ucUsed = r.stPos.ucUsed;
}

// Copies field by field and leaves out stPos1, afEllipse and uiTdifUsed, so the shared record does
// not carry this epoch's values of those three.
void CLogBestStaInfo::CopyToEnvironment(StZolEnviroment_t* env, const StBestSolution_t& rec)
{
    StBestSolution_t& c = env->stBestSolution;
    c.uiEpochRef = rec.uiEpochRef;
    c.usWeek = rec.usWeek;
    c.uiMs = rec.uiMs;
    c.uiSource = rec.uiSource;
    c.uiPropagated = rec.uiPropagated;
    c.uiPropagationCount = rec.uiPropagationCount;
    c.stPos = rec.stPos;
    c.stVel = rec.stVel;
    c.stDop = rec.stDop;
    c.stPvtSolution = rec.stPvtSolution;
    c.stXyz = rec.stXyz;
}

// The 60 bytes hold the buffer header, a constant word and the quality code, the rest zero.
// OnEpochData passes the same buffer to SendLogData next, so this message has to go out first.
void SendSolutionQuality(CComm* comm, char* sendBuffer, const StPositionStatus_t& pos)
{
    if (comm == nullptr || sendBuffer == nullptr) return;
    char* msg = sendBuffer;
    const uint32_t uiSize = 60;
    memset(msg, 0, uiSize);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(msg);
    h->uiSize = uiSize;
    h->uiType = ZOL_GPIO_QUALITY_KIND;
    const uint32_t body[2] = {ZOL_GPIO_QUALITY_WORD, SolutionQualityCode(pos)};
    memcpy(msg + ZOL_BUF_HEADER_SIZE, body, sizeof body);
    comm->Send(kGpioDevice, ECommType_Data, msg, uiSize);
}

// Fills m_aucBaseMsg at each call but sends it on whole seconds alone. The station position is the
// given one, the finished average or, failing both, this epoch's solution. Sending also needs a
// non-zero ulKind, a position type and enough locked signals.
void CLogBestStaInfo::SendBaseEpoch(StZolEnviroment_t* env, const StBestSolution_t& rec, const StRangeEpoch_t& E)
{
    static_assert(sizeof(StBaseObsEpochMsg_t) == ZOL_BASE_MSG_BYTES, "base epoch message size");
    StBaseObsEpochMsg_t* m = reinterpret_cast<StBaseObsEpochMsg_t*>(m_aucBaseMsg);
    // The message goes out at full size, so observations left from a longer epoch have to be
    // wiped.
    memset(m, 0, sizeof *m);
    StBaseObsEpoch_t& b = m->stEpoch;
    const uint32_t uiCount = E.uiObsCount < MAX_RANGE_OBS ? E.uiObsCount : MAX_RANGE_OBS;
    b.uiWeek = E.stHeader.usWeek;
    b.uiObsCount = uiCount;
    b.dSecOfWeek = E.stHeader.uiMsOfWeek / 1000.0;
    b.stStation.iStationId = ZOL_BASE_STATION_ID;
    const StPositionStatus_t& p = rec.stPos;
    CCoord pos = CCoord::FromGeodetic(p.dLat_deg * kDegToRadIcd, p.dLon_deg * kDegToRadIcd,
                                      p.dHeight_m + GetUndulation(p.dLat_deg, p.dLon_deg));
    // Copying one byte less than the field holds keeps the zero from memset as terminator.
    strncpy(b.stStation.acDescriptor, ZOL_BASE_DESCRIPTOR, sizeof b.stStation.acDescriptor - 1);
    memcpy(b.astObs, E.astObs, uiCount * sizeof(StRangeObs_t));

    // Leaving here also skips the average below, so it gets at most one sample a second.
    if (!isMultiple_double(b.dSecOfWeek, 1.0)) {
        b.stStation.dX = pos.dX;
        b.stStation.dY = pos.dY;
        b.stStation.dZ = pos.dZ;
        return;
    }
    const bool bOn = m_stStandalone.ulKind != 0;
    bool bAveraged = false;
    if (bOn && m_uiNoPosition != 0) {
        // Until the average returns non-zero, pos stays at this epoch's solution and bAveraged
        // holds back the send.
        if (UpdatePositionAverage(&env->stPvtSolutionSet.stResult, &m_stAverage, kAverageDuration_s,
                                  kAverageStep_s) != 0) {
            pos = CCoord(m_stAverage.adPos_m[0], m_stAverage.adPos_m[1], m_stAverage.adPos_m[2]);
            bAveraged = true;
        }
    } else if (m_uiNoPosition == 0 && bOn) {
        pos = m_clStandalonePos;
    }
    b.stStation.dX = pos.dX;
    b.stStation.dY = pos.dY;
    b.stStation.dZ = pos.dZ;

    m->stBuf.uiSize = ZOL_BASE_MSG_BYTES;
    m->stBuf.uiType = ECommDataTyp_DATALOG;
    memcpy(&m->stHeader, &E.stHeader, 16);
    m->stHeader.usMsgId = RTCM_BASE_EPOCH_MSG_ID;
    m->stHeader.usMsgLen = static_cast<uint16_t>(sizeof(StBaseObsEpoch_t));
    m->stHeader.usWeek = E.stHeader.usWeek;
    m->stHeader.uiMs = E.stHeader.uiMsOfWeek;

    if (!bOn || rec.stPos.uiPosType == 0) return;
    int iFirst = 0, iSecond = 0;
    CountLockedSignals(&E, &iFirst, &iSecond);
    // A sum of 24 is not enough: 14 first and 10 second signals send nothing, one more passes.
    if (iFirst + iSecond <= kMinLockedObs) return;
    // A given position waits for more than 10 solutions in a row, so the eleventh is the earliest;
    // without one, the average must be finished.
    const bool bReady = m_uiNoPosition == 0 ? env->stPvtSolutionSet.stResult.uiConsecutiveSol > kMinConsecutiveSol
                                            : bAveraged;
    if (!bReady || m_pclComm == nullptr) return;
    m_pclComm->Send(kRtkDevice, ECommType_Data, reinterpret_cast<const char*>(m_aucBaseMsg), ZOL_BASE_MSG_BYTES);
    ++m_uiBaseSent;
}

int CLogBestStaInfo::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    const StRangeEpoch_t& E = env->stRangeEpoch;
    OEM4_BINARY_HEADER* H = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    // Mode 1 lets epochs through that are not due, but IsDue stands first so that its tests still
    // run.
    if (IsDue(env, H, &env->stSystemRecord.stTimeRef) == 0 && env->iRefAutoSetupMode != 1) return 0;

    StBestSolution_t rec;
    BuildRecord(env, &rec);
    CopyToEnvironment(env, rec);
    SendSolutionQuality(m_pclComm, env->acSendBuffer, rec.stPos);
    const int iResult = SendLogData(env->acSendBuffer, H, &rec, static_cast<int>(sizeof rec));
    if (rec.stPos.uiSolStatus == 0) SendBaseEpoch(env, rec, E);
    return iResult;
}

void CLogBestStaInfo::BuildRecord(StZolEnviroment_t* env, StBestSolution_t* out)
{
    const StRangeEpoch_t& E = env->stRangeEpoch;
    StBestSolution_t& rec = *out;
    InitBestSolution(&rec);
    rec.uiEpochRef = BEST_EPOCH_PRIMARY;
    rec.usWeek = E.stHeader.usWeek;
    rec.uiMs = E.stHeader.uiMsOfWeek;
    memcpy(&rec.stPvtSolution.stHeader, &E.stHeader, sizeof rec.stPvtSolution.stHeader);

    const StFastLogRec_t& fast = env->stFastLogRec;
    if (FastSolutionUsable(fast, E.stHeader.usWeek, E.stHeader.uiMsOfWeek))
        FillFromFastRtk(env, rec, fast);
    else
        FillFromSinglePoint(env, rec);

    // An RTK position's differential age runs from the newest base epoch
    // not after the epoch (the one the rover paired with).
    const double t = E.stHeader.usWeek * kSecondsPerWeek_s + E.stHeader.uiMsOfWeek * 0.001;
    const double base = NewestBaseTimeAt(env, t);
    if (base > kNearZero) {
        // Only types 32 to 50 with status 0 are changed: an epoch 5.0 s into the week with base
        // data from 4.0 s gets an age of 1.0 s. Without a base epoch the age already filled in
        // stays.
        for (StPositionStatus_t* p : {&rec.stPos, &rec.stPos1})
            if (p->uiSolStatus == 0 && p->uiPosType >= 32 && p->uiPosType <= 50)
                p->fDiffAge_s = static_cast<float>(t - base);
    }
    // Comes last so that a fixed position wins over either source, and SendBaseEpoch then starts
    // from it. The other blocks keep their solution.
    if (env->stPvtSolutionSet.stFix.ulKind == FIXTYPE_POSITION) FillPositionRecord(&rec.stPos, &env->stPvtSolutionSet);
}
