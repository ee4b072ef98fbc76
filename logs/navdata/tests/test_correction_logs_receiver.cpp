// The SBAS message logs of a whole receiver: the replay device sends the
// recorded SBAS hour (sbas_navbits) as baseband SBAS messages beside the
// observations of static_1m_2024 (no recording has observations of the SBAS
// hour: the messages are shifted onto the observations' first epoch, each
// keeping its recorded time), the SBAS logs are requested ONCHANGED on COM1,
// and every replayed L1 message of a logged type comes out exactly once with
// the record the project's decoder makes of the file's bits. And the SSR
// logs: a recorded RTCM 3 SSR stream typed into COM2 comes out of the SSR
// logs with the values of an independent listing of that stream.
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ReceiverHarness.h"
#include "SsrListing.h"
#include "ZolTestSupport.h"
#include "sbas/sbas_message.h"
#include "util/zol_util.h"

namespace {

std::string Data(const std::string& rel)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + rel;
}

using Frame = zoltest::BinaryLogFrame;


struct LogOfType {
    int type;
    uint16_t id;
    const char* name;
    size_t body;
};
const LogOfType kLogs[] = {
    {1, 977, "SBAS1B", 36},    {2, 982, "SBAS2B", 116},   {3, 987, "SBAS3B", 116},   {4, 992, "SBAS4B", 116},
    {5, 994, "SBAS5B", 116},   {6, 995, "SBAS6B", 228},   {9, 997, "SBAS9B", 104},   {17, 980, "SBAS17B", 108},
    {18, 981, "SBAS18B", 48},  {24, 983, "SBAS24B", 132}, {25, 984, "SBAS25B", 132}, {26, 985, "SBAS26B", 116},
    {28, 60032, "SBAS28B", 56},
};

// A message of the file as the logs must show it: type, PRN, week, ms.
typedef std::tuple<int, int, int, uint32_t> Key;

TEST(SbasReceiver, EveryReplayedMessageIsLoggedOnceAsDecoded)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    const std::string sbas = Data("sbas_navbits/cssrlib_046r_sbas.txt");
    for (const std::string& f : {obs, nav, sbas}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    constexpr int kEpochs = 90;

    // The messages the replay of kEpochs one-second epochs carries: the file's
    // first kEpochs seconds.
    std::map<Key, std::vector<uint8_t>> want;
    std::map<int, int> wantPerType;
    {
        std::ifstream in(sbas);
        std::string line;
        int firstTow = -1;
        while (std::getline(in, line)) {
            int week, tow, prn, type;
            const size_t colon = line.find(" : ");
            if (colon == std::string::npos || sscanf(line.c_str(), "%d %d %d %d", &week, &tow, &prn, &type) != 4) continue;
            if (firstTow < 0) firstTow = tow;
            if (tow - firstTow >= kEpochs) break;
            std::vector<uint8_t> bits;
            for (size_t i = colon + 3; i + 1 < line.size(); i += 2)
                bits.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            ASSERT_EQ(bits.size(), 29u) << line;
            const bool l1 = (bits[0] == 0x53 || bits[0] == 0x9A || bits[0] == 0xC6) && (bits[1] >> 2) == type;
            const bool stored = (prn >= 120 && prn <= 141) || (prn >= 183 && prn <= 187);
            const LogOfType* log = nullptr;
            for (const LogOfType& l : kLogs)
                if (l.type == type) log = &l;
            if (!l1 || !stored || log == nullptr) continue;
            StSbasMessage_t msg;
            int t = -1;
            ASSERT_EQ(SBAS_DECODE_OK, SbasDecodeMessage(bits.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(prn),
                                                        static_cast<uint16_t>(week), static_cast<uint32_t>(tow) * 1000u,
                                                        &msg, &t));
            const uint8_t* rec = reinterpret_cast<const uint8_t*>(&msg.unRecord);
            // The recorder wrote some messages of PRN 134 twice (the same
            // bits in the same second): one message, logged once.
            const Key k{type, prn, week, static_cast<uint32_t>(tow) * 1000u};
            const std::vector<uint8_t> body(rec, rec + log->body);
            const auto ins = want.emplace(k, body);
            if (!ins.second) {
                ASSERT_EQ(ins.first->second, body) << "two different messages of one type, GEO and second: " << line;
                continue;
            }
            ++wantPerType[type];
        }
    }
    ASSERT_GT(want.size(), 250u);

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (const LogOfType& l : kLogs) {
        ASSERT_TRUE(rx.Type(std::string("LOG COM1 ") + l.name + " ONCHANGED"));
        ASSERT_NE(rx.ReadUntil(std::string(l.name) + ",REQUEST,response: OK", 3000).find(l.name), std::string::npos);
    }
    ASSERT_TRUE(rx.Type("LOG COM1 SBAS26A ONCHANGED"));
    rx.ReadUntil("SBAS26A,REQUEST,response: OK", 3000);
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--sbas", sbas, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx.Error();
    const std::string replayOut = rx.ReplayProcess()->ReadAll(180000);
    ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << replayOut;
    // The last epoch's logs may still be on their way: read until every
    // replayed message has its log (30 s only bound a failure), then a little
    // more for any repeat.
    auto logged = [&](const std::string& text) {
        size_t n = 0;
        for (const Frame& f : zoltest::BinaryLogFrames(text))
            for (const LogOfType& l : kLogs)
                if (l.id == f.id) ++n;
        return n;
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         logged(rx.Received()) < want.size() && std::chrono::steady_clock::now() < until;)
        rx.ReadUntil("never arrives", 100);
    rx.ReadUntil("never arrives", 300);
    const std::string got = rx.Received();

    std::map<Key, int> seen;
    for (const Frame& f : zoltest::BinaryLogFrames(got)) {
        const LogOfType* log = nullptr;
        for (const LogOfType& l : kLogs)
            if (l.id == f.id) log = &l;
        if (log == nullptr) continue;
        ASSERT_EQ(f.bytes.size(), 28 + log->body + 4) << log->name;
        uint16_t week;
        uint32_t ms, prn;
        memcpy(&week, f.bytes.data() + 14, 2);
        memcpy(&ms, f.bytes.data() + 16, 4);
        memcpy(&prn, f.bytes.data() + 28, 4);
        const Key k{log->type, static_cast<int>(prn), week, ms};
        const auto w = want.find(k);
        ASSERT_NE(w, want.end()) << log->name << " of PRN " << prn << " at " << week << " " << ms
                                 << " is no replayed message";
        EXPECT_EQ(0, memcmp(w->second.data(), f.bytes.data() + 28, log->body)) << log->name << " PRN " << prn << " " << ms;
        ++seen[k];
    }
    int missing = 0;
    for (const auto& kv : want) {
        const auto s = seen.find(kv.first);
        if (s == seen.end()) {
            if (++missing <= 5)
                ADD_FAILURE() << "type " << std::get<0>(kv.first) << " PRN " << std::get<1>(kv.first) << " at "
                              << std::get<3>(kv.first) << " ms never logged";
            continue;
        }
        EXPECT_EQ(s->second, 1) << "type " << std::get<0>(kv.first) << " PRN " << std::get<1>(kv.first) << " at "
                                << std::get<3>(kv.first) << " ms logged " << s->second << " times";
    }
    EXPECT_EQ(missing, 0) << "of " << want.size();

    // The ASCII form of type 26 as often as the binary one, each line whole.
    size_t lines = 0;
    for (size_t p = got.find("#SBAS26A,"); p != std::string::npos; p = got.find("#SBAS26A,", p + 1)) {
        const size_t end = got.find("\r\n", p);
        ASSERT_NE(end, std::string::npos);
        const size_t star = got.rfind('*', end);
        char crc[16];
        snprintf(crc, sizeof(crc), "%08x", CalculateCRC32(got.data() + p + 1, static_cast<int>(star - p - 1)));
        EXPECT_EQ(got.substr(star + 1, 8), crc);
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(wantPerType[26]));
}

