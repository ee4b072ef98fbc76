// RTCM 3 SSR messages into SSR records: a recorded GPS SSR stream against an
// independent decoding of it (inspectrtcm's listing that comes with the
// recording), recorded Galileo/BDS SSR frames, and hand-built messages for
// the bounds (more satellites or biases than a record holds, an epoch spread
// over several messages, a message cut short).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/SsrListing.h"
#include "rtcm/bits/BitIO.h"
#include "rtcm/ssr/RtcmSsrDecoder.h"

namespace {

using rtcm3test::Bytes;
using ssrtest::DcdMsg;
using ssrtest::DcdSat;
using ssrtest::ReadDcd;

// Views the bytes Record returns as the record type T without copying them. T must match the kind
// asked for, because the size Record reports is fetched but not compared. A reference taken before
// a further Decode may show the later message's data, so the tests fetch it again.
template <typename T>
const T& As(const CRtcmSsrDecoder& d, int kind, int sys)
{
    size_t n = 0;
    return *reinterpret_cast<const T*>(d.Record(kind, sys, &n));
}

TEST(RtcmSsr, RecordedGpsStreamEqualsItsIndependentListing)
{
    const Bytes stream = rtcm3test::ReadFile(rtcm3test::Anchor("gpsd_rtcm3-1.log"));
    const std::vector<DcdMsg> dcd = ReadDcd(rtcm3test::Anchor("gpsd_rtcm3-1.dcd"));
    ASSERT_FALSE(stream.empty()) << "recording missing: " << rtcm3test::Anchor("gpsd_rtcm3-1.log");
    ASSERT_EQ(dcd.size(), 67u) << "listing missing or unreadable: " << rtcm3test::Anchor("gpsd_rtcm3-1.dcd");
    const std::vector<rtcm3test::Msg> frames = rtcm3test::Frames(stream);
    ASSERT_EQ(frames.size(), 67u);

    // One decoder takes the whole stream, so each epoch must replace the record of the one before
    // it. Satellites left over from an earlier message would break the count comparisons below.
    CRtcmSsrDecoder d;
    int orbit = 0, bias = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const DcdMsg& want = dcd[i];
        ASSERT_EQ(frames[i].number, want.type) << i;
        // Each message of this recording must close its own epoch. A Pending result here would
        // mean the multiple-message bit was read from the wrong place.
        ASSERT_EQ(RtcmSsr_Complete, d.Decode(frames[i].body.data(), static_cast<int>(frames[i].body.size()))) << i;
        if (want.type == 1060) {
            // A combined message fills two records at once, so the mask must hold exactly the
            // orbit bit and the clock bit of system 0, with nothing left from the message before.
            EXPECT_EQ(d.CompletedMask(), (1u << (SsrKind_Orbit * 4)) | (1u << (SsrKind_Clock * 4)));
            const StSsrOrbitRecord_t& o = As<StSsrOrbitRecord_t>(d, SsrKind_Orbit, 0);
            const StSsrClockRecord_t& c = As<StSsrClockRecord_t>(d, SsrKind_Clock, 0);
            EXPECT_EQ(o.stCommon.cSystem, 'G');
            EXPECT_EQ(o.stCommon.uiEpochTime_s, static_cast<uint32_t>(want.tow));
            EXPECT_EQ(c.stCommon.uiEpochTime_s, static_cast<uint32_t>(want.tow));
            ASSERT_EQ(o.stCommon.uiSatCount, static_cast<uint32_t>(want.sats));
            ASSERT_EQ(c.stCommon.uiSatCount, static_cast<uint32_t>(want.sats));
            // The loop below indexes the listing by the announced count, so a listing with fewer
            // satellite rows must stop the test here.
            ASSERT_EQ(want.sv.size(), static_cast<size_t>(want.sats));
            for (int k = 0; k < want.sats; ++k) {
                const DcdSat& s = want.sv[static_cast<size_t>(k)];
                // Satellites are compared by position, which also checks that the record keeps the
                // order of the message.
                EXPECT_EQ(o.astSat[k].ucSat, s.sv);
                EXPECT_EQ(o.astSat[k].uiIode, static_cast<uint32_t>(s.iod));
                // The tolerance is half of the 0.1 mm radial step, so a raw value wrong by a
                // single unit already fails.
                EXPECT_NEAR(o.astSat[k].dRadial_m, s.radial, 0.00005) << "SV " << s.sv << " tow " << want.tow;
                EXPECT_NEAR(o.astSat[k].dAlong_m, s.along, 0.00005);
                EXPECT_NEAR(o.astSat[k].dCross_m, s.cross, 0.00005);
                EXPECT_EQ(c.astSat[k].ucSat, s.sv);
                EXPECT_NEAR(c.astSat[k].dC0_m, s.c0, 0.00005);
            }
            ++orbit;
        } else {
            ASSERT_EQ(want.type, 1059);
            // The mask is compared whole: a code-bias message must not report an orbit or clock
            // record as completed again.
            EXPECT_EQ(d.CompletedMask(), 1u << (SsrKind_CodeBias * 4));
            const StSsrCodeBiasRecord_t& b = As<StSsrCodeBiasRecord_t>(d, SsrKind_CodeBias, 0);
            ASSERT_EQ(b.stCommon.uiSatCount, static_cast<uint32_t>(want.sats)) << "message " << i << " tow " << want.tow;
            for (int k = 0; k < want.sats; ++k) {
                const DcdSat& s = want.sv[static_cast<size_t>(k)];
                EXPECT_EQ(b.astSat[k].ucSat, s.sv);
                ASSERT_EQ(b.astSat[k].ucCount, s.biases.size());
                for (size_t j = 0; j < s.biases.size(); ++j) {
                    EXPECT_EQ(b.astSat[k].astBias[j].ucSignal, s.biases[j].first);
                    // Code biases come in steps of 0.01 m, so half a step is allowed here instead
                    // of the 0.05 mm used for orbits and clocks.
                    EXPECT_NEAR(b.astSat[k].astBias[j].dBias_m, s.biases[j].second, 0.005);
                }
            }
            ++bias;
        }
    }
    // The two counts add up to the 67 frames, which shows that neither branch was passed over.
    EXPECT_EQ(orbit, 33);
    EXPECT_EQ(bias, 34);
    EXPECT_EQ(d.BadCount(), 0u);
}

