// Engine observation lists: screening of range entries into satellites and
// frequency slots (BDS-3 pseudo-satellites included), the wavelengths, and
// the satellite computation on a recorded epoch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "engines/relative/artk/EngineObsList.h"
#include "gnss/ephem/Ephemeris.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kC = 299792458.0;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// Tracking status of a signal: system, signal type, code and phase locked.
uint32_t Status(int sys, int type) { return (static_cast<uint32_t>(sys) << 16) | (static_cast<uint32_t>(type) << 21) | 0x1C00u; }

// Builds one range entry that passes the screening unless a test spoils a field. The number is the
// satellite's number within its own system, not the index over all systems: BDS index 170 is
// passed as number 10 with sys 4. The C/N0 of 45.7 has a fraction on purpose, so a check can tell
// a value cut to 45 from one copied as it came.
StRangeObs_t Obs(unsigned number, int sys, int type, double psr = 2.2e7, float lock = 10.0f)
{
    StRangeObs_t o;
    memset(&o, 0, sizeof o);
    o.usSatIndex = static_cast<uint16_t>(number);
    o.dPsr = psr;
    o.dAdr = psr / 0.19;
    o.fCn0 = 45.7f;
    o.fLockTime = lock;
    o.fPsrStd = 0.5f;
    o.fAdrStd = 0.01f;
    o.uiTrackStatus = Status(sys, type);
    return o;
}

// The recording's navigation data and its first rover epoch.
class EngineObsListTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use eph_ and list_
    // without checking for null. The ephemerides are loaded for the time of the first epoch, the
    // one that stays in epoch_.
    void SetUp() override
    {
        const std::string dir = DataDir();
        rinexobs::Reader obs;
        ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav_) && obs.Open(dir + "rover.obs"))
            << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        epoch_ = std::make_unique<StRangeEpoch_t>();
        ASSERT_TRUE(obs.Next(*epoch_));
        eph_ = std::make_unique<CEphemeris>();
        rinexfixture::LoadNav(nav_, epoch_->stHeader.uiMsOfWeek / 1000.0, *eph_);
        list_ = std::make_unique<StObsList_t>();
        memset(list_.get(), 0, sizeof(StObsList_t));
    }
    // The first `n` healthy satellites of a range of indexes.
    std::vector<unsigned> Healthy(unsigned first, unsigned last, size_t n) const
    {
        // The result may hold fewer than n indexes, so callers assert the size before they index
        // into it. Both ends of the range are included.
        std::vector<unsigned> v;
        for (unsigned i = first; i <= last && v.size() < n; ++i)
            if (eph_->HasHealthyEphem(i)) v.push_back(i);
        return v;
    }
    uint32_t Screen(const std::vector<StRangeObs_t>& o, int variant = EngineObs_Artk)
    {
        // Clearing first lets a test screen several times into the same list without entries of an
        // earlier call showing up in its checks. References taken into list_ before a second call
        // then see the new contents.
        memset(list_.get(), 0, sizeof(StObsList_t));
        return EngineScreenObservations(o.data(), static_cast<int>(o.size()), *list_, *eph_, variant);
    }
    rinexnav::File nav_;
    std::unique_ptr<StRangeEpoch_t> epoch_;
    std::unique_ptr<CEphemeris> eph_;
    std::unique_ptr<StObsList_t> list_;
};

} // namespace

TEST(EngineObsWavelengths, SlotWavelengthsOfEverySystem)
{
    // The glo column is the GLONASS frequency number plus 7: 7 gives the centre frequency, 0 is
    // channel -7 (1246 MHz - 7 * 0.4375 = 1242.9375 MHz) and 13 is channel +6. Combinations
    // without a wavelength, such as slot 2 of GLONASS or index 0, give 1.0, so dividing by the
    // result stays finite.
    const struct {
        unsigned sat;
        int slot;
        int glo;
        double want;
    } cases[] = {
        {5, 0, 0, 0.19029367279836487},
        {5, 1, 0, 0.24421021342456825},
        {37, 2, 0, 0.25482804879085386},
        {40, 0, 7, kC / 1602e6},
        {40, 1, 0, kC / (1246e6 - 3.0625e6)},
        {40, 1, 13, kC / (1246e6 + 6 * 437.5e3)},
        {40, 2, 7, 1.0},
        {80, 1, 0, 0.2483493695843067},
        {170, 0, 0, 0.19203948631027648},
        {223, 2, 0, 0.2363324646044209},
        {130, 0, 0, 1.0},
        {0, 0, 0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sat);
        EXPECT_DOUBLE_EQ(EngineSlotWavelength(c.sat, c.slot, c.glo), c.want);
    }
}

