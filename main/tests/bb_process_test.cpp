// A baseband package sent to a running ZOLMain on a private bus: the PPS
// message inside it is forwarded by the intake and reaches the port that
// asked for it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "devices/testsupport/bb_package_builder.h"
#include "common/bus/Comm.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolMsg.h"

using namespace bbtest;

namespace {

using Clock = std::chrono::steady_clock;

using zoltest::WaitOnBus;

// Polls in slices of 50 ms until the deadline, so a lost message costs the caller timeoutMs at
// most by about one slice more. Messages of another type are taken off the bus and dropped. On a
// timeout msg keeps its old content. The static buffer makes the function unfit for two threads at
// once.
bool NextData(CComm& c, std::string* msg, int timeoutMs)
{
    static char buf[65536];
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        // Receive takes the capacity and returns the length through the same variable, so it is
        // set again before each try.
        unsigned long len = sizeof(buf);
        ECommType_t type = ECommType_None;
        if (c.Receive(50, buf, &len, &type, ECommType_Data) == 0 && type == ECommType_Data) {
            msg->assign(buf, len);
            return true;
        }
    }
    return false;
}

// The test process itself plays the port COM1, while ZOLMain runs as a real child process.
class BBProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start());
        // Child processes inherit this environment, so the variable naming systemd's notification
        // socket goes before the first child starts.
        unsetenv("NOTIFY_SOCKET");
        // A plain receiver takes the name ZOLBBController on the bus, and the wait below makes
        // sure it is registered before ZOLMain starts.
        bb_ = std::make_unique<zoltest::Process>(
            std::vector<std::string>{"zolbus", "recv", "ZOLBBController", "--timeout", "20000"});
        ASSERT_EQ(0, mkdir((bus_.Root() + "/COM1").c_str(), 0700));
        ASSERT_EQ(0, com1_.Register());
        ASSERT_TRUE(WaitOnBus(com1_, {"ZOLBBController"}));
        main_ = std::make_unique<zoltest::Process>(std::vector<std::string>{"ZOLMain"});
        ASSERT_TRUE(WaitOnBus(com1_, {"ZOLMain", "_rtZOLMain"}));
    }
    void TearDown() override
    {
        main_.reset();
        bb_.reset();
    }
    // Plays a line typed at COM1: the text goes to ZOLMain, which hands back a record of type 0,
    // and the port returns that record unchanged. A failed ASSERT here leaves only this helper,
    // not the test that called it.
    void Type(const std::string& line)
    {
        std::string msg(ZOL_BUF_HEADER_SIZE, '\0');
        msg += line;
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg[0]);
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = ECommDataTyp_USRSTR;
        strcpy(b->szDevName, "COM1");
        ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, msg.data(), msg.size()));
        std::string rec;
        ASSERT_TRUE(NextData(com1_, &rec, 5000)) << line;
        ASSERT_EQ(0u, reinterpret_cast<const StBuf_t*>(rec.data())->uiType) << line;
        ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, rec.data(), rec.size()));
        // ZOLMain answers a LOG with its decision, which the port waits for.
        if (line.compare(0, 4, "LOG ") == 0) {
            ASSERT_TRUE(NextData(com1_, &rec, 5000)) << line;
            ASSERT_EQ(static_cast<uint32_t>(ECommDataTyp_LOG_RESULT), reinterpret_cast<const StBuf_t*>(rec.data())->uiType)
                << line;
        }
    }
    // The package follows the buffer header after 8 more zero bytes, and uiSize counts all three
    // parts.
    void SendPackage(const Package& p)
    {
        const std::vector<uint8_t> pkg = p.Build();
        std::string msg(ZOL_BUF_HEADER_SIZE + 8, '\0');
        msg.append(reinterpret_cast<const char*>(pkg.data()), pkg.size());
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg[0]);
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = ECommDataTyp_BBPKG;
        strcpy(b->szDevName, "ZOLBBController");
        ASSERT_EQ(0, com1_.Send("_rtZOLMain", ECommType_Data, msg.data(), msg.size()));
    }

    // Declared first and so destroyed last: the bus outlives the port and both processes.
    zoltest::TestBus bus_;
    CComm com1_{"COM1", 0};
    std::unique_ptr<zoltest::Process> bb_;
    std::unique_ptr<zoltest::Process> main_;
};

TEST_F(BBProcess, PpsMessageInABasebandPackageReachesThePort)
{
    Type("LOG COM1 BBPPSMSGB ONCHANGED");
    Msg pps(BBMSG_BBPPS, 2200, 123000);
    // The 22 words hold 16, 20, ... 100, so a value found in the log tells which word of the
    // message it came from.
    for (uint32_t off = 16; off < 104; off += 4) pps.body.u32(off);
    Package p;
    p.Add(pps);
    SendPackage(p);

    std::string msg;
    ASSERT_TRUE(NextData(com1_, &msg, 5000));
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(msg.data());
    ASSERT_EQ(11u, b->uiType);
    OEM4_BINARY_HEADER h;
    memcpy(&h, msg.data() + ZOL_BUF_HEADER_SIZE, sizeof(h));
    EXPECT_EQ(11592, h.usMsgId);
    // No epoch before it: the log carries the message's own time.
    EXPECT_EQ(2200, h.usWeek);
    EXPECT_EQ(123000u, h.uiMs);
    ASSERT_EQ(msg.size(), ZOL_BUF_HEADER_SIZE + 108u + 4u);
    // The message as it came in the package, milliseconds first after the
    // header's first 28 bytes.
    const char* body = msg.data() + ZOL_BUF_HEADER_SIZE;
    uint32_t ms, w24, w92;
    memcpy(&ms, body + 28, 4);
    memcpy(&w24, body + 32, 4);
    // The word marked 92 sits at log offset 96, the one marked 24 at offset 32. The distance is 4
    // in one case and 8 in the other, so no single shift maps all words.
    memcpy(&w92, body + 28 + 17 * 4, 4);
    EXPECT_EQ(123000u, ms);
    EXPECT_EQ(24u, w24);
    EXPECT_EQ(92u, w92);

    // A package cut in the middle of a message is dropped; ZOLMain goes on.
    Package bad;
    Msg cut(BBMSG_BBPPS, 2200, 5);
    cut.body.zeros(88);
    // The header claims 500 bytes although the body has only 88.
    cut.lengthOverride = 500;
    bad.Add(cut);
    SendPackage(bad);
    EXPECT_FALSE(NextData(com1_, &msg, 800));
    // Silence alone would also fit a dead ZOLMain, so the good package has to get through once
    // more.
    SendPackage(p);
    EXPECT_TRUE(NextData(com1_, &msg, 5000));
}

}  // namespace
