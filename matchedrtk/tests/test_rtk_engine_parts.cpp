// The RTK engine's measurement preparation, models, reference choice and
// grading, each on a small fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "matchedrtk/engine/HdRtkEngine.h"
#include "gnss/iono/IonoModels.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// Multiplying degrees by this gives radians and dividing radians by it gives degrees; the tests
// below use it both ways.
constexpr double kDeg = kPi / 180.0;

// A receiver on the equator or at 35 N and a satellite 20200 km away in a
// given local direction.
void SatAt(const HdCoord& P, double azDeg, double elDeg, double* X)
{
    // Latitude and longitude come back in radians in x and y, and the height in metres in z, the
    // same layout that Geo fills in.
    HdCoord g;
    HdToGeodetic(P, g);
    const double sp = std::sin(g.x), cp = std::cos(g.x), sl = std::sin(g.y), cl = std::cos(g.y);
    // Rows of the local frame in ECEF: north, east and up, each of unit length and at right angles
    // to the others. Up is the ellipsoid normal, because g holds the geodetic latitude.
    const double n[3] = {-sp * cl, -sp * sl, cp}, e[3] = {-sl, cl, 0.0}, u[3] = {cp * cl, cp * sl, sp};
    // Azimuth runs from north through east. For azimuth 90 and elevation 30 degrees this gives dn
    // = 0, de = 0.866 and du = 0.5, again a unit vector, so the distance below is the full slant
    // range whatever the direction.
    const double dn = std::cos(elDeg * kDeg) * std::cos(azDeg * kDeg), de = std::cos(elDeg * kDeg) * std::sin(azDeg * kDeg),
                 du = std::sin(elDeg * kDeg);
    const double p[3] = {P.x, P.y, P.z};
    for (int c = 0; c < 3; ++c) X[c] = p[c] + 2.02e7 * (dn * n[c] + de * e[c] + du * u[c]);
}

// ECEF position of a point given in degrees and metres.
HdCoord Geo(double latDeg, double lonDeg, double h)
{
    HdCoord g(latDeg * kDeg, lonDeg * kDeg, h), x;
    HdToEcef(g, x);
    return x;
}

}  // namespace

TEST(RtkModels, TroposphereModelsAgreeAtTheZenithAndScaleWithElevation)
{
    for (int model = 1; model <= 3; ++model) {
        const double z = HdRtkEngine::TroposphereDelay(model, kPi / 2, 0.0, 18.0, 1013.0, 50.0);
        // The zenith delay at sea level has to land between 2.3 and 2.5 m for each model, which
        // also catches a model that returns zero or a wrong unit.
        EXPECT_GT(z, 2.3) << model;
        EXPECT_LT(z, 2.5) << model;
        const double e30 = HdRtkEngine::TroposphereDelay(model, 30 * kDeg, 0.0, 18.0, 1013.0, 50.0);
        EXPECT_NEAR(2.0, e30 / z, 0.02) << model;  // about 1/sin(30 deg)
        const double high = HdRtkEngine::TroposphereDelay(model, kPi / 2, 3000.0, 18.0, 1013.0, 50.0);
        // At 3000 m roughly 30 % of the air mass lies below the receiver, so the delay must fall
        // by more than a quarter. A model that ignores the height argument fails here.
        EXPECT_LT(high, 0.75 * z) << model;
    }
    // Model numbers on either side of 1 to 3, and an elevation that is not a number, yield exactly
    // zero. EXPECT_EQ would fail on a NaN result, as NaN equals nothing.
    EXPECT_EQ(0.0, HdRtkEngine::TroposphereDelay(0, 0.5, 0.0, 18.0, 1013.0, 50.0));
    EXPECT_EQ(0.0, HdRtkEngine::TroposphereDelay(4, 0.5, 0.0, 18.0, 1013.0, 50.0));
    EXPECT_EQ(0.0, HdRtkEngine::TroposphereDelay(2, std::nan(""), 0.0, 18.0, 1013.0, 50.0));
}