TEST(RtcmSsr, RecordedGalileoAndBdsFramesDecodeWhole)
{
    struct Case {
        const char* file;
        int minTaken;
    };
    // The second number is the least count of SSR messages that must be taken. There is no listing
    // for these recordings, so the test checks only that nothing is cut short, that the satellite
    // bound holds and that Galileo turns up.
    const Case cases[] = {{"pyrtcm_pygpsdata-1240-1264.log", 4}, {"cssrlib_idd2023229c.rtc", 100}};
    for (const Case& c : cases) {
        const Bytes stream = rtcm3test::ReadFile(rtcm3test::Anchor(c.file));
        ASSERT_FALSE(stream.empty()) << "recording missing: " << rtcm3test::Anchor(c.file);
        CRtcmSsrDecoder d;
        int taken = 0;
        std::map<char, int> systems;
        for (const rtcm3test::Msg& m : rtcm3test::Frames(stream)) {
            // Pending counts as taken too. Its completed mask is 0, so the loop over kinds and
            // systems then finds nothing to look at.
            const int r = d.Decode(m.body.data(), static_cast<int>(m.body.size()));
            ASSERT_NE(r, RtcmSsr_Bad) << c.file << " message " << m.number;
            if (r == RtcmSsr_NotSsr) continue;
            ++taken;
            for (int kind = 0; kind < 4; ++kind)
                for (int sys = 0; sys < 4; ++sys) {
                    // The bit number is kind * 4 + system: kind 1 with system 3 is bit 7.
                    if ((d.CompletedMask() & (1u << (kind * 4 + sys))) == 0) continue;
                    size_t n = 0;
                    // Reads any of the four record types through the common block alone, which
                    // requires that block to stand first in each of them.
                    const auto* common = reinterpret_cast<const StSsrCommon_t*>(d.Record(kind, sys, &n));
                    ++systems[common->cSystem];
                    EXPECT_LE(common->uiSatCount, 32u);
                }
        }
        EXPECT_GE(taken, c.minTaken) << c.file;
        // Indexing the map creates a zero entry for a system that never appeared, so a recording
        // without Galileo fails the comparison.
        EXPECT_GT(systems['E'], 0) << c.file;
    }
}

