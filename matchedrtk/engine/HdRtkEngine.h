// One complete RTK engine: the double-difference Kalman filter of
// HdKalmanFilter driven once per matched base/rover epoch, with the epoch
// records, satellite geometry, atmosphere models, slip sets, reference
// choice, measurement updates, ambiguity resolution, quality checks and the
// solution area.
//
// Satellites are flag positions (satellite index - 1), systems 0 GPS,
// 1 GLONASS, 2 Galileo, 3 BDS, frequency slots 0..2.
#ifndef MATCHEDRTK_ENGINE_HDRTKENGINE_H
#define MATCHEDRTK_ENGINE_HDRTKENGINE_H

#include <cstddef>
#include <cstdint>

#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "matchedrtk/engine/HdBaseline.h"
#include "matchedrtk/engine/HdFixHistory.h"
#include "matchedrtk/engine/HdIono.h"
#include "matchedrtk/engine/HdKalmanFilter.h"
#include "matchedrtk/engine/HdSlipDetector.h"
#include "matchedrtk/engine/HdSupport.h"

// Satellite positions of one observation position, the same position in the
// base and the rover list. Clocks in metres.
struct StSatPosRec_t {
    uint16_t usSatIndex;
    uint8_t aucReserved[6];
    double adBasePos[3];
    double adRoverPos[3];
    double adBaseVel[3];
    double adRoverVel[3];
    double dBaseClock_m;
    double dRoverClock_m;
    double dRoverClock2_m;  // not read by the engine
    double dRoverElev_rad;  // not read by the engine
};
static_assert(sizeof(StSatPosRec_t) == 136, "satellite position entry is 136 bytes");
static_assert(offsetof(StSatPosRec_t, adBasePos) == 8, "StSatPosRec_t layout");
static_assert(offsetof(StSatPosRec_t, dBaseClock_m) == 104, "StSatPosRec_t layout");

// Block of satellite positions handed to ProcessEpoch: a count and one entry
// per observation position.
struct StSatPosBlock_t {
    uint32_t uCount;
    uint8_t aucReserved[4];
    StSatPosRec_t astSat[OBS_LIST_ENTRIES];
};

// Geometry of one satellite at one receiver. After FormSingleDifferences the
// rover's records hold rover minus base in range, clock, tropo and iono.
struct HdSatGeom {
    double pos[3] = {0.0, 0.0, 0.0};
    double vel[3] = {0.0, 0.0, 0.0};
    double range = 0.0;  // m
    double clock = 0.0;  // m
    double tropo = 0.0;  // m
    double iono = 0.0;   // m, slot 0
    HdCoord los;         // receiver to satellite, unit
};

// One receiver epoch as the engine keeps it. The observation list is held as
// received (with elevation and azimuth overwritten in radians by the
// geometry); the satellite-position block is turned into the receiver's
// channel table here, which the base-coordinate and baseline initialisation
// read. That is the one way those read satellite positions.
struct HdEpochData {
    uint16_t week = 0;
    double sow = 0.0;
    uint32_t count = 0;
    uint32_t singleFreq = 0;
    float idle = 0.0f;
    StObsList_t list;
    HdSatGeom geom[OBS_LIST_ENTRIES];
    int8_t obsOf[HD_SAT_FLAGS];  // observation position by flag, -1 none
    StChannelTable_t sats;
    HdBitSet outlierSets[HD_SLOTS];

    StSatObs_t* Obs(int s) { return obsOf[s] >= 0 ? &list.astSat[obsOf[s]] : nullptr; }
    const StSatObs_t* Obs(int s) const { return obsOf[s] >= 0 ? &list.astSat[obsOf[s]] : nullptr; }
    HdSatGeom* Geom(int s) { return obsOf[s] >= 0 ? &geom[obsOf[s]] : nullptr; }
    const HdSatGeom* Geom(int s) const { return obsOf[s] >= 0 ? &geom[obsOf[s]] : nullptr; }
    HdEpochView View() const { return HdEpochView{&list, &sats}; }
};

