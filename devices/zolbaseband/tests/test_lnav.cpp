// GPS LNAV subframes the replay broadcasts: every word passes the parity
// check of IS-GPS-200 (its equations written out bit by bit here), words 2
// and 10 end in zero parity bits, and the fields read back as the record's
// values within their scale.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/zolbaseband/LnavSubframes.h"

namespace {

// Data bit n (1-24) and parity bit n (25-30) of a 30-bit word in bits 29-0.
int Bit(uint32_t w, int n) { return static_cast<int>((w >> (30 - n)) & 1u); }

// IS-GPS-200 Table 20-XIV: D25-D30 from the data bits and D29*, D30*.
uint32_t Parity(uint32_t w, int d29, int d30)
{
    auto x = [&](std::initializer_list<int> bits, int start) {
        int v = start;
        for (int b : bits) v ^= Bit(w, b);
        return v;
    };
    const int p25 = x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}, d29);
    const int p26 = x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}, d30);
    const int p27 = x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}, d29);
    const int p28 = x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}, d30);
    const int p29 = x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, d30);
    const int p30 = x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}, d29);
    return static_cast<uint32_t>(p25 << 5 | p26 << 4 | p27 << 3 | p28 << 2 | p29 << 1 | p30);
}

uint32_t Field(const zolbb::LnavSubframe& sf, int word, int bit, int n)
{
    return (sf[static_cast<size_t>(word - 1)] >> (30 - (bit - 1) - n)) & ((1u << n) - 1);
}

// G05 of the static recording's navigation file (RINEX order).
rinex::NavRecord G05()
{
    rinex::NavRecord r;
    r.cSys = 'G';
    r.iPrn = 5;
    r.iYear = 2024, r.iMonth = 6, r.iDay = 24, r.iHour = 8, r.iMinute = 0, r.dSecond = 0.0;
    r.adVal = {-4.311213269830e-06, -1.136868377216e-13, 0.0,           36.0,           -4.093750000000e+01,
               4.140172456570e-09,  1.522683004498e+00,  -2.121180295944e-06, 5.749064218253e-03,
               1.040659844875e-05,  5.153668638229e+03,  115200.0,        -1.117587089539e-08, -1.044766645000e+00,
               4.656612873077e-08,  9.587010987790e-01,  1.782187500000e+02, 7.012296148813e-01,
               -7.974618412130e-09, 1.150047897100e-10,  1.0,             2320.0,           0.0,
               2.0,                 0.0,                 -1.117587089539e-08, 36.0,       108000.0,
               4.0};
    return r;
}

TEST(LnavSubframes, ParityOfEveryWordAndZeroEndingWords)
{
    uint32_t d29 = 0, d30 = 0;
    for (int id = 1; id <= 3; ++id) {
        zolbb::LnavSubframe sf;
        ASSERT_TRUE(zolbb::BuildLnavSubframe(G05(), id, 116406 + 6 * id, sf));
        for (int k = 1; k <= 10; ++k) {
            const uint32_t w = sf[static_cast<size_t>(k - 1)];
            EXPECT_EQ(0u, w >> 30) << "subframe " << id << " word " << k;
            EXPECT_EQ(Parity(w, static_cast<int>(d29), static_cast<int>(d30)), w & 0x3Fu)
                << "subframe " << id << " word " << k;
            d29 = (w >> 1) & 1u;
            d30 = w & 1u;
            if (k == 2 || k == 10) {
                EXPECT_EQ(0u, w & 3u) << "subframe " << id << " word " << k;
            }
        }
        EXPECT_EQ(0x8Bu, Field(sf, 1, 1, 8));
        EXPECT_EQ((116406u + 6u * id) / 6u, Field(sf, 2, 1, 17)) << "TOW count of the next subframe";
        EXPECT_EQ(static_cast<uint32_t>(id), Field(sf, 2, 20, 3));
    }
}

