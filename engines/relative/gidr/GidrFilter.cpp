// Strapdown navigation, error-state Kalman filter updates and alignment of
// the integration engine.
//
// Error state dx (estimated minus true): position north, east, down (m);
// velocity north, east, down (m/s); attitude error psi with
// C_est = (I - [psi x]) C_true (rad); then the accelerometer and gyroscope
// biases still left in the compensated increments. A correction subtracts
// the position and velocity errors, turns the attitude by psi and adds the
// bias states to the bias estimates.
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "engines/relative/gidr/Gidr.h"
#include "engines/relative/gidr/GidrConst.h"
#include "engines/relative/ins/InsMath.h"

using namespace gidr;

namespace {

// Whole turns are added or taken off until the angle lies between -PI and PI; both ends stay as
// they are. PositionUpdate needs this at the date line: 179.9 deg minus -179.9 deg is 359.8 deg
// and comes out as -0.2 deg.
double Wrap(double a)
{
    while (a > PI) a -= 2.0 * PI;
    while (a < -PI) a += 2.0 * PI;
    return a;
}

// Counterpart of Wrap for headings, which run from 0 up to a full turn: -90 deg becomes 270 deg,
// and exactly 2 PI becomes 0.
double Wrap2Pi(double a)
{
    while (a >= 2.0 * PI) a -= 2.0 * PI;
    while (a < 0.0) a += 2.0 * PI;
    return a;
}

// Rounding can push a ratio of force components slightly past 1, where std::asin returns NaN;
// Align passes its ratios through here first.
double Clamp1(double x) { return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x); }

// The transpose of a rotation matrix is its inverse, so callers use this to go from navigation to
// body axes. t and m must be different arrays, since t is written while m is still being read.
void Transpose3(double* t, const double* m)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[c * 3 + r] = m[r * 3 + c];
}

// Expansion along the first row of a row-major 3x3 matrix. CheckCovariance uses its sign: a valid
// covariance block has no negative determinant.
double Det3(const double* m)
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

// --- navigation ----------------------------------------------------------------

void CL_GIDR::EarthQuantities()
{
    // All values below follow from m_dLat, m_dHeight and m_adVel, so a method that changes these
    // has to call this again, as Strapdown, Correct and AlignCommon do.
    const double s = std::sin(m_dLat), c = std::cos(m_dLat);
    const double w = 1.0 - WGS84_E2 * s * s;
    // Radii of curvature east-west and north-south. At the equator w is 1, which gives the
    // semi-major axis and WGS84_A_1ME2 (about 6335439 m) themselves.
    m_dNrad = kWgs84SemiMajorAxis_m / std::sqrt(w);
    m_dM = WGS84_A_1ME2 / (w * std::sqrt(w));
    // Earth rotation in north, east, down axes. It has no east part, and the down part is negative
    // in the northern hemisphere because the down axis points into the Earth.
    m_adOmegaIe[0] = kEarthRotation_radps * c;
    m_adOmegaIe[1] = 0.0;
    m_adOmegaIe[2] = -kEarthRotation_radps * s;
    const double nh = m_dNrad + m_dHeight, mh = m_dM + m_dHeight;
    // Turn rate of the local level axes caused by moving over the curved Earth. At 10 m/s east on
    // the equator the north component is about 1.57e-6 rad/s.
    m_adRho[0] = m_adVel[1] / nh;
    m_adRho[1] = -m_adVel[0] / mh;
    // The down component grows with the tangent of the latitude and has no finite value at a pole,
    // so it is set to zero there.
    m_adRho[2] = std::fabs(c) > 1e-9 ? -m_adVel[1] * (s / c) / nh : 0.0;
    m_dGravity = NormalGravity(s, m_dHeight);
}

// m_adQ is the attitude that gets integrated and corrected; m_adC and m_adEuler are only derived
// from it here. A write to m_adQ must therefore be followed by this call, or later rotations use
// the old matrix.
void CL_GIDR::RefreshAttitude()
{
    QuatToDcm(m_adC, m_adQ);
    StEulerAngles_t e;
    DcmToEuler(&e, m_adC);
    const double old[3] = {m_adEuler[0], m_adEuler[1], m_adEuler[2]};
    m_adEuler[0] = e.dRoll;
    m_adEuler[1] = e.dPitch;
    m_adEuler[2] = e.dHeading;
    // The wrap keeps a pass through north small: heading 359 deg to 1 deg is a change of 2 deg,
    // not -358.
    for (int i = 0; i < 3; ++i) m_adEulerChange[i] = Wrap(m_adEuler[i] - old[i]);
}

