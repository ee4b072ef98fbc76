/*
 * Turns RINEX 2 and 3 text into observation epochs and into lists of broadcast ephemerides. Both
 * readers take lines through ReadText and cut fixed columns out of them with Field, Number and
 * Int, where a blank field counts as 0. The observation reader needs Open first: it reads the
 * header and its type lists, then Next hands over one epoch per call, with values in the order of
 * those lists, and TypeIndex finds a code's place. The navigation reader does its work in a single
 * Read, whose GLONASS list GloFrequency searches afterwards. Failures come back as a false or
 * negative result with the text in m_Error.
 */
#include "rinex/RinexReader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// A line may end before its last columns, so a start past the end gives an empty string, where
// substr would throw; a field cut by the line end comes back shorter than width.
std::string Field(const std::string& s, size_t start, size_t width)
{
    if (start >= s.size()) return std::string();
    return s.substr(start, width);
}

bool Blank(const std::string& s)
{
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t') return false;
    return true;
}

// The common plain decimal of a field ("-1234.567", spaces around, at most
// 15 digits, no exponent): the value as strtod gives it, since the digits
// as an integer and the power of ten are both exact in a double and one
// division rounds correctly. false for anything else (the caller parses it
// in full).
bool PlainDecimal(const std::string& s, size_t start, size_t width, double* out)
{
    static const double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (start >= s.size()) return false;
    // Compares by subtraction, so that start + width is not formed unless it fits in the line.
    const size_t end = s.size() - start < width ? s.size() : start + width;
    size_t i = start;
    while (i < end && s[i] == ' ') ++i;
    bool negative = false;
    if (i < end && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t n = 0;
    // decimals stays -1 until the point is met, then counts the digits behind it: "-1234.567" ends
    // with n = 1234567 and decimals = 3, and 1234567 / 1000 is negated.
    int digits = 0, decimals = -1;
    for (; i < end; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros count too; a 16th digit sends the field to strtod. The limit also
            // keeps decimals within kPow10.
            if (++digits > 15) return false;
            n = n * 10 + (c - '0');
            if (decimals >= 0) ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            // An exponent letter or inner blank ends the number here, and the tail check below
            // then refuses the field unless nothing but blanks or line ends follow.
            break;
        }
    }
    // Blank fields end here as well, so Number can tell them from a written zero.
    if (digits == 0) return false;
    for (; i < end; ++i)
        if (s[i] != ' ' && s[i] != '\r' && s[i] != '\n') return false;
    const double v = decimals > 0 ? static_cast<double>(n) / kPow10[decimals] : static_cast<double>(n);
    *out = negative ? -v : v;
    return true;
}

