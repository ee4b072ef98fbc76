// End to end: a whole receiver with its event device replays the static
// recording in real time; the replay device's event marks (--event-every)
// give the subscribed event logs on the port, timed to the mark and placed
// at the surveyed position; the event device killed and started again
// answers again once it has a solution; a disabled event input gives none.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LogStream.h"
#include "ReceiverHarness.h"
#include "ZolTestSupport.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

constexpr double kDeg = 0.017453292519943334;
constexpr uint32_t kWeek = 2320;
constexpr uint32_t kStartSow = 116400; // the recording's first epoch

std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

// The mark times of "--event-every every_ms" over a replay of `epochs`
// one-second epochs from first_ms (ms since the GPS epoch): the multiples
// of the period from the first epoch up to the last.
std::vector<long long> MarkTimes(long long first_ms, int epochs, long long every_ms)
{
    std::vector<long long> t;
    for (long long m = (first_ms + every_ms - 1) / every_ms * every_ms; m < first_ms + (epochs - 1) * 1000LL; m += every_ms)
        t.push_back(m);
    return t;
}

// The number of marks the replay device reports at its end.
long MarksSent(const std::string& replayOut)
{
    const size_t k = replayOut.find(" event marks sent");
    if (k == std::string::npos) return -1;
    size_t b = k;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(replayOut[b - 1]))) --b;
    return std::atol(replayOut.substr(b, k - b).c_str());
}

class EventReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = DataDir();
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        std::ifstream pos(dir_ + "rover_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "rover_position.txt missing under " << dir_;
    }
    void TearDown() override { rx_.Stop(); }

    void Request(const std::string& line)
    {
        ASSERT_TRUE(rx_.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx_.ReadUntil(ok, 5000).find(ok), std::string::npos) << rx_.Received();
    }

    // Runs the started replay to its end; its output.
    std::string ReplayToEnd()
    {
        const std::string out = rx_.ReplayProcess()->ReadAll(180000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        rx_.ReadUntil("\x01never\x02", 500);
        return out;
    }

    std::string dir_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    zoltest::Receiver rx_;
};

} // namespace

