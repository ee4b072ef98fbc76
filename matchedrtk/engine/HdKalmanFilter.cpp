/*
 * Carries a rover-minus-base position through time as a Kalman filter whose first three states are
 * the baseline vector, followed by optional velocity, troposphere, ionosphere, GLONASS bias and
 * ambiguity states. An epoch starts with Predict, which drops slipped and stale states, then
 * builds the transition and noise matrices and propagates. UpdateBlock then takes one measurement
 * type at a time: phase blocks first adjust the set of states, outliers are removed, and the
 * correction is applied to the states and to the residuals of the enabled blocks. Ageing timers
 * and skip flags link the epochs: UpdateBlock refreshes or sets them, and the next Predict acts on
 * them.
 */
#include "matchedrtk/engine/HdKalmanFilter.h"

#include <cmath>
#include <cstring>

#include "common/framer/RecModule.h"
#include "common/util/MathConstants.h"

namespace {
// Element count of a full square matrix at the largest state count, used as the capacity of the
// covariance-sized work matrices.
constexpr uint32_t kCap = HD_MAX_STATES * HD_MAX_STATES;
// Both radii are in metres and serve the slant factor of the ionosphere noise in BuildTransition.
constexpr double kEarthR = 6371000.0;
constexpr double kShellH = 450000.0;

// [system][slot] measurement types; -1 where the system has no such signal.
constexpr int kPhaseTypes[HD_SYSTEMS][HD_SLOTS] = {
    {HD_GPS_L1, HD_GPS_L2, HD_GPS_L5},
    {HD_GLO_L1, HD_GLO_L2, -1},
    {HD_GAL_E1_PHASE, HD_GAL_E5A_PHASE, HD_GAL_E5B_PHASE},
    {HD_BD2_L1, HD_BD2_L2, HD_BD2_L3}};
constexpr int kCodeTypes[HD_SYSTEMS][HD_SLOTS] = {
    {HD_GPS_P1, HD_GPS_P2, HD_GPS_P5},
    {HD_GLO_P1, HD_GLO_P2, -1},
    {HD_GAL_E1_CODE, HD_GAL_E5A_CODE, HD_GAL_E5B_CODE},
    {HD_BD2_P1, HD_BD2_P2, HD_BD2_P3}};

// An out-of-range type gives an empty text rather than null, so the result can go straight into a
// trace format.
const char* TypeName(int32_t t) { return (t >= 0 && t < HD_MEAS_TYPES) ? HdMeasTypeTexts[t] : ""; }
const char* TypeWord(int32_t t)
{
    // The words sit in the second half of the same table, HD_MEAS_TYPES entries after the names,
    // so the table has to hold two texts per type.
    return (t >= 0 && t < HD_MEAS_TYPES) ? HdMeasTypeTexts[HD_MEAS_TYPES + t] : "";
}

// out = R' S R for 3 x 3 row-major arrays.
void RotateBack(const HdMatrix& R, const double S[3][3], double out[3][3])
{
    // S R goes into T first and R' T into out afterwards, so S is fully read before out is
    // written.
    double T[3][3];
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            double s = 0.0;
            for (uint32_t k = 0; k < 3; ++k) s += S[i][k] * R(k, j);
            T[i][j] = s;
        }
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            double s = 0.0;
            for (uint32_t k = 0; k < 3; ++k) s += R(k, i) * T[k][j];
            out[i][j] = s;
        }
}

// A matrix of another size counts as "no rotation given"; the callers then use their axis
// variances unrotated.
bool IsRotation3(const HdMatrix& R) { return R.Rows() == 3 && R.Cols() == 3; }
}  // namespace

// ---------------------------------------------------------------------------
void HdKfOptions::SetDefaults()
{
    // Zeroing the whole object gives fields not set below a defined value, so static mode, relaxed
    // mode and network RTK start off. It requires the struct to remain plain data, as a member
    // with a constructor would be overwritten.
    std::memset(this, 0, sizeof *this);
    const double p0[5] = {5, 5, 5, 20, 20};
    const double p1[8] = {5, 5, 5, 0.05, 0.05, 0.05, 0.05, 0.05};
    for (int i = 0; i < 5; ++i) params0[i] = p0[i];
    for (int i = 0; i < 8; ++i) params1[i] = p1[i];
    for (double& v : params2) v = 0.05;
    // Variances by system and slot, in the same order as the type tables. The zero is the GLONASS
    // slot without a signal. The copies below are bytewise, so the target arrays need this shape
    // and element type.
    const double cv[HD_SYSTEMS][HD_SLOTS] = {{25, 100, 25}, {400, 400, 0}, {25, 25, 25}, {25, 25, 25}};
    const double pv[HD_SYSTEMS][HD_SLOTS] = {
        {0.01, 0.04, 0.01}, {0.04, 0.04, 0}, {0.01, 0.01, 0.01}, {0.01, 0.01, 0.01}};
    std::memcpy(codeVariance, cv, sizeof cv);
    std::memcpy(phaseVariance, pv, sizeof pv);
    distIonoFactor = 0.75;
    distGeomFactor = 0.1;
    for (HdAxisInitSigma& a : axis) {
        a.posInitSigma = 99.0;
        a.velInitSigma = 10.0;
    }
    tropoSigmaScale = 0.1;
    param3 = 0.1;
    ambInitSigma = 99.0;
    param4 = 99.0;
    gloBiasSigma = 0.03;
    staticNoiseH = staticNoiseV = 0.0;
    kinNoiseH = kinNoiseV = 1.0;
    tropoTau = 600.0;
    tropoNoise = 0.05;
    ionoTau = 600.0;
    ionoNoise = 0.02;
    for (double& v : params5) v = 0.01;
    gloBiasNoise = 1e-8;
    maxPostfitCycles = 0.5;
    maxPredictionMs = 100000;
    maxPosSigma = 100.0;
    maxSigmaJump = 10.0;
    ambAgeLimit = 61;
    ionoAgeLimit = 120;
    tropoAgeLimit = 120;
    param6 = 10;
    gloBiasAgeLimit = 1200;
    skipRowFirst = 1;
    isolationLimit = 3;
    isolationScale = 0.5;
    flag0 = 1;
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k) {
            // System 1 has no type in slot 2, so its enable flags stay off to match the null block
            // pointers.
            const uint8_t on = (s == 1 && k == 2) ? 0 : 1;
            codeEnabled[s][k] = on;
            phaseEnabled[s][k] = on;
        }
    ionoEstimation = tropoEstimation = 1;
    elevWeighting = snrWeighting = ionoMemoryEnabled = 1;
    autoDynamics = 1;
    slipOnFlagged = 1;
    elevMask = 5;
    param7 = 10;
    for (int32_t& m : snrMask) m = 30;
    param8 = 1000;
    ionoCheckWindow = 300;
    baseInitMinSats = 4;
    checkEngineEnabled = 1;
    reliabilityLevel = 3;
    arState = 1;
    maxArPdop = 10;
    arMaxPosSigma = 50.0;
    param9 = 2.0;
    param10 = 10;
    arMinSats = 5;
    knownBaselineCandidates = 20;
    maxArBaselineKm = 20;
    ionoBaselineKm = 1;
    params11[0] = 8;
    params11[1] = 1;
    params11[2] = 10000;
    params12[0] = 5.0;
    params12[1] = 0.1;
    surfaceTemp_degC = 18.0;
    surfacePressure_hPa = 1013.0;
    surfaceHumidity = 50.0;
    tropoModel = 2;
    ionoModel = 1;
    noArBaselineLimit = 1;
    knownBaselineLength = 16.805;
    knownBaselineSigma = 0.1;
    knownBaselineMaxAngle = 45;
    knownBaselineSigmaScale = 1.0;
    knownBaselineLengthRatio = 0.5;
    const double a[4] = {7.450580596923828e-09, -1.490116119384766e-08, -5.960464477539063e-08,
                         1.192092895507813e-07};
    const double b[4] = {90112, -65536, -131072, 458752};
    for (int i = 0; i < 4; ++i) {
        klobAlpha[i] = a[i];
        klobBeta[i] = b[i];
    }
    klobValid = 1;
    fixedDynamicsNoise = 1;
    ionoNoiseScale = ionoNoiseScale2 = 1.0;
    ionoLatitude = 45.0;
    ionoLocalTime = 0.0;
    gloSdRefMode = 1;
    fixMode = 1;
    for (int32_t& r : fixedRefSat) r = HD_NO_SAT;
    m_SatBudgetCut = 15;
}

