// NMEA sentence builders: exact sentences of typical solutions, the talker,
// time, leap-second and degree rules, the empty-field forms, and sentences
// that stay well-formed at the poles, on the date line, at the week
// rollover and below the geoid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/coord/Coord.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/nmea/NmeaSentences.h"
#include "common/util/zol_util.h"
#include "common/wmm/wmm.h"

namespace {

// The three arguments are written after InitBinaryLogHeader, so they win over anything it sets.
// The tests use time status 160 for known time and 20 for time that does not count as known.
OEM4_BINARY_HEADER Header(uint8_t timeStatus, uint16_t week, uint32_t ms)
{
    OEM4_BINARY_HEADER h;
    // Clears the whole struct first, so members that neither InitBinaryLogHeader nor the
    // assignments below write hold zero and not stack content.
    memset(&h, 0, sizeof h);
    InitBinaryLogHeader(&h);
    h.ucTimeStatus = timeStatus;
    h.usWeek = week;
    h.uiMs = ms;
    return h;
}

// 2024-12-18 12:00:18 GPS = 12:00:00 UTC.
const OEM4_BINARY_HEADER kFine = Header(160, 2345, 302418000);
// Same week and milliseconds as kFine, so a difference between the two outputs can come only from
// the time status.
const OEM4_BINARY_HEADER kCoarse = Header(20, 2345, 302418000);

// Both leap-second counts are 18, so the E and M rules give the same result and 302418 s of week
// prints as 12:00:00. Tests change single members of the returned copy.
StNmeaSettings_t Settings()
{
    // Value initialisation leaves the rest at zero: no VDOP field in GGA, and a station at 0,0,0,
    // which the GPNTR tests treat as no station.
    StNmeaSettings_t s{};
    s.iLeapSeconds = 18;
    s.iBBLeapSeconds = 18;
    s.iTalker = NMEATALKER_GP;
    return s;
}

// A single-point GPS solution at 35.5 N 139.25 E.
StNmeaFix_t Fix(const OEM4_BINARY_HEADER* h = &kFine)
{
    // The record keeps the header's address, not a copy, so the header passed in must outlive
    // every Build call on this record.
    StNmeaFix_t f;
    memset(&f, 0, sizeof f);
    f.pstHeader = h;
    f.usWeek = h != nullptr ? h->usWeek : 0;
    f.uiMs = h != nullptr ? h->uiMs : 0;
    f.uiSource = 1;
    StPositionStatus_t& p = f.stPos;
    p.uiSolStatus = 0;
    p.uiPosType = 16;
    p.dLat_deg = 35.5;
    p.dLon_deg = 139.25;
    // Height above the geoid. Together with the undulation below it gives the ellipsoidal height
    // 45.123 + 39.5 = 84.623, which NAVPOS prints.
    p.dHeight_m = 45.123;
    p.fUndulation_m = 39.5f;
    p.uiDatumId = 61;
    p.fLatStd_m = 1.25f;
    p.fLonStd_m = 0.75f;
    p.fHeightStd_m = 2.5f;
    p.ucTracked = 11;
    p.ucUsed = 9;
    // Mask B holds GPS only and mask A stays zero from the memset, which makes GGA and RMC choose
    // the talker GP.
    p.ucGpsGloMask = 0x01;
    // 10 m/s appears as 19.438 knots in RMC and as 36.0000 km/h in NAVPOS. The track of 90 degrees
    // puts all of it into the east component.
    f.stVel.dHorSpeed_mps = 10.0;
    f.stVel.dTrack_deg = 90.0;
    f.stVel.dVertSpeed_mps = -0.5;
    // With the HDOP below this fixes the VDOP that the sentences derive: sqrt(1.5 * 1.5 - 0.9 *
    // 0.9) = sqrt(1.44) = 1.2.
    f.stDop.fPdop = 1.5f;
    f.stDop.fHdop = 0.9f;
    f.stDop.uiSatCount = 3;
    f.stDop.auiSat[0] = 5;
    f.stDop.auiSat[1] = 12;
    f.stDop.auiSat[2] = 30;
    f.afEllipse[0] = 1.5f;
    f.afEllipse[1] = 2.25f;
    f.afEllipse[2] = 1.0f;
    f.afEllipse[3] = 45.5f;
    f.uiEcefVelStatus = 0;
    f.uiEcefVelType = 8;
    // Chosen for a whole-number length: sqrt(9 + 16 + 144) = 13, the speed expected in the DHV
    // sentence.
    f.adEcefVel_mps[0] = 3.0;
    f.adEcefVel_mps[1] = 4.0;
    f.adEcefVel_mps[2] = 12.0;
    f.ucEcefGpsGloMask = 0x01;
    return f;
}

// A record as the best-solution module leaves it without a solution.
StNmeaFix_t NoSolution(const OEM4_BINARY_HEADER* h)
{
    StNmeaFix_t f;
    memset(&f, 0, sizeof f);
    f.pstHeader = h;
    f.usWeek = h != nullptr ? h->usWeek : 0;
    f.uiMs = h != nullptr ? h->uiMs : 0;
    f.uiSource = 2;
    f.stPos.uiSolStatus = 1;
    f.stVel.uiSolStatus = 1;
    f.uiEcefVelStatus = 1;
    return f;
}

// One value per builder. A new value needs a case in Build, and a line in FieldCount if
// AllWellFormed is to accept its output.
enum EKind { kGga, kRmc, kGll, kGsa, kGst, kVtg, kDhv, kZda, kNtr, kPgrmv, kNavpos };

// Builds one output and closes it as the handlers do.
std::string Build(EKind kind, const StNmeaFix_t& f, const StNmeaSettings_t& s, const char* name = nullptr)
{
    char text[2048];
    // Starts at the builders' own failure value, so a kind without a case ends as "<no room>" and
    // the unset buffer is not read.
    int n = -1;
    switch (kind) {
    case kGga: n = NmeaGga(f, name, s, text, sizeof text); break;
    case kRmc: n = NmeaRmc(f, name, f.pstHeader, s, text, sizeof text); break;
    case kGll: n = NmeaGll(f, s, text, sizeof text); break;
    case kGsa: n = NmeaGsa(f, s, text, sizeof text); break;
    case kGst: n = NmeaGst(f, s, text, sizeof text); break;
    case kVtg: n = NmeaVtg(f, s, text, sizeof text); break;
    case kDhv: n = NmeaDhv(f, f.pstHeader, s, text, sizeof text); break;
    case kZda: n = NmeaZda(f, s, text, sizeof text); break;
    case kNtr: n = NmeaNtr(f, s, text, sizeof text); break;
    case kPgrmv: n = NmeaPgrmv(f, text, sizeof text); break;
    case kNavpos: n = NmeaNavpos(f, s, text, sizeof text); break;
    }
    if (n < 0) return "<no room>";
    // These two builders already return finished output with checksum and line end, and GSA may
    // hold several sentences. Running them through AppendNmeaSentence would close them a second
    // time.
    if (kind == kGsa || kind == kNavpos) return std::string(text, static_cast<size_t>(n));
    char out[ZOL_LOG_SEND_BUFFER];
    // AppendNmeaSentence writes behind outLen and advances it, so it must start at 0 for an empty
    // buffer.
    int outLen = 0;
    if (AppendNmeaSentence(out, &outLen, text, n) != 0) return "<append failed>";
    return std::string(out, static_cast<size_t>(outLen));
}

// Each piece keeps its CR LF because WellFormed checks for it. Empty input gives no pieces at all,
// which AllWellFormed therefore has to catch on its own.
std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < s.size()) {
        size_t e = s.find("\r\n", at);
        if (e == std::string::npos) {
            // A tail without CR LF is kept as the last piece, so an unfinished sentence fails the
            // later check and does not vanish.
            v.push_back(s.substr(at));
            break;
        }
        v.push_back(s.substr(at, e + 2 - at));
        at = e + 2;
    }
    return v;
}