TEST(LnavSubframes, FieldsReadBackWithinTheirScale)
{
    const rinex::NavRecord r = G05();
    zolbb::LnavSubframe s1, s2, s3;
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 1, 6, s1));
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 2, 12, s2));
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 3, 18, s3));
    EXPECT_EQ(2320u % 1024u, Field(s1, 3, 1, 10));
    EXPECT_EQ(36u, Field(s1, 3, 23, 2) << 8 | Field(s1, 8, 1, 8)) << "IODC";
    EXPECT_EQ(115200u / 16u, Field(s1, 8, 9, 16)) << "toc of Monday 08:00";
    const int32_t af0 = static_cast<int32_t>(Field(s1, 10, 1, 22) << 10) >> 10;
    EXPECT_NEAR(r.adVal[0], af0 * std::ldexp(1.0, -31), std::ldexp(1.0, -32));
    EXPECT_EQ(36u, Field(s2, 3, 1, 8)) << "IODE";
    const uint32_t sqrtA = Field(s2, 8, 17, 8) << 24 | Field(s2, 9, 1, 24);
    EXPECT_NEAR(r.adVal[10], sqrtA * std::ldexp(1.0, -19), std::ldexp(1.0, -20));
    const uint32_t e = Field(s2, 6, 17, 8) << 24 | Field(s2, 7, 1, 24);
    EXPECT_NEAR(r.adVal[8], e * std::ldexp(1.0, -33), std::ldexp(1.0, -34));
    EXPECT_EQ(115200u / 16u, Field(s2, 10, 1, 16)) << "toe";
    EXPECT_EQ(36u, Field(s3, 10, 1, 8)) << "IODE of subframe 3";
    const int32_t om0 = static_cast<int32_t>(Field(s3, 3, 17, 8) << 24 | Field(s3, 4, 1, 24));
    EXPECT_NEAR(r.adVal[13], om0 * std::ldexp(1.0, -31) * 3.1415926535898, std::ldexp(1.0, -32) * 3.2);
    // Other systems and subframes 4 and 5 are not built.
    rinex::NavRecord e05 = r;
    e05.cSys = 'E';
    zolbb::LnavSubframe x;
    EXPECT_FALSE(zolbb::BuildLnavSubframe(e05, 1, 6, x));
    EXPECT_FALSE(zolbb::BuildLnavSubframe(r, 4, 6, x));
}

// A looped replay moves time on a week per pass: its subframes carry the
// moved week, across the 10-bit roll-over too, and nothing else changes.
TEST(LnavSubframes, AWeekShiftMovesOnlyTheWeekNumber)
{
    rinex::NavRecord r = G05();
    zolbb::LnavSubframe base, moved;
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 1, 6, base));
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 1, 6, moved, 1));
    EXPECT_EQ(2321u % 1024u, Field(moved, 3, 1, 10));
    EXPECT_EQ(Field(base, 3, 11, 14), Field(moved, 3, 11, 14));
    for (int k = 4; k <= 9; ++k) EXPECT_EQ(Field(base, k, 1, 24), Field(moved, k, 1, 24)) << "word " << k;
    EXPECT_EQ(Field(base, 10, 1, 22), Field(moved, 10, 1, 22));   // its last two bits serve the parity
    r.adVal[21] = 2047.0;   // the last week before a roll-over of the 10 bits
    ASSERT_TRUE(zolbb::BuildLnavSubframe(r, 1, 6, moved, 1));
    EXPECT_EQ(0u, Field(moved, 3, 1, 10));
}

// ---- BDS D1 ---------------------------------------------------------------------

// C06 (IGSO) of the static recording's navigation file (RINEX order).
rinex::NavRecord C06()
{
    rinex::NavRecord r;
    r.cSys = 'C';
    r.iPrn = 6;
    r.iYear = 2024, r.iMonth = 6, r.iDay = 24, r.iHour = 8, r.iMinute = 0, r.dSecond = 0.0;
    r.adVal = {5.317954346538e-04, 3.284394978209e-11,  0.0,                 1.0,
               3.435937500000e+01, 1.432202514126e-09,  2.195132467393e+00,  1.703854650259e-06,
               4.147697822191e-03, 1.195259392262e-05,  6.493229047775e+03,  1.152000000000e+05,
               -1.383014023304e-07, -1.782900241637e+00, -9.546056389809e-08, 9.459661470585e-01,
               -1.348437500000e+02, -2.696416775188e+00, -1.827218968147e-09, 1.141833276225e-09,
               0.0,                964.0,               0.0,                 2.0,
               0.0,                8.5e-09,             -1.2e-09,            1.152180000000e+05,
               0.0};
    return r;
}

