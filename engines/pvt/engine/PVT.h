// CL_PVT: the single-point position, velocity and time engine. Pure
// computation: once per measurement epoch the owning module hands it the
// observation epoch and the navigation and correction stores; it prepares the
// measurements, computes satellite positions, runs the iterated weighted
// least-squares solution with integrity checks, the Doppler velocity and the
// DOPs, guards the result and copies its result record to the caller.
// Fixed-size members only; nothing is allocated per epoch.
#ifndef PVT_ENGINE_PVT_H
#define PVT_ENGINE_PVT_H

#include <cstdint>

#include "common/util/RepeatedLine.h"
#include "gnss/bdsbas/BDSbasCorrection.h"
#include "gnss/chan/ChannelMap.h"
#include "engines/pvt/engine/GpsExtEphem.h"
#include "engines/pvt/engine/PvtMeasurement.h"
#include "engines/pvt/kalman/PvtKalmanFilter.h"
#include "gnss/coord/Coord.h"
#include "gnss/corr/DgpsCorrSet.h"
#include "gnss/dgps/DGPS.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/matrix/HdMatrix.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "engines/pvt/srfilter/SRFilter.h"
#include "gnss/time/GPSTime.h"
#include "gnss/trop/TropModel.h"
#include "gnss/constants/GnssConstants.h"


// Satellites excluded by the integrity check at high rates, per system.
struct StPvtExclusionEntry_t {
    uint16_t usSatIndex;
    uint16_t usWeek;
    double dTime_s;
    uint16_t usTimes;
    uint16_t usFlags;   // 1 recorded; bit 4 may be released
};
struct StPvtExclusionHistory_t {
    uint16_t usWord;    // bit s: system s has entries; bit s + 4: their release is allowed
    uint16_t ausCount[PVT_SYSTEMS];
    StPvtExclusionEntry_t astEntry[PVT_SYSTEMS][5];
};

class CL_PVT
{
public:
    CL_PVT();
    virtual ~CL_PVT();
    CL_PVT(const CL_PVT&) = delete;
    CL_PVT& operator=(const CL_PVT&) = delete;

    // One epoch; returns the solution status, the first word of the result.
    int ProcessEpoch(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase,
                     const StDgpsCorrSet_t* pstCorrSet, SbasCorrectionStore* pSbas, void* pUnused,
                     CBDSbasCorrection* pBdsbas, StPvtResult_t* pstResultOut);

    // Settings.
    void SetDgpsTimeout(double dTimeout_s);
    const CCoord* SetFixedPosition(const double* pdLatLonHeight);
    void ClearFixedPosition();
    void SetDebugOutput(int iEnable);
    void SetIonoTropoConfig(int iIono, int iTrop, int iSpecial);
    int SetGpsIonoParams(const StIonoParams_t& stParams);
    int SetBdsIonoParams(const StIonoParams_t& stParams);
    void SetBdsQIonoParams(const uint8_t* pucRecord);
    // The debug sentence into pszOut, at most iSize bytes with its NUL;
    // returns its length (0 when off or when the head does not fit).
    int DebugText(char* pszOut, int iSize);

    // Members the system's modules do not call.
    double GetElevationMask() const { return m_dElevMask_deg; }
    void SetElevationMask(double dMask_deg);
    void SetFixedPositionEcef(const CCoord& stPos) { m_stFixed = stPos; }
    // Nine BDS-3 global ionosphere coefficients, taken when within range.
    int SetBdsGlobalIono(const float* pfCoeff);
    void ClearExtendedEphemeris();
    static int PrnToIndex(int iSys, int iPrn);
    int SystemSlotMask(int iSys, int iSlot) const;

    // Differential corrections: from an RTCM 3 base epoch through the
    // engine's differential engine, or from an RTCM 2.3 correction set.
    void UpdateDifferential(CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstSet);
    int DgpsInUse() const { return m_iDgpsInUse; }
    int DiffRefresh() const { return m_iDiffRefresh; }
    int Rtcm3BaseInUse() const { return m_iRtcm3Base; }
    const StDgpsCorrHolder_t& CorrectionSet() const { return m_stCorr; }
    // SBAS corrections of the measurement set: per channel entries, then the
    // per-system vetting.
    int ApplySbas(StSatPos_t** ppSat);
    int VetSbasCorrections();
    int SbasInUse() const { return m_iSbasInUse; }
    // BDS wide-area corrections of the measurement set and their use.
    int ApplyBdsWideArea(StSatPos_t** ppSat);
    int MarkDualFrequencyCorrections(StSatPos_t** ppSat);
    double WideAreaClockTerm(int iSys, int iMeas, int iDual, int iChan) const;
    int BdsWideAreaInUse() const { return m_iBdsWideInUse; }
    int SbasCorrectedCount() const { return m_iSbasCount; }
    static void CorrectionAges(const GPSTime& stTime, const StDgpsCorrHolder_t& stSet, uint32_t uiSignalMask,
                               const StPvtSysSignal_t* pstSys, float* pfNewest, float* pfOldest);

