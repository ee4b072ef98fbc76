/*
 * Checks the support types of the RTK engine: time stamps that roll over at week ends, satellite
 * flag sets, coordinates, carrier constants, calendar conversions and the sun model. Expected
 * values are literals or, for the flag sets, results of plain loops over seeded random data.
 * Inside a test the order of calls can matter, since the date parser reads a shared text buffer
 * and the sun model's fields are read after a call has filled them.
 */
#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <cstring>
#include <vector>

#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

// a lies 1000 ms before the end of its week and b 1000 ms after the start of the next, so they are
// 2000 ms apart. Ordering must look at the week first: by milliseconds alone a would be later.
TEST(HdEpochStamp, AbsDiffAcrossWeek)
{
    HdEpochStamp a{604799000u, 2000}, b{1000u, 2001};
    EXPECT_EQ(a.AbsDiffMs(b), 2000u);
    EXPECT_EQ(b.AbsDiffMs(a), 2000u);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a > a);
}

TEST(HdEpochStamp, EqualsTotalMilliseconds)
{
    HdEpochStamp a{5000u, 3};
    EXPECT_EQ(a.EqualsMs(3ull * HD_WEEK_MS + 5000u), 1);
    EXPECT_EQ(a.DiffersMs(2ull * HD_WEEK_MS + 5000u), 1);
}

TEST(HdEpochStamp, AddMsWrapsWeeks)
{
    struct Case { uint32_t ms; uint16_t week; int64_t delta; uint32_t wantMs; uint16_t wantWeek; };
    // Milliseconds must stay within 0 to 604799999. Adding 1000 to 604799000 reaches a full week
    // and becomes 0 of the next, while 999 stops on the last millisecond; 500 minus 1000 borrows a
    // week, but landing on exactly 0 borrows none.
    const Case cases[] = {
        {604799000u, 10, 1000, 0u, 11},
        {604799000u, 10, 999, 604799999u, 10},
        {500u, 10, -1000, 604799500u, 9},
        {1000u, 10, -1000, 0u, 10},
        {1000u, 10, 0, 1000u, 10},
    };
    for (const Case& c : cases) {
        HdEpochStamp s{c.ms, c.week};
        s.AddMs(c.delta);
        EXPECT_EQ(s.ms, c.wantMs) << c.ms << " + " << c.delta;
        EXPECT_EQ(s.week, c.wantWeek) << c.ms << " + " << c.delta;
    }
}

TEST(HdEpochStamp, SetMsFollowsRollover)
{
    // SetMs gets no week and infers it from the jump: 604799000 to 1000 is a large step back, read
    // as the next week. The second call starts from week 101, so the order of the two matters.
    HdEpochStamp s{604799000u, 100};
    EXPECT_EQ(s.SetMs(1000u), 101);  // wrapped forward
    EXPECT_EQ(s.SetMs(604799000u), 100);  // back across the boundary
    HdEpochStamp z{604799000u, 0};
    EXPECT_EQ(z.SetMs(1000u), 0);  // an unset week stays
}

// Rank counts the members below a flag that is itself a member, so 5 in {2, 5, 9} has rank 1,
// while 6 gives -1. NthMember goes the other way from a zero-based index; past the last member it
// returns 0, which looks the same as flag 0.
TEST(HdBitSet, RankAndNthMember)
{
    HdBitSet s;
    s.Set(2);
    s.Set(5);
    s.Set(9);
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.Rank(5), 1);
    EXPECT_EQ(s.Rank(2), 0);
    EXPECT_EQ(s.Rank(6), -1);
    EXPECT_EQ(s.Rank(223), -1);
    EXPECT_EQ(s.NthMember(0), 2);
    EXPECT_EQ(s.NthMember(2), 9);
    EXPECT_EQ(s.NthMember(3), 0);
    s.Set(223);  // out of range: ignored
    EXPECT_EQ(s.Count(), 3);
}

