// RTCM 2.3 stream packer: word parity and byte format, the per-port parity
// chain, port reads, and packed output read back by the port framer.
#include <gtest/gtest.h>

#include <vector>

#include "devices/testsupport/Rtcm2TestUtil.h"
#include "rtcm/rtcm2/Rtcm23Msg.h"
#include "rtcm/rtcm2/Rtcm23StreamOut.h"

namespace {

struct WordCase {
    uint8_t ucState;
    uint8_t aucOut[5];
    uint8_t ucNewState;
};

TEST(Rtcm2Stream, PackWordKnownAnswers)
{
    const uint8_t data[3] = {0x12, 0x34, 0x56};
    const WordCase cases[] = {
        {0, {0x48, 0x71, 0x62, 0x5A, 0x60}, 1},
        {2, {0x48, 0x71, 0x62, 0x5A, 0x45}, 0},
        {1, {0x77, 0x4E, 0x5D, 0x65, 0x7A}, 3},
    };
    for (const WordCase& c : cases) {
        uint8_t state = c.ucState;
        uint8_t out[5] = {};
        CRTCMV23StreamOut::PackWord(data, &state, out);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.aucOut[i]) << "state " << int(c.ucState) << " byte " << i;
        EXPECT_EQ(state, c.ucNewState);
    }
}

// Every packed word passes the parity check of the receiving side, whatever
// the chain state and data (complementing and D29*/D30* terms included).
TEST(Rtcm2Stream, PackedWordsPassTheFramerParityCheck)
{
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint8_t data[3] = {uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)};
        uint8_t state = uint8_t(i & 3);
        uint8_t before = state;
        uint8_t out[5];
        CRTCMV23StreamOut::PackWord(data, &state, out);
        uint32_t word = (uint32_t(before) << 30);
        for (int g = 0; g < 5; ++g) {
            ASSERT_EQ(out[g] & 0xC0, 0x40);
            for (int b = 0; b < 6; ++b) word |= uint32_t((out[g] >> b) & 1) << (29 - 6 * g - b);
        }
        uint32_t decoded = 0;
        ASSERT_EQ(CSentence_RTCM23::DecodeWord(word, &decoded), 1);
        EXPECT_EQ(decoded, (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | data[2]);
        EXPECT_EQ(state, word & 3);
    }
}

