// GPS/QZSS observation decoder: station handling, acceptance, epoch
// completion and the conversion of legacy and MSM observations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/RinexObsFile.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"

using rtcm3test::Bytes;

namespace
{
// Metres light travels in one millisecond. Legacy ambiguities and MSM rough ranges count whole
// milliseconds, so the expected pseudoranges below are built as a number of milliseconds times
// this.
const double kLightMs = 299792.458;

// Stands in for the decoder object: publishes and clears the epoch.
struct Output : CRTCMObsOutput {
    // Must be set before the first decode, because OnEpochComplete dereferences it without a
    // check; Rig does so in its constructor.
    CRTCMBaseStation* station = nullptr;
    int calls = 0;
    std::vector<StBaseObsEpoch_t> published;
    void OnEpochComplete() override
    {
        // Counted before the empty check, so a test can tell an epoch completed without
        // observations from one that never completed.
        ++calls;
        if (station->m_stEpoch.uiObsCount == 0) return;
        // The copy has to come before ClearObservations, which empties the very epoch being
        // copied; published entries then stay valid while the station collects the next one.
        published.push_back(station->m_stEpoch);
        station->ClearObservations();
    }
};

// A decoder wired to everything it reads or writes. It holds raw pointers into this object (rover,
// out, envBaseType), so a Rig must stay where it was built and never be moved. The decoder is
// declared last and therefore destroyed first, before the objects it points to.
struct Rig {
    std::unique_ptr<StRTCMLockTables_t> locks{new StRTCMLockTables_t};
    std::unique_ptr<CRTCMBaseStation> station{new CRTCMBaseStation};
    std::unique_ptr<StApproxRangeTable_t> ranges{new StApproxRangeTable_t};
    // Observation messages carry a time of week but no week number. The tests feed 100000000 ms,
    // which is this time's 100000 s, and expect week 2000 in the epoch.
    GPSTime rover{2000, 100000.0};
    Output out;
    // Starts at -1, a value no test expects from the decoder, so an expected 0 proves that the
    // decoder wrote it.
    int32_t envBaseType = -1;
    std::unique_ptr<CRTCMGPSMsgObsV31> dec{new CRTCMGPSMsgObsV31};
    Rig()
    {
        // The expected and received system masks and the station-position flag are globals;
        // without this reset one test's state would leak into the next in the same process.
        ResetRtcmDecoderGlobals();
        std::memset(locks.get(), 0, sizeof *locks);
        // Runs after the memset, because the start state is not all zero: a restarted table is
        // expected to hold -1 in aiCmrWord, which a later memset would wipe.
        ResetRTCMLockTables(locks.get());
        std::memset(ranges.get(), 0, sizeof *ranges);
        ranges->pStation = station.get();
        out.station = station.get();
        dec->m_pLockTables = locks.get();
        dec->m_pBaseStation = station.get();
        dec->m_pOutput = &out;
        dec->m_pApproxRange = ranges.get();
        dec->m_pRoverTime = &rover;
        dec->m_piEnvBaseType = &envBaseType;
    }
    // Takes the message number from the first 12 bits of the body, as 0x3E 0xD0 gives 0x3ED =
    // 1005. The body needs at least two bytes and carries no frame header or checksum.
    void Feed(const Bytes& body) { dec->Decode(body.data(), static_cast<int>(body.size()), (body[0] << 4) | (body[1] >> 4)); }
};

// Encodes a message into the smallest whole number of bytes, with zero padding bits. Fill in the
// message first, since its length can depend on its contents: a 1004 with one satellite has 64 +
// 125 = 189 bits and takes 24 bytes.
template <class TMsg>
Bytes Body(TMsg& m)
{
    Bytes b(static_cast<size_t>((m.GetBitLength() + 7) / 8), 0);
    m.Encode(b.data(), static_cast<int>(b.size()));
    return b;
}

// Builds a 1005 with coordinates in units of 0.1 mm, so -38692975138 is -3869297.5138 m. The casts
// keep the two's complement bits of negative values. A nonPhysical of 1 marks a computed station.
Bytes Station(int id, int64_t x, int64_t y, int64_t z, int nonPhysical = 0)
{
    CRTCMMSGV31_1005 m;
    m.m_MsgNumber.SetValue(1005);
    m.m_StationID.SetValue(static_cast<uint64_t>(id));
    m.m_RefStationIndicator.SetValue(static_cast<uint64_t>(nonPhysical));
    m.m_EcefX.SetValue(static_cast<uint64_t>(x));
    m.m_EcefY.SetValue(static_cast<uint64_t>(y));
    m.m_EcefZ.SetValue(static_cast<uint64_t>(z));
    return Body(m);
}

// Builds a 1004 with one satellite on L1 and L2. phr is L1 phase range minus L1 pseudorange in
// steps of 0.5 mm, l2diff is L2 minus L1 pseudorange in steps of 0.02 m. The remaining fields are
// fixed, and the conversion test relies on their values.
Bytes Obs1004(int station, uint32_t towMs, int sat, int64_t phr = 1000, int64_t l2diff = 50)
{
    auto m = std::make_unique<CRTCMMSGV31_1004>();
    m->m_Header.m_MsgNumber.SetValue(1004);
    m->m_Header.m_StationID.SetValue(static_cast<uint64_t>(station));
    m->m_Header.m_EpochTime.SetValue(towMs);
    m->m_Header.m_NumSats.SetValue(1);
    auto& r = m->m_Records[0];
    r.m_SatID.SetValue(static_cast<uint64_t>(sat));
    // In steps of 0.02 m this is 24691.34 m, the remainder below one light millisecond; the
    // ambiguity of 70 adds 20985472.06 m, giving 21010163.40 m.
    r.m_L1Psr.SetValue(1234567);
    r.m_L1PhrPsr.SetValue(static_cast<uint64_t>(phr));
    // Indicators below 24 are seconds as they stand, those from 24 to 47 mean twice the value
    // minus 24. So 30 becomes 36 s here, while the 20 on L2 stays 20 s.
    r.m_L1Lock.SetValue(30);
    r.m_L1Amb.SetValue(70);
    r.m_L1Cnr.SetValue(180);
    r.m_L2Code.SetValue(0);
    r.m_L2PsrDiff.SetValue(static_cast<uint64_t>(l2diff));
    r.m_L2PhrPsr.SetValue(static_cast<uint64_t>(-2000));
    r.m_L2Lock.SetValue(20);
    r.m_L2Cnr.SetValue(150);
    return Body(*m);
}

// An observation that arrives before any station is refused, but the step that checks for a
// complete epoch still runs: Output counts one call and publishes nothing.
TEST(Rtcm3Gps, NothingBeforeAStationYetEpochStepRuns)
{
    Rig g;
    g.Feed(Obs1004(0, 100000000, 5));
    EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);
    EXPECT_EQ(g.out.calls, 1); // GPS alone expected: the (empty) epoch completes
    EXPECT_TRUE(g.out.published.empty());
    EXPECT_EQ(g_ucExpectSysMask, RTCM_SYS_GPS);
    EXPECT_EQ(g_ucRecvSysMask, 0);
}

