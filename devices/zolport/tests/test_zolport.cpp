// zolport on a private bus: bytes typed into its TCP port are framed and
// reach the bus, the bus's output comes out of the TCP port.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/framer/RecModule.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bound of a wait for what the port does (a line, a record, a log line,
// a connection closed): a passing run never reaches it, and a loaded machine
// (eight test programs on two processors beside other work) stretched a
// start or an answer past the 5 s these waits had.
constexpr int kWaitMs = 20000;


// A stand-in that takes what is sent to `name` for the whole test (it ends
// with the test, or after `count` messages): a loaded machine can stretch a
// test well past the 15 s such a stand-in used to live, after which the
// port's answers named ZOLMain as missing.
std::unique_ptr<zoltest::Process> StartSink(const std::string& name, int count = 1)
{
    // Standing for ZOLMain, it takes the log requests given to it and says so.
    std::vector<std::string> args = {"zolbus", "recv", name, "--count", std::to_string(count), "--timeout", "600000"};
    if (name == "ZOLMain") args.push_back("--take-log");
    auto p = std::make_unique<zoltest::Process>(args);
    EXPECT_TRUE(zoltest::WaitOnBus({name}, kWaitMs));
    // A probe that saw the name while the registry was still sending the
    // table naming it may have had its copy before a port started earlier:
    // a line typed then was answered "can't found device" (1 run in 24 on a
    // loaded machine). The registry answers one registration at a time, so
    // a probe registered now gets its copy only after every port has had
    // that table.
    EXPECT_TRUE(zoltest::WaitOnBus({name}, kWaitMs));
    return p;
}

struct Port {
    std::unique_ptr<zoltest::Process> proc;
    int tcpPort = 0;
};

Port StartPort(const std::string& name, const std::vector<std::string>& extra = {})
{
    Port p;
    std::vector<std::string> args{"zolport", name, "--tcp", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    p.proc = std::make_unique<zoltest::Process>(args);
    std::string line;
    EXPECT_TRUE(p.proc->ReadLine(&line, kWaitMs));
    std::smatch m;
    std::regex re("zolport " + name + " listening on 127\\.0\\.0\\.1:([0-9]+)");
    EXPECT_TRUE(std::regex_match(line, m, re)) << line;
    if (!m.empty()) p.tcpPort = std::stoi(m[1]);
    EXPECT_TRUE(zoltest::WaitOnBus({name, "_rt" + name}, kWaitMs));
    return p;
}

class TcpClient {
public:
    // rcvBuf > 0: a receive buffer of that size (a reader with little room).
    explicit TcpClient(int port, int rcvBuf = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvBuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~TcpClient()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return ok_; }
    void Send(const std::string& s) { ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
    // Reads until `want` has arrived (or the time is up); returns all read.
    std::string ReadUntil(const std::string& want, int timeoutMs = kWaitMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got_.find(want) == std::string::npos && Clock::now() < end) ReadSome(50);
        return got_;
    }
    // Reads for a while; true when the peer closed the connection.
    bool ClosedWithin(int timeoutMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end)
            if (ReadSome(50) == 0) return true;
        return false;
    }
    // Sends what the connection takes without waiting, for `ms`; returns the
    // bytes taken.
    size_t SendFor(const std::string& chunk, int ms)
    {
        size_t sent = 0;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            ssize_t n = send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        return sent;
    }
    const std::string& Got() const { return got_; }
    int Fd() const { return fd_; }
    void Clear() { got_.clear(); }

private:
    int ReadSome(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return -1;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n > 0) got_.append(buf, static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    int fd_ = -1;
    bool ok_ = false;
    std::string got_;
};

std::string Hex(const std::string& s)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

std::string WithChecksum(const std::string& sentence)
{
    char sz[8];
    snprintf(sz, sizeof(sz), "*%02X\r\n",
             CalculateNMEACheckSum(static_cast<int>(sentence.size()) - 1, sentence.data() + 1));
    return sentence + sz;
}

// The first CRC-good RTCM 3 frame of a recorded stream.
std::string FirstRtcm3Frame(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 6 < s.size(); ++i) {
        unsigned char* p = reinterpret_cast<unsigned char*>(&s[i]);
        if (p[0] != 0xD3 || (p[1] & 0xFC) != 0) continue;
        int len = ((p[1] & 3) << 8) | p[2];
        if (len == 0 || i + static_cast<size_t>(len) + 6 > s.size()) continue;
        if (RTCM30_ParityCheck(p, len) == 1) return s.substr(i, static_cast<size_t>(len) + 6);
    }
    return "";
}

class ZolPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.Start()); }
    zoltest::TestBus m_bus;
};

