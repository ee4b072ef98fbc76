// rtkreplay on recorded RINEX files, with RTKLIB's rnx2rtkp run on the same
// files beside it (kinematic, fix-and-hold off) for the fix rate and speed.
#include <gtest/gtest.h>

#include "rtkreplay/NavEphemerides.h"
#include "devices/testsupport/ZolTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zoltest::DataDir;

std::string BinDir()
{
    const char* e = std::getenv("ZOL_BIN_DIR");
    return e && *e ? e : ZOL_BIN_DIR;
}

bool Exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Runs a shell command; stdout into *out, the exit status as the result.
int RunCapture(const std::string& cmd, std::string* out)
{
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string TempDir()
{
    char tmpl[] = "/tmp/rtkreplayXXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// WGS-84 geodetic (degrees, m) to ECEF.
void Ecef(double lat, double lon, double h, double* xyz)
{
    const double a = 6378137.0, e2 = 0.0066943799901413, d = M_PI / 180.0;
    const double N = a / std::sqrt(1.0 - e2 * std::sin(lat * d) * std::sin(lat * d));
    xyz[0] = (N + h) * std::cos(lat * d) * std::cos(lon * d);
    xyz[1] = (N + h) * std::cos(lat * d) * std::sin(lon * d);
    xyz[2] = (N * (1.0 - e2) + h) * std::sin(lat * d);
}

bool ReadLatLonH(const std::string& path, double* xyz)
{
    std::ifstream f(path);
    double lat, lon, h;
    if (!(f >> lat >> lon >> h)) return false;
    Ecef(lat, lon, h, xyz);
    return true;
}

std::string Xyz(const double* v)
{
    char b[128];
    std::snprintf(b, sizeof b, "%.4f,%.4f,%.4f", v[0], v[1], v[2]);
    return b;
}

struct Replay {
    int status = -1;
    long epochs = 0, fixed = 0, fixedWithin2cm = 0;
    double fixRate = 0, rmsH = 0, rmsU = 0, eps = 0;
    std::string out;
    std::map<long, std::vector<double>> fixedAt;  // by milliseconds of week
};

Replay RunReplay(const std::string& args, const double* truth)
{
    Replay r;
    r.status = RunCapture(BinDir() + "/rtkreplay " + args + " 2>/dev/null", &r.out);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary ", 0) == 0) {
            // Field by field: a figure given as "-" leaves the others read.
            std::istringstream fields(line.substr(8));
            std::string kv;
            while (fields >> kv) {
                const size_t eq = kv.find('=');
                const std::string k = kv.substr(0, eq), v = eq == std::string::npos ? "" : kv.substr(eq + 1);
                if (v == "-") continue;
                if (k == "epochs") r.epochs = std::atol(v.c_str());
                else if (k == "fixed") r.fixed = std::atol(v.c_str());
                else if (k == "fix_rate") r.fixRate = std::atof(v.c_str());
                else if (k == "rms_h") r.rmsH = std::atof(v.c_str());
                else if (k == "rms_u") r.rmsU = std::atof(v.c_str());
                else if (k == "epochs_per_s") r.eps = std::atof(v.c_str());
            }
            continue;
        }
        int week;
        double sow, x, y, z;
        char q[16];
        unsigned n;
        const bool parsed = std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %15s %u", &week, &sow, &x, &y, &z, q, &n) == 7;
        if (parsed && std::string(q) == "fixed") r.fixedAt[std::lround(sow * 1000.0)] = {x, y, z};
        if (parsed && std::string(q) == "fixed" && truth) {
            const double d = std::sqrt((x - truth[0]) * (x - truth[0]) + (y - truth[1]) * (y - truth[1]) +
                                       (z - truth[2]) * (z - truth[2]));
            if (d < 0.02) ++r.fixedWithin2cm;
        }
    }
    return r;
}

struct Oracle {
    bool ran = false;
    long epochs = 0, fixed = 0;
    double seconds = 0;
    std::map<long, std::vector<double>> fixedAt;  // by milliseconds of week
};

// rnx2rtkp with an options file: kinematic, L1+L2, GPS and Galileo, broadcast
// ionosphere, Saastamoinen troposphere, continuous ambiguity resolution
// (fix-and-hold off), base position from its header or given.
Oracle RunRnx2rtkp(const std::string& dir, const std::string& rover, const std::string& base,
                   const std::string& nav, const double* basePos, const char* navsys = "9")
{
    Oracle o;
    std::ofstream conf(dir + "/rnx2rtkp.conf");
    conf << "pos1-posmode       =kinematic\n"
            "pos1-frequency     =l1+2\n"
            "pos1-soltype       =forward\n"
            "pos1-elmask        =15\n"
            "pos1-dynamics      =off\n"
            "pos1-ionoopt       =brdc\n"
            "pos1-tropopt       =saas\n"
            "pos1-sateph        =brdc\n"
            "pos1-navsys        ="
         << navsys << "\n"
            "pos2-armode        =continuous\n"
            "pos2-gloarmode     =off\n"
            "pos2-arthres       =3\n"
            "out-solformat      =xyz\n"
            "out-timesys        =gpst\n"
            "out-timeform       =tow\n"
            "out-outhead        =off\n";
    if (basePos) {
        char b[200];
        std::snprintf(b, sizeof b, "ant2-postype       =xyz\nant2-pos1          =%.4f\nant2-pos2          =%.4f\n"
                      "ant2-pos3          =%.4f\n", basePos[0], basePos[1], basePos[2]);
        conf << b;
    } else {
        conf << "ant2-postype       =rinexhead\n";
    }
    conf.close();
    const std::string pos = dir + "/oracle.pos";
    std::string ignored;
    const auto t0 = std::chrono::steady_clock::now();
    const int st = RunCapture("rnx2rtkp -k " + dir + "/rnx2rtkp.conf -o " + pos + " " + rover + " " + base + " " +
                                  nav + " 2>/dev/null",
                              &ignored);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (st != 0) return o;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(pos)) {
        if (r.v.size() < 4) continue;
        ++o.epochs;
        if (r.v[3] == 1.0) {
            ++o.fixed;
            o.fixedAt[std::lround(r.sow * 1000.0)] = {r.v[0], r.v[1], r.v[2]};
        }
    }
    o.ran = true;
    return o;
}

