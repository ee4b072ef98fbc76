// Bit fields and layout lists of the correction-message codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rtcm/bits/BitIO.h"
#include "rtcm/bits/RTCMBit.h"
#include "common/util/zol_util.h"

namespace
{
template <class T>
T At(uint32_t offset)
{
    T f;
    f.SetBitOffset(offset);
    return f;
}

TEST(RtcmBit, UnsignedKnownAnswers)
{
    const unsigned char b[] = {0x3E, 0xD0};
    auto f = At<CRTCMUInt12>(0);
    f.Decode(b);
    EXPECT_EQ(f.Value(), 1005u);

    // Offset 6, width 4: two low bits of byte 0 and two high bits of byte 1.
    const unsigned char c[] = {0x02, 0x80};
    auto g = At<CRTCMUInt4>(6);
    g.Decode(c);
    EXPECT_EQ(g.Value(), 0xAu);
}

TEST(RtcmBit, TwosComplement)
{
    const unsigned char b[] = {0xFB};
    auto f = At<CRTCMInt8>(0);
    f.Decode(b);
    EXPECT_EQ(static_cast<int64_t>(f.Value()), -5);
    EXPECT_EQ(f.GetValue(), 251u);

    CRTCMInt8 g;
    g.SetValue(static_cast<uint64_t>(-5));
    unsigned char out[1] = {0};
    g.EncodeBits(out, 1);
    EXPECT_EQ(out[0], 0xFB);
    // A positive number and the extremes go through unchanged.
    struct Case { int64_t v; } cases[] = {{0}, {1}, {127}, {-128}, {-1}};
    for (const auto& k : cases) {
        CRTCMInt8 w;
        w.SetValue(static_cast<uint64_t>(k.v));
        unsigned char o[1] = {0};
        w.EncodeBits(o, 1);
        auto r = At<CRTCMInt8>(0);
        r.Decode(o);
        EXPECT_EQ(static_cast<int64_t>(r.Value()), k.v);
    }
}

TEST(RtcmBit, SignMagnitude)
{
    struct Case { unsigned char byte; int64_t want; } cases[] = {
        {0x98, -3}, // 10011
        {0x18, 3},  // 00011
        {0x80, 0},  // 10000: minus zero reads as 0
        {0xF8, -15},
    };
    for (const auto& k : cases) {
        auto f = At<CRTCMIntS5>(0);
        f.Decode(&k.byte);
        EXPECT_EQ(static_cast<int64_t>(f.Value()), k.want) << int(k.byte);
    }
    // 27 bits: a set sign bit and magnitude 1.
    unsigned char b[4] = {0};
    setbitu(b, 0, 1, 1);
    setbitu(b, 1, 26, 1);
    auto x = At<CRTCMIntS27>(0);
    x.Decode(b);
    EXPECT_EQ(static_cast<int64_t>(x.Value()), -1);
}

TEST(RtcmBit, EncodeKeepsEarlierBitsAndRespectsEnd)
{
    CRTCMUInt4 f;
    f.SetValue(0xA);
    unsigned char b = 0xFF;
    f.EncodeBits(&b, 1);
    EXPECT_EQ(b, 0xA0);
    f.SetBitOffset(4);
    b = 0xA5;
    f.EncodeBits(&b, 1);
    EXPECT_EQ(b, 0xAA);

    // Ending exactly at the buffer end writes; one bit more does not.
    CRTCMUInt12 g;
    g.SetValue(0xFFF);
    g.SetBitOffset(4);
    unsigned char two[2] = {0, 0};
    g.EncodeBits(two, 2);
    EXPECT_EQ(two[0], 0x0F);
    EXPECT_EQ(two[1], 0xFF);
    g.SetBitOffset(5);
    unsigned char t2[2] = {0, 0};
    g.EncodeBits(t2, 2);
    EXPECT_EQ(t2[0], 0);
    EXPECT_EQ(t2[1], 0);
}

// Every width, at every start offset within a byte, agrees with the
// library's independent bit functions in both directions.
TEST(RtcmBit, AgreesWithGetbituAtAllOffsets)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        unsigned char buf[16];
        for (auto& c : buf) c = static_cast<unsigned char>(rng());
        CRTCMInt38 w38;
        CRTCMUInt30 u30;
        CRTCMInt22 s22;
        for (uint32_t off = 0; off < 16; ++off) {
            u30.SetBitOffset(off);
            u30.Decode(buf);
            EXPECT_EQ(u30.Value(), getbitu(buf, static_cast<int>(off), 30));
            s22.SetBitOffset(off);
            s22.Decode(buf);
            EXPECT_EQ(static_cast<int64_t>(s22.Value()), getbits(buf, static_cast<int>(off), 22));
            w38.SetBitOffset(off);
            w38.Decode(buf);
            const int64_t hi = getbits(buf, static_cast<int>(off), 6);
            const int64_t want = hi * 4294967296LL + getbitu(buf, static_cast<int>(off) + 6, 32);
            EXPECT_EQ(static_cast<int64_t>(w38.Value()), want);
            // Writing back the value reproduces the field's bits.
            unsigned char out[16] = {0};
            std::memcpy(out, buf, 16);
            w38.EncodeBits(out, 16);
            EXPECT_EQ(getbitu(out, static_cast<int>(off), 32), getbitu(buf, static_cast<int>(off), 32));
            EXPECT_EQ(getbitu(out, static_cast<int>(off) + 32, 6), getbitu(buf, static_cast<int>(off) + 32, 6));
        }
    }
}

