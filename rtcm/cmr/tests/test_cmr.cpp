// CMR codecs: frame and field known answers, the encoder's table rules, the
// decoder's time folding and epoch completion, and encoder output read back
// through the port framer and the decoder. No recorded CMR stream exists, so
// the frames here are built by hand from the format or by the encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "rtcm/cmr/CmrDecoder.h"
#include "rtcm/cmr/CmrEncoder.h"
#include "gnss/ephem/Ephemeris.h"
#include "common/framer/RecModule.h"
#include "common/framer/Sentence.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"

namespace {

constexpr uint32_t kGps = 0u << 16, kGlo = 1u << 16, kBds = 4u << 16;
constexpr uint32_t kLocked = 0x1C04;

StRangeObs_t Obs(unsigned sat, uint32_t sys, unsigned sig, double psr, double adr, float cn0, float lock = 20.0f,
                 uint32_t bits = kLocked)
{
    StRangeObs_t o{};
    o.usSatIndex = static_cast<uint16_t>(sat);
    o.dPsr = psr;
    o.dAdr = adr;
    o.fCn0 = cn0;
    o.fLockTime = lock;
    o.uiTrackStatus = bits | sys | (sig << 21);
    return o;
}

StRangeEpoch_t Epoch(uint32_t ms, const std::vector<StRangeObs_t>& obs)
{
    StRangeEpoch_t e{};
    e.stHeader.usWeek = 2088;
    e.stHeader.uiMsOfWeek = ms;
    e.uiObsCount = static_cast<uint32_t>(obs.size());
    for (size_t i = 0; i < obs.size(); ++i) e.astObs[i] = obs[i];
    return e;
}

// The CMR messages of a byte stream, as the port framer cuts them.
std::vector<std::vector<uint8_t>> Messages(const uint8_t* bytes, int n)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<char> buf(bytes, bytes + n);
    if (buf.empty()) return out;
    CSentence_CMR framer;
    framer.InitBuf(buf.data(), n);
    char rec[2048];
    while (framer.HasData() == ZOL_FRAMER_READY) {
        int a = static_cast<int>(sizeof(rec));
        if (framer.GetDataFromBuf(rec, &a, nullptr) <= 0) break;
        uint16_t len = 0;
        memcpy(&len, rec + 6, 2);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(rec) + ZOL_RTCM_FRAME_HEADER_SIZE;
        out.emplace_back(p, p + len);
    }
    return out;
}

TEST(CmrFrame, ChecksumKnownAnswerAndFit)
{
    const uint8_t msg[6] = {100, 100, 100, 0, 0, 0}; // bytes sum to 300
    uint8_t out[12];
    ASSERT_EQ(CmrFrameMessage(out, 12, msg, 6), 12);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x93);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(out[10], 197); // (147 + 6 + 300) mod 256
    EXPECT_EQ(out[11], 0x03);
    EXPECT_EQ(CmrFrameMessage(out, 11, msg, 6), 0); // capacity must exceed L + 5
    auto m = Messages(out, 12);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(0, memcmp(m[0].data(), msg, 6));
}

TEST(CmrModel, RecordsOf64And120Bits)
{
    // Header: version 3, station 9, type 0, two satellites; first record
    // without its L2 block.
    CMRMsgType0 w;
    w.clVersion.SetValue(3);
    w.clStation.SetValue(9);
    w.clCount.SetValue(2);
    w.clEpoch.SetValue(123456);
    w.clClockOffset.SetValue(-5);
    uint8_t buf[40] = {};
    w.Layout();
    ASSERT_TRUE(CodecWriteBits(buf, sizeof(buf), 0, 48, 0));
    // write by fields: header, then record 1 at 48 (64 bits), record 2 at 112
    w.usCount = 0;
    ASSERT_TRUE(w.Encode(buf, sizeof(buf)));
    CodecWriteBits(buf, sizeof(buf), 48, 5, 7);             // satellite 7
    CodecWriteBits(buf, sizeof(buf), 48 + 7, 1, 0);         // no L2 block
    CodecWriteBits(buf, sizeof(buf), 48 + 8, 24, 1234567);  // L1 code
    CodecWriteBits(buf, sizeof(buf), 112, 5, 0);            // satellite 32
    CodecWriteBits(buf, sizeof(buf), 112 + 7, 1, 1);
    CodecWriteBits(buf, sizeof(buf), 112 + 72, 16, 0xFFFE); // L2 range difference -2
    CMRMsgType0 r;
    ASSERT_TRUE(r.Decode(buf, 29)); // 48 + 64 + 120 bits = 29 bytes
    ASSERT_EQ(r.usCount, 2);
    EXPECT_EQ(r.clStation.Value(), 9);
    EXPECT_EQ(r.clEpoch.Value(), 123456);
    EXPECT_EQ(r.clClockOffset.Value(), -5);
    EXPECT_EQ(r.aclObs[0].clSat.Value(), 7);
    EXPECT_EQ(r.aclObs[0].clL1Code.Value(), 1234567);
    EXPECT_EQ(r.aclObs[1].clSat.Value(), 0);
    EXPECT_EQ(r.aclObs[1].clL2RangeDiff.Value(), -2);
    EXPECT_FALSE(r.Decode(buf, 28)); // one byte short
    EXPECT_EQ(r.usCount, 1);
    EXPECT_EQ(CmrMsgType(buf, 29), 0);
    CMRMsgType1 t1;
    EXPECT_EQ(t1.GetBitLength(), 200u);
    EXPECT_EQ(t1.clZ.Offset(), 144u);
    CMRMsgType2 t2;
    EXPECT_EQ(t2.GetBitLength(), 648u);
    EXPECT_EQ(t2.aclChar[8].Offset(), 120u);
    EXPECT_EQ(t2.aclChar[24].Offset(), 248u);
}

// A message is full when one more record like its last would not fit the
// 255 bytes a frame's length byte states, or its count is at 31: only then
// may more of the system follow in the same epoch.
TEST(CmrModel, FullMessage)
{
    const struct {
        int records;
        bool l2;
        bool full;
    } cases[] = {
        {0, true, false},  {1, true, false},   {15, true, false},  {16, true, true}, // 246 bytes: no room for 15 more
        {29, false, false}, {30, false, false}, {31, false, true}, // 64-bit records: 254 bytes, and the count's limit
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(300, 0);
        unsigned b = 0;
        auto put = [&](unsigned w, uint64_t v) {
            CodecWriteBits(buf.data(), buf.size(), b, w, v);
            b += w;
        };
        put(3, 3); put(5, 1); put(3, 0); put(5, static_cast<uint64_t>(c.records)); put(18, 1000); put(2, 3); put(12, 0);
        for (int i = 0; i < c.records; ++i) {
            const unsigned start = b;
            put(5, static_cast<uint64_t>(i % 31 + 1)); put(1, 0); put(1, 1); put(1, c.l2 ? 1 : 0);
            b = start + (c.l2 ? 120u : 64u);
        }
        const size_t bytes = (b + 7) / 8;
        CMRMsgType0 m;
        ASSERT_TRUE(m.Decode(buf.data(), bytes)) << c.records;
        EXPECT_EQ(m.IsFull(), c.full) << c.records << " records, L2 " << c.l2 << ", " << bytes << " bytes";
    }
}

