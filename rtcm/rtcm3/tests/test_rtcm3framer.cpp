// RTCM 3 stream framer.
#include <gtest/gtest.h>

#include <random>

#include "rtcm/rtcm3/RTCMMsgV31Framer.h"
#include "devices/testsupport/Rtcm3Frames.h"

using rtcm3test::Bytes;
using rtcm3test::Frame;

namespace
{
// Feeds framed bodies to the framer whole, in pieces, damaged and among stray bytes, and checks
// what Input consumes and which frames come out. Body makes a repeatable payload, byte i being
// seed + 37 * i modulo 256, so an expected body can be built again instead of kept; Frame adds the
// header and parity. Input stops at a complete frame and takes nothing more until Reset. The
// Frames helper runs this cycle over a whole stream in chunks of a chosen size.
Bytes Body(int n, unsigned char seed)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + 37 * i);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Rtcm3Framer, CompleteFrameInOneCall)
{
    const Bytes body = Body(19, 0x3E);
    const Bytes f = Frame(body);
    ASSERT_EQ(f[1], 0x00);
    // The length counts the body alone: 0x13 is 19, and with 3 header and 3 parity bytes the frame
    // has 25.
    ASSERT_EQ(f[2], 0x13);
    CRTCMMsgV31 fr;
    EXPECT_EQ(fr.Input(f.data(), static_cast<int>(f.size())), 25);
    ASSERT_TRUE(fr.IsComplete());
    EXPECT_EQ(fr.PayloadLength(), 19);
    EXPECT_EQ(fr.FrameLength(), 25);
    EXPECT_EQ(fr.ProtocolType(), 2);
    EXPECT_EQ(Bytes(fr.Payload(), fr.Payload() + 19), body);
    // The number is the first 12 bits of the body: bytes 0x3E and 0x63 give 0x3E6, which is 998.
    EXPECT_EQ(fr.MsgNumber(), (0x3E << 4) | (body[1] >> 4));
    Bytes copy(64);
    EXPECT_EQ(fr.CopyAssembled(copy.data(), 64), 25);
    copy.resize(25);
    EXPECT_EQ(copy, f);
    // A buffer one byte too small gets 0, not a partial copy.
    EXPECT_EQ(fr.CopyAssembled(copy.data(), 24), 0);
}

