// RTCM 2.3 encoder: time tags, routing of observations into the RTK
// messages, correction fields, partial-set cursors, sequence numbers, and
// writer output read back through the port framer and the decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "devices/testsupport/Rtcm2TestUtil.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/ephem/SatPos.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"
#include "rtcm/rtcm2/Rtcm23Encoder.h"

using namespace rtcm2test;

namespace {

// The system number sits in bits 16 and up of the track status, so these values can be or-ed
// straight into the word that Obs builds.
constexpr uint32_t kGps = 0u << 16, kGlo = 1u << 16, kQzss = 5u << 16;
// The tests drop single bits of this to get weaker tracking: 0x0C04 leaves out 0x1000 (code lock),
// and 0x1004 leaves out 0x0400 and 0x0800, so just the code is usable.
constexpr uint32_t kLocked = 0x1C04; // phase lock, parity known, code lock

// Builds one observation from a zeroed struct. Ranges are in metres, carrier in cycles and lock
// time in seconds. The satellite number and the system are passed separately, which lets a test
// make the two disagree.
StRangeObs_t Obs(unsigned sat, uint32_t sys, unsigned sig, double psr, double adr, float lock,
                 uint32_t bits = kLocked)
{
    StRangeObs_t o{};
    o.usSatIndex = static_cast<uint16_t>(sat);
    o.dPsr = psr;
    o.dAdr = adr;
    o.fLockTime = lock;
    o.fCn0 = 45.0f;
    // The signal number starts at bit 21. GPS signal 9 gives 0x1200000, the upper part of the
    // 0x1201C0B that the round trip test expects back from the decoder.
    o.uiTrackStatus = bits | sys | (sig << 21);
    return o;
}

// Wraps a list of observations in an epoch of week 2088. The list must fit astObs, because the
// copy goes by the size of the list alone. A test that needs another week overwrites the header
// afterwards.
StRangeEpoch_t Epoch(uint32_t ms, const std::vector<StRangeObs_t>& obs)
{
    StRangeEpoch_t e{};
    e.stHeader.usWeek = 2088;
    e.stHeader.uiMsOfWeek = ms;
    e.uiObsCount = static_cast<uint32_t>(obs.size());
    for (size_t i = 0; i < obs.size(); ++i) e.astObs[i] = obs[i];
    return e;
}

// Builds a correction that is valid unless the flags say otherwise. dPrc is in metres and dRrc in
// metres per second, before any scaling to message units.
StDgpsCorr_t Corr(unsigned sat, double prc, double rrc, unsigned iod = 5, unsigned udre = 1, uint32_t flags = DGPS_FLAG_VALID)
{
    StDgpsCorr_t e{};
    e.usSatIndex = static_cast<uint16_t>(sat);
    e.dPrc = prc;
    e.dRrc = rrc;
    e.usIod = static_cast<uint16_t>(iod);
    e.usUdre = static_cast<uint16_t>(udre);
    e.uiFlags = flags;
    return e;
}

// Each test gets a fresh encoder, so sequence numbers, cursors and loss counters start anew. The
// ephemeris store starts without any ephemeris set by the fixture, and tests that want known
// corrections place them by hand.
class Rtcm2Encoder : public ::testing::Test {
protected:
    // Writes directly into the encoder's own correction set. The tests do this after Encode, which
    // sets the epoch's time tags and also decides what the writers have to send.
    void Put(const StDgpsCorr_t& e) { DgpsCorrSetPut(&enc.Dgps().Holder(), &e); }
    // Runs one writer, chosen by member pointer, and splits its bytes into frames. The return
    // value is used as the end of the data, so it must not be negative; a writer that has nothing
    // to send returns 0.
    std::vector<std::vector<uint8_t>> Write(int (CRTCMMsgV23Encoder::*w)(uint8_t*, int, int), int port = 0)
    {
        uint8_t out[1030];
        int n = (enc.*w)(out, sizeof(out), port);
        return FrameAll(std::vector<uint8_t>(out, out + n));
    }
    CEphemeris eph;
    CRTCMMsgV23Encoder enc;
};

// One input time and clock term with the expected tag per system. A tag is a count of 0.6 s steps
// within the hour plus the microseconds left over in that step.
struct ZCase {
    double clock_m;
    uint32_t ms;
    uint32_t gpsZ, gpsUs, gloZ, gloUs, bdsZ, bdsUs;
};

// The clock term, in metres, is divided by the speed of light and subtracted from the epoch time.
// In the first case 30000 m is about 100 microseconds, so 1.2 s becomes 1.1999 s: step 1 with
// 599900 left. GLONASS is then 18 s earlier, at 3583.1999 s of the previous hour, which is step
// 5971 with 599900 left.
TEST_F(Rtcm2Encoder, TimeTagsPerSystem)
{
    const ZCase cases[] = {
        // 1.2 s and 1.0 s into the hour with a clock term of +100 microseconds
        // (GLONASS 18 s and BDS 14 s earlier, in the previous hour)
        {30000.0, 3600000u * 5 + 1200, 1, 599900, 5971, 599900, 5978, 399900},
        {30000.0, 3600000u * 5 + 1000, 1, 399900, 5971, 399900, 5978, 199900},
        {0.0, 3600000u * 5 + 1000, 1, 400000, 5971, 400000, 5978, 200000},
        // week start: GLONASS and BDS tags come from the end of the last week
        {0.0, 0, 0, 0, 5970, 0, 5976, 400000},
        // a clock term of more than what is left of the step moves the tag on
        {-300000.0, 3600000u + 599999, 1000, 1, 970, 1, 976, 400001},
    };
    for (const ZCase& c : cases) {
        // The clock term has to be set before the counts are computed, since it shifts all three
        // tags.
        enc.SetReceiverClockTerm(c.clock_m);
        enc.ComputeZCounts(c.ms);
        EXPECT_EQ(enc.ZCount(CRTCMMsgV23Encoder::TIME_GPS), c.gpsZ) << c.ms;
        EXPECT_EQ(enc.Microseconds(CRTCMMsgV23Encoder::TIME_GPS), c.gpsUs) << c.ms;
        EXPECT_EQ(enc.ZCount(CRTCMMsgV23Encoder::TIME_GLO), c.gloZ) << c.ms;
        EXPECT_EQ(enc.Microseconds(CRTCMMsgV23Encoder::TIME_GLO), c.gloUs) << c.ms;
        EXPECT_EQ(enc.ZCount(CRTCMMsgV23Encoder::TIME_BDS), c.bdsZ) << c.ms;
        EXPECT_EQ(enc.Microseconds(CRTCMMsgV23Encoder::TIME_BDS), c.bdsUs) << c.ms;
        EXPECT_LE(enc.Microseconds(CRTCMMsgV23Encoder::TIME_GPS), 600000u);
    }
}

// The groups are indexed 0 for GPS L1, 1 for GPS L2, 2 for GLONASS L1 and 3 for GLONASS L2. Range
// and carrier groups are filled separately, so a satellite may appear in the range group without a
// carrier.
TEST_F(Rtcm2Encoder, RoutingOfObservations)
{
    StRangeEpoch_t e = Epoch(1000, {
        Obs(32, kGps, 0, 2.2e7, 1000.5, 20.0f),          // PRN 32 -> ID 0
        Obs(32, kGps, 9, 2.2e7 + 3, 800.25, 20.0f),
        Obs(7, kGps, 5, 2.1e7, 1.0, 20.0f),              // L5-like signal: not encoded
        Obs(8, kGps, 0, 2.1e7, 1.0, 20.0f, 0x0C04),      // no code lock
        Obs(9, kGps, 0, 2.1e7, 1.0, 20.0f, 0x1004),      // code only: no carrier
        Obs(33, kQzss, 0, 3.7e7, 1.0, 20.0f),            // QZSS: skipped
        Obs(40, kGlo, 0, 1.9e7, 5.0, 9.9f),              // lock below 10 s: range only
        Obs(41, kGlo, 5, 1.9e7, 5.0, 12.0f),
        Obs(42, kGlo, 1, 1.9e7, 5.0, 12.0f),             // GLONASS L2 C/A: its L2, C/A code
        Obs(43, kGlo, 1, 1.9e7, 5.0, 12.0f),             // L2 C/A beside L2 P: the P one is its L2
        Obs(43, kGlo, 5, 1.9e7, 6.0, 12.0f),
        Obs(5, kGlo, 0, 1.9e7, 5.0, 12.0f),              // system field and number disagree
    });
    enc.Encode(&e, eph, nullptr);
    const auto& r1 = enc.RangeGroup(0);
    ASSERT_EQ(r1.usCount, 2);
    EXPECT_EQ(r1.aclObs[0].clSatId.Value(), 0);
    // Ranges are stored in units of 0.02 m, hence the factor 50.
    EXPECT_EQ(r1.aclObs[0].clRange.Value(), int64_t(2.2e7 * 50));
    EXPECT_EQ(r1.aclObs[1].clSatId.Value(), 9);
    const auto& c1 = enc.CarrierGroup(0);
    ASSERT_EQ(c1.usCount, 1);
    EXPECT_EQ(c1.aclObs[0].clSatId.Value(), 0);
    // The carrier field has the opposite sign of dAdr and counts 1/256 cycle.
    EXPECT_EQ(c1.aclObs[0].clPhase.Value(), int64_t(-1000.5 * 256));
    EXPECT_EQ(c1.aclObs[0].clLoss.Value(), 0); // first sight with a positive lock time
    ASSERT_EQ(enc.RangeGroup(1).usCount, 1);
    EXPECT_EQ(enc.RangeGroup(1).aclObs[0].clCode.Value(), 1);
    ASSERT_EQ(enc.CarrierGroup(1).usCount, 1);
    ASSERT_EQ(enc.RangeGroup(2).usCount, 1);
    // GLONASS numbers start at 38, so satellite 40 becomes ID 3. The separate GLONASS flag tells
    // it from GPS satellite 3.
    EXPECT_EQ(enc.RangeGroup(2).aclObs[0].clSatId.Value(), 3);
    EXPECT_EQ(enc.RangeGroup(2).aclObs[0].clGlonass.Value(), 1);
    EXPECT_EQ(enc.CarrierGroup(2).usCount, 0);
    ASSERT_EQ(enc.CarrierGroup(3).usCount, 3);
    ASSERT_EQ(enc.RangeGroup(3).usCount, 3);
    const struct {
        int id, code;
        double phase;
    } kGloL2[] = {{4, 1, 5.0}, {5, 0, 5.0}, {6, 1, 6.0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(enc.CarrierGroup(3).aclObs[k].clSatId.Value(), kGloL2[k].id) << k;
        EXPECT_EQ(enc.CarrierGroup(3).aclObs[k].clCode.Value(), kGloL2[k].code) << k;
        EXPECT_EQ(enc.RangeGroup(3).aclObs[k].clCode.Value(), kGloL2[k].code) << k;
        EXPECT_EQ(enc.CarrierGroup(3).aclObs[k].clPhase.Value(), int64_t(-kGloL2[k].phase * 256)) << k;
    }

    // Lock time not growing counts a loss of continuity; 31 wraps to 0.
    for (int k = 0; k < 32; ++k) {
        StRangeEpoch_t e2 = Epoch(2000 + 1000 * k, {Obs(32, kGps, 0, 2.2e7, 1000.5, 5.0f)});
        enc.Encode(&e2, eph, nullptr);
        EXPECT_EQ(enc.CarrierGroup(0).aclObs[0].clLoss.Value(), (k + 1) % 32) << k;
    }
    // The lock time grows from 5 s to 6 s, so the counter must stay where the loop left it.
    StRangeEpoch_t e3 = Epoch(40000, {Obs(32, kGps, 0, 2.2e7, 1000.5, 6.0f)});
    enc.Encode(&e3, eph, nullptr);
    EXPECT_EQ(enc.CarrierGroup(0).aclObs[0].clLoss.Value(), 0);
}

// The phase field is a signed 32-bit number of 1/256 cycles, so it holds from -2^23 up to just
// below 2^23 cycles. Values outside are shifted by whole multiples of 2^24 cycles after the sign
// change.
TEST_F(Rtcm2Encoder, CarrierFoldedIntoTheFieldRange)
{
    // Each pair is the dAdr input and the phase expected in cycles. For -3.0e9 the negated value
    // leaves 13655552 after whole turns of 2^24; that is above 2^23, so one more turn is taken
    // off, giving -3121664.
    const double cases[][2] = {
        {-100.0, 100.0},
        {-(8388608.0 + 10.0), -8388598.0},   // folded by 2^24
        {8388608.0, -8388608.0},             // the upper end maps to the lower
        {-3.0e9, -fmod(-3.0e9 + 0.0, 16777216.0) - (fmod(3.0e9, 16777216.0) >= 8388608.0 ? 16777216.0 : 0.0)},
    };
    for (const auto& c : cases) {
        StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, c[0], 20.0f)});
        enc.Encode(&e, eph, nullptr);
        ASSERT_EQ(enc.CarrierGroup(0).usCount, 1);
        int64_t v = enc.CarrierGroup(0).aclObs[0].clPhase.Value();
        EXPECT_EQ(v, int64_t(c[1] * 256)) << c[0];
        // The lower bound is reached exactly: -8388608 cycles times 256 is INT32_MIN. The positive
        // counterpart would be one above INT32_MAX, which is why the upper end has to map down.
        EXPECT_GE(v, INT32_MIN);
        EXPECT_LE(v, INT32_MAX);
    }
}

