// Legacy observation, station, descriptor and ephemeris message classes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rtcm/rtcm3/RTCMMsgEphem.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "common/util/zol_util.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// Sizes the buffer by rounding GetBitLength() up to whole bytes and prefills it with 0xFF, so
// padding bits that Encode() failed to clear would show up as ones in the tests that look at them.
Bytes Encoded(CRTCMMsgBase& m)
{
    const int bits = m.GetBitLength();
    Bytes out(static_cast<size_t>((bits + 7) / 8), 0xFF);
    m.Encode(out.data(), static_cast<int>(out.size()));
    return out;
}

TEST(Rtcm31Obs, BitLengthsFollowTheSatelliteCount)
{
    auto m1001 = std::make_unique<CRTCMMSGV31_1001>();
    EXPECT_EQ(m1001->GetBitLength(), 64);
    m1001->m_Header.m_NumSats.SetValue(3);
    // 64 header bits plus three records of 58 bits make 238; the same 58-bit step gives the
    // offsets 64, 122 and 180 below.
    EXPECT_EQ(m1001->GetBitLength(), 238);
    // The count was changed after construction, so the fields are placed again before their
    // offsets are read.
    m1001->Layout();
    EXPECT_EQ(m1001->m_Records[0].m_SatID.BitOffset(), 64u);
    EXPECT_EQ(m1001->m_Records[1].m_SatID.BitOffset(), 122u);
    EXPECT_EQ(m1001->m_Records[2].m_SatID.BitOffset(), 180u);

    // Each row adds one record to its header. The three 1104 variants differ by one 69-bit block
    // behind a 6-bit satellite ID: 6 + 69 = 75, 6 + 138 = 144 and 6 + 207 = 213. The Galileo row
    // has no record and checks the header alone.
    struct Case { int bitsHeader; int bitsRecord; int bits; } cases[] = {
        {CRTCMMSGV31_1002().m_Header.GetBitLength(), CRTCMMSGV31_1002_Data().GetBitLength(), 64 + 74},
        {CRTCMMSGV31_1003().m_Header.GetBitLength(), CRTCMMSGV31_1003_Data().GetBitLength(), 64 + 101},
        {CRTCMMSGV31_1004().m_Header.GetBitLength(), CRTCMMSGV31_1004_Data().GetBitLength(), 64 + 125},
        {CRTCMV31GLOHeader().GetBitLength(), CRTCMMSGV31_1009_Data().GetBitLength(), 61 + 64},
        {CRTCMV31GLOHeader().GetBitLength(), CRTCMMSGV31_1010_Data().GetBitLength(), 61 + 79},
        {CRTCMV31GLOHeader().GetBitLength(), CRTCMMSGV31_1011_Data().GetBitLength(), 61 + 107},
        {CRTCMV31GLOHeader().GetBitLength(), CRTCMMSGV31_1012_Data().GetBitLength(), 61 + 130},
        {CRTCMV31BD2Header().GetBitLength(), CRTCMMSGV31_1104_Data_DecOne().GetBitLength(), 67 + 75},
        {CRTCMV31BD2Header().GetBitLength(), CRTCMMSGV31_1104_Data().GetBitLength(), 67 + 144},
        {CRTCMV31BD2Header().GetBitLength(), CRTCMMSGV31_1104_Data_DecThree().GetBitLength(), 67 + 213},
        {CRTCMV31GALHeader().GetBitLength(), 0, 64},
    };
    for (const auto& k : cases) EXPECT_EQ(k.bitsHeader + k.bitsRecord, k.bits);
}

