#include "devices/testsupport/ReceiverHarness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <regex>

#include "devices/testsupport/AllocCount.h"
#include "common/bus/Comm.h"

namespace zoltest {

namespace {

long long NowMs() { return MonotonicMs(); }

// How long a program may take to come up (on the bus, or saying it is
// ready) on a loaded machine: a sanitizer build with many tests at once
// runs each program at a fraction of a core. Every wait ends as soon as the
// program is up; only one that never comes up waits this long.
constexpr int kComeUpMs = 60000;

int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The sanitizer runtime this program runs with (its path from our own
// mappings); empty when it runs without one.
std::string SanitizerRuntime()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
    }
    return "";
}

// Signals a started program and waits for its end.
// Signals a program and waits for its end: only then are its sockets
// closed, and a program started in its place is not refused its name as
// one held by a live process. The bound is one only a fault reaches (a
// sanitized program's end takes seconds on a loaded machine).
void SignalAndWait(const std::unique_ptr<Process>& proc, int sig)
{
    if (proc && proc->Pid() > 0) {
        kill(proc->Pid(), sig);
        proc->Wait(kFaultOnlyMs);
    }
}

// The local ports of the UDP sockets a process holds: its descriptors'
// socket inodes, found in the kernel's UDP socket list.
std::set<unsigned int> UdpPortsOf(pid_t pid)
{
    std::set<unsigned long long> held;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            char target[64];
            const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long long inode = 0;
            if (sscanf(target, "socket:[%llu]", &inode) == 1) held.insert(inode);
        }
        closedir(d);
    }
    std::set<unsigned int> ports;
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line); // "  sl  local_address rem_address st ... inode ..."
    while (std::getline(udp, line)) {
        unsigned int port = 0;
        unsigned long long inode = 0;
        if (sscanf(line.c_str(), " %*u: %*x:%4x %*s %*x %*s %*s %*s %*u %*d %llu", &port, &inode) == 2 &&
            held.count(inode) > 0)
            ports.insert(port);
    }
    return ports;
}

}  // namespace


struct Receiver::Port {
    std::unique_ptr<Process> proc;
    int tcpPort = 0;
    int fd = -1;
    std::string got;
    bool closed = false; // the port ended the connection

    ~Port()
    {
        if (fd >= 0) close(fd);
    }
    // Reads what is there within ms; false when the peer closed.
    bool ReadSome(int ms)
    {
        if (fd < 0 || closed) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char b[8192];
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            closed = true;
            return false;
        }
        got.append(b, static_cast<size_t>(n));
        return true;
    }
};

Receiver::Receiver() = default;

Receiver::~Receiver()
{
    Stop();
    if (m_notifyFd >= 0) close(m_notifyFd);
}

bool Receiver::OpenNotifySocket()
{
    if (m_notifyFd < 0) {
        static int s_iCount = 0;
        m_strNotifyName = "zt-ready-" + std::to_string(getpid()) + "-" + std::to_string(++s_iCount);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // The kernel stamps each datagram as it arrives, so the moment ZOLMain
        // became ready is known however late the harness reads it.
        const int on = 1;
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path + 1, m_strNotifyName.data(), m_strNotifyName.size());
        if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&sa),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + m_strNotifyName.size())) != 0) {
            close(fd);
            return false;
        }
        m_notifyFd = fd;
    }
    char b[64];
    while (recv(m_notifyFd, b, sizeof(b), MSG_DONTWAIT) > 0) {
    }
    return true;
}

