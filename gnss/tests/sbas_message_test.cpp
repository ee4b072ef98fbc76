/*
 * Checks SbasDecodeMessage field by field, on recorded broadcast messages and on messages built
 * bit by bit. The decoder takes a byte buffer with its length in bits, the GEO PRN and the time,
 * and fills a record union together with the message type. Recorded messages show that real
 * layouts are read correctly, while built ones put extreme values into signed fields that real
 * data seldom reaches. The last tests cover refused input and reads beyond the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "gnss/sbas/sbas_message.h"
#include "gnss/tests/sbas_test_util.h"

using sbastest::FromHex;
using sbastest::MsgBuilder;

namespace {

// Shared path for the recorded messages. It uses EXPECT and not ASSERT, because ASSERT can only be
// used in functions returning void; after a failure the record is still returned and the caller's
// checks run on it.
StSbasMessage_t Decode(const std::string& hex, int expectType, uint32_t prn = 122)
{
    const auto bytes = FromHex(hex);
    StSbasMessage_t msg;
    // The start value is neither a message type nor the usual -1, so a decoder that leaves type
    // unset is noticed.
    int type = -2;
    EXPECT_EQ(SbasDecodeMessage(bytes.data(), SBAS_MSG_PAYLOAD_BITS, prn, 2353, 579600000u, &msg, &type), SBAS_DECODE_OK);
    EXPECT_EQ(type, expectType);
    // Word 0 of the union is the GEO PRN whatever the message type, so it can be checked without
    // knowing which record is in use.
    EXPECT_EQ(msg.unRecord.auiWord[0], prn);
    EXPECT_EQ(msg.usWeek, 2353);
    EXPECT_EQ(msg.uiMsOfWeek, 579600000u);
    return msg;
}

// Broadcast messages of one recorded hour; expected values were read off the
// bits by hand, the GEO navigation message against the RINEX record of the
// same GEO and time (X -33893.928 km, Y 25080.188 km, Z 0, t0 17:00:16, IODN 201).
TEST(SbasDecode, GeoNavigationAgreesWithRinexRecord)
{
    const auto m = Decode("532725DE5F35F9F86255F551C000000000000000000000000000000039", 9).unRecord.stGeoNav;
    EXPECT_EQ(m.uiIodn, 201u);
    // The field keeps the broadcast count of 16 s steps: 3826 * 16 = 61216 s of day, which is
    // 17:00:16. Position is already scaled to metres.
    EXPECT_EQ(m.uiT0 * 16u, 61216u);
    EXPECT_EQ(m.uiUra, 15u);
    EXPECT_DOUBLE_EQ(m.dX, -33893928.0);
    EXPECT_DOUBLE_EQ(m.dY, 25080188.0);
    EXPECT_DOUBLE_EQ(m.dZ, 0.0);
    EXPECT_DOUBLE_EQ(m.dXdot, 0.0);
    EXPECT_DOUBLE_EQ(m.dAGf0, 0.0);
}

TEST(SbasDecode, FastCorrections)
{
    const auto m = Decode("C612C001FFC005FFDFFDFFC000000000000000000001393BB800000004", 4).unRecord.stFast;
    EXPECT_EQ(m.uiIodf, 2u);
    EXPECT_EQ(m.uiIodp, 3u);
    // Values are raw 12-bit counts without a scale. 2047 is the largest such value, and in this
    // message it appears together with UDREI 14.
    const int fc[13] = {0, 2047, 1, 2047, 2047, 2047, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t udrei[13] = {4, 14, 4, 14, 14, 14, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(m.aiFc[i], fc[i]) << i;
        EXPECT_EQ(m.auiUdrei[i], udrei[i]) << i;
    }
}

TEST(SbasDecode, PrnMask)
{
    const auto m = Decode("C607FFFFFFFC0000000000000000000001000000000000000000000026", 1).unRecord.stMask;
    EXPECT_EQ(m.uiIodp, 0u);
    // GPS 1-32 and SBAS mask position 122
    EXPECT_EQ(m.aucMask[0], 0xFF);
    EXPECT_EQ(m.aucMask[3], 0xFF);
    EXPECT_EQ(m.aucMask[4], 0x00);
    // Mask bits run from the high bit of each byte, with position p at index p - 1. For 122 that
    // is byte 15, and 0x80 >> 1 = 0x40.
    EXPECT_EQ(m.aucMask[121 / 8], 0x80u >> (121 % 8));
    int count = 0;
    for (uint8_t b : m.aucMask) for (int i = 0; i < 8; ++i) count += (b >> i) & 1;
    // 32 GPS bits and one SBAS bit; the total catches stray bits in bytes not looked at above.
    EXPECT_EQ(count, 33);
}

TEST(SbasDecode, IgpMaskAndDelays)
{
    const auto mask = Decode("534920FFFF001FFF803FFFC007FFE00FFFF001FFF803FFFC007FFE0022", 18).unRecord.stIgpMask;
    EXPECT_EQ(mask.uiNumBands, 4u);
    EXPECT_EQ(mask.uiBand, 8u);
    EXPECT_EQ(mask.uiIodi, 0u);
    int count = 0;
    for (uint8_t b : mask.aucMask) for (int i = 0; i < 8; ++i) count += (b >> i) & 1;
    EXPECT_EQ(count, 120);
    EXPECT_EQ(mask.aucMask[0], 0xFF);
    EXPECT_EQ(mask.aucMask[2], 0x00);

    const auto d = Decode("9A6A07FDFFEF02D80DC08C0A606303981EE1570DC07AC57BFEFFF78004", 26).unRecord.stIonoDelay;
    EXPECT_EQ(d.uiBand, 8u);
    EXPECT_EQ(d.uiBlock, 1u);
    EXPECT_EQ(d.uiIodi, 0u);
    // Delays are raw counts too. The entries of 510 all come with GIVEI 15.
    const uint32_t givd[15] = {510, 510, 5, 3, 4, 10, 12, 14, 15, 21, 27, 30, 43, 510, 510};
    const uint32_t givei[15] = {15, 15, 11, 7, 6, 6, 6, 6, 7, 7, 8, 11, 13, 15, 15};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(d.astIgp[i].uiGivd, givd[i]) << i;
        EXPECT_EQ(d.astIgp[i].uiGivei, givei[i]) << i;
    }
}

// Velocity code 0 halves carry two satellites each.
TEST(SbasDecode, LongTermWithoutVelocityCarriesTwoSatellitesPerHalf)
{
    const auto m = Decode("9A647B50000000FC120A0000001FE8321C0000003EB2CB00000007E010", 25).unRecord.stLongTerm;
    // Columns follow the order of got below. With velocity code 0 no rates are sent, so the fields
    // named for rates hold the second satellite's offsets: in the first half, mask number 18 has
    // IODE 10 and a clock offset of -3.
    const int expect[2][14] = {{0, 15, 106, 0, 0, 0, -16, 18, 10, 0, 0, 0, -3, 0},
                               {0, 25, 14, 0, 0, 0, -21, 11, 44, 0, 0, 0, -16, 0}};
    for (int h = 0; h < 2; ++h) {
        const StSbasLongTermHalf_t& x = m.astHalf[h];
        const int got[14] = {int(x.uiVelocityCode), int(x.uiMaskNo), int(x.uiIode), x.iDx, x.iDy, x.iDz, x.iDaf0,
                             int(x.uiMaskNo2), int(x.uiIode2), x.iDxdot, x.iDydot, x.iDzdot, x.iDaf1, int(x.uiIodp)};
        for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], expect[h][i]) << h << "/" << i;
    }
}

TEST(SbasDecode, LongTermWithVelocitySignExtendsEveryField)
{
    MsgBuilder b(25);
    // first half: velocity code 1, extremes of each signed field
    b.Put(14, 1, 1).Put(15, 6, 51).Put(21, 8, 255).Put(29, 11, -1024).Put(40, 11, 1023).Put(51, 11, -1)
        .Put(62, 11, -1024).Put(73, 8, -128).Put(81, 8, 127).Put(89, 8, -1).Put(97, 8, -128).Put(105, 13, 5399)
        .Put(118, 2, 3);
    StSbasMessage_t msg;
    int type = 0;
    ASSERT_EQ(SbasDecodeMessage(b.Bytes().data(), SBAS_MSG_PAYLOAD_BITS, 135, 1, 2, &msg, &type), SBAS_DECODE_OK);
    const StSbasLongTermHalf_t& h = msg.unRecord.stLongTerm.astHalf[0];
    EXPECT_EQ(h.uiVelocityCode, 1u);
    EXPECT_EQ(h.uiMaskNo, 51u);
    EXPECT_EQ(h.uiIode, 255u);
    EXPECT_EQ(h.iDx, -1024);
    EXPECT_EQ(h.iDy, 1023);
    EXPECT_EQ(h.iDz, -1);
    EXPECT_EQ(h.iDaf0, -1024);
    EXPECT_EQ(h.iDxdot, -128);
    EXPECT_EQ(h.iDydot, 127);
    EXPECT_EQ(h.iDzdot, -1);
    EXPECT_EQ(h.iDaf1, -128);
    EXPECT_EQ(h.uiT0, 5399u);
    EXPECT_EQ(h.uiIodp, 3u);
    // Nothing was put into the second half, so a mask number other than 0 would mean that the
    // halves overlap.
    EXPECT_EQ(msg.unRecord.stLongTerm.astHalf[1].uiMaskNo, 0u);
}

TEST(SbasDecode, MixedCorrectionsAndAlmanac)
{
    MsgBuilder b(24, 0x9A);
    // Velocity code 0 at bit 120 selects narrower fields: dx has 9 bits and the clock offset 10,
    // against 11 each with code 1. -256 and 511 are therefore extremes here, and reading 11 bits
    // would take in part of the next field.
    b.Put(14, 12, -2048).Put(26, 12, 2047).Put(86, 4, 13).Put(90, 4, 15).Put(110, 2, 2).Put(112, 2, 3).Put(114, 2, 1)
        .Put(120, 1, 0).Put(121, 6, 7).Put(127, 8, 99).Put(135, 9, -256).Put(162, 10, 511);
    StSbasMessage_t msg;
    int type = 0;
    ASSERT_EQ(SbasDecodeMessage(b.Bytes().data(), SBAS_MSG_PAYLOAD_BITS, 131, 1, 2, &msg, &type), SBAS_DECODE_OK);
    const StSbasMixedCorrMsg_t& m = msg.unRecord.stMixed;
    EXPECT_EQ(m.aiFc[0], -2048);
    EXPECT_EQ(m.aiFc[1], 2047);
    EXPECT_EQ(m.auiUdrei[0], 13u);
    EXPECT_EQ(m.auiUdrei[1], 15u);
    EXPECT_EQ(m.uiIodp, 2u);
    EXPECT_EQ(m.uiBlockId, 3u);
    EXPECT_EQ(m.uiIodf, 1u);
    EXPECT_EQ(m.stHalf.uiMaskNo, 7u);
    EXPECT_EQ(m.stHalf.uiIode, 99u);
    EXPECT_EQ(m.stHalf.iDx, -256);
    EXPECT_EQ(m.stHalf.iDaf0, 511);

    const auto alm = Decode("C6448661FCB0FD4C000000000000000000000000000000000000000026", 17, 134).unRecord.stGeoAlmanac;
    EXPECT_EQ(alm.astAlm[0].usDataId, 0);
    EXPECT_EQ(alm.astAlm[0].usPrn, 134);
    EXPECT_EQ(alm.astAlm[0].uiHealth, 97u);
    EXPECT_EQ(alm.astAlm[0].iX, -424);
    EXPECT_EQ(alm.astAlm[0].iY, 16211);
    // The message carries one almanac; PRN 0 marks the following entry as empty.
    EXPECT_EQ(alm.astAlm[1].usPrn, 0);
}

TEST(SbasDecode, RejectsShortInputBadPreambleAndNulls)
{
    const auto bytes = FromHex("C612C001FFC005FFDFFDFFC000000000000000000001393BB800000004");
    StSbasMessage_t msg;
    int type = 0;
    // One bit less than the payload is already refused, so the limit is exact.
    EXPECT_EQ(SbasDecodeMessage(bytes.data(), SBAS_MSG_PAYLOAD_BITS - 1, 122, 0, 0, &msg, &type), SBAS_DECODE_TOO_SHORT);
    EXPECT_EQ(SbasDecodeMessage(bytes.data(), 0, 122, 0, 0, &msg, &type), SBAS_DECODE_TOO_SHORT);
    EXPECT_EQ(SbasDecodeMessage(nullptr, 250, 122, 0, 0, &msg, &type), SBAS_DECODE_BAD_ARGUMENT);
    EXPECT_EQ(SbasDecodeMessage(bytes.data(), 250, 122, 0, 0, nullptr, &type), SBAS_DECODE_BAD_ARGUMENT);
    EXPECT_EQ(SbasDecodeMessage(bytes.data(), 250, 122, 0, 0, &msg, nullptr), SBAS_DECODE_BAD_ARGUMENT);

    // an L5 message (4-bit preamble) is not read as an L1 one
    const auto l5 = FromHex("A03D5555BD957D57D7FFFFFFFFFFFFFFFFFFFFFFFC0000000000000312");
    EXPECT_EQ(SbasDecodeMessage(l5.data(), SBAS_MSG_PAYLOAD_BITS, 122, 0, 0, &msg, &type), SBAS_DECODE_BAD_PREAMBLE);

    MsgBuilder unknown(63);
    EXPECT_EQ(SbasDecodeMessage(unknown.Bytes().data(), SBAS_MSG_PAYLOAD_BITS, 122, 0, 0, &msg, &type),
              SBAS_DECODE_UNKNOWN_TYPE);
    // An unknown type is still reported, and the record holds the PRN followed by a cleared word,
    // although msg was used by earlier calls.
    EXPECT_EQ(type, 63);
    EXPECT_EQ(msg.unRecord.auiWord[0], 122u);
    EXPECT_EQ(msg.unRecord.auiWord[1], 0u);
}

// Every type, random content, in a heap block of exactly the 29 bytes that
// hold 226 bits: the address sanitizer sees any read beyond them.
TEST(SbasDecode, NeverReadsPastTheGivenBits)
{
    // The fixed seed makes each run use the same messages, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int type = 0; type < 64; ++type) {
        for (int rep = 0; rep < 20; ++rep) {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[29]);
            for (int i = 0; i < 29; ++i) buf[i] = static_cast<uint8_t>(rng());
            buf[0] = 0xC6;
            // The type fills the upper six bits of the second byte. The low two already belong to
            // the message body and stay random.
            buf[1] = static_cast<uint8_t>((type << 2) | (buf[1] & 3));
            StSbasMessage_t msg;
            int got = -1;
            const int rc = SbasDecodeMessage(buf.get(), SBAS_MSG_PAYLOAD_BITS, 140, 0, 0, &msg, &got);
            EXPECT_EQ(got, type);
            // SbasRecordSize and the decoder must know the same types: a size of 0 goes with an
            // unknown type. A type added to only one of them fails here.
            EXPECT_EQ(rc, SbasRecordSize(type) ? SBAS_DECODE_OK : SBAS_DECODE_UNKNOWN_TYPE) << type;
        }
    }
}

}  // namespace
