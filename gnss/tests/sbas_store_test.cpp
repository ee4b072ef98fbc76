/*
 * Feeds hand-built SBAS messages to a correction store and checks the records, the GEO choice, the
 * satellite corrections and the ionospheric delays that come out. The fixture helpers fill the
 * message structures and pass them to SbasInputMessage. The tests then read the store's banks
 * directly or call the query functions. Order matters: a PRN mask must precede the fast and
 * long-term corrections that refer to its slots, and an ionospheric grid needs earlier corrections
 * from its GEO. A delay also needs a GEO chosen by SbasUpdateTime. Each test starts with an empty
 * store, and loops that need independent cases replace it themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "gnss/sbas/sbas_correction.h"
#include "gnss/sbas/sbas_tables.h"

namespace {

// Must not be 0, because the tests read a record whose stTime has week 0 as one that was never
// filled.
constexpr int kWeek = 2353;
// Far enough from both ends of the week (604800 s) that the offsets used here, from -200 s to
// about +1200 s, stay in kWeek. Header and At write kWeek unconditionally, so a time beyond the
// week's end would not roll over.
constexpr double kT0 = 500000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The message starts zeroed, so a helper sets just the fields it needs. The PRN goes in word 0 of
// the record and the other fields are filled in through the union member that fits the message
// type.
StSbasMessage_t Header(uint32_t prn, double sec)
{
    StSbasMessage_t m{};
    m.unRecord.auiWord[0] = prn;
    m.usWeek = kWeek;
    // Rounds instead of truncating, since a decimal second times 1000 may land just below the
    // whole millisecond.
    m.uiMsOfWeek = static_cast<uint32_t>(std::lround(sec * 1000.0));
    return m;
}

GPSTime At(double sec) { return GPSTime(kWeek, sec); }

// Holds one store and the helpers that send messages to it. Tests may assign a new store in
// mid-test, which ends the life of any reference taken into the old one.
class SbasStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SbasCorrectionStore> store = std::make_unique<SbasCorrectionStore>();

    void Mask(uint32_t prn, uint32_t iodp, std::initializer_list<int> sats, double sec)
    {
        StSbasMessage_t m = Header(prn, sec);
        // Satellite s is bit s-1, counted from the most significant bit of byte 0. Satellite 40
        // gives byte 39 / 8 = 4 and shift 39 % 8 = 7, so 0x01 in the fifth byte.
        for (int s : sats) m.unRecord.stMask.aucMask[(s - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((s - 1) % 8));
        m.unRecord.stMask.uiIodp = iodp;
        SbasInputMessage(store.get(), &m, 1);
    }
    // Fast corrections of type 2 (slots 1-13); fc in 0.125 m.
    void Fast(uint32_t prn, uint32_t iodp, uint32_t iodf, std::vector<int> fc, std::vector<int> udrei, double sec,
              int type = 2)
    {
        StSbasMessage_t m = Header(prn, sec);
        StSbasFastCorrMsg_t& f = m.unRecord.stFast;
        f.uiIodp = iodp;
        f.uiIodf = iodf;
        for (size_t i = 0; i < 13; ++i) {
            f.aiFc[i] = i < fc.size() ? fc[i] : 0;
            f.auiUdrei[i] = i < udrei.size() ? static_cast<uint32_t>(udrei[i]) : 15u;
        }
        SbasInputMessage(store.get(), &m, type);
    }
    // One long-term half with velocity code 1 (second half empty).
    void LongTerm(uint32_t prn, uint32_t iodp, uint32_t maskNo, uint32_t iode, int dx, int dy, int dz, int daf0,
                  double sec, int vdx = 0, int daf1 = 0, uint32_t t0 = 0, uint32_t vc = 1)
    {
        StSbasMessage_t m = Header(prn, sec);
        StSbasLongTermHalf_t& h = m.unRecord.stLongTerm.astHalf[0];
        h.uiVelocityCode = vc;
        h.uiMaskNo = maskNo;
        h.uiIode = iode;
        h.iDx = dx;
        h.iDy = dy;
        h.iDz = dz;
        h.iDaf0 = daf0;
        h.iDxdot = vdx;
        h.iDaf1 = daf1;
        h.uiT0 = t0;
        h.uiIodp = iodp;
        // The empty half still carries the same IODP, so the two halves agree on the mask they
        // refer to.
        m.unRecord.stLongTerm.astHalf[1].uiIodp = iodp;
        SbasInputMessage(store.get(), &m, 25);
    }
    // A GEO with satellites 1-13 in its mask, all with fast and long-term corrections.
    void Geo(uint32_t prn, double sec, int udrei = 5)
    {
        Mask(prn, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, sec);
        Fast(prn, 0, 1, std::vector<int>(13, 8), std::vector<int>(13, udrei), sec);
        for (int slot = 1; slot <= 13; ++slot) LongTerm(prn, 0, slot, 40 + slot, 8, -8, 16, 0, sec, 0, 0, 0, 0);
    }
    // Takes the satellite number, not the mask slot; records are stored at satellite number minus
    // 1.
    const StSbasFastRecord_t& FastRec(int bank, int sat) { return store->astBank[bank].astFast[sat - 1]; }
};

// ---------------- message intake ----------------

TEST_F(SbasStoreTest, OnlyGeoPrnsAreTaken)
{
    const struct { uint32_t prn; bool taken; } cases[] = {
        {119, false}, {120, true}, {141, true}, {142, false}, {143, false},
        {182, false}, {183, true}, {187, true}, {188, false}, {0, false},
    };
    for (const auto& c : cases) {
        // Without a new store the bank taken by an earlier PRN would still be occupied and would
        // hide a refusal.
        store = std::make_unique<SbasCorrectionStore>();
        Mask(c.prn, 0, {1, 2}, kT0);
        EXPECT_EQ(store->astBank[1].usGeoPrn, c.taken ? c.prn : 0u) << c.prn;
        EXPECT_EQ(store->astBank[0].usGeoPrn, 0) << c.prn;
    }
    SbasInputMessage(store.get(), nullptr, 1);  // ignored
    SbasInputMessage(nullptr, nullptr, 1);
}

TEST_F(SbasStoreTest, PrnMaskFillsSlotsInOrderAndKeepsThePrevious)
{
    Mask(135, 1, {3, 7, 40, 122}, kT0);
    // The reference stays valid through the test because later messages change the bank in place.
    const StSbasBank_t& b = store->astBank[1];
    EXPECT_EQ(b.iServiceCode, 0);
    EXPECT_EQ(b.astMask[0].ucIodp, 1);
    EXPECT_EQ(b.astMask[0].aucSat[0], 3);
    EXPECT_EQ(b.astMask[0].aucSat[1], 7);
    EXPECT_EQ(b.astMask[0].aucSat[2], 40);
    EXPECT_EQ(b.astMask[0].aucSat[3], 122);
    EXPECT_EQ(b.astMask[0].aucSat[4], 0);

    // A repeat is recognised by its IODP alone. Neither the satellite list nor the mask time
    // changes, even though the content differs.
    Mask(135, 1, {9}, kT0 + 10);  // same IODP: nothing changes
    EXPECT_EQ(b.astMask[0].aucSat[0], 3);
    EXPECT_EQ(b.astMask[0].stTime, At(kT0));

    // A new IODP moves the current mask to index 1 and puts the new one at index 0. Corrections
    // still sent under the old IODP can then be placed.
    Mask(135, 2, {9}, kT0 + 20);
    EXPECT_EQ(b.astMask[0].ucIodp, 2);
    EXPECT_EQ(b.astMask[0].aucSat[0], 9);
    EXPECT_EQ(b.astMask[1].ucIodp, 1);
    EXPECT_EQ(b.astMask[1].aucSat[0], 3);
}

TEST_F(SbasStoreTest, MaskWithMoreThan51SatellitesKeepsTheFirst51)
{
    StSbasMessage_t m = Header(131, kT0);
    // Sets every bit, so there are more satellites than the 51 slots. Intake has to stop at the
    // last slot instead of writing past aucSat.
    std::memset(m.unRecord.stMask.aucMask, 0xff, sizeof(m.unRecord.stMask.aucMask));
    SbasInputMessage(store.get(), &m, 1);
    const StSbasMask_t& mask = store->astBank[1].astMask[0];
    for (int i = 0; i < SBAS_MASK_SLOTS; ++i) EXPECT_EQ(mask.aucSat[i], i + 1);
}

TEST_F(SbasStoreTest, GeoServiceCodes)
{
    // The list mixes PRNs with a specific code, PRNs inside the GEO range that give 0 (121, 130)
    // and PRNs outside it (1, 142, 188), which give 6.
    const struct { int prn, code; } cases[] = {
        {133, 0}, {135, 0}, {138, 0}, {120, 1}, {126, 1}, {136, 1}, {127, 2}, {139, 2}, {129, 3}, {137, 3},
        {125, 4}, {140, 4}, {141, 4}, {183, 5}, {187, 5}, {121, 0}, {130, 0}, {142, 6}, {188, 6}, {1, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(SbasGeoServiceCode(c.prn), c.code) << c.prn;
}

// Walks one store through refusals and then a take-over. A bank is given up when it has few fresh
// corrections and its mask is more than 360 s old; either condition alone is not enough.
TEST_F(SbasStoreTest, BanksGoToTheFirstTwoGeosAndATakeOverNeedsAnIdleOldBank)
{
    // The first GEO takes bank 1 and the second takes bank 0; the numbers below depend on that
    // order.
    Geo(131, kT0);
    Geo(133, kT0);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 131);
    EXPECT_EQ(store->astBank[0].usGeoPrn, 133);

    // Third GEO while both banks have 13 fresh corrections: refused.
    Mask(138, 0, {1}, kT0 + 100);
    // A fast correction from a refused GEO must not claim a bank either.
    Fast(138, 0, 0, {8}, {1}, kT0 + 100);
    EXPECT_EQ(store->astBank[0].usGeoPrn, 133);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 131);
    // Corrections stale, but the masks only 300 s older: still refused.
    Mask(138, 0, {1}, kT0 + 300);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 131);

    // Masks more than 360 s older and no fresh corrections: the mask takes
    // over a bank (the second on equal counts) and the choice is cleared.
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 10)));
    EXPECT_EQ(store->iBankInUse, 0);
    Mask(138, 0, {1}, kT0 + 500);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 138);
    EXPECT_EQ(store->astBank[0].usGeoPrn, 133);
    // The choice is cleared even though bank 0 was in use and bank 1 was taken, so a caller needs
    // another SbasUpdateTime before it has a GEO again.
    EXPECT_EQ(store->iBankInUse, -1);
    EXPECT_EQ(store->astBank[1].astMask[0].aucSat[0], 1);
    // Satellite 2 had a record from PRN 131. Week 0 shows that the take-over wiped the bank, so
    // the new GEO does not inherit corrections of the old one.
    EXPECT_EQ((store->astBank[1].astFast[1].stTime).usWeek, 0);
}

// ---------------- fast corrections ----------------

struct FastCase {
    const char* name;
    int prc0, udrei0;   // first message (0.125 m units)
    double dt;          // second message after
    int prc1, udrei1;
    double expPrc;      // metres, kept in the record
    double expTimeOffset;  // record time - first time
    int expIodf;        // first IODF 1, second 2
    int expUdrei;
    double expRrc;
};

// The raw values are in 0.125 m, so 8 is 1.0 m and 24 is 3.0 m. The jump row keeps value, time and
// IODF of the first message but still expects the new rate, 2.0 / 6. After UDREI 15 there is no
// earlier value to compare with, so 40 (5.0 m) is taken after 6 s with a rate of 0.
TEST_F(SbasStoreTest, FastCorrectionUpdateRules)
{
    const FastCase cases[] = {
        {"small step taken", 8, 5, 6, 12, 5, 1.5, 6, 2, 5, 0.5 / 6},
        {"2 m jump within 18 s kept out, IODF stays with it", 8, 5, 6, 24, 5, 1.0, 0, 1, 5, 2.0 / 6},
        {"2 m jump after 20 s taken", 8, 5, 20, 24, 5, 3.0, 20, 2, 5, 2.0 / 20},
        {"same time: no rate", 8, 5, 0, 9, 5, 1.125, 0, 2, 5, 0.0},
        {"Not Monitored withdraws the correction", 8, 5, 6, 8, 14, 0.0, 6, 2, 14, 0.0},
        {"Do Not Use withdraws the correction", 8, 5, 6, 8, 15, 0.0, 6, 2, 15, 0.0},
        {"after Do Not Use a new value is taken whole", 8, 15, 6, 40, 3, 5.0, 6, 2, 3, 0.0},
    };
    for (const FastCase& c : cases) {
        store = std::make_unique<SbasCorrectionStore>();
        Mask(131, 0, {5}, kT0);
        Fast(131, 0, 1, {c.prc0}, {c.udrei0}, kT0);
        // For dt = 0 both messages have the same time, and the rate must come out as 0 instead of
        // a division by zero.
        Fast(131, 0, 2, {c.prc1}, {c.udrei1}, kT0 + c.dt);
        const StSbasFastRecord_t& r = FastRec(1, 5);
        EXPECT_DOUBLE_EQ(r.dPrc, c.expPrc) << c.name;
        EXPECT_DOUBLE_EQ(r.stTime - At(kT0), c.expTimeOffset) << c.name;
        EXPECT_EQ(r.ucIodf, c.expIodf) << c.name;
        EXPECT_EQ(r.ucUdrei, c.expUdrei) << c.name;
        EXPECT_NEAR(r.dRrc, c.expRrc, 1e-12) << c.name;
    }
}

TEST_F(SbasStoreTest, DoNotUseStopsTheSatelliteCorrection)
{
    for (int udrei : {14, 15}) {
        store = std::make_unique<SbasCorrectionStore>();
        Geo(131, kT0);
        ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
        StSatCorrection_t c;
        ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 1), nullptr, 3, 0.5, 0.5, &c));
        // Geo gives satellite 3 the IODE 40 + 3 = 43.
        EXPECT_EQ(SbasGetIode(store.get(), At(kT0 + 1), 3), 43u);

        std::vector<int> u(13, 5);
        // Index 2 is mask slot 3, which is satellite 3 in the mask that Geo sends.
        u[2] = udrei;
        Fast(131, 0, 2, std::vector<int>(13, 8), u, kT0 + 2);
        // The long-term correction is still fresh, yet the UDREI withdraws the whole satellite.
        // The index is still reported in the result, and SbasGetIode answers 0xffff for no usable
        // correction.
        EXPECT_FALSE(SbasGetSatCorrection(store.get(), At(kT0 + 3), nullptr, 3, 0.5, 0.5, &c)) << udrei;
        EXPECT_EQ(c.usFlags, 0);
        EXPECT_EQ(c.uiUdrei, static_cast<uint32_t>(udrei));
        EXPECT_EQ(SbasGetIode(store.get(), At(kT0 + 3), 3), 0xffffu);
        // the neighbours keep theirs
        EXPECT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 3), nullptr, 4, 0.5, 0.5, &c));
    }
}

TEST_F(SbasStoreTest, FastCorrectionsNeedAMatchingMask)
{
    Mask(131, 1, {5, 6}, kT0);
    // With no mask of that IODP the slots cannot be mapped to satellites, so the message is
    // dropped and leaves no flag behind.
    Fast(131, 2, 0, {8, 8}, {5, 5}, kT0 + 1);  // IODP 2: neither mask
    EXPECT_EQ((FastRec(1, 5).stTime).usWeek, 0);
    EXPECT_EQ(store->astBank[1].uiFlags, 0u);

    Mask(131, 2, {7, 8}, kT0 + 2);  // new current; IODP 1 is now the previous mask
    // Slots 1 and 2 must resolve through the previous mask to satellites 5 and 6. Using the
    // current mask would put the corrections on satellites 7 and 8.
    Fast(131, 1, 0, {8, 16}, {5, 5}, kT0 + 3);
    EXPECT_DOUBLE_EQ(FastRec(1, 5).dPrc, 1.0);
    EXPECT_DOUBLE_EQ(FastRec(1, 6).dPrc, 2.0);
    EXPECT_EQ((FastRec(1, 7).stTime).usWeek, 0);
}

// SBAS_BANK_FAST is raised when the message finds a satellite for each of its 13 slots. With two
// satellites in the mask, intake stops at slot 3: slots 1 and 2 are stored but the flag stays
// clear.
TEST_F(SbasStoreTest, AnEmptySlotEndsTheMessageWithoutRaisingTheFlag)
{
    Mask(131, 0, {1, 2}, kT0);
    Fast(131, 0, 0, {8, 8, 8}, {5, 5, 5}, kT0);
    EXPECT_NE((FastRec(1, 2).stTime).usWeek, 0);
    EXPECT_EQ(store->astBank[1].uiFlags & SBAS_BANK_FAST, 0u);

    Mask(131, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, kT0 + 1);
    Fast(131, 1, 0, std::vector<int>(13, 8), std::vector<int>(13, 5), kT0 + 1);
    EXPECT_NE(store->astBank[1].uiFlags & SBAS_BANK_FAST, 0u);
    // type 3 starts at slot 14
    Fast(131, 1, 0, {24}, {5}, kT0 + 2, 3);
    EXPECT_DOUBLE_EQ(FastRec(1, 14).dPrc, 3.0);
}

// ---------------- long-term corrections ----------------

TEST_F(SbasStoreTest, LongTermHalvesWithAndWithoutVelocity)
{
    Mask(131, 0, {2, 9, 17, 31}, kT0);
    StSbasMessage_t m = Header(131, kT0 + 1);
    StSbasLongTermHalf_t& h0 = m.unRecord.stLongTerm.astHalf[0];
    // Velocity code 0: the half carries two satellites, slot 1 with IODE 11 and slot 3 with IODE
    // 33, each with position and clock offsets but no rates.
    h0 = StSbasLongTermHalf_t{0, 1, 11, 8, -16, 24, 1 << 10, 3, 33, -8, 0, 8, -(1 << 9), 0, 0, 0};
    StSbasLongTermHalf_t& h1 = m.unRecord.stLongTerm.astHalf[1];
    // Velocity code 1: one satellite, and the places that held the second satellite's position now
    // hold its velocity. The 1 << 11 here is a rate of 1 m/s, while the -8 at the same place above
    // is an offset of -1 m.
    h1 = StSbasLongTermHalf_t{1, 2, 22, 4, 0, 0, 0, 0, 0, 1 << 11, 0, 0, 1 << 9, 100, 0, 0};
    SbasInputMessage(store.get(), &m, 25);

    const StSbasLongTermRecord_t& a = store->astBank[1].astLong[2 - 1];
    EXPECT_EQ(a.usIode, 11);
    EXPECT_DOUBLE_EQ(a.dDx, 1.0);
    EXPECT_DOUBLE_EQ(a.dDy, -2.0);
    EXPECT_DOUBLE_EQ(a.dDz, 3.0);
    EXPECT_DOUBLE_EQ(a.dDaf0, std::ldexp(1.0, -21));
    EXPECT_EQ(a.ucVelocity, 0);
    // the second satellite of a half without velocity
    const StSbasLongTermRecord_t& b = store->astBank[1].astLong[17 - 1];
    EXPECT_EQ(b.usIode, 33);
    EXPECT_DOUBLE_EQ(b.dDx, -1.0);
    EXPECT_DOUBLE_EQ(b.dDz, 1.0);
    EXPECT_DOUBLE_EQ(b.dDaf0, -std::ldexp(1.0, -22));
    const StSbasLongTermRecord_t& c = store->astBank[1].astLong[9 - 1];
    EXPECT_EQ(c.usIode, 22);
    EXPECT_EQ(c.ucVelocity, 1);
    EXPECT_DOUBLE_EQ(c.dDx, 0.5);
    EXPECT_DOUBLE_EQ(c.dDxdot, 1.0);
    EXPECT_DOUBLE_EQ(c.dDaf1, std::ldexp(1.0, -30));
    EXPECT_DOUBLE_EQ(c.dT0, 1600.0);
    EXPECT_NE(store->astBank[1].uiFlags & SBAS_BANK_LONG_TERM, 0u);
}

// IODP 4 differs from 0 only above the two lowest bits, so it must be compared unmasked. Slot 0
// names no satellite, slot 3 is empty in this mask, and 52 and 63 lie beyond the 51 slots.
TEST_F(SbasStoreTest, LongTermRejectsBadIodpAndSlots)
{
    Mask(131, 0, {2, 9}, kT0);
    const struct { uint32_t iodp, maskNo; bool taken; } cases[] = {
        {0, 1, true}, {1, 1, false}, {4, 1, false}, {0, 0, false}, {0, 3, false}, {0, 52, false}, {0, 63, false},
    };
    for (const auto& c : cases) {
        // The first case fills this record, so it is cleared each time; otherwise the later
        // refusals would look like acceptances.
        store->astBank[1].astLong[1] = StSbasLongTermRecord_t{};
        LongTerm(131, c.iodp, c.maskNo, 7, 8, 8, 8, 0, kT0 + 1);
        EXPECT_EQ(store->astBank[1].astLong[1].stTime.usWeek != 0, c.taken) << c.iodp << "/" << c.maskNo;
    }
    // type 24 takes its long-term half but raises no flag
    store = std::make_unique<SbasCorrectionStore>();
    Mask(131, 0, {2, 9}, kT0);
    StSbasMessage_t m = Header(131, kT0 + 1);
    m.unRecord.stMixed.stHalf = StSbasLongTermHalf_t{1, 2, 5, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SbasInputMessage(store.get(), &m, 24);
    // Slot 2 of the mask is satellite 9, stored at index 8.
    EXPECT_EQ(store->astBank[1].astLong[8].usIode, 5);
    EXPECT_EQ(store->astBank[1].uiFlags, 0u);
}

// ---------------- GEO choice ----------------

TEST_F(SbasStoreTest, GeoChoiceHoldsSixSecondsAndFollowsFreshCorrections)
{
    EXPECT_FALSE(SbasUpdateTime(store.get(), At(kT0)));
    EXPECT_EQ(store->iBankInUse, -1);

    Geo(131, kT0);  // bank 1
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    EXPECT_EQ(store->iBankInUse, 1);
    EXPECT_EQ(store->usGeoPrnInUse, 131);

    // A second GEO with more fresh GPS corrections arrives: the first stays for 6 s.
    Mask(133, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, kT0 + 2);
    Fast(133, 0, 0, std::vector<int>(13, 8), std::vector<int>(13, 5), kT0 + 2);
    Fast(133, 0, 0, std::vector<int>(13, 8), std::vector<int>(13, 5), kT0 + 2, 3);
    EXPECT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 6.9)));
    EXPECT_EQ(store->usGeoPrnInUse, 131);
    EXPECT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 7)));
    EXPECT_EQ(store->usGeoPrnInUse, 133);
    EXPECT_EQ(store->iBankInUse, 0);

    // All corrections older than 114 s: no choice, the old one is kept.
    EXPECT_FALSE(SbasUpdateTime(store.get(), At(kT0 + 200)));
    EXPECT_EQ(store->usGeoPrnInUse, 133);
}

// Builds the tracked set with satellite s at bit s-1, so it covers satellites 1 to 64. The 64-bit
// 1 is needed because a plain int shift would fail from bit 31 on.
uint64_t Sats(std::initializer_list<int> sats)
{
    uint64_t m = 0;
    for (int s : sats) m |= uint64_t{1} << (s - 1);
    return m;
}

// The GEO in use is the one that corrects most of the satellites the
// receiver tracks, not most satellites overall; on equal counts the GEO in
// use stays.
TEST_F(SbasStoreTest, GeoChoiceCountsTheTrackedSatellitesAndKeepsItsGeoOnEqualCounts)
{
    Geo(131, kT0);  // bank 1: satellites 1-13
    // Bank 0: satellites 1-3 and 14-26, sixteen in all.
    Mask(133, 0, {1, 2, 3, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, kT0);
    Fast(133, 0, 0, std::vector<int>(13, 8), std::vector<int>(13, 5), kT0);
    Fast(133, 0, 0, std::vector<int>(3, 8), std::vector<int>(3, 5), kT0, 3);

    // The rows run in order on one store, and the tied rows depend on the row before them: the
    // same tracked set keeps 131 the first time and 133 the second. A tracked set of 0 means no
    // filter, not that nothing is tracked.
    const struct {
        const char* name;
        uint64_t tracked;
        int geo;
    } steps[] = {
        {"every satellite counts: 16 against 13", 0, 133},
        {"tracked 1-8: 8 against 3", Sats({1, 2, 3, 4, 5, 6, 7, 8}), 131},
        {"3 against 3: the GEO in use stays", Sats({4, 5, 6, 14, 15, 16}), 131},
        {"tracked 14-17 and 4: 1 against 4", Sats({4, 14, 15, 16, 17}), 133},
        {"3 against 3 again: still the GEO in use", Sats({4, 5, 6, 14, 15, 16}), 133},
    };
    double t = kT0 + 1;
    for (const auto& st : steps) {
        SbasSetTracked(store.get(), st.tracked);
        ASSERT_TRUE(SbasUpdateTime(store.get(), At(t))) << st.name;
        EXPECT_EQ(store->usGeoPrnInUse, st.geo) << st.name;
        // A smaller step would fall in the hold time and return the old choice. The last step is
        // at kT0 + 25, where all corrections are still fresh.
        t += 6;  // the choice is made again every 6 s
    }
}

// A correction received at the epoch's own time is as fresh as can be.
TEST_F(SbasStoreTest, CorrectionsOfTheEpochTimeCountInTheGeoChoice)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0)));
    EXPECT_EQ(store->usGeoPrnInUse, 131);
}

// A bank whose GEO corrects at most five tracked satellites, with an old
// mask, goes to a GEO that sends a new mask, however many other satellites
// it corrects.
TEST_F(SbasStoreTest, ATakeOverCountsTheTrackedSatellites)
{
    Geo(131, kT0);  // bank 1: satellites 1-13
    Mask(133, 0, {20, 21, 22, 23, 24, 25}, kT0);
    Fast(133, 0, 0, std::vector<int>(6, 8), std::vector<int>(6, 5), kT0);  // bank 0
    SbasSetTracked(store.get(), Sats({1, 2, 3, 4, 5, 20, 21, 22, 23, 24, 25}));
    // 5 tracked fresh in bank 1, 6 in bank 0: bank 1 is taken once its mask is old.
    Mask(138, 0, {1}, kT0 + 300);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 131);
    // Refreshes the corrections without re-sending the masks. Bank 1 then has 13 fresh
    // corrections, of which 5 are tracked, and the mask is 401 s old. Counting all 13 would keep
    // the bank; counting the tracked ones gives it up, while bank 0 stays with 6.
    Fast(131, 0, 1, std::vector<int>(13, 8), std::vector<int>(13, 5), kT0 + 400);
    Fast(133, 0, 1, std::vector<int>(6, 8), std::vector<int>(6, 5), kT0 + 400);
    Mask(138, 0, {1}, kT0 + 401);
    EXPECT_EQ(store->astBank[1].usGeoPrn, 138);
    EXPECT_EQ(store->astBank[0].usGeoPrn, 133);
}

// ---------------- per-satellite corrections ----------------

TEST_F(SbasStoreTest, UdreVarianceFollowsTheTableForEveryIndex)
{
    const double table[14] = {0.0520, 0.0924, 0.1444, 0.2830, 0.4678, 0.8315, 1.2992,
                              1.8709, 2.5465, 3.3260, 5.1968, 20.787, 230.9661, 2078.695};
    for (int udrei = 0; udrei <= 13; ++udrei) {
        store = std::make_unique<SbasCorrectionStore>();
        Geo(131, kT0, udrei);
        ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
        StSatCorrection_t c;
        ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 1), nullptr, 1, 0.5, 0.5, &c));
        EXPECT_EQ(c.uiUdrei, static_cast<uint32_t>(udrei));
        EXPECT_NEAR(c.dVariance, 2.0 + table[udrei], 1e-9) << udrei;
    }
}

TEST_F(SbasStoreTest, CorrectionTermsAndAgeLimits)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    StSatCorrection_t c;
    // Read 30 s after the fast correction. A single message gives no rate, so dPrc is still 1.0 m.
    ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 30), nullptr, 2, 0.5, 0.5, &c));
    EXPECT_EQ(c.usSatIndex, 2);
    EXPECT_EQ(c.usFlags, SATCORR_LONG_TERM | SATCORR_FAST);
    EXPECT_DOUBLE_EQ(c.dDx, 1.0);
    EXPECT_DOUBLE_EQ(c.dDy, -1.0);
    EXPECT_DOUBLE_EQ(c.dDz, 2.0);
    EXPECT_DOUBLE_EQ(c.dPrc, 1.0);
    EXPECT_EQ(c.uiIode, 42u);
    EXPECT_EQ(c.uiIodf, 1u);
    EXPECT_TRUE(SbasTestFlag(store.get(), 0));
    EXPECT_FALSE(SbasTestFlag(store.get(), 1));
    SbasClearFlags(store.get());
    EXPECT_FALSE(SbasTestFlag(store.get(), 0));

    // age (time - fast time) table: 120 s is the last second with a correction
    const struct { double age; bool any; bool fast; double var; } ages[] = {
        {0.0, true, true, 2.0 + 0.8315}, {120.0, true, true, 2.0 + 0.8315}, {121.0, false, false, 0.0},
        {-5.0, true, false, 2.5 + 0.8315}, {-121.0, false, false, 0.0},
    };
    for (const auto& a : ages) {
        // The result structure is reused between rows, so the checks also show that a failed call
        // resets its fields: variance 0 and IODF 3.
        const bool any = SbasGetSatCorrection(store.get(), At(kT0 + a.age), nullptr, 2, 0.5, 0.5, &c);
        EXPECT_EQ(any, a.any) << a.age;
        EXPECT_EQ((c.usFlags & SATCORR_FAST) != 0, a.fast) << a.age;
        EXPECT_NEAR(c.dVariance, a.var, 1e-9) << a.age;
        if (!a.any) {
            EXPECT_EQ(c.uiIodf, 3u);
            EXPECT_EQ(SbasGetIode(store.get(), At(kT0 + a.age), 2), 0xffffu);
        }
    }

    // a lowered age limit stops the correction earlier; SbasSetLimit restores 120 s
    store->dFastAgeLimit = 10.0;
    EXPECT_FALSE(SbasGetSatCorrection(store.get(), At(kT0 + 11), nullptr, 2, 0.5, 0.5, &c));
    SbasSetLimit(store.get());
    EXPECT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 11), nullptr, 2, 0.5, 0.5, &c));

    // satellites without records or outside 1-210
    for (int sat : {0, 14, 211, -3}) {
        EXPECT_FALSE(SbasGetSatCorrection(store.get(), At(kT0 + 1), nullptr, sat, 0.5, 0.5, &c)) << sat;
        EXPECT_EQ(c.uiUdrei, 30u);
        EXPECT_EQ(SbasGetIode(store.get(), At(kT0 + 1), sat), 0xffffu);
    }
}

TEST_F(SbasStoreTest, LongTermRatesExtrapolateFromTheTimeOfApplicability)
{
    // t0 = 16 x 100 s of day; the correction is read 60 s later
    const double day = std::floor(kT0 / 86400.0) * 86400.0;
    Mask(131, 0, {4}, day + 1600);
    Fast(131, 0, 0, {0}, {5}, day + 1600);
    LongTerm(131, 0, 1, 9, 8, 0, 0, 0, day + 1600, 1 << 11 /* 1 m/s */, 1 << 9 /* 2^-30 s/s */, 100);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(day + 1601)));
    StSatCorrection_t c;
    ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(day + 1660), nullptr, 4, 0.5, 0.5, &c));
    // The 1 m offset plus 60 s at 1 m/s gives 61 m. The clock drift is turned into metres with the
    // speed of light.
    EXPECT_DOUBLE_EQ(c.dDx, 1.0 + 60.0);
    EXPECT_NEAR(c.dClock, 60.0 * std::ldexp(1.0, -30) * 299792458.0, 1e-12);
    // With velocity the variance grows with the distance from the time of applicability: 60 x 0.25
    // / 1800 adds about 0.0083 to the 2.0, and 0.8315 is the UDRE part.
    EXPECT_NEAR(c.dVariance, 2.0 + 60.0 * 0.25 / 1800.0 + 0.8315, 1e-12);

    // a time of applicability far from now is not extrapolated
    store = std::make_unique<SbasCorrectionStore>();
    Mask(131, 0, {4}, day + 1600);
    Fast(131, 0, 0, {0}, {5}, day + 1600);
    LongTerm(131, 0, 1, 9, 8, 0, 0, 0, day + 1600, 1 << 11, 0, 5000);  // t0 = 80000 s of day
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(day + 1601)));
    ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(day + 1660), nullptr, 4, 0.5, 0.5, &c));
    // The time of applicability is 78340 s away, so just the 1 m offset is used. At 1 m/s the rate
    // would otherwise add kilometres. The growth term stands at 0.25, the value it reaches at 1800
    // s.
    EXPECT_DOUBLE_EQ(c.dDx, 1.0);
    EXPECT_NEAR(c.dVariance, 2.25 + 0.8315, 1e-12);
}

