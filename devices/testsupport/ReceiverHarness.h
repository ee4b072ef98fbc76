// A whole receiver on a private bus for end-to-end tests: zolregistry,
// zolnvm, ZOLMain, the port COM1 (and optionally COM2) on free loopback TCP
// ports, and the replay device zolbaseband on a recording.
//
//     zoltest::Receiver rx;
//     zoltest::ReceiverOptions o;
//     o.replayArgs = {"--rinex", obs, nav, "--count", "20"};
//     o.mainEnv = {{"ZOL_EPOCH_DUMP", "/path/dump.txt"}};   // optional
//     ASSERT_TRUE(rx.Start(o)) << rx.Error();
//     ASSERT_TRUE(rx.Type("LOG COM1 GPGGA ONTIME 1"));
//     std::string got = rx.ReadUntil("$GPGGA", 5000);         // all read so far
//     EXPECT_TRUE(zoltest::WaitSysLog("...", -1, 3000, rx.SysLogPath()));
//
// Every program runs with the private run-time root and bus port of the
// TestBus inside (see ZolTestSupport.h); the destructor stops them all.
// Two receivers may run side by side in one test: each puts its own bus
// settings into the environment before it starts a program (UseBus does so
// for a test that starts programs of its own).
#ifndef ZOL_RECEIVER_HARNESS_H
#define ZOL_RECEIVER_HARNESS_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"

namespace zoltest {

struct ReceiverOptions {
    // Arguments of zolbaseband (without the program name); empty: the replay
    // device is not started (a test may start it later with StartReplay).
    std::vector<std::string> replayArgs;
    // Also start COM2 (for corrections).
    bool bCom2 = false;
    // Environment variables set for ZOLMain only (e.g. ZOL_EPOCH_DUMP).
    std::vector<std::pair<std::string, std::string>> mainEnv;
    // Also start the RTK engine process MRTK0 (after ZOLMain).
    bool bMatchedRtk = false;
    // Also start a heading instance of the RTK engine process under this
    // name ("MRTKH", "MRTKH1" or "MRTKH2"; after MRTK0); empty: none.
    std::string headingRtk;
    // Also start the event device ZolEventDev (after ZOLMain).
    bool bEventDev = false;
    // Count ZOLMain's heap allocations (the preloaded libzolalloccount.so);
    // read them with MainAllocations().
    bool bCountAllocations = false;
    // Also start zoldevices, the stand-ins of the board's devices that the
    // ports and ZOLMain send to (the RINEX logger, the GPIO device, ...), so
    // that FIX, MODE and the like are answered OK. Off: those devices are
    // absent and the port names the first one missing.
    bool bStandIns = true;
    // Start ZOLMain with the others; off: everything else comes up (the
    // ports too) and the test starts ZOLMain later with StartMain.
    bool bMain = true;
    // The bus registry's UDP port and the TCP ports of COM1 and COM2 on
    // 127.0.0.1, for a user who chooses them; 0: a free one.
    int busPort = 0;
    int com1TcpPort = 0;
    int com2TcpPort = 0;
    // A program ZOLMain runs under (a profiler, say) and its arguments, put
    // before ZOLMain's own path; "{root}" in an argument stands for the
    // run-time root. Empty: ZOLMain runs by itself.
    std::vector<std::string> mainWrapper;
};

// ZOLMain's heap allocations since it started (bCountAllocations).
struct AllocationCounts {
    unsigned long long allocations = 0;
    unsigned long long frees = 0;
    unsigned long long bytes = 0;
};

class Receiver {
public:
    Receiver();
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Starts everything in order and connects to COM1 (and COM2); false with
    // Error() set when a program did not come up.
    bool Start(const ReceiverOptions& options);
    // Stops every program (replay first) and removes the run-time root.
    void Stop();
    const std::string& Error() const { return m_error; }

    // Types one line (CR LF appended) into a port.
    bool Type(const std::string& line, const std::string& port = "COM1");
    // Writes bytes into a port unchanged (a correction stream).
    bool Write(const std::string& bytes, const std::string& port = "COM2");
    // Reads from a port until `want` has arrived or timeoutMs passed; returns
    // everything read from that port so far (check it with find()).
    std::string ReadUntil(const std::string& want, int timeoutMs, const std::string& port = "COM1");
    // Reads from a port until `want` has arrived `count` times in all read
    // so far, or timeoutMs passed; returns everything read so far.
    std::string ReadUntilCount(const std::string& want, size_t count, int timeoutMs,
                               const std::string& port = "COM1");
    // How often `what` stands in `text`.
    static size_t Count(const std::string& text, const std::string& what);
    // Everything read so far from a port; Clear forgets it.
    const std::string& Received(const std::string& port = "COM1");
    void Clear(const std::string& port = "COM1");
    // Whether the port has ended the test's connection to it (nothing more
    // will be read from it): a port that ended it is not a quiet one.
    bool Closed(const std::string& port = "COM1") const;
    int TcpPort(const std::string& port = "COM1") const;

