/*
 * Simulates a vehicle driving a list of constant-acceleration, constant-turn segments and produces
 * the IMU, GNSS and odometer records it would give, together with the true state. The caller picks
 * a Config, builds a Simulator and calls Next until it returns false; each call moves the drive on
 * by one IMU step. Position, speed, heading, segment and rounding residuals carry over between
 * calls, so epochs can only be made in order. Navigation axes are north, east, down and body axes
 * forward, right, down. The start phases of the vibration and the noise come from one seeded
 * generator, so the order of the draws is part of the result.
 */
#include "engines/relative/tests/gidr_sim.h"

#include <cmath>
#include <cstring>

#include "common/geoid/zol_geoid.h"
#include "engines/relative/ins/InsMath.h"

namespace gidrsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.006694379990141317;
constexpr double kOmega = 7.2921151467e-5;
// The motion is integrated this many times per IMU record; a 10 ms record is built from 1 ms
// substeps.
constexpr int kSubsteps = 10;

// Body-to-navigation matrix of roll, pitch, heading.
void Dcm(double* C, double r, double p, double y)
{
    // The matrix is stored row by row and takes body vectors to north, east, down. With heading 90
    // degrees and no tilt, C[0] is 0 and C[3] is 1, so forward points east.
    const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), cy = std::cos(y),
                 sy = std::sin(y);
    C[0] = cp * cy;
    C[1] = -cr * sy + sr * sp * cy;
    C[2] = sr * sy + cr * sp * cy;
    C[3] = cp * sy;
    C[4] = cr * cy + sr * sp * sy;
    C[5] = -sr * cy + cr * sp * sy;
    C[6] = -sp;
    C[7] = sr * cp;
    C[8] = cr * cp;
}

// The transpose of a rotation is its inverse, so this takes navigation vectors into the body. y
// must not be the same array as x, whose elements are still read after y[0] is written; Cross has
// the same limit.
void MulT(double* y, const double* C, const double* x)   // y = C^T x
{
    for (int i = 0; i < 3; ++i) y[i] = C[i] * x[0] + C[3 + i] * x[1] + C[6 + i] * x[2];
}

