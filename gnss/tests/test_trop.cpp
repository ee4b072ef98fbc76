/*
 * Checks the tropospheric delay models from the table lookup up to the slant delay. Table values
 * are tested first, then the model's ready state, then the zenith delays and mapping factors, and
 * last the whole chain against an independent evaluation run through Python. Each model object
 * carries state between calls: day, latitude, height and meteorology together decide whether it is
 * ready, and a model that is not ready returns zero delays. Call order matters, because a position
 * call made after station meteorology puts the table values back.
 */
#include "gnss/trop/TropModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gnss/tests/atmo_reference_runner.h"

namespace {

// The setters take pointers, here to this function's own parameters. SetHeight drops any station
// meteorology, so a test that wants station values must call SetMeteo after this.
void Place(CNBTropModel& m, int day, double lat, double h)
{
    m.SetDayOfYear(&day);
    m.SetLatitude(&lat);
    m.SetHeight(&h);
}

// Takes the base class by reference, so it drives any derived model through SetMeteo. Units are
// degrees Celsius, hPa and percent relative humidity.
void StandardAtmosphere(CTropModel& m)
{
    const double t = 15.0, p = 1013.25, rh = 50.0;
    m.SetMeteo(&t, &p, &rh);
}

}  // namespace

// ---------------------------------------------------------------------------
// Table

TEST(TropModelTable, LatitudeBandsAndInterpolation)
{
    // Quantities run from 1 to 11, and the indices on either side, 0 and 12, must give 0.0.
    // Latitudes inside 15 degrees or beyond 75 take the end row unchanged, which is why those
    // comparisons are exact, while the midpoints between rows get a small relative tolerance for
    // rounding.
    for (int q = 1; q <= 11; ++q) {
        SCOPED_TRACE(q);
        for (int day : {1, 100, 200, 366}) {
            EXPECT_EQ(TropModelTableValue(day, q, 10.0), TropModelTableValue(day, q, 15.0));
            EXPECT_EQ(TropModelTableValue(day, q, 0.5), TropModelTableValue(day, q, 15.0));
            EXPECT_EQ(TropModelTableValue(day, q, 80.0), TropModelTableValue(day, q, 75.0));
            EXPECT_EQ(TropModelTableValue(day, q, 90.0), TropModelTableValue(day, q, 75.0));
            EXPECT_EQ(TropModelTableValue(day, q, -80.0), TropModelTableValue(day, q, -75.0));
            const double mid = 0.5 * (TropModelTableValue(day, q, 15.0) + TropModelTableValue(day, q, 30.0));
            EXPECT_NEAR(TropModelTableValue(day, q, 22.5), mid, 1e-12 * std::fabs(mid));
            const double mid2 = 0.5 * (TropModelTableValue(day, q, 60.0) + TropModelTableValue(day, q, 75.0));
            EXPECT_NEAR(TropModelTableValue(day, q, 67.5), mid2, 1e-12 * std::fabs(mid2));
        }
    }
    EXPECT_EQ(TropModelTableValue(100, 0, 45.0), 0.0);
    EXPECT_EQ(TropModelTableValue(100, 12, 45.0), 0.0);
}

TEST(TropModelTable, SeasonalTermKnownValues)
{
    struct {
        const char* name;
        int day;
        int q;
        double lat, expect, tol;
    } cases[] = {
        // Day 28 in the north: average - amplitude (the published 45-degree row).
        {"P 45N day 28", 28, 1, 45.0, 1015.75 + 2.25, 1e-9},
        {"T 45N day 28", 28, 2, 45.0, 283.15 - 11.00, 1e-9},
        {"e 45N day 28", 28, 3, 45.0, 11.66 - 7.24, 1e-9},
        {"beta 45N day 28", 28, 4, 45.0, 5.58e-3 - 0.32e-3, 1e-15},
        {"lambda 45N day 28", 28, 5, 45.0, 2.57 - 0.46, 1e-12},
        {"Niell hyd a 45N day 28", 28, 6, 45.0, 1.2465397e-3 - 2.6523662e-5, 1e-15},
        {"Niell wet c 45N (no season)", 28, 11, 45.0, 4.3908931e-2, 1e-15},
        // The same day in the south is near the other extreme.
        {"T 45S day 28", 28, 2, -45.0, 283.15 - 11.00 * std::cos(2 * M_PI * (28 - 211) / 365.25), 1e-9},
        // The equator counts as southern: day 211 gives average - amplitude.
        {"T equator day 211", 211, 2, 0.0, 299.65, 1e-9},
        {"T 30N day 211", 211, 2, 30.0, 294.15 - 7.0 * std::cos(2 * M_PI * 183 / 365.25), 1e-9},
        {"T 15N any day", 300, 2, 15.0, 299.65, 1e-9},
    };
    for (const auto& c : cases) EXPECT_NEAR(TropModelTableValue(c.day, c.q, c.lat), c.expect, c.tol) << c.name;
    // Day 28 north is the minimum of the seasonal term; south it is not.
    for (int d = 1; d <= 366; ++d) EXPECT_GE(TropModelTableValue(d, 2, 45.0), TropModelTableValue(28, 2, 45.0));
    // The southern season is shifted to day 211, 183 days after day 28. At 45 S the temperature is
    // 283.15 - 11.00 = 272.15 K on day 211 but about 294.15 K on day 28, where the cosine is close
    // to -1.
    EXPECT_GT(TropModelTableValue(28, 2, -45.0), TropModelTableValue(211, 2, -45.0));
}