void Report(const char* name, const Replay& r, const Oracle& o)
{
    std::printf("%s rtkreplay: epochs=%ld fixed=%ld fix_rate=%.4f rms_h=%.4f rms_u=%.4f epochs_per_s=%.1f\n", name,
                r.epochs, r.fixed, r.fixRate, r.rmsH, r.rmsU, r.eps);
    std::printf("%s rnx2rtkp : epochs=%ld fixed=%ld fix_rate=%.4f epochs_per_s=%.1f\n", name, o.epochs, o.fixed,
                o.epochs ? static_cast<double>(o.fixed) / o.epochs : 0.0, o.seconds > 0 ? o.epochs / o.seconds : 0.0);
}

bool HaveRnx2rtkp()
{
    std::string out;
    return RunCapture("command -v rnx2rtkp", &out) == 0 && !out.empty();
}

}  // namespace

TEST(RtkReplay, StaticOneMetreFixesAndStaysWithinTwoCentimetres)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    ASSERT_TRUE(HaveRnx2rtkp()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    const Replay r = RunReplay(d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base " + Xyz(base) +
                                   " --truth " + Xyz(truth),
                               truth);
    ASSERT_EQ(0, r.status) << r.out;
    const std::string dir = TempDir();
    const Oracle o = RunRnx2rtkp(dir, d + "/rover.obs", d + "/base.obs", d + "/base.nav", base);
    Report("static_1m_2024", r, o);
    EXPECT_TRUE(o.ran) << "rnx2rtkp failed";
    EXPECT_EQ(301, r.epochs);
    EXPECT_GE(r.fixedWithin2cm, static_cast<long>(std::ceil(0.95 * r.epochs)));
    EXPECT_LT(r.rmsH, 0.02);
    EXPECT_LT(r.rmsU, 0.02);
}

TEST(RtkReplay, StaticOneMetreThroughTheAdapterFixesAndStaysWithinTwoCentimetres)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    const Replay r = RunReplay(d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base " + Xyz(base) +
                                   " --truth " + Xyz(truth) + " --adapter",
                               truth);
    ASSERT_EQ(0, r.status) << r.out;
    std::printf("static_1m_2024 adapter: epochs=%ld fixed=%ld within_2cm=%ld rms_h=%.4f rms_u=%.4f\n", r.epochs,
                r.fixed, r.fixedWithin2cm, r.rmsH, r.rmsU);
    EXPECT_EQ(301, r.epochs);
    EXPECT_GE(r.fixedWithin2cm, static_cast<long>(std::ceil(0.95 * r.epochs)));
    EXPECT_LT(r.rmsH, 0.02);
    EXPECT_LT(r.rmsU, 0.02);
}

