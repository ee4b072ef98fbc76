// GNSS/INS/odometer integration engine: a strapdown navigator in the local
// north-east-down frame carried from one IMU record to the next, corrected by
// a 15-state error-state Kalman filter with GNSS positions and velocities,
// zero-velocity and zero-rate observations at standstill, vehicle-motion
// constraints and odometer speed. It aligns itself (from GNSS velocity in
// motion, from a configured attitude, or statically with a configured
// azimuth), detects standstill from the IMU data, restarts on a broken IMU
// stream and writes one 344-byte result record per IMU record.
#ifndef RELATIVE_GIDR_GIDR_H
#define RELATIVE_GIDR_GIDR_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// --- inputs ---------------------------------------------------------------

// IMU model codes and the parameter rows they select.
constexpr uint8_t GIDR_MODEL_RATE = 64;     // row 0: rates, measured interval
constexpr uint8_t GIDR_MODEL_INC200 = 31;   // row 1: increments every 5 ms
constexpr uint8_t GIDR_MODEL_INC200B = 72;  // row 2: increments every 5 ms
constexpr uint8_t GIDR_MODEL_TACTICAL = 16; // row 3: increments every 10 ms
constexpr uint32_t GIDR_IMU_UNKNOWN = 4;

// One IMU record as the INS manager hands it over. Accelerometer and gyro
// values are counts in sensor axes (rates for model 64, increments for the
// others). The per-sample accumulations are sums over uSampleCount samples
// in the sensor's mounting axes (specific force in m/s^2, angular rate in
// rad/s); they feed the static alignment once turned by the mounting
// rotation. A value at the int32 limits marks a saturated sensor.
struct StGidrImuRecord_t {
    uint16_t usWeek;
    uint16_t usReserved;
    int32_t iTime_ms;          // GPS milliseconds of week
    uint8_t ucModel;
    uint8_t ucRateSumsPresent; // 1: adSumRate holds angular-rate sums
    uint8_t aucReserved[2];
    int32_t aiAccel[3];
    int32_t aiGyro[3];
    uint32_t uSampleCount;
    float fSampleInterval_s;
    uint32_t uReserved;
    double adSumSpecificForce[3];
    double adSumRate[3];
};
static_assert(sizeof(StGidrImuRecord_t) == 96, "StGidrImuRecord_t layout");
static_assert(offsetof(StGidrImuRecord_t, aiAccel) == 12, "StGidrImuRecord_t layout");
static_assert(offsetof(StGidrImuRecord_t, adSumSpecificForce) == 48, "StGidrImuRecord_t layout");
static_assert(std::is_trivially_copyable<StGidrImuRecord_t>::value, "plain record");

// Single-point solution, as the engine reads it.
struct StGidrSppSolution_t {
    uint32_t uStatus;           // 0 = computed
    uint32_t uPosType;          // 16 = single point
    double dTow_s;
    double dLat_rad;
    double dLon_rad;
    double dHeightMsl_m;        // above the geoid
    double adVelNEU_mps[3];     // north, east, up
    double dSpeedSigma;         // horizontal speed sigma
    double adVelSigma_mps[3];
    uint16_t usSatTracked;
    uint16_t usSatUsed;
    uint32_t uFlags;            // bits 0 and 1 go into the GNSS measurement
    double adPosCov[9];         // north, east, up (m^2), row by row
    double adVelCov[9];         // north, east, up ((m/s)^2), row by row
};

// RTK solution, as the engine reads it.
struct StGidrRtkSolution_t {
    uint32_t uValid;
    uint32_t uStatus;           // 0 = computed
    uint32_t uPosType;          // 48 to 50: integer fixed
    uint16_t usAgeQuality;
    uint16_t usSatUsed;
    double dTow_s;
    double dLat_rad;
    double dLon_rad;
    double dHeightEll_m;
    double adVelNEU_mps[3];
    double adPosCov[9];         // north, east, up (m^2)
};

// Dual-antenna heading solution.
struct StGidrHeadingSolution_t {
    double dTow_s;
    uint32_t uStatus;           // 0 = computed
    uint32_t uPosType;
    double dHeading_deg;
    double dPitch_deg;
    double dHeadingSigma_deg;
    double dPitchSigma_deg;
};

