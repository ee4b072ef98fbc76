// End to end: a whole receiver replays a static recording at full speed and
// the single-point logs typed on COM1 are checked against the surveyed
// position and against rnx2rtkp on the same files. The engine forms the
// ionosphere-free combination on this dual-frequency recording, so the
// oracle's positions are its dual-frequency single-point solutions
// (Saastamoinen troposphere); the DOPs are checked against the geometry of
// its broadcast-ionosphere run.
#include <gtest/gtest.h>

#include <unistd.h>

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
#include "devices/testsupport/SharedReplay.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;
using zoltest::Split;

// Runs rnx2rtkp over the recording's RINEX files, keeps its positions and satellite angles by
// time, and holds the logs of a replayed receiver against them. Oracle times are milliseconds
// counted from week 0, so a log's t_ms finds its oracle row by exact key. The fixture loads the
// surveyed position for each test and shares one replay between them, each test reading a port of
// its own. ParseStream splits that port's text into ASCII and binary logs, and Dops rebuilds the
// dilutions from the satellites a log lists and the oracle's angles. Epochs the oracle lacks are
// skipped, so the tests also demand a minimum number of comparisons.
constexpr double kDeg = 0.017453292519943334;
// Handed to the shared replay for each reader and also demanded exactly of the position and
// velocity logs, so one lost epoch fails a test.
constexpr int kEpochs = 301;

// Both maps share one key: week 2320 at 100 s is 2320 * 604800000 + 100000 = 1403136100000. Either
// may lack a time the other has, so look entries up with find.
struct Oracle {
    std::map<long long, std::pair<double, double>> llh;             // t -> lat, lon (deg)
    std::map<long long, std::map<int, std::pair<double, double>>> azel; // t -> satellite index -> az, el (rad)
};

// Puts the satellites of all systems on one number line by adding an offset for the letter: "E05"
// gives 74 + 5 = 79. The result is 0 for short text or an unknown letter. The ranges must stay in
// step with sysOf in Dops, and with the satellite numbers PSRDOPA lists.
int SatIndexOf(const std::string& id)
{
    if (id.size() < 3) return 0;
    const int prn = std::atoi(id.c_str() + 1);
    switch (id[0]) {
    case 'G': return prn;
    case 'J': return 32 + prn;
    case 'R': return 37 + prn;
    case 'E': return 74 + prn;
    case 'C': return 160 + prn;
    default: return 0;
    }
}

using zoltest::FindOnPath;

// rnx2rtkp single point on the same files, with its satellite geometry.
bool RunOracle(const std::string& dir, const std::string& ionoopt, Oracle& o, std::string& err)
{
    const std::string tool = FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    const std::string conf = tmp + "/spp.conf", pos = tmp + "/spp.pos";
    {
        std::ofstream c(conf);
        // The residual output option makes rnx2rtkp write a second file, named like the solution
        // with ".stat" added; the satellite angles come from there.
        c << "pos1-posmode=single\npos1-frequency=l1+l2\npos1-ionoopt=" << ionoopt
          << "\npos1-tropopt=saas\npos1-elmask=5\npos1-navsys=61\nout-solformat=llh\nout-timeform=tow\n"
             "out-outstat=residual\n";
    }
    std::string out;
    const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", pos, dir + "rover.obs", dir + "base.nav"}, &out,
                                       120000);
    if (rc != 0) {
        err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + out;
        zoltest::RemoveTree(tmp);
        return false;
    }
    // Rounding keeps a second count held as a binary fraction from ending up one millisecond
    // short, which would miss the exact key.
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(pos))
        if (r.v.size() >= 2) o.llh[r.week * 604800000LL + std::llround(r.sow * 1000.0)] = {r.v[0], r.v[1]};
    std::string line;
    std::ifstream st(pos + ".stat");
    while (std::getline(st, line)) {
        if (line.compare(0, 5, "$SAT,") != 0) continue;
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() < 7) continue;
        // Fields 1 and 2 hold the week and its seconds, 3 the satellite, 5 and 6 azimuth and
        // elevation in degrees. A satellite listed once for each frequency just overwrites its own
        // entry.
        const long long t = std::atoll(f[1].c_str()) * 604800000LL + std::llround(std::atof(f[2].c_str()) * 1000.0);
        o.azel[t][SatIndexOf(f[3])] = {std::atof(f[5].c_str()) * kDeg, std::atof(f[6].c_str()) * kDeg};
    }
    // Both output files have been read by now. Removing them before the size check means that its
    // failure leaves no temporary directory behind either.
    zoltest::RemoveTree(tmp);
    // Catches a run that ends with code 0 but solves little; the comparison loops would then skip
    // nearly all epochs.
    if (o.llh.size() < 250) {
        err = "rnx2rtkp gave " + std::to_string(o.llh.size()) + " positions";
        return false;
    }
    return true;
}