TEST(HdBitSet, SetArithmetic)
{
    HdBitSet a, b;
    a.Set(1); a.Set(40); a.Set(200);
    b.Set(40); b.Set(100);
    HdBitSet u(a); u.Or(b);
    EXPECT_EQ(u.Count(), 4);
    HdBitSet m(a); m.Minus(b);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_FALSE(m.Has(40));
    HdBitSet g(a); g.AndMask(HdSystemMasks.row[1]);  // GLONASS only
    EXPECT_EQ(g.Count(), 1);
    EXPECT_TRUE(g.Has(40));
    HdBitSet o(a); o.AndMask(HdOtherSystemMasks.row[1]);
    EXPECT_EQ(o.Count(), 2);
}

// The set operations walk eight flags at a time. Against one flag at a time,
// on random sets that fill the first, the middle and the last (partial) word,
// with raw flag bytes other than 1 as a set read from raw bytes may hold.
TEST(HdBitSet, WordWiseOperationsAgreeWithFlagByFlag)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 200; ++round) {
        uint8_t ra[HD_SAT_FLAGS], rb[HD_SAT_FLAGS];
        const int density = round % 5;  // 0: empty ... 4: dense
        for (int f = 0; f < HD_SAT_FLAGS; ++f) {
            // One round in three gives ra bytes of 1 to 3, another third gives rb bytes of 1 to
            // 200, and the rest use 1 in both.
            ra[f] = (static_cast<int>(rng() % 4) < density) ? static_cast<uint8_t>(1 + (round % 3 == 2 ? rng() % 3 : 0)) : 0;
            rb[f] = (static_cast<int>(rng() % 4) < density) ? static_cast<uint8_t>(1 + (round % 3 == 1 ? rng() % 200 : 0)) : 0;
        }
        const HdBitSet a(ra), b(rb);
        int sum = 0;
        // Count adds the flag bytes instead of counting non-zero ones, so bytes 3 and 1 make 4.
        // Rank below follows the same rule.
        for (int f = 0; f < HD_SAT_FLAGS; ++f) sum += ra[f];
        EXPECT_EQ(a.Count(), sum) << round;
        for (int pos : {0, 7, 8, 100, 215, 216, 221, 222}) {
            int before = 0;
            for (int f = 0; f < pos; ++f) before += ra[f];
            EXPECT_EQ(a.Rank(pos), ra[pos] != 0 ? before : -1) << round << " rank " << pos;
        }
        for (int n : {0, 1, 5, 40, 100, 221, 222, 300}) {
            int count = 0, want = 0;
            for (int f = 0; f < HD_SAT_FLAGS; ++f) {
                count += ra[f];
                // The running sum has to equal n + 1 exactly. With n = 0 a first byte of 2 steps
                // over the target 1, and want stays 0, as for an index past the end.
                if (count == n + 1) {
                    want = f;
                    break;
                }
            }
            EXPECT_EQ(a.NthMember(n), want) << round << " member " << n;
        }
        HdBitSet o(a), x(a), m(a), k(a);
        o.Or(b);
        x.And(b);
        m.Minus(b);
        k.AndMask(rb);
        // Whatever non-zero bytes go in, results come out as exactly 0 or 1. A bare bitwise AND of
        // 1 and 2 would lose a member.
        for (int f = 0; f < HD_SAT_FLAGS; ++f) {
            EXPECT_EQ(o.Raw()[f], (ra[f] | rb[f]) ? 1 : 0) << round << " or " << f;
            EXPECT_EQ(x.Raw()[f], (ra[f] && rb[f]) ? 1 : 0) << round << " and " << f;
            EXPECT_EQ(m.Raw()[f], (ra[f] && !rb[f]) ? 1 : 0) << round << " minus " << f;
            EXPECT_EQ(k.Raw()[f], (ra[f] && rb[f]) ? 1 : 0) << round << " mask " << f;
        }
    }
}