TEST_F(SbasStoreTest, RangeCorrectionProjectsAgainstTheLineOfSight)
{
    StSatCorrection_t c{};
    c.dDx = 3.0;
    c.dDy = 4.0;
    c.dPrc = 0.5;
    c.dClock = -0.25;
    // Receiver and satellite both lie on the x axis, so the line of sight is (1, 0, 0): dDx enters
    // in full with its sign reversed and dDy has no effect. The total is -3.0 + 0.5 - 0.25 = -2.75
    // m.
    const CCoord rcv(6378137.0, 0.0, 0.0);
    const CCoord sat(6378137.0 + 20000e3, 0.0, 0.0);
    EXPECT_EQ(SbasRangeCorrection(store.get(), rcv, sat, &c), 1);
    EXPECT_DOUBLE_EQ(c.dOrbitRange, -3.0);
    EXPECT_DOUBLE_EQ(c.dTotal, -3.0 + 0.5 - 0.25);
}

// ---------------- ionosphere ----------------

// Independent pierce point: intersect the line of sight with a sphere of
// radius Re + 350 km.
void ShellIntersection(double lat, double lon, double el, double az, double* latPp, double* lonPp)
{
    const double re = 6378136.3, h = 350e3;
    const double r[3] = {re * std::cos(lat) * std::cos(lon), re * std::cos(lat) * std::sin(lon), re * std::sin(lat)};
    const double e[3] = {-std::sin(lon), std::cos(lon), 0};
    const double n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = std::cos(el) * std::sin(az) * e[i] + std::cos(el) * std::cos(az) * n[i] + std::sin(el) * u[i];
    const double b = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
    const double cc = re * re - (re + h) * (re + h);
    // Solves |r + s d| = re + h for s. The receiver is inside the shell, so cc is negative, the
    // root is real, and the plus sign selects the crossing in front of the receiver.
    const double s = -b + std::sqrt(b * b - cc);
    const double p[3] = {r[0] + s * d[0], r[1] + s * d[1], r[2] + s * d[2]};
    *latPp = std::asin(p[2] / (re + h));
    *lonPp = std::atan2(p[1], p[0]);
}

