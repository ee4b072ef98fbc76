// Double-differenced code and carrier-phase Kalman filter of the RTK engine:
// the options record, the 22 measurement blocks, the time update with its
// process noise, the measurement update of one block, the ageing and removal
// of states, the known-baseline-length constraint and the stop-and-go test.
//
// Satellite arguments are flag positions (satellite index - 1), slots 0..2,
// systems 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS.
#ifndef MATCHEDRTK_ENGINE_HDKALMANFILTER_H
#define MATCHEDRTK_ENGINE_HDKALMANFILTER_H

#include <cstdint>
#include <vector>

#include "gnss/chan/EpochRec.h"
#include "matchedrtk/engine/HdARSearch.h"
#include "matchedrtk/engine/HdBaseline.h"
#include "matchedrtk/engine/HdFixHistory.h"
#include "matchedrtk/engine/HdGeometry.h"
#include "matchedrtk/engine/HdMeasBlock.h"
#include "matchedrtk/engine/HdSlipDetector.h"
#include "matchedrtk/engine/HdStateSpace.h"
#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

// External velocity handed to the filter each epoch.
struct HdExtVelocity {
    double v[3];
    int16_t valid;
    int16_t second;
    uint8_t spare[4];
};

struct HdAxisInitSigma {
    double posInitSigma;  // m
    double velInitSigma;  // m/s
};

// Options of one engine. Unnamed parameters are read by the engine's other
// stages; they are kept in their place in the record.
struct HdKfOptions {
    double params0[5];
    uint8_t unset0[32];
    double params1[8];
    uint8_t unset1[32];
    double params2[3];
    double codeVariance[HD_SYSTEMS][HD_SLOTS];   // m^2
    double phaseVariance[HD_SYSTEMS][HD_SLOTS];  // cycles^2
    double distIonoFactor;
    double distGeomFactor;
    HdAxisInitSigma axis[3];
    double tropoSigmaScale;
    double param3;
    double ambInitSigma;
    double param4;
    double gloBiasSigma;  // m
    double staticNoiseH;
    double staticNoiseV;
    double kinNoiseH;
    double kinNoiseV;
    double tropoTau;  // s
    double tropoNoise;
    double ionoTau;  // s
    double ionoNoise;
    double params5[3];
    double gloBiasNoise;
    double maxPostfitCycles;
    int32_t maxPredictionMs;
    double maxPosSigma;   // m
    double maxSigmaJump;  // m
    int32_t ambAgeLimit;    // s
    int32_t ionoAgeLimit;   // s
    int32_t tropoAgeLimit;  // s
    int32_t param6;
    int32_t gloBiasAgeLimit;  // s
    int32_t skipRowFirst;
    int32_t isolationLimit;
    uint8_t unset2[4];
    double isolationScale;
    uint8_t staticMode;
    uint8_t relaxedMode;
    uint8_t longBaselineMode;
    uint8_t stopAndGo;
    uint8_t flag0;
    uint8_t codeEnabled[HD_SYSTEMS][HD_SLOTS];
    uint8_t phaseEnabled[HD_SYSTEMS][HD_SLOTS];
    uint8_t ionoEstimation;
    uint8_t tropoEstimation;
    uint8_t flag1;
    uint8_t elevWeighting;
    uint8_t snrWeighting;
    uint8_t ionoMemoryEnabled;
    uint8_t baseCoordMode;
    uint8_t autoDynamics;
    uint8_t slipOnFlagged;
    uint8_t excludedSats[HD_SAT_FLAGS];
    uint8_t refExcludedSats[HD_SAT_FLAGS];
    int32_t elevMask;  // degrees
    int32_t param7;
    int32_t snrMask[HD_SLOTS];  // dB-Hz
    int32_t param8;
    int32_t ionoCheckWindow;  // s
    int32_t baseInitMinSats;
    uint8_t flag2;
    uint8_t checkEngineEnabled;
    int32_t ionoCorrelationModel;
    int32_t reliabilityLevel;
    int32_t arState;
    int32_t maxArPdop;
    double arMaxPosSigma;
    double param9;
    int32_t param10;
    int32_t arMinSats;
    int32_t knownBaselineCandidates;
    uint32_t maxArBaselineKm;
    uint32_t ionoBaselineKm;
    int32_t params11[3];
    double params12[2];
    double surfaceTemp_degC;
    double surfacePressure_hPa;
    double surfaceHumidity;
    int32_t tropoModel;
    int32_t ionoModel;
    uint8_t ionoFilterScaling;
    uint8_t noArBaselineLimit;
    uint8_t unset3[38];
    uint8_t knownBaselineMode;
    uint8_t unset4[7];
    double knownBaselineLength;  // m
    double knownBaselineSigma;   // m
    int32_t knownBaselineMaxAngle;  // degrees
    uint8_t unset5[4];
    double knownBaselineSigmaScale;
    double knownBaselineLengthRatio;
    double klobAlpha[4];
    double klobBeta[4];
    uint8_t unset6[44];
    uint8_t klobValid;
    uint8_t fixedDynamicsNoise;
    uint8_t unset7[7];
    HdExtVelocity extVelocity;
    double ionoNoiseScale;
    double ionoNoiseScale2;
    double ionoLatitude;
    double ionoLocalTime;
    int32_t networkRtk;
    uint8_t gloSdRefMode;
    uint8_t fixMode;
    int32_t fixedRefSat[HD_SYSTEMS];
    uint8_t wlFixed;
    uint8_t ewlFixed;
    int32_t m_ConvergeCount;
    int32_t m_SatBudgetCut;