// HdForMembers visits, in ascending order, exactly the flags that are set
// (any byte value, the high bit alone too) within its range: whole words, a
// range that starts or ends inside a word, the partial last word, ranges
// clipped to the set and empty ones.
TEST(HdBitSet, MembersAreVisitedInOrderAsFlagByFlag)
{
    std::mt19937 rng(29);
    // {3, 12} crosses a word edge, {8, 15} is exactly one word, and {215, 222} joins the end of a
    // full word to the partial one. {216, 300} and {-5, 2} need clipping; {10, 9} is empty because
    // it starts past its end.
    const int ranges[][2] = {{0, HD_SAT_FLAGS - 1}, {0, 36}, {37, 60}, {74, 159}, {160, 222}, {3, 12},
                             {8, 15}, {215, 222}, {216, 300}, {-5, 2}, {9, 9}, {10, 9}};
    for (int round = 0; round < 120; ++round) {
        uint8_t raw[HD_SAT_FLAGS];
        const int density = round % 5;
        for (int f = 0; f < HD_SAT_FLAGS; ++f) {
            const bool set = static_cast<int>(rng() % 4) < density;
            const uint8_t value = round % 3 == 0 ? 1 : static_cast<uint8_t>(1 + rng() % 255);
            raw[f] = set ? (round % 7 == 3 ? 0x80 : value) : 0;
        }
        const HdBitSet a(raw);
        for (const auto& r : ranges) {
            std::vector<int> want, got;
            for (int f = 0; f < HD_SAT_FLAGS; ++f)
                if (f >= r[0] && f <= r[1] && a.Has(f)) want.push_back(f);
            HdForMembers(a, r[0], r[1], [&](int s) { got.push_back(s); });
            EXPECT_EQ(got, want) << round << " range " << r[0] << ".." << r[1];
        }
    }
}

TEST(HdCoord, UnitDirectionAndArithmetic)
{
    HdCoord u;
    const double n = u.UnitDirection(HdCoord(3, 4, 0), HdCoord());
    EXPECT_DOUBLE_EQ(n, 5.0);
    EXPECT_DOUBLE_EQ(u.x, 0.6);
    EXPECT_DOUBLE_EQ(u.y, 0.8);
    EXPECT_DOUBLE_EQ(u.z, 0.0);
    // The two divisions treat a zero divisor differently: Divide gives 0, DivideInPlace keeps the
    // old value, so they cannot be swapped.
    HdCoord d = HdCoord::Divide(HdCoord(1, 2, 3), 0.0);
    EXPECT_EQ(d.x, 0.0);
    HdCoord k(2, 4, 6);
    k.DivideInPlace(0.0);
    EXPECT_EQ(k.y, 4.0);
    HdMatrix M(3, 3, 9);
    const double m[9] = {0, 1, 0, -1, 0, 0, 0, 0, 2};
    M.CopyFromArray(m);
    HdCoord r = HdCoord::FromMatrix(M, HdCoord(1, 2, 3));
    EXPECT_DOUBLE_EQ(r.x, 2.0);
    EXPECT_DOUBLE_EQ(r.y, -1.0);
    EXPECT_DOUBLE_EQ(r.z, 6.0);
}

TEST(HdCarrierTable, ConstantsToSixDecimals)
{
    struct Row { double wl[3]; double ratio[3]; double sq[3]; int first, last; };
    // first and last are satellite numbers counted from 1. A ratio is a wavelength divided by the
    // first of its row, as 0.244210 / 0.190294 = 1.28333; the third entries of row 1 are plain 1s.
    const Row want[4] = {
        {{0.190294, 0.244210, 0.254828}, {1, 1.283333, 1.339130}, {1, 1.646944, 1.793270}, 1, 37},
        {{0.187136, 0.240604, 1}, {1, 1.285714, 1}, {1, 1.653061, 1}, 38, 61},
        {{0.190294, 0.248349, 0.254828}, {1, 1.305085, 1.339130}, {1, 1.703247, 1.793270}, 75, 160},
        {{0.192039, 0.248349, 0.236332}, {1, 1.293224, 1.230650}, {1, 1.672428, 1.514494}, 161, 223},
    };
    for (int s = 0; s < 4; ++s) {
        const HdCarrierRow& r = HdCarrierTable[s];
        EXPECT_EQ(r.system, s);
        EXPECT_EQ(r.firstSat, want[s].first);
        EXPECT_EQ(r.lastSat, want[s].last);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(r.wavelength[k], want[s].wl[k], 5e-7) << s << "/" << k;
            EXPECT_NEAR(r.invWavelength[k] * r.wavelength[k], 1.0, 1e-15);
            // The printed ratios are rounded loosely; the stored ones are the
            // exact frequency relations.
            EXPECT_NEAR(r.ratio[k], want[s].ratio[k], 1e-5) << s << "/" << k;
            EXPECT_NEAR(r.ratioSq[k], want[s].sq[k], 1e-5) << s << "/" << k;
            EXPECT_DOUBLE_EQ(r.ratioSq[k], r.ratio[k] * r.ratio[k]);
        }
    }
    // The quotient is about 1.293220 while the table above has 1.293224, a gap that fits the 1e-5
    // tolerance.
    EXPECT_DOUBLE_EQ(HdCarrierTable[3].ratio[1], 1561.098 / 1207.14);
    // Flags count from 0, so flag 36 is satellite 37, the last of row 0. Flag 61 is satellite 62,
    // in the gap between 61 and 75, and belongs to no system.
    EXPECT_EQ(HdSystemOfFlag(36), 0);
    EXPECT_EQ(HdSystemOfFlag(37), 1);
    EXPECT_EQ(HdSystemOfFlag(61), -1);
    EXPECT_EQ(HdSystemOfFlag(74), 2);
    EXPECT_EQ(HdSystemOfFlag(160), 3);
}

