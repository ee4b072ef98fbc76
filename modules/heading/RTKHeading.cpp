/*
 * Computes heading from pairs of base and rover epochs. OnEpochData files the rover epoch in a
 * ring by its time and then offers the second antenna's epoch as a base; BaseStationHandle looks
 * up the rover epoch of a base epoch, runs the engine and calls Publish when a solution results.
 * Publish fills one shared output for this module's logs and those of the heading-output module.
 * The rover epoch has to be in the ring before its base epoch is handled, or no pair is found.
 */
#include "modules/heading/RTKHeading.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "main/env/BBPeriod.h"
#include "main/env/ZolEnvironment.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "gnss/sollog/SolutionLogBodies.h"

namespace {

enum : uint32_t {
    kCmdMode = 7,
    kCmdRtkTimeout = 910,
    kCmdHeadingMode = 5021,
    kCmdHeadingConfig = 5026,
};

constexpr int kSetOwnAntenna = 0;
constexpr int kSetOther = 1;
constexpr int kRoverIdOffset = 660; // solution byte of the rover identifier
constexpr int kHeadingBodyCounts = 36;

// Engine mode of the heading forms of MODE (5-9); -1 for the others.
int HeadingModeOfMode(uint32_t mode)
{
    static const int kMode[5] = {HeadingMode_VariableLength, HeadingMode_FixLength, HeadingMode_Static,
                                 HeadingMode_LowDynamic, HeadingMode_Tractor};
    // MODE 5 takes entry 0 and MODE 8 entry 3, the low-dynamic mode.
    return mode >= 5 && mode <= 9 ? kMode[mode - 5] : -1;
}

void SetAllOnChanged(CZolModule& m)
{
    LogRequestTable* reg = m.GetRegistry();
    if (reg == nullptr) return;
    for (int i = 0; i < m.GetLogCount(); ++i) reg->SetOnChangedByIndex(m.GetLogIndex(i), true);
}

} // namespace

CRTKHeading::CRTKHeading()
    : m_szRtkDev(), m_pstRover(nullptr), m_pvMatchedResult(nullptr), m_uiHeadingMode(HeadingMode_FixLength),
      m_iBaseEpochsSeen(0), m_iSolutions(0)
{
    memset(m_astRoverRing, 0, sizeof m_astRoverRing);
    memset(&m_stBase, 0, sizeof m_stBase);
    memset(&m_stSolution, 0, sizeof m_stSolution);
    // Zero would mean a valid solution to BaseStationHandle, so the cleared record starts with
    // both status words at 1.
    m_stSolution.iStatus = 1;
    m_stSolution.iVelStatus = 1;
    memset(m_astSet, 0, sizeof m_astSet);
    memset(&m_stOutput, 0, sizeof m_stOutput);
    memset(&m_stAntenna2Base, 0, sizeof m_stAntenna2Base);
}

int CRTKHeading::Init(void*)
{
    m_clEngine.SetMode(static_cast<int32_t>(m_uiHeadingMode));
    return 0;
}

void CRTKHeading::SetHeadingMode(StZolEnviroment_t* env, uint32_t mode)
{
    m_uiHeadingMode = mode;
    // Low dynamic needs epochs ten times as often, 100 ms instead of 1000 ms. A mode above
    // HeadingMode_VariableLength that is not low dynamic leaves the period unchanged.
    if (mode == HeadingMode_LowDynamic) env->iDefaultBBPeriod = 100;
    else if (mode <= HeadingMode_VariableLength) env->iDefaultBBPeriod = 1000;
    m_clEngine.SetMode(static_cast<int32_t>(mode));
    SendBBPeriod(&env->stModuleTable);
}