// ---------------------------------------------------------------------------
HdKalmanFilter::HdKalmanFilter()
    : m_Blocks{HdMeasBlock(0),  HdMeasBlock(1),  HdMeasBlock(2),  HdMeasBlock(3),
               HdMeasBlock(4),  HdMeasBlock(5),  HdMeasBlock(6),  HdMeasBlock(7),
               HdMeasBlock(8),  HdMeasBlock(9),  HdMeasBlock(10), HdMeasBlock(11),
               HdMeasBlock(12), HdMeasBlock(13), HdMeasBlock(14), HdMeasBlock(15),
               HdMeasBlock(16), HdMeasBlock(17), HdMeasBlock(18), HdMeasBlock(19),
               HdMeasBlock(20), HdMeasBlock(21)},
      m_ArSearch(4, 64),
      m_F(HD_MAX_STATES),
      m_Qn(6 * 6),
      m_Qd(0, HD_MAX_STATES),
      m_dP(kCap),
      m_dx(0, HD_MAX_STATES),
      m_Prefit(0, HD_BLOCK_MAX_SATS),
      m_h(0, HD_MAX_STATES),
      m_Xw(0, HD_MAX_STATES), m_Xr(0, HD_MAX_STATES), m_Xu(0, HD_MAX_STATES),
      m_Xs(0, HD_MAX_STATES), m_Xt(0, HD_MAX_STATES),
      m_Pw(kCap), m_Pr(kCap), m_Pu(kCap), m_Ps(kCap), m_Pt(kCap),
      m_Qai(64 * 64), m_G(HD_MAX_STATES * 64), m_Qb(kCap), m_Qba(HD_MAX_STATES * 64),
      m_W1(kCap), m_W2(64 * 64),
      m_Va(0, 64), m_Vb(0, HD_MAX_STATES), m_Vd(0, 64)
{
    // The defaults have to be in place before ResetHistory, which reads the age limits and the
    // bias sigma from them.
    m_Options.SetDefaults();
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k) {
            // The blocks are built with their index as their type, so a measurement type indexes
            // m_Blocks directly. A type of -1 becomes a null pointer, which the loops over the
            // blocks test for.
            m_PhaseBlocks[s][k] = kPhaseTypes[s][k] >= 0 ? &m_Blocks[kPhaseTypes[s][k]] : nullptr;
            m_CodeBlocks[s][k] = kCodeTypes[s][k] >= 0 ? &m_Blocks[kCodeTypes[s][k]] : nullptr;
        }
    ResetHistory();
}

// Brings the filter back to the point before its first epoch while keeping the options. The age
// limits are copied from the options into the timers here, so a changed limit needs this call; the
// ionosphere limit is also set again in RemoveStaleStates.
void HdKalmanFilter::ResetHistory()
{
    HdStateSpace::ResetHistory();
    m_EpochCount = 0;
    for (HdMeasBlock& b : m_Blocks) b.Reset();
    m_GloBiasTimer.Init(static_cast<uint32_t>(m_Options.gloBiasAgeLimit));
    m_Timer180a.Init(180);
    m_Timer180b.Init(180);
    m_TropoTimer.Init(static_cast<uint32_t>(m_Options.tropoAgeLimit));
    for (HdSatAgeing& a : m_AmbAgeing) a.Init(static_cast<uint32_t>(m_Options.ambAgeLimit));
    m_FixHistory = HdFixHistory();
    m_RatioFilter.Init(10, 1.0);
    m_StopAndGoMoving = 0;
    m_ArcCount = 0;
    m_FixCount = 0;
    m_BaselineInitDone = 0;
    for (HdSlipDetector& d : m_SlipDetectors) d.Reset();
    for (HdTimer& t : m_BlockTimers) t.Init(3);
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        // Small but not zero, because ElevationWeight divides by it and may be asked about a
        // satellite before SetSatAngles has been called for it.
        m_SinElev[s] = 1e-9;
        m_ElevDeg[s] = 0.0;
        m_AzimDeg[s] = 0.0;
        for (int k = 0; k < HD_SLOTS; ++k) m_SatWavelength[s][k] = 0.0;
    }
    for (HdBitSet& s : m_StrongSats) s.Clear();
    for (int32_t& c : m_GloChannel) c = 0;
    m_RatioTestTimer.Init(10);
    for (HdGloSdRef& r : m_GloSdRef) {
        r.refSat = HD_NO_SAT;
        r.valid = 0;
        r.filter.Init(10, 0.0);
    }
    // The prior of the base's receiver kind; a fix moves it.
    m_GloBiasPrior[0] = m_BaseRecvType == BASE_RECV_TRIMBLE ? 0.005 : 0.0;
    // Entry 0 of the prior is the bias value and entry 1 its variance, not a sigma. With the
    // default sigma of 0.03 the general variance is 0.0009, against 0.00001 for the receiver kind
    // with a known bias.
    m_GloBiasPrior[1] = m_BaseRecvType == BASE_RECV_TRIMBLE ? 1e-5 : m_Options.gloBiasSigma * m_Options.gloBiasSigma;
    m_IonoAgeing.Init(static_cast<uint32_t>(m_Options.ionoAgeLimit));
    m_WlVerifyCount = 0;
    for (auto& row : m_SkipRows) {
        std::memset(row, 0, sizeof row);
        // Entry 0 of a row holds an option value and the flag of satellite s is at s + 1, which is
        // why the satellite loops index with an offset of one.
        row[0] = static_cast<uint8_t>(m_Options.skipRowFirst);
    }
    m_LocalDay = HdSunModel();
    m_LocalDay.Init(0, 0.0, 0.0);
    // The base coordinate given stays (m_BaseCoord, m_BaseStation); only
    // its shift since the one before is history.
    m_BaseShift = 0.0;
    m_Baseline.Reset();
}