TEST(RtkReplay, DrivingFiveKilometresThroughTheAdapterFixesAsOftenAsTheOracleWithoutWrongFixes)
{
    const std::string d = DataDir() + "/anchors/rinex/kinematic_5km_2021";
    ASSERT_TRUE(Exists(d + "/SEPT265G.21O")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    ASSERT_TRUE(HaveRnx2rtkp()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    const double base[3] = {-3959400.631, 3385704.533, 3667523.111};
    const Replay r = RunReplay(d + "/3034265G.21O " + d + "/SEPT265G.21O " + d + "/SEPT2650.21P --base " +
                                   Xyz(base) + " --adapter",
                               nullptr);
    ASSERT_EQ(0, r.status) << r.out;
    const std::string dir = TempDir();
    // GPS, Galileo and QZSS as in the data's description.
    const Oracle o = RunRnx2rtkp(dir, d + "/SEPT265G.21O", d + "/3034265G.21O", d + "/SEPT2650.21P", base, "13");
    Report("kinematic_5km_2021 adapter", r, o);
    ASSERT_TRUE(o.ran) << "rnx2rtkp failed";
    ASSERT_GT(o.epochs, 0);
    EXPECT_EQ(360, r.epochs);
    EXPECT_GE(static_cast<double>(r.fixed) / r.epochs, static_cast<double>(o.fixed) / o.epochs);
    long both = 0;
    double worst = 0.0;
    for (const auto& kv : o.fixedAt) {
        auto it = r.fixedAt.find(kv.first);
        if (it == r.fixedAt.end()) continue;
        ++both;
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) d2 += (it->second[i] - kv.second[i]) * (it->second[i] - kv.second[i]);
        worst = std::max(worst, std::sqrt(d2));
    }
    std::printf("kinematic_5km_2021 adapter: both fixed %ld epochs, largest difference %.4f m\n", both, worst);
    EXPECT_LT(worst, 0.05) << "a fix more than 5 cm from the oracle's";
}

// 30 s epochs of a standing rover, replayed static: the fix must not wait
// ten epochs (five minutes) when the integers have held from the start. At
// least as many fixed epochs as rnx2rtkp, through the engine and through the
// process's adapter, and every fix within 3 cm of rnx2rtkp's mean fixed
// position (the headers' positions are 12 cm off a fixed solution).
TEST(RtkReplay, StaticThreeKilometresAtThirtySecondsFixesAsOftenAsTheOracle)
{
    const std::string d = DataDir() + "/anchors/rinex/static_3km_2005";
    ASSERT_TRUE(Exists(d + "/30400920.05o")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    ASSERT_TRUE(HaveRnx2rtkp()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    const std::string dir = TempDir();
    const Oracle o = RunRnx2rtkp(dir, d + "/30400920.05o", d + "/07590920.05o", d + "/07590920.05n", nullptr);
    ASSERT_TRUE(o.ran) << "rnx2rtkp failed";
    ASSERT_GT(o.fixed, 100);
    double mean[3] = {0, 0, 0};
    for (const auto& kv : o.fixedAt)
        for (int i = 0; i < 3; ++i) mean[i] += kv.second[i] / static_cast<double>(o.fixedAt.size());
    for (const char* adapter : {"", " --adapter"}) {
        const Replay r = RunReplay(d + "/07590920.05o " + d + "/30400920.05o " + d + "/07590920.05n --static" + adapter,
                                   nullptr);
        ASSERT_EQ(0, r.status) << r.out;
        Report(*adapter ? "static_3km_2005 (adapter)" : "static_3km_2005", r, o);
        EXPECT_EQ(120, r.epochs);
        EXPECT_GE(r.fixed, o.fixed) << adapter;
        for (const auto& kv : r.fixedAt) {
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i) d2 += (kv.second[i] - mean[i]) * (kv.second[i] - mean[i]);
            EXPECT_LE(std::sqrt(d2), 0.03) << "fix at " << kv.first << " ms of week" << adapter;
        }
    }
    std::string ignored;
    RunCapture("rm -rf '" + dir + "'", &ignored);
}

namespace {
// Horizontal and vertical parts of p - ref in the local frame at ref.
void HorizontalVertical(const std::vector<double>& p, const double* ref, double* h, double* u)
{
    const double lon = std::atan2(ref[1], ref[0]);
    const double lat = std::atan2(ref[2], std::hypot(ref[0], ref[1]) * (1.0 - 0.0066943799901413));
    const double d[3] = {p[0] - ref[0], p[1] - ref[1], p[2] - ref[2]};
    const double e = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double n = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    *u = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
    *h = std::hypot(e, n);
}
}  // namespace

// Kinematic at 30 s epochs (a rover that could move between epochs): the
// interval is well within the prediction limit, so the ambiguities carry
// over from epoch to epoch instead of being lost every other one. At least
// as many fixed epochs as rnx2rtkp kinematic on the same files, through the
// engine and the adapter. The 3 km pair: every fix within 3 cm horizontally
// and 5 cm vertically of rnx2rtkp's mean fixed position (whose own fixes
// reach 2.6 cm and 5.8 cm from it); the 1 m pair, cut to every 30th epoch:
// every fix within 3 cm of the surveyed rover.
TEST(RtkReplay, KinematicAtThirtySecondsKeepsTheAmbiguities)
{
    const std::string d3 = DataDir() + "/anchors/rinex/static_3km_2005";
    const std::string d1 = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d3 + "/30400920.05o")) << "recorded data missing: " << d3;
    ASSERT_TRUE(Exists(d1 + "/rover.obs")) << "recorded data missing: " << d1;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    ASSERT_TRUE(HaveRnx2rtkp()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    std::string out;
    ASSERT_EQ(0, RunCapture("command -v convbin", &out)) << "convbin (Debian package rtklib) is needed";
    const std::string dir = TempDir();
    for (const char* f : {"base", "rover"})
        ASSERT_EQ(0, RunCapture("convbin -r rinex -ti 30 -o " + dir + "/" + f + "30.obs " + d1 + "/" + f + ".obs 2>&1",
                                &out))
            << out;
    double base1[3], truth1[3];
    ASSERT_TRUE(ReadLatLonH(d1 + "/base_position.txt", base1));
    ASSERT_TRUE(ReadLatLonH(d1 + "/rover_position.txt", truth1));

    struct Case {
        const char* name;
        std::string base, rover, nav, extra;
        const double* basePos;
        const double* truth;  // null: rnx2rtkp's mean fixed position
        long epochs;
        double maxH, maxU;
    };
    const Case cases[] = {
        {"static_3km_2005 kinematic", d3 + "/07590920.05o", d3 + "/30400920.05o", d3 + "/07590920.05n", "", nullptr,
         nullptr, 120, 0.03, 0.05},
        {"static_1m_2024 at 30 s kinematic", dir + "/base30.obs", dir + "/rover30.obs", d1 + "/base.nav",
         " --base " + Xyz(base1), base1, truth1, 11, 0.03, 0.03},
    };
    for (const Case& c : cases) {
        const Oracle o = RunRnx2rtkp(dir, c.rover, c.base, c.nav, c.basePos);
        ASSERT_TRUE(o.ran) << c.name << ": rnx2rtkp failed";
        ASSERT_GT(o.fixed, 0) << c.name;
        double ref[3] = {0, 0, 0};
        if (c.truth) {
            std::copy(c.truth, c.truth + 3, ref);
        } else {
            for (const auto& kv : o.fixedAt)
                for (int i = 0; i < 3; ++i) ref[i] += kv.second[i] / static_cast<double>(o.fixedAt.size());
        }
        for (const char* adapter : {"", " --adapter"}) {
            const Replay r = RunReplay(c.base + " " + c.rover + " " + c.nav + c.extra + adapter, nullptr);
            ASSERT_EQ(0, r.status) << c.name << adapter << "\n" << r.out;
            Report((std::string(c.name) + adapter).c_str(), r, o);
            EXPECT_EQ(c.epochs, r.epochs) << c.name << adapter;
            EXPECT_GE(r.fixed, o.fixed) << c.name << adapter;
            double worstH = 0.0, worstU = 0.0;
            for (const auto& kv : r.fixedAt) {
                double h, u;
                HorizontalVertical(kv.second, ref, &h, &u);
                worstH = std::max(worstH, h);
                worstU = std::max(worstU, std::fabs(u));
            }
            std::printf("%s%s: largest fix offset %.4f m horizontal, %.4f m vertical\n", c.name, adapter, worstH, worstU);
            EXPECT_LE(worstH, c.maxH) << c.name << adapter;
            EXPECT_LE(worstU, c.maxU) << c.name << adapter;
        }
    }
    RunCapture("rm -rf '" + dir + "'", &out);
}

// A figure the replay cannot work out is "-", never a zero that reads as a
// perfect result: the RMS needs a truth and at least one fixed epoch.
TEST(RtkReplay, RmsIsADashWithoutATruthOrAFix)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    const std::string tmp = TempDir();
    {
        // The rover's first ten epochs: enough for a fix on this short baseline.
        std::ifstream in(d + "/rover.obs");
        std::ofstream out(tmp + "/rover.obs");
        std::string line;
        int epochs = 0;
        while (std::getline(in, line) && !(line.rfind(">", 0) == 0 && ++epochs > 10)) out << line << "\n";
    }
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    const std::string files = d + "/base.obs " + tmp + "/rover.obs " + d + "/base.nav --base " + Xyz(base);
    const struct {
        std::string args;
        bool figures;
    } cases[] = {
        {files, false},                                   // no truth
        {files + " --truth " + Xyz(truth) + " --float", false},  // a truth, but no fixed epoch
        {files + " --truth " + Xyz(truth), true},
    };
    for (const auto& c : cases) {
        const Replay r = RunReplay(c.args, nullptr);
        ASSERT_EQ(0, r.status) << c.args << "\n" << r.out;
        const size_t at = r.out.find("summary ");
        ASSERT_NE(std::string::npos, at) << c.args << "\n" << r.out;
        const std::string summary = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(10, r.epochs) << summary;
        if (c.figures) {
            EXPECT_GT(r.fixed, 0) << summary;
            EXPECT_NE(std::string::npos, summary.find(" rms_h=0.0")) << summary;
            EXPECT_EQ(std::string::npos, summary.find("=-")) << summary;
        } else {
            EXPECT_NE(std::string::npos, summary.find(" rms_h=- rms_u=- ")) << summary;
        }
    }
    std::string ignored;
    RunCapture("rm -rf '" + tmp + "'", &ignored);
}

