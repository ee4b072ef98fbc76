// ZOLMain's heap allocations per epoch in steady state: the receiver runs on
// the static_1m_2024 rover replayed at 10 Hz with two ports subscribed to ten
// logs each, and the allocation counter preloaded into ZOLMain counts what it
// allocates over a window after the warm-up. Not a timing: the figure is a
// count, printed, and held under a bound the code meets today so that a
// change that adds allocations to the per-epoch path fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

// Allocations per epoch the code stays under. Today's steady state makes
// none; the room left is for one-off events in the window (a longer system
// log line than any before it), never for an allocation made every epoch.
constexpr double kMaxAllocationsPerEpoch = 0.25;

const char* const kPorts[] = {"COM1", "COM2"};
const char* const kLogs[] = {"GPGGA",   "GNRMC", "GNGSA", "GPZDA", "BESTPOSA",
                             "BESTVELA", "PSRPOSA", "PSRVELA", "TIMEA", "BESTPOSB"};

// Reads every port, so that none backs up, until ZOLMain's epoch record has
// moved on by `epochMs` of epoch time (its steps added up, so that a loop of
// the replay does not count), or the bound only a fault reaches; returns the
// epoch time covered (ms). A window of epochs, not of wall time: a loaded
// machine takes longer over it, never fewer epochs.
long long Drain(zoltest::Receiver& rx, long long epochMs)
{
    long long prev = rx.EpochRecordMs(), covered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
    while (covered < epochMs && std::chrono::steady_clock::now() < end) {
        for (const char* port : kPorts) {
            rx.ReadUntil("\x01", 40, port);
            rx.Clear(port);
        }
        const long long now = rx.EpochRecordMs();
        if (prev >= 0 && now > prev && now - prev < 10000) covered += now - prev;
        if (now >= 0) prev = now;
    }
    return covered;
}

TEST(AllocReceiver, SteadyStateAllocationsPerEpochStayUnderTheBound)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    ASSERT_TRUE(std::ifstream(dir + "rover.obs").good() && std::ifstream(dir + "base.nav").good())
        << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bCountAllocations = true;
    o.mainEnv = {{"DEFAULT_BB_PERIOD", "100"}};
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    rx.EndStartProtection();
    for (const char* port : kPorts)
        for (const char* log : kLogs) {
            const std::string line = std::string("LOG ") + port + " " + log + " ONTIME 0.1";
            ASSERT_TRUE(rx.Type(line, port));
            const std::string answer = rx.ReadUntil("$command," + line + ",response", zoltest::kFaultOnlyMs, port);
            ASSERT_NE(answer.find("$command," + line + ",response: OK"), std::string::npos) << answer;
            rx.Clear(port);
        }
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "rover.obs", dir + "base.nav", "--loop"})) << rx.Error();
    // Warm-up: the first fixes, the stores filled, every log written once
    // (6 s of epochs at 10 Hz).
    ASSERT_GE(Drain(rx, 6000), 6000) << "ZOLMain's epoch record did not move on over the warm-up";
    zoltest::AllocationCounts a0, a1;
    ASSERT_TRUE(rx.MainAllocations(&a0)) << rx.Error();
    // Its start-up allocates: a counter that counts nothing fails here.
    ASSERT_GT(a0.allocations, 0u) << "the counter saw no allocation of ZOLMain's start-up";
    ASSERT_GE(rx.EpochRecordMs(), 0) << "no epoch record after the warm-up";
    const long long covered_ms = Drain(rx, 6000);
    ASSERT_TRUE(rx.MainAllocations(&a1)) << rx.Error();
    const double epochs = static_cast<double>(covered_ms) / 100.0;
    ASSERT_GT(epochs, 20.0) << "ZOLMain took in too few epochs in the window: " << epochs;
    const double perEpoch = static_cast<double>(a1.allocations - a0.allocations) / epochs;
    const double bytesPerEpoch = static_cast<double>(a1.bytes - a0.bytes) / epochs;
    std::printf("ZOLMain steady state: %.0f epochs, %.1f allocations/epoch, %.0f bytes/epoch\n", epochs, perEpoch,
                bytesPerEpoch);
    EXPECT_LE(perEpoch, kMaxAllocationsPerEpoch);
}

}  // namespace
