// End to end: a whole receiver replays the static rover recording at full
// speed with the time logs requested on COM1. TIMEA carries the recording's
// epochs and the navigation file's leap seconds; the clock of CLKDTA follows
// rnx2rtkp's single-point receiver clock on the same files; the pps file is
// the clock record of the last whole second; in timing mode at the surveyed
// position the clock estimate scatters less than the single-point clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "modules/tests/StaticRecordingReceiver.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"
#include "common/util/zol_util.h"

namespace {

constexpr int kEpochs = 301;
constexpr double kC = 299792458.0;


using zoltest::Split;

// '#' lines of one log name by epoch (GPS ms since the start of GPS time),
// their CRC checked.
std::map<long long, std::vector<std::string>> Lines(const std::string& s, const std::string& name, int& badCrc)
{
    std::map<long long, std::vector<std::string>> out;
    const std::string lead = "#" + name + ",";
    for (size_t at = s.find(lead); at != std::string::npos; at = s.find(lead, at + 1)) {
        const size_t end = s.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::string line = s.substr(at, end - at);
        const size_t semi = line.find(';'), star = line.rfind('*');
        if (semi == std::string::npos || star == std::string::npos || star < semi) continue;
        char crc[16];
        snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
        if (line.substr(star + 1) != crc) ++badCrc;
        const std::vector<std::string> h = Split(line.substr(1, semi - 1), ',');
        if (h.size() < 7) continue;
        const long long t = std::atoll(h[5].c_str()) * 604800000LL + std::llround(std::atof(h[6].c_str()) * 1000.0);
        out[t] = Split(line.substr(semi + 1, star - semi - 1), ',');
    }
    return out;
}

// Epoch times of the recording (GPS ms since the start of GPS time).
std::vector<long long> RecordingEpochs(const std::string& path)
{
    std::vector<long long> t;
    rinex::ObsReader in([](int, const std::string&) {});
    if (!in.Open(path)) return t;
    rinex::ObsEpoch e;
    while (in.Next(e)) t.push_back(e.iWeek * 604800000LL + std::llround(e.dSow * 1000.0));
    return t;
}

int NavLeapSeconds(const std::string& path)
{
    rinex::NavData nav;
    if (!rinex::ReadNavFile(path, nav, [](int, const std::string&) {})) return -1;
    return nav.iLeapSeconds;
}

// rnx2rtkp's single-point receiver clock (ns, GPS) by epoch, from the $CLK
// lines of its solution status output.
bool OracleClock(const std::string& dir, std::map<long long, double>& clk, std::string& err)
{
    std::string tmp, pos;
    if (!RunRnx2rtkp(dir,
                     "pos1-posmode=single\npos1-frequency=l1+l2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
                     "pos1-elmask=10\npos1-navsys=1\nout-solformat=llh\nout-timeform=tow\nout-outstat=state\n",
                     &tmp, &pos, err))
        return false;
    std::ifstream st(pos + ".stat");
    std::string line;
    while (std::getline(st, line)) {
        if (line.compare(0, 5, "$CLK,") != 0) continue;
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() < 6 || std::atoi(f[3].c_str()) == 0) continue;
        const long long t = std::atoll(f[1].c_str()) * 604800000LL + std::llround(std::atof(f[2].c_str()) * 1000.0);
        clk[t] = std::atof(f[5].c_str());
    }
    zoltest::RemoveTree(tmp);
    if (clk.size() < 250) {
        err = "rnx2rtkp gave " + std::to_string(clk.size()) + " clock values";
        return false;
    }
    return true;
}

// The GPS clock of a CLKDTA body, ns: whole milliseconds and 0.1 ns units.
double ClkDtGps_ns(const std::vector<std::string>& b)
{
    return std::atof(b[8].c_str()) * 1e6 + std::atof(b[9].c_str()) * 0.1;
}

// Residual scatter (ns) of a clock series about its best quadratic in time.
double Scatter(const std::map<long long, double>& c)
{
    if (c.size() < 10) return 1e99;
    const double t0 = static_cast<double>(c.begin()->first);
    double S[5] = {}, T[3] = {};
    for (const auto& kv : c) {
        const double t = (kv.first - t0) / 1000.0;
        double p = 1.0;
        for (int k = 0; k < 5; ++k, p *= t) S[k] += p;
        T[0] += kv.second;
        T[1] += kv.second * t;
        T[2] += kv.second * t * t;
    }
    double A[3][4] = {{S[0], S[1], S[2], T[0]}, {S[1], S[2], S[3], T[1]}, {S[2], S[3], S[4], T[2]}};
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            const double f = A[r][i] / A[i][i];
            for (int k = 0; k < 4; ++k) A[r][k] -= f * A[i][k];
        }
    const double a = A[0][3] / A[0][0], b = A[1][3] / A[1][1], q = A[2][3] / A[2][2];
    double sum = 0.0;
    for (const auto& kv : c) {
        const double t = (kv.first - t0) / 1000.0;
        const double r = kv.second - (a + b * t + q * t * t);
        sum += r * r;
    }
    return std::sqrt(sum / c.size());
}