    void SetDefaults();
};

// What the engine passes along with a loaded block: line-of-sight rows and
// troposphere mapping per member of the block's satellite set (in order), the
// epoch geometry and ionosphere magnitudes used when ionosphere states are
// created, the ionosphere zenith value, and the satellites flagged by the
// slip and quality checks.
struct HdBlockInput {
    const double (*los)[3] = nullptr;
    const double* tropoMap = nullptr;
    const HdGeometry* geom = nullptr;
    const float* ionoAmp = nullptr;  // by flag position
    double ionoZenith = 0.0;
    const HdBitSet* warning = nullptr;
};

// Statistics of one block as BlockRms writes them.
struct HdBlockStats {
    HdBlockResiduals residuals;
    double rms = 0.0;
};

// What one integer search hands back besides the fixed state: integers,
// float covariance and values of the searched ambiguities, the position rows
// of their cross covariance, the gain from ambiguities to position and the
// float-minus-fixed position.
struct HdArRecord {
    HdArRecord();
    HdVector fixed;
    HdMatrix Qa;
    HdVector a;
    HdMatrix Qpa;
    HdMatrix Gp;
    double dpos[3] = {0.0, 0.0, 0.0};
    // Searched ambiguities in order: slot and flag position.
    uint32_t n = 0;
    uint8_t slot[64];
    uint8_t sat[64];
};

// Single-difference reference record of GLONASS.
struct HdGloSdRef {
    uint8_t refSat = HD_NO_SAT;
    uint8_t valid = 0;
    HdRatioFilter filter;
};

class HdKalmanFilter : public HdStateSpace {
public:
    HdKalmanFilter();
    ~HdKalmanFilter() override;