// One navigation step from the increments m_adDTheta and m_adDVel. The order matters: velocity is
// formed with the attitude, velocity and Earth quantities of the step's start, position with the
// mean of old and new velocity, and the Earth quantities are renewed last. The covariance is left
// to PropagateFilter.
void CL_GIDR::Strapdown()
{
    const double dt = m_dDt * m_iSamples;
    double dth[3], dv[3];
    for (int i = 0; i < 3; ++i) {
        // The increments are already integrated over the step while the biases are rates, so a
        // bias is multiplied by dt before it is taken off.
        dth[i] = m_adDTheta[i] - m_adGyroBias[i] * dt;
        dv[i] = m_adDVel[i] - m_adAccelBias[i] * dt;
    }
    // Coning and sculling against the previous sample.
    double phi[3], dvb[3], t1[3], t2[3], t3[3];
    std::memcpy(phi, dth, sizeof(phi));
    std::memcpy(dvb, dv, sizeof(dvb));
    Cross3(t1, dth, dv);
    // Half the cross product accounts for the body turning while the velocity increment builds up
    // within the sample.
    for (int i = 0; i < 3; ++i) dvb[i] += 0.5 * t1[i];
    // Right after AlignCommon there is no usable earlier sample, and the two-sample terms are left
    // out for that one step.
    if (m_bHavePrevInc) {
        double pth[3], pdv[3];
        for (int i = 0; i < 3; ++i) {
            // The earlier increments get the present biases and the present dt, which treats both
            // samples as equally long.
            pth[i] = m_adPrevDTheta[i] - m_adGyroBias[i] * dt;
            pdv[i] = m_adPrevDVel[i] - m_adAccelBias[i] * dt;
        }
        // These products correct for a rotation axis or a force direction that changes between
        // samples. With a steady axis pth and dth are parallel and the coning term is zero.
        Cross3(t1, pth, dth);
        Cross3(t2, pth, dv);
        Cross3(t3, pdv, dth);
        for (int i = 0; i < 3; ++i) {
            phi[i] += t1[i] / 12.0;
            dvb[i] += (t2[i] + t3[i]) / 12.0;
        }
    }
    m_bHavePrevInc = true;

    // Navigation-frame rotation over the step.
    double zeta[3];
    for (int i = 0; i < 3; ++i) zeta[i] = (m_adOmegaIe[i] + m_adRho[i]) * dt;

    // Velocity: specific force rotated at the midpoint, gravity and Coriolis.
    double fn[3], zf[3];
    MatVec3(fn, m_adC, dvb);
    Cross3(zf, zeta, fn);
    // m_adC still holds the attitude at the start of the step; taking off half the
    // navigation-frame turn refers the increment to the middle of it.
    for (int i = 0; i < 3; ++i) fn[i] -= 0.5 * zf[i];
    // Kept for PropagateFilter, which builds the coupling of attitude error into velocity from it.
    // It is stored before gravity and Coriolis are added because that coupling concerns the
    // specific force alone.
    std::memcpy(m_adDVelNav, fn, sizeof(fn));
    double w2[3], cor[3];
    for (int i = 0; i < 3; ++i) w2[i] = 2.0 * m_adOmegaIe[i] + m_adRho[i];
    Cross3(cor, w2, m_adVel);
    double vNew[3];
    for (int i = 0; i < 3; ++i) vNew[i] = m_adVel[i] + fn[i] - cor[i] * dt;
    // Down is positive. At rest and level the accelerometers contribute about -g * dt on this
    // axis, and this term cancels it.
    vNew[2] += m_dGravity * dt;

    // Attitude, held while standing longer.
    if (m_iStandstill < 11) {
        double qb[4], qn[4], t[4], mz[3];
        RotVecToQuat(qb, phi);
        for (int i = 0; i < 3; ++i) mz[i] = -zeta[i];
        RotVecToQuat(qn, mz);
        // The body turn is multiplied on the right and the turn of the navigation axes, with its
        // sign reversed, on the left. Swapping the sides would apply each turn about the wrong
        // axes.
        QuatMul(t, m_adQ, qb);
        QuatMul(m_adQ, qn, t);
        QuatNormalize(m_adQ);
        RefreshAttitude();
    } else {
        // From a standstill count of 11 on, the quaternion is not integrated, so gyroscope noise
        // cannot turn the attitude. The change is zeroed because the value of an earlier step
        // would otherwise remain.
        std::memset(m_adEulerChange, 0, sizeof(m_adEulerChange));
    }

    // Position with the mean velocity of the step.
    double vm[3];
    for (int i = 0; i < 3; ++i) vm[i] = 0.5 * (m_adVel[i] + vNew[i]);
    const double nh = m_dNrad + m_dHeight, mh = m_dM + m_dHeight;
    const double s = std::sin(m_dLat), c = std::cos(m_dLat);
    // The transport rate is formed again from the mean velocity; m_adRho belongs to the velocity
    // at the start of the step.
    double rho[3] = {vm[1] / nh, -vm[0] / mh, std::fabs(c) > 1e-9 ? -vm[1] * (s / c) / nh : 0.0};
    double zr[3], qr[4], qp[4];
    for (int i = 0; i < 3; ++i) zr[i] = rho[i] * dt;
    RotVecToQuat(qr, zr);
    QuatMul(qp, m_adQPos, qr);
    QuatNormalize(qp);
    QuatToDcm(m_adCPos, qp);
    double ll[2];
    DcmToLatLon(ll, m_adCPos);
    m_dLat = ll[0];
    m_dLon = ll[1];
    // Rebuilt from latitude and longitude so no wander angle builds up.
    LatLonToQuat(m_adQPos, m_dLat, m_dLon);
    QuatToDcm(m_adCPos, m_adQPos);
    // vm[2] points down, so a positive value lowers the height: 2 m/s over 0.01 s takes off 0.02
    // m.
    m_dHeight -= vm[2] * dt;
    std::memcpy(m_adVel, vNew, sizeof(vNew));
    EarthQuantities();

    // Rates of this step (bias-compensated).
    for (int i = 0; i < 3; ++i) m_adRate[i] = dt > 0.0 ? dth[i] / dt : 0.0;
}

