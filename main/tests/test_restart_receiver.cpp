// The restart table of the whole receiver: each process of a board started
// late, started early, or killed with -9 and started again while logs
// stream and a base receiver's corrections feed COM2. Each case says what
// the receiver gives back by itself (positions, the log requests in force,
// saved settings, RTK fixes, event marks) and waits for it; the seconds it
// took are printed as "restart figure:" lines.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"

namespace {

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024") + "/"; }

// What a case waits for after its action.
enum Back : unsigned {
    kPosition = 1u,     // BESTPOSA
    kRtkFix = 2u,       // MATCHEDPOSA with a fixed solution
    kEventMark = 4u,    // EVENTMARKA
    kNoFix = 8u,        // BESTPOSA without a fixed solution (the corrections stopped)
};

enum class Order { Restart, Late, Early };

struct RestartCase {
    const char* name;
    const char* process;   // ZOLMain, zolnvm, zoldevices, matchedrtk, ZolEventDev, COM1, COM2, zolbaseband
    Order order;
    unsigned back;         // Back bits
};

std::ostream& operator<<(std::ostream& os, const RestartCase& c) { return os << c.name; }

bool IsFixed(const std::string& type) { return type == "NARROW_INT" || type == "WIDE_INT" || type == "L1_INT"; }

// A rover receiver (ZOLMain, MRTK0, ZolEventDev, the stand-ins, COM1 and
// COM2) and a base receiver whose COM1 corrections are carried into the
// rover's COM2, both replaying the static recording in real time.
class Bench {
public:
    Bench()
    {
        // The engine process skips epochs while the machine looks busy: a
        // loaded test machine must not decide what it computes.
        setenv("ZOL_CPU_IDLE", "90", 1);
    }
    ~Bench() { unsetenv("ZOL_CPU_IDLE"); }

    // The base receiver and its corrections.
    void StartBase()
    {
        ASSERT_TRUE(base.Start(zoltest::ReceiverOptions{})) << base.Error();
        ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; scripts/setup installs it)";
        double p[3] = {0, 0, 0};
        std::ifstream bp(DataDir() + "base_position.txt");
        ASSERT_TRUE(bp >> p[0] >> p[1] >> p[2]) << "base_position.txt missing under " << DataDir();
        std::memcpy(basePos_, p, sizeof p);
        basePos_[2] = p[2] - GetUndulation(p[0], p[1]);
        char fix[160];
        std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", p[0], p[1], basePos_[2]);
        TypeOk(base, fix);
        for (const char* l : {"LOG COM1 RTCM1005 ONTIME 10", "LOG COM1 RTCM1074 ONTIME 1", "LOG COM1 RTCM1094 ONTIME 1",
                              "LOG COM1 RTCM1124 ONTIME 1"})
            TypeOk(base, l);
        base.Clear();
        ASSERT_TRUE(base.StartReplay({"--rinex", DataDir() + "base.obs", DataDir() + "base.nav", "--loop"}))
            << base.Error();
    }