// A field of any width, 1 to 64.
class WidthField : public CRTCMBit {
public:
    explicit WidthField(int w) { m_iWidth = w; }
};

TEST(RtcmBit, EveryWidthReadsOnlyTheBytesItTouches)
{
    // Each field decodes from a buffer that ends with its last byte (the
    // sanitizer build sees any read past it), and gives what the general
    // bit reader gives, across the widths a single pass reads and those
    // beyond it.
    std::mt19937 rng(11);
    for (int width = 1; width <= 64; ++width) {
        for (uint32_t off = 0; off < 16; ++off) {
            const size_t bytes = (off + static_cast<size_t>(width) + 7) / 8;
            std::vector<unsigned char> buf(bytes);
            for (auto& c : buf) c = static_cast<unsigned char>(rng());
            WidthField f(width);
            f.SetBitOffset(off);
            f.Decode(buf.data());
            EXPECT_EQ(f.Value(), BitsRead(buf.data(), bytes, off, static_cast<unsigned>(width)))
                << "width " << width << " at " << off;
        }
    }
}

// A message of one layout list (no counted arrays) for RtcmDecodeBody.
class LayoutMessage : public CRTCMMsgBase {
public:
    int GetBitLength() override { return m_Layout.m_iTotalBits; }
    void Decode(const unsigned char* payload) override { m_Layout.DecodeAll(payload); }
    void Encode(unsigned char* out, int length) override { m_Layout.EncodeAll(out, length); }
    void Layout() override {}
    CRTCMDatainitializer m_Layout;
};

TEST(RtcmBit, BodyCopyReadsAsTheBitReaderAtEveryWidthAndOffset)
{
    // Decoded from RtcmDecodeBody's copy, a field takes 8 bytes at once; the
    // values must be the general reader's for every width a single pass
    // reads, at every offset in a byte, up to a field ending on the body's
    // last bit (the longest body, 1023 bytes, included), whatever longer
    // body went before.
    std::mt19937 rng(13);
    for (int width = 1; width <= 57; ++width) {
        for (uint32_t lead = 0; lead < 8; ++lead) {
            for (size_t length : {static_cast<size_t>(16), static_cast<size_t>(1023)}) {
                std::vector<unsigned char> body(length);
                for (auto& c : body) c = static_cast<unsigned char>(rng());
                // Up to 128 fields of this width ending `lead` bits before the
                // body's end (with lead 0 on its last bit).
                const uint32_t bits = static_cast<uint32_t>(length * 8) - lead;
                const uint32_t count = bits / static_cast<uint32_t>(width);
                std::vector<WidthField> fields(count > 128 ? 128 : count, WidthField(width));
                LayoutMessage msg;
                const uint32_t start = bits - static_cast<uint32_t>(fields.size()) * static_cast<uint32_t>(width);
                msg.m_Layout.m_iStartBit = static_cast<int>(start);
                for (WidthField& f : fields) msg.m_Layout.Push(&f);
                ASSERT_EQ(RtcmDecodeBody(msg, body.data(), static_cast<int>(length)), ERtcmDecode_OK);
                for (size_t i = 0; i < fields.size(); ++i) {
                    const uint32_t off = start + static_cast<uint32_t>(i) * static_cast<uint32_t>(width);
                    ASSERT_EQ(fields[i].Value(), BitsRead(body.data(), length, off, static_cast<unsigned>(width)))
                        << "width " << width << " at " << off << " of " << length << " bytes";
                }
            }
        }
    }
}

