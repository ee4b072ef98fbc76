// CTDIFEngine: the time-differenced carrier engine. Once per epoch, after the
// single-point solution, it runs a six-state Kalman filter (CTDIFEKFilter) on
// between-satellite single differences of corrected pseudoranges, Doppler
// range rates and, once it has run without a break long enough, carrier
// phases differenced between consecutive epochs. It writes StTdifResult_t,
// whose two bodies are those of TDIFPOS and TDIFVEL.
//
// Doppler sign: the observation record of this system holds the Doppler as a
// range rate (positive when the satellite recedes), as the single-point
// engine and the replay device use it. The measurement models below are
// written for the opposite sign (positive when approaching), so the engine
// negates the Doppler once, when it regroups the observations.
#ifndef RELATIVE_TDIF_TDIFENGINE_H
#define RELATIVE_TDIF_TDIFENGINE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/chan/ChannelMap.h"
#include "gnss/coord/Coord.h"
#include "gnss/corr/DgpsCorrSet.h"
#include "gnss/dgps/DGPS.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/matrix/HdMatrix.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/sbas/sbas_correction.h"
#include "gnss/sollog/ArtkSolution.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "engines/relative/tdif/TdifEKFilter.h"
#include "engines/relative/tdif/TdifRecords.h"
#include "gnss/time/GPSTime.h"
#include "gnss/trop/TropModel.h"

constexpr uint32_t TDIF_MAX_ENTRIES = 70;  // satellites of one epoch
constexpr uint32_t TDIF_SLOTS = 3;

// One signal slot of a satellite.
struct StTdifSignal_t {
    double dPsr;           // m
    double dPhase;         // cycles, range sense
    double dDoppler;       // Hz, positive when approaching
    float fCn0;            // dB-Hz, truncated to a whole number
    uint32_t uiPad28;
    double dWavelength;    // m
    float fPsrSigma;
    float fPhaseSigma;
    float fLockTime;       // s
    uint32_t uiStatus;     // tracking status word
};
static_assert(sizeof(StTdifSignal_t) == 56, "StTdifSignal_t is 56 bytes");
static_assert(offsetof(StTdifSignal_t, dWavelength) == 32, "StTdifSignal_t layout");
static_assert(offsetof(StTdifSignal_t, fLockTime) == 48, "StTdifSignal_t layout");

struct StTdifObsEntry_t {
    uint16_t usSat;
    uint16_t usGloChannel;   // frequency channel + 7 as received; 0 for other systems
    uint32_t uiPad4;
    double dElevation;       // degrees (radians in a satellite record's copy)
    double dAzimuth;
    uint32_t uiSystem;       // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
    uint32_t uiPad28;
    StTdifSignal_t astSlot[TDIF_SLOTS];
    uint32_t auiValid[TDIF_SLOTS];
    uint32_t uiPad212;
};
static_assert(sizeof(StTdifObsEntry_t) == 216, "StTdifObsEntry_t is 216 bytes");
static_assert(offsetof(StTdifObsEntry_t, astSlot) == 32, "StTdifObsEntry_t layout");
static_assert(offsetof(StTdifObsEntry_t, auiValid) == 200, "StTdifObsEntry_t layout");

struct StTdifObsEpoch_t {
    uint16_t usWeek;
    uint8_t aucPad2[6];
    double dSeconds;
    uint32_t uiCount;
    uint8_t aucPad20[20];
    StTdifObsEntry_t astEntry[TDIF_MAX_ENTRIES];
};
static_assert(sizeof(StTdifObsEpoch_t) == 15160, "StTdifObsEpoch_t is 15160 bytes");
static_assert(offsetof(StTdifObsEpoch_t, astEntry) == 40, "StTdifObsEpoch_t layout");

// Usability word bits.
constexpr uint32_t TDIF_USE_DUAL01 = 0x10;
constexpr uint32_t TDIF_USE_DUAL02 = 0x20;
constexpr uint32_t TDIF_USE_DGPS = 0x100;
constexpr uint32_t TDIF_USE_SBAS = 0x200;

