// End to end: a heading instance of the RTK engine process (MRTKH1) beside a
// whole receiver in a dual-antenna heading mode on the recorded static pair
// (base.obs first antenna, rover.obs second). The receiver's heading comes
// from MRTK0 and reaches COM1 as HEADINGA; MRTKH1 takes CONFIG HEADING from
// the port, asks ZOLMain for ephemerides with LOG commands, computes the
// epochs a peer hands it and sends its results (kind 21) to ZOLMain, which
// does not take them for MRTK0's. Killed, absent and started again, the
// instance disturbs nothing: HEADINGA keeps the surveyed heading and never
// reports a fixed heading that is not.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "matchedrtk/tests/HeadingPair.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/util/zol_util.h"

namespace {

// Engine runs of one process (its system-log lines).
int EngineRuns(const std::string& process, const std::string& path)
{
    int n = 0;
    for (const zoltest::SysLogLine& l : zoltest::ReadSysLog(path))
        if (l.name == process && l.text.find("MathcedH use time") != std::string::npos) ++n;
    return n;
}

// A peer on the receiver's bus that hands the heading instance its epochs.
class Feeder {
public:
    bool Open() { return m_comm.Register() == 0; }
    void Send(const std::string& to, const std::vector<uint8_t>& body)
    {
        // The registry's table updates (a restarted instance's new address)
        // arrive as messages.
        std::vector<char> in(70000);
        for (;;) {
            unsigned long len = in.size();
            ECommType_t type = ECommType_None;
            if (m_comm.Receive(1, in.data(), &len, &type, ECommType_None) != 0) break;
        }
        const std::vector<uint8_t> m = mrtktest::BusMessage(ECommDataTyp_DATALOG, body);
        // An instance that is down just misses the epoch.
        (void)m_comm.Send(to.c_str(), ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size());
    }

private:
    CComm m_comm{"TFEED", 0};
};

struct Headings {
    int lines = 0, fixed = 0, badCrc = 0;
    double sum2 = 0;
};

Headings ReadHeadings(const std::string& text, double truth)
{
    Headings h;
    for (const std::string& raw : zoltest::SplitFields(text, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#HEADINGA,", 0) != 0) continue;
        const size_t semi = line.find(';'), star = line.rfind('*');
        if (semi == std::string::npos || star == std::string::npos || star < semi) {
            ++h.badCrc;
            continue;
        }
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
        if (line.substr(star + 1) != crc) ++h.badCrc;
        const std::vector<std::string> b = zoltest::SplitFields(line.substr(semi + 1, star - semi - 1), ',');
        if (b.size() < 5) continue;
        ++h.lines;
        if (b[0] != "SOL_COMPUTED" || b[1].find("_INT") == std::string::npos) continue;
        ++h.fixed;
        const double dh = headingpair::HeadingDiff(std::atof(b[3].c_str()) - truth);
        h.sum2 += dh * dh;
    }
    return h;
}

}  // namespace

TEST(HeadingInstanceReceiver, InstanceBesideTheReceiverKilledAbsentAndBack)
{
    headingpair::Recording rec;
    ASSERT_TRUE(rec.Open());
    double truth = 0;
    std::string err;
    ASSERT_TRUE(headingpair::SurveyedHeading(rec, &truth, &err)) << err;
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");

    // The engine processes' load gate passes every epoch: how busy the test
    // machine is is not what this test looks at.
    setenv("ZOL_CPU_IDLE", "100", 1);
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMatchedRtk = true;
    o.headingRtk = "MRTKH1";
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* line : {"MODE HEADING2", "HEADING ENABLE", "CONFIG HEADING LOWDYNAMIC", "LOG COM1 HEADINGA ONTIME 1"}) {
        ASSERT_TRUE(rx.Type(line));
        ASSERT_NE(rx.ReadUntil(std::string("$command,") + line + ",response: OK", zoltest::kFaultOnlyMs).find(line), std::string::npos)
            << line << "\n" << rx.Received();
    }
    rx.Clear();
    Feeder feed;
    ASSERT_TRUE(feed.Open());
    // One recorded second every 200 ms of wall time: the engines compute on
    // the recorded times.
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "base.obs", dir + "base.nav", "--rinex2", dir + "rover.obs",
                                "--wall-period", "200", "--count", "130"}))
        << rx.Error();

    // The peer hands MRTKH1 one epoch pair at a time, the next once the
    // instance has computed it (at most 3 s: the first ones wait for the
    // ephemerides MRTKH1 asks ZOLMain for, which the replay brings); while
    // the instance is down, one every 50 ms.
    const std::string log = rx.SysLogPath();
    int runsBeforeKill = 0, runsWhileDown = 0;
    std::string absentAnswer;
    for (int k = 0; k < 110 && rec.Next(); ++k) {
        if (k == 40) {
            runsBeforeKill = EngineRuns("MRTKH1", log);
            rx.KillHeadingRtk(SIGKILL);
            // Absent: the port names the missing device, ZOLMain still takes the command.
            ASSERT_TRUE(rx.Type("CONFIG HEADING LOWDYNAMIC"));
            const std::string got = rx.ReadUntil("$command,CONFIG HEADING LOWDYNAMIC,response", zoltest::kFaultOnlyMs);
            const size_t at = got.find("$command,CONFIG HEADING LOWDYNAMIC,response");
            if (at != std::string::npos) absentAnswer = got.substr(at, got.find('\n', at) - at);
        }
        if (k == 60) {
            runsWhileDown = EngineRuns("MRTKH1", log) - runsBeforeKill;
            ASSERT_TRUE(rx.StartHeadingRtk("MRTKH1")) << rx.Error();
        }
        const int runs = EngineRuns("MRTKH1", log);
        feed.Send("MRTKH1", rec.MasterLog());
        feed.Send("MRTKH1", rec.RoverLog());
        const bool down = k >= 40 && k < 60;
        for (const long long end = zoltest::MonotonicMs() + (down ? 50 : 3000);
             zoltest::MonotonicMs() < end && (down || EngineRuns("MRTKH1", log) == runs);)
            rx.ReadUntil("#NOSUCHLOG", down ? 50 : 100);
    }
    const int runsAfterRestart = EngineRuns("MRTKH1", log) - runsBeforeKill - runsWhileDown;
    // The rest of the replay.
    for (const long long end = zoltest::MonotonicMs() + 150000;
         rx.ReplayProcess()->Wait(0) == -1 && zoltest::MonotonicMs() < end;)
        rx.ReadUntil("#NOSUCHLOG", 1000);
    rx.ReadUntil("#NOSUCHLOG", 3000);
    EXPECT_EQ(-1, rx.MainProcess()->Wait(0)) << "ZOLMain ended";
    EXPECT_EQ(-1, rx.HeadingRtkProcess()->Wait(0)) << "MRTKH1 ended";

    const Headings h = ReadHeadings(rx.Received(), truth);
    const double rms = h.fixed > 0 ? std::sqrt(h.sum2 / h.fixed) : -1;
    std::printf("MRTKH1 engine runs: %d before the kill, %d while down, %d after the restart\n", runsBeforeKill,
                runsWhileDown, runsAfterRestart);
    std::printf("HEADINGA: %d lines, %d fixed, heading RMS %.3f deg (surveyed %.3f)\n", h.lines, h.fixed, rms, truth);
    std::printf("CONFIG HEADING with MRTKH1 down: %s\n", absentAnswer.c_str());
    EXPECT_FALSE(absentAnswer.empty()) << "no answer to CONFIG HEADING while MRTKH1 was down";
    EXPECT_GE(runsBeforeKill, 20) << "MRTKH1 computed (almost) nothing: no ephemerides from ZOLMain?";
    EXPECT_EQ(0, runsWhileDown);
    EXPECT_GE(runsAfterRestart, 20) << "the restarted MRTKH1 computed (almost) nothing";
    EXPECT_EQ(0, h.badCrc);
    EXPECT_GE(h.lines, 110) << rx.Received().substr(0, 2000);
    EXPECT_GE(h.fixed * 100, h.lines * 75);
    EXPECT_LT(rms, 0.1) << "heading RMS against the survey";
}