TEST(Rtcm3Framer, ReservedBitsSetIsNoFrameStart)
{
    Bytes f = Frame(Body(19, 1));
    // The upper six bits after the preamble must be zero; the lower two belong to the length, so
    // 0x03 is accepted below.
    f[1] = 0x40;
    CRTCMMsgV31 fr;
    EXPECT_EQ(fr.Input(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    EXPECT_FALSE(fr.IsComplete());
    const unsigned char bad[] = {0xD3, 0x40};
    EXPECT_EQ(IsRtcm3FrameStart(bad), 0);
    const unsigned char good[] = {0x00, 0xD3, 0x03};
    EXPECT_EQ(FindRtcm3FrameStart(good, 3), good + 1);
    const unsigned char last[] = {0x00, 0x00, 0xD3};
    // A 0xD3 at the very end counts as a possible start, because the byte that would rule it out
    // has not arrived yet.
    EXPECT_EQ(FindRtcm3FrameStart(last, 3), last + 2);
    EXPECT_EQ(FindRtcm3FrameStart(bad, 2), nullptr);
}

TEST(Rtcm3Framer, SplitInputAssemblesTheSame)
{
    const Bytes f = Frame(Body(40, 9));
    // Pieces of 2, 10 and the rest, and byte by byte.
    for (const std::vector<int>& cuts : {std::vector<int>{2, 10}, std::vector<int>(f.size() - 1, 1)}) {
        CRTCMMsgV31 fr;
        size_t pos = 0;
        for (int c : cuts) {
            EXPECT_EQ(fr.Input(f.data() + pos, c), c);
            EXPECT_FALSE(fr.IsComplete());
            pos += static_cast<size_t>(c);
        }
        EXPECT_EQ(fr.Input(f.data() + pos, static_cast<int>(f.size() - pos)), static_cast<int>(f.size() - pos));
        ASSERT_TRUE(fr.IsComplete());
        EXPECT_EQ(Bytes(fr.Payload(), fr.Payload() + 40), Body(40, 9));
    }
}

TEST(Rtcm3Framer, TwoFramesOneAtATime)
{
    const Bytes a = Frame(Body(10, 1)), b = Frame(Body(12, 2));
    Bytes s = a;
    s.insert(s.end(), b.begin(), b.end());
    CRTCMMsgV31 fr;
    // Input returns after the first frame with 16 of the 34 bytes consumed; the caller has to
    // offer the rest again.
    EXPECT_EQ(fr.Input(s.data(), static_cast<int>(s.size())), static_cast<int>(a.size()));
    EXPECT_EQ(fr.PayloadLength(), 10);
    EXPECT_EQ(fr.Input(s.data() + a.size(), static_cast<int>(b.size())), 0); // held until Reset
    fr.Reset();
    EXPECT_EQ(fr.Input(s.data() + a.size(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    ASSERT_TRUE(fr.IsComplete());
    EXPECT_EQ(fr.PayloadLength(), 12);
}

TEST(Rtcm3Framer, BadParityDroppedAndHuntingGoesOn)
{
    Bytes f = Frame(Body(19, 5));
    // Flips one parity bit: the bytes are still consumed and counted as a bad frame, and the next
    // good frame must come through without a Reset.
    f[f.size() - 1] ^= 0x01;
    const Bytes g = Frame(Body(8, 6));
    CRTCMMsgV31 fr;
    EXPECT_EQ(fr.Input(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    EXPECT_FALSE(fr.IsComplete());
    EXPECT_EQ(fr.BadCrc(), 1u);
    EXPECT_EQ(fr.Input(g.data(), static_cast<int>(g.size())), static_cast<int>(g.size()));
    ASSERT_TRUE(fr.IsComplete());
    EXPECT_EQ(fr.PayloadLength(), 8);
}

// A stray 0xD3 00 announcing a long body must not swallow the good frame
// right behind it.
TEST(Rtcm3Framer, GoodFrameBehindFalseStartIsKept)
{
    const Bytes good = Frame(Body(20, 7));
    // The false header announces 64 bytes, a frame of 70 in all, and the 26 bytes of the good
    // frame lie inside it. Once the parity fails, the framer must search the bytes it already
    // holds.
    Bytes s = {0x55, 0xD3, 0x00, 0x40};
    s.insert(s.end(), good.begin(), good.end());
    s.resize(s.size() + 80, 0x00); // the false frame completes with a wrong parity
    // The result must not depend on how the stream is cut: byte by byte, in fives or in one call.
    for (size_t chunk : {size_t(1), size_t(5), s.size()}) {
        const auto frames = rtcm3test::Frames(s, chunk);
        ASSERT_EQ(frames.size(), 1u) << chunk;
        EXPECT_EQ(frames[0].body, Body(20, 7));
    }
    // A 0xD3 followed by a byte with reserved bits set, then the good frame.
    Bytes t = {0xD3, 0xFF};
    t.insert(t.end(), good.begin(), good.end());
    EXPECT_EQ(rtcm3test::Frames(t, 1).size(), 1u);
}

TEST(Rtcm3Framer, RecordedStreamsGiveTheirCrcGoodFrames)
{
    struct Case { const char* file; size_t frames; } cases[] = {
        {"pyrtcm_pygpsdata-MIXED-RTCM3.log", 7},
        {"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 6},
        {"gpsd_ublox-zed-f9t-rtcm3.log", 182}, // interleaved with other protocols
        {"gpsd_rtcm3.2.log", 192},
        {"rtklib_testglo.rtcm3", 429},
    };
    for (const auto& k : cases) {
        const Bytes s = rtcm3test::ReadFile(rtcm3test::Anchor(k.file));
        if (s.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR: " << k.file;
        const auto whole = rtcm3test::Frames(s);
        EXPECT_EQ(whole.size(), k.frames) << k.file;
        // Chunks of 3 bytes split headers, bodies and parities at changing places, and must give
        // the same frames as the whole file.
        const auto small = rtcm3test::Frames(s, 3);
        ASSERT_EQ(small.size(), whole.size()) << k.file;
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(small[i].body, whole[i].body);
    }
}

// The tests' own frame cutter (which reads ports' output) agrees with the
// framer on the recordings, and names the first byte outside every frame.
TEST(Rtcm3Framer, TestCutterFindsTheFramersFramesAndItsFirstStrayByte)
{
    for (const char* file : {"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", "gpsd_ublox-zed-f9t-rtcm3.log",
                             "gpsd_rtcm3.2.log", "rtklib_testglo.rtcm3"}) {
        const Bytes s = rtcm3test::ReadFile(rtcm3test::Anchor(file));
        if (s.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR: " << file;
        const auto want = rtcm3test::Frames(s);
        const auto got = zoltest::Rtcm3Frames(std::string(s.begin(), s.end()));
        ASSERT_EQ(got.size(), want.size()) << file;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, want[i].number) << file << " frame " << i;
            EXPECT_EQ(Bytes(got[i].Body(), got[i].Body() + got[i].BodyLen()), want[i].body) << file << " frame " << i;
        }
    }
    const Bytes a = Frame(Body(20, 7)), b = Frame(Body(2, 9));
    Bytes badCrc = b;
    badCrc.back() ^= 1;
    const struct {
        const char* what;
        Bytes stream;
        size_t frames, stray;
    } cases[] = {
        {"frames only", Cat({a, b}), 2, std::string::npos},
        {"empty", {}, 0, std::string::npos},
        {"junk before", Cat({{0x55}, a}), 1, 0},
        {"junk between", Cat({a, {0x00, 0xD3}, b}), 2, a.size()},
        {"broken CRC", Cat({a, badCrc, b}), 2, a.size()},
        {"cut short", Cat({a, Bytes(b.begin(), b.end() - 1)}), 1, a.size()},
    };
    for (const auto& k : cases) {
        // Starts at 0 so that an expected npos shows the cutter wrote it.
        size_t stray = 0;
        const auto got = zoltest::Rtcm3Frames(std::string(k.stream.begin(), k.stream.end()), &stray);
        EXPECT_EQ(got.size(), k.frames) << k.what;
        EXPECT_EQ(stray, k.stray) << k.what;
    }
}

TEST(Rtcm3Framer, RandomBytesNeverGiveABadFrame)
{
    // The fixed seed makes each run use the same bytes.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        Bytes s(4000);
        // Over a quarter of the bytes are 0xD3, which gives the framer many false starts.
        for (auto& c : s) c = static_cast<unsigned char>(rng() % 4 == 0 ? 0xD3 : rng());
        for (const auto& m : rtcm3test::Frames(s, 1 + rng() % 300)) {
            // Framing the body again recomputes header and parity, so finding the result in the
            // input proves that the frame stood there whole.
            const Bytes f = Frame(m.body);
            // Only a frame whose parity holds can come out.
            EXPECT_NE(std::search(s.begin(), s.end(), f.begin(), f.end()), s.end());
        }
    }
}

TEST(Rtcm3Framer, ConstructorOverBuffer)
{
    const Bytes f = Frame(Body(3, 3));
    // The constructor takes the buffer as first input; a null pointer with length 0 leaves the
    // framer empty.
    CRTCMMsgV31 fr(f.data(), static_cast<int>(f.size()));
    EXPECT_TRUE(fr.IsComplete());
    CRTCMMsgV31 none(nullptr, 0);
    EXPECT_FALSE(none.IsComplete());
}
} // namespace
