#include "modules/rtk/RTKFast.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "gnss/time/SameEpoch.h"
#include "modules/rtk/RTKMatched.h"
#include "modules/rtk/MovingBaseSpread.h"
#include "modules/rtk/RtkCorrectionAge.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"
#include "common/util/CountedRefusal.h"
#include "common/util/RepeatedLine.h"
#include "gnss/time/EpochStep.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"
#include "osal/osal.h"

namespace {

constexpr uint32_t kGpioFastState = 53;
constexpr uint32_t kGpioKind = 2;
constexpr float kDefaultElevMask_deg = 5.0f;

enum : uint32_t {
    kCmdMode = 7,
    kCmdFix = 44,
    kCmdConfigRtk = 97,
    kCmdRtkRestart = 99,
    kCmdMovingBase = 763,
    kCmdRtkTimeout = 910,
    kCmdHeading = 5020,
};

double SquaredStd(float a, float b, float c)
{
    return static_cast<double>(a) * a + static_cast<double>(b) * b + static_cast<double>(c) * c;
}

} // namespace

CRTKFast::CRTKFast()
    : m_uiRtkSetting(0), m_uiHeading(0), m_pstRover(nullptr), m_pstMatched(nullptr), m_iSetting(0), m_iRuns(0),
      m_pclEngine(&m_clArtk)
{
    memset(m_szRtkDev, 0, sizeof m_szRtkDev);
    ClearSolution(true);
}

void CRTKFast::ClearSolution(bool full)
{
    if (full) {
        memset(&m_stSolution, 0, sizeof m_stSolution);
        m_stSolution.fElevMask_deg = kDefaultElevMask_deg;
    }
    m_stSolution.iStatus = 1;
    m_stSolution.iVelStatus = 1;
    m_stSolution.uiMode = 0;
}

int CRTKFast::Init(void* arg)
{
    const StZolEnviroment_t* env = arg != nullptr ? static_cast<const StZolEnviroment_t*>(arg) : g_pstZolEnviroment;
    if (env != nullptr && env->iRtkTimeoutS > 0) m_pclEngine->SetBaseAgeLimit(static_cast<uint32_t>(env->iRtkTimeoutS));
    return 0;
}

int CRTKFast::IsDue(OEM4_BINARY_HEADER* h, const OEM4_BINARY_HEADER* T)
{
    if (h == nullptr || T == nullptr) return 0;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // Every test runs: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(h, T);
    const int d2 = env->clDriveAllCalc.IsEpochDue(h, T);
    const int d3 = env->clLogBestStaInfo.IsDue(env, h, T);
    return d1 == 1 || d2 == 1 || d3 == 1;
}

