/*
 * Exercises HdKalmanFilter from prediction through block updates to integer ambiguity fixing,
 * mostly by setting its fields directly and comparing states and covariances with values worked
 * out by hand. A simulated epoch runs in a fixed order: move the time stamps, predict, load and
 * apply the code blocks, then the phase blocks, and finally try to resolve ambiguities. DdScenario
 * supplies repeatable double-difference data for the longer runs, and its rows are built from the
 * filter's current state, so each block has to be loaded just before it is applied. The remaining
 * tests isolate one rule each, with small matrices whose results can be followed on paper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "matchedrtk/engine/HdKalmanFilter.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

// Used as the local rotation, this makes the local axes coincide with the state axes, so noise
// that is diagonal locally stays diagonal in the covariance.
HdMatrix Identity3()
{
    HdMatrix R(3, 3, 9);
    R.SetIdentity();
    return R;
}

// ECEF to north, east, up at a latitude and longitude.
HdMatrix LocalRotation(double lat, double lon)
{
    HdMatrix R(3, 3, 9);
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // The rows are the north, east and up unit vectors written in ECEF, so R takes ECEF to local
    // and its transpose takes a local covariance back: R' S R.
    const double rows[9] = {-sl * co, -sl * so, cl, -so, co, 0.0, cl * co, cl * so, sl};
    R.CopyFromArray(rows);
    return R;
}

// The old stamp is saved before the new one is moved, so the two differ by exactly ms. Calling
// this twice without a Predict in between would hide the first step from the interval.
void Advance(HdKalmanFilter& kf, uint32_t ms)
{
    kf.m_PrevEpochTime = kf.m_EpochTime;
    kf.m_EpochTime.AddMs(ms);
}

// Symmetry is compared bit for bit, not within a tolerance. The ASSERT macros leave just this
// helper, so a caller that loops must test HasFatalFailure itself if it wants to stop.
void ExpectSymmetricPositive(const HdMatrix& P)
{
    const uint32_t n = P.Rows();
    ASSERT_EQ(n, P.Cols());
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j) ASSERT_EQ(P(i, j), P(j, i)) << i << "," << j;
    // The factorisation overwrites its matrix, so it runs on a copy and the filter's covariance
    // stays intact.
    HdMatrix L(P);
    ASSERT_EQ(1, L.CholeskyInPlace()) << "covariance not positive definite";
}

// Gives a filter holding three position states and no velocity, with the same variance on each
// axis and no correlation. The caller owns it.
std::unique_ptr<HdKalmanFilter> StaticFilter(const double* pos, double var)
{
    auto kf = std::make_unique<HdKalmanFilter>();
    kf->m_Options.staticMode = 1;
    kf->m_EpochTime = HdEpochStamp{100000u, 2300};
    // Equal stamps mean that no time has passed until Advance is called, so the first Predict has
    // nothing to propagate over.
    kf->m_PrevEpochTime = kf->m_EpochTime;
    const double v[3] = {var, var, var};
    kf->SetPosition(pos, v);
    return kf;
}

// ---------------------------------------------------------------------------
TEST(RtkKalmanPredict, FirstCallOnlyStartsTheCountAndAddsVelocityInKinematicMode)
{
    HdKalmanFilter kf;
    const HdMatrix R = Identity3();
    // The first call returns 0 and adds three velocity states with variance 100, but leaves the
    // position variance at 0. The call after it returns 1, the sign that a real propagation took
    // place.
    EXPECT_EQ(0, kf.Predict(R, nullptr));
    ASSERT_EQ(6u, kf.StateCount());
    EXPECT_EQ(1, kf.m_HasVelocity);
    EXPECT_DOUBLE_EQ(100.0, kf.m_P(3, 3));
    EXPECT_DOUBLE_EQ(0.0, kf.m_P(0, 0));
    Advance(kf, 1000);
    EXPECT_EQ(1, kf.Predict(R, nullptr));
    EXPECT_EQ(2, kf.m_ArcCount);

    HdKalmanFilter st;
    st.m_Options.staticMode = 1;
    EXPECT_EQ(0, st.Predict(R, nullptr));
    EXPECT_EQ(3u, st.StateCount());
}

TEST(RtkKalmanPredict, KinematicDefaultsUseFixedNoiseRotatedFromLocalAxes)
{
    // A site away from the axes gives a rotation with few zeros, so a transposed rotation, or
    // swapped horizontal and vertical noise, would show in the off-diagonal terms.
    const HdMatrix R = LocalRotation(40.0 * kDeg, 116.0 * kDeg);
    HdKalmanFilter kf;
    kf.Predict(R, nullptr);
    Advance(kf, 1000);
    ASSERT_EQ(1, kf.Predict(R, nullptr));
    // Velocity variance 100 is isotropic; S = diag(900, 900, 100) local.
    const double S[3] = {900.0, 900.0, 100.0};
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            // q is element (i, j) of R' S R, the local noise turned into state axes. The velocity
            // variance needs no such step because an isotropic matrix is unchanged by rotation.
            double q = 0.0;
            for (uint32_t k = 0; k < 3; ++k) q += R(k, i) * S[k] * R(k, j);
            const double d = i == j ? 100.0 : 0.0;
            // With an interval of one second each power of time equals 1, so the three blocks show
            // the bare coefficients: a third of q for position, half for position against
            // velocity, the whole for velocity. The cap test, at 30 s, is where the powers matter.
            EXPECT_NEAR(d + q / 3.0, kf.m_P(i, j), 1e-9);
            EXPECT_NEAR(d + q / 2.0, kf.m_P(i, 3 + j), 1e-9);
            EXPECT_NEAR(d + q, kf.m_P(3 + i, 3 + j), 1e-9);
        }
}

// One filter steps 45 s and the other 30 s, and both must end with the same covariance. The last
// check pins the value itself: 100 x 900 + 900 x 810000 / 3 = 243090000, which also tests the
// powers of time that a one-second step can't tell apart.
TEST(RtkKalmanPredict, IntervalIsCappedAtThirtySeconds)
{
    const HdMatrix R = Identity3();
    HdKalmanFilter a, b;
    for (HdKalmanFilter* kf : {&a, &b}) kf->Predict(R, nullptr);
    Advance(a, 45000);
    Advance(b, 30000);
    a.Predict(R, nullptr);
    b.Predict(R, nullptr);
    for (uint32_t i = 0; i < 6; ++i)
        for (uint32_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(b.m_P(i, j), a.m_P(i, j));
    // 30 s: position variance 100 t^2 + 900 t^4 / 3.
    EXPECT_DOUBLE_EQ(100.0 * 900.0 + 900.0 * 810000.0 / 3.0, a.m_P(0, 0));
}

// Without velocity states and position noise, a prediction must hand back the position and its
// variance unchanged, here 4.0 before and after one second.
TEST(RtkKalmanPredict, StaticModeGivesPositionNoNoise)
{
    const double pos[3] = {10.0, -5.0, 3.0};
    auto kf = StaticFilter(pos, 4.0);
    const HdMatrix R = Identity3();
    kf->Predict(R, nullptr);
    Advance(*kf, 1000);
    ASSERT_EQ(1, kf->Predict(R, nullptr));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(4.0, kf->m_P(i, i));
        EXPECT_DOUBLE_EQ(pos[i], kf->m_X[i]);
    }
}

TEST(RtkKalmanPredict, IonosphereNoiseStopsAtLargeVariance)
{
    const double pos[3] = {1000.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdGeometry geom{};
    for (int s = 0; s < HD_SAT_FLAGS; ++s) geom.sinEl[s] = 1.0;
    const float amp[HD_SAT_FLAGS] = {};
    HdBitSet S;
    S.Set(3);
    S.Set(7);
    ASSERT_EQ(2, kf->AddIonoStates(S, geom, amp, 0.0, 45.0, 0.0, 0));
    kf->m_IonoAgeing.Refresh(S);
    for (int s : {3, 7}) kf->SetSatAngles(s, M_PI / 2, 0.0);
    // The index is read after the states have been added, since their place in the state vector
    // depends on which states exist.
    const uint32_t i0 = kf->IonoStart();
    kf->m_P(i0, i0) = 0.2;
    kf->m_P(i0 + 1, i0 + 1) = 0.01;
    const HdMatrix R = Identity3();
    kf->Predict(R, nullptr);
    Advance(*kf, 1000);
    kf->Predict(R, nullptr);
    const double g = std::exp(-1.0 / 600.0);
    // The noise grows with the square of the baseline length. For 1000 m the factor is 1e-6, which
    // makes M about 4.0e-10 after one second.
    const double m = 1000.0 * 1000.0 * 1e-12;
    const double M = 0.02 * 0.02 * m * 600.0 * 0.5 * (1.0 - g * g);
    const double sE = std::sin(M_PI / 2 + 1e-9);
    // The fraction is the squared thin-shell slant factor for a layer 450 km up (6821 - 6371 km).
    // The satellites stand at the zenith, where it is practically 1, so q comes to about 4 M =
    // 1.6e-9.
    const double q = M * 4.0 / (1.0 - (1.0 - sE * sE) * 6371000.0 * 6371000.0 / (6821000.0 * 6821000.0));
    EXPECT_DOUBLE_EQ(g * g * 0.2, kf->m_P(i0, i0));
    EXPECT_NEAR(g * g * 0.01 + q, kf->m_P(i0 + 1, i0 + 1), 1e-18);
}

// Three position states and two ambiguities make five. A slip counts only where that satellite has
// a state in that same slot, so the first two flags leave the count at five, and the flag for
// satellite 4 in slot 0 brings it to four.
TEST(RtkKalmanPredict, SlipFlagRemovesOnlyExistingAmbiguity)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdBitSet S;
    S.Set(4);
    S.Set(9);
    HdVector vals(2, 2);
    vals[0] = 3.0;
    vals[1] = -7.0;
    ASSERT_EQ(2, kf->AddAmbStates(S, vals, nullptr, 10.0, 0));
    kf->m_AmbAgeing[0].Refresh(S);
    const HdMatrix R = Identity3();
    kf->Predict(R, nullptr);
    HdBitSet slips[HD_SLOTS];
    slips[1].Set(4);   // no slot-1 state: nothing happens
    slips[0].Set(20);  // no state at all
    Advance(*kf, 1000);
    kf->Predict(R, slips);
    EXPECT_EQ(5u, kf->StateCount());
    slips[0].Set(4);
    Advance(*kf, 1000);
    kf->Predict(R, slips);
    ASSERT_EQ(4u, kf->StateCount());
    EXPECT_FALSE(kf->m_AmbSet[0].Has(4));
    // Satellite 9 moves down from index 4 to index 3 when the state before it is removed, and has
    // to keep its value of -7.
    EXPECT_DOUBLE_EQ(-7.0, kf->m_X[3]);
}

// The ambiguity is refreshed once and then left alone. Its age goes through 30, 60 and 62 s, which
// brackets the limit of 61 s from both sides.
TEST(RtkKalmanPredict, AmbiguityWithoutUpdatesExpires)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdBitSet S;
    S.Set(4);
    HdVector vals(1, 1);
    vals[0] = 1.0;
    kf->AddAmbStates(S, vals, nullptr, 10.0, 0);
    kf->m_AmbAgeing[0].Refresh(S);
    const HdMatrix R = Identity3();
    kf->Predict(R, nullptr);
    Advance(*kf, 30000);
    kf->Predict(R, nullptr);
    Advance(*kf, 30000);
    kf->Predict(R, nullptr);
    EXPECT_TRUE(kf->m_AmbSet[0].Has(4));  // 60 s: within the 61 s limit
    Advance(*kf, 2000);
    kf->Predict(R, nullptr);
    EXPECT_FALSE(kf->m_AmbSet[0].Has(4));
}

// After a whole reset the filter must behave like a new one: counters and flags are zero, the
// velocity states are gone, and the next Predict returns 0 because it merely starts the count
// again.
TEST(RtkKalmanPredict, WholeResetRestartsTheEpochCount)
{
    const HdMatrix R = Identity3();
    HdKalmanFilter kf;
    kf.Predict(R, nullptr);
    Advance(kf, 1000);
    ASSERT_EQ(1, kf.Predict(R, nullptr));
    kf.m_BaselineInitDone = 1;
    kf.m_FixCount = 4;
    kf.ResetFilter(15);
    EXPECT_EQ(0u, kf.m_EpochCount);
    EXPECT_EQ(0, kf.m_BaselineInitDone);
    EXPECT_EQ(0, kf.m_FixCount);
    EXPECT_EQ(3u, kf.StateCount());
    EXPECT_EQ(0, kf.Predict(R, nullptr));
}

// ---------------------------------------------------------------------------
TEST(RtkKalmanUpdate, CodeBlockMatchesScalarKalmanUpdate)
{
    // Line-of-sight rows along the three axes split the update into three scalar ones. With prior
    // variance 100 and noise variance 1 the gain is 100 / 101, so the observation 1.0 moves its
    // state to 0.990 and leaves a residual of 0.0099.
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 100.0);
    HdBitSet S;
    S.Set(1);
    S.Set(2);
    S.Set(5);
    const double los[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double v[3] = {1.0, -2.0, 0.5};
    HdMatrix Rm(3, 3, 9);
    Rm.SetIdentity();
    HdMeasBlock& blk = *kf->CodeBlock(0, 0);
    blk.Load(kf->m_EpochTime, v, nullptr, nullptr, S, Rm);
    HdBlockInput in;
    in.los = los;
    // On success the result is one more than the number of rows used: 4 for three rows here, 7 for
    // the six rows of the scenario below. This leaves 0 free to mean that nothing was done, as the
    // empty-set test expects.
    ASSERT_EQ(4, kf->UpdateBlock(blk, S, in));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(100.0 / 101.0 * v[i], kf->m_X[i], 1e-12);
        EXPECT_NEAR(100.0 / 101.0, kf->m_P(i, i), 1e-12);
        // Residual after the update: v - x.
        EXPECT_NEAR(v[i] / 101.0, blk.m_v[i], 1e-12);
    }
    ExpectSymmetricPositive(kf->m_P);
}

TEST(RtkKalmanUpdate, EmptySetClearsTheBlock)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdMeasBlock& blk = *kf->CodeBlock(0, 0);
    // A satellite left over from an earlier epoch is planted here. The call has no rows to process
    // but must still remove it, or later users of the block would take it as current.
    blk.m_Satellites.Set(3);
    HdBitSet S;
    HdBlockInput in;
    const double los[1][3] = {{1, 0, 0}};
    in.los = los;
    EXPECT_EQ(0, kf->UpdateBlock(blk, S, in));
    EXPECT_TRUE(blk.m_Satellites.Empty());
}

// ---------------------------------------------------------------------------
// Short static baseline, GPS L1 and L2 code and phase, synthetic satellites
// moving fast enough for the float ambiguities to settle within a minute.
struct DdScenario {
    static constexpr int kSats = 7;  // first one is the reference
    // Satellite numbers start at 1 while the bit sets start at 0, so a satellite is stored at flag
    // - 1. The numbers must stay in ascending order, because rows are filled in this order and a
    // set lists its members from the lowest position up.
    int flag[kSats] = {1, 4, 6, 10, 13, 17, 24};
    double az0[kSats] = {10, 70, 130, 190, 250, 300, 340};
    double el0[kSats] = {70, 40, 28, 55, 32, 62, 25};
    double N[2][kSats];  // undifferenced integers
    double truth[3] = {12.0, -7.0, 4.0};
    // A fixed seed makes the noise the same in each run, and two fresh scenarios that make the
    // same calls draw the same values. The bit-for-bit comparison depends on that.
    uint64_t seed = 12345;

    DdScenario()
    {
        // The integers lie between -9 and 13. In slot 0 the reference has -9 and the second
        // satellite 37 % 23 - 9 = 5, so their double difference is 14.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < kSats; ++i) N[k][i] = (i * 37 + k * 11) % 23 - 9;
    }

    // Approximates a standard normal draw by adding twelve uniform ones: each has variance 1 / 12,
    // so the sum has variance 1. The result can't go beyond 6 in size, so no wild value spoils a
    // test by chance.
    double Gauss()
    {
        double s = 0.0;
        for (int i = 0; i < 12; ++i) {
            // The multiplication is meant to wrap; unsigned 64-bit arithmetic defines it as modulo
            // 2^64, the same on each platform.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // Dropping 11 bits leaves 53, as many as a double holds exactly, and dividing by 2^53
            // puts the value in [0, 1).
            s += static_cast<double>(seed >> 11) / 9007199254740992.0;
        }
        return s - 6.0;
    }

    // Returns the east, north and up parts of the direction to satellite i. Azimuth drifts 0.6
    // degrees per epoch and elevation swings by up to 12 degrees, so the geometry changes quickly;
    // the lowest satellite, at 25 degrees, still stays at 13 or more.
    void Unit(int i, int epoch, double e[3]) const
    {
        const double az = (az0[i] + 0.6 * epoch) * kDeg;
        const double el = (el0[i] + 12.0 * std::sin(epoch * 0.03 + i)) * kDeg;
        e[0] = std::cos(el) * std::sin(az);
        e[1] = std::cos(el) * std::cos(az);
        e[2] = std::sin(el);
    }

    // Loads one block: rows for satellites 1..6 against satellite 0.
    void Load(HdKalmanFilter& kf, HdMeasBlock& blk, HdBitSet& S, double (*los)[3], int epoch,
              int slot, bool phase, int outlierRow = -1)
    {
        // Noise in metres for one satellite's single difference. A double difference takes in two
        // such draws.
        const double sigma = phase ? 0.003 : 0.3;
        const double lam = HdCarrierTable[0].wavelength[slot];
        double sd[kSats];
        for (double& x : sd) x = sigma * Gauss();
        double eRef[3];
        Unit(0, epoch, eRef);
        S.Clear();
        std::vector<double> v;
        // Rows are reduced with the position before the correction m_dX, not with the current m_X.
        // The filter moves m_X with each block it applies, so this has to be read afresh for each
        // load.
        const double pred[3] = {kf.m_X[0] - kf.m_dX[0], kf.m_X[1] - kf.m_dX[1], kf.m_X[2] - kf.m_dX[2]};
        for (int i = 1; i < kSats; ++i) {
            double e[3];
            Unit(i, epoch, e);
            const uint32_t r = static_cast<uint32_t>(v.size());
            double dd = 0.0, apriori = 0.0;
            for (int c = 0; c < 3; ++c) {
                // Moving the rover by b shortens the range to a satellite by e.b. Satellite minus
                // reference therefore gives (eRef - e).b, which fixes the sign of the row.
                los[r][c] = eRef[c] - e[c];
                dd += los[r][c] * truth[c];
                apriori += los[r][c] * pred[c];
            }
            // The ambiguity enters in metres, wavelength times the differenced integer. No
            // predicted ambiguity is subtracted below, so a phase row still holds the whole of it.
            if (phase) dd += lam * (N[slot][i] - N[slot][0]);
            // The reference's noise sd[0] appears in each row, which is what correlates them and
            // fills the off-diagonal elements of R.
            double o = dd + sd[i] - sd[0] - apriori;
            // Row r belongs to satellite r + 1, as the reference has no row. Half a metre is more
            // than 100 times the simulated phase sigma.
            if (static_cast<int>(r) == outlierRow) o += 0.5;
            v.push_back(o);
            S.Set(flag[i] - 1);
        }
        const uint32_t n = static_cast<uint32_t>(v.size());
        // The modelled noise is twice the simulated one, as the engine's
        // variance factors are.
        HdMatrix R(n, n, n * n);
        // Each row carries two noise draws and shares one with the other rows, hence 2 on the
        // diagonal and 1 elsewhere; doubling sigma gives the factor 4. For code this makes 0.72
        // and 0.36 square metres.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) R(i, j) = 4.0 * sigma * sigma * (i == j ? 2.0 : 1.0);
        blk.Load(kf.m_EpochTime, v.data(), nullptr, nullptr, S, R);
    }

    // Looks up the true double-differenced integer for a bit position. The reference and
    // satellites not in the scenario give 1e9, a value that no estimate can match, so a wrong
    // position fails the comparison.
    double DdInteger(int slot, int flagPos) const
    {
        for (int i = 1; i < kSats; ++i)
            if (flag[i] - 1 == flagPos) return N[slot][i] - N[slot][0];
        return 1e9;
    }
};

// Starts the position 1.5, -2 and 1 m off with a sigma of 10 m, and lets 90 one-second epochs pull
// position and float ambiguities in.
TEST(RtkKalmanScenario, FloatSolutionConvergesOnShortStaticBaseline)
{
    DdScenario sc;
    const double start[3] = {sc.truth[0] + 1.5, sc.truth[1] - 2.0, sc.truth[2] + 1.0};
    auto kf = StaticFilter(start, 100.0);
    kf->m_RefSat[0] = static_cast<uint8_t>(sc.flag[0] - 1);
    const HdMatrix Rot = Identity3();
    double los[HD_BLOCK_MAX_SATS][3];
    HdBlockInput in;
    in.los = los;
    for (int epoch = 0; epoch < 90; ++epoch) {
        if (epoch > 0) Advance(*kf, 1000);
        kf->Predict(Rot, nullptr);
        // Code goes before phase, so the position is already tightened from its 10 m sigma when
        // the first phase blocks bring in the ambiguity states.
        for (int slot = 0; slot < 2; ++slot) {
            HdBitSet S;
            HdMeasBlock& c = *kf->CodeBlock(0, slot);
            sc.Load(*kf, c, S, los, epoch, slot, false);
            ASSERT_EQ(7, kf->UpdateBlock(c, S, in)) << "epoch " << epoch;
        }
        for (int slot = 0; slot < 2; ++slot) {
            HdBitSet S;
            HdMeasBlock& p = *kf->PhaseBlock(0, slot);
            sc.Load(*kf, p, S, los, epoch, slot, true);
            ASSERT_EQ(7, kf->UpdateBlock(p, S, in)) << "epoch " << epoch;
        }
        ExpectSymmetricPositive(kf->m_P);
        // A failed ASSERT inside the helper returns from the helper alone. Without this check the
        // loop would go on with a broken covariance and bury the first failure under later ones.
        if (HasFatalFailure()) return;
    }
    // Three position states plus six ambiguities in each of two slots. The reference satellite has
    // no ambiguity state.
    ASSERT_EQ(3u + 12u, kf->StateCount());
    // Close to the truth and consistent with the filter's own covariance.
    for (uint32_t c = 0; c < 3; ++c) {
        // The error is tested twice: against a fixed bound, and against the filter's own sigma, so
        // a solution that is good but claims too much precision fails too.
        const double err = std::fabs(kf->m_X[c] - sc.truth[c]);
        EXPECT_LT(err, 0.01) << c;
        EXPECT_LT(err, 4.0 * std::sqrt(kf->m_P(c, c))) << c;
    }
    for (int slot = 0; slot < 2; ++slot) {
        // States of a slot lie next to each other in ascending satellite order, so i moves on only
        // when a member of the set has been found.
        uint32_t i = kf->AmbStart(slot);
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!kf->m_AmbSet[slot].Has(s)) continue;
            const double err = std::fabs(kf->m_X[i] - sc.DdInteger(slot, s));
            EXPECT_LT(err, 0.05) << "slot " << slot << " sat " << s;
            EXPECT_LT(err, 4.0 * std::sqrt(kf->m_P(i, i))) << "slot " << slot << " sat " << s;
            ++i;
        }
    }
    // Postfit phase residuals of the last epoch are at the noise level.
    HdBlockStats stats[24];
    kf->BlockRms(nullptr, nullptr, stats);
    // A value above zero and a count of six show that the entry was really filled; an upper bound
    // alone would accept an rms of zero.
    EXPECT_GT(stats[12].rms, 0.0);
    EXPECT_LT(stats[12].rms, 0.02);
    EXPECT_EQ(6u, stats[12].residuals.count);
}

// Within one epoch's run of blocks the filter subtracts each block's
// covariance decrement in one pass once the covariance is exactly symmetric;
// that must give the bits of the two-pass update, with a start that is not
// symmetric (the first block of a run takes it as it comes), ambiguity
// states added part way through, and an outlier isolated.
TEST(RtkKalmanScenario, BlockRunUpdatesAreTheTwoPassUpdatesBitForBit)
{
    // Two scenarios with equal seeds feed two filters, each loaded from its own filter's state.
    // The inputs thus stay identical only as long as the states do, and the first differing bit is
    // caught at the block that caused it.
    DdScenario scA, scB;
    const double start[3] = {scA.truth[0] + 1.5, scA.truth[1] - 2.0, scA.truth[2] + 1.0};
    auto a = StaticFilter(start, 100.0);
    auto b = StaticFilter(start, 100.0);
    for (auto* kf : {a.get(), b.get()}) {
        kf->m_RefSat[0] = static_cast<uint8_t>(scA.flag[0] - 1);
        kf->m_P(0, 1) = 0.25;
        kf->m_P(1, 0) = 0.25 + 1e-12;  // not quite symmetric
    }
    const HdMatrix Rot = Identity3();
    double los[HD_BLOCK_MAX_SATS][3];
    HdBlockInput in;
    in.los = los;
    for (int epoch = 0; epoch < 25; ++epoch) {
        for (auto* kf : {a.get(), b.get()}) {
            if (epoch > 0) Advance(*kf, 1000);
            kf->Predict(Rot, nullptr);
        }
        // The run is opened after Predict, and symmetry is declared unknown, because the
        // covariance has been changed outside the run. Filter a never sets the flag and serves as
        // the reference.
        b->m_BlockRun = true;
        b->m_SymmetricP = false;
        for (int phase = 0; phase < 2; ++phase)
            for (int slot = 0; slot < 2; ++slot) {
                // Row 3 of the second phase block gets the outlier at epoch 20, by which time the
                // ambiguities have long been in the state. The equal return values then also show
                // that both filters isolate it alike.
                const int outlier = phase && epoch == 20 && slot == 1 ? 3 : -1;
                HdBitSet SA, SB;
                HdMeasBlock& ba = phase ? *a->PhaseBlock(0, slot) : *a->CodeBlock(0, slot);
                HdMeasBlock& bb = phase ? *b->PhaseBlock(0, slot) : *b->CodeBlock(0, slot);
                scA.Load(*a, ba, SA, los, epoch, slot, phase != 0, outlier);
                const int ra = a->UpdateBlock(ba, SA, in);
                scB.Load(*b, bb, SB, los, epoch, slot, phase != 0, outlier);
                ASSERT_EQ(ra, b->UpdateBlock(bb, SB, in)) << epoch;
                ASSERT_EQ(a->StateCount(), b->StateCount());
                const uint32_t n = a->StateCount();
                // A byte comparison is stricter than ==, since it tells 0.0 from -0.0. It relies
                // on the matrix being stored as n x n doubles without gaps.
                ASSERT_EQ(std::memcmp(a->m_P.Data(), b->m_P.Data(), n * n * sizeof(double)), 0)
                    << "epoch " << epoch << " phase " << phase << " slot " << slot;
                ASSERT_EQ(std::memcmp(a->m_X.Data(), b->m_X.Data(), n * sizeof(double)), 0) << epoch;
            }
        // The flag has to be set by the end of the run; otherwise the shorter update would not
        // have been open to filter b and the comparison would say little.
        EXPECT_TRUE(b->m_SymmetricP);
        b->m_BlockRun = false;
        b->m_SymmetricP = false;
    }
}

// Starts at the true position with a sigma of 1 cm and uses phase alone, so after eleven good
// epochs an error of 0.5 m in one row stands out clearly.
TEST(RtkKalmanScenario, PhaseOutlierIsExcludedAndItsAmbiguityDropped)
{
    DdScenario sc;
    auto kf = StaticFilter(sc.truth, 1e-4);
    kf->m_RefSat[0] = static_cast<uint8_t>(sc.flag[0] - 1);
    const HdMatrix Rot = Identity3();
    double los[HD_BLOCK_MAX_SATS][3];
    HdBlockInput in;
    in.los = los;
    int result = 0;
    for (int epoch = 0; epoch < 12; ++epoch) {
        if (epoch > 0) Advance(*kf, 1000);
        kf->Predict(Rot, nullptr);
        HdBitSet S;
        HdMeasBlock& p = *kf->PhaseBlock(0, 0);
        sc.Load(*kf, p, S, los, epoch, 0, true, epoch == 11 ? 2 : -1);
        result = kf->UpdateBlock(p, S, in);
    }
    const int bad = sc.flag[3] - 1;  // row 2
    // Six rows went in and one was thrown out, so the result is 5 + 1. Row 2 is satellite number
    // 10 at position 9, and its mark in m_SkipRows is found under position + 1.
    EXPECT_EQ(6, result);
    EXPECT_EQ(1, kf->m_SkipRows[0][bad + 1]);
    EXPECT_FALSE(kf->PhaseBlock(0, 0)->m_Satellites.Has(bad));
    ExpectSymmetricPositive(kf->m_P);
    // The ambiguity is checked after the next Predict. By then the state of the excluded satellite
    // is gone, the other five remain, and the skip mark is back to 0.
    Advance(*kf, 1000);
    kf->Predict(Rot, nullptr);
    EXPECT_FALSE(kf->m_AmbSet[0].Has(bad));
    EXPECT_EQ(5, kf->m_AmbSet[0].Count());
    EXPECT_EQ(0, kf->m_SkipRows[0][bad + 1]);
}

// Runs the same three GLONASS phase rows for three receiver types. The first needs no bias state,
// the other two must gain one during the update; for the last the prior value and variance are
// checked as well.
TEST(RtkKalmanScenario, GlonassBiasStateDependsOnBaseReceiverType)
{
    for (EBaseRecvType_t type : {BASE_RECV_VELMARO, BASE_RECV_LEICA, BASE_RECV_TRIMBLE}) {
        const double pos[3] = {0.0, 0.0, 0.0};
        auto kf = StaticFilter(pos, 1.0);
        kf->SetBaseRecvType(type);
        kf->m_RefSat[1] = 40;
        HdBitSet S;
        S.Set(41);
        S.Set(44);
        S.Set(47);
        const double los[3][3] = {{0.3, 0.1, 0.2}, {-0.2, 0.4, 0.1}, {0.1, -0.3, 0.5}};
        const double v[3] = {0.01, -0.02, 0.03};
        HdMatrix Rm(3, 3, 9);
        Rm.SetIdentity();
        Rm *= 1e-4;
        HdMeasBlock& blk = *kf->PhaseBlock(1, 0);
        // One factor per row, in the order of the satellites in S, says how strongly the bias
        // enters that row. The blocks of the other tests pass none.
        const double coef[3] = {1.0, -2.0, 3.0};
        blk.Load(kf->m_EpochTime, v, nullptr, coef, S, Rm);
        HdBlockInput in;
        in.los = los;
        EXPECT_GT(kf->UpdateBlock(blk, S, in), 0);
        EXPECT_EQ(type == BASE_RECV_VELMARO ? 0 : 1, kf->m_HasGloBias) << type;
        if (type == BASE_RECV_TRIMBLE) {
            EXPECT_DOUBLE_EQ(0.005, kf->m_GloBiasPrior[0]);
            EXPECT_DOUBLE_EQ(1e-5, kf->m_GloBiasPrior[1]);
        }
    }
}

// ---------------------------------------------------------------------------
TEST(RtkKalmanOps, SetBaseRecvTypeActsOnlyOnChange)
{
    // The result tells whether a bias state was removed, not whether the type changed: the last
    // change returns 0 as no state was left, yet it still replaces the prior. Setting the same
    // type again leaves an existing state alone.
    HdKalmanFilter kf;
    EXPECT_EQ(0, kf.SetBaseRecvType(BASE_RECV_OTHER));
    ASSERT_EQ(1, kf.AddGloBiasState(0.1, 0.01));
    EXPECT_EQ(0, kf.SetBaseRecvType(BASE_RECV_OTHER));
    EXPECT_EQ(1, kf.m_HasGloBias);
    EXPECT_EQ(1, kf.SetBaseRecvType(BASE_RECV_TRIMBLE));
    EXPECT_EQ(0, kf.m_HasGloBias);
    EXPECT_EQ(0, kf.SetBaseRecvType(BASE_RECV_LEICA));
    EXPECT_DOUBLE_EQ(0.0, kf.m_GloBiasPrior[0]);
    EXPECT_DOUBLE_EQ(0.03 * 0.03, kf.m_GloBiasPrior[1]);
}

TEST(RtkKalmanOps, KnownBaselineLength)
{
    {
        const double pos[3] = {16.9, 0.0, 0.0};
        auto kf = StaticFilter(pos, 0.04);
        ASSERT_TRUE(kf->ApplyKnownBaselineLength());
        // The expected length is the option's default, 16.805 m, and the tolerance of 0.1 m is
        // widened slightly for short baselines. With o = 0.05001 the gain is 0.80, so x moves from
        // 16.9 to about 16.824 and its variance falls from 0.04 to about 0.0080.
        const double tol2 = 0.01 * (1.0 + (0.5 / 16.805) * (0.5 / 16.805));
        const double o = tol2 + 0.04;
        EXPECT_NEAR(16.9 + 0.04 * (16.805 - 16.9) / o, kf->m_X[0], 1e-12);
        EXPECT_NEAR(0.04 - 0.04 * 0.04 / o, kf->m_P(0, 0), 1e-12);
        EXPECT_DOUBLE_EQ(0.04, kf->m_P(1, 1));
        ExpectSymmetricPositive(kf->m_P);
    }
    {
        // A length 13 m away from the expected one, at a sigma of 0.1 mm, contradicts it. The
        // constraint must be refused and leave state and covariance exactly as they were.
        const double pos[3] = {30.0, 0.0, 0.0};
        auto kf = StaticFilter(pos, 1e-8);
        EXPECT_FALSE(kf->ApplyKnownBaselineLength());
        EXPECT_DOUBLE_EQ(30.0, kf->m_X[0]);
        EXPECT_DOUBLE_EQ(1e-8, kf->m_P(0, 0));
    }
    {
        const double pos[3] = {16.9, 0.0, 0.0};
        auto kf = StaticFilter(pos, 0.04);
        // A stated length of 5 mm is too short to serve as a constraint, so the call declines and
        // the position stays put.
        kf->m_Options.knownBaselineLength = 0.005;
        EXPECT_FALSE(kf->ApplyKnownBaselineLength());
        EXPECT_DOUBLE_EQ(16.9, kf->m_X[0]);
    }
}

// Residuals count by absolute size, and only for satellites whose ambiguity is fixed in the slot
// of the given signal. The values follow the order of the members of S, so v[3] belongs to
// satellite 11.
TEST(RtkKalmanOps, StopAndGoNeedsThreeFixedResidualsAboveThreshold)
{
    HdKalmanFilter kf;
    kf.m_Options.staticMode = 1;
    kf.m_Options.stopAndGo = 1;
    HdBitSet S;
    for (int s : {2, 5, 8, 11}) {
        S.Set(s);
        kf.m_FixedSet[0].Set(s);
    }
    kf.m_FixedSet[0].Reset(11);
    HdVector v(4, 4);
    v[0] = 0.2; v[1] = -0.2; v[2] = 0.05; v[3] = 0.3;  // sat 11 not fixed
    // The flag starts as set to show that a call without a detection clears it. Just two residuals
    // count here: 0.05 is too small, and 0.3 belongs to the satellite that isn't fixed.
    kf.m_StopAndGoMoving = 1;
    EXPECT_EQ(0, kf.DetectStopAndGo(HD_GPS_L1, S, v));
    EXPECT_EQ(0, kf.m_StopAndGoMoving);
    EXPECT_EQ(1, kf.m_Options.staticMode);
    v[2] = -0.1;
    EXPECT_EQ(0, kf.DetectStopAndGo(HD_GPS_L2, S, v));  // slot-1 set is empty
    // With -0.1 now counting there are three, so motion is reported and static mode is switched
    // off.
    EXPECT_EQ(1, kf.DetectStopAndGo(HD_GPS_L1, S, v));
    EXPECT_EQ(0, kf.m_Options.staticMode);
    // Reading the flag also clears it, so one detection is handed out once.
    EXPECT_EQ(1, kf.TakeStopAndGoMoving());
    EXPECT_EQ(0, kf.TakeStopAndGoMoving());
}

// Satellites come out by rising elevation, not by number: 9 at 10 degrees before 3 at 30. The one
// at 50 degrees is over the limit and left out.
TEST(RtkKalmanOps, LowElevationSatsSortedAscending)
{
    HdKalmanFilter kf;
    HdBitSet S;
    const int sats[3] = {3, 9, 15};
    const double el[3] = {30, 10, 50};
    for (int i = 0; i < 3; ++i) {
        S.Set(sats[i]);
        kf.SetSatAngles(sats[i], el[i] * kDeg, 0.0);
    }
    // Room for each possible member, as all satellites of a set could be low.
    int out[HD_SAT_FLAGS];
    ASSERT_EQ(2, kf.LowElevationSats(S, out));
    EXPECT_EQ(9, out[0]);
    EXPECT_EQ(3, out[1]);
}

TEST(RtkKalmanOps, ElevationWeightTable)
{
    HdKalmanFilter kf;
    kf.SetSatAngles(4, 30.0 * kDeg, 0.0);
    // The small offset keeps 1 / sin finite on the horizon. It also explains the last table row,
    // where a satellite without an angle gets 1 / 1e-9 = 1e9.
    const double s = std::sin(30.0 * kDeg + 1e-9);
    // At 30 degrees the weight is 2. Ring mode takes the square root, 1.41, for phase but not for
    // code; type 22 gets a neutral 1; a satellite number out of range is treated as if at 45
    // degrees.
    struct Case { int type; int sat; int ring; double want; } cases[] = {
        {HD_GPS_P1, 4, 0, 1.0 / s},
        {HD_GPS_L1, 4, 0, 1.0 / s},
        {HD_GPS_L1, 4, 1, std::sqrt(1.0 / s)},
        {HD_GPS_P1, 4, 1, 1.0 / s},
        {22, 4, 0, 1.0},
        {HD_GPS_P1, 300, 0, 1.0 / 0.7071067811865476},
        {HD_GPS_P1, 7, 0, 1e9},  // never given an angle
    };
    for (const Case& c : cases) {
        kf.m_BaseRingMode = c.ring;
        // The tolerance is relative to the expected value, because the weights run from 1 to 1e9.
        EXPECT_NEAR(c.want, kf.ElevationWeight(c.type, c.sat), 1e-9 * c.want) << c.type << " " << c.sat;
    }
}

TEST(RtkKalmanOps, BlockNoiseScaleTable)
{
    HdKalmanFilter kf;
    // The scale is a base for the level, plus a step times 4, 2.5, 1 or 0 as n goes from 5 or
    // fewer to 8, plus a part that grows with a. Level 3 with n = 6 and a = 1 gives 1.5 + 0.75 +
    // 0.4 = 2.65.
    struct Case { int level; int relaxed; int n; double a; double want; } cases[] = {
        {3, 0, 5, 0.0, 1.5 + 0.3 * 4.0},
        {3, 0, 6, 1.0, 1.5 + 0.3 * 2.5 + 0.4},
        {3, 0, 7, 0.0, 1.5 + 0.3 * 1.0},
        {3, 0, 8, 0.0, 1.5},
        {0, 0, 4, 2.0, 0.25 + 0.05 * 4.0 + 0.2},
        {1, 0, 7, 1.0, 0.5 + 0.1 + 0.2},
        {2, 1, 8, 1.0, 1.0 + 0.3 + 0.5},
        {4, 0, 6, 0.0, 2.0 + 0.4 * 2.5},
    };
    for (const Case& c : cases) {
        kf.m_Options.reliabilityLevel = c.level;
        kf.m_Options.relaxedMode = static_cast<uint8_t>(c.relaxed);
        EXPECT_NEAR(c.want, kf.BlockNoiseScale(c.n, c.a), 1e-12) << c.level << " " << c.n;
    }
}

TEST(RtkKalmanOps, BlocksByTypeAndSystem)
{
    HdKalmanFilter kf;
    // System 1 has no third signal, so both lookups return null there, and callers that loop over
    // systems and slots have to check for it.
    EXPECT_EQ(nullptr, kf.PhaseBlock(1, 2));
    EXPECT_EQ(nullptr, kf.CodeBlock(1, 2));
    EXPECT_EQ(HD_GAL_E5A_PHASE, kf.PhaseBlock(2, 1)->m_Type);
    EXPECT_EQ(HD_BD2_P3, kf.CodeBlock(3, 2)->m_Type);
    EXPECT_EQ(HD_BD2_L3, kf.BlockByType(15)->m_Type);
    EXPECT_EQ(nullptr, kf.BlockByType(16));
    // This numbering isn't the one the block lookups use: Galileo is 1 here but 2 for PhaseBlock,
    // and its second phase signal is slot 2 here but 1 there. The two must not be mixed.
    EXPECT_EQ(1, HdKalmanFilter::TypeSystemAlt(HD_GAL_E1_CODE));
    EXPECT_EQ(3, HdKalmanFilter::TypeSystemAlt(HD_BD2_L2));
    EXPECT_EQ(2, HdKalmanFilter::TypeSlotAlt(HD_GAL_E5A_PHASE));

    kf.PhaseBlock(0, 0)->m_Satellites.Set(3);
    kf.PhaseBlock(3, 0)->m_Satellites.Set(170);
    kf.PhaseBlock(0, 1)->m_Satellites.Set(5);
    // Switching off phase for system 3 in slot 0 takes satellite 170 out of both results, though
    // its block still lists it. Satellites 3 and 5 remain.
    kf.m_Options.phaseEnabled[3][0] = 0;
    HdBitSet out;
    kf.PhaseSatellites(out, 0);
    EXPECT_TRUE(out.Has(3));
    EXPECT_FALSE(out.Has(170));
    kf.AllPhaseSatellites(out);
    EXPECT_EQ(2, out.Count());
}

// ---------------------------------------------------------------------------
TEST(RtkAmbiguity, RatioThresholdKnownValues)
{
    HdKalmanFilter kf;  // zero baseline, no site: night-time factor 0
    // Age moves the threshold in a straight line between two table rows, from 4.0 at zero to 3.5
    // at 300000; halfway it is 3.75. Few ambiguities raise it: n = 2 adds (5 - 2) / 2 = 1.5.
    struct Case { int n; double age; double want; } cases[] = {
        {2, 0.0, 4.0 + 1.5},               // short-baseline row, plus (5 - n) / 2
        {2, 300000.0, 3.5 + 1.5},          // relaxed fully toward the long-baseline row
        {2, 150000.0, 3.75 + 1.5},
        {11, 0.0, 0.3 + 0.5 + 1.0},        // v = 5, nothing added
        {20, 0.0, 0.3 + 0.5 + 1.0},        // v clamped at 5
    };
    for (const Case& c : cases) EXPECT_NEAR(c.want, kf.RatioThreshold(c.n, c.age), 1e-9) << c.n << " " << c.age;
    // Row 9 at v = 2: 0.5 - 0.625 x 2 + 0.125 x 4, plus (6 - 2) / 2 + 1.
    EXPECT_NEAR(2.75, kf.RatioThresholdRow(9, 2), 1e-12);
}

TEST(RtkAmbiguity, FixFloatCompatibility)
{
    const double pos[3] = {5.0, 5.0, 5.0};
    // A sigma of 0.05 m would give a limit of only 0.25 m at 5 sigma, yet 0.4 m has to pass. A
    // floor between 0.4 and 0.6 m therefore applies, and the 5 sigma rule takes over when the
    // sigma is larger. A result of 1 means incompatible.
    auto kf = StaticFilter(pos, 0.05 * 0.05);
    HdVector x(3, 3);
    // The size of the displacement counts: -0.6 m fails as +0.6 m does.
    struct Case { double dx; int fails; } cases[] = {{0.6, 1}, {-0.6, 1}, {0.4, 0}, {-0.4, 0}};
    for (const Case& c : cases) {
        x[0] = 5.0 + c.dx; x[1] = 5.0; x[2] = 5.0;
        EXPECT_EQ(c.fails, kf->CheckFixFloatCompatible(x)) << c.dx;
    }
    kf->m_P(1, 1) = 0.2 * 0.2;  // limit 5 sigma = 1 m
    x[0] = 5.0; x[1] = 5.9;
    EXPECT_EQ(0, kf->CheckFixFloatCompatible(x));
    x[1] = 6.1;
    EXPECT_EQ(1, kf->CheckFixFloatCompatible(x));
}

// Two separate reasons to do nothing are tested in turn: resolution switched off, and just three
// satellites left in the block. In both cases the states must keep their exact values and no
// ambiguity may be marked as fixed.
TEST(RtkAmbiguity, OffStateOrTooFewSatellitesChangesNothing)
{
    DdScenario sc;
    auto kf = StaticFilter(sc.truth, 0.01);
    kf->m_RefSat[0] = static_cast<uint8_t>(sc.flag[0] - 1);
    const HdMatrix Rot = Identity3();
    double los[HD_BLOCK_MAX_SATS][3];
    HdBlockInput in;
    in.los = los;
    kf->Predict(Rot, nullptr);
    HdBitSet S;
    HdMeasBlock& p = *kf->PhaseBlock(0, 0);
    sc.Load(*kf, p, S, los, 0, 0, true);
    ASSERT_EQ(7, kf->UpdateBlock(p, S, in));
    kf->m_StrongSats[0] = S;
    kf->m_Options.arState = 0;
    const HdVector x0(kf->m_X);
    double ratio = 0, smooth = 0, thr = 0;
    EXPECT_EQ(0, kf->ResolveAmbiguities(Rot, &ratio, &smooth, &thr));
    kf->m_Options.arState = 1;
    kf->m_Options.staticMode = 0;
    // Only the block's satellite list is cut down; the six ambiguity states stay in the filter.
    // The count that matters is thus that of satellites observed now, not of states held.
    p.m_Satellites.Clear();
    p.m_Satellites.Set(S.NthMember(0));
    p.m_Satellites.Set(S.NthMember(1));
    p.m_Satellites.Set(S.NthMember(2));
    EXPECT_EQ(0, kf->ResolveAmbiguities(Rot, &ratio, &smooth, &thr));
    for (uint32_t i = 0; i < x0.Length(); ++i) EXPECT_EQ(x0[i], kf->m_X[i]);
    EXPECT_TRUE(kf->m_FixedSet[0].Empty());
}

// Runs the double-difference scenario with ambiguity resolution each epoch
// until the first fix; returns its epoch or -1.
int RunUntilFixed(HdKalmanFilter& kf, DdScenario& sc, int epochs, double* lastRatio)
{
    const HdMatrix Rot = Identity3();
    double los[HD_BLOCK_MAX_SATS][3];
    HdBlockInput in;
    in.los = los;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        if (epoch > 0) Advance(kf, 1000);
        kf.Predict(Rot, nullptr);
        for (int i = 1; i < DdScenario::kSats; ++i) {
            double e[3];
            sc.Unit(i, epoch, e);
            // Elevations are renewed each epoch, as the satellites move, and before the fix
            // attempt, which tests low satellites by leaving them out. The reference has no
            // ambiguity of its own and is skipped.
            kf.SetSatAngles(sc.flag[i] - 1, std::asin(e[2]), 0.0);
        }
        for (int slot = 0; slot < 2; ++slot) {
            HdBitSet S;
            HdMeasBlock& c = *kf.CodeBlock(0, slot);
            sc.Load(kf, c, S, los, epoch, slot, false);
            // EXPECT is used throughout because ASSERT returns without a value and doesn't compile
            // in a function that returns int.
            EXPECT_GT(kf.UpdateBlock(c, S, in), 0);
        }
        for (int slot = 0; slot < 2; ++slot) {
            HdBitSet S;
            HdMeasBlock& p = *kf.PhaseBlock(0, slot);
            sc.Load(kf, p, S, los, epoch, slot, true);
            EXPECT_GT(kf.UpdateBlock(p, S, in), 0);
            // The filter doesn't fill this set during the update, so the caller names the
            // satellites strong enough to be fixed.
            kf.m_StrongSats[slot] = S;
        }
        double ratio = 0, smooth = 0, thr = 0;
        const int r = kf.ResolveAmbiguities(Rot, &ratio, &smooth, &thr);
        EXPECT_GE(r, 0);
        *lastRatio = ratio;
        // A result of 0 means no fix yet, and the loop goes on. The ratio has been stored before
        // this point, so the caller can report it for either outcome.
        if (r == 1) return epoch;
    }
    return -1;
}

TEST(RtkAmbiguity, ShortBaselineIntegersAreFixedAndVerified)
{
    DdScenario sc;
    const double start[3] = {sc.truth[0] + 1.5, sc.truth[1] - 2.0, sc.truth[2] + 1.0};
    auto kf = StaticFilter(start, 100.0);
    kf->m_RefSat[0] = static_cast<uint8_t>(sc.flag[0] - 1);
    const HdMatrix Rot = Identity3();
    double lastRatio = 0.0;
    const int fixedAt = RunUntilFixed(*kf, sc, 90, &lastRatio);
    ASSERT_GE(fixedAt, 0) << "no fix, last ratio " << lastRatio;
    EXPECT_GE(fixedAt, 9);  // the consistency count of the fix history must build up first
    for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(sc.truth[c], kf->m_X[c], 0.005) << c;
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(6, kf->m_FixedSet[slot].Count());
        uint32_t i = kf->AmbStart(slot);
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!kf->m_AmbSet[slot].Has(s)) continue;
            // Exact comparison is intended: fixing writes the integer itself into the state and
            // sets its variance to zero.
            EXPECT_EQ(sc.DdInteger(slot, s), kf->m_X[i]) << slot << " " << s;
            EXPECT_EQ(0.0, kf->m_P(i, i));
            ++i;
        }
    }
    // Fixed ambiguities are no longer candidates: the next epoch searches nothing.
    Advance(*kf, 1000);
    kf->Predict(Rot, nullptr);
    double ratio = 0, smooth = 0, thr = 0;
    // A result of 0 here doesn't undo the fix; the six satellites have to remain in the fixed set.
    EXPECT_EQ(0, kf->ResolveAmbiguities(Rot, &ratio, &smooth, &thr));
    EXPECT_EQ(6, kf->m_FixedSet[0].Count());
}

TEST(RtkAmbiguity, WideLaneTransformAndBack)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdBitSet S;
    S.Set(3);
    S.Set(40);  // GLONASS: never combined
    HdVector v0(2, 2), v1(2, 2);
    v0[0] = 10.0; v0[1] = 4.0;
    v1[0] = 7.5;  v1[1] = 1.0;
    // The number after the values is a standard deviation, so 2.0 gives these states a variance of
    // 4.
    kf->AddAmbStates(S, v0, nullptr, 2.0, 0);
    kf->AddAmbStates(S, v1, nullptr, 1.0, 1);
    for (int k = 0; k < 2; ++k) {
        kf->PhaseBlock(0, k)->m_Satellites.Set(3);
        kf->PhaseBlock(1, k)->m_Satellites.Set(40);
    }
    // States of slot 1 follow those of slot 0, and within a slot GPS satellite 3 comes before
    // GLONASS 40. Hence i1 + 1 is the GLONASS state that must stay as it is.
    const uint32_t i0 = kf->AmbStart(0), i1 = kf->AmbStart(1);
    kf->m_P(i1, i1) = 3.0;
    kf->m_P(i0, i1) = kf->m_P(i1, i0) = 1.0;
    kf->m_P(0, i0) = kf->m_P(i0, 0) = 0.5;
    kf->m_P(0, i1) = kf->m_P(i1, 0) = 0.2;
    HdVector x(kf->m_X);
    HdMatrix P(kf->m_P);
    // Slot 1 becomes slot 0 minus slot 1: 10 - 7.5 = 2.5. Its variance is 4 + 3 - 2 x 1 = 5, and
    // its covariance with the first position state is 0.5 - 0.2 = 0.3.
    ASSERT_EQ(1, kf->ToWideLane(x, P, 1));
    EXPECT_DOUBLE_EQ(2.5, x[i1]);
    EXPECT_DOUBLE_EQ(1.0, x[i1 + 1]);  // GLONASS state untouched
    EXPECT_DOUBLE_EQ(5.0, P(i1, i1));
    EXPECT_DOUBLE_EQ(0.3, P(0, i1));
    EXPECT_DOUBLE_EQ(0.3, P(i1, 0));
    EXPECT_DOUBLE_EQ(3.0, P(i0, i1));  // 4 - 1
    // The same subtraction undoes itself: 10 - 2.5 gives 7.5 again.
    kf->ToWideLane(x, P, 0);
    EXPECT_DOUBLE_EQ(7.5, x[i1]);
    kf->m_Options.relaxedMode = 1;
    // In relaxed mode no wide lane is formed; the result is 0 and the caller's copies are left
    // alone.
    EXPECT_EQ(0, kf->ToWideLane(x, P, 1));
    EXPECT_DOUBLE_EQ(7.5, x[i1]);
}

TEST(RtkAmbiguity, LeaveOneOutRejectsLargePositionShift)
{
    HdKalmanFilter kf;
    HdArRecord rec;
    rec.n = 2;
    rec.slot[0] = rec.slot[1] = 0;
    rec.sat[0] = 3;
    rec.sat[1] = 5;
    rec.Qa.SetSize(2, 2);
    rec.Qa.SetIdentity();
    rec.Qa *= 0.01;
    rec.a.SetSize(2);
    rec.fixed.SetSize(2);
    rec.a[0] = 4.9; rec.fixed[0] = 5.0;
    rec.a[1] = 2.8; rec.fixed[1] = 3.0;
    rec.Qpa.SetSize(3, 2);
    rec.Qpa.Clear();
    rec.Qpa.SetSize(3, 2);
    HdBitSet cand[HD_SLOTS];
    cand[0].Set(3);
    cand[0].Set(5);
    kf.SetSatAngles(5, 60.0 * kDeg, 0.0);  // never left out
    struct Case { double elev3; double q; bool ok; } cases[] = {
        {30.0, 0.008, false},  // shift 0.16 m without satellite 4
        {30.0, 0.007, true},   // 0.14 m
        {50.0, 0.008, true},   // above 45 degrees: not tested
    };
    for (const Case& c : cases) {
        kf.SetSatAngles(3, c.elev3 * kDeg, 0.0);
        // Without the satellite at position 3 only the second ambiguity moves the position, by Qpa
        // / Qa times (fixed - float): 0.008 / 0.01 x 0.2 = 0.16 m. The limit lies between this and
        // the 0.14 m of the next case.
        rec.Qpa(0, 1) = c.q;
        EXPECT_EQ(c.ok, kf.VerifyFixLeaveOneOut(rec, cand)) << c.elev3 << " " << c.q;
    }
}

// The leave-one-out check takes each satellite's kept part of Qa through
// the inverse of the whole; it must decide as inverting the kept part does,
// on correlated covariances like a float filter's, with passing and failing
// satellites, and on a Qa that does not invert (then it checks the direct
// way).
TEST(RtkAmbiguity, LeaveOneOutDecidesAsInvertingWhatIsKept)
{
    HdKalmanFilter kf;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto uniform = [&seed]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    int passed = 0, failed = 0;
    struct Case { uint32_t sats; double corr; double spread; bool singular; } cases[] = {
        {4, 0.2, 0.05, false}, {8, 0.9, 0.1, false}, {12, 0.99, 0.2, false}, {20, 0.5, 0.4, false},
        {21, 0.95, 1.0, false}, {12, 0.5, 0.1, true},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 40; ++round) {
            HdArRecord rec;
            HdBitSet cand[HD_SLOTS];
            uint32_t n = 0;
            for (uint32_t s = 1; s <= c.sats; ++s) {
                // Elevations between 10 and 70 degrees give a mix of satellites that are left out
                // in turn and satellites that are high enough to be spared.
                kf.SetSatAngles(static_cast<int>(s), (10.0 + 60.0 * uniform()) * kDeg, 0.0);
                // Each satellite has an ambiguity in slot 0 and, with a chance of 70 percent each,
                // in slots 1 and 2. The bound keeps a record at 63 entries, which 21 satellites
                // with three signals would just reach.
                for (int k = 0; k < 3 && n < 63; ++k) {
                    if (k > 0 && uniform() < 0.3) continue;
                    rec.slot[n] = static_cast<uint8_t>(k);
                    rec.sat[n] = static_cast<uint8_t>(s);
                    cand[k].Set(static_cast<int>(s));
                    ++n;
                }
            }
            rec.n = n;
            // Qa = L L' with rows of L drawn around a shared direction: the
            // larger corr, the closer to singular.
            HdMatrix L(n, n, n * n);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = 0; j < n; ++j)
                    L(i, j) = (j == 0 ? c.corr : 0.0) + (1.0 - c.corr) * (uniform() - 0.5) + (i == j ? 0.05 : 0.0);
            rec.Qa.SetSize(n, n);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = 0; j < n; ++j) {
                    double t = 0.0;
                    for (uint32_t q = 0; q < n; ++q) t += L(i, q) * L(j, q);
                    rec.Qa(i, j) = 0.01 * t;
                }
            // Copying row and column 0 over row and column 1 makes two ambiguities identical. Qa
            // stays symmetric but loses rank, which forces the direct way of checking.
            if (c.singular)
                for (uint32_t j = 0; j < n; ++j) rec.Qa(1, j) = rec.Qa(0, j), rec.Qa(j, 1) = rec.Qa(j, 0);
            rec.Qpa.SetSize(3, n);
            for (uint32_t i = 0; i < 3; ++i)
                for (uint32_t j = 0; j < n; ++j) rec.Qpa(i, j) = 0.002 * (uniform() - 0.5);
            rec.a.SetSize(n);
            rec.fixed.SetSize(n);
            for (uint32_t i = 0; i < n; ++i) {
                rec.fixed[i] = std::floor(10.0 * uniform());
                // The float value lies within half of spread from its integer, so a larger spread
                // makes larger position shifts and more rejections.
                rec.a[i] = rec.fixed[i] + c.spread * (uniform() - 0.5);
            }
            for (double& d : rec.dpos) d = 0.05 * (uniform() - 0.5);
            const bool direct = kf.VerifyFixLeaveOneOutDirect(rec, cand);
            EXPECT_EQ(direct, kf.VerifyFixLeaveOneOut(rec, cand)) << c.sats << " satellites, round " << round;
            (direct ? passed : failed) += 1;
        }
    }
    // Agreement means little if one answer dominates, so of the 240 rounds more than 20 must pass
    // and more than 20 must fail.
    EXPECT_GT(passed, 20);
    EXPECT_GT(failed, 20);
}

TEST(RtkAmbiguity, GlonassAmbiguitiesToIntegerFormAndBack)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdBitSet S;
    S.Set(2);   // GPS: unchanged
    S.Set(42);  // GLONASS
    HdVector v(2, 2);
    v[0] = 3.0;
    v[1] = 10.0;
    kf->AddAmbStates(S, v, nullptr, 2.0, 0);
    // GPS satellite 2 takes the first state of the slot, so the GLONASS one follows it.
    const uint32_t ig = kf->AmbStart(0) + 1;
    kf->m_P(0, ig) = kf->m_P(ig, 0) = 0.4;
    kf->m_GloSdRef[0].refSat = 40;
    kf->m_GloSdRef[0].filter.value = 2.0;
    kf->m_SatWavelength[40][0] = 0.1875;
    kf->m_SatWavelength[42][0] = 0.19;
    HdVector x(kf->m_X);
    HdMatrix P(kf->m_P);
    // Without a valid reference record the wavelength difference can't be corrected for, so the
    // call refuses.
    EXPECT_FALSE(kf->ScaleGloAmbiguities(x, P, 1));  // reference record not valid
    kf->m_GloSdRef[0].valid = 1;
    ASSERT_TRUE(kf->ScaleGloAmbiguities(x, P, 1));
    // The GLONASS state is in metres. The two satellites differ in wavelength by 0.19 - 0.1875 =
    // 0.0025 m, which times the reference value of 2 cycles is 0.005 m; that is taken off before
    // dividing by 0.19, giving about 52.605 cycles. The variance is divided by the wavelength
    // squared, covariances by the wavelength.
    EXPECT_NEAR((10.0 - 0.0025 * 2.0) / 0.19, x[ig], 1e-12);
    EXPECT_DOUBLE_EQ(3.0, x[ig - 1]);
    EXPECT_NEAR(4.0 / (0.19 * 0.19), P(ig, ig), 1e-9);
    EXPECT_NEAR(0.4 / 0.19, P(0, ig), 1e-12);
    EXPECT_NEAR(0.4 / 0.19, P(ig, 0), 1e-12);
    ASSERT_TRUE(kf->ScaleGloAmbiguities(x, P, 0));
    EXPECT_NEAR(10.0, x[ig], 1e-12);
    EXPECT_NEAR(4.0, P(ig, ig), 1e-12);
    EXPECT_NEAR(0.4, P(0, ig), 1e-12);
}

TEST(RtkAmbiguity, GpsSlot1AmbiguitiesDoubledAndHalved)
{
    const double pos[3] = {0.0, 0.0, 0.0};
    auto kf = StaticFilter(pos, 1.0);
    HdBitSet S;
    S.Set(6);
    S.Set(80);  // Galileo: unchanged
    HdVector v(2, 2);
    v[0] = 3.5;
    v[1] = 1.5;
    kf->AddAmbStates(S, v, nullptr, 1.0, 1);
    const uint32_t i = kf->AmbStart(1);
    kf->m_P(1, i) = kf->m_P(i, 1) = 0.25;
    HdVector x(kf->m_X);
    HdMatrix P(kf->m_P);
    // Doubling turns a half-integer such as 3.5 into the integer 7. The variance grows by 4 and
    // covariances by 2, while the Galileo state in the same slot keeps its values.
    ASSERT_TRUE(kf->ScaleGpsSlot1Ambiguities(x, P, true));
    EXPECT_DOUBLE_EQ(7.0, x[i]);
    EXPECT_DOUBLE_EQ(1.5, x[i + 1]);
    EXPECT_DOUBLE_EQ(4.0, P(i, i));
    EXPECT_DOUBLE_EQ(0.5, P(1, i));
    EXPECT_DOUBLE_EQ(1.0, P(i + 1, i + 1));
    ASSERT_TRUE(kf->ScaleGpsSlot1Ambiguities(x, P, false));
    EXPECT_DOUBLE_EQ(3.5, x[i]);
    EXPECT_DOUBLE_EQ(1.0, P(i, i));
    EXPECT_DOUBLE_EQ(0.25, P(i, 1));
}

TEST(RtkAmbiguity, KnownBaselineLengthChoosesTheCandidate)
{
    DdScenario sc;
    // The true length is the square root of 144 + 49 + 16, about 14.457 m. The second pass states
    // a length one metre too long.
    const double L = std::sqrt(sc.truth[0] * sc.truth[0] + sc.truth[1] * sc.truth[1] + sc.truth[2] * sc.truth[2]);
    const double start[3] = {sc.truth[0] + 1.5, sc.truth[1] - 2.0, sc.truth[2] + 1.0};
    for (double offset : {0.0, 1.0}) {
        auto kf = StaticFilter(start, 100.0);
        kf->m_RefSat[0] = static_cast<uint8_t>(sc.flag[0] - 1);
        kf->m_Options.knownBaselineMode = 1;
        kf->m_Options.knownBaselineLength = L + offset;
        kf->m_Options.knownBaselineMaxAngle = 90;
        // A fresh scenario restarts the noise, so both passes see the same draws and differ only
        // in the stated length.
        DdScenario run;
        double lastRatio = 0.0;
        const int fixedAt = RunUntilFixed(*kf, run, 40, &lastRatio);
        if (offset == 0.0) {
            ASSERT_GE(fixedAt, 0) << "no fix, last ratio " << lastRatio;
            for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(sc.truth[c], kf->m_X[c], 0.005) << c;
        } else {
            // No candidate has the stated length: the ratio is 1, nothing is fixed.
            EXPECT_EQ(-1, fixedAt);
            EXPECT_DOUBLE_EQ(1.0, lastRatio);
            EXPECT_TRUE(kf->m_FixedSet[0].Empty());
        }
    }
}

}  // namespace
