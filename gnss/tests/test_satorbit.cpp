/*
 * Checks satellite positions and clocks from CEphemeris against hand-made GPS, BDS, Galileo and
 * GLONASS records. The tests store a record, ask for a position in seconds of the GPS week and
 * compare the result with limits, formulas or a second way to reach the same point. Direct calls
 * come in two modes, 0 for a reception time and 1 for a transmission time; the at-time calls have
 * wider validity windows. The later fixture tests drive ComputeSatPos, which interpolates between
 * eight stored nodes, and look into that cache. Node caches move forward with the requests, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;
// Receiver position in metres, about 6371 km from the Earth's centre, so travel times to the test
// orbits come out realistic.
const CCoord kRcv(-3817680.727, 3562839.522, 3650159.241);
// Passed together with a travel time of 0 where a test wants the satellite state without the
// rotation for signal travel.
const CCoord kOrigin;

// Opens the cache lookup to the tests. The pointer leads to the store's live cache, not a copy: a
// reference kept across requests shows the moved nodes, and writing through it changes later
// answers.
class TestableEphemeris : public CEphemeris
{
public:
    StSatPosCache_t* Cache(unsigned uSat, unsigned uBank) { return CacheOf(uSat, uBank); }
};

// A plausible GPS orbit: e = 0.01, sqrt(A) = 5153.7.
StGpsEphem_t MakeGps(unsigned sat, unsigned iode, double toe)
{
    // Value initialisation leaves the fields not set below at zero, among them dAf2 and uHealth;
    // zero health counts as healthy, and tests set uHealth to 1 to make a satellite refused.
    StGpsEphem_t e{};
    e.uSatIndex = sat;
    // Tests that store a second record change uIode1, and that number is then the key under which
    // the issue is asked for.
    e.uIode1 = e.uIode2 = iode;
    e.dToe = toe;
    e.dToc = toe;
    // dA holds the semi-major axis itself, about 26560624 m, not its square root; the Galileo
    // record below stores the root instead.
    e.dA = 5153.7 * 5153.7;
    e.dEcc = 0.01;
    e.dM0 = 0.7;
    e.dOmega = 1.1;
    e.dI0 = 0.96;
    e.dOmega0 = -2.0;
    e.dOmegaDot = -8e-9;
    e.dDeltaN = 4.5e-9;
    e.dIdot = 1e-10;
    e.dCuc = 2e-6;
    e.dCus = 5e-6;
    e.dCrc = 250.0;
    e.dCrs = 40.0;
    e.dCic = 1e-7;
    e.dCis = -5e-8;
    e.dAf0 = 1.5e-4;
    e.dAf1 = 2e-12;
    e.dTgd = -5e-9;
    return e;
}

// Borrows the shape of the GPS orbit but has its own radius and inclination; the harmonic
// corrections other than dCrc stay zero. The toe is in BDS time, 14 s behind GPS time, so a
// request at toe must be toe + 14.
StBdsEphem_t MakeBds(unsigned sat, double toe)
{
    const StGpsEphem_t g = MakeGps(1, 1, toe);
    StBdsEphem_t e{};
    e.uSatIndex = sat;
    e.dToe = toe;
    e.dToc = toe;
    e.dA = 27906000.0;
    e.dEcc = g.dEcc;
    e.dM0 = g.dM0;
    e.dOmega = g.dOmega;
    e.dI0 = 0.95;
    e.dOmega0 = g.dOmega0;
    e.dOmegaDot = g.dOmegaDot;
    e.dDeltaN = g.dDeltaN;
    e.dCrc = g.dCrc;
    e.dA0 = 2e-4;
    e.dTgd1 = 3e-9;
    e.dTgd2 = -2e-9;
    return e;
}

// Builds a record with I/NAV data only: uFnavReceived stays zero until a test sets it. Toe and toc
// are whole seconds here, unlike the doubles of GPS and BDS.
StGalEphem_t MakeGal(unsigned sat, unsigned iod, unsigned toe)
{
    StGalEphem_t e{};
    e.uSatIndex = sat;
    e.uIodNav = iod;
    e.uToe = toe;
    e.uInavReceived = 1;
    e.uInavToc = toe;
    e.dInavAf0 = 1e-4;
    // The square root of the axis: 5440.6 squared gives about 29600 km.
    e.dSqrtA = 5440.6;
    e.dEcc = 0.0003;
    e.dM0 = 1.45;
    e.dI0 = 0.96;
    e.dOmega0 = -2.6;
    e.dOmegaDot = -5e-9;
    return e;
}

// A GLONASS record is a state vector in metres and metres per second at a reference time in
// milliseconds, so tbMs 200000000 means 200000 s. Clock terms stay zero, which lets step tests
// know the integration span exactly.
StGloEphem_t MakeGlo(unsigned sat, unsigned tbMs)
{
    StGloEphem_t e{};
    e.usSatIndex = static_cast<uint16_t>(sat);
    e.usFreqChan = 8;
    e.uEphTimeMs = tbMs;
    // The issue number comes back to the caller as usIode.
    e.uIssue = 33;
    e.dPosX = -13736887.7;
    e.dPosY = -3309238.3;
    e.dPosZ = 21242412.6;
    e.dVelX = -1554.4;
    e.dVelY = -2458.5;
    e.dVelZ = -1386.6;
    e.dAccX = 9.3e-7;
    e.dAccY = 1.9e-6;
    e.dAccZ = -1.9e-6;
    return e;
}

// Distance in metres between two positions; velocities and clocks are not compared.
double Dist(const StSatPos_t& a, const StSatPos_t& b)
{
    return std::sqrt((a.dX - b.dX) * (a.dX - b.dX) + (a.dY - b.dY) * (a.dY - b.dY) + (a.dZ - b.dZ) * (a.dZ - b.dZ));
}

// Differences are folded into half a week either side of zero: 604000 - 3600 = 600400 becomes
// 600400 - 604800 = -4400. Both ends, +302400 and -302400, stay as they are; only values beyond
// them move by a week. The numbers are exact in a double, so the test can compare for equality.
TEST(SatOrbit, WrapHalfWeek)
{
    const struct
    {
        double in, out;
    } cases[] = {
        {604000.0 - 3600.0, -4400.0},  // 604000 s against a toe of 3600 s in the next week
        {3600.0 - 604000.0, 4400.0},
        {302400.0, 302400.0},
        {302400.5, -302399.5},
        {-302400.0, -302400.0},
        {0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(WrapHalfWeek(c.in), c.out) << c.in;
    }
}

// Over the week end tk is negative: 604000 s against toe 3600 s lies 4400 s
// before toe, which an ephemeris shifted by half a week shows the same way.
TEST(SatOrbit, WeekCrossoverUsesNegativeTk)
{
    auto eph = std::make_unique<CEphemeris>();
    StGpsEphem_t a = MakeGps(3, 1, 3600.0);
    a.dAf0 = a.dAf1 = 0.0;
    StGpsEphem_t b = a;
    b.uSatIndex = 4;
    b.dToe = b.dToc = 3600.0 + 302400.0;
    // The node longitude contains -we * toe. Moving toe by 302400 s would turn the orbit by that
    // much, so the start value is raised by the same angle to keep both orbits identical.
    b.dOmega0 = a.dOmega0 + 7.2921151467e-5 * 302400.0;  // the node term -we toe
    eph->SetGpsEphem(a);
    eph->SetGpsEphem(b);
    StSatPos_t pa{}, pb{};
    ASSERT_EQ(eph->GpsSatPosAt(3, EPHEM_KEY_CURRENT, 1, 604000.0, 0.0, kOrigin, pa, false), 1);
    ASSERT_EQ(eph->GpsSatPosAt(4, EPHEM_KEY_CURRENT, 1, 306000.0 - 4400.0, 0.0, kOrigin, pb, false), 1);
    EXPECT_LT(Dist(pa, pb), 1e-3);
    StSatPos_t plus{};
    // The mirrored time, 4400 s after toe, must lie far away; this proves that the match above
    // depends on the sign of tk.
    ASSERT_EQ(eph->GpsSatPosAt(4, EPHEM_KEY_CURRENT, 1, 306000.0 + 4400.0, 0.0, kOrigin, plus, false), 1);
    EXPECT_GT(Dist(pa, plus), 1e6);
}

// The relativistic clock term is F * e * sqrt(A) * sin(E). With e = 0.01 and sqrt(A) = 5153.7 its
// largest size is 4.4428e-10 * 0.01 * 5153.7 = 22.9 ns, reached at E = pi/2. The polynomial clock
// terms are zeroed so that only this term remains.
TEST(SatOrbit, RelativisticTermPeaksAt22_9ns)
{
    auto eph = std::make_unique<CEphemeris>();
    StGpsEphem_t e = MakeGps(7, 1, 3600.0);
    e.dAf0 = e.dAf1 = e.dAf2 = 0.0;
    e.dDeltaN = 0.0;
    // Kepler's equation M = E - e sin(E) gives M = pi/2 - 0.01 for E = pi/2.
    e.dM0 = kPi / 2 - 0.01;  // E = pi/2 at toe
    eph->SetGpsEphem(e);
    StSatPos_t p{};
    ASSERT_EQ(eph->GpsSatPosAt(7, EPHEM_KEY_CURRENT, 1, 3600.0, 0.0, kOrigin, p, false), 1);
    // The record still has dTgd = -5e-9, yet the bias must match to 1e-15: the group delay is not
    // mixed into dClkBias but handed out separately as dTgd1.
    EXPECT_NEAR(p.dClkBias, -4.442807633e-10 * 0.01 * 5153.7, 1e-15);
    EXPECT_NEAR(p.dClkBias, -22.9e-9, 0.05e-9);
    // Half an orbit later the sign turns.
    e.dM0 = -kPi / 2 + 0.01;
    // A new issue number, so the changed orbit is stored as the current record beside the first
    // one.
    e.uIode1 = 2;
    eph->SetGpsEphem(e);
    ASSERT_EQ(eph->GpsSatPosAt(7, EPHEM_KEY_CURRENT, 1, 3600.0, 0.0, kOrigin, p, false), 1);
    EXPECT_NEAR(p.dClkBias, 22.9e-9, 0.05e-9);
}

// One request time relative to toe, with the expected answer of the direct form and of the at-time
// form.
struct WindowCase
{
    const char* name;
    double offset;  // from toe (GPS seconds)
    bool direct;
    bool at;
};

// The direct form serves up to 10800 s from toe, the at-time form up to 12720 s. The wider window
// leaves room for interpolation nodes that lie beyond the time being asked for. Both limits are
// inclusive, as 10800 and 12720 pass while one second more fails.
TEST(SatOrbit, GpsHealthAndValidityWindows)
{
    auto eph = std::make_unique<CEphemeris>();
    StGpsEphem_t e = MakeGps(9, 1, 100000.0);
    e.dAf0 = e.dAf1 = 0.0;
    eph->SetGpsEphem(e);
    const WindowCase cases[] = {
        {"at toe", 0.0, true, true},
        {"direct limit", 10800.0, true, true},
        {"just past the direct limit", 10801.0, false, true},
        {"before toe, direct limit", -10800.0, true, true},
        {"at-time limit", 12720.0, false, true},
        {"past the at-time limit", 12721.0, false, false},
        {"before toe past the at-time limit", -12721.0, false, false},
    };
    for (const WindowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StSatPos_t p{};
        EXPECT_EQ(eph->GpsSatPosDirect(9, EPHEM_KEY_CURRENT, 1, 100000.0 + c.offset, 0.07, kRcv, p), c.direct ? 1 : 0);
        EXPECT_EQ(eph->GpsSatPosAt(9, EPHEM_KEY_CURRENT, 1, 100000.0 + c.offset, 0.07, kRcv, p, true), c.at ? 1 : 0);
    }

    // An unhealthy record becomes the current issue. The calls below must then refuse it in both
    // modes, in the at-time form and in both ComputeSatPos entries, instead of quietly using the
    // older healthy record.
    e.uHealth = 1;
    e.uIode1 = 2;
    eph->SetGpsEphem(e);
    StSatPos_t p{};
    EXPECT_EQ(eph->GpsSatPosDirect(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p), 0);
    EXPECT_EQ(eph->GpsSatPosDirect(9, EPHEM_KEY_CURRENT, 0, 100000.0, 0.07, kRcv, p), 0);
    EXPECT_EQ(eph->GpsSatPosAt(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, false), 0);
    EXPECT_EQ(eph->ComputeSatPosDirect(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, 0), 0);
    EXPECT_EQ(eph->ComputeSatPos(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, 1, 0), 0);
    // The previous, healthy issue is still reachable by its key.
    EXPECT_EQ(eph->GpsSatPosDirect(9, 1, 1, 100000.0, 0.07, kRcv, p), 1);
    EXPECT_EQ(p.usIode, 1);
    // Missing satellites and other systems' indexes.
    EXPECT_EQ(eph->GpsSatPosDirect(10, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p), 0);
    EXPECT_EQ(eph->ComputeSatPos(0, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, 0, 0), 0);
    EXPECT_EQ(eph->ComputeSatPos(62, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, 0, 0), 0);
    EXPECT_EQ(eph->ComputeSatPosDirect(250, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, 0), 0);
}

// Probes the last served second and the first refused one for the other three systems, since their
// limits and time scales differ from GPS.
TEST(SatOrbit, OtherSystemsWindows)
{
    auto eph = std::make_unique<CEphemeris>();
    StGalEphem_t g = MakeGal(80, 5, 200000);
    g.dInavAf0 = 0.0;
    eph->SetGalEphem(g);
    StBdsEphem_t b = MakeBds(170, 200000.0);
    b.dA0 = 0.0;
    eph->SetBdsEphem(b);
    eph->SetGloEphem(MakeGlo(40, 200000000));
    StSatPos_t p{};
    // Galileo: 21600 s direct, 22080 s at-time.
    EXPECT_EQ(eph->GalSatPosDirect(80, EPHEM_KEY_CURRENT, 1, 221600.0, 0.07, kRcv, p), 1);
    EXPECT_EQ(eph->GalSatPosDirect(80, EPHEM_KEY_CURRENT, 1, 221601.0, 0.07, kRcv, p), 0);
    EXPECT_EQ(eph->GalSatPosAt(80, EPHEM_KEY_CURRENT, 1, 222080.0, 0.07, kRcv, p, false), 1);
    EXPECT_EQ(eph->GalSatPosAt(80, EPHEM_KEY_CURRENT, 1, 222081.0, 0.07, kRcv, p, false), 0);
    // BDS: toe in BDS time, requests in GPS time (14 s ahead).
    EXPECT_EQ(eph->BdsSatPosDirect(170, EPHEM_KEY_CURRENT, 1, 210814.0, 0.07, kRcv, p), 1);
    EXPECT_EQ(eph->BdsSatPosDirect(170, EPHEM_KEY_CURRENT, 1, 210815.0, 0.07, kRcv, p), 0);
    // The lower limit shifts the same way: 200000 - 10800 + 14 = 189214.
    EXPECT_EQ(eph->BdsSatPosDirect(170, EPHEM_KEY_CURRENT, 1, 189200.0 + 14.0, 0.07, kRcv, p), 1);
    EXPECT_EQ(eph->BdsSatPosDirect(170, EPHEM_KEY_CURRENT, 1, 189199.0 + 14.0, 0.07, kRcv, p), 0);
    // The at-time limit for BDS is 12480 s, less than for GPS: 200000 + 12480 + 14 = 212494.
    EXPECT_EQ(eph->BdsSatPosAt(170, EPHEM_KEY_CURRENT, 1, 212494.0, 0.07, kRcv, p, false), 1);
    EXPECT_EQ(eph->BdsSatPosAt(170, EPHEM_KEY_CURRENT, 1, 212495.0, 0.07, kRcv, p, false), 0);
    // Read after a refused request, so p must still show the group delay of the satellite served
    // before.
    EXPECT_EQ(p.dTgd1, 3e-9);
    // GLONASS: 3600 s direct, 5040 s at-time, from tb.
    EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 1, 203600.0, kRcv, p), 1);
    EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 1, 203601.0, kRcv, p), 0);
    EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 0, 203600.075, kRcv, p), 1);  // mode 0 starts 75 ms earlier
    // 203600.076 - 0.075 lies one millisecond past the 3600 s limit, so the window is tested on
    // the estimated transmission time and not on the reception time.
    EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 0, 203600.076, kRcv, p), 0);
    EXPECT_EQ(eph->GloSatPosAt(40, EPHEM_KEY_CURRENT, 1, 205040.0, 0.0, kRcv, p, false), 1);
    EXPECT_EQ(eph->GloSatPosAt(40, EPHEM_KEY_CURRENT, 1, 205041.0, 0.0, kRcv, p, false), 0);
    EXPECT_EQ(p.sFreqChan, 8);
    EXPECT_EQ(p.usIode, 33);
}

// The clock terms serve the window around toc that the orbit serves around
// toe: a record whose toc lies days from its toe (an epoch line of another
// year in a navigation file) gives no satellite, rather than a range
// kilometres off that takes the whole position with it.
TEST(SatOrbit, ClockTermsServeTheirWindowAroundToc)
{
    // Windows: GPS and BDS 3 h (GPS at a satellite time 3 h 32 min),
    // Galileo 6 h.
    const struct Case {
        const char* name;
        double tocFromToe;
        bool gpsDirect, gpsAt, bds, gal;
    } cases[] = {
        {"toc at toe", 0.0, true, true, true, true},
        {"toc 3 h before toe", -10800.0, true, true, true, true},
        {"toc 3 h 1 min before toe", -10860.0, false, true, false, true},
        {"toc 6 h 1 min after toe", 21660.0, false, false, false, false},
        {"toc two days after toe", 172800.0, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so that no record or node of the previous case can answer.
        auto eph = std::make_unique<CEphemeris>();
        StGpsEphem_t e = MakeGps(9, 1, 100000.0);
        e.dToc = 100000.0 + c.tocFromToe;
        eph->SetGpsEphem(e);
        StBdsEphem_t b = MakeBds(170, 100000.0);
        b.dToc = 100000.0 + c.tocFromToe;
        eph->SetBdsEphem(b);
        StGalEphem_t g = MakeGal(80, 5, 100000);
        g.uInavToc = static_cast<uint32_t>(100000.0 + c.tocFromToe);
        eph->SetGalEphem(g);
        StSatPos_t p{};
        EXPECT_EQ(eph->GpsSatPosDirect(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p), c.gpsDirect ? 1 : 0);
        EXPECT_EQ(eph->GpsSatPosAt(9, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p, false), c.gpsAt ? 1 : 0);
        // 100014 s of GPS time is toe in BDS time.
        EXPECT_EQ(eph->BdsSatPosDirect(170, EPHEM_KEY_CURRENT, 1, 100014.0, 0.07, kRcv, p), c.bds ? 1 : 0);
        EXPECT_EQ(eph->GalSatPosDirect(80, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, p), c.gal ? 1 : 0);
    }
}

// A GLONASS record whose clock terms are out of all proportion (a hostile
// peer's ephemeris log) would make the integration span billions of steps,
// through an integer conversion out of range: the satellite is refused.
TEST(SatOrbit, GloClockTermsOutOfRangeAreRefused)
{
    // Covers huge finite values, a moderate but still absurd one, NaN and infinity. NaN needs its
    // own case because comparisons such as "larger than the limit" are false for it, so a range
    // check written that way round would let it pass.
    const struct {
        const char* what;
        double tauN, gamma;
    } cases[] = {
        {"tauN 1.7e270", 1.71789e270, 0.0},
        {"tauN -1e12", -1e12, 0.0},
        {"gamma 1e300", 0.0, 1e300},
        {"tauN NaN", std::nan(""), 0.0},
        {"gamma infinite", 0.0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases)
    {
        auto eph = std::make_unique<CEphemeris>();
        StGloEphem_t g = MakeGlo(40, 200000000);
        g.dTauN = c.tauN;
        g.dGamma = c.gamma;
        eph->SetGloEphem(g);
        StSatPos_t p{};
        // The request is 100 s after the reference time because gamma is multiplied by that
        // distance; at the reference time itself a gamma of 1e300 would add nothing.
        EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 1, 200100.0, kRcv, p), 0) << c.what;
        EXPECT_EQ(eph->GloSatPosDirect(40, EPHEM_KEY_CURRENT, 0, 200100.0, kRcv, p), 0) << c.what;
        EXPECT_EQ(eph->GloSatPosAt(40, EPHEM_KEY_CURRENT, 1, 200100.0, 0.0, kRcv, p, false), 0) << c.what;
    }
}

// The same orbit is stored under three indexes. Geostationary satellites need a different turn
// into the Earth-fixed frame, and the index alone selects it here, so 163 and 221 must agree while
// 166 must differ.
TEST(SatOrbit, BdsGeostationaryByIndex)
{
    auto eph = std::make_unique<CEphemeris>();
    for (unsigned sat : {163u, 166u, 221u})
    {
        StBdsEphem_t b = MakeBds(sat, 200000.0);
        b.dA = 42164000.0;
        b.dI0 = 0.09;
        eph->SetBdsEphem(b);
    }
    StSatPos_t geo{}, meo{}, geo2{};
    ASSERT_EQ(eph->BdsSatPosAt(163, EPHEM_KEY_CURRENT, 1, 201000.0, 0.0, kOrigin, geo, false), 1);
    ASSERT_EQ(eph->BdsSatPosAt(166, EPHEM_KEY_CURRENT, 1, 201000.0, 0.0, kOrigin, meo, false), 1);
    ASSERT_EQ(eph->BdsSatPosAt(221, EPHEM_KEY_CURRENT, 1, 201000.0, 0.0, kOrigin, geo2, false), 1);
    EXPECT_LT(Dist(geo, geo2), 1e-6);  // 221 is geostationary as 163 is
    EXPECT_GT(Dist(geo, meo), 1e5);    // 166 is not
    // The same orbital radius either way.
    EXPECT_NEAR(std::sqrt(geo.dX * geo.dX + geo.dY * geo.dY + geo.dZ * geo.dZ),
                std::sqrt(meo.dX * meo.dX + meo.dY * meo.dY + meo.dZ * meo.dZ), 1e-3);
}

// The orbit type selects the reference radius to which the record's axis is relative: types 1 and
// 2 use 42162200 m, type 3 uses 27906100 m. Types outside 1 to 3 have no radius and must be
// refused.
TEST(SatOrbit, Bds3OrbitTypes)
{
    auto eph = std::make_unique<CEphemeris>();
    const struct
    {
        uint8_t type;
        int ok;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {255, 0}};
    unsigned iodc = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        StBds3Ephem_t e{};
        e.ucSatIndex = 180;
        // Distinct issue numbers, 1 to 6, make each record the new current one for the same
        // satellite.
        e.usIodc = e.usIode = static_cast<uint16_t>(iodc++);
        e.ucSatType = c.type;
        e.dToe = e.dToc = 200000.0;
        e.dEcc = 0.001;
        e.dI0 = 0.95;
        e.uSource = 1;
        eph->SetBds3Ephem(e);
        StSatPos_t p{};
        // 200014 s is toe in BDS time. With dM0 zero the satellite is then at perigee, at A * (1 -
        // e), hence the factor 0.999 below.
        EXPECT_EQ(eph->Bds3SatPos(180, EPHEM_KEY_CURRENT, 1, 200014.0, 0.07, kRcv, p), c.ok);
        if (c.ok)
        {
            // sSource is uSource + 1 for BDS-3 records: 1 gives 2 here, and 0 gives 1 in the next
            // test. That leaves 0 to mark a legacy record.
            EXPECT_EQ(p.sSource, 2);
            EXPECT_EQ(p.usIode, e.usIodc);
            const double r = std::sqrt(p.dX * p.dX + p.dY * p.dY + p.dZ * p.dZ);
            EXPECT_NEAR(r, c.type == 3 ? 27906100.0 * 0.999 : 42162200.0 * 0.999, 50000.0);
        }
    }
    StSatPos_t p{};
    EXPECT_EQ(eph->Bds3SatPosChecked(100, EPHEM_KEY_CURRENT, 1, 200014.0, 0.07, kRcv, p), 0);
    // The earlier records of types 1 to 3 do not step in: a request for the current issue gets
    // that issue or nothing.
    EXPECT_EQ(eph->Bds3SatPosChecked(180, EPHEM_KEY_CURRENT, 1, 200014.0, 0.07, kRcv, p), 0);  // type 255 current
}

// ComputeSatPos and ComputeSatPosDirect choose between the legacy and the BDS-3 table. When only
// one table can serve the satellite it is used whatever the signal flags say; when both can, the
// flags decide, with 0 giving legacy and 2 giving BDS-3.
TEST(SatOrbit, BdsHeldOnlyInBds3TableUsesBds3)
{
    auto eph = std::make_unique<CEphemeris>();
    StBds3Ephem_t e{};
    // Stored as 30 and asked for as 190 below: the store adds 160 to a PRN, while the previous
    // test passed the full index 180.
    e.ucSatIndex = 30;  // PRN form
    e.usIodc = e.usIode = 7;
    e.ucSatType = 3;
    e.dToe = e.dToc = 200000.0;
    e.dEcc = 0.001;
    e.dI0 = 0.95;
    eph->SetBds3Ephem(e);
    for (unsigned flags : {0u, 1u, 2u})
    {
        StSatPos_t d{}, c{};
        EXPECT_EQ(eph->ComputeSatPosDirect(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, d, flags), 1);
        EXPECT_EQ(d.sSource, 1);
        EXPECT_EQ(eph->ComputeSatPos(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, c, 1, flags), 1);
        EXPECT_EQ(c.sSource, 1);
        // Much tighter than the 1 mm allowed elsewhere between interpolated and computed orbits;
        // both entries must give practically the same BDS-3 result.
        EXPECT_LT(Dist(c, d), 1e-9);
    }
    // With a legacy record too, the signal flags choose.
    eph->SetBdsEphem(MakeBds(190, 200000.0));
    StSatPos_t legacy{}, bds3{};
    ASSERT_EQ(eph->ComputeSatPos(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, legacy, 0, 0), 1);
    EXPECT_EQ(legacy.sSource, 0);
    ASSERT_EQ(eph->ComputeSatPos(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, bds3, 0, 2), 1);
    EXPECT_EQ(bds3.sSource, 1);
    // An unhealthy legacy record falls back to the BDS-3 one.
    StBdsEphem_t bad = MakeBds(190, 203600.0);
    bad.uHealth = 1;
    eph->SetBdsEphem(bad);
    StSatPos_t fb{};
    ASSERT_EQ(eph->ComputeSatPosDirect(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, fb, 0), 1);
    EXPECT_EQ(fb.sSource, 1);
    ASSERT_EQ(eph->ComputeSatPos(190, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, fb, 0, 0), 1);
    EXPECT_EQ(fb.sSource, 1);
}

// Three records: I/NAV with both signals unhealthy, F/NAV alone, and both messages with E5b
// unhealthy. A satellite is served while one message remains usable, and the ok flags tell the
// caller which signals that covers. p is reused, so flags must be rewritten on success.
TEST(SatOrbit, GalileoUsability)
{
    auto eph = std::make_unique<CEphemeris>();
    StGalEphem_t e = MakeGal(90, 1, 200000);
    e.ucE1bHealth = 1;
    e.ucE5bHealth = 1;
    eph->SetGalEphem(e);  // I/NAV only, E1B and E5b unhealthy
    StSatPos_t p{};
    EXPECT_EQ(eph->GalSatPosDirect(90, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, p), 0);
    EXPECT_EQ(eph->GalSatPosAt(90, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, p, false), 0);

    StGalEphem_t f = MakeGal(91, 2, 200000);
    f.uInavReceived = 0;
    f.uFnavReceived = 1;
    f.uFnavToc = 200000;
    f.dFnavAf0 = 3e-4;
    eph->SetGalEphem(f);
    ASSERT_EQ(eph->GalSatPosDirect(91, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, p), 1);
    EXPECT_EQ(p.ucFnavOk, 1);
    EXPECT_EQ(p.ucE1bOk, 0);
    EXPECT_EQ(p.ucE5bOk, 0);
    EXPECT_EQ(p.dClkBias, p.dClkBias2);  // the F/NAV clock serves both
    // The tolerance of 1e-7 covers the relativistic term, which is at most about 7e-10 s for e =
    // 0.0003.
    EXPECT_NEAR(p.dClkBias, 3e-4, 1e-7);

    StGalEphem_t both = MakeGal(92, 3, 200000);
    both.uFnavReceived = 1;
    both.uFnavToc = 200000;
    both.dFnavAf0 = 3e-4;
    both.ucE5bHealth = 1;
    eph->SetGalEphem(both);
    ASSERT_EQ(eph->GalSatPosAt(92, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, p, false), 1);
    EXPECT_EQ(p.ucFnavOk, 1);
    EXPECT_EQ(p.ucE1bOk, 1);
    EXPECT_EQ(p.ucE5bOk, 0);
    // With both messages usable the clocks are kept apart: dClkBias comes from I/NAV (1e-4) and
    // dClkBias2 from F/NAV (3e-4).
    EXPECT_NEAR(p.dClkBias, 1e-4, 1e-7);
    EXPECT_NEAR(p.dClkBias2, 3e-4, 1e-7);
}

// The GLONASS force model conserves the Jacobi integral of the rotating frame
// (without lunar-solar terms): a sign slip in the Coriolis, centrifugal or J2
// terms breaks it.
TEST(SatOrbit, GloDerivativesConserveJacobiIntegral)
{
    const double GM = 3.9860044e14, K = 66063087553.1856, we = 7.292115e-5;
    // Kinetic energy minus the centrifugal potential minus gravity with its J2 part, which K
    // weights. The Coriolis force has no term because it is perpendicular to the velocity and does
    // no work.
    auto jacobi = [&](const double s[6]) {
        const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        const double r = std::sqrt(r2);
        const double U = GM / r - (K / 3.0) * GM * (3.0 * s[2] * s[2] / r2 - 1.0) / (r2 * r);
        return 0.5 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]) - 0.5 * we * we * (s[0] * s[0] + s[1] * s[1]) - U;
    };
    double s[6] = {-13736887.7, -3309238.3, 21242412.6, -1554.4, -2458.5, -1386.6};
    // Zero, since a constant extra acceleration does work that the integral above does not count.
    const double acc[3] = {0.0, 0.0, 0.0};
    const double c0 = jacobi(s);
    for (int i = 0; i < 60; ++i)  // two hours
    {
        GloRk4Step(s, acc, 120.0);
    }
    EXPECT_NEAR(jacobi(s) / c0, 1.0, 1e-8);
    const double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // A conserved integral alone does not prove a sensible orbit, so the radius must also stay
    // near its start value of about 25.51e6 m.
    EXPECT_NEAR(r, 25.5e6, 0.3e6);

    // Derivative at a point on the equator at rest: pure radial pull with J2
    // and centrifugal terms.
    const double eq[6] = {25.5e6, 0.0, 0.0, 0.0, 0.0, 0.0};
    double d[6];
    GloOrbitDerivatives(eq, acc, d);
    const double rr = 25.5e6;
    // With z = 0 the derivative of the potential reduces to -GM/r^2 * (1 + K/r^2); the centrifugal
    // term adds we^2 * r outwards.
    EXPECT_NEAR(d[3], -GM / (rr * rr) * (1.0 + K / (rr * rr)) + we * we * rr, 1e-12);
    // Exact zeros: y and z are zero, and without velocity there is no Coriolis part.
    EXPECT_EQ(d[4], 0.0);
    EXPECT_EQ(d[5], 0.0);
}

// A distance in seconds from the reference time and the integration it must cause: whole 120 s
// steps, then one shorter step for the rest. Both carry the sign of the distance.
struct GloStepCase
{
    double target;
    int fullSteps;
    double rest;
};

// Repeats the integration by hand and requires equal bits. 250 s is two steps of 120 s and one of
// 10 s, and -250 s is the same backwards. For 240.0000005 s the rest of half a microsecond is
// dropped, so the result equals the one at 240 s.
TEST(SatOrbit, GloStepCounts)
{
    const GloStepCase cases[] = {
        {240.0, 2, 0.0}, {250.0, 2, 10.0}, {-250.0, -2, -10.0}, {240.0000005, 2, 0.0}, {60.0, 0, 60.0},
    };
    for (const GloStepCase& c : cases)
    {
        SCOPED_TRACE(c.target);
        auto eph = std::make_unique<CEphemeris>();
        const StGloEphem_t g = MakeGlo(45, 300000000);
        eph->SetGloEphem(g);
        StSatPos_t p{};
        ASSERT_EQ(eph->GloSatPosAt(45, EPHEM_KEY_CURRENT, 1, 300000.0 + c.target, 0.0, kOrigin, p, false), 1);
        double s[6] = {g.dPosX, g.dPosY, g.dPosZ, g.dVelX, g.dVelY, g.dVelZ};
        const double acc[3] = {g.dAccX, g.dAccY, g.dAccZ};
        for (int i = 0; i < std::abs(c.fullSteps); ++i)
        {
            GloRk4Step(s, acc, c.fullSteps < 0 ? -120.0 : 120.0);
        }
        // The short step comes last. Taking it first would reach the same time but round
        // differently and break the exact comparisons below.
        if (c.rest != 0.0)
        {
            GloRk4Step(s, acc, c.rest);
        }
        EXPECT_EQ(p.dX, s[0]);
        EXPECT_EQ(p.dY, s[1]);
        EXPECT_EQ(p.dZ, s[2]);
        EXPECT_EQ(p.dVz, s[5]);
    }
}

// A store that has already integrated a GLONASS satellite gives every later
// position of it to the last bit as a store that never did: times on both
// sides of the reference time, across whole steps and back, both modes and
// the at-time form, and a new record (other state, same reference time).
TEST(SatOrbit, GloPositionsDoNotDependOnThePositionsBefore)
{
    StGloEphem_t first = MakeGlo(45, 300000000);
    // Same reference time but another state: a store that recognised its earlier integration by
    // satellite and time alone would answer with the old orbit.
    StGloEphem_t second = first;
    second.uIssue = 34;
    second.dPosX += 1.5;
    second.dVelZ -= 0.25;
    second.dAccY *= 2.0;
    StGloEphem_t third = second;
    third.uIssue = 35;
    third.dVelX += 0.5;
    struct Step {
        const StGloEphem_t* record;
        int kind;  // 0, 1: GloSatPosDirect in that mode; 2: GloSatPosAt
        double t;
    } steps[] = {
        {&first, 1, 300250.0}, {&first, 1, 300250.000002}, {&first, 0, 300250.07}, {&first, 1, 300359.9},
        {&first, 1, 300360.1}, {&first, 2, 300361.0}, {&first, 1, 299750.0}, {&first, 2, 299760.0},
        {&first, 1, 300250.0}, {&second, 1, 300250.0}, {&second, 0, 300250.07}, {&second, 2, 300361.0},
        {&second, 1, 300250.0}, {&third, 1, 300250.0}, {&third, 1, 300030.0},
    };
    auto kept = std::make_unique<CEphemeris>();
    const StGloEphem_t* loaded = nullptr;
    for (const Step& st : steps)
    {
        SCOPED_TRACE(st.t);
        // Stores a record only when it changes, so that consecutive requests meet whatever the
        // store kept from the integration before.
        if (loaded != st.record)
        {
            kept->SetGloEphem(*st.record);
            loaded = st.record;
        }
        auto fresh = std::make_unique<CEphemeris>();
        fresh->SetGloEphem(*st.record);
        StSatPos_t a{}, b{};
        if (st.kind == 2)
        {
            ASSERT_EQ(kept->GloSatPosAt(45, EPHEM_KEY_CURRENT, 1, st.t, 0.0, kOrigin, a, false), 1);
            ASSERT_EQ(fresh->GloSatPosAt(45, EPHEM_KEY_CURRENT, 1, st.t, 0.0, kOrigin, b, false), 1);
        }
        else
        {
            ASSERT_EQ(kept->GloSatPosDirect(45, EPHEM_KEY_CURRENT, st.kind, st.t, kRcv, a), 1);
            ASSERT_EQ(fresh->GloSatPosDirect(45, EPHEM_KEY_CURRENT, st.kind, st.t, kRcv, b), 1);
        }
        // Compares the bytes, which is stricter than ==: it would also tell 0.0 from -0.0.
        EXPECT_EQ(std::memcmp(&a.dX, &b.dX, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.dY, &b.dY, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.dZ, &b.dZ, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.dVx, &b.dVx, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.dVz, &b.dVz, sizeof(double)), 0);
        EXPECT_EQ(a.dClkBias, b.dClkBias);
    }
}

TEST(SatOrbit, GloClockAndDirectModes)
{
    auto eph = std::make_unique<CEphemeris>();
    StGloEphem_t g = MakeGlo(50, 300000000);
    g.dTauN = 9e-5;
    g.dGamma = 1e-12;
    g.dDeltaTauN = 2e-9;
    eph->SetGloEphem(g);
    StSatPos_t at{}, d1{}, d0{};
    ASSERT_EQ(eph->GloSatPosAt(50, EPHEM_KEY_CURRENT, 1, 301000.0, 0.0, kOrigin, at, false), 1);
    // The bias is -(tauN - gamma * dt). With dt = 1000 s it is -(9e-5 - 1e-9) = -8.9999e-5 s.
    EXPECT_NEAR(at.dClkBias, -(9e-5 - 1e-12 * 1000.0), 1e-18);
    EXPECT_EQ(at.dTgd1, 2e-9);
    // Mode 1: the at-time state rotated for the travel to the receiver.
    ASSERT_EQ(eph->GloSatPosDirect(50, EPHEM_KEY_CURRENT, 1, 301000.0, kRcv, d1), 1);
    StSatPos_t rot = at;
    // Rotates the copy and returns the travel time, which also serves below to build a matching
    // reception time.
    const double tau = CEphemeris::ApplySagnac(kRcv, rot);
    EXPECT_GT(tau, 0.06);
    EXPECT_LT(Dist(rot, d1), 1e-3);
    // Mode 0: reception time; the transmission is one travel time earlier.
    ASSERT_EQ(eph->GloSatPosDirect(50, EPHEM_KEY_CURRENT, 0, 301000.0 + tau, kRcv, d0), 1);
    StSatPos_t noClock{};
    // Adding the bias to the requested time cancels the satellite clock correction, so this is the
    // state at 301000 s of system time, where mode 0 must also arrive. Leaving the correction in
    // would shift the satellite by about 9e-5 s * 3.2 km/s = 0.29 m, well above the 0.05 m
    // allowed.
    ASSERT_EQ(eph->GloSatPosAt(50, EPHEM_KEY_CURRENT, 1, 301000.0 + at.dClkBias, 0.0, kOrigin, noClock, false), 1);
    CEphemeris::ApplySagnac(kRcv, noClock);
    EXPECT_LT(Dist(d0, noClock), 0.05);
}

// The Earth turns while the signal travels, so the satellite is rotated about the Z axis into the
// frame at reception. Here the path is about 27158 km, tau is 0.0906 s and the angle 6.6e-6 rad,
// which moves X by about +66 m and Y by about -132 m.
TEST(SatOrbit, ApplySagnacRotatesByTravelTime)
{
    StSatPos_t p{};
    p.dX = 2.0e7;
    p.dY = 1.0e7;
    p.dZ = 1.5e7;
    p.dVx = 100.0;
    p.dVy = -2000.0;
    const StSatPos_t before = p;
    const double tau = CEphemeris::ApplySagnac(kRcv, p);
    // The travel time uses the distance before the rotation; there is no second round with the
    // rotated position.
    const double rho = kRcv.DistanceTo(before.dX, before.dY, before.dZ);
    EXPECT_DOUBLE_EQ(tau, rho / 299792458.0);
    const double th = tau * 7.2921151467e-5;
    EXPECT_NEAR(p.dX, before.dX * std::cos(th) + before.dY * std::sin(th), 1e-6);
    EXPECT_NEAR(p.dY, before.dY * std::cos(th) - before.dX * std::sin(th), 1e-6);
    EXPECT_EQ(p.dZ, before.dZ);
    EXPECT_NEAR(p.dVy, before.dVy * std::cos(th) - before.dVx * std::sin(th), 1e-9);
    // Radius is kept.
    EXPECT_NEAR(p.dX * p.dX + p.dY * p.dY, before.dX * before.dX + before.dY * before.dY, 1.0);

    double s[6] = {7e6, 0.0, 0.0, 0.0, 7500.0, 0.0}, o[6];
    RotateStateByEarth(s, o, 100.0);
    const double a = 100.0 * 7.292115e-5;
    EXPECT_NEAR(o[0], 7e6 * std::cos(a), 1e-6);
    EXPECT_NEAR(o[1], -7e6 * std::sin(a), 1e-6);
    // Unlike ApplySagnac, this also removes the frame's own motion from the velocity: 7500 m/s
    // loses we * x, about 510 m/s, and becomes about 6989 m/s.
    EXPECT_NEAR(o[4], 7500.0 * std::cos(a) - 7.292115e-5 * o[0], 1e-9);
}

// Mode 0 (reception time) and mode 1 (transmission time) give the same
// position for a consistent pair of times.
TEST(SatOrbit, ModeZeroSolvesTheTravelTime)
{
    auto eph = std::make_unique<CEphemeris>();
    eph->SetGpsEphem(MakeGps(12, 1, 200000.0));
    const double tr = 201000.0;
    StSatPos_t m0{};
    // The travel time argument is 0 because mode 0 finds the travel time itself.
    ASSERT_EQ(eph->GpsSatPosDirect(12, EPHEM_KEY_CURRENT, 0, tr, 0.0, kRcv, m0), 1);
    const double tau = kRcv.DistanceTo(m0.dX, m0.dY, m0.dZ) / 299792458.0;
    EXPECT_GT(tau, 0.06);
    EXPECT_LT(tau, 0.09);
    StSatPos_t m1{};
    // Mode 1 takes the transmission time as read on the satellite clock, so the travel time is
    // subtracted from the reception time and the clock bias added.
    ASSERT_EQ(eph->GpsSatPosDirect(12, EPHEM_KEY_CURRENT, 1, tr - tau + m0.dClkBias, tau, kRcv, m1), 1);
    EXPECT_LT(Dist(m0, m1), 0.01);
    // The cached path agrees with the direct one in both modes.
    StSatPos_t c0{}, c1{};
    ASSERT_EQ(eph->ComputeSatPos(12, EPHEM_KEY_CURRENT, 0, tr, 0.0, kRcv, c0, 0, 0), 1);
    ASSERT_EQ(eph->ComputeSatPos(12, EPHEM_KEY_CURRENT, 1, tr - tau + m0.dClkBias, tau, kRcv, c1, 0, 0), 1);
    EXPECT_LT(Dist(c0, m0), 0.01);
    EXPECT_LT(Dist(c1, m1), 0.01);
    EXPECT_NEAR(c1.dClkBias, m1.dClkBias, 1e-12);
    // Velocity: the analytic rate matches a difference of positions.
    StSatPos_t a{}, b{};
    // Positions one second apart and centred on tr: their difference in metres is directly the
    // velocity in metres per second.
    ASSERT_EQ(eph->GpsSatPosAt(12, EPHEM_KEY_CURRENT, 1, tr - 0.5, 0.0, kOrigin, a, false), 1);
    ASSERT_EQ(eph->GpsSatPosAt(12, EPHEM_KEY_CURRENT, 1, tr + 0.5, 0.0, kOrigin, b, false), 1);
    StSatPos_t mid{};
    ASSERT_EQ(eph->GpsSatPosAt(12, EPHEM_KEY_CURRENT, 1, tr, 0.0, kOrigin, mid, false), 1);
    EXPECT_NEAR(mid.dVx, b.dX - a.dX, 1e-3);
    EXPECT_NEAR(mid.dVy, b.dY - a.dY, 1e-3);
    EXPECT_NEAR(mid.dVz, b.dZ - a.dZ, 1e-3);
}

// ---------------------------------------------------------------- cache

class SatPosCacheTest : public ::testing::Test
{
protected:
    std::unique_ptr<TestableEphemeris> eph = std::make_unique<TestableEphemeris>();

    // Looks up the bank of the current issue at the time of the call. After a new issue is stored,
    // call it again: a reference taken earlier may belong to the bank of the old issue.
    const StSatPosCache_t& CurrentCache(unsigned sat)
    {
        return *eph->Cache(sat, eph->GetCurrentBank(sat));
    }
};

// The nodes are 480 s apart, with the request between the fourth and the fifth: 1000.3 s lies
// between 960 and 1440. Counting back three nodes from 960 gives -480, written as 604320. The node
// at the week's start is kept as 604800, not 0.
TEST_F(SatPosCacheTest, FirstRequestCentresNodesAcrossTheWeekEnd)
{
    eph->SetGpsEphem(MakeGps(5, 1, 0.0));
    StSatPos_t c{};
    ASSERT_EQ(eph->ComputeSatPos(5, EPHEM_KEY_CURRENT, 1, 1000.3, 0.07, kRcv, c, 0, 0), 1);
    const StSatPosCache_t& cache = CurrentCache(5);
    const double expected[8] = {604320, 604800, 480, 960, 1440, 1920, 2400, 2880};
    ASSERT_EQ(cache.iNodeCount, 8);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(cache.astNode[k][NODE_TIME], expected[k]) << k;
    }
    EXPECT_EQ(cache.usIode, 1);
    EXPECT_EQ(cache.usSatIndex, 5);
    EXPECT_EQ(cache.dRefTime, 0.0);
    EXPECT_EQ(cache.usStatus, 0);
    EXPECT_FALSE(eph->IsRefillPending(5));
    // The interpolation across the week end matches the direct orbit.
    StSatPos_t d{};
    ASSERT_EQ(eph->GpsSatPosAt(5, EPHEM_KEY_CURRENT, 1, 1000.3, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(c, d), 1e-3);
    EXPECT_NEAR(c.dClkBias, d.dClkBias, 1e-13);
    EXPECT_NEAR(c.dVx, d.dVx, 1e-4);
    EXPECT_EQ(c.usIode, 1);
    EXPECT_EQ(c.dTgd1, -5e-9);
    // 604790 s lies in the previous week, behind the nodes: refused.
    EXPECT_EQ(eph->ComputeSatPos(5, EPHEM_KEY_CURRENT, 1, 604790.0, 0.07, kRcv, c, 0, 0), 0);
    // Forward requests use the same nodes until the fifth is passed.
    ASSERT_EQ(eph->ComputeSatPos(5, EPHEM_KEY_CURRENT, 1, 1400.0, 0.07, kRcv, c, 0, 0), 1);
    EXPECT_EQ(cache.astNode[0][NODE_TIME], 604320.0);
    ASSERT_EQ(eph->GpsSatPosAt(5, EPHEM_KEY_CURRENT, 1, 1400.0, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(c, d), 1e-3);
}

TEST_F(SatPosCacheTest, AdvanceAndRefusal)
{
    eph->SetGpsEphem(MakeGps(6, 1, 100000.0));
    StSatPos_t c{};
    ASSERT_EQ(eph->ComputeSatPos(6, EPHEM_KEY_CURRENT, 1, 100000.0, 0.07, kRcv, c, 0, 0), 1);
    const StSatPosCache_t& cache = CurrentCache(6);
    const double t0 = cache.astNode[0][NODE_TIME];
    const double t3 = cache.astNode[3][NODE_TIME];
    const double t4 = cache.astNode[4][NODE_TIME];
    EXPECT_LE(t3, 100000.0);
    EXPECT_GE(t4, 100000.0);

    // 500 s past the fifth node: two advances.
    ASSERT_EQ(eph->ComputeSatPos(6, EPHEM_KEY_CURRENT, 1, t4 + 500.0, 0.07, kRcv, c, 0, 0), 1);
    EXPECT_EQ(cache.astNode[0][NODE_TIME], t0 + 960.0);
    EXPECT_EQ(cache.iNodeCount, 8);
    StSatPos_t d{};
    ASSERT_EQ(eph->GpsSatPosAt(6, EPHEM_KEY_CURRENT, 1, t4 + 500.0, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(c, d), 1e-3);

    // 200 s before the (new) fourth node: refused, the cache never goes back.
    const double n3 = cache.astNode[3][NODE_TIME];
    EXPECT_EQ(eph->ComputeSatPos(6, EPHEM_KEY_CURRENT, 1, n3 - 200.0, 0.07, kRcv, c, 0, 0), 0);
    // A small step back is tolerated: 90 s before the fourth node is still served from the same
    // nodes, while 200 s is not.
    EXPECT_EQ(eph->ComputeSatPos(6, EPHEM_KEY_CURRENT, 1, n3 - 90.0, 0.07, kRcv, c, 0, 0), 1);
    EXPECT_EQ(cache.astNode[0][NODE_TIME], t0 + 960.0);

    // After a long gap the cache is rebuilt around the request.
    ASSERT_EQ(eph->ComputeSatPos(6, EPHEM_KEY_CURRENT, 1, 100000.0 + 9000.0, 0.07, kRcv, c, 0, 0), 1);
    ASSERT_EQ(eph->GpsSatPosAt(6, EPHEM_KEY_CURRENT, 1, 109000.0, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(c, d), 1e-3);
    EXPECT_LE(cache.astNode[3][NODE_TIME], 109000.0);
    EXPECT_GE(cache.astNode[4][NODE_TIME], 109000.0);
}

// A request far behind the nodes is refused without moving the cache (it must
// not count as a week ahead); a request after a gap across the week end is
// still served. Each case: build the nodes at `first`, ask at `second`, then
// ask at `after`, which must be served either way.
struct GapCase
{
    const char* name;
    double toe;
    double first;
    double second;
    bool served;
    double after;
};

TEST_F(SatPosCacheTest, RequestTimeIsTakenWithinHalfAWeekOfTheNodes)
{
    // In the first case the refused time 106000 is well within the record's validity. A cache that
    // took it for a time ahead would rebuild and serve it, and the test would notice. In the
    // fourth, 1000 s counts as 605800 s, 5800 s after the first request, so the nodes are rebuilt
    // there.
    const GapCase cases[] = {
        {"3000 s behind, near the end of the window", 100000.0, 109000.0, 106000.0, false, 109100.0},
        {"2000 s behind the nodes", 100000.0, 100000.0, 98000.0, false, 100100.0},
        {"previous week, behind nodes just after the week start", 5000.0, 5000.0, 604000.0, false, 5100.0},
        {"next week after a gap, nodes before the week end", 602000.0, 600000.0, 1000.0, true, 1100.0},
        {"past the last node of nodes spanning the week end", 0.0, 1000.3, 3400.0, true, 3500.0},
    };
    unsigned sat = 21;
    for (const GapCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A satellite of its own for each case, so that the nodes of one case do not influence the
        // next.
        ++sat;
        eph->SetGpsEphem(MakeGps(sat, 1, c.toe));
        StSatPos_t p{}, d{};
        ASSERT_EQ(eph->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, c.first, 0.07, kRcv, p, 0, 0), 1);
        // A copy on purpose: CurrentCache returns the live cache, which would compare equal to
        // itself.
        const StSatPosCache_t before = CurrentCache(sat);
        EXPECT_EQ(eph->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, c.second, 0.07, kRcv, p, 0, 0), c.served ? 1 : 0);
        if (c.served)
        {
            EXPECT_EQ(eph->GpsSatPosAt(sat, EPHEM_KEY_CURRENT, 1, c.second, 0.07, kRcv, d, true), 1);
            EXPECT_LT(Dist(p, d), 1e-3);
        }
        else
        {
            const StSatPosCache_t& now = CurrentCache(sat);
            EXPECT_EQ(now.iNodeCount, 8);
            for (int k = 0; k < 8; ++k)
            {
                EXPECT_EQ(now.astNode[k][NODE_TIME], before.astNode[k][NODE_TIME]) << k;
            }
        }
        EXPECT_EQ(eph->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, c.after, 0.07, kRcv, p, 0, 0), 1);
        EXPECT_EQ(eph->GpsSatPosAt(sat, EPHEM_KEY_CURRENT, 1, c.after, 0.07, kRcv, d, true), 1);
        EXPECT_LT(Dist(p, d), 1e-3);
    }
}

// The receiver's time went back (a recording replayed again): the caches of
// the later time refuse the earlier requests until they are forgotten; then
// each system is served again from its kept ephemeris, as by a fresh store.
TEST_F(SatPosCacheTest, ForgottenCachesServeAnEarlierTime)
{
    // Each system has its own setter and record type, hence a function to store the record. The
    // later time is far enough ahead for the nodes to refuse the earlier one.
    struct Case
    {
        const char* name;
        unsigned sat;
        std::function<void(CEphemeris&)> store;
        double later, earlier;
    };
    const Case cases[] = {
        {"GPS", 14, [](CEphemeris& e) { e.SetGpsEphem(MakeGps(14, 1, 100000.0)); }, 101200.0, 100000.0},
        {"Galileo", 80, [](CEphemeris& e) { e.SetGalEphem(MakeGal(80, 5, 100000)); }, 101200.0, 100000.0},
        {"BDS", 170, [](CEphemeris& e) { e.SetBdsEphem(MakeBds(170, 100800.0)); }, 101400.0, 100000.0},
        {"GLONASS", 45, [](CEphemeris& e) { e.SetGloEphem(MakeGlo(45, 100800000u)); }, 101400.0, 100200.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.store(*eph);
        StSatPos_t p{}, d{};
        ASSERT_EQ(eph->ComputeSatPos(c.sat, EPHEM_KEY_CURRENT, 1, c.later, 0.07, kRcv, p, 0, 0), 1);
        EXPECT_EQ(eph->ComputeSatPos(c.sat, EPHEM_KEY_CURRENT, 1, c.earlier, 0.07, kRcv, p, 0, 0), 0);
        // Drops the nodes but not the records: nothing is stored again before the next request,
        // which must succeed.
        eph->ForgetPositionCaches();
        ASSERT_EQ(eph->ComputeSatPos(c.sat, EPHEM_KEY_CURRENT, 1, c.earlier, 0.07, kRcv, p, 0, 0), 1);
        ASSERT_EQ(eph->ComputeSatPosDirect(c.sat, EPHEM_KEY_CURRENT, 1, c.earlier, 0.07, kRcv, d, 0), 1);
        EXPECT_LT(Dist(p, d), 0.01);
        // Forward again from there, as the replay goes on.
        ASSERT_EQ(eph->ComputeSatPos(c.sat, EPHEM_KEY_CURRENT, 1, c.earlier + 700.0, 0.07, kRcv, p, 0, 0), 1);
        ASSERT_EQ(eph->ComputeSatPosDirect(c.sat, EPHEM_KEY_CURRENT, 1, c.earlier + 700.0, 0.07, kRcv, d, 0), 1);
        EXPECT_LT(Dist(p, d), 0.01);
    }
}

// A cache needs all eight nodes, so it stops serving before the record's own window ends.
TEST_F(SatPosCacheTest, NodesBeyondTheValidityWindow)
{
    eph->SetGpsEphem(MakeGps(8, 1, 100000.0));
    StSatPos_t c{};
    // 112000 s is within 12720 s of toe, but the fifth node is not before the request and the
    // eighth is 1440 s later, at 113440 s or beyond. Those last nodes cannot be computed, which
    // leaves the cache partly filled.
    EXPECT_EQ(eph->ComputeSatPos(8, EPHEM_KEY_CURRENT, 1, 112000.0, 0.07, kRcv, c, 0, 0), 0);
    EXPECT_LT(CurrentCache(8).iNodeCount, 8);
    EXPECT_GT(CurrentCache(8).iNodeCount, 0);
    // The direct computation still works inside its own window.
    EXPECT_EQ(eph->ComputeSatPosDirect(8, EPHEM_KEY_CURRENT, 1, 110000.0, 0.07, kRcv, c, 0), 1);

    // Advancing into the end of the window: the failed node makes the cache refuse.
    eph->SetGpsEphem(MakeGps(8, 2, 100000.0 + 1.0));
    double t = 108000.0;
    int ok = 1;
    while (ok == 1 && t < 113000.0)
    {
        ok = eph->ComputeSatPos(8, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, c, 0, 0);
        // Runs after the failing request too, so t ends 100 s past the refused time.
        t += 100.0;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_LT(t, 112000.0);  // refused before the direct window (10800 s) closes
    // Moving on drops the oldest node, and the new one past the window cannot be computed, so
    // seven remain.
    EXPECT_EQ(CurrentCache(8).iNodeCount, 7);
}

// The argument before the signal flags switches the memo on. A repeated mode 1 request is then
// answered from the last result without touching the nodes.
TEST_F(SatPosCacheTest, MemoServesRepeatedRequests)
{
    eph->SetGpsEphem(MakeGps(11, 1, 100000.0));
    StSatPos_t first{}, second{}, later{}, noMemo{};
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 1, 100500.0, 0.07, kRcv, first, 1, 0), 1);
    // Spoil the nodes: only a memo answer stays unchanged.
    StSatPosCache_t* cache = eph->Cache(11, eph->GetCurrentBank(11));
    for (int k = 0; k < 8; ++k)
    {
        // Shifting all eight nodes by the same 1000 m shifts an interpolated X by 1000 m too, so
        // the answer shows where it came from.
        cache->astNode[k][NODE_X] += 1000.0;
    }
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 1, 100500.0, 0.07, kRcv, second, 1, 0), 1);
    EXPECT_EQ(second.dX, first.dX);
    // 20 ns later is already a different time for the memo, so the shifted nodes are used. The
    // satellite itself moves less than a millimetre in that time.
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 1, 100500.0 + 2e-8, 0.07, kRcv, later, 1, 0), 1);
    EXPECT_NEAR(later.dX - first.dX, 1000.0, 1.0);
    // The same time as the first request but with the memo off, so the nodes answer.
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 1, 100500.0, 0.07, kRcv, noMemo, 0, 0), 1);
    EXPECT_NEAR(noMemo.dX - first.dX, 1000.0, 1.0);
    // Mode 0 neither stores nor serves memo results.
    StSatPos_t m0a{}, m0b{};
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 0, 100600.0, 0.07, kRcv, m0a, 1, 0), 1);
    for (int k = 0; k < 8; ++k)
    {
        // Undoes the shift. If mode 0 used the memo, the repeated request below would still return
        // the shifted position.
        cache->astNode[k][NODE_X] -= 1000.0;
    }
    ASSERT_EQ(eph->ComputeSatPos(11, EPHEM_KEY_CURRENT, 0, 100600.0, 0.07, kRcv, m0b, 1, 0), 1);
    EXPECT_NEAR(m0a.dX - m0b.dX, 1000.0, 1.0);
}

TEST_F(SatPosCacheTest, NewIssueRebuildsAndOldIssueStaysReachable)
{
    eph->SetGpsEphem(MakeGps(14, 1, 100000.0));
    StSatPos_t a{};
    ASSERT_EQ(eph->ComputeSatPos(14, EPHEM_KEY_CURRENT, 1, 100500.0, 0.07, kRcv, a, 0, 0), 1);
    EXPECT_EQ(a.usIode, 1);
    StGpsEphem_t next = MakeGps(14, 2, 107200.0);
    next.dM0 += 0.3;  // a different orbit, to tell the two apart
    eph->SetGpsEphem(next);
    // Storing a new issue only marks the cache; the next request for the current issue builds its
    // nodes.
    EXPECT_TRUE(eph->IsRefillPending(14));
    StSatPos_t b{}, old{};
    ASSERT_EQ(eph->ComputeSatPos(14, EPHEM_KEY_CURRENT, 1, 100600.0, 0.07, kRcv, b, 0, 0), 1);
    EXPECT_EQ(b.usIode, 2);
    // Key 1 is the issue number of the first record. That issue stays reachable after the new one
    // has been served, and it must give its own orbit.
    ASSERT_EQ(eph->ComputeSatPos(14, 1, 1, 100600.0, 0.07, kRcv, old, 0, 0), 1);
    EXPECT_EQ(old.usIode, 1);
    EXPECT_GT(Dist(b, old), 1e5);
    StSatPos_t d{};
    ASSERT_EQ(eph->GpsSatPosAt(14, 1, 1, 100600.0, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(old, d), 1e-3);
    EXPECT_EQ(eph->ComputeSatPos(14, 3, 1, 100600.0, 0.07, kRcv, d, 0, 0), 0);  // unknown issue
}

// With only I/NAV received and both of its signals unhealthy, no node can be computed. The cache
// then keeps usStatus 100 and refuses later requests, until a new issue clears it.
TEST_F(SatPosCacheTest, GalileoFailedCacheStaysRefusedUntilNewIssue)
{
    StGalEphem_t bad = MakeGal(100, 7, 200000);
    bad.ucE1bHealth = 1;
    bad.ucE5bHealth = 1;
    eph->SetGalEphem(bad);
    StSatPos_t p{};
    EXPECT_EQ(eph->ComputeSatPos(100, EPHEM_KEY_CURRENT, 1, 200100.0, 0.07, kRcv, p, 0, 0), 0);
    EXPECT_EQ(CurrentCache(100).usStatus, 100);
    EXPECT_EQ(eph->ComputeSatPos(100, EPHEM_KEY_CURRENT, 1, 200200.0, 0.07, kRcv, p, 0, 0), 0);
    EXPECT_EQ(CurrentCache(100).usStatus, 100);

    eph->SetGalEphem(MakeGal(100, 8, 200600));
    ASSERT_EQ(eph->ComputeSatPos(100, EPHEM_KEY_CURRENT, 1, 200700.0, 0.07, kRcv, p, 0, 0), 1);
    EXPECT_EQ(CurrentCache(100).usStatus, 0);
    EXPECT_EQ(p.ucE1bOk, 1);
    StSatPos_t d{};
    ASSERT_EQ(eph->GalSatPosAt(100, EPHEM_KEY_CURRENT, 1, 200700.0, 0.07, kRcv, d, true), 1);
    EXPECT_LT(Dist(p, d), 1e-3);
}

// Runs each system from 1000 s before its reference time to almost 1500 s after it, moving only
// forwards because the cache does not go back. The nodes must advance several times on the way:
// every 480 s for GPS, but every 120 s for Galileo.
TEST_F(SatPosCacheTest, EverySystemInterpolatesLikeItsOrbit)
{
    eph->SetGpsEphem(MakeGps(20, 1, 300000.0));
    eph->SetBdsEphem(MakeBds(175, 300000.0));
    eph->SetGloEphem(MakeGlo(41, 300000000));
    eph->SetGalEphem(MakeGal(95, 1, 300000));
    const struct
    {
        unsigned sat;
        double spacing;
    } cases[] = {{20, 480.0}, {175, 420.0}, {41, 360.0}, {95, 120.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sat);
        for (double t = 299000.0; t < 301500.0; t += 97.3)
        {
            StSatPos_t cached{}, direct{};
            ASSERT_EQ(eph->ComputeSatPos(c.sat, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, cached, 0, 0), 1) << t;
            int ok = 0;
            // The at-time calls compared with cached results pass true as the last argument. Tests
            // that want the bare state, to rotate or integrate it themselves, pass false.
            if (c.sat == 20)
                ok = eph->GpsSatPosAt(c.sat, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, direct, true);
            else if (c.sat == 175)
                ok = eph->BdsSatPosAt(c.sat, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, direct, true);
            else if (c.sat == 41)
                ok = eph->GloSatPosAt(c.sat, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, direct, true);
            else
                ok = eph->GalSatPosAt(c.sat, EPHEM_KEY_CURRENT, 1, t, 0.07, kRcv, direct, true);
            ASSERT_EQ(ok, 1);
            // GLONASS gets a looser limit of 5 cm; the other three must interpolate to within 1
            // mm.
            EXPECT_LT(Dist(cached, direct), c.sat == 41 ? 0.05 : 1e-3) << t;
            EXPECT_NEAR(cached.dClkBias, direct.dClkBias, 1e-12);
        }
        const StSatPosCache_t& cache = CurrentCache(c.sat);
        EXPECT_EQ(cache.astNode[1][NODE_TIME] - cache.astNode[0][NODE_TIME], c.spacing);
    }
}
}  // namespace
