/*
 * Checks a store of per-satellite range corrections that is driven through free functions on a
 * holder struct. Each test builds its own holder, fills it with entries from a small factory and
 * reads it back by satellite index, by kind or as raw bytes. The set has four blocks, one per
 * satellite system, each with its own count and time, and the satellite index alone decides an
 * entry's block and slot. Much of the checking is about what an operation must leave alone.
 */
#include "gnss/corr/DgpsCorrSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Fields not named here start at zero. The fixed dAtmo of 2.0 lets the bias test see whether that
// field was changed along with dPrc.
StDgpsCorr_t Entry(uint16_t sat, double prc, uint32_t flags = DGPS_FLAG_VALID | DGPS_FLAG_GENERATED)
{
    StDgpsCorr_t e{};
    e.usSatIndex = sat;
    e.dPrc = prc;
    e.dAtmo = 2.0;
    e.uiFlags = flags;
    e.usIod = 17;
    return e;
}

// Ties init and destruct to a scope. The destructor body runs before the member h is released, so
// DgpsCorrSetDestruct still gets a live struct. The unique_ptr also rules out copying, which would
// otherwise destruct one struct twice.
struct Holder {
    std::unique_ptr<StDgpsCorrHolder_t> h{new StDgpsCorrHolder_t};
    Holder() { DgpsCorrSetInit(h.get()); }
    ~Holder() { DgpsCorrSetDestruct(h.get()); }
    StDgpsCorrHolder_t* operator->() { return h.get(); }
    StDgpsCorrHolder_t* get() { return h.get(); }
};

}  // namespace

TEST(DgpsCorrSet, InitZeroesSetAndSetsAgeLimit)
{
    Holder h;
    EXPECT_EQ(double(h->dAgeLimit_s), 300.0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(h->ausFreqChoice[k], 0);
        EXPECT_EQ(DgpsCorrSetCount(h.get(), k), 0u);
    }
    EXPECT_EQ(h->stSet.uiUpdated, 0u);
    // Walking the raw bytes covers padding and fields without a check of their own; ASSERT stops
    // at the first non-zero byte.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&h->stSet);
    for (size_t i = 0; i < sizeof(StDgpsCorrSet_t); ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(DgpsCorrSet, SlotsOfSatIndexes)
{
    // The cases sit on both edges of the ranges 1-37, 38-61, 75-110 and 161-223. Offsets follow
    // from 52-byte slots in unbroken blocks: 37 slots end at 37 * 52 = 1924, 24 more at 3172 and
    // 63 more at 6448. Satellite 61 is slot 61 - 38 = 23, at 1924 + 1196 = 3120.
    struct {
        unsigned sat;
        bool has;
        int kind, slot;
        size_t offset;  // byte offset of the slot in the set
    } cases[] = {
        {0, false, 0, 0, 0},       {1, true, DGPS_KIND_GPS, 0, 0},
        {37, true, DGPS_KIND_GPS, 36, 36 * 52},   {38, true, DGPS_KIND_GLO, 0, 1924},
        {61, true, DGPS_KIND_GLO, 23, 1924 + 23 * 52}, {62, false, 0, 0, 0},
        {74, false, 0, 0, 0},      {75, true, DGPS_KIND_GAL, 0, 6448},
        {110, true, DGPS_KIND_GAL, 35, 6448 + 35 * 52}, {111, false, 0, 0, 0},
        {120, false, 0, 0, 0},     {160, false, 0, 0, 0},
        {161, true, DGPS_KIND_BDS, 0, 3172},      {223, true, DGPS_KIND_BDS, 62, 3172 + 62 * 52},
        {224, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int kind = -1, slot = -1;
        EXPECT_EQ(DgpsCorrSlotOf(c.sat, &kind, &slot), c.has) << c.sat;
        Holder h;
        StDgpsCorr_t e = Entry(static_cast<uint16_t>(c.sat), 1.5);
        // The result is 1 with or without a slot, so it does not tell a caller whether the entry
        // was stored.
        EXPECT_EQ(DgpsCorrSetPut(h.get(), &e), 1);
        if (!c.has) {
            // No slot: ignored, nothing counted, both finds give null.
            EXPECT_EQ(h->stSet.uiUpdated, 0u) << c.sat;
            EXPECT_EQ(DgpsCorrSetFind(h.get(), c.sat), nullptr) << c.sat;
            EXPECT_EQ(DgpsCorrSetFindValid(h.get(), c.sat, GPSTime()), nullptr) << c.sat;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(DgpsCorrSetCount(h.get(), k), 0u);
            continue;
        }
        EXPECT_EQ(kind, c.kind) << c.sat;
        EXPECT_EQ(slot, c.slot) << c.sat;
        const StDgpsCorr_t* found = DgpsCorrSetFind(h.get(), c.sat);
        ASSERT_NE(found, nullptr) << c.sat;
        EXPECT_EQ(reinterpret_cast<const char*>(found) - reinterpret_cast<const char*>(&h->stSet),
                  static_cast<ptrdiff_t>(c.offset))
            << c.sat;
        EXPECT_EQ(DgpsCorrSetCount(h.get(), c.kind), 1u);
        EXPECT_EQ(h->stSet.uiUpdated, 1u);
    }
}

TEST(DgpsCorrSet, PutCountsEveryStoreUntilClear)
{
    Holder h;
    StDgpsCorr_t e = Entry(5, 1.0);
    DgpsCorrSetPut(h.get(), &e);
    e.dPrc = 2.0;
    DgpsCorrSetPut(h.get(), &e);
    EXPECT_EQ(DgpsCorrSetCount(h.get(), DGPS_KIND_GPS), 2u);  // two stores, one satellite
    // EXPECT_EQ binds its arguments by reference, and with 52-byte slots a double cannot lie on an
    // 8-byte boundary in each of them; double(...) passes an aligned copy instead.
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 5)->dPrc), 2.0);
    DgpsCorrSetClear(h.get(), DGPS_KIND_GPS);
    EXPECT_EQ(DgpsCorrSetCount(h.get(), DGPS_KIND_GPS), 0u);
    EXPECT_EQ(DgpsCorrSetFind(h.get(), 5), nullptr);
    EXPECT_EQ(h->stSet.uiUpdated, 1u);  // nothing clears it
}