// ProcessEpoch result bits.
enum ERtkEpochResult : int32_t {
    RTK_EPOCH_PROCESSED = 0x01,
    RTK_EPOCH_GAP_RESET = 0x02,
    RTK_EPOCH_CHECK_RESET = 0x04,
    RTK_EPOCH_FIXED = 0x08,
    RTK_EPOCH_IONO_WINDOW = 0x10,
};

// Reset type flags: 1, 2 and 4 are bits; 8 and 16 whole values.
enum ERtkResetType_t : int32_t {
    RTK_RESET_AMBIGUITIES = 1,
    RTK_RESET_IONO_TROPO = 2,
    RTK_RESET_SOFT = 4,
    RTK_RESET_KALMAN = 8,
    RTK_RESET_WHOLE = 16,
};

constexpr int RTK_RESET_CAUSES = 12;
extern const char* const ResetCauseText[RTK_RESET_CAUSES];

// Base station as handed to SetBaseStation.
struct HdBaseStationRec {
    HdCoord ecef;
    HdCoord offset;       // antenna offset, local frame
    char label[5];
    EBaseRecvType_t recvType;
};

// Per-satellite entry of the solution area.
struct HdSolutionSat {
    int32_t azimDeg = 0;
    int32_t elevDeg = 0;
    uint8_t used[2] = {0, 0};
    uint8_t tracked = 0;
    double snr = 0.0;
};

// Solution area written each processed epoch.
struct HdRtkSolution {
    uint8_t computed = 0;
    int32_t quality = 0;
    int32_t resetFlags = 0;
    int32_t resetCause = 0;
    uint16_t roverWeek = 0;
    uint32_t roverWord20 = 0;
    uint32_t epochCount = 0;
    uint32_t timeMs = 0;
    double latDegMin = 0;
    double lonDegMin = 0;
    double height = 0;
    double baseEcef[3] = {};
    double posSigma[3] = {};
    double localBaseline[3] = {};  // north, east, up
    double baselineLength = 0;
    double localSigma[5] = {};     // north, east, horizontal, up, 3D
    double covScale = 0;
    double horSpeed = 0;
    double upSpeed = 0;
    double direction_deg = 0;
    double pdop = 0;
    double hdop = 0;
    double vdop = 0;
    uint8_t fixedCount[HD_SLOTS] = {};
    uint8_t stateCount[HD_SLOTS] = {};
    double ratio = 0;
    double smoothedRatio = 0;
    double ratioThreshold = 0;
    HdBlockStats blockStats[24];
    HdSolutionSat sats[HD_SAT_FLAGS];
};

class HdRtkEngine : public HdKalmanFilter {
public:
    HdRtkEngine();
    ~HdRtkEngine() override;

    // --- per epoch -------------------------------------------------------
    int ProcessEpoch(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                     const HdExtVelocity& velocity);

    // --- setters ---------------------------------------------------------
    void RequestReset(int flags, int cause);
    int SetBaseStation(const HdBaseStationRec& rec);
    // The same station at another place while its epochs go on (a moving
    // base sends where it is with each): the coordinate follows it and the
    // baseline state steps back by as much, so the rover keeps its place and
    // the filter with its ambiguities stands.
    void MoveBaseStation(const HdCoord& ecef);
    void SetKnownBaseline(const HdStation& rover);
    void SetOptions(const HdKfOptions& options, const HdCoord& antennaOffset);
    void SetIonoParams(const double* coefficients);
    void SetGloSdReference(int flag);
    void SetFixMode(int flag);
    void EnableSystem(int system, int flag);
    void SetDynamics(int value);
    void SetReferenceSatellites(const int* sats);
    void SetBaseRingMode(int mode);
    void SetNetworkMode(int value) { m_Options.networkRtk = value; }
    void SetLongBaselineMode(int flag) { m_Options.longBaselineMode = static_cast<uint8_t>(flag != 0); }
    void SetReliability(int level);
    void SetOutputSelector(uint32_t word) { m_OutputSelector = word; }

