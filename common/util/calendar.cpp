// Calendar conversions between UTC, Beijing time (UTC+8) and GPS week and
// seconds of week.
#include "common/util/zol_util.h"

#include <cstdint>

namespace {

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeap(year)) ? 29 : kDays[month - 1];
}

// Leap years in [1, y].
int64_t LeapsUpTo(int64_t y) { return y / 4 - y / 100 + y / 400; }

bool DateOk(int year, int month, int day) {
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool HourDateOk(const int* year, const int* month, const int* day, const int* hour) {
    return year != nullptr && month != nullptr && day != nullptr && hour != nullptr &&
           DateOk(*year, *month, *day) && *hour >= 0 && *hour <= 23;
}

}  // namespace

extern "C" int UTCToGPSTime(short* week, double* seconds, int year, int month, int day, int hour,
                            int minute, int second) {
    if (week == nullptr || seconds == nullptr) return 0;
    // A day beyond the end of its month (30 February) is refused rather than
    // silently counted into the next month.
    if (year <= 1980 || !DateOk(year, month, day)) return 0;
    int64_t days = 360;  // 1980-01-06 up to 1981-01-01 (day of year counts from 1)
    int64_t years = static_cast<int64_t>(year) - 1981;
    days += years * 365 + (LeapsUpTo(year - 1) - LeapsUpTo(1980));
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    days += day;
    if (days / 7 > 32767) return 0;  // the week would not fit its 16 bits
    *week = static_cast<short>(days / 7);
    *seconds = static_cast<double>(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
    return 1;
}

extern "C" int BeiJingTToUTCT(int* year, int* month, int* day, int* hour) {
    if (!HourDateOk(year, month, day, hour) || *year < 2) return 0;
    *hour -= 8;
    if (*hour >= 0) return 1;
    *hour += 24;
    if (--*day >= 1) return 1;
    if (--*month < 1) {
        *month = 12;
        --*year;
    }
    *day = DaysInMonth(*year, *month);
    return 1;
}

extern "C" int UTCTToBeiJingT(int* year, int* month, int* day, int* hour) {
    if (!HourDateOk(year, month, day, hour) || *year >= 2147483647) return 0;
    *hour += 8;
    if (*hour < 24) return 1;
    *hour -= 24;
    if (++*day <= DaysInMonth(*year, *month)) return 1;
    *day = 1;
    if (++*month > 12) {
        *month = 1;
        ++*year;
    }
    return 1;
}

extern "C" int GetWeekForWeekSlip(int week, double reference, double seconds) {
    if (week == 0) return 0;
    double d = seconds - reference;
    if (d < -302400.0) return static_cast<unsigned short>(static_cast<unsigned>(week) + 1u);
    if (d > 302400.0) return static_cast<unsigned short>(static_cast<unsigned>(week) - 1u);
    return week;
}
