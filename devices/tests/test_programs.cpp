// Every program a person starts by hand (the receiver's, the device stand-ins
// and the offline tools): --help gives its usage on standard
// output with status 0, a wrong argument its line and usage on standard error with
// status 2 (and neither starts anything); and every program on the bus ends
// on SIGTERM or SIGINT whatever it is waiting for, a registry that is not
// there included.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"

namespace {

// A program's path: a built program by name, scripts/run by its path.
std::string PathOf(const std::string& program)
{
    return program.find('/') != std::string::npos ? program : zoltest::BinDir() + "/" + program;
}

// Runs a program through the shell with one of its two outputs dropped, so
// that what comes back is the other one alone.
int RunKeeping(const std::string& program, const std::vector<std::string>& args, bool keepStdout,
               std::string* out)
{
    std::string line = "exec";
    for (const std::string& a : std::vector<std::string>{PathOf(program)}) line += " '" + a + "'";
    for (const std::string& a : args) line += " '" + a + "'";
    line += keepStdout ? " 2>/dev/null" : " 2>&1 >/dev/null";
    return zoltest::RunProgram({"/bin/sh", "-c", line}, out, 30000);
}

struct UsageCase {
    const char* program;
    std::vector<std::string> wrong; // arguments the program refuses
};

// The case as CTest names it: the program and its arguments.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << PathOf(c.program).substr(PathOf(c.program).rfind('/') + 1);
    for (const std::string& a : c.wrong) *os << ' ' << a;
}

class ProgramUsage : public ::testing::TestWithParam<UsageCase> {};

// Every path under a folder, with its size.
std::set<std::string> TreeOf(const std::string& dir)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeEc;
        const auto size = it->is_regular_file(sizeEc) ? it->file_size(sizeEc) : 0;
        out.insert(it->path().string() + " " + std::to_string(size));
    }
    return out;
}

TEST_P(ProgramUsage, HelpOnStdoutWithZeroAndAWrongArgumentOnStderrWithTwo)
{
    const UsageCase& c = GetParam();
    // Nothing may start: a program that tried would find no registry here.
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    kill(bus.RegistryPid(), SIGKILL);
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);

    // --help writes nothing: the run-time root (its NVM folder, its system
    // log) stays as it was.
    const std::set<std::string> before = TreeOf(bus.Root());
    for (const char* help : {"--help", "-h"}) {
        std::string out;
        EXPECT_EQ(0, RunKeeping(c.program, {help}, true, &out)) << c.program << " " << help << ": " << out;
        EXPECT_EQ(0u, out.find("usage: ")) << c.program << " " << help << " said on stdout: " << out;
        std::string err;
        RunKeeping(c.program, {help}, false, &err);
        EXPECT_EQ("", err) << c.program << " " << help << " said on stderr";
    }
    EXPECT_EQ(before, TreeOf(bus.Root())) << c.program << " --help wrote under the run-time root";
    std::string err;
    EXPECT_EQ(2, RunKeeping(c.program, c.wrong, false, &err)) << c.program << ": " << err;
    // The usage, or the one line that names a wrong value (WrongArgument
    // holds every case to its line).
    const std::string base = PathOf(c.program).substr(PathOf(c.program).rfind('/') + 1);
    EXPECT_TRUE(err.find("usage: ") != std::string::npos || err.compare(0, base.size() + 2, base + ": ") == 0)
        << c.program << " said on stderr: " << err;
    std::string out;
    RunKeeping(c.program, c.wrong, true, &out);
    EXPECT_EQ("", out) << c.program << " said on stdout for a wrong argument";
    EXPECT_EQ(0, zoltest::SysLogCount("Comm_Open", bus.SysLogPath())) << c.program << " went for the bus";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramUsage,
    ::testing::Values(UsageCase{"ZOLMain", {"--bogus"}}, UsageCase{"matchedrtk", {"MRTK0", "extra"}},
                      UsageCase{"matchedrtk", {"--bogus"}}, UsageCase{"ZolEventDev", {"--bogus"}},
                      UsageCase{"zolregistry", {"--port"}}, UsageCase{"zolregistry", {"--bogus"}},
                      UsageCase{"zolnvm", {"--bogus"}}, UsageCase{"zoldevices", {"--bogus"}},
                      UsageCase{"zolport", {"COM1", "--bogus"}}, UsageCase{"zolport", {"COM1"}},
                      UsageCase{"zolbaseband", {"--bogus"}}, UsageCase{"zolbus", {"bogus"}},
                      UsageCase{"zolcmd", {}}, UsageCase{ZOL_SOURCE_DIR "/scripts/run", {"--bogus"}},
                      UsageCase{ZOL_SOURCE_DIR "/scripts/run", {"--rtk", "only-one-file"}},
                      // The offline tools a user runs by hand.
                      UsageCase{"rtkreplay", {"--bogus"}}, UsageCase{"rtkreplay", {"base.obs", "rover.obs"}},
                      UsageCase{"rtkreplay_exact", {"--bogus"}}, UsageCase{"sppreplay", {"rover.obs"}},
                      UsageCase{"sppreplay", {"--bogus"}}, UsageCase{"rtcmdecode", {"--bogus", "out"}},
                      UsageCase{"rtcmdecode", {"in"}}, UsageCase{"rtcmstream", {"in", "out", "0"}},
                      UsageCase{"rtcmstream", {"in", "out", "2x"}}, UsageCase{"zolcompare", {"--bogus"}},
                      UsageCase{"pvt_golden", {}}, UsageCase{"pvt_golden", {"--bogus"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) {
        std::string name = PathOf(info.param.program);
        name = name.substr(name.rfind('/') + 1) + "_" + std::to_string(info.index);
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

struct StopCase {
    std::vector<std::string> args;
    bool registry;      // the bus registry runs
    const char* waiting; // the system-log line that shows the program waiting
    int sig;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    for (const std::string& a : c.args) *os << a << ' ';
    *os << (c.registry ? "(bus up)" : "(no registry)") << " signal " << c.sig;
}

class ProgramStop : public ::testing::TestWithParam<StopCase> {};

// How long a stop may take: a second, as a person waits for Ctrl-C, with
// room for a sanitizer build on a loaded machine. A program that ignores the
// signal stays up for good.
constexpr int kStopMs = 5000;

TEST_P(ProgramStop, EndsOnTheSignalWhileWaiting)
{
    const StopCase& c = GetParam();
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    if (!c.registry) kill(bus.RegistryPid(), SIGKILL);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a.compare(0, 6, "{data}") == 0) a = zoltest::RinexRecordingDir("static_1m_2024") + a.substr(6);
    zoltest::Process p(args);
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(zoltest::WaitSysLogCount(c.waiting, 1, 60000, bus.SysLogPath()))
        << args[0] << " never got to \"" << c.waiting << "\"";
    const long long sent = zoltest::MonotonicMs();
    ASSERT_EQ(0, kill(p.Pid(), c.sig));
    const int status = p.Wait(kStopMs);
    EXPECT_NE(-1, status) << args[0] << " still runs " << kStopMs << " ms after signal " << c.sig;
    RecordProperty("stop_ms", static_cast<int>(zoltest::MonotonicMs() - sent));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramStop,
    ::testing::Values(
        // No registry: the registration is asked again every second, for good.
        StopCase{{"zolport", "COM1", "--tcp", "127.0.0.1:0"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"zolport", "COM1", "--tcp", "127.0.0.1:0"}, false, "Comm_Open socket:", SIGINT},
        StopCase{{"zolport", "COM1", "--stdio"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"zolnvm"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"zoldevices"}, false, "Comm_Open socket:", SIGINT},
        StopCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"zolbus", "recv", "SINK"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"ZOLMain"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"matchedrtk", "MRTK0"}, false, "Comm_Open socket:", SIGTERM},
        StopCase{{"ZolEventDev"}, false, "Comm_Open socket:", SIGINT},
        // On the bus, waiting for a peer that does not come.
        StopCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav"}, true, "waiting for _rtZOLMain",
                 SIGTERM},
        StopCase{{"zolport", "COM1", "--tcp", "127.0.0.1:0", "--load"}, true, "COM1 RUN 2", SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
        std::string name = info.param.args[0] + "_" + std::to_string(info.index);
        return name;
    });