// Carries m_adP over the step with a first-order transition matrix split into 3x3 blocks. It uses
// m_adDVelNav, m_adC and the Earth quantities as Strapdown leaves them, so it belongs after
// Strapdown and must see the same m_iSamples.
void CL_GIDR::PropagateFilter()
{
    const double t = m_dDt * m_iSamples;
    // Geometric mean of the two radii plus the height, one radius that serves both horizontal
    // directions in the gravity terms.
    const double R = std::sqrt(m_dM * m_dNrad) + m_dHeight;
    double sk[9];
    auto identityMinusSkew = [&](double* out, const double* w) {
        double v[3] = {w[0] * t, w[1] * t, w[2] * t};
        Skew3(sk, v);
        // In a row-major 3x3 matrix the indices 0, 4 and 8 are the diagonal, which is what i % 4
        // == 0 picks out.
        for (int i = 0; i < 9; ++i) out[i] = ((i % 4) == 0 ? 1.0 : 0.0) - sk[i];
    };
    // 0 pp, 1 pv, 2 vp, 3 vv, 4 va(att), 5 aa, 6 v-accel bias, 7 att-gyro bias,
    // 8 and 9 the bias identities.
    identityMinusSkew(m_adPhi[0], m_adRho);
    std::memset(m_adPhi[1], 0, sizeof(m_adPhi[1]));
    m_adPhi[1][0] = m_adPhi[1][4] = m_adPhi[1][8] = t;
    std::memset(m_adPhi[2], 0, sizeof(m_adPhi[2]));
    // Gravity feedback of a position error. The negative horizontal terms make such errors
    // oscillate with a period of about 84 minutes, while the positive vertical term lets a height
    // error grow by itself until a measurement corrects it.
    m_adPhi[2][0] = -m_dGravity / R * t;
    m_adPhi[2][4] = -m_dGravity / R * t;
    m_adPhi[2][8] = 2.0 * m_dGravity / R * t;
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = 2.0 * m_adOmegaIe[i] + m_adRho[i];
    identityMinusSkew(m_adPhi[3], w);
    // m_adDVelNav is already force times time, so there is no factor t here. A tilt error of 0.001
    // rad with 9.8 m/s^2 over 0.01 s gives 9.8e-5 m/s.
    Skew3(m_adPhi[4], m_adDVelNav);
    for (int i = 0; i < 3; ++i) w[i] = m_adOmegaIe[i] + m_adRho[i];
    identityMinusSkew(m_adPhi[5], w);
    for (int i = 0; i < 9; ++i) {
        // The signs follow from the definition of the states: a remaining accelerometer bias adds
        // to the estimated velocity, while a remaining gyroscope bias drives psi the negative way.
        m_adPhi[6][i] = m_adC[i] * t;
        m_adPhi[7][i] = -m_adC[i] * t;
        m_adPhi[8][i] = m_adPhi[9][i] = (i % 4) == 0 ? 1.0 : 0.0;
    }
    // Each entry gives a matrix with its row and column block: 0 position, 1 velocity, 2 attitude,
    // 3 accelerometer bias, 4 gyroscope bias. Pairs not listed count as zero, and the count passed
    // below must match the list.
    const StInsBlock3_t blocks[10] = {
        {m_adPhi[0], 0, 0}, {m_adPhi[1], 0, 1}, {m_adPhi[2], 1, 0}, {m_adPhi[3], 1, 1}, {m_adPhi[4], 1, 2},
        {m_adPhi[5], 2, 2}, {m_adPhi[6], 1, 3}, {m_adPhi[7], 2, 4}, {m_adPhi[8], 3, 3}, {m_adPhi[9], 4, 4},
    };
    PropagateCovariance(m_adP, blocks, m_adP, N, 10);
    // Process noise enters the diagonal in proportion to the time covered. ZeroVelocityUpdate
    // takes exactly this amount back for velocity and attitude.
    for (int i = 0; i < N; ++i) m_adP[PackedIndex(i, i)] += m_iSamples * m_dDt * m_adQn[i];
}

// Works from the velocity, attitude, biases and m_adRate as they stand, so its results are out of
// date after a further Strapdown or Correct. The rate gates of the vehicle updates read
// m_dRate_degps from here.
void CL_GIDR::DerivedQuantities()
{
    m_dHorSpeed = std::sqrt(m_adVel[0] * m_adVel[0] + m_adVel[1] * m_adVel[1]);
    m_dSpeed = std::sqrt(m_dHorSpeed * m_dHorSpeed + m_adVel[2] * m_adVel[2]);
    double ct[9];
    Transpose3(ct, m_adC);
    MatVec3(m_adVelBody, ct, m_adVel);
    const double dt = m_dDt * m_iSamples;
    double f2 = 0.0, w2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        // This is specific force, gravity reaction included: at rest m_dAccel is about 9.8 m/s^2,
        // not zero.
        const double f = dt > 0.0 ? (m_adDVel[i] - m_adAccelBias[i] * dt) / dt : 0.0;
        f2 += f * f;
        w2 += m_adRate[i] * m_adRate[i];
    }
    m_dAccel = std::sqrt(f2);
    m_dRate_degps = std::sqrt(w2) * RAD2DEG;
}

