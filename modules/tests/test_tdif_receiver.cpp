// End to end: a whole receiver with CONFIG TDIF on replays the static
// recording and the driving recording at full speed; TDIFPOSA and TDIFVELA
// typed on COM1 are checked against the surveyed antenna, against the
// Doppler velocity of PSRVELA and against rnx2rtkp's kinematic RTK solution.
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
#include "devices/testsupport/SharedReplay.h"
#include "modules/tests/StaticRecordingReceiver.h"
#include "gnss/coord/Coord.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

constexpr double kDeg = 0.017453292519943334;
// Serves both as the epoch count given to the shared replay for each reader and as the exact
// number of distinct log epochs the static tests require, so it has to change together with the
// recording.
constexpr int kStaticEpochs = 301;

// Fields of the TDIFPOSA body (the PSRPOS layout).
enum { kStatus = 0, kType = 1, kLat = 2, kLon = 3, kHgt = 4, kUnd = 5, kTracked = 13, kUsed = 14, kFlags = 15,
       kCarrierDiffs = 16 };

// Position in ECEF metres, so differences need no angle handling. Bit 2 of flags marks an epoch
// that used carrier phase; the tests read no other bit.
struct Pos {
    bool computed = false;
    double xyz[3] = {0, 0, 0};
    int flags = 0;
};

// Components run north, east, up, unlike the east, north, up order that Enu writes; the two must
// not be mixed index by index.
struct Vel {
    bool computed = false;
    double neu[3] = {0, 0, 0};
};

// Returns one axis per call, repeating the conversion each time; any k other than 0 or 1 gives Z.
double Ecef(double lat_deg, double lon_deg, double h, int k)
{
    const CCoord c = CCoord::FromGeodetic(lat_deg * kDeg, lon_deg * kDeg, h);
    return k == 0 ? c.dX : k == 1 ? c.dY : c.dZ;
}

// Reorders the library's north, east, up vector into east, north, up. Callers either take
// magnitudes or subtract two results formed with the same argument order, so no check depends on
// the sign of the difference.
void Enu(const double a[3], const double b[3], double out[3])
{
    const StNeuVector_t d = GeodeticDiffToNeu(XyzToGeodetic(b), XyzToGeodetic(a));
    out[0] = d.dEast;
    out[1] = d.dNorth;
    out[2] = d.dUp;
}

// TDIFPOSA, TDIFVELA and PSRVELA of a port's stream, by epoch.
struct Logs {
    // Keyed by the log's time in milliseconds. A second log for the same time replaces the first,
    // so the map sizes count distinct epochs, and iteration runs in time order, which the
    // epoch-to-epoch comparison needs.
    std::map<long long, Pos> pos;
    std::map<long long, Vel> vel, psrvel;
    int badCrc = 0, badFields = 0;
};

// Turns horizontal speed and track angle, counted clockwise from north, into components: 10 m/s at
// 90 degrees becomes north 0, east 10. Reads up to body[6], so the caller must check the field
// count first.
Vel VelocityOf(const AsciiLog& a)
{
    Vel v;
    v.computed = a.body[0] == "SOL_COMPUTED";
    const double hs = std::atof(a.body[4].c_str()), trk = std::atof(a.body[5].c_str()) * kDeg;
    v.neu[0] = hs * std::cos(trk);
    v.neu[1] = hs * std::sin(trk);
    v.neu[2] = std::atof(a.body[6].c_str());
    return v;
}

Logs Parse(const std::string& s)
{
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);
    Logs l;
    for (const AsciiLog& a : ascii) {
        // A line with a bad checksum is counted but still parsed; it is the tests' check for a
        // zero count that rejects the run.
        if (!a.crcOk) ++l.badCrc;
        if (a.name == "TDIFPOSA") {
            // The field count is checked before any index is used. A line of another length is
            // counted and dropped, leaving its epoch out of the map.
            if (a.body.size() != 21u) {
                ++l.badFields;
                continue;
            }
            Pos p;
            p.computed = a.body[kStatus] == "SOL_COMPUTED";
            // Height above the geoid plus the undulation: ellipsoidal.
            const double lat = std::atof(a.body[kLat].c_str()), lon = std::atof(a.body[kLon].c_str());
            const double h = std::atof(a.body[kHgt].c_str()) + std::atof(a.body[kUnd].c_str());
            for (int k = 0; k < 3; ++k) p.xyz[k] = Ecef(lat, lon, h, k);
            p.flags = std::atoi(a.body[kFlags].c_str());
            l.pos[a.t_ms] = p;
        } else if (a.name == "TDIFVELA" || a.name == "PSRVELA") {
            if (a.body.size() != 8u) {
                ++l.badFields;
                continue;
            }
            (a.name == "TDIFVELA" ? l.vel : l.psrvel)[a.t_ms] = VelocityOf(a);
        }
    }
    return l;
}

