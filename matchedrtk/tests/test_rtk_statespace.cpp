#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "matchedrtk/engine/HdStateSpace.h"

namespace {

HdBitSet SetOf(std::initializer_list<int> flags)
{
    HdBitSet s;
    for (int f : flags) s.Set(f);
    return s;
}

HdVector Values(std::initializer_list<double> v)
{
    HdVector x(static_cast<uint32_t>(v.size()), 64);
    uint32_t i = 0;
    for (double d : v) x[i++] = d;
    return x;
}

void ExpectSymmetric(const HdStateSpace& s)
{
    const uint32_t n = s.StateCount();
    ASSERT_EQ(s.m_P.Rows(), n);
    ASSERT_EQ(s.m_P.Cols(), n);
    ASSERT_EQ(s.m_dX.Length(), n);
    uint32_t want = 3 + 3u * s.m_HasVelocity + s.m_HasGloBias + s.m_HasTropo +
                    s.m_IonoSet.Count() + s.m_AmbSet[0].Count() + s.m_AmbSet[1].Count() +
                    s.m_AmbSet[2].Count();
    EXPECT_EQ(n, want);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j) EXPECT_DOUBLE_EQ(s.m_P(i, j), s.m_P(j, i)) << i << "," << j;
}

// Fills the covariance with a random symmetric positive matrix and the state
// with distinct values, keeping the layout.
void Scramble(HdStateSpace& s, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const uint32_t n = s.StateCount();
    std::vector<double> A(n * n);
    for (double& a : A) a = u(rng);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            double v = 0;
            for (uint32_t k = 0; k < n; ++k) v += A[i * n + k] * A[j * n + k];
            s.m_P(i, j) = v + (i == j ? 0.5 : 0.0);
        }
        s.m_X[i] = 10.0 * (i + 1) + u(rng);
    }
}

std::unique_ptr<HdGeometry> Geometry()
{
    auto g = std::make_unique<HdGeometry>();
    std::memset(g.get(), 0, sizeof(HdGeometry));
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        g->elDeg[s] = 45.0;
        g->sinEl[s] = std::sin(45.0 * M_PI / 180.0);
        g->azDeg[s] = 90.0;
    }
    return g;
}

}  // namespace

TEST(HdStateSpace, ConstructedShape)
{
    HdStateSpace s;
    EXPECT_EQ(s.StateCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.m_X[i], 0.0);
        for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(s.m_P(i, j), 0.0);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.m_RefSat[k], HD_NO_SAT);
    EXPECT_EQ(s.m_X.Capacity(), HD_MAX_STATES);
}

TEST(HdStateSpace, AmbiguityInsertionKeepsSatelliteOrder)
{
    HdStateSpace s;
    ASSERT_EQ(s.AddAmbStates(SetOf({9}), Values({90.0}), nullptr, 2.0, 0), 1);
    // {5, 9, 12} with 9 present: 5 takes position 0, 12 position 2.
    ASSERT_EQ(s.AddAmbStates(SetOf({5, 9, 12}), Values({50.0, -1.0, 120.0}), nullptr, 3.0, 0), 2);
    ASSERT_EQ(s.StateCount(), 6u);
    EXPECT_EQ(s.m_X[3], 50.0);
    EXPECT_EQ(s.m_X[4], 90.0);
    EXPECT_EQ(s.m_X[5], 120.0);
    EXPECT_EQ(s.m_P(3, 3), 9.0);
    EXPECT_EQ(s.m_P(4, 4), 4.0);
    // Slot 1 behind slot 0; a slot-0 insertion later shifts it.
    ASSERT_EQ(s.AddAmbStates(SetOf({9}), Values({7.0}), nullptr, 1.0, 1), 1);
    EXPECT_EQ(s.m_X[6], 7.0);
    ASSERT_EQ(s.AddAmbStates(SetOf({1}), Values({10.0}), nullptr, 1.0, 0), 1);
    EXPECT_EQ(s.m_X[3], 10.0);
    EXPECT_EQ(s.m_X[7], 7.0);
    EXPECT_EQ(s.AddAmbStates(SetOf({1, 9}), Values({0, 0}), nullptr, 1.0, 0), 0);
    ExpectSymmetric(s);
}