int CRTKHeading::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    if (size >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4) {
        const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
        uint32_t id, w;
        memcpy(&id, body + offsetof(StCmdHeader_t, uiCmdId), sizeof id);
        memcpy(&w, body + ZOL_CMD_HEADER_SIZE, sizeof w);
        switch (id) {
        case kCmdMode: {
            const int m = HeadingModeOfMode(w);
            if (m >= 0) {
                SetHeadingMode(env, static_cast<uint32_t>(m));
            } else {
                // Other MODE forms do not alter the stored heading mode or the default period; the
                // engine is given the current mode again and the period is sent once more.
                m_clEngine.SetMode(static_cast<int32_t>(m_uiHeadingMode));
                SendBBPeriod(&env->stModuleTable);
            }
            break;
        }
        case kCmdRtkTimeout:
            m_clEngine.m_uiAgeLimit_s = w;
            // A time-out that does not fit the signed word is no time-out.
            if (w <= 0x7fffffffu) env->iRtkTimeoutS = static_cast<int>(w);
            break;
        case kCmdHeadingMode:
        case kCmdHeadingConfig: SetHeadingMode(env, w); break;
        default: break;
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

int CRTKHeading::IsDue(OEM4_BINARY_HEADER* h, const OEM4_BINARY_HEADER* T)
{
    if (h == nullptr || T == nullptr) return 0;
    // In low-dynamic mode a whole tenth of a second is due at once: 12300 ms returns here, 12350
    // ms goes on to the tests.
    if (m_uiHeadingMode == HeadingMode_LowDynamic && h->uiMs % 100 == 0) return 1;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // The results are stored before they are combined, because a chain of || would skip the later
    // tests after the first hit, and a due test keeps epoch state of its module.
    const int d1 = IsEpochDue(h, T);
    const int d2 = env != nullptr ? env->clRtkHeadingOutput.IsEpochDue(h, T) : 0;
    const int d3 = env != nullptr ? env->clLogBestHeading.IsEpochDue(h, T) : 0;
    return d1 == 1 || d2 == 1 || d3 == 1;
}

void CRTKHeading::OnTimeWentBack(StZolEnviroment_t*, const GPSTime&)
{
    // The engine and the rover epochs kept for the base epochs belong to the
    // later time.
    m_clEngine.StartAfresh();
    memset(m_astRoverRing, 0, sizeof m_astRoverRing);
    // A waiting second-antenna epoch is dropped as well, since it was waiting within the pass of
    // an epoch before the step.
    m_bAntenna2Pending = false;
}

int CRTKHeading::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pstRover == nullptr) return 2;
    const uint32_t ms = m_pstRover->stHeader.uiMsOfWeek;
    // The slot follows from the time alone, so a lookup needs no search. With 50 ms slots, 1200
    // and 1249 ms both give 24 before the wrap, and the later epoch overwrites the earlier.
    memcpy(&m_astRoverRing[(ms / HEADING_RING_SLOT_MS) % HEADING_RING_SLOTS], m_pstRover, sizeof(StRangeEpoch_t));
    PublishSecondAntenna(env);
    return 0;
}

// Adds the offsets and brings the angles back into range: heading 350 plus 20 gives 370 and then
// 10, pitch 85 plus 10 gives 95 and then 85. One turn at most is added or taken off, so the
// heading sum must lie between -360 and 720. Exactly 360 stays 360.
void HeadingApplyOffsets(float& heading, float& pitch, const float offsets[2])
{
    heading += offsets[0];
    if (heading > 360.0f) heading -= 360.0f;
    else if (heading < 0.0f) heading += 360.0f;
    pitch += offsets[1];
    if (pitch > 90.0f) pitch = 180.0f - pitch;
    else if (pitch < -90.0f) pitch = -180.0f - pitch;
}

// Returns false, with base untouched, when the second antenna has no observations or its time
// differs from the rover's. Otherwise base is cleared and filled completely.
bool BuildSecondAntennaBase(const StRangeEpoch_t& a2, const StRangeEpoch_t& rover, const CCoord& position,
                            StBaseObsEpoch_t& base)
{
    if (a2.uiObsCount == 0 || a2.stHeader.usWeek != rover.stHeader.usWeek ||
        a2.stHeader.uiMsOfWeek != rover.stHeader.uiMsOfWeek)
        return false;
    // The cap bounds both the stored count and the copy below, so the two agree.
    const uint32_t n = a2.uiObsCount < MAX_RANGE_OBS ? a2.uiObsCount : MAX_RANGE_OBS;
    memset(&base, 0, sizeof base);
    base.uiWeek = a2.stHeader.usWeek;
    base.uiObsCount = n;
    base.dSecOfWeek = a2.stHeader.uiMsOfWeek / 1000.0;
    // Publish compares a solution's station identifier with this same constant to tell the own
    // antenna from another base.
    base.stStation.iStationId = static_cast<int32_t>(HEADING_OWN_STATION);
    base.stStation.dX = position.dX;
    base.stStation.dY = position.dY;
    base.stStation.dZ = position.dZ;
    const StGeodeticPos_t g = position.ToGeodetic();
    base.stStation.dLat = g.dLat;
    base.stStation.dLon = g.dLon;
    base.stStation.dHeight = g.dHeight;
    memcpy(base.astObs, a2.astObs, n * sizeof(StRangeObs_t));
    return true;
}