// Velocities of TDIFVELA against PSRVELA epoch by epoch: compared count and
// those within 0.05 m/s (3-D).
void CompareVelocities(const Logs& l, int* compared, int* within)
{
    *compared = *within = 0;
    // Only epochs where both logs are present and computed enter the comparison, so gaps lower the
    // compared count, not the share within the limit. Differences of 0.03, 0.03 and 0.02 m/s give
    // a length of about 0.047 and still count as within.
    for (const auto& kv : l.vel) {
        auto p = l.psrvel.find(kv.first);
        if (!kv.second.computed || p == l.psrvel.end() || !p->second.computed) continue;
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) d2 += std::pow(kv.second.neu[k] - p->second.neu[k], 2);
        ++*compared;
        if (std::sqrt(d2) < 0.05) ++*within;
    }
}

const std::vector<std::string> kRequests = {"CONFIG TDIF ENABLE", "LOG COM1 TDIFPOSA ONTIME 1",
                                            "LOG COM1 TDIFVELA ONTIME 1", "LOG COM1 PSRVELA ONTIME 1"};

const std::vector<std::string> kBestRequests = {"CONFIG TDIF ENABLE", "LOG COM1 TDIFPOSA ONTIME 1",
                                                "LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1"};

// Both cases read one replay of the whole recording with TDIF on, each its
// logs on a port of its own.
class TdifReceiver : public StaticRecordingReceiver {
public:
    static void TearDownTestSuite() { Shared().Stop(); }

protected:
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a failure the caller goes on with whatever text arrived.
    std::string Read(const std::string& reader)
    {
        std::string out;
        EXPECT_TRUE(Shared().Output(reader, &out)) << Shared().Error();
        return out;
    }
    static zoltest::SharedReplay& Shared()
    {
        // A function-local static outlives the fixture object that gtest creates anew for each
        // test, so both cases share one replay, started by the first use and stopped at suite
        // teardown.
        static zoltest::SharedReplay run(
            {{"tdif", kRequests, "#TDIFPOSA,", kStaticEpochs}, {"best", kBestRequests, "#BESTPOSA,", kStaticEpochs}},
            {"--rinex", DataDir() + "rover.obs", DataDir() + "base.nav", "--pace", "max"});
        return run;
    }
};

}  // namespace

