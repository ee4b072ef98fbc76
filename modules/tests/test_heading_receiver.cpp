// End to end: dual-antenna heading. One receiver replays base.obs of the
// recorded static pair as its first antenna and rover.obs as its second,
// with the RTK engine process MRTK0 beside it. In a heading mode the second
// antenna's epochs are the own base epochs (station 999) that MRTK0 resolves
// and the heading module carries; HEADINGA and GPHDT on COM1 must give the
// heading and length of the surveyed baseline (GeographicLib's CartConvert
// on the two surveyed positions), printed beside RTKLIB's moving-base
// solution on the same files; gpsd's gpsdecode must read every GPHDT
// sentence back with its heading, and GPHPR, GPROT, GPTRA and KSXT (which
// gpsd does not know) must carry the same headings with good checksums.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

using zoltest::FindOnPath;

std::vector<std::string> Split(const std::string& s, char sep) { return zoltest::SplitFields(s, sep); }

double HeadingDiff(double a, double b)
{
    double d = a - b;
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

// The surveyed baseline from the second antenna (rover.obs) to the first
// (base.obs) in the local frame of the second: GeographicLib's CartConvert.
bool SurveyedBaseline(const std::string& dir, double* heading, double* length, std::string* err)
{
    const std::string tool = FindOnPath("CartConvert");
    if (tool.empty()) {
        *err = "CartConvert (Debian package geographiclib-tools) is not installed: run scripts/setup";
        return false;
    }
    double b[3], r[3];
    std::ifstream bp(dir + "base_position.txt"), rp(dir + "rover_position.txt");
    if (!(bp >> b[0] >> b[1] >> b[2]) || !(rp >> r[0] >> r[1] >> r[2])) {
        *err = "surveyed positions not found under " + dir;
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream in(tmp + "/in.txt");
        char line[128];
        snprintf(line, sizeof line, "%.9f %.9f %.4f\n", b[0], b[1], b[2]);
        in << line;
    }
    char origin[128];
    snprintf(origin, sizeof origin, "%.9f %.9f %.4f", r[0], r[1], r[2]);
    std::string out;
    const int rc = zoltest::RunProgram({"/bin/sh", "-c", tool + " -l " + origin + " < " + tmp + "/in.txt"}, &out, 30000);
    zoltest::RemoveTree(tmp);
    double e, n, u;
    if (rc != 0 || std::sscanf(out.c_str(), "%lf %lf %lf", &e, &n, &u) != 3) {
        *err = "CartConvert failed: " + out;
        return false;
    }
    *heading = std::atan2(e, n) * 180.0 / M_PI;
    if (*heading < 0) *heading += 360.0;
    *length = std::sqrt(e * e + n * n + u * u);
    return true;
}

// RTKLIB's moving-base solution on the same files (base.obs moving rover,
// rover.obs moving base): mean heading and length, for the record.
bool RtklibMovingBase(const std::string& dir, double* heading, double* length, std::string* err)
{
    const std::string tool = FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        *err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream c(tmp + "/mb.conf");
        c << "pos1-posmode=movingbase\npos1-frequency=l1+l2\npos1-elmask=10\npos1-navsys=45\n"
             "pos2-armode=continuous\nout-solformat=enu\n";
    }
    std::string out;
    const int rc = zoltest::RunProgram({tool, "-k", tmp + "/mb.conf", "-o", tmp + "/mb.pos", dir + "base.obs",
                                        dir + "rover.obs", dir + "base.nav"},
                                       &out, 180000);
    double se = 0, sn = 0, su = 0;
    int n = 0;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(tmp + "/mb.pos")) {
        if (r.v.size() < 4 || r.v[3] != 1.0) continue;
        se += r.v[0];
        sn += r.v[1];
        su += r.v[2];
        ++n;
    }
    zoltest::RemoveTree(tmp);
    if (rc != 0 || n == 0) {
        *err = "rnx2rtkp gave no fixed solution (" + std::to_string(rc) + "): " + out;
        return false;
    }
    *heading = std::atan2(se / n, sn / n) * 180.0 / M_PI;
    if (*heading < 0) *heading += 360.0;
    *length = std::sqrt(se * se + sn * sn + su * su) / n;
    return true;
}