// The solution stores the manager points the engine to; any may be null.
struct StGidrSources_t {
    const StGidrSppSolution_t* pSpp;
    const StGidrRtkSolution_t* pRtk;
    const StGidrHeadingSolution_t* pHeading;
};

// Odometer speed record: speed in 0.1 km/h (negative driving backwards).
struct StGidrOdoSpeed_t {
    uint16_t usWeek;
    uint16_t usReserved;
    int32_t iTime_ms;
    int32_t iSpeed_01kmh;
};
static_assert(sizeof(StGidrOdoSpeed_t) == 12, "StGidrOdoSpeed_t layout");

// Odometer record of a wheel-pulse or speed device.
struct StGidrOdometer_t {
    uint8_t ucMarker;           // 160 for a usable record
    uint8_t ucType;             // 0 speed, 1 to 4 wheel pulses
    uint8_t ucDirection;        // 2 = reverse
    uint8_t ucCount;            // nonzero for a usable record
    int32_t iSpeed_mmps;        // type 0
    uint32_t auPulses[4];       // left/right pairs: 0, 1 first pair; 2, 3 second
    uint16_t usPulsesPerRev;
    uint16_t usWheelDiameter_mm;
};
static_assert(sizeof(StGidrOdometer_t) == 28, "StGidrOdometer_t layout");

// --- result ---------------------------------------------------------------

constexpr uint32_t GIDR_RESULT_SIZE = 344;
constexpr uint32_t GIDR_RESULT_LOG_SIZE = 148;   // the part the manager publishes

struct StGidrResult_t {
    int16_t sWeek;                 // 0
    uint8_t aucPad0[2];
    int32_t iTime_ms;              // 4
    int32_t iNotAligned;           // 8
    int32_t iPosType;              // 12
    int32_t iDatum;                // 16: 61 once aligned
    uint8_t aucPad1[4];
    double dLat_deg;               // 24
    double dLon_deg;               // 32
    double dHeight_m;              // 40
    float afPosSigma_m[3];         // 48: north, east, down
    uint8_t aucPad2[4];
    double dVelEast_mps;           // 64
    double dVelNorth_mps;          // 72
    double dVelUp_mps;             // 80
    float afVelSigma_mps[3];       // 88
    uint8_t aucPad3[4];
    double dRoll_deg;              // 104
    double dPitch_deg;             // 112
    double dHeading_deg;           // 120
    double dTrackHeading_deg;      // 128
    float afAttSigma_deg[3];       // 136: roll, pitch, heading (heading at 144)
    int32_t iDivergence;           // 148
    int32_t iSinceGnss_ms;         // 152
    int32_t iSinceAlign_ms;        // 156
    int32_t iAlignFlags;           // 160
    int32_t iSolStatus;            // 164
    int32_t iStatusBits;           // 168
    int32_t iMode;                 // 172
    int32_t iOdoState;             // 176: direction (2 reverse) | valid << 1
    uint8_t aucPad4[116];
    float fExtHeadingOffset_deg;   // 296
    float fExtPitchOffset_deg;     // 300
    float fExtHeadingOffsetVar;    // 304
    float fExtPitchOffsetVar;      // 308
    int32_t iExtOffsetCount;       // 312
    float fFusedHeading_deg;       // 316
    float fFusedPitch_deg;         // 320
    float fFusedHeadingVar;        // 324
    float fFusedPitchVar;          // 328
    int32_t iFusedValid;           // 332
    uint8_t aucPad5[8];
};
static_assert(sizeof(StGidrResult_t) == GIDR_RESULT_SIZE, "INS result is 344 bytes");
static_assert(offsetof(StGidrResult_t, iTime_ms) == 4, "INS result layout");
static_assert(offsetof(StGidrResult_t, iNotAligned) == 8, "INS result layout");
static_assert(offsetof(StGidrResult_t, iPosType) == 12, "INS result layout");
static_assert(offsetof(StGidrResult_t, iDatum) == 16, "INS result layout");
static_assert(offsetof(StGidrResult_t, dLat_deg) == 24, "INS result layout");
static_assert(offsetof(StGidrResult_t, dLon_deg) == 32, "INS result layout");
static_assert(offsetof(StGidrResult_t, dHeight_m) == 40, "INS result layout");
static_assert(offsetof(StGidrResult_t, afPosSigma_m) == 48, "INS result layout");
static_assert(offsetof(StGidrResult_t, dVelEast_mps) == 64, "INS result layout");
static_assert(offsetof(StGidrResult_t, dVelNorth_mps) == 72, "INS result layout");
static_assert(offsetof(StGidrResult_t, dVelUp_mps) == 80, "INS result layout");
static_assert(offsetof(StGidrResult_t, afVelSigma_mps) == 88, "INS result layout");
static_assert(offsetof(StGidrResult_t, dRoll_deg) == 104, "INS result layout");
static_assert(offsetof(StGidrResult_t, dPitch_deg) == 112, "INS result layout");
static_assert(offsetof(StGidrResult_t, dHeading_deg) == 120, "INS result layout");
static_assert(offsetof(StGidrResult_t, dTrackHeading_deg) == 128, "INS result layout");
static_assert(offsetof(StGidrResult_t, afAttSigma_deg) + 8 == 144, "INS result layout");
static_assert(offsetof(StGidrResult_t, iDivergence) == 148, "INS result layout");
static_assert(offsetof(StGidrResult_t, iSinceGnss_ms) == 152, "INS result layout");
static_assert(offsetof(StGidrResult_t, iSinceAlign_ms) == 156, "INS result layout");
static_assert(offsetof(StGidrResult_t, iAlignFlags) == 160, "INS result layout");
static_assert(offsetof(StGidrResult_t, iSolStatus) == 164, "INS result layout");
static_assert(offsetof(StGidrResult_t, iStatusBits) == 168, "INS result layout");
static_assert(offsetof(StGidrResult_t, iMode) == 172, "INS result layout");
static_assert(offsetof(StGidrResult_t, iOdoState) == 176, "INS result layout");
static_assert(offsetof(StGidrResult_t, fExtHeadingOffset_deg) == 296, "INS result layout");
static_assert(offsetof(StGidrResult_t, iExtOffsetCount) == 312, "INS result layout");
static_assert(offsetof(StGidrResult_t, fFusedHeading_deg) == 316, "INS result layout");
static_assert(offsetof(StGidrResult_t, iFusedValid) == 332, "INS result layout");
static_assert(std::is_trivially_copyable<StGidrResult_t>::value, "plain record");

