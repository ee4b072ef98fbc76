/*
 * Turns the raw bodies of broadcast ephemeris messages into ephemeris records in SI units. A
 * decoder first refuses a null body, a wrong length or a satellite number outside its system, in
 * that order, before it fills a local record. Fields are cut out by absolute bit position with U
 * (unsigned) or S (two's complement) and scaled by a power of two. The finished record is logged,
 * copied to the caller if asked, and then given to the store if there is one. Nothing is
 * remembered between calls, so the results depend on the body, the rover time and the leap seconds
 * passed in.
 */
#include "rtcm/rtcm3/RTCMEphemDecode.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "rtcm/bits/BitIO.h"
#include "gnss/ephem/Ephemeris.h"
#include "osal/osal.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"

namespace
{

// The scale factors are exact powers of two, so ldexp gives them without rounding: P2(-5) is
// 0.03125.
inline double P2(int n) { return std::ldexp(1.0, n); }

// Each decoder checks the body's exact length first, so every field lies
// within it.
inline unsigned U(const unsigned char* b, int pos, int len)
{
    // The size given to BitsRead is just enough bytes to reach the field's end, not the body's
    // real length: bits 480-485 give (486 + 7) / 8 = 61 bytes. The bound therefore moves with the
    // field, and a wrong position is not caught here.
    return static_cast<unsigned>(BitsRead(b, static_cast<size_t>(pos + len + 7) / 8, static_cast<size_t>(pos), static_cast<unsigned>(len)));
}
inline int S(const unsigned char* b, int pos, int len)
{
    // Reads the field as unsigned first; the sign is put in afterwards from its top bit.
    uint64_t v = BitsRead(b, static_cast<size_t>(pos + len + 7) / 8, static_cast<size_t>(pos), static_cast<unsigned>(len));
    // Sign extension: for an 8-bit field of 0xFF the top bit is set, so all bits from 8 up are
    // filled with ones and the result is -1. The len < 64 test keeps the shift defined.
    if (len < 64 && ((v >> (len - 1)) & 1u)) v |= ~0ull << len;
    return static_cast<int>(static_cast<int64_t>(v));
}

const char* Bool(unsigned v) { return v ? "TRUE" : "FALSE"; }

// The full GPS week of a 10-bit week: the era that puts it nearest the
// receiver's week (a record sent just across a rollover is of the era next
// to the receiver's), or, with no receiver time, the era of the build.
unsigned FullGpsWeek(unsigned week10, const GPSTime* rover)
{
    // Keeps ten bits, so that a larger argument cannot spill into the era.
    week10 &= 0x3FFu;
    if (rover == nullptr || rover->usWeek == 0) return kGpsWeekEraOfBuild + week10;
    const int now = rover->usWeek;
    // Starts from the receiver's own era. With the receiver in week 2047 and a field of 0, this
    // gives 1024 + 0 = 1024.
    int week = (now & ~0x3FF) + static_cast<int>(week10);
    // A candidate more than half an era away belongs to a neighbouring one. In the example 2047 -
    // 1024 = 1023 is over 512, so the week becomes 2048. A distance of exactly 512 is left as it
    // is.
    if (week - now > 512) week -= 1024;
    else if (now - week > 512) week += 1024;
    // Only a receiver in the very first era can get a negative week here: week 5 with a field of
    // 1000 gives 1000, then -24, and is put back to 1000.
    return static_cast<unsigned>(week < 0 ? week + 1024 : week);
}

void LogGps(const char* tag, const StGpsEphem_t& e)
{
    // The arguments must stay in the order of the format. The casts to long make the integer
    // fields match %ld whatever their own width.
    vl_SysLog(7,
              "%s:%ld,%.1lf,%ld,%ld,%ld,%ld,%ld,%.1lf,%.9e,%.9e,%.9e,%.10e,%.10e,%.9e,%.9e,%.8e,%.8e,%.9e,%.9e,%.10e,"
              "%.9e,%.9e,%.8e,%ld,%.1lf,%.9e,%.7e,%.7e,%.7e,%s,%.9e,%.8e.\r\n",
              tag, (long)e.uSatIndex, e.dTow, (long)e.uHealth, (long)e.uIode1, (long)e.uIode2, (long)e.uWeek,
              (long)e.uZWeek, e.dToe, e.dA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs, e.dCic,
              e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, (long)e.uIodc, e.dToc, e.dTgd, e.dAf0, e.dAf1, e.dAf2,
              Bool(e.uAntiSpoof), e.dN, e.dUraVar);
}
} // namespace

