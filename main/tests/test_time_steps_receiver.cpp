// End to end: the receiver's time going back and epochs coming late. A
// recording replayed again into one receiver is solved from its first epoch
// with the satellites of its first pass, and gives a fresh run's positions to
// the millimetre; a 20-Hz replay with positions asked every 25 ms (the half
// epochs ZOLMain sends itself come behind the newer epochs) gives no position
// dated before the one sent before it and starts no engine again; a recorded
// epoch 0.4 s behind the one before costs nothing but itself, one 0.6 s
// behind restarts the engines and is said.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RecordingReceiverTest.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;

// The recording's first to last epoch (301 epochs a second apart).
constexpr long long kRecordingSpanMs = 300000;
// The epochs of a pass cut short (a baseband stopped and started over).
constexpr int kShortPass = 120;

std::vector<AsciiLog> LogsNamed(const std::string& stream, const std::string& name)
{
    std::vector<AsciiLog> ascii, named;
    std::vector<BinaryLog> binary;
    zoltest::ParseStream(stream, ascii, binary);
    for (const AsciiLog& a : ascii)
        if (a.name == name) named.push_back(a);
    return named;
}

// Distance (m) between the positions of two logs of the position layout
// (latitude, longitude in degrees and height at fields 2 to 4); a large
// figure when either has none.
double Apart_m(const AsciiLog& a, const AsciiLog& b)
{
    if (a.body.size() < 5 || b.body.size() < 5) return 1e9;
    const double lat = std::atof(a.body[2].c_str()) * 0.017453292519943295;
    const double dLat = (std::atof(a.body[2].c_str()) - std::atof(b.body[2].c_str())) * 0.017453292519943295;
    const double dLon = (std::atof(a.body[3].c_str()) - std::atof(b.body[3].c_str())) * 0.017453292519943295;
    const double dH = std::atof(a.body[4].c_str()) - std::atof(b.body[4].c_str());
    constexpr double kRadius_m = 6378137.0;
    return std::sqrt(std::pow(dLat * kRadius_m, 2) + std::pow(dLon * kRadius_m * std::cos(lat), 2) + dH * dH);
}

struct FreshRunCase;

class TimeStepsReceiver : public zoltest::RecordingReceiverTest {
protected:
    void Start(const std::vector<std::string>& requests)
    {
        ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions{})) << rx_.Error();
        for (const std::string& r : requests) {
            ASSERT_TRUE(rx_.Type(r));
            const std::string ok = "$command," + r + ",response: OK";
            // A bound only a fault reaches: a loaded machine may take seconds.
            ASSERT_NE(rx_.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx_.Received();
        }
        rx_.Clear();
    }

    // Runs the replay to its end, then reads COM1 until the log `name` of
    // the epoch spanMs after the first one of this replay has come (at most
    // 30 s more); returns those logs.
    std::vector<AsciiLog> Replay(const std::vector<std::string>& extra, long long spanMs,
                                 const std::string& name = "BESTPOSA", const std::string& obs = "",
                                 const std::string& nav = "")
    {
        std::vector<std::string> args = {"--rinex", obs.empty() ? dir_ + "rover.obs" : obs,
                                         nav.empty() ? dir_ + "base.nav" : nav};
        args.insert(args.end(), extra.begin(), extra.end());
        rx_.Clear();
        if (!rx_.StartReplay(args)) {
            ADD_FAILURE() << rx_.Error();
            return {};
        }
        const std::string out = rx_.ReplayProcess()->ReadAll(300000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        std::vector<AsciiLog> got = LogsNamed(rx_.Received(), name);
        for (const long long end = zoltest::MonotonicMs() + 30000;
             (got.empty() || got.back().t_ms < got.front().t_ms + spanMs) && zoltest::MonotonicMs() < end;)
            got = LogsNamed(rx_.ReadUntil("\x01never\x02", 200), name);
        return got;
    }

    void ReplayedAgainGivesAFreshRunsPositions(const FreshRunCase& c);
};

