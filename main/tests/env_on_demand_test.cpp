// A program that asks for its environment on demand: nothing of it is built
// before the entry function, and the first call of BuildZolEnvironment (from
// whichever thread comes first) builds it once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "logs/solution/context/LogContext.h"
#include "main/env/ZolEnvironment.h"

bool ZolEnvironmentOnDemand() { return true; }

namespace {

TEST(EnvironmentOnDemand, BuiltOnceByTheFirstCall)
{
    // Not built before main: its constructor installs the log context and
    // marks the latest position as "no solution yet".
    EXPECT_FALSE(LogContextInstalled());
    EXPECT_EQ(g_pstZolEnviroment->stLatestPosition.uiStatus, 0u);

    std::vector<StZolEnviroment_t*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g] { g = BuildZolEnvironment(); });
    for (auto& t : threads) t.join();
    for (StZolEnviroment_t* g : got) EXPECT_EQ(g, g_pstZolEnviroment);
    EXPECT_TRUE(LogContextInstalled());
    EXPECT_EQ(g_pstZolEnviroment->stLatestPosition.uiStatus, 1u);

    // A later call finds it built and leaves it as it is.
    g_pstZolEnviroment->stLatestPosition.uiStatus = 7;
    EXPECT_EQ(BuildZolEnvironment(), g_pstZolEnviroment);
    EXPECT_EQ(g_pstZolEnviroment->stLatestPosition.uiStatus, 7u);
}

} // namespace