// Body fields of the ASCII log line starting at p (between ';' and '*').
std::vector<std::string> LineFields(const std::string& text, size_t p)
{
    std::vector<std::string> v;
    const size_t a = text.find(';', p), b = text.find('*', p);
    if (a == std::string::npos || b == std::string::npos || b < a) return v;
    const std::string body = text.substr(a + 1, b - a - 1);
    size_t q = 0;
    for (;;) {
        const size_t c = body.find(',', q);
        v.push_back(body.substr(q, c == std::string::npos ? std::string::npos : c - q));
        if (c == std::string::npos) break;
        q = c + 1;
    }
    return v;
}

// RTCM 3 frames of a stream as they are on the wire.
std::vector<std::pair<int, std::string>> RtcmFrames(const std::string& s)
{
    std::vector<std::pair<int, std::string>> out;
    for (size_t i = 0; i + 6 <= s.size();) {
        if (static_cast<uint8_t>(s[i]) != 0xD3) {
            ++i;
            continue;
        }
        const size_t len = (static_cast<uint8_t>(s[i + 1]) & 3u) << 8 | static_cast<uint8_t>(s[i + 2]);
        if (i + 3 + len + 3 > s.size()) break;
        const uint32_t crc = crc24q_hash(0, s.data() + i, static_cast<int>(3 + len));
        const uint32_t got = static_cast<uint32_t>(static_cast<uint8_t>(s[i + 3 + len])) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(s[i + 4 + len])) << 8 |
                             static_cast<uint8_t>(s[i + 5 + len]);
        if (crc != got || len < 2) {
            ++i;
            continue;
        }
        const int num = static_cast<uint8_t>(s[i + 3]) << 4 | static_cast<uint8_t>(s[i + 4]) >> 4;
        out.push_back({num, s.substr(i, 3 + len + 3)});
        i += 3 + len + 3;
    }
    return out;
}

