/*
 * Tests a generator of differential GNSS corrections in its two roles: UpdateReference with a
 * known receiver position, and Update with epochs that carry a base station's position. A
 * synthetic GPS constellation supplies ephemerides, and pseudoranges are computed backwards from
 * them, so the expected corrections are known to millimetres. Extra range, lock time or status
 * bits are then altered one at a time to expose a single rule. The fixture shares one
 * constellation among its tests, while generators are created afresh because they remember earlier
 * epochs.
 */
#include "gnss/dgps/DGPS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/ephem/Ephemeris.h"
#include "gnss/stat/Chi2Table.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kPi = 3.141592653589793;
constexpr int kWeek = 2300;
constexpr double kSow = 367200.0;  // Thursday 06:00
constexpr double kLambdaL1 = 0.19029367279836487;

// Code locked, phase locked: the bits the generator requires.
constexpr uint32_t kLocked = 0x1000 | 0x400 | 0x800;

// Packs the system code from bit 16 and the signal type from bit 21 on top of the lock bits.
// Status(3, 0) gives 0x1C00 + 0x30000 = 0x31C00.
uint32_t Status(int sysCode, int signal)
{
    return kLocked | (static_cast<uint32_t>(sysCode) << 16) | (static_cast<uint32_t>(signal) << 21);
}

// Builds a near-circular orbit whose reference time is toe. The harmonic correction terms stay at
// zero from the memset, which keeps the orbit simple without touching the code that evaluates it.
StGpsEphem_t MakeGps(unsigned sat, double toe)
{
    StGpsEphem_t e;
    std::memset(static_cast<void*>(&e), 0, sizeof e);
    e.uSatIndex = sat;
    e.dTow = toe - 30.0;
    e.uHealth = 0;
    // The issue number depends on the satellite, so a correction that took its usIod from another
    // satellite's ephemeris is noticed.
    e.uIode1 = e.uIode2 = e.uIodc = 20 + sat;
    e.uWeek = e.uZWeek = kWeek;
    e.dToe = e.dToc = toe;
    e.dA = 26559710.0;
    e.dDeltaN = 4.5e-9;
    e.dEcc = 0.008;
    e.dOmega = 0.7;
    e.dI0 = 0.9599;
    e.dOmegaDot = -8.0e-9;
    // Six planes of five or six satellites, spread in mean anomaly.
    e.dOmega0 = ((sat - 1) % 6) * kPi / 3.0;
    // The division is an integer one. Satellite 8 gives 7 % 6 = 1, a node at 60 degrees, and 7 / 6
    // = 1, a mean anomaly of 60 degrees plus 0.37 rad.
    e.dM0 = ((sat - 1) / 6) * 2.0 * kPi / 6.0 + ((sat - 1) % 6) * 0.37;
    e.dTgd = -5.0e-9;
    // Offsets reach 6e-5 s, about 18 km of range, so a missing or wrongly signed clock term cannot
    // hide in the tolerances.
    e.dAf0 = 1.0e-5 * static_cast<double>(sat % 7);
    e.dAf1 = 1.0e-12;
    e.dUraVar = 4.0;
    return e;
}

// A GPS constellation, a reference station and exact observations of it.
struct Scene {
    std::unique_ptr<CEphemeris> eph{new CEphemeris};
    CCoord ref = CCoord::FromGeodetic(45.0 * kPi / 180.0, 10.0 * kPi / 180.0, 120.0);
    std::vector<unsigned> visible;  // GPS satellites above 10 degrees at kSow

    Scene()
    {
        for (unsigned s = 1; s <= 32; ++s) eph->SetGpsEphem(MakeGps(s, kSow));
        // Satellite 35 serves the test of signal type 17, which needs an index from 33 to 37. It
        // stays out of the visible list, whose loop ends at 32.
        eph->SetGpsEphem(MakeGps(35, kSow));
        for (unsigned s = 1; s <= 32; ++s) {
            StSatPos_t sp{};
            // A nominal travel time of 0.07 s is close enough for an elevation check; Obs works
            // out the real one.
            if (!eph->ComputeSatPosDirect(s, 0xffff, 1, kSow - 0.07, 0.07, ref, sp, 0)) continue;
            StRcvPos_t rcv{ref.dX, ref.dY, ref.dZ, 45.0 * kPi / 180.0, 10.0 * kPi / 180.0};
            ComputeAzEl(sp, rcv);
            // Satellites are added in ascending order, which lets tests compare this list directly
            // with GpsEntries.
            if (sp.fElevation > 10.0 * kPi / 180.0) visible.push_back(s);
        }
    }