// Moves the error state into the navigation state and leaves m_adP alone. Latitude comes before
// longitude because the longitude step uses the cosine of the corrected latitude.
void CL_GIDR::Correct()
{
    const double* dx = m_adDx;
    m_dLat -= dx[0] / (m_dM + m_dHeight);
    const double c = std::cos(m_dLat);
    if (std::fabs(c) > 1e-9) m_dLon -= dx[1] / ((m_dNrad + m_dHeight) * c);
    m_dLon = Wrap(m_dLon);
    // dx[2] is a down error: +0.5 means the estimate lies 0.5 m too deep, so the height goes up by
    // 0.5 m.
    m_dHeight += dx[2];
    LatLonToQuat(m_adQPos, m_dLat, m_dLon);
    QuatToDcm(m_adCPos, m_adQPos);
    for (int i = 0; i < 3; ++i) m_adVel[i] -= dx[3 + i];
    double qa[4], q[4];
    RotVecToQuat(qa, dx + 6);
    // psi is expressed in navigation axes, hence the multiplication on the left; a body turn would
    // go on the right as in Strapdown.
    QuatMul(q, qa, m_adQ);
    std::memcpy(m_adQ, q, sizeof(q));
    QuatNormalize(m_adQ);
    RefreshAttitude();
    for (int i = 0; i < 3; ++i) {
        m_adAccelBias[i] += dx[9 + i];
        m_adGyroBias[i] += dx[12 + i];
    }
    EarthQuantities();
    // Without this the same correction could be applied twice. ZeroVelocityUpdate does not clear
    // m_adDx before its first update and relies on finding it zero.
    std::memset(m_adDx, 0, sizeof(m_adDx));
}

// --- standstill updates -------------------------------------------------------

void CL_GIDR::ZeroRateUpdate()
{
    // A body at rest measures just the Earth's rotation, so whatever the compensated gyroscopes
    // show beyond that is remaining bias.
    const double dt = m_dDt * m_iSamples;
    if (!(dt > 0.0)) return;
    double ct[9], web[3];
    Transpose3(ct, m_adC);
    MatVec3(web, ct, m_adOmegaIe);
    double H[3 * N], z[3], R[3];
    std::memset(H, 0, sizeof(H));
    // The variance is 1.6e-7 for a 200 ms interval and grows with the square of the update rate:
    // at 10 ms it is 400 times as large, 6.4e-5. Frequent updates thus do not count too much
    // together.
    double r = (200.0 / m_dInterval_ms) * (200.0 / m_dInterval_ms) * 1.6e-7;
    if (r < 1e-10) r = 1e-10;
    for (int i = 0; i < 3; ++i) {
        const double w = (m_adDTheta[i] - m_adGyroBias[i] * dt) / dt;
        // Both z and H carry a minus sign, which yields the same bias as the two plus signs in
        // ZeroVelocityUpdate.
        z[i] = -(w - web[i]);
        H[i * N + 12 + i] = -1.0;
        R[i] = r;
    }
    std::memset(m_adDx, 0, sizeof(m_adDx));
    // Only the gyroscope bias part is used. The other entries are thrown away by the clearing
    // below, so position, velocity and attitude do not move.
    if (KalmanUpdate(m_adDx, m_adP, m_adWeightGyro, H, z, R, N, 3))
        for (int i = 0; i < 3; ++i) m_adGyroBias[i] += m_adDx[12 + i];
    std::memset(m_adDx, 0, sizeof(m_adDx));
}

// Lets the gyroscope bias variance rise as a random walk over the step, at most to the square of
// dGyroBiasSigma. A variance that only shrank would make the filter stop following a drifting
// bias.
void CL_GIDR::GrowGyroBiasVariance()
{
    const StGidrImuParams_t& row = GidrImuParams(m_uRow);
    const double cap = row.dGyroBiasSigma * row.dGyroBiasSigma;
    for (int i = 12; i < 15; ++i) {
        double& p = m_adP[PackedIndex(i, i)];
        p += row.dGyroBiasWalk * row.dGyroBiasWalk * m_dDt * m_iSamples;
        if (p > cap) p = cap;
    }
}

void CL_GIDR::ZeroVelocityUpdate()
{
    // Takes back the velocity and attitude process noise that PropagateFilter added for this step,
    // as a standing body gains none. It therefore has to follow a propagation with the same
    // m_iSamples.
    for (int i = 3; i < 9; ++i) {
        double& p = m_adP[PackedIndex(i, i)];
        p -= m_iSamples * m_dDt * m_adQn[i];
    }
    const double f = (200.0 / m_dInterval_ms) * (200.0 / m_dInterval_ms);
    double H[3 * N], z[3], R[3];
    std::memset(H, 0, sizeof(H));
    for (int i = 0; i < 3; ++i) {
        H[i * N + 3 + i] = 1.0;
        // The true velocity is zero, so the estimated velocity is itself the error. R is 4e-4 (2
        // cm/s) at 200 ms and 0.16 (0.4 m/s) at 10 ms.
        z[i] = m_adVel[i];
        R[i] = f * 4e-4;
    }
    KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, z, R, N, 3);
    if (m_iStandstill < 10) {
        // The body turns no more than the Earth does.
        const double dt = m_dDt * m_iSamples;
        double ct[9], web[3];
        Transpose3(ct, m_adC);
        MatVec3(web, ct, m_adOmegaIe);
        std::memset(H, 0, sizeof(H));
        for (int i = 0; i < 3; ++i) {
            H[i * N + 12 + i] = 1.0;
            // The first update's result still waits in m_adDx, so its bias part is subtracted by
            // hand here; Correct then applies everything at once.
            z[i] = dt > 0.0 ? (m_adDTheta[i] - m_adGyroBias[i] * dt) / dt - web[i] - m_adDx[12 + i] : 0.0;
            R[i] = f * (i < 2 ? 0.0025 : 0.04);
        }
        KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, z, R, N, 3);
    }
    Correct();
    // Standing lowers the divergence measure by one per sample, down to 1.
    m_iDivergence -= m_iSamples;
    if (m_iDivergence < 1) m_iDivergence = 1;
}

// --- GNSS updates -------------------------------------------------------------