TEST(Rtcm3Gps, Legacy1004Conversion)
{
    Rig g;
    g.Feed(Station(7, -38692975138LL, 34365713345LL, 37173693757LL));
    EXPECT_EQ(g.station->m_stEpoch.stStation.iStationId, 7);
    EXPECT_NEAR(g.station->m_stEpoch.stStation.dX, -3869297.5138, 1e-9);
    EXPECT_EQ(g_iNoStationPosition, 0);
    EXPECT_EQ(g.envBaseType, 0);
    g.Feed(Obs1004(7, 100000000, 5));
    ASSERT_EQ(g.out.published.size(), 1u);
    const StBaseObsEpoch_t& e = g.out.published[0];
    EXPECT_EQ(e.uiWeek, 2000u);
    EXPECT_DOUBLE_EQ(e.dSecOfWeek, 100000.0);
    ASSERT_EQ(e.uiObsCount, 2u);
    const double pr = 1234567 * 0.02 + 70 * kLightMs;
    const StRangeObs_t& l1 = e.astObs[0];
    EXPECT_EQ(l1.usSatIndex, 5);
    EXPECT_DOUBLE_EQ(l1.dPsr, pr);
    // Phase is sent as a difference from the L1 pseudorange, so the full range is rebuilt first
    // and then divided by the wavelength to give cycles. L2 phase also refers to the L1
    // pseudorange, not to its own.
    EXPECT_DOUBLE_EQ(l1.dAdr, (pr + 1000 * 0.0005) / kRtcmLambdaL1);
    EXPECT_FLOAT_EQ(l1.fCn0, 45.0f);
    EXPECT_FLOAT_EQ(l1.fLockTime, 36.0f);
    EXPECT_EQ(l1.uiTrackStatus, 0x1C00u);
    const StRangeObs_t& l2 = e.astObs[1];
    EXPECT_DOUBLE_EQ(l2.dPsr, pr + 50 * 0.02);
    EXPECT_DOUBLE_EQ(l2.dAdr, (pr - 2000 * 0.0005) / kRtcmLambdaL2);
    EXPECT_FLOAT_EQ(l2.fCn0, 37.5f);
    EXPECT_FLOAT_EQ(l2.fLockTime, 20.0f);
    // Bits 21-25 hold the signal type: 0x2200000 is 17 shifted left by 21, while L1 C/A is type 0
    // and adds nothing.
    EXPECT_EQ(l2.uiTrackStatus, 0x1C00u | 0x2200000u);

    // Invalid L1 phase in a 1004: pseudorange kept; invalid L2 difference:
    // nothing on L2.
    g.Feed(Obs1004(7, 100001000, 6, -524288, -8192));
    ASSERT_EQ(g.out.published.size(), 2u);
    const StBaseObsEpoch_t& f = g.out.published[1];
    // -524288 is the lowest value of the 20-bit phase field and -8192 that of the 14-bit
    // difference field; both mean no data. Of the 0x1C00 seen above only 0x1000 is left, so the
    // other two bits go with a valid phase.
    EXPECT_EQ(f.astObs[0].uiTrackStatus, 0x1000u);
    EXPECT_DOUBLE_EQ(f.astObs[0].dAdr, 0.0);
    EXPECT_DOUBLE_EQ(f.astObs[1].dPsr, 0.0);
    EXPECT_EQ(f.astObs[1].uiTrackStatus, 0x2200000u);

    // A repeated time is dropped; so are another station's observations.
    g.Feed(Obs1004(7, 100001000, 5));
    EXPECT_EQ(g.out.published.size(), 2u);
    g.Feed(Obs1004(8, 100002000, 5));
    EXPECT_EQ(g.out.published.size(), 2u);
}

