/*
 * Turns one solution record and the settings in force into the text of position, velocity and time
 * sentences. A typical builder picks a leap-second count, derives the UTC time, chooses a talker
 * from the signal masks, then prints into the caller's buffer through a CLogText whose outcome
 * Finish reports. RMC, VTG and NAVPOS also draw on one shared set of derived fields, built by
 * BuildRmcFields. Several builders leave fields empty when the time or solution is missing. GSA
 * and NAVPOS write their own closing, so nothing may be appended to their output. The builders
 * need no call order; the state kept between calls is the two static log-repeat records in
 * NmeaLeapSeconds.
 */
#include "logs/solution/nmea/NmeaSentences.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord/Coord.h"
#include "logs/solution/forms/LogForms.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "common/tables/DatumNames.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"
#include "common/wmm/wmm.h"
#include "gnss/constants/GnssConstants.h"

namespace {

// Goes through km/h: 10 m/s is 36 km/h, and 36 * 0.539957 gives 19.44 knots.
constexpr double kKnotsPerMps = 0.539957 * 3.6;
constexpr double kKmhPerKnot = 1.852;

// A null header counts as unknown time, so callers may pass the header pointer unchecked.
bool TimeIsFine(const OEM4_BINARY_HEADER* h) { return h != nullptr && h->ucTimeStatus == kTimeStatusFine; }

// Turns an overflow noted by the text writer into the -1 that the builders return, so a cut-off
// sentence is never reported as a length.
int Finish(const CLogText& t) { return t.Ok() ? t.Length() : -1; }

// Derived from PDOP² = HDOP² + VDOP²: 2.0 and 1.2 give sqrt(4.00 - 1.44) = 1.6. The result is a
// real number only while pdop is at least hdop. Widening to double first keeps the subtraction
// from losing float digits.
double Vdop(float pdop, float hdop)
{
    const double p = pdop;
    const double h = hdop;
    return std::sqrt(p * p - h * h);
}

// Satellites of one system present in the masks, in the columns of a
// talker rule.
struct StSystems_t {
    bool gps, glo, bds, gal;
    int Count() const { return gps + glo + bds + gal; }
};

// The bits tested differ by rule, so one solution can carry different talkers in different
// sentences. With b = 0x04 alone, RMC sees GPS while GLL sees no system; with a = 0x08 alone, GGA
// sees BDS while RMC sees nothing. Within each rule the groups of bits do not overlap, so no bit
// counts for two systems.
StSystems_t SystemsOf(int rule, uint8_t a, uint8_t b)
{
    StSystems_t s{};
    switch (rule) {
    case NmeaTalker_Gga:
        s.gps = (b & 0x07) != 0;
        s.glo = (b & 0x30) != 0;
        s.bds = (b & 0xC8) != 0 || (a & 0x18) != 0;
        s.gal = (a & 0x07) != 0;
        break;
    case NmeaTalker_Rmc:
        s.gps = (b & 0x07) != 0;
        s.glo = (b & 0x30) != 0;
        s.bds = (b & 0xC8) != 0;
        s.gal = (a & 0x07) != 0;
        break;
    case NmeaTalker_Gll:
        s.gps = (b & 0x03) != 0;
        s.glo = (b & 0x30) != 0;
        s.bds = (b & 0xC0) != 0;
        s.gal = (a & 0x03) != 0;
        break;
    default: // GST, VTG, ZDA: Galileo is not looked at
        s.gps = (b & 0x07) != 0;
        s.glo = (b & 0x30) != 0;
        s.bds = (b & 0xC8) != 0;
        break;
    }
    return s;
}

// Meant for exactly one system present: the first match wins, and Galileo is the answer by
// elimination, so an empty set would also come out as "GA". NmeaTalker calls it only when the
// count is 1.
const char* SingleTalker(const StSystems_t& s)
{
    if (s.gps) return "GP";
    if (s.glo) return "GL";
    if (s.bds) return "BD";
    return "GA";
}

// The fields RMC, VTG and NAVPOS share.
struct StRmcFields_t {
    StNmeaUtc_t utc;
    // Follows the position type alone, while cValid follows the solution status, so the two can
    // disagree; RMC tests cValid before it prints this one.
    char cStatus;
    double dLat, dLon;
    char cNs, cEw;
    double dKnots;
    double dTrack;
    int iDate;
    double dVariation; // magnitude
    char cVarEw;
    char cMode;
    char cValid;
};

// Types outside the listed ranges, such as 16, fall through to 'A'. The ranges are disjoint, so
// the order of the tests does not matter.
char RmcMode(uint32_t type)
{
    if (type == 0) return 'N';
    if (type >= 17 && type <= 50) return 'D';
    if (type >= 51 && type <= 56) return 'E';
    if (type == 1 || type == 2) return 'M';
    return 'A';
}

// Time and date come from the fix's week and milliseconds; timeHeader only decides whether the
// time counts as known. The date is filled in either way, and the magnetic model relies on it.
StRmcFields_t BuildRmcFields(const StNmeaFix_t& fix, const OEM4_BINARY_HEADER* timeHeader, const StNmeaSettings_t& s)
{
    StRmcFields_t f{};
    const int leap = NmeaLeapSeconds(s, NmeaLeap_E, "RMC");
    f.utc = NmeaUtcCalendar(timeHeader, fix.usWeek, fix.uiMs, leap);
    const StPositionStatus_t& p = fix.stPos;
    f.cStatus = p.uiPosType == 0 ? 'V' : 'A';
    f.dLat = NmeaDegToDdmm(p.dLat_deg);
    f.dLon = NmeaDegToDdmm(p.dLon_deg);
    f.cNs = p.dLat_deg >= 0 ? 'N' : 'S';
    f.cEw = p.dLon_deg >= 0 ? 'E' : 'W';
    f.dKnots = fix.stVel.dHorSpeed_mps * kKnotsPerMps;
    f.dTrack = fix.stVel.dTrack_deg;
    // Packed as ddmmyy: 5 March 2024 gives 50000 + 300 + 24 = 50324, which RMC prints with six
    // digits as 050324.
    f.iDate = f.utc.iDay * 10000 + f.utc.iMonth * 100 + f.utc.iYear % 100;
    f.dVariation = 0.0;
    f.cVarEw = 'E';
    // Without enough observations the model is not run, and the variation stays at 0.0 E.
    if (p.uiSolStatus != SOL_INSUFFICIENT_OBS) {
        // The magnetic model takes the height in kilometres.
        const double v = GetWMM(p.dLat_deg, p.dLon_deg, p.dHeight_m / 1000.0, static_cast<short>(f.utc.iYear),
                                static_cast<short>(f.utc.iMonth), static_cast<short>(f.utc.iDay));
        // The sign moves into the letter and the magnitude stays positive, so users must add or
        // subtract by cVarEw: a model value of -4.5 becomes 4.5 W.
        f.cVarEw = v >= 0 ? 'E' : 'W';
        f.dVariation = std::fabs(v);
    }
    f.cMode = RmcMode(p.uiPosType);
    f.cValid = p.uiSolStatus == SOL_COMPUTED ? '1' : '0';
    return f;
}

// Degrees, minutes and seconds of the absolute value.
struct StDms_t {
    int iDeg;
    int iMin;
    double dSec;
};

// 31.5125 splits into 31 degrees, 0.5125 * 60 = 30.75 so 30 minutes, and 0.75 * 60 = 45 seconds.
// The sign is dropped, so the caller prints the hemisphere letter from the original value.
StDms_t ToDms(double deg)
{
    const double a = std::fabs(deg);
    StDms_t d{};
    d.iDeg = static_cast<int>(a);
    const double m = (a - d.iDeg) * 60.0;
    d.iMin = static_cast<int>(m);
    d.dSec = (m - d.iMin) * 60.0;
    return d;
}

} // namespace