TEST(RtkModels, SaastamoinenAboveFiveKilometresTakesTheLastTableStep)
{
    // B at 5200 m: 0.654 + 0.999 (0.563 - 0.654).
    const double E = 25 * kDeg;
    double P, T, e;
    // P, T and e are taken at 5200 m from the engine's own atmosphere, so the comparison below
    // tests the Saastamoinen formula and its B term rather than the atmosphere.
    HdRtkEngine::StandardAtmosphere(5200.0, 18.0, 1013.0, 50.0, &P, &T, &e);
    // The weight stops at 0.999 instead of growing with the height above the table, which gives B
    // = 0.563091, just short of the last entry 0.563.
    const double B = 0.654 + 0.999 * (0.563 - 0.654);
    const double z = kPi / 2 - E;
    // T is in degrees Celsius and needs 273.15 added before the division. At a zenith angle of 65
    // degrees tan squared is about 4.6, so a wrong B shows clearly against the 1e-12 tolerance.
    const double expect = 0.002277 / std::cos(z) * (P + (1255.0 / (T + 273.15) + 0.05) * e - B * std::tan(z) * std::tan(z));
    EXPECT_NEAR(expect, HdRtkEngine::TroposphereDelay(1, E, 5200.0, 18.0, 1013.0, 50.0), 1e-12);
}

TEST(RtkModels, Unb3ZenithDelayAndMapping)
{
    // 45 N, sea level, day 28 (seasonal minimum): P 1018 hPa, T 272.15 K,
    // e 4.42 hPa, beta 5.26e-3 K/m, lambda 2.11 from the DO-229 table;
    // dry 2.3178 m and wet 0.0616 m at the zenith.
    EXPECT_NEAR(2.3794, HdRtkEngine::Unb3Delay(45.0, 0.0, 28, kPi / 2), 0.001);
    // Dividing out the mapping factor leaves the pure zenith delay. The factor is 1 here apart
    // from rounding, since 1.001 squared is 1.002001.
    const double z = HdRtkEngine::Unb3Delay(45.0, 0.0, 28, kPi / 2) / (1.001 / std::sqrt(1.002001));
    // At 5 degrees the mapping factor is 1.001 / sqrt(0.002001 + 0.007596), about 10.22, so the
    // 2.3794 m at the zenith become about 24.3 m.
    EXPECT_NEAR(z * 1.001 / std::sqrt(0.002001 + std::sin(5 * kDeg) * std::sin(5 * kDeg)),
                HdRtkEngine::Unb3Delay(45.0, 0.0, 28, 5 * kDeg), 1e-9);
    EXPECT_LT(HdRtkEngine::Unb3Delay(45.0, 2000.0, 28, kPi / 2), 0.8 * z);
    EXPECT_EQ(0.0, HdRtkEngine::Unb3Delay(45.0, 0.0, 28, std::nan("")));
    // With a lapse rate of 5.26e-3 K/m the temperature term 1 - beta h / T is far below zero at
    // 1000 km, and raising it to a fractional power would give NaN. The expected answer is zero.
    EXPECT_EQ(0.0, HdRtkEngine::Unb3Delay(45.0, 1e6, 28, kPi / 2));
    // Day of year from GPS time: 2024-06-24 is day 176; 2005-04-02 day 92.
    EXPECT_EQ(176, HdRtkEngine::DayOfYear(2320, 116400.0));
    // 518400 s is exactly six days, so this case sits on the first second of the Saturday and
    // catches an off-by-one at midnight.
    EXPECT_EQ(92, HdRtkEngine::DayOfYear(1316, 518400.0));
    // 2024 is a leap year, so 30 December is day 365 and not 364. This case and the next share one
    // GPS week across the new year: the year has to come from the day itself, not from the start
    // of the week.
    EXPECT_EQ(365, HdRtkEngine::DayOfYear(2347, 86400.0 + 10.0));     // Monday 2024-12-30
    EXPECT_EQ(1, HdRtkEngine::DayOfYear(2347, 3 * 86400.0 + 10.0));  // Wednesday 2025-01-01
}

TEST(RtkModels, KlobucharMatchesTheBroadcastModelOutsideTheNightEdge)
{
    HdKfOptions o;
    o.SetDefaults();
    struct Case { double latDeg, lonDeg, elDeg, azDeg, tow; } cases[] = {
        {35.0, 137.0, 30.0, 120.0, 3 * 3600.0},  {35.0, 137.0, 80.0, 10.0, 6 * 3600.0},
        {-33.9, 151.2, 15.0, 250.0, 1 * 3600.0}, {0.0, 0.0, 45.0, 90.0, 14 * 3600.0},
        {60.0, -20.0, 10.0, 300.0, 22 * 3600.0}, {35.0, 137.0, 30.0, 120.0, 16 * 3600.0},
    };
    for (const Case& c : cases) {
        double ref = 0.0;
        // The reference function takes radians and seconds of week and reports success by
        // returning 1, hence the ASSERT before its result is used.
        ASSERT_EQ(1, KlobucharDelay(&ref, o.klobAlpha[0], o.klobAlpha[1], o.klobAlpha[2], o.klobAlpha[3], o.klobBeta[0],
                                    o.klobBeta[1], o.klobBeta[2], o.klobBeta[3], c.latDeg * kDeg, c.lonDeg * kDeg,
                                    c.elDeg * kDeg, c.azDeg * kDeg, c.tow));
        // The engine's version takes milliseconds of week and angles in semicircles, so degrees
        // are divided by 180 and not multiplied by kDeg. Mixing up the two conventions would still
        // compile.
        const double got = HdRtkEngine::KlobucharDelay(static_cast<uint32_t>(c.tow * 1000.0), o.klobAlpha, o.klobBeta,
                                                       c.latDeg / 180.0, c.lonDeg / 180.0, c.elDeg / 180.0,
                                                       c.azDeg / 180.0);
        EXPECT_NEAR(ref, got, 1e-6) << c.latDeg << " " << c.lonDeg << " tow " << c.tow;
    }
}

