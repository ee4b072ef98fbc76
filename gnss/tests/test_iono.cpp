/*
 * Checks two broadcast ionosphere delay models, Klobuchar and BDGIM, through thin wrappers that
 * unpack coefficient arrays into the models' long argument lists. Both models return 1 and write a
 * delay in metres, or return 0 and leave the output alone. Fixed cases compare results with
 * closed-form values at geometries where most terms drop out. Randomised cases then send the same
 * inputs to an external evaluator and compare the answers index by index. Angles are in radians
 * and time is in seconds.
 */
#include "gnss/iono/IonoModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gnss/tests/atmo_reference_runner.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kC = 299792458.0;

// Holds one Klobuchar coefficient set: the amplitude polynomial in a, the period polynomial in b,
// each from the constant term upwards.
struct Kc {
    double a[4], b[4];
};

int Klob(double* out, const Kc& k, double lat, double lon, double el, double az, double t)
{
    return KlobucharDelay(out, k.a[0], k.a[1], k.a[2], k.a[3], k.b[0], k.b[1], k.b[2], k.b[3], lat, lon, el, az, t);
}

// Taking the array by reference to exactly nine doubles makes a coefficient list of the wrong
// length a compile error.
int Bdgim(double* out, const double (&a)[9], double lat, double lon, double el, double az, double t)
{
    return BdgimDelay(out, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], lat, lon, el, az, t);
}

// Typical broadcast values.
const Kc kBroadcast = {{1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8}, {90112, 0, -196608, -65536}};

}  // namespace

// ---------------------------------------------------------------------------
// Klobuchar

TEST(KlobucharDelay, NightTimeFloorAtZenithIs1_49961m)
{
    // F = 1 + 16 (0.53 - 0.5)^3 = 1.000432: 5 ns x F x c = 1.49961 m (not 1.4993).
    const Kc zero = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    // With zero amplitude the time of day must not matter, so the list includes the 50400 s peak,
    // a time several days into the week and one just before the week ends at 604800 s.
    for (double t : {0.0, 14400.0, 50400.0, 86399.0, 302400.5, 604799.9}) {
        double d = -1;
        ASSERT_EQ(Klob(&d, zero, 0.5, 2.0, kPi / 2, 0.0, t), 1);
        EXPECT_NEAR(d, 1.49961, 5e-6) << t;
        EXPECT_NEAR(d, 1.000432 * 5e-9 * kC, 1e-9) << t;
    }
}

TEST(KlobucharDelay, KnownAnswersAtLocalAfternoonPeak)
{
    // At latitude and longitude 0, zenith and t = 50400 s local time is the
    // cosine's peak (x = 0): delay = F (5 ns + AMP) c with AMP = alpha0 only.
    struct {
        const char* name;
        Kc k;
        double expect_m;
    } cases[] = {
        {"alpha0 10 ns", {{1e-8, 0, 0, 0}, {72000, 0, 0, 0}}, 1.000432 * 1.5e-8 * kC},
        {"negative amplitude counts 0", {{-1e-8, 0, 0, 0}, {72000, 0, 0, 0}}, 1.000432 * 5e-9 * kC},
        {"period below 72000 s is raised", {{1e-8, 0, 0, 0}, {1000, 0, 0, 0}}, 1.000432 * 1.5e-8 * kC},
    };
    for (const auto& c : cases) {
        double d = 0;
        ASSERT_EQ(Klob(&d, c.k, 0.0, 0.0, kPi / 2, 0.0, 50400.0), 1) << c.name;
        EXPECT_NEAR(d, c.expect_m, 1e-6) << c.name;
    }
    // Six hours later with a 72000 s period |x| > 1.57: back to the floor.
    double d = 0;
    // 18000 s is a quarter of the 72000 s period, so x = 2 pi x 18000 / 72000 = 1.5708, just
    // beyond the 1.57 limit.
    Klob(&d, cases[0].k, 0.0, 0.0, kPi / 2, 0.0, 50400.0 + 18000.0);
    EXPECT_NEAR(d, 1.000432 * 5e-9 * kC, 1e-6);
}

