#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "matchedrtk/engine/HdARSearch.h"
#include "gnss/matrix/HdMatrix.h"

namespace {

HdMatrix MakeMatrix(uint32_t n, const std::vector<double>& v)
{
    HdMatrix m(n, n, n * n);
    m.CopyFromArray(v.data());
    return m;
}

HdVector MakeVector(const std::vector<double>& v)
{
    HdVector x(static_cast<uint32_t>(v.size()), static_cast<uint32_t>(v.size()));
    for (uint32_t i = 0; i < v.size(); ++i) x[i] = v[i];
    return x;
}

double Distance(const HdMatrix& W, const HdVector& a, const std::vector<int>& z)
{
    const uint32_t n = a.Length();
    double s = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) s += (z[i] - a[i]) * W(i, j) * (z[j] - a[j]);
    return s;
}

struct Ranked {
    double dist;
    std::vector<int> z;
};

// Brute-force oracle: every integer vector within +-span of the rounded float
// vector, sorted by distance.
std::vector<Ranked> BruteForce(const HdMatrix& W, const HdVector& a, int span)
{
    const uint32_t n = a.Length();
    std::vector<int> base(n), z(n), k(n, -span);
    for (uint32_t i = 0; i < n; ++i) base[i] = static_cast<int>(std::lround(a[i]));
    std::vector<Ranked> out;
    for (;;) {
        for (uint32_t i = 0; i < n; ++i) z[i] = base[i] + k[i];
        out.push_back({Distance(W, a, z), z});
        uint32_t i = 0;
        while (i < n && ++k[i] > span) k[i++] = -span;
        if (i == n) break;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Ranked& x, const Ranked& y) { return x.dist < y.dist; });
    return out;
}

HdMatrix Inverse(const HdMatrix& Q) { return HdMatrixInverse(Q); }

struct SearchCase {
    const char* name;
    uint32_t n;
    std::vector<double> Q;  // covariance
    std::vector<double> a;
};

}  // namespace

// The three-dimensional example that textbooks on integer ambiguity
// estimation work through, and smaller hand-checkable ones; the oracle is
// exhaustive enumeration of a box around the float vector.
TEST(HdARSearch, MatchesBruteForceOnKnownCases)
{
    const SearchCase cases[] = {
        {"textbook3", 3, {6.290, 5.978, 0.544, 5.978, 6.292, 2.340, 0.544, 2.340, 6.288},
         {5.45, 3.10, 2.97}},
        {"correlated2", 2, {4.0, 3.8, 3.8, 4.0}, {1.3, -0.8}},
        {"diag2", 2, {0.01, 0.0, 0.0, 0.04}, {2.1, -3.2}},
        {"one", 1, {0.09}, {7.3}},
    };
    for (const SearchCase& c : cases) {
        const HdMatrix W = Inverse(MakeMatrix(c.n, c.Q));
        const HdVector a = MakeVector(c.a);
        HdARSearch s(2, 8);
        double ratio = 0;
        ASSERT_EQ(s.Lambda(W, a, &ratio), 1) << c.name;
        const auto ref = BruteForce(W, a, 6);
        HdArCandidate* best = s.BestCandidate();
        std::vector<int> got(best->amb, best->amb + c.n);
        EXPECT_EQ(got, ref[0].z) << c.name;
        EXPECT_NEAR(best->distance, ref[0].dist, 1e-9 * (1 + ref[0].dist)) << c.name;
        EXPECT_NEAR(ratio, ref[1].dist / ref[0].dist, 1e-9 * ratio) << c.name;
        // The second candidate kept is the runner-up.
        const HdArCandidate& other = s.Candidate(best == &s.Candidate(0) ? 1 : 0);
        std::vector<int> second(other.amb, other.amb + c.n);
        EXPECT_EQ(second, ref[1].z) << c.name;
    }
}

