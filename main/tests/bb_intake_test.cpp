// Package walk of the intake: slots, limits, bad and cut packages, the
// observation epoch, the half-epoch package.
#include <cmath>

#include "devices/testsupport/bb_fixture.h"

using namespace bbtest;

namespace {

// Tests put this in front of a broken message: its own completion bit then shows that the walk got
// as far as this and kept the result.
Msg TimeHeaderMsg() { return Msg(BBMSG_TIMEHEADER); }

Msg VersionMsg()
{
    // The body is all zeros, since the tests here look at whether the block arrives and not at
    // what it says.
    Msg m(BBMSG_BBVERSION, 2200, 0);
    m.body.zeros(64);
    return m;
}

Msg FrameMsg()   // an empty GPS subframe message: takes a slot, no bit
{
    return Msg(BBMSG_RAWGPSSUBFRAME, 2200, 1000, 0);
}

TEST_F(IntakeTest, MissingArgumentsAndEmptyPackages)
{
    Package p;
    std::vector<uint8_t> b = p.Build();
    // A null package, a zero length or a null output record gives 2. A package that exists but
    // cannot be used gives 1, as the next two tests show.
    EXPECT_EQ(+(ProcessBBPackage(nullptr, 60, &w->pkg, &w->half, &w->ctx)), 2);
    EXPECT_EQ(+(ProcessBBPackage(b.data(), 0, &w->pkg, &w->half, &w->ctx)), 2);
    EXPECT_EQ(+(ProcessBBPackage(b.data(), 48, nullptr, &w->half, &w->ctx)), 2);
    EXPECT_EQ(+(ParseBBPackage(b.data(), 0, &w->list, &w->half, &w->ctx)), 2);

    // 52 bytes or less: no messages, result 0, no bit.
    for (size_t extra : {0u, 4u}) {
        Bytes tail;
        // With no extra bytes the package is its bare 48-byte header; with 4 it is 52 bytes, still
        // too short to hold a message.
        tail.zeros(extra);
        Package q;
        if (extra) q.AddRaw(tail);
        EXPECT_EQ(w->Process(q.Build()), 0);
        EXPECT_EQ(+(w->pkg.auiCompletion[0]), 0u);
        EXPECT_EQ(+(w->pkg.uiMsgCount), 0u);
        EXPECT_EQ(+(w->list.usMsgCounter), 0u);
    }
    // The header is copied: bytes 0-19, the rest 0.
    EXPECT_EQ(+(w->pkg.stHeader.uiWord0), 0x11111111u);
    EXPECT_EQ(+(w->pkg.stHeader.uiWord2), 123456u);
    EXPECT_EQ(+(w->pkg.stHeader.usKept), 0x5a5a);
    EXPECT_EQ(+(w->pkg.stHeader.aucUnread[0]), 0);
}

TEST_F(IntakeTest, PackageShorterThanItsHeaderIsRejected)
{
    std::vector<uint8_t> b = Package().Build();
    // 30 bytes cannot hold the 48-byte header, so the call fails with 1 before any field of it is
    // trusted to be there.
    b.resize(30);
    EXPECT_EQ(w->Process(b), 1);
    EXPECT_TRUE(LogHas("BB package dropped"));
}

TEST_F(IntakeTest, OversizedPackageIsRejectedAndNothingUsed)
{
    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0))}));
    // The length field alone is raised and the bytes stay few. The size check thus works on the
    // claimed length, and it rejects the package before the valid range message inside is used.
    p.totalOverride = 48 + 131072 + 1;
    EXPECT_EQ(w->Process(p.Build()), 1);
    EXPECT_TRUE(LogHas("BB size is overhead max val(128K)"));
    EXPECT_FALSE(w->Bit(BBBIT_RANGE));
    EXPECT_EQ(+(w->epochs[0].uiObsCount), 0u);

    // Exactly 128K after the header is accepted by the size check.
    p.totalOverride = 48 + 131072;
    // A claim at the limit passes even though far fewer bytes were received; the walk is then
    // bounded by what is really there.
    EXPECT_EQ(w->Process(p.Build()), 0);
}

TEST_F(IntakeTest, TwentyThreeSlotMessagesKeepTheFirst22)
{
    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0))}));
    // One range message and 21 frames fill all 22 slots, which leaves none for the version block.
    for (int i = 0; i < 21; ++i) p.Add(FrameMsg());
    p.Add(VersionMsg());   // the 23rd: not stored
    EXPECT_EQ(w->Process(p.Build()), 0);
    // The counter goes on counting past the limit and reads 23, while uiMsgCount stays at the 22
    // messages that were stored.
    EXPECT_EQ(+(w->list.usMsgCounter), 23u);
    EXPECT_TRUE(LogHas("usMsgCounter 23 > 22"));
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));
    EXPECT_FALSE(w->Bit(BBBIT_BBVERSION));
    EXPECT_TRUE(w->host.versions.empty());
    EXPECT_EQ(+(w->pkg.uiMsgCount), 22u);
}

