// RTCM 2.3 decoder: corrections into the correction set, station positions,
// base observation epochs from types 18 and 19, and a recorded RTK stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "devices/testsupport/Rtcm2Builder.h"
#include "devices/testsupport/Rtcm2TestUtil.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"
#include "gnss/rinex/RinexObs.h"

using namespace rtcm2test;

namespace {

// Stands in for the receiver's side of the output. iNotified counts every notification, including
// those for corrections, while iEpochs counts only the ones that found observations in the
// station.
class Sink : public CRTCMObsOutput {
public:
    void OnEpochComplete() override
    {
        // as the decoder object does: publish, then clear the observations
        ++iNotified;
        if (pStation != nullptr && pStation->m_stEpoch.uiObsCount > 0) {
            ++iEpochs;
            // The epoch is copied before ClearObservations empties the station, so tests can still
            // inspect it after the message that published it.
            last = pStation->m_stEpoch;
            pStation->ClearObservations();
        }
    }
    CRTCMBaseStation* pStation = nullptr;
    int iNotified = 0;
    int iEpochs = 0;
    StBaseObsEpoch_t last{};
};

// Wires a decoder to its shared records.
void Wire(CRTCMMsgObsV23& d, CRTCMBaseStation* st, CRTCMObsOutput* out, StApproxRangeTable_t* ranges,
          const GPSTime* rx, const CEphemeris* eph)
{
    d.m_pBaseStation = st;
    d.m_pOutput = out;
    d.m_pApproxRange = ranges;
    d.m_pRoverTime = rx;
    d.SetEphemeris(eph);
}

// Fixture with one decoder wired to a station, sink, range table, receiver time and ephemeris
// store. The decoder gets pointers to these members, so a test changes the receiver time simply by
// assigning rx.
class Rtcm2Decoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink.pStation = &station;
        // 172800 s is exactly 48 h, so this time lies 60 s past a full hour and the z-count times
        // below can be read as seconds into that hour.
        rx = GPSTime(2088, 172800.0 + 60.0);
        Wire(dec, &station, &sink, &ranges, &rx, &eph);
        // Entry 1 serves as a marker: a reset of the table clears it, and RangesReset looks for
        // that.
        ranges.astEntry[1].iValid = 1;
    }
    int Feed(const std::vector<uint8_t>& p) { return dec.DecodeMessage(p.data(), p.size()); }
    // True when the approximate ranges were reset since the last call.
    bool RangesReset()
    {
        bool reset = ranges.astEntry[1].iValid == 0;
        // Setting the marker again makes the next call report only later resets.
        ranges.astEntry[1].iValid = 1;
        return reset;
    }
    const StDgpsCorr_t* Find(unsigned sat) { return DgpsCorrSetFind(&dec.CorrHolder(), sat); }
    // Stores a GLONASS ephemeris under satellite index slot + 37. Apart from slot and frequency
    // the values are fixed, so every slot gets the same position.
    void AddGlo(unsigned slot, unsigned freq)
    {
        StGloEphem_t e{};
        e.usSatIndex = static_cast<uint16_t>(slot + 37);
        e.usFreqChan = static_cast<uint16_t>(freq);
        e.uIssue = 40;
        e.uEphTimeMs = 36000000;
        e.dPosX = 1.0e7;
        e.dPosY = -1.5e7;
        e.dPosZ = 1.8e7;
        eph.SetGloEphem(e);
    }

    CRTCMBaseStation station;
    StApproxRangeTable_t ranges{};
    Sink sink;
    GPSTime rx;
    CEphemeris eph;
    CRTCMMsgObsV23 dec;
};

// Checks scaling, the do-not-use value and the difference between a full set (type 1) and a
// partial set (type 9).
TEST_F(Rtcm2Decoder, Type1FullSetReplacesGpsCorrections)
{
    // Each record gives satellite, range correction, rate, issue of data, UDRE and scale factor.
    ASSERT_EQ(Feed(DiffMsg(1, {{0, 100, -5, 33, 1, 0}, {5, -32768, 0, 7, 2, 0}, {9, 10, 1, 3, 0, 1}})), 1);
    const StDgpsCorr_t* e32 = Find(32);
    ASSERT_NE(e32, nullptr); // satellite ID 0 is PRN 32
    // With scale factor 0 the steps are 0.02 and 0.002: 100 x 0.02 = 2.0 and -5 x 0.002 = -0.01.
    // The "+ 0" hands the macro a temporary instead of a reference to the member.
    EXPECT_DOUBLE_EQ(e32->dPrc + 0, 2.0);
    EXPECT_DOUBLE_EQ(e32->dRrc + 0, -0.01);
    EXPECT_EQ(e32->usIod, 33);
    EXPECT_EQ(e32->usUdre, 1);
    EXPECT_EQ(e32->uiFlags, DGPS_FLAG_VALID);
    // The correction -32768 keeps the entry but marks it unusable. Its correction and UDRE are
    // zeroed (the UDRE was sent as 2), while the issue of data stays.
    const StDgpsCorr_t* e5 = Find(5); // do-not-use value
    ASSERT_NE(e5, nullptr);
    EXPECT_EQ(e5->uiFlags, DGPS_FLAG_UNUSABLE);
    EXPECT_EQ(e5->dPrc + 0, 0.0);
    EXPECT_EQ(e5->usUdre, 0);
    EXPECT_EQ(e5->usIod, 7);
    const StDgpsCorr_t* e9 = Find(9); // scale factor 1
    ASSERT_NE(e9, nullptr);
    // Scale factor 1 makes both steps sixteen times larger: 10 x 0.32 = 3.2 and 1 x 0.032 = 0.032.
    EXPECT_DOUBLE_EQ(e9->dPrc + 0, 3.2);
    EXPECT_DOUBLE_EQ(e9->dRrc + 0, 0.032);
    EXPECT_EQ(sink.iNotified, 1);
    EXPECT_EQ(dec.CorrSet().stGpsTime.usWeek, 2088);

    // A second full set replaces; a partial set adds.
    Feed(DiffMsg(1, {{3, 50, 0, 1, 0, 0}}));
    EXPECT_EQ(Find(32), nullptr);
    EXPECT_NE(Find(3), nullptr);
    Feed(DiffMsg(9, {{4, 50, 0, 1, 0, 0}}));
    EXPECT_NE(Find(3), nullptr);
    EXPECT_NE(Find(4), nullptr);
    // One notification per message, for full and partial sets alike.
    EXPECT_EQ(sink.iNotified, 3);
}