    // Pseudorange whose geometry, clock and group delay the generator will
    // remove exactly, plus extra_m.
    StRangeObs_t Obs(unsigned sat, double sow, double extra_m, float lock_s = 600.0f, int signal = 0) const
    {
        // Transmit time depends on the pseudorange, and the pseudorange on where the satellite was
        // at that time, so both are iterated. The first guess gives tau of about 0.073 s. As the
        // satellite moves at about 4 km/s, far below the speed of light, an error shrinks by more
        // than 10,000 times per pass.
        double psr = 2.2e7;
        StSatPos_t sp{};
        for (int it = 0; it < 5; ++it) {
            const double tau = psr / kC;
            EXPECT_EQ(eph->ComputeSatPosDirect(sat, 0xffff, 1, sow - tau, tau, ref, sp, 0), 1) << sat;
            const double rho = std::sqrt((sp.dX - ref.dX) * (sp.dX - ref.dX) + (sp.dY - ref.dY) * (sp.dY - ref.dY) +
                                         (sp.dZ - ref.dZ) * (sp.dZ - ref.dZ));
            // A satellite clock that runs ahead shortens the pseudorange: 1e-5 s takes off about 3
            // km. No atmosphere delay is added here, so a test that wants one passes it in
            // extra_m.
            psr = rho - (sp.dClkBias - sp.dTgd1) * kC + extra_m;
        }
        StRangeObs_t o;
        std::memset(static_cast<void*>(&o), 0, sizeof o);
        o.usSatIndex = static_cast<uint16_t>(sat);
        o.dPsr = psr;
        o.fPsrStd = 0.5f;
        // The carrier is the same range in L1 cycles, so code and carrier agree and smoothing has
        // no divergence to deal with.
        o.dAdr = psr / kLambdaL1;
        o.fAdrStd = 0.01f;
        o.fCn0 = 45.0f;
        o.fLockTime = lock_s;
        o.uiTrackStatus = Status(0, signal);
        return o;
    }
};

// Makes the reference role's input, with time in whole milliseconds; adding 0.5 rounds instead of
// cutting off. The observations must fit astObs, so tests of bad counts change uiObsCount
// afterwards.
std::unique_ptr<StRangeEpoch_t> RangeEpoch(double sow, const std::vector<StRangeObs_t>& obs)
{
    std::unique_ptr<StRangeEpoch_t> e(new StRangeEpoch_t);
    std::memset(static_cast<void*>(e.get()), 0, sizeof *e);
    e->stHeader.usWeek = kWeek;
    e->stHeader.uiMsOfWeek = static_cast<uint32_t>(sow * 1000.0 + 0.5);
    e->uiObsCount = static_cast<uint32_t>(obs.size());
    for (size_t i = 0; i < obs.size(); ++i) e->astObs[i] = obs[i];
    return e;
}

// Makes the rover role's input. Unlike a range epoch it carries the station's number and position,
// and its time stays in seconds.
std::unique_ptr<StBaseObsEpoch_t> BaseEpoch(double sow, const CCoord& pos, int32_t station,
                                            const std::vector<StRangeObs_t>& obs)
{
    std::unique_ptr<StBaseObsEpoch_t> e(new StBaseObsEpoch_t);
    std::memset(static_cast<void*>(e.get()), 0, sizeof *e);
    e->uiWeek = kWeek;
    e->dSecOfWeek = sow;
    e->uiObsCount = static_cast<uint32_t>(obs.size());
    e->stStation.iStationId = station;
    e->stStation.dX = pos.dX;
    e->stStation.dY = pos.dY;
    e->stStation.dZ = pos.dZ;
    for (size_t i = 0; i < obs.size(); ++i) e->astObs[i] = obs[i];
    return e;
}

std::vector<unsigned> GpsEntries(const CDGPS& g)
{
    std::vector<unsigned> v;
    // Covers the whole GPS index range, 33-37 included, and returns the satellites in ascending
    // order.
    for (unsigned s = 1; s <= 37; ++s)
        if (DgpsCorrSetFind(&g.Holder(), s)) v.push_back(s);
    return v;
}

// An observation that is too long by the atmosphere delay plus b gives dPrc = -(dAtmo + b) before
// any bias removal, so this sum leaves just -b. A missing entry yields NAN, which makes
// EXPECT_NEAR fail rather than pass by chance.
double PrcPlusAtmo(const CDGPS& g, unsigned s)
{
    const StDgpsCorr_t* e = DgpsCorrSetFind(&g.Holder(), s);
    return e ? e->dPrc + e->dAtmo : NAN;
}

}  // namespace

// ---------------------------------------------------------------------------
// Signal choice