// ---------------------------------------------------------------------------
// Readiness

TEST(CNBTropModel, ReadinessFollowsTheFourFlags)
{
    CNBTropModel m;
    EXPECT_FALSE(m.IsReady());
    EXPECT_EQ(m.ZenithHydrostatic(), 0.0);
    EXPECT_EQ(m.ZenithWet(), 0.0);
    EXPECT_EQ(m.MapHydrostatic(30.0), 0.0);
    EXPECT_EQ(m.SlantDelay(30.0, 2.3, 0.1), 0.0);
    EXPECT_EQ(m.GetDelay(0, 30.0), 0.0);

    // Latitude, height and day without SetMeteo: table meteorology, ready.
    Place(m, 100, 45.0, 100.0);
    EXPECT_TRUE(m.IsReady());
    EXPECT_TRUE(m.UsesModelMeteo());
    // The station is at 100 m, yet the getters must return the plain table values, so they report
    // meteorology before any reduction to height.
    EXPECT_DOUBLE_EQ(m.Temperature_K(), TropModelTableValue(100, 2, 45.0));
    EXPECT_DOUBLE_EQ(m.Pressure_hPa(), TropModelTableValue(100, 1, 45.0));
    EXPECT_DOUBLE_EQ(m.WaterVapour(), TropModelTableValue(100, 3, 45.0));

    m.Reset();
    EXPECT_FALSE(m.IsReady());

    // Valid station meteorology does not make up for a day outside 1 to 366; the model stays not
    // ready and its delay stays zero.
    for (int bad : {0, 367, -5}) {
        CNBTropModel n;
        StandardAtmosphere(n);
        Place(n, bad, 45.0, 100.0);
        EXPECT_FALSE(n.IsReady()) << bad;
        EXPECT_EQ(n.ZenithHydrostatic(), 0.0) << bad;
    }
    for (int good : {1, 366}) {
        CNBTropModel n;
        Place(n, good, 45.0, 100.0);
        EXPECT_TRUE(n.IsReady()) << good;
    }
}

TEST(CNBTropModel, StationMeteorologyReplacesTableUntilNextPositionCall)
{
    CNBTropModel m;
    Place(m, 100, 45.0, 500.0);
    // Kept from before SetMeteo, so that the later exact comparison shows the table state is fully
    // restored.
    const double zhdTable = m.ZenithHydrostatic();

    StandardAtmosphere(m);
    EXPECT_TRUE(m.IsReady());
    EXPECT_FALSE(m.UsesModelMeteo());
    EXPECT_DOUBLE_EQ(m.Temperature_K(), 288.15);
    EXPECT_NEAR(m.WaterVapour(), 8.2042229, 1e-6);  // 15 C, 50 %: about 8.2 hPa
    // Station values: no height reduction.
    const double gm = 9.784 * (1 - 0.00266 * std::cos(M_PI / 2) - 2.8e-7 * 500.0);
    // At 45 degrees the cosine term vanishes, leaving gm = 9.784 x (1 - 0.00014), about 9.78263,
    // and a delay of about 2.30732 m.
    EXPECT_NEAR(m.ZenithHydrostatic(), 0.022276538616 / gm * 1013.25, 1e-12);

    const double h = 500.0;
    m.SetHeight(&h);  // brings the table back
    EXPECT_TRUE(m.UsesModelMeteo());
    EXPECT_DOUBLE_EQ(m.ZenithHydrostatic(), zhdTable);

    // Invalid station values leave the model not ready.
    const double t = -300.0, p = 1000.0, rh = 50.0;
    // -300 C would be -26.85 K, below absolute zero. The humidity tried next, 101 %, lies just
    // past the upper limit.
    m.SetMeteo(&t, &p, &rh);
    EXPECT_FALSE(m.IsReady());
    const double rhBad = 101.0, tOk = 10.0;
    m.SetMeteo(&tOk, &p, &rhBad);
    EXPECT_FALSE(m.IsReady());
}

