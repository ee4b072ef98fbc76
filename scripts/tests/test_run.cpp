// scripts/run on private ports: the receiver comes up and answers a command
// typed on COM1, a program that dies is started again, and stopping the
// script (Ctrl-C or SIGTERM) leaves no process behind.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port nothing uses right now, of the given socket type.
int FreePort(int type)
{
    int fd = socket(AF_INET, type, 0);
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

// A free UDP port for a bus registry: the bus takes ZOL_KNOWN_PORT only
// from 2001 to 60000 (else its default). `count` consecutive ports are
// free. They are taken below the host's ephemeral ports (32768 up): every
// program on a bus, this test's and the other tests' running beside it,
// binds an ephemeral port of its own, and one of those could take a port
// picked from that range in the seconds before its registry starts (the
// rover's registry of a base and rover pair once found its port in use).
int FreeBusPort(int count = 1)
{
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> start(2001, 19999 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int p = start(pick);
        bool free = true;
        for (int k = 0; k < count && free; ++k) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa;
            memset(&sa, 0, sizeof(sa));
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(p + k));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
            close(fd);
        }
        if (free) return p;
    }
    return -1;
}

struct Child {
    pid_t pid;
    std::string comm;
};

// The processes whose parent is ppid, with their command names.
std::vector<Child> ChildrenOf(pid_t ppid)
{
    std::vector<Child> out;
    DIR* d = opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == ppid && state != 'Z') out.push_back({static_cast<pid_t>(pid), stat.substr(open + 1, close - open - 1)});
    }
    closedir(d);
    return out;
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Alive and not yet ended (a zombie has ended: its parent has only not
// taken its status yet).
bool Running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Connects to the port, types the line and collects what comes back until the
// text is seen or the time is up.
std::string Ask(int port, const std::string& line, const std::string& until, int timeoutMs)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return got;
    }
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return got;
    }
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(until) == std::string::npos && Clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

// scripts/run --rtk on private ports: a free port for the base's COM1 whose
// next one (COM2) and the rover's two (10 higher) are free too; 0 when none
// was found. `salt` keeps two tests' searches apart.
int FreeRtkComPorts(int salt)
{
    for (int i = 0; i < 50; ++i) {
        const int c = 20000 + static_cast<int>((getpid() * salt + i * 101) % 20000);
        bool free = true;
        for (int p : {c, c + 1, c + 10, c + 11}) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa;
            memset(&sa, 0, sizeof(sa));
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(p));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = free && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
            close(fd);
        }
        if (free) return c;
    }
    return 0;
}

// The receivers and the test take the geoid from the same grid.
const char* const kGeoidGrid = "/usr/share/proj/egm96_15.gtx";

// The environment of scripts/run --rtk on these ports, bus and root (the
// programs of this build); false when the geoid grid is missing.
bool UseRtkRunSettings(int com1, int bus, const std::string& root)
{
    if (!std::ifstream(kGeoidGrid).good()) return false;
    setenv("VELMARO_DATA_NAME", kGeoidGrid, 1);
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
    setenv("ZOL_COM2_TCP_PORT", std::to_string(com1 + 1).c_str(), 1);
    setenv("ZOL_KNOWN_PORT", std::to_string(bus).c_str(), 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_NVM_DIR");
    // The engine process skips epochs while the machine looks busy: the idle
    // share is pinned, so that a loaded test machine does not decide whether
    // the rover fixes.
    setenv("ZOL_CPU_IDLE", "90", 1);
    return true;
}

// Stops a scripts/run that a failed assertion left running, and whatever it
// started.
struct RunReaper {
    zoltest::Process& p;
    ~RunReaper()
    {
        if (p.Pid() <= 0 || !Alive(p.Pid())) return;
        const std::vector<Child> kids = ChildrenOf(p.Pid());
        kill(p.Pid(), SIGTERM);
        p.Wait(15000);
        for (const Child& c : kids)
            if (Alive(c.pid)) kill(c.pid, SIGKILL);
    }
};

// Reads what scripts/run says until a line with `text` (*line, all of it in
// *seen); false when the script ends first. However long it stays silent,
// the test waits on it: before its ready line the script starts whole
// receivers (two with --rtk, minutes of silence on a loaded machine), and
// it bounds each of its own waits (a program's notice, a port, a replay),
// ending with a line that names what did not come.
bool SaysReady(zoltest::Process& run, const std::string& text, std::string* line, std::string* seen)
{
    for (bool ended = false; !ended;) {
        // Looked at before the reads: the lines it said before its end are
        // read all the same.
        ended = !Running(run.Pid());
        while (run.ReadLine(line, 1000)) {
            *seen += *line + "\n";
            if (line->find(text) != std::string::npos) return true;
        }
    }
    return false;
}

// Two programs killed in one call, as an OOM kill or a signal to a group
// ends several at once: both are started again, each with its line.
void KillTwoAtOnceAndSeeBothBack(zoltest::Process& run)
{
    std::string line;
    std::map<std::string, pid_t> killed;
    for (const Child& c : ChildrenOf(run.Pid()))
        if (c.comm == "matchedrtk" || c.comm == "ZolEventDev") killed[c.comm] = c.pid;
    ASSERT_EQ(2u, killed.size());
    const auto killedAt = Clock::now();
    for (const auto& k : killed) ASSERT_EQ(0, kill(k.second, SIGKILL)) << k.first;
    std::set<std::string> restartLines;
    std::string saidAfterTwo;
    const auto restartBound = Clock::now() + std::chrono::seconds(30);
    auto msLeft = [](Clock::time_point until) {
        return static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    };
    while (restartLines.size() < killed.size() && run.ReadLine(&line, msLeft(restartBound))) {
        saidAfterTwo += line + "\n";
        for (const auto& k : killed)
            if (line.find("run: " + k.first + " was killed by signal 9 (SIGKILL); starting it again") != std::string::npos)
                restartLines.insert(k.first);
    }
    std::map<std::string, pid_t> back;
    while (back.size() < killed.size() && Clock::now() < restartBound) {
        for (const Child& c : ChildrenOf(run.Pid()))
            if (killed.count(c.comm) && c.pid != killed[c.comm] && !back.count(c.comm)) {
                back[c.comm] = c.pid;
                ::testing::Test::RecordProperty(
                    "back_ms_" + c.comm,
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killedAt).count()));
            }
        if (back.size() < killed.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& k : killed) {
        EXPECT_EQ(1u, restartLines.count(k.first)) << "no restart line for " << k.first << "; the script said:\n"
                                                    << saidAfterTwo;
        EXPECT_EQ(1u, back.count(k.first)) << k.first << " was not started again";
    }
}