TEST(RtkReplay, BadArgumentsAreRefusedWithAReason)
{
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    const std::string tmp = TempDir();
    {
        // A base file whose header gives no position.
        std::ifstream in(DataDir() + "/anchors/rinex/static_3km_2005/07590920.05o");
        std::ofstream out(tmp + "/nopos.obs");
        std::string line;
        while (std::getline(in, line))
            if (line.find("APPROX POSITION XYZ") == std::string::npos) out << line << "\n";
    }
    struct Case { std::string args; int status; const char* says; } cases[] = {
        {"", 2, "usage"},
        {d + "/base.obs " + d + "/rover.obs", 2, "usage"},
        {"/nonexistent.obs " + d + "/rover.obs " + d + "/base.nav", 1, "cannot open"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base 1,2", 2, "--base needs"},
        // A base position not near the earth's surface: its centre, a
        // position in space, one a digit short (ends 0 with nothing fixed
        // and no word, else).
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base 0,0,0", 2,
         "--base 0,0,0 is 0 m from the earth's centre: a base position lies near its surface"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base -3756000,3664000,36500000", 2,
         "a base position lies near its surface (6355752 to 6388137 m from the centre)"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base -375600,366400,365000", 2,
         "from the earth's centre"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --truth x,y,z", 2, "--truth needs"},
        // The rover's known position given as latitude, longitude and
        // height, or at the centre: refused as a base position is (the
        // errors reckoned from it would read millions of metres).
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --truth 35.32668,139.46607,9.5458", 2,
         "--truth 35.32668,139.46607,9.5458 is 144 m from the earth's centre: the rover's known position lies near "
         "its surface"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --truth 0,0,0", 2, "give the rover's X,Y,Z"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --speed 3", 2, "unknown option"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/rover.obs", 1, "navigation"},
        // Files of different days share no epoch: one line, no summary of zeros.
        {DataDir() + "/anchors/rinex/static_3km_2005/07590920.05o " + d + "/rover.obs " + d + "/base.nav", 1,
         "no epoch in common"},
        // A navigation file of another date: no epoch can be fixed, and the
        // run ends with the reason.
        {d + "/base.obs " + d + "/rover.obs " + DataDir() + "/anchors/rinex/static_3km_2005/07590920.05n", 1,
         "no epoch fixed: no rover epoch (2024-06-24 08:20:00 to 2024-06-24 08:25:00 GPS time) has four "
         "satellites with an ephemeris of its time"},
        // RINEX 2 header without an approximate position and no --base.
        {tmp + "/nopos.obs " + d + "/rover.obs " + d + "/base.nav", 1, "no base position"},
        // The RTK settings in the ranges the receiver's commands take.
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --elev-mask 91", 2, "--elev-mask needs degrees"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --elev-mask -1", 2, "--elev-mask needs degrees"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --elev-mask 15x", 2, "--elev-mask needs degrees"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --elev-mask", 2, "--elev-mask needs degrees"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --dynamics fast", 2, "--dynamics is auto"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --reliability 5", 2, "--reliability is 1 to 4"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --reliability 0", 2, "--reliability is 1 to 4"},
        {d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --static --dynamics dynamic", 2, "disagree"},
    };

    for (const Case& c : cases) {
        std::string out;
        const int st = RunCapture(BinDir() + "/rtkreplay " + c.args + " 2>&1 </dev/null", &out);
        EXPECT_EQ(c.status, st) << c.args << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << c.args << "\n" << out;
    }
    std::string ignored;
    RunCapture("rm -rf '" + tmp + "'", &ignored);
}

namespace {
// One system of the static one-metre pair, written by convbin; GLONASS keeps
// no slot list in the rover header (the frequency numbers come from the
// navigation file), the BDS base file is RINEX 3.02 and names B1I C1I as
// that version does.
bool OneSystemPair(const std::string& d, char sys, const std::string& dir)
{
    std::string ex;
    for (char s : std::string("GREJCSI"))
        if (s != sys) ex += std::string(" -y ") + s;
    std::string out;
    for (const char* f : {"base", "rover"})
        if (RunCapture("convbin -r rinex" + ex + " -o " + dir + "/" + f + "_raw.obs " + d + "/" + f + ".obs 2>&1",
                       &out) != 0)
            return false;
    auto rewrite = [&](const char* f, bool dropSlots, bool b1iAsC1I) {
        std::ifstream in(dir + "/" + f + "_raw.obs");
        std::ofstream o(dir + "/" + f + ".obs");
        std::string line;
        bool header = true;
        while (std::getline(in, line)) {
            if (header && dropSlots && line.find("GLONASS SLOT / FRQ #") != std::string::npos) continue;
            if (header && b1iAsC1I && line.find("RINEX VERSION / TYPE") != std::string::npos)
                line.replace(0, 9, "     3.02");
            if (header && b1iAsC1I && line.find("SYS / # / OBS TYPES") != std::string::npos) {
                for (const char* t : {"C2I", "L2I", "D2I", "S2I"}) {
                    const size_t p = line.find(t);
                    if (p != std::string::npos && p < 60) line[p + 1] = '1';
                }
            }
            if (line.find("END OF HEADER") != std::string::npos) header = false;
            o << line << "\n";
        }
        return static_cast<bool>(in.eof());
    };
    return rewrite("base", false, sys == 'C') && rewrite("rover", sys == 'R', false);
}
}  // namespace

// GLONASS alone and BDS alone on the static one-metre pair: both fix, and
// every fix lies within 3 cm of the surveyed rover.
TEST(RtkReplay, GlonassAndBdsPairsFixWithinThreeCentimetres)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    std::string which;
    ASSERT_EQ(0, RunCapture("command -v convbin", &which)) << "convbin (Debian package rtklib) is needed";
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    struct Case {
        char sys;
        const char* adapter;
        double minRate;
    };
    const Case cases[] = {{'R', "", 0.9}, {'R', " --adapter", 0.9}, {'C', "", 0.95}, {'C', " --adapter", 0.95}};
    const std::string tmp = TempDir();
    for (const Case& c : cases) {
        const std::string dir = tmp + "/" + c.sys;
        RunCapture("mkdir -p " + dir, &which);
        ASSERT_TRUE(OneSystemPair(d, c.sys, dir)) << c.sys;
        const Replay r = RunReplay(dir + "/base.obs " + dir + "/rover.obs " + d + "/base.nav --base " + Xyz(base) +
                                       " --truth " + Xyz(truth) + c.adapter,
                                   truth);
        ASSERT_EQ(0, r.status) << c.sys << r.out;
        std::printf("%c%s: epochs=%ld fixed=%ld rms_h=%.4f rms_u=%.4f\n", c.sys, c.adapter, r.epochs, r.fixed, r.rmsH,
                    r.rmsU);
        EXPECT_EQ(301, r.epochs) << c.sys;
        EXPECT_GE(r.fixRate, c.minRate) << c.sys << c.adapter;
        long within3cm = 0;
        for (const auto& kv : r.fixedAt) {
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i) d2 += (kv.second[i] - truth[i]) * (kv.second[i] - truth[i]);
            if (std::sqrt(d2) <= 0.03) ++within3cm;
        }
        EXPECT_EQ(within3cm, r.fixed) << c.sys << c.adapter << ": fixes more than 3 cm off";
    }
    RunCapture("rm -rf '" + tmp + "'", &which);
}