TEST(CNBTropModel, StandardAtmosphereAtSeaLevel)
{
    // 45 degrees, sea level, station meteorology 15 C / 1013.25 hPa / 50 %:
    // gm = 9.784 and ZHD = 77.604e-6 x 287.054 / 9.784 x 1013.25 = 2.30700 m.
    CNBTropModel m;
    StandardAtmosphere(m);
    Place(m, 100, 45.0, 0.0);
    // Repeated because Place has just brought the table meteorology back; without this call the
    // expected values below would not apply.
    StandardAtmosphere(m);
    ASSERT_TRUE(m.IsReady());
    EXPECT_NEAR(m.ZenithHydrostatic(), 2.3070015, 1e-6);
    // ZWD = 109.654628 / (9.784 (lambda + 1) - 287.054 beta) x e / T.
    const double beta = TropModelTableValue(100, 4, 45.0), lambda = TropModelTableValue(100, 5, 45.0);
    // Only temperature and vapour pressure come from the station. Beta and lambda are still read
    // from the table for the day and latitude.
    EXPECT_NEAR(m.ZenithWet(), 109.654628 / (9.784 * (lambda + 1) - 287.054 * beta) * 8.2042229 / 288.15, 1e-8);
    // At the zenith both mapping factors are 1 and the slant delay is the total.
    EXPECT_NEAR(m.MapHydrostatic(90.0), 1.0, 1e-9);
    EXPECT_NEAR(m.MapWet(90.0), 1.0, 1e-9);
    EXPECT_NEAR(m.GetDelay(0, 90.0), m.ZenithHydrostatic() + m.ZenithWet(), 1e-9);
}

TEST(CNBTropModel, NegativeElevationGivesZero)
{
    CNBTropModel m;
    Place(m, 150, 30.0, 50.0);
    ASSERT_TRUE(m.IsReady());
    // NaN compares false with everything, so a plain "e < 0" test would let it through; the model
    // has to reject it as well.
    for (double e : {-0.0001, -10.0, std::nan("")}) {
        EXPECT_EQ(m.SlantDelay(e, 2.3, 0.2), 0.0) << e;
        EXPECT_EQ(m.MapHydrostatic(e), 0.0) << e;
        EXPECT_EQ(m.MapWet(e), 0.0) << e;
        EXPECT_EQ(m.GetDelay(0, e), 0.0) << e;
    }
    // Zero elevation is still valid, so the rejected range starts strictly below the horizon.
    EXPECT_GT(m.SlantDelay(0.0, 2.3, 0.2), 2.3);
}

TEST(CNBTropModel, HydrostaticHeightCorrectionBracket)
{
    // The bracket is the difference of the mapping at 1000 m and at 0 m.
    struct {
        double elev, expect, tol;
    } cases[] = {
        {0.0, 9.736938488782357, 1e-9},
        {0.0005, 9.736938488782357, 1e-9},
        {0.001, 9.736938488782357, 1e-9},
        {0.01, 192.05, 0.01},
        {10.0, 0.00394, 0.00001},
    };
    // Both models share day and latitude, so subtracting cancels everything but the height term.
    // The expected value is the same at 0, 0.0005 and 0.001 degrees, and is not monotonic: it
    // rises to 192.05 at 0.01 and falls to 0.00394 at 10.
    for (const auto& c : cases) {
        CNBTropModel lo, hi;
        Place(lo, 200, 50.0, 0.0);
        Place(hi, 200, 50.0, 1000.0);
        EXPECT_NEAR(hi.MapHydrostatic(c.elev) - lo.MapHydrostatic(c.elev), c.expect, c.tol) << c.elev;
    }
}

TEST(CNBTropModel, HeightAboveTheModelAtmosphereGivesNoNaN)
{
    CNBTropModel m;
    // Such a height still counts as ready. With a lapse rate near 5.26e-3 K/m, the 45-degree value
    // for day 28, the temperature would drop by about 421 K, more than there is, and a fractional
    // power of a negative base is NaN.
    Place(m, 10, 60.0, 80000.0);
    ASSERT_TRUE(m.IsReady());
    EXPECT_EQ(m.ZenithHydrostatic(), 0.0);
    EXPECT_TRUE(std::isfinite(m.ZenithWet()));
}