int CRTKFast::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    if (size >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4) {
        const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
        uint32_t id, w;
        memcpy(&id, body + offsetof(StCmdHeader_t, uiCmdId), sizeof id);
        memcpy(&w, body + ZOL_CMD_HEADER_SIZE, sizeof w);
        switch (id) {
        case kCmdMode:
            if (w == 1 || w == 2 || w == 3 || w == 4 || w == 10) {
                m_uiHeading = 0;
            } else if (w >= 5 && w <= 9) {
                m_uiHeading = 1;
                m_uiRtkSetting = 0;
            }
            break;
        case kCmdFix:
            if (w == 3) m_uiHeading = 0;
            break;
        case kCmdConfigRtk:
            m_pclEngine->Reset(static_cast<int>(w));
            m_uiRtkSetting = w;
            break;
        case kCmdRtkRestart:
            m_pclEngine->Reset(1);
            ClearSolution(true);
            break;
        case kCmdMovingBase:
            if (w == 1) m_uiHeading = 0;
            break;
        case kCmdRtkTimeout:
            // A time-out that does not fit the signed word is no time-out.
            if (w <= 0x7fffffffu) {
                m_pclEngine->SetBaseAgeLimit(w);
                env->iRtkTimeoutS = static_cast<int>(w);
            }
            break;
        case kCmdHeading:
            if (w == 1) {
                m_uiHeading = 1;
                m_uiRtkSetting = 0;
            } else {
                m_uiHeading = 0;
            }
            break;
        default: break;
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

void CRTKFast::SendGpioState(StZolEnviroment_t* env)
{
    if (m_pclComm == nullptr) return;
    char* buf = env->acSendBuffer;
    memset(buf, 0, ZOL_GPIO_STATE_MSG_SIZE);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(buf);
    h->uiSize = ZOL_GPIO_STATE_MSG_SIZE;
    h->uiType = kGpioKind;
    const uint32_t words[2] = {kGpioFastState, m_stSolution.iStatus == 0 ? 1u : 0u};
    memcpy(buf + ZOL_BUF_HEADER_SIZE, words, sizeof words);
    m_pclComm->Send("ZOLGPIODEV", ECommType_Data, buf, ZOL_GPIO_STATE_MSG_SIZE);
}

int CRTKFast::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    const StBBIonoUtcRecord_t& iono = env->stNavStores.stGpsIonoUtc;
    if (iono.ucChanged == 1) {
        StIonoParams_t copy = iono.stParams;
        m_pclEngine->SetIonoParams(copy);
    }
    if (m_pstRover == nullptr || m_pstMatched == nullptr) return 0;
    const StRangeEpoch_t& E = *m_pstRover;
    OEM4_BINARY_HEADER* H = reinterpret_cast<OEM4_BINARY_HEADER*>(m_pstRover);
    if (IsDue(H, &env->stSystemRecord.stTimeRef) != 1) return 0;

    StRtkSolution_t& M = m_pstMatched->stSolution;
    int g;
    if (M.uiMode != 0 && SquaredStd(M.afStd[0], M.afStd[1], M.afStd[2]) < 100.0 && M.afDop[0] < 10.0f) {
        g = 1;
    } else if (m_stSolution.iStatus == 1) {
        g = 0;
    } else {
        const StArtkSolution_t& s = m_stSolution;
        g = SquaredStd(s.afStdNeu_m[0], s.afStdNeu_m[1], s.afStdNeu_m[2]) < 100.0 && s.fPdop < 10.0f ? 1 : 0;
    }
    const int run = m_uiRtkSetting == 2 || m_uiHeading != 0 ? 0 : g;

    // The receiver's time went back (a baseband restarted): the engine's
    // reference epoch and the matched result belong to a later time, and
    // carrier phases cannot be differenced back to them. A matched result
    // from the epoch's future (one sent before the step) is no reference
    // either. Both wait for the process's first result of the new times.
    const double tRover = E.stHeader.usWeek * kSecondsPerWeek_s + E.stHeader.uiMsOfWeek * 0.001;
    const double tMatched = M.usWeek * kSecondsPerWeek_s + M.dSecOfWeek;
    const EpochStep step = m_dLastEpochTime_s > 0.0 ? StepOfEpoch(tRover, m_dLastEpochTime_s) : EpochStep::Ahead;
    if (step == EpochStep::Late) {
        // Queued behind a newer epoch: left out, the engine's state and the
        // solution of the newer epoch stand.
        SayRepeated(m_stLateEpochs, 4,
                    "RTK: epoch %u/%.3f came after %.3f s of week: left out by the fast RTK engine (%u late epochs "
                    "since the last report)\r\n",
                    E.stHeader.usWeek, E.stHeader.uiMsOfWeek * 0.001,
                    m_dLastEpochTime_s - E.stHeader.usWeek * kSecondsPerWeek_s);
        return 0;
    }
    const bool bBack = step == EpochStep::Back;
    const bool bAhead = run == 1 && M.uiMode != 0 && tMatched > tRover + kSameEpochTolerance_s;
    // A step back of the receiver's time is said once for all of ZOLMain's
    // engines (by the position engine, which every step reaches); a matched
    // result from the epoch's future is this engine's own refusal.
    if (bAhead && !bBack && CountRefusal(m_uiTimeRefusals))
        vl_SysLog(3, "RTK: matched result of %u/%.3f is later than the epoch %u/%.3f: not taken as the fast "
                     "RTK engine's reference, which starts again (%u restarts so far)\r\n",
                  M.usWeek, M.dSecOfWeek, E.stHeader.usWeek, E.stHeader.uiMsOfWeek * 0.001, m_uiTimeRefusals);
    m_dLastEpochTime_s = tRover;
    if (bBack || bAhead || RtkBaseIsStale(env, E.stHeader.usWeek, E.stHeader.uiMsOfWeek)) {
        // Stale base data: the engine restarts and the matched reference no
        // longer counts, until the process sends a new result.
        m_pclEngine->Reset(1);
        M.uiMode = 0;
        M.uiPosType = 0;
        ClearSolution(false);
    } else {
        ClearSolution(false);
        if (run == 1 && m_pclEngine->ProcessEpoch(E, &env->clEphemeris[0], 0, *m_pstMatched, m_stSolution) == 0)
            ++m_iRuns;
    }

    StFastLogRec_t& set = env->stFastLogRec;
    memcpy(&set.stHeader, H, sizeof set.stHeader);
    set.usWeek = E.stHeader.usWeek;
    set.uiMs = E.stHeader.uiMsOfWeek;
    set.stSolution = m_stSolution;
    // What is reported stands on corrections of the differential age the
    // positions carry, which the engine's own figures do not see.
    AgeFastSolution(set.stSolution, RtkCorrectionAge(env, E.stHeader.usWeek, E.stHeader.uiMsOfWeek));
    // A moving base's stated position, and its error, come with the position.
    if (M.ucMovingBase != 0) SpreadFastSolution(set.stSolution, MovingBaseSpread(&env->stPvtSolutionSet.stResult));
    memcpy(set.aucSatBlock, &m_pclEngine->SatBlock(), sizeof set.aucSatBlock);

    SendGpioState(env);
    SendLogData(env->acSendBuffer, H, &set, static_cast<int>(sizeof set));
    return 0;
}
