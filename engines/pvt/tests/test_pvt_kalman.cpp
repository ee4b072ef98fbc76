/*
 * Exercises the navigation Kalman filter through its public calls, with expected values worked out
 * by hand. The state vector holds position in 0 to 2, one clock offset per satellite system in 3
 * to 6, velocity in 7 to 9 and a clock drift shared by the four offsets in 10. Each test builds
 * its own filter, so none depends on another. The longest path runs InitFromSolution, SetLatLon,
 * Predict, UpdateRanges, GetSolution and Restore, in that order, because Predict needs a starting
 * state and a local vertical, and Restore goes back to what Predict left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engines/pvt/kalman/PvtKalmanFilter.h"

// Reset is not called here: construction alone must give this state. A covariance that passes its
// check does not make the filter ready.
TEST(PvtKalman, ResetGivesLargeDiagonalAndNotReady)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    for (int i = 0; i < PVT_KF_STATES; ++i) {
        EXPECT_EQ(kf->Cov(i, i), (i >= 3 && i <= 6) ? 1e12 : 1e6) << i;
        EXPECT_EQ(kf->State(i), 0.0);
        for (int j = 0; j < PVT_KF_STATES; ++j) {
            if (j != i) {
                EXPECT_EQ(kf->Cov(i, j), 0.0);
            }
        }
    }
    EXPECT_EQ(kf->StateWord(), 0);
    EXPECT_FALSE(kf->Ready());
    EXPECT_EQ(kf->CheckCovariance(), 1);
}

TEST(PvtKalman, InitFromSolutionMakesReady)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    double x[PVT_KF_STATES];
    // Distinct values, index plus one, let a misplaced copy show up: state 4 must read 5 and state
    // 10 must read 11.
    for (int i = 0; i < PVT_KF_STATES; ++i) x[i] = i + 1.0;
    kf->InitFromSolution(GPSTime(2320, 100.0), x, 3);
    EXPECT_FALSE(kf->Ready());
    EXPECT_EQ(kf->State(4), 0.0);  // no bit 2: state not taken
    // Mask 7 adds bit 2 to the earlier 3, which completes the start-up. The state word then reads
    // 15, so it is not simply the mask passed in.
    kf->InitFromSolution(GPSTime(2320, 100.0), x, 7);
    EXPECT_TRUE(kf->Ready());
    EXPECT_EQ(kf->StateWord(), 15);
    EXPECT_EQ(kf->State(4), 5.0);
    EXPECT_EQ(kf->PredictedState()[10], 11.0);
}

// Prediction over 0.05 s: position block dt Sp + dt^3/3 Sa, velocity dt Sa,
// clock noise 1e8 whatever the interval, drift dt x 10.
TEST(PvtKalman, PredictionNoiseAndStateTransition)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    double x[PVT_KF_STATES] = {1000, 2000, 3000, 10, 20, 30, 40, 1.0, -2.0, 0.5, 3.0};
    kf->InitFromSolution(GPSTime(2320, 100.0), x, 7);
    // The latitude and longitude decide how horizontal and vertical noise map to x, y and z, so
    // they are set before Predict builds the noise matrix.
    kf->SetLatLon(0.0, 0.0);  // up = x axis
    const double dt = 0.05;
    kf->Predict(GPSTime(2320, 100.0 + dt));
    EXPECT_NEAR(kf->State(0), 1000 + dt * 1.0, 1e-9);
    EXPECT_NEAR(kf->State(1), 2000 - dt * 2.0, 1e-9);
    EXPECT_NEAR(kf->State(3), 10 + dt * 3.0, 1e-9);
    // The last clock offset moves by the same drift as the first: 40 + 0.05 * 3 = 40.15.
    EXPECT_NEAR(kf->State(6), 40 + dt * 3.0, 1e-9);
    // Defaults qpH 1.0, qpV 0.5, qaH = qaV = 0.25; at lat = lon = 0 the x axis is vertical.
    const double pv = dt * 0.5 + dt * dt * dt / 3.0 * 0.25;
    const double ph = dt * 1.0 + dt * dt * dt / 3.0 * 0.25;
    EXPECT_NEAR(kf->ProcessNoise(0, 0), pv, 1e-12);
    EXPECT_NEAR(kf->ProcessNoise(1, 1), ph, 1e-12);
    EXPECT_NEAR(kf->ProcessNoise(0, 7), dt * dt / 2.0 * 0.25, 1e-12);
    EXPECT_NEAR(kf->ProcessNoise(8, 8), dt * 0.25, 1e-12);
    EXPECT_EQ(kf->ProcessNoise(3, 3), 1e8);
    EXPECT_NEAR(kf->ProcessNoise(10, 10), dt * 10.0, 1e-12);
    // P = Phi P Phi^T + Q: the position variance gains dt^2 times the velocity variance.
    EXPECT_NEAR(kf->Cov(0, 0), 1e6 + dt * dt * 1e6 + pv, 1e-6);
    EXPECT_NEAR(kf->Cov(0, 7), dt * 1e6 + dt * dt / 2.0 * 0.25, 1e-6);
    EXPECT_NEAR(kf->Cov(3, 3), 1e12 + 1e8, 1.0);
}

TEST(PvtKalman, ClockJumpIsAbsorbedAndAbsentSystemForgotten)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    double x[PVT_KF_STATES] = {0, 0, 0, 100, 50, 0, 0, 0, 0, 0, 0};
    kf->InitFromSolution(GPSTime(2320, 100.0), x, 7);
    // Values unlike the reset ones, with the covariance set on both sides of the diagonal, make
    // the later clearing of state 4 visible.
    kf->SetCov(4, 4, 25.0);
    kf->SetCov(4, 0, 3.0);
    kf->SetCov(0, 4, 3.0);
    const uint32_t counts[4] = {3, 0, 2, 0};  // GPS, GLONASS, Galileo, BDS
    HdVector w(5, 5);
    const double jump = 299792.458;  // 1 ms
    // Residuals are grouped by system in the order of counts: the first three are GPS, the last
    // two Galileo. The GPS mean is jump + (1 - 1 + 0.5) / 3, which moves into clock state 3 and
    // leaves w[0] at about 0.833.
    w[0] = jump + 1.0;
    w[1] = jump - 1.0;
    w[2] = jump + 0.5;
    w[3] = 2.0;
    w[4] = -2.0;
    double out[4];
    kf->HandleClockJumps(counts, w, out);
    EXPECT_NEAR(out[0], jump + 0.5 / 3.0, 1e-6);
    EXPECT_NEAR(kf->State(3), 100 + jump + 0.5 / 3.0, 1e-6);
    EXPECT_NEAR(w[0], 1.0 - 0.5 / 3.0, 1e-6);
    EXPECT_EQ(out[2], 0.0);  // Galileo mean 0: no jump
    EXPECT_EQ(w[3], 2.0);
    // GLONASS absent: variance back to 1e12, value 0, correlations gone.
    EXPECT_EQ(kf->Cov(4, 4), 1e12);
    EXPECT_EQ(kf->Cov(0, 4), 0.0);
    EXPECT_EQ(kf->State(4), 0.0);
    // Forgetting the absent system must leave the position variance untouched.
    EXPECT_EQ(kf->Cov(0, 0), 1e6);
}

// Sequential scalar updates of position and clock rows from a vague prior
// reach the least-squares answer; Restore returns to the prediction.
TEST(PvtKalman, RangeUpdatesAndRestore)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    double x[PVT_KF_STATES] = {};
    kf->InitFromSolution(GPSTime(2320, 100.0), x, 7);
    kf->SetLatLon(0.6, 2.4);
    kf->Predict(GPSTime(2320, 101.0));
    const double rows[6][3] = {{0.3, -0.5, 0.8}, {-0.7, 0.2, 0.6}, {0.1, 0.9, 0.4}, {0.6, 0.6, 0.5}, {-0.4, -0.7, 0.5}, {0.8, -0.1, 0.6}};
    const double truth[4] = {1.0, -2.0, 0.5, 3.0};
    HdMatrix A(6, 7, 42), P(6, 6, 36);
    HdVector w(6, 6), v(6, 6);
    A.Clear();
    P.Clear();
    for (int i = 0; i < 6; ++i) {
        double n = 0;
        for (int k = 0; k < 3; ++k) n += rows[i][k] * rows[i][k];
        n = std::sqrt(n);
        // Dividing by the length makes a unit direction; the minus sign means that range shrinks
        // as the position moves along it.
        for (int k = 0; k < 3; ++k) A(i, k) = -rows[i][k] / n;
        A(i, 3) = 1.0;
        // Acts as a weight, giving a variance of 0.01. Were it a variance, six unit rows could not
        // bring Q(0, 0) below 100 / 6, and the bound of 1.0 further down would fail.
        P(i, i) = 100.0;
        w[i] = A(i, 0) * truth[0] + A(i, 1) * truth[1] + A(i, 2) * truth[2] + truth[3];
    }
    const uint32_t counts[4] = {6, 0, 0, 0};
    const uint32_t sats[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(kf->UpdateRanges(A, w, P, counts, sats, 11, v), 1);
    // The measurements are free of noise, so the small error left comes from the prior at zero,
    // which still pulls slightly.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kf->State(k), truth[k], 2e-3) << k;
    EXPECT_NEAR(kf->State(3), truth[3], 2e-3);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], 0.0, 2e-3);
    HdVector xs(11, 11);
    HdMatrix Q(7, 7, 49);
    kf->GetSolution(xs, Q);
    EXPECT_EQ(Q.Rows(), 7u);
    EXPECT_LT(Q(0, 0), 1.0);
    kf->Restore();
    EXPECT_EQ(kf->State(0), 0.0);
    // With a step of 1 s the position variance gains 1 * 1e6 from velocity, plus the process
    // noise.
    EXPECT_NEAR(kf->Cov(0, 0), 1e6 + 1e6 + kf->ProcessNoise(0, 0), 1e-3);
}

TEST(PvtKalman, CheckCovarianceFindsNegativeDiagonalAndMinors)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    kf->SetCov(8, 8, -1.0);
    EXPECT_EQ(kf->CheckCovariance(), 0);
    // Clears the negative diagonal, so the next failure can come only from the new entries.
    kf->Reset();
    // Correlation above 1 in the position block: negative 2 by 2 minor.
    kf->SetCov(0, 1, 2e6);
    // The minor is 1e6 * 1e6 - 2e6 * 2e6 = -3e12, although both diagonal entries are positive.
    kf->SetCov(1, 0, 2e6);
    EXPECT_EQ(kf->CheckCovariance(), 0);
    kf->Reset();
    // Asymmetric off-diagonals are symmetrised first.
    kf->SetCov(7, 8, 4e5);
    kf->SetCov(8, 7, 2e5);
    EXPECT_EQ(kf->CheckCovariance(), 1);
    // The check writes the mean, (4e5 + 2e5) / 2, back into the stored matrix, so it is not a
    // read-only call.
    EXPECT_EQ(kf->Cov(7, 8), 3e5);
}

TEST(PvtKalman, LocalNoiseAndVelocity)
{
    auto kf = std::make_unique<CPvtKalmanFilter>();
    kf->SetLatLon(M_PI / 2, 0.0);  // north pole: up = z
    double m[3][3];
    kf->LocalNoise(1.0, 0.25, m);
    EXPECT_NEAR(m[0][0], 1.0, 1e-12);
    EXPECT_NEAR(m[2][2], 0.25, 1e-12);
    EXPECT_NEAR(m[0][2], 0.0, 1e-12);
    const double v[3] = {0.0, 3.0, 4.0};
    double e, n, u, s;
    // At this point east is y, north is z and up is x, so the vector gives 3, 4 and 0, with speed
    // sqrt(9 + 16) = 5.
    CPvtKalmanFilter::LocalVelocity(v, 0.0, 0.0, &e, &n, &u, &s);  // equator, lon 0
    EXPECT_NEAR(e, 3.0, 1e-12);
    EXPECT_NEAR(n, 4.0, 1e-12);
    EXPECT_NEAR(u, 0.0, 1e-12);
    EXPECT_NEAR(s, 5.0, 1e-12);
}
