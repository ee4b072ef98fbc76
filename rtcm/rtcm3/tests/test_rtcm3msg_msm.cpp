// MSM header, elements and the seven MSM message classes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "common/util/zol_util.h"

namespace
{
using Bytes = std::vector<unsigned char>;

// Mask bits count from the top: 0x80000000 in sat1 is satellite 1 and in sat2 satellite 33. The
// cell flags are not touched, so a test that wants cells must set m_CellMask itself. Lengths and
// offsets follow from these counts, so the masks go in before GetBitLength, Layout or Encode.
void SetMasks(CRTCMMSMBase& m, uint32_t sat1, uint32_t sat2, uint32_t sig)
{
    m.m_Header.m_SatMask1.SetValue(sat1);
    m.m_Header.m_SatMask2.SetValue(sat2);
    m.m_Header.m_SignalMask.SetValue(sig);
}

TEST(RtcmMsmHeader, KnownBits)
{
    // The first 12 bits, 0x432, are 1074, and the zero bits after them are the station.
    unsigned char body[32] = {0x43, 0x20, 0x00};
    CRTCMV32Header h;
    EXPECT_EQ(h.GetBitLength(), 169);
    h.Decode(body);
    EXPECT_EQ(h.m_MsgNumber.Value(), 1074u);
    EXPECT_EQ(h.m_StationID.Value(), 0u);
    EXPECT_EQ(h.GetBitLength(), 169);

    unsigned char b2[32] = {0};
    // Bit 54, right behind the 12 + 12 + 30 bits of number, station and epoch. The neighbours on
    // both sides must stay 0, which catches a field placed one bit off.
    b2[6] = 0x02;
    h.Decode(b2);
    EXPECT_EQ(h.m_MultipleMsg.Value(), 1u);
    EXPECT_EQ(h.m_GnssEpochTime.Value(), 0u);
    EXPECT_EQ(h.m_IODS.Value(), 0u);
    EXPECT_EQ(h.m_Reserved.BitOffset(), 58u);
    EXPECT_EQ(h.m_SignalMask.BitOffset(), 137u);
}

TEST(RtcmMsmHeader, Counts)
{
    // The satellite count runs over both masks, so the first case is 2 + 1 = 3 satellites, with 2
    // signals. The last one fills both masks to reach 64.
    struct Case { uint32_t s1, s2, sig; int nsat, nsig; } cases[] = {
        {0xC0000000u, 0x00000001u, 0x41000000u, 3, 2},
        {0, 0, 0, 0, 0},
        {0xFF000000u, 0, 0xFF000000u, 8, 8},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 64, 1},
    };
    for (const auto& k : cases) {
        CRTCMV32Header h;
        h.m_SatMask1.SetValue(k.s1);
        h.m_SatMask2.SetValue(k.s2);
        h.m_SignalMask.SetValue(k.sig);
        EXPECT_EQ(RtcmMsmNumSats(h), k.nsat);
        EXPECT_EQ(RtcmMsmNumSignals(h), k.nsig);
    }
}

TEST(RtcmMsmElement, SignedFineRange)
{
    unsigned char b[4] = {0x80, 0x00}; // 15 bits 100000000000000
    CRTCMMSM_SigFPsr e;
    e.Decode(b, 0);
    EXPECT_EQ(static_cast<int64_t>(e.m_Value.Value()), -16384);
    // GetValue gives the raw 15-bit pattern, Value the sign-extended number, and they differ as
    // soon as the top bit is set.
    EXPECT_EQ(e.m_Value.GetValue(), 16384u);
    e.m_Value.SetValue(static_cast<uint64_t>(-1));
    unsigned char out[2] = {0, 0};
    // Encodes at the offset that the Decode above set, bit 0. Fifteen ones fill 0xFF and the upper
    // seven bits of the second byte, leaving 0xFE.
    e.Encode(out, 2);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFE);
    // A null payload only places the field.
    e.Decode(nullptr, 169);
    EXPECT_EQ(e.m_Value.BitOffset(), 169u);
    EXPECT_EQ(e.m_Value.Value(), 32767u); // SetValue stores the pattern
    EXPECT_EQ(e.GetBitLength(), 15);
}

