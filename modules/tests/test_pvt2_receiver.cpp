// End to end: a whole receiver replays the static recording with its base
// station's file as the second antenna. In a heading mode the second
// antenna's single-point and best-solution logs come out for every epoch
// and agree with the base's surveyed position and with rnx2rtkp on the base
// file; in rover mode they never come out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "modules/tests/StaticRecordingReceiver.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

constexpr double kDeg = 0.017453292519943334;
constexpr int kEpochs = 301;
// On a loaded machine ZOLMain may still be in its start-up protection when
// the first epoch arrives (the harness says so); every later epoch counts.
constexpr int kAtLeast = kEpochs - 1;

class Pvt2Receiver : public StaticRecordingReceiver {
protected:
    void SetUp() override
    {
        StaticRecordingReceiver::SetUp();
        ASSERT_TRUE(std::ifstream(dir_ + "base.obs").good()) << "base.obs missing under " << dir_;
        std::ifstream pos(dir_ + "base_position.txt");
        ASSERT_TRUE(pos >> baseLat_ >> baseLon_ >> baseH_) << "base_position.txt missing under " << dir_;
    }
    void NorthEast(double lat, double lon, double& n, double& e) const
    {
        n = (lat - baseLat_) * kDeg * 6378137.0;
        e = (lon - baseLon_) * kDeg * 6378137.0 * std::cos(baseLat_ * kDeg);
    }
    std::vector<std::string> SecondAntenna() const { return {"--rinex2", dir_ + "base.obs"}; }

    double baseLat_ = 0, baseLon_ = 0, baseH_ = 0;
};

// rnx2rtkp's dual-frequency single-point positions of base.obs by time.
bool BaseOracle(const std::string& dir, std::map<long long, std::pair<double, double>>& llh, std::string& err)
{
    std::string tmp, pos;
    if (!RunRnx2rtkp(dir,
                     "pos1-posmode=single\npos1-frequency=l1+l2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
                     "pos1-elmask=5\npos1-navsys=61\nout-solformat=llh\nout-timeform=tow\n",
                     &tmp, &pos, err, "base.obs"))
        return false;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(pos))
        if (r.v.size() >= 2) llh[r.week * 604800000LL + std::llround(r.sow * 1000.0)] = {r.v[0], r.v[1]};
    zoltest::RemoveTree(tmp);
    if (llh.size() < 250) {
        err = "rnx2rtkp gave " + std::to_string(llh.size()) + " positions of base.obs";
        return false;
    }
    return true;
}

} // namespace

