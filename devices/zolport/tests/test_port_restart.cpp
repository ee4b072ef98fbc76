// A whole receiver on a private bus: when ZOLMain goes down hard and comes
// back, the ports' log requests come back with it, with nothing typed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Types a line and waits for its answer; the answer's text after "response".
std::string Answer(zoltest::Receiver& rx, const std::string& line, int timeoutMs = zoltest::kFaultOnlyMs)
{
    rx.Clear();
    if (!rx.Type(line)) return "(not typed)";
    const std::string key = "$command," + line + ",response";
    const std::string got = rx.ReadUntil(key, timeoutMs);
    const size_t at = got.find(key);
    if (at == std::string::npos) return "(no answer)";
    const size_t end = got.find('*', at);
    return got.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Files in a folder, its subfolders' too ("sub/name").
std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix = "")
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (e->d_type == DT_DIR) {
                for (const std::string& f : FilesIn(dir + "/" + n, prefix + n + "/")) out.push_back(f);
            } else {
                out.push_back(prefix + n);
            }
        }
        closedir(d);
    }
    return out;
}

// SAVECONFIG with the NVM device stopped (as by a kill or a power cut) at a
// point of the save: restarted, it holds one save or the other whole, never
// ZOLMain's new text beside a port's old one, tells the port which, and
// leaves no side file.
TEST(PortRestart, SaveConfigIsAllOrNothingAcrossAStopOfTheStore)
{
    struct Case {
        const char* stopAt;
        bool newSaveKept;
        const char* answer;
    } cases[] = {
        {"staged:1", false, ": SAVE FAILED NVM stopped during the save; the saved settings are as before"},
        {"committed:0", true, ": OK"},
        {"moved:1", true, ": OK"},
    };
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    const std::string texts = rx.Root() + "/nvm/texts";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        // The save before: ZOLMain's undulation and the port's GPGGA.
        for (const char* line : {"CONFIG UNDULATION -6.5", "UNLOGALL COM1", "LOG COM1 GPGGA ONTIME 1"})
            ASSERT_EQ(": OK", Answer(rx, line)) << line;
        ASSERT_TRUE(rx.MainCaughtUp());
        ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
        // The save that is stopped: both changed.
        for (const char* line : {"CONFIG UNDULATION -10.5", "UNLOGALL COM1", "LOG COM1 GPGSV ONTIME 1"})
            ASSERT_EQ(": OK", Answer(rx, line)) << line;
        ASSERT_TRUE(rx.MainCaughtUp());

        setenv("ZOL_NVM_STOP_AT", c.stopAt, 1);
        const bool started = rx.StartNvm();
        unsetenv("ZOL_NVM_STOP_AT");
        ASSERT_TRUE(started) << rx.Error();
        rx.Clear();
        ASSERT_TRUE(rx.Type("SAVECONFIG"));
        ASSERT_TRUE(zoltest::WaitSysLogCount(std::string("NVM: stopped at ") + c.stopAt, 1, 30000, rx.SysLogPath()));
        ASSERT_TRUE(rx.StartNvm()) << rx.Error();
        const std::string key = "$command,SAVECONFIG,response";
        const std::string got = rx.ReadUntil(key, zoltest::kFaultOnlyMs);
        const size_t at = got.find(key);
        ASSERT_NE(at, std::string::npos) << got;
        EXPECT_EQ(got.find(c.answer, at), at + key.size()) << got;

        const std::string mainText = ReadWhole(texts + "/ZOLMain.0");
        const std::string portText = ReadWhole(texts + "/COM1.0");
        const bool mainNew = mainText.find("-10.5") != std::string::npos;
        // The port keeps its log requests by their message names (GSV, GGA).
        const bool portNew = portText.find("GSV") != std::string::npos;
        EXPECT_EQ(c.newSaveKept, mainNew) << mainText;
        EXPECT_EQ(c.newSaveKept, portNew) << portText;
        EXPECT_NE(std::string::npos, mainText.find(c.newSaveKept ? "-10.5" : "-6.5")) << mainText;
        EXPECT_NE(std::string::npos, portText.find(c.newSaveKept ? "GSV" : "GGA")) << portText;
        for (const std::string& f : FilesIn(texts)) {
            EXPECT_EQ(std::string::npos, f.find(".tmp")) << "side file left: " << f;
            EXPECT_NE(0u, f.rfind(".save/", 0)) << "left aside: " << f;
        }
    }
}