// The sentence without its "*HH\r\n".
std::string Text(const std::string& line)
{
    // Searches from the end, so only the last checksum is cut. Output with several sentences has
    // to go through Lines first.
    size_t star = line.rfind('*');
    return star == std::string::npos ? line : line.substr(0, star);
}

// Element 0 is the address such as "$GPGGA", so data field n of a sentence is element n. Empty
// fields are kept: "$GPZDA,,,,,," gives seven elements, the address and six empty fields.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> v;
    std::string t = Text(line);
    size_t at = 0;
    for (;;) {
        size_t c = t.find(',', at);
        v.push_back(t.substr(at, c == std::string::npos ? std::string::npos : c - at));
        // The test comes after the push, so the piece behind the last comma is stored even when it
        // is empty.
        if (c == std::string::npos) break;
        at = c + 1;
    }
    return v;
}

// A '$' sentence: printable, one '*', two upper-case hex digits that equal
// the XOR of the characters between '$' and '*', CR LF, and the number of
// data fields its type has.
::testing::AssertionResult WellFormed(const std::string& line, int fields)
{
    // The minimum length also protects the subtractions below: size() is unsigned, and size() - 5
    // would wrap around on a very short line.
    if (line.size() < 9 || line[0] != '$') return ::testing::AssertionFailure() << "not a sentence: " << line;
    if (line.compare(line.size() - 2, 2, "\r\n") != 0) return ::testing::AssertionFailure() << "no CR LF: " << line;
    // Finds the first '*', which must sit five characters from the end, before two digits, CR and
    // LF. In a 70-character line that is index 65. A second '*' further forward fails here too.
    size_t star = line.find('*');
    if (star == std::string::npos || star != line.size() - 5)
        return ::testing::AssertionFailure() << "checksum not where it belongs: " << line;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) {
        // Through unsigned char a byte of 0x80 or more stays positive and is caught by the upper
        // limit instead of turning negative.
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c > 0x7e) return ::testing::AssertionFailure() << "unprintable byte in " << line;
        x ^= c;
    }
    // Two digits and the terminator are enough, because the XOR of characters up to 0x7e cannot
    // exceed 0x7f.
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", x);
    if (line.compare(star + 1, 2, hex) != 0)
        return ::testing::AssertionFailure() << "checksum " << line.substr(star + 1, 2) << " != " << hex;
    // printf writes these words in lower case, while the sentences' own letters are upper case, so
    // a match means a bad number was formatted.
    if (line.find("nan") != std::string::npos || line.find("inf") != std::string::npos)
        return ::testing::AssertionFailure() << "not a number printed: " << line;
    // Fields drops the checksum through Text, and the address is not a data field, hence the
    // subtraction.
    const int n = static_cast<int>(Fields(line).size()) - 1;
    if (n != fields) return ::testing::AssertionFailure() << n << " fields, not " << fields << ": " << line;
    return ::testing::AssertionSuccess();
}

// Data fields per sentence type (GGA without the VDOP field).
int FieldCount(const std::string& line)
{
    // Skips '$' and the two talker letters, so "$GPGGA" and "$GNGGA" share one entry.
    std::string type = line.substr(3, 3);
    if (line.compare(1, 5, "GPNTR") == 0) return 7;
    // PGRMV has no two-letter talker in front of a three-letter type, so its whole address is
    // compared.
    if (line.compare(1, 5, "PGRMV") == 0) return 3;
    if (type == "GGA") return 14;
    if (type == "RMC") return 12;
    if (type == "GLL") return 7;
    if (type == "GSA") return 17;
    if (type == "GST") return 8;
    if (type == "VTG") return 9;
    if (type == "DHV") return 11;
    if (type == "ZDA") return 6;
    // No sentence can have -1 fields, so an unknown type fails WellFormed.
    return -1;
}

