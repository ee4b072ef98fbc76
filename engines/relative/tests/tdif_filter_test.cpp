/*
 * Exercises a Kalman filter with position in states 0 to 2 and velocity in states 3 to 5, along
 * with its satellite book and residual test table. Tests that need position correlated with
 * velocity call Init, set the process noise and call Predict twice, because the first call only
 * stores a time, and then run Update. Update takes a measurement set and a book that name the
 * satellites in the same row order, and it removes an excluded row from both. Expected values are
 * worked out by hand from small diagonal covariances, so a changed filter constant shows up as a
 * failed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engines/relative/tdif/TdifEKFilter.h"

namespace {

HdMatrix Diag3(double a, double b, double c)
{
    // Only the diagonal is written below, so Clear has to come first to give the other six
    // elements a defined zero.
    HdMatrix m(3, 3, 9);
    m.Clear();
    m(0, 0) = a;
    m(1, 1) = b;
    m(2, 2) = c;
    return m;
}

// Filter at position (1, 2, 3), velocity (1, 0, 0).
void InitFilter(CTDIFEKFilter& f, double posVar, double velVar)
{
    const double pos[3] = {1.0, 2.0, 3.0};
    const double vel[3] = {1.0, 0.0, 0.0};
    f.Init(pos, Diag3(posVar, posVar, posVar), vel, Diag3(velVar, velVar, velVar));
}

// Measurement set of n rows; each row picks one state column.
struct Meas {
    HdMatrix H{0, 6, 6 * TDIF_MAX_MEAS};
    HdMatrix R{0, 0, TDIF_MAX_MEAS * TDIF_MAX_MEAS};
    HdVector z{0, TDIF_MAX_MEAS};

    Meas(const std::vector<uint32_t>& cols, const std::vector<double>& values, double var = 1.0)
    {
        const uint32_t n = static_cast<uint32_t>(cols.size());
        H.SetSize(n, 6);
        H.Clear();
        R.SetSize(n, n);
        R.Clear();
        z.SetSize(n);
        for (uint32_t i = 0; i < n; ++i) {
            H(i, cols[i]) = 1.0;
            R(i, i) = var;
            z[i] = values[i];
        }
    }
};

// Satellite numbers start at 1 while the state arrays start at 0, hence the index of satellite
// minus 1. The 7 is just a nonzero marker that makes a later clearing visible. List place i
// belongs to row i of the measurement set.
StTdifSatBook_t BookWithCodeList(uint32_t n, uint32_t firstSat = 1)
{
    StTdifSatBook_t b;
    b.Reset();
    for (uint32_t i = 0; i < n; ++i) {
        b.auCodeList[i] = firstSat + i;
        b.auState1[firstSat + i - 1] = 7;
        b.auState2[firstSat + i - 1] = 7;
    }
    return b;
}

}  // namespace

// Entries 0 to 2 are scales picked by measurement kind. From entry 3 on come the 95 % chi-squared
// quantiles, with the degrees of freedom equal to the index minus 2: entry 38 holds 50.9985 for
// 36.
TEST(TdifTable, KnownQuantilesAndScales)
{
    EXPECT_DOUBLE_EQ(TdifResidualTestEntry(0), 0.8);
    EXPECT_DOUBLE_EQ(TdifResidualTestEntry(1), 0.25);
    EXPECT_DOUBLE_EQ(TdifResidualTestEntry(2), 0.8);
    EXPECT_NEAR(TdifResidualTestEntry(3), 3.8415, 1e-4);
    EXPECT_NEAR(TdifResidualTestEntry(4), 5.9915, 1e-4);
    EXPECT_NEAR(TdifResidualTestEntry(5), 7.8147, 1e-4);
    EXPECT_NEAR(TdifResidualTestEntry(38), 50.9985, 1e-4);
}

TEST(TdifFilter, InitSetsBlocksOnceAndInflatesVelocity)
{
    CTDIFEKFilter f;
    EXPECT_EQ(f.Flags(), 0);
    InitFilter(f, 4.0, 1.0);
    EXPECT_EQ(f.Flags(), 3);
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0);
    EXPECT_DOUBLE_EQ(f.State()[3], 1.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 4.0);
    // 1 from the caller plus the 100 that Init adds. The position variance is taken over
    // unchanged.
    EXPECT_DOUBLE_EQ(f.Covariance()(3, 3), 101.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 3), 0.0);

    // A second Init while initialised changes nothing.
    const double pos[3] = {9.0, 9.0, 9.0};
    f.Init(pos, Diag3(1, 1, 1), pos, Diag3(1, 1, 1));
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(3, 3), 101.0);

    f.Reset();
    EXPECT_EQ(f.Flags(), 0);
    EXPECT_DOUBLE_EQ(f.State()[0], 0.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(3, 3), 0.0);
}

TEST(TdifFilter, ProcessNoiseModels)
{
    const double vel[3] = {3.0, 4.0, 1.0};
    const double prev[3] = {1.0, 1.0, 0.0};
    CTDIFEKFilter f;
    f.SetProcessNoise(0, vel, prev, 0, 300, true);
    // Without Init the call leaves the noise at 400, which is also the upper cap checked at the
    // end of this test.
    EXPECT_DOUBLE_EQ(f.HorizontalNoise(), 400.0);  // not initialised

    InitFilter(f, 1, 1);
    f.SetInterval(1.0);
    f.SetProcessNoise(0, vel, prev, 0, 300, true);
    // The velocity change is (2, 3, 1), so the horizontal part uses 2² + 3² = 13 and the squared
    // speed 3² + 4² = 25, giving 53.501. The vertical part uses 1 for both squares and adds a
    // tenth of the horizontal result, giving 9.4101. The horizontal value must therefore be known
    // first.
    EXPECT_NEAR(f.HorizontalNoise(), 4.0 * 13.0 + 0.06 * 25.0 + 0.001, 1e-12);
    EXPECT_NEAR(f.VerticalNoise(), 4.0 + 0.06 + 0.1 * 53.501, 1e-12);

    // With the last argument false both noises are a fixed 0.4 and the velocities play no part,
    // which is why other tests can pass nullptr for them.
    f.SetProcessNoise(0, vel, prev, 0, 300, false);
    EXPECT_DOUBLE_EQ(f.HorizontalNoise(), 0.4);
    EXPECT_DOUBLE_EQ(f.VerticalNoise(), 0.4);

    // Static for 20 s within the age limit: minimal noise.
    f.SetProcessNoise(1000, vel, prev, 20.0, 300, true);
    EXPECT_DOUBLE_EQ(f.HorizontalNoise(), 0.001);
    // Continuity beyond the age limit: no static shortcut.
    f.SetProcessNoise(400000, vel, prev, 20.0, 300, true);
    EXPECT_GT(f.HorizontalNoise(), 1.0);

    // Violent motion is capped.
    const double fast[3] = {300.0, 0.0, 300.0};
    f.SetProcessNoise(0, fast, prev, 0, 300, true);
    EXPECT_DOUBLE_EQ(f.HorizontalNoise(), 400.0);
    EXPECT_DOUBLE_EQ(f.VerticalNoise(), 400.0);
}

TEST(TdifFilter, PredictOneSecondKnownCovariance)
{
    CTDIFEKFilter f;
    EXPECT_EQ(f.Predict(GPSTime(2300, 100.0), 0), 0);  // not initialised
    InitFilter(f, 4.0, 1.0);
    f.SetLatLon(0.0, 0.0);
    f.SetProcessNoise(0, nullptr, nullptr, 0, 300, false);  // q = 0.4
    // The call before Init stored the time, so this one is a step of 0 s.
    EXPECT_EQ(f.Predict(GPSTime(2300, 100.0), 0), 1);
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 4.0);
    EXPECT_EQ(f.Predict(GPSTime(2300, 101.0), 0), 1);
    const HdMatrix& P = f.Covariance();
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0 + 1.0);
    // The velocity variance of 101 carries over to position across the 1 s step. Noise adds 0.4 /
    // 3 through the integrated velocity and another 0.4 directly on position. Horizontal and
    // vertical noise are equal here, so the rotation to ECEF cannot affect the result.
    EXPECT_NEAR(P(0, 0), 4.0 + 101.0 + 0.4 * (1.0 + 1.0 / 3.0), 1e-12);
    EXPECT_NEAR(P(0, 3), 101.0 + 0.4 * 0.5, 1e-12);
    EXPECT_NEAR(P(3, 0), P(0, 3), 1e-12);
    EXPECT_NEAR(P(3, 3), 101.0 + 0.4, 1e-12);
    EXPECT_NEAR(P(1, 4), 101.0 + 0.2, 1e-12);
    EXPECT_EQ(f.CheckCovariance(), 1);
}

TEST(TdifFilter, FirstPredictOnlyStoresTime)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 1.0);
    // A return of 0 means no step was made. With no earlier time there is no interval, so the
    // state stays put while the time is kept as the start of the next step.
    EXPECT_EQ(f.Predict(GPSTime(2300, 10.0), 0), 0);
    EXPECT_EQ(f.LastPredictionTime().dSeconds, 10.0);
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0);
}

TEST(TdifFilter, VerticalNoiseRotatedAtLatitude)
{
    CTDIFEKFilter f;
    InitFilter(f, 0.0, 0.0);
    f.SetLatLon(M_PI / 2.0, 0.0);  // pole: up is ECEF z
    f.SetInterval(1.0);
    const double vel[3] = {0, 0, 0};
    // The change of 10 along the third component gives 4 x 100 = 400 before the small extra terms,
    // and no horizontal motion leaves just the 0.001 floor.
    const double prev[3] = {0, 0, 10.0};  // qv = 400 after capping, qh = 0.001
    f.SetProcessNoise(0, vel, prev, 0, 300, true);
    const double qh = f.HorizontalNoise(), qv = f.VerticalNoise();
    ASSERT_NE(qh, qv);
    f.Predict(GPSTime(2300, 0.0), 100.0);
    f.Predict(GPSTime(2300, 1.0), 100.0);
    // At the pole the vertical noise must land on state 5 alone and the horizontal noise on state
    // 3. The 100 is what Init adds to a zero velocity variance.
    EXPECT_NEAR(f.Covariance()(5, 5), 100.0 + qv, 1e-9);
    EXPECT_NEAR(f.Covariance()(3, 3), 100.0 + qh, 1e-9);
    EXPECT_NEAR(f.Covariance()(3, 5), 0.0, 1e-9);
}

// static_s goes to Predict, not to SetProcessNoise. A standstill slightly longer than the gap is
// not enough to hold the position: 1.5 s against 1 s still propagates, while 5 s against 1 s
// holds.
struct PredictCase {
    double gap_s;
    double static_s;
    double expectedAdvance_m;  // along x, velocity 1 m/s
    double step_s;
};

class TdifPredictSteps : public ::testing::TestWithParam<PredictCase> {};

TEST_P(TdifPredictSteps, AdvanceAndStepLimit)
{
    const PredictCase c = GetParam();
    CTDIFEKFilter f;
    InitFilter(f, 0.0, 0.0);
    f.SetProcessNoise(0, nullptr, nullptr, 0, 300, false);
    f.Predict(GPSTime(2300, 1000.0), c.static_s);
    f.Predict(GPSTime(2300, 1000.0 + c.gap_s), c.static_s);
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0 + c.expectedAdvance_m);
    // Velocity variance grows by q h: the step the noise was computed for.
    EXPECT_NEAR(f.Covariance()(3, 3), 100.0 + 0.4 * c.step_s, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, TdifPredictSteps,
                         ::testing::Values(PredictCase{150.0, 0.0, 100.0, 100.0},  // gap capped at 100 s
                                           PredictCase{1.0, 5.0, 0.0, 1.0},        // static: position kept
                                           PredictCase{1.0, 1.5, 1.0, 1.0},        // short standstill: propagated
                                           PredictCase{150.0, 150.0, 100.0, 100.0},
                                           PredictCase{150.0, 200.0, 0.0, 100.0}));

TEST(TdifFilter, OneStateCodeUpdateHandComputed)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 0.0);
    StTdifSatBook_t book = BookWithCodeList(1);
    Meas m({0}, {1.0});
    ASSERT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), 1);
    // S = 5, K = 0.8, dx = 0.8, P = 4 - 0.8 * 4.
    EXPECT_NEAR(f.State()[0], 1.8, 1e-12);
    EXPECT_NEAR(f.Covariance()(0, 0), 0.8, 1e-12);
    EXPECT_NEAR(f.Covariance()(1, 1), 4.0, 1e-12);
    EXPECT_NEAR(f.AccumulatedCorrection()(0, 0), 0.8, 1e-12);
    // e = 1 - 0.8 -> normalised residual 0.2.
    EXPECT_NEAR(f.GetResidualRms(TDIF_KIND_CODE), 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.GetResidualRms(TDIF_KIND_CARRIER), 0.0);
    EXPECT_DOUBLE_EQ(f.GetResidualRms(7), 0.0);
    EXPECT_EQ(m.z.Length(), 1u);
}

// Zero prior position variance: the gain is 0, the redundancy n and T = z^2.
// One measurement (1 degree of freedom, 5.9915) tested with each kind's scale.
TEST(TdifFilter, ResidualTestScalePerKind)
{
    struct Case {
        int kind;
        double T;
        int accepted;
    };
    const Case cases[] = {
        {TDIF_KIND_CARRIER, 4.7, 1}, {TDIF_KIND_CARRIER, 4.8, 0},  // 0.8 x 5.9915 = 4.7932
        {TDIF_KIND_CODE, 1.49, 1},   {TDIF_KIND_CODE, 1.50, 0},    // 0.25 x 5.9915 = 1.4979
        {TDIF_KIND_DOPPLER, 4.7, 1}, {TDIF_KIND_DOPPLER, 4.8, 0},
        {7, 29.9, 1},                {7, 30.0, 0},                 // other kinds: 5.0 x 5.9915
    };
    // Update changes the filter, the book and the measurements, so each case builds its own. The
    // measurement is the square root of T because R is 1 and the zero gain leaves the residual
    // equal to z.
    for (const Case& c : cases) {
        CTDIFEKFilter f;
        InitFilter(f, 0.0, 0.0);
        StTdifSatBook_t book = BookWithCodeList(1);
        std::memcpy(book.auCarrierList, book.auCodeList, sizeof(book.auCodeList));
        std::memcpy(book.auDopplerList, book.auCodeList, sizeof(book.auCodeList));
        Meas m({0}, {std::sqrt(c.T)});
        EXPECT_EQ(f.Update(m.H, m.R, m.z, c.kind, book), c.accepted) << "kind " << c.kind << " T " << c.T;
    }
}

TEST(TdifFilter, CarrierUpdateAlsoKeepsVelocity)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 1.0);
    f.SetProcessNoise(0, nullptr, nullptr, 0, 300, false);
    f.Predict(GPSTime(2300, 0.0), 0);
    // This second call makes the real step and correlates x with vx. Without that correlation the
    // gain for velocity would be zero and the check on vx would pass for the wrong reason.
    f.Predict(GPSTime(2300, 1.0), 0);
    const double vx = f.State()[3], x = f.State()[0];
    StTdifSatBook_t book;
    book.Reset();
    book.auCarrierList[0] = 3;
    Meas m({0}, {0.5}, 0.01);
    ASSERT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CARRIER, book), 1);
    EXPECT_DOUBLE_EQ(f.State()[3], vx);
    // The position variance is about 105.5 against a measurement variance of 0.01, so nearly the
    // whole 0.5 is applied.
    EXPECT_GT(f.State()[0], x + 0.4);
    EXPECT_DOUBLE_EQ(f.GetResidualRms(TDIF_KIND_CARRIER), 0.0);  // only the code residual is kept
}

TEST(TdifFilter, TwoStateCorrelatedUpdateSymmetricAndCodeKeepsVelocity)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 1.0);
    f.SetProcessNoise(0, nullptr, nullptr, 0, 300, false);
    f.Predict(GPSTime(2300, 0.0), 0);
    f.Predict(GPSTime(2300, 1.0), 0);  // x correlated with vx
    const double vx = f.State()[3];
    // The prior values are copied because Update overwrites the covariance. Here Pxvx is 101.2,
    // Pvv 101.4 and Pxx about 105.53, so Pvv falls to about 5.27 although the velocity itself does
    // not move.
    const double Pxvx = f.Covariance()(0, 3);
    const double Pvv = f.Covariance()(3, 3);
    const double Pxx = f.Covariance()(0, 0);

    StTdifSatBook_t book = BookWithCodeList(1);
    Meas m({0}, {0.5});
    ASSERT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), 1);
    EXPECT_DOUBLE_EQ(f.State()[3], vx);  // velocity correction dropped for code
    // The covariance is corrected in full: Pvv -= Pxvx^2 / (Pxx + 1).
    EXPECT_NEAR(f.Covariance()(3, 3), Pvv - Pxvx * Pxvx / (Pxx + 1.0), 1e-9);
    for (uint32_t i = 0; i < 6; ++i)
        for (uint32_t j = 0; j < 6; ++j)
            EXPECT_NEAR(f.Covariance()(i, j), f.Covariance()(j, i), 1e-9 * (1.0 + std::fabs(f.Covariance()(i, j))));
    EXPECT_EQ(f.CheckCovariance(), 1);
}

// The mirror case of a code update: the row observes vx, the correction to x is dropped, yet the
// variance of x still shrinks through its correlation with vx.
TEST(TdifFilter, DopplerUpdateKeepsPositionUpdatesCovariance)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 1.0);
    f.SetProcessNoise(0, nullptr, nullptr, 0, 300, false);
    f.Predict(GPSTime(2300, 0.0), 0);
    f.Predict(GPSTime(2300, 1.0), 0);
    const double x = f.State()[0];
    const double Pxx = f.Covariance()(0, 0);
    StTdifSatBook_t book;
    book.Reset();
    book.auDopplerList[0] = 5;
    Meas m({3}, {0.3}, 0.01);
    ASSERT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_DOPPLER, book), 1);
    EXPECT_DOUBLE_EQ(f.State()[0], x);
    EXPECT_GT(f.State()[3], 1.0);
    EXPECT_LT(f.Covariance()(0, 0), Pxx);
}

TEST(TdifFilter, SingularInnovationLeavesStateUntouched)
{
    CTDIFEKFilter f;
    InitFilter(f, 0.0, 0.0);
    StTdifSatBook_t book = BookWithCodeList(1);
    Meas m({0}, {1.0}, 0.0);  // S = H P H^T + R = 0
    EXPECT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), 0);
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0);
    // An empty set also returns 0, so a caller can pass one without checking the row count first.
    Meas empty({}, {});
    EXPECT_EQ(f.Update(empty.H, empty.R, empty.z, TDIF_KIND_CODE, book), 0);
}

TEST(TdifFilter, NotANumberMeasurementIsRejected)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 0.0);
    StTdifSatBook_t book = BookWithCodeList(2);
    Meas m({0, 1}, {NAN, 0.1});
    // One NaN rejects the whole update, including the valid row for y. Comparisons with NaN are
    // false, so a residual test rewritten as "reject if T is greater" would let it through.
    EXPECT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), 0);
    EXPECT_DOUBLE_EQ(f.State()[0], 1.0);
    EXPECT_DOUBLE_EQ(f.State()[1], 2.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 4.0);
}

TEST(TdifFilter, BlunderExcludedFromMeasurementsAndBook)
{
    CTDIFEKFilter f;
    InitFilter(f, 4.0, 0.0);
    StTdifSatBook_t book = BookWithCodeList(5, 10);  // satellites 10..14
    // All five rows observe x. The first solution moves x by 12 / 5.25 = 2.29, leaving a residual
    // of 9.71 in row 2 and -2.29 in the others, so row 2, satellite 12, is the one to go.
    Meas m({0, 0, 0, 0, 0}, {0.0, 0.0, 12.0, 0.0, 0.0});
    ASSERT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), 1);
    EXPECT_EQ(m.z.Length(), 4u);
    EXPECT_EQ(m.H.Rows(), 4u);
    EXPECT_EQ(m.R.Rows(), 4u);
    EXPECT_EQ(m.R.Cols(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(m.z[i], 0.0);
    const uint32_t expectList[4] = {10, 11, 13, 14};
    // Later entries move up one place so that the list still matches the remaining rows.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(book.auCodeList[i], expectList[i]);
    EXPECT_EQ(book.auState1[12 - 1], 0u);
    EXPECT_EQ(book.auState2[12 - 1], 0u);
    EXPECT_EQ(book.auReplaceRef[12 - 1], 1u);
    EXPECT_EQ(book.auSysRemoved[0], 1u);
    EXPECT_NEAR(f.State()[0], 1.0, 1e-12);  // the remaining zeros pull nothing
}

// Two independent measurements (x and y) with redundancy 0 whose statistic is
// just above 0.25 x 3.8415: one exclusion, then the threshold is 0.25 x 0.8.
class TdifFirstExclusionThreshold : public ::testing::TestWithParam<std::pair<double, int>> {};

// The table index that fits these tests is 3 plus the redundancy minus the number of exclusions.
// Here it goes from 3 to 2, so the limit drops to 0.2, with 0.19 accepted and 0.21 rejected.
TEST_P(TdifFirstExclusionThreshold, UsesScaleEntryAfterExclusion)
{
    const double remainingT = GetParam().first;
    const double p = 4.0;  // prior variance: r_i = -z_i / (p + 1)
    const double z1 = std::sqrt(remainingT) * (p + 1.0);
    // z2 gets the rest of the statistic, about 0.77 against 0.2, so it has the larger residual and
    // is the row excluded.
    const double z2 = std::sqrt(0.25 * 3.8415 + 0.001 - remainingT) * (p + 1.0);
    CTDIFEKFilter f;
    InitFilter(f, p, 0.0);
    StTdifSatBook_t book = BookWithCodeList(2);
    Meas m({0, 1}, {z1, z2});
    EXPECT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, TdifFirstExclusionThreshold,
                         ::testing::Values(std::make_pair(0.19, 1), std::make_pair(0.21, 0)));

// With zero prior position variance the gain is 0: T = sum z^2 and the
// redundancy is n. Four blunders, then a remainder at 50 x the threshold.
TEST(TdifFilter, FourthExclusionAcceptsOnlyWithMoreThanFourLeft)
{
    for (uint32_t left : {5u, 4u}) {
        const uint32_t n = left + 4;
        // Threshold after the fourth exclusion: 0.25 x quantile(n - 4 + 1 - 1 dof) = table[3 + n - 4].
        const double q = (n == 9) ? 12.5916 : 11.0705;
        const double target = 50.0 * 0.25 * q;
        std::vector<uint32_t> cols(n, 0);
        std::vector<double> z(n, std::sqrt(target / left));
        // The blunders sit at rows 0, 2, 4 and 6, so removal has to close gaps between good rows.
        // At 100 to 103 they stand far above the remaining values of about 5.6 or 5.9.
        for (uint32_t i = 0; i < 4; ++i) z[i * 2] = 100.0 + i;
        CTDIFEKFilter f;
        InitFilter(f, 0.0, 0.0);
        StTdifSatBook_t book = BookWithCodeList(n);
        Meas m(cols, z);
        EXPECT_EQ(f.Update(m.H, m.R, m.z, TDIF_KIND_CODE, book), left == 5 ? 1 : 0) << "left " << left;
        // The exclusions stay in the measurements and the book even when Update returns 0.
        EXPECT_EQ(m.z.Length(), left);
        EXPECT_EQ(book.auSysRemoved[0], 4u);
    }
}

TEST(TdifFilter, CovarianceCheckAndInflation)
{
    CTDIFEKFilter f;
    InitFilter(f, 1.0, 1.0);
    EXPECT_EQ(f.CheckCovariance(), 1);
    // The value is added to the position variances, so 1 - 2 = -1 must fail the check and -1 + 3 =
    // 2 must pass it again.
    f.InflateCovariance(-2.0);  // position variances -1
    EXPECT_EQ(f.CheckCovariance(), 0);
    f.InflateCovariance(3.0);
    EXPECT_EQ(f.CheckCovariance(), 1);
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 2.0);
    f.SetPosition(7, 8, 9);
    EXPECT_DOUBLE_EQ(f.State()[2], 9.0);
}

TEST(TdifSatBook, RemoveEntryPerKind)
{
    StTdifSatBook_t b;
    b.Reset();
    for (uint32_t i = 0; i < TDIF_MAX_MEAS; ++i) {
        b.auCarrierList[i] = 40 + i % 20;  // GLONASS
        b.auDopplerList[i] = 170;         // BDS
    }
    for (uint32_t s = 0; s < TDIF_MAX_SAT; ++s) b.auState1[s] = b.auState2[s] = b.auState3[s] = 1;

    // A carrier removal clears auState2 only and leaves the reference flag alone, whereas a code
    // removal clears auState1 and auState2 and sets auReplaceRef.
    b.RemoveEntry(TDIF_KIND_CARRIER, 0);
    EXPECT_EQ(b.auCarrierList[0], 41u);
    EXPECT_EQ(b.auState2[40 - 1], 0u);
    EXPECT_EQ(b.auState1[40 - 1], 1u);
    EXPECT_EQ(b.auReplaceRef[40 - 1], 0u);
    EXPECT_EQ(b.auSysRemoved[1], 1u);

    b.RemoveEntry(TDIF_KIND_DOPPLER, 69);  // last place: nothing moves
    // Nothing follows the last place, so the old number remains there. The list contents alone do
    // not show that the entry was removed.
    EXPECT_EQ(b.auDopplerList[69], 170u);
    EXPECT_EQ(b.auState3[170 - 1], 0u);
    EXPECT_EQ(b.auSysRemoved[3], 1u);

    StTdifSatBook_t before = b;
    b.RemoveEntry(TDIF_KIND_CODE, 70);  // outside the list
    b.RemoveEntry(5, 0);                // unknown kind
    EXPECT_EQ(std::memcmp(&before, &b, sizeof(b)), 0);

    b.auCodeList[0] = 65;  // no system: counted nowhere
    b.RemoveEntry(TDIF_KIND_CODE, 0);
    // The sum of 2 comes from the carrier and Doppler removals above.
    EXPECT_EQ(b.auSysRemoved[0] + b.auSysRemoved[1] + b.auSysRemoved[2] + b.auSysRemoved[3], 2u);
}

TEST(TdifSatBook, ReleaseReferencesWhenManyRemoved)
{
    struct Case {
        uint32_t count, removed;
        bool released;
    };
    // A reference is released when more than half of its system was removed: 3 of 5 qualifies, 3
    // of 6 does not. The case of 2 of 2 shows that very small counts are left alone even when
    // everything is gone.
    const Case cases[] = {{5, 3, true}, {6, 3, false}, {2, 2, false}, {10, 6, true}};
    for (const Case& c : cases) {
        StTdifSatBook_t b;
        b.Reset();
        b.SetSystemCounts(0, 0, c.count, 0);
        b.auSysRemoved[2] = c.removed;
        b.auRefSat[2] = 80;
        b.auState1[79] = b.auState2[79] = b.auState3[79] = 9;
        b.ReleaseReferences();
        EXPECT_EQ(b.auReplaceRef[79], c.released ? 1u : 0u) << c.count << "/" << c.removed;
        EXPECT_EQ(b.auState3[79], c.released ? 0u : 9u);
    }
}

TEST(TdifSatBook, SystemOfSatellite)
{
    // The pairs probe the edges of the number ranges. Numbers in the gaps between systems give -1,
    // which RemoveEntry must not use as an index into auSysRemoved.
    const std::pair<uint32_t, int> cases[] = {{0, -1}, {1, 0},   {37, 0},   {38, 1},  {61, 1},  {62, -1},
                                              {75, 2}, {110, 2}, {111, -1}, {161, 3}, {223, 3}, {224, -1}};
    for (const auto& c : cases) EXPECT_EQ(TdifSystemOfSat(c.first), c.second) << c.first;
}