// Each beta set has a constant term only, so the period does not depend on the latitude and the
// limits can be hit with exact numbers.
TEST(RtkModels, KlobucharPeriodIsKeptWithinItsLimits)
{
    // A period polynomial of 50000 s acts as 72000 s; 200000 s as 115200 s.
    const double alpha[4] = {2e-8, 0, 0, 0};
    const double b50[4] = {50000, 0, 0, 0}, b72[4] = {72000, 0, 0, 0};
    const double b200[4] = {200000, 0, 0, 0}, b115[4] = {115200, 0, 0, 0};
    // At this longitude the local times are about 44900, 50900 and 56900 s. The cosine peaks at
    // 50400 s, where the period hardly matters, so the first and last times are the ones that
    // expose a period outside its limits.
    for (uint32_t tow : {40000000u, 46000000u, 52000000u}) {
        EXPECT_DOUBLE_EQ(HdRtkEngine::KlobucharDelay(tow, alpha, b72, 0.2, 0.1, 0.3, 0.5),
                         HdRtkEngine::KlobucharDelay(tow, alpha, b50, 0.2, 0.1, 0.3, 0.5));
        EXPECT_DOUBLE_EQ(HdRtkEngine::KlobucharDelay(tow, alpha, b115, 0.2, 0.1, 0.3, 0.5),
                         HdRtkEngine::KlobucharDelay(tow, alpha, b200, 0.2, 0.1, 0.3, 0.5));
    }
    const double zero[4] = {0, 0, 0, 0};
    // With all coefficients zero the result is exactly zero, without the constant night-time delay
    // that the formula itself would leave.
    EXPECT_EQ(0.0, HdRtkEngine::KlobucharDelay(40000000u, zero, zero, 0.2, 0.1, 0.3, 0.5));
}

TEST(RtkGeometry, AzimuthAndElevationOfKnownDirections)
{
    struct Case { double lat, lon, az, el; } cases[] = {
        {35.0, 137.0, 90.0, 30.0}, {-35.0, 137.0, 90.0, 30.0}, {35.0, 137.0, 0.0, 45.0},
        {35.0, 137.0, 180.0, 20.0}, {-60.0, -70.0, 270.0, 60.0}, {10.0, 20.0, 135.0, 5.0},
    };
    for (const Case& c : cases) {
        const HdCoord P = Geo(c.lat, c.lon, 50.0);
        double X[3];
        SatAt(P, c.az, c.el, X);
        // The engine's angles take the geocentric direction for the
        // vertical: within 0.35 degrees of the geodetic ones here.
        EXPECT_NEAR(c.el, HdRtkEngine::ElevationAngle(P, X) / kDeg, 0.35) << c.lat << " " << c.az;
        // The tilt between the two verticals is multiplied by tan(elevation) in azimuth. For the
        // satellite due west at 60 degrees seen from 60 S it is about 0.17 x 1.73 = 0.29 degrees,
        // which is why the limit cannot be much tighter than 0.35.
        EXPECT_NEAR(c.az, HdRtkEngine::AzimuthAngle(P, X) / kDeg, 0.35) << c.lat << " " << c.az;
    }
}