TEST_F(Rtcm2Decoder, EmptyType1KeepsEntriesAndRefreshesTimeOnceStored)
{
    // An empty message still notifies the output, although it leaves the time stamp alone while no
    // correction is stored.
    Feed(DiffMsg(1, {}));
    EXPECT_EQ(dec.CorrSet().stGpsTime.usWeek, 0); // nothing stored yet: no stamp
    EXPECT_EQ(sink.iNotified, 1);
    Feed(DiffMsg(1, {{2, 10, 0, 1, 0, 0}}));
    // Moves the receiver 40 s on, so that the stamp of the empty message differs from that of the
    // stored correction.
    rx = GPSTime(2088, 172900.0);
    Feed(DiffMsg(1, {}));
    EXPECT_NE(Find(2), nullptr);
    EXPECT_DOUBLE_EQ(dec.CorrSet().stGpsTime.dSeconds, 172900.0);
}

// A type 31 message with three satellites is dropped whole, without a notification; with four it
// is taken. GLONASS entries are found at slot + 37, so slots 1 and 24 become 38 and 61.
TEST_F(Rtcm2Decoder, Type31NeedsMoreThanThreeSatellites)
{
    Feed(DiffMsg(31, {{1, 10, 0, 5, 0, 0}, {2, 10, 0, 5, 0, 0}, {3, 10, 0, 5, 0, 0}}));
    EXPECT_EQ(Find(38), nullptr);
    EXPECT_EQ(sink.iNotified, 0);
    Feed(DiffMsg(31, {{1, 10, 0, 5, 0, 0}, {2, 10, 0, 5, 0, 0}, {3, 10, 0, 5, 0, 0}, {24, 10, 0, 5, 0, 0}}));
    EXPECT_NE(Find(38), nullptr);
    EXPECT_NE(Find(61), nullptr);
    EXPECT_EQ(Find(38)->usIod, 5); // tb
    EXPECT_EQ(sink.iNotified, 1);
    // Slot 0 and 25-31 are no GLONASS satellites; type 34 has no minimum.
    Feed(DiffMsg(34, {{0, 10, 0, 5, 0, 0}, {25, 10, 0, 5, 0, 0}, {7, 10, 0, 5, 0, 0}}));
    EXPECT_NE(Find(44), nullptr);
    EXPECT_EQ(sink.iNotified, 2);
    // Slots 1, 2, 3 and 24 from type 31 plus slot 7 from type 34, which adds to the set here;
    // slots 0 and 25 are not counted.
    EXPECT_EQ(dec.CorrSet().uiGloCount, 5u);
}