// The limit works in both directions and includes exactly 300 s. A week has 604800 s, so from
// 604700 to 200 in the next week is 100 + 200 = 300 s, still found, while 200.5 is over. Too large
// an age empties the block, whereas an entry refused for its flags stays stored.
TEST(DgpsCorrSet, FindValidAgeLimitAndFlags)
{
    const GPSTime t0(2300, 604700.0);
    struct {
        const char* name;
        GPSTime at;
        uint32_t flags;
        bool found;
        bool emptied;
    } cases[] = {
        {"same time", t0, 0x82, true, false},
        {"300 s later, across the week", GPSTime(2301, 200.0), 0x82, true, false},
        {"300 s earlier", GPSTime(2300, 604400.0), 0x82, true, false},
        {"300.5 s later", GPSTime(2301, 200.5), 0x82, false, true},
        {"a week later", GPSTime(2301, 604700.0), 0x82, false, true},
        {"not valid", t0, 0x80, false, false},
        {"unusable only", t0, 0x01, false, false},
    };
    for (const auto& c : cases) {
        Holder h;
        StDgpsCorr_t g = Entry(12, 3.0, c.flags), g2 = Entry(13, 4.0);
        DgpsCorrSetPut(h.get(), &g);
        DgpsCorrSetPut(h.get(), &g2);
        DgpsCorrSetSetTime(h.get(), t0, DGPS_KIND_GPS);
        StDgpsCorr_t r = Entry(40, 1.0);  // GLONASS block is not touched
        DgpsCorrSetPut(h.get(), &r);
        DgpsCorrSetSetTime(h.get(), t0, DGPS_KIND_GLO);

        StDgpsCorr_t* p = DgpsCorrSetFindValid(h.get(), 12, c.at);
        EXPECT_EQ(p != nullptr, c.found) << c.name;
        if (p) {
            EXPECT_EQ(double(p->dPrc), 3.0) << c.name;
        }
        // Satellite 13 is not the one looked up, so its loss shows that the whole block was
        // emptied and not just one entry.
        EXPECT_EQ(DgpsCorrSetFind(h.get(), 13) == nullptr, c.emptied) << c.name;
        // An emptied block keeps its count and time.
        EXPECT_EQ(DgpsCorrSetCount(h.get(), DGPS_KIND_GPS), 2u) << c.name;
        GPSTime tt;
        DgpsCorrSetGetTime(&tt, h.get(), DGPS_KIND_GPS);
        EXPECT_TRUE(tt == t0) << c.name;
        EXPECT_NE(DgpsCorrSetFind(h.get(), 40), nullptr) << c.name;
    }
    Holder h;
    EXPECT_EQ(DgpsCorrSetFindValid(h.get(), 0, t0), nullptr);
    EXPECT_EQ(DgpsCorrSetFindValid(h.get(), 300, t0), nullptr);
}

