#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/ephem/EphemFit.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
// Fields of the packed records may sit off their natural alignment: copy
// them before gtest binds a reference.
template <typename T>
T Val(T v)
{
    return v;
}

// Exposes the caches so that a test can dirty one and see it reset.
class TestableEphemeris : public CEphemeris
{
public:
    StSatPosCache_t* Cache(unsigned uSat, unsigned uBank) { return CacheOf(uSat, uBank); }
};

StGpsEphem_t MakeGps(unsigned sat, unsigned iode, double toe, unsigned health = 0)
{
    StGpsEphem_t e{};
    e.uSatIndex = sat;
    e.uIode1 = e.uIode2 = iode;
    e.dToe = toe;
    e.dToc = toe;
    e.uHealth = health;
    e.dA = 26560000.0;
    e.dEcc = 0.01;
    e.uWeek = 2320;
    return e;
}

StBdsEphem_t MakeBds(unsigned sat, double toe, unsigned health = 0)
{
    StBdsEphem_t e{};
    e.uSatIndex = sat;
    e.dToe = toe;
    e.dToc = toe;
    e.uHealth = health;
    e.dA = 27906000.0;
    e.dEcc = 0.001;
    e.uIode1 = 999;  // replaced by the store's 30-minute key
    return e;
}

StGloEphem_t MakeGlo(unsigned sat, unsigned issue, unsigned tbMs, unsigned health = 0)
{
    StGloEphem_t e{};
    e.usSatIndex = static_cast<uint16_t>(sat);
    e.usFreqChan = 8;
    e.uIssue = issue;
    e.uEphTimeMs = tbMs;
    e.uHealth = health;
    e.dPosX = 1.0e7;
    e.dPosY = -1.5e7;
    e.dPosZ = 1.8e7;
    return e;
}

StGalEphem_t MakeGal(unsigned sat, unsigned iod, unsigned toe, unsigned fnav, unsigned inav)
{
    StGalEphem_t e{};
    e.uSatIndex = sat;
    e.uIodNav = iod;
    e.uToe = toe;
    e.uFnavReceived = fnav;
    e.uInavReceived = inav;
    e.dSqrtA = 5440.6;
    e.dEcc = 0.0002;
    if (fnav != 0)
    {
        e.uFnavToc = toe;
        e.dFnavAf0 = 1.5e-4;
        e.dFnavAf1 = 2e-12;
    }
    if (inav != 0)
    {
        e.uInavToc = toe;
        e.dInavAf0 = 1.6e-4;
        e.dInavAf1 = 3e-12;
        e.dBgdE1E5b = 4e-9;
    }
    return e;
}

StBds3Ephem_t MakeBds3(unsigned sat, unsigned iodc, unsigned iode, double toe, unsigned health = 0)
{
    StBds3Ephem_t e{};
    e.ucSatIndex = static_cast<uint8_t>(sat);
    e.usIodc = static_cast<uint16_t>(iodc);
    e.usIode = static_cast<uint16_t>(iode);
    e.dToe = toe;
    e.dToc = toe;
    e.ucHealth = static_cast<uint8_t>(health);
    e.ucSatType = 3;
    return e;
}

class EphemerisTest : public ::testing::Test
{
protected:
    std::unique_ptr<TestableEphemeris> eph = std::make_unique<TestableEphemeris>();
};