struct StTdifSatRecord_t {
    uint32_t auiWord[3];     // 0 code usable, 1 carrier continuous, 2 code with lock time
    uint32_t uiPrevFailed;   // 12: the previous epoch's position could not be recomputed
    uint32_t uiIode;         // 16
    uint32_t uiPad20;
    double adSatPos[3];      // 24
    double adSatVel[3];      // 48
    double dRange;           // 72
    double dTrop;            // 80
    double adIono[TDIF_SLOTS];  // 88
    double dClock_s;         // 112
    double dTgd1_s;          // 120
    double dTgd2_s;          // 128
    uint8_t aucPad136[8];
    double adLos[3];         // 144: (receiver - satellite) / range
    double adSbas[3];        // 168: orbit range, clock, fast correction
    double dSbasClock;       // 192: total SBAS term, or the system's mean
    StTdifObsEntry_t stEntry;  // 200: elevation and azimuth in radians
};
static_assert(sizeof(StTdifSatRecord_t) == 416, "StTdifSatRecord_t is 416 bytes");
static_assert(offsetof(StTdifSatRecord_t, adSatPos) == 24, "StTdifSatRecord_t layout");
static_assert(offsetof(StTdifSatRecord_t, dClock_s) == 112, "StTdifSatRecord_t layout");
static_assert(offsetof(StTdifSatRecord_t, adLos) == 144, "StTdifSatRecord_t layout");
static_assert(offsetof(StTdifSatRecord_t, dSbasClock) == 192, "StTdifSatRecord_t layout");
static_assert(offsetof(StTdifSatRecord_t, stEntry) == 200, "StTdifSatRecord_t layout");

// One epoch's satellite records. The table maps a satellite index to its
// record as position + 1 (0: none); positions stay valid when the block is
// copied whole, so the previous block needs no rebuilding.
struct StTdifEpochBlock_t {
    double dSeconds;
    uint16_t usWeek;
    uint16_t usCount;
    uint8_t aucPad12[4];
    double adRcv[3];         // 16: receiver ECEF
    uint8_t aucPad40[8];
    StTdifSatRecord_t astRec[TDIF_MAX_ENTRIES];  // 48
    uint32_t auiIndex[TDIF_MAX_SAT];             // 29168: by satellite index - 1
    uint8_t aucPad[4];

    StTdifSatRecord_t* Find(uint32_t uSat);
    const StTdifSatRecord_t* Find(uint32_t uSat) const;
};
static_assert(sizeof(StTdifEpochBlock_t) == 30064, "StTdifEpochBlock_t is 30064 bytes");
static_assert(offsetof(StTdifEpochBlock_t, astRec) == 48, "StTdifEpochBlock_t layout");
static_assert(offsetof(StTdifEpochBlock_t, auiIndex) == 29168, "StTdifEpochBlock_t layout");
static_assert(std::is_trivially_copyable<StTdifEpochBlock_t>::value, "copied whole");

// Per-system choice of signals for the epoch.
struct StTdifSignalPlan_t {
    uint32_t auiSingle[TDIF_SYSTEMS];      // 1 single frequency, 0 L1 + L5 mode
    uint32_t auiCodeSlot[TDIF_SYSTEMS];
    uint32_t auiCarrierSlot[TDIF_SYSTEMS];
    uint32_t auiCarrierMask[TDIF_SYSTEMS];
    uint32_t auiCodeMask[TDIF_SYSTEMS];
    uint32_t auiMode[TDIF_SYSTEMS];        // 0x10, 0x20 or 0
    uint32_t auiCount[TDIF_SYSTEMS];       // satellites on the chosen code slot
    uint32_t auiPrevSingle[TDIF_SYSTEMS];
};

// Second-difference continuity memory: per satellite the last three values
// of a series and a break flag, one reference satellite per system. A value
// recorded for a satellite of a system without reference makes it the
// reference; otherwise the satellite's second difference (new - 2 last +
// the one before) is compared with the reference's latest one and the break
// flag set when they differ by more than 0.1. No epoch step uses it.
struct StTdifSecondDiff_t {
    double adValue[TDIF_MAX_SAT];          // latest value, -1.0 before any
    double adSeries[TDIF_MAX_SAT][3];      // last, the one before, the one before that
    double adRefSecond[TDIF_SYSTEMS];      // the reference's latest second difference
    uint32_t auRef[TDIF_SYSTEMS];
    uint32_t auBreak[TDIF_MAX_SAT];