// An epoch with no observations, a null epoch and one whose count is too large must all leave the
// encoded groups as they were, not clear them.
TEST_F(Rtcm2Encoder, EpochsOutsideTheCountAreIgnored)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f)});
    enc.Encode(&e, eph, nullptr);
    StRangeEpoch_t empty = Epoch(2000, {});
    enc.Encode(&empty, eph, nullptr);
    enc.Encode(nullptr, eph, nullptr);
    StRangeEpoch_t full = Epoch(3000, {});
    full.uiObsCount = 200;
    enc.Encode(&full, eph, nullptr);
    EXPECT_EQ(enc.RangeGroup(0).usCount, 1); // the previous epoch stays
}

// A correction as given and the scale, range and rate fields expected in type 1. The pair -32768
// and -128 marks a satellite that must not be used.
struct DiffCase {
    double prc, rrc;
    uint32_t flags;
    int scale, prcField, rrcField;
};

TEST_F(Rtcm2Encoder, CorrectionFieldsAndScales)
{
    const DiffCase cases[] = {
        {1.01, 0.0101, DGPS_FLAG_VALID, 0, 50, 5},
        {-655.33, -0.253, DGPS_FLAG_VALID, 0, -32766, -126},
        {1.0, 0.0, DGPS_FLAG_UNUSABLE, 0, -32768, -128},
        {700.0, 0.1, DGPS_FLAG_VALID, 1, 2187, 3},
        {700.0, 0.1, DGPS_FLAG_UNUSABLE, 1, -32768, -128},
        {1.0, 5.0, DGPS_FLAG_VALID, 0, -32768, -128},
        {20000.0, 0.0, DGPS_FLAG_VALID, 0, -32768, -128},
    };
    StRangeEpoch_t e = Epoch(3600000 + 1200, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f)});
    enc.SetStationId(555);
    enc.Encode(&e, eph, nullptr);
    for (const DiffCase& c : cases) {
        // Emptying the set keeps each case to a single satellite, so the count and length checks
        // below hold.
        DgpsCorrSetClear(&enc.Dgps().Holder(), DGPS_KIND_GPS);
        Put(Corr(32, c.prc, c.rrc, 77, 2, c.flags));
        auto frames = Write(&CRTCMMsgV23Encoder::WriteType1);
        ASSERT_EQ(frames.size(), 1u);
        CRTCMMsgV23Type1 m;
        ASSERT_TRUE(m.Decode(frames[0].data(), frames[0].size()));
        ASSERT_EQ(m.usCount, 1);
        EXPECT_EQ(m.clHeader.clStationId.Value(), 555);
        // The epoch lies 1.2 s into the hour, which is two steps of 0.6 s.
        EXPECT_EQ(m.clHeader.clZCount.Value(), 2);
        EXPECT_EQ(m.clHeader.clHealth.Value(), 6);
        // One correction takes 40 bits, which needs two words of 24 data bits.
        EXPECT_EQ(m.clHeader.clLength.Value(), 2);
        EXPECT_EQ(m.aclObs[0].clSatId.Value(), 0);
        EXPECT_EQ(m.aclObs[0].clScale.Value(), c.scale) << c.prc;
        EXPECT_EQ(m.aclObs[0].clPrc.Value(), c.prcField) << c.prc;
        EXPECT_EQ(m.aclObs[0].clRrc.Value(), c.rrcField) << c.prc;
        EXPECT_EQ(m.aclObs[0].clIod.Value(), 77);
        EXPECT_EQ(m.aclObs[0].clUdre.Value(), 2);
    }
}

