// CL_PPSENGINE: the PPS timing engine. Once per whole second, after the
// single-point engine, it estimates the receiver clock against each system's
// time per signal and per dual-frequency combination, chooses one of them as
// the time reference (with learned inter-signal biases standing in when the
// configured signal fails), estimates the clock drift from Doppler and fills
// the clock record of the PPS output record. It works on a fixed, an
// averaged or a live position. A pure computation object: no files, no
// messages, nothing allocated per epoch.
#ifndef PVT_PPS_PPSENGINE_H
#define PVT_PPS_PPSENGINE_H

#include <cstdint>
#include <cstring>

#include "common/util/RepeatedLine.h"
#include "gnss/chan/ChannelMap.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"
#include "engines/pvt/pps/PPSDC.h"
#include "engines/pvt/pps/PpsRecords.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "gnss/time/GPSTime.h"
#include "gnss/trop/TropModel.h"

constexpr int PPS_CHANNELS = 70;
constexpr int PPS_SATS = 224;       // by SatIndex 0..223
constexpr int PPS_SYSTEMS = 4;      // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
constexpr int PPS_SLOTS = 3;
constexpr int PPS_DEBUG_SIZE = 2048;

// Position-source state bits.
constexpr uint32_t PPS_POS_AVERAGING = 0x1;
constexpr uint32_t PPS_POS_FIXED_ADOPTED = 0x20;
constexpr uint32_t PPS_POS_FIXED_ON_FAIL = 0x200;
constexpr uint32_t PPS_POS_DYNAMIC = 0x400;
constexpr uint32_t PPS_POS_DYNAMIC_VEL = 0x480;

// Quality flags of one frequency of an observation.
constexpr uint8_t PPS_Q_PHASE_BAD = 0x4;
constexpr uint8_t PPS_Q_CODE_BAD = 0x8;
constexpr uint8_t PPS_Q_LOCK_RESTART = 0x40;
constexpr uint8_t PPS_Q_FIRST = 0x80;

struct StPpsFreq_t {
    double dCode_m;
    double dPhase_cyc;
    double dDoppler_hz;
    float fCn0;
    uint8_t ucFlags;
    double dWavelength_m;
    float fCodeStd_m;
    float fPhaseStd_cyc;
    float fLock_s;
    uint32_t uiStatus;
};

struct StPpsObs_t {
    uint16_t usSatIndex;
    uint16_t usGloFreq;      // frequency number + 7; 0 for other systems
    double dElev_deg;
    double dAzim_deg;
    uint32_t uiGroup;
    StPpsFreq_t astFreq[PPS_SLOTS];
    uint32_t auiPresent[PPS_SLOTS];
};

struct StPpsObsList_t {
    uint16_t usWeek;
    double dSeconds;
    uint32_t uiCount;
    uint32_t uiSingleFreq;
    StPpsObs_t astObs[PPS_CHANNELS];
};

struct StPpsLockHistory_t {
    double adTime[PPS_SLOTS];
    double adLock[PPS_SLOTS];
    uint32_t auiStatus[PPS_SLOTS];
};

// Per-system counters of an epoch.
struct StPpsSysCount_t {
    uint16_t ausSlot[PPS_SLOTS];   // entries with the slot present
    uint16_t usReference;          // reference count
    uint16_t usPairMode;           // 0 none, 1 slot 0 with 1, 2 slot 0 with 2
    uint16_t usFirstTested;        // slot range tested for Doppler consistency
    uint16_t usLastTested;
    uint16_t usDriftSlot;
    uint16_t usChange;             // 0x10 pairing changed, 1 << slot single slot changed
    uint16_t usPair01;             // entries with slots 0 and 1
    uint16_t usPair02;             // entries with slots 0 and 2
    uint16_t ausTested[PPS_SLOTS];
    uint16_t ausDisagree[PPS_SLOTS];
};

// Geometry of one satellite of the measurement table.
struct StPpsGeometry_t {
    uint16_t usSatIndex;
    double adPos[3];
    double adVel[3];
    double adLos[3];       // receiver to satellite
    double dRange_m;
    double dTrop_m;
    double dIono_m;        // first frequency
    double dClock_m;
    double dClock2_m;
    double dTgd1_m;
    double dTgd2_m;
    uint8_t ucFnavOk;      // the third message flag of the satellite record
};

// Inter-signal bias record.
struct StPpsBias_t {
    uint16_t usWeek;
    double dSeconds;
    uint32_t uiFlags;      // bit 0 valid, 0x100 stale
    double dBias_m;
    double dVariance;
    double dAge_s;
    double dPrediction_m;
};

class CL_PPSENGINE
{
public:
    CL_PPSENGINE();
    virtual ~CL_PPSENGINE();
    CL_PPSENGINE(const CL_PPSENGINE&) = delete;
    CL_PPSENGINE& operator=(const CL_PPSENGINE&) = delete;