TEST(RtcmBit, LowBitMask)
{
    EXPECT_EQ(LowBitMask(0), 0u);
    EXPECT_EQ(LowBitMask(1), 1u);
    EXPECT_EQ(LowBitMask(38), (1ULL << 38) - 1);
    EXPECT_EQ(LowBitMask(64), ~0ULL);
}

TEST(RtcmDatainitializer, AssignOffsetsAndRefuseBeyond128)
{
    CRTCMUInt12 a, b;
    CRTCMUInt30 c;
    CRTCMDatainitializer l;
    l.Push(&a);
    l.Push(&b);
    l.Push(&c);
    l.AssignOffsets(24);
    EXPECT_EQ(a.BitOffset(), 24u);
    EXPECT_EQ(b.BitOffset(), 36u);
    EXPECT_EQ(c.BitOffset(), 48u);
    EXPECT_EQ(l.m_iTotalBits, 54);

    CRTCMDatainitializer full;
    CRTCMBit1 bits[129];
    for (auto& x : bits) full.Push(&x);
    EXPECT_EQ(full.m_iCount, 128);
    EXPECT_EQ(full.m_iTotalBits, 128);
    EXPECT_EQ(bits[128].BitOffset(), 0u); // the refused field got no offset

    // Null buffers do nothing.
    a.SetValue(7);
    l.DecodeAll(nullptr);
    l.EncodeAll(nullptr, 10);
    EXPECT_EQ(a.Value(), 7u);
}

struct Text {
    CRTCMUInt8 id;
    CRTCMUInt8 count;
    CRTCMUInt8 chars[4];
    CRTCMUInt8 tail;
    CRTCMArrayLayout layout;
    Text()
    {
        layout.Add(&id, nullptr);
        layout.Add(&count, nullptr);
        layout.Add(&chars[0], &count, 4);
        layout.Add(&tail, nullptr);
    }
};

TEST(RtcmArrayLayout, CountedArrayWalk)
{
    Text t;
    const unsigned char body[] = {0x11, 0x02, 'A', 'B', 0x99};
    t.layout.Decode(body);
    EXPECT_EQ(t.count.Value(), 2u);
    EXPECT_EQ(t.chars[0].Value(), 'A');
    EXPECT_EQ(t.chars[1].Value(), 'B');
    EXPECT_EQ(t.tail.Value(), 0x99u);
    EXPECT_EQ(t.layout.BitLength(), 40);
    unsigned char out[5] = {0};
    t.layout.Encode(out, 5);
    EXPECT_EQ(0, std::memcmp(out, body, 5));

    // Count 0 adds no bits anywhere.
    const unsigned char zero[] = {0x11, 0x00, 0x77};
    Text z;
    z.layout.Decode(zero);
    EXPECT_EQ(z.tail.Value(), 0x77u);
    EXPECT_EQ(z.layout.BitLength(), 24);
    unsigned char o2[3] = {0};
    z.layout.Encode(o2, 3);
    EXPECT_EQ(0, std::memcmp(o2, zero, 3));
}

TEST(RtcmArrayLayout, CountBeyondArrayIsRefusedNotFollowed)
{
    Text t;
    const unsigned char body[] = {0x11, 0x05, 'A', 'B', 'C', 'D', 'E', 0x99};
    t.tail.SetValue(0x42);
    t.layout.Decode(body);
    EXPECT_EQ(t.layout.Overflowed(), 1);
    EXPECT_EQ(t.layout.BitLength(), -1);
    EXPECT_EQ(t.tail.Value(), 0x42u); // nothing stored past the array nor after it
}

TEST(RtcmArrayLayout, ClearForgetsSlots)
{
    Text t;
    t.layout.Clear();
    EXPECT_EQ(t.layout.m_iSlots, 0);
    EXPECT_EQ(t.layout.BitLength(), 0);
}
} // namespace

namespace
{
// A decoded negative sign-magnitude value goes out as sign and magnitude,
// not as two's complement.
TEST(RtcmBit, SignMagnitudeReencodes)
{
    for (unsigned char byte : {0x98, 0x18, 0xF8, 0x08}) {
        auto f = At<CRTCMIntS5>(0);
        f.Decode(&byte);
        unsigned char out = 0;
        f.EncodeBits(&out, 1);
        EXPECT_EQ(out, byte);
    }
    CRTCMIntS5 w; // a writer's ready pattern is sent as stored
    w.SetValue(0x13);
    unsigned char out = 0;
    w.EncodeBits(&out, 1);
    EXPECT_EQ(out, 0x98);
}
} // namespace
