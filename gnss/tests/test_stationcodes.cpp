// Checks of a reference station's codes: the clock screen on residual tables
// (a code or a whole system a millisecond off, codes spoiled as a whole) and
// where the codes put the station, on a synthetic sky whose codes are exact
// ranges plus one clock per system; the one pass at a place that decides
// most epochs on the same sky; satellite tracks against the orbits of a
// recording's ephemerides; and the check of each epoch, on codes ranged from
// those orbits, with the fits and orbits it spends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/util/MathConstants.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/lsq/StationCodes.h"

namespace {

constexpr double kMs_m = 299792.458; // a millisecond of range

TEST(StationCodeSystem, SatelliteNumbersAtTheEdges)
{
    const struct {
        unsigned sat;
        int system;
    } cases[] = {{1, 0}, {37, 0}, {38, 1}, {61, 1}, {62, 4}, {74, 4}, {75, 2}, {110, 2}, {111, 3}, {223, 3}, {224, 4}, {0, 4}};
    for (const auto& c : cases) EXPECT_EQ(StationCodeSystem(c.sat), c.system) << c.sat;
}

// Residual tables: 10 GPS, 6 GLONASS, 6 Galileo and 8 BDS codes on a clock of
// 120 m with 30 m of atmosphere, then changed per case.
TEST(StationClockScreen, CodesAndSystemsOffTheClock)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<double>&, const std::vector<int>&)> change;
        bool refused;
        int off;
        unsigned systemsOff;
    };
    auto shiftSystem = [](int s, double m) {
        return [s, m](std::vector<double>& r, const std::vector<int>& sys) {
            for (size_t i = 0; i < r.size(); ++i)
                if (sys[i] == s) r[i] += m;
        };
    };
    const Case cases[] = {
        {"all on one clock", [](std::vector<double>&, const std::vector<int>&) {}, false, 0, 0},
        {"one code a millisecond off", [](std::vector<double>& r, const std::vector<int>&) { r[3] += kMs_m; }, false, 1,
         0},
        {"one code 4 km off", [](std::vector<double>& r, const std::vector<int>&) { r[3] -= 4000.0; }, false, 1, 0},
        {"one code 2 km off: within the window", [](std::vector<double>& r, const std::vector<int>&) { r[3] += 2000.0; },
         false, 0, 0},
        {"BDS on its own millisecond: left out whole", shiftSystem(3, kMs_m), false, 8, 1u << 3},
        {"GLONASS two milliseconds off: left out whole", shiftSystem(1, -2 * kMs_m), false, 6, 1u << 1},
        {"GPS a millisecond off and two Galileo codes with it: shifted alike across the systems",
         [&](std::vector<double>& r, const std::vector<int>& sys) {
             shiftSystem(0, kMs_m)(r, sys);
             r[16] += kMs_m, r[17] += kMs_m;
         },
         true, 12, 0},
        {"BDS a millisecond off but for one code: its codes left out one by one",
         [&](std::vector<double>& r, const std::vector<int>& sys) {
             shiftSystem(3, kMs_m)(r, sys);
             r[29] -= kMs_m;
         },
         false, 7, 0},
        {"every code a millisecond off: a clock step",
         [](std::vector<double>& r, const std::vector<int>&) {
             for (double& v : r) v += kMs_m;
         },
         false, 0, 0},
        {"a third of the codes a millisecond off alike, across the systems: spoiled as a whole",
         [](std::vector<double>& r, const std::vector<int>&) {
             for (size_t i = 0; i < r.size(); i += 3) r[i] += kMs_m;
         },
         true, 10, 0},
        {"a quarter of the codes off alike, across the systems",
         [](std::vector<double>& r, const std::vector<int>&) {
             for (size_t i = 0; i < r.size(); i += 4) r[i] += kMs_m;
         },
         true, 8, 0},
        {"a fifth of the codes off alike, across the systems: left out",
         [](std::vector<double>& r, const std::vector<int>&) {
             for (size_t i = 0; i < r.size(); i += 5) r[i] += kMs_m;
         },
         false, 6, 0},
        {"each system on a clock of its own: no clear majority",
         [&](std::vector<double>& r, const std::vector<int>& sys) {
             shiftSystem(1, kMs_m)(r, sys);
             shiftSystem(2, 2 * kMs_m)(r, sys);
             shiftSystem(3, 3 * kMs_m)(r, sys);
         },
         true, 20, 0xeu},
    };
    std::vector<int> sys;
    for (int s : {0, 1, 2, 3})
        for (int k = 0; k < (s == 0 ? 10 : s == 3 ? 8 : 6); ++k) sys.push_back(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> r(sys.size());
        for (size_t i = 0; i < r.size(); ++i) r[i] = 120.0 + 30.0 * std::sin(static_cast<double>(i));
        c.change(r, sys);
        bool off[64];
        const StStationClockScreen_t s = ScreenStationClock(r.data(), sys.data(), static_cast<int>(r.size()), off);
        EXPECT_EQ(s.iChecked, static_cast<int>(r.size()));
        EXPECT_EQ(s.bRefused, c.refused);
        EXPECT_EQ(s.iOff, c.off);
        EXPECT_EQ(s.uSystemsOff, c.systemsOff);
        int flagged = 0;
        for (size_t i = 0; i < r.size(); ++i) flagged += off[i] ? 1 : 0;
        EXPECT_EQ(flagged, s.iOff);
    }
    bool none[1];
    EXPECT_EQ(ScreenStationClock(nullptr, nullptr, 0, none).iChecked, 0);
}