TEST(SbasPiercePoint, AgreesWithAShellIntersection)
{
    const struct { double lat, lon, el, az; } cases[] = {
        {35.7, 139.7, 90, 0}, {35.7, 139.7, 30, 45}, {35.7, 139.7, 10, 200}, {-33.9, 151.2, 15, 300},
        {0.0, -179.0, 20, 90}, {60.0, 10.0, 5, 0}, {80.0, 0.0, 20, 0}, {-80.0, 100.0, 20, 180},
    };
    for (const auto& c : cases) {
        double lat, lon, f, latRef, lonRef;
        SbasPiercePoint(c.lat * kDeg, c.lon * kDeg, c.el * kDeg, c.az * kDeg, &lat, &lon, &f);
        ShellIntersection(c.lat * kDeg, c.lon * kDeg, c.el * kDeg, c.az * kDeg, &latRef, &lonRef);
        EXPECT_NEAR(lat, latRef, 1e-7) << c.lat << " " << c.el << " " << c.az;
        // Longitudes are compared modulo a full turn, since the two methods may report the same
        // meridian as values 2 pi apart.
        EXPECT_NEAR(std::remainder(lon - lonRef, 2 * kPi), 0.0, 1e-7) << c.lat << " " << c.el << " " << c.az;
        // The factor is re / (re + h) for the 350 km shell. At 90 degrees elevation x is
        // practically 0 and the obliquity factor is 1.
        const double x = 0.9479796585007265 * std::cos(c.el * kDeg);
        EXPECT_DOUBLE_EQ(f, 1.0 / std::sqrt(1 - x * x));
    }
}