// SAVECONFIG while the NVM store is stopped (SIGSTOP): the port answers
// FAILED when it stops waiting, and the store, going on later, finds the
// save past its deadline and drops it: the saved settings stay as before,
// and the next SAVECONFIG is kept as usual.
TEST(PortRestart, SaveAnsweredFailedWhileTheStoreIsStoppedIsNotWrittenWhenItGoesOn)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    const std::string texts = rx.Root() + "/nvm/texts";
    ASSERT_EQ(": OK", Answer(rx, "CONFIG UNDULATION -6.5"));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    ASSERT_EQ(": OK", Answer(rx, "CONFIG UNDULATION -10.5"));
    ASSERT_TRUE(rx.MainCaughtUp());

    const pid_t nvm = rx.NvmProcess()->Pid();
    ASSERT_EQ(0, kill(nvm, SIGSTOP));
    struct GoOn {
        pid_t pid;
        ~GoOn() { kill(pid, SIGCONT); }
    } goOn{nvm};
    const std::string said = "NVM: save for COM1: ";
    const int before = zoltest::SysLogCount(said, rx.SysLogPath());
    EXPECT_EQ(": SAVE FAILED no answer from NVM", Answer(rx, "SAVECONFIG", 60000));
    ASSERT_EQ(0, kill(nvm, SIGCONT));
    // What the store did with the save once it went on.
    ASSERT_TRUE(zoltest::WaitSysLogCount(said, before + 1, 60000, rx.SysLogPath()));
    EXPECT_EQ(1, zoltest::SysLogCount("text(s), FAILED NVM was held up ", rx.SysLogPath()));
    EXPECT_NE(0, zoltest::SysLogCount("past the save's deadline; nothing was saved, the saved settings are as before",
                                      rx.SysLogPath()));
    std::string mainText = ReadWhole(texts + "/ZOLMain.0");
    EXPECT_NE(std::string::npos, mainText.find("-6.5")) << mainText;
    EXPECT_EQ(std::string::npos, mainText.find("-10.5")) << mainText;

    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    mainText = ReadWhole(texts + "/ZOLMain.0");
    EXPECT_NE(std::string::npos, mainText.find("-10.5")) << mainText;
}

const std::string kObs = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.obs";
const std::string kNav = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.nav";

// FRESET typed on COM1: the NVM store drops the saved texts and every
// device drops its own settings and ends; started again (as scripts/run
// starts them), the receiver has the factory settings, and a SAVECONFIG
// saves those, not what was in force before.
TEST(PortRestart, FactoryResetBringsEveryDeviceToTheFactorySettings)
{
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    const std::string texts = rx.Root() + "/nvm/texts";
    for (const char* line : {"CONFIG UNDULATION -6.5", "LOG COM2 GPGGA ONTIME 1"})
        ASSERT_EQ(": OK", Answer(rx, line)) << line;
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    ASSERT_NE(std::string::npos, ReadWhole(texts + "/ZOLMain.0").find("-6.5"));
    ASSERT_NE(std::string::npos, ReadWhole(texts + "/COM2.0").find("GGA"));

    rx.Clear();
    ASSERT_TRUE(rx.Type("FRESET"));
    const std::string said = "System should reset after Come to factory mode";
    EXPECT_NE(rx.ReadUntil(said, zoltest::kFaultOnlyMs).find(said), std::string::npos) << rx.Received();
    // ZOLMain and the other port end by themselves, their settings dropped.
    EXPECT_NE(-1, rx.MainProcess()->Wait(20000)) << "ZOLMain still runs after FRESET";
    EXPECT_TRUE(zoltest::WaitSysLogCount("COM2: factory reset: ", 1, zoltest::kFaultOnlyMs, rx.SysLogPath()));
    EXPECT_TRUE(zoltest::WaitSysLogCount("ZOLMain: factory reset from COM1", 1, zoltest::kFaultOnlyMs, rx.SysLogPath()));

    ASSERT_TRUE(rx.RestartAll()) << rx.Error();
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    const std::string mainText = ReadWhole(texts + "/ZOLMain.0");
    const std::string com2Text = ReadWhole(texts + "/COM2.0");
    EXPECT_EQ(std::string::npos, mainText.find("-6.5")) << mainText;
    EXPECT_EQ(std::string::npos, com2Text.find("GGA")) << com2Text;
}

TEST(PortRestart, LogRequestsComeBackAfterZolMainIsKilledAndStartedAgain)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    const std::string line = "LOG COM1 PSRPOSA ONTIME 1";
    ASSERT_TRUE(rx.Type(line));
    const std::string ok = "$command," + line + ",response: OK";
    ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();

    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    const auto restarted = std::chrono::steady_clock::now();
    // The port sees the new ZOLMain on the bus and sends it the request again.
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: ZOLMain started again, 1 log request(s) sent again", 5, zoltest::kFaultOnlyMs,
                                    rx.SysLogPath()))
        << "the port did not give the new ZOLMain its request";
    const auto noticedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted).count();
    std::cout << "request sent again " << noticedMs << " ms after ZOLMain was back\n";
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--pace", "max", "--start", "10", "--count", "5"}))
        << rx.Error();
    rx.ReplayProcess()->ReadAll(60000);
    const std::string got = rx.ReadUntil("#PSRPOSA", zoltest::kFaultOnlyMs);
    EXPECT_NE(got.find("#PSRPOSA"), std::string::npos) << "no PSRPOSA after the restart: " << got;
}