TEST_F(EphemerisTest, EmptyStoreHoldsNothing)
{
    for (unsigned sat : {1u, 37u, 38u, 61u, 75u, 110u, 161u, 223u})
    {
        SCOPED_TRACE(sat);
        EXPECT_FALSE(eph->HasHealthyEphem(sat));
        EXPECT_EQ(eph->GetCurrentBank(sat), 1u);
        EXPECT_FALSE(eph->IsRefillPending(sat));
        const StSatPosCache_t* c = eph->GetSatPosCache(sat, 0);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Val(c->dRefTime), -1.0);
        EXPECT_EQ(c->usIode, 0x7fff);
        EXPECT_EQ(c->iNodeCount, 0);
    }
    EXPECT_EQ(eph->GetGpsEphem(1, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetGpsEphem(1, 0x7fff), nullptr);  // the empty marker is not an issue
    EXPECT_EQ(eph->GetBdsEphem(161, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetGloEphem(38, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetGalEphem(75, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetCurrentBds3Ephem(161), nullptr);
    EXPECT_FALSE(eph->HasBdsEphem(161));
    EXPECT_FALSE(eph->HasBds3Ephem(161));
    EXPECT_EQ(eph->GetCurrentBds3Bank(161), 1u);
    EXPECT_EQ(eph->GetSatPosCache(62, 0), nullptr);
    EXPECT_EQ(eph->GetSatPosCache(1, 2), nullptr);
}

TEST_F(EphemerisTest, GpsBankFlipsAndOldIssueLookup)
{
    eph->SetGpsEphem(MakeGps(0, 10, 7200.0));
    eph->SetGpsEphem(MakeGps(38, 10, 7200.0));
    EXPECT_EQ(eph->GetCurrentBank(1), 1u);
    EXPECT_EQ(eph->GetCurrentBank(38), 1u);

    eph->SetGpsEphem(MakeGps(5, 10, 7200.0));
    EXPECT_EQ(eph->GetCurrentBank(5), 0u);
    EXPECT_TRUE(eph->IsRefillPending(5));
    const StGpsEphem_t* first = eph->GetGpsEphem(5, EPHEM_KEY_CURRENT);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->uIode1, 10u);

    EXPECT_EQ(eph->IsNewGpsEphem(MakeGps(5, 10, 7200.0)), 0);
    eph->SetGpsEphem(MakeGps(5, 10, 7200.0));
    EXPECT_EQ(eph->GetCurrentBank(5), 0u);

    EXPECT_EQ(eph->IsNewGpsEphem(MakeGps(5, 11, 14400.0)), 1);
    eph->SetGpsEphem(MakeGps(5, 11, 14400.0));
    EXPECT_EQ(eph->GetCurrentBank(5), 1u);
    EXPECT_EQ(eph->GetGpsEphem(5, EPHEM_KEY_CURRENT)->uIode1, 11u);
    const StGpsEphem_t* old = eph->GetGpsEphem(5, 10);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(Val(old->dToe), 7200.0);
    EXPECT_EQ(Val(eph->GetGpsEphem(5, 11)->dToe), 14400.0);
    EXPECT_EQ(eph->GetGpsEphem(5, 12), nullptr);

    eph->SetGpsEphem(MakeGps(5, 12, 21600.0));  // third issue replaces bank 0
    EXPECT_EQ(eph->GetCurrentBank(5), 0u);
    EXPECT_EQ(eph->GetGpsEphem(5, 10), nullptr);
    EXPECT_NE(eph->GetGpsEphem(5, 11), nullptr);
    EXPECT_NE(eph->GetGpsEphem(5, 12), nullptr);
    EXPECT_EQ(eph->GetGpsEphem(4, EPHEM_KEY_CURRENT), nullptr);  // neighbours untouched
}

struct GpsIssueCase
{
    const char* name;
    StGpsEphem_t next;
    bool isNew;
};

TEST_F(EphemerisTest, GpsIssueTest)
{
    eph->SetGpsEphem(MakeGps(7, 20, 3600.0));
    StGpsEphem_t otherOrbit = MakeGps(7, 20, 3600.0);
    otherOrbit.dM0 = 1.0;  // not part of the issue test
    const GpsIssueCase cases[] = {
        {"same record", MakeGps(7, 20, 3600.0), false},
        {"other orbit values, same issue", otherOrbit, false},
        {"new IODE", MakeGps(7, 21, 3600.0), true},
        {"health only", MakeGps(7, 20, 3600.0, 1), true},
        {"toe only (exact compare)", MakeGps(7, 20, 3600.0001), true},
        {"index 0", MakeGps(0, 21, 3600.0), false},
        {"index 38", MakeGps(38, 21, 3600.0), false},
    };
    for (const GpsIssueCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eph->IsNewGpsEphem(c.next), c.isNew ? 1 : 0);
    }
    eph->SetGpsEphem(MakeGps(7, 20, 3600.0, 1));  // health change is a new issue
    EXPECT_EQ(eph->GetCurrentBank(7), 1u);
    EXPECT_FALSE(eph->HasHealthyEphem(7));
    EXPECT_EQ(eph->FindHealthyEphem(7), nullptr);
    EXPECT_NE(eph->GetGpsEphem(7, 20), nullptr);
}

TEST_F(EphemerisTest, NewIssueResetsOnlyItsBanksCache)
{
    eph->SetGpsEphem(MakeGps(3, 1, 0.0));
    StSatPosCache_t* c0 = eph->Cache(3, 0);
    StSatPosCache_t* c1 = eph->Cache(3, 1);
    c0->iNodeCount = 8;
    c0->dRefTime = 0.0;
    c0->usIode = 1;
    c0->astNode[7][NODE_X] = 5.0;
    c1->iNodeCount = 8;
    c1->dRefTime = 99.0;
    c1->usIode = 77;
    eph->SetGpsEphem(MakeGps(3, 2, 7200.0));  // lands in bank 1
    EXPECT_EQ(c1->iNodeCount, 0);
    EXPECT_EQ(Val(c1->dRefTime), -1.0);
    EXPECT_EQ(c1->usIode, 0x7fff);
    EXPECT_EQ(c0->iNodeCount, 8);  // the previous issue's cache stays usable
    EXPECT_EQ(c0->astNode[7][NODE_X], 5.0);
}

// The same issue (same IODE or key, same toe) a week later is another
// ephemeris: it is stored, the older week's record leaves use and the
// satellite's position cache is rebuilt for the new week's times.
TEST_F(EphemerisTest, TheSameIssueAWeekLaterIsANewEphemeris)
{
    struct Case
    {
        const char* system;
        unsigned sat;
        std::function<void(CEphemeris&, unsigned week)> set;
        std::function<int(const CEphemeris&, unsigned week)> isNew;
        std::function<unsigned(const CEphemeris&)> currentWeek;
    };
    const Case cases[] = {
        {"GPS", 5,
         [](CEphemeris& e, unsigned w) {
             StGpsEphem_t r = MakeGps(5, 10, 7200.0);
             r.uWeek = w;
             e.SetGpsEphem(r);
         },
         [](const CEphemeris& e, unsigned w) {
             StGpsEphem_t r = MakeGps(5, 10, 7200.0);
             r.uWeek = w;
             return e.IsNewGpsEphem(r);
         },
         [](const CEphemeris& e) { return Val(e.GetGpsEphem(5, EPHEM_KEY_CURRENT)->uWeek); }},
        {"BDS", 163,
         [](CEphemeris& e, unsigned w) {
             StBdsEphem_t r = MakeBds(163, 3600.0);
             r.uWeek = w;
             e.SetBdsEphem(r);
         },
         [](const CEphemeris& e, unsigned w) {
             StBdsEphem_t r = MakeBds(163, 3600.0);
             r.uWeek = w;
             return e.IsNewBdsEphem(r);
         },
         [](const CEphemeris& e) { return Val(e.GetBdsEphem(163, EPHEM_KEY_CURRENT)->uWeek); }},
        {"GLONASS", 42,
         [](CEphemeris& e, unsigned w) {
             StGloEphem_t r = MakeGlo(42, 40, 36000000);
             r.usEphWeek = static_cast<uint16_t>(w);
             e.SetGloEphem(r);
         },
         [](const CEphemeris& e, unsigned w) {
             StGloEphem_t r = MakeGlo(42, 40, 36000000);
             r.usEphWeek = static_cast<uint16_t>(w);
             return e.IsNewGloEphem(r);
         },
         [](const CEphemeris& e) { return static_cast<unsigned>(Val(e.GetGloEphem(42, EPHEM_KEY_CURRENT)->usEphWeek)); }},
        {"Galileo", 85,
         [](CEphemeris& e, unsigned w) {
             StGalEphem_t r = MakeGal(85, 100, 36000, 1, 1);
             r.uWeek = w;
             e.SetGalEphem(r);
         },
         [](const CEphemeris& e, unsigned w) {
             StGalEphem_t r = MakeGal(85, 100, 36000, 1, 1);
             r.uWeek = w;
             return e.IsNewGalEphem(r);
         },
         [](const CEphemeris& e) { return Val(e.GetGalEphem(85, EPHEM_KEY_CURRENT)->uWeek); }},
    };
    for (const Case& c : cases)
    {
        TestableEphemeris e;
        c.set(e, 2320);
        EXPECT_EQ(c.isNew(e, 2320), 0) << c.system;
        // A cache built for the first week's times.
        StSatPosCache_t* cache = e.Cache(c.sat, e.GetCurrentBank(c.sat));
        cache->iNodeCount = 8;
        cache->dRefTime = 7200.0;
        EXPECT_EQ(c.isNew(e, 2321), 1) << c.system;
        c.set(e, 2321);
        EXPECT_EQ(c.currentWeek(e), 2321u) << c.system;
        EXPECT_TRUE(e.IsRefillPending(c.sat)) << c.system;
        EXPECT_EQ(e.Cache(c.sat, e.GetCurrentBank(c.sat))->iNodeCount, 0) << c.system;
        EXPECT_EQ(c.isNew(e, 2321), 0) << c.system;
    }
}

struct BdsKeyCase
{
    double toe;
    unsigned key;
};

TEST(BdsKey, HalfHourKeyTable)
{
    const BdsKeyCase cases[] = {
        {0.0, 1},      {899.0, 1},     {900.0, 2},      {3600.0, 3},           {3600.0004, 3},
        {3601.0, 3},   {5400.0, 4},    {84600.0, 48},   {86399.0, 49},         {86400.0 + 3600.0, 3},
        {604799.0, 49}, {604800.0 - 86400.0 + 5400.0, 4},
    };
    for (const BdsKeyCase& c : cases)
    {
        SCOPED_TRACE(c.toe);
        EXPECT_EQ(BdsEphemKey(c.toe), c.key);
    }
}

TEST_F(EphemerisTest, BdsPrnFormAndThirtyMinuteKey)
{
    eph->SetBdsEphem(MakeBds(3, 3600.0));  // PRN 3
    const StBdsEphem_t* p = eph->GetBdsEphem(163, EPHEM_KEY_CURRENT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->uSatIndex, 163u);
    EXPECT_EQ(p->uIode1, 3u);  // the key replaces the broadcast value
    EXPECT_EQ(eph->GetCurrentBank(163), 0u);
    EXPECT_TRUE(eph->HasBdsEphem(163));
    EXPECT_EQ(eph->GetBdsEphem(163, 3), p);

    // Within the same second: not new.
    EXPECT_EQ(eph->IsNewBdsEphem(MakeBds(163, 3600.0004)), 0);
    // 3601 s is a new record but keeps key 3: the current bank is overwritten.
    EXPECT_EQ(eph->IsNewBdsEphem(MakeBds(163, 3601.0)), 1);
    eph->SetBdsEphem(MakeBds(163, 3601.0));
    EXPECT_EQ(eph->GetCurrentBank(163), 0u);
    EXPECT_EQ(Val(eph->GetBdsEphem(163, 3)->dToe), 3601.0);
    // A health change within the half hour overwrites as well.
    eph->SetBdsEphem(MakeBds(163, 3601.0, 1));
    EXPECT_EQ(eph->GetCurrentBank(163), 0u);
    EXPECT_FALSE(eph->HasHealthyEphem(163));

    // 5400 s has key 4: the bank flips and key 3 stays reachable.
    eph->SetBdsEphem(MakeBds(163, 5400.0));
    EXPECT_EQ(eph->GetCurrentBank(163), 1u);
    EXPECT_EQ(eph->GetBdsEphem(163, EPHEM_KEY_CURRENT)->uIode1, 4u);
    ASSERT_NE(eph->GetBdsEphem(163, 3), nullptr);
    EXPECT_EQ(Val(eph->GetBdsEphem(163, 3)->dToe), 3601.0);
    EXPECT_TRUE(eph->HasHealthyEphem(163));

    // Out of range forms are ignored.
    eph->SetBdsEphem(MakeBds(0, 3600.0));
    eph->SetBdsEphem(MakeBds(64, 3600.0));
    eph->SetBdsEphem(MakeBds(224, 3600.0));
    EXPECT_EQ(eph->GetBdsEphem(224, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetBdsEphem(64 + 160, EPHEM_KEY_CURRENT), nullptr);
}

TEST_F(EphemerisTest, GloSlotFormAndIssueTest)
{
    eph->SetGloEphem(MakeGlo(5, 40, 36000000));  // slot 5
    const StGloEphem_t* p = eph->GetGloEphem(42, EPHEM_KEY_CURRENT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->usSatIndex, 42);
    EXPECT_EQ(eph->GetHealthyEphemInfo(42), p);
    EXPECT_EQ(p->usFreqChan, 8);

    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(42, 40, 36000000)), 0);
    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(42, 41, 36000000)), 1);
    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(42, 40, 36900000)), 1);
    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(42, 40, 36000000, 1)), 1);
    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(25, 40, 36000000)), 0);
    EXPECT_EQ(eph->IsNewGloEphem(MakeGlo(62, 40, 36000000)), 0);

    eph->SetGloEphem(MakeGlo(42, 41, 36900000));
    EXPECT_EQ(eph->GetCurrentBank(42), 1u);
    EXPECT_EQ(eph->GetGloEphem(42, 40)->uEphTimeMs, 36000000u);
    eph->SetGloEphem(MakeGlo(42, 41, 36900000, 1));
    EXPECT_EQ(eph->GetHealthyEphemInfo(42), nullptr);
    EXPECT_FALSE(eph->HasHealthyEphem(42));
}

