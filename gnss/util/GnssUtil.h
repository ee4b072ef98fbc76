// Small GNSS helpers of the navigation-data and raw-data log writers: their
// own satellite numbering, carrier wavelengths, a CRC-16 and a calendar time
// value with its conversions. No state.
#ifndef GNSS_UTIL_GNSSUTIL_H
#define GNSS_UTIL_GNSSUTIL_H

#include <cstdint>

// Time value: whole seconds since 1970-01-01 00:00:00 and the fraction of a
// second in [0, 1). The seconds are 64-bit so that every epoch the
// conversions accept (years up to 2099) is held without wrapping.
struct StUtilTime_t {
    int64_t llTime;
    double dFrac;
};

constexpr int64_t UTIL_GPS_ORIGIN_S = 315964800;  // 1980-01-06 00:00:00

// System bits of SatNo.
constexpr int UTIL_SYS_GPS = 1;
constexpr int UTIL_SYS_SBAS = 2;
constexpr int UTIL_SYS_GLO = 4;
constexpr int UTIL_SYS_GAL = 8;
constexpr int UTIL_SYS_QZS = 16;
constexpr int UTIL_SYS_BDS = 32;

// Satellite numbers: GPS 1-32, GLONASS 33-56, Galileo 57-92, QZSS 93-95
// (PRN 193-195), BDS 96-130, SBAS 131-153 (PRN 120-142).
constexpr int UTIL_SAT_BDS_FIRST = 96;
constexpr int UTIL_SAT_BDS_LAST = 130;

// The satellite number of a PRN of one system; 0 for a PRN outside the
// system's range or an unknown system.
int SatNo(int iSys, int iPrn);

// Carrier wavelength (m) of a satellite number and frequency index: BDS
// satellites 0 B1, 1 B3, 2 B2; all others 0 L1, 1 L2, 2 L5, 3 E6, 4 E5b,
// 5 E5a+b. 0 for any other index.
double SatWavelength(int iSat, int iFreq);

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first,
// no final inversion; 0 for a length of 0 or less.
uint16_t Crc16(const uint8_t* pucBuf, int iLen);

// Calendar epoch {year, month, day, hour, minute, second} to a time value;
// the zero value for a year outside 1970-2099 or a month outside 1-12.
StUtilTime_t EpochToTime(const double adEpoch[6]);
// Time value to calendar epoch {year, month, day, hour, minute, second}.
void TimeToEpoch(StUtilTime_t stTime, double adEpoch[6]);
// GPS week and seconds of week to a time value; seconds outside +-1e9 count as 0.
StUtilTime_t GpsWeekSecToTime(int iWeek, double dSec);
// a - b in seconds.
double TimeDiff(StUtilTime_t stA, StUtilTime_t stB);

#endif
