// ZOLMain on a private bus: start-up and readiness, log requests from a
// port into the registry, the baseband period sentence, and publishing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <strings.h>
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

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"

namespace {

using Clock = std::chrono::steady_clock;

using zoltest::WaitOnBus;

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

// A command record as a port device hands it to ZOLMain: kind 0, the
// command header, then the payload.
std::string CommandRecord(uint32_t id, const std::string& text, const std::string& payload)
{
    std::string msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, '\0');
    msg += payload;
    StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg[0]);
    b->uiSize = static_cast<uint32_t>(msg.size());
    b->uiType = 0;
    strcpy(b->szDevName, "COM1");
    StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(&msg[ZOL_BUF_HEADER_SIZE]);
    h->uiTotalLen = static_cast<uint32_t>(ZOL_CMD_HEADER_SIZE + payload.size());
    h->uiCmdId = id;
    snprintf(h->szCmdText, sizeof(h->szCmdText), "%s", text.c_str());
    strcpy(h->szParseDev, "ZOLMain");
    strcpy(h->szDestDev, "COM1");
    return msg;
}

// Index of the first system-log line containing the fragment, -1 if none.
int SysLogIndex(const std::string& fragment)
{
    std::vector<zoltest::SysLogLine> lines = zoltest::ReadSysLog();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text.find(fragment) != std::string::npos) return static_cast<int>(i);
    return -1;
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
        ASSERT_TRUE(NextData(com1_, &rec, zoltest::kFaultOnlyMs)) << line;
        const StBuf_t* r = reinterpret_cast<const StBuf_t*>(rec.data());
        ASSERT_EQ(0u, r->uiType) << line;
        ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, rec.data(), rec.size()));
        // ZOLMain answers a LOG with its decision, which the port waits for.
        if (strncasecmp(line.c_str(), "LOG ", 4) == 0) {
            ASSERT_TRUE(NextData(com1_, &rec, zoltest::kFaultOnlyMs)) << line;
            r = reinterpret_cast<const StBuf_t*>(rec.data());
            ASSERT_EQ(static_cast<uint32_t>(ECommDataTyp_LOG_RESULT), r->uiType) << line;
        }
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
    ASSERT_TRUE(bb_->ReadLine(&line, zoltest::kFaultOnlyMs));
    // "$LOG,200\r\n" as a kind-23 text from ZOLMain.
    EXPECT_NE(std::string::npos, line.find("kind=23 from=ZOLMain")) << line;
    EXPECT_NE(std::string::npos, line.find("hex=244c4f472c3230300d0a")) << line;
    EXPECT_TRUE(zoltest::WaitSysLog("Send to BB: $LOG,200", 0, zoltest::kFaultOnlyMs));

    // A 25 ms request asks the baseband for 50 ms.
    Type("LOG COM1 BESTPOSB ONTIME 0.025");
    ASSERT_TRUE(bb_->ReadLine(&line, zoltest::kFaultOnlyMs));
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
    ASSERT_TRUE(NextData(com1_, &msg, zoltest::kFaultOnlyMs));
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(msg.data());
    ASSERT_EQ(11u, b->uiType);
    // The message as it arrived (28-byte header, 80-byte body) with the
    // log's identifier, the port's address and its CRC-32.
    ASSERT_EQ(ZOL_BUF_HEADER_SIZE + 108u + 4u, b->uiSize);
    OEM4_BINARY_HEADER h;
    memcpy(&h, msg.data() + ZOL_BUF_HEADER_SIZE, sizeof(h));
    EXPECT_EQ(11592, h.usMsgId);
    EXPECT_EQ(28, h.ucHeaderLen);
    EXPECT_EQ(1, h.ucPortAddr); // COM1
    EXPECT_EQ(80, h.usMsgLen);
    EXPECT_EQ(static_cast<char>(0x5a), msg[ZOL_BUF_HEADER_SIZE + 28]);
    EXPECT_EQ(static_cast<char>(0x5a), msg[ZOL_BUF_HEADER_SIZE + 107]);
    uint32_t crc;
    memcpy(&crc, msg.data() + ZOL_BUF_HEADER_SIZE + 108, 4);
    EXPECT_EQ(CalculateCRC32(msg.data() + ZOL_BUF_HEADER_SIZE, 108), crc);

    // Every further message is published again; after UNLOG nothing comes.
    SendPps(0x33);
    ASSERT_TRUE(NextData(com1_, &msg, zoltest::kFaultOnlyMs));
    EXPECT_EQ(static_cast<char>(0x33), msg[ZOL_BUF_HEADER_SIZE + 28]);
    Type("UNLOG COM1 BBPPSMSGB");
    SendPps(0x44);
    EXPECT_FALSE(NextData(com1_, &msg, 800));
}

