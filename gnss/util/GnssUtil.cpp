/*
 * Numbers satellites in one continuous range, looks up wavelengths by that number, computes a CRC,
 * and converts calendar and GPS week times to and from seconds since 1970. Rejected input yields 0
 * or a zero time instead of an error code, so callers must check for it. The conversions split a
 * time with floor, which keeps the fraction in [0, 1) for negative seconds too, and they apply no
 * leap seconds.
 */
#include "gnss/util/GnssUtil.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>

namespace
{
// Cumulative day of the year at the first of each month (common year).
const int kMonthStartDoy[12] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Month lengths of the four-year cycle that starts in 1970 (1972 is its leap year).
const int kCycleMonthDays[48] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Floor division for possibly negative day counts.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates towards zero: -1 / 86400 is 0, but the second before 1970 belongs to
    // day -1.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A field that can be turned into an integer without undefined behaviour.
bool Usable(double d) { return std::isfinite(d) && std::fabs(d) < 1e9; }
}  // namespace

int SatNo(int iSys, int iPrn)
{
    if (iPrn <= 0) return 0;
    switch (iSys) {
    case UTIL_SYS_GPS:
        return iPrn <= 32 ? iPrn : 0;
    case UTIL_SYS_GLO:
        return iPrn <= 24 ? 32 + iPrn : 0;
    case UTIL_SYS_GAL:
        return iPrn <= 36 ? 56 + iPrn : 0;
    case UTIL_SYS_QZS:
        // QZSS and SBAS PRNs do not start at 1, so the first PRN is subtracted before the block
        // start is added: 194 becomes 94.
        return iPrn >= 193 && iPrn <= 195 ? iPrn - 193 + 93 : 0;
    case UTIL_SYS_BDS:
        return iPrn <= 35 ? 95 + iPrn : 0;
    case UTIL_SYS_SBAS:
        return iPrn >= 120 && iPrn <= 142 ? iPrn - 120 + 131 : 0;
    default:
        return 0;
    }
}

double SatWavelength(int iSat, int iFreq)
{
    // This test has to come first because index 1 means B3 here but L2 for the other satellites.
    if (iSat >= UTIL_SAT_BDS_FIRST && iSat <= UTIL_SAT_BDS_LAST) {
        switch (iFreq) {
        case 0: return kBdsB1IWavelength_m;  // B1
        case 1: return kBdsB3IWavelength_m;   // B3
        case 2: return kGalileoE5bWavelength_m;   // B2
        default: return 0.0;
        }
    }
    switch (iFreq) {
    case 0: return kGpsL1Wavelength_m;  // L1
    case 1: return kGpsL2Wavelength_m;  // L2
    case 2: return kGpsL5Wavelength_m;  // L5
    case 3: return 0.23444180488758554;  // E6
    case 4: return kGalileoE5bWavelength_m;   // E5b
    case 5: return 0.251547000952345;    // E5a+b
    default: return 0.0;
    }
}

uint16_t Crc16(const uint8_t* pucBuf, int iLen)
{
    if (pucBuf == nullptr || iLen <= 0) return 0;
    uint16_t usCrc = 0;
    for (int i = 0; i < iLen; ++i) {
        // Each byte enters at the top of the register. A single byte 0x01 is shifted up to 0x8000
        // in seven steps, and the eighth applies the polynomial, giving 0x1021.
        usCrc = static_cast<uint16_t>(usCrc ^ (static_cast<uint16_t>(pucBuf[i]) << 8));
        for (int b = 0; b < 8; ++b) {
            usCrc = (usCrc & 0x8000u) ? static_cast<uint16_t>((usCrc << 1) ^ 0x1021u)
                                      : static_cast<uint16_t>(usCrc << 1);
        }
    }
    return usCrc;
}

StUtilTime_t EpochToTime(const double adEpoch[6])
{
    StUtilTime_t stT{0, 0.0};
    // Every field is checked before the first cast. The zero value returned on failure is also the
    // valid time 1970-01-01 00:00:00.
    for (int i = 0; i < 6; ++i) {
        if (!Usable(adEpoch[i])) return stT;
    }
    const int iYear = static_cast<int>(adEpoch[0]);
    const int iMonth = static_cast<int>(adEpoch[1]);
    const int iDay = static_cast<int>(adEpoch[2]);
    if (iYear < 1970 || iYear > 2099 || iMonth < 1 || iMonth > 12) return stT;
    // Days since 1970-01-01. For 2000-03-01: 60 + 1 + 730000 + 7 - 0 - 719051 = 11017. Treating
    // every fourth year as leap is right only up to 2099, hence the year limit above.
    const int64_t llDays = kMonthStartDoy[iMonth - 1] + iDay + 365LL * iYear + (iYear - 1969) / 4 -
                           ((iMonth <= 2 || iYear % 4 != 0) ? 1 : 0) - 719051;
    const double dSecFloor = std::floor(adEpoch[5]);
    // Day, hour, minute and second are not range-checked but carry over: 32 January becomes 1
    // February.
    stT.llTime = llDays * 86400 + static_cast<int64_t>(adEpoch[3]) * 3600 + static_cast<int64_t>(adEpoch[4]) * 60 +
                 static_cast<int64_t>(dSecFloor);
    stT.dFrac = adEpoch[5] - dSecFloor;
    return stT;
}

void TimeToEpoch(StUtilTime_t stTime, double adEpoch[6])
{
    int64_t llDays = FloorDiv(stTime.llTime, 86400);
    const int64_t llSecOfDay = stTime.llTime - llDays * 86400;
    // 1461 days make one four-year cycle. Day 11017 is cycle 7, day 790; the loop takes off 26
    // months and leaves 0, which gives 1 March 2000.
    const int64_t llCycle = FloorDiv(llDays, 1461);
    int64_t llDay = llDays - llCycle * 1461;  // 0..1460
    int iMon = 0;
    while (iMon < 47 && llDay >= kCycleMonthDays[iMon]) {
        llDay -= kCycleMonthDays[iMon];
        ++iMon;
    }
    adEpoch[0] = static_cast<double>(1970 + 4 * llCycle + iMon / 12);
    adEpoch[1] = static_cast<double>(iMon % 12 + 1);
    adEpoch[2] = static_cast<double>(llDay + 1);
    adEpoch[3] = static_cast<double>(llSecOfDay / 3600);
    adEpoch[4] = static_cast<double>(llSecOfDay % 3600 / 60);
    adEpoch[5] = static_cast<double>(llSecOfDay % 60) + stTime.dFrac;
}

StUtilTime_t GpsWeekSecToTime(int iWeek, double dSec)
{
    // Written as a negated range so that NaN also becomes 0.
    if (!(dSec >= -1e9 && dSec <= 1e9)) dSec = 0.0;
    const double dWhole = std::floor(dSec);
    StUtilTime_t stT;
    // The week is widened first, as the product exceeds 32 bits from week 3551 on. Negative
    // seconds or more than a week simply move the result.
    stT.llTime = UTIL_GPS_ORIGIN_S + static_cast<int64_t>(iWeek) * 604800 + static_cast<int64_t>(dWhole);
    stT.dFrac = dSec - dWhole;
    return stT;
}

double TimeDiff(StUtilTime_t stA, StUtilTime_t stB)
{
    // Subtracting the whole seconds as integers first keeps the fraction's precision, which a
    // double holding seconds since 1970 would partly lose.
    return static_cast<double>(stA.llTime - stB.llTime) + (stA.dFrac - stB.dFrac);
}
