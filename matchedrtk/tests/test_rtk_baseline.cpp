/*
 * Checks the station, geodetic and code-only baseline routines against synthetic epochs whose true
 * answer is known. MakeEpoch places nine satellites around a point and derives each pseudorange
 * from the exact range, the clock terms and an optional error. The tests pass these epochs through
 * Epoch::View to the solvers and compare the result with TruthBase or a chosen baseline. No noise
 * is added, so millimetre tolerances hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "matchedrtk/engine/HdBaseline.h"

namespace {
constexpr double kC = 299792458.0;

// Angles are in degrees, azimuth counted from north towards east and elevation up from the
// horizon.
struct SkySat {
    int flag;  // satellite index - 1
    double azDeg;
    double elDeg;
};

// GPS satellites spread over the sky; one GLONASS one.
const SkySat kSky[] = {
    {1, 10, 75}, {4, 80, 40}, {7, 150, 25}, {10, 210, 55},
    {13, 270, 30}, {16, 320, 15}, {19, 30, 20}, {22, 120, 60}, {40, 250, 45},
};

// Owns both tables on the heap. View hands out raw pointers into them, so an Epoch must outlive
// its views.
struct Epoch {
    std::unique_ptr<StObsList_t> obs = std::make_unique<StObsList_t>();
    std::unique_ptr<StChannelTable_t> sats = std::make_unique<StChannelTable_t>();
    HdEpochView View() const { return HdEpochView{obs.get(), sats.get()}; }
};

// Builds an epoch seen from pos: satellite positions along the given
// directions, pseudoranges on every slot with a receiver clock offset.
void MakeEpoch(Epoch& e, const HdCoord& pos, const HdCoord& skyFrom, double clock_m,
               const std::vector<double>& errors = {})
{
    // Tests refill the same Epoch, so clearing first keeps errors or slot flags of an earlier fill
    // from leaking into the next.
    std::memset(e.obs.get(), 0, sizeof(StObsList_t));
    std::memset(e.sats.get(), 0, sizeof(StChannelTable_t));
    HdStation st;
    // The directions are taken at skyFrom, not at pos, so a base and a rover epoch built with the
    // same skyFrom share identical satellite positions.
    st.SetEcef(skyFrom);
    const HdMatrix& R = st.m_Rotation;
    uint32_t n = 0;
    e.obs->dSecOfWeek = 345600.0;
    for (const SkySat& s : kSky) {
        const double az = s.azDeg * M_PI / 180, el = s.elDeg * M_PI / 180;
        const double neu[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        double u[3];
        // The rows of R are the north, east and up axes in ECEF, so the transpose is applied here.
        // An elevation of 90 degrees gives neu = (0, 0, 1) and u equal to row 2.
        for (int k = 0; k < 3; ++k) u[k] = R(0, k) * neu[0] + R(1, k) * neu[1] + R(2, k) * neu[2];
        StSatPos_t& sp = e.sats->astSat[n];
        sp.dX = skyFrom.x + 2.2e7 * u[0];
        sp.dY = skyFrom.y + 2.2e7 * u[1];
        sp.dZ = skyFrom.z + 2.2e7 * u[2];
        // Each satellite gets its own clock bias; the first one's 1e-5 s is already about 2998 m
        // of range, so a solver that skips the correction misses by kilometres.
        sp.dClkBias = 1e-5 * (n + 1);
        sp.dVx = 100.0 * n;
        sp.usSatIndex = static_cast<uint16_t>(s.flag + 1);
        const double range = std::sqrt((sp.dX - pos.x) * (sp.dX - pos.x) + (sp.dY - pos.y) * (sp.dY - pos.y) +
                                       (sp.dZ - pos.z) * (sp.dZ - pos.z));
        StSatObs_t& o = e.obs->astSat[n];
        o.usSatIndex = static_cast<uint16_t>(s.flag + 1);
        o.iSystem = HdSystemOfFlag(s.flag);
        for (int p = 0; p < 3; ++p) {
            o.auSlotPresent[p] = 1;
            // The satellite clock is subtracted and the receiver clock added. Errors follow the
            // order of kSky, and satellites past the end of the list get none.
            o.astSlot[p].dPsr = range - kC * sp.dClkBias + clock_m + (n < errors.size() ? errors[n] : 0.0);
            o.astSlot[p].dWavelength = 0.19;
        }
        ++n;
    }
    e.obs->uCount = n;
    // The clearing above wiped the whole table, so the index is rebuilt once the entries are in
    // place.
    ChannelTableRebuildIndex(*e.sats);
}

// Bits are the zero-based flags, one less than the usSatIndex stored in the epoch.
HdBitSet AllSats()
{
    HdBitSet s;
    for (const SkySat& k : kSky) s.Set(k.flag);
    return s;
}

// Latitude 45 degrees, longitude 10 degrees, height 120 m; HdCoord holds geodetic values as
// radians, radians, metres.
HdCoord TruthBase()
{
    HdCoord e;
    HdToEcef(HdCoord(45.0 * M_PI / 180, 10.0 * M_PI / 180, 120.0), e);
    return e;
}
}  // namespace

TEST(HdGeodetic, RoundTripAndDegMin)
{
    const HdCoord g(-33.9 * M_PI / 180, 151.2 * M_PI / 180, 58.0);
    HdCoord e, back;
    HdToEcef(g, e);
    HdToGeodetic(e, back);
    EXPECT_NEAR(back.x, g.x, 1e-11);
    EXPECT_NEAR(back.y, g.y, 1e-12);
    EXPECT_NEAR(back.z, g.z, 1e-4);
    HdCoord eq;
    HdToEcef(HdCoord(0, 0, 0), eq);
    EXPECT_DOUBLE_EQ(eq.x, 6378137.0);
    // The format is degrees times 100 plus minutes: 4530.0 is 45 degrees 30 minutes, or 45.5. The
    // sign covers both parts, so -1215.0 is -12.25.
    EXPECT_NEAR(DegMinToRad(4530.0), 45.5 * M_PI / 180, 1e-15);
    EXPECT_NEAR(DegMinToRad(-1215.0), -12.25 * M_PI / 180, 1e-15);
    EXPECT_NEAR(RadToDegMin(45.5 * M_PI / 180), 4530.0, 1e-9);
    EXPECT_NEAR(RadToDegMin(-12.25 * M_PI / 180), -1215.0, 1e-9);
}

TEST(HdStation, SetAndOffset)
{
    HdStation st;
    EXPECT_STREQ(st.m_Label, "1");
    const HdCoord e = TruthBase();
    EXPECT_EQ(st.Set(e, 2, "BASE", HdCoord(0, 0, 0.00009), 7, 1), 1);
    EXPECT_NEAR(HdCoord::Difference(st.m_Ecef, e).Norm(), 0.0, 1e-9);  // offset below 0.1 mm ignored
    EXPECT_EQ(st.m_Status, 2);
    EXPECT_EQ(st.m_Value, 7);
    EXPECT_STREQ(st.m_Label, "BASE");
    // Repeating the same coordinate, status, offset and value returns 0, while the new offset
    // below returns 1 again.
    EXPECT_EQ(st.Set(e, 2, nullptr, HdCoord(0, 0, 0.00009), 7, 1), 0);
    // A 2 m up offset moves the position along the local vertical.
    EXPECT_EQ(st.Set(e, 2, nullptr, HdCoord(0, 0, 2.0), 0, 1), 1);
    HdCoord g;
    HdToGeodetic(st.m_Ecef, g);
    EXPECT_NEAR(g.z, 122.0, 1e-6);
    // Rotation rows are orthonormal.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) {
            double s = 0;
            for (uint32_t k = 0; k < 3; ++k) s += st.m_Rotation(i, k) * st.m_Rotation(j, k);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    HdStation copy(st);
    EXPECT_EQ(copy.m_Ecef.x, st.m_Ecef.x);
    st.ResetCheck();  // a given coordinate is not reset
    EXPECT_EQ(st.m_Status, 2);
}

TEST(ComputeBaseCoord, RecoversPositionAndRemovesAnOutlier)
{
    const HdCoord truth = TruthBase();
    Epoch e;
    MakeEpoch(e, truth, truth, 3000.0);
    HdCoord p;
    ASSERT_EQ(ComputeBaseCoord(AllSats(), e.View(), nullptr, p), 1);
    EXPECT_NEAR(HdCoord::Difference(p, truth).Norm(), 0.0, 1e-3);
    // The 800 m error falls on the fourth satellite, flag 10. Nine satellites against five
    // unknowns leave enough redundancy to find and drop it.
    MakeEpoch(e, truth, truth, 3000.0, {0, 0, 0, 800.0});
    ASSERT_EQ(ComputeBaseCoord(AllSats(), e.View(), nullptr, p), 1);
    EXPECT_NEAR(HdCoord::Difference(p, truth).Norm(), 0.0, 1e-3);
    // Too few satellites: four unknowns of GPS plus the GLONASS clock.
    HdBitSet few;
    few.Set(1); few.Set(4); few.Set(7); few.Set(40);
    EXPECT_EQ(ComputeBaseCoord(few, e.View(), nullptr, p), 0);
}

TEST(HdStation, CheckCoordinateKeepsOrReplaces)
{
    const HdCoord truth = TruthBase();
    Epoch e;
    MakeEpoch(e, truth, truth, 0.0);
    struct Case { double off; bool kept; };
    // The two offsets lie 1 cm either side of a 100 m limit between the given and the computed
    // position.
    const Case cases[] = {{99.99, true}, {100.01, false}};
    for (const Case& c : cases) {
        HdStation st;
        const HdCoord given(truth.x + c.off, truth.y, truth.z);
        st.Set(given, 2, "REF", HdCoord(), 0, 1);
        // The return value is 1 whether the coordinate is kept or replaced; m_Status tells which,
        // 2 for the given one and 1 for the computed one.
        ASSERT_EQ(st.CheckCoordinate(0, "AUTO", AllSats(), e.View()), 1) << c.off;
        if (c.kept) {
            EXPECT_EQ(st.m_Status, 2);
            EXPECT_EQ(st.m_Accepted, 1);
            EXPECT_EQ(st.m_Ecef.x, given.x);
            // Accepted and not forced: not checked again.
            EXPECT_EQ(st.CheckCoordinate(0, "AUTO", AllSats(), e.View()), 0);
        } else {
            EXPECT_EQ(st.m_Status, 1);
            EXPECT_NEAR(HdCoord::Difference(st.m_Ecef, truth).Norm(), 0.0, 1e-3);
        }
    }
    HdStation none;
    ASSERT_EQ(none.CheckCoordinate(0, "AUTO", AllSats(), e.View()), 1);
    EXPECT_EQ(none.m_Status, 1);
    EXPECT_NEAR(HdCoord::Difference(none.m_Ecef, truth).Norm(), 0.0, 1e-3);
}

TEST(InitBaseline, SolvesTheBaselineAndFallsBackToTheNextSlot)
{
    const HdCoord base = TruthBase();
    const HdCoord bl(1200.0, -2300.0, 800.0);
    const HdCoord rover = HdCoord::Sum(base, bl);
    Epoch eb, er;
    MakeEpoch(eb, base, base, 100.0);
    // The rover sees the base's sky but has another receiver clock, so the 150 m difference common
    // to all satellites must not end up in the baseline.
    MakeEpoch(er, rover, base, -50.0);
    HdStation st;
    st.SetEcef(base);
    HdBaseline B;
    HdCoord b, vel;
    ASSERT_EQ(InitBaseline(B, AllSats(), eb.View(), er.View(), st, nullptr, b, vel), 1);
    EXPECT_NEAR(HdCoord::Difference(b, bl).Norm(), 0.0, 1e-3);
    // Slot 0 unusable on most satellites: slot 1 takes over.
    for (uint32_t i = 0; i < 6; ++i) er.obs->astSat[i].astSlot[0].ucFlags = 0x08;
    // Six of the nine rover satellites are flagged on slot 0, which leaves three there, too few
    // for a solution.
    ASSERT_EQ(InitBaseline(B, AllSats(), eb.View(), er.View(), st, nullptr, b, vel), 1);
    EXPECT_NEAR(HdCoord::Difference(b, bl).Norm(), 0.0, 1e-3);
    // Through the record: status and rover station follow.
    ASSERT_EQ(B.Init(AllSats(), eb.View(), er.View(), st, nullptr), 1);
    EXPECT_EQ(B.m_Status, 1);
    EXPECT_EQ(B.m_Rover.m_Status, 1);
    EXPECT_NEAR(HdCoord::Difference(B.m_Rover.m_Ecef, rover).Norm(), 0.0, 1e-3);
    EXPECT_EQ(B.Init(AllSats(), eb.View(), er.View(), st, nullptr), 0);  // already set
    // A base station that never received coordinates makes Init return 0.
    HdStation unset;
    HdBaseline B2;
    EXPECT_EQ(B2.Init(AllSats(), eb.View(), er.View(), unset, nullptr), 0);
}

TEST(InitBaseline, TooFewSatellitesOrBadGeometry)
{
    const HdCoord base = TruthBase();
    Epoch eb, er;
    MakeEpoch(eb, base, base, 0.0);
    MakeEpoch(er, base, base, 0.0);
    HdStation st;
    st.SetEcef(base);
    HdBaseline B;
    HdCoord b, vel;
    HdBitSet three;
    // Three satellites cannot determine three baseline components and a receiver clock difference.
    three.Set(1); three.Set(4); three.Set(7);
    EXPECT_EQ(InitBaseline(B, three, eb.View(), er.View(), st, nullptr, b, vel), 0);
}

TEST(HdBaseline, KnownCoordinates)
{
    HdStation base;
    base.SetEcef(TruthBase());
    HdBaseline B;
    HdMatrix cov(3, 3, 9);
    cov.SetIdentity();
    // The second argument is the baseline, not a position: the rover becomes base plus (10, 20,
    // 30) and takes over the covariance.
    B.SetKnownCoord(base, HdCoord(10, 20, 30), HdCoord(), &cov);
    EXPECT_EQ(B.m_Status, 3);
    EXPECT_EQ(B.m_Rover.m_Status, 3);
    EXPECT_NEAR(B.m_Rover.m_Ecef.z - base.m_Ecef.z, 30.0, 1e-9);
    EXPECT_EQ(B.m_Rover.m_Cov(1, 1), 1.0);
    HdBaseline K;
    // The reverse path: two known stations give the baseline as rover minus base.
    K.SetKnown(base, B.m_Rover);
    EXPECT_NEAR(K.m_Baseline.y, 20.0, 1e-9);
    K.Reset();
    EXPECT_EQ(K.m_Status, 0);
}
