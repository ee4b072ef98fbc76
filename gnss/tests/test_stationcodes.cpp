// Checks of a reference station's codes: the clock screen on residual tables
// (a code or a whole system a millisecond off, codes spoiled as a whole) and
// where the codes put the station, on a synthetic sky whose codes are exact
// ranges plus one clock per system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/util/MathConstants.h"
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

} // namespace