TEST(RtcmMsm, Msm4LayoutOfTwoSatellitesTwoSignals)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    // Two satellites (3 and 4) by two signals (2 and 18) give four cell flags, of which three are
    // set below.
    SetMasks(*m, 0x30000000u, 0, 0x40004000u);
    const int flags[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) m->m_CellMask[i].m_Value.SetValue(static_cast<uint64_t>(flags[i]));
    EXPECT_EQ(m->NumCells(), 3);
    // 169 header + 4 cell flags + 2 * 18 per satellite + 3 * 48 per cell. The cleared flag costs
    // its own bit but no signal data.
    EXPECT_EQ(m->GetBitLength(), 353);
    m->Layout();
    // Fields are stored by kind and not by satellite: both rough milliseconds come first, then
    // both rough ranges, then each signal field for all three cells. The last one starts at 347
    // and takes 6 bits, ending at 353.
    const struct { const CRTCMBit& f; uint32_t at; } cases[] = {
        {m->m_CellMask[0].m_Value, 169}, {m->m_CellMask[3].m_Value, 172},
        {m->m_SatNms[0].m_Value, 173}, {m->m_SatNms[1].m_Value, 181},
        {m->m_SatRrange[0].m_Value, 189}, {m->m_SatRrange[1].m_Value, 199},
        {m->m_SigFPsr[0].m_Value, 209}, {m->m_SigFPsr[1].m_Value, 224}, {m->m_SigFPsr[2].m_Value, 239},
        {m->m_SigFPrange[0].m_Value, 254}, {m->m_SigFPrange[1].m_Value, 276}, {m->m_SigFPrange[2].m_Value, 298},
        {m->m_SigLockTime[0].m_Value, 320}, {m->m_SigLockTime[1].m_Value, 324}, {m->m_SigLockTime[2].m_Value, 328},
        {m->m_SigHalfCycle[0].m_Value, 332}, {m->m_SigHalfCycle[1].m_Value, 333}, {m->m_SigHalfCycle[2].m_Value, 334},
        {m->m_SigCNRs[0].m_Value, 335}, {m->m_SigCNRs[1].m_Value, 341}, {m->m_SigCNRs[2].m_Value, 347},
    };
    for (const auto& k : cases) EXPECT_EQ(k.f.BitOffset(), k.at);
}

// An MSM4 body written field by field with the library's bit writer decodes
// to the values put in.
TEST(RtcmMsm, Msm4KnownAnswer)
{
    unsigned char b[64] = {0};
    int p = 0;
    // Both writers advance p by the width written, so the order of the calls below is the layout
    // of the body.
    auto put = [&](int w, unsigned v) { setbitu(b, p, w, v); p += w; };
    auto puts = [&](int w, int v) { setbits(b, p, w, v); p += w; };
    put(12, 1124); put(12, 4095); put(30, 345600000u); put(1, 1); put(3, 5); put(7, 0); put(2, 1); put(2, 2);
    put(1, 1); put(3, 4);
    put(32, 0x00010000u); put(32, 0x80000000u); // satellites 16 and 33
    put(32, 0x20000000u);                       // signal 3
    put(1, 1); put(1, 1);                       // both cells
    put(8, 70); put(8, 255);                    // rough ms (255: invalid, carried as is)
    put(10, 1023); put(10, 0);
    puts(15, -16384); puts(15, 16383);
    puts(22, -2097152); puts(22, 12345);
    put(4, 15); put(4, 1);
    put(1, 1); put(1, 0);
    put(6, 63); put(6, 20);
    // Checks the hand-written body before the decoder sees it: 169 + 2 + 36 + 96 = 303 bits, or 38
    // bytes. A slip in a width above would stop the test here instead of looking like a decoding
    // error.
    ASSERT_EQ(p, 169 + 2 + 2 * 18 + 2 * 48);

    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    // Decoding succeeds although 1124 is not this class's number, so a caller that cares about the
    // number has to check it separately.
    ASSERT_EQ(RtcmDecodeBody(*m, b, (p + 7) / 8), ERtcmDecode_OK);
    EXPECT_EQ(m->m_Header.m_MsgNumber.Value(), 1124u);
    EXPECT_EQ(m->m_Header.m_StationID.Value(), 4095u);
    EXPECT_EQ(m->m_Header.m_GnssEpochTime.Value(), 345600000u);
    EXPECT_EQ(m->m_Header.m_MultipleMsg.Value(), 1u);
    EXPECT_EQ(m->m_Header.m_IODS.Value(), 5u);
    EXPECT_EQ(m->m_Header.m_ExtClock.Value(), 2u);
    EXPECT_EQ(m->m_Header.m_SmoothInterval.Value(), 4u);
    EXPECT_EQ(m->NumSats(), 2);
    EXPECT_EQ(m->NumCells(), 2);
    EXPECT_EQ(m->m_SatNms[1].m_Value.Value(), 255u);
    EXPECT_EQ(m->m_SatRrange[0].m_Value.Value(), 1023u);
    EXPECT_EQ(static_cast<int64_t>(m->m_SigFPsr[0].m_Value.Value()), -16384);
    EXPECT_EQ(static_cast<int64_t>(m->m_SigFPsr[1].m_Value.Value()), 16383);
    EXPECT_EQ(static_cast<int64_t>(m->m_SigFPrange[0].m_Value.Value()), -2097152);
    EXPECT_EQ(static_cast<int64_t>(m->m_SigFPrange[1].m_Value.Value()), 12345);
    EXPECT_EQ(m->m_SigLockTime[0].m_Value.Value(), 15u);
    EXPECT_EQ(m->m_SigHalfCycle[0].m_Value.Value(), 1u);
    EXPECT_EQ(m->m_SigCNRs[1].m_Value.Value(), 20u);
    EXPECT_TRUE(m->IsThisMessage(b) == false); // 1124 is not the class's own number
    // Encoding gives the same body back.
    Bytes out(static_cast<size_t>((p + 7) / 8), 0xEE);
    // The 0xEE fill makes a byte that Encode leaves unwritten stand out in the comparison.
    m->Encode(out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(Bytes(b, b + out.size()), out);
}

TEST(RtcmMsm, LongestMsm7)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM7>();
    // 64 satellites by one signal reach the limit of 64 cells: 169 + 64 + 64 * 36 + 64 * 80 = 7657
    // bits.
    SetMasks(*m, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000001u);
    for (auto& c : m->m_CellMask) c.m_Value.SetValue(1);
    EXPECT_EQ(m->GetBitLength(), 7657);
    EXPECT_EQ((m->GetBitLength() + 7) / 8, 958);
}