TEST(HdStateSpace, GrowShrinkKeepsCovariance)
{
    HdStateSpace s;
    s.AddAmbStates(SetOf({1, 3, 7, 40, 80}), Values({1, 2, 3, 4, 5}), nullptr, 1.0, 0);
    s.AddAmbStates(SetOf({3, 7}), Values({6, 7}), nullptr, 1.0, 1);
    Scramble(s, 7);
    const HdMatrix P0(s.m_P);
    const HdVector X0(s.m_X);
    // Group states go in front of the ambiguities without disturbing them.
    const double vel[3] = {0.1, 0.2, 0.3}, vvar[3] = {1, 2, 3};
    ASSERT_EQ(s.SetVelocity(vel, vvar), 1);
    ASSERT_EQ(s.AddGloBiasState(0.5, 9.0), 1);
    ASSERT_EQ(s.AddTropoState(0.1, 0.02), 1);
    EXPECT_EQ(s.AddTropoState(0.1, 0.02), 0);
    ASSERT_EQ(s.StateCount(), P0.Rows() + 5);
    EXPECT_EQ(s.m_X[3], 0.1);
    EXPECT_EQ(s.m_P(5, 5), 3.0);
    EXPECT_EQ(s.m_X[6], 0.5);
    EXPECT_NEAR(s.m_P(7, 7), 0.01, 1e-15);
    EXPECT_EQ(s.m_X[8], X0[3]);
    EXPECT_EQ(s.m_P(8, 9), P0(3, 4));
    ExpectSymmetric(s);
    EXPECT_EQ(s.SetVelocity(vel, vvar), 0);  // present: overwritten
    ASSERT_EQ(s.RemoveVelocityStates(), 1);
    ASSERT_EQ(s.RemoveTropoState(), 1);
    ASSERT_EQ(s.RemoveGloBiasState(), 1);
    EXPECT_EQ(s.RemoveGloBiasState(), 0);
    ASSERT_EQ(s.StateCount(), P0.Rows());
    for (uint32_t i = 0; i < P0.Rows(); ++i) {
        EXPECT_EQ(s.m_X[i], X0[i]);
        for (uint32_t j = 0; j < P0.Rows(); ++j) EXPECT_EQ(s.m_P(i, j), P0(i, j));
    }
    // Removing satellite 7 of slot 0 (state 6) drops its row and column.
    s.m_FixedSet[0].Set(7);
    ASSERT_EQ(s.RemoveAmbState(0, 7), 1);
    EXPECT_FALSE(s.m_FixedSet[0].Has(7));
    EXPECT_EQ(s.RemoveAmbState(0, 7), 0);
    EXPECT_EQ(s.RemoveAmbState(0, 300), 0);
    // Slot 0 held 1, 3, 7, 40, 80 at 3..7: 7 was state 5.
    EXPECT_EQ(s.m_X[4], X0[4]);
    EXPECT_EQ(s.m_X[5], X0[6]);
    EXPECT_EQ(s.m_P(5, 6), P0(6, 7));
    EXPECT_EQ(s.m_P(4, 7), P0(4, 8));
    ExpectSymmetric(s);
    s.RemoveSystemAmbs(0);  // GPS on every slot
    EXPECT_EQ(s.m_AmbSet[0].Count(), 2);
    EXPECT_EQ(s.m_AmbSet[1].Count(), 0);
    ExpectSymmetric(s);
}