// ---- shared rules -------------------------------------------------------------

int NmeaLeapSeconds(const StNmeaSettings_t& s, int rule, const char* tag)
{
    if (rule == NmeaLeap_E) {
        // Disagreement is logged with the receiver's count, but the baseband's count is returned.
        if (s.iLeapSeconds != s.iBBLeapSeconds) {
            // Static so that repeats are tracked across calls; the sentences under this rule share
            // the one record whatever their tag.
            static RepeatedLine s_leapMismatch;
            SayRepeated(s_leapMismatch, 0, "%s LeapSec=%d Error (%u since the last report)\r\n",
                        tag != nullptr ? tag : "GGA", s.iLeapSeconds);
            return s.iBBLeapSeconds;
        }
        return s.iLeapSeconds;
    }
    // The receiver's count is kept from 18 upwards, even if the baseband differs. Below that the
    // baseband's count is used if it is at least 18, otherwise 18 itself: receiver 0 with baseband
    // 17 gives 18.
    if (s.iLeapSeconds < 18) {
        static RepeatedLine s_leapTooFew;
        SayRepeated(s_leapTooFew, 0, "LeapSec=%d Error (%u since the last report)\r\n", s.iLeapSeconds);
        return s.iBBLeapSeconds > 17 ? s.iBBLeapSeconds : 18;
    }
    return s.iLeapSeconds;
}