HdKalmanFilter::~HdKalmanFilter() = default;

// ---------------------------------------------------------------------------
double HdKalmanFilter::BaselineLength() const
{
    return std::sqrt(m_X[0] * m_X[0] + m_X[1] * m_X[1] + m_X[2] * m_X[2]);
}

double HdKalmanFilter::Speed() const
{
    // Without velocity states VelocityIndex would point at other states, so the speed is reported
    // as zero.
    if (!m_HasVelocity) return 0.0;
    const uint32_t v = VelocityIndex();
    return std::sqrt(m_X[v] * m_X[v] + m_X[v + 1] * m_X[v + 1] + m_X[v + 2] * m_X[v + 2]);
}

// Brings the velocity states in line with the static option. Predict calls it first, so a mode
// change made during an epoch, as by StopAndGoSwitch, alters the state vector at the next
// prediction.
void HdKalmanFilter::UpdateVelocityStates(const HdMatrix& rot)
{
    if (m_Options.staticMode) {
        if (m_HasVelocity) RemoveVelocityStates();
        return;
    }
    // Existing velocity states keep their estimate and covariance; only a newly entered kinematic
    // mode starts them from zero.
    if (m_HasVelocity) return;
    double D[3][3] = {};
    // The sigmas are given along local axes and the states are in ECEF axes, hence the rotation
    // below. The default sigma of 10 gives a variance of 100 on each axis.
    for (int i = 0; i < 3; ++i) D[i][i] = m_Options.axis[i].velInitSigma * m_Options.axis[i].velInitSigma;
    double C[3][3];
    if (IsRotation3(rot)) {
        RotateBack(rot, D, C);
    } else {
        std::memcpy(C, D, sizeof C);
    }
    HdMatrix cov(3, 3, 9);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) cov(i, j) = C[i][j];
    const double zero[3] = {0.0, 0.0, 0.0};
    AddVelocityStates(zero, cov);
}

// Propagates the filter to m_EpochTime and returns 1. The first call after a reset only sets up
// the velocity states and returns 0, as there is no earlier epoch to propagate from.
int HdKalmanFilter::Predict(const HdMatrix& rot, const HdBitSet* slips)
{
    UpdateVelocityStates(rot);
    if (++m_EpochCount == 1) return 0;

    // A stamp older than the last one gives no negative interval.
    int64_t dtMs = static_cast<int64_t>((m_EpochTime.Seconds() - m_PrevEpochTime.Seconds()) * 1000.0 +
                                        (m_EpochTime.Seconds() >= m_PrevEpochTime.Seconds() ? 0.5 : -0.5));
    // The half added above rounds to the nearest millisecond: 0.9996 s becomes 1000.1 and is cut
    // to 1000.
    if (dtMs < 0) dtMs = 0;
    // Capping before the narrowing cast matters: a gap beyond about 49.7 days would otherwise wrap
    // round to a short interval.
    if (dtMs > 0xFFFFFFFFll) dtMs = 0xFFFFFFFFll;
    const uint32_t dt = static_cast<uint32_t>(dtMs);

    // When given, slips has one set per slot; null means no slip information.
    if (slips) {
        for (int k = 0; k < HD_SLOTS; ++k)
            for (int s = 0; s < HD_SAT_FLAGS; ++s) {
                // After a slip the old ambiguity no longer fits the phase, so its state goes
                // before the prediction and UpdateBlock can start a new one.
                if (!slips[k].Has(s) || !m_AmbSet[k].Has(s)) continue;
                TraceMsg("L%d cycle slip flag PRN%2d", k + 1, s + 1);
                RemoveAmbState(k, s);
            }
    }

    // The timers advance before the stale states are looked for, so that the ages include the
    // interval just passed.
    for (HdSatAgeing& a : m_AmbAgeing) a.Advance(dt);
    m_IonoAgeing.Advance(dt);
    m_TropoTimer.Advance(dt);
    m_GloBiasTimer.Advance(dt);
    // This timer counts at most 4 s per epoch, so one long gap can't use up its whole limit at
    // once.
    m_RatioTestTimer.Advance(dt < 4000u ? dt : 4000u);

    // Removal has to come before BuildTransition, which sizes its matrices by the state count and
    // places entries by state index; both change when a state goes.
    RemoveStaleStates();

    BuildTransition(dt / 1000.0, rot);
    HdStateSpace::Predict(m_F, m_Qn, m_Qd);

    // The ratio filter's length follows the arc count, which is worked out anew each epoch.
    m_ArcCount = InitialArcCount();
    m_RatioFilter.SetLength(m_ArcCount);
    return 1;
}

