// GPS time: week number and seconds of week, with the arithmetic and the
// calendar conversions every engine, codec and formatter uses.
#ifndef GNSS_TIME_GPSTIME_H
#define GNSS_TIME_GPSTIME_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/constants/GnssConstants.h"

constexpr double GPS_SECONDS_PER_WEEK = kSecondsPerWeek_s;
constexpr double GPS_SECONDS_PER_DAY = 86400.0;
constexpr double GPS_HALF_WEEK = 302400.0;
// Modified Julian day of the GPS epoch (week 0, second 0: 1980-01-06).
constexpr int GPS_EPOCH_MJD = 44244;

// A plain value type: it is embedded in fixed-size records (correction sets,
// epoch records), so it carries no virtual functions and is exactly 16 bytes.
class GPSTime
{
public:
    uint16_t usWeek;   // GPS week, no 1024-week roll-over; wraps modulo 65536
    double dSeconds;   // seconds of week; the operators keep it in [0, 604800)

    GPSTime() : usWeek(0), dSeconds(0.0) {}
    // Stores the week truncated to 16 bits and the seconds as given.
    GPSTime(int iWeek, double dSec) : usWeek(static_cast<uint16_t>(iWeek)), dSeconds(dSec) {}

    // Comparisons at whole milliseconds: the seconds are keyed as
    // (unsigned)(seconds x 1000 + 0.5), weeks compared first.
    bool operator==(const GPSTime& other) const;
    bool operator!=(const GPSTime& other) const;
    bool operator>(const GPSTime& other) const;
    bool operator<(const GPSTime& other) const;
    bool operator>=(const GPSTime& other) const;
    bool operator<=(const GPSTime& other) const;

    // this - other in seconds, whole weeks counted as 604800 s (full precision).
    double operator-(const GPSTime& other) const;

    // Adds an interval (may be negative) and normalises into [0, 604800),
    // carrying any number of weeks. A non-finite interval leaves the time as it is.
    GPSTime& operator+=(double dInterval);
    GPSTime operator+(double dInterval) const;

    // The millisecond key the comparisons use; negative or NaN seconds give 0,
    // values beyond the 32-bit range saturate.
    static uint32_t MillisecondKey(double dSec);
};

static_assert(sizeof(GPSTime) == 16, "GPSTime is embedded in fixed-size records");
static_assert(offsetof(GPSTime, usWeek) == 0, "GPSTime layout");
static_assert(offsetof(GPSTime, dSeconds) == 8, "GPSTime layout");
static_assert(std::is_trivially_copyable<GPSTime>::value, "GPSTime must be trivially copyable");
static_assert(std::is_standard_layout<GPSTime>::value, "GPSTime must be standard layout");

struct StMjdTime_t
{
    int32_t iMjd;        // modified Julian day number
    double dFracOfDay;   // fraction of the day, [0, 1)
};

struct StDayOfYear_t
{
    int32_t iDayOfYear;  // 1 for 1 January
    double dFracOfDay;
};

struct StCalendarTime_t
{
    int32_t iYear;
    int32_t iMonth;      // 1-12
    int32_t iDay;        // 1-31
    int32_t iHour;
    int32_t iMinute;
    double dSecond;      // [0, 60)
};

// All three take the time on the GPS scale: no leap seconds are applied
// (callers that want UTC subtract the leap seconds first).
StMjdTime_t GPSTimeToMjd(const GPSTime& stTime);
StDayOfYear_t GPSTimeToDayOfYear(const GPSTime& stTime);
StCalendarTime_t GPSTimeToCalendar(const GPSTime& stTime);

#endif