double CL_GIDR::NoiseFactor() const
{
    const StGidrGnssMeas_t& g = m_stMeas;
    // The cast and the division both drop the fraction: a sigma of 3.9 m adds 0 and one of 9 m
    // adds 2. The limit keeps the conversion to int in range, and a NaN sigma also ends up at 1e6.
    int k = static_cast<int>(g.dHorSigma < 1e6 ? g.dHorSigma : 1e6) / 4;
    // Four or more satellites add 1, three add 2, none adds 5. With a sigma of 9 m, three
    // satellites and quality 5 the factor is 2 + 2 + 2 = 6; the best case is 1.
    k += g.iSatellites < 4 ? 5 - g.iSatellites : 1;
    if (g.iQuality < 8) k += 4 - g.iQuality / 2;
    return k;
}

// Compares the measurement with the IMU position, so LeverArmToImu must have moved it there first.
// The divergence measure is changed before the gates, so a position refused further down has
// already lowered it.
int CL_GIDR::PositionUpdate()
{
    const StGidrGnssMeas_t& g = m_stMeas;
    if (!(g.uAvail & 1)) return GIDR_UPDATE_NO_MEAS;
    const double k = NoiseFactor();
    // A weak position is refused while the filter is doing well: with k = 6 it gets in only from a
    // divergence of 48, before alignment, or with both low flag bits set.
    if (k > 3 && Aligned() && (g.uFlags & 3) != 3 && m_iDivergence < 8 * k) return GIDR_UPDATE_TOO_WEAK;
    if (k > 3)
        m_iDivergence -= 20;
    else
        m_iDivergence /= 2;
    if (m_iDivergence < 1) m_iDivergence = 1;

    double z[3];
    // Angle differences become metres through the local radii, because the position states are in
    // metres.
    z[0] = (m_dLat - g.dLat) * (m_dM + m_dHeight);
    z[1] = Wrap(m_dLon - g.dLon) * (m_dNrad + m_dHeight) * std::cos(m_dLat);
    z[2] = g.dHeight - m_dHeight;   // down error
    const bool lastFix = m_uLastUsedPosType >= 48 && m_uLastUsedPosType <= 50;
    const bool thisFix = g.uPosType >= 48 && g.uPosType <= 50;
    const StGidrImuParams_t& row = GidrImuParams(m_uRow);
    // After a position of type 48 to 50, one of another type has to wait until iFixHold_ms has
    // passed, so the better solution is not pulled away at once.
    if (lastFix && !thisFix && m_iSinceGnss_ms < row.iFixHold_ms) return GIDR_UPDATE_GATE_TIME;
    if (lastFix && thisFix && (m_uAlignFlags & GIDR_ALIGN_CONVERGED) && m_iSinceGnss_ms < 2000 &&
        std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]) > 1.0)
        return GIDR_UPDATE_GATE_FIXED;

    double R[3];
    // Index i * 4 is the diagonal of the 3x3 covariance. The 0.01 is a floor of (0.1 m)^2; with k
    // = 2 and a variance of 0.04 the result is 0.17.
    for (int i = 0; i < 3; ++i) R[i] = 0.01 + k * k * g.adPosCov[i * 4];
    // A position far outside what the filter and the solution allow (a
    // jump) is refused; a run of them is taken as the truth with a fresh
    // position covariance.
    bool outlier = false;
    // Both limits must be passed: five sigma and 10 m. With a summed variance of 9 the five sigma
    // limit is 15 m and decides; with 1 it is 5 m and the 10 m rule decides.
    for (int i = 0; i < 3; ++i)
        if (z[i] * z[i] > 25.0 * (m_adP[PackedIndex(i, i)] + R[i]) && std::fabs(z[i]) > 10.0) outlier = true;
    if (outlier) {
        // The first and second outlier in a row are refused and the third is used. A position that
        // passes the test sets the run back to zero.
        if (++m_iOutlierRun < OUTLIER_RUN_ACCEPT) return GIDR_UPDATE_GATE_FIXED;
        ResetCovarianceBlocks(3);
    }
    m_iOutlierRun = 0;

    double H[3 * N];
    std::memset(H, 0, sizeof(H));
    for (int i = 0; i < 3; ++i) H[i * N + i] = 1.0;
    std::memset(m_adDx, 0, sizeof(m_adDx));
    if (!KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, z, R, N, 3)) return GIDR_UPDATE_TOO_WEAK;
    Correct();
    return GIDR_UPDATE_APPLIED;
}

// Same pattern as PositionUpdate, but weakness starts at k above 2, alignment is not asked for,
// and the divergence measure is only read.
int CL_GIDR::VelocityUpdate()
{
    const StGidrGnssMeas_t& g = m_stMeas;
    if (!(g.uAvail & 2)) return GIDR_UPDATE_NO_MEAS;
    const double k = NoiseFactor();
    if (k > 2 && (g.uFlags & 3) != 3 && m_iDivergence < 8 * k) return GIDR_UPDATE_TOO_WEAK;
    double z[3];
    for (int i = 0; i < 3; ++i) z[i] = m_adVel[i] - g.adVelNED[i];
    if (m_uAlignFlags & GIDR_ALIGN_CONVERGED) {
        const double zh = std::sqrt(z[0] * z[0] + z[1] * z[1]);
        const bool lastFix = m_uLastUsedPosType >= 48 && m_uLastUsedPosType <= 50;
        const bool thisFix = g.uPosType >= 48 && g.uPosType <= 50;
        if (lastFix && thisFix && zh > 0.3 && m_iSinceGnss_ms < 2000) return GIDR_UPDATE_GATE_FIXED;
        // The limit widens with the time since the last GNSS update, as the prediction drifts:
        // after 10 s it is 0.5 + 1.0 = 1.5 m/s. From iVelGate_ms on it no longer applies.
        if (zh > 0.5 + 0.0001 * m_iSinceGnss_ms && m_iSinceGnss_ms < GidrImuParams(m_uRow).iVelGate_ms)
            return GIDR_UPDATE_GATE_TIME;
    }
    double H[3 * N], R[3];
    std::memset(H, 0, sizeof(H));
    for (int i = 0; i < 3; ++i) {
        H[i * N + 3 + i] = 1.0;
        R[i] = 0.0001 + k * k * g.adVelCov[i * 4];
    }
    std::memset(m_adDx, 0, sizeof(m_adDx));
    if (!KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, z, R, N, 3)) return GIDR_UPDATE_TOO_WEAK;
    Correct();
    return GIDR_UPDATE_APPLIED;
}