// GDOP, PDOP, HDOP, TDOP of a satellite list with one clock column per
// system present (GPS/QZSS, GLONASS, Galileo, BDS), the clock variances
// summed; false when a satellite has no geometry or the matrix is singular.
bool Dops(const std::vector<int>& sats, const std::map<int, std::pair<double, double>>& azel, double out[4])
{
    // A clock column is given out when its system first appears, starting at column 3. GPS with
    // Galileo gives 3 + 2 = 5 unknowns; a system that is absent gets no column, since an empty one
    // would make the matrix singular.
    int sysCol[4] = {-1, -1, -1, -1};
    auto sysOf = [](int q) { return q <= 37 ? 0 : q <= 61 ? 1 : q <= 110 ? 2 : 3; };
    int cols = 3;
    for (int q : sats)
        if (sysCol[sysOf(q)] < 0) sysCol[sysOf(q)] = cols++;
    double N[7][7] = {};
    for (int q : sats) {
        auto it = azel.find(q);
        if (it == azel.end()) return false;
        const double az = it->second.first, el = it->second.second;
        // The direction to the satellite in east, north and up. Its sign is the reverse of the
        // usual design matrix, which changes only the terms between position and clock in the
        // inverse; the diagonal, all that is read later, stays the same.
        double row[7] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el), 0, 0, 0, 0};
        row[sysCol[sysOf(q)]] = 1.0;
        for (int a = 0; a < cols; ++a)
            for (int b = 0; b < cols; ++b) N[a][b] += row[a] * row[b];
    }
    // Gauss-Jordan inverse.
    double A[7][14] = {};
    // Sets the identity beside N. Once the left half has been reduced to the identity, the columns
    // from cols onwards hold the inverse.
    for (int a = 0; a < cols; ++a) {
        for (int b = 0; b < cols; ++b) A[a][b] = N[a][b];
        A[a][cols + a] = 1.0;
    }
    for (int c = 0; c < cols; ++c) {
        // Takes the largest remaining element as pivot to limit rounding errors. When even that is
        // below 1e-12 the unknowns can't be separated, as with four satellites of two systems,
        // which leave five unknowns.
        int p = c;
        for (int r = c + 1; r < cols; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        if (std::fabs(A[p][c]) < 1e-12) return false;
        for (int k = 0; k < 2 * cols; ++k) std::swap(A[c][k], A[p][k]);
        const double d = A[c][c];
        for (int k = 0; k < 2 * cols; ++k) A[c][k] /= d;
        for (int r = 0; r < cols; ++r) {
            if (r == c) continue;
            // Copied before the loop, because the step k = c sets A[r][c] itself to zero.
            const double f = A[r][c];
            for (int k = 0; k < 2 * cols; ++k) A[r][k] -= f * A[c][k];
        }
    }
    auto Q = [&](int a, int b) { return A[a][cols + b]; };
    double clk = 0;
    for (int k = 3; k < cols; ++k) clk += Q(k, k);
    // East, north, up axes: HDOP from the first two.
    out[0] = std::sqrt(Q(0, 0) + Q(1, 1) + Q(2, 2) + clk);
    out[1] = std::sqrt(Q(0, 0) + Q(1, 1) + Q(2, 2));
    out[2] = std::sqrt(Q(0, 0) + Q(1, 1));
    out[3] = std::sqrt(clk);
    return true;
}