::testing::AssertionResult AllWellFormed(const std::string& output)
{
    // Without this check the loop would run zero times and empty output would count as a success.
    if (output.empty()) return ::testing::AssertionFailure() << "no output";
    for (const std::string& l : Lines(output)) {
        auto r = WellFormed(l, FieldCount(l));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// ---- shared rules -------------------------------------------------------------

TEST(NmeaChecksum, PublicExampleSentence)
{
    // The textbook GGA example and its checksum.
    const char* s = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    char out[ZOL_LOG_SEND_BUFFER];
    int outLen = 0;
    // An assertion that ends the test, since the next line reads the buffer this call fills.
    ASSERT_EQ(AppendNmeaSentence(out, &outLen, s, static_cast<int>(strlen(s))), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), std::string(s) + "*47\r\n");
}

TEST(NmeaLeapSeconds, RulesEAndM)
{
    // In these rows rule E follows the baseband count, even when it is 0. Rule M gives the larger
    // of the two counts but not less than 18: 17 and 19 give 19, while 0 and 17 give 18.
    struct Case {
        int rule, receiver, baseband, expected;
    } cases[] = {
        {NmeaLeap_E, 18, 18, 18}, {NmeaLeap_E, 17, 18, 18}, {NmeaLeap_E, 18, 19, 19}, {NmeaLeap_E, 18, 0, 0},
        {NmeaLeap_M, 18, 0, 18},  {NmeaLeap_M, 19, 18, 19}, {NmeaLeap_M, 17, 19, 19}, {NmeaLeap_M, 0, 17, 18},
        {NmeaLeap_M, 0, 0, 18},
    };
    for (const Case& c : cases) {
        StNmeaSettings_t s = Settings();
        s.iLeapSeconds = c.receiver;
        s.iBBLeapSeconds = c.baseband;
        EXPECT_EQ(NmeaLeapSeconds(s, c.rule, "GGA"), c.expected)
            << "rule " << c.rule << " receiver " << c.receiver << " baseband " << c.baseband;
    }
}

TEST(NmeaTime, DirectAndCalendarForms)
{
    // Week 2345 starts on Sunday 15 December 2024. 5000 ms is 5 s, less 18 s gives -13 s, so
    // 23:59:47 on the 14th. 604799 s is the last second of Saturday, less 18 s gives 23:59:41 on
    // the 21st.
    struct Case {
        uint16_t week;
        uint32_t ms;
        int leap;
        const char* time; // "%09.2lf"
        int y, m, d;
    } cases[] = {
        {2345, 302418000, 18, "120000.00", 2024, 12, 18},
        {2345, 18000, 18, "000000.00", 2024, 12, 15},   // midnight UTC
        {2345, 5000, 18, "235947.00", 2024, 12, 14},    // before the week's start in UTC: previous week
        {2345, 86417995, 18, "235959.99", 2024, 12, 15}, // hundredths kept (rounded when printed)
        {2345, 604799000, 18, "235941.00", 2024, 12, 21},
    };
    for (const Case& c : cases) {
        OEM4_BINARY_HEADER h = Header(160, c.week, c.ms);
        double v = 0;
        ASSERT_TRUE(NmeaUtcDirect(&h, c.ms, c.leap, &v));
        char buf[32];
        // The time is one number in the form hhmmss.ss. Zero padding to nine characters keeps the
        // leading zeros, so midnight prints as 000000.00 and not 0.00.
        snprintf(buf, sizeof buf, "%09.2lf", v);
        EXPECT_STREQ(buf, c.time) << c.week << "/" << c.ms;
        // Must agree with the direct form on the time of day, and also yields the date, which is
        // why it takes the week as well.
        StNmeaUtc_t u = NmeaUtcCalendar(&h, c.week, c.ms, c.leap);
        ASSERT_TRUE(u.bKnown);
        snprintf(buf, sizeof buf, "%09.2lf", u.dTime);
        EXPECT_STREQ(buf, c.time) << c.week << "/" << c.ms;
        EXPECT_EQ(u.iYear, c.y);
        EXPECT_EQ(u.iMonth, c.m);
        EXPECT_EQ(u.iDay, c.d);
    }
    // Only fine time counts as known.
    double v = 0;
    EXPECT_FALSE(NmeaUtcDirect(&kCoarse, 1000, 18, &v));
    // The variable starts at 0, so -1.0 shows that the function writes its "unknown" value even
    // when it returns false.
    EXPECT_EQ(v, -1.0);
    EXPECT_FALSE(NmeaUtcDirect(nullptr, 1000, 18, &v));
    EXPECT_FALSE(NmeaUtcCalendar(nullptr, 2345, 1000, 18).bKnown);
}

TEST(NmeaDegrees, DdmmOfTheAbsoluteValue)
{
    // Whole degrees times 100 plus minutes: 33.5 gives 33 * 100 + 30 = 3330. The sign is dropped
    // because the sentences carry it in N/S or E/W. 12.9999999999 has 59.999999994 minutes, which
    // must print as 59.99999999 and not as 60.
    struct Case {
        double deg;
        const char* lat; // "%013.8f"
    } cases[] = {
        {-33.5, "3330.00000000"}, {35.5, "3530.00000000"}, {0.0, "0000.00000000"},
        {90.0, "9000.00000000"},  {-0.25, "0015.00000000"}, {12.9999999999, "1259.99999999"},
    };
    for (const Case& c : cases) {
        char buf[32];
        snprintf(buf, sizeof buf, "%013.8f", NmeaDegToDdmm(c.deg));
        EXPECT_STREQ(buf, c.lat) << c.deg;
    }
}

TEST(NmeaTalker, TableOfTheSentences)
{
    // a is the Galileo/BDS mask and b the GPS/GLONASS mask. More than one system gives GN where
    // the talker is automatic. The rules differ: 0x18 in mask A is BD for GGA but counts as no
    // system for RMC. For a single system GST follows the masks with setting 1 and VTG/ZDA with
    // setting 2; the other settings listed give GP.
    struct Case {
        int rule;
        uint8_t a, b;
        int setting;
        const char* talker;
        bool none;
    } cases[] = {
        {NmeaTalker_Gga, 0x00, 0x01, 0, "GP", false}, {NmeaTalker_Gga, 0x01, 0x01, 0, "GN", false},
        {NmeaTalker_Gga, 0x18, 0x00, 0, "BD", false}, {NmeaTalker_Gga, 0x00, 0x00, 0, "GN", true},
        {NmeaTalker_Gga, 0x00, 0x30, 0, "GL", false}, {NmeaTalker_Gga, 0x04, 0x00, 0, "GA", false},
        {NmeaTalker_Gga, 0x00, 0x08, 0, "BD", false}, {NmeaTalker_Rmc, 0x18, 0x00, 0, "GN", true},
        {NmeaTalker_Rmc, 0x01, 0x01, 0, "GN", false}, {NmeaTalker_Rmc, 0x00, 0x40, 0, "BD", false},
        {NmeaTalker_Gll, 0x00, 0x00, 0, "GP", true},  {NmeaTalker_Gll, 0x00, 0x04, 0, "GP", true},
        {NmeaTalker_Gll, 0x01, 0x02, 0, "GN", false}, {NmeaTalker_Gll, 0x00, 0x80, 0, "BD", false},
        {NmeaTalker_Gst, 0x00, 0x10, 2, "GP", false}, {NmeaTalker_Gst, 0x00, 0x10, 1, "GL", false},
        {NmeaTalker_Gst, 0x00, 0x11, 1, "GN", false}, {NmeaTalker_Gst, 0x00, 0x11, 2, "GP", false},
        {NmeaTalker_Gst, 0x07, 0x00, 1, "GP", true},  {NmeaTalker_VtgZda, 0x00, 0x10, 2, "GL", false},
        {NmeaTalker_VtgZda, 0x00, 0x10, 0, "GP", false}, {NmeaTalker_VtgZda, 0x00, 0x41, 2, "GN", false},
        {NmeaTalker_VtgZda, 0x00, 0x41, 0, "GP", false}, {NmeaTalker_VtgZda, 0x07, 0x00, 1, "GP", true},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected value, so the check below fails if NmeaTalker
        // leaves the flag unwritten.
        bool none = !c.none;
        EXPECT_STREQ(NmeaTalker(c.rule, c.a, c.b, c.setting, &none), c.talker)
            << "rule " << c.rule << " A " << int(c.a) << " B " << int(c.b) << " setting " << c.setting;
        EXPECT_EQ(none, c.none) << "rule " << c.rule;
    }
}

TEST(NmeaQuality, GgaAndNtrIndicators)
{
    // Where the two indicators part: types 54, 55 and 56 are 2, 5 and 4 for GGA but 1 for GPNTR.
    // Status 8 still counts as a solution for GGA only, and missing time clears the GGA value
    // only.
    struct Case {
        uint32_t status, type;
        bool time;
        char gga, ntr;
    } cases[] = {
        {0, 16, true, '1', '1'},  {0, 17, true, '2', '2'},  {0, 18, true, '2', '2'},  {0, 54, true, '2', '1'},
        {0, 48, true, '4', '4'},  {0, 50, true, '4', '4'},  {0, 56, true, '4', '1'},  {0, 32, true, '5', '5'},
        {0, 34, true, '5', '5'},  {0, 49, true, '5', '5'},  {0, 55, true, '5', '1'},  {0, 1, true, '7', '7'},
        {8, 16, true, '1', '0'},  {1, 16, true, '0', '0'},  {0, 16, false, '0', '1'}, {19, 1, true, '0', '0'},
    };
    for (const Case& c : cases) {
        // The last argument selects the indicator: true for GGA, false for GPNTR.
        EXPECT_EQ(NmeaQuality(c.status, c.type, c.time, true), c.gga) << c.status << "/" << c.type;
        EXPECT_EQ(NmeaQuality(c.status, c.type, c.time, false), c.ntr) << c.status << "/" << c.type;
    }
}

// ---- exact sentences ------------------------------------------------------------

TEST(NmeaSentence, GgaForms)
{
    StNmeaSettings_t s = Settings();
    StNmeaFix_t f = Fix();
    EXPECT_EQ(Text(Build(kGga, f, s)),
              "$GPGGA,120000.00,3530.00000000,N,13915.00000000,E,1,09,0.9,45.1230,M,39.5000,M,,");
    // The VDOP goes behind the station number as a 15th field. Age and station stay empty here,
    // which leaves three commas before 1.2.
    s.iGgaVdop = 1;
    EXPECT_EQ(Text(Build(kGga, f, s)),
              "$GPGGA,120000.00,3530.00000000,N,13915.00000000,E,1,09,0.9,45.1230,M,39.5000,M,,,1.2");

    // Differential: age (whole seconds) and station number.
    s.iGgaVdop = 0;
    f.stPos.uiPosType = 17;
    // Cut and not rounded: 7.9 prints as 07, padded to two digits.
    f.stPos.fDiffAge_s = 7.9f;
    memcpy(f.stPos.acStationId, "0012", 4);
    EXPECT_EQ(Text(Build(kGga, f, s)),
              "$GPGGA,120000.00,3530.00000000,N,13915.00000000,E,2,09,0.9,45.1230,M,39.5000,M,07,0012");
    s.iGgaVdop = 1;
    EXPECT_EQ(Text(Build(kGga, f, s)),
              "$GPGGA,120000.00,3530.00000000,N,13915.00000000,E,2,09,0.9,45.1230,M,39.5000,M,07,0012,1.2");

    // No solution with time: time, '0', satellites and HDOP only.
    f.stPos.uiSolStatus = 1;
    s.iGgaVdop = 0;
    EXPECT_EQ(Text(Build(kGga, f, s)), "$GPGGA,120000.00,,,,,0,09,0.9,,,,,,");
    s.iGgaVdop = 1;
    EXPECT_EQ(Text(Build(kGga, f, s)), "$GPGGA,120000.00,,,,,0,09,0.9,,,,,,,1.2");

    // No time at all.
    StNmeaFix_t n = NoSolution(&kCoarse);
    s.iGgaVdop = 0;
    EXPECT_EQ(Text(Build(kGga, n, s)), "$GNGGA,,,,,,0,,,,,,,,");
    s.iGgaVdop = 1;
    EXPECT_EQ(Text(Build(kGga, n, s)), "$GNGGA,,,,,,0,,,,,,,,,");
    // A given name replaces the address the builder would choose, which for empty masks is GNGGA.
    EXPECT_EQ(Text(Build(kGga, n, s, "GPGGA")), "$GPGGA,,,,,,0,,,,,,,,,");
}

TEST(NmeaSentence, GgaStationNumberReadsFourCharactersOnly)
{
    StNmeaFix_t f = Fix();
    f.stPos.uiPosType = 50;
    memcpy(f.stPos.acStationId, "0012", 4);
    // Digits directly behind the identifier must not join the number.
    const char digits[4] = {'3', '4', '5', '6'};
    // Overwrites the age with ASCII digits. A reader that ran past the four characters, which have
    // no terminator, would see 00123456 instead of 0012.
    memcpy(&f.stPos.fDiffAge_s, digits, 4);
    std::vector<std::string> v = Fields(Build(kGga, f, Settings(), "GNGGA"));
    ASSERT_EQ(v.size(), 15u);
    EXPECT_EQ(v[6], "4");
    EXPECT_EQ(v[14], "0012");

    // Reading stops at the first character that is not a digit, and the number is padded to four
    // places: "999X" gives 0999, "ABCD" gives 0000, and a NUL ends "12" early.
    struct Case {
        const char id[4];
        const char* printed;
    } cases[] = {{{'1', '2', '\0', '\0'}, "0012"}, {{'A', 'B', 'C', 'D'}, "0000"}, {{'9', '9', '9', 'X'}, "0999"},
                 {{'1', '0', '2', '3'}, "1023"}};
    for (const Case& c : cases) {
        memcpy(f.stPos.acStationId, c.id, 4);
        EXPECT_EQ(Fields(Build(kGga, f, Settings()))[14], c.printed);
    }
}

TEST(NmeaSentence, RmcForms)
{
    StNmeaSettings_t s = Settings();
    StNmeaFix_t f = Fix();
    std::vector<std::string> v = Fields(Build(kRmc, f, s));
    ASSERT_EQ(v.size(), 13u);
    EXPECT_EQ(v[0], "$GPRMC");
    EXPECT_EQ(v[1], "120000.00");
    EXPECT_EQ(v[2], "A");
    EXPECT_EQ(v[3], "3530.00000000");
    EXPECT_EQ(v[4], "N");
    EXPECT_EQ(v[5], "13915.00000000");
    EXPECT_EQ(v[6], "E");
    EXPECT_EQ(v[7], "19.438"); // 10 m/s in knots
    EXPECT_EQ(v[8], "90.0");
    EXPECT_EQ(v[9], "181224");
    // The model takes the height in kilometres, so 45.123 m becomes 0.045123, and the date is the
    // UTC date of the sentence.
    const double wmm = GetWMM(35.5, 139.25, 0.045123, 2024, 12, 18);
    // The field has one decimal, so it may be 0.05 off; the extra 0.001 absorbs floating-point
    // error. Only the size is printed, and the letter in the next field carries the sign.
    EXPECT_NEAR(std::stod(v[10]), std::fabs(wmm), 0.051);
    EXPECT_EQ(v[11], wmm >= 0 ? "E" : "W");
    EXPECT_EQ(v[12], "A");

    // Not computed, with time: time, date, variation 0.0 E for status 1.
    f.stPos.uiSolStatus = 1;
    // The mode stays A because it comes from the position type, still 16, and not from the
    // solution status.
    EXPECT_EQ(Text(Build(kRmc, f, s)), "$GPRMC,120000.00,V,,,,,,,181224,0.0,E,A");
    // No time.
    EXPECT_EQ(Text(Build(kRmc, NoSolution(&kCoarse), s)), "$GNRMC,,V,,,,,,,,,,N");

    // Mode indicator by position type.
    struct Case {
        uint32_t type;
        char mode;
    } cases[] = {{0, 'N'}, {1, 'M'}, {2, 'M'}, {16, 'A'}, {17, 'D'}, {50, 'D'}, {51, 'E'}, {56, 'E'}, {8, 'A'}};
    // Has to return to computed, or every row below would show V. Type 0 shows V even with this
    // status.
    f.stPos.uiSolStatus = 0;
    for (const Case& c : cases) {
        f.stPos.uiPosType = c.type;
        std::vector<std::string> w = Fields(Build(kRmc, f, s));
        EXPECT_EQ(w[12], std::string(1, c.mode)) << c.type;
        EXPECT_EQ(w[2], c.type == 0 ? "V" : "A") << c.type;
    }
}

TEST(NmeaSentence, GllGstVtgDhvZdaNtrPgrmv)
{
    StNmeaSettings_t s = Settings();
    StNmeaFix_t f = Fix();
    EXPECT_EQ(Text(Build(kGll, f, s)), "$GPGLL,3530.0000000,N,13915.0000000,E,120000.00,A,A");
    EXPECT_EQ(Text(Build(kGst, f, s)), "$GPGST,120000.00,1.50,2.25,1.00,45.5000,1.25,0.75,2.50");
    EXPECT_EQ(Text(Build(kDhv, f, s)), "$GPDHV,120000.00,13.0,3.0,4.0,12.0,,,,,,K");
    EXPECT_EQ(Text(Build(kZda, f, s)), "$GPZDA,120000.00,18,12,2024,,");
    // A copy, because the VTG checks below need f with its track of 90. With 30 degrees the
    // components differ: east 10 * sin 30 = 5.00, north 10 * cos 30 = 8.66.
    StNmeaFix_t g = Fix();
    g.stVel.dTrack_deg = 30.0;
    EXPECT_EQ(Text(Build(kPgrmv, g, s)), "$PGRMV,5.00,8.66,-0.50");

    // VTG: true track 90, magnetic track from the variation, knots, km/h.
    std::vector<std::string> v = Fields(Build(kVtg, f, s));
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], "$GPVTG");
    EXPECT_EQ(v[1], "90.000");
    EXPECT_EQ(v[2], "T");
    const double wmm = GetWMM(35.5, 139.25, 0.045123, 2024, 12, 18);
    // Magnetic track is true track minus variation, east counted positive. The tolerance covers
    // the rounding to three decimals.
    EXPECT_NEAR(std::stod(v[3]), 90.0 - wmm, 0.002);
    EXPECT_EQ(v[5], "19.43845");
    // Fits the knots field above: 19.43845 * 1.852 = 36.0000094, which rounds to 36.00001.
    EXPECT_EQ(v[7], "36.00001");
    EXPECT_EQ(v[9], "A");
    // Source 0 turns the VTG mode to D although the position type is still 16. It stays 0 for the
    // checks below.
    f.uiSource = 0;
    EXPECT_EQ(Fields(Build(kVtg, f, s))[9], "D");

    // Track of 360 or more is brought below 360.
    f.stVel.dTrack_deg = 365.0;
    EXPECT_EQ(Fields(Build(kVtg, f, s))[1], "5.000");

    // GPNTR without a station: zero distance.
    EXPECT_EQ(Text(Build(kNtr, f, s)), "$GPNTR,120000.00,1,0.000,+0.000,+0.000,+0.000,");
    // At midnight UTC.
    const OEM4_BINARY_HEADER midnight = Header(160, 2345, 18000);
    EXPECT_EQ(Text(Build(kNtr, Fix(&midnight), s)), "$GPNTR,000000.00,1,0.000,+0.000,+0.000,+0.000,");
}