// Type 9 carries three satellites per message and goes on from where the previous one stopped.
// With five satellites in the set, the second message takes 11 and 30 and wraps round to 2.
TEST_F(Rtcm2Encoder, PartialSetCursorWrapsOverTheSatellites)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f)});
    enc.Encode(&e, eph, nullptr);
    for (unsigned s : {2u, 5u, 7u, 11u, 30u}) Put(Corr(s, 1.5, 0.0));
    const std::vector<std::vector<int>> expect = {{2, 5, 7}, {11, 30, 2}, {5, 7, 11}};
    for (const auto& want : expect) {
        auto frames = Write(&CRTCMMsgV23Encoder::WriteType9);
        ASSERT_EQ(frames.size(), 1u);
        CRTCMMsgV23Type1 m;
        ASSERT_TRUE(m.Decode(frames[0].data(), frames[0].size()));
        EXPECT_EQ(m.clHeader.clMsgType.Value(), 9);
        // Three corrections of 40 bits fill five 24-bit words exactly.
        EXPECT_EQ(m.clHeader.clLength.Value(), 5);
        ASSERT_EQ(m.usCount, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(m.aclObs[i].clSatId.Value(), want[i]);
    }
    // No GLONASS correction: nothing sent, the sequence number untouched.
    uint8_t out[1030];
    // A writer that returns 0 must not use up a sequence number. The three type 9 messages took 0
    // to 2, so the type 1 below gets 3, and it carries all five satellites whatever the position
    // of the type 9 cursor.
    EXPECT_EQ(enc.WriteType34(out, sizeof(out), 0), 0);
    EXPECT_EQ(enc.WriteType31(out, sizeof(out), 0), 0);
    auto frames = Write(&CRTCMMsgV23Encoder::WriteType1);
    ASSERT_EQ(frames.size(), 1u);
    CRTCMMsgV23Type1 m;
    ASSERT_TRUE(m.Decode(frames[0].data(), frames[0].size()));
    EXPECT_EQ(m.clHeader.clSeqNum.Value(), 3); // fourth message of port 0
    EXPECT_EQ(m.clHeader.clLength.Value(), 9);  // ceil(5 x 5 / 3)
}

