// End to end: a whole receiver with its event device replays the static
// recording; the replay device's event marks (--event-every)
// give the subscribed event logs on the port, timed to the mark and placed
// at the surveyed position; the event device killed and started again
// answers again once it has a solution; a disabled event input gives none.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

// Where what is checked rests on the recorded times, the replay sends one
// recorded second per 200 ms of wall time, its marks right before the epoch
// that follows them.
const char* const kWallPeriod = "200";

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

// The start of a binary frame of EVENTALLB (308) and of EVENTMARKB (309):
// sync, header length, message ID.
const std::string kEventAllB("\xAA\x44\x12\x1C\x34\x01", 6);
const std::string kEventMarkB("\xAA\x44\x12\x1C\x35\x01", 6);

constexpr double kDeg = 0.017453292519943334;
constexpr uint32_t kWeek = 2320;
constexpr uint32_t kStartSow = 116400; // the recording's first epoch

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// The mark times of "--event-every every_ms" over a replay of `epochs`
// one-second epochs from first_ms (ms since the GPS epoch): the multiples
// of the period from the first epoch up to the last.
std::vector<long long> MarkTimes(long long first_ms, int epochs, long long every_ms)
{
    std::vector<long long> t;
    for (long long m = (first_ms + every_ms - 1) / every_ms * every_ms; m < first_ms + (epochs - 1) * 1000LL; m += every_ms)
        t.push_back(m);
    return t;
}

// The number of marks the replay device reports at its end.
long MarksSent(const std::string& replayOut)
{
    const size_t k = replayOut.find(" event marks sent");
    if (k == std::string::npos) return -1;
    size_t b = k;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(replayOut[b - 1]))) --b;
    return std::atol(replayOut.substr(b, k - b).c_str());
}

class EventReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = DataDir();
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        std::ifstream pos(dir_ + "rover_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "rover_position.txt missing under " << dir_;
    }
    void TearDown() override { rx_.Stop(); }

    void Request(const std::string& line)
    {
        ASSERT_TRUE(rx_.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx_.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx_.Received();
    }

    // A receiver with its event device; the requests typed on COM1.
    void StartWith(const std::vector<std::string>& requests)
    {
        zoltest::ReceiverOptions o;
        o.bEventDev = true;
        ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
        for (const std::string& r : requests) ASSERT_NO_FATAL_FAILURE(Request(r));
    }

    // Runs the started replay to its end, then reads COM1 until each of
    // `logs` (the start of a line or of a binary frame) has come once for
    // every mark the replay says it sent; the replay's output. The bound
    // only ends a failure.
    std::string ReplayToEnd(const std::vector<std::string>& logs)
    {
        const std::string out = rx_.ReplayProcess()->ReadAll(180000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        const long sent = MarksSent(out);
        for (const std::string& log : logs) {
            const size_t got = zoltest::Receiver::Count(rx_.ReadUntilCount(log, sent > 0 ? sent : 1, 120000), log);
            if (got < static_cast<size_t>(sent))
                std::printf("%zu of %ld logs '%s' came within 120 s of the replay's end\n", got, sent,
                            log.substr(0, 1) == "#" ? log.c_str() : "(binary)");
        }
        return out;
    }

    std::string dir_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    zoltest::Receiver rx_;
};

} // namespace