long long Receiver::MainReadyMs(int timeoutMs)
{
    if (m_llMainReadyMs >= 0 || m_notifyFd < 0 || !m_main) return m_llMainReadyMs;
    const long long end = MonotonicMs() + timeoutMs;
    while (m_main->Wait(0) == -1) {
        pollfd p = {m_notifyFd, POLLIN, 0};
        const long long left = end - MonotonicMs();
        if (left <= 0) break;
        if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) <= 0) continue;
        char b[64];
        char control[CMSG_SPACE(sizeof(timespec))];
        iovec iov = {b, sizeof(b)};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(m_notifyFd, &m, MSG_DONTWAIT);
        if (n <= 0 || std::string(b, static_cast<size_t>(n)).find("READY=1") == std::string::npos) continue;
        long long ago = 0; // how long before now the word arrived
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec at{}, now{};
            memcpy(&at, CMSG_DATA(c), sizeof(at));
            clock_gettime(CLOCK_REALTIME, &now);
            ago = (static_cast<long long>(now.tv_sec) - at.tv_sec) * 1000 + (now.tv_nsec - at.tv_nsec) / 1000000;
        }
        m_llMainReadyMs = MonotonicMs() - (ago > 0 ? ago : 0);
        break;
    }
    return m_llMainReadyMs;
}

bool Receiver::StartPort(const std::string& name, bool load)
{
    m_bus.Use();
    auto p = std::make_unique<Port>();
    // The test's connection is the port's one client for the whole test, even
    // when it types nothing for long (a reader of corrections): with the
    // default idle time, any other connection to the port's number (another
    // test's client that lost a race for a free port number to this port)
    // would take the port over and cut the output the test reads.
    const auto fixed = m_tcpPortOf.find(name);
    const int tcp = fixed == m_tcpPortOf.end() ? 0 : fixed->second;
    std::vector<std::string> args{"zolport", name, "--tcp", "127.0.0.1:" + std::to_string(tcp), "--idle", "86400"};
    if (load) args.push_back("--load");
    p->proc = std::make_unique<Process>(args);
    // Its first line says where it listens; a note that it still waits for
    // the registry (a loaded machine answers late) may come before it.
    std::string line;
    bool said = false;
    for (const long long end = NowMs() + kComeUpMs; !said && p->proc->Started() && NowMs() < end;) {
        if (!p->proc->ReadLine(&line, static_cast<int>(end - NowMs()))) break;
        said = line.find("waiting for the bus registry") == std::string::npos;
    }
    if (!said) {
        m_error = "zolport " + name + " did not start" + (line.empty() ? "" : " (it said: " + line + ")");
        return false;
    }
    std::smatch m;
    const std::regex re("zolport " + name + " listening on 127\\.0\\.0\\.1:([0-9]+)");
    if (!std::regex_match(line, m, re)) {
        m_error = "zolport " + name + " said: " + line;
        return false;
    }
    p->tcpPort = std::stoi(m[1]);
    if (!WaitOnBus({name, "_rt" + name}, kComeUpMs)) {
        m_error = name + " is not on the bus";
        return false;
    }
    p->fd = Connect(p->tcpPort);
    if (p->fd < 0) {
        m_error = "cannot connect to " + name + " on port " + std::to_string(p->tcpPort);
        return false;
    }
    m_ports[name] = std::move(p);
    return true;
}

bool Receiver::Start(const ReceiverOptions& o)
{
    Stop();
    m_error.clear();
    m_tcpPortOf.clear();
    if (o.com1TcpPort != 0) m_tcpPortOf["COM1"] = o.com1TcpPort;
    if (o.com2TcpPort != 0) m_tcpPortOf["COM2"] = o.com2TcpPort;
    if (!m_bus.Start(o.busPort)) {
        m_error = o.busPort != 0 ? "zolregistry did not start on bus port " + std::to_string(o.busPort) + " (in use?)"
                                 : "zolregistry did not start";
        return false;
    }
    m_nvm = std::make_unique<Process>(std::vector<std::string>{"zolnvm"});
    if (!WaitOnBus({"NVM"}, kComeUpMs)) {
        m_error = "zolnvm is not on the bus";
        return false;
    }
    if (o.bStandIns && !StartStandIns()) return false;
    m_bCountAllocations = o.bCountAllocations;
    m_mainWrapper = o.mainWrapper;
    if (o.bMain) {
        LaunchMain(o.mainEnv);
        if (!WaitOnBus({"ZOLMain", "_rtZOLMain"}, kComeUpMs)) {
            m_error = "ZOLMain is not on the bus";
            return false;
        }
        m_llMainFoundMs = MonotonicMs();
    }
    if (o.bEventDev && !StartEventDev()) return false;
    if (!StartPort("COM1", false)) return false;
    if (o.bCom2 && !StartPort("COM2", false)) return false;
    m_llStartedMs = MonotonicMs();
    m_bProtectionEnded = false;
    if (!o.replayArgs.empty() && !StartReplay(o.replayArgs)) return false;
    if (o.bMatchedRtk && !StartMatchedRtk()) return false;
    if (!o.headingRtk.empty() && !StartHeadingRtk(o.headingRtk)) return false;
    return true;
}

