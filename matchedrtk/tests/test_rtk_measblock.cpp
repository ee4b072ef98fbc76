#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "matchedrtk/engine/HdMeasBlock.h"
#include "gnss/stat/Chi2Table.h"

namespace {

// Line-of-sight rows spread over the sky.
void Geometry(uint32_t n, double (*los)[3])
{
    for (uint32_t i = 0; i < n; ++i) {
        const double az = 2.0 * M_PI * i / n + 0.3;
        const double el = (20.0 + 60.0 * ((i * 7) % n) / n) * M_PI / 180.0;
        los[i][0] = std::cos(el) * std::sin(az);
        los[i][1] = std::cos(el) * std::cos(az);
        los[i][2] = std::sin(el);
    }
}

struct BlockFixture {
    HdStateSpace ss;
    HdMeasBlock block{HD_GPS_P1};
    HdBitSet sats;
    double los[HD_BLOCK_MAX_SATS][3];
    HdEpochStamp t{345000u, 2200};

    // Position-only filter with a loose prior, unit-variance code.
    explicit BlockFixture(const std::vector<double>& v)
    {
        const uint32_t n = static_cast<uint32_t>(v.size());
        for (uint32_t i = 0; i < 3; ++i) ss.m_P(i, i) = 1e4;
        for (uint32_t i = 0; i < n; ++i) sats.Set(static_cast<int>(2 * i + 1));
        Geometry(n, los);
        HdMatrix R(n, n, n * n);
        R.SetIdentity();
        block.Load(t, v.data(), nullptr, nullptr, sats, R);
        block.BuildDesign(sats, ss, nullptr, los);
    }
};

}  // namespace

TEST(HdMeasBlock, TypeTable)
{
    struct Case { int32_t t; int phase; int sys; int slot; const char* name; };
    const Case cases[] = {
        {0, 0, 0, 0, "GPS P1 CODE"}, {3, 1, 0, 1, "GPS L2 PHASE"}, {5, 1, 0, 2, "GPS L5 PHASE"},
        {7, 1, 1, 0, "GLO L1 PHASE"}, {8, 0, 1, 1, "GLO P2 CODE"}, {11, 1, 3, 0, "BD2 L1 PHASE"},
        {14, 0, 3, 2, "BD2 P3 CODE"}, {16, 0, 2, 0, "GAL E1 CODE"}, {19, 1, 2, 1, "GAL E5a PHASE"},
        {21, 1, 2, 2, "GAL E5b PHASE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HdMeasBlock::IsPhase(c.t), c.phase) << c.t;
        EXPECT_EQ(HdMeasBlock::System(c.t), c.sys) << c.t;
        EXPECT_EQ(HdMeasBlock::Slot(c.t), c.slot) << c.t;
        EXPECT_STREQ(HdMeasTypeTexts[c.t], c.name);
        EXPECT_STREQ(HdMeasTypeTexts[22 + c.t], c.phase ? "cycle slips" : "outliers ");
    }
}

TEST(HdMeasBlock, DesignMatrixColumns)
{
    HdStateSpace ss;
    HdBitSet s35;
    s35.Set(3);
    s35.Set(5);
    HdVector zero(2, 2);
    zero[0] = zero[1] = 0;
    ss.AddTropoState(0.1, 0.0);
    auto geom = std::make_unique<HdGeometry>();
    float amp[HD_SAT_FLAGS] = {};
    for (int s = 0; s < HD_SAT_FLAGS; ++s) geom->sinEl[s] = 1.0;
    HdBitSet s5;
    s5.Set(5);
    ss.AddIonoStates(s5, *geom, amp, 1.0, 45.0, 3.0, 0);  // only 5 has ionosphere
    ss.AddAmbStates(s35, zero, nullptr, 1.0, 0);
    ss.AddAmbStates(s35, zero, nullptr, 1.0, 1);
    // states: pos 0..2, tropo 3, iono(5) 4, slot0 (3, 5) 5, 6, slot1 (3, 5) 7, 8
    ASSERT_EQ(ss.StateCount(), 9u);
    double los[2][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}};
    const double q[2] = {1.5, 2.5};
    const double obs[2] = {0, 0};
    HdMatrix R(2, 2, 4);
    R.SetIdentity();
    struct Case { int32_t type; double iono; int ambCol0; double amb; };
    const Case cases[] = {
        {HD_GPS_L2, -HdCarrierTable[0].ratioSq[1], 7, HdCarrierTable[0].wavelength[1]},
        {HD_GPS_P2, HdCarrierTable[0].ratioSq[1], -1, 0.0},
        {HD_GPS_L1, -1.0, 5, HdCarrierTable[0].wavelength[0]},
    };
    for (const Case& c : cases) {
        HdMeasBlock b(c.type);
        b.Load(HdEpochStamp{1000u, 1}, obs, nullptr, nullptr, s35, R);
        b.BuildDesign(s35, ss, q, los);
        ASSERT_EQ(b.m_H.Rows(), 2u);
        ASSERT_EQ(b.m_H.Cols(), 9u);
        EXPECT_EQ(b.m_H(1, 2), 0.6);
        EXPECT_EQ(b.m_H(0, 3), 1.5);
        EXPECT_EQ(b.m_H(1, 3), 2.5);
        // Satellite 3 has no ionosphere state: its row stays 0 there.
        EXPECT_EQ(b.m_H(0, 4), 0.0) << c.type;
        EXPECT_DOUBLE_EQ(b.m_H(1, 4), c.iono) << c.type;
        for (uint32_t col = 5; col < 9; ++col) {
            const bool own0 = c.ambCol0 >= 0 && col == static_cast<uint32_t>(c.ambCol0);
            const bool own1 = c.ambCol0 >= 0 && col == static_cast<uint32_t>(c.ambCol0) + 1;
            EXPECT_EQ(b.m_H(0, col), own0 ? c.amb : 0.0) << c.type << " col " << col;
            EXPECT_EQ(b.m_H(1, col), own1 ? c.amb : 0.0) << c.type << " col " << col;
        }
    }
}