// Fills m_F, m_Qn and m_Qd for a step of t seconds from the present states. The states must not be
// added to or removed between this call and the prediction that uses the matrices.
void HdKalmanFilter::BuildTransition(double t, const HdMatrix& rot)
{
    // Longer gaps are modelled as 30 s, which bounds the position noise that grows with the fourth
    // power of t.
    if (t > 30.0) t = 30.0;
    const HdKfOptions& o = m_Options;
    const uint32_t n = StateCount();
    // F by its rows' entries; Q by its position (and velocity) block and its
    // diagonal beyond it, where its only other entries lie.
    m_F.SetDiagonal(n, 1.0);
    const bool vel = m_HasVelocity != 0;
    const uint32_t vi = VelocityIndex();
    // The dense noise block ends with the last velocity state, or with the third position state
    // when there is no velocity.
    const uint32_t K = vel ? vi + 3 : 3;
    m_Qn.SetSize(K, K);
    m_Qn.Fill(0.0);
    m_Qd.SetSize(n);
    m_Qd.Fill(0.0);

    // Decay of a first-order Gauss-Markov process: with a time constant of 600 s, a 1 s step keeps
    // exp(-1/600), about 0.9983, of the delay.
    const double g = std::exp(-t / o.ionoTau);
    const double f = std::exp(-t / o.tropoTau);
    // Position moves by velocity times t. The other states are coupled only to themselves, so the
    // diagonal is enough for them.
    if (!o.staticMode && vel)
        for (uint32_t i = 0; i < 3; ++i) m_F.Set(i, vi + i, t);
    if (m_HasTropo) m_F.Set(TropoIndex(), TropoIndex(), f);
    const uint32_t i0 = IonoStart();
    const uint32_t nIono = static_cast<uint32_t>(m_IonoSet.Count());
    for (uint32_t i = i0; i < i0 + nIono; ++i) m_F.Set(i, i, g);

    // Position noise.
    double S[3][3] = {};
    bool local = true;
    // The configured sigmas apply here. With velocity states they act as accelerations, without
    // them as position noise; the static defaults are zero, so a static baseline then gets no
    // noise.
    if (o.staticMode || !o.autoDynamics) {
        const double h = vel ? o.kinNoiseH * o.kinNoiseH : o.staticNoiseH * o.staticNoiseH;
        const double v = vel ? o.kinNoiseV * o.kinNoiseV : o.staticNoiseV * o.staticNoiseV;
        S[0][0] = S[1][1] = h;
        S[2][2] = v;
    } else if (o.fixedDynamicsNoise) {
        // Without an external velocity the noise is wide: a sigma of 30 horizontally and 10
        // vertically.
        if (o.extVelocity.valid == 0) {
            S[0][0] = S[1][1] = 900.0;
            S[2][2] = 100.0;
        } else {
            double vs[3] = {0.0, 0.0, 0.0};
            if (vel)
                for (uint32_t i = 0; i < 3; ++i) vs[i] = m_X[vi + i];
            // The rover is close to rest by its own states, so the sigmas drop to 0.1 horizontally
            // and 0.05 vertically.
            if (o.extVelocity.second == 0 && std::fabs(vs[0]) + std::fabs(vs[1]) + std::fabs(vs[2]) < 0.1) {
                S[0][0] = S[1][1] = 0.01;
                S[2][2] = 0.0025;
            } else {
                const double k = (m_BaseRingMode == 1 && m_EpochInterval >= 1.0f) ? m_EpochInterval : 1.0;
                for (int i = 0; i < 3; ++i) {
                    // The noise grows with the disagreement between the filter's and the external
                    // velocity. With k = 1 a difference of 4 gives a = 5 and a variance of 25; the
                    // variance stops at 900.
                    const double a = 1.0 + k * std::fabs(vs[i] - o.extVelocity.v[i]);
                    S[i][i] = a * a < 900.0 ? a * a : 900.0;
                }
                local = false;  // already in ECEF axes
            }
        }
    } else {
        // Without a rotation or velocity states this stays zero and selects the lowest noise level
        // below, 0.01 horizontally and 0.0025 vertically.
        double vl[3] = {0.0, 0.0, 0.0};
        if (vel && IsRotation3(rot))
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t j = 0; j < 3; ++j) vl[i] += rot(i, j) * m_X[vi + j];
        // Local axes: north, east, up.
        const double e = std::sqrt(vl[0] * vl[0] + vl[1] * vl[1]);
        const double u = std::fabs(vl[2]);
        double vv;
        // The vertical steps meet at their borders: the variance is 0.25 on both sides of 1 and
        // 6.25 on both sides of 25. At u = 50 the sigma is 3.5, and from 87.5 on it stays at 5.
        if (u > 25.0) {
            const double a = u / 25.0 + 1.5 < 5.0 ? u / 25.0 + 1.5 : 5.0;
            vv = a * a;
        } else if (u > 1.0) {
            vv = (u / 10.0) * (u / 10.0) > 0.25 ? (u / 10.0) * (u / 10.0) : 0.25;
        } else {
            const double a = u / 2.0 > 0.05 ? u / 2.0 : 0.05;
            vv = a * a;
        }
        double hv;
        // The horizontal steps also meet, at 0.01 for a speed of 0.1, at 1 for 1 and at 25 for 50.
        // From a speed of 300 on the sigma stays at 10.
        if (e > 50.0) {
            const double a = e / 50.0 + 4.0 < 10.0 ? e / 50.0 + 4.0 : 10.0;
            hv = a * a;
        } else if (e > 1.0) {
            hv = (e / 10.0) * (e / 10.0) > 1.0 ? (e / 10.0) * (e / 10.0) : 1.0;
        } else if (e < 0.1) {
            hv = 0.01;
        } else {
            hv = e * e;
        }
        S[0][0] = S[1][1] = hv;
        S[2][2] = vv;
    }
    double Se[3][3];
    // Noise set per local axis is turned into ECEF axes; where it came from ECEF velocity
    // differences, turning it would mix up the axes.
    if (local && IsRotation3(rot)) {
        RotateBack(rot, S, Se);
    } else {
        std::memcpy(Se, S, sizeof Se);
    }
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            if (vel) {
                m_Qn(i, j) = Se[i][j] * t * t * t * t / 3.0;
                // Both mirrored entries are written so the block stays symmetric. For S = 1 and t
                // = 2 the position, cross and velocity terms are 5.33, 4 and 4; the product 21.3
                // exceeds 16, so the block stays positive definite.
                m_Qn(i, vi + j) = m_Qn(vi + j, i) = Se[i][j] * t * t * t / 2.0;
                m_Qn(vi + i, vi + j) = Se[i][j] * t * t;
            } else {
                // Without velocity states the noise acts on the position directly and grows with
                // the square of t.
                m_Qn(i, j) = Se[i][j] * t * t;
            }
        }

    if (m_HasGloBias) {
        const uint32_t b = GloBiasIndex();
        // Noise is added only while the bias variance is below its configured start value, so an
        // unobserved bias doesn't grow without end.
        if (m_P(b, b) < o.gloBiasSigma * o.gloBiasSigma) m_Qd[b] = o.gloBiasNoise;
    }

    const double L = BaselineLength();
    // Spatial and age decorrelation, with L in metres: 10 km contributes 0.0001. The limit of
    // 0.0025 below is reached at 50 km even with a fresh base.
    double I = m_BaseAge * 1e-6 + L * L * 1e-12;
    // In network mode a baseline under 5 km counts as 5 km: the added term replaces L * L by 5000
    // squared, giving 0.000025.
    if (o.networkRtk && L < 5000.0) I += (2.5e7 - L * L) * 1e-12;
    const double m = I < 0.0025 ? I : 0.0025;

    if (m_HasTropo) {
        // The base shift in km. A shift of 1 km adds 1 to a term otherwise limited to 0.0025, so
        // the troposphere state is loosened strongly when the base coordinate moves.
        const double D = m_BaseShift / 1000.0;
        m_Qd[TropoIndex()] =
            o.tropoNoise * o.tropoNoise * (m + D * D) * o.tropoTau * 0.5 * (1.0 - f * f);
    }

    if (o.ionoEstimation && nIono > 0) {
        // The tau / 2 and 1 - g * g factors are the variance a Gauss-Markov process gains over the
        // step, matching the decay g in m_F.
        double M = o.ionoNoiseScale * o.ionoNoiseScale * t *
                   (o.ionoNoise * o.ionoNoise * m * o.ionoTau * 0.5 * (1.0 - g * g));
        // The extra noise grows by 4e-6 per second and stays at 4e-5 from 10 s on.
        if (m_BaseRingMode == 1) M += t > 10.0 ? 4e-5 : 4e-6 * t;
        // Squared ratio of the earth radius to the ionosphere shell radius, about 0.872.
        const double ratio = kEarthR * kEarthR / ((kEarthR + kShellH) * (kEarthR + kShellH));
        uint32_t i = i0;
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!m_IonoSet.Has(s)) continue;
            // Outside ring mode 1, a satellite without a fixed ambiguity in the first slot gets
            // four times the noise.
            const double w = (m_FixedSet[0].Has(s) || m_BaseRingMode == 1) ? 1.0 : 4.0;
            const double sE = m_SinElev[s];
            // Squared thin-shell slant factor: 1 at the zenith and about 2.9 at 30 degrees
            // elevation. As ratio is below 1, the divisor stays above zero down to the horizon.
            double q = M * w / (1.0 - (1.0 - sE * sE) * ratio);
            if (q > 0.01) q = 0.01;
            // A state whose variance has reached 0.16 is loose enough and gets no further noise.
            if (m_P(i, i) >= 0.16) q = 0.0;
            m_Qd[i] = q;
            // The ionosphere states lie in ascending satellite order, so the index moves on only
            // for satellites that have one.
            ++i;
        }
    }
}