    // Kills ZOLMain and zolnvm and starts them again on the same bus and
    // run-time root (NVM items kept); the ports stay connected. False with
    // Error() set when one of them did not come back.
    bool RestartMain(const std::vector<std::pair<std::string, std::string>>& mainEnv = {});

    // Kills every program but the replay device and starts them again on
    // the same bus and run-time root: zolnvm, ZOLMain, then the ports, which
    // now load their saved configuration from the NVM device (--load) and
    // are connected again. The folders `wipe` (relative to the run-time root)
    // are removed while everything is down, so that what they held can only
    // come back through the NVM device. False with Error() set when a
    // program did not come back.
    bool RestartAll(const std::vector<std::string>& wipe = {});
    // Each process on its own, for start-order and restart cases: Kill*
    // signals it and waits for its end; Start* starts it (killing a running
    // one first) and returns once the registry has taken its name(s) anew,
    // so that no peer still sends to the old address. False with Error() set
    // when it did not come up.
    bool StartMain(const std::vector<std::pair<std::string, std::string>>& mainEnv);
    void KillMain(int sig);
    bool StartNvm();
    void KillNvm(int sig);
    bool StartStandIns();
    void KillStandIns(int sig);
    // A port started again (`load`: with its saved configuration from the
    // NVM device, as on a board) and connected anew.
    bool RestartPort(const std::string& name, bool load);
    // The bus registry killed with -9 and started again on the same bus
    // port (until the killed one is gone the port is taken: the newcomer
    // says so and ends, and is started once more).
    bool RestartRegistry();
    void KillPort(const std::string& name, int sig);
    // Starts one more port (e.g. "COM2" later, or "ICOM1") and connects it.
    bool AddPort(const std::string& name) { return StartPort(name, false); }

    // The replay device: (re)start with arguments, kill with a signal. The
    // device itself holds its first epoch until ZOLMain's start-up
    // protection is over and ZOLMain has read what the device's coming on
    // the bus sent it (it meets ZOLMain as a board's baseband would), so no
    // replayed epoch is dropped and nothing needs to be typed first.
    bool StartReplay(const std::vector<std::string>& args);
    // The same device started and left to itself: returns once the program
    // runs, before it has found ZOLMain or sent anything (read its output
    // with ReplayProcess()). False with Error() set when it did not start.
    bool LaunchReplay(const std::vector<std::string>& args);
    // The replay device as a board's baseband: it sends from its own start,
    // neither waiting for ZOLMain on the bus nor holding its first epoch for
    // ZOLMain's start-up protection (zolbaseband --no-hold). Returns once it
    // sends its first epoch; false with Error() set when it did not start.
    bool StartReplayAsBoard(const std::vector<std::string>& args);
    // Monotonic ms (MonotonicMs) at which ZOLMain was last started, and at
    // which the replay device last said it sends its first epoch.
    long long MainStartedMs() const { return m_llMainStartedMs; }
    long long ReplayStartedMs() const { return m_llReplayStartedMs; }
    // Waits until `ms` after ZOLMain was last started: the start order is
    // the condition a start-order test sets up, not a wait for a result.
    void WaitSinceMainStarted(int ms) const;
    // Waits until 3.5 s after ZOLMain became ready (and the receiver was
    // started), when its start-up protection is over (for a test that wants
    // its requests to meet a receiver past it); types nothing. Done once per
    // start of ZOLMain.
    void EndStartProtection();
    void KillReplay(int sig);
    // Where ZOLMain writes the PPS clock record (ZOL_PPS_FILE, in the root).
    std::string PpsFilePath() const { return Root() + "/pps.bin"; }