// The #LOGLISTA line ZOLMain answers on COM1: the log list in force.
std::string LogList(zoltest::Receiver& rx)
{
    rx.Clear();
    if (!rx.Type("LOG COM1 LOGLISTA ONCE")) return "(not typed)";
    std::string got = rx.ReadUntil("#LOGLISTA,", zoltest::kFaultOnlyMs);
    const size_t at = got.find("#LOGLISTA,");
    if (at == std::string::npos) return "(no LOGLISTA)";
    // Its line ends with the first line end after it.
    got = rx.ReadUntilCount("\r\n", zoltest::Receiver::Count(got.substr(0, at), "\r\n") + 1, zoltest::kFaultOnlyMs);
    const size_t end = got.find("\r\n", at);
    return got.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A LOG typed while ZOLMain is held up (stopped) past the wait for its word
// is answered FAILED, and ZOLMain, going on, does not put it in force: it is
// not in the log list, its output never comes, and a ZOLMain started again
// does not get it. A LOG answered OK is in force in each of these ways.
TEST(PortRestart, LogAnsweredFailedWhileZolMainIsStoppedIsNotInForceWhenItGoesOn)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    ASSERT_EQ(": OK", Answer(rx, "LOG COM1 BESTPOSA ONTIME 1"));

    const pid_t main = rx.MainProcess()->Pid();
    ASSERT_EQ(0, kill(main, SIGSTOP));
    struct GoOn {
        pid_t pid;
        ~GoOn() { kill(pid, SIGCONT); }
    } goOn{main};
    const std::string refused = "for COM1 refused: it reached ZOLMain ";
    EXPECT_EQ(0, zoltest::SysLogCount(refused, rx.SysLogPath()));
    EXPECT_EQ(": LOG FAILED no answer from ZOLMain", Answer(rx, "LOG COM1 GPZDA ONTIME 1", 60000));
    ASSERT_EQ(0, kill(main, SIGCONT));
    // ZOLMain, going on, finds the request past its deadline.
    EXPECT_TRUE(zoltest::WaitSysLogCount(refused, 1, 30000, rx.SysLogPath()));
    EXPECT_EQ(": OK", Answer(rx, "LOG COM1 GPGGA ONTIME 1"));
    ASSERT_TRUE(rx.MainCaughtUp());
    const std::string list = LogList(rx);
    EXPECT_NE(std::string::npos, list.find("BESTPOSA")) << list;
    EXPECT_NE(std::string::npos, list.find("GPGGA")) << list;
    EXPECT_EQ(std::string::npos, list.find("GPZDA")) << list;

    // ZOLMain started again gets the two in force, not the one refused.
    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    EXPECT_TRUE(zoltest::WaitSysLog("COM1: ZOLMain started again, 2 log request(s) sent again", 5, zoltest::kFaultOnlyMs,
                                    rx.SysLogPath()));
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--pace", "max", "--start", "10", "--count", "5"}))
        << rx.Error();
    rx.ReplayProcess()->ReadAll(60000);
    // Each count is waited for on its own: an epoch's GPGGA may come after
    // the last BESTPOSA.
    rx.ReadUntilCount("#BESTPOSA", 5, 60000);
    const std::string got = rx.ReadUntilCount("$GPGGA", 5, 60000);
    EXPECT_EQ(5u, zoltest::Receiver::Count(got, "#BESTPOSA")) << got;
    EXPECT_EQ(5u, zoltest::Receiver::Count(got, "$GPGGA")) << got;
    // GPZDA's sentences (with the talker of the systems in use).
    EXPECT_EQ(std::string::npos, got.find("ZDA,")) << got;
}