TEST(HdCalendar, GpsAndMjd)
{
    int32_t mjd = 0;
    double sod = -1;
    GpsToMjd(HdGpsTime{0, 0.0}, &mjd, &sod);
    EXPECT_EQ(mjd, 44244);
    EXPECT_EQ(sod, 0.0);
    // 2000-01-01 12:00 GPS: week 1042, 561600 s; MJD 51544.
    GpsToMjd(HdGpsTime{1042, 561600.0}, &mjd, &sod);
    // 1042 weeks are 7294 days and 561600 s are 6.5 days: 44244 + 7294 + 6 = 51544, with 43200 s
    // left over.
    EXPECT_EQ(mjd, 51544);
    EXPECT_DOUBLE_EQ(sod, 43200.0);
    const HdGpsTime g = MjdToGps(51544, 43200.0);
    EXPECT_EQ(g.week, 1042);
    EXPECT_DOUBLE_EQ(g.sow, 561600.0);
    EXPECT_EQ(DateToMjd(1980, 1, 6), 44244);
    EXPECT_EQ(DateToMjd(2000, 1, 1), 51544);
    EXPECT_EQ(DateToMjd(1858, 11, 17), 0);
    int y = 0, m = 0, d = 0;
    MjdToDate(60000, &y, &m, &d);  // 2023-02-25
    EXPECT_EQ(y, 2023);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 25);
    EXPECT_EQ(Weekday(44244), 0);  // a Sunday
}

TEST(HdCalendar, LeapYearsAndDayOfYear)
{
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(1500));  // before 1582 every fourth year
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_EQ(DayOfYear(2024, 3, 1), 61);
    EXPECT_EQ(DayOfYear(2023, 3, 1), 60);
    int mo = 0, dd = 0;
    DayMonthFromDayOfYear(2024, 366, &mo, &dd);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(dd, 31);
    DayMonthFromDayOfYear(2023, 59, &mo, &dd);
    EXPECT_EQ(mo, 2);
    EXPECT_EQ(dd, 28);
}

TEST(HdCalendar, TimeArithmetic)
{
    const HdGpsTime t{2000, 604790.0};
    // 604790 + 20 passes the 604800 s of a week by 10, so the week steps on; the subtraction must
    // borrow it back.
    const HdGpsTime u = GpsAddSeconds(t, 20.0);
    EXPECT_EQ(u.week, 2001);
    EXPECT_DOUBLE_EQ(u.sow, 10.0);
    const HdGpsTime v = GpsSubSeconds(u, 20.0);
    EXPECT_EQ(v.week, 2000);
    EXPECT_DOUBLE_EQ(v.sow, 604790.0);
    EXPECT_DOUBLE_EQ(GpsDiff(u, t), 20.0);
    EXPECT_DOUBLE_EQ(GpsRoundDown(HdGpsTime{1, 37.5}, 15.0).sow, 30.0);
    const HdGpsTime a{1, 0}, b{1, 10}, c{1, 10}, d{1, 20}, e{1, 5};
    EXPECT_FALSE(GpsOverlap(a, b, c, d));  // [0,10) and [10,20) only touch
    EXPECT_TRUE(GpsOverlap(a, b, e, d));
    EXPECT_TRUE(GpsOverlap(e, d, a, b));
}