// The recording twice at full pace (the receiver's time goes back five
// minutes between the passes, its ephemerides are those of the later time):
// the second pass gives the first pass's positions, epoch by epoch, with the
// same satellites in the solution from its first epoch.
TEST_F(TimeStepsReceiver, RecordingReplayedAgainIsSolvedFromItsFirstEpoch)
{
    ASSERT_NO_FATAL_FAILURE(Start({"LOG COM1 BESTPOSA ONTIME 1"}));
    const std::vector<AsciiLog> first = Replay({"--pace", "max"}, kRecordingSpanMs);
    ASSERT_GT(first.size(), 290u) << "first pass";
    const std::vector<AsciiLog> second = Replay({"--pace", "max"}, kRecordingSpanMs);

    auto solved = [](const std::vector<AsciiLog>& v) {
        int n = 0;
        for (const AsciiLog& a : v) n += !a.body.empty() && a.body[0] == "SOL_COMPUTED";
        return n;
    };
    auto sats = [](const AsciiLog& a) { return a.body.size() > 14 ? a.body[14] : std::string("?"); };
    std::printf("replayed again: first pass %zu BESTPOSA, %d solved, %s satellites at the first epoch; second pass "
                "%zu, %d solved, %s satellites at the first epoch\n",
                first.size(), solved(first), sats(first.front()).c_str(), second.size(), solved(second),
                second.empty() ? "-" : sats(second.front()).c_str());
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(solved(second), solved(first));
    int differing = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(second[i].t_ms, first[i].t_ms) << i;
        ASSERT_GT(first[i].body.size(), 14u);
        ASSERT_GT(second[i].body.size(), 14u);
        if (second[i].body[0] != first[i].body[0] || sats(second[i]) != sats(first[i])) {
            if (differing++ < 5)
                ADD_FAILURE() << "epoch " << i << " (" << first[i].t_ms << " ms): first pass " << first[i].body[0]
                              << " with " << sats(first[i]) << " satellites, second " << second[i].body[0] << " with "
                              << sats(second[i]);
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(zoltest::SysLogCount("PVT: receiver time went back", rx_.SysLogPath()), 1);
}

// A receiver that replayed a recording whole, then its first 120 epochs
// (killed there, as a baseband stopped and started over), then whole again:
// after each step back every filter and smoother starts afresh, so each
// later pass gives the first pass's positions (a fresh run's), epoch by
// epoch, to the millimetre, for an engine with what it keeps from epoch to
// epoch (the code smoothing ahead of the engines among it).
struct FreshRunCase {
    const char* name;
    std::string obs, nav; // empty: the static recording's rover
    long long span_ms;    // first to last epoch
    std::vector<std::string> requests;
    const char* log;
};

void TimeStepsReceiver::ReplayedAgainGivesAFreshRunsPositions(const FreshRunCase& c)
{
    ASSERT_NO_FATAL_FAILURE(Start(c.requests));
    const std::vector<AsciiLog> fresh = Replay({"--pace", "max"}, c.span_ms, c.log, c.obs, c.nav);
    ASSERT_GT(fresh.size(), static_cast<size_t>(c.span_ms / 1000 - 10)) << "first pass";
    const std::vector<AsciiLog> shortPass = Replay({"--pace", "max", "--count", std::to_string(kShortPass)},
                                                   (kShortPass - 1) * 1000LL, c.log, c.obs, c.nav);
    const std::vector<AsciiLog> again = Replay({"--pace", "max"}, c.span_ms, c.log, c.obs, c.nav);
    struct Pass {
        const char* after;
        const std::vector<AsciiLog>* logs;
    } passes[] = {{"after a whole pass", &shortPass}, {"after a 120-epoch pass", &again}};
    for (const Pass& p : passes) {
        const std::vector<AsciiLog>& v = *p.logs;
        const size_t want = p.logs == &shortPass ? static_cast<size_t>(kShortPass) : fresh.size();
        ASSERT_EQ(v.size(), want) << p.after;
        size_t compared = 0, within = 0, differing = 0;
        double largest = 0.0;
        long long largestAt = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(v[i].t_ms, fresh[i].t_ms) << p.after << ", epoch " << i;
            ASSERT_FALSE(v[i].body.empty());
            ASSERT_FALSE(fresh[i].body.empty());
            if (v[i].body[0] != fresh[i].body[0]) {
                if (differing++ < 5)
                    ADD_FAILURE() << p.after << ", epoch " << i << ": " << v[i].body[0] << ", fresh "
                                  << fresh[i].body[0];
                continue;
            }
            if (fresh[i].body[0] != "SOL_COMPUTED") continue;
            ++compared;
            const double d = Apart_m(v[i], fresh[i]);
            within += d <= 0.001;
            if (d > largest) {
                largest = d;
                largestAt = v[i].t_ms;
            }
        }
        std::printf("%s %s: %zu epochs, %zu solved and compared, %zu within 1 mm of the fresh run, largest "
                    "difference %.4f m (at %lld ms)\n",
                    c.name, p.after, v.size(), compared, within, largest, largestAt);
        EXPECT_EQ(differing, 0u) << p.after;
        EXPECT_GT(compared, want * 9 / 10) << p.after;
        EXPECT_EQ(within, compared) << p.after << ": largest difference " << largest << " m at " << largestAt
                                    << " ms";
    }
    // Two steps back: the first said at once, whole; the second counted, its
    // line (the second time, a count of 1) written once the first line's
    // minute is up, which on a slow machine may come before the end of the
    // test and otherwise later.
    const std::string log = rx_.SysLogPath();
    const int stepLines = zoltest::SysLogCount("PVT: receiver time went back", log);
    EXPECT_EQ(zoltest::SysLogCount("(1 times so far; the largest step ", log), 1) << zoltest::SysLogTail(log);
    EXPECT_EQ(zoltest::SysLogCount("(2 times so far; the largest step ", log), stepLines - 1)
        << zoltest::SysLogTail(log);
    EXPECT_EQ(zoltest::SysLogCount(" of the 1 since the last report)", log), stepLines) << zoltest::SysLogTail(log);
    EXPECT_LE(stepLines, 2);
}

