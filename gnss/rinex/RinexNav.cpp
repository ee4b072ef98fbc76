#include "gnss/constants/GnssConstants.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/NavCoverage.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace rinex {

namespace {

// Numbers a record of the system needs at least (broadcast orbit lines).
size_t NeededValues(char sys) { return (sys == 'R' || sys == 'S') ? 15 : 28; }
// A B-CNAV1/2 record: the clock line and eight orbit lines (the ninth, the
// transmission time and IODE, is not needed: IODE is the low 8 bits of IODC).
constexpr size_t kBds3Values = 35;

// Reads a number field; a blank field is 0 (common in the last lines).
double Num(const std::string& line, size_t pos, bool& bad)
{
    if (pos >= line.size()) return 0.0;
    bool blank = true;
    for (size_t i = pos; i < line.size() && i < pos + 19 && blank; ++i) blank = line[i] == ' ';
    if (blank) return 0.0;
    double v = 0.0;
    if (!ParseReal(line, pos, 19, v)) {
        bad = true;
        return 0.0;
    }
    return v;
}

// The numbers a record of system `sys` stores in integer fields (issue of
// data, week, health, reference time, data source, frequency channel, age)
// must fit them: a value that does not would convert with undefined results.
bool IntegerFieldsFit(const std::vector<double>& v, char sys)
{
    const auto fits = [&v](size_t i, double lo, double hi) { return i >= v.size() || (v[i] >= lo && v[i] <= hi); };
    constexpr double kU32 = 4294967295.0;
    const bool common = fits(3, 0, kU32) && fits(11, 0, kU32) && fits(21, 0, 1e6) && fits(24, 0, kU32);
    switch (sys) {
    case 'R': return fits(6, 0, kU32) && fits(10, -1e6, 1e6) && fits(14, -1e18, kU32);
    case 'E': return common && fits(20, 0, kU32);
    case 'C': return common && fits(28, 0, kU32);
    default: return common && fits(26, 0, kU32);
    }
}

}  // namespace

unsigned SatIndexOf(char sys, int prn)
{
    switch (sys) {
    case 'G': return (prn >= 1 && prn <= 32) ? static_cast<unsigned>(prn) : 0;
    case 'J': return (prn >= 1 && prn <= 5) ? static_cast<unsigned>(32 + prn) : 0;
    case 'R': return (prn >= 1 && prn <= 24) ? static_cast<unsigned>(37 + prn) : 0;
    case 'E': return (prn >= 1 && prn <= 36) ? static_cast<unsigned>(74 + prn) : 0;
    case 'C': return (prn >= 1 && prn <= 63) ? static_cast<unsigned>(160 + prn) : 0;
    default: return 0;
    }
}

bool ReadNavFile(const std::string& path, NavData& out, const Report& report)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (report) report(0, "cannot read navigation file " + path);
        return false;
    }
    return ReadNavStream(in, path, out, report);
}