// Adds ionospheric grid messages to the store fixture. The GEO must already have sent corrections,
// so tests call Geo before Grid.
class SbasIonoTest : public SbasStoreTest {
protected:
    // Lists the given IGPs (latitude, longitude) of a band with their
    // delays (0.125 m) in block 0.
    void Grid(uint32_t prn, int band, uint32_t iodi, const std::vector<std::pair<int, int>>& igps,
              const std::vector<int>& givd, const std::vector<int>& givei, double sec)
    {
        StSbasMessage_t m = Header(prn, sec);
        StSbasIgpMaskMsg_t& mask = m.unRecord.stIgpMask;
        mask.uiBand = static_cast<uint32_t>(band);
        mask.uiIodi = iodi;
        // Finds mask bits by scanning the band's positions, so the order of igps does not matter.
        // The delays, however, follow bit order, and callers must list givd and givei that way. A
        // position that is not in the band is silently left out.
        for (int bit = 1; bit <= 201; ++bit) {
            StSbasIgpPos_t p;
            if (!SbasIgpPosition(band, bit, &p)) continue;
            for (const auto& g : igps)
                if (g.first == p.sLat && g.second == p.sLon)
                    mask.aucMask[(bit - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((bit - 1) % 8));
        }
        SbasInputMessage(store.get(), &m, 18);
        Delays(prn, band, 0, iodi, givd, givei, sec);
    }
    // Sends one block of 15 IGPs, counted through the listed ones, so block 1 starts with the
    // sixteenth. Entries not given get GIVEI 15 and are therefore not usable.
    void Delays(uint32_t prn, int band, uint32_t block, uint32_t iodi, const std::vector<int>& givd,
                const std::vector<int>& givei, double sec)
    {
        StSbasMessage_t d = Header(prn, sec);
        StSbasIonoDelayMsg_t& iono = d.unRecord.stIonoDelay;
        iono.uiBand = static_cast<uint32_t>(band);
        iono.uiBlock = block;
        iono.uiIodi = iodi;
        for (size_t i = 0; i < 15; ++i) {
            iono.astIgp[i].uiGivd = i < givd.size() ? static_cast<uint32_t>(givd[i]) : 0;
            iono.astIgp[i].uiGivei = i < givei.size() ? static_cast<uint32_t>(givei[i]) : 15;
        }
        SbasInputMessage(store.get(), &d, 26);
    }
    // Receiver position and az/el whose pierce point is (latPp, lonPp) at
    // elevation 90 degrees: the receiver itself; the obliquity factor is 1.
    bool Vertical(double latDeg, double lonDeg, double sec, double* delay, double* var = nullptr)
    {
        return SbasIonoDelay(store.get(), At(sec), latDeg * kDeg, lonDeg * kDeg, kPi / 2, 0.0, delay, var);
    }
};

// IGPs of band 7 (100E-135E) around (35N, 135E): cell 35-40N x 135-140E
// straddles bands 7 and 8; use band 8 (140E-175E) for the east side.
TEST_F(SbasIonoTest, FourAndThreePointInterpolation)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    // corners of 35-40N x 140-145E, all in band 8: SW 8, SE 16, NE 24, NW 32 (x 0.125 m)
    Grid(131, 8, 2, {{35, 140}, {40, 140}, {35, 145}, {40, 145}}, {}, {}, kT0);
    // band 8 lists meridian 140 first (south to north), then 145
    Delays(131, 8, 0, 2, {8, 32, 16, 24}, {2, 2, 2, 2}, kT0 + 1);
    double d = 0, var = 0;
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 2, &d, &var));
    // The point is 1 degree north and east of the SW corner in a 5 degree cell, hence 0.2. The
    // weights 0.64, 0.16, 0.04 and 0.16 give 13.76 x 0.125 = 1.72 m. They sum to 1, so four equal
    // variances return that same variance.
    const double x = 0.2, y = 0.2;
    const double expect = ((1 - x) * (1 - y) * 8 + x * (1 - y) * 16 + x * y * 24 + (1 - x) * y * 32) * 0.125;
    EXPECT_NEAR(d, expect, 1e-9);
    EXPECT_NEAR(var, SbasGiveVariance(2), 1e-12);

    // NE "Not Monitored": three-point with the SW vertex
    Delays(131, 8, 0, 2, {8, 32, 16, 24}, {2, 2, 2, 15}, kT0 + 3);
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 4, &d));
    // Without NE the plane runs through SW, SE and NW: 0.6 x 8 + 0.2 x 16 + 0.2 x 32 = 14.4, which
    // is 1.8 m.
    EXPECT_NEAR(d, ((1 - x - y) * 8 + x * 16 + y * 32) * 0.125, 1e-9);
    // outside that triangle (x + y > 1) and no larger cell: no delay
    EXPECT_FALSE(Vertical(39.0, 144.0, kT0 + 4, &d));
}

