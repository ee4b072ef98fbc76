// ARTK preparation: troposphere models against the textbook Saastamoinen
// delay, the atmosphere tables, the receiver clock estimate, and the pairing
// of a reference epoch with the current one with its cycle-slip tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/ephem/Ephemeris.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kDeg = M_PI / 180.0;

// Textbook Saastamoinen delay (m) for pressure P, temperature T (K) and
// water vapour pressure e (hPa) at elevation el, without height term.
double Saastamoinen(double P, double T, double e, double el)
{
    // The formula works with the zenith angle and grows without bound towards the horizon, so it
    // serves here only down to 15 degrees. With the sea level values it gives 0.002277 * 1058.5 =
    // 2.41 m at the zenith and about 4.81 m at 30 degrees.
    const double z = M_PI / 2 - el;
    return 0.002277 / std::cos(z) * (P + (1255.0 / T + 0.05) * e - std::tan(z) * std::tan(z));
}

// The standard atmosphere at sea level (the engine's model): 1013 hPa,
// 18 degrees C, 50 % relative humidity.
void SeaLevel(double& P, double& T, double& e)
{
    P = 1013.0;
    T = 291.15;
    // Half the saturation pressure: the exponent comes to 3.04 at 291.15 K, so e is about 0.5 *
    // 20.9 = 10.4 hPa.
    e = 0.5 * std::exp(-37.2465 + 0.213166 * T - 0.000256908 * T * T);
}

StSatObs_t Entry(unsigned idx, double el_deg, std::vector<int> slots)
{
    // Slots that are not listed stay zero and so count as absent; the numbers in slots must be 0
    // to 2. Two entries built alike have equal phases, so a test creates a range change or a slip
    // by altering one of them. The lock time of 100 s is longer than the 10 s between the epochs
    // in the pairing test.
    StSatObs_t e;
    memset(&e, 0, sizeof e);
    e.usSatIndex = static_cast<uint16_t>(idx);
    e.dElevation_deg = el_deg;
    static const double kLambda[3] = {0.19029367279836487, 0.24421021342456825, 0.25482804879085386};
    for (int s : slots) {
        StSatObsSlot_t& o = e.astSlot[s];
        o.dPsr = 2.2e7;
        o.dPhase = 1.0e8;
        o.fCn0 = 45.0f;
        o.dWavelength = kLambda[s];
        o.fPsrStd = 0.5f;
        o.fPhaseStd = 0.01f;
        o.fLockTime = 100.0f;
        o.uiTrackStatus = 0x1C00u;
        e.auSlotPresent[s] = 1;
    }
    return e;
}

void PutSat(StChannelTable_t& t, unsigned idx)
{
    // Appends at uCount, so the table must have been cleared before the first call. The index is
    // rebuilt once the count includes the new satellite, which lets ChannelTableFind reach it. All
    // satellites get the same position; tests that need different ranges set them in the
    // observations.
    StSatPos_t& p = t.astSat[t.uCount];
    memset(&p, 0, sizeof p);
    p.usSatIndex = static_cast<uint16_t>(idx);
    p.dX = 2.0e7;
    p.dY = 1.0e7;
    p.dZ = 1.0e7;
    ++t.uCount;
    ChannelTableRebuildIndex(t);
}

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

} // namespace

TEST(ArtkTroposphere, HopfieldSeriesAgreesWithSaastamoinen)
{
    double P, T, e;
    SeaLevel(P, T, e);
    const struct {
        double el_deg;
        double tol_m;
    } cases[] = {{90.0, 0.02}, {45.0, 0.03}, {30.0, 0.04}, {15.0, 0.1}};
    // The tolerance widens as the elevation falls because the models differ more along a longer
    // path. Model 1 is held against the formula and model 0 against model 1, so model 0 may stray
    // from the formula by up to twice the tolerance.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.el_deg);
        const double h1 = ARTKEngine::TroposphereDelay(1, c.el_deg * kDeg, 0.0);
        EXPECT_NEAR(h1, Saastamoinen(P, T, e, c.el_deg * kDeg), c.tol_m);
        EXPECT_NEAR(ARTKEngine::TroposphereDelay(0, c.el_deg * kDeg, 0.0), h1, c.tol_m);
    }
    // Zenith delay of about 2.4 m at sea level, less higher up; unknown
    // models give nothing.
    const double z0 = ARTKEngine::TroposphereDelay(1, M_PI / 2, 0.0);
    EXPECT_GT(z0, 2.3);
    EXPECT_LT(z0, 2.5);
    EXPECT_LT(ARTKEngine::TroposphereDelay(1, M_PI / 2, 2000.0), 0.85 * z0);
    EXPECT_NEAR(ARTKEngine::TroposphereDelay(2, M_PI / 2, 0.0), z0, 0.05);
    EXPECT_EQ(ARTKEngine::TroposphereDelay(3, M_PI / 2, 0.0), 0.0);
    EXPECT_EQ(ARTKEngine::TroposphereDelay(-1, M_PI / 2, 0.0), 0.0);
}