struct InputCase {
    std::vector<std::string> args;  // {data}: the recording's folder, {missing}: a file that is not there,
                                    // {text}: a readable file of text (not RINEX)
    std::string said;               // the one line on stderr
};

void PrintTo(const InputCase& c, std::ostream* os)
{
    for (const std::string& a : c.args) *os << a << ' ';
}

class InputFiles : public ::testing::TestWithParam<InputCase> {};

// A missing or unreadable input file, or one of the wrong form, is named in
// one line on stderr with a non-zero status before anything starts (the bus
// not even asked).
TEST_P(InputFiles, AMissingFileIsNamedInOneLineBeforeAnythingStarts)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    const std::string data = zoltest::RinexRecordingDir("static_1m_2024");
    const std::string missing = bus.Root() + "/no-such-file";
    const std::string text = bus.Root() + "/notes.txt";
    std::ofstream(text) << "A line of text\nand another\n";
    auto expand = [&](std::string a) {
        for (const auto& kv : {std::make_pair(std::string("{data}"), data), std::make_pair(std::string("{missing}"),
                                                                                           missing),
                               std::make_pair(std::string("{root}"), bus.Root()),
                               std::make_pair(std::string("{text}"), text)}) {
            const size_t at = a.find(kv.first);
            if (at != std::string::npos) a.replace(at, kv.first.size(), kv.second);
        }
        return a;
    };
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(expand(a));
    const std::string program = args[0];
    args.erase(args.begin());
    std::string err, out;
    EXPECT_EQ(1, RunKeeping(program, args, false, &err)) << err;
    EXPECT_EQ(expand(GetParam().said) + "\n", err);
    RunKeeping(program, args, true, &out);
    EXPECT_EQ("", out) << program << " said on stdout";
    EXPECT_EQ(0, zoltest::SysLogCount("Comm_Open", bus.SysLogPath())) << program << " went for the bus";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, InputFiles,
    ::testing::Values(
        InputCase{{"zolbaseband", "--rinex", "{missing}", "{data}base.nav"},
                  "zolbaseband: cannot read the observation file {missing}: No such file or directory; not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{missing}"},
                  "zolbaseband: cannot read the navigation file {missing}: No such file or directory; not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "{root}", "--loop"},
                  "zolbaseband: cannot read the navigation file {root}: it is a folder; not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--rinex2", "{missing}"},
                  "zolbaseband: cannot read the second antenna's observation file {missing}: No such file or "
                  "directory; not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--sbas", "{missing}"},
                  "zolbaseband: cannot read the SBAS message file {missing}: No such file or directory; not started"},
        InputCase{{"zolbaseband", "--gps-lnav", "{missing}", "--rinex", "{data}rover.obs", "{data}base.nav"},
                  "zolbaseband: cannot read the GPS subframe file {missing}: No such file or directory; not started"},
        InputCase{{"zolbaseband", "--rinex", "{text}", "{data}base.nav"},
                  "zolbaseband: nothing to replay: {text}: not a RINEX file (first line has no RINEX VERSION / TYPE); "
                  "not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{text}", "--loop"},
                  "zolbaseband: nothing to replay: {text}: not a RINEX navigation file (no RINEX VERSION / TYPE "
                  "line); not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}rover.obs"},
                  "zolbaseband: nothing to replay: {data}rover.obs: not a navigation file (type 'O'); not started"},
        InputCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--rinex2", "{text}"},
                  "zolbaseband: nothing to replay: {text}: not a RINEX file (first line has no RINEX VERSION / TYPE); "
                  "not started"}),
    [](const ::testing::TestParamInfo<InputCase>& info) {
        return info.param.args[0] + "_" + std::to_string(info.index);
    });