TEST_F(IntakeTest, EphemeridesTakeNoSlotAlmanacsAndSbasDo)
{
    StGpsEphem_t eph{};
    eph.uSatIndex = 5;
    eph.uIode1 = 7;
    eph.uWeek = 2200;
    eph.dToe = 7200.0;
    eph.dToc = 7200.0;
    Msg ephMsg(BBMSG_GPSEPH, 2200, 1000, 1);
    ephMsg.body.raw(EphEntry(5, eph));

    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0))}));
    // Range, 20 frames and the version block make 22 slots. If the ephemeris between them took one
    // too, the version block would be the 23rd and be lost.
    for (int i = 0; i < 20; ++i) p.Add(FrameMsg());
    p.Add(ephMsg);
    p.Add(VersionMsg());   // the 22nd slot
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->list.usMsgCounter), 22u);
    EXPECT_TRUE(w->Bit(BBBIT_BBVERSION));
    // The store is indexed by satellite number minus one, so satellite 5 is found at index 4. The
    // almanac of satellite 9 below is at index 8 for the same reason.
    EXPECT_EQ(+(w->nav.astGpsEph[4].stEph.uIode1), 7u);
    EXPECT_FALSE(LogHas("usMsgCounter"));

    // An almanac takes a slot: 23 listed, the version block is lost.
    Msg alm(BBMSG_GPSALM, 2200, 1000, 1);
    alm.body.u32(9).zeros(108);
    Package q;
    q.Add(RangeMsg({Obs(3, Status(0, 0))}));
    for (int i = 0; i < 20; ++i) q.Add(FrameMsg());
    q.Add(alm);
    q.Add(VersionMsg());
    EXPECT_EQ(w->Process(q.Build()), 0);
    // 1 + 20 + 1 + 1 = 23: the same sequence as before, but the almanac counts and pushes the
    // version block out.
    EXPECT_EQ(+(w->list.usMsgCounter), 23u);
    EXPECT_FALSE(w->Bit(BBBIT_BBVERSION));
    EXPECT_EQ(+(w->nav.astGpsAlm[8].aucFlags[0]), 1);   // the store part is still written
}

TEST_F(IntakeTest, ObservationCountAbove200IsReportedAndLowered)
{
    std::vector<Bytes> obs;
    // The numbers run from 1 to 32 and then repeat. Repeated satellites are not merged, so the
    // limit of 200 is what shortens the epoch.
    for (int i = 0; i < 250; ++i) obs.push_back(Obs(static_cast<uint16_t>(1 + i % 32), Status(0, 0)));
    Package p;
    p.Add(RangeMsg(obs));
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(LogHas("RANGE ObsCount=250"));
    EXPECT_EQ(+(w->epochs[0].uiObsCount), 200u);
    EXPECT_EQ(+(w->epochs[0].stHeader.usMsgLen), 44 * 200 + 4);
}

TEST_F(IntakeTest, QzssObservationsEnterAsGpsSatellites33To37)
{
    Package p;
    // System 5 entries from 193 on are renumbered by subtracting 160: 195 becomes 35 and 197
    // becomes 37. Number 150 is outside that range and is dropped, so three of the four entries
    // remain.
    p.Add(RangeMsg({Obs(195, Status(5, 0)), Obs(150, Status(5, 0)), Obs(197, Status(5, 14)), Obs(12, Status(0, 0))}));
    EXPECT_EQ(w->Process(p.Build()), 0);
    const StRangeEpoch_t& e = w->epochs[0];
    ASSERT_EQ(e.uiObsCount, 3u);
    EXPECT_EQ(+(e.astObs[0].usSatIndex), 35);
    // The system bits are rewritten to 0 for GPS while the signal type is kept, as type 14 of the
    // next entry shows.
    EXPECT_EQ(+(ObsSystem(e.astObs[0].uiTrackStatus)), 0u);
    EXPECT_EQ(+(e.astObs[1].usSatIndex), 37);
    EXPECT_EQ(+(ObsSignalType(e.astObs[1].uiTrackStatus)), 14u);
    EXPECT_EQ(+(e.astObs[2].usSatIndex), 12);
}

