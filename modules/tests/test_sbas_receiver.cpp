// End to end: a whole receiver replays GPS L1 observations made up for the
// recorded SBAS hour together with that hour's SBAS messages, and its
// position log is compared, epoch by epoch, with rnx2rtkp in SBAS mode
// (broadcast orbits and clocks with the SBAS corrections, SBAS ionosphere)
// on the same files. The observations carry ionosphere and troposphere, so
// the SBAS solutions differ from the plain single-point ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/SbasHourObs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/coord/Coord.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

constexpr int kEpochs = 900;     // 17:00:00 to 17:14:59, 1 Hz
constexpr int kWarmUp = 300;     // s until masks, long-term corrections and the grid are all in

// rnx2rtkp on the synthetic observations: ECEF position per second of week.
bool RunOracle(const std::string& tool, const std::string& dir, const std::string& name, const std::string& options,
               const std::string& obs, const std::string& sbs, std::map<long long, CCoord>& out, std::string& err)
{
    const std::string conf = dir + "/" + name + ".conf", pos = dir + "/" + name + ".pos";
    std::ofstream(conf) << "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=10\npos1-navsys=1\n"
                           "out-solformat=xyz\nout-timeform=tow\n"
                        << options;
    std::vector<std::string> args = {tool, "-k", conf, "-o", pos, obs, sbashour::NavFile()};
    if (!sbs.empty()) args.push_back(sbs);
    std::string text;
    const int rc = zoltest::RunProgram(args, &text, 120000);
    if (rc != 0) {
        err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + text;
        return false;
    }
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(pos))
        if (r.v.size() >= 3) out[std::llround(r.sow)] = CCoord(r.v[0], r.v[1], r.v[2]);
    if (out.size() < kEpochs / 2) {
        err = "rnx2rtkp (" + name + ") gave " + std::to_string(out.size()) + " positions";
        return false;
    }
    return true;
}

struct Fix {
    std::string type;
    CCoord pos;
};

class SbasPositionReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::ifstream(sbashour::SbasFile()).good()) << "SBAS messages missing: " << sbashour::SbasFile();
        ASSERT_TRUE(std::ifstream(sbashour::NavFile()).good()) << "navigation file missing: " << sbashour::NavFile();
        tool_ = zoltest::FindOnPath("rnx2rtkp");
        ASSERT_FALSE(tool_.empty()) << "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        ASSERT_FALSE(tmp_.Path().empty());
    }
    void TearDown() override { rx_.Stop(); }

    // Observations of a receiver at `rcv` over the first kEpochs seconds of the hour.
    void MakeObservations(const CCoord& rcv)
    {
        sbashour::Plan plan;
        plan.tool = tool_;
        plan.dir = tmp_.Path();
        plan.obsFile = tmp_.File("synth.obs");
        plan.rcv = rcv;
        for (int i = 0; i < kEpochs; ++i) plan.epochs.push_back(sbashour::kHourStart + i);
        plan.atmosphere = true;
        plan.carrier = true;
        plan.clock_m = 150.0;
        std::vector<sbashour::EpochObs> obs;
        std::string err;
        ASSERT_TRUE(sbashour::Synthesise(plan, obs, err)) << err;
        obs_ = plan.obsFile;
    }

    // The receiver's PSRPOSA of each epoch, by second of week.
    std::map<long long, Fix> RunReceiver(const std::vector<std::string>& requests)
    {
        zoltest::ReceiverOptions o;
        EXPECT_TRUE(rx_.Start(o)) << rx_.Error();
        std::string out;
        EXPECT_TRUE(rx_.RequestAndReplay(
            requests, {"--rinex", obs_, sbashour::NavFile(), "--sbas", sbashour::SbasFile(), "--pace", "max"},
            "#PSRPOSA,", kEpochs, &out))
            << rx_.Error();
        std::vector<AsciiLog> ascii;
        std::vector<BinaryLog> binary;
        ParseStream(out, ascii, binary);
        std::map<long long, Fix> fixes;
        for (const AsciiLog& a : ascii) {
            if (a.name != "PSRPOSA") continue;
            EXPECT_TRUE(a.crcOk) << a.t_ms;
            if (a.body.size() < 6) {
                ADD_FAILURE() << "short #PSRPOSA at " << a.t_ms;
                continue;
            }
            const double lat = std::atof(a.body[2].c_str()), lon = std::atof(a.body[3].c_str());
            const double h = std::atof(a.body[4].c_str()) + std::atof(a.body[5].c_str());
            Fix f{a.body[1], CCoord::FromGeodetic(lat * sbashour::kDeg, lon * sbashour::kDeg, h)};
            EXPECT_TRUE(fixes.emplace((a.t_ms / 1000) % 604800, f).second) << "two #PSRPOSA for " << a.t_ms;
        }
        return fixes;
    }

    std::string tool_;
    testtools::TempDir tmp_;
    std::string obs_;
    zoltest::Receiver rx_;
};

}  // namespace