// A base replaying its recording again (its baseband started over): the
// correction stream of the second pass is a fresh base's, byte for byte (the
// first pass's): the encoder's lock tables and their phase-to-code
// alignment start again with the time.
TEST_F(TimeStepsReceiver, BaseReplayedAgainSendsAFreshBasesCorrections)
{
    std::ifstream bp(dir_ + "base_position.txt");
    double p[3] = {0, 0, 0};
    ASSERT_TRUE(bp >> p[0] >> p[1] >> p[2]) << "base_position.txt missing under " << dir_;
    char fix[128];
    std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", p[0], p[1], p[2] - GetUndulation(p[0], p[1]));
    ASSERT_NO_FATAL_FAILURE(Start({fix, "LOG COM1 RTCM1005 ONTIME 10", "LOG COM1 RTCM1074 ONTIME 1",
                                   "LOG COM1 RTCM1094 ONTIME 1", "LOG COM1 RTCM1114 ONTIME 1",
                                   "LOG COM1 RTCM1124 ONTIME 1"}));
    auto pass = [&]() {
        rx_.Clear();
        if (!rx_.StartReplay({"--rinex", dir_ + "base.obs", dir_ + "base.nav", "--pace", "max"})) {
            ADD_FAILURE() << rx_.Error();
            return std::string();
        }
        const std::string out = rx_.ReplayProcess()->ReadAll(300000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        // Every epoch's output is out once a request typed after it is served.
        EXPECT_TRUE(rx_.AllServed()) << "the base did not serve a request after the replay";
        return rx_.Received();
    };
    const std::string fresh = pass();
    const std::string again = pass();
    size_t at = 0;
    while (at < fresh.size() && at < again.size() && fresh[at] == again[at]) ++at;
    std::printf("base replayed again: fresh %zu bytes, again %zu bytes, %s\n", fresh.size(), again.size(),
                at == fresh.size() && again.size() == fresh.size() ? "equal"
                                                                   : ("first differing byte " + std::to_string(at)).c_str());
    ASSERT_GT(fresh.size(), 100000u) << "too little from the base";
    EXPECT_EQ(again.size(), fresh.size());
    EXPECT_EQ(at, fresh.size()) << "first differing byte " << at;
}

TEST_F(TimeStepsReceiver, RecordingReplayedAgainGivesAFreshRunsSinglePointPositions)
{
    ReplayedAgainGivesAFreshRunsPositions(
        {"single point", "", "", kRecordingSpanMs, {"LOG COM1 BESTPOSA ONTIME 1"}, "BESTPOSA"});
}

// The driving recording's car, whose receiver is of another make: the
// position filter's noise follows the motion, and starts afresh too.
TEST_F(TimeStepsReceiver, DrivingRecordingReplayedAgainGivesAFreshRunsSinglePointPositions)
{
    const std::string driving = zoltest::RinexRecordingDir("kinematic_5km_2021");
    for (const char* f : {"SEPT265G.21O", "SEPT2650.21P"})
        ASSERT_TRUE(std::ifstream(driving + f).good()) << "recording missing under " << driving << " (ZOL_DATA_DIR)";
    ReplayedAgainGivesAFreshRunsPositions({"single point, the driving recording's car (another make)",
                                           driving + "SEPT265G.21O", driving + "SEPT2650.21P", 359000,
                                           {"LOG COM1 BESTPOSA ONTIME 1"}, "BESTPOSA"});
}

TEST_F(TimeStepsReceiver, RecordingReplayedAgainGivesAFreshRunsTdifPositions)
{
    ReplayedAgainGivesAFreshRunsPositions(
        {"TDIF", "", "", kRecordingSpanMs, {"CONFIG TDIF ENABLE", "LOG COM1 TDIFPOSA ONTIME 1"}, "TDIFPOSA"});
}

// The recording replayed with --loop: each pass a week after the one before
// (the ephemerides sent again with the time). Each later pass is a fresh
// run's, epoch by epoch: the same status and satellites, and the first
// pass's single-point positions within 2 cm (the troposphere model's season
// moves them a week later by 8 mm, two weeks later by 15 mm; carried over
// from the pass before, the smoothing and the filter's history had put the
// first epoch 0.95 m and the next minutes 0.1 to 0.2 m off).
TEST_F(TimeStepsReceiver, RecordingLoopedAWeekLaterGivesTheFirstPassesSinglePointPositions)
{
    constexpr int kEpochs = 30;
    constexpr long long kWeekMs = 604800000LL;
    ASSERT_NO_FATAL_FAILURE(Start({"LOG COM1 PSRPOSA ONTIME 1"}));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max", "--loop", "--count",
                                 std::to_string(kEpochs)}))
        << rx_.Error();
    std::map<long long, AsciiLog> single;
    long long first = 0;
    // Until the third pass's last epoch; the bound only a stalled receiver reaches.
    for (const long long end = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         zoltest::MonotonicMs() < end &&
         (first == 0 || single.rbegin()->first < first + 2 * kWeekMs + (kEpochs - 1) * 1000LL);) {
        for (const AsciiLog& a : LogsNamed(rx_.ReadUntil("\x01never\x02", 200), "PSRPOSA"))
            if (a.body.size() > 14) single[a.t_ms] = a;
        if (first == 0 && !single.empty()) first = single.begin()->first;
    }
    rx_.KillReplay(SIGTERM);
    ASSERT_NE(first, 0) << "no PSRPOSA";
    for (int pass = 1; pass < 3; ++pass) {
        int compared = 0;
        double largest = 0.0;
        long long largestAt = 0;
        for (long long t = first; t < first + kEpochs * 1000LL; t += 1000) {
            const auto a = single.find(t), b = single.find(t + pass * kWeekMs);
            ASSERT_TRUE(a != single.end() && b != single.end()) << "pass " << pass + 1 << ", " << t % kWeekMs << " ms";
            EXPECT_EQ(b->second.body[0] + " " + b->second.body[14], a->second.body[0] + " " + a->second.body[14])
                << "pass " << pass + 1 << ", " << t % kWeekMs << " ms: status and satellites";
            if (a->second.body[0] != "SOL_COMPUTED") continue;
            ++compared;
            const double d = Apart_m(a->second, b->second);
            if (d > largest) {
                largest = d;
                largestAt = t % kWeekMs;
            }
        }
        std::printf("pass %d: %d epochs compared with the first pass's, largest difference %.4f m (at %lld ms)\n",
                    pass + 1, compared, largest, largestAt);
        EXPECT_GT(compared, kEpochs - 3);
        EXPECT_LE(largest, 0.02) << "pass " << pass + 1 << " at " << largestAt << " ms";
    }
}