bool NmeaChecksumOk(const std::string& s)
{
    const size_t star = s.rfind('*');
    if (s.empty() || s[0] != '$' || star == std::string::npos || star + 3 > s.size()) return false;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) x ^= static_cast<unsigned char>(s[i]);
    char want[3];
    snprintf(want, sizeof want, "%02X", x);
    return s.compare(star + 1, 2, want) == 0;
}

// A true-heading sentence of any talker ("$GPHDT," ... "$GNHDT,").
bool IsHdt(const std::string& line) { return line.size() > 7 && line[0] == '$' && line.compare(3, 4, "HDT,") == 0; }

// gpsd's gpsdecode on the sentences: the headings of its ATT reports, in
// order; false with the reason when it fails or reports a fault.
bool GpsdecodeHeadings(const std::vector<std::string>& sentences, std::vector<double>* headings, std::string* err)
{
    const std::string tool = FindOnPath("gpsdecode");
    if (tool.empty()) {
        *err = "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream f(tmp + "/hdt.nmea", std::ios::binary);
        for (const std::string& l : sentences) f << l << "\r\n";
    }
    std::string json, debug;
    const int rc = zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\" 2>&1", tool, tmp + "/hdt.nmea"}, &json, 60000);
    zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -d -D 4 < \"$1\" 2>&1", tool, tmp + "/hdt.nmea"}, &debug, 60000);
    zoltest::RemoveTree(tmp);
    if (rc != 0 || debug.find(":WARN:") != std::string::npos || debug.find(":ERROR:") != std::string::npos) {
        *err = "gpsdecode: " + debug;
        return false;
    }
    for (const std::string& l : Split(json, '\n')) {
        const size_t at = l.find("\"heading\":");
        if (l.find("\"class\":\"ATT\"") == std::string::npos || at == std::string::npos) continue;
        headings->push_back(std::atof(l.c_str() + at + 10));
    }
    return true;
}

// The HEADINGA lines of a run. The heading of an epoch needs a result of
// the RTK engine process (MATCHEDPOSA, given out as it comes in). When the
// first one comes depends on how fast the machine runs that process, not on
// the receiver: the epochs before it have no heading (INSUFFICIENT_OBS),
// however many replayed epochs a slowed process lets go by. Fixes and
// lengths are also counted on the epochs after it, which the heading engine
// had what it needs for.
struct HeadingaTally {
    double truthHeading = 0, truthLength = 0;
    int headings = 0, computed = 0, fixed = 0, lengthWithin = 0;
    double sumH2 = 0;                     // squared heading errors of the fixed epochs
    std::vector<double> computedHeadings; // of the epochs with a heading
    bool rtkResult = false;
    int beforeResult = 0, withResult = 0, fixedWithResult = 0, lengthWithinWithResult = 0;

    void TakeMatchedPos(const std::string& line)
    {
        zoltest::AsciiLog a;
        if (zoltest::ParseAsciiLog(line, &a) && a.crcOk && !a.body.empty() && a.body[0] == "SOL_COMPUTED")
            rtkResult = true;
    }

    void TakeHeadinga(const std::string& line)
    {
        const size_t semi = line.find(';'), star = line.rfind('*');
        ASSERT_TRUE(semi != std::string::npos && star != std::string::npos) << line;
        char crc[16];
        snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
        EXPECT_EQ(line.substr(star + 1), crc) << line;
        const std::vector<std::string> b = Split(line.substr(semi + 1, star - semi - 1), ',');
        ASSERT_GE(b.size(), 5u) << line;
        ++headings;
        if (rtkResult) ++withResult;
        else ++beforeResult;
        if (b[0] != "SOL_COMPUTED") {
            EXPECT_TRUE(rtkResult || b[0] == "INSUFFICIENT_OBS") << "before the RTK engine's first result: " << line;
            return;
        }
        ++computed;
        computedHeadings.push_back(std::atof(b[3].c_str()));
        if (b[1].find("_INT") == std::string::npos) return;
        ++fixed;
        const double L = std::atof(b[2].c_str()), h = std::atof(b[3].c_str());
        const double dh = HeadingDiff(h, truthHeading);
        sumH2 += dh * dh;
        const bool within = std::fabs(L - truthLength) <= 0.002;
        if (within) ++lengthWithin;
        if (rtkResult) {
            ++fixedWithResult;
            if (within) ++lengthWithinWithResult;
        }
    }
};

} // namespace