// The navigation reader on records of each system taken from the static
// one-metre recording: GLONASS epochs move from UTC to GPS time by the
// header's leap seconds and carry their frequency numbers, BDS weeks become
// GPS weeks, QZSS takes indexes 33-37; a field no u32 holds makes the record
// unhealthy instead of wrapping into a plausible value.
TEST(RtkReplay, NavigationRecordsOfEverySystem)
{
    const std::string dir = TempDir(), path = dir + "/mixed.nav";
    {
        std::ofstream f(path);
        f << "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
             "    18                                                      LEAP SECONDS        \n"
             "                                                            END OF HEADER       \n"
             "R01 2024 06 24 08 15 00 8.934084326029E-05 9.094947017729E-13 1.152000000000E+05\n"
             "    -1.373688769531E+04-1.554378509521E+00 9.313225746155E-10 0.000000000000E+00\n"
             "    -3.309238281250E+03-2.458472251892E+00 1.862645149231E-09 1.000000000000E+00\n"
             "     2.124241259766E+04-1.386628150940E+00-1.862645149231E-09 0.000000000000E+00\n"
             // An epoch that is no date (hour -1): the record is skipped whole.
             "R02 2024 06 24 -1 15 00 8.934084326029E-05 9.094947017729E-13 1.152000000000E+05\n"
             "    -1.373688769531E+04-1.554378509521E+00 9.313225746155E-10 0.000000000000E+00\n"
             "    -3.309238281250E+03-2.458472251892E+00 1.862645149231E-09 1.000000000000E+00\n"
             "     2.124241259766E+04-1.386628150940E+00-1.862645149231E-09 0.000000000000E+00\n"
             "C01 2024 06 24 08 00 00 9.039411088452E-04 2.186695269302E-12 0.000000000000E+00\n"
             "     1.000000000000E+00 3.987812500000E+02 1.168655822063E-08-7.785119710056E-01\n"
             "     1.305714249611E-05 2.352053998038E-04-1.721968874335E-05 6.493358730316E+03\n"
             "     1.152000000000E+05 3.771856427193E-08-1.376223151778E+00-3.306195139885E-08\n"
             "     6.493194956776E-02 5.192812500000E+02 5.103894865136E-01-1.047865076358E-08\n"
             "     2.235807416067E-10 0.000000000000E+00 9.640000000000E+02 0.000000000000E+00\n"
             "     2.000000000000E+00 0.000000000000E+00-4.900000000000E-09-1.000000000000E-08\n"
             "     1.152276000000E+05 0.000000000000E+00\n"
             "J02 2024 06 24 09 00 00-3.986060619354E-07-1.136868377216E-13 0.000000000000E+00\n"
             "     1.290000000000E+02-1.784687500000E+02 2.984410026942E-09 4.570693965350E-01\n"
             "    -6.083399057388E-06 7.549538882449E-02 1.047551631927E-05 6.493158788681E+03\n"
             "     1.188000000000E+05-1.095235347748E-06-3.120861366460E-01-3.259629011154E-07\n"
             "     7.082430271078E-01-1.216250000000E+02-1.584118644831E+00-2.884405861368E-09\n"
             "    -7.832469110920E-10 2.000000000000E+00 2.320000000000E+03 1.000000000000E+00\n"
             "     4.000000000000E+00 1.000000000000E+00 1.396983861923E-09 8.970000000000E+02\n"
             "     1.157050000000E+05 0.000000000000E+00\n"
             "G05 2024 06 24 10 00 00-1.774230040610E-04-1.364242052659E-12 0.000000000000E+00\n"
             "     7.200000000000E+01-9.821875000000E+01 4.293035965037E-09 1.714815412488E+00\n"
             "    -5.291774868965E-06 5.927642923780E-03 1.830980181694E-06 5.153635631561E+03\n"
             "     1.224000000000E+05 3.352761268616E-08 2.520897825810E+00-5.774199962616E-08\n"
             "     9.719266524177E-01 3.536250000000E+02 1.273307347665E+00-8.275344701323E-09\n"
             "    -2.610823036973E-10 1.000000000000E+00 2.320000000000E+03 0.000000000000E+00\n"
             "     2.000000000000E+00-9.821875000000E+01-1.071020960808E-08 7.200000000000E+01\n"
             "     1.152180000000E+05 4.000000000000E+00\n";
    }
    std::string reports;
    NavEphemerides nav;
    ASSERT_TRUE(nav.Read(path, [&reports](int, const std::string& t) { reports += t + "\n"; })) << reports;
    ASSERT_EQ(1u, nav.Glo().size());
    const StGloEphem_t& r = nav.Glo()[0];
    EXPECT_EQ(38, r.usSatIndex);
    EXPECT_EQ(8, r.usFreqChan);  // frequency number 1
    EXPECT_EQ(2320, r.usEphWeek);
    // Monday 08:15:00 UTC + 18 s = 116118 s of the GPS week.
    EXPECT_EQ(116118000u, r.uEphTimeMs);
    EXPECT_DOUBLE_EQ(-1.373688769531E+07, r.dPosX);
    EXPECT_DOUBLE_EQ(-8.934084326029E-05, r.dTauN);
    EXPECT_EQ(0u, r.uHealth);
    int k = 99;
    EXPECT_TRUE(nav.GloFrequency(1, &k));
    EXPECT_EQ(1, k);
    EXPECT_FALSE(nav.GloFrequency(2, &k));
    ASSERT_EQ(1u, nav.Bds().size());
    EXPECT_EQ(161u, nav.Bds()[0].uSatIndex);
    EXPECT_EQ(964u + 1356u, nav.Bds()[0].uWeek);
    EXPECT_DOUBLE_EQ(115200.0, nav.Bds()[0].dToe);
    EXPECT_DOUBLE_EQ(-4.9e-9, nav.Bds()[0].dTgd1);
    // G05's health field was overwritten with a negative number: the record
    // is left out, and said so.
    ASSERT_EQ(1u, nav.Gps().size());
    EXPECT_EQ(34u, nav.Gps()[0].uSatIndex);  // J02
    EXPECT_NE(std::string::npos, reports.find("out of range, skipped")) << reports;
    std::string ignored;
    RunCapture("rm -rf '" + dir + "'", &ignored);
}

