// The whole receiver started in the order a board has: ZOLMain first, its
// baseband whenever it tracks (seconds to tens of seconds later). The first
// epoch that comes is solved, and every one after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// GPS time (s since the GPS epoch) of the first epoch of a RINEX 3
// observation file; -1 when there is none. The recording's epochs are in
// GPS time.
long long FirstEpochGpsS(const std::string& obs)
{
    std::ifstream in(obs);
    std::string line;
    while (std::getline(in, line)) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        double s = 0;
        if (line.size() < 2 || line[0] != '>') continue;
        if (std::sscanf(line.c_str(), "> %d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
        // Days from 1970-01-01 (civil calendar), then from 1980-01-06.
        y -= mo <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const long long yoe = y - era * 400;
        const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const long long days = era * 146097 + doe - 719468 - 3657;
        return days * 86400 + h * 3600 + mi * 60 + static_cast<long long>(s);
    }
    return -1;
}

// GPS times (s) of the BESTPOSA logs in `text`, in order.
std::vector<double> BestPosTimes(const std::string& text)
{
    std::vector<double> out;
    for (size_t p = text.find("#BESTPOSA,"); p != std::string::npos; p = text.find("#BESTPOSA,", p + 1)) {
        const size_t end = text.find(';', p);
        if (end == std::string::npos) break;
        // #BESTPOSA,port,sequence,idle,time status,week,seconds,...
        std::vector<std::string> f;
        size_t a = p;
        while (f.size() < 7) {
            const size_t c = text.find(',', a);
            if (c == std::string::npos || c > end) break;
            f.push_back(text.substr(a, c - a));
            a = c + 1;
        }
        if (f.size() < 7) continue;
        out.push_back(std::stod(f[5]) * 604800.0 + std::stod(f[6]));
    }
    return out;
}

// The positions of the BESTPOSA logs in `text`: GPS time, solution status,
// position type, latitude, longitude (deg) and height above the geoid (m).
struct BestPos {
    double t = 0, lat = 0, lon = 0, height = 0;
    std::string status, type;
};
std::vector<BestPos> BestPositions(const std::string& text)
{
    std::vector<BestPos> out;
    for (size_t p = text.find("#BESTPOSA,"); p != std::string::npos; p = text.find("#BESTPOSA,", p + 1)) {
        const size_t eol = text.find('\r', p);
        if (eol == std::string::npos) break;
        zoltest::AsciiLog a;
        if (!zoltest::ParseAsciiLog(text.substr(p, eol - p), &a) || a.body.size() < 5) continue;
        BestPos b;
        b.t = a.t_ms / 1000.0;
        b.status = a.body[0];
        b.type = a.body[1];
        b.lat = std::stod(a.body[2]);
        b.lon = std::stod(a.body[3]);
        b.height = std::stod(a.body[4]);
        out.push_back(b);
    }
    return out;
}

// Quality and altitude (above the geoid, m) of the GGA sentences in `text`.
std::vector<std::pair<int, double>> GgaAltitudes(const std::string& text)
{
    std::vector<std::pair<int, double>> out;
    for (size_t p = text.find("$GPGGA,"); p != std::string::npos; p = text.find("$GPGGA,", p + 1)) {
        const size_t eol = text.find('*', p);
        if (eol == std::string::npos) break;
        std::vector<std::string> f;
        for (size_t a = p;;) {
            const size_t c = text.find(',', a);
            if (c == std::string::npos || c > eol) {
                f.push_back(text.substr(a, eol - a));
                break;
            }
            f.push_back(text.substr(a, c - a));
            a = c + 1;
        }
        if (f.size() < 10 || f[6].empty()) continue;
        out.emplace_back(std::stoi(f[6]), f[9].empty() ? 0.0 : std::stod(f[9]));
    }
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Seconds between ZOLMain's start and its baseband's.
class LateBaseband : public ::testing::TestWithParam<int> {};

TEST_P(LateBaseband, FirstEpochIsSolvedWithinFiveSecondsAndEverySecondAfter)
{
    const std::string obs = DataDir() + "/rover.obs";
    const long long firstEpochS = FirstEpochGpsS(obs);
    ASSERT_GT(firstEpochS, 0) << "no epoch in " << obs;

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    const std::string ok = "$command,LOG COM1 BESTPOSA ONTIME 1,response: OK";
    ASSERT_TRUE(rx.Type("LOG COM1 BESTPOSA ONTIME 1"));
    ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();

    // The baseband tracks before its first epoch: that is the condition
    // under test.
    rx.WaitSinceMainStarted(GetParam() * 1000);
    ASSERT_TRUE(rx.StartReplayAsBoard({"--rinex", obs, DataDir() + "/base.nav", "--count", "40"})) << rx.Error();

    // Six positions: the first no later than 5 s into the recording, then
    // one per second with none left out.
    const size_t want = Count(rx.Received(), "#BESTPOSA,") + 6;
    std::string got;
    const long long end = zoltest::MonotonicMs() + 60000;
    while (zoltest::MonotonicMs() < end) {
        got = rx.ReadUntil("\x01never\x02", 200);
        if (Count(got, "#BESTPOSA,") >= want) break;
    }
    const std::vector<double> t = BestPosTimes(got);
    ASSERT_GE(t.size(), 6u) << "ZOLMain gave " << t.size() << " BESTPOSA after a baseband started " << GetParam()
                            << " s after it; system log:\n"
                            << zoltest::SysLogTail(rx.SysLogPath());
    EXPECT_LE(t[0] - static_cast<double>(firstEpochS), 5.0) << "first BESTPOSA at " << t[0] << ", first epoch at "
                                                            << firstEpochS;
    for (size_t i = 1; i < t.size(); ++i) EXPECT_DOUBLE_EQ(1.0, t[i] - t[i - 1]) << "BESTPOSA " << i;
}

INSTANTIATE_TEST_SUITE_P(StartOrder, LateBaseband, ::testing::Values(2, 10, 40),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "s"; });

// A baseband that goes away and comes back with other times: one that stops
// for minutes (its next epoch is minutes of recording later; no wall time
// is waited for) and one that starts its recording again from the
// beginning (time goes back). Either is solved again from its first epochs.
struct ComeBack {
    const char* name;
    int firstStart, firstCount;    // the recording's epochs of the first run
    int secondStart, secondCount;  // and of the second
};

class BasebandComesBack : public ::testing::TestWithParam<ComeBack> {};

TEST_P(BasebandComesBack, IsSolvedAgainFromItsFirstEpochs)
{
    const ComeBack& c = GetParam();
    const std::string obs = DataDir() + "/rover.obs", nav = DataDir() + "/base.nav";
    const long long t0 = FirstEpochGpsS(obs);
    ASSERT_GT(t0, 0) << "no epoch in " << obs;

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 1"}) {
        const std::string ok = std::string("$command,") + l + ",response: OK";
        ASSERT_TRUE(rx.Type(l));
        ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();
    }

    auto run = [&](int start, int count) {
        ASSERT_TRUE(rx.StartReplayAsBoard({"--rinex", obs, nav, "--pace", "max", "--start", std::to_string(start),
                                           "--count", std::to_string(count)}))
            << rx.Error();
        const std::string out = rx.ReplayProcess()->ReadAll(120000);
        ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << out;
    };
    auto times = [&](int start, int count) {
        std::vector<double> in;
        for (double t : BestPosTimes(rx.Received()))
            if (t >= t0 + start && t < t0 + start + count) in.push_back(t);
        return in;
    };
    ASSERT_NO_FATAL_FAILURE(run(c.firstStart, c.firstCount));
    // The first run is solved (at full pace its last outputs may still be
    // on their way).
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         times(c.firstStart, c.firstCount).size() < 6 && zoltest::MonotonicMs() < until;)
        rx.ReadUntil("\x01never\x02", 100);
    ASSERT_GE(times(c.firstStart, c.firstCount).size(), 6u) << rx.Received();
    // Where the antenna is (the recording is static): the last position of
    // the first run.
    BestPos before;
    for (const BestPos& b : BestPositions(rx.Received()))
        if (b.t >= t0 + c.firstStart && b.t < t0 + c.firstStart + c.firstCount && b.status == "SOL_COMPUTED") before = b;
    ASSERT_EQ(before.status, "SOL_COMPUTED") << rx.Received();
    const size_t firstRunText = rx.Received().size();

    ASSERT_NO_FATAL_FAILURE(run(c.secondStart, c.secondCount));
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         times(c.secondStart, c.secondCount).size() < 6 && zoltest::MonotonicMs() < until;)
        rx.ReadUntil("\x01never\x02", 100);
    const std::vector<double> t = times(c.secondStart, c.secondCount);
    ASSERT_GE(t.size(), 6u) << c.name << ": ZOLMain gave " << t.size() << " BESTPOSA of the second run; system log:\n"
                            << zoltest::SysLogTail(rx.SysLogPath());
    EXPECT_LE(t[0] - static_cast<double>(t0 + c.secondStart), 5.0) << c.name;
    for (size_t i = 1; i < t.size(); ++i) EXPECT_DOUBLE_EQ(1.0, t[i] - t[i - 1]) << c.name << ", BESTPOSA " << i;
    // Every position of the second run is where the antenna is, from its
    // first epoch on (none kept from before the step, none running away),
    // in BESTPOSA and in GGA alike.
    int computed = 0;
    for (const BestPos& b : BestPositions(rx.Received())) {
        if (b.t < t0 + c.secondStart || b.t >= t0 + c.secondStart + c.secondCount) continue;
        if (b.status != "SOL_COMPUTED") continue;
        ++computed;
        EXPECT_NEAR(b.lat, before.lat, 5e-5) << c.name << ": BESTPOSA at " << b.t;   // about 5 m
        EXPECT_NEAR(b.lon, before.lon, 5e-5) << c.name << ": BESTPOSA at " << b.t;
        EXPECT_NEAR(b.height, before.height, 15.0) << c.name << ": BESTPOSA at " << b.t;
        // A solution of its own, not the one before the step held.
        EXPECT_FALSE(b.lat == before.lat && b.lon == before.lon && b.height == before.height)
            << c.name << ": BESTPOSA at " << b.t << " repeats the position of " << before.t;
    }
    EXPECT_GE(computed, 6) << c.name;
    int ggas = 0;
    for (const auto& g : GgaAltitudes(rx.Received().substr(firstRunText))) {
        if (g.first == 0) continue;
        ++ggas;
        EXPECT_NEAR(g.second, before.height, 15.0) << c.name << ": GGA of quality " << g.first;
    }
    EXPECT_GE(ggas, 6) << c.name;
}

const ComeBack kComeBacks[] = {
    {"StopsForFourMinutes", 0, 15, 255, 20},
    {"StartsItsRecordingAgain", 100, 20, 0, 20},
};

INSTANTIATE_TEST_SUITE_P(StartOrder, BasebandComesBack, ::testing::ValuesIn(kComeBacks),
                         [](const ::testing::TestParamInfo<ComeBack>& i) { return std::string(i.param.name); });

}  // namespace
