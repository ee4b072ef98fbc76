/*
 * Supports tests that run real programs: it starts and stops child processes, sets up a private
 * message bus, and reads back logs, solution files and framed streams. TestBus makes a temporary
 * root, exports its paths and port through the environment, and runs the registry as a Process;
 * programs started later inherit that environment. Process joins a child's stdout and stderr in
 * one pipe, which ReadLine buffers and splits, while Wait reaps the child and records its resource
 * use. The waiting helpers poll against deadlines on the monotonic clock. The parsers work on text
 * or bytes already captured and skip what does not fit their format.
 */
#include "devices/testsupport/ZolTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <fstream>
#include <random>
#include <sstream>

#include "common/bus/Comm.h"
#include "common/util/zol_util.h"

namespace zoltest {

namespace {

long long NowMs() { return MonotonicMs(); }

// Tests a port by binding it on loopback and closing it again. The port can be taken between this
// check and its use, so TestBus::Start still has to cope with a registry that fails.
bool UdpPortFree(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

// Turns backslash-r and backslash-n into control characters; another escaped character stands for
// itself, so a doubled backslash becomes one. A single backslash at the very end is kept.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// With neither a path nor the variable the result is empty, and the log readers then find no
// lines.
std::string LogPath(const std::string& path)
{
    if (!path.empty()) return path;
    const char* pc = getenv("ZOL_SYSLOG_FILE");
    return pc != nullptr ? pc : "";
}

} // namespace

// Appends one line: name, pid, user and system seconds, minor and major faults, peak resident
// size, voluntary and involuntary context switches. Append mode lets several processes add to the
// same file. Without the variable nothing is written.
void RecordUsage(const std::string& name, pid_t pid, const struct rusage& ru)
{
    const char* path = getenv("ZOL_TEST_RUSAGE_FILE");
    if (path == nullptr || *path == '\0') return;
    FILE* f = fopen(path, "a");
    if (f == nullptr) return;
    fprintf(f, "%s %d %.3f %.3f %ld %ld %ld %ld %ld\n", name.c_str(), static_cast<int>(pid),
            ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6,
            ru.ru_minflt, ru.ru_majflt, ru.ru_maxrss, ru.ru_nvcsw, ru.ru_nivcsw);
    fclose(f);
}

namespace {
// The static object's destructor runs at normal exit, so a test ended by a signal or _exit leaves
// no such lines. The children's figures cover children that have been waited for.
struct SelfUsage {
    ~SelfUsage()
    {
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        RecordUsage("test", getpid(), ru);
        getrusage(RUSAGE_CHILDREN, &ru);
        RecordUsage("children", getpid(), ru);
    }
} s_selfUsage;
} // namespace

// Monotonic time keeps the deadlines right when the wall clock is set during a test.
long long MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Returns -1 when the process has no readable stat entry. Ticks become milliseconds: at 100 ticks
// per second, 150 user and 50 system ticks give 200 * 1000 / 100 = 2000 ms.
long long ProcessCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return -1;
    // The fields after the program's name (which may hold spaces), from the
    // state (field 3) on: user time is field 14, system time field 15.
    const size_t close = text.rfind(')');
    // The last parenthesis is the one that counts, as the program's name may contain some itself.
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<long long>((utime + stime) * 1000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

std::string OwnDir()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    // readlink adds no terminating null, so the length it returned bounds the string.
    std::string dir(path, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    return slash == 0 ? "/" : slash == std::string::npos ? "." : dir.substr(0, slash);
}

// Both folders are resolved first, so symbolic links do not make equal places differ. If either
// cannot be resolved, the answer is false.
bool RunFromBuildTree()
{
    char own[4096], built[4096];
    return realpath(OwnDir().c_str(), own) != nullptr && realpath(ZOL_BIN_DIR_DEFAULT, built) != nullptr &&
           std::strcmp(own, built) == 0;
}

std::string BinDir()
{
    const char* pc = getenv("ZOL_BIN_DIR");
    if (pc != nullptr && *pc != '\0') return pc;
    // The programs beside this one: the build's bin folder, or an install's.
    return OwnDir();
}

// Empty fields in the middle are kept, but a trailing separator adds none: "a,,b" gives three
// fields, "a," gives one and an empty text gives none.
std::vector<std::string> SplitFields(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string f;
    while (std::getline(ss, f, sep)) out.push_back(f);
    return out;
}

std::string FindOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    // An empty PATH element means the current folder.
    for (const std::string& d : SplitFields(path != nullptr ? path : "/usr/bin:/bin", ':')) {
        const std::string full = (d.empty() ? "." : d) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// Accepts rows timed either by calendar date or by GPS week and seconds, and brings both to week
// and sow. The numbers after the time go to v in file order; a row without any is still returned,
// so callers must check the size.
std::vector<SolutionRow> ReadSolutionRows(const std::string& path)
{
    std::vector<SolutionRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%') continue;
        SolutionRow r;
        // %n stores how many characters the time took and is not counted in sscanf's result; the
        // values are read from there.
        int used = 0;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0.0;
        if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%lf%n", &y, &mo, &d, &h, &mi, &s, &used) == 6) {
            // Days from 1980-01-06 (the GPS epoch) by the civil calendar.
            const auto days = [](int yy, int mm, int dd) {
                // Years are counted from March, which puts the leap day at the end of the year;
                // January and February belong to the year before.
                yy -= mm <= 2 ? 1 : 0;
                const long era = (yy >= 0 ? yy : yy - 399) / 400;
                const long yoe = yy - era * 400;
                const long doy = (153L * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
                return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
            };
            // 2025-02-15 is 16477 days after the epoch: week 2353, remainder 6. At 17:00 that
            // makes 6 * 86400 + 61200 = 579600 s.
            const long n = days(y, mo, d) - days(1980, 1, 6);
            r.week = static_cast<int>(n / 7);
            r.sow = static_cast<double>(n % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
        } else if (std::sscanf(line.c_str(), "%d %lf%n", &r.week, &r.sow, &used) != 2) {
            continue;
        }
        const char* p = line.c_str() + used;
        for (;;) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            // strtod leaves end at p when no number follows, which ends the row at the line's end
            // or at the first text.
            if (end == p) break;
            r.v.push_back(v);
            p = end;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// Splits a line into header and body at the semicolon, and body and CRC at the last asterisk.
// False means the shape is wrong and *log is untouched; a wrong CRC still returns true, with crcOk
// false. t_ms is week times 604800000 plus the seconds in ms, and is set when the header has at
// least seven fields.
bool ParseAsciiLog(const std::string& line, AsciiLog* log)
{
    const size_t semi = line.find(';'), star = line.rfind('*');
    if (semi == std::string::npos || star == std::string::npos || star < semi) return false;
    AsciiLog a;
    const std::vector<std::string> h = SplitFields(line.substr(1, semi - 1), ',');
    a.name = h.empty() ? "" : h[0];
    if (h.size() >= 7)
        a.t_ms = std::atoll(h[5].c_str()) * 604800000LL + std::llround(std::atof(h[6].c_str()) * 1000.0);
    a.body = SplitFields(line.substr(semi + 1, star - semi - 1), ',');
    char crc[16];
    // The CRC covers the text between the leading character and the asterisk. It is compared as
    // eight lower-case digits up to the line's end, so a carriage return left there makes it fail.
    std::snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
    a.crcOk = line.substr(star + 1) == crc;
    *log = std::move(a);
    return true;
}

// Collects the frames whose CRC holds, moving on one byte at a time where none starts. firstStray
// receives the offset of the first byte outside such a frame, or npos when the frames fill the
// stream.
std::vector<Rtcm3Frame> Rtcm3Frames(const std::string& stream, size_t* firstStray)
{
    std::vector<Rtcm3Frame> out;
    size_t stray = std::string::npos;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t n = stream.size();
    size_t i = 0;
    while (i < n) {
        // The length is 10 bits: D3 00 13 announces 19 bytes, so the frame takes 3 + 19 + 3 = 25.
        // With fewer than 3 bytes left it is 0, and the size test below rejects the position
        // before the CRC is read.
        const size_t len = i + 3 <= n ? (static_cast<size_t>(p[i + 1] & 3u) << 8) | p[i + 2] : 0;
        if (p[i] != 0xD3 || i + 6 + len > n ||
            crc24q_hash(0, reinterpret_cast<const char*>(p + i), static_cast<int>(3 + len)) !=
                ((static_cast<unsigned>(p[i + 3 + len]) << 16) | (static_cast<unsigned>(p[i + 4 + len]) << 8) |
                 p[i + 5 + len])) {
            if (stray == std::string::npos) stray = i;
            ++i;
            continue;
        }
        Rtcm3Frame f;
        f.offset = i;
        f.bytes.assign(p + i, p + i + 6 + len);
        // The message number is the first 12 bits of the payload: 3E D0 gives 0x3ED, or 1005.
        if (len >= 2) f.number = (p[i + 3] << 4) | (p[i + 4] >> 4);
        out.push_back(std::move(f));
        i += 6 + len;
    }
    if (firstStray) *firstStray = stray;
    return out;
}

// Finds frames of a 28-byte header, a body of the length given at offset 8, and a 4-byte CRC. A
// false start, a cut-off frame or a CRC mismatch moves the search on by one byte, so a good frame
// behind it is still found.
std::vector<BinaryLogFrame> BinaryLogFrames(const std::string& stream)
{
    std::vector<BinaryLogFrame> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t n = stream.size();
    for (size_t i = 0; i + 32 <= n; ++i) {
        if (p[i] != 0xAA || p[i + 1] != 0x44 || p[i + 2] != 0x12 || p[i + 3] != 0x1C) continue;
        BinaryLogFrame f;
        uint16_t len = 0;
        // memcpy reads the fields at offsets that need not be aligned, in the machine's own byte
        // order.
        memcpy(&len, p + i + 8, 2);
        const size_t total = 28u + len + 4u;
        if (i + total > n) continue;
        uint32_t crc = 0;
        memcpy(&crc, p + i + 28 + len, 4);
        if (crc != CalculateCRC32(reinterpret_cast<const char*>(p + i), static_cast<int>(28 + len))) continue;
        memcpy(&f.id, p + i + 4, 2);
        memcpy(&f.week, p + i + 14, 2);
        memcpy(&f.ms, p + i + 16, 4);
        f.bytes.assign(p + i, p + i + total);
        out.push_back(std::move(f));
        // The loop's own increment adds the last byte.
        i += total - 1;
    }
    return out;
}

// Searches before looking at the clock, so even a zero time-out gets one try. What the probe
// receives between searches is discarded: do not pass one whose messages are still needed.
bool WaitOnBus(CComm& probe, const std::vector<std::string>& names, int timeoutMs)
{
    // The static buffer is shared by all calls, so two threads must not wait here at once.
    static char buf[65536];
    const long long end = MonotonicMs() + timeoutMs;
    for (;;) {
        bool all = true;
        for (const std::string& n : names) all = all && probe.Search(n.c_str()) == 0;
        if (all) return true;
        if (MonotonicMs() > end) return false;
        unsigned long len = sizeof(buf);
        ECommType_t type;
        probe.Receive(50, buf, &len, &type, ECommType_Data);
    }
}

bool WaitOnBus(const std::vector<std::string>& names, int timeoutMs)
{
    CComm probe("PROBE", 0);
    probe.Register();
    return WaitOnBus(probe, names, timeoutMs);
}

std::string DataDir()
{
    const char* env = getenv("ZOL_DATA_DIR");
    if (env != nullptr && *env) return env;
    // An installed program reads what was installed with it, never the
    // source tree it was built from.
    return RunFromBuildTree() ? ZOL_DATA_DIR_DEFAULT : InstalledDataDir();
}

std::string InstalledDataDir() { return OwnDir() + "/" ZOL_INSTALLED_DATA_DIR; }

// The result ends in a slash, so a file name can be appended directly.
std::string RinexRecordingDir(const std::string& name) { return DataDir() + "/anchors/rinex/" + name + "/"; }

// Starts the program with its output on a pipe. If the pipe or the vfork fails, the constructor
// returns before taking a pid. A failed exec shows up later, as exit status 127 from Wait.
Process::Process(const std::vector<std::string>& args)
{
    if (args.empty()) return;
    // A bare name is looked up in BinDir, not on PATH; a name with a slash is used as it is.
    std::string prog = args[0].find('/') != std::string::npos ? args[0] : BinDir() + "/" + args[0];
    // Everything the child needs is made here, before vfork: the child runs
    // in this process's memory until its exec and only makes system calls.
    // (A fork of a sanitized test program copies the page tables of its
    // shadow memory and heap; the child then faults them in anew, only to
    // throw them away at its exec: tens of ms of processor time per start.)
    std::vector<char*> argv;
    // argv borrows the characters of prog and args, which both outlive the child's exec because
    // vfork holds the parent until then.
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps the pipe out of other programs; a write end held elsewhere would delay
    // the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = vfork();
    if (pid == 0) {
        // The program dies with the test that started it, however the test
        // ends: a crash, an abort or ctest's kill at its time-out leave no
        // receiver running on a bus nobody reads. (The signal follows the
        // starting thread: start programs from the test's own thread, never
        // from a helper thread that ends before them.)
        // A parent gone before the request took effect is caught here.
        if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != parent)
            _exit(127);
        // dup2 clears the close-on-exec flag of the copies it makes.
        if (syscall(SYS_dup2, fds[1], STDOUT_FILENO) < 0 || syscall(SYS_dup2, fds[1], STDERR_FILENO) < 0) _exit(127);
        if (devnull >= 0) syscall(SYS_dup2, devnull, STDIN_FILENO);
        syscall(SYS_execve, argv[0], argv.data(), environ);
        // _exit skips exit handlers and static destructors, which would otherwise run in the
        // parent's memory.
        _exit(127);
    }
    if (devnull >= 0) close(devnull);
    // The parent has to give up its write end, or reading would not reach end of file when the
    // child ends.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    m_fd = fds[0];
    m_pid = pid;
    m_name = prog.substr(prog.rfind('/') + 1);
}

Process::~Process()
{
    Stop();
    if (m_fd >= 0) close(m_fd);
}

// Gives one line without its newline. False means time-out or end of output; after a time-out a
// partial line stays in m_pending for the next call. At the end of output, an unterminated last
// line is still delivered.
bool Process::ReadLine(std::string* line, int timeoutMs)
{
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        // Buffered lines are served before the deadline is checked, so they come out even with a
        // time-out of 0.
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            *line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        if (m_fd < 0) return false;
        long long left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = read(m_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(m_fd);
            m_fd = -1;
            if (!m_pending.empty()) {
                *line = m_pending;
                m_pending.clear();
                return true;
            }
            return false;
        }
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

// The time-out bounds the whole read, not each line. Each line gets a newline, including a last
// one that had none.
std::string Process::ReadAll(int timeoutMs)
{
    long long deadline = NowMs() + timeoutMs;
    std::string out;
    std::string line;
    while (ReadLine(&line, static_cast<int>(std::max(0LL, deadline - NowMs())))) out += line + "\n";
    return out;
}

// Returns the exit code, or 128 plus the signal number (137 for SIGKILL), or -1 on time-out. Once
// the child is reaped, later calls return the stored status.
int Process::Wait(int timeoutMs)
{
    if (m_pid <= 0) return m_status;
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        int st = 0;
        struct rusage ru {};
        pid_t r = wait4(m_pid, &st, WNOHANG, &ru);
        if (r == m_pid) {
            RecordUsage(m_name, m_pid, ru);
            m_pid = -1;
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return m_status;
        }
        // There is no such child left to wait for; dropping the pid prevents a later signal to a
        // process that reuses it.
        if (r < 0 && errno != EINTR) {
            m_pid = -1;
            return m_status;
        }
        if (NowMs() >= deadline) return -1;
        usleep(5000);
    }
}

int Process::Stop()
{
    if (m_pid <= 0) return m_status;
    kill(m_pid, SIGTERM);
    // A sanitized program's end (the leak check scans its memory) takes
    // about a quarter of a second of processor time: eight tests on two
    // cores made that more than the second this once waited, and a clean
    // exit was taken for a hang (SIGKILL, 137). A program that does not end
    // on SIGTERM is still killed, and a test that asserts a clean exit still
    // fails.
    int r = Wait(10000);
    // A pid still set tells a time-out from a failed wait, which clears it.
    if (r == -1 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        r = Wait(5000);
    }
    return r;
}

int RunProgram(const std::vector<std::string>& args, std::string* output, int timeoutMs)
{
    Process p(args);
    if (!p.Started()) return -1;
    const long long end = NowMs() + timeoutMs;
    std::string out = p.ReadAll(timeoutMs);
    // The end of its output is not its exit: a loaded machine may take a
    // while to finish the program after it closed its output, and the rest
    // of the bound is its to use.
    int r = p.Wait(static_cast<int>(std::max(0LL, end - NowMs())));
    // A program over its time is stopped, but the caller still gets -1 and the output read so far.
    if (r == -1) p.Stop();
    if (output != nullptr) *output = out;
    return r;
}

std::string MakeTempRoot()
{
    const char* dir = getenv("ZOL_TEST_TMPDIR");
    // A relative ZOL_TEST_TMPDIR is ignored. mkdtemp writes the chosen name over the X characters
    // in place.
    std::string tmpl = std::string(dir != nullptr && *dir == '/' ? dir : "/tmp") + "/zt-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) return "";
    return tmpl;
}

// Depth-first order empties folders before removing them, and FTW_PHYS removes symbolic links
// instead of following them.
void RemoveTree(const std::string& path)
{
    if (path.empty() || path == "/") return;
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

TestBus::~TestBus() { Stop(); }

// Starts a registry on the given port, or with 0 on random ports, up to 30 attempts. A failed
// start leaves the temporary root in place until Stop.
bool TestBus::Start(int given)
{
    Stop();
    m_root = MakeTempRoot();
    if (m_root.empty()) return false;
    // The registry inherits the environment, so the paths must be set before it starts; the call
    // after success adds the port.
    Use();
    std::random_device rd;
    std::mt19937 gen(rd() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> dist(20000, 59999);
    for (int attempt = 0; attempt < (given != 0 ? 1 : 30); ++attempt) {
        int port = given != 0 ? given : dist(gen);
        if (!UdpPortFree(port)) continue;
        auto* p = new Process({"zolregistry", "--port", std::to_string(port)});
        std::string line;
        // A registry slow to start on a loaded machine is waited for; one
        // that ends (its port taken meanwhile) ends the wait at once.
        if (p->Started() && p->ReadLine(&line, 60000) && line.find("listening") != std::string::npos) {
            m_registry = p;
            m_port = port;
            Use();
            return true;
        }
        delete p; // the port was taken meanwhile: try another
    }
    return false;
}

// The variables are process-wide: with two buses, the one that called Use last receives the
// programs started afterwards.
void TestBus::Use() const
{
    if (m_root.empty()) return;
    setenv("ZOL20_PROC_PATH", m_root.c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", SysLogPath().c_str(), 1);
    setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    setenv("ZOL_NVM_DIR", (m_root + "/nvm").c_str(), 1);
    if (m_port != 0) setenv("ZOL_KNOWN_PORT", std::to_string(m_port).c_str(), 1);
}

void TestBus::Stop()
{
    // The registry ends before its root folder is removed. ZOL_KEEP_TEST_ROOT=1 keeps the folder
    // for inspection.
    delete m_registry;
    m_registry = nullptr;
    m_port = 0;
    if (!m_root.empty()) {
        const char* keep = getenv("ZOL_KEEP_TEST_ROOT");
        if (keep == nullptr || strcmp(keep, "1") != 0) RemoveTree(m_root);
        m_root.clear();
    }
}

// Parses lines such as "12 L3 [NAME] text" into level 3, the name and the unescaped text; lines of
// another shape are skipped.
std::vector<SysLogLine> ReadSysLog(const std::string& path)
{
    std::vector<SysLogLine> lines;
    std::ifstream in(LogPath(path));
    std::string raw;
    while (std::getline(in, raw)) {
        // "<time> L<level> [<name>] <text>"
        size_t sp = raw.find(' ');
        if (sp == std::string::npos || sp + 3 > raw.size() || raw[sp + 1] != 'L') continue;
        SysLogLine l;
        l.level = raw[sp + 2] - '0';
        size_t open = raw.find('[', sp);
        size_t close = raw.find("] ", open == std::string::npos ? sp : open);
        if (open == std::string::npos || close == std::string::npos) continue;
        l.name = raw.substr(open + 1, close - open - 1);
        l.text = Unescape(raw.substr(close + 2));
        lines.push_back(l);
    }
    return lines;
}

// The text must match in full, unlike the fragment in SysLogCount; a negative level accepts any
// level.
bool SysLogHas(const std::string& text, int level, const std::string& path)
{
    for (const auto& l : ReadSysLog(path))
        if (l.text == text && (level < 0 || l.level == level)) return true;
    return false;
}

// Returns raw lines, still escaped, and takes the path as given without falling back on the
// environment.
std::string SysLogTail(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

// Counts matching lines, so a fragment occurring twice in one line counts once.
int SysLogCount(const std::string& fragment, const std::string& path)
{
    int n = 0;
    for (const auto& l : ReadSysLog(path))
        if (l.text.find(fragment) != std::string::npos) ++n;
    return n;
}

// Rereads the log about every 10 ms. The check comes before the deadline, so a time-out of 0 still
// looks once.
bool WaitSysLog(const std::string& text, int level, int timeoutMs, const std::string& path)
{
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (SysLogHas(text, level, path)) return true;
        if (NowMs() >= deadline) return false;
        usleep(10000);
    }
}

// Lines already in the log count too, so to wait for a new one the caller must ask for more than
// the present count.
bool WaitSysLogCount(const std::string& fragment, int atLeast, int timeoutMs, const std::string& path)
{
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (SysLogCount(fragment, path) >= atLeast) return true;
        if (NowMs() >= deadline) return false;
        usleep(10000);
    }
}

} // namespace zoltest