TEST_F(ZolPortTest, RecordedRtcm3FrameReachesZolMainAsOneCorrectionFrame)
{
    std::string frame = FirstRtcm3Frame(std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_rtcm3.2.log");
    if (frame.empty()) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
    auto sink = StartSink("ZOLMain", 2);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    // Split over two writes, with noise in front.
    client.Send(std::string("\x01\xD3\x00\x00", 4) + frame.substr(0, 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send(frame.substr(9));

    unsigned int len = static_cast<unsigned int>(frame.size()) - 6;
    unsigned int msgNum = ((static_cast<unsigned char>(frame[3]) << 8) | static_cast<unsigned char>(frame[4])) >> 4;
    std::string record = std::string("\x03\x00\x00\x00", 4) + std::string(1, static_cast<char>(msgNum & 0xff)) +
                         std::string(1, static_cast<char>(msgNum >> 8)) + std::string(1, static_cast<char>(len & 0xff)) +
                         std::string(1, static_cast<char>(len >> 8)) + frame.substr(3, len);
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "kind=12 from=COM1 seq=0 size=" + std::to_string(52 + record.size()) + " hex=" + Hex(record));
    // Exactly one: what the port passes on next is the record of a line typed
    // after the frame.
    client.Send("log version\r\n");
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line.rfind("kind=0 from=COM1 ", 0), 0u) << line;
    EXPECT_NE(line.find(Hex("log version\r\n")), std::string::npos) << line;
}

TEST_F(ZolPortTest, TypedCommandIsAnsweredAndItsRecordReachesZolMain)
{
    auto sink = StartSink("ZOLMain", 1);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("log version\r\n");
    std::string want = WithChecksum("$command,log version,response: OK");
    EXPECT_NE(client.ReadUntil(want).find(want), std::string::npos) << client.Got();
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    // A binary command record (kind 0) of 1360 bytes and the 52-byte log request.
    EXPECT_EQ(line.rfind("kind=0 from=COM1 seq=0 size=1464 hex=", 0), 0u) << line;
    EXPECT_NE(line.find(Hex("log version\r\n")), std::string::npos) << line;

    // Lines of three characters or fewer are not taken as commands.
    client.Send("FOO\r\nFOOBAR\r\n");
    std::string refused = client.ReadUntil("FOOBAR,response: ");
    EXPECT_NE(refused.find("$command,FOOBAR,response: PARSING FAILD NO MATCHING FUNC"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("$command,FOO,"), std::string::npos) << refused;
}

// A free TCP port on the loopback address.
int FreeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

// zolport --load: a line typed while the NVM device has not yet answered is
// neither run without the saved commands nor answered into the void; the
// port says it is listening only once they are loaded, then runs the line
// and answers it.
TEST_F(ZolPortTest, WithLoadALineTypedBeforeTheSavedCommandsAreLoadedIsAnsweredAfterThem)
{
    auto nvm = StartSink("NVM", 1); // takes the load request and answers nothing yet
    auto main = StartSink("ZOLMain", 1);
    const int tcp = FreeTcpPort();
    ASSERT_GT(tcp, 0);
    zoltest::Process port({"zolport", "COM1", "--tcp", "127.0.0.1:" + std::to_string(tcp), "--load"});
    std::string line;
    ASSERT_TRUE(nvm->ReadLine(&line, kWaitMs));
    ASSERT_EQ(line.rfind("kind=5 from=COM1 ", 0), 0u) << line;
    TcpClient client(tcp);
    ASSERT_TRUE(client.Ok());
    client.Send("log version\r\n");
    // Nothing is said while the load waits (the line, if it came, would say
    // the port listens).
    EXPECT_FALSE(port.ReadLine(&line, 300)) << line;
    // The NVM device's answer: the saved commands (none) are loaded.
    ASSERT_EQ(zoltest::RunProgram({"zolbus", "send", "NVMANSWER", "COM1", "--kind", "7", "--text", ""}, &line, kWaitMs),
              0)
        << line;
    ASSERT_TRUE(port.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "zolport COM1 listening on 127.0.0.1:" + std::to_string(tcp));
    const std::string want = WithChecksum("$command,log version,response: OK");
    EXPECT_NE(client.ReadUntil(want).find(want), std::string::npos) << client.Got();
    ASSERT_TRUE(main->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line.rfind("kind=0 from=COM1 ", 0), 0u) << line;
}

// What people type: nc and most terminals end a line with LF alone.
TEST_F(ZolPortTest, LinesTypedWithLfAloneAreAnsweredAndEmptyLinesAreNot)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("\n\r\n   \n");
    client.Send("log version\n");
    const std::string want = WithChecksum("$command,log version,response: OK");
    std::string got = client.ReadUntil(want);
    // Exactly one answer: the empty and blank lines got none.
    EXPECT_EQ(got, want);
    client.Send("\n\n");
    client.Send("FOOBAR\n");
    got = client.ReadUntil("FOOBAR,response: ");
    EXPECT_EQ(got.rfind(want + "$command,FOOBAR,response: PARSING FAILD NO MATCHING FUNC", 0), 0u) << got;
}

// A client that leaves in the middle of a line takes the line with it: the
// next client's first line is its own, and nothing typed by the first is
// echoed to it.
TEST_F(ZolPortTest, UnfinishedLineOfAClientThatLeftIsDropped)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    // A line with no output to wait for (the sink writes no log asked for
    // once): the port ends the connection once it is answered.
    const std::string want = WithChecksum("$command,MASK 10,response: OK");
    {
        TcpClient first(port.tcpPort);
        ASSERT_TRUE(first.Ok());
        // One write, taken by the port at once: once the whole line is
        // answered, the unfinished one behind it waits in the port.
        first.Send("MASK 10\r\nPASSWD root \"S3cretTyped");
        ASSERT_EQ(first.ReadUntil(want), want);
    }
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client left", 5, kWaitMs, m_bus.SysLogPath()));
    TcpClient second(port.tcpPort);
    ASSERT_TRUE(second.Ok());
    second.Send("MASK 10\r\n");
    std::string got = second.ReadUntil(want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.find("S3cret"), std::string::npos) << got;
}

// A record the port passes on to a device that is not on the bus is not
// answered with a plain OK: the answer names the missing device.
TEST_F(ZolPortTest, AnswerNamesADestinationThatIsNotOnTheBus)
{
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("log version\r\n");
    const std::string missing = WithChecksum("$command,log version,response can't found device ZOLMain");
    EXPECT_EQ(client.ReadUntil(missing), missing);
    EXPECT_TRUE(zoltest::WaitSysLog("Command 1: device ZOLMain is not on the bus", 4, kWaitMs));

    // With ZOLMain there, the same line is answered OK.
    auto sink = StartSink("ZOLMain", 1);
    client.Send("log version\r\n");
    const std::string ok = WithChecksum("$command,log version,response: OK");
    EXPECT_EQ(client.ReadUntil(missing + ok), missing + ok);
}

TEST_F(ZolPortTest, LogOutputComesOutOfTheTcpPortByteForByte)
{
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client connected", 5, kWaitMs, m_bus.SysLogPath()));
    std::string body;
    for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
    body += "#BESTPOSA,COM1,0;SOL_COMPUTED*12345678\r\n";
    std::string out;
    ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", "LOGGER", "COM1", "--kind", "11", "--hex", Hex(body)}, &out,
                                        kWaitMs))
        << out;
    std::string got = client.ReadUntil("*12345678\r\n");
    EXPECT_EQ(got, body);
}

// One epoch can hand a port hundreds of log records at once while its
// client reads slowly (a serial line, a busy reader): the port is then held
// in its write and the records wait on the bus. Every one of them must come
// out, whole and in order, once the client reads again.
TEST_F(ZolPortTest, BurstOfLogOutputHeldUpByASlowClientComesOutWhole)
{
    constexpr int kRecords = 600;     // one record of every log slot a receiver can hold
    constexpr size_t kBodyBytes = 2000;
    // The port asks for a 2 MiB receive buffer; a host that caps it lower
    // cannot hold the burst (scripts/setup raises the cap).
    long rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    ASSERT_GE(rmemMax, 2L * 1024 * 1024) << "net.core.rmem_max is " << rmemMax
                                         << ": run scripts/setup (or sysctl -w net.core.rmem_max=4194304)";
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client connected", 5, kWaitMs, m_bus.SysLogPath()));

    StCommHandle_t* h = nullptr;
    ASSERT_EQ(0, Comm_Open(&h, "LOGGER", 0));
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + kBodyBytes);
    StBuf_t head{};
    head.uiSize = static_cast<uint32_t>(msg.size());
    head.uiType = ECommDataTyp_LOGOUT;
    snprintf(head.szDevName, sizeof(head.szDevName), "LOGGER");
    memcpy(msg.data(), &head, sizeof(head));
    // Each record ends with its tag, so the last one is whole once its tag is in.
    auto send = [&](const std::string& tag) {
        std::string b(kBodyBytes - 2 - tag.size(), '.');
        b += tag + "\r\n";
        memcpy(msg.data() + ZOL_BUF_HEADER_SIZE, b.data(), b.size());
        return Comm_Send(h, "COM1", ECommType_Data, msg.data(), msg.size());
    };
    // The whole burst goes out before the client reads a byte.
    for (int i = 0; i < kRecords; ++i) {
        char tag[16];
        snprintf(tag, sizeof(tag), "REC%04d", i);
        ASSERT_EQ(0, send(tag));
    }
    ASSERT_EQ(0, send("END"));
    Comm_Close(h);

    const std::string got = client.ReadUntil("END\r\n", 60000);
    std::string missing;
    size_t at = 0;
    for (int i = 0; i < kRecords; ++i) {
        char tag[16];
        snprintf(tag, sizeof(tag), "REC%04d", i);
        const size_t k = got.find(tag, at);
        if (k == std::string::npos) {
            missing += std::string(" ") + tag;
            continue;
        }
        at = k;
    }
    EXPECT_EQ(missing, "") << "records lost of " << kRecords << " (" << got.size() << " bytes came out)"
                           << (zoltest::SysLogCount("UDP receive buffer capped", m_bus.SysLogPath()) > 0
                                   ? "; the kernel capped the receive buffer (net.core.rmem_max)"
                                   : "");
    EXPECT_EQ(got.size(), (kRecords + 1) * kBodyBytes);
}