    // Measurement preparation.
    void CopyEpoch(const StRangeEpoch_t* pstIn, StRangeEpoch_t* pstOut) const;
    void AdaptSignals(const StRangeEpoch_t* pstEpoch);
    static int ChooseSlots(StPvtSysSignal_t& stBlock, int iThreshold);
    // Counts a selected satellite into the elevation bands of its system and
    // the overall counters.
    static void CountSelection(double dElev_deg, int iSys, uint32_t (*puiBands)[4], uint32_t* puiOverall);
    // Ionosphere-free combination (P2 - k P1) / (1 - k) of slots a and b;
    // returns k (0 for pairs without a combination: the result is P2).
    double IonoFreeCoefficient(double dP1, double dP2, int iSys, int a, int b, double* pdOut) const;
    // Group delay of the combination of slots a and b, m.
    double CombinedGroupDelay(int iSys, int a, int b, double dT1, double dT2, double k) const;
    int ConvertObservations(const StRangeObs_t* pstObs, uint32_t uiCount, StPvtMeasSet_t* pstSet);
    void OrderMeasurements(StPvtMeasSet_t* pstSet);
    int FlagMeasurements(StPvtMeasSet_t* pstSet);
    static uint8_t StatusQualityFlags(const StPvtSlot_t& stSlot);

    // Satellite positions.
    int ComputeSatPositions(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StPvtResult_t& stResult);
    static int SetElevationAzimuth(StSatPos_t& stSat, const CCoord& stRcv);
    void CheckCnavAndBds3(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem);
    int CheckEphemerisAge(CEphemeris* pEphem, const GPSTime& stTime, int iSys, unsigned uSatIndex, int iKind) const;
    int ComputeCnavOrbit(unsigned uSatIndex, const CCoord& stRcv, StSatPos_t& stOut, double dTime, double dTau) const;
    int HasExtendedEphemeris(unsigned uPrn) const
    {
        return uPrn >= 1 && uPrn <= 37 && m_astExtEphem[uPrn].ucPrn == uPrn;
    }
    int CnavWord() const { return m_iCnavWord; }
    int GpsMode() const { return m_iGpsMode; }
    int BdsMode() const { return m_iBdsMode; }
    int ParamsChanged() const { return m_iParamsChanged; }
    int ChangeMask() const { return m_iChangeMask; }
    int Bds3Word() const { return m_iBds3Word; }