TEST(HdMeasBlock, UpdateResidualsFollowsTheSnapshot)
{
    BlockFixture st({1.0, 2.0, 3.0, 4.0, 5.0});
    // A state added after the design was built is skipped.
    st.ss.AddTropoState(0.1, 0.0);
    HdVector dx(4, 4);
    dx[0] = 1.0; dx[1] = 0.0; dx[2] = 0.0; dx[3] = 100.0;
    const HdVector v0(st.block.m_v);
    EXPECT_EQ(st.block.UpdateResiduals(HdEpochStamp{346000u, 2200}, st.ss, dx), 1);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(st.block.m_v[i], v0[i]);
    EXPECT_EQ(st.block.UpdateResiduals(st.t, st.ss, dx), 0);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(st.block.m_v[i], v0[i] - st.los[i][0]);
}

// A phase block over satellites 3 and 5 with an ambiguity state each; dx is
// lined up with the filter's states at the time of the update. When the
// layout is still the one H was built for, dx is taken as it is; when an
// ambiguity was swapped for another (the same number of states), each state
// of the snapshot takes its own entry of dx, or none.
TEST(HdMeasBlock, UpdateResidualsLinesDxUpWithTheStatesHWasBuiltFor)
{
    const double w = HdCarrierTable[0].wavelength[0];
    double los[2][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}};
    const double obs[2] = {10.0, 20.0};
    HdMatrix R(2, 2, 4);
    R.SetIdentity();
    HdBitSet s35;
    s35.Set(3);
    s35.Set(5);
    HdVector zero(2, 2);
    zero[0] = zero[1] = 0.0;
    struct Case {
        bool swap;            // ambiguity of 3 removed, one of 7 added after the build
        double dx[5];
        double want[2];       // residuals after the update
    };
    const double p0 = 0.1 * 1 + 0.2 * 2 + 0.3 * 3, p1 = 0.4 * 1 + 0.5 * 2 + 0.6 * 3;
    const Case cases[] = {
        {false, {1, 2, 3, 40, 50}, {10.0 - (p0 + w * 40), 20.0 - (p1 + w * 50)}},
        // Now the states are (5, 7): 3's column takes nothing, 5's takes dx[3].
        {true, {1, 2, 3, 40, 50}, {10.0 - p0, 20.0 - (p1 + w * 40)}},
    };
    for (const Case& c : cases) {
        HdStateSpace ss;
        ASSERT_EQ(ss.AddAmbStates(s35, zero, nullptr, 1.0, 0), 2);
        ASSERT_EQ(ss.StateCount(), 5u);
        HdMeasBlock b(HD_GPS_L1);
        const HdEpochStamp t{1000u, 1};
        b.Load(t, obs, nullptr, nullptr, s35, R);
        b.BuildDesign(s35, ss, nullptr, los);
        if (c.swap) {
            ASSERT_EQ(ss.RemoveAmbState(0, 3), 1);
            HdBitSet s7;
            s7.Set(7);
            HdVector one(1, 1);
            one[0] = 0.0;
            ASSERT_EQ(ss.AddAmbStates(s7, one, nullptr, 1.0, 0), 1);
            ASSERT_EQ(ss.StateCount(), 5u);
        }
        HdVector dx(5, 5);
        for (uint32_t i = 0; i < 5; ++i) dx[i] = c.dx[i];
        ASSERT_EQ(b.UpdateResiduals(t, ss, dx), 0);
        EXPECT_DOUBLE_EQ(b.m_v[0], c.want[0]) << c.swap;
        EXPECT_DOUBLE_EQ(b.m_v[1], c.want[1]) << c.swap;
    }
}

