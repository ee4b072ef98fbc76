// Epoch entry of the single-point engine: classification helpers, the per-epoch
// resets and CL_PVT::ProcessEpoch.
#include "gnss/constants/GnssConstants.h"
#include "engines/pvt/engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/stat/Chi2Table.h"

#include "engines/pvt/engine/PvtEngineTables.h"
#include "common/util/RepeatedLine.h"
#include "gnss/time/EpochStep.h"
#include "osal/osal.h"

// ---------------------------------------------------------------------------
// Classification helpers

int CL_PVT::SystemOfStatus(uint32_t uiStatus, unsigned uSatIndex)
{
    static const int kMap[8] = {0, 1, 4, 2, 3, 0, 7, 7};
    (void)uSatIndex;
    return kMap[(uiStatus >> 16) & 7];
}

bool CL_PVT::IndexAgrees(int iSys, unsigned q)
{
    switch (iSys) {
    case PVT_SYS_GPS: return q >= 1 && q <= 37;
    case PVT_SYS_GLO: return q >= 38 && q <= 61;
    case PVT_SYS_GAL: return q >= 75 && q <= 110;
    case PVT_SYS_BDS: return q >= 161 && q <= 223;
    default: return false;
    }
}

int CL_PVT::SystemOfIndex(unsigned q)
{
    if (q >= 1 && q <= 37) return PVT_SYS_GPS;
    if (q >= 38 && q <= 61) return PVT_SYS_GLO;
    if (q >= 161 && q <= 223) return PVT_SYS_BDS;
    if (q >= 75 && q <= 110) return PVT_SYS_GAL;
    return -1;
}

bool CL_PVT::IsBdsGeo(unsigned q) { return (q >= 161 && q <= 165) || (q >= 219 && q <= 223); }

double CL_PVT::SlotWavelength(int iSys, int iSlot, int iGloK)
{
    if (iSys == PVT_SYS_GLO) {
        if (iSlot == 0) return GloG1Wavelength_m(iGloK);
        if (iSlot == 1) return GloG2Wavelength_m(iGloK);
        return 1.0;
    }
    if (iSys < 0 || iSys >= PVT_SYSTEMS || iSlot < 0 || iSlot >= PVT_SLOTS) return 0.0;
    return kWavelength[iSys][iSlot];
}

// ---------------------------------------------------------------------------
// Epoch entry

void CL_PVT::BeginResult()
{
    StPvtResult_t& r = m_stResult;
    r.usWeek = m_stTime.usWeek;
    r.dSecOfWeek = m_stTime.dSeconds;
    r.stPos.uiSolStatus = SOL_INSUFFICIENT_OBS;
    r.stPos.uiPosType = POSTYPE_NONE;
    r.stPos.uiDatumId = PVT_DATUM_WGS84;
    r.stVel.uiSolStatus = SOL_INSUFFICIENT_OBS;
    r.stVel.uiVelType = POSTYPE_NONE;
    r.stPos.ucTracked = m_ucTracked;
    r.stPos.ucUsed = 0;
    r.stPos.ucSigCount1 = 0;
    r.stPos.ucSigCount2 = 0;
    r.stPos.ucReserved = 0;
    r.stPos.ucExtStatus = 0;
    r.stPos.ucGalBdsMask = 0;
    r.stPos.ucGpsGloMask = 0;
    InitDopRecord(&r.stDop, static_cast<float>(m_dElevMask_deg));
    r.dEllipseMajor_m = r.dEllipseMinor_m = r.dEllipseOrient_deg = r.dEllipseValue = 0.0;
    r.uiExcluded = 0;
    r.uiRedundancy = 0;
    r.uiFlags = 0;
    r.fDiffAgeNewest_s = 0.0f;
    r.stPos.fDiffAge_s = 0.0f;
    r.fDiffAgeOldest_s = 0.0f;
    r.ucSigCount1 = 0;
    r.ucSigCount2 = 0;
}