TEST(RtkGeometry, DopOfFiveSatellitesIsCappedAtNinetyNine)
{
    auto e = std::make_unique<HdRtkEngine>();
    HdEpochData& rec = e->m_RoverEpoch;
    HdBitSet S;
    // Five lines of sight nearly in one cone: a poor geometry.
    for (int i = 0; i < 5; ++i) {
        // obsOf maps a satellite flag to its entry in the epoch's arrays; here flag i uses entry
        // i.
        rec.obsOf[i] = static_cast<int8_t>(i);
        // Elevations run from 85.00 to 85.08 degrees. Were they all equal, the vertical and clock
        // columns would be proportional and the normal matrix singular; the 0.02 degree steps keep
        // it just invertible with a huge vertical DOP.
        const double a = i * 72.0 * kDeg, el = (85.0 + 0.02 * i) * kDeg;
        rec.geom[i].los = HdCoord(std::cos(el) * std::cos(a), std::cos(el) * std::sin(a), std::sin(el));
        S.Set(i);
    }
    HdMatrix I(3, 3, 9);
    // An identity rotation makes the local axes the same as those of the lines of sight, so z
    // counts as vertical.
    I.SetIdentity();
    double vdop = -1, hdop = -1;
    const double pdop = e->ComputeDop(rec, S, I, &vdop, &hdop);
    EXPECT_DOUBLE_EQ(99.0, pdop);
    // The limit has to reach the two parts as well: together they may not exceed the capped PDOP,
    // with a small margin for rounding.
    EXPECT_LE(hdop * hdop + vdop * vdop, 99.0 * 99.0 * (1 + 1e-9));
    EXPECT_GT(hdop, 0.0);
    // Fewer than four: 99 and the outputs untouched.
    HdBitSet three;
    three.Set(0);
    three.Set(1);
    three.Set(2);
    // The value -7 is one no DOP can take, so finding it afterwards proves that the outputs were
    // not written.
    double v2 = -7, h2 = -7;
    EXPECT_EQ(99.0, e->ComputeDop(rec, three, I, &v2, &h2));
    EXPECT_EQ(-7, v2);
    EXPECT_EQ(-7, h2);
}

TEST(RtkSets, SnrMasksByReceiverSlotAndElevation)
{
    auto e = std::make_unique<HdRtkEngine>();
    HdEpochData& rec = e->m_RoverEpoch;
    StSatObs_t& o = rec.list.astSat[0];
    rec.obsOf[4] = 0;
    HdBitSet S;
    S.Set(4);
    // Writes the same observation to all three slots and clears the flags, so that differences
    // between cases come from the slot and receiver arguments alone.
    auto setObs = [&](double elDeg, float snr) {
        o.dElevation_deg = elDeg * kDeg;  // radians after the geometry
        for (int k = 0; k < 3; ++k) {
            o.astSlot[k].dPsr = 2.2e7;
            o.astSlot[k].dPhase = 1.1e8;
            o.astSlot[k].fCn0 = snr;
            o.astSlot[k].ucFlags = 0;
        }
    };
    struct Case { double el; float snr; int slot; int isBase; bool code; } cases[] = {
        {30, 21.0f, 1, 1, true},   // base GPS slot 1: 30 - 10
        {30, 21.0f, 1, 0, true},   // the rover's alike (L2 P(Y) reads 10 dB low)
        {30, 19.9f, 1, 0, false},  // a weak second frequency stays out
        {30, 19.9f, 1, 1, false},
        {30, 29.9f, 2, 0, false},  // the third slot keeps 30
        {30, 0.0f, 0, 0, true},    // no SNR reported passes
        {5, 45.0f, 0, 0, true},    // exactly at the elevation mask
        {4.99, 45.0f, 0, 0, false},
        {30, 29.9f, 0, 1, false},  // slot 0 keeps 30 at the base
    };
    for (const Case& c : cases) {
        setObs(c.el, c.snr);
        // Code and phase sets are expected to follow the same SNR and elevation limits, so one
        // expected value serves both calls.
        EXPECT_EQ(c.code, e->BuildSnrCodeSet(S, rec, 0, c.slot, c.isBase).Has(4))
            << "el " << c.el << " snr " << c.snr << " slot " << c.slot << " base " << c.isBase;
        EXPECT_EQ(c.code, e->BuildSnrPhaseSet(S, rec, 0, c.slot, c.isBase).Has(4));
    }
    // Flags keep code or phase out.
    setObs(30, 45.0f);
    o.astSlot[0].ucFlags = HD_OBS_CODE_UNUSABLE;
    // The two flags act separately: unusable code must not cost the satellite its phase, and the
    // other way round below.
    EXPECT_FALSE(e->BuildSnrCodeSet(S, rec, 0, 0, 0).Has(4));
    EXPECT_TRUE(e->BuildSnrPhaseSet(S, rec, 0, 0, 0).Has(4));
    o.astSlot[0].ucFlags = HD_OBS_PHASE_UNUSABLE;
    EXPECT_TRUE(e->BuildSnrCodeSet(S, rec, 0, 0, 0).Has(4));
    EXPECT_FALSE(e->BuildSnrPhaseSet(S, rec, 0, 0, 0).Has(4));
}

