/*
 * Checks the week-and-seconds time value, largely through tables of named cases run under
 * SCOPED_TRACE so that a failure shows its row. The cases separate behaviours that are easy to mix
 * up: construction keeps odd seconds as given, addition brings them into the week, and comparison
 * works on values rounded to milliseconds while the difference keeps full precision. The
 * conversions to day number, day of year and calendar date are held against fixed dates first. A
 * last test writes random times to a temporary file, lets a Python script convert them and
 * compares line by line; it needs python3 on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "gnss/time/GPSTime.h"

namespace
{
struct CompareCase
{
    const char* name;
    GPSTime a;
    GPSTime b;
    bool eq;
    bool gt;
    bool lt;
};

TEST(GpsTime, ComparisonsUseMillisecondKeys)
{
    // The key is the seconds times 1000, rounded: 12.0004 gives 12000 and equals 12.0, while
    // 12.0005 gives 12001 and does not. Weeks compare as plain numbers, so 65535 is later than 0
    // even though adding a week to 65535 leads to 0.
    const CompareCase cases[] = {
        {"sub-half-ms apart are equal", GPSTime(100, 12.0004), GPSTime(100, 12.0), true, false, false},
        {"half ms rounds up to the next key", GPSTime(100, 12.0005), GPSTime(100, 12.0), false, true, false},
        {"one ms apart", GPSTime(100, 12.000), GPSTime(100, 12.001), false, false, true},
        {"week decides before seconds", GPSTime(101, 0.0), GPSTime(100, 604799.0), false, true, false},
        {"week wraps as unsigned 16 bits", GPSTime(65535, 0.0), GPSTime(0, 5.0), false, true, false},
        {"negative seconds key as 0", GPSTime(7, -3.0), GPSTime(7, 0.0), true, false, false},
        {"NaN seconds key as 0", GPSTime(7, std::nan("")), GPSTime(7, 0.0), true, false, false},
        {"huge seconds saturate, no wrap", GPSTime(7, 1e12), GPSTime(7, 604799.0), false, true, false},
    };
    for (const CompareCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With keys, NaN behaves like 0 and exactly one of ==, < and > holds; comparing the
        // doubles directly would make all three false.
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, !c.eq);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a < c.b, c.lt);
        // >= and <= are the exact complements of < and >.
        EXPECT_EQ(c.a >= c.b, !c.lt);
        EXPECT_EQ(c.a <= c.b, !c.gt);
        EXPECT_EQ(c.b < c.a, c.gt);
    }
}

TEST(GpsTime, ConstructorKeepsSecondsAndTruncatesWeek)
{
    // The week is cut to 16 bits, so 65536 + 12 gives 12. Seconds beyond 604800 stay until an
    // addition or a conversion deals with them.
    const GPSTime t(65536 + 12, 700000.0);
    EXPECT_EQ(t.usWeek, 12);
    EXPECT_EQ(t.dSeconds, 700000.0);  // not normalised
    const GPSTime z;
    EXPECT_EQ(z.usWeek, 0);
    EXPECT_EQ(z.dSeconds, 0.0);
}

struct AddCase
{
    const char* name;
    int week;
    double sec;
    double add;
    int expWeek;
    double expSec;
};

TEST(GpsTime, AdditionNormalisesAcrossWeeks)
{
    // In the last row but one, 70003 weeks wrap to 70003 - 65536 = 4467. In the last row, adding a
    // week's 604800 to -1e-20 rounds to exactly 604800.0, which is outside the range; the result
    // has to be second 0 of the same week.
    const AddCase cases[] = {
        {"forward over the week end", 2000, 604799.9, 0.2, 2001, 0.1},
        {"backward over the week start", 2001, 0.1, -0.2, 2000, 604799.9},
        {"three weeks in one call", 10, 0.0, 3 * 604800.0 + 5.0, 13, 5.0},
        {"week 65535 plus a week wraps to 0", 65535, 100.0, 604800.0, 0, 100.0},
        {"week 0 minus a second wraps to 65535", 0, 0.0, -1.0, 65535, 604799.0},
        {"1024-week rollover is not applied", 1023, 604790.0, 20.0, 1024, 10.0},
        {"2048-week rollover is not applied", 2047, 604790.0, 20.0, 2048, 10.0},
        {"negative stored seconds are normalised", 5, -10.0, 0.0, 4, 604790.0},
        {"many week cycles", 3, 7.0, 70000.0 * 604800.0, static_cast<int>((3 + 70000) % 65536), 7.0},
        {"a tiny negative rest stays in range", 9, 0.0, -1e-20, 9, 0.0},
    };
    for (const AddCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        GPSTime t(c.week, c.sec);
        const GPSTime sum = t + c.add;
        EXPECT_EQ(t.usWeek, static_cast<uint16_t>(c.week)) << "operator+ must not change its operand";
        t += c.add;
        for (const GPSTime& r : {t, sum})
        {
            EXPECT_EQ(r.usWeek, c.expWeek);
            EXPECT_NEAR(r.dSeconds, c.expSec, 1e-6);
            // The tolerance above would let a value just outside the week pass, hence the separate
            // range checks.
            EXPECT_GE(r.dSeconds, 0.0);
            EXPECT_LT(r.dSeconds, 604800.0);
        }
    }
}

TEST(GpsTime, NonFiniteIntervalLeavesTimeUnchanged)
{
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)})
    {
        GPSTime t(2100, 1234.5);
        t += bad;
        EXPECT_EQ(t.usWeek, 2100);
        EXPECT_EQ(t.dSeconds, 1234.5);
    }
    // Huge but finite intervals finish quickly with a value inside the week.
    GPSTime t(2100, 1234.5);
    // Taking off one week at a time would not end here: 604800 is far below the spacing of doubles
    // near 1e300, so the subtraction changes nothing. Only the seconds are checked, not the week.
    t += 1e300;
    EXPECT_GE(t.dSeconds, 0.0);
    EXPECT_LT(t.dSeconds, 604800.0);
}

TEST(GpsTime, DifferenceIsFullPrecisionSeconds)
{
    EXPECT_EQ(GPSTime(1, 0.0) - GPSTime(0, 604799.0), 1.0);
    EXPECT_EQ(GPSTime(0, 604799.0) - GPSTime(1, 0.0), -1.0);
    EXPECT_NEAR(GPSTime(5, 10.0004) - GPSTime(5, 10.0), 0.0004, 1e-12);  // no millisecond rounding
    EXPECT_EQ(GPSTime(2048, 0.0) - GPSTime(0, 0.0), 2048.0 * 604800.0);
    // Add then subtract gives the interval back.
    const GPSTime t0(2300, 604000.25);
    // Both sums leave week 2300: 616345.928 s becomes 11545.928 s of week 2301, and -96000.25 s
    // becomes 508799.75 s of week 2299.
    EXPECT_NEAR((t0 + 12345.678) - t0, 12345.678, 1e-9);
    EXPECT_NEAR((t0 + -700000.5) - t0, -700000.5, 1e-9);
}

struct CalCase
{
    const char* name;
    int week;
    double sec;
    int mjd;
    int doy;
    int y, mo, d, h, mi;
    double s;
};

TEST(GpsTime, CalendarConversions)
{
    // The day number is 44244 + 7 * week + whole days in the seconds; week 1886 with 89999.99 s
    // gives 44244 + 13202 + 1 = 57447. The last row is one double step below 90000, about 1.5e-11
    // s, and has to read as 01:00:00, while a whole millisecond below must stay in the hour
    // before.
    const CalCase cases[] = {
        {"GPS epoch", 0, 0.0, 44244, 6, 1980, 1, 6, 0, 0, 0.0},
        {"first rollover", 1024, 0.0, 51412, 234, 1999, 8, 22, 0, 0, 0.0},
        {"second rollover", 2048, 0.0, 58580, 97, 2019, 4, 7, 0, 0, 0.0},
        {"day 366 of leap year 2016", 1929, 561600.0, 57753, 366, 2016, 12, 31, 12, 0, 0.0},
        {"29 February 2016 via leap table", 1886, 86400.0 + 3599.99, 57447, 60, 2016, 2, 29, 0, 59, 59.99},
        {"last ms before an hour stays in that hour", 1886, 86400.0 + 3599.999, 57447, 60, 2016, 2, 29, 0, 59,
         59.999},
        {"no leap seconds applied", 1930, 10.0, 57754, 1, 2017, 1, 1, 0, 0, 10.0},
        {"2000 is a leap year", 1051, 194400.0, 51603, 60, 2000, 2, 29, 6, 0, 0.0},
        {"31 December 2000 is day 366", 1095, 0.0, 51909, 366, 2000, 12, 31, 0, 0, 0.0},
        {"2100 is not a leap year (28 Feb)", 6269, 82800.0, 88127, 59, 2100, 2, 28, 23, 0, 0.0},
        {"2100 is not a leap year (1 Mar)", 6269, 90000.0, 88128, 60, 2100, 3, 1, 1, 0, 0.0},
        {"last second of the week", 2000, 604799.0, 58250, 132, 2018, 5, 12, 23, 59, 59.0},
        {"float noise below a whole hour", 1886, std::nextafter(90000.0, 0.0), 57447, 60, 2016, 2, 29, 1, 0, 0.0},
    };
    for (const CalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GPSTime t(c.week, c.sec);
        const StMjdTime_t mjd = GPSTimeToMjd(t);
        EXPECT_EQ(mjd.iMjd, c.mjd);
        EXPECT_GE(mjd.dFracOfDay, 0.0);
        EXPECT_LT(mjd.dFracOfDay, 1.0);
        const StDayOfYear_t doy = GPSTimeToDayOfYear(t);
        EXPECT_EQ(doy.iDayOfYear, c.doy);
        EXPECT_NEAR(doy.dFracOfDay, (c.h * 3600 + c.mi * 60 + c.s) / 86400.0, 1e-12);
        const StCalendarTime_t cal = GPSTimeToCalendar(t);
        EXPECT_EQ(cal.iYear, c.y);
        EXPECT_EQ(cal.iMonth, c.mo);
        EXPECT_EQ(cal.iDay, c.d);
        EXPECT_EQ(cal.iHour, c.h);
        EXPECT_EQ(cal.iMinute, c.mi);
        EXPECT_NEAR(cal.dSecond, c.s, 1e-6);
        EXPECT_GE(cal.dSecond, 0.0);
        EXPECT_LT(cal.dSecond, 60.0);
    }
}

TEST(GpsTime, CalendarOfUnnormalisedSeconds)
{
    // A constructor keeps whatever seconds it is given; the conversions still
    // give a real date and a second inside the minute.
    const StCalendarTime_t neg = GPSTimeToCalendar(GPSTime(1, -1.0));
    EXPECT_EQ(neg.iYear, 1980);
    EXPECT_EQ(neg.iMonth, 1);
    EXPECT_EQ(neg.iDay, 12);
    EXPECT_EQ(neg.iHour, 23);
    EXPECT_EQ(neg.iMinute, 59);
    EXPECT_NEAR(neg.dSecond, 59.0, 1e-9);
    EXPECT_EQ(GPSTimeToMjd(GPSTime(1, -1.0)).iMjd, 44250);

    const StCalendarTime_t over = GPSTimeToCalendar(GPSTime(0, 604800.0 + 3600.0));
    EXPECT_EQ(over.iDay, 13);
    EXPECT_EQ(over.iHour, 1);

    const StCalendarTime_t nan = GPSTimeToCalendar(GPSTime(0, std::nan("")));
    EXPECT_EQ(nan.iYear, 1980);
    EXPECT_EQ(nan.iDay, 6);
}

// 1,000 random GPS times across the whole 16-bit week range against Python's
// datetime (proleptic Gregorian calendar, no leap seconds).
TEST(GpsTime, CalendarAgreesWithPythonDatetime)
{
    const std::string python = testtools::FindTool("python3");
    if (python.empty())
    {
        // A missing interpreter fails the test and does not skip it, so the comparison cannot drop
        // out unnoticed.
        GTEST_FAIL() << "python3 not installed";
    }
    testtools::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());

    std::mt19937 rng(20240624u);
    // The top week, 65535, falls around the year 3236, within the range of Python's datetime.
    std::uniform_int_distribution<int> week(0, 65535);
    // Whole milliseconds go to the script as integers, so both sides start from the same value
    // with no decimal text to round.
    std::uniform_int_distribution<long long> ms(0, 604800000LL - 1);
    std::vector<GPSTime> times;
    std::ofstream in(dir.File("in.txt"));
    for (int i = 0; i < 1000; ++i)
    {
        const int w = week(rng);
        const long long m = ms(rng);
        times.emplace_back(w, static_cast<double>(m) / 1000.0);
        in << w << ' ' << m << '\n';
    }
    // Closing flushes the file; the script runs as a separate process and could otherwise read a
    // short input.
    in.close();

    std::ofstream script(dir.File("cal.py"));
    script << "import sys\n"
              "from datetime import datetime, timedelta\n"
              "e = datetime(1980, 1, 6)\n"
              "for line in open(sys.argv[1]):\n"
              "    w, ms = map(int, line.split())\n"
              "    d = e + timedelta(weeks=w, milliseconds=ms)\n"
              "    print(d.year, d.month, d.day, d.hour, d.minute, d.second * 1000 + d.microsecond // 1000,\n"
              "          d.timetuple().tm_yday)\n";
    script.close();
    const std::string cmd = "'" + python + "' '" + dir.File("cal.py") + "' '" + dir.File("in.txt") + "' > '" +
                            dir.File("out.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::istringstream out(testtools::ReadFile(dir.File("out.txt")));
    int mismatches = 0;
    for (const GPSTime& t : times)
    {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, msec = 0, yday = 0;
        // Output line k belongs to times[k]. A short output stops the test at this point instead
        // of comparing zeros.
        ASSERT_TRUE(out >> y >> mo >> d >> h >> mi >> msec >> yday);
        const StCalendarTime_t cal = GPSTimeToCalendar(t);
        const StDayOfYear_t doy = GPSTimeToDayOfYear(t);
        const bool ok = cal.iYear == y && cal.iMonth == mo && cal.iDay == d && cal.iHour == h &&
                        cal.iMinute == mi && std::fabs(cal.dSecond * 1000.0 - msec) < 1e-3 &&
                        doy.iDayOfYear == yday;
        // ++mismatches runs for each failing time, but only the first five are printed; the total
        // is checked at the end.
        if (!ok && ++mismatches <= 5)
        {
            ADD_FAILURE() << "week " << t.usWeek << " sec " << t.dSeconds << ": got " << cal.iYear << '-'
                          << cal.iMonth << '-' << cal.iDay << ' ' << cal.iHour << ':' << cal.iMinute << ':'
                          << cal.dSecond << " doy " << doy.iDayOfYear << ", python " << y << '-' << mo << '-'
                          << d << ' ' << h << ':' << mi << ':' << msec / 1000.0 << " doy " << yday;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
}  // namespace