    void Reset();
    void Record(uint32_t uSat, double dValue);
    // 1 for a break, and for an index outside 1..223.
    uint32_t Break(uint32_t uSat) const;
};

// Update flag bits of an epoch.
constexpr uint32_t TDIF_UPD_CODE = 0x1;
constexpr uint32_t TDIF_UPD_CARRIER = 0x2;
constexpr uint32_t TDIF_UPD_ANCHOR_INIT = 0x4;
constexpr uint32_t TDIF_UPD_ANCHOR_REJECTED = 0x8;

class CTDIFEngine {
public:
    CTDIFEngine();
    virtual ~CTDIFEngine() = default;
    CTDIFEngine(const CTDIFEngine&) = delete;
    CTDIFEngine& operator=(const CTDIFEngine&) = delete;

    // The receiver's time went back (its owner saw the step at an epoch the
    // engine may not take): the engine starts again as when it sees the step
    // itself. Nothing when it has taken nothing yet.
    void TimeWentBack()
    {
        if (m_stPrevTime.usWeek != 0) RestartAfterTimeStepBack();
    }
    // Returns the status written to pstOut (0 computed, 1 not). Null epoch,
    // PVT result or output: nothing is computed, 1.
    uint32_t ProcessEpoch(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase,
                          const StDgpsCorrSet_t* pstCorr, SbasCorrectionStore* pSbas, const StPvtResult_t* pstPvt,
                          StTdifResult_t* pstOut, const StArtkSolution_t* pstRtk);
    // 1 when the record is held (taken now or already held), 0 when refused.
    int SetGpsIonoParams(const StIonoParams_t& stParams);
    int SetBdsIonoParams(const StIonoParams_t& stParams);
    void SetDgpsTimeout(double dSeconds);

    // Read access for the manager and tests.
    const StTdifResult_t& Result() const { return m_stResult; }
    const CTDIFEKFilter& Filter() const { return m_clFilter; }
    const StTdifEpochBlock_t& CurrentBlock() const { return m_stCur; }
    const StTdifObsEpoch_t& ObsEpoch() const { return m_stObs; }
    const StTdifSignalPlan_t& Plan() const { return m_stPlan; }
    const StTdifSatBook_t& Book() const { return m_stBook; }
    double ContinuityMs() const { return m_dContinuity_ms; }
    double QualityMs() const { return m_dQuality_ms; }
    double DivergenceMs() const { return m_dDivergence_ms; }
    double AgeLimit() const { return m_dAgeLimit_s; }
    double StaticDuration() const { return m_dStatic_s; }
    uint32_t IonoValid() const { return m_uiIonoValid; }
    const StIonoParams_t& GpsIono() const { return m_stGpsIono; }
    const StIonoParams_t& BdsIono() const { return m_stBdsIono; }
    const StDgpsCorrHolder_t& Corrections() const { return m_stCorr; }
    uint32_t LastUpdateFlags() const { return m_uiPrevFlags; }

    // Pure helpers of the models, exposed for their known answers.
    // Azimuth and elevation (rad) of a satellite from a receiver; 0 on failure.
    static int AzimuthElevation(const double adSat[3], const double adRcv[3], double* pdAz, double* pdEl);
    // Track over ground (degrees, clockwise from north) of a north/east pair.
    static double TrackDegrees(double dNorth, double dEast);
    // Signal slot (0..2) of a tracking status word for a system, -1 unused.
    static int SlotOfStatus(uint32_t uiStatus, int iSystem);
    // System number of a tracking status word, -1 unused.
    static int SystemOfStatus(uint32_t uiStatus);
    static double GroupDelayTerm(int iSystem, double dTgd1, double dTgd2, int iKind, int iSlotA, int iSlotB);
    static uint32_t SignalMaskBits(int iSystem, uint32_t uiMask);
    static double Wavelength(int iSystem, int iSlot);
    static double SquaredRatio(int iSystem, int iSlot);