// The replay sends each SBAS message at its recorded time (the observations
// are of the same hour, so no message is moved); the receiver chooses its GEO
// itself among those it holds. rnx2rtkp uses the GEO that corrects the
// satellites in view.
TEST_F(SbasPositionReceiver, SolutionsAreSbasTypeAndAgreeWithRnx2rtkpSbasMode)
{
    // Beijing: every GPS satellite in view is corrected by GEO 130, fewer by
    // the other GEOs; the GEO with the most corrections over all satellites
    // (122) corrects only four of them.
    const CCoord truth = CCoord::FromGeodetic(39.9 * sbashour::kDeg, 116.4 * sbashour::kDeg, 50.0);
    const StGeodeticPos_t g = truth.ToGeodetic();
    MakeObservations(truth);

    std::string err;
    std::map<long long, CCoord> oracle, single;
    const std::string sbs = tmp_.File("geo130.sbs");
    ASSERT_GT(sbashour::WriteGeoMessages(130, sbs).size(), 1000u);
    ASSERT_TRUE(RunOracle(tool_, tmp_.Path(), "sbas",
                          "pos1-ionoopt=sbas\npos1-tropopt=sbas\npos1-sateph=brdc+sbas\npos1-sbassatsel=130\n", obs_,
                          sbs, oracle, err))
        << err;
    // Without corrections (the navigation file has no ionosphere parameters).
    ASSERT_TRUE(RunOracle(tool_, tmp_.Path(), "single", "pos1-ionoopt=off\npos1-tropopt=sbas\npos1-sateph=brdc\n", obs_,
                          "", single, err))
        << err;

    const std::map<long long, Fix> fixes = RunReceiver({"CONFIG SBAS ENABLE AUTO", "LOG COM1 PSRPOSA ONTIME 1"});
    EXPECT_EQ(fixes.size(), static_cast<size_t>(kEpochs)) << "one #PSRPOSA per epoch";

    int after = 0, sbasType = 0, compared = 0;
    double worstH = 0, worstU = 0, worst3 = 0, sumH2 = 0, sumU = 0, sumSingle = 0;
    std::map<std::string, int> types;
    for (const auto& [t, f] : fixes) {
        ++types[f.type];
        if (t < sbashour::kHourStart + kWarmUp) continue;
        ++after;
        if (f.type != "SBAS") continue;
        ++sbasType;
        const auto o = oracle.find(t);
        if (o == oracle.end()) continue;
        // East, north, up of the receiver's position less rnx2rtkp's.
        const double d[3] = {f.pos.dX - o->second.dX, f.pos.dY - o->second.dY, f.pos.dZ - o->second.dZ};
        const double e = -std::sin(g.dLon) * d[0] + std::cos(g.dLon) * d[1];
        const double n = -std::sin(g.dLat) * std::cos(g.dLon) * d[0] - std::sin(g.dLat) * std::sin(g.dLon) * d[1] +
                         std::cos(g.dLat) * d[2];
        const double u = std::cos(g.dLat) * std::cos(g.dLon) * d[0] + std::cos(g.dLat) * std::sin(g.dLon) * d[1] +
                         std::sin(g.dLat) * d[2];
        const double h = std::hypot(e, n);
        ++compared;
        // Both use the same satellites, corrections and ionosphere; what is
        // left is the weighting (the receiver's by signal, elevation and
        // correction variance), the mean correction the receiver gives a
        // satellite whose correction is for another ephemeris issue (rnx2rtkp
        // takes that orbit) and the troposphere models: decimetres.
        const double d3 = std::hypot(h, u);
        EXPECT_LE(d3, 1.0) << "epoch " << t << ": " << d3 << " m from rnx2rtkp SBAS mode (horizontally " << h
                           << " m, height " << u << " m)";
        worstH = std::max(worstH, h);
        worstU = std::max(worstU, std::fabs(u));
        worst3 = std::max(worst3, d3);
        sumH2 += h * h;
        sumU += u;
        if (single.count(t)) sumSingle += single[t].DistanceTo(o->second);
    }
    for (const auto& [type, n] : types) std::printf("%s: %d epochs\n", type.c_str(), n);
    const int c = std::max(compared, 1);
    std::printf("after %d s: %d of %d epochs SBAS, %d compared with rnx2rtkp SBAS mode: horizontal RMS %.2f m, worst "
                "%.2f m; height %.2f m on average, worst %.2f m; 3-D worst %.2f m; rnx2rtkp SBAS from single point "
                "%.2f m on average\n",
                kWarmUp, sbasType, after, compared, std::sqrt(sumH2 / c), worstH, sumU / c, worstU, worst3,
                sumSingle / c);
    EXPECT_GE(sbasType, after * 95 / 100) << "SBAS solutions once the corrections are complete";
    EXPECT_GE(compared, sbasType * 95 / 100);
    // The corrections move the solution by metres: agreement within 1 m
    // means they are applied.
    EXPECT_GT(sumSingle / c, 2.0);
}