// Type 3 stays silent with no position and also with one whose Y is zero. The same epoch is
// encoded three times, so a position must be taken over even when the observations are not new.
TEST_F(Rtcm2Encoder, StationMessagesNeedAReferencePosition)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f)});
    enc.Encode(&e, eph, nullptr);
    uint8_t out[1030];
    EXPECT_EQ(enc.WriteType3(out, sizeof(out), 0), 0);
    CCoord zeroY(-2386592.78, 0.0, 4413419.98);
    enc.Encode(&e, eph, &zeroY);
    EXPECT_EQ(enc.WriteType3(out, sizeof(out), 0), 0);
    CCoord pos(-2386592.784, -3922915.345, 4413419.985);
    enc.Encode(&e, eph, &pos);
    for (int type : {3, 32}) {
        auto frames = Write(type == 3 ? &CRTCMMsgV23Encoder::WriteType3 : &CRTCMMsgV23Encoder::WriteType32, 4);
        ASSERT_EQ(frames.size(), 1u);
        CRTCMMsgV23Type3 m;
        ASSERT_TRUE(m.Decode(frames[0].data(), frames[0].size()));
        EXPECT_EQ(m.clHeader.clMsgType.Value(), type);
        EXPECT_EQ(m.clHeader.clLength.Value(), 4);
        EXPECT_EQ(m.clX.Value(), -238659278);
        // Coordinates are in centimetres, rounded with halves going up, not away from zero. Y is
        // -392291534.5 before rounding and so becomes -392291534.
        EXPECT_EQ(m.clY.Value(), -392291534); // floor(100 v + 0.5)
        EXPECT_EQ(m.clZ.Value(), 441341999);
    }
}

