// The heading engine's steps on small hand-built lists: the receiver clock
// alignment, the pairing with its slip tracking, the template preparation
// and reference switch, the length learning, the modes and the attitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/relative/heading/HeadingEngine.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kL1 = 0.19029367279836487, kL2 = 0.24421021342456825, kL5 = 0.25482804879085386;

// A GPS entry with the given slots present: range, phase, good quality.
StSatObs_t Sat(unsigned idx, std::vector<int> slots, double elev = 45.0, double psr = 2.1e7)
{
    StSatObs_t e;
    memset(&e, 0, sizeof(e));
    e.usSatIndex = static_cast<uint16_t>(idx);
    e.dElevation_deg = elev;
    const double lambda[3] = {kL1, kL2, kL5};
    for (int s : slots) {
        StSatObsSlot_t& o = e.astSlot[s];
        o.dPsr = psr;
        o.dWavelength = lambda[s];
        o.dPhase = psr / lambda[s];
        o.dDoppler = 500.0;
        o.fCn0 = 45.0f;
        o.fLockTime = 100.0f;
        o.fPsrStd = 0.5f;
        o.fPhaseStd = 0.01f;
        o.uiTrackStatus = 0x1C00;
        e.auSlotPresent[s] = 1;
    }
    return e;
}

struct Lists {
    std::unique_ptr<StObsList_t> base = std::make_unique<StObsList_t>();
    std::unique_ptr<StObsList_t> rover = std::make_unique<StObsList_t>();
    Lists()
    {
        memset(base.get(), 0, sizeof(StObsList_t));
        memset(rover.get(), 0, sizeof(StObsList_t));
    }
    void Add(const StSatObs_t& b, const StSatObs_t& r)
    {
        base->astSat[base->uCount++] = b;
        rover->astSat[rover->uCount++] = r;
    }
};

// Puts every satellite of the lists into both channel tables.
void FillTables(HeadingEngine& eng, const Lists& l)
{
    StChannelTable_t* tables[2] = {&eng.BaseTable(), &eng.RoverTable()};
    for (StChannelTable_t* t : tables) {
        memset(t, 0, sizeof(*t));
        for (uint32_t i = 0; i < l.base->uCount; ++i) {
            StSatPos_t& p = t->astSat[t->uCount];
            p.usSatIndex = l.base->astSat[i].usSatIndex;
            p.fElevation = 0.7f;
            t->apSatByIndex[p.usSatIndex - 1] = ++t->uCount;
        }
    }
}

std::unique_ptr<StEpochRec_t> Result(double sec, uint16_t week = 2320)
{
    auto r = std::make_unique<StEpochRec_t>();
    memset(r.get(), 0, sizeof(StEpochRec_t));
    EpochRecInit(*r);
    r->stSolution.usWeek = week;
    r->stSolution.dSecOfWeek = sec;
    return r;
}

void SetTime(Lists& l, double sec, uint16_t week = 2320)
{
    l.base->usWeek = l.rover->usWeek = week;
    l.base->dSecOfWeek = l.rover->dSecOfWeek = sec;
}

} // namespace