bool NmeaUtcDirect(const OEM4_BINARY_HEADER* timeHeader, uint32_t ms, int leap, double* value)
{
    const bool known = TimeIsFine(timeHeader);
    double t = ms / 1000.0 - leap;
    // Just after the week rollover the leap seconds reach back into the previous week. With ms =
    // 5000 and leap = 18, t is -13, becomes 604787, and the day remainder 86387 reads 23:59:47,
    // returned as 235947.
    if (t < 0) t += GPS_SECONDS_PER_WEEK;
    const double d = std::fmod(t, GPS_SECONDS_PER_DAY);
    // The small addition keeps a quotient that rounding left just under a whole hour or minute
    // from being truncated to the one before.
    const int hh = static_cast<int>(d / 3600.0 + 1e-6);
    const int mm = static_cast<int>(d / 60.0 - hh * 60 + 1e-6);
    if (value != nullptr) *value = known ? hh * 10000 + mm * 100 + (d - hh * 3600 - mm * 60) : -1.0;
    return known;
}

StNmeaUtc_t NmeaUtcCalendar(const OEM4_BINARY_HEADER* timeHeader, uint16_t week, uint32_t ms, int leap)
{
    StNmeaUtc_t u{};
    u.bKnown = TimeIsFine(timeHeader);
    // Held as a signed int because the borrow below can take one off it; in the unsigned 16-bit
    // type, week 0 would wrap to 65535.
    int w = week;
    double t = ms / 1000.0 - leap;
    // Unlike the direct form, the week has to step back together with the seconds, or the date
    // would land a week late. Week 2200 at 5 s with 18 leap seconds becomes week 2199 at 604787 s.
    if (t < 0) {
        t += GPS_SECONDS_PER_WEEK;
        --w;
    }
    const StCalendarTime_t c = GPSTimeToCalendar(GPSTime(w, t));
    u.iYear = c.iYear;
    u.iMonth = c.iMonth;
    u.iDay = c.iDay;
    // Only the time of day is marked unknown; year, month and day stay filled, so callers must
    // test bKnown before they print a date.
    u.dTime = u.bKnown ? c.iHour * 10000 + c.iMinute * 100 + c.dSecond : -1.0;
    return u;
}

// 31.5 gives 31 * 100 + 0.5 * 60 = 3130.0, and so does -31.5; the hemisphere letter has to come
// from the signed value.
double NmeaDegToDdmm(double deg)
{
    const double a = std::fabs(deg);
    const double d = std::floor(a);
    return d * 100.0 + (a - d) * 60.0;
}

// The empty case depends on the rule: GGA and RMC answer "GN" when no system is present, the
// others "GP". The talker setting has no effect on GGA, RMC or GLL.
const char* NmeaTalker(int rule, uint8_t maskA, uint8_t maskB, int talkerSetting, bool* none)
{
    const StSystems_t s = SystemsOf(rule, maskA, maskB);
    const int n = s.Count();
    if (none != nullptr) *none = n == 0;
    switch (rule) {
    case NmeaTalker_Gga:
    case NmeaTalker_Rmc:
        return n == 1 ? SingleTalker(s) : "GN";
    case NmeaTalker_Gll:
        return n == 0 ? "GP" : (n == 1 ? SingleTalker(s) : "GN");
    case NmeaTalker_Gst: {
        // Stricter than the rule below: with NMEATALKER_GB, GST stays "GP" while VTG and ZDA still
        // choose by the masks.
        const bool selects = talkerSetting == NMEATALKER_AUTO;
        if (n == 0 || !selects) return "GP";
        return n == 1 ? SingleTalker(s) : "GN";
    }
    default: {
        const bool selects = talkerSetting != NMEATALKER_GP;
        if (n == 0 || !selects) return "GP";
        return n == 1 ? SingleTalker(s) : "GN";
    }
    }
}

// GGA accepts two solution states but insists on a known time. GPNTR accepts only a computed
// solution and ignores timeKnown here, because NmeaNtr has already returned when the time is
// unknown. Types 54, 55 and 56 rank as 2, 5 and 4 in GGA but as plain 1 in GPNTR.
char NmeaQuality(uint32_t solStatus, uint32_t posType, bool timeKnown, bool gga)
{
    if (gga) {
        if (!timeKnown || (solStatus != SOL_COMPUTED && solStatus != SOL_VARIANCE)) return '0';
    } else if (solStatus != SOL_COMPUTED) {
        return '0';
    }
    switch (posType) {
    case 17:
    case 18:
        return '2';
    case 54:
        return gga ? '2' : '1';
    case 48:
    case 50:
        return '4';
    case 56:
        return gga ? '4' : '1';
    case 32:
    case 34:
    case 49:
        return '5';
    case 55:
        return gga ? '5' : '1';
    case 1:
        return '7';
    default:
        return '1';
    }
}