TEST(RtcmMsm, CellMaskOver64IsHeaderOnly)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    SetMasks(*m, 0xFF000000u, 0, 0xFF800000u); // 8 x 9 = 72
    m->m_Header.m_MsgNumber.SetValue(1074);
    m->m_SatNms[0].m_Value.SetValue(99);
    EXPECT_EQ(m->GetBitLength(), -1);
    Bytes out(40, 0xEE);
    m->Encode(out.data(), 40);
    // Byte 21 starts with bit 168, the last of the header, so the mask keeps just the seven bits
    // behind it.
    EXPECT_EQ(out[21] & 0x7F, 0); // bit 169 on is left as the header's last byte cleared it
    EXPECT_EQ(out[22], 0xEE);     // nothing beyond the header
    // With ones behind the header, a decoder that went on to the satellite data would read 255
    // into m_SatNms[0]. The 0 expected below shows that it stopped, while the header fields are
    // already filled when BadCount comes back.
    out.assign(200, 0xFF);
    CRTCMV32Header h;
    h.m_MsgNumber.SetValue(1074);
    h.m_SatMask1.SetValue(0xFF000000u);
    h.m_SignalMask.SetValue(0xFF800000u);
    h.Encode(out.data(), 200);
    auto d = std::make_unique<CRTCMMSGV32_MSM4>();
    EXPECT_EQ(RtcmDecodeBody(*d, out.data(), 200), ERtcmDecode_BadCount);
    EXPECT_EQ(d->m_Header.m_SignalMask.Value(), 0xFF800000u);
    EXPECT_EQ(d->m_SatNms[0].m_Value.Value(), 0u);
}

TEST(RtcmMsm, NoSignalsStillCarriesSatelliteData)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM5>();
    // Five satellites and no signals give no cell flags and no cells, yet 36 bits for each
    // satellite remain.
    SetMasks(*m, 0xF8000000u, 0, 0);
    EXPECT_EQ(m->GetBitLength(), 169 + 5 * 36);
}

TEST(RtcmMsm, Msm1OneCellAndShortBuffer)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM1>();
    m->m_Header.m_MsgNumber.SetValue(1071);
    SetMasks(*m, 0x80000000u, 0, 0x40000000u);
    m->m_CellMask[0].m_Value.SetValue(1);
    m->m_SatRrange[0].m_Value.SetValue(0x3FF);
    m->m_SigFPsr[0].m_Value.SetValue(static_cast<uint64_t>(-2));
    // 169 + 1 flag + 10 rough range + 15 fine range, which needs 25 bytes.
    EXPECT_EQ(m->GetBitLength(), 195);
    m->Layout();
    EXPECT_EQ(m->m_SigFPsr[0].m_Value.BitOffset(), 180u);
    Bytes full(25, 0);
    m->Encode(full.data(), 25);
    EXPECT_EQ(getbits(full.data(), 180, 15), -2);
    Bytes part(25, 0xAA);
    // 24 bytes end at bit 192, inside the fine range at 180 to 194. A field that does not fit is
    // dropped whole, not cut, and the byte past the given length stays as it was.
    m->Encode(part.data(), 24);
    EXPECT_EQ(getbitu(part.data(), 170, 10), 0x3FFu);
    EXPECT_EQ(part[24], 0xAA);
    EXPECT_EQ(getbitu(part.data(), 180, 4), 0u); // cleared by the rough range, fine range left out
}