TEST(HdARSearch, TextbookExampleKnownAnswer)
{
    const HdMatrix W = Inverse(MakeMatrix(3, {6.290, 5.978, 0.544, 5.978, 6.292, 2.340, 0.544,
                                              2.340, 6.288}));
    const HdVector a = MakeVector({5.45, 3.10, 2.97});
    HdARSearch s(2, 3);
    double ratio = 0;
    ASSERT_EQ(s.Lambda(W, a, &ratio), 1);
    const HdArCandidate* best = s.BestCandidate();
    EXPECT_EQ(best->amb[0], 5);
    EXPECT_EQ(best->amb[1], 3);
    EXPECT_EQ(best->amb[2], 4);
    EXPECT_GT(ratio, 1.0);
}

TEST(HdARSearch, RandomCovariancesAgreeWithBruteForce)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t n = 2 + trial % 3;  // 2..4
        HdMatrix A(n, n, n * n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) A(i, j) = u(rng);
        HdMatrix Q = HdMatrixMulTransB(A, A);
        for (uint32_t i = 0; i < n; ++i) Q(i, i) += 0.05;
        HdVector a(n, n);
        for (uint32_t i = 0; i < n; ++i) a[i] = 10.0 * u(rng);
        const HdMatrix W = Inverse(Q);
        HdARSearch s(3, 8);
        double ratio = 0;
        ASSERT_EQ(s.Lambda(W, a, &ratio), 1) << trial;
        const auto ref = BruteForce(W, a, 4);
        const HdArCandidate* best = s.BestCandidate();
        // The exhaustive box may miss the optimum for extreme correlation;
        // it never beats the search.
        EXPECT_LE(best->distance, ref[0].dist * (1 + 1e-9) + 1e-12) << trial;
        EXPECT_NEAR(Distance(W, a, std::vector<int>(best->amb, best->amb + n)), best->distance,
                    1e-7 * (1 + best->distance))
            << trial;
        if (s.Count() >= 2) {
            EXPECT_GE(ratio, 1.0) << trial;
        }
    }
}

TEST(HdARSearch, DecorrelationIsUnimodularAndPreservesTheForm)
{
    const uint32_t n = 3;
    const HdMatrix W = Inverse(MakeMatrix(n, {6.290, 5.978, 0.544, 5.978, 6.292, 2.340, 0.544,
                                              2.340, 6.288}));
    const HdVector a = MakeVector({5.45, 3.10, 2.97});
    HdARSearch s(2, n);
    HdMatrix F(W);
    HdVector v(a);
    HdMatrix Z(n, n, n * n);
    ASSERT_EQ(s.Reduction(F, v, Z), 1);
    // Z is integer with determinant +-1.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) EXPECT_EQ(Z(i, j), std::round(Z(i, j)));
    const double det = Z(0, 0) * (Z(1, 1) * Z(2, 2) - Z(1, 2) * Z(2, 1)) -
                       Z(0, 1) * (Z(1, 0) * Z(2, 2) - Z(1, 2) * Z(2, 0)) +
                       Z(0, 2) * (Z(1, 0) * Z(2, 1) - Z(1, 1) * Z(2, 0));
    EXPECT_EQ(std::fabs(det), 1.0);
    // L D L' reproduces Z W Z'; the product of D is det W.
    HdMatrix ZWZ = HdMatrixAPAt(Z, W);
    double prodD = 1.0;
    for (uint32_t i = 0; i < n; ++i) {
        prodD *= F(i, i);
        for (uint32_t j = 0; j < n; ++j) {
            double s2 = 0;
            for (uint32_t k = 0; k <= std::min(i, j); ++k) {
                const double li = (k == i) ? 1.0 : F(i, k);
                const double lj = (k == j) ? 1.0 : F(j, k);
                s2 += li * F(k, k) * lj;
            }
            EXPECT_NEAR(s2, ZWZ(i, j), 1e-9 * (1 + std::fabs(ZWZ(i, j)))) << i << "," << j;
        }
    }
    const double detW = W(0, 0) * (W(1, 1) * W(2, 2) - W(1, 2) * W(2, 1)) -
           W(0, 1) * (W(1, 0) * W(2, 2) - W(1, 2) * W(2, 0)) +
           W(0, 2) * (W(1, 0) * W(2, 1) - W(1, 1) * W(2, 0));
    EXPECT_NEAR(prodD, detW, 1e-9 * std::fabs(detW));
    // Z' v gives back the float vector.
    for (uint32_t i = 0; i < n; ++i) {
        double s2 = 0;
        for (uint32_t k = 0; k < n; ++k) s2 += Z(k, i) * v[k];
        EXPECT_NEAR(s2, a[i], 1e-9);
    }
}

