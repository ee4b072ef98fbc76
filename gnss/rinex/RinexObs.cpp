#include "gnss/rinex/RinexObs.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "gnss/rinex/RinexCodes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rinex {

namespace {

std::string Field(const std::string& line, size_t pos, size_t width)
{
    if (pos >= line.size()) return "";
    return line.substr(pos, width);
}

bool KnownSystem(char c) { return c == 'G' || c == 'R' || c == 'E' || c == 'C' || c == 'J' || c == 'S' || c == 'I'; }

constexpr int kSecondsPerWeek = 604800;

}  // namespace

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string Label(const std::string& line) { return line.size() > 60 ? Trim(line.substr(60)) : ""; }

long DaysFromGpsEpoch(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 - 3657;
}

namespace {

// The common decimal of a field ("-1234.567", or "-1.234567890123D-04" with
// its exponent; blanks around, at most 15 digits) read in place: the digits
// as an integer and the power of ten are both exact in a double and one
// division or multiplication rounds correctly, so the value is the one
// strtod gives. False for any other shape (the caller parses it in full).
bool PlainDecimal(const std::string& line, size_t pos, size_t width, double& out)
{
    // Powers of ten a double holds exactly.
    static const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (pos >= line.size()) return false;
    if (width == 14 && line.size() - pos >= 14 && line[pos + 10] == '.') {
        // The observation field as written (F14.3): blanks, a sign, up to
        // ten integer digits, the point, three decimals. The same integer
        // and division as below, without the search for the point.
        const char* f = line.data() + pos;
        int i = 0;
        while (i < 10 && f[i] == ' ') ++i;
        bool negative = false;
        if (i < 10 && (f[i] == '-' || f[i] == '+')) negative = f[i++] == '-';
        int64_t n = 0;
        bool plain = true;
        for (; i < 10 && plain; ++i) {
            plain = f[i] >= '0' && f[i] <= '9';
            n = n * 10 + (f[i] - '0');
        }
        for (int k = 11; k < 14 && plain; ++k) {
            plain = f[k] >= '0' && f[k] <= '9';
            n = n * 10 + (f[k] - '0');
        }
        if (plain) {
            const double v = static_cast<double>(n) / 1e3;
            out = negative ? -v : v;
            return true;
        }
    }
    const size_t end = line.size() - pos < width ? line.size() : pos + width;
    size_t i = pos;
    while (i < end && line[i] == ' ') ++i;
    bool negative = false;
    if (i < end && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    int64_t n = 0;
    int digits = 0, decimals = -1;
    for (; i < end; ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            n = n * 10 + (c - '0');
            if (decimals >= 0) ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    // A navigation value's exponent: D as written by FORTRAN, or E.
    int exponent = 0;
    if (i < end && (line[i] == 'D' || line[i] == 'd' || line[i] == 'E' || line[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (line[i] == '-' || line[i] == '+')) negativeExponent = line[i++] == '-';
        int exponentDigits = 0;
        for (; i < end && line[i] >= '0' && line[i] <= '9'; ++i) {
            if (++exponentDigits > 3) return false;
            exponent = exponent * 10 + (line[i] - '0');
        }
        if (exponentDigits == 0) return false;
        if (negativeExponent) exponent = -exponent;
    }
    for (; i < end; ++i)
        if (line[i] != ' ') return false;
    // At most 15 digits and a power of ten a double holds: one multiplication
    // or division, rounded once, gives the value the decimal text rounds to
    // (as strtod gives it).
    const int scale = exponent - (decimals > 0 ? decimals : 0);
    if (scale < -22 || scale > 22) return false;
    double v = static_cast<double>(n);
    if (scale < 0)
        v /= kPow10[-scale];
    else if (scale > 0)
        v *= kPow10[scale];
    out = negative ? -v : v;
    return true;
}

// The common plain integer of a field (blanks around, a sign, at most nine
// digits) read in place, as strtol reads it; false for any other shape (the
// caller parses it in full).
bool PlainInteger(const std::string& line, size_t pos, size_t width, int& out)
{
    if (pos >= line.size()) return false;
    const size_t end = line.size() - pos < width ? line.size() : pos + width;
    size_t i = pos;
    while (i < end && line[i] == ' ') ++i;
    bool negative = false;
    if (i < end && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    int v = 0, digits = 0;
    for (; i < end && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (++digits > 9) return false;
        v = v * 10 + (line[i] - '0');
    }
    if (digits == 0) return false;
    for (; i < end; ++i)
        if (line[i] != ' ') return false;
    out = negative ? -v : v;
    return true;
}

// A blank stretch of a line (nothing of it there counts as blank).
bool BlankAt(const std::string& line, size_t pos, size_t width)
{
    for (size_t i = pos; i < line.size() && i < pos + width; ++i)
        if (line[i] != ' ') return false;
    return true;
}

// A single-digit field (loss-of-lock, signal strength); false when blank or
// not a digit.
bool DigitAt(const std::string& line, size_t pos, int& out)
{
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') return false;
    out = line[pos] - '0';
    return true;
}

}  // namespace

bool ParseReal(const std::string& line, size_t pos, size_t width, double& out)
{
    if (PlainDecimal(line, pos, width, out)) return true;
    if (pos >= line.size()) return false;
    // The field copied once to the stack (a navigation value with its D
    // exponent as an E), its blanks around taken off, read by strtod.
    const size_t n = line.size() - pos < width ? line.size() - pos : width;
    char f[80];
    if (n >= sizeof f) {  // no field of a RINEX line is this wide
        std::string w = Trim(Field(line, pos, width));
        for (char& c : w)
            if (c == 'D' || c == 'd') c = 'E';
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (w.empty() || end == w.c_str() || *end != '\0' || !std::isfinite(v)) return false;
        out = v;
        return true;
    }
    size_t b = 0, e = 0;
    bool blank = true;
    for (size_t i = 0; i < n; ++i) {
        const char c = line[pos + i];
        f[i] = c == 'D' || c == 'd' ? 'E' : c;
        if (c != ' ') {
            if (blank) b = i;
            blank = false;
            e = i + 1;
        }
    }
    if (blank) return false;
    f[e] = '\0';
    // from_chars reads the usual field (a decimal with its exponent) rounded
    // as strtod rounds it; any other shape, or a value it does not give
    // (out of range), is read by strtod as before.
    double fast = 0.0;
    const std::from_chars_result r = std::from_chars(f + b, f + e, fast);
    if (r.ec == std::errc() && r.ptr == f + e && std::isfinite(fast)) {
        out = fast;
        return true;
    }
    char* end = nullptr;
    const double v = std::strtod(f + b, &end);
    if (end == f + b || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseInt(const std::string& line, size_t pos, size_t width, int& out)
{
    if (PlainInteger(line, pos, width, out)) return true;
    const std::string t = Trim(Field(line, pos, width));
    if (t.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    out = static_cast<int>(v);
    return true;
}

std::string Rinex2Code(char cSys, const std::string& t)
{
    if (t.size() != 2) return "";
    const char kind = t[0];   // C, P, L, D, S
    const char band = t[1];
    if (band < '1' || band > '8') return "";
    std::string k(1, kind == 'P' ? 'C' : kind);
    if (kind != 'C' && kind != 'P' && kind != 'L' && kind != 'D' && kind != 'S') return "";
    char attr = 'C';
    switch (cSys) {
    case 'G':
        if (band == '1') attr = kind == 'P' ? 'W' : 'C';
        else if (band == '2') attr = kind == 'C' ? 'L' : 'W';   // C2 is L2C; P2 and L2 the codeless pair
        else if (band == '5') attr = 'Q';
        else return "";
        break;
    case 'R':
        if (band != '1' && band != '2') return "";
        attr = kind == 'P' ? 'P' : 'C';
        break;
    case 'E':
        if (band == '1') attr = 'C';
        else if (band == '5' || band == '7' || band == '8') attr = 'Q';
        else return "";
        break;
    case 'J':
        if (band == '1') attr = 'C';
        else if (band == '2') attr = 'L';
        else if (band == '5') attr = 'Q';
        else return "";
        break;
    case 'C':
        if (band == '1' || band == '2') return k + "2I";   // B1I
        if (band == '7') attr = 'I';
        else if (band == '6') attr = 'I';
        else return "";
        break;
    case 'S':
        if (band == '1') attr = 'C';
        else if (band == '5') attr = 'I';
        else return "";
        break;
    default:
        return "";
    }
    return k + std::string(1, band) + std::string(1, attr);
}

ObsReader::ObsReader(Report report) : m_report(std::move(report)) {}

void ObsReader::ReportOnce(const std::string& key, int level, const std::string& text)
{
    if (m_reported.insert(key).second && m_report) m_report(level, m_strName + ": " + text);
}

bool ObsReader::GetLine(std::string& line)
{
    if (m_bHeldLine) {
        // The line read ahead and given back.
        line.swap(m_strHeldLine);
        m_bHeldLine = false;
        ++m_iLine;
        return true;
    }
    if (m_in == nullptr || !std::getline(*m_in, line)) return false;
    ++m_iLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool ObsReader::Open(const std::string& path)
{
    auto f = std::make_unique<std::ifstream>(path, std::ios::binary);
    m_strName = path;
    if (!*f) {
        if (m_report) m_report(0, "cannot read observation file " + path);
        return false;
    }
    m_owned = std::move(f);
    return OpenStream(m_owned.get(), path);
}

bool ObsReader::OpenStream(std::istream* in, const std::string& name)
{
    m_in = in;
    m_strName = name;
    m_iLine = 0;
    m_bHeldLine = false;
    m_stHeader = ObsHeader();
    m_reported.clear();
    if (!ReadHeader()) return false;
    m_firstEpochPos = m_in->tellg();
    m_iFirstEpochLine = m_iLine;
    return true;
}

bool ObsReader::Rewind()
{
    if (m_in == nullptr || m_firstEpochPos == std::streampos(-1)) return false;
    m_bHeldLine = false;
    m_in->clear();
    m_in->seekg(m_firstEpochPos);
    if (!*m_in) return false;
    m_iLine = m_iFirstEpochLine;
    return true;
}

bool ObsReader::ReadHeader()
{
    std::string line;
    if (!GetLine(line)) {
        if (m_report) m_report(0, m_strName + ": empty observation file");
        return false;
    }
    if (Label(line) != "RINEX VERSION / TYPE") {
        if (m_report) m_report(0, m_strName + ": not a RINEX file (first line has no RINEX VERSION / TYPE)");
        return false;
    }
    double v = 0.0;
    if (!ParseReal(line, 0, 9, v) || v < 2.0 || v >= 4.0) {
        if (m_report) m_report(0, m_strName + ": RINEX version '" + Trim(Field(line, 0, 9)) + "' is not 2.x or 3.x");
        return false;
    }
    if (line.size() <= 20 || line[20] != 'O') {
        if (m_report) m_report(0, m_strName + ": not an observation file (type '" + Field(line, 20, 1) + "')");
        return false;
    }
    m_stHeader.dVersion = v;
    m_stHeader.cFileSys = (line.size() > 40 && line[40] != ' ') ? line[40] : 'G';
    const bool v3 = v >= 3.0;

    std::vector<std::string> types2;
    int n2 = -1;
    char curSys = 0;
    int curCount = 0;
    bool end = false;
    while (GetLine(line)) {
        const std::string label = Label(line);
        if (label == "END OF HEADER") {
            end = true;
            break;
        }
        if (label == "SYS / # / OBS TYPES" && v3) {
            if (line[0] != ' ') {
                curSys = line[0];
                if (!ParseInt(line, 3, 3, curCount) || curCount < 0 || curCount > 999) {
                    ReportOnce("types", 0, "line " + std::to_string(m_iLine) + ": garbled SYS / # / OBS TYPES");
                    curCount = 0;
                }
                m_stHeader.mTypes[curSys].clear();
            }
            if (curSys == 0) continue;
            auto& t = m_stHeader.mTypes[curSys];
            for (size_t p = 7; p + 3 <= 60 && static_cast<int>(t.size()) < curCount; p += 4) {
                const std::string c = Field(line, p, 3);
                if (IsBlank(c)) break;
                t.push_back(c);
            }
        } else if (label == "# / TYPES OF OBSERV" && !v3) {
            if (n2 < 0) {
                if (!ParseInt(line, 0, 6, n2) || n2 < 0 || n2 > 99) {
                    ReportOnce("types", 0, "line " + std::to_string(m_iLine) + ": garbled # / TYPES OF OBSERV");
                    n2 = 0;
                }
            }
            for (size_t p = 10; p + 2 <= 60 && static_cast<int>(types2.size()) < n2; p += 6) {
                const std::string c = Field(line, p, 2);
                if (IsBlank(c)) break;
                types2.push_back(c);
            }
        } else if (label == "GLONASS SLOT / FRQ #") {
            for (size_t p = 4; p + 7 <= 60; p += 7) {
                const std::string f = Field(line, p, 7);
                int slot = 0, freq = 0;
                if (f.size() < 7 || f[0] != 'R' || !ParseInt(f, 1, 2, slot) || !ParseInt(f, 3, 4, freq)) continue;
                if (slot >= 1 && slot <= 24 && freq >= -7 && freq <= 13) m_stHeader.mGloFreq[slot] = freq;
            }
        } else if (label == "LEAP SECONDS") {
            int leap = 0;
            if (ParseInt(line, 0, 6, leap) && leap >= 0 && leap < 100) m_stHeader.iLeapSeconds = leap;
        } else if (label == "TIME OF FIRST OBS") {
            const std::string ts = Trim(Field(line, 48, 3));
            if (!ts.empty()) m_stHeader.strTimeSys = ts;
        } else if (label == "APPROX POSITION XYZ") {
            for (int i = 0; i < 3; ++i) {
                double d = 0.0;
                if (ParseReal(line, static_cast<size_t>(14 * i), 14, d)) m_stHeader.adApproxXyz[i] = d;
            }
        } else if (label == "INTERVAL") {
            double d = 0.0;
            if (ParseReal(line, 0, 10, d) && d > 0.0) m_stHeader.dInterval = d;
        }
    }
    if (!end) {
        if (m_report) m_report(0, m_strName + ": header cut: no END OF HEADER line");
        return false;
    }
    if (!v3) {
        if (static_cast<int>(types2.size()) < n2) {
            ReportOnce("types2cut", 0, "# / TYPES OF OBSERV lists fewer types than its count");
        }
        for (char s : std::string("GRESJC")) {
            std::vector<std::string> codes;
            for (const std::string& t : types2) codes.push_back(Rinex2Code(s, t));
            m_stHeader.mTypes[s] = codes;
        }
    }
    for (auto& kv : m_stHeader.mTypes) {
        if (!KnownSystem(kv.first)) {
            ReportOnce(std::string("sys") + kv.first, 3,
                       std::string("unknown satellite system '") + kv.first + "' in the header; its data is skipped");
        }
    }
    if (v3) CurrentCodes();
    if (m_stHeader.mTypes.empty() || (v3 && m_stHeader.mTypes.begin()->second.empty()) || (!v3 && types2.empty())) {
        if (m_report) m_report(0, m_strName + ": no observation types in the header");
        return false;
    }
    const std::string& ts = m_stHeader.strTimeSys;
    if (ts != "GPS" && ts != "GAL" && ts != "QZS" && ts != "BDT" && ts != "GLO") {
        ReportOnce("timesys", 3, "time system '" + ts + "' unknown; epochs taken as GPS time");
        m_stHeader.strTimeSys = "GPS";
    }
    return true;
}

void ObsReader::CurrentCodes()
{
    m_stHeader.mFileTypes = m_stHeader.mTypes;
    for (auto& kv : m_stHeader.mTypes) {
        if (!KnownSystem(kv.first)) continue;
        for (std::string& code : kv.second) {
            const std::string file = code;
            code = CurrentCode(kv.first, file, m_stHeader.dVersion);
            // X: the receiver's channel numbers, not a signal.
            if (FindSignalCode(kv.first, code) != nullptr || (!code.empty() && code[0] == 'X')) continue;
            // Once per signal: its other kinds' columns are not named again.
            ReportOnce("code" + std::string(1, kv.first) + (file.size() > 1 ? file.substr(1) : file), 4,
                       "observation code " + std::string(1, kv.first) + " " + file +
                           " is not a RINEX 3 code the receiver knows; its values are not used");
        }
    }
}

bool ObsReader::EpochTime(int y, int mo, int d, int h, int mi, double s, ObsEpoch& out)
{
    if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 24 || mi < 0 || mi > 59 ||
        !(s >= 0.0) || s >= 61.0) {
        return false;
    }
    const long days = DaysFromGpsEpoch(y, mo, d);
    if (days < 0) return false;
    double offset = 0.0;
    const std::string& ts = m_stHeader.strTimeSys;
    if (ts == "BDT") offset = 14.0;
    else if (ts == "GLO") offset = m_stHeader.iLeapSeconds >= 0 ? m_stHeader.iLeapSeconds : 18.0;
    int week = static_cast<int>(days / 7);
    double sow = static_cast<double>(days % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s + offset;
    while (sow >= kSecondsPerWeek) {
        sow -= kSecondsPerWeek;
        ++week;
    }
    out.iWeek = week;
    out.dSow = sow;
    out.llMsOfWeek = std::llround(sow * 1000.0);
    if (out.llMsOfWeek >= 604800000LL) {
        out.llMsOfWeek -= 604800000LL;
        ++out.iWeek;
    }
    return true;
}

namespace {

#if defined(__SSE2__)
// Eight digit values (0..9, the most significant first in memory) as one
// number: pairs, then fours, then the eight, each step exact in 64 bits.
uint64_t EightDigits(const uint8_t* d)
{
    uint64_t v;
    std::memcpy(&v, d, sizeof v);
    v = ((v & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// An observation field as written (F14.3 and its two digits, the sixteen
// characters at f) read from one load: its blank/digit masks, and, for the
// common plain decimal (blanks, a sign, digits up to the point, three
// decimals), the value PlainDecimal gives (the same integer of digits
// divided once by 1e3). False for any other shape: the caller parses the
// field in full.
struct FieldMasks {
    unsigned blank;
    unsigned digit;
};

FieldMasks MasksOf(const char* f, __m128i* digits)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    // A digit is a byte whose distance from '0' is at most 9 (unsigned).
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    *digits = _mm_and_si128(d, isDigit);
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))),
            static_cast<unsigned>(_mm_movemask_epi8(isDigit))};
}

bool ObservationDecimal(const char* f, const FieldMasks& m, __m128i digits, double& out)
{
    if (f[10] != '.' || ((m.digit >> 11) & 7u) != 7u) return false;
    const unsigned nonBlank = ~m.blank & 0x3FFu;
    unsigned k = nonBlank ? static_cast<unsigned>(__builtin_ctz(nonBlank)) : 10u;
    bool negative = false;
    if (k < 10 && (f[k] == '-' || f[k] == '+')) negative = f[k++] == '-';
    const unsigned need = 0x3FFu & ~((1u << k) - 1u);
    if ((m.digit & need) != need) return false;
    // Blanks, the sign, the point and the two digits after the field are 0.
    alignas(16) uint8_t b[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(b), digits);
    const int64_t whole = static_cast<int64_t>((b[0] * 10 + b[1]) * 100000000ULL + EightDigits(b + 2));
    const int64_t n = whole * 1000 + (b[11] * 100 + b[12] * 10 + b[13]);
    const double v = static_cast<double>(n) / 1e3;
    out = negative ? -v : v;
    return true;
}
#endif

}  // namespace

void ObsReader::ParseValues(const std::string& text, size_t start, size_t nTypes, SatObs& sat)
{
    // text holds the fields of the types from column start on (16 characters each)
    for (size_t k = 0, p = start; k < nTypes && p < text.size(); ++k, p += 16) {
        ObsValue& v = sat.aValue[k];
#if defined(__SSE2__)
        if (text.size() - p >= 14) {
            // The whole field is there: one load tells blank from value, and
            // reads the usual value. A line that ends with the field or its
            // first digit is read from a copy with blanks for the rest.
            const char* f = text.data() + p;
            char padded[16];
            if (text.size() - p < 16) {
                std::memset(padded, ' ', sizeof padded);
                std::memcpy(padded, f, text.size() - p);
                f = padded;
            }
            __m128i digits;
            const FieldMasks m = MasksOf(f, &digits);
            if ((m.blank & 0x3FFFu) != 0x3FFFu) {
                double d = 0.0;
                if (ObservationDecimal(f, m, digits, d) || ParseReal(text, p, 14, d)) {
                    v.dValue = d;
                    v.bPresent = true;
                } else {
                    ReportOnce("garbledvalue", 3,
                               "line " + std::to_string(m_iLine) + ": unreadable observation value '" +
                                   Trim(Field(text, p, 14)) + "' left out (reported once)");
                }
            }
            if (m.digit & (1u << 14)) v.iLli = f[14] - '0';
            if (m.digit & (1u << 15)) v.iSsi = f[15] - '0';
            continue;
        }
#endif
        if (!BlankAt(text, p, 14)) {
            double d = 0.0;
            if (ParseReal(text, p, 14, d)) {
                v.dValue = d;
                v.bPresent = true;
            } else {
                ReportOnce("garbledvalue", 3,
                           "line " + std::to_string(m_iLine) + ": unreadable observation value '" +
                               Trim(Field(text, p, 14)) + "' left out (reported once)");
            }
        }
        int i = 0;
        if (DigitAt(text, p + 14, i)) v.iLli = i;
        if (DigitAt(text, p + 15, i)) v.iSsi = i;
    }
}

void ObsReader::SkipLines(int n)
{
    std::string line;
    for (int i = 0; i < n && GetLine(line); ++i) {
    }
}

bool ObsReader::ParseEpoch3(const std::string& line, ObsEpoch& out)
{
    int y, mo, d, h, mi, flag = 0, n = 0;
    double s;
    if (line.size() < 35 || !ParseInt(line, 2, 4, y) || !ParseInt(line, 7, 2, mo) || !ParseInt(line, 10, 2, d) ||
        !ParseInt(line, 13, 2, h) || !ParseInt(line, 16, 2, mi) || !ParseReal(line, 18, 11, s) ||
        !ParseInt(line, 31, 1, flag) || !ParseInt(line, 32, 3, n) || n < 0) {
        return false;
    }
    // A fresh epoch, whose satellites reuse the storage of the ones before.
    out.iWeek = 0;
    out.dSow = 0.0;
    out.llMsOfWeek = 0;
    out.iFlag = flag;
    out.iLine = m_iLine;
    if (flag > 6) return false;
    if (flag >= 2 && flag <= 6) {
        out.aSat.clear();
        out.iWeek = -1;   // marks a skipped record; n lines follow
        SkipLines(n);
        return true;
    }
    if (!EpochTime(y, mo, d, h, mi, s, out)) return false;
    size_t used = 0;
    std::string& sl = m_strSatLine;
    for (int i = 0; i < n; ++i) {
        if (!GetLine(sl)) {
            ReportOnce("cut" + std::to_string(out.iLine), 0,
                       "line " + std::to_string(out.iLine) + ": epoch cut at the end of the file (" +
                           std::to_string(i) + " of " + std::to_string(n) + " satellites)");
            break;
        }
        if (!sl.empty() && sl[0] == '>') {
            // The next epoch begins: this one was cut.
            if (m_report)
                m_report(3, m_strName + ": line " + std::to_string(out.iLine) + ": epoch cut (" + std::to_string(i) +
                                " of " + std::to_string(n) + " satellites)");
            // It is read again as the next line.
            m_strHeldLine.swap(sl);
            m_bHeldLine = true;
            --m_iLine;
            break;
        }
        if (used == out.aSat.size()) out.aSat.emplace_back();
        SatObs& sat = out.aSat[used];
        sat.cSys = sl.empty() ? ' ' : sl[0];
        sat.iPrn = 0;
        if (!KnownSystem(sat.cSys) || !ParseInt(sl, 1, 2, sat.iPrn) || sat.iPrn < 1) {
            ReportOnce(std::string("satid") + (sl.empty() ? ' ' : sl[0]), 3,
                       "line " + std::to_string(m_iLine) + ": unknown satellite '" + Field(sl, 0, 3) +
                           "' skipped (reported once per system)");
            continue;
        }
        auto it = m_stHeader.mTypes.find(sat.cSys);
        if (it == m_stHeader.mTypes.end()) {
            ReportOnce(std::string("notypes") + sat.cSys, 3,
                       std::string("system '") + sat.cSys + "' has no observation types in the header; skipped");
            continue;
        }
        sat.aValue.assign(it->second.size(), ObsValue());
        ParseValues(sl, 3, it->second.size(), sat);
        ++used;
    }
    out.aSat.resize(used);
    return true;
}

bool ObsReader::ParseEpoch2(const std::string& line, ObsEpoch& out)
{
    int y, mo, d, h, mi, flag = 0, n = 0;
    double s;
    // An event record (flags 2 to 5) may leave the epoch time blank: its
    // lines are skipped all the same.
    if (line.size() >= 32 && IsBlank(line.substr(0, 26)) && ParseInt(line, 28, 1, flag) && flag >= 2 && flag <= 5 &&
        ParseInt(line, 29, 3, n) && n >= 0 && n <= 999) {
        out = ObsEpoch();
        out.iFlag = flag;
        out.iLine = m_iLine;
        out.iWeek = -1;
        SkipLines(n);
        return true;
    }
    if (line.size() < 32 || !ParseInt(line, 1, 2, y) || !ParseInt(line, 4, 2, mo) || !ParseInt(line, 7, 2, d) ||
        !ParseInt(line, 10, 2, h) || !ParseInt(line, 13, 2, mi) || !ParseReal(line, 15, 11, s) ||
        !ParseInt(line, 28, 1, flag) || !ParseInt(line, 29, 3, n) || n < 0 || n > 999) {
        return false;
    }
    y += y < 80 ? 2000 : 1900;
    out = ObsEpoch();
    out.iFlag = flag;
    out.iLine = m_iLine;
    if (flag > 6) return false;
    if (flag >= 2 && flag <= 5) {
        out.iWeek = -1;
        SkipLines(n);
        return true;
    }
    // Satellite list: 12 per line, continued on following lines.
    std::vector<std::string> ids;
    std::string cur = line;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 12 == 0 && !GetLine(cur)) return false;
        const std::string id = Field(cur, 32 + 3 * static_cast<size_t>(i % 12), 3);
        if (id.size() < 3) return false;
        ids.push_back(id);
    }
    const bool bTimeOk = EpochTime(y, mo, d, h, mi, s, out);
    const size_t nTypes = m_stHeader.mTypes.begin()->second.size();
    const int linesPerSat = static_cast<int>((nTypes + 4) / 5);
    if (flag == 6) {
        out.iWeek = -1;
        SkipLines(n * linesPerSat);
        return true;
    }
    if (!bTimeOk) return false;
    for (const std::string& id : ids) {
        SatObs sat;
        sat.cSys = id[0] == ' ' ? (m_stHeader.cFileSys == 'M' ? 'G' : m_stHeader.cFileSys) : id[0];
        std::string text;
        bool cut = false;
        for (int l = 0; l < linesPerSat; ++l) {
            std::string dl;
            if (!GetLine(dl)) {
                cut = true;
                break;
            }
            dl.resize(80, ' ');
            text += dl.substr(0, 80);
        }
        if (cut) {
            ReportOnce("cut" + std::to_string(out.iLine), 0,
                       "line " + std::to_string(out.iLine) + ": epoch cut at the end of the file");
            break;
        }
        if (!KnownSystem(sat.cSys) || !ParseInt(id, 1, 2, sat.iPrn) || sat.iPrn < 1) {
            ReportOnce(std::string("satid") + sat.cSys, 3,
                       "line " + std::to_string(out.iLine) + ": unknown satellite '" + id +
                           "' skipped (reported once per system)");
            continue;
        }
        sat.aValue.resize(nTypes);
        ParseValues(text, 0, nTypes, sat);
        out.aSat.push_back(std::move(sat));
    }
    return true;
}

bool ObsReader::Next(ObsEpoch& out)
{
    const bool v3 = m_stHeader.dVersion >= 3.0;
    std::string line;
    bool resyncing = false;
    while (GetLine(line)) {
        if (IsBlank(line)) continue;
        if (v3 && line[0] != '>') {
            if (!resyncing) {
                if (m_report)
                    m_report(3, m_strName + ": line " + std::to_string(m_iLine) +
                                    ": expected an epoch line, skipping to the next one");
                resyncing = true;
            }
            continue;
        }
        // Parsed into the reader's own epoch, which then trades places with
        // out: the storage of both is used again.
        ObsEpoch& e = m_Parsed;
        const bool ok = v3 ? ParseEpoch3(line, e) : ParseEpoch2(line, e);
        if (!ok) {
            if (!resyncing && m_report) {
                m_report(3, m_strName + ": line " + std::to_string(m_iLine) + ": garbled epoch line '" +
                                line.substr(0, 40) + "' skipped");
            }
            resyncing = true;
            continue;
        }
        resyncing = false;
        if (e.iWeek < 0) {
            if (m_report)
                m_report(5, m_strName + ": line " + std::to_string(e.iLine) + ": event flag " +
                                std::to_string(e.iFlag) + " record skipped");
            continue;
        }
        std::swap(out, e);
        return true;
    }
    return false;
}

}  // namespace rinex