// Stops at the first non-digit or after four characters, so the identifier needs no terminator:
// "12A4" gives 12 and "A123" gives 0.
int NmeaStationNumber(const char id[4])
{
    int n = 0;
    for (int i = 0; i < 4 && id[i] >= '0' && id[i] <= '9'; ++i) n = n * 10 + (id[i] - '0');
    return n;
}

// ---- sentences ------------------------------------------------------------------

int NmeaGga(const StNmeaFix_t& fix, const char* name, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StPositionStatus_t& p = fix.stPos;
    const int leap = NmeaLeapSeconds(s, NmeaLeap_E, "GGA");
    double utc = -1;
    const bool known = NmeaUtcDirect(fix.pstHeader, fix.uiMs, leap, &utc);
    char talkerName[8];
    if (name == nullptr) {
        snprintf(talkerName, sizeof talkerName, "%sGGA",
                 NmeaTalker(NmeaTalker_Gga, p.ucGalBdsMask, p.ucGpsGloMask, s.iTalker, nullptr));
        name = talkerName;
    }
    const char q = NmeaQuality(p.uiSolStatus, p.uiPosType, known, true);
    const bool vdopOn = s.iGgaVdop != 0;
    const double vdop = Vdop(fix.stDop.fPdop, fix.stDop.fHdop);
    // NmeaQuality has already returned '0' for an unknown time, so this test must come first; the
    // next branch would print the -1 held in utc.
    if (!known) {
        t.Printf("$%s,,,,,,%c,,,,,,,,%s", name, q, vdopOn ? "," : "");
        return Finish(t);
    }
    if (q == '0') {
        t.Printf("$%s,%09.2lf,,,,,%c,%02d,%3.1f,,,,,,", name, utc, q, p.ucUsed, fix.stDop.fHdop);
        // With the switch on, each of the three GGA shapes ends with one more field, so the field
        // count is 15 instead of 14 whichever branch runs.
        if (vdopOn) t.Printf(",%3.1f", vdop);
        return Finish(t);
    }
    // Heights go out at the precision they are kept in on the board.
    const double height = static_cast<float>(p.dHeight_m);
    t.Printf("$%s,%09.2lf,%013.8f,%c,%014.8f,%c,%c,%02d,%3.1f,%.4f,%c,%.4f,%c,", name, utc,
             NmeaDegToDdmm(p.dLat_deg), p.dLat_deg >= 0 ? 'N' : 'S', NmeaDegToDdmm(p.dLon_deg),
             p.dLon_deg >= 0 ? 'E' : 'W', q, p.ucUsed, fix.stDop.fHdop, height, 'M', p.fUndulation_m, 'M');
    // Age and station number are filled only for the differential qualities; otherwise a lone
    // comma keeps both fields empty. The age is truncated, so 3.9 s prints as 03.
    if (q == '2' || q == '4' || q == '5') {
        t.Printf("%02d,%04d", static_cast<int>(p.fDiffAge_s), NmeaStationNumber(p.acStationId));
    } else {
        t.Printf(",");
    }
    if (vdopOn) t.Printf(",%3.1f", vdop);
    return Finish(t);
}

int NmeaRmc(const StNmeaFix_t& fix, const char* name, const OEM4_BINARY_HEADER* timeHeader,
            const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StPositionStatus_t& p = fix.stPos;
    char talkerName[8];
    if (name == nullptr) {
        snprintf(talkerName, sizeof talkerName, "%sRMC",
                 NmeaTalker(NmeaTalker_Rmc, p.ucGalBdsMask, p.ucGpsGloMask, s.iTalker, nullptr));
        name = talkerName;
    }
    const StRmcFields_t f = BuildRmcFields(fix, timeHeader, s);
    if (!f.utc.bKnown) {
        t.Printf("$%s,,V,,,,,,,,,,N", name);
    } else if (f.cValid == '1') {
        t.Printf("$%s,%09.2lf,%c,%013.8f,%c,%014.8f,%c,%05.3f,%03.1f,%06d,%02.1f,%c,%c", name, f.utc.dTime,
                 f.cStatus, f.dLat, f.cNs, f.dLon, f.cEw, f.dKnots, f.dTrack, f.iDate, f.dVariation, f.cVarEw,
                 f.cMode);
    } else {
        t.Printf("$%s,%09.2lf,V,,,,,,,%06d,%02.1f,%c,%c", name, f.utc.dTime, f.iDate, f.dVariation, f.cVarEw,
                 f.cMode);
    }
    return Finish(t);
}

