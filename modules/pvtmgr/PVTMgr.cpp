#include "modules/pvtmgr/PVTMgr.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/coord/Coord.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "gnss/sbas/sbas_message.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "modules/pvtmgr/PvtMgrCommon.h"

namespace {


// Command identifiers the module acts on.
enum : uint32_t {
    kCmdMode = 7,
    kCmdFix = 44,
    kCmdPosAve = 173,
    kCmdMovingBase = 763,
    kCmdPpsConfig = 1011,
    kCmdPpsDynamic = 1206,
    kCmdHeading = 5020,
    kCmdTdif = 5024,
    kCmdCcsir = 60029,
};

enum : uint32_t {
    kLogPsrDopB = 174,
    kLogPsrDopA = 11553,
    kLogPsrDop = 11554,
    kLogPpsDebug = 57032,
    kLogClkDtA = 11581,
};

bool Finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Ellipsoidal height of a position given above the geoid.
double Ellipsoidal(double dLat_deg, double dLon_deg, double dHeight_m)
{
    return dHeight_m + GetUndulation(dLat_deg, dLon_deg);
}

} // namespace

const char* PpsFilePath()
{
    // Built anew at each call (the environment may move it); one buffer, as
    // only the single-threaded ZOLMain writes the file.
    static char s_acPath[PATH_MAX];
    return vl_GetBoardFilePath(s_acPath, sizeof s_acPath, "ZOL_PPS_FILE", "/tmp/pps.bin", nullptr) > 0 ? s_acPath
                                                                                                     : "/tmp/pps.bin";
}

CPVT_Mgr::CPVT_Mgr()
    : m_pstSet(nullptr), m_pucPpsOut(nullptr), m_fAveDistLimit(0.0f), m_dPrevAveTime(0.0), m_dAveStep(0.0),
      m_dAveDuration(60.0), m_uiTdif(0)
{
    memset(&m_stPrevDop, 0, sizeof m_stPrevDop);
    memset(&m_stAveFix, 0, sizeof m_stAveFix);
    ClearAveraging();
    if (g_pstZolEnviroment != nullptr) {
        m_pstSet = &g_pstZolEnviroment->stPvtSolutionSet;
        m_pucPpsOut = g_pstZolEnviroment->aucPpsOutput;
    }
}

CPVT_Mgr::~CPVT_Mgr() = default;

// ---- fixed position ---------------------------------------------------------

void CPVT_Mgr::SendFixedPosition(double dLat_deg, double dLon_deg, double dHeight_m)
{
    uint8_t body[ZOL_FIXPOS_MSG_SIZE - ZOL_BUF_HEADER_SIZE] = {};
    memcpy(body, &dLat_deg, 8);
    memcpy(body + 8, &dLon_deg, 8);
    memcpy(body + 16, &dHeight_m, 8);
    SendPvtBusMessage(m_pclComm, ZOL_BB_CONTROLLER, ZOL_FIXPOS_MSG_KIND, body, sizeof body, ZOL_FIXPOS_MSG_SIZE);
}

void CPVT_Mgr::ClearFixedPosition()
{
    m_clPvt.ClearFixedPosition();
    m_clPps.ClearFixedPosition();
    m_pstSet->ucFixed = 0;
    memset(&m_pstSet->stFix, 0, sizeof m_pstSet->stFix);
}

// Type POSITION fixes both engines, NONE clears them; other types leave them.
void CPVT_Mgr::ApplyFixedPosition(const StFixPosition_t& fix)
{
    if (fix.ulKind == FIXTYPE_POSITION) {
        const double pos[3] = {fix.dValue1, fix.dValue2, Ellipsoidal(fix.dValue1, fix.dValue2, fix.dValue3)};
        m_clPvt.SetFixedPosition(pos);
        m_clPps.SetFixedPosition(pos);
        m_pstSet->ucFixed = 1;
    } else if (fix.ulKind == FIXTYPE_NONE) {
        m_clPvt.ClearFixedPosition();
        m_clPps.ClearFixedPosition();
        m_pstSet->ucFixed = 0;
    }
}