class CmrEncoder : public ::testing::Test {
protected:
    int Write(int (CRTCMCMREncoder::*w)(uint8_t*, int, int)) { return (enc.*w)(out, sizeof(out), 0); }
    CRTCMCMREncoder enc;
    StRTCMLockTables_t locks;
    uint8_t out[1030];
    void SetUp() override { ResetRTCMLockTables(&locks); }
};

TEST_F(CmrEncoder, EmptyEpochStillSendsGpsHeader)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(80, 3u << 16, 0, 2e7, 0, 45)}); // Galileo: never taken
    enc.Encode(&e, nullptr, nullptr, &locks);
    EXPECT_EQ(enc.RowCount(), 0);
    EXPECT_EQ(Write(&CRTCMCMREncoder::WriteCmrObs), 12);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(Write(&CRTCMCMREncoder::WriteCmrGloObs), 0);
    EXPECT_EQ(Write(&CRTCMCMREncoder::WriteCmrBdsObs), 0);
    EXPECT_EQ(Write(&CRTCMCMREncoder::WriteCmrRef), 0); // no reference position
}

TEST_F(CmrEncoder, TableRules)
{
    StRangeEpoch_t e = Epoch(1000, {
        Obs(3, kGps, 9, 2.1e7 + 5, 0, 40),      // L2 before its L1: dropped
        Obs(3, kGps, 0, 2.1e7, 0, 25.0f),       // C/N0 25 taken
        Obs(4, kGps, 0, 2.1e7, 0, 24.99f),      // below 25: not taken
        Obs(4, kGps, 9, 2.1e7, 0, 40),          // follows satellite 3's L1, another satellite
        Obs(5, kGps, 0, 2.2e7, 0, 60.0f),
        Obs(5, kGps, 9, 2.2e7 + 4, 0, 60.0f),
        Obs(6, kGps, 0, 2.2e7, 0, 27.0f),
        Obs(6, kGps, 9, 2.2e7, 0, 40, 20.0f, 0x0C0B), // L2 without code lock clears its row's L2
        Obs(7, kGps, 0, 2.2e7, 0, 45, 20.0f, 0x1004), // code only: L1 phase not valid
        Obs(7, kGps, 17, 2.2e7, 0, 45),          // GPS signal 17 is never used
    });
    enc.Encode(&e, nullptr, nullptr, &locks);
    ASSERT_EQ(enc.RowCount(), 4);
    EXPECT_EQ(enc.Row(0).usSat, 3);
    EXPECT_EQ(enc.Row(0).ucL2Present, 0);
    EXPECT_EQ(enc.Row(0).usL1Snr, 0); // (25 - 28) / 2 below 0
    EXPECT_EQ(enc.Row(1).usSat, 5);
    EXPECT_EQ(enc.Row(1).usL1Snr, 15);
    EXPECT_EQ(enc.Row(1).usL2Snr, 15);
    EXPECT_EQ(enc.Row(1).ucL2Present, 1);
    EXPECT_EQ(enc.Row(1).ucL2CodeValid, 1);
    EXPECT_EQ(enc.Row(1).iL2RangeDiff_cm, int32_t(std::trunc((2.2e7 + 4 - enc.Row(1).dL1Quantised_m) * 100)));
    EXPECT_NEAR(enc.Row(1).iL2RangeDiff_cm, 400, 3);
    EXPECT_EQ(enc.Row(2).usSat, 6);
    EXPECT_EQ(enc.Row(2).usL1Snr, 0); // 27 dB-Hz
    EXPECT_EQ(enc.Row(2).ucL2CodeValid, 0);
    EXPECT_EQ(enc.Row(3).ucL1PhaseValid, 0);
}

// GLONASS L2 C/A (type 1) is a satellite's L2 where it has no L2 P (type 5);
// beside L2 P the P one is.
TEST_F(CmrEncoder, GlonassL2CaIsTheL2WhereThereIsNoL2P)
{
    StRangeEpoch_t e = Epoch(1000, {
        Obs(40, kGlo, 0, 2.0e7, 0, 45), Obs(40, kGlo, 1, 2.0e7 + 3, 0, 44),
        Obs(41, kGlo, 0, 2.1e7, 0, 45), Obs(41, kGlo, 1, 2.1e7 + 3, 0, 44), Obs(41, kGlo, 5, 2.1e7 + 5, 0, 40),
    });
    enc.Encode(&e, nullptr, nullptr, &locks);
    ASSERT_EQ(enc.RowCount(), 2);
    EXPECT_EQ(enc.Row(0).ucL2Present, 1);
    EXPECT_NEAR(enc.Row(0).iL2RangeDiff_cm, 300, 3);
    EXPECT_EQ(enc.Row(0).usL2Snr, 11); // 44 dB-Hz
    EXPECT_EQ(enc.Row(1).ucL2Present, 1);
    EXPECT_NEAR(enc.Row(1).iL2RangeDiff_cm, 500, 3) << "L2 P";
    EXPECT_EQ(enc.Row(1).usL2Snr, 10); // 40 dB-Hz
}

TEST_F(CmrEncoder, QuantisedCodeAndPhase)
{
    const double l1 = 0.19029367279836487, l2 = 0.24421021342456825;
    const double psr = 21234567.891, adr1 = -1000.25, adr2 = -779.5;
    StRangeEpoch_t e = Epoch(1000, {Obs(12, kGps, 0, psr, adr1, 45), Obs(12, kGps, 9, psr + 2.345, adr2, 41)});
    enc.Encode(&e, nullptr, nullptr, &locks);
    ASSERT_EQ(enc.RowCount(), 1);
    const auto& r = enc.Row(0);
    const double code = std::trunc(std::fmod(psr, 299792.458) * 8 / l1);
    EXPECT_EQ(r.iL1Code, int32_t(code));
    const double pq = code * l1 / 8 + 70 * 299792.458;
    EXPECT_NEAR(r.dL1Quantised_m, pq, 1e-6);
    EXPECT_LE(std::fabs(r.dL1Quantised_m - psr), l1 / 8);
    EXPECT_EQ(r.iL1Phase, int32_t(std::trunc(std::fmod(pq / l1 - adr1, 2048) * 256)));
    EXPECT_EQ(r.iL2Phase, int32_t(std::round(std::fmod(pq / l2 - adr2, 2048) * 256)));
    EXPECT_EQ(r.iL2RangeDiff_cm, int32_t(std::trunc((psr + 2.345 - pq) * 100)));
    EXPECT_EQ(r.usL1Snr, 8);  // (45 - 28) / 2
    EXPECT_EQ(r.usL2Snr, 10); // 41 / 4
    EXPECT_EQ(r.usL1Slip, 1); // first sight of a locked signal
}

