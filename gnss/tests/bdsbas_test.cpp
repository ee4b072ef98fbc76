/*
 * Feeds hand-built clock, orbit and ionospheric grid items into a CBDSbasCorrection and checks
 * which ones are taken, how long they stay usable and what correction they give. Small builders
 * fill the raw items, the Input calls store them, and ApplyToRange or IonoDelay turns them into
 * metres for one satellite and receiver. Two time scales meet here: queries carry GPS seconds of
 * week, while items are stamped in BDS time, 14 s lower. The grid tests first fill all 320 points
 * through a shared fixture, and some then overwrite single pages to make chosen points unusable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gnss/bdsbas/BDSbasCorrection.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kT = 300000.0;         // GPS seconds of week of the tests
constexpr int32_t kTb = 300000 - 14;    // the same in BDS time

// UDREI goes into the low four bits of the indicator and high into the next four, so 3 and 5 give
// 0x53. Coarse counts are 0.01 m and fine counts 1/128 m: the defaults 100 and 64 make 1.0 + 0.5 =
// 1.5 m.
StBdsWaClockItem_t Clock(int slot, int sat, int32_t ta, int32_t tb, int udrei = 3, int16_t coarse = 100,
                         int16_t fine = 64, int high = 5)
{
    StBdsWaClockItem_t c{};
    c.usSlot = static_cast<uint16_t>(slot);
    c.usSatIndex = static_cast<uint16_t>(sat);
    c.usIndicator = static_cast<uint16_t>(udrei | (high << 4));
    c.sCoarse = coarse;
    c.sFine = fine;
    c.aiTime[0] = ta;
    c.aiTime[1] = tb;
    return c;
}

// Offsets count in 1/32 m, so a dx of 32 is 1 m. The default indicator 2 is a usable one; 14 gets
// the item refused.
StBdsWaOrbitItem_t Orbit(int slot, int sat, int32_t t, int16_t dx, int16_t dy, int16_t dz, int ind = 2)
{
    StBdsWaOrbitItem_t o{};
    o.usSlot = static_cast<uint16_t>(slot);
    o.usSatIndex = static_cast<uint16_t>(sat);
    o.usIndicator = static_cast<uint16_t>(ind);
    o.asD[0] = dx;
    o.asD[1] = dy;
    o.asD[2] = dz;
    o.iTime = t;
    return o;
}

// Angles are given in degrees but kept as float radians, so results through this entry differ
// slightly from a query with double angles.
StSatPos_t Sat(double x, double y, double z, double elDeg = 90, double azDeg = 0)
{
    StSatPos_t s{};
    s.dX = x;
    s.dY = y;
    s.dZ = z;
    s.fElevation = static_cast<float>(elDeg * kDeg);
    s.fAzimuth = static_cast<float>(azDeg * kDeg);
    return s;
}

class BdsWaTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no items carry over. Within a test,
    // assigning a new object empties the store, and pointers taken from SatRecord or Igp of the
    // old one must not be used afterwards.
    std::unique_ptr<CBDSbasCorrection> bds = std::make_unique<CBDSbasCorrection>();
    const CCoord rcv{6378137.0, 0, 0};
    const StSatPos_t sat = Sat(6378137.0 + 21500e3, 0, 0, 30, 0);

    // gpsSow is GPS time, while ref is compared directly with the BDS times of the items. Latitude
    // and longitude are radians. The bool result is dropped, so callers judge by the flags in the
    // returned structure.
    StBdsWaCorrection_t Apply(int satIndex, double gpsSow = kT, double ref = kTb, const StSatPos_t* s = nullptr,
                              double lat = 0, double lon = 0)
    {
        StBdsWaCorrection_t out;
        bds->ApplyToRange(GPSTime(2353, gpsSow), ref, lat, lon, rcv, satIndex, s ? *s : sat, &out);
        return out;
    }
};

TEST_F(BdsWaTest, ClockItemsNeedMatchingBinsExceptSlotThree)
{
    // Integer division rounds down to the start of the 18 s bin: 299986 / 18 * 18 = 299970. The
    // bin runs to bin + 17, so bin + 19 and bin - 1 fall into its neighbours.
    const int32_t bin = kTb / 18 * 18;
    const struct { const char* name; StBdsWaClockItem_t item; bool taken; } cases[] = {
        {"slot 1 same bin", Clock(1, 170, bin + 1, bin + 17), true},
        {"slot 1 different bins", Clock(1, 170, bin + 1, bin + 19), false},
        {"slot 2 different bins", Clock(2, 170, bin, bin - 1), false},
        {"slot 1 zero times", Clock(1, 170, 0, 0), false},
        {"slot 3 different bins", Clock(3, 170, bin, bin + 40), true},
        {"slot 3 first time 0", Clock(3, 170, 0, bin), false},
        {"SatIndex 0", Clock(1, 0, bin, bin), false},
        {"SatIndex 224", Clock(1, 224, bin, bin), false},
        {"slot 0", Clock(0, 170, bin, bin), false},
        {"slot 4", Clock(4, 170, bin, bin), false},
    };
    for (const auto& c : cases) {
        bds = std::make_unique<CBDSbasCorrection>();
        bds->InputClockSlots(&c.item, 1);
        const int sat = c.item.usSatIndex;
        const StBdsWaSatRecord_t* r = bds->SatRecord(sat);
        // The slot range is tested before the shift, because slot 0 would otherwise shift by -1,
        // which is undefined.
        const bool taken = r && c.item.usSlot >= 1 && c.item.usSlot <= 3 &&
                           (r->usFlags & (BDSWA_CLOCK1 << (c.item.usSlot - 1)));
        EXPECT_EQ(taken, c.taken) << c.name;
        if (c.taken) {
            // The stored time is the start of the bin and not the time received: the first case
            // sends bin + 1 and reads back bin.
            EXPECT_EQ(r->astClock[c.item.usSlot - 1].iTimeA, bin) << c.name;
        }
    }
}

TEST_F(BdsWaTest, ClockCorrectionAndItsAgeTests)
{
    const int32_t bin = kTb / 18 * 18;  // 299970: tb - bin = 16 s
    // Slot 1 gives -1.50 - 0.5 = -2.0 m, slot 2 gives 0.07 m and slot 3 gives 0.01 + 1.0 = 1.01 m.
    StBdsWaClockItem_t items[3] = {Clock(1, 170, bin, bin, 3, -150, -64, 9), Clock(2, 170, bin, bin, 0, 7, 0),
                                   Clock(3, 170, bin - 36, bin + 100, 2, 1, 128)};
    bds->InputClockSlots(items, 3);
    StBdsWaCorrection_t c = Apply(170);
    EXPECT_EQ(c.uiSource, 7u);
    EXPECT_EQ(c.usSatIndex, 170);
    EXPECT_EQ(c.usFlags & 0x7, 0x7);
    EXPECT_DOUBLE_EQ(c.adClock[0], -1.5 - 0.5);
    EXPECT_DOUBLE_EQ(c.adClock[1], 0.07);
    EXPECT_DOUBLE_EQ(c.adClock[2], 0.01 + 1.0);
    EXPECT_EQ(c.aucUdrei[0], 3);
    EXPECT_EQ(c.aucHigh[0], 9);
    // The variance is the square of slot 1's UDRE, 1.75 m for UDREI 3. The smaller UDREI values of
    // slots 2 and 3 do not enter.
    EXPECT_DOUBLE_EQ(c.dVariance, 1.75 * 1.75);

    // tb - slot time: 36 s is the last usable second (GPS time - 14 s)
    c = Apply(170, bin + 36 + 14);
    EXPECT_TRUE(c.usFlags & BDSWA_CLOCK1);
    c = Apply(170, bin + 37 + 14);
    EXPECT_FALSE(c.usFlags & BDSWA_CLOCK1);
    // slot 3 is aged by slot 1's time, so it goes with it
    EXPECT_FALSE(c.usFlags & BDSWA_CLOCK3);
    // slot time - reference time must be below 36 s
    c = Apply(170, kT, bin - 36);
    EXPECT_FALSE(c.usFlags & BDSWA_CLOCK1);
    EXPECT_TRUE(c.usFlags & BDSWA_CLOCK3);  // slot 3 compares its own (earlier) time
    c = Apply(170, kT, bin - 35);
    EXPECT_TRUE(c.usFlags & BDSWA_CLOCK1);

    // UDREI 14 is not used
    StBdsWaClockItem_t bad = Clock(1, 170, bin, bin, 14);
    // This item has the same bin as the good one and still takes its place; orbit items behave
    // differently. Slot 2 does not step in for the variance, which drops to 0.
    bds->InputClockSlots(&bad, 1);
    c = Apply(170);
    EXPECT_FALSE(c.usFlags & BDSWA_CLOCK1);
    EXPECT_DOUBLE_EQ(c.dVariance, 0.0);
}

TEST_F(BdsWaTest, UdreTable)
{
    const double udre[15] = {0.75, 1.0, 1.25, 1.75, 2.25, 3.0, 3.75, 4.5, 5.25, 6.0, 7.5, 15.0, 50.0, 150.0, 300.0};
    for (int i = 0; i < 15; ++i) EXPECT_DOUBLE_EQ(BdsWaUdre(i), udre[i]);
    // A negative result marks an index outside 0 to 14. It cannot be confused with a table value,
    // since those are positive.
    EXPECT_LT(BdsWaUdre(15), 0);
    EXPECT_LT(BdsWaUdre(-1), 0);
}

TEST_F(BdsWaTest, OrbitItemsChangeOnlyWithANewBin)
{
    // Orbit bins are 360 s long: 299986 / 360 * 360 = 299880.
    const int32_t bin = kTb / 360 * 360;
    StBdsWaOrbitItem_t o = Orbit(1, 165, bin + 10, 32, -64, 96);
    bds->InputOrbitSlots(&o, 1);
    // The pointer is read again after later input, so the checks follow the record as it changes
    // in place.
    const StBdsWaSatRecord_t* r = bds->SatRecord(165);
    EXPECT_EQ(r->astOrbit[0].iTimeBin, bin);
    EXPECT_EQ(r->astOrbit[0].asD[0], 32);

    o = Orbit(1, 165, bin + 359, 1, 1, 1);  // same bin, other content: ignored
    bds->InputOrbitSlots(&o, 1);
    EXPECT_EQ(r->astOrbit[0].asD[0], 32);

    // One second past the last accepted repeat starts a new bin: the held item moves to
    // astOrbitPrev and the new one becomes current.
    o = Orbit(1, 165, bin + 360, 8, 8, 8);
    bds->InputOrbitSlots(&o, 1);
    EXPECT_EQ(r->astOrbit[0].asD[0], 8);
    EXPECT_EQ(r->astOrbit[0].iTimeBin, bin + 360);
    EXPECT_EQ(r->astOrbitPrev[0].asD[0], 32);
    EXPECT_EQ(r->astOrbitPrev[0].iTimeBin, bin);

    // Satellite 0, slot 0 and slot 4 must leave no trace, so the flags still show slot 1 alone.
    // The null call below must return without reading its claimed five items.
    StBdsWaOrbitItem_t skipped[3] = {Orbit(1, 0, bin, 1, 1, 1), Orbit(0, 165, bin, 1, 1, 1), Orbit(4, 165, bin, 1, 1, 1)};
    bds->InputOrbitSlots(skipped, 3);
    EXPECT_EQ(r->usFlags, BDSWA_ORBIT1);
    bds->InputOrbitSlots(nullptr, 5);
}

TEST_F(BdsWaTest, OrbitCorrectionAgeAndRange)
{
    const int32_t bin = kTb / 360 * 360;
    StBdsWaOrbitItem_t items[2] = {Orbit(1, 165, bin, 32, 0, 0), Orbit(2, 165, bin, 0, 64, 0)};
    bds->InputOrbitSlots(items, 2);
    StBdsWaCorrection_t c = Apply(165);
    EXPECT_EQ(c.usFlags & 0x270, BDSWA_ORBIT1 | BDSWA_ORBIT2 | BDSWA_ORBIT_RANGE);
    EXPECT_DOUBLE_EQ(c.adOrbit[0][0], 1.0);
    EXPECT_DOUBLE_EQ(c.adOrbit[1][1], 2.0);
    EXPECT_EQ(c.aiOrbitTime[0], bin);
    EXPECT_DOUBLE_EQ(c.dOrbitRange, -1.0);  // slot 1, projected against the line of sight

    // Taking 14 s off the GPS time leaves an age of exactly 1800 s, the last usable second for
    // orbit items.
    c = Apply(165, bin + 14 + 1800);
    EXPECT_TRUE(c.usFlags & BDSWA_ORBIT1);
    c = Apply(165, bin + 14 + 1801);
    EXPECT_FALSE(c.usFlags & BDSWA_ORBIT1);

    // indicator 14 on slot 1: slot 2 gives the range
    StBdsWaOrbitItem_t bad = Orbit(1, 165, bin + 360, 32, 0, 0, 14);
    bds->InputOrbitSlots(&bad, 1);
    // From the receiver this satellite lies along +Y, so slot 2's dy of 64 / 32 = 2 m projects in
    // full and gives -2 m. Towards the fixture's satellite on +X it would give 0.
    const StSatPos_t side = Sat(6378137.0, 21500e3, 0);
    // The query is at the new bin's own time, so age cannot be what drops slot 1. Its earlier good
    // item, 360 s old, is not used as a substitute.
    c = Apply(165, bin + 14 + 360, kTb, &side);
    EXPECT_FALSE(c.usFlags & BDSWA_ORBIT1);
    EXPECT_TRUE(c.usFlags & BDSWA_ORBIT_RANGE);
    EXPECT_DOUBLE_EQ(c.dOrbitRange, -2.0);

    // only slot 3: orbit3 but no range
    bds = std::make_unique<CBDSbasCorrection>();
    StBdsWaOrbitItem_t third = Orbit(3, 166, bin, 32, 32, 32);
    bds->InputOrbitSlots(&third, 1);
    c = Apply(166);
    EXPECT_EQ(c.usFlags, BDSWA_ORBIT3);
    EXPECT_DOUBLE_EQ(c.adOrbit[2][2], 1.0);
    EXPECT_DOUBLE_EQ(c.dOrbitRange, 0.0);

    // Satellite number 224 is out of range, so the call reports failure, yet the output still
    // carries its source number.
    EXPECT_FALSE(bds->ApplyToRange(GPSTime(2353, kT), kTb, 0, 0, rcv, 224, sat, &c));
    EXPECT_EQ(c.uiSource, 7u);
}

TEST_F(BdsWaTest, GridPagesMapToIgpNumbersAndPositions)
{
    // Pages carry 13 points each, except that pages 13 and 26 end their half of the grid with
    // four. Pages 61 and 73 land on the same points as 14 and 26, which is an offset of 47.
    const struct { uint32_t page; int first, last; } pages[] = {
        {1, 1, 13}, {12, 144, 156}, {13, 157, 160}, {14, 161, 173}, {26, 317, 320}, {61, 161, 173}, {73, 317, 320},
    };
    for (const auto& p : pages) {
        bds = std::make_unique<CBDSbasCorrection>();
        StBdsWaIonoPage_t page{};
        page.uiPage = p.page;
        page.iTime = kTb;
        // Delays 1 to 13 let each point show its own place on the page, so a shifted mapping fails
        // and not just a missing point.
        for (int i = 0; i < 13; ++i) page.ausDelay[i] = static_cast<uint16_t>(i + 1);
        bds->InputIonoGrid(page);
        for (int n = 1; n <= 320; ++n) {
            const bool in = n >= p.first && n <= p.last;
            ASSERT_EQ(bds->Igp(n) != nullptr, in) << "page " << p.page << " IGP " << n;
            if (in) {
                EXPECT_EQ(bds->Igp(n)->usDelay, n - p.first + 1);
            }
        }
    }
    // These numbers lie just outside the accepted ranges 1 to 26 and 61 to 73.
    for (uint32_t bad : {0u, 27u, 60u, 74u}) {
        bds = std::make_unique<CBDSbasCorrection>();
        StBdsWaIonoPage_t page{};
        page.uiPage = bad;
        bds->InputIonoGrid(page);
        for (int n = 1; n <= 320; ++n) ASSERT_EQ(bds->Igp(n), nullptr) << bad;
    }
    const struct { int n; double lat, lon; } pos[] = {
        {1, 10, 70}, {10, 55, 70}, {11, 10, 75}, {160, 55, 145}, {161, 7.5, 70}, {170, 52.5, 70}, {320, 52.5, 145},
    };
    // The pages have time 0 and still make their points readable through Igp; age matters only
    // when a delay is computed.
    for (int page = 1; page <= 26; ++page) {
        StBdsWaIonoPage_t p{};
        p.uiPage = static_cast<uint32_t>(page);
        bds->InputIonoGrid(p);
    }
    for (const auto& p : pos) {
        ASSERT_NE(bds->Igp(p.n), nullptr);
        EXPECT_DOUBLE_EQ(bds->Igp(p.n)->dLat, p.lat) << p.n;
        EXPECT_DOUBLE_EQ(bds->Igp(p.n)->dLon, p.lon) << p.n;
    }
}

class BdsWaIonoTest : public BdsWaTest {
protected:
    // Fills every IGP with delay(lat, lon) in 0.125 m units and a GIVEI.
    template <typename F>
    void Fill(F delay, int givei = 3, int32_t time = kTb)
    {
        for (int page = 1; page <= 26; ++page) {
            StBdsWaIonoPage_t p{};
            p.uiPage = static_cast<uint32_t>(page);
            p.iTime = time;
            for (int i = 0; i < 13; ++i) {
                // Page 14 with i = 0 gives 161, and page 26 with i = 3 gives 320, the last point.
                const int n = page <= 13 ? 13 * (page - 1) + 1 + i : 160 + 13 * (page - 14) + 1 + i;
                if ((page == 13 || page == 26) && i >= 4) break;
                // Points run north within a column, ten to a column, then move 5 degrees east. For
                // n = 236, 75 % 10 = 5 gives 32.5 N and 75 / 10 = 7 gives 105 E.
                const double lat = n <= 160 ? 10 + 5 * ((n - 1) % 10) : 7.5 + 5 * ((n - 161) % 10);
                const double lon = n <= 160 ? 70 + 5 * ((n - 1) / 10) : 70 + 5 * ((n - 161) / 10);
                // The cast cuts off fractions, so delay should return whole, non-negative counts
                // or the expected values will be off.
                p.ausDelay[i] = static_cast<uint16_t>(delay(lat, lon));
                p.ausGivei[i] = static_cast<uint16_t>(givei);
            }
            bds->InputIonoGrid(p);
        }
    }
    bool Vertical(double lat, double lon, double* d, double gpsSow = kT)
    {
        // An elevation of 90 degrees keeps the pierce point at the given position and the
        // obliquity factor at 1, so d is the plain interpolated value.
        return bds->IonoDelay(gpsSow, lat * kDeg, lon * kDeg, kPi / 2, 0.0, d);
    }
};

TEST_F(BdsWaIonoTest, BilinearInterpolationOfAPlane)
{
    // a delay linear in latitude and longitude is reproduced exactly
    Fill([](double lat, double lon) { return 8 * lat + 2 * (lon - 70); });
    const struct { double lat, lon; } pts[] = {{30.3, 116.2}, {12.6, 75.1}, {54.9, 144.9}, {40.0, 100.0}};
    for (const auto& p : pts) {
        double d = 0;
        ASSERT_TRUE(Vertical(p.lat, p.lon, &d)) << p.lat << " " << p.lon;
        EXPECT_NEAR(d, (8 * p.lat + 2 * (p.lon - 70)) * 0.125, 1e-9) << p.lat << " " << p.lon;
    }
    // a slant path gets the obliquity factor
    double d = 0;
    ASSERT_TRUE(bds->IonoDelay(kT, 25.0 * kDeg, 116.0 * kDeg, 40 * kDeg, 0.0, &d));
    StBdsWaCorrection_t c;
    const StSatPos_t s = Sat(0, 0, 0, 40, 0);
    ASSERT_TRUE(bds->ApplyToRange(GPSTime(2353, kT), kTb, 25.0 * kDeg, 116.0 * kDeg, rcv, 170, s, &c));
    // No clock or orbit item was stored for satellite 170, so the ionospheric flag stands alone.
    EXPECT_EQ(c.usFlags, BDSWA_IONO);
    EXPECT_NEAR(c.dIono, d, 1e-5);  // the entry's elevation is a float
    const double x = 0.9479796585007265 * std::cos(40 * kDeg);
    // The vertical delay at the receiver is 292 counts or 36.5 m, and the factor at 40 degrees is
    // about 1.45, so the bound is near 47.8 m. The 0.9 leaves room because a slant path crosses
    // the layer away from the receiver.
    EXPECT_GT(d, (8 * 25.0 + 2 * 46.0) * 0.125 / std::sqrt(1 - x * x) * 0.9);
}

TEST_F(BdsWaIonoTest, GridEdges)
{
    Fill([](double, double) { return 40; });
    // The upper limits 55 N and 145 E are themselves outside. At 72 E there is no delay either,
    // although the point lies between the grid columns at 70 and 75 E.
    const struct { double lat, lon; bool ok; } cases[] = {
        {56.0, 100.0, false}, {9.0, 100.0, false}, {30.0, 72.0, false}, {7.0, 100.0, false}, {30.0, 146.0, false},
        {10.01, 100.0, true}, {30.0, 75.01, true},  {54.9, 100.0, true}, {55.0, 100.0, false}, {30.0, 145.0, false},
        {30.0, 144.9, true},
    };
    for (const auto& c : cases) {
        double d = 0;
        EXPECT_EQ(Vertical(c.lat, c.lon, &d), c.ok) << c.lat << " " << c.lon;
        if (c.ok) {
            EXPECT_NEAR(d, 5.0, 1e-12);
        }
    }
}

TEST_F(BdsWaIonoTest, RowZeroServesAsCornerOfACellFurtherIn)
{
    // only rows 0 and 2 (7.5 and 12.5 N) around 100-105 E are usable
    Fill([](double, double) { return 16; }, 14);  // every IGP unusable (GIVEI 14)
    StBdsWaIonoPage_t p{};
    p.iTime = kTb;
    // IGPs 161.. (row 0 and 2 at 70 E + 5 k): lat 7.5 + 5 m, page 14 + (n - 161) / 13
    for (int n : {161 + 60, 161 + 61, 161 + 70, 161 + 71}) {  // (7.5,100) (12.5,100) (7.5,105) (12.5,105)
        StBdsWaIonoPage_t q{};
        q.uiPage = static_cast<uint32_t>(14 + (n - 161) / 13);
        q.iTime = kTb;
        for (int i = 0; i < 13; ++i) {
            const int m = 160 + 13 * (static_cast<int>(q.uiPage) - 14) + 1 + i;
            // A page replaces all 13 of its points. IGPs 221 and 222 share page 18, and 231 and
            // 232 share page 19, so each page is sent twice and must carry both wanted points each
            // time, or the second sending would undo the first.
            const bool want = m == 221 || m == 222 || m == 231 || m == 232;
            q.ausDelay[i] = want ? 24 : 16;
            q.ausGivei[i] = want ? 3 : 14;
        }
        bds->InputIonoGrid(q);
    }
    (void)p;
    double d = 0;
    ASSERT_TRUE(Vertical(10.5, 101.0, &d));  // row 1: the cell from row 0 to row 2 is used
    // 24 counts are 3.0 m. Any weight on the unusable points, which hold 16 counts, would pull the
    // result towards 2.0 m.
    EXPECT_NEAR(d, 3.0, 1e-12);
    EXPECT_FALSE(Vertical(9.0, 101.0, &d));  // row 0 itself: no delay
}

TEST_F(BdsWaIonoTest, UsabilityOfIgps)
{
    Fill([](double, double) { return 40; }, 3, kTb);
    double d = 0;
    // age is GPS seconds of week minus the IGP's time
    EXPECT_TRUE(Vertical(30.0, 100.0, &d, kTb + 1799));
    EXPECT_FALSE(Vertical(30.0, 100.0, &d, kTb + 1800));
    Fill([](double, double) { return 40; }, 13);
    EXPECT_TRUE(Vertical(30.0, 100.0, &d));
    Fill([](double, double) { return 40; }, 14);
    EXPECT_FALSE(Vertical(30.0, 100.0, &d));
}

TEST_F(BdsWaIonoTest, ThreeCornersInsideTheirTriangle)
{
    // 2 m everywhere but 6 m at (30 N, 105 E), the SE corner of the
    // 30-32.5 N x 100-105 E cell, whose NE corner (32.5 N, 105 E) is unusable
    Fill([](double lat, double lon) { return lat == 30.0 && lon == 105.0 ? 48 : 16; });
    // This is IGP 236 on page 19. The raised point at 30 N, 105 E is IGP 75 on page 6, so sending
    // page 19 again leaves it alone.
    const int n = 161 + 10 * 7 + 5;  // column 7 (105 E), 32.5 N
    StBdsWaIonoPage_t q{};
    q.uiPage = static_cast<uint32_t>(14 + (n - 161) / 13);
    q.iTime = kTb;
    for (int i = 0; i < 13; ++i) {
        const int m = 160 + 13 * (static_cast<int>(q.uiPage) - 14) + 1 + i;
        q.ausDelay[i] = 16;
        q.ausGivei[i] = m == n ? 15 : 3;
    }
    bds->InputIonoGrid(q);
    double d = 0;
    ASSERT_TRUE(Vertical(30.5, 101.0, &d));  // x = y = 0.2 from the SW vertex
    // The weights are 1 - 0.2 - 0.2 = 0.6 for SW and 0.2 each for SE and NW: 22.4 counts, or 2.8
    // m.
    EXPECT_NEAR(d, (0.6 * 16 + 0.2 * 48 + 0.2 * 16) * 0.125, 1e-9);
    // Here x = y = 0.8, and their sum of 1.6 is above 1, so the three corners do not enclose the
    // point. The result of exactly 2 m shows that the raised corner has no part in it.
    ASSERT_TRUE(Vertical(32.0, 104.0, &d));  // outside the triangle: the 5 x 10 degree cell without 105 E
    EXPECT_NEAR(d, 2.0, 1e-12);
}

}  // namespace