// Remainder of a 15-bit codeword divided by x^4 + x + 1, bit by bit: zero
// for a word whose four parity bits are right.
uint32_t Syndrome(uint32_t code15)
{
    uint32_t r = 0;
    for (int i = 14; i >= 0; --i) {
        const uint32_t top = (r >> 3) & 1u;
        r = ((r << 1) | ((code15 >> i) & 1u)) & 0xF;
        if (top) r ^= 0x3;   // x^4 = x + 1
    }
    return r;
}

// Bits of the 224 information bits (word 1's 26, then 22 per word), from 0.
uint32_t D1Info(const zolbb::LnavSubframe& sf, int pos, int n)
{
    uint32_t v = 0;
    for (int k = pos; k < pos + n; ++k) {
        const uint32_t bit = k < 26 ? (sf[0] >> (29 - k)) & 1u
                                    : (sf[static_cast<size_t>(1 + (k - 26) / 22)] >> (21 - (k - 26) % 22)) & 1u;
        v = v << 1 | bit;
    }
    return v;
}

TEST(BdsD1Subframes, EveryElevenBitGroupCarriesItsBchParity)
{
    for (int id = 1; id <= 3; ++id) {
        zolbb::LnavSubframe sf;
        ASSERT_TRUE(zolbb::BuildBdsD1Subframe(C06(), id, 115200 + 6 * static_cast<uint32_t>(id - 1), sf));
        // Word 1: its last 11 information bits and parity bits 3-0.
        EXPECT_EQ(0u, Syndrome(sf[0] & 0x7FFF)) << "subframe " << id << " word 1";
        EXPECT_EQ(0u, sf[0] >> 30) << "subframe " << id << " word 1";
        for (int w = 2; w <= 10; ++w) {
            const uint32_t x = sf[static_cast<size_t>(w - 1)];
            const uint32_t first = ((x >> 11) & 0x7FF) << 4 | ((x >> 26) & 0xF);
            const uint32_t second = (x & 0x7FF) << 4 | ((x >> 22) & 0xF);
            EXPECT_EQ(0u, Syndrome(first)) << "subframe " << id << " word " << w << " first group";
            EXPECT_EQ(0u, Syndrome(second)) << "subframe " << id << " word " << w << " second group";
            EXPECT_EQ(0u, x >> 30) << "subframe " << id << " word " << w;
        }
    }
}

TEST(BdsD1Subframes, HeadWeekAndTimesReadBack)
{
    zolbb::LnavSubframe sf;
    ASSERT_TRUE(zolbb::BuildBdsD1Subframe(C06(), 1, 115200, sf, 2));
    EXPECT_EQ(0x712u, D1Info(sf, 0, 11));             // preamble
    EXPECT_EQ(1u, D1Info(sf, 15, 3));                 // subframe ID
    EXPECT_EQ(115200u, D1Info(sf, 18, 20));           // SOW
    EXPECT_EQ(966u, D1Info(sf, 48, 13));              // BDS week 964 + 2 weeks of looping
    EXPECT_EQ(115200u / 8, D1Info(sf, 61, 17));       // toc: Monday 08:00
    EXPECT_EQ(85u, D1Info(sf, 78, 10));               // TGD1 8.5 ns
    EXPECT_EQ(1024u - 12u, D1Info(sf, 88, 10));       // TGD2 -1.2 ns, two's complement
    EXPECT_EQ(1u, D1Info(sf, 219, 5));                // AODE
    ASSERT_TRUE(zolbb::BuildBdsD1Subframe(C06(), 2, 115206, sf));
    const uint32_t toeHigh = D1Info(sf, 222, 2);
    ASSERT_TRUE(zolbb::BuildBdsD1Subframe(C06(), 3, 115212, sf));
    EXPECT_EQ(115200u, (toeHigh << 15 | D1Info(sf, 38, 15)) * 8);   // toe split over subframes 2 and 3
}

TEST(BdsD1Subframes, RefusesOtherSystemsShortRecordsAndOtherSubframes)
{
    zolbb::LnavSubframe sf;
    EXPECT_FALSE(zolbb::BuildBdsD1Subframe(G05(), 1, 0, sf));
    rinex::NavRecord shortRecord = C06();
    shortRecord.adVal.resize(28);
    EXPECT_FALSE(zolbb::BuildBdsD1Subframe(shortRecord, 1, 0, sf));
    EXPECT_FALSE(zolbb::BuildBdsD1Subframe(C06(), 0, 0, sf));
    EXPECT_FALSE(zolbb::BuildBdsD1Subframe(C06(), 4, 0, sf));
}

} // namespace
