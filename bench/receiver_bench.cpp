// The whole receiver's own cost: registry, NVM, ZOLMain and five ports on a
// private bus, the replay device on the static_1m_2024 rover at wall-clock
// pace (epochs carried forward at rates above the file's 1 Hz), every port
// subscribed to ten logs at the epoch rate (10 Hz at 50 Hz: no log period a
// request may ask for below 0.1 s falls on the 20 ms epochs). ZOLMain's default
// baseband period is set to the rate, so it takes in every epoch of it.
// Measured on ZOLMain from /proc: CPU time per epoch it took in (counted
// from its per-epoch record), share of one core, and resident memory at the
// start and end of the window and its largest value; and through the
// allocation counter preloaded into it, its heap allocations (count and
// bytes) per epoch in the window.
//
// One run per rate (1, 10, 20, 50 Hz). The window is ZOL_BENCH_RECEIVER_SECONDS
// long (default 60) after a warm-up of ZOL_BENCH_RECEIVER_WARMUP (default 8 s).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/tables/CmdTables.h"

namespace {

const char* const kPorts[] = {"COM1", "COM2", "COM3", "ICOM1", "ICOM2"};
const char* const kLogs[] = {"GPGGA",   "GNRMC", "GNGSA", "GPZDA", "BESTPOSA",
                             "BESTVELA", "PSRPOSA", "PSRVELA", "TIMEA", "BESTPOSB"};

// What a port gave up to the answer to the line typed on it ("$command,LINE,
// response..."). The answer is waited for itself, however long a loaded
// machine takes: only a port that closed, a ZOLMain that ended or two
// minutes without the answer (a stall) give up, with *why set.
std::string AwaitAnswer(zoltest::Receiver& rx, const std::string& line, const std::string& port, std::string* why)
{
    const std::string key = "$command," + line + ",response";
    const long long stall = zoltest::MonotonicMs() + 2 * zoltest::kFaultOnlyMs;
    std::string got;
    for (;;) {
        got = rx.ReadUntil(key, 1000, port);
        if (got.find(key) != std::string::npos) return got;
        if (rx.Closed(port)) {
            *why = port + " closed the connection";
            return got;
        }
        zoltest::Process* main = rx.MainProcess();
        if (main == nullptr || main->Wait(0) != -1) {
            *why = "ZOLMain ended";
            return got;
        }
        if (zoltest::MonotonicMs() >= stall) {
            *why = "no answer in " + std::to_string(2 * zoltest::kFaultOnlyMs / 1000) + " s";
            return got;
        }
    }
}

double EnvSeconds(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    const double s = std::atof(v);
    return s > 0.0 ? s : fallback;
}

// User plus system CPU time of a whole process so far (s), from its CPU-time
// clock: to the nanosecond, where /proc/<pid>/stat gives 10 ms ticks (a
// quarter of a 1 Hz receiver's cost per epoch over a 40 s window). Negative
// when unreadable.
double CpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec ts{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Resident memory of a process (kB); -1 when unreadable.
long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

size_t Count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
    return n;
}

void BM_ReceiverAtRate(benchmark::State& st)
{
    const int hz = static_cast<int>(st.range(0));
    const double window_s = EnvSeconds("ZOL_BENCH_RECEIVER_SECONDS", 60.0);
    const double warmup_s = EnvSeconds("ZOL_BENCH_RECEIVER_WARMUP", 8.0);
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    if (!std::ifstream(dir + "rover.obs").good() || !std::ifstream(dir + "base.nav").good()) {
        st.SkipWithError(("recording missing under " + dir + " (ZOL_DATA_DIR)").c_str());
        return;
    }
    const int period_ms = 1000 / hz;
    char period[16];
    std::snprintf(period, sizeof period, "%g", (period_ms >= 50 ? period_ms : 100) / 1000.0);
    for (auto _ : st) {
        zoltest::Receiver rx;
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        o.bCountAllocations = true;
        o.mainEnv = {{"DEFAULT_BB_PERIOD", std::to_string(period_ms)}};
        if (const char* level = std::getenv("ZOL_BENCH_SYSLOG_LEVEL")) o.mainEnv.push_back({"ZOL_SYSLOG_LEVEL", level});
        if (!rx.Start(o)) {
            st.SkipWithError(("receiver did not start: " + rx.Error()).c_str());
            return;
        }
        // ZOLMain's start-up protection ends before the requests, so that
        // their answers and the first epochs are not held back.
        rx.EndStartProtection();
        for (const char* port : kPorts) {
            if (rx.TcpPort(port) == 0 && !rx.AddPort(port)) {
                st.SkipWithError(("port did not start: " + rx.Error()).c_str());
                return;
            }
            for (const char* log : kLogs) {
                const std::string line = std::string("LOG ") + port + " " + log + " ONTIME " + period;
                rx.Type(line, port);
                std::string why;
                const std::string answer = AwaitAnswer(rx, line, port, &why);
                if (answer.find("$command," + line + ",response: OK") == std::string::npos) {
                    st.SkipWithError(("\"" + line + "\" was not accepted" + (why.empty() ? "" : " (" + why + ")") +
                                      ": " + answer)
                                         .c_str());
                    return;
                }
                rx.Clear(port);
            }
        }
        if (!rx.StartReplay({"--rinex", dir + "rover.obs", dir + "base.nav", "--loop"})) {
            st.SkipWithError(("replay did not start: " + rx.Error()).c_str());
            return;
        }
        const pid_t pid = rx.MainProcess()->Pid();
        // Warm-up: the new period reaches the replay, the filters settle.
        std::map<std::string, std::string> seen;
        const auto warmEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(warmup_s);
        while (std::chrono::steady_clock::now() < warmEnd)
            for (const char* port : kPorts) {
                seen[port] += rx.ReadUntil("\x01", 40, port);
                rx.Clear(port);
            }
        for (const char* port : kPorts)
            for (const char* log : kLogs) {
                const std::string name(log);
                if (name.back() == 'B') continue; // binary: no text to look for
                // NMEA sentences carry the talker of the solution ("$GNZDA" for GPZDA).
                const std::string head = name[0] == 'G' ? name.substr(2) + "," : "#" + name + ",";
                if (seen[port].find(head) == std::string::npos) {
                    st.SkipWithError((std::string(port) + " gave no " + name + " during the warm-up").c_str());
                    return;
                }
            }
        const double cpu0 = CpuSeconds(pid);
        const long rss0 = RssKb(pid);
        long rssMax = rss0;
        zoltest::AllocationCounts alloc0, alloc1;
        if (!rx.MainAllocations(&alloc0)) {
            st.SkipWithError(rx.Error().c_str());
            return;
        }
        // Epoch time covered in the window: the record's steps added up (a
        // loop of the replay moves the time on by a week, not counted).
        long long prev_ms = rx.EpochRecordMs(), covered_ms = 0;
        size_t lines = 0, bytes = 0;
        std::string com1;
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + std::chrono::duration<double>(window_s);
        auto nextRss = t0 + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            for (const char* port : kPorts) {
                const std::string got = rx.ReadUntil("\x01", 40, port);
                rx.Clear(port);
                bytes += got.size();
                if (std::string(port) != "COM1") continue;
                // Whole lines only: a sentence may arrive in two reads.
                com1 += got;
                const size_t last = com1.rfind('\n');
                if (last == std::string::npos) continue;
                lines += Count(com1.substr(0, last), "$GPGGA");
                com1.erase(0, last + 1);
            }
            const long long now_ms = rx.EpochRecordMs();
            if (now_ms > prev_ms && prev_ms >= 0 && now_ms - prev_ms < 10000) covered_ms += now_ms - prev_ms;
            if (now_ms >= 0) prev_ms = now_ms;
            if (std::chrono::steady_clock::now() >= nextRss) {
                rssMax = std::max(rssMax, RssKb(pid));
                nextRss += std::chrono::seconds(1);
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds(pid) - cpu0;
        const long rss1 = RssKb(pid);
        const bool counted = rx.MainAllocations(&alloc1);
        const double epochs = static_cast<double>(covered_ms) / period_ms;
        rssMax = std::max(rssMax, rss1);
        rx.Stop();
        st.SetIterationTime(wall);
        st.counters["epochs"] = epochs;
        st.counters["epochs/s"] = epochs / wall;
        st.counters["GPGGA/s"] = static_cast<double>(lines) / wall;
        st.counters["cpu_us/epoch"] = epochs > 0 ? 1e6 * cpu / epochs : -1.0;
        st.counters["cpu_%core"] = 100.0 * cpu / wall;
        st.counters["rss_start_kB"] = static_cast<double>(rss0);
        st.counters["rss_end_kB"] = static_cast<double>(rss1);
        st.counters["rss_max_kB"] = static_cast<double>(rssMax);
        st.counters["out_kB/s"] = static_cast<double>(bytes) / 1024.0 / wall;
        st.counters["allocs/epoch"] = epochs > 0 ? static_cast<double>(alloc1.allocations - alloc0.allocations) / epochs : -1.0;
        st.counters["alloc_B/epoch"] = epochs > 0 ? static_cast<double>(alloc1.bytes - alloc0.bytes) / epochs : -1.0;
        if (!counted) st.SkipWithError(rx.Error().c_str());
        else if (epochs <= 0) st.SkipWithError("ZOLMain's epoch record did not move in the window");
        else if (lines == 0) st.SkipWithError("no GPGGA came out of COM1 in the window");
    }
}
BENCHMARK(BM_ReceiverAtRate)->Arg(1)->Arg(10)->Arg(20)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// How ZOLMain's cost grows with the ports it serves and the logs subscribed
// on them: the receiver at the file's 1 Hz, P port processes (COM1 and COM2,
// or the 20 port names the log registry knows: COM1-3, ICOM1-8, NCOM1-8,
// COM_30) and N requests "LOG port name ONTIME 1" dealt out over the ports in
// turn, each port taking the next log name of one list that it accepts: the
// ten logs of the rate benchmark first, then every ASCII and binary log of the
// log table in table order (so a port with k requests has the first k
// accepted names). 200 requests is the most a receiver takes: LOG is refused
// while its log list holds more than 200 entries. Two measures of each row,
// each in a receiver of its own:
// - BM_ZolMainGrowth: ZOLMain's CPU time (user + system, all threads) over a
//   window of whole epochs divided by the epochs it took in; the ports' own
//   processes are not counted. Also its heap allocations per epoch and the
//   bytes all ports gave per second. CPU time moves with what the rest of
//   the machine does.
// - BM_ZolMainGrowthInstructions: the instructions ZOLMain executes over a
//   window of whole epochs, counted by callgrind (ZOLMain alone runs under
//   it; every other program natively): the counters are zeroed as one epoch
//   record appears and dumped as the record ZOL_BENCH_GROWTH_IR_EPOCHS
//   (default 20) epochs later appears, so the same phase of an epoch opens
//   and closes the window. The dump is copied to ZOL_BENCH_CALLGRIND_DIR as
//   zolmain_growth_<ports>_<logs>.callgrind (scripts/bench_report.py reads
//   its total). Whether ZOLMain kept up under callgrind: epochs the record
//   skipped ("dropped"), its CPU share of the window ("busy_%") and the wall
//   time per epoch.
const char* const kGrowthPorts[] = {"COM1",  "COM2",  "COM3",  "ICOM1", "ICOM2", "ICOM3", "ICOM4",
                                    "ICOM5", "ICOM6", "ICOM7", "ICOM8", "NCOM1", "NCOM2", "NCOM3",
                                    "NCOM4", "NCOM5", "NCOM6", "NCOM7", "NCOM8", "COM_30"};

std::vector<std::string> GrowthLogNames()
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const char* log : kLogs)
        if (seen.insert(log).second) out.push_back(log);
    for (int i = 0; i < LOG_TABLE_ROWS; ++i) {
        const std::string n = g_astLogMsgTable[i].pszName;
        if (n.size() < 2 || (n.back() != 'A' && n.back() != 'B')) continue;
        if (seen.insert(n).second) out.push_back(n);
    }
    return out;
}