// Removes states that no accepted measurement has refreshed within their age limit, and
// ambiguities of satellites that UpdateBlock flagged as dropped.
void HdKalmanFilter::RemoveStaleStates()
{
    if (m_HasTropo && m_TropoTimer.Expired()) RemoveTropoState();
    if (m_HasGloBias && m_GloBiasTimer.Expired()) RemoveGloBiasState();

    // Set on each call because the ring mode can change between epochs; mode 1 allows only 5.
    m_IonoAgeing.SetLimit(static_cast<uint32_t>(m_BaseRingMode == 1 ? 5 : m_Options.ionoAgeLimit));
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!m_IonoSet.Has(s) || !m_IonoAgeing.IsExpired(s)) continue;
        TraceMsg("[Iono is too old: %d]", s + 1);
        m_IonoAgeing.Remove(s);
        RemoveIonoState(s);
    }
    for (int k = 0; k < HD_SLOTS; ++k) {
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!m_AmbSet[k].Has(s)) continue;
            const bool skipped = m_SkipRows[k][s + 1] != 0;
            if (m_AmbAgeing[k].IsExpired(s)) {
                TraceMsg("[N%d is too old: %d]", k + 1, s + 1);
                if (skipped) TraceMsg("[N%d is skiped: %d]", k + 1, s + 1);
                m_AmbAgeing[k].Remove(s);
                m_AmbAgeing[k].ages[s] = 0;
                RemoveAmbState(k, s);
            } else if (skipped) {
                TraceMsg("[N%d is skiped: %d]", k + 1, s + 1);
                // The satellite was dropped from its phase block earlier, so its ambiguity is
                // removed even though it isn't old yet.
                RemoveAmbState(k, s);
            }
            // The flag works once: after the removal the satellite may start a new ambiguity.
            if (skipped) m_SkipRows[k][s + 1] = 0;
        }
    }
}

// ---------------------------------------------------------------------------
int HdKalmanFilter::UpdateBlock(HdMeasBlock& blk, HdBitSet& S, const HdBlockInput& in)
{
    // Returns the number of satellites used plus one on success, and 0 when there is nothing to
    // use or the outliers can't be isolated. It returns -2 when DetectOutliers does, and -3 when
    // more than 44 ambiguities were added.
    const HdKfOptions& o = m_Options;
    const int n = S.Count();
    if (n == 0 || !in.los) {
        // Clearing the block's set keeps PhaseSatellites and CodeSatellites from reporting
        // satellites of an earlier epoch.
        blk.m_Satellites.Clear();
        return 0;
    }
    const int sys = blk.System();
    const int slot = blk.Slot();
    const bool phase = blk.IsPhase() != 0;
    // S can shrink below; this copy tells at the end which satellites were dropped.
    const HdBitSet before(S);

    // Only phase blocks add or remove states here; a code block works with the states it finds.
    if (phase) {
        if (sys == 1 && m_BaseRecvType != BASE_RECV_VELMARO && o.gloSdRefMode && !m_HasGloBias)
            AddGloBiasState(m_GloBiasPrior[0], m_GloBiasPrior[1]);

        const double Lkm = BaselineLength() / 1000.0;
        const double D = m_BaseShift;
        // A troposphere state exists only after a base shift of more than 100 m or on a baseline
        // at least as long as the ambiguity resolution limit. Otherwise the delay is taken to
        // cancel and the state is removed.
        if (o.tropoEstimation && (std::fabs(D) > 100.0 || Lkm >= o.maxArBaselineKm)) {
            if (!m_HasTropo) {
                // A 30 km baseline with a 20 km limit and no shift gives 1.5, scaled by the
                // default 0.1 to 0.15. The value is capped at 3 before scaling, and a limit of
                // zero divides by one instead.
                double sigma = std::fabs(D) / 1000.0 + Lkm / (o.maxArBaselineKm ? o.maxArBaselineKm : 1u);
                if (sigma > 3.0) sigma = 3.0;
                AddTropoState(sigma * o.tropoSigmaScale, 0.0);
            }
        } else if (m_HasTropo) {
            RemoveTropoState();
        }

        if (o.ionoEstimation &&
            (o.networkRtk || Lkm >= o.ionoBaselineKm || (m_BaseRingMode == 1 && m_BaseAge >= 1.0f))) {
            // Without geometry no ionosphere states are added, but existing ones stay.
            if (in.geom) {
                static const float kNoAmp[HD_SAT_FLAGS] = {};
                AddIonoStates(S, *in.geom, in.ionoAmp ? in.ionoAmp : kNoAmp, in.ionoZenith,
                              o.ionoLatitude, o.ionoLocalTime, o.networkRtk);
            }
        } else if (m_IonoSet.Count() > 0) {
            RemoveAllIonoStates();
        }

        // The bias is looked up after the troposphere and ionosphere changes, because these can
        // shift state positions.
        const double gb = (sys == 1 && m_HasGloBias) ? m_X[GloBiasIndex()] : 0.0;
        blk.PredictResiduals(in.los, m_Prefit, m_dX, gb);
        // GLONASS ambiguities start with a fifth of the sigma, 19.8 with the default of 99.
        const double sigma = o.ambInitSigma * (sys == 1 ? 0.2 : 1.0);
        const int added = AddAmbStates(S, m_Prefit, in.geom, sigma, slot);
        if (added > 44) return -3;
        m_AmbAgeing[slot].SetFlags(m_AmbSet[slot]);
    }

    // The design is built only now that the set of states is settled, since its columns have to
    // match the state layout.
    blk.BuildDesign(S, *this, in.tropoMap, in.los);
    blk.SubtractStates(m_X, m_dX);

    double w;
    if (o.staticMode) {
        w = o.relaxedMode ? 2.0 : 1.0;
    } else {
        // The outlier tolerance widens with speed because the prediction is less certain. It runs
        // from 1 at 0.2 m/s to 3 at 1 m/s, so 0.6 m/s gives 2; in relaxed mode it runs from 2 to
        // 4.
        const double sp = Speed();
        if (o.relaxedMode)
            w = sp < 0.2 ? 2.0 : (sp > 1.0 ? 4.0 : 1.5 + 2.5 * sp);
        else
            w = sp < 0.2 ? 1.0 : (sp > 1.0 ? 3.0 : 0.5 + 2.5 * sp);
    }

    static const HdBitSet kNone;
    m_Gain.Bind(blk, m_P);
    int dof = 0;
    const int iso = DetectOutliers(m_Gain, S, in.warning ? *in.warning : kNone, o.isolationLimit,
                                   w * o.isolationScale, m_EpochTime, blk.m_Type, &dof);
    int result;
    // This exit leaves the timers and the skip flags untouched.
    if (iso == -2) return -2;
    HdTimer& timer = m_BlockTimers[blk.m_Type];
    if (iso < 0) {
        TraceMsg("Can't isolate %s in %s ", TypeWord(blk.m_Type), TypeName(blk.m_Type));
        // A failed block ages its timer and leaves states and residuals uncorrected; a successful
        // one restarts the timer.
        timer.Advance(1000);
        result = 0;
    } else {
        UpdateAllBlockResiduals(m_Gain);
        if (phase) {
            // Only accepted phase data renews the ages, so states that no longer get support run
            // out in RemoveStaleStates.
            m_AmbAgeing[slot].Refresh(S);
            m_IonoAgeing.Refresh(S);
            m_TropoTimer.Start();
            if (sys == 1 && m_HasGloBias) m_GloBiasTimer.Start();
        }
        timer.Start();
        result = S.Count() + 1;
    }
    if (phase) {
        // Flags the satellites that were dropped, also when isolation failed. The next Predict
        // then removes their ambiguities, so a rejected satellite doesn't go on with a doubtful
        // value.
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (before.Has(s) && !S.Has(s)) m_SkipRows[slot][s + 1] = 1;
    }
    return result;
}