TEST_F(CmrEncoder, SlipCounterFollowsFallingLockTime)
{
    const float locks_s[] = {5.0f, 6.0f, 1.0f, 2.0f, 0.5f};
    const int slips[] = {1, 1, 2, 2, 3};
    for (int k = 0; k < 5; ++k) {
        StRangeEpoch_t e = Epoch(1000 + 1000 * k, {Obs(9, kGps, 0, 2.1e7, 0, 45, locks_s[k])});
        enc.Encode(&e, nullptr, nullptr, &locks);
        EXPECT_EQ(enc.Row(0).usL1Slip, slips[k]) << k;
    }
}

TEST_F(CmrEncoder, SatelliteFieldsAndEpochTimes)
{
    StRangeEpoch_t e = Epoch(10000, {Obs(32, kGps, 0, 2.1e7, 0, 45), Obs(45, kGlo, 0, 2.0e7, 0, 45),
                                     Obs(193, kBds, 0, 3.8e7, 0, 45), Obs(161, kBds, 0, 3.8e7, 0, 45)});
    enc.SetStationId(17);
    enc.Encode(&e, nullptr, nullptr, &locks);
    EXPECT_EQ(enc.EpochField(0), 10000u);
    EXPECT_EQ(enc.EpochField(3), (604800000u + 10000u - 18000u) % 240000u);
    EXPECT_EQ(enc.EpochField(5), (604800000u + 10000u - 14000u) % 240000u);

    int n = Write(&CRTCMCMREncoder::WriteCmrBdsObs);
    auto m = Messages(out, n);
    ASSERT_EQ(m.size(), 1u);
    CMRMsgType0 d;
    ASSERT_TRUE(d.Decode(m[0].data(), m[0].size()));
    EXPECT_EQ(d.clType.Value(), 5);
    EXPECT_EQ(d.clStation.Value(), 17);
    EXPECT_EQ(d.clClockValid.Value(), 3);
    ASSERT_EQ(d.usCount, 1);                 // C33 has no five-bit number: left out
    EXPECT_EQ(d.aclObs[0].clSat.Value(), 1);
    EXPECT_EQ(d.aclObs[0].clPhaseFull.Value(), 1);
    EXPECT_EQ(d.aclObs[0].clL2Follows.Value(), 1);
    n = Write(&CRTCMCMREncoder::WriteCmrObs);
    m = Messages(out, n);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_TRUE(d.Decode(m[0].data(), m[0].size()));
    EXPECT_EQ(d.aclObs[0].clSat.Value(), 0); // PRN 32
    n = Write(&CRTCMCMREncoder::WriteCmrGloObs);
    m = Messages(out, n);
    ASSERT_TRUE(d.Decode(m[0].data(), m[0].size()));
    EXPECT_EQ(d.aclObs[0].clSat.Value(), 8);
    EXPECT_EQ(d.clType.Value(), 3);
}

TEST_F(CmrEncoder, SeventyRowsAtMostAndMessagesOfSixteen)
{
    std::vector<StRangeObs_t> obs;
    for (unsigned s = 1; s <= 37; ++s) obs.push_back(Obs(s, kGps, 0, 2.1e7, 0, 45));
    for (unsigned s = 161; s <= 195; ++s) obs.push_back(Obs(s, kBds, 0, 3.8e7, 0, 45));
    StRangeEpoch_t e = Epoch(1000, obs); // 72 satellites
    enc.Encode(&e, nullptr, nullptr, &locks);
    EXPECT_EQ(enc.RowCount(), 70);
    EXPECT_EQ(enc.Row(69).usSat, 193);
    int n = Write(&CRTCMCMREncoder::WriteCmrObs);
    auto m = Messages(out, n);
    ASSERT_EQ(m.size(), 2u); // GPS 1-32: 16 + 16 (QZSS 33-37 are not GPS)
    EXPECT_EQ(m[0].size(), 6u + 15u * 16u);
    EXPECT_EQ(m[1].size(), 6u + 15u * 16u);
    EXPECT_EQ(Write(&CRTCMCMREncoder::WriteCmrObs) , n); // the writers only read the table
    uint8_t small[300];
    EXPECT_EQ(enc.WriteCmrObs(small, sizeof(small), 0), 0); // all frames or nothing
}

// QZSS satellites share the GPS observation message's number range nowhere:
// a QZSS row never goes out under a GPS PRN (33 in five bits would read G01).
TEST_F(CmrEncoder, QzssIsNeverSentAsAGpsPrn)
{
    StRangeEpoch_t e = Epoch(2000, {Obs(5, kGps, 0, 2.1e7, 0, 45), Obs(33, kGps, 0, 3.7e7, 0, 45),
                                    Obs(37, kGps, 0, 3.7e7, 0, 45)});
    enc.Encode(&e, nullptr, nullptr, &locks);
    const int n = Write(&CRTCMCMREncoder::WriteCmrObs);
    auto m = Messages(out, n);
    ASSERT_EQ(m.size(), 1u);
    CMRMsgType0 d;
    ASSERT_TRUE(d.Decode(m[0].data(), m[0].size()));
    ASSERT_EQ(d.usCount, 1);
    EXPECT_EQ(d.aclObs[0].clSat.Value(), 5);
}

TEST_F(CmrEncoder, ReferenceAndDescription)
{
    StRangeEpoch_t e = Epoch(250000, {Obs(3, kGps, 0, 2.1e7, 0, 45)});
    CCoord ref(-2148519.3456, 4426640.9870, 4044682.1234);
    enc.SetStationId(3);
    enc.Encode(&e, nullptr, &ref, &locks);
    int n = Write(&CRTCMCMREncoder::WriteCmrRef);
    ASSERT_EQ(n, 31);
    auto m = Messages(out, n);
    ASSERT_EQ(m.size(), 1u);
    CMRMsgType1 r;
    ASSERT_TRUE(r.Decode(m[0].data(), m[0].size()));
    EXPECT_EQ(CmrMsgType(m[0].data(), m[0].size()), 1);
    EXPECT_EQ(r.clX.Value(), -2148519345);
    EXPECT_EQ(r.clY.Value(), 4426640987);
    EXPECT_EQ(r.clZ.Value(), 4044682123);
    EXPECT_EQ(r.clEpoch.Value(), 10000);
    EXPECT_EQ(r.aclFlag[3].Value(), 1);
    EXPECT_EQ(r.clMotion.Value(), 1);
    EXPECT_EQ(r.clTrailer1.Value(), 8);
    n = Write(&CRTCMCMREncoder::WriteCmrDesc);
    ASSERT_EQ(n, 87);
    m = Messages(out, n);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0][6], 75);
    EXPECT_EQ(0, memcmp(&m[0][7], "velmaro\0", 8));
    EXPECT_EQ(0, memcmp(&m[0][15], "velmaro\0", 8));
    EXPECT_EQ(0, memcmp(&m[0][31], "velmaro\0", 8));
}

