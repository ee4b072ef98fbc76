// ZOLMain on a bus without a baseband: commands are served whatever control
// traffic reaches its real-time endpoint.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "common/bus/Comm.h"

namespace {

// Every registration makes the registry send its table to every endpoint,
// "_rtZOLMain" included: a burst of them leaves table updates waiting on
// the real-time endpoint while ZOLMain goes round its loop. With no
// baseband package to follow, ZOLMain must still come back to the
// commands waiting on its main endpoint.
TEST(DispatchReceiver, CommandsAreServedAfterTableUpdatesOnTheRealTimeEndpoint)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<CComm>> burst;
        for (int i = 0; i < 60; ++i) {
            burst.push_back(std::make_unique<CComm>(("BURST" + std::to_string(round * 100 + i)).c_str(), 0));
            burst.back()->Register();
        }
        burst.clear();
        rx.Clear();
        ASSERT_TRUE(rx.Type("LOG COM1 VERSIONA ONCE"));
        const std::string got = rx.ReadUntil("#VERSIONA,", 15000);
        ASSERT_NE(got.find("#VERSIONA,"), std::string::npos) << "round " << round << ": ZOLMain did not answer: " << got;
    }
}

// The log list's count as ZOLMain publishes it in the run-time root; -1
// while there is none.
int PublishedLogCount(const zoltest::Receiver& rx)
{
    std::ifstream in(rx.Root() + "/logcount.conf");
    int n = -1;
    return in >> n ? n : -1;
}

// A log list of 200 saved requests (those of a port that is not running
// here) and one more typed: the list holds more than 200 entries, and the
// next LOG is refused by the port itself with the limit's text, by the count
// ZOLMain published, instead of being answered OK and dropped by ZOLMain.
TEST(DispatchReceiver, LogBeyondTheListsLimitIsRefusedWithTheLimitsText)
{
    zoltest::ReceiverOptions o;
    o.bMain = false;
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    const std::string saved = rx.Root() + "/COM7";
    ASSERT_EQ(0, mkdir(saved.c_str(), 0700));
    {
        std::ofstream list(saved + "/ZOLMain.log");
        for (int i = 0; i < 200; ++i) list << "LOG COM7 GPGGA ONTIME " << (i + 1) << "\r\n";
    }
    ASSERT_TRUE(rx.StartMain({})) << rx.Error();
    const std::string full = "Log count in loglist is more than 200, Please unlog some no used log!";
    auto answer = [&rx](const std::string& line) {
        rx.Clear();
        rx.Type(line);
        const std::string key = "$command," + line + ",response";
        const std::string got = rx.ReadUntil(key, 10000);
        const size_t at = got.find(key);
        return at == std::string::npos ? std::string("(no answer)") : got.substr(at + key.size());
    };
    EXPECT_EQ(0u, answer("LOG COM1 GPGGA ONTIME 1").find(": OK"));
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
    for (const char* line : {"LOG COM1 GPSEPHEMA ONCE", "LOG COM1 BESTPOSA ONTIME 1"}) {
        const std::string got = answer(line);
        EXPECT_EQ(0u, got.find(": ")) << line << got;
        EXPECT_NE(std::string::npos, got.find(full)) << line << got;
    }
    // The list stays readable while it is full, and does not grow.
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
}

// The same list of 200, and lines typed back to back: the one that fills
// the list and those right behind it reach ZOLMain before it has counted
// the first, so the count a port reads is behind. Each line is answered on
// ZOLMain's own decision (or the port's, once the count it reads has caught
// up): the first OK, every one behind it refused with the limit's text, none
// answered OK and dropped.
TEST(DispatchReceiver, LogLinesTypedBackToBackPastTheListsLimitAreAnsweredAsZolMainDecided)
{
    zoltest::ReceiverOptions o;
    o.bMain = false;
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    const std::string saved = rx.Root() + "/COM7";
    ASSERT_EQ(0, mkdir(saved.c_str(), 0700));
    {
        std::ofstream list(saved + "/ZOLMain.log");
        for (int i = 0; i < 200; ++i) list << "LOG COM7 GPGGA ONTIME " << (i + 1) << "\r\n";
    }
    ASSERT_TRUE(rx.StartMain({})) << rx.Error();
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(200, PublishedLogCount(rx));
    const std::vector<std::string> lines = {"LOG COM1 GPGGA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1",
                                            "LOG COM1 GPGSV ONTIME 1", "LOG COM1 PSRPOSA ONTIME 1"};
    rx.Clear();
    std::string typed;
    for (const std::string& line : lines) typed += line + "\r\n";
    // One write: the lines come to the port together.
    ASSERT_TRUE(rx.Write(typed, "COM1"));
    const std::string last = "$command," + lines.back() + ",response";
    const std::string got = rx.ReadUntil(last, 20000);
    const std::string full = "Log count in loglist is more than 200, Please unlog some no used log!";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string key = "$command," + lines[i] + ",response";
        const size_t at = got.find(key);
        ASSERT_NE(std::string::npos, at) << lines[i] << ": no answer in " << got;
        const std::string answer = got.substr(at + key.size(), got.find('\n', at) - at - key.size());
        if (i == 0)
            EXPECT_EQ(0u, answer.find(": OK")) << lines[i] << answer;
        else
            EXPECT_NE(std::string::npos, answer.find(full)) << lines[i] << answer;
    }
    // Only the first is in force.
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
}

} // namespace