// `logs` requests "LOG port name ONTIME 1" dealt out over the ports in turn,
// each port walking the name list on its own up to the next name it
// accepts; taken[p] counts the logs port p took. False with *error set when
// a request has no answer or a port runs out of names it accepts.
bool DealRequests(zoltest::Receiver& rx, const std::vector<std::string>& used, const std::vector<std::string>& names,
                  int logs, std::vector<int>* taken, std::string* error)
{
    std::vector<size_t> next(used.size(), 0);
    taken->assign(used.size(), 0);
    std::string refusal;
    for (int r = 0; r < logs; ++r) {
        const size_t p = static_cast<size_t>(r) % used.size();
        const std::string& port = used[p];
        bool ok = false;
        while (!ok && next[p] < names.size()) {
            const std::string line = "LOG " + port + " " + names[next[p]++] + " ONTIME 1";
            rx.Type(line, port);
            const std::string key = "$command," + line + ",response";
            std::string why;
            const std::string answer = AwaitAnswer(rx, line, port, &why);
            const size_t at = answer.find(key);
            if (at == std::string::npos) {
                *error = "no answer to \"" + line + "\" (" + why + ")";
                return false;
            }
            ok = answer.compare(at + key.size(), 4, ": OK") == 0;
            if (!ok) refusal = answer.substr(at, answer.find('\n', at) - at);
            rx.Clear(port);
            if (refusal.find("more than 200") != std::string::npos) break; // the log list is full
        }
        if (!ok) {
            *error = port + " accepted only " + std::to_string((*taken)[p]) + " logs (request " + std::to_string(r + 1) +
                     "); last refusal: " + refusal;
            return false;
        }
        ++(*taken)[p];
    }
    return true;
}