void CL_PVT::BeginEpoch()
{
    std::memcpy(m_auiPrevSysCount, m_auiSysCount, sizeof(m_auiSysCount));
    m_cKf.BeginEpoch();
    BeginResult();
    m_iIntegrityWord = 0;
    m_uiSignalMask = 0;
    m_uiDualRows = 0;
    std::memset(m_ausSatFlags, 0, sizeof(m_ausSatFlags));
    std::memset(m_aucDualRestart, 0, sizeof(m_aucDualRestart));
    std::memset(m_aucSingleRestart, 0, sizeof(m_aucSingleRestart));
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_auiSelCount, 0, sizeof(m_auiSelCount));
    std::memset(m_auiDualCount, 0, sizeof(m_auiDualCount));
    std::memset(m_aiDualWord, 0, sizeof(m_aiDualWord));
    m_pSbas = nullptr;
    std::memset(m_astSbasCorr, 0, sizeof(m_astSbasCorr));
    std::memset(m_astBdsWa, 0, sizeof(m_astBdsWa));
    std::memset(m_adWaMean, 0, sizeof(m_adWaMean));
    std::memset(m_aiWaMean, 0, sizeof(m_aiWaMean));
    m_iBdsWideInUse = 0;
    std::memset(m_aiSbasAvail, 0, sizeof(m_aiSbasAvail));
    std::memset(m_adSbasMean, 0, sizeof(m_adSbasMean));
    std::memset(m_adSbasMeanAcc, 0, sizeof(m_adSbasMeanAcc));
    std::memset(m_auiSbasCount, 0, sizeof(m_auiSbasCount));
    m_iSbasCount = 0;
    m_iSbasInUse = 0;
    m_iSecondChance = 0;
    m_iDebugLen = 0;
    m_szDebug[0] = '\0';
    m_iDiffRefresh = 1;
    m_iRateClass = 28;
    m_iRestarted = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        m_aiIonoModel[s] = (m_iIonoTropoOption & 1) ? 16 : 0;
        m_aiTropModel[s] = (m_iIonoTropoOption & 2) ? 16 : 0;
    }
}

void CL_PVT::FullReset()
{
    m_iPositionValid = 0;
    m_uiSignalMask = 0;
    m_iResetFlag = 1;
    m_iDgpsInUse = 0;
    m_iStandaloneUse = 0;
    m_iSbasInUse = 0;
    std::memset(&m_stResult, 0, sizeof(m_stResult));
    m_stResult.uiStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stPos.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stPos.uiPosType = POSTYPE_NONE;
    m_stResult.stPos.uiDatumId = PVT_DATUM_WGS84;
    m_stResult.stVel.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stVel.uiVelType = POSTYPE_NONE;
    InitDopRecord(&m_stResult.stDop, static_cast<float>(m_dElevMask_deg));
    m_cKf.Reset();
    PrnChannelMapReset(&m_stChanMap);
    std::memset(m_afRefCn0, 0, sizeof(m_afRefCn0));
    std::memset(m_aiChanSat, 0, sizeof(m_aiChanSat));
}