// 20 epochs a second replayed at five times their pace, positions asked
// every 25 ms: ZOLMain sends itself each half epoch, which comes behind the
// next whole epoch when that is queued already. Such an epoch is late and
// left out: no position is dated before the one sent before it, and no
// engine starts again.
TEST_F(TimeStepsReceiver, LateHalfEpochsAtTwentyHertzAreLeftOut)
{
    ASSERT_NO_FATAL_FAILURE(Start({"LOG COM1 BESTPOSA ONTIME 0.025"}));
    constexpr int kSeconds = 41;
    const std::vector<AsciiLog> best = Replay(
        {"--period", "50", "--pace", "period", "--wall-period", "10", "--count", std::to_string(kSeconds)},
        (kSeconds - 1) * 1000LL);
    ASSERT_FALSE(best.empty());
    int outOfOrder = 0;
    for (size_t i = 1; i < best.size(); ++i) {
        if (best[i].t_ms < best[i - 1].t_ms && outOfOrder++ < 5)
            ADD_FAILURE() << "position of " << best[i].t_ms << " ms after one of " << best[i - 1].t_ms << " ms";
    }
    const int resets = zoltest::SysLogCount("went back", rx_.SysLogPath());
    std::printf("20 Hz at 5x pace, 25-ms positions: %zu BESTPOSA, %d out of order, %d reset lines, %d late-epoch "
                "lines\n",
                best.size(), outOfOrder, resets, zoltest::SysLogCount("left out", rx_.SysLogPath()));
    EXPECT_GE(best.size(), static_cast<size_t>((kSeconds - 1) * 20));
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(resets, 0);
}