// Rows of H are walked by their nonzero columns when they have at most
// twelve, whole otherwise; either way a residual update subtracts the row's
// full product with dx. Rows of 3, 12, 13 and 20 nonzero entries, indexed
// again when a satellite is taken out.
TEST(HdMeasBlock, ResidualUpdateTakesEveryNonzeroColumnOfARow)
{
    HdStateSpace ss;
    HdBitSet ambs;
    for (int s = 100; s < 117; ++s) ambs.Set(s);
    HdVector zero(17, 17);
    for (uint32_t i = 0; i < 17; ++i) zero[i] = 0.0;
    ASSERT_EQ(ss.AddAmbStates(ambs, zero, nullptr, 1.0, 0), 17);
    const uint32_t N = ss.StateCount();
    ASSERT_EQ(N, 20u);
    HdBitSet sats;
    for (int s : {1, 3, 5, 7, 9}) sats.Set(s);
    double los[5][3];
    Geometry(5, los);
    const double obs[5] = {1.0, 2.0, 3.0, 4.0, 5.0};
    HdMatrix R(5, 5, 25);
    R.SetIdentity();
    HdMeasBlock b(HD_GPS_P1);
    const HdEpochStamp t{1000u, 1};
    b.Load(t, obs, nullptr, nullptr, sats, R);
    b.BuildDesign(sats, ss, nullptr, los);
    ASSERT_EQ(b.m_H.Cols(), N);
    const uint32_t filled[5] = {3, 12, 13, 20, 0};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < filled[r]; ++c) b.m_H(r, (c * 7) % N) = 0.5 + r + 0.25 * c;
    b.RemoveSatellite(9);  // the last row; the others are indexed again
    ASSERT_EQ(b.m_H.Rows(), 4u);
    HdVector dx(N, N);
    for (uint32_t c = 0; c < N; ++c) dx[c] = 1.0 + 0.125 * c;
    HdVector want(4, 4);
    for (uint32_t r = 0; r < 4; ++r) {
        double s = 0.0;
        for (uint32_t c = 0; c < N; ++c) s += b.m_H(r, c) * dx[c];
        want[r] = b.m_v[r] - s;
    }
    ASSERT_EQ(b.UpdateResiduals(t, ss, dx), 0);
    for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(b.m_v[r], want[r]) << "row of " << filled[r];
}

