// matchedrtk as a program on a private bus: usage, registration, malformed
// data logs and commands, kill and restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "matchedrtk/tests/MrtkTestMsg.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"

namespace {

// Each test gets a private bus and a device of its own on it; that device sends the messages, and
// its copy of the device table shows who has registered.
class MatchedRtkProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start());
        dev_ = std::make_unique<CComm>("TDEV", 0);
        ASSERT_EQ(0, dev_->Register());
    }

    // Gives 0 for a name not in the table, so callers read 0 as "not registered".
    uint32_t PortOf(const char* name)
    {
        int i = Comm_SearchNameIdx(&dev_->GetHandle()->stDevTable, name);
        return i < 0 ? 0 : dev_->GetHandle()->stDevTable.astDev[i].uiPort;
    }

    // Waits until the registry's table, as the test device holds it, lists
    // the name with a port other than 'before'.
    bool WaitRegistered(const char* name, uint32_t before)
    {
        std::vector<char> buf(70000);
        // At most 250 waits of 20 ms, about 5 s; a message that arrives is dropped and only
        // shortens its round.
        for (int i = 0; i < 250; ++i) {
            const uint32_t now = PortOf(name);
            // After a kill the table may still list the old port, so only a different one proves a
            // new registration.
            if (now != 0 && now != before) return true;
            unsigned long len = buf.size();
            ECommType_t type = ECommType_None;
            dev_->Receive(20, buf.data(), &len, &type, ECommType_None);
        }
        return false;
    }

    // A failed ASSERT here leaves only this helper; the calling test runs on.
    void SendTo(const char* name, uint32_t kind, const std::vector<uint8_t>& body)
    {
        const std::vector<uint8_t> m = mrtktest::BusMessage(kind, body);
        ASSERT_EQ(0, dev_->Send(name, ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size()));
    }

    // Declared before dev_, so the device is destroyed while the bus still exists.
    zoltest::TestBus bus_;
    std::unique_ptr<CComm> dev_;
};

}  // namespace

TEST_F(MatchedRtkProcess, WithoutArgumentPrintsUsageAndRunsAsMrtk0)
{
    auto p = std::make_unique<zoltest::Process>(std::vector<std::string>{"matchedrtk"});
    ASSERT_TRUE(p->Started());
    ASSERT_TRUE(WaitRegistered("MRTK0", 0)) << "matchedrtk without an argument did not register as MRTK0:\n"
                                            << p->ReadAll(100);
    EXPECT_EQ(-1, p->Wait(300)) << "matchedrtk without an argument ended";
    // The ReadAll in the assertion above runs only on failure, so the usage text is still unread
    // here.
    const std::string out = p->ReadAll(100);
    EXPECT_NE(std::string::npos, out.find("Usage: ")) << out;
    EXPECT_NE(std::string::npos, out.find(" DEVName")) << out;
    EXPECT_NE(std::string::npos, out.find("matchedrtk: no DEVName given; running as MRTK0\n")) << out;
}

TEST(MatchedRtkProgram, InvalidDeviceNameIsRefused)
{
    // An empty name is refused, unlike a missing one, which falls back to MRTK0; the last name has
    // 35 characters.
    for (const char* name : {"", "MRTK/0", "A_NAME_LONGER_THAN_THIRTY_ONE_CHARS"}) {
        std::string out;
        EXPECT_NE(0, zoltest::RunProgram({"matchedrtk", name}, &out)) << name;
    }
}

TEST_F(MatchedRtkProcess, RegistersSurvivesGarbageAndRestartsAfterKill)
{
    auto p = std::make_unique<zoltest::Process>(std::vector<std::string>{"matchedrtk", "MRTK0"});
    ASSERT_TRUE(p->Started());
    ASSERT_TRUE(WaitRegistered("MRTK0", 0)) << "matchedrtk did not register";
    const uint32_t first = PortOf("MRTK0");

    // Malformed data logs and commands.
    std::vector<uint8_t> rover(32, 0);
    // The log's id sits at byte 4, low byte first.
    rover[4] = 43;
    rover[28] = 200;  // 200 observations announced, none present
    SendTo("MRTK0", 9, rover);
    // Two bytes end before the id field at byte 4.
    SendTo("MRTK0", 9, {0xAA, 0x44});
    std::vector<uint8_t> eph(28 + 50, 0);
    eph[4] = 7;
    SendTo("MRTK0", 11, eph);
    std::vector<uint8_t> base(300, 0xFF);
    // 0x1772 = 6002; the 0xFF filling sets every other field to all ones.
    base[4] = 0x72;
    base[5] = 0x17;  // 6002
    SendTo("MRTK0", 9, base);
    SendTo("MRTK0", 0, std::vector<uint8_t>(40, 0x5A));
    std::vector<uint8_t> noise(5000);
    // 37 is odd, so each run of 256 bytes holds every byte value once, the same on every run.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    SendTo("MRTK0", 9, noise);
    SendTo("MRTK0", 0, noise);
    // The wait gives the process a second to fail on the messages; -1 means it still runs.
    EXPECT_EQ(-1, p->Wait(1000)) << "matchedrtk ended on malformed input:\n" << p->ReadAll(100);

    // Killed and started again: registers anew.
    ASSERT_EQ(0, kill(p->Pid(), SIGKILL));
    // Death by signal 9 reads as 137.
    EXPECT_EQ(128 + SIGKILL, p->Wait(5000));
    p = std::make_unique<zoltest::Process>(std::vector<std::string>{"matchedrtk", "MRTK0"});
    ASSERT_TRUE(p->Started());
    EXPECT_TRUE(WaitRegistered("MRTK0", first)) << "matchedrtk did not register again";
    EXPECT_EQ(-1, p->Wait(300));
}