// The recording with one epoch put in after 08:20:51 (116451 s of week)
// that is dated `behind_ms` before it (the observations of 08:20:51 again):
// an epoch a baseband queued behind a newer one (0.4 s), or a step back of
// the receiver's time (0.6 s). Written into `dir`; returns the file.
std::string RecordingWithEpochBehind(const std::string& source, const std::string& dir, int behind_ms)
{
    std::ifstream in(source);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::string mark = "> 2024 06 24 08 20 51.0000000";
    size_t at = 0;
    while (at < lines.size() && lines[at].compare(0, mark.size(), mark) != 0) ++at;
    size_t end = at + 1;
    while (end < lines.size() && lines[end].compare(0, 2, "> ") != 0) ++end;
    const std::string path = dir + "/rover_behind.obs";
    std::ofstream out(path);
    for (size_t i = 0; i < lines.size(); ++i) {
        out << lines[i] << "\n";
        if (i + 1 != end || at >= lines.size()) continue;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "> 2024 06 24 08 20 %010.7f", 51.0 - behind_ms / 1000.0);
        out << stamp << lines[at].substr(std::string(stamp).size()) << "\n";
        for (size_t k = at + 1; k < end; ++k) out << lines[k] << "\n";
    }
    return at < lines.size() ? path : std::string();
}