TEST(HeadingClockAlignment, ShiftsTheRoverOnlyForALargeWeightedOffset)
{
    struct Case {
        const char* what;
        double offset_m;
        float cn0;
        bool shifted;
    } cases[] = {
        {"45 m longer rover ranges", 45.0, 45.0f, true},
        {"29 m: left in the data", 29.0, 45.0f, false},
        {"rover C/N0 exactly 40 dB-Hz: no weight", 45.0, 40.0f, false},
        {"45 m shorter rover ranges", -45.0, 45.0f, true},
    };
    for (const Case& c : cases) {
        HeadingEngine eng;
        Lists l;
        for (unsigned s : {3u, 7u, 12u}) {
            StSatObs_t r = Sat(s, {0, 1});
            for (int k = 0; k < 2; ++k) {
                r.astSlot[k].dPsr += c.offset_m;
                r.astSlot[k].fCn0 = c.cn0;
            }
            l.Add(Sat(s, {0, 1}), r);
        }
        const StObsList_t before = *l.rover;
        EXPECT_EQ(eng.AlignReceiverClocks(*l.base, *l.rover), c.shifted ? 1 : 0) << c.what;
        const StSatObsSlot_t& o = l.rover->astSat[1].astSlot[1];
        const StSatObsSlot_t& o0 = before.astSat[1].astSlot[1];
        if (!c.shifted) {
            EXPECT_EQ(o.dPsr, o0.dPsr) << c.what;
            EXPECT_EQ(o.dPhase, o0.dPhase) << c.what;
            continue;
        }
        // The rover is moved to the base's clock: the offset leaves the
        // range, and both range and phase move along the range rate
        // (Doppler x wavelength) for the time of the offset.
        const double dt = c.offset_m / kC;
        EXPECT_NEAR(o.dPsr, o0.dPsr - c.offset_m + o0.dDoppler * kL2 * dt, 1e-6) << c.what;
        EXPECT_NEAR(o.dPhase, o0.dPhase - (kC / kL2 - o0.dDoppler) * dt, 1e-6) << c.what;
        EXPECT_EQ(l.base->astSat[1].astSlot[1].dPsr, Sat(7, {0, 1}).astSlot[1].dPsr) << c.what;
    }
    HeadingEngine eng;
    Lists empty;
    EXPECT_EQ(eng.AlignReceiverClocks(*empty.base, *empty.rover), 0);
}

// The slip tracking follows the geometry-free combination per antenna from
// one base epoch to the next; slots that slipped after the RTK result's
// epoch are dropped by the branches of the slip test.
TEST(HeadingPairing, SlipsAfterTheResultEpochDropTheRightSlots)
{
    struct Case {
        const char* what;
        int antenna;          // 0 base, 1 rover
        double jump[3];       // cycles added to each slot at the second epoch
        bool slot2OnBoth;     // slot 2 tracked on both antennas
        bool paired;
        bool present[3];      // slots present after the pairing
    } cases[] = {
        {"slip on the base's slot 0", 0, {1, 0, 0}, true, true, {false, true, true}},
        {"slip on the base's slot 1", 0, {0, 1, 0}, true, true, {true, false, true}},
        {"slip on the base's slot 2", 0, {0, 0, 1}, true, true, {true, true, false}},
        {"jump on the base's (0,1) only, slot 2 tracked", 0, {0.08 / kL1, 0, 0.04 / kL5}, true, true, {true, true, true}},
        {"jump on the base's (0,1) only, no slot 2 on the rover", 0, {0.08 / kL1, 0, 0.04 / kL5}, false, false, {false, false, false}},
        {"jump on the rover's (0,1) only", 1, {1, 0, 0}, false, true, {true, true, false}},
        {"jumps on all three pairs", 0, {1, 2, 5}, true, false, {false, false, false}},
        {"no jump", 0, {0, 0, 0}, true, true, {true, true, true}},
    };
    for (const Case& c : cases) {
        HeadingEngine eng;
        auto rtk = Result(1000.0);
        for (int epoch = 0; epoch < 2; ++epoch) {
            Lists l;
            SetTime(l, 1000.0 + epoch); // the result's epoch and the next one
            std::vector<int> rs = {0, 1};
            if (c.slot2OnBoth) rs.push_back(2);
            StSatObs_t b = Sat(9, {0, 1, 2}), r = Sat(9, rs);
            l.Add(Sat(4, {0, 1, 2}), Sat(4, {0, 1, 2}));
            if (epoch == 1)
                for (int s = 0; s < 3; ++s) (c.antenna == 0 ? b : r).astSlot[s].dPhase += c.jump[s];
            l.Add(b, r);
            FillTables(eng, l);
            eng.PairObservations(*l.base, *l.rover, *rtk);
        }
        const uint8_t L = eng.PairingOf(9);
        EXPECT_EQ(L != HEADING_NOT_PAIRED, c.paired) << c.what;
        if (!c.paired) continue;
        for (int s = 0; s < 3; ++s) {
            const bool present = eng.PairedBase().astSat[L].auSlotPresent[s] != 0 && eng.PairedRover().astSat[L].auSlotPresent[s] != 0;
            EXPECT_EQ(present, c.present[s]) << c.what << " slot " << s;
            if (!present && (c.slot2OnBoth || s != 2)) {
                EXPECT_NE(eng.PairedRover().astSat[L].astSlot[s].ucFlags & 0x04, 0) << c.what;
            }
        }
        EXPECT_EQ(eng.PairingOf(4), 0) << c.what; // the clean satellite stays paired first
    }
}

