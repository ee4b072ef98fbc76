// End to end: a lone receiver (no base, no RTK) replays the static rover
// recording while a correction port gets ephemeris frames whose CRC-24Q is
// right and whose bodies are random, 20 a second of the recording for 30 s:
// its single-point solution keeps its satellites before, during and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using zoltest::AsciiLog;

// The complete '#' lines at the front of a port's text, taken off it.
std::vector<AsciiLog> TakeLogs(std::string& s)
{
    std::vector<AsciiLog> out;
    size_t i = 0;
    for (;;) {
        const size_t start = s.find('#', i);
        if (start == std::string::npos) {
            i = s.size();
            break;
        }
        const size_t end = s.find("\r\n", start);
        if (end == std::string::npos) {
            i = start;
            break;
        }
        AsciiLog a;
        if (zoltest::ParseAsciiLog(s.substr(start, end - start), &a)) out.push_back(a);
        i = end + 2;
    }
    s.erase(0, i);
    return out;
}

// An ephemeris message of its usual length with a random body: the message
// number in its first 12 bits, the rest random, framed with its CRC.
std::string RandomEphemerisFrame(std::mt19937& rng)
{
    static const int kMessages[][2] = {{1019, 61}, {1020, 45}, {1042, 64}, {1044, 61}, {1045, 62}, {1046, 63}};
    const auto& m = kMessages[rng() % 6];
    rtcm3test::Bytes body(static_cast<size_t>(m[1]));
    for (unsigned char& b : body) b = static_cast<unsigned char>(rng());
    body[0] = static_cast<unsigned char>(m[0] >> 4);
    body[1] = static_cast<unsigned char>(((m[0] & 0xF) << 4) | (body[1] & 0xF));
    const rtcm3test::Bytes f = rtcm3test::Frame(body);
    return std::string(f.begin(), f.end());
}

TEST(EphemerisFromACorrectionPort, RandomBodiesLeaveTheSolutionItsSatellites)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    ASSERT_TRUE(std::ifstream(dir + "rover.obs").good()) << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    const std::string line = "LOG COM1 PSRPOSA ONTIME 1";
    ASSERT_TRUE(rx.Type(line));
    const std::string ok = "$command," + line + ",response: OK";
    ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();
    rx.Clear();

    // Seconds of the recording counted from the first solution: before the
    // frames, while they come (20 per second), after.
    constexpr int kEpochs = 120, kFrom = 40, kTo = 70, kPerSecond = 60;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "rover.obs", dir + "base.nav", "--wall-period", "200", "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();
    std::mt19937 rng(96);
    std::map<long long, AsciiLog> pos;
    long long t0 = 0, sentUpTo = -1;
    int sent = 0;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs * 3);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        long long last = 0;
        for (const AsciiLog& a : TakeLogs(pending)) {
            if (a.name != "PSRPOSA") continue;
            pos[a.t_ms] = a;
            last = std::max(last, a.t_ms);
        }
        if (last == 0) continue;
        if (t0 == 0) t0 = pos.begin()->first;
        const long long sec = (last - t0) / 1000;
        // The frames of each second of the span as the solution of that
        // second comes out.
        for (long long s = std::max(sentUpTo + 1, static_cast<long long>(kFrom)); s <= sec && s < kTo; ++s) {
            std::string burst;
            for (int k = 0; k < kPerSecond; ++k) burst += RandomEphemerisFrame(rng);
            ASSERT_TRUE(rx.Write(burst, "COM2"));
            sent += kPerSecond;
            sentUpTo = s;
        }
        if (sec >= kEpochs - 1) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the receiver";
    ASSERT_EQ(sent, (kTo - kFrom) * kPerSecond) << "the replay ended before every frame was sent";
    EXPECT_TRUE(zoltest::WaitSysLogCount("RTCM: ephemeris refused", 1, zoltest::kFaultOnlyMs, rx.SysLogPath()))
        << "the refusals are said in the system log";

    // The satellites of each solution (field 15 of the body: satellites in
    // the solution) in the three spans.
    struct Span {
        const char* name;
        long long from, to;
        int minSats = 1000, epochs = 0, without = 0;
    } spans[] = {{"before", 5, kFrom}, {"during", kFrom, kTo}, {"after", kTo, kEpochs - 1}};
    for (Span& sp : spans) {
        for (long long s = sp.from; s < sp.to; ++s) {
            ++sp.epochs;
            auto it = pos.find(t0 + s * 1000);
            if (it == pos.end() || it->second.body.size() < 15 || it->second.body[0] != "SOL_COMPUTED") {
                ++sp.without;
                continue;
            }
            sp.minSats = std::min(sp.minSats, std::atoi(it->second.body[14].c_str()));
        }
        std::printf("%s (s %lld-%lld): %d epochs, %d without a solution, at least %d satellites in each\n", sp.name,
                    sp.from, sp.to - 1, sp.epochs, sp.without, sp.minSats);
    }
    ASSERT_EQ(spans[0].without, 0);
    ASSERT_GT(spans[0].minSats, 4);
    for (const Span& sp : {spans[1], spans[2]}) {
        EXPECT_EQ(sp.without, 0) << sp.name;
        EXPECT_GE(sp.minSats, spans[0].minSats - 2) << sp.name << ": satellites taken away";
    }
}

} // namespace