// ---- decoder ---------------------------------------------------------------

// Approximate ranges as the station's table would hold them after a
// reference message (here set by the test: no ephemerides involved).
void FillRanges(StApproxRangeTable_t& t, const std::map<unsigned, double>& m)
{
    t.iEnabled = 1;
    for (const auto& kv : m) {
        t.astEntry[kv.first].iValid = 1;
        t.astEntry[kv.first].iSat = static_cast<int32_t>(kv.first);
        t.astEntry[kv.first].dRange = kv.second;
    }
}

// A GLONASS ephemeris the store takes, with the frequency number field
// (channel + 7) the decoder reads.
void AddGloEphem(CEphemeris& eph, unsigned sat, unsigned freqField)
{
    StGloEphem_t g{};
    g.usSatIndex = static_cast<uint16_t>(sat);
    g.usFreqChan = static_cast<uint16_t>(freqField);
    g.uIssue = 40;
    g.uEphTimeMs = 36000000;
    g.dPosX = 1.0e7;
    g.dPosY = -1.5e7;
    g.dPosZ = 1.8e7;
    eph.SetGloEphem(g);
}

class Sink : public CRTCMObsOutput {
public:
    void OnEpochComplete() override
    {
        // as the decoder object does: publish, then clear the observations
        if (pStation->m_stEpoch.uiObsCount > 0) {
            ++iEpochs;
            last = pStation->m_stEpoch;
            if (pAll != nullptr) pAll->push_back({last, iMessage});
            pStation->ClearObservations();
        }
    }
    struct Published {
        StBaseObsEpoch_t epoch;
        int iAfterMessage; // the message whose decoding published it
    };
    CRTCMBaseStation* pStation = nullptr;
    int iEpochs = 0;
    StBaseObsEpoch_t last{};
    std::vector<Published>* pAll = nullptr; // every epoch published, when set
    int iMessage = 0;
};

void Wire(CRTCMMsgObsCMR& d, StRTCMLockTables_t* locks, CRTCMBaseStation* st, CRTCMObsOutput* out,
          StApproxRangeTable_t* ranges, const GPSTime* rx, const CEphemeris* eph)
{
    d.m_pLockTables = locks;
    d.m_pBaseStation = st;
    d.m_pOutput = out;
    d.m_pApproxRange = ranges;
    d.m_pRoverTime = rx;
    d.SetEphemeris(eph);
}

TEST(CmrDecoderTime, FoldsIntoTheWindowAroundTheReceiver)
{
    const struct {
        double t, tref;
        int week;
        double want;
        int wantWeek;
    } cases[] = {
        {239.999, 100000.0, 2000, 100079.999, 2000},
        {0.0, 100000.0, 2000, 100080.0, 2000},
        {40.0, 100000.0, 2000, 99880.0, 2000}, // exactly 120 s off: the earlier time
        {200.0, 30.0, 2001, 604760.0, 2000}, // end of the previous week
        {10.0, 30.0, 2001, 10.0, 2001},
    };
    for (const auto& c : cases) {
        double t = 0;
        int w = 0;
        CRTCMMsgObsCMR::FoldTime(c.t, c.tref, c.week, &t, &w);
        EXPECT_NEAR(t, c.want, 1e-6) << c.t << " " << c.tref;
        EXPECT_EQ(w, c.wantWeek) << c.t;
        EXPECT_GE(t + (w - c.week) * 604800.0, c.tref - 120.0);
        EXPECT_LT(t + (w - c.week) * 604800.0, c.tref + 120.0);
    }
}

class CmrRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRTCMLockTables(&encLocks);
        ResetRTCMLockTables(&decLocks);
        sink.pStation = &station;
        rx = GPSTime(2088, 0.0);
        Wire(dec, &decLocks, &station, &sink, &table, &rx, &eph);
        enc.SetStationId(5);
    }
    // Decodes one message; after a reference message the table is filled
    // again, as the station's approximate ranges would be.
    int Feed(const std::vector<uint8_t>& m)
    {
        const int type = dec.DecodeMessage(m.data(), m.size());
        if (type == 1) FillRanges(table, ranges);
        return type;
    }
    // A type 1 message of the encoder for a position.
    std::vector<uint8_t> RefMessage(const CCoord& pos)
    {
        StRangeEpoch_t e = Epoch(1000, {});
        enc.Encode(&e, nullptr, &pos, &encLocks);
        uint8_t out[64];
        int n = enc.WriteCmrRef(out, sizeof(out), 0);
        auto m = Messages(out, n);
        return m.empty() ? std::vector<uint8_t>() : m[0];
    }
    // Encodes one epoch and feeds the chosen writers' frames to the decoder.
    void Run(const StRangeEpoch_t& e, bool gps, bool glo, const CCoord* ref = nullptr)
    {
        enc.Encode(&e, nullptr, ref != nullptr ? ref : &refPos, &encLocks);
        std::vector<uint8_t> stream;
        uint8_t out[1030];
        int n = enc.WriteCmrRef(out, sizeof(out), 0);
        stream.insert(stream.end(), out, out + n);
        if (gps) {
            n = enc.WriteCmrObs(out, sizeof(out), 0);
            stream.insert(stream.end(), out, out + n);
        }
        if (glo) {
            n = enc.WriteCmrGloObs(out, sizeof(out), 0);
            stream.insert(stream.end(), out, out + n);
        }
        for (const auto& m : Messages(stream.data(), static_cast<int>(stream.size()))) ASSERT_GE(Feed(m), 0);
    }
    CRTCMCMREncoder enc;
    CRTCMMsgObsCMR dec;
    StRTCMLockTables_t encLocks, decLocks;
    CRTCMBaseStation station;
    StApproxRangeTable_t table{};
    std::map<unsigned, double> ranges;
    Sink sink;
    GPSTime rx;
    CEphemeris eph;
    CCoord refPos{-2148519.3456, 4426640.9870, 4044682.1234};
};