// At a receiver's start some twenty names register, and the registry sends
// every device the whole table (11 KB) after each. A store that is busy
// meanwhile must still learn of the port that registers last, or it cannot
// answer the port's request for its saved settings, and the port, which
// holds its output until that answer, stays mute.
TEST_F(ZolPortTest, PortThatRegistersWhileTheStoreIsBusyGetsItsSettingsAndSpeaks)
{
    zoltest::Process nvm({"zolnvm"});
    ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, kWaitMs));
    ASSERT_EQ(0, kill(nvm.Pid(), SIGSTOP));
    std::vector<StCommHandle_t*> others;
    for (int i = 0; i < 20; ++i) {
        StCommHandle_t* h = nullptr;
        ASSERT_EQ(0, Comm_Open(&h, ("DEV" + std::to_string(i)).c_str(), 0));
        others.push_back(h);
    }
    struct Closer {
        std::vector<StCommHandle_t*>& v;
        ~Closer()
        {
            for (StCommHandle_t* h : v) Comm_Close(h);
        }
    } closer{others};
    const int tcp = FreeTcpPort();
    ASSERT_GT(tcp, 0);
    zoltest::Process port({"zolport", "COM2", "--tcp", "127.0.0.1:" + std::to_string(tcp), "--load"});
    ASSERT_TRUE(zoltest::WaitOnBus({"COM2", "_rtCOM2"}, kWaitMs));
    TcpClient client(tcp);
    ASSERT_TRUE(client.Ok());
    // A line typed while the store is stopped waits for the saved settings.
    client.Send("log version\r\n");
    ASSERT_EQ(0, kill(nvm.Pid(), SIGCONT));
    // The port says it listens once it has its settings, and answers then.
    std::string line;
    ASSERT_TRUE(port.ReadLine(&line, kWaitMs)) << "COM2 never had its saved settings";
    EXPECT_EQ(line, "zolport COM2 listening on 127.0.0.1:" + std::to_string(tcp));
    EXPECT_EQ(zoltest::SysLogCount("COM2 LoadSaveCOnfigDone.", m_bus.SysLogPath()), 1);
    const std::string answer = "$command,log version,response";
    EXPECT_NE(client.ReadUntil(answer, zoltest::kFaultOnlyMs).find(answer), std::string::npos) << client.Got();
}

TEST_F(ZolPortTest, SendHexWritesTheRawBytesOutOfTheNamedPort)
{
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("SENDHEX COM1 5 00ff0d0a41\r\n");
    std::string got = client.ReadUntil(std::string("\x00\xff\r\nA", 5));
    EXPECT_NE(got.find(std::string("\x00\xff\r\nA", 5)), std::string::npos) << Hex(got);
    EXPECT_NE(got.find(WithChecksum("$command,SENDHEX COM1 5 00ff0d0a41,response: OK")), std::string::npos);
}

TEST_F(ZolPortTest, PassByCopiesOnePortsInputToAnotherInPackagesOf80Bytes)
{
    Port com1 = StartPort("COM1");
    Port com2 = StartPort("COM2");
    TcpClient c1(com1.tcpPort), c2(com2.tcpPort);
    ASSERT_TRUE(c1.Ok());
    ASSERT_TRUE(c2.Ok());
    c2.Send("PASSBY COM2 COM1\r\n");
    std::string ok = WithChecksum("$command,PASSBY COM2 COM1,response: OK");
    // "OK" comes once COM1 copies its input: what is typed on it from now
    // on is passed through.
    ASSERT_NE(c2.ReadUntil(ok).find(ok), std::string::npos) << c2.Got();
    // 200 bytes without a line end: framed as nothing, passed through whole.
    std::string data;
    for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>('a' + i % 26));
    c1.Send(data);
    std::string got = c2.ReadUntil("abcdefghijklmnopqr*", 5000);
    std::regex re("#PASSBYCOM1,[^;]*;([0-9]+),([^*]*)\\*([0-9a-f]{8})\r\n");
    std::vector<int> counts;
    std::string joined;
    for (auto it = std::sregex_iterator(got.begin(), got.end(), re); it != std::sregex_iterator(); ++it) {
        counts.push_back(std::stoi((*it)[1]));
        joined += (*it)[2];
        std::string whole = (*it)[0];
        std::string signedPart = whole.substr(1, whole.size() - 12);
        char crc[9];
        snprintf(crc, sizeof(crc), "%08x", CalculateCRC32(signedPart.data(), static_cast<int>(signedPart.size())));
        EXPECT_EQ((*it)[3], crc);
    }
    EXPECT_EQ(counts, (std::vector<int>{80, 80, 40})) << got;
    EXPECT_EQ(joined, data);
}

TEST_F(ZolPortTest, OneClientAtATime)
{
    Port port = StartPort("COM1");
    auto first = std::make_unique<TcpClient>(port.tcpPort);
    ASSERT_TRUE(first->Ok());
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client connected", 5, kWaitMs, m_bus.SysLogPath()));
    TcpClient second(port.tcpPort);
    EXPECT_TRUE(second.ClosedWithin(kWaitMs));
    first.reset();
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client left", 5, kWaitMs, m_bus.SysLogPath()));
    TcpClient third(port.tcpPort);
    ASSERT_TRUE(third.Ok());
    third.Send("log version\r\n");
    EXPECT_NE(third.ReadUntil("response").find("$command,log version,response"), std::string::npos)
        << third.Got();
}

// Device tables arrive at the port all the time while it sends (any device
// that starts, stops or starts again makes the registry send one to all):
// a device here registers again and again from a new socket each time, so
// that every table moves it to another port, while a client types. Every
// line is answered and every record reaches ZOLMain; a table read by the
// sending thread while the bus thread replaces it (half old, half new) sent
// a line to a stale port or refused it as "not on the bus".
TEST_F(ZolPortTest, TablesArrivingWhileTheClientTypesLoseNoLine)
{
    constexpr int kLines = 40;
    auto sink = StartSink("ZOLMain", kLines);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    std::atomic<bool> done{false};
    std::atomic<int> tables{0};
    std::thread churn([&] {
        while (!done.load()) {
            StCommHandle_t* h = nullptr;
            if (Comm_Open(&h, "CHURN", 0) != 0) break;
            Comm_Close(h);
            ++tables;
        }
    });
    // In batches, each once more tables came: the port takes lines as fast
    // as it answers them, so one write could be done before the tables come.
    std::string lines;
    for (int i = 0; i < kLines / 4; ++i) lines += "log version\r\n";
    for (int batch = 0; batch < 4; ++batch) {
        for (const int want = 4 * (batch + 1); tables.load() < want && !done.load();) std::this_thread::yield();
        client.Send(lines);
    }
    const std::string ok = WithChecksum("$command,log version,response: OK");
    std::string all;
    for (int i = 0; i < kLines; ++i) all += ok;
    const std::string got = client.ReadUntil(all, 60000);
    done = true;
    churn.join();
    EXPECT_EQ(got, all);
    int records = 0;
    std::string line;
    while (records < kLines && sink->ReadLine(&line, kWaitMs) && line.rfind("kind=0 from=COM1 ", 0) == 0) ++records;
    EXPECT_EQ(records, kLines) << line;
    // The tables really came while the lines were sent.
    EXPECT_GT(tables.load(), 10);
}