void Receiver::Stop()
{
    m_replay.reset();
    m_rtk.reset();
    m_rtkh.reset();
    m_event.reset();
    m_ports.clear();
    m_standins.reset();
    m_main.reset();
    UnmapAllocCounts();
    m_nvm.reset();
    m_registryAgain.reset();
    m_bus.Stop();
}

void Receiver::UnmapAllocCounts()
{
    if (m_allocCounts != nullptr) munmap(const_cast<void*>(m_allocCounts), sizeof(ZolAllocCounts));
    m_allocCounts = nullptr;
}

void Receiver::LaunchMain(const std::vector<std::pair<std::string, std::string>>& mainEnv)
{
    // The PPS clock file stays inside the run-time root, away from /tmp.
    std::vector<std::pair<std::string, std::string>> env{{"ZOL_PPS_FILE", PpsFilePath()}};
    env.insert(env.end(), mainEnv.begin(), mainEnv.end());
    UnmapAllocCounts();
    if (m_bCountAllocations) {
        const std::string counts = AllocCountPath();
        unlink(counts.c_str());
        // A sanitized ZOLMain needs its sanitizer runtime loaded ahead of
        // the counter: the one this (equally built) program runs with.
        std::string preload = SanitizerRuntime();
        if (!preload.empty()) preload += ":";
        preload += BinDir() + "/../lib/libzolalloccount.so";
        env.push_back({"LD_PRELOAD", preload});
        env.push_back({ZOL_ALLOC_COUNT_ENV, counts});
    }
    m_llMainReadyMs = -1;
    if (OpenNotifySocket()) env.push_back({"NOTIFY_SOCKET", "@" + m_strNotifyName});
    m_bus.Use();
    for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    m_llMainStartedMs = MonotonicMs();
    std::vector<std::string> args;
    for (std::string a : m_mainWrapper) {
        for (size_t at = a.find("{root}"); at != std::string::npos; at = a.find("{root}", at + Root().size()))
            a.replace(at, 6, Root());
        args.push_back(a);
    }
    args.push_back(args.empty() ? "ZOLMain" : BinDir() + "/ZOLMain");
    m_main = std::make_unique<Process>(args);
    for (const auto& kv : env) unsetenv(kv.first.c_str());
}

bool Receiver::MainAllocations(AllocationCounts* out)
{
    if (!m_bCountAllocations) {
        m_error = "the receiver was not started with bCountAllocations";
        return false;
    }
    if (m_allocCounts == nullptr) {
        const int fd = open(AllocCountPath().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(ZolAllocCounts))) {
            void* m = mmap(nullptr, sizeof(ZolAllocCounts), PROT_READ, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) m_allocCounts = m;
        }
        if (fd >= 0) close(fd);
    }
    const auto* c = static_cast<const ZolAllocCounts*>(m_allocCounts);
    if (c == nullptr || __atomic_load_n(&c->ready, __ATOMIC_ACQUIRE) != 1) {
        m_error = "ZOLMain's allocation counter is not running (" + AllocCountPath() +
                  " not written; is libzolalloccount.so built beside ZOLMain?)";
        return false;
    }
    out->allocations = __atomic_load_n(&c->allocations, __ATOMIC_RELAXED);
    out->frees = __atomic_load_n(&c->frees, __ATOMIC_RELAXED);
    out->bytes = __atomic_load_n(&c->bytes, __ATOMIC_RELAXED);
    return true;
}

