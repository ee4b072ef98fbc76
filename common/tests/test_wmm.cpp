/*
 * Checks the geomagnetic field code against three kinds of evidence: reference numbers read from
 * the data directory, the output of command-line geodesy tools, and mathematical identities such
 * as finite differences. Field tests go either through Elements, which runs the steps from date
 * and position to field elements one by one, or through GetWMM, which takes a calendar date and
 * yields the declination. ReadTestValues supplies the reference rows, while HaveTool and
 * RunCommand serve the tool comparisons. A tool or data file that cannot be found fails its test
 * instead of skipping it. The model record g_magneticmodels is shared by the tests, which alter
 * only copies of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/wmm/wmm.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using zoltest::DataDir;

// True only when the file can be opened for reading, so an unreadable file counts as absent.
bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

// Runs a shell pipeline and returns its standard output; empty when it fails.
std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    // Output lines longer than the buffer arrive in several pieces and are joined again by the
    // appends.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // The shell reports the status of the last command in a pipeline, so in "echo ... | tool" it
    // is the tool's failure that discards the output, including anything already printed.
    if (pclose(p) != 0) out.clear();
    return out;
}

// The name goes into the shell command unquoted, so pass plain program names only. The shell's
// exit status is 0 when it can resolve the name.
bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The whole computation at a decimal year, as GetWMM does it.
MAGtype_GeoMagneticElements Elements(double year, double lat, double lon, double h_km) {
    MAGtype_Ellipsoid ellip;
    MAG_SetDefaults(&ellip);
    MAGtype_CoordGeodetic geo{};
    // The struct holds longitude in lambda and latitude in phi, the reverse of this function's
    // argument order. Brace-initialised values further down therefore put the longitude first.
    geo.lambda = lon;
    geo.phi = lat;
    geo.HeightAboveEllipsoid = h_km;
    geo.UseGeoid = 1;
    MAGtype_CoordSpherical sph;
    MAG_GeodeticToSpherical(ellip, geo, &sph);
    MAGtype_Date date{};
    // Only the decimal year is filled in; the calendar members stay zero, so no date conversion
    // takes part here.
    date.DecimalYear = year;
    MAGtype_MagneticModel timed;
    // The shared model is the input and the coefficients for the requested year go into timed,
    // which must be filled before MAG_Geomag reads it.
    MAG_TimelyModifyMagneticModel(date, g_magneticmodels, &timed);
    MAGtype_GeoMagneticElements e;
    // EXPECT is used because ASSERT returns without a value and so cannot appear in a function
    // that returns the elements. After a failure the caller still goes on with e.
    EXPECT_EQ(1, MAG_Geomag(ellip, sph, geo, &timed, &e));
    // Grid variation is derived from the declination in e, so this has to follow MAG_Geomag.
    MAG_CalculateGridVariation(geo, &e);
    return e;
}

// One reference row. The flag sv decides how d to f are read: as the field itself when false, as
// its change per year when true. Lower-case h is the height in kilometres, capital H the
// horizontal intensity.
struct TestRow {
    bool sv;
    double year, h, lat, lon;
    double d, i, H, x, y, z, f;
};

// If the file cannot be opened the loop ends at once and the result is empty, which is why callers
// assert that there are rows before using them.
std::vector<TestRow> ReadTestValues() {
    std::vector<TestRow> rows;
    std::ifstream in(DataDir() + "/reference/wmm2015_test_values.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string tag;
        ss >> tag;
        // Lets the data file carry headings, remarks and blank lines; a blank line leaves the tag
        // empty and is skipped too.
        if (tag != "TV" && tag != "SV") continue;
        TestRow r{};
        r.sv = tag == "SV";
        ss >> r.year >> r.h >> r.lat >> r.lon >> r.d >> r.i >> r.H >> r.x >> r.y >> r.z >> r.f;
        // A row counts only if all eleven numbers were parsed. A damaged row is dropped without a
        // message here and shows up in the callers' row counts.
        if (ss) rows.push_back(r);
    }
    return rows;
}

// ---------------------------------------------------------------- model table

TEST(WmmModel, BuiltInRecordHeader) {
    const MAGtype_MagneticModel* m = g_magneticmodels;
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0.0, m->EditionDate);
    EXPECT_EQ(2015.0, m->epoch);
    EXPECT_STREQ("WMM-2015", m->ModelName);
    EXPECT_EQ(12, m->nMax);
    EXPECT_EQ(12, m->nMaxSecVar);
    EXPECT_EQ(0, m->SecularVariationUsed);
    EXPECT_EQ(2020.0, m->CoefficientFileEndDate);
    // Slot 0 belongs to degree 0, which has no term in this model; it exists only so that the
    // index formula needs no offset.
    EXPECT_EQ(0.0, m->Main_Field_Coeff_G[0]);
    // g(1,0), h(1,1) and g(12,12) land at n(n+1)/2 + m.
    EXPECT_EQ(-29438.5, m->Main_Field_Coeff_G[1]);
    // For n = 1, m = 1 the index is 1 * 2 / 2 + 1 = 2.
    EXPECT_EQ(4796.2, m->Main_Field_Coeff_H[2]);
    EXPECT_EQ(-26.8, m->Secular_Var_Coeff_H[2]);
    // For n = 12, m = 12 the index is 12 * 13 / 2 + 12 = 90, the last slot a degree 12 model uses.
    EXPECT_EQ(0.7, m->Main_Field_Coeff_H[90]);
    EXPECT_EQ(1, CanGetWMMData());
}

TEST(WmmModel, BuiltInTableEqualsCoefficientFile) {
    const std::string path = DataDir() + "/WMM2015.COF";
    ASSERT_TRUE(FileExists(path)) << "no coefficient file at " << path;
    std::ifstream in(path);
    std::string line;
    // Drops the heading line, which holds the epoch and model name and no coefficients.
    std::getline(in, line);
    int terms = 0;
    while (std::getline(in, line)) {
        // A prefix test: a line of nines marks the end of the coefficients.
        if (line.rfind("9999", 0) == 0) break;
        std::istringstream ss(line);
        int n, m;
        double g, h, gd, hd;
        if (!(ss >> n >> m >> g >> h >> gd >> hd)) continue;
        // Triangular packing: degree n starts after the n(n+1)/2 slots of the lower degrees. For
        // example n = 2, m = 1 gives 3 + 1 = 4.
        const int i = n * (n + 1) / 2 + m;
        // Fatal on purpose, since the next lines would otherwise read past the end of the tables.
        ASSERT_LT(i, MAG_NUM_TERMS);
        // Exact equality is intended: the same decimal text gives the same double whether compiled
        // in or parsed here, so even a change in the last digit is caught.
        EXPECT_EQ(g, g_magneticmodels->Main_Field_Coeff_G[i]) << n << "," << m;
        EXPECT_EQ(h, g_magneticmodels->Main_Field_Coeff_H[i]) << n << "," << m;
        EXPECT_EQ(gd, g_magneticmodels->Secular_Var_Coeff_G[i]) << n << "," << m;
        EXPECT_EQ(hd, g_magneticmodels->Secular_Var_Coeff_H[i]) << n << "," << m;
        ++terms;
    }
    // The coefficient file starts at degree 1, so it has one term fewer than the table. The count
    // also catches lines that the parse above skipped.
    EXPECT_EQ(MAG_NUM_TERMS - 1, terms);
}

// ------------------------------------------------------- published test values

TEST(WmmField, PublishedTestValues) {
    const auto rows = ReadTestValues();
    ASSERT_FALSE(rows.empty()) << "no WMM2015 test values under " << DataDir();
    // Twelve field rows and twelve yearly-change rows. Without the exact count, a partly readable
    // file would pass with fewer checks.
    ASSERT_EQ(24u, rows.size());
    for (const TestRow& r : rows) {
        const auto e = Elements(r.year, r.lat, r.lon, r.h);
        SCOPED_TRACE(testing::Message() << (r.sv ? "SV " : "TV ") << r.year << " " << r.h << " "
                                        << r.lat << " " << r.lon);
        // The tolerances, 0.01 degree for angles and 0.1 nT for intensities, equal one unit in the
        // last printed digit of the reference values.
        if (!r.sv) {
            EXPECT_NEAR(r.d, e.Decl, 0.01);
            EXPECT_NEAR(r.i, e.Incl, 0.01);
            EXPECT_NEAR(r.H, e.H, 0.1);
            EXPECT_NEAR(r.x, e.X, 0.1);
            EXPECT_NEAR(r.y, e.Y, 0.1);
            EXPECT_NEAR(r.z, e.Z, 0.1);
            EXPECT_NEAR(r.f, e.F, 0.1);
        } else {
            // In these rows the same columns hold rates, so they are compared with the dot
            // members, in degrees or nT per year.
            EXPECT_NEAR(r.d, e.Decldot, 0.01);
            EXPECT_NEAR(r.i, e.Incldot, 0.01);
            EXPECT_NEAR(r.H, e.Hdot, 0.1);
            EXPECT_NEAR(r.x, e.Xdot, 0.1);
            EXPECT_NEAR(r.y, e.Ydot, 0.1);
            EXPECT_NEAR(r.z, e.Zdot, 0.1);
            EXPECT_NEAR(r.f, e.Fdot, 0.1);
        }
    }
}

TEST(WmmGetWmm, PublishedDeclinations) {
    const auto rows = ReadTestValues();
    ASSERT_FALSE(rows.empty()) << "no WMM2015 test values under " << DataDir();
    int checked = 0;
    for (const TestRow& r : rows) {
        // GetWMM yields a declination and no rates, so yearly-change rows have nothing to be
        // compared with.
        if (r.sv) continue;
        // 2015.0 is 1 January; 2017.5 is closest to 2 July (2017 + 182/365).
        const short month = r.year == 2015.0 ? 1 : 7;
        const short day = r.year == 2015.0 ? 1 : 2;
        // The cast cuts 2017.5 down to 2017; the half year comes back through month and day. 2
        // July falls 182 days into the year, at about 2017.4986, close enough to 2017.5 for this
        // tolerance.
        EXPECT_NEAR(r.d, GetWMM(r.lat, r.lon, r.h, short(r.year), month, day), 0.01)
            << r.year << " " << r.h << " " << r.lat << " " << r.lon;
        ++checked;
    }
    EXPECT_EQ(12, checked);
}

// ---------------------------------------------------------------------- dates

TEST(WmmDate, DecimalYears) {
    struct Case {
        int year, month, day;
        int ok;
        double expected;
    };
    // The fraction is the number of days already elapsed over the length of the year. 1 March 2015
    // has 31 + 28 = 59 days behind it, hence 59/365, and in a leap year 60/366. Refused dates
    // still expect a usable decimal year, that of 1 January.
    const Case cases[] = {
        {2017, 0, 17, 1, 2017.0},                   // month 0: the year alone
        {2015, 1, 1, 1, 2015.0},
        {2015, 3, 1, 1, 2015.0 + 59.0 / 365.0},
        {2016, 3, 1, 1, 2016.0 + 60.0 / 366.0},     // divisible by 4
        {2016, 12, 31, 1, 2016.0 + 365.0 / 366.0},
        {2016, 2, 29, 1, 2016.0 + 59.0 / 366.0},
        {2000, 3, 1, 1, 2000.0 + 60.0 / 366.0},     // divisible by 400
        {1900, 3, 1, 1, 1900.0 + 59.0 / 365.0},     // divisible by 100 only
        {2015, 2, 29, 0, 2015.0},                   // not a leap year
        {2015, 13, 1, 0, 2015.0},
        {2015, -1, 1, 0, 2015.0},
        {2015, 4, 31, 0, 2015.0},
        {2015, 5, 0, 0, 2015.0},
        {2015, 5, 32, 0, 2015.0},
        {2015, 5, -3, 0, 2015.0},
    };
    for (const Case& c : cases) {
        // Starting from -1 proves that DecimalYear is written even when the date is refused.
        MAGtype_Date d{c.year, c.month, c.day, -1.0};
        char err[255] = "";
        EXPECT_EQ(c.ok, MAG_DateToYear(&d, err)) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_DOUBLE_EQ(c.expected, d.DecimalYear) << c.year << "-" << c.month << "-" << c.day;
        // An error text must appear exactly when the date is refused; a valid date leaves the
        // buffer untouched or empty.
        EXPECT_EQ(c.ok == 0, err[0] != '\0');
    }
    MAGtype_Date d{2015, 13, 1, 0.0};
    EXPECT_EQ(0, MAG_DateToYear(&d, nullptr));  // no error text wanted
    EXPECT_EQ(0, MAG_DateToYear(nullptr, nullptr));
}

TEST(WmmGetWmm, MonthZeroTakesTheYearAlone) {
    const double jan1 = GetWMM(45.0, -100.0, 0.0, 2017, 1, 1);
    // With month 0 the day is ignored, so 17 must not shift the result. Exact equality holds
    // because both calls reduce to the same decimal year.
    EXPECT_EQ(jan1, GetWMM(45.0, -100.0, 0.0, 2017, 0, 17));
    EXPECT_NEAR(Elements(2017.0, 45.0, -100.0, 0.0).Decl, GetWMM(45.0, -100.0, 0.0, 2017, 0, 0),
                1e-12);
    // Guards against a GetWMM that ignores the date altogether, which would satisfy the equalities
    // above.
    EXPECT_NE(jan1, GetWMM(45.0, -100.0, 0.0, 2017, 7, 2));
}

// ----------------------------------------------------------- time behaviour

TEST(WmmTime, OneYearOfSecularChange) {
    struct Place {
        double lat, lon, h;
    };
    const Place places[] = {{80, 0, 0}, {0, 120, 0}, {-80, 240, 0}, {45, -100, 3}, {-33.9, 18.4, 0}};
    for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon);
        const auto a = Elements(2015.0, p.lat, p.lon, p.h);
        const auto b = Elements(2016.0, p.lat, p.lon, p.h);
        // The components are linear in time: one year adds exactly the yearly change.
        EXPECT_NEAR(a.Xdot, b.X - a.X, 1e-6);
        EXPECT_NEAR(a.Ydot, b.Y - a.Y, 1e-6);
        EXPECT_NEAR(a.Zdot, b.Z - a.Z, 1e-6);
        // If the rates depended on the date, extrapolating from the epoch would no longer be a
        // straight line and the component checks above would lose their basis.
        EXPECT_NEAR(a.Xdot, b.Xdot, 1e-9);  // the secular variation itself is constant
        // The declination changes by about its yearly rate.
        const double d2015 = GetWMM(p.lat, p.lon, p.h, 2015, 1, 1);
        // 1 January converts to a whole decimal year, so these two dates are exactly one year
        // apart.
        const double d2016 = GetWMM(p.lat, p.lon, p.h, 2016, 1, 1);
        // Declination is an angle computed from X and Y, so unlike the components it is not
        // strictly linear in time. That is why the tolerance is far wider here.
        EXPECT_NEAR(a.Decldot, d2016 - d2015, 0.01);
        EXPECT_GT(std::fabs(d2016 - d2015), 0.01);  // and it does change
    }
    // The published yearly change at 80N 0E is 0.44 degree.
    EXPECT_NEAR(0.44, GetWMM(80, 0, 0, 2016, 1, 1) - GetWMM(80, 0, 0, 2015, 1, 1), 0.015);
}

TEST(WmmTime, DatesPastTheModelEndAreExtrapolated) {
    struct Place {
        double lat, lon;
    };
    const Place places[] = {{52.0, 4.4}, {-45.0, 170.0}, {10.0, -75.0}};
    for (const Place& p : places) {
        // 15 June has 151 + 14 = 165 days behind it, which makes dt below 7 + 165/365, about 7.452
        // years after the model epoch.
        const double d = GetWMM(p.lat, p.lon, 0.0, 2022, 6, 15);
        ASSERT_TRUE(std::isfinite(d));
        // Linear in the coefficients: the 2015 field plus dt times its change.
        const double dt = 2022.0 + 165.0 / 365.0 - 2015.0;
        const auto e = Elements(2015.0, p.lat, p.lon, 0.0);
        // The components are extrapolated first and the angle taken afterwards. Adding dt times
        // the declination rate would give a different, less exact angle.
        const double expected = std::atan2(e.Y + dt * e.Ydot, e.X + dt * e.Xdot) * 180.0 / M_PI;
        EXPECT_NEAR(expected, d, 1e-9) << p.lat << " " << p.lon;
        EXPECT_NE(d, GetWMM(p.lat, p.lon, 0.0, 2020, 1, 1));  // not held at the end date
    }
}

TEST(WmmTime, BuiltInModelIsNotChangedByUse) {
    // A full copy by value, to be compared byte for byte after use. If GetWMM shifted the shared
    // coefficients in place, each later call would start from an already shifted model.
    const MAGtype_MagneticModel before = *g_magneticmodels;
    GetWMM(10.0, 20.0, 0.0, 2019, 5, 5);
    EXPECT_EQ(0, std::memcmp(&before, g_magneticmodels, sizeof before));
}

// ---------------------------------------------------------------------- poles

TEST(WmmPoles, FieldAtThePoleMatchesItsNeighbourhood) {
    const double lats[] = {90.0, -90.0};
    const double lons[] = {0.0, 90.0, -135.0};
    for (double lat : lats) {
        for (double lon : lons) {
            SCOPED_TRACE(testing::Message() << lat << " " << lon);
            const auto pole = Elements(2017.5, lat, lon, 0.0);
            // A step of 1e-6 degree towards the equator, about 0.1 m on the ground, so the field
            // itself barely changes and any jump comes from how the pole is handled.
            const double inside = lat > 0 ? lat - 1e-6 : lat + 1e-6;
            const auto near = Elements(2017.5, inside, lon, 0.0);
            EXPECT_NEAR(near.X, pole.X, 0.5);
            EXPECT_NEAR(near.Y, pole.Y, 0.5);
            EXPECT_NEAR(near.Z, pole.Z, 0.5);
            EXPECT_NEAR(near.Ydot, pole.Ydot, 0.05);
            // One field vector seen along different meridians: same horizontal
            // intensity, declination turning with the longitude (+ north, - south).
            const auto ref = Elements(2017.5, lat, 0.0, 0.0);
            EXPECT_NEAR(ref.H, pole.H, 1e-6);
            // At the north pole on meridian 90 the declination should be the one on meridian 0
            // plus 90; at the south pole it should be that value minus 90. In both cases turn
            // comes out as zero or a whole circle.
            const double turn = pole.Decl - ref.Decl - (lat > 0 ? lon : -lon);
            // The remainder folds whole circles away. With 170 on meridian 0 and 260 stored as
            // -100 on meridian 90, turn is -100 - 170 - 90 = -360, which counts as zero.
            EXPECT_NEAR(0.0, std::remainder(turn, 360.0), 1e-6);
            const double d = GetWMM(lat, lon, 0.0, 2017, 7, 2);
            ASSERT_TRUE(std::isfinite(d));
            // The two dates differ slightly, 2017.5 against 2 July, about 0.0014 year, so this
            // cannot be as tight as the checks above.
            EXPECT_NEAR(near.Decl, d, 0.01);
        }
    }
}

TEST(WmmPoles, SpecialSummationGivesTheEastComponent) {
    // Straight from the special summation at the north pole.
    MAGtype_Ellipsoid ellip;
    MAG_SetDefaults(&ellip);
    // Longitude, geocentric latitude and radius, in that order. The radius is close to the polar
    // semi-axis, so the point lies near the surface.
    MAGtype_CoordSpherical sph{30.0, 90.0, 6356.75};
    MAGtype_SphericalHarmonicVariables v;
    // These variables are computed once and reused for the points near the pole below, which keep
    // this longitude and radius and differ only in latitude.
    ASSERT_EQ(1, MAG_ComputeSphericalHarmonicVariables(ellip, sph, 12, &v));
    MAGtype_MagneticResults special{}, secular{};
    ASSERT_EQ(1, MAG_SummationSpecial(g_magneticmodels, v, sph, &special));
    ASSERT_EQ(1, MAG_SecVarSummationSpecial(g_magneticmodels, v, sph, &secular));
    // Makes the comparison below meaningful: if By were close to zero, two wrong results could
    // agree within 0.5.
    EXPECT_GT(std::fabs(special.By), 100.0);
    // Just off the pole the usual summation divides by a tiny cos(phig) and
    // must still agree (no precision lost to sqrt(1 - sin^2)).
    for (double offset : {1e-3, 1e-6, 1e-8}) {
        MAGtype_CoordSpherical nearSph = sph;
        // At an offset of 1e-8 degree the cosine is about 1.7e-10 and its square 3e-20, far below
        // what a double can resolve next to 1. A cosine taken from sqrt(1 - sin^2) would then be
        // zero and the division would fail.
        nearSph.phig = 90.0 - offset;
        MAGtype_LegendreFunction lf;
        // Legendre values depend on latitude, so unlike v they have to be rebuilt for each offset.
        ASSERT_EQ(1, MAG_AssociatedLegendreFunction(nearSph, 12, &lf));
        MAGtype_MagneticResults usual{}, usualSv{};
        ASSERT_EQ(1, MAG_Summation(&lf, g_magneticmodels, v, nearSph, &usual));
        ASSERT_EQ(1, MAG_SecVarSummation(&lf, g_magneticmodels, v, nearSph, &usualSv));
        EXPECT_NEAR(usual.By, special.By, 0.5) << offset;
        EXPECT_NEAR(usualSv.By, secular.By, 0.05) << offset;
    }
}

// ------------------------------------------------------- Legendre functions

TEST(WmmLegendre, KnownLowDegreeValues) {
    double p[MAG_NUM_TERMS], dp[MAG_NUM_TERMS];
    const double x = 0.3;  // sin of the geocentric latitude
    const double z = std::sqrt(1 - x * x);
    // The results are packed by the same n(n+1)/2 + m index as the coefficients. The factors
    // sqrt(3) and sqrt(3)/2 expected below fix the Schmidt semi-normalised scaling; another
    // scaling would not fit the model's coefficients.
    ASSERT_EQ(1, MAG_PcupLow(p, dp, x, 3));
    EXPECT_DOUBLE_EQ(1.0, p[0]);
    EXPECT_DOUBLE_EQ(x, p[1]);                                 // P(1,0)
    EXPECT_DOUBLE_EQ(z, p[2]);                                 // P(1,1)
    EXPECT_DOUBLE_EQ(1.5 * x * x - 0.5, p[3]);                 // P(2,0)
    EXPECT_DOUBLE_EQ(std::sqrt(3.0) * x * z, p[4]);            // P(2,1)
    EXPECT_DOUBLE_EQ(std::sqrt(3.0) / 2 * z * z, p[5]);        // P(2,2)
    EXPECT_DOUBLE_EQ(0.5 * x * (5 * x * x - 3), p[6]);         // P(3,0)
    // Derivatives with respect to the latitude: d/dphi x = z, d/dphi z = -x.
    EXPECT_DOUBLE_EQ(z, dp[1]);
    EXPECT_DOUBLE_EQ(-x, dp[2]);
    // By the chain rule: d/dphi of 1.5 x^2 - 0.5 is 3x times dx/dphi, and dx/dphi is z.
    EXPECT_DOUBLE_EQ(3 * x * z, dp[3]);
}

TEST(WmmLegendre, DerivativesMatchFiniteDifferences) {
    for (double phi : {-75.0, -20.0, 0.0, 33.0, 88.0}) {
        // The step is in radians, as the derivatives are per radian of latitude. At 1e-6 both the
        // truncation and the rounding error of a central difference stay well under the tolerance.
        const double rad = phi * M_PI / 180.0, step = 1e-6;
        double p[MAG_NUM_TERMS], dp[MAG_NUM_TERMS], pu[MAG_NUM_TERMS], du[MAG_NUM_TERMS],
            pd[MAG_NUM_TERMS], dd[MAG_NUM_TERMS];
        ASSERT_EQ(1, MAG_PcupLow(p, dp, std::sin(rad), 12));
        ASSERT_EQ(1, MAG_PcupLow(pu, du, std::sin(rad + step), 12));
        ASSERT_EQ(1, MAG_PcupLow(pd, dd, std::sin(rad - step), 12));
        for (int i = 0; i < MAG_NUM_TERMS; ++i)
            EXPECT_NEAR((pu[i] - pd[i]) / (2 * step), dp[i], 1e-6) << phi << " term " << i;
    }
}

TEST(WmmLegendre, ScaledRecursionAgreesWithThePlainOne) {
    for (double x : {-0.999, -0.5, 0.0, 0.17, 0.8, 0.9999}) {
        double pl[MAG_NUM_TERMS], dl[MAG_NUM_TERMS], ph[MAG_NUM_TERMS], dh[MAG_NUM_TERMS];
        ASSERT_EQ(1, MAG_PcupLow(pl, dl, x, 12));
        ASSERT_EQ(1, MAG_PcupHigh(ph, dh, x, 12));
        for (int i = 0; i < MAG_NUM_TERMS; ++i) {
            EXPECT_NEAR(pl[i], ph[i], 1e-12) << x << " term " << i;
            // Derivatives grow with the degree and can be much larger than 1, so the allowed error
            // grows with them: a derivative of 50 may differ by 5.1e-8.
            EXPECT_NEAR(dl[i], dh[i], 1e-9 * (1 + std::fabs(dl[i]))) << x << " term " << i;
        }
    }
    double p[MAG_NUM_TERMS], dp[MAG_NUM_TERMS];
    EXPECT_EQ(0, MAG_PcupHigh(p, dp, 1.0, 12));  // no derivative on a pole
    // The plain recursion accepts the pole, so code that may be given a latitude of 90 degrees has
    // to use this one.
    EXPECT_EQ(1, MAG_PcupLow(p, dp, 1.0, 12));
}

// ------------------------------------------------------------------ bad input

TEST(WmmBadInput, NotANumberOrBeyondAPoleGivesNaN) {
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        double lat, lon, h;
    };
    // Each case spoils a single argument and leaves the other two at zero, so one working check
    // cannot hide the lack of another. Latitude is also tested just outside its finite range.
    const Case cases[] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {inf, 0, 0},
                          {0, -inf, 0}, {0, 0, inf}, {90.5, 0, 0}, {-91, 0, 0}};
    for (const Case& c : cases)
        EXPECT_TRUE(std::isnan(GetWMM(c.lat, c.lon, c.h, 2017, 3, 3)))
            << c.lat << " " << c.lon << " " << c.h;
}

TEST(WmmBadInput, ImpossibleDatesFallBackToTheYear) {
    const double year = GetWMM(40.0, -3.7, 0.6, 2018, 0, 0);
    struct Case {
        short month, day;
    };
    // Covers both ends of the range of short as well as plausible slips; 29 February is refused
    // because 2018 is not a leap year.
    const Case cases[] = {{13, 1}, {-1, 5}, {32767, 1}, {2, 30}, {2, 29}, {6, 0}, {6, 31}, {1, -32768}};
    for (const Case& c : cases) {
        const double d = GetWMM(40.0, -3.7, 0.6, 2018, c.month, c.day);
        // Exact equality, since a refused date must reduce to the same decimal year as month 0 and
        // not to something close to it.
        EXPECT_EQ(year, d) << c.month << "-" << c.day;
    }
}

TEST(WmmBadInput, OddButFiniteValuesStillGiveAnAnswer) {
    // Longitudes far outside +-180 wrap; extreme years just extrapolate.
    EXPECT_NEAR(GetWMM(30.0, 20.0, 0.0, 2016, 4, 4), GetWMM(30.0, 20.0 + 720.0, 0.0, 2016, 4, 4),
                1e-9);
    // Neighbouring doubles at 1e300 are much further apart than 360, so the angle has no real
    // meaning and only a finite result is asked for. Wrapping by repeated subtraction would never
    // finish, because 1e300 - 360 is still 1e300.
    EXPECT_TRUE(std::isfinite(GetWMM(30.0, 1e300, 0.0, 2016, 4, 4)));
    EXPECT_TRUE(std::isfinite(GetWMM(30.0, 20.0, 0.0, -32768, 1, 1)));
    EXPECT_TRUE(std::isfinite(GetWMM(30.0, 20.0, 0.0, 32767, 12, 31)));
}

TEST(WmmBadInput, DegreesBeyondTheTablesAreRefused) {
    double p[MAG_NUM_TERMS], dp[MAG_NUM_TERMS];
    // One degree above the limit is the smallest overrun; the next two lines try a negative degree
    // and a null output array.
    EXPECT_EQ(0, MAG_PcupLow(p, dp, 0.5, MAG_MAX_DEGREE + 1));
    EXPECT_EQ(0, MAG_PcupHigh(p, dp, 0.5, -1));
    EXPECT_EQ(0, MAG_PcupLow(nullptr, dp, 0.5, 3));
    MAGtype_Ellipsoid ellip;
    MAG_SetDefaults(&ellip);
    MAGtype_CoordSpherical sph{0.0, 10.0, 6400.0};
    MAGtype_SphericalHarmonicVariables v;
    EXPECT_EQ(0, MAG_ComputeSphericalHarmonicVariables(ellip, sph, 13, &v));
    MAGtype_MagneticModel big = *g_magneticmodels;
    // Degree 40 would need index 40 * 41 / 2 + 40 = 860, while a degree 12 table ends at 90. Only
    // this copy is altered, so the shared model stays valid for other tests.
    big.nMax = 40;
    MAGtype_CoordGeodetic geo{0.0, 10.0, 0.0, 0.0, 1};
    MAGtype_GeoMagneticElements e;
    EXPECT_EQ(0, MAG_Geomag(ellip, sph, geo, &big, &e));
    MAGtype_MagneticModel timed;
    MAGtype_Date date{2016, 0, 0, 2016.0};
    MAG_TimelyModifyMagneticModel(date, &big, &timed);  // bounded copy, no overrun
    // The degree is carried over unchanged and not cut down, so a later MAG_Geomag on the result
    // can still refuse it.
    EXPECT_EQ(40, timed.nMax);
}

// ------------------------------------------------------ geodesy and grids

TEST(WmmGeodesy, EllipsoidDefaults) {
    MAGtype_Ellipsoid e;
    MAG_SetDefaults(&e);
    // Lengths are in kilometres throughout, the unit heights must use as well.
    EXPECT_EQ(6378.137, e.a);
    EXPECT_EQ(6356.7523142, e.b);
    EXPECT_DOUBLE_EQ(1.0 / 298.257223563, e.fla);
    EXPECT_NEAR(0.00669437999, e.epssq, 1e-10);  // WGS-84 e^2
    EXPECT_DOUBLE_EQ(e.eps * e.eps, e.epssq);
    // This is the fixed reference radius that the model coefficients are scaled to, not a value
    // derived from a and b.
    EXPECT_EQ(6371.2, e.re);
}

TEST(WmmGeodesy, SphericalCoordinatesAgreeWithCartConvert) {
    ASSERT_TRUE(HaveTool("CartConvert")) << "CartConvert not installed (Debian package geographiclib-tools)";
    struct Case {
        double lat, lon, h_km;
    };
    const Case cases[] = {{0, 0, 0}, {45, 10, 0}, {-80, 240, 100}, {89.9, -30, 2.5}, {-33.3, 151, -0.1}};
    MAGtype_Ellipsoid ellip;
    MAG_SetDefaults(&ellip);
    for (const Case& c : cases) {
        char cmd[200];
        // The tool works in metres while the code under test uses kilometres, so 2.5 km is sent as
        // 2500 and the distance that comes back is divided by 1000.
        std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f %.6f' | CartConvert -p 6", c.lat, c.lon,
                      c.h_km * 1000.0);
        const std::string out = RunCommand(cmd);
        double x, y, z;
        // A failed command leaves no numbers to parse, so the test stops here before the
        // uninitialised x, y and z are used.
        ASSERT_EQ(3, std::sscanf(out.c_str(), "%lf %lf %lf", &x, &y, &z)) << out;
        MAGtype_CoordGeodetic geo{c.lon, c.lat, c.h_km, 0.0, 1};
        MAGtype_CoordSpherical s;
        MAG_GeodeticToSpherical(ellip, geo, &s);
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z) / 1000.0, s.r, 1e-6);
        // Geocentric latitude is the angle of the position vector above the equatorial plane,
        // which differs from the geodetic latitude except at the equator and the poles.
        EXPECT_NEAR(std::atan2(z, std::hypot(x, y)) * 180.0 / M_PI, s.phig, 1e-9);
        // Longitude passes through unchanged, so 240 stays 240 and is not folded to -120.
        EXPECT_EQ(c.lon, s.lambda);
    }
}

TEST(WmmGrid, UtmZones) {
    struct Case {
        double lat, lon;
        int ok, zone;
        char hemi;
        double cm;
    };
    // The plain rule is floor((lon + 180) / 6) + 1 with central meridian 6 * zone - 183: longitude
    // 240 is -120, giving zone 11 and -117. Longitude 180 wraps to zone 1. The cases at 60N and
    // 78N cover the widened zones near Norway and Svalbard: 60N 5E moves from 31 to 32, and 78N
    // 10E from 32 to 33.
    const Case cases[] = {
        {0.0, -180.0, 1, 1, 'N', -177},  {0.0, 179.9, 1, 60, 'N', 177},
        {0.0, 180.0, 1, 1, 'N', -177},   {10.0, 240.0, 1, 11, 'N', -117},
        {-10.0, 0.0, 1, 31, 'S', 3},     {-0.5, -0.1, 1, 30, 'S', -3},
        {60.0, 5.0, 1, 32, 'N', 9},      {60.0, 2.9, 1, 31, 'N', 3},
        {78.0, 5.0, 1, 31, 'N', 3},      {78.0, 10.0, 1, 33, 'N', 15},
        {78.0, 25.0, 1, 35, 'N', 27},    {78.0, 40.0, 1, 37, 'N', 39},
        {90.0, 0.0, 1, 31, 'N', 3},
        {91.0, 0.0, 0, 0, 0, 0},         {std::nan(""), 0.0, 0, 0, 0, 0},
        {0.0, INFINITY, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int zone = 0;
        char hemi = 0;
        double cm = 0;
        EXPECT_EQ(c.ok, MAG_GetUTMParameters(c.lat, c.lon, &zone, &hemi, &cm)) << c.lat << " " << c.lon;
        // For refused input only the return value is checked, not what is left in the outputs.
        if (!c.ok) continue;
        EXPECT_EQ(c.zone, zone) << c.lat << " " << c.lon;
        EXPECT_EQ(c.hemi, hemi) << c.lat << " " << c.lon;
        EXPECT_EQ(c.cm, cm) << c.lat << " " << c.lon;
    }
}

TEST(WmmGrid, TransverseMercatorAgreesWithGeoConvert) {
    ASSERT_TRUE(HaveTool("GeoConvert")) << "GeoConvert not installed (Debian package geographiclib-tools)";
    struct Case {
        double lat, lon;
    };
    // The last point would lie in zone 31 by the plain rule but belongs to the widened zone 32.
    // That puts it 5 degrees from the central meridian, further out than an ordinary zone reaches.
    const Case cases[] = {{40.5, -105.2}, {-33.9, 151.2}, {0.1, 2.9}, {54.9, 177.0}, {-54.0, -68.3},
                          {61.0, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
        char cmd[200];
        std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f' | GeoConvert -u -p 3", c.lat, c.lon);
        std::string out = RunCommand(cmd);
        char zoneText[16] = "";
        double east, north;
        ASSERT_EQ(3, std::sscanf(out.c_str(), "%15s %lf %lf", zoneText, &east, &north)) << out;
        // A second run of the tool, since convergence and scale come from a different output mode
        // than the coordinates.
        std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f' | GeoConvert -c -p 9", c.lat, c.lon);
        out = RunCommand(cmd);
        double gamma, scale;
        ASSERT_EQ(2, std::sscanf(out.c_str(), "%lf %lf", &gamma, &scale)) << out;

        MAGtype_UTMParameters u;
        MAG_GetTransverseMercator(MAGtype_CoordGeodetic{c.lon, c.lat, 0.0, 0.0, 1}, &u);
        // The tool appends a hemisphere letter to the zone number; atoi stops at that letter.
        EXPECT_EQ(std::atoi(zoneText), u.Zone);
        // The tool prints to the millimetre, so 2 mm leaves room for its rounding.
        EXPECT_NEAR(east, u.Easting, 0.002);
        EXPECT_NEAR(north, u.Northing, 0.002);
        EXPECT_NEAR(gamma, u.ConvergenceOfMeridians, 1e-8);
        EXPECT_NEAR(scale, u.PointScale, 1e-9);
    }
}

TEST(WmmGrid, ConvergenceFollowsTheMeridianOnTheGrid) {
    // Independent of any tool: the projected meridian leans west of grid north
    // by the convergence.
    const double lat = 37.0, lon = -116.0, step = 1e-4;  // zone 11, central meridian -117
    MAGtype_UTMParameters a, b;
    MAG_GetTransverseMercator(MAGtype_CoordGeodetic{lon, lat, 0, 0, 1}, &a);
    MAG_GetTransverseMercator(MAGtype_CoordGeodetic{lon, lat + step, 0, 0, 1}, &b);
    // With east as the first argument this is a bearing from grid north, positive clockwise. One
    // degree east of the central meridian at 37N the convergence is about sin(37) = 0.60 degree,
    // so the bearing is about -0.60.
    const double meridian = std::atan2(b.Easting - a.Easting, b.Northing - a.Northing) * 180.0 / M_PI;
    EXPECT_NEAR(-a.ConvergenceOfMeridians, meridian, 1e-5);
    EXPECT_GT(a.ConvergenceOfMeridians, 0.0);  // east of the central meridian in the north
}

TEST(WmmGrid, GridVariation) {
    // Between 55S and 55N: declination less the UTM convergence.
    auto e = Elements(2016.0, 37.0, -118.0, 0.0);
    MAGtype_UTMParameters u;
    MAG_GetTransverseMercator(MAGtype_CoordGeodetic{-118.0, 37.0, 0, 0, 1}, &u);
    // This point is west of central meridian -117, so the convergence is negative and the grid
    // variation comes out larger than the declination.
    EXPECT_NEAR(e.Decl - u.ConvergenceOfMeridians, e.GV, 1e-12);
    // Polar grids: D - lon in the north, D + lon in the south, kept in (-180, 180].
    e = Elements(2016.0, 70.0, 30.0, 0.0);
    EXPECT_NEAR(e.Decl - 30.0, e.GV, 1e-12);
    e = Elements(2015.0, -80.0, 240.0, 0.0);
    // Here D + 240 is above 180, so one full circle comes off to keep the result in range.
    EXPECT_NEAR(e.Decl + 240.0 - 360.0, e.GV, 1e-12);
    MAGtype_GeoMagneticElements bad{};
    // A latitude that is not a number fits none of the latitude bands. GV starts at zero, so
    // finding NaN in it proves the refusal wrote it.
    EXPECT_EQ(0, MAG_CalculateGridVariation(MAGtype_CoordGeodetic{0, std::nan(""), 0, 0, 1}, &bad));
    EXPECT_TRUE(std::isnan(bad.GV));
}

// ------------------------------------------------------------ outside oracle

TEST(WmmOracle, AgreesWithGeographicLibMagneticField) {
    ASSERT_TRUE(HaveTool("MagneticField")) << "MagneticField not installed (Debian package geographiclib-tools)";
    // The model files are written at build time from WMM2015.COF by
    // scripts/gen_magnetic_model.py.
    const std::string dir = ZOL_MAGNETIC_DIR;
    ASSERT_TRUE(FileExists(dir + "/wmm2015.wmm") && FileExists(dir + "/wmm2015.wmm.cof"))
        << "no MagneticField model under " << dir << " (made from " << DataDir() << "/WMM2015.COF)";
    // The first part of each command; the precision option is added by each use. Input fields are
    // the time, latitude, longitude and height in metres.
    const std::string tool = "MagneticField -d '" + dir + "' -n wmm2015";
    // The tool on these files first reproduces a published row (2015.0, 0 km,
    // 80N 0E: D -3.85, F 54836.0), so a wrong model file cannot pass as an oracle.
    const std::string first = RunCommand("echo '2015 80 0 0' | " + tool + " -p 2");
    double d0 = 0, i0 = 0, h0 = 0, x0 = 0, y0 = 0, z0 = 0, f0 = 0;
    ASSERT_EQ(7, std::sscanf(first.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &d0, &i0, &h0, &x0, &y0, &z0, &f0))
        << "unexpected MagneticField output: '" << first << "'";
    EXPECT_NEAR(-3.85, d0, 0.01);
    EXPECT_NEAR(54836.0, f0, 0.1);
    struct Case {
        int year, month, day;
        double lat, lon, h_km;
    };
    const Case cases[] = {{2015, 1, 1, 45, -100, 0}, {2016, 7, 2, -33.9, 18.4, 0.5},
                          {2018, 3, 3, 64, -150, 10}, {2019, 12, 31, -70, 60, 0}};
    for (const Case& c : cases) {
        MAGtype_Date d{c.year, c.month, c.day, 0};
        // The tool is given the same decimal year the library derives, so this comparison tests
        // the field and not the date conversion.
        MAG_DateToYear(&d, nullptr);
        char input[200];
        std::snprintf(input, sizeof input, "echo '%.9f %.6f %.6f %.3f' | ", d.DecimalYear, c.lat, c.lon,
                      c.h_km * 1000.0);
        const std::string cmd = input + tool + " -p 4";
        const std::string out = RunCommand(cmd);
        double decl;
        // Declination is the first number printed and the only one needed, as GetWMM yields
        // nothing else.
        ASSERT_EQ(1, std::sscanf(out.c_str(), "%lf", &decl)) << "unexpected MagneticField output: '" << out << "'";
        EXPECT_NEAR(decl, GetWMM(c.lat, c.lon, c.h_km, c.year, c.month, c.day), 0.01) << cmd;
    }
}

}  // namespace