// Lines a careless or hostile client sends: each gets one answer, and none
// runs a command hidden in it; a sentence with a good checksum runs as typed.
TEST_F(ZolPortTest, HostileLinesGetOneAnswerAndRunNothing)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    struct Case {
        std::string line;
        std::string answer;
    } cases[] = {
        {std::string("SEND COM2 x\x01LOG VERSIONA ONCE\r\n"),
         WithChecksum("$command,SEND COM2 x\\x01LOG VERSIONA ONCE,response: PARSING FAILD GRAMMAR ERROR")},
        {std::string("CONFIG RTK \0RESET\r\n", 19),
         WithChecksum("$command,CONFIG RTK \\x00RESET,response: PARSING FAILD GRAMMAR ERROR")},
        {"LOG VERSIONA " + std::string(4096, 'A') + " LOG VERSIONA ONCE\r\n", WithChecksum("$command is to long!")},
        {"LOG VERSIONA " + std::string(100000, 'A') + " LOG VERSIONA ONCE\r\n", WithChecksum("$command is to long!")},
        {"$LOG VERSIONA ONCE*59\r\n", WithChecksum("$command,$LOG VERSIONA ONCE*59,response: CRC Check Error!")},
    };
    const std::string behind = WithChecksum("$command,FOOBAR,response: PARSING FAILD NO MATCHING FUNC  FOOBAR");
    for (const Case& c : cases) {
        client.Send(c.line);
        EXPECT_EQ(client.ReadUntil(c.answer, 10000), c.answer) << c.line.substr(0, 40);
        // That one answer and nothing more: a known line sent behind it is
        // answered next.
        client.Send("FOOBAR\r\n");
        EXPECT_EQ(client.ReadUntil(behind), c.answer + behind) << c.line.substr(0, 40);
        client.Clear();
    }
    client.Send("$LOG VERSIONA ONCE*58\r\n");
    std::string ok = WithChecksum("$command,LOG VERSIONA ONCE,response: OK");
    EXPECT_EQ(client.ReadUntil(ok), ok);
    // Nothing of the cases reached ZOLMain: the records it gets are those of
    // the sentence and of a line typed after it, and no others before them.
    client.Clear();
    client.Send("log version\r\n");
    const std::string marker = WithChecksum("$command,log version,response: OK");
    EXPECT_EQ(client.ReadUntil(marker), marker);
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    EXPECT_NE(line.find(Hex("LOG VERSIONA ONCE\r\n")), std::string::npos) << "reached ZOLMain: " << line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    EXPECT_NE(line.find(Hex("log version\r\n")), std::string::npos) << "reached ZOLMain: " << line;
}

// Within the 20 s after a binary frame a command may follow such a frame on
// one line; a line with a stray byte is still refused whole: the command
// behind the stray byte (here a factory reset) never runs, and a command
// right behind a frame still does.
TEST_F(ZolPortTest, StrayByteLineAfterABinaryFrameRunsNothing)
{
    std::string frame = FirstRtcm3Frame(std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_rtcm3.2.log");
    if (frame.empty()) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send(frame);
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
    ASSERT_EQ(line.rfind("kind=12 from=COM1 ", 0), 0u) << line;

    struct Case {
        std::string line;
        std::string answer;
    } cases[] = {
        {std::string("CONFIG UNDULATION -20\0FRESET\r\n", 30),
         WithChecksum("$command,CONFIG UNDULATION -20\\x00FRESET,response: PARSING FAILD GRAMMAR ERROR")},
        {"\x01#@LOG VERSIONA ONCE\r\n",
         WithChecksum("$command,\\x01#@LOG VERSIONA ONCE,response: PARSING FAILD GRAMMAR ERROR")},
        {frame + std::string("UNLOGALL\x1b$FRESET\r\n"), ""},
    };
    const std::string behind = WithChecksum("$command,FOOBAR,response: PARSING FAILD NO MATCHING FUNC  FOOBAR");
    for (const Case& c : cases) {
        client.Clear();
        client.Send(c.line);
        client.Send("FOOBAR\r\n");
        std::string got = client.ReadUntil(behind, 10000);
        EXPECT_NE(got.find(behind), std::string::npos) << got;
        if (!c.answer.empty()) {
            EXPECT_EQ(got, c.answer + behind);
        }
        EXPECT_EQ(got.find("response: OK"), std::string::npos) << got;
    }
    // A command right behind a frame on one line runs.
    client.Clear();
    client.Send(frame + "LOG VERSIONA ONCE\r\n");
    const std::string ok = WithChecksum("$command,LOG VERSIONA ONCE,response: OK");
    EXPECT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.Got();
    // Only frames and that command reached ZOLMain, no command of the cases:
    // up to the record of a line typed last, it got one command record.
    client.Send("log version\r\n");
    const std::string marker = WithChecksum("$command,log version,response: OK");
    EXPECT_NE(client.ReadUntil(marker).find(marker), std::string::npos) << client.Got();
    std::vector<std::string> commands;
    std::string all;
    for (;;) {
        ASSERT_TRUE(sink->ReadLine(&line, kWaitMs)) << "the record of the line typed last never came";
        if (line.rfind("kind=12 from=COM1 ", 0) == 0) continue;
        if (line.find(Hex("log version\r\n")) != std::string::npos) break;
        commands.push_back(line);
        all += line + "\n";
    }
    ASSERT_EQ(commands.size(), 1u) << all;
    EXPECT_EQ(commands[0].rfind("kind=0 from=COM1 ", 0), 0u) << commands[0];
    EXPECT_NE(commands[0].find(Hex("LOG VERSIONA ONCE\r\n")), std::string::npos) << commands[0];
}

// ZOLMain started again knows no request: the port gives it the log requests
// in force once more, with nothing typed.
TEST_F(ZolPortTest, LogRequestsComeBackAfterZolMainStartsAgain)
{
    auto main = StartSink("ZOLMain", 3);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    for (const char* l : {"LOG BESTPOSA ONTIME 1", "LOG VERSIONA ONCE"}) {
        client.Send(std::string(l) + "\r\n");
        std::string ok = WithChecksum(std::string("$command,") + l + ",response: OK");
        ASSERT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.Got();
    }
    std::string line;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(main->ReadLine(&line, kWaitMs));
    main->Stop();
    // A new ZOLMain: a new bus port under the same name.
    auto again = std::make_unique<zoltest::Process>(std::vector<std::string>{
        "zolbus", "recv", "ZOLMain", "--count", "2", "--timeout", "600000", "--take-log"});
    ASSERT_TRUE(again->ReadLine(&line, kWaitMs)) << "no request came to the new ZOLMain";
    EXPECT_EQ(line.rfind("kind=0 from=COM1 ", 0), 0u) << line;
    EXPECT_NE(line.find(Hex("LOG BESTPOSA ONTIME 1\r\n")), std::string::npos) << line;
    // The log given once is not asked for again: the requests in force go
    // out together, so the next record is that of a line typed now.
    client.Send("log version\r\n");
    ASSERT_TRUE(again->ReadLine(&line, kWaitMs)) << "the record of the line typed last never came";
    EXPECT_NE(line.find(Hex("log version\r\n")), std::string::npos) << line;
}

namespace {

// Makes `first` the client the port serves: once its line is answered the
// port has taken it, and whoever connects next is a newcomer. (A line with
// nothing more to come: a log asked for once that the sink never writes
// keeps its client busy, not idle, for the port's 10-s wait.)
::testing::AssertionResult TakePort(TcpClient& first)
{
    if (!first.Ok()) return ::testing::AssertionFailure() << "the first client did not connect";
    first.Send("mask 10\r\n");
    const std::string ok = WithChecksum("$command,mask 10,response: OK");
    const std::string got = first.ReadUntil(ok);
    if (got != ok) return ::testing::AssertionFailure() << "the port did not answer its first client: " << got;
    return ::testing::AssertionSuccess();
}

} // namespace

// A client turned away is told why in one line before its connection closes.
TEST_F(ZolPortTest, ClientTurnedAwayIsToldWhyInOneLine)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    TcpClient first(port.tcpPort);
    ASSERT_TRUE(TakePort(first));
    TcpClient second(port.tcpPort);
    EXPECT_TRUE(second.ClosedWithin(kWaitMs));
    EXPECT_EQ(second.Got(), "zolport COM1: busy, another client is connected\r\n");
}