    // Peak CN0 memory per channel of the engine's channel map: lowers every
    // value by 0.02 dB-Hz per second since the previous epoch, then raises
    // each current satellite's channel to its first-slot CN0. No epoch step
    // calls it.
    void UpdatePeakCn0();

    // Variance of a Doppler of the record's slot, against the previous
    // epoch's record of the satellite (a C/N0 fall lowers its weight).
    double DopplerVariance(const StTdifSatRecord_t& r, int iSlot) const;
    float PeakCn0(uint32_t uSat) const;
    StTdifSecondDiff_t& SecondDiffMemory() { return m_stSecondDiff; }

private:
    // The receiver's time went back (a baseband restarted, a recording
    // replayed again): everything the engine holds of the later time starts
    // again as in a fresh engine; the settings and broadcast parameters stay.
    void RestartAfterTimeStepBack();
    // Everything the epochs built, as at construction (the settings and the
    // broadcast parameters stay): the constructor and a step back call it.
    void ClearHistory();
    // Part of the epoch in processing order.
    int ComputeSatPositions(const StRangeEpoch_t& E, CEphemeris* pEphem, const StPvtResult_t& stPvt);
    void RecomputePreviousSatPositions(CEphemeris* pEphem);
    uint32_t BuildObsEpoch(const StRangeEpoch_t& E, CEphemeris* pEphem);
    void TakeDgpsCorrections(const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstCorr, CEphemeris* pEphem);
    int ComputeSbasCorrections(SbasCorrectionStore* pSbas, const StPvtResult_t& stPvt);
    void ScreenSbasCorrections();
    void CheckInitialisation(const StPvtResult_t& stPvt);
    void BuildEpochBlock();
    void ComputeIonoTropo(const StPvtResult_t& stPvt);
    void RecomputePreviousIono();
    void ScreenObservations();
    void SelectSignals();
    void TimeUpdate(const StPvtResult_t& stPvt);
    void SelectReferenceSats();
    void CountDifferential();
    int MeasurementUpdate();
    int BuildCodeDifferences();
    void PrescreenCodeResiduals(int iKind);
    int BuildDopplerDifferences();
    int CarrierUpdate();
    int BuildCarrierDifferences();
    void WriteResult(const StPvtResult_t* pstPvt, const StArtkSolution_t* pstRtk, StTdifResult_t* pstOut);
    void ComputeDop();
    void CheckConsistency(const StPvtResult_t& stPvt, const StArtkSolution_t* pstRtk, StTdifResult_t* pstOut);

    // Models.
    double KlobucharFor(int iSystem, double dLat, double dLon, double dEl, double dAz, double* pdRefLambda) const;
    double CodeVariance(const StTdifSatRecord_t& r, bool bDual, int iSlotA, int iSlotB) const;
    double SatelliteVariance(const StTdifSatRecord_t& r) const;
    double CarrierVariance(const StTdifSatRecord_t& r, int iSlot, bool bDual) const;
    double AccuracyValue(const StTdifSatRecord_t& r) const;
    double CodeTerm(const StTdifSatRecord_t& r, int iSys, uint32_t uiMask, bool bDiff) const;
    bool CarrierTerm(const StTdifSatRecord_t& r, int iSys, bool bDual, int iSlot, double* pdTerm) const;
    void RemoveRow(uint32_t uRow, int iKind);
    void FillSharedCovariance(const uint32_t* puiRowSys, const double* pdRefVar, const double* pdOwnVar, uint32_t n);
    void RotationNeu(double dLat, double dLon);
    bool HasCurrentPosition(uint32_t uSat) const { return uSat >= 1 && uSat <= TDIF_MAX_SAT && m_aiSatPos[uSat - 1] != 0; }
    const StSatPos_t* SatPosOf(uint32_t uSat) const;
    bool HasValidCorrection(uint32_t uSat);