// Type 41 sends the corrections of one system, with BDS satellites numbered from 161 as ID 1. One
// set holds entries of several systems, and each writer picks its own.
TEST_F(Rtcm2Encoder, SystemSetsByCode)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f)});
    enc.Encode(&e, eph, nullptr);
    Put(Corr(161, 1.01, 0.0, 9, 0));
    Put(Corr(165, 170.0, 0.0, 9, 4));             // beyond 163.83 m
    Put(Corr(170, 1.0, 0.0, 9, 9, DGPS_FLAG_UNUSABLE));
    Put(Corr(200, -2.03, 0.0, 9, 7));
    auto frames = Write(&CRTCMMsgV23Encoder::WriteType41Bds);
    ASSERT_EQ(frames.size(), 1u);
    CRTCMMsgV23Type41 m;
    ASSERT_TRUE(m.Decode(frames[0].data(), frames[0].size()));
    EXPECT_EQ(m.clHeader.clSystem.Value(), 6);
    EXPECT_EQ(m.clHeader.clFourth.Value(), 1);
    EXPECT_EQ(m.clHeader.clHealth.Value(), 0);
    EXPECT_EQ(m.clHeader.clLength.Value(), 6); // ceil((13 + 128) / 24)
    ASSERT_EQ(m.usCount, 4);
    // The UDRE values 0, 4, 9 and 7 come out as accuracy codes 2, 10, 13 and 12. The range field
    // is narrower than in type 1, with -8192 as its do-not-use value, and -2.03 m is cut to -101
    // steps of 0.02 m.
    const int ids[] = {1, 5, 10, 40}, acc[] = {2, 10, 13, 12}, prc[] = {50, -8192, -8192, -101};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.aclObs[i].clSatId.Value(), ids[i]);
        EXPECT_EQ(m.aclObs[i].clAccuracy.Value(), acc[i]);
        EXPECT_EQ(m.aclObs[i].clPrc.Value(), prc[i]);
        // The IOD given to Corr was 9, but this field carries a fixed 1 for BDS.
        EXPECT_EQ(m.aclObs[i].clIod.Value(), 1); // BDS
    }
    // The decoder reads them back, do-not-use included.
    CRTCMMsgObsV23 dec;
    // The receiver time matches the epoch at 1 s of week 2088, because the message itself tells
    // only the time within the hour.
    GPSTime rx(2088, 1.0);
    dec.m_pRoverTime = &rx;
    ASSERT_EQ(dec.DecodeMessage(frames[0].data(), frames[0].size()), 41);
    // Satellite 165 was valid but out of range, and 170 was flagged unusable. Once sent, the two
    // cases look the same to the receiver.
    EXPECT_EQ(DgpsCorrSetFind(&dec.CorrHolder(), 165)->uiFlags, DGPS_FLAG_UNUSABLE);
    EXPECT_EQ(DgpsCorrSetFind(&dec.CorrHolder(), 170)->uiFlags, DGPS_FLAG_UNUSABLE);
    EXPECT_DOUBLE_EQ(DgpsCorrSetFind(&dec.CorrHolder(), 200)->dPrc + 0, -2.02);

    // Type 42 takes three BDS satellites from its cursor.
    auto f42 = Write(&CRTCMMsgV23Encoder::WriteType42);
    ASSERT_EQ(f42.size(), 1u);
    ASSERT_TRUE(m.Decode(f42[0].data(), f42[0].size()));
    EXPECT_EQ(m.clHeader.clMsgType.Value(), 42);
    ASSERT_EQ(m.usCount, 3);
    EXPECT_EQ(m.aclObs[2].clSatId.Value(), 10);
    f42 = Write(&CRTCMMsgV23Encoder::WriteType42);
    ASSERT_TRUE(m.Decode(f42[0].data(), f42[0].size()));
    EXPECT_EQ(m.aclObs[0].clSatId.Value(), 40);
    EXPECT_EQ(m.aclObs[1].clSatId.Value(), 1);

    uint8_t out[1030];
    // The set holds BDS corrections only, so the GPS form of type 41 has nothing to write.
    EXPECT_EQ(enc.WriteType41Gps(out, sizeof(out), 0), 0);
}

// The multiple-message flag tells the receiver whether more messages of the same epoch follow.
// Ranges go out before carriers, so it must be 1 in type 19 and 0 only in the last carrier message
// of the whole set.
TEST_F(Rtcm2Encoder, LastMessageFlagsOfTheRtkSet)
{
    StRangeEpoch_t e = Epoch(1000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f), Obs(4, kGps, 0, 2.1e7, 2.0, 20.0f)});
    enc.Encode(&e, eph, nullptr);
    auto frames = Write(&CRTCMMsgV23Encoder::WriteRtcm1819);
    ASSERT_EQ(frames.size(), 2u);
    CRTCMMsgV23Type19 m19;
    ASSERT_TRUE(m19.Decode(frames[0].data(), frames[0].size()));
    // One word common to the message and two for each satellite: 1 + 2 x 2.
    EXPECT_EQ(m19.clHeader.clLength.Value(), 5);
    EXPECT_EQ(m19.clSmoothing.Value(), 3);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m19.aclObs[i].clMultiple.Value(), 1);
    CRTCMMsgV23Type18 m18;
    ASSERT_TRUE(m18.Decode(frames[1].data(), frames[1].size()));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(m18.aclObs[i].clMultiple.Value(), 0);
    EXPECT_EQ(m18.clHeader.clSeqNum.Value(), 1);

    // With GPS L2 present, the GPS L1 carrier is not the last message.
    StRangeEpoch_t e2 = Epoch(2000, {Obs(3, kGps, 0, 2.0e7, 1.0, 20.0f), Obs(3, kGps, 9, 2.0e7, 1.0, 20.0f)});
    enc.Encode(&e2, eph, nullptr);
    frames = Write(&CRTCMMsgV23Encoder::WriteRtcm1819);
    // The range and carrier messages of L1 come first, then those of L2. The second frame is thus
    // no longer the end of the set, and just the fourth one clears the flag.
    ASSERT_EQ(frames.size(), 4u);
    ASSERT_TRUE(m18.Decode(frames[1].data(), frames[1].size()));
    EXPECT_EQ(m18.aclObs[0].clMultiple.Value(), 1);
    ASSERT_TRUE(m18.Decode(frames[3].data(), frames[3].size()));
    EXPECT_EQ(m18.clFreq.Value(), 2);
    EXPECT_EQ(m18.aclObs[0].clMultiple.Value(), 0);
}

