// The whole receiver fed by the replay device on a recording: what ZOLMain
// takes in equals the file, the output period follows the log requests typed
// on a port, and ZOLMain survives a replay killed mid-run and a flood of
// garbage packages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/tables/CmdTables.h"

namespace {

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

struct DumpEpoch {
    long long t_ms = 0;   // week x 604800000 + ms
    int signals = 0;
};

// Epochs of the dump in file order.
std::vector<DumpEpoch> ReadDump(const std::string& path)
{
    std::vector<DumpEpoch> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        long long w = 0, ms = 0;
        if (!(s >> w >> ms)) continue;
        const long long t = w * 604800000LL + ms;
        if (out.empty() || out.back().t_ms != t) out.push_back({t, 0});
        ++out.back().signals;
    }
    return out;
}

bool WaitDump(const std::string& path, size_t epochs, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadDump(path).size() >= epochs) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class ReplayReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        obs_ = DataDir() + "rover.obs";
        nav_ = DataDir() + "base.nav";
        ASSERT_TRUE(std::ifstream(obs_).good()) << "recording missing: " << obs_ << " (set ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(nav_).good()) << "recording missing: " << nav_ << " (set ZOL_DATA_DIR)";
        dumpDir_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(dumpDir_.empty());
        dump_ = dumpDir_ + "/epochs.txt";
    }
    void TearDown() override
    {
        rx_.Stop();
        zoltest::RemoveTree(dumpDir_);
    }
    bool Start(std::vector<std::string> replay)
    {
        zoltest::ReceiverOptions o;
        o.replayArgs = std::move(replay);
        o.mainEnv = {{"ZOL_EPOCH_DUMP", dump_}};
        return rx_.Start(o);
    }
    bool Alive(zoltest::Process* p) { return p != nullptr && p->Wait(0) == -1; }
    // COM1 is asked for a PSRPOSA every second and has answered OK; what it
    // sent before is cleared.
    void RequestPositionLog()
    {
        const std::string request = "LOG COM1 PSRPOSA ONTIME 1";
        ASSERT_TRUE(rx_.Type(request));
        const std::string ok = "$command," + request + ",response: OK";
        ASSERT_NE(std::string::npos, rx_.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok)) << rx_.Received();
        rx_.Clear();
    }
    // Every replayed epoch, the first included, has its PSRPOSA on COM1 (116400
    // s of week on): the log of the last epoch is read until its line is whole
    // (it is written before the epoch record the device waited for, so at most
    // on its way through the port).
    void ExpectEveryEpochLogged(int epochs, const std::string& replaySaid)
    {
        const std::string last = "," + std::to_string(116400 + epochs - 1) + ".000,";
        std::string got;
        for (const long long end = zoltest::MonotonicMs() + 30000; zoltest::MonotonicMs() < end;) {
            got = rx_.ReadUntil(last, 500);
            const size_t at = got.find(last);
            if (at != std::string::npos && got.find("\r\n", at) != std::string::npos) break;
        }
        std::vector<long long> tows;
        for (size_t p = got.find("#PSRPOSA,"); p != std::string::npos; p = got.find("#PSRPOSA,", p + 1)) {
            const std::vector<std::string> f = zoltest::SplitFields(got.substr(p, got.find(';', p) - p), ',');
            ASSERT_GE(f.size(), 7u) << got.substr(p, 120);
            tows.push_back(std::stoll(f[6]));
        }
        ASSERT_EQ(static_cast<size_t>(epochs), tows.size()) << got << "\nreplay:\n" << replaySaid;
        for (int i = 0; i < epochs; ++i) EXPECT_EQ(116400 + i, tows[static_cast<size_t>(i)]) << i;
    }

    std::string obs_, nav_, dumpDir_, dump_;
    zoltest::Receiver rx_;
};