TEST_F(CmrRoundTrip, GpsObservationsComeBack)
{
    const double psr5 = 21234567.891, psr9 = 23456789.012;
    ranges[5] = psr5 + 1234.0; // approximate ranges within half a light-millisecond
    ranges[9] = psr9 - 5000.0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t ms = 345600000u + 1000u * k;
        rx = GPSTime(2088, ms / 1000.0 + 0.3);
        const double adr5 = (psr5 + k) / 0.19029367279836487 - 100.3;
        StRangeEpoch_t e = Epoch(ms, {Obs(5, kGps, 0, psr5 + k, adr5, 45),
                                      Obs(5, kGps, 9, psr5 + k + 3.21, -(psr5 + k) / 0.24421021342456825, 39),
                                      Obs(9, kGps, 0, psr9, 0.0, 50)});
        Run(e, true, false);
    }
    // Each epoch is complete with its GPS message (only GPS expected).
    ASSERT_EQ(sink.iEpochs, 3);
    const StBaseObsEpoch_t& b = sink.last;
    EXPECT_EQ(b.uiWeek, 2088u);
    EXPECT_NEAR(b.dSecOfWeek + 0, 345602.0, 1e-9);
    EXPECT_EQ(b.stStation.iStationId, 5);
    EXPECT_NEAR(b.stStation.dX + 0, -2148519.345, 1e-9);
    ASSERT_EQ(b.uiObsCount, 3u);
    EXPECT_EQ(b.astObs[0].usSatIndex, 5);
    EXPECT_NEAR(b.astObs[0].dPsr + 0, psr5 + 2, 0.19029367279836487 / 8);
    EXPECT_NEAR(b.astObs[0].dAdr + 0, (psr5 + 2) / 0.19029367279836487 - 100.3, 0.02);
    EXPECT_EQ(b.astObs[0].uiTrackStatus, 0x1C04u);
    EXPECT_FLOAT_EQ(b.astObs[0].fCn0 + 0, 44.0f); // SNR 8
    EXPECT_NEAR(b.astObs[0].fLockTime + 0, 47.0f, 1e-3); // 45 s at first sight, then 1 s per epoch
    EXPECT_EQ(b.astObs[1].usSatIndex, 5);
    EXPECT_NEAR(b.astObs[1].dPsr + 0, psr5 + 2 + 3.21, 0.03);
    EXPECT_EQ(b.astObs[1].uiTrackStatus, 0x1201C0Bu);
    EXPECT_FLOAT_EQ(b.astObs[1].fCn0 + 0, 36.0f);
    EXPECT_EQ(b.astObs[2].usSatIndex, 9);
    EXPECT_NEAR(b.astObs[2].dPsr + 0, psr9, 0.03);
}

TEST_F(CmrRoundTrip, ObservationsBeforeTheReferenceAreDropped)
{
    ranges[5] = 2.1e7;
    enc.Encode(nullptr, nullptr, nullptr, &encLocks);
    StRangeEpoch_t e = Epoch(1000, {Obs(5, kGps, 0, 2.1e7, 0, 45)});
    enc.Encode(&e, nullptr, nullptr, &encLocks);
    uint8_t out[1030];
    int n = enc.WriteCmrObs(out, sizeof(out), 0);
    rx = GPSTime(2088, 1.0);
    FillRanges(table, ranges);
    for (const auto& m : Messages(out, n)) Feed(m);
    EXPECT_FALSE(dec.ReferenceKnown());
    EXPECT_EQ(station.m_stEpoch.uiObsCount, 0u);
}

TEST_F(CmrRoundTrip, ReferenceChangeResetsLocksAndRanges)
{
    StRangeEpoch_t e = Epoch(1000, {});
    rx = GPSTime(2088, 1.0);
    decLocks.aiPhaseOffset[7] = 123; // the tables start again whole
    decLocks.aiCmrWord[10] = 5;
    Run(e, false, false);
    EXPECT_EQ(decLocks.aiCmrWord[10], -1);
    EXPECT_EQ(decLocks.aiPhaseOffset[7], 0);
    // The same reference: nothing reset.
    table.astEntry[200].iValid = 1;
    decLocks.aiCmrWord[10] = 5;
    dec.DecodeMessage(RefMessage(refPos).data(), 25);
    EXPECT_EQ(table.astEntry[200].iValid, 1);
    EXPECT_EQ(decLocks.aiCmrWord[10], 5);
    // 2 mm away: locks and ranges reset.
    station.m_stEpoch.uiWeek = 2088;
    station.m_stEpoch.dSecOfWeek = 2.0;
    CCoord moved(refPos.dX + 0.002, refPos.dY, refPos.dZ);
    dec.DecodeMessage(RefMessage(moved).data(), 25);
    EXPECT_EQ(table.astEntry[200].iValid, 0);
    EXPECT_EQ(decLocks.aiCmrWord[10], -1);
    EXPECT_NEAR(station.m_stEpoch.stStation.dX + 0, refPos.dX + 0.002, 1e-3);
    // Its next step a second later is a moving base's: the lock times go
    // on (the ranges are taken again from the new place).
    decLocks.aiCmrWord[10] = 5;
    station.m_stEpoch.dSecOfWeek = 3.0;
    moved.dX += 0.5;
    dec.DecodeMessage(RefMessage(moved).data(), 25);
    EXPECT_EQ(decLocks.aiCmrWord[10], 5);
    // Six seconds later the station is no moving base any more.
    station.m_stEpoch.dSecOfWeek = 9.0;
    moved.dX += 0.5;
    dec.DecodeMessage(RefMessage(moved).data(), 25);
    EXPECT_EQ(decLocks.aiCmrWord[10], -1);
    // Told its base moves (MODE MOVINGBASE), any step keeps them.
    decLocks.aiCmrWord[10] = 5;
    dec.m_bMovingBaseDeclared = true;
    station.m_stEpoch.dSecOfWeek = 60.0;
    moved.dX += 30.0;
    dec.DecodeMessage(RefMessage(moved).data(), 25);
    EXPECT_EQ(decLocks.aiCmrWord[10], 5);
}

TEST_F(CmrRoundTrip, GlonassCompletesTheEpochOnceExpected)
{
    AddGloEphem(eph, 40, 6);
    ranges[5] = 2.1e7;
    ranges[40] = 1.95e7;
    ranges[41] = 1.95e7; // no ephemeris: skipped
    int epochsAfter[8];
    for (int k = 0; k < 8; ++k) {
        const uint32_t ms = 345600000u + 1000u * k;
        rx = GPSTime(2088, ms / 1000.0);
        StRangeEpoch_t e = Epoch(ms, {Obs(5, kGps, 0, 2.1e7, 0, 45), Obs(40, kGlo, 0, 1.95e7, 0, 45),
                                      Obs(41, kGlo, 0, 1.95e7, 0, 45)});
        e.astObs[1].usGloFreq = 6;
        Run(e, true, k < 3);
        epochsAfter[k] = sink.iEpochs;
    }
    // GPS and GLONASS: published right after the GLONASS message (from the
    // second epoch on, when both are expected). GLONASS then stops: three
    // short epochs wait for the next one, then GPS alone completes at once.
    EXPECT_EQ(epochsAfter[2], 3);
    EXPECT_EQ(epochsAfter[3], 3);
    EXPECT_EQ(epochsAfter[4], 4);
    EXPECT_EQ(epochsAfter[5], 5);
    EXPECT_EQ(epochsAfter[6], 7);
    EXPECT_EQ(epochsAfter[7], 8);
    ASSERT_GE(sink.iEpochs, 1);
}