// Number of a fixed-width field ('D' exponents taken); false when the field
// is not a number. A blank field gives 0 with *blank set.
bool Number(const std::string& s, size_t start, size_t width, double* out, bool* blank = nullptr)
{
    // The quick path settles ordinary fields without making a string; the rest is copied so that
    // its exponent letter can be changed.
    if (PlainDecimal(s, start, width, out)) {
        if (blank) *blank = false;
        return true;
    }
    std::string f = Field(s, start, width);
    // strtod does not know Fortran's D: "1.5D+03" becomes "1.5E+03" and gives 1500.
    for (char& c : f)
        if (c == 'D' || c == 'd') c = 'E';
    if (Blank(f)) {
        *out = 0.0;
        if (blank) *blank = true;
        return true;
    }
    if (blank) *blank = false;
    char* end = nullptr;
    const double v = std::strtod(f.c_str(), &end);
    while (end && *end == ' ') ++end;
    // When strtod reads nothing, end stays at the start of the text, so this test also refuses
    // fields that hold no number.
    if (!end || (*end != '\0' && *end != '\r' && *end != '\n')) return false;
    // strtod accepts "nan" and "inf" and returns infinity on overflow; none of these may reach the
    // callers.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The loss-of-lock digit at a column (0 when none).
uint8_t LossOfLock(const std::string& s, size_t col)
{
    return static_cast<uint8_t>(col < s.size() && s[col] >= '0' && s[col] <= '9' ? s[col] - '0' : 0);
}

// Goes through Number, so a blank field succeeds with 0 and a fraction is rounded: callers for
// which 0 is no valid value must test for it themselves. *out is left alone on failure.
bool Int(const std::string& s, size_t start, size_t width, int* out)
{
    double v = 0.0;
    if (!Number(s, start, width, &v)) return false;
    *out = static_cast<int>(std::lround(v));
    return true;
}

// A whole-number field of a record as u32: values no u32 holds (negative,
// too large, not a number) become the largest one, which no week, issue or
// healthy flag has, so such a record is never taken for a good one.
uint32_t ToU32(double v)
{
    // The test is written as a negated range so that a NaN fails it too. Inside the range the
    // fraction is cut off.
    if (!(v >= 0.0 && v < 4294967295.0)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// Returns false only at the end of the file with nothing read, so an empty line and a last line
// without a newline both count as lines. A carriage return stays in the text. The part of a line
// beyond the limit is still consumed, so the next call starts on the next line.
bool ReadText(FILE* f, std::string& line)
{
    line.clear();
    // Characters gather in a small block and join the line a block at a
    // time; one reader per file, so the stream's lock is not taken per
    // character. A line keeps its first 4096 characters.
    char block[256];
    size_t n = 0;
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        if (c == '\n') break;
        if (line.size() + n < 4096) {
            block[n++] = static_cast<char>(c);
            if (n == sizeof block) {
                line.append(block, n);
                n = 0;
            }
        }
    }
    line.append(block, n);
    return c == '\n' || !line.empty();
}

// Reads a letter and a two-digit number. A blank letter means defSys, so " 12" with 'G' gives G12,
// and "G 5" gives 5. A blank number reads as 0 and is refused, and the outputs are set only on
// success.
bool SatId(const std::string& s, size_t start, char defSys, char* sys, int* prn)
{
    const std::string f = Field(s, start, 3);
    if (f.size() < 3) return false;
    char c = f[0] == ' ' ? defSys : f[0];
    int p = 0;
    if (!Int(f, 1, 2, &p) || p <= 0) return false;
    *sys = c;
    *prn = p;
    return true;
}
}  // namespace

// Splits a calendar time into week and seconds of week without any leap seconds, so the result
// stays in the time scale of the input. 2017-01-01 is 13510 days after the GPS epoch, which gives
// week 1930 and second 0. The time of day is simply added; a second of 60 at the end of a week is
// not carried into the next.
void RinexGpsTime(int year, int month, int day, int hour, int minute, double sec, int* week, double* sow)
{
    // Days from 1980-01-06 by the civil calendar.
    auto days = [](int y, int m, int d) {
        // January and February count as months 10 and 11 of the year before, which puts the leap
        // day at the end of the counted year. March is month 0, and (153 * mm + 2) / 5 gives the
        // days before a month: 31 for April, 61 for May.
        const int a = (14 - m) / 12;
        const int yy = y + 4800 - a;
        const int mm = m + 12 * a - 3;
        return static_cast<long>(d + (153 * mm + 2) / 5 + 365L * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
    };
    const long dn = days(year, month, day) - days(1980, 1, 6);
    *week = static_cast<int>(dn / 7);
    *sow = static_cast<double>(dn % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + sec;
}

// ---------------------------------------------------------------------------
RinexObsReader::~RinexObsReader()
{
    if (m_File) std::fclose(m_File);
}

// The observation reader takes its lines through here, so m_Line stays the number of the last line
// read, as the error texts quote it.
bool RinexObsReader::ReadLine(std::string& line)
{
    if (!m_File || !ReadText(m_File, line)) return false;
    ++m_Line;
    return true;
}

bool RinexObsReader::Open(const char* path)
{
    m_File = std::fopen(path, "rb");
    if (!m_File) {
        m_Error = std::string("cannot open ") + path;
        return false;
    }
    return ReadHeader();
}

// Leaves the file at the line after END OF HEADER, where Next goes on. Labels it does not know are
// passed over.
bool RinexObsReader::ReadHeader()
{
    std::string line;
    // These outlive one line because a type list may run over several: they hold the system being
    // filled and how many codes are still due.
    char v3sys = 0;
    int v3left = 0;
    int v2left = 0;
    while (ReadLine(line)) {
        const std::string label = Trim(Field(line, 60, 20));
        if (label == "RINEX VERSION / TYPE") {
            // A blank version reads as 0 and is refused by the same range test.
            if (!Number(line, 0, 9, &version) || version < 2.0 || version >= 4.0) {
                m_Error = "unsupported RINEX version";
                return false;
            }
            if (Field(line, 20, 1) != "O") {
                m_Error = "not an observation file";
                return false;
            }
        } else if (label == "GLONASS SLOT / FRQ #") {
            // Up to eight "Rnn k" pairs a line after the count.
            for (size_t p = 4; p + 7 <= 60; p += 7) {
                int slot = 0, k = 0;
                // An unused pair is blank and has no 'R', so it is passed over and the rest of the
                // line is still looked at.
                if (Field(line, p, 1) != "R" || !Int(line, p + 1, 2, &slot) || !Int(line, p + 3, 3, &k)) continue;
                // The slot is used as an index, so it is checked before anything is stored.
                if (slot >= 1 && slot <= 24 && k >= -7 && k <= 13) {
                    gloFreq[slot] = k;
                    gloFreqKnown[slot] = true;
                }
            }
        } else if (label == "APPROX POSITION XYZ") {
            hasApproxPos = Number(line, 0, 14, &approxPos[0]) && Number(line, 14, 14, &approxPos[1]) &&
                           Number(line, 28, 14, &approxPos[2]);
        } else if (label == "REC # / TYPE / VERS") {
            receiverType = Trim(Field(line, 20, 20));
        } else if (label == "# / TYPES OF OBSERV") {
            // The count is read only when no codes are pending; a continuation line has it blank.
            // With 12 types the first line gives 9 and leaves 3 for the next. RINEX 2 has one list
            // for every system, kept at index 0.
            if (v2left == 0 && !Int(line, 0, 6, &v2left)) v2left = 0;
            for (int i = 0; i < 9 && v2left > 0; ++i, --v2left) m_Types[0].push_back(Trim(Field(line, 10 + 6 * i, 2)));
        } else if (label == "SYS / # / OBS TYPES") {
            // A letter in the first column starts a new system; a blank there continues the last
            // one. With 20 codes the first line gives 13 and the second 7.
            if (line[0] != ' ') {
                v3sys = line[0];
                if (!Int(line, 3, 3, &v3left)) v3left = 0;
            }
            for (int i = 0; i < 13 && v3left > 0; ++i, --v3left)
                if (v3sys > 0) m_Types[static_cast<unsigned char>(v3sys) & 127].push_back(Trim(Field(line, 7 + 4 * i, 3)));
        } else if (label == "END OF HEADER") {
            if (version == 0.0) {
                m_Error = "no RINEX VERSION / TYPE line";
                return false;
            }
            return true;
        }
    }
    m_Error = "no END OF HEADER";
    return false;
}

// The place returned is the index into val and lli of a satellite from Next, hence the same
// RINEX_MAX_TYPES limit. For RINEX 2 sys makes no difference. -1 means the header does not list
// the code.
int RinexObsReader::TypeIndex(char sys, const char* code) const
{
    const std::vector<std::string>& t = version < 3.0 ? m_Types[0] : m_Types[static_cast<unsigned char>(sys) & 127];
    for (size_t i = 0; i < t.size() && i < RINEX_MAX_TYPES; ++i)
        if (t[i] == code) return static_cast<int>(i);
    return -1;
}

// Returns 1 with an epoch in ep, 0 at the end of the file and -1 on an error. A file that ends
// inside the lines of an event also counts as a plain end.
int RinexObsReader::Next(RinexObsEpoch& ep)
{
    std::string line;
    for (;;) {
        if (!ReadLine(line)) return 0;
        if (Blank(line)) continue;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, flag = 0, n = 0;
        double sec = 0.0;
        const bool v3 = version >= 3.0;
        if (v3) {
            if (line[0] != '>') {
                m_Error = "line " + std::to_string(m_Line) + ": epoch line expected";
                return -1;
            }
            if (!Int(line, 31, 1, &flag) || !Int(line, 32, 3, &n)) {
                m_Error = "line " + std::to_string(m_Line) + ": bad epoch line";
                return -1;
            }
            if (flag > 1) {  // event: n header lines follow, the date may be blank
                for (int i = 0; i < n; ++i)
                    if (!ReadLine(line)) return 0;
                continue;
            }
            if (!Int(line, 2, 4, &y) || !Int(line, 7, 2, &mo) || !Int(line, 10, 2, &d) || !Int(line, 13, 2, &h) ||
                !Int(line, 16, 2, &mi) || !Number(line, 18, 11, &sec)) {
                m_Error = "line " + std::to_string(m_Line) + ": bad epoch line";
                return -1;
            }
        } else {
            if (!Int(line, 28, 1, &flag) || !Int(line, 29, 3, &n)) {
                m_Error = "line " + std::to_string(m_Line) + ": bad epoch line";
                return -1;
            }
            if (flag > 1) {
                for (int i = 0; i < n; ++i)
                    if (!ReadLine(line)) return 0;
                continue;
            }
            if (!Int(line, 1, 2, &y) || !Int(line, 4, 2, &mo) || !Int(line, 7, 2, &d) || !Int(line, 10, 2, &h) ||
                !Int(line, 13, 2, &mi) || !Number(line, 15, 11, &sec)) {
                m_Error = "line " + std::to_string(m_Line) + ": bad epoch line";
                return -1;
            }
            // RINEX 2 has two-digit years: 80 to 99 become 1980 to 1999, 00 to 79 become 2000 to
            // 2079.
            y += y < 80 ? 2000 : 1900;
        }
        if (n < 0 || mo < 1 || mo > 12 || d < 1 || d > 31) {
            m_Error = "line " + std::to_string(m_Line) + ": bad epoch line";
            return -1;
        }
        // The count comes from the file and bounds the writes into ep.sat and the two lists below,
        // so it is checked before either is filled.
        if (n > RINEX_MAX_SATS) {
            m_Error = "line " + std::to_string(m_Line) + ": too many satellites";
            return -1;
        }
        RinexGpsTime(y, mo, d, h, mi, sec, &ep.week, &ep.sow);
        ep.flag = flag;
        ep.count = 0;
        if (v3) {
            for (int i = 0; i < n; ++i) {
                if (!ReadLine(line)) {
                    m_Error = "truncated epoch";
                    return -1;
                }
                // Always the next free slot: count moves on only when every value was readable, so
                // a refused satellite is overwritten by the one after it.
                RinexSatObs& so = ep.sat[ep.count];
                // A RINEX 3 satellite takes exactly one line, so one with an unreadable name can
                // be dropped without losing step.
                if (!SatId(line, 0, 'G', &so.sys, &so.prn)) continue;
                const std::vector<std::string>& t = m_Types[static_cast<unsigned char>(so.sys) & 127];
                bool ok = true;
                for (size_t k = 0; k < t.size() && k < RINEX_MAX_TYPES; ++k) {
                    // An observation takes 16 columns, 14 for the value and one for the
                    // loss-of-lock digit: for k = 1 they start at 19 and 33. A blank value is
                    // stored as 0 and does not reject the satellite.
                    ok = Number(line, 3 + 16 * k, 14, &so.val[k]) && ok;
                    so.lli[k] = LossOfLock(line, 3 + 16 * k + 14);
                }
                if (ok) ++ep.count;
            }
        } else {
            char sysList[RINEX_MAX_SATS];
            int prnList[RINEX_MAX_SATS];
            for (int i = 0; i < n; ++i) {
                // The names stand 12 to a line, so the 13th calls for a continuation line. For i =
                // 13 the name is on the second line at column 32 + 3 = 35. The whole list must be
                // read before the values, which start after it.
                if (i > 0 && i % 12 == 0 && !ReadLine(line)) {
                    m_Error = "truncated epoch";
                    return -1;
                }
                if (!SatId(line, 32 + 3 * (i % 12), 'G', &sysList[i], &prnList[i])) {
                    m_Error = "line " + std::to_string(m_Line) + ": bad satellite list";
                    return -1;
                }
            }
            const std::vector<std::string>& t = m_Types[0];
            const size_t nt = t.size() < RINEX_MAX_TYPES ? t.size() : RINEX_MAX_TYPES;
            for (int i = 0; i < n; ++i) {
                RinexSatObs& so = ep.sat[ep.count];
                so.sys = sysList[i];
                so.prn = prnList[i];
                bool ok = true;
                for (size_t k = 0; k < nt; ++k) {
                    // Values stand five to a line and each satellite starts on a new one. For k =
                    // 7 the value is on the second line at column 32, its loss-of-lock digit at
                    // 46. The loop runs on after an unreadable value so that the next satellite's
                    // lines are found in place.
                    if (k % 5 == 0 && !ReadLine(line)) {
                        m_Error = "truncated epoch";
                        return -1;
                    }
                    const size_t col = 16 * (k % 5);
                    ok = Number(line, col, 14, &so.val[k]) && ok;
                    so.lli[k] = LossOfLock(line, col + 14);
                }
                if (ok) ++ep.count;
            }
        }
        // An epoch is returned even when no satellite of it was accepted; count is then 0.
        return 1;
    }
}

// ---------------------------------------------------------------------------
bool RinexNavReader::Read(const char* path)
{
    // Reads the whole file and appends its records to the list of their system. Damaged records
    // are skipped silently; false is returned only for a file that cannot be opened, an
    // unsupported version or a header without end.
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        m_Error = std::string("cannot open ") + path;
        return false;
    }
    std::string line;
    double version = 0.0;
    bool header = true;
    bool ok = true;
    bool glo2 = false;
    while (ReadText(f, line)) {
        if (header) {
            const std::string label = Trim(Field(line, 60, 20));
            if (label == "RINEX VERSION / TYPE") {
                Number(line, 0, 9, &version);
                // RINEX 2 keeps GLONASS records in files of their own.
                if (line.size() > 20 && (line[20] == 'G' || line[20] == 'g')) glo2 = true;
            } else if (label == "ION ALPHA") {
                for (int i = 0; i < 4; ++i) Number(line, 2 + 12 * i, 12, &ionoAlpha[i]);
                hasIono = true;
            } else if (label == "ION BETA") {
                for (int i = 0; i < 4; ++i) Number(line, 2 + 12 * i, 12, &ionoBeta[i]);
            } else if (label == "IONOSPHERIC CORR") {
                // Only the two GPS coefficient sets are taken; lines for other systems are
                // ignored.
                const std::string k = Field(line, 0, 4);
                double* dst = k == "GPSA" ? ionoAlpha : (k == "GPSB" ? ionoBeta : nullptr);
                if (dst) {
                    for (int i = 0; i < 4; ++i) Number(line, 5 + 12 * i, 12, &dst[i]);
                    hasIono = true;
                }
            } else if (label == "LEAP SECONDS") {
                int ls = 0;
                if (Int(line, 0, 6, &ls) && ls >= 0 && ls < 100) m_LeapSeconds = ls;
            } else if (label == "END OF HEADER") {
                header = false;
                // Tested at the end of the header, so that a missing version line, which leaves 0,
                // is refused as well.
                if (version < 2.0 || version >= 4.0) {
                    m_Error = "unsupported RINEX navigation version";
                    ok = false;
                    break;
                }
            }
            continue;
        }
        if (Blank(line)) continue;
        const bool v3 = version >= 3.0;
        char sys = glo2 ? 'R' : 'G';
        if (v3) sys = line[0];
        // GLONASS and SBAS records have three lines after the first, the others seven.
        const int more = (sys == 'R' || sys == 'S') ? 3 : 7;
        std::string rec[8];
        rec[0] = line;
        bool complete = true;
        for (int i = 1; i <= more; ++i)
            if (!ReadText(f, rec[i])) complete = false;
        // A record cut off by the end of the file is dropped; those before it are kept and Read
        // still succeeds.
        if (!complete) break;
        // Unwanted systems are dropped only after their lines were read, so that the next line is
        // again the start of a record.
        if (sys != 'G' && sys != 'E' && sys != 'R' && sys != 'C' && sys != 'J') continue;
        const size_t off = v3 ? 4 : 3;
        int prn = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double sec = 0.0, c[32] = {};
        bool good;
        if (v3) {
            good = Int(line, 1, 2, &prn) && Int(line, 4, 4, &y) && Int(line, 9, 2, &mo) && Int(line, 12, 2, &d) &&
                   Int(line, 15, 2, &h) && Int(line, 18, 2, &mi) && Number(line, 21, 2, &sec);
        } else {
            good = Int(line, 0, 2, &prn) && Int(line, 3, 2, &y) && Int(line, 6, 2, &mo) && Int(line, 9, 2, &d) &&
                   Int(line, 12, 2, &h) && Int(line, 15, 2, &mi) && Number(line, 17, 5, &sec);
            y += y < 80 ? 2000 : 1900;
        }
        for (int i = 0; i < 3 && good; ++i) good = Number(line, (v3 ? 23 : 22) + 19 * i, 19, &c[i]);
        for (int l = 1; l <= more && good; ++l)
            for (int i = 0; i < 4; ++i) {
                bool blank = false;
                if (!Number(rec[l], off + 19 * i, 19, &c[3 + 4 * (l - 1) + i], &blank)) good = false;
            }
        // Besides refusing bad numbers, these limits keep the satellite indices below apart: GPS 1
        // to 32, QZSS 33 to 37, GLONASS 38 to 61, Galileo 75 to 110, BDS 161 to 223.
        const int maxPrn = sys == 'E' ? 36 : (sys == 'R' ? 24 : (sys == 'C' ? 63 : (sys == 'J' ? 5 : 32)));
        if (!good || prn < 1 || prn > maxPrn) continue;  // a damaged record is skipped whole
        // Seconds up to 60 are let through for a leap second.
        if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
            !(sec >= 0.0 && sec < 61.0))
            continue;  // so is one whose epoch is no date
        int week;
        double toc;
        RinexGpsTime(y, mo, d, h, mi, sec, &week, &toc);
        if (sys == 'R') {
            // The epoch is UTC(SU) + 3 h given as UTC; GPS time is ahead of
            // UTC by the leap seconds of the header, else of the date.
            int leap = m_LeapSeconds;
            // A negative value means the header gave none. The date then picks the step:
            // 2016-05-01 is 20160501, not yet 20170101 but past 20150701, so 17.
            if (leap < 0) {
                const int ymd = y * 10000 + mo * 100 + d;
                leap = ymd >= 20170101 ? 18 : ymd >= 20150701 ? 17 : ymd >= 20120701 ? 16 : ymd >= 20090101 ? 15
                     : ymd >= 20060101 ? 14 : 13;
            }
            double t = toc + leap;
            int wk = week;
            // Adding the leap seconds can cross the end of the week: 604790 + 18 becomes second 8
            // of the next week.
            if (t >= 604800.0) {
                t -= 604800.0;
                ++wk;
            }
            StGloEphem_t e{};
            e.usSatIndex = static_cast<uint16_t>(37 + prn);
            const int k = static_cast<int>(std::lround(c[10]));
            if (k < -7 || k > 13) continue;
            // Stored with 7 added so that the unsigned field can hold it, -7 to 13 becoming 0 to
            // 20; GloFrequency takes the 7 off again.
            e.usFreqChan = static_cast<uint16_t>(k + 7);
            e.usEphWeek = static_cast<uint16_t>(wk);
            e.uEphTimeMs = static_cast<uint32_t>(std::lround(t * 1000.0));
            const double todUtc = h * 3600.0 + mi * 60.0 + sec;
            // The issue is the number of the quarter hour in the Moscow day, counted from the UTC
            // time and not from t. 22:15 UTC is 80100 s; plus 10800 and wrapped at 86400 it is
            // 4500 s, issue 5.
            e.uIssue = static_cast<uint32_t>(std::fmod(todUtc + 10800.0, 86400.0) / 900.0);
            e.uHealth = ToU32(c[6]);
            // The file gives kilometres and the structure takes metres, for velocity and
            // acceleration as well. Each axis has its own line of position, velocity and
            // acceleration.
            e.dPosX = c[3] * 1e3;
            e.dPosY = c[7] * 1e3;
            e.dPosZ = c[11] * 1e3;
            e.dVelX = c[4] * 1e3;
            e.dVelY = c[8] * 1e3;
            e.dVelZ = c[12] * 1e3;
            e.dAccX = c[5] * 1e3;
            e.dAccY = c[9] * 1e3;
            e.dAccZ = c[13] * 1e3;
            // The file carries the clock bias as minus TauN, so the sign is turned back.
            e.dTauN = -c[0];
            e.dGamma = c[1];
            // Reduced to seconds of the day: 349200, an hour into the fifth day of the week,
            // becomes 3600.
            e.uTk = static_cast<uint32_t>(std::fmod(c[2] >= 0.0 ? c[2] : 0.0, 86400.0));
            e.uAge = ToU32(c[14] >= 0.0 ? c[14] : 0.0);
            m_Glo.push_back(e);
            continue;
        }
        if (sys == 'C') {
            // BDS records carry BDS time (14 s behind GPS time) and BDS weeks.
            StBdsEphem_t e{};
            e.uSatIndex = static_cast<uint32_t>(160 + prn);
            e.dTow = c[27];
            e.uHealth = ToU32(c[24]);
            e.uIode1 = e.uIode2 = ToU32(c[3]);
            const uint32_t bdsWeek = ToU32(c[21]);
            // BDS week 0 is GPS week 1356. The largest value stands for an unreadable week and
            // must stay as it is: adding 1356 would wrap it to 1355, which looks like a real week.
            e.uWeek = e.uZWeek = bdsWeek > 0xFFFFFFFFu - 1356u ? 0xFFFFFFFFu : bdsWeek + 1356u;
            // Only the week number is shifted; dToe, dToc and dTow remain in BDS time.
            e.dToe = c[11];
            // The file holds the square root of the semi-major axis.
            e.dA = c[10] * c[10];
            e.dDeltaN = c[5];
            e.dM0 = c[6];
            e.dEcc = c[8];
            e.dOmega = c[17];
            e.dCuc = c[7];
            e.dCus = c[9];
            e.dCrc = c[16];
            e.dCrs = c[4];
            e.dCic = c[12];
            e.dCis = c[14];
            e.dI0 = c[15];
            e.dIdot = c[19];
            e.dOmega0 = c[13];
            e.dOmegaDot = c[18];
            e.uIodc = ToU32(c[28]);
            e.dToc = toc;
            e.dTgd1 = c[25];
            e.dTgd2 = c[26];
            e.dA0 = c[0];
            e.dA1 = c[1];
            e.dA2 = c[2];
            m_Bds.push_back(e);
            continue;
        }
        if (sys == 'E') {
            const uint32_t src = ToU32(c[20]);
            // Tests bits 0 and 2: a source of 517 (512 + 4 + 1) passes, 258 (256 + 2) does not.
            if (!(src & 0x5u)) continue;  // I/NAV records only (E1-B or E5b-I)
            // One number packs three signals, each a validity bit followed by two health bits,
            // E1-B lowest. 455 is binary 111000111: E1-B and E5b have validity bit 1 and health 3,
            // E5a has 0 in both.
            const uint32_t hs = ToU32(c[24]);
            StGalEphem_t g{};
            g.uSatIndex = static_cast<uint32_t>(74 + prn);
            g.uInavReceived = 1;
            g.ucE1bDvs = static_cast<uint8_t>(hs & 1u);
            g.ucE1bHealth = static_cast<uint8_t>((hs >> 1) & 3u);
            g.ucE5aDvs = static_cast<uint8_t>((hs >> 3) & 1u);
            g.ucE5aHealth = static_cast<uint8_t>((hs >> 4) & 3u);
            g.ucE5bDvs = static_cast<uint8_t>((hs >> 6) & 1u);
            g.ucE5bHealth = static_cast<uint8_t>((hs >> 7) & 3u);
            g.ucSisa = static_cast<uint8_t>(c[23] >= 0.0 && c[23] < 255.0 ? c[23] : 255.0);
            g.uIodNav = ToU32(c[3]);
            g.dCrs = c[4];
            g.dDeltaN = c[5];
            g.dM0 = c[6];
            g.dCuc = c[7];
            g.dEcc = c[8];
            g.dCus = c[9];
            g.dSqrtA = c[10];
            // A time outside the week becomes 604800, one past the last valid second, so it cannot
            // pass for a real one.
            g.uToe = ToU32(c[11] >= 0.0 && c[11] < 604800.0 ? c[11] : 604800.0);
            g.dCic = c[12];
            g.dOmega0 = c[13];
            g.dCis = c[14];
            g.dI0 = c[15];
            g.dCrc = c[16];
            g.dOmega = c[17];
            g.dOmegaDot = c[18];
            g.dIdot = c[19];
            g.uWeek = ToU32(c[21]);
            g.dBgdE1E5a = c[25];
            g.dBgdE1E5b = c[26];
            // F/NAV records were skipped above, so both clock sets are filled from this one
            // record.
            g.uInavToc = g.uFnavToc = static_cast<uint32_t>(toc);
            g.dInavAf0 = g.dFnavAf0 = c[0];
            g.dInavAf1 = g.dFnavAf1 = c[1];
            g.dInavAf2 = g.dFnavAf2 = c[2];
            m_Gal.push_back(g);
            continue;
        }
        // What is left here is GPS or QZSS, which share one record layout and one list.
        StGpsEphem_t e{};
        e.uSatIndex = static_cast<uint32_t>(sys == 'J' ? 32 + prn : prn);
        e.dAf0 = c[0];
        e.dAf1 = c[1];
        e.dAf2 = c[2];
        e.uIode1 = e.uIode2 = ToU32(c[3]);
        e.dCrs = c[4];
        e.dDeltaN = c[5];
        e.dM0 = c[6];
        e.dCuc = c[7];
        e.dEcc = c[8];
        e.dCus = c[9];
        e.dA = c[10] * c[10];
        e.dToe = c[11];
        e.dCic = c[12];
        e.dOmega0 = c[13];
        e.dCis = c[14];
        e.dI0 = c[15];
        e.dCrc = c[16];
        e.dOmega = c[17];
        e.dOmegaDot = c[18];
        e.dIdot = c[19];
        e.uWeek = ToU32(c[21]);
        e.uZWeek = e.uWeek;
        e.uHealth = ToU32(c[24]);
        e.dTgd = c[25];
        // The issue of data clock is c[26] here but c[28] for BDS, whose records have a second
        // group delay at c[26].
        e.uIodc = ToU32(c[26]);
        e.dTow = c[27];
        e.dToc = toc;
        // Mean motion from Kepler's third law with the GPS value of the Earth's gravitational
        // constant, plus the broadcast correction. It needs dA and dDeltaN set above; an axis of
        // 26560000 m gives about 1.4586e-4 rad/s before the correction.
        e.dN = std::sqrt(3.986005e14 / (e.dA * e.dA * e.dA)) + e.dDeltaN;
        m_Gps.push_back(e);
    }
    // The loop is left by break and not by return, so the file is closed here whichever way
    // reading ended.
    std::fclose(f);
    // Also reached by an empty file. A refused version has already cleared ok, so its message is
    // kept.
    if (ok && header) {
        m_Error = "no END OF HEADER";
        ok = false;
    }
    return ok;
}

// Needs Read first. The first record of the slot in file order decides, and *k is left alone when
// there is none.
bool RinexNavReader::GloFrequency(int slot, int* k) const
{
    for (const StGloEphem_t& e : m_Glo)
        if (e.usSatIndex == 37 + slot) {
            *k = static_cast<int>(e.usFreqChan) - 7;
            return true;
        }
    return false;
}
