// Input framers: RTCM 3, RTCM 2.3, CMR, odometer records, command lines and
// "$" sentences, alone and under automatic detection, with the buffer limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm3PlainRule.h"
#include "common/framer/CPBufParticipate.h"
#include "common/util/zol_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- frame builders ----------------------------------------------------------

Bytes Rtcm3(int msgNum, int payloadLen, unsigned char fill = 0x5A)
{
    Bytes f = {0xD3, static_cast<unsigned char>((payloadLen >> 8) & 3), static_cast<unsigned char>(payloadLen & 0xff)};
    for (int i = 0; i < payloadLen; ++i) f.push_back(static_cast<unsigned char>(fill + i));
    if (payloadLen >= 2) {
        f[3] = static_cast<unsigned char>(msgNum >> 4);
        f[4] = static_cast<unsigned char>(((msgNum & 0xf) << 4) | (f[4] & 0x0f));
    }
    unsigned int crc = crc24q_hash(0, reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
    f.push_back(static_cast<unsigned char>(crc >> 16));
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(static_cast<unsigned char>(crc));
    return f;
}

Bytes Cmr(int type2ndByte, const Bytes& data, unsigned char endByte = 0x03)
{
    Bytes f = {0x02, 0x00, 0x93, static_cast<unsigned char>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() >= 2) f[5] = static_cast<unsigned char>((type2ndByte << 5) | (f[5] & 0x1f));
    unsigned int sum = 0;
    for (size_t i = 1; i < f.size(); ++i) sum += f[i];
    f.push_back(static_cast<unsigned char>(sum));
    f.push_back(endByte);
    return f;
}

Bytes Odometer(int type, const Bytes& payload)
{
    Bytes f = {0xAA, 0x44, 0xB1, static_cast<unsigned char>(type), static_cast<unsigned char>(payload.size()), 0, 0, 0};
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned int crc = CalculateCRC32(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return f;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string NmeaSentence(const std::string& body, bool lowerCase = false)
{
    char sz[8];
    snprintf(sz, sizeof(sz), lowerCase ? "*%02x\r\n" : "*%02X\r\n", CalculateNMEACheckSum(static_cast<int>(body.size()), body.data()));
    return "$" + body + sz;
}

// RTCM 2.3 test encoder, written from the parity equations of RTCM 10402.3
// (the same as the GPS navigation message): words of 24 data bits, six parity
// bits from the data and the previous word's D29*, D30*; data sent
// complemented when D30* is set; six bits per byte, first bit in bit 0,
// bytes marked 01xxxxxx.
class Rtcm2Encoder {
public:
    void Word(uint32_t data24)
    {
        static const int eq[6][16] = {
            {29, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, 0},
            {30, 2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, 0},
            {29, 1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, 0},
            {30, 2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, 0},
            {30, 1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
            {29, 3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, 0, 0},
        };
        auto d = [&](int i) { return (data24 >> (24 - i)) & 1u; };
        uint32_t bits[31];
        for (int i = 1; i <= 24; ++i) bits[i] = d(i) ^ d30_;
        for (int p = 0; p < 6; ++p) {
            uint32_t v = eq[p][0] == 29 ? d29_ : d30_;
            for (int k = 1; k < 16 && eq[p][k] != 0; ++k) v ^= d(eq[p][k]);
            bits[25 + p] = v;
        }
        for (int i = 1; i <= 30; ++i) PushBit(bits[i]);
        d29_ = bits[29];
        d30_ = bits[30];
    }
    void Frame(int type, int station, int zcount, int seq, const std::vector<uint32_t>& body, int health = 0)
    {
        Word((0x66u << 16) | (static_cast<uint32_t>(type & 0x3f) << 10) | static_cast<uint32_t>(station & 0x3ff));
        Word((static_cast<uint32_t>(zcount & 0x1fff) << 11) | (static_cast<uint32_t>(seq & 7) << 8) |
             (static_cast<uint32_t>(body.size() & 0x1f) << 3) | static_cast<uint32_t>(health & 7));
        for (uint32_t w : body) Word(w & 0xffffff);
    }
    uint32_t LastD30() const { return d30_; }
    Bytes Take()
    {
        Bytes b;
        b.swap(bytes_);
        return b;
    }

private:
    void PushBit(uint32_t bit)
    {
        cur_ |= static_cast<unsigned char>(bit << nbits_);
        if (++nbits_ == 6) {
            bytes_.push_back(static_cast<unsigned char>(0x40 | cur_));
            cur_ = 0;
            nbits_ = 0;
        }
    }
    uint32_t d29_ = 0, d30_ = 0;
    unsigned char cur_ = 0;
    int nbits_ = 0;
    Bytes bytes_;
};

// ---- driving the framer as a port does ---------------------------------------

struct Got {
    int type = 0;
    int answer = 0; // GetData result (0 or 4)
    std::string data;
    uint32_t Kind() const { return Le32(0); }
    uint32_t MsgNum() const { return static_cast<uint32_t>(Le16(4)); }
    uint32_t PayloadLen() const { return static_cast<uint32_t>(Le16(6)); }
    std::string Payload() const { return data.substr(8); }
    uint32_t Le16(size_t o) const
    {
        return static_cast<unsigned char>(data[o]) | (static_cast<unsigned char>(data[o + 1]) << 8);
    }
    uint32_t Le32(size_t o) const { return Le16(o) | (Le16(o + 2) << 16); }
    std::string TextBody() const { return std::string(data.c_str()); }
};

// Feeds one read, then takes frames while the framer reports one.
std::vector<Got> Feed(CCPBufParticipate& p, const Bytes& chunk)
{
    std::vector<Got> out;
    Bytes copy = chunk;
    EXPECT_EQ(p.RecvData(copy.empty() ? reinterpret_cast<unsigned char*>(const_cast<char*>("")) : copy.data(),
                         static_cast<int>(copy.size())),
              0);
    for (int guard = 0; guard < 100000; ++guard) {
        int r = p.HasData();
        if (r != 0 && r != 4 && r != 5 && r != 6) break;
        Got g;
        std::vector<char> buf(4096);
        int len = static_cast<int>(buf.size());
        g.answer = p.GetData(&g.type, buf.data(), &len);
        if (g.answer != 0 && g.answer != 4 && g.answer != 5 && g.answer != 6) break;
        g.data.assign(buf.data(), static_cast<size_t>(len));
        out.push_back(g);
    }
    return out;
}

// Feeds a stream in reads of varying size (a fixed pseudo-random series).
std::vector<Got> FeedChunked(CCPBufParticipate& p, const Bytes& stream, int maxChunk = 1500)
{
    std::vector<Got> out;
    uint32_t seed = 12345;
    size_t pos = 0;
    while (pos < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 8) % static_cast<uint32_t>(maxChunk);
        if (n > stream.size() - pos) n = stream.size() - pos;
        std::vector<Got> g = Feed(p, Bytes(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n)));
        out.insert(out.end(), g.begin(), g.end());
        pos += n;
    }
    return out;
}

std::string DataPath(const std::string& rel) { return std::string(ZOL_DATA_DIR) + "/" + rel; }

bool ReadFile(const std::string& path, Bytes* out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A log's leading '#' comment lines are not part of the stream.
Bytes StripComments(const Bytes& b)
{
    size_t pos = 0;
    while (pos < b.size() && b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
        if (pos < b.size()) ++pos;
    }
    return Bytes(b.begin() + static_cast<long>(pos), b.end());
}

// ---- RTCM 3 -----------------------------------------------------------------------

TEST(FramerRtcm3, FrameDeliveredWithKindNumberAndPayload)
{
    for (int len : {1, 2, 3, 200, 1023}) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        Bytes f = Rtcm3(1077, len);
        std::vector<Got> g = Feed(p, f);
        ASSERT_EQ(g.size(), 1u) << "payload " << len;
        EXPECT_EQ(g[0].type, ERecvDataType_RTCM30);
        EXPECT_EQ(g[0].Kind(), 3u);
        EXPECT_EQ(g[0].PayloadLen(), static_cast<uint32_t>(len));
        EXPECT_EQ(g[0].data.size(), static_cast<size_t>(len + 8));
        EXPECT_EQ(g[0].Payload(), std::string(f.begin() + 3, f.end() - 3));
        if (len >= 2) {
            EXPECT_EQ(g[0].MsgNum(), 1077u);
        }
        EXPECT_EQ(p.GetDataLength(), 0);
    }
}

TEST(FramerRtcm3, SplitOverTwoReadsDeliveredOnceAfterTheSecond)
{
    for (ERecvDataType_t mode : {ERecvDataType_RTCM30, ERecvDataType_AUTO}) {
        CCPBufParticipate p;
        p.Initialize(mode);
        Bytes f = Rtcm3(1005, 19);
        EXPECT_TRUE(Feed(p, Bytes(f.begin(), f.begin() + 10)).empty());
        std::vector<Got> g = Feed(p, Bytes(f.begin() + 10, f.end()));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].MsgNum(), 1005u);
        EXPECT_TRUE(Feed(p, Bytes()).empty());
        // A later frame still arrives after the binary stream has started.
        g = Feed(p, Rtcm3(1006, 21));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].MsgNum(), 1006u);
    }
}