TEST(Rtcm31Obs, Encode1004WithTwelveSatellites)
{
    auto m = std::make_unique<CRTCMMSGV31_1004>();
    m->m_Header.m_MsgNumber.SetValue(1004);
    m->m_Header.m_NumSats.SetValue(12);
    for (int i = 0; i < 12; ++i) {
        m->m_Records[i].m_SatID.SetValue(static_cast<uint64_t>(i + 1));
        m->m_Records[i].m_L2Cnr.SetValue(0xFF);
        // SetValue() takes an unsigned 64-bit value, so a negative number is passed as its two's
        // complement; the field is 14 bits wide on the wire, and getbits() extends the sign again
        // further down.
        m->m_Records[i].m_L2PsrDiff.SetValue(static_cast<uint64_t>(-3));
    }
    // 64 + 12 * 125 = 1564 bits, which need 196 bytes (1568 bits) and leave four padding bits at
    // the end.
    EXPECT_EQ(m->GetBitLength(), 1564);
    const Bytes b = Encoded(*m);
    ASSERT_EQ(b.size(), 196u);
    EXPECT_EQ(b.back() & 0x0F, 0); // padding after the last field
    EXPECT_EQ(getbitu(b.data(), 0, 12), 1004u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(getbitu(b.data(), 64 + 125 * i, 6), static_cast<unsigned>(i + 1));
        EXPECT_EQ(getbits(b.data(), 64 + 125 * i + 76, 14), -3);
        // The counter starts at bit 117 of the record and is 8 bits wide, so it ends exactly at
        // the record's 125 bits; a wrong width in an earlier field would shift it.
        EXPECT_EQ(getbitu(b.data(), 64 + 125 * i + 117, 8), 0xFFu);
    }
    // Decoding gives the values back; a buffer one byte short leaves the last
    // fields out and writes nothing beyond it.
    auto d = std::make_unique<CRTCMMSGV31_1004>();
    ASSERT_EQ(RtcmDecodeBody(*d, b.data(), static_cast<int>(b.size())), ERtcmDecode_OK);
    EXPECT_EQ(static_cast<int64_t>(d->m_Records[11].m_L2PsrDiff.Value()), -3);
    Bytes shortBuf(196, 0xAB);
    // The last m_L2Cnr covers bits 1556 to 1563 and so crosses into byte 195, which starts at bit
    // 1560. With 195 bytes allowed it cannot be written whole, and the 0xAB mark in byte 195 must
    // survive.
    m->Encode(shortBuf.data(), 195);
    EXPECT_EQ(shortBuf[195], 0xAB);
    EXPECT_EQ(getbitu(shortBuf.data(), 64 + 125 * 11, 6), 12u); // earlier fields still written
}

TEST(Rtcm31Obs, GlonassRecordsAreNotByteAligned)
{
    auto m = std::make_unique<CRTCMMSGV31_1012>();
    m->m_Header.m_NumSats.SetValue(1);
    m->m_Records[0].m_SatID.SetValue(0x2A);
    m->Layout();
    // The satellite ID takes bits 61 to 66 and therefore straddles bytes 7 and 8.
    EXPECT_EQ(m->m_Records[0].m_SatID.BitOffset(), 61u);
    const Bytes b = Encoded(*m);
    EXPECT_EQ(b.size(), static_cast<size_t>((61 + 130 + 7) / 8));
    EXPECT_EQ(getbitu(b.data(), 61, 6), 0x2Au);
}

TEST(Rtcm31Obs, ZeroSatellitesFillOnlyTheHeader)
{
    // Eight bytes are exactly the 64-bit header. The satellite count is left at zero, so no record
    // data is needed.
    unsigned char body[8] = {0};
    setbitu(body, 0, 12, 1002);
    setbitu(body, 12, 12, 77);
    auto m = std::make_unique<CRTCMMSGV31_1002>();
    // A value set beforehand shows whether decoding touches a record that the count does not
    // cover.
    m->m_Records[0].m_SatID.SetValue(9);
    ASSERT_EQ(RtcmDecodeBody(*m, body, 8), ERtcmDecode_OK);
    EXPECT_EQ(m->m_Header.m_StationID.Value(), 77u);
    EXPECT_EQ(m->GetBitLength(), 64);
    EXPECT_EQ(m->m_Records[0].m_SatID.Value(), 9u);
}

TEST(Rtcm31Obs, IsThisMessage)
{
    unsigned char body[16] = {0};
    setbitu(body, 0, 12, 1002);
    EXPECT_FALSE(CRTCMMSGV31_1001().IsThisMessage(body));
    EXPECT_TRUE(CRTCMMSGV31_1002().IsThisMessage(body));
    EXPECT_FALSE(CRTCMMSGV31_1002().IsThisMessage(nullptr));
    setbitu(body, 0, 12, 1104);
    // Bits 64 to 66 are the last three of the 67-bit header. Whatever they hold, all three 1104
    // classes accept the body, so IsThisMessage() cannot be used to pick the variant; the block
    // count has to do that.
    setbitu(body, 64, 3, 5);
    EXPECT_TRUE(std::make_unique<CRTCMMSGV31_1104_DecOne>()->IsThisMessage(body));
    EXPECT_TRUE(std::make_unique<CRTCMMSGV31_1104>()->IsThisMessage(body));
    EXPECT_TRUE(std::make_unique<CRTCMMSGV31_1104_DecThree>()->IsThisMessage(body));
}