TEST(NmeaSentence, NtrDistanceToTheStation)
{
    // Station on the equator at the prime meridian; rover 10 m above it and
    // the same 10 m above, 30 m north (ECEF z) of it.
    StNmeaSettings_t s = Settings();
    // Semi-major axis of the WGS84 ellipsoid. With the station at (a, 0, 0), ECEF x points up, y
    // east and z north, so the offsets can be read off directly. GPNTR prints distance, north,
    // east, up.
    const double a = 6378137.0;
    s.adStationXyz_m[0] = a;
    struct Case {
        double x, y, z;
        const char* expected;
    } cases[] = {
        {a + 10.0, 0.0, 0.0, "10.000,+0.000,+0.000,+10.000"},
        {a, 0.0, 30.0, "30.000,+30.000,+0.000,+0.000"},
        {a, -40.0, 0.0, "40.000,+0.000,-40.000,+0.000"},
    };
    for (const Case& c : cases) {
        StNmeaFix_t f = Fix();
        f.stPos.uiPosType = 50;
        memcpy(f.stPos.acStationId, "0007", 4);
        StGeodeticPos_t g = XyzToGeodetic(c.x, c.y, c.z);
        // XyzToGeodetic returns radians, while the record holds degrees.
        f.stPos.dLat_deg = g.dLat / 0.017453292519943334;
        f.stPos.dLon_deg = g.dLon / 0.017453292519943334;
        f.stPos.fUndulation_m = 20.0f;
        // The builder has to add the undulation back to reach the ellipsoidal height. If it did
        // not, the rover would sit 20 m too low and the up value would show it.
        f.stPos.dHeight_m = g.dHeight - 20.0; // above the geoid
        EXPECT_EQ(Text(Build(kNtr, f, s)), std::string("$GPNTR,120000.00,4,") + c.expected + ",0007");
    }
}

