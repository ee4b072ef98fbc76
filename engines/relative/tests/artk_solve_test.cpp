// ARTK double differences and their least squares: reference-satellite
// choice, observations formed per slot combination, and the solved position
// change on a recorded static epoch pair - zero as recorded, and a known
// displacement once the current phases are moved by it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

constexpr double kDeg = M_PI / 180.0;

// Load appends bare file names to this path, so it has to end in a separator.
std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// The engine's steps from the satellites to the solve for the recorded
// epochs `first` and `first + gap`, the reference taken at the surveyed
// position; `moveCurrent` shifts the receiver of the current epoch.
struct EpochPair {
    // eph is declared before eng because members are destroyed in reverse order: the engine
    // receives a raw pointer to the ephemeris in Load and must be gone before the ephemeris is
    // freed.
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    std::unique_ptr<ARTKEngine> eng = std::make_unique<ARTKEngine>();
    std::unique_ptr<StObsList_t> ref = std::make_unique<StObsList_t>();
    std::unique_ptr<StObsList_t> cur = std::make_unique<StObsList_t>();
    CCoord truth;
    double lat = 0, lon = 0, h = 0;
    uint32_t pairs = 0;

    // Leaves the pair ready for Solve, with satellite positions and the reference atmosphere in
    // place. False means missing files, a recording that ends too early or an epoch with fewer
    // than 8 satellites; `why` is written only in the first case, so an empty message points to
    // one of the other two.
    bool Load(int first, int gap, std::string* why)
    {
        const std::string dir = DataDir();
        rinexnav::File nav;
        rinexobs::Reader obs;
        std::ifstream pos(dir + "rover_position.txt");
        if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + "rover.obs") || !(pos >> lat >> lon >> h)) {
            *why = "recorded data not found under " + dir + " (ZOL_DATA_DIR)";
            return false;
        }
        truth = CCoord::FromGeodetic(lat * kDeg, lon * kDeg, h);
        auto a = std::make_unique<StRangeEpoch_t>();
        auto b = std::make_unique<StRangeEpoch_t>();
        // Each read overwrites the same buffer, so `a` ends up holding epoch `first` counted from
        // zero and `b` the one `gap` later. Load(5, 10) reads six epochs into `a` and ten more
        // into `b`, which leaves epochs 5 and 15.
        for (int i = 0; i <= first; ++i)
            if (!obs.Next(*a)) return false;
        for (int i = 0; i < gap; ++i)
            if (!obs.Next(*b)) return false;
        rinexfixture::LoadNav(nav, a->stHeader.uiMsOfWeek / 1000.0, *eph);
        eng->SetEphemeris(eph.get());
        eng->SetApproxPosition(truth);
        eng->SetAnchor(truth);
        // The base data are as old as the gap (weights grow with it).
        eng->SetBaseAge(gap);
        // Clears the list, then screens one epoch into it and computes its satellites for the
        // epoch's own time. The positions land in the engine's current table, so a second call
        // replaces those of the first.
        auto screen = [&](const StRangeEpoch_t& ep, StObsList_t& list) {
            memset(&list, 0, sizeof list);
            list.usWeek = ep.stHeader.usWeek;
            list.dSecOfWeek = ep.stHeader.uiMsOfWeek / 1000.0;
            eng->ScreenObservations(ep.astObs, static_cast<int>(ep.uiObsCount), list);
            return eng->ComputeSatellites(list, list.dSecOfWeek);
        };
        if (screen(*a, *ref) < 8) return false;
        // The reference positions must be copied out here, between the two screenings, because
        // screening the second epoch refills the current table.
        eng->ReferenceTable() = eng->CurrentTable();
        // The last argument picks the atmosphere table: 0 holds the reference epoch here, and
        // Solve fills 1 for the current epoch.
        eng->BuildAtmosphereTables(*ref, lat * kDeg, lon * kDeg, h, 0);
        eng->SetReferenceBank(0);
        if (screen(*b, *cur) < 8) return false;
        return true;
    }
    // Moves the current epoch's receiver by d (ECEF, m): every carrier
    // phase changes by the range change over its wavelength.
    void MoveCurrent(const double d[3])
    {
        // Call it after Load, which fills the satellite positions used here, and before Solve,
        // which pairs the phases. Pseudoranges stay as recorded.
        const CCoord moved(truth.dX + d[0], truth.dY + d[1], truth.dZ + d[2]);
        for (uint32_t i = 0; i < cur->uCount; ++i) {
            StSatObs_t& e = cur->astSat[i];
            const StSatPos_t* p = ChannelTableFind(eng->CurrentTable(), e.usSatIndex);
            // A satellite without a computed position has no range to difference, so its phases
            // stay unmoved.
            if (p == nullptr) continue;
            const CCoord s(p->dX, p->dY, p->dZ);
            auto dist = [&](const CCoord& r) {
                return std::sqrt((s.dX - r.dX) * (s.dX - r.dX) + (s.dY - r.dY) * (s.dY - r.dY) + (s.dZ - r.dZ) * (s.dZ - r.dZ));
            };
            const double dr = dist(moved) - dist(truth);
            // The phase is in cycles and grows with the range: 0.3 m more range at a wavelength of
            // 0.2 m adds 1.5 cycles. Each slot is divided by its own wavelength, so the shift is
            // the same in metres on all of them.
            for (int k = 0; k < OBS_SLOTS; ++k)
                if (e.auSlotPresent[k] != 0) e.astSlot[k].dPhase += dr / e.astSlot[k].dWavelength;
        }
    }
    // Runs the remaining steps in the order they depend on each other: atmosphere, pairing, list,
    // solve. Returns 1 when the list has two entries or fewer, too few for three coordinates, and
    // otherwise the engine's own result, where 0 is success.
    int Solve()
    {
        eng->BuildAtmosphereTables(*cur, lat * kDeg, lon * kDeg, h, 1);
        pairs = eng->PairEpochs(*ref, *cur);
        if (eng->BuildDoubleDifferenceList() <= 2) return 1;
        return eng->FormDoubleDifferences(eng->PairedReference(), eng->PairedCurrent(), eng->DoubleDifferences());
    }
};