TEST(EngineObsGroups, TrackingStatusSystemToGroup)
{
    // Receiver system numbers and engine groups are ordered differently: system 2 (SBAS) becomes
    // group 4, while 3 and 4 move down to 2 and 3. Systems 6 and 7 share group 7.
    const int want[8] = {0, 1, 4, 2, 3, 5, 7, 7};
    for (int sys = 0; sys < 8; ++sys) EXPECT_EQ(EngineSystemGroup(Status(sys, 0)), want[sys]) << sys;
}

TEST_F(EngineObsListTest, SignalsGoToTheirSlotsAndTheLaterOneOfASlotWins)
{
    const std::vector<unsigned> gps = Healthy(1, 32, 2);
    ASSERT_EQ(gps.size(), 2u) << "the recording's navigation file holds too few GPS ephemerides";
    // Signal types 5 and 9 both belong to slot 1 and differ by one metre in range, so finding
    // 2.2e7 + 2 there proves that the later entry replaced the earlier one. The five entries come
    // from two satellites and give a count of 2.
    std::vector<StRangeObs_t> o = {Obs(gps[0], 0, 0), Obs(gps[0], 0, 5, 2.2e7 + 1), Obs(gps[0], 0, 9, 2.2e7 + 2),
                                   Obs(gps[0], 0, 14), Obs(gps[1], 0, 17)};
    EXPECT_EQ(Screen(o), 2u);
    const StSatObs_t& a = list_->astSat[0];
    EXPECT_EQ(a.usSatIndex, gps[0]);
    EXPECT_EQ(a.iSystem, 0);
    EXPECT_EQ(a.auSlotPresent[0] + a.auSlotPresent[1] + a.auSlotPresent[2], 3u);
    EXPECT_EQ(a.astSlot[1].dPsr, 2.2e7 + 2);
    EXPECT_EQ(a.astSlot[0].fCn0, 45.0f); // integer part
    EXPECT_DOUBLE_EQ(a.astSlot[2].dWavelength, 0.25482804879085386);
    // L2C is not an ARTK signal: the entry stays without slots...
    const StSatObs_t& b = list_->astSat[1];
    // The satellite still counts in the returned 2 although no slot is filled, so code that walks
    // the list has to look at auSlotPresent before it uses a slot.
    EXPECT_EQ(b.usSatIndex, gps[1]);
    EXPECT_EQ(b.auSlotPresent[0] + b.auSlotPresent[1] + b.auSlotPresent[2], 0u);
    // ...while the heading engine keeps it in slot 1.
    Screen(o, EngineObs_Heading);
    EXPECT_EQ(list_->astSat[1].auSlotPresent[1], 1u);
}