// A GPS SSR message built field by field.
struct SsrBuilder {
    // The writer is built from this buffer's address, so the buffer must stay declared before it
    // and must not be resized while fields are written. The largest message here, 40 clock entries
    // of 76 bits after a 67-bit header, needs 389 bytes.
    Bytes b = Bytes(4096, 0);
    CBitWriter w{b.data(), b.size()};
    SsrBuilder(int num, uint32_t epoch, int multiple, int sats, bool datum = false, bool glo = false)
    {
        w.U(12, static_cast<uint64_t>(num));
        // GLONASS epochs count seconds of the day, and 86399 fits in 17 bits. The other systems
        // count seconds of the week, up to 604799, which needs 20.
        w.U(glo ? 17 : 20, epoch);
        w.U(4, 2);
        w.U(1, static_cast<uint64_t>(multiple));
        // Only orbit and combined messages carry this datum bit. Passing the wrong flag shifts
        // each later field by one bit.
        if (datum) w.U(1, 0);
        w.U(4, 7);       // IOD SSR
        w.U(16, 1234);   // provider
        w.U(4, 3);       // solution
        w.U(6, static_cast<uint64_t>(sats));
    }
    Bytes Done()
    {
        // Rounds the bits up to whole bytes: a bare 67-bit header gives 9. The unused zeros must
        // go, because the decoder tells the header layouts apart by which one ends in the
        // message's last byte.
        Bytes out(b.begin(), b.begin() + static_cast<long>((w.Pos() + 7) / 8));
        return out;
    }
};

int Feed(CRtcmSsrDecoder& d, const Bytes& m) { return d.Decode(m.data(), static_cast<int>(m.size())); }

TEST(RtcmSsr, ClockRecordsHoldAtMost32Satellites)
{
    // The header announces 40 satellites and all 40 follow, so the message is well formed and only
    // the record's room is exceeded.
    SsrBuilder m(1058, 345600, 0, 40);
    for (int s = 1; s <= 40; ++s) {
        m.w.U(6, static_cast<uint64_t>(s % 64));
        m.w.S(22, -12345);   // -1.2345 m
        m.w.S(21, 1000);     // 0.001 m/s
        // One unit is 2e-8 m/s^2, so -50000 units make -0.001.
        m.w.S(27, -50000);   // -0.001 m/s^2
    }
    CRtcmSsrDecoder d;
    ASSERT_EQ(RtcmSsr_Complete, Feed(d, m.Done()));
    const StSsrClockRecord_t& c = As<StSsrClockRecord_t>(d, SsrKind_Clock, 0);
    EXPECT_EQ(c.stCommon.uiSatCount, 32u);
    EXPECT_EQ(c.stCommon.uiIodSsr, 7u);
    EXPECT_EQ(c.stCommon.uiProviderId, 1234u);
    EXPECT_EQ(c.stCommon.uiSolutionId, 3u);
    EXPECT_EQ(c.stCommon.ucUpdateInterval, 2);
    // The satellites kept are the first 32 in message order, so the last entry holds satellite 32
    // and not 40.
    EXPECT_EQ(c.astSat[31].ucSat, 32);
    EXPECT_DOUBLE_EQ(c.astSat[0].dC0_m, -1.2345);
    EXPECT_DOUBLE_EQ(c.astSat[0].dC1_mps, 0.001);
    EXPECT_NEAR(c.astSat[0].dC2_mps2, -0.001, 1e-15);
    // 40 sent less 32 stored leaves 8 dropped, while the message still counts as complete.
    EXPECT_EQ(d.Dropped(), 8u);
}