    // One whole second: 1 when there is no usable position, else 0. The
    // PPS output record is the caller's PPS_OUTPUT_RECORD_SIZE bytes.
    int ProcessEpoch(const StPvtResult_t* pstPvt, const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem,
                     uint8_t* pucPpsOut);
    void GetTimeResult(StPpsTimeResult_t* pstOut) const;
    // Latitude, longitude (deg), ellipsoidal height (m).
    void SetFixedPosition(const double* pdLatLonHgt);
    void ClearFixedPosition();
    void SetDynamicMode(int iWord);
    void SetTimeReference(int iSystem, int iFreqId, int iKind);
    int SetGpsIonoParams(const StIonoParams_t& stParams);
    // "$PPSDEBUG" sentence and the differential member's text into buf (room
    // bytes); returns the characters written.
    int DebugText(char* pcBuf, int iRoom);

    // Read access for the manager and tests.
    uint32_t PositionState() const { return m_uiPosState; }
    int FixedFlag() const { return m_iFixed; }
    int DynamicWord() const { return m_iDynamic; }
    int ConfiguredState() const { return m_iCfgState; }
    int ConfigValid() const { return m_iCfgValid; }
    int UtcOutput() const { return m_iUtcOutput; }
    int ConfiguredSystem() const { return m_iCfgSystem; }
    int ConfiguredFreqId() const { return m_iCfgFreqId; }
    uint32_t IonoAvailable() const { return m_uiIonoAvail; }
    double SolutionEpochs() const { return m_dSolEpochs; }
    const StPpsClockSolution_t& Selected() const { return m_stSelected; }
    const StPpsClockSolution_t& Drift() const { return m_stDrift; }
    const StPpsClockSolution_t& SingleBlock(int s, int slot) const { return m_astSingle[s][slot]; }
    const StPpsClockSolution_t& CombinedBlock(int s) const { return m_astCombined[s]; }
    const StPpsBias_t& PrimaryBias(int code) const { return m_astPrimaryBias[code]; }
    uint16_t HoldoverState() const { return m_usHoldover; }
    const CCoord& WorkPosition() const { return m_clWork; }
    const StPpsObsList_t& ObsList() const { return m_stList; }
    double CnMax(int ch, int slot) const { return m_afCnMax[ch][slot]; }
    int ChannelOf(unsigned q) const { return q < PPS_SATS ? m_stChanMap.aiSatToChan[q] : -1; }
    uint16_t UsableMask(unsigned q) const { return q < PPS_SATS ? m_ausUsable[q] : 0; }

private:
    // Epoch order, position and outputs.
    void ResetEpoch(uint8_t* pucOut);
    int SelectPosition(const StPvtResult_t& r);
    void WriteOutputs(uint8_t* pucOut);
    void ClearBiases();
    void Debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Measurement preparation.
    int ComputeSatellites(const StRangeEpoch_t& e);
    void ElevationAzimuth(StSatPos_t& sp) const;
    int BuildObsList(const StRangeObs_t* obs, uint32_t n);
    void SortObsList();
    void CountSignals();
    void UpdatePairing();
    void FlagObsQuality();
    void SmoothCodes();
    void TrackMaxCn0(double dt);
    void CheckFreqConsistency();
    void PickDriftSlot(int s);
    void ComputeAtmosphere();
    void BuildMeasurementTable();
    void ComputeLineOfSight();
    int PairedSlot(int s) const;

    // Clock estimators.
    int SolveClocks(uint16_t* pusMasks);
    int SolveSingleFreqClock(int s, int slot, StPpsClockSolution_t& out);
    int SolveCombinedClock(int s, StPpsClockSolution_t& out);
    double EphemerisVariance(unsigned q) const;
    double ObsWeight(unsigned q, int s, int slot, bool bCombined, double h) const;

    // Selection, biases, drift.
    void UpdateSignalBiases();
    void SelectTimeSolution(int iAttempted, const uint16_t* pusMasks);
    void UpdateHoldover();
    void PredictFromPrimary();
    void PredictFromSecondary();
    void FallbackSolution(const uint16_t* pusMasks);
    void CheckFinalSolution();
    void SolveDrift();
    int SolveSystemDrift(int s, int slot, StPpsClockSolution_t& out);
    void MergeDrift(const StPpsClockSolution_t& in);
    const StPpsClockSolution_t& PrimarySource(int code) const;
    const StPpsClockSolution_t& SecondarySource(int row) const;
    bool AvailabilityOk(int code) const;
    void AgeBias(StPpsBias_t& b, const StPpsClockSolution_t& src);
    void UpdateBias(StPpsBias_t& b, const StPpsClockSolution_t& src, double d, double e);

