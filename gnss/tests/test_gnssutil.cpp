// Satellite numbers, wavelengths, CRC-16 and the calendar time value, with
// the C library's UTC calendar as the independent reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

#include "gnss/util/GnssUtil.h"

namespace
{
constexpr double kC = 299792458.0;

TEST(GnssUtil, SatelliteNumbers)
{
    // Each system owns one block of numbers: GPS 1 to 32, GLO 33 to 56, GAL 57 to 92, QZS 93 to
    // 95, BDS 96 to 130, SBAS 131 to 153. The first valid PRN maps to the start of the block, so
    // SBAS 142 gives 131 + (142 - 120) = 153. The rows sit on both edges of each block, and 0 is
    // the answer for a PRN or system that has no number.
    const struct {
        int sys, prn, expect;
    } kCases[] = {
        {UTIL_SYS_GPS, 1, 1},      {UTIL_SYS_GPS, 32, 32},    {UTIL_SYS_GPS, 33, 0},   {UTIL_SYS_GPS, 0, 0},
        {UTIL_SYS_GPS, -5, 0},     {UTIL_SYS_GLO, 1, 33},     {UTIL_SYS_GLO, 24, 56},  {UTIL_SYS_GLO, 25, 0},
        {UTIL_SYS_GAL, 1, 57},     {UTIL_SYS_GAL, 36, 92},    {UTIL_SYS_GAL, 37, 0},   {UTIL_SYS_QZS, 192, 0},
        {UTIL_SYS_QZS, 193, 93},   {UTIL_SYS_QZS, 195, 95},   {UTIL_SYS_QZS, 196, 0},  {UTIL_SYS_QZS, 1, 0},
        {UTIL_SYS_BDS, 1, 96},     {UTIL_SYS_BDS, 35, 130},   {UTIL_SYS_BDS, 36, 0},   {UTIL_SYS_SBAS, 119, 0},
        {UTIL_SYS_SBAS, 120, 131}, {UTIL_SYS_SBAS, 142, 153}, {UTIL_SYS_SBAS, 143, 0}, {3, 5, 0},
        {0, 5, 0},                 {64, 5, 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(SatNo(c.sys, c.prn), c.expect) << c.sys << " " << c.prn;
}

TEST(GnssUtil, WavelengthsAreTheSpeedOfLightOverTheCarrier)
{
    // freq is a position in the table of the satellite's own system, so the same freq can mean
    // different carriers: position 1 is 1227.60 MHz for satellite 1 and 1268.52 MHz for satellite
    // 96.
    const struct {
        int sat, freq;
        double mhz;
    } kCases[] = {
        {1, 0, 1575.42},  {1, 1, 1227.60},  {1, 2, 1176.45},   {57, 3, 1278.75}, {57, 4, 1207.14},
        {57, 5, 1191.795}, {95, 0, 1575.42}, {131, 1, 1227.60}, {96, 0, 1561.098}, {96, 1, 1268.52},
        {130, 2, 1207.14},
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(SatWavelength(c.sat, c.freq), kC / (c.mhz * 1e6), 1e-15) << c.sat << " " << c.freq;
    }
    EXPECT_EQ(SatWavelength(96, 3), 0.0);  // BDS has three
    EXPECT_EQ(SatWavelength(1, 6), 0.0);
    EXPECT_EQ(SatWavelength(1, -1), 0.0);
    // A satellite number of 0 is not refused: it gets the wavelength of satellite 1, unlike a freq
    // outside the table, which gives 0.0.
    EXPECT_EQ(SatWavelength(0, 0), 0.19029367279836487);  // any other number: the first table
}

TEST(GnssUtil, Crc16KnownAnswers)
{
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(Crc16(abc, 3), 0x9DD6);
    const char* check = "123456789";  // the catalogue check string of this CRC
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
    const uint8_t one[] = {0x01};
    // The register starts at 0, so a lone 0x01 comes out as the bare polynomial 0x1021. This check
    // fails if the start value or the polynomial changes.
    EXPECT_EQ(Crc16(one, 1), 0x1021);
    EXPECT_EQ(Crc16(abc, 0), 0);
    EXPECT_EQ(Crc16(abc, -1), 0);
    // A null pointer gives 0, as an empty or negative length does; 0 is also a possible CRC of
    // real data.
    EXPECT_EQ(Crc16(nullptr, 3), 0);
}

// The reference: seconds since 1970 of a UTC calendar date (64-bit time_t).
int64_t Timegm(int y, int mo, int d, int h, int mi, int s)
{
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC; mktime would
    // apply the local time zone and make the tests depend on the machine.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}

TEST(GnssUtil, EpochToTimeKnownDates)
{
    // The first row is the GPS epoch, 3657 days after the start of 1970: 3657 * 86400 = 315964800.
    const struct {
        double ep[6];
        int64_t t;
        double frac;
    } kCases[] = {
        {{1980, 1, 6, 0, 0, 0.0}, 315964800, 0.0},
        {{1970, 1, 1, 0, 0, 0.0}, 0, 0.0},
        {{2000, 2, 29, 12, 34, 56.75}, Timegm(2000, 2, 29, 12, 34, 56), 0.75},
        {{2000, 3, 1, 0, 0, 0.0}, Timegm(2000, 3, 1, 0, 0, 0), 0.0},
        {{1972, 12, 31, 23, 59, 59.5}, Timegm(1972, 12, 31, 23, 59, 59), 0.5},
        {{2024, 6, 24, 8, 20, 0.0}, Timegm(2024, 6, 24, 8, 20, 0), 0.0},
        {{2038, 1, 19, 3, 14, 8.0}, 2147483648LL, 0.0},  // one past the 32-bit range
        {{2099, 12, 31, 23, 59, 59.0}, Timegm(2099, 12, 31, 23, 59, 59), 0.0},
        {{2024.9, 6.7, 24.2, 8.9, 20.1, 0.25}, Timegm(2024, 6, 24, 8, 20, 0), 0.25},  // fields truncated
    };
    for (const auto& c : kCases) {
        const StUtilTime_t t = EpochToTime(c.ep);
        EXPECT_EQ(t.llTime, c.t) << c.ep[0] << "-" << c.ep[1] << "-" << c.ep[2];
        EXPECT_DOUBLE_EQ(t.dFrac, c.frac);
    }
}

TEST(GnssUtil, EpochToTimeRefusesEpochsOutsideItsRange)
{
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    const double kBad[][6] = {
        {2100, 1, 1, 0, 0, 0}, {1969, 12, 31, 23, 59, 59}, {2024, 0, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0},
        {kNan, 1, 1, 0, 0, 0}, {2024, 1, 1, kNan, 0, 0},    {2024, 1, 1, 0, 0, 1e300},
    };
    for (const auto& ep : kBad) {
        // A refused epoch comes back as 0 and 0.0, the same as 1970-01-01 00:00:00, so a caller
        // cannot detect it from the result.
        const StUtilTime_t t = EpochToTime(ep);
        EXPECT_EQ(t.llTime, 0) << ep[0] << " " << ep[1];
        EXPECT_EQ(t.dFrac, 0.0);
    }
}

TEST(GnssUtil, TimeToEpochAgainstTheCalendar)
{
    std::mt19937_64 rng(20240624);
    // The upper end is the last whole second EpochToTime accepts, because each drawn time is also
    // converted back.
    std::uniform_int_distribution<int64_t> dist(0, Timegm(2099, 12, 31, 23, 59, 59));
    for (int k = 0; k < 2000; ++k) {
        const int64_t t = k == 0 ? 0 : dist(rng);
        double ep[6];
        // 0.125 is a power of two, so adding it to the seconds is exact and the comparisons need
        // no tolerance.
        TimeToEpoch(StUtilTime_t{t, 0.125}, ep);
        const time_t tt = static_cast<time_t>(t);
        std::tm ref{};
        gmtime_r(&tt, &ref);
        ASSERT_EQ(ep[0], ref.tm_year + 1900) << t;
        ASSERT_EQ(ep[1], ref.tm_mon + 1) << t;
        ASSERT_EQ(ep[2], ref.tm_mday) << t;
        ASSERT_EQ(ep[3], ref.tm_hour) << t;
        ASSERT_EQ(ep[4], ref.tm_min) << t;
        ASSERT_EQ(ep[5], ref.tm_sec + 0.125) << t;
        // And back.
        const StUtilTime_t back = EpochToTime(ep);
        ASSERT_EQ(back.llTime, t);
        ASSERT_EQ(back.dFrac, 0.125);
    }
}

TEST(GnssUtil, TimeToEpochLeapDays)
{
    const int kDates[][3] = {{2000, 2, 29}, {1972, 2, 29}, {1973, 1, 1}, {1972, 12, 31}, {2096, 2, 29}, {2024, 3, 1}};
    for (const auto& d : kDates) {
        const double in[6] = {static_cast<double>(d[0]), static_cast<double>(d[1]), static_cast<double>(d[2]), 0, 0, 0};
        double out[6];
        TimeToEpoch(EpochToTime(in), out);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], in[i]) << d[0] << "-" << d[1] << "-" << d[2];
    }
}

TEST(GnssUtil, GpsWeekSecondsToTime)
{
    StUtilTime_t t = GpsWeekSecToTime(0, 0.25);
    EXPECT_EQ(t.llTime, 315964800);
    EXPECT_EQ(t.dFrac, 0.25);
    // 116400 s is one day plus 30000 s, so Monday 08:20 of that week. No leap second correction is
    // applied, so the result equals the plain calendar reading.
    t = GpsWeekSecToTime(2320, 116400.5);  // 2024-06-24 08:20:00.5 GPS
    EXPECT_EQ(t.llTime, Timegm(2024, 6, 24, 8, 20, 0));
    EXPECT_EQ(t.dFrac, 0.5);
    t = GpsWeekSecToTime(4000, 0.0);  // beyond 2038
    EXPECT_EQ(t.llTime, 315964800LL + 4000LL * 604800);
    t = GpsWeekSecToTime(100, 2e9);  // seconds out of range count as 0
    EXPECT_EQ(t.llTime, 315964800LL + 100LL * 604800);
    EXPECT_EQ(t.dFrac, 0.0);
    t = GpsWeekSecToTime(100, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t.llTime, 315964800LL + 100LL * 604800);
    // -0.25 splits into -1 whole second and 0.75, rounding downward; truncation would leave a
    // negative fraction.
    t = GpsWeekSecToTime(100, -0.25);  // the fraction stays within [0, 1)
    EXPECT_EQ(t.llTime, 315964800LL + 100LL * 604800 - 1);
    EXPECT_EQ(t.dFrac, 0.75);
}

TEST(GnssUtil, TimeDifference)
{
    const StUtilTime_t a{1000, 0.25};
    const StUtilTime_t b{990, 0.75};
    EXPECT_DOUBLE_EQ(TimeDiff(a, b), 9.5);
    EXPECT_DOUBLE_EQ(TimeDiff(b, a), -9.5);
    // Across the week end: 10.5 + (604800 - 604790) = 20.5.
    EXPECT_DOUBLE_EQ(TimeDiff(GpsWeekSecToTime(2320, 10.5), GpsWeekSecToTime(2319, 604790.0)), 20.5);
}
}  // namespace