int CPVT_Mgr::OnNotify(int eventId, const void* record, int length)
{
    if (eventId != 60015 || record == nullptr || length < static_cast<int>(sizeof(StFixPosition_t))) return 0;
    if (m_pstSet == nullptr) m_pstSet = &g_pstZolEnviroment->stPvtSolutionSet;
    StFixPosition_t fix;
    memcpy(&fix, record, sizeof fix);
    if (!Finite3(fix.dValue1, fix.dValue2, fix.dValue3)) {
        vl_SysLog(3, "PVT: fixed position with a non-finite coordinate ignored\r\n");
        return 0;
    }
    ApplyFixedPosition(fix);
    m_pstSet->stFix = fix;
    SendFixedPosition(fix.dValue1, fix.dValue2, Ellipsoidal(fix.dValue1, fix.dValue2, fix.dValue3));
    return 0;
}

// ---- commands ---------------------------------------------------------------

void CPVT_Mgr::OnMode(const uint8_t* pl, int)
{
    StPvtCmdPayload_t p;
    memcpy(p.b, pl, 40);
    const uint32_t uiMode = p.u32(0);
    switch (uiMode) {
    case 1: {
        const int32_t iStation = p.i32(4);
        const int32_t iTime = p.i32(8);
        if (iStation < 4096 && iTime <= 0 && p.f64(16) < 1e-7 && p.f64(24) < 1e-7) return;
        m_pstSet->ucFixed = 0;
        m_pstSet->ucAveraging = 1;
        m_dAveDuration = iTime;
        m_fAveDistLimit = static_cast<float>(p.f64(32));
        ClearFixedPosition();
        memset(&m_stAve, 0, sizeof m_stAve);
        break;
    }
    case 2: {
        const double lat = p.f64(16), lon = p.f64(24), hgt = p.f64(32);
        if (!Finite3(lat, lon, hgt)) return;
        const double pos[3] = {lat, lon, Ellipsoidal(lat, lon, hgt)};
        m_clPvt.SetFixedPosition(pos);
        m_clPps.SetFixedPosition(pos);
        m_pstSet->ucFixed = 1;
        m_pstSet->stFix = StFixPosition_t{FIXTYPE_POSITION, lat, lon, hgt};
        SendFixedPosition(lat, lon, pos[2]);
        break;
    }
    case 3:
    case 4:
    case 10:
        ClearFixedPosition();
        m_pstSet->ucAveraging = 0;
        memset(&m_stAve, 0, sizeof m_stAve);
        break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        ClearFixedPosition();
        memset(&m_stAve, 0, sizeof m_stAve);
        break;
    default: break;
    }
}

void CPVT_Mgr::OnFix(const uint8_t* pl, int)
{
    StFixPosition_t fix;
    memcpy(&fix, pl, sizeof fix);
    if (!Finite3(fix.dValue1, fix.dValue2, fix.dValue3)) {
        vl_SysLog(3, "PVT: FIX with a non-finite coordinate ignored\r\n");
        return;
    }
    ApplyFixedPosition(fix);
    if (fix.ulKind == FIXTYPE_NONE) memset(&m_stAve, 0, sizeof m_stAve);
    m_pstSet->ucAveraging = 0;
    m_pstSet->stFix = fix;
    SendFixedPosition(fix.dValue1, fix.dValue2, Ellipsoidal(fix.dValue1, fix.dValue2, fix.dValue3));
}

void CPVT_Mgr::OnPpsConfig(const uint8_t* pl, int)
{
    const int iKind = pl[0];
    const int iRef = pl[1];
    int32_t iFreq = 0;
    memcpy(&iFreq, pl + 16, 4);
    if (iKind == 2) {
        vl_SysLog(0, "$PPSCONFIG,system is %d,freqid is %d\r\n", iRef, iFreq);
        m_clPps.SetTimeReference(iRef, iFreq, 2);
    } else if (iKind == 1) {
        vl_SysLog(0, "pstPPSConfig->ucTimeRef is %d\n", iRef);
        if (iRef == 0) m_clPps.SetTimeReference(0, 16, 2);
        else if (iRef == 1) m_clPps.SetTimeReference(0, 3, 2);
        else if (iRef == 2) m_clPps.SetTimeReference(3, 5, 2);
    }
}

