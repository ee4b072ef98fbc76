// Epoch order, configuration, IMU timing, GNSS measurement, standstill
// detection, odometer input and the result record of the integration engine.
#include "engines/relative/gidr/Gidr.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engines/relative/gidr/GidrConst.h"
#include "common/geoid/zol_geoid.h"
#include "engines/relative/ins/InsMath.h"

using namespace gidr;

namespace {

// IMU parameter rows; the model code selects the row.
const StGidrImuParams_t kImuParams[4] = {
    {GIDR_MODEL_RATE, 0.007629627368999298, 0.0005982641179274939, 0.03490658503988667, 0.4,
     9.696273622190742e-06, 0.008333333333333333, 5000, 3000},
    {GIDR_MODEL_INC200, 5.851672317068652e-09, 9.313225746154785e-08, 0.008726646259971667, 0.2,
     4.848136811095371e-06, 0.001, 15000, 10000},
    {GIDR_MODEL_INC200B, 5.851672317068652e-09, 4.6566128730773926e-08, 0.003490658503988667, 0.1,
     2.4240684055476854e-06, 0.001, 20000, 10000},
    {GIDR_MODEL_TACTICAL, 1.0850694444444445e-07, 1.52587890625e-06, 0.0003490658503988667, 0.1,
     4.848136811095371e-07, 0.0001, 25000, 10000},
};

bool Finite(double x) { return FloatClass(x) == 0; }

// Milliseconds from b to a within one week either way.
int32_t MsDiff(int32_t a, int32_t b)
{
    // The subtraction is done in 64 bits so that it cannot overflow, and one fold is enough for
    // two times of week. With a = 100 and b = 604799900, d is -604799800 and becomes 200, so a is
    // 200 ms after b across the rollover.
    int64_t d = static_cast<int64_t>(a) - b;
    if (d > MS_PER_WEEK / 2) d -= MS_PER_WEEK;
    if (d < -MS_PER_WEEK / 2) d += MS_PER_WEEK;
    return static_cast<int32_t>(d);
}

// Solution time of week (s) as whole milliseconds; -1 when unusable.
int32_t TowMs(double tow_s)
{
    // The negated finite test comes first so that llround never sees a value it cannot convert.
    // Rounding rather than truncating matters to the caller, which tests the result with ms % 100:
    // a time held just below 200 ms must give 200, not 199.
    if (!Finite(tow_s) || tow_s < 0.0 || tow_s >= kSecondsPerWeek_s) return -1;
    return static_cast<int32_t>(std::llround(tow_s * 1000.0));
}

// Sets a floor under the total variance of a 3x3 covariance. A small one is scaled as a whole,
// which keeps its correlations: a trace of 0.0025 with a floor of 0.01 multiplies every element by
// 4. A trace at or above the floor is left as it is.
void ScaleToTrace(double* cov, double minTrace)
{
    const double tr = cov[0] + cov[4] + cov[8];
    if (tr > 0.0 && tr < minTrace)
        for (int i = 0; i < 9; ++i) cov[i] *= minTrace / tr;
    else if (!(tr > 0.0)) {
        // The negated comparison above also catches a trace that is not a number, besides zero and
        // negative ones. Such a matrix is replaced by a diagonal one with the floor shared
        // equally, for example 3.0 per axis for a floor of 9.0.
        std::memset(cov, 0, 9 * sizeof(double));
        cov[0] = cov[4] = cov[8] = minTrace / 3.0;
    }
}

// North-east-up covariance to north-east-down.
void NeuToNed(double* out, const double* in)
{
    // A term changes sign when exactly one of its indices is the vertical axis. The vertical
    // variance itself is flipped twice and so stays positive.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = in[r * 3 + c] * ((r == 2) != (c == 2) ? -1.0 : 1.0);
}

// A count at either end of the 32-bit range is taken as clipped, since its true size is unknown.
// AccumulateIncrements refuses the whole record for one such axis.
bool Saturated(int32_t v)
{
    return v == std::numeric_limits<int32_t>::max() || v == std::numeric_limits<int32_t>::min();
}

}  // namespace

// An index outside the table gives row 1, the same row Restart selects while the type is still
// unknown.
const StGidrImuParams_t& GidrImuParams(uint32_t uType) { return kImuParams[uType < 4 ? uType : 1]; }

CL_GIDR::CL_GIDR()
{
    // Restart does not clear the debug buffer or m_stLast, so they are cleared here. The two
    // restart members are written after the call because Restart increments one and zeroes the
    // other. The pending restart also makes the first epoch pick up settings made in between, such
    // as the rotation angles.
    std::memset(m_acDebug, 0, sizeof(m_acDebug));
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    std::memset(&m_stLast, 0, sizeof(m_stLast));
    std::memset(m_astSnap, 0, sizeof(m_astSnap));
    Restart();
    m_uRestarts = 0;
    m_uRestart = 1;   // the first epoch starts from a clean state
}

// --- configuration --------------------------------------------------------

void CL_GIDR::SetInsTimeout(uint16_t usSeconds)
{
    // The value is compared with the time since the last position update in WriteResult, so a new
    // timeout acts on the next result without a restart.
    m_usTimeout_s = usSeconds;
    m_bTimeoutChanged = true;
}

// Body offsets are kept as (x, y, -z); one that is not a number is dropped.
static void StoreBodyOffset(double* dst, bool* valid, double x, double y, double z)
{
    *valid = Finite(x) && Finite(y) && Finite(z);
    // One bad component drops all three, as a partly zeroed offset would point in a wrong
    // direction. The sign change makes z positive downwards, matching the north-east-down velocity
    // and the height -= d[2] step in ApplyOutputOffset.
    dst[0] = *valid ? x : 0.0;
    dst[1] = *valid ? y : 0.0;
    dst[2] = *valid ? -z : 0.0;
}

void CL_GIDR::SetImuToAntOffset(double dX_m, double dY_m, double dZ_m)
{
    StoreBodyOffset(m_adLever, &m_bLeverValid, dX_m, dY_m, dZ_m);
}

void CL_GIDR::SetInsOffset(double dX_m, double dY_m, double dZ_m)
{
    StoreBodyOffset(m_adOutOffset, &m_bOutOffsetValid, dX_m, dY_m, dZ_m);
}

void CL_GIDR::SetInsAttitude(double dRoll_deg, double dPitch_deg, double dHeading_deg, double dRollSigma_deg,
                             double dPitchSigma_deg, double dHeadingSigma_deg)
{
    const double v[6] = {dRoll_deg, dPitch_deg, dHeading_deg, dRollSigma_deg, dPitchSigma_deg, dHeadingSigma_deg};
    for (double x : v)
        if (!Finite(x)) return;
    // All six values are checked before the copy, so a call with one bad value leaves the earlier
    // attitude and its valid flag untouched.
    std::memcpy(m_adInstAtt_deg, v, sizeof(v));
    m_bInstAttValid = true;
}

void CL_GIDR::SetInsAzimuth(double dHeading_deg, double dSigma_deg)
{
    if (!Finite(dHeading_deg) || !Finite(dSigma_deg)) return;
    m_adInstAz_deg[0] = dHeading_deg;
    m_adInstAz_deg[1] = dSigma_deg;
    m_bInstAzValid = true;
}

void CL_GIDR::SetAlignmentVelocity(double dSpeed_mps)
{
    if (!Finite(dSpeed_mps)) return;
    // A negative speed selects the default of 6 m/s, while zero is kept as a real setting. The
    // change is applied through a restart at the start of the next epoch, which discards the
    // current alignment.
    m_dAlignSpeed = dSpeed_mps < 0.0 ? 6.0 : dSpeed_mps;
    m_uRestart |= 1;
}

void CL_GIDR::SetRotationAngle(uint16_t usAngle1, uint16_t usAngle2, uint16_t usAngle3)
{
    // The angles are in hundredths of a degree, so 9000 is 90 degrees. The mounting matrix is
    // built in Restart, which is why a restart has to be requested for the new angles to take
    // effect.
    m_ausRotation[0] = usAngle1;
    m_ausRotation[1] = usAngle2;
    m_ausRotation[2] = usAngle3;
    m_uRestart |= 1;
}