TEST(NmeaSentence, GsaListsPerSystem)
{
    StNmeaSettings_t s = Settings();
    StNmeaFix_t f = Fix();
    EXPECT_EQ(Text(Build(kGsa, f, s)), "$GPGSA,M,3,05,12,30,,,,,,,,,,1.5,0.9,1.2");

    // Four systems: one sentence each, GPS, GLONASS, Galileo, BDS.
    const uint32_t sats[] = {161, 75, 38, 3, 223, 110, 61};
    f.stDop.uiSatCount = 7;
    for (int i = 0; i < 7; ++i) f.stDop.auiSat[i] = sats[i];
    s.iTalker = NMEATALKER_AUTO;
    std::vector<std::string> l = Lines(Build(kGsa, f, s));
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(Text(l[0]), "$GNGSA,M,3,03,,,,,,,,,,,,1.5,0.9,1.2");
    EXPECT_EQ(Text(l[1]), "$GNGSA,M,3,65,88,,,,,,,,,,,1.5,0.9,1.2");
    EXPECT_EQ(Text(l[2]), "$GNGSA,M,3,01,36,,,,,,,,,,,1.5,0.9,1.2");
    EXPECT_EQ(Text(l[3]), "$GNGSA,M,3,01,63,,,,,,,,,,,1.5,0.9,1.2");
    for (const std::string& x : l) EXPECT_TRUE(WellFormed(x, 17));
    s.iTalker = NMEATALKER_GP;
    for (const std::string& x : Lines(Build(kGsa, f, s))) EXPECT_EQ(x.substr(0, 6), "$GPGSA");

    // One system other than GPS: its own talker only when the setting selects.
    f.stDop.uiSatCount = 1;
    // A GLONASS satellite, printed as 40 + 27 = 67. The same list is built under two talker
    // settings, so only the address may change.
    f.stDop.auiSat[0] = 40;
    EXPECT_EQ(Build(kGsa, f, s).substr(0, 14), "$GPGSA,M,3,67,");
    s.iTalker = NMEATALKER_GB;
    EXPECT_EQ(Build(kGsa, f, s).substr(0, 14), "$GLGSA,M,3,67,");

    // A 13th GPS satellite is not listed.
    f.stDop.uiSatCount = 13;
    for (int i = 0; i < 13; ++i) f.stDop.auiSat[i] = static_cast<uint32_t>(i + 1);
    std::vector<std::string> g = Fields(Build(kGsa, f, s));
    ASSERT_EQ(g.size(), 18u);
    EXPECT_EQ(g[14], "12");
    EXPECT_EQ(Build(kGsa, f, s).find(",13,"), std::string::npos);

    // No satellite.
    f.stDop.uiSatCount = 0;
    // All DOP values are empty too, though the record still holds them, and the talker is GP even
    // with the setting GB.
    EXPECT_EQ(Text(Build(kGsa, f, s)), "$GPGSA,,1,,,,,,,,,,,,,,,");
}