// The receiver's own second antenna: its epoch of this instant goes the way
// of a base epoch of the correction decoding while a heading mode is on. Its
// station position is the receiver's single-point position, which a baseline
// of a few metres leaves far within what the satellite geometry needs.
void CRTKHeading::PublishSecondAntenna(StZolEnviroment_t* env)
{
    // Cleared first, so that the flag is up after this call only when the position was lacking.
    m_bAntenna2Pending = false;
    if (env->clDecoder.m_iHeadingMode == 0) return;
    const StPvtResult_t& p = env->stPvtSolutionSet.stResult;
    const double r2 = p.dX * p.dX + p.dY * p.dY + p.dZ * p.dZ;
    // Accepts a distance from the Earth's centre between 6000 and 7000 km; 6371 km gives about
    // 4.06e13, between 3.6e13 and 4.9e13. An all-zero result fails, and the negated form also
    // turns away a NaN.
    if (!(r2 > 6.0e6 * 6.0e6 && r2 < 7.0e6 * 7.0e6)) {
        // No position yet: the epoch waits for the one computed later in
        // this epoch's pass rather than being lost.
        m_bAntenna2Pending = env->astFurtherEpoch[0].uiObsCount > 0;
        return;
    }
    if (!BuildSecondAntennaBase(env->astFurtherEpoch[0], *m_pstRover, CCoord(p.dX, p.dY, p.dZ), m_stAntenna2Base)) return;
    OnRtcmBaseObsEpoch(&m_stAntenna2Base);
}

// Does nothing unless the flag is up. If the position is still out of range, PublishSecondAntenna
// raises the flag again, and the next OnEpochData starts afresh with its own epoch.
void CRTKHeading::PublishPendingSecondAntenna(StZolEnviroment_t* env)
{
    if (env == nullptr || m_pstRover == nullptr || !m_bAntenna2Pending) return;
    PublishSecondAntenna(env);
}

int CRTKHeading::BaseStationHandle(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch)
{
    if (env == nullptr || epoch == nullptr) return 2;
    ++m_iBaseEpochsSeen;
    memcpy(&m_stBase, epoch, sizeof m_stBase);
    const double s = m_stBase.dSecOfWeek;
    // Adding 0.5 rounds to the nearest millisecond, so 100.2499999 s becomes 100250. A time
    // outside the week gives -1, which can match no rover epoch.
    const int b = s >= 0.0 && s < kSecondsPerWeek_s ? static_cast<int>(s * 1000.0 + 0.5) : -1;
    // The rover epoch within 1 ms of the base lies in the slot of b or, across
    // a 50 ms boundary, in the slot of b - 1 or b + 1.
    const StRangeEpoch_t* rover = nullptr;
    int r = 0;
    // The base's own slot is tried first. For a base at 1000 ms, slot 20, a rover epoch at 999 ms
    // lies in slot 19 and is found with d = -1.
    for (int d : {0, -1, 1}) {
        // A negative time would become a huge unsigned number in the slot calculation.
        if (b + d < 0) continue;
        const StRangeEpoch_t& e = m_astRoverRing[(static_cast<uint32_t>(b + d) / HEADING_RING_SLOT_MS) % HEADING_RING_SLOTS];
        const int ms = static_cast<int>(e.stHeader.uiMsOfWeek);
        // Remembers the time found in the base's own slot for the mismatch report.
        if (d == 0) r = ms;
        if (b >= 0 && std::abs(b - ms) < 2) {
            rover = &e;
            r = ms;
            break;
        }
    }
    if (rover == nullptr) {
        static RepeatedLine s_mismatch;
        SayRepeated(s_mismatch, 3,
                    "Time missmatched in CRTKHeading::BaseStationHandle range = %d, base = %d (%u since the last "
                    "report)\n",
                    r, b);
        // A missing partner is no error to the caller; the last solution and output stay as they
        // were.
        return 0;
    }
    const StEpochRec_t* rtk = static_cast<const StEpochRec_t*>(m_pvMatchedResult);
    m_clEngine.ProcessEpoch(&m_stBase, rover, &env->clEphemeris[0], rtk, &m_stSolution);
    if (m_stSolution.iStatus == 0) Publish(env);
    return 0;
}

