// The SBAS message logs of a whole receiver: the replay device sends the
// recorded SBAS hour (sbas_navbits) as baseband SBAS messages beside the
// observations of static_1m_2024 (no recording has observations of the SBAS
// hour: the messages are shifted onto the observations' first epoch, each
// keeping its recorded time), the SBAS logs are requested ONCHANGED on COM1,
// and every replayed L1 message of a logged type comes out exactly once with
// the record the project's decoder makes of the file's bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ReceiverHarness.h"
#include "ZolTestSupport.h"
#include "sbas/sbas_message.h"
#include "util/zol_util.h"

namespace {

std::string Data(const std::string& rel)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + rel;
}

struct Frame {
    uint16_t id;
    std::vector<uint8_t> bytes;   // header, body, CRC
};

// Binary frames with a good CRC in a port's byte stream.
std::vector<Frame> Frames(const std::string& s)
{
    std::vector<Frame> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i + 32 <= s.size(); ++i) {
        if (p[i] != 0xAA || p[i + 1] != 0x44 || p[i + 2] != 0x12 || p[i + 3] != 0x1C) continue;
        uint16_t len, id;
        memcpy(&len, p + i + 8, 2);
        memcpy(&id, p + i + 4, 2);
        const size_t total = 28u + len + 4u;
        if (i + total > s.size()) continue;
        uint32_t crc;
        memcpy(&crc, p + i + 28 + len, 4);
        if (crc != CalculateCRC32(reinterpret_cast<const char*>(p + i), static_cast<int>(28 + len))) continue;
        out.push_back({id, std::vector<uint8_t>(p + i, p + i + total)});
        i += total - 1;
    }
    return out;
}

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
    rx.ReadUntil("never arrives", 2000);
    const std::string got = rx.Received();

    std::map<Key, int> seen;
    for (const Frame& f : Frames(got)) {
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

}  // namespace