TEST(HdARSearch, CapacityFourKeepsTheFourNearest)
{
    const HdMatrix W = Inverse(MakeMatrix(2, {4.0, 3.8, 3.8, 4.0}));
    const HdVector a = MakeVector({1.3, -0.8});
    HdARSearch s(4, 2);
    double ratio = 0;
    ASSERT_EQ(s.Lambda(W, a, &ratio), 1);
    ASSERT_EQ(s.Count(), 4u);
    const auto ref = BruteForce(W, a, 8);
    std::vector<double> got;
    for (uint32_t k = 0; k < 4; ++k) got.push_back(s.Candidate(k).distance);
    std::sort(got.begin(), got.end());
    for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], ref[k].dist, 1e-9 * (1 + ref[k].dist));
}

TEST(HdARSearch, OneAmbiguityTiesAndIntegerInput)
{
    HdMatrix W = MakeMatrix(1, {1.0});
    {
        // 0.5 lies half-way: 0 and 1 at equal distance, ratio 1.
        HdARSearch s(2, 1);
        double ratio = 0;
        ASSERT_EQ(s.Lambda(W, MakeVector({0.5}), &ratio), 1);
        EXPECT_DOUBLE_EQ(ratio, 1.0);
        EXPECT_DOUBLE_EQ(s.BestCandidate()->distance, 0.25);
    }
    {
        // An integer float vector with a diagonal weight matrix: the vector
        // itself at distance 0, raised to 1e-10 for the ratio.
        HdMatrix W2 = MakeMatrix(2, {2.0, 0.0, 0.0, 3.0});
        HdARSearch s(2, 2);
        double ratio = 0;
        ASSERT_EQ(s.Lambda(W2, MakeVector({4.0, -7.0}), &ratio), 1);
        const HdArCandidate* best = s.BestCandidate();
        EXPECT_EQ(best->amb[0], 4);
        EXPECT_EQ(best->amb[1], -7);
        EXPECT_DOUBLE_EQ(best->distance, 1e-10);
        EXPECT_NEAR(ratio, 2.0 / 1e-10, 1.0);
    }
    {
        // A single kept candidate: ratio 0.5, still a success.
        HdARSearch s(1, 1);
        double ratio = 0;
        ASSERT_EQ(s.Lambda(W, MakeVector({2.2}), &ratio), 1);
        EXPECT_DOUBLE_EQ(ratio, 0.5);
        EXPECT_EQ(s.BestCandidate()->amb[0], 2);
    }
}

