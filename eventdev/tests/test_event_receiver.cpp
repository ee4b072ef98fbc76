// End to end: a whole receiver with its event device replays the static
// recording in real time; event-mark messages sent on the bus to the event
// device give the subscribed event logs on the port, timed to the mark and
// placed at the surveyed position; the event device killed and started
// again answers again once it has a solution.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The body of an event-mark message as hex: system time, two status bytes,
// week, second and nanoseconds at their offsets.
std::string EventHex(uint32_t sow, uint32_t ns, uint8_t status1)
{
    uint8_t b[80] = {};
    const uint32_t sysMs = 12345;
    memcpy(b + 16, &sysMs, 4);
    b[64] = status1;
    b[65] = 1;
    memcpy(b + 68, &kWeek, 4);
    memcpy(b + 72, &sow, 4);
    memcpy(b + 76, &ns, 4);
    std::string hex;
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        hex += t;
    }
    return hex;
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

    // Sends one event mark to the event device through zolbus.
    void Mark(uint32_t sow, uint32_t ns, uint8_t status1)
    {
        std::string out;
        const int rc = zoltest::RunProgram({"zolbus", "send", "EVTEST", "ZolEventDev", "--kind", "37",
                                            "--hex", EventHex(sow, ns, status1)},
                                           &out, 10000);
        ASSERT_EQ(rc, 0) << out;
    }

    std::string dir_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    zoltest::Receiver rx_;
};

} // namespace

TEST_F(EventReceiver, EventMarksGiveTheSubscribedLogsWithTheMarkTimeAndTheSurveyedPosition)
{
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    const auto started = std::chrono::steady_clock::now();
    Request("LOG COM1 EVENTMARKA ONCHANGED");
    Request("LOG COM1 EVENTALLA ONCHANGED");
    Request("LOG COM1 EVENTALLB ONCHANGED");
    Request("CONFIG EVENT ENABLE POSITIVE 2");
    std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
    // Real time, so that the marks fall between the solutions.
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--count", "40"})) << rx_.Error();
    // The replay's first epoch (the recording's first second) goes out now.
    const auto replayed = std::chrono::steady_clock::now();

    // Marks every 0.37 s from the 12th second of the recording on, while it
    // replays: each waits until its second has been solved.
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    for (int k = 0; k < 40; ++k) {
        const uint64_t ns = 12000000000ull + 370000000ull * k;
        marks.emplace_back(kStartSow + static_cast<uint32_t>(ns / 1000000000ull), static_cast<uint32_t>(ns % 1000000000ull));
    }
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (sent < marks.size() && std::chrono::steady_clock::now() < until) {
        const std::string got = rx_.ReadUntil("\x01never\x02", 100);
        // The solution of the mark's second has gone out when the event
        // device answers marks of that second; wait for the replay to pass it.
        const uint32_t elapsed =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                   replayed)
                                      .count());
        if (marks[sent].first - kStartSow + 3 > elapsed) continue;
        Mark(marks[sent].first, marks[sent].second, static_cast<uint8_t>(sent));
        ++sent;
    }
    ASSERT_EQ(sent, marks.size());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rx_.ReadUntil("\x01never\x02", 500);
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(rx_.Received(), ascii, binary);

    int nMark = 0, nAll = 0, nAllB = 0;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name;
        if (a.name == "EVENTMARKA") {
            ASSERT_EQ(a.body.size(), 10u);
            const int k = std::atoi(a.body[0].c_str());
            ASSERT_GE(k, 0);
            ASSERT_LT(k, static_cast<int>(marks.size()));
            EXPECT_EQ(std::atol(a.body[4].c_str()), static_cast<long>(kWeek));
            EXPECT_EQ(std::strtoul(a.body[5].c_str(), nullptr, 10), marks[k].first);
            EXPECT_EQ(std::strtoul(a.body[6].c_str(), nullptr, 10), marks[k].second);
            // The header carries the mark's time to the millisecond.
            EXPECT_EQ(a.t_ms, kWeek * 604800000LL + marks[k].first * 1000LL + marks[k].second / 1000000);
            ++nMark;
        } else if (a.name == "EVENTALLA") {
            ASSERT_EQ(a.body.size(), 30u);
            EXPECT_EQ(a.body[10], "SOL_COMPUTED");
            const double lat = std::atof(a.body[12].c_str()), lon = std::atof(a.body[13].c_str());
            const double n = (lat - lat_) * kDeg * 6378137.0;
            const double e = (lon - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
            EXPECT_LE(std::hypot(n, e), 1.5) << "event " << a.body[0];
            EXPECT_NEAR(std::atof(a.body[14].c_str()) + std::atof(a.body[15].c_str()), h_, 5.0);
            EXPECT_EQ(a.body[16], "WGS84");
            ++nAll;
        }
    }
    for (const BinaryLog& b : binary) {
        if (b.id != 308) continue;
        EXPECT_TRUE(b.crcOk);
        EXPECT_EQ(b.body.size(), 108u);
        ++nAllB;
    }
    std::printf("events: %zu marks, %d EVENTMARKA, %d EVENTALLA, %d EVENTALLB\n", marks.size(), nMark, nAll, nAllB);
    EXPECT_EQ(nMark, static_cast<int>(marks.size()));
    EXPECT_EQ(nAll, static_cast<int>(marks.size()));
    EXPECT_EQ(nAllB, static_cast<int>(marks.size()));
}

TEST_F(EventReceiver, AKilledEventDeviceAnswersAgainAfterItsRestart)
{
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    const auto started = std::chrono::steady_clock::now();
    Request("LOG COM1 EVENTMARKA ONCHANGED");
    Request("CONFIG EVENT ENABLE POSITIVE 2");
    std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--loop"})) << rx_.Error();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Mark(kStartSow + 2, 500000000, 1);
    ASSERT_NE(rx_.ReadUntil("#EVENTMARKA,", 5000).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();

    rx_.KillEventDev(SIGKILL);
    ASSERT_TRUE(rx_.StartEventDev()) << rx_.Error();
    // Its subscriptions are gone with it: they come back when typed again
    // (once the bus has told ZOLMain where the new process listens).
    std::string got;
    for (int attempt = 0; attempt < 10 && got.find("#EVENTMARKA,") == std::string::npos; ++attempt) {
        rx_.Clear();
        Request("LOG COM1 EVENTMARKA ONCHANGED");
        rx_.Clear();
        Mark(kStartSow + 5, 250000000, 2);
        got = rx_.ReadUntil("#EVENTMARKA,", 1000);
    }
    ASSERT_NE(got.find("#EVENTMARKA,"), std::string::npos) << got;
    EXPECT_NE(got.find(";2,1,0,0,2320,116405,250000000,"), std::string::npos) << got;
}