    // --- resets, references, checks --------------------------------------
    void Reset(int flags, int cause);
    // Everything the epochs built, back to a new engine's (the options and
    // the base station given stay): what the constructor and a whole RTK
    // reset (the reset command, a step back of time, a new station) call.
    void ResetHistory();
    int SelectReference(const HdBitSet& candidates, const HdBitSet& avoid, int system) const;
    HdBitSet LimitSatellites(const HdBitSet& S) const;
    int CheckPostfitResiduals(const HdBlockStats& stats, int system, int slot);
    bool CheckFixedAmbiguities();
    void EstimateGloSdClock(const HdBitSet* codeSets);
    void UpdateGloSdReference(int ref, const HdBitSet* phaseSets);
    int DropLargeIonoStates();
    void UpdateIonoScale();

    // --- models ----------------------------------------------------------
    static double TroposphereDelay(int model, double elev_rad, double height_m, double T0_degC,
                                   double P0_hPa, double RH_pct);
    static void StandardAtmosphere(double height_m, double T0_degC, double P0_hPa, double RH_pct,
                                   double* P_hPa, double* T_degC, double* e_hPa);
    // TroposphereDelay in the standard atmosphere at the height, given (a
    // valid model, finite elevation and height).
    static double TroposphereDelayIn(int model, double elev_rad, double height_m, double P_hPa, double T_degC,
                                     double e_hPa);
    static double KlobucharDelay(uint32_t towMs, const double* alpha, const double* beta, double lat_sc,
                                 double lon_sc, double elev_sc, double azim_sc);
    void ApplyIonoModel(HdEpochData& epoch, const HdCoord& geodetic, const HdBitSet& S);
    // Zenith-and-mapping troposphere after UNB3 (m); 0 for a result that is
    // not finite, negative or above 100 m.
    static double Unb3Delay(double lat_deg, double h_m, int doy, double elev_rad);
    static int DayOfYear(uint16_t week, double sow);

    // --- measurement preparation -----------------------------------------
    HdBitSet LoadEpoch(const StObsList_t& list, HdEpochData& rec, const StSatPosBlock_t& positions,
                       int receiver);
    HdBitSet BuildFlaggedSet(const HdBitSet& S, const HdEpochData& rec, int slot) const;
    HdBitSet BuildMissingSet(const HdBitSet& S, const HdEpochData& rec, int slot) const;
    HdBitSet BuildSnrCodeSet(const HdBitSet& S, const HdEpochData& rec, int system, int slot,
                             int isBase) const;
    HdBitSet BuildSnrPhaseSet(const HdBitSet& S, const HdEpochData& rec, int system, int slot,
                              int isBase) const;
    void BuildSnrSets(const HdBitSet& C, HdBitSet* codeSets, HdBitSet* phaseSets) const;
    int UpdateSnrTemplates(const HdEpochData& rec);
    void ComputeGeometry(const HdBitSet& S, const HdCoord& station, HdEpochData& rec);
    static double ElevationAngle(const HdCoord& receiver, const double* sat);
    static double AzimuthAngle(const HdCoord& receiver, const double* sat);
    HdCoord RoverPosition() const;
    double ComputeDop(const HdEpochData& rec, const HdBitSet& S, const HdMatrix& R, double* vdop,
                      double* hdop) const;
    int FormSingleDifferences(const HdBitSet& C, const HdEpochData& base, HdEpochData& rover,
                              const HdBitSet& codeSet);
    // member 1..6
    HdBitSet DetectSlips(int member, const HdBitSet& S, const HdEpochData& rec);
    HdBitSet BuildDdBlock(HdMeasBlock& block, int ref, const HdBitSet& S, double (*los)[3],
                          double* tropo, float* ionoAmp, const HdBitSet& deweight);
    void DdMeasurementNoise(int ref, const HdBitSet& set, HdMatrix& M, const HdBitSet& deweight,
                            int system, int type, int slot, const double* dWord) const;
    void PruneAmbiguities(const HdBitSet* phaseSets);
    void PruneIonoStates(const HdBitSet& S);
    static HdBitSet SystemSubset(const HdBitSet& S, int system);