TEST(HeadingPairing, JumpsBeforeTheResultEpochAndPseudoSatellitesAreNoSlips)
{
    HeadingEngine eng;
    auto rtk = Result(1000.0);
    // Both epochs before the result's epoch: the jump is seen but the slip
    // time precedes the result.
    for (int epoch = 0; epoch < 2; ++epoch) {
        Lists l;
        SetTime(l, 990.0 + epoch);
        StSatObs_t b = Sat(9, {0, 1, 2});
        if (epoch == 1) b.astSlot[0].dPhase += 3.0;
        l.Add(b, Sat(9, {0, 1, 2}));
        StSatObs_t pb = Sat(160, {0, 2}), pr = Sat(160, {0, 2});
        if (epoch == 1) pb.astSlot[0].dPhase += 3.0;
        l.Add(pb, pr);
        FillTables(eng, l);
        eng.PairObservations(*l.base, *l.rover, *rtk);
    }
    EXPECT_EQ(eng.Slip(0, 9).stBase.dSlipTime_s, 0.0) << "last value taken before the result's epoch";
    EXPECT_EQ(eng.Slip(0, 9).stBase.dLastTime_s, 2320 * 604800.0 + 991.0);
    EXPECT_EQ(eng.Slip(1, 160).stBase.dLastTime_s, 0.0) << "pseudo-satellite 160 is not followed";
    // Now a result at 990.5: the jump at 991 counts; satellite 160 keeps its slots.
    auto later = Result(990.5);
    Lists l;
    SetTime(l, 992.0);
    StSatObs_t b = Sat(9, {0, 1, 2});
    b.astSlot[0].dPhase += 3.0;
    l.Add(b, Sat(9, {0, 1, 2}));
    StSatObs_t pb = Sat(160, {0, 2});
    pb.astSlot[0].dPhase += 3.0;
    l.Add(pb, Sat(160, {0, 2}));
    FillTables(eng, l);
    eng.PairObservations(*l.base, *l.rover, *later);
    EXPECT_EQ(eng.Slip(0, 9).stBase.dSlipTime_s, 0.0) << "no new jump at 992";
    EXPECT_NE(eng.PairingOf(160), HEADING_NOT_PAIRED);
    EXPECT_EQ(eng.PairedRover().astSat[eng.PairingOf(160)].auSlotPresent[0], 1u);
}