// A program that waits for a registry that is not there (or listens on
// another port) says once, on stderr and in the system log, what it waits
// for: the registry's address and port.
class BusWait : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BusWait, SaysWhatItWaitsForOnStderrAndInTheSystemLog)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    kill(bus.RegistryPid(), SIGKILL);
    std::vector<std::string> args = GetParam();
    for (std::string& a : args)
        if (a.compare(0, 6, "{data}") == 0) a = zoltest::RinexRecordingDir("static_1m_2024") + a.substr(6);
    const std::string note =
        "waiting for the bus registry at 127.0.0.1:" + std::to_string(bus.Port()) + ", no answer for ";
    zoltest::Process p(args);
    ASSERT_TRUE(p.Started());
    std::string line, said;
    bool seen = false;
    while (!seen && p.ReadLine(&line, 60000)) {
        said += line + "\n";
        seen = line.find(note) != std::string::npos;
    }
    ASSERT_TRUE(seen) << args[0] << " never said \"" << note << "\"; it said:\n" << said;
    // Named as the README and scripts/run name the program (the port by its
    // port name), never by an endpoint of it (_rtCOM1, ZOLBBController, ...).
    const std::string who = args[0] == "zolport" ? args[1] : args[0] == "matchedrtk" ? args[1]
                            : args[0] == "zolbus"  ? args[2]
                                                   : args[0];
    EXPECT_EQ(0u, line.find(who + ": " + note)) << line;
    ASSERT_TRUE(zoltest::WaitSysLogCount(note, 1, zoltest::kFaultOnlyMs, bus.SysLogPath())) << args[0] << ": not in the system log";
    // Once: the next note is due only after some seconds more of waiting.
    EXPECT_EQ(1, zoltest::SysLogCount(note, bus.SysLogPath())) << args[0];
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BusWait,
    ::testing::Values(std::vector<std::string>{"ZOLMain"}, std::vector<std::string>{"matchedrtk", "MRTK0"},
                      std::vector<std::string>{"ZolEventDev"}, std::vector<std::string>{"zolnvm"},
                      std::vector<std::string>{"zoldevices"},
                      std::vector<std::string>{"zolport", "COM1", "--tcp", "127.0.0.1:0"},
                      std::vector<std::string>{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav"},
                      std::vector<std::string>{"zolbus", "recv", "SINK"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
        return info.param[0] + "_" + std::to_string(info.index);
    });

// While it waits, the note comes again every so often, with the time waited.
TEST(BusWaitAgain, TheNoteComesAgainWhileTheRegistryStaysAway)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    kill(bus.RegistryPid(), SIGKILL);
    const std::string note =
        "SINK: waiting for the bus registry at 127.0.0.1:" + std::to_string(bus.Port()) + ", no answer for ";
    zoltest::Process p({"zolbus", "recv", "SINK"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(zoltest::WaitSysLogCount(note, 2, 60000, bus.SysLogPath())) << "no second note";
    std::vector<long> waited_s;
    for (const zoltest::SysLogLine& l : zoltest::ReadSysLog(bus.SysLogPath()))
        if (l.text.compare(0, note.size(), note) == 0) waited_s.push_back(std::atol(l.text.c_str() + note.size()));
    ASSERT_GE(waited_s.size(), 2u);
    // The first after the second unanswered request (two seconds), the
    // second ten seconds on (requests go out a second apart).
    EXPECT_GE(waited_s[0], 2);
    EXPECT_LE(waited_s[0], 4);
    EXPECT_GE(waited_s[1] - waited_s[0], 10);
    EXPECT_LE(waited_s[1] - waited_s[0], 12);
}

// A wrong argument or an input a program cannot use is named in one line on
// stderr, the first one, with the program's name before it: the word or file
// and why. Status 2 for a wrong argument, 1 for an input that cannot be used;
// nothing goes on the bus, nothing is written, nothing on stdout.
struct WrongCase {
    std::vector<std::string> args; // program first; {data} {text} {missing} {out} as in InputFiles
    int status;
    std::string names;             // the word or file the line names
    std::string why;               // and a word of its reason
};

void PrintTo(const WrongCase& c, std::ostream* os)
{
    for (const std::string& a : c.args) *os << a << ' ';
}

class WrongArgument : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongArgument, IsNamedInTheFirstLineOfStderrAndNothingStarts)
{
    const WrongCase& c = GetParam();
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    kill(bus.RegistryPid(), SIGKILL);
    setenv("ZOL_RUN_NO_BUILD", "1", 1);
    setenv("ZOL_RUN_BUILD_DIR", ZOL_BUILD_DIR, 1);
    const std::string text = bus.Root() + "/notes.txt";
    std::ofstream(text) << "A line of text\nand another\n";
    const std::string out = bus.Root() + "/out";
    // A named pipe that nothing ever writes to.
    const std::string fifo = bus.Root() + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)) << fifo;
    const std::map<std::string, std::string> slots = {{"{data}", zoltest::RinexRecordingDir("static_1m_2024")},
                                                      {"{text}", text},
                                                      {"{missing}", bus.Root() + "/no-such-file"},
                                                      {"{fifo}", fifo},
                                                      {"{old}", zoltest::RinexRecordingDir("static_3km_2005") +
                                                                    "07590920.05n"},
                                                      {"{out}", out}};
    auto expand = [&](std::string a) {
        for (const auto& kv : slots)
            for (size_t at; (at = a.find(kv.first)) != std::string::npos;) a.replace(at, kv.first.size(), kv.second);
        return a;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const std::string program = args[0];
    args.erase(args.begin());
    const std::string shown = program.find('/') != std::string::npos ? "run" : program;
    std::string err, said;
    EXPECT_EQ(c.status, RunKeeping(program, args, false, &err)) << err;
    const std::string first = err.substr(0, err.find('\n'));
    EXPECT_EQ(0u, first.find(shown + ": ")) << "not the program's line: " << err;
    EXPECT_NE(std::string::npos, first.find(expand(c.names))) << "does not name " << expand(c.names) << ": " << err;
    EXPECT_NE(std::string::npos, first.find(c.why)) << "does not say \"" << c.why << "\": " << err;
    RunKeeping(program, args, true, &said);
    EXPECT_EQ("", said) << program << " said on stdout";
    EXPECT_FALSE(std::filesystem::exists(out)) << program << " wrote " << out;
    EXPECT_EQ(0, zoltest::SysLogCount("Comm_Open", bus.SysLogPath())) << program << " went for the bus";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WrongArgument,
    ::testing::Values(
        // Inputs that cannot be used (status 1), each by name and reason.
        WrongCase{{"sppreplay", "{text}", "{data}base.nav", "{out}"}, 1, "{text}", "not a RINEX file"},
        WrongCase{{"sppreplay", "{data}base.nav", "{data}rover.obs", "{out}"}, 1, "{data}rover.obs",
                  "not a navigation file"},
        WrongCase{{"sppreplay", "{data}rover.obs", "{text}", "{out}"}, 1, "{text}", "not a RINEX navigation file"},
        WrongCase{{"sppreplay", "{data}rover.obs", "{missing}", "{out}"}, 1, "{missing}", "cannot open"},
        // A navigation file of another date (2005 for a 2024 recording): no
        // epoch can be solved, and the run says so instead of a summary of
        // zeros; the replay refuses it before it starts, naming both dates.
        WrongCase{{"sppreplay", "{data}rover.obs", "{old}", "{out}"}, 1, "{old}", "no epoch solved"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{old}"}, 1, "2024-06-24", "another date"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--rinex", "{data}rover.obs", "{old}"}, 1, "2005-04-0",
                  "nothing started"},
        WrongCase{{"rtcmdecode", "{text}", "{out}"}, 1, "{text}", "no RTCM 3 frame"},
        WrongCase{{"rtcmdecode", "--bus", "{text}", "{out}"}, 1, "{text}", "no RTCM 3 frame"},
        WrongCase{{"rtcmdecode", "{missing}", "{out}"}, 1, "{missing}", "cannot open"},
        WrongCase{{"rtcmdecode", "/dev/null", "{out}"}, 1, "/dev/null", "not a regular file"},
        WrongCase{{"rtcmstream", "{missing}", "{out}", "1"}, 1, "rtcmstream: {missing}: cannot open: ",
                  "No such file or directory"},
        // The offline tools' inputs they cannot use, each said in its one line.
        WrongCase{{"rtcmstream", "{text}", "{out}", "1"}, 1, "rtcmstream: {text}: no RTCM 3 frame in its 27 bytes",
                  "no RTCM 3 frame"},
        WrongCase{{"rtcmstream", "{fifo}", "{out}", "1"}, 1, "rtcmstream: {fifo}: cannot open: ",
                  "not a regular file"},
        WrongCase{{"rtcmdecode", "{fifo}", "{out}"}, 1, "rtcmdecode: {fifo}: cannot open: ", "not a regular file"},
        WrongCase{{"rtcmdecode", "--bus", "{fifo}", "{out}"}, 1, "rtcmdecode: {fifo}: cannot open: ",
                  "not a regular file"},
        WrongCase{{"rtkreplay", "{missing}", "{data}rover.obs", "{data}base.nav"}, 1,
                  "rtkreplay: {missing}: cannot open: ", "No such file or directory"},
        WrongCase{{"rtkreplay", "{data}base.obs", "{data}rover.obs"}, 2,
                  "rtkreplay: needs BASE.obs ROVER.obs NAV...; 2 file(s) given", "2 file(s) given"},
        WrongCase{{"rtkreplay", "{data}base.obs"}, 2, "rtkreplay: needs BASE.obs ROVER.obs NAV...; 1 file(s) given",
                  "1 file(s) given"},
        WrongCase{{"zolport", "--bogus-option"}, 2, "zolport: unknown option --bogus-option", "NAME comes first"},
        WrongCase{{"zolport", "--bogus-option", "--tcp", "127.0.0.1:0"}, 2, "zolport: unknown option --bogus-option",
                  "NAME comes first"},
        WrongCase{{"zolcmd", "--device", "COM2"}, 2, "zolcmd: --device needs DEVICE and a COMMAND LINE", "COMMAND LINE"},
        WrongCase{{"zolcmd", "--device"}, 2, "zolcmd: --device needs DEVICE and a COMMAND LINE", "COMMAND LINE"},
        // Wrong arguments (status 2): the word and what is wanted instead.
        WrongCase{{"sppreplay", "{data}rover.obs"}, 2, "ROVER.obs NAV OUT", "1 given"},
        WrongCase{{"sppreplay", "--fast", "a", "b", "c"}, 2, "--fast", "unknown option"},
        WrongCase{{"rtcmdecode", "--bogus", "{out}"}, 2, "--bogus", "unknown option"},
        WrongCase{{"rtcmdecode", "{text}"}, 2, "IN OUT", "1 given"},
        WrongCase{{"rtcmstream", "{data}base.nav", "{out}", "0"}, 2, "not 0", "1 to 4096"},
        WrongCase{{"zolport", "COM1", "--tcp", "127.0.0.1:99999"}, 2, "127.0.0.1:99999", "0 to 65535"},
        WrongCase{{"zolport", "COM1", "--tcp", "localhost:3001"}, 2, "localhost:3001", "IPv4"},
        WrongCase{{"zolport", "COM1", "--tcp", "3001"}, 2, "not 3001", "ADDRESS:PORT"},
        WrongCase{{"zolport", "COM1", "--idle", "soon", "--stdio"}, 2, "not soon", "--idle"},
        WrongCase{{"zolport", "COM1"}, 2, "COM1", "--tcp ADDRESS:PORT or --stdio"},
        WrongCase{{"zolport", "COM1", "--stdio", "--tcp", "127.0.0.1:0"}, 2, "--tcp and --stdio", "not both"},
        WrongCase{{"zolport", "COM1", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--pace", "fast"}, 2, "not fast",
                  "realtime, max or period"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs"}, 2, "{data}rover.obs", "NAV"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--period", "300"}, 2, "not 300",
                  "1000, 500, 200"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--wall-period", "0"}, 2, "not 0",
                  "1 to 1000"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--count"}, 2, "--count",
                  "needs a value"},
        // A replay of no epoch, or one that starts past the recording's end,
        // would leave the receiver waiting: refused, the latter naming the
        // recording's span.
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--count", "0"}, 2, "not 0",
                  "1 or more"},
        WrongCase{{"zolbaseband", "--rinex", "{data}rover.obs", "{data}base.nav", "--start", "100000"}, 1,
                  "--start 100000 skips every epoch of {data}rover.obs: it holds ", " epochs (2024-06-24 08:"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--rinex", "{data}rover.obs", "{data}base.nav", "--start", "100000"},
                  1, "--start 100000 skips every epoch of {data}rover.obs", "nothing started"},
        // A --data folder that is not there is a wrong argument (status 2, as
        // the help says).
        WrongCase{{"zolcompare", "--data", "{missing}"}, 2, "{missing}/anchors/rinex", "no recordings"},
        WrongCase{{"zolbaseband", "--loop"}, 2, "--rinex OBS NAV", "nothing to replay"},
        WrongCase{{"zolbaseband", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--rinex", "{data}rover.obs"}, 2, "{data}rover.obs", "NAV"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--rinex", "{data}rover.obs", "{data}base.nav", "--pace", "fast"}, 2,
                  "not fast", "nothing started"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{ZOL_SOURCE_DIR "/scripts/run", "--loop"}, 2, "--loop", "--rinex OBS NAV"},
        WrongCase{{"zolcompare", "--only"}, 2, "--only", "NAME"},
        WrongCase{{"zolcompare", "--only", "--check"}, 2, "--only", "NAME"},
        WrongCase{{"zolcompare", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zolcmd"}, 2, "COMMAND LINE", "no"},
        WrongCase{{"zolcmd", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zolbus", "send", "A"}, 2, "send", "DEST"},
        WrongCase{{"zolbus", "send", "A", "B", "--kind", "1"}, 2, "send", "--text T or --hex H"},
        WrongCase{{"zolbus", "recv", "A", "--count", "x"}, 2, "x", "count"},
        WrongCase{{"zolbus", "recv", "A", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zolbus", "bogus"}, 2, "bogus", "unknown"},
        WrongCase{{"ZOLMain", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"ZolEventDev", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"matchedrtk", "MRTK0", "extra"}, 2, "extra", "one device name"},
        WrongCase{{"matchedrtk", "MRTK-0"}, 2, "MRTK-0", "letters, digits or underscores"},
        WrongCase{{"zolregistry", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zolregistry", "--port"}, 2, "--port", "port number"},
        WrongCase{{"zolnvm", "--bogus"}, 2, "--bogus", "unknown"},
        WrongCase{{"zoldevices", "-x"}, 2, "-x", "unknown"}),
    [](const ::testing::TestParamInfo<WrongCase>& info) {
        std::string name = info.param.args[0].substr(info.param.args[0].rfind('/') + 1) + "_" +
                           std::to_string(info.index);
        return name;
    });

// The bytes of a file ("" when it cannot be read).
std::string BytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An offline tool given an OUT that is one of its inputs, by the same name,
// a hard link or a symlink: refused with status 2 in one line naming both,
// before anything is opened for writing, and the input keeps every byte.
enum class SameAs { Name, HardLink, Symlink };

struct SameFileCase {
    std::vector<std::string> args;  // program first; {obs} {nav} {rtcm}: copies of inputs, {out}: OUT
    std::string input;              // the input OUT stands for: {obs}, {nav} or {rtcm}
    SameAs how;
};

void PrintTo(const SameFileCase& c, std::ostream* os)
{
    for (const std::string& a : c.args) *os << a << ' ';
    *os << "OUT=" << c.input << (c.how == SameAs::Name ? "" : c.how == SameAs::HardLink ? " (hard link)" : " (symlink)");
}

class OutputOverInput : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(OutputOverInput, IsRefusedAndTheInputKeepsEveryByte)
{
    const SameFileCase& c = GetParam();
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::string data = zoltest::RinexRecordingDir("static_1m_2024");
    const std::map<std::string, std::string> originals = {
        {"{obs}", data + "rover.obs"},
        {"{nav}", data + "base.nav"},
        {"{rtcm}", zoltest::DataDir() + "/anchors/rtcm3/rtklib_testglo.rtcm3"}};
    std::map<std::string, std::string> slots;
    for (const auto& o : originals) {
        const std::string copy = root + "/" + o.second.substr(o.second.rfind('/') + 1);
        std::error_code ec;
        ASSERT_TRUE(std::filesystem::copy_file(o.second, copy, ec)) << o.second << ": " << ec.message();
        slots[o.first] = copy;
    }
    const std::string victim = slots.at(c.input);
    std::string out = victim;
    if (c.how == SameAs::HardLink) {
        out = root + "/hard-link";
        ASSERT_EQ(0, link(victim.c_str(), out.c_str()));
    } else if (c.how == SameAs::Symlink) {
        out = root + "/symlink";
        ASSERT_EQ(0, symlink(victim.c_str(), out.c_str()));
    }
    slots["{out}"] = out;
    std::vector<std::string> args;
    for (std::string a : c.args) {
        for (const auto& kv : slots)
            if (a == kv.first) a = kv.second;
        args.push_back(a);
    }
    const std::string program = args[0];
    args.erase(args.begin());
    const std::string before = BytesOf(victim);
    ASSERT_FALSE(before.empty()) << victim;
    const std::set<std::string> tree = TreeOf(root);
    std::string err;
    EXPECT_EQ(2, RunKeeping(program, args, false, &err)) << err;
    EXPECT_EQ(program + ": OUT " + out + " is the input " + victim + " (the same file): nothing written\n", err);
    EXPECT_TRUE(BytesOf(victim) == before) << victim << " changed: " << BytesOf(victim).size() << " bytes, were "
                                           << before.size();
    EXPECT_EQ(tree, TreeOf(root)) << "a file was written";
    zoltest::RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, OutputOverInput,
    ::testing::Values(SameFileCase{{"sppreplay", "{obs}", "{nav}", "{out}"}, "{obs}", SameAs::Name},
                      SameFileCase{{"sppreplay", "{obs}", "{nav}", "{out}"}, "{nav}", SameAs::Name},
                      SameFileCase{{"sppreplay", "{obs}", "{nav}", "{out}"}, "{obs}", SameAs::HardLink},
                      SameFileCase{{"sppreplay", "{obs}", "{nav}", "{out}"}, "{nav}", SameAs::Symlink},
                      SameFileCase{{"rtcmdecode", "{rtcm}", "{out}"}, "{rtcm}", SameAs::Name},
                      SameFileCase{{"rtcmdecode", "{rtcm}", "{out}"}, "{rtcm}", SameAs::HardLink},
                      SameFileCase{{"rtcmdecode", "--bus", "{rtcm}", "{out}"}, "{rtcm}", SameAs::Symlink},
                      SameFileCase{{"rtcmstream", "{rtcm}", "{out}", "1"}, "{rtcm}", SameAs::Name},
                      SameFileCase{{"rtcmstream", "{rtcm}", "{out}", "1"}, "{rtcm}", SameAs::HardLink},
                      SameFileCase{{"rtcmstream", "{rtcm}", "{out}", "1"}, "{rtcm}", SameAs::Symlink}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) {
        return info.param.args[0] + "_" + std::to_string(info.index);
    });

// A run that fails once it began writing (here a file size limit stands in
// for a full disk) leaves OUT as it was, with nothing beside it, and says
// so; a pipe as OUT (/dev/stdout) gets the whole output.
struct FailedOutputCase {
    std::vector<std::string> args;  // program first; {rtcm} an RTCM 3 recording, {out} OUT
};

void PrintTo(const FailedOutputCase& c, std::ostream* os)
{
    for (const std::string& a : c.args) *os << a << ' ';
}

class FailedOutput : public ::testing::TestWithParam<FailedOutputCase> {};

TEST_P(FailedOutput, LeavesOutAsItWasAndAPipeGetsEverything)
{
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::string rtcm = zoltest::DataDir() + "/anchors/rtcm3/rtklib_testglo.rtcm3";
    const std::string out = root + "/out";
    std::ofstream(out) << "the run before\n";
    auto command = [&](const std::string& o) {
        std::string line;
        for (std::string a : GetParam().args) {
            if (a == "{rtcm}") a = rtcm;
            if (a == "{out}") a = o;
            line += " '" + (a == GetParam().args[0] ? PathOf(a) : a) + "'";
        }
        return line;
    };
    // The shell ignores the limit's signal for the program: its writes then
    // fail (EFBIG) as on a full disk.
    std::string err;
    EXPECT_EQ(1, zoltest::RunProgram({"/bin/sh", "-c", "ulimit -f 64; trap '' XFSZ; exec" + command(out) + " 2>&1 >/dev/null"},
                                     &err, 30000))
        << err;
    // (Its system log may go to stderr too: the line is looked for among them.)
    const std::string said = GetParam().args[0] + ": " + out + ": ";
    const size_t at = err.compare(0, said.size(), said) == 0 ? 0 : err.find("\n" + said);
    ASSERT_NE(std::string::npos, at) << err;
    EXPECT_NE(std::string::npos, err.substr(at, err.find('\n', at + 1) - at).find("; nothing written")) << err;
    EXPECT_EQ("the run before\n", BytesOf(out));
    EXPECT_EQ(std::set<std::string>{out + " 15"}, TreeOf(root)) << "a half file was left beside OUT";
    // Through a pipe the whole output arrives, as it does in a file.
    unlink(out.c_str());
    std::string ignored, piped;
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/sh", "-c", "exec" + command(out) + " 2>/dev/null"}, &ignored, 60000));
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/bash", "-c", "set -o pipefail; " + command("/dev/stdout").substr(1) +
                                                            " 2>/dev/null | wc -c"},
                                     &piped, 60000));
    EXPECT_EQ(std::to_string(BytesOf(out).size()) + "\n", piped);
    // /dev/stdout appended to a file: what the file held stays, the output
    // follows it (the file behind the name is never replaced).
    const std::string appended = root + "/appended";
    std::ofstream(appended) << "kept\n";
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/sh", "-c", "exec" + command("/dev/stdout") + " 2>/dev/null >>'" + appended + "'"},
                                     &ignored, 60000));
    EXPECT_EQ("kept\n" + BytesOf(out), BytesOf(appended));
    zoltest::RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(Tools, FailedOutput,
                         ::testing::Values(FailedOutputCase{{"rtcmdecode", "{rtcm}", "{out}"}},
                                           FailedOutputCase{{"rtcmstream", "{rtcm}", "{out}", "1"}}),
                         [](const ::testing::TestParamInfo<FailedOutputCase>& info) { return info.param.args[0]; });

// A recording cut in the middle of an epoch (a copy that did not finish) is
// taken as far as it goes, and the cut epoch is said once, on stderr, by the
// tool that solves it and by the replay's check.
TEST(CutRecording, TheCutEpochIsSaidOnce)
{
    const std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    const std::string data = zoltest::RinexRecordingDir("static_1m_2024");
    std::ifstream in(data + "rover.obs");
    const std::string cut = root + "/cut.obs";
    std::ofstream out(cut);
    // The header, two whole epochs and three satellites of the third.
    int epochs = 0, after = 0;
    int cutLine = 0, line = 0;
    for (std::string l; std::getline(in, l) && after < 3;) {
        ++line;
        if (!l.empty() && l[0] == '>' && ++epochs == 3) cutLine = line;
        if (epochs == 3 && l[0] != '>') ++after;
        out << l << "\n";
    }
    out.close();
    ASSERT_EQ(3, epochs);
    const std::string said = cut + ": line " + std::to_string(cutLine) + ": epoch cut at the end of the file (3 of ";
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"sppreplay", cut, data + "base.nav", root + "/out"}},
                 {{"zolbaseband", "--check", "--rinex", cut, data + "base.nav"}}};
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(0, RunKeeping(c.args[0], {c.args.begin() + 1, c.args.end()}, false, &err)) << err;
        size_t count = 0;
        for (size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) ++count;
        EXPECT_EQ(1u, count) << c.args[0] << " said:\n" << err;
    }
    zoltest::RemoveTree(root);
}