TEST_F(SbasIonoTest, LargerCellWhenTheSmallOneLacksCorners)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    // only a 10 x 10 cell 30-40N x 140-150E is listed
    Grid(131, 8, 0, {{30, 140}, {40, 140}, {30, 150}, {40, 150}}, {}, {}, kT0);
    // In bit order the first two IGPs are on meridian 140 with 10 m and the last two on 150 with 5
    // m. At 142.5E x is 2.5 / 10, giving 8.75 m.
    Delays(131, 8, 0, 0, {80, 80, 40, 40}, {1, 1, 1, 1}, kT0 + 1);
    double d = 0;
    ASSERT_TRUE(Vertical(32.5, 142.5, kT0 + 2, &d));
    EXPECT_NEAR(d, (0.75 * 10 + 0.25 * 5), 1e-9);  // x = 0.25 towards the 5 m side
}

TEST_F(SbasIonoTest, UsabilityRules)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    Grid(131, 8, 1, {{35, 140}, {40, 140}, {35, 145}, {40, 145}}, {16, 16, 16, 16}, {3, 3, 3, 3}, kT0);
    double d = 0;
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 10, &d));
    EXPECT_NEAR(d, 2.0, 1e-12);
    EXPECT_TRUE(Vertical(36.0, 141.0, kT0 + 1199, &d));
    // The age limit is exclusive: 1199 s still gives a delay and 1200 s does not.
    EXPECT_FALSE(Vertical(36.0, 141.0, kT0 + 1200, &d)) << "IGPs 1200 s old";

    // delays of another IODI, bands above 10 and blocks above 13 are ignored
    Delays(131, 8, 0, 2, {80, 80, 80, 80}, {3, 3, 3, 3}, kT0 + 20);
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 21, &d));
    EXPECT_NEAR(d, 2.0, 1e-12);
    Delays(131, 11, 0, 1, {80, 80, 80, 80}, {3, 3, 3, 3}, kT0 + 20);
    Delays(131, 8, 14, 1, {80, 80, 80, 80}, {3, 3, 3, 3}, kT0 + 20);
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 21, &d));
    EXPECT_NEAR(d, 2.0, 1e-12);

    // an IGP mask of a band above 10 changes nothing
    StSbasMessage_t bad = Header(131, kT0 + 25);
    bad.unRecord.stIgpMask.uiBand = 11;
    bad.unRecord.stIgpMask.uiIodi = 3;
    std::memset(bad.unRecord.stIgpMask.aucMask, 0xff, sizeof(bad.unRecord.stIgpMask.aucMask));
    SbasInputMessage(store.get(), &bad, 18);
    ASSERT_TRUE(Vertical(36.0, 141.0, kT0 + 26, &d));
    EXPECT_NEAR(d, 2.0, 1e-12);

    // a new mask of another IODI makes the old listing unusable until it is re-sent
    StSbasMessage_t m = Header(131, kT0 + 30);
    m.unRecord.stIgpMask.uiBand = 7;
    m.unRecord.stIgpMask.uiIodi = 2;
    SbasInputMessage(store.get(), &m, 18);
    // The new mask is for band 7, yet band 8 stops working too: the IODI applies to the GEO's
    // whole grid, not to a single band.
    EXPECT_FALSE(Vertical(36.0, 141.0, kT0 + 31, &d));

    // no delay without a GEO in use, nor from another GEO's grid
    store = std::make_unique<SbasCorrectionStore>();
    // At kT0 + 1 the corrections of 131 are 201 s old and no longer fresh, so 133 is chosen while
    // the only grid belongs to 131.
    Geo(131, kT0 - 200);
    Geo(133, kT0);
    Grid(131, 8, 1, {{35, 140}, {40, 140}, {35, 145}, {40, 145}}, {16, 16, 16, 16}, {3, 3, 3, 3}, kT0);
    EXPECT_FALSE(Vertical(36.0, 141.0, kT0 + 10, &d));
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    ASSERT_EQ(store->usGeoPrnInUse, 133);
    EXPECT_FALSE(Vertical(36.0, 141.0, kT0 + 10, &d));
}