// Where the growth rows' receiver stands once it is up: the ports it uses
// and what each took.
struct GrowthReceiver {
    zoltest::Receiver rx;
    std::vector<std::string> used;
    std::vector<int> taken;
};

// Starts a growth row's receiver (ZOLMain under `wrapper` when not empty),
// deals the requests, starts the replay and warms up until every port that
// took a log has given something. False with the benchmark skipped on error.
bool StartGrowthReceiver(benchmark::State& st, int ports, int logs, const std::vector<std::string>& wrapper,
                         bool countAllocations, double warmup_s, GrowthReceiver* g)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    if (!std::ifstream(dir + "rover.obs").good() || !std::ifstream(dir + "base.nav").good()) {
        st.SkipWithError(("recording missing under " + dir + " (ZOL_DATA_DIR)").c_str());
        return false;
    }
    if (ports < 1 || ports > static_cast<int>(std::size(kGrowthPorts))) {
        st.SkipWithError("port count out of range");
        return false;
    }
    zoltest::Receiver& rx = g->rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = ports >= 2;
    o.bCountAllocations = countAllocations;
    o.mainWrapper = wrapper;
    o.mainEnv = {{"DEFAULT_BB_PERIOD", "1000"}};
    if (const char* level = std::getenv("ZOL_BENCH_SYSLOG_LEVEL")) o.mainEnv.push_back({"ZOL_SYSLOG_LEVEL", level});
    if (!rx.Start(o)) {
        st.SkipWithError(("receiver did not start: " + rx.Error()).c_str());
        return false;
    }
    rx.EndStartProtection();
    g->used.assign(kGrowthPorts, kGrowthPorts + ports);
    for (const std::string& port : g->used)
        if (rx.TcpPort(port) == 0 && !rx.AddPort(port)) {
            st.SkipWithError(("port did not start: " + rx.Error()).c_str());
            return false;
        }
    std::string error;
    if (!DealRequests(rx, g->used, GrowthLogNames(), logs, &g->taken, &error)) {
        st.SkipWithError(error.c_str());
        return false;
    }
    if (!rx.StartReplay({"--rinex", dir + "rover.obs", dir + "base.nav", "--loop"})) {
        st.SkipWithError(("replay did not start: " + rx.Error()).c_str());
        return false;
    }
    // Every port read all along (a port whose reader stalls drops what it
    // is handed); the short wait on COM1 paces the loop.
    std::vector<size_t> warmBytes(g->used.size(), 0);
    const auto warmEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(warmup_s);
    while (std::chrono::steady_clock::now() < warmEnd)
        for (size_t p = 0; p < g->used.size(); ++p) {
            warmBytes[p] += rx.Received(g->used[p]).size();
            rx.Clear(g->used[p]);
            if (p == 0) rx.ReadUntil("\x01", 20, "COM1");
        }
    for (size_t p = 0; p < g->used.size(); ++p)
        if (g->taken[p] > 0 && warmBytes[p] == 0) {
            st.SkipWithError((g->used[p] + " gave nothing during the warm-up").c_str());
            return false;
        }
    return true;
}

