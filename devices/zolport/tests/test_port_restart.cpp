// A whole receiver on a private bus: when ZOLMain goes down hard and comes
// back, the ports' log requests come back with it, with nothing typed.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

const std::string kObs = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.obs";
const std::string kNav = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.nav";

TEST(PortRestart, LogRequestsComeBackAfterZolMainIsKilledAndStartedAgain)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    const std::string line = "LOG COM1 PSRPOSA ONTIME 1";
    ASSERT_TRUE(rx.Type(line));
    const std::string ok = "$command," + line + ",response: OK";
    ASSERT_NE(rx.ReadUntil(ok, 5000).find(ok), std::string::npos) << rx.Received();

    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    const auto restarted = std::chrono::steady_clock::now();
    // The port sees the new ZOLMain on the bus and sends it the request again.
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: ZOLMain started again, 1 log request(s) sent again\n", 5, 3000,
                                    rx.SysLogPath()))
        << "the port did not give the new ZOLMain its request within 3 s";
    const auto noticedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted).count();
    std::cout << "request sent again " << noticedMs << " ms after ZOLMain was back\n";
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--pace", "max", "--start", "10", "--count", "5"}))
        << rx.Error();
    rx.ReplayProcess()->ReadAll(60000);
    const std::string got = rx.ReadUntil("#PSRPOSA", 5000);
    EXPECT_NE(got.find("#PSRPOSA"), std::string::npos) << "no PSRPOSA after the restart: " << got;
}

// The event device killed and started again has lost the event logs ZOLMain
// handed it: the port gives ZOLMain its requests again, and the marks come
// back with nothing typed.
TEST(PortRestart, EventMarksComeBackAfterTheEventDeviceIsKilledAndStartedAgain)
{
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const std::string line : {"LOG COM1 EVENTMARKA ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}) {
        ASSERT_TRUE(rx.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx.ReadUntil(ok, 5000).find(ok), std::string::npos) << rx.Received();
    }
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--loop", "--event-every", "370"})) << rx.Error();
    ASSERT_NE(rx.ReadUntil("#EVENTMARKA,", 8000).find("#EVENTMARKA,"), std::string::npos) << rx.Received();

    rx.KillEventDev(SIGKILL);
    ASSERT_TRUE(rx.StartEventDev()) << rx.Error();
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: ZolEventDev started again, 1 log request(s) sent again\n", 5, 3000,
                                    rx.SysLogPath()));
    rx.Clear();
    const std::string got = rx.ReadUntil("#EVENTMARKA,", 5000);
    EXPECT_NE(got.find("#EVENTMARKA,"), std::string::npos) << "no mark after the restart: " << got;
    rx.Stop();
}

} // namespace