// Tests the five 3x3 diagonal blocks of m_adP for variances below 1e-12 or a negative determinant.
// One bad block is enough to reset all five, since the blocks are correlated with each other.
void CL_GIDR::CheckCovariance()
{
    bool bad = false;
    for (int b = 0; b < 5 && !bad; ++b) {
        double m[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r * 3 + c] = m_adP[PackedIndex(3 * b + r, 3 * b + c)];
        if (m[0] < 1e-12 || m[4] < 1e-12 || m[8] < 1e-12 || Det3(m) < 0.0) bad = true;
    }
    if (bad) ResetCovarianceBlocks(0x1F);
}

// --- vehicle constraints and odometer ----------------------------------------

void CL_GIDR::VehicleRotation(double* Rvb) const
{
    // Body to vehicle axes: the vehicle's forward axis lies at the
    // misalignment heading and pitch in body axes.
    if (m_iMisCount == 0) {
        // Until MisalignmentEstimate has delivered a first value, the vehicle axes are taken to be
        // the body axes.
        for (int i = 0; i < 9; ++i) Rvb[i] = (i % 4) == 0 ? 1.0 : 0.0;
        return;
    }
    const double ch = std::cos(m_dMisHeading), sh = std::sin(m_dMisHeading);
    const double cp = std::cos(m_dMisPitch), sp = std::sin(m_dMisPitch);
    // C_vb = Rz(h) Ry(p); Rvb is its transpose.
    const double Cvb[9] = {ch * cp, -sh, ch * sp, sh * cp, ch, sh * sp, -sp, 0.0, cp};
    Transpose3(Rvb, Cvb);
}

// Rows of H for the vehicle-axis velocity: d(v_vehicle) = A dv - A [v x] psi
// with A = Rvb C^T.
static void VehicleVelocityRows(double* H, int rows, const int* axes, const double* A, const double* vn)
{
    double sk[9], ask[9];
    Skew3(sk, vn);
    MatMul(ask, A, sk, 3, 3, 3);
    for (int r = 0; r < rows; ++r) {
        const int a = axes[r];
        for (int j = 0; j < 3; ++j) {
            // Columns 3 to 5 are velocity and 6 to 8 attitude; the row length 15 must equal N. The
            // other columns are not written, so the caller has to clear H beforehand.
            H[r * 15 + 3 + j] = A[a * 3 + j];
            H[r * 15 + 6 + j] = -ask[a * 3 + j];
        }
    }
}

// A road vehicle moves neither sideways nor up from its own floor, so both velocity components
// should be zero and their values are the error. This is used mainly when GNSS has been away for a
// while or the divergence measure is high.
void CL_GIDR::MotionConstraintUpdate()
{
    if (m_iMode == GIDR_MODE_ODOMETER && m_dRate_degps > 20.0) return;
    if (m_dRate_degps > 10.0 && m_iSinceGnss_ms <= 9999) return;
    if (m_uImuType == 0) {
        if (!(m_iSinceGnss_ms >= 3000 || m_iDivergence > 14)) return;
    } else if (!(m_iSinceGnss_ms > 9999 || m_iDivergence >= 50)) {
        return;
    }
    double Rvb[9], ct[9], A[9], vv[3];
    VehicleRotation(Rvb);
    Transpose3(ct, m_adC);
    MatMul(A, Rvb, ct, 3, 3, 3);
    MatVec3(vv, A, m_adVel);
    double H[2 * N];
    std::memset(H, 0, sizeof(H));
    const int axes[2] = {1, 2};
    VehicleVelocityRows(H, 2, axes, A, m_adVel);
    double z[2] = {vv[1], vv[2]};
    // At a divergence of 256 the variance doubles. The interval factor stays at 16 from 50 ms
    // downwards, the value the formula reaches at 50 ms.
    const double base = (m_iDivergence / 256.0 + 1.0) * 0.0016 *
                        (m_dInterval_ms <= 50.0 ? 16.0 : (200.0 / m_dInterval_ms) * (200.0 / m_dInterval_ms));
    double R[2] = {base, base};
    if (m_dRate_degps > 2.5) {
        // In turns the vehicle slips, mostly sideways: at 5 deg/s q is 2, so the lateral variance
        // grows 16 times and the vertical one 4 times.
        const double q = m_dRate_degps / 2.5;
        R[0] *= q * q * q * q;
        R[1] *= q * q;
    }
    std::memset(m_adDx, 0, sizeof(m_adDx));
    if (KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, z, R, N, 2)) Correct();
    // Whole metres per second count, the fraction is dropped: 0.9 adds nothing and 1.4 adds 200.
    // The lateral part is left out in turns, where slip is normal.
    int grow = static_cast<int>(std::fabs(z[1]));
    if (m_dRate_degps <= 2.5) grow += static_cast<int>(std::fabs(z[0]));
    m_iDivergence += 200 * grow;
}