// A fatal failure in SetUp keeps the test body from running, so the tests may use the directory
// and the surveyed position without checking them again.
class PvtReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zoltest::RinexRecordingDir("static_1m_2024");
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
        std::ifstream pos(dir_ + "rover_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "rover_position.txt missing under " << dir_;
    }
    // The replay outlives a single test, so it is stopped once for the suite. If no test got as
    // far as Run, this call also constructs it.
    static void TearDownTestSuite() { Shared().Stop(); }

    // Both cases read one replay of the whole recording at full speed, each
    // its logs on a port of its own; what came out of the reader's port.
    std::string Run(const std::string& reader)
    {
        // ASSERT can't be used in a method that returns a value, so a failed replay is recorded
        // and the text returned as it stands; the callers' epoch counts then fail too.
        std::string out;
        EXPECT_TRUE(Shared().Output(reader, &out)) << Shared().Error();
        return out;
    }
    static zoltest::SharedReplay& Shared()
    {
        // The static object takes this path only on the first call; later calls return the same
        // replay.
        const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
        static zoltest::SharedReplay run(
            {{"position", {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 PSRPOSB ONTIME 1"}, "#PSRPOSA,", kEpochs},
             {"velocity", {"LOG COM1 PSRVELA ONTIME 1", "LOG COM1 PSRDOPA ONCHANGED"}, "#PSRVELA,", kEpochs}},
            {"--rinex", dir + "rover.obs", dir + "base.nav", "--pace", "max"});
        return run;
    }

    void NorthEast(double lat, double lon, double& n, double& e) const
    {
        // A flat approximation for small offsets: radians times the equatorial radius, with east
        // shrunk by the cosine of the latitude. An offset of 0.00001 degrees north gives about
        // 1.11 m.
        n = (lat - lat_) * kDeg * 6378137.0;
        e = (lon - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
    }

    // File names are appended directly, so this has to end with a path separator.
    std::string dir_;
    double lat_ = 0, lon_ = 0, h_ = 0;
};

} // namespace

TEST_F(PvtReceiver, PositionLogsOfEveryEpochAgreeWithTheSurveyAndRnx2rtkp)
{
    Oracle oracle;
    std::string err;
    ASSERT_TRUE(RunOracle(dir_, "dual-freq", oracle, err)) << err;

    const std::string s = Run("position");
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);

    std::map<long long, AsciiLog> pos;
    for (const AsciiLog& a : ascii) {
        if (a.name != "PSRPOSA") continue;
        EXPECT_TRUE(a.crcOk) << a.t_ms;
        ASSERT_EQ(a.body.size(), 21u);
        EXPECT_TRUE(pos.emplace(a.t_ms, a).second) << "two #PSRPOSA for " << a.t_ms;
    }
    ASSERT_EQ(pos.size(), static_cast<size_t>(kEpochs)) << "one #PSRPOSA per epoch";

    double sum2 = 0, worst = 0, worst5 = 0, sumd2 = 0;
    int compared = 0;
    for (const auto& kv : pos) {
        const std::vector<std::string>& b = kv.second.body;
        EXPECT_EQ(b[0], "SOL_COMPUTED") << kv.first;
        EXPECT_EQ(b[1], "SINGLE") << kv.first;
        const double lat = std::atof(b[2].c_str()), lon = std::atof(b[3].c_str());
        // Field 4 is the height above the geoid and field 5 the undulation; their sum is the
        // ellipsoidal height that the survey gives.
        const double hgt = std::atof(b[4].c_str()) + std::atof(b[5].c_str());
        double n, e;
        NorthEast(lat, lon, n, e);
        sum2 += n * n + e * e;
        EXPECT_NEAR(hgt, h_, 5.0) << kv.first;
        auto o = oracle.llh.find(kv.first);
        // The epoch already counts towards the survey error; only the comparison with rnx2rtkp is
        // left out.
        if (o == oracle.llh.end()) continue;
        double on, oe;
        NorthEast(o->second.first, o->second.second, on, oe);
        const double d = std::hypot(n - on, e - oe);
        worst = std::max(worst, d);
        // The first epochs start the engine's smoothing and filter.
        if (compared >= 5) {
            worst5 = std::max(worst5, d);
            EXPECT_LE(d, 2.0) << "epoch " << kv.first << " differs from rnx2rtkp";
        }
        sumd2 += d * d;
        ++compared;
    }
    const double rms = std::sqrt(sum2 / pos.size());
    const double rmsDiff = std::sqrt(sumd2 / std::max(compared, 1));
    std::printf("PSRPOSA: %zu epochs, horizontal RMS %.2f m from the survey; from rnx2rtkp: RMS %.2f m, worst %.2f m "
                "(%.2f m after the first 5 epochs, %d compared)\n",
                pos.size(), rms, rmsDiff, worst, worst5, compared);
    EXPECT_LE(rmsDiff, 1.5);
    EXPECT_LE(rms, 1.5);
    EXPECT_GE(compared, 250);

    // The binary frames of the same epochs carry the same values.
    int matched = 0;
    for (const BinaryLog& b : binary) {
        // Identifier 47 marks the binary position log, the twin of PSRPOSA.
        if (b.id != 47) continue;
        EXPECT_TRUE(b.crcOk);
        ASSERT_EQ(b.body.size(), 72u);
        auto it = pos.find(b.t_ms);
        ASSERT_NE(it, pos.end()) << b.t_ms;
        double lat, lon, hgt;
        // Two 4-byte enumerations come first, so latitude starts at byte 8, longitude at 16 and
        // height at 24. memcpy needs no alignment of the buffer.
        memcpy(&lat, b.body.data() + 8, 8);
        memcpy(&lon, b.body.data() + 16, 8);
        memcpy(&hgt, b.body.data() + 24, 8);
        EXPECT_NEAR(lat, std::atof(it->second.body[2].c_str()), 1e-10);
        EXPECT_NEAR(lon, std::atof(it->second.body[3].c_str()), 1e-10);
        EXPECT_NEAR(hgt, std::atof(it->second.body[4].c_str()), 1e-4);
        ++matched;
    }
    EXPECT_EQ(matched, kEpochs);
}