TEST(FramerRtcm3, ZeroLengthHeaderInNoiseDoesNotStall)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_RTCM30);
    Bytes noise = {0x11, 0xD3, 0x00, 0x00, 0xD3, 0x00, 0x00, 0x00, 0x42};
    std::vector<Got> g = Feed(p, Cat({noise, Rtcm3(1004, 40)}));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 1004u);
    EXPECT_GE(p.GetFramer(ERecvDataType_RTCM30)->GetStats().uiBadLength, 2u);
}

TEST(FramerRtcm3, GoodFrameRightBehindBadCrcOrFalseHeaderIsKept)
{
    Bytes bad = Rtcm3(1004, 30);
    bad[10] ^= 0x01;
    // A false header claiming 80 bytes swallows the good frame's start; the
    // good frame is found once the false one's CRC can be checked.
    Bytes falseHeader = {0xD3, 0x00, 0x50, 0x01};
    Bytes tail(100, 0x00);
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_RTCM30);
    std::vector<Got> g = Feed(p, Cat({bad, Rtcm3(1012, 30), falseHeader, Rtcm3(1033, 25), tail}));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].MsgNum(), 1012u);
    EXPECT_EQ(g[1].MsgNum(), 1033u);
    EXPECT_GE(p.GetFramer(ERecvDataType_RTCM30)->GetStats().uiBadChecks, 2u);
}

// Good frames of every size between stretches of what else a correction
// port carries: noise thick with 0xD3 (with and without zero reserved bits,
// zero lengths, lengths reaching far ahead), frames with a broken CRC or a
// cut tail, "$" sentences and UBX-like binary. In RTCM 3 receive mode the
// port gives exactly the frames of the plain rule over the whole stream,
// whatever the reads, among them reads that end on every byte of a header.
TEST(FramerRtcm3, ReceiveModeGivesTheFramesOfThePlainRuleWhateverTheReads)
{
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    Bytes stream = Rtcm3(1005, 19);
    for (int i = 0; i < 260; ++i) {
        const int len = next(4) == 0 ? 1 + static_cast<int>(next(1023)) : 1 + static_cast<int>(next(300));
        Bytes good = Rtcm3(1001 + static_cast<int>(next(300)), len, static_cast<unsigned char>(next(256)));
        switch (next(6)) {
        case 0: // noise, a quarter of it 0xD3, a byte of 0..3 often behind one
            for (uint32_t k = 0, n = 1 + next(400); k < n; ++k) {
                const uint32_t r = next(8);
                stream.push_back(r < 2 ? 0xD3 : r < 4 ? static_cast<unsigned char>(next(4)) : static_cast<unsigned char>(next(256)));
            }
            break;
        case 1: { // a broken CRC, in the payload or in the CRC itself
            Bytes bad = Rtcm3(1077, 1 + static_cast<int>(next(200)));
            bad[3 + next(static_cast<uint32_t>(bad.size() - 3))] ^= static_cast<unsigned char>(1u << next(8));
            stream.insert(stream.end(), bad.begin(), bad.end());
            break;
        }
        case 2: { // a frame cut short: its header reaches into what follows
            Bytes cut = Rtcm3(1087, 40 + static_cast<int>(next(600)));
            stream.insert(stream.end(), cut.begin(), cut.begin() + static_cast<long>(3 + next(30)));
            break;
        }
        case 3: { // zero lengths and headers with reserved bits set
            const Bytes z = {0xD3, 0x00, 0x00, 0xD3, 0x04, 0x10, 0xD3, 0xD3, 0xFC, 0x00};
            stream.insert(stream.end(), z.begin(), z.end());
            break;
        }
        case 4: {
            const Bytes t = Text(NmeaSentence("GNGGA,120000.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,1.0,0000"));
            stream.insert(stream.end(), t.begin(), t.end());
            break;
        }
        default: { // UBX-like: sync, class, id, length, payload, two check bytes
            Bytes u = {0xB5, 0x62, 0x02, 0x15};
            const uint32_t n = next(120);
            u.push_back(static_cast<unsigned char>(n));
            u.push_back(0);
            for (uint32_t k = 0; k < n + 2; ++k) u.push_back(static_cast<unsigned char>(next(3) == 0 ? 0xD3 : next(256)));
            stream.insert(stream.end(), u.begin(), u.end());
            break;
        }
        }
        stream.insert(stream.end(), good.begin(), good.end());
    }
    // Enough bytes at the end to close any header still open, then a last
    // frame that only a framer that closed them all gives.
    stream.insert(stream.end(), 1100, 0x00);
    const Bytes last = Rtcm3(1230, 9);
    stream.insert(stream.end(), last.begin(), last.end());
    const std::vector<std::string> want = rtcm3plain::Payloads(stream.data(), stream.size());
    ASSERT_GE(want.size(), 262u); // every good frame at least

    for (int chunk : {1, 2, 5, 6, 7, 13, 64, 255, 1029, 2048, 0}) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        const std::vector<Got> got = chunk == 0 ? FeedChunked(p, stream, 700) : [&] {
            std::vector<Got> all;
            for (size_t pos = 0; pos < stream.size(); pos += static_cast<size_t>(chunk)) {
                const size_t n = std::min(static_cast<size_t>(chunk), stream.size() - pos);
                std::vector<Got> g = Feed(
                    p, Bytes(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n)));
                all.insert(all.end(), g.begin(), g.end());
            }
            return all;
        }();
        ASSERT_EQ(got.size(), want.size()) << "reads of " << chunk << " (0: of varying size)";
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].Kind(), 3u) << "frame " << k << ", reads of " << chunk;
            ASSERT_EQ(got[k].Payload(), want[k]) << "frame " << k << ", reads of " << chunk;
        }
    }
}

