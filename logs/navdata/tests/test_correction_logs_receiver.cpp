// The SBAS message logs of a whole receiver: the replay device sends the
// recorded SBAS hour (sbas_navbits) as baseband SBAS messages beside the
// observations of static_1m_2024 (no recording has observations of the SBAS
// hour: the messages are shifted onto the observations' first epoch, each
// keeping its recorded time), the SBAS logs are requested ONCHANGED on COM1,
// and every replayed L1 message of a logged type comes out exactly once with
// the record the project's decoder makes of the file's bits. And the SSR
// logs: a recorded RTCM 3 SSR stream typed into COM2 comes out of the SSR
// logs with the values of an independent listing of that stream, and a
// stream that sends one epoch's code biases again and again keeps them.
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

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/SsrListing.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/sbas/sbas_message.h"
#include "common/util/zol_util.h"

namespace {

std::string Data(const std::string& rel)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + rel;
}

using Frame = zoltest::BinaryLogFrame;

// Types a request on COM1 and waits for its own answer, an OK after the
// point it was typed; false (with the port's text) when none came.
::testing::AssertionResult Request(zoltest::Receiver& rx, const std::string& line)
{
    const std::string ok = "$command," + line + ",response: OK";
    const size_t from = rx.Received().size();
    if (!rx.Type(line)) return ::testing::AssertionFailure() << "cannot type " << line;
    if (rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok, from) == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << ok << "\": " << rx.Received().substr(from);
    return ::testing::AssertionSuccess();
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
    for (const LogOfType& l : kLogs) ASSERT_TRUE(Request(rx, std::string("LOG COM1 ") + l.name + " ONCHANGED"));
    ASSERT_TRUE(Request(rx, "LOG COM1 SBAS26A ONCHANGED"));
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

std::vector<std::string> LineFields(const std::string& text, size_t p);

// A GEO almanac as the file's bits hold it, read here with its own bit
// reader (message type 17: three 67-bit blocks from bit 14, t0 at bit 215).
struct GeoAlmanac {
    int iPrn = 0, iDataId = 0, iHealth = 0, iT0 = 0;
    int aiOrbit[6] = {0, 0, 0, 0, 0, 0};   // X, Y, Z, X', Y', Z' in broadcast units
};

std::vector<GeoAlmanac> AlmanacsOfBits(const std::vector<uint8_t>& bits)
{
    auto u = [&](int pos, int n) {
        uint32_t v = 0;
        for (int i = pos; i < pos + n; ++i) v = v << 1 | ((bits[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u);
        return v;
    };
    auto s = [&](int pos, int n) {
        const uint32_t v = u(pos, n);
        return static_cast<int>(v >> (n - 1) ? static_cast<int64_t>(v) - (int64_t{1} << n) : v);
    };
    std::vector<GeoAlmanac> out;
    for (int b = 0; b < 3; ++b) {
        const int p = 14 + 67 * b;
        GeoAlmanac a;
        a.iDataId = static_cast<int>(u(p, 2));
        a.iPrn = static_cast<int>(u(p + 2, 8));
        a.iHealth = static_cast<int>(u(p + 10, 8));
        const int widths[6] = {15, 15, 9, 3, 3, 4};
        for (int k = 0, q = p + 18; k < 6; q += widths[k], ++k) a.aiOrbit[k] = s(q, widths[k]);
        a.iT0 = static_cast<int>(u(215, 11));
        if (a.iPrn != 0) out.push_back(a);
    }
    return out;
}

// The GEO almanacs of the recorded type-17 messages come out of the SBAS
// almanac logs, one record per almanac satellite, with the values of the
// bits; the system name follows the health byte's service provider.
TEST(SbasReceiver, GeoAlmanacsOfTheTypeSeventeenMessagesComeOutOfTheAlmanacLog)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    const std::string sbas = Data("sbas_navbits/cssrlib_046r_sbas.txt");
    for (const std::string& f : {obs, nav, sbas}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    constexpr int kEpochs = 90;

    // Every almanac of an L1 type-17 message of the replayed seconds, in file order.
    std::vector<GeoAlmanac> sent;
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
            if (type != 17 || bits.size() != 29u || (bits[0] != 0x53 && bits[0] != 0x9A && bits[0] != 0xC6)) continue;
            for (const GeoAlmanac& a : AlmanacsOfBits(bits))
                if ((a.iPrn >= 120 && a.iPrn <= 141) || (a.iPrn >= 183 && a.iPrn <= 187)) sent.push_back(a);
        }
    }
    std::map<int, GeoAlmanac> last;
    for (const GeoAlmanac& a : sent) last[a.iPrn] = a;
    ASSERT_GE(last.size(), 4u) << "the recorded hour's first " << kEpochs << " s hold fewer GEO almanacs than expected";

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (const char* name : {"SBASALMANACB", "SBASALMANACA"})
        ASSERT_TRUE(Request(rx, std::string("LOG COM1 ") + name + " ONCHANGED"));
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--sbas", sbas, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx.Error();
    const std::string replayOut = rx.ReplayProcess()->ReadAll(180000);
    ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << replayOut;

    // Wait until the last almanac of every satellite is out (30 s only bound a failure).
    auto lastOut = [&](const std::string& text) {
        std::map<int, std::vector<uint8_t>> m;
        for (const Frame& f : zoltest::BinaryLogFrames(text)) {
            uint32_t prn;
            if (f.id != 1425 || f.bytes.size() != 72u) continue;
            memcpy(&prn, f.bytes.data() + 28, 4);
            m[static_cast<int>(prn)] = std::vector<uint8_t>(f.bytes.begin() + 28, f.bytes.begin() + 68);
        }
        return m;
    };
    auto body = [](const GeoAlmanac& a, uint32_t system) {
        std::vector<uint8_t> b(40, 0);
        const int32_t words[3] = {a.iPrn, static_cast<int32_t>(system), a.iHealth};
        const uint16_t halves[2] = {static_cast<uint16_t>(a.iDataId), static_cast<uint16_t>(a.iT0)};
        memcpy(b.data(), words, 12);
        memcpy(b.data() + 12, halves, 4);
        for (int k = 0; k < 6; ++k) memcpy(b.data() + 16 + 4 * k, &a.aiOrbit[k], 4);
        return b;
    };
    auto systemOf = [](int health) {
        const int provider = health >> 4;
        return static_cast<uint32_t>(provider <= 4 ? provider + 2 : 1);
    };
    auto allOut = [&](const std::string& text) {
        const auto m = lastOut(text);
        for (const auto& kv : last) {
            const auto it = m.find(kv.first);
            if (it == m.end() || it->second != body(kv.second, systemOf(kv.second.iHealth))) return false;
        }
        return true;
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !allOut(rx.Received()) && std::chrono::steady_clock::now() < until;)
        rx.ReadUntil("never arrives", 100);
    const std::string got = rx.Received();

    // Every frame is an almanac that was sent; the last of each satellite is out.
    size_t frames = 0;
    for (const Frame& f : zoltest::BinaryLogFrames(got)) {
        if (f.id != 1425) continue;
        ++frames;
        ASSERT_EQ(f.bytes.size(), 72u);
        const std::vector<uint8_t> b(f.bytes.begin() + 28, f.bytes.begin() + 68);
        bool known = false;
        for (const GeoAlmanac& a : sent) known = known || b == body(a, systemOf(a.iHealth));
        uint32_t prn;
        memcpy(&prn, b.data(), 4);
        EXPECT_TRUE(known) << "SBASALMANACB of PRN " << prn << " is no almanac of the file";
    }
    const auto m = lastOut(got);
    for (const auto& kv : last) {
        const auto it = m.find(kv.first);
        ASSERT_NE(it, m.end()) << "no SBASALMANACB of PRN " << kv.first;
        EXPECT_EQ(it->second, body(kv.second, systemOf(kv.second.iHealth))) << "PRN " << kv.first;
    }

    // The ASCII form: one line per binary frame, eleven fields, its CRC good,
    // the system by name (the MSAS GEO 137 announces provider 2).
    size_t lines = 0;
    bool msas = false;
    for (size_t p = got.find("#SBASALMANACA,"); p != std::string::npos; p = got.find("#SBASALMANACA,", p + 1)) {
        const size_t end = got.find("\r\n", p);
        ASSERT_NE(end, std::string::npos);
        const size_t star = got.rfind('*', end);
        char crc[16];
        snprintf(crc, sizeof(crc), "%08x", CalculateCRC32(got.data() + p + 1, static_cast<int>(star - p - 1)));
        EXPECT_EQ(got.substr(star + 1, 8), crc);
        const std::vector<std::string> v = LineFields(got, p);
        ASSERT_EQ(v.size(), 11u) << got.substr(p, end - p);
        const int prn = std::atoi(v[0].c_str());
        const auto it = last.find(prn);
        if (it != last.end()) {
            static const char* const kNames[] = {"NONE", "UNKNOWN", "WAAS", "EGNOS", "MSAS", "GAGAN", "SDCM"};
            EXPECT_EQ(v[1], kNames[systemOf(it->second.iHealth)]) << "PRN " << prn;
        }
        msas = msas || (prn == 137 && v[1] == "MSAS");
        ++lines;
    }
    EXPECT_EQ(lines, frames);
    EXPECT_TRUE(last.count(137) == 0 || msas);
}

// The recorded SBAS messages, L1 and L5, come out of RAWSBASFRAMEB as the
// baseband passes them on: each once, with its signal, its type and its
// recorded bits (the log's header carries the epoch's time).
TEST(SbasReceiver, RecordedMessagesComeOutOfTheRawFrameLog)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    const std::string sbas = Data("sbas_navbits/cssrlib_046r_sbas.txt");
    for (const std::string& f : {obs, nav, sbas}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    constexpr int kEpochs = 30;
    // (PRN, signal code, type, the recorded 232 bits) of the lines of the
    // first kEpochs seconds from stored GEOs, with how often each occurs (the
    // recorder wrote some messages twice). L1 or L5 by the file format:
    // preamble and the line's type.
    typedef std::tuple<uint32_t, uint32_t, uint32_t, std::vector<uint8_t>> Msg;
    std::map<Msg, int> want;
    size_t lines = 0;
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
            const bool l1 = (bits[0] == 0x53 || bits[0] == 0x9A || bits[0] == 0xC6) && (bits[1] >> 2) == type;
            const int p5 = bits[0] >> 4;
            const bool l5 = !l1 && (p5 == 0x5 || p5 == 0xC || p5 == 0x6 || p5 == 0x9 || p5 == 0x3 || p5 == 0xA) &&
                            ((bits[0] & 0x0F) << 2 | bits[1] >> 6) == type;
            const bool stored = (prn >= 120 && prn <= 141) || (prn >= 183 && prn <= 187);
            if (!(l1 || l5) || !stored) continue;
            bits[28] &= 0xFC;   // the recorder kept 6 bits of the last byte
            ++want[Msg{static_cast<uint32_t>(prn), l1 ? 0u : 16u, static_cast<uint32_t>(type), bits}];
            ++lines;
        }
    }
    ASSERT_GT(lines, 100u);

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    ASSERT_TRUE(rx.Type("LOG COM1 RAWSBASFRAMEB ONCHANGED"));
    ASSERT_NE(rx.ReadUntil("RAWSBASFRAMEB ONCHANGED,response: OK", zoltest::kFaultOnlyMs).find("response: OK"), std::string::npos);
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--sbas", sbas, "--pace", "max", "--count", std::to_string(kEpochs)}))
        << rx.Error();
    const std::string replayOut = rx.ReplayProcess()->ReadAll(180000);
    ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << replayOut;
    auto frames = [](const std::string& text) {
        size_t n = 0;
        for (const Frame& f : zoltest::BinaryLogFrames(text)) n += f.id == 973;
        return n;
    };
    // Every line's frame, or 30 s to bound a failure; then a little more for any repeat.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         frames(rx.Received()) < lines && std::chrono::steady_clock::now() < until;)
        rx.ReadUntil("never arrives", 100);
    rx.ReadUntil("never arrives", 300);

    std::map<Msg, int> seen;
    for (const Frame& f : zoltest::BinaryLogFrames(rx.Received())) {
        if (f.id != 973) continue;
        ASSERT_EQ(f.bytes.size(), 28u + 48u + 4u);
        const uint8_t* b = f.bytes.data() + 28;
        uint32_t code, prn, type;
        memcpy(&code, b, 4);
        memcpy(&prn, b + 4, 4);
        memcpy(&type, b + 8, 4);
        std::vector<uint8_t> bits(29);
        for (size_t i = 0; i < 29; ++i) {
            uint32_t word;
            memcpy(&word, b + 12 + 4 * (i / 4), 4);
            bits[i] = static_cast<uint8_t>(word >> (24 - 8 * (i % 4)));
        }
        bits[28] &= 0xFC;
        const Msg m{prn, code, type, bits};
        EXPECT_EQ(want.count(m), 1u) << "RAWSBASFRAMEB of PRN " << prn << " code " << code << " type " << type
                                     << " is no recorded message";
        ++seen[m];
    }
    int missing = 0;
    for (const auto& kv : want) {
        const int n = seen.count(kv.first) ? seen[kv.first] : 0;
        if (n != kv.second && ++missing <= 5)
            ADD_FAILURE() << "PRN " << std::get<0>(kv.first) << " type " << std::get<2>(kv.first) << ": logged " << n
                          << " times, recorded " << kv.second;
    }
    EXPECT_EQ(missing, 0) << "of " << want.size();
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
    for (const zoltest::Rtcm3Frame& f : zoltest::Rtcm3Frames(s))
        if (f.number >= 0) out.push_back({f.number, std::string(f.bytes.begin(), f.bytes.end())});
    return out;
}