// The length field has 5 bits, so a message holds at most 31 data words. With one common word and
// two per satellite that makes 15 satellites, and the remaining 5 go into a second message.
TEST_F(Rtcm2Encoder, LargeGroupsSplitIntoMessagesThatFit)
{
    std::vector<StRangeObs_t> obs;
    for (unsigned s = 1; s <= 20; ++s) obs.push_back(Obs(s, kGps, 0, 2.0e7 + s, 10.0 * s, 20.0f));
    StRangeEpoch_t e = Epoch(1000, obs);
    enc.Encode(&e, eph, nullptr);
    uint8_t out[1030];
    int n = enc.WriteRtcm1819(out, sizeof(out), 2);
    auto frames = FrameAll(std::vector<uint8_t>(out, out + n));
    ASSERT_EQ(frames.size(), 4u); // 15 + 5 ranges, 15 + 5 carriers
    int counts[4] = {15, 5, 15, 5}, types[4] = {19, 19, 18, 18};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Rtcm23MsgType(frames[k].data(), frames[k].size()), types[k]);
        // Two header words, one common word and two per satellite, at 3 data bytes each: 99 bytes
        // for 15 satellites and 39 for 5.
        EXPECT_EQ(frames[k].size(), size_t(3 * (2 + 2 * counts[k] + 1)));
    }
    CRTCMMsgV23Type18 m18;
    ASSERT_TRUE(m18.Decode(frames[2].data(), frames[2].size()));
    // The first carrier message is full but not the last, so its flag stays set up to its final
    // satellite.
    EXPECT_EQ(m18.aclObs[14].clMultiple.Value(), 1);
    ASSERT_TRUE(m18.Decode(frames[3].data(), frames[3].size()));
    EXPECT_EQ(m18.aclObs[4].clMultiple.Value(), 0);
    EXPECT_EQ(m18.aclObs[4].clSatId.Value(), 20);
}

// Encoder output through the port framer into the decoder gives the base
// epoch back: pseudoranges to 0.02 m, carrier phases to 1/256 cycle.
TEST_F(Rtcm2Encoder, RoundTripThroughTheDecoder)
{
    CRTCMBaseStation base;
    CRTCMMsgObsV23 dec;
    // Stands in for the consumer of decoded epochs. It counts only epochs that hold observations,
    // copies the epoch and then clears the station's observations, so nothing carries over into
    // the next one.
    struct Out : CRTCMObsOutput {
        CRTCMBaseStation* p;
        int n = 0;
        StBaseObsEpoch_t last{};
        void OnEpochComplete() override
        {
            if (p->m_stEpoch.uiObsCount > 0) {
                ++n;
                last = p->m_stEpoch;
                p->ClearObservations();
            }
        }
    } sink;
    sink.p = &base;
    const uint32_t ms0 = 172800000u + 3600000u * 3 + 7000;
    // The messages tell only the time within the hour, so the decoder needs a receiver time close
    // to the first epoch to find the full time of week.
    GPSTime rx(2088, ms0 / 1000.0);
    dec.m_pBaseStation = &base;
    dec.m_pOutput = &sink;
    dec.m_pRoverTime = &rx;
    dec.SetEphemeris(&eph);
    CCoord pos(-2386592.78, -3922915.35, 4413419.98);
    std::vector<uint8_t> stream;
    for (int k = 0; k < 3; ++k) {
        StRangeEpoch_t e = Epoch(ms0 + 1000u * k, {
            Obs(5, kGps, 0, 21000000.123, -123456.789 - k, 30.0f + k),
            Obs(5, kGps, 9, 21000003.456, -96199.5 - k, 30.0f + k),
            Obs(12, kGps, 0, 23000000.777, 654321.0 + k, 30.0f + k),
            Obs(12, kGps, 9, 23000002.5, 509860.25 + k, 30.0f + k),
        });
        enc.Encode(&e, eph, &pos);
        uint8_t out[1030];
        int n = enc.WriteRtcm1819(out, sizeof(out), 7);
        stream.insert(stream.end(), out, out + n);
        n = enc.WriteType3(out, sizeof(out), 7);
        stream.insert(stream.end(), out, out + n);
    }
    auto frames = FrameAll(stream);
    // Each epoch gives four messages for the two GPS frequencies and one type 3, five in all over
    // three epochs.
    ASSERT_EQ(frames.size(), 15u);
    for (const auto& f : frames) ASSERT_GE(dec.DecodeMessage(f.data(), f.size()), 0);
    // The last epoch is counted although no later one follows it, so completion must come from its
    // own messages and not from a change of time tag.
    ASSERT_EQ(sink.n, 3);
    const StBaseObsEpoch_t& b = sink.last;
    EXPECT_NEAR(b.dSecOfWeek + 0, (ms0 + 2000) / 1000.0, 1e-9);
    ASSERT_EQ(b.uiObsCount, 4u);
    EXPECT_EQ(b.astObs[0].usSatIndex, 5);
    EXPECT_NEAR(b.astObs[0].dPsr + 0, 21000000.123, 0.02);
    // The sink keeps the last epoch, so the expected phases are those of k = 2.
    EXPECT_NEAR(b.astObs[0].dAdr + 0, -123456.789 - 2, 1.0 / 256);
    EXPECT_NEAR(b.astObs[1].dPsr + 0, 21000003.456, 0.02);
    EXPECT_NEAR(b.astObs[1].dAdr + 0, -96199.5 - 2, 1.0 / 256);
    EXPECT_EQ(b.astObs[1].uiTrackStatus, 0x1201C0Bu); // GPS L2 P code
    EXPECT_EQ(b.astObs[2].usSatIndex, 12);
    EXPECT_NEAR(b.astObs[3].dAdr + 0, 509860.25 + 2, 1.0 / 256);
    EXPECT_NEAR(b.stStation.dX + 0, -2386592.78, 1e-6);
}

} // namespace