namespace {

// The state letter of a process (/proc/PID/stat), '?' when unknown.
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

} // namespace

// A newcomer that writes a line at once (`echo LINE | nc -C ...`) still reads
// the line saying why, and then the end of the connection, not a reset: the
// port reads what it sent before it closes. The port is held stopped while
// the newcomer connects and writes, so that its bytes are there before the
// port takes the connection, as on a busy machine.
TEST_F(ZolPortTest, ClientTurnedAwayThatWritesAtOnceReadsTheLine)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1");
    TcpClient first(port.tcpPort);
    ASSERT_TRUE(TakePort(first));
    const pid_t pid = port.proc->Pid();
    for (const std::string& typed : {std::string("LOG VERSIONA ONCE\r\n"), std::string(3000, 'A') + "\r\n"}) {
        ASSERT_EQ(0, kill(pid, SIGSTOP));
        const auto t0 = Clock::now();
        while (ProcessState(pid) != 'T') {
            std::this_thread::yield();
            ASSERT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "port not stopped";
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port.tcpPort));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool sent = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
                          send(fd, typed.data(), typed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(typed.size());
        ASSERT_EQ(0, kill(pid, SIGCONT));
        ASSERT_TRUE(sent);
        // Read to the end: the line, then an orderly end (0), never a reset.
        std::string got;
        int error = 0;
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, kWaitMs), 0) << "the connection stayed open; got: " << got;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0) error = errno;
            break;
        }
        close(fd);
        EXPECT_EQ(0, error) << strerror(error) << " after: " << got;
        EXPECT_EQ(got, "zolport COM1: busy, another client is connected\r\n");
    }
    // The client served goes on being served.
    first.Clear();
    EXPECT_TRUE(TakePort(first));
}

namespace {

// The median round trip of `rounds` lines typed one at a time by `client`,
// each waited for until its answer is in.
std::chrono::microseconds MedianRoundTrip(TcpClient& client, const std::string& line, const std::string& answer,
                                          int rounds)
{
    std::vector<std::chrono::microseconds> trips;
    for (int i = 0; i < rounds; ++i) {
        client.Clear();
        const auto t0 = Clock::now();
        client.Send(line);
        if (client.ReadUntil(answer).find(answer) == std::string::npos) return std::chrono::hours(1);
        trips.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
    }
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

} // namespace

// A newcomer that connects again every 50 ms beside the client served (and
// keeps each connection open a moment, as a client that retries does) is
// turned away each time without the served client ever waiting for it: its
// round trip stays near what it is alone.
TEST_F(ZolPortTest, ReconnectingNewcomerDoesNotSlowTheClientServed)
{
    auto sink = StartSink("ZOLMain", 100000);
    Port port = StartPort("COM1");
    TcpClient first(port.tcpPort);
    ASSERT_TRUE(first.Ok());
    const std::string line = "log version\r\n";
    const std::string ok = WithChecksum("$command,log version,response: OK");
    const auto alone = MedianRoundTrip(first, line, ok, 30);
    std::atomic<bool> stop{false};
    std::atomic<int> turnedAway{0};
    std::thread newcomer([&] {
        // A newcomer every 50 ms, each closing its side only 300 ms later,
        // whatever it was told meanwhile.
        std::deque<std::pair<Clock::time_point, std::unique_ptr<TcpClient>>> open;
        while (!stop) {
            const auto now = Clock::now();
            open.emplace_back(now, std::make_unique<TcpClient>(port.tcpPort));
            while (!open.empty() && now - open.front().first >= std::chrono::milliseconds(300)) {
                if (open.front().second->ClosedWithin(1) || open.front().second->Got().find("busy") != std::string::npos)
                    ++turnedAway;
                open.pop_front();
            }
            std::this_thread::sleep_until(now + std::chrono::milliseconds(50));
        }
    });
    // The newcomer is being turned away before the measure starts.
    const auto t0 = Clock::now();
    while (turnedAway < 2 && Clock::now() - t0 < std::chrono::milliseconds(kWaitMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto beside = MedianRoundTrip(first, line, ok, 30);
    stop = true;
    newcomer.join();
    ASSERT_GE(turnedAway.load(), 2) << "the newcomer was never turned away";
    printf("served client's median round trip: alone %lld us, beside a reconnecting newcomer %lld us (%d turned "
           "away)\n",
           static_cast<long long>(alone.count()), static_cast<long long>(beside.count()), turnedAway.load());
    // A newcomer the port waited for (its linger of 200 ms, or its close
    // 300 ms on) would cost a round trip that much; a loaded machine
    // stretches both medians alike.
    EXPECT_LT(beside, alone + std::chrono::milliseconds(150));
}

namespace {

// Stops a process and waits until it is stopped; continues it when the
// holder goes.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t p) : pid(p)
    {
        kill(pid, SIGSTOP);
        const auto t0 = Clock::now();
        while (ProcessState(pid) != 'T' && Clock::now() - t0 < std::chrono::seconds(10)) std::this_thread::yield();
    }
    ~Stopped() { Continue(); }
    void Continue()
    {
        if (pid > 0) kill(pid, SIGCONT);
        pid = -1;
    }
};

// Where each of `keys` first appears in `text` (npos when it does not).
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& keys)
{
    std::vector<size_t> at;
    for (const std::string& k : keys) at.push_back(text.find(k));
    return at;
}

// The UDP sockets of process `pid` as /proc/net/udp shows them (the receive
// queue and the count of datagrams dropped for want of room among them).
std::string SocketsOf(pid_t pid)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::set<std::string> inodes;
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[128] = {0};
            if (readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof(target) - 1) > 0 &&
                strncmp(target, "socket:[", 8) == 0)
                inodes.insert(std::string(target + 8, strcspn(target + 8, "]")));
        }
        closedir(d);
    }
    std::ifstream udp("/proc/net/udp");
    std::string out, row;
    while (std::getline(udp, row)) {
        std::istringstream f(row);
        std::vector<std::string> col;
        for (std::string c; f >> c;) col.push_back(c);
        if (col.size() > 9 && inodes.count(col[9]) != 0) out += "socket: " + row + "\n";
    }
    return out;
}

// The lines of the system log at `path` holding any of `keys`.
std::string SysLogLines(const std::string& path, const std::vector<std::string>& keys)
{
    std::ifstream in(path);
    std::string out, l;
    while (std::getline(in, l))
        for (const std::string& k : keys)
            if (l.find(k) != std::string::npos) {
                out += "syslog: " + l.substr(0, 200) + "\n";
                break;
            }
    return out;
}

} // namespace