// Files of two RINEX versions written by convbin from the static one-metre
// pair: a GPS-only RINEX 3.03 rover with L1 C/A and L2 P(Y) only, and a mixed
// RINEX 3.02 base (BDS B1I named C1I there). The pair fixes, within 3 cm.
TEST(RtkReplay, GpsOnly303RoverAgainstAMixed302Base)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    std::string out;
    ASSERT_EQ(0, RunCapture("command -v convbin", &out)) << "convbin (Debian package rtklib) is needed";
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    const std::string tmp = TempDir();
    ASSERT_EQ(0, RunCapture("convbin -r rinex -v 3.03 -y R -y E -y C -y J -y S -y I -mask GL1C,GL2W -o " + tmp +
                                "/rover.obs " + d + "/rover.obs 2>&1",
                            &out));
    ASSERT_EQ(0, RunCapture("convbin -r rinex -v 3.02 -o " + tmp + "/base.obs " + d + "/base.obs 2>&1", &out));
    std::string header;
    ASSERT_EQ(0, RunCapture("grep -c 'C1I L1I' " + tmp + "/base.obs", &header)) << "base without C1I";
    for (const char* mode : {"", " --adapter"}) {
        const Replay r = RunReplay(tmp + "/base.obs " + tmp + "/rover.obs " + d + "/base.nav --base " + Xyz(base) +
                                       " --truth " + Xyz(truth) + mode,
                                   truth);
        ASSERT_EQ(0, r.status) << r.out;
        std::printf("3.03 GPS rover / 3.02 base%s: epochs=%ld fixed=%ld rms_h=%.4f\n", mode, r.epochs, r.fixed, r.rmsH);
        EXPECT_EQ(301, r.epochs);
        EXPECT_GE(r.fixRate, 0.95) << mode;
        long within3cm = 0;
        for (const auto& kv : r.fixedAt) {
            double d2 = 0.0;
            for (int i = 0; i < 3; ++i) d2 += (kv.second[i] - truth[i]) * (kv.second[i] - truth[i]);
            if (std::sqrt(d2) <= 0.03) ++within3cm;
        }
        EXPECT_EQ(within3cm, r.fixed) << mode;
    }
    RunCapture("rm -rf '" + tmp + "'", &out);
}