void HdKalmanFilter::UpdateAllBlockResiduals(HdKalmanGain& gain)
{
    const uint32_t n = StateCount();
    m_dx.SetSize(n);
    // The short path works from gain rows and relies on a symmetric P. Until an earlier update in
    // block mode has established that, the full upper-triangle correction is used.
    if (m_BlockRun && m_SymmetricP && gain.m_Valid) {
        ApplyGainRows(gain.GainRowsAndStep(m_dx, m_GainStates), m_GainStates, m_dx);
    } else {
        m_dP.SetSize(n, n);
        gain.GetCorrectionUpper(m_dP, m_dx);
        ApplyCorrectionUpper(m_dP, m_dx);
    }
    // Either way each mirrored pair now holds one value.
    m_SymmetricP = m_BlockRun;
    // The residuals held by the blocks refer to the states, so they have to take the same step.
    RefreshBlockResiduals(m_dx);
}

// Carries a state correction dx into the residuals of the enabled blocks. Anything that corrects
// the states outside UpdateBlock has to call it too, as ApplyKnownBaselineLength does.
void HdKalmanFilter::RefreshBlockResiduals(const HdVector& dx)
{
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            if (m_CodeBlocks[s][k] && m_Options.codeEnabled[s][k])
                m_CodeBlocks[s][k]->UpdateResiduals(m_EpochTime, *this, dx);
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            if (m_PhaseBlocks[s][k] && m_Options.phaseEnabled[s][k])
                m_PhaseBlocks[s][k]->UpdateResiduals(m_EpochTime, *this, dx);
}

void HdKalmanFilter::BlockRms(const uint8_t* codeFlags, const uint8_t* phaseFlags,
                              HdBlockStats* stats) const
{
    // Code results fill the first twelve entries and phase results the next twelve, so stats needs
    // 24. Galileo is system 2: its slot 1 is at 7 for code and 19 for phase.
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k) {
            const int i = s * HD_SLOTS + k;
            HdBlockStats& c = stats[i];
            c.rms = 0.0;
            // A missing or disabled block reports an rms of zero and leaves its residuals field as
            // the caller passed it.
            if (m_CodeBlocks[s][k] && m_Options.codeEnabled[s][k])
                c.rms = m_CodeBlocks[s][k]->WeightedRms(codeFlags ? codeFlags[i] : 0, m_EpochTime,
                                                       &c.residuals);
        }
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k) {
            const int i = s * HD_SLOTS + k;
            HdBlockStats& p = stats[12 + i];
            p.rms = 0.0;
            if (m_PhaseBlocks[s][k] && m_Options.phaseEnabled[s][k])
                p.rms = m_PhaseBlocks[s][k]->WeightedRms(phaseFlags ? phaseFlags[i] : 0, m_EpochTime,
                                                        &p.residuals);
        }
}

// ---------------------------------------------------------------------------
bool HdKalmanFilter::ApplyKnownBaselineLength()
{
    // Treats the known length as a scalar measurement along the baseline direction. The length
    // isn't linear in the states, so the direction is taken anew for up to five rounds; states and
    // covariance are changed only on convergence.
    const double L0 = m_Options.knownBaselineLength;
    const double sigma = m_Options.knownBaselineSigma;
    // A length under 1 cm means that none is configured.
    if (L0 < 0.01) return false;
    const double ratio = m_Options.knownBaselineLengthRatio / L0;
    // Serves both as the measurement sigma and as the convergence limit. With the defaults, 0.5 /
    // 16.805 is about 0.03, so it stays close to 0.1.
    const double tol = std::sqrt(sigma * sigma * (1.0 + ratio * ratio));
    const uint32_t n = StateCount();
    m_dx.SetSize(n);
    m_dx.Fill(0.0);
    m_dP.SetSize(n, n);
    m_dP.Clear();
    m_dP.SetSize(n, n);
    double b[3] = {m_X[0], m_X[1], m_X[2]};
    for (int iter = 1; iter <= 5; ++iter) {
        const double len = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // A zero vector has no direction to correct along; the call then ends as not converged.
        if (len <= 0.0) break;
        const double u[3] = {b[0] / len, b[1] / len, b[2] / len};
        const double mis = L0 - len;
        double udoth = 0.0;
        // h = P u over the first three columns of P.
        HdVector& h = m_h;
        h.SetSize(n);
        for (uint32_t i = 0; i < n; ++i) h[i] = m_P(i, 0) * u[0] + m_P(i, 1) * u[1] + m_P(i, 2) * u[2];
        for (uint32_t i = 0; i < 3; ++i) udoth += u[i] * h[i];
        // Measurement variance plus the state variance along the baseline. With an identity
        // position covariance and a length of 16.0 against 16.805, the step is 0.805 / 1.01 =
        // 0.797, and the remaining 0.008 is accepted in the first round.
        const double den = tol * tol + udoth;
        for (uint32_t i = 0; i < n; ++i) {
            m_dx[i] += h[i] * mis / den;
            for (uint32_t j = 0; j < n; ++j) m_dP(i, j) += h[i] * h[j] / den;
        }
        for (uint32_t i = 0; i < 3; ++i) b[i] = m_X[i] + m_dx[i];
        const double len2 = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        if (std::fabs(L0 - len2) < tol) {
            ApplyCorrection(m_dP, m_dx);
            RefreshBlockResiduals(m_dx);
            TraceMsg("Known baseline Length updated, diff: %8.4f (%8.4f) at iter = %1d", L0 - len2, tol,
                     iter);
            return true;
        }
    }
    const double len = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    TraceMsg("Known baseline Length update can't converge, Diff: %8.4f (%8.4f)", L0 - len, tol);
    return false;
}