TEST(CDGPSSignals, TableOfTakenSignals)
{
    const double L1 = 0.19029367279836487, L2 = 0.24421021342456825, L5 = 0.25482804879085386;
    const double B1I = 0.19203948631027648, E5b = 0.2483493695843067, B3I = 0.2363324646044209;
    // The GLONASS channel number k is stored with an offset of 7: k = 8 means one step of 562.5
    // kHz above 1602 MHz, k = 7 the centre frequency and k = 0 seven steps below it. For BDS, opt
    // bits 0x01 and 0x02 move the first and second frequency to other bands, and 0x10 changes
    // which signal types are taken there.
    struct {
        int sys, fc, sig;
        unsigned sat;
        int k;
        uint32_t opt;
        double lambda;  // 0: not taken
    } cases[] = {
        {0, 0, 0, 5, 0, 0, L1},      {0, 0, 5, 5, 0, 0, 0},
        {0, 1, 9, 5, 0, 0, L2},      {0, 1, 5, 5, 0, 0, L2},
        {0, 1, 17, 5, 0, 0, 0},      {0, 1, 17, 35, 0, 0, L2},  // L2C only for 33-37
        {0, 2, 14, 5, 0, 0, L5},     {0, 2, 0, 5, 0, 0, 0},      {0, 3, 0, 5, 0, 0, 0},
        {1, 0, 0, 40, 8, 0, kC / (1602e6 + 562500)},
        {1, 1, 5, 40, 0, 0, kC / (1246e6 - 7 * 437500.0)},
        {1, 2, 21, 40, 7, 0, kC / 1246e6},
        {2, 0, 1, 80, 0, 0, L1},     {2, 0, 2, 80, 0, 0, L1},     {2, 0, 0, 80, 0, 0, 0},
        {2, 1, 17, 80, 0, 0, E5b},   {2, 2, 12, 80, 0, 0, L5},    {2, 2, 6, 80, 0, 0, L5},
        {3, 0, 0, 170, 0, 0, B1I},   {3, 0, 8, 170, 0, 0, 0},     {3, 0, 8, 170, 0, 0x01, L1},
        {3, 0, 4, 170, 0, 0x01, B1I}, {3, 0, 23, 170, 0, 0x11, L1}, {3, 0, 0, 170, 0, 0x11, 0},
        {3, 1, 9, 170, 0, 0, E5b},   {3, 1, 12, 170, 0, 0, 0},    {3, 1, 28, 170, 0, 0x02, L5},
        {3, 1, 12, 170, 0, 0x12, L5}, {3, 1, 5, 170, 0, 0x12, 0},
        {3, 2, 6, 170, 0, 0, B3I},   {3, 2, 21, 170, 0, 0x10, 0},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which the wavelengths computed by
    // division need.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CDGPS::SignalWavelength(c.sys, c.fc, c.sig, c.sat, c.k, c.opt), c.lambda)
            << c.sys << " fc" << c.fc << " sig" << c.sig << " sat" << c.sat << " opt" << c.opt;
}

// ---------------------------------------------------------------------------
// Robust bias

TEST(CDGPSRobustBias, RemovalRules)
{
    auto g = std::make_unique<CDGPS>();
    const uint16_t sats[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Removal ends when three values are left, and their mean is returned, or at the fourth
    // removal, which gives back the initial mean. In the nine-value case the five values left are
    // all zero and would agree, yet the result is -2e4 / 9. With -10, 10, -10, 10 all deviations
    // tie, and 10 / 3 shows that a -10 was dropped.
    struct {
        const char* name;
        int kind;
        std::vector<double> v;
        double expect;
        int removals;
    } cases[] = {
        {"consistent values pass at once", DGPS_KIND_GPS, {0.1, -0.1, 0.2, 0.0, 0.05}, 0.05, 0},
        {"five never passing: mean of the three left", DGPS_KIND_GPS, {1, 2, 3, 1000, -5000}, 2.0, 2},
        {"nine never passing: initial mean after four", DGPS_KIND_GPS,
         {0, 0, 0, 0, 0, 1e4, -2e4, 3e4, -4e4}, -2e4 / 9.0, 4},
        // Sum of squares 400: above 16 x 18.467, below 25 x 18.467.
        {"GPS factor 16 rejects", DGPS_KIND_GPS, {-10, 10, -10, 10}, 10.0 / 3.0, 1},
        {"GLONASS factor 25 accepts", DGPS_KIND_GLO, {-10, 10, -10, 10}, 0.0, 0},
    };
    for (const auto& c : cases) {
        // The caller supplies the initial mean, and it comes back as the result when RobustBias
        // gives up.
        double mean = 0;
        for (double x : c.v) mean += x;
        mean /= c.v.size();
        int removals = -1;
        const double r = g->RobustBias(c.kind, c.v.data(), sats, static_cast<int>(c.v.size()), mean, &removals);
        EXPECT_NEAR(r, c.expect, 1e-9) << c.name;
        EXPECT_EQ(removals, c.removals) << c.name;
    }
    EXPECT_NEAR(Chi2Quantile999(1), 10.828, 1e-3);
    EXPECT_NEAR(Chi2Quantile999(4), 18.467, 1e-3);
    EXPECT_NEAR(Chi2Quantile999(100), 149.449, 1e-3);
}

TEST(CDGPSDebug, CollectedTextNeverExceedsItsBuffer)
{
    auto g = std::make_unique<CDGPS>();
    g->SetDebug(true);
    const uint16_t sats[5] = {101, 102, 103, 104, 105};
    const double v[5] = {1, 2, 3, 1000, -5000};
    // Each call adds 24 characters, so 200 calls offer 4800, more than the buffer takes. The
    // argument -798.8 is the mean of v.
    for (int i = 0; i < 200; ++i) g->RobustBias(DGPS_KIND_GPS, v, sats, 5, -798.8);
    const std::string text = g->CollectedDebugText();
    EXPECT_LT(text.size(), CDGPS_DEBUG_TEXT_SIZE);
    EXPECT_GT(text.size(), CDGPS_DEBUG_TEXT_SIZE - 64);
    EXPECT_EQ(text.back(), ',');  // only whole items
    // rfind with position 0 is a starts-with test. Satellite 105 goes first, as -5000 lies 4201.2
    // from the mean -798.8; the mean then becomes 251.5 and 1000 is farthest, so 104 follows. What
    // stays is 1, 2, 3 with mean 2.00.
    EXPECT_EQ(text.rfind("pvtDtC,0,2.00,2,105,104,", 0), 0u);
}

// ---------------------------------------------------------------------------
// Broadcast ionosphere parameters

TEST(CDGPSIono, BroadcastRangesAreEnforced)
{
    struct {
        const char* name;
        int index;  // 0-3 alpha, 4-7 beta
        double value;
        bool taken;
    } cases[] = {
        {"alpha0 at 2^-23", 0, std::ldexp(1.0, -23), true}, {"alpha0 over", 0, std::ldexp(1.0, -22), false},
        {"alpha1 at -2^-20", 1, -std::ldexp(1.0, -20), true}, {"alpha1 over", 1, std::ldexp(1.0, -19), false},
        {"alpha3 over", 3, std::ldexp(1.0, -16), false},   {"beta0 at 2^18", 4, std::ldexp(1.0, 18), true},
        {"beta0 over", 4, std::ldexp(1.0, 18) * 1.01, false}, {"beta3 at -2^23", 7, -std::ldexp(1.0, 23), true},
        {"beta2 NaN", 6, NAN, false},
    };
    for (const auto& c : cases) {
        auto g = std::make_unique<CDGPS>();
        // The base values 1e-8 and 1e5 lie within their limits, so a refusal is due to the one
        // value replaced below. Limits are inclusive and apply to the magnitude, and one bad value
        // rejects the whole set.
        StIonoParams_t p{};
        p.dAlpha[0] = 1e-8;
        p.dBeta[0] = 1e5;
        if (c.index < 4)
            p.dAlpha[c.index] = c.value;
        else
            p.dBeta[c.index - 4] = c.value;
        EXPECT_EQ(g->SetGpsIonoParams(p), c.taken) << c.name;
        EXPECT_EQ(g->SetBdsIonoParams(p), c.taken) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Reference role

class CDGPSScene : public ::testing::Test {
protected:
    // The constellation is built once for the suite and shared by its tests, so a test must not
    // change it.
    static void SetUpTestSuite() { scene = new Scene; }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }
    // Several tests take the first six visible satellites. A fatal failure in SetUp keeps the test
    // body from running, so they cannot index past the end.
    void SetUp() override { ASSERT_GE(scene->visible.size(), 6u) << "synthetic constellation too sparse"; }

    // Runs a reference epoch of the given satellites with per-satellite extra
    // range and lock time.
    static std::unique_ptr<CDGPS> Reference(const std::vector<unsigned>& sats, const std::vector<double>& extra,
                                            const std::vector<float>& lock, double sow = kSow)
    {
        // A new generator makes this its first epoch, so no smoothing or earlier correction enters
        // the result. extra and lock need an element for each satellite.
        std::unique_ptr<CDGPS> g(new CDGPS);
        std::vector<StRangeObs_t> obs;
        for (size_t i = 0; i < sats.size(); ++i) obs.push_back(scene->Obs(sats[i], sow, extra[i], lock[i]));
        auto e = RangeEpoch(sow, obs);
        EXPECT_TRUE(g->UpdateReference(*e, *scene->eph, scene->ref, 7));
        return g;
    }

    // The generator's own atmosphere delays of the satellites.
    static std::vector<double> Atmo(const std::vector<unsigned>& sats)
    {
        // Runs the generator once on exact ranges and reads its dAtmo. Tests feed these delays
        // back as extra range to cancel the atmosphere; NAN marks a satellite without a
        // correction.
        auto g = Reference(sats, std::vector<double>(sats.size(), 0.0), std::vector<float>(sats.size(), 600.0f));
        std::vector<double> a;
        for (unsigned s : sats) {
            const StDgpsCorr_t* e = DgpsCorrSetFind(&g->Holder(), s);
            a.push_back(e ? double(e->dAtmo) : NAN);
        }
        return a;
    }

    static Scene* scene;
};
Scene* CDGPSScene::scene = nullptr;

TEST_F(CDGPSScene, ExactObservationsGiveCorrectionsThatUndoTheAtmosphere)
{
    const auto& sats = scene->visible;
    auto g = Reference(sats, std::vector<double>(sats.size(), 0.0), std::vector<float>(sats.size(), 600.0f));
    EXPECT_EQ(GpsEntries(*g), std::vector<unsigned>(sats.begin(), sats.end()));
    EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), sats.size());
    GPSTime t;
    DgpsCorrSetGetTime(&t, &g->Holder(), DGPS_KIND_GPS);
    EXPECT_TRUE(t == GPSTime(kWeek, kSow));
    for (unsigned s : sats) {
        const StDgpsCorr_t* e = DgpsCorrSetFind(&g->Holder(), s);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->uiFlags, 0x82u);
        EXPECT_EQ(e->usUdre, 3);  // first epoch: not smoothed yet
        // MakeGps set the issue numbers to 20 + sat, so this ties the correction to the ephemeris
        // it was computed with.
        EXPECT_EQ(e->usIod, 20 + s);
        EXPECT_EQ(double(e->dLockTime), 600.0);
        // Slant troposphere plus ionosphere above 10 degrees: metres, not more.
        EXPECT_GT(double(e->dAtmo), 2.0) << s;
        EXPECT_LT(double(e->dAtmo), 40.0) << s;
    }
}