TEST_F(PvtReceiver, VelocityOfAStaticRecordingAndDopsOfTheGeometry)
{
    Oracle oracle;
    std::string err;
    ASSERT_TRUE(RunOracle(dir_, "brdc", oracle, err)) << err;
    const std::string s = Run("velocity");
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);

    int vel = 0, slow = 0, dops = 0, checked = 0;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name << " " << a.t_ms;
        if (a.name == "PSRVELA") {
            ASSERT_EQ(a.body.size(), 8u);
            ++vel;
            const double h = std::atof(a.body[4].c_str()), v = std::atof(a.body[6].c_str());
            // Horizontal and vertical speed are joined into one total, which for a static antenna
            // is pure error.
            if (std::hypot(h, v) < 0.2) ++slow;
        } else if (a.name == "PSRDOPA") {
            ++dops;
            ASSERT_GE(a.body.size(), 7u);
            // Field 6 counts the satellites and the list starts at field 7, so the body has to be
            // exactly 7 + n fields long.
            const size_t n = static_cast<size_t>(std::atol(a.body[6].c_str()));
            ASSERT_EQ(a.body.size(), 7u + n);
            std::vector<int> sats;
            for (size_t k = 0; k < n; ++k) sats.push_back(std::atoi(a.body[7 + k].c_str()));
            auto g = oracle.azel.find(a.t_ms);
            double d[4];
            // A log without usable geometry counts in dops but not in checked; the test's last
            // check limits how many of these are accepted.
            if (g == oracle.azel.end() || !Dops(sats, g->second, d)) continue;
            // Field 3 has no counterpart in Dops, so the fourth value is taken from field 4.
            const double got[4] = {std::atof(a.body[0].c_str()), std::atof(a.body[1].c_str()),
                                   std::atof(a.body[2].c_str()), std::atof(a.body[4].c_str())};
            const char* names[4] = {"GDOP", "PDOP", "HDOP", "TDOP"};
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], d[k], 0.1) << names[k] << " at " << a.t_ms;
            ++checked;
        }
    }
    std::printf("PSRVELA: %d epochs, %d below 0.2 m/s; PSRDOPA: %d changes, %d checked against rnx2rtkp's geometry\n",
                vel, slow, dops, checked);
    EXPECT_EQ(vel, kEpochs);
    // With 301 epochs the limit is 285.95, so at least 286 must be slow.
    EXPECT_GE(slow, 0.95 * vel);
    EXPECT_GE(dops, 1);
    EXPECT_GE(checked, dops / 2);
}
