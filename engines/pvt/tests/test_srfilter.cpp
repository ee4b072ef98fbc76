/*
 * Runs the filter against answers that can be worked out by hand or by a separate normal-equation
 * solve. A test sizes a heap-allocated filter with Init, which leaves an infinite prior, feeds it
 * scalar rows with AddMeasurement and reads back the state, the covariance or the triangle behind
 * them. The row index list, the coefficients, the value, its variance and a rejection bound make
 * up one measurement, and a bound of 0.0 is used where no row may be refused. The remaining tests
 * pin the limits of Init and the index checks of GetSolution.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engines/pvt/srfilter/SRFilter.h"

// With no prior information the variance is 1 / (1/4 + 1/4) = 2 and the state is (1 + 3) / 2 = 2.
TEST(SRFilter, TwoObservationsOfOneStateGiveTheirMeanAndHalfTheVariance)
{
    auto f = std::make_unique<SRFilter>();
    f->Init(1);
    const int idx[1] = {0};
    const double one[1] = {1.0};
    ASSERT_EQ(f->AddMeasurement(idx, one, 1, 1.0, 4.0, 0.0), 1);
    ASSERT_EQ(f->AddMeasurement(idx, one, 1, 3.0, 4.0, 0.0), 1);
    HdVector x(1, 1);
    HdMatrix P(1, 1, 1);
    // A last index of -1 means up to the last state.
    ASSERT_EQ(f->GetSolution(x, P, 0, -1), 1);
    EXPECT_NEAR(x[0], 2.0, 1e-12);
    EXPECT_NEAR(P(0, 0), 2.0, 1e-9);
    EXPECT_EQ(f->UpdateCount(), 2);
}

// A weighted least-squares problem solved by the normal equations: the
// filter from the infinite prior must give the same state and covariance.
TEST(SRFilter, MatchesWeightedLeastSquares)
{
    const int n = 4, m = 8;
    const double H[m][n] = {
        {0.3, -0.5, 0.8, 1}, {-0.7, 0.2, 0.6, 1}, {0.1, 0.9, 0.4, 1}, {0.6, 0.6, 0.5, 1},
        {-0.4, -0.7, 0.5, 1}, {0.8, -0.1, 0.6, 1}, {-0.2, 0.3, 0.9, 1}, {0.5, -0.8, 0.3, 1},
    };
    const double z[m] = {1.5, -2.0, 0.7, 3.3, -1.1, 2.2, 0.4, -0.9};
    const double r[m] = {1.0, 2.0, 0.5, 1.0, 4.0, 1.0, 2.0, 0.25};

    auto f = std::make_unique<SRFilter>();
    f->Init(n);
    const int idx[n] = {0, 1, 2, 3};
    for (int i = 0; i < m; ++i) ASSERT_EQ(f->AddMeasurement(idx, H[i], n, z[i], r[i], 0.0), 1);
    HdVector x(n, n);
    HdMatrix P(n, n, n * n);
    ASSERT_EQ(f->GetSolution(x, P, 0, -1), 1);

    HdMatrix N(n, n, n * n);
    double b[n] = {0, 0, 0, 0};
    N.Clear();
    for (int i = 0; i < m; ++i)
        for (int a = 0; a < n; ++a) {
            // r holds variances, not deviations, so each row is divided by r once in both b and N.
            b[a] += H[i][a] * z[i] / r[i];
            for (int c = 0; c < n; ++c) N(a, c) += H[i][a] * H[i][c] / r[i];
        }
    // Invert works in place: from here N is the reference covariance and N b the reference state.
    ASSERT_NE(N.Invert(), 0);
    for (int a = 0; a < n; ++a) {
        double xa = 0.0;
        for (int c = 0; c < n; ++c) xa += N(a, c) * b[c];
        EXPECT_NEAR(x[a], xa, 1e-8) << a;
        for (int c = 0; c < n; ++c) EXPECT_NEAR(P(a, c), N(a, c), 1e-8) << a << "," << c;
    }

    // A sub-block read gives the same numbers.
    HdVector xs(n, n);
    HdMatrix Ps(n, n, n * n);
    // Both indexes are inclusive and the output starts again at 0, so states 1 and 2 land in xs[0]
    // and xs[1].
    ASSERT_EQ(f->GetSolution(xs, Ps, 1, 2), 1);
    ASSERT_EQ(xs.Length(), 2u);
    EXPECT_DOUBLE_EQ(xs[0], x[1]);
    EXPECT_DOUBLE_EQ(Ps(1, 0), P(2, 1));
}

TEST(SRFilter, ZeroRowLeavesStateAndAddsInnovationToResidualSum)
{
    auto f = std::make_unique<SRFilter>();
    f->Init(2);
    const int idx[2] = {0, 1};
    const double h1[2] = {1.0, 0.0};
    const double h2[2] = {0.0, 1.0};
    const double h0[2] = {0.0, 0.0};
    f->AddMeasurement(idx, h1, 2, 5.0, 1.0, 0.0);
    f->AddMeasurement(idx, h2, 2, -3.0, 1.0, 0.0);
    const double before = f->ResidualSum();
    ASSERT_EQ(f->AddMeasurement(idx, h0, 2, 2.0, 4.0, 0.0), 1);
    EXPECT_NEAR(f->State(0), 5.0, 1e-9);
    EXPECT_NEAR(f->State(1), -3.0, 1e-9);
    // The zero row predicts 0, so the innovation is 2 and its variance only the measurement's 4:
    // the sum grows by 2 x 2 / 4 = 1.
    EXPECT_NEAR(f->ResidualSum() - before, 4.0 / 4.0, 1e-12);
}

TEST(SRFilter, TestedUpdateRejectsLargeInnovationAndRestoresTriangle)
{
    auto f = std::make_unique<SRFilter>();
    f->Init(2);
    const int idx[2] = {0, 1};
    const double h1[2] = {1.0, 0.0};
    const double h2[2] = {1.0, 1.0};
    // Zero observations keep the state at 0, so the innovation of a later h1 row equals its
    // measured value.
    f->AddMeasurement(idx, h1, 2, 0.0, 1.0, 0.0);
    f->AddMeasurement(idx, h2, 2, 0.0, 1.0, 0.0);
    double before[4];
    for (int i = 0; i < 2; ++i)
        for (int j = i; j < 2; ++j) before[i * 2 + j] = f->UD(i, j);
    // Innovation variance of h1 = 1 + 1: 4 standard deviations is 4 sqrt(2).
    const double sigma = std::sqrt(2.0);
    EXPECT_EQ(f->AddMeasurement(idx, h1, 2, 4.0 * sigma, 1.0, 3.0), 0);
    // Compared for exact equality: a refused row must leave the triangle bit for bit as it was.
    for (int i = 0; i < 2; ++i)
        for (int j = i; j < 2; ++j) EXPECT_EQ(f->UD(i, j), before[i * 2 + j]);
    EXPECT_EQ(f->State(0), 0.0);
    EXPECT_EQ(f->UpdateCount(), 2);
    // Within the bound it is applied.
    EXPECT_EQ(f->AddMeasurement(idx, h1, 2, 2.0 * sigma, 1.0, 3.0), 1);
    EXPECT_GT(f->State(0), 0.0);
}

TEST(SRFilter, InitAcceptsSeventyStatesAndIgnoresMore)
{
    auto f = std::make_unique<SRFilter>();
    f->Init(70);
    EXPECT_EQ(f->States(), 70);
    EXPECT_EQ(f->UD(69, 69), SRF_INFINITE_PRIOR);
    f->Init(71);
    EXPECT_EQ(f->States(), 70);
    f->Init(3);
    EXPECT_EQ(f->States(), 3);
    EXPECT_EQ(f->UD(2, 2), SRF_INFINITE_PRIOR);
    EXPECT_EQ(f->UD(0, 1), 0.0);
}

// Refused are a negative first index, a last index equal to the state count, and a first index
// above the last one.
TEST(SRFilter, InvalidSolutionIndexesAreRefused)
{
    auto f = std::make_unique<SRFilter>();
    f->Init(3);
    HdVector x(3, 3);
    HdMatrix P(3, 3, 9);
    EXPECT_EQ(f->GetSolution(x, P, -1, 2), 0);
    EXPECT_EQ(f->GetSolution(x, P, 0, 3), 0);
    EXPECT_EQ(f->GetSolution(x, P, 2, 1), 0);
    EXPECT_EQ(f->UD(2, 1), 0.0);
}