TEST(HeadingPairing, LockTimeShorterThanTheTimeSinceTheResultMakesTheSlotUnusable)
{
    HeadingEngine eng;
    auto rtk = Result(1000.0);
    Lists l;
    SetTime(l, 1007.95);
    StSatObs_t r = Sat(9, {0, 1});
    r.astSlot[1].fLockTime = 8.0f; // 7.95 s since the result + 0.1 s needed
    l.Add(Sat(9, {0, 1}), r);
    StSatObs_t low = Sat(11, {0, 1}, 1.0), lowR = Sat(11, {0, 1}, 1.5); // both below the 2 degree mask
    l.Add(low, lowR);
    StSatObs_t weak = Sat(12, {0});
    weak.astSlot[0].fCn0 = 20.0f; // the signal rule applies to the rover only
    l.Add(Sat(12, {0}), weak);
    StSatObs_t weakBase = Sat(13, {0});
    weakBase.astSlot[0].fCn0 = 20.0f;
    l.Add(weakBase, Sat(13, {0}));
    FillTables(eng, l);
    EXPECT_EQ(eng.PairObservations(*l.base, *l.rover, *rtk), 2u);
    const uint8_t L = eng.PairingOf(9);
    ASSERT_NE(L, HEADING_NOT_PAIRED);
    EXPECT_EQ(eng.PairedRover().astSat[L].astSlot[1].ucFlags & 0xC0, 0xC0);
    EXPECT_EQ(eng.PairedRover().astSat[L].auSlotPresent[1], 0u);
    EXPECT_EQ(eng.PairedBase().astSat[L].auSlotPresent[1], 0u);
    EXPECT_EQ(eng.PairedBase().astSat[L].auSlotPresent[0], 1u);
    EXPECT_EQ(eng.PairingOf(11), HEADING_NOT_PAIRED) << "below the mask on both antennas";
    EXPECT_EQ(eng.PairingOf(12), HEADING_NOT_PAIRED) << "weak rover signal";
    EXPECT_NE(eng.PairingOf(13), HEADING_NOT_PAIRED) << "a weak base signal passes the base's rules";
    EXPECT_EQ(eng.PairedBase().dSecOfWeek, 1007.95);
}

TEST(HeadingTemplate, EntryKindsFollowTheSlotCodes)
{
    struct Case {
        int32_t c0, c1, c2, type;
    } cases[] = {
        {12, 11, 10, 17}, {12, 11, 0, 16}, {12, 2, 10, 15}, {12, 0, 1, 12}, {3, 11, 10, 14}, {3, 2, 1, 8},
        {3, 2, 0, 7},     {3, 0, 1, 6},    {0, 2, 1, 5},    {0, 0, 10, 10}, {0, 11, 0, 11}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StDDEntry_t e;
        memset(&e, 0, sizeof(e));
        e.astSlot[0].iCode = c.c0;
        e.astSlot[1].iCode = c.c1;
        e.astSlot[2].iCode = c.c2;
        EXPECT_EQ(HeadingEngine::UpdateEntryKind(e), c.type) << c.c0 << " " << c.c1 << " " << c.c2;
        EXPECT_EQ(e.iType, c.type);
    }
}

namespace {

StDDEntry_t Entry(unsigned idx, int32_t c0, int32_t c1, int32_t c2, double bias0 = 0.0)
{
    StDDEntry_t e;
    memset(&e, 0, sizeof(e));
    e.usSatIndex = static_cast<uint16_t>(idx);
    e.astSlot[0].iCode = c0;
    e.astSlot[1].iCode = c1;
    e.astSlot[2].iCode = c2;
    e.astSlot[0].dBias = bias0;
    e.astSlot[0].dVariance = 0.01;
    e.dIonoDD = bias0;
    HeadingEngine::UpdateEntryKind(e);
    return e;
}

} // namespace