TEST_F(CDGPSScene, CommonOffsetIsRemovedOnlyAboveOneMetre)
{
    const auto& sats = scene->visible;
    const std::vector<double> atmo = Atmo(sats);
    for (double b : {0.9, -0.9, 1.1, -1.1, 25.0}) {
        std::vector<double> extra;
        // Adding the generator's own delay leaves b as the only common error, so an offset of 0.9
        // stays as -0.9 and one of 25 is taken out to 0.
        for (double a : atmo) extra.push_back(a + b);
        auto g = Reference(sats, extra, std::vector<float>(sats.size(), 600.0f));
        const double expect = std::fabs(b) > 1.0 ? 0.0 : -b;
        for (unsigned s : sats) EXPECT_NEAR(PrcPlusAtmo(*g, s), expect, 2e-3) << "offset " << b << " sat " << s;
    }
}

TEST_F(CDGPSScene, YoungSatellitesLeftOutOnlyWhenOldOnesAreTwiceAsMany)
{
    const auto& all = scene->visible;
    {
        // Four corrections, two young: two against two, nobody is left out.
        std::vector<unsigned> sats(all.begin(), all.begin() + 4);
        std::vector<double> atmo = Atmo(sats);
        std::vector<double> extra = {atmo[0] + 5, atmo[1] + 5, atmo[2] + 5, atmo[3] + 5};
        // A lock time of 3 s counts as young here and 600 s as old. The common 5 m is above the
        // one-metre limit and must vanish for all four.
        auto g = Reference(sats, extra, {600.0f, 600.0f, 3.0f, 3.0f});
        for (unsigned s : sats) {
            EXPECT_EQ(DgpsCorrSetFind(&g->Holder(), s)->uiFlags & DGPS_FLAG_YOUNG, 0u) << s;
            EXPECT_NEAR(PrcPlusAtmo(*g, s), 0.0, 2e-3) << s;
        }
    }
    {
        // Four old against two young: the young ones are flagged and do not
        // pull the bias, even with a 50 m error of their own.
        std::vector<unsigned> sats(all.begin(), all.begin() + 6);
        std::vector<double> atmo = Atmo(sats);
        std::vector<double> extra;
        // Before bias removal the old satellites stand at -5 and the young at -55. A plain mean
        // over all six would be -130 / 6 = -21.7 and leave the old ones at 16.7; with the old ones
        // alone the bias is -5, which leaves 0 and -50.
        for (size_t i = 0; i < 6; ++i) extra.push_back(atmo[i] + 5 + (i >= 4 ? 50.0 : 0.0));
        auto g = Reference(sats, extra, {600, 600, 600, 600, 3, 3});
        for (size_t i = 0; i < 6; ++i) {
            const StDgpsCorr_t* e = DgpsCorrSetFind(&g->Holder(), sats[i]);
            EXPECT_EQ((e->uiFlags & DGPS_FLAG_YOUNG) != 0, i >= 4) << sats[i];
            EXPECT_NEAR(PrcPlusAtmo(*g, sats[i]), i >= 4 ? -50.0 : 0.0, 2e-3) << sats[i];
        }
    }
}