// A 1001 carries no ambiguity, so its pseudorange is completed from the approximate range table.
// Unlike in a 1004, an invalid phase here takes the pseudorange with it, though the observation
// itself is still stored.
TEST(Rtcm3Gps, Legacy1001InvalidPhaseDropsThePseudorange)
{
    Rig g;
    g.Feed(Station(7, 1, 2, 3));
    g.ranges->iEnabled = 1;
    g.ranges->dEpochTime = 100000.0;
    // Satellite 5 at about 21000 km. The whole milliseconds follow from (21000000 - 1000) /
    // 299792.458 = 70.05, rounded to 70.
    g.ranges->astEntry[5] = {1, 5, 21000000.0};
    auto m = std::make_unique<CRTCMMSGV31_1001>();
    m->m_Header.m_MsgNumber.SetValue(1001);
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_EpochTime.SetValue(100000000);
    m->m_Header.m_NumSats.SetValue(2);
    m->m_Header.m_SmoothInterval.SetValue(2);
    m->m_Records[0].m_SatID.SetValue(5);
    m->m_Records[0].m_L1Psr.SetValue(50000); // 1000 m
    m->m_Records[0].m_L1PhrPsr.SetValue(static_cast<uint64_t>(-524288));
    m->m_Records[1].m_SatID.SetValue(6); // no approximate range: skipped
    g.Feed(Body(*m));
    ASSERT_EQ(g.out.published.size(), 1u);
    const StBaseObsEpoch_t& e = g.out.published[0];
    ASSERT_EQ(e.uiObsCount, 1u);
    EXPECT_DOUBLE_EQ(e.astObs[0].dPsr, 0.0);
    EXPECT_DOUBLE_EQ(e.astObs[0].dAdr, 0.0);
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x20000000u);
    // A 1001 has no signal strength field, so 40 is the decoder's own default.
    EXPECT_FLOAT_EQ(e.astObs[0].fCn0, 40.0f);

    m->m_Records[0].m_L1PhrPsr.SetValue(0);
    // The time has to advance, or the message would be dropped as a repeat. The range table stays
    // at 100000 s, so an entry one second old is still used.
    m->m_Header.m_EpochTime.SetValue(100001000);
    g.Feed(Body(*m));
    ASSERT_EQ(g.out.published.size(), 2u);
    // 70 light milliseconds are 20985472.06 m, plus the 1000 m sent.
    EXPECT_NEAR(g.out.published[1].astObs[0].dPsr, 20986472.06, 1e-6);
}