long long Receiver::EpochRecordMs() const
{
    std::ifstream in(Root() + "/timefile.bin", std::ios::binary);
    unsigned char b[32];
    if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return -1;
    uint16_t week = 0;
    uint32_t ms = 0;
    std::memcpy(&week, b + 18, 2);
    std::memcpy(&ms, b + 20, 4);
    return static_cast<long long>(week) * 604800000LL + ms;
}

bool Receiver::RegisteredBy(const std::vector<std::string>& names, Process& proc)
{
    CComm probe("PROBE", 0);
    probe.Register();
    std::vector<char> buf(65536);
    for (const long long end = MonotonicMs() + kComeUpMs;;) {
        const std::set<unsigned int> held = UdpPortsOf(proc.Pid());
        bool all = true;
        for (const std::string& name : names) {
            const StCommDevTable_t& table = probe.GetHandle()->stDevTable;
            const int at = Comm_SearchNameIdx(&table, name.c_str());
            all = all && at >= 0 && held.count(table.astDev[at].uiPort) > 0;
        }
        if (all) return true;
        // A program that ended (its name refused, say) never comes: said at
        // once, with what it said.
        const int status = proc.Wait(0);
        if (status != -1) {
            m_error = names[0] + " ended (status " + std::to_string(status) + ") before it came on the bus: " +
                      proc.ReadAll(1000);
            return false;
        }
        if (MonotonicMs() > end) {
            m_error = names[0] + " is not on the bus after " + std::to_string(kComeUpMs / 1000) + " s";
            return false;
        }
        unsigned long len = buf.size();
        ECommType_t type;
        probe.Receive(50, buf.data(), &len, &type, ECommType_Data);
    }
}

bool Receiver::RestartMain(const std::vector<std::pair<std::string, std::string>>& mainEnv)
{
    m_bus.Use();
    for (std::unique_ptr<Process>* p : {&m_main, &m_nvm}) {
        if (*p && (*p)->Pid() > 0) {
            kill((*p)->Pid(), SIGKILL);
            (*p)->Wait(5000);
        }
        p->reset();
    }
    // A killed program stays in the registry under its old address until it
    // registers again: the new one is on the bus once the registry has taken
    // its name once more. (A port asking a stale NVM address for its saved
    // configuration would never get it, and would stay silent.)
    m_nvm = std::make_unique<Process>(std::vector<std::string>{"zolnvm"});
    if (!RegisteredBy({"NVM"}, *m_nvm)) {
        m_error = "zolnvm is not on the bus after the restart: " + m_error;
        return false;
    }
    LaunchMain(mainEnv);
    if (!RegisteredBy({"ZOLMain", "_rtZOLMain"}, *m_main)) {
        m_error = "ZOLMain is not on the bus after the restart: " + m_error;
        return false;
    }
    m_llMainFoundMs = MonotonicMs();
    m_llStartedMs = MonotonicMs();
    m_bProtectionEnded = false;
    return true;
}

bool Receiver::RestartAll(const std::vector<std::string>& wipe)
{
    std::vector<std::string> names;
    for (const auto& kv : m_ports) names.push_back(kv.first);
    for (auto& kv : m_ports) {
        Process* proc = kv.second->proc.get();
        if (proc != nullptr && proc->Pid() > 0) {
            kill(proc->Pid(), SIGKILL);
            proc->Wait(5000);
        }
    }
    m_ports.clear();
    for (std::unique_ptr<Process>* p : {&m_main, &m_nvm}) {
        if (*p && (*p)->Pid() > 0) {
            kill((*p)->Pid(), SIGKILL);
            (*p)->Wait(5000);
        }
        p->reset();
    }
    for (const std::string& w : wipe)
        if (!w.empty() && w.find("..") == std::string::npos) RemoveTree(Root() + "/" + w);
    if (!RestartMain()) return false;
    for (const std::string& n : names)
        if (!StartPort(n, true)) return false;
    return true;
}