// Several messages of one epoch: the epoch goes out once, whole, right after
// its last message; a full last message (more of its system could follow)
// holds it until a message of another system or of the next epoch. Epochs of
// G GPS, R GLONASS and C BDS satellites in the writers' order `order`; the
// second epoch loses the messages `lost` (indexes in its message list).
TEST_F(CmrRoundTrip, SplitSystemsMakeOneEpoch)
{
    const struct {
        const char* name;
        int g, r, c;
        const char* order;
        std::set<int> lost;
        int messages;     // of the second epoch, as written
        int publishedAt;  // its message after which that epoch goes out; -1: the next epoch's first
        int sats;         // in that epoch as published
    } cases[] = {
        {"one message per epoch", 8, 0, 0, "G", {}, 1, 0, 8},
        {"one system in two messages", 20, 0, 0, "G", {}, 2, 1, 20},
        {"one system of exactly one full message", 16, 0, 0, "G", {}, 1, -1, 16},
        {"two systems, each split, last one split", 20, 6, 18, "GRC", {}, 5, 4, 44},
        {"two systems, each split, receiver order", 20, 6, 18, "CGR", {}, 5, 4, 44},
        {"full system closed by the next system", 10, 6, 16, "CGR", {}, 3, 2, 32},
        {"lost middle message", 10, 6, 20, "CGR", {1}, 4, 3, 32},
        {"lost first message of a split system", 20, 0, 0, "G", {0}, 2, 1, 4},
        {"lost last message of the last system", 10, 20, 0, "GR", {2}, 3, -1, 26},
        {"GLONASS in two messages last", 32, 17, 0, "GR", {}, 4, 3, 49},
        {"BDS C01-C32 in two full messages (C32 as 0)", 0, 0, 32, "C", {}, 2, -1, 32},
    };
    for (unsigned sat = 38; sat <= 61; ++sat) AddGloEphem(eph, sat, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRTCMMsgObsCMR d;
        CRTCMBaseStation st;
        StRTCMLockTables_t locks;
        ResetRTCMLockTables(&locks);
        ResetRTCMLockTables(&encLocks);
        Sink out;
        std::vector<Sink::Published> all;
        out.pStation = &st;
        out.pAll = &all;
        Wire(d, &locks, &st, &out, &table, &rx, &eph);
        std::vector<StRangeObs_t> obs;
        auto add = [&](unsigned first, int n, uint32_t sys, unsigned l2, double psr) {
            for (int i = 0; i < n; ++i) {
                const unsigned sat = first + static_cast<unsigned>(i);
                obs.push_back(Obs(sat, sys, 0, psr + 1000.0 * i, 0, 45));
                if (sys == kGlo) obs.back().usGloFreq = 6;
                obs.push_back(Obs(sat, sys, l2, psr + 1000.0 * i + 2.0, 0, 45));
                if (sys == kGlo) obs.back().usGloFreq = 6;
                ranges[sat] = psr + 1000.0 * i + 500.0;
            }
        };
        ranges.clear();
        add(1, c.g, kGps, 9, 2.1e7);
        add(38, c.r, kGlo, 5, 1.95e7);
        add(161, c.c, kBds, 17, 3.8e7);
        int message = 0;
        int secondFirst = -1, secondLast = -1, thirdFirst = -1;
        for (int k = 0; k < 4; ++k) {
            const uint32_t ms = 345600000u + 1000u * static_cast<uint32_t>(k);
            rx = GPSTime(2088, ms / 1000.0 + 0.2);
            StRangeEpoch_t e = Epoch(ms, obs);
            enc.Encode(&e, nullptr, &refPos, &encLocks);
            std::vector<std::vector<uint8_t>> msgs;
            uint8_t buf[1030];
            auto write = [&](int n) {
                for (auto& m : Messages(buf, n)) msgs.push_back(m);
            };
            if (k == 0) write(enc.WriteCmrRef(buf, sizeof(buf), 0));
            const size_t before = msgs.size();
            for (const char* o = c.order; *o != 0; ++o) {
                if (*o == 'G') write(enc.WriteCmrObs(buf, sizeof(buf), 0));
                if (*o == 'R') write(enc.WriteCmrGloObs(buf, sizeof(buf), 0));
                if (*o == 'C') write(enc.WriteCmrBdsObs(buf, sizeof(buf), 0));
            }
            if (k == 1) {
                ASSERT_EQ(static_cast<int>(msgs.size() - before), c.messages);
            }
            for (size_t i = 0; i < msgs.size(); ++i) {
                const int index = static_cast<int>(i) - static_cast<int>(before);
                if (k == 1 && c.lost.count(index) != 0) continue;
                if (k == 1 && index == c.publishedAt) secondLast = message;
                if (k == 2 && thirdFirst < 0) thirdFirst = message;
                if (k == 1 && secondFirst < 0) secondFirst = message;
                out.iMessage = message++;
                const int type = d.DecodeMessage(msgs[i].data(), msgs[i].size());
                ASSERT_GE(type, 0);
                if (type == 1) FillRanges(table, ranges);
            }
        }
        // Epochs 0 to 2 each went out once, in order (the fourth may wait).
        ASSERT_GE(all.size(), 3u);
        ASSERT_LE(all.size(), 4u);
        for (size_t i = 0; i < all.size(); ++i)
            EXPECT_NEAR(all[i].epoch.dSecOfWeek + 0, 345600.0 + static_cast<double>(i), 1e-6) << "epoch " << i;
        const int whole = c.g + c.r + c.c;
        for (size_t i : {0u, 2u}) {
            std::set<unsigned> sats;
            for (uint32_t j = 0; j < all[i].epoch.uiObsCount; ++j) sats.insert(all[i].epoch.astObs[j].usSatIndex);
            EXPECT_EQ(static_cast<int>(sats.size()), whole) << "epoch " << i;
            EXPECT_EQ(all[i].epoch.uiObsCount, 2u * static_cast<unsigned>(whole)) << "epoch " << i;
        }
        std::set<unsigned> sats;
        for (uint32_t j = 0; j < all[1].epoch.uiObsCount; ++j) sats.insert(all[1].epoch.astObs[j].usSatIndex);
        EXPECT_EQ(static_cast<int>(sats.size()), c.sats);
        EXPECT_EQ(all[1].epoch.uiObsCount, 2u * static_cast<unsigned>(c.sats));
        EXPECT_EQ(all[1].iAfterMessage, c.publishedAt >= 0 ? secondLast : thirdFirst)
            << "second epoch's messages " << secondFirst << " to " << thirdFirst - 1;
    }
}

TEST(CmrDecoderRandom, RandomBytesFailCleanly)
{
    auto dec = std::make_unique<CRTCMMsgObsCMR>();
    auto station = std::make_unique<CRTCMBaseStation>();
    auto locks = std::make_unique<StRTCMLockTables_t>();
    auto table = std::make_unique<StApproxRangeTable_t>();
    ResetRTCMLockTables(locks.get());
    std::map<unsigned, double> all;
    for (unsigned s = 1; s < 224; ++s) all[s] = 2.2e7;
    GPSTime rx(2088, 1000.0);
    Sink sink;
    sink.pStation = station.get();
    Wire(*dec, locks.get(), station.get(), &sink, table.get(), &rx, nullptr);
    uint32_t seed = 99;
    for (int i = 0; i < 5000; ++i) {
        std::vector<uint8_t> p(i % 300);
        for (auto& b : p) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        // every other message a reference, so that observations are taken
        if (p.size() >= 25 && (i & 1)) p[1] = uint8_t((p[1] & 0x1F) | (1 << 5));
        if (dec->DecodeMessage(p.data(), p.size()) == 1) FillRanges(*table, all);
        ASSERT_LE(station->m_stEpoch.uiObsCount, 200u);
    }
}

} // namespace