TEST(HeadingReceiver, HeadingOfTheSurveyedBaselineFromTwoAntennas)
{
    const std::string dir = DataDir();
    double truthHeading = 0, truthLength = 0, rtklibHeading = 0, rtklibLength = 0;
    std::string err;
    ASSERT_TRUE(SurveyedBaseline(dir, &truthHeading, &truthLength, &err)) << err;
    ASSERT_TRUE(RtklibMovingBase(dir, &rtklibHeading, &rtklibLength, &err)) << err;

    // The engine process's load gate passes every epoch: it judges its load
    // by its own share of a core, which the quicker replay raises, and how
    // busy the test machine is is not what this test looks at.
    setenv("ZOL_CPU_IDLE", "100", 1);
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* line : {"MODE HEADING2", "HEADING ENABLE", "LOG COM1 HEADINGA ONTIME 1", "LOG COM1 GPHDT ONTIME 1",
                             "LOG COM1 GPHPR ONTIME 1", "LOG COM1 GPROT ONTIME 1", "LOG COM1 KSXT ONTIME 1",
                             "LOG COM1 GPTRA ONCHANGED", "LOG COM1 MATCHEDPOSA ONCHANGED"}) {
        ASSERT_TRUE(rx.Type(line));
        ASSERT_NE(rx.ReadUntil(std::string("$command,") + line + ",response: OK", zoltest::kFaultOnlyMs).find(line), std::string::npos)
            << line << "\n" << rx.Received();
    }
    rx.Clear();
    // One recorded second every 200 ms of wall time: what is checked here
    // is computed on the recorded times, not on the clock.
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "base.obs", dir + "base.nav", "--rinex2", dir + "rover.obs", "--pace",
                                "period", "--wall-period", "200", "--count", "150"}))
        << rx.Error();
    // The replay's end, then what the last epochs still give.
    for (const long long end = zoltest::MonotonicMs() + 165000;
         rx.ReplayProcess()->Wait(0) == -1 && zoltest::MonotonicMs() < end;)
        rx.ReadUntil("#NOSUCHLOG", 500);
    EXPECT_EQ(0, rx.ReplayProcess()->Wait(0)) << "the replay did not end";
    ASSERT_TRUE(rx.AllServed()) << "ZOLMain did not serve a request after the replay";
    const std::string got = rx.Received();

    HeadingaTally t;
    t.truthHeading = truthHeading;
    t.truthLength = truthLength;
    double sumHdt2 = 0;
    std::vector<double> hdtHeadings;
    std::vector<std::string> hdtSentences;
    int hdt = 0;
    // The other heading sentences: HPR, TRA and KSXT headings of the epochs
    // with a heading, ROT rates and statuses.
    std::vector<double> hprHeadings, traHeadings, ksxtHeadings, rotRates;
    int hpr = 0, rot = 0, rotValid = 0, ksxt = 0;
    for (const std::string& raw : Split(got, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#HEADINGA,", 0) == 0) {
            ASSERT_NO_FATAL_FAILURE(t.TakeHeadinga(line));
        } else if (line.rfind("#MATCHEDPOSA,", 0) == 0) {
            t.TakeMatchedPos(line);
        } else if (line.size() > 7 && line[0] == '$' && line.compare(3, 4, "HPR,") == 0) {
            ++hpr;
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Split(line, ',');
            ASSERT_GE(f.size(), 9u) << line;
            if (f[5] != "0") hprHeadings.push_back(std::atof(f[2].c_str()));
        } else if (line.size() > 7 && line[0] == '$' && line.compare(3, 4, "ROT,") == 0) {
            ++rot;
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Split(line, ',');
            ASSERT_GE(f.size(), 3u) << line;
            if (f[2].compare(0, 1, "A") == 0) {
                ++rotValid;
                rotRates.push_back(std::atof(f[1].c_str()));
            }
        } else if (line.size() > 7 && line[0] == '$' && line.compare(3, 4, "TRA,") == 0) {
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Split(line, ',');
            ASSERT_GE(f.size(), 9u) << line;
            EXPECT_NE(f[5], "0") << "a computed heading: " << line;
            traHeadings.push_back(std::atof(f[2].c_str()));
        } else if (line.rfind("$KSXT,", 0) == 0) {
            ++ksxt;
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Split(line, ',');
            ASSERT_GE(f.size(), 12u) << line;
            if (f[11] != "0") ksxtHeadings.push_back(std::atof(f[5].c_str()));
        } else if (IsHdt(line)) {
            ++hdt;
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            hdtSentences.push_back(line);
            const std::vector<std::string> f = Split(line, ',');
            ASSERT_GE(f.size(), 3u) << line;
            if (f[1].empty()) continue;
            // The talker of the default AUTO setting: several systems.
            EXPECT_EQ(line.compare(0, 7, "$GNHDT,"), 0) << line;
            hdtHeadings.push_back(std::atof(f[1].c_str()));
            const double dh = HeadingDiff(hdtHeadings.back(), truthHeading);
            sumHdt2 += dh * dh;
        }
    }
    const int hdtOk = static_cast<int>(hdtHeadings.size());
    const double rms = t.fixed > 0 ? std::sqrt(t.sumH2 / t.fixed) : -1;
    const double rmsHdt = hdtOk > 0 ? std::sqrt(sumHdt2 / hdtOk) : -1;
    printf("surveyed baseline: heading %.3f deg, length %.4f m\n", truthHeading, truthLength);
    printf("rnx2rtkp moving base: heading %.3f deg, length %.4f m\n", rtklibHeading, rtklibLength);
    printf("receiver: %d HEADINGA (%d fixed, heading RMS %.3f deg, %d lengths within 2 mm), %d GPHDT (%d with a "
           "heading, RMS %.3f deg)\n",
           t.headings, t.fixed, rms, t.lengthWithin, hdt, hdtOk, rmsHdt);
    printf("the RTK engine's first result came after %d epochs; of the %d after it, %d fixed, %d lengths within "
           "2 mm\n",
           t.beforeResult, t.withResult, t.fixedWithResult, t.lengthWithinWithResult);
    ASSERT_GT(t.headings, 100) << got.substr(0, 2000);
    EXPECT_LT(rms, 0.1) << "heading RMS against the survey";
    EXPECT_NEAR(HeadingDiff(rtklibHeading, truthHeading), 0.0, 0.1) << "the oracle itself";
    // From the RTK engine's first result on, a fixed heading with the length
    // of the surveyed baseline within 2 mm on at least 95 % of the epochs;
    // the first result within the first third of the replay (a bound only
    // an engine that stalls reaches: on loaded two-CPU sanitizer runs it
    // came after 2 to 14 of the 200-ms epochs).
    EXPECT_GT(t.withResult, 100) << "the RTK engine's first result came after " << t.beforeResult << " epochs";
    EXPECT_GE(t.fixedWithResult * 100, t.withResult * 95) << "fixed headings";
    EXPECT_GE(t.lengthWithinWithResult * 100, t.withResult * 95) << "lengths within 2 mm of " << truthLength;
    EXPECT_GE(t.lengthWithin * 100, t.fixed * 95) << "lengths within 2 mm of " << truthLength << " on fixed epochs";

    // GPHDT carries the heading of every epoch that has one: one sentence
    // per epoch, the same headings as HEADINGA (to its four decimals).
    EXPECT_EQ(hdt, t.headings);
    ASSERT_EQ(hdtHeadings.size(), t.computedHeadings.size());
    for (size_t i = 0; i < hdtHeadings.size(); ++i) EXPECT_NEAR(hdtHeadings[i], t.computedHeadings[i], 6e-5) << i;
    EXPECT_LT(rmsHdt, 0.1) << "GPHDT heading RMS against the survey";
    // HPR, TRA and KSXT give the same headings (to their two decimals) once
    // per epoch or per solution; ROT the rate of a still baseline.
    EXPECT_EQ(hpr, t.headings);
    EXPECT_EQ(rot, t.headings);
    EXPECT_EQ(ksxt, t.headings);
    for (const std::vector<double>* v : {&hprHeadings, &traHeadings, &ksxtHeadings}) {
        ASSERT_EQ(v->size(), hdtHeadings.size());
        for (size_t i = 0; i < v->size(); ++i) EXPECT_NEAR((*v)[i], hdtHeadings[i], 0.0051) << i;
    }
    EXPECT_GE(rotValid, t.fixed - 1);
    for (double r : rotRates) EXPECT_LT(std::fabs(r), 30.0) << "deg/min";
    // gpsd reads every sentence and gives each heading back.
    std::vector<double> gpsd;
    ASSERT_TRUE(GpsdecodeHeadings(hdtSentences, &gpsd, &err)) << err;
    ASSERT_EQ(gpsd.size(), hdtHeadings.size());
    for (size_t i = 0; i < gpsd.size(); ++i) EXPECT_NEAR(gpsd[i], hdtHeadings[i], 6e-4) << i;
}