TEST(IonoModels, BadInputLeavesOutputUntouched)
{
    const double zeros[9] = {};
    struct {
        const char* name;
        double lat, t;
    } cases[] = {
        {"latitude 1.6 rad", 1.6, 1000.0},
        {"latitude -1.6 rad", -1.6, 1000.0},
        {"negative time", 0.3, -1.0},
        {"latitude NaN", std::nan(""), 1000.0},
        {"time NaN", 0.3, std::nan("")},
    };
    for (const auto& c : cases) {
        // The marker 123.0 is no plausible delay, so any write on a refused call shows up. Both
        // models share it, which is why it is checked after each call.
        double d = 123.0;
        EXPECT_EQ(Klob(&d, kBroadcast, c.lat, 0.1, 0.7, 1.0, c.t), 0) << c.name;
        EXPECT_EQ(d, 123.0) << c.name;
        EXPECT_EQ(Bdgim(&d, zeros, c.lat, 0.1, 0.7, 1.0, c.t), 0) << c.name;
        EXPECT_EQ(d, 123.0) << c.name;
    }
    double d = 0;
    EXPECT_EQ(Klob(&d, kBroadcast, kPi / 2, 0.0, 0.7, 1.0, 0.0), 1);  // the pole itself is valid
    // The other arguments here are all in range, so the 0 can only come from the null output
    // pointer.
    EXPECT_EQ(KlobucharDelay(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.1, 0.7, 1.0, 0.0), 0);
}

TEST(KlobucharDelay, AgreesWithIndependentEvaluation)
{
    if (!atmo_ref::HavePython()) GTEST_FAIL() << "python3 not available for the independent evaluation";
    // The fixed seed repeats the same inputs on every run, so a reported failure can be
    // reproduced.
    std::mt19937 g(20240613);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::string> req;
    std::vector<std::vector<double>> in;
    for (int i = 0; i < 1000; ++i) {
        // The order must match the call below: four amplitude terms, four period terms, latitude,
        // longitude, elevation, azimuth, time. Braced initialisers are evaluated left to right, so
        // the draws keep this order too. The constant period term starts at 60000 s, so some draws
        // fall below the 72000 s minimum. Elevation starts at 0.02 rad, just above the horizon.
        std::vector<double> v = {
            u(g) * 4e-8,          (u(g) - 0.5) * 4e-8, (u(g) - 0.5) * 2.4e-7, (u(g) - 0.5) * 2.4e-7,
            60000 + u(g) * 1.6e5, (u(g) - 0.5) * 4e5,  (u(g) - 0.5) * 1.6e7,  (u(g) - 0.5) * 1.6e7,
            (u(g) - 0.5) * kPi,   (u(g) - 0.5) * 2 * kPi, 0.02 + u(g) * (kPi / 2 - 0.02), u(g) * 2 * kPi,
            u(g) * 604800.0};
        in.push_back(v);
        // The leading letter tells the evaluator which model to run: K here, B in the BDGIM test.
        req.push_back("K" + atmo_ref::Fmt(v));
    }
    auto ans = atmo_ref::Evaluate(req);
    // Answers are matched to requests by index alone, so a short reply has to stop the test before
    // the loop reads ans[i].
    ASSERT_EQ(ans.size(), req.size()) << "independent evaluation failed";
    for (size_t i = 0; i < in.size(); ++i) {
        const auto& v = in[i];
        double d = 0;
        ASSERT_EQ(KlobucharDelay(&d, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]), 1);
        EXPECT_NEAR(d, ans[i][0], 1e-3) << req[i];
    }
}

// ---------------------------------------------------------------------------
// BDGIM

TEST(BdgimDelay, ZeroBroadcastCoefficientsStillGiveThePredictedPart)
{
    const double zeros[9] = {};
    for (double t : {0.0, 7200.0 * 3 + 10, 43200.0, 86399.0}) {
        double d = 0;
        ASSERT_EQ(Bdgim(&d, zeros, 0.5, 2.0, 0.8, 1.0, t), 1);
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_NE(d, 0.0) << t;
        // Only the magnitude is bounded, at 20 m; the sign is left open.
        EXPECT_LT(std::fabs(d), 20.0) << t;
    }
}