// The replay device puts a mark every 0.37 s of recorded time on the event
// input while it replays the static recording: one EVENTMARKA, EVENTALLA and
// EVENTALLB per mark, with the mark's time, and once the receiver has its
// solution the mark's position at the surveyed one.
TEST_F(EventReceiver, EventMarksGiveTheSubscribedLogsWithTheMarkTimeAndTheSurveyedPosition)
{
    ASSERT_NO_FATAL_FAILURE(StartWith({"LOG COM1 EVENTMARKA ONCHANGED", "LOG COM1 EVENTALLA ONCHANGED",
                                       "LOG COM1 EVENTALLB ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}));
    constexpr int kEpochs = 40;
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--count", std::to_string(kEpochs),
                                 "--event-every", "370", "--wall-period", kWallPeriod}))
        << rx_.Error();
    const std::string replayOut = ReplayToEnd({"#EVENTMARKA,", "#EVENTALLA,", kEventAllB});
    const std::vector<long long> marks = MarkTimes(kWeek * 604800000LL + kStartSow * 1000LL, kEpochs, 370);
    EXPECT_EQ(MarksSent(replayOut), static_cast<long>(marks.size())) << replayOut;

    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(rx_.Received(), ascii, binary);
    std::map<long long, int> markLogs, allLogs;
    int nAllB = 0, placed = 0;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name;
        if (a.name != "EVENTMARKA" && a.name != "EVENTALLA") continue;
        ASSERT_GE(a.body.size(), 10u) << a.name;
        EXPECT_EQ(std::atol(a.body[4].c_str()), static_cast<long>(kWeek));
        const long long t = std::atoll(a.body[4].c_str()) * 604800000LL + std::atoll(a.body[5].c_str()) * 1000LL +
                            std::atoll(a.body[6].c_str()) / 1000000;
        // The header carries the mark's time to the millisecond.
        EXPECT_EQ(a.t_ms, t) << a.name;
        if (a.name == "EVENTMARKA") {
            ASSERT_EQ(a.body.size(), 10u);
            ++markLogs[t];
            continue;
        }
        ASSERT_EQ(a.body.size(), 30u);
        ++allLogs[t];
        // From the 12th second on the receiver has had its solution for a while.
        if (t < kWeek * 604800000LL + (kStartSow + 12) * 1000LL) continue;
        EXPECT_EQ(a.body[10], "SOL_COMPUTED") << "mark at " << t;
        const double lat = std::atof(a.body[12].c_str()), lon = std::atof(a.body[13].c_str());
        const double n = (lat - lat_) * kDeg * 6378137.0;
        const double e = (lon - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
        EXPECT_LE(std::hypot(n, e), 1.5) << "mark at " << t;
        EXPECT_NEAR(std::atof(a.body[14].c_str()) + std::atof(a.body[15].c_str()), h_, 5.0);
        EXPECT_EQ(a.body[16], "WGS84");
        ++placed;
    }
    for (const BinaryLog& b : binary) {
        if (b.id != 308) continue;
        EXPECT_TRUE(b.crcOk);
        EXPECT_EQ(b.body.size(), 108u);
        ++nAllB;
    }
    std::printf("events: %zu marks, %zu EVENTMARKA, %zu EVENTALLA (%d placed), %d EVENTALLB\n", marks.size(),
                markLogs.size(), allLogs.size(), placed, nAllB);
    for (long long t : marks) {
        EXPECT_EQ(markLogs[t], 1) << "EVENTMARKA of the mark at " << t;
        EXPECT_EQ(allLogs[t], 1) << "EVENTALLA of the mark at " << t;
    }
    EXPECT_EQ(markLogs.size(), marks.size());
    EXPECT_EQ(allLogs.size(), marks.size());
    EXPECT_EQ(nAllB, static_cast<int>(marks.size()));
    EXPECT_GE(placed, 70);
}

TEST_F(EventReceiver, AKilledEventDeviceAnswersAgainAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(StartWith({"LOG COM1 EVENTMARKA ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--loop", "--event-every", "500"}))
        << rx_.Error();
    ASSERT_NE(rx_.ReadUntil("#EVENTMARKA,", zoltest::kFaultOnlyMs).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();

    rx_.KillEventDev(SIGKILL);
    ASSERT_TRUE(rx_.StartEventDev()) << rx_.Error();
    // Its subscriptions are gone with it: they come back when typed again
    // (once the bus has told ZOLMain where the new process listens).
    std::string got;
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         got.find("#EVENTMARKA,") == std::string::npos && zoltest::MonotonicMs() < until;) {
        rx_.Clear();
        Request("LOG COM1 EVENTMARKA ONCHANGED");
        rx_.Clear();
        got = rx_.ReadUntil("#EVENTMARKA,", 1500);
    }
    ASSERT_NE(got.find("#EVENTMARKA,"), std::string::npos) << got;
    EXPECT_NE(got.find(",1,0,0,2320,"), std::string::npos) << got;
}