    // 1. Satellites of the epoch.
    StSatPos_t m_astSat[PPS_CHANNELS];
    int16_t m_asSatOf[PPS_SATS];
    int m_iSatCount;
    // 2. Configuration of the time reference and position source.
    int m_iCfgSystem;
    uint32_t m_uiPosState;
    double m_dAveDuration_s;
    double m_adAvePos[3];
    double m_adAveVar[3];
    double m_adVel[3];
    int m_iCfgFreqId;
    int m_iUtcOutput;
    int m_iCfgValid;
    int m_iCfgState;
    // 3. Smoother states by SatIndex.
    int32_t m_aiSmoothState[PPS_SATS];
    int32_t m_aiSmoothState2[PPS_SATS];
    int32_t m_aiDualRestart[PPS_SATS];
    // 4. Times.
    GPSTime m_stTime;
    GPSTime m_stPrevTime;
    bool m_bHavePrev;
    RepeatedLine m_stLateEpochs;   // epochs left out as late
    // 5. Positions.
    CCoord m_clFixed;
    CCoord m_clWork;
    double m_adWorkGeo[3];
    // 6.
    CEphemeris* m_pEphem;
    // 8.
    int m_iFixed;
    int m_iDynamic;
    int m_iTimeRefValid;
    uint8_t m_ucSatCount;
    int m_iIonoChanged;
    uint32_t m_uiIonoAvail;
    StIonoParams_t m_stGpsIono;
    StIonoParams_t m_stBdsIono;
    // 9.
    CNBTropModel m_clTrop;
    StPrnChannelMap_t m_stChanMap;
    // 10.
    StPpsObsList_t m_stList;
    StPpsLockHistory_t m_astLock[PPS_SATS];
    int m_iSmoothing;
    double m_dElevMask_deg;
    double m_adIono[PPS_CHANNELS];
    double m_adTrop[PPS_CHANNELS];
    double m_dDt_s;
    StPpsSysCount_t m_astCount[PPS_SYSTEMS];
    StPpsSysCount_t m_astPrevCount[PPS_SYSTEMS];
    uint32_t m_uiAvail;
    // 11. Measurement table.
    StPpsGeometry_t m_astGeo[PPS_CHANNELS];
    int16_t m_asGeoOf[PPS_SATS];
    int16_t m_asObsOf[PPS_SATS];
    int m_iGeoCount;
    // 12. Enable words.
    int m_aiSingleOn[PPS_SYSTEMS][PPS_SLOTS];
    int m_aiCombOn[PPS_SYSTEMS];
    int m_aiDriftOn[PPS_SYSTEMS][PPS_SLOTS];
    // 13. Clock solutions.
    StPpsClockSolution_t m_astSingle[PPS_SYSTEMS][PPS_SLOTS];
    StPpsClockSolution_t m_astCombined[PPS_SYSTEMS];
    StPpsClockSolution_t* m_pstCfgBlock;
    StPpsClockSolution_t m_stSchedCopy;
    StPpsClockSolution_t m_stSelected;
    StPpsClockSolution_t m_stDrift;
    StPpsBias_t m_astPrimaryBias[4];
    StPpsBias_t m_astSecondaryBias[4];
    // 14. Smoothing.
    int m_iCorrections;
    CL_L1CodeSmoother m_aclSmoother[2 * PPS_CHANNELS];
    StDualFreqSmoother_t m_astDual[PPS_CHANNELS];
    double m_adSmooth1[PPS_CHANNELS];
    double m_adSmooth2[PPS_CHANNELS];
    double m_adWeight1[PPS_CHANNELS];
    double m_adWeight2[PPS_CHANNELS];
    double m_adDual1[PPS_CHANNELS];
    double m_adDual2[PPS_CHANNELS];
    double m_adDualWeight[PPS_CHANNELS];
    int m_aiDualOk[PPS_CHANNELS];
    uint16_t m_ausUsable[PPS_SATS];
    uint16_t m_ausDoppler[PPS_SATS];
    // 15.
    double m_dSolEpochs;
    // 16.
    CPPSDC m_clDc;
    // 17.
    StPpsTimeResult_t m_stTimeResult;
    // 18. Selection state.
    int m_iHold;
    uint16_t m_usSigAvail;
    int m_iCfgSlot;
    int m_iCfgCode;
    int m_iBiasInit;
    StPpsClockSolution_t m_stSubstitute;
    int m_iSelSystem;
    int m_iSelFreq;
    uint16_t m_ausPriority[4];
    uint16_t m_usHoldover;
    // 19.
    float m_afCnMax[PPS_CHANNELS][PPS_SLOTS];
    int m_iDebugOn;
    char m_acDebug[PPS_DEBUG_SIZE];
    int m_iDebugLen;
};

#endif // PVT_PPS_PPSENGINE_H