TEST(ArtkAtmosphereTables, SlantDelaysAndObliquities)
{
    auto eng = std::make_unique<ARTKEngine>();
    auto list = std::make_unique<StObsList_t>();
    memset(list.get(), 0, sizeof(StObsList_t));
    const double els[] = {90.0, 30.0, 0.0};
    const unsigned idx[] = {3, 80, 170};
    for (int i = 0; i < 3; ++i) list->astSat[i] = Entry(idx[i], els[i], {0});
    list->uCount = 3;
    // Only bank 1 is filled here, which the check on bank 0 further down depends on. The three
    // elevations cover the zenith, an ordinary slant and the horizon, where the slant delay has no
    // finite value.
    eng->BuildAtmosphereTables(*list, 0.5, 2.0, 100.0, 1);
    const double tz = ARTKEngine::TroposphereDelay(1, M_PI / 2, 100.0);
    // Delays are kept as integers in units of 1e-7 m, rounded to the nearest, so 2.4 m is about 24
    // million. The slant value is the zenith delay divided by the sine of the elevation, hence tz
    // / 0.5 at 30 degrees, and not the model evaluated at that angle. At the horizon the division
    // has no finite result and the entry holds the largest int32_t.
    EXPECT_EQ(eng->Troposphere(1, 3), static_cast<int32_t>(tz * 1e7 + 0.5));
    EXPECT_NEAR(eng->Troposphere(1, 80), tz / 0.5 * 1e7, 1.0);
    EXPECT_EQ(eng->Troposphere(1, 170), std::numeric_limits<int32_t>::max());
    // Squared single-layer obliquity, Earth radius 6371 km, shell at 450 km.
    for (int i = 0; i < 3; ++i) {
        const double k = 6371.0 / (6371.0 + 450.0);
        const double c = std::cos(els[i] * kDeg);
        // The same scale of 1e7 applies: about 1.0 at the zenith, 2.89 at 30 degrees and 7.84 at
        // the horizon, all of which fit into 32 bits.
        EXPECT_NEAR(eng->Obliquity(1, idx[i]), 1e7 / (1.0 - k * k * c * c), 2.0) << els[i];
    }
    EXPECT_EQ(eng->Troposphere(0, 3), 0); // the other bank untouched
    // Bank 0 gets all three satellites, then bank 1 is built again from a list cut to the first
    // one. Satellite 80 still lies in the array behind uCount, so its zero in bank 1 shows both
    // that the old value is gone and that uCount limits the walk.
    eng->BuildAtmosphereTables(*list, 0.5, 2.0, 100.0, 0);
    list->uCount = 1;
    eng->BuildAtmosphereTables(*list, 0.5, 2.0, 100.0, 1); // cleared first
    EXPECT_EQ(eng->Troposphere(1, 80), 0);
    EXPECT_NE(eng->Troposphere(0, 80), 0);
}

TEST(ArtkClock, MeanWithoutTheLargestAndSmallest)
{
    // Two offsets are averaged as they are, since dropping both extremes would leave nothing. Of
    // the five, 5000 and -4000 go and (90 + 110 + 100) / 3 = 100 remains, where a plain mean would
    // give 260. With three equal values one copy is dropped at each end and one is left. An empty
    // list gives zero.
    const struct {
        std::vector<double> offsets_m;
        double want_m;
    } cases[] = {
        {{100.0, 200.0}, 150.0},
        {{100.0, 300.0, 200.0}, 200.0},
        {{90.0, 5000.0, 110.0, -4000.0, 100.0}, 100.0},
        {{50.0, 50.0, 50.0}, 50.0},
        {{}, 0.0},
    };
    for (const auto& c : cases) {
        auto eng = std::make_unique<ARTKEngine>();
        const CCoord rx(6378137.0, 0.0, 0.0);
        eng->SetApproxPosition(rx);
        auto list = std::make_unique<StObsList_t>();
        memset(list.get(), 0, sizeof(StObsList_t));
        StChannelTable_t& t = eng->CurrentTable();
        // The reference leads to the engine's own table, from which EstimateReceiverClock takes
        // the satellite positions and clocks. It has to be empty before PutSat appends to it.
        memset(&t, 0, sizeof t);
        for (size_t i = 0; i < c.offsets_m.size(); ++i) {
            const unsigned idx = static_cast<unsigned>(i + 1);
            PutSat(t, idx);
            StSatPos_t* p = ChannelTableFind(t, idx);
            // Each satellite's clock is 1e-5 s, or about 3 km, ahead of the one before, so leaving
            // out the clock correction would spoil the mean visibly.
            p->dClkBias = 1e-5 * static_cast<double>(i);
            const double geo = std::sqrt((p->dX - rx.dX) * (p->dX - rx.dX) + p->dY * p->dY + p->dZ * p->dZ);
            list->astSat[i] = Entry(idx, 40.0, {1});
            // Built as the inverse of the estimate: range plus satellite clock minus geometric
            // distance gives back the offset exactly as listed. Only slot 1 is present, so the
            // estimate must not depend on slot 0.
            list->astSat[i].astSlot[1].dPsr = geo - kC * p->dClkBias + c.offsets_m[i];
        }
        list->uCount = static_cast<uint32_t>(c.offsets_m.size());
        EXPECT_NEAR(eng->EstimateReceiverClock(*list), c.want_m, 1e-6);
        // The same estimate in seconds: 150 m is about 5.0e-7 s.
        EXPECT_NEAR(eng->ClockEstimate_s(), c.want_m / kC, 1e-15);
    }
}