// CONFIG EVENT DISABLE reaches the event input: no marks come until it is
// enabled again.
TEST_F(EventReceiver, ADisabledEventInputGivesNoMarks)
{
    ASSERT_NO_FATAL_FAILURE(StartWith({"LOG COM1 EVENTMARKA ONCHANGED"}));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--loop", "--event-every", "200"}))
        << rx_.Error();
    ASSERT_NE(rx_.ReadUntil("#EVENTMARKA,", zoltest::kFaultOnlyMs).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();
    Request("CONFIG EVENT DISABLE");
    ASSERT_TRUE(zoltest::WaitSysLogCount("event input disabled: no marks until it is enabled again", 1, 60000,
                                         rx_.SysLogPath()))
        << "the event input was not disabled";
    // Marks on their way before it was disabled still come: the input is
    // off once 4 s (20 marks' time) pass without one, which marks every
    // 0.2 s never give.
    bool quiet = false;
    int late = 0;
    for (const long long end = zoltest::MonotonicMs() + 60000; !quiet && zoltest::MonotonicMs() < end;) {
        rx_.Clear();
        quiet = rx_.ReadUntil("#EVENTMARKA,", 4000).find("#EVENTMARKA,") == std::string::npos;
        late += quiet ? 0 : 1;
    }
    EXPECT_TRUE(quiet) << "marks still come 60 s after the event input was disabled: " << rx_.Received();
    std::printf("%d mark(s) still on their way when the input was disabled\n", late);
    Request("CONFIG EVENT ENABLE NEGATIVE 2");
    EXPECT_NE(rx_.ReadUntil("#EVENTMARKA,", zoltest::kFaultOnlyMs).find("#EVENTMARKA,"), std::string::npos) << rx_.Received();
}

namespace {

std::string KinematicDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/kinematic_5km_2021/";
}

// North, east and up of b from a (metres; a short baseline).
void Enu(double latA, double lonA, double hA, double latB, double lonB, double hB, double out[3])
{
    out[0] = (latB - latA) * kDeg * 6378137.0;
    out[1] = (lonB - lonA) * kDeg * 6378137.0 * std::cos(latA * kDeg);
    out[2] = hB - hA;
}

} // namespace