TEST(RtcmSsr, AnEpochInSeveralMessagesIsOneRecord)
{
    CRtcmSsrDecoder d;
    // Builds an orbit message for satellites first to first + n - 1. The three corrections all
    // have the satellite number as raw value, so a stored value shows which satellite it came
    // from; the three rates are zero. Radial fields are two bits wider than along and cross ones.
    auto orbit = [](int multiple, int first, int n, uint32_t epoch) {
        SsrBuilder m(1057, epoch, multiple, n, true);
        for (int s = first; s < first + n; ++s) {
            m.w.U(6, static_cast<uint64_t>(s));
            m.w.U(8, 40);
            for (int k = 0; k < 3; ++k) m.w.S(k == 0 ? 22 : 20, s);
            for (int k = 0; k < 3; ++k) m.w.S(k == 0 ? 21 : 19, 0);
        }
        return m.Done();
    };
    // Satellites 1 to 10 are held back because the multiple-message bit says that more will
    // follow.
    EXPECT_EQ(RtcmSsr_Pending, Feed(d, orbit(1, 1, 10, 1000)));
    EXPECT_EQ(d.CompletedMask(), 0u);
    // Same epoch with the bit cleared: satellites 11 to 15 are appended and the record closes with
    // 15.
    EXPECT_EQ(RtcmSsr_Complete, Feed(d, orbit(0, 11, 5, 1000)));
    const StSsrOrbitRecord_t& o = As<StSsrOrbitRecord_t>(d, SsrKind_Orbit, 0);
    ASSERT_EQ(o.stCommon.uiSatCount, 15u);
    EXPECT_EQ(o.astSat[14].ucSat, 15);
    EXPECT_DOUBLE_EQ(o.astSat[14].dRadial_m, 15 * 0.1e-3);
    // a new epoch after an unfinished one starts afresh
    EXPECT_EQ(RtcmSsr_Pending, Feed(d, orbit(1, 1, 3, 1005)));
    // Epoch 1005 was never closed, so its three satellites must vanish when epoch 1010 begins. The
    // count below is therefore 2 and not 5.
    EXPECT_EQ(RtcmSsr_Complete, Feed(d, orbit(0, 20, 2, 1010)));
    EXPECT_EQ(As<StSsrOrbitRecord_t>(d, SsrKind_Orbit, 0).stCommon.uiSatCount, 2u);
    EXPECT_EQ(As<StSsrOrbitRecord_t>(d, SsrKind_Orbit, 0).stCommon.uiEpochTime_s, 1010u);
}

TEST(RtcmSsr, BiasesBeyond16AndShortMessages)
{
    // 1242 is the third number of the Galileo block from 1240, and Galileo is system 3 in the
    // store's order.
    SsrBuilder m(1242, 7200, 0, 1);   // Galileo code bias
    m.w.U(6, 11);
    m.w.U(5, 20);
    for (int k = 0; k < 20; ++k) {
        m.w.U(5, static_cast<uint64_t>(k));
        // Bias k has the raw value -k, so the last one stored, k = 15, must read -0.15 m, and
        // those for k = 16 to 19 are dropped.
        m.w.S(14, -k);
    }
    CRtcmSsrDecoder d;
    ASSERT_EQ(RtcmSsr_Complete, Feed(d, m.Done()));
    const StSsrCodeBiasRecord_t& b = As<StSsrCodeBiasRecord_t>(d, SsrKind_CodeBias, 3);
    EXPECT_EQ(b.stCommon.cSystem, 'E');
    ASSERT_EQ(b.stCommon.uiSatCount, 1u);
    EXPECT_EQ(b.astSat[0].ucCount, 16);
    EXPECT_DOUBLE_EQ(b.astSat[0].astBias[15].dBias_m, -0.15);
    // The surplus biases are counted one by one: 20 sent less 16 kept.
    EXPECT_EQ(d.Dropped(), 4u);

    // a GLONASS orbit message claiming more satellites than its bytes hold
    SsrBuilder g(1063, 86399, 0, 5, true, true);
    // Five satellites are announced, but only the 5-bit number of the first one is written.
    g.w.U(5, 3);
    Bytes cut = g.Done();
    EXPECT_EQ(RtcmSsr_Bad, Feed(d, cut));
    // The code-bias bit of the good message before must be gone: a failed Decode reports no
    // completed record.
    EXPECT_EQ(d.CompletedMask(), 0u);
    // Three bytes hold the message number and only 12 of the 17 epoch bits, so this message ends
    // inside its header.
    cut.resize(3);
    EXPECT_EQ(RtcmSsr_Bad, Feed(d, cut));
    EXPECT_EQ(d.BadCount(), 2u);
    // other messages are not taken
    const Bytes msm = {0x43, 0x50, 0, 0};   // 1077
    EXPECT_EQ(RtcmSsr_NotSsr, Feed(d, msm));
    // A null pointer gives NotSsr whatever length comes with it.
    EXPECT_EQ(RtcmSsr_NotSsr, d.Decode(nullptr, 10));
}