TEST(NmeaSentence, NavposFields)
{
    StNmeaSettings_t s = Settings();
    StNmeaFix_t f = Fix();
    f.stPos.dLat_deg = -33.5125;   // 33 deg 30' 45"
    f.stPos.dLon_deg = -70.25;     // 70 deg 15' 0"
    f.stPos.fDiffAge_s = 3.7f;
    // Leaves two GPS satellites and one BDS satellite, which fields 6 and 7 show as "{02" and
    // "01}".
    f.stDop.auiSat[2] = 170;       // one BDS satellite
    std::string out = Build(kNavpos, f, s);
    ASSERT_GE(out.size(), 9u);
    EXPECT_EQ(out.compare(0, 5, "NP0B3"), 0) << out;
    EXPECT_EQ(out.compare(out.size() - 2, 2, "\r\n"), 0);
    // NAVPOS marks its checksum with ",@" where the '$' sentences use '*', so WellFormed cannot be
    // used and the XOR is worked out here.
    size_t at = out.rfind(",@");
    ASSERT_NE(at, std::string::npos);
    unsigned x = 0;
    // Starts at 1, so the first character is left out, and stops before the comma of ",@".
    for (size_t i = 1; i < at; ++i) x ^= static_cast<unsigned char>(out[i]);
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", x);
    EXPECT_EQ(out.substr(at + 2, 2), hex);

    std::vector<std::string> v = Fields(out.substr(0, at));
    ASSERT_EQ(v.size(), 27u) << out;
    EXPECT_EQ(v[1], "NAVPOS");
    EXPECT_EQ(v[2], "V");
    EXPECT_EQ(v[3], "120000.00");
    EXPECT_EQ(v[4], "0");
    EXPECT_EQ(v[5], "AA");
    EXPECT_EQ(v[6], "{02");
    EXPECT_EQ(v[7], "01}");
    EXPECT_EQ(v[8], "WGS84");
    EXPECT_EQ(v[9], "S33o30'45.000000\"");
    EXPECT_EQ(v[10], "W070o15'0.000000\"");
    // Ellipsoidal height, 45.123 + 39.5 = 84.623, unlike GGA, which prints the height above the
    // geoid.
    EXPECT_EQ(v[11], "+00084.6230");
    EXPECT_EQ(v[12], "V");
    EXPECT_EQ(v[13], "+039.5000");
    EXPECT_EQ(v[14], "0.90");
    EXPECT_EQ(v[15], "1.20");
    EXPECT_EQ(v[18], "36.0000");
    // Vertical speed in km/h: -0.5 * 3.6 = -1.8.
    EXPECT_EQ(v[19], "-1.8000");
    EXPECT_EQ(v[20], "090.000");
    EXPECT_EQ(v[21], "V");
    EXPECT_EQ(v[24], "0.000");
    EXPECT_EQ(v[25], "100.00");
    // The age of 3.7 s is cut to whole seconds and padded to three digits.
    EXPECT_EQ(v[26], "003");

    // Mode letters by source and type.
    struct Case {
        uint32_t source, status, type;
        const char* mode;
    } cases[] = {{1, 0, 17, "DD"}, {1, 0, 1, "PP"}, {0, 0, 50, "RR"}, {0, 0, 32, "FF"},
                 {0, 1, 50, "AA"}, {1, 0, 16, "AA"}, {2, 1, 0, "AA"}};
    for (const Case& c : cases) {
        f.uiSource = c.source;
        f.stPos.uiSolStatus = c.status;
        f.stPos.uiPosType = c.type;
        EXPECT_EQ(Fields(Build(kNavpos, f, s))[5], c.mode) << c.source << "/" << c.type;
    }
}