TEST(HdARSearch, ThirtyVectorStop)
{
    // With a tiny kept distance the bound is never lowered, so the search
    // stops at the 30th complete vector and reports the ratio 1.
    HdMatrix W = MakeMatrix(1, {1e-12});
    HdARSearch s(2, 1);
    double ratio = 0;
    ASSERT_EQ(s.Lambda(W, MakeVector({3.0}), &ratio), 1);
    EXPECT_DOUBLE_EQ(ratio, 1.0);
    // LambdaOwnFactor has no such stop and finds the ratio itself only
    // after the vector limit; with a normal matrix both agree.
    HdMatrix W2 = Inverse(MakeMatrix(2, {4.0, 3.8, 3.8, 4.0}));
    HdARSearch s1(2, 2), s2(2, 2);
    double r1 = 0, r2 = 0;
    ASSERT_EQ(s1.Lambda(W2, MakeVector({1.3, -0.8}), &r1), 1);
    ASSERT_EQ(s2.LambdaOwnFactor(W2, MakeVector({1.3, -0.8}), &r2), 1);
    EXPECT_NEAR(r1, r2, 1e-9 * r1);
    EXPECT_EQ(s1.BestCandidate()->amb[0], s2.BestCandidate()->amb[0]);
    EXPECT_EQ(s1.BestCandidate()->amb[1], s2.BestCandidate()->amb[1]);
}

TEST(HdARSearch, RejectsWeightMatrixNotPositiveDefinite)
{
    const struct {
        const char* name;
        std::vector<double> W;
    } cases[] = {
        {"indefinite", {1.0, 2.0, 2.0, 1.0}},
        {"singular", {1.0, 1.0, 1.0, 1.0}},
        {"negative", {-1.0, 0.0, 0.0, 1.0}},
    };
    for (const auto& c : cases) {
        HdARSearch s(2, 2);
        double ratio = 7;
        EXPECT_EQ(s.Lambda(MakeMatrix(2, c.W), MakeVector({0.2, 0.3}), &ratio), 0) << c.name;
        HdARSearch s2(2, 2);
        EXPECT_EQ(s2.LambdaOwnFactor(MakeMatrix(2, c.W), MakeVector({0.2, 0.3}), &ratio), 0)
            << c.name;
    }
    HdARSearch s(2, 2);
    double ratio = 0;
    EXPECT_EQ(s.Lambda(MakeMatrix(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), MakeVector({1, 2, 3}), &ratio),
              0);  // more ambiguities than the work storage holds
}

TEST(HdARSearch, CandidateListRules)
{
    HdARSearch s(3, 4);
    // AddCandidate uses the dimension of the last search.
    double ratio = 0;
    ASSERT_EQ(s.Lambda(MakeMatrix(2, {1, 0, 0, 1}), MakeVector({0.1, 0.1}), &ratio), 1);
    s.Clear();
    const int32_t v1[2] = {1, 1}, v2[2] = {2, 2}, v3[2] = {3, 3}, v4[2] = {4, 4};
    EXPECT_EQ(s.AddCandidate(v1, 2.0), 0.0);
    EXPECT_EQ(s.AddCandidate(v2, 1.0), 0.0);
    EXPECT_EQ(s.AddCandidate(v3, 1.0), 2.0);  // full: new worst is 2.0
    EXPECT_EQ(s.WorstCandidate()->amb[0], 1);
    // Equal smallest distances at entries 1 and 2: the last of them wins
    // when the first entry is not one of them.
    EXPECT_EQ(s.BestCandidate()->amb[0], 3);
    // Replacing the worst entry when full.
    EXPECT_EQ(s.AddCandidate(v4, 0.5), 1.0);
    EXPECT_EQ(s.Candidate(0).amb[0], 4);
    EXPECT_EQ(s.BestCandidate()->amb[0], 4);
    EXPECT_DOUBLE_EQ(s.Ratio(), 2.0);
}

namespace {
// Five ambiguities of a double-difference set, covariance in cycles²,
// correlated: sigma 0.2 cycles (a converged filter) or 30 cycles (the first
// epochs, where the search admits a huge number of integers per level).
HdMatrix FiveAmbiguityWeights(double variance = 0.04)
{
    std::vector<double> Q(25);
    for (uint32_t i = 0; i < 5; ++i)
        for (uint32_t j = 0; j < 5; ++j) Q[i * 5 + j] = i == j ? variance : variance / 3.0;
    return Inverse(MakeMatrix(5, Q));
}
}  // namespace