// Alignment flags.
constexpr uint32_t GIDR_ALIGN_WAITING = 0x1;
constexpr uint32_t GIDR_ALIGN_DONE = 0x30;
constexpr uint32_t GIDR_ALIGN_CONVERGED = 0x100;

// Modes.
constexpr int32_t GIDR_MODE_NORMAL = 1;
constexpr int32_t GIDR_MODE_ODOMETER = 20;

// Results of the GNSS updates.
constexpr int GIDR_UPDATE_APPLIED = 0;
constexpr int GIDR_UPDATE_NO_MEAS = 1;
constexpr int GIDR_UPDATE_TOO_WEAK = 2;
constexpr int GIDR_UPDATE_GATE_FIXED = 3;
constexpr int GIDR_UPDATE_GATE_TIME = 4;

// Which alignment brought the engine up.
constexpr int GIDR_ALIGNED_NONE = 0;
constexpr int GIDR_ALIGNED_MOTION = 1;
constexpr int GIDR_ALIGNED_ATTITUDE = 2;
constexpr int GIDR_ALIGNED_STATIC = 3;

// One row of the IMU parameter table.
struct StGidrImuParams_t {
    uint8_t ucModel;
    double dGyroScale;          // type 0: deg/s per count; others rad per count
    double dAccelScale;         // type 0: m/s^2 per count; others m/s per count
    double dGyroBiasSigma;      // rad/s
    double dAccelBiasSigma;     // m/s^2
    double dGyroBiasWalk;       // rad/s
    double dAccelBiasWalk;      // m/s^2
    int32_t iFixHold_ms;        // refuse other positions after an RTK fix
    int32_t iVelGate_ms;        // velocity gate window after a position update
};
const StGidrImuParams_t& GidrImuParams(uint32_t uType);