TEST(RtkSets, LoadEpochDropsAmbiguitiesOfUnusableSlots)
{
    auto e = std::make_unique<HdRtkEngine>();
    StObsList_t list{};
    StSatPosBlock_t pos{};
    list.uCount = 3;
    pos.uCount = 3;
    const int sats[3] = {0, 5, 9};  // satellite index 0 is ignored; 5, 9 GPS
    for (int i = 0; i < 3; ++i) {
        StSatObs_t& o = list.astSat[i];
        o.usSatIndex = static_cast<uint16_t>(sats[i]);
        for (int k = 0; k < 3; ++k) {
            o.astSlot[k].dPsr = 2.2e7;
            o.auSlotPresent[k] = 1;
        }
        pos.astSat[i].adRoverPos[0] = 2.0e7;
        pos.astSat[i].adRoverPos[1] = 1.0e7;
        pos.astSat[i].adRoverPos[2] = 1.0e7;
    }
    // A pseudorange of 950 m is too short to be real and marks this slot as unusable, while slots
    // 0 and 2 of the same satellite keep good values.
    list.astSat[1].astSlot[1].dPsr = 950.0;  // satellite 5, slot 1
    // Ambiguity states of satellites 5 and 9 on slots 0, 1, 2.
    HdBitSet both;
    // Flags are the satellite index minus one: 4 is satellite 5 and 8 is satellite 9.
    both.Set(4);
    both.Set(8);
    HdVector zeros(2, 2);
    zeros[0] = zeros[1] = 0.0;
    // Both satellites get an ambiguity on each slot, so that a state missing after LoadEpoch can
    // only have been dropped by it.
    for (int k = 0; k < 3; ++k) e->AddAmbStates(both, zeros, nullptr, 1.0, k);
    const HdBitSet present = e->LoadEpoch(list, e->m_RoverEpoch, pos, 1);
    // Index 0 would turn into flag -1. It must neither be stored nor counted, which leaves two
    // satellites present out of a list of three.
    EXPECT_FALSE(present.Has(-1));
    EXPECT_EQ(2, present.Count());
    EXPECT_TRUE(e->m_AmbSet[0].Has(4));
    EXPECT_FALSE(e->m_AmbSet[1].Has(4));
    EXPECT_TRUE(e->m_AmbSet[2].Has(4));
    EXPECT_TRUE(e->m_AmbSet[1].Has(8));
    // With GPS slot 1 switched off entirely, slot 2 is not examined either.
    auto f = std::make_unique<HdRtkEngine>();
    // Code and phase are both switched off here, which ends the slot check at slot 1.
    f->m_Options.codeEnabled[0][1] = f->m_Options.phaseEnabled[0][1] = 0;
    list.astSat[1].astSlot[2].dPsr = 950.0;
    for (int k = 0; k < 3; ++k) f->AddAmbStates(both, zeros, nullptr, 1.0, k);
    f->LoadEpoch(list, f->m_RoverEpoch, pos, 1);
    // The list still holds 950 m on slot 1 and now on slot 2 too, yet both ambiguities stay,
    // because neither slot is looked at.
    EXPECT_TRUE(f->m_AmbSet[1].Has(4));
    EXPECT_TRUE(f->m_AmbSet[2].Has(4));
}