TEST(HdStateSpace, BudgetDropsStaleStatesOfTheFirstNewSystem)
{
    HdStateSpace s;
    // 115 ambiguity states: GPS flags 0..9 on slot 0 and 105 BDS/Galileo.
    HdBitSet gps, other;
    for (int f = 0; f < 10; ++f) gps.Set(f);
    for (int f = 80; f < 80 + 105; ++f) other.Set(f);
    HdVector zeros(120, 120);
    for (uint32_t i = 0; i < 120; ++i) zeros[i] = 0.0;
    ASSERT_EQ(s.AddAmbStates(gps, zeros, nullptr, 1.0, 0), 10);
    ASSERT_EQ(s.AddAmbStates(other, zeros, nullptr, 1.0, 1), 105);
    ASSERT_EQ(s.StateCount(), 118u);
    // Three new GPS satellites; the set no longer holds flags 0..1.
    HdBitSet want;
    for (int f = 2; f < 13; ++f) want.Set(f);
    ASSERT_EQ(s.AddAmbStates(want, zeros, nullptr, 1.0, 0), 3);
    EXPECT_EQ(s.StateCount(), 119u);
    EXPECT_FALSE(s.m_AmbSet[0].Has(0));
    // Now four more new GPS satellites while every old one is still wanted:
    // nothing stale, no room, 45 and nothing added.
    HdBitSet more(want);
    for (int f = 13; f < 17; ++f) more.Set(f);
    EXPECT_EQ(s.AddAmbStates(more, zeros, nullptr, 1.0, 0), HD_STATES_NO_ROOM);
    EXPECT_EQ(s.StateCount(), 119u);
    // The stale ones (2..4) go even when it still does not fit.
    HdBitSet fewer;
    for (int f = 5; f < 18; ++f) fewer.Set(f);
    EXPECT_EQ(s.AddAmbStates(fewer, zeros, nullptr, 1.0, 0), HD_STATES_NO_ROOM);
    EXPECT_EQ(s.StateCount(), 116u);
    ExpectSymmetric(s);
}

TEST(HdStateSpace, ResetFlags)
{
    HdStateSpace s;
    s.AddAmbStates(SetOf({1, 2}), Values({0, 0}), nullptr, 1.0, 0);
    s.AddAmbStates(SetOf({1}), Values({0}), nullptr, 1.0, 1);
    s.AddTropoState(0.1, 0);
    s.m_FixedSet[0].Set(1);
    s.m_ConfirmedSet[1].Set(1);
    s.m_CheckSet[0].Set(1);
    s.m_P(0, 0) = 1.0;
    s.ResetStates(16, 1);
    EXPECT_DOUBLE_EQ(s.m_P(0, 0), 1.0025);
    EXPECT_DOUBLE_EQ(s.m_P(1, 1), 0.0025);
    EXPECT_DOUBLE_EQ(s.m_P(3, 3), 0.01);  // troposphere untouched
    EXPECT_DOUBLE_EQ(s.m_P(4, 4), 5.0);
    EXPECT_DOUBLE_EQ(s.m_P(6, 6), 5.0);
    EXPECT_TRUE(s.m_FixedSet[0].Empty());
    EXPECT_TRUE(s.m_ConfirmedSet[1].Empty());
    s.ResetStates(16, 0);
    EXPECT_DOUBLE_EQ(s.m_P(1, 1), 4.0025);
    s.ResetStates(2 | 8, 0);  // slot-1 ambiguities only
    EXPECT_EQ(s.m_AmbSet[1].Count(), 0);
    EXPECT_EQ(s.m_AmbSet[0].Count(), 2);
    EXPECT_EQ(s.m_HasTropo, 1);
    s.ResetStates(4, 0);
    EXPECT_EQ(s.m_HasTropo, 0);
    s.ResetStates(15, 0);
    EXPECT_EQ(s.StateCount(), 3u);
    EXPECT_EQ(s.m_P(0, 0), 0.0);
    EXPECT_TRUE(s.m_CheckSet[0].Has(1));  // check sets survive
    ExpectSymmetric(s);
}

TEST(HdStateSpace, SetPositionDropsAllButGloBias)
{
    HdStateSpace s;
    s.AddGloBiasState(1.0, 2.0);
    s.AddAmbStates(SetOf({1, 2}), Values({0, 0}), nullptr, 1.0, 0);
    s.m_dX[0] = 5;
    const double pos[3] = {1, 2, 3}, var[3] = {4, 5, 6};
    ASSERT_EQ(s.SetPosition(pos, var), 1);
    EXPECT_EQ(s.StateCount(), 4u);
    EXPECT_EQ(s.m_HasGloBias, 1);
    EXPECT_EQ(s.m_X[2], 3.0);
    EXPECT_EQ(s.m_P(1, 1), 5.0);
    EXPECT_EQ(s.m_P(0, 1), 0.0);
    EXPECT_EQ(s.m_dX[0], 0.0);
    EXPECT_EQ(s.GetPositionSigma(), std::sqrt(15.0));
}