// ---- no solution, edges -------------------------------------------------------

TEST(NmeaEdges, NoSolutionGivesTheEmptyForms)
{
    StNmeaSettings_t s = Settings();
    // Each header shows what survives without a solution: kFine keeps time and date where the
    // sentence has them, kCoarse empties them as well. GLL differs, printing zero coordinates with
    // status V instead of empty fields.
    struct Case {
        EKind kind;
        const OEM4_BINARY_HEADER* header;
        const char* text;
    } cases[] = {
        {kGga, &kCoarse, "$GNGGA,,,,,,0,,,,,,,,"},
        {kGga, &kFine, "$GNGGA,120000.00,,,,,0,00,0.0,,,,,,"},
        {kRmc, &kCoarse, "$GNRMC,,V,,,,,,,,,,N"},
        {kRmc, &kFine, "$GNRMC,120000.00,V,,,,,,,181224,0.0,E,N"},
        {kGst, &kCoarse, "$GPGST,,,,,,,,"},
        {kGst, &kFine, "$GPGST,120000.00,,,,,,,"},
        {kVtg, &kFine, "$GPVTG,,,,,,,,,N"},
        {kDhv, &kCoarse, "$GNDHV,,,,,,,,,,,K"},
        {kDhv, &kFine, "$GNDHV,120000.00,,,,,,,,,,K"},
        {kZda, &kCoarse, "$GPZDA,,,,,,"},
        {kZda, &kFine, "$GPZDA,120000.00,18,12,2024,,"},
        {kNtr, &kCoarse, "$GPNTR,,,,,,,"},
        {kNtr, &kFine, "$GPNTR,120000.00,,,,,,"},
        {kGsa, &kFine, "$GPGSA,,1,,,,,,,,,,,,,,,"},
        {kGll, &kFine, "$GPGLL,0000.0000000,N,00000.0000000,E,120000.00,V,N"},
    };
    for (const Case& c : cases) {
        std::string out = Build(c.kind, NoSolution(c.header), s);
        EXPECT_EQ(Text(out), c.text);
        // Needed beside the text comparison, because Text cuts off the checksum and line end
        // before comparing.
        EXPECT_TRUE(AllWellFormed(out));
    }
}