TEST_F(ReplayReceiver, EveryEpochTakenInEqualsTheRecording)
{
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--pace", "max"})) << rx_.Error();
    const std::string out = rx_.ReplayProcess()->ReadAll(240000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    EXPECT_NE(std::string::npos, out.find("end of the recording after 301 epochs")) << out;
    EXPECT_TRUE(zoltest::WaitSysLog("zolbaseband: end of the recording after 301 epochs", 0, zoltest::kFaultOnlyMs, rx_.SysLogPath()));
    ASSERT_TRUE(WaitDump(dump_, 301, zoltest::kFaultOnlyMs));
    std::string check;
    const int rc = zoltest::RunProgram({"/usr/bin/python3", ZOL_DUMP_CHECK_SCRIPT, obs_, dump_}, &check, 120000);
    EXPECT_EQ(0, rc) << check;
    EXPECT_NE(std::string::npos, check.find("OK epochs=301")) << check;
    EXPECT_TRUE(Alive(rx_.MainProcess()));
}

// A recording of 30 s epochs at the period pace: one epoch per second of
// wall time, the recorded times unchanged. Ten epochs span 270 s of recorded
// time; they arrive in far less than that.
TEST_F(ReplayReceiver, APeriodPaceReplaysSparseEpochsOnePerPeriod)
{
    const std::string dir = zoltest::RinexRecordingDir("static_3km_2005");
    const std::string obs = dir + "30400920.05o", nav = dir + "07590920.05n";
    ASSERT_TRUE(std::ifstream(obs).good()) << "recording missing: " << obs << " (set ZOL_DATA_DIR)";
    constexpr size_t kEpochs = 10;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start({"--rinex", obs, nav, "--pace", "period", "--count", std::to_string(kEpochs)})) << rx_.Error();
    const std::string out = rx_.ReplayProcess()->ReadAll(600000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    EXPECT_NE(std::string::npos, out.find("end of the recording after 10 epochs")) << out;
    ASSERT_TRUE(WaitDump(dump_, kEpochs, 30000));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::vector<DumpEpoch> got = ReadDump(dump_);
    ASSERT_EQ(kEpochs, got.size());
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_NEAR(30000.0, static_cast<double>(got[i].t_ms - got[i - 1].t_ms), 2.0) << "epoch " << i;
    std::printf("10 epochs of 30 s at the period pace: %.1f s of wall time\n", wall);
    EXPECT_LT(wall, 135.0) << "no faster than half of real time";
    EXPECT_TRUE(Alive(rx_.MainProcess()));
}

// A wall period shortens the period pace: the same recorded epochs, each
// after that many ms of wall time; a wall period outside 1 to 1000 ms is
// refused.
TEST_F(ReplayReceiver, AWallPeriodReplaysTheRecordedEpochsSooner)
{
    for (const char* bad : {"0", "1001", "x"}) {
        std::string out;
        EXPECT_EQ(2, zoltest::RunProgram({"zolbaseband", "--rinex", obs_, nav_, "--wall-period", bad}, &out)) << bad;
    }
    constexpr size_t kEpochs = 20;
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--wall-period", "100", "--count", std::to_string(kEpochs)}))
        << rx_.Error();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string out = rx_.ReplayProcess()->ReadAll(600000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    EXPECT_NE(std::string::npos, out.find("end of the recording after 20 epochs")) << out;
    ASSERT_TRUE(WaitDump(dump_, kEpochs, 30000));
    const std::vector<DumpEpoch> got = ReadDump(dump_);
    ASSERT_EQ(kEpochs, got.size());
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_NEAR(1000.0, static_cast<double>(got[i].t_ms - got[i - 1].t_ms), 2.0) << "epoch " << i;
    std::printf("20 epochs of 1 s at a wall period of 100 ms: %.1f s of wall time\n", wall);
    // Nineteen periods lie between the first epoch and the last; the first
    // leaves right after the "replaying" line that Start waits for, so t0
    // may come after it by as much as a loaded machine takes to hand that
    // line on: one period of it is allowed.
    EXPECT_GE(wall, 1.8) << "sooner than one epoch per 100 ms";
    EXPECT_LT(wall, 10.0) << "not even twice as fast as real time";
}

// A full-pace replay started with the receiver, while ZOLMain still drops
// the epochs of its first 3 s: the device holds its first epoch until then,
// so every recorded epoch gives its log, with nothing else typed first.
TEST_F(ReplayReceiver, AFullPaceReplayStartedWithTheReceiverGivesEveryEpochsLog)
{
    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions())) << rx_.Error();
    ASSERT_NO_FATAL_FAILURE(RequestPositionLog());
    constexpr int kEpochs = 40;
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx_.Error();
    const std::string out = rx_.ReplayProcess()->ReadAll(120000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryEpochLogged(kEpochs, out));
    EXPECT_EQ(0, zoltest::SysLogCount("no epoch record from ZOLMain", rx_.SysLogPath()));
}