TEST_F(ZolMainProcess, ReceivedCommandsAreLoggedAndASlowPeriodSendsNothing)
{
    Type("LOG COM1 BESTPOSB ONTIME 1");
    EXPECT_TRUE(zoltest::WaitSysLog("ZolMain Recv cmd from [ZOLMain] to [COM1]: LOG COM1 BESTPOSB ONTIME 1", 5,
                                    3000));
    // A period slower than the default sends nothing new.
    std::string line;
    EXPECT_FALSE(bb_->ReadLine(&line, 500)) << line;
}

TEST_F(ZolMainProcess, RealTimeEndpointIsServedBeforeTheMainOne)
{
    // CCMSS keeps ZOLMain busy for a second; meanwhile one command waits on
    // each endpoint, the main one sent first.
    std::string ccmss = "C";
    ccmss.resize(81, '\0');
    std::string busy = CommandRecord(60009, "CCMSS C,0\r\n", ccmss);
    ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, busy.data(), busy.size()));
    ASSERT_TRUE(zoltest::WaitSysLog("ZolMain Recv cmd from [ZOLMain] to [COM1]: CCMSS C,0", 5, zoltest::kFaultOnlyMs));
    std::string onMain = CommandRecord(9999, "SENT TO THE MAIN ENDPOINT\r\n", "");
    std::string onRt = CommandRecord(9999, "SENT TO THE REAL-TIME ENDPOINT\r\n", "");
    ASSERT_EQ(0, com1_.Send("ZOLMain", ECommType_Data, onMain.data(), onMain.size()));
    ASSERT_EQ(0, com1_.Send("_rtZOLMain", ECommType_Data, onRt.data(), onRt.size()));
    ASSERT_TRUE(zoltest::WaitSysLog("ZolMain Recv cmd from [ZOLMain] to [COM1]: SENT TO THE MAIN ENDPOINT", 5,
                                    5000));
    int iRt = SysLogIndex("SENT TO THE REAL-TIME ENDPOINT");
    int iMain = SysLogIndex("SENT TO THE MAIN ENDPOINT");
    ASSERT_GE(iRt, 0);
    EXPECT_LT(iRt, iMain);
}

// A start-up that fails (here: a run-time root too long for the saved
// configuration) is logged and ends ZOLMain with 1 instead of running on a
// half-made environment.
TEST(ZolMainStart, FailedStartUpExitsWithOne)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    const std::string longRoot = bus.Root() + "/" + std::string(200, 'r');
    ASSERT_EQ(0, mkdir(longRoot.c_str(), 0700));
    setenv("ZOL20_PROC_PATH", longRoot.c_str(), 1);
    zoltest::Process main({"ZOLMain"});
    setenv("ZOL20_PROC_PATH", bus.Root().c_str(), 1);
    ASSERT_TRUE(main.Started());
    EXPECT_EQ(1, main.Wait(20000));
    EXPECT_NE(std::string::npos, main.ReadAll(1000).find("ZOLMain: start-up failed"));
    EXPECT_TRUE(zoltest::SysLogHas("InitEnvContext Error", 3));
    EXPECT_TRUE(zoltest::SysLogHas("ZOLMain start-up failed, exiting", 3));
}

// ZOLMain on a private bus with the test standing in for the NVM device and
// for COM1.
class ZolMainWithNvm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start());
        ASSERT_EQ(0, nvm.Register());
        ASSERT_EQ(0, com1.Register());
    }
    void StartMain(bool resetImage)
    {
        if (resetImage) setenv("ZOL_RESET_IMAGE", "1", 1);
        main_ = std::make_unique<zoltest::Process>(std::vector<std::string>{"ZOLMain"});
        unsetenv("ZOL_RESET_IMAGE");
        ASSERT_TRUE(WaitOnBus(com1, {"ZOLMain", "_rtZOLMain"}));
    }
    zoltest::TestBus bus_;
    CComm nvm{"NVM", 0};
    CComm com1{"COM1", 0};
    std::unique_ptr<zoltest::Process> main_;
};