// The wall time (ms) between two epochs of the SSR cases' replays.
const char* const kSsrWallPeriod = "100";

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
        ASSERT_TRUE(Request(rx, l));
        rx.Clear();
    }
    // The logs go out with the epochs: the replay runs while the stream is typed.
    // Time is not what is checked here, but the replay is not at full pace
    // either: ZOLMain takes the baseband's epochs before anything else, so
    // at full pace a frame from the port waited behind many epochs (a
    // minute or two of a busy ZOLMain for the 67 frames); one epoch every
    // kSsrWallPeriod ms of wall time leaves it idle between them, and each
    // frame's log comes with the next epoch.
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--wall-period", kSsrWallPeriod, "--loop"})) << rx.Error();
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
        // Polled briefly, so the loop goes on as soon as the log is there;
        // the bound (twice the usual) only ends a failure.
        for (const long long until = zoltest::MonotonicMs() + 2LL * zoltest::kFaultOnlyMs;
             at == std::string::npos && zoltest::MonotonicMs() < until;) {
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

// Bits of an RTCM 3 message body, most significant first.
uint32_t BodyBits(const std::vector<uint8_t>& b, size_t pos, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | ((b[3 + (pos + k) / 8] >> (7 - (pos + k) % 8)) & 1u);
    return v;
}

// The satellites of a code-bias message (1059 GPS, 1242 Galileo): header of
// 67 bits (number 12, epoch 20, interval 4, multiple-message bit 1, IOD 4,
// provider 16, solution 4, count 6), then per satellite its 6-bit number, a
// 5-bit bias count and 19 bits a bias.
std::vector<int> CodeBiasSats(const zoltest::Rtcm3Frame& f, uint32_t* epoch)
{
    std::vector<int> sats;
    *epoch = BodyBits(f.bytes, 12, 20);
    const int n = static_cast<int>(BodyBits(f.bytes, 61, 6));
    size_t pos = 67;
    for (int i = 0; i < n; ++i) {
        sats.push_back(static_cast<int>(BodyBits(f.bytes, pos, 6)));
        pos += 11 + 19 * BodyBits(f.bytes, pos + 6, 5);
    }
    return sats;
}

// The satellite numbers of an SSR1CBIASA line's fields (letter, interval,
// multiple-message bit, epoch, IOD, provider, solution, count, then per
// satellite its number, its bias count m and m signal-bias pairs).
std::vector<int> LineSats(const std::vector<std::string>& f)
{
    std::vector<int> sats;
    if (f.size() < 8) return sats;
    size_t k = 8;
    for (int i = 0; i < std::atoi(f[7].c_str()) && k + 1 < f.size(); ++i) {
        sats.push_back(std::atoi(f[k].c_str()));
        k += 2 + 2 * static_cast<size_t>(std::atoi(f[k + 1].c_str()));
    }
    return sats;
}

// A provider that does not move its code biases sends them under one epoch
// and issue again with every group of the stream, as the recorded stream
// does (1059 and 1242, epoch 309621 s, throughout). The store keeps the
// epoch's satellites: ONCHANGED gives the full record after every message,
// and ONCE after any number of them, in both forms.
TEST(SsrReceiver, CodeBiasesSentAgainUnderOneEpochStayInTheLogs)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    const std::string rtcm = Data("rtcm3/cssrlib_idd2023229c.rtc");
    for (const std::string& f : {obs, nav, rtcm}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    std::ifstream in(rtcm, std::ios::binary);
    const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<zoltest::Rtcm3Frame> frames = zoltest::Rtcm3Frames(stream);
    // The first three groups of the stream: up to the fourth 1059.
    std::vector<size_t> bias1059, bias1242, clock1243;
    size_t end = frames.size();
    for (size_t i = 0; i < frames.size() && end == frames.size(); ++i) {
        if (frames[i].number == 1059 && bias1059.size() == 3) end = i;
        else if (frames[i].number == 1059) bias1059.push_back(i);
        else if (frames[i].number == 1242) bias1242.push_back(i);
        else if (frames[i].number == 1243) clock1243.push_back(i);
    }
    ASSERT_EQ(bias1059.size(), 3u);
    ASSERT_EQ(bias1242.size(), 3u);
    ASSERT_EQ(clock1243.size(), 3u);
    std::map<char, std::vector<int>> want;
    uint32_t epochG = 0, epochE = 0;
    want['G'] = CodeBiasSats(frames[bias1059[0]], &epochG);
    want['E'] = CodeBiasSats(frames[bias1242[0]], &epochE);
    for (size_t k = 1; k < 3; ++k) {
        uint32_t e = 0;
        ASSERT_EQ(CodeBiasSats(frames[bias1059[k]], &e), want['G']);
        ASSERT_EQ(e, epochG) << "the recording's GPS code biases change epoch";
        ASSERT_EQ(CodeBiasSats(frames[bias1242[k]], &e), want['E']);
        ASSERT_EQ(e, epochE) << "the recording's Galileo code biases change epoch";
    }
    ASSERT_EQ(want['G'].size(), 29u);
    ASSERT_EQ(want['E'].size(), 22u);

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    ASSERT_TRUE(Request(rx, "LOG COM1 SSR1CBIASA ONCHANGED"));
    rx.Clear();
    // One epoch every kSsrWallPeriod ms, as in the case above.
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, "--wall-period", kSsrWallPeriod, "--loop"})) << rx.Error();

    // The SSR1CBIASA lines in what the port gave since `got` was cleared,
    // each with the recording's satellites; waits until one of each wanted
    // system came. The bound is twice the usual one, still one only a fault
    // reaches.
    constexpr long long kBoundMs = 2LL * zoltest::kFaultOnlyMs;
    std::string got;
    auto waitFor = [&](const std::set<char>& systems) {
        std::set<char> seen;
        for (const long long until = zoltest::MonotonicMs() + kBoundMs; zoltest::MonotonicMs() < until;) {
            got += rx.ReadUntil("\x01never\x02", 20);
            rx.Clear();
            for (size_t p = got.find("#SSR1CBIASA,"); p != std::string::npos; p = got.find("#SSR1CBIASA,", p + 1)) {
                const std::vector<std::string> f = LineFields(got, p);
                if (f.empty() || f[0].size() != 1) continue;
                EXPECT_EQ(LineSats(f), want[f[0][0]]) << got.substr(p, 120);
                seen.insert(f[0][0]);
            }
            bool all = true;
            for (char c : systems) all = all && seen.count(c) != 0;
            if (all) return true;
        }
        return false;
    };
    // Each group (code biases, clocks, the ephemerides between them) gives
    // the code biases of both systems again.
    for (size_t g = 0; g < 3; ++g) {
        got.clear();
        const size_t from = g == 0 ? 0 : clock1243[g - 1] + 1;
        const size_t to = g == 2 ? end : clock1243[g] + 1;
        for (size_t i = from; i < to; ++i)
            ASSERT_TRUE(rx.Write(std::string(frames[i].bytes.begin(), frames[i].bytes.end()), "COM2"));
        EXPECT_TRUE(waitFor({'G', 'E'})) << "group " << g << ": no SSR1CBIASA of both systems\n" << got.substr(0, 2000);
    }
    // Asked once after the stream sent the epoch three times.
    for (const char* l : {"LOG COM1 SSR1CBIASA ONCE", "LOG COM1 SSR1CBIASB ONCE"}) {
        got.clear();
        ASSERT_TRUE(rx.Type(l));
        if (std::string(l).find("SSR1CBIASA") != std::string::npos) {
            EXPECT_TRUE(waitFor({'G', 'E'})) << l << "\n" << got.substr(0, 2000);
            continue;
        }
        std::map<char, int> binary;
        for (const long long until = zoltest::MonotonicMs() + kBoundMs;
             binary.size() < 2 && zoltest::MonotonicMs() < until;) {
            got += rx.ReadUntil("\x01never\x02", 20);
            rx.Clear();
            for (const zoltest::BinaryLogFrame& f : zoltest::BinaryLogFrames(got)) {
                if (f.id != 11281 || f.BodyLen() < 24) continue;
                uint32_t n;
                memcpy(&n, f.Body() + 20, 4);
                const char sys = static_cast<char>(f.Body()[0]);
                EXPECT_EQ(n, want[sys].size()) << sys;
                ++binary[sys];
            }
        }
        EXPECT_EQ(binary.size(), 2u) << l << ": SSR1CBIASB frames of G and E";
    }
}

}  // namespace