namespace {

// One navigation file being read: its lines (a line read ahead can be held
// for the next read), its number, and what has been reported of it.
class NavLines {
public:
    NavLines(std::istream& in, const std::string& name, const Report& report)
        : m_in(in), m_name(name), m_report(report)
    {
    }
    // The next line (a held one first), its carriage return dropped.
    bool Get(std::string& l)
    {
        if (m_bHeld) {
            l = m_held;
            m_bHeld = false;
            return true;
        }
        if (!std::getline(m_in, l)) return false;
        ++m_iLine;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return true;
    }
    void Hold(const std::string& l)
    {
        m_held = l;
        m_bHeld = true;
    }
    int Line() const { return m_iLine; }
    void Say(int level, const std::string& t) const
    {
        if (m_report) m_report(level, m_name + ": " + t);
    }
    void SayOnce(const std::string& key, int level, const std::string& t)
    {
        if (m_once.insert(key).second) Say(level, t);
    }

private:
    std::istream& m_in;
    const std::string& m_name;
    const Report& m_report;
    std::set<std::string> m_once;
    std::string m_held;
    bool m_bHeld = false;
    int m_iLine = 0;
};

// The file's version and, for RINEX 2, its one system; false when the first
// line is not that of a navigation file this reader takes.
bool ReadVersionLine(NavLines& f, double& ver, char& sys2)
{
    std::string line;
    if (!f.Get(line) || Label(line) != "RINEX VERSION / TYPE") {
        f.Say(0, "not a RINEX navigation file (no RINEX VERSION / TYPE line)");
        return false;
    }
    if (!ParseReal(line, 0, 9, ver) || ver < 2.0 || ver >= 5.0) {
        f.Say(0, "RINEX version '" + Trim(line.substr(0, 9)) + "' is not 2.x, 3.x or 4.x");
        return false;
    }
    const char type = line.size() > 20 ? line[20] : ' ';
    sys2 = 'G';
    if (ver < 3.0) {
        if (type == 'N') sys2 = 'G';
        else if (type == 'G') sys2 = 'R';
        else {
            f.Say(0, std::string("RINEX 2 navigation type '") + type + "' not replayed (GPS N and GLONASS G are)");
            return false;
        }
    } else if (type != 'N') {
        f.Say(0, std::string("not a navigation file (type '") + type + "')");
        return false;
    }
    return true;
}

// The ionosphere lines of one file: a set counts only when both its alpha
// and its beta lines were read.
struct IonoLines {
    bool bGpsAlpha = false, bGpsBeta = false, bBdsAlpha = false, bBdsBeta = false;
};

// One header line: the ionosphere, UTC and leap-second values it holds.
void ReadHeaderLine(NavLines& f, const std::string& line, const std::string& label, NavFile& out, IonoLines& io)
{
    bool bad = false;
    auto readIono = [&](double* dst, size_t first, size_t width) {
        for (int i = 0; i < 4; ++i) {
            double v = 0.0;
            if (!ParseReal(line, first + width * static_cast<size_t>(i), width, v)) bad = true;
            dst[i] = v;
        }
        return !bad;
    };
    if (label == "IONOSPHERIC CORR") {
        const std::string k = line.substr(0, 4);
        if (k == "GPSA") io.bGpsAlpha = readIono(out.stGps.adAlpha, 5, 12);
        else if (k == "GPSB") io.bGpsBeta = readIono(out.stGps.adBeta, 5, 12);
        else if (k == "BDSA") io.bBdsAlpha = readIono(out.stBds.adAlpha, 5, 12);
        else if (k == "BDSB") io.bBdsBeta = readIono(out.stBds.adBeta, 5, 12);
        else if (k == "GAL ") {
            double ai[4];
            readIono(ai, 5, 12);
            for (int i = 0; i < 3; ++i) out.stGal.adAi[i] = ai[i];
            out.stGal.bValid = !bad;
        }
    } else if (label == "ION ALPHA") {
        io.bGpsAlpha = readIono(out.stGps.adAlpha, 2, 12);
    } else if (label == "ION BETA") {
        io.bGpsBeta = readIono(out.stGps.adBeta, 2, 12);
    } else if (label == "TIME SYSTEM CORR") {
        const std::string k = line.substr(0, 4);
        IonoUtc* u = k == "GPUT" ? &out.stGps : k == "BDUT" ? &out.stBds : nullptr;
        if (u != nullptr) {
            bad = !ParseReal(line, 5, 17, u->dA0) || !ParseReal(line, 22, 16, u->dA1) ||
                  !ParseInt(line, 38, 7, u->iRefTime_s) || !ParseInt(line, 45, 5, u->iRefWeek);
            u->bUtc = !bad;
        }
    } else if (label == "DELTA-UTC: A0,A1,T,W") {
        IonoUtc* u = &out.stGps;
        bad = !ParseReal(line, 3, 19, u->dA0) || !ParseReal(line, 22, 19, u->dA1) ||
              !ParseInt(line, 41, 9, u->iRefTime_s) || !ParseInt(line, 50, 9, u->iRefWeek);
        u->bUtc = !bad;
    } else if (label == "LEAP SECONDS") {
        int leap = 0;
        if (ParseInt(line, 0, 6, leap) && leap >= 0 && leap < 100) out.iLeapSeconds = leap;
    }
    out.stGps.bIono = io.bGpsAlpha && io.bGpsBeta;
    out.stBds.bIono = io.bBdsAlpha && io.bBdsBeta;
    if (bad) f.SayOnce("hdr" + label, 3, "line " + std::to_string(f.Line()) + ": unreadable " + label + " ignored");
}

// The header lines up to END OF HEADER; false when the file ends first.
bool ReadHeader(NavLines& f, NavFile& out)
{
    IonoLines io;
    std::string line;
    while (f.Get(line)) {
        const std::string label = Label(line);
        if (label == "END OF HEADER") return true;
        ReadHeaderLine(f, line, label, out, io);
    }
    f.Say(0, "header cut: no END OF HEADER line");
    return false;
}

// A file's header set into the sets in force: each part it has takes the
// place of the one before; a part it lacks leaves that one.
void MergeHeaderSet(const NavFile& h, NavData& out)
{
    auto merge = [](const IonoUtc& from, IonoUtc& to) {
        if (from.bIono) {
            std::memcpy(to.adAlpha, from.adAlpha, sizeof(to.adAlpha));
            std::memcpy(to.adBeta, from.adBeta, sizeof(to.adBeta));
            to.bIono = true;
        }
        if (from.bUtc) {
            to.dA0 = from.dA0;
            to.dA1 = from.dA1;
            to.iRefTime_s = from.iRefTime_s;
            to.iRefWeek = from.iRefWeek;
            to.bUtc = true;
        }
    };
    merge(h.stGps, out.stGps);
    merge(h.stBds, out.stBds);
    if (h.stGal.bValid) out.stGal = h.stGal;
    if (h.iLeapSeconds >= 0) out.iLeapSeconds = h.iLeapSeconds;
}

// RINEX 3 continuation lines begin with four blanks, RINEX 2 ones with
// three; a record's first line begins with its system letter or number.
bool IsContinuation(const std::string& l, double ver)
{
    if (ver >= 3.0) return !l.empty() && l[0] == ' ';
    return l.size() >= 3 && l[0] == ' ' && l[1] == ' ' && l[2] == ' ';
}

// Reads past the continuation lines of a record, holding the next record's
// first line.
void SkipContinuation(NavLines& f, double ver)
{
    std::string line;
    while (f.Get(line)) {
        if (!IsContinuation(line, ver)) {
            f.Hold(line);
            return;
        }
    }
}

// RINEX 4: each block starts with a "> KIND SAT MESSAGE" line. Ephemerides
// of the legacy messages hold RINEX 3 records (true: read on); a BDS-3
// civil-message ephemeris sets `bds3` for the record that follows (true);
// other blocks (modernised messages, ionosphere, time offsets, Earth
// orientation) are skipped up to the next block (false).
bool TakeV4Block(NavLines& f, const std::string& first, int& bds3)
{
    const std::string kind = first.size() > 5 ? Trim(first.substr(2, 3)) : "";
    const std::string msg = first.size() > 10 ? Trim(first.substr(10)) : "";
    const bool legacy = msg == "LNAV" || msg == "FDMA" || msg == "INAV" || msg == "FNAV" || msg == "D1" || msg == "D2";
    if (kind == "EPH" && legacy) return true;
    const std::string sat = first.size() > 6 ? Trim(first.substr(6, 3)) : "";
    if (kind == "EPH" && !sat.empty() && sat[0] == 'C' && (msg == "CNV1" || msg == "CNV2")) {
        bds3 = msg == "CNV1" ? 1 : 2;
        return true;
    }
    f.SayOnce("v4" + kind + msg, 5, "line " + std::to_string(f.Line()) + ": " + kind + " " + msg +
                                        " blocks are not replayed (reported once)");
    std::string line;
    while (f.Get(line)) {
        if (!line.empty() && line[0] == '>') {
            f.Hold(line);
            break;
        }
    }
    return false;
}

// A record's first line: system, satellite and time; where its numbers
// start on this line and on the continuation lines. False when garbled.
bool ParseRecordLine(const std::string& first, double ver, char sys2, NavRecord& r, size_t& valPos, size_t& contPos)
{
    bool bad = false;
    if (ver >= 3.0) {
        r.cSys = first[0];
        if (!ParseInt(first, 1, 2, r.iPrn) || !ParseInt(first, 4, 4, r.iYear) || !ParseInt(first, 9, 2, r.iMonth) ||
            !ParseInt(first, 12, 2, r.iDay) || !ParseInt(first, 15, 2, r.iHour) ||
            !ParseInt(first, 18, 2, r.iMinute) || !ParseReal(first, 21, 2, r.dSecond)) {
            bad = true;
        }
        valPos = 23;
        contPos = 4;
    } else {
        r.cSys = sys2;
        if (!ParseInt(first, 0, 2, r.iPrn) || !ParseInt(first, 3, 2, r.iYear) || !ParseInt(first, 6, 2, r.iMonth) ||
            !ParseInt(first, 9, 2, r.iDay) || !ParseInt(first, 12, 2, r.iHour) ||
            !ParseInt(first, 15, 2, r.iMinute) || !ParseReal(first, 17, 5, r.dSecond)) {
            bad = true;
        }
        r.iYear += r.iYear < 80 ? 2000 : 1900;
        valPos = 22;
        contPos = 3;
    }
    // A record time outside the calendar is garbled too (a negative or
    // huge second would later give times no field holds).
    if (r.iYear < 1980 || r.iYear > 2200 || r.iMonth < 1 || r.iMonth > 12 || r.iDay < 1 || r.iDay > 31 ||
        r.iHour < 0 || r.iHour > 23 || r.iMinute < 0 || r.iMinute > 59 || !(r.dSecond >= 0.0 && r.dSecond < 61.0)) {
        bad = true;
    }
    return !bad && !(ver >= 3.0 && first[0] == ' ');
}

// The numbers of a record: three on its first line, four on each
// continuation line (which begins with blanks; the next record does not).
void ReadValues(NavLines& f, const std::string& first, double ver, size_t valPos, size_t contPos, NavRecord& r)
{
    bool bad = false;
    for (int k = 0; k < 3; ++k) r.adVal.push_back(Num(first, valPos + 19 * static_cast<size_t>(k), bad));
    std::string line;
    while (f.Get(line)) {
        if (!IsContinuation(line, ver)) {
            f.Hold(line);
            break;
        }
        for (int k = 0; k < 4; ++k) r.adVal.push_back(Num(line, contPos + 19 * static_cast<size_t>(k), bad));
    }
    if (bad) f.SayOnce("badnum", 3, "line " + std::to_string(r.iLine) + ": unreadable numbers taken as 0 (reported once)");
}

// "2024-06-24 10:00:00" of a record's epoch line.
std::string EpochLineText(const NavRecord& r)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02.0f", r.iYear, r.iMonth, r.iDay, r.iHour, r.iMinute,
                  r.dSecond);
    return buf;
}