TEST_F(Pvt2Receiver, SecondAntennaLogsInHeadingModeAgreeWithTheBaseSurveyAndRnx2rtkp)
{
    std::map<long long, std::pair<double, double>> oracle;
    std::string err;
    ASSERT_TRUE(BaseOracle(dir_, oracle, err)) << err;

    const std::string s = Run({"HEADING ENABLE", "LOG COM1 PSRPOS2A ONTIME 1", "LOG COM1 PSRPOS2B ONTIME 1",
                               "LOG COM1 BESTPOS2A ONTIME 1", "LOG COM1 BESTPOS2B ONTIME 1", "LOG COM1 PSRVEL2A ONTIME 1",
                               "LOG COM1 BESTVEL2A ONTIME 1", "LOG COM1 PSRDOP2A ONCHANGED"},
                              "#BESTPOS2A,", kEpochs, ": OK", SecondAntenna());
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);

    std::map<long long, AsciiLog> pos, best, vel, bestVel;
    int dops = 0;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name << " " << a.t_ms;
        if (a.name == "PSRVEL2A") vel.emplace(a.t_ms, a);
        if (a.name == "BESTVEL2A") bestVel.emplace(a.t_ms, a);
        if (a.name == "PSRDOP2A") {
            // DOPs, cut-off, count, then as many satellites as counted.
            ++dops;
            ASSERT_GE(a.body.size(), 7u);
            const size_t n = static_cast<size_t>(std::atol(a.body[6].c_str()));
            EXPECT_GE(n, 4u);
            EXPECT_EQ(a.body.size(), 7u + n);
            EXPECT_GT(std::atof(a.body[1].c_str()), 0.5) << "PDOP";
            EXPECT_LT(std::atof(a.body[1].c_str()), 5.0) << "PDOP";
        }
        if (a.name == "PSRPOS2A") {
            ASSERT_EQ(a.body.size(), 21u);
            EXPECT_TRUE(pos.emplace(a.t_ms, a).second) << "two #PSRPOS2A for " << a.t_ms;
        } else if (a.name == "BESTPOS2A") {
            EXPECT_TRUE(best.emplace(a.t_ms, a).second) << "two #BESTPOS2A for " << a.t_ms;
        }
    }
    ASSERT_GE(pos.size(), static_cast<size_t>(kAtLeast)) << "one #PSRPOS2A per epoch";
    ASSERT_EQ(best.size(), pos.size()) << "one #BESTPOS2A per epoch";

    double sum2 = 0, sumd2 = 0, worst = 0;
    int compared = 0;
    for (const auto& kv : pos) {
        const std::vector<std::string>& b = kv.second.body;
        EXPECT_EQ(b[0], "SOL_COMPUTED") << kv.first;
        EXPECT_EQ(b[1], "SINGLE") << kv.first;
        const double lat = std::atof(b[2].c_str()), lon = std::atof(b[3].c_str());
        // Single-point heights scatter more than positions.
        EXPECT_NEAR(std::atof(b[4].c_str()) + std::atof(b[5].c_str()), baseH_, 10.0) << kv.first;
        double n, e;
        NorthEast(lat, lon, n, e);
        sum2 += n * n + e * e;
        // The best solution of the second antenna is its single-point solution.
        const auto bp = best.find(kv.first);
        ASSERT_NE(bp, best.end()) << kv.first;
        EXPECT_EQ(bp->second.body[2], b[2]) << kv.first;
        EXPECT_EQ(bp->second.body[3], b[3]) << kv.first;
        auto o = oracle.find(kv.first);
        if (o == oracle.end()) continue;
        double on, oe;
        NorthEast(o->second.first, o->second.second, on, oe);
        const double d = std::hypot(n - on, e - oe);
        // The first epochs start the engine's smoothing and filter.
        if (compared >= 5) {
            worst = std::max(worst, d);
            EXPECT_LE(d, 2.0) << "epoch " << kv.first << " differs from rnx2rtkp";
        }
        sumd2 += d * d;
        ++compared;
    }
    const double rms = std::sqrt(sum2 / pos.size());
    const double rmsDiff = std::sqrt(sumd2 / std::max(compared, 1));
    std::printf("PSRPOS2A (base.obs as second antenna): %zu epochs, horizontal RMS %.2f m from the base survey; "
                "from rnx2rtkp on base.obs: RMS %.2f m, worst %.2f m after the first 5 (%d compared)\n",
                pos.size(), rms, rmsDiff, worst, compared);
    EXPECT_LE(rms, 1.5);
    EXPECT_LE(rmsDiff, 1.5);
    EXPECT_GE(compared, 250);
    const int logged = static_cast<int>(pos.size());

    // A static antenna: the Doppler velocity stays small, the best velocity
    // is the single-point one, and the DOPs come out when they change.
    ASSERT_EQ(vel.size(), pos.size());
    ASSERT_EQ(bestVel.size(), pos.size());
    int slow = 0;
    for (const auto& kv : vel) {
        ASSERT_EQ(kv.second.body.size(), 8u);
        if (std::hypot(std::atof(kv.second.body[4].c_str()), std::atof(kv.second.body[6].c_str())) < 0.2) ++slow;
        const auto bv = bestVel.find(kv.first);
        ASSERT_NE(bv, bestVel.end()) << kv.first;
        EXPECT_EQ(bv->second.body[4], kv.second.body[4]) << kv.first;
    }
    EXPECT_GE(slow, logged * 9 / 10);
    EXPECT_GE(dops, 2);
    EXPECT_LT(dops, logged) << "PSRDOP2A only when the DOPs or satellites change";

    // Binary twins: second-antenna message type, the same values; BESTPOS2B
    // goes out under BESTPOSB's identifier 42, told apart by its type alone.
    int psr = 0, bestBin = 0;
    for (const BinaryLog& b : binary) {
        if (b.id != 2057 && b.id != 42) continue;
        EXPECT_TRUE(b.crcOk);
        EXPECT_EQ(b.type, 1) << b.id;
        ASSERT_EQ(b.body.size(), 72u);
        auto it = pos.find(b.t_ms);
        ASSERT_NE(it, pos.end()) << b.t_ms;
        double lat;
        memcpy(&lat, b.body.data() + 8, 8);
        EXPECT_NEAR(lat, std::atof(it->second.body[2].c_str()), 1e-10);
        ++(b.id == 2057 ? psr : bestBin);
    }
    EXPECT_EQ(psr, logged);
    EXPECT_EQ(bestBin, logged);
}

TEST_F(Pvt2Receiver, InRoverModeTheSecondAntennaLogsNeverComeOut)
{
    const std::string s = Run({"LOG COM1 PSRPOS2A ONTIME 1", "LOG COM1 BESTPOS2A ONTIME 1", "LOG COM1 PSRPOSA ONTIME 1"},
                              "#PSRPOSA,", kEpochs, ": OK", SecondAntenna());
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);
    int first = 0, second = 0;
    for (const AsciiLog& a : ascii) {
        if (a.name == "PSRPOSA") ++first;
        if (a.name == "PSRPOS2A" || a.name == "BESTPOS2A") ++second;
    }
    EXPECT_GE(first, kAtLeast);
    EXPECT_EQ(second, 0);
}