// ZOLMain's epoch record as it moves, every port read meanwhile: Next waits
// (looking every 2 ms) for the record to move and counts the move as one
// epoch taken in when it steps by the file's second or jumps by a loop of the
// replay (a week on), as `dropped` epochs when it steps by more seconds.
struct EpochSteps {
    GrowthReceiver* g;
    long long ms = -1;
    long long epochs = 0;
    long long dropped = 0;
    size_t bytes = 0;

    void Drain()
    {
        for (const std::string& port : g->used) {
            bytes += g->rx.Received(port).size();
            g->rx.Clear(port);
        }
    }
    // False when the record did not move for 10 s.
    bool Next()
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (long long now = g->rx.EpochRecordMs(); std::chrono::steady_clock::now() < give_up;
             now = g->rx.EpochRecordMs()) {
            if (now >= 0 && now != ms) {
                if (ms >= 0) {
                    const long long step = now - ms;
                    ++epochs;
                    if (step > 1000 && step < 100000) dropped += (step + 500) / 1000 - 1;
                }
                ms = now;
                return true;
            }
            Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

void BM_ZolMainGrowth(benchmark::State& st)
{
    const int ports = static_cast<int>(st.range(0));
    const int logs = static_cast<int>(st.range(1));
    const double window_s = EnvSeconds("ZOL_BENCH_GROWTH_SECONDS", 40.0);
    const double warmup_s = EnvSeconds("ZOL_BENCH_RECEIVER_WARMUP", 8.0);
    for (auto _ : st) {
        GrowthReceiver g;
        if (!StartGrowthReceiver(st, ports, logs, {}, true, warmup_s, &g)) return;
        zoltest::Receiver& rx = g.rx;
        const pid_t pid = rx.MainProcess()->Pid();
        // The window opens and closes as ZOLMain's epoch record moves, so it
        // holds whole epochs in the same phase at both ends; it is at least
        // ZOL_BENCH_GROWTH_SECONDS long.
        EpochSteps steps{&g};
        const bool opened = steps.Next() && steps.Next();
        const double cpu0 = CpuSeconds(pid);
        zoltest::AllocationCounts alloc0, alloc1;
        if (!opened || !rx.MainAllocations(&alloc0)) {
            st.SkipWithError(!opened ? "ZOLMain's epoch record did not move" : rx.Error().c_str());
            return;
        }
        steps.epochs = steps.dropped = 0;
        steps.bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + std::chrono::duration<double>(window_s);
        bool moving = true;
        while (moving && std::chrono::steady_clock::now() < end) moving = steps.Next();
        const double cpu = CpuSeconds(pid) - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const bool counted = rx.MainAllocations(&alloc1);
        const double epochs = static_cast<double>(steps.epochs);
        rx.Stop();
        st.SetIterationTime(wall);
        st.counters["ports"] = ports;
        st.counters["logs"] = logs;
        st.counters["epochs"] = epochs;
        st.counters["dropped"] = static_cast<double>(steps.dropped);
        st.counters["cpu_us/epoch"] = epochs > 0 ? 1e6 * cpu / epochs : -1.0;
        st.counters["cpu_%core"] = 100.0 * cpu / wall;
        st.counters["out_kB/s"] = static_cast<double>(steps.bytes) / 1024.0 / wall;
        st.counters["allocs/epoch"] = epochs > 0 ? static_cast<double>(alloc1.allocations - alloc0.allocations) / epochs : -1.0;
        if (!counted) st.SkipWithError(rx.Error().c_str());
        else if (!moving) st.SkipWithError("ZOLMain's epoch record stopped moving in the window");
        else if (steps.bytes == 0) st.SkipWithError("no port gave anything in the window");
    }
}

// A program the growth rows need, from the environment variable `env` or
// else /usr/bin/<name>; empty when it is not executable.
std::string Tool(const char* env, const char* name)
{
    const char* v = std::getenv(env);
    const std::string path = v != nullptr && *v != '\0' ? v : std::string("/usr/bin/") + name;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Sends one callgrind_control action (--zero, --dump) to ZOLMain; false
// with *error set when it was not done.
bool CallgrindControl(const std::string& control, const std::string& root, pid_t pid, const std::string& action,
                      std::string* error)
{
    std::string out;
    const int rc = zoltest::RunProgram({control, "--vgdb-prefix=" + root + "/vgdb", action, std::to_string(pid)}, &out,
                                       30000);
    if (rc == 0 && out.find("OK") != std::string::npos) return true;
    *error = "callgrind_control " + action + " failed (exit " + std::to_string(rc) + "): " + out;
    return false;
}

void BM_ZolMainGrowthInstructions(benchmark::State& st)
{
    const int ports = static_cast<int>(st.range(0));
    const int logs = static_cast<int>(st.range(1));
    const double warmup_s = EnvSeconds("ZOL_BENCH_RECEIVER_WARMUP", 8.0);
    const long long want = static_cast<long long>(EnvSeconds("ZOL_BENCH_GROWTH_IR_EPOCHS", 20.0));
    const std::string valgrind = Tool("ZOL_BENCH_VALGRIND", "valgrind");
    const std::string control = Tool("ZOL_BENCH_CALLGRIND_CONTROL", "callgrind_control");
    const char* outDir = std::getenv("ZOL_BENCH_CALLGRIND_DIR");
    if (valgrind.empty() || control.empty()) {
        st.SkipWithError("valgrind or callgrind_control not found (scripts/setup installs valgrind)");
        return;
    }
    if (outDir == nullptr || *outDir == '\0') {
        st.SkipWithError("ZOL_BENCH_CALLGRIND_DIR is not set: nowhere to put the instruction counts");
        return;
    }
    const std::vector<std::string> wrapper = {valgrind, "--tool=callgrind", "--callgrind-out-file={root}/callgrind.out",
                                              "--vgdb-prefix={root}/vgdb", "--collect-systime=yes",
                                              "--log-file={root}/valgrind.log"};
    for (auto _ : st) {
        GrowthReceiver g;
        if (!StartGrowthReceiver(st, ports, logs, wrapper, false, warmup_s, &g)) return;
        zoltest::Receiver& rx = g.rx;
        const pid_t pid = rx.MainProcess()->Pid();
        std::string error;
        EpochSteps steps{&g};
        if (!steps.Next() || !steps.Next()) {
            st.SkipWithError("ZOLMain's epoch record did not move under callgrind");
            return;
        }
        if (!CallgrindControl(control, rx.Root(), pid, "--zero", &error)) {
            st.SkipWithError(error.c_str());
            return;
        }
        const double cpu0 = CpuSeconds(pid);
        steps.epochs = steps.dropped = 0;
        steps.bytes = 0;
        const auto t0 = std::chrono::steady_clock::now();
        bool moving = true;
        while (moving && steps.epochs < want) moving = steps.Next();
        if (moving && !CallgrindControl(control, rx.Root(), pid, "--dump", &error)) {
            st.SkipWithError(error.c_str());
            return;
        }
        const double cpu = CpuSeconds(pid) - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string copy = std::string(outDir) + "/zolmain_growth_" + std::to_string(ports) + "_" +
                                 std::to_string(logs) + ".callgrind";
        std::error_code ec;
        if (moving)
            std::filesystem::copy_file(rx.Root() + "/callgrind.out.1", copy,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        rx.Stop();
        const double epochs = static_cast<double>(steps.epochs);
        st.SetIterationTime(wall);
        st.counters["ports"] = ports;
        st.counters["logs"] = logs;
        st.counters["epochs"] = epochs;
        st.counters["dropped"] = static_cast<double>(steps.dropped);
        st.counters["busy_%"] = 100.0 * cpu / wall;
        st.counters["wall_s/epoch"] = epochs > 0 ? wall / epochs : -1.0;
        static std::string dropped;
        dropped = "ZOLMain did not keep up under callgrind: it dropped " + std::to_string(steps.dropped) + " epochs";
        if (!moving) st.SkipWithError("ZOLMain's epoch record stopped moving under callgrind");
        else if (steps.dropped > 0) st.SkipWithError(dropped.c_str());
        else if (ec) st.SkipWithError(("cannot copy the callgrind dump to " + copy + ": " + ec.message()).c_str());
    }
}

void GrowthRows(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"ports", "logs"});
    for (int ports : {2, 20})
        for (int logs : {10, 100, 200}) b->Args({ports, logs});
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}
BENCHMARK(BM_ZolMainGrowth)->Apply(GrowthRows);
BENCHMARK(BM_ZolMainGrowthInstructions)->Apply(GrowthRows);

}  // namespace