void Receiver::EndStartProtection()
{
    // The replay device holds its first epoch until ZOLMain's start-up
    // protection is over; a test that wants to be past it before it types
    // its requests waits here as long, and types nothing.
    if (m_bProtectionEnded) return;
    const long long llReady = MainReadyMs(kComeUpMs);
    const long long wait = (llReady > m_llStartedMs ? llReady : m_llStartedMs) + 3500 - MonotonicMs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    m_bProtectionEnded = true;
}

bool Receiver::LaunchReplay(const std::vector<std::string>& args)
{
    m_bus.Use();
    // The device counts ZOLMain's start-up protection from when ZOLMain was
    // found on the bus, so a replay started later begins at once. The
    // protection runs from the end of ZOLMain's initialisation, which on a
    // loaded machine comes well after its names are on the bus: the count
    // starts at its readiness when ZOLMain runs.
    const long long llReady = MainReadyMs(kComeUpMs);
    std::vector<std::string> a{"zolbaseband", "--main-found",
                               std::to_string(llReady > m_llMainFoundMs ? llReady : m_llMainFoundMs)};
    a.insert(a.end(), args.begin(), args.end());
    m_replay = std::make_unique<Process>(a);
    if (!m_replay->Started()) {
        m_error = "zolbaseband did not start";
        return false;
    }
    return true;
}

bool Receiver::StartReplay(const std::vector<std::string>& args)
{
    if (!LaunchReplay(args)) return false;
    std::string line;
    // The device says so once it has found ZOLMain, has waited out its
    // start-up protection and begins to send.
    while (m_replay->ReadLine(&line, kComeUpMs)) {
        if (line.find("zolbaseband replaying") == 0) {
            m_llReplayStartedMs = MonotonicMs();
            return true;
        }
    }
    m_error = "zolbaseband did not start replaying (last output: " + line + ")";
    return false;
}

bool Receiver::StartReplayAsBoard(const std::vector<std::string>& args)
{
    m_bus.Use();
    std::vector<std::string> a{"zolbaseband", "--no-hold"};
    a.insert(a.end(), args.begin(), args.end());
    m_replay = std::make_unique<Process>(a);
    std::string line;
    while (m_replay->ReadLine(&line, kComeUpMs)) {
        if (line.find("zolbaseband replaying") == 0) {
            m_llReplayStartedMs = MonotonicMs();
            return true;
        }
    }
    m_error = "zolbaseband --no-hold did not start replaying (last output: " + line + ")";
    return false;
}

