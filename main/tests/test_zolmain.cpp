// ZOLMain on a private bus: start-up and readiness, log requests from a
// port into the registry, the baseband period sentence, and publishing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZolTestSupport.h"
#include "bus/Comm.h"
#include "device/Oem4Header.h"
#include "device/ZolMsg.h"
#include "parser/CmdHeader.h"
#include "util/zol_util.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WaitOnBus(CComm& probe, const std::vector<std::string>& names, int timeoutMs = 8000)
{
    static char buf[65536];
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool all = true;
        for (const std::string& n : names) all = all && probe.Search(n.c_str()) == 0;
        if (all) return true;
        if (Clock::now() > end) return false;
        unsigned long len = sizeof(buf);
        ECommType_t type;
        probe.Receive(50, buf, &len, &type, ECommType_Data);
    }
}

// The next data message on the endpoint (tables are taken in on the way).
bool NextData(CComm& c, std::string* msg, int timeoutMs)
{
    static char buf[65536];
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        unsigned long len = sizeof(buf);
        ECommType_t type = ECommType_None;
        if (c.Receive(50, buf, &len, &type, ECommType_Data) == 0 && type == ECommType_Data) {
            msg->assign(buf, len);
            return true;
        }
    }
    return false;
}

// An abstract datagram socket standing in for the service manager.
class Notify {
public:
    Notify()
    {
        name_ = "zt-notify-" + std::to_string(getpid());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path + 1, name_.data(), name_.size());
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size())) == 0;
    }
    ~Notify() { close(fd_); }
    bool Ok() const { return ok_; }
    std::string Env() const { return "@" + name_; }
    std::string Read(int timeoutMs)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return "";
        char buf[64];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    std::string name_;
    int fd_ = -1;
    bool ok_ = false;
};

class ZolMainProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start());
        ASSERT_TRUE(notify_.Ok());
        setenv("NOTIFY_SOCKET", notify_.Env().c_str(), 1);
        bb_ = std::make_unique<zoltest::Process>(std::vector<std::string>{
            "zolbus", "recv", "ZOLBBController", "--timeout", "20000"});
        // The port's folder of saved settings, as the port process makes it.
        ASSERT_EQ(0, mkdir((bus_.Root() + "/COM1").c_str(), 0700));
        ASSERT_EQ(0, com1_.Register());
        ASSERT_TRUE(WaitOnBus(com1_, {"ZOLBBController"}));
        main_ = std::make_unique<zoltest::Process>(std::vector<std::string>{"ZOLMain"});
        ASSERT_EQ("READY=1", notify_.Read(10000));
        ASSERT_TRUE(WaitOnBus(com1_, {"ZOLMain", "_rtZOLMain"}));
    }
    void TearDown() override
    {
        main_.reset();
        bb_.reset();
        unsetenv("NOTIFY_SOCKET");
    }

    // Types a command on COM1: ZOLMain parses it and routes the record to
    // the port, which hands it back to ZOLMain as a port device does.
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
        const StBuf_t* r = reinterpret_cast<const StBuf_t*>(rec.data());
        ASSERT_EQ(0u, r->uiType) << line;
        ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, rec.data(), rec.size()));
    }

    // Sends a 108-byte baseband PPS message.
    void SendPps(uint8_t fill)
    {
        std::string msg(ZOL_BUF_HEADER_SIZE + 108, static_cast<char>(fill));
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg[0]);
        memset(b, 0, sizeof(*b));
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = ECommDataTyp_BBPPS;
        strcpy(b->szDevName, "ZOLBBController");
        ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, msg.data(), msg.size()));
    }

    zoltest::TestBus bus_;
    Notify notify_;
    CComm com1_{"COM1", 0};
    std::unique_ptr<zoltest::Process> bb_;
    std::unique_ptr<zoltest::Process> main_;
};

TEST_F(ZolMainProcess, OnTimeRequestSetsTheBasebandPeriod)
{
    Type("LOG COM1 BESTPOSB ONTIME 0.2");
    std::string line;
    ASSERT_TRUE(bb_->ReadLine(&line, 5000));
    // "$LOG,200\r\n" as a kind-23 text from ZOLMain.
    EXPECT_NE(std::string::npos, line.find("kind=23 from=ZOLMain")) << line;
    EXPECT_NE(std::string::npos, line.find("hex=244c4f472c3230300d0a")) << line;
    EXPECT_TRUE(zoltest::WaitSysLog("Send to BB: $LOG,200\r\n", 0, 2000));

    // A 25 ms request asks the baseband for 50 ms.
    Type("LOG COM1 BESTPOSB ONTIME 0.025");
    ASSERT_TRUE(bb_->ReadLine(&line, 5000));
    EXPECT_NE(std::string::npos, line.find("hex=244c4f472c35300d0a")) << line;

    // The request is saved as a line of the port's saved log list.
    std::string saved;
    auto end = Clock::now() + std::chrono::seconds(3);
    while (saved.find("BESTPOSB COM1 0.025 0.00") == std::string::npos && Clock::now() < end) {
        std::ifstream in(bus_.Root() + "/COM1/ZOLMain.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        saved = ss.str();
    }
    EXPECT_NE(std::string::npos, saved.find("BESTPOSB COM1 0.025 0.00\r\n")) << saved;
}

TEST_F(ZolMainProcess, OnChangedRequestPublishesEachPpsMessageToThePort)
{
    Type("LOG COM1 BBPPSMSGB ONCHANGED");
    std::string msg;
    SendPps(0x5a);
    ASSERT_TRUE(NextData(com1_, &msg, 5000));
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(msg.data());
    ASSERT_EQ(11u, b->uiType);
    ASSERT_EQ(ZOL_BUF_HEADER_SIZE + 28u + 108u + 4u, b->uiSize);
    OEM4_BINARY_HEADER h;
    memcpy(&h, msg.data() + ZOL_BUF_HEADER_SIZE, sizeof(h));
    EXPECT_EQ(11592, h.usMsgId);
    EXPECT_EQ(1, h.ucPortAddr); // COM1
    EXPECT_EQ(108, h.usMsgLen);
    EXPECT_EQ(static_cast<char>(0x5a), msg[ZOL_BUF_HEADER_SIZE + 28]);
    uint32_t crc;
    memcpy(&crc, msg.data() + ZOL_BUF_HEADER_SIZE + 28 + 108, 4);
    EXPECT_EQ(CalculateCRC32(msg.data() + ZOL_BUF_HEADER_SIZE, 28 + 108), crc);

    // Every further message is published again; after UNLOG nothing comes.
    SendPps(0x33);
    ASSERT_TRUE(NextData(com1_, &msg, 5000));
    EXPECT_EQ(static_cast<char>(0x33), msg[ZOL_BUF_HEADER_SIZE + 28]);
    Type("UNLOG COM1 BBPPSMSGB");
    SendPps(0x44);
    EXPECT_FALSE(NextData(com1_, &msg, 800));
}

TEST_F(ZolMainProcess, ReceivedCommandsAreLoggedAndASlowPeriodSendsNothing)
{
    Type("LOG COM1 BESTPOSB ONTIME 1");
    EXPECT_TRUE(zoltest::WaitSysLog("ZolMain Recv cmd from [ZOLMain] to [COM1]: LOG COM1 BESTPOSB ONTIME 1\r\n", 5,
                                    3000));
    // A period slower than the default sends nothing new.
    std::string line;
    EXPECT_FALSE(bb_->ReadLine(&line, 500)) << line;
}

} // namespace