// Stopped, the script ends as soon as its programs have: it waits on them,
// never on a timer of its own (a timer left running is a child of the
// script once its programs have gone, and holds the run-time root's lock).
void StopAndSeeTheScriptEndWithItsPrograms(zoltest::Process& run, int stopSignal)
{
    std::vector<pid_t> started;
    for (const Child& c : ChildrenOf(run.Pid())) started.push_back(c.pid);
    ASSERT_EQ(0, kill(run.Pid(), stopSignal));
    Clock::time_point programsEnded{}, scriptEnded{};
    std::vector<Child> leftAfterPrograms;
    int status = -1;
    const auto stopBound = Clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
    while (status == -1 && Clock::now() < stopBound) {
        if (programsEnded == Clock::time_point{} &&
            std::none_of(started.begin(), started.end(), [](pid_t p) { return Running(p); })) {
            programsEnded = Clock::now();
            leftAfterPrograms = ChildrenOf(run.Pid());
        }
        status = run.Wait(0);
        if (status == -1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    scriptEnded = Clock::now();
    EXPECT_EQ(0, status);
    for (pid_t p : started) {
        for (int i = 0; i < 50 && Alive(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(Alive(p)) << "process " << p << " left behind";
    }
    ASSERT_NE(Clock::time_point{}, programsEnded) << "the script ended before its programs";
    const auto lag_ms = std::chrono::duration_cast<std::chrono::milliseconds>(scriptEnded - programsEnded).count();
    ::testing::Test::RecordProperty("end_after_programs_ms", static_cast<int>(lag_ms));
    for (const Child& c : leftAfterPrograms)
        ADD_FAILURE() << "the script still ran " << c.comm << " (pid " << c.pid << ") after its programs had ended";
}

class RunScript : public ::testing::TestWithParam<int> {};

TEST_P(RunScript, StartsAnswersRestartsAndStopsEverything)
{
    const int stopSignal = GetParam();
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const int com1 = FreePort(SOCK_STREAM);
    const int com2 = FreePort(SOCK_STREAM);
    const int bus = FreeBusPort();
    ASSERT_GT(com1, 0);
    ASSERT_GT(com2, 0);
    ASSERT_GT(bus, 0);
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
    setenv("ZOL_COM2_TCP_PORT", std::to_string(com2).c_str(), 1);
    setenv("ZOL_KNOWN_PORT", std::to_string(bus).c_str(), 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
    setenv("ZOL_NVM_DIR", (root + "/nvm").c_str(), 1);

    zoltest::Process run({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"});
    ASSERT_TRUE(run.Started());
    // Whatever ends the test, nothing the script started is left running.
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: receiver running", &line, &seen)) << seen;
    EXPECT_NE(std::string::npos, line.find("nc -C 127.0.0.1 " + std::to_string(com1))) << line;

    // Typed again while no answer comes: on a loaded machine the port may
    // still be loading its saved settings.
    std::string answer;
    auto until = Clock::now() + std::chrono::seconds(60);
    do answer = Ask(com1, "LOG VERSIONA ONCE\r\n", "response: OK", 5000);
    while (answer.find("response: OK") == std::string::npos && Clock::now() < until);
    EXPECT_NE(std::string::npos, answer.find("$command,LOG VERSIONA ONCE,response: OK")) << answer;
    // The port also hands FIX to the RINEX logger, which zoldevices stands in for.
    // (Asked again while nothing comes: the port may still be seeing the
    // last client off.)
    until = Clock::now() + std::chrono::seconds(30);
    do answer = Ask(com1, "FIX POSITION 35.32668 139.46607 9.5458\r\n", "response", 5000);
    while (answer.find("response") == std::string::npos && Clock::now() < until);
    EXPECT_NE(std::string::npos, answer.find("$command,FIX POSITION 35.32668 139.46607 9.5458,response: OK")) << answer;

    std::vector<Child> children = ChildrenOf(run.Pid());
    std::set<std::string> names;
    pid_t mainPid = -1;
    for (const Child& c : children) {
        names.insert(c.comm);
        if (c.comm == "ZOLMain") mainPid = c.pid;
    }
    for (const char* n : {"zolregistry", "zolnvm", "zoldevices", "ZOLMain", "zolport", "zolbaseband", "matchedrtk", "ZolEventDev"}) EXPECT_EQ(1u, names.count(n)) << n;
    ASSERT_GT(mainPid, 0);

    // ZOLMain killed while its output file cannot be opened (a folder stands
    // in its place, which stops root too): the script says so once, sends
    // the output elsewhere and starts it again all the same.
    const std::string mainOut = root + "/run/ZOLMain.out";
    ASSERT_EQ(0, rename(mainOut.c_str(), (mainOut + ".old").c_str()));
    ASSERT_EQ(0, mkdir(mainOut.c_str(), 0755));
    ASSERT_EQ(0, kill(mainPid, SIGKILL));
    bool restarted = false;
    std::string elsewhere;
    const std::string cannot = "run: cannot write " + mainOut + "; ZOLMain's output goes to ";
    std::string saidAfterKill;
    while ((!restarted || elsewhere.empty()) && run.ReadLine(&line, 20000)) {
        saidAfterKill += line + "\n";
        restarted = restarted || line.find("run: ZOLMain was killed by signal 9 (SIGKILL); starting it again") != std::string::npos;
        if (line.find(cannot) != std::string::npos) elsewhere = line.substr(line.find(cannot) + cannot.size());
    }
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(elsewhere.empty()) << "no line says where ZOLMain's output goes";
    // The script's own line says it; bash's note of the killed job is not shown.
    EXPECT_EQ(std::string::npos, saidAfterKill.find("Killed")) << saidAfterKill;
    pid_t newMain = -1;
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         newMain < 0 && zoltest::MonotonicMs() < until;) {
        for (const Child& c : ChildrenOf(run.Pid()))
            if (c.comm == "ZOLMain") newMain = c.pid;
        if (newMain < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(newMain, 0);
    // Typed again until the new ZOLMain is on the bus and answers.
    until = Clock::now() + std::chrono::seconds(60);
    do answer = Ask(com1, "LOG VERSIONA ONCE\r\n", "response: OK", 5000);
    while (answer.find("response: OK") == std::string::npos && Clock::now() < until);
    EXPECT_NE(std::string::npos, answer.find("$command,LOG VERSIONA ONCE,response: OK")) << answer;

    KillTwoAtOnceAndSeeBothBack(run);
    StopAndSeeTheScriptEndWithItsPrograms(run, stopSignal);
    if (!elsewhere.empty() && elsewhere != "/dev/null") unlink(elsewhere.c_str());
    // The system log of the whole run: every line ends where it ends (never
    // in a written-out "\n" or "\r\n"), and each process's lines carry its
    // one name (ZOLMain's neither its real-time endpoint's nor its path).
    std::ifstream log(root + "/syslog.txt");
    int lines = 0;
    std::set<std::string> tags;
    for (std::string l; std::getline(log, l); ++lines) {
        EXPECT_FALSE(l.size() >= 2 && l.compare(l.size() - 2, 2, "\\n") == 0) << l;
        const size_t open = l.find(" ["), close = l.find("] ", open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos) tags.insert(l.substr(open + 2, close - open - 2));
    }
    EXPECT_GT(lines, 0);
    EXPECT_EQ(1u, tags.count("ZOLMain"));
    for (const std::string& t : tags) EXPECT_TRUE(t.compare(0, 3, "_rt") != 0 && t.find('/') == std::string::npos) << t;
    zoltest::RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, RunScript, ::testing::Values(SIGINT, SIGTERM));

// How scripts/run keeps the receiver running, case by case: a replay a
// signal ended comes back, a replay that reached its recording's end stays
// ended, and the script stops whole and frees its run-time root at once
// however it was started.
enum class Ending {
    ReplaySignal,      // the default run's replay (--loop) gets the signal: started again, a position comes back
    ReplayReachesEnd,  // a replay without --loop reaches its recording's end: it stays ended, and the line says so
    StopThenRunAgain,  // Ctrl-C (SIGINT to the group), then scripts/run again on the same root at once: ready
    SigintIgnored,     // started with SIGINT ignored (`&` in a script), SIGINT to the group: everything ends
    KilledTogether,    // three programs killed at once, round after round: each started again, said once
};

struct SupervisionCase {
    const char* name;
    Ending ending;
    int sig;
};

void PrintTo(const SupervisionCase& c, std::ostream* os) { *os << c.name; }

class RunSupervision : public ::testing::TestWithParam<SupervisionCase> {};

// One receiver's settings for scripts/run.
struct RunSettings {
    std::string root;
    int bus = FreeBusPort();
    int com1 = FreePort(SOCK_STREAM);
    int com2 = FreePort(SOCK_STREAM);
    void Use() const
    {
        setenv("ZOL_RUN_NO_BUILD", "1", 1);
        setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
        setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
        setenv("ZOL_COM2_TCP_PORT", std::to_string(com2).c_str(), 1);
        setenv("ZOL_KNOWN_PORT", std::to_string(bus).c_str(), 1);
        setenv("ZOL20_PROC_PATH", root.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
        setenv("ZOL_NVM_DIR", (root + "/nvm").c_str(), 1);
        unsetenv("ZOL_PORT_IDLE_SECONDS");
    }
};

// The recording's first epoch as UTC seconds of the day (its header's
// TIME OF FIRST OBS, GPS time, less its LEAP SECONDS); -1 when unreadable.
double FirstEpochUtcSecondOfDay(const std::string& obs)
{
    std::ifstream in(obs);
    double first = -1, leap = 0;
    for (std::string l; std::getline(in, l) && l.find("END OF HEADER") == std::string::npos;) {
        std::istringstream f(l);
        if (l.find("TIME OF FIRST OBS") != std::string::npos) {
            double y, mo, d, h, mi, sec;
            if (f >> y >> mo >> d >> h >> mi >> sec) first = h * 3600 + mi * 60 + sec;
        } else if (l.find("LEAP SECONDS") != std::string::npos) {
            f >> leap;
        }
    }
    return first < 0 ? -1 : first - leap;
}

// Reads a port's GGA sentences: the next one with a position (quality 1 or
// more), its UTC second of the day.
class GgaReader {
public:
    explicit GgaReader(int fd) : m_fd(fd) {}
    // false when the connection ends or nothing fits before the time is up.
    bool NextPosition(double* sod, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (size_t eol; (eol = m_pending.find('\n')) != std::string::npos;) {
                const std::string line = m_pending.substr(0, eol);
                m_pending.erase(0, eol + 1);
                if (line.compare(0, 3, "$GP") != 0 || line.compare(3, 4, "GGA,") != 0) continue;
                const std::vector<std::string> f = zoltest::SplitFields(line, ',');
                if (f.size() < 7 || f[1].size() < 6 || f[6].empty() || f[6] == "0") continue;
                *sod = std::stod(f[1].substr(0, 2)) * 3600 + std::stod(f[1].substr(2, 2)) * 60 + std::stod(f[1].substr(4));
                return true;
            }
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(m_fd, buf, sizeof(buf));
            if (n <= 0) return false;
            m_pending.append(buf, static_cast<size_t>(n));
        }
    }
    // What has arrived by now is passed over.
    void Drain()
    {
        char buf[4096];
        for (pollfd p = {m_fd, POLLIN, 0}; poll(&p, 1, 0) > 0;)
            if (read(m_fd, buf, sizeof(buf)) <= 0) break;
        m_pending.clear();
    }

private:
    int m_fd;
    std::string m_pending;
};

// A connection to the port with the line typed and answered OK (typed again
// on a new connection while no answer comes: the port may still be loading
// its saved settings); -1 when none came.
int TypedOk(int port, const std::string& line)
{
    for (const auto until = Clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs); Clock::now() < until;) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string typed = line + "\r\n";
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
            write(fd, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size())) {
            const std::string ok = "$command," + line + ",response: OK";
            for (const auto end = Clock::now() + std::chrono::seconds(5);
                 got.find(ok) == std::string::npos && Clock::now() < end;) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                char buf[4096];
                const ssize_t n = read(fd, buf, sizeof(buf));
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            if (got.find(ok) != std::string::npos) return fd;
        }
        close(fd);
    }
    return -1;
}

// Whether the run-time root's lock can be taken now (and is let go again).
bool RootFree(const std::string& root)
{
    const int fd = open((root + "/run.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The script's lines until one holds every text of `all`; false when the
// script ends or says nothing for the bound first.
bool SaysAll(zoltest::Process& run, const std::vector<std::string>& all, std::string* seen)
{
    std::string line;
    while (run.ReadLine(&line, zoltest::kFaultOnlyMs)) {
        *seen += line + "\n";
        if (std::all_of(all.begin(), all.end(), [&](const std::string& t) { return line.find(t) != std::string::npos; }))
            return true;
    }
    return false;
}

pid_t ChildNamed(pid_t parent, const std::string& comm)
{
    for (const Child& c : ChildrenOf(parent))
        if (c.comm == comm) return c.pid;
    return -1;
}

// A replay of the default run (--loop) ended by a signal is started again,
// and positions come back from the start of its recording.
void ReplaySignalComesBack(zoltest::Process& run, const RunSettings& s, int sig, std::string* seen)
{
    const double first = FirstEpochUtcSecondOfDay(zoltest::RinexRecordingDir("static_1m_2024") + "rover.obs");
    ASSERT_GE(first, 0) << "the default recording's header is not readable";
    const int fd = TypedOk(s.com1, "LOG GPGGA ONTIME 1");
    ASSERT_GE(fd, 0) << "COM1 did not take LOG GPGGA ONTIME 1";
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    GgaReader gga(fd);
    // Positions past the recording's first 12 s first: after the restart
    // only one from its start is the new replay's.
    constexpr double kPastStart_s = 12;
    double sod = -1;
    while (sod < first + kPastStart_s)
        ASSERT_TRUE(gga.NextPosition(&sod, zoltest::kFaultOnlyMs)) << "no position on COM1; last at " << sod;
    const pid_t old = ChildNamed(run.Pid(), "zolbaseband");
    ASSERT_GT(old, 0);
    const auto killed = Clock::now();
    ASSERT_EQ(0, kill(old, sig));
    ASSERT_TRUE(SaysAll(run, {"zolbaseband", "starting it again"}, seen))
        << "the replay was not started again; the script said:\n" << *seen;
    EXPECT_EQ(std::string::npos, seen->find("end of its recording")) << *seen;
    // The line names the signal, not the shell's status (128 + its number).
    EXPECT_NE(std::string::npos, seen->find("run: zolbaseband was killed by signal " + std::to_string(sig) + " (SIG"))
        << *seen;
    gga.Drain();
    do ASSERT_TRUE(gga.NextPosition(&sod, zoltest::kFaultOnlyMs)) << "no position after the replay's restart";
    while (sod >= first + kPastStart_s);
    const auto back_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    ::testing::Test::RecordProperty("position_after_kill_ms", static_cast<int>(back_ms));
    std::printf("supervision figure: signal %d to the replay, a position %lld ms later (recorded %.0f s in)\n", sig,
                static_cast<long long>(back_ms), sod - first);
    // Recorded time, which a loaded machine does not stretch.
    EXPECT_LE(sod - first, 10) << "the first position of the restarted replay";
    const pid_t now = ChildNamed(run.Pid(), "zolbaseband");
    EXPECT_GT(now, 0);
    EXPECT_NE(old, now);
}

// Three programs killed in one go, round after round: each is started again
// with the script's own line (bash reaps some of them while the script does
// something else, and its note of each went to the script's stderr).
void KilledTogetherComeBack(zoltest::Process& run, std::string* seen)
{
    const std::vector<std::string> names = {"matchedrtk", "ZolEventDev", "zoldevices"};
    // Fewer rounds than the script's rule for a program that keeps ending
    // at once (five ends in a row, each within 3 s of its start, stop the
    // script): every round kills the programs as soon as they are back.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::map<std::string, pid_t> pids;
        // The programs of the round before are back once each has a new
        // process (started a second after its line): the script's output
        // is read meanwhile.
        std::string line;
        for (const auto until = Clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
             pids.size() < names.size() && Clock::now() < until;) {
            pids.clear();
            for (const std::string& n : names) {
                const pid_t p = ChildNamed(run.Pid(), n);
                if (p > 0) pids[n] = p;
            }
            if (pids.size() < names.size() && run.ReadLine(&line, 100)) *seen += line + "\n";
        }
        ASSERT_EQ(names.size(), pids.size()) << "round " << round << ": not every program is back\n" << *seen;
        for (const auto& np : pids) ASSERT_EQ(0, kill(np.second, SIGKILL)) << np.first;
        std::set<std::string> said;
        while (said.size() < names.size() && run.ReadLine(&line, zoltest::kFaultOnlyMs)) {
            *seen += line + "\n";
            for (const std::string& n : names)
                if (line.find("run: " + n + " ") != std::string::npos && line.find("starting it again") != std::string::npos)
                    said.insert(n);
        }
        ASSERT_EQ(names.size(), said.size()) << "round " << round << ": not every program was started again\n" << *seen;
    }
}

TEST_P(RunSupervision, KeepsTheReceiverRunningAndStopsWhole)
{
    const SupervisionCase& c = GetParam();
    RunSettings s;
    s.root = zoltest::MakeTempRoot();
    ASSERT_FALSE(s.root.empty());
    ASSERT_GT(s.bus, 0);
    ASSERT_GT(s.com1, 0);
    ASSERT_GT(s.com2, 0);
    s.Use();
    const std::string script = ZOL_SOURCE_DIR "/scripts/run";
    const std::string data = zoltest::RinexRecordingDir("static_1m_2024");
    // A group of its own, as a terminal gives a command: SIGINT to the group
    // is Ctrl-C.
    std::vector<std::string> args = {"/usr/bin/setsid", "/bin/bash", script};
    if (c.ending == Ending::SigintIgnored) args = {"/usr/bin/setsid", "/bin/bash", "-c", "trap '' INT; exec /bin/bash \"$0\"", script};
    if (c.ending == Ending::ReplayReachesEnd)
        args.insert(args.end(), {"--rinex", data + "rover.obs", data + "base.nav", "--pace", "max", "--count", "10"});
    zoltest::Process run(args);
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: receiver running", &line, &seen)) << seen;
    const std::vector<Child> programs = ChildrenOf(run.Pid());

    switch (c.ending) {
    case Ending::ReplaySignal:
        ASSERT_NO_FATAL_FAILURE(ReplaySignalComesBack(run, s, c.sig, &seen));
        break;
    case Ending::ReplayReachesEnd: {
        ASSERT_TRUE(SaysAll(run, {"zolbaseband reached the end of its recording", "without --loop", "stays ended"},
                            &seen))
            << seen;
        // The rest runs on and answers; the replay is not started again.
        const int fd = TypedOk(s.com1, "LOG VERSIONA ONCE");
        EXPECT_GE(fd, 0) << "COM1 does not answer after the replay's end";
        if (fd >= 0) close(fd);
        EXPECT_EQ(-1, ChildNamed(run.Pid(), "zolbaseband"));
        break;
    }
    case Ending::StopThenRunAgain: {
        const auto stopped = Clock::now();
        ASSERT_EQ(0, kill(-run.Pid(), SIGINT));
        long long freeAfter_ms = -1;
        int status = -1;
        for (const auto bound = Clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
             status == -1 && Clock::now() < bound;) {
            if (freeAfter_ms < 0 && RootFree(s.root))
                freeAfter_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
            status = run.Wait(5);
        }
        ASSERT_EQ(0, status) << "the script did not end on Ctrl-C";
        // Its end lets the root go: nothing it started holds the lock on.
        EXPECT_TRUE(RootFree(s.root)) << "the root is still locked after the script's end";
        if (freeAfter_ms < 0) freeAfter_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
        ::testing::Test::RecordProperty("root_free_after_ctrl_c_ms", static_cast<int>(freeAfter_ms));
        std::printf("supervision figure: root free %lld ms after Ctrl-C\n", freeAfter_ms);
        zoltest::Process again({"/bin/bash", script});
        RunReaper reaperAgain{again};
        std::string seenAgain;
        EXPECT_TRUE(SaysReady(again, "run: receiver running", &line, &seenAgain)) << seenAgain;
        kill(again.Pid(), SIGTERM);
        EXPECT_EQ(0, again.Wait(zoltest::kFaultOnlyMs));
        seen += seenAgain;
        break;
    }
    case Ending::SigintIgnored: {
        ASSERT_EQ(0, kill(-run.Pid(), SIGINT));
        EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs)) << "the script runs on after SIGINT to its group";
        break;
    }
    case Ending::KilledTogether:
        ASSERT_NO_FATAL_FAILURE(KilledTogetherComeBack(run, &seen));
        break;
    }
    if (c.ending == Ending::ReplaySignal || c.ending == Ending::ReplayReachesEnd || c.ending == Ending::KilledTogether) {
        kill(run.Pid(), SIGTERM);
        EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs));
    }
    seen += run.ReadAll(zoltest::kFaultOnlyMs);
    // Nothing the script started runs on once it has ended (it waits on
    // its programs), and nothing was started again on the way out.
    for (const Child& p : programs) EXPECT_FALSE(Running(p.pid)) << p.comm << " (pid " << p.pid << ") left running";
    if (c.ending != Ending::ReplaySignal && c.ending != Ending::KilledTogether) {
        EXPECT_EQ(std::string::npos, seen.find("starting it again")) << seen;
    }
    // The script's own lines say what ended; bash's notes of killed programs
    // are not shown.
    EXPECT_EQ(std::string::npos, seen.find("Killed")) << seen;
    zoltest::RemoveTree(s.root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSupervision,
    ::testing::Values(SupervisionCase{"ReplayLoopTerm", Ending::ReplaySignal, SIGTERM},
                      SupervisionCase{"ReplayLoopInt", Ending::ReplaySignal, SIGINT},
                      SupervisionCase{"ReplayLoopKill", Ending::ReplaySignal, SIGKILL},
                      SupervisionCase{"ReplayWithoutLoopReachesItsEnd", Ending::ReplayReachesEnd, 0},
                      SupervisionCase{"CtrlCThenRunAgainAtOnce", Ending::StopThenRunAgain, SIGINT},
                      SupervisionCase{"SigintIgnoredThenSigintToItsGroup", Ending::SigintIgnored, SIGINT},
                      SupervisionCase{"ThreeProgramsKilledTogetherRoundAfterRound", Ending::KilledTogether, SIGKILL}),
    [](const ::testing::TestParamInfo<SupervisionCase>& info) { return std::string(info.param.name); });

// The processes of a run: every one with the run's root (or a receiver's
// root under it) in its environment, as scripts/run hands it to whatever it
// starts, whoever their parent is by now. The test itself is left out.
std::vector<Child> ProcessesOfRoot(const std::string& root)
{
    std::vector<Child> out;
    const std::string want = "ZOL20_PROC_PATH=" + root;
    DIR* d = opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
        bool ours = false;
        for (std::string v; !ours && std::getline(in, v, '\0');)
            ours = v == want || v.compare(0, want.size() + 1, want + "/") == 0;
        if (!ours || !Running(static_cast<pid_t>(pid))) continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        out.push_back({static_cast<pid_t>(pid), name});
    }
    closedir(d);
    return out;
}

// Whatever of a run a failed assertion left running.
struct RootReaper {
    std::string root;
    ~RootReaper()
    {
        for (const Child& c : ProcessesOfRoot(root)) kill(c.pid, SIGKILL);
    }
};

// The ways a run ends.
enum class Stop {
    Term,         // SIGTERM to the script
    HupToScript,  // SIGHUP to the script alone
    HupToGroup,   // SIGHUP to its group (its terminal closed)
    KillScript,   // SIGKILL to the script alone
    StarterDies,  // the process that started it, with a parent-death SIGKILL as the test harness does, killed
    IntToGroup,   // Ctrl-C: SIGINT to its group
};

struct StopWay {
    const char* what;
    Stop stop;
};

// SIGINT to the group last: the run after it is the one that must get ready
// (a readiness waiter left behind held the root's lock for a minute).
const StopWay kStopWays[] = {{"SIGTERM to the script", Stop::Term},
                             {"SIGHUP to the script", Stop::HupToScript},
                             {"SIGHUP to its group", Stop::HupToGroup},
                             {"SIGKILL to the script", Stop::KillScript},
                             {"its starter's death", Stop::StarterDies},
                             {"Ctrl-C (SIGINT to its group)", Stop::IntToGroup}};

// Where the run is when it is stopped.
enum class Stage {
    Readiness,  // waiting for ZOLMain's readiness (a ZOLMain held before it gets ready)
    Running,    // one receiver running
    Rtk,        // --rtk: base, rover, their replays and the relay running
};

void PrintTo(Stage s, std::ostream* os)
{
    *os << (s == Stage::Readiness ? "held in the readiness wait" : s == Stage::Running ? "running" : "--rtk running");
}

class RunStop : public ::testing::TestWithParam<Stage> {};

// The build folder of a run held in the wait for ZOLMain's readiness: the
// programs of this build, but a ZOLMain that says it was started (a file in
// the run-time root) and never gets ready. Empty when it cannot be made.
std::string HeldBuildDir()
{
    const std::string dir = zoltest::MakeTempRoot();
    if (dir.empty() || mkdir((dir + "/bin").c_str(), 0755) != 0) return "";
    for (const char* p : {"zolregistry", "zolnvm", "zoldevices", "zolport", "zolbaseband", "matchedrtk", "ZolEventDev"})
        if (symlink((std::string(ZOL_BUILD_DIR) + "/bin/" + p).c_str(), (dir + "/bin/" + p).c_str()) != 0) return "";
    const std::string main = dir + "/bin/ZOLMain";
    std::ofstream(main) << "#!/bin/sh\n: >\"$ZOL20_PROC_PATH/held\"\nexec sleep 600\n";
    return chmod(main.c_str(), 0755) == 0 ? dir : "";
}

// A folder whose python3 starts 2 s late when given a program text (-c), as
// a loaded machine may hold a new process: the readiness waiter's file keeps
// what the run before left in it for those seconds. Empty on failure.
std::string SlowPythonDir()
{
    const std::string real = zoltest::FindOnPath("python3");
    const std::string dir = zoltest::MakeTempRoot();
    if (real.empty() || dir.empty()) return "";
    const std::string py = dir + "/python3";
    std::ofstream(py) << "#!/bin/sh\n[ \"$1\" = -c ] && sleep 2\nexec '" << real << "' \"$@\"\n";
    return chmod(py.c_str(), 0755) == 0 ? dir : "";
}

// Whatever ends scripts/run, at each stage, no process of the run is left
// 5 s after the script's end, and the next scripts/run on that root comes
// up: each case's run is the next run of the case before (one root, one set
// of ports), and a last run after the last case gets ready. The runs held in
// the readiness wait take the root's lock and check the bus and COM ports
// free as any start does; the last of them gets ready. The last run of the
// one-receiver chain starts on the used root with its waiter held back 2 s.
TEST_P(RunStop, NothingOfTheRunOutlivesItAndTheNextRunGetsReady)
{
    const Stage stage = GetParam();
    RunSettings s;
    s.root = zoltest::MakeTempRoot();
    ASSERT_FALSE(s.root.empty());
    RootReaper rootReaper{s.root};
    const std::string data = zoltest::RinexRecordingDir("static_1m_2024");
    std::vector<std::string> runArgs = {"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"};
    std::string readyLine = "run: receiver running";
    std::string held;
    if (stage == Stage::Rtk) {
        s.bus = FreeBusPort(2);
        s.com1 = FreeRtkComPorts(53);
        ASSERT_GT(s.com1, 0);
        ASSERT_TRUE(UseRtkRunSettings(s.com1, s.bus, s.root)) << kGeoidGrid << " missing: run scripts/setup";
        runArgs.insert(runArgs.end(), {"--rtk", data + "base.obs", data + "rover.obs", data + "base.nav"});
        readyLine = "run: base station first";
    } else {
        s.Use();
    }
    ASSERT_GT(s.bus, 0);
    if (stage == Stage::Readiness) {
        held = HeldBuildDir();
        ASSERT_FALSE(held.empty()) << "cannot make the held build folder";
        setenv("ZOL_RUN_BUILD_DIR", held.c_str(), 1);
    }
    long long slowest_ms = 0;
    for (const StopWay& way : kStopWays) {
        SCOPED_TRACE(way.what);
        std::vector<std::string> args = {"/usr/bin/setsid"};
        if (way.stop == Stop::StarterDies)
            args.insert(args.end(), {"/bin/bash", "-c", "/usr/bin/setpriv --pdeathsig KILL -- \"$@\"; exit $?", "starter"});
        args.insert(args.end(), runArgs.begin(), runArgs.end());
        unlink((s.root + "/held").c_str());
        zoltest::Process run(args);
        ASSERT_TRUE(run.Started());
        std::string line, seen;
        if (stage == Stage::Readiness) {
            for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
                 access((s.root + "/held").c_str(), F_OK) != 0;) {
                if (run.ReadLine(&line, 50)) seen += line + "\n";
                ASSERT_TRUE(Running(run.Pid()) && zoltest::MonotonicMs() < until)
                    << "the run did not reach the readiness wait:\n" << seen << run.ReadAll(1000);
            }
        } else {
            ASSERT_TRUE(SaysReady(run, readyLine, &line, &seen)) << seen;
        }
        pid_t script = run.Pid();
        if (way.stop == Stop::StarterDies) script = ChildNamed(run.Pid(), "bash");
        ASSERT_GT(script, 0) << "no script under its starter";
        switch (way.stop) {
        case Stop::Term: ASSERT_EQ(0, kill(script, SIGTERM)); break;
        case Stop::HupToScript: ASSERT_EQ(0, kill(script, SIGHUP)); break;
        case Stop::HupToGroup: ASSERT_EQ(0, kill(-run.Pid(), SIGHUP)); break;
        case Stop::KillScript: ASSERT_EQ(0, kill(script, SIGKILL)); break;
        case Stop::StarterDies: ASSERT_EQ(0, kill(run.Pid(), SIGKILL)); break;
        case Stop::IntToGroup: ASSERT_EQ(0, kill(-run.Pid(), SIGINT)); break;
        }
        const int status = run.Wait(zoltest::kFaultOnlyMs);
        if (way.stop == Stop::KillScript || way.stop == Stop::StarterDies)
            EXPECT_EQ(128 + SIGKILL, status);
        else
            EXPECT_EQ(0, status) << "the script did not end whole on the signal";
        for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
             Running(script) && zoltest::MonotonicMs() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(Running(script)) << "the script runs on";
        const long long ended = zoltest::MonotonicMs();
        std::vector<Child> left = ProcessesOfRoot(s.root);
        while (!left.empty() && zoltest::MonotonicMs() < ended + 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = ProcessesOfRoot(s.root);
        }
        slowest_ms = std::max(slowest_ms, zoltest::MonotonicMs() - ended);
        for (const Child& c : left)
            ADD_FAILURE() << c.comm << " (pid " << c.pid << ") of the run still runs 5 s after the script's end";
        for (const Child& c : left) kill(c.pid, SIGKILL);
    }
    ::testing::Test::RecordProperty("slowest_end_of_the_programs_ms", static_cast<int>(slowest_ms));
    std::printf("stop figure: the last program of a run ended at most %lld ms after the script\n", slowest_ms);

    // The run after the last case gets ready on the same root.
    if (stage == Stage::Readiness) setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    std::string slow;
    if (stage == Stage::Running) {
        slow = SlowPythonDir();
        ASSERT_FALSE(slow.empty()) << "cannot make the slow python3";
        setenv("PATH", (slow + ":" + oldPath).c_str(), 1);
    }
    zoltest::Process last(runArgs);
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(last.Started());
    std::string line, seen;
    EXPECT_TRUE(SaysReady(last, readyLine, &line, &seen)) << seen;
    kill(last.Pid(), SIGTERM);
    EXPECT_EQ(0, last.Wait(zoltest::kFaultOnlyMs));
    if (!held.empty()) zoltest::RemoveTree(held);
    if (!slow.empty()) zoltest::RemoveTree(slow);
    zoltest::RemoveTree(s.root);
}

INSTANTIATE_TEST_SUITE_P(Stages, RunStop, ::testing::Values(Stage::Readiness, Stage::Running, Stage::Rtk),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             return std::string(info.param == Stage::Readiness ? "WaitingForReadiness"
                                                : info.param == Stage::Running ? "Running"
                                                                               : "RtkRunning");
                         });

// A second scripts/run given a running receiver's bus port, run-time root or
// COM1 port stops before it starts anything, with one line saying which,
// and the running receiver goes on answering as before.
TEST(RunScriptClash, SecondReceiverOnARunningOnesBusRootOrPortStopsWithOneLine)
{
    struct Settings {
        std::string root;
        int bus, com1, com2;
    };
    auto use = [](const Settings& s) {
        setenv("ZOL_COM1_TCP_PORT", std::to_string(s.com1).c_str(), 1);
        setenv("ZOL_COM2_TCP_PORT", std::to_string(s.com2).c_str(), 1);
        setenv("ZOL_KNOWN_PORT", std::to_string(s.bus).c_str(), 1);
        setenv("ZOL20_PROC_PATH", s.root.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (s.root + "/syslog.txt").c_str(), 1);
        setenv("ZOL_NVM_DIR", (s.root + "/nvm").c_str(), 1);
    };
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    const Settings first{zoltest::MakeTempRoot(), FreeBusPort(), FreePort(SOCK_STREAM), FreePort(SOCK_STREAM)};
    ASSERT_FALSE(first.root.empty());
    ASSERT_GT(first.bus, 0);
    ASSERT_GT(first.com1, 0);
    ASSERT_GT(first.com2, 0);
    use(first);
    zoltest::Process run({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"});
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: receiver running", &line, &seen)) << seen;

    const std::string own = zoltest::MakeTempRoot();
    ASSERT_FALSE(own.empty());
    const int ownBus = FreeBusPort(), ownCom1 = FreePort(SOCK_STREAM), ownCom2 = FreePort(SOCK_STREAM);
    const std::string busLine = "run: bus port " + std::to_string(first.bus) +
                                " is in use (another receiver's bus?): nothing started; give this receiver a free "
                                "ZOL_KNOWN_PORT\n";
    const std::string rootLine = "run: run-time root " + first.root + " is held by a running receiver (pid " +
                                 std::to_string(run.Pid()) +
                                 "): nothing started; give this receiver its own ZOL20_PROC_PATH\n";
    const std::string portLine = "run: TCP port " + std::to_string(first.com1) +
                                 " is in use (another receiver's port?): nothing started; give this receiver free "
                                 "ZOL_COM1_TCP_PORT and ZOL_COM2_TCP_PORT\n";
    struct Case {
        const char* what;
        Settings second;
        const std::string& said;
    };
    const Case cases[] = {
        {"the same bus port", {own, first.bus, ownCom1, ownCom2}, busLine},
        {"the same run-time root", {first.root, ownBus, ownCom1, ownCom2}, rootLine},
        {"the same COM1 port", {own, ownBus, first.com1, ownCom2}, portLine},
    };
    for (const Case& c : cases) {
        use(c.second);
        std::string out;
        EXPECT_EQ(1, zoltest::RunProgram({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"}, &out, 60000)) << c.what;
        EXPECT_EQ(c.said, out) << c.what;
    }
    // Nothing of the second receivers ran in a root of their own.
    EXPECT_FALSE(std::ifstream(own + "/run/zolregistry.out").good());

    // The first receiver answers on COM1.
    std::string answer;
    const auto until = Clock::now() + std::chrono::seconds(60);
    do answer = Ask(first.com1, "LOG VERSIONA ONCE\r\n", "response: OK", 5000);
    while (answer.find("response: OK") == std::string::npos && Clock::now() < until);
    EXPECT_NE(std::string::npos, answer.find("$command,LOG VERSIONA ONCE,response: OK")) << answer;
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs)); // the script stops its receivers within its own bounds
    zoltest::RemoveTree(own);
    zoltest::RemoveTree(first.root);
}

// A connection that stays open: lines typed into it, and what came back.
class Conn {
public:
    explicit Conn(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Conn()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    bool Type(const std::string& line)
    {
        const std::string s = line + "\r\n";
        return m_fd >= 0 && write(m_fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // Reads until the text has come or the time is up; all read so far.
    const std::string& Until(const std::string& text, int timeoutMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_got.find(text) == std::string::npos && Clock::now() < end && m_fd >= 0) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_fd, buf, sizeof(buf));
            if (n <= 0) break;
            m_got.append(buf, static_cast<size_t>(n));
        }
        return m_got;
    }
    // Takes in what has arrived by now; the length read so far.
    size_t Drain()
    {
        for (;;) {
            pollfd p = {m_fd, POLLIN, 0};
            if (m_fd < 0 || poll(&p, 1, 0) <= 0) return m_got.size();
            char buf[4096];
            ssize_t n = read(m_fd, buf, sizeof(buf));
            if (n <= 0) return m_got.size();
            m_got.append(buf, static_cast<size_t>(n));
        }
    }
    // Whether the text arrives after the first `from` bytes within the time.
    bool ArrivesAfter(const std::string& text, size_t from, int timeoutMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (m_got.size() > from && m_got.find(text, from) != std::string::npos) return true;
            if (Clock::now() >= end || m_fd < 0) return false;
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_fd, buf, sizeof(buf));
            if (n <= 0) return false;
            m_got.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_got;
};

// A logger that only reads (`nc 127.0.0.1 PORT > file`) keeps its port for
// the idle time scripts/run is given (ZOL_PORT_IDLE_SECONDS), on COM1 and
// COM2 alike; a newcomer takes the port only after that time, and the
// logger is told which time that was.
TEST(RunScriptIdle, ThePortsTakeTheIdleTimeOfTheSetting)
{
    RunSettings s;
    s.root = zoltest::MakeTempRoot();
    ASSERT_FALSE(s.root.empty());
    ASSERT_GT(s.bus, 0);
    ASSERT_GT(s.com1, 0);
    ASSERT_GT(s.com2, 0);
    s.Use();
    // Short, so that the test need not wait out the ports' own 10 s.
    setenv("ZOL_PORT_IDLE_SECONDS", "2", 1);
    zoltest::Process run({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"});
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: receiver running", &line, &seen)) << seen;
    unsetenv("ZOL_PORT_IDLE_SECONDS");
    for (const auto& port : {std::make_pair(std::string("COM1"), s.com1), std::make_pair(std::string("COM2"), s.com2)}) {
        Conn logger(port.second);
        ASSERT_TRUE(logger.Ok()) << port.first;
        // Newcomers knock until the logger is told it gave way; each is
        // told the port is busy until then.
        const std::string gave = "zolport " + port.first + ": idle for ";
        int knocks = 0;
        for (const auto until = Clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
             logger.Until(gave, 300).find(gave) == std::string::npos && Clock::now() < until; ++knocks)
            Ask(port.second, "", "\n", 5000);
        const std::string& got = logger.Until("the port goes to another client", 5000);
        EXPECT_NE(std::string::npos, got.find(gave + "2 s, the port goes to another client"))
            << port.first << " after " << knocks << " newcomers: " << got;
    }
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs));
    zoltest::RemoveTree(s.root);
}

// ZOLMain killed under scripts/run: the script starts it again and the logs
// requested on every port (not saved) flow again with nothing typed.
TEST(RunScriptRestart, EveryPortsLogsComeBackAfterZolMainIsKilled)
{
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const int com1 = FreePort(SOCK_STREAM);
    const int com2 = FreePort(SOCK_STREAM);
    const int bus = FreeBusPort();
    ASSERT_GT(com1, 0);
    ASSERT_GT(com2, 0);
    ASSERT_GT(bus, 0);
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
    setenv("ZOL_COM2_TCP_PORT", std::to_string(com2).c_str(), 1);
    setenv("ZOL_KNOWN_PORT", std::to_string(bus).c_str(), 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    // Everything else under the root, as the script's defaults put it.
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_NVM_DIR");

    zoltest::Process run({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"});
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: receiver running", &line, &seen)) << seen;

    Conn c1(com1);
    ASSERT_TRUE(c1.Ok());
    for (const std::string& l : {std::string("LOG COM1 PSRPOSA ONTIME 1"), std::string("LOG COM2 PSRPOSA ONTIME 1")}) {
        ASSERT_TRUE(c1.Type(l));
        const std::string ok = "$command," + l + ",response: OK";
        ASSERT_NE(c1.Until(ok, 60000).find(ok), std::string::npos) << c1.Until("", 0);
    }
    Conn c2(com2);
    ASSERT_TRUE(c2.Ok());
    ASSERT_TRUE(c1.ArrivesAfter("#PSRPOSA", 0, 60000)) << c1.Until("", 0);
    ASSERT_TRUE(c2.ArrivesAfter("#PSRPOSA", 0, 60000)) << c2.Until("", 0);

    pid_t mainPid = -1;
    for (const Child& c : ChildrenOf(run.Pid()))
        if (c.comm == "ZOLMain") mainPid = c.pid;
    ASSERT_GT(mainPid, 0);
    const std::string sysLog = root + "/syslog.txt";
    // Each port keeps the request for its own output and gives it to the
    // new ZOLMain once that one is on the bus.
    const std::string given[] = {"COM1: ZOLMain started again, 1 log request(s) sent again",
                                 "COM2: ZOLMain started again, 1 log request(s) sent again"};
    for (const std::string& g : given) ASSERT_EQ(0, zoltest::SysLogCount(g, sysLog)) << g;
    ASSERT_EQ(0, kill(mainPid, SIGKILL));
    bool restarted = false;
    while (!restarted && run.ReadLine(&line, 60000))
        restarted = line.find("run: ZOLMain was killed by signal 9 (SIGKILL); starting it again") != std::string::npos;
    ASSERT_TRUE(restarted);
    for (const std::string& g : given) ASSERT_TRUE(zoltest::WaitSysLogCount(g, 1, 60000, sysLog)) << "not seen: " << g;
    // The killed ZOLMain's last output came in ahead of the new one's table
    // entry on each port, so it has reached the client: every PSRPOSA from
    // here on comes from the new ZOLMain.
    const size_t from1 = c1.Drain(), from2 = c2.Drain();
    EXPECT_TRUE(c1.ArrivesAfter("#PSRPOSA", from1, 60000)) << "COM1: " << c1.Until("", 0).substr(from1);
    EXPECT_TRUE(c2.ArrivesAfter("#PSRPOSA", from2, 60000)) << "COM2: " << c2.Until("", 0).substr(from2);

    ASSERT_EQ(0, kill(run.Pid(), SIGTERM));
    EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs)); // the script stops its receivers within its own bounds
    zoltest::RemoveTree(root);
}

// Seconds since the machine started (a system log's first field, one clock
// for both receivers) of the first line of the log that holds `text`; -1
// when none does.
double FirstSysLogSecond(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) return atof(line.c_str());
    return -1.0;
}

// scripts/run --rtk: a base and a rover on one host, each with its own bus,
// run-time root and ports; the base's corrections reach the rover's COM2
// and the rover's GGA turns RTK fixed (quality 4). Neither receiver writes
// the board's /tmp files: each keeps its PPS file in its own root.
TEST(RunScriptRtk, BaseAndRoverSideBySideGiveAFixedRover)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    std::ifstream bp(dir + "base_position.txt");
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(bp >> lat >> lon >> h) << "base_position.txt missing under " << dir;
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const int bus = FreeBusPort(2);
    const int com1 = FreeRtkComPorts(37);
    ASSERT_GT(com1, 0);
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(UseRtkRunSettings(com1, bus, root)) << kGeoidGrid << " missing (Debian package proj-data): run scripts/setup";

    zoltest::Process run({"/bin/bash", ZOL_SOURCE_DIR "/scripts/run", "--rtk", dir + "base.obs", dir + "rover.obs",
                          dir + "base.nav"});
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: base station first", &line, &seen)) << seen;
    EXPECT_NE(seen.find("nc -C 127.0.0.1 " + std::to_string(com1) + "'"), std::string::npos) << seen;
    EXPECT_NE(seen.find("nc -C 127.0.0.1 " + std::to_string(com1 + 10) + "'"), std::string::npos) << seen;

    // The base station: its position (above the geoid) and its corrections.
    Conn base(com1);
    ASSERT_TRUE(base.Ok());
    char fix[128];
    snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", lat, lon, h - GetUndulation(lat, lon));
    for (const std::string& l : {std::string(fix), std::string("LOG COM2 RTCM1005 ONTIME 10"),
                                std::string("LOG COM2 RTCM1074 ONTIME 1"), std::string("LOG COM2 RTCM1094 ONTIME 1"),
                                std::string("LOG COM2 RTCM1124 ONTIME 1")}) {
        ASSERT_TRUE(base.Type(l));
        const std::string ok = "$command," + l + ",response: OK";
        EXPECT_NE(base.Until(ok, 30000).find(ok), std::string::npos) << base.Until("", 0);
    }
    Conn rover(com1 + 10);
    ASSERT_TRUE(rover.Ok());
    ASSERT_TRUE(rover.Type("LOG COM1 GPGGA ONTIME 1"));
    // The rover fixes within a minute of its epochs (it does so within
    // seconds of the first corrections): a GGA of quality 4 among its first
    // 60. Counted in epochs, not in wall time, which a loaded machine
    // stretches; the wall-time bound only stops a rover that went silent.
    int ggas = 0;
    bool fixed = false;
    size_t from = 0;
    for (const auto end = Clock::now() + std::chrono::minutes(5); !fixed && ggas < 60 && Clock::now() < end;) {
        if (!rover.ArrivesAfter("\r\n", from, 2000)) continue;
        const std::string& text = rover.Until("", 0);
        for (size_t eol; !fixed && (eol = text.find("\r\n", from)) != std::string::npos; from = eol + 2) {
            const std::string gga = text.substr(from, eol - from);
            if (gga.compare(0, 7, "$GPGGA,") != 0) continue;
            ++ggas;
            const std::vector<std::string> f = zoltest::SplitFields(gga, ',');
            fixed = f.size() > 6 && f[6] == "4";
        }
    }
    ASSERT_TRUE(fixed) << ggas << " GGA sentences without a fix: " << rover.Until("", 0);

    // Both replays start once both receivers run, the base's first: a base
    // replaying while the rover's programs still start (half a minute on a
    // loaded machine) is ahead of the rover by more epochs than the rover
    // holds, and the rover never fixes.
    const double baseReplay = FirstSysLogSecond(root + "/base/syslog.txt", "zolbaseband: replaying");
    const double roverReplay = FirstSysLogSecond(root + "/rover/syslog.txt", "zolbaseband: replaying");
    const double roverPorts = FirstSysLogSecond(root + "/rover/syslog.txt", "[COM2] COM2 Create Log OK");
    ASSERT_GT(baseReplay, 0.0);
    ASSERT_GT(roverReplay, 0.0);
    ASSERT_GT(roverPorts, 0.0);
    EXPECT_GE(baseReplay, roverPorts) << "the base's replay began before the rover's COM2 was on its bus";
    EXPECT_GE(roverReplay, baseReplay) << "the rover's replay began before the base's";

    // Each receiver keeps its own state: PPS file and system log in its root.
    for (const char* r : {"/base", "/rover"}) {
        EXPECT_TRUE(std::ifstream(root + r + "/pps.bin").good()) << r;
        EXPECT_TRUE(std::ifstream(root + r + "/syslog.txt").good()) << r;
    }
    std::ifstream roverLog(root + "/rover/syslog.txt");
    const std::string roverText((std::istreambuf_iterator<char>(roverLog)), std::istreambuf_iterator<char>());
    EXPECT_NE(roverText.find("RTCMSenderName: COM2"), std::string::npos) << "the rover took no corrections on COM2";

    ASSERT_EQ(0, kill(run.Pid(), SIGTERM));
    EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs)); // the script stops its receivers within its own bounds
    zoltest::RemoveTree(root);
}

} // namespace