TEST_F(CDGPSScene, RepeatedReferenceEpochIsRefused)
{
    const auto& sats = scene->visible;
    auto g = Reference(sats, std::vector<double>(sats.size(), 0.0), std::vector<float>(sats.size(), 600.0f));
    std::vector<StRangeObs_t> obs;
    // The extra 30 m makes this epoch differ from the stored one, so an update that was not
    // refused would alter the set.
    for (unsigned s : sats) obs.push_back(scene->Obs(s, kSow, 30.0));
    auto e = RangeEpoch(kSow, obs);
    auto before = std::make_unique<StDgpsCorrSet_t>(g->Set());
    EXPECT_FALSE(g->UpdateReference(*e, *scene->eph, scene->ref, 7));
    EXPECT_EQ(std::memcmp(before.get(), &g->Set(), sizeof(StDgpsCorrSet_t)), 0);
    EXPECT_TRUE(g->UpdateReference(*e, *scene->eph, scene->ref, 8));  // another identifier

    // Identifier 9 has not been used before, so the refusal comes from the count and not from the
    // repeat check.
    for (uint32_t bad : {0u, 201u}) {
        e->uiObsCount = bad;
        EXPECT_FALSE(g->UpdateReference(*e, *scene->eph, scene->ref, 9)) << bad;
    }
}