class PpsReceiver : public StaticRecordingReceiver {
};

} // namespace

TEST_F(PpsReceiver, TimeAndClockLogsAgreeWithTheRecordingAndRnx2rtkp)
{
    std::map<long long, double> oracle;
    std::string err;
    ASSERT_TRUE(OracleClock(dir_, oracle, err)) << err;
    const std::vector<long long> epochs = RecordingEpochs(dir_ + "rover.obs");
    ASSERT_EQ(static_cast<size_t>(kEpochs), epochs.size());
    const int leap = NavLeapSeconds(dir_ + "base.nav");
    ASSERT_EQ(18, leap) << "LEAP SECONDS of base.nav";

    const std::string s = Run({"LOG COM1 TIMEA ONTIME 1", "LOG COM1 CLKDTA ONCHANGED"}, "#TIMEA,", kEpochs);
    int bad = 0;
    const auto timeA = Lines(s, "TIMEA", bad);
    const auto clk = Lines(s, "CLKDTA", bad);
    EXPECT_EQ(0, bad) << "lines with a wrong CRC";

    // TIMEA: one per epoch at the recording's times, UTC offset -18 s, the
    // calendar time the GPS time less 18 s. Under a loaded machine the
    // receiver may drop an epoch of the full-speed replay: at most two may
    // be missing, and they are named.
    std::string missing;
    for (long long t : epochs)
        if (timeA.count(t) == 0) missing += " " + std::to_string(t);
    if (!missing.empty()) {
        std::printf("TIMEA missing for epochs%s\n", missing.c_str());
        // What the receiver's processes said about epochs not taken in or
        // not sent, so that a loss names its stage.
        for (const zoltest::SysLogLine& l : zoltest::ReadSysLog(rx_.SysLogPath()))
            if (l.text.find("no epoch record") != std::string::npos ||
                l.text.find("iPortectedTime") != std::string::npos || l.text.find("failed") != std::string::npos ||
                l.text.find("dropped") != std::string::npos || l.text.find("Last time is") != std::string::npos)
                std::printf("  [%s] %s", l.name.c_str(), l.text.c_str());
    }
    ASSERT_GE(timeA.size(), static_cast<size_t>(kEpochs - 2)) << "missing:" << missing;
    for (const auto& kv : timeA) {
        EXPECT_TRUE(std::find(epochs.begin(), epochs.end(), kv.first) != epochs.end()) << kv.first;
        const std::vector<std::string>& b = kv.second;
        ASSERT_EQ(11u, b.size());
        EXPECT_EQ("VALID", b[0]) << kv.first;
        EXPECT_EQ(-leap, std::atof(b[3].c_str()));
        EXPECT_EQ("VALID", b[10]);
        const long long utc = kv.first - leap * 1000LL;
        const long long msOfDay = utc % 86400000LL;
        EXPECT_EQ(msOfDay / 3600000, std::atoll(b[7].c_str())) << kv.first;
        EXPECT_EQ(msOfDay / 60000 % 60, std::atoll(b[8].c_str())) << kv.first;
        EXPECT_EQ(msOfDay % 60000, std::atoll(b[9].c_str())) << kv.first;
        EXPECT_EQ("2024", b[4]);
        EXPECT_EQ("6", b[5]);
        EXPECT_EQ("24", b[6]);
    }

    // CLKDTA: once the engine has a position, the GPS clock of every second;
    // the GPS combination is the time reference as soon as its smoothers
    // run (the first seconds fall back to L1). Its clock is the correction
    // to the receiver clock: rnx2rtkp's clock with the other sign.
    ASSERT_GE(clk.size(), 288u) << "one CLKDTA per second";
    double worst = 0.0, sum = 0.0;
    int compared = 0, noClock = 0, fallback = 0;
    std::map<long long, std::vector<std::string>> comb;
    for (const auto& kv : clk) {
        const std::vector<std::string>& b = kv.second;
        ASSERT_EQ(22u, b.size());
        if ((std::strtoul(b[3].c_str(), nullptr, 16) & 1u) == 0) {
            ++noClock;
            EXPECT_LT(kv.first, clk.begin()->first + 10000) << "a second without a clock after the start";
            continue;
        }
        if (b[6] != "0113") {
            ++fallback;
            EXPECT_LT(kv.first, clk.begin()->first + 10000) << "not the combination after the start: " << b[6];
            continue;
        }
        comb[kv.first] = b;
        auto o = oracle.find(kv.first);
        if (o == oracle.end()) continue;
        const double d = ClkDtGps_ns(b) + o->second;
        worst = std::max(worst, std::fabs(d));
        sum += d;
        ++compared;
        EXPECT_LE(std::fabs(d), 10.0) << "epoch " << kv.first;
    }
    std::printf("CLKDTA: %d seconds without a position yet, %d on L1 while the smoothers start\n", noClock, fallback);
    std::printf("CLKDTA vs rnx2rtkp receiver clock: %d epochs, mean %.2f ns, worst %.2f ns\n", compared,
                sum / std::max(compared, 1), worst);
    EXPECT_GE(compared, 278);

    // The drift of each second against the clock change over 30 s.
    std::vector<std::pair<long long, std::vector<std::string>>> v(comb.begin(), comb.end());
    double worstDrift = 0.0, sumDrift = 0.0;
    int drifts = 0;
    for (size_t i = 0; i + 30 < v.size(); ++i) {
        if (v[i + 30].first - v[i].first != 30000) continue;
        double integral = 0.0;
        for (size_t j = i; j < i + 30; ++j)
            integral += 0.5 * (std::atof(v[j].second[13].c_str()) + std::atof(v[j + 1].second[13].c_str())) * 0.1;
        const double slope = (ClkDtGps_ns(v[i + 30].second) - ClkDtGps_ns(v[i].second)) / 30.0;
        const double d = integral / 30.0 + slope;
        worstDrift = std::max(worstDrift, std::fabs(d));
        sumDrift += d;
        ++drifts;
    }
    std::printf("CLKDTA drift vs clock change over 30 s: %d windows, mean %.3f ns/s, worst %.3f ns/s\n", drifts,
                sumDrift / std::max(drifts, 1), worstDrift);
    EXPECT_GE(drifts, 200);
    EXPECT_LE(std::fabs(sumDrift / std::max(drifts, 1)), 0.1);
    EXPECT_LE(worstDrift, 0.25);

    // The pps file: the clock record of the last whole second and the low
    // byte of its week.
    std::ifstream f(rx_.PpsFilePath(), std::ios::binary);
    ASSERT_TRUE(f.good()) << rx_.PpsFilePath();
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(113u, bytes.size());
    uint16_t week;
    uint32_t ms;
    memcpy(&week, bytes.data(), 2);
    memcpy(&ms, bytes.data() + 4, 4);
    EXPECT_EQ(clk.rbegin()->first, week * 604800000LL + ms);
    EXPECT_EQ(static_cast<uint8_t>(week & 0xff), static_cast<uint8_t>(bytes[112]));
}