// Frames taken in RTCM 3 receive mode leave a command behind them; a change
// of receive mode shows it to the command framer where it now lies.
TEST(FramerRtcm3, ModeChangeAfterFramesShowsTheBytesLeftToTheNewFramer)
{
    for (ERecvDataType_t to : {ERecvDataType_VMRCMD, ERecvDataType_AUTO}) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        std::vector<Got> g = Feed(p, Cat({Rtcm3(1005, 19), Rtcm3(1077, 200), Text("LOG VERSION\r\n")}));
        ASSERT_EQ(g.size(), 2u);
        p.Initialize(to);
        g = Feed(p, Text("LOG BESTPOSA ONTIME 1\r\n"));
        ASSERT_EQ(g.size(), 2u) << "mode " << to;
        EXPECT_EQ(g[0].type, ERecvDataType_VMRCMD);
        EXPECT_EQ(g[0].TextBody(), "LOG VERSION\r\n") << "mode " << to;
        EXPECT_EQ(g[1].TextBody(), "LOG BESTPOSA ONTIME 1\r\n") << "mode " << to;
    }
}

TEST(FramerRtcm3, ModeOneTakesThirteenBitNumbers)
{
    CCPBufParticipate p;
    p.SetRtcm3Mode(1);
    p.Initialize(ERecvDataType_RTCM30);
    std::vector<Got> g = Feed(p, Rtcm3(1077, 10)); // 0x435 in 12 bits
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 1077u << 1 | ((0x5A + 1) >> 3 & 1)); // one more bit of the payload
    p.SetRtcm3Mode(0);
    p.Initialize(ERecvDataType_RTCM30);
    g = Feed(p, Rtcm3(1077, 10));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 1077u);
}

TEST(FramerRtcm3, CapacityRuleOfTheTakeOut)
{
    Bytes f = Rtcm3(1004, 20);
    struct Case {
        int cap;
        int result; // -1 refused, else the offset after the frame
    } cases[] = {{5, -1}, {27, -1}, {28, 26}, {4096, 26}};
    for (const Case& c : cases) {
        CSentence_RTCM30 r;
        r.InitBuf(reinterpret_cast<char*>(f.data()), static_cast<int>(f.size()));
        ASSERT_EQ(r.HasData(), 0);
        std::vector<char> out(4096);
        int cap = c.cap;
        EXPECT_EQ(r.GetDataFromBuf(out.data(), &cap, nullptr), c.result) << "capacity " << c.cap;
        if (c.result > 0) {
            EXPECT_EQ(cap, 28);
        }
    }
}

TEST(FramerRtcm3, ParityCheckFunction)
{
    Bytes f = Rtcm3(1019, 61);
    EXPECT_EQ(RTCM30_ParityCheck(f.data(), 61), 1);
    f[20] ^= 0x80;
    EXPECT_EQ(RTCM30_ParityCheck(f.data(), 61), 0);
    EXPECT_EQ(RTCM30_ParityCheck(nullptr, 61), 2);
}

// Frame counts of recorded streams, as convbin and gpsdecode find them.
TEST(FramerRtcm3, RecordedStreamsGiveTheFrameCountsOfIndependentDecoders)
{
    struct Case {
        const char* file;
        size_t frames;
    } cases[] = {
        {"anchors/rtcm3/gpsd_rtcm3.2.log", 192},
        {"anchors/rtcm3/gpsd_ublox-zed-f9t-rtcm3.log", 182},
        {"anchors/rtcm3/pyrtcm_pygpsdata-MIXED-RTCM3.log", 7},
        {"anchors/rtcm3/pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 6},
        {"anchors/rtcm3/gpsd_rtcm3-1.log", 67},
        {"anchors/rtcm3/gpsd_rtcm3_102x135.log", 15},
        {"anchors/rtcm3/pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", 35},
        {"anchors/rtcm3/cssrlib_idd2023229c.rtc", 7537},
    };
    int checked = 0;
    for (const Case& c : cases) {
        Bytes stream;
        if (!ReadFile(DataPath(c.file), &stream)) continue;
        ++checked;
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        std::vector<Got> g = FeedChunked(p, StripComments(stream));
        EXPECT_EQ(g.size(), c.frames) << c.file;
        for (const Got& x : g) EXPECT_EQ(x.Kind(), 3u);
    }
    if (checked == 0) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
}

// ---- RTCM 2.3 --------------------------------------------------------------------

struct Rtcm2Header {
    int type, station, zcount, seq, length;
};

Rtcm2Header DecodeRtcm2Header(const Got& g)
{
    auto w = [&](int i) {
        const std::string p = g.Payload();
        return (static_cast<uint32_t>(static_cast<unsigned char>(p[3 * i])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(p[3 * i + 1])) << 8) |
               static_cast<unsigned char>(p[3 * i + 2]);
    };
    Rtcm2Header h;
    h.type = static_cast<int>((w(0) >> 10) & 0x3f);
    h.station = static_cast<int>(w(0) & 0x3ff);
    h.zcount = static_cast<int>(w(1) >> 11);
    h.seq = static_cast<int>((w(1) >> 8) & 7);
    h.length = static_cast<int>((w(1) >> 3) & 0x1f);
    return h;
}

TEST(FramerRtcm2, EncodedFramesGiveTypeStationZcountSequenceAndLength)
{
    struct Case {
        int type, station, zcount, seq;
        std::vector<uint32_t> body;
    } cases[] = {
        {1, 268, 4160, 1, {0x123456, 0xABCDEF, 0x000001, 0xFFFFFF, 0x800000}},
        {9, 1023, 8191, 7, {0x0F0F0F, 0xF0F0F0}},
        {3, 0, 0, 0, {0x555555, 0xAAAAAA, 0x3C3C3C, 0xC3C3C3}},
        {18, 511, 1234, 3, std::vector<uint32_t>(31, 0x654321)},
        {6, 5, 17, 2, {}},
    };
    Rtcm2Encoder enc;
    Bytes stream;
    int complemented = 0;
    for (const Case& c : cases) {
        if (enc.LastD30()) ++complemented; // this frame's preamble travels as 0x99
        enc.Frame(c.type, c.station, c.zcount, c.seq, c.body);
    }
    stream = enc.Take();
    // A filler word keeps the 18-byte look-ahead satisfied behind the last frame.
    enc.Word(0xAAAAAA);
    enc.Word(0x555555);
    enc.Word(0x0);
    Bytes tail = enc.Take();
    ASSERT_GT(complemented, 0) << "the fixture should hold a complemented preamble";
    for (ERecvDataType_t mode : {ERecvDataType_RTCM23, ERecvDataType_AUTO}) {
        CCPBufParticipate p;
        p.Initialize(mode);
        std::vector<Got> g = Feed(p, Cat({stream, tail}));
        ASSERT_EQ(g.size(), std::size(cases)) << "mode " << mode;
        for (size_t i = 0; i < g.size(); ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(g[i].Kind(), 2u);
            EXPECT_EQ(g[i].MsgNum(), static_cast<uint32_t>(c.type));
            EXPECT_EQ(g[i].PayloadLen(), 3 * (c.body.size() + 2));
            Rtcm2Header h = DecodeRtcm2Header(g[i]);
            EXPECT_EQ(h.type, c.type);
            EXPECT_EQ(h.station, c.station);
            EXPECT_EQ(h.zcount, c.zcount);
            EXPECT_EQ(h.seq, c.seq);
            EXPECT_EQ(h.length, static_cast<int>(c.body.size()));
            std::string pl = g[i].Payload();
            for (size_t k = 0; k < c.body.size(); ++k) {
                uint32_t v = (static_cast<uint32_t>(static_cast<unsigned char>(pl[3 * (k + 2)])) << 16) |
                             (static_cast<uint32_t>(static_cast<unsigned char>(pl[3 * (k + 2) + 1])) << 8) |
                             static_cast<unsigned char>(pl[3 * (k + 2) + 2]);
                EXPECT_EQ(v, c.body[k]) << "frame " << i << " word " << k;
            }
        }
    }
}

TEST(FramerRtcm2, ParityFailureDropsOnlyTheDamagedFrame)
{
    Rtcm2Encoder enc;
    enc.Frame(1, 10, 100, 1, {0x111111, 0x222222, 0x333333});
    Bytes a = enc.Take();
    enc.Frame(3, 10, 101, 2, {0x444444, 0x555555, 0x666666, 0x777777});
    enc.Frame(1, 10, 102, 3, {0x888888});
    Bytes bc = enc.Take();
    enc.Word(0);
    enc.Word(0);
    enc.Word(0);
    Bytes tail = enc.Take();
    Bytes damaged = a;
    damaged[12] ^= 0x04; // one data bit of the third word
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_RTCM23);
    std::vector<Got> g = Feed(p, Cat({damaged, bc, tail}));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(DecodeRtcm2Header(g[0]).zcount, 101);
    EXPECT_EQ(DecodeRtcm2Header(g[1]).zcount, 102);
    EXPECT_GE(p.GetFramer(ERecvDataType_RTCM23)->GetStats().uiBadChecks, 1u);
}