void CRTKHeading::Publish(StZolEnviroment_t* env)
{
    ++m_iSolutions;
    SetAllOnChanged(*this);
    const bool own = m_stSolution.uiStationId == HEADING_OWN_STATION;
    // The two sets are kept apart, so a solution from another base does not overwrite that of the
    // own antenna.
    StHeadingSet_t& set = m_astSet[own ? kSetOwnAntenna : kSetOther];
    memcpy(set.aucSolution, &m_stSolution, sizeof set.aucSolution);
    StHeadingImage_t& img = set.stImage;
    img.stHeader = env->stHeaderTemplate;
    img.stHeader.usWeek = m_stSolution.usWeek;
    // The small addition keeps the cast from cutting off a millisecond: 100.2 s may come out as
    // 100199.99999, but with it gives 100200.1 and so 100200.
    img.stHeader.uiMs = static_cast<uint32_t>((m_stSolution.dSecOfWeek + 0.0001) * 1000.0);
    FillHeadingLogRec(img.stBody, m_stSolution);
    // The offsets go into the log image only. The solution copied above and the baseline vectors
    // below keep the engine's values.
    HeadingApplyOffsets(img.stBody.fHeading_deg, img.stBody.fPitch_deg, env->afHeadingOffset_deg);

    StHeadingOutput_t& out = m_stOutput;
    // Only the own antenna's image reaches the environment, where the best-heading module reads
    // it.
    if (own) {
        out.stHeading = img;
        static_assert(sizeof env->aucHeadingLog == sizeof img, "the environment's HEADING image");
        memcpy(env->aucHeadingLog, &img, sizeof img);
    } else {
        out.stHeading2 = img;
    }
    StAlignBaselineImage_t* bsln[2] = {&out.stBslnXyz, &out.stBslnEnu};
    const StHeadingExtra_t& h = m_stSolution.stHeading;
    const double xyz[3] = {m_stSolution.adVector_m[0], m_stSolution.adVector_m[1], m_stSolution.adVector_m[2]};
    // The engine's order is north, east, up, so the first two swap: 3, 4, 0.5 becomes 4, 3, 0.5.
    // The deviations in senu swap the same way and stay with their components.
    const double enu[3] = {h.adBaselineNeu_m[1], h.adBaselineNeu_m[0], h.adBaselineNeu_m[2]};
    const float sxyz[3] = {m_stSolution.afStdXyz_m[0], m_stSolution.afStdXyz_m[1], m_stSolution.afStdXyz_m[2]};
    const float senu[3] = {m_stSolution.afStdNeu_m[1], m_stSolution.afStdNeu_m[0], m_stSolution.afStdNeu_m[2]};
    // The first pass fills the XYZ image, the second the ENU one.
    for (int k = 0; k < 2; ++k) {
        StAlignBaselineImage_t& a = *bsln[k];
        memset(&a, 0, sizeof a);
        a.stHeader = img.stHeader;
        a.stBody.uiSolStatus = img.stBody.uiSolStatus;
        a.stBody.uiPosType = img.stBody.uiPosType;
        for (int i = 0; i < 3; ++i) {
            a.stBody.adBaseline_m[i] = k == 0 ? xyz[i] : enu[i];
            a.stBody.afStd_m[i] = k == 0 ? sxyz[i] : senu[i];
        }
        // Read at a fixed byte offset, so a change to the layout of the solution must keep
        // kRoverIdOffset in step; the counts below depend on kHeadingBodyCounts in the same way.
        memcpy(a.stBody.acRoverId, reinterpret_cast<const uint8_t*>(&m_stSolution) + kRoverIdOffset, sizeof a.stBody.acRoverId);
        memcpy(a.stBody.acBaseId, img.stBody.acStationId, sizeof a.stBody.acBaseId);
        memcpy(a.stBody.aucCounts, reinterpret_cast<const uint8_t*>(&img.stBody) + kHeadingBodyCounts, sizeof a.stBody.aucCounts);
    }
    out.stAlignDop.stHeader = img.stHeader;
    FillDopSatListRec(out.stAlignDop.stBody, m_stSolution);

    OEM4_BINARY_HEADER hdr = img.stHeader;
    SendLogData(env->acSendBuffer, &hdr, &out, static_cast<int>(sizeof out));
    CRTKHeadingOutput& other = env->clRtkHeadingOutput;
    SetAllOnChanged(other);
    // Set again from the image, because SendLogData takes the header through a non-const pointer
    // and the second call must start from the same one.
    hdr = img.stHeader;
    other.SendLogData(env->acSendBuffer, &hdr, &out, static_cast<int>(sizeof out));
}