int NmeaGll(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StPositionStatus_t& p = fix.stPos;
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    double utc = -1;
    NmeaUtcDirect(fix.pstHeader, fix.uiMs, leap, &utc);
    char status = 'V';
    char mode = 'N';
    // Narrower than RmcMode: type 1 gets mode M but keeps status V, and types 51 to 56 stay at V
    // and N.
    if (p.uiPosType == 16) {
        status = 'A';
        mode = 'A';
    } else if (p.uiPosType >= 17 && p.uiPosType <= 50) {
        status = 'A';
        mode = 'D';
    } else if (p.uiPosType == 1) {
        mode = 'M';
    }
    t.Printf("$%sGLL,%012.7lf,%c,%013.7lf,%c,%09.2lf,%c,%c",
             NmeaTalker(NmeaTalker_Gll, p.ucGalBdsMask, p.ucGpsGloMask, s.iTalker, nullptr),
             NmeaDegToDdmm(p.dLat_deg), p.dLat_deg >= 0 ? 'N' : 'S', NmeaDegToDdmm(p.dLon_deg),
             p.dLon_deg >= 0 ? 'E' : 'W', utc, status, mode);
    return Finish(t);
}

int NmeaGsa(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    // GPS, GLONASS, Galileo, BDS: at most 12 NMEA numbers each.
    int lists[4][12];
    int counts[4] = {0, 0, 0, 0};
    // The count comes from the record, so it is capped at the array size before it is used as a
    // loop bound.
    const uint32_t n = fix.stDop.uiSatCount < PVT_MAX_CHANNELS ? fix.stDop.uiSatCount : PVT_MAX_CHANNELS;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t sat = fix.stDop.auiSat[i];
        int sys = -1;
        int number = 0;
        // Receiver-wide satellite indexes become per-system numbers: 38 to 61 map to 65 to 88 for
        // GLONASS, 75 to 110 to 1 to 36 for Galileo, and 161 to 223 to 1 to 63 for BDS.
        if (sat >= 1 && sat <= 37) {
            sys = 0;
            number = static_cast<int>(sat);
        } else if (sat >= 38 && sat <= 61) {
            sys = 1;
            number = static_cast<int>(sat) + 27;
        } else if (sat >= 75 && sat <= 110) {
            sys = 2;
            number = static_cast<int>(sat) - 74;
        } else if (sat >= 161 && sat <= 223) {
            sys = 3;
            number = static_cast<int>(sat) - 160;
        }
        // Indexes outside the four ranges are dropped, as is a system's thirteenth satellite and
        // beyond; this test also guards the write into lists.
        if (sys < 0 || counts[sys] >= 12) continue;
        lists[sys][counts[sys]++] = number;
    }
    int present = 0;
    for (int c : counts) present += c > 0;

    const double pdop = fix.stDop.fPdop;
    const double hdop = fix.stDop.fHdop;
    const double vdop = Vdop(fix.stDop.fPdop, fix.stDop.fHdop);
    int len = 0;
    // Builds one sentence in a local buffer, copies it behind those already in out and closes it
    // there, advancing len only on success. A negative sys asks for the empty sentence. After a
    // failure, out may still hold earlier sentences although the builder returns -1.
    auto emit = [&](const char* name, int sys) -> bool {
        char text[ZOL_NMEA_TEXT_ROOM];
        CLogText t(text, sizeof text);
        if (sys < 0) {
            t.Printf("$GPGSA,,%d,%s,,", 1, ",,,,,,,,,,,,");
        } else {
            t.Printf("$%s,%c,%c,", name, 'M', '3');
            // Always twelve slots, the unused ones empty, so the DOP values keep their field
            // positions.
            for (int k = 0; k < 12; ++k) {
                if (k < counts[sys]) t.Printf("%02d,", lists[sys][k]);
                else t.Printf(",");
            }
            t.Printf("%.1f,%.1f,%.1f", pdop, hdop, vdop);
        }
        if (!t.Ok() || len + t.Length() >= room) return false;
        memcpy(out + len, text, static_cast<size_t>(t.Length()));
        const int m = CloseNmeaSentence(out + len, t.Length(), room - len);
        if (m == 0) return false;
        len += m;
        return true;
    };
    if (present == 0) return emit("GPGSA", -1) ? len : -1;
    const bool talker = s.iTalker != NMEATALKER_GP;
    // With several systems each gets its own sentence under the shared "GNGSA", in the order GPS,
    // GLONASS, Galileo, BDS. A single system uses its own name below. The GP setting turns both
    // into "GPGSA".
    if (present >= 2) {
        for (int sys = 0; sys < 4; ++sys) {
            if (counts[sys] == 0) continue;
            if (!emit(talker ? "GNGSA" : "GPGSA", sys)) return -1;
        }
        return len;
    }
    static const char* const kSingle[4] = {"GPGSA", "GLGSA", "GAGSA", "BDGSA"};
    for (int sys = 0; sys < 4; ++sys) {
        if (counts[sys] == 0) continue;
        return emit(talker ? kSingle[sys] : "GPGSA", sys) ? len : -1;
    }
    return -1;
}