// The replay device registered long after ZOLMain, past ZOLMain's start-up
// time, while ZOLMain is busy (held stopped here, so that it reads nothing
// until the device is about to send): its registration leaves a new device
// table unread on ZOLMain's main endpoint, and ZOLMain's start-up
// protection ends only at a message that finds that endpoint empty. The
// device holds its first epoch until ZOLMain has read it, so the first
// recorded epoch is solved like every other.
TEST_F(ReplayReceiver, AReplayRegisteringWhileZolMainIsBusyHasItsFirstEpochSolved)
{
    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions())) << rx_.Error();
    ASSERT_NO_FATAL_FAILURE(RequestPositionLog());
    // The start order under test: the device comes on the bus after
    // ZOLMain's start-up time and the device's own hold are over.
    rx_.WaitSinceMainStarted(5000);

    const pid_t main = rx_.MainProcess()->Pid();
    ASSERT_EQ(0, kill(main, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{main};
    constexpr int kEpochs = 5;
    ASSERT_TRUE(rx_.LaunchReplay({"--rinex", obs_, nav_, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx_.Error();
    // ZOLMain is resumed once the device is at its first epoch: about to
    // send it (it says it replays) or holding it for ZOLMain (it says so).
    const std::string held = "zolbaseband: first epoch held until ZOLMain has read";
    std::string line, said;
    bool atFirst = false;
    for (const long long end = zoltest::MonotonicMs() + 60000; !atFirst && zoltest::MonotonicMs() < end;) {
        if (rx_.ReplayProcess()->ReadLine(&line, 20)) {
            said += line + "\n";
            atFirst = line.find("zolbaseband replaying") == 0;
        }
        atFirst = atFirst || zoltest::SysLogCount(held, rx_.SysLogPath()) > 0;
    }
    ASSERT_TRUE(atFirst) << "the replay device did not come to its first epoch; it said:\n" << said;
    ASSERT_EQ(0, kill(main, SIGCONT));

    const std::string out = said + rx_.ReplayProcess()->ReadAll(120000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryEpochLogged(kEpochs, out));
}

// ZOLMain's start-up protection runs from the end of its initialisation,
// which can come long after its names are on the bus (a loaded machine; here
// its first saved-settings read is held on a pipe for 2.5 s after ZOLMain was
// found). The replay's hold counts from ZOLMain's readiness, not from when it
// was found, so the first recorded epoch still meets a receiver past its
// protection and is solved like every other.
TEST_F(ReplayReceiver, AZolMainSlowToInitialiseAfterJoiningTheBusHasTheFirstEpochSolved)
{
    // ZOLMain's own saved items in a folder of the test; its first read (the
    // saved baseband period) blocks on a pipe until the test writes to it.
    const std::string nvm = dumpDir_ + "/mainnvm";
    ASSERT_EQ(0, mkdir(nvm.c_str(), 0700));
    const std::string item = nvm + "/item_606.bin";
    ASSERT_EQ(0, mkfifo(item.c_str(), 0600));
    zoltest::ReceiverOptions o;
    o.mainEnv = {{"ZOL_NVM_DIR", nvm}};
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    const long long found = zoltest::MonotonicMs();
    // The start order under test: ZOLMain's initialisation ends 2.5 s after
    // it was found on the bus.
    const long long release = found + 2500 - zoltest::MonotonicMs();
    if (release > 0) std::this_thread::sleep_for(std::chrono::milliseconds(release));
    // A writer's open of the pipe returns once ZOLMain has opened it to read
    // its saved baseband period; if it never does, a reader of our own ends
    // the open so that the test fails instead of hanging.
    std::future<int> opened = std::async(std::launch::async, [&item] { return open(item.c_str(), O_WRONLY | O_CLOEXEC); });
    const bool atPipe = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!atPipe) {
        const int unblock = open(item.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int fd = opened.get();
        if (fd >= 0) close(fd);
        if (unblock >= 0) close(unblock);
    }
    ASSERT_TRUE(atPipe) << "ZOLMain never read its saved baseband period";
    const int fd = opened.get();
    ASSERT_GE(fd, 0) << "the pipe could not be opened: " << strerror(errno);
    close(fd);   // read as empty: the default period

    ASSERT_NO_FATAL_FAILURE(RequestPositionLog());
    constexpr int kEpochs = 5;
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx_.Error();
    const std::string out = rx_.ReplayProcess()->ReadAll(120000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryEpochLogged(kEpochs, out));
}

// The looped replay moves time on a week per pass and sends the same
// ephemerides again with the moved week: the second pass solves as the
// first, with the same satellites at every second and the same accuracy.
TEST_F(ReplayReceiver, ALoopedReplaysSecondPassSolvesAsTheFirst)
{
    std::ifstream posFile(DataDir() + "rover_position.txt");
    double lat0 = 0, lon0 = 0, h0 = 0;
    ASSERT_TRUE(posFile >> lat0 >> lon0 >> h0) << "rover_position.txt missing under " << DataDir();
    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions())) << rx_.Error();
    const std::string request = "LOG COM1 BESTPOSA ONTIME 1";
    ASSERT_TRUE(rx_.Type(request));
    const std::string ok = "$command," + request + ",response: OK";
    ASSERT_NE(std::string::npos, rx_.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok)) << rx_.Received();
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max", "--loop"})) << rx_.Error();
    // Until the last epoch of the second pass, a week after the first.
    const std::string end = ",2321,116700.000,";
    std::string got;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
         std::chrono::steady_clock::now() < until;) {
        got = rx_.ReadUntil(end, 500);
        const size_t at = got.find(end);
        if (at != std::string::npos && got.find("\r\n", at) != std::string::npos) break;
    }
    rx_.KillReplay(SIGTERM);
    struct Fix {
        int used = 0;
        double horizontal_m = 0;
    };
    std::map<long long, Fix> pass[2];   // by second of week
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kEarthRadius_m = 6378137.0;
    for (size_t p = got.find("#BESTPOSA,"); p != std::string::npos; p = got.find("#BESTPOSA,", p + 1)) {
        const size_t semi = got.find(';', p);
        const size_t eol = got.find('*', p);
        if (semi == std::string::npos || eol == std::string::npos) break;
        const std::vector<std::string> h = zoltest::SplitFields(got.substr(p, semi - p), ',');
        const std::vector<std::string> b = zoltest::SplitFields(got.substr(semi + 1, eol - semi - 1), ',');
        ASSERT_GE(h.size(), 7u);
        ASSERT_GE(b.size(), 15u);
        const int week = std::stoi(h[5]);
        if (week != 2320 && week != 2321) continue;
        EXPECT_EQ("SOL_COMPUTED", b[0]) << h[6];
        const double dn = (std::stod(b[2]) - lat0) * kPi / 180 * kEarthRadius_m;
        const double de = (std::stod(b[3]) - lon0) * kPi / 180 * kEarthRadius_m * std::cos(lat0 * kPi / 180);
        pass[week - 2320][std::llround(std::stod(h[6]))] = Fix{std::stoi(b[14]), std::hypot(dn, de)};
    }
    ASSERT_EQ(301u, pass[0].size());
    ASSERT_EQ(301u, pass[1].size());
    double sum2[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        for (const auto& e : pass[k]) sum2[k] += e.second.horizontal_m * e.second.horizontal_m;
    int fewer = 0;
    for (const auto& e : pass[1]) {
        auto first = pass[0].find(e.first);
        ASSERT_NE(first, pass[0].end()) << e.first;
        if (e.second.used < first->second.used) {
            if (++fewer <= 5) ADD_FAILURE() << "second " << e.first << ": " << e.second.used << " satellites used, "
                                            << first->second.used << " in the first pass";
        }
    }
    EXPECT_EQ(0, fewer);
    const double rms1 = std::sqrt(sum2[0] / 301), rms2 = std::sqrt(sum2[1] / 301);
    EXPECT_LT(rms2, rms1 + 0.3) << "horizontal error rms: first pass " << rms1 << " m, second " << rms2 << " m";
    std::printf("looped replay: horizontal error rms %.2f m in the first pass, %.2f m in the second\n", rms1, rms2);
}

TEST_F(ReplayReceiver, ASecondAntennaLeavesTheFirstAntennasEpochsAsRecorded)
{
    const std::string obs2 = DataDir() + "base.obs";
    ASSERT_TRUE(std::ifstream(obs2).good()) << "recording missing: " << obs2 << " (set ZOL_DATA_DIR)";
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--rinex2", obs2, "--pace", "max"})) << rx_.Error();
    const std::string out = rx_.ReplayProcess()->ReadAll(240000);
    ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
    ASSERT_TRUE(WaitDump(dump_, 301, zoltest::kFaultOnlyMs));
    std::string check;
    const int rc = zoltest::RunProgram({"/usr/bin/python3", ZOL_DUMP_CHECK_SCRIPT, obs_, dump_}, &check, 120000);
    EXPECT_EQ(0, rc) << check;
    EXPECT_NE(std::string::npos, check.find("OK epochs=301")) << check;
    EXPECT_TRUE(Alive(rx_.MainProcess()));
}

TEST_F(ReplayReceiver, LogRequestsOnAPortSetTheReplayPeriod)
{
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--start", "30"})) << rx_.Error();
    ASSERT_TRUE(WaitDump(dump_, 2, zoltest::kFaultOnlyMs));
    ASSERT_TRUE(rx_.Type("LOG COM1 GPGGA ONTIME 0.2"));
    ASSERT_TRUE(zoltest::WaitSysLog("output period 200 ms from the next multiple of it", 0, zoltest::kFaultOnlyMs, rx_.SysLogPath()))
        << "no $LOG,200 reached the replay";
    EXPECT_GE(zoltest::SysLogCount("control sentence from ZOLMain at ", rx_.SysLogPath()), 1);
    EXPECT_GE(zoltest::SysLogCount(": $LOG,200", rx_.SysLogPath()), 1);
    // Eight more epochs: the first may still close a one-second step.
    ASSERT_TRUE(WaitDump(dump_, ReadDump(dump_).size() + 8, zoltest::kFaultOnlyMs)) << "the replay stopped";
    std::vector<DumpEpoch> e = ReadDump(dump_);
    ASSERT_GE(e.size(), 8u);
    for (size_t i = e.size() - 6; i < e.size(); ++i) EXPECT_EQ(200, e[i].t_ms - e[i - 1].t_ms) << i;

    ASSERT_TRUE(rx_.Type("UNLOG COM1 GPGGA"));
    ASSERT_TRUE(zoltest::WaitSysLog("output period 1000 ms from the next multiple of it", 0, zoltest::kFaultOnlyMs, rx_.SysLogPath()))
        << "no $LOG,1000 reached the replay";
    EXPECT_GE(zoltest::SysLogCount(": $LOG,1000", rx_.SysLogPath()), 1);
    // Four more epochs: the first ones may still be on the 200 ms steps or
    // close one on the next whole second.
    ASSERT_TRUE(WaitDump(dump_, ReadDump(dump_).size() + 4, zoltest::kFaultOnlyMs)) << "the replay stopped";
    e = ReadDump(dump_);
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(1000, e.back().t_ms - e[e.size() - 2].t_ms);
    EXPECT_EQ(0, e.back().t_ms % 1000);
}

TEST_F(ReplayReceiver, BadControlSentencesChangeNothing)
{
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--start", "100"})) << rx_.Error();
    for (const char* text : {"$LOG,abc", "$LOG,300"}) {
        std::string out;
        ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", "TESTER", "ZOLBBController", "--kind", "23", "--text", text},
                                         &out))
            << out;
    }
    EXPECT_TRUE(zoltest::WaitSysLog("control sentence $LOG,abc has no period number: the period stays 1000 ms", 0,
                                    zoltest::kFaultOnlyMs, rx_.SysLogPath()));
    EXPECT_TRUE(zoltest::WaitSysLog(
        "period 300 ms is not one the baseband runs at (1000, 500, 200, 100, 50, 20, 10): the period stays 1000 ms", 0,
        zoltest::kFaultOnlyMs, rx_.SysLogPath()));
    ASSERT_TRUE(WaitDump(dump_, 3, zoltest::kFaultOnlyMs));
    const std::vector<DumpEpoch> e = ReadDump(dump_);
    EXPECT_EQ(1000, e.back().t_ms - e[e.size() - 2].t_ms);
}