    // --- solution --------------------------------------------------------
    void FillSolution();
    int ClassifySolution() const;
    void ScaleCovarianceByAge(HdRtkSolution& sol) const;

    uint32_t m_OutputSelector = 0;
    HdStation* m_RoverPos;
    HdEpochData m_BaseEpoch;
    HdEpochData m_RoverEpoch;
    HdIonoFilter m_IonoFilter;
    HdBlockStats m_BlockStats[24];
    HdRatioFilter* m_PostfitFilterOf[HD_SYSTEMS][HD_SLOTS];
    HdSnrTmplt m_SnrTmpltA;
    HdSnrTmplt m_SnrTmpltB;
    HdRatioFilter m_PostfitFilters[11];
    double m_LastPosSigma = 9999.0;
    struct {
        uint8_t valid;
        double value;
    } m_GloSdClock[2] = {};
    HdTimer m_DeadReckonTimer;
    uint8_t m_DeadReckonArmed = 0;
    HdRtkSolution m_Solution;
    uint8_t m_ResetMarker[2] = {0, 0};
    int32_t m_ResetFlags = 0;
    int32_t m_ResetCause = 0;
    uint32_t m_BaseCount = 0;
    uint32_t m_RoverCount = 0;
    int32_t m_IonoParamCalls = 0;
    HdGeometry m_Geom;

private:
    int ProcessEpochBody(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos);
    // Stages of ProcessEpochBody, in their order.
    bool AcceptEpochTimes(const StObsList_t& base, const StObsList_t& rover);
    bool LoadCommonSatellites(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                              HdBitSet& C);
    void StampEpoch(const StObsList_t& rover);
    int CheckPredictionGap(int* predFlag);
    bool SettleBaseAndBaseline(const HdBitSet& C);
    void BuildSlipSets(const HdBitSet& C, HdBitSet* slip);
    void PredictFilter(const HdMatrix& rot, const HdBitSet* slip);
    void PrepareRoverGeometry(const HdBitSet& C);
    void FormObservations(const HdBitSet& C);
    void HandleCycleSlips();
    void ChooseReferences(const HdBitSet& C);
    HdBitSet FindUsableAndStrong();
    void LimitSatelliteBudget(const HdBitSet& E);
    bool EnoughData(const HdBitSet& C) const;
    bool UpdateMeasurements(const HdBitSet& C, HdBitSet& U);
    void FinishUpdates(const HdMatrix& rot, const HdBitSet& U, double* pdop, double* hdop, double* vdop);
    bool CheckPositionHealth();
    int TryAmbiguityFix(const HdMatrix& rot, double pdop, bool checkReset);
    bool CheckResiduals();
    void FillEpochSolution(const HdBitSet& C, const StObsList_t& rover, double pdop, double hdop, double vdop,
                           int result);
    void StoreIonoMemory();
    void ResetSteps(int flags, int cause);
    const HdBitSet& SysMask(int system) const;
    double SnrFactor(int sat, int slot) const;
    void FillSatTable(const HdBitSet& C);
    void OrderSystems(const HdBitSet& C, int* order) const;
    int UpdateSystemBlock(HdMeasBlock* block, int sys, const HdBitSet& S, const HdBitSet& deweight,
                          HdBitSet& used);

public:
    // Epoch state shared by the steps of ProcessEpoch.
    HdBitSet m_Flagged[HD_SLOTS];
    HdBitSet m_FlaggedAll;
    HdBitSet m_Detected;
    HdBitSet m_DetectedAmb;
    HdBitSet m_CodeSets[HD_SLOTS];
    HdBitSet m_PhaseSets[HD_SLOTS];
    HdBitSet m_Common;
    HdBitSet m_SysMasks[HD_SYSTEMS];
    int m_Overrun = 0;
    double m_Los[HD_BLOCK_MAX_SATS][3];
    double m_TropoRows[HD_BLOCK_MAX_SATS];
    float m_IonoAmp[HD_SAT_FLAGS];
    HdMatrix m_Noise;
    // The 4 x 4 normal matrix of ComputeDop, kept between epochs.
    mutable HdMatrix m_DopWork{4, 4, 16};
};

#endif