void CL_GIDR::OdometerSpeedUpdate()
{
    if (!m_bOdoValid || m_dRate_degps > 20.0) return;
    // Week and seconds are joined into one time scale so that the age stays right across the week
    // change.
    const double now = m_usWeek * kSecondsPerWeek_s + m_iTime_ms / 1000.0;
    const double age = now - m_dOdoTime_s;
    if (age > 2.1 || age < -2.1) return;
    const double odo = m_dOdoSpeed + m_dOdoRate * age;
    const bool odoMode = m_iMode == GIDR_MODE_ODOMETER;
    // A GNSS speed below half the wheel speed points to spinning wheels: 1.5 m/s against 4 m/s
    // skips the update.
    if (odoMode && (m_stMeas.uAvail & 2) && std::fabs(odo) > 0.5) {
        const double gs = std::sqrt(m_stMeas.adVelNED[0] * m_stMeas.adVelNED[0] +
                                    m_stMeas.adVelNED[1] * m_stMeas.adVelNED[1]);
        if (gs < 0.5 * std::fabs(odo)) return;
    }
    double Rvb[9], ct[9], A[9], vv[3];
    VehicleRotation(Rvb);
    Transpose3(ct, m_adC);
    MatMul(A, Rvb, ct, 3, 3, 3);
    MatVec3(vv, A, m_adVel);
    double H[N];
    std::memset(H, 0, sizeof(H));
    const int axes[1] = {0};
    VehicleVelocityRows(H, 1, axes, A, m_adVel);
    double z = vv[0] - odo;
    const double d = m_iDivergence / 256.0 + 1.0;
    // With a divergence near 0 the variance is about 0.02 in odometer mode and 0.14 otherwise.
    double R = odoMode ? 0.01 + d * 0.01 : 0.1 + d * 0.04;
    if (std::fabs(z) > 5.0) {
        // A speed this far off (a stuck or slipping wheel) barely counts.
        z = z > 0.0 ? 5.0 : -5.0;
        R = 10000.0;
    } else if (std::fabs(z) > 3.0) {
        // Between 3 and 5 m/s the odometer hardly counts, unless GNSS has been gone for a minute;
        // then a difference of 4 m/s gets variance 16 instead of 100.
        R = m_iSinceGnss_ms > 59999 ? z * z : 100.0;
    }
    std::memset(m_adDx, 0, sizeof(m_adDx));
    if (KalmanUpdate(m_adDx, m_adP, m_adWeightAll, H, &z, &R, N, 1)) Correct();
}

// The difference between the GNSS direction of travel and the IMU attitude is the mounting angle,
// which holds only while driving forwards. VehicleRotation uses the result.
void CL_GIDR::MisalignmentEstimate()
{
    const StGidrGnssMeas_t& g = m_stMeas;
    const double vn = g.adVelNED[0], ve = g.adVelNED[1], vu = -g.adVelNED[2];
    const double hs2 = vn * vn + ve * ve;
    const double hs = std::sqrt(hs2);
    const double track = Wrap2Pi(std::atan2(ve, vn));
    const double dh = Wrap(track - m_adEuler[2]);
    const double dp = Wrap(std::atan2(vu, hs) - m_adEuler[1]);
    // Variance of the track angle from the velocity variances: at 10 m/s north with 0.01 (m/s)^2
    // it is 1e-4 rad^2. The heading variance of the filter is added.
    const double vh = (vn * vn * g.adVelCov[4] + ve * ve * g.adVelCov[0]) / (hs2 * hs2) +
                      m_adP[PackedIndex(8, 8)];
    const double vp = g.adVelCov[8] / hs2 + 0.5 * (m_adP[PackedIndex(6, 6)] + m_adP[PackedIndex(7, 7)]);
    // Written as a negated comparison so that NaN is refused as well; a zero horizontal speed ends
    // here through 0 / 0.
    if (!(vh > 0.0) || !(vp > 0.0)) return;
    BlendInverseVariance(&m_dMisHeading, &m_dMisHeadingVar, dh, vh, m_iMisCount == 0);
    BlendInverseVariance(&m_dMisPitch, &m_dMisPitchVar, dp, vp, m_iMisCount == 0);
    // The floor keeps the weight of the running estimate limited, so new values can still move it.
    if (m_dMisHeadingVar < 1e-8) m_dMisHeadingVar = 1e-8;
    if (m_dMisPitchVar < 1e-8) m_dMisPitchVar = 1e-8;
    if (m_iMisCount < 10000) ++m_iMisCount;
}

// --- lever arm and alignment ------------------------------------------------

void CL_GIDR::LeverArmToImu()
{
    // The measurement is changed in place from the antenna to the IMU, so it must run once per
    // measurement; a second call would take the lever arm off again.
    StGidrGnssMeas_t& g = m_stMeas;
    if (!m_bLeverValid || !g.uAvail) return;
    double d[3], wl[3], dv[3];
    MatVec3(d, m_adC, m_adLever);
    if (g.uAvail & 1) {
        g.dLat -= d[0] / (m_dM + g.dHeight);
        const double c = std::cos(g.dLat);
        if (std::fabs(c) > 1e-9) g.dLon -= d[1] / ((m_dNrad + g.dHeight) * c);
        // d[2] points down. An antenna 1.5 m above the IMU gives -1.5 when level, and the height
        // drops by 1.5 m.
        g.dHeight += d[2];
    }
    if (g.uAvail & 2) {
        // A turning body moves the antenna relative to the IMU: 0.1 rad/s on a 1 m arm is up to
        // 0.1 m/s.
        Cross3(wl, m_adRate, m_adLever);
        MatVec3(dv, m_adC, wl);
        for (int i = 0; i < 3; ++i) g.adVelNED[i] -= dv[i];
    }
}