TEST(HeadingTemplate, ReferenceSwitchRebasesTheGroupOrDropsIt)
{
    HeadingEngine eng;
    StDDList_t& t = eng.Template();
    memset(&t, 0, sizeof(t));
    t.asRefSat[0] = 5;
    t.astEntry[0] = Entry(7, 3, 2, 0, 10.0);   // type 7
    t.astEntry[1] = Entry(9, 12, 11, 0, 4.0);  // type 16: the best
    t.astEntry[2] = Entry(12, 12, 0, 0, 1.0);  // type 12
    t.astEntry[3] = Entry(40, 0, 0, 0);        // GLONASS, type 0
    t.usCount = 4;
    t.asRefSat[1] = 45;
    eng.SwitchReference(0);
    EXPECT_EQ(t.asRefSat[0], 9);
    ASSERT_EQ(t.usCount, 3);
    EXPECT_EQ(t.astEntry[0].usSatIndex, 7);
    EXPECT_DOUBLE_EQ(t.astEntry[0].astSlot[0].dBias, 6.0);
    EXPECT_DOUBLE_EQ(t.astEntry[0].astSlot[0].dVariance, 0.02);
    EXPECT_EQ(t.astEntry[0].astSlot[0].iCode, 3);
    EXPECT_EQ(t.astEntry[0].astSlot[1].iCode, 2);
    EXPECT_DOUBLE_EQ(t.astEntry[0].dIonoDD, 6.0);
    EXPECT_EQ(t.astEntry[1].usSatIndex, 12);
    EXPECT_EQ(t.astEntry[1].astSlot[0].iCode, 12);
    // A group whose entries all have type 0 loses its reference and entries.
    eng.SwitchReference(1);
    EXPECT_EQ(t.asRefSat[1], 0);
    EXPECT_EQ(t.usCount, 2);
}

// The template against the pairing: unpaired satellites leave, a reference
// that is not paired is replaced, a reference tracked on fewer slots than
// its group's best entry is appended as an entry and replaced.
TEST(HeadingTemplate, PreparationChecksEveryGroupsReference)
{
    struct Case {
        const char* what;
        std::vector<int> refSlots; // slots the reference is tracked on (empty: not seen)
        int16_t newRef;
        int count;
        int32_t appendedType;
    } cases[] = {
        {"reference tracked on all slots stays", {0, 1, 2}, 5, 4, -1},
        {"reference not paired: the first best entry takes over", {}, 9, 3, -1},
        {"reference on slot 0 only under a type-16 group: appended as type 12", {0}, 9, 4, 12},
    };
    for (const Case& c : cases) {
        HeadingEngine eng;
        auto rtk = Result(1000.0);
        Lists l;
        SetTime(l, 1001.0);
        if (!c.refSlots.empty()) l.Add(Sat(5, c.refSlots), Sat(5, c.refSlots));
        for (unsigned s : {7u, 9u, 12u, 14u}) l.Add(Sat(s, {0, 1, 2}), Sat(s, {0, 1, 2}));
        FillTables(eng, l);
        eng.PairObservations(*l.base, *l.rover, *rtk);
        StDDList_t& t = eng.Template();
        memset(&t, 0, sizeof(t));
        t.asRefSat[0] = 5;
        t.astEntry[0] = Entry(7, 3, 2, 0);
        t.astEntry[1] = Entry(9, 12, 11, 0);
        t.astEntry[2] = Entry(12, 12, 0, 0);
        t.astEntry[3] = Entry(14, 12, 11, 0);
        t.astEntry[4] = Entry(20, 12, 11, 0); // not seen by either antenna
        t.usCount = 5;
        EXPECT_EQ(eng.PrepareTemplate(), c.count) << c.what;
        EXPECT_EQ(t.asRefSat[0], c.newRef) << c.what;
        bool appended = false;
        for (int k = 0; k < t.usCount; ++k) {
            EXPECT_NE(t.astEntry[k].usSatIndex, 20) << c.what;
            if (t.astEntry[k].usSatIndex == 5) {
                appended = true;
                EXPECT_EQ(t.astEntry[k].iType, c.appendedType) << c.what;
                EXPECT_EQ(t.astEntry[k].astSlot[0].iCode, c.appendedType == 12 ? 12 : 0) << c.what;
            }
        }
        EXPECT_EQ(appended, c.appendedType >= 0) << c.what;
    }
}