// Builds an MSM4 in which each satellite has each signal, so cells must equal satellites times
// signals. In both masks the highest bit is number 1: 0xC0000000 selects satellites 1 and 2,
// 0x40000004 signals 2 and 30. Cells run through all signals of one satellite before the next.
Bytes Msm4(int msg, int station, uint32_t towMs, uint32_t sat1, uint32_t sig, int cells, int multiple = 0)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    m->m_Header.m_MsgNumber.SetValue(static_cast<uint64_t>(msg));
    m->m_Header.m_StationID.SetValue(static_cast<uint64_t>(station));
    m->m_Header.m_GnssEpochTime.SetValue(towMs);
    m->m_Header.m_MultipleMsg.SetValue(static_cast<uint64_t>(multiple));
    m->m_Header.m_SatMask1.SetValue(sat1);
    m->m_Header.m_SignalMask.SetValue(sig);
    for (int i = 0; i < cells; ++i) m->m_CellMask[i].m_Value.SetValue(1);
    for (int s = 0; s < 8; ++s) {
        // Rough ranges differ by satellite, 70.5 ms for the first and 71.5 ms for the second, so a
        // range taken from the wrong satellite shows up.
        m->m_SatNms[s].m_Value.SetValue(static_cast<uint64_t>(70 + s));
        m->m_SatRrange[s].m_Value.SetValue(512);
    }
    for (int c = 0; c < cells; ++c) {
        // Fine values grow with the cell number and are zero in cell 0, so the first observation
        // equals the rough range exactly and later ones reveal which cell was read.
        m->m_SigFPsr[c].m_Value.SetValue(static_cast<uint64_t>(100 * c));
        m->m_SigFPrange[c].m_Value.SetValue(static_cast<uint64_t>(-1000 * c));
        m->m_SigLockTime[c].m_Value.SetValue(3);
        m->m_SigCNRs[c].m_Value.SetValue(static_cast<uint64_t>(40 + c));
    }
    return Body(*m);
}

TEST(Rtcm3Gps, MsmConversionAndQzssRange)
{
    Rig g;
    g.Feed(Station(7, 1, 2, 3));
    // GPS satellites 1 and 2, signals 2 (1C) and 30 (1S, not in the table).
    g.Feed(Msm4(1074, 7, 100000000, 0xC0000000u, 0x40000004u, 4));
    // A reference to the live epoch, not a copy: the checks below see it grow as further messages
    // arrive.
    StBaseObsEpoch_t& e = g.station->m_stEpoch;
    // Four cells give two observations, because signal 30 is skipped for each satellite. The
    // second observation therefore comes from cell 2, not cell 1.
    ASSERT_EQ(e.uiObsCount, 2u);
    const double rough = 70 + 512 / 1024.0;
    EXPECT_DOUBLE_EQ(e.astObs[0].dPsr, rough * kLightMs);
    EXPECT_DOUBLE_EQ(e.astObs[0].dAdr, rough * kLightMs / kRtcmLambdaL1);
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x1C00u);
    EXPECT_FLOAT_EQ(e.astObs[0].fCn0, 40.0f);
    EXPECT_EQ(e.astObs[1].usSatIndex, 2);
    EXPECT_DOUBLE_EQ(e.astObs[1].dPsr, (71 + 0.5 + 200 * std::ldexp(1.0, -24)) * kLightMs); // cell 2
    EXPECT_FLOAT_EQ(e.astObs[1].fCn0, 42.0f);

    // The same time again as MSM: dropped. A QZSS MSM with IDs 1 and 7 and
    // signal 30: only ID 1, as satellite 33, type 31, phase in metres.
    g.Feed(Msm4(1074, 7, 100000000, 0xC0000000u, 0x40000004u, 4));
    EXPECT_EQ(e.uiObsCount, 2u);
    g.Feed(Msm4(1114, 7, 100000000, 0x82000000u, 0x00000004u, 2));
    // The QZSS observation joins the GPS ones because it has the same epoch time. Mask 0x82000000
    // selects IDs 1 and 7, and only ID 1 is stored.
    ASSERT_EQ(e.uiObsCount, 3u);
    EXPECT_EQ(e.astObs[2].usSatIndex, 33);
    EXPECT_EQ(e.astObs[2].uiTrackStatus, 0x1C00u | 0x3E00000u);
    EXPECT_DOUBLE_EQ(e.astObs[2].dAdr, rough * kLightMs);
    EXPECT_TRUE(g.out.published.empty()); // MSM never completes an epoch here
    // A later epoch time publishes what was collected.
    g.Feed(Msm4(1074, 7, 100001000, 0x80000000u, 0x40000000u, 1));
    ASSERT_EQ(g.out.published.size(), 1u);
    EXPECT_EQ(g.out.published[0].uiObsCount, 3u);
}