// A record whose clock terms refer to a time further from its orbit's than
// either is meant to serve cannot be right (an epoch line of another year,
// say): its clock, computed over days, would put the satellite's range
// kilometres off. It is left out; said once, counted at the end of the file.
bool ClockRefFits(NavLines& f, const NavRecord& r, NavFile& h)
{
    const double span = RecordSpan_s(r.cSys);
    const double gap = ClockRefGap_s(r);
    if (std::fabs(gap) <= span) return true;
    ++h.lClockRefFar;
    char what[200];
    const double week = r.adVal.size() > 21 && r.iBds3Signal == 0 ? r.adVal[21] : -1.0;
    std::snprintf(what, sizeof(what), "%c%02d clock reference %s lies %.1f %s from its ephemeris reference (%s%.0f s)",
                  r.cSys, r.iPrn, EpochLineText(r).c_str(), std::fabs(gap) >= 172800.0 ? std::fabs(gap) / 86400.0
                                                                                         : std::fabs(gap) / 3600.0,
                  std::fabs(gap) >= 172800.0 ? "days" : "h",
                  week >= 0 ? ("week " + std::to_string(static_cast<long>(week)) + ", toe ").c_str() : "toe ",
                  r.adVal.size() > 11 ? r.adVal[11] : 0.0);
    f.SayOnce("clockref", 3,
              "line " + std::to_string(r.iLine) + ": " + what + ", further than the " +
                  std::to_string(static_cast<long>(span / 3600.0)) +
                  " h a record serves: left out (reported once, counted at the end of the file)");
    return false;
}