// On the reset image every message, of any kind, becomes one FRESET record to
// the NVM device and is otherwise not handled.
TEST_F(ZolMainWithNvm, ResetImageTurnsEveryMessageIntoOneFresetRecord)
{
    StartMain(true);

    // A command, a system record and a correction frame.
    std::vector<std::string> sent = {CommandRecord(9999, "NOT HANDLED ON THE RESET IMAGE\r\n", ""),
                                     std::string(ZOL_BUF_HEADER_SIZE + 36, '\0'),
                                     std::string(ZOL_BUF_HEADER_SIZE + 16, '\0')};
    const uint32_t kinds[] = {0, 4, 12};
    for (size_t i = 0; i < sent.size(); ++i) {
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&sent[i][0]);
        b->uiSize = static_cast<uint32_t>(sent[i].size());
        b->uiType = kinds[i];
        strcpy(b->szDevName, "COM1");
        ASSERT_EQ(0, com1.Send("ZOLMain", ECommType_Data, sent[i].data(), sent[i].size()));
    }

    // The three records are waited for however long a loaded machine takes
    // ZOLMain to handle the messages; a fourth is looked for 1.5 s after.
    int fresets = 0;
    std::string msg;
    while (NextData(nvm, &msg, fresets < 3 ? zoltest::kFaultOnlyMs : 1500)) {
        const StBuf_t* b = reinterpret_cast<const StBuf_t*>(msg.data());
        if (b->uiType != 0) continue; // the saved-configuration requests of the start
        ASSERT_EQ(1416u, msg.size());
        ASSERT_EQ(1416u, b->uiSize);
        EXPECT_STREQ("ZOLMain", b->szDevName);
        const StCmdHeader_t* h = reinterpret_cast<const StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        EXPECT_EQ(1364u, h->uiTotalLen);
        EXPECT_EQ(20u, h->uiCmdId);
        EXPECT_STREQ("FRESET\r\n", h->szCmdText);
        EXPECT_STREQ("ZOLMain", h->szParseDev);
        EXPECT_STREQ("NVM", h->szDestDev);
        uint32_t payload = 1;
        memcpy(&payload, msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, 4);
        EXPECT_EQ(0u, payload);
        ++fresets;
    }
    EXPECT_EQ(3, fresets);
    EXPECT_EQ(-1, SysLogIndex("NOT HANDLED ON THE RESET IMAGE"));
}

// CCMSS values that reset the receiver send the FRESET record to the NVM
// device; the others only keep the record.
TEST_F(ZolMainWithNvm, CcmssValuesThatResetSendFreset)
{
    StartMain(false);
    std::string msg;
    while (NextData(nvm, &msg, 500)) {} // the saved-configuration requests of the start

    const struct {
        const char* kind;
        uint8_t value;
        bool reset;
    } cases[] = {{"C", 1, true}, {"C", 2, true}, {"C", 5, true}, {"C", 8, true},
                 {"C", 0, false}, {"C", 3, false}, {"Z", 2, false}, {"Z", 5, false}};
    for (const auto& c : cases) {
        std::string payload(c.kind);
        payload.resize(8, '\0');
        payload += static_cast<char>(c.value);
        payload.resize(81, '\0');
        std::string rec = CommandRecord(60009, std::string("CCMSS ") + c.kind + "," + std::to_string(c.value), payload);
        ASSERT_EQ(0, com1.Send("ZOLMain", ECommType_Data, rec.data(), rec.size()));
        // A value that resets is waited for until its record comes; one that
        // does not is given 2 s to show a record it should not send.
        bool freset = false;
        while (NextData(nvm, &msg, c.reset ? zoltest::kFaultOnlyMs : 2000)) {
            const StCmdHeader_t* h = reinterpret_cast<const StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
            if (msg.size() == 1416u && h->uiCmdId == 20u) {
                freset = true;
                break;
            }
        }
        EXPECT_EQ(c.reset, freset) << c.kind << "," << static_cast<int>(c.value);
    }
}

} // namespace