namespace {

// scripts/run given a file it cannot read stops before it builds or starts
// anything, naming the file in one line, with status 2.
TEST(RunScriptArguments, UnreadableFileIsNamedInOneLineAndNothingStarts)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    const std::string missing = root + "/no-such-file.obs";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } const cases[] = {
        {{"--rinex", missing, dir + "base.nav"}, "run: cannot read --rinex OBS " + missing + ": nothing started\n"},
        {{"--rinex", dir + "rover.obs", missing, "--loop"}, "run: cannot read --rinex NAV " + missing + ": nothing started\n"},
        {{"--pace", "max", "--rinex", dir + "rover.obs", dir + "base.nav", "--rinex2", missing},
         "run: cannot read --rinex2 " + missing + ": nothing started\n"},
        {{"--rtk", dir + "base.obs", missing, dir + "base.nav"}, "run: cannot read ROVER_OBS " + missing + ": nothing started\n"},
        {{"--rtk", dir + "base.obs", dir + "rover.obs", missing}, "run: cannot read NAV " + missing + ": nothing started\n"},
        {{"--rinex", dir}, "run: cannot read --rinex OBS " + dir + ": nothing started\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(2, zoltest::RunProgram(args, &out, 60000)) << c.said;
        EXPECT_EQ(c.said, out);
    }
    // Nothing ran: no program's output folder, no lock taken.
    EXPECT_FALSE(std::ifstream(root + "/run/zolregistry.out").good());
    EXPECT_FALSE(std::ifstream(root + "/run.lock").good());
    zoltest::RemoveTree(root);
}