TEST_F(IntakeTest, ObservationEpochHeader)
{
    Package p;
    Msg m = RangeMsg({Obs(3, Status(0, 0)), Obs(40, Status(1, 0))}, 2200, 345600000);
    m.leap = 18;
    p.Add(m);
    // The environment starts with a different leap second count, so the 18 found there later can
    // only come from the message.
    w->leap = 0;
    EXPECT_EQ(w->Process(p.Build()), 0);
    const StRangeEpochHeader_t& h = w->epochs[0].stHeader;
    EXPECT_EQ(+(h.aucSync[0]), 0xAA);
    EXPECT_EQ(+(h.aucSync[1]), 0x44);
    EXPECT_EQ(+(h.aucSync[2]), 0x12);
    EXPECT_EQ(+(h.ucHeaderLen), 28);
    EXPECT_EQ(+(h.usMsgId), 43);
    EXPECT_EQ(+(h.usMsgLen), 44 * 2 + 4);
    EXPECT_EQ(+(h.ucIdle), 90);
    EXPECT_EQ(+(h.ucTimeStatus), 160);
    EXPECT_EQ(+(h.usWeek), 2200);
    EXPECT_EQ(+(h.uiMsOfWeek), 345600000u);
    EXPECT_EQ(+(h.uiTimeStamp_ms), 123456u);
    EXPECT_EQ(+(h.usLeapSec), 18);
    EXPECT_EQ(+(w->leap), 18);   // the environment's count follows the message
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));
    // This remembered stamp is what a second-antenna package uses in place of its own, as a later
    // test checks.
    EXPECT_EQ(+(w->records.uiLastTimeStamp_ms), 123456u);
}

TEST_F(IntakeTest, ObservationTimeRules)
{
    struct Case {
        int16_t week;
        int32_t ms;
        uint16_t outWeek;
        uint32_t outMs;
        uint8_t status;
    };
    // A time needs a week above 0 and milliseconds of at least 0. If either fails, both outputs
    // are zero and the status is 20. Millisecond 0 is valid here, unlike in GpsFrameTimeToGpsTime.
    const Case cases[] = {
        {0, 0, 0, 0, 20},              // no time: still filled
        {2200, 0, 2200, 0, 160},       // week alone is a time
        {0, 5000, 0, 0, 20},           // ms without week: zero time
        {-3, 5000, 0, 0, 20},
        {2200, -1, 0, 0, 20},          // negative ms: zero time
    };
    for (const Case& c : cases) {
        Package p;
        p.Add(RangeMsg({Obs(3, Status(0, 0))}, c.week, c.ms));
        ASSERT_EQ(w->Process(p.Build()), 0);
        const StRangeEpochHeader_t& h = w->epochs[0].stHeader;
        EXPECT_EQ(+(h.usWeek), c.outWeek) << c.week << "/" << c.ms;
        EXPECT_EQ(+(h.uiMsOfWeek), c.outMs) << c.week << "/" << c.ms;
        EXPECT_EQ(+(h.ucTimeStatus), c.status) << c.week << "/" << c.ms;
        // A missing time does not cost the observations; the entry is kept in every case.
        EXPECT_EQ(+(w->epochs[0].uiObsCount), 1u);
    }
}

TEST_F(IntakeTest, SecondAntennaPackageFillsItsOwnRecordWithTheRememberedTimeStamp)
{
    Package first;
    first.word2 = 5000;
    first.Add(RangeMsg({Obs(3, Status(0, 0))}));
    ASSERT_EQ(w->Process(first.Build()), 0);

    Package second;
    second.source = 1;
    // Deliberately different from the 5000 of the first package. The second record must show 5000,
    // so that both antennas carry the same stamp.
    second.word2 = 9999;
    second.Add(RangeMsg({Obs(4, Status(0, 0)), Obs(5, Status(0, 0))}));
    ASSERT_EQ(w->Process(second.Build()), 0);
    EXPECT_EQ(+(w->epochs[1].uiObsCount), 2u);
    EXPECT_EQ(+(w->epochs[1].stHeader.uiTimeStamp_ms), 5000u);
    EXPECT_EQ(+(w->epochs[0].astObs[0].usSatIndex), 3);

    Package third;
    third.source = 2;
    // The source number picks the record: 0, 1 and 2 fill epochs 0, 1 and 2.
    third.Add(RangeMsg({Obs(6, Status(0, 0))}));
    ASSERT_EQ(w->Process(third.Build()), 0);
    EXPECT_EQ(+(w->epochs[2].astObs[0].usSatIndex), 6);

    // Dual-antenna mode sends a stream-0 package to the second record.
    w->dualAntenna = 1;
    Package dual;
    dual.Add(RangeMsg({Obs(7, Status(0, 0))}));
    ASSERT_EQ(w->Process(dual.Build()), 0);
    EXPECT_EQ(+(w->epochs[1].astObs[0].usSatIndex), 7);
    // Satellite 3 is still the one from the very first package, so the later packages for other
    // records left this one alone.
    EXPECT_EQ(+(w->epochs[0].astObs[0].usSatIndex), 3);
}