int NmeaGst(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StPositionStatus_t& p = fix.stPos;
    int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    // A header with week 0 has its time of day printed without any leap-second correction.
    if (fix.pstHeader != nullptr && fix.pstHeader->usWeek == 0) leap = 0;
    double utc = -1;
    if (!NmeaUtcDirect(fix.pstHeader, fix.uiMs, leap, &utc)) {
        t.Printf("$GPGST,,,,,,,,");
        return Finish(t);
    }
    bool none = false;
    const char* talker = NmeaTalker(NmeaTalker_Gst, p.ucGalBdsMask, p.ucGpsGloMask, s.iTalker, &none);
    // This rule never looks at Galileo, so a Galileo-only solution also ends here, with the time
    // but no error figures.
    if (none) {
        t.Printf("$GPGST,%09.2lf,,,,,,,", utc);
        return Finish(t);
    }
    t.Printf("$%sGST,%09.2lf,%.2f,%.2f,%.2f,%.4f,%.2f,%.2f,%.2f", talker, utc, fix.afEllipse[0], fix.afEllipse[1],
             fix.afEllipse[2], fix.afEllipse[3], p.fLatStd_m, p.fLonStd_m, p.fHeightStd_m);
    return Finish(t);
}

int NmeaVtg(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StRmcFields_t f = BuildRmcFields(fix, fix.pstHeader, s);
    double track = 0, magnetic = 0, knots = 0, kmh = 0;
    char mode = 'N';
    uint8_t maskA = 0, maskB = 0;
    // With source 2 the masks stay zero, so the talker lookup reports none and the sentence goes
    // out empty with mode N.
    if (fix.uiSource != 2) {
        track = f.dTrack;
        if (track >= 360.0) track -= 360.0;
        // An easterly variation is subtracted: track 2 with 5 E gives -3, which wraps to 357. The
        // track was brought below 360 first, so one correction is enough for variations under a
        // full turn.
        magnetic = f.cVarEw == 'E' ? track - f.dVariation : track + f.dVariation;
        if (magnetic < 0) magnetic += 360.0;
        else if (magnetic >= 360.0) magnetic -= 360.0;
        knots = f.dKnots;
        kmh = knots * kKmhPerKnot;
        mode = fix.uiSource == 0 ? 'D' : 'A';
        maskA = fix.stPos.ucGalBdsMask;
        maskB = fix.stPos.ucGpsGloMask;
    }
    bool none = false;
    const char* talker = NmeaTalker(NmeaTalker_VtgZda, maskA, maskB, s.iTalker, &none);
    // A solution seen only on Galileo signals also lands here, but keeps its D or A mode.
    if (none) {
        t.Printf("$GPVTG,,,,,,,,,%c", mode);
        return Finish(t);
    }
    t.Printf("$%sVTG,%.3f,%c,%.3f,%c,%.5f,%c,%.5f,%c,%c", talker, track, 'T', magnetic, 'M', knots, 'N', kmh, 'K',
             mode);
    return Finish(t);
}