// Keeps a whole record when its system, satellite and fields are ones the
// receiver has; says why otherwise.
void StoreRecord(NavLines& f, NavRecord&& r, NavData& out, NavFile& h)
{
    if (r.cSys != 'G' && r.cSys != 'R' && r.cSys != 'E' && r.cSys != 'C' && r.cSys != 'J') {
        f.SayOnce(std::string("sys") + r.cSys, 5,
                  std::string("records of system '") + r.cSys + "' are not replayed (reported once)");
        return;
    }
    if (r.iBds3Signal != 0) {
        // B-CNAV1/2: clock line and eight orbit lines; health, issue of
        // data and orbit type must fit their fields.
        const auto& v = r.adVal;
        if (r.cSys != 'C' || v.size() < kBds3Values || SatIndexOf('C', r.iPrn) == 0) {
            f.Say(3, "line " + std::to_string(r.iLine) + ": BDS-3 civil-message record cut or misplaced, skipped");
        } else if (!(v[21] >= 1 && v[21] <= 3) || !(v[32] >= 0 && v[32] <= 255) || !(v[34] >= 0 && v[34] <= 1023) ||
                   !(v[11] >= 0 && v[11] < kSecondsPerWeek_s)) {
            f.Say(3, "line " + std::to_string(r.iLine) + ": a BDS-3 orbit type, health, issue or toe out of range, skipped");
        } else if (ClockRefFits(f, r, h)) {
            out.aBds3.push_back(std::move(r));
        }
        return;
    }
    if (r.adVal.size() < NeededValues(r.cSys)) {
        f.Say(3, "line " + std::to_string(r.iLine) + ": record cut (" + std::to_string(r.adVal.size()) +
                     " numbers), skipped");
        return;
    }
    if (SatIndexOf(r.cSys, r.iPrn) == 0) {
        f.SayOnce(std::string("prn") + r.cSys + std::to_string(r.iPrn), 5,
                  "line " + std::to_string(r.iLine) + ": satellite " + r.cSys + std::to_string(r.iPrn) +
                      " has no place in the receiver's numbering; skipped");
        return;
    }
    if (!IntegerFieldsFit(r.adVal, r.cSys)) {
        f.Say(3, "line " + std::to_string(r.iLine) + ": a week, issue, health or channel number out of range, skipped");
        return;
    }
    if (!ClockRefFits(f, r, h)) return;
    if (r.cSys == 'R') out.aGloFreq.emplace_back(r.iPrn, static_cast<int>(r.adVal[10]));
    out.aRecord.push_back(std::move(r));
}

}  // namespace