TEST_F(EngineObsListTest, RejectedEntriesAndTheirLimits)
{
    const std::vector<unsigned> gps = Healthy(1, 32, 6);
    ASSERT_EQ(gps.size(), 6u) << "the recording's navigation file holds too few GPS ephemerides";
    StRangeObs_t noPhase = Obs(gps[4], 0, 0);
    // Clears the phase lock bit alone (0x1C00 becomes 0x1400), so the entry fails for that reason
    // and no other.
    noPhase.uiTrackStatus &= ~0x800u;
    StRangeObs_t nanRange = Obs(gps[5], 0, 0);
    nanRange.dPsr = std::nan("");
    // The range limits are inclusive: 1000.0 and 9e7 pass, 999.9 and 9.00001e7 do not. The last
    // two both carry gps[2], which would appear in the list if either limit were too wide. A lock
    // time of zero, a missing phase lock and a NaN range each reject their entry.
    std::vector<StRangeObs_t> o = {Obs(gps[0], 0, 0, 1000.0), Obs(gps[1], 0, 0, 9e7), Obs(gps[2], 0, 0, 999.9),
                                   Obs(gps[3], 0, 0, 2e7, 0.0f), noPhase, nanRange, Obs(gps[2], 0, 0, 9.00001e7)};
    EXPECT_EQ(Screen(o), 2u);
    EXPECT_EQ(list_->astSat[0].usSatIndex, gps[0]);
    EXPECT_EQ(list_->astSat[1].usSatIndex, gps[1]);
    // A satellite without a healthy ephemeris and an SBAS signal are skipped.
    unsigned none = 0;
    // Stays 0 when every GPS satellite has a healthy ephemeris; the check then covers the SBAS
    // entry alone.
    for (unsigned i = 1; i <= 32 && none == 0; ++i)
        if (!eph_->HasHealthyEphem(i)) none = i;
    // The entries to be skipped stand before the good one, so finding gps[0] at position 0 also
    // shows that a skipped entry leaves no gap.
    std::vector<StRangeObs_t> p = {Obs(130, 2, 0), Obs(gps[0], 0, 0)};
    if (none != 0) p.insert(p.begin(), Obs(none, 0, 0));
    EXPECT_EQ(Screen(p), 1u);
    EXPECT_EQ(list_->astSat[0].usSatIndex, gps[0]);
}

TEST_F(EngineObsListTest, BdsThreeSignalsGoToAPseudoSatellite)
{
    const std::vector<unsigned> bds = Healthy(161, 210, 1);
    ASSERT_EQ(bds.size(), 1u) << "the recording's navigation file holds no BDS ephemeris";
    // Only indexes 161 to 210 are tried because the pseudo-satellite index is 50 lower, 111 to
    // 160. Index 211 would land on 161, which belongs to a real BDS satellite.
    const unsigned prn = bds[0] - 160;
    std::vector<StRangeObs_t> o = {Obs(prn, 4, 0), Obs(prn, 4, 8), Obs(prn, 4, 12)};
    // Three signals of one satellite give two entries: type 0 stays with the satellite itself,
    // types 8 and 12 go to slots 0 and 2 of the pseudo-satellite. With index 170 these are entries
    // 170 and 120.
    EXPECT_EQ(Screen(o), 2u);
    EXPECT_EQ(list_->astSat[0].usSatIndex, bds[0]);
    EXPECT_EQ(list_->astSat[0].iSystem, 3);
    EXPECT_EQ(list_->astSat[0].auSlotPresent[0], 1u);
    EXPECT_DOUBLE_EQ(list_->astSat[0].astSlot[0].dWavelength, 0.19203948631027648);
    const StSatObs_t& p = list_->astSat[1];
    EXPECT_EQ(p.usSatIndex, bds[0] - 50);
    EXPECT_EQ(p.iSystem, 2);
    EXPECT_EQ(p.auSlotPresent[0], 1u);
    EXPECT_EQ(p.auSlotPresent[1], 0u);
    EXPECT_EQ(p.auSlotPresent[2], 1u);
    EXPECT_DOUBLE_EQ(p.astSlot[0].dWavelength, 0.19029367279836487);
    EXPECT_DOUBLE_EQ(p.astSlot[2].dWavelength, 0.25482804879085386);
    EXPECT_EQ(p.astSlot[0].fCn0, 45.7f); // as received in the second pass
}

TEST_F(EngineObsListTest, TheListStopsAtSeventyEntries)
{
    // The branches turn an index back into a system and a number within it, for example 40 into
    // GLONASS 3 and 100 into Galileo 26. Each observation is meant to open an entry of its own, so
    // the number of observations is the number of entries wanted without a limit.
    std::vector<StRangeObs_t> o;
    for (unsigned i = 1; i <= 223; ++i) {
        if (!eph_->HasHealthyEphem(i)) continue;
        if (i <= 37) o.push_back(Obs(i, 0, 0));
        else if (i <= 61) o.push_back(Obs(i - 37, 1, 0));
        else if (i >= 75 && i <= 110) o.push_back(Obs(i - 74, 3, 1));
        else if (i >= 161) {
            o.push_back(Obs(i - 160, 4, 0));
            // B1C opens a pseudo-satellite entry in the second pass.
            if (i <= 210) o.push_back(Obs(i - 160, 4, 8));
        }
    }
    // With 70 or fewer observations the count below could not show that the list stops.
    ASSERT_GE(o.size(), 71u) << "the recording's navigation file holds too few healthy satellites";
    EXPECT_EQ(Screen(o), 70u);
    std::set<unsigned> seen;
    for (int i = 0; i < 70; ++i) seen.insert(list_->astSat[i].usSatIndex);
    EXPECT_EQ(seen.size(), 70u);
}