TEST(Rtcm2Stream, AppendSizesAndEmptyPayload)
{
    CRTCMV23StreamOut out;
    uint8_t payload[9] = {0x66, 0x48, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(out.Append(payload, 9, 0), 15);
    EXPECT_EQ(out.Fill(0), 15);
    EXPECT_EQ(out.Append(payload, 7, 1), 15); // last byte completed by two zero bytes
    EXPECT_EQ(out.Append(payload, 0, 2), 0);
    EXPECT_EQ(out.Fill(2), 0);
    EXPECT_EQ(out.Append(payload, 9, 21), 0);
    EXPECT_EQ(out.Append(payload, 9, -1), 0);
}

TEST(Rtcm2Stream, ParityChainsAcrossMessagesOfAPort)
{
    // Two messages on one port equal one message of both payloads.
    uint8_t a[6] = {0x66, 0x04, 0x12, 0x34, 0x56, 0x78};
    uint8_t b[6] = {0x66, 0x0C, 0x9A, 0xBC, 0xDE, 0xF1};
    CRTCMV23StreamOut split, whole;
    split.Append(a, 6, 3);
    split.Append(b, 6, 3);
    uint8_t ab[12];
    memcpy(ab, a, 6);
    memcpy(ab + 6, b, 6);
    whole.Append(ab, 12, 3);
    uint8_t x[20], y[20];
    ASSERT_EQ(split.Read(x, 20, 3), 20);
    ASSERT_EQ(whole.Read(y, 20, 3), 20);
    EXPECT_EQ(0, memcmp(x, y, 20));
    // The chain state stays with the port after reading, and ports are apart.
    EXPECT_EQ(split.State(3), whole.State(3));
    EXPECT_EQ(split.State(4), 0);
}

TEST(Rtcm2Stream, SecondMessageComplementedAfterD30)
{
    // Find a first word ending in D30 = 1; the next word's data then travel
    // complemented.
    CRTCMV23StreamOut out;
    uint8_t w1[3] = {0x12, 0x34, 0x56};
    uint8_t state = 1;
    uint8_t bytes[5];
    CRTCMV23StreamOut::PackWord(w1, &state, bytes); // from state 1 ends in state 3
    ASSERT_EQ(state & 1, 1);
    uint8_t st0 = 0, plain[5], comp[5];
    uint8_t w2[3] = {0x66, 0x00, 0x00};
    CRTCMV23StreamOut::PackWord(w2, &st0, plain);
    uint8_t st1 = state;
    CRTCMV23StreamOut::PackWord(w2, &st1, comp);
    // the first 24 transmitted bits are the complement
    for (int g = 0; g < 4; ++g) EXPECT_EQ(plain[g] ^ comp[g], 0x3F) << g;
}

TEST(Rtcm2Stream, ReadInPartsKeepsOrder)
{
    CRTCMV23StreamOut out;
    uint8_t payload[15] = {0x66, 0x0C, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(out.Append(payload, 15, 5), 25);
    CRTCMV23StreamOut copy;
    copy.Append(payload, 15, 5);
    uint8_t all[25];
    ASSERT_EQ(copy.Read(all, 100, 5), 25);
    uint8_t first[10], rest[100];
    EXPECT_EQ(out.Read(first, 10, 5), 10);
    EXPECT_EQ(out.Fill(5), 15);
    EXPECT_EQ(out.Read(rest, 100, 5), 15);
    EXPECT_EQ(0, memcmp(first, all, 10));
    EXPECT_EQ(0, memcmp(rest, all + 10, 15));
    EXPECT_EQ(out.Read(rest, 100, 5), 0);
    EXPECT_EQ(out.Read(rest, 100, 6), 0);
}

TEST(Rtcm2Stream, FullPortRefusesWholeMessages)
{
    CRTCMV23StreamOut out;
    std::vector<uint8_t> payload(93, 0x55); // 31 words: 155 bytes
    int added = 0;
    while (out.Append(payload.data(), 93, 0) == 155) added += 155;
    EXPECT_EQ(added, 13 * 155);
    EXPECT_EQ(out.Fill(0), 13 * 155);
    EXPECT_LE(out.Fill(0), 2048);
    // a smaller message still fits behind
    EXPECT_EQ(out.Append(payload.data(), 30, 0), 0); // 50 bytes: past 2048
    EXPECT_EQ(out.Append(payload.data(), 18, 0), 30);
}

// Packed messages read back through the port framer give the payloads
// (the framer's frame record carries the message type and the data words).
TEST(Rtcm2Stream, FramerReadsPackedMessagesBack)
{
    CRTCMMsgV23Type3 m;
    m.clHeader.clPreamble.SetValue(0x66);
    m.clHeader.clMsgType.SetValue(3);
    m.clHeader.clStationId.SetValue(205);
    m.clHeader.clZCount.SetValue(4999);
    m.clHeader.clSeqNum.SetValue(5);
    m.clHeader.clLength.SetValue(4);
    m.clHeader.clHealth.SetValue(6);
    m.clX.SetValue(-238659278);
    m.clY.SetValue(-392291535);
    m.clZ.SetValue(441341998);
    uint8_t payload[18] = {};
    ASSERT_TRUE(m.Encode(payload, sizeof(payload)));
    CRTCMV23StreamOut out;
    uint8_t garbage[3] = {0x41, 0x7f, 0x55};
    (void)garbage;
    for (int k = 0; k < 3; ++k) out.Append(payload, 18, 0);
    uint8_t bytes[200];
    int n = out.Read(bytes, 200, 0);
    ASSERT_EQ(n, 90);
    auto frames = rtcm2test::FrameAll(std::vector<uint8_t>(bytes, bytes + n));
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 18u);
        EXPECT_EQ(0, memcmp(f.data(), payload, 18));
    }
}

} // namespace

// Words packed behind one chain state and re-chained to another are the
// words packed behind that other state from the start, for every pair of
// states; the state after them is the same too. Bytes after the last whole
// word stay as they are.
TEST(Rtcm2Stream, RechainGivesTheWordsPackedBehindTheNewState)
{
    const uint8_t payload[12] = {0x66, 0x04, 0x1F, 0x80, 0x00, 0xC8, 0x12, 0xFE, 0x35, 0x00, 0xA5, 0x5A};
    for (uint8_t from = 0; from < 4; ++from) {
        for (uint8_t to = 0; to < 4; ++to) {
            uint8_t a[20 + 2], b[20];
            uint8_t sa = from, sb = to;
            for (int w = 0; w < 4; ++w) {
                CRTCMV23StreamOut::PackWord(payload + 3 * w, &sa, a + 5 * w);
                CRTCMV23StreamOut::PackWord(payload + 3 * w, &sb, b + 5 * w);
            }
            a[20] = 'x';
            a[21] = 'y';
            EXPECT_EQ(CRTCMV23StreamOut::Rechain(a, 22, from, to), sb) << int(from) << "->" << int(to);
            EXPECT_EQ(std::vector<uint8_t>(a, a + 20), std::vector<uint8_t>(b, b + 20)) << int(from) << "->" << int(to);
            EXPECT_EQ(a[20], 'x');
            EXPECT_EQ(a[21], 'y');
        }
    }
    EXPECT_EQ(CRTCMV23StreamOut::Rechain(nullptr, 5, 0, 3), 3);
}