TEST(FramerRtcm2, FrameSplitAcrossRefillsAndForeignBytesInFront)
{
    Rtcm2Encoder enc;
    enc.Frame(9, 77, 554, 3, {0x000000});
    Bytes first = enc.Take();
    enc.Frame(9, 77, 555, 4, {0xABCDEF, 0x123456, 0x0F0F0F, 0x010203, 0x040506});
    enc.Frame(9, 77, 556, 5, {0xABCDEF});
    Bytes stream = enc.Take();
    enc.Word(0);
    enc.Word(0);
    enc.Word(0);
    Bytes tail = enc.Take();
    Bytes junk = {0x00, 0xFF, 0x13, 0x80, 0xC0, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xD3};
    // Cuts inside the second frame; from 18 bytes on the first read already
    // holds some of its words, which the second read continues.
    for (size_t cut : {size_t(3), size_t(17), size_t(20), size_t(34)}) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM23);
        Bytes all = Cat({junk, first, stream, tail});
        size_t at = junk.size() + first.size() + cut;
        std::vector<Got> g = Feed(p, Bytes(all.begin(), all.begin() + static_cast<long>(at)));
        ASSERT_EQ(g.size(), 1u) << "cut " << cut;
        EXPECT_EQ(p.IsBinarySeen(), 1);
        std::vector<Got> g2 = Feed(p, Bytes(all.begin() + static_cast<long>(at), all.end()));
        g.insert(g.end(), g2.begin(), g2.end());
        ASSERT_EQ(g.size(), 3u) << "cut " << cut;
        EXPECT_EQ(DecodeRtcm2Header(g[0]).zcount, 554);
        EXPECT_EQ(DecodeRtcm2Header(g[1]).zcount, 555);
        EXPECT_EQ(DecodeRtcm2Header(g[1]).length, 5);
        EXPECT_EQ(DecodeRtcm2Header(g[2]).zcount, 556);
    }
}

TEST(FramerRtcm2, WordParityKnownAnswers)
{
    // Data 0 with D29* = D30* = 0 has parity 0; with D30* = 1 the data bits
    // travel complemented.
    uint32_t data = 1;
    EXPECT_EQ(CSentence_RTCM23::DecodeWord(0x00000000u, &data), 1);
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(CSentence_RTCM23::DecodeWord(0x00000001u, &data), 0);
    Rtcm2Encoder enc;
    enc.Word(0x66ABCD);
    Bytes b = enc.Take();
    ASSERT_EQ(b.size(), 5u);
    for (unsigned char c : b) EXPECT_EQ(c & 0xC0, 0x40);
}

// The JSON lines of gpsdecode name type, station, Z-count, sequence and
// length of every RTCM 2 frame it decodes.
std::vector<Rtcm2Header> GpsdecodeRtcm2(const std::string& path)
{
    std::vector<Rtcm2Header> out;
    std::string cmd = "gpsdecode -j < '" + path + "' 2>/dev/null";
    FILE* fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) return out;
    char line[65536];
    std::regex re("\"class\":\"RTCM2\".*\"type\":([0-9]+),\"station_id\":([0-9]+),\"zcount\":([0-9.]+),"
                  "\"seqnum\":([0-9]+),\"length\":([0-9]+)");
    while (fgets(line, sizeof(line), fp) != nullptr) {
        std::cmatch m;
        if (!std::regex_search(line, m, re)) continue;
        Rtcm2Header h;
        h.type = std::stoi(m[1]);
        h.station = std::stoi(m[2]);
        h.zcount = static_cast<int>(std::stod(m[3]) / 0.6 + 0.5);
        h.seq = std::stoi(m[4]);
        h.length = std::stoi(m[5]);
        out.push_back(h);
    }
    pclose(fp);
    return out;
}

bool SameHeader(const Rtcm2Header& a, const Rtcm2Header& b)
{
    return a.type == b.type && a.station == b.station && a.zcount == b.zcount && a.seq == b.seq &&
           a.length == b.length;
}

// True when every entry of `part` appears in `whole` in the same order.
bool IsSubsequence(const std::vector<Rtcm2Header>& part, const std::vector<Rtcm2Header>& whole)
{
    size_t j = 0;
    for (const Rtcm2Header& h : whole)
        if (j < part.size() && SameHeader(part[j], h)) ++j;
    return j == part.size();
}

std::vector<Rtcm2Header> FrameRtcm2Stream(const Bytes& stream)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_RTCM23);
    // Trailing fill so that the 18-byte look-ahead is met behind the last frame.
    std::vector<Got> g = FeedChunked(p, Cat({stream, Bytes(40, 0x40)}), 700);
    std::vector<Rtcm2Header> out;
    for (const Got& x : g) {
        EXPECT_EQ(x.Kind(), 2u);
        out.push_back(DecodeRtcm2Header(x));
        EXPECT_EQ(x.MsgNum(), static_cast<uint32_t>(out.back().type));
    }
    return out;
}

// gpsdecode passes over bytes that are not of the 01xxxxxx form inside a
// frame; this framer starts the word search again after such a byte. With
// those bytes taken out of the stream both must find the same frames; on the
// raw stream every frame found here must be one that gpsdecode finds.
TEST(FramerRtcm2, RecordedStreamsAgreeFrameByFrameWithGpsdecode)
{
    if (system("command -v gpsdecode >/dev/null 2>&1") != 0) GTEST_FAIL() << "gpsdecode is not installed";
    struct Case {
        const char* file;
        size_t gpsdecodeFrames; // noted beside the data
        size_t leadingExtra;    // whole frames at the start of the capture that gpsdecode passes over
    } cases[] = {
        {"anchors/rtcm2/gpsd_sample.rtcm2", 131, 0},
        {"anchors/rtcm2/gpsd_rtcm2.bend.log", 162, 0},
        {"anchors/rtcm2/gpsd_naujoks-rtcm2.log", 88, 4},
    };
    int checked = 0;
    for (const Case& c : cases) {
        Bytes raw;
        if (!ReadFile(DataPath(c.file), &raw)) continue;
        ++checked;
        std::vector<Rtcm2Header> want = GpsdecodeRtcm2(DataPath(c.file));
        ASSERT_EQ(want.size(), c.gpsdecodeFrames) << c.file;
        Bytes stream = StripComments(raw);
        Bytes clean;
        for (unsigned char b : stream)
            if ((b & 0xC0) == 0x40) clean.push_back(b);
        std::vector<Rtcm2Header> got = FrameRtcm2Stream(clean);
        ASSERT_EQ(got.size(), want.size() + c.leadingExtra) << c.file;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(SameHeader(got[i + c.leadingExtra], want[i])) << c.file << " frame " << i;
        // The frames gpsdecode passes over lead up to its first one.
        for (size_t i = 0; i < c.leadingExtra; ++i)
            EXPECT_EQ((got[i].seq + 1) % 8, got[i + 1].seq) << c.file;
        std::vector<Rtcm2Header> gotRaw = FrameRtcm2Stream(stream);
        EXPECT_TRUE(IsSubsequence(std::vector<Rtcm2Header>(gotRaw.begin() + static_cast<long>(
                                                                 std::min(c.leadingExtra, gotRaw.size())),
                                                             gotRaw.end()),
                                  want))
            << c.file;
        EXPECT_GE(gotRaw.size() * 4, want.size() * 3) << c.file;
    }
    if (checked == 0) GTEST_FAIL() << "recorded data not found under " << ZOL_DATA_DIR;
}

