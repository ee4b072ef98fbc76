// zolregistry ended as a crash ends it (kill -9) and started again: the
// devices still on the bus keep working with each other and with every
// device that starts later.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/framer/RecModule.h"
#include "common/util/zol_util.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<zoltest::Process> StartSink(const std::string& name)
{
    auto p = std::make_unique<zoltest::Process>(
        std::vector<std::string>{"zolbus", "recv", name, "--count", "100", "--timeout", "60000"});
    EXPECT_TRUE(zoltest::WaitOnBus({name}, 10000)) << name << " never registered";
    return p;
}

struct Port {
    std::unique_ptr<zoltest::Process> proc;
    int tcpPort = 0;
};

Port StartPort(const std::string& name)
{
    Port p;
    p.proc = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolport", name, "--tcp", "127.0.0.1:0"});
    std::string line;
    EXPECT_TRUE(p.proc->ReadLine(&line, 15000)) << name << " did not start";
    std::smatch m;
    if (std::regex_match(line, m, std::regex("zolport " + name + " listening on 127\\.0\\.0\\.1:([0-9]+)")))
        p.tcpPort = std::stoi(m[1]);
    EXPECT_NE(p.tcpPort, 0) << line;
    return p;
}

// Writes to a TCP port and reads what comes back.
class TcpClient {
public:
    explicit TcpClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~TcpClient() { close(m_fd); }
    bool Ok() const { return m_ok; }
    bool Send(const std::string& s) { return send(m_fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
    std::string ReadUntil(const std::string& want, int timeoutMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_got.find(want) == std::string::npos && Clock::now() < end) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            m_got.append(buf, static_cast<size_t>(n));
        }
        return m_got;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    std::string m_got;
};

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

std::string WithChecksum(const std::string& sentence)
{
    char sz[8];
    snprintf(sz, sizeof(sz), "*%02X\r\n", CalculateNMEACheckSum(static_cast<int>(sentence.size()) - 1, sentence.data() + 1));
    return sentence + sz;
}

// The registry killed and started again on the same bus port. Until the
// killed one is gone the port is taken: the new one says so and ends, and is
// started again.
std::unique_ptr<zoltest::Process> CrashAndRestartRegistry(const zoltest::TestBus& bus)
{
    EXPECT_EQ(0, kill(bus.RegistryPid(), SIGKILL));
    const std::string listening = "zolregistry listening on port " + std::to_string(bus.Port());
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto r = std::make_unique<zoltest::Process>(
            std::vector<std::string>{"zolregistry", "--port", std::to_string(bus.Port())});
        std::string line;
        if (r->ReadLine(&line, 10000) && line == listening) return r;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the registry did not start again: " << line;
            return r;
        }
        r->Wait(5000); // it ends once it has said that the port is taken
    }
}

TEST(RegistryRestart, DevicesStartedAfterTheRegistryRestartReachTheDevicesBeforeIt)
{
    const std::string frame = FirstRtcm3Frame(std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_rtcm3.2.log");
    if (frame.empty()) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    auto main = StartSink("ZOLMain");
    auto early = StartSink("EARLY");
    Port com2 = StartPort("COM2");
    ASSERT_TRUE(zoltest::WaitOnBus({"COM2", "_rtCOM2"}, 10000));

    auto registry = CrashAndRestartRegistry(bus);
    std::string line;

    // A device that starts now reaches one that was there before.
    std::string out;
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "LATE", "EARLY", "--kind", "11", "--hex", "4142"}, &out, 15000))
        << out;
    ASSERT_TRUE(early->ReadLine(&line, 5000)) << "EARLY heard nothing from LATE: " << out;
    EXPECT_EQ(line.rfind("kind=11 from=LATE ", 0), 0u) << line;

    // ZOLMain started again after the registry: the port that was there
    // before passes its corrections to the new ZOLMain.
    main.reset();
    main = StartSink("ZOLMain");
    // (The table still names the ZOLMain that ended until the new one has
    // registered: the port says when it has learnt of the new one.)
    ASSERT_TRUE(zoltest::WaitSysLogCount("COM2: ZOLMain started again", 1, 10000, bus.SysLogPath()))
        << "the port never learnt of the new ZOLMain";
    {
        TcpClient base(com2.tcpPort);
        ASSERT_TRUE(base.Ok());
        ASSERT_TRUE(base.Send(frame));
        ASSERT_TRUE(main->ReadLine(&line, 10000)) << "the correction frame never reached the new ZOLMain";
        EXPECT_EQ(line.rfind("kind=12 from=COM2 ", 0), 0u) << line;
    }

    // A port started again after the registry answers, and its command
    // reaches ZOLMain.
    com2.proc.reset();
    Port again = StartPort("COM2");
    TcpClient typist(again.tcpPort);
    ASSERT_TRUE(typist.Ok());
    ASSERT_TRUE(typist.Send("LOG VERSIONA ONCE\r\n"));
    const std::string ok = WithChecksum("$command,LOG VERSIONA ONCE,response: OK");
    EXPECT_NE(typist.ReadUntil(ok, 10000).find(ok), std::string::npos) << typist.ReadUntil(ok, 0);
    ASSERT_TRUE(main->ReadLine(&line, 10000)) << "the restarted port's command never reached ZOLMain";
    EXPECT_EQ(line.rfind("kind=0 from=COM2 ", 0), 0u) << line;
    EXPECT_EQ(1, zoltest::SysLogCount("zolregistry: started again, ", bus.SysLogPath()));
}

// A kept table whose devices have all gone is not trusted: a registry that
// starts after the whole receiver ended knows nobody.
TEST(RegistryRestart, TableOfDevicesThatHaveGoneIsNotTakenBack)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    {
        auto gone = StartSink("GONE");
    }
    auto registry = CrashAndRestartRegistry(bus);
    EXPECT_EQ(1, zoltest::SysLogCount("zolregistry: started again, ", bus.SysLogPath()));
    std::string out;
    EXPECT_NE(0, zoltest::RunProgram({"zolbus", "send", "LATE", "GONE", "--kind", "11", "--hex", "41"}, &out, 15000))
        << out;
}

} // namespace