TEST(NmeaEdges, PolesDateLineRolloverAndBelowTheGeoid)
{
    struct Place {
        double lat, lon, height, undulation;
    } places[] = {
        {90.0, 0.0, 2800.0, 15.7f}, {-90.0, 0.0, 2800.0, -29.8f}, {0.0, 180.0, 5.0, 20.0f},
        {0.0, -180.0, 5.0, 20.0f},  {-89.999999, 179.999999, 0.0, 0.0f}, {31.5, 35.4, -430.5, 18.3f},
        {10.0, 10.0, -35.2, -60.0f},
    };
    // Times: mid-week, the first seconds of a week (UTC still in the
    // previous one), and week 0.
    OEM4_BINARY_HEADER headers[] = {kFine, Header(160, 2345, 2000), Header(160, 1, 0)};
    for (const OEM4_BINARY_HEADER& h : headers) {
        for (const Place& p : places) {
            StNmeaFix_t f = Fix(&h);
            f.stPos.dLat_deg = p.lat;
            f.stPos.dLon_deg = p.lon;
            f.stPos.dHeight_m = p.height;
            f.stPos.fUndulation_m = static_cast<float>(p.undulation);
            StNmeaSettings_t s = Settings();
            // Puts the station on the polar axis with x and y zero, where its longitude is
            // undefined; GPNTR must still print numbers.
            s.adStationXyz_m[2] = 6356752.3;
            s.iTalker = NMEATALKER_AUTO;
            // All kinds except NAVPOS, which has neither '$' nor '*' and is searched for "nan"
            // separately below.
            for (EKind k : {kGga, kRmc, kGll, kGsa, kGst, kVtg, kDhv, kZda, kNtr, kPgrmv}) {
                EXPECT_TRUE(AllWellFormed(Build(k, f, s))) << p.lat << "," << p.lon << " week " << h.usWeek;
            }
            std::string np = Build(kNavpos, f, s);
            EXPECT_EQ(np.find("nan"), std::string::npos) << np;
        }
    }
    // The first seconds of week 2345 are Saturday 14 December 2024 in UTC.
    StNmeaFix_t f = Fix(&headers[1]);
    EXPECT_EQ(Text(Build(kZda, f, Settings())), "$GPZDA,235944.00,14,12,2024,,");
    EXPECT_EQ(Fields(Build(kRmc, f, Settings()))[9], "141224");
    EXPECT_EQ(Fields(Build(kGga, f, Settings()))[1], "235944.00");

    // Heights below the geoid keep their sign.
    f = Fix();
    f.stPos.dHeight_m = -35.25;
    f.stPos.fUndulation_m = -60.0f;
    std::vector<std::string> v = Fields(Build(kGga, f, Settings()));
    EXPECT_EQ(v[9], "-35.2500");
    EXPECT_EQ(v[11], "-60.0000");
    v = Fields(Build(kNavpos, f, Settings()));
    // Both parts are negative and add up: -35.25 + -60 = -95.25. The sign stands before the zero
    // padding.
    EXPECT_EQ(v[11], "-00095.2500");
    EXPECT_EQ(v[13], "-060.0000");
}

TEST(NmeaEdges, TalkerOfEachSentence)
{
    // GPS and Galileo together, GPS alone, BDS only in mask A bits 3-4, and
    // GLONASS alone with the talker setting GB.
    struct Case {
        // Checks through whole sentences that each builder applies its own talker rule. The same
        // GLONASS mask with setting 2 gives GL for VTG and ZDA but GP for GST, which needs setting
        // 1.
        uint8_t a, b;
        int setting;
        EKind kind;
        const char* name;
    } cases[] = {
        {0x01, 0x01, 0, kGga, "$GNGGA"}, {0x01, 0x01, 0, kRmc, "$GNRMC"}, {0x00, 0x01, 0, kGga, "$GPGGA"},
        {0x00, 0x01, 0, kRmc, "$GPRMC"}, {0x18, 0x00, 0, kGga, "$BDGGA"}, {0x18, 0x00, 0, kRmc, "$GNRMC"},
        {0x00, 0x10, 2, kVtg, "$GLVTG"}, {0x00, 0x10, 2, kZda, "$GLZDA"}, {0x00, 0x10, 2, kGst, "$GPGST"},
        {0x00, 0x10, 1, kGst, "$GLGST"}, {0x01, 0x01, 0, kGll, "$GNGLL"}, {0x00, 0x10, 0, kGll, "$GLGLL"},
    };
    for (const Case& c : cases) {
        StNmeaFix_t f = Fix();
        f.stPos.ucGalBdsMask = c.a;
        f.stPos.ucGpsGloMask = c.b;
        StNmeaSettings_t s = Settings();
        s.iTalker = c.setting;
        EXPECT_EQ(Fields(Build(c.kind, f, s))[0], c.name) << int(c.a) << "/" << int(c.b);
    }
}

TEST(NmeaEdges, BuildersRefuseWhatDoesNotFit)
{
    StNmeaFix_t f = Fix();
    // Shorter than any of the three outputs: "$GPGGA,120000.00," alone takes 17 characters, and
    // the latitude does not fit behind it. The builders must report -1, the value Build turns into
    // "<no room>".
    char small[20];
    EXPECT_EQ(NmeaGga(f, nullptr, Settings(), small, sizeof small), -1);
    EXPECT_EQ(NmeaGsa(f, Settings(), small, sizeof small), -1);
    EXPECT_EQ(NmeaNavpos(f, Settings(), small, sizeof small), -1);
}

} // namespace