// ---- CMR ------------------------------------------------------------------------------

TEST(FramerCmr, FramesAndTheirRefusals)
{
    Bytes data = {0x20, 0x40, 0x01, 0x02, 0x03, 0x04, 0x05};
    Bytes good = Cmr(2, data);
    Bytes badEnd = Cmr(1, data, 0x04);
    Bytes badSum = Cmr(1, data);
    badSum[6] ^= 0x10;
    Bytes zeroLen = {0x02, 0x00, 0x93, 0x00, 0x00, 0x03, 0x02, 0x00};
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_CMR);
    std::vector<Got> g = Feed(p, Cat({zeroLen, badEnd, badSum, good, Cmr(0, {0x11})}));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].Kind(), 4u);
    EXPECT_EQ(g[0].MsgNum(), 2u);
    EXPECT_EQ(g[0].Payload(), std::string(reinterpret_cast<const char*>(good.data() + 4), data.size()));
    EXPECT_EQ(g[1].PayloadLen(), 1u);
    const StFramerStats_t& st = p.GetFramer(ERecvDataType_CMR)->GetStats();
    EXPECT_GE(st.uiBadChecks, 2u);
    EXPECT_GE(st.uiBadLength, 1u);
    Bytes chk = good;
    EXPECT_EQ(RTCMCMR_ParityCheck(chk.data(), static_cast<int>(data.size())), 1);
}

// ---- odometer -----------------------------------------------------------------------

TEST(FramerOdometer, TypeOneDatesAndTypeSixteenPassThrough)
{
    struct Case {
        Bytes date; // second, minute, hour, day, month, year - 2000 (payload bytes 2..7)
        uint32_t week, ms;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0, 0},
        {{0, 0, 5, 1, 3, 20}, 2094, 594000000u},   // Beijing 2020-03-01 05:00 = UTC 2020-02-29 21:00
        {{15, 30, 0, 1, 1, 24}, 2295, 59415000u},  // Beijing 2024-01-01 00:30:15 = UTC 2023-12-31 16:30:15
    };
    for (const Case& c : cases) {
        Bytes payload = {0x34, 0x12};
        payload.insert(payload.end(), c.date.begin(), c.date.end());
        payload.insert(payload.end(), {0x78, 0x56, 0x34, 0x12, 0xEE});
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_ODOMETER);
        std::vector<Got> g = Feed(p, Odometer(1, payload));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].Kind(), 6u);
        EXPECT_EQ(g[0].MsgNum(), 1u);
        ASSERT_EQ(g[0].PayloadLen(), 12u);
        EXPECT_EQ(g[0].Le16(8), 0x1234u);
        EXPECT_EQ(g[0].Le16(10), c.week);
        EXPECT_EQ(g[0].Le32(12), c.ms);
        EXPECT_EQ(g[0].Le32(16), 0x12345678u);
    }
    Bytes raw = {1, 2, 3, 4, 5};
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_ODOMETER);
    Bytes badCrc = Odometer(16, raw);
    badCrc[9] ^= 1;
    Bytes badType = Odometer(7, raw);
    Bytes tooLong = Odometer(16, Bytes(33, 1));
    std::vector<Got> g = Feed(p, Cat({badCrc, badType, tooLong, Odometer(16, raw)}));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 16u);
    EXPECT_EQ(g[0].Payload(), std::string(raw.begin(), raw.end()));
}

// ---- command lines and "$" sentences ----------------------------------------------

TEST(FramerText, CommandLines)
{
    // Answers: 0 a command line, 5 a line refused whole for a byte no
    // command holds.
    struct Line {
        int answer;
        std::string text;
    };
    struct Case {
        const char* input;
        std::vector<Line> lines; // texts delivered, in order
        const char* left;        // what stays in the buffer
    } cases[] = {
        {"LOG BESTPOSA ONTIME 1\r\n", {{0, "LOG BESTPOSA ONTIME 1\r\n"}}, ""},
        {"\r\n\r\nlog version\r\n", {{0, "log version\r\n"}}, "\r\n\r\n"},
        {"ab\r\nLOG VERSION\r\n", {{0, "LOG VERSION\r\n"}}, "ab\r\n"},
        // A stray byte spoils its whole line: refused once, never run in
        // part, and the next line is untouched.
        {"\x01#@LOG VERSION\r\nUNLOGALL\r\n", {{5, "\x01#@LOG VERSION\r\n"}, {0, "UNLOGALL\r\n"}}, ""},
        {"SEND COM2 x\x01LOG VERSIONA ONCE\r\n", {{5, "SEND COM2 x\x01LOG VERSIONA ONCE\r\n"}}, ""},
        {"CONFIG RTK \x00RESET\r\n", {{5, "CONFIG RTK "}}, ""},
        // A line of printable signs goes whole to the parser, which answers
        // it: never its tail alone.
        {"FOO#BAR\r\n", {{0, "FOO#BAR\r\n"}}, ""},
        {"abc#LOG VERSION\r\n", {{0, "abc#LOG VERSION\r\n"}}, ""},
        {"FOO#BAR\r\nLOG VERSION\r\n", {{0, "FOO#BAR\r\n"}, {0, "LOG VERSION\r\n"}}, ""},
        {"FOO#BAR\r\nLOG VERSION\r\nLOG", {{0, "FOO#BAR\r\n"}, {0, "LOG VERSION\r\n"}}, "LOG"},
        {"LOG BESTPOSA", {}, "LOG BESTPOSA"},
        // A line ended by LF alone is a line, handed on with CR LF.
        {"log version\n", {{0, "log version\r\n"}}, ""},
        {"LOG GPGGA\nlog version\r\nUNLOGALL\n",
         {{0, "LOG GPGGA\r\n"}, {0, "log version\r\n"}, {0, "UNLOGALL\r\n"}},
         ""},
        {"\n\nlog version\n", {{0, "log version\r\n"}}, "\n\n"},
        {"\x01#@LOG VERSION\n", {{5, "\x01#@LOG VERSION\r\n"}}, ""},
        {"FOO#BAR\n", {{0, "FOO#BAR\r\n"}}, ""},
        {"FOO\nFOOBAR\n", {{0, "FOOBAR\r\n"}}, "FOO\n"},
        // A CR inside a line is a foreign byte as well.
        {"LOG VERSION\rUNLOGALL\r\n", {{5, "LOG VERSION\rUNLOGALL\r\n"}}, ""},
        // A "$" sentence with its checksum is handed on whole (its checksum is
        // checked where it is answered).
        {"$LOG VERSIONA ONCE*58\r\n", {{0, "$LOG VERSIONA ONCE*58\r\n"}}, ""},
        {"VLSHELL status;touch x\r\n", {{0, "VLSHELL status;touch x\r\n"}}, ""},
        {"$LOG VERSIONA*ONCE*58\r\n", {{0, "$LOG VERSIONA*ONCE*58\r\n"}}, ""},
        {"$LOG VERSIONA\x7f ONCE*58\r\n", {{5, "$LOG VERSIONA\x7f ONCE*58\r\n"}}, ""},
        // Empty and blank lines are nobody's command.
        {"\r\n", {}, "\r\n"},
        {"      \r\n", {}, "      \r\n"},
        {"\n     \n", {}, "\n     \n"},
        {"\r\n\nFOO#BAR\n", {{0, "FOO#BAR\r\n"}}, "\r\n\n"},
    };
    for (const Case& c : cases) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_VMRCMD);
        std::string in = c.input;
        if (in.rfind("CONFIG RTK ", 0) == 0) in = std::string("CONFIG RTK \0RESET\r\n", 19);
        std::vector<Got> g = Feed(p, Text(in));
        ASSERT_EQ(g.size(), c.lines.size()) << c.input;
        for (size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].type, ERecvDataType_VMRCMD);
            EXPECT_EQ(g[i].answer, c.lines[i].answer) << c.input;
            EXPECT_EQ(g[i].TextBody(), c.lines[i].text) << c.input;
        }
        EXPECT_EQ(std::string(p.GetBuffer(), static_cast<size_t>(p.GetDataLength())), c.left) << c.input;
    }
}