TEST_F(PpsReceiver, TimingModeAtTheSurveyedPositionSteadiesTheClock)
{
    // Single-point mode: the clock of each epoch's own solution.
    std::string s = Run({"LOG COM1 TIMEA ONTIME 1"}, "#TIMEA,", kEpochs);
    int bad = 0;
    std::map<long long, double> single;
    for (const auto& kv : Lines(s, "TIMEA", bad)) single[kv.first] = std::atof(kv.second[1].c_str()) * 1e9;
    rx_.Stop();

    // Timing mode at the surveyed position (heights above the geoid).
    char mode[128];
    snprintf(mode, sizeof mode, "MODE TIMING %.9f %.9f %.4f", lat_, lon_, h_ - GetUndulation(lat_, lon_));
    // MODE also goes to the RTK process, which this receiver does not run: its
    // answer names the missing device, so any answer will do.
    s = Run({mode, "LOG COM1 CLKDTA ONCHANGED"}, "#CLKDTA,", kEpochs - 10, "");
    std::map<long long, double> timing;
    for (const auto& kv : Lines(s, "CLKDTA", bad)) {
        ASSERT_EQ(22u, kv.second.size());
        // The engine works at the fixed position: work position = fixed.
        if ((std::strtoul(kv.second[3].c_str(), nullptr, 16) & 1u) == 0) continue;
        EXPECT_LT(std::atof(kv.second[20].c_str()), 0.01) << "fixed-to-work distance";
        timing[kv.first] = -ClkDtGps_ns(kv.second);
    }
    EXPECT_EQ(0, bad);
    ASSERT_GE(single.size(), 290u);
    ASSERT_GE(timing.size(), 280u);
    const double a = Scatter(single), b = Scatter(timing);
    std::printf("clock scatter about a quadratic: single point %.2f ns, timing mode %.2f ns\n", a, b);
    EXPECT_LT(b, a);
}