TEST(RtcmMsm, CellsMapInMaskOrderAndOldValuesStay)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM3>();
    SetMasks(*m, 0xC0000000u, 0, 0xC0000000u);
    // Signal arrays are packed: index j counts the set flags, not the mask positions. The cleared
    // flag at position 1 leaves no gap, so positions 0, 2 and 3 map to j = 0, 1 and 2.
    const int flags[] = {1, 0, 1, 1};
    for (int i = 0; i < 4; ++i) m->m_CellMask[i].m_Value.SetValue(static_cast<uint64_t>(flags[i]));
    for (int j = 0; j < 3; ++j) m->m_SigFPsr[j].m_Value.SetValue(static_cast<uint64_t>(100 + j));
    m->m_Header.m_MsgNumber.SetValue(1083);
    Bytes big(static_cast<size_t>((m->GetBitLength() + 7) / 8), 0);
    m->Encode(big.data(), static_cast<int>(big.size()));

    auto d = std::make_unique<CRTCMMSGV32_MSM3>();
    ASSERT_EQ(RtcmDecodeBody(*d, big.data(), static_cast<int>(big.size())), ERtcmDecode_OK);
    EXPECT_EQ(d->NumCells(), 3);
    EXPECT_EQ(d->m_SigFPsr[2].m_Value.Value(), 102u);

    // A smaller message decoded into the same object keeps the third cell.
    auto s = std::make_unique<CRTCMMSGV32_MSM3>();
    SetMasks(*s, 0x80000000u, 0, 0x80000000u);
    s->m_CellMask[0].m_Value.SetValue(1);
    s->m_SigFPsr[0].m_Value.SetValue(7);
    Bytes small(static_cast<size_t>((s->GetBitLength() + 7) / 8), 0);
    s->Encode(small.data(), static_cast<int>(small.size()));
    ASSERT_EQ(RtcmDecodeBody(*d, small.data(), static_cast<int>(small.size())), ERtcmDecode_OK);
    EXPECT_EQ(d->m_SigFPsr[0].m_Value.Value(), 7u);
    // Entries from NumCells() on can be left over from an earlier message, so when an object is
    // reused only those below it belong to the current one.
    EXPECT_EQ(d->m_SigFPsr[2].m_Value.Value(), 102u);
}

TEST(RtcmMsm, NumbersAndRecognition)
{
    std::unique_ptr<CRTCMMSMBase> all[] = {
        std::make_unique<CRTCMMSGV32_MSM1>(), std::make_unique<CRTCMMSGV32_MSM2>(),
        std::make_unique<CRTCMMSGV32_MSM3>(), std::make_unique<CRTCMMSGV32_MSM4>(),
        std::make_unique<CRTCMMSGV32_MSM5>(), std::make_unique<CRTCMMSGV32_MSM6>(),
        std::make_unique<CRTCMMSGV32_MSM7>(),
    };
    const int perSat[] = {10, 10, 10, 18, 36, 18, 36};
    // Bits per cell. MSM3 carries what MSM1 and MSM2 carry together, 15 + 27 = 42, and MSM4 adds 6
    // for the signal strength.
    const int perCell[] = {15, 27, 42, 48, 63, 65, 80};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(all[i]->GetMsgNumber(), 1071 + i);
        SetMasks(*all[i], 0x80000000u, 0, 0x80000000u);
        all[i]->m_CellMask[0].m_Value.SetValue(1);
        // With one satellite, one signal and one cell each length is a plain sum, such as 169 + 1
        // + 10 + 15 = 195 for MSM1.
        EXPECT_EQ(all[i]->GetBitLength(), 169 + 1 + perSat[i] + perCell[i]) << i;
    }
    unsigned char b[32] = {0};
    setbitu(b, 0, 12, 1074);
    EXPECT_TRUE(all[3]->IsThisMessage(b));
    // 1084 is the MSM4 of another constellation. Recognition wants the exact number, unlike
    // RtcmDecodeBody, which took 1124 into this class above.
    setbitu(b, 0, 12, 1084);
    EXPECT_FALSE(all[3]->IsThisMessage(b));
    EXPECT_FALSE(all[3]->IsThisMessage(nullptr));
}
} // namespace