TEST(BdgimDelay, BroadcastTermsAddLinearly)
{
    // At zenith the mapping factor is 1 and the (0,0) term is 1, so 10 TECU in
    // alpha1 add exactly 10 x 40.28e16 / f^2 metres wherever the point lies.
    const double zeros[9] = {};
    const double ten[9] = {10, 0, 0, 0, 0, 0, 0, 0, 0};
    for (double lat : {-1.2, 0.0, 0.7}) {
        double d0 = 0, d1 = 0;
        ASSERT_EQ(Bdgim(&d0, zeros, lat, 1.0, kPi / 2, 0.3, 30000.0), 1);
        ASSERT_EQ(Bdgim(&d1, ten, lat, 1.0, kPi / 2, 0.3, 30000.0), 1);
        // Subtracting the zero-coefficient run cancels the predicted part, leaving only what
        // alpha1 adds: 10 x 0.16229 = 1.6229 m.
        EXPECT_NEAR(d1 - d0, 10 * 0.16229186565218728, 1e-9);
    }
    // Away from zenith the slant factor 1/sqrt(1 - (0.94098 cos E)^2) applies.
    double d0 = 0, d1 = 0;
    const double el = 0.3;
    // The return codes are not asserted here, but a refusal of both calls would leave both delays
    // at 0 and fail the comparison below.
    Bdgim(&d0, zeros, 0.2, 1.0, el, 0.3, 30000.0);
    Bdgim(&d1, ten, 0.2, 1.0, el, 0.3, 30000.0);
    // For E = 0.3, x = 0.95534 x 0.94099 = 0.89896, so the slant factor is about 2.283 and the
    // expected difference about 3.705 m.
    const double x = std::cos(el) * 0.9409855414576571;
    EXPECT_NEAR(d1 - d0, 10 * 0.16229186565218728 / std::sqrt(1 - x * x), 1e-9);
}

TEST(BdgimDelay, AgreesWithIndependentEvaluation)
{
    if (!atmo_ref::HavePython()) GTEST_FAIL() << "python3 not available for the independent evaluation";
    // Unlike the Klobuchar comparison, this one also needs the reference tables. Missing either
    // prerequisite fails the test instead of skipping it.
    if (!atmo_ref::HaveReferenceTables())
        GTEST_FAIL() << "reference tables not found under " << atmo_ref::DataDir();
    std::mt19937 g(77);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::string> req;
    std::vector<std::vector<double>> in;
    for (int i = 0; i < 500; ++i) {
        std::vector<double> v;
        // The first coefficient is drawn from 0 to 30, the other eight from -5 to 5.
        for (int k = 0; k < 9; ++k) v.push_back(k == 0 ? u(g) * 30 : (u(g) - 0.5) * 10);
        // Latitude, longitude, elevation, azimuth and time follow the nine coefficients and become
        // v[9] to v[13] in the call below.
        v.insert(v.end(), {(u(g) - 0.5) * kPi, (u(g) - 0.5) * 2 * kPi, 0.02 + u(g) * (kPi / 2 - 0.02),
                           u(g) * 2 * kPi, u(g) * 604800.0});
        in.push_back(v);
        req.push_back("B" + atmo_ref::Fmt(v));
    }
    auto ans = atmo_ref::Evaluate(req);
    ASSERT_EQ(ans.size(), req.size()) << "independent evaluation failed";
    for (size_t i = 0; i < in.size(); ++i) {
        const auto& v = in[i];
        double d = 0;
        ASSERT_EQ(BdgimDelay(&d, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                             v[12], v[13]),
                  1);
        // The tolerance is a micrometre, a thousand times tighter than the millimetre allowed for
        // Klobuchar.
        EXPECT_NEAR(d, ans[i][0], 1e-6) << req[i];
    }
}