// Marks the first `slots` slots as present and leaves everything else zero; signal values are
// filled in by the caller.
StSatObs_t Entry(unsigned idx, int group, double el, int slots)
{
    StSatObs_t e;
    memset(&e, 0, sizeof e);
    e.usSatIndex = static_cast<uint16_t>(idx);
    e.iSystem = group;
    e.dElevation_deg = el;
    for (int s = 0; s < slots; ++s) e.auSlotPresent[s] = 1;
    return e;
}

} // namespace

TEST(ArtkDoubleDifferences, ReferenceSatelliteChoice)
{
    const struct {
        // The two-slot satellite leads by 50, 40, 39, 45.5 and 45.1 degrees in turn and is
        // expected to win only at 50 and 45.5. A third slot therefore outweighs a lead of 45.1
        // degrees but not one of 45.5. Elevations above 90 are plain numbers for this comparison.
        double threeSlotEl, twoSlotEl;
        unsigned want;
    } cases[] = {{30.0, 80.0, 12}, {30.0, 70.0, 11}, {50.0, 89.0, 11}, {45.0, 90.5, 12}, {45.5, 90.6, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.twoSlotEl);
        auto eng = std::make_unique<ARTKEngine>();
        auto ref = std::make_unique<StObsList_t>();
        auto cur = std::make_unique<StObsList_t>();
        memset(ref.get(), 0, sizeof(StObsList_t));
        memset(cur.get(), 0, sizeof(StObsList_t));
        // Pair everything: the lists are built straight as paired lists.
        const StSatObs_t es[] = {Entry(11, 0, c.threeSlotEl, 3), Entry(12, 0, c.twoSlotEl, 2), Entry(13, 0, 10.0, 1),
                                 Entry(170, 3, 40.0, 1)};
        memset(&eng->ReferenceTable(), 0, sizeof(StChannelTable_t));
        memset(&eng->CurrentTable(), 0, sizeof(StChannelTable_t));
        for (int i = 0; i < 4; ++i) {
            ref->astSat[i] = cur->astSat[i] = es[i];
            for (StChannelTable_t* t : {&eng->ReferenceTable(), &eng->CurrentTable()}) {
                t->astSat[i].usSatIndex = es[i].usSatIndex;
                t->astSat[i].dX = 2e7;
            }
        }
        // The entries were written straight into the arrays, so the lookup index has to be rebuilt
        // by hand before pairing.
        ChannelTableRebuildIndex(eng->ReferenceTable());
        ChannelTableRebuildIndex(eng->CurrentTable());
        for (int i = 0; i < 4; ++i)
            for (int s = 0; s < 3; ++s)
                for (StSatObs_t* e : {&ref->astSat[i], &cur->astSat[i]}) {
                    // Both epochs get identical values and zero phases, so nothing changes between
                    // them that could look like a slip. Values go into all three slots;
                    // auSlotPresent still decides which ones count.
                    e->astSlot[s].fCn0 = 45;
                    e->astSlot[s].fLockTime = 100;
                    e->astSlot[s].dPsr = 2e7;
                    e->astSlot[s].uiTrackStatus = 0x1C00;
                    e->astSlot[s].dWavelength = 0.2;
                }
        ref->uCount = cur->uCount = 4;
        ASSERT_EQ(eng->PairEpochs(*ref, *cur), 4u);
        // Group 0 has three satellites and gives one up as reference, leaving two entries.
        // Satellite 170 is alone in group 3, becomes its own reference and adds none.
        EXPECT_EQ(eng->BuildDoubleDifferenceList(), 2u);
        const StDDList_t& dd = eng->DoubleDifferences();
        EXPECT_EQ(static_cast<unsigned>(dd.asRefSat[0]), c.want);
        EXPECT_EQ(dd.asRefSat[3], 170);
        // Zero marks a group that has no reference satellite.
        EXPECT_EQ(dd.asRefSat[1], 0);
        EXPECT_EQ(dd.dTropScale, 1.0);
        for (int i = 0; i < dd.usCount; ++i) {
            EXPECT_NE(dd.astEntry[i].usSatIndex, c.want);
            // Reached only when 12 is the reference, so a three-slot satellite is differenced
            // against a two-slot one and the code differs from slot to slot.
            if (dd.astEntry[i].usSatIndex == 11) {
                EXPECT_EQ(dd.astEntry[i].astSlot[0].iCode, 12);
                EXPECT_EQ(dd.astEntry[i].astSlot[1].iCode, 11);
                EXPECT_EQ(dd.astEntry[i].astSlot[2].iCode, 10);
            }
        }
    }
}