TEST(HdCalendar, TextsAndParse)
{
    // The arguments run from seconds up to year. The structure then counts months from 0 and years
    // from 1900, so July 2021 reads as 6 and 121.
    const HdTm tm = TmFromDate(5.0, 4, 3, 9, 7, 2021);
    EXPECT_STREQ(DateText(tm), "Jly 09 2021 ");
    EXPECT_STREQ(DateTimeText(tm), "09 Jly 2021 03:04:05");
    // ParseDateText takes no argument: it reads the shared text buffer, where DateTimeText has
    // just left its result. Other text written there in between would be parsed instead.
    const HdTm p = ParseDateText();
    EXPECT_EQ(p.mday, 9);
    EXPECT_EQ(p.mon, 6);
    EXPECT_EQ(p.year, 121);
    EXPECT_EQ(p.hour, 3);
    EXPECT_EQ(p.min, 4);
    EXPECT_EQ(p.sec, 5.0);
    std::strcpy(HdTextBuffer(), "09 Jul 2021 03:04:05");
    EXPECT_EQ(ParseDateText().mon, -1);  // "Jul" is not a month name here
    const HdTm back = GpsToTm(TmToGps(tm));
    EXPECT_EQ(back.mday, 9);
    EXPECT_EQ(back.mon, 6);
    EXPECT_EQ(back.hour, 3);
}

TEST(HdSunModel, PolarDayAndNight)
{
    HdSunModel sun;
    sun.Init(0, 80.0, 15.0);
    EXPECT_EQ(sun.m_TimeZone, 1);
    const int summer = DateToMjd(2020, 6, 21);
    double rise = 0, set = 0;
    EXPECT_EQ(sun.RiseSet(summer, 0, &rise, &set), 1);
    for (double h = 0; h < 24; h += 3)
        EXPECT_EQ(sun.DaylightFactor(summer, h * 3600.0), 1.0) << h;
    EXPECT_DOUBLE_EQ(sun.DayLength(summer, 0), 24.0);

    HdSunModel night;
    night.Init(0, 89.0, 0.0);
    const int winter = DateToMjd(2020, 12, 21);
    // This call fills the code fields read next. They are -1 down to the nautical limit, because
    // at 89 degrees north the December sun stays far below the horizon even at noon.
    EXPECT_EQ(night.DaylightFactor(winter, 43200.0), 0.0);
    EXPECT_EQ(night.m_SunCode, -1);
    EXPECT_EQ(night.m_CivilCode, -1);
    EXPECT_EQ(night.m_NauticalCode, -1);
    EXPECT_DOUBLE_EQ(night.DayLength(winter, 0), 0.0);
}

TEST(HdSunModel, MidLatitudeDayRampNight)
{
    HdSunModel sun;
    sun.Init(0, 45.0, 0.0);  // time zone 0 on the prime meridian
    const int equinox = DateToMjd(2021, 3, 20);
    EXPECT_EQ(sun.DaylightFactor(equinox, 12 * 3600.0), 1.0);
    EXPECT_EQ(sun.DaylightFactor(equinox, 0.0), 0.0);
    EXPECT_EQ(sun.m_SunCode, 0);
    // Near the equinox the sun rises about 6 h, sets about 18 h local time.
    EXPECT_NEAR(sun.m_Sunrise, 6.0, 0.25);
    EXPECT_NEAR(sun.m_Sunset, 18.2, 0.25);
    EXPECT_LT(sun.m_CivilDawn, sun.m_Sunrise);
    // Halfway between civil dawn and sunrise the factor is 0.5, as a straight ramp from 0 to 1
    // gives.
    const double mid = 0.5 * (sun.m_CivilDawn + sun.m_Sunrise);
    EXPECT_NEAR(sun.DaylightFactor(equinox, mid * 3600.0), 0.5, 1e-9);
    EXPECT_NEAR(sun.DayLength(equinox, 0), 12.1, 0.2);
}