TEST(HdStateSpace, PredictAndCorrect)
{
    HdStateSpace s;
    s.AddAmbStates(SetOf({1, 2}), Values({1, 2}), nullptr, 1.0, 0);
    Scramble(s, 3);
    const uint32_t n = s.StateCount();
    HdMatrix F(n, n, n * n), Q(n, n, n * n);
    F.SetIdentity();
    F(0, 3) = 1.0;
    Q.Clear();
    Q(0, 0) = 0.5;
    const HdMatrix P0(s.m_P);
    const double x0 = s.m_X[0], x3 = s.m_X[3];
    s.m_dX[1] = 9.0;
    s.Predict(F, Q);
    EXPECT_DOUBLE_EQ(s.m_X[0], x0 + x3);
    EXPECT_NEAR(s.m_P(0, 0), P0(0, 0) + 2 * P0(0, 3) + P0(3, 3) + 0.5, 1e-12);
    EXPECT_EQ(s.m_dX[1], 0.0);
    ExpectSymmetric(s);
    HdMatrix dP(n, n, n * n);
    dP.Clear();
    dP(0, 1) = 0.2;  // an unsymmetric decrement is symmetrised
    HdVector dx(n, n);
    for (uint32_t i = 0; i < n; ++i) dx[i] = 0.1 * i;
    const double p01 = s.m_P(0, 1);
    s.ApplyCorrection(dP, dx);
    EXPECT_NEAR(s.m_P(0, 1), p01 - 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(s.m_dX[4], 0.4);
    ExpectSymmetric(s);
}

// The prediction from the transition's row entries and the noise's block and
// diagonal gives the state and covariance of the dense prediction to the
// last bit, on a state with velocity, GLONASS bias, troposphere, ionosphere
// and ambiguity states, a covariance that is not symmetric, and signed zeros
// in the state; with and without the position taking the velocity.
TEST(HdStateSpace, PredictionFromRowEntriesIsTheDensePredictionBitForBit)
{
    for (const bool moving : {true, false}) {
        HdStateSpace a, b;
        for (HdStateSpace* s : {&a, &b}) {
            const double v[3] = {0.1, -0.2, 0.3};
            HdMatrix cov(3, 3, 9);
            cov.SetIdentity();
            ASSERT_EQ(s->AddVelocityStates(v, cov), 1);
            ASSERT_EQ(s->AddGloBiasState(0.5, 9.0), 1);
            ASSERT_EQ(s->AddTropoState(0.1, 0.02), 1);
            auto geom = Geometry();
            float amp[HD_SAT_FLAGS] = {};
            s->AddIonoStates(SetOf({1, 6, 9}), *geom, amp, 2.0, 45.0, 3.0, 0);
            s->AddAmbStates(SetOf({1, 6, 9, 40}), Values({1, 2, 3, 4}), nullptr, 1.0, 0);
            Scramble(*s, 11);
            s->m_P(2, 7) = -0.0;
            s->m_X[4] = -0.0;
            s->m_X[9] = -0.0;
        }
        const uint32_t n = a.StateCount();
        const uint32_t nIono = static_cast<uint32_t>(a.m_IonoSet.Count());
        ASSERT_GT(nIono, 1u);
        ASSERT_GT(a.m_AmbSet[0].Count(), 0);
        const double t = 1.0, g = 0.9983, f = 0.9991;
        HdRowEntries F(n);
        F.SetDiagonal(n, 1.0);
        if (moving)
            for (uint32_t i = 0; i < 3; ++i) F.Set(i, 3 + i, t);
        F.Set(a.TropoIndex(), a.TropoIndex(), f);
        for (uint32_t i = a.IonoStart(); i < a.IonoStart() + nIono; ++i) F.Set(i, i, g);
        HdMatrix Qn(6, 6, 36);
        HdVector qd(n, n);
        qd.Fill(0.0);
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t j = 0; j < 6; ++j) Qn(i, j) = 0.01 * (i + 1) + 0.001 * j;
        qd[a.GloBiasIndex()] = 1e-8;
        qd[a.TropoIndex()] = 2e-7;
        qd[a.IonoStart() + 1] = 3e-6;
        HdMatrix Fd(n, n, n * n), Qd(n, n, n * n);
        Fd.Clear();
        Qd.Clear();
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t x = 0; x < F.Count(i); ++x) Fd(i, F.Cols(i)[x]) = F.Values(i)[x];
            Qd(i, i) = qd[i];
        }
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t j = 0; j < 6; ++j) Qd(i, j) = Qn(i, j);
        a.Predict(Fd, Qd);
        b.Predict(F, Qn, qd);
        ASSERT_EQ(b.m_P.Rows(), n);
        ASSERT_EQ(b.m_P.Cols(), n);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(std::memcmp(&a.m_X[i], &b.m_X[i], sizeof(double)), 0) << moving << ": " << i;
            EXPECT_EQ(b.m_dX[i], 0.0);
            for (uint32_t j = 0; j < n; ++j)
                EXPECT_EQ(std::memcmp(&a.m_P(i, j), &b.m_P(i, j), sizeof(double)), 0)
                    << moving << ": " << i << "," << j << " " << b.m_P(i, j) << " want " << a.m_P(i, j);
        }
    }
}

