// ZOLMain on a bus without a baseband: commands are served whatever control
// traffic reaches its real-time endpoint.
#include <gtest/gtest.h>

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

} // namespace