TEST_F(CDGPSScene, SmoothingImprovesTheUdre)
{
    const auto& sats = scene->visible;
    auto g = std::make_unique<CDGPS>();
    for (int k = 0; k < 35; ++k) {
        std::vector<StRangeObs_t> obs;
        // The lock time grows with the epochs, so the carrier looks unbroken and the smoothing
        // count can build up.
        for (unsigned s : sats) obs.push_back(scene->Obs(s, kSow + k, 0.0, 600.0f + k));
        auto e = RangeEpoch(kSow + k, obs);
        ASSERT_TRUE(g->UpdateReference(*e, *scene->eph, scene->ref, 7));
        const uint16_t udre = DgpsCorrSetFind(&g->Holder(), sats[0])->usUdre;
        // Count 0 on the restart epoch, then 1, 2, ...: < 10 gives 3, < 20 2, < 30 1.
        const int n = k - 1 < 0 ? 0 : k - 1;
        // The value stays at 3 up to k = 10, is 2 up to k = 20 and 1 up to k = 30. The 35 epochs
        // are enough to see it reach 0 at k = 31.
        EXPECT_EQ(udre, n < 10 ? 3 : n < 20 ? 2 : n < 30 ? 1 : 0) << k;
    }
}

TEST_F(CDGPSScene, SecondFrequencySignalChoice)
{
    // On the second frequency, signal type 17 is taken only for SatIndex 33-37.
    auto g = std::make_unique<CDGPS>();
    g->SetFrequencyChoice(DGPS_KIND_GPS, 1);
    StRangeObs_t a = scene->Obs(scene->visible[0], kSow, 0.0, 600.0f, 17);
    StRangeObs_t b = scene->Obs(scene->visible[1], kSow, 0.0, 600.0f, 17);
    // Just the index changes; the range still belongs to another satellite. That does no harm, as
    // the checks look at the converted list and not at the correction.
    b.usSatIndex = 35;
    auto e = BaseEpoch(kSow, scene->ref, 3, {a, b});
    g->Update(*e, *scene->eph);
    ASSERT_EQ(g->ConvertedList().uiCount, 1u);
    EXPECT_EQ(g->ConvertedList().astObs[0].usSatIndex, 35);
    EXPECT_DOUBLE_EQ(g->ConvertedList().astObs[0].dWavelength_m, 0.24421021342456825);
}

TEST_F(CDGPSScene, ObservationsThatAreNotUsable)
{
    auto g = std::make_unique<CDGPS>();
    const unsigned s = scene->visible[0];
    std::vector<StRangeObs_t> obs;
    StRangeObs_t o = scene->Obs(s, kSow, 0.0);
    StRangeObs_t noEphem = o;
    noEphem.usSatIndex = 36;                      // no ephemeris stored
    StRangeObs_t wrongSystem = o;
    wrongSystem.uiTrackStatus = Status(3, 0);     // Galileo status on a GPS index
    StRangeObs_t qzss = o;
    qzss.uiTrackStatus = Status(5, 0);
    StRangeObs_t unlocked = scene->Obs(scene->visible[1], kSow, 0.0);
    unlocked.uiTrackStatus &= ~0x1000u;           // converted but not selected
    StRangeObs_t duplicate = o;
    auto e = BaseEpoch(kSow, scene->ref, 3, {noEphem, wrongSystem, qzss, o, unlocked, duplicate});
    EXPECT_EQ(g->Update(*e, *scene->eph), 1);
    // Left are o and unlocked. A missing ephemeris, a system that does not match the index, an
    // unsupported system and a second observation of the same satellite all drop out before
    // conversion.
    EXPECT_EQ(g->ConvertedList().uiCount, 2u);
    EXPECT_EQ(g->SelectedList().uiCount, 1u);
    EXPECT_EQ(GpsEntries(*g), std::vector<unsigned>{s});
    EXPECT_EQ(g->ConvertedList().astObs[1].ucBaseBits, 0x0C);
}