// The second argument of SystemSetMsg is the system code. It decides the index range: code 6 puts
// satellite 1 at 161, code 2 puts satellite 3 at 40, and code 1 keeps the GPS number.
TEST_F(Rtcm2Decoder, Type41And42BySystemCode)
{
    Feed(SystemSetMsg(41, 6, {{1, 100, 0, 9, 10, 0}, {5, RTCM23_TYPE41_DO_NOT_USE, 0, 9, 12, 0}}));
    const StDgpsCorr_t* b1 = Find(161);
    ASSERT_NE(b1, nullptr);
    // The step is 0.02 as in type 1: 100 x 0.02 = 2.0.
    EXPECT_DOUBLE_EQ(b1->dPrc + 0, 2.0);
    EXPECT_EQ(b1->usUdre, 10);
    EXPECT_EQ(b1->uiFlags, DGPS_FLAG_VALID);
    const StDgpsCorr_t* b5 = Find(165);
    ASSERT_NE(b5, nullptr);
    EXPECT_EQ(b5->uiFlags, DGPS_FLAG_UNUSABLE);
    EXPECT_EQ(dec.CorrSet().stBdsTime.usWeek, 2088);
    EXPECT_EQ(sink.iNotified, 1);

    // A later receiver time shows that a partial set also renews the time stamp of the BeiDou
    // corrections.
    rx = GPSTime(2088, 173000.0);
    Feed(SystemSetMsg(42, 6, {{7, -1, 0, 1, 2, 0}}));
    EXPECT_NE(Find(161), nullptr); // partial set keeps the others
    EXPECT_DOUBLE_EQ(Find(167)->dPrc + 0, -0.02);
    EXPECT_DOUBLE_EQ(dec.CorrSet().stBdsTime.dSeconds, 173000.0);

    Feed(SystemSetMsg(41, 2, {{3, 10, 0, 4, 2, 0}}));
    EXPECT_NE(Find(40), nullptr);
    Feed(SystemSetMsg(41, 1, {{40, 10, 0, 4, 2, 0}})); // 40 is no GPS satellite
    EXPECT_EQ(dec.CorrSet().uiGpsCount, 0u);

    // System codes 3 and 5 are skipped without a notification, so the count must not move.
    int before = sink.iNotified;
    Feed(SystemSetMsg(41, 3, {{3, 10, 0, 4, 2, 0}}));
    Feed(SystemSetMsg(41, 5, {{3, 10, 0, 4, 2, 0}}));
    EXPECT_EQ(sink.iNotified, before);

    // The 44-bit record form carries the same four fields.
    Feed(SystemSetMsg(42, 1, {{12, 25, 0, 4, 2, 0}}, 1));
    ASSERT_NE(Find(12), nullptr);
    EXPECT_DOUBLE_EQ(Find(12)->dPrc + 0, 0.5);
}

// Follows one station through a chain of messages, each compared with the position and station
// number left by the one before, so the order of the calls matters.
TEST_F(Rtcm2Decoder, StationPositionsAndObservationReset)
{
    // A point about 6,369 km from the Earth's centre, thus near the surface.
    const double x = -2386592.78, y = -3922915.35, z = 4413419.98;
    Feed(StationMsg(3, 205, x, y, z));
    EXPECT_FALSE(RangesReset()); // a first position resets nothing
    EXPECT_EQ(dec.Station().iStationId, 205);
    EXPECT_NEAR(dec.CorrSet().stGpsStation.dX + 0, x, 1e-9);
    EXPECT_EQ(sink.iNotified, 0);

    // A new station number alone resets the approximate ranges, even with unchanged coordinates.
    Feed(StationMsg(3, 206, x, y, z)); // same place, another station
    EXPECT_EQ(dec.Station().iStationId, 206);
    EXPECT_TRUE(RangesReset());
    Feed(StationMsg(24, 999, x, y, z)); // type 24 does not compare the station
    EXPECT_EQ(dec.Station().iStationId, 206);
    EXPECT_FALSE(RangesReset());
    // A move of 2 cm under the same station number is already enough for a reset.
    Feed(StationMsg(3, 206, x + 0.02, y, z));
    EXPECT_TRUE(RangesReset());
    EXPECT_NEAR(dec.Station().dX + 0, x + 0.02, 1e-9);
    Feed(StationMsg(32, 206, x, y, z));
    EXPECT_NEAR(dec.CorrSet().stGloStation.dX + 0, x, 1e-9);

    // Implausible position or wrong length: ignored.
    Feed(StationMsg(3, 206, 1e8, 0, 0));
    Feed(StationMsg(3, 206, 1000, 1000, 1000));
    // The last argument sets the length. Type 3 needs 96 bits, 4 words, and type 24 needs 138
    // bits, 6 words, so 5 and 7 are one word too long.
    Feed(StationMsg(3, 206, x + 5, y, z, 5));
    Feed(StationMsg(24, 206, x + 5, y, z, 7));
    // The last accepted type 3 message had left x + 0.02, so x here also shows that type 32 moves
    // the common station position.
    EXPECT_NEAR(dec.Station().dX + 0, x, 1e-9);
    EXPECT_TRUE(RangesReset()); // by the type 32 message back at the first position
}

TEST_F(Rtcm2Decoder, TruncatedAndUnknownMessagesFailCleanly)
{
    // Two 40-bit records fill 4 data words; with the 2 header words the message has 18 bytes.
    auto p = DiffMsg(1, {{2, 10, 0, 1, 0, 0}, {3, 10, 0, 1, 0, 0}});
    // One byte less than the header's length states gives -1, and not even the first record, which
    // is complete, is stored.
    EXPECT_EQ(dec.DecodeMessage(p.data(), p.size() - 1), -1);
    EXPECT_EQ(Find(2), nullptr);
    EXPECT_EQ(sink.iNotified, 0);
    // The message type sits in the upper six bits of byte 1. The zero length field makes these 6
    // bytes a whole message, so the result 0 stands for an unhandled type and not for a
    // truncation.
    uint8_t t17[6] = {0x66, 17 << 2, 0, 0, 0, 0};
    EXPECT_EQ(dec.DecodeMessage(t17, 6), 0);
    EXPECT_EQ(dec.DecodeMessage(nullptr, 0), 0);
}