// Variances, not deviations: index 1 is 2.8 m squared, index 5 is 11.3 m squared.
const double g_adUraVariance[16] = {4.0,    7.84,    16.0,     32.49,    56.0,     127.69,    256.0,     1024.0,
                                    4096.0, 16384.0, 65536.0, 262144.0, 1048576.0, 4194304.0, 16777216.0, 67108864.0};

double UraVariance(int index)
{
    // Out-of-range indexes are pulled to the nearest end of the table instead of reading past it:
    // -3 gives 4.0. The 4-bit fields read in this unit cannot exceed 15, so this matters to other
    // callers.
    if (index < 0) index = 0;
    if (index > 15) index = 15;
    return g_adUraVariance[index];
}

int DecodeGpsEphemeris(const unsigned char* b, int length, CEphemeris* store, const GPSTime* rover,
                       StGpsEphem_t* out)
{
    if (b == nullptr) return ERtcmEph_Null;
    // Has to come before the first U or S call, because those limit themselves by the field and
    // not by the body.
    if (length != RTCM_EPH_1019_BYTES) return ERtcmEph_BadLength;
    const unsigned prn = U(b, 12, 6);
    // 33-37 are QZSS entries of the store: a GPS number there is refused.
    if (prn < 1 || prn > 32) return ERtcmEph_BadSat;
    StGpsEphem_t e;
    // Record members that the message does not supply must read as zero, both in the log line and
    // for whoever receives the record.
    std::memset(&e, 0, sizeof e);
    e.uSatIndex = prn;
    e.dTow = 0.0;
    e.uHealth = U(b, 480, 6);
    // The message carries a single issue number, while the record has a place for two, so both get
    // the same value.
    e.uIode1 = e.uIode2 = U(b, 48, 8);
    // The 10-bit week repeats every 1024 weeks; without the rover time the result rests on the era
    // of the build.
    e.uWeek = e.uZWeek = FullGpsWeek(U(b, 18, 10), rover);
    // Reference times are sent in steps of 16 s: a raw 450 is 7200 s of week.
    e.dToe = U(b, 288, 16) * 16.0;
    // The root of the semi-major axis is sent, in steps of 2^-19, and the record wants the axis
    // itself in metres.
    const double sqrtA = U(b, 256, 32) * P2(-19);
    e.dA = sqrtA * sqrtA;
    // Angles and their rates arrive in semicircles, so each is multiplied by pi to give radians.
    // The harmonic terms (Cuc, Crs and the like) are already in radians or metres and must not be.
    e.dDeltaN = S(b, 144, 16) * P2(-43) * kPiIcd;
    e.dM0 = S(b, 160, 32) * P2(-31) * kPiIcd;
    e.dEcc = U(b, 208, 32) * P2(-33);
    e.dOmega = S(b, 416, 32) * P2(-31) * kPiIcd;
    e.dCuc = S(b, 192, 16) * P2(-29);
    e.dCus = S(b, 240, 16) * P2(-29);
    e.dCrc = S(b, 400, 16) * P2(-5);
    e.dCrs = S(b, 128, 16) * P2(-5);
    e.dCic = S(b, 304, 16) * P2(-29);
    e.dCis = S(b, 352, 16) * P2(-29);
    e.dI0 = S(b, 368, 32) * P2(-31) * kPiIcd;
    e.dIdot = S(b, 34, 14) * P2(-43) * kPiIcd;
    e.dOmega0 = S(b, 320, 32) * P2(-31) * kPiIcd;
    e.dOmegaDot = S(b, 448, 24) * P2(-43) * kPiIcd;
    e.uIodc = U(b, 118, 10);
    e.dToc = U(b, 56, 16) * 16.0;
    e.dTgd = S(b, 472, 8) * P2(-31);
    e.dAf0 = S(b, 96, 22) * P2(-31);
    e.dAf1 = S(b, 80, 16) * P2(-43);
    e.dAf2 = S(b, 72, 8) * P2(-55);
    // Set here, not read from the body, so these two say nothing about the satellite.
    e.uAntiSpoof = 0;
    e.dN = 0.0;
    e.dUraVar = UraVariance(static_cast<int>(U(b, 28, 4)));
    (void)U(b, 32, 2); // codes on L2: not kept
    LogGps("GPS", e);
    if (out != nullptr) *out = e;
    if (store != nullptr) store->SetGpsEphem(e, EEphemOrigin::Stream);
    return ERtcmEph_OK;
}