TEST_F(IntakeTest, AllObservationsFilteredGiveAnEmptyEpoch)
{
    // With all mask bits set, no observation passes. The 220 entries also exceed the limit of 200,
    // so both the limit and the filter act on this message.
    w->mask.uiExcluded = 0xFFFFFFFF;
    std::vector<Bytes> obs;
    for (int i = 0; i < 220; ++i) obs.push_back(Obs(static_cast<uint16_t>(1 + i % 32), Status(0, 0)));
    Package p;
    p.Add(RangeMsg(obs));
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->epochs[0].uiObsCount), 0u);
    // No observations leave the length at 44 * 0 + 4 = 4. The epoch still counts as received, and
    // its bit is set.
    EXPECT_EQ(+(w->epochs[0].stHeader.usMsgLen), 4);
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));
}

// A signal without phase (or code) comes with every package while it is
// tracked so: said for the first entry of the first package, then not again
// within the minute (the next line gives the count).
TEST_F(IntakeTest, ZeroRangeIsReportedOnceThenOnceAMinute)
{
    for (int k = 0; k < 5; ++k) {
        Package p;
        // Satellite 3 lacks the code range and satellite 4 the phase. Both stay in the epoch, and
        // the report names the first of them. The five packages span 7 s to 11 s, well inside one
        // minute.
        p.Add(RangeMsg({Obs(3, Status(0, 0), 0.0, 5.0), Obs(4, Status(0, 0), 5.0, 0.0)}, 2200,
                       static_cast<uint32_t>(7000 + 1000 * k)));
        EXPECT_EQ(w->Process(p.Build()), 0);
        EXPECT_EQ(+(w->epochs[0].uiObsCount), 2u);
    }
    EXPECT_EQ(LogCount("BBRawRange"), 1);
    EXPECT_TRUE(LogHas("Week:2200, Sec:7, BBRawRange dPsr=0.000000, dAdr=5.000000 (1 packages with one since the "
                       "last report)"));
}

TEST_F(IntakeTest, CountBeyondTheBytesReceivedIsLowered)
{
    Msg m = RangeMsg({Obs(3, Status(0, 0)), Obs(4, Status(0, 0))});
    // The length field is right and just the count is too high, so the count is lowered to the two
    // entries present and the message is still used.
    m.count = 150;   // claims 150, carries 2
    Package p;
    p.Add(m);
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->epochs[0].uiObsCount), 2u);
    EXPECT_TRUE(LogHas("BB msg 19 cut"));
}

TEST_F(IntakeTest, MessageRunningPastThePackageEndStopsTheWalk)
{
    Package p;
    p.Add(TimeHeaderMsg());
    Msg m = RangeMsg({Obs(3, Status(0, 0))});
    // The field claims 16 + 2200 = 2216 bytes where about 60 follow. Unlike a count that is too
    // high, this drops the message whole, and what was read before it stays valid.
    m.lengthOverride = 16 + 44 * 50;   // longer than what follows
    p.Add(m);
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(w->Bit(BBBIT_TIMEHEADER));
    EXPECT_FALSE(w->Bit(BBBIT_RANGE));
    EXPECT_TRUE(LogHas("runs past the package end"));
}

TEST_F(IntakeTest, ZeroAndShortLengthFieldsEndTheWalk)
{
    Msg unknown(200);
    // The walk advances by the length field, so a length of 0 would leave it on the same message
    // for ever. It has to stop, and the range message behind is lost.
    unknown.lengthOverride = 0;
    Package p;
    p.Add(TimeHeaderMsg()).Add(unknown).Add(RangeMsg({Obs(3, Status(0, 0))}));
    EXPECT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(LogHas("BBPkgMsgHdrLenth: 0, iSendLen:0"));
    EXPECT_TRUE(w->Bit(BBBIT_TIMEHEADER));
    EXPECT_FALSE(w->Bit(BBBIT_RANGE));

    Msg shortKnown = TimeHeaderMsg();
    // A known message may not be shorter than its own 16-byte header either. Advancing by 8 would
    // take the middle of this header for the next one.
    shortKnown.lengthOverride = 8;
    Package q;
    q.Add(shortKnown).Add(RangeMsg({Obs(3, Status(0, 0))}));
    EXPECT_EQ(w->Process(q.Build()), 0);
    EXPECT_FALSE(w->Bit(BBBIT_RANGE));
    EXPECT_TRUE(LogHas("with length 8 ends the package"));
}