// The correction is applied two rows and two columns at a time: every entry,
// at odd and even sizes, is (P - dP) with each mirrored pair replaced by the
// mean of its two differences, exactly.
TEST(HdStateSpace, CorrectionIsTheSymmetrisedDifferenceAtEverySize)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int sats : {0, 1, 12, 13, 14, 29, 30, 45, 60}) {
        HdStateSpace s;
        std::vector<int> flags;
        std::vector<double> values;
        for (int k = 0; k < sats; ++k) flags.push_back(k), values.push_back(k);
        HdBitSet set;
        HdVector v(static_cast<uint32_t>(sats), 64);
        for (int k = 0; k < sats; ++k) set.Set(flags[k]), v[static_cast<uint32_t>(k)] = values[k];
        if (sats > 0) s.AddAmbStates(set, v, nullptr, 1.0, 0);
        Scramble(s, static_cast<unsigned>(sats) + 1);
        const uint32_t n = s.StateCount();
        HdMatrix dP(n, n, n * n);
        for (uint32_t i = 0; i < n * n; ++i) dP.Data()[i] = 0.01 * u(rng);  // not symmetric
        HdVector dx(n, n);
        for (uint32_t i = 0; i < n; ++i) dx[i] = u(rng);
        const HdMatrix P0(s.m_P);
        s.ApplyCorrection(dP, dx);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(s.m_P(i, i), P0(i, i) - dP(i, i)) << n << ": " << i;
            for (uint32_t j = i + 1; j < n; ++j) {
                const double want = ((P0(i, j) - dP(i, j)) + (P0(j, i) - dP(j, i))) * 0.5;
                EXPECT_EQ(s.m_P(i, j), want) << n << ": " << i << "," << j;
                EXPECT_EQ(s.m_P(j, i), want) << n << ": " << j << "," << i;
            }
        }
    }
}

// The correction from the upper triangle of the decrement: for a symmetric
// covariance and a symmetric decrement it is the whole correction to the
// last bit; what lies below the decrement's diagonal is never read; and a
// covariance that is not quite symmetric still gets the mean of its pair.
TEST(HdStateSpace, UpperCorrectionIsTheWholeCorrectionOfASymmetricDecrement)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int sats : {0, 1, 12, 13, 14, 29, 30, 45, 60}) {
        HdStateSpace whole, upper;
        HdBitSet set;
        HdVector v(static_cast<uint32_t>(sats), 64);
        for (int k = 0; k < sats; ++k) set.Set(k), v[static_cast<uint32_t>(k)] = k;
        for (HdStateSpace* s : {&whole, &upper}) {
            if (sats > 0) s->AddAmbStates(set, v, nullptr, 1.0, 0);
            Scramble(*s, static_cast<unsigned>(sats) + 3);
        }
        const uint32_t n = whole.StateCount();
        HdMatrix dP(n, n, n * n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i; j < n; ++j) dP(i, j) = dP(j, i) = 0.01 * u(rng);
        HdVector dx(n, n);
        for (uint32_t i = 0; i < n; ++i) dx[i] = u(rng);
        HdMatrix dPupper(dP);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < i; ++j) dPupper(i, j) = 1e6;  // not to be read
        whole.ApplyCorrection(dP, dx);
        upper.ApplyCorrectionUpper(dPupper, dx);
        for (uint32_t i = 0; i < n * n; ++i) ASSERT_EQ(upper.m_P.Data()[i], whole.m_P.Data()[i]) << n << ": " << i;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(upper.m_X[i], whole.m_X[i]);
            EXPECT_EQ(upper.m_dX[i], whole.m_dX[i]);
        }
    }
    HdStateSpace s;
    s.m_P(0, 1) = 0.4;
    s.m_P(1, 0) = 0.2;  // off by a little
    HdMatrix dP(3, 3, 9);
    dP.Clear();
    dP(0, 1) = 0.1;
    dP(1, 0) = 5.0;  // not read
    HdVector dx(3, 3);
    s.ApplyCorrectionUpper(dP, dx);
    EXPECT_DOUBLE_EQ(s.m_P(0, 1), 0.2);
    EXPECT_DOUBLE_EQ(s.m_P(1, 0), 0.2);
}

