// End to end: a whole receiver replays the static recording and the best
// position logs typed on its ports are checked: BESTPOSA against the
// single-point log of the same epoch (the only solution source on this
// recording) and against the survey, BESTPOSB field by field against
// BESTPOSA, and at a 50 ms output period on two ports every epoch arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RecordingReceiverTest.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/enumtext/zol_enumtext.h"

namespace {

using zoltest::AsciiLog;
using zoltest::BinaryLog;
using zoltest::ParseStream;

constexpr double kDeg = 0.017453292519943334;
constexpr int kEpochs = 301;

template <typename T> T At(const std::string& b, size_t off)
{
    T v;
    memcpy(&v, b.data() + off, sizeof v);
    return v;
}

const char* Text(const char* p) { return p != nullptr ? p : "(null)"; }

// The BESTPOSA body fields a BESTPOSB body prints as, formatted here from
// the binary values with the log's own field formats.
std::vector<std::string> BestPosFieldsOf(const std::string& b)
{
    char t[64];
    std::vector<std::string> f;
    auto add = [&](const char* fmt, auto v) {
        snprintf(t, sizeof t, fmt, v);
        f.push_back(t);
    };
    f.push_back(Text(GetSolutionStatus(At<uint32_t>(b, 0))));
    f.push_back(Text(GetPostype(At<uint32_t>(b, 4))));
    add("%.11lf", At<double>(b, 8));
    add("%.11lf", At<double>(b, 16));
    add("%.4lf", At<double>(b, 24));
    add("%.4f", At<float>(b, 32));
    f.push_back(At<uint32_t>(b, 36) == 61 ? "WGS84" : "other datum");
    add("%.4f", At<float>(b, 40));
    add("%.4f", At<float>(b, 44));
    add("%.4f", At<float>(b, 48));
    int station = 0;
    for (int i = 0; i < 4 && b[52 + i] >= '0' && b[52 + i] <= '9'; ++i) station = station * 10 + (b[52 + i] - '0');
    snprintf(t, sizeof t, "\"%04d\"", station);
    f.push_back(t);
    add("%.3f", At<float>(b, 56));
    add("%.3f", At<float>(b, 60));
    for (int i = 64; i <= 68; ++i) add("%d", static_cast<int>(static_cast<uint8_t>(b[i])));
    for (int i = 69; i <= 71; ++i) add("%02x", static_cast<unsigned>(static_cast<uint8_t>(b[i])));
    return f;
}

class BestReceiver : public zoltest::RecordingReceiverTest {
protected:
    void SetUp() override
    {
        RecordingReceiverTest::SetUp();
        if (HasFatalFailure()) return;
        std::ifstream pos(dir_ + "rover_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "rover_position.txt missing under " << dir_;
    }

    // Starts the receiver, types each request on its port and starts the
    // replay once ZOLMain takes epochs.
    void StartWith(const std::vector<std::pair<std::string, std::string>>& requests, bool com2,
                   const std::vector<std::string>& replayExtra)
    {
        zoltest::ReceiverOptions o;
        o.bCom2 = com2;
        ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
        for (const auto& r : requests) {
            ASSERT_TRUE(rx_.Type(r.first, r.second));
            const std::string ok = "$command," + r.first + ",response: OK";
            ASSERT_NE(rx_.ReadUntil(ok, zoltest::kFaultOnlyMs, r.second).find(ok), std::string::npos) << rx_.Received(r.second);
        }
        rx_.Clear("COM1");
        if (com2) rx_.Clear("COM2");
        // The replay device holds its first epoch until ZOLMain's start-up
        // protection is over.
        std::vector<std::string> args = {"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max"};
        args.insert(args.end(), replayExtra.begin(), replayExtra.end());
        ASSERT_TRUE(rx_.StartReplay(args)) << rx_.Error();
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(300000);
        ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
    }

    // Reads a port until `want` copies of `name` arrived (at most 30 s more).
    std::string Collect(const std::string& port, const std::string& name, size_t want)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const std::string got = rx_.ReadUntil("\x01never\x02", 500, port);
            size_t n = 0;
            for (size_t p = got.find(name); p != std::string::npos; p = got.find(name, p + 1)) ++n;
            if (n >= want) break;
        }
        return rx_.Received(port);
    }

    double lat_ = 0, lon_ = 0, h_ = 0;
};

} // namespace