bool HdKalmanFilter::ChangeReference(int system, int sat)
{
    if (system < 0 || system >= HD_SYSTEMS) return false;
    const int old = m_RefSat[system];
    if (!ChangeRefSat(system, sat)) return false;
    // The ages are kept per satellite, so they have to follow the states when these are
    // re-expressed against the new reference. Without an old reference there is nothing to move.
    if (old != HD_NO_SAT) {
        m_IonoAgeing.Rekey(system, sat, old);
        for (HdSatAgeing& a : m_AmbAgeing) a.Rekey(system, sat, old);
    }
    return true;
}

// In flags, 1 and 2 stand for the ambiguities of the first and second slot and 4 for ionosphere
// and troposphere. 15 restarts the filter; 16 clears only the fix history and ratio filter here,
// after ResetStates has had its turn.
void HdKalmanFilter::ResetFilter(int flags, int soft)
{
    ResetStates(flags, soft);
    if (flags == 16) {
        m_RatioFilter.Reset(1.0);
        m_FixHistory.Reset();
        m_FixCount = 0;
        return;
    }
    int bits = flags;
    if (flags == 15) {
        // With the count at zero the next Predict acts as a first epoch and doesn't propagate.
        m_EpochCount = 0;
        bits = 1 | 2 | 4;
    }
    if (bits & 1) {
        m_AmbAgeing[0].Clear();
        // Starts at entry 1 to keep the option value in entry 0.
        std::memset(&m_SkipRows[0][1], 0, HD_SAT_FLAGS);
    }
    if (bits & 2) {
        m_AmbAgeing[1].Clear();
        std::memset(&m_SkipRows[1][1], 0, HD_SAT_FLAGS);
    }
    if (bits & 4) {
        m_IonoAgeing.Clear();
        m_TropoTimer.Stop();
    }
    // Ratios and fixes gathered with the old ambiguities say nothing about new ones.
    if (bits & 3) {
        m_RatioFilter.Reset(1.0);
        m_FixHistory.Reset();
    }
    if (flags == 15) m_BaselineInitDone = 0;
    m_FixCount = 0;
}

int HdKalmanFilter::SetBaseRecvType(EBaseRecvType_t type)
{
    if (type == m_BaseRecvType) return 0;
    // The estimated bias belongs to the former receiver kind. UpdateBlock adds a new state from
    // the prior set below when GLONASS phase next needs one.
    RemoveGloBiasState();
    m_BaseRecvType = type;
    m_GloBiasPrior[0] = 0.0;
    m_GloBiasPrior[1] = m_Options.gloBiasSigma * m_Options.gloBiasSigma;
    if (type == BASE_RECV_TRIMBLE) {
        m_GloBiasPrior[0] = 0.005;
        m_GloBiasPrior[1] = 1e-5;
        return 1;
    }
    return 0;
}

void HdKalmanFilter::SetSatAngles(int sat, double elev_rad, double azim_rad)
{
    if (sat < 0 || sat >= HD_SAT_FLAGS) return;
    // The small offset keeps the sine above zero at an elevation of exactly zero, as
    // ElevationWeight divides by it.
    m_SinElev[sat] = std::sin(elev_rad + 1e-9);
    m_ElevDeg[sat] = elev_rad * 180.0 / kPi;
    m_AzimDeg[sat] = azim_rad * 180.0 / kPi;
}

// Writes the satellites of S at or below 45 degrees to out, lowest first, and returns their
// number. A satellite whose angles were never set counts as 0 degrees. out needs room for as many
// satellites as S can hold.
int HdKalmanFilter::LowElevationSats(const HdBitSet& S, int* out) const
{
    int n = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s)
        if (S.Has(s) && !(m_ElevDeg[s] > 45.0)) out[n++] = s;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (m_ElevDeg[out[j]] < m_ElevDeg[out[i]]) {
                const int t = out[i];
                out[i] = out[j];
                out[j] = t;
            }
    return n;
}

double HdKalmanFilter::ElevationWeight(int type, int sat) const
{
    // An unknown satellite is treated as standing at 45 degrees.
    const double s = (sat >= 0 && sat < HD_SAT_FLAGS) ? m_SinElev[sat] : 0.7071067811865476;
    if (type < 0 || type > 21) return 1.0;
    // At 30 degrees the factor is 2, and in ring mode 1 it is softened to 1.41 for phase.
    if (HdMeasBlock::IsPhase(type)) return m_BaseRingMode == 1 ? std::sqrt(1.0 / s) : 1.0 / s;
    return 1.0 / s;
}

int HdKalmanFilter::CountAmbiguities(uint8_t* fixed, uint8_t* states) const
{
    int total = 0;
    for (int k = 0; k < HD_SLOTS; ++k) {
        const int f = m_FixedSet[k].Count();
        fixed[k] = static_cast<uint8_t>(f);
        states[k] = static_cast<uint8_t>(m_AmbSet[k].Count());
        total += f;
    }
    return total;
}

int HdKalmanFilter::ResetAfterInit(const HdStation& base, const HdBaseline& baseline)
{
    m_BaselineInitDone = 1;
    const double pos[3] = {baseline.m_Baseline.x, baseline.m_Baseline.y, baseline.m_Baseline.z};
    // Takes over the covariance found by the initialisation; ResetAfterInit2 differs by using the
    // configured start sigmas instead.
    SetPositionCov(pos, baseline.m_Rover.m_Cov);
    SetPreviousBaseCoord(base.m_Ecef);
    m_ArcCount = InitialArcCount();
    m_RatioFilter.SetLength(m_ArcCount);
    return 1;
}

int HdKalmanFilter::ResetAfterInit2(const HdStation& base, const HdBaseline& baseline)
{
    m_BaselineInitDone = 1;
    double D[3][3] = {};
    // The default sigma of 99 gives a variance of 9801 per axis, so the position starts almost
    // free around the given baseline.
    for (int i = 0; i < 3; ++i) D[i][i] = m_Options.axis[i].posInitSigma * m_Options.axis[i].posInitSigma;
    double C[3][3];
    const HdMatrix& R = baseline.m_Rover.m_Rotation;
    if (IsRotation3(R)) {
        RotateBack(R, D, C);
    } else {
        std::memcpy(C, D, sizeof C);
    }
    HdMatrix cov(3, 3, 9);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) cov(i, j) = C[i][j];
    const double pos[3] = {baseline.m_Baseline.x, baseline.m_Baseline.y, baseline.m_Baseline.z};
    SetPositionCov(pos, cov);
    SetPreviousBaseCoord(base.m_Ecef);
    m_ArcCount = InitialArcCount();
    m_RatioFilter.SetLength(m_ArcCount);
    return 1;
}

void HdKalmanFilter::SetPreviousBaseCoord(const HdCoord& ecef)
{
    // A coordinate of all zeros means that none has been set, so the first one given produces no
    // shift.
    const bool had = m_BaseCoord[0] != 0.0 || m_BaseCoord[1] != 0.0 || m_BaseCoord[2] != 0.0;
    if (had) {
        const double dx = ecef.x - m_BaseCoord[0], dy = ecef.y - m_BaseCoord[1], dz = ecef.z - m_BaseCoord[2];
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Repeating the same coordinate keeps the last real shift, which UpdateBlock and
        // BuildTransition go on using.
        if (d > 0.0) m_BaseShift = d;
    } else {
        m_BaseShift = 0.0;
    }
    m_BaseCoord[0] = ecef.x;
    m_BaseCoord[1] = ecef.y;
    m_BaseCoord[2] = ecef.z;
}