TEST(SsrReceiver, RecordedSsrStreamOnCom2ReachesTheSsrLogs)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    const std::string rtcm = Data("rtcm3/gpsd_rtcm3-1.log");
    for (const std::string& f : {obs, nav, rtcm}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    const std::vector<ssrtest::DcdMsg> listing = ssrtest::ReadDcd(Data("rtcm3/gpsd_rtcm3-1.dcd"));
    std::ifstream in(rtcm, std::ios::binary);
    const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::pair<int, std::string>> frames = RtcmFrames(stream);
    ASSERT_EQ(frames.size(), 67u);
    ASSERT_EQ(listing.size(), frames.size());

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"LOG COM1 SSR1ORBITA ONCHANGED", "LOG COM1 SSR1CLOCKA ONCHANGED", "LOG COM1 SSR1CBIASA ONCHANGED",
                          "LOG COM1 SSR1ORBITB ONCHANGED"}) {
        ASSERT_TRUE(rx.Type(l));
        ASSERT_NE(rx.ReadUntil(",REQUEST,response: OK", 3000).find("response: OK"), std::string::npos) << l;
        rx.Clear();
    }
    // The logs go out with the epochs: the replay runs while the stream is typed.
    // Time is not what is checked here: the replay runs at full pace.
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--pace", "max", "--loop"})) << rx.Error();
    rx.Clear();

    int orbits = 0, biases = 0, binary = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ssrtest::DcdMsg& want = listing[i];
        ASSERT_EQ(frames[i].first, want.type);
        ASSERT_TRUE(rx.Write(frames[i].second, "COM2"));
        // letter, update interval, multiple-message bit, epoch time
        const std::string key = ";G,0,0," + std::to_string(want.tow) + ",";
        const std::string name = want.type == 1060 ? "#SSR1CLOCKA," : "#SSR1CBIASA,";
        std::string got;
        size_t at = std::string::npos;
        // Polled briefly, so the loop goes on as soon as the log is there
        // (30 s only bound a failure).
        for (int tries = 0; tries < 1500 && at == std::string::npos; ++tries) {
            got = rx.ReadUntil("\x01never\x02", 20);
            for (size_t p = got.find(name); p != std::string::npos && at == std::string::npos; p = got.find(name, p + 1))
                if (got.compare(got.find(';', p), key.size(), key) == 0) at = p;
        }
        if (at == std::string::npos) {
            std::ifstream sl(rx.SysLogPath());
            const std::string sys((std::istreambuf_iterator<char>(sl)), std::istreambuf_iterator<char>());
            std::string lines;
            for (size_t p = got.find("#SSR"); p != std::string::npos; p = got.find("#SSR", p + 1)) lines += got.substr(p, 60) + "\n";
            FAIL() << "no " << name << " of epoch " << want.tow << " for frame " << i << " (" << got.size() << " bytes)\n" << lines;
        }
        if (want.type == 1060) {
            const size_t op = got.find("#SSR1ORBITA,");
            ASSERT_NE(op, std::string::npos);
            EXPECT_EQ(got.compare(got.find(';', op), key.size(), key), 0) << got.substr(op, 120);
            const std::vector<std::string> fo = LineFields(got, op);
            const std::vector<std::string> fc = LineFields(got, at);
            ASSERT_EQ(fo.size(), 12u + 8u * want.sv.size()) << got.substr(op, 200);
            ASSERT_EQ(fc.size(), 8u + 4u * want.sv.size());
            EXPECT_EQ(fo[7], std::to_string(want.sats));
            for (size_t k = 0; k < want.sv.size(); ++k) {
                const ssrtest::DcdSat& s = want.sv[k];
                const size_t e = 12 + 8 * k, c = 8 + 4 * k;
                EXPECT_EQ(fo[e], std::to_string(s.sv));
                EXPECT_EQ(fo[e + 1], std::to_string(s.iod));
                EXPECT_NEAR(std::stod(fo[e + 2]), s.radial, 0.00005) << "SV " << s.sv << " epoch " << want.tow;
                EXPECT_NEAR(std::stod(fo[e + 3]), s.along, 0.00005);
                EXPECT_NEAR(std::stod(fo[e + 4]), s.cross, 0.00005);
                EXPECT_EQ(fc[c], std::to_string(s.sv));
                EXPECT_NEAR(std::stod(fc[c + 1]), s.c0, 0.00005);
            }
            ++orbits;
        } else {
            const std::vector<std::string> f = LineFields(got, at);
            size_t k = 8;
            for (const ssrtest::DcdSat& s : want.sv) {
                ASSERT_LT(k + 1, f.size());
                EXPECT_EQ(f[k], std::to_string(s.sv));
                ASSERT_EQ(f[k + 1], std::to_string(s.biases.size()));
                k += 2;
                for (const auto& b : s.biases) {
                    EXPECT_EQ(f[k], std::to_string(b.first));
                    EXPECT_NEAR(std::stod(f[k + 1]), b.second, 0.005) << "SV " << s.sv << " epoch " << want.tow;
                    k += 2;
                }
            }
            EXPECT_EQ(k, f.size());
            ++biases;
        }
        binary += static_cast<int>(zoltest::BinaryLogFrames(got).size());
        rx.Clear();
    }
    EXPECT_EQ(orbits, 33);
    EXPECT_EQ(biases, 34);
    EXPECT_GE(binary, 33) << "SSR1ORBITB frames";
}

}  // namespace