// Tries three sources in order: direction of travel, a given attitude, and levelling at rest with
// a given azimuth. The first that fits goes through AlignCommon; otherwise the result is false and
// the navigation state is untouched.
bool CL_GIDR::Align()
{
    const StGidrGnssMeas_t& g = m_stMeas;
    const double o = (m_iMode == GIDR_MODE_ODOMETER ? 4.0 : 2.0) * DEG2RAD;
    const double turned = std::fabs(m_adLastWinSum[0]) + std::fabs(m_adLastWinSum[1]) + std::fabs(m_adLastWinSum[2]);
    // The summed turn is held against a rate times the window length: over 1 s it may reach 2 deg,
    // or 4 deg in odometer mode.
    const bool still = m_dLastWinMs > 99.0 && turned < m_dLastWinMs * 0.001 * o;
    const bool gnss = (g.uAvail & 3) == 3;
    const double hs = std::sqrt(g.adVelNED[0] * g.adVelNED[0] + g.adVelNED[1] * g.adVelNED[1]);
    const double vu = -g.adVelNED[2];
    const bool goodVel = g.dVelSigma < 0.1 || g.dVelSigma < 0.05 * hs;
    const bool reverse = m_bOdoValid && m_iOdoDirection == 2;

    if (still && gnss && goodVel && hs > m_dAlignSpeed && std::fabs(vu) < 1.0) {
        double pitch = std::atan(vu / (hs + 0.01));
        double f[3];
        // Velocity increments summed over the window, divided by its length in seconds, give the
        // mean specific force.
        for (int i = 0; i < 3; ++i) f[i] = m_adLastWinSum[3 + i] * 1000.0 / m_dLastWinMs;
        const double roll = std::atan2(-f[1], -f[2]);
        double heading = Wrap2Pi(std::atan2(g.adVelNED[1], g.adVelNED[0]));
        if (reverse) {
            // When reversing, the track points out of the rear, so the heading is turned by half a
            // circle and the slope changes sign.
            heading = Wrap2Pi(heading + PI);
            pitch = -pitch;
        }
        AlignCommon(roll, pitch, heading);
        m_iAlignedBy = GIDR_ALIGNED_MOTION;
        return true;
    }
    if (m_bInstAttValid && still && gnss && goodVel && std::fabs(vu) < 1.0) {
        double pitch = m_adInstAtt_deg[1] * DEG2RAD;
        double heading = Wrap2Pi(m_adInstAtt_deg[2] * DEG2RAD);
        if (reverse) {
            heading = Wrap2Pi(heading + PI);
            pitch = -pitch;
        }
        AlignCommon(m_adInstAtt_deg[0] * DEG2RAD, pitch, heading);
        // The given attitude is used up, so a later alignment cannot take the same old values
        // again.
        m_bInstAttValid = false;
        m_bInstAzValid = false;
        m_iAlignedBy = GIDR_ALIGNED_ATTITUDE;
        return true;
    }
    if (m_bInstAzValid && m_iStandstill > 30 && gnss && g.iQuality >= 31 && m_iLevelWindows > 0) {
        const double* f = m_adLevelAvg;
        const double fn = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        if (!(fn > 1.0)) return false;
        // At rest the accelerometers show only the reaction to gravity, whose split over the axes
        // gives pitch and roll. Heading cannot be seen in it and comes from the given azimuth.
        const double pitch = std::asin(Clamp1(f[0] / fn));
        const double roll = std::asin(Clamp1(-f[1] / (fn * std::cos(pitch))));
        AlignCommon(roll, pitch, Wrap2Pi(m_adInstAz_deg[0] * DEG2RAD));
        m_iAlignedBy = GIDR_ALIGNED_STATIC;
        return true;
    }
    return false;
}

// The position is set twice. LeverArmToImu needs an attitude and radii, and the radii need a
// position; the first pass supplies them from the antenna position, and the second takes the
// values moved to the IMU.
void CL_GIDR::AlignCommon(double dRoll, double dPitch, double dHeading)
{
    StEulerAngles_t e = {dRoll, dPitch, dHeading};
    EulerToQuat(m_adQ, &e);
    RefreshAttitude();
    std::memset(m_adEulerChange, 0, sizeof(m_adEulerChange));
    m_dLat = m_stMeas.dLat;
    m_dLon = m_stMeas.dLon;
    m_dHeight = m_stMeas.dHeight;
    for (int i = 0; i < 3; ++i) m_adVel[i] = m_stMeas.adVelNED[i];
    EarthQuantities();
    // With zero rates the velocity part of the lever arm correction is zero, so no rate from
    // before the alignment enters.
    std::memset(m_adRate, 0, sizeof(m_adRate));
    LeverArmToImu();
    m_dLat = m_stMeas.dLat;
    m_dLon = m_stMeas.dLon;
    m_dHeight = m_stMeas.dHeight;
    for (int i = 0; i < 3; ++i) m_adVel[i] = m_stMeas.adVelNED[i];
    LatLonToQuat(m_adQPos, m_dLat, m_dLon);
    QuatToDcm(m_adCPos, m_adQPos);
    EarthQuantities();
    m_bHavePrevInc = false;
    // An assignment, not an OR: flags from an earlier alignment, such as convergence, are dropped.
    m_uAlignFlags = GIDR_ALIGN_DONE;
    m_uLastUsedPosType = m_stMeas.uPosType;
    m_uUpdateFlags |= 1;   // the aligning position counts as a position update
}