// The replay's check judges the navigation files against the recording:
// files none of whose records serves an epoch (another date's; a file with
// no record) are refused with status 1, naming both dates; files that serve
// only part of it pass, and one line names the part without ephemerides.
TEST(ReplayCheck, NavigationFilesAreJudgedAgainstTheRecordingsEpochs)
{
    const std::string d = zoltest::RinexRecordingDir("static_1m_2024");
    const std::string old = zoltest::RinexRecordingDir("static_3km_2005") + "07590920.05n";
    const std::string dir = zoltest::MakeTempRoot();
    // The header of the recording's file alone, and with one GPS record whose
    // reference time (toe 105750 s, 05:22:30 of the recording's day) serves
    // the recording (08:20:00 to 08:25:00) only up to 08:22:30.
    std::vector<std::string> header, record;
    {
        std::ifstream in(d + "base.nav");
        ASSERT_TRUE(in.good()) << "recording missing: " << d << "base.nav";
        std::string line;
        while (std::getline(in, line)) {
            header.push_back(line);
            if (line.find("END OF HEADER") != std::string::npos) break;
        }
        while (std::getline(in, line) && record.size() < 8)
            if (!record.empty() || line.compare(0, 1, "G") == 0) record.push_back(line);
    }
    ASSERT_EQ(8u, record.size());
    char toe[24];
    snprintf(toe, sizeof toe, "%19.12E", 105750.0);
    record[3].replace(4, 19, toe);
    // Its clock reference with it: a record whose epoch line lies hours from
    // its toe is left out.
    record[0].replace(15, 8, "05 22 30");
    {
        std::ofstream none(dir + "/none.nav"), part(dir + "/part.nav");
        for (const std::string& l : header) none << l << "\n", part << l << "\n";
        for (const std::string& l : record) part << l << "\n";
    }
    struct Case {
        const char* what;
        std::string nav;
        int status;
        std::vector<std::string> said;   // in the first line of stderr; none: stderr is empty
    };
    const Case cases[] = {
        {"the recording's own file", d + "base.nav", 0, {}},
        {"a file of another date", old, 1,
         {"zolbaseband: nothing to replay: ", "2005-04-01 23:59:44 to 2005-04-03 00:00:00",
          "2024-06-24 08:20:00 to 2024-06-24 08:25:00", "another date", "; not started"}},
        {"a file that serves part of the recording", dir + "/part.nav", 0,
         {"zolbaseband: the navigation files cover only part of the recording",
          "150 of 301 epochs (2024-06-24 08:22:31 to 2024-06-24 08:25:00"}},
        {"a file with no record", dir + "/none.nav", 1,
         {"zolbaseband: nothing to replay: the navigation files hold no ephemeris record; not started"}},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(c.status, RunKeeping("zolbaseband", {"--check", "--rinex", d + "rover.obs", c.nav}, false, &err))
            << c.what << ": " << err;
        const std::string first = err.substr(0, err.find('\n'));
        if (c.said.empty()) {
            EXPECT_EQ("", err) << c.what;
        }
        for (const std::string& s : c.said) EXPECT_NE(std::string::npos, first.find(s)) << c.what << ": " << err;
    }
    zoltest::RemoveTree(dir);
}

