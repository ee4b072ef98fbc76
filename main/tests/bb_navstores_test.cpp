// Broadcast navigation-data stores: change detection of the ephemeris
// cells, almanacs, time and ionosphere/UTC records, SBAS messages, BDS
// differential and wide-area corrections and the pass-through frame.
#include <cmath>
#include <fstream>
#include <memory>

#include "devices/testsupport/bb_fixture.h"

using namespace bbtest;

namespace {

// The clock reference is set equal to the ephemeris reference, so a record built here has no gap
// between the two. Tests about that gap change dToc afterwards, and tests about other weeks
// overwrite both week fields.
StGpsEphem_t GpsEph(uint32_t sat, uint32_t iode, double toe)
{
    StGpsEphem_t e{};
    e.uSatIndex = sat;
    e.uIode1 = iode;
    e.uWeek = 2200;
    e.uZWeek = 2200;
    e.dToe = toe;
    e.dToc = toe;
    e.dA = 26560000.0;
    return e;
}

// Each entry carries its own satellite index in front of the record, separate from the index
// inside it, so a test can pair a record with an index outside the store. The header time is week
// 2200, second 1. A toe of 7200 s in that week is therefore two hours off and still counts as the
// receiver's time.
template <typename Rec>
Msg EphMsg(uint8_t id, const std::vector<std::pair<uint32_t, Rec>>& entries)
{
    Msg m(id, 2200, 1000, static_cast<int32_t>(entries.size()));
    for (const auto& e : entries) m.body.raw(EphEntry(e.first, e.second));
    return m;
}

// Called between two packages so that flags seen afterwards come from the second one.
// ucAcknowledged goes to 1 because a changed record has to clear it again, which tells a quiet
// repeat from a real change.
void Ack(StEphFlags_t& f)   // what the navigation-data module does with a new record
{
    f.ucChanged = 0;
    f.ucAcknowledged = 1;
    f.ucUpdated = 0;
}

// ucUpdated and ucChanged answer different questions: a repeated record raises ucUpdated but
// leaves ucChanged and ucAcknowledged alone, while a record left out raises neither. The steps run
// against one cell, so each is compared with what the steps before it left there.
TEST_F(IntakeTest, GpsEphemerisChangesOnlyWithItsIssueOrTime)
{
    Package p;
    p.Add(EphMsg<StGpsEphem_t>(BBMSG_GPSEPH, {{5, GpsEph(5, 10, 7200.0)}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    // GPS index 5 is cell 4, since the store counts from index 1. The reference points into w->nav
    // and is reused for every later package of this test.
    StGpsEphCell_t& c = w->nav.astGpsEph[4];
    // The unary plus promotes the 8-bit flag to int, so a failed check prints a number instead of
    // a character, and the macro gets a temporary rather than a reference to the member.
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    EXPECT_EQ(+(c.stFlags.ucPresent), 1);
    EXPECT_EQ(+(c.stFlags.ucUpdated), 1);
    EXPECT_EQ(+(c.stFlags.ucAcknowledged), 0);
    EXPECT_EQ(+c.stEph.uIode1, 10u);

    struct Step {
        const char* what;
        StGpsEphem_t eph;
        uint8_t changed;
        // The default suits the steps whose record reaches the cell, so only a step that expects
        // the record to be left out has to name it.
        uint8_t stored = 1;   // 0: left out, the cell untouched
    };
    StGpsEphem_t sameOtherOrbit = GpsEph(5, 10, 7200.0);
    sameOtherOrbit.dA = 1.0;   // not compared
    StGpsEphem_t health = GpsEph(5, 10, 7200.0);
    health.uHealth = 1;
    // The week is compared too, but a record a week away is of another time
    // than the message's and never reaches the cell: the week of a record
    // just across the week's end (toe at its start) is.
    StGpsEphem_t week = GpsEph(5, 10, 0.0);
    week.uWeek = 2200;
    StGpsEphem_t zweek = GpsEph(5, 10, 0.0);
    zweek.uZWeek = 2201;
    // The toe is the start of week 2201 while the message is from second 1 of week 2200. That puts
    // the record 604799 s ahead, so it is refused before any comparison with the cell.
    StGpsEphem_t nextWeek = GpsEph(5, 10, 0.0);
    nextWeek.uWeek = 2201;
    // Order matters in this table. The toe step 7199.999995 follows 7200.000001, and cutting both
    // to whole seconds would give 7199 and 7200 and report a false change. The step with the new
    // toe second keeps IODE 11 from the step before, so the toe alone differs there.
    const Step steps[] = {
        {"same record", GpsEph(5, 10, 7200.0), 0},
        {"toe off by 1e-6 s", GpsEph(5, 10, 7200.000001), 0},
        {"toe just below the whole second", GpsEph(5, 10, 7199.999995), 0},
        {"fields outside the rule", sameOtherOrbit, 0},
        {"new IODE", GpsEph(5, 11, 7200.0), 1},
        {"new toe second", GpsEph(5, 11, 7201.0), 1},
        {"health", health, 1},
        {"toe at the week's start", week, 1},
        {"week of the time of week", zweek, 1},
        {"the same record a week later: of another time, left out", nextWeek, 0, 0},
    };
    for (const Step& s : steps) {
        Ack(c.stFlags);
        Package q;
        q.Add(EphMsg<StGpsEphem_t>(BBMSG_GPSEPH, {{5, s.eph}}));
        ASSERT_EQ(w->Process(q.Build()), 0);
        EXPECT_EQ(+(c.stFlags.ucChanged), s.changed) << s.what;
        // A change must clear the acknowledgement and a repeat must leave it, so the expected
        // value is the inverse of the changed flag. The left-out record counts as unchanged here
        // and keeps the 1 set by Ack.
        EXPECT_EQ(+(c.stFlags.ucAcknowledged), s.changed ? 0 : 1) << s.what;
        EXPECT_EQ(+(c.stFlags.ucUpdated), s.stored) << s.what;
    }
    // The last step carried week 2201, so 2200 here shows that the refused record did not
    // overwrite the cell.
    EXPECT_EQ(+c.stEph.uWeek, 2200u);
}

// Valid indices are mixed with ones just outside the range, and the valid one comes last in each
// message. A bad entry must therefore be stepped over without ending the loop over the entries.
TEST_F(IntakeTest, EphemerisEntriesOutsideTheStoreRangeAreSkipped)
{
    StGpsEphem_t e = GpsEph(38, 1, 0);
    Package p;
    // The GPS store covers indices 1 to 37, so 0 and 38 are just outside and 37 lands in cell 36.
    // The issue number 3 differs from the 1 in the refused records, which shows whose record was
    // stored.
    p.Add(EphMsg<StGpsEphem_t>(BBMSG_GPSEPH, {{0, e}, {38, e}, {37, GpsEph(37, 3, 0)}}));
    StBdsEphem_t b{};
    // The BDS store has 63 cells from index 161, so it ends at 223. Index 160 would be cell -1 and
    // 224 would be cell 63, and neither may be moved to the nearest edge: cell 62 has to stay
    // empty.
    p.Add(EphMsg<StBdsEphem_t>(BBMSG_BD2EPH, {{160, b}, {224, b}, {161, b}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+w->nav.astGpsEph[36].stEph.uIode1, 3u);
    EXPECT_EQ(+(w->nav.astGpsEph[0].stFlags.ucPresent), 0);
    EXPECT_EQ(+(w->nav.astBdsEph[0].stFlags.ucPresent), 1);
    EXPECT_EQ(+(w->nav.astBdsEph[62].stFlags.ucPresent), 0);
}

// A message that announces more entries than its store can hold is logged with the announced
// number, and Process still returns 0. Each text names its own message type, so a line written for
// an earlier case in the same log does not satisfy a later one.
TEST_F(IntakeTest, EphemerisCountsAboveTheLimitsAreReported)
{
    struct Case {
        uint8_t id;
        int limit;
        // Bytes per entry with the satellite index included, for example 228 for GPS.
        int size;
        const char* text;
    };
    const Case cases[] = {{BBMSG_GPSEPH, 37, 228, "GPSEPH ObsNum:38"},
                          {BBMSG_BD2EPH, 63, 236, "BD2EPH ObsNum:64"},
                          {BBMSG_GLOEPH, 24, 148, "GLOEPH ObsNum:25"},
                          {BBMSG_GALEPH, 36, 228, "GALEPH ObsNum:37"},
                          {BBMSG_QZSSEPH, 5, 232, "QZSSEPH ObsNum:6"},
                          {BBMSG_BD3EPH_B1C, 63, 248, "BD3EPH ObsNum:64"},
                          {BBMSG_GPSCNAVEPHL1C, 37, 264, "GPSCNAVEPHL1C ObsNum:38"},
                          {BBMSG_GPSCNAVEPHL5, 37, 264, "GPSCNAVEPHL5 ObsNum:38"},
                          {BBMSG_GPSALM, 37, 112, "GPSALM ObsNum:38"},
                          {BBMSG_BD2ALM, 63, 92, "BD2ALM ObsNum:64"},
                          {BBMSG_GLOALM, 24, 76, "GLOALM ObsNum:25"},
                          {BBMSG_GALALM, 36, 100, "GALALM ObsNum:37"},
                          {BBMSG_QZSSALM, 5, 108, "QZSSALM ObsNum:6"},
                          {BBMSG_BD3ALM, 63, 96, "BD3ALM ObsNum:64"},
                          {BBMSG_BD3SIMALM, 63, 36, "BD3SIMALM ObsNum:64"}};
    for (const Case& c : cases) {
        Msg m(c.id, 2200, 1000, c.limit + 1);
        // The body really holds all the announced entries, for GPS 38 * 228 = 8664 bytes. The
        // message is thus long enough for its count, and the count itself is what gets reported.
        m.body.zeros(static_cast<size_t>((c.limit + 1) * c.size));
        Package p;
        p.Add(m);
        ASSERT_EQ(w->Process(p.Build()), 0);
        EXPECT_TRUE(LogHas(c.text)) << c.text;
    }
}

// The QZSS store starts at index 193, so 195 is cell 2. The same orbit is also put in the GPS
// store under 195 - 160 = 35, which is cell 34. The 37 GPS cells leave room for the five QZSS
// satellites after GPS 1 to 32.
TEST_F(IntakeTest, QzssEphemerisAlsoServesAsGpsSatellite)
{
    StQzssEphem_t q{};
    q.stEph = GpsEph(195, 44, 3600.0);
    q.uiExtra = 0xDEAD;
    Package p;
    // Index 150 lies below the first QZSS index. Its entry carries the same record as 195, so the
    // difference between the two entries is the index in front.
    p.Add(EphMsg<StQzssEphem_t>(BBMSG_QZSSEPH, {{195, q}, {150, q}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->nav.astQzssEph[2].stFlags.ucChanged), 1);
    EXPECT_EQ(+w->nav.astQzssEph[2].stEph.uiExtra, 0xDEADu);
    EXPECT_EQ(+w->nav.astQzssEph[2].stEph.stEph.uSatIndex, 195u);
    const StGpsEphCell_t& g = w->nav.astGpsEph[34];
    EXPECT_EQ(+(g.stFlags.ucChanged), 1);
    EXPECT_EQ(+g.stEph.uIode1, 44u);
    // The copy in the GPS store has its inner index rewritten as well, while the QZSS cell keeps
    // 195. A reader of either store can rely on the index inside the record matching the cell.
    EXPECT_EQ(+g.stEph.uSatIndex, 35u);   // indexed as its GPS-side number
}

// One record goes to two places: the store of the signal it came from and a common store shared by
// both signals. The common store also notes the origin, 0 for B1C and 1 for B2a, and a new origin
// counts as a change there even when the orbit is identical.
TEST_F(IntakeTest, BdsThreeOriginMarksTheCommonStoreChanged)
{
    StBds3Ephem_t e{};
    e.ucSatIndex = 180;
    e.usIodc = 5;
    e.dToe = 14400.0;
    e.dToc = 14400.0;
    Package p;
    p.Add(EphMsg<StBds3Ephem_t>(BBMSG_BD3EPH_B1C, {{180, e}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    // The index counts from 161, so satellite 180 is cell 19 in all three stores.
    StBds3EphCell_t& common = w->nav.astBds3Eph[19];
    StBds3EphCell_t& b1c = w->nav.astBds3B1cEph[19];
    StBds3EphCell_t& b2a = w->nav.astBds3B2aEph[19];
    EXPECT_EQ(+(common.stFlags.ucChanged), 1);
    EXPECT_EQ(+common.stEph.uSource, 0u);
    EXPECT_EQ(+(b1c.stFlags.ucChanged), 1);
    EXPECT_EQ(+(b2a.stFlags.ucPresent), 0);

    Ack(common.stFlags);
    Ack(b1c.stFlags);
    Package q;
    q.Add(EphMsg<StBds3Ephem_t>(BBMSG_BD3EPH_B1C, {{180, e}}));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(common.stFlags.ucChanged), 0);

    // The record is byte for byte the one already held, now arriving as the B2a message. The
    // common cell reports a change because its origin goes from 0 to 1, the B2a cell because it
    // was empty, and the B1C cell stays quiet because this message does not concern it.
    Package r;
    r.Add(EphMsg<StBds3Ephem_t>(BBMSG_BD3EPH_B2A, {{180, e}}));
    ASSERT_EQ(w->Process(r.Build()), 0);
    EXPECT_EQ(+(common.stFlags.ucChanged), 1);   // origin changed
    EXPECT_EQ(+common.stEph.uSource, 1u);
    EXPECT_EQ(+(b1c.stFlags.ucChanged), 0);
    EXPECT_EQ(+(b2a.stFlags.ucChanged), 1);
    EXPECT_EQ(+b2a.stEph.uSource, 0u);        // the signal stores keep no origin

    // Orbit doubles: 2^-20 tolerance.
    struct Case {
        double dM0;
        uint8_t changed;
    };
    // The held value is 0 at first, so 2^-21 is half the tolerance and no change. Then 2^-19 is
    // 1.5 times the tolerance away from 2^-21, and twice the tolerance away from 0, so it counts
    // as a change whichever of the two the cell holds.
    for (const Case& c : {Case{std::ldexp(1.0, -21), 0}, Case{std::ldexp(1.0, -19), 1}}) {
        Ack(b2a.stFlags);
        StBds3Ephem_t m = e;
        m.dM0 = c.dM0;
        Package s;
        s.Add(EphMsg<StBds3Ephem_t>(BBMSG_BD3EPH_B2A, {{180, m}}));
        ASSERT_EQ(w->Process(s.Build()), 0);
        EXPECT_EQ(+(b2a.stFlags.ucChanged), c.changed) << c.dM0;
        e = m;
    }
}

// The record is handled as raw bytes and doubles are placed by offset. Edits stay in the buffer
// from case to case, so each case differs from the one before by a single double.
TEST_F(IntakeTest, GpsCnavEphemerisChangeRule)
{
    std::vector<uint8_t> rec(GPS_CNAV_EPH_SIZE, 0);
    // The offsets used here, such as 20, 28 and 252, are not multiples of 8, so the value is
    // copied bytewise instead of being written through a double pointer. There is no bounds check:
    // off + 8 must not exceed GPS_CNAV_EPH_SIZE.
    auto put = [&rec](size_t off, double v) { std::memcpy(rec.data() + off, &v, 8); };
    put(28, 7200.0);
    Bytes entry;
    entry.u32(9).raw(rec.data(), rec.size());
    Msg m(BBMSG_GPSCNAVEPHL5, 2200, 1000, 1);
    m.body = entry;
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    StGpsCnavEphCell_t& c = w->nav.astGpsL5Eph[8];
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    // The L5 message fills the L5 store alone. The same satellite's cell in the L1C store must
    // still be empty.
    EXPECT_EQ(+(w->nav.astGpsL1cEph[8].stFlags.ucPresent), 0);

    struct Case {
        const char* what;
        size_t off;
        double value;
        uint8_t changed;
    };
    // A toe shift of a microsecond and an orbit shift of 1e-7 are taken as the same record, while
    // an orbit shift of 1e-5 or a full second of toe is a new one.
    const Case cases[] = {{"toe fraction", 28, 7200.000001, 0}, {"small orbit change", 100, 1e-7, 0},
                          {"orbit change", 252, 1e-5, 1},        {"toe second", 28, 7201.0, 1},
                          {"double at 20", 20, 1.0, 1}};
    for (const Case& k : cases) {
        Ack(c.stFlags);
        put(k.off, k.value);
        Bytes e2;
        e2.u32(9).raw(rec.data(), rec.size());
        Msg m2(BBMSG_GPSCNAVEPHL5, 2200, 1000, 1);
        m2.body = e2;
        Package q;
        q.Add(m2);
        ASSERT_EQ(w->Process(q.Build()), 0);
        EXPECT_EQ(+(c.stFlags.ucChanged), k.changed) << k.what;
    }
}

// GLONASS indices start at 38, so 45 is cell 7. The position is ignored by the comparison and the
// ephemeris time decides. The moved position stays in the record for the third package, which
// leaves the time as the one new field there.
TEST_F(IntakeTest, GlonassEphemerisChangeRule)
{
    StGloEphem_t e{};
    e.usSatIndex = 45;
    e.uIssue = 20;
    e.dPosX = 1.0;
    Package p;
    p.Add(EphMsg<StGloEphem_t>(BBMSG_GLOEPH, {{45, e}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    StGloEphCell_t& c = w->nav.astGloEph[7];
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    Ack(c.stFlags);
    e.dPosX = 2.0;   // not compared
    Package q;
    q.Add(EphMsg<StGloEphem_t>(BBMSG_GLOEPH, {{45, e}}));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(c.stFlags.ucChanged), 0);
    e.uEphTimeMs = 900000;
    Package r;
    r.Add(EphMsg<StGloEphem_t>(BBMSG_GLOEPH, {{45, e}}));
    ASSERT_EQ(w->Process(r.Build()), 0);
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
}

// A Galileo cell has the flags of the whole record plus a changed/acknowledged pair for each of
// the I/NAV and F/NAV parts. A reader of one part can follow its own pair without being disturbed
// by news in the other. Indices start at 75, so 80 is cell 5.
TEST_F(IntakeTest, GalileoPartsAreTrackedByTheirOwnFlags)
{
    StGalEphem_t e{};
    e.uIodNav = 50;
    e.uInavReceived = 1;
    e.uWeek = 2200;
    Package p;
    p.Add(EphMsg<StGalEphem_t>(BBMSG_GALEPH, {{80, e}}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    StGalEphCell_t& c = w->nav.astGalEph[5];
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    EXPECT_EQ(+(c.ucInavChanged), 1);
    EXPECT_EQ(+(c.ucFnavChanged), 0);

    // The F/NAV part arrives: the record and its F/NAV pair are new, the
    // I/NAV pair is not.
    Ack(c.stFlags);
    // Ack resets the flags of the whole record but not the pairs, so the I/NAV pair is
    // acknowledged by hand. Without this the checks below could not tell an untouched pair from
    // one raised again.
    c.ucInavChanged = 0;
    c.ucInavAcknowledged = 1;
    e.uFnavReceived = 1;
    Package q;
    q.Add(EphMsg<StGalEphem_t>(BBMSG_GALEPH, {{80, e}}));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    EXPECT_EQ(+(c.ucFnavChanged), 1);
    EXPECT_EQ(+(c.ucFnavAcknowledged), 0);
    EXPECT_EQ(+(c.ucInavChanged), 0);
    EXPECT_EQ(+(c.ucInavAcknowledged), 1);

    // Same again: nothing new. A lower "received" value is not news either.
    Ack(c.stFlags);
    c.ucFnavChanged = 0;
    Package r;
    e.uInavReceived = 0;
    r.Add(EphMsg<StGalEphem_t>(BBMSG_GALEPH, {{80, e}}));
    ASSERT_EQ(w->Process(r.Build()), 0);
    EXPECT_EQ(+(c.stFlags.ucChanged), 0);
    EXPECT_EQ(+(c.ucFnavChanged), 0);

    // An E1 health change touches the I/NAV pair when I/NAV is received.
    e.uInavReceived = 1;
    e.ucE1bHealth = 1;
    Package s;
    s.Add(EphMsg<StGalEphem_t>(BBMSG_GALEPH, {{80, e}}));
    ASSERT_EQ(w->Process(s.Build()), 0);
    EXPECT_EQ(+(c.stFlags.ucChanged), 1);
    EXPECT_EQ(+(c.ucInavChanged), 1);
    EXPECT_EQ(+(c.ucFnavChanged), 0);
}

// Ionosphere and UTC message body in the layout the intake reads.
Bytes IonUtcBody(const float a[4], const float b[4], uint8_t ionoValid, double a0, double a1, int8_t leap,
                 uint16_t refWeek, uint8_t tot, uint8_t utcValid)
{
    // The body is 64 bytes: eight floats up to byte 32, then source, validity and reference week,
    // the two doubles at 36 and 44, and the leap second group from 52. The UTC validity byte is at
    // 60, followed by three bytes of padding. The order of the writes is the layout, so none can
    // be moved.
    Bytes x;
    for (int i = 0; i < 4; ++i) x.f32(a[i]);
    for (int i = 0; i < 4; ++i) x.f32(b[i]);
    x.u8(7).u8(ionoValid).u16(refWeek).f64(a0).f64(a1);
    // The leap second is signed and is cast to keep its bit pattern, so a negative value survives
    // the unsigned write. The fixed values are the future leap second 19 in week 2300 on day 6,
    // and the reference time is sent in units of 4096 s.
    x.u8(static_cast<uint8_t>(leap)).u8(19).u16(2300).u8(tot).u8(6).u16(0).u8(utcValid).zeros(3);
    return x;
}

TEST_F(IntakeTest, GpsIonosphereChangesByMoreThanOneBroadcastStep)
{
    float a[4] = {12.0f * std::ldexp(1.0f, -30), 0.0f, 0.0f, 0.0f};
    float b[4] = {2048.0f * 40, 0.0f, 0.0f, 0.0f};
    // The arrays are captured by reference, so changing a or b between calls changes what the next
    // call sends. The two validity arguments choose which half takes part: with one of them 0,
    // that half must not raise its changed flag.
    auto Send = [&](uint8_t ionoValid, double a0, uint8_t utcValid) {
        Msg m(BBMSG_GPSIONUTC, 2200, 5000);
        m.body = IonUtcBody(a, b, ionoValid, a0, 0.0, 18, 2199, 144, utcValid);
        Package p;
        p.Add(m);
        return w->Process(p.Build());
    };
    ASSERT_EQ(Send(1, 0.0, 1), 0);
    StBBIonoUtcRecord_t& r = w->nav.stGpsIonoUtc;
    EXPECT_TRUE(w->Bit(BBBIT_GPSIONUTC));
    EXPECT_EQ(+(r.ucChanged), 1);
    EXPECT_EQ(+(r.ucIonoValid), 1);
    EXPECT_EQ(+(r.ucUtcValid), 1);
    EXPECT_EQ(+(r.ucSource), 7);
    EXPECT_DOUBLE_EQ(r.stParams.dAlpha[0], a[0]);
    // The record keeps seconds while the message carries units of 4096 s: 144 becomes 589824.
    EXPECT_EQ(+(r.stParams.uiRefTime_s), 144u * 4096);
    EXPECT_EQ(+(r.stParams.uiRefWeek), 2199u);
    EXPECT_EQ(+(r.stParams.iLeapSec), 18);
    EXPECT_EQ(+(r.stParams.iFutureLeapSec), 19);
    EXPECT_EQ(+(r.stParams.iFutureLeapWeek), 2300);
    EXPECT_EQ(+(r.stParams.iFutureLeapDay), 6);
    // Bytes 88-103 of the record as every reader takes them (the NVM image,
    // IONUTC, GPSUTC, the RTK engine's copy): WNLSF, DN, delta tLS, delta tLSF.
    const uint8_t* img = reinterpret_cast<const uint8_t*>(&r.stParams);
    const int32_t expect[4] = {2300, 6, 18, 19};
    // Reading by byte offset catches a reordering of the members that the named checks above would
    // miss. memcpy avoids reading an int32_t through a byte pointer.
    for (int k = 0; k < 4; ++k) {
        int32_t v = 0;
        memcpy(&v, img + 88 + 4 * k, 4);
        EXPECT_EQ(expect[k], v) << "record byte " << 88 + 4 * k;
    }
    EXPECT_EQ(+(r.usWeek), 2200);
    EXPECT_EQ(+(r.uiMs), 5000u);

    // The validity flags are left as they are. What is cleared are the flags the next message may
    // raise, and ucAcknowledged is set so that a change can be seen clearing it.
    auto Reset = [&r] {
        r.ucChanged = 0;
        r.ucAcknowledged = 1;
        r.ucIonoChanged = 0;
        r.ucUtcChanged = 0;
    };
    Reset();
    // In steps, alpha0 goes from 12 to 13 here and to 15 with the next addition. One step may be
    // mere rounding in the broadcast value, so it does not count. The second move is more than one
    // step from 13 and from 12 alike.
    a[0] += std::ldexp(1.0f, -30);   // one step
    ASSERT_EQ(Send(1, 0.0, 0), 0);
    EXPECT_EQ(+(r.ucChanged), 0);
    EXPECT_EQ(+(r.ucAcknowledged), 1);
    a[0] += 2 * std::ldexp(1.0f, -30);   // two steps from the stored value
    ASSERT_EQ(Send(1, 0.0, 0), 0);
    EXPECT_EQ(+(r.ucChanged), 1);
    EXPECT_EQ(+(r.ucIonoChanged), 1);
    EXPECT_EQ(+(r.ucUtcChanged), 0);
    EXPECT_EQ(+(r.ucAcknowledged), 0);

    // beta0: its step is 2^11.
    Reset();
    // In steps of 2048, beta0 goes from 40 to 41, which is tolerated, and then to 43, which is a
    // change.
    b[0] += 2048.0f;
    ASSERT_EQ(Send(1, 0.0, 0), 0);
    EXPECT_EQ(+(r.ucChanged), 0);
    b[0] += 4096.0f;
    ASSERT_EQ(Send(1, 0.0, 0), 0);
    EXPECT_EQ(+(r.ucChanged), 1);

    // UTC: A0 moves by 2^-30 or more.
    Reset();
    ASSERT_EQ(Send(0, std::ldexp(1.0, -31), 1), 0);
    EXPECT_EQ(+(r.ucChanged), 0);
    // This is exactly 2^-30 from the value sent just before and 1.5 times that from the original
    // 0, so the limit itself counts as a change. The ionosphere half is marked invalid and stays
    // quiet.
    ASSERT_EQ(Send(0, 3 * std::ldexp(1.0, -31), 1), 0);
    EXPECT_EQ(+(r.ucChanged), 1);
    EXPECT_EQ(+(r.ucUtcChanged), 1);
    EXPECT_EQ(+(r.ucIonoChanged), 0);
}

// Navigation data of another time (another day's or year's file, a record
// hours off) never takes the place of what the receiver holds: the record is
// left out and the satellite keeps its own; the ionosphere and UTC set that
// comes with ephemerides all of another time, or whose UTC reference week is
// far off, is left out too. The receiver is at 2320/116400 s and holds
// satellite 5's record of toe 108000 s and a set whose alpha0 is 12 steps.
TEST_F(IntakeTest, NavigationDataOfAnotherTimeIsLeftOut)
{
    // Two clearly different alpha0 values, 12 and 40 steps, show at the end which set the receiver
    // holds. Both are exact multiples of 2^-30, so they can be compared for equality after
    // conversion to double.
    const float heldAlpha = 12.0f * std::ldexp(1.0f, -30), newAlpha = 40.0f * std::ldexp(1.0f, -30);
    const float b[4] = {2048.0f * 40, 0.0f, 0.0f, 0.0f};
    struct Row {
        const char* what;
        int16_t msgWeek;       // 0: the receiver's time is not known yet
        uint32_t ephWeek;
        double toe;
        uint16_t utcWeek;
        uint8_t utcValid;
        bool ephTaken, ionoTaken;
    };
    // With the receiver at 116400 s, a toe of 127200 s is 10800 s away and still accepted, while
    // 130800 s is 14400 s away and refused. The UTC reference may lie 255 weeks back (2320 - 2065)
    // but not 1259 (2320 - 1061). In the 1259 row the ephemeris is current, so the UTC week alone
    // rejects the set.
    const Row rows[] = {
        {"a record of its time and its set", 2320, 2320, 115200.0, 2320, 1, true, true},
        {"a record 3 h off, the edge of its span", 2320, 2320, 127200.0, 2320, 1, true, true},
        {"a record 4 h off, and the set with it", 2320, 2320, 130800.0, 2320, 1, false, false},
        {"a 2005 record and its 2005 set", 2320, 1316, 590400.0, 1061, 1, false, false},
        {"a 2005 record and a set without UTC", 2320, 1316, 590400.0, 0, 0, false, false},
        {"a record of its time with a set 1259 weeks off", 2320, 2320, 115200.0, 1061, 1, true, false},
        {"a set 255 weeks off (a week read from its 8 bits)", 2320, 2320, 115200.0, 2065, 1, true, true},
        {"no receiver time: judged at the first fine epoch", 0, 1316, 590400.0, 1061, 1, true, true},
    };
    for (const Row& r : rows) {
        // A new world for each row drops what the row before left in the stores, so the held
        // record and set are built again from nothing.
        w = std::make_unique<IntakeWorld>();
        // The held record has to pass the same time check itself: its toe of 108000 s is 8000 s
        // before the message at 116000 s, inside the 10800 s span.
        StGpsEphem_t held = GpsEph(5, 9, 108000.0);
        held.uWeek = held.uZWeek = 2320;
        const float ha[4] = {heldAlpha, 0.0f, 0.0f, 0.0f};
        Msg hi(BBMSG_GPSIONUTC, 2320, 116000000);
        hi.body = IonUtcBody(ha, b, 1, 0.0, 0.0, 18, 2320, 144, 1);
        Msg he(BBMSG_GPSEPH, 2320, 116000000, 1);
        he.body.raw(EphEntry(5, held));
        Package first;
        first.Add(he);
        first.Add(hi);
        ASSERT_EQ(w->Process(first.Build()), 0);

        StGpsEphem_t e = GpsEph(5, 10, r.toe);
        e.uWeek = e.uZWeek = r.ephWeek;
        Msg em(BBMSG_GPSEPH, r.msgWeek, 116400000, 1);
        em.body.raw(EphEntry(5, e));
        const float na[4] = {newAlpha, 0.0f, 0.0f, 0.0f};
        Msg im(BBMSG_GPSIONUTC, r.msgWeek, 116400000);
        // The leap second 13 differs from the held 18, so the leap second checked below tells
        // which UTC half is stored, independently of alpha0.
        im.body = IonUtcBody(na, b, 1, 0.0, 0.0, 13, r.utcWeek, 15, r.utcValid);
        Package p;
        p.Add(em);
        p.Add(im);
        ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
        const StGpsEphCell_t& c = w->nav.astGpsEph[4];
        EXPECT_EQ(c.stEph.dToe, r.ephTaken ? r.toe : 108000.0) << r.what;
        EXPECT_EQ(+c.stEph.uWeek, r.ephTaken ? r.ephWeek : 2320u) << r.what;
        // This array is indexed by the satellite index itself, so satellite 5 is element 5,
        // although its ephemeris is in cell 4.
        EXPECT_EQ(+w->nav.aucEphOtherTime[5], r.ephTaken ? 0 : 1) << r.what;
        const StBBIonoUtcRecord_t& io = w->nav.stGpsIonoUtc;
        EXPECT_EQ(io.stParams.dAlpha[0], static_cast<double>(r.ionoTaken ? newAlpha : heldAlpha)) << r.what;
        EXPECT_EQ(io.stParams.iLeapSec, r.ionoTaken && r.utcValid ? 13 : 18) << r.what;
        // The line has to appear when the record is refused and be absent when it is taken, so a
        // false report fails the row as much as a missing one.
        EXPECT_EQ(LogHas("is of another time than the receiver's (2320/116400): left out"), !r.ephTaken) << r.what;
        EXPECT_EQ(LogHas("GPS ionosphere and UTC parameters of another time"), !r.ionoTaken) << r.what;
        // The lines of one fixture's log accumulate: start each row afresh.
        std::ofstream(m_log, std::ios::trunc).close();
    }
}

// A record whose clock reference (toc) lies further from its ephemeris
// reference (toe) than a record of its system serves is left out as it
// comes, for GPS, QZSS, BDS and Galileo alike (GLONASS has one reference):
// the satellite keeps what it holds; one line, counted after.
TEST_F(IntakeTest, ARecordWhoseClockReferenceLiesFarFromItsEphemerisReferenceIsLeftOut)
{
    struct Row {
        const char* what;
        uint8_t msg;
        double gap_s;   // toc - toe
        bool taken;
    };
    // The GPS limit lies between 10800 s, accepted, and 10860 s, refused, and it applies to a toc
    // before the toe as well as after it. Galileo accepts 21600 s, a gap that is too wide for GPS,
    // so the limit depends on the system. With the toe at 201600 s, each toc here stays inside the
    // week and no wrap is involved.
    const Row rows[] = {
        {"GPS, toc at toe", BBMSG_GPSEPH, 0.0, true},
        {"GPS, toc 3 h after toe", BBMSG_GPSEPH, 10800.0, true},
        {"GPS, toc 3 h 1 min after toe", BBMSG_GPSEPH, 10860.0, false},
        {"GPS, toc two days before toe", BBMSG_GPSEPH, -172800.0, false},
        {"QZSS, toc two days before toe", BBMSG_QZSSEPH, -172800.0, false},
        {"BDS, toc 3 h after toe", BBMSG_BD2EPH, 10800.0, true},
        {"BDS, toc two days after toe", BBMSG_BD2EPH, 172800.0, false},
        {"Galileo, toc 6 h after toe", BBMSG_GALEPH, 21600.0, true},
        {"Galileo, toc two days after toe", BBMSG_GALEPH, 172800.0, false},
    };
    const double toe = 201600.0;   // Tuesday 08:00, the receiver's time too
    // Sent at the record's toe: no record is of another time than the
    // receiver's.
    auto msg = [&](uint8_t id, uint32_t sat, const auto& rec) {
        // The time is in milliseconds and fits an int32_t: a whole week is 604800000 ms.
        Msg m(id, 2200, static_cast<int32_t>(toe * 1000.0), 1);
        m.body.raw(EphEntry(sat, rec));
        return m;
    };
    for (const Row& r : rows) {
        w = std::make_unique<IntakeWorld>();
        Package p;
        // The world is new, so finding the sent toe in the cell means that this record was stored.
        bool stored = false;
        switch (r.msg) {
        case BBMSG_GPSEPH: {
            StGpsEphem_t e = GpsEph(5, 10, toe);
            e.dToc = toe + r.gap_s;
            p.Add(msg(BBMSG_GPSEPH, 5, e));
            ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
            stored = w->nav.astGpsEph[4].stEph.dToe == toe;
            break;
        }
        case BBMSG_QZSSEPH: {
            StQzssEphem_t q{};
            // A QZSS record wraps a GPS record, so the clock reference to move is the one in the
            // inner stEph.
            q.stEph = GpsEph(195, 44, toe);
            q.stEph.dToc = toe + r.gap_s;
            p.Add(msg(BBMSG_QZSSEPH, 195, q));
            ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
            stored = w->nav.astQzssEph[2].stEph.stEph.dToe == toe;
            break;
        }
        case BBMSG_BD2EPH: {
            StBdsEphem_t b{};
            b.uSatIndex = 170;
            b.dToe = toe;
            b.dToc = toe + r.gap_s;
            p.Add(msg(BBMSG_BD2EPH, 170, b));
            ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
            stored = w->nav.astBdsEph[170 - SATINDEX_BDS_FIRST].stEph.dToe == toe;
            break;
        }
        default: {
            StGalEphem_t g{};
            g.uIodNav = 50;
            // Galileo references are whole seconds in unsigned integers, and the toe and the gaps
            // are whole numbers, so the casts lose nothing. The clock reference goes into the
            // I/NAV field because that is the part marked as received.
            g.uToe = static_cast<uint32_t>(toe);
            g.uInavReceived = 1;
            g.uInavToc = static_cast<uint32_t>(toe + r.gap_s);
            p.Add(msg(BBMSG_GALEPH, 80, g));
            ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
            stored = w->nav.astGalEph[80 - SATINDEX_GAL_FIRST].stEph.uToe == static_cast<uint32_t>(toe);
            break;
        }
        }
        EXPECT_EQ(stored, r.taken) << r.what;
        EXPECT_EQ(LogHas("its clock reference lies"), !r.taken) << r.what;
        std::ofstream(m_log, std::ios::trunc).close();
    }
}

// The GPS ionosphere and UTC set is judged by the GPS records it comes with,
// whatever QZSS record comes beside them (before or after, of the
// receiver's time or another day's). The receiver is at 2320/116400 s.
TEST_F(IntakeTest, GpsIonosphereSetIsJudgedByTheGpsRecordsAlone)
{
    const float heldAlpha = 12.0f * std::ldexp(1.0f, -30), newAlpha = 40.0f * std::ldexp(1.0f, -30);
    const float b[4] = {2048.0f * 40, 0.0f, 0.0f, 0.0f};
    struct Row {
        const char* what;
        bool gpsOfTime, qzssOfTime, qzssFirst;
        bool ionoTaken;
    };
    // The expected result follows gpsOfTime in every row. The QZSS record varies in age and
    // position, and since it is also stored on the GPS side it could sway the verdict if it were
    // counted.
    const Row rows[] = {
        {"GPS of its time, a stale QZSS record after it", true, false, false, true},
        {"GPS of another day, a current QZSS record after it", false, true, false, false},
        {"GPS of its time, a current QZSS record after it", true, true, false, true},
        {"GPS of another day, a stale QZSS record after it", false, false, false, false},
        {"a stale QZSS record before GPS of its time", true, false, true, true},
        {"a current QZSS record before GPS of another day", false, true, true, false},
    };
    for (const Row& r : rows) {
        w = std::make_unique<IntakeWorld>();
        const float ha[4] = {heldAlpha, 0.0f, 0.0f, 0.0f};
        Msg hi(BBMSG_GPSIONUTC, 2320, 116000000);
        hi.body = IonUtcBody(ha, b, 1, 0.0, 0.0, 18, 2320, 144, 1);
        Package first;
        first.Add(hi);
        ASSERT_EQ(w->Process(first.Build()), 0) << r.what;

        StGpsEphem_t g = GpsEph(5, 10, r.gpsOfTime ? 115200.0 : 590400.0);
        g.uWeek = g.uZWeek = r.gpsOfTime ? 2320 : 1316;
        Msg gm(BBMSG_GPSEPH, 2320, 116400000, 1);
        gm.body.raw(EphEntry(5, g));
        StQzssEphem_t q{};
        q.stEph = GpsEph(195, 44, r.qzssOfTime ? 115200.0 : 590400.0);
        q.stEph.uWeek = q.stEph.uZWeek = r.qzssOfTime ? 2320 : 1316;
        Msg qm(BBMSG_QZSSEPH, 2320, 116400000, 1);
        qm.body.raw(EphEntry(195, q));
        const float na[4] = {newAlpha, 0.0f, 0.0f, 0.0f};
        Msg im(BBMSG_GPSIONUTC, 2320, 116400000);
        // The UTC reference week is the receiver's own in every row. The set cannot be refused for
        // that week, which leaves the ephemerides beside it to decide.
        im.body = IonUtcBody(na, b, 1, 0.0, 0.0, 18, 2320, 15, 1);
        Package p;
        // The QZSS record goes before or after the GPS one, but the ionosphere set stays last, so
        // both records have been processed when it is judged.
        if (r.qzssFirst) p.Add(qm);
        p.Add(gm);
        if (!r.qzssFirst) p.Add(qm);
        p.Add(im);
        ASSERT_EQ(w->Process(p.Build()), 0) << r.what;
        EXPECT_EQ(+w->nav.aucEphOtherTime[5], r.gpsOfTime ? 0 : 1) << r.what;
        // The QZSS satellite is noted under its GPS-side number, 195 - 160 = 35, apart from the
        // GPS satellite at 5. Each keeps its own verdict.
        EXPECT_EQ(+w->nav.aucEphOtherTime[35], r.qzssOfTime ? 0 : 1) << r.what;
        EXPECT_EQ(w->nav.stGpsIonoUtc.stParams.dAlpha[0], static_cast<double>(r.ionoTaken ? newAlpha : heldAlpha))
            << r.what;
        EXPECT_EQ(LogHas("GPS ionosphere and UTC parameters of another time"), !r.ionoTaken) << r.what;
        std::ofstream(m_log, std::ios::trunc).close();
    }
}

// The BDS message counts BDS weeks, which began at GPS week 1356, so 850 is stored as 2206.
// Message 90 goes to the package data in w->pkg and not to the w->nav stores, and it is marked
// changed.
TEST_F(IntakeTest, BdsIonosphereStoresTheGpsWeekAndMessage90IsCopiedWithoutComparing)
{
    const float a[4] = {1e-8f, 0, 0, 0};
    const float b[4] = {1e5f, 0, 0, 0};
    Msg m(BBMSG_BDSIONUTC, 850, 7000);
    m.body = IonUtcBody(a, b, 1, 0.0, 0.0, 4, 850, 10, 1);
    Msg m90(BBMSG_IONOSET8, 2200, 7000);
    m90.body = IonUtcBody(a, b, 1, 2e-9, 0.0, 18, 2200, 10, 1);
    Package p;
    p.Add(m).Add(m90);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(w->Bit(BBBIT_BDSIONUTC));
    EXPECT_TRUE(w->Bit(BBBIT_IONOSET8));
    EXPECT_EQ(+(w->nav.stBdsIonoUtc.usWeek), 850 + 1356);
    EXPECT_EQ(+(w->nav.stBdsIonoUtc.stParams.iLeapSec), 4);
    const StBBIonoUtcRecord_t& r8 = w->pkg.stIonoUtc8;
    EXPECT_EQ(+(r8.ucChanged), 1);
    EXPECT_EQ(+(r8.ucIonoValid), 1);
    EXPECT_EQ(+(r8.ucUtcValid), 1);
    EXPECT_DOUBLE_EQ(r8.stParams.dA0, 2e-9);
    EXPECT_DOUBLE_EQ(r8.stParams.dBeta[0], 1e5);
}

// The record is nine doubles and one word. Send varies the first double and the word and keeps the
// other eight values fixed, so a reported change can come from those two alone.
TEST_F(IntakeTest, ThirdIonosphereSetChangesAbove2ToMinus50)
{
    auto Send = [&](double first, uint32_t word) {
        Msg m(BBMSG_IONOUTCSET);
        m.body.f64(first);
        for (int i = 1; i < 9; ++i) m.body.f64(i);
        m.body.u32(word);
        Package p;
        p.Add(m);
        return w->Process(p.Build());
    };
    StBdsExtraIonoUtc_t& r = w->nav.stIonoUtcSet;
    ASSERT_EQ(Send(1.0, 5), 0);
    EXPECT_TRUE(w->Bit(BBBIT_IONOUTCSET));
    EXPECT_EQ(+(r.ucChanged), 1);
    r.ucChanged = 0;
    // 2^-52 is the smallest step a double can make above 1.0, so this is a real difference that
    // the tolerance has to absorb. The 2^-40 of the next message is well above the tolerance.
    ASSERT_EQ(Send(1.0 + std::ldexp(1.0, -52), 5), 0);
    EXPECT_EQ(+(r.ucChanged), 0);
    ASSERT_EQ(Send(1.0 + std::ldexp(1.0, -40), 5), 0);
    EXPECT_EQ(+(r.ucChanged), 1);
    r.ucChanged = 0;
    // The doubles repeat the previous message. The word moving from 5 to 6 is enough to mark the
    // record changed.
    ASSERT_EQ(Send(1.0 + std::ldexp(1.0, -40), 6), 0);
    EXPECT_EQ(+(r.ucChanged), 1);
}

// The place of the satellite index differs by almanac: it is the first word for GPS, BDS and QZSS,
// byte 8 for GLONASS and byte 1 for the BDS-3 reduced almanac. Reading it from the wrong place
// would give 0 and fill no expected cell.
TEST_F(IntakeTest, AlmanacsAndTheBdsHealthTable)
{
    Msg gps(BBMSG_GPSALM, 2200, 1000, 2);
    // Two entries of 112 bytes. Index 99 is outside the GPS range and is passed over, while index
    // 3 goes to cell 2.
    gps.body.u32(3).zeros(108).u32(99).zeros(108);
    Msg bds(BBMSG_BD2ALM, 2200, 1000, 1);
    bds.body.u32(170).zeros(84).u16(0x1FF).u16(0);
    Msg glo(BBMSG_GLOALM, 2200, 1000, 1);
    glo.body.zeros(8).u8(50).zeros(67);
    Msg sim(BBMSG_BD3SIMALM, 2200, 1000, 1);
    sim.body.u8(0).u8(200).zeros(34);
    Msg qz(BBMSG_QZSSALM, 2200, 1000, 1);
    qz.body.u32(196).zeros(104);
    Package p;
    p.Add(gps).Add(bds).Add(glo).Add(sim).Add(qz);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const uint8_t three[3] = {1, 1, 0};
    EXPECT_EQ(std::memcmp(w->nav.astGpsAlm[2].aucFlags, three, 3), 0);
    EXPECT_EQ(std::memcmp(w->nav.astQzssAlm[3].aucFlags, three, 3), 0);
    EXPECT_EQ(+(w->nav.astBd2Alm[9].aucFlags[0]), 1);
    // The health word of the BDS almanac is also copied to a table of its own, at the same cell
    // number as the almanac: 170 - 161 = 9.
    EXPECT_EQ(+w->nav.stBdsHealth.ausHealth[9], 0x1FF);
    const uint8_t health[4] = {1, 1, 0, 1};
    EXPECT_EQ(std::memcmp(w->nav.stBdsHealth.aucFlags, health, 4), 0);
    EXPECT_TRUE(w->host.Marked(7016));
    EXPECT_TRUE(w->host.Marked(11423));
    EXPECT_EQ(+(w->nav.astGloAlm[12].aucFlags[1]), 1);
    EXPECT_EQ(+(w->nav.astBd3SimAlm[39].aucFlags[0]), 1);
    EXPECT_EQ(+(w->list.usMsgCounter), 5u);   // each almanac header takes a slot
}

TEST_F(IntakeTest, SingleRecordStores)
{
    Msg t(BBMSG_GLOTIMEPARAM);
    // Each double equals its byte offset plus one half, 4.5 at byte 4 and 28.5 at byte 28, so a
    // value read from the wrong place is recognised at once. The fields start at 4 because there
    // is no alignment padding in the message.
    t.body.u8(1).u8(2).u16(0x0304).f64(4.5).f64(12.5).f64(20.5).f64(28.5).u8(36);
    Msg o(BBMSG_BD2BGTO);
    // Each byte holds its own position, so finding 19 in the last one shows that the copy is
    // complete and not shifted.
    for (int i = 0; i < 20; ++i) o.body.u8(static_cast<uint8_t>(i));
    Msg e(BBMSG_BD3EOP);
    e.body.zeros(31).u8(0x77);
    Package p;
    p.Add(t).Add(o).Add(e);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StGloTimeParams_t& g = w->nav.stGloTime;
    EXPECT_EQ(+(g.ucB0), 1);
    EXPECT_EQ(+(g.ucB1), 2);
    EXPECT_EQ(+g.usS2, 0x0304);
    EXPECT_DOUBLE_EQ(+g.dD4, 4.5);
    EXPECT_DOUBLE_EQ(+g.dD28, 28.5);
    EXPECT_EQ(+(g.ucB36), 36);
    EXPECT_EQ(+(g.aucFlags[0]), 1);
    EXPECT_EQ(+(w->nav.stBd2TimeOffset.aucData[19]), 19);
    EXPECT_EQ(+(w->nav.stBd3Eop.aucData[31]), 0x77);

    // A body shorter than its record is dropped whole.
    Msg s(BBMSG_BD3BGTO);
    s.body.zeros(100);
    Package q;
    q.Add(s);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->nav.stBd3TimeOffset.aucFlags[0]), 0);
    EXPECT_TRUE(LogHas("BB msg 156 dropped"));
}

// Cells are chosen by satellite number in two runs: 120 to 141 are cells 0 to 21 and 183 to 187
// are cells 22 to 26. So 122 is cell 2 and 185 is cell 24. The first index of the store separates
// message type 2 from type 3.
TEST_F(IntakeTest, SbasMessagesByGeoSatellite)
{
    auto Fast = [](uint32_t sat, uint32_t iodf) {
        Msg m(BBMSG_SBAS_TYPE3, 2200, 4242);
        m.body.u32(sat).u32(iodf).zeros(108);
        return m;
    };
    Package p;
    p.Add(Fast(122, 1)).Add(Fast(150, 2)).Add(Fast(185, 3));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const auto& c = w->nav.astSbasFast[1][2];
    EXPECT_EQ(+(c.stData.uiPrn), 122u);
    EXPECT_EQ(+(c.stData.uiIodf), 1u);
    EXPECT_EQ(+(c.ucFirstFill), 1);
    EXPECT_EQ(+(c.ucUpdated), 1);
    EXPECT_EQ(+(c.usWeek), 2200);
    EXPECT_EQ(+(c.uiMs), 4242u);
    EXPECT_EQ(+(w->nav.astSbasFast[1][24].stData.uiIodf), 3u);
    // Satellite 150 falls between the two runs. Its issue value 2 is used by no other message
    // here, so searching all cells for it shows that it was stored nowhere.
    for (int i = 0; i < SBAS_STORE_CELLS; ++i) EXPECT_NE(w->nav.astSbasFast[1][i].stData.uiIodf, 2u);
    EXPECT_EQ(+(w->nav.astSbasFast[0][2].ucUpdated), 0);   // type 2 store untouched

    struct CellCase {
        uint32_t sat;
        int cell;
    };
    // Both ends of each run are tried together with their neighbours outside, which must give -1.
    // Cell 22 follows 21 directly although the satellite numbers jump from 141 to 183.
    for (const CellCase& k : {CellCase{119, -1}, CellCase{120, 0}, CellCase{141, 21}, CellCase{142, -1},
                              CellCase{182, -1}, CellCase{183, 22}, CellCase{187, 26}, CellCase{188, -1}}) {
        EXPECT_EQ(+(SbasStoreCell(k.sat)), k.cell) << k.sat;
    }
}

// Satellite 165 comes twice, with values 11 and 12: the later value wins and the satellite is
// counted once. With 197 that makes two. Satellite 200 is outside the accepted range and adds
// nothing. Values are indexed from 161, so 165 is element 4 and 197 is element 36.
TEST_F(IntakeTest, Bd2SbasInfoCountsSatellitesOnce)
{
    Msg m(BBMSG_BD2SBASINFO, 2200, 1000, 4);
    m.body.u16(165).u16(0).u32(11).u16(165).u16(0).u32(12).u16(197).u16(0).u32(13).u16(200).u16(0).u32(14);
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(w->Bit(BBBIT_BD2SBASINFO));
    EXPECT_EQ(+(w->nav.stBd2SbasInfo.uiSatCount), 2u);
    EXPECT_EQ(+(w->nav.stBd2SbasInfo.auiValue[4]), 12u);
    EXPECT_EQ(+(w->nav.stBd2SbasInfo.auiValue[36]), 13u);
}

TEST_F(IntakeTest, WideAreaRecordsAndTheGridTable)
{
    // Every page has the same contents: point j has a delay of j + 1 metres, sent in eighths of a
    // metre, and the index j in its low bits. The delay found at a table position therefore tells
    // which point of a page was written there.
    auto Grid = [](uint32_t page) {
        Msg m(BBMSG_SBASIONGRID);
        m.body.u32(page);
        for (int j = 0; j < 13; ++j) m.body.u16(static_cast<uint32_t>(8 * (j + 1)));   // (j + 1) metres
        for (int j = 0; j < 13; ++j) m.body.u16(0x0300 | static_cast<uint32_t>(j));
        m.body.u32(777).zeros(16);
        return m;
    };
    Package p;   // the records take the header of the epoch parsed before them
    // Page 2 fills points 13 to 25. Page 13 starts at 156, and its fourth point, 4 m, is at 159.
    // Pages from 14 on start again at 160, so page 26 starts at 160 + 12 * 13 = 316 and its fourth
    // point is at 319.
    p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 5000)).Add(Grid(2)).Add(Grid(13)).Add(Grid(26)).Add(Grid(14));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StBdsGridTable_t& g = w->nav.stGridTable;
    EXPECT_DOUBLE_EQ(+g.astPoint[13].dDelay_m, 1.0);
    EXPECT_EQ(+(g.astPoint[13].ucGivei), 0);
    EXPECT_DOUBLE_EQ(+g.astPoint[25].dDelay_m, 13.0);
    EXPECT_EQ(+(g.astPoint[25].ucGivei), 12);
    EXPECT_DOUBLE_EQ(+g.astPoint[159].dDelay_m, 4.0);
    EXPECT_DOUBLE_EQ(+g.astPoint[160].dDelay_m, 1.0);
    EXPECT_DOUBLE_EQ(+g.astPoint[316].dDelay_m, 1.0);
    EXPECT_DOUBLE_EQ(+g.astPoint[319].dDelay_m, 4.0);
    EXPECT_EQ(+g.uiTime, 777u);
    EXPECT_DOUBLE_EQ(+g.astPoint[156 + 4].dDelay_m, 1.0);   // page 14 starts at 160
    EXPECT_EQ(+(w->nav.stWaGridPage.uiCount), 1u);
    EXPECT_EQ(+w->nav.stWaGridPage.stHeader.usWeek, 2200);
    EXPECT_TRUE(w->host.Marked(60024));
    EXPECT_TRUE(w->host.Marked(7017));

    // A page outside 1-26 changes only the page record.
    w->host.marked.clear();
    const StBdsGridTable_t before = g;
    Package q;
    q.Add(Grid(40));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(std::memcmp(&before, &g, sizeof(g)), 0);
    EXPECT_TRUE(w->host.Marked(60028));
    EXPECT_FALSE(w->host.Marked(7017));
    // The count is 1 although the package before held five messages, so it starts again with each
    // package.
    EXPECT_EQ(+(w->pkg.uiMsgCount), 1u);
}

TEST_F(IntakeTest, ClockCorrectionsFillTheDifferentialTable)
{
    // A group is three entries of 16 bytes, with the first one filled and the others zero.
    // Satellite, field and correction are at bytes 5, 6 and 8 of the entry.
    auto Group = [](Bytes& b, uint8_t sat, uint16_t field, int16_t corr) {
        b.zeros(5).u8(sat).u16(field).i16(corr).zeros(6);   // first 16-byte entry
        b.zeros(32);                                         // two more entries
    };
    Msg m(BBMSG_SBASCLOCKDELT, 2200, 1000, 9);
    m.body.u32(0);
    // The field is 0x3053: both bits of 0x3000 set, 5 in the middle as the indicator and 3 in the
    // low four bits as the UDREI. The correction is in hundredths of a metre, so -250 becomes -2.5
    // m.
    Group(m.body, 170, 0x3000 | (5 << 4) | 3, -250);
    Group(m.body, 180, 0x1000, 100);   // one bit only: cleared
    Group(m.body, 100, 0x3000, 100);   // no BDS satellite
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StBdsDiffTable_t& t = w->nav.stDiffTable;
    // Satellites are stored as index minus 160, so 170 is 10 and 180 is 20. The entry with one bit
    // set still takes a record, with its correction at zero, while index 100 takes none. The raw
    // clock record below counts all nine entries.
    ASSERT_EQ(+t.usCount, 2);
    EXPECT_EQ(+t.astRec[0].usSat, 10);
    EXPECT_EQ(+(t.astRec[0].ucUdrei), 3);
    EXPECT_EQ(+t.astRec[0].usIndicator, 5);
    EXPECT_DOUBLE_EQ(+t.astRec[0].dCorrection_m, -2.5);
    EXPECT_EQ(+t.astRec[1].usSat, 20);
    EXPECT_DOUBLE_EQ(+t.astRec[1].dCorrection_m, 0.0);
    EXPECT_EQ(+(w->nav.stWaClock.uiCount), 9u);
    for (uint32_t id : {60027u, 60031u, 7015u, 11422u}) EXPECT_TRUE(w->host.Marked(id)) << id;

    // The same satellite again updates its record in place; the loss clears it.
    Msg m2(BBMSG_SBASCLOCKDELT, 2200, 2000, 3);
    m2.body.u32(0);
    // The correction of 10 must not be used, because 0x2000 is again one of the two bits. The
    // record found for satellite 10 is cleared and keeps its place, so the count stays at 2.
    Group(m2.body, 170, 0x2000, 10);
    Package q;
    q.Add(m2);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+t.usCount, 2);
    EXPECT_EQ(+(t.astRec[0].ucUdrei), 0);
    EXPECT_DOUBLE_EQ(+t.astRec[0].dCorrection_m, 0.0);
}

TEST_F(IntakeTest, OrbitAndAreaRecordsAreBoundedAndClearedFirst)
{
    Msg orbit(BBMSG_SBASORBITDELT, 2200, 1000, 3);
    orbit.body.u32(0);
    for (int i = 0; i < 3; ++i) orbit.body.u32(0xA0 + i).zeros(12);
    Msg area(BBMSG_SBASAREADELT, 2200, 1000, 7);   // at most 5
    // All seven entries of 36 bytes are really present, so the stored count of 5 comes from the
    // limit and not from a short body.
    area.body.u32(0).zeros(7 * 36);
    Package p;
    p.Add(orbit).Add(area);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->nav.stWaOrbit.uiCount), 3u);
    EXPECT_EQ(+(w->nav.stWaOrbit.aucEntry[2][0]), 0xA2);
    EXPECT_EQ(+(w->nav.stWaArea.uiCount), 5u);
    EXPECT_TRUE(w->host.Marked(60026));
    EXPECT_TRUE(w->host.Marked(60029));

    Msg fewer(BBMSG_SBASORBITDELT, 2200, 1000, 1);
    fewer.body.u32(0).u32(0xB0).zeros(12);
    Package q;
    q.Add(fewer);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->nav.stWaOrbit.uiCount), 1u);
    EXPECT_EQ(+(w->nav.stWaOrbit.aucEntry[0][0]), 0xB0);
    // The shorter message has one entry, and the third entry of the earlier one has to be gone.
    // Without clearing first, 0xA2 would still be there beyond the new count.
    EXPECT_EQ(+(w->nav.stWaOrbit.aucEntry[2][0]), 0);
}

TEST_F(IntakeTest, PassThroughFrameForQcom1)
{
    // The frame is built by hand with its 16-byte header. The hexadecimal digits of most values
    // spell the decimal byte offset of their field: 0x16 is at byte 16, 0x1920 at bytes 19 and 20,
    // 0x3030 at 30. The data starts at byte 32.
    auto Frame = [](uint16_t bits, size_t dataBytes) {
        Bytes b;
        b.u8(BBMSG_PASSTHROUGH).u8(0).u16(0).zeros(12);
        b.u8(0x16).u8(0x17).u8(0x18).u16(0x1920).u8(0x21).u16(bits).u32(0x24242424).u8(0x28).u8(0x29).u16(0x3030);
        for (size_t i = 0; i < dataBytes; ++i) b.u8(static_cast<uint8_t>(i));
        const uint16_t len = static_cast<uint16_t>(b.size());
        // The length covers header and data, so it is written into bytes 2 and 3 after everything
        // else has been appended.
        b.at<uint16_t>(2, len);
        return b;
    };
    Package p;
    p.AddRaw(Frame(80, 10));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StPassThroughFrame_t& f = w->nav.stPassThrough;
    EXPECT_EQ(+(w->nav.iQcomForward), 1);
    EXPECT_EQ(+f.usBitLen, 80);
    EXPECT_EQ(+(f.ucB16), 0x16);
    EXPECT_EQ(+f.usS19, 0x1920);
    EXPECT_EQ(+f.uiW24, 0x24242424u);
    EXPECT_EQ(+f.usS30, 0x3030);
    EXPECT_EQ(+(f.aucData[9]), 9);

    // Announced data that the message does not hold is not forwarded.
    Package q;
    // 800 bits need 100 bytes and the message has 10. The frame is refused before any field is
    // stored, so the bit length of the frame before remains.
    q.AddRaw(Frame(800, 10));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+f.usBitLen, 80);
    EXPECT_TRUE(LogHas("BB pass-through frame cut"));

    // 4096 bits or more: header fields only, and nothing to forward.
    Package r;
    // Here the header fields are stored even though no data follows, unlike the cut frame above.
    // The forward flag, set by the first frame, has to drop to 0 so that old data is not sent on
    // under the new header.
    r.AddRaw(Frame(4096, 0));
    ASSERT_EQ(w->Process(r.Build()), 0);
    EXPECT_EQ(+(w->nav.iQcomForward), 0);
    EXPECT_EQ(+f.usBitLen, 4096);
}

}  // namespace
