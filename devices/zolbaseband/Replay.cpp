#include "devices/zolbaseband/Replay.h"

#include "devices/zolbaseband/BdsFrames.h"
#include "devices/zolbaseband/GloStrings.h"
#include "devices/zolbaseband/InavWords.h"
#include "devices/zolbaseband/LnavSubframes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>

#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/ephem/SatPos.h"
#include "gnss/rinex/NavCoverage.h"
#include "common/util/MathConstants.h"

namespace zolbb {

namespace {

constexpr int64_t kWeek_ms = 604800000LL;
constexpr int64_t kNavRepeat_ms = 30000;   // ephemerides again every 30 s
constexpr int64_t kSubframe_ms = 6000;     // one LNAV subframe
constexpr int64_t kInavWord_ms = 2000;     // one E1-B I/NAV word (page pair)
constexpr int64_t kInavSubframe_ms = 30000;
constexpr int64_t kFnavPage_ms = 10000;     // one E5a-I F/NAV page
constexpr int64_t kFnavSubframe_ms = 50000;
constexpr int64_t kGloString_ms = 2000;    // one GLONASS string
constexpr int64_t kGloFrame_ms = 30000;
constexpr int kGloImmediateStrings = 5;    // strings 1-5: ephemeris and time
constexpr int kGloEphStrings = 4;          // strings 1-4: the ephemeris set
constexpr uint32_t kGalWeekOffset = 1024;  // GPS week of the Galileo week 0
constexpr int64_t kCarryLimit_ms = 1000;   // no extrapolation across longer gaps
constexpr int64_t kSbasSameDay_ms = 86400000LL;
constexpr uint32_t kSbasPerPackage = 20;
constexpr size_t kSbasRawPerMessage = 32;   // entries the intake takes of message 31

uint8_t RateOf(int period_ms) { return static_cast<uint8_t>(period_ms > 0 ? 1000 / period_ms : 0); }

bool IsBdsGeoPrn(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

// Whether every baseband word the replay makes of a record can be built: the
// LNAV subframes 1-3 (GPS, QZSS), the D1 subframes 1-3 or D2 pages 1-10
// (BDS), the B-CNAV1 frame or B-CNAV2 messages (BDS-3), strings 1-5
// (GLONASS), the I/NAV words 1-5 or F/NAV pages 1-3 (Galileo, by the
// record's kind). A record of which one word cannot be made is left out
// whole: its other words alone would broadcast half an ephemeris.
bool Broadcastable(const rinex::NavRecord& r, int leap, const rinex::GalIono& galIono)
{
    if (r.iBds3Signal == 1) {
        Bcnav1Frame f;
        return BuildBcnav1Frame(r, 0, f, 0);
    }
    if (r.iBds3Signal == 2) {
        Bcnav2Message m;
        for (int type : {10, 11, 30})
            if (!BuildBcnav2Message(r, type, 0, m, 0)) return false;
        return true;
    }
    LnavSubframe sf;
    switch (r.cSys) {
    case 'G':
    case 'J':
        for (int id = 1; id <= 3; ++id)
            if (!BuildLnavSubframe(r, id, 6, sf, 0)) return false;
        return true;
    case 'C':
        if (IsBdsGeoPrn(r.iPrn)) {
            for (int page = 1; page <= 10; ++page)
                if (!BuildBdsD2Page(r, page, 0, sf, 0)) return false;
        } else {
            for (int id = 1; id <= 3; ++id)
                if (!BuildBdsD1Subframe(r, id, 0, sf, 0)) return false;
        }
        return true;
    case 'R': {
        StGloEphem_t e;
        if (!rinex::ToGloEphem(r, leap, e)) return false;
        const double t = rinex::RecordGpsTime(r, leap);
        if (!std::isfinite(t) || t < 0.0) return false;
        const GloTime frame = GloTimeOfGps(static_cast<int64_t>(t) * 1000, leap);
        GloString g;
        for (int m = 1; m <= 5; ++m)
            if (!BuildGloString(e, m, frame, g)) return false;
        return true;
    }
    case 'E': {
        StGalEphem_t e;
        if (!rinex::ToGalEphem(r, e)) return false;
        InavWord w;
        FnavPage p;
        for (int type = 1; e.uInavReceived && type <= 5; ++type)
            if (!BuildInavWord(e, type, galIono, 0, 0, w)) return false;
        for (int type = 1; e.uFnavReceived && type <= 3; ++type)
            if (!BuildFnavPage(e, type, galIono, 0, 0, p)) return false;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

Replay::Replay(rinex::Report report)
    : m_report(report), m_reader(report), m_conv(report), m_reader2(report), m_conv2(report),
      m_eph(std::make_unique<CEphemeris>())
{
}

Replay::~Replay() = default;

bool Replay::Open(const ReplayOptions& opt)
{
    m_opt = opt;
    if (!m_reader.Open(opt.strObs)) return false;
    const rinex::ObsHeader& h = m_reader.Header();
    // A navigation file that cannot be opened is reported and the
    // observations go on without its ephemerides (the program itself refuses
    // a missing input before it gets here). One that is read and refused as a
    // whole (not RINEX, not a navigation file, its header cut) is a wrong
    // input, not one without ephemerides.
    bool navRead = false;
    for (const std::string& p : opt.aNav) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            if (m_report) m_report(0, "cannot read navigation file " + p);
            continue;
        }
        if (!rinex::ReadNavStream(in, p, m_nav, m_report)) return false;
        navRead = true;
    }
    if (m_nav.aRecord.empty() && !navRead) {
        if (m_report) m_report(0, "no navigation data: observations are replayed without ephemerides");
    }
    for (const rinex::NavFile& f : m_nav.aFile)
        if (!f.strClockRefFar.empty()) m_aCheckNote.push_back(f.strClockRefFar);
    m_iLeap = h.iLeapSeconds >= 0 ? h.iLeapSeconds : m_nav.iLeapSeconds >= 0 ? m_nav.iLeapSeconds : 18;
    LeaveOutUnbroadcastable(m_nav.aRecord, false);
    LeaveOutUnbroadcastable(m_nav.aBds3, true);
    if (m_lNavLeftOut > 0 && m_report) {
        m_report(3, std::to_string(m_lNavLeftOut) + " navigation record(s) left out: a value does not fit its field "
                    "of the baseband's words (" + m_strNavLeftOut + ")");
    }
    if (navRead && !JudgeNavCoverage()) return false;
    // The leap seconds of the files kept.
    m_iLeap = h.iLeapSeconds >= 0 ? h.iLeapSeconds : m_nav.iLeapSeconds >= 0 ? m_nav.iLeapSeconds : 18;
    std::map<int, int> glo = h.mGloFreq;
    for (const auto& sf : m_nav.aGloFreq) glo.emplace(sf.first, sf.second);
    m_conv.SetGloFreq(glo);
    if (!opt.strObs2.empty()) {
        if (!m_reader2.Open(opt.strObs2)) return false;
        std::map<int, int> glo2 = m_reader2.Header().mGloFreq;
        for (const auto& sf : glo) glo2.emplace(sf.first, sf.second);
        m_conv2.SetGloFreq(glo2);
        m_bSecond = true;
        ReadSecond(m_second);
    }
    if (!opt.strSbas.empty()) {
        SbasReadCounts c;
        if (!ReadSbasMessages(opt.strSbas, m_report, m_sbas, c, &m_sbasRaw)) return false;
        if (m_report) {
            m_report(0, "SBAS messages: " + std::to_string(c.lTaken) + " of " + std::to_string(c.lLines) +
                            " lines to send (and " + std::to_string(c.lAlmanacs) +
                            " GEO almanacs of their type-17 messages); left out: " + std::to_string(c.lNotL1) + " not L1, " +
                            std::to_string(c.lBadParity) + " bad parity, " + std::to_string(c.lNoMessage) +
                            " without a baseband message, " + std::to_string(c.lMalformed) + " malformed");
        }
    }
    if (!opt.strLnav.empty()) {
        LnavReadCounts c;
        if (!ReadGpsAlmanacs(opt.strLnav, m_report, m_alm, c)) return false;
        if (m_report) {
            m_report(0, "GPS subframes: " + std::to_string(c.lAlmanacs) + " almanac pages of " + std::to_string(c.lLines) +
                            " lines to send; left out: " + std::to_string(c.lBadParity) + " with a parity failure, " +
                            std::to_string(c.lMalformed) + " malformed");
        }
    }
    std::memcpy(m_adRcv, h.adApproxXyz, sizeof(m_adRcv));
    if (m_adRcv[0] != 0.0 || m_adRcv[1] != 0.0 || m_adRcv[2] != 0.0) {
        const StGeodeticPos_t g = XyzToGeodetic(m_adRcv[0], m_adRcv[1], m_adRcv[2]);
        m_dRcvLat = g.dLat;
        m_dRcvLon = g.dLon;
    } else if (m_report) {
        m_report(3, "no APPROX POSITION XYZ in the observation header: no satellite visibility is sent");
    }
    // Galileo: one record per issue with the I/NAV and F/NAV clocks merged.
    std::map<std::pair<unsigned, unsigned>, size_t> issue;
    for (const rinex::NavRecord& r : m_nav.aRecord) {
        if (r.cSys != 'E') continue;
        StGalEphem_t e;
        if (!rinex::ToGalEphem(r, e)) continue;
        const auto key = std::make_pair(e.uSatIndex, e.uIodNav * 1000000u + e.uToe % 1000000u);
        auto it = issue.find(key);
        if (it == issue.end()) {
            issue[key] = m_gal.size();
            m_gal.push_back(e);
            m_galTime.push_back(rinex::RecordGpsTime(r, m_iLeap));
            continue;
        }
        StGalEphem_t& g = m_gal[it->second];
        // The clock block of the other message: received flag, toc and the
        // three terms lie together in the record.
        auto take = [&](size_t from, size_t to) {
            std::memcpy(reinterpret_cast<uint8_t*>(&g) + from, reinterpret_cast<const uint8_t*>(&e) + from, to - from);
        };
        if (e.uInavReceived && !g.uInavReceived) {
            g.uInavReceived = 1;
            take(offsetof(StGalEphem_t, uInavToc), offsetof(StGalEphem_t, dBgdE1E5a));
        }
        if (e.uFnavReceived && !g.uFnavReceived) {
            g.uFnavReceived = 1;
            take(offsetof(StGalEphem_t, uFnavToc), offsetof(StGalEphem_t, uInavToc));
        }
    }
    return true;
}

bool Replay::JudgeNavCoverage()
{
    // Navigation files given, but none of their records serves an epoch of
    // the recording (another date's files): the receiver would track every
    // satellite and solve nothing, and nothing would say why.
    if (m_nav.aRecord.empty() && m_nav.aBds3.empty()) {
        if (m_report) m_report(0, "the navigation files hold no ephemeris record");
        return false;
    }
    // The files together, and each alone: a file's header set (ionosphere,
    // UTC, leap seconds) is of its own records' date, so the header lines of
    // a file that serves no epoch are left out rather than taken for the
    // recording's. Its records stay: each is judged as it is used, as those
    // of a file that serves only part of the recording.
    const size_t files = m_nav.aFile.size();
    rinex::NavCoverage cover;
    std::vector<rinex::NavCoverage> fileCover(files);
    for (size_t i = 0; i < files; ++i) {
        const rinex::NavFile& f = m_nav.aFile[i];
        for (size_t k = f.uRecordBegin; k < f.uRecordEnd && k < m_nav.aRecord.size(); ++k) {
            cover.Add(m_nav.aRecord[k], m_iLeap);
            fileCover[i].Add(m_nav.aRecord[k], m_iLeap);
        }
        for (size_t k = f.uBds3Begin; k < f.uBds3End && k < m_nav.aBds3.size(); ++k) {
            cover.AddBds3(m_nav.aBds3[k]);
            fileCover[i].AddBds3(m_nav.aBds3[k]);
        }
    }
    // What this reading finds wrong with the recording (an epoch cut at the
    // end of the file) is a note of the check; the replay's own reader says
    // it in the system log when it gets there.
    rinex::ObsReader reader([this](int level, const std::string& text) {
        if (level <= 3) m_aCheckNote.push_back(text);
    });
    if (!reader.Open(m_opt.strObs)) return true;   // the replay's own reader says why
    rinex::EpochCoverage epochs;
    std::vector<long> served(files, 0);
    rinex::ObsEpoch ep;
    long read = 0;
    double firstRead = 0, lastRead = 0;
    for (long n = 0; (m_opt.lCount < 0 || n < m_opt.lStart + m_opt.lCount) && reader.Next(ep); ++n) {
        const double t = ep.iWeek * kSecondsPerWeek_s + static_cast<double>(ep.llMsOfWeek) * 0.001;
        if (n == 0) firstRead = t;
        lastRead = t;
        read = n + 1;
        if (n < m_opt.lStart) continue;
        epochs.Add(t, cover.Covers(t));
        for (size_t i = 0; i < files; ++i)
            if (fileCover[i].Covers(t)) ++served[i];
    }
    if (epochs.Epochs() == 0) {
        // A --start past the recording's end would leave the receiver
        // waiting for an epoch that never comes.
        if (read > 0 && m_opt.lStart >= read) {
            if (m_report)
                m_report(0, "--start " + std::to_string(m_opt.lStart) + " skips every epoch of " + m_opt.strObs +
                                ": it holds " + std::to_string(read) + " epochs (" + rinex::GpsDateTimeText(firstRead) +
                                " to " + rinex::GpsDateTimeText(lastRead) + " GPS time)");
            return false;
        }
        return true;
    }
    const std::string recording =
        "the recording (" + rinex::GpsDateTimeText(epochs.First()) + " to " + rinex::GpsDateTimeText(epochs.Last()) + ")";
    if (epochs.Uncovered() == epochs.Epochs()) {
        const std::string nav = "the navigation files' ephemerides (" + rinex::GpsDateTimeText(cover.FirstRef()) +
                                " to " + rinex::GpsDateTimeText(cover.LastRef()) + " GPS time)";
        if (m_report) m_report(0, nav + " serve no epoch of " + recording + ": navigation data of another date?");
        return false;
    }
    std::vector<bool> keep(files, true);
    bool leftOut = false;
    for (size_t i = 0; i < files; ++i) {
        if (served[i] > 0) continue;
        keep[i] = false;
        leftOut = true;
        const std::string what =
            fileCover[i].Empty() ? "holds no ephemeris record"
                                 : "(ephemerides of " + rinex::GpsDateTimeText(fileCover[i].FirstRef()) + " to " +
                                       rinex::GpsDateTimeText(fileCover[i].LastRef()) + " GPS time) serves no epoch of " +
                                       recording;
        m_aCheckNote.push_back("navigation file " + m_nav.aFile[i].strName + " " + what +
                               ": its header lines (ionosphere, UTC, leap seconds) are left out");
        if (m_report) m_report(3, m_aCheckNote.back());
    }
    if (leftOut) rinex::KeepNavHeaders(m_nav, keep);
    if (epochs.Uncovered() == 0) return true;
    m_aCheckNote.push_back("the navigation files cover only part of the recording: no ephemeris of their time for " +
                           std::to_string(epochs.Uncovered()) + " of " + std::to_string(epochs.Epochs()) + " epochs (" +
                           epochs.Gaps() + "; the navigation files' ephemerides (" +
                           rinex::GpsDateTimeText(cover.FirstRef()) + " to " + rinex::GpsDateTimeText(cover.LastRef()) +
                           " GPS time))");
    if (m_report) m_report(3, m_aCheckNote.back());
    return true;
}

void Replay::LeaveOutUnbroadcastable(std::vector<rinex::NavRecord>& records, bool bds3)
{
    // keptBefore[i]: records kept ahead of record i, to move each file's
    // range with its records.
    std::vector<size_t> keptBefore(records.size() + 1, 0);
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        keptBefore[i] = kept;
        if (!Broadcastable(records[i], m_iLeap, m_nav.stGal)) {
            // The first few by satellite and line, for the system log.
            if (m_lNavLeftOut < 5) {
                if (!m_strNavLeftOut.empty()) m_strNavLeftOut += ", ";
                m_strNavLeftOut += std::string(1, records[i].cSys) + (records[i].iPrn < 10 ? "0" : "") +
                                   std::to_string(records[i].iPrn) + " line " + std::to_string(records[i].iLine);
            } else if (m_lNavLeftOut == 5) {
                m_strNavLeftOut += ", ...";
            }
            ++m_lNavLeftOut;
            continue;
        }
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    keptBefore[records.size()] = kept;
    for (rinex::NavFile& f : m_nav.aFile) {
        size_t& b = bds3 ? f.uBds3Begin : f.uRecordBegin;
        size_t& e = bds3 ? f.uBds3End : f.uRecordEnd;
        b = keptBefore[std::min(b, records.size())];
        e = keptBefore[std::min(e, records.size())];
    }
    records.resize(kept);
}

bool Replay::ReadRecorded(Recorded& r)
{
    r.bValid = false;
    rinex::ObsEpoch ep;
    while (m_lRead < m_opt.lStart) {
        if (!m_reader.Next(ep)) return false;
        ++m_lRead;
    }
    if (m_opt.lCount >= 0 && m_lRead - m_opt.lStart >= m_opt.lCount) return false;
    if (!m_reader.Next(ep)) return false;
    ++m_lRead;
    m_conv.Convert(ep, m_reader.Header(), r.ep);
    if (r.ep.iDropped > 0 && m_report) {
        m_report(3, "epoch " + std::to_string(ep.iWeek) + "/" + std::to_string(ep.llMsOfWeek) + " (line " +
                        std::to_string(ep.iLine) + ") has " + std::to_string(r.ep.aObs.size() + r.ep.iDropped) +
                        " signals: the first 200 are replayed, " + std::to_string(r.ep.iDropped) + " left out");
    }
    r.ep.iWeek += m_iLoop;
    r.llT = static_cast<int64_t>(r.ep.iWeek) * kWeek_ms + r.ep.llMsOfWeek;
    r.bValid = true;
    return true;
}

bool Replay::ReadSecond(Recorded& r)
{
    r.bValid = false;
    rinex::ObsEpoch ep;
    if (!m_reader2.Next(ep)) return false;
    m_conv2.Convert(ep, m_reader2.Header(), r.ep);
    r.ep.iWeek += m_iLoop;
    r.llT = static_cast<int64_t>(r.ep.iWeek) * kWeek_ms + r.ep.llMsOfWeek;
    r.bValid = true;
    return true;
}

void Replay::AddSecond(int64_t T, uint32_t ts, uint8_t rate, Output& out)
{
    if (!m_bSecond) return;
    while (m_second.bValid && m_second.llT < T) ReadSecond(m_second);
    if (!m_second.bValid || m_second.llT != T) return;
    const int week = static_cast<int>(T / kWeek_ms);
    const int64_t ms = T % kWeek_ms;
    PackageWriter w;
    w.Begin(ts, rate, 1);
    if (!w.AddRange(week, ms, m_iLeap, m_second.ep.aObs)) return;
    out.aPackage.push_back(w.Finish());
    out.uObsCount2 = m_second.ep.aObs.size();
}

bool Replay::Restart()
{
    if (m_bSecond) {
        if (!m_reader2.Rewind()) return false;
        m_conv2.Reset();
    }
    if (!m_reader.Rewind()) return false;
    ++m_iLoop;
    m_lRead = 0;
    m_conv.Reset();
    m_bNavDirty = true;
    m_sel.clear();
    m_galSel.clear();
    m_bds3Sel[0].clear();
    m_bds3Sel[1].clear();
    m_cur = Recorded();
    m_next = Recorded();
    // The SBAS messages go again, a week later like the observations.
    m_uSbasNext = 0;
    m_uSbasRawNext = 0;
    m_llSbasShift_ms += kWeek_ms;
    m_uAlmNext = 0;
    m_llAlmShift_ms += kWeek_ms;
    if (m_bSecond) ReadSecond(m_second);
    if (!ReadRecorded(m_cur)) return false;
    ReadRecorded(m_next);
    return true;
}

void Replay::SelectNav(int64_t t_ms, bool& anyNew)
{
    const double t = static_cast<double>(t_ms) * 0.001 - m_iLoop * kSecondsPerWeek_s;
    std::map<unsigned, size_t> best;
    std::map<unsigned, double> dist;
    for (size_t i = 0; i < m_nav.aRecord.size(); ++i) {
        const rinex::NavRecord& r = m_nav.aRecord[i];
        if (r.cSys == 'E') continue;
        const unsigned q = rinex::SatIndexOf(r.cSys, r.iPrn);
        const double d = std::fabs(rinex::RecordGpsTime(r, m_iLeap) - t);
        auto it = dist.find(q);
        if (it == dist.end() || d < it->second) {
            dist[q] = d;
            best[q] = i;
        }
    }
    for (size_t i = 0; i < m_gal.size(); ++i) {
        const unsigned q = m_gal[i].uSatIndex;
        const double d = std::fabs(m_galTime[i] - t);
        auto it = dist.find(q);
        if (it == dist.end() || d < it->second) {
            dist[q] = d;
            best[q] = i;
        }
    }
    // BDS-3 civil messages: their own selection per signal.
    std::map<unsigned, size_t> bestBds3[2];
    std::map<unsigned, double> distBds3[2];
    for (size_t i = 0; i < m_nav.aBds3.size(); ++i) {
        const rinex::NavRecord& r = m_nav.aBds3[i];
        const int sig = r.iBds3Signal - 1;
        if (sig < 0 || sig > 1) continue;
        const unsigned q = rinex::SatIndexOf('C', r.iPrn);
        const double d = std::fabs(rinex::Bds3RecordGpsTime(r) - t);
        auto it = distBds3[sig].find(q);
        if (it == distBds3[sig].end() || d < it->second) {
            distBds3[sig][q] = d;
            bestBds3[sig][q] = i;
        }
    }
    for (int sig = 0; sig < 2; ++sig) {
        if (bestBds3[sig] != m_bds3Sel[sig]) anyNew = true;
        m_bds3Sel[sig] = bestBds3[sig];
    }
    for (const auto& kv : best) {
        auto it = m_sel.find(kv.first);
        if (it == m_sel.end() || it->second != kv.second) {
            anyNew = true;
            m_sel[kv.first] = kv.second;
            const unsigned q = kv.first;
            if (q >= 75 && q <= 110) {
                m_eph->SetGalEphem(m_gal[kv.second]);
                continue;
            }
            const rinex::NavRecord& r = m_nav.aRecord[kv.second];
            if (r.cSys == 'G' || r.cSys == 'J') {
                StGpsEphem_t e;
                if (rinex::ToGpsEphem(r, e)) m_eph->SetGpsEphem(e);
            } else if (r.cSys == 'C') {
                StBdsEphem_t e;
                if (rinex::ToBdsEphem(r, e)) m_eph->SetBdsEphem(e);
            } else if (r.cSys == 'R') {
                StGloEphem_t e;
                if (rinex::ToGloEphem(r, m_iLeap, e)) m_eph->SetGloEphem(e);
            }
        }
    }
}

void Replay::BuildNav(int week, int64_t ms, uint32_t ts, uint8_t rate, Output& out, bool all)
{
    (void)all;
    std::vector<StGpsEphem_t> gps, qzss;
    std::vector<StBdsEphem_t> bds;
    std::vector<StGloEphem_t> glo;
    std::vector<StGalEphem_t> gal;
    for (const auto& kv : m_sel) {
        const unsigned q = kv.first;
        if (q >= 75 && q <= 110) {
            StGalEphem_t e = m_gal[kv.second];
            e.uWeek += static_cast<uint32_t>(m_iLoop);
            gal.push_back(e);
            continue;
        }
        const rinex::NavRecord& r = m_nav.aRecord[kv.second];
        if (r.cSys == 'G' || r.cSys == 'J') {
            StGpsEphem_t e;
            if (!rinex::ToGpsEphem(r, e)) continue;
            e.uWeek += static_cast<uint32_t>(m_iLoop);
            e.uZWeek += static_cast<uint32_t>(m_iLoop);
            (r.cSys == 'G' ? gps : qzss).push_back(e);
        } else if (r.cSys == 'C') {
            StBdsEphem_t e;
            if (!rinex::ToBdsEphem(r, e)) continue;
            e.uWeek += static_cast<uint32_t>(m_iLoop);
            e.uZWeek += static_cast<uint32_t>(m_iLoop);
            bds.push_back(e);
        } else if (r.cSys == 'R') {
            StGloEphem_t e;
            if (!rinex::ToGloEphem(r, m_iLeap, e)) continue;
            e.usEphWeek = static_cast<uint16_t>(e.usEphWeek + m_iLoop);
            glo.push_back(e);
        }
    }
    PackageWriter w;
    w.Begin(ts, rate);
    auto flush = [&]() {
        if (!w.Empty()) out.aPackage.push_back(w.Finish());
        w.Begin(ts, rate);
    };
    auto add = [&](auto fn) {
        if (!fn()) {
            flush();
            if (!fn() && m_report) m_report(3, "a navigation message does not fit one package; left out");
        }
    };
    add([&] { return w.AddGpsEph(gps, week, ms); });
    add([&] { return w.AddQzssEph(qzss, week, ms); });
    add([&] { return w.AddBdsEph(bds, week, ms); });
    add([&] { return w.AddGloEph(glo, week, ms); });
    add([&] { return w.AddGalEph(gal, week, ms); });
    for (int sig = 0; sig < 2; ++sig) {
        std::vector<StBds3Ephem_t> bds3;
        for (const auto& kv : m_bds3Sel[sig]) {
            StBds3Ephem_t e;
            if (!rinex::ToBds3Ephem(m_nav.aBds3[kv.second], e)) continue;
            uint16_t bdsWeek;
            std::memcpy(&bdsWeek, reinterpret_cast<const uint8_t*>(&e) + 8, sizeof(bdsWeek));
            bdsWeek = static_cast<uint16_t>(bdsWeek + m_iLoop);
            std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &bdsWeek, sizeof(bdsWeek));
            bds3.push_back(e);
        }
        add([&] { return w.AddBd3Eph(sig == 1, bds3, week, ms); });
    }
    rinex::IonoUtc gpsIono = m_nav.stGps, bdsIono = m_nav.stBds;
    gpsIono.iRefWeek += m_iLoop;
    bdsIono.iRefWeek += m_iLoop;
    add([&] { return w.AddIonoUtc(false, gpsIono, m_iLeap, week, ms); });
    add([&] { return w.AddIonoUtc(true, bdsIono, m_iLeap, week, ms); });
    if (!w.Empty()) out.aPackage.push_back(w.Finish());
}

void Replay::AddSubframes(PackageWriter& w, int64_t T, const ConvertedEpoch& ep)
{
    AddBdsSubframes(w, T, ep);
    // At each 6-s boundary the subframe that ended there, for the GPS and QZSS
    // satellites of the epoch; subframes 4 and 5 carry no ephemeris and are
    // not replayed.
    if (T % kSubframe_ms != 0 || T < kSubframe_ms) return;
    const int64_t start = T - kSubframe_ms;
    const int id = static_cast<int>((start % kWeek_ms) / kSubframe_ms % 5) + 1;
    if (id > 3) return;
    const uint32_t towNext = static_cast<uint32_t>((T % kWeek_ms) / 1000);
    std::vector<std::pair<unsigned, LnavSubframe>> frames, qzss;
    std::set<unsigned> done;
    for (const StRangeObs_t& o : ep.aObs) {
        const unsigned q = o.usSatIndex;
        // QZSS: observed as 193-197, its record selected as 33-37.
        const bool isQzss = q >= 193 && q <= 197;
        if (!((q >= 1 && q <= 32) || isQzss) || !done.insert(q).second) continue;
        auto it = m_sel.find(isQzss ? q - 160 : q);
        if (it == m_sel.end()) continue;
        LnavSubframe sf;
        if (BuildLnavSubframe(m_nav.aRecord[it->second], id, towNext, sf, m_iLoop)) (isQzss ? qzss : frames).emplace_back(q, sf);
    }
    if (!frames.empty()) w.AddGpsSubframes(frames, static_cast<int>(start / kWeek_ms), start % kWeek_ms);
    if (!qzss.empty()) w.AddQzssSubframes(qzss, static_cast<int>(start / kWeek_ms), start % kWeek_ms);
}

void Replay::AddBdsSubframes(PackageWriter& w, int64_t T, const ConvertedEpoch& ep)
{
    // BDS time runs 14 s behind GPS time: at each 6-s boundary of BDS time
    // the D1 subframe (1-3) that ended there, for the MEO and IGSO satellites
    // of the epoch. The GEOs' D2 pages (AddBdsD2Pages) ride in the same
    // message: a second one would replace the first in the package.
    const int64_t bdt = T - 14000;
    const int64_t start = bdt - kSubframe_ms;
    std::vector<std::pair<unsigned, LnavSubframe>> frames;
    // A subframe that began before the recording was not tracked whole.
    if (bdt % kSubframe_ms == 0 && bdt >= 2 * kSubframe_ms && start + 14000 >= m_llPassStart_ms &&
        (start % kWeek_ms) / kSubframe_ms % 5 < 3) {
        const int id = static_cast<int>((start % kWeek_ms) / kSubframe_ms % 5) + 1;
        const uint32_t sow = static_cast<uint32_t>((start % kWeek_ms) / 1000);
        std::set<unsigned> done;
        for (const StRangeObs_t& o : ep.aObs) {
            const unsigned q = o.usSatIndex;
            const bool geo = (q >= 161 && q <= 165) || (q >= 219 && q <= 223);
            if (q < 161 || q > 223 || geo || !done.insert(q).second) continue;
            auto it = m_sel.find(q);
            if (it == m_sel.end()) continue;
            LnavSubframe sf;
            if (BuildBdsD1Subframe(m_nav.aRecord[it->second], id, sow, sf, m_iLoop)) frames.emplace_back(q, sf);
        }
    }
    const bool d1 = !frames.empty();
    const int64_t d2Start = AddBdsD2Pages(T, ep, frames);
    // Week 0 of BDS time is GPS week 1356.
    const int64_t t = d1 ? start : d2Start;
    if (!frames.empty()) w.AddBdsSubframes(frames, static_cast<int>(t / kWeek_ms) - 1356, t % kWeek_ms);
    AddBd3Frames(w, T, ep);
}

void Replay::AddBd3Frames(PackageWriter& w, int64_t T, const ConvertedEpoch& ep)
{
    // B-CNAV1 frames last 18 s, B-CNAV2 messages 3 s (types 10, 11 and 30 in
    // turn): at each boundary of BDS time the one that ended there, for the
    // BDS satellites of the epoch with a record of that message. The
    // recordings track no B1C or B2a signal: a satellite tracked on any
    // signal stands for one tracked on these.
    const int64_t bdt = T - 14000;
    if (bdt % 3000 != 0) return;
    std::set<unsigned> sats;
    for (const StRangeObs_t& o : ep.aObs)
        if (o.usSatIndex >= 161 && o.usSatIndex <= 223) sats.insert(o.usSatIndex);
    std::vector<Bd3FrameEntry> frames;
    for (int sig = 0; sig < 2; ++sig) {
        const int64_t len = sig == 0 ? 18000 : 3000;
        const int64_t start = bdt - len;
        if (bdt % len != 0 || start < 0 || start + 14000 < m_llPassStart_ms) continue;
        const uint32_t sow = static_cast<uint32_t>((start % kWeek_ms) / 1000);
        static const int kTypes[3] = {10, 11, 30};
        for (unsigned q : sats) {
            auto it = m_bds3Sel[sig].find(q);
            if (it == m_bds3Sel[sig].end()) continue;
            const rinex::NavRecord& r = m_nav.aBds3[it->second];
            Bd3FrameEntry f;
            f.uSat = q;
            f.bB2a = sig == 1;
            bool ok = false;
            if (sig == 0) {
                ok = BuildBcnav1Frame(r, sow, f.aucBits, m_iLoop);
            } else {
                Bcnav2Message m;
                ok = BuildBcnav2Message(r, kTypes[sow / 3 % 3], sow, m, m_iLoop);
                std::copy(m.begin(), m.end(), f.aucBits.begin());
            }
            if (ok) frames.push_back(f);
        }
    }
    const int64_t t = bdt - 3000;
    if (!frames.empty() && t >= 0) w.AddBd3Frames(frames, static_cast<int>(t / kWeek_ms) - 1356, t % kWeek_ms);
}

int64_t Replay::AddBdsD2Pages(int64_t T, const ConvertedEpoch& ep, std::vector<std::pair<unsigned, LnavSubframe>>& out)
{
    // A D2 frame lasts 3 s and begins with subframe 1, whose ten pages carry
    // the ephemeris, one page a frame (page 1 in frames starting on a
    // 30-s boundary). At each 3-s boundary of BDS time the page of the frame
    // that ended there, for the GEO satellites of the epoch.
    constexpr int64_t kD2Frame_ms = 3000;
    const int64_t bdt = T - 14000;
    const int64_t start = bdt - kD2Frame_ms;
    if (bdt % kD2Frame_ms != 0 || start < 0 || start + 14000 < m_llPassStart_ms) return start;
    const uint32_t sow = static_cast<uint32_t>((start % kWeek_ms) / 1000);
    const int page = static_cast<int>(sow / 3 % 10) + 1;
    std::set<unsigned> done;
    for (const StRangeObs_t& o : ep.aObs) {
        const unsigned q = o.usSatIndex;
        const bool geo = (q >= 161 && q <= 165) || (q >= 219 && q <= 223);
        if (!geo || !done.insert(q).second) continue;
        auto it = m_sel.find(q);
        if (it == m_sel.end()) continue;
        LnavSubframe sf;
        if (BuildBdsD2Page(m_nav.aRecord[it->second], page, sow, sf, m_iLoop)) out.emplace_back(q, sf);
    }
    return start;
}

void Replay::Visibility(const ConvertedEpoch& ep, std::vector<VisEntry>& vis)
{
    vis.clear();
    if (m_adRcv[0] == 0.0 && m_adRcv[1] == 0.0 && m_adRcv[2] == 0.0) return;
    const CCoord rcv(m_adRcv[0], m_adRcv[1], m_adRcv[2]);
    StRcvPos_t rp{m_adRcv[0], m_adRcv[1], m_adRcv[2], m_dRcvLat, m_dRcvLon};
    const double tow = static_cast<double>(ep.llMsOfWeek) * 0.001;
    std::set<unsigned> done;
    for (const StRangeObs_t& o : ep.aObs) {
        unsigned q = o.usSatIndex;
        if (q >= 193 && q <= 197) q -= 160;   // QZSS as the positioning chain numbers it
        if (!done.insert(q).second) continue;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof(sp));
        if (m_eph->ComputeSatPosDirect(q, 0xffff, 0, tow, 0.0, rcv, sp, 0) != 1) continue;
        ComputeAzEl(sp, rp);
        VisEntry v;
        v.uiSatIndex = q;
        v.dElevation_deg = sp.fElevation * kRadToDeg;
        double az = sp.fAzimuth * kRadToDeg;
        if (az < 0.0) az += 360.0;
        v.dAzimuth_deg = az;
        if (v.dElevation_deg >= -90.0 && v.dElevation_deg <= 90.0 && az >= 0.0 && az <= 360.0) vis.push_back(v);
    }
}

void Replay::AddGalPages(PackageWriter& w, int64_t T, const ConvertedEpoch& ep)
{
    // E1-B: a word every 2 s, the ephemeris words 1-5 in the first five
    // slots of each 30-s subframe. E5a-I: a page every 10 s, the ephemeris
    // pages 1-3 in the first three slots of each 50-s subframe. Each goes at
    // the epoch where it ended; both ride in one message.
    if (T < kFnavPage_ms) return;
    const int64_t inavStart = T - kInavWord_ms, fnavStart = T - kFnavPage_ms;
    const int inavType = T % kInavWord_ms == 0 ? static_cast<int>((inavStart % kInavSubframe_ms) / kInavWord_ms) + 1 : 0;
    const int fnavType = T % kFnavPage_ms == 0 ? static_cast<int>((fnavStart % kFnavSubframe_ms) / kFnavPage_ms) + 1 : 0;
    const bool inav = inavType >= 1 && inavType <= 5, fnav = fnavType >= 1 && fnavType <= 3;
    if (!inav && !fnav) return;
    auto gst = [](int64_t t, uint32_t* week, uint32_t* tow) {
        *week = static_cast<uint32_t>(t / kWeek_ms) - kGalWeekOffset;
        *tow = static_cast<uint32_t>((t % kWeek_ms) / 1000);
    };
    uint32_t iw = 0, it = 0, fw = 0, ft = 0;
    gst(inavStart, &iw, &it);
    gst(fnavStart, &fw, &ft);
    std::vector<std::pair<unsigned, InavWord>> words;
    std::vector<std::pair<unsigned, FnavPage>> pages;
    std::set<unsigned> done;
    for (const StRangeObs_t& o : ep.aObs) {
        const unsigned q = o.usSatIndex;
        if (q < 75 || q > 110 || !done.insert(q).second) continue;
        auto sel = m_sel.find(q);
        if (sel == m_sel.end()) continue;
        StGalEphem_t e = m_gal[sel->second];
        e.uWeek += static_cast<uint32_t>(m_iLoop);
        InavWord word;
        if (inav && BuildInavWord(e, inavType, m_nav.stGal, iw, it, word)) words.emplace_back(q, word);
        FnavPage page;
        if (fnav && BuildFnavPage(e, fnavType, m_nav.stGal, fw, ft, page)) pages.emplace_back(q, page);
    }
    // The message's time: the start of the I/NAV word when there is one.
    const int64_t start = words.empty() ? fnavStart : inavStart;
    w.AddGalPages(words, pages, static_cast<int>(words.empty() ? fw : iw), start % kWeek_ms);
}

void Replay::AddGloStrings(PackageWriter& w, int64_t T, const ConvertedEpoch& ep)
{
    // A string every 2 s of GLONASS time, strings 1-5 in the first 10 s of
    // each 30-s frame, each at the epoch where it ended; at the end of
    // string 4 the frame's ephemeris strings 1-4 go as one set too. A string
    // (or set) that began before the recording was not received whole.
    const int64_t glo = T - static_cast<int64_t>(m_iLeap) * 1000;   // UTC, whose frames GLONASS time shares
    if (glo % kGloString_ms != 0) return;
    const int64_t start = glo - kGloString_ms;
    const int m = static_cast<int>(((start % kGloFrame_ms) + kGloFrame_ms) % kGloFrame_ms / kGloString_ms) + 1;
    if (m > kGloImmediateStrings || T - kGloString_ms < m_llPassStart_ms) return;
    const GloTime end = GloTimeOfGps(T, m_iLeap);
    const int64_t frameStartGps = T - kGloString_ms * m;
    const GloTime frame = GloTimeOfGps(frameStartGps, m_iLeap);
    const bool set = m == kGloEphStrings && frameStartGps >= m_llPassStart_ms;
    std::vector<PackageWriter::GloEntry> strings;
    std::vector<PackageWriter::GloEphEntry> sets;
    std::set<unsigned> done;
    for (const StRangeObs_t& o : ep.aObs) {
        const unsigned q = o.usSatIndex;
        if (q < 38 || q > 61 || !done.insert(q).second) continue;
        auto it = m_sel.find(q);
        if (it == m_sel.end()) continue;
        StGloEphem_t e;
        if (!rinex::ToGloEphem(m_nav.aRecord[it->second], m_iLeap, e)) continue;
        PackageWriter::GloEntry s;
        s.uSat = q;
        s.iFreq = static_cast<int>(e.usFreqChan) - 7;
        if (!BuildGloString(e, m, frame, s.string)) continue;
        strings.push_back(s);
        if (!set) continue;
        PackageWriter::GloEphEntry x;
        x.uSat = q;
        x.iFreq = s.iFreq;
        bool ok = true;
        for (int k = 1; k <= kGloEphStrings && ok; ++k) ok = BuildGloString(e, k, frame, x.strings[static_cast<size_t>(k - 1)]);
        if (ok) sets.push_back(x);
    }
    w.AddGloStrings(strings, end);
    w.AddGloEphStrings(sets, end);
}

void Replay::AddSbasRawFrames(PackageWriter& w, int64_t T)
{
    // One message per epoch package (the intake keeps one per package): the
    // frames recorded since the last epoch, at most 32, with the time of the
    // newest (at a 1-s output period all of them share that second).
    std::vector<uint8_t> entries;
    int week = 0;
    int64_t ms = 0;
    size_t n = 0;
    while (m_uSbasRawNext < m_sbasRaw.size() && m_sbasRaw[m_uSbasRawNext].llT + m_llSbasShift_ms <= T) {
        const SbasRawFrame& f = m_sbasRaw[m_uSbasRawNext++];
        if (n == kSbasRawPerMessage) continue;
        entries.insert(entries.end(), f.aucEntry, f.aucEntry + kSbasRawEntryBytes);
        week = f.iWeek;
        ms = f.llMsOfWeek;
        ++n;
    }
    if (n > 0) w.AddSbasRawFrames(entries, static_cast<int>(n), week, ms);
}

void Replay::AddGpsAlmanacs(PackageWriter& w, int64_t T)
{
    if (m_alm.empty()) return;
    if (!m_bAlmShiftSet) {
        m_bAlmShiftSet = true;
        const int64_t d = T - m_alm.front().llT;
        if (d > kSbasSameDay_ms || d < -kSbasSameDay_ms) {
            m_llAlmShift_ms = d / 1000 * 1000;
            if (m_report) {
                m_report(0, "the GPS subframes are of another day than the observations: each almanac goes out " +
                                std::to_string(m_llAlmShift_ms / 1000) + " s after its recorded time");
            }
        }
    }
    // The pages due, the newest of each satellite; one message (its entries
    // keyed by PRN in the intake's store).
    std::map<uint32_t, const GpsAlmanacPage*> due;
    int64_t t = 0;
    while (m_uAlmNext < m_alm.size() && m_alm[m_uAlmNext].llT + m_llAlmShift_ms <= T) {
        const GpsAlmanacPage& p = m_alm[m_uAlmNext++];
        uint32_t prn;
        std::memcpy(&prn, p.aRecord.data(), sizeof(prn));
        due[prn] = &p;
        t = p.llT + m_llAlmShift_ms;
    }
    if (due.empty()) return;
    std::vector<uint8_t> entries;
    for (const auto& kv : due) entries.insert(entries.end(), kv.second->aRecord.begin(), kv.second->aRecord.end());
    w.AddGpsAlmanacs(entries, static_cast<int>(due.size()), static_cast<int>(t / kWeek_ms), t % kWeek_ms);
}

void Replay::AddSbas(int64_t T, uint32_t ts, uint8_t rate, Output& out)
{
    if (m_sbas.empty()) return;
    if (!m_bSbasShiftSet) {
        m_bSbasShiftSet = true;
        const int64_t d = T - m_sbas.front().llT;
        if (d > kSbasSameDay_ms || d < -kSbasSameDay_ms) {
            // Whole seconds, so every message keeps its place in the epochs.
            m_llSbasShift_ms = d / 1000 * 1000;
            if (m_report) {
                m_report(0, "the SBAS messages are of another day than the observations: each goes out " +
                                std::to_string(m_llSbasShift_ms / 1000) + " s after its recorded time");
            }
        }
    }
    PackageWriter w;
    w.Begin(ts, rate);
    while (m_uSbasNext < m_sbas.size() && m_sbas[m_uSbasNext].llT + m_llSbasShift_ms <= T) {
        const SbasRecord& r = m_sbas[m_uSbasNext];
        // The intake lists at most 22 messages of a package; a full package
        // goes and the next one starts.
        if (w.Count() >= kSbasPerPackage || !w.AddSbas(r.ucMsgId, r.iWeek, r.llMsOfWeek, r.aRecord)) {
            out.aPackage.push_back(w.Finish());
            w.Begin(ts, rate);
            if (!w.AddSbas(r.ucMsgId, r.iWeek, r.llMsOfWeek, r.aRecord)) break;
        }
        ++m_uSbasNext;
        ++out.uSbasCount;
    }
    if (!w.Empty()) out.aPackage.push_back(w.Finish());
}

void Replay::SendBehind(const Recorded& r, const Schedule& sched, uint32_t ts, Output& out)
{
    // The observations at their recorded time only: the navigation data and
    // the broadcast frames run on the schedule's time, which does not go back.
    const int week = static_cast<int>(r.llT / kWeek_ms);
    const int64_t ms = r.llT % kWeek_ms;
    std::vector<VisEntry> vis;
    Visibility(r.ep, vis);
    PackageWriter w;
    w.Begin(ts, RateOf(sched.Period()));
    w.AddRange(week, ms, m_iLeap, r.ep.aObs);
    if (!vis.empty()) w.AddSatVis(week, ms, vis);
    w.AddTimeHeader(week, ms);
    out.aPackage.push_back(w.Finish());
    out.iWeek = week;
    out.llMsOfWeek = ms;
    out.uObsCount = r.ep.aObs.size();
    out.bRecorded = true;
    out.bBehind = true;
}

bool Replay::Next(Schedule& sched, uint32_t ts, Output& out)
{
    out = Output();
    if (m_behind.bValid) {
        SendBehind(m_behind, sched, ts, out);
        m_behind = Recorded();
        return true;
    }
    int64_t T;
    if (!m_bStarted) {
        m_bStarted = true;
        if (!ReadRecorded(m_cur)) {
            if (m_report) m_report(3, "the observation file holds no epochs to replay");
            return false;
        }
        ReadRecorded(m_next);
        T = m_cur.llT;
        m_llPassStart_ms = T;
    } else {
        T = sched.After(m_llT);
    }
    ConvertedEpoch ep;
    for (;;) {
        while (m_next.bValid && m_next.llT <= T) {
            if (m_cur.bValid && m_cur.llT == T && m_next.llT < m_cur.llT) {
                // Dated behind the epoch going out now: it follows it.
                m_behind = std::move(m_next);
                ReadRecorded(m_next);
                break;
            }
            if (m_cur.bValid && m_next.llT < m_cur.llT && m_cur.llT - m_next.llT < sched.Period()) {
                // Another one queued behind the newest epoch, which went out
                // before: it goes now, the schedule's epoch after it. (Time
                // that went back further is no queued epoch.)
                Recorded behind = std::move(m_next);
                ReadRecorded(m_next);
                SendBehind(behind, sched, ts, out);
                return true;
            }
            m_cur = std::move(m_next);
            ReadRecorded(m_next);
        }
        if (m_cur.bValid && m_cur.llT == T) {
            ep = m_cur.ep;
            out.bRecorded = true;
            break;
        }
        if (m_cur.bValid && T > m_cur.llT && m_next.bValid && T < m_next.llT &&
            m_next.llT - m_cur.llT <= kCarryLimit_ms) {
            CarryForward(m_cur.ep, T - m_cur.llT, ep);
            break;
        }
        if (m_next.bValid) {
            T = m_next.llT;   // a gap longer than the carry limit: on to the next recorded epoch
            continue;
        }
        if (!m_opt.bLoop || !Restart()) return false;
        out.bRestarted = true;
        T = m_cur.llT;
        m_llPassStart_ms = T;
    }
    m_llT = T;
    const int week = static_cast<int>(T / kWeek_ms);
    const int64_t ms = T % kWeek_ms;
    const uint8_t rate = RateOf(sched.Period());

    bool anyNew = m_bNavDirty;
    m_bNavDirty = false;
    SelectNav(T, anyNew);
    bool navSent = false;
    if (!m_nav.aRecord.empty() && (anyNew || m_llLastNav_ms < 0 || T - m_llLastNav_ms >= kNavRepeat_ms)) {
        BuildNav(week, ms, ts, rate, out, true);
        m_llLastNav_ms = T;
        navSent = true;
    }

    AddSecond(T, ts, rate, out);
    AddSbas(T, ts, rate, out);

    std::vector<VisEntry> vis;
    Visibility(ep, vis);
    PackageWriter w;
    w.Begin(ts, rate);
    w.AddRange(week, ms, m_iLeap, ep.aObs);
    if (!vis.empty()) w.AddSatVis(week, ms, vis);
    w.AddTimeHeader(week, ms);
    // The Galileo ionosphere is a per-epoch state block: it rides in the
    // epoch package whenever the navigation data goes out.
    if (navSent) w.AddGalIono(m_nav.stGal, week, ms);
    if (ms % 1000 == 0) w.AddPps(week, ms);
    AddSubframes(w, T, ep);
    AddSbasRawFrames(w, T);
    AddGalPages(w, T, ep);
    AddGloStrings(w, T, ep);
    AddGpsAlmanacs(w, T);
    out.aPackage.push_back(w.Finish());
    out.iWeek = week;
    out.llMsOfWeek = ms;
    out.uObsCount = ep.aObs.size();
    return true;
}

}  // namespace zolbb