    // Solution core and its helpers.
    int ComputeSolution(const StRangeEpoch_t* pstEpoch, StSatPos_t** ppSat, int iUnused, StPvtResult_t* pstResult);
    int LinearizeRanges(StSatPos_t** ppSat, StPvtResult_t* pstResult, int iPass, HdVector& w, HdMatrix& A,
                        HdMatrix& P, uint32_t* puiSats, uint32_t* puiRows);
    int ComputeIonoTropo(const StIonoParams_t& stGps, const StIonoParams_t& stBds, const StPvtResult_t& stResult,
                         StSatPos_t** ppSat, int iSatIndex);
    int SolveDopplerVelocity(StSatPos_t** ppSat, StPvtResult_t* pstResult);
    int VelocityLeastSquares(int& n, StPvtResult_t* pstResult);
    // Elevation mask of the Doppler rows: 15 degrees from 21 smoothed
    // measurements on, 10 from 11 on, else the configured cut-off.
    static double VelocityElevationMask_rad(uint32_t uiSmoothedCount, double dCutoff_deg);
    // The velocity least squares over rows given from outside (design rows
    // of 4, prefit residuals, weights and lock marks, n of them), as the
    // Doppler solution hands them in; for tests of its bounds.
    int SolveVelocityRows(const double (*pdG)[4], const double* pdY, const double* pdW, const int* piLock, int n,
                          StPvtResult_t* pstResult);
    int IntegrityCheck(int iLimit, int m, double dVpv, int& iPass, const HdMatrix& A, const HdMatrix& Q,
                       const HdMatrix& P, const HdVector& v, uint32_t* puiSats, int& iExclusions);
    int AcceptSolution(const StPvtResult_t& stResult) const;
    // Limits of a converged least-squares fix: a PDOP above 20 takes the
    // second chance (or drops the corrections); a height outside -20 km to
    // 200 km is refused.
    static bool PdopAcceptable(float fPdop);
    static bool HeightAcceptable(double dHeight_m);
    static void ErrorEllipse(StPvtResult_t* pstResult, const double adCov2[4], double dValue);
    double MeasurementWeight(int iSat, int iKind, int iCount, double dElev, double dValue, double dCn0,
                             double dAge) const;
    double SignalWeightTerms(int iSat, int iKind, int iGpsFlag, double dElev, double dSmoothFactor,
                             double dSmoothTime, double dCn0) const;
    // Accuracy term of a satellite; bSbasEntryGood: its SBAS entry holds
    // both valid bits.
    double SatelliteAccuracy(int iSat, int iSbasEntryGood) const;
    // Dual-frequency word of a system (1: ionosphere-free combination) and
    // the word noting that every system works on one frequency.
    int DualWord(int s) const { return s >= 0 && s < PVT_SYSTEMS ? m_aiDualWord[s] : 0; }
    int AllSingle() const { return m_iAllSingle; }
    // SBAS entry of a satellite's channel (null without a channel) and the
    // per-system mean accuracy term of the vetted entries.
    const StSatCorrection_t* SbasEntry(unsigned uSatIndex) const;
    double SbasMeanAccuracy(int s) const { return s >= 0 && s < PVT_SYSTEMS ? m_adSbasMeanAcc[s] : 0.0; }

    // Propagation of the latest solution message (184 bytes: 28-byte header
    // and its body, read by offset) to an event time.
    int InputBestSolution(const uint8_t* pucSolution);
    int PropagateToTime(const uint8_t* pucEvent, StSolutionAccuracy_t* pstOut);

    // Read access for owners and tests.
    const StPvtResult_t& Result() const { return m_stResult; }
    const StPvtMeasSet_t& MeasSet() const { return m_stMeas; }
    int ResetFlag() const { return m_iResetFlag; }
    int PositionValid() const { return m_iPositionValid; }
    int RateClass() const { return m_iRateClass; }
    // Epochs whose time came before the one solved last (each restarts the
    // engine's time-bound state).
    uint32_t TimeStepsBack() const { return m_uiTimeStepsBack; }
    // The receiver's time went back to stNow (its owner saw the step at an
    // epoch the engine may not solve, and says it): the engine starts again
    // as when it sees the step itself. Nothing when it has solved nothing yet.
    void TimeWentBack(const GPSTime& stNow);
    double Interval() const { return m_dInterval; }
    int SatPosCount() const { return m_iSatPosCount; }
    const StSatPos_t* SatPos(unsigned uSatIndex) const
    {
        return uSatIndex < 224 ? m_apSatPos[uSatIndex] : nullptr;
    }
    const StPvtSysSignal_t& SysSignal(int s) const { return m_astSys[s]; }
    double SystemMask_deg(int s) const { return m_adSysMask_rad[s] * kRadToDegIcd; }
    StPvtSysSignal_t& SysSignalForTest(int s) { return m_astSys[s]; }
    uint16_t SatFlags(unsigned uSatIndex) const { return uSatIndex < 224 ? m_ausSatFlags[uSatIndex] : 0; }
    int IonoFlags() const { return m_iIonoFlags; }
    int IonoChanged() const { return m_iIonoChanged; }
    int OptionWord() const { return m_iIonoTropoOption; }
    int OptionValue() const { return m_iIonoTropoValue; }
    const char* CollectedDebug() const { return m_szDebug; }
    const CPvtKalmanFilter& Filter() const { return m_cKf; }
    const StPvtVelocityBlock_t& VelocityBlock() const { return m_stVelBlock; }
    const StPvtExclusionHistory_t& ExclusionHistory() const { return m_stExclHist; }
    // Satellites (counted once per issue of data) used on a signal alone
    // whose record held no group delay for it.
    uint32_t MissingGroupDelays() const { return m_uiGdMissing; }