TEST_F(EphemerisTest, GalileoFnavThenInavCompletesTheRecord)
{
    eph->SetGalEphem(MakeGal(11, 100, 36000, 1, 0));  // PRN 11, F/NAV
    ASSERT_NE(eph->GetGalEphem(85, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetCurrentBank(85), 0u);
    EXPECT_EQ(eph->IsNewGalEphem(MakeGal(85, 100, 36000, 0, 1)), 0);  // same issue by IODnav and toe

    eph->SetGalEphem(MakeGal(85, 100, 36000, 0, 1));  // I/NAV of the same issue
    EXPECT_EQ(eph->GetCurrentBank(85), 0u);            // no flip
    const StGalEphem_t* p = eph->GetGalEphem(85, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->uInavReceived, 1u);
    EXPECT_EQ(Val(p->dInavAf0), 1.6e-4);
    EXPECT_EQ(Val(p->dBgdE1E5b), 4e-9);
    // The F/NAV part is kept, not lost.
    EXPECT_EQ(p->uFnavReceived, 1u);
    EXPECT_EQ(Val(p->dFnavAf0), 1.5e-4);
    EXPECT_EQ(p->uFnavToc, 36000u);

    // A second copy of the F/NAV record changes nothing.
    eph->Cache(85, 0)->iNodeCount = 8;
    eph->SetGalEphem(MakeGal(85, 100, 36000, 1, 0));
    EXPECT_EQ(eph->Cache(85, 0)->iNodeCount, 8);
    EXPECT_EQ(Val(eph->GetGalEphem(85, 100)->dInavAf0), 1.6e-4);
    EXPECT_EQ(eph->GetCurrentBank(85), 0u);

    // A new IODnav flips; the old one stays reachable.
    eph->SetGalEphem(MakeGal(85, 101, 36600, 1, 1));
    EXPECT_EQ(eph->GetCurrentBank(85), 1u);
    EXPECT_NE(eph->GetGalEphem(85, 100), nullptr);
    EXPECT_EQ(eph->GetGalEphem(85, EPHEM_KEY_CURRENT)->uIodNav, 101u);
    // A new toe with the same IODnav is a new issue too.
    EXPECT_EQ(eph->IsNewGalEphem(MakeGal(85, 101, 37200, 1, 1)), 1);
    // Index forms.
    EXPECT_EQ(eph->IsNewGalEphem(MakeGal(37, 1, 0, 1, 0)), 0);
    EXPECT_EQ(eph->IsNewGalEphem(MakeGal(111, 1, 0, 1, 0)), 0);
    EXPECT_EQ(eph->IsNewGalEphem(MakeGal(110, 1, 0, 1, 0)), 1);
}

// A Galileo record of one navigation message completed by the other
// message of its issue from another origin: the stored record's orbit and
// its origin agree. The receiver's own orbit stays under a stream's clock
// terms; a stream's orbit gives way to the receiver's own; a stream record
// completing a stream record keeps the held orbit (one stream record never
// replaces a held one's orbit). Either message's clock terms are kept.
TEST(EphemerisOrigin, AGalileoRecordCompletedByTheOtherMessageKeepsItsOriginHonest)
{
    constexpr EEphemOrigin kOwn = EEphemOrigin::Own, kStream = EEphemOrigin::Stream;
    struct Row {
        const char* what;
        EEphemOrigin held, next;  // held: I/NAV, orbit dM0 0; next: F/NAV of the issue, dM0 0.25
        double dM0;               // the stored record's orbit
        bool fromStream;
    } const rows[] = {
        {"own I/NAV, a stream's F/NAV", kOwn, kStream, 0.0, false},
        {"a stream's I/NAV, own F/NAV", kStream, kOwn, 0.25, false},
        {"a stream's I/NAV, a stream's F/NAV", kStream, kStream, 0.0, true},
        {"own I/NAV, own F/NAV", kOwn, kOwn, 0.25, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto store = std::make_unique<CEphemeris>();
        store->SetGalEphem(MakeGal(85, 100, 36000, 0, 1), r.held);
        StGalEphem_t f = MakeGal(85, 100, 36000, 1, 0);
        f.dM0 = 0.25;
        store->SetGalEphem(f, r.next);
        const StGalEphem_t* p = store->GetGalEphem(85, EPHEM_KEY_CURRENT);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Val(p->dM0), r.dM0) << "the orbit";
        EXPECT_EQ(store->HeldFromStream(85), r.fromStream) << "the origin";
        EXPECT_EQ(p->uFnavReceived, 1u);
        EXPECT_EQ(Val(p->dFnavAf0), 1.5e-4);
        EXPECT_EQ(p->uInavReceived, 1u);
        EXPECT_EQ(Val(p->dInavAf0), 1.6e-4);
        EXPECT_EQ(Val(p->dBgdE1E5b), 4e-9);
        const StGalEphem_t* own = store->GetOwnGalEphem(85);
        if (!r.fromStream) {
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(Val(own->dM0), r.dM0) << "the yardstick is the receiver's own orbit";
        }
    }
}

struct GalHealthCase
{
    const char* name;
    uint8_t e1b, e5a, e5b;
    bool healthy;
};

TEST_F(EphemerisTest, GalileoHealthNeedsOneGoodSignal)
{
    const GalHealthCase cases[] = {
        {"all good", 0, 0, 0, true},
        {"E1B and E5b bad, E5a good", 1, 0, 1, true},
        {"only E1B good", 0, 1, 1, true},
        {"all three bad", 1, 1, 1, false},
        {"all three bad (other values)", 2, 3, 1, false},
    };
    unsigned iod = 1;
    for (const GalHealthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        StGalEphem_t e = MakeGal(90, iod++, 1000, 1, 1);
        e.ucE1bHealth = c.e1b;
        e.ucE5aHealth = c.e5a;
        e.ucE5bHealth = c.e5b;
        eph->SetGalEphem(e);
        EXPECT_EQ(eph->HasHealthyEphem(90), c.healthy);
        EXPECT_EQ(eph->FindHealthyGalEphem(90) != nullptr, c.healthy);
    }
}

TEST_F(EphemerisTest, Bds3IssueRulesAndLookups)
{
    eph->SetBds3Ephem(MakeBds3(5, 0x105, 0x04, 3600.0));  // IODC and IODE disagree
    EXPECT_FALSE(eph->HasBds3Ephem(165));
    EXPECT_EQ(eph->IsNewBds3Ephem(MakeBds3(5, 0x105, 0x04, 3600.0)), 0);

    eph->SetBds3Ephem(MakeBds3(5, 0x105, 0x05, 3600.0));
    ASSERT_TRUE(eph->HasBds3Ephem(165));
    EXPECT_EQ(eph->GetCurrentBds3Bank(165), 0u);
    EXPECT_EQ(eph->GetCurrentBank(165), 1u);  // the legacy table's selector is separate
    const StBds3Ephem_t* cur = eph->GetCurrentBds3Ephem(165);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->ucSatIndex, 165);
    EXPECT_EQ(eph->GetBds3Ephem(165, 0x105), cur);
    EXPECT_FALSE(eph->IsRefillPending(165));  // BDS-3 has no cache

    EXPECT_EQ(eph->IsNewBds3Ephem(MakeBds3(165, 0x105, 0x05, 3600.0004)), 0);
    EXPECT_EQ(eph->IsNewBds3Ephem(MakeBds3(165, 0x106, 0x06, 3600.0)), 1);
    EXPECT_EQ(eph->IsNewBds3Ephem(MakeBds3(165, 0x105, 0x05, 3600.0, 1)), 1);
    EXPECT_EQ(eph->IsNewBds3Ephem(MakeBds3(165, 0x105, 0x05, 3900.0)), 1);

    eph->SetBds3Ephem(MakeBds3(165, 0x106, 0x206, 7200.0));  // low 8 bits agree
    EXPECT_EQ(eph->GetCurrentBds3Bank(165), 1u);
    EXPECT_EQ(Val(eph->GetBds3Ephem(165, 0x105)->dToe), 3600.0);
    EXPECT_EQ(eph->GetBds3Ephem(165, EPHEM_KEY_CURRENT)->usIodc, 0x106);
    EXPECT_EQ(eph->GetBds3Ephem(165, 0x107), nullptr);

    eph->SetBds3Ephem(MakeBds3(64, 1, 1, 0.0));
    eph->SetBds3Ephem(MakeBds3(0, 1, 1, 0.0));
    eph->SetBds3Ephem(MakeBds3(224, 1, 1, 0.0));
    for (unsigned sat = 161; sat <= 223; ++sat)
    {
        if (sat != 165)
        {
            EXPECT_FALSE(eph->HasBds3Ephem(sat)) << sat;
        }
    }
}