// A design over every kind of state (velocity, GLONASS bias, troposphere,
// ionosphere of some satellites, ambiguities of both slots for others), with
// zeros among the written entries: the residual update of each row, and the
// states subtracted from the observations, are the row's whole product, bit
// for bit, whichever states a satellite has.
TEST(HdMeasBlock, ResidualUpdatesOfABuiltDesignAreTheWholeRowProducts)
{
    HdStateSpace ss;
    const double vel[3] = {0.0, 0.0, 0.0};
    HdMatrix vcov(3, 3, 9);
    vcov.SetIdentity();
    ss.AddVelocityStates(vel, vcov);
    ASSERT_TRUE(ss.m_HasVelocity);
    ss.AddGloBiasState(0.0, 1.0);
    ss.AddTropoState(0.1, 0.0);
    auto geom = std::make_unique<HdGeometry>();
    float amp[HD_SAT_FLAGS] = {};
    for (int s = 0; s < HD_SAT_FLAGS; ++s) geom->sinEl[s] = 0.5;
    HdBitSet iono, amb0, amb1, sats;
    for (int s : {40, 42, 44, 52}) iono.Set(s);   // 52 is not in the block
    for (int s : {39, 40, 41}) amb0.Set(s);
    for (int s : {41, 42, 44, 47}) amb1.Set(s);   // 47 is not in the block
    for (int s : {40, 41, 42, 44, 45}) sats.Set(s);  // 45 has neither
    ss.AddIonoStates(iono, *geom, amp, 1.0, 45.0, 3.0, 0);
    HdVector zero(4, 4);
    for (uint32_t i = 0; i < 4; ++i) zero[i] = 0.0;
    ASSERT_EQ(ss.AddAmbStates(amb0, zero, nullptr, 1.0, 0), 3);
    ASSERT_EQ(ss.AddAmbStates(amb1, zero, nullptr, 1.0, 1), 4);
    const uint32_t N = ss.StateCount();
    ASSERT_EQ(N, 3u + 3u + 1u + 1u + 4u + 3u + 4u);

    double los[5][3];
    Geometry(5, los);
    los[1][2] = 0.0;
    const double tropo[5] = {1.1, 0.0, 1.3, 1.4, 1.5};
    const double glo[5] = {1.5, -2.0, 0.0, 0.75, 3.0};
    const double obs[5] = {11.0, -12.0, 13.0, -14.0, 15.0};
    HdMatrix R(5, 5, 25);
    R.SetIdentity();
    const HdEpochStamp t{1000u, 1};
    for (int32_t type : {HD_GLO_L2, HD_GLO_P1, HD_GPS_L1}) {
        HdMeasBlock b(type);
        b.Load(t, obs, nullptr, glo, sats, R);
        b.BuildDesign(sats, ss, tropo, los);
        ASSERT_EQ(b.m_H.Rows(), 5u);
        ASSERT_EQ(b.m_H.Cols(), N);
        HdVector dx(N, N);
        for (uint32_t c = 0; c < N; ++c) dx[c] = 0.3 + 0.0625 * c * (c % 2 ? -1.0 : 1.0);
        HdVector want(5, 5);
        for (uint32_t r = 0; r < 5; ++r) {
            double s = 0.0;
            for (uint32_t c = 0; c < N; ++c) s += b.m_H(r, c) * dx[c];
            want[r] = b.m_v[r] - s;
        }
        ASSERT_EQ(b.UpdateResiduals(t, ss, dx), 0);
        for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(b.m_v[r], want[r]) << "type " << type << " row " << r;

        // SubtractStates: the position part of dX, the other states of X.
        HdVector X(N, N), dX(N, N);
        for (uint32_t c = 0; c < N; ++c) {
            X[c] = 2.0 - 0.125 * c;
            dX[c] = c < 3 ? 0.5 + c : 0.0;
        }
        for (uint32_t r = 0; r < 5; ++r) {
            double s = 0.0;
            for (uint32_t c = 0; c < N; ++c) s += b.m_H(r, c) * (c < 3 ? dX[c] : X[c]);
            want[r] = b.m_v[r] - s;
        }
        b.SubtractStates(X, dX);
        for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(b.m_v[r], want[r]) << "type " << type << " row " << r;
    }
}