// A run that stops before it starts anything says why in one line on
// stderr, and nothing on stdout: a script that keeps the run's stdout (its
// progress) still sees every fault.
TEST(RunScriptArguments, EveryFaultLineGoesToStderr)
{
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const int bus = FreeBusPort(), com1 = FreePort(SOCK_STREAM), com2 = FreePort(SOCK_STREAM);
    ASSERT_GT(bus, 0);
    ASSERT_GT(com1, 0);
    ASSERT_GT(com2, 0);
    auto bound = [](int type, int port) {
        int fd = socket(AF_INET, type, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    };
    struct Case {
        const char* what;
        std::string knownPort, buildDir;
        int holdUdp, holdTcp;  // ports this test holds meanwhile (0: none)
        bool holdRoot;
        int status;
        std::string said;
    } const cases[] = {
        {"a bus port out of range", "80", ZOL_BUILD_DIR, 0, 0, false, 2,
         "run: ZOL_KNOWN_PORT must be a number from 2001 to 60000 (is 80)\n"},
        {"programs not built", std::to_string(bus), root + "/nowhere", 0, 0, false, 1,
         "run: " + root + "/nowhere/bin/zolregistry is missing; build it first\n"},
        {"a busy bus port", std::to_string(bus), ZOL_BUILD_DIR, bus, 0, false, 1,
         "run: bus port " + std::to_string(bus) +
             " is in use (another receiver's bus?): nothing started; give this receiver a free ZOL_KNOWN_PORT\n"},
        {"a busy COM1 port", std::to_string(bus), ZOL_BUILD_DIR, 0, com1, false, 1,
         "run: TCP port " + std::to_string(com1) +
             " is in use (another receiver's port?): nothing started; give this receiver free ZOL_COM1_TCP_PORT and "
             "ZOL_COM2_TCP_PORT\n"},
        {"a held run-time root", std::to_string(bus), ZOL_BUILD_DIR, 0, 0, true, 1,
         "run: run-time root " + root + " is held by a running receiver (pid " + std::to_string(getpid()) +
             "): nothing started; give this receiver its own ZOL20_PROC_PATH\n"},
    };
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
    setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
    setenv("ZOL_COM2_TCP_PORT", std::to_string(com2).c_str(), 1);
    const std::string errFile = root + "/stderr.txt";
    for (const Case& c : cases) {
        setenv("ZOL_KNOWN_PORT", c.knownPort.c_str(), 1);
        setenv("ZOL_RUN_BUILD_DIR", c.buildDir.c_str(), 1);
        const int udp = c.holdUdp ? bound(SOCK_DGRAM, c.holdUdp) : -1;
        const int tcp = c.holdTcp ? bound(SOCK_STREAM, c.holdTcp) : -1;
        ASSERT_TRUE(!c.holdUdp || udp >= 0) << c.what << ": port " << c.holdUdp << " taken meanwhile";
        ASSERT_TRUE(!c.holdTcp || tcp >= 0) << c.what << ": port " << c.holdTcp << " taken meanwhile";
        int lock = -1;
        if (c.holdRoot) {
            lock = open((root + "/run.lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
            const std::string pid = std::to_string(getpid()) + "\n";
            ASSERT_EQ(static_cast<ssize_t>(pid.size()), write(lock, pid.data(), pid.size()));
        }
        std::string out;
        const int status = zoltest::RunProgram(
            {"/bin/sh", "-c", "exec /bin/bash " ZOL_SOURCE_DIR "/scripts/run 2>'" + errFile + "'"}, &out, 60000);
        std::ifstream in(errFile);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(c.status, status) << c.what;
        EXPECT_EQ("", out) << c.what << ": said on stdout";
        EXPECT_EQ(c.said, err) << c.what;
        if (udp >= 0) close(udp);
        if (tcp >= 0) close(tcp);
        if (lock >= 0) close(lock);
        unlink((root + "/run.lock").c_str());
    }
    // Nothing ran.
    EXPECT_FALSE(std::ifstream(root + "/run/zolregistry.out").good());
    zoltest::RemoveTree(root);
}

// Inputs the replay device cannot replay (a readable file that is not RINEX,
// a wrong replay option) stop scripts/run before it starts anything, with
// the replay device's reason in one line on stderr.
TEST(RunScriptArguments, InputsOfTheWrongFormAreNamedBeforeAnythingStarts)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::string text = root + "/notes.txt";
    std::ofstream(text) << "A line of text\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } const cases[] = {
        {{"--rinex", text, dir + "base.nav"}, 1,
         "run: zolbaseband: nothing to replay: " + text +
             ": not a RINEX file (first line has no RINEX VERSION / TYPE): nothing started\n"},
        {{"--rtk", dir + "base.obs", dir + "rover.obs", text}, 1,
         "run: zolbaseband: nothing to replay: " + text +
             ": not a RINEX navigation file (no RINEX VERSION / TYPE line): nothing started\n"},
        {{"--rtk", dir + "base.obs", text, dir + "base.nav"}, 1,
         "run: zolbaseband: nothing to replay: " + text +
             ": not a RINEX file (first line has no RINEX VERSION / TYPE): nothing started\n"},
    };
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    unsetenv("ZOL_COM1_TCP_PORT");
    unsetenv("ZOL_COM2_TCP_PORT");
    unsetenv("ZOL_KNOWN_PORT");
    const std::string errFile = root + "/stderr.txt";
    for (const Case& c : cases) {
        std::string command = "exec /bin/bash " ZOL_SOURCE_DIR "/scripts/run";
        for (const std::string& a : c.args) command += " '" + a + "'";
        command += " 2>'" + errFile + "'";
        std::string out;
        EXPECT_EQ(c.status, zoltest::RunProgram({"/bin/sh", "-c", command}, &out, 60000)) << c.said;
        std::ifstream in(errFile);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(c.said, err);
        EXPECT_EQ("", out) << c.said << ": said on stdout";
    }
    // Nothing ran: no program's output folder, no lock taken.
    EXPECT_FALSE(std::ifstream(root + "/run/zolregistry.out").good());
    EXPECT_FALSE(std::ifstream(root + "/run.lock").good());
    zoltest::RemoveTree(root);
}

// Every setting of scripts/run is checked before it builds or starts
// anything: a wrong one gets one line on stderr naming it and status 2, at
// once (no build is tried: the build folder given stays unmade).
TEST(RunScriptArguments, WrongPortSettingsAreNamedBeforeAnythingStarts)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::vector<std::string> rtk{"--rtk", dir + "base.obs", dir + "rover.obs", dir + "base.nav"};
    struct Case {
        std::string com1, com2, known;
        bool rtk;
        std::string said;
        std::string idle = "10";
    } const cases[] = {
        {"abc", "3002", "45000", false, "run: ZOL_COM1_TCP_PORT must be a number from 1 to 65535 (is abc)\n"},
        {"3001", "99999", "45000", false, "run: ZOL_COM2_TCP_PORT must be a number from 1 to 65535 (is 99999)\n"},
        {"0", "3002", "45000", false, "run: ZOL_COM1_TCP_PORT must be a number from 1 to 65535 (is 0)\n"},
        {"-1", "3002", "45000", false, "run: ZOL_COM1_TCP_PORT must be a number from 1 to 65535 (is -1)\n"},
        {"3001", "30 02", "45000", false, "run: ZOL_COM2_TCP_PORT must be a number from 1 to 65535 (is 30 02)\n"},
        {"3001", "3001", "45000", false,
         "run: ZOL_COM1_TCP_PORT and ZOL_COM2_TCP_PORT are both 3001: COM1 and COM2 need a port each\n"},
        {"3001", "03001", "45000", false,
         "run: ZOL_COM1_TCP_PORT and ZOL_COM2_TCP_PORT are both 3001: COM1 and COM2 need a port each\n"},
        // The rover's ports are the base's plus 10.
        {"65530", "3002", "45000", true, "run: ZOL_COM1_TCP_PORT must be a number from 1 to 65525 (is 65530)\n"},
        {"3001", "3011", "45000", true,
         "run: ZOL_COM1_TCP_PORT 3001 and ZOL_COM2_TCP_PORT 3011 are 10 apart: with --rtk the rover's ports (10 "
         "higher) would be the base's\n"},
        {"3001", "3002", "abc", false, "run: ZOL_KNOWN_PORT must be a number from 2001 to 60000 (is abc)\n"},
        {"3001", "3002", "60000", true, "run: ZOL_KNOWN_PORT must be a number from 2001 to 59999 (is 60000)\n"},
        {"3001", "3002", "45000", false,
         "run: ZOL_PORT_IDLE_SECONDS must be a number of seconds from 1 to 86400 (is 0)\n", "0"},
        {"3001", "3002", "45000", false,
         "run: ZOL_PORT_IDLE_SECONDS must be a number of seconds from 1 to 86400 (is 86401)\n", "86401"},
        {"3001", "3002", "45000", false,
         "run: ZOL_PORT_IDLE_SECONDS must be a number of seconds from 1 to 86400 (is 1.5)\n", "1.5"},
    };
    unsetenv("ZOL_RUN_NO_BUILD");
    const std::string notBuilt = root + "/build";
    setenv("ZOL_RUN_BUILD_DIR", notBuilt.c_str(), 1);
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    const std::string errFile = root + "/stderr.txt";
    for (const Case& c : cases) {
        setenv("ZOL_COM1_TCP_PORT", c.com1.c_str(), 1);
        setenv("ZOL_COM2_TCP_PORT", c.com2.c_str(), 1);
        setenv("ZOL_KNOWN_PORT", c.known.c_str(), 1);
        setenv("ZOL_PORT_IDLE_SECONDS", c.idle.c_str(), 1);
        std::string command = "exec /bin/bash " ZOL_SOURCE_DIR "/scripts/run";
        if (c.rtk)
            for (const std::string& a : rtk) command += " '" + a + "'";
        command += " 2>'" + errFile + "'";
        std::string out;
        const auto t0 = Clock::now();
        const int status = zoltest::RunProgram({"/bin/sh", "-c", command}, &out, 60000);
        const double took_s = std::chrono::duration<double>(Clock::now() - t0).count();
        std::ifstream in(errFile);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(2, status) << c.said;
        EXPECT_EQ(c.said, err);
        EXPECT_EQ("", out) << c.said << ": said on stdout";
        EXPECT_LT(took_s, 3.0) << c.said;
    }
    unsetenv("ZOL_PORT_IDLE_SECONDS");
    struct stat st;
    EXPECT_NE(0, stat(notBuilt.c_str(), &st)) << "a build was tried";
    EXPECT_FALSE(std::ifstream(root + "/run.lock").good()) << "the run-time root was taken";
    zoltest::RemoveTree(root);
}