int CL_PVT::ProcessEpoch(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase,
                         const StDgpsCorrSet_t* pstCorrSet, SbasCorrectionStore* pSbas, void* pUnused,
                         CBDSbasCorrection* pBdsbas, StPvtResult_t* pstResultOut)
{
    (void)pUnused;
    if (pstEpoch == nullptr) return static_cast<int>(m_stResult.uiStatus);

    // 1.
    m_pEphem = pEphem;
    m_stTime = GPSTime(pstEpoch->stHeader.usWeek, pstEpoch->stHeader.uiMsOfWeek / 1000.0);

    if (AnswerWithHeldResult(pstResultOut)) return static_cast<int>(m_stResult.uiStatus);

    // 2.
    BeginEpoch();

    // 3.
    m_pSbas = nullptr;
    m_pBdsbas = nullptr;
    if (pSbas != nullptr && SbasUpdateTime(pSbas, m_stTime)) m_pSbas = pSbas;
    if (pBdsbas != nullptr) m_pBdsbas = pBdsbas;

    // 4.
    if (m_stPrevTime.usWeek != 0) {
        m_dInterval = m_stTime - m_stPrevTime;
        m_cKf.SetInterval(m_dInterval);
        if (m_dInterval > 5.0) {
            m_iResetFlag = 1;
            m_cKf.Reset();
            m_iPositionValid = 0;
            std::memset(m_auiPrevSysCount, 0, sizeof(m_auiPrevSysCount));
            std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
        }
        if (m_dInterval > 0.0 && m_dInterval < 0.025999) m_iRateClass = 20;
        else if (m_dInterval > 0.0 && m_dInterval < 0.050999) m_iRateClass = 24;
    }

    // 5-6.
    CopyEpoch(pstEpoch, &m_stLocalEpoch);
    ComputeSatPositions(&m_stLocalEpoch, pEphem, m_stResult);
    // Without a receiver position the satellites are computed again once the
    // first position has converged. The same holds after a restart (a gap of
    // more than 5 s): the position is no longer valid, the delay tables are
    // cleared by the core and would otherwise stay at their crude defaults for
    // the whole epoch, so the broadcast ionosphere and troposphere are taken at
    // the converged position before the solution is finished.
    m_iSatPassWord = (m_iNoRcvPos || !m_iPositionValid) ? 1 : 0;

    // 7.
    if (m_stLocalEpoch.uiObsCount <= PVT_MAX_OBS) AdaptSignals(&m_stLocalEpoch);

    // 8-10.
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    m_stMeas.usWeek = m_stTime.usWeek;
    m_stMeas.dSecOfWeek = pstEpoch->stHeader.uiMsOfWeek / 1000.0;
    const uint32_t uiObs = m_stLocalEpoch.uiObsCount;
    m_ucTracked = static_cast<uint8_t>(ConvertObservations(m_stLocalEpoch.astObs, uiObs, &m_stMeas));
    OrderMeasurements(&m_stMeas);
    FlagMeasurements(&m_stMeas);

    // 11.
    UpdateDifferential(pEphem, pstBase, pstCorrSet);

    // 12.
    int status = ComputeSolution(&m_stLocalEpoch, m_apSatPos, 4, &m_stResult);
    m_stResult.uiStatus = static_cast<uint32_t>(status);

    // 13-14. Restart and filter tests.
    const double noise = m_cKf.GetNoiseScale();
    if (!m_iResetFlag && m_cKf.Ready()) {
        const uint32_t counted = m_auiSysCount[0] + m_auiSysCount[1] + m_auiSysCount[2] + m_auiSysCount[3];
        if (status != 0 && counted > 10 && noise + 0.5 > 40.0) {
            BeginResult();
            m_cKf.Reset();
            m_iResetFlag = 1;
            m_iRestarted = 1;
            status = ComputeSolution(&m_stLocalEpoch, m_apSatPos, 4, &m_stResult);
            m_stResult.uiStatus = static_cast<uint32_t>(status);
            if (m_cKf.Ready() && !m_iResetFlag && !m_cKf.CheckCovariance()) {
                FullReset();
                status = static_cast<int>(m_stResult.uiStatus);
            }
        } else if (!m_cKf.CheckCovariance()) {
            FullReset();
            m_iRestarted = 1;
            status = static_cast<int>(m_stResult.uiStatus);
        }
    }

    // 15. Plausibility.
    const StPvtResult_t& r = m_stResult;
    const bool bPlausible = r.dHeight >= -20000.0 && r.dHeight <= 2000000.0 && !std::isnan(r.dLat) &&
                            !std::isnan(r.dLon) && !std::isnan(r.dHeight) && !std::isnan(r.stDop.fGdop) &&
                            !std::isnan(r.stDop.fHdop) && !std::isnan(r.stDop.fTdop) &&
                            !std::isnan(r.afPosStdNeu_m[0]) && !std::isnan(r.afPosStdNeu_m[1]) &&
                            !std::isnan(r.afPosStdNeu_m[2]) && !std::isnan(r.stVel.dTrack_deg);
    if (!bPlausible) {
        FullReset();
        m_iRestarted = 1;
        status = static_cast<int>(m_stResult.uiStatus);
    }

    // 17. Output stage.
    StPvtResult_t& o = m_stResult;
    o.usWeek = m_stTime.usWeek;
    o.dSecOfWeek = m_stTime.dSeconds;
    o.dClockDrift_sps = -o.dClockDrift_mps / kSpeedOfLight_mps;
    m_stPrevTime = m_stTime;
    const uint32_t used = m_auiSysCount[0] + m_auiSysCount[1] + m_auiSysCount[2] + m_auiSysCount[3];
    o.fElevMask_deg = static_cast<float>(m_dElevMask_deg);
    std::memcpy(o.auiSysCount, m_auiSysCount, sizeof(o.auiSysCount));
    o.uiTracked = m_ucTracked;
    if (o.uiStatus != SOL_COMPUTED) {
        o.stPos.uiSolStatus = o.uiStatus;
        o.stVel.uiSolStatus = o.uiStatus;
        o.stPos.uiDatumId = PVT_DATUM_WGS84;
        o.stPos.uiPosType = POSTYPE_NONE;
        o.stVel.uiVelType = POSTYPE_NONE;
        o.stPos.ucTracked = m_ucTracked;
        o.stPos.ucSigCount1 = static_cast<uint8_t>(used);
        o.stPos.ucSigCount2 = static_cast<uint8_t>((m_iResetFlag ? 1 : 0) | (m_iIntegrityWord ? 2 : 0) |
                                                   (m_iRestarted ? 4 : 0));
        o.stPos.fSolAge_s += static_cast<float>(m_dInterval);
        o.dTimeWithoutSol_s += m_dInterval;
        if (o.dTimeWithoutSol_s > 15.0) m_iResetFlag = 1;
        o.uiConsecutiveSol = 0;
        o.uiConsecutiveVel = 0;
    } else {
        o.dTimeWithoutSol_s = 0.0;
        uint8_t src = static_cast<uint8_t>(m_auiSbasCount[PVT_SYS_GPS] & 0xff);
        if (m_iSbasInUse) src |= 0x20;
        if (m_iBdsWideInUse) src |= 0x40;
        o.stPos.ucReserved = src;
        o.dHdop = o.stDop.fHdop;
        const double v2 = Sq(o.stDop.fPdop) - Sq(o.stDop.fHdop);
        o.dVdop = std::sqrt(v2 > 0.0 ? v2 : 0.0);
        if (o.uiConsecutiveSol < 1000) ++o.uiConsecutiveSol;
    }

    // 18.
    if (pstResultOut != nullptr) CopyResult(pstResultOut);
    return static_cast<int>(m_stResult.uiStatus);
}