TEST(ArtkLeastSquares, RecordedStaticEpochsGiveNoMovement)
{
    // The unmodelled change of the ionosphere grows with the gap.
    const struct {
        int gap;
        double tol_m;
    } cases[] = {{1, 0.01}, {10, 0.02}, {60, 0.05}};
    for (const auto& c : cases) {
        const int gap = c.gap;
        SCOPED_TRACE(gap);
        EpochPair p;
        std::string why;
        // The pairs are epochs 5 and 6, 5 and 15, and 5 and 65. A failed ASSERT leaves the whole
        // test, so later gaps are not tried.
        ASSERT_TRUE(p.Load(5, gap, &why)) << why;
        ASSERT_EQ(p.Solve(), 0) << "pairs " << p.pairs;
        const double* x = p.eng->SolvedVector();
        // The receiver stood still, so the length of the solved vector is itself the error.
        EXPECT_LT(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), c.tol_m)
            << x[0] << " " << x[1] << " " << x[2];
        EXPECT_GT(p.eng->DoubleDifferences().usCount, 5);
        // Narrow-lane integer observations from the three-slot satellites.
        int nl = 0;
        for (int i = 0; i < p.eng->DoubleDifferences().usCount; ++i) nl += p.eng->DoubleDifferences().astEntry[i].iType == 16;
        EXPECT_GT(nl, 3);
    }
}