TEST(Rtcm31Obs, BdsMaskSelectsTheVariant)
{
    // The block count is the number of bits set in the mask, wherever they stand: 5 is binary 101
    // and gives 2.
    struct Case { unsigned mask; int blocks; } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {4, 1}, {3, 2}, {5, 2}, {6, 2}, {7, 3},
    };
    for (const auto& k : cases) EXPECT_EQ(Rtcm1104Blocks(k.mask), k.blocks) << k.mask;

    auto m = std::make_unique<CRTCMMSGV31_1104_DecThree>();
    m->m_Header.m_NumSats.SetValue(2);
    // 67 + 2 * 213 = 493, and the second record starts at 67 + 213 = 280.
    EXPECT_EQ(m->GetBitLength(), 493);
    m->Layout();
    EXPECT_EQ(m->m_Records[1].m_SatID.BitOffset(), 280u);
    EXPECT_EQ(m->m_Records[1].m_Blk3Cnr.BitOffset(), 280u + 6 + 69 * 2 + 61);
}

TEST(Rtcm31Obs, ShortBodyIsRefused)
{
    auto m = std::make_unique<CRTCMMSGV31_1004>();
    m->m_Header.m_MsgNumber.SetValue(1004);
    m->m_Header.m_NumSats.SetValue(5);
    // 64 + 5 * 125 = 689 bits, sent in 87 bytes. The 86 bytes offered below hold 688 bits, so the
    // body is refused for a single missing bit.
    const Bytes b = Encoded(*m);
    auto d = std::make_unique<CRTCMMSGV31_1004>();
    EXPECT_EQ(RtcmDecodeBody(*d, b.data(), static_cast<int>(b.size()) - 1), ERtcmDecode_Short);
    // An empty body gives the same code as a null pointer, not ERtcmDecode_Short.
    EXPECT_EQ(RtcmDecodeBody(*d, b.data(), 0), ERtcmDecode_Null);
    EXPECT_EQ(RtcmDecodeBody(*d, nullptr, 10), ERtcmDecode_Null);
    // RTCM 3 frames carry a ten-bit length, so 1024 is one byte more than a frame can announce.
    Bytes big(1024, 0);
    EXPECT_EQ(RtcmDecodeBody(*d, big.data(), 1024), ERtcmDecode_TooLong);
}

TEST(Rtcm31Station, FixedLayouts)
{
    CRTCMMSGV31_1005 m5;
    CRTCMMSGV31_1006 m6;
    CRTCMMSGV31_1032 m32;
    EXPECT_EQ(m5.GetBitLength(), 152);
    EXPECT_EQ(m6.GetBitLength(), 168);
    EXPECT_EQ(m32.GetBitLength(), 156);
    EXPECT_EQ(m5.m_EcefX.BitOffset(), 34u);
    EXPECT_EQ(m5.m_EcefY.BitOffset(), 74u);
    EXPECT_EQ(m5.m_EcefZ.BitOffset(), 114u);
    EXPECT_EQ(m6.m_AntennaHeight.BitOffset(), 152u);

    // ECEF in 0.0001 m: a negative 38-bit coordinate survives the round trip.
    m6.m_MsgNumber.SetValue(1006);
    // A signed 38-bit field reaches about 1.37e11 either way, so this value fits but needs more
    // than 32 bits. The -1 given to Z sets every bit of its field and so tests the sign extension.
    m6.m_EcefX.SetValue(static_cast<uint64_t>(-38692975138LL));
    m6.m_EcefY.SetValue(34365713345ULL);
    m6.m_EcefZ.SetValue(static_cast<uint64_t>(-1LL));
    m6.m_AntennaHeight.SetValue(15000);
    const Bytes b = Encoded(m6);
    // 168 bits are exactly 21 bytes with no padding, so the 20-byte body at the end of this test
    // loses real data.
    ASSERT_EQ(b.size(), 21u);
    CRTCMMSGV31_1006 d;
    ASSERT_EQ(RtcmDecodeBody(d, b.data(), 21), ERtcmDecode_OK);
    EXPECT_EQ(static_cast<int64_t>(d.m_EcefX.Value()), -38692975138LL);
    EXPECT_EQ(static_cast<int64_t>(d.m_EcefY.Value()), 34365713345LL);
    EXPECT_EQ(static_cast<int64_t>(d.m_EcefZ.Value()), -1);
    EXPECT_EQ(d.m_AntennaHeight.Value(), 15000u);
    EXPECT_TRUE(d.IsThisMessage(b.data()));
    EXPECT_FALSE(CRTCMMSGV31_1005().IsThisMessage(b.data()));
    EXPECT_EQ(RtcmDecodeBody(d, b.data(), 20), ERtcmDecode_Short);
}