bool ReadNavStream(std::istream& in, const std::string& name, NavData& out, const Report& report)
{
    NavLines f(in, name, report);
    double ver = 0.0;
    char sys2 = 'G';   // RINEX 2: the file's only system
    NavFile h;
    h.strName = name;
    if (!ReadVersionLine(f, ver, sys2) || !ReadHeader(f, h)) return false;

    h.uRecordBegin = out.aRecord.size();
    h.uBds3Begin = out.aBds3.size();
    const size_t before = out.aRecord.size() + out.aBds3.size();
    int bds3 = 0;   // the block being read is a BDS-3 civil-message ephemeris
    std::string first;
    while (f.Get(first)) {
        if (IsBlank(first)) continue;
        if (ver >= 4.0 && first[0] == '>') {
            TakeV4Block(f, first, bds3);
            continue;
        }
        NavRecord r;
        r.iLine = f.Line();
        r.iBds3Signal = bds3;
        bds3 = 0;
        size_t valPos = 0, contPos = 0;
        if (!ParseRecordLine(first, ver, sys2, r, valPos, contPos)) {
            f.SayOnce("garbled", 3, "line " + std::to_string(f.Line()) + ": garbled record line skipped (reported once)");
            SkipContinuation(f, ver);
            continue;
        }
        ReadValues(f, first, ver, valPos, contPos, r);
        StoreRecord(f, std::move(r), out, h);
    }
    if (h.lClockRefFar > 0) {
        h.strClockRefFar = name + ": " + std::to_string(h.lClockRefFar) +
                           " record(s) left out: their clock reference (epoch line) lies further from their "
                           "ephemeris reference (toe and week) than a record serves";
        if (report) report(3, h.strClockRefFar);
    }
    if (out.aRecord.size() + out.aBds3.size() == before) f.Say(3, "no usable navigation records");
    h.uRecordEnd = out.aRecord.size();
    h.uBds3End = out.aBds3.size();
    MergeHeaderSet(h, out);
    out.aFile.push_back(std::move(h));
    return true;
}