    // Filter state from the result: position, clocks GPS, GLONASS, Galileo,
    // BDS, velocity, drift.
    static void CopyStateForFilter(const StPvtResult_t& stResult, double* pdState);
    // Doppler residuals relative to the filter's predicted velocity and drift.
    void ApplyStateCorrection(const double* pdState, const StPvtResult_t& stResult, HdVector& S, const HdMatrix& G,
                              int n) const;

    friend void SetGpsExtEphem(CL_PVT* pEngine, const uint8_t* pucRecord);

    // Standalone word, written directly by the owning manager.
    int m_iStandalone = 0;

private:
    void BeginEpoch();
    void BeginResult();
    void FullReset();
    void RestartAfterTimeStepBack();
    // Everything the epochs built, as at construction (the settings and the
    // broadcast inputs stay): the constructor and a step back of time call it.
    void ClearHistory();
    // True when the epoch is answered with the held result (the same epoch
    // again, or a late one); restarts the engine when the time went back.
    bool AnswerWithHeldResult(StPvtResult_t* pstResultOut);
    void CopyResult(StPvtResult_t* pstOut) const;
    void Debug(const char* szFormat, ...);
    static int SystemOfStatus(uint32_t uiStatus, unsigned uSatIndex);
    static bool IndexAgrees(int iSys, unsigned uSatIndex);
    static int SystemOfIndex(unsigned uSatIndex);
    static bool IsBdsGeo(unsigned uSatIndex);
    static double SlotWavelength(int iSys, int iSlot, int iGloK);
    void UpdateReferenceCn0(double dInterval);
    int SmoothMeasurements(StSatPos_t** ppSat);
    void CheckCycleSlips();
    int CountSignals();
    bool WideAreaForSystem(int s) const
    {
        return m_aiWaMean[s][0] || m_aiWaMean[s][1] || m_aiWaMean[s][2] || m_aiWaMean[s][3];
    }
    int SelectSatellites(StSatPos_t** ppSat);
    int SignalChoice(int iChan, double* pdResidual, double dRange);
    // Group delay (m) of a signal used alone, on slot iSlot of its system.
    double SlotGroupDelay(int iSys, int iSlot, int iChan, unsigned uSatIndex);
    int SlotPairMask(int iSys) const;
    void ApplySolutionToResult(StPvtResult_t* pstResult, const HdVector& x) const;
    void RecordExclusion(int iSys, unsigned uSatIndex);
    void ReleaseExclusions();
    void RejectOutliers(HdMatrix& A, HdMatrix& P, HdVector& w, uint32_t* puiSats, int k, StPvtResult_t* pstResult);
    void WriteFilterState(StPvtResult_t* pstResult) const;
    int FilterMode() const { return m_cKf.Ready() && !m_iResetFlag; }

    // Stages of ComputeSolution, in their order.
    struct FixIteration {
        uint32_t rows = 0;      // rows of the last pass
        int params = 4;         // position and one clock per system in use
        int exclusions = 0;
        double lastVpv = 0.0;   // weighted sum of squared residuals
    };
    void PrepareMeasurements(StSatPos_t** ppSat);
    void ScheduleIonoTropo(StSatPos_t** ppSat, StPvtResult_t* pstResult);
    int PredictFromVelocity(StSatPos_t** ppSat, StPvtResult_t* pstResult);
    int IterateFix(StSatPos_t** ppSat, StPvtResult_t* pstResult, FixIteration& it);
    int CheckGeometry(const FixIteration& it, StPvtResult_t* pstResult);
    void SolvePass(bool bFilter, uint32_t uiRows);
    int TakePass(StSatPos_t** ppSat, StPvtResult_t* pstResult, bool bFilter, int& iPass);
    void WriteSolution(StPvtResult_t* pstResult, const FixIteration& it);
    void WriteLocalVelocity(StPvtResult_t* pstResult);
    double WriteAccuracies(StPvtResult_t* pstResult, const FixIteration& it, double adCovNeu[3][3]);
    void WritePositionType(StPvtResult_t* pstResult, uint32_t uiRows);

    // Satellite position table.
    StSatPos_t m_astSatPos[PVT_MAX_CHANNELS];
    StSatPos_t* m_apSatPos[224];
    int m_iSatPosCount = 0;

    int m_iResetFlag = 1;
    double m_dInterval = 1.0;
    int m_iIonoChanged = 0;
    int m_iIonoFlags = 0;
    GPSTime m_stTime;
    GPSTime m_stPrevTime;
    StPvtResult_t m_stResult;
    CCoord m_stFixed;
    CEphemeris* m_pEphem = nullptr;
    uint8_t m_ucTracked = 0;