namespace {

// gpsd's decoder, an independent reader, takes the packed output: parity,
// byte format, headers and every field as written.
TEST_F(Rtcm2Encoder, GpsdecodeReadsTheOutput)
{
    const char* tool = "/usr/bin/gpsdecode";
    // A machine without the tool fails the test here instead of skipping it.
    if (access(tool, X_OK) != 0) FAIL() << "gpsdecode not installed";
    enc.SetStationId(321);
    StRangeEpoch_t e = Epoch(3600000u * 3 + 7200, {Obs(5, kGps, 0, 21000000.5, -12345.5, 20.0f),
                                                   Obs(40, kGlo, 0, 19000000.25, 100.25, 20.0f)});
    CCoord pos(-2386592.78, -3922915.35, 4413419.98);
    enc.Encode(&e, eph, &pos);
    Put(Corr(5, -7.43, 0.011, 15, 1));
    // At 700 m this one needs the coarse scale, so the tool should print 699.840 (2187 x 0.32) and
    // -0.096 (-3 x 0.032).
    Put(Corr(30, 700.0, -0.1, 200, 3));
    std::vector<uint8_t> bytes;
    uint8_t out[1030];
    // This order fixes the order of the output lines: type 1, type 3, then range and carrier for
    // GPS L1 and again for GLONASS L1.
    for (auto w : {&CRTCMMsgV23Encoder::WriteType1, &CRTCMMsgV23Encoder::WriteType3,
                   &CRTCMMsgV23Encoder::WriteRtcm1819}) {
        int n = (enc.*w)(out, sizeof(out), 0);
        bytes.insert(bytes.end(), out, out + n);
    }
    char path[] = "/tmp/rtcm2encXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    std::string cmd = std::string(tool) + " -j < " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[4096];
    while (fgets(line, sizeof(line), p) != nullptr) lines.emplace_back(line);
    // Waits for the tool to end; the input file is removed after that.
    pclose(p);
    unlink(path);
    ASSERT_EQ(lines.size(), 6u);
    auto has = [](const std::string& l, const char* text) { return l.find(text) != std::string::npos; };
    EXPECT_TRUE(has(lines[0], "\"type\":1,\"station_id\":321,\"zcount\":7.2,\"seqnum\":0,\"length\":4,\"station_health\":6"))
        << lines[0];
    EXPECT_TRUE(has(lines[0], "{\"ident\":5,\"udre\":1,\"iod\":15,\"prc\":-7.420,\"rrc\":0.010}")) << lines[0];
    EXPECT_TRUE(has(lines[0], "{\"ident\":30,\"udre\":3,\"iod\":200,\"prc\":699.840,\"rrc\":-0.096}")) << lines[0];
    EXPECT_TRUE(has(lines[1], "\"type\":3,") && has(lines[1], "\"x\":-2386592.78,\"y\":-3922915.35,\"z\":4413419.98"))
        << lines[1];
    EXPECT_TRUE(has(lines[2], "\"type\":19,") && has(lines[2], "\"sm\":3") &&
                has(lines[2], "{\"ident\":5,\"m\":1,\"pc\":0,\"g\":0,\"dq\":0,\"me\":0,\"pseudorange\":1050000025}"))
        << lines[2];
    // 12345.5 cycles x 256, with the sign turned round.
    EXPECT_TRUE(has(lines[3], "\"type\":18,") && has(lines[3], "\"carrierphase\":3160448")) << lines[3];
    // GLONASS messages are tagged in UTC (18 s earlier: 3589.2 s of the previous hour)
    EXPECT_TRUE(has(lines[4], "\"type\":19,") && has(lines[4], "\"zcount\":3589.2") &&
                has(lines[4], "\"ident\":3,\"m\":1,\"pc\":0,\"g\":1"))
        << lines[4];
    // The tool prints the phase as an unsigned number. -100.25 x 256 is -25664, which reads as
    // 2^32 - 25664 = 4294941632.
    EXPECT_TRUE(has(lines[5], "\"type\":18,") && has(lines[5], "\"ident\":3,\"m\":0,\"pc\":0,\"g\":1") &&
                has(lines[5], "\"carrierphase\":4294941632"))
        << lines[5];
}

} // namespace

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kC = 299792458.0;