TEST_F(EphemerisTest, BdsHealthFallsBackToBds3)
{
    eph->SetBds3Ephem(MakeBds3(170, 1, 1, 0.0));
    EXPECT_FALSE(eph->HasBdsEphem(170));
    EXPECT_TRUE(eph->HasHealthyEphem(170));
    const StBdsEphem_t* slot = eph->FindHealthyEphem2(170);
    ASSERT_NE(slot, nullptr);  // the legacy table's slot, as callers expect
    EXPECT_EQ(eph->GetBdsEphem(170, EPHEM_KEY_CURRENT), nullptr);

    eph->SetBds3Ephem(MakeBds3(171, 1, 1, 0.0, 1));
    EXPECT_FALSE(eph->HasHealthyEphem(171));
    EXPECT_EQ(eph->FindHealthyEphem2(171), nullptr);

    // Legacy unhealthy, BDS-3 healthy: healthy.
    eph->SetBdsEphem(MakeBds(172, 0.0, 1));
    EXPECT_FALSE(eph->HasHealthyEphem(172));
    eph->SetBds3Ephem(MakeBds3(172, 1, 1, 0.0));
    EXPECT_TRUE(eph->HasHealthyEphem(172));

    // Healthy searches for indexes of no system.
    for (unsigned sat : {0u, 62u, 74u, 111u, 160u, 224u, 1000u})
    {
        EXPECT_FALSE(eph->HasHealthyEphem(sat)) << sat;
    }
    EXPECT_EQ(eph->FindHealthyEphem(38), nullptr);
    EXPECT_EQ(eph->FindHealthyEphem2(160), nullptr);
    EXPECT_EQ(eph->GetHealthyEphemInfo(37), nullptr);
    EXPECT_EQ(eph->FindHealthyGalEphem(111), nullptr);
}