TEST(HdMeasBlock, RemoveSatelliteAndWeightedRms)
{
    BlockFixture st({1.0, -2.0, 3.0});
    st.block.m_R(1, 1) = 4.0;
    HdBlockResiduals out;
    // w = 1, 0.25, 1: T = 1 + 1 + 9, W = 2.25
    EXPECT_NEAR(st.block.WeightedRms(0, st.t, &out), std::sqrt(11.0 / 2.25 * 3), 1e-12);
    EXPECT_NEAR(st.block.WeightedRms(1, st.t, &out), std::sqrt(11.0 / 2.25), 1e-12);
    EXPECT_EQ(out.count, 3u);
    EXPECT_EQ(st.block.WeightedRms(0, HdEpochStamp{1u, 1}, &out), 0.0);
    st.block.RemoveSatellite(3);  // the second row
    EXPECT_EQ(st.block.m_v.Length(), 2u);
    EXPECT_EQ(st.block.m_v[1], 3.0);
    EXPECT_EQ(st.block.m_R.Rows(), 2u);
    EXPECT_EQ(st.block.m_R(1, 1), 1.0);
    EXPECT_EQ(st.block.m_H.Rows(), 2u);
    EXPECT_EQ(st.block.m_H(1, 0), st.los[2][0]);
}

TEST(HdKalmanGain, MatchesTheClosedForm)
{
    // One state observed twice: K = p / (2p + r) per observation.
    BlockFixture st({2.0, 4.0, 6.0, 8.0});
    HdKalmanGain g(st.block, st.ss.m_P);
    ASSERT_EQ(g.m_Valid, 1);
    HdMatrix dP(3 * 3);
    HdVector dx(0, 3);
    g.GetCorrection(dP, dx);
    // Least-squares limit: the update nearly fits v = H dx.
    HdMatrix HtH = HdMatrixMulTransA(st.block.m_H, st.block.m_H);
    HdMatrix Htv = HdMatrixMulTransA(st.block.m_H, st.block.m_v);
    HdMatrix inv = HdMatrixInverse(HtH);
    HdMatrix ls = HdMatrixMul(inv, Htv);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(dx[i], ls(i, 0), 1e-3);
    EXPECT_NEAR(g.Redundancy(4), 1.0, 1e-3);
    // Postfit residuals r = H K v - v.
    for (uint32_t i = 0; i < 4; ++i) {
        double hdx = 0;
        for (uint32_t c = 0; c < 3; ++c) hdx += st.block.m_H(i, c) * dx[c];
        EXPECT_NEAR(g.m_r[i], hdx - st.block.m_v[i], 1e-9);
    }
    // dP = K H P is symmetric for a consistent gain.
    EXPECT_NEAR(dP(0, 1), dP(1, 0), 1e-6);
    // And it is K H P term by term, K = P H' (H P H' + R)^-1, to the
    // rounding of entries that are differences of values of the prior's size.
    const HdMatrix PHt = HdMatrixMulTransB(st.ss.m_P, st.block.m_H);
    const HdMatrix S = HdMatrixAdd(HdMatrixMul(st.block.m_H, PHt), st.block.m_R);
    const HdMatrix K = HdMatrixMul(PHt, HdMatrixInverse(S));
    const HdMatrix KHP = HdMatrixMul(HdMatrixMul(K, st.block.m_H), st.ss.m_P);
    ASSERT_EQ(dP.Rows(), KHP.Rows());
    ASSERT_EQ(dP.Cols(), KHP.Cols());
    for (uint32_t i = 0; i < KHP.Rows(); ++i)
        for (uint32_t j = 0; j < KHP.Cols(); ++j) EXPECT_NEAR(dP(i, j), KHP(i, j), 1e-12 * (1.0 + st.ss.m_P(0, 0)));
}