    // The rover's requests, kept with SAVECONFIG so that a port started
    // again with its saved configuration brings them back.
    void Request()
    {
        for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 EVENTMARKA ONCHANGED",
                              "SAVECONFIG"})
            TypeOk(rover, l);
    }

    bool StartRoverReplay(bool asBoard)
    {
        const std::vector<std::string> a{"--rinex", DataDir() + "rover.obs", DataDir() + "base.nav", "--loop",
                                         "--event-every", "1000"};
        return asBoard ? rover.StartReplayAsBoard(a) : rover.StartReplay(a);
    }

    void TypeOk(zoltest::Receiver& rx, const std::string& line)
    {
        rx.Clear();
        ASSERT_TRUE(rx.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();
    }

    // Carries the base's corrections into COM2 and reads the rover's COM1
    // for about ms; notes what came after `since`.
    void Pump(int ms)
    {
        const long long end = zoltest::MonotonicMs() + ms;
        do {
            const std::string& corr = base.Received();
            if (!corr.empty()) {
                rover.Write(corr, "COM2");   // a COM2 being restarted takes nothing
                base.Clear();
            }
            pending_ += rover.ReadUntil("\x01never\x02", 50);
            rover.Clear();
            size_t eol;
            while ((eol = pending_.find('\n')) != std::string::npos) {
                const std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                const size_t hash = line.find('#');
                zoltest::AsciiLog a;
                if (hash == std::string::npos || !zoltest::ParseAsciiLog(line.substr(hash), &a)) continue;
                const long long now = zoltest::MonotonicMs();
                if (a.name == "BESTPOSA") Seen(kPosition, now);
                if (a.name == "BESTPOSA" && a.body.size() > 1 && !IsFixed(a.body[1])) Seen(kNoFix, now);
                if (a.name == "MATCHEDPOSA" && a.body.size() > 1 && IsFixed(a.body[1])) Seen(kRtkFix, now);
                if (a.name == "EVENTMARKA") Seen(kEventMark, now);
                if (a.name == "MATCHEDPOSA" && checking_ && now >= since_ && a.body.size() > 1 &&
                    a.body[0] == "SOL_COMPUTED" && (firstMatchedMs_ < 0 || a.t_ms < firstMatchedMs_))
                    firstMatchedMs_ = a.t_ms;
                const bool position = a.name == "BESTPOSA" || a.name == "MATCHEDPOSA";
                if (position && checking_ && now >= since_ && wrong_ == 0 && before_.size() < 8000)
                    before_ += line + "\n";
                if (position && !checking_) {
                    // The last few of the pass before the restart.
                    lastOld_.push_back(line);
                    if (lastOld_.size() > 6) lastOld_.erase(lastOld_.begin());
                }
                if (a.name == "BESTPOSA" && checking_ && now >= since_) CheckPosition(a, line);
            }
        } while (zoltest::MonotonicMs() < end);
    }

    // Pumps until every output of `what` came after `since`, or timeoutMs.
    bool WaitBack(unsigned what, int timeoutMs)
    {
        const long long end = zoltest::MonotonicMs() + timeoutMs;
        while ((seen_ & what) != what && zoltest::MonotonicMs() < end) Pump(100);
        return (seen_ & what) == what;
    }
    void Since(long long t)
    {
        since_ = t;
        seen_ = 0;
    }
    // Seconds from `since` to the first arrival of one output; -1: none.
    double After(Back b) const
    {
        const int i = Index(b);
        return first_[i] < 0 ? -1.0 : (first_[i] - since_) / 1000.0;
    }

    // From the next Since() on, every computed BESTPOSA is held to where the
    // antenna is (the rover is about a metre from the base): an RTK kind
    // within 3 m with a differential age of at most 30 s, and only from the
    // time of the RTK engine's first result after Since() on (nothing from
    // before stands in for it); any other within 15 m and 20 m in height.
    void CheckPositions() { checking_ = true; }
    int WrongPositions() const { return wrong_; }
    int CheckedPositions() const { return checked_; }
    const std::string& FirstWrong() const { return firstWrong_; }
    // The last position logs before the restart, then those from the mark
    // up to the first wrong one.
    std::string AroundFirstWrong() const
    {
        std::string s;
        for (const std::string& l : lastOld_) s += l + "\n";
        return s + "-- restart --\n" + before_;
    }

    zoltest::Receiver rover, base;

private:
    void CheckPosition(const zoltest::AsciiLog& a, const std::string& line)
    {
        ++checked_;
        if (a.body.size() < 12 || a.body[0] != "SOL_COMPUTED") return;
        const double lat = std::atof(a.body[2].c_str()), lon = std::atof(a.body[3].c_str());
        const double h = std::atof(a.body[4].c_str()), age = std::atof(a.body[11].c_str());
        const double kM = 111320.0;   // metres per degree of latitude
        const double dn = (lat - basePos_[0]) * kM, de = (lon - basePos_[1]) * kM * std::cos(lat * M_PI / 180.0);
        const bool rtk = a.body[1] != "SINGLE" && a.body[1] != "PSRDIFF" && a.body[1] != "SBAS" &&
                         a.body[1] != "FIXEDPOS";
        const bool ok = rtk ? std::hypot(dn, de) <= 3.0 && std::fabs(h - basePos_[2]) <= 3.0 && age <= 30.0 &&
                                  firstMatchedMs_ >= 0 && a.t_ms >= firstMatchedMs_
                            : std::hypot(dn, de) <= 15.0 && std::fabs(h - basePos_[2]) <= 20.0;
        if (!ok && wrong_++ == 0) firstWrong_ = line;
    }

    static int Index(Back b) { return b == kPosition ? 0 : (b == kRtkFix ? 1 : (b == kEventMark ? 2 : 3)); }
    void Seen(Back b, long long now)
    {
        if (now < since_) return;
        const int i = Index(b);
        if ((seen_ & b) == 0) first_[i] = now;
        seen_ |= b;
    }

    std::string pending_;
    long long since_ = 0;
    unsigned seen_ = 0;
    long long first_[4] = {-1, -1, -1, -1};
    double basePos_[3] = {0, 0, 0};   // latitude, longitude (deg), height above the geoid (m)
    bool checking_ = false;
    int checked_ = 0, wrong_ = 0;
    long long firstMatchedMs_ = -1;   // time of the first RTK result while checking
    std::string firstWrong_;
    std::string before_;
    std::vector<std::string> lastOld_;
};