bool CL_PVT::AnswerWithHeldResult(StPvtResult_t* pstResultOut)
{
    // The same epoch again, or a late one (queued behind a newer epoch): the
    // result of the newer epoch stands, and the caller gets it whole (not
    // whatever its record held before). An epoch further behind means the
    // receiver's time went back: the engine's time-bound state starts again
    // and the epoch is solved.
    if (m_stPrevTime.usWeek == 0) return false;
    const EpochStep step = StepOfEpoch(m_stTime - m_stPrevTime, 0.0);
    if (step == EpochStep::Back) {
        // Seen here, not told by an owner: said as every repeated line, the
        // first step whole, then once a minute with the count and the
        // largest step since the line before.
        const double dStep_s = m_stPrevTime - m_stTime;
        if (m_stStepsBack.Count() == 0 || dStep_s > m_dLargestStepBack_s) m_dLargestStepBack_s = dStep_s;
        SayRepeated(m_stStepsBack, 3,
                    "PVT: receiver time went back %.3f s (%u/%.3f after %u/%.3f): the position filter, code "
                    "smoothing, lock history, satellite exclusions and differential corrections of the later time "
                    "are dropped and the position is solved afresh (%u times so far; the largest step %.3f s of "
                    "the %u since the last report)\r\n",
                    dStep_s, m_stTime.usWeek, m_stTime.dSeconds, m_stPrevTime.usWeek, m_stPrevTime.dSeconds,
                    m_uiTimeStepsBack + 1, m_dLargestStepBack_s);
        RestartAfterTimeStepBack();
        return false;
    }
    if (step == EpochStep::Ahead && m_stTime - m_stPrevTime > kTimeJump_s) {
        // A jump of the time: the restart after a gap of more than 5 s
        // starts the filter alone, and the rest the epochs built (code
        // smoothing, lock history, exclusions) stayed of the other time; the
        // positions carried it, decimetres for minutes. Solved afresh, as
        // after a step back.
        ClearHistory();
        return false;
    }
    if (step == EpochStep::Ahead || (step == EpochStep::Same && !m_iPositionValid)) return false;
    if (step == EpochStep::Late)
        SayRepeated(m_stLateEpochs, 4,
                    "PVT: epoch %u/%.3f came after %u/%.3f: left out, the later result stands (%u late epochs "
                    "since the last report)\r\n",
                    m_stTime.usWeek, m_stTime.dSeconds, m_stPrevTime.usWeek, m_stPrevTime.dSeconds);
    if (pstResultOut != nullptr) CopyResult(pstResultOut);
    return true;
}

void CL_PVT::CopyResult(StPvtResult_t* pstOut) const
{
    *pstOut = m_stResult;
    std::memset(pstOut->aucFixedLead, 0, sizeof(pstOut->aucFixedLead));
    pstOut->adFixedPos_m[0] = m_stFixed.dX;
    pstOut->adFixedPos_m[1] = m_stFixed.dY;
    pstOut->adFixedPos_m[2] = m_stFixed.dZ;
}

void CL_PVT::TimeWentBack(const GPSTime& stNow)
{
    // Its owner saw the step and says it; the engine only starts again.
    if (m_stPrevTime.usWeek == 0) return;
    m_stTime = stNow;
    RestartAfterTimeStepBack();
}

void CL_PVT::RestartAfterTimeStepBack()
{
    // The receiver's time went back (a baseband restarted, a recording
    // replayed from its start): what the engine built belongs to a later
    // time and cannot be carried backwards; it starts again as a fresh one,
    // keeping only its settings and the broadcast inputs. The ephemeris
    // store is not the engine's: its owner forgets its satellite position
    // caches of the later time at the same step.
    ++m_uiTimeStepsBack;
    ClearHistory();
}