void KeepNavHeaders(NavData& nav, const std::vector<bool>& keep)
{
    nav.stGps = IonoUtc();
    nav.stBds = IonoUtc();
    nav.stGal = GalIono();
    nav.iLeapSeconds = -1;
    for (size_t i = 0; i < nav.aFile.size(); ++i)
        if (i >= keep.size() || keep[i]) MergeHeaderSet(nav.aFile[i], nav);
}

double ClockRefGap_s(const NavRecord& r)
{
    if (r.cSys == 'R' || r.adVal.size() < 22) return 0.0;
    const double toc = static_cast<double>(DaysFromGpsEpoch(r.iYear, r.iMonth, r.iDay)) * 86400.0 + r.iHour * 3600.0 +
                       r.iMinute * 60.0 + r.dSecond;
    const double toe = r.adVal[11];
    if (r.iBds3Signal != 0) {
        // A civil-message record has no week of its own: toe is that of toc's.
        double gap = std::fmod(toc, kSecondsPerWeek_s) - toe;
        if (gap > kSecondsPerWeek_s / 2) gap -= kSecondsPerWeek_s;
        if (gap < -kSecondsPerWeek_s / 2) gap += kSecondsPerWeek_s;
        return gap;
    }
    // BDS: the epoch line and the week are in BDS time, whose week 0 began
    // with GPS week 1356; the others count weeks as GPS does.
    const double week = r.adVal[21] + (r.cSys == 'C' ? 1356.0 : 0.0);
    return toc - (week * kSecondsPerWeek_s + toe);
}

namespace {

double Sow(const NavRecord& r, double extra, int* week)
{
    const long days = DaysFromGpsEpoch(r.iYear, r.iMonth, r.iDay);
    double sow = static_cast<double>(days % 7) * 86400.0 + r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond + extra;
    int w = static_cast<int>(days / 7);
    while (sow >= kSecondsPerWeek_s) {
        sow -= kSecondsPerWeek_s;
        ++w;
    }
    while (sow < 0) {
        sow += kSecondsPerWeek_s;
        --w;
    }
    if (week != nullptr) *week = w;
    return sow;
}

}  // namespace

double RecordGpsTime(const NavRecord& r, int leap)
{
    int w = 0;
    if (r.cSys == 'R') {
        const double s = Sow(r, leap, &w);
        return w * kSecondsPerWeek_s + s;
    }
    const double toe = r.adVal[11];
    int week = static_cast<int>(r.adVal[21]);
    if (r.cSys == 'C') {
        week += 1356;
        return week * kSecondsPerWeek_s + toe + 14.0;
    }
    if (r.cSys == 'E') {
        // The week of a Galileo record follows GPS numbering in RINEX 3.
        return week * kSecondsPerWeek_s + toe;
    }
    return week * kSecondsPerWeek_s + toe;
}

namespace {

// The orbit terms every Keplerian navigation record carries at the same
// places of a RINEX record, whatever the system (the mean motion
// difference, which B-CNAV records name differently, is left to the caller).
template <typename Rec>
void FillOrbitTerms(const std::vector<double>& v, Rec& e)
{
    e.dM0 = v[6];
    e.dEcc = v[8];
    e.dOmega = v[17];
    e.dCuc = v[7];
    e.dCus = v[9];
    e.dCrc = v[16];
    e.dCrs = v[4];
    e.dCic = v[12];
    e.dCis = v[14];
    e.dI0 = v[15];
    e.dIdot = v[19];
    e.dOmega0 = v[13];
    e.dOmegaDot = v[18];
}

template <typename Rec>
void FillKeplerian(const NavRecord& r, Rec& e)
{
    const std::vector<double>& v = r.adVal;
    e.uSatIndex = SatIndexOf(r.cSys, r.iPrn);
    e.dTow = v[27];
    e.uHealth = static_cast<uint32_t>(v[24]);
    e.uIode1 = e.uIode2 = static_cast<uint32_t>(v[3]);
    e.dToe = v[11];
    e.dA = v[10] * v[10];
    e.dDeltaN = v[5];
    FillOrbitTerms(v, e);
    e.dToc = Sow(r, 0.0, nullptr);   // in the system's own time
    e.dUraVar = v[23] * v[23];
}

}  // namespace