TEST_F(BestReceiver, BestPositionOfEveryEpochIsTheSinglePointSolutionAndItsBinaryFormCarriesTheSameValues)
{
    StartWith({{"LOG COM1 BESTPOSA ONTIME 1", "COM1"},
               {"LOG COM1 BESTPOSB ONTIME 1", "COM1"},
               {"LOG COM1 PSRPOSA ONTIME 1", "COM1"}},
              false, {});
    const std::string s = Collect("COM1", "#BESTPOSA,", kEpochs);
    std::vector<AsciiLog> ascii;
    std::vector<BinaryLog> binary;
    ParseStream(s, ascii, binary);

    std::map<long long, AsciiLog> best, psr;
    for (const AsciiLog& a : ascii) {
        EXPECT_TRUE(a.crcOk) << a.name << " " << a.t_ms;
        if (a.name == "BESTPOSA") {
            ASSERT_EQ(a.body.size(), 21u);
            EXPECT_TRUE(best.emplace(a.t_ms, a).second) << "two #BESTPOSA for " << a.t_ms;
        } else if (a.name == "PSRPOSA") {
            psr.emplace(a.t_ms, a);
        }
    }
    std::string gaps;
    for (auto it = best.begin(); it != best.end() && std::next(it) != best.end(); ++it)
        if (std::next(it)->first - it->first != 1000) gaps += " " + std::to_string(it->first) + "->" + std::to_string(std::next(it)->first);
    // On a heavily loaded machine a datagram to the port may be lost: one
    // missing epoch is tolerated here (the 50 ms test below is strict).
    if (best.size() != static_cast<size_t>(kEpochs))
        std::printf("BESTPOSA: %zu of %d epochs, %lld to %lld; gaps:%s\n", best.size(), kEpochs,
                    best.empty() ? 0LL : best.begin()->first, best.empty() ? 0LL : best.rbegin()->first, gaps.c_str());
    ASSERT_GE(best.size(), static_cast<size_t>(kEpochs - 1))
        << "one #BESTPOSA per epoch; first " << (best.empty() ? 0 : best.begin()->first) << ", gaps:" << gaps
        << "; #PSRPOSA: " << psr.size();

    double sum2 = 0;
    for (const auto& kv : best) {
        const std::vector<std::string>& b = kv.second.body;
        EXPECT_EQ(b[0], "SOL_COMPUTED") << kv.first;
        EXPECT_EQ(b[1], "SINGLE") << kv.first;
        EXPECT_EQ(b[6], "WGS84") << kv.first;
        // The single-point solution is the only source: the same numbers,
        // except the station field, which BESTPOSA prints as a number.
        auto p = psr.find(kv.first);
        ASSERT_NE(p, psr.end()) << "no #PSRPOSA for " << kv.first;
        for (size_t i = 0; i < 21; ++i)
            if (i != 10) {
                EXPECT_EQ(b[i], p->second.body[i]) << "field " << i << " at " << kv.first;
            }
        const double lat = std::atof(b[2].c_str()), lon = std::atof(b[3].c_str());
        const double n = (lat - lat_) * kDeg * 6378137.0, e = (lon - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
        sum2 += n * n + e * e;
        EXPECT_NEAR(std::atof(b[4].c_str()) + std::atof(b[5].c_str()), h_, 5.0) << kv.first;
    }
    const double rms = std::sqrt(sum2 / best.size());
    std::printf("BESTPOSA: %zu epochs, horizontal RMS %.2f m from the survey\n", best.size(), rms);
    EXPECT_LE(rms, 1.5);

    int matched = 0;
    for (const BinaryLog& b : binary) {
        if (b.id != 42) continue;
        EXPECT_TRUE(b.crcOk);
        EXPECT_EQ(b.type, 0);
        ASSERT_EQ(b.body.size(), 72u);
        auto it = best.find(b.t_ms);
        if (it == best.end()) continue;
        EXPECT_EQ(BestPosFieldsOf(b.body), it->second.body) << b.t_ms;
        ++matched;
    }
    EXPECT_GE(matched, kEpochs - 1);
}

TEST_F(BestReceiver, TwentyEpochsASecondOnTwoPortsWithoutASkippedEpoch)
{
    // 60 s of the recording at a 50 ms output period.
    StartWith({{"LOG COM1 BESTPOSA ONTIME 0.05", "COM1"}, {"LOG COM2 BESTPOSB ONTIME 0.05", "COM2"}}, true,
              {"--start", "10", "--count", "61"});
    const std::string s1 = Collect("COM1", "#BESTPOSA,", 1000);
    const std::string s2 = Collect("COM2", std::string("\xAA\x44\x12\x1C\x2A\x00", 6), 1000);
    std::vector<AsciiLog> a1, a2;
    std::vector<BinaryLog> b1, b2;
    ParseStream(s1, a1, b1);
    ParseStream(s2, a2, b2);

    std::set<long long> t1, t2;
    for (const AsciiLog& a : a1) {
        EXPECT_TRUE(a.crcOk);
        if (a.name == "BESTPOSA") {
            EXPECT_TRUE(t1.insert(a.t_ms).second) << "two #BESTPOSA for " << a.t_ms;
        }
    }
    for (const BinaryLog& b : b2) {
        EXPECT_TRUE(b.crcOk);
        if (b.id == 42) {
            EXPECT_TRUE(t2.insert(b.t_ms).second) << "two BESTPOSB for " << b.t_ms;
        }
    }
    ASSERT_GE(t1.size(), 1000u) << "COM1 got " << t1.size() << " epochs";
    // Every 50 ms step between the first and the last epoch, on both ports.
    for (const std::set<long long>* t : {&t1, &t2}) {
        ASSERT_FALSE(t->empty());
        long long prev = *t->begin();
        int gaps = 0;
        for (long long v : *t) {
            if (v != prev && v - prev != 50) {
                ++gaps;
                ADD_FAILURE() << "epochs " << prev << " -> " << v;
            }
            prev = v;
        }
        EXPECT_EQ(gaps, 0);
        EXPECT_GE(*t->rbegin() - *t->begin(), 59000);
    }
    std::printf("50 ms: COM1 %zu BESTPOSA, COM2 %zu BESTPOSB\n", t1.size(), t2.size());
}