// A synthetic GPS constellation (six planes) with healthy ephemerides.
StGpsEphem_t MakeGps(unsigned sat, double toe, int week)
{
    StGpsEphem_t e;
    memset(static_cast<void*>(&e), 0, sizeof e);
    e.uSatIndex = sat;
    e.dTow = toe - 30.0;
    // The issue numbers agree with one another and stay at 52 or below, so they fit the 8-bit IOD
    // of type 1 unchanged.
    e.uIode1 = e.uIode2 = e.uIodc = 20 + sat;
    e.uWeek = e.uZWeek = static_cast<uint32_t>(week);
    e.dToe = e.dToc = toe;
    e.dA = 26559710.0;
    e.dDeltaN = 4.5e-9;
    e.dEcc = 0.008;
    e.dOmega = 0.7;
    e.dI0 = 0.9599;
    e.dOmegaDot = -8.0e-9;
    e.dOmega0 = ((sat - 1) % 6) * kPi / 3.0;
    e.dM0 = ((sat - 1) / 6) * 2.0 * kPi / 6.0 + ((sat - 1) % 6) * 0.37;
    // Clock offsets run from 0 to 60 microseconds, up to about 18 km of range, so an error in
    // applying the satellite clock would show clearly.
    e.dAf0 = 1.0e-5 * static_cast<double>(sat % 7);
    e.dUraVar = 4.0;
    return e;
}

// Encode with real ephemerides: the corrections the reference side computes
// go out in type 1 and come back through the decoder, field for field.
TEST_F(Rtcm2Encoder, ComputedCorrectionsReachTheDecoder)
{
    const int week = 2300;
    const double sow = 367200.0;
    for (unsigned s = 1; s <= 32; ++s) eph.SetGpsEphem(MakeGps(s, sow, week));
    const CCoord ref = CCoord::FromGeodetic(45.0 * kPi / 180.0, 10.0 * kPi / 180.0, 120.0);
    std::vector<StRangeObs_t> obs;
    for (unsigned s = 1; s <= 32; ++s) {
        StSatPos_t sp{};
        // The position is taken 0.07 s before reception, a typical travel time for a GPS signal.
        if (!eph.ComputeSatPosDirect(s, 0xffff, 1, sow - 0.07, 0.07, ref, sp, 0)) continue;
        const double rho = std::sqrt((sp.dX - ref.dX) * (sp.dX - ref.dX) + (sp.dY - ref.dY) * (sp.dY - ref.dY) +
                                     (sp.dZ - ref.dZ) * (sp.dZ - ref.dZ));
        // The dot product of the line of sight and the station's own position vector is positive
        // when the satellite is on the upper side.
        const double up = (sp.dX - ref.dX) * ref.dX + (sp.dY - ref.dY) * ref.dY + (sp.dZ - ref.dZ) * ref.dZ;
        if (up <= 0) continue; // below the horizon
        obs.push_back(Obs(s, kGps, 0, rho - sp.dClkBias * kC + 3.0, rho / 0.19, 600.0f));
    }
    ASSERT_GE(obs.size(), 4u);
    StRangeEpoch_t e = Epoch(static_cast<uint32_t>(sow * 1000), obs);
    // Epoch sets week 2088, which would not match the ephemerides of week 2300.
    e.stHeader.usWeek = week;
    enc.SetStationId(42);
    enc.Encode(&e, eph, &ref);
    // This is a reference to the encoder's live set, not a copy, so it must be compared before the
    // next Encode call.
    const StDgpsCorrHolder_t& h = enc.Dgps().Holder();
    int n = 0;
    for (unsigned s = 1; s <= 32; ++s) n += DgpsCorrSetFind(&h, s) != nullptr;
    ASSERT_GE(n, 4);

    auto frames = Write(&CRTCMMsgV23Encoder::WriteType1);
    ASSERT_EQ(frames.size(), 1u);
    CRTCMMsgObsV23 dec;
    GPSTime rx(week, sow);
    dec.m_pRoverTime = &rx;
    ASSERT_EQ(dec.DecodeMessage(frames[0].data(), frames[0].size()), 1);
    for (unsigned s = 1; s <= 32; ++s) {
        const StDgpsCorr_t* a = DgpsCorrSetFind(&h, s);
        const StDgpsCorr_t* b = DgpsCorrSetFind(&dec.CorrHolder(), s);
        // Both sides must hold the same satellites: none lost on the way and none added.
        ASSERT_EQ(a == nullptr, b == nullptr) << s;
        if (a == nullptr) continue;
        // Cutting to a field step loses less than one step, so the coarse scale's 0.32 m and 0.032
        // m/s cover either scale.
        EXPECT_NEAR(b->dPrc + 0, a->dPrc + 0, 0.32) << s;
        EXPECT_NEAR(b->dRrc + 0, a->dRrc + 0, 0.032) << s;
        // Type 1 carries only 8 bits of the IOD and 2 bits of the UDRE, so the computed values are
        // masked before comparing.
        EXPECT_EQ(b->usIod, a->usIod & 0xFF) << s;
        EXPECT_EQ(b->usUdre, a->usUdre & 3) << s;
    }
    // The same epoch once more: the corrections are not computed again and
    // the writers have nothing to send.
    enc.Encode(&e, eph, &ref);
    uint8_t out[1030];
    EXPECT_EQ(enc.WriteType1(out, sizeof(out), 0), 0);
}

} // namespace