// ---- base epochs -------------------------------------------------------------

// z-count and time of measurement for t seconds into the hour.
int Z(double t) { return static_cast<int>(t / 0.6); }

// Shows the two ways an epoch gets published: the first one when a message with a newer time
// arrives, later ones as soon as the kinds of message seen before are all in.
TEST_F(Rtcm2Decoder, RangeThenCarrierBuildsOneEpoch)
{
    // rx at 60 s into the hour; epochs at 61.2 s and 62.4 s
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{5, 1000000000, 0, 0, 0}, {12, 1100000000, 0, 0, 0}}));
    // Records give satellite, value, loss indicator, GLONASS bit and code bit. Phases count in
    // 1/256 cycle, so 256 * 1000 stands for 1000 cycles.
    Feed(RtkMsg(18, Z(61.2), 0, 0, {{5, 256 * 1000, 0, 0, 0}, {12, -256 * 50, 0, 0, 0}}));
    EXPECT_EQ(sink.iEpochs, 0); // the first epoch waits for the next one
    // The newer time closes the epoch of 61.2 s; its own ranges already belong to the epoch of
    // 62.4 s.
    Feed(RtkMsg(19, Z(62.4), 0, 0, {{5, 1000000100, 0, 0, 0}, {12, 1100000100, 0, 0, 0}}));
    ASSERT_EQ(sink.iEpochs, 1);
    const StBaseObsEpoch_t& e = sink.last;
    ASSERT_EQ(e.uiObsCount, 2u);
    EXPECT_EQ(e.uiWeek, 2088u);
    EXPECT_NEAR(e.dSecOfWeek + 0, 172800.0 + 61.2, 1e-9);
    EXPECT_EQ(e.astObs[0].usSatIndex, 5);
    // Ranges count in steps of 0.02 m: 1000000000 x 0.02 = 20000000 m.
    EXPECT_DOUBLE_EQ(e.astObs[0].dPsr + 0, 20000000.0);
    EXPECT_DOUBLE_EQ(e.astObs[0].dAdr + 0, -1000.0); // published with the receiver's sign
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x1C04u);
    EXPECT_FLOAT_EQ(e.astObs[0].fCn0 + 0, 40.0f);
    // A newly tracked signal starts with a lock time of 0.1 s.
    EXPECT_FLOAT_EQ(e.astObs[0].fLockTime + 0, 0.1f);
    EXPECT_EQ(e.astObs[1].usSatIndex, 12);
    EXPECT_DOUBLE_EQ(e.astObs[1].dAdr + 0, 50.0);
    // Two bits for the two kinds sent here, L1 range and L1 carrier; the recorded stream with L2
    // as well gives four, 0x0F.
    EXPECT_EQ(dec.LastKinds(), 0x05);

    // From now on the epoch is published as soon as its set is complete.
    Feed(RtkMsg(18, Z(62.4), 0, 0, {{5, 256 * 1001, 0, 0, 0}, {12, -256 * 49, 0, 0, 0}}));
    // Range and carrier have both arrived, so this epoch goes out without waiting for a third
    // time.
    ASSERT_EQ(sink.iEpochs, 2);
    EXPECT_NEAR(sink.last.dSecOfWeek + 0, 172800.0 + 62.4, 1e-9);
    EXPECT_NEAR(sink.last.astObs[0].fLockTime + 0, 0.1 + 1.2, 1e-5); // unchanged loss indicator
    EXPECT_NEAR(dec.EpochInterval(), 1.2, 1e-9);
}

// The loss indicator changes from 0 to 1 at the third epoch. Lock time grows by the 1.2 s spacing
// while the indicator stays the same and falls back to 0.1 s when it changes.
TEST_F(Rtcm2Decoder, LossIndicatorRestartsLockTime)
{
    double t = 61.2;
    int epochs[] = {0, 0, 1, 1};
    float expect[] = {0.1f, 1.3f, 0.1f, 1.3f};
    for (int k = 0; k < 4; ++k, t += 1.2) {
        Feed(RtkMsg(19, Z(t), 0, 0, {{5, 1000000000, 0, 0, 0}}));
        Feed(RtkMsg(18, Z(t), 0, 0, {{5, 256 * 1000, epochs[k], 0, 0}}));
        // At k = 0 the epoch is still held back. At k = 1 the range message publishes the first
        // epoch and the carrier message the second, so from there on `last` belongs to step k.
        if (k > 0) {
            EXPECT_NEAR(sink.last.astObs[0].fLockTime + 0, expect[k], 1e-5) << k;
        }
    }
}