// A sky of 30 satellites 26,560 km from the Earth's centre above the
// station's horizon (elevations 10-80 degrees), each code the range plus the
// clock of its system (GPS 120 m, GLONASS 150 m, Galileo 110 m, BDS 140 m)
// less the satellite's clock.
struct Sky {
    double station[3];
    std::vector<StStationCode_t> codes;
};

Sky MakeSky(const double station[3])
{
    Sky k;
    for (int i = 0; i < 3; ++i) k.station[i] = station[i];
    const StGeodeticPos_t g = CCoord(station[0], station[1], station[2]).ToGeodetic();
    const double sl = std::sin(g.dLat), cl = std::cos(g.dLat), so = std::sin(g.dLon), co = std::cos(g.dLon);
    const double up[3] = {cl * co, cl * so, sl}, east[3] = {-so, co, 0.0}, north[3] = {-sl * co, -sl * so, cl};
    const double clocks[4] = {120.0, 150.0, 110.0, 140.0};
    const double r0 = std::sqrt(station[0] * station[0] + station[1] * station[1] + station[2] * station[2]);
    for (int i = 0; i < 30; ++i) {
        const double el = (10.0 + 70.0 * ((i * 7) % 30) / 29.0) * kDegToRad, az = i * 137.5 * kDegToRad;
        const double los[3] = {std::cos(el) * std::sin(az) * east[0] + std::cos(el) * std::cos(az) * north[0] +
                                   std::sin(el) * up[0],
                               std::cos(el) * std::sin(az) * east[1] + std::cos(el) * std::cos(az) * north[1] +
                                   std::sin(el) * up[1],
                               std::cos(el) * std::sin(az) * east[2] + std::cos(el) * std::cos(az) * north[2] +
                                   std::sin(el) * up[2]};
        // The range along the line of sight that reaches the orbit's sphere.
        const double b = r0 * std::sin(el), rng = -b + std::sqrt(b * b + 26560e3 * 26560e3 - r0 * r0);
        StStationCode_t c{};
        for (int a = 0; a < 3; ++a) c.adSat[a] = station[a] + rng * los[a];
        c.iSystem = i < 10 ? 0 : i < 16 ? 1 : i < 22 ? 2 : 3;
        c.dSatClock_m = 1000.0 * std::cos(i);
        // The Earth turns during the travel: the satellite's place at the
        // transmission, in the frame of that instant, is turned back.
        const double turn = kEarthRotation_radps / kSpeedOfLight_mps * rng;
        const double x = c.adSat[0], y = c.adSat[1];
        c.adSat[0] = x - turn * y, c.adSat[1] = y + turn * x;
        c.dPsr_m = rng + clocks[c.iSystem] - c.dSatClock_m + 3.0 * std::sin(3.0 * i);
        k.codes.push_back(c);
    }
    return k;
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(StationPlaceFromCodes, WhereTheCodesPutTheStation)
{
    const double station[3] = {-3959400.631, 3385704.533, 3667523.111};
    struct Case {
        const char* what;
        double startOff[3]; // the stated place less the station's, m
        bool zeroStart;
        std::function<void(Sky&)> change;
        bool told;
        int used; // -1: as many as the screen at the stated place let in
    };
    const Case cases[] = {
        {"at the stated place", {0, 0, 0}, false, [](Sky&) {}, true, 30},
        {"stated 2 km off", {1200, -1600, 0}, false, [](Sky&) {}, true, -1},
        {"stated 7,659 km off", {-7659e3, 0, 0}, false, [](Sky&) {}, true, 30},
        {"no stated place", {0, 0, 0}, true, [](Sky&) {}, true, 30},
        {"one code a millisecond off", {1200, -1600, 0}, false, [](Sky& k) { k.codes[4].dPsr_m += kMs_m; }, true, -1},
        {"one code 2 km off", {0, 0, 0}, false, [](Sky& k) { k.codes[12].dPsr_m += 2000.0; }, true, 29},
        {"BDS on its own millisecond", {1200, -1600, 0}, false,
         [](Sky& k) {
             for (StStationCode_t& c : k.codes)
                 if (c.iSystem == 3) c.dPsr_m += kMs_m;
         },
         true, -1},
        {"six codes of two systems: too few", {0, 0, 0}, false, [](Sky& k) {
             k.codes.erase(k.codes.begin() + 4, k.codes.begin() + 10); // GPS 0-3
             k.codes.resize(6);                                        // and GLONASS 10-11
         },
         false, 0},
        {"six codes of one system: enough", {0, 0, 0}, false, [](Sky& k) { k.codes.resize(6); }, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sky k = MakeSky(station);
        c.change(k);
        double start[3] = {0, 0, 0};
        if (!c.zeroStart)
            for (int a = 0; a < 3; ++a) start[a] = station[a] + c.startOff[a];
        double xyz[3] = {0, 0, 0};
        int used = -1;
        const bool told = StationPlaceFromCodes(k.codes.data(), static_cast<int>(k.codes.size()), start, xyz, &used);
        ASSERT_EQ(told, c.told);
        if (!told) continue;
        if (c.used >= 0) {
            EXPECT_EQ(used, c.used);
        }
        EXPECT_GE(used, 6);
        EXPECT_LT(Distance(xyz, station), 10.0) << "the codes' own noise is 3 m";
    }
}

// The one pass at a place: it says Fit only where a fit would put the
// station within metres, never for a place 1 km off in any direction, and
// leaves out codes a millisecond or kilometres off as the fit does.
TEST(StationCodesAtPlace, OnePassAtThePlace)
{
    const double station[3] = {-3959400.631, 3385704.533, 3667523.111};
    const StGeodeticPos_t g = CCoord(station[0], station[1], station[2]).ToGeodetic();
    const double sl = std::sin(g.dLat), cl = std::cos(g.dLat), so = std::sin(g.dLon), co = std::cos(g.dLon);
    const double up[3] = {cl * co, cl * so, sl}, east[3] = {-so, co, 0.0}, north[3] = {-sl * co, -sl * so, cl};
    struct Case {
        const char* what;
        const double* dir; // the place judged: the station moved along this by off_m
        double off_m;
        std::function<void(Sky&)> change;
        EStationCodesAt at;
    };
    const auto none = [](Sky&) {};
    const Case cases[] = {
        {"at the station", up, 0.0, none, EStationCodesAt::Fit},
        {"30 m up: within the codes' spread", up, 30.0, none, EStationCodesAt::Fit},
        {"1 km east", east, 1000.0, none, EStationCodesAt::NotFit},
        {"1 km north", north, 1000.0, none, EStationCodesAt::NotFit},
        {"1 km up", up, 1000.0, none, EStationCodesAt::NotFit},
        {"1 km down", up, -1000.0, none, EStationCodesAt::NotFit},
        {"2 km off", east, 2000.0, none, EStationCodesAt::NotFit},
        {"one code a millisecond off: left out", up, 0.0, [](Sky& k) { k.codes[4].dPsr_m += kMs_m; },
         EStationCodesAt::Fit},
        {"one code 2 km off: left out", up, 0.0, [](Sky& k) { k.codes[12].dPsr_m -= 2000.0; }, EStationCodesAt::Fit},
        {"BDS on its own millisecond: its own clock", up, 0.0,
         [](Sky& k) {
             for (StStationCode_t& c : k.codes)
                 if (c.iSystem == 3) c.dPsr_m += kMs_m;
         },
         EStationCodesAt::Fit},
        {"a third of the codes 5 km off: more than the fit leaves out", up, 0.0,
         [](Sky& k) {
             for (size_t i = 0; i < k.codes.size(); i += 3) k.codes[i].dPsr_m += 5000.0;
         },
         EStationCodesAt::NotFit},
        {"one code 200 m off: the fit keeps it, the pass does not say Fit", up, 0.0,
         [](Sky& k) { k.codes[7].dPsr_m += 200.0; }, EStationCodesAt::NotFit},
        {"six codes of two systems: too few for the fit", up, 0.0,
         [](Sky& k) {
             k.codes.erase(k.codes.begin() + 4, k.codes.begin() + 10);
             k.codes.resize(6);
         },
         EStationCodesAt::TooFew},
        {"six codes of one system: enough", up, 0.0, [](Sky& k) { k.codes.resize(6); }, EStationCodesAt::Fit},
        {"no codes", up, 0.0, [](Sky& k) { k.codes.clear(); }, EStationCodesAt::TooFew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sky k = MakeSky(station);
        c.change(k);
        double place[3];
        for (int a = 0; a < 3; ++a) place[a] = station[a] + c.off_m * c.dir[a];
        EXPECT_EQ(StationCodesAtPlace(k.codes.data(), static_cast<int>(k.codes.size()), place), c.at);
    }
}

// The recording's base station and its navigation records, at its first
// epoch (2024-06-24 08:20 GPST).
struct Recorded {
    CEphemeris eph;
    double station[3] = {0, 0, 0};
    uint32_t week = 0;
    double sow = 0.0;
    std::vector<uint16_t> sats; // those with an orbit at the first epoch
    std::string error;
};

Recorded& Recording()
{
    static Recorded* r = [] {
        auto* p = new Recorded;
        const std::string dir = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/";
        rinexnav::File nav;
        std::ifstream at(dir + "base_position.txt");
        double lat = 0, lon = 0, h = 0;
        if (!rinexnav::Read(dir + "base.nav", nav) || !(at >> lat >> lon >> h)) {
            p->error = "static_1m_2024 (base.nav, base_position.txt) not found under " + zoltest::DataDir();
            return p;
        }
        const CCoord c = CCoord::FromGeodetic(lat * kDegToRad, lon * kDegToRad, h);
        p->station[0] = c.dX, p->station[1] = c.dY, p->station[2] = c.dZ;
        int week = 0;
        rinexnav::WeekSeconds(2024, 6, 24, 8, 20, 0.0, week, p->sow);
        p->week = static_cast<uint32_t>(week);
        rinexfixture::LoadNav(nav, p->sow, p->eph);
        for (unsigned s = 1; s < 256; ++s) {
            StSatPos_t sp{};
            if (p->eph.ComputeSatPosDirect(s, EPHEM_KEY_CURRENT, 1, p->sow - 0.075, 0.075, c, sp, 0))
                p->sats.push_back(static_cast<uint16_t>(s));
        }
        return p;
    }();
    return *r;
}

// The orbit of a satellite seen from a place: position and clock at the
// transmission of a signal received at sow (the travel time iterated).
bool OrbitAt(Recorded& r, unsigned sat, double sow, const double place[3], StSatPos_t& sp, double& range)
{
    const CCoord at(place[0], place[1], place[2]);
    double tau = 0.075;
    for (int k = 0; k < 3; ++k) {
        if (!r.eph.ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, 1, sow - tau, tau, at, sp, 0)) return false;
        range = std::sqrt((sp.dX - place[0]) * (sp.dX - place[0]) + (sp.dY - place[1]) * (sp.dY - place[1]) +
                          (sp.dZ - place[2]) * (sp.dZ - place[2]));
        tau = range / kSpeedOfLight_mps;
    }
    return true;
}

// A track of each satellite of every system (GEO and IGSO BDS satellites
// included) stays within a few metres of the orbit for the minute either
// side of its time, against the kilometre a station is judged to.
TEST(SatTrack, FollowsTheOrbitForAMinuteEitherSide)
{
    Recorded& r = Recording();
    if (!r.error.empty()) GTEST_FAIL() << r.error;
    ASSERT_GT(r.sats.size(), 40u) << "satellites of five systems";
    double worst = 0.0;
    unsigned worstSat = 0;
    for (unsigned sat : r.sats) {
        StSatPos_t sp{};
        double range = 0.0;
        ASSERT_TRUE(OrbitAt(r, sat, r.sow, r.station, sp, range)) << sat;
        StSatTrack_t tr{};
        const double t0 = r.sow - range / kSpeedOfLight_mps;
        SatTrackFrom(sp, t0, r.station, tr);
        EXPECT_DOUBLE_EQ(tr.dClock_m, kSpeedOfLight_mps * sp.dClkBias);
        for (double dt : {-kSatTrackSpan_s, -20.0, 0.0, 30.0, kSatTrackSpan_s}) {
            StSatPos_t at{};
            ASSERT_TRUE(r.eph.ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, 1, t0 + dt, range / kSpeedOfLight_mps,
                                                  CCoord(r.station[0], r.station[1], r.station[2]), at, 0));
            double xyz[3];
            SatTrackAt(tr, t0 + dt, r.station, xyz);
            const double d = std::sqrt((xyz[0] - at.dX) * (xyz[0] - at.dX) + (xyz[1] - at.dY) * (xyz[1] - at.dY) +
                                       (xyz[2] - at.dZ) * (xyz[2] - at.dZ));
            if (d > worst) worst = d, worstSat = sat;
        }
    }
    std::printf("largest distance of a track from the orbit: %.2f m (satellite %u)\n", worst, worstSat);
    EXPECT_LT(worst, 10.0) << "satellite " << worstSat;
}

// The check of each epoch on codes ranged from the recording's orbits (the
// station's clock 250 m, 1 Hz epochs): what it says and what it spends. The
// codes at the stated place are judged by the pass alone, each satellite's
// orbit computed about once a minute; a stated place 2 km off takes one fit
// and the epochs after it are judged at the fitted place; codes of another
// place under the same stated one take one fit more, and epochs of the two
// places in turn none; codes that fit no place (ranged with a shifted clock
// per satellite) are fitted on three epochs, then again after 30 s, then
// after twice as long each time.
TEST(StationCodeCheck, JudgesEachEpochAtLittleCost)
{
    Recorded& r = Recording();
    if (!r.error.empty()) GTEST_FAIL() << r.error;
    // The codes of an epoch at sow from the place `from`.
    // Two signals of each satellite: the first code is judged.
    auto codes = [&](double sow, const double from[3], bool spoiled, std::vector<StRangeObs_t>& obs) {
        obs.clear();
        for (unsigned sat : r.sats) {
            StSatPos_t sp{};
            double range = 0.0;
            if (!OrbitAt(r, sat, sow, from, sp, range)) continue;
            StRangeObs_t o{};
            o.usSatIndex = static_cast<uint16_t>(sat);
            o.dPsr = range + 250.0 - kSpeedOfLight_mps * sp.dClkBias + (spoiled ? 37000.0 * (sat % 7) : 0.0);
            obs.push_back(o);
            o.dPsr += 5e5;
            obs.push_back(o);
        }
    };
    const double* st = r.station;
    const double east[3] = {st[0] + 1200.0, st[1] - 1600.0, st[2]}; // 2 km off
    const double far[3] = {st[0] - 3000.0, st[1] + 4000.0, st[2]};  // 5 km off
    struct Step {
        const char* what;
        int seconds;
        const double* stated;
        const double* codesFrom;
        const double* oddFrom; // the codes of odd seconds; null: codesFrom
        bool spoiled;          // with oddFrom: those of odd seconds only
        bool told;
        const double* place; // where the last epoch is put (within 10 m); null: none
        long fits;           // fits run since the start, after the last epoch
    };
    const Step steps[] = {
        {"at the stated place, 2 minutes", 120, st, st, nullptr, false, true, st, 0},
        {"stated 2 km off", 60, east, st, nullptr, false, true, st, 1},
        {"the stated place again", 30, st, st, nullptr, false, true, st, 1},
        {"codes of a station 5 km away under the same stated place", 30, st, far, nullptr, false, true, far, 2},
        {"epochs of the station and of the one 5 km away in turn", 30, st, st, far, false, true, far, 2},
        {"codes that fit no place, 10 minutes", 600, st, st, nullptr, true, false, nullptr, 2 + 2 + 5},
        {"the station's codes and codes that fit no place in turn, 2 minutes: the fit stays held (and while it is, "
         "only the second place is judged)",
         121, st, st, st, true, false, nullptr, 2 + 2 + 5},
    };
    CStationCodeCheck check;
    std::vector<StRangeObs_t> obs;
    double sow = r.sow;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        bool told = false;
        double place[3] = {0, 0, 0};
        const long orbitsBefore = check.OrbitsComputed();
        for (int k = 0; k < s.seconds; ++k, sow += 1.0) {
            const bool odd = s.oddFrom != nullptr && k % 2 == 1;
            codes(sow, odd ? s.oddFrom : s.codesFrom, s.spoiled && (s.oddFrom == nullptr || odd), obs);
            told = check.WhereCodesPut(r.eph, r.week, sow, obs.data(), static_cast<int>(obs.size()), s.stated, place);
        }
        EXPECT_EQ(told, s.told);
        if (s.place != nullptr && told) {
            EXPECT_LT(Distance(place, s.place), 10.0);
        }
        EXPECT_EQ(check.FitsRun(), s.fits);
        // An orbit per satellite a minute, and one more at each new place.
        EXPECT_LE(check.OrbitsComputed() - orbitsBefore,
                  static_cast<long>(obs.size() / 2) * (s.seconds / static_cast<long>(kSatTrackSpan_s) + 2));
    }
    double place[3];
    const double nowhere[3] = {0, 0, 0};
    EXPECT_FALSE(check.WhereCodesPut(r.eph, r.week, sow, obs.data(), static_cast<int>(obs.size()), nowhere, place))
        << "no stated place: nothing to judge";
    check.Reset();
    EXPECT_EQ(check.FitsRun(), 0);
}

