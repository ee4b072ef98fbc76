#include "gnss/time/GPSTime.h"

#include <cmath>
#include <limits>

namespace
{
// 65536 weeks: adding this many seconds leaves a 16-bit week unchanged.
constexpr double kWeekCycle = GPS_SECONDS_PER_WEEK * 65536.0;
// MJD of 1970-01-01, the origin of the civil-date arithmetic below.
constexpr int64_t kMjdOf1970 = 40587;
// Seconds this close below a whole second are taken as that second: they are
// floating-point noise of sums such as 0.1 x 36000, not a real time.
constexpr double kSecondSnap = 1e-9;

void Normalise(uint16_t& usWeek, double& dSec)
{
    if (dSec >= kWeekCycle || dSec <= -kWeekCycle)
    {
        dSec = std::fmod(dSec, kWeekCycle);  // exact
    }
    if (dSec >= GPS_SECONDS_PER_WEEK || dSec < 0.0)
    {
        // |k| <= 65536, so k x 604800 and the subtraction are exact.
        const double k = std::floor(dSec / GPS_SECONDS_PER_WEEK);
        dSec -= k * GPS_SECONDS_PER_WEEK;
        usWeek = static_cast<uint16_t>(usWeek + static_cast<int32_t>(k));
    }
    // The division above may round across a week boundary; finish by steps.
    while (dSec >= GPS_SECONDS_PER_WEEK)
    {
        dSec -= GPS_SECONDS_PER_WEEK;
        ++usWeek;
    }
    while (dSec < 0.0)
    {
        dSec += GPS_SECONDS_PER_WEEK;
        --usWeek;
    }
    if (dSec >= GPS_SECONDS_PER_WEEK)  // a tiny negative value rounded up to a full week
    {
        dSec -= GPS_SECONDS_PER_WEEK;
        ++usWeek;
    }
}

// Days since 1970-01-01 to a proleptic Gregorian date (valid for any year).
void CivilFromDays(int64_t z, int32_t& iYear, int32_t& iMonth, int32_t& iDay)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;                                  // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
    iDay = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    iMonth = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    iYear = static_cast<int32_t>(yoe + era * 400 + (iMonth <= 2 ? 1 : 0));
}

bool IsLeapYear(int32_t iYear)
{
    return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
}

// Cumulative days before each month (Gregorian), common and leap years.
const int32_t kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Splits a time into a whole MJD and seconds of that day in [0, 86400).
void SplitDay(const GPSTime& stTime, int64_t& llMjd, double& dSod)
{
    uint16_t usWeek = stTime.usWeek;
    double dSec = stTime.dSeconds;
    if (!std::isfinite(dSec))
    {
        dSec = 0.0;
    }
    else if (std::fabs(dSec) > 1e12)
    {
        Normalise(usWeek, dSec);
    }
    double dDay = std::floor(dSec / GPS_SECONDS_PER_DAY);
    dSod = dSec - dDay * GPS_SECONDS_PER_DAY;
    if (dSod < 0.0)
    {
        dSod += GPS_SECONDS_PER_DAY;
        dDay -= 1.0;
    }
    const double dUp = std::floor(dSod) + 1.0;
    if (dUp - dSod < kSecondSnap)
    {
        dSod = dUp;
    }
    if (dSod >= GPS_SECONDS_PER_DAY)
    {
        dSod -= GPS_SECONDS_PER_DAY;
        dDay += 1.0;
    }
    llMjd = static_cast<int64_t>(usWeek) * 7 + GPS_EPOCH_MJD + static_cast<int64_t>(dDay);
}
}  // namespace

uint32_t GPSTime::MillisecondKey(double dSec)
{
    const double dMs = dSec * 1000.0 + 0.5;
    if (!(dMs > 0.0))  // negative, zero or NaN
    {
        return 0;
    }
    if (dMs >= 4294967295.0)
    {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(dMs);
}

bool GPSTime::operator==(const GPSTime& other) const
{
    return usWeek == other.usWeek && MillisecondKey(dSeconds) == MillisecondKey(other.dSeconds);
}

bool GPSTime::operator!=(const GPSTime& other) const
{
    return !(*this == other);
}

bool GPSTime::operator>(const GPSTime& other) const
{
    if (usWeek != other.usWeek)
    {
        return usWeek > other.usWeek;
    }
    return MillisecondKey(dSeconds) > MillisecondKey(other.dSeconds);
}

bool GPSTime::operator<(const GPSTime& other) const
{
    return other > *this;
}

bool GPSTime::operator>=(const GPSTime& other) const
{
    return !(*this < other);
}

bool GPSTime::operator<=(const GPSTime& other) const
{
    return !(*this > other);
}

double GPSTime::operator-(const GPSTime& other) const
{
    return (dSeconds - other.dSeconds) +
           (static_cast<double>(usWeek) - static_cast<double>(other.usWeek)) * GPS_SECONDS_PER_WEEK;
}

GPSTime& GPSTime::operator+=(double dInterval)
{
    if (!std::isfinite(dInterval))
    {
        return *this;
    }
    dSeconds += dInterval;
    if (!std::isfinite(dSeconds))
    {
        dSeconds -= dInterval;  // the stored seconds were already unusable
        return *this;
    }
    Normalise(usWeek, dSeconds);
    return *this;
}

GPSTime GPSTime::operator+(double dInterval) const
{
    GPSTime stCopy(*this);
    stCopy += dInterval;
    return stCopy;
}

StMjdTime_t GPSTimeToMjd(const GPSTime& stTime)
{
    StMjdTime_t stOut{};
    double dSec = stTime.dSeconds;
    uint16_t usWeek = stTime.usWeek;
    if (!std::isfinite(dSec))
    {
        dSec = 0.0;
    }
    else if (std::fabs(dSec) > 1e12)
    {
        Normalise(usWeek, dSec);
    }
    const double dDay = std::floor(dSec / GPS_SECONDS_PER_DAY);
    stOut.iMjd = static_cast<int32_t>(static_cast<int64_t>(usWeek) * 7 + GPS_EPOCH_MJD + static_cast<int64_t>(dDay));
    stOut.dFracOfDay = dSec / GPS_SECONDS_PER_DAY - dDay;
    return stOut;
}

StDayOfYear_t GPSTimeToDayOfYear(const GPSTime& stTime)
{
    int64_t llMjd = 0;
    double dSod = 0.0;
    SplitDay(stTime, llMjd, dSod);
    int32_t iYear = 0, iMonth = 0, iDay = 0;
    CivilFromDays(llMjd - kMjdOf1970, iYear, iMonth, iDay);
    StDayOfYear_t stOut{};
    stOut.iDayOfYear = kDaysBeforeMonth[IsLeapYear(iYear) ? 1 : 0][iMonth - 1] + iDay;
    stOut.dFracOfDay = dSod / GPS_SECONDS_PER_DAY;
    return stOut;
}

StCalendarTime_t GPSTimeToCalendar(const GPSTime& stTime)
{
    int64_t llMjd = 0;
    double dSod = 0.0;
    SplitDay(stTime, llMjd, dSod);
    StCalendarTime_t stOut{};
    CivilFromDays(llMjd - kMjdOf1970, stOut.iYear, stOut.iMonth, stOut.iDay);
    // Whole hours and minutes by truncation, so the second never goes negative.
    stOut.iHour = static_cast<int32_t>(dSod / 3600.0);
    double dRest = dSod - stOut.iHour * 3600.0;
    stOut.iMinute = static_cast<int32_t>(dRest / 60.0);
    stOut.dSecond = dRest - stOut.iMinute * 60.0;
    return stOut;
}