TEST_F(ReplayReceiver, ZolMainGoesOnAfterAKilledReplayAndGarbagePackages)
{
    ASSERT_TRUE(Start({"--rinex", obs_, nav_, "--count", "50"})) << rx_.Error();
    ASSERT_TRUE(WaitDump(dump_, 2, zoltest::kFaultOnlyMs));
    rx_.KillReplay(SIGKILL);
    // Packages already on their way are taken in first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t before = ReadDump(dump_).size();
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--start", "200", "--count", "50"})) << rx_.Error();
    ASSERT_TRUE(WaitDump(dump_, before + 2, zoltest::kFaultOnlyMs)) << "no epoch after the replay restarted";
    const std::vector<DumpEpoch> e = ReadDump(dump_);
    // The restarted replay's epochs: 200 s into the recording.
    EXPECT_EQ((86400LL + 8 * 3600 + 23 * 60 + 20) * 1000 + 2320 * 604800000LL, e[before].t_ms);
    EXPECT_GT(e[before].signals, 100);

    // Ten thousand kind-8 messages of random lengths and random bytes, to
    // both endpoints of ZOLMain.
    CComm junk("JUNK", 0);
    ASSERT_EQ(0, junk.Register());
    ASSERT_TRUE(zoltest::WaitOnBus({"ZOLMain", "_rtZOLMain"}));
    std::mt19937 rnd(17);
    std::vector<char> buf(ZOL_BUF_HEADER_SIZE + 9000);
    for (int i = 0; i < 10000; ++i) {
        const size_t len = ZOL_BUF_HEADER_SIZE + rnd() % 9000;
        for (size_t k = 0; k < len; ++k) buf[k] = static_cast<char>(rnd());
        StBuf_t* h = reinterpret_cast<StBuf_t*>(buf.data());
        h->uiType = ECommDataTyp_BBPKG;
        // Mostly a size that agrees with what is sent, sometimes a lie.
        if (i % 10 != 0) h->uiSize = static_cast<uint32_t>(len);
        // Some with a plausible package length field, walking random messages.
        if (i % 3 == 0 && len >= ZOL_BUF_HEADER_SIZE + 8 + 16) {
            const uint32_t pkgLen = static_cast<uint32_t>(len - ZOL_BUF_HEADER_SIZE - 8);
            std::memcpy(buf.data() + ZOL_BUF_HEADER_SIZE + 8 + 12, &pkgLen, 4);
        }
        junk.Send(i % 2 ? "_rtZOLMain" : "ZOLMain", ECommType_Data, buf.data(), len);
        if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(Alive(rx_.MainProcess())) << "ZOLMain ended after the garbage";
    const size_t afterJunk = ReadDump(dump_).size();
    EXPECT_TRUE(WaitDump(dump_, afterJunk + 2, zoltest::kFaultOnlyMs)) << "ZOLMain took no epoch after the garbage";
    // And it still answers commands typed on the port.
    rx_.Clear();
    ASSERT_TRUE(rx_.Type("LOG VERSIONA ONCE"));
    const std::string want = "$command,LOG VERSIONA ONCE,response: OK";
    EXPECT_NE(std::string::npos, rx_.ReadUntil(want, zoltest::kFaultOnlyMs).find(want)) << rx_.Received();
}

// The ASCII log names of the log tables, each once.
std::vector<std::string> AsciiLogNames()
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto take = [&](const tagFuncPt_t* rows, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string n = rows[i].pszName;
            if (n.size() >= 2 && n.back() == 'A' && seen.insert(n).second) out.push_back(n);
        }
    };
    take(g_astLogMsgTable, LOG_TABLE_ROWS);
    take(g_astVmrLogCmdTable, VMR_LOG_CMD_ROWS);
    return out;
}