// While a binary stream flows, a command may follow binary bytes on one
// "line": the framer still looks for it there, and a failed search is
// reported once for the line, not once per position tried.
// The system log of a framer test: a file of its own.
class FramerLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fd = mkstemp(m_path);
        ASSERT_GE(fd, 0);
        close(fd);
        setenv("ZOL_SYSLOG_FILE", m_path, 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        unsetenv("ZOL_SYSLOG_LEVEL");
        unlink(m_path);
    }
    long LogLines()
    {
        std::ifstream in(m_path);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    }
    char m_path[64] = "/tmp/zt-framer-log-XXXXXX";
};

// While a binary stream flows, a line of junk bytes with no command in it is
// left to the binary framers, and its failed search is reported once for the
// line, not once per position tried.
TEST_F(FramerLog, JunkLineWhileAStreamFlowsIsReportedOnce)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    ASSERT_EQ(Feed(p, Rtcm3(1004, 20)).size(), 1u);
    long before = LogLines();
    std::string junk(200, '\x01');
    junk += std::string(300, 'x') + "\r\n";
    Feed(p, Text(junk));
    long logged = LogLines() - before;
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, 2) << "one report per line searched";
}

// A line of stray bytes on a port with no binary stream: refused whole, and
// not one log line per position of it.
TEST_F(FramerLog, StrayByteLinesAreRefusedWithoutALogLinePerByte)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    long before = LogLines();
    std::string line = "SEND COM2 x\x01" + std::string(500, 'y') + " LOG VERSIONA ONCE\r\n";
    for (int i = 0; i < 50; ++i) {
        std::vector<Got> g = Feed(p, Text(line));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].answer, 5);
    }
    EXPECT_EQ(LogLines() - before, 0);
}

// A line holding a stray byte is refused whole in every state of the
// framers: the command word behind the stray byte never runs on its own.
// Only a whole checked binary frame may stand in front of a command on one
// "line", and that frame is still delivered.
TEST(FramerText, StrayByteRefusesTheWholeLineInEveryFramerState)
{
    const std::string undulation("CONFIG UNDULATION -20\0FRESET\r\n", 30);
    const std::string lines[] = {
        undulation,
        "\x01#@LOG VERSION\r\n",
        std::string("\0FRESET\r\n", 9),
        "SEND COM2 x\x01LOG VERSIONA ONCE\r\n",
        "LOG VERSIONA\x01$LOG VERSIONA ONCE*58\r\n",
        "UNLOGALL\x1b$FRESET\r\n",
    };
    struct State {
        const char* name;
        ERecvDataType_t mode;
        Bytes before;       // fed and taken first
        Bytes inFront;      // in the same read as the line
    } states[] = {
        {"command lines, no stream", ERecvDataType_VMRCMD, {}, {}},
        {"automatic, no stream", ERecvDataType_AUTO, {}, {}},
        {"automatic, a stream flowing", ERecvDataType_AUTO, Rtcm3(1004, 20), {}},
        {"automatic, a frame in the same read", ERecvDataType_AUTO, Rtcm3(1004, 20), Rtcm3(1005, 19)},
        {"automatic, a frame after text", ERecvDataType_AUTO, Text("LOG VERSION\r\n"), Rtcm3(1005, 19)},
        {"command lines, a stream flowing", ERecvDataType_VMRCMD, Rtcm3(1004, 20), {}},
        {"sentences, a stream flowing", ERecvDataType_NEMACMD, Rtcm3(1004, 20), {}},
    };
    for (const State& st : states) {
        for (const std::string& line : lines) {
            const std::string what = std::string(st.name) + ": " + line.substr(0, line.size() - 2);
            // What came before is taken in automatic mode; then the receive
            // mode of the state is set (a frame seen counts across that).
            CCPBufParticipate p;
            p.Initialize(ERecvDataType_AUTO);
            if (!st.before.empty()) {
                ASSERT_EQ(Feed(p, st.before).size(), 1u) << what;
            }
            p.Initialize(st.mode);
            std::vector<Got> g = Feed(p, Cat({st.inFront, Text(line)}));
            // Whatever comes out, no command text runs, and the line is
            // answered once as refused; a frame in front of it survives.
            size_t frames = 0, refused = 0;
            for (const Got& x : g) {
                if (x.type == ERecvDataType_RTCM30) {
                    ++frames;
                    continue;
                }
                EXPECT_EQ(x.answer, 5) << what << " -> " << x.TextBody();
                if (x.answer == 5) ++refused;
            }
            // (The sentence framer takes no line shorter than a sentence.)
            EXPECT_EQ(refused, st.mode == ERecvDataType_NEMACMD && line.size() < 10 ? 0u : 1u) << what;
            if (!st.inFront.empty()) {
                // The frame is kept for its framer, whose turn may come later.
                for (int i = 0; i < 4; ++i)
                    for (const Got& x : Feed(p, Bytes{})) frames += x.type == ERecvDataType_RTCM30 ? 1 : 0;
                EXPECT_EQ(frames, 1u) << what;
            }
        }
    }
}

TEST(FramerText, CommandRightBehindACheckedFrameOnOneLine)
{
    // A frame and a command in one read, with the text framer asked first
    // (the frame's format is not yet the one in use): the command is taken
    // and the frame still delivered once.
    const Bytes framesInFront[] = {Rtcm3(1005, 19), Cmr(0, {1, 2, 3, 4, 5, 6}), Odometer(16, Bytes(9, 0x0a))};
    for (const Bytes& f : framesInFront) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_AUTO);
        ASSERT_EQ(Feed(p, Text("UNLOGALL\r\n")).size(), 1u);
        std::vector<Got> g = Feed(p, Cat({f, Text("LOG VERSION\r\n")}));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].answer, 0);
        EXPECT_EQ(g[0].TextBody(), "LOG VERSION\r\n");
        EXPECT_EQ(p.GetDataLength(), static_cast<int>(f.size())) << "the frame stays for its framer";
        int r = 1;
        for (int i = 0; i < 4 && r != 0; ++i) r = p.HasData();
        ASSERT_EQ(r, 0);
        Got got;
        std::vector<char> out(4096);
        int len = 4096;
        ASSERT_EQ(p.GetData(&got.type, out.data(), &len), 0);
        EXPECT_NE(got.type, ERecvDataType_VMRCMD);
        EXPECT_EQ(p.GetDataLength(), 0);
    }
}