TEST_F(TdifReceiver, StaticRecordingHoldsItsPlaceAndMatchesTheDopplerVelocity)
{
    const Logs l = Parse(Read("tdif"));
    EXPECT_EQ(l.badCrc, 0);
    EXPECT_EQ(l.badFields, 0);
    ASSERT_EQ(l.pos.size(), static_cast<size_t>(kStaticEpochs)) << "one #TDIFPOSA per epoch";
    ASSERT_EQ(l.vel.size(), static_cast<size_t>(kStaticEpochs)) << "one #TDIFVELA per epoch";

    const double truth[3] = {Ecef(lat_, lon_, h_, 0), Ecef(lat_, lon_, h_, 1), Ecef(lat_, lon_, h_, 2)};
    int computed = 0, carrier = 0;
    double firstCarrier[3] = {0, 0, 0}, drift = 0.0, worst = 0.0;
    for (const auto& kv : l.pos) {
        if (!kv.second.computed) continue;
        ++computed;
        double e[3];
        Enu(truth, kv.second.xyz, e);
        // Covers every computed epoch, with or without carrier, against the survey.
        worst = std::max(worst, std::hypot(e[0], e[1]));
        if (!(kv.second.flags & 2)) continue;
        // The first carrier epoch becomes the anchor and has zero drift itself. Measuring from it
        // rather than from the survey keeps a constant offset out of the drift limit; that offset
        // is bounded by the horizontal error instead.
        if (carrier++ == 0)
            for (int k = 0; k < 3; ++k) firstCarrier[k] = kv.second.xyz[k];
        Enu(firstCarrier, kv.second.xyz, e);
        drift = std::max(drift, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    }
    int compared = 0, within = 0;
    CompareVelocities(l, &compared, &within);
    std::printf("TDIFPOSA: %d computed, %d with carrier, drift %.3f m, largest horizontal error %.2f m; "
                "TDIFVELA: %d of %d within 0.05 m/s of PSRVELA\n",
                computed, carrier, drift, worst, within, compared);
    EXPECT_GT(computed, 280);
    EXPECT_GT(carrier, 150);
    EXPECT_LT(drift, 0.5);
    EXPECT_LT(worst, 3.0);
    EXPECT_GT(compared, 280);
    // A 95 percent share in whole numbers: with 300 compared epochs, 285 must be within the limit.
    EXPECT_GE(within * 100, compared * 95);
}

// With TDIF on, the best position is the TDIF solution wherever the engine
// computed one, and the single-point solution before it starts.
TEST_F(TdifReceiver, BestPositionTakesTheTdifSolution)
{
    const std::string s = Read("best");
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);
    std::map<long long, std::vector<std::string>> tdif, psr, best;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name << " " << a.t_ms;
        // Fields 0 to 4 are read below, so shorter bodies are skipped here; the epoch then fails
        // the count or the lookup further down.
        if (a.body.size() < 5) continue;
        if (a.name == "TDIFPOSA") tdif[a.t_ms] = a.body;
        else if (a.name == "PSRPOSA") psr[a.t_ms] = a.body;
        else if (a.name == "BESTPOSA") best[a.t_ms] = a.body;
    }
    ASSERT_EQ(best.size(), static_cast<size_t>(kStaticEpochs));
    int fromTdif = 0, fromPsr = 0;
    for (const auto& kv : best) {
        auto t = tdif.find(kv.first);
        auto p = psr.find(kv.first);
        ASSERT_TRUE(t != tdif.end() && p != psr.end()) << kv.first;
        // The TDIF status alone picks the expected source for this epoch, and the best position
        // must then agree with that log.
        const std::vector<std::string>& src = t->second[0] == "SOL_COMPUTED" ? t->second : p->second;
        (t->second[0] == "SOL_COMPUTED" ? fromTdif : fromPsr)++;
        EXPECT_EQ(kv.second[0], "SOL_COMPUTED") << kv.first;
        // Latitude, longitude and height. The 1e-9 degree tolerance is about 0.1 mm on the ground,
        // matching the 1e-4 m allowed for height.
        for (int k = 2; k <= 4; ++k)
            EXPECT_NEAR(std::atof(kv.second[k].c_str()), std::atof(src[k].c_str()), k == 4 ? 1e-4 : 1e-9)
                << "field " << k << " at " << kv.first;
    }
    std::printf("BESTPOSA: %d epochs from TDIF, %d from the single-point solution\n", fromTdif, fromPsr);
    EXPECT_GT(fromTdif, 280);
    // At least one epoch must come from the single-point log, otherwise the fallback before TDIF
    // starts would go untested.
    EXPECT_GT(fromPsr, 0);
}