TEST_F(IntakeTest, LengthFieldBeyondTheBytesReceivedIsBounded)
{
    Package p;
    p.Add(TimeHeaderMsg()).Add(RangeMsg({Obs(3, Status(0, 0))}));
    std::vector<uint8_t> b = p.Build();
    // 100048 is below the 128K limit, so the size check passes and the bound must come from the
    // number of bytes received. Offset 12 is the place of the length field.
    const uint32_t big = 48 + 100000;
    std::memcpy(b.data() + 12, &big, 4);
    EXPECT_EQ(w->Process(b), 0);
    EXPECT_TRUE(LogHas("BB package cut: length field 100048"));
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));

    // Trailing bytes too few for a message header.
    b.resize(b.size() + 10, 0);
    std::memcpy(b.data() + 12, &big, 4);
    EXPECT_EQ(w->Process(b), 0);
    // Ten bytes are fewer than the 16 of a message header, so the walk reports them and ends
    // without reading past the buffer. The call still succeeds.
    EXPECT_TRUE(LogHas("no room for a message header"));
}

TEST_F(IntakeTest, UnknownAndIgnoredIdentifiersAreSkippedByLength)
{
    Package p;
    for (uint8_t id : {20, 30, 41, 60, 120, 164, 200}) {
        Msg m(id);
        m.body.zeros(24);
        p.Add(m);
    }
    p.Add(RangeMsg({Obs(3, Status(0, 0))}));
    EXPECT_EQ(w->Process(p.Build()), 0);
    // Seven messages are passed over without taking a slot; the one counted is the range message.
    // Finding it also proves that each skip landed on a message start.
    EXPECT_EQ(+(w->list.usMsgCounter), 1u);
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));
}

TEST_F(IntakeTest, DebugMessagesGoToTheLoggersAndAreSkippedByTheirOwnRules)
{
    // 43: skipped by its u16 at 14 plus 4.
    Bytes m43;
    // The fields before the last one take 14 bytes, which places the 36 at offset 14. The size is
    // 36 + 4 = 40, so 24 bytes follow these 16.
    m43.u8(43).u8(2).u16(0).u32(0).u32(77).u8(0).u8(1).u16(36);
    m43.zeros(40 - 16);
    // 146: 20 + 60 x byte 1.
    Bytes m146;
    // Byte 1 is 1, so the size is 20 + 60 * 1 = 80: 4 bytes here and 76 zeros.
    m146.u8(146).u8(1).u16(0).zeros(76);
    // 147: text length raised to a multiple of 4, plus 16.
    Bytes m147;
    // The text length 5 is raised to 8, and 8 + 16 = 24. The three zeros after the text are that
    // padding; without them the next message would be looked for too early.
    m147.u8(147).u8(0).u16(5).u32(1).u32(2).u8('h').u8(1).zeros(2).raw("hello", 5).zeros(3);
    Package p;
    p.AddRaw(m43).AddRaw(m146).AddRaw(m147).Add(RangeMsg({Obs(3, Status(0, 0))}));
    EXPECT_EQ(w->Process(p.Build()), 0);
    ASSERT_EQ(w->host.debug.size(), 3u);
    EXPECT_EQ(+(w->host.debug[0].size()), 40u);
    EXPECT_EQ(+(w->host.debug[1].size()), 80u);
    EXPECT_EQ(+(w->host.debug[2].size()), 24u);
    // The range message is reached only if all three sizes were right, because one wrong step
    // would put the walk in the middle of a message.
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));

    // A debug message longer than the package is never handed on.
    Bytes big;
    // The field at 14 claims 5000 + 4 bytes while 16 are present. The loggers receive a pointer
    // range, so the size has to be checked before the hand-over.
    big.u8(43).u8(2).u16(0).zeros(10).u16(5000);
    Package q;
    q.AddRaw(big);
    w->host.debug.clear();
    EXPECT_EQ(w->Process(q.Build()), 0);
    EXPECT_TRUE(w->host.debug.empty());
}