TEST(FramerText, LongLineIsDeliveredWhole)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    std::string line = "LOG " + std::string(1994, 'A') + "\r\n"; // 2000 bytes
    std::vector<Got> g = Feed(p, Text(line));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].data.size(), 2001u);
    EXPECT_EQ(g[0].TextBody(), line);
}

TEST_F(FramerLog, TooLongLinesAreRefusedWholeOnce)
{
    // Lines too long to be taken out whole, in reads of every size: one
    // refusal each, no part of one ever delivered as a command, and the
    // line behind still whole.
    for (size_t len : {4001u, 4096u, 8000u, 8192u, 100000u}) {
        for (int chunk : {61, 2048, 100000}) {
            CCPBufParticipate p;
            p.Initialize(ERecvDataType_AUTO);
            std::string line = "SEND COM2 \"";
            while (line.size() < len) line += "LOG VERSIONA ONCE ";
            line += "\r\nLOG VERSION\r\n";
            std::vector<Got> g = chunk >= 100000 ? Feed(p, Text(line)) : FeedChunked(p, Text(line), chunk);
            ASSERT_EQ(g.size(), 2u) << len << " in reads of " << chunk;
            EXPECT_EQ(g[0].answer, 6) << len << " in reads of " << chunk;
            EXPECT_EQ(g[1].answer, 0);
            EXPECT_EQ(g[1].TextBody(), "LOG VERSION\r\n");
        }
    }
}

TEST(FramerText, DollarSentences)
{
    const std::string good = NmeaSentence("LOG,BESTPOSA,ONTIME,1");
    const std::string lower = NmeaSentence("LOG,BESTPOSA,ONTIME,1", true);
    std::string wrong = good;
    wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
    struct Case {
        std::string input;
        int answer; // first GetData answer
        std::string text;
    } cases[] = {
        {good, 0, good.substr(1)},
        {lower, 0, lower.substr(1)},
        {wrong, 4, wrong.substr(1)},
        {"$LOG,BESTPOSA,ONTIME,1\r\n", 4, "LOG,BESTPOSA,ONTIME,1\r\n"},
        {"$AB\r\n\r\n\r\n\r\n", 4, "AB\r\n"},
        // A foreign sign spoils the whole line.
        {"\x01#$LOG BESTPOSA\r\n", 5, "\x01#$LOG BESTPOSA\r\n"},
        {"\x01#$AB\r\n\r\n\r\n", 5, "\x01#$AB\r\n"},
        // Ended by LF alone.
        {good.substr(0, good.size() - 2) + "\n", 0, good.substr(1)},
        {wrong.substr(0, wrong.size() - 2) + "\n", 4, wrong.substr(1)},
    };
    for (const Case& c : cases) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_NEMACMD);
        std::vector<Got> g = Feed(p, Text(c.input));
        ASSERT_FALSE(g.empty()) << c.input;
        EXPECT_EQ(g[0].answer, c.answer) << c.input;
        EXPECT_EQ(g[0].type, ERecvDataType_NEMACMD);
        EXPECT_EQ(g[0].TextBody(), c.text) << c.input;
    }
    // Less than ten bytes: nothing, and the answer says too short.
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_NEMACMD);
    unsigned char sz[] = "$A*41\r\n";
    p.RecvData(sz, 7);
    EXPECT_EQ(p.HasData(), -1);
}

TEST(FramerText, CheckErrorIsTakenOutSoTheNextSentenceFollows)
{
    std::string bad = NmeaSentence("LOG,VERSION");
    bad[bad.size() - 4] ^= 1;
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_NEMACMD);
    std::vector<Got> g = Feed(p, Text(bad + NmeaSentence("LOG,BESTPOSA")));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].answer, 4);
    EXPECT_EQ(g[1].answer, 0);
    EXPECT_EQ(g[1].TextBody(), NmeaSentence("LOG,BESTPOSA").substr(1));
    EXPECT_EQ(p.GetDataLength(), 0);
}

// ---- automatic detection -----------------------------------------------------------

TEST(FramerAuto, RtcmAfterTextNeedsTheFourthSearchInARow)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    std::vector<Got> g = Feed(p, Text("LOG VERSION\r\n"));
    ASSERT_EQ(g.size(), 1u) << "a command line wins at the first search";
    EXPECT_EQ(p.GetLastChoice()->GetType(), ERecvDataType_VMRCMD);

    Bytes f = Rtcm3(1074, 50);
    unsigned char* pf = f.data();
    ASSERT_EQ(p.RecvData(pf, static_cast<int>(f.size())), 0);
    CRecModule* rtcm = p.GetFramer(ERecvDataType_RTCM30);
    for (int search = 1; search <= 3; ++search) {
        EXPECT_EQ(p.HasData(), 1) << "search " << search;
        EXPECT_EQ(rtcm->GetSelCount(), search);
    }
    EXPECT_EQ(p.HasData(), 0) << "the fourth search";
    EXPECT_EQ(p.GetLastChoice(), rtcm);
    EXPECT_EQ(p.GetFramer(ERecvDataType_VMRCMD)->GetSelCount(), 0);
    Got got;
    std::vector<char> out(4096);
    int len = 4096;
    ASSERT_EQ(p.GetData(&got.type, out.data(), &len), 0);
    EXPECT_EQ(got.type, ERecvDataType_RTCM30);
    // Now the format in use: the next frame is taken at once.
    g = Feed(p, Rtcm3(1084, 40));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 1084u);
}

TEST(FramerAuto, TextWinningInBetweenKeepsTheCountOfAFrameInFront)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    Feed(p, Text("LOG VERSION\r\n"));
    Bytes f = Rtcm3(1074, 50);
    p.RecvData(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(p.HasData(), 1);
    EXPECT_EQ(p.HasData(), 1);
    // A line behind the frame is taken first, and leaves the frame's count:
    // the frame follows at once instead of waiting for a read without text
    // (with text in every read it would wait for ever).
    std::vector<Got> g = Feed(p, Text("UNLOGALL\r\n"));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].type, ERecvDataType_VMRCMD);
    EXPECT_EQ(g[1].type, ERecvDataType_RTCM30);
    EXPECT_EQ(g[1].MsgNum(), 1074u);
}

// Lines typed in front of a correction frame, read with it at once, are
// taken before the frame in every state of the detection (after text, with
// the stream flowing, at the very first read), and the frame still comes.
TEST(FramerAuto, LinesInFrontOfAFrameInOneReadAreAllTaken)
{
    struct State {
        const char* name;
        Bytes before;
    } states[] = {
        {"after text", Text("LOG VERSION\r\n")},
        {"a stream flowing", Rtcm3(1004, 20)},
        {"nothing before", {}},
    };
    const std::string lines[] = {"LOG GPGGA ONTIME 1\r\n", "LOG GPZDA ONTIME 1\r\n", "MASK 10\r\n",
                                 "UNMASK 10\r\n", "$LOG,GPRMC*hh\r\n", "LOG GPGSV ONTIME 5\r\n"};
    for (const State& st : states) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_AUTO);
        if (!st.before.empty()) {
            ASSERT_EQ(Feed(p, st.before).size(), 1u) << st.name;
        }
        std::string typed;
        for (const std::string& l : lines)
            typed += l.find("*hh") == std::string::npos ? l : NmeaSentence(l.substr(1, l.size() - 6));
        std::vector<Got> g = Feed(p, Cat({Text(typed), Rtcm3(1074, 50)}));
        // The frame waits at most for the searches detection asks of a
        // format new to it; a read behind it brings it.
        if (g.empty() || g.back().type != ERecvDataType_RTCM30) {
            std::vector<Got> more = Feed(p, Text("UNLOGALL\r\n"));
            g.insert(g.end(), more.begin(), more.end());
        }
        std::vector<std::string> texts;
        size_t frames = 0;
        for (const Got& x : g) {
            if (x.type == ERecvDataType_RTCM30) {
                EXPECT_EQ(texts.size(), 6u) << st.name << ": every line in front goes before the frame";
                ++frames;
                continue;
            }
            EXPECT_EQ(x.answer, 0) << st.name << " " << x.TextBody();
            texts.push_back(x.TextBody());
        }
        EXPECT_EQ(frames, 1u) << st.name;
        EXPECT_GE(texts.size(), 6u) << st.name;
        if (texts.size() < 6u) continue;
        for (size_t i = 0; i < 6; ++i) {
            const std::string want = lines[i].find("*hh") == std::string::npos
                                         ? lines[i]
                                         : NmeaSentence(lines[i].substr(1, lines[i].size() - 6)).substr(1);
            EXPECT_EQ(texts[i], want) << st.name << " line " << i;
        }
    }
}

