// zolregistry ended as a crash ends it (kill -9) and started again: the
// devices still on the bus keep working with each other and with every
// device that starts later.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "devices/zolregistry/TableFile.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/framer/RecModule.h"
#include "common/util/zol_util.h"
#include "osal/osal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<zoltest::Process> StartSink(const std::string& name)
{
    auto p = std::make_unique<zoltest::Process>(
        std::vector<std::string>{"zolbus", "recv", name, "--count", "100", "--timeout", "60000"});
    EXPECT_TRUE(zoltest::WaitOnBus({name}, zoltest::kFaultOnlyMs)) << name << " never registered";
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
    EXPECT_TRUE(p.proc->ReadLine(&line, zoltest::kFaultOnlyMs)) << name << " did not start";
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
    ASSERT_TRUE(zoltest::WaitOnBus({"COM2", "_rtCOM2"}, zoltest::kFaultOnlyMs));

    auto registry = CrashAndRestartRegistry(bus);
    std::string line;

    // A device that starts now reaches one that was there before.
    std::string out;
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "LATE", "EARLY", "--kind", "11", "--hex", "4142"}, &out, 15000))
        << out;
    ASSERT_TRUE(early->ReadLine(&line, zoltest::kFaultOnlyMs)) << "EARLY heard nothing from LATE: " << out;
    EXPECT_EQ(line.rfind("kind=11 from=LATE ", 0), 0u) << line;

    // ZOLMain started again after the registry: the port that was there
    // before passes its corrections to the new ZOLMain.
    main.reset();
    main = StartSink("ZOLMain");
    // (The table still names the ZOLMain that ended until the new one has
    // registered: the port says when it has learnt of the new one.)
    ASSERT_TRUE(zoltest::WaitSysLogCount("COM2: ZOLMain started again", 1, zoltest::kFaultOnlyMs, bus.SysLogPath()))
        << "the port never learnt of the new ZOLMain";
    {
        TcpClient base(com2.tcpPort);
        ASSERT_TRUE(base.Ok());
        ASSERT_TRUE(base.Send(frame));
        ASSERT_TRUE(main->ReadLine(&line, zoltest::kFaultOnlyMs)) << "the correction frame never reached the new ZOLMain";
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
    EXPECT_NE(typist.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << typist.ReadUntil(ok, 0);
    ASSERT_TRUE(main->ReadLine(&line, zoltest::kFaultOnlyMs)) << "the restarted port's command never reached ZOLMain";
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

// A UDP socket on 127.0.0.1:port (0: any free port). A shared one may be
// bound beside another shared one on the same port: the test hands a port
// from one socket to the next without a moment in which another process of
// the host could take it.
int BindLoopback(unsigned short port, bool shared)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

unsigned short PortOf(int fd)
{
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    memset(&sa, 0, sizeof(sa));
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

unsigned long long InodeOf(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Close()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The kernel's socket list names a bound socket by the inode its descriptor
// has.
TEST(RegistryLiveness, BoundSocketInodeIsTheSocketsOwn)
{
    Fd a(BindLoopback(0, false));
    ASSERT_GE(a.fd, 0);
    const unsigned short port = PortOf(a.fd);
    const unsigned long long inode = InodeOf(a.fd);
    ASSERT_NE(0u, inode);
    EXPECT_EQ(inode, zolregistry::BoundSocketInode(port));
    a.Close();
    EXPECT_NE(inode, zolregistry::BoundSocketInode(port));
}

// A holder is alive while the very socket it registered from is bound; an
// unrelated socket given its port number afterwards does not keep it alive.
// With no inode known, any socket on the port still counts.
TEST(RegistryLiveness, HolderIsAliveOnlyWhileItsOwnSocketIsBound)
{
    struct Case {
        const char* what;
        bool holderCloses;    // the holder ends, an unrelated socket has its port
        bool inodeKnown;
        bool alive;
    };
    const Case cases[] = {
        {"holder still there", false, true, true},
        {"holder gone, port taken by another socket", true, true, false},
        {"no inode known, port taken by another socket", true, false, true},
        {"no inode known, holder still there", false, false, true},
    };
    for (const Case& c : cases) {
        Fd holder(BindLoopback(0, true));
        ASSERT_GE(holder.fd, 0) << c.what;
        const unsigned short port = PortOf(holder.fd);
        const unsigned long long inode = InodeOf(holder.fd);
        Fd other(-1);
        if (c.holderCloses) {
            other.fd = BindLoopback(port, true);
            ASSERT_GE(other.fd, 0) << c.what;
            holder.Close();
            EXPECT_TRUE(zolregistry::PortBound(port)) << c.what;
        }
        EXPECT_EQ(c.alive, zolregistry::HolderAlive(port, c.inodeKnown ? inode : 0)) << c.what;
    }
}

// A kept table is taken back with the holders whose own socket is still
// bound; one whose port has gone to another socket is dropped; a name with
// no socket kept for it (or a damaged socket file) falls back to "its port
// is bound".
TEST(RegistryLiveness, TableTakenBackKeepsOnlyHoldersWhoseOwnSocketLives)
{
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/registry/table-1.bin";
    Fd live(BindLoopback(0, true)), died(BindLoopback(0, true)), unnoted(BindLoopback(0, false));
    ASSERT_TRUE(live.fd >= 0 && died.fd >= 0 && unnoted.fd >= 0);
    static StCommDevTable_t table;
    memset(&table, 0, sizeof(table));
    zolregistry::HolderSockets holders;
    struct Name {
        const char* name;
        int fd;
        bool noted;
    };
    const Name names[] = {{"LIVE", live.fd, true}, {"_rtLIVE", live.fd, true}, {"DIED", died.fd, true},
                          {"UNNOTED", unnoted.fd, false}};
    for (const Name& n : names) {
        ASSERT_GE(zolregistry::Enter(&table, n.name, PortOf(n.fd)), 0);
        if (n.noted) holders.Note(n.name, PortOf(n.fd), InodeOf(n.fd));
    }
    ASSERT_TRUE(zolregistry::SaveTable(path, &table, holders));
    const unsigned short livePort = PortOf(live.fd), diedPort = PortOf(died.fd);
    const unsigned long long liveInode = InodeOf(live.fd);
    Fd taker(BindLoopback(diedPort, true));
    ASSERT_GE(taker.fd, 0);
    died.Close();

    static StCommDevTable_t back;
    zolregistry::HolderSockets backHolders;
    EXPECT_EQ(3, zolregistry::LoadLiveTable(path, &back, &backHolders));
    EXPECT_GE(Comm_SearchNameIdx(&back, "LIVE"), 0);
    EXPECT_GE(Comm_SearchNameIdx(&back, "_rtLIVE"), 0);
    EXPECT_GE(Comm_SearchNameIdx(&back, "UNNOTED"), 0);
    EXPECT_LT(Comm_SearchNameIdx(&back, "DIED"), 0);
    // The taken-back holder is still told by its socket, not its port.
    EXPECT_EQ(liveInode, backHolders.Inode("LIVE", livePort));
    EXPECT_EQ(0u, backHolders.Inode("LIVE", diedPort));

    // A socket file that is no list of records is not used: every name is
    // judged by its port.
    ASSERT_EQ(0, vl_SaveFile(zolregistry::SocketFilePath(path).c_str(), "short", 5));
    EXPECT_EQ(4, zolregistry::LoadLiveTable(path, &back, &backHolders));
    EXPECT_EQ(0u, backHolders.Inode("LIVE", livePort));
    zoltest::RemoveTree(root);
}

// A registration by hand on a socket of the test's own.
std::string Registration(const char* name)
{
    StCommHeader_t inner;
    memset(&inner, 0, sizeof(inner));
    inner.uiMagic = ZOL_COMM_MAGIC;
    inner.usLength = sizeof(StCommDevEntry_t);
    inner.usType = ECommCtrl_Register;
    StCommDevEntry_t e;
    memset(&e, 0, sizeof(e));
    memcpy(e.szName, name, strlen(name));
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = ZOL_COMM_MAGIC;
    h.usLength = static_cast<uint16_t>(sizeof(inner) + sizeof(e));
    h.usType = ECommType_Control;
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + std::string(reinterpret_cast<char*>(&inner), sizeof(inner)) +
           std::string(reinterpret_cast<char*>(&e), sizeof(e));
}

// Registers name from fd; the control code of the registry's answer (0 when
// none came) and the port it gives the name.
int RegisterAndAnswer(int fd, int busPort, const char* name, unsigned int* port)
{
    *port = 0;
    const std::string msg = Registration(name);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(busPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
        static_cast<ssize_t>(msg.size()))
        return 0;
    static char buf[70000];
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return 0;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 48) return 0;
    StCommHeader_t inner;
    memcpy(&inner, buf + 24, sizeof(inner));
    if (inner.usType == ECommCtrl_DevTable && n == 48 + static_cast<ssize_t>(ZOL_COMM_DEV_TABLE_SIZE)) {
        static StCommDevTable_t t;
        memcpy(&t, buf + 48, sizeof(t));
        const int slot = Comm_SearchNameIdx(&t, name);
        if (slot >= 0) *port = t.astDev[slot].uiPort;
    } else if (inner.usType == ECommCtrl_Refused && n == 48 + static_cast<ssize_t>(sizeof(StCommDevEntry_t))) {
        StCommDevEntry_t e;
        memcpy(&e, buf + 48, sizeof(e));
        *port = e.uiPort;
    }
    return inner.usType;
}

// A device killed and started again registers from a new port. Meanwhile
// another socket of the host (another receiver's device) may have been given
// its old port number: that keeps nobody's name, whether the registry ran
// all along or was started again in between. A holder that is still there
// keeps its name across a registry restart.
TEST(RegistryLiveness, DeviceStartedAgainGetsItsNameWhenItsOldPortWentToAnotherSocket)
{
    struct Case {
        const char* what;
        bool restartRegistry;
        bool holderDies;
        int code;
    };
    const Case cases[] = {
        {"registry running all along", false, true, ECommCtrl_DevTable},
        {"registry started again meanwhile", true, true, ECommCtrl_DevTable},
        {"holder still there, registry started again", true, false, ECommCtrl_Refused},
    };
    for (const Case& c : cases) {
        zoltest::TestBus bus;
        ASSERT_TRUE(bus.Start()) << c.what;
        Fd holder(BindLoopback(0, true));
        ASSERT_GE(holder.fd, 0);
        const unsigned short oldPort = PortOf(holder.fd);
        unsigned int port = 0;
        ASSERT_EQ(ECommCtrl_DevTable, RegisterAndAnswer(holder.fd, bus.Port(), "HELD", &port)) << c.what;
        ASSERT_EQ(oldPort, port) << c.what;
        Fd other(-1);
        if (c.holderDies) {
            other.fd = BindLoopback(oldPort, true);
            ASSERT_GE(other.fd, 0) << c.what;
            holder.Close();
        }
        std::unique_ptr<zoltest::Process> registry;
        if (c.restartRegistry) {
            registry = CrashAndRestartRegistry(bus);
            EXPECT_EQ(1, zoltest::SysLogCount(std::string("zolregistry: started again, ") + (c.holderDies ? "0" : "1") +
                                                  " device name(s)",
                                              bus.SysLogPath()))
                << c.what;
        }
        Fd again(BindLoopback(0, false));
        ASSERT_GE(again.fd, 0);
        EXPECT_EQ(c.code, RegisterAndAnswer(again.fd, bus.Port(), "HELD", &port)) << c.what;
        EXPECT_EQ(c.holderDies ? PortOf(again.fd) : oldPort, port) << c.what;
    }
}

} // namespace
