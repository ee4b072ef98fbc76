// Test support: a private bus per test, child processes and the system log.
//
// Typical use in a GoogleTest case:
//
//     zoltest::TestBus bus;               // starts nothing yet
//     ASSERT_TRUE(bus.Start());           // zolregistry on a free port
//     // ZOL_KNOWN_PORT, ZOL20_PROC_PATH (a fresh short folder under /tmp),
//     // ZOL_SYSLOG_FILE (<root>/syslog.txt), ZOL_SYSLOG_LEVEL=7 and
//     // ZOL_NVM_DIR (<root>/nvm) are now set in this process's environment
//     // and are inherited by every program started afterwards.
//     zoltest::Process sink({"zolbus", "recv", "SINK", "--count", "1"});
//     ...
//     std::string line;
//     ASSERT_TRUE(sink.ReadLine(&line, 5000));
//     EXPECT_TRUE(zoltest::SysLogHas("Error [X] Comm_SearchNameIdx: -1", 3));
//
// The TestBus destructor stops the registry and removes the folder (set
// ZOL_KEEP_TEST_ROOT=1 to keep it); a Process destructor kills its program.
// Each CTest entry runs in its own process, so tests may run side by side.
#ifndef ZOL_TEST_SUPPORT_H
#define ZOL_TEST_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class CComm;
struct rusage;