// A reference that every double difference of its group shares is best the
// group's highest integer satellite: a low reference gives way to the
// highest entry that is integer on all its slots (two of them in a
// dual-frequency group) and is appended with its own tracked slots; float,
// single-frequency or lower entries leave it in place.
TEST(HeadingTemplate, LowReferenceGivesWayToTheHighestIntegerEntry)
{
    struct Case {
        const char* what;
        double refElev;
        int32_t highCodes[3]; // codes of satellite 12 at 70 degrees
        int16_t newRef;
    } cases[] = {
        {"reference at 25 degrees, integer entry at 70", 25.0, {12, 11, 0}, 12},
        {"reference at 25 degrees, L1-only entry at 70: the next dual-frequency one", 25.0, {12, 0, 0}, 9},
        {"reference at 25 degrees, float entry at 70: the next integer one", 25.0, {3, 2, 0}, 9},
        {"reference at 25 degrees, entry with a float slot at 70: the next integer one", 25.0, {12, 2, 0}, 9},
        {"reference highest of all stays", 80.0, {12, 11, 0}, 5},
    };
    for (const Case& c : cases) {
        HeadingEngine eng;
        auto rtk = Result(1000.0);
        Lists l;
        SetTime(l, 1001.0);
        l.Add(Sat(5, {0, 1}, c.refElev), Sat(5, {0, 1}, c.refElev));
        l.Add(Sat(7, {0, 1}, 30.0), Sat(7, {0, 1}, 30.0));
        l.Add(Sat(9, {0, 1}, 50.0), Sat(9, {0, 1}, 50.0));
        l.Add(Sat(12, {0, 1}, 70.0), Sat(12, {0, 1}, 70.0));
        FillTables(eng, l);
        eng.PairObservations(*l.base, *l.rover, *rtk);
        StDDList_t& t = eng.Template();
        memset(&t, 0, sizeof(t));
        t.asRefSat[0] = 5;
        t.astEntry[0] = Entry(7, 12, 11, 0, 3.0);
        t.astEntry[1] = Entry(9, 12, 11, 0, -2.0);
        t.astEntry[2] = Entry(12, c.highCodes[0], c.highCodes[1], c.highCodes[2], 5.0);
        t.usCount = 3;
        EXPECT_EQ(eng.PrepareTemplate(), 3) << c.what;
        EXPECT_EQ(t.asRefSat[0], c.newRef) << c.what;
        if (c.newRef == 5) continue;
        const double refBias = c.newRef == 12 ? 5.0 : -2.0;
        bool oldRef = false;
        for (int k = 0; k < t.usCount; ++k) {
            const StDDEntry_t& e = t.astEntry[k];
            EXPECT_NE(e.usSatIndex, c.newRef) << c.what;
            if (e.usSatIndex == 5) {
                oldRef = true;
                EXPECT_DOUBLE_EQ(e.astSlot[0].dBias, -refBias) << c.what;
                EXPECT_EQ(e.astSlot[0].iCode, AMB_L1_INT) << c.what;
                EXPECT_EQ(e.astSlot[1].iCode, AMB_L2_INT) << c.what;
            }
            if (e.usSatIndex == 7) {
                EXPECT_DOUBLE_EQ(e.astSlot[0].dBias, 3.0 - refBias) << c.what;
            }
        }
        EXPECT_TRUE(oldRef) << c.what;
    }
}