TEST(HdStateSpace, ChangeReferenceDifferencesAndReorders)
{
    HdStateSpace s;
    s.ChangeRefSat(0, 4);  // first reference: just stored
    EXPECT_EQ(s.m_RefSat[0], 4);
    // GPS satellites 1, 6, 9 plus a GLONASS one, on slots 0 and 1; iono too.
    const HdBitSet sats = SetOf({1, 6, 9, 40});
    HdVector v = Values({0, 0, 0, 0});
    s.AddAmbStates(sats, v, nullptr, 1.0, 0);
    s.AddAmbStates(sats, v, nullptr, 1.0, 1);
    auto geom = Geometry();
    float amp[HD_SAT_FLAGS] = {};
    s.AddIonoStates(sats, *geom, amp, 2.0, 45.0, 3.0, 0);
    Scramble(s, 11);
    const HdVector X0(s.m_X);
    const HdMatrix P0(s.m_P);
    const uint32_t n = s.StateCount();
    ASSERT_EQ(n, 15u);
    ASSERT_EQ(s.ChangeRefSat(0, 4), 0);  // already the reference
    s.m_FixedSet[0] = SetOf({1, 6, 9});
    ASSERT_EQ(s.ChangeRefSat(0, 6), 1);
    EXPECT_EQ(s.m_RefSat[0], 6);
    // Groups: iono at 3 (1, 6, 9, 40), slot 0 at 7, slot 1 at 11.
    // After the change the GPS members are 1, 4, 9; old 6 (rank 1) holds
    // -x(6) and stays at rank 1 (o = 4 ranks between 1 and 9).
    for (uint32_t g : {3u, 7u, 11u}) {
        const double xr = X0[g + 1];
        EXPECT_NEAR(s.m_X[g + 0], X0[g + 0] - xr, 1e-12) << g;
        EXPECT_NEAR(s.m_X[g + 1], -xr, 1e-12) << g;
        EXPECT_NEAR(s.m_X[g + 2], X0[g + 2] - xr, 1e-12) << g;
        EXPECT_NEAR(s.m_X[g + 3], X0[g + 3], 1e-12) << g;  // GLONASS untouched
        // Covariance of a difference: var(i) + var(r) - 2 cov(i, r).
        EXPECT_NEAR(s.m_P(g, g), P0(g, g) + P0(g + 1, g + 1) - 2 * P0(g, g + 1), 1e-9) << g;
    }
    EXPECT_TRUE(s.m_AmbSet[0].Has(4));
    EXPECT_FALSE(s.m_AmbSet[0].Has(6));
    EXPECT_TRUE(s.m_IonoSet.Has(4));
    EXPECT_TRUE(s.m_FixedSet[0].Has(4));
    EXPECT_FALSE(s.m_FixedSet[0].Has(6));
    ExpectSymmetric(s);
}