TEST(DgpsCorrSet, ClearOfUnknownKindLeavesSetUnchanged)
{
    Holder h;
    for (uint16_t s : {3, 40, 80, 170}) {
        StDgpsCorr_t e = Entry(s, s * 0.5);
        DgpsCorrSetPut(h.get(), &e);
    }
    DgpsCorrSetSetTime(h.get(), GPSTime(2000, 10.0), DGPS_KIND_BDS);
    StDgpsCorrSet_t before;
    std::memcpy(static_cast<void*>(&before), &h->stSet, sizeof before);
    for (int kind : {5, -1, 4}) {
        DgpsCorrSetClear(h.get(), kind);
        EXPECT_EQ(std::memcmp(&before, &h->stSet, sizeof before), 0) << kind;
    }
    // Unlike the emptying done by DgpsCorrSetFindValid, an explicit clear also resets the block's
    // count and time.
    DgpsCorrSetClear(h.get(), DGPS_KIND_BDS);
    EXPECT_EQ(DgpsCorrSetFind(h.get(), 170), nullptr);
    EXPECT_EQ(DgpsCorrSetCount(h.get(), DGPS_KIND_BDS), 0u);
    GPSTime t;
    DgpsCorrSetGetTime(&t, h.get(), DGPS_KIND_BDS);
    EXPECT_EQ(t.usWeek, 0);
    EXPECT_NE(DgpsCorrSetFind(h.get(), 80), nullptr);
}

TEST(DgpsCorrSet, TimesAndCountsByKind)
{
    Holder h;
    // The weeks differ by kind, so a time in the wrong block shows: kind 2 must reach stGalTime
    // with week 3 and kind 3 stBdsTime with week 4, although BDS is stored first.
    const GPSTime times[4] = {GPSTime(1, 1.0), GPSTime(2, 2.0), GPSTime(3, 3.0), GPSTime(4, 4.0)};
    for (int k = 0; k < 4; ++k) DgpsCorrSetSetTime(h.get(), times[k], k);
    // Storage order is GPS, GLONASS, BDS, Galileo.
    EXPECT_EQ(h->stSet.stGloTime.usWeek, 2);
    EXPECT_EQ(h->stSet.stGalTime.usWeek, 3);
    EXPECT_EQ(h->stSet.stBdsTime.usWeek, 4);
    GPSTime t;
    DgpsCorrSetGetTime(&t, h.get(), 9);  // any other kind: the GPS time
    EXPECT_EQ(t.usWeek, 1);
    // For an unknown kind a read falls back to the GPS time but a write is dropped, so all four
    // times must come back unchanged.
    DgpsCorrSetSetTime(h.get(), GPSTime(9, 9.0), 9);
    for (int k = 0; k < 4; ++k) {
        DgpsCorrSetGetTime(&t, h.get(), k);
        EXPECT_TRUE(t == times[k]) << k;
    }
    EXPECT_EQ(DgpsCorrSetCount(h.get(), 9), 0u);
}

TEST(DgpsCorrSet, RemoveBiasTouchesOccupiedEntriesOfOneKind)
{
    Holder h;
    // Bit 0x40 is set in b but not in a, so the bias of 1.5 lowers dAtmo from 2.0 to 0.5 for b
    // alone, while dPrc drops for both.
    StDgpsCorr_t a = Entry(1, 10.0, 0x82), b = Entry(2, 20.0, 0xC2), g = Entry(40, 5.0);
    DgpsCorrSetPut(h.get(), &a);
    DgpsCorrSetPut(h.get(), &b);
    DgpsCorrSetPut(h.get(), &g);
    DgpsCorrSetRemoveBias(h.get(), DGPS_KIND_GPS, 1.5);
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 1)->dPrc), 8.5);
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 1)->dAtmo), 2.0);
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 2)->dPrc), 18.5);
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 2)->dAtmo), 0.5);  // 0x40: atmo as well
    EXPECT_EQ(double(DgpsCorrSetFind(h.get(), 40)->dPrc), 5.0);
    EXPECT_EQ(double(h->stSet.astGps[5].dPrc), 0.0);  // empty slots stay empty
}