int NmeaDhv(const StNmeaFix_t& fix, const OEM4_BINARY_HEADER* timeHeader, const StNmeaSettings_t& s, char* out,
            int room)
{
    CLogText t(out, room);
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    const StNmeaUtc_t u = NmeaUtcCalendar(timeHeader, fix.usWeek, fix.uiMs, leap);
    char name[8];
    // The talker comes from the ECEF block's own masks, not from those of the position block,
    // because the velocities printed here belong to that block.
    snprintf(name, sizeof name, "%sDHV",
             NmeaTalker(NmeaTalker_Rmc, fix.ucEcefGalBdsMask, fix.ucEcefGpsGloMask, s.iTalker, nullptr));
    if (!u.bKnown) {
        t.Printf("$%s,,,,,,,,,,,K", name);
    } else if (fix.uiEcefVelStatus == SOL_COMPUTED && fix.uiEcefVelType != 0) {
        const double* v = fix.adEcefVel_mps;
        // Speed is the length of the full three-axis vector, vertical motion included: components
        // 3, 4 and 0 give 5.0.
        const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        t.Printf("$%s,%09.2lf,%.1f,%.1f,%.1f,%.1f,,,,,,K", name, u.dTime, speed, v[0], v[1], v[2]);
    } else {
        t.Printf("$%s,%09.2lf,,,,,,,,,,K", name, u.dTime);
    }
    return Finish(t);
}

int NmeaZda(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const int leap = NmeaLeapSeconds(s, NmeaLeap_E, "GGA");
    const StNmeaUtc_t u = NmeaUtcCalendar(fix.pstHeader, fix.usWeek, fix.uiMs, leap);
    bool none = false;
    const char* talker =
        NmeaTalker(NmeaTalker_VtgZda, fix.stPos.ucGalBdsMask, fix.stPos.ucGpsGloMask, s.iTalker, &none);
    const bool zeroDate = u.iDay == 0 && u.iMonth == 0 && u.iYear == 0;
    // Missing satellites alone do not empty the sentence; the date must be all zero as well. A
    // known time with a real date still goes out, under GP.
    if (!u.bKnown || (none && zeroDate)) {
        t.Printf("$GPZDA,,,,,,");
        return Finish(t);
    }
    t.Printf("$%sZDA,%09.2lf,%02d,%02d,%04d,,", talker, u.dTime, u.iDay, u.iMonth, u.iYear);
    return Finish(t);
}

bool NmeaRelativeNeu(const StPositionStatus_t& p, const double st[3], double* north, double* east, double* up)
{
    *north = *east = *up = 0.0;
    // Compared as whole metres: a station at the earth's centre is none.
    const auto whole = [](double v) { return std::isfinite(v) && std::fabs(v) >= 1.0; };
    const bool stationSet = whole(st[0]) || whole(st[1]) || whole(st[2]);
    if (p.uiSolStatus != SOL_COMPUTED || !stationSet) return false;
    // The height and the undulation are added to get the height above the ellipsoid, which the
    // conversion to ECEF needs.
    const CCoord rover =
        CCoord::FromGeodetic(p.dLat_deg * kDegToRadIcd, p.dLon_deg * kDegToRadIcd, p.dHeight_m + p.fUndulation_m);
    const double dx = rover.dX - st[0];
    const double dy = rover.dY - st[1];
    const double dz = rover.dZ - st[2];
    // The axes are taken at the station, and the differences are rover minus station, so north is
    // positive when the rover lies north of it. For a station at latitude 0 and longitude 0, north
    // is dz, east is dy and up is dx.
    const StGeodeticPos_t ref = XyzToGeodetic(st[0], st[1], st[2]);
    const double sl = std::sin(ref.dLat), cl = std::cos(ref.dLat);
    const double so = std::sin(ref.dLon), co = std::cos(ref.dLon);
    *north = -sl * co * dx - sl * so * dy + cl * dz;
    *east = -so * dx + co * dy;
    *up = cl * co * dx + cl * so * dy + sl * dz;
    return true;
}

int NmeaNtr(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    CLogText t(out, room);
    const StPositionStatus_t& p = fix.stPos;
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    double utc = -1;
    const bool known = NmeaUtcDirect(fix.pstHeader, fix.uiMs, leap, &utc);
    if (!known) {
        t.Printf("$GPNTR,,,,,,,");
        return Finish(t);
    }
    const char q = NmeaQuality(p.uiSolStatus, p.uiPosType, known, false);
    if (q == '0') {
        t.Printf("$GPNTR,%09.2lf,,,,,,", utc);
        return Finish(t);
    }
    double north = 0, east = 0, up = 0;
    // The result can be ignored: a quality other than '0' already implies a computed solution, so
    // false means the station is not set, and distance and offsets then go out as zeros.
    NmeaRelativeNeu(p, s.adStationXyz_m, &north, &east, &up);
    const double dist = std::sqrt(north * north + east * east + up * up);
    t.Printf("$GPNTR,%09.2lf,%c,%.3f,%+.3f,%+.3f,%+.3f,%.4s", utc, q, dist, north, east, up, p.acStationId);
    return Finish(t);
}