// The differencing is A x and A P A' for A the identity with -1 in the
// reference's column over the system's run of each group: the state space
// must give those products' bits exactly (signed zeros and a P that is not
// quite symmetric included), as the filter's results are pinned bit for bit.
TEST(HdStateSpace, ChangeReferenceIsTheDifferencingProductBitForBit)
{
    HdStateSpace s;
    s.ChangeRefSat(0, 4);
    const HdBitSet sats = SetOf({1, 6, 9, 40});
    s.AddAmbStates(sats, Values({0, 0, 0, 0}), nullptr, 1.0, 0);
    s.AddAmbStates(sats, Values({0, 0, 0, 0}), nullptr, 1.0, 1);
    auto geom = Geometry();
    float amp[HD_SAT_FLAGS] = {};
    s.AddIonoStates(sats, *geom, amp, 2.0, 45.0, 3.0, 0);
    const uint32_t n = s.StateCount();
    ASSERT_EQ(n, 15u);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 20001) / 1000.0 - 10.0;
    };
    for (uint32_t i = 0; i < n; ++i) {
        s.m_X[i] = next() * 1e3;
        for (uint32_t j = 0; j < n; ++j) s.m_P(i, j) = next() * (i == j ? 3.0 : 1.0) + 1e-13 * j;
    }
    s.m_P(7, 8) = -0.0;   // signed zeros: differenced and kept ones
    s.m_P(0, 1) = -0.0;
    s.m_P(8, 8) = s.m_P(7, 8) + 0.0;
    s.m_P(4, 12) = s.m_P(4, 11);  // a difference that cancels exactly
    s.m_X[5] = -0.0;
    const HdVector X0(s.m_X);
    const HdMatrix P0(s.m_P);
    HdMatrix A(n, n, n * n);
    A.SetIdentity();
    for (uint32_t g : {3u, 7u, 11u})  // GPS runs of the groups; 6 at rank 1
        for (uint32_t i = g; i < g + 3; ++i) A(i, g + 1) = -1.0;
    HdMatrix wantP;
    ASSERT_TRUE(HdMatrixAPAt(wantP, A, P0));
    HdMatrix wantX;
    ASSERT_TRUE(HdMatrixMul(wantX, A, X0));

    ASSERT_EQ(s.ChangeRefSat(0, 6), 1);  // old 4 ranks where 6 was: no move
    ASSERT_EQ(s.m_P.Rows(), n);
    ASSERT_EQ(s.m_P.Cols(), n);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&s.m_X[i], &wantX(i, 0), sizeof(double)), 0) << i << " " << s.m_X[i];
        for (uint32_t j = 0; j < n; ++j)
            EXPECT_EQ(std::memcmp(&s.m_P(i, j), &wantP(i, j), sizeof(double)), 0)
                << i << "," << j << " " << s.m_P(i, j) << " want " << wantP(i, j);
    }
}

TEST(HdStateSpace, ChangeReferenceMovesOldReferenceToItsRank)
{
    HdStateSpace s;
    s.ChangeRefSat(0, 20);
    s.AddAmbStates(SetOf({2, 5, 9}), Values({2, 5, 9}), nullptr, 1.0, 0);
    Scramble(s, 5);
    const HdVector X0(s.m_X);
    ASSERT_EQ(s.ChangeRefSat(0, 2), 1);
    // Members now 5, 9, 20: r's state (-x2) moves from rank 0 to rank 2.
    EXPECT_NEAR(s.m_X[3], X0[4] - X0[3], 1e-12);
    EXPECT_NEAR(s.m_X[4], X0[5] - X0[3], 1e-12);
    EXPECT_NEAR(s.m_X[5], -X0[3], 1e-12);
    ExpectSymmetric(s);
}

TEST(HdStateSpace, ChangeReferenceWithoutSlotOneStateDropsThatSlot)
{
    HdStateSpace s;
    s.ChangeRefSat(0, 4);
    s.AddAmbStates(SetOf({1, 6, 9, 40}), Values({0, 0, 0, 0}), nullptr, 1.0, 0);
    s.AddAmbStates(SetOf({1, 9, 40}), Values({0, 0, 0}), nullptr, 1.0, 1);
    s.m_FixedSet[1] = SetOf({1, 9, 40});
    ASSERT_EQ(s.ChangeRefSat(0, 6), 1);
    EXPECT_EQ(s.m_AmbSet[1].Count(), 1);  // only GLONASS 40 left on slot 1
    EXPECT_TRUE(s.m_AmbSet[1].Has(40));
    EXPECT_TRUE(s.m_FixedSet[1].Has(40));  // other systems keep their fixes
    EXPECT_EQ(s.m_AmbSet[0].Count(), 4);
    ExpectSymmetric(s);
}