bool ToGpsEphem(const NavRecord& r, StGpsEphem_t& e)
{
    const std::vector<double>& v = r.adVal;
    if (v.size() < 28 || !IntegerFieldsFit(v, 'G')) return false;
    e = StGpsEphem_t{};
    FillKeplerian(r, e);
    e.uWeek = e.uZWeek = static_cast<uint32_t>(v[21]);
    e.uIodc = static_cast<uint32_t>(v[26]);
    e.dTgd = v[25];
    e.dAf0 = v[0];
    e.dAf1 = v[1];
    e.dAf2 = v[2];
    // A QZSS health word's lowest bit is the L1C/B signal's, which the
    // baseband does not track: its ephemeris serves the L1 C/A, L2C and L5
    // signals it does track, so that bit does not make it unhealthy.
    if (r.cSys == 'J') e.uHealth &= ~1u;
    return true;
}

bool ToBdsEphem(const NavRecord& r, StBdsEphem_t& e)
{
    const std::vector<double>& v = r.adVal;
    if (v.size() < 29 || !IntegerFieldsFit(v, 'C')) return false;
    e = StBdsEphem_t{};
    FillKeplerian(r, e);
    e.uWeek = e.uZWeek = static_cast<uint32_t>(v[21]) + 1356;
    e.uIodc = static_cast<uint32_t>(v[28]);
    e.dTgd1 = v[25];
    e.dTgd2 = v[26];
    e.dA0 = v[0];
    e.dA1 = v[1];
    e.dA2 = v[2];
    return true;
}

bool ToGalEphem(const NavRecord& r, StGalEphem_t& e)
{
    const std::vector<double>& v = r.adVal;
    if (v.size() < 28 || !IntegerFieldsFit(v, 'E')) return false;
    e = StGalEphem_t{};
    e.uSatIndex = SatIndexOf(r.cSys, r.iPrn);
    const unsigned health = static_cast<unsigned>(v[24]);
    e.ucE1bDvs = health & 1u;
    e.ucE1bHealth = (health >> 1) & 3u;
    e.ucE5aDvs = (health >> 3) & 1u;
    e.ucE5aHealth = (health >> 4) & 3u;
    e.ucE5bDvs = (health >> 6) & 1u;
    e.ucE5bHealth = (health >> 7) & 3u;
    e.ucSisa = static_cast<uint8_t>(v[23] < 0 ? 255 : v[23] > 255 ? 255 : v[23]);
    e.uIodNav = static_cast<uint32_t>(v[3]);
    e.uToe = static_cast<uint32_t>(v[11]);
    e.dSqrtA = v[10];
    e.dDeltaN = v[5];
    FillOrbitTerms(v, e);
    const uint32_t toc = static_cast<uint32_t>(Sow(r, 0.0, nullptr));
    const unsigned src = static_cast<unsigned>(v[20]);
    if ((src & 5u) != 0 || (src & 2u) == 0) {
        e.uInavReceived = 1;
        e.uInavToc = toc;
        e.dInavAf0 = v[0];
        e.dInavAf1 = v[1];
        e.dInavAf2 = v[2];
    } else {
        e.uFnavReceived = 1;
        e.uFnavToc = toc;
        e.dFnavAf0 = v[0];
        e.dFnavAf1 = v[1];
        e.dFnavAf2 = v[2];
    }
    e.dBgdE1E5a = v[25];
    e.dBgdE1E5b = v[26];
    e.uWeek = static_cast<uint32_t>(v[21]);
    return true;
}