TEST_F(IntakeTest, DebugTextBufferKeepsWhatFits)
{
    StBBDebugText_t& t = w->debugText;
    AppendBBDebugText(&t, "abc", 3);
    AppendBBDebugText(&t, "de", 2);
    EXPECT_EQ(+(t.uiLen), 5u);
    EXPECT_EQ(std::string(t.acText, 5), "abcde");
    // As long as the whole buffer, of which 5 bytes are already taken. The text is cut to the
    // space left instead of being refused, and the start of it follows directly after abcde.
    std::string big(BB_DEBUG_TEXT_SIZE, 'x');
    AppendBBDebugText(&t, big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(+(t.uiLen), BB_DEBUG_TEXT_SIZE);
    EXPECT_EQ(+(t.acText[5]), 'x');
    // A full buffer takes nothing more and its length stays put.
    AppendBBDebugText(&t, "z", 1);
    EXPECT_EQ(+(t.uiLen), BB_DEBUG_TEXT_SIZE);
    // Null text and a null buffer are both accepted as calls that do nothing; reaching the end of
    // the test is the check.
    AppendBBDebugText(&t, nullptr, 4);
    AppendBBDebugText(nullptr, "a", 1);
}

// ---- half-epoch synthesis ----------------------------------------------------

class HalfEpochTest : public IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        // A minimum log period of 25 ms and a baseband period of 50 ms are the conditions under
        // which a half epoch is built. The tests below rely on both unless they set their own.
        w->host.iMinPeriod = 25;
        w->bbPeriod = 50;
    }
};

TEST_F(HalfEpochTest, EpochAt100msYieldsAPackageDated125msShiftedByHalfAnEpoch)
{
    const double lambdaL1 = 299792458.0 / 1575.42e6;
    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0), 2.1e7, 1.1e8, 800.0f, 45.0f, 10.0f),
                    Obs(40, Status(1, 0), 2.2e7, 1.2e8, -500.0f, 45.0f, 0.0f, 9)},
                   2200, 100));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StBBHalfEpoch_t& h = w->half;
    // 48 package header, 16 message header, two observations of 44 and the 4-byte check word: 156
    // bytes.
    ASSERT_EQ(h.uiLength, 48u + 16 + 2 * 44 + 4);

    StBBPkgHeader_t ph;
    std::memcpy(&ph, h.aucData, sizeof(ph));
    EXPECT_EQ(+(ph.uiTotalLen), h.uiLength);
    EXPECT_EQ(+(ph.uiWord2), 123456u);
    StBBMsgHeader_t mh;
    std::memcpy(&mh, h.aucData + 48, sizeof(mh));
    EXPECT_EQ(+(mh.ucMsgId), BBMSG_RANGE);
    EXPECT_EQ(+(mh.iMs), 125);
    EXPECT_EQ(+(mh.sWeek), 2200);
    EXPECT_EQ(+(mh.iCount), 2);
    EXPECT_EQ(+(mh.usMsgLen), 16 + 88);

    StRangeObs_t o[2];
    std::memcpy(o, h.aucData + 64, sizeof(o));
    // Half of the 50 ms period is 0.025 s. With a wavelength of about 0.1903 m the step is 800 *
    // 0.1903 * 0.025, about 3.81 m. A positive Doppler shortens the range.
    const double step = 800.0 * lambdaL1 * 0.025;
    EXPECT_NEAR(o[0].dPsr, 2.1e7 - step, 1e-6);
    // The phase is in cycles, so the step is divided by the wavelength again, which leaves 800 *
    // 0.025 = 20 cycles.
    EXPECT_NEAR(o[0].dAdr, 1.1e8 - step / lambdaL1, 1e-6);
    EXPECT_FLOAT_EQ(o[0].fLockTime, 10.025f);
    // The frequency field 9 stands for channel 2, as it is stored with 7 added. That gives 1602 +
    // 0.5625 * 2 = 1603.125 MHz, and the negative Doppler lengthens this range by about 2.34 m.
    const double lambdaG1 = 299792458.0 / (1602.0e6 + 0.5625e6 * 2);
    EXPECT_NEAR(o[1].dPsr, 2.2e7 + 500.0 * lambdaG1 * 0.025, 1e-6);
    EXPECT_FLOAT_EQ(o[1].fLockTime, 0.0f);   // not locked: unchanged

    // Check word: XOR of all words before it, taken before the length was
    // stored in the header.
    std::vector<uint8_t> copy(h.aucData, h.aucData + h.uiLength);
    uint32_t original = 0;
    std::memcpy(&original, p.Build().data() + 12, 4);
    // The original length goes back into the copy first, because the check word was formed over
    // it. With the final length in place the XOR would not match.
    std::memcpy(copy.data() + 12, &original, 4);
    uint32_t x = 0;
    // The condition off + 4 < size leaves out the last word, which is the check word itself.
    for (size_t off = 0; off + 4 < copy.size(); off += 4) {
        uint32_t v;
        std::memcpy(&v, copy.data() + off, 4);
        x ^= v;
    }
    uint32_t check;
    std::memcpy(&check, h.aucData + h.uiLength - 4, 4);
    EXPECT_EQ(+(check), x);

    // Parsed like a baseband package it gives the 125 ms epoch and no
    // further half epoch.
    std::vector<uint8_t> again(h.aucData, h.aucData + h.uiLength);
    ASSERT_EQ(w->Process(again), 0);
    EXPECT_EQ(+(w->epochs[0].stHeader.uiMsOfWeek), 125u);
    EXPECT_EQ(+(w->epochs[0].uiObsCount), 2u);
    EXPECT_NEAR(w->epochs[0].astObs[0].dPsr, 2.1e7 - step, 1e-6);
    // 125 is not a multiple of 10, so the synthetic epoch does not produce another one when it is
    // fed back in.
    EXPECT_EQ(+(w->half.uiLength), 0u);
}