// ZOLMain stopped (it takes nothing from the bus), 70 LOG lines and a line
// in one write, then a correction frame: the frame reaches the bus at once,
// ahead of the LOG records the port hands on in their turns; every LOG is
// answered when its wait for ZOLMain's word ends (the 64 that may wait at
// once first, then the rest), in the order typed, and the line behind them
// after them. (The frame goes in a write of its own, sent once the port
// has begun on the lines: how the input detection splits one read of lines
// and a frame is the framers' matter.)
TEST_F(ZolPortTest, LinesBehindLogsThatZolMainDoesNotAnswerAreAnsweredAndFramesGoOn)
{
    const std::string frame = FirstRtcm3Frame(std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_rtcm3.2.log");
    if (frame.empty()) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
    auto sink = StartSink("ZOLMain", 100000);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    // The port has taken corrections before (the input detection knows the
    // format, as on a base that streams them), each seen at ZOLMain.
    std::string line;
    for (int i = 0; i < 3; ++i) {
        client.Send(frame);
        ASSERT_TRUE(sink->ReadLine(&line, kWaitMs));
        ASSERT_EQ(line.rfind("kind=12 from=COM1 ", 0), 0u) << line;
    }
    client.Send("log version\r\n");
    const std::string ok = WithChecksum("$command,log version,response: OK");
    ASSERT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.Got();
    client.Clear();
    Stopped stopped(sink->Pid());
    ASSERT_EQ('T', ProcessState(sink->Pid()));
    constexpr int kLogs = 70;
    std::string typed;
    for (int i = 1; i <= kLogs; ++i) typed += "LOG COM1 GPGGA ONTIME " + std::to_string(i) + "\r\n";
    typed += "MASK 10\r\n";
    client.Send(typed);
    // The port has handled the first LOG line: the others wait their turns.
    ASSERT_TRUE(zoltest::WaitSysLogCount("str:[LOG COM1 GPGGA ONTIME 1\r", 1, kWaitMs, ""));
    client.Send(frame);
    // Every LOG gets its answer, in order, then the line behind them. Each
    // waits for ZOLMain's word as long as the port waits (10 s), the last
    // six behind the first 64: a bound far above that is only a fault's.
    auto answerOf = [](int i) { return "$command,LOG COM1 GPGGA ONTIME " + std::to_string(i) + ",response: "; };
    const std::string mask = "$command,MASK 10,response: OK";
    const std::string got = client.ReadUntil(mask, 2 * zoltest::kFaultOnlyMs);
    size_t last = 0;
    for (int i = 1; i <= kLogs; ++i) {
        const size_t at = got.find(answerOf(i));
        ASSERT_NE(at, std::string::npos) << "LOG " << i << " not answered: " << got.substr(0, 3000);
        EXPECT_GE(at, last) << "LOG " << i << " answered out of order";
        last = at;
        const std::string answer = got.substr(at + answerOf(i).size(), got.find('*', at) - at - answerOf(i).size());
        EXPECT_EQ(answer, "LOG FAILED no answer from ZOLMain") << "LOG " << i;
    }
    ASSERT_NE(got.find(mask), std::string::npos) << got.substr(0, 3000);
    EXPECT_GT(got.find(mask), last);
    // ZOLMain goes on: the frame came before the last LOG record handed on.
    stopped.Continue();
    const std::string lastLog = Hex("LOG COM1 GPGGA ONTIME 64\r\n");
    int frameAt = -1, lastLogAt = -1;
    std::string seen;
    for (int n = 0; (frameAt < 0 || lastLogAt < 0) && sink->ReadLine(&line, kWaitMs); ++n) {
        if (line.rfind("kind=12 from=COM1 ", 0) == 0) frameAt = n;
        if (line.rfind("kind=0 from=COM1 ", 0) == 0 && line.find(lastLog) != std::string::npos) lastLogAt = n;
        seen += line.substr(0, 40) + "\n";
    }
    if (frameAt < 0) {
        // Where it went: whether ZOLMain's socket dropped datagrams (its
        // buffer full), whether the port said a send failed, and whether a
        // frame sent now gets through (a port that reads nothing more).
        client.Send(frame);
        bool later = false;
        while (!later && sink->ReadLine(&line, kWaitMs)) later = line.rfind("kind=12 from=COM1 ", 0) == 0;
        ADD_FAILURE() << "the correction frame did not reach ZOLMain; one sent after it "
                      << (later ? "did" : "did not either") << "; ZOLMain (state " << ProcessState(sink->Pid())
                      << ") got:\n"
                      << seen << SocketsOf(sink->Pid())
                      << SysLogLines(m_bus.SysLogPath(),
                                     {"RTCM", "Send to", "SendUDPMsg", "Comm_Search", "reading paused"});
        return;
    }
    ASSERT_GE(lastLogAt, 0) << "the 64th LOG record did not reach ZOLMain";
    EXPECT_LT(frameAt, lastLogAt);
}

// Lines typed in one write are answered in the order they came, though a
// LOG is answered on ZOLMain's word and the others at once.
TEST_F(ZolPortTest, AnswersComeBackInTheOrderTheLinesWereTyped)
{
    auto sink = StartSink("ZOLMain", 100000);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    const std::vector<std::string> lines = {"LOG GPZDA", "MASK 10", "LOG GPGGA", "UNMASK 10"};
    std::vector<std::string> keys;
    std::string typed;
    for (const std::string& l : lines) {
        typed += l + "\r\n";
        keys.push_back("$command," + l + ",response: OK");
    }
    for (int round = 0; round < 3; ++round) {
        client.Clear();
        client.Send(typed);
        for (const std::string& k : keys) ASSERT_NE(client.ReadUntil(k).find(k), std::string::npos) << client.Got();
        const std::vector<size_t> at = Positions(client.Got(), keys);
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_LT(at[i - 1], at[i]) << keys[i - 1] << " came after " << keys[i] << ": " << client.Got();
    }
}

// A client that has sent nothing (here: half a line) for the idle time yields
// the port to the next one that asks; the half line leaves with it.
TEST_F(ZolPortTest, IdleClientYieldsThePortToTheNextClient)
{
    auto sink = StartSink("ZOLMain", 100);
    Port port = StartPort("COM1", {"--idle", "1"});
    TcpClient first(port.tcpPort);
    ASSERT_TRUE(TakePort(first));
    first.Send("PASSWD root \"S3cretTyped");
    auto t0 = Clock::now();
    std::unique_ptr<TcpClient> next;
    // What the port did with each newcomer, as its log says: served it (the
    // second client connected) or turned it away (told so in one line, then
    // closed).
    const std::string log = m_bus.SysLogPath();
    for (int turnedAway = 0;; ++turnedAway) {
        next = std::make_unique<TcpClient>(port.tcpPort);
        ASSERT_TRUE(next->Ok());
        bool served = false;
        for (;;) {
            served = zoltest::SysLogCount("COM1: client connected", log) >= 2;
            if (served || zoltest::SysLogCount("COM1: second client turned away", log) > turnedAway) break;
            ASSERT_LT(Clock::now() - t0, std::chrono::seconds(20)) << "the port neither served nor turned away";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (served) break;
        EXPECT_TRUE(next->ClosedWithin(kWaitMs));
        ASSERT_EQ(next->Got(), "zolport COM1: busy, another client is connected\r\n");
        ASSERT_LT(Clock::now() - t0, std::chrono::seconds(10)) << "never served";
        // The pace of the attempts, not a wait for a result.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(TakePort(*next));
    EXPECT_TRUE(first.ClosedWithin(kWaitMs));
    EXPECT_NE(first.Got().find("zolport COM1: idle for 1 s, the port goes to another client\r\n"), std::string::npos)
        << first.Got();
}

// Connects until the port serves a client (a turned-away one is told so in
// one line and closed); returns the time that took, or -1 ms after timeoutMs.
std::chrono::milliseconds TimeToBeServed(int tcpPort, int timeoutMs, std::unique_ptr<TcpClient>* served)
{
    const std::string ok = WithChecksum("$command,log version,response: OK");
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        auto c = std::make_unique<TcpClient>(tcpPort);
        if (!c->Ok()) continue;
        c->Send("log version\r\n");
        if (c->ReadUntil(ok, 1000).find(ok) != std::string::npos) {
            *served = std::move(c);
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        }
    }
    return std::chrono::milliseconds(-1);
}

// A client that stops reading while output streams to it costs only its own
// output: the port goes on taking connections, closes that client once it
// has left 16 MiB untaken (said once in the system log), and serves the next
// client.
TEST_F(ZolPortTest, ClientThatStopsReadingCostsOnlyItsOwnOutput)
{
    auto sink = StartSink("ZOLMain", 1000);
    Port port = StartPort("COM1", {"--idle", "2"});
    TcpClient stopped(port.tcpPort, 4096);
    ASSERT_TRUE(stopped.Ok());
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: client connected", 5, kWaitMs, m_bus.SysLogPath()));

    // Log output streams to the port until it lets the client go, in records
    // of 32 kB: the port's limit is a count of bytes, so the time it takes to
    // reach it is the stream's bytes over its pace, and a pace of records
    // that a loaded machine stretches (a 1 ms sleep that lasts 5) must not
    // stretch it past the bound. 2 kB records needed 8,000 of them, which a
    // loaded machine took over 30 s to send.
    constexpr size_t kRecordBytes = 32000;
    std::atomic<bool> stop{false};
    std::atomic<size_t> sentBytes{0};
    std::thread flood([&] {
        StCommHandle_t* h = nullptr;
        if (Comm_Open(&h, "LOGGER", 0) != 0) return;
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + kRecordBytes, '.');
        StBuf_t head{};
        head.uiSize = static_cast<uint32_t>(msg.size());
        head.uiType = ECommDataTyp_LOGOUT;
        snprintf(head.szDevName, sizeof(head.szDevName), "LOGGER");
        memcpy(msg.data(), &head, sizeof(head));
        while (!stop.load()) {
            if (Comm_Send(h, "COM1", ECommType_Data, msg.data(), msg.size()) == 0) sentBytes += kRecordBytes;
            // The stream's rate (32 kB a millisecond), not a wait for a
            // result: unpaced, the sender would only overrun the port's bus
            // socket.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Comm_Close(h);
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join()
        {
            stop.store(true);
            if (t.joinable()) t.join();
        }
    } join{stop, flood};

    const std::string said = "COM1: client takes no more output";
    ASSERT_TRUE(zoltest::WaitSysLogCount(said, 1, 30000, m_bus.SysLogPath()))
        << "the client that reads nothing was never let go (" << sentBytes.load() / 1000000
        << " MB of output sent to the port)";
    printf("let go after %zu MB of output\n", sentBytes.load() / 1000000);
    // The stream ends here: a next client that reads only its answer would
    // otherwise be the next one to leave 16 MiB untaken. What the port still
    // holds on its bus socket comes after the let-go, and must not be said
    // of the gone client again.
    stop.store(true);
    flood.join();
    std::unique_ptr<TcpClient> next;
    std::chrono::milliseconds waited = TimeToBeServed(port.tcpPort, 20000, &next);
    EXPECT_GE(waited.count(), 0) << "no client served while the first one reads nothing";
    printf("next client served %lld ms after the stopped reader was let go\n", static_cast<long long>(waited.count()));
    EXPECT_TRUE(stopped.ClosedWithin(kWaitMs)) << "the stopped client's connection was left open";
    EXPECT_EQ(zoltest::SysLogCount(said, m_bus.SysLogPath()), 1) << "said once";
}

// A client that writes a flood of short lines and leaves: every line the
// port has read is run, and none of their answers reaches the next client,
// who is served at once and answered once the lines before its own are.
TEST_F(ZolPortTest, LinesOfAClientThatHasGoneAreRunAndAnswerNobodyElse)
{
    auto sink = StartSink("ZOLMain", 1000);
    Port port = StartPort("COM1");
    size_t sent = 0;
    {
        TcpClient gone(port.tcpPort);
        ASSERT_TRUE(gone.Ok());
        ASSERT_TRUE(zoltest::WaitSysLog("COM1: client connected", 5, kWaitMs, m_bus.SysLogPath()));
        std::string lines;
        for (int i = 0; i < 1000; ++i) lines += "FOOBA\n";
        sent = gone.SendFor(lines, 200);
    }
    ASSERT_GT(sent, 6000u) << "the client wrote too little to leave a backlog";
    std::unique_ptr<TcpClient> next;
    std::chrono::milliseconds waited = TimeToBeServed(port.tcpPort, zoltest::kFaultOnlyMs, &next);
    ASSERT_GE(waited.count(), 0) << "COM1 still busy after a client that wrote " << sent / 6 << " lines left";
    printf("next client served %lld ms after a client that wrote %zu lines in 0.2 s left\n",
           static_cast<long long>(waited.count()), sent / 6);
    next->Send("log version\r\n");
    const std::string ok = WithChecksum("$command,log version,response: OK");
    next->Clear();
    EXPECT_NE(next->ReadUntil(ok, 2 * zoltest::kFaultOnlyMs).find(ok), std::string::npos) << next->Got();
    EXPECT_EQ(next->Got().find("FOOBA"), std::string::npos) << next->Got().substr(0, 2000);
    EXPECT_TRUE(zoltest::WaitSysLogCount("answer(s) to a client that has gone dropped", 1, kWaitMs,
                                         m_bus.SysLogPath()));
}

// 1 MB of lines that hold no command (NMEA sentences, chatter, binary runs,
// lines too short) with a correction frame among them and a command behind
// them: the port takes them at the pace they come, passes the frame on to
// ZOLMain, answers the command, and its system log counts the lines in a few
// lines instead of writing one (or several) per line.
TEST_F(ZolPortTest, MegabyteOfJunkLinesHoldsNeitherACommandNorACorrectionFrame)
{
    const std::string frame = FirstRtcm3Frame(std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_rtcm3.2.log");
    if (frame.empty()) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
    auto sink = StartSink("ZOLMain", 1000);
    // The port at its own log level: the harness asks every program for the
    // debug level, whose lines may come with every message.
    unsetenv("ZOL_SYSLOG_LEVEL");
    Port port = StartPort("COM2");
    m_bus.Use();
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(zoltest::WaitSysLog("COM2: client connected", 5, kWaitMs, m_bus.SysLogPath()));
    struct stat st {};
    ASSERT_EQ(stat(m_bus.SysLogPath().c_str(), &st), 0);
    const long long logBefore = st.st_size;

    std::mt19937 rng(83);
    std::string binary;
    for (int i = 0; i < 60; ++i) {
        char c = static_cast<char>(1 + rng() % 255);
        binary.push_back(c == '\n' || c == '\r' || c == '\xd3' ? 'x' : c);
    }
    const std::string kinds[] = {WithChecksum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
                                 "hello world\r\n", binary + "\r\n", "ab\r\n"};
    std::string junk;
    while (junk.size() < (1u << 20))
        for (const std::string& k : kinds) junk += k;
    const size_t half = junk.find('\n', junk.size() / 2) + 1;
    const std::string all = junk.substr(0, half) + frame + junk.substr(half) + "log version\r\n";

    const auto start = Clock::now();
    std::thread sender([&] {
        for (size_t sent = 0; sent < all.size();) {
            ssize_t n = send(client.Fd(), all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    });
    struct Join {
        std::thread& t;
        ~Join() { if (t.joinable()) t.join(); }
    } join{sender};
    // The answers (megabytes of them) are read as they come; only their end
    // is searched.
    const std::string ok = WithChecksum("$command,log version,response: OK");
    std::string tail;
    bool answered = false;
    // The port takes the megabyte in seconds of its own processor time; a
    // loaded machine stretches the wall time many times over, so the wall
    // bound is one only a port that hangs reaches, and the port's processor
    // time is what tells a port that handles every line at its pace from
    // one that spends minutes on them.
    const auto bound = start + std::chrono::seconds(400);
    while (!answered && Clock::now() < bound) {
        pollfd pf = {client.Fd(), POLLIN, 0};
        if (poll(&pf, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(client.Fd(), buf, sizeof(buf), 0);
        if (n <= 0) break;
        tail.append(buf, static_cast<size_t>(n));
        answered = tail.find(ok) != std::string::npos;
        if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
    }
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const long long cpuMs = zoltest::ProcessCpuMs(port.proc->Pid());
    ASSERT_TRUE(answered) << "the command behind 1 MB of junk lines was not answered within 400 s (the port used "
                          << cpuMs << " ms of processor time; last bytes: " << tail << ")";
    printf("1 MB of junk lines and the command behind them answered in %lld ms (%lld ms of the port's processor "
           "time)\n",
           ms, cpuMs);
    EXPECT_GE(cpuMs, 0) << "the port's processor time cannot be read";
    EXPECT_LT(cpuMs, 100000) << "the port spent " << cpuMs << " ms of processor time on 1 MB of junk lines";
    // The frame reached ZOLMain, ahead of the command's record.
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, kWaitMs)) << "nothing reached ZOLMain";
    EXPECT_EQ(line.rfind("kind=12 from=COM2 ", 0), 0u) << "the correction frame was lost or held: " << line.substr(0, 80);
    ASSERT_EQ(stat(m_bus.SysLogPath().c_str(), &st), 0);
    EXPECT_LT(st.st_size - logBefore, 200 * 1024) << "the system log grew by " << st.st_size - logBefore << " bytes";
    printf("system log grew by %lld bytes\n", static_cast<long long>(st.st_size - logBefore));
    EXPECT_GE(zoltest::SysLogCount("input line(s) ran nothing since the last report", m_bus.SysLogPath()), 1);
}

// A client that closes and connects again at once is served every time.
// Each asks for a log once, which the sink never writes: the port holds
// that connection for its ONCE wait, and the next client is served when it
// ends. The wait is set short (it is not what this judges), so the twenty
// reconnects each meet it without sitting through the default ten seconds.
TEST_F(ZolPortTest, ReconnectRightAfterCloseIsServed)
{
    auto sink = StartSink("ZOLMain", 1000);
    Port port = StartPort("COM1", {"--once-wait", "200"});
    for (int i = 0; i < 20; ++i) {
        const std::string line = "log version";
        const std::string ok = WithChecksum("$command," + line + ",response: OK");
        TcpClient c(port.tcpPort);
        ASSERT_TRUE(c.Ok());
        c.Send(line + "\r\n");
        ASSERT_EQ(c.ReadUntil(ok), ok) << "connection " << i;
    }
}

TEST_F(ZolPortTest, StdioPortAnswersOnStandardOutput)
{
    auto sink = StartSink("ZOLMain", 1);
    std::string input = m_bus.Root() + "/input.txt";
    {
        std::ofstream f(input, std::ios::binary);
        f << "log version\r\n";
    }
    zoltest::Process port({"/bin/sh", "-c", "exec \"" + zoltest::BinDir() + "/zolport\" COM3 --stdio < '" + input + "'"});
    std::string line;
    ASSERT_TRUE(port.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line + "\n", WithChecksum("$command,log version,response: OK").substr(0, line.size()) + "\n");
    EXPECT_EQ(line.rfind("$command,log version,response: OK*", 0), 0u) << line;
}

// The port must end with its threads stopped: a reader still inside the
// port read while the process tears the device down is a use after
// destruction, which the sanitizers report on standard error.
TEST_F(ZolPortTest, StopsCleanlyOnSignalsAndOnAnExitRequest)
{
    enum Way { Term, Interrupt, ExitRequest };
    struct Case {
        const char* what;
        Way way;
        bool client; // a client connected, so the reader waits on it too
    } cases[] = {
        {"SIGTERM, idle", Term, false},
        {"SIGTERM, client connected", Term, true},
        {"SIGINT, client connected", Interrupt, true},
        {"exit request (kind 41)", ExitRequest, true},
    };
    for (const Case& c : cases) {
        Port port = StartPort("COM1");
        std::unique_ptr<TcpClient> client;
        if (c.client) {
            client = std::make_unique<TcpClient>(port.tcpPort);
            ASSERT_TRUE(client->Ok()) << c.what;
            client->Send("log version\r\n");
            EXPECT_NE(client->ReadUntil("response").find("response"), std::string::npos) << c.what;
        }
        if (c.way == ExitRequest) {
            std::string out;
            ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", "STOPPER", "COM1", "--kind", "41", "--text",
                                              "ExitFromUser"},
                                             &out, kWaitMs))
                << out;
        } else {
            ASSERT_EQ(0, kill(port.proc->Pid(), c.way == Term ? SIGTERM : SIGINT)) << c.what;
        }
        std::string rest = port.proc->ReadAll(15000);
        EXPECT_EQ(0, port.proc->Wait(kWaitMs)) << c.what << "\n" << rest;
        EXPECT_EQ(rest.find("runtime error"), std::string::npos) << c.what << "\n" << rest;
        EXPECT_EQ(rest.find("Sanitizer"), std::string::npos) << c.what << "\n" << rest;
    }
}

// On a private bus and run-time root like every other test: a refused start
// must not leave anything in the shared default root.
TEST_F(ZolPortTest, BadArgumentsAreRefused)
{
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"zolport"}},
        {{"zolport", "COM1"}},
        {{"zolport", "COM1", "--tcp"}},
        {{"zolport", "COM1", "--tcp", "127.0.0.1"}},
        {{"zolport", "COM1", "--tcp", "127.0.0.1:99999"}},
        {{"zolport", "COM1", "--tcp", "127.0.0.1:1", "--stdio"}},
        {{"zolport", "COM1", "--serial"}},
    };
    // All at once: each is a program start, and none waits for another.
    std::vector<std::unique_ptr<zoltest::Process>> runs;
    for (const Case& c : cases) runs.push_back(std::make_unique<zoltest::Process>(c.args));
    // An address that is not one is a wrong argument too, named as such.
    zoltest::Process badAddress({"zolport", "COM1", "--tcp", "not-an-address:1"});
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = runs[i]->ReadAll(15000);
        EXPECT_EQ(2, runs[i]->Wait(kWaitMs)) << cases[i].args.size() << out;
    }
    const std::string out = badAddress.ReadAll(15000);
    EXPECT_EQ(2, badAddress.Wait(kWaitMs)) << out;
    EXPECT_EQ(0u, out.find("zolport: --tcp needs an IPv4 ADDRESS")) << out;
    EXPECT_NE(std::string::npos, out.find("not-an-address:1")) << out;
}

} // namespace