namespace {
// The satellite count of each epoch line (the last column), by time.
std::map<long, unsigned> SatCounts(const std::string& out)
{
    std::map<long, unsigned> n;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int week;
        double sow, x, y, z;
        char q[16];
        unsigned c;
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %15s %u", &week, &sow, &x, &y, &z, q, &c) == 7)
            n[std::lround(sow * 1000.0)] = c;
    }
    return n;
}
}  // namespace

// The RTK elevation mask the receiver's RTKELEVMASK sets, as an option:
// through the engine and through the process's adapter, a mask of 30
// degrees leaves out the low satellites (fewer on every epoch, still fixed
// at the surveyed rover), and a mask of 90 degrees leaves nothing to solve.
TEST(RtkReplay, ElevationMaskLeavesOutTheSatellitesBelowIt)
{
    const std::string d = DataDir() + "/anchors/rinex/static_1m_2024";
    ASSERT_TRUE(Exists(d + "/rover.obs")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    double base[3], truth[3];
    ASSERT_TRUE(ReadLatLonH(d + "/base_position.txt", base));
    ASSERT_TRUE(ReadLatLonH(d + "/rover_position.txt", truth));
    const std::string files = d + "/base.obs " + d + "/rover.obs " + d + "/base.nav --base " + Xyz(base) + " ";
    for (const char* mode : {"", "--adapter "}) {
        const Replay all = RunReplay(files + mode, truth);
        const Replay high = RunReplay(files + mode + "--elev-mask 30", truth);
        const Replay none = RunReplay(files + mode + "--elev-mask 90", truth);
        ASSERT_EQ(0, all.status) << all.out;
        ASSERT_EQ(0, high.status) << high.out;
        ASSERT_EQ(0, none.status) << none.out;
        const std::map<long, unsigned> nAll = SatCounts(all.out), nHigh = SatCounts(high.out);
        ASSERT_EQ(nAll.size(), nHigh.size()) << mode;
        long fewer = 0;
        for (const auto& kv : nHigh) {
            EXPECT_LE(kv.second, nAll.at(kv.first)) << mode << kv.first;
            fewer += kv.second < nAll.at(kv.first);
        }
        EXPECT_EQ(static_cast<long>(nHigh.size()), fewer) << mode << "the 30 degree mask left no satellite out";
        // The high satellites alone (about ten of four systems) still fix.
        EXPECT_GE(high.fixedWithin2cm, static_cast<long>(std::ceil(0.9 * high.epochs))) << mode;
        EXPECT_EQ(0, none.fixed) << mode;
        for (const auto& kv : SatCounts(none.out)) EXPECT_EQ(0u, kv.second) << mode << kv.first;
    }
}

// Without --base the run takes the base file's header position and says so
// in one line (position and file), as a header position may be far off.
TEST(RtkReplay, WithoutBaseSaysWhichBasePositionItUses)
{
    const std::string d = DataDir() + "/anchors/rinex/static_3km_2005";
    ASSERT_TRUE(Exists(d + "/30400920.05o")) << "recorded data missing: " << d;
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    const std::string tmp = TempDir();
    const std::string args = d + "/07590920.05o " + d + "/30400920.05o " + d + "/07590920.05n --static";
    std::string out, err;
    ASSERT_EQ(0, RunCapture(BinDir() + "/rtkreplay " + args + " 2>" + tmp + "/err >/dev/null", &out));
    {
        std::ifstream f(tmp + "/err");
        err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // The header's APPROX POSITION XYZ of the base file.
    EXPECT_NE(std::string::npos, err.find("-3976219.5082,3382372.5671,3652512.9849")) << err;
    EXPECT_NE(std::string::npos, err.find("APPROX POSITION XYZ of " + d + "/07590920.05o (no --base given)")) << err;
    // The summary says it too (a run whose stderr went elsewhere).
    ASSERT_EQ(0, RunCapture(BinDir() + "/rtkreplay " + args + " 2>/dev/null | tail -n 1", &out));
    EXPECT_NE(std::string::npos, out.find("summary epochs=")) << out;
    EXPECT_NE(std::string::npos, out.find(" base=header\n")) << out;
    // With --base, nothing is said, and the summary names it.
    ASSERT_EQ(0, RunCapture(BinDir() + "/rtkreplay " + args + " --base -3976219.5,3382372.5,3652513.0 2>" + tmp +
                                "/err | tail -n 1",
                            &out));
    EXPECT_NE(std::string::npos, out.find(" base=given\n")) << out;
    std::ifstream f(tmp + "/err");
    EXPECT_EQ(std::string(), std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    // The help says where the base position comes from and how to give the survey.
    ASSERT_EQ(0, RunCapture(BinDir() + "/rtkreplay --help", &out));
    for (const char* says : {"Without it the base file's APPROX POSITION XYZ is taken", "Give the survey here",
                             "base=B", "\"header\""})
        EXPECT_NE(std::string::npos, out.find(says)) << says << "\n" << out;
    RunCapture("rm -rf '" + tmp + "'", &out);
}

namespace {
// A GPS-only pair of one recording and how to run it.
struct GpsOnlyCase {
    const char* name;
    const char* dir;    // under anchors/rinex
    const char *base, *rover, *nav;
    bool rinex3;        // cut to GPS by scripts/rinex_variant.py (RINEX 2 files hold GPS alone)
    const char* weak;   // --weak of the rover's variant, or ""
};

// The base position of a recording: its survey, or the one published with it,
// or its header.
bool BasePosition(const std::string& d, const GpsOnlyCase& c, double* xyz)
{
    if (std::string(c.dir) == "kinematic_5km_2021") {
        const double b[3] = {-3959400.631, 3385704.533, 3667523.111};  // GEONET 3034
        std::copy(b, b + 3, xyz);
        return true;
    }
    if (ReadLatLonH(d + "/base_position.txt", xyz)) return true;
    std::ifstream f(d + "/" + c.base);
    std::string line;
    while (std::getline(f, line))
        if (line.find("APPROX POSITION XYZ") != std::string::npos)
            return std::sscanf(line.c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
    return false;
}

// One file cut to GPS (and made weak where asked) into the folder.
bool GpsVariant(const std::string& in, const std::string& out, const std::string& weak, std::string* text)
{
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ZOL_SOURCE_DIR) + "/scripts/rinex_variant.py",
                                     "obs", in, out, "--systems", "G"};
    if (!weak.empty()) {
        args.push_back("--weak");
        args.push_back(weak);
    }
    return zoltest::RunProgram(args, text, 120000) == 0;
}
}  // namespace

// GPS alone at the RTK elevation mask of 15 degrees, through the engine and
// through the process's adapter: at least as many fixed epochs as rnx2rtkp
// kinematic (same mask, GPS only, same base position) on every pair, and
// every epoch both fix within 5 cm of each other. The driving pair's rover
// reads its L2 P(Y) 10 to 20 dB below its L1 (21.6 dB-Hz on a satellite at
// 16 to 19 degrees, 26.6 on one at 16, 33 to 35 on two in the middle of the
// sky): held to first-frequency thresholds the engine kept only four
// satellites on two frequencies, and fixed none of 360 epochs where
// rnx2rtkp fixes 131. Its variant with that low satellite's L2 at 18 dB-Hz
// and noisy (0.1 cycle, 2 m) must not keep it from fixing either.
TEST(RtkReplay, GpsOnlyAtFifteenDegreesFixesAtLeastAsOftenAsTheOracle)
{
    ASSERT_TRUE(Exists(BinDir() + "/rtkreplay")) << "rtkreplay not built in " << BinDir();
    ASSERT_TRUE(HaveRnx2rtkp()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    const GpsOnlyCase cases[] = {
        {"static_1m_2024", "static_1m_2024", "base.obs", "rover.obs", "base.nav", true, ""},
        {"kinematic_5km_2021", "kinematic_5km_2021", "3034265G.21O", "SEPT265G.21O", "SEPT2650.21P", true, ""},
        {"kinematic_5km_2021, G20 L2 weak", "kinematic_5km_2021", "3034265G.21O", "SEPT265G.21O", "SEPT2650.21P",
         true, "G20:2W=18/0.1/2"},
        {"static_3km_2005", "static_3km_2005", "07590920.05o", "30400920.05o", "07590920.05n", false, ""},
    };
    for (const GpsOnlyCase& c : cases) {
        const std::string d = DataDir() + "/anchors/rinex/" + c.dir;
        ASSERT_TRUE(Exists(d + "/" + c.rover)) << "recorded data missing: " << d;
        double base[3];
        ASSERT_TRUE(BasePosition(d, c, base)) << c.name;
        const std::string tmp = TempDir();
        std::string baseObs = d + "/" + c.base, roverObs = d + "/" + c.rover, text;
        if (c.rinex3) {
            ASSERT_TRUE(GpsVariant(baseObs, tmp + "/base.obs", "", &text)) << text;
            ASSERT_TRUE(GpsVariant(roverObs, tmp + "/rover.obs", c.weak, &text)) << text;
            baseObs = tmp + "/base.obs";
            roverObs = tmp + "/rover.obs";
        }
        const Oracle o = RunRnx2rtkp(tmp, roverObs, baseObs, d + "/" + c.nav, base, "1");
        ASSERT_TRUE(o.ran) << c.name << ": rnx2rtkp failed";
        for (const char* mode : {"", " --adapter"}) {
            const Replay r = RunReplay(baseObs + " " + roverObs + " " + d + "/" + c.nav + " --base " + Xyz(base) +
                                           " --elev-mask 15" + mode,
                                       nullptr);
            ASSERT_EQ(0, r.status) << c.name << mode << "\n" << r.out;
            std::printf("%s GPS only%s: rtkreplay fixed %ld of %ld, rnx2rtkp %ld of %ld\n", c.name, mode, r.fixed,
                        r.epochs, o.fixed, o.epochs);
            EXPECT_GE(r.fixed, o.fixed) << c.name << mode;
            EXPECT_GT(r.fixed, 0) << c.name << mode;
            for (const auto& kv : o.fixedAt) {
                const auto it = r.fixedAt.find(kv.first);
                if (it == r.fixedAt.end()) continue;
                double d2 = 0.0;
                for (int i = 0; i < 3; ++i) d2 += (it->second[i] - kv.second[i]) * (it->second[i] - kv.second[i]);
                EXPECT_LT(std::sqrt(d2), 0.05) << c.name << mode << " at " << kv.first << " ms of week";
            }
        }
        RunCapture("rm -rf '" + tmp + "'", &text);
    }
}