TEST(RtkReference, ElevationSnrAndExclusionRules)
{
    auto e = std::make_unique<HdRtkEngine>();
    HdEpochData& rec = e->m_RoverEpoch;
    // GPS satellites 1, 3, 6 (flags 0, 2, 5) all on the preference list.
    const int flags[3] = {0, 2, 5};
    for (int i = 0; i < 3; ++i) rec.obsOf[flags[i]] = static_cast<int8_t>(i);
    // Elevations are indexed by satellite flag but SNR values by list entry, so the two
    // assignments use different subscripts.
    auto set = [&](const double* el, const float* snr) {
        for (int i = 0; i < 3; ++i) {
            e->m_ElevDeg[flags[i]] = el[i];
            rec.list.astSat[i].astSlot[0].fCn0 = snr[i];
        }
    };
    HdBitSet K, none;
    for (int f : flags) K.Set(f);
    struct Case { double el[3]; float snr[3]; int expect; const char* why; } cases[] = {
        {{60, 40, 30}, {40, 40, 40}, 0, "highest elevation"},
        {{60, 60, 30}, {40, 40, 40}, 0, "equal elevations: the lower index"},
        {{60, 40, 30}, {40, 45.5f, 40}, 2, "best SNR more than 5 dB better"},
        {{60, 40, 30}, {40, 45.0f, 40}, 0, "5 dB exactly: the elevation winner stays"},
        {{19.9, 19.9, 19.95}, {40, 40, 40}, 5, "only low satellites: all candidates"},
        {{19.9, 25, 19.95}, {40, 40, 40}, 2, "19.9 degrees never preferred"},
    };
    for (const Case& c : cases) {
        set(c.el, c.snr);
        // The expected value is a flag, not a satellite number. In the third case 45.5 - 40 = 5.5
        // dB beats the 5 dB margin and flag 2 wins over the higher satellite; in the fifth nobody
        // reaches 20 degrees, so all three compete and 19.95 wins.
        EXPECT_EQ(c.expect, e->SelectReference(K, none, 0)) << c.why;
    }
    // Excluded as a reference, avoided, or of another system.
    const double el[3] = {60, 40, 30};
    const float snr[3] = {40, 40, 40};
    set(el, snr);
    // This list holds satellite numbers, so 1 rules out flag 0; the avoid set below holds flags.
    // With both in force only flag 5 is left.
    e->m_Options.refExcludedSats[0] = 1;
    EXPECT_EQ(2, e->SelectReference(K, none, 0));
    HdBitSet avoid;
    avoid.Set(2);
    EXPECT_EQ(5, e->SelectReference(K, avoid, 0));
    // None of the candidates belongs to system 1, and the answer is then HD_NO_SAT, which callers
    // have to test before using it as an index.
    EXPECT_EQ(HD_NO_SAT, e->SelectReference(K, none, 1));
}

TEST(RtkQuality, ClassificationAndAccuracyFloor)
{
    auto e = std::make_unique<HdRtkEngine>();
    // Eight GPS phase satellites in the slot-0 and slot-1 blocks.
    HdBitSet P;
    for (int s = 0; s < 8; ++s) P.Set(s);
    e->PhaseBlock(0, 0)->m_Satellites = P;
    e->PhaseBlock(0, 1)->m_Satellites = P;
    e->m_X[0] = 10000.0;  // 10 km: kinematic need 3
    e->m_Solution.localSigma[4] = 0.05;
    e->m_FixedSet[0] = P;
    e->m_FixedSet[1] = P;
    // All eight satellites are fixed on both slots with a sigma of 5 cm, which gives the top grade
    // expected in this test.
    EXPECT_EQ(6, e->ClassifySolution());
    e->m_Solution.localSigma[4] = 100.0;
    // A sigma of 100 m brings the grade to 0 although every ambiguity is still marked fixed.
    EXPECT_EQ(0, e->ClassifySolution());
    e->m_Solution.localSigma[4] = 0.05;
    // 30 km (need 4), three fixed, seven phase satellites: 3.
    e->m_X[0] = 30000.0;
    HdBitSet P7, F3;
    for (int s = 0; s < 7; ++s) P7.Set(s);
    for (int s = 0; s < 3; ++s) F3.Set(s);
    e->PhaseBlock(0, 0)->m_Satellites = P7;
    e->PhaseBlock(0, 1)->m_Satellites = P7;
    e->m_FixedSet[0] = F3;
    e->m_FixedSet[1].Clear();
    // Three fixed satellites on slot 0 and none on slot 1 fall short of the four needed at 30 km,
    // so the grade drops below the fixed ones.
    EXPECT_EQ(3, e->ClassifySolution());
    // Floor by quality: 2 and 0.05 m gives scale 2; 6 and 0.002 m none.
    struct Case { int q; double s3d; double scale; } cases[] = {{2, 0.05, 2.0}, {6, 0.002, 1.0}, {0, 1.0, 10.0}, {3, 0.005, 2.0}};
    // The scale lifts a too optimistic sigma to the floor of its grade: 0.05 x 2 = 0.1 m for grade
    // 2, 1 x 10 = 10 m for grade 0 and 0.005 x 2 = 0.01 m for grade 3. Local and ECEF sigmas must
    // grow by the same factor.
    for (const Case& c : cases) {
        HdRtkSolution s;
        s.quality = c.q;
        s.covScale = 1.0;
        s.localSigma[4] = c.s3d;
        s.localSigma[0] = 0.01;
        s.posSigma[0] = 0.02;
        e->ScaleCovarianceByAge(s);
        EXPECT_DOUBLE_EQ(c.scale, s.covScale) << c.q;
        EXPECT_DOUBLE_EQ(0.01 * c.scale, s.localSigma[0]) << c.q;
        EXPECT_DOUBLE_EQ(0.02 * c.scale, s.posSigma[0]) << c.q;
    }
}