// Snapshot of the navigation state every 100 ms.
struct StGidrSnapshot_t {
    int32_t iTime_ms;
    uint32_t uFlags;
    double adVel[3];
    double adEuler[3];
};

// The GNSS measurement built from the solutions of one epoch.
struct StGidrGnssMeas_t {
    int32_t iSource;            // 0 none, 1 RTK, 3 single point
    uint32_t uAvail;            // bit 0 position, bit 1 velocity
    uint32_t uFlags;            // solution flag bits 0 and 1
    uint32_t uPosType;
    int32_t iPosTime_ms;
    int32_t iVelTime_ms;
    double dLat, dLon, dHeight; // rad, rad, m (ellipsoidal)
    double adVelNED[3];
    double adPosCov[9];         // north, east, down
    double adVelCov[9];
    double dHorSigma;           // sqrt of the horizontal position variance
    double dSpeedSigma;
    double dVelSigma;           // horizontal velocity sigma
    int32_t iSatellites;
    int32_t iQuality;
};

class CL_GIDR {
public:
    static constexpr uint32_t DEBUG_TEXT_SIZE = 2048;
    static constexpr int N = 15;

    CL_GIDR();

    // One call per IMU record; pResult receives GIDR_RESULT_SIZE bytes.
    int ProcessEpoch(const StGidrImuRecord_t* pImu, const StGidrSources_t* pSources, uint8_t* pResult);

    void SetInsTimeout(uint16_t usSeconds);
    void SetImuToAntOffset(double dX_m, double dY_m, double dZ_m);
    void SetInsOffset(double dX_m, double dY_m, double dZ_m);
    void SetInsAttitude(double dRoll_deg, double dPitch_deg, double dHeading_deg, double dRollSigma_deg,
                        double dPitchSigma_deg, double dHeadingSigma_deg);
    void SetInsAzimuth(double dHeading_deg, double dSigma_deg);
    void SetDebugOutput(int iOn) { m_iDebug = iOn; }
    void SetAlignmentVelocity(double dSpeed_mps);
    void SetRotationAngle(uint16_t usAngle1, uint16_t usAngle2, uint16_t usAngle3);
    const char* TakeDebugText(uint32_t* puLength);

    void InputOdometer(const StGidrImuRecord_t* pImu, const StGidrOdometer_t* pOdo);
    void InputOdometerSpeed(const StGidrOdoSpeed_t* pOdo);