// Fills the same record type as GPS, but the body is laid out differently: clock terms come first,
// and week, accuracy and health near the end. Bit positions cannot be shared with the 1019
// decoder, though the scales are the same.
int DecodeQzssEphemeris(const unsigned char* b, int length, CEphemeris* store, const GPSTime* rover,
                        StGpsEphem_t* out)
{
    if (b == nullptr) return ERtcmEph_Null;
    if (length != RTCM_EPH_1044_BYTES) return ERtcmEph_BadLength;
    // The number is 4 bits wide, so values up to 15 can arrive and the range test below is needed.
    const unsigned prn = U(b, 12, 4);
    // The store keeps QZSS as 33-37; higher numbers would land on GLONASS.
    if (prn < 1 || prn + 32 > SATINDEX_GPS_LAST) return ERtcmEph_BadSat;
    StGpsEphem_t e;
    std::memset(&e, 0, sizeof e);
    // Number 1 becomes index 33, directly after the 32 GPS satellites.
    e.uSatIndex = prn + 32;
    e.dToc = U(b, 16, 16) * 16.0;
    e.dAf2 = S(b, 32, 8) * P2(-55);
    e.dAf1 = S(b, 40, 16) * P2(-43);
    e.dAf0 = S(b, 56, 22) * P2(-31);
    e.uIode1 = e.uIode2 = U(b, 78, 8);
    e.dCrs = S(b, 86, 16) * P2(-5);
    e.dDeltaN = S(b, 102, 16) * P2(-43) * kPiIcd;
    e.dM0 = S(b, 118, 32) * P2(-31) * kPiIcd;
    e.dCuc = S(b, 150, 16) * P2(-29);
    e.dEcc = U(b, 166, 32) * P2(-33);
    e.dCus = S(b, 198, 16) * P2(-29);
    const double sqrtA = U(b, 214, 32) * P2(-19);
    e.dA = sqrtA * sqrtA;
    e.dToe = U(b, 246, 16) * 16.0;
    e.dCic = S(b, 262, 16) * P2(-29);
    e.dOmega0 = S(b, 278, 32) * P2(-31) * kPiIcd;
    e.dCis = S(b, 310, 16) * P2(-29);
    e.dI0 = S(b, 326, 32) * P2(-31) * kPiIcd;
    e.dCrc = S(b, 358, 16) * P2(-5);
    e.dOmega = S(b, 374, 32) * P2(-31) * kPiIcd;
    e.dOmegaDot = S(b, 406, 24) * P2(-43) * kPiIcd;
    e.dIdot = S(b, 430, 14) * P2(-43) * kPiIcd;
    // bits 444-445: codes on L2, skipped
    e.uWeek = e.uZWeek = FullGpsWeek(U(b, 446, 10), rover);
    // Kept in a local because the log line prints the raw index as well as the variance derived
    // from it.
    const unsigned ura = U(b, 456, 4);
    e.dUraVar = UraVariance(static_cast<int>(ura));
    e.uHealth = U(b, 460, 6);
    e.dTgd = S(b, 466, 8) * P2(-31);
    e.uIodc = U(b, 474, 10);
    // The fit flag has no place in the record; it goes to the log line and nowhere else.
    const unsigned fit = U(b, 484, 1);
    vl_SysLog(7,
              "QZSS:%ld,%.1lf,%ld,%ld,%ld,%ld,%ld,%.1lf,%.9e,%.9e,%.9e,%.10e,%.10e,%.9e,%.9e,%.8e,%.8e,%.9e,%.9e,%.10e,"
              "%.9e,%.9e,%8e,%ld,%.1lf,%.9e,%.7e,%.7e,%.7e,%s,%.9e,%.8e,%d,%d,%d,%d.\r\n",
              (long)e.uSatIndex, e.dTow, (long)e.uHealth, (long)e.uIode1, (long)e.uIode2, (long)e.uWeek,
              (long)e.uZWeek, e.dToe, e.dA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs, e.dCic,
              e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, (long)e.uIodc, e.dToc, e.dTgd, e.dAf0, e.dAf1, e.dAf2,
              Bool(e.uAntiSpoof), e.dN, e.dUraVar, (int)prn, (int)ura, (int)e.uHealth, (int)fit);
    if (out != nullptr) *out = e;
    if (store != nullptr) store->SetGpsEphem(e, EEphemOrigin::Stream);
    return ERtcmEph_OK;
}