// Quality thresholds at their exact values: the single-precision fields are
// compared as doubles, so 0.01 s of lock is below 0.01 s and 0.15 cycles of
// carrier deviation exceed 0.15.
TEST_F(CDGPSScene, QualityThresholdsAtTheirExactValues)
{
    // As doubles, 0.01f is 0.0099999998 and 0.15f is 0.1500000060, so each falls on the bad side
    // of its limit. 10.0f is exact and still passes, because the code deviation must exceed 10 m.
    // Short lock sets 0x04 in both fields, a noisy carrier in the quality bits alone.
    struct {
        const char* name;
        float lock_s, adrStd_cyc, psrStd_m;
        uint8_t baseBits;  // code-lock part
        uint8_t lowBits;   // quality bits 0x0F
    } cases[] = {
        {"all well inside", 600.0f, 0.01f, 0.5f, 0x00, 0x00},
        {"lock time stored as 0.01", 0.01f, 0.01f, 0.5f, 0x04, 0x04},
        {"lock time 0.02", 0.02f, 0.01f, 0.5f, 0x00, 0x00},
        {"carrier deviation stored as 0.15", 600.0f, 0.15f, 0.5f, 0x00, 0x04},
        {"carrier deviation 0.14", 600.0f, 0.14f, 0.5f, 0x00, 0x00},
        {"code deviation exactly 10 m", 600.0f, 0.01f, 10.0f, 0x00, 0x00},
        {"code deviation 10.5 m", 600.0f, 0.01f, 10.5f, 0x00, 0x08},
    };
    const unsigned s = scene->visible[0];
    for (const auto& c : cases) {
        // A new generator for each case keeps the satellite unseen, which the check of the 0xC0
        // bits relies on.
        auto g = std::make_unique<CDGPS>();
        StRangeObs_t o = scene->Obs(s, kSow, 0.0, c.lock_s);
        o.fAdrStd = c.adrStd_cyc;
        o.fPsrStd = c.psrStd_m;
        auto e = BaseEpoch(kSow, scene->ref, 3, {o});
        g->Update(*e, *scene->eph);
        ASSERT_EQ(g->ConvertedList().uiCount, 1u) << c.name;
        const StDgpsObs_t& r = g->ConvertedList().astObs[0];
        EXPECT_EQ(r.ucBaseBits, c.baseBits) << c.name;
        EXPECT_EQ(r.ucQuality & 0x0F, c.lowBits) << c.name;
        EXPECT_EQ(r.ucQuality & 0xC0, 0xC0) << c.name;  // first sight of the satellite
    }
}

// ---------------------------------------------------------------------------
// Rover role

TEST_F(CDGPSScene, RoverRebuildsOnlyWhenTheEpochOrRequestSaysSo)
{
    const auto& sats = scene->visible;
    auto g = std::make_unique<CDGPS>();
    auto epoch = [&](double sow, size_t n, int32_t station = 3) {
        std::vector<StRangeObs_t> obs;
        for (size_t i = 0; i < n; ++i) obs.push_back(scene->Obs(sats[i], sow, 0.0));
        return BaseEpoch(sow, scene->ref, station, obs);
    };
    auto e0 = epoch(kSow, 0);
    EXPECT_EQ(g->Update(*e0, *scene->eph), 0);

    const size_t n = sats.size();
    auto e1 = epoch(kSow, n);
    EXPECT_EQ(g->Update(*e1, *scene->eph), 1);
    EXPECT_TRUE(g->Rebuilt());
    EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), n);
    EXPECT_EQ(g->Update(*e1, *scene->eph), 0);  // same time and station
    // A request gets past the check for a repeated time and station, and is used up by the rebuild
    // it causes.
    g->RequestRebuild(1);
    EXPECT_EQ(g->Update(*e1, *scene->eph), 1);
    EXPECT_EQ(g->PendingRebuild(), 0u);

    // Most satellites dropped out: the young corrections stay as they were.
    auto e2 = epoch(kSow + 1, 3);
    // Three satellites would replace at least six. The epoch is not taken over, so entries, count
    // and time all stay those of e1.
    EXPECT_EQ(g->Update(*e2, *scene->eph), 0);
    EXPECT_FALSE(g->Rebuilt());
    EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), n);
    GPSTime t;
    DgpsCorrSetGetTime(&t, &g->Holder(), DGPS_KIND_GPS);
    EXPECT_TRUE(t == GPSTime(kWeek, kSow));

    // Once they are over the age limit they are rebuilt from what is there.
    g->UpdateKindAge(GPSTime(kWeek, kSow + 400), DGPS_KIND_GPS);
    EXPECT_EQ(g->KindAge(DGPS_KIND_GPS), 400.0);
    auto e3 = epoch(kSow + 2, 3);
    // This epoch is just 2 s after the corrections; it is the age of 400 s stored by UpdateKindAge
    // that lets three satellites replace the larger set.
    EXPECT_EQ(g->Update(*e3, *scene->eph), 1);
    EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), 3u);

    // Back to all satellites while young: rebuilt.
    g->UpdateKindAge(GPSTime(kWeek, kSow + 3), DGPS_KIND_GPS);
    auto e4 = epoch(kSow + 3, n);
    EXPECT_EQ(g->Update(*e4, *scene->eph), 1);
    EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), n);

    g->UpdateKindAge(GPSTime(kWeek + 1, kSow), DGPS_KIND_GPS);
    // The corrections date from kSow + 3, so the true difference is 604800 - 3 = 604797 s; the age
    // is capped at 10000.
    EXPECT_EQ(g->KindAge(DGPS_KIND_GPS), 10000.0);

    auto big = epoch(kSow + 4, 2);
    big->uiObsCount = 201;
    EXPECT_EQ(g->Update(*big, *scene->eph), 0);
}