// The gain from the factored innovation covariance against the textbook
// forms with an inverted S, on phase blocks of 1 to 24 satellites over a
// state of position and ambiguities with a dense covariance and the
// correlated noise of double differences (R = s^2 (I + 1 1')): the
// correction K v and decrement K H P, the postfit residuals H K v - v,
// n - trace(K H), r' R^-1 r and I - H K. The decrement is symmetric to the
// last bit and its upper triangle is GetCorrectionUpper's.
TEST(HdKalmanGain, FactoredGainIsTheTextbookGain)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (uint32_t n : {1u, 2u, 7u, 12u, 24u}) {
        HdStateSpace ss;
        HdBitSet sats;
        HdVector zero(n, HD_BLOCK_MAX_SATS);
        for (uint32_t i = 0; i < n; ++i) sats.Set(static_cast<int>(3 * i + 2)), zero[i] = 0.0;
        ss.AddAmbStates(sats, zero, nullptr, 1.0, 0);
        const uint32_t N = ss.StateCount();
        std::vector<double> A(N * N);
        for (double& a : A) a = u(rng);
        for (uint32_t i = 0; i < N; ++i)
            for (uint32_t j = 0; j < N; ++j) {
                double x = 0.0;
                for (uint32_t k = 0; k < N; ++k) x += A[i * N + k] * A[j * N + k];
                ss.m_P(i, j) = x + (i == j ? 0.5 : 0.0);
            }
        double los[HD_BLOCK_MAX_SATS][3];
        Geometry(n, los);
        std::vector<double> v(n);
        for (double& x : v) x = 3.0 * u(rng);
        HdMatrix R(n, n, n * n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) R(i, j) = 1e-4 * (i == j ? 2.0 : 1.0);
        HdMeasBlock block(HD_GPS_L1);
        const HdEpochStamp t{345000u, 2200};
        block.Load(t, v.data(), nullptr, nullptr, sats, R);
        block.BuildDesign(sats, ss, nullptr, los);
        HdKalmanGain g(block, ss.m_P);
        ASSERT_EQ(g.m_Valid, 1) << n;

        const HdMatrix& H = block.m_H;
        const HdMatrix PHt = HdMatrixMulTransB(ss.m_P, H);
        const HdMatrix K = HdMatrixMul(PHt, HdMatrixInverse(HdMatrixAdd(HdMatrixMul(H, PHt), R)));
        const HdMatrix KHP = HdMatrixMul(HdMatrixMul(K, H), ss.m_P);
        const HdMatrix Kv = HdMatrixMul(K, block.m_v);
        const HdMatrix HK = HdMatrixMul(H, K);
        auto near = [](double got, double want, double scale) { return std::fabs(got - want) <= 1e-8 * scale; };

        HdMatrix dP(N * N), up(N * N);
        HdVector dx(0, N), dxu(0, N);
        g.GetCorrection(dP, dx);
        g.GetCorrectionUpper(up, dxu);
        ASSERT_EQ(dP.Rows(), N);
        ASSERT_EQ(dx.Length(), N);
        for (uint32_t i = 0; i < N; ++i) {
            EXPECT_TRUE(near(dx[i], Kv(i, 0), 1.0 + std::fabs(Kv(i, 0)))) << n << " dx " << i;
            EXPECT_EQ(dxu[i], dx[i]);
            for (uint32_t j = 0; j < N; ++j) {
                EXPECT_TRUE(near(dP(i, j), KHP(i, j), 1.0 + std::fabs(KHP(i, j)))) << n << " dP " << i << "," << j;
                EXPECT_EQ(dP(i, j), dP(j, i));
                if (j >= i) {
                    EXPECT_EQ(up(i, j), dP(i, j));
                }
            }
        }
        HdMatrix Rinv = HdMatrixInverse(R);
        double chi = 0.0, trKH = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            const double r = HdMatrixMul(H, Kv)(i, 0) - block.m_v[i];
            EXPECT_TRUE(near(g.m_r[i], r, 1.0 + std::fabs(r))) << n << " r " << i;
            trKH += HK(i, i);
            for (uint32_t j = 0; j < n; ++j) {
                const double rj = HdMatrixMul(H, Kv)(j, 0) - block.m_v[j];
                chi += r * Rinv(i, j) * rj;
            }
        }
        EXPECT_TRUE(near(g.Redundancy(n), n - trKH, 1.0)) << n;
        EXPECT_TRUE(near(g.ChiSquare(), chi, 1.0 + chi)) << n << " " << g.ChiSquare() << " " << chi;
        const HdMatrix& Q = g.ResidualMap();
        ASSERT_EQ(Q.Rows(), n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                EXPECT_TRUE(near(Q(i, j), (i == j ? 1.0 : 0.0) - HK(i, j), 1.0)) << n << " Q " << i << "," << j;
    }
}

