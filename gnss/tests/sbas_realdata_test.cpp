// One recorded hour of SBAS messages (several GEOs) through the decoder and
// the correction store, and a comparison of the corrections with an
// independent DO-229 evaluation (rnx2rtkp with an SBAS message file).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/SbasHourObs.h"
#include "gnss/coord/Coord.h"
#include "gnss/sbas/sbas_correction.h"
#include "gnss/sbas/sbas_message.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace fs = std::filesystem;

namespace {

using sbashour::IsL1;
using sbashour::kDeg;
using sbashour::NavFile;
using sbashour::ReadLines;
using sbashour::SbasFile;
using sbashour::SbasLine;
using sbashour::SecondsOfWeek;

using zoltest::DataDir;

// Decodes and stores one L1 line; returns the decoder's result.
int Feed(SbasCorrectionStore* store, const SbasLine& l)
{
    StSbasMessage_t msg;
    int type = -1;
    // Seconds become milliseconds in 32 bits; a full week is 604,800,000 ms and fits.
    const int rc = SbasDecodeMessage(l.bytes.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(l.prn),
                                     static_cast<uint16_t>(l.week), static_cast<uint32_t>(l.tow) * 1000u, &msg, &type);
    // An L5 message can happen to match an L1 preamble and decode without error. The extra test
    // keeps it out of the store, although the caller still sees the OK result.
    if (rc == SBAS_DECODE_OK && IsL1(l)) SbasInputMessage(store, &msg, type);
    return rc;
}

TEST(SbasRealData, StoreHoldsMasksCorrectionsAndGridAfterOneHour)
{
    if (!fs::exists(SbasFile())) GTEST_FAIL() << "recorded SBAS messages not found under " << DataDir();
    const std::vector<SbasLine> lines = ReadLines(SbasFile());
    // The exact count ties the test to this recording; the limits and satellite lists below hold
    // only for it.
    ASSERT_EQ(lines.size(), 39561u);

    auto store = std::make_unique<SbasCorrectionStore>();
    // Keyed by decoder result. Key 100 is an extra counter for L1 messages that decoded, so it
    // must stay different from the result codes.
    std::map<int, int> results;
    for (const SbasLine& l : lines) {
        const int rc = Feed(store.get(), l);
        ++results[rc];
        if (rc == SBAS_DECODE_OK) results[100] += IsL1(l);
    }
    // L5 messages mostly carry no L1 preamble
    EXPECT_GT(results[100], 18000);
    EXPECT_GT(results[SBAS_DECODE_BAD_PREAMBLE], 0);
    EXPECT_EQ(results[SBAS_DECODE_TOO_SHORT], 0);

    const std::set<int> geos = {122, 130, 134, 137};
    for (const StSbasBank_t& b : store->astBank) {
        EXPECT_TRUE(geos.count(b.usGeoPrn)) << b.usGeoPrn;  // 143 and 144 are not GEO PRNs
        // Week 0 marks an entry that was never filled, here and in the counts of fast and
        // long-term corrections below.
        EXPECT_NE(b.astMask[0].stTime.usWeek, 0) << b.usGeoPrn;
        EXPECT_NE(b.astMask[0].aucSat[0], 0) << b.usGeoPrn;
        EXPECT_EQ(b.uiFlags, SBAS_BANK_FAST | SBAS_BANK_LONG_TERM) << b.usGeoPrn;
        int fast = 0, longTerm = 0;
        for (int sat = 1; sat <= 32; ++sat) {
            fast += b.astFast[sat - 1].stTime.usWeek != 0;
            longTerm += b.astLong[sat - 1].stTime.usWeek != 0;
        }
        EXPECT_GT(fast, 10) << b.usGeoPrn;
        EXPECT_GT(longTerm, 10) << b.usGeoPrn;
    }
    int validIgps = 0;
    for (const StSbasIonoPart_t& p : store->astIono) {
        // Sums the valid marks over all parts of the grid, whichever GEO they came from.
        for (const StSbasIgpRecord_t& g : p.astGrid) validIgps += g.ucValid;
    }
    EXPECT_GT(validIgps, 20);

    // A receiver in Sydney tracks GPS 5, 6, 11, 12, 19, 20, 24 and 29 then:
    // GEO 122 corrects four of them, the other GEO holding a bank (130) three.
    const GPSTime end(2353, 583199.0);
    uint64_t tracked = 0;
    // Bit sat - 1 stands for satellite sat, so PRN 5 sets bit 4. The 64-bit one keeps the shift
    // defined for numbers above 32.
    for (int sat : {5, 6, 11, 12, 19, 20, 24, 29}) tracked |= uint64_t{1} << (sat - 1);
    SbasSetTracked(store.get(), tracked);
    ASSERT_TRUE(SbasUpdateTime(store.get(), end));
    int corrected = 0;
    for (int sat = 1; sat <= 32; ++sat) {
        StSatCorrection_t c;
        // The null position leaves out the ionospheric part, so only orbit, clock and fast
        // corrections are asked for. A satellite counts only if both flags are set.
        if (SbasGetSatCorrection(store.get(), end, nullptr, sat, 0.7, 1.0, &c) &&
            (c.usFlags & (SATCORR_LONG_TERM | SATCORR_FAST)) == (SATCORR_LONG_TERM | SATCORR_FAST)) {
            ++corrected;
            EXPECT_LT(std::fabs(c.dPrc), 100.0);
            EXPECT_LT(std::fabs(c.dClock), 100.0);
        }
    }
    // The loop asks for all 32 satellites and not only the tracked ones, so five can be reached
    // although GEO 122 corrects just four of the tracked set.
    EXPECT_GE(corrected, 5);
    // The GEO in use covers Australia: a delay over Sydney
    ASSERT_EQ(store->usGeoPrnInUse, 122);
    const double rcv[2] = {-33.87 * kDeg, 151.21 * kDeg};
    StSatCorrection_t c;
    // With a position given, the ionospheric delay comes with the satellite correction and has its
    // own flag. The limits of 0 and 30 m only rule out a wrong sign or a gross scale error.
    EXPECT_TRUE(SbasGetSatCorrection(store.get(), end, rcv, 1, 45 * kDeg, 0.0, &c));
    EXPECT_NE(c.usFlags & SATCORR_IONO, 0);
    EXPECT_GT(c.dIono, 0.0);
    EXPECT_LT(c.dIono, 30.0);
}

// ---------------- independent evaluation ----------------

struct OracleSat {
    double t = 0;          // signal transmission time, s of week
    // Set by separate trace lines, so a satellite may have one without the other; the comparison
    // uses only those with both.
    bool longTerm = false, fast = false;
    double drs[3] = {0, 0, 0};
    double ddtsM = 0;  // clock correction as printed, metres
    double prc = 0;
};
struct OracleIono {
    // Angles are in degrees and dion in metres. The parser fills this by position, so the order of
    // the fields must match the order in the trace line.
    double lat, lon, az, el, dion;
};
struct OracleEpoch {
    double t = 0;
    // Stays at -1 when no later line reports the count, and the comparison then skips the epoch.
    long consumed = -1;  // messages taken in before this epoch
    std::map<int, OracleSat> sats;
    std::vector<OracleIono> iono;
};

// Reads the trace line by line and attaches what it finds to the newest epoch. A line counts only
// if sscanf converts every field, so near matches fall through to the next pattern. Several
// patterns share the variables a to dd, which hold meaningful values only right after a match.
std::vector<OracleEpoch> ParseSbasTrace(const fs::path& trace)
{
    std::vector<OracleEpoch> epochs;
    std::ifstream in(trace);
    std::string line;
    int sat = 0;
    double satTime = 0;
    OracleIono pendingIono{};
    bool havePending = false;
    while (std::getline(in, line)) {
        int y, mo, d, h, mi, n;
        double s;
        long isbs;
        if (std::sscanf(line.c_str(), "3 rtkpos  : time=%d/%d/%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &s) == 6) {
            OracleEpoch e;
            e.t = SecondsOfWeek(d, h, mi, s);
            epochs.push_back(e);
            continue;
        }
        if (const char* p = std::strstr(line.c_str(), "isbs=")) {
            // printed as the next epoch's input starts: the messages the
            // previous epoch had taken in
            if (std::sscanf(p, "isbs=%ld", &isbs) == 1 && !epochs.empty() && epochs.back().consumed < 0)
                epochs.back().consumed = isbs;
            continue;
        }
        // Output before the first epoch has nothing to attach to and is dropped.
        if (epochs.empty()) continue;
        // Taken anew for each line, because push_back above may move the vector's elements and
        // leave an older reference dangling.
        OracleEpoch& e = epochs.back();
        if (std::sscanf(line.c_str(), "4 satpos_sbas: time=%d/%d/%d %d:%d:%lf sat=%d", &y, &mo, &d, &h, &mi, &s, &n) == 7) {
            sat = n;
            satTime = SecondsOfWeek(d, h, mi, s);
            // Creates the satellite's entry if needed. If the trace repeats a satellite within an
            // epoch, the last time wins.
            e.sats[sat].t = satTime;
            continue;
        }
        double a, b, c, dd;
        if (std::sscanf(line.c_str(), "5 sbslongcorr: sat=%d drs=%lf %lf %lf ddts=%lf", &n, &a, &b, &c, &dd) == 5) {
            OracleSat& o = e.sats[n];
            o.longTerm = true;
            // The orbit offsets on this line are matched but not kept; drs is taken from the
            // sbssatcorr line.
            o.ddtsM = dd;
            continue;
        }
        if (std::sscanf(line.c_str(), "5 sbsfastcorr: sat=%d prc=%lf", &n, &a) == 2) {
            e.sats[n].fast = true;
            e.sats[n].prc = a;
            continue;
        }
        if (std::sscanf(line.c_str(), "5 sbssatcorr: sat=%d drs=%lf %lf %lf", &n, &a, &b, &c) == 4) {
            e.sats[n].drs[0] = a;
            e.sats[n].drs[1] = b;
            e.sats[n].drs[2] = c;
            continue;
        }
        if (std::sscanf(line.c_str(), "4 sbsioncorr: pos=%lf %lf azel=%lf %lf", &a, &b, &c, &dd) == 4) {
            // Position and delay are printed on two lines. The first is held until the second
            // arrives, and one that gets no delay is overwritten by the next, so failed
            // evaluations leave no entry.
            pendingIono = OracleIono{a, b, c, dd, 0};
            havePending = true;
            continue;
        }
        if (havePending && std::sscanf(line.c_str(), "5 sbsioncorr: dion=%lf", &a) == 1) {
            pendingIono.dion = a;
            e.iono.push_back(pendingIono);
            havePending = false;
        }
    }
    return epochs;
}

// Runs the same messages through rnx2rtkp and through the store, then compares each correction.
// The tool's trace supplies the inputs as well as the results: transmission times, angles and the
// number of messages consumed, so both sides answer the same question.
TEST(SbasRealData, CorrectionsAgreeWithAnIndependentEvaluation)
{
    if (!fs::exists(SbasFile()) || !fs::exists(NavFile())) GTEST_FAIL() << "recorded SBAS data not found under " << DataDir();
    const std::string tool = testtools::FindTool("rnx2rtkp");
    if (tool.empty()) GTEST_FAIL() << "rnx2rtkp not installed";
    testtools::TempDir tmp;
    ASSERT_FALSE(tmp.Path().empty());

    const int geo = 137;
    // The returned list is in the order of the file given to the tool, which lets a message count
    // from the trace serve as an index into it.
    const std::vector<SbasLine> msgs = sbashour::WriteGeoMessages(geo, tmp.File("geo.sbs"));
    ASSERT_GT(msgs.size(), 1000u);

    // Receiver in Tokyo; pairs of epochs so that every compared epoch is
    // followed by one that reports how many messages it had taken in. The
    // ranges agree exactly with the broadcast orbits and clocks.
    sbashour::Plan plan;
    plan.tool = tool;
    plan.dir = tmp.Path();
    plan.obsFile = tmp.File("obs.rnx");
    plan.rcv = CCoord::FromGeodetic(35.7 * kDeg, 139.7 * kDeg, 50.0);
    // The last epoch has no follower, so it serves to report the count for the one before it.
    plan.epochs = {581700, 581730, 582300, 582330, 582900, 582930, 583170};
    std::vector<sbashour::EpochObs> obs;
    std::string err;
    ASSERT_TRUE(sbashour::Synthesise(plan, obs, err)) << err;
    const fs::path dir = tmp.Path();
    const std::vector<double>& epochs = plan.epochs;

    const fs::path sbasConf = dir / "sbas.conf";
    // The ionosphere and satellite position options turn on the SBAS corrections that the parser
    // looks for in the trace.
    std::ofstream(sbasConf) << "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=10\npos1-ionoopt=sbas\n"
                               "pos1-tropopt=saas\npos1-sateph=brdc+sbas\npos1-navsys=1\npos1-sbassatsel=0\n";
    // Trace level 5 is needed because the correction lines that are parsed begin with 5. The trace
    // goes next to the solution file, with .trace added to its name.
    ASSERT_EQ(0, std::system((tool + " -k " + sbasConf.string() + " -x 5 -o " + (dir / "sbas.pos").string() + " " +
                    (dir / "obs.rnx").string() + " " + NavFile() + " " + (dir / "geo.sbs").string() +
                    " > /dev/null 2>&1").c_str()));
    const std::vector<OracleEpoch> oracle = ParseSbasTrace(dir / "sbas.pos.trace");
    // One epoch per planned time; a different number means that the tool dropped epochs or that
    // its trace format no longer matches the parser.
    ASSERT_EQ(oracle.size(), epochs.size());

    int compared = 0, comparedIono = 0;
    for (const OracleEpoch& e : oracle) {
        // Also keeps the replay below inside msgs if the reported count is larger than the list.
        if (e.consumed <= 0 || e.consumed > static_cast<long>(msgs.size())) continue;
        // A new store for each epoch, filled with exactly the messages the tool had used. Feeding
        // more would let newer corrections in and shift the comparison.
        auto store = std::make_unique<SbasCorrectionStore>();
        for (long i = 0; i < e.consumed; ++i) Feed(store.get(), msgs[i]);
        const GPSTime t(2353, e.t);
        // Must come after the messages and before the queries; it settles which GEO is in use, and
        // here only one has sent anything.
        ASSERT_TRUE(SbasUpdateTime(store.get(), t)) << e.t;
        ASSERT_EQ(store->usGeoPrnInUse, geo);
        for (const auto& [sat, o] : e.sats) {
            if (!o.longTerm || !o.fast) continue;
            StSatCorrection_t c;
            // Uses the satellite's transmission time from the trace and not the epoch time, since
            // corrections with rates depend on the moment of evaluation. Without a position the
            // angles 0.5 and 0.5 bring in no ionospheric part, as the exact flag check confirms.
            ASSERT_TRUE(SbasGetSatCorrection(store.get(), GPSTime(2353, o.t), nullptr, sat, 0.5, 0.5, &c))
                << "epoch " << e.t << " sat " << sat;
            ASSERT_EQ(c.usFlags, SATCORR_LONG_TERM | SATCORR_FAST) << "epoch " << e.t << " sat " << sat;
            // The tolerances are in metres, 0.1 for orbit, clock and fast corrections and 0.3 for
            // the ionosphere.
            EXPECT_NEAR(c.dDx, o.drs[0], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dDy, o.drs[1], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dDz, o.drs[2], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dClock, o.ddtsM, 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dPrc, o.prc, 0.1) << "epoch " << e.t << " sat " << sat;
            ++compared;
        }
        for (const OracleIono& io : e.iono) {
            double d = 0;
            // Elevation comes before azimuth in this call, the reverse of the order in the trace
            // and in OracleIono.
            ASSERT_TRUE(SbasIonoDelay(store.get(), t, io.lat * kDeg, io.lon * kDeg, io.el * kDeg, io.az * kDeg, &d))
                << "epoch " << e.t << " az " << io.az << " el " << io.el;
            EXPECT_NEAR(d, io.dion, 0.3) << "epoch " << e.t << " az " << io.az << " el " << io.el;
            ++comparedIono;
        }
    }
    RecordProperty("compared", compared);
    RecordProperty("comparedIono", comparedIono);
    std::printf("compared %d orbit/clock/fast, %d ionospheric delays\n", compared, comparedIono);
    // Without these minimum counts the test would pass with nothing compared, for example if no
    // trace line matched the patterns.
    EXPECT_GE(compared, 15);
    EXPECT_GE(comparedIono, 15);
}

}  // namespace