TEST(RtcmSsr, PhaseBiasMessage)
{
    SsrBuilder m(1270, 400, 0, 0);   // BDS phase bias: header has two more bits before the count
    // rebuild the header by hand: the builder wrote the count where the two
    // consistency bits go
    Bytes b(64, 0);
    CBitWriter w(b.data(), b.size());
    w.U(12, 1270);
    w.U(20, 400);
    w.U(4, 1);
    w.U(1, 0);
    w.U(4, 2);
    w.U(16, 9);
    w.U(4, 1);
    w.U(1, 1);   // dispersive bias consistency
    w.U(1, 0);   // MW consistency
    w.U(6, 1);
    w.U(6, 19);  // C19
    w.U(5, 1);
    // 256 units make one semicircle, so 128 must come out as 0.5.
    w.U(9, 128); // yaw half a semicircle
    // The yaw rate is stored as the raw signed number, without scaling.
    w.S(8, -4);
    w.U(5, 2);
    w.U(1, 1);
    w.U(2, 2);
    w.U(4, 9);
    // Phase biases are in units of 0.1 mm: -1250 is -0.125 m.
    w.S(20, -1250);
    // 129 bits were written, which makes 17 bytes. With the zero tail left on, the fields would
    // not end in the last byte, which is the test for the header layout.
    b.resize((w.Pos() + 7) / 8);
    CRtcmSsrDecoder d;
    ASSERT_EQ(RtcmSsr_Complete, Feed(d, b));
    const StSsrPhaseBiasRecord_t& p = As<StSsrPhaseBiasRecord_t>(d, SsrKind_PhaseBias, 2);
    EXPECT_EQ(p.stCommon.cSystem, 'C');
    EXPECT_EQ(p.ucDispersiveConsistency, 1);
    ASSERT_EQ(p.stCommon.uiSatCount, 1u);
    EXPECT_EQ(p.astSat[0].ucSat, 19);
    EXPECT_FLOAT_EQ(p.astSat[0].fYaw, 0.5f);
    EXPECT_EQ(p.astSat[0].cYawRate, -4);
    ASSERT_EQ(p.astSat[0].ucCount, 1);
    EXPECT_EQ(p.astSat[0].astBias[0].ucSignal, 2);
    EXPECT_EQ(p.astSat[0].astBias[0].ucWideLaneIndicator, 2);
    EXPECT_EQ(p.astSat[0].astBias[0].ucDiscontinuity, 9);
    EXPECT_DOUBLE_EQ(p.astSat[0].astBias[0].dBias_m, -0.125);
    (void)m;
}

}  // namespace

namespace {

// Every 12-bit message number: only the SSR numbers of the four systems
// (orbit, clock, code bias and combined in fours from 1057, 1063, 1240 and
// 1258; phase biases 1265, 1266, 1267 and 1270) are taken, with their kind
// and system; a number the decoder does not take leaves the frame alone.
TEST(RtcmSsr, OnlyTheSsrNumbersAreTaken)
{
    // Systems in the decoder's store order: GPS 0, GLONASS 1, BDS 2, Galileo 3.
    struct Row { int first, phase, system; };
    // Each row holds the first of four consecutive numbers, the phase-bias number and the system.
    // Galileo's numbers come before those of BDS, but its store index is the higher one.
    const Row rows[] = {{1057, 1265, 0}, {1063, 1266, 1}, {1240, 1267, 3}, {1258, 1270, 2}};
    // Kinds by offset from the row's first number. The combined message, at offset 3, is reported
    // as an orbit and told apart by the combined flag.
    const int kinds[4] = {SsrKind_Orbit, SsrKind_Clock, SsrKind_CodeBias, SsrKind_Orbit};
    for (int n = 0; n < 4096; ++n) {
        int wantKind = -1, wantSys = -1;
        bool wantCombined = false;
        for (int s = 0; s < 4; ++s) {
            if (n >= rows[s].first && n < rows[s].first + 4) {
                wantKind = kinds[n - rows[s].first];
                wantSys = rows[s].system;
                wantCombined = n - rows[s].first == 3;
            }
            if (n == rows[s].phase) {
                wantKind = SsrKind_PhaseBias;
                wantSys = rows[s].system;
            }
        }
        int kind = -1, sys = -1;
        bool combined = false;
        const bool taken = CRtcmSsrDecoder::Classify(n, &kind, &sys, &combined);
        ASSERT_EQ(taken, wantKind >= 0) << n;
        if (!taken) {
            CRtcmSsrDecoder d;
            // Packs the 12-bit number into the first byte and the upper half of the second: 1077,
            // or 0x435, becomes 0x43 0x50. The other bytes are zero.
            const unsigned char body[8] = {static_cast<unsigned char>(n >> 4), static_cast<unsigned char>(n << 4)};
            EXPECT_EQ(d.Decode(body, sizeof body), RtcmSsr_NotSsr) << n;
            continue;
        }
        EXPECT_EQ(kind, wantKind) << n;
        EXPECT_EQ(sys, wantSys) << n;
        EXPECT_EQ(combined, wantCombined) << n;
    }
}

} // namespace
