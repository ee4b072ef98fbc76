// End to end: the receiver's time going back and epochs coming late. A
// recording replayed again into one receiver is solved from its first epoch
// with the satellites of its first pass; a 20-Hz replay with positions asked
// every 25 ms (the half epochs ZOLMain sends itself come behind the newer
// epochs) gives no position dated before the one sent before it and starts
// no engine again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// The recording's first to last epoch (301 epochs a second apart).
constexpr long long kRecordingSpanMs = 300000;

std::vector<AsciiLog> BestPositions(const std::string& stream)
{
    std::vector<AsciiLog> ascii, best;
    std::vector<BinaryLog> binary;
    zoltest::ParseStream(stream, ascii, binary);
    for (const AsciiLog& a : ascii)
        if (a.name == "BESTPOSA") best.push_back(a);
    return best;
}

class TimeStepsReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = DataDir();
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
    }
    void TearDown() override { rx_.Stop(); }

    void Start(const std::vector<std::string>& requests)
    {
        ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions{})) << rx_.Error();
        for (const std::string& r : requests) {
            ASSERT_TRUE(rx_.Type(r));
            const std::string ok = "$command," + r + ",response: OK";
            ASSERT_NE(rx_.ReadUntil(ok, 5000).find(ok), std::string::npos) << rx_.Received();
        }
        rx_.Clear();
    }

    // Runs the replay to its end, then reads COM1 until the BESTPOSA of the
    // epoch spanMs after the first one of this replay has come (at most 30 s
    // more); returns the BESTPOSA read.
    std::vector<AsciiLog> Replay(const std::vector<std::string>& extra, long long spanMs)
    {
        std::vector<std::string> args = {"--rinex", dir_ + "rover.obs", dir_ + "base.nav"};
        args.insert(args.end(), extra.begin(), extra.end());
        rx_.Clear();
        if (!rx_.StartReplay(args)) {
            ADD_FAILURE() << rx_.Error();
            return {};
        }
        const std::string out = rx_.ReplayProcess()->ReadAll(300000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        std::vector<AsciiLog> best = BestPositions(rx_.Received());
        for (const long long end = zoltest::MonotonicMs() + 30000;
             (best.empty() || best.back().t_ms < best.front().t_ms + spanMs) && zoltest::MonotonicMs() < end;)
            best = BestPositions(rx_.ReadUntil("\x01never\x02", 200));
        return best;
    }

    std::string dir_;
    zoltest::Receiver rx_;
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

} // namespace