void Receiver::WaitSinceMainStarted(int ms) const
{
    const long long wait = m_llMainStartedMs + ms - MonotonicMs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

void Receiver::KillReplay(int sig)
{
    // Until it is gone, however long a loaded machine takes: a replay
    // started again while the killed one still holds its socket is refused
    // its name by the registry (a live holder) and ends unregistered.
    SignalAndWait(m_replay, sig);
}


bool Receiver::StartRtkInstance(std::unique_ptr<Process>& proc, const std::string& name)
{
    SignalAndWait(proc, SIGKILL);
    m_bus.Use();
    proc = std::make_unique<Process>(std::vector<std::string>{"matchedrtk", name});
    if (!RegisteredBy({name}, *proc)) {
        m_error = "matchedrtk " + name + " is not on the bus: " + m_error;
        return false;
    }
    return true;
}

bool Receiver::StartMatchedRtk() { return StartRtkInstance(m_rtk, "MRTK0"); }
void Receiver::KillMatchedRtk(int sig) { SignalAndWait(m_rtk, sig); }
bool Receiver::StartHeadingRtk(const std::string& name) { return StartRtkInstance(m_rtkh, name); }
void Receiver::KillHeadingRtk(int sig) { SignalAndWait(m_rtkh, sig); }

bool Receiver::Write(const std::string& bytes, const std::string& port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second->fd < 0) return false;
    return send(it->second->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool Receiver::Type(const std::string& line, const std::string& port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end() || it->second->fd < 0) return false;
    const std::string s = line + "\r\n";
    return send(it->second->fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

std::string Receiver::ReadUntil(const std::string& want, int timeoutMs, const std::string& port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return "";
    Port& p = *it->second;
    const long long end = NowMs() + timeoutMs;
    // Only what came since the last search is searched (from as far back as
    // a marker cut by a read could start), so that a long wait does not
    // search the whole text again at every read.
    size_t from = 0;
    while (p.got.find(want, from) == std::string::npos && NowMs() < end) {
        from = p.got.size() >= want.size() ? p.got.size() - want.size() + 1 : 0;
        if (!p.ReadSome(20)) break;
    }
    return p.got;
}

size_t Receiver::Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string Receiver::ReadUntilCount(const std::string& want, size_t count, int timeoutMs, const std::string& port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return "";
    Port& p = *it->second;
    const long long end = NowMs() + timeoutMs;
    // Counted from where the last count stopped, so that a long wait does
    // not count the whole text again at every read.
    size_t seen = 0;
    size_t from = 0;
    for (;;) {
        for (size_t at = p.got.find(want, from); at != std::string::npos; at = p.got.find(want, from)) {
            ++seen;
            from = at + want.size();
        }
        if (seen >= count || NowMs() >= end || !p.ReadSome(20)) break;
    }
    return p.got;
}

const std::string& Receiver::Received(const std::string& port)
{
    static const std::string kNone;
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return kNone;
    it->second->ReadSome(0);
    return it->second->got;
}

void Receiver::Clear(const std::string& port)
{
    auto it = m_ports.find(port);
    if (it != m_ports.end()) it->second->got.clear();
}

bool Receiver::Closed(const std::string& port) const
{
    auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->closed;
}

int Receiver::TcpPort(const std::string& port) const
{
    auto it = m_ports.find(port);
    return it == m_ports.end() ? 0 : it->second->tcpPort;
}

bool Receiver::StartEventDev()
{
    if (m_event) KillEventDev(SIGKILL);
    m_bus.Use();
    m_event = std::make_unique<Process>(std::vector<std::string>{"ZolEventDev"});
    if (!RegisteredBy({"ZolEventDev"}, *m_event)) {
        m_error = "ZolEventDev is not on the bus: " + m_error;
        return false;
    }
    return true;
}

bool Receiver::StartStandIns()
{
    SignalAndWait(m_standins, SIGKILL);
    m_bus.Use();
    m_standins = std::make_unique<Process>(std::vector<std::string>{"zoldevices"});
    // It may say first that it still waits for the registry (a loaded
    // machine answers late), then that it is on the bus.
    std::string line;
    for (const long long end = NowMs() + kComeUpMs; m_standins->Started() && NowMs() < end;) {
        if (!m_standins->ReadLine(&line, static_cast<int>(end - NowMs()))) break;
        if (line.compare(0, 22, "zoldevices on the bus:") == 0) return true;
        if (line.find("waiting for the bus registry") == std::string::npos) break;
    }
    m_error = "zoldevices did not come on the bus (it said: " + line + ")";
    return false;
}

void Receiver::KillEventDev(int sig) { SignalAndWait(m_event, sig); }

}  // namespace zoltest

namespace zoltest {

bool Receiver::MainCaughtUp(const std::string& port)
{
    Clear(port);
    return Type("LOG " + port + " VERSIONA ONCE", port) &&
           ReadUntil("#VERSIONA,", kFaultOnlyMs, port).find("#VERSIONA,") != std::string::npos;
}

bool Receiver::AllServed(const std::string& port)
{
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return false;
    Port& p = *it->second;
    const size_t from = p.got.size();
    const std::string line = "LOG " + port + " VERSIONA ONCE";
    if (!Type(line, port)) return false;
    size_t at = std::string::npos;
    size_t eol = std::string::npos;
    for (const long long end = NowMs() + kFaultOnlyMs; eol == std::string::npos && NowMs() < end;) {
        at = p.got.find("#VERSIONA,", from);
        eol = at == std::string::npos ? at : p.got.find("\r\n", at);
        if (eol == std::string::npos && !p.ReadSome(20)) break;
    }
    if (eol == std::string::npos) return false;
    p.got.erase(at, eol + 2 - at);
    // The answer may come ahead of log output the port still held.
    const size_t answer = p.got.find("$command," + line + ",", from);
    const size_t answerEnd = answer == std::string::npos ? answer : p.got.find("\r\n", answer);
    if (answerEnd != std::string::npos) p.got.erase(answer, answerEnd + 2 - answer);
    return true;
}

bool Receiver::RequestAndReplay(const std::vector<std::string>& requests, const std::vector<std::string>& replayArgs,
                                const std::string& countName, size_t want, std::string* out,
                                const std::string& answer)
{
    for (const std::string& r : requests) {
        const std::string ok = "$command," + r + ",response" + answer;
        if (!Type(r) || ReadUntil(ok, kFaultOnlyMs).find(ok) == std::string::npos) {
            m_error = "no \"" + ok + "\" for " + r + ": " + Received();
            return false;
        }
    }
    Clear();
    if (!StartReplay(replayArgs)) return false;
    const std::string replayOut = m_replay->ReadAll(240000);
    if (m_replay->Wait(5000) != 0) {
        m_error = "the replay did not end cleanly: " + replayOut;
        return false;
    }
    // Whatever is still on its way to the port (the bound only ends a
    // failure).
    ReadUntilCount(countName, want, 120000);
    if (out != nullptr) *out = Received();
    return true;
}

}  // namespace zoltest

namespace zoltest {

bool Receiver::StartMain(const std::vector<std::pair<std::string, std::string>>& mainEnv)
{
    SignalAndWait(m_main, SIGKILL);
    m_bus.Use();
    LaunchMain(mainEnv);
    if (!RegisteredBy({"ZOLMain", "_rtZOLMain"}, *m_main)) {
        m_error = "ZOLMain is not on the bus: " + m_error;
        return false;
    }
    m_llMainFoundMs = MonotonicMs();
    m_llStartedMs = MonotonicMs();
    m_bProtectionEnded = false;
    return true;
}

void Receiver::KillMain(int sig) { SignalAndWait(m_main, sig); }

bool Receiver::StartNvm()
{
    SignalAndWait(m_nvm, SIGKILL);
    m_bus.Use();
    m_nvm = std::make_unique<Process>(std::vector<std::string>{"zolnvm"});
    if (!RegisteredBy({"NVM"}, *m_nvm)) {
        m_error = "zolnvm is not on the bus: " + m_error;
        return false;
    }
    return true;
}

void Receiver::KillNvm(int sig) { SignalAndWait(m_nvm, sig); }

void Receiver::KillStandIns(int sig) { SignalAndWait(m_standins, sig); }

void Receiver::KillPort(const std::string& name, int sig)
{
    auto it = m_ports.find(name);
    if (it == m_ports.end()) return;
    SignalAndWait(it->second->proc, sig);
    m_ports.erase(it);
}

bool Receiver::RestartPort(const std::string& name, bool load)
{
    KillPort(name, SIGKILL);
    if (!StartPort(name, load)) return false;
    if (!RegisteredBy({name, "_rt" + name}, *m_ports[name]->proc)) {
        m_error = name + " is not registered anew: " + m_error;
        return false;
    }
    return true;
}

bool Receiver::RestartRegistry()
{
    const pid_t old = m_registryAgain ? m_registryAgain->Pid() : m_bus.RegistryPid();
    if (old > 0) {
        kill(old, SIGKILL);
        if (m_registryAgain) m_registryAgain->Wait(5000);
    }
    m_bus.Use();
    const std::string listening = "zolregistry listening on port " + std::to_string(m_bus.Port());
    const long long end = MonotonicMs() + 20000;
    std::string line;
    for (;;) {
        m_registryAgain = std::make_unique<Process>(
            std::vector<std::string>{"zolregistry", "--port", std::to_string(m_bus.Port())});
        if (m_registryAgain->ReadLine(&line, 10000) && line == listening) return true;
        m_registryAgain->Wait(5000);
        if (MonotonicMs() > end) break;
    }
    m_error = "the registry did not start again: " + line;
    return false;
}

}  // namespace zoltest