namespace {

// A hand-built type 0 message: satellite 5 without its L2 block (64 bits),
// satellite 9 with it.
std::vector<uint8_t> HandBuilt(uint32_t epochMs, int l2Slip)
{
    std::vector<uint8_t> m(6 + 8 + 15, 0);
    unsigned b = 0;
    auto put = [&](unsigned w, int64_t v) {
        CodecWriteBits(m.data(), m.size(), b, w, static_cast<uint64_t>(v));
        b += w;
    };
    put(3, 3); put(5, 5); put(3, 0); put(5, 2); put(18, epochMs % 240000); put(2, 3); put(12, 0);
    // satellite 5, L1 only
    put(5, 5); put(1, 0); put(1, 1); put(1, 0); put(24, 1000000); put(20, 256); put(4, 8); put(8, 1);
    // satellite 9 with L2
    put(5, 9); put(1, 0); put(1, 1); put(1, 1); put(24, 2000000); put(20, -512); put(4, 10); put(8, 4);
    put(1, 1); put(1, 1); put(1, 1); put(1, 1); put(1, 1); put(3, 0); put(16, -150); put(20, 1024); put(4, 9);
    put(8, l2Slip);
    EXPECT_EQ(b, 48u + 64u + 120u);
    return m;
}

TEST_F(CmrRoundTrip, ShortRecordsAndTheL2SlipCount)
{
    ranges[5] = 2.1e7;
    ranges[9] = 2.3e7;
    rx = GPSTime(2088, 1.0);
    StRangeEpoch_t none = Epoch(1000, {});
    Run(none, false, false); // reference position
    for (int k = 0; k < 3; ++k) {
        rx = GPSTime(2088, 1.0 + k);
        auto m = HandBuilt(1000 + 1000 * k, k); // the L2 slip count changes every epoch
        ASSERT_EQ(Feed(m), 0);
    }
    ASSERT_EQ(sink.iEpochs, 3);
    const StBaseObsEpoch_t& b = sink.last;
    ASSERT_EQ(b.uiObsCount, 3u);
    EXPECT_EQ(b.astObs[0].usSatIndex, 5);
    EXPECT_EQ(b.astObs[1].usSatIndex, 9);
    EXPECT_EQ(b.astObs[2].usSatIndex, 9);
    const double l1 = 0.19029367279836487, l2 = 0.24421021342456825;
    const double p9 = PseudorangeModulo(2.3e7, 2000000 * l1 / 8);
    EXPECT_DOUBLE_EQ(b.astObs[1].dPsr + 0, p9);
    EXPECT_DOUBLE_EQ(b.astObs[1].dAdr + 0, p9 / l1 + 2.0);
    EXPECT_DOUBLE_EQ(b.astObs[2].dPsr + 0, p9 - 1.5);
    EXPECT_DOUBLE_EQ(b.astObs[2].dAdr + 0, p9 / l2 - 4.0);
    EXPECT_FLOAT_EQ(b.astObs[2].fCn0 + 0, 36.0f);
    EXPECT_FLOAT_EQ(b.astObs[1].fCn0 + 0, 48.0f);
    // lock times keep growing: only the L1 count is read
    EXPECT_NEAR(b.astObs[2].fLockTime + 0, 47.0f, 1e-3);
    EXPECT_NEAR(b.astObs[0].fLockTime + 0, 47.0f, 1e-3);
}

// The recorded base of static_1m_2024 (GPS 11-12, GLONASS 9 and BDS 18
// satellites that CMR carries: BDS in two messages) through the encoder and
// the decoder, with the writers in either order: one base epoch per recorded
// epoch at its time, holding every code and phase CMR carries (GPS L1 C/A and
// L2 P, GLONASS L1 and L2 C/A, BDS B1I and B2I of C01-C32 at C/N0 25 dB-Hz or
// more): codes within the 1/8 cycle and 1 cm steps of the format, phases
// within 1/256 cycle modulo the 2048-cycle range of its field.
TEST(CmrRecording, StaticBaseComesBackOneEpochPerRecordedEpoch)
{
    using namespace rinextest;
    const std::string dir = rtcm3test::DataDir() + "/anchors/rinex/static_1m_2024/";
    Rinex base;
    ASSERT_TRUE(ReadRinex(dir + "base.obs", &base)) << "recorded base not found: " << dir << "base.obs (ZOL_DATA_DIR)";
    ASSERT_EQ(base.epochs.size(), 301u);
    double lat = 0, lon = 0, h = 0;
    {
        std::ifstream p(dir + "base_position.txt");
        ASSERT_TRUE(p >> lat >> lon >> h) << "base_position.txt missing under " << dir;
    }
    const CCoord ref(StGeodeticPos_t{lat * M_PI / 180.0, lon * M_PI / 180.0, h});
    struct Code {
        char sys;
        const char* rinex;
        bool l2;
    };
    const Code codes[] = {{'G', "1C", false}, {'G', "2W", true}, {'R', "1C", false},
                          {'R', "2C", true},  {'C', "2I", false}, {'C', "7I", true}};
    const double c = 299792458.0;
    auto l1Wavelength = [&](char sys, int prn) {
        if (sys == 'G') return c / 1575.42e6;
        if (sys == 'C') return c / 1561.098e6;
        return c / (1602.0e6 + 0.5625e6 * base.gloFreq.at(prn));
    };
    // The recorded values CMR carries, by satellite index and band.
    auto carried = [&](const RinexEpoch& r) {
        std::map<std::pair<unsigned, bool>, std::pair<double, double>> m;
        for (const RinexSat& q : r.sats) {
            if ((q.sys != 'G' && q.sys != 'R' && q.sys != 'C') || (q.sys != 'R' && q.prn > 32)) continue;
            const unsigned sat = static_cast<unsigned>(q.sys == 'G' ? q.prn : q.sys == 'R' ? 37 + q.prn : 160 + q.prn);
            for (const Code& k : codes) {
                if (k.sys != q.sys) continue;
                const std::string b = k.rinex;
                auto C = q.val.find("C" + b), L = q.val.find("L" + b), S = q.val.find("S" + b);
                const bool taken = C != q.val.end() && L != q.val.end() && (S == q.val.end() || S->second >= 25.0);
                if (!taken) {
                    if (!k.l2) break; // no L1: the satellite is not sent
                    continue;
                }
                m[{sat, k.l2}] = {C->second, L->second};
            }
        }
        return m;
    };
    int epochsWithBdsSplit = 0;
    for (const char* order : {"GRC", "CGR"}) {
        SCOPED_TRACE(order);
        auto enc = std::make_unique<CRTCMCMREncoder>();
        auto dec = std::make_unique<CRTCMMsgObsCMR>();
        auto station = std::make_unique<CRTCMBaseStation>();
        auto encLocks = std::make_unique<StRTCMLockTables_t>();
        auto decLocks = std::make_unique<StRTCMLockTables_t>();
        auto table = std::make_unique<StApproxRangeTable_t>();
        auto eph = std::make_unique<CEphemeris>();
        ResetRTCMLockTables(encLocks.get());
        ResetRTCMLockTables(decLocks.get());
        std::memset(table.get(), 0, sizeof *table);
        // CMR carries no GLONASS frequency numbers: the decoder takes them
        // from its ephemerides (records with the recording's numbers).
        for (const auto& kv : base.gloFreq) {
            AddGloEphem(*eph, 37 + static_cast<unsigned>(kv.first), static_cast<unsigned>(kv.second + 7));
            ASSERT_NE(eph->GetHealthyEphemInfo(37 + static_cast<unsigned>(kv.first)), nullptr) << "R" << kv.first;
        }
        GPSTime rx;
        Sink sink;
        std::vector<Sink::Published> all;
        sink.pStation = station.get();
        sink.pAll = &all;
        Wire(*dec, decLocks.get(), station.get(), &sink, table.get(), &rx, eph.get());
        enc->SetStationId(12);
        auto epoch = std::make_unique<StRangeEpoch_t>();
        std::vector<uint8_t> buf(8192);
        epochsWithBdsSplit = 0;
        for (size_t k = 0; k < base.epochs.size(); ++k) {
            const RinexEpoch& r = base.epochs[k];
            FillRangeEpoch(r, base, codes, epoch.get());
            enc->Encode(epoch.get(), nullptr, &ref, encLocks.get());
            // Approximate ranges 2 km off the recorded L1 codes.
            auto fill = [&] {
                table->iEnabled = 1;
                for (const auto& kv : carried(r))
                    if (!kv.first.second) table->astEntry[kv.first.first] = {1, static_cast<int32_t>(kv.first.first),
                                                                              kv.second.first + 2000.0};
            };
            fill();
            rx = GPSTime(epoch->stHeader.usWeek, epoch->stHeader.uiMsOfWeek / 1000.0 + 0.3);
            std::vector<uint8_t> stream;
            const int cap = static_cast<int>(buf.size());
            auto add = [&](int n) { stream.insert(stream.end(), buf.begin(), buf.begin() + n); };
            if (k % 10 == 0) add(enc->WriteCmrRef(buf.data(), cap, 0));
            for (const char* p = order; *p != 0; ++p) {
                const char o = *p;
                if (o == 'G') add(enc->WriteCmrObs(buf.data(), cap, 0));
                if (o == 'R') add(enc->WriteCmrGloObs(buf.data(), cap, 0));
                if (o == 'C') {
                    const int n = enc->WriteCmrBdsObs(buf.data(), cap, 0);
                    if (Messages(buf.data(), n).size() > 1) ++epochsWithBdsSplit;
                    add(n);
                }
            }
            for (const auto& m : Messages(stream.data(), static_cast<int>(stream.size()))) {
                const int type = dec->DecodeMessage(m.data(), m.size());
                ASSERT_GE(type, 0);
                if (type == 1) fill();
            }
        }
        EXPECT_GT(epochsWithBdsSplit, 250) << "the recording no longer has BDS in two messages";
        ASSERT_EQ(all.size(), base.epochs.size());
        long codesSeen = 0, phasesSeen = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            const StBaseObsEpoch_t& d = all[k].epoch;
            int week = 0;
            uint32_t ms = 0;
            GpsTime(base.epochs[k], &week, &ms);
            ASSERT_EQ(d.uiWeek, static_cast<uint32_t>(week)) << k;
            ASSERT_NEAR(d.dSecOfWeek + 0, ms / 1000.0, 1e-6) << k;
            auto want = carried(base.epochs[k]);
            std::set<std::pair<unsigned, bool>> got;
            for (uint32_t i = 0; i < d.uiObsCount; ++i) {
                const StRangeObs_t& o = d.astObs[i];
                const bool l2 = ((o.uiTrackStatus >> 21) & 31u) != 0;
                const auto key = std::make_pair(static_cast<unsigned>(o.usSatIndex), l2);
                EXPECT_TRUE(got.insert(key).second) << "twice: " << key.first << " L" << (l2 ? 2 : 1) << " epoch " << k;
                auto it = want.find(key);
                if (it == want.end()) {
                    ADD_FAILURE() << "not recorded: " << key.first << " L" << (l2 ? 2 : 1) << " epoch " << k;
                    continue;
                }
                const unsigned s = key.first;
                const char sys = s <= 32 ? 'G' : s <= 61 ? 'R' : 'C';
                const int prn = static_cast<int>(s) - (sys == 'G' ? 0 : sys == 'R' ? 37 : 160);
                const double lam1 = l1Wavelength(sys, prn);
                // L1 code cut to 1/8 cycle; L2 code a centimetre difference to it.
                EXPECT_NEAR(o.dPsr, it->second.first, l2 ? 0.0101 : lam1 / 8 + 1e-6)
                    << sys << prn << " L" << (l2 ? 2 : 1) << " epoch " << k;
                ++codesSeen;
                const double dl = std::fmod(o.dAdr - it->second.second, 2048.0);
                const double off = std::min(std::fabs(dl), 2048.0 - std::fabs(dl));
                EXPECT_LT(off, 1.0 / 256 + 1e-6) << sys << prn << " L" << (l2 ? 2 : 1) << " phase, epoch " << k;
                ++phasesSeen;
            }
            for (const auto& w : want)
                EXPECT_TRUE(got.count(w.first) != 0)
                    << "lost: " << w.first.first << " L" << (w.first.second ? 2 : 1) << " epoch " << k;
        }
        std::printf("CMR %s: %zu epochs, %ld codes, %ld phases\n", order, all.size(), codesSeen, phasesSeen);
    }
}

TEST(CmrHolder, Rtcm23PayloadHolder)
{
    CRTCMMsgV23 h;
    std::vector<uint8_t> big(2049, 0x66);
    EXPECT_EQ(h.Input(big.data(), 2049), 0);
    EXPECT_EQ(h.PayloadLength(), 0);
    big[1] = 18 << 2;
    EXPECT_EQ(h.Input(big.data(), 2048), 1);
    EXPECT_EQ(h.PayloadLength(), 2048);
    EXPECT_EQ(h.MsgType(), 18);
    EXPECT_EQ(h.ProtocolType(), 1);
    h.Reset();
    EXPECT_EQ(h.PayloadLength(), 0);
}

} // namespace