std::string Names(unsigned back)
{
    std::string s;
    if (back & kPosition) s += " BESTPOSA";
    if (back & kRtkFix) s += " RTK-fix";
    if (back & kEventMark) s += " EVENTMARKA";
    return s;
}

class RestartTable : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartTable, WhatComesBackBySelf)
{
    const RestartCase& c = GetParam();
    const std::string proc = c.process;
    Bench b;
    ASSERT_NO_FATAL_FAILURE(b.StartBase());

    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = !(c.order == Order::Late && proc == "matchedrtk");
    o.bEventDev = !(c.order == Order::Late && proc == "ZolEventDev");
    o.bMain = !((c.order == Order::Early && proc == "zolbaseband") || (c.order == Order::Late && proc == "ZOLMain"));
    ASSERT_TRUE(b.rover.Start(o)) << b.rover.Error();

    if (c.order == Order::Late && proc == "ZOLMain") {
        // Ports, devices and baseband first; the requests are typed while
        // ZOLMain is not there yet (their answer names it missing) and are
        // kept by the port for the ZOLMain to come.
        for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED",
                              "LOG COM1 EVENTMARKA ONCHANGED"}) {
            ASSERT_TRUE(b.rover.Type(l));
            const std::string answer = std::string("$command,") + l + ",response";
            ASSERT_NE(b.rover.ReadUntil(answer, zoltest::kFaultOnlyMs).find(answer), std::string::npos) << b.rover.Received();
        }
        ASSERT_TRUE(b.StartRoverReplay(true)) << b.rover.Error();
        const long long t = zoltest::MonotonicMs();
        ASSERT_TRUE(b.rover.StartMain({})) << b.rover.Error();
        b.Since(t);
    } else if (c.order == Order::Early) {
        // The baseband sends before ZOLMain is there; ZOLMain comes later,
        // once the replay has found it missing.
        ASSERT_TRUE(b.StartRoverReplay(true)) << b.rover.Error();
        ASSERT_TRUE(zoltest::WaitSysLogCount("zolbaseband: send to _rtZOLMain failed", 1, zoltest::kFaultOnlyMs, b.rover.SysLogPath()));
        ASSERT_TRUE(b.rover.StartMain({})) << b.rover.Error();
        b.Since(zoltest::MonotonicMs());
        ASSERT_NO_FATAL_FAILURE(b.Request());
    } else {
        ASSERT_NO_FATAL_FAILURE(b.Request());
        if (proc == "COM2") b.TypeOk(b.rover, "CONFIG RTK TIMEOUT 5");
        ASSERT_TRUE(b.StartRoverReplay(false)) << b.rover.Error();
        // The receiver as it runs before the case: what the case expects
        // back is there (a process started late: what does not need it).
        // (A rover whose replay starts again has its RTK fix before: what
        // the fix left must not stand after it.)
        const unsigned before = c.order == Order::Late ? (kPosition | c.back) & ~c.back
                                                       : c.back | (proc == "zolbaseband" ? kRtkFix : 0u);
        b.Since(zoltest::MonotonicMs());
        ASSERT_TRUE(b.WaitBack(before | kPosition, 120000))
            << c.name << ": before the case only" << Names(before) << " expected; system log "
            << b.rover.SysLogPath();

        if (c.order == Order::Restart) {
            if (proc == "ZOLMain") b.rover.KillMain(SIGKILL);
            else if (proc == "zolnvm") b.rover.KillNvm(SIGKILL);
            else if (proc == "zoldevices") b.rover.KillStandIns(SIGKILL);
            else if (proc == "matchedrtk") b.rover.KillMatchedRtk(SIGKILL);
            else if (proc == "ZolEventDev") b.rover.KillEventDev(SIGKILL);
            else if (proc == "COM1" || proc == "COM2") b.rover.KillPort(proc, SIGKILL);
            else if (proc == "zolbaseband") b.rover.KillReplay(SIGKILL);
            else if (proc == "both basebands") {
                b.rover.KillReplay(SIGKILL);
                b.base.KillReplay(SIGKILL);
            }
            // (zolregistry: killed and started again in one step, below.)
            // What the killed process had already sent is not what came back.
            b.Pump(500);
            if (proc == "COM2") {
                // The fix must end first (5 s without corrections), so that
                // a fix after the restart shows corrections flowing again.
                b.Since(zoltest::MonotonicMs());
                ASSERT_TRUE(b.WaitBack(kNoFix, 60000)) << "the fix went on without COM2";
            }
        }
        const long long t = zoltest::MonotonicMs();
        bool up = true;
        if (proc == "ZOLMain") up = b.rover.StartMain({});
        else if (proc == "zolnvm") up = b.rover.StartNvm();
        else if (proc == "zoldevices") up = b.rover.StartStandIns();
        else if (proc == "matchedrtk") up = b.rover.StartMatchedRtk();
        else if (proc == "ZolEventDev") up = b.rover.StartEventDev();
        else if (proc == "COM1" || proc == "COM2") up = b.rover.RestartPort(proc, true);
        else if (proc == "zolbaseband") up = b.StartRoverReplay(false);
        else if (proc == "both basebands")
            up = b.base.StartReplay({"--rinex", DataDir() + "base.obs", DataDir() + "base.nav", "--loop"}) &&
                 b.StartRoverReplay(false);
        else if (proc == "zolregistry") up = b.rover.RestartRegistry();
        ASSERT_TRUE(up) << c.name << ": " << b.rover.Error();
        // A replay started again from the beginning of its recording takes
        // the receiver's time back: from then on nothing of the later time
        // may stand in the positions.
        if (proc == "zolbaseband" || proc == "both basebands") b.CheckPositions();
        b.Since(t);
    }
    const bool back = b.WaitBack(c.back, 120000);
    // The rover behind its base: RTK waits, and the positions are watched
    // for as long as a stale fix took to show (its age growing).
    if (proc == "zolbaseband") b.Pump(20000);
    std::printf("restart figure: %s:", c.name);
    for (Back x : {kPosition, kRtkFix, kEventMark})
        if (c.back & x) std::printf("%s after %.1f s;", Names(x).c_str(), b.After(x));
    std::printf("\n");
    EXPECT_TRUE(back) << c.name << ": not back within 120 s of" << Names(c.back) << "; system log "
                      << b.rover.SysLogPath();
    if (c.order == Order::Restart && (proc == "zolbaseband" || proc == "both basebands")) {
        EXPECT_GT(b.CheckedPositions(), 0) << c.name;
    }
    EXPECT_EQ(b.WrongPositions(), 0) << c.name << ": the first off the antenna:\n"
                                     << b.FirstWrong() << "\nthe position logs around it:\n"
                                     << b.AroundFirstWrong() << "system log " << b.rover.SysLogPath();
    // Settings typed and saved before the case are still in force: a
    // saving now is answered OK (the NVM device keeps what it is sent).
    b.TypeOk(b.rover, "SAVECONFIG");
}