TEST_F(HalfEpochTest, OnlyWith25msLogsA50msBasebandAndWholeTensOfMs)
{
    struct Case {
        int minPeriod;
        int bbPeriod;
        int32_t ms;
        bool built;
    };
    // The first row meets all conditions and each of the next three breaks one: log period,
    // baseband period, and 105 ms, which is not a multiple of 10. The last row shows that 0 ms
    // counts as a whole ten.
    const Case cases[] = {{25, 50, 100, true}, {50, 50, 100, false}, {25, 100, 100, false},
                          {25, 50, 105, false}, {25, 50, 0, true}};
    for (const Case& c : cases) {
        w->host.iMinPeriod = c.minPeriod;
        w->bbPeriod = c.bbPeriod;
        Package p;
        p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, c.ms));
        ASSERT_EQ(w->Process(p.Build()), 0);
        // The false rows follow one that built a package, so they also check that the length is
        // cleared when nothing is built.
        EXPECT_EQ(+(w->half.uiLength != 0), c.built) << c.minPeriod << " " << c.bbPeriod << " " << c.ms;
    }
}

TEST_F(HalfEpochTest, HalfEpochAtTheWeekEndMovesIntoTheNextWeek)
{
    Package p;
    // 604799990 + 25 = 604800015, which is 15 ms into the next week.
    p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 604799990));
    ASSERT_EQ(w->Process(p.Build()), 0);
    StBBMsgHeader_t mh;
    std::memcpy(&mh, w->half.aucData + 48, sizeof(mh));
    EXPECT_EQ(+(mh.sWeek), 2201);
    EXPECT_EQ(+(mh.iMs), 15);
}

TEST_F(HalfEpochTest, DroppedQzssEntriesLeaveNoGapInTheHalfEpoch)
{
    Package p;
    // The dropped entry comes first, so the other two have to move up. If its place were kept, the
    // count, the message length and the total of 156 bytes would all be 44 bytes or one entry too
    // high.
    p.Add(RangeMsg({Obs(150, Status(5, 0)), Obs(3, Status(0, 0)), Obs(194, Status(5, 0))}, 2200, 200));
    ASSERT_EQ(w->Process(p.Build()), 0);
    StBBMsgHeader_t mh;
    std::memcpy(&mh, w->half.aucData + 48, sizeof(mh));
    EXPECT_EQ(+(mh.iCount), 2);
    EXPECT_EQ(+(mh.usMsgLen), 16 + 2 * 44);
    EXPECT_EQ(+(w->half.uiLength), 48u + 16 + 88 + 4);
}

TEST(HalfEpochShift, SignalsWithoutCarrierOrOutOfRangeAreNotShifted)
{
    StBBShiftCache_t cache{};
    StRangeObs_t in{};
    in.dPsr = 1.0e7;
    in.fDoppler = 100.0f;
    in.usSatIndex = 3;
    in.uiTrackStatus = Status(0, 0);
    StRangeObs_t out{};
    // Satellite and signal are valid here; the period of 100 instead of 50 is the reason for the
    // refusal.
    EXPECT_EQ(+(HalfEpochShiftObs(&in, &out, 100, &cache)), -1);
    // 224 is the first number out of range; the table in the next test still shifts satellite 223.
    in.usSatIndex = 224;
    in.uiTrackStatus = Status(4, 0);
    EXPECT_EQ(+(HalfEpochShiftObs(&in, &out, 50, &cache)), -1);
    in.usSatIndex = 170;
    in.uiTrackStatus = Status(4, 1);   // no such BDS signal: index 23
    EXPECT_EQ(+(HalfEpochShiftObs(&in, &out, 50, &cache)), -1);
    in.usSatIndex = 65;                // between GLONASS and Galileo
    in.uiTrackStatus = Status(0, 0);
    EXPECT_EQ(+(HalfEpochShiftObs(&in, &out, 50, &cache)), -1);
}