// An innovation covariance that is not positive definite (a negative
// observation variance larger than the prior's share) gives no gain.
TEST(HdKalmanGain, IndefiniteInnovationIsInvalid)
{
    BlockFixture st({1.0, 2.0, 3.0, 4.0});
    st.block.m_R(2, 2) = -5e4;
    HdKalmanGain g(st.block, st.ss.m_P);
    EXPECT_EQ(g.m_Valid, 0);
    HdBitSet S(st.sats), W;
    int dof = -9;
    EXPECT_EQ(DetectOutliers(g, S, W, 3, 1.0, st.t, HD_GPS_P1, &dof), -2);
}

TEST(HdKalmanGain, SingularInnovationIsInvalid)
{
    BlockFixture st({1.0, 2.0});
    st.block.m_R.Clear();  // with P = 0 as well, S = 0
    for (uint32_t i = 0; i < 3; ++i) st.ss.m_P(i, i) = 0.0;
    HdKalmanGain g(st.block, st.ss.m_P);
    EXPECT_EQ(g.m_Valid, 0);
    HdBitSet S(st.sats), W;
    int dof = -9;
    EXPECT_EQ(DetectOutliers(g, S, W, 3, 1.0, st.t, HD_GPS_P1, &dof), -2);
}

TEST(DetectOutliers, GrossErrorLimitIsExclusive)
{
    struct Case { double big; int removed; };
    const Case cases[] = {{1000.0, 0}, {-1000.0, 0}, {1000.001, 1}, {-5000.0, 1}};
    for (const Case& c : cases) {
        BlockFixture st({0.1, -0.2, c.big, 0.3, 0.0, -0.1, 0.2});
        HdKalmanGain g(st.block, st.ss.m_P);
        HdBitSet S(st.sats), W;
        int dof = -1;
        const int r = DetectOutliers(g, S, W, 0, 1e9, st.t, HD_GPS_P1, &dof);
        EXPECT_EQ(r, 0) << c.big;  // the huge scale passes the chi-square test
        EXPECT_EQ(S.Count(), 7 - c.removed) << c.big;
        EXPECT_EQ(st.block.m_v.Length(), 7u - c.removed) << c.big;
        EXPECT_EQ(dof, 7 - c.removed - 3) << c.big;
    }
}

TEST(DetectOutliers, CleanBlockPassesWithItsDof)
{
    BlockFixture st({0.1, -0.2, 0.15, 0.3, 0.0, -0.1, 0.2, 0.05});
    HdKalmanGain g(st.block, st.ss.m_P);
    HdBitSet S(st.sats), W;
    int dof = -1;
    EXPECT_EQ(DetectOutliers(g, S, W, 3, 1.0, st.t, HD_GPS_P1, &dof), 0);
    EXPECT_EQ(dof, 5);
    EXPECT_EQ(S.Count(), 8);
}