int CPVT_Mgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || env == nullptr || m_pclComm == nullptr) return 2;
    if (m_pstSet == nullptr) m_pstSet = &env->stPvtSolutionSet;
    StPvtCmdPayload_t p;
    ReadPvtCommand(msg, size, p);
    if (p.bHasCmd) {
        switch (p.uiCmd) {
        case kCmdMode: OnMode(p.b, p.len); break;
        case kCmdFix: OnFix(p.b, p.len); break;
        case kCmdPosAve:
            if (p.u32(0) == 1) {
                m_pstSet->ucAveraging = 1;
                m_pstSet->ucFixed = 0;
                m_fAveDistLimit = p.f32(16);
                ClearFixedPosition();
            }
            memset(&m_stAveFix, 0, sizeof m_stAveFix);
            break;
        case kCmdMovingBase:
            if (p.u32(0) == 1) {
                ClearFixedPosition();
                memset(&m_stAve, 0, sizeof m_stAve);
            }
            break;
        case kCmdPpsConfig: OnPpsConfig(p.b, p.len); break;
        case kCmdPpsDynamic: m_clPps.SetDynamicMode(p.i32(0)); break;
        case kCmdHeading:
            env->iHeadingFlag = p.i32(0);
            if (p.i32(0) != 0) ClearFixedPosition();
            break;
        case kCmdTdif: m_uiTdif = p.u32(0); break;
        case kCmdCcsir: {
            const int k = p.u32(4) <= 4 ? 1 : 16;
            m_clPvt.SetIonoTropoConfig(k, k, 0);
            break;
        }
        default: ApplySharedPvtCommand(env, m_clPvt, m_clTdif, p); break;
        }
    }
    OnLogCommand(env, msg, size);
    return 0;
}

// ---- epoch ------------------------------------------------------------------

void CPVT_Mgr::PushIonoParams(StZolEnviroment_t* env)
{
    if ((PushPvtIonoParams(env, m_clPvt, m_clTdif) & PVT_IONO_GPS) != 0)
        m_clPps.SetGpsIonoParams(env->stNavStores.stGpsIonoUtc.stParams);
}

void CPVT_Mgr::PushSbasMessages(StZolEnviroment_t* env) { PushNewSbasMessages(env); }

int CPVT_Mgr::DueTest(StZolEnviroment_t* env, OEM4_BINARY_HEADER* epoch)
{
    const OEM4_BINARY_HEADER* T = &env->stSystemRecord.stTimeRef;
    // Every test runs: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(epoch, T);
    const int d2 = env->clDriveAllCalc.IsEpochDue(epoch, T);
    const int d3 = env->clLogBestStaInfo.IsDue(env, epoch, T);
    return d1 == 1 || d2 == 1 || d3 == 1;
}

bool CPVT_Mgr::ShouldCompute(StZolEnviroment_t* env, uint32_t ms) const
{
    return PvtComputeDue(GetOutputPeriod(), env->clDriveAllCalc.GetOutputPeriod(),
                         env->clLogBestStaInfo.GetOutputPeriod(), env->stFastLogRec, ms);
}

void CPVT_Mgr::RunPps(StZolEnviroment_t* env)
{
    StRangeEpoch_t* E = &env->stRangeEpochEngine;
    memset(m_pucPpsOut, 0, PPS_OUTPUT_RECORD_SIZE);
    m_clPps.ProcessEpoch(&m_pstSet->stResult, E, &env->clEphemeris[0], m_pucPpsOut);
    memcpy(env->aucClockRecord, m_pucPpsOut + PPS_CLOCK_RECORD_OFFSET, PPS_CLOCK_RECORD_SIZE);
    uint8_t aucFile[ZOL_PPS_FILE_SIZE];
    memcpy(aucFile, env->aucClockRecord, PPS_CLOCK_RECORD_SIZE);
    aucFile[PPS_CLOCK_RECORD_SIZE] = m_pucPpsOut[0];
    // Replaced whole, without a stdio buffer: a reader never sees half a
    // record, a link planted at the path is not followed, nothing is
    // allocated.
    vl_SaveFile(PpsFilePath(), aucFile, static_cast<int>(sizeof aucFile));
    env->clLogRegistry.SetOnChangedById(kLogPpsDebug, true);
    env->clLogRegistry.SetOnChangedById(kLogClkDtA, true);
    m_clPps.GetTimeResult(&env->stPpsTimeResult);
}

