/*
 * Computes a single-point solution from the second antenna's observations and, when TDIF is
 * enabled, a TDIF solution that builds on it. OnEpochData drives the work: RunEpoch decides
 * whether the epoch counts and fills the second solution set, then the GPIO state goes out and the
 * set goes to the logs. RunEpoch can also be called by itself; the week and milliseconds kept in
 * the set tell a later call that the epoch is already done.
 */
#include "modules/pvtmgr/PVTMgr2.h"
#include "common/device/Oem4Header.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "modules/pvtmgr/PvtMgrCommon.h"
#include "gnss/constants/GnssConstants.h"

namespace {


constexpr uint32_t kCmdTdif = 5024;

enum : uint32_t {
    kLogPsrDop2B = 2059,
    kLogPsrDop2A = 11492,
};

} // namespace

CPVT_Mgr2::CPVT_Mgr2() : m_pstEpoch2(nullptr), m_pstSet(nullptr), m_uiTdif(0)
{
    memset(&m_stPrevDop, 0, sizeof m_stPrevDop);
    // If no environment exists at construction the pointer stays null, and OnCommand or RunEpoch
    // sets it later.
    if (g_pstZolEnviroment != nullptr) m_pstSet = &g_pstZolEnviroment->stPvtSolutionSet2;
}

CPVT_Mgr2::~CPVT_Mgr2() = default;

int CPVT_Mgr2::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || env == nullptr || m_pclComm == nullptr) return 2;
    if (m_pstSet == nullptr) m_pstSet = &env->stPvtSolutionSet2;
    StPvtCmdPayload_t p;
    ReadPvtCommand(msg, size, p);
    if (p.bHasCmd) {
        // MODE, FIX, the PPS commands, CONFIG POSAVE, HEADING,
        // MOVINGBASESTATION and CCSIR have no effect here.
        if (p.uiCmd == kCmdTdif) m_uiTdif = p.u32(0);
        else ApplySharedPvtCommand(env, m_clPvt, m_clTdif, p);
    }
    // Reached for commands handled above too, and for messages too short to carry an identifier.
    OnLogCommand(env, msg, size);
    return 0;
}

void CPVT_Mgr2::PushIonoParams(StZolEnviroment_t* env) { PushPvtIonoParams(env, m_clPvt, m_clTdif); }

bool CPVT_Mgr2::ShouldCompute(StZolEnviroment_t* env, uint32_t ms) const
{
    return PvtComputeDue(GetOutputPeriod(), env->clDriveAllCalc.GetOutputPeriod(),
                         env->clLogBestStaInfo2.GetOutputPeriod(), env->stFastLogRec2, ms);
}

void CPVT_Mgr2::Compute(StZolEnviroment_t* env)
{
    StPvtResult_t& r = m_pstSet->stResult;
    m_clPvt.ProcessEpoch(m_pstEpoch2, &env->clEphemeris[0], &env->stRtcmDecoderLog.stBaseEpoch, &env->stDgpsCorr,
                         &env->clSbas, nullptr, &env->clBdsWa, &r);
    if (m_uiTdif != 0) {
        // TDIF is given r before the undulation comes off its height at the end of Compute; moving
        // that subtraction up would change TDIF's input.
        m_clTdif.ProcessEpoch(m_pstEpoch2, &env->clEphemeris[0], &env->stRtcmDecoderLog.stBaseEpoch,
                              &env->stDgpsCorr, &env->clSbas, &r, &m_pstSet->stTdif,
                              &env->stFastLogRec2.stSolution);
        StPositionStatus_t& t = m_pstSet->stTdif.stPos;
        t.uiDatumId = PVT_DATUM_WGS84;
        const float N = GetUndulation(t.dLat_deg, t.dLon_deg);
        // A height of 100 m with an undulation of -30 m becomes 130 m.
        t.dHeight_m -= N;
        t.fUndulation_m = N;
    }
    const float N = GetUndulation(r.dLat * kRadToDegIcd, r.dLon * kRadToDegIcd);
    r.stPos.fUndulation_m = N;
    // Compared before m_stPrevDop is overwritten below, otherwise no change would ever be seen.
    const bool bDiffer = DopRecordChanged(r.stDop, m_stPrevDop);
    env->clLogRegistry.SetOnChangedById(kLogPsrDop2B, bDiffer);
    env->clLogRegistry.SetOnChangedById(kLogPsrDop2A, bDiffer);
    m_stPrevDop = r.stDop;
    r.dHeight -= N;
}

int CPVT_Mgr2::RunEpoch(StZolEnviroment_t* env)
{
    if (env->clDecoder.m_iHeadingMode == 0) return 1;
    if (m_pstSet == nullptr) m_pstSet = &env->stPvtSolutionSet2;
    StRangeEpoch_t* E2 = m_pstEpoch2;
    // A repeated call for a solved epoch returns 0 before the due tests and engines run again. An
    // epoch without fine time never matches.
    if (E2 != nullptr && E2->stHeader.ucTimeStatus == kTimeStatusFine && E2->stHeader.uiMsOfWeek == m_pstSet->uiMs &&
        E2->stHeader.usWeek == m_pstSet->usWeek)
        return 0;
    // Done before the null test of E2, so new records are handed over even without an observation
    // epoch.
    PushIonoParams(env);
    PushNewSbasMessages(env);
    if (E2 == nullptr) return 1;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&E2->stHeader);
    const OEM4_BINARY_HEADER* T = &env->stSystemRecord.stTimeRef;
    // Both tests run: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(h, T);
    const int d2 = env->clLogBestStaInfo2.IsDue(h, T);
    if (d1 != 1 && d2 != 1) return 1;
    const uint32_t ms = E2->stHeader.uiMsOfWeek;
    const bool bFine = E2->stHeader.ucTimeStatus == kTimeStatusFine;
    // Due but not solved: the set keeps the time of the epoch whose result
    // it holds (as the first antenna's).
    if (bFine && !ShouldCompute(env, ms)) return 1;
    // Preset so that, with TDIF off or time not fine, the previous epoch's TDIF status does not
    // survive under the new time.
    m_pstSet->stTdif.uiStatus = 1;
    m_pstSet->stTdif.stPos.uiSolStatus = 1;
    m_pstSet->stTdif.stVel.uiSolStatus = 1;
    if (!bFine)
        m_pstSet->stResult.uiStatus = SOL_INSUFFICIENT_OBS;
    else
        Compute(env);
    m_pstSet->usWeek = E2->stHeader.usWeek;
    m_pstSet->uiMs = ms;
    return 0;
}

void CPVT_Mgr2::OnTimeWentBack(StZolEnviroment_t*, const GPSTime& stNow)
{
    m_clPvt.TimeWentBack(stNow);
    m_clTdif.TimeWentBack();
}

int CPVT_Mgr2::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    if (RunEpoch(env) != 0) return 1;
    SendPvtGpioState(m_pclComm, m_pstSet->stResult.uiStatus);
    // RunEpoch returned 0, so m_pstEpoch2 and m_pstSet are both non-null here.
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&m_pstEpoch2->stHeader);
    SendLogData(env->acSendBuffer, h, m_pstSet, static_cast<int>(sizeof(StPvtSolutionSet_t)));
    return 0;
}