// The driving recording: TDIFVELA against PSRVELA while the car moves, and
// the epoch-to-epoch change of TDIFPOSA against rnx2rtkp's fixed solution
// where both have it (carrier epochs of TDIF).
TEST(TdifReceiverKinematic, DrivingChangesMatchRnx2rtkpAndTheDopplerVelocity)
{
    // An unset or empty environment variable falls back to the directory compiled in.
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string dir = std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) +
                            "/anchors/rinex/kinematic_5km_2021/";
    const std::string rover = dir + "SEPT265G.21O", base = dir + "3034265G.21O", nav = dir + "SEPT2650.21P";
    ASSERT_TRUE(std::ifstream(rover).good() && std::ifstream(base).good() && std::ifstream(nav).good())
        << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    const std::string tool = zoltest::FindOnPath("rnx2rtkp");
    ASSERT_FALSE(tool.empty()) << "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
    const std::string tmp = zoltest::MakeTempRoot();
    const std::string conf = tmp + "/kin.conf", posFile = tmp + "/kin.pos";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(conf) << "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
                           "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=1\npos2-armode=fix-and-hold\n"
                           "pos2-arthres=3\nant2-postype=xyz\nant2-pos1=-3959400.631\nant2-pos2=3385704.533\n"
                           "ant2-pos3=3667523.111\nout-solformat=xyz\nout-timeform=tow\n";
    std::string toolOut;
    const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", posFile, rover, base, nav}, &toolOut, 120000);
    std::map<long long, std::vector<double>> fixed;
    // Keeps rows with quality 1, the fixed solutions, under week and rounded milliseconds so the
    // keys can equal the receiver's log times: week 2176 at 86400.0 s becomes 1316131200000.
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(posFile))
        if (r.v.size() >= 4 && r.v[3] == 1.0)
            fixed[r.week * 604800000LL + std::llround(r.sow * 1000.0)] = {r.v[0], r.v[1], r.v[2]};
    // Removed ahead of the assertions, which would leave the test early and the directory behind.
    zoltest::RemoveTree(tmp);
    ASSERT_EQ(rc, 0) << toolOut;
    ASSERT_GT(fixed.size(), 100u) << "rnx2rtkp fixed too few epochs";

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    std::string out;
    // The result is held until the receiver has been stopped, so a failed replay also ends the
    // receiver before the assertion returns.
    const bool ok = rx.RequestAndReplay(kRequests, {"--rinex", rover, nav, "--pace", "max"}, "#TDIFPOSA,", 360, &out);
    rx.Stop();
    ASSERT_TRUE(ok) << rx.Error();
    const Logs l = Parse(out);
    EXPECT_EQ(l.badCrc, 0);
    ASSERT_GT(l.pos.size(), 350u);

    int compared = 0, horizontal = 0, spatial = 0;
    // Points into the map's own nodes, which stay valid because the map is not changed during the
    // loop.
    const Pos* prev = nullptr;
    long long prevT = 0;
    for (const auto& kv : l.pos) {
        const Pos& p = kv.second;
        // Both ends need a computed carrier solution exactly one second apart, so a gap or a
        // code-only epoch never contributes a change.
        if (prev != nullptr && p.computed && prev->computed && (p.flags & 2) && (prev->flags & 2) &&
            kv.first - prevT == 1000) {
            auto a = fixed.find(prevT), b = fixed.find(kv.first);
            if (a != fixed.end() && b != fixed.end()) {
                double dt[3], dr[3];
                // Comparing one-second changes rather than positions cancels an offset common to
                // both epochs, such as the one a solution without a base station carries.
                Enu(prev->xyz, p.xyz, dt);
                Enu(a->second.data(), b->second.data(), dr);
                const double h = std::hypot(dt[0] - dr[0], dt[1] - dr[1]);
                ++compared;
                if (h < 0.02) ++horizontal;
                // The 3-D test builds on the horizontal difference: 0.01 m horizontally and 0.04 m
                // vertically give about 0.041 m and count in both tallies.
                if (std::hypot(h, dt[2] - dr[2]) < 0.05) ++spatial;
            }
        }
        // Advances on skipped epochs too, so each pair is made of neighbouring logs.
        prev = &p;
        prevT = kv.first;
    }
    int velCompared = 0, velWithin = 0;
    CompareVelocities(l, &velCompared, &velWithin);
    std::printf("TDIFPOSA changes: %d compared, %d within 2 cm horizontally, %d within 5 cm in 3-D; "
                "TDIFVELA: %d of %d within 0.05 m/s of PSRVELA\n",
                compared, horizontal, spatial, velWithin, velCompared);
    // Requires a minimum sample first, since the percentage checks below would also hold with
    // nothing compared.
    ASSERT_GT(compared, 60);
    EXPECT_GE(horizontal * 100, compared * 90);
    EXPECT_GE(spatial * 100, compared * 90);
    ASSERT_GT(velCompared, 300);
    EXPECT_GE(velWithin * 100, velCompared * 95);
}
