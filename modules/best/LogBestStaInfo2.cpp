/*
 * Picks a solution for the second antenna's epoch and turns it into one best-solution record for
 * the logs. OnEpochData gates the work on the heading mode and the due test, BuildRecord fills the
 * record, and the quality message goes out before the logs get the record. BuildRecord reads
 * m_pstEpoch2 without a check, so the pointer must be set before it is called.
 */
#include "modules/best/LogBestStaInfo2.h"
#include "gnss/constants/GnssConstants.h"

#include <cstring>

#include "modules/best/LogBestStaInfo.h"
#include "main/env/ZolEnvironment.h"

namespace {

constexpr double kNearZero = 1e-7;

bool HoldsEpoch(const StPvtSolutionSet_t& set, const StRangeEpoch_t& E)
{
    return set.usWeek == E.stHeader.usWeek && set.uiMs == E.stHeader.uiMsOfWeek;
}

} // namespace

int CLogBestStaInfo2::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || env == nullptr) return 2;
    OnLogCommand(env, msg, size);
    return 0;
}

int CLogBestStaInfo2::IsDue(OEM4_BINARY_HEADER* h, const OEM4_BINARY_HEADER* T)
{
    if (h == nullptr || T == nullptr) return 0;
    return IsEpochDue(h, T) == 1 ? 1 : 0;
}

void CLogBestStaInfo2::BuildRecord(StZolEnviroment_t* env, StBestSolution_t* out)
{
    StBestSolution_t& rec = *out;
    const StRangeEpoch_t& E2 = *m_pstEpoch2;
    InitBestSolution(&rec);
    rec.uiEpochRef = BEST_EPOCH_SECOND_ANTENNA;
    rec.usWeek = E2.stHeader.usWeek;
    rec.uiMs = E2.stHeader.uiMsOfWeek;
    memcpy(&rec.stPvtSolution.stHeader, &E2.stHeader, sizeof rec.stPvtSolution.stHeader);
    const StPvtSolutionSet_t& set = env->stPvtSolutionSet2;
    const StPvtResult_t& r = set.stResult;
    const StFastLogRec_t& fast = env->stFastLogRec2;
    if (FastSolutionUsable(fast, E2.stHeader.usWeek, E2.stHeader.uiMsOfWeek)) {
        const StArtkSolution_t& sol = fast.stSolution;
        FillBestFromRtk(rec, sol);
        // The single-point velocity stands in when the RTK velocity has a non-zero status or a
        // type up to 8. The manager runs first because set is a reference into the environment, so
        // HoldsEpoch sees the state after that run.
        if (sol.iVelStatus != 0 || sol.iVelType <= 8) {
            env->clPvtMgr2.RunEpoch(env);
            TakePvtVelocity(rec, set, HoldsEpoch(set, E2));
        }
    } else {
        env->clPvtMgr2.RunEpoch(env);
        // When this test fails too, the record keeps its initial blocks with the epoch's time and
        // header, and OnEpochData still logs it.
        if (HoldsEpoch(set, E2) && r.stPos.uiPosType != 0 && r.uiStatus == 0) {
            FillBestFromPvtSet(rec, set, false);
            rec.uiSource = BEST_SOURCE_SINGLE_POINT;
        }
    }

    // An RTK position's differential age runs from the newest base epoch
    // not after the epoch (the one the rover paired with).
    StPositionStatus_t& p = rec.stPos;
    // Week and milliseconds become one count of seconds, so an age across a week change stays
    // right: week 2000 at 500 ms gives 1209600000.5. The difference is taken in double, as a float
    // could not hold such a count to a fraction of a second.
    const double t = E2.stHeader.usWeek * kSecondsPerWeek_s + E2.stHeader.uiMsOfWeek * 0.001;
    const double base = NewestBaseTimeAt(env, t);
    if (base > kNearZero && p.uiSolStatus == 0 && p.uiPosType >= 32 && p.uiPosType <= 50)
        p.fDiffAge_s = static_cast<float>(t - base);
}

int CLogBestStaInfo2::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    if (env->clDecoder.m_iHeadingMode == 0 || m_pstEpoch2 == nullptr) return 1;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&m_pstEpoch2->stHeader);
    if (IsEpochDue(h, &env->stSystemRecord.stTimeRef) != 1) return 1;
    StBestSolution_t rec;
    BuildRecord(env, &rec);
    SendSolutionQuality(m_pclComm, env->acSendBuffer, rec.stPos);
    return SendLogData(env->acSendBuffer, h, &rec, static_cast<int>(sizeof rec));
}