// The 32-bit phase field wraps after 2^32 / 256 = 16777216 cycles. A step from 8388600 to -8388600
// therefore means 16 cycles forward and not almost a full range back.
TEST_F(Rtcm2Decoder, CarrierContinuesOverTheFieldWrap)
{
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{5, 1000000000, 0, 0, 0}}));
    Feed(RtkMsg(18, Z(61.2), 0, 0, {{5, int64_t(8388600) * 256, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(62.4), 0, 0, {{5, 1000000000, 0, 0, 0}}));
    Feed(RtkMsg(18, Z(62.4), 0, 0, {{5, int64_t(-8388600) * 256, 0, 0, 0}}));
    ASSERT_EQ(sink.iEpochs, 2);
    // -8388600 + 16777216 = 8388616, published with the opposite sign.
    EXPECT_DOUBLE_EQ(sink.last.astObs[0].dAdr + 0, -8388616.0);
}

// L1 observations use the even slots and L2 the odd ones behind them. Satellites 9 and 11 have no
// L1 entry, so each goes behind the first empty even slot, number 2. That slot stays empty, so 11
// lands on 9 in slot 3.
TEST_F(Rtcm2Decoder, L2WithoutL1TakesTheSlotAfterTheFirstEmptyEven)
{
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{5, 1000000000, 0, 0, 0}}));
    Feed(RtkMsg(18, Z(61.2), 0, 2, {{5, 256 * 7, 0, 0, 1}, {9, 256 * 8, 0, 0, 1}, {11, 256 * 9, 0, 0, 1}}));
    // Only needed to close the epoch of 61.2 s.
    Feed(RtkMsg(19, Z(62.4), 0, 0, {{5, 1000000000, 0, 0, 0}}));
    ASSERT_EQ(sink.iEpochs, 1);
    // slot 0 L1 of 5, slot 1 L2 of 5, slot 3 the last of 9 and 11
    ASSERT_EQ(sink.last.uiObsCount, 3u);
    EXPECT_EQ(sink.last.astObs[1].usSatIndex, 5);
    EXPECT_EQ(sink.last.astObs[1].uiTrackStatus, 0xC0Bu);
    // Publishing closes the gap left by the empty slot 2, so slot 3 appears as the third
    // observation.
    EXPECT_EQ(sink.last.astObs[2].usSatIndex, 11);
}