    StIonoParams_t m_stGpsIono;
    StIonoParams_t m_stBdsIono;
    float m_afBds3Iono[19];

    StPrnChannelMap_t m_stChanMap;
    StPvtMeasSet_t m_stMeas;
    StPvtMeas_t m_astMeasScratch[PVT_MAX_CHANNELS];
    StPvtSysSignal_t m_astSys[PVT_SYSTEMS];
    StPvtSlotHistory_t m_astHistory[PVT_MAX_SATINDEX][PVT_SLOTS];
    double m_dElevMask_deg = 5.0;
    int m_iMode = 3;

    uint32_t m_auiSysCount[4] = {0, 0, 0, 0};      // GPS/QZSS, GLONASS, BDS, Galileo
    uint32_t m_auiPrevSysCount[4] = {0, 0, 0, 0};
    uint32_t m_auiSelCount[PVT_SYSTEMS] = {0, 0, 0, 0};   // internal order
    uint32_t m_auiDualCount[PVT_SYSTEMS] = {0, 0, 0, 0};
    uint32_t m_auiUsedCount[PVT_SYSTEMS] = {0, 0, 0, 0};  // rows per system of the last linearisation
    int m_aiDualWord[PVT_SYSTEMS] = {0, 0, 0, 0};
    int m_iAllSingle = 0;
    int m_iPositionValid = 0;
    uint32_t m_uiSignalMask = 0;
    int m_iRateClass = 28;

    CL_L1CodeSmoother m_aSmoother[PVT_MAX_CHANNELS];
    StDualFreqSmoother_t m_astDual[PVT_MAX_CHANNELS];
    double m_adSmoothed_m[PVT_MAX_CHANNELS];
    double m_adDualS1_m[PVT_MAX_CHANNELS];
    double m_adDualS2_m[PVT_MAX_CHANNELS];
    int m_aiDualValid[PVT_MAX_CHANNELS];
    uint8_t m_aucDualRestart[224];
    uint8_t m_aucSingleRestart[224];
    double m_adSmoothWeight[PVT_MAX_CHANNELS];
    double m_adClockTerm_m[PVT_MAX_CHANNELS];
    double m_adTgd1_m[PVT_MAX_CHANNELS];
    double m_adTgd2_m[PVT_MAX_CHANNELS];
    // Per satellite index the issue of data (+1) whose missing group delay
    // was noted in the system log, and the number of such notes.
    uint32_t m_auiGdNotedIode[224] = {};
    uint32_t m_uiGdMissing = 0;
    float m_afRefCn0[PVT_MAX_CHANNELS][PVT_SLOTS];
    int m_aiChanSat[PVT_MAX_CHANNELS];
    int m_aiSelected[PVT_MAX_CHANNELS];
    double m_adSysMask_rad[PVT_SYSTEMS] = {0.08726646259971667, 0.08726646259971667, 0.08726646259971667,
                                           0.08726646259971667};

    int m_iGpsMode = 0;
    int m_iBdsMode = 0;
    int m_iIonoTropoOption = 0;
    int m_iIonoTropoValue = 0;
    int m_aiIonoModel[PVT_SYSTEMS] = {0, 0, 0, 0};
    int m_aiTropModel[PVT_SYSTEMS] = {0, 0, 0, 0};

    double m_adTimeout_s[2] = {0.0, 0.0};
    CDGPS m_cDgps;
    StDgpsCorrHolder_t m_stCorr;
    StStationBlock_t m_stStation;
    int m_iRtcm3Base = 0;
    uint32_t m_uiDgpsCorrected = 0;
    uint32_t m_auiDgpsCorrected[PVT_SYSTEMS] = {0, 0, 0, 0};
    uint32_t m_auiUsable[PVT_SYSTEMS] = {0, 0, 0, 0};
    int m_iDgpsInUse = 0;
    int m_iDiffRefresh = 0;
    int m_iStandaloneUse = 0;
    int m_iSbasInUse = 0;
    int m_iBdsWideInUse = 0;
    SbasCorrectionStore* m_pSbas = nullptr;
    StSatCorrection_t m_astSbasCorr[PVT_MAX_CHANNELS];
    int m_aiSbasAvail[PVT_SYSTEMS] = {0, 0, 0, 0};
    double m_adSbasMean[PVT_SYSTEMS] = {0, 0, 0, 0};
    double m_adSbasMeanAcc[PVT_SYSTEMS] = {0, 0, 0, 0};
    uint32_t m_auiSbasCount[PVT_SYSTEMS] = {0, 0, 0, 0};
    int m_iSbasCount = 0;
    CBDSbasCorrection* m_pBdsbas = nullptr;
    StBdsWaCorrection_t m_astBdsWa[PVT_MAX_CHANNELS];
    double m_adWaMean[PVT_SYSTEMS][4] = {};   // clock 1, 2, 3, orbit range
    int m_aiWaMean[PVT_SYSTEMS][4] = {};
    uint32_t m_auiWaC1[PVT_SYSTEMS] = {0, 0, 0, 0};
    uint32_t m_auiWaC2[PVT_SYSTEMS] = {0, 0, 0, 0};