TEST(Rtcm31Descriptor, CountedTexts)
{
    CRTCMMSGV31_1007 m7;
    // Without any text the message is 24 bits, an 8-bit counter and the 8-bit setup ID at bit 32.
    EXPECT_EQ(m7.GetBitLength(), 40);
    Bytes b7(5, 0);
    m7.Encode(b7.data(), 5);
    EXPECT_EQ(m7.m_AntSetupID.BitOffset(), 32u);

    CRTCMMSGV31_1033 m;
    m.m_MsgNumber.SetValue(1033);
    RtcmSetText(m.m_AntDesc, m.m_AntDescCount, CRTCMMSGV31_1033::TEXT, "TRM59800.00 NO");
    // The length follows the counters: 72 fixed bits plus 14 characters of 8 bits are 184. Setting
    // the other texts later moves every field behind them.
    EXPECT_EQ(m.GetBitLength(), 184);
    RtcmSetText(m.m_RcvType, m.m_RcvTypeCount, CRTCMMSGV31_1033::TEXT, "NETR9");
    RtcmSetText(m.m_RcvSerial, m.m_RcvSerialCount, CRTCMMSGV31_1033::TEXT, "5");
    m.m_AntSetupID.SetValue(3);
    const Bytes b = Encoded(m);
    ASSERT_EQ(b.size(), static_cast<size_t>((72 + 8 * (14 + 5 + 1)) / 8));

    CRTCMMSGV31_1033 d;
    ASSERT_EQ(RtcmDecodeBody(d, b.data(), static_cast<int>(b.size())), ERtcmDecode_OK);
    char text[40];
    EXPECT_EQ(RtcmTextOf(d.m_RcvType, d.m_RcvTypeCount, CRTCMMSGV31_1033::TEXT, text, sizeof text), 5);
    EXPECT_STREQ(text, "NETR9");
    RtcmTextOf(d.m_AntDesc, d.m_AntDescCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    EXPECT_STREQ(text, "TRM59800.00 NO");
    RtcmTextOf(d.m_RcvSerial, d.m_RcvSerialCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    EXPECT_STREQ(text, "5");
    EXPECT_EQ(d.m_AntSetupID.Value(), 3u);
    // The firmware counter (0) is read right after the receiver type.
    EXPECT_EQ(d.m_RcvFirmwareCount.BitOffset(), static_cast<uint32_t>(24 + 8 + 14 * 8 + 8 + 8 + 8 + 5 * 8));
    // Encoding the decoded object again must give identical bytes, which also covers the counters
    // and the fields not compared one by one.
    EXPECT_EQ(Encoded(d), b);

    // A counter beyond the array is refused, not followed.
    Bytes bad = b;
    // Bit 24 holds the first counter. The body is then stretched to 200 bytes, so 40 characters
    // would fit and the refusal can only come from the counter check, not from the length.
    setbitu(bad.data(), 24, 8, 40);
    bad.resize(200, 'x');
    EXPECT_EQ(RtcmDecodeBody(d, bad.data(), static_cast<int>(bad.size())), ERtcmDecode_BadCount);
    // A body shorter than its counters announce.
    EXPECT_EQ(RtcmDecodeBody(d, b.data(), static_cast<int>(b.size()) - 1), ERtcmDecode_Short);
}

TEST(Rtcm31Ephem, LengthsAndNumbers)
{
    auto e19 = std::make_unique<CRTCMMSGV31_1019>();
    auto e20 = std::make_unique<CRTCMMSGV31_1020>();
    auto e45 = std::make_unique<CRTCMMSGV31_1045>();
    auto e63 = std::make_unique<CRTCMMSGV31_63>();
    auto e4011 = std::make_unique<CRTCMMSGV31_4011>();
    EXPECT_EQ(e19->GetBitLength(), 488);
    EXPECT_EQ(e20->GetBitLength(), 360);
    EXPECT_EQ(e45->GetBitLength(), 496);
    EXPECT_EQ(e63->GetBitLength(), 511);
    EXPECT_EQ(e4011->GetBitLength(), 512);
    EXPECT_EQ(e4011->m_Records[0].m_SatID.BitOffset(), 12u);
    EXPECT_EQ(e4011->m_Records[0].m_Toe.BitOffset(), 55u);
    EXPECT_EQ(e4011->m_Records[0].m_Toc.BitOffset(), 420u);
    // The single-bit m_Health at 510 ends the 511-bit layout; m_FitInterval likewise closes 1019
    // at bit 487, and the reserved fields of 1020 and 1045 fill their last seven bits.
    EXPECT_EQ(e63->m_Records[0].m_Toc.BitOffset(), 54u);
    EXPECT_EQ(e63->m_Records[0].m_Health.BitOffset(), 510u);
    EXPECT_EQ(e19->m_Records[0].m_FitInterval.BitOffset(), 487u);
    EXPECT_EQ(e20->m_Records[0].m_Reserved.BitOffset(), 353u);
    EXPECT_EQ(e45->m_Records[0].m_Reserved.BitOffset(), 489u);

    unsigned char body[64] = {0};
    setbitu(body, 0, 12, 4011);
    EXPECT_TRUE(e4011->IsThisMessage(body));
    EXPECT_FALSE(e63->IsThisMessage(body));
    // The class answers to 63 only, although the next test shows that it can also carry 1042.
    setbitu(body, 0, 12, 1042);
    EXPECT_FALSE(e63->IsThisMessage(body));
}

TEST(Rtcm31Ephem, BdsNumbers63And1042DifferOnlyInTheNumber)
{
    auto e = std::make_unique<CRTCMMSGV31_63>();
    // In the ephemeris classes the message number is a field of the record itself, so it is set
    // there and not in a header.
    auto& r = e->m_Records[0];
    r.m_SatID.SetValue(19);
    r.m_Week.SetValue(900);
    r.m_A0.SetValue(static_cast<uint64_t>(-123456));
    r.m_SqrtA.SetValue(0xA1B2C3D4u);
    r.m_TGD2.SetValue(static_cast<uint64_t>(-7));
    r.m_Health.SetValue(1);
    r.m_MsgNumber.SetValue(63);
    const Bytes a = Encoded(*e);
    r.m_MsgNumber.SetValue(1042);
    const Bytes b = Encoded(*e);
    ASSERT_EQ(a.size(), 64u);
    EXPECT_EQ(a[63] & 1, 0); // one padding bit
    EXPECT_EQ(getbitu(a.data(), 0, 12), 63u);
    EXPECT_EQ(getbitu(b.data(), 0, 12), 1042u);
    // The 12-bit number fills byte 0 and the upper half of byte 1. The remaining 62 bytes are
    // compared here and the lower half of byte 1 on the next line.
    EXPECT_EQ(0, std::memcmp(a.data() + 2, b.data() + 2, 62));
    EXPECT_EQ(a[1] & 0x0F, b[1] & 0x0F);
    auto d = std::make_unique<CRTCMMSGV31_63>();
    // Decoding succeeds with number 1042 in a class that IsThisMessage() reserves for 63:
    // RtcmDecodeBody() does not refuse a foreign number, so the caller must choose the class.
    ASSERT_EQ(RtcmDecodeBody(*d, b.data(), 64), ERtcmDecode_OK);
    EXPECT_EQ(static_cast<int64_t>(d->m_Records[0].m_A0.Value()), -123456);
    EXPECT_EQ(static_cast<int64_t>(d->m_Records[0].m_TGD2.Value()), -7);
    EXPECT_EQ(d->m_Records[0].m_SqrtA.Value(), 0xA1B2C3D4u);
}

TEST(Rtcm31Ephem, GlonassSignMagnitudeFieldsAsStored)
{
    auto e = std::make_unique<CRTCMMSGV31_1020>();
    auto& r = e->m_Records[0];
    r.m_MsgNumber.SetValue(1020);
    // The field is set with its raw 27-bit wire pattern, not with -1. Read as two's complement the
    // same pattern would be -67108863, so the -1 expected after decoding proves the sign-magnitude
    // conversion.
    r.m_Xn.SetValue((1ULL << 26) | 1); // sign bit and magnitude 1
    r.m_TauN.SetValue((1ULL << 21) | 5);
    const Bytes b = Encoded(*e);
    ASSERT_EQ(b.size(), 45u);
    EXPECT_EQ(getbitu(b.data(), 72, 27), (1u << 26) | 1u);
    auto d = std::make_unique<CRTCMMSGV31_1020>();
    ASSERT_EQ(RtcmDecodeBody(*d, b.data(), 45), ERtcmDecode_OK);
    EXPECT_EQ(static_cast<int64_t>(d->m_Records[0].m_Xn.Value()), -1);
    EXPECT_EQ(static_cast<int64_t>(d->m_Records[0].m_TauN.Value()), -5);
    // getbitg() reads the same 22 bits straight from the buffer and must agree with the decoded
    // field.
    EXPECT_DOUBLE_EQ(getbitg(b.data(), 231, 22), -5.0);
}
} // namespace