TEST(ArtkLeastSquares, AKnownMovementIsFound)
{
    const double moves[][3] = {{0.30, -0.20, 0.10}, {-1.5, 0.0, 0.8}, {0.0, 0.0, 0.0}};
    for (const auto& d : moves) {
        SCOPED_TRACE(d[0]);
        EpochPair p;
        std::string why;
        ASSERT_TRUE(p.Load(20, 5, &why)) << why;
        p.MoveCurrent(d);
        ASSERT_EQ(p.Solve(), 0);
        const double* x = p.eng->SolvedVector();
        // The solution is the current position minus the reference position, so it must match d in
        // sign as well as size, within 2 cm on each ECEF axis.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(x[c], d[c], 0.02) << c;
        const double* q = p.eng->SolvedCovariance();
        EXPECT_GT(q[0], 0.0);
        // Elements 1 and 3 mirror each other across the diagonal of a 3 by 3 matrix.
        EXPECT_NEAR(q[1], q[3], 1e-12); // symmetric
    }
}

TEST(ArtkLeastSquares, TooFewObservationsOrAGroupWithoutReference)
{
    EpochPair p;
    std::string why;
    ASSERT_TRUE(p.Load(0, 3, &why)) << why;
    // Solve's steps are written out here because the references must be cleared between building
    // the list and forming the differences.
    p.eng->BuildAtmosphereTables(*p.cur, p.lat * kDeg, p.lon * kDeg, p.h, 1);
    ASSERT_GT(p.eng->PairEpochs(*p.ref, *p.cur), 4u);
    ASSERT_GT(p.eng->BuildDoubleDifferenceList(), 2u);
    StDDList_t& dd = p.eng->DoubleDifferences();
    // Without any reference satellite every entry goes and nothing solves.
    for (int g = 0; g < 4; ++g) dd.asRefSat[g] = 0;
    EXPECT_EQ(p.eng->FormDoubleDifferences(p.eng->PairedReference(), p.eng->PairedCurrent(), dd), 1);
    EXPECT_EQ(dd.usCount, 0);
}

TEST(ArtkLeastSquares, ASatelliteThatJumpsIsLeftOut)
{
    // The same range jump on every frequency passes the pairing's slip
    // test; the chi-square test finds it.
    EpochPair p;
    std::string why;
    ASSERT_TRUE(p.Load(20, 5, &why)) << why;
    const double d[3] = {0.2, 0.1, -0.3};
    p.MoveCurrent(d);
    StSatObs_t& e = p.cur->astSat[3];
    // Adds half a metre of range to one satellite on top of the real movement, for instance 2.5
    // cycles at a wavelength of 0.2 m.
    for (int k = 0; k < OBS_SLOTS; ++k)
        if (e.auSlotPresent[k] != 0) e.astSlot[k].dPhase += 0.5 / e.astSlot[k].dWavelength;
    ASSERT_EQ(p.Solve(), 0);
    const double* x = p.eng->SolvedVector();
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(x[c], d[c], 0.02) << c;
    const StDDList_t& dd = p.eng->DoubleDifferences();
    // Forming the differences takes rejected entries out of the list it is given, so the
    // satellite's absence afterwards shows that it was dropped.
    for (int i = 0; i < dd.usCount; ++i) EXPECT_NE(dd.astEntry[i].usSatIndex, e.usSatIndex);
}