void Cross(double* c, const double* a, const double* b)
{
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

Config TenMinuteDrive()
{
    Config c;
    // Each entry is duration in s, acceleration in m/s2 and turn rate in deg/s. The durations add
    // up to 600 s, and the speed returns to zero at 174 s and again for the last 31 s.
    c.segments = {
        {15, 0, 0},    {10, 1.0, 0},  {20, 0, 0},   {9, 0, 10},    {5, 1.0, 0},   {60, 0, 0},   {15, 0, -6},
        {30, 0, 0},    {10, -1.5, 0}, {20, 0, 0},   {10, 1.5, 0},  {55, 0, 0},    {30, 0, 2},   {40, 0, 0},
        {12, 0, 7.5},  {58, 0, 0},    {10, -1.0, 0}, {10, 0, -9},  {10, 1.0, 0},  {70, 0, 0},   {10, 0, 3},
        {10, 0, -3},   {40, 0, 0},    {10, -1.5, 0}, {31, 0, 0},
    };
    // Begins on the straight that ends at 259 s and runs on into the 2 deg/s turn, so both are
    // driven without a good fix.
    c.outages = {{250.0, 280.0}};
    c.bOdometer = true;
    return c;
}

Config Standing(double dSeconds, double dHeading_deg)
{
    Config c;
    c.segments = {{dSeconds, 0, 0}};
    c.dHeading0_deg = dHeading_deg;
    return c;
}

Simulator::Simulator(const Config& cfg) : m_cfg(cfg), m_rng(cfg.uSeed)
{
    for (const Segment& s : cfg.segments) m_dDuration += s.dDuration_s;
    m_dLat = cfg.dLat0_deg * kD2R;
    m_dLon = cfg.dLon0_deg * kD2R;
    m_dHeight = cfg.dHeight0_m;
    m_dHeading = cfg.dHeading0_deg * kD2R;
    std::uniform_real_distribution<double> u(0.0, 2.0 * kPi);
    // Drawn even when vibration is off, so switching it on leaves the noise sequence of a given
    // seed unchanged.
    for (double& p : m_dVibPhase) p = u(m_rng);
}

void Simulator::EarthRates(double lat, double h, const double* v, double* omega, double* rho, double* M,
                           double* N) const
{
    // Gives the Earth's rotation and the turning of the level axes as the vehicle moves over the
    // ellipsoid, both in north, east, down, plus the meridian radius M and the transverse radius
    // N. tan(lat) grows without bound towards the poles, so a drive has to stay clear of them.
    const double s = std::sin(lat), c = std::cos(lat);
    const double w = 1.0 - kE2 * s * s;
    *N = kA / std::sqrt(w);
    *M = kA * (1.0 - kE2) / (w * std::sqrt(w));
    omega[0] = kOmega * c;
    omega[1] = 0.0;
    omega[2] = -kOmega * s;
    rho[0] = v[1] / (*N + h);
    rho[1] = -v[0] / (*M + h);
    rho[2] = -v[1] * std::tan(lat) / (*N + h);
}

bool Simulator::InOutage(double t) const
{
    // The start counts and the end does not: with an outage of 250 to 280 s, the fix at 250 is
    // flagged and the one at 280 is good again. The small margin absorbs rounding in the summed
    // time.
    for (const auto& o : m_cfg.outages)
        if (t >= o.first - 1e-9 && t < o.second - 1e-9) return true;
    return false;
}

int32_t Simulator::Quantise(double value, double scale, double* residual) const
{
    // What rounding leaves over is added to the next value, so the summed counts do not drift from
    // the summed input. With scale 0.1 and inputs of 0.04, the first gives 0 counts and keeps
    // 0.04, the second gives 1 and keeps -0.02. Each axis needs its own residual, and the count
    // must fit 32 bits.
    const double v = value + *residual;
    const double counts = std::nearbyint(v / scale);
    *residual = v - counts * scale;
    return static_cast<int32_t>(counts);
}

bool Simulator::Next(Epoch* e)
{
    const double step = m_cfg.iImuStep_ms / 1000.0;
    // A last step that does not fit whole into the drive is dropped, and e is then left untouched.
    if (m_dTime + step > m_dDuration + 1e-9) return false;
    // Clears the GNSS and odometer flags too, so an epoch without those records reads as having
    // none.
    std::memset(e, 0, sizeof(*e));
    const double roll = m_cfg.dRoll_deg * kD2R, pitch = m_cfg.dPitch_deg * kD2R;
    const double sr = std::sin(roll), cr = std::cos(roll), sp = std::sin(pitch), cp = std::cos(pitch);

    double dth[3] = {0, 0, 0}, dv[3] = {0, 0, 0};
    const double h = step / kSubsteps;
    for (int k = 0; k < kSubsteps; ++k) {
        // Segment of this substep.
        while (m_uSeg < m_cfg.segments.size() &&
               m_dTime >= m_dSegStart + m_cfg.segments[m_uSeg].dDuration_s - 1e-9) {
            // A loop rather than a single test, so segments of zero length or shorter than a
            // substep are passed over.
            m_dSegStart += m_cfg.segments[m_uSeg].dDuration_s;
            ++m_uSeg;
        }
        const Segment seg = m_uSeg < m_cfg.segments.size() ? m_cfg.segments[m_uSeg] : Segment{0, 0, 0};
        double a = seg.dAccel_mps2;
        // Braking stops at standstill instead of reversing. At 0.0005 m/s with -1.5 m/s2 and a 1
        // ms substep the acceleration becomes -0.5, which ends the substep at zero.
        if (m_dSpeed + a * h < 0.0) a = -m_dSpeed / h;
        const double r = seg.dYawRate_dps * kD2R;
        // Midpoint of the substep.
        const double sMid = m_dSpeed + 0.5 * a * h;
        const double yMid = m_dHeading + 0.5 * r * h;
        const double v[3] = {sMid * std::cos(yMid), sMid * std::sin(yMid), 0.0};
        // Derivative of the velocity vector: the terms in a change its length, the terms in r turn
        // it and give the sideways force in a curve.
        const double vdot[3] = {a * std::cos(yMid) - sMid * r * std::sin(yMid),
                                a * std::sin(yMid) + sMid * r * std::cos(yMid), 0.0};
        double om[3], rho[3], M, N;
        EarthRates(m_dLat, m_dHeight, v, om, rho, &M, &N);
        double w[3], cor[3];
        for (int i = 0; i < 3; ++i) w[i] = 2.0 * om[i] + rho[i];
        Cross(cor, w, v);
        const double g = NormalGravity(std::sin(m_dLat), m_dHeight);
        // Accelerometers sense motion minus gravity, and down is positive, so a vehicle at rest
        // and level reads -g on the third axis.
        const double fn[3] = {vdot[0] + cor[0], vdot[1] + cor[1], vdot[2] + cor[2] - g};
        double C[9];
        Dcm(C, roll, pitch, yMid);
        double fb[3], win[3], wib[3];
        MulT(fb, C, fn);
        // The level axes themselves turn in inertial space, so the gyros see this rate even when
        // the vehicle stands still.
        for (int i = 0; i < 3; ++i) win[i] = om[i] + rho[i];
        MulT(wib, C, win);
        // Heading rate seen in body axes at constant roll and pitch.
        wib[0] += -sp * r;
        wib[1] += sr * cp * r;
        wib[2] += cr * cp * r;
        for (int i = 0; i < 3; ++i) {
            dth[i] += wib[i] * h;
            dv[i] += fb[i] * h;
        }
        // Advance.
        m_dLat += v[0] / (M + m_dHeight) * h;
        m_dLon += v[1] / ((N + m_dHeight) * std::cos(m_dLat)) * h;
        m_dSpeed += a * h;
        // Removes the rounding left by a clamped stop, so a standing vehicle has a speed of
        // exactly zero.
        if (m_dSpeed < 1e-12) m_dSpeed = 0.0;
        // The heading is not wrapped and may leave 0 to 360 degrees; AngleDiff_deg copes with that
        // when comparing.
        m_dHeading += r * h;
        m_dTime += h;
    }
    const double t1 = m_dTime, t0 = t1 - step;
    const double t0ms = std::nearbyint(t0 * 1000.0);
    (void)t0ms;

    // Sensor errors.
    for (int i = 0; i < 3; ++i) {
        // Bias is in degrees per hour and grows with the step; random walk is in degrees per root
        // hour, hence the 60, and grows with its square root.
        dth[i] += m_cfg.adGyroBias_dph[i] * kD2R / 3600.0 * step +
                  m_cfg.dGyroArw_dpsh * kD2R / 60.0 * std::sqrt(step) * m_norm(m_rng);
        dv[i] += m_cfg.adAccelBias_mg[i] * 9.80665e-3 * step + m_cfg.dAccelVrw_mpsh / 60.0 * std::sqrt(step) * m_norm(m_rng);
    }
    if (m_cfg.bVibration && m_dSpeed > 0.5) {
        // Engine and road vibration: sines that integrate to nothing.
        auto sine = [&](double amp, double f, double ph) {
            // Integral of amp * sin(wf * t + ph) over the step. Successive steps share an end
            // point, so the sum telescopes and stays bounded: 1.0 m/s2 at 11.3 Hz never adds more
            // than about 0.028 m/s while it runs.
            const double wf = 2.0 * kPi * f;
            return amp / wf * (std::cos(wf * t0 + ph) - std::cos(wf * t1 + ph));
        };
        dv[2] += sine(1.0, 11.3, m_dVibPhase[0]);
        dv[1] += sine(0.4, 13.7, m_dVibPhase[1]);
        dth[0] += sine(0.02, 7.9, m_dVibPhase[2]);
        dth[1] += sine(0.01, 9.1, m_dVibPhase[3]);
    }

    // IMU record: sensor axes (x, y, z) = body (down, -right, forward).
    StGidrImuRecord_t& imu = e->stImu;
    // Rounding to whole milliseconds removes the error of the summed time, which the whole-second
    // and 100 ms tests below rely on. Beyond 604800000 ms the week goes up and the time starts
    // again: 604800010 becomes 10 ms of the next week.
    const int64_t ms = m_cfg.iStart_ms + static_cast<int64_t>(std::llround(t1 * 1000.0));
    imu.usWeek = static_cast<uint16_t>(m_cfg.usWeek + ms / 604800000);
    imu.iTime_ms = static_cast<int32_t>(ms % 604800000);
    imu.ucModel = m_cfg.ucModel;
    const StGidrImuParams_t& row = GidrImuParams(m_cfg.ucModel == GIDR_MODEL_TACTICAL ? 3 : 1);
    const double sensGyro[3] = {dth[2], -dth[1], dth[0]};
    const double sensAcc[3] = {dv[2], -dv[1], dv[0]};
    for (int i = 0; i < 3; ++i) {
        imu.aiGyro[i] = Quantise(sensGyro[i], row.dGyroScale, &m_adGyroResidual[i]);
        imu.aiAccel[i] = Quantise(sensAcc[i], row.dAccelScale, &m_adAccelResidual[i]);
    }
    if (m_cfg.bAccumulations) {
        // Mounting axes: (right, forward, up).
        imu.uSampleCount = 1;
        imu.fSampleInterval_s = static_cast<float>(step);
        imu.ucRateSumsPresent = 1;
        // The same increments as above, but before quantising and divided by the step into mean
        // rates.
        imu.adSumSpecificForce[0] = dv[1] / step;
        imu.adSumSpecificForce[1] = dv[0] / step;
        imu.adSumSpecificForce[2] = -dv[2] / step;
        imu.adSumRate[0] = dth[1] / step;
        imu.adSumRate[1] = dth[0] / step;
        imu.adSumRate[2] = -dth[2] / step;
    }

    // Truth at the record's time.
    Truth& tr = e->stTruth;
    tr.dTime_s = t1;
    tr.dLat = m_dLat;
    tr.dLon = m_dLon;
    tr.dHeight = m_dHeight;
    tr.adVel[0] = m_dSpeed * std::cos(m_dHeading);
    tr.adVel[1] = m_dSpeed * std::sin(m_dHeading);
    tr.adVel[2] = 0.0;
    tr.dRoll = roll;
    tr.dPitch = pitch;
    tr.dHeading = m_dHeading;
    tr.dSpeed = m_dSpeed;

    // GNSS at whole seconds, at the antenna.
    const int32_t msInt = imu.iTime_ms;
    // A fix appears only when a record falls on a whole second; 30 ms steps from zero would give
    // one every 3 s.
    if (m_cfg.bGnss && msInt % 1000 == 0) {
        e->bGnss = true;
        StGidrSppSolution_t& s = e->stSpp;
        double C[9], lever[3], om[3], rho[3], M, N;
        Dcm(C, roll, pitch, m_dHeading);
        for (int i = 0; i < 3; ++i) lever[i] = C[i * 3] * m_cfg.adLever_m[0] + C[i * 3 + 1] * m_cfg.adLever_m[1] +
                                              C[i * 3 + 2] * m_cfg.adLever_m[2];
        EarthRates(m_dLat, m_dHeight, tr.adVel, om, rho, &M, &N);
        // Antenna velocity while turning: heading rate x lever arm (nav axes).
        double yawRate = 0.0;
        if (m_uSeg < m_cfg.segments.size()) yawRate = m_cfg.segments[m_uSeg].dYawRate_dps * kD2R;
        const double wz[3] = {0.0, 0.0, yawRate};
        double vl[3];
        Cross(vl, wz, lever);
        // During an outage only the status changes; position and velocity are still filled in and
        // their noise still drawn.
        s.uStatus = InOutage(t1) ? 1u : 0u;
        s.uPosType = 16;
        s.dTow_s = msInt / 1000.0;
        const double nN = m_cfg.dGnssPosSigma_m * m_norm(m_rng);
        const double nE = m_cfg.dGnssPosSigma_m * m_norm(m_rng);
        const double nU = m_cfg.dGnssPosSigma_m * m_norm(m_rng);
        double jump = 0.0;
        // Jump times count from the start of the drive, not the week, and shift just the fix at
        // that moment 100 m north.
        for (double j : m_cfg.jumps)
            if (std::fabs(j - t1) < 1e-6) jump = 100.0;
        s.dLat_rad = m_dLat + (lever[0] + nN + jump) / (M + m_dHeight);
        s.dLon_rad = m_dLon + (lever[1] + nE) / ((N + m_dHeight) * std::cos(m_dLat));
        const float und = GetUndulation(s.dLat_rad / kD2R, s.dLon_rad / kD2R);
        // The lever's third component points down, so an antenna above the IMU raises the height.
        // Subtracting the undulation turns ellipsoidal height into height above sea level.
        s.dHeightMsl_m = m_dHeight - lever[2] + nU - und;
        const double sv = m_cfg.dGnssVelSigma_mps;
        s.adVelNEU_mps[0] = tr.adVel[0] + vl[0] + sv * m_norm(m_rng);
        s.adVelNEU_mps[1] = tr.adVel[1] + vl[1] + sv * m_norm(m_rng);
        // The output counts up as positive, so the down component changes sign.
        s.adVelNEU_mps[2] = -(tr.adVel[2] + vl[2]) + sv * m_norm(m_rng);
        s.dSpeedSigma = sv;
        s.adVelSigma_mps[0] = s.adVelSigma_mps[1] = s.adVelSigma_mps[2] = sv;
        s.usSatTracked = m_cfg.usSatTracked;
        s.usSatUsed = m_cfg.usSatUsed;
        s.uFlags = 3;
        const double pv = m_cfg.dGnssPosSigma_m * m_cfg.dGnssPosSigma_m;
        // Elements 0, 4 and 8 are the diagonal of a 3 by 3 matrix; the rest stay zero from the
        // clearing above.
        s.adPosCov[0] = s.adPosCov[4] = s.adPosCov[8] = pv;
        s.adVelCov[0] = s.adVelCov[4] = s.adVelCov[8] = sv * sv;
    }

    // Odometer every 100 ms.
    if (m_cfg.bOdometer && msInt % 100 == 0) {
        e->bOdo = true;
        e->stOdo.usWeek = imu.usWeek;
        e->stOdo.iTime_ms = msInt;
        double v = m_dSpeed * (1.0 + m_cfg.dOdoScaleError) + m_cfg.dOdoSigma_mps * m_norm(m_rng);
        // The noise is drawn before either override, so a stuck odometer does not shift later
        // random values.
        if (m_dSpeed < 0.01) v = 0.0;
        if (m_cfg.bOdoStuckZero) v = 0.0;
        // Converts m/s to tenths of km/h: 10 m/s is 36 km/h and gives 360.
        e->stOdo.iSpeed_01kmh = static_cast<int32_t>(std::lround(v * 36.0));
    }
    return true;
}

double HorizontalError_m(double lat1, double lon1, double lat2, double lon2)
{
    // Flat approximation on a sphere for nearby points, with angles in radians: 1e-6 rad of
    // latitude is about 6.4 m. Longitudes are not wrapped at 180 degrees.
    const double dn = (lat1 - lat2) * 6371000.0;
    const double de = (lon1 - lon2) * 6371000.0 * std::cos(lat2);
    return std::sqrt(dn * dn + de * de);
}

double AngleDiff_deg(double a, double b)
{
    // fmod keeps the sign of a - b, so both sides need folding: 350 against 10 gives 340 and then
    // -20. Exactly 180 or -180 is returned as it is.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

}  // namespace gidrsim