TEST(ArtkPairing, SlipsLocksAndMasks)
{
    // Current minus reference phase of each slot as metres of range change:
    // equal values are a consistent satellite.
    struct Case {
        const char* name;
        std::vector<int> slots;
        double move_m[3];
        double refEl, curEl;
        float curLock;
        float cn0[3];
        bool paired;
        std::vector<int> left; // usable slots after pairing
    };
    // The slots are compared in pairs; cNM is the difference between the range changes of slots N
    // and M. 4 cm still passes and 6 cm does not. With three slots an agreeing pair is kept: 5,
    // 5.1, 5.1 leaves slots 1 and 2. With two slots that disagree nothing tells which one slipped,
    // so the satellite is dropped. The weak slot is 2 m off, yet the satellite stays paired, so
    // weak signals leave before the comparison. The elevation mask drops a satellite only when it
    // is low in both epochs.
    const Case cases[] = {
        {"all consistent", {0, 1, 2}, {5, 5, 5}, 40, 40, 100, {45, 45, 45}, true, {0, 1, 2}},
        {"lock shorter than the gap", {0, 1}, {5, 5, 5}, 40, 40, 5, {45, 45, 45}, false, {}},
        {"L1 and L2 apart, no third", {0, 1}, {5, 5.06, 0}, 40, 40, 100, {45, 45, 45}, false, {}},
        {"only c01 apart", {0, 1, 2}, {5, 5.06, 5.04}, 40, 40, 100, {45, 45, 45}, true, {0, 2}},
        {"only c12 apart", {0, 1, 2}, {5, 5.03, 4.97}, 40, 40, 100, {45, 45, 45}, true, {0, 2}},
        {"c01 and c02 apart", {0, 1, 2}, {5, 5.1, 5.1}, 40, 40, 100, {45, 45, 45}, true, {1, 2}},
        {"all apart", {0, 1, 2}, {5, 5.1, 5.2}, 40, 40, 100, {45, 45, 45}, false, {}},
        {"below the mask on both", {0}, {5, 5, 5}, 1.5, 1.5, 100, {45, 45, 45}, false, {}},
        {"below the mask once", {0}, {5, 5, 5}, 1.5, 3.0, 100, {45, 45, 45}, true, {0}},
        {"weak second slot", {0, 1}, {5, 7, 5}, 40, 40, 100, {45, 20, 45}, true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto eng = std::make_unique<ARTKEngine>();
        memset(&eng->ReferenceTable(), 0, sizeof(StChannelTable_t));
        memset(&eng->CurrentTable(), 0, sizeof(StChannelTable_t));
        PutSat(eng->ReferenceTable(), 7);
        PutSat(eng->CurrentTable(), 7);
        auto ref = std::make_unique<StObsList_t>();
        auto cur = std::make_unique<StObsList_t>();
        memset(ref.get(), 0, sizeof(StObsList_t));
        memset(cur.get(), 0, sizeof(StObsList_t));
        // The gap of 10 s is what the current lock time is measured against: a lock of 5 s began
        // after the reference epoch, so the phase was not tracked throughout.
        ref->dSecOfWeek = 1000.0;
        cur->dSecOfWeek = 1010.0;
        ref->astSat[0] = Entry(7, c.refEl, c.slots);
        cur->astSat[0] = Entry(7, c.curEl, c.slots);
        for (int s : c.slots) {
            StSatObsSlot_t& o = cur->astSat[0].astSlot[s];
            // Metres become cycles of the slot's own wavelength: 5 m adds 26.27 cycles in slot 0
            // and fewer in the others. Equal metres therefore mean an undisturbed satellite
            // although the cycle counts differ.
            o.dPhase += c.move_m[s] / o.dWavelength;
            o.fLockTime = c.curLock;
            o.fCn0 = c.cn0[s];
        }
        // A satellite only the reference tracks is never paired.
        ref->astSat[1] = Entry(9, 40, {0});
        ref->uCount = 2;
        cur->uCount = 1;
        const uint32_t n = eng->PairEpochs(*ref, *cur);
        EXPECT_EQ(n, c.paired ? 1u : 0u);
        // PairingOf returns a position counted from 0, so an unpaired satellite needs the separate
        // value ARTK_NOT_PAIRED; 0 is the valid answer for satellite 7 below.
        EXPECT_EQ(eng->PairingOf(9), ARTK_NOT_PAIRED);
        // The time is passed on even when no satellite could be paired.
        EXPECT_EQ(eng->PairedCurrent().dSecOfWeek, 1010.0);
        if (!c.paired) {
            EXPECT_EQ(eng->PairingOf(7), ARTK_NOT_PAIRED);
            continue;
        }
        EXPECT_EQ(eng->PairingOf(7), 0);
        std::vector<int> left;
        for (int s = 0; s < 3; ++s) {
            // A slot has to vanish from both sides together, since the two lists are meant to be
            // differenced slot by slot.
            const bool a = eng->PairedReference().astSat[0].auSlotPresent[s] != 0;
            const bool b = eng->PairedCurrent().astSat[0].auSlotPresent[s] != 0;
            EXPECT_EQ(a, b) << s;
            if (b) {
                left.push_back(s);
                EXPECT_EQ(eng->PairedCurrent().astSat[0].astSlot[s].ucFlags, 0) << s;
            }
        }
        EXPECT_EQ(left, c.left);
    }
}

TEST(ArtkPairing, RecordedEpochsTenSecondsApartPairAlmostEverySatellite)
{
    const std::string dir = DataDir();
    rinexnav::File nav;
    rinexobs::Reader obs;
    std::ifstream pos(dir + "rover_position.txt");
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav) && obs.Open(dir + "rover.obs") && (pos >> lat >> lon >> h))
        << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
    auto first = std::make_unique<StRangeEpoch_t>();
    auto later = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(obs.Next(*first));
    // Each pass overwrites the epoch, so the tenth one after the first remains. The check of the
    // time difference below confirms that this is 10 s.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(obs.Next(*later));
    auto eph = std::make_unique<CEphemeris>();
    rinexfixture::LoadNav(nav, first->stHeader.uiMsOfWeek / 1000.0, *eph);
    auto eng = std::make_unique<ARTKEngine>();
    // ScreenObservations and ComputeSatellites are given neither ephemerides nor a position by
    // their callers here, so both are set on the engine first. eph is declared before eng and so
    // is destroyed after it.
    eng->SetEphemeris(eph.get());
    eng->SetApproxPosition(CCoord::FromGeodetic(lat * kDeg, lon * kDeg, h));

    auto ref = std::make_unique<StObsList_t>();
    auto cur = std::make_unique<StObsList_t>();
    auto load = [&](const StRangeEpoch_t& ep, StObsList_t& list) {
        memset(&list, 0, sizeof list);
        list.usWeek = ep.stHeader.usWeek;
        list.dSecOfWeek = ep.stHeader.uiMsOfWeek / 1000.0;
        eng->ScreenObservations(ep.astObs, static_cast<int>(ep.uiObsCount), list);
        return eng->ComputeSatellites(list, list.dSecOfWeek);
    };
    ASSERT_GT(load(*first, *ref), 8u);
    // ComputeSatellites writes into the current table, so the positions of the first epoch must be
    // copied away before the later one is loaded. Without the copy, pairing would lack the
    // satellite positions that belong to the reference.
    eng->ReferenceTable() = eng->CurrentTable();
    const uint32_t computed = load(*later, *cur);
    ASSERT_GT(computed, 8u);
    EXPECT_NEAR(cur->dSecOfWeek - ref->dSecOfWeek, 10.0, 0.01);
    // The receiver clock of the recording stays within a millisecond.
    EXPECT_LT(std::fabs(eng->EstimateReceiverClock(*cur)), kC * 1e-3);
    const uint32_t n = eng->PairEpochs(*ref, *cur);
    // Integer arithmetic rounds the demand down: of 9 computed satellites 7 must pair, of 30 it is
    // 24.
    EXPECT_GE(n, computed * 8 / 10) << "paired " << n << " of " << computed;
    for (uint32_t i = 0; i < n; ++i) {
        // Both paired lists hold a satellite at the same position, and PairingOf leads back to it,
        // so one index serves the reference and the current epoch.
        const unsigned idx = eng->PairedCurrent().astSat[i].usSatIndex;
        EXPECT_EQ(eng->PairedReference().astSat[i].usSatIndex, idx);
        EXPECT_EQ(eng->PairingOf(idx), i);
    }
}