void CPVT_Mgr::UpdateDopChange(StZolEnviroment_t* env)
{
    const StDopRecord_t& d = m_pstSet->stResult.stDop;
    const bool bDiffer = DopRecordChanged(d, m_stPrevDop);
    LogRequestTable& reg = env->clLogRegistry;
    reg.SetOnChangedById(kLogPsrDopB, bDiffer);
    reg.SetOnChangedById(kLogPsrDopA, bDiffer);
    reg.SetOnChangedById(kLogPsrDop, bDiffer);
    m_stPrevDop = d;
}

void CPVT_Mgr::Compute(StZolEnviroment_t* env, uint32_t ms)
{
    StRangeEpoch_t* E = &env->stRangeEpochEngine;
    StPvtResult_t& r = m_pstSet->stResult;
    m_clPvt.ProcessEpoch(E, &env->clEphemeris[0], &env->stRtcmDecoderLog.stBaseEpoch, &env->stDgpsCorr, &env->clSbas,
                         nullptr, &env->clBdsWa, &r);
    if (ms % 1000 == 0) RunPps(env);
    if (m_uiTdif != 0) {
        m_clTdif.ProcessEpoch(E, &env->clEphemeris[0], &env->stRtcmDecoderLog.stBaseEpoch, &env->stDgpsCorr,
                              &env->clSbas, &r, &m_pstSet->stTdif, &env->stFastLogRec.stSolution);
        StPositionStatus_t& t = m_pstSet->stTdif.stPos;
        t.uiDatumId = PVT_DATUM_WGS84;
        const float N = GetUndulation(t.dLat_deg, t.dLon_deg);
        t.dHeight_m -= N;
        t.fUndulation_m = N;
    }
    const float N = GetUndulation(r.dLat * kRadToDegIcd, r.dLon * kRadToDegIcd);
    r.stPos.fUndulation_m = N;
    UpdateDopChange(env);
    r.dHeight -= N;
    StLatestPosition_t& last = env->stLatestPosition;
    last.uiStatus = r.uiStatus;
    last.dLat_deg = r.dLat * kRadToDegIcd;
    last.dLon_deg = r.dLon * kRadToDegIcd;
    last.dHeight_m = r.dHeight;
    FinishPositionAveraging(env);
}

void CPVT_Mgr::FinishPositionAveraging(StZolEnviroment_t* env)
{
    const StPvtResult_t& r = m_pstSet->stResult;
    if (r.uiStatus != SOL_COMPUTED || r.stPos.uiPosType < 2 || m_pstSet->ucFixed != 0 || m_pstSet->ucAveraging == 0)
        return;
    const OEM4_BINARY_HEADER& h = env->stHeaderTemplate;
    const double t = h.usWeek * kSecondsPerWeek_s + h.uiMs * 0.001;
    if (m_dPrevAveTime > 1e-7 && m_dPrevAveTime < t) m_dAveStep = t - m_dPrevAveTime;
    m_dPrevAveTime = t;
    if (UpdatePositionAverage(&r, &m_stAve, static_cast<int>(m_dAveDuration), m_dAveStep) == 0) return;

    const StGeodeticPos_t g = XyzToGeodetic(m_stAve.adPos_m);
    m_stAveFix = StFixPosition_t{FIXTYPE_POSITION, g.dLat * kRadToDegIcd, g.dLon * kRadToDegIcd, g.dHeight};
    m_pstSet->ucFixed = 1;

    StFixPosition_t use = m_stAveFix;
    uint8_t aucSaved[1024];
    const int n = vl_ReadNVM(ZOL_FIXPOS_NVM_ITEM, aucSaved, static_cast<int>(sizeof aucSaved));
    bool bUseSaved = false;
    if (n == static_cast<int>(sizeof(StFixPosition_t))) {
        StFixPosition_t saved;
        memcpy(&saved, aucSaved, sizeof saved);
        const CCoord a = CCoord::FromGeodetic(saved.dValue1 * kDegToRadIcd, saved.dValue2 * kDegToRadIcd, saved.dValue3);
        const CCoord b = CCoord::FromGeodetic(m_stAveFix.dValue1 * kDegToRadIcd, m_stAveFix.dValue2 * kDegToRadIcd,
                                              m_stAveFix.dValue3);
        if (Finite3(saved.dValue1, saved.dValue2, saved.dValue3) && (a - b).Norm() < m_fAveDistLimit) {
            use = saved;
            bUseSaved = true;
        }
    }
    if (!bUseSaved) vl_WriteNVM(ZOL_FIXPOS_NVM_ITEM, &m_stAveFix, static_cast<int>(sizeof m_stAveFix));

    const double pos[3] = {use.dValue1, use.dValue2, use.dValue3};
    m_clPvt.SetFixedPosition(pos);
    m_clPps.SetFixedPosition(pos);
    const float N = GetUndulation(use.dValue1, use.dValue2);
    m_pstSet->stFix = StFixPosition_t{FIXTYPE_POSITION, use.dValue1, use.dValue2, use.dValue3 - N};
    SendFixedPosition(use.dValue1, use.dValue2, (use.dValue3 - N) + N);
    m_dPrevAveTime = 0.0;
}