// Paths and run-time roots as a person gives them: scripts/run takes each
// from the folder the person stands in, and a root that cannot work is
// refused at once, in one line naming the limit, before anything starts.
enum class RootGiven {
    Short,       // an absolute root of a few characters
    Relative,    // "state" or "pair": under the folder the person stands in
    Long120,     // an absolute root of 120 characters (the programs take 127)
    Space,       // a root with a space in it
    Long128,     // 128 characters: one over the programs' limit
    RtkLong122,  // 122 characters with --rtk, whose receivers' roots are 6 longer
};

struct PathCase {
    const char* name;
    std::vector<std::string> args;  // relative to the scratch folder the person stands in
    RootGiven root;
    int status;         // -1: the receiver (or the pair) gets ready
    const char* said;   // the ready line's start, or the refusal with {scratch} and {root} in it
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class RunScriptPaths : public ::testing::TestWithParam<PathCase> {};

// A free TCP port for COM1 whose next one (COM2), and with --rtk the
// rover's two (10 higher), are free too, all below the host's ephemeral
// ports (32768 up): a port picked there may be taken by another test's
// outgoing connection before the receiver listens on it. 0 when none.
int FreeComPorts(bool rtk)
{
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> start(20000, 32700);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int c = start(pick);
        bool free = true;
        for (int p : {c, c + 1, c + 10, c + 11}) {
            if (!rtk && p >= c + 10) break;
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa;
            memset(&sa, 0, sizeof(sa));
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(p));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = free && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
            close(fd);
        }
        if (free) return c;
    }
    return 0;
}