// Needs no rover time: the 13-bit week spans 8192 weeks, so there is no era to choose.
int DecodeBdsEphemeris(const unsigned char* b, int length, CEphemeris* store, StBdsEphem_t* out)
{
    if (b == nullptr) return ERtcmEph_Null;
    if (length != RTCM_EPH_1042_BYTES) return ERtcmEph_BadLength;
    const unsigned prn = U(b, 12, 6);
    // Number 1 becomes index 161; the upper limit is tested on the shifted index, before any other
    // field is read.
    if (prn < 1 || prn + 160 > SATINDEX_BDS_LAST) return ERtcmEph_BadSat;
    StBdsEphem_t e;
    std::memset(&e, 0, sizeof e);
    e.uSatIndex = prn + 160;
    e.uHealth = U(b, 510, 1);
    // BDS sends a 5-bit age of data where GPS has an issue number; it is kept in the issue fields,
    // so values run from 0 to 31 and repeat.
    e.uIode1 = e.uIode2 = U(b, 49, 5);
    e.uWeek = e.uZWeek = U(b, 18, 13) + 1356; // BDS week 0 began in GPS week 1356
    // Steps of 8 s, in BDS time. The week above is a GPS week number, but the 14 s between BDS and
    // GPS time is not added here or to the clock reference time.
    e.dToe = U(b, 299, 17) * 8.0;
    const double sqrtA = U(b, 267, 32) * P2(-19);
    e.dA = sqrtA * sqrtA;
    e.dDeltaN = S(b, 151, 16) * P2(-43) * kPiIcd;
    e.dM0 = S(b, 167, 32) * P2(-31) * kPiIcd;
    e.dEcc = U(b, 217, 32) * P2(-33);
    e.dOmega = S(b, 434, 32) * P2(-31) * kPiIcd;
    // The harmonic terms are 18 bits in steps of 2^-31, against 16 bits in steps of 2^-29 for GPS:
    // the same range with finer steps. GPS scales must not be copied here.
    e.dCuc = S(b, 199, 18) * P2(-31);
    e.dCus = S(b, 249, 18) * P2(-31);
    e.dCrc = S(b, 416, 18) * P2(-6);
    e.dCrs = S(b, 133, 18) * P2(-6);
    e.dCic = S(b, 316, 18) * P2(-31);
    e.dCis = S(b, 366, 18) * P2(-31);
    e.dI0 = S(b, 384, 32) * P2(-31) * kPiIcd;
    e.dIdot = S(b, 35, 14) * P2(-43) * kPiIcd;
    e.dOmega0 = S(b, 334, 32) * P2(-31) * kPiIcd;
    e.dOmegaDot = S(b, 466, 24) * P2(-43) * kPiIcd;
    e.uIodc = U(b, 128, 5);
    e.dToc = U(b, 54, 17) * 8.0;
    // Group delays are in steps of 0.1 ns: a raw 142 is 14.2 ns.
    e.dTgd1 = S(b, 490, 10) * 1e-10;
    e.dTgd2 = S(b, 500, 10) * 1e-10;
    e.dA0 = S(b, 104, 24) * P2(-33);
    e.dA1 = S(b, 82, 22) * P2(-50);
    e.dA2 = S(b, 71, 11) * P2(-66);
    e.dUraVar = UraVariance(static_cast<int>(U(b, 31, 4)));
    vl_SysLog(7,
              "bds:%ld,%.1lf,%ld,%ld,%ld,%ld,%ld,%.1lf,%.9e,%.9e,%.9e,%.10e,%.10e,%.9e,%.9e,%.8e,%.8e,%.9e,%.9e,%.10e,"
              "%.9e,%.9e,%.8e,%ld,%.1lf,%.9e,%.9e,%.5e,%.5e,%.5e,%s,%.9e,%.8e.\r\n",
              (long)e.uSatIndex, e.dTow, (long)e.uHealth, (long)e.uIode1, (long)e.uIode2, (long)e.uWeek,
              (long)e.uZWeek, e.dToe, e.dA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs, e.dCic,
              e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, (long)e.uIodc, e.dToc, e.dTgd1, e.dTgd2, e.dA0, e.dA1,
              e.dA2, Bool(e.uAntiSpoof), e.dN, e.dUraVar);
    if (out != nullptr) *out = e;
    if (store != nullptr) store->SetBdsEphem(e, EEphemOrigin::Stream);
    return ERtcmEph_OK;
}