// A full-pace replay keeps ZOLMain busy with epochs as fast as it takes them
// in, while every ASCII log it can send is in force on COM2 (read all
// along): commands on ZOLMain's main endpoint still get their turn (the
// replay sends the next epoch only once ZOLMain has read what waits there).
// 20 LOG COM1 TIMEA ONCE pasted on COM1 are each answered OK, within the
// port's wait for ZOLMain's word. (ZOLMain took them minutes late, behind
// the epochs, past their deadline: LOG FAILED no answer from ZOLMain.)
TEST_F(ReplayReceiver, CommandsAreTakenWhileAFullPaceReplayKeepsZolMainBusy)
{
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    const std::vector<std::string> names = AsciiLogNames();
    for (const std::string& n : names) ASSERT_TRUE(rx_.Type("LOG COM2 " + n + " ONTIME 1", "COM2"));
    const std::string setUp = rx_.ReadUntilCount("$command,LOG COM2 ", names.size(), zoltest::kFaultOnlyMs, "COM2");
    ASSERT_EQ(names.size(), zoltest::Receiver::Count(setUp, "$command,LOG COM2 ")) << setUp;
    EXPECT_GT(zoltest::Receiver::Count(setUp, ",response: OK"), names.size() / 2) << setUp;
    rx_.Clear("COM2");
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max", "--loop"})) << rx_.Error();
    // The replay runs: COM2 has the logs of a few epochs.
    ASSERT_GE(zoltest::Receiver::Count(rx_.ReadUntilCount("#TIMEA,COM2", 3, zoltest::kFaultOnlyMs, "COM2"),
                                       "#TIMEA,COM2"),
              3u);
    rx_.Clear("COM2");

    constexpr size_t kOnce = 20;
    const std::string line = "LOG COM1 TIMEA ONCE", key = "$command," + line + ",response: ";
    for (size_t i = 0; i < kOnce; ++i) ASSERT_TRUE(rx_.Type(line));
    // Every answer, and the log they asked for (it comes with an epoch
    // after them).
    std::string got;
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs; zoltest::MonotonicMs() < until;) {
        got = rx_.ReadUntilCount(key, kOnce, 20);
        if (zoltest::Receiver::Count(got, key) >= kOnce) got = rx_.ReadUntil("#TIMEA,COM1", 20);
        if (zoltest::Receiver::Count(got, key) >= kOnce && got.find("#TIMEA,COM1") != std::string::npos) break;
        rx_.ReadUntil("\x01", 5, "COM2");
        rx_.Clear("COM2");
    }
    ASSERT_EQ(kOnce, zoltest::Receiver::Count(got, key)) << got.substr(0, 4000);
    EXPECT_EQ(kOnce, zoltest::Receiver::Count(got, key + "OK")) << got.substr(0, 4000);
    EXPECT_GE(zoltest::Receiver::Count(got, "#TIMEA,COM1"), 1u) << got.substr(0, 4000);
}

}  // namespace
