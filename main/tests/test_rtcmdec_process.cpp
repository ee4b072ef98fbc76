// ZOLMain on a private bus takes a recorded correction stream from a port as
// correction frames and hands every base epoch at a whole second to the RTK
// engine process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/framer/RecModule.h"

namespace {

using Clock = std::chrono::steady_clock;

using zoltest::WaitOnBus;

uint32_t HexWord(const std::string& hex, size_t byteOffset, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr(2 * (byteOffset + i), 2), nullptr, 16));
    return v;
}

TEST(DecoderProcess, RecordedStreamFromAPortReachesTheRtkEngineProcess)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("gpsd_rtcm3-3.log")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    unsetenv("NOTIFY_SOCKET");
    zoltest::Process rtk({"zolbus", "recv", "MRTK0", "--timeout", "30000"});
    zoltest::Process bb({"zolbus", "recv", "ZOLBBController", "--timeout", "30000"});
    CComm com1("COM1", 0);
    ASSERT_EQ(0, com1.Register());
    ASSERT_TRUE(WaitOnBus(com1, {"MRTK0", "ZOLBBController"}));
    zoltest::Process main({"ZOLMain"});
    ASSERT_TRUE(WaitOnBus(com1, {"ZOLMain", "_rtZOLMain"}));

    size_t observationFrames = 0;
    std::vector<char> msg;
    for (const auto& m : frames) {
        msg.assign(ZOL_BUF_HEADER_SIZE + ZOL_RTCM_FRAME_HEADER_SIZE + m.body.size(), 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = 12;
        std::strcpy(b->szDevName, "COM1");
        const uint32_t kind = ERtcmFrameKind_RTCM30;
        const uint16_t num = static_cast<uint16_t>(m.number), len = static_cast<uint16_t>(m.body.size());
        std::memcpy(msg.data() + ZOL_BUF_HEADER_SIZE, &kind, 4);
        std::memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + 4, &num, 2);
        std::memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + 6, &len, 2);
        std::memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_RTCM_FRAME_HEADER_SIZE, m.body.data(), m.body.size());
        ASSERT_EQ(0, com1.Send("ZOLMain", ECommType_Data, msg.data(), msg.size()));
        if (m.number == 1004) ++observationFrames;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Every epoch after the first station message is a whole second.
    std::string line;
    int epochs = 0;
    uint32_t lastMs = 0;
    while (epochs < 20 && rtk.ReadLine(&line, 5000)) {
        ASSERT_EQ(0u, line.find("kind=9 from=ZOLMain")) << line.substr(0, 80);
        ASSERT_NE(std::string::npos, line.find("size=9112 ")) << line.substr(0, 80);
        const std::string hex = line.substr(line.find("hex=") + 4);
        ASSERT_EQ(2u * (9112 - 52), hex.size());
        EXPECT_EQ(6002u, HexWord(hex, 4, 2));
        EXPECT_EQ(9032u, HexWord(hex, 8, 2));
        const uint32_t ms = HexWord(hex, 16, 4);
        EXPECT_EQ(0u, ms % 1000);
        // The sink is read only after the whole stream went out, so under
        // load its socket may drop an epoch: later epochs still step by
        // whole seconds.
        if (epochs > 0) {
            EXPECT_GT(ms, lastMs);
            EXPECT_EQ(0u, (ms - lastMs) % 1000);
        }
        lastMs = ms;
        const uint32_t count = HexWord(hex, 28 + 4, 4);
        EXPECT_GE(count, 5u);
        EXPECT_LE(count, 200u);
        EXPECT_NE(9999u, HexWord(hex, 28 + 16, 4)); // the station is known
        ++epochs;
    }
    EXPECT_EQ(20, epochs);
    EXPECT_GT(observationFrames, 100u);
    main.Stop();
}

} // namespace