const RestartCase kCases[] = {
    {"ZOLMain_killed", "ZOLMain", Order::Restart, kPosition | kRtkFix | kEventMark},
    {"ZOLMain_late", "ZOLMain", Order::Late, kPosition | kRtkFix | kEventMark},
    {"zolnvm_killed", "zolnvm", Order::Restart, kPosition | kRtkFix},
    {"zolregistry_killed", "zolregistry", Order::Restart, kPosition | kRtkFix | kEventMark},
    {"zoldevices_killed", "zoldevices", Order::Restart, kPosition},
    {"matchedrtk_killed", "matchedrtk", Order::Restart, kRtkFix},
    {"matchedrtk_late", "matchedrtk", Order::Late, kRtkFix},
    {"ZolEventDev_killed", "ZolEventDev", Order::Restart, kEventMark},
    {"ZolEventDev_late", "ZolEventDev", Order::Late, kEventMark},
    {"COM1_killed", "COM1", Order::Restart, kPosition | kEventMark},
    {"COM2_killed", "COM2", Order::Restart, kRtkFix},
    // The rover's time goes back behind its base's: the base epochs of its
    // new times are gone, RTK waits for them.
    {"zolbaseband_killed", "zolbaseband", Order::Restart, kPosition | kEventMark},
    // Both take their time back (a base and rover pair replayed again).
    {"both_basebands_killed", "both basebands", Order::Restart, kPosition | kRtkFix | kEventMark},
    {"zolbaseband_early", "zolbaseband", Order::Early, kPosition | kEventMark},
};

INSTANTIATE_TEST_SUITE_P(Receiver, RestartTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

}  // namespace