// A new position of the same station keeps its lock times only where the
// station is taken for a moving base: a step within 5 s of its step before,
// at a vehicle's speed, or any step once the receiver was told its base
// moves (MODE MOVINGBASE). Any other move over 1 mm (a station set up anew,
// a network's station regenerated, a mount that switched stations under one
// number), another station, one more than 1000 m away, or a computed
// (network) station that moves starts them again. In heading mode nothing
// starts them again. The station's time is that of its epoch before.
TEST(Rtcm3Gps, StationChangeResetsLocksOnlyForAnotherStation)
{
    // One move of the station and whether it must restart the lock tables. The defaulted members
    // at the end let the plain rows stop after reset.
    struct Case {
        const char* what;
        int id;
        int64_t x; // 0.1 mm; the station stood at 10000000
        int heading;
        bool reset;
        int nonPhysical = 0;
        double stepBefore_s = 0.0; // a step of the station this long before (0: none)
        bool declared = false;     // MODE MOVINGBASE
    } const cases[] = {
        {"0.5 mm", 7, 10000005, 0, false},
        {"2 mm", 7, 10000020, 0, true},
        {"3 cm", 7, 10000300, 0, true},
        {"999 m", 7, 10000000 + 9990000, 0, true},
        {"1001 m", 7, 10000000 + 10010000, 0, true},
        {"2 mm, a step 1 s before", 7, 10000020, 0, false, 0, 1.0},
        {"2 m, a step 1 s before", 7, 10020000, 0, false, 0, 1.0},
        {"2 mm, a step 6 s before", 7, 10000020, 0, true, 0, 6.0},
        {"200 m, a step 1 s before: faster than a vehicle", 7, 12000000, 0, true, 0, 1.0},
        {"999 m, MODE MOVINGBASE", 7, 10000000 + 9990000, 0, false, 0, 0.0, true},
        {"1001 m, MODE MOVINGBASE", 7, 10000000 + 10010000, 0, true, 0, 0.0, true},
        {"another station, same place", 8, 10000000, 0, true},
        {"another station, MODE MOVINGBASE", 8, 10000000, 0, true, 0, 0.0, true},
        {"another station, heading mode", 8, 1, 1, false},
        {"computed station, 2 mm", 7, 10000020, 0, true, 1},
        {"computed station, 2 mm, a step 1 s before", 7, 10000020, 0, true, 1, 1.0},
        {"computed station, 0.5 mm", 7, 10000005, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig g;
        g.dec->m_bMovingBaseDeclared = c.declared;
        StBaseObsEpoch_t& e = g.station->m_stEpoch;
        // The epoch's time is set by hand because the decoder takes a station's time from the
        // epoch, and no observations are fed here to advance it.
        e.uiWeek = 2000;
        e.dSecOfWeek = 100000.0;
        // With a step before, the station starts 30 units (3 mm) off, so that the second 1005 is a
        // move over the 1 mm limit.
        g.Feed(Station(7, 10000000 - (c.stepBefore_s > 0.0 ? 30 : 0), 20000000, 30000000, c.nonPhysical));
        if (c.stepBefore_s > 0.0) {
            e.dSecOfWeek += 1.0;
            g.Feed(Station(7, 10000000, 20000000, 30000000, c.nonPhysical));
        }
        // Marked only after the set-up messages, since those may restart the tables themselves and
        // would wipe the marks. The restart count is read after them for the same reason.
        g.locks->adLegacyLockTime[3] = 50.0;
        g.locks->adMsmLockTime[3] = 70.0;
        g.locks->aiPhaseOffset[3] = 9;
        g.dec->m_iHeadingMode = c.heading;
        const uint32_t restarts = g.dec->m_uiLockRestarts;
        // Sets the interval from which the speed of the final move follows: 2 m after 1 s still
        // passes for a vehicle, 200 m after 1 s does not.
        e.dSecOfWeek += c.stepBefore_s > 0.0 ? c.stepBefore_s : 1.0;
        g.Feed(Station(c.id, c.x, 20000000, 30000000, c.nonPhysical));
        EXPECT_EQ(g.station->m_stEpoch.stStation.iStationId, c.id);
        // Within 1 mm of the stored position the station stays where it was.
        const bool within1mm = c.id == 7 && std::llabs(c.x - 10000000) <= 10;
        EXPECT_NEAR(g.station->m_stEpoch.stStation.dX, within1mm ? 1000.0 : c.x * 0.0001, 1e-6);
        EXPECT_DOUBLE_EQ(g.locks->adLegacyLockTime[3], c.reset ? 0.0 : 50.0);
        EXPECT_DOUBLE_EQ(g.locks->adMsmLockTime[3], c.reset ? 0.0 : 70.0);
        // The tables start again whole (the encoder's phase offsets among
        // them, which no decoder reads).
        EXPECT_EQ(g.locks->aiPhaseOffset[3], c.reset ? 0 : 9);
        EXPECT_EQ(g.dec->m_uiLockRestarts, restarts + (c.reset ? 1u : 0u));
        if (c.reset) {
            EXPECT_EQ(g.locks->aiCmrWord[3], -1);
        }
    }
}

// The same 1005 gives base type 2 before the 1033 has been received and 0 after it; the descriptor
// message is all that lies between.
TEST(Rtcm3Gps, BaseTypeAndDescriptors)
{
    Rig g;
    g.Feed(Station(7, 1, 2, 3, 1));
    EXPECT_EQ(g.envBaseType, 2);
    CRTCMMSGV31_1033 d;
    d.m_MsgNumber.SetValue(1033);
    d.m_StationID.SetValue(7);
    RtcmSetText(d.m_RcvType, d.m_RcvTypeCount, 32, "VELMARO");
    RtcmSetText(d.m_AntDesc, d.m_AntDescCount, 32, "ANT");
    RtcmSetText(d.m_AntSerial, d.m_AntSerialCount, 32, "S1");
    d.m_AntSetupID.SetValue(4);
    g.Feed(Body(d));
    char text[40];
    g.station->Text(RTCM_BASE_RCV_TYPE, text, sizeof text);
    EXPECT_STREQ(text, "VELMARO");
    g.station->Text(RTCM_BASE_ANT_SERIAL, text, sizeof text);
    EXPECT_STREQ(text, "S1");
    int32_t setup = 0;
    // RTCM_BASE_ANT_SETUP is a byte offset into the epoch structure, so the value is copied out
    // with memcpy, which needs no alignment.
    std::memcpy(&setup, reinterpret_cast<const unsigned char*>(&g.station->m_stEpoch) + RTCM_BASE_ANT_SETUP, 4);
    EXPECT_EQ(setup, 4);
    g.Feed(Station(7, 1, 2, 3, 1));
    EXPECT_EQ(g.envBaseType, 0);
    EXPECT_EQ(g.dec->m_iBaseType, 0);
    // A shorter text replaces a longer one whole.
    RtcmSetText(d.m_RcvType, d.m_RcvTypeCount, 32, "AB");
    g.Feed(Body(d));
    g.station->Text(RTCM_BASE_RCV_TYPE, text, sizeof text);
    EXPECT_STREQ(text, "AB");
    // A 1000 m jump sets type 1.
    g.dec->CheckStationJump(1 + 20000000, 2, 3);
    EXPECT_EQ(g.envBaseType, 1);
}

// The decoder's first epoch of a recorded stream agrees with an
// independent decoder's RINEX.
std::map<std::string, std::map<std::string, double>> FirstEpoch(const std::string& path)
{
    // Keyed by satellite, such as G05, and then by observation code, such as C1C; only one epoch
    // is read.
    return rinextest::ReadEpochValues(path, 1).sats;
}

// Decodes the first usable message of a recording and compares it with convbin's output. The date
// and rover must name the same time, because the stream carries no week number. It returns void
// because FAIL and ASSERT leave through a plain return, which ends only this helper.
void CompareWithConvbin(const char* file, const char* date, int msg, const GPSTime& rover)
{
    const std::string input = rtcm3test::Anchor(file);
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(input));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    // The date stays unquoted on purpose: it holds a day and a time, which convbin takes as two
    // arguments. The paths are quoted so that spaces in them survive.
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -os -tr " + date + " -o '" +
                            dir.File("o.obs") + "' '" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto rinex = FirstEpoch(dir.File("o.obs"));

    Rig g;
    g.rover = rover;
    // The station first, then the first observation message and one more to
    // publish it.
    for (const auto& m : frames)
        if (m.number == 1005 || m.number == 1006) {
            g.dec->Decode(m.body.data(), static_cast<int>(m.body.size()), m.number);
            break;
        }
    // Stops at the first message that leaves observations behind. Messages that add nothing are
    // passed over.
    for (const auto& m : frames) {
        if (m.number != msg) continue;
        g.dec->Decode(m.body.data(), static_cast<int>(m.body.size()), m.number);
        if (!g.out.published.empty() || g.station->m_stEpoch.uiObsCount > 0) break;
    }
    ASSERT_GT(g.station->m_stEpoch.uiObsCount + g.out.published.size(), 0u);
    // A legacy message can complete and publish its epoch at once, while an MSM leaves it in the
    // station, so the result is taken from wherever it ended up.
    const StBaseObsEpoch_t& e = g.out.published.empty() ? g.station->m_stEpoch : g.out.published[0];
    int compared = 0;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const StRangeObs_t& o = e.astObs[i];
        if (o.usSatIndex > 32 || ((o.uiTrackStatus >> 21) & 31u) != 0) continue; // GPS L1 C/A
        char id[8];
        std::snprintf(id, sizeof id, "G%02d", o.usSatIndex);
        const auto it = rinex.find(id);
        ASSERT_NE(it, rinex.end()) << id;
        // RINEX prints three decimals, so the tolerance allows for that rounding on top of a small
        // numerical difference.
        EXPECT_NEAR(it->second.at("C1C"), o.dPsr, 0.0011) << id;
        // Phase may be missing from the RINEX when it was not valid. The code and strength values
        // are required, and at() throws if one is absent.
        if (it->second.count("L1C")) {
            EXPECT_NEAR(it->second.at("L1C"), o.dAdr, 0.0011) << id;
        }
        EXPECT_NEAR(it->second.at("S1C"), o.fCn0, 0.0011) << id;
        ++compared;
    }
    // Without a minimum, a decoder that stored no GPS L1 C/A observation at all would pass, as the
    // loop would compare nothing.
    EXPECT_GE(compared, 5);
}

TEST(Rtcm3Gps, Legacy1004AgreesWithConvbin)
{
    // 2009/12/18 is the Friday of week 1562: 5 * 86400 + 23 * 3600 + 7 * 60 = 515220 s.
    CompareWithConvbin("rtklib_testglo.rtcm3", "2009/12/18 23:07:00", 1004, GPSTime(1562, 515220.0));
}

TEST(Rtcm3Gps, Msm7AgreesWithConvbin)
{
    CompareWithConvbin("gpsd_ublox-zed-f9t-rtcm3.log", "2019/10/17 08:13:00", 1077, GPSTime(2075, 4 * 86400.0 + 8 * 3600.0 + 13 * 60.0));
}
} // namespace