bool ToGloEphem(const NavRecord& r, int leap, StGloEphem_t& e)
{
    const std::vector<double>& v = r.adVal;
    if (v.size() < 15 || !IntegerFieldsFit(v, 'R')) return false;
    e = StGloEphem_t{};
    e.usSatIndex = static_cast<uint16_t>(SatIndexOf(r.cSys, r.iPrn));
    const int k = static_cast<int>(v[10]);
    e.usFreqChan = static_cast<uint16_t>((k >= -7 && k <= 13) ? k + 7 : 7);
    int week = 0;
    const double sow = Sow(r, leap, &week);
    e.usEphWeek = static_cast<uint16_t>(week);
    e.uEphTimeMs = static_cast<uint32_t>(std::llround(sow * 1000.0));
    // Day within the four-year interval, from Moscow time (UTC + 3 h).
    const long days = DaysFromGpsEpoch(r.iYear, r.iMonth, r.iDay) + ((r.iHour + 3) >= 24 ? 1 : 0);
    const long from1996 = days - DaysFromGpsEpoch(1996, 1, 1);
    e.usNt = static_cast<uint16_t>(from1996 >= 0 ? (from1996 % 1461) + 1 : 0);
    const double todUtc = r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
    e.uIssue = static_cast<uint32_t>(std::fmod(todUtc + 10800.0, 86400.0) / 900.0);
    e.uHealth = static_cast<uint32_t>(v[6]);
    e.dPosX = v[3] * 1e3;
    e.dPosY = v[7] * 1e3;
    e.dPosZ = v[11] * 1e3;
    e.dVelX = v[4] * 1e3;
    e.dVelY = v[8] * 1e3;
    e.dVelZ = v[12] * 1e3;
    e.dAccX = v[5] * 1e3;
    e.dAccY = v[9] * 1e3;
    e.dAccZ = v[13] * 1e3;
    e.dTauN = -v[0];
    e.dGamma = v[1];
    const double tk = std::fmod(v[2], 86400.0);
    e.uTk = static_cast<uint32_t>(tk < 0 ? tk + 86400.0 : tk);
    e.uAge = static_cast<uint32_t>(v[14] < 0 ? 0 : v[14]);
    return true;
}

namespace {

// Weeks between the GPS and BDS time origins (6 January 1980, 1 January 2006).
constexpr int kBdsWeekOffset = 1356;
// Reference semi-major axes of the B-CNAV orbit types: MEO, and GEO/IGSO.
constexpr double kBds3MeoA_m = 27906100.0;
constexpr double kBds3GeoIgsoA_m = 42162200.0;

}  // namespace

bool ToBds3Ephem(const NavRecord& r, StBds3Ephem_t& e)
{
    std::memset(&e, 0, sizeof(e));
    const std::vector<double>& v = r.adVal;
    if (r.iBds3Signal == 0 || v.size() < kBds3Values) return false;
    // v: 0-2 a0 a1 a2; 3-6 Adot Crs dn0 M0; 7-10 Cuc e Cus sqrtA; 11-14 toe
    // Cic Omega0 Cis; 15-18 i0 Crc omega OmegaDot; 19-22 IDOT dn0dot type top;
    // 23-26 SISAI; 27-30 ISC/ISC/TGD_B1Cp/TGD_B2ap; 31-34 SISMAI health flags IODC.
    e.ucSatIndex = static_cast<uint8_t>(SatIndexOf('C', r.iPrn));
    e.ucHealth = static_cast<uint8_t>(v[32]);
    e.ucSatType = static_cast<uint8_t>(v[21]);
    e.usIodc = static_cast<uint16_t>(v[34]);
    e.usIode = static_cast<uint16_t>(e.usIodc & 0xFFu);
    int week = 0;
    e.dToc = Sow(r, 0.0, &week);   // the epoch is BDS time already
    const uint16_t bdsWeek = static_cast<uint16_t>(week - kBdsWeekOffset);
    std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &bdsWeek, sizeof(bdsWeek));
    e.dToe = v[11];
    const double a = v[10] * v[10];
    e.dDeltaA = a - (e.ucSatType == 3 ? kBds3MeoA_m : kBds3GeoIgsoA_m);
    e.dAdot = v[3];
    e.dDeltaN0 = v[5];
    e.dDeltaN0Dot = v[20];
    FillOrbitTerms(v, e);
    e.dTgd1 = v[29];
    e.dTgd2 = v[30];
    e.dA0 = v[0];
    e.dA1 = v[1];
    e.dA2 = v[2];
    e.uSource = r.iBds3Signal == 2 ? 1u : 0u;
    return true;
}

double Bds3RecordGpsTime(const NavRecord& r)
{
    int week = 0;
    const double toc = Sow(r, 0.0, &week);
    // toe in the week of toc, the nearer way round a week boundary.
    double toe = r.adVal.size() > 11 ? r.adVal[11] : toc;
    if (toe - toc > kSecondsPerWeek_s / 2) toe -= kSecondsPerWeek_s;
    if (toc - toe > kSecondsPerWeek_s / 2) toe += kSecondsPerWeek_s;
    return week * kSecondsPerWeek_s + toe + 14.0;
}

}  // namespace rinex