    // State read by the owner and by tests.
    uint32_t AlignFlags() const { return m_uAlignFlags; }
    bool Aligned() const { return (m_uAlignFlags & GIDR_ALIGN_DONE) == GIDR_ALIGN_DONE && !(m_uAlignFlags & 1u); }
    int AlignedBy() const { return m_iAlignedBy; }
    uint32_t ImuType() const { return m_uImuType; }
    int32_t StandstillCount() const { return m_iStandstill; }
    int32_t Divergence() const { return m_iDivergence; }
    int32_t Mode() const { return m_iMode; }
    double AlignmentSpeed() const { return m_dAlignSpeed; }
    uint16_t InsTimeout() const { return m_usTimeout_s; }
    bool RestartPending() const { return m_uRestart != 0; }
    uint32_t RestartCount() const { return m_uRestarts; }
    bool OdometerValid() const { return m_bOdoValid; }
    double OdometerSpeed() const { return m_dOdoSpeed; }
    int LastPositionUpdate() const { return m_iLastPosResult; }
    int LastVelocityUpdate() const { return m_iLastVelResult; }
    const StGidrGnssMeas_t& GnssMeasurement() const { return m_stMeas; }
    const double* GyroBias() const { return m_adGyroBias; }
    const double* AccelBias() const { return m_adAccelBias; }
    const double* Covariance() const { return m_adP; }
    const double* ErrorState() const { return m_adDx; }
    const double* MountingDcm() const { return m_adMountDcm; }
    double Latitude() const { return m_dLat; }
    double Longitude() const { return m_dLon; }
    double Height() const { return m_dHeight; }
    const double* Velocity() const { return m_adVel; }
    double Roll() const { return m_adEuler[0]; }
    double Pitch() const { return m_adEuler[1]; }
    double Heading() const { return m_adEuler[2]; }

private:
    void Restart();
    void ResetCovarianceBlocks(uint32_t uBlockMask);
    void SelectImuType(uint8_t ucModel);
    bool ImuTiming(const StGidrImuRecord_t* pImu);
    void BuildGnssMeasurement(const StGidrImuRecord_t* pImu, const StGidrSources_t* pSources);
    bool AccumulateIncrements(const StGidrImuRecord_t* pImu);
    void PrepareMeasurement();
    void DetectStandstill();
    bool PrepareAlignmentData(const StGidrImuRecord_t* pImu);
    void SetProcessNoise();
    void BuildMountingDcm();
    void StoreOdometerSpeed(double dSpeed_mps, double dTime_s);
    bool NavStateFinite() const;
    void ApplyOutputOffset(StGidrResult_t* pRes) const;
    void LeverArmToImu();
    void ZeroRateUpdate();
    void GrowGyroBiasVariance();
    bool Align();
    void AlignCommon(double dRoll, double dPitch, double dHeading);
    void Strapdown();
    void PropagateFilter();
    void DerivedQuantities();
    void ZeroVelocityUpdate();
    int PositionUpdate();
    int VelocityUpdate();
    void CheckCovariance();
    void MotionConstraintUpdate();
    void OdometerSpeedUpdate();
    void MisalignmentEstimate();
    void TimeBookkeeping();
    void KeepSnapshot();
    void WriteResult(StGidrResult_t* pRes);
    void HeadingOffsetTrack(const StGidrHeadingSolution_t* pHead);
    void HeadingFuse(StGidrResult_t* pRes, const StGidrHeadingSolution_t* pHead);
    void Correct();
    void EarthQuantities();
    void RefreshAttitude();
    double NoiseFactor() const;
    void VehicleRotation(double* R) const;
    void AppendDebug(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Configuration.
    double m_dAlignSpeed = 5.0;
    uint16_t m_usTimeout_s = 300;
    bool m_bTimeoutChanged = false;
    double m_adLever[3] = {0, 0, 0};
    bool m_bLeverValid = false;
    double m_adOutOffset[3] = {0, 0, 0};
    bool m_bOutOffsetValid = false;
    double m_adInstAtt_deg[6] = {0, 0, 0, 0, 0, 0};
    bool m_bInstAttValid = false;
    double m_adInstAz_deg[2] = {0, 0};
    bool m_bInstAzValid = false;
    uint16_t m_ausRotation[3] = {0, 0, 0};
    int m_iDebug = 0;
    char m_acDebug[DEBUG_TEXT_SIZE];
    uint32_t m_uDebugLength = 0;
    bool m_bHeadingFusion = false;   // no operation switches it on

    // Restart bookkeeping.
    uint32_t m_uRestart = 1;
    uint32_t m_uInvalid = 0;
    uint32_t m_uRestarts = 0;

    // IMU timing and type.
    uint32_t m_uImuType = GIDR_IMU_UNKNOWN;
    uint32_t m_uRow = 1;
    bool m_bHaveLastTime = false;
    uint16_t m_usLastWeek = 0;
    int32_t m_iLastMs = 0;
    uint16_t m_usWeek = 0;
    int32_t m_iTime_ms = 0;
    double m_dInterval_ms = 0.0;     // epoch interval
    double m_dDt = 0.0;              // s
    int m_iSamples = 1;

    // Increments of this record (body axes) and of the previous one.
    double m_adDTheta[3] = {0, 0, 0};
    double m_adDVel[3] = {0, 0, 0};
    double m_adPrevDTheta[3] = {0, 0, 0};
    double m_adPrevDVel[3] = {0, 0, 0};
    bool m_bHavePrevInc = false;
    double m_adDVelNav[3] = {0, 0, 0};

    // Standstill window.
    double m_dWinMs = 0.0;
    double m_adWinSum[6] = {0, 0, 0, 0, 0, 0};
    double m_dLastWinMs = 0.0;
    double m_adLastWinSum[6] = {0, 0, 0, 0, 0, 0};
    double m_adStillMean[6] = {0, 0, 0, 0, 0, 0};
    double m_adStillDev[6] = {0, 0, 0, 0, 0, 0};
    bool m_bStillInit = false;
    int32_t m_iStandstill = 0;
    // Specific force of the record's accumulations (mounting axes turned),
    // and the averages of up to 100 windows for levelling.
    double m_adAccumForce[3] = {0, 0, 0};
    double m_dAccumCount = 0.0;
    double m_adWinForceSum[3] = {0, 0, 0};
    double m_dWinForceCount = 0.0;
    double m_adLevelAvg[3] = {0, 0, 0};
    int32_t m_iLevelWindows = 0;
    double m_adMountDcm[9];

    // Navigation state.
    double m_dLat = 0.0, m_dLon = 0.0, m_dHeight = 0.0;
    double m_adVel[3] = {0, 0, 0};
    double m_adQ[4] = {1, 0, 0, 0};
    double m_adC[9];
    double m_adEuler[3] = {0, 0, 0};
    double m_adEulerChange[3] = {0, 0, 0};
    double m_adQPos[4] = {1, 0, 0, 0};
    double m_adCPos[9];
    double m_dM = 0.0, m_dNrad = 0.0;
    double m_adOmegaIe[3] = {0, 0, 0};
    double m_adRho[3] = {0, 0, 0};
    double m_dGravity = 9.78;
    double m_adAccelBias[3] = {0, 0, 0};
    double m_adGyroBias[3] = {0, 0, 0};
    double m_dSpeed = 0.0, m_dHorSpeed = 0.0;
    double m_adVelBody[3] = {0, 0, 0};
    double m_dAccel = 0.0;
    double m_dRate_degps = 0.0;
    double m_adRate[3] = {0, 0, 0};

    // Filter.
    double m_adDx[N];
    double m_adP[N * (N + 1) / 2];
    double m_adPhi[10][9];   // eight transition blocks and the two bias identities
    double m_adQn[N];
    double m_adWeightAll[N];
    double m_adWeightGyro[N];

    // Counters and flags.
    uint32_t m_uAlignFlags = GIDR_ALIGN_WAITING;
    int m_iAlignedBy = GIDR_ALIGNED_NONE;
    int32_t m_iDivergence = 0;
    int32_t m_iSinceAlign_ms = 0;
    int32_t m_iSinceGnss_ms = 0;
    int32_t m_iAided_ms = 0;
    int32_t m_iMode = GIDR_MODE_NORMAL;
    uint32_t m_uUpdateFlags = 0;
    int m_iLastPosResult = GIDR_UPDATE_NO_MEAS;
    int m_iLastVelResult = GIDR_UPDATE_NO_MEAS;
    uint32_t m_uLastUsedPosType = 0;
    int32_t m_iStatusBits = 0;
    int32_t m_iOutlierRun = 0;

    // GNSS measurement.
    StGidrGnssMeas_t m_stMeas;
    int32_t m_iLastSppMs = -1;
    int32_t m_iLastRtkMs = -1;
    int32_t m_iLastFixMs = -1;
    int32_t m_iLastFixAgeQ = 0;
    bool m_bLastWasFix = false;
    int32_t m_iFixSince_ms = 1 << 30;   // time since the last RTK fix was used

    // Snapshots (every 100 ms, the last second).
    StGidrSnapshot_t m_astSnap[12];
    uint32_t m_uSnapNext = 0;

    // Odometer.
    bool m_bOdoValid = false;
    double m_dOdoSpeed = 0.0;
    double m_dOdoRate = 0.0;
    double m_dOdoTime_s = 0.0;       // seconds of week
    int m_iOdoDirection = 0;
    double m_dReversalTime_s = -1e9;
    uint32_t m_auOdoPulses[4] = {0, 0, 0, 0};
    int32_t m_iOdoLastMs = -1;
    bool m_bOdoPulsesKnown = false;

    // Vehicle misalignment estimate.
    double m_dMisHeading = 0.0, m_dMisPitch = 0.0;
    double m_dMisHeadingVar = 0.0, m_dMisPitchVar = 0.0;
    int32_t m_iMisCount = 0;

    // Heading fusion.
    double m_dExtHeadOff = 0.0, m_dExtPitchOff = 0.0;
    double m_dExtHeadOffVar = 0.0, m_dExtPitchOffVar = 0.0;
    int32_t m_iExtOffCount = 0;

    StGidrResult_t m_stLast;
};

#endif