// GLONASS sends position, velocity and acceleration at a reference time instead of orbital
// elements. The record is built with or without the rover time, but its week and milliseconds stay
// zero when that time is unknown.
int DecodeGloEphemeris(const unsigned char* b, int length, CEphemeris* store, const GPSTime* rover, int leapSeconds,
                       StGloEphem_t* out)
{
    if (b == nullptr) return ERtcmEph_Null;
    if (length != RTCM_EPH_1020_BYTES) return ERtcmEph_BadLength;
    const unsigned slot = U(b, 12, 6);
    // Slot 1 becomes index 38, following the GPS and QZSS range.
    if (slot < 1 || slot + 37 > SATINDEX_GLO_LAST) return ERtcmEph_BadSat;
    StGloEphem_t e;
    std::memset(&e, 0, sizeof e);
    e.usSatIndex = static_cast<uint16_t>(slot + 37);
    // The raw code is kept; the channel number is the code less 7, so code 7 is channel 0.
    e.usFreqChan = static_cast<uint16_t>(U(b, 18, 5));
    e.ucSatType = static_cast<uint8_t>(U(b, 279, 2)); // M
    e.usNt = static_cast<uint16_t>(U(b, 268, 11));
    e.uIssue = U(b, 41, 7); // tb, 15-minute units
    // The one-bit flag is stored as 0 or 4, which is its place as the top bit of the 3-bit GLONASS
    // health word.
    e.uHealth = U(b, 39, 1) * 4;
    // GLONASS words are sign and magnitude, not two's complement, so S would give wrong negative
    // values. The factor 1000 turns kilometres into metres.
    e.dPosX = getbitg(b, 72, 27) * P2(-11) * 1000.0;
    e.dPosY = getbitg(b, 128, 27) * P2(-11) * 1000.0;
    e.dPosZ = getbitg(b, 184, 27) * P2(-11) * 1000.0;
    e.dVelX = getbitg(b, 48, 24) * P2(-20) * 1000.0;
    e.dVelY = getbitg(b, 104, 24) * P2(-20) * 1000.0;
    e.dVelZ = getbitg(b, 160, 24) * P2(-20) * 1000.0;
    e.dAccX = getbitg(b, 99, 5) * P2(-30) * 1000.0;
    e.dAccY = getbitg(b, 155, 5) * P2(-30) * 1000.0;
    e.dAccZ = getbitg(b, 211, 5) * P2(-30) * 1000.0;
    e.dTauN = getbitg(b, 231, 22) * P2(-30);
    e.dDeltaTauN = getbitg(b, 253, 5) * P2(-30);
    e.dGamma = getbitg(b, 217, 11) * P2(-40);
    // Hours, minutes and a half-minute bit become seconds of day: 10 h, 15 min and a set bit give
    // 36930.
    e.uTk = U(b, 27, 5) * 3600 + U(b, 32, 6) * 60 + U(b, 38, 1) * 30;
    e.uP = U(b, 228, 2);
    e.uFt = U(b, 264, 4);
    e.uAge = U(b, 258, 5); // En
    // Packs scattered flags into one word: the two bits from 25 go to bits 0-1, then bits 40, 216,
    // 263 and 230 go to bits 2, 3, 4 and 5.
    e.uFlags = U(b, 25, 2) | (U(b, 40, 1) << 2) | (U(b, 216, 1) << 3) | (U(b, 263, 1) << 4) | (U(b, 230, 1) << 5);
    if (rover != nullptr && rover->usWeek != 0) {
        // tb is Moscow time of day (UTC + 3 h): put it on the GPS day nearest
        // the rover time so that the orbit has a usable reference time.
        const double tow = rover->dSeconds;
        // For tb index 45 and 18 leap seconds: 40500 - 10800 + 18 = 29718 s of the GPS day. The
        // value is negative in the first Moscow hours, which the day search below absorbs.
        const double todGps = e.uIssue * 900.0 - 10800.0 + leapSeconds;
        // Starts on the rover's day and moves by whole days until within 12 h. At tow 100 s, tb
        // index 95 gives 74718, which becomes -11682: the evening before.
        double t = std::floor(tow / 86400.0) * 86400.0 + todGps;
        while (t < tow - 43200.0) t += 86400.0;
        while (t > tow + 43200.0) t -= 86400.0;
        int week = rover->usWeek;
        // Crossing the week boundary changes the week too: -11682 becomes 593118 s of the week
        // before.
        if (t < 0) {
            t += kSecondsPerWeek_s;
            --week;
        } else if (t >= kSecondsPerWeek_s) {
            t -= kSecondsPerWeek_s;
            ++week;
        }
        e.usEphWeek = static_cast<uint16_t>(week);
        // Rounds to the nearest millisecond, so that a floating-point value just below a whole one
        // is not cut down.
        e.uEphTimeMs = static_cast<uint32_t>(std::lround(t * 1000.0));
    }
    vl_SysLog(7,
              "GLO:%d,%d,%d,%d,%ld,%ld,%d,%d,%d,%d,%ld,%ld,%.15e,%.15e,%.15e,%.15e,%.15e,%.15e,%.15lf,%.15e,%.15e,%.15e,"
              "%.9e,%.15e,%ld,%ld,%ld,%ld,%ld.\r\n",
              (int)e.usSatIndex, (int)e.usFreqChan, (int)e.ucSatType, (int)e.ucReserved1, (long)e.usEphWeek,
              (long)e.uEphTimeMs, (int)e.uTimeOffset, (int)e.usNt, (int)e.aucReserved2[0], (int)e.aucReserved2[1],
              (long)e.uIssue, (long)e.uHealth, e.dPosX, e.dPosY, e.dPosZ, e.dVelX, e.dVelY, e.dVelZ, e.dAccX, e.dAccY,
              e.dAccZ, e.dTauN, e.dDeltaTauN, e.dGamma, (long)e.uTk, (long)e.uP, (long)e.uFt, (long)e.uAge,
              (long)e.uFlags);
    // The caller's copy is made before the store sees the record, so it does not depend on what
    // the store does with it.
    if (out != nullptr) *out = e;
    if (store != nullptr) store->SetGloEphem(e, EEphemOrigin::Stream);
    return ERtcmEph_OK;
}