// Splits horizontal speed into east (sine) and north (cosine), as the track runs clockwise from
// north: 10 m/s at 90 degrees gives 10.00 and 0.00. Neither time nor solution status is looked at.
int NmeaPgrmv(const StNmeaFix_t& fix, char* out, int room)
{
    CLogText t(out, room);
    const double track = fix.stVel.dTrack_deg * kPiIcd / 180.0;
    const double hs = fix.stVel.dHorSpeed_mps;
    t.Printf("$PGRMV,%.2f,%.2f,%.2f", hs * std::sin(track), hs * std::cos(track), fix.stVel.dVertSpeed_mps);
    return Finish(t);
}

int NmeaNavpos(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room)
{
    const StPositionStatus_t& p = fix.stPos;
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    double utc = -1;
    const bool known = NmeaUtcDirect(fix.pstHeader, fix.uiMs, leap, &utc);
    // Only the magnetic variation is taken from these fields. Their time follows the other
    // leap-second rule, so the printed time must stay with utc above.
    const StRmcFields_t f = BuildRmcFields(fix, fix.pstHeader, s);

    char mode = 'A';
    // Each letter needs both the right source and the right type, so type 17 from source 0 stays
    // at 'A', as does anything not computed.
    if (p.uiSolStatus == SOL_COMPUTED) {
        if (fix.uiSource == 1 && p.uiPosType == 17) mode = 'D';
        else if (fix.uiSource == 1 && p.uiPosType == 1) mode = 'P';
        else if (fix.uiSource == 0 && p.uiPosType >= 48 && p.uiPosType <= 50) mode = 'R';
        else if (fix.uiSource == 0 && p.uiPosType >= 32 && p.uiPosType <= 34) mode = 'F';
    }
    int gps = 0, bds = 0;
    const uint32_t n = fix.stDop.uiSatCount < PVT_MAX_CHANNELS ? fix.stDop.uiSatCount : PVT_MAX_CHANNELS;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t sat = fix.stDop.auiSat[i];
        // Same index ranges as in GSA, but without the limit of twelve, so these counts can exceed
        // the satellites listed there.
        gps += sat >= 1 && sat <= 37;
        bds += sat >= 161 && sat <= 223;
    }
    const StDms_t lat = ToDms(p.dLat_deg);
    const StDms_t lon = ToDms(p.dLon_deg);
    const double track = fix.uiSource == 2 ? 0.0 : fix.stVel.dTrack_deg;
    double magnetic = f.cVarEw == 'E' ? track - f.dVariation : track + f.dVariation;
    // Without this, source 2 would print the bare variation as a magnetic track, since the true
    // track was set to zero.
    if (fix.uiSource == 2) magnetic = 0.0;

    CLogText t(out, room);
    t.Printf("NP%03X,NAVPOS,%c,%09.2lf,%1d,%c%c,{%02d,%02d},%s,%c%02do%02d'%02.6f\",%c%03do%02d'%02.6f\","
             "%+011.4lf,%c,%+09.4f,%.2f,%.2f,%.3f,%.3f,%.4f,%+.4f,%07.3f,%c,%07.3f,%.3f,%.3f,%.2f,%03d",
             179, known ? 'V' : 'N', utc, p.uiSolStatus != SOL_COMPUTED ? 3 : 0, mode, mode, gps, bds,
             DatumName(p.uiDatumId), p.dLat_deg >= 0 ? 'N' : 'S', lat.iDeg, lat.iMin, lat.dSec,
             p.dLon_deg >= 0 ? 'E' : 'W', lon.iDeg, lon.iMin, lon.dSec, p.dHeight_m + p.fUndulation_m,
             p.uiSolStatus == SOL_COMPUTED ? 'V' : 'N', p.fUndulation_m, fix.stDop.fHdop,
             Vdop(fix.stDop.fPdop, fix.stDop.fHdop), 0.0, 0.0, fix.stVel.dHorSpeed_mps * 3.6,
             fix.stVel.dVertSpeed_mps * 3.6, track, fix.uiSource == 2 ? 'N' : 'V', magnetic, 0.0, 0.0, 100.0,
             static_cast<int>(p.fDiffAge_s));
    // Text that did not fit returns before the checksum is taken. The checksum has to be computed
    // while the text still ends at its last field, because the closing appended next is not part
    // of it.
    if (!t.Ok()) return -1;
    // The check covers everything after the leading 'N'.
    const unsigned char x = CalculateNMEACheckSum(t.Length() - 1, out + 1);
    t.Printf(",@%02X\r\n", x);
    return Finish(t);
}