namespace {

// The kinematic checks: each EVENTALLA position of a mark while the car
// drives lies on the track between the receiver's own BESTPOSA positions of
// the two epochs around it, as far along it as the mark's time says. The
// event device moves the last solution on with its velocity (a tangent),
// while the two epochs' single-point positions jump by their noise and the
// car turns: across the track and in height the mark keeps within what
// those give (measured on this part: up to 1.9 m across, 1.5 m in height, a
// third of the marks within 0.5 m of the interpolation); along the track the
// mark keeps its time.
void ExpectMarksOnTheTrack(const std::string& received, long sent)
{
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(received, ascii, binary);
    struct Pos {
        double lat, lon, h;
    };
    std::map<long long, Pos> epochs;
    std::vector<std::pair<long long, Pos>> marks;
    for (const AsciiLog& a : ascii) {
        if (a.name == "BESTPOSA" && a.body.size() > 5 && a.body[0] == "SOL_COMPUTED")
            epochs[a.t_ms] = {std::atof(a.body[2].c_str()), std::atof(a.body[3].c_str()),
                              std::atof(a.body[4].c_str()) + std::atof(a.body[5].c_str())};
        if (a.name == "EVENTALLA" && a.body.size() == 30 && a.body[10] == "SOL_COMPUTED")
            marks.push_back({a.t_ms, {std::atof(a.body[12].c_str()), std::atof(a.body[13].c_str()),
                                      std::atof(a.body[14].c_str()) + std::atof(a.body[15].c_str())}});
    }
    ASSERT_GT(epochs.size(), 40u) << "BESTPOSA solutions";
    int checked = 0, moving = 0, near = 0;
    double worstAcross = 0, worstUp = 0, worstAlong = 0;
    for (const auto& m : marks) {
        const long long t0 = m.first / 1000 * 1000;
        auto a = epochs.find(t0), b = epochs.find(t0 + 1000), before = epochs.find(t0 - 1000);
        // The device propagates from its last two solutions: the marks of
        // the replay's first two seconds have no history yet.
        if (a == epochs.end() || b == epochs.end() || before == epochs.end()) continue;
        const double f = static_cast<double>(m.first - t0) / 1000.0;
        const Pos& p = a->second;
        const Pos& q = b->second;
        double step[3], d[3];
        Enu(p.lat, p.lon, p.h, q.lat, q.lon, q.h, step);
        Enu(p.lat, p.lon, p.h, m.second.lat, m.second.lon, m.second.h, d);
        const double len = std::hypot(step[0], step[1]);
        if (len < 3.0) continue; // the track's direction needs some way covered
        ++moving;
        // Fraction of the way along the track, and the distance off it.
        const double along = (d[0] * step[0] + d[1] * step[1]) / (len * len);
        const double across = std::fabs(d[0] * step[1] - d[1] * step[0]) / len;
        const double up = d[2] - f * step[2];
        EXPECT_NEAR(along, f, 0.3) << "mark at " << m.first << " (" << f << " s after the epoch; track " << len << " m)";
        EXPECT_GE(along, -0.3) << "mark at " << m.first << " before the epoch's position";
        EXPECT_LE(along, 1.3) << "mark at " << m.first << " beyond the next epoch's position";
        EXPECT_LE(across, 2.5) << "mark at " << m.first;
        EXPECT_LE(std::fabs(up), 2.5) << "mark at " << m.first;
        const double off = std::sqrt(std::pow(d[0] - f * step[0], 2) + std::pow(d[1] - f * step[1], 2) + up * up);
        if (off <= 0.5) ++near;
        worstAcross = std::max(worstAcross, across);
        worstUp = std::max(worstUp, std::fabs(up));
        worstAlong = std::max(worstAlong, std::fabs(along - f));
        ++checked;
    }
    std::printf("kinematic marks: %ld sent, %zu placed, %d checked while moving > 3 m/s; %d within 0.5 m of the "
                "interpolation; worst along %.2f of the track, across %.2f m, up %.2f m\n",
                sent, marks.size(), checked, near, worstAlong, worstAcross, worstUp);
    EXPECT_GE(checked, static_cast<int>(sent) * 3 / 4) << "the replayed part is not the driving one";
    EXPECT_GE(near, checked / 3);
}

// Whether text holds a whole ASCII log of that name whose header time is
// at least sow seconds of week.
bool HasLogFrom(const std::string& text, const std::string& name, double sow)
{
    const std::string head = "#" + name + ",";
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) {
        const size_t e = text.find(';', p);
        if (e == std::string::npos) break;
        const std::vector<std::string> f = zoltest::SplitFields(text.substr(p, e - p), ',');
        if (f.size() >= 7 && std::atof(f[6].c_str()) >= sow) return true;
    }
    return false;
}

const char* const kKinematicObs = "SEPT265G.21O";
const char* const kKinematicNav = "SEPT2650.21P";

} // namespace

// The driving part of the kinematic recording in real time with a mark
// every 0.37 s: each mark lies on the track between the epochs around it.
TEST_F(EventReceiver, OnTheMoveTheMarkPositionLiesBetweenTheNeighbouringEpochs)
{
    const std::string dir = KinematicDir();
    ASSERT_TRUE(std::ifstream(dir + kKinematicObs).good()) << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    ASSERT_TRUE(std::ifstream(dir + kKinematicNav).good()) << "recording missing under " << dir;
    ASSERT_NO_FATAL_FAILURE(
        StartWith({"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 EVENTALLA ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}));
    // From the 50th second on the car drives.
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir + kKinematicObs, dir + kKinematicNav, "--start", "50", "--count", "45",
                                 "--event-every", "370", "--wall-period", kWallPeriod}))
        << rx_.Error();
    const std::string replayOut = ReplayToEnd({"#EVENTALLA,"});
    const long sent = MarksSent(replayOut);
    ASSERT_GT(sent, 100) << replayOut;
    ExpectMarksOnTheTrack(rx_.Received(), sent);
}