// A root of exactly `length` characters under `dir`.
std::string RootOfLength(const std::string& dir, size_t length)
{
    std::string r = dir + "/";
    while (r.size() < length) r += std::string(1, static_cast<char>('a' + r.size() % 26));
    return r.substr(0, length);
}

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

TEST_P(RunScriptPaths, TakenFromWhereThePersonStandsOrRefusedAtOnce)
{
    const PathCase& c = GetParam();
    const bool rtk = !c.args.empty() && c.args[0] == "--rtk";
    // The folder the person stands in, with the recording's files in nav/
    // (and no other way to them).
    const std::string scratch = zoltest::MakeTempRoot();
    ASSERT_FALSE(scratch.empty());
    const std::string src = zoltest::RinexRecordingDir("static_1m_2024");
    ASSERT_TRUE(std::ifstream(src + "rover.obs").good()) << "recorded data missing: " << src;
    ASSERT_EQ(0, mkdir((scratch + "/nav").c_str(), 0755));
    for (const char* f : {"base.obs", "rover.obs", "base.nav"})
        ASSERT_EQ(0, symlink((src + f).c_str(), (scratch + "/nav/" + f).c_str())) << f;

    std::string root, expectRoot;
    switch (c.root) {
        case RootGiven::Short: root = expectRoot = scratch + "/r"; break;
        case RootGiven::Relative: root = rtk ? "pair" : "state"; expectRoot = scratch + "/" + root; break;
        case RootGiven::Long120: root = expectRoot = RootOfLength(scratch, 120); break;
        case RootGiven::Space: root = expectRoot = scratch + "/a root"; break;
        case RootGiven::Long128: root = expectRoot = RootOfLength(scratch, 128); break;
        case RootGiven::RtkLong122: root = expectRoot = RootOfLength(scratch, 122); break;
    }
    // Whatever the project folder held before, the run adds nothing to it.
    struct stat st;
    const bool inProjectBefore = stat((std::string(ZOL_SOURCE_DIR) + "/" + root).c_str(), &st) == 0;

    const int bus = FreeBusPort(2);
    const int com1 = FreeComPorts(rtk);
    const int com2 = com1 + 1;
    ASSERT_GT(bus, 0);
    ASSERT_GT(com1, 0);
    ASSERT_GT(com2, 0);
    if (rtk) {
        ASSERT_TRUE(UseRtkRunSettings(com1, bus, root)) << "geoid grid missing: " << kGeoidGrid;
    } else {
        setenv("ZOL_RUN_NO_BUILD", "1", 1);
        setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
        setenv("ZOL_COM1_TCP_PORT", std::to_string(com1).c_str(), 1);
        setenv("ZOL_COM2_TCP_PORT", std::to_string(com2).c_str(), 1);
        setenv("ZOL_KNOWN_PORT", std::to_string(bus).c_str(), 1);
        setenv("ZOL20_PROC_PATH", root.c_str(), 1);
        unsetenv("ZOL_SYSLOG_FILE");
        unsetenv("ZOL_NVM_DIR");
    }
    // Started from the scratch folder, as a person who stands there.
    std::vector<std::string> args{"/bin/sh", "-c", "cd \"$0\" && exec /bin/bash \"$@\"", scratch,
                                  ZOL_SOURCE_DIR "/scripts/run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string said = Replaced(Replaced(c.said, "{scratch}", scratch), "{root}", expectRoot);

    if (c.status >= 0) {
        std::string out;
        const long long t0 = zoltest::MonotonicMs();
        EXPECT_EQ(c.status, zoltest::RunProgram(args, &out, 60000));
        ::testing::Test::RecordProperty("refused_after_ms", static_cast<int>(zoltest::MonotonicMs() - t0));
        EXPECT_EQ(said + "\n", out);
        // Nothing was made: no root, nothing in the project folder.
        EXPECT_NE(0, stat(expectRoot.c_str(), &st)) << expectRoot << " was made";
    } else {
        zoltest::Process run(args);
        ASSERT_TRUE(run.Started());
        RunReaper reaper{run};
        // The script says it is ready or why not, each of its waits bounded
        // by itself: read until then, bound only by the case's own time-out.
        std::string line, seen;
        bool ready = false;
        while (!ready && run.ReadLine(&line, 280000)) {
            seen += line + "\n";
            ready = line.find(said) != std::string::npos;
        }
        ASSERT_TRUE(ready) << seen;
        if (rtk) {
            EXPECT_NE(std::string::npos, line.find("state in " + expectRoot + "/rover")) << line;
            EXPECT_EQ(0, stat((expectRoot + "/base/run/ZOLMain.out").c_str(), &st)) << seen;
        } else {
            EXPECT_NE(std::string::npos, line.find("state in " + expectRoot + ", system log " + expectRoot +
                                                   "/syslog.txt"))
                << line;
            EXPECT_EQ(0, stat((expectRoot + "/run/ZOLMain.out").c_str(), &st)) << seen;
        }
        ASSERT_EQ(0, kill(run.Pid(), SIGTERM));
        // What it says until it ends (the stop, or what went wrong before).
        const std::string rest = run.ReadAll(zoltest::kFaultOnlyMs);
        EXPECT_EQ(0, run.Wait(1000)) << seen << rest;
    }
    if (!inProjectBefore) {
        EXPECT_NE(0, stat((std::string(ZOL_SOURCE_DIR) + "/" + root).c_str(), &st))
            << root << " was made in the project folder";
    }
    zoltest::RemoveTree(scratch);
}

const PathCase kPathCases[] = {
    {"RelativeFilesFromAnotherFolder", {"--rinex", "nav/rover.obs", "nav/base.nav", "--loop"}, RootGiven::Short, -1,
     "run: receiver running"},
    {"RelativeRootWhereThePersonStands", {}, RootGiven::Relative, -1, "run: receiver running"},
    {"RootOf120Characters", {"--rinex", "./nav/rover.obs", "nav/base.nav"}, RootGiven::Long120, -1,
     "run: receiver running"},
    {"RootWithASpace", {"--rinex", "nav/rover.obs", "nav/base.nav", "--loop"}, RootGiven::Space, -1,
     "run: receiver running"},
    {"RtkRelativeFilesAndRoot", {"--rtk", "nav/base.obs", "nav/rover.obs", "nav/base.nav"}, RootGiven::Relative, -1,
     "run: rover running"},
    {"RootOf128CharactersRefused", {}, RootGiven::Long128, 2,
     "run: ZOL20_PROC_PATH {root} is 128 bytes long: the programs take a run-time root of at most 127 bytes; "
     "give a shorter one"},
    {"RtkRootOf122CharactersRefused", {"--rtk", "nav/base.obs", "nav/rover.obs", "nav/base.nav"},
     RootGiven::RtkLong122, 2,
     "run: ZOL20_PROC_PATH {root} is 122 bytes long: the programs take a run-time root of at most 127 bytes, 121 "
     "with --rtk (its receivers' roots are {root}/base and {root}/rover); give a shorter one"},
    {"MissingRelativeFileNamedWhole", {"--rinex", "nav/none.obs", "nav/base.nav"}, RootGiven::Short, 2,
     "run: cannot read --rinex OBS {scratch}/nav/none.obs: nothing started"},
    {"MissingRelativeRtkFileNamedWhole", {"--rtk", "nav/base.obs", "../rover.obs", "nav/base.nav"}, RootGiven::Short,
     2, "run: cannot read ROVER_OBS {scratch}/../rover.obs: nothing started"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunScriptPaths, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// What the documents show a person to type, in the order they show it: the
// sessions ("$ nc -C 127.0.0.1 PORT") of the lone receiver on the default
// recording (README.md, docs/commands.md) and of the base and rover of
// `scripts/run --rtk` (docs/rtk.md), and every "$ scripts/run --rtk" line.
struct ReadmeSession {
    bool rtkSection = false;  // in the part on a base and a rover
    int port = 0;             // as the document writes it
    std::string file;         // the document it is shown in
    std::vector<std::pair<std::string, std::string>> lines;  // typed, answer shown
};

struct ReadmeExamples {
    std::vector<std::vector<std::string>> rtkArgs;  // after "scripts/run", each line shown
    std::vector<ReadmeSession> sessions;
    std::vector<std::string> unreadable;
};

// A session belongs to the part on a base and a rover when a heading above
// it (any level) names one.
void ReadReadme(const std::string& path, ReadmeExamples& ex)
{
    std::ifstream in(path);
    if (!in) {
        ex.unreadable.push_back(path);
        return;
    }
    std::string line;
    bool rtk = false;
    ReadmeSession* s = nullptr;
    while (std::getline(in, line)) {
        if (line.compare(0, 1, "#") == 0 && line.find("# ") != std::string::npos)
            rtk = line.find("a base and a rover") != std::string::npos;
        if (line.compare(0, 4, "    ") != 0) {
            s = nullptr;
            continue;
        }
        const std::string text = line.substr(4);
        if (text.compare(0, 20, "$ scripts/run --rtk ") == 0) {
            std::istringstream words(text.substr(14));
            ex.rtkArgs.emplace_back();
            for (std::string w; words >> w;) ex.rtkArgs.back().push_back(w);
        } else if (text.compare(0, 18, "$ nc -C 127.0.0.1 ") == 0 && text.size() > 18 && isdigit(text[18])) {
            ex.sessions.push_back(ReadmeSession{rtk, atoi(text.c_str() + 18), path, {}});
            s = &ex.sessions.back();
        } else if (s != nullptr && !text.empty() && isupper(static_cast<unsigned char>(text[0]))) {
            s->lines.push_back({text, ""});
        } else if (s != nullptr && text.compare(0, 9, "$command,") == 0 && !s->lines.empty()) {
            s->lines.back().second = text;
        }
    }
}

// Degrees of an NMEA "ddmm.mmmm" field.
double NmeaDegrees(const std::string& field, const std::string& hemisphere)
{
    const double v = atof(field.c_str());
    const double deg = static_cast<int>(v / 100) + (v - 100 * static_cast<int>(v / 100)) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -deg : deg;
}

// The examples of the README and docs/ typed as written into the receivers
// scripts/run starts on the default recording: every answer is the one shown,
// the base set up as shown makes the rover's fixed positions lie within
// 2 cm of its survey, and the lone receiver's FIX POSITION (at the
// recording's place) gives fixed-position logs.
TEST(RunScriptReadme, ExamplesAsWrittenPutTheRoverOnItsSurvey)
{
    ReadmeExamples ex;
    for (const char* doc : {"/README.md", "/docs/commands.md", "/docs/rtk.md"})
        ReadReadme(ZOL_SOURCE_DIR + std::string(doc), ex);
    ASSERT_TRUE(ex.unreadable.empty()) << "cannot read " << ex.unreadable.front();
    ASSERT_GE(ex.rtkArgs.size(), 2u) << "the README and docs/rtk.md each show \"$ scripts/run --rtk ...\"";
    for (const auto& a : ex.rtkArgs) EXPECT_EQ(ex.rtkArgs.front(), a) << "the documents show different --rtk lines";
    ASSERT_GE(ex.rtkArgs.front().size(), 4u) << "no files in the \"$ scripts/run --rtk ...\" line";
    size_t readmeLines = 0;
    for (const ReadmeSession& s : ex.sessions)
        if (s.file == ZOL_SOURCE_DIR "/README.md") readmeLines += s.lines.size();
    EXPECT_GE(readmeLines, 4u) << "the README's quick start and commands in brief show no typed lines";
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    std::ifstream rp(dir + "rover_position.txt");
    double survey[3] = {0, 0, 0};
    ASSERT_TRUE(rp >> survey[0] >> survey[1] >> survey[2]) << "rover_position.txt missing under " << dir;
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const int bus = FreeBusPort(2);
    const int com1 = FreeRtkComPorts(53);
    ASSERT_GT(com1, 0);
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(UseRtkRunSettings(com1, bus, root)) << kGeoidGrid << " missing (Debian package proj-data): run scripts/setup";

    // The README's paths are relative to the top of the tree, where
    // scripts/run works.
    std::vector<std::string> args{"/bin/bash", ZOL_SOURCE_DIR "/scripts/run"};
    for (const std::string& a : ex.rtkArgs.front())
        args.push_back(a[0] == '-' ? a : std::string(ZOL_SOURCE_DIR "/") + a);
    zoltest::Process run(args);
    ASSERT_TRUE(run.Started());
    RunReaper reaper{run};
    std::string line, seen;
    ASSERT_TRUE(SaysReady(run, "run: base station first", &line, &seen)) << seen;

    // The README's ports are the defaults: 3001 the base's COM1 (a lone
    // receiver's before the part on a base and a rover), 3011 the rover's.
    // The lone receiver's examples run on the rover, which replays the
    // default recording.
    auto portOf = [&](const ReadmeSession& s) {
        if (s.port == 3011 || !s.rtkSection) return com1 + 10;
        return s.port == 3001 ? com1 : 0;
    };
    size_t typed = 0;
    for (const bool rtkPart : {true, false}) {
        for (const ReadmeSession& s : ex.sessions) {
            if (s.rtkSection != rtkPart) continue;
            ASSERT_NE(0, portOf(s)) << "a session of " << s.file << " on port " << s.port;
            Conn c(portOf(s));
            ASSERT_TRUE(c.Ok());
            size_t from = 0; // each answer is looked for after the one before
            for (const auto& l : s.lines) {
                ASSERT_TRUE(c.Type(l.first));
                const std::string echo = "$command," + l.first + ",response";
                ASSERT_TRUE(c.ArrivesAfter(echo, from, 30000)) << l.first << ": " << c.Until("", 0);
                const size_t at = c.Until("", 0).find(echo, from);
                ASSERT_TRUE(c.ArrivesAfter("\r\n", at, 5000));
                const std::string& got = c.Until("", 0);
                const size_t eol = got.find("\r\n", at);
                EXPECT_EQ(l.second, got.substr(at, eol - at)) << s.file << ": the answer to " << l.first;
                from = eol;
                ++typed;
                if (l.first.compare(0, 13, "FIX POSITION ") == 0 && !s.rtkSection) {
                    // The position it holds is given in the position logs
                    // from the next epoch on (the one under way may still
                    // be the computed one).
                    std::string best;
                    for (int epoch = 0; epoch < 5 && best.find(";SOL_COMPUTED,FIXEDPOS,") == std::string::npos;
                         ++epoch) {
                        // A request that reaches ZOLMain past the port's
                        // deadline (a machine too busy for 7 s) is refused
                        // with that reason and changes nothing: it is typed
                        // again, as a user would. Any other answer is judged.
                        const std::string asked = "$command,LOG BESTPOSA ONCE,response: ";
                        for (int attempt = 0;; ++attempt) {
                            const size_t sent = c.Drain();
                            ASSERT_TRUE(c.Type("LOG BESTPOSA ONCE"));
                            ASSERT_TRUE(c.ArrivesAfter(asked, sent, zoltest::kFaultOnlyMs)) << c.Until("", 0);
                            const size_t a = c.Until("", 0).find(asked, sent);
                            ASSERT_TRUE(c.ArrivesAfter("\r\n", a, zoltest::kFaultOnlyMs));
                            const std::string answer = c.Until("", 0).substr(a, c.Until("", 0).find("\r\n", a) - a);
                            if (answer.find("past its deadline") == std::string::npos || attempt == 4) {
                                ASSERT_EQ(0u, answer.rfind(asked + "OK*", 0)) << answer;
                                break;
                            }
                            std::printf("typed again: %s\n", answer.c_str());
                        }
                        ASSERT_TRUE(c.ArrivesAfter("#BESTPOSA,", from, 30000)) << c.Until("", 0);
                        const size_t b = c.Until("", 0).find("#BESTPOSA,", from);
                        ASSERT_TRUE(c.ArrivesAfter("\r\n", b, 5000));
                        best = c.Until("", 0).substr(b, c.Until("", 0).find("\r\n", b) - b);
                        from = b + best.size();
                    }
                    EXPECT_NE(std::string::npos, best.find(";SOL_COMPUTED,FIXEDPOS,")) << best;
                }
            }
        }
        if (!rtkPart) break;
        // The rover's fixed positions (GGA quality 4), once it has fixed:
        // within 2 cm of the survey, ellipsoidal height from GGA's altitude
        // and geoid fields.
        Conn rover(com1 + 10);
        ASSERT_TRUE(rover.Ok());
        ASSERT_TRUE(rover.Type("LOG COM1 GPGGA ONTIME 1"));
        int fixed = 0;
        std::string text;
        size_t from = 0;
        for (const auto end = Clock::now() + std::chrono::seconds(90); fixed < 10 && Clock::now() < end;) {
            if (!rover.ArrivesAfter("\r\n", from, 2000)) continue;
            text = rover.Until("", 0);
            for (size_t eol; (eol = text.find("\r\n", from)) != std::string::npos; from = eol + 2) {
                const std::string gga = text.substr(from, eol - from);
                if (gga.compare(0, 7, "$GPGGA,") != 0) continue;
                const std::vector<std::string> f = zoltest::SplitFields(gga, ',');
                if (f.size() < 12 || f[6] != "4") continue;
                const double lat = NmeaDegrees(f[2], f[3]), lon = NmeaDegrees(f[4], f[5]);
                const double h = atof(f[9].c_str()) + atof(f[11].c_str());
                const double kPi = 3.14159265358979323846;
                const double north = (lat - survey[0]) * kPi / 180 * 6371000;
                const double east = (lon - survey[1]) * kPi / 180 * 6371000 * cos(survey[0] * kPi / 180);
                const double err = sqrt(north * north + east * east + (h - survey[2]) * (h - survey[2]));
                EXPECT_LT(err, 0.02) << "a fixed rover position " << err << " m from the survey: " << gga;
                ++fixed;
            }
        }
        EXPECT_EQ(10, fixed) << "the rover's fixed GGA sentences: " << text;
    }
    EXPECT_GE(typed, 10u) << "the documents' examples were not found";

    ASSERT_EQ(0, kill(run.Pid(), SIGTERM));
    EXPECT_EQ(0, run.Wait(zoltest::kFaultOnlyMs)); // the script stops its receivers within its own bounds
    zoltest::RemoveTree(root);
}

} // namespace