TEST(DetectOutliers, IsolatesTheFaultyObservation)
{
    BlockFixture st({0.1, -0.2, 0.15, 0.3, 25.0, -0.1, 0.2, 0.05, -0.15});
    HdKalmanGain g(st.block, st.ss.m_P);
    HdBitSet S(st.sats), W;
    int dof = -1;
    EXPECT_EQ(DetectOutliers(g, S, W, 2, 1.0, st.t, HD_GPS_P1, &dof), 1);
    EXPECT_FALSE(S.Has(9));  // fifth member
    EXPECT_EQ(S.Count(), 8);
    EXPECT_EQ(dof, 5);
    EXPECT_FALSE(st.block.m_Satellites.Has(9));
    // No isolation allowed: the block is rejected.
    BlockFixture st2({0.1, -0.2, 0.15, 0.3, 25.0, -0.1, 0.2, 0.05, -0.15});
    HdKalmanGain g2(st2.block, st2.ss.m_P);
    HdBitSet S2(st2.sats);
    EXPECT_EQ(DetectOutliers(g2, S2, W, 0, 1.0, st2.t, HD_GPS_P1, &dof), -1);
    EXPECT_TRUE(S2.Empty());
}

TEST(DetectOutliers, OneDegreeOfFreedomRejectsWithoutIsolation)
{
    BlockFixture st({0.1, -0.2, 9.0, 0.3});
    HdKalmanGain g(st.block, st.ss.m_P);
    HdBitSet S(st.sats), W;
    int dof = -1;
    EXPECT_EQ(DetectOutliers(g, S, W, 5, 1.0, st.t, HD_GPS_P1, &dof), -1);
    EXPECT_TRUE(S.Empty());
    EXPECT_EQ(dof, 1);
}

TEST(DetectOutliers, WarningFlags)
{
    const std::vector<double> v = {0.1, -0.2, 0.15, 0.3, 25.0, -0.1, 0.2, 0.05, -0.15};
    {
        // The single flagged satellite goes first, whatever its residual.
        BlockFixture st(v);
        HdKalmanGain g(st.block, st.ss.m_P);
        HdBitSet S(st.sats), W;
        W.Set(9);
        int dof = -1;
        EXPECT_EQ(DetectOutliers(g, S, W, 0, 1.0, st.t, HD_GPS_P1, &dof), 1);
        EXPECT_FALSE(S.Has(9));
        EXPECT_EQ(dof, 5);
    }
    {
        // Two flagged satellites are not removed directly; without
        // isolation the block fails.
        BlockFixture st(v);
        HdKalmanGain g(st.block, st.ss.m_P);
        HdBitSet S(st.sats), W;
        W.Set(9);
        W.Set(1);
        int dof = -1;
        EXPECT_EQ(DetectOutliers(g, S, W, 0, 1.0, st.t, HD_GPS_P1, &dof), -1);
    }
    {
        // A passing block ignores the flags.
        BlockFixture st({0.1, -0.2, 0.15, 0.3, 0.0, -0.1, 0.2});
        HdKalmanGain g(st.block, st.ss.m_P);
        HdBitSet S(st.sats), W;
        W.Set(1);
        int dof = -1;
        EXPECT_EQ(DetectOutliers(g, S, W, 0, 1.0, st.t, HD_GPS_P1, &dof), 0);
        EXPECT_TRUE(S.Has(1));
    }
}

TEST(DetectOutliers, ThresholdIsTheTableEntryAtDof)
{
    // dof 5 (8 observations, 3 states): the block passes just below
    // scale x table[5] and fails just above. Residuals along one
    // direction orthogonal to the geometry give a known chi-square.
    for (double factor : {0.99, 1.01}) {
        BlockFixture probe({1, 1, 1, 1, 1, 1, 1, 1});
        HdKalmanGain g0(probe.block, probe.ss.m_P);
        const double chi0 = g0.ChiSquare();
        const double target = factor * 2.0 * g_adChi2Threshold95[5];
        const double k = std::sqrt(target / chi0);
        BlockFixture st({k, k, k, k, k, k, k, k});
        HdKalmanGain g(st.block, st.ss.m_P);
        HdBitSet S(st.sats), W;
        int dof = -1;
        const int r = DetectOutliers(g, S, W, 0, 2.0, st.t, HD_GPS_P1, &dof);
        EXPECT_EQ(r, factor < 1.0 ? 0 : -1) << factor;
    }
}