// Every system and signal with a carrier moves by Doppler x wavelength x
// 25 ms: BDS satellites above 197, the BDS-3 B1C and B2a signals and QZSS
// as well as the older signals.
TEST(HalfEpochShift, EverySystemAndSignalIsShiftedWithItsWavelength)
{
    const double c = 299792458.0;
    struct Case {
        // The numbers are those used inside the intake, so QZSS appears as system 0 with satellite
        // 34.
        unsigned sat, system, type;
        double freq_Hz;
    } const kCases[] = {
        {7, 0, 0, 1575.42e6},    {7, 0, 5, 1227.60e6},    {7, 0, 17, 1227.60e6},  {7, 0, 14, 1176.45e6},
        {34, 0, 0, 1575.42e6},   {34, 0, 9, 1227.60e6},   {34, 0, 17, 1227.60e6}, {34, 0, 14, 1176.45e6},
        {80, 3, 1, 1575.42e6},   {80, 3, 12, 1176.45e6},  {80, 3, 17, 1207.14e6},
        {165, 4, 0, 1561.098e6}, {165, 4, 21, 1268.52e6}, {165, 4, 17, 1207.14e6},
        {200, 4, 0, 1561.098e6}, {223, 4, 8, 1575.42e6},  {200, 4, 23, 1575.42e6}, {200, 4, 12, 1176.45e6},
        {200, 4, 28, 1176.45e6}, {200, 4, 5, 1207.14e6},
    };
    for (const Case& k : kCases) {
        // A new cache for each row is essential. Satellite 7 occurs four times, and with a shared
        // cache its later signals would take the range step of the first one instead of using
        // their own wavelength.
        StBBShiftCache_t cache{};
        StRangeObs_t in{};
        in.usSatIndex = static_cast<uint16_t>(k.sat);
        in.uiTrackStatus = Status(k.system, k.type);
        in.fDoppler = 1000.0f;
        in.dPsr = 2.0e7;
        in.dAdr = 1.0e8;
        in.fLockTime = 1.0f;
        StRangeObs_t out{};
        ASSERT_EQ(+(HalfEpochShiftObs(&in, &out, 50, &cache)), 1) << k.sat << " type " << k.type;
        const double lambda = c / k.freq_Hz;
        EXPECT_NEAR(out.dPsr, 2.0e7 - 1000.0 * lambda * 0.025, 1e-7) << k.sat << " type " << k.type;
        // In cycles the wavelength cancels out: 1000 Hz for 25 ms is 25 cycles for every signal,
        // while the range step in metres differs.
        EXPECT_NEAR(out.dAdr, 1.0e8 - 1000.0 * 0.025, 1e-6) << k.sat << " type " << k.type;
        EXPECT_NEAR(out.fLockTime, 1.025f, 1e-6) << k.sat << " type " << k.type;
    }
}

TEST(HalfEpochShift, LaterSignalsOfASatelliteUseTheFirstSignalsRangeStep)
{
    StBBShiftCache_t cache{};
    StRangeObs_t l1{};
    l1.usSatIndex = 7;
    l1.uiTrackStatus = Status(0, 0);
    l1.fDoppler = 1000.0f;
    // A copy keeps the satellite number the same, which is what ties the second signal to the
    // cached step.
    StRangeObs_t l2 = l1;
    l2.uiTrackStatus = Status(0, 9);
    l2.fDoppler = 700.0f;   // its own Doppler is not used
    StRangeObs_t out{};
    // This call has to come first, since it stores the range step that the call for the second
    // signal picks up.
    ASSERT_EQ(HalfEpochShiftObs(&l1, &out, 50, &cache), 1);
    const double step = 1000.0 * (299792458.0 / 1575.42e6) * 0.025;
    ASSERT_EQ(HalfEpochShiftObs(&l2, &out, 50, &cache), 1);
    EXPECT_NEAR(out.dPsr, -step, 1e-9);
    // The cached step of about 4.757 m divided by the L2 wavelength of about 0.2442 m is 19.48
    // cycles. The signal's own 700 Hz would have given 17.5.
    EXPECT_NEAR(out.dAdr, -step / (299792458.0 / 1227.60e6), 1e-9);

    // Without a cached first signal the satellite's own Doppler is used.
    StBBShiftCache_t empty{};
    // With nothing cached, the same observation moves by 700 * 0.2442 * 0.025, about 4.27 m.
    ASSERT_EQ(HalfEpochShiftObs(&l2, &out, 50, &empty), 1);
    EXPECT_NEAR(out.dPsr, -700.0 * (299792458.0 / 1227.60e6) * 0.025, 1e-9);
}

}  // namespace