    // Solution core state.
    uint16_t m_ausSatFlags[224];
    int m_iSecondChance = 0;
    int m_iRelinSkip = 0;
    int m_iIntegrityWord = 0;
    StPvtExclusionHistory_t m_stExclHist;
    int m_iSatPassWord = 0;
    int m_iNoRcvPos = 0;
    int m_iCountSignalsWord = 0;
    uint32_t m_uiDualRows = 0;
    uint32_t m_uiRowCount = 0;
    uint32_t m_uiSmoothedCount = 0;
    uint32_t m_uiLongLocked = 0;
    uint32_t m_uiStableCount = 0;
    int m_iRestarted = 0;
    double m_adIonoDelay_m[PVT_MAX_SATINDEX];
    double m_adTropDelay_m[PVT_MAX_SATINDEX];
    double m_dCalibTime_s = 0.0;
    int m_iCalibValid = 0;
    int m_iRecalibrate = 0;
    CNBTropModel m_cTrop;
    HdMatrix m_mR;          // local-to-ECEF rotation
    HdMatrix m_mRProp;      // the same for the propagated solution
    HdMatrix m_mPosCovNeu;
    HdVector m_vVelNeu;

    // Working set, sized once.
    HdMatrix m_mA;
    HdMatrix m_mP;
    HdVector m_vW;
    HdVector m_vV;
    HdVector m_vX;
    HdMatrix m_mQ;
    HdMatrix m_mN;
    HdMatrix m_mD4;
    HdMatrix m_mRv;
    uint32_t m_auiRowSats[PVT_MAX_CHANNELS];
    SRFilter m_cSrf;

    // Doppler set.
    HdMatrix m_mG;
    HdVector m_vWd;
    HdVector m_vY;
    HdVector m_vVd;
    HdVector m_vDx;
    HdMatrix m_mCv;
    HdMatrix m_mRd;
    uint32_t m_auiVelSats[PVT_MAX_CHANNELS];
    int m_aiLockMark[PVT_MAX_CHANNELS];
    int m_iVelRows = 0;
    StPvtVelocityBlock_t m_stVelBlock;
    CPvtKalmanFilter m_cKf;
    double m_adClockJump[4] = {0, 0, 0, 0};
    SRFilter m_cVelSrf;

    // Debug text.
    int m_iDebug = 0;
    char m_szDebug[PVT_DEBUG_SIZE];
    int m_iDebugLen = 0;

    StRangeEpoch_t m_stLocalEpoch;

    StGpsExtEphem_t m_astExtEphem[38];
    int m_iCnavWord = 1;
    int m_iBds3Word = 0;
    int m_iParamsChanged = 0;
    uint8_t m_aucSolCur[184];
    uint8_t m_aucSolPrev[184];
    GPSTime m_stSolCurTime;
    GPSTime m_stSolPrevTime;
    int m_iChangeMask = 0;
    int m_iBdsModeCore = 0;
    uint32_t m_uiTimeStepsBack = 0;
    RepeatedLine m_stLateEpochs;   // epochs left out as late
    RepeatedLine m_stStepsBack;    // steps back the engine saw itself
    double m_dLargestStepBack_s = 0.0; // the largest of them since their last line
};

// Stores a 260-byte extended ephemeris record (PRN 1-37) in the engine when
// its status byte or reference time differs from the record held.
void SetGpsExtEphem(CL_PVT* pEngine, const uint8_t* pucRecord);

// atan2(east, north) in [0, 2 pi); 0 when both are below 1e-10 in magnitude.
double AzimuthFromEnu(double dNorth, double dEast);

#endif