// A real station's codes (the recording's base receiver, five systems and
// their atmosphere, every signal of each satellite) at its surveyed place:
// every epoch is judged by the pass, none needs a fit, and a stated place
// 2 km off takes one.
TEST(StationCodeCheck, RecordedCodesAreJudgedByThePass)
{
    Recorded& r = Recording();
    if (!r.error.empty()) GTEST_FAIL() << r.error;
    const std::string obs = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/base.obs";
    const double off[3] = {r.station[0] + 1200.0, r.station[1] - 1600.0, r.station[2]};
    for (const double* stated : {static_cast<const double*>(r.station), off}) {
        SCOPED_TRACE(stated == off ? "stated 2 km off" : "stated at the survey");
        rinexobs::Reader reader;
        ASSERT_TRUE(reader.Open(obs)) << obs;
        CStationCodeCheck check;
        auto ep = std::make_unique<StRangeEpoch_t>();
        int epochs = 0, told = 0;
        double worst = 0.0;
        while (reader.Next(*ep)) {
            ++epochs;
            double place[3];
            if (!check.WhereCodesPut(r.eph, ep->stHeader.usWeek, ep->stHeader.uiMsOfWeek * 0.001, ep->astObs,
                                     static_cast<int>(ep->uiObsCount), stated, place))
                continue;
            ++told;
            worst = std::max(worst, Distance(place, r.station));
        }
        EXPECT_GT(epochs, 300);
        EXPECT_EQ(told, epochs);
        EXPECT_LT(worst, 100.0) << "where the codes put the station (an unweighted fit, the atmosphere in its codes)";
        EXPECT_EQ(check.FitsRun(), stated == off ? 1 : 0);
    }
}

} // namespace