// No Geo call here on purpose: with no corrections from PRN 131, its grid must not occupy either
// ionosphere entry.
TEST_F(SbasIonoTest, MaskBeforeAnyCorrectionOfItsGeoIsDropped)
{
    Grid(131, 8, 1, {{35, 140}, {40, 140}, {35, 145}, {40, 145}}, {16, 16, 16, 16}, {3, 3, 3, 3}, kT0);
    EXPECT_EQ(store->astIono[0].usGeoPrn, 0);
    EXPECT_EQ(store->astIono[1].usGeoPrn, 0);
}

TEST_F(SbasIonoTest, SlantDelayAndSatCorrectionFlag)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    // a uniform 4 m vertical delay over 30-45N x 135-150E
    std::vector<std::pair<int, int>> igps;
    for (int lon = 140; lon <= 150; lon += 5)
        for (int lat = 30; lat <= 45; lat += 5) igps.push_back({lat, lon});
    Grid(131, 8, 0, igps, std::vector<int>(12, 32), std::vector<int>(12, 4), kT0);
    const double rcv[2] = {36.0 * kDeg, 142.0 * kDeg};
    StSatCorrection_t c;
    // Passing a receiver position turns on the ionospheric part. Satellite 60 is in no mask, so
    // the call succeeds on the delay alone.
    ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 2), rcv, 60, 40 * kDeg, 30 * kDeg, &c));
    EXPECT_EQ(c.usFlags, SATCORR_IONO);  // satellite 60 has no orbit or clock correction
    const double x = 0.9479796585007265 * std::cos(40 * kDeg);
    // The grid is uniform, so interpolation gives 4 m wherever the pierce point falls in it, and
    // the check isolates the obliquity factor.
    EXPECT_NEAR(c.dIono, 4.0 / std::sqrt(1 - x * x), 1e-9);
    // fast correction 121 s old: only the ionospheric delay remains
    ASSERT_TRUE(SbasGetSatCorrection(store.get(), At(kT0 + 121), rcv, 2, 40 * kDeg, 30 * kDeg, &c));
    EXPECT_EQ(c.usFlags, SATCORR_IONO);
    // The same query without a receiver position has nothing left to offer and fails.
    EXPECT_FALSE(SbasGetSatCorrection(store.get(), At(kT0 + 121), nullptr, 2, 40 * kDeg, 30 * kDeg, &c));
}