TEST(DgpsCorrSet, MergeTakesOverOnlyKindsTheSourceHolds)
{
    Holder dst, src;
    for (uint16_t s : {1, 2, 3, 39, 41, 80, 200}) {
        StDgpsCorr_t e = Entry(s, 100.0 + s);
        DgpsCorrSetPut(dst.get(), &e);
    }
    for (int k = 0; k < 4; ++k) DgpsCorrSetSetTime(dst.get(), GPSTime(100, 10.0 * k), k);

    // The source's GLONASS satellites differ from those in dst, so a replaced block can be told
    // from a combined one.
    for (uint16_t s : {45, 46}) {
        StDgpsCorr_t e = Entry(s, s);
        DgpsCorrSetPut(src.get(), &e);
    }
    DgpsCorrSetSetTime(src.get(), GPSTime(200, 5.0), DGPS_KIND_GLO);
    // A GPS slot holding another satellite's number does not count as held.
    src->stSet.astGps[0] = Entry(9, 1.0);

    DgpsCorrSetMerge(dst.get(), src.get());
    EXPECT_EQ(DgpsCorrSetCount(dst.get(), DGPS_KIND_GLO), 2u);
    EXPECT_EQ(DgpsCorrSetFind(dst.get(), 39), nullptr);  // replaced block
    EXPECT_EQ(double(DgpsCorrSetFind(dst.get(), 45)->dPrc), 45.0);
    GPSTime t;
    DgpsCorrSetGetTime(&t, dst.get(), DGPS_KIND_GLO);
    EXPECT_TRUE(t == GPSTime(200, 5.0));
    // Kinds the source does not hold are as they were.
    EXPECT_EQ(DgpsCorrSetCount(dst.get(), DGPS_KIND_GPS), 3u);
    EXPECT_EQ(double(DgpsCorrSetFind(dst.get(), 1)->dPrc), 101.0);
    EXPECT_NE(DgpsCorrSetFind(dst.get(), 80), nullptr);
    EXPECT_NE(DgpsCorrSetFind(dst.get(), 200), nullptr);
    DgpsCorrSetGetTime(&t, dst.get(), DGPS_KIND_BDS);
    EXPECT_TRUE(t == GPSTime(100, 30.0));
}

TEST(DgpsCorrSet, AssignAndCopyConstructCopyTheSetOnly)
{
    Holder a, b;
    StDgpsCorr_t e = Entry(7, 1.25);
    DgpsCorrSetPut(a.get(), &e);
    // These settings lie outside stSet and differ from the defaults, so b would show it if they
    // were copied.
    a->ausFreqChoice[0] = 2;
    a->dAgeLimit_s = 60.0;
    DgpsCorrSetAssign(b.get(), a.get());
    EXPECT_EQ(std::memcmp(&a->stSet, &b->stSet, sizeof(StDgpsCorrSet_t)), 0);
    EXPECT_EQ(b->ausFreqChoice[0], 0);
    EXPECT_EQ(double(b->dAgeLimit_s), 300.0);
    DgpsCorrSetAssign(a.get(), a.get());
    EXPECT_EQ(double(DgpsCorrSetFind(a.get(), 7)->dPrc), 1.25);

    std::unique_ptr<StDgpsCorrHolder_t> c(new StDgpsCorrHolder_t);
    // Takes a bare set rather than a holder, so the 60 s limit of a has no way to carry over.
    DgpsCorrSetCopyConstruct(c.get(), &a->stSet);
    EXPECT_EQ(std::memcmp(&a->stSet, &c->stSet, sizeof(StDgpsCorrSet_t)), 0);
    EXPECT_EQ(double(c->dAgeLimit_s), 300.0);
}