// A client that sends its LOG line on every reconnection: 300 copies of one
// request typed in one write after two others. Each copy taken replaces the
// one before, so ZOLMain killed and started again gets all three requests
// back, and their output comes with nothing typed.
TEST(PortRestart, RepeatedLogRequestsLeaveTheOthersToComeBackAfterAKill)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    ASSERT_EQ(": OK", Answer(rx, "LOG COM1 BESTPOSA ONTIME 1"));
    ASSERT_EQ(": OK", Answer(rx, "LOG COM1 GPZDA ONTIME 2"));
    const std::string line = "LOG COM1 GPGGA ONTIME 1";
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += line + "\r\n";
    rx.Clear();
    ASSERT_TRUE(rx.Write(typed, "COM1"));
    // Each is taken: a ZOLMain slowed by a loaded machine holds the lines
    // behind the LOGs waiting for its word, and refuses none.
    const std::string answer = "$command," + line + ",response: ";
    const std::string answers = rx.ReadUntilCount(answer, 300, 120000);
    EXPECT_EQ(300u, zoltest::Receiver::Count(answers, answer)) << answers.substr(0, 2000);
    EXPECT_EQ(300u, zoltest::Receiver::Count(answers, answer + "OK")) << answers.substr(0, 2000);
    ASSERT_TRUE(rx.MainCaughtUp());
    const std::string list = LogList(rx);
    for (const char* name : {"BESTPOSA", "GPZDA", "GPGGA"}) EXPECT_NE(std::string::npos, list.find(name)) << list;

    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    EXPECT_TRUE(zoltest::WaitSysLog("COM1: ZOLMain started again, 3 log request(s) sent again", 5, zoltest::kFaultOnlyMs,
                                    rx.SysLogPath()));
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--pace", "max", "--start", "10", "--count", "6"}))
        << rx.Error();
    rx.ReplayProcess()->ReadAll(60000);
    // GPZDA's sentences carry the talker of the systems in use.
    const std::string got = rx.ReadUntilCount("ZDA,", 3, zoltest::kFaultOnlyMs);
    for (const char* name : {"#BESTPOSA,", "ZDA,", "$GPGGA,"})
        EXPECT_NE(std::string::npos, got.find(name)) << name << " did not come back: " << got;
    EXPECT_EQ(0, zoltest::SysLogCount("log requests kept, the oldest is dropped", rx.SysLogPath()));
}

// The event device killed and started again has lost the event logs ZOLMain
// handed it: the port gives ZOLMain its requests again, and the marks come
// back with nothing typed.
TEST(PortRestart, EventMarksComeBackAfterTheEventDeviceIsKilledAndStartedAgain)
{
    // The case goes on at the first mark (or system-log line) it waits for;
    // the bound is the assertion's only, far above what a sanitized receiver
    // on a loaded machine takes (the replay's first epoch comes after
    // ZOLMain's start-up protection, the marks at its wall pace).
    constexpr int kMarkWaitMs = 90000;
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bEventDev = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const std::string line : {"LOG COM1 EVENTMARKA ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}) {
        ASSERT_TRUE(rx.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();
    }
    ASSERT_TRUE(rx.StartReplay({"--rinex", kObs, kNav, "--loop", "--event-every", "370"})) << rx.Error();
    ASSERT_NE(rx.ReadUntil("#EVENTMARKA,", kMarkWaitMs).find("#EVENTMARKA,"), std::string::npos) << rx.Received();

    rx.KillEventDev(SIGKILL);
    ASSERT_TRUE(rx.StartEventDev()) << rx.Error();
    ASSERT_TRUE(zoltest::WaitSysLog("COM1: ZolEventDev started again, 1 log request(s) sent again", 5,
                                    kMarkWaitMs, rx.SysLogPath()));
    rx.Clear();
    const std::string got = rx.ReadUntil("#EVENTMARKA,", kMarkWaitMs);
    EXPECT_NE(got.find("#EVENTMARKA,"), std::string::npos) << "no mark after the restart: " << got;
    rx.Stop();
}

// An event device that cannot come on the bus (a live process holds its
// name, as a killed one that has not yet ended would) is said at once with
// what it said, not after the bound as a device that was only slow.
TEST(PortRestart, AnEventDeviceRefusedItsNameIsSaidAtOnceWithItsReason)
{
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMain = false;
    o.bStandIns = false;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    rx.UseBus();
    zoltest::Process holder({"zolbus", "recv", "ZolEventDev"});
    ASSERT_TRUE(zoltest::WaitOnBus({"ZolEventDev"})) << "zolbus did not take the name";
    const long long startedMs = zoltest::MonotonicMs();
    EXPECT_FALSE(rx.StartEventDev());
    EXPECT_NE(std::string::npos, rx.Error().find("ZolEventDev ended (status 1) before it came on the bus: "))
        << rx.Error();
    EXPECT_NE(std::string::npos, rx.Error().find("already has a live ZolEventDev")) << rx.Error();
    EXPECT_LT(zoltest::MonotonicMs() - startedMs, zoltest::kFaultOnlyMs) << "the harness sat out its bound";
}

} // namespace