TEST_F(SbasIonoTest, HighLatitudeAndPolarInterpolation)
{
    Geo(131, kT0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), At(kT0 + 1)));
    // band 9: 75N ring every 10 degrees and 85N every 30 degrees, all at 2 m
    StSbasMessage_t m = Header(131, kT0);
    m.unRecord.stIgpMask.uiBand = 9;
    std::memset(m.unRecord.stIgpMask.aucMask, 0, sizeof(m.unRecord.stIgpMask.aucMask));
    for (int bit = 145; bit <= 192; ++bit)
        m.unRecord.stIgpMask.aucMask[(bit - 1) / 8] |= static_cast<uint8_t>(0x80u >> ((bit - 1) % 8));
    SbasInputMessage(store.get(), &m, 18);
    // 48 listed IGPs need four blocks: three full ones and three entries in the last. The rest of
    // that block has no IGP behind it.
    for (uint32_t block = 0; block < 4; ++block) Delays(131, 9, block, 0, std::vector<int>(15, 16), std::vector<int>(15, 5), kT0);
    double d = 0;
    // All delays are 2 m, so any weights that sum to 1 pass. The test is about finding usable
    // corners between the 75N and 85N rings and around the pole.
    EXPECT_TRUE(Vertical(80.0, 12.0, kT0 + 2, &d));
    EXPECT_NEAR(d, 2.0, 1e-9);
    // polar: needs the 85N IGPs at 90 degree spacing from 180W, all present in band 9
    EXPECT_TRUE(Vertical(87.0, -100.0, kT0 + 2, &d));
    EXPECT_NEAR(d, 2.0, 1e-9);
    // The grid has northern IGPs only, so the south polar region must give no delay and not borrow
    // from the north.
    EXPECT_FALSE(Vertical(-87.0, 0.0, kT0 + 2, &d));
}

}  // namespace