TEST_F(CDGPSScene, RoverDropDecisionTable)
{
    const auto& sats = scene->visible;
    ASSERT_GE(sats.size(), 8u) << "the scene needs eight visible satellites";
    // Starting from eight satellites, five are enough for a rebuild and four, exactly half, are
    // not. The second epoch is 1 s later, so neither age nor a repeated time plays a part.
    struct {
        size_t now;
        int result;
    } cases[] = {{8, 1}, {7, 1}, {5, 1}, {4, 0}, {3, 0}};
    for (const auto& c : cases) {
        auto g = std::make_unique<CDGPS>();
        std::vector<StRangeObs_t> obs;
        for (size_t i = 0; i < 8; ++i) obs.push_back(scene->Obs(sats[i], kSow, 0.0));
        auto e1 = BaseEpoch(kSow, scene->ref, 3, obs);
        ASSERT_EQ(g->Update(*e1, *scene->eph), 1);
        obs.resize(c.now);
        // Ranges are computed again for the later time, as the satellites have moved and the old
        // values would no longer be exact.
        for (size_t i = 0; i < c.now; ++i) obs[i] = scene->Obs(sats[i], kSow + 1, 0.0);
        auto e2 = BaseEpoch(kSow + 1, scene->ref, 3, obs);
        EXPECT_EQ(g->Update(*e2, *scene->eph), c.result) << c.now << " of 8";
        // When the epoch is not taken over, all eight earlier corrections must still be there.
        EXPECT_EQ(DgpsCorrSetCount(&g->Holder(), DGPS_KIND_GPS), c.result ? c.now : 8u) << c.now;
    }
}

TEST_F(CDGPSScene, DebugSentence)
{
    const auto& sats = scene->visible;
    auto g = std::make_unique<CDGPS>();
    g->SetDebug(true);
    std::vector<StRangeObs_t> obs;
    for (unsigned s : sats) obs.push_back(scene->Obs(s, kSow, 0.0));
    auto e = RangeEpoch(kSow, obs);
    ASSERT_TRUE(g->UpdateReference(*e, *scene->eph, scene->ref, 7));

    // A buffer that is too small still uses up the text, so the second call with a large one also
    // returns nothing. Callers should pass CDGPS_DEBUG_SENTENCE_SIZE from the start.
    char small[32];
    EXPECT_EQ(g->DebugText(small, sizeof small), 0u);  // does not fit: nothing, and the text is gone
    char buf[CDGPS_DEBUG_SENTENCE_SIZE];
    EXPECT_EQ(g->DebugText(buf, sizeof buf), 0u);

    auto e2 = RangeEpoch(kSow + 1, obs);
    for (auto& o : obs) o = scene->Obs(o.usSatIndex, kSow + 1, 0.0);
    e2 = RangeEpoch(kSow + 1, obs);
    ASSERT_TRUE(g->UpdateReference(*e2, *scene->eph, scene->ref, 7));
    const size_t len = g->DebugText(buf, sizeof buf);
    ASSERT_GT(len, 0u);
    const std::string s(buf, len);
    EXPECT_EQ(s.size(), std::strlen(buf));
    const std::string n = std::to_string(sats.size());
    // The second epoch is at 367200 + 1 s, and all n satellites take part, with none removed.
    EXPECT_EQ(s.rfind("$CDGPSDEBUG,367201.000," + n + "," + n + ",367201.000,0.000,0.000,0.000," + n + ",0,0,0,", 0),
              0u)
        << s;
    EXPECT_NE(s.find("DCfreq,1,0,0,0,0;00;"), std::string::npos) << s;
    EXPECT_NE(s.find("dc1,0,dc2,1,1,1,1;"), std::string::npos) << s;
    EXPECT_NE(s.find("V23dc,367201.000," + n + ","), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 6), "*END\r\n");
    // Reading the sentence also consumes it; the next one needs another successful update.
    EXPECT_EQ(g->DebugText(buf, sizeof buf), 0u);  // once per rebuild
}