namespace
{
// Galileo F/NAV (1045) or I/NAV (1046): both carry satellite, week, issue,
// accuracy, orbit and clock terms at the same places (bits 12-485); the
// record keeps the clock terms in fields of their own per message, and each
// message ends with its own group delay and signal health.
int DecodeGal(const unsigned char* b, int length, bool inav, CEphemeris* store, StGalEphem_t* out)
{
    if (b == nullptr) return ERtcmEph_Null;
    // The expected length follows the message type, as the two bodies differ by one byte; this
    // also guards against decoding one layout as the other.
    if (length != (inav ? RTCM_EPH_1046_BYTES : RTCM_EPH_1045_BYTES)) return ERtcmEph_BadLength;
    const unsigned prn = U(b, 12, 6);
    if (prn < 1 || prn + 74 > SATINDEX_GAL_LAST) return ERtcmEph_BadSat;
    StGalEphem_t e;
    std::memset(&e, 0, sizeof e);
    e.uSatIndex = prn + 74;
    e.ucSisa = static_cast<uint8_t>(U(b, 40, 8));
    e.uIodNav = U(b, 30, 10);
    e.uToe = U(b, 294, 14) * 60;
    // Here the record keeps the root itself; the other systems' records hold the squared axis.
    e.dSqrtA = U(b, 262, 32) * P2(-19);
    e.dDeltaN = S(b, 150, 16) * P2(-43) * kPiIcd;
    e.dM0 = S(b, 166, 32) * P2(-31) * kPiIcd;
    e.dEcc = U(b, 214, 32) * P2(-33);
    e.dOmega = S(b, 420, 32) * P2(-31) * kPiIcd;
    e.dCuc = S(b, 198, 16) * P2(-29);
    e.dCus = S(b, 246, 16) * P2(-29);
    e.dCrc = S(b, 404, 16) * P2(-5);
    e.dCrs = S(b, 134, 16) * P2(-5);
    e.dCic = S(b, 308, 16) * P2(-29);
    e.dCis = S(b, 356, 16) * P2(-29);
    e.dI0 = S(b, 372, 32) * P2(-31) * kPiIcd;
    e.dIdot = S(b, 48, 14) * P2(-43) * kPiIcd;
    e.dOmega0 = S(b, 324, 32) * P2(-31) * kPiIcd;
    e.dOmegaDot = S(b, 452, 24) * P2(-43) * kPiIcd;
    const uint32_t toc = U(b, 62, 14) * 60;
    // Read once into locals, since the position is common to both messages and only the
    // destination differs.
    const double af0 = S(b, 103, 31) * P2(-34), af1 = S(b, 82, 21) * P2(-46), af2 = S(b, 76, 6) * P2(-59);
    e.dBgdE1E5a = S(b, 476, 10) * P2(-32);
    // One call fills one message's clock set and raises its flag. The other set stays zero from
    // the memset, so a reader must look at the flags before using either.
    if (inav) {
        e.uInavReceived = 1;
        e.uInavToc = toc;
        e.dInavAf0 = af0;
        e.dInavAf1 = af1;
        e.dInavAf2 = af2;
        // Only I/NAV carries this second group delay; an F/NAV record leaves it at zero.
        e.dBgdE1E5b = S(b, 486, 10) * P2(-32);
        e.ucE5bHealth = static_cast<uint8_t>(U(b, 496, 2));
        e.ucE5bDvs = static_cast<uint8_t>(U(b, 498, 1));
        e.ucE1bHealth = static_cast<uint8_t>(U(b, 499, 2));
        e.ucE1bDvs = static_cast<uint8_t>(U(b, 501, 1));
        e.ucReserved = static_cast<uint8_t>(U(b, 502, 2));
    } else {
        e.uFnavReceived = 1;
        e.uFnavToc = toc;
        e.dFnavAf0 = af0;
        e.dFnavAf1 = af1;
        e.dFnavAf2 = af2;
        e.ucE5aHealth = static_cast<uint8_t>(U(b, 486, 2));
        e.ucE5aDvs = static_cast<uint8_t>(U(b, 488, 1));
        // The spare bits that complete the last byte: 489 + 7 = 496 bits, or 62 bytes.
        e.ucReserved = static_cast<uint8_t>(U(b, 489, 7));
    }
    // Galileo week 0 is GPS week 1024, so a raw 1100 becomes 2124. With 12 bits no era has to be
    // chosen.
    e.uWeek = U(b, 18, 12) + 1024;
    vl_SysLog(7,
              "GAL:%ld,%s,%s,%d,%d,%d,%d,%d,%d,%d,%d,%ld,%ld,%.8e,%.4e,%.8e,%.9e,%.9e,%.4e,%.4e,%.3e,%.3e,%.4e,%.4e,"
              "%.9e,%.4e,%.9e,%.8e,%ld,%.9e,%.6e,%.1e,%ld,%.9e,%.6e,%.1e,%.3e,%.3e.\r\n",
              (long)e.uSatIndex, Bool(e.uFnavReceived), Bool(e.uInavReceived), (int)e.ucE1bHealth,
              (int)e.ucE5aHealth, (int)e.ucE5bHealth, (int)e.ucE1bDvs, (int)e.ucE5aDvs, (int)e.ucE5bDvs,
              (int)e.ucSisa, (int)e.ucReserved, (long)e.uIodNav, (long)e.uToe, e.dSqrtA, e.dDeltaN, e.dM0, e.dEcc,
              e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs, e.dCic, e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot,
              (long)e.uFnavToc, e.dFnavAf0, e.dFnavAf1, e.dFnavAf2, (long)e.uInavToc, e.dInavAf0, e.dInavAf1,
              e.dInavAf2, e.dBgdE1E5a, e.dBgdE1E5b);
    if (out != nullptr) *out = e;
    if (store != nullptr) store->SetGalEphem(e, EEphemOrigin::Stream);
    return ERtcmEph_OK;
}
} // namespace

int DecodeGalEphemeris(const unsigned char* b, int length, CEphemeris* store, StGalEphem_t* out)
{
    return DecodeGal(b, length, false, store, out);
}

int DecodeGalInavEphemeris(const unsigned char* b, int length, CEphemeris* store, StGalEphem_t* out)
{
    return DecodeGal(b, length, true, store, out);
}