void CPVT_Mgr::SendGpioState(StZolEnviroment_t*)
{
    SendPvtGpioState(m_pclComm, m_pstSet->stResult.uiStatus);
}

int CPVT_Mgr::RunEpoch(StZolEnviroment_t* env)
{
    if (m_pstSet == nullptr) m_pstSet = &env->stPvtSolutionSet;
    if (m_pucPpsOut == nullptr) m_pucPpsOut = env->aucPpsOutput;
    StRangeEpoch_t* E = &env->stRangeEpochEngine;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    const uint32_t ms = E->stHeader.uiMsOfWeek;
    if (E->stHeader.ucTimeStatus == kTimeStatusFine && ms == m_pstSet->uiMs && E->stHeader.usWeek == m_pstSet->usWeek)
        return 0;
    PushIonoParams(env);
    PushSbasMessages(env);
    if (!DueTest(env, h)) return 1;
    const bool bFine = E->stHeader.ucTimeStatus == kTimeStatusFine;
    // Due but not solved (an epoch on no output period, as the one after a
    // step back of the time can be): the set keeps the time of the epoch
    // whose result it holds, so no log stamped with this epoch carries the
    // result of another.
    if (bFine && !ShouldCompute(env, ms)) return 1;
    m_pstSet->stTdif.uiStatus = 1;
    m_pstSet->stTdif.stPos.uiSolStatus = 1;
    m_pstSet->stTdif.stVel.uiSolStatus = 1;
    if (!bFine)
        m_pstSet->stResult.uiStatus = SOL_INSUFFICIENT_OBS;
    else
        Compute(env, ms);
    m_pstSet->usWeek = E->stHeader.usWeek;
    m_pstSet->uiMs = ms;
    return 0;
}

void CPVT_Mgr::ClearAveraging()
{
    memset(&m_stAve, 0, sizeof m_stAve);
    m_dPrevAveTime = 0.0;
    m_dAveStep = 0.0;
}

void CPVT_Mgr::OnTimeWentBack(StZolEnviroment_t*, const GPSTime& stNow)
{
    // The epoch of the step may not be one the engines solve (not due): they
    // start again now, not at the next epoch they solve. A position average
    // under way starts again too: the positions of the later time are not
    // mixed into those of the new one (a finished average is a fixed
    // position by now, and stays).
    m_clPvt.TimeWentBack(stNow);
    m_clTdif.TimeWentBack();
    ClearAveraging();
}

int CPVT_Mgr::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    if (RunEpoch(env) != 0) return 1;
    SendGpioState(env);
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    SendLogData(env->acSendBuffer, h, m_pstSet, static_cast<int>(sizeof(StPvtSolutionSet_t)));
    return 0;
}

int CPVT_Mgr::WriteDebugMsg(char* buf, int room, int* len)
{
    if (buf == nullptr || len == nullptr || room <= 0) return 2;
    int n = m_clPvt.DebugText(buf, room);
    if (n < 0) n = 0;
    if (n < room) n += m_clPps.DebugText(buf + n, room - n);
    *len = n;
    return 0;
}