TEST_F(EphemerisTest, LookupsRefuseOtherSystemsIndexes)
{
    eph->SetGpsEphem(MakeGps(1, 1, 0.0));
    eph->SetGloEphem(MakeGlo(38, 1, 0));
    eph->SetGalEphem(MakeGal(75, 1, 0, 1, 1));
    eph->SetBdsEphem(MakeBds(161, 0.0));
    EXPECT_EQ(eph->GetGpsEphem(38, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetGpsEphem(0, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetGloEphem(1, EPHEM_KEY_CURRENT), nullptr);  // lookups take SatIndex only
    EXPECT_EQ(eph->GetGalEphem(1, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetBdsEphem(1, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_EQ(eph->GetBds3Ephem(1, EPHEM_KEY_CURRENT), nullptr);
    EXPECT_NE(eph->GetGpsEphem(1, 1), nullptr);
    EXPECT_NE(eph->GetGloEphem(38, 1), nullptr);
    EXPECT_NE(eph->GetGalEphem(75, 1), nullptr);
    EXPECT_NE(eph->GetBdsEphem(161, 1), nullptr);
}

TEST_F(EphemerisTest, ImpossibleRecordsAreRefused)
{
    StGpsEphem_t g = MakeGps(9, 5, 7200.0);
    eph->SetGpsEphem(g);
    struct
    {
        const char* name;
        void (*spoil)(StGpsEphem_t&);
    } gpsCases[] = {
        {"NaN toe", [](StGpsEphem_t& e) { e.dToe = std::nan(""); }},
        {"toe beyond the week", [](StGpsEphem_t& e) { e.dToe = 604800.0; }},
        {"negative toc", [](StGpsEphem_t& e) { e.dToc = -1.0; }},
        {"eccentricity 1", [](StGpsEphem_t& e) { e.dEcc = 1.0; }},
        {"zero semi-major axis", [](StGpsEphem_t& e) { e.dA = 0.0; }},
        {"infinite clock", [](StGpsEphem_t& e) { e.dAf0 = INFINITY; }},
    };
    for (const auto& c : gpsCases)
    {
        SCOPED_TRACE(c.name);
        StGpsEphem_t bad = MakeGps(9, 6, 14400.0);
        c.spoil(bad);
        EXPECT_EQ(eph->IsNewGpsEphem(bad), 0);
        eph->SetGpsEphem(bad);
        EXPECT_EQ(eph->GetGpsEphem(9, EPHEM_KEY_CURRENT)->uIode1, 5u);
    }

    StBdsEphem_t b = MakeBds(161, -5.0);
    EXPECT_EQ(eph->IsNewBdsEphem(b), 0);
    eph->SetBdsEphem(b);
    b.dToe = 1e10;
    eph->SetBdsEphem(b);
    EXPECT_FALSE(eph->HasBdsEphem(161));

    StGloEphem_t r = MakeGlo(40, 1, 604800000);
    eph->SetGloEphem(r);
    r = MakeGlo(40, 1, 0);
    r.usFreqChan = 21;
    eph->SetGloEphem(r);
    r = MakeGlo(40, 1, 0);
    r.dVelX = std::nan("");
    eph->SetGloEphem(r);
    EXPECT_EQ(eph->GetGloEphem(40, EPHEM_KEY_CURRENT), nullptr);

    StGalEphem_t e = MakeGal(80, 1, 604800, 1, 0);
    eph->SetGalEphem(e);
    e = MakeGal(80, 1, 0, 1, 0);
    e.dSqrtA = -1.0;
    eph->SetGalEphem(e);
    EXPECT_EQ(eph->GetGalEphem(80, EPHEM_KEY_CURRENT), nullptr);

    StBds3Ephem_t b3 = MakeBds3(180, 1, 1, 0.0);
    b3.dEcc = -0.1;
    eph->SetBds3Ephem(b3);
    EXPECT_FALSE(eph->HasBds3Ephem(180));
}

// Where a record came from decides what may replace it within its issue:
// a held record of the receiver's own gives way to a new issue only; a held
// stream record to the receiver's own record of its issue, or to a stream
// record that says otherwise when a second one in a row says the same (a
// damaged record relayed once never replaces the right one); the same
// record again changes nothing. The newest own record is found in either
// bank, and stream records of new issues never push out the receiver's own
// of their time: they take the place of the stream record in use.
TEST(EphemerisOrigin, AStreamRecordGivesWayWithinItsIssueAndNeverPushesOutTheOwnOne)
{
    constexpr EEphemOrigin kOwn = EEphemOrigin::Own, kStream = EEphemOrigin::Stream;
    struct System {
        const char* name;
        unsigned sat;
        unsigned farIssue;  // an issue beyond the span of issue 2's time
        // Stores a record of issue `issue` whose orbit is moved by `delta`.
        std::function<void(CEphemeris&, EEphemOrigin, unsigned issue, double delta)> set;
        std::function<double(const CEphemeris&)> moved;  // the current record's moved field
        std::function<bool(const CEphemeris&)> hasOwn;
    } const systems[] = {
        {"GPS", 5, 6,
         [](CEphemeris& s, EEphemOrigin o, unsigned i, double d) {
             StGpsEphem_t e = MakeGps(5, i, 3600.0 * i);
             e.dM0 = d;
             s.SetGpsEphem(e, o);
         },
         [](const CEphemeris& s) { return s.GetGpsEphem(5, EPHEM_KEY_CURRENT)->dM0; },
         [](const CEphemeris& s) { return s.GetOwnGpsEphem(5) != nullptr; }},
        {"BDS", 170, 6,
         [](CEphemeris& s, EEphemOrigin o, unsigned i, double d) {
             StBdsEphem_t e = MakeBds(170, 3600.0 * i);
             e.dM0 = d;
             s.SetBdsEphem(e, o);
         },
         [](const CEphemeris& s) { return s.GetBdsEphem(170, EPHEM_KEY_CURRENT)->dM0; },
         [](const CEphemeris& s) { return s.GetOwnBdsEphem(170) != nullptr; }},
        {"GLONASS", 40, 7,
         [](CEphemeris& s, EEphemOrigin o, unsigned i, double d) {
             StGloEphem_t e = MakeGlo(40, i, 900000u * i);
             e.dPosX += d;
             s.SetGloEphem(e, o);
         },
         [](const CEphemeris& s) { return s.GetGloEphem(40, EPHEM_KEY_CURRENT)->dPosX - 1.0e7; },
         [](const CEphemeris& s) { return s.GetOwnGloEphem(40) != nullptr; }},
        {"Galileo", 80, 40,
         [](CEphemeris& s, EEphemOrigin o, unsigned i, double d) {
             StGalEphem_t e = MakeGal(80, i, 600u * i, 1, 0);
             e.dM0 = d;
             s.SetGalEphem(e, o);
         },
         [](const CEphemeris& s) { return s.GetGalEphem(80, EPHEM_KEY_CURRENT)->dM0; },
         [](const CEphemeris& s) { return s.GetOwnGalEphem(80) != nullptr; }},
    };
    struct Row {
        const char* what;
        EEphemOrigin held, next;
        std::vector<double> nextDeltas;  // records of the held one's issue, in order; the held one's is 0
        bool taken;                      // the last of them is in use
    } const rows[] = {
        {"own held, a stream record of its issue that differs", kOwn, kStream, {0.25}, false},
        {"own held, the same again twice", kOwn, kStream, {0.25, 0.25}, false},
        {"own held, an own record of its issue that differs", kOwn, kOwn, {0.25}, false},
        {"stream held, a stream record of its issue that differs, once", kStream, kStream, {0.25}, false},
        {"stream held, two stream records in a row that say the same", kStream, kStream, {0.25, 0.25}, true},
        {"stream held, two stream records that differ from each other", kStream, kStream, {0.25, 0.5}, false},
        {"stream held, the held one's repeat between two that differ", kStream, kStream, {0.25, 0.0, 0.25}, false},
        {"stream held, an own record of its issue that differs", kStream, kOwn, {0.25}, true},
        {"stream held, the receiver's own record the same", kStream, kOwn, {0.0}, true},
        {"stream held, the same record again", kStream, kStream, {0.0}, false},
    };
    for (const System& sys : systems) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(sys.name) + ": " + r.what);
            auto store = std::make_unique<CEphemeris>();
            sys.set(*store, r.held, 2, 0.0);
            const unsigned stored = store->StoredCount(sys.sat);
            const unsigned bank = store->GetCurrentBank(sys.sat);
            for (double d : r.nextDeltas) sys.set(*store, r.next, 2, d);
            EXPECT_EQ(store->StoredCount(sys.sat), stored + (r.taken ? 1u : 0u));
            EXPECT_EQ(store->GetCurrentBank(sys.sat), bank) << "an issue corrected in place";
            EXPECT_DOUBLE_EQ(sys.moved(*store), r.taken ? r.nextDeltas.back() : 0.0);
            EXPECT_EQ(store->HeldFromStream(sys.sat), (r.taken ? r.next : r.held) == kStream);
        }
        SCOPED_TRACE(sys.name);
        // The receiver holds its own issue 3; the stream sends issue 2 late,
        // then issue 3, then 4: each is taken in turn, and the receiver's own
        // issue 3 stays beside them for the stream's records to be judged by.
        auto store = std::make_unique<CEphemeris>();
        sys.set(*store, kOwn, 3, 0.0);
        for (unsigned issue : {2u, 3u, 4u}) {
            SCOPED_TRACE(issue);
            sys.set(*store, kStream, issue, 0.125 * issue);
            EXPECT_TRUE(store->HeldFromStream(sys.sat));
            EXPECT_DOUBLE_EQ(sys.moved(*store), 0.125 * issue);
            EXPECT_TRUE(sys.hasOwn(*store)) << "the receiver's own, in the other bank";
        }
        // The receiver's own next issue is taken as ever, beside the stream's.
        sys.set(*store, kOwn, 5, 0.0);
        EXPECT_FALSE(store->HeldFromStream(sys.sat));
        sys.set(*store, kStream, 6, 0.0);
        EXPECT_TRUE(store->HeldFromStream(sys.sat));
        EXPECT_TRUE(sys.hasOwn(*store));
        // A stream record beyond the span of the receiver's own record's time
        // takes the bank of that one, whose time is over.
        store = std::make_unique<CEphemeris>();
        sys.set(*store, kOwn, 2, 0.0);
        sys.set(*store, kStream, 3, 0.0);
        sys.set(*store, kStream, sys.farIssue, 0.0);
        EXPECT_FALSE(sys.hasOwn(*store)) << "both banks hold stream records";
    }
}

// A correction stream repeats its GLONASS records every 30 s with the frame
// time moved on: a repeat of the orbit in use is stored once, its position
// cache kept; a new orbit of the issue in use, sent twice with two frame
// times, is taken at the second.
TEST_F(EphemerisTest, AGlonassRepeatWithANewFrameTimeIsNoNewRecord)
{
    constexpr EEphemOrigin kStream = EEphemOrigin::Stream;
    StGloEphem_t e = MakeGlo(40, 2, 1800000u);
    e.uTk = 1500;
    eph->SetGloEphem(e, kStream);
    const unsigned stored = eph->StoredCount(40);
    StSatPosCache_t* cache = eph->Cache(40, eph->GetCurrentBank(40));
    cache->dRefTime = 1234.0;
    for (unsigned k = 1; k <= 10; ++k) {
        e.uTk = 1500 + 30 * k;
        eph->SetGloEphem(e, kStream);
    }
    EXPECT_EQ(eph->StoredCount(40), stored);
    EXPECT_EQ(Val(cache->dRefTime), 1234.0) << "the position cache of the orbit in use is kept";
    StGloEphem_t moved = e;
    moved.dPosX += 2.0;
    moved.uTk = 1830;
    eph->SetGloEphem(moved, kStream);
    EXPECT_EQ(eph->StoredCount(40), stored);
    moved.uTk = 1860;
    eph->SetGloEphem(moved, kStream);
    EXPECT_EQ(eph->StoredCount(40), stored + 1);
    EXPECT_EQ(Val(eph->GetGloEphem(40, EPHEM_KEY_CURRENT)->dPosX), 1.0e7 + 2.0);
}

// A record's reference time against the receiver's, at the week's end: the
// week a message states is the week it was sent in, and a toe of the next
// week's start sent in the last hours of one fits; a week further, a day
// off or beyond its span does not. Judged without a receiver time, a record
// is judged at its own time; a record beside the store's of the satellite
// fits only near where that one puts the satellite.
TEST(EphemFit, ReferenceTimeAcrossTheWeekAndNearTheHeldRecord)
{
    CEphemeris store;
    struct Case {
        const char* what;
        unsigned week;
        double toe;
        GPSTime now;
        EEphemFit fit;
    } const cases[] = {
        {"toe at the receiver's time", 2320, 3600.0, GPSTime(2320, 3600.0), EEphemFit::Fits},
        {"toe 3 h ahead, the span's end", 2320, 14400.0, GPSTime(2320, 3600.0), EEphemFit::Fits},
        {"toe 3 h 16 s ahead", 2320, 14416.0, GPSTime(2320, 3600.0), EEphemFit::TimeOff},
        {"toe a day behind", 2320, 3600.0, GPSTime(2320, 90000.0), EEphemFit::TimeOff},
        {"the next week's start, sent in this week", 2320, 0.0, GPSTime(2320, 604000.0), EEphemFit::Fits},
        {"the next week's start, stated in its week", 2321, 0.0, GPSTime(2320, 604000.0), EEphemFit::Fits},
        {"the same time of week, a week off", 2319, 300000.0, GPSTime(2320, 300000.0), EEphemFit::TimeOff},
        {"the last week's end, sent in this week", 2320, 603000.0, GPSTime(2320, 1000.0), EEphemFit::Fits},
        {"the same time of week, two weeks off", 2322, 0.0, GPSTime(2320, 604000.0), EEphemFit::TimeOff},
        {"no receiver time: judged at its own", 2320, 3600.0, GPSTime(), EEphemFit::Fits},
    };
    for (const Case& c : cases) {
        StGpsEphem_t e = MakeGps(5, 10, c.toe);
        e.uWeek = e.uZWeek = c.week;
        EXPECT_EQ(JudgeEphem(store, e, c.now), c.fit) << c.what;
    }
    // Beside a held record: the same orbit under another issue fits, one
    // 50 km along it or with its clock 1 ms off does not.
    store.SetGpsEphem(MakeGps(5, 10, 3600.0));
    const GPSTime now(2320, 4000.0);
    StGpsEphem_t same = MakeGps(5, 11, 3600.0);
    EXPECT_EQ(JudgeEphem(store, same, now), EEphemFit::Fits);
    StGpsEphem_t moved = same;
    moved.dM0 += 50e3 / moved.dA;
    EXPECT_EQ(JudgeEphem(store, moved, now), EEphemFit::FarFromHeld);
    StGpsEphem_t clock = same;
    clock.dAf0 = 1e-3;
    EXPECT_EQ(JudgeEphem(store, clock, now), EEphemFit::FarFromHeld);
    StGpsEphem_t quarter = same;
    quarter.dEcc = 0.5; // perigee 13,280 km
    quarter.dM0 = 0.0;
    EXPECT_EQ(JudgeEphem(store, quarter, GPSTime(2320, 3600.0)), EEphemFit::OrbitOff);
}
// Before its time and orbit, a record is judged by its own fields: one whose
// fields no broadcast record holds, or whose clock reference (toc) lies
// further from its ephemeris reference (toe) than a record of its system
// serves (GPS and BDS 3 h, Galileo 6 h, the nearer way round the week), is
// refused, whatever time the receiver has. A GLONASS record's tb is both.
TEST(EphemFit, ClockReferenceAndFieldsOfTheRecordItself)
{
    CEphemeris store;
    const GPSTime now(2320, 7200.0);
    StGpsEphem_t gps = MakeGps(5, 10, 7200.0);
    StBdsEphem_t bds = MakeBds(165, 7200.0);
    bds.uWeek = 2320;
    StGalEphem_t gal = MakeGal(80, 10, 7200, 1, 1);
    gal.uWeek = 2320;
    struct Case {
        const char* what;
        std::function<EEphemFit()> judge;
        EEphemFit fit;
    } const cases[] = {
        {"GPS, toc at toe", [&] { return JudgeEphem(store, gps, now); }, EEphemFit::Fits},
        {"GPS, toc 3 h after toe", [&] { StGpsEphem_t e = gps; e.dToc += 10800.0; return JudgeEphem(store, e, now); },
         EEphemFit::Fits},
        {"GPS, toc 3 h 16 s after toe",
         [&] { StGpsEphem_t e = gps; e.dToc += 10816.0; return JudgeEphem(store, e, now); }, EEphemFit::ClockRefOff},
        {"GPS, toc two days before toe (an epoch line a year off)",
         [&] { StGpsEphem_t e = gps; e.dToc = 7200.0 + 5 * 86400.0; return JudgeEphem(store, e, now); },
         EEphemFit::ClockRefOff},
        {"GPS, toc across the week's end from toe",
         [&] { StGpsEphem_t e = gps; e.dToe = 0.0; e.dToc = 603600.0; e.uWeek = 2321; return JudgeEphem(store, e, GPSTime(2320, 603600.0)); },
         EEphemFit::Fits},
        {"GPS, a toc that is not a number",
         [&] { StGpsEphem_t e = gps; e.dToc = std::nan(""); return JudgeEphem(store, e, now); }, EEphemFit::Implausible},
        {"BDS, toc 3 h 16 s after toe",
         [&] { StBdsEphem_t e = bds; e.dToc += 10816.0; return JudgeEphem(store, e, now); }, EEphemFit::ClockRefOff},
        {"Galileo, I/NAV toc 6 h after toe",
         [&] { StGalEphem_t e = gal; e.uInavToc += 21600; return JudgeEphem(store, e, now); }, EEphemFit::Fits},
        {"Galileo, F/NAV toc a day after toe",
         [&] { StGalEphem_t e = gal; e.uFnavToc += 86400; return JudgeEphem(store, e, now); }, EEphemFit::ClockRefOff},
        {"Galileo, a toc of a message not received",
         [&] { StGalEphem_t e = gal; e.uFnavReceived = 0; e.uFnavToc = 0; e.uInavToc = 7200; return JudgeEphem(store, e, now); },
         EEphemFit::Fits},
        {"GLONASS, a frequency channel no satellite has",
         [&] { StGloEphem_t e = MakeGlo(40, 1, 7200000); e.usEphWeek = 2320; e.usFreqChan = 30; return JudgeEphem(store, e, now); },
         EEphemFit::Implausible},
    };
    for (const Case& c : cases) EXPECT_EQ(c.judge(), c.fit) << c.what;
}
}  // namespace