    CTDIFEKFilter m_clFilter;
    StTdifObsEpoch_t m_stObs;
    StTdifEpochBlock_t m_stCur;
    StTdifEpochBlock_t m_stPrev;
    StTdifSatBook_t m_stBook;
    StTdifSatBook_t m_stPrevBook;
    StTdifSignalPlan_t m_stPlan;
    StTdifResult_t m_stResult;

    GPSTime m_stTime;
    GPSTime m_stPrevTime;
    double m_dInterval_ms = 0.0;
    double m_dQuality_ms = 0.0;
    double m_dContinuity_ms = 0.0;
    double m_dAgeLimit_s = 300.0;
    double m_dAgeLimitConfig_s = 300.0;
    bool m_bContinuityLimit = false;
    bool m_bAnchor = false;
    double m_dDivergence_ms = 0.0;
    double m_dStatic_s = 0.0;
    bool m_bDiffMode = false;
    bool m_bPrevDiffMode = false;
    bool m_bSbasInUse = false;
    bool m_abSbasSys[TDIF_SYSTEMS] = {false, false, false, false};
    bool m_bSbasUsable = false;
    bool m_bPredictFailed = false;
    uint32_t m_uiFlags = 0;
    uint32_t m_uiPrevFlags = 0;
    uint32_t m_uiTracked = 0;
    uint32_t m_uiCodeDiffs = 0;
    uint32_t m_uiCarrierDiffs = 0;
    uint16_t m_usSignalMask = 0;
    double m_adPosVarDiag[3] = {0.0, 0.0, 0.0};

    // Receiver state taken over from the single-point solution or written
    // by the engine.
    double m_adPos[3] = {0.0, 0.0, 0.0};
    double m_adVel[3] = {0.0, 0.0, 0.0};
    double m_adLlh[3] = {0.0, 0.0, 0.0};
    double m_adPrevEnu[3] = {0.0, 0.0, 0.0};  // previous output east, north, up

    StIonoParams_t m_stGpsIono;
    StIonoParams_t m_stBdsIono;
    uint32_t m_uiIonoValid = 0;   // bit 0 GPS, bit 1 BDS
    StStationBlock_t m_stStation;
    StDgpsCorrHolder_t m_stCorr;
    bool m_bOwnCorr = false;      // the set was last filled by the embedded generator
    CDGPS m_clDgps;
    CNBTropModel m_clTrop;
    double m_dZhd_m = 0.0;
    double m_dZwd_m = 0.0;

    StSatPos_t m_astSatPos[TDIF_MAX_ENTRIES];
    uint32_t m_aiSatPos[TDIF_MAX_SAT];      // position + 1 by satellite index - 1
    uint32_t m_uSatPosCount = 0;
    StSatCorrection_t m_astSbas[TDIF_MAX_SAT];
    double m_adSbasMean[TDIF_SYSTEMS] = {0.0, 0.0, 0.0, 0.0};
    double m_adElevMask_deg[TDIF_SYSTEMS] = {5.0, 5.0, 5.0, 5.0};
    CEphemeris* m_pEphem = nullptr;
    SbasCorrectionStore* m_pSbas = nullptr;

    // Work matrices sized once: the DOP normal matrix and its inverse, the
    // single-point covariances handed to the filter.
    HdMatrix m_Dop;
    HdMatrix m_DopInv;
    HdMatrix m_PosCov;
    HdMatrix m_VelCov;
    float m_afPeakCn0[PRN_MAP_CHANNELS];   // by channel of the channel map
    StTdifSecondDiff_t m_stSecondDiff;
    HdMatrix m_H;   // n x 6
    HdMatrix m_R;   // n x n
    HdVector m_z;   // n
    uint32_t m_auiRowSat[TDIF_MAX_MEAS];
    double m_adRot[9];   // ECEF to north, east, up, row by row
    uint32_t m_auiCopy[3][TDIF_MAX_SAT];   // usability words by satellite index - 1
    uint32_t m_auiDiffMask[TDIF_SYSTEMS] = {0, 0, 0, 0};   // masks of the code differences

    StPrnChannelMap_t m_stChanMap;
};

#endif // RELATIVE_TDIF_TDIFENGINE_H