int HdKalmanFilter::IonoStatesWithin(const HdBitSet& S) const
{
    uint32_t i = IonoStart();
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!m_IonoSet.Has(s)) continue;
        if (S.Has(s) && std::fabs(m_X[i]) > 0.38058734559672974) return 0;
        // Moves on for satellites outside S as well, since the index has to stay in step with the
        // whole ionosphere set.
        ++i;
    }
    return 1;
}

double HdKalmanFilter::BlockNoiseScale(int n, double a) const
{
    double k = 3.0;
    if (n < 6) k += 1.0;
    if (n >= 6 && n <= 8) k = 8.0 - n + (n == 6 ? 0.5 : 0.0);
    double r;
    // At the default level 3, n = 5 and a = 1 give k = 4 and r = 1.5 + 1.2 + 0.4 = 3.1; relaxed
    // mode makes it 3.6.
    switch (m_Options.reliabilityLevel) {
    case 0: r = 0.25 + 0.05 * k + 0.1 * a; break;
    case 1: r = 0.5 + 0.1 * k + 0.2 * a; break;
    case 2: r = 1.0 + 0.2 * k + 0.3 * a; break;
    case 3: r = 1.5 + 0.3 * k + 0.4 * a; break;
    default: r = 2.0 + 0.4 * k + 0.5 * a; break;
    }
    if (m_Options.relaxedMode) r += 0.5;
    return r;
}

int HdKalmanFilter::TypeSystemAlt(int type)
{
    if (type >= 0 && type <= 5) return 0;
    if (type >= 10 && type <= 15) return 3;
    return 1;
}

int HdKalmanFilter::TypeSlotAlt(int type)
{
    switch (type) {
    case 0: case 1: case 6: case 7: case 10: case 11: return 0;
    case 2: case 3: case 8: case 9: case 12: case 13: return 1;
    default: return 2;
    }
}

// Takes large residuals on at least three satellites with fixed ambiguities as a sign that a
// static rover has moved. Types without a case below have no fixed set to test and so clear the
// moving flag.
int HdKalmanFilter::DetectStopAndGo(int type, const HdBitSet& S, const HdVector& v)
{
    const HdBitSet* fixed = nullptr;
    double thr = 0.5;
    switch (type) {
    case 1: case 7: case 11: fixed = &m_FixedSet[0]; thr = 0.09514683639918244; break;
    case 3: case 9: case 13: case 19: fixed = &m_FixedSet[1]; thr = 0.12210510671228413; break;
    case 5: case 15: case 21: fixed = &m_FixedSet[2]; thr = 0.11816623230221045; break;
    default: break;
    }
    int count = 0;
    if (fixed) {
        uint32_t j = 0;
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!S.Has(s)) continue;
            if (j < v.Length() && fixed->Has(s) && std::fabs(v[j]) > thr) ++count;
            // v holds one value per member of S in ascending order, so the index also advances for
            // satellites that aren't fixed.
            ++j;
        }
    }
    if (count < 3) {
        m_StopAndGoMoving = 0;
        return 0;
    }
    return StopAndGoSwitch();
}

// Leaves static mode and returns 1 when stop-and-go is enabled. A second call returns 0, because
// static mode is off by then; the velocity states follow at the next Predict.
int HdKalmanFilter::StopAndGoSwitch()
{
    if (m_Options.staticMode && m_Options.stopAndGo) {
        m_Options.staticMode = 0;
        m_StopAndGoMoving = 1;
        TraceMsg("STOP AND GO DETECTOR: DETECTED MOVING");
        return 1;
    }
    return 0;
}

// Reading the flag clears it, so one detected movement is reported once.
int HdKalmanFilter::TakeStopAndGoMoving()
{
    const int r = m_StopAndGoMoving;
    m_StopAndGoMoving = 0;
    return r;
}

int HdKalmanFilter::CorrelateBlocks(HdMeasBlock& /*first*/, HdMeasBlock& /*second*/)
{
    // Only the uncorrelated model is in use; it leaves both blocks as they are.
    return 0;
}

// Null stands for an index out of range as well as for a signal the system doesn't have.
HdMeasBlock* HdKalmanFilter::PhaseBlock(int system, int slot)
{
    if (system < 0 || system >= HD_SYSTEMS || slot < 0 || slot >= HD_SLOTS) return nullptr;
    return m_PhaseBlocks[system][slot];
}

HdMeasBlock* HdKalmanFilter::CodeBlock(int system, int slot)
{
    if (system < 0 || system >= HD_SYSTEMS || slot < 0 || slot >= HD_SLOTS) return nullptr;
    return m_CodeBlocks[system][slot];
}

const HdMeasBlock* HdKalmanFilter::PhaseBlock(int system, int slot) const
{
    // The cast only shares the lookup; the function called changes nothing and the result is const
    // again.
    return const_cast<HdKalmanFilter*>(this)->PhaseBlock(system, slot);
}

const HdMeasBlock* HdKalmanFilter::CodeBlock(int system, int slot) const
{
    return const_cast<HdKalmanFilter*>(this)->CodeBlock(system, slot);
}

// Joins the satellites the enabled blocks of one slot hold at present, over the systems. out is
// cleared first, so a slot out of range gives an empty set.
void HdKalmanFilter::PhaseSatellites(HdBitSet& out, int slot) const
{
    out.Clear();
    if (slot < 0 || slot >= HD_SLOTS) return;
    for (int s = 0; s < HD_SYSTEMS; ++s)
        if (m_PhaseBlocks[s][slot] && m_Options.phaseEnabled[s][slot]) out.Or(m_PhaseBlocks[s][slot]->m_Satellites);
}

void HdKalmanFilter::CodeSatellites(HdBitSet& out, int slot) const
{
    out.Clear();
    if (slot < 0 || slot >= HD_SLOTS) return;
    for (int s = 0; s < HD_SYSTEMS; ++s)
        if (m_CodeBlocks[s][slot] && m_Options.codeEnabled[s][slot]) out.Or(m_CodeBlocks[s][slot]->m_Satellites);
}

void HdKalmanFilter::AllPhaseSatellites(HdBitSet& out) const
{
    out.Clear();
    // Can be reused without clearing, as PhaseSatellites empties it on each call.
    HdBitSet t;
    for (int k = 0; k < HD_SLOTS; ++k) {
        PhaseSatellites(t, k);
        out.Or(t);
    }
}

void HdKalmanFilter::AllCodeSatellites(HdBitSet& out) const
{
    out.Clear();
    HdBitSet t;
    for (int k = 0; k < HD_SLOTS; ++k) {
        CodeSatellites(t, k);
        out.Or(t);
    }
}

HdMeasBlock* HdKalmanFilter::BlockByType(int type)
{
    // Types 16 to 21 also give null here, though they have blocks; PhaseBlock and CodeBlock look
    // blocks up by system and slot instead.
    if (type < 0 || type > 15) return nullptr;
    return &m_Blocks[type];
}