TEST(CTropModel, BaseMeteoStoresKelvinAndClearsReadyOnBadValues)
{
    // Fixed return values isolate the base class's own arithmetic and readiness handling. The
    // derived struct is also what gives access to m_ucReady.
    struct Probe : CTropModel {
        double ZenithHydrostatic() override { return 2.0; }
        double ZenithWet() override { return 0.5; }
        double MapHydrostatic(double) override { return 2.0; }
        double MapWet(double) override { return 3.0; }
        double SlantDelay(double, double, double) override { return 0.0; }
        void MakeReady() { m_ucReady = 1; }
    } p;
    p.MakeReady();
    const double t = 20.0, pr = 1000.0, rh = 40.0;
    p.SetMeteo(&t, &pr, &rh);
    EXPECT_TRUE(p.IsReady());
    EXPECT_DOUBLE_EQ(p.Temperature_K(), 293.15);
    // Expects 2.0 x 2.0 + 0.5 x 3.0 = 5.5. SlantDelay is stubbed to 0.0, so the base GetDelay has
    // to form the sum from the zenith and mapping methods itself.
    EXPECT_EQ(p.GetDelay(7, 45.0, 1.0, 2.0), 2.0 * 2.0 + 0.5 * 3.0);
    const double bad = -1.0;
    p.SetMeteo(&t, &bad, &rh);
    EXPECT_FALSE(p.IsReady());
    // The stubs still return non-zero values here, so the zero must come from the readiness check
    // in GetDelay.
    EXPECT_EQ(p.GetDelay(0, 45.0), 0.0);
}

TEST(CNBTropModel, AgreesWithIndependentEvaluation)
{
    // A missing interpreter or table fails the test instead of skipping it, and GTEST_FAIL returns
    // at once.
    if (!atmo_ref::HavePython()) GTEST_FAIL() << "python3 not available for the independent evaluation";
    if (!atmo_ref::HaveReferenceTables())
        GTEST_FAIL() << "reference tables not found under " << atmo_ref::DataDir();
    // The fixed seed repeats the same inputs on each run with a given standard library, so a
    // failing request can be reproduced.
    std::mt19937 g(4242);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::string> req;
    std::vector<std::vector<double>> in;
    for (int i = 0; i < 1000; ++i) {
        // Draws a day from 1 to 366, a latitude within 90 degrees of the equator, a height from
        // -200 to 4800 m and an elevation from 3 to 90 degrees. A draw of 0.5 gives day 184.
        // Braces evaluate left to right, which fixes the order of the draws.
        std::vector<double> v = {std::floor(1 + u(g) * 366), (u(g) - 0.5) * 180.0, -200 + u(g) * 5000.0,
                                 3.0 + u(g) * 87.0};
        in.push_back(v);
        req.push_back("T" + atmo_ref::Fmt(v));
    }
    auto ans = atmo_ref::Evaluate(req);
    // Must be fatal, since the loop below indexes the answers by request number.
    ASSERT_EQ(ans.size(), req.size()) << "independent evaluation failed";
    for (size_t i = 0; i < in.size(); ++i) {
        CNBTropModel m;
        Place(m, static_cast<int>(in[i][0]), in[i][1], in[i][2]);
        ASSERT_TRUE(m.IsReady());
        const double e = in[i][3];
        const double zhd = m.ZenithHydrostatic(), zwd = m.ZenithWet();
        EXPECT_NEAR(zhd, ans[i][0], 1e-4) << req[i];
        EXPECT_NEAR(zwd, ans[i][1], 1e-4) << req[i];
        // Mapping factors grow towards the horizon, so their tolerance is relative, while the
        // delays use absolute limits.
        EXPECT_NEAR(m.MapHydrostatic(e), ans[i][2], 1e-7 * ans[i][2]) << req[i];
        EXPECT_NEAR(m.MapWet(e), ans[i][3], 1e-7 * ans[i][3]) << req[i];
        // Fed with the model's own zenith delays, SlantDelay must match the same reference value
        // as GetDelay, which ties the two paths together.
        EXPECT_NEAR(m.SlantDelay(e, zhd, zwd), ans[i][4], 1e-3) << req[i];
        EXPECT_NEAR(m.GetDelay(0, e), ans[i][4], 1e-3) << req[i];
    }
}