// --help says what the program does and what each of its options and files
// means: beyond the usage lines, a line that begins with each option of the
// usage and with each of the words listed.
struct HelpCase {
    std::string program;
    std::vector<std::string> explained; // words that begin a line of their own (besides the options)
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.program; }

class HelpText : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, SaysWhatTheProgramDoesAndWhatEachOptionMeans)
{
    const HelpCase& c = GetParam();
    std::string out;
    ASSERT_EQ(0, RunKeeping(c.program, {"--help"}, true, &out)) << out;
    std::istringstream in(out);
    std::vector<std::string> usage, rest;
    for (std::string line; std::getline(in, line);) {
        const size_t word = line.find_first_not_of(' ');
        // The usage goes on in lines of the program's name or of options.
        const bool isUsage = line.compare(0, 7, "usage: ") == 0 ||
                             (!usage.empty() && rest.empty() && word != std::string::npos &&
                              (line.compare(word, c.program.size() + 1, c.program + " ") == 0 || line[word] == '['));
        (isUsage ? usage : rest).push_back(line);
    }
    ASSERT_FALSE(usage.empty()) << out;
    // What the program does: two lines at least beside the options.
    EXPECT_GE(rest.size(), 2u + c.explained.size()) << out;
    std::vector<std::string> words = c.explained;
    for (const std::string& u : usage)
        for (size_t at = u.find("--"); at != std::string::npos; at = u.find("--", at + 2)) {
            const size_t end = u.find_first_of(" ]|)", at);
            const std::string option = u.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (option != "--OPTION" && std::find(words.begin(), words.end(), option) == words.end())
                words.push_back(option);
        }
    for (const std::string& w : words) {
        const bool found = std::any_of(rest.begin(), rest.end(), [&](const std::string& line) {
            const size_t at = line.find_first_not_of(' ');
            return at != std::string::npos && line.compare(at, w.size() + 1, w + " ") == 0;
        });
        EXPECT_TRUE(found) << c.program << " --help explains no " << w << ":\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HelpText,
    ::testing::Values(HelpCase{"rtcmdecode", {"IN", "OUT"}}, HelpCase{"rtcmstream", {"IN", "OUT", "MIB"}},
                      HelpCase{"sppreplay", {"ROVER.obs", "NAV", "OUT"}}, HelpCase{"zolbaseband", {}},
                      HelpCase{"zolcompare", {}}, HelpCase{"zolbus", {}}, HelpCase{"zolport", {"NAME"}},
                      HelpCase{"zolcmd", {}},
                      HelpCase{"rtkreplay", {"BASE.obs", "ROVER.obs", "NAV"}}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return info.param.program; });

// A program run by hand keeps its internal lines in the system log (without
// ZOL_SYSLOG_FILE, the run-time root's syslog.txt): what it says on its own
// outputs is its own lines, and a port is named as its user names it (COM1),
// never by an endpoint of it (_rtCOM1).
TEST(ProgramByHand, SaysOnlyItsOwnLinesAndNamesAPortAsItsUserDoes)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    unsetenv("ZOL_SYSLOG_FILE");
    zoltest::Process port({"zolport", "COM1", "--tcp", "127.0.0.1:0"});
    ASSERT_TRUE(port.Started());
    std::string line;
    ASSERT_TRUE(port.ReadLine(&line, 60000)) << "zolport said nothing";
    EXPECT_EQ(0u, line.find("zolport COM1 listening on 127.0.0.1:")) << "the first line is not the port's own: " << line;
    EXPECT_GT(zoltest::SysLogCount("Comm_Open", bus.SysLogPath()), 0) << "the internal lines are not in the system log";

    std::string said;
    EXPECT_EQ(1, zoltest::RunProgram({"zolport", "COM1", "--tcp", "127.0.0.1:0"}, &said, 30000)) << said;
    EXPECT_EQ(0u, said.find("COM1: not registered: the bus at port " + std::to_string(bus.Port()) +
                            " already has a live COM1 (at port "))
        << said;
    EXPECT_EQ(std::string::npos, said.find("_rt")) << said;

    std::string err;
    EXPECT_EQ(0, RunKeeping("zolcmd", {"UNLOG COM1 PSRPOSA"}, false, &err));
    EXPECT_EQ("", err) << "zolcmd said on stderr";
    EXPECT_GT(zoltest::SysLogCount("CP_UNLOG", bus.SysLogPath()), 0);
}

} // namespace