TEST(HdStateSpace, IonosphereInitialVariance)
{
    auto geom = Geometry();
    float amp[HD_SAT_FLAGS];
    for (float& a : amp) a = 0.0f;
    struct Case { double lat; double lt; double a; float amp; double want; };
    // With amp 0 the variance is the distance term W over the mapping.
    const double map = 1.0 - 0.5 * 4.0589641e13 / 4.6526041e13;
    const Case cases[] = {
        {45.0, 3.0, 1.0, 0.0f, 2 * 1 * 1 * 1e-5 * 1.5 / map},
        {40.0, 3.0, 1.0, 0.0f, 2 * 1 * 1 * 1e-5 * 1.5 / map},   // band edges meet
        {-20.0, 3.0, 1.0, 0.0f, 2 * 1 * 1 * 1e-5 * 3.5 / map},
        {10.0, 3.0, 1.0, 0.0f, 2 * 1 * 1 * 1e-5 * 3.5 / map},
        {45.0, 3.0, 1.0, 0.3f, 0.09 * 2.5},                      // magnitude wins
        {45.0, 14.0, 1.0, 0.3f, 0.25},                           // daytime, capped
        {45.0, 3.0, 1000.0, 0.0f, 0.25},                         // capped
    };
    for (const Case& c : cases) {
        HdStateSpace s;
        amp[7] = c.amp;
        ASSERT_EQ(s.AddIonoStates(SetOf({7}), *geom, amp, c.a, c.lat, c.lt, 0), 1);
        EXPECT_NEAR(s.m_P(3, 3), c.want, 1e-6 * c.want) << c.lat << " " << c.lt << " " << c.amp;
        EXPECT_LE(s.m_P(3, 3), 0.25);
    }
    // Distance term: a 3 km baseline on the short-baseline rule counts as 5 km.
    HdStateSpace s;
    s.m_X[0] = 3000.0;
    amp[7] = 0.0f;
    ASSERT_EQ(s.AddIonoStates(SetOf({7}), *geom, amp, 1.0, 45.0, 3.0, 1), 1);
    EXPECT_NEAR(s.m_P(3, 3), 2 * 25 * 1e-5 * 1.5 / map, 1e-12);
}

TEST(HdStateSpace, IonosphereStartsFromMemory)
{
    auto geom = Geometry();
    float amp[HD_SAT_FLAGS] = {};
    HdStateSpace s;
    s.m_RefSat[0] = 4;
    s.m_EpochTime = HdEpochStamp{100000u, 2100};
    HdBitSet A = SetOf({7});
    const double val[1] = {0.42}, var[1] = {0.01};
    const double bl[3] = {0, 0, 0};
    s.m_IonoMemory.Store(2100, geom->basePos, bl, 90.0, *geom, A, A, val, var, s.m_RefSat);
    ASSERT_EQ(s.AddIonoStates(A, *geom, amp, 1.0, 45.0, 3.0, 0), 1);
    EXPECT_DOUBLE_EQ(s.m_X[3], 0.42);
    // The checking engine never reads the memory.
    HdStateSpace q;
    q.m_QcEngine = 1;
    q.m_RefSat[0] = 4;
    q.m_EpochTime = s.m_EpochTime;
    q.m_IonoMemory = s.m_IonoMemory;
    ASSERT_EQ(q.AddIonoStates(A, *geom, amp, 1.0, 45.0, 3.0, 0), 1);
    EXPECT_EQ(q.m_X[3], 0.0);
    // Removing the state forgets the satellite.
    ASSERT_EQ(s.RemoveIonoState(7), 1);
    EXPECT_EQ(s.m_IonoMemory.m_Variance[7], 99.0f);
}

TEST(HdStateSpace, ReleaseSatellites)
{
    HdStateSpace s;
    auto geom = Geometry();
    float amp[HD_SAT_FLAGS] = {};
    s.AddIonoStates(SetOf({1, 2}), *geom, amp, 1.0, 45.0, 3.0, 0);
    s.AddAmbStates(SetOf({1, 2}), Values({0, 0}), nullptr, 1.0, 0);
    s.m_FixedSet[0] = SetOf({1, 2});
    s.m_ConfirmedSet[0] = SetOf({1, 2});
    s.ReleaseSatellites(SetOf({2}));
    EXPECT_EQ(s.StateCount(), 6u);
    EXPECT_FALSE(s.m_IonoSet.Has(2));
    EXPECT_FALSE(s.m_FixedSet[0].Has(2));
    EXPECT_TRUE(s.m_FixedSet[0].Has(1));
    EXPECT_DOUBLE_EQ(s.m_P(5, 5), 5.0);
    EXPECT_DOUBLE_EQ(s.m_P(4, 4), 1.0);
    ExpectSymmetric(s);
}