// A second range message for the same time does not append. Its records start at slot 0 again, so
// satellite 3 replaces satellite 1, while satellite 2 in slot 2 is left standing.
TEST_F(Rtcm2Decoder, SecondRangeMessageOverwritesFromSlotZero)
{
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{1, 100, 0, 0, 0}, {2, 100, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{3, 100, 0, 0, 0}}));
    Feed(RtkMsg(18, Z(61.2), 0, 0, {{1, 256, 0, 0, 0}, {2, 256, 0, 0, 0}}));
    Feed(RtkMsg(18, Z(61.2), 0, 0, {{3, 256, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(62.4), 0, 0, {{3, 100, 0, 0, 0}}));
    ASSERT_EQ(sink.iEpochs, 1);
    ASSERT_EQ(sink.last.uiObsCount, 2u);
    EXPECT_EQ(sink.last.astObs[0].usSatIndex, 3);
    EXPECT_EQ(sink.last.astObs[0].uiTrackStatus, 0x1C04u);
    // satellite 2 of the first message stayed in slot 2 and found its carrier;
    // satellite 1 was overwritten and its carrier dropped
    EXPECT_EQ(sink.last.astObs[1].usSatIndex, 2);
    EXPECT_EQ(sink.last.astObs[1].uiTrackStatus, 0x1C04u);
}

// The third argument is the time of measurement in microseconds. 4999 lies just under half a 10 ms
// step, while 5000 rounds up to a whole one: 62.4 + 0.01 = 62.41 s.
TEST_F(Rtcm2Decoder, TimeOfMeasurementRoundsToTenMilliseconds)
{
    Feed(RtkMsg(19, Z(61.2), 4999, 0, {{5, 100, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(62.4), 5000, 0, {{5, 100, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(63.6), 0, 0, {{5, 100, 0, 0, 0}}));
    // Three messages give two epochs, as the one of 63.6 s is still held; `last` is therefore the
    // epoch of 62.4 s.
    ASSERT_EQ(sink.iEpochs, 2);
    EXPECT_NEAR(sink.last.dSecOfWeek + 0, 172800.0 + 62.41, 1e-9);
}

// A z-count tells only the time within the hour; week and hour come from the receiver. With week 0
// the messages are ignored, and not even their kind is noted.
TEST_F(Rtcm2Decoder, NoReceiverTimeNoEpochs)
{
    rx = GPSTime(0, 0.0);
    Feed(RtkMsg(19, Z(61.2), 0, 0, {{5, 100, 0, 0, 0}}));
    Feed(RtkMsg(19, Z(62.4), 0, 0, {{5, 100, 0, 0, 0}}));
    EXPECT_EQ(dec.Kinds(), 0);
    EXPECT_EQ(sink.iNotified, 0);
}

// With GLONASS alone, epochs come out from the third message on, and each message then publishes
// the epoch before it.
TEST_F(Rtcm2Decoder, GlonassNeedsEphemerisAndFlushesAfterThreeMessages)
{
    AddGlo(3, 9);
    // GLONASS time is UTC: 18 s are added. Slot 4 has no ephemeris.
    Feed(RtkMsg(19, Z(43.2), 0, 0, {{3, 100, 0, 1, 0}, {4, 100, 0, 1, 0}}));
    Feed(RtkMsg(19, Z(44.4), 0, 0, {{3, 100, 0, 1, 0}}));
    EXPECT_EQ(sink.iEpochs, 0); // streaks 1 and 2 flush nothing
    Feed(RtkMsg(19, Z(45.6), 0, 0, {{3, 100, 0, 1, 0}}));
    ASSERT_EQ(sink.iEpochs, 1);
    ASSERT_EQ(sink.last.uiObsCount, 1u);
    EXPECT_EQ(sink.last.astObs[0].usSatIndex, 40);
    EXPECT_EQ(sink.last.astObs[0].usGloFreq, 9);
    EXPECT_EQ(sink.last.astObs[0].uiTrackStatus, 0x11000u);
    // The first epoch published is the second one sent: 44.4 + 18 = 62.4 s. The one of 43.2 s
    // never reaches the sink.
    EXPECT_NEAR(sink.last.dSecOfWeek + 0, 172800.0 + 44.4 + 18.0, 1e-9);
    Feed(RtkMsg(19, Z(46.8), 0, 0, {{3, 100, 0, 1, 0}}));
    EXPECT_EQ(sink.iEpochs, 2);
}

// 43.2 s plus the 18 leap seconds equals the GPS epoch of 61.2 s, so both observations go out
// together. A time of measurement of 20000 microseconds moves GLONASS 20 ms off, and only one
// observation is published.
TEST_F(Rtcm2Decoder, GpsAndGlonassPublishedTogetherOnlyWhenAligned)
{
    AddGlo(3, 9);
    struct Case {
        int glo_tom;
        unsigned count;
    } cases[] = {{0, 2u}, {20000, 1u}};
    for (const Case& c : cases) {
        // New objects for each case, since the decoder carries epochs and message kinds from one
        // message to the next.
        CRTCMMsgObsV23 d;
        CRTCMBaseStation b;
        Sink s;
        s.pStation = &b;
        Wire(d, &b, &s, nullptr, &rx, &eph);
        auto feed = [&](const std::vector<uint8_t>& p) { d.DecodeMessage(p.data(), p.size()); };
        feed(RtkMsg(19, Z(61.2), 0, 0, {{5, 100, 0, 0, 0}}));
        feed(RtkMsg(19, Z(43.2), c.glo_tom, 0, {{3, 100, 0, 1, 0}}));
        // The newer GPS time closes the epoch; a single GLONASS message does not.
        feed(RtkMsg(19, Z(62.4), 0, 0, {{5, 100, 0, 0, 0}}));
        ASSERT_EQ(s.iEpochs, 1);
        EXPECT_EQ(s.last.uiObsCount, c.count) << c.glo_tom;
    }
}

// The recorded GPS RTK stream gives one base epoch per second with the
// pseudoranges and carrier phases of its messages.
TEST_F(Rtcm2Decoder, RecordedRtkStreamGivesEpochs)
{
    auto bytes = ReadLog(DataPath("gpsd_rtcm2.bend.log"));
    if (bytes.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR)";
    auto frames = FrameAll(bytes);
    // The stream's Z-counts lie near 2976 (29 min 45.6 s past the hour).
    rx = GPSTime(2088, 172800.0 + 1786.0);
    double firstPsr = 0;
    bool haveFirst = false;
    for (const auto& f : frames) {
        // Decodes the first L1 range message directly with the message class, as a reference for
        // the decoder's own result.
        if (!haveFirst && Rtcm23MsgType(f.data(), f.size()) == 19) {
            CRTCMMsgV23Type19 m;
            ASSERT_TRUE(m.Decode(f.data(), f.size()));
            if (m.clFreq.Value() == 0) {
                firstPsr = m.aclObs[0].clRange.Value() * 0.02;
                haveFirst = true;
            }
        }
        EXPECT_GE(dec.DecodeMessage(f.data(), f.size()), 0);
        // Runs once: after the first published epoch has been compared, firstPsr goes back to 0
        // and haveFirst prevents a new reference.
        if (sink.iEpochs == 1 && firstPsr != 0) {
            EXPECT_DOUBLE_EQ(sink.last.astObs[0].dPsr + 0, firstPsr);
            firstPsr = 0;
        }
    }
    EXPECT_GE(sink.iEpochs, 26);
    EXPECT_LE(sink.iEpochs, 28);
    EXPECT_EQ(sink.last.stStation.iStationId, 205);
    EXPECT_NEAR(sink.last.stStation.dX + 0, -2386592.78, 0.5);
    // L1 and L2 side by side, both with code and carrier
    ASSERT_GE(sink.last.uiObsCount, 10u);
    // Observations come in pairs of one satellite, L1 first. The two ranges may differ somewhat,
    // because the ionosphere delays the two frequencies differently, hence the 50 m.
    for (unsigned i = 0; i + 1 < sink.last.uiObsCount; i += 2) {
        EXPECT_EQ(sink.last.astObs[i].usSatIndex, sink.last.astObs[i + 1].usSatIndex);
        EXPECT_GT(sink.last.astObs[i].dPsr + 0, 1.9e7);
        EXPECT_NEAR(sink.last.astObs[i + 1].dPsr + 0, sink.last.astObs[i].dPsr + 0, 50.0);
        EXPECT_EQ(sink.last.astObs[i].uiTrackStatus & 0x1C00u, 0x1C00u);
    }
    EXPECT_EQ(dec.LastKinds(), 0x0F);
}

} // namespace

namespace {

// Code and phase of both frequencies; 0 stands for a value the file does not have.
struct RinexSat {
    double c1, l1, c2, l2;
};

// Epochs of a RINEX 3 observation file of four observables per system (C1C
// L1C C2P L2P), keyed by tenths of seconds of day; GLONASS satellites by
// slot + 37.
std::map<long, std::map<int, RinexSat>> ReadRinex(const std::string& path)
{
    std::map<long, std::map<int, RinexSat>> epochs;
    rinex::ObsReader reader(nullptr);
    // A file that cannot be opened gives an empty map, which the callers' checks on the number of
    // epochs then catch.
    if (!reader.Open(path)) return epochs;
    rinex::ObsEpoch ep;
    while (reader.Next(ep)) {
        // Reduces seconds of the week to seconds of the day. Rounded tenths serve as the key, so
        // 60.0 s becomes 600 and small floating-point errors cannot split an epoch.
        const double tod = ep.dSow - 86400.0 * std::floor(ep.dSow / 86400.0);
        const long key = lround(tod * 10);
        for (const rinex::SatObs& sat : ep.aSat) {
            if (sat.cSys != 'G' && sat.cSys != 'R') continue;
            // Starts at zero so that an absent observable can be told from a measured one.
            double v[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < 4 && i < sat.aValue.size(); ++i)
                if (sat.aValue[i].bPresent) v[i] = sat.aValue[i].dValue;
            epochs[key][sat.iPrn + (sat.cSys == 'R' ? 37 : 0)] = {v[0], v[1], v[2], v[3]};
        }
    }
    return epochs;
}

// convbin, an independent decoder, turns the same recorded stream into
// RINEX: every published epoch agrees with it, satellite by satellite.
TEST_F(Rtcm2Decoder, RecordedRtkStreamAgreesWithConvbin)
{
    const char* tool = "/usr/bin/convbin";
    auto bytes = ReadLog(DataPath("gpsd_rtcm2.bend.log"));
    if (bytes.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR)";
    if (access(tool, X_OK) != 0) FAIL() << "convbin not installed";
    // mkdtemp writes the generated name into this array, so it must be writable.
    char dir[] = "/tmp/rtcm2cvXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string obs = std::string(dir) + "/bend.obs";
    // The stream carries no date, so convbin is given an approximate time with -tr.
    const std::string cmd = std::string(tool) + " -r rtcm2 -tr 2020/01/14 00:00:00 -o " + obs + " " +
                            DataPath("gpsd_rtcm2.bend.log") + " > /dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The file is read into memory before it is deleted, and rmdir works only once the directory
    // is empty.
    auto rinex = ReadRinex(obs);
    unlink(obs.c_str());
    rmdir(dir);
    ASSERT_GE(rinex.size(), 25u);

    // 2020-01-13 23:xx GPS time: Monday of week 2087.
    rx = GPSTime(2087, 86400.0 + 23 * 3600.0 + 49 * 60.0 + 50.0);
    std::vector<StBaseObsEpoch_t> published;
    for (const auto& f : FrameAll(bytes)) {
        dec.DecodeMessage(f.data(), f.size());
        // The sink keeps only the latest epoch, so it is copied whenever the count has grown.
        if (sink.iEpochs > static_cast<int>(published.size())) published.push_back(sink.last);
    }
    ASSERT_GE(published.size(), 26u);
    int compared = 0;
    for (const auto& e : published) {
        EXPECT_EQ(e.uiWeek, 2087u);
        // Monday begins at 86400 s, so the subtraction gives the time of day and with it the key
        // used by ReadRinex.
        long key = lround((e.dSecOfWeek - 86400.0) * 10);
        auto it = rinex.find(key);
        ASSERT_NE(it, rinex.end()) << e.dSecOfWeek + 0;
        // Each satellite contributes one L1 and one L2 observation.
        EXPECT_EQ(e.uiObsCount, 2 * it->second.size());
        for (uint32_t i = 0; i + 1 < e.uiObsCount; i += 2) {
            const StRangeObs_t& a = e.astObs[i];
            const StRangeObs_t& b = e.astObs[i + 1];
            auto s = it->second.find(a.usSatIndex);
            ASSERT_NE(s, it->second.end()) << a.usSatIndex;
            // RINEX values have three decimals, so the tolerance is about one unit of the last
            // one.
            EXPECT_NEAR(a.dPsr + 0, s->second.c1, 0.0011);
            EXPECT_NEAR(b.dPsr + 0, s->second.c2, 0.0011);
            // published with the receiver's accumulated-Doppler sign, the
            // sign of the observation file's phases
            EXPECT_NEAR(a.dAdr + 0, s->second.l1, 0.0011);
            EXPECT_NEAR(b.dAdr + 0, s->second.l2, 0.0011);
            ++compared;
        }
    }
    // Guards against a pass in which hardly any observation was compared.
    EXPECT_GE(compared, 200);
}

} // namespace

namespace {

// Converts a recorded stream into dir/out.obs and returns that path, or an empty string when the
// command fails. The caller removes the file and the directory.
std::string Convbin(const char* file, const char* day, const std::string& dir)
{
    const std::string obs = dir + "/out.obs";
    const std::string cmd = std::string("/usr/bin/convbin -r rtcm2 -tr ") + day + " 00:00:00 -o " + obs + " " +
                            DataPath(file) + " > /dev/null 2>&1";
    return system(cmd.c_str()) == 0 ? obs : std::string();
}

// A GPS and GLONASS stream (types 18/19 of both systems interleaved) against
// convbin: pseudoranges equal, carrier phases equal up to the constant that
// convbin removes at the start of each arc (compared epoch to epoch).
TEST_F(Rtcm2Decoder, RecordedGpsGlonassStreamAgreesWithConvbin)
{
    auto bytes = ReadLog(DataPath("rtklib_testglo.rtcm2"));
    if (bytes.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR)";
    if (access("/usr/bin/convbin", X_OK) != 0) FAIL() << "convbin not installed";
    char dir[] = "/tmp/rtcm2cvXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string obs = Convbin("rtklib_testglo.rtcm2", "2009/12/18", dir);
    ASSERT_FALSE(obs.empty());
    auto rinex = ReadRinex(obs);
    unlink(obs.c_str());
    rmdir(dir);
    ASSERT_GE(rinex.size(), 150u);

    // GLONASS observations need an ephemeris, so all 24 slots get one. Frequency channel 7 is
    // arbitrary, as nothing below compares it.
    for (unsigned slot = 1; slot <= 24; ++slot) AddGlo(slot, 7);
    // Without this, GLONASS times would be converted with the wrong offset, and their epochs would
    // miss the keys of the file.
    dec.SetLeapSeconds(15); // GPS - UTC in December 2009
    // 2009-12-18 00:12 GPS time: Friday of week 1562.
    rx = GPSTime(1562, 5 * 86400.0 + 14 * 60.0);
    std::vector<StBaseObsEpoch_t> published;
    for (const auto& f : FrameAll(bytes)) {
        dec.DecodeMessage(f.data(), f.size());
        if (sink.iEpochs > static_cast<int>(published.size())) published.push_back(sink.last);
    }
    ASSERT_GE(published.size(), 150u);
    int gps = 0, glo = 0, phases = 0;
    std::map<int, std::pair<long, double>> lastL1; // satellite -> (epoch key, ours - theirs)
    for (const auto& e : published) {
        // Friday begins at 5 x 86400 s.
        long key = lround((e.dSecOfWeek - 5 * 86400.0) * 10);
        auto it = rinex.find(key);
        ASSERT_NE(it, rinex.end()) << e.dSecOfWeek + 0;
        for (uint32_t i = 0; i < e.uiObsCount; ++i) {
            const StRangeObs_t& o = e.astObs[i];
            auto s = it->second.find(o.usSatIndex);
            ASSERT_NE(s, it->second.end()) << o.usSatIndex << " at " << e.dSecOfWeek + 0;
            // The shift binds tighter than the mask: the five bits from bit 21 up are taken, and
            // zero there means L1.
            const bool l1 = (o.uiTrackStatus >> 21 & 0x1F) == 0;
            const double c = l1 ? s->second.c1 : s->second.c2;
            // Zero means that the file has no range for this signal, so there is nothing to
            // compare.
            if (c != 0.0) {
                EXPECT_NEAR(o.dPsr + 0, c, 0.0011) << o.usSatIndex << " at " << e.dSecOfWeek + 0;
            }
            if (o.usSatIndex > 37)
                ++glo;
            else
                ++gps;
            // Observations with a carrier have both bits of 0xC00 set, as in 0x1C04; a range
            // without one, as 0x11000 in the GLONASS test, has neither.
            if (l1 && s->second.l1 != 0.0 && (o.uiTrackStatus & 0xC00u) == 0xC00u) {
                // Difference between the two decoders' phases. It may be any constant within an
                // arc, so only its change from epoch to epoch is tested.
                const double d = o.dAdr - s->second.l1;
                auto p = lastL1.find(o.usSatIndex);
                // Keys are tenths of a second, so key - 10 is the epoch one second earlier. After
                // a gap no comparison is made, because the constant may have changed.
                if (p != lastL1.end() && p->second.first == key - 10) {
                    EXPECT_NEAR(d, p->second.second, 0.0025) << o.usSatIndex << " at " << e.dSecOfWeek + 0;
                    ++phases;
                }
                // Stored whether or not a comparison took place, so that a new arc starts from its
                // first epoch.
                lastL1[o.usSatIndex] = {key, d};
            }
        }
    }
    // Minimum counts make sure that both systems and the phase comparison really took part.
    EXPECT_GE(gps, 2000);
    EXPECT_GE(glo, 1000);
    EXPECT_GE(phases, 1500);
}

} // namespace