// As a board's marks meet a receiver that keeps up with them, the replay's
// marks meet the event device once ZOLMain is done with the epoch before
// them, however far ZOLMain lags behind the replay's pace: held stopped here
// for what would be several recorded seconds of marks, ZOLMain is resumed
// once the event device has answered a mark three seconds past its last
// epoch or the replay says it holds its marks for ZOLMain. Every mark still
// lies between the epochs around it.
TEST_F(EventReceiver, MarksWhileZolMainLagsStillLieBetweenTheNeighbouringEpochs)
{
    const std::string dir = KinematicDir();
    ASSERT_TRUE(std::ifstream(dir + kKinematicObs).good()) << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    ASSERT_TRUE(std::ifstream(dir + kKinematicNav).good()) << "recording missing under " << dir;
    ASSERT_NO_FATAL_FAILURE(
        StartWith({"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 EVENTALLA ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir + kKinematicObs, dir + kKinematicNav, "--start", "50", "--count", "45",
                                 "--event-every", "370", "--wall-period", kWallPeriod}))
        << rx_.Error();
    // ZOLMain has solved the recording's 60th second (282650 s of week
    // 2176 the 50th).
    for (const long long end = zoltest::MonotonicMs() + 60000;
         zoltest::MonotonicMs() < end && !HasLogFrom(rx_.Received(), "BESTPOSA", 282660);)
        rx_.ReadUntil("#BESTPOSA,", 200);
    ASSERT_TRUE(HasLogFrom(rx_.Received(), "BESTPOSA", 282660)) << rx_.Received();

    const pid_t main = rx_.MainProcess()->Pid();
    const std::string held = "zolbaseband: event marks held until ZOLMain is done with";
    const int heldBefore = zoltest::SysLogCount(held, rx_.SysLogPath());
    ASSERT_EQ(0, kill(main, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{main};
    bool lagged = false;
    for (const long long end = zoltest::MonotonicMs() + 60000; !lagged && zoltest::MonotonicMs() < end;) {
        rx_.ReadUntil("#EVENTALLA,", 20);
        lagged = HasLogFrom(rx_.Received(), "EVENTALLA", 282663) ||
                 zoltest::SysLogCount(held, rx_.SysLogPath()) > heldBefore;
    }
    ASSERT_TRUE(lagged) << "neither a mark three seconds on nor a held mark";
    ASSERT_EQ(0, kill(main, SIGCONT));

    const std::string replayOut = ReplayToEnd({"#EVENTALLA,"});
    const long sent = MarksSent(replayOut);
    ASSERT_GT(sent, 100) << replayOut;
    ExpectMarksOnTheTrack(rx_.Received(), sent);
}

// Marks at 1 kHz for eight seconds: the event device answers every one of
// them and it and ZOLMain keep running.
TEST_F(EventReceiver, AThousandMarksASecondAreAllAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartWith({"LOG COM1 EVENTMARKB ONCHANGED", "CONFIG EVENT ENABLE POSITIVE 2"}));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--count", "9", "--event-every", "1"}))
        << rx_.Error();
    const std::string replayOut = ReplayToEnd({kEventMarkB});
    const long sent = MarksSent(replayOut);
    EXPECT_EQ(sent, 8000) << replayOut;
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(rx_.Received(), ascii, binary);
    std::map<long long, int> seen;
    for (const BinaryLog& b : binary) {
        if (b.id != 309) continue;
        EXPECT_TRUE(b.crcOk);
        ++seen[b.t_ms];
    }
    long twice = 0;
    for (const auto& kv : seen) twice += kv.second > 1;
    std::printf("flood: %ld marks sent, %zu EVENTMARKB received (%ld times twice)\n", sent, seen.size(), twice);
    EXPECT_EQ(static_cast<long>(seen.size()), sent);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(rx_.MainProcess()->Wait(0), -1) << "ZOLMain ended";
    ASSERT_NE(rx_.EventDevProcess(), nullptr);
    EXPECT_EQ(rx_.EventDevProcess()->Wait(0), -1) << "ZolEventDev ended";
}