TEST(RtkQuality, DirectionAngleAndStaticVelocity)
{
    // The direction is counted from east towards north, not as a compass heading: north gives 90,
    // east 0, west 180 and south 270 degrees.
    struct Case { double vn, ve; double dir; } cases[] = {{1, 0, 90}, {0, 1, 0}, {0, -1, 180}, {-1, 0, 270}};
    for (const Case& c : cases) {
        auto e = std::make_unique<HdRtkEngine>();
        e->m_BaseStation.SetEcef(Geo(35, 137, 50));
        e->m_RoverPos->SetEcef(Geo(35, 137, 50));
        HdMatrix cov(3, 3, 9);
        cov.Clear();
        const HdMatrix& R = e->m_RoverPos->m_Rotation;
        double v[3];
        // The rows of the rotation are the local axes, north first and east second, so multiplying
        // by its transpose turns the local velocity into ECEF.
        for (uint32_t i = 0; i < 3; ++i) v[i] = R(0, i) * c.vn + R(1, i) * c.ve;  // local to ECEF
        e->AddVelocityStates(v, cov);
        e->FillSolution();
        EXPECT_NEAR(c.dir, e->m_Solution.direction_deg, 1e-6) << c.vn << "," << c.ve;
        EXPECT_NEAR(1.0, e->m_Solution.horSpeed, 1e-9);
        e->SetDynamics(1);
        // The same engine that has just reported 1 m/s must show zero speed and direction once it
        // is set to static.
        e->FillSolution();
        EXPECT_EQ(0.0, e->m_Solution.horSpeed);
        EXPECT_EQ(0.0, e->m_Solution.direction_deg);
    }
}

TEST(RtkChecks, PostfitResidualsAboveHalfACycleSoftReset)
{
    // The block RMS (m) is smoothed from 0 with gain 1/5 and compared in
    // cycles of the slot with 0.5: a steady RMS trips the check once the
    // smoothed value passes the limit, and never when the RMS stays below.
    struct Case { double rms; int system, slot; int firstResetEpoch; } cases[] = {
        {0.02, 0, 0, -1}, {0.2, 0, 0, 2}, {0.09, 0, 0, -1}, {0.5, 0, 1, 1}, {0.12, 0, 1, -1}, {0.5, 1, 2, -1},
    };
    for (const Case& c : cases) {
        auto e = std::make_unique<HdRtkEngine>();
        HdBlockStats st;
        st.rms = c.rms;
        // One satellite is enough for the block to be judged; the empty block at the end is not,
        // however large its RMS.
        st.residuals.satellites.Set(3);
        int first = -1;
        for (int i = 0; i < 12 && first < 0; ++i)
            if (e->CheckPostfitResiduals(st, c.system, c.slot)) first = i;
        // After n epochs the smoothed value is rms x (1 - 0.8^n). For 0.2 m on slot 0, about 1.05
        // cycles, that is 0.21, 0.38 and 0.51, so the third call, i = 2, trips. 0.09 m is 0.47
        // cycles and cannot reach the limit. Slot 2 of system 1 does not trip even at 0.5 m.
        EXPECT_EQ(c.firstResetEpoch, first) << c.rms << " system " << c.system << " slot " << c.slot;
        EXPECT_EQ(first >= 0 ? 7 : 0, e->m_ResetCause);
        EXPECT_EQ(first >= 0 ? RTK_RESET_SOFT : 0, e->m_ResetFlags);
    }
    auto e = std::make_unique<HdRtkEngine>();
    HdBlockStats empty;
    empty.rms = 5.0;
    EXPECT_EQ(0, e->CheckPostfitResiduals(empty, 0, 0));
}

TEST(RtkChecks, FewFixedAmbiguitiesAndGlonassBias)
{
    // Phase blocks hold satellites 1..8; n of them fixed on slot 0.
    struct Case { int fixed; bool reset; } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {8, false}};
    for (const Case& c : cases) {
        auto e = std::make_unique<HdRtkEngine>();
        HdBitSet P;
        for (int s = 0; s < 8; ++s) P.Set(s);
        e->PhaseBlock(0, 0)->m_Satellites = P;
        for (int s = 0; s < c.fixed; ++s) e->m_FixedSet[0].Set(s);
        // No fixed ambiguity at all is a plain float solution and no reason to reset; one or two
        // out of eight are, and from three on the fix stands.
        EXPECT_EQ(c.reset, e->CheckFixedAmbiguities()) << c.fixed;
        EXPECT_EQ(c.reset ? 11 : 0, e->m_ResetCause) << c.fixed;
    }
    auto e = std::make_unique<HdRtkEngine>();
    e->AddGloBiasState(0.05, 1e-4);  // above 1.5 x 0.03 m
    // The limit is 0.045 m and the bias 0.05 m. No satellite is in a phase block here, so the bias
    // alone causes the reset, and the cause is 7 instead of 11.
    EXPECT_TRUE(e->CheckFixedAmbiguities());
    EXPECT_EQ(7, e->m_ResetCause);
    // The bias state is taken out of the filter and the variance of its prior is set to 0.03 m
    // squared.
    EXPECT_EQ(0, e->m_HasGloBias);
    EXPECT_DOUBLE_EQ(0.03 * 0.03, e->m_GloBiasPrior[1]);
}