    int Predict(const HdMatrix& rot, const HdBitSet* slips);
    // blk must be loaded with the members of S in order.
    int UpdateBlock(HdMeasBlock& blk, HdBitSet& S, const HdBlockInput& in);
    void UpdateAllBlockResiduals(HdKalmanGain& gain);
    // stats: 12 code blocks then 12 phase blocks, [system][slot] order.
    void BlockRms(const uint8_t* codeFlags, const uint8_t* phaseFlags, HdBlockStats* stats) const;
    bool ApplyKnownBaselineLength();
    bool ChangeReference(int system, int sat);
    void RemoveStaleStates();
    void UpdateVelocityStates(const HdMatrix& rot);
    // Resets the state space by the same flags, then the filter's records.
    void ResetFilter(int flags, int soft = 0);
    // Everything the epochs built, back to the constructed filter (the
    // options, the base station, its receiver type and the base-ring mode
    // stay). The constructor calls it; so does the engine's whole reset.
    void ResetHistory();
    int SetBaseRecvType(EBaseRecvType_t type);
    void SetSatAngles(int sat, double elev_rad, double azim_rad);
    int LowElevationSats(const HdBitSet& S, int* out) const;
    double ElevationWeight(int type, int sat) const;
    int CountAmbiguities(uint8_t* fixed, uint8_t* states) const;
    // Filter position from a known baseline and its covariance (ResetAfterInit)
    // or from a computed one with the initial sigmas rotated from the rover's
    // local frame (ResetAfterInit2); both mark the filter initialised.
    int ResetAfterInit(const HdStation& base, const HdBaseline& baseline);
    int ResetAfterInit2(const HdStation& base, const HdBaseline& baseline);
    // Takes a base coordinate as the filter's previous one; the distance it
    // moved from the previous one goes to m_BaseShift (0 for the first).
    void SetPreviousBaseCoord(const HdCoord& ecef);
    int InitialArcCount() const { return m_BaseRingMode == 1 ? 1 : 2; }
    int IonoStatesWithin(const HdBitSet& S) const;
    double BlockNoiseScale(int n, double a) const;
    static int TypeSystemAlt(int type);
    static int TypeSlotAlt(int type);
    int DetectStopAndGo(int type, const HdBitSet& S, const HdVector& v);
    int StopAndGoSwitch();
    int TakeStopAndGoMoving();
    int CorrelateBlocks(HdMeasBlock& first, HdMeasBlock& second);
    HdMeasBlock* PhaseBlock(int system, int slot);
    HdMeasBlock* CodeBlock(int system, int slot);
    const HdMeasBlock* PhaseBlock(int system, int slot) const;
    const HdMeasBlock* CodeBlock(int system, int slot) const;
    void PhaseSatellites(HdBitSet& out, int slot) const;
    void CodeSatellites(HdBitSet& out, int slot) const;
    void AllPhaseSatellites(HdBitSet& out) const;
    void AllCodeSatellites(HdBitSet& out) const;
    HdMeasBlock* BlockByType(int type);
    double BaselineLength() const;

    uint32_t m_EpochCount = 0;
    HdMeasBlock* m_PhaseBlocks[HD_SYSTEMS][HD_SLOTS];
    HdMeasBlock* m_CodeBlocks[HD_SYSTEMS][HD_SLOTS];
    HdMeasBlock m_Blocks[HD_MEAS_TYPES];
    HdTimer m_GloBiasTimer;
    HdTimer m_Timer180a;
    HdTimer m_Timer180b;
    HdTimer m_TropoTimer;
    HdSatAgeing m_AmbAgeing[HD_SLOTS];
    HdFixHistory m_FixHistory;
    HdRatioFilter m_RatioFilter;
    uint8_t m_StopAndGoMoving = 0;
    int32_t m_ArcCount = 0;
    int32_t m_FixCount = 0;
    uint8_t m_BaselineInitDone = 0;
    HdSlipDetector m_SlipDetectors[6];
    HdTimer m_BlockTimers[HD_MEAS_TYPES];
    double m_SinElev[HD_SAT_FLAGS];
    double m_ElevDeg[HD_SAT_FLAGS];
    double m_AzimDeg[HD_SAT_FLAGS];
    double m_BaseCoord[3] = {0.0, 0.0, 0.0};
    HdBitSet m_StrongSats[HD_SLOTS + 1];
    HdTimer m_RatioTestTimer;
    HdGloSdRef m_GloSdRef[3];
    double m_SatWavelength[HD_SAT_FLAGS][HD_SLOTS];
    int32_t m_GloChannel[HD_SAT_FLAGS + 1];
    EBaseRecvType_t m_BaseRecvType = BASE_RECV_OTHER;
    double m_GloBiasPrior[2];
    HdSatAgeing m_IonoAgeing;
    int32_t m_WlVerifyCount = 0;
    uint8_t m_SkipRows[HD_SLOTS][HD_SAT_FLAGS + 1];
    HdSunModel m_LocalDay;
    HdKfOptions m_Options;
    // Base-position change (m) kept by the base-coordinate logic; 0 right
    // after a base change.
    double m_BaseShift = 0.0;
    HdStation m_BaseStation;
    HdBaseline m_Baseline;