namespace zoltest {

// Milliseconds of the monotonic clock.
long long MonotonicMs();

// The bound of a wait for something that comes (an answer, a line, a
// count): the wait ends as soon as it has come, so only a fault reaches the
// bound, however much a loaded machine (two CPUs shared with a hog, eight
// tests at once, sanitized programs) stretches the time it takes.
constexpr int kFaultOnlyMs = 60000;

// Processor time (user and system) a running process has used, in ms;
// -1 when it cannot be read.
long long ProcessCpuMs(pid_t pid);

// Folder of the built programs: ZOL_BIN_DIR from the environment, else the
// folder of the running program (the build's bin folder, or an install's).
std::string BinDir();

// The folder of the running program (from /proc/self/exe).
std::string OwnDir();

// True when the running program is the one in the build's bin folder (not
// an installed copy).
bool RunFromBuildTree();

// The fields of a text between separators (an empty field stays).
std::vector<std::string> SplitFields(const std::string& text, char sep);

// The full path of a program found on PATH, empty when none.
std::string FindOnPath(const std::string& name);

// The folder of recordings and tables: ZOL_DATA_DIR from the environment
// (when set and not empty), else the build's data folder for a program of
// the build tree and InstalledDataDir() for an installed one.
std::string DataDir();

// What an install puts beside its programs: the recordings (anchors/rinex)
// and the scripts an installed program runs (share/zol of the prefix).
std::string InstalledDataDir();

// Folder of a RINEX recording, "<data>/anchors/rinex/NAME/", where <data> is
// DataDir().
std::string RinexRecordingDir(const std::string& name);

// Waits until the registry knows every name; false after timeoutMs. The
// first form asks through a probe endpoint of its own, the second through
// the caller's (messages that reach it meanwhile are dropped).
bool WaitOnBus(const std::vector<std::string>& names, int timeoutMs = kFaultOnlyMs);
bool WaitOnBus(CComm& probe, const std::vector<std::string>& names, int timeoutMs = kFaultOnlyMs);

// A binary log frame of a port's byte stream: header (28 bytes: sync AA 44
// 12 1C, message ID at 4, body length at 8, GPS week at 14, milliseconds of
// week at 16), body and CRC-32.
struct BinaryLogFrame {
    uint16_t id = 0;
    uint16_t week = 0;
    uint32_t ms = 0;
    std::vector<uint8_t> bytes;  // header, body and CRC
    const uint8_t* Body() const { return bytes.data() + 28; }
    int BodyLen() const { return static_cast<int>(bytes.size()) - 32; }
    long long TimeMs() const { return week * 604800000LL + ms; }
};

// The binary log frames with a good CRC in a byte stream, in order (command
// replies, ASCII logs and damaged frames in between are passed over).
std::vector<BinaryLogFrame> BinaryLogFrames(const std::string& stream);

// One '#' log line: name (with its form letter), time (GPS week x 604800000
// + milliseconds), body fields, and whether its CRC-32 holds.
struct AsciiLog {
    std::string name;
    long long t_ms = 0;
    std::vector<std::string> body;
    bool crcOk = false;
};

// Reads a '#' line (from the '#' up to, not with, its CR LF) into *log;
// false, and *log left as it was, when it has no ';' before a '*'.
bool ParseAsciiLog(const std::string& line, AsciiLog* log);

// An RTCM 3 frame of a byte stream: preamble D3, 10-bit body length, body and
// CRC-24Q.
struct Rtcm3Frame {
    int number = -1;             // first 12 bits of the body; -1 for a shorter body
    size_t offset = 0;           // where the frame starts in the stream
    std::vector<uint8_t> bytes;  // preamble, length, body and CRC
    const uint8_t* Body() const { return bytes.data() + 3; }
    int BodyLen() const { return static_cast<int>(bytes.size()) - 6; }
};

// The RTCM 3 frames with a good CRC-24Q in a byte stream, in order; bytes
// outside them are passed over. firstStray, when given, receives the offset
// of the first byte outside every frame (std::string::npos when there is none).
std::vector<Rtcm3Frame> Rtcm3Frames(const std::string& stream, size_t* firstStray = nullptr);

// One solution row of an rnx2rtkp output file: GPS week and seconds of week
// (written as such with out-timeform=tow, else as "yyyy/mm/dd hh:mm:ss.sss"
// in GPS time) and the numbers after them in file order (X Y Z, latitude
// longitude height or east north up, quality, satellites, ...).
struct SolutionRow {
    int week = 0;
    double sow = 0.0;
    std::vector<double> v;
};

// The solution rows of such a file (comment lines starting with '%' and
// lines that are no row are passed over); empty when it cannot be read.
std::vector<SolutionRow> ReadSolutionRows(const std::string& path);

// A program started in a child process with stdout and stderr read through
// one pipe. args[0] is a program name in BinDir() or a path with a '/'.
class Process {
public:
    explicit Process(const std::vector<std::string>& args);
    ~Process(); // kills the program if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Next output line without its line break; false after timeoutMs or at
    // the end of the output.
    bool ReadLine(std::string* line, int timeoutMs);
    // Exit code, or -1 when the program has not ended within timeoutMs
    // (128 + signal number when a signal ended it).
    int Wait(int timeoutMs);
    // SIGTERM, then SIGKILL after ten seconds; returns as Wait.
    int Stop();
    // Everything read so far plus what arrives until the program ends or
    // timeoutMs passes.
    std::string ReadAll(int timeoutMs);

private:
    pid_t       m_pid = -1;
    int         m_fd = -1;
    int         m_status = -1;
    std::string m_pending;
    std::string m_name;
};

// Appends a line "name pid user_s sys_s minflt majflt maxrss_kB nvcsw nivcsw"
// to the file ZOL_TEST_RUSAGE_FILE names (nothing when unset): what a
// program started by a test cost, for finding where a test's time goes.
void RecordUsage(const std::string& name, pid_t pid, const struct rusage& ru);

// Runs a program to its end; returns its exit code (-1 on time-out, then
// the program is killed) and its output.
int RunProgram(const std::vector<std::string>& args, std::string* output, int timeoutMs = kFaultOnlyMs);

// A private bus: zolregistry on a free port and a private run-time root.
class TestBus {
public:
    TestBus() = default;
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // Creates the root folder, sets the environment and starts the
    // registry, on `port` when one is given (else on a free one found at
    // random). False when the registry could not be started.
    bool Start(int port = 0);
    void Stop();
    // Sets this bus's environment again (after another TestBus of the same
    // process set its own): programs started afterwards use this bus.
    void Use() const;
    int Port() const { return m_port; }
    // The registry's process id (-1 when not running), for tests that end it
    // as a crash would.
    pid_t RegistryPid() const { return m_registry != nullptr ? m_registry->Pid() : -1; }
    const std::string& Root() const { return m_root; }
    std::string SysLogPath() const { return m_root + "/syslog.txt"; }

private:
    Process*    m_registry = nullptr;
    int         m_port = 0;
    std::string m_root;
};

// Creates a fresh folder "/tmp/zt-XXXXXX" (short enough for every run-time
// root rule), or "DIR/zt-XXXXXX" when ZOL_TEST_TMPDIR names an absolute DIR
// (a RAM file system for the receiver benchmark); empty on failure.
std::string MakeTempRoot();
// Removes a folder and everything in it.
void RemoveTree(const std::string& path);

// One line of the system log.
struct SysLogLine {
    int         level = -1;
    std::string name; // log name of the writing process
    std::string text; // the exact text passed to vl_SysLog (line breaks restored)
};

// Lines of the system log file (default: ZOL_SYSLOG_FILE).
std::vector<SysLogLine> ReadSysLog(const std::string& path = "");
// True when a line with exactly this text (and level, unless -1) is in the
// log.
bool SysLogHas(const std::string& text, int level = -1, const std::string& path = "");
// Number of lines whose text contains the fragment.
int SysLogCount(const std::string& fragment, const std::string& path = "");
// The last lines of the system log, for a failure message.
std::string SysLogTail(const std::string& path, size_t lines = 60);
// Waits until SysLogHas(text, level) or timeoutMs passes.
bool WaitSysLog(const std::string& text, int level, int timeoutMs, const std::string& path = "");
// Waits until SysLogCount(fragment) reaches atLeast or timeoutMs passes.
bool WaitSysLogCount(const std::string& fragment, int atLeast, int timeoutMs, const std::string& path = "");

} // namespace zoltest

#endif // ZOL_TEST_SUPPORT_H