TEST(RtkChecks, SatelliteBudgetDropsTheLowestFirst)
{
    auto e = std::make_unique<HdRtkEngine>();
    // The budgets used in this test fit 44 minus the cut: 44 - 20 = 24 here and 44 - 14 = 30
    // further down.
    e->m_Options.m_SatBudgetCut = 20;  // budget 24
    HdBitSet S;
    for (int s = 0; s < 30; ++s) {
        S.Set(s);
        e->m_ElevDeg[s] = 10.0 + s;  // satellite s + 1 at 10 + s degrees
    }
    e->m_StrongSats[HD_SLOTS] = S;
    const HdBitSet L = e->LimitSatellites(S);
    EXPECT_EQ(24, L.Count());
    // Six of the thirty have to go, and those are flags 0 to 5 at 10 to 15 degrees.
    for (int s = 0; s < 6; ++s) EXPECT_FALSE(L.Has(s)) << s;
    for (int s = 6; s < 30; ++s) EXPECT_TRUE(L.Has(s)) << s;
    // Within the budget nothing changes; the BDS second-pass numbers go first.
    e->m_Options.m_SatBudgetCut = 0;
    EXPECT_TRUE(e->LimitSatellites(S) == S);
    HdBitSet T(S);
    for (int s = 110; s < 130; ++s) T.Set(s);
    e->m_Options.m_SatBudgetCut = 14;  // budget 30
    // Fifty satellites against a budget of 30 leave twenty to drop, exactly the number added, so
    // the first thirty must come through unchanged.
    EXPECT_TRUE(e->LimitSatellites(T) == S);
}

TEST(RtkChecks, GlonassSingleDifferenceReferenceOnTheFirstGlonassSatellite)
{
    auto e = std::make_unique<HdRtkEngine>();
    HdEpochData& r = e->m_RoverEpoch;
    const int ref = 37;  // satellite number 38
    r.obsOf[ref] = 0;
    StSatObs_t& o = r.list.astSat[0];
    // GLONASS L1 wavelength on frequency channel 0, about 0.187 m.
    const double lam = 299792458.0 / 1602.0e6;
    const double N = 1234.0, clk = 2.5, range = 812.0;
    o.astSlot[0].dWavelength = lam;
    // The phase is in cycles and the code in metres. With range and clock removed, N is left over
    // as the ambiguity; the extra 0.3 m on the code is about 1.6 cycles, well inside the 50 cycle
    // check.
    o.astSlot[0].dPhase = (range + clk) / lam + N;
    o.astSlot[0].dPsr = range + clk + 0.3;
    r.geom[0].range = range;
    e->m_GloSdClock[0].valid = 1;
    e->m_GloSdClock[0].value = clk;
    HdBitSet ph[3];
    ph[0].Set(ref);
    e->UpdateGloSdReference(ref, ph);
    EXPECT_EQ(ref, e->m_GloSdRef[0].refSat);
    EXPECT_EQ(1, e->m_GloSdRef[0].valid);
    EXPECT_NEAR(N, e->m_GloSdRef[0].filter.value, 1e-6);
    // Only ph[0] contains the satellite, so the record of the second slot must stay invalid.
    EXPECT_EQ(0, e->m_GloSdRef[1].valid);
    // A code far from the phase (more than 50 cycles) clears both records.
    o.astSlot[0].dPsr = range + clk + 60 * lam;
    // Sixty wavelengths, about 11 m, put the code 60 cycles away from the phase.
    e->UpdateGloSdReference(ref, ph);
    EXPECT_EQ(HD_NO_SAT, e->m_GloSdRef[0].refSat);
    EXPECT_EQ(0, e->m_GloSdRef[0].valid);
    // Off: nothing happens.
    o.astSlot[0].dPsr = range + clk;
    // The code agrees with the phase again, so with the option on the record would become valid;
    // that it stays invalid shows the switch at work.
    e->SetGloSdReference(0);
    e->UpdateGloSdReference(ref, ph);
    EXPECT_EQ(0, e->m_GloSdRef[0].valid);
}
