/*
 * Checks the conversions between Earth-centred coordinates and latitude, longitude and height, the
 * vector arithmetic, and the local offsets and look angles built on them. Angles are in radians
 * and lengths in metres, except in the files exchanged with CartConvert, which hold degrees. Known
 * points pin single values and branches, and random round trips cover the range between them. The
 * outside tool is there for errors that cancel out when our own two directions are chained.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/SatPos.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kB = 6356752.314245631;  // semi-minor axis

TEST(Coord, EllipsoidRecord)
{
    EXPECT_EQ(g_stWgs84.dSemiMajorAxis, 6378137.0);
    EXPECT_EQ(g_stWgs84.dEccentricity, 0.0818191908417579);
    EXPECT_EQ(g_stWgs84.dGM, 3.986005e14);
    EXPECT_EQ(g_stWgs84.dOmegaE, 7.2921151467e-5);
    EXPECT_EQ(g_stWgs84.dScale, 1.0);
    EXPECT_EQ(g_stWgs84.dSemiMinorAxis, kB);
    EXPECT_EQ(g_stWgs84.dEccentricitySq, 0.00669437999);
    // Ties the separately stored semi-minor axis to the eccentricity through b = a sqrt(1 - e^2).
    EXPECT_NEAR(g_stWgs84.dSemiMajorAxis * std::sqrt(1.0 - g_stWgs84.dEccentricity * g_stWgs84.dEccentricity),
                kB, 1e-6);
}

TEST(Coord, ArithmeticAndDistance)
{
    CCoord a(1.0, 2.0, 3.0);
    const CCoord b(-4.0, 6.0, 0.5);
    const CCoord s = a + b;
    const CCoord d = a - b;
    EXPECT_EQ(s.dX, -3.0);
    EXPECT_EQ(s.dZ, 3.5);
    EXPECT_EQ(d.dX, 5.0);
    EXPECT_EQ(d.dY, -4.0);
    EXPECT_EQ(a.Dot(b), -4.0 + 12.0 + 1.5);
    a += b;
    EXPECT_EQ(a.dY, 8.0);
    // Small whole numbers are exact in a double, so adding and subtracting b gives back exactly 2.
    a -= b;
    EXPECT_EQ(a.dY, 2.0);
    const double x = 4.0, y = 6.0, z = 3.0;
    // The offsets are 3, 4 and 0, hence 5.
    EXPECT_DOUBLE_EQ(CCoord(1.0, 2.0, 3.0).DistanceTo(x, y, z), 5.0);
}

struct ToGeoCase
{
    const char* name;
    double x, y, z;
    double lat, lon, h;
};

TEST(Coord, ToGeodeticKnownPoints)
{
    // On the polar branch the longitude is 0 and the height is |z| minus the semi-minor axis: kB +
    // 20 gives 20, and the Earth's centre gives 0 - kB.
    const ToGeoCase cases[] = {
        {"equator at Greenwich", 6378137.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {"equator at 90 E, 1000 m up", 0.0, 6379137.0, 0.0, 0.0, kPi / 2, 1000.0},
        {"north pole (polar branch)", 0.0, 0.0, kB, 1.5707963267949, 0.0, 0.0},
        {"south pole, 100 m up", 0.0, 0.0, -(kB + 100.0), -1.5707963267949, 0.0, 100.0},
        {"near the axis still polar (0.5 mm off)", 0.0005, 0.0, kB + 20.0, 1.5707963267949, 0.0, 20.0},
        {"Earth's centre counts as south", 0.0, 0.0, 0.0, -1.5707963267949, 0.0, -kB},
    };
    for (const ToGeoCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StGeodeticPos_t g;
        EXPECT_EQ(CCoord(c.x, c.y, c.z).ToGeodetic(g), 0);
        // 1.5e-11 rad is about 0.1 mm on the ground, in line with the height tolerance.
        EXPECT_NEAR(g.dLat, c.lat, 1.5e-11);
        EXPECT_NEAR(g.dLon, c.lon, 1e-12);
        EXPECT_NEAR(g.dHeight, c.h, 1e-4);
        const StGeodeticPos_t g2 = XyzToGeodetic(c.x, c.y, c.z);
        // Compared exactly, since the free functions must give the same result as the member.
        EXPECT_EQ(g2.dLat, g.dLat);
        EXPECT_EQ(g2.dHeight, g.dHeight);
        const double xyz[3] = {c.x, c.y, c.z};
        EXPECT_EQ(XyzToGeodetic(xyz).dLat, g.dLat);
    }
}

TEST(Coord, ToGeodeticFailureIsToldApartFromZeros)
{
    // A NaN or an infinity in one component is enough to fail the conversion.
    for (const CCoord& bad : {CCoord(std::nan(""), 1.0, 1.0), CCoord(INFINITY, 0.0, 1e6),
                              CCoord(7e6, std::nan(""), 0.0)})
    {
        // Filled with ones so that the zeros below must have been written by the failing call.
        StGeodeticPos_t g{1.0, 1.0, 1.0};
        EXPECT_EQ(bad.ToGeodetic(g), 1);
        EXPECT_EQ(g.dLat, 0.0);
        EXPECT_EQ(g.dLon, 0.0);
        EXPECT_EQ(g.dHeight, 0.0);
        // This form returns no status, so a failure looks just like latitude, longitude and height
        // 0. Code that must tell them apart needs the form with the return value.
        const StGeodeticPos_t z = bad.ToGeodetic();  // the zeros callers rely on
        EXPECT_EQ(z.dLat, 0.0);
        EXPECT_EQ(z.dHeight, 0.0);
    }
}

TEST(Coord, FromGeodeticKnownPoints)
{
    const CCoord eq = CCoord::FromGeodetic(0.0, 0.0, 0.0);
    // Exact, because at latitude 0 the sine is 0 and the cosine 1.
    EXPECT_EQ(eq.dX, 6378137.0);
    EXPECT_EQ(eq.dY, 0.0);
    EXPECT_EQ(eq.dZ, 0.0);
    // kPi / 2 is not exactly a right angle, so X comes out as a tiny remainder and needs a
    // tolerance.
    const CCoord pole = CCoord::FromGeodetic(kPi / 2, 0.0, 0.0);
    EXPECT_NEAR(pole.dZ, kB, 1e-6);
    EXPECT_NEAR(pole.dX, 0.0, 1e-6);
    EXPECT_NEAR(pole.dY, 0.0, 1e-6);
    const StGeodeticPos_t g{0.3, -2.0, 550.0};
    const CCoord a = GeodeticToXyz(g);
    const CCoord b(g);
    EXPECT_EQ(a.dX, b.dX);
    EXPECT_EQ(a.dZ, b.dZ);
}

TEST(Coord, RoundTripFromGroundToSatelliteAltitudes)
{
    std::mt19937 rng(7u);
    // The heights run from 500 m below the ellipsoid to 42,000 km, beyond geostationary altitude.
    std::uniform_real_distribution<double> lat(-kPi / 2, kPi / 2), lon(-kPi, kPi), h(-500.0, 4.2e7);
    for (int i = 0; i < 20000; ++i)
    {
        const StGeodeticPos_t in{lat(rng), lon(rng), h(rng)};
        StGeodeticPos_t out;
        ASSERT_EQ(CCoord(in).ToGeodetic(out), 0);
        EXPECT_NEAR(out.dHeight, in.dHeight, 1e-4);
        EXPECT_NEAR(out.dLat, in.dLat, 1.5e-11);
        // Close to the poles a tiny shift in x or y swings the longitude widely, so it is compared
        // only below about 86 degrees.
        if (std::fabs(in.dLat) < 1.5)
        {
            EXPECT_NEAR(out.dLon, in.dLon, 1e-12);
        }
    }
}

// 1,000 random points from the ground to 30,000 km, both directions, against
// GeographicLib's CartConvert: agreement within 0.1 mm.
TEST(Coord, AgreesWithCartConvert)
{
    const std::string tool = testtools::FindTool("CartConvert");
    if (tool.empty())
    {
        // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
        // unnoticed.
        GTEST_FAIL() << "CartConvert (geographiclib-tools) not installed";
    }
    testtools::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());

    std::mt19937 rng(42u);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0), lowH(-100.0, 10000.0),
        highH(0.0, 3.0e7);
    std::vector<StGeodeticPos_t> points;
    std::vector<CCoord> ours;
    {
        // Both streams live in this inner block so that they are flushed and closed before the
        // tool reads the files.
        std::ofstream geo(dir.File("geo.txt"));
        std::ofstream xyz(dir.File("xyz.txt"));
        // 17 significant digits carry a double through text unchanged. The default of 6 would
        // round coordinates to tens of metres.
        geo.precision(17);
        xyz.precision(17);
        for (int i = 0; i < 1000; ++i)
        {
            // Even rows stay near the ground and odd rows go up to 30,000 km.
            const double la = lat(rng), lo = lon(rng), hh = (i % 2 == 0) ? lowH(rng) : highH(rng);
            points.push_back({la * kPi / 180.0, lo * kPi / 180.0, hh});
            ours.push_back(CCoord(points.back()));
            geo << la << ' ' << lo << ' ' << hh << '\n';
            xyz << ours.back().dX << ' ' << ours.back().dY << ' ' << ours.back().dZ << '\n';
        }
    }
    // Without -r the tool turns latitude, longitude and height into x, y, z; with -r it goes the
    // other way. The quotes keep paths with spaces in one piece.
    const std::string fwd = "'" + tool + "' -p 9 --input-file '" + dir.File("geo.txt") + "' --output-file '" +
                            dir.File("geo.out") + "'";
    const std::string rev = "'" + tool + "' -r -p 9 --input-file '" + dir.File("xyz.txt") + "' --output-file '" +
                            dir.File("xyz.out") + "'";
    ASSERT_EQ(std::system(fwd.c_str()), 0) << fwd;
    ASSERT_EQ(std::system(rev.c_str()), 0) << rev;

    std::istringstream fwdOut(testtools::ReadFile(dir.File("geo.out")));
    std::istringstream revOut(testtools::ReadFile(dir.File("xyz.out")));
    for (size_t i = 0; i < points.size(); ++i)
    {
        SCOPED_TRACE(i);
        double x, y, z, la, lo, hh;
        // Results are matched to points by line order, so a short or unreadable output has to stop
        // the test here.
        ASSERT_TRUE(fwdOut >> x >> y >> z);
        ASSERT_TRUE(revOut >> la >> lo >> hh);
        EXPECT_NEAR(ours[i].dX, x, 1e-4);
        EXPECT_NEAR(ours[i].dY, y, 1e-4);
        EXPECT_NEAR(ours[i].dZ, z, 1e-4);

        StGeodeticPos_t g;
        ASSERT_EQ(ours[i].ToGeodetic(g), 0);
        // Scales angle errors to metres at the height of the point, so that one limit of 0.1 mm
        // suits all three components.
        const double r = 6.4e6 + std::fabs(hh);
        EXPECT_NEAR(g.dHeight, hh, 1e-4);
        EXPECT_NEAR(g.dLat * r, la * kPi / 180.0 * r, 1e-4);
        double dLon = g.dLon - lo * kPi / 180.0;
        // Near 180 degrees the two longitudes can differ by a full turn while meaning the same
        // place; remainder folds that away.
        dLon = std::remainder(dLon, 2 * kPi);
        // The cosine accounts for meridians closing in towards the poles.
        EXPECT_NEAR(dLon * r * std::cos(g.dLat), 0.0, 1e-4);
    }
}

TEST(Coord, GeodeticDiffToNeu)
{
    const StGeodeticPos_t ref{0.0, 0.0, 0.0};
    const StNeuVector_t self = GeodeticDiffToNeu(ref, ref);
    EXPECT_EQ(self.dNorth, 0.0);
    EXPECT_EQ(self.dEast, 0.0);
    EXPECT_EQ(self.dUp, 0.0);

    // Meridian radius at the equator is a (1 - e^2) = 6335439.3 m.
    const StNeuVector_t n = GeodeticDiffToNeu({1e-6, 0.0, 0.0}, ref);
    EXPECT_NEAR(n.dNorth, 6.3354393, 1e-6);
    EXPECT_NEAR(n.dEast, 0.0, 1e-12);
    // Prime-vertical radius at the equator is a.
    const StNeuVector_t e = GeodeticDiffToNeu({0.0, 1e-6, 12.5}, ref);
    // The target's own 12.5 m does not enter the east scale. It would add 1.25e-5 m, more than the
    // tolerance allows.
    EXPECT_NEAR(e.dEast, 6.378137, 1e-6);
    EXPECT_EQ(e.dUp, 12.5);
    // At 60 degrees north the east scale halves; the reference height adds in.
    const StGeodeticPos_t ref60{kPi / 3, 0.5, 1000.0};
    const StNeuVector_t e60 = GeodeticDiffToNeu({kPi / 3, 0.5 + 1e-6, 990.0}, ref60);
    // 0.75 is the squared sine of 60 degrees, and the 0.5 in the next line is its cosine.
    const double N60 = 6378137.0 / std::sqrt(1.0 - 0.00669437999 * 0.75);
    EXPECT_NEAR(e60.dEast, (N60 + 1000.0) * 0.5 * 1e-6, 1e-9);
    EXPECT_EQ(e60.dUp, -10.0);
}

TEST(Coord, GeocentricElevation)
{
    const CCoord obs(6378137.0, 0.0, 0.0);
    EXPECT_EQ(CCoord(0.0, 0.0, 0.0).ElevationTo(CCoord(2e7, 0.0, 0.0)), 0.0);  // observer at the centre
    // Half a millimetre from the centre still counts as the centre, where no vertical can be
    // defined.
    EXPECT_EQ(CCoord(0.0005, 0.0, 0.0).ElevationTo(CCoord(2e7, 0.0, 0.0)), 0.0);
    EXPECT_NEAR(obs.ElevationTo(CCoord(2.6e7, 0.0, 0.0)), 1.5707963267949, 1e-12);
    EXPECT_NEAR(obs.ElevationTo(CCoord(6.0e6, 0.0, 0.0)), -1.5707963267949, 1e-12);
    EXPECT_NEAR(obs.ElevationTo(CCoord(6378137.0, 1.0e6, 0.0)), 0.0, 1e-12);
    // 1000 km up and 1000 km sideways gives 45 degrees. Up means away from the Earth's centre
    // here, not along the ellipsoid normal.
    EXPECT_NEAR(obs.ElevationTo(CCoord(6378137.0 + 1.0e6, 1.0e6, 0.0)), kPi / 4, 1e-12);
    EXPECT_EQ(obs.ElevationTo(obs), 0.0);  // no line of sight, no NaN
}

struct AzCase
{
    const char* name;
    CCoord obs;
    CCoord target;
    double az;
};

TEST(Coord, GeocentricAzimuth)
{
    const double r = 6378137.0;
    const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    // At latitude p on the x-z plane, north points along (-sin p, 0, cos p). The 30 N and 30 S
    // targets move 500 km along it, so the sign of the x step flips between the hemispheres.
    const AzCase cases[] = {
        {"equator, due east", CCoord(r, 0, 0), CCoord(r, 1e6, 0), kPi / 2},
        {"equator, due west", CCoord(r, 0, 0), CCoord(r, -1e6, 0), 3 * kPi / 2},
        {"equator, due south", CCoord(r, 0, 0), CCoord(r, 0, -1e6), kPi},
        {"30 N, due east", CCoord(r * c30, 0, r * s30), CCoord(r * c30, 1e6, r * s30), kPi / 2},
        {"30 N, due north", CCoord(r * c30, 0, r * s30), CCoord(r * c30 - 5e5 * s30, 0, r * s30 + 5e5 * c30), 0.0},
        {"30 S, due north", CCoord(r * c30, 0, -r * s30), CCoord(r * c30 + 5e5 * s30, 0, -r * s30 + 5e5 * c30), 0.0},
        {"30 S, due east", CCoord(r * c30, 0, -r * s30), CCoord(r * c30, 1e6, -r * s30), kPi / 2},
        {"30 S, due south", CCoord(r * c30, 0, -r * s30), CCoord(r * c30 - 5e5 * s30, 0, -r * s30 - 5e5 * c30), kPi},
    };
    for (const AzCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double az = c.obs.AzimuthTo(c.target);
        EXPECT_GE(az, 0.0);
        EXPECT_LT(az, 2 * kPi);
        // North may come out as 0 or just below 2 pi.
        EXPECT_NEAR(std::remainder(az - c.az, 2 * kPi), 0.0, 1e-6);
    }
    // Straight overhead there is no horizontal direction: a finite value.
    const double up = CCoord(r, 0, 0).AzimuthTo(CCoord(2 * r, 0, 0));
    EXPECT_TRUE(std::isfinite(up));
}

TEST(Coord, TopocentricAzEl)
{
    const StRcvPos_t rcv{6378137.0, 0.0, 0.0, 0.0, 0.0};
    StSatPos_t sat{};
    sat.dX = 2.6e7;
    ComputeAzEl(sat, rcv);
    EXPECT_EQ(sat.fElevation, 1.5707964f);
    // Here north is reported as 2 pi and not 0, unlike AzimuthTo, whose result stays below 2 pi.
    // Overhead takes the same path, since its horizontal part is zero.
    EXPECT_EQ(sat.fAzimuth, 6.2831855f);

    StSatPos_t east{};
    east.dX = 6378137.0 + 1e6;
    east.dY = 1e6;
    ComputeAzEl(east, rcv);
    EXPECT_NEAR(east.fElevation, kPi / 4, 1e-6);
    EXPECT_NEAR(east.fAzimuth, kPi / 2, 1e-6);

    StSatPos_t north{};  // exactly north: atan2 gives 0, reported as 2 pi
    north.dX = 6378137.0;
    north.dZ = 1e6;
    ComputeAzEl(north, rcv);
    EXPECT_NEAR(north.fElevation, 0.0, 1e-6);
    EXPECT_NEAR(north.fAzimuth, 2 * kPi, 1e-6);

    StSatPos_t untouched{};
    untouched.dX = 2e7;
    untouched.fAzimuth = 9.0f;
    untouched.fElevation = 9.0f;
    // A receiver at the Earth's centre leaves both angles as they were; 9.0 is outside the range
    // of either angle, so a write would show.
    ComputeAzEl(untouched, StRcvPos_t{0.0, 0.0, 0.0, 0.5, 0.5});
    EXPECT_EQ(untouched.fAzimuth, 9.0f);
    EXPECT_EQ(untouched.fElevation, 9.0f);
}
}  // namespace