TEST_F(EngineObsListTest, RecordedEpochGivesVisibleSatellitesOnce)
{
    std::ifstream pos(DataDir() + "rover_position.txt");
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(pos >> lat >> lon >> h) << "rover_position.txt missing under " << DataDir();
    const CCoord rx = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);
    const uint32_t n = EngineScreenObservations(epoch_->astObs, static_cast<int>(epoch_->uiObsCount), *list_, *eph_);
    ASSERT_GT(n, 8u);
    auto table = std::make_unique<StChannelTable_t>();
    const double t = epoch_->stHeader.uiMsOfWeek / 1000.0;
    // Fills the elevations in the list as well as the positions in the table. The result is
    // compared with uCount as it stands after the call, not with the count from the screening.
    const uint32_t computed = EngineComputeSatellites(*list_, t, rx, *eph_, *table);
    EXPECT_EQ(computed, list_->uCount);
    EXPECT_GT(computed, 8u);
    std::set<unsigned> seen;
    std::vector<double> gpsClock;
    for (uint32_t i = 0; i < computed; ++i) {
        const StSatObs_t& e = list_->astSat[i];
        SCOPED_TRACE(e.usSatIndex);
        EXPECT_TRUE(seen.insert(e.usSatIndex).second);
        // Tracked satellites stand above the horizon of the surveyed antenna.
        EXPECT_GT(e.dElevation_deg, -1.0);
        EXPECT_LT(e.dElevation_deg, 90.0);
        // The index table holds positions counted from 1: satellite 5 as third entry gives
        // apSatByIndex[4] == 3 and stands in astSat[2]. The assertion has to stop the test on a
        // mismatch, since a 0 would wrap around in at - 1.
        const uint32_t at = table->apSatByIndex[e.usSatIndex - 1];
        ASSERT_EQ(at, i + 1);
        const StSatPos_t& p = table->astSat[at - 1];
        EXPECT_EQ(p.usSatIndex, e.usSatIndex);
        const double r = std::sqrt(p.dX * p.dX + p.dY * p.dY + p.dZ * p.dZ);
        // The bounds enclose the orbit radii from GLONASS, about 25 500 km, to the geosynchronous
        // BDS satellites, about 42 200 km.
        EXPECT_GT(r, 2.5e7);
        EXPECT_LT(r, 4.3e7);
        // Pseudorange minus geometric range, satellite clock applied: the
        // receiver clock, common to every GPS satellite within the
        // atmosphere's few tens of metres.
        const int s = e.auSlotPresent[0] ? 0 : (e.auSlotPresent[1] ? 1 : 2);
        const double geo = std::sqrt((p.dX - rx.dX) * (p.dX - rx.dX) + (p.dY - rx.dY) * (p.dY - rx.dY) +
                                     (p.dZ - rx.dZ) * (p.dZ - rx.dZ));
        // Other systems keep their own time scales, whose offsets would widen the spread. The 60 m
        // bound is sharp enough for the satellite clocks: an error of 1e-6 s in one of them
        // already shifts its value by 300 m.
        if (e.usSatIndex <= 32) gpsClock.push_back(e.astSlot[s].dPsr + kC * p.dClkBias - geo);
    }
    // Guards the dereference of the minmax iterators, which would be invalid for an empty vector,
    // and keeps the spread from being trivially small.
    ASSERT_GE(gpsClock.size(), 4u);
    const auto mm = std::minmax_element(gpsClock.begin(), gpsClock.end());
    EXPECT_LT(*mm.second - *mm.first, 60.0);
}