// The replay device puts a mark every 0.37 s on the event input while it
// replays the static recording in real time: one EVENTMARKA, EVENTALLA and
// EVENTALLB per mark, with the mark's time, and once the receiver has its
// solution the mark's position at the surveyed one.
TEST_F(EventReceiver, EventMarksGiveTheSubscribedLogsWithTheMarkTimeAndTheSurveyedPosition)
{
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    Request("LOG COM1 EVENTMARKA ONCHANGED");
    Request("LOG COM1 EVENTALLA ONCHANGED");
    Request("LOG COM1 EVENTALLB ONCHANGED");
    Request("CONFIG EVENT ENABLE POSITIVE 2");
    constexpr int kEpochs = 40;
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--count", std::to_string(kEpochs),
                                 "--event-every", "370"}))
        << rx_.Error();
    const std::string replayOut = ReplayToEnd();
    const std::vector<long long> marks = MarkTimes(kWeek * 604800000LL + kStartSow * 1000LL, kEpochs, 370);
    EXPECT_EQ(MarksSent(replayOut), static_cast<long>(marks.size())) << replayOut;

    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(rx_.Received(), ascii, binary);
    std::map<long long, int> markLogs, allLogs;
    int nAllB = 0, placed = 0;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name;
        if (a.name != "EVENTMARKA" && a.name != "EVENTALLA") continue;
        ASSERT_GE(a.body.size(), 10u) << a.name;
        EXPECT_EQ(std::atol(a.body[4].c_str()), static_cast<long>(kWeek));
        const long long t = std::atoll(a.body[4].c_str()) * 604800000LL + std::atoll(a.body[5].c_str()) * 1000LL +
                            std::atoll(a.body[6].c_str()) / 1000000;
        // The header carries the mark's time to the millisecond.
        EXPECT_EQ(a.t_ms, t) << a.name;
        if (a.name == "EVENTMARKA") {
            ASSERT_EQ(a.body.size(), 10u);
            ++markLogs[t];
            continue;
        }
        ASSERT_EQ(a.body.size(), 30u);
        ++allLogs[t];
        // From the 12th second on the receiver has had its solution for a while.
        if (t < kWeek * 604800000LL + (kStartSow + 12) * 1000LL) continue;
        EXPECT_EQ(a.body[10], "SOL_COMPUTED") << "mark at " << t;
        const double lat = std::atof(a.body[12].c_str()), lon = std::atof(a.body[13].c_str());
        const double n = (lat - lat_) * kDeg * 6378137.0;
        const double e = (lon - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
        EXPECT_LE(std::hypot(n, e), 1.5) << "mark at " << t;
        EXPECT_NEAR(std::atof(a.body[14].c_str()) + std::atof(a.body[15].c_str()), h_, 5.0);
        EXPECT_EQ(a.body[16], "WGS84");
        ++placed;
    }
    for (const BinaryLog& b : binary) {
        if (b.id != 308) continue;
        EXPECT_TRUE(b.crcOk);
        EXPECT_EQ(b.body.size(), 108u);
        ++nAllB;
    }
    std::printf("events: %zu marks, %zu EVENTMARKA, %zu EVENTALLA (%d placed), %d EVENTALLB\n", marks.size(),
                markLogs.size(), allLogs.size(), placed, nAllB);
    for (long long t : marks) {
        EXPECT_EQ(markLogs[t], 1) << "EVENTMARKA of the mark at " << t;
        EXPECT_EQ(allLogs[t], 1) << "EVENTALLA of the mark at " << t;
    }
    EXPECT_EQ(markLogs.size(), marks.size());
    EXPECT_EQ(allLogs.size(), marks.size());
    EXPECT_EQ(nAllB, static_cast<int>(marks.size()));
    EXPECT_GE(placed, 70);
}

TEST_F(EventReceiver, AKilledEventDeviceAnswersAgainAfterItsRestart)
{
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    Request("LOG COM1 EVENTMARKA ONCHANGED");
    Request("CONFIG EVENT ENABLE POSITIVE 2");
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--loop", "--event-every", "500"}))
        << rx_.Error();
    ASSERT_NE(rx_.ReadUntil("#EVENTMARKA,", 8000).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();

    rx_.KillEventDev(SIGKILL);
    ASSERT_TRUE(rx_.StartEventDev()) << rx_.Error();
    // Its subscriptions are gone with it: they come back when typed again
    // (once the bus has told ZOLMain where the new process listens).
    std::string got;
    for (int attempt = 0; attempt < 10 && got.find("#EVENTMARKA,") == std::string::npos; ++attempt) {
        rx_.Clear();
        Request("LOG COM1 EVENTMARKA ONCHANGED");
        rx_.Clear();
        got = rx_.ReadUntil("#EVENTMARKA,", 1500);
    }
    ASSERT_NE(got.find("#EVENTMARKA,"), std::string::npos) << got;
    EXPECT_NE(got.find(",1,0,0,2320,"), std::string::npos) << got;
}

// CONFIG EVENT DISABLE reaches the event input: no marks come until it is
// enabled again.
TEST_F(EventReceiver, ADisabledEventInputGivesNoMarks)
{
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    Request("LOG COM1 EVENTMARKA ONCHANGED");
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--loop", "--event-every", "200"}))
        << rx_.Error();
    ASSERT_NE(rx_.ReadUntil("#EVENTMARKA,", 8000).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();
    Request("CONFIG EVENT DISABLE");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rx_.ReadUntil("\x01never\x02", 200);
    rx_.Clear();
    EXPECT_EQ(rx_.ReadUntil("#EVENTMARKA,", 4000).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();
    Request("CONFIG EVENT ENABLE NEGATIVE 2");
    EXPECT_NE(rx_.ReadUntil("#EVENTMARKA,", 4000).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();
}
