// Solution area of the RTK engine: position, accuracy, velocity, the quality
// code and the accuracy floor by age.
#include <cmath>
#include <cstring>

#include "matchedrtk/engine/HdRtkEngine.h"
#include "common/util/MathConstants.h"

namespace {
}

// The vector from the base and its covariance are turned by the same rover rotation R, as R d and
// R P R', so that localSigma belongs to the axes of localBaseline. Without a 3 x 3 rotation both
// keep the ECEF axes. ClassifySolution and ScaleCovarianceByAge read localSigma[4], so this method
// has to run before them.
void HdRtkEngine::FillSolution()
{
    HdRtkSolution& s = m_Solution;
    const HdCoord bl(m_X[0], m_X[1], m_X[2]);
    if (s.computed) m_Baseline.SetFromVector(m_BaseStation, bl);
    const HdMatrix& R = m_RoverPos->m_Rotation;
    const bool rot = R.Rows() == 3 && R.Cols() == 3;
    const HdCoord rover = RoverPosition();
    const HdCoord d(rover.x - m_BaseStation.m_Ecef.x, rover.y - m_BaseStation.m_Ecef.y,
                    rover.z - m_BaseStation.m_Ecef.z);
    HdCoord geo;
    HdToGeodetic(rover, geo);
    s.latDegMin = RadToDegMin(geo.x);
    s.lonDegMin = RadToDegMin(geo.y);
    s.height = geo.z;
    s.timeMs = s.computed ? m_EpochTime.ms : 0;
    s.baseEcef[0] = m_BaseStation.m_Ecef.x;
    s.baseEcef[1] = m_BaseStation.m_Ecef.y;
    s.baseEcef[2] = m_BaseStation.m_Ecef.z;
    for (uint32_t i = 0; i < 3; ++i) s.posSigma[i] = std::sqrt(m_P(i, i) > 0.0 ? m_P(i, i) : 0.0);

    double loc[3] = {d.x, d.y, d.z};
    double Pl[3][3];
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) Pl[i][j] = m_P(i, j);
    if (rot) {
        for (uint32_t i = 0; i < 3; ++i) loc[i] = R(i, 0) * d.x + R(i, 1) * d.y + R(i, 2) * d.z;
        double T[3][3];
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = 0; j < 3; ++j) {
                double v = 0.0;
                for (uint32_t k = 0; k < 3; ++k) v += R(i, k) * m_P(k, j);
                T[i][j] = v;
            }
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = 0; j < 3; ++j) {
                double v = 0.0;
                for (uint32_t k = 0; k < 3; ++k) v += T[i][k] * R(j, k);
                Pl[i][j] = v;
            }
    }
    // Added after the rotation, the offset acts along the third local axis and counts in
    // baselineLength as well.
    loc[2] += m_BaseStation.m_Offset.z;
    for (int i = 0; i < 3; ++i) s.localBaseline[i] = loc[i];
    s.baselineLength = std::sqrt(loc[0] * loc[0] + loc[1] * loc[1] + loc[2] * loc[2]);
    auto root = [](double v) { return std::sqrt(v > 0.0 ? v : 0.0); };
    s.localSigma[0] = root(Pl[0][0]);
    s.localSigma[1] = root(Pl[1][1]);
    // Variances are summed before the root: entry 2 joins the first two axes, entry 4 all three.
    // Variances 9, 16 and 144 give the sigmas 3, 4, 5, 12 and 13.
    s.localSigma[2] = root(Pl[0][0] + Pl[1][1]);
    s.localSigma[3] = root(Pl[2][2]);
    s.localSigma[4] = root(Pl[0][0] + Pl[1][1] + Pl[2][2]);
    s.epochCount = m_EpochCount;
    for (int i = 0; i < 24; ++i) s.blockStats[i] = m_BlockStats[i];

    s.horSpeed = s.upSpeed = s.direction_deg = 0.0;
    if (!m_Options.staticMode && m_HasVelocity) {
        const uint32_t v = VelocityIndex();
        double vl[3] = {m_X[v], m_X[v + 1], m_X[v + 2]};
        if (rot)
            for (uint32_t i = 0; i < 3; ++i) vl[i] = R(i, 0) * m_X[v] + R(i, 1) * m_X[v + 1] + R(i, 2) * m_X[v + 2];
        s.horSpeed = std::sqrt(vl[0] * vl[0] + vl[1] * vl[1]);
        s.upSpeed = vl[2];
        double a = std::atan2(vl[0], vl[1]) * 180.0 / kPi;
        // The angle runs from the second axis towards the first, and atan2 returns negative values
        // for half the circle: a velocity of (-1, 0) gives -90, stored as 270.
        if (a < 0.0) a += 360.0;
        s.direction_deg = a;
    }
}

int HdRtkEngine::ClassifySolution() const
{
    // The negated comparison also sends a NaN sigma to code 0.
    if (!(m_Solution.localSigma[4] < m_Options.maxPosSigma)) return 0;
    HdBitSet P[HD_SLOTS], F[HD_SLOTS], U, all;
    for (int k = 0; k < HD_SLOTS; ++k) {
        PhaseSatellites(P[k], k);
        F[k] = P[k];
        F[k].And(m_FixedSet[k]);
        U.Or(F[k]);
        all.Or(P[k]);
    }
    int n = 1;
    if (!m_Options.staticMode) n = BaselineLength() > 1000.0 * m_Options.maxArBaselineKm ? 4 : 3;
    const int u = U.Count();
    // F is a subset of P, so equality means that each phase satellite of the slot is fixed. A slot
    // without phase satellites passes too.
    if (u >= n && F[0] == P[0] && F[1] == P[1]) return 6;
    if (u > 5) return 6;
    HdBitSet both(F[0]);
    both.And(F[1]);
    if (both.Count() > 3) return 6;
    if (u < n) {
        all.Or(U);
        return all.Count() >= n ? 3 : 2;
    }
    // Here u lies between n and 5: enough satellites are fixed to leave codes 2 and 3, but too few
    // for 6.
    return (!F[0].Empty() && !F[1].Empty()) ? 5 : 4;
}

void HdRtkEngine::ScaleCovarianceByAge(HdRtkSolution& sol) const
{
    const double s = sol.localSigma[4];
    double b;
    if (m_Options.staticMode) {
        const double L = BaselineLength();
        const double N = m_EpochCount;
        // The last term decays with the epoch count. For L = 10000 m the floor starts at 0.0065
        // and is about 0.0041 after 3600 epochs.
        b = 5e-4 + L * 1e-7 + std::exp(-N / ((1.0 + L * 5e-5) * 3600.0)) * L * 5e-7;
    } else if (sol.quality <= 1) {
        b = 10.0;
    } else if (sol.quality == 2) {
        b = 0.1;
    } else if (sol.quality == 3) {
        b = 0.01;
    } else {
        b = 0.001;
    }
    // The floor can raise the sigmas but not lower them: quality 3 with a sigma of 0.005 gives
    // covScale 2 and a total of 0.01. Otherwise the value already in covScale is applied.
    if (b > s && s > 0.0) sol.covScale = b / s;
    sol.localSigma[4] = s * sol.covScale;
    for (double& v : sol.posSigma) v *= sol.covScale;
    for (int i = 0; i < 4; ++i) sol.localSigma[i] *= sol.covScale;
}
