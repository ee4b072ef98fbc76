// The shared bit reader and writer: field placement across byte borders,
// signed forms, and the sticky error at the buffer's end.
#include <gtest/gtest.h>

#include <cstring>

#include "rtcm/bits/BitIO.h"

namespace {

struct FieldCase {
    size_t bit;
    unsigned width;
    uint64_t value;
    uint8_t expect[9];
};

// Bytes of a 9-byte buffer after writing one field into zeros.
const FieldCase kFields[] = {
    {0, 1, 1, {0x80}},
    {7, 2, 3, {0x01, 0x80}},
    {4, 12, 0xABC, {0x0A, 0xBC}},
    {3, 38, 0x2A5A5A5A5Aull, {0x15, 0x2D, 0x2D, 0x2D, 0x2D, 0x00}},
    {0, 64, 0x0123456789ABCDEFull, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00}},
    {5, 64, ~0ull, {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8}},
};

TEST(BitIO, FieldsLandAtTheirBitsAndReadBack)
{
    for (const FieldCase& c : kFields) {
        uint8_t buf[9] = {};
        ASSERT_TRUE(BitsWrite(buf, sizeof buf, c.bit, c.width, c.value)) << c.bit << "/" << c.width;
        EXPECT_EQ(0, memcmp(buf, c.expect, sizeof buf)) << c.bit << "/" << c.width;
        bool ok = false;
        EXPECT_EQ(c.value, BitsRead(buf, sizeof buf, c.bit, c.width, &ok));
        EXPECT_TRUE(ok);
    }
}

// Fields are read a byte at a time: every width at every offset within two
// bytes, and fields that end on the buffer's last bit, give the value taken
// bit by bit.
TEST(BitIO, EveryWidthAtEveryOffsetReadsTheFieldsBits)
{
    uint8_t buf[12];
    for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(0x5Bu * (i + 1) ^ (0xC3u >> (i % 5)));
    for (unsigned width = 1; width <= 64; ++width)
        for (size_t bit = 0; bit < 16; ++bit) {
            for (size_t bytes : {sizeof buf, (bit + width + 7) / 8}) {
                uint64_t want = 0;
                for (size_t b = bit; b < bit + width; ++b) want = (want << 1) | ((buf[b >> 3] >> (7 - (b & 7))) & 1u);
                bool ok = false;
                EXPECT_EQ(want, BitsRead(buf, bytes, bit, width, &ok)) << bit << "/" << width << " in " << bytes;
                EXPECT_TRUE(ok);
            }
        }
}

TEST(BitIO, WriteLeavesNeighboursAlone)
{
    uint8_t buf[2] = {0xFF, 0xFF};
    ASSERT_TRUE(BitsWrite(buf, 2, 3, 6, 0));
    EXPECT_EQ(0xE0, buf[0]);
    EXPECT_EQ(0x7F, buf[1]);
}

TEST(BitIO, FieldPastTheEndIsNeitherReadNorWritten)
{
    uint8_t buf[3] = {0xAA, 0xAA, 0xAA};
    bool ok = true;
    EXPECT_EQ(0u, BitsRead(buf, 2, 10, 7, &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(BitsWrite(buf, 2, 10, 7, 0));
    EXPECT_EQ(0xAA, buf[1]);
    EXPECT_FALSE(BitsWrite(buf, 2, 0, 0, 0));
    EXPECT_FALSE(BitsWrite(buf, 2, 0, 65, 0));
    EXPECT_FALSE(BitsWrite(nullptr, 2, 0, 1, 0));
}

TEST(BitIO, ReaderAndWriterErrorsAreSticky)
{
    uint8_t buf[2] = {};
    CBitWriter w(buf, sizeof buf);
    w.U(12, 0xFFF);
    EXPECT_TRUE(w.Ok());
    w.U(5, 0);  // one bit too many
    EXPECT_FALSE(w.Ok());
    w.U(1, 1);  // would fit, but the writer is bad now
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(12u, w.Pos());
    EXPECT_EQ(0xF0, buf[1]);

    CBitReader r(buf, sizeof buf);
    EXPECT_EQ(0xFFFu, r.U(12));
    EXPECT_EQ(4u, r.BitsLeft());
    EXPECT_EQ(0u, r.U(5));
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(0u, r.U(1));
    EXPECT_FALSE(r.Ok());
}

TEST(BitIO, SignedFormsRoundTrip)
{
    struct {
        unsigned width;
        int64_t value;
    } cases[] = {{14, -8192}, {14, 8191}, {22, -1}, {38, -137438953472LL}, {64, INT64_MIN}};
    for (const auto& c : cases) {
        uint8_t buf[10] = {};
        CBitWriter w(buf, sizeof buf, 3);
        w.S(c.width, c.value);
        CBitReader r(buf, sizeof buf, 3);
        EXPECT_EQ(c.value, r.S(c.width)) << c.width;
    }
    // Sign-magnitude: -1.5 km/s in units of 2^-20 km/s over 24 bits.
    uint8_t buf[3] = {};
    CBitWriter w(buf, sizeof buf);
    w.SM(24, -1572864);
    EXPECT_EQ(0x98, buf[0]);
    EXPECT_EQ(0x00, buf[1]);
    CBitReader r(buf, sizeof buf);
    EXPECT_EQ(-1572864, r.SM(24));
}

TEST(BitIO, NullBufferIsBadFromTheStart)
{
    CBitReader r(nullptr, 10);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(0u, r.U(1));
    CBitWriter w(nullptr, 10);
    EXPECT_FALSE(w.Ok());
}

} // namespace