TEST(FramerAuto, FirstFormatSeenIsTakenAtOnceAndBinaryFramersDoNotSteal)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_AUTO);
    std::vector<Got> g = Feed(p, Cat({Rtcm3(1004, 20), Rtcm3(1012, 30)}));
    ASSERT_EQ(g.size(), 2u);
    // A CMR frame is a different binary format: it waits three searches.
    Bytes cmr = Cmr(0, {1, 2, 3, 4});
    p.RecvData(cmr.data(), static_cast<int>(cmr.size()));
    EXPECT_EQ(p.HasData(), 1);
    EXPECT_EQ(p.GetFramer(ERecvDataType_CMR)->GetSelCount(), 1);
}

// ---- buffer limits -------------------------------------------------------------------

TEST(FramerBuffer, ReadOf4096AndMoreKeepsItsLast4096Bytes)
{
    struct Case {
        int size;
        size_t frames;
    } cases[] = {{4095, 2}, {4096, 2}, {4097, 1}, {5000, 1}, {9000, 1}};
    for (const Case& c : cases) {
        int size = c.size;
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        Bytes first = Rtcm3(1001, 30);
        Bytes last = Rtcm3(1002, 30);
        Bytes read(static_cast<size_t>(size), 0x00);
        std::copy(first.begin(), first.end(), read.begin());
        std::copy(last.begin(), last.end(), read.end() - static_cast<long>(last.size()));
        std::vector<Got> g = Feed(p, read);
        ASSERT_EQ(g.size(), c.frames) << size;
        EXPECT_EQ(g.back().MsgNum(), 1002u);
    }
    CCPBufParticipate p;
    Bytes read(5000, 'x');
    p.RecvData(read.data(), 5000);
    EXPECT_EQ(p.GetDataLength(), 4096);
}

TEST(FramerBuffer, NeverMoreThan8191BytesAndTheNewestKept)
{
    CCPBufParticipate p;
    p.Initialize(ERecvDataType_RTCM30);
    Bytes chunk(3000, 0x00);
    for (int i = 0; i < 2; ++i) Feed(p, chunk);
    EXPECT_EQ(p.GetDataLength(), 6000);
    Bytes f = Rtcm3(1230, 20);
    Bytes tailChunk(3000, 0x00);
    std::copy(f.begin(), f.end(), tailChunk.end() - static_cast<long>(f.size()));
    std::vector<Got> g = Feed(p, tailChunk);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].MsgNum(), 1230u);
    EXPECT_LE(p.GetDataLength(), 8191);
    for (int i = 0; i < 20; ++i) {
        Feed(p, Bytes(4095, 0x00));
        EXPECT_LE(p.GetDataLength(), 8191);
    }
}

// A long stream of frames of every size, with bytes that are no frame
// between some of them, read in pieces of many sizes: every frame comes out
// once, whole and in order, however the reads cut it and wherever it lies in
// the port's buffer.
TEST(FramerBuffer, LongStreamGivesEveryFrameOnceInOrderWhateverTheReads)
{
    Bytes stream;
    std::vector<Bytes> want;
    uint32_t seed = 7;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int len = 2 + static_cast<int>((seed >> 8) % 1022u);
        want.push_back(Rtcm3(1001 + i % 200, len, static_cast<unsigned char>(i)));
        stream.insert(stream.end(), want.back().begin(), want.back().end());
        if (i % 7 == 3) stream.insert(stream.end(), static_cast<size_t>(1 + (seed >> 4) % 40u), 0x00);
    }
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{333}, size_t{1029}, size_t{2048}, size_t{4095}}) {
        CCPBufParticipate p;
        p.Initialize(ERecvDataType_RTCM30);
        std::vector<Got> got;
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            const size_t n = std::min(chunk, stream.size() - pos);
            std::vector<Got> g =
                Feed(p, Bytes(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n)));
            got.insert(got.end(), g.begin(), g.end());
            ASSERT_LE(p.GetDataLength(), ZOL_CPBUF_MAX_DATA);
        }
        ASSERT_EQ(got.size(), want.size()) << "reads of " << chunk;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].type, ERecvDataType_RTCM30) << "frame " << k << ", reads of " << chunk;
            ASSERT_EQ(got[k].Payload(), std::string(want[k].begin() + 3, want[k].end() - 3))
                << "frame " << k << ", reads of " << chunk;
        }
        EXPECT_EQ(p.GetDataLength(), 0);
    }
}

uint64_t g_fakeNow = 0;
uint64_t FakeClock() { return g_fakeNow; }

TEST(FramerBuffer, BinaryFlagHeldTwentySecondsAfterTheLastBinaryFrame)
{
    g_fakeNow = 1000000;
    CCPBufParticipate p;
    p.SetClock(FakeClock);
    p.Initialize(ERecvDataType_AUTO);
    Feed(p, Rtcm3(1004, 20));
    EXPECT_EQ(p.IsBinarySeen(), 1);
    g_fakeNow += 19999;
    Feed(p, Text("LOG VERSION\r\n"));
    EXPECT_EQ(p.IsBinarySeen(), 1);
    g_fakeNow += 1;
    std::vector<Got> g = Feed(p, Text("LOG VERSION\r\n"));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(p.IsBinarySeen(), 0);
}

// ---- random bytes -------------------------------------------------------------------

TEST(FramerNoise, RandomBytesNeverHideAGoodFrameBehindThem)
{
    uint32_t seed = 99;
    for (int round = 0; round < 40; ++round) {
        Bytes noise(static_cast<size_t>(200 + round * 37));
        for (unsigned char& c : noise) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<unsigned char>(seed >> 24);
        }
        for (ERecvDataType_t mode : {ERecvDataType_RTCM30, ERecvDataType_AUTO}) {
            CCPBufParticipate p;
            p.Initialize(mode);
            // Enough bytes behind the frame to close any false header in the noise.
            std::vector<Got> g = FeedChunked(p, Cat({noise, Rtcm3(1019, 61), Bytes(1100, 0x00)}), 300);
            int found = 0;
            for (const Got& x : g)
                if (x.type == ERecvDataType_RTCM30 && x.MsgNum() == 1019 && x.PayloadLen() == 61) ++found;
            if (mode == ERecvDataType_RTCM30) {
                EXPECT_EQ(found, 1) << "round " << round;
            }
            for (const Got& x : g) EXPECT_LE(x.data.size(), 4096u);
        }
    }
}

} // namespace