    // Ambiguity resolution.
    int ResolveAmbiguities(const HdMatrix& rot, double* ratio, double* smoothed, double* threshold);
    int SearchAmbiguities(const HdMatrix& rot, const HdBitSet* cand, double* ratio, double* threshold,
                          HdMatrix& P, HdVector& x, HdArRecord& rec);
    double RatioThreshold(int n, double ageMs);
    double RatioThresholdRow(int row, int n) const;
    void RatioThresholdPair(int n, int flag, double* out1, double* out2);
    int CheckFixFloatCompatible(const HdVector& xFixed) const;
    bool VerifyFixLeaveOneOut(const HdArRecord& rec, const HdBitSet* cand);
    bool VerifyFixLeaveOneOutDirect(const HdArRecord& rec, const HdBitSet* cand);
    bool LeaveOneOutStands(const HdArRecord& rec, const uint32_t* drop, uint32_t nd, const double* vb) const;
    const HdArCandidate* SelectArrowCandidate(const HdMatrix& rot, const HdArRecord& rec, double* ratio);
    int ToWideLane(HdVector& x, HdMatrix& P, int direction) const;
    int ToExtraWideLane(HdVector& x, HdMatrix& P, int direction) const;
    bool ScaleGloAmbiguities(HdVector& x, HdMatrix& P, int direction) const;
    bool ScaleGpsSlot1Ambiguities(HdVector& x, HdMatrix& P, bool up) const;

    int32_t m_ArElevMask = 10;
    HdARSearch m_ArSearch;
    // Set while one epoch's blocks are updated in turn (nothing but the
    // blocks' own state insertions and removals touches the covariance
    // between them), and once a block's update has left the covariance
    // exactly symmetric: the next block then subtracts its decrement in
    // one pass (ApplyGainRows).
    bool m_BlockRun = false;
    bool m_SymmetricP = false;
    std::vector<uint32_t> m_GainStates;  // the states a block's update moves

private:
    double DaytimeFactor();
    void PhaseSets(HdBitSet* ph, HdBitSet& all) const;
    // Stages of ResolveAmbiguities, in their order.
    struct ArWork;
    bool ArWorthTrying(ArWork& a);
    void SelectArCandidates(ArWork& a);
    bool ArTooFewSats(const ArWork& a) const;
    int RunArSearch(const HdMatrix& rot, ArWork& a);
    int SearchArSubsets(const HdMatrix& rot, ArWork& a);
    double UpdateArHistory(const ArWork& a, int* minArc);
    bool DecideFix(const ArWork& a, double smoothed, int minArcNeeded);
    bool WideLaneStage(const HdMatrix& rot, const ArWork& a, bool fixStands, bool* laneTaken);
    void ExtraWideLaneStage(const HdMatrix& rot, const ArWork& a, bool fixStands, bool laneTaken);
    bool TakeFix(const ArWork& a, double smoothed);
    void BuildTransition(double t, const HdMatrix& rot);
    void RefreshBlockResiduals(const HdVector& dx);
    double Speed() const;

    // Workspace sized for the whole state budget.
    HdRowEntries m_F;  // the transition, by its rows' entries
    HdMatrix m_Qn;     // process noise: the position (and velocity) block
    HdVector m_Qd;     // and the diagonal beyond it
    HdMatrix m_dP;
    HdVector m_dx;
    HdVector m_Prefit;
    HdVector m_h;
    // Ambiguity resolution workspace.
    HdVector m_Xw, m_Xr, m_Xu, m_Xs, m_Xt;
    HdMatrix m_Pw, m_Pr, m_Pu, m_Ps, m_Pt;
    HdArRecord m_Rec, m_RecT;
    HdMatrix m_Qai, m_G, m_Qb, m_Qba, m_W1, m_W2;
    HdVector m_Va, m_Vb, m_Vd;

public:
    HdKalmanGain m_Gain;
};

#endif