// The antennas' replay started again 48 s earlier than where it stopped (the
// receiver's time goes back): the heading comes again within 5 s of recorded
// time of the new start, as the RTK engine and the positions do, and GPHDT
// carries it; the heading is not held back until the later time comes again.
TEST(HeadingReceiver, HeadingComesBackSoonAfterTheTimeWentBack)
{
    const std::string dir = DataDir();
    setenv("ZOL_CPU_IDLE", "100", 1);
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* line : {"MODE HEADING2", "HEADING ENABLE", "LOG COM1 HEADINGA ONTIME 1", "LOG COM1 GPHDT ONTIME 1"}) {
        ASSERT_TRUE(rx.Type(line));
        ASSERT_NE(rx.ReadUntil(std::string("$command,") + line + ",response: OK", zoltest::kFaultOnlyMs).find(line), std::string::npos)
            << line << "\n" << rx.Received();
    }
    // Each pass: the replay to its end, then COM1 until the HEADINGA of its
    // last epoch (a bound only a fault reaches). Returns (time, computed) of each
    // HEADINGA and the GPHDT headings given.
    struct Heading {
        long long t_ms;
        bool computed;
    };
    // (The second pass at the board's pace, a second a recorded second: the
    // engine process takes only the newest epoch when several wait, so an
    // engine that a loaded machine slows below the replay's pace would skip
    // epochs, and the machine, not the receiver, would decide how many
    // recorded seconds the new fix takes.)
    auto pass = [&](int start, int count, int wallMs, std::vector<Heading>* h, int* hdtWithHeading) {
        rx.Clear();
        ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "base.obs", dir + "base.nav", "--rinex2", dir + "rover.obs",
                                    "--pace", "period", "--wall-period", std::to_string(wallMs), "--start",
                                    std::to_string(start),
                                    "--count", std::to_string(count)}))
            << rx.Error();
        const std::string out = rx.ReplayProcess()->ReadAll(120000);
        ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << out;
        for (const long long end = zoltest::MonotonicMs() + 120000; zoltest::MonotonicMs() < end;) {
            h->clear();
            *hdtWithHeading = 0;
            for (const std::string& raw : Split(rx.ReadUntil("\x01never\x02", 200), '\n')) {
                std::string line = raw;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                zoltest::AsciiLog a;
                if (line.rfind("#HEADINGA,", 0) == 0 && zoltest::ParseAsciiLog(line, &a) && !a.body.empty())
                    h->push_back({a.t_ms, a.body[0] == "SOL_COMPUTED"});
                if (IsHdt(line)) {
                    const std::vector<std::string> f = Split(line, ',');
                    if (f.size() > 1 && !f[1].empty()) ++*hdtWithHeading;
                }
            }
            if (!h->empty() && h->back().t_ms >= h->front().t_ms + (count - 1) * 1000LL) break;
        }
    };
    std::vector<Heading> first, second;
    int hdt1 = 0, hdt2 = 0;
    ASSERT_NO_FATAL_FAILURE(pass(0, 60, 100, &first, &hdt1));
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(first.back().computed) << "no heading at the end of the first pass";
    ASSERT_NO_FATAL_FAILURE(pass(11, 20, 1000, &second, &hdt2));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.back().t_ms - second.front().t_ms, 48000) << "the time went back 48 s";
    long long firstHeading = -1;
    int computed = 0;
    for (const Heading& h : second) {
        if (!h.computed) continue;
        ++computed;
        if (firstHeading < 0) firstHeading = h.t_ms;
    }
    std::printf("heading after the time went back 48 s: first heading %.1f s after the new start, %d of %zu "
                "HEADINGA computed, %d GPHDT with a heading\n",
                firstHeading < 0 ? -1.0 : (firstHeading - second.front().t_ms) / 1000.0, computed, second.size(), hdt2);
    ASSERT_GE(firstHeading, 0) << "no heading after the time went back";
    EXPECT_LE(firstHeading - second.front().t_ms, 5000);
    EXPECT_GE(hdt2, computed - 1);
    EXPECT_GE(zoltest::SysLogCount("went back", rx.SysLogPath()), 1) << "the restart is said in the system log";
}