TEST(HeadingLengthLearning, RestartsOnAJumpWithinTheFirstSixtyLengths)
{
    HeadingEngine eng;
    auto rtk = Result(0.0);
    StRtkSolution_t& s = rtk->stSolution;
    s.iRtkKind = 16;
    s.uiMode = 5;
    s.ausCount[2] = 12;
    s.afDop[0] = 1.0f;
    eng.SetRtkResult(rtk.get());
    auto feed = [&](double sec, double len) {
        s.dSecOfWeek = sec;
        s.adBaseline[0] = len;
        eng.UpdateBaselineLength();
    };
    for (int k = 1; k <= 59; ++k) feed(k, 1.0 + 0.001 * (k % 3));
    EXPECT_EQ(eng.LearnedCount(), 59u);
    feed(60, 1.15);
    EXPECT_EQ(eng.LearnedCount(), 1u);
    EXPECT_DOUBLE_EQ(eng.LearnedLength_m(), 1.15);
    feed(60, 2.0);
    EXPECT_EQ(eng.LearnedCount(), 1u) << "the same result time is examined once";
    for (int k = 61; k <= 130; ++k) feed(k, 1.15);
    EXPECT_EQ(eng.LearnedCount(), 71u);
    feed(131, 1.5); // after 60 lengths a jump is averaged in
    EXPECT_NEAR(eng.LearnedLength_m(), (1.5 + 71 * 1.15) / 72, 1e-12);
    s.iRtkKind = 11; // not an integer narrow-lane result: no RTK length
    feed(132, 3.0);
    EXPECT_DOUBLE_EQ(eng.CurrentRtkLength_m(), 1.5);
    s.iRtkKind = 16;
    s.afDop[0] = 3.5f; // fails the quality test: RTK length only
    feed(133, 3.0);
    EXPECT_DOUBLE_EQ(eng.CurrentRtkLength_m(), 3.0);
    EXPECT_EQ(eng.LearnedCount(), 72u);
    eng.SetMode(HeadingMode_VariableLength);
    EXPECT_EQ(eng.LearnedCount(), 0u);
    feed(134, 1.0);
    EXPECT_EQ(eng.LearnedCount(), 0u) << "no learning in VARIABLELENGTH";
    eng.SetMode(HeadingMode_VariableLength);
    EXPECT_EQ(eng.Mode(), HeadingMode_VariableLength);
}

TEST(HeadingAttitude, HeadingPitchAndLengthOfKnownBaselines)
{
    struct Case {
        double n, e, u, heading, pitch;
    } cases[] = {
        {0.0, -1.0, 0.0, 270.0, 0.0},
        {1.0, 0.0, 0.0, 0.0, 0.0},
        {-1.0, 1.0, 0.0, 135.0, 0.0},
        {1.0, 0.0, 1.0, 0.0, 45.0},
    };
    HeadingEngine eng;
    StStationBlock_t st;
    memset(&st, 0, sizeof(st));
    const double lat = 35.0 * M_PI / 180.0, lon = 137.0 * M_PI / 180.0;
    const CCoord p = CCoord::FromGeodetic(lat, lon, 100.0);
    st.dX = p.dX;
    st.dY = p.dY;
    st.dZ = p.dZ;
    eng.SetStation(st);
    StArtkSolution_t out;
    memset(&out, 0, sizeof(out));
    eng.SetOutput(&out);
    double R[9];
    DDEnuRotation(lat, lon, R);
    const double Q[9] = {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6};
    for (const Case& c : cases) {
        double b[3];
        for (int i = 0; i < 3; ++i) b[i] = R[i] * c.n + R[3 + i] * c.e + R[6 + i] * c.u; // R^T (n, e, u)
        eng.ComputeAttitude(b, Q);
        EXPECT_NEAR(std::fmod(out.stHeading.fHeading_deg + 360.0, 360.0), c.heading, 1e-4) << c.n << " " << c.e;
        EXPECT_GE(out.stHeading.fHeading_deg, 0.0f);
        EXPECT_LE(out.stHeading.fHeading_deg, 360.0f);
        EXPECT_NEAR(out.stHeading.fPitch_deg, c.pitch, 1e-4);
        EXPECT_NEAR(out.stHeading.fBaselineLen_m, std::sqrt(c.n * c.n + c.e * c.e + c.u * c.u), 1e-6);
        EXPECT_GT(out.stHeading.fHeadingStd_deg, 0.0f);
    }
    const double up[3] = {R[6], R[7], R[8]};
    eng.ComputeAttitude(up, Q); // straight up: no heading deviation, nothing divided by zero
    EXPECT_EQ(out.stHeading.fHeadingStd_deg, 0.0f);
    EXPECT_NEAR(out.stHeading.fPitch_deg, 90.0, 1e-4);
}