// A float ambiguity no 32-bit integer can hold (a hostile carrier phase of
// about 2^31 cycles) used to be cast to an integer and sent the enumeration
// round for ever; it is refused before the search starts.
TEST(HdARSearch, OutOfRangeFloatAmbiguityIsRefusedAtOnce)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<double> a;
    } cases[] = {
        {"2.2e9 in the middle", {1.2, -3.4, 2.2e9, 7.1, 0.3}},
        {"2.2e9 last", {1.2, -3.4, 5.6, 7.1, 2.2e9}},
        {"-2.2e9 first", {-2.2e9, -3.4, 5.6, 7.1, 0.3}},
        {"2.1e9", {1.2, -3.4, 2.1e9, 7.1, 0.3}},
        {"1.5e9", {1.2, -3.4, 5.6, 1.5e9, 0.3}},
        {"NaN", {1.2, nan, 5.6, 7.1, 0.3}},
        {"infinity", {1.2, -3.4, 5.6, 7.1, -inf}},
    };
    for (const HdMatrix& W : {FiveAmbiguityWeights(), FiveAmbiguityWeights(900.0)}) {
        for (const auto& c : cases) {
            HdARSearch s(4, 64);
            double ratio = 7.0;
            EXPECT_EQ(s.Lambda(W, MakeVector(c.a), &ratio), 0) << c.name;
            EXPECT_EQ(ratio, 0.0) << c.name;
            EXPECT_EQ(s.Steps(), 0u) << c.name;
            HdARSearch s2(4, 64);
            EXPECT_EQ(s2.LambdaOwnFactor(W, MakeVector(c.a), &ratio), 0) << c.name;
            EXPECT_EQ(s2.Steps(), 0u) << c.name;
        }
    }
    // Large but real values are still searched: the nearest integers win.
    HdARSearch s(4, 64);
    double ratio = 0.0;
    ASSERT_EQ(s.Lambda(FiveAmbiguityWeights(), MakeVector({1.2e8 + 0.1, -3.4e7 - 0.05, 2.0, 9.9e8 + 0.02, 0.1}), &ratio), 1);
    const HdArCandidate* best = s.BestCandidate();
    EXPECT_EQ(best->amb[0], 120000000);
    EXPECT_EQ(best->amb[1], -34000000);
    EXPECT_EQ(best->amb[2], 2);
    EXPECT_EQ(best->amb[3], 990000000);
    EXPECT_EQ(best->amb[4], 0);
    EXPECT_GT(ratio, 1.0);
}

// An enumeration that admits a huge number of partial vectors but never
// completes one (tiny weights above, a huge one at the last level, the float
// value half-way between integers there) used to run without end; the step
// limit ends it and the search fails.
TEST(HdARSearch, EnumerationHasAStepLimit)
{
    HdMatrix F = MakeMatrix(5, {1e12, 0, 0, 0, 0,  //
                                0, 1e-4, 0, 0, 0,  //
                                0, 0, 1e-4, 0, 0,  //
                                0, 0, 0, 1e-4, 0,  //
                                0, 0, 0, 0, 1e-4});
    const HdVector v = MakeVector({0.5, 0.0, 0.0, 0.0, 0.0});
    HdARSearch s(4, 64);
    EXPECT_EQ(s.Enumerate(F, v), 0.0);
    EXPECT_EQ(s.Steps(), 100001u);
    HdARSearch s2(4, 64);
    EXPECT_EQ(s2.EnumerateLong(F, v), 0.0);
    EXPECT_EQ(s2.Steps(), 1000001u);
    // A normal search stays far below the limit.
    HdARSearch s3(4, 64);
    double ratio = 0.0;
    ASSERT_EQ(s3.Lambda(FiveAmbiguityWeights(), MakeVector({1.2, -3.4, 5.6, 7.1, 0.3}), &ratio), 1);
    EXPECT_LT(s3.Steps(), 10000u);
}