    // A recording through a started receiver: types each request on COM1 and
    // waits for its answer ("$command,REQUEST,response" + `answer`), runs the
    // replay with replayArgs to its end, then reads COM1 until `want` copies of
    // `countName` arrived (or 120 s passed, which only a fault reaches). *out: what COM1 gave after the
    // answers. False with Error() set when a step failed.
    bool RequestAndReplay(const std::vector<std::string>& requests, const std::vector<std::string>& replayArgs,
                          const std::string& countName, size_t want, std::string* out,
                          const std::string& answer = ": OK");
    // Waits until ZOLMain has handled every command typed on the port before
    // (it serves commands in order, and answers a request of its version
    // log after them); clears what the port received. False only when it
    // did not answer within the bound only a fault reaches (kFaultOnlyMs).
    bool MainCaughtUp(const std::string& port = "COM1");
    // Waits until ZOLMain has served everything that reached it before and
    // the port has handed it on: it serves its messages in order, so the
    // version log asked for now comes after every earlier epoch's logs.
    // The request's answer and that log are taken out of what the port
    // received. False (nothing taken out) when the log did not come within
    // the bound only a fault reaches.
    bool AllServed(const std::string& port = "COM1");
    Process* ReplayProcess() { return m_replay.get(); }
    // The RTK engine process MRTK0: (re)start, kill with a signal.
    bool StartMatchedRtk();
    void KillMatchedRtk(int sig);
    Process* MatchedRtkProcess() { return m_rtk.get(); }
    // A heading instance of the RTK engine process: (re)start under a name,
    // kill with a signal.
    bool StartHeadingRtk(const std::string& name);
    void KillHeadingRtk(int sig);
    Process* HeadingRtkProcess() { return m_rtkh.get(); }
    // The event device ZolEventDev: (re)start, kill with a signal.
    bool StartEventDev();
    void KillEventDev(int sig);
    Process* EventDevProcess() { return m_event.get(); }
    Process* MainProcess() { return m_main.get(); }
    Process* NvmProcess() { return m_nvm.get(); }
    // ZOLMain's allocation counts so far; false with Error() set when the
    // receiver was not started with bCountAllocations or the counter is not
    // running in ZOLMain.
    bool MainAllocations(AllocationCounts* out);
    // Time of ZOLMain's last epoch record (timefile.bin in the root), ms
    // since the GPS epoch; -1 while there is none.
    long long EpochRecordMs() const;

    // Puts this receiver's bus port, run-time root and system log into this
    // process's environment, for programs a test starts itself.
    void UseBus() { m_bus.Use(); }
    Process* StandInProcess() { return m_standins.get(); }

    const std::string& Root() const { return m_bus.Root(); }
    std::string SysLogPath() const { return m_bus.SysLogPath(); }

private:
    struct Port;
    bool StartPort(const std::string& name, bool load);
    // Starts ZOLMain with the options' environment (and the counter).
    void LaunchMain(const std::vector<std::pair<std::string, std::string>>& mainEnv);
    // The readiness socket (made once), emptied of an earlier ZOLMain's word.
    bool OpenNotifySocket();
    // Monotonic ms at which the running ZOLMain sent "READY=1", waiting up to
    // timeoutMs for it; -1 when no ZOLMain started here runs or it sent none.
    long long MainReadyMs(int timeoutMs);
    std::string AllocCountPath() const { return Root() + "/alloc_counts.bin"; }
    void UnmapAllocCounts();
    // Waits until the bus's table names each of `names` at a socket the
    // program holds: its own registration, not the entry a killed one of
    // the name left (which stays until its successor registers). False, with
    // Error() set, at once when the program has ended, or after the bound
    // only a fault reaches.
    bool RegisteredBy(const std::vector<std::string>& names, Process& proc);
    // Starts (or kills and starts again) matchedrtk under a name.
    bool StartRtkInstance(std::unique_ptr<Process>& proc, const std::string& name);

    TestBus m_bus;
    std::unique_ptr<Process> m_nvm;
    std::unique_ptr<Process> m_main;
    std::unique_ptr<Process> m_replay;
    std::unique_ptr<Process> m_rtk;
    std::unique_ptr<Process> m_rtkh;
    std::unique_ptr<Process> m_event;
    std::unique_ptr<Process> m_standins;
    std::unique_ptr<Process> m_registryAgain; // a registry started again by RestartRegistry
    std::map<std::string, std::unique_ptr<Port>> m_ports;
    std::map<std::string, int> m_tcpPortOf;  // the TCP port a port name must take (none: a free one)
    std::string m_error;
    long long m_llStartedMs = 0;
    long long m_llMainFoundMs = 0;   // ZOLMain (last started) found on the bus
    long long m_llMainStartedMs = 0; // ZOLMain last started
    // ZOLMain's readiness ("READY=1" once its initialisation is done, which
    // starts its start-up protection) comes to this socket, as to a service
    // manager; -1 until the last started ZOLMain sent it.
    int m_notifyFd = -1;
    std::string m_strNotifyName;
    long long m_llMainReadyMs = -1;
    long long m_llReplayStartedMs = 0; // the replay's first epoch (about)
    bool m_bProtectionEnded = false;
    bool m_bCountAllocations = false;
    std::vector<std::string> m_mainWrapper;
    const void* m_allocCounts = nullptr; // the counter's shared file, mapped
};

}  // namespace zoltest

#endif