// An epoch that comes 0.4 s behind the one before (late: left out) costs
// nothing but itself: the epoch before it is reported (BESTPOSA and GGA),
// the position filter runs on, and every position is the one a run without
// the late epoch gives. One 0.6 s behind is a step back of the receiver's
// time: the engines start again, said in one system-log line, and the epoch
// before it is reported as well.
TEST_F(TimeStepsReceiver, LateEpochCostsNothingButItselfAndAStepBackIsSaid)
{
    constexpr long long kBefore_ms = 1403252451000LL; // 2024-06-24 08:20:51 GPS time, ms since the GPS epoch
    const std::vector<std::string> requests = {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 1"};
    ASSERT_NO_FATAL_FAILURE(Start(requests));
    const std::vector<AsciiLog> clean = Replay({"--pace", "max", "--count", "80"}, 79000);
    ASSERT_EQ(clean.size(), 80u);
    const std::string tmp = zoltest::MakeTempRoot();
    struct Case {
        int behind_ms;
        bool restarts;
    } cases[] = {{400, false}, {600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.behind_ms) + " ms behind");
        const std::string obs = RecordingWithEpochBehind(dir_ + "rover.obs", tmp, c.behind_ms);
        ASSERT_FALSE(obs.empty());
        rx_.Stop();
        ASSERT_NO_FATAL_FAILURE(Start(requests));
        const int resetsBefore = zoltest::SysLogCount("went back", rx_.SysLogPath());
        const std::vector<AsciiLog> best = Replay({"--pace", "max", "--count", "81"}, 79000, "BESTPOSA", obs);
        const std::string stream = rx_.Received();
        size_t ggaBefore = 0;
        for (size_t p = stream.find("$GPGGA,082051.00,"); p != std::string::npos;
             p = stream.find("$GPGGA,082051.00,", p + 1))
            ++ggaBefore;
        std::map<long long, const AsciiLog*> byTime;
        for (const AsciiLog& a : best) byTime[a.t_ms] = &a;
        const int resets = zoltest::SysLogCount("went back", rx_.SysLogPath()) - resetsBefore;
        std::printf("%d ms behind: %zu BESTPOSA, %s for 116451, %zu GGA for 08:20:51, %d restart lines\n",
                    c.behind_ms, best.size(), byTime.count(kBefore_ms) ? "one" : "none", ggaBefore, resets);
        EXPECT_EQ(byTime.count(kBefore_ms), 1u) << "no BESTPOSA of the epoch before the one behind it";
        EXPECT_EQ(ggaBefore, 1u) << "no GGA of the epoch before the one behind it";
        // A log stamped with the epoch behind carries that epoch's solution
        // or none, never the one of the epoch before it.
        const auto behind = byTime.find(kBefore_ms - c.behind_ms);
        if (behind != byTime.end() && byTime.count(kBefore_ms) != 0 && behind->second->body.size() > 10 &&
            byTime[kBefore_ms]->body.size() > 10 && behind->second->body[0] == "SOL_COMPUTED") {
            const std::vector<std::string>& b = behind->second->body;
            const std::vector<std::string>& a = byTime[kBefore_ms]->body;
            EXPECT_NE(std::vector<std::string>(b.begin() + 2, b.begin() + 10),
                      std::vector<std::string>(a.begin() + 2, a.begin() + 10))
                << "the BESTPOSA of the epoch behind carries the position and deviations of 116451";
        }
        if (c.restarts) {
            EXPECT_EQ(resets, 1) << "the restart is said, in one line";
            EXPECT_EQ(zoltest::SysLogCount("PVT: receiver time went back 0.600 s", rx_.SysLogPath()), 1);
            continue;
        }
        EXPECT_EQ(resets, 0);
        // Every epoch of the clean run, with its position and standard
        // deviations (the filter ran on through the late epoch).
        size_t same = 0;
        for (const AsciiLog& a : clean) {
            auto it = byTime.find(a.t_ms);
            if (it == byTime.end()) {
                ADD_FAILURE() << "no BESTPOSA of " << a.t_ms;
                continue;
            }
            same += it->second->body == a.body;
            EXPECT_EQ(it->second->body, a.body) << "epoch of " << a.t_ms << " ms";
        }
        EXPECT_EQ(same, clean.size());
    }
    zoltest::RemoveTree(tmp);
}

} // namespace