const char* CL_GIDR::TakeDebugText(uint32_t* puLength)
{
    // The pointer returned below refers to the member buffer and the text carries no terminator,
    // so the length must be used. The length is set to zero on the way out, and the next
    // AppendDebug writes over the text from the start; use or copy it before the next epoch.
    if (m_uDebugLength == 0) {
        if (puLength) *puLength = 0;
        return nullptr;
    }
    if (puLength) *puLength = m_uDebugLength;
    m_uDebugLength = 0;
    return m_acDebug;
}

void CL_GIDR::AppendDebug(const char* pszFormat, ...)
{
    if (!m_iDebug) return;
    char line[256];
    va_list ap;
    va_start(ap, pszFormat);
    const int n = std::vsnprintf(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, so a value of 256 or more means the line
    // was cut, and a negative one means a format error. Either way nothing is appended, which
    // limits a line to 255 characters.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(line)) return;
    // A line that does not fit in the space left is dropped whole.
    if (m_uDebugLength + static_cast<uint32_t>(n) > DEBUG_TEXT_SIZE) return;
    std::memcpy(m_acDebug + m_uDebugLength, line, static_cast<size_t>(n));
    m_uDebugLength += static_cast<uint32_t>(n);
}

// --- restart and covariance -----------------------------------------------

void CL_GIDR::Restart()
{
    // Brings the navigation state, filter, standstill window and counters back to their start
    // values. Configuration, the time of the last IMU record, the odometer speed and the external
    // heading offsets are left alone, so HeadingFuse can still use offsets learned before the
    // restart.
    ++m_uRestarts;
    m_uRestart = 0;
    m_uAlignFlags = GIDR_ALIGN_WAITING;
    m_iAlignedBy = GIDR_ALIGNED_NONE;
    m_iMode = GIDR_MODE_NORMAL;
    m_uImuType = GIDR_IMU_UNKNOWN;
    // Row 1 is a placeholder until SelectImuType knows the model. It has to be set before
    // SetProcessNoise and ResetCovarianceBlocks below, since both read the row.
    m_uRow = 1;

    m_dLat = m_dLon = m_dHeight = 0.0;
    std::memset(m_adVel, 0, sizeof(m_adVel));
    m_adQ[0] = 1.0;
    m_adQ[1] = m_adQ[2] = m_adQ[3] = 0.0;
    // The matrix is derived from the quaternion just set, here and for the position pair below.
    // Code that changes one must refresh the other.
    QuatToDcm(m_adC, m_adQ);
    std::memset(m_adEuler, 0, sizeof(m_adEuler));
    std::memset(m_adEulerChange, 0, sizeof(m_adEulerChange));
    LatLonToQuat(m_adQPos, 0.0, 0.0);
    QuatToDcm(m_adCPos, m_adQPos);
    std::memset(m_adAccelBias, 0, sizeof(m_adAccelBias));
    std::memset(m_adGyroBias, 0, sizeof(m_adGyroBias));
    std::memset(m_adDTheta, 0, sizeof(m_adDTheta));
    std::memset(m_adDVel, 0, sizeof(m_adDVel));
    std::memset(m_adPrevDTheta, 0, sizeof(m_adPrevDTheta));
    std::memset(m_adPrevDVel, 0, sizeof(m_adPrevDVel));
    std::memset(m_adDVelNav, 0, sizeof(m_adDVelNav));
    m_bHavePrevInc = false;
    m_dSpeed = m_dHorSpeed = m_dAccel = m_dRate_degps = 0.0;
    std::memset(m_adVelBody, 0, sizeof(m_adVelBody));
    std::memset(m_adRate, 0, sizeof(m_adRate));
    EarthQuantities();

    std::memset(m_adDx, 0, sizeof(m_adDx));
    std::memset(m_adP, 0, sizeof(m_adP));
    std::memset(m_adPhi, 0, sizeof(m_adPhi));
    for (int i = 0; i < N; ++i) {
        m_adWeightAll[i] = 1.0;
        // States 12 to 14 are the gyro biases. The weight is 1 for them and 0 for the states
        // before them.
        m_adWeightGyro[i] = i >= 12 ? 1.0 : 0.0;
    }
    SetProcessNoise();
    // Only the gyro-bias block gets a starting variance here. The other four stay at zero until
    // Align succeeds, when ProcessEpoch resets them with mask 0xF.
    ResetCovarianceBlocks(1u << 4);

    m_dWinMs = m_dLastWinMs = 0.0;
    std::memset(m_adWinSum, 0, sizeof(m_adWinSum));
    std::memset(m_adLastWinSum, 0, sizeof(m_adLastWinSum));
    std::memset(m_adStillMean, 0, sizeof(m_adStillMean));
    std::memset(m_adStillDev, 0, sizeof(m_adStillDev));
    m_bStillInit = false;
    m_iStandstill = 0;
    std::memset(m_adAccumForce, 0, sizeof(m_adAccumForce));
    m_dAccumCount = 0.0;
    std::memset(m_adWinForceSum, 0, sizeof(m_adWinForceSum));
    m_dWinForceCount = 0.0;
    std::memset(m_adLevelAvg, 0, sizeof(m_adLevelAvg));
    m_iLevelWindows = 0;
    BuildMountingDcm();

    m_iDivergence = 0;
    m_iSinceAlign_ms = m_iSinceGnss_ms = m_iAided_ms = 0;
    m_uUpdateFlags = 0;
    m_iLastPosResult = m_iLastVelResult = GIDR_UPDATE_NO_MEAS;
    m_uLastUsedPosType = 0;
    m_iStatusBits = 0;
    m_iOutlierRun = 0;
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    // The times of the solutions already used are kept: a solution that
    // caused the restart is not taken again.
    m_iLastFixMs = -1;
    m_iLastFixAgeQ = 0;
    std::memset(m_astSnap, 0, sizeof(m_astSnap));
    m_uSnapNext = 0;
    m_dMisHeading = m_dMisPitch = m_dMisHeadingVar = m_dMisPitchVar = 0.0;
    m_iMisCount = 0;
}

void CL_GIDR::SetProcessNoise()
{
    const StGidrImuParams_t& row = kImuParams[m_uRow];
    for (int i = 0; i < 3; ++i) {
        // Position gets no noise of its own; its uncertainty grows through the velocity states.
        // The order is position, velocity, attitude, accelerometer bias, gyro bias, three states
        // each.
        m_adQn[i] = 0.0;
        m_adQn[3 + i] = Q_VELOCITY;
        m_adQn[6 + i] = Q_ATTITUDE;
        // The table holds standard deviations, so they are squared here. Because they come from
        // the row, this method must run again whenever m_uRow changes, as SelectImuType does.
        m_adQn[9 + i] = row.dAccelBiasWalk * row.dAccelBiasWalk;
        m_adQn[12 + i] = row.dGyroBiasWalk * row.dGyroBiasWalk;
    }
}

void CL_GIDR::ResetCovarianceBlocks(uint32_t uBlockMask)
{
    // Bit b of the mask stands for states 3b to 3b+2, so 0xF resets position, velocity, attitude
    // and accelerometer bias and keeps the gyro-bias variances.
    const StGidrImuParams_t& row = kImuParams[m_uRow];
    // Position and velocity are reset together.
    if (uBlockMask & 3u) uBlockMask |= 3u;
    for (int b = 0; b < 5; ++b) {
        if (!(uBlockMask & (1u << b))) continue;
        // The full rows are cleared, including the cross terms with blocks that are kept.
        // Otherwise a reset state would remain correlated with the others through its old error.
        // The new variances are written after the loop, because it also clears the diagonal of
        // this block.
        for (int i = 3 * b; i < 3 * b + 3; ++i)
            for (int j = 0; j < N; ++j) m_adP[PackedIndex(i, j)] = 0.0;
        double var = 0.0;
        switch (b) {
        case 0: var = P0_POSITION; break;
        case 1: var = P0_VELOCITY; break;
        case 2: var = P0_ATTITUDE; break;
        case 3: var = row.dAccelBiasSigma * row.dAccelBiasSigma; break;
        default: var = row.dGyroBiasSigma * row.dGyroBiasSigma; break;
        }
        for (int i = 3 * b; i < 3 * b + 3; ++i) m_adP[PackedIndex(i, i)] = var;
    }
}

void CL_GIDR::BuildMountingDcm()
{
    const double a1 = m_ausRotation[0] * 0.01 * DEG2RAD;
    const double a2 = m_ausRotation[1] * 0.01 * DEG2RAD;
    const double a3 = m_ausRotation[2] * 0.01 * DEG2RAD;
    const double c1 = std::cos(a1), s1 = std::sin(a1);
    const double c2 = std::cos(a2), s2 = std::sin(a2);
    const double c3 = std::cos(a3), s3 = std::sin(a3);
    const double R1[9] = {1, 0, 0, 0, c1, -s1, 0, s1, c1};
    const double R2[9] = {c2, 0, s2, 0, 1, 0, -s2, 0, c2};
    const double R3[9] = {c3, -s3, 0, s3, c3, 0, 0, 0, 1};
    // Swaps x and y and negates z, which is a proper rotation (determinant +1). With all three
    // angles zero, the vector (1, 2, 3) becomes (2, 1, -3).
    const double E[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    double t[9], r[9];
    // The product is E * R3 * R2 * R1, so a vector is turned about x first, then y, then z, and
    // the axis exchange comes last. Rotations do not commute, so this order defines the meaning of
    // the three angles.
    MatMul(t, R3, R2, 3, 3, 3);
    MatMul(r, t, R1, 3, 3, 3);
    MatMul(m_adMountDcm, E, r, 3, 3, 3);
}

// --- IMU timing, type and increments --------------------------------------

void CL_GIDR::SelectImuType(uint8_t ucModel)
{
    // The number chosen is also the row index into kImuParams, so the switch and the order of the
    // table must stay in step. An unlisted model code returns with type, row and noise unchanged.
    uint32_t type = GIDR_IMU_UNKNOWN;
    switch (ucModel) {
    case GIDR_MODEL_TACTICAL: type = 3; break;
    case GIDR_MODEL_INC200: type = 1; break;
    case GIDR_MODEL_RATE: type = 0; break;
    case GIDR_MODEL_INC200B: type = 2; break;
    default: return;
    }
    m_uImuType = type;
    m_uRow = type;
    // Process noise and the gyro-bias variance both depend on the row and are refreshed together.
    // The other covariance blocks are not touched.
    SetProcessNoise();
    ResetCovarianceBlocks(1u << 4);
}

bool CL_GIDR::ImuTiming(const StGidrImuRecord_t* pImu)
{
    m_usWeek = pImu->usWeek;
    m_iTime_ms = pImu->iTime_ms;
    double measured = 0.0;
    bool restarted = false;
    if (m_bHaveLastTime) {
        // The week is part of the difference, so a rollover is an ordinary step: from 604799995 ms
        // to 0 ms of the next week gives 604800000 - 604799995 = 5 ms.
        const int64_t d = (static_cast<int64_t>(pImu->usWeek) - m_usLastWeek) * MS_PER_WEEK +
                          static_cast<int64_t>(pImu->iTime_ms) - m_iLastMs;
        // A gap, a repeated or a reversed time breaks the stream.
        if (d > MAX_IMU_GAP_MS || d <= 0) {
            Restart();
            restarted = true;
            measured = 100.0;
        } else {
            measured = static_cast<double>(d);
        }
    }
    // The time is stored even when the model turns out to be unknown, so the next record is
    // measured against this one.
    m_bHaveLastTime = true;
    m_usLastWeek = pImu->usWeek;
    m_iLastMs = pImu->iTime_ms;

    // The model code is looked at while the type is unknown. Once a type is set it is kept until a
    // restart clears it.
    if (m_uImuType == GIDR_IMU_UNKNOWN) SelectImuType(pImu->ucModel);
    if (m_uImuType == GIDR_IMU_UNKNOWN) return false;

    switch (m_uImuType) {
    // This type delivers rates, so the measured interval is needed to turn them into increments.
    // The first record has no predecessor and uses 100 ms.
    case 0: m_dInterval_ms = measured > 0.0 ? measured : 100.0; break;
    case 1:
    case 2:
        // The record carries increments over 5 ms, so the motion in a lost record cannot be
        // recovered: one missing record gives 10 ms and restarts the engine. Steps of 4 to 6 ms
        // are accepted as jitter of the time stamp, and the interval stays at 5 ms.
        if (!restarted && measured > 0.0 && (measured < 4.0 || measured > 6.0)) {
            Restart();
            SelectImuType(pImu->ucModel);
        }
        m_dInterval_ms = 5.0;
        break;
    default: m_dInterval_ms = 10.0; break;
    }
    m_dDt = m_dInterval_ms / 1000.0;
    m_iSamples = 1;
    return true;
}

bool CL_GIDR::AccumulateIncrements(const StGidrImuRecord_t* pImu)
{
    // All axes are tested before anything is changed, so a refused record leaves the increments
    // and the window sums as they were. ProcessEpoch then ends the epoch and requests a restart.
    for (int i = 0; i < 3; ++i)
        if (Saturated(pImu->aiAccel[i]) || Saturated(pImu->aiGyro[i])) return false;
    const StGidrImuParams_t& row = kImuParams[m_uRow];
    std::memcpy(m_adPrevDTheta, m_adDTheta, sizeof(m_adDTheta));
    std::memcpy(m_adPrevDVel, m_adDVel, sizeof(m_adDVel));
    if (m_uImuType == 0) {
        for (int i = 0; i < 3; ++i) {
            // The counts are rates here: the scale gives degrees per second, which are converted
            // to radians and multiplied by the interval. The other types already carry scaled
            // increments in radians and need neither step.
            m_adDTheta[i] = pImu->aiGyro[i] * row.dGyroScale * DEG2RAD * m_dDt;
            m_adDVel[i] = pImu->aiAccel[i] * row.dAccelScale * m_dDt;
        }
    } else {
        // The sensor axes (x, y, z) are taken as (z, -y, x), a proper rotation. Gyro and
        // accelerometer must use the same mapping or the strapdown would combine different axes.
        m_adDTheta[0] = pImu->aiGyro[2] * row.dGyroScale;
        m_adDTheta[1] = -static_cast<double>(pImu->aiGyro[1]) * row.dGyroScale;
        m_adDTheta[2] = pImu->aiGyro[0] * row.dGyroScale;
        m_adDVel[0] = pImu->aiAccel[2] * row.dAccelScale;
        m_adDVel[1] = -static_cast<double>(pImu->aiAccel[1]) * row.dAccelScale;
        m_adDVel[2] = pImu->aiAccel[0] * row.dAccelScale;
    }
    // Time and sums grow together until DetectStandstill empties them. They must stay paired,
    // because the sums are divided by this time to give means.
    m_dWinMs += m_dInterval_ms;
    for (int i = 0; i < 3; ++i) {
        m_adWinSum[i] += m_adDTheta[i];
        m_adWinSum[3 + i] += m_adDVel[i];
    }
    return true;
}

// --- standstill -------------------------------------------------------------

void CL_GIDR::DetectStandstill()
{
    // With no time accumulated there is nothing to judge and the division below would fail, so the
    // earlier count is kept.
    if (m_dWinMs <= 0.0) return;
    double m[6];
    // Turns the sums into means per second, which makes short and full windows comparable: 0.002
    // rad in 100 ms gives 0.02 rad/s.
    for (int i = 0; i < 6; ++i) m[i] = m_adWinSum[i] * 1000.0 / m_dWinMs;
    // The first window after a restart seeds the means, so a quiet unit is
    // seen standing from its first window on.
    if (!m_bStillInit) {
        std::memcpy(m_adStillMean, m, sizeof(m));
        std::memset(m_adStillDev, 0, sizeof(m_adStillDev));
        m_bStillInit = true;
    } else {
        for (int i = 0; i < 6; ++i) {
            // The mean moves by one eighth of the difference before the deviation is taken from
            // it. A step from 0 to 1 thus gives a mean of 0.125 and a deviation of 0.125 * 0.875 =
            // 0.109. The deviation measures change and not level, so smooth steady travel can look
            // quiet; ProcessEpoch asks for a longer quiet run at higher speed.
            m_adStillMean[i] = 0.875 * m_adStillMean[i] + 0.125 * m[i];
            m_adStillDev[i] = 0.875 * m_adStillDev[i] + 0.125 * std::fabs(m[i] - m_adStillMean[i]);
        }
    }
    bool motion = false;
    for (int i = 0; i < 3; ++i)
        if (m_adStillDev[i] > STILL_GYRO_DEV || m_adStillDev[3 + i] > STILL_ACCEL_DEV) motion = true;
    // One noisy axis is enough to restart the count, so m_iStandstill is the number of consecutive
    // quiet windows, held at its maximum.
    if (motion)
        m_iStandstill = 0;
    else if (m_iStandstill < STILL_COUNT_MAX)
        ++m_iStandstill;

    // Mean specific force of the window for levelling: the record's own
    // accumulations when they came, else the velocity increments.
    double f[3];
    for (int i = 0; i < 3; ++i)
        f[i] = m_dWinForceCount > 0.0 ? m_adWinForceSum[i] / m_dWinForceCount : m[3 + i];
    if (m_iStandstill > 0) {
        // A plain running mean while the count grows, then an exponential one with weight
        // 1/LEVEL_WINDOWS. The count is raised before use, so n is at least 1: the first window
        // gives f itself, and the second gives the average of both.
        const int n = m_iLevelWindows < LEVEL_WINDOWS ? ++m_iLevelWindows : LEVEL_WINDOWS;
        for (int i = 0; i < 3; ++i) m_adLevelAvg[i] += (f[i] - m_adLevelAvg[i]) / n;
    } else {
        // Motion discards the whole average, so levelling does not mix force from before and after
        // a movement.
        m_iLevelWindows = 0;
        std::memset(m_adLevelAvg, 0, sizeof(m_adLevelAvg));
    }

    // The finished window is saved before it is cleared. The force sums and their count are
    // cleared with it, so the next window starts from zero in every quantity.
    m_dLastWinMs = m_dWinMs;
    std::memcpy(m_adLastWinSum, m_adWinSum, sizeof(m_adWinSum));
    m_dWinMs = 0.0;
    std::memset(m_adWinSum, 0, sizeof(m_adWinSum));
    std::memset(m_adWinForceSum, 0, sizeof(m_adWinForceSum));
    m_dWinForceCount = 0.0;
}

bool CL_GIDR::PrepareAlignmentData(const StGidrImuRecord_t* pImu)
{
    // A record without accumulated samples is valid. DetectStandstill then finds a zero count and
    // uses the velocity increments for levelling.
    if (pImu->uSampleCount == 0) return true;
    for (int i = 0; i < 3; ++i)
        if (!Finite(pImu->adSumSpecificForce[i]) || !Finite(pImu->adSumRate[i])) return false;
    double f[3];
    // The sum is rotated by the mounting matrix and added with its sample count; the division
    // follows in DetectStandstill. Hence this must run before DetectStandstill for the current
    // record to belong to the window.
    MatVec3(f, m_adMountDcm, pImu->adSumSpecificForce);
    for (int i = 0; i < 3; ++i) m_adWinForceSum[i] += f[i];
    m_dWinForceCount += pImu->uSampleCount;
    return true;
}

// --- GNSS measurement ---------------------------------------------------------

void CL_GIDR::BuildGnssMeasurement(const StGidrImuRecord_t* pImu, const StGidrSources_t* pSources)
{
    // A measurement lives for one epoch. Bit 1 of uAvail means position and bit 2 velocity. This
    // method runs before Strapdown, so m_adVel below is still the velocity of the previous epoch.
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    const StGidrSppSolution_t* spp = pSources ? pSources->pSpp : nullptr;
    const StGidrRtkSolution_t* rtk = pSources ? pSources->pRtk : nullptr;
    const int32_t imuMs = pImu->iTime_ms;
    auto timely = [imuMs](int32_t ms, int32_t last) {
        // The 100 ms grid matches the snapshots used further down for the velocity. The test
        // against the last used time keeps one solution from being applied twice, and the leading
        // sign test rejects the -1 of TowMs.
        return ms >= 0 && ms % 100 == 0 && ms != last && std::abs(MsDiff(imuMs, ms)) <= GNSS_MAX_AGE_MS;
    };
    StGidrGnssMeas_t& g = m_stMeas;

    const int32_t rtkMs = rtk ? TowMs(rtk->dTow_s) : -1;
    if (rtk && rtk->uValid && rtk->uStatus == 0 && rtk->uPosType >= 48 && rtk->uPosType <= 50 &&
        timely(rtkMs, m_iLastRtkMs)) {
        g.iSource = 1;
        g.uAvail |= 1;
        g.uPosType = rtk->uPosType;
        g.iPosTime_ms = rtkMs;
        g.dLat = rtk->dLat_rad;
        g.dLon = rtk->dLon_rad;
        g.dHeight = rtk->dHeightEll_m;
        NeuToNed(g.adPosCov, rtk->adPosCov);
        // The floor of 0.01 m2 equals a total 3D sigma of 0.1 m, so a very optimistic fix cannot
        // pull the filter harder than that. The height needs no conversion here because it is
        // already ellipsoidal.
        ScaleToTrace(g.adPosCov, 0.01);
        g.iSatellites = rtk->usSatUsed;
        g.iQuality = rtk->usAgeQuality;
        g.uFlags = 3;
        m_iLastRtkMs = rtkMs;
    }
    const int32_t sppMs = spp ? TowMs(spp->dTow_s) : -1;
    if (spp && spp->uStatus == 0 && timely(sppMs, m_iLastSppMs)) {
        // The single-point position is used when no RTK position was taken this epoch. Its
        // velocity is used in both cases, so one measurement can combine an RTK position with a
        // single-point velocity.
        if (!(g.uAvail & 1)) {
            g.iSource = 3;
            g.uAvail |= 1;
            g.uPosType = spp->uPosType;
            g.iPosTime_ms = sppMs;
            g.dLat = spp->dLat_rad;
            g.dLon = spp->dLon_rad;
            // The solution gives height above mean sea level while the filter works with
            // ellipsoidal height, so the geoid undulation is added. The lookup takes degrees. The
            // negated test below also replaces a result that is not a number.
            double und = GetUndulation(spp->dLat_rad * RAD2DEG, spp->dLon_rad * RAD2DEG);
            if (!(std::fabs(und) < 1000.0)) und = 0.0;   // outside the grid
            g.dHeight = spp->dHeightMsl_m + und;
            NeuToNed(g.adPosCov, spp->adPosCov);
            // The floors correspond to a total sigma of 3 m for position type 16 and 2 m for the
            // other types.
            ScaleToTrace(g.adPosCov, spp->uPosType == 16 ? 9.0 : 4.0);
            g.iSatellites = spp->usSatUsed;
            g.iQuality = spp->usSatTracked;
            g.uFlags = spp->uFlags & 3u;
        }
        // Velocity from the single-point solution.
        const double vn = spp->adVelNEU_mps[0], ve = spp->adVelNEU_mps[1], vu = spp->adVelNEU_mps[2];
        g.adVelNED[0] = vn;
        g.adVelNED[1] = ve;
        g.adVelNED[2] = -vu;
        NeuToNed(g.adVelCov, spp->adVelCov);
        const double hs = std::sqrt(vn * vn + ve * ve);
        // The speed sigma acts as a fraction of horizontal speed: 0.02 at 20 m/s gives 0.4 m/s, a
        // target trace of 0.16. Near standstill this would approach zero, so 0.01 is the lower
        // limit.
        double target = spp->dSpeedSigma * spp->dSpeedSigma * hs * hs;
        if (!(target >= 0.01)) target = 0.01;
        const double tr = g.adVelCov[0] + g.adVelCov[4] + g.adVelCov[8];
        if (tr > 0.0) {
            const double ratio = target / tr;
            // The reported covariance is kept while its trace lies within a factor of five of the
            // target. A trace of 0.01 against a target of 0.16 gives a ratio of 16 and is scaled
            // up; scaling keeps the correlations.
            if (ratio < 0.2 || ratio > 5.0)
                for (double& c : g.adVelCov) c *= ratio;
        } else {
            std::memset(g.adVelCov, 0, sizeof(g.adVelCov));
            g.adVelCov[0] = g.adVelCov[4] = g.adVelCov[8] = target / 3.0;
        }
        g.dSpeedSigma = spp->dSpeedSigma;
        g.dVelSigma = spp->dSpeedSigma;
        g.iVelTime_ms = sppMs;
        g.uAvail |= 2;
        if (g.iSource == 1) g.uFlags = (spp->uFlags & 3u) | g.uFlags;
        // In odometer mode the GNSS velocity is withheld above 1 m/s horizontally or 0.5 m/s
        // vertically. Only the flag is cleared: the values remain in the record, so readers must
        // check uAvail first.
        if (m_iMode == GIDR_MODE_ODOMETER && (hs > 1.0 || std::fabs(vu) > 0.5)) g.uAvail &= ~2u;
        m_iLastSppMs = sppMs;
    }
    // The absolute value keeps the root defined if the reported variances are negative.
    if (g.uAvail & 1) g.dHorSigma = std::sqrt(std::fabs(g.adPosCov[0] + g.adPosCov[4]));

    // Carry the measurement to the IMU time.
    if (Aligned() && g.uAvail) {
        if (g.uAvail & 1) {
            // dt is positive when the solution is older than the IMU record. At 10 m/s north and
            // 60 ms the position moves 0.6 m north. The third velocity component is downwards, so
            // it is subtracted from the height.
            const double dt = MsDiff(imuMs, g.iPosTime_ms) / 1000.0;
            const double c = std::cos(g.dLat);
            g.dLat += m_adVel[0] * dt / (m_dM + g.dHeight);
            // The length of a degree of longitude shrinks to zero at the poles, so the longitude
            // is left uncorrected where the cosine is practically zero.
            if (std::fabs(c) > 1e-9) g.dLon += m_adVel[1] * dt / ((m_dNrad + g.dHeight) * c);
            g.dHeight -= m_adVel[2] * dt;
        }
        if (g.uAvail & 2) {
            for (const StGidrSnapshot_t& s : m_astSnap)
                if (s.uFlags && s.iTime_ms == g.iVelTime_ms) {
                    // Adds the change of the engine's own velocity since the solution time. The
                    // flag test matters: cleared slots carry time 0 and would match a solution at
                    // the start of the week. When no snapshot matches, the velocity is used as
                    // received.
                    for (int i = 0; i < 3; ++i) g.adVelNED[i] += m_adVel[i] - s.adVel[i];
                    break;
                }
        }
    }
    AppendDebug("GNSS Result:Source=%d;INST=%d,PVTT=%d,RTKT=%.1lf\r\n", g.iSource, imuMs, sppMs,
                rtk && Finite(rtk->dTow_s) ? rtk->dTow_s : 0.0);
}

void CL_GIDR::PrepareMeasurement()
{
    StGidrGnssMeas_t& g = m_stMeas;
    if (g.uAvail) {
        // Fields that were not filled are zero after the clearing in BuildGnssMeasurement, so they
        // pass. One bad number withdraws both position and velocity, and the m_uInvalid bit makes
        // ProcessEpoch request a restart for the next epoch.
        bool ok = Finite(g.dLat) && Finite(g.dLon) && Finite(g.dHeight) && Finite(g.dSpeedSigma);
        for (int i = 0; i < 3; ++i) ok = ok && Finite(g.adVelNED[i]);
        for (int i = 0; i < 9; ++i) ok = ok && Finite(g.adPosCov[i]) && Finite(g.adVelCov[i]);
        if (!ok) {
            g.uAvail = 0;
            m_uInvalid |= 1;
        }
    }
    const bool lastFix = m_uLastUsedPosType >= 48 && m_uLastUsedPosType <= 50;
    if (g.uAvail & 1) {
        if (g.iSource == 1) {
            // Applies to fixes at most 1200 ms apart and raises the variances when the quality
            // value falls sharply or stays high. From 10 to 2 gives 25 (sigma times 5), from 10 to
            // 5 gives 9 (sigma times 3), and from 7 to 7 gives 4 (sigma times 2).
            if (lastFix && m_iLastFixMs >= 0 && MsDiff(g.iPosTime_ms, m_iLastFixMs) <= 1200) {
                const double prev = m_iLastFixAgeQ, cur = g.iQuality;
                double f = 1.0;
                if (prev > 3.0 * cur) f = 25.0;
                else if (prev > 1.5 * cur) f = 9.0;
                else if (cur > 6.0) f = 4.0;
                for (double& c : g.adPosCov) c *= f;
            }
            // Stored for each RTK position that reaches this point, before it is known whether
            // PositionUpdate accepts it. The next fix is thus compared with its direct
            // predecessor.
            m_iLastFixMs = g.iPosTime_ms;
            m_iLastFixAgeQ = g.iQuality;
        } else if (lastFix) {
            const bool odo = m_iMode == GIDR_MODE_ODOMETER;
            // Without a known fix time, as after a restart, the age is set to 2^30 ms, larger than
            // either limit below, so the fix counts as old.
            const int32_t fixAge = m_iLastFixMs >= 0 ? MsDiff(m_iTime_ms, m_iLastFixMs) : 1 << 30;
            const double tr = g.adPosCov[0] + g.adPosCov[4] + g.adPosCov[8];
            const bool usable = !Aligned() || fixAge > (odo ? 3000 : 4999) || tr >= (odo ? 4.0 : 2.0);
            if (!usable) {
                g.uAvail &= ~1u;
            } else if (odo) {
                for (double& c : g.adPosCov) c *= 4.0;
            } else if (m_iSinceGnss_ms > 20000 || m_iDivergence > 100) {
                for (double& c : g.adPosCov) c *= 3.0;
            }
        }
    }
    AppendDebug("Receiver:%d,%d;%.3lf,%.3lf,%.3lf;Cnt=%d,MsCnt=%d\r\n", static_cast<int>(g.uAvail),
                static_cast<int>(g.uFlags), g.dLat * RAD2DEG, g.dLon * RAD2DEG, g.dHeight, m_iStandstill,
                m_iSinceAlign_ms);
}

// --- odometer -------------------------------------------------------------

void CL_GIDR::StoreOdometerSpeed(double dSpeed_mps, double dTime_s)
{
    if (m_bOdoValid) {
        const double gap = dTime_s - m_dOdoTime_s;
        // A gap under 0.05 s, or a time that runs backwards, keeps the old rate, because dividing
        // by such a gap would amplify noise. A gap over 3 s sets the rate to zero instead.
        if (gap >= 0.05 && gap <= 3.0) {
            const double rate = (dSpeed_mps - m_dOdoSpeed) / gap;
            // Slow input is smoothed: a change from 10 to 12 m/s over 1 s with an old rate of 1
            // gives 0.2 * 2 + 0.8 * 1 = 1.2. An old rate near zero is replaced at once, so a new
            // acceleration is not held back.
            if (gap > 0.9 && std::fabs(m_dOdoRate) > 0.1)
                m_dOdoRate = 0.2 * rate + 0.8 * m_dOdoRate;
            else
                m_dOdoRate = rate;
        } else if (gap > 3.0) {
            m_dOdoRate = 0.0;
        }
    } else {
        m_dOdoRate = 0.0;
    }
    const int dir = dSpeed_mps < 0.0 ? 2 : 0;
    // The first sample after invalid input has no earlier direction and is no reversal.
    // ProcessEpoch uses this time to accept a shorter quiet run for the zero-velocity update
    // during the next 10 s.
    if (m_bOdoValid && dir != m_iOdoDirection) m_dReversalTime_s = dTime_s;
    m_iOdoDirection = dir;
    m_dOdoSpeed = dSpeed_mps;
    m_dOdoTime_s = dTime_s;
    m_bOdoValid = true;
}

void CL_GIDR::InputOdometerSpeed(const StGidrOdoSpeed_t* pOdo)
{
    if (!pOdo) return;
    // Week and time of week are joined into one running time, so gaps between samples stay correct
    // across a week rollover. ProcessEpoch builds its time in the same way for the reversal test.
    const double t = pOdo->usWeek * kSecondsPerWeek_s + pOdo->iTime_ms / 1000.0;
    // The unit is 0.1 km/h, so 360 is 36 km/h or 10 m/s. Unlike InputOdometer, this input does not
    // switch the engine to odometer mode.
    StoreOdometerSpeed(pOdo->iSpeed_01kmh * (1.0 / 3.6) * 0.1, t);
}

void CL_GIDR::InputOdometer(const StGidrImuRecord_t* pImu, const StGidrOdometer_t* pOdo)
{
    if (!pImu || !pOdo) return;
    AppendDebug("Odo:%d,%d,%d,[%d,%d,%d,%d]\r\n", pImu->iTime_ms, pOdo->ucType, pOdo->ucDirection,
                static_cast<int>(pOdo->auPulses[0]), static_cast<int>(pOdo->auPulses[1]),
                static_cast<int>(pOdo->auPulses[2]), static_cast<int>(pOdo->auPulses[3]));
    const bool usable = pOdo->ucMarker == 160 && pOdo->ucCount != 0 && pImu->iTime_ms % 100 == 0 &&
                        pImu->iTime_ms != m_iOdoLastMs && pOdo->ucType <= 4;
    if (!usable) {
        // The pulse counts are forgotten as well, so the next usable record serves as a new
        // reference and no speed is formed across the bad stretch.
        m_bOdoValid = false;
        m_bOdoPulsesKnown = false;
        m_dOdoSpeed = m_dOdoRate = 0.0;
        return;
    }
    // Odometer mode stays on through later unusable records; Restart sets it back to normal.
    m_iMode = GIDR_MODE_ODOMETER;
    const double t = pImu->usWeek * kSecondsPerWeek_s + pImu->iTime_ms / 1000.0;
    const double sign = pOdo->ucDirection == 2 ? -1.0 : 1.0;
    double speed = 0.0;
    bool have = false;
    if (pOdo->ucType == 0) {
        // The magnitude comes from the speed field and the sign from the direction field alone, so
        // a signed speed cannot be negated twice.
        speed = sign * std::fabs(pOdo->iSpeed_mmps / 1000.0);
        have = true;
    } else if (m_bOdoPulsesKnown && pOdo->usPulsesPerRev > 0) {
        const double dt = MsDiff(pImu->iTime_ms, m_iOdoLastMs) / 1000.0;
        uint32_t d[4];
        // The unsigned difference stays right through a wrap: from 4294967290 to 10 it gives 16
        // pulses.
        for (int i = 0; i < 4; ++i) d[i] = pOdo->auPulses[i] - m_auOdoPulses[i];   // counters wrap
        double pulses = 0.0;
        switch (pOdo->ucType) {
        // One counter is converted to double before the addition, because the sum of two 32-bit
        // counts could wrap.
        case 1: pulses = (static_cast<double>(d[0]) + d[1]) / 2.0; break;
        case 2: pulses = (static_cast<double>(d[2]) + d[3]) / 2.0; break;
        case 3: pulses = d[0]; break;
        default: pulses = d[1]; break;
        }
        if (dt > 0.0) {
            // Revolutions times wheel circumference over time. With 50 pulses, 100 per revolution,
            // a 600 mm wheel and 0.1 s this is 0.5 * 0.6 * PI / 0.1, about 9.42 m/s.
            speed = sign * pulses / pOdo->usPulsesPerRev * pOdo->usWheelDiameter_mm / 1000.0 * PI / dt;
            have = true;
        }
    }
    // The counters are stored for every usable record, including those that give no speed. The
    // first pulse record therefore only sets the reference, and the second gives the first speed.
    std::memcpy(m_auOdoPulses, pOdo->auPulses, sizeof(m_auOdoPulses));
    m_bOdoPulsesKnown = true;
    m_iOdoLastMs = pImu->iTime_ms;
    if (have) {
        StoreOdometerSpeed(speed, t);
        AppendDebug("NewOdo:%d,%d,%d,[%d,%.3lf]\r\n", pImu->iTime_ms, pOdo->ucType, pOdo->ucDirection,
                    m_iOdoDirection, m_dOdoSpeed);
    }
}

// --- epoch ------------------------------------------------------------------

int CL_GIDR::ProcessEpoch(const StGidrImuRecord_t* pImu, const StGidrSources_t* pSources, uint8_t* pResult)
{
    // The return value is 0 on all paths, so the outcome must be read from the result record.
    // pResult needs room for a whole StGidrResult_t; it is filled by memcpy and so needs no
    // particular alignment.
    if (!pImu || !pResult) return 0;
    StGidrResult_t res;
    std::memset(&res, 0, sizeof(res));

    // 1. Invalid-number flags; a pending restart.
    m_uInvalid = 0;
    // A restart is applied here and not where it was requested, so the epoch that failed can still
    // deliver its record, and settings changed between epochs take effect together.
    if (m_uRestart) Restart();
    m_uUpdateFlags = 0;

    // 2. Timing and type.
    const bool known = ImuTiming(pImu);
    res.sWeek = static_cast<int16_t>(pImu->usWeek);
    res.iTime_ms = pImu->iTime_ms;
    if (!known) {
        res.iNotAligned = 1;
        res.iSolStatus = 1;
        res.iAlignFlags = static_cast<int32_t>(m_uAlignFlags);
        res.iMode = m_iMode;
        std::memcpy(pResult, &res, sizeof(res));
        return 0;
    }

    // 3. Heading offset tracking.
    const StGidrHeadingSolution_t* head = pSources ? pSources->pHeading : nullptr;
    if (m_bHeadingFusion) {
        // Compares the heading solution with m_stLast, the result of the previous epoch. It
        // therefore has to run before this epoch replaces that result.
        HeadingOffsetTrack(head);
        AppendDebug("[IMUT:%d];[GNSST=%d,status=%d]\r\n", pImu->iTime_ms,
                    head ? TowMs(head->dTow_s) : -1, head ? static_cast<int>(head->uStatus) : -1);
    }

    // 4. GNSS measurement; 5. increments.
    BuildGnssMeasurement(pImu, pSources);
    const bool imuOk = AccumulateIncrements(pImu);

    // 6. Measurement preparation.
    PrepareMeasurement();

    // 7. Standstill every 100 ms; 8. alignment data and lever arm.
    const bool accOk = imuOk && PrepareAlignmentData(pImu);
    if (!accOk) {
        // Saturated counts or invalid accumulations: nothing of this record
        // is used and the engine starts over.
        m_uRestart |= 0x10 | 0x2;
        res.iNotAligned = 1;
        res.iSolStatus = 1;
        res.iAlignFlags = static_cast<int32_t>(m_uAlignFlags);
        res.iMode = m_iMode;
        std::memcpy(&m_stLast, &res, sizeof(res));
        std::memcpy(pResult, &res, sizeof(res));
        return 0;
    }
    // Runs after both accumulations so that the record ending the window is included, and before
    // the zero-rate and zero-velocity steps that read the count.
    if (pImu->iTime_ms % 100 == 0) DetectStandstill();
    if (Aligned()) LeverArmToImu();

    // 9. Zero rate while standing, else gyro-bias variance growth. The
    // Earth rate in body axes needs the attitude: before the alignment the
    // zero-rate observation would fold it into the gyro biases.
    if (Aligned()) {
        if (m_iStandstill > 0)
            ZeroRateUpdate();
        else
            GrowGyroBiasVariance();
    }

    bool navigated = false;
    if (!Aligned()) {
        // 10. Alignment.
        if (Align()) {
            // Mask 0xF gives the four blocks used from now on their starting variances and keeps
            // the gyro-bias variances. Navigation begins with the next record, since navigated
            // stays false in the epoch that aligns.
            ResetCovarianceBlocks(0xF);
            m_iDivergence = 1;
        }
    } else {
        navigated = true;
        // 11-13.
        Strapdown();
        // The filter is propagated over the same increments the strapdown has just used, before
        // any measurement of this epoch is applied.
        PropagateFilter();
        DerivedQuantities();
        // 14. Divergence.
        if (pImu->iTime_ms % 200 == 0) ++m_iDivergence;
        // Past this limit the alignment is given up: the updates below are skipped,
        // TimeBookkeeping clears its counters, and the next epoch tries Align again. The middle
        // limit withdraws the converged flag but keeps navigating.
        if (m_iDivergence > DIVERGENCE_LOST) {
            m_uAlignFlags = GIDR_ALIGN_WAITING;
            m_iAlignedBy = GIDR_ALIGNED_NONE;
        } else if (m_iDivergence > DIVERGENCE_UNCONVERGED) {
            m_uAlignFlags &= ~GIDR_ALIGN_CONVERGED;
        } else if (m_iAided_ms > CONVERGE_AIDED_MS) {
            m_uAlignFlags |= GIDR_ALIGN_CONVERGED;
        }
    }
    if (navigated && Aligned()) {
        // 15. Zero velocity.
        const int sp = static_cast<int>(m_dSpeed);
        // The quiet run required grows with the square of the whole-number speed: more than 4
        // windows at 0 m/s, 8 at 1 m/s and 40 at 3 m/s. This keeps smooth driving from being taken
        // for standing. Within 10 s of an odometer reversal, more than one quiet window is enough.
        const double now = m_usWeek * kSecondsPerWeek_s + m_iTime_ms / 1000.0;
        if (pImu->iTime_ms % 100 == 0 &&
            (m_iStandstill > 4 * (sp * sp + 1) || (m_iStandstill > 1 && now - m_dReversalTime_s < 10.0)))
            ZeroVelocityUpdate();
        // 16. GNSS updates.
        m_iLastPosResult = PositionUpdate();
        // The bits tell TimeBookkeeping what was applied in this epoch. Only an applied position,
        // not a velocity, restarts the time since GNSS.
        if (m_iLastPosResult == GIDR_UPDATE_APPLIED) m_uUpdateFlags |= 1;
        m_iLastVelResult = VelocityUpdate();
        if (m_iLastVelResult == GIDR_UPDATE_APPLIED) m_uUpdateFlags |= 2;
        // 17. Covariance health.
        CheckCovariance();
        // 18. Motion constraints and odometer.
        if (pImu->iTime_ms % 50 == 0) {
            MotionConstraintUpdate();
            OdometerSpeedUpdate();
        }
    }

    // 19. Misalignment estimate and time bookkeeping.
    if (Aligned()) {
        const StGidrGnssMeas_t& g = m_stMeas;
        const double gs = std::sqrt(g.adVelNED[0] * g.adVelNED[0] + g.adVelNED[1] * g.adVelNED[1]);
        // The GNSS course says something about the mounting only when the vehicle moves fast
        // enough and nearly straight, and when the attitude has settled. Hence the limits on
        // speed, turn rate, recent aiding and 30 s of aided time.
        if (gs >= 5.0 && (g.uAvail & 3) == 3 && (g.uFlags & 1) && m_iSinceGnss_ms <= 1000 &&
            m_iAided_ms >= 30000 && m_dRate_degps <= 3.0)
            MisalignmentEstimate();
    }
    // Must follow the updates, whose flags it reads, and precede WriteResult, which derives the
    // status from these counters.
    TimeBookkeeping();

    // 20. Snapshot.
    if (pImu->iTime_ms % 100 == 0) KeepSnapshot();

    // 21. Result and its check.
    WriteResult(&res);
    // The state is checked as well as the output, because a bad bias or covariance would reach the
    // position only in later epochs. On failure the caller gets a record with just time and
    // not-aligned status, and the next epoch starts over.
    if (!Finite(res.dLat_deg) || !Finite(res.dLon_deg) || !Finite(res.dHeight_m) || !NavStateFinite()) {
        std::memset(&res, 0, sizeof(res));
        res.sWeek = static_cast<int16_t>(pImu->usWeek);
        res.iTime_ms = pImu->iTime_ms;
        res.iNotAligned = 1;
        res.iSolStatus = 1;
        m_uRestart = m_uInvalid | 0x10;
    } else if (m_uInvalid) {
        m_uRestart = m_uInvalid;
    } else {
        m_uRestart = 0;
    }

    // 22. Heading fusion, last result, output offset.
    if (m_bHeadingFusion) HeadingFuse(&res, head);
    // The result is kept before the output offset is applied, so m_stLast stays at the navigation
    // point. The offset is skipped when a restart is pending, because the state it would use is
    // about to be discarded.
    std::memcpy(&m_stLast, &res, sizeof(res));
    if (m_bOutOffsetValid && Aligned() && !m_uRestart) ApplyOutputOffset(&res);
    std::memcpy(pResult, &res, sizeof(res));
    return 0;
}

bool CL_GIDR::NavStateFinite() const
{
    bool ok = Finite(m_dLat) && Finite(m_dLon) && Finite(m_dHeight);
    for (int i = 0; i < 3; ++i)
        ok = ok && Finite(m_adVel[i]) && Finite(m_adEuler[i]) && Finite(m_adGyroBias[i]) && Finite(m_adAccelBias[i]);
    for (int i = 0; i < 4; ++i) ok = ok && Finite(m_adQ[i]);
    // The covariance is by far the largest part, so the loop stops at the first bad element or is
    // skipped when an earlier check failed.
    for (int i = 0; i < PackedSize(N) && ok; ++i) ok = Finite(m_adP[i]);
    return ok;
}

void CL_GIDR::TimeBookkeeping()
{
    if (!Aligned()) {
        m_iSinceAlign_ms = m_iSinceGnss_ms = m_iAided_ms = 0;
        return;
    }
    const int32_t step = static_cast<int32_t>(m_dInterval_ms);
    // The cap of 2^30 ms, about 12 days, keeps the counters from overflowing in a long run.
    if (m_iSinceAlign_ms < (1 << 30)) m_iSinceAlign_ms += step;
    if (m_uUpdateFlags & 1)
        m_iSinceGnss_ms = 0;
    else if (m_iSinceGnss_ms < (1 << 30))
        m_iSinceGnss_ms += step;
    // Adds one second at each whole-second record if a position was applied within the last
    // second. An outage stops the growth but does not take back what was gained; losing the
    // alignment or a restart does.
    if (m_iTime_ms % 1000 == 0 && m_iSinceGnss_ms < 1000 && m_iAided_ms < (1 << 30)) m_iAided_ms += 1000;
    // Remembered through outages, so it names the type of the last applied position and not the
    // one of this epoch.
    if (m_uUpdateFlags & 1) m_uLastUsedPosType = m_stMeas.uPosType;
}

void CL_GIDR::KeepSnapshot()
{
    StGidrSnapshot_t& s = m_astSnap[m_uSnapNext];
    // The oldest snapshot is overwritten. The length comes from the array itself, and at one entry
    // per 100 ms it sets how late a velocity may arrive and still find its match.
    m_uSnapNext = (m_uSnapNext + 1) % (sizeof(m_astSnap) / sizeof(m_astSnap[0]));
    s.iTime_ms = m_iTime_ms;
    s.uFlags = Aligned() ? m_uAlignFlags : 0;
    std::memcpy(s.adVel, m_adVel, sizeof(s.adVel));
    std::memcpy(s.adEuler, m_adEuler, sizeof(s.adEuler));
}

void CL_GIDR::WriteResult(StGidrResult_t* r)
{
    const bool aligned = Aligned();
    // The flag also reports an aligned engine whose last applied position is older than the
    // timeout. The position fields below are still filled in that case, and the engine keeps
    // navigating.
    r->iNotAligned = (!aligned || m_iSinceGnss_ms > static_cast<int32_t>(m_usTimeout_s) * 1000) ? 1 : 0;
    r->iPosType = static_cast<int32_t>(m_uLastUsedPosType);
    r->iAlignFlags = static_cast<int32_t>(m_uAlignFlags);
    r->iMode = m_iMode;
    r->iOdoState = (m_iOdoDirection == 2 ? 1 : 0) | (m_bOdoValid ? 2 : 0);
    if (!aligned) {
        r->iSolStatus = 1;
        return;
    }
    r->iDatum = 61;
    r->dLat_deg = m_dLat * RAD2DEG;
    r->dLon_deg = m_dLon * RAD2DEG;
    r->dHeight_m = m_dHeight;
    for (int i = 0; i < 3; ++i) {
        const double pv = m_adP[PackedIndex(i, i)];
        const double vv = m_adP[PackedIndex(3 + i, 3 + i)];
        const double av = m_adP[PackedIndex(6 + i, 6 + i)];
        // A variance that is zero, negative or not a number is reported as a sigma of 1000, so the
        // reader does not take it for a perfect value.
        r->afPosSigma_m[i] = pv > 0.0 ? static_cast<float>(std::sqrt(pv)) : 1000.0f;
        r->afVelSigma_mps[i] = vv > 0.0 ? static_cast<float>(std::sqrt(vv)) : 1000.0f;
        r->afAttSigma_deg[i] = av > 0.0 ? static_cast<float>(std::sqrt(av) * RAD2DEG) : 1000.0f;
    }
    r->dVelEast_mps = m_adVel[1];
    r->dVelNorth_mps = m_adVel[0];
    r->dVelUp_mps = -m_adVel[2];
    r->dRoll_deg = m_adEuler[0] * RAD2DEG;
    r->dPitch_deg = m_adEuler[1] * RAD2DEG;
    double h = m_adEuler[2] * RAD2DEG;
    if (h >= 360.0) h -= 360.0;
    if (h < 0.0) h += 360.0;
    r->dHeading_deg = h;
    double track = h;
    // When driving backwards the course is opposite to the heading: 350 degrees becomes 530 and is
    // folded to 170. While standing, the sign of the forward speed is noise, so the heading is
    // reported unchanged.
    if (m_iStandstill == 0 && m_adVelBody[0] < 0.0) track += 180.0;
    if (track >= 360.0) track -= 360.0;
    r->dTrackHeading_deg = track;
    r->iDivergence = m_iDivergence;
    r->iSinceGnss_ms = m_iSinceGnss_ms;
    r->iSinceAlign_ms = m_iSinceAlign_ms;
    const bool recent = m_iSinceGnss_ms < 1000;
    // The order matters: until enough aided time has been collected the status is 7, whatever the
    // divergence counter and the age of GNSS say.
    if (m_iAided_ms < CONVERGE_AIDED_MS)
        r->iSolStatus = 7;
    else if (m_iDivergence >= DIVERGENCE_UNCONVERGED)
        r->iSolStatus = 2;
    else if (recent)
        r->iSolStatus = 3;
    else
        r->iSolStatus = 6;
    int32_t bits = (m_uAlignFlags & GIDR_ALIGN_CONVERGED) ? 0x40 : 0;
    // The low bits are set while a position was applied within the last second: 3 when its type is
    // 48 to 50, otherwise 1.
    if (recent) bits |= (m_uLastUsedPosType >= 48 && m_uLastUsedPosType <= 50) ? 3 : 1;
    r->iStatusBits = bits;
    r->fExtHeadingOffset_deg = static_cast<float>(m_dExtHeadOff);
    r->fExtPitchOffset_deg = static_cast<float>(m_dExtPitchOff);
    r->fExtHeadingOffsetVar = static_cast<float>(m_dExtHeadOffVar);
    r->fExtPitchOffsetVar = static_cast<float>(m_dExtPitchOffVar);
    r->iExtOffsetCount = m_iExtOffCount;
}

void CL_GIDR::ApplyOutputOffset(StGidrResult_t* r) const
{
    double d[3], w[3], wv[3], dv[3];
    MatVec3(d, m_adC, m_adOutOffset);
    for (int i = 0; i < 3; ++i) w[i] = m_adRate[i];
    // The output point turns with the body, so its velocity differs by the rate crossed with the
    // offset. This is formed in body axes and then rotated to north, east, down; both vertical
    // parts are subtracted because height and up velocity have the opposite sign.
    Cross3(wv, w, m_adOutOffset);
    MatVec3(dv, m_adC, wv);
    const double c = std::cos(m_dLat);
    r->dLat_deg += d[0] / (m_dM + m_dHeight) * RAD2DEG;
    if (std::fabs(c) > 1e-9) r->dLon_deg += d[1] / ((m_dNrad + m_dHeight) * c) * RAD2DEG;
    r->dHeight_m -= d[2];
    r->dVelNorth_mps += dv[0];
    r->dVelEast_mps += dv[1];
    r->dVelUp_mps -= dv[2];
}

// --- heading fusion ---------------------------------------------------------

void CL_GIDR::HeadingOffsetTrack(const StGidrHeadingSolution_t* pHead)
{
    if (!pHead || !Finite(pHead->dTow_s) || !Finite(pHead->dHeading_deg) || !Finite(pHead->dPitch_deg)) return;
    // The heading must belong to the previous result within 2 ms, since the two are subtracted
    // directly and a turn in between would enter the offset.
    if (std::abs(MsDiff(TowMs(pHead->dTow_s), m_stLast.iTime_ms)) > 2) return;
    const bool fixed = pHead->uStatus == 0 && pHead->uPosType >= 48 && pHead->uPosType <= 50;
    // Offsets are learned while the engine's own attitude has converged and turns slowly.
    // HeadingFuse does the reverse and uses them while it has not.
    if (!(m_uAlignFlags & GIDR_ALIGN_CONVERGED) || m_dRate_degps > 10.0 || !fixed) return;
    // The difference is folded to within 180 degrees: a heading of 359 against a result of 1 gives
    // 358, which becomes -2.
    double dh = pHead->dHeading_deg - m_stLast.dHeading_deg;
    while (dh > 180.0) dh -= 360.0;
    while (dh < -180.0) dh += 360.0;
    const double dp = pHead->dPitch_deg - m_stLast.dPitch_deg;
    double vh = pHead->dHeadingSigma_deg * pHead->dHeadingSigma_deg +
                static_cast<double>(m_stLast.afAttSigma_deg[2]) * m_stLast.afAttSigma_deg[2];
    double vp = pHead->dPitchSigma_deg * pHead->dPitchSigma_deg +
                static_cast<double>(m_stLast.afAttSigma_deg[1]) * m_stLast.afAttSigma_deg[1];
    // The floor of 0.01 corresponds to a sigma of 0.1 degrees and limits the weight that a single
    // optimistic pair can gain.
    if (vh < 0.01) vh = 0.01;
    if (vp < 0.01) vp = 0.01;
    BlendInverseVariance(&m_dExtHeadOff, &m_dExtHeadOffVar, dh, vh, m_iExtOffCount == 0);
    BlendInverseVariance(&m_dExtPitchOff, &m_dExtPitchOffVar, dp, vp, m_iExtOffCount == 0);
    // Counted after both blends, because both use a count of zero to recognise the first sample.
    ++m_iExtOffCount;
}

void CL_GIDR::HeadingFuse(StGidrResult_t* r, const StGidrHeadingSolution_t* pHead)
{
    if (m_iExtOffCount == 0 || (m_uAlignFlags & GIDR_ALIGN_CONVERGED)) return;
    // The learned offset is external minus own, so adding it expresses the engine's attitude in
    // the frame of the heading solution. The variances of the offset and of the attitude add up.
    double h = r->dHeading_deg + m_dExtHeadOff;
    double p = r->dPitch_deg + m_dExtPitchOff;
    double vh = m_dExtHeadOffVar + static_cast<double>(r->afAttSigma_deg[2]) * r->afAttSigma_deg[2];
    double vp = m_dExtPitchOffVar + static_cast<double>(r->afAttSigma_deg[1]) * r->afAttSigma_deg[1];
    const bool fixed = pHead && pHead->uStatus == 0 && pHead->uPosType >= 48 && pHead->uPosType <= 50 &&
                       Finite(pHead->dTow_s) && std::abs(MsDiff(TowMs(pHead->dTow_s), r->iTime_ms)) <= 2;
    if (fixed) {
        double eh = pHead->dHeading_deg - h;
        while (eh > 180.0) eh -= 360.0;
        while (eh < -180.0) eh += 360.0;
        double ev = pHead->dHeadingSigma_deg * pHead->dHeadingSigma_deg;
        double pv = pHead->dPitchSigma_deg * pHead->dPitchSigma_deg;
        // Keeps the weights below defined even if both variances are zero.
        if (ev < 1e-6) ev = 1e-6;
        if (pv < 1e-6) pv = 1e-6;
        // The difference is weighted by the inverse of the variances. With vh = 4, ev = 1 and a
        // difference of 5 degrees, the heading moves by 4 and its variance falls to 0.8. The
        // variance is updated afterwards, since the weight needs the old value.
        h += eh * vh / (vh + ev);
        p += (pHead->dPitch_deg - p) * vp / (vp + pv);
        vh = vh * ev / (vh + ev);
        vp = vp * pv / (vp + pv);
    }
    while (h >= 360.0) h -= 360.0;
    while (h < 0.0) h += 360.0;
    // The fused values go into their own fields; heading and pitch of the engine in the record are
    // not changed.
    r->fFusedHeading_deg = static_cast<float>(h);
    r->fFusedPitch_deg = static_cast<float>(p);
    r->fFusedHeadingVar = static_cast<float>(vh);
    r->fFusedPitchVar = static_cast<float>(vp);
    r->iFusedValid = 1;
}
