// Per-epoch records and the time-scale conversions of the intake.
#include "devices/testsupport/bb_fixture.h"
#include "common/device/ZolMsg.h"

using namespace bbtest;

namespace {

// Everything not passed in stays zero, iCount included, so a test that needs a count sets it on
// the returned header.
StBBMsgHeader_t Hdr(uint8_t id, int16_t week, int16_t day, int32_t ms)
{
    StBBMsgHeader_t h{};
    h.ucMsgId = id;
    h.sWeek = week;
    h.sDay = day;
    h.iMs = ms;
    return h;
}

// One conversion: the raw header fields, the expected return code and the expected week and
// milliseconds. The day matters to the GLONASS rows; the rows of the other scales leave it at 0.
struct TimeCase {
    const char* name;
    int scale;   // 0 GPS frame, 1 Galileo, 2 BDS, 3 GLONASS
    int16_t week;
    int16_t day;
    int32_t ms;
    int result;
    uint16_t outWeek;
    uint32_t outMs;
};

TEST(TimeScales, ConversionsIntoGpsWeekAndMilliseconds)
{
    // A rejected time gives result 1 and a zeroed week and millisecond pair, so each such row ends
    // in 1, 0, 0. Note that the GPS frame and Galileo rows treat millisecond 0 as no time, while
    // the GLONASS row with ms 0 is a valid midnight.
    const TimeCase cases[] = {
        {"GPS frame", 0, 2200, 0, 5000, 0, 2200, 5000},
        {"GPS frame ms 0 is invalid", 0, 2200, 0, 0, 1, 0, 0},
        {"GPS frame week 0 is invalid", 0, 0, 0, 5000, 1, 0, 0},
        {"Galileo", 0 + 1, 1176, 0, 86400000, 0, 2200, 86400000},
        {"Galileo wrap", 1, 1176, 0, 604800500, 0, 2201, 500},
        {"Galileo invalid", 1, 1176, 0, 0, 1, 0, 0},
        {"BDS wrap", 2, 900, 0, 604795000, 0, 2257, 9000},
        {"BDS no wrap", 2, 900, 0, 604785000, 0, 2256, 604799000},
        {"BDS invalid", 2, -1, 0, 5000, 1, 0, 0},
        {"GLONASS", 3, 7, 100, 3600000, 0, 2100, 338418000},
        {"GLONASS first day of 2008", 3, 4, 1, 0, 0, 1460, 162018000},
        {"GLONASS wrap", 3, 4, 6, 86000000, 0, 1461, 75218000},
        {"GLONASS negative day", 3, 7, -1, 0, 1, 0, 0},
        {"GLONASS negative ms", 3, 7, 1, -5, 1, 0, 0},
    };
    for (const TimeCase& c : cases) {
        const StBBMsgHeader_t m = Hdr(0, c.week, c.day, c.ms);
        OEM4_BINARY_HEADER h;
        // The pattern makes untouched bytes visible. It also proves that a failed conversion
        // writes zeros to week and milliseconds, since otherwise those fields would still read
        // 0x5c.
        std::memset(&h, 0x5c, sizeof(h));
        int r = -1;
        switch (c.scale) {
        case 0: r = GpsFrameTimeToGpsTime(&m, &h); break;
        // Galileo weeks start 1024 weeks after GPS weeks: 1176 + 1024 = 2200. In the wrap row
        // 604800500 ms is one full week of 604800000 plus 500, hence week 2201 and 500 ms.
        case 1: r = GalTimeToGpsTime(&m, &h); break;
        // BDS adds 1356 weeks and 14 s. 604795000 + 14000 = 604809000 passes the week end and
        // becomes week 2257, 9000 ms; 604785000 + 14000 = 604799000 stays in week 900 + 1356 =
        // 2256.
        case 2: r = BdsTimeToGpsTime(&m, &h); break;
        // sWeek holds the four-year interval and sDay the day in it, counted from 1. Interval 4,
        // day 1 is Tuesday 1 January 2008: two days are 172800000 ms, minus 3 h for Moscow time,
        // plus 18 leap seconds, gives 162018000 in week 1460.
        case 3: r = GloTimeToGpsTime(&m, &h, 18); break;
        }
        // The unary plus makes a promoted copy, so gtest binds no reference to the header member
        // and prints byte fields as numbers.
        EXPECT_EQ(+(r), c.result) << c.name;
        EXPECT_EQ(+(h.usWeek), c.outWeek) << c.name;
        EXPECT_EQ(+(h.uiMs), c.outMs) << c.name;
        EXPECT_EQ(+(h.ucTimeStatus), 0x5c) << c.name;   // only the six time bytes are written
    }
    OEM4_BINARY_HEADER h{};
    const StBBMsgHeader_t m = Hdr(0, 1, 1, 1);
    // A null pointer on either side gives 2, which keeps it distinct from the 1 of an invalid
    // time.
    EXPECT_EQ(+(GloTimeToGpsTime(nullptr, &h, 18)), 2);
    EXPECT_EQ(+(BdsTimeToGpsTime(&m, nullptr)), 2);
}

TEST(RawFrameHeader, IdentifiersAndLengthsPerMessage)
{
    struct Case {
        uint8_t id;
        int32_t count;
        uint16_t msgId;
        uint16_t len;
    };
    // For id 19 the length follows the count, 44 bytes per observation plus 4: 3 gives 136. A
    // count of 500 is lowered to 200 first, so the length is 44 * 200 + 4 = 8804. The other rows
    // have count 0 and a fixed length.
    const Case cases[] = {{19, 3, 43, 136}, {19, 500, 43, 8804}, {26, 0, 25, 48},     {27, 0, 722, 14},
                          {28, 0, 1046, 44}, {29, 0, 1128, 44},   {96, 0, 96, 44},     {106, 0, 11406, 128},
                          {159, 0, 792, 68}, {160, 0, 1066, 50}};
    for (const Case& c : cases) {
        StBBMsgHeader_t m = Hdr(c.id, 1, 0, 1);
        m.iCount = c.count;
        OEM4_BINARY_HEADER h{};
        ASSERT_EQ(SetRawFrameLogHeader(&h, &m), 0);
        EXPECT_EQ(+(h.usMsgId), c.msgId) << int(c.id);
        EXPECT_EQ(+(h.usMsgLen), c.len) << int(c.id);
        EXPECT_EQ(+(h.ucHeaderLen), 28);
    }
    OEM4_BINARY_HEADER h{};
    // An identifier outside the table still returns 0 but leaves the message id as it was, so the
    // preset 777 must survive.
    h.usMsgId = 777;
    const StBBMsgHeader_t other = Hdr(61, 1, 0, 1);
    EXPECT_EQ(+(SetRawFrameLogHeader(&h, &other)), 0);
    EXPECT_EQ(+(h.usMsgId), 777);
    EXPECT_EQ(+(SetRawFrameLogHeader(nullptr, &other)), 2);
}

TEST_F(IntakeTest, SatelliteVisibilityDropsImplausibleEntriesAndKeepsFlaggedOnes)
{
    // Five entries are announced and five follow. The 60000 ms appear in the log lines as Sec:60.
    Msg m(BBMSG_SATVIS_1, 2200, 60000, 5);
    m.body.raw(SatVis(3, 4, 0x1234, 45.0, 100.0));
    m.body.raw(SatVis(4, 4, 7, 91.0, 100.0));    // reported, dropped
    m.body.raw(SatVis(5, 4, 8, 30.0, 361.0));    // reported, dropped
    m.body.raw(SatVis(6, 0, 9, 30.0, 10.0));     // not flagged: not listed
    m.body.raw(SatVis(7, 4, 10, 12.5, 200.0));
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(LogHas("Week:2200, Sec:60, MsgID:33, dElevation:91.00, PRN:4"));
    EXPECT_TRUE(LogHas("Week:2200, Sec:60, MsgID:33, dAzimuth:361.00, PRN:5"));
    const StSatVisList_t& l = w->pkg.stSatVis;
    // Of the five entries two remain, satellites 3 and 7, and they close up: satellite 7 sits at
    // index 1 although it was the fifth one sent.
    ASSERT_EQ(l.uiCount, 2u);
    EXPECT_EQ(+(l.astEntry[0].usSatIndex), 3);
    EXPECT_EQ(+(l.astEntry[0].usValue), 0x1234);
    EXPECT_DOUBLE_EQ(l.astEntry[0].dElevation_deg, 45.0);
    EXPECT_DOUBLE_EQ(l.astEntry[0].dAzimuth_deg, 100.0);
    EXPECT_EQ(+(l.astEntry[1].usSatIndex), 7);
    EXPECT_TRUE(w->Bit(BBBIT_SATVIS));

    // Other visibility messages do not carry the 16-bit value.
    Msg m2(BBMSG_SATVIS_0, 2200, 60000, 1);
    // The entry carries 0x4444 on purpose. The stored value must still be 0, because the message
    // type decides whether the field is taken over.
    m2.body.raw(SatVis(9, 4, 0x4444, 10.0, 10.0));
    Package q;
    q.Add(m2);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->pkg.stSatVis.astEntry[0].usValue), 0);
}

TEST_F(IntakeTest, SatelliteVisibilityLimits)
{
    // More than 32 entries: reported, lowered.
    Msg m(BBMSG_SATVIS_2, 2200, 1000, 40);
    // All 40 entries are plausible and flagged, so the per-message limit of 32 is the one thing
    // that can shorten the list.
    for (int i = 0; i < 40; ++i) m.body.raw(SatVis(static_cast<uint8_t>(1 + i), 4, 0, 10.0, 10.0));
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(LogHas("Week:2200, Sec:1, SATVIS ObsNum:40 > MAX_NUM, Type:34"));
    EXPECT_EQ(+(w->pkg.stSatVis.uiCount), 32u);

    // A satellite number of 224 ends the message; what came before stays,
    // and the message sets no bit.
    Msg bad(BBMSG_SATVIS_0, 2200, 1000, 3);
    bad.body.raw(SatVis(10, 4, 0, 10.0, 10.0)).raw(SatVis(230, 4, 0, 10.0, 10.0)).raw(SatVis(11, 4, 0, 10.0, 10.0));
    Package q;
    q.Add(bad);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_TRUE(LogHas("Week:2200, Sec:1, PRN 230 Bigger MAX_PRN"));
    // Satellite 10 came before the bad number and stays; satellite 11 after it is not reached. The
    // count is 1 and not 33, so the list starts again with each package.
    EXPECT_EQ(+(w->pkg.stSatVis.uiCount), 1u);
    EXPECT_FALSE(w->Bit(BBBIT_SATVIS));

    // Seven messages of 32 pass the 200-entry list.
    Package full;
    // Six messages fill 6 * 32 = 192 places and the seventh adds 8 more before the list is full at
    // 200. Satellites 1 to 32 repeat in every message, so duplicates are listed again and not
    // merged.
    for (int k = 0; k < 7; ++k) {
        Msg v(BBMSG_SATVIS_0, 2200, 1000, 32);
        for (int i = 0; i < 32; ++i) v.body.raw(SatVis(static_cast<uint8_t>(1 + i), 4, 0, 10.0, 10.0));
        full.Add(v);
    }
    ASSERT_EQ(w->Process(full.Build()), 0);
    EXPECT_EQ(+(w->pkg.stSatVis.uiCount), 200u);
    EXPECT_TRUE(LogHas("Week:2200, Sec:1, Sat Num is more than MAX_CHAN"));
}

TEST_F(IntakeTest, TenCoefficientIonosphereSet)
{
    // Most values encode their own byte offset: 36.5 lies at 36, -40 at 40, 600 at 60, 78 at 78. A
    // field read from the wrong place therefore shows at once which offset was used.
    Bytes b;
    for (int i = 0; i < 9; ++i) b.f32(1.5f + i);   // 0-32
    b.f32(36.5f).i32(-40).f32(44.5f).f32(48.5f).f32(52.5f).u32(1);   // 36..56
    b.u32(600).u32(640).u32(680).u32(720);                             // 60..72
    b.u8(0).u8(0).u8(78).u8(0).u8(0).u8(81).u8(82).u8(83);    // 76..83
    b.u32(1);                                                          // 84
    ASSERT_EQ(b.size(), 88u);
    Msg m(BBMSG_IONOSET10);
    m.body = b;
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StBBIonoSet10_t& s = w->pkg.stIonoSet10;
    EXPECT_DOUBLE_EQ(s.dF52, 52.5);
    EXPECT_DOUBLE_EQ(s.dF48, 48.5);
    EXPECT_DOUBLE_EQ(s.adCoef[0], 1.5);
    EXPECT_DOUBLE_EQ(s.adCoef[8], 9.5);
    EXPECT_DOUBLE_EQ(s.dF36, 36.5);
    EXPECT_DOUBLE_EQ(s.dI40, -40.0);
    EXPECT_DOUBLE_EQ(s.dF44, 44.5);
    EXPECT_EQ(+(s.uiFlags), 3u);
    // The last four entries do not follow body order: byte 83 comes right after byte 78, ahead of
    // 81 and 82.
    const uint32_t block2[8] = {600, 640, 680, 720, 78, 83, 81, 82};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(+(s.auiBlock2[i]), block2[i]) << i;
    EXPECT_EQ(+(s.ucValid1), 1);
    EXPECT_EQ(+(s.ucValid2), 1);
    EXPECT_TRUE(w->Bit(BBBIT_IONOSET10));

    // A body of 87 bytes is dropped.
    Msg shortMsg(BBMSG_IONOSET10);
    // One byte less than the 88 of the full layout is enough to drop the message. The bit set by
    // the first package must be clear afterwards, so completion bits do not carry over between
    // packages.
    shortMsg.body.zeros(87);
    w->pkg.stIonoSet10.uiFlags = 0;
    Package q;
    q.Add(shortMsg);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_FALSE(w->Bit(BBBIT_IONOSET10));
    EXPECT_TRUE(LogHas("BB msg 38 dropped"));
}

TEST_F(IntakeTest, StateBlocksFollowTheLatestMessage)
{
    // From byte 12 on the values again equal their offsets, apart from the two valid words at 20
    // and 48. Block A takes bytes 0 to 23 and block B bytes 24 to 75.
    Bytes b;
    b.f32(1.0f).f32(2.0f).f32(3.0f).u8(12).u8(13).u8(14).u8(15).u8(16).zeros(3).u32(1);   // A, valid at 20
    b.f64(24.0).f64(32.0).i16(-40).i16(42).u8(44).u8(45).u8(46).u8(47).u32(1);            // B, valid at 48
    b.f64(52.0).f64(60.0).u32(68).u32(72);
    Msg m(BBMSG_STATEBLOCK);
    m.body = b;
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StBBStateBlocks_t& s = w->pkg.stStateBlocks;
    EXPECT_EQ(+(s.stA.ucValid), 1);
    EXPECT_DOUBLE_EQ(s.stA.adF[2], 3.0);
    EXPECT_EQ(+(s.stA.aucB[0]), 12);
    EXPECT_EQ(+(s.stA.aucB[4]), 16);
    EXPECT_EQ(+(s.stB.ucValid), 1);
    EXPECT_DOUBLE_EQ(s.stB.dD24, 24.0);
    // The four single bytes at 44 to 47 end up in separate fields, and each must hold its own
    // offset; two swapped bytes would fail here.
    EXPECT_EQ(+(s.stB.uiB45), 45u);
    EXPECT_EQ(+(s.stB.uiB44), 44u);
    EXPECT_EQ(+(s.stB.iS40), -40);
    EXPECT_EQ(+(s.stB.iS42), 42);
    EXPECT_EQ(+(s.stB.uiB47), 47u);
    EXPECT_EQ(+(s.stB.uiB46), 46u);
    EXPECT_DOUBLE_EQ(s.stB.dD60, 60.0);
    EXPECT_EQ(+(s.stB.uiW72), 72u);
    EXPECT_TRUE(w->Bit(BBBIT_STATEBLOCK));

    // Block B absent (and the body too short for it): its validity clears.
    Msg m2(BBMSG_STATEBLOCK);
    // 12 + 8 + 4 = 24 bytes, exactly block A with its valid word at 20. A body that ends there is
    // accepted, and the valid mark left by the previous package on block B must not survive.
    m2.body.f32(1.0f).f32(2.0f).f32(3.0f).zeros(8).u32(1);
    Package q;
    q.Add(m2);
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->pkg.stStateBlocks.stA.ucValid), 1);
    EXPECT_EQ(+(w->pkg.stStateBlocks.stB.ucValid), 0);
}

TEST_F(IntakeTest, VersionBlockGoesToRecordHostAndEnvironment)
{
    // The millisecond field occupies bytes 8-11 in little-endian order, so 0x00000403 puts 3 in
    // byte 8 and 4 in byte 9. These come back as ucForm and ucLength below.
    Msg m(BBMSG_BBVERSION, 0x0201, 0x00000403);   // message bytes 8-11 begin the block
    m.body.raw("VERSION-0123456789abcdefghijklmnopqr", 36).zeros(4);
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_TRUE(w->Bit(BBBIT_BBVERSION));
    ASSERT_EQ(w->host.versions.size(), 1u);
    const StBBVersionBlock_t& v = w->pkg.stVersion;
    EXPECT_EQ(+(v.ucForm), 3);
    EXPECT_EQ(+(v.ucLength), 4);
    EXPECT_EQ(+(v.aucVersion[0]), 0);          // message byte 12: the count field
    EXPECT_EQ(+(v.aucVersion[4]), 'V');        // message byte 16: the body
    // The package, the record and the host must hold byte-identical blocks, so the whole structure
    // is compared and not just selected fields.
    EXPECT_EQ(std::memcmp(&w->records.stVersion, &v, sizeof(v)), 0);
    EXPECT_EQ(std::memcmp(&w->host.versions[0], &v, sizeof(v)), 0);
}

TEST_F(IntakeTest, TimeHeaderRecordIsSetWithoutCounting)
{
    // This byte is expected back as the idle time of the header, and word2 of the package as its
    // time stamp.
    w->systemRecord[0] = 37;
    Package p;
    p.word2 = 424242;
    p.Add(Msg(BBMSG_TIMEHEADER, 2200, 5000));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const OEM4_BINARY_HEADER& h = w->records.stTimeHeader;
    EXPECT_EQ(+(h.ucSync[0]), 0xAA);
    EXPECT_EQ(+(h.ucHeaderLen), 28);
    EXPECT_EQ(+(h.usMsgId), 0);
    EXPECT_EQ(+(h.ucIdleTime), 37);
    EXPECT_EQ(+(h.ucTimeStatus), 160);
    EXPECT_EQ(+(h.usWeek), 2200);
    EXPECT_EQ(+(h.uiMs), 5000u);
    EXPECT_EQ(+(h.uiTimeStamp), 424242u);
    EXPECT_TRUE(w->Bit(BBBIT_TIMEHEADER));
    // The header record sets its completion bit but adds nothing to the message count, unlike the
    // flag and auxiliary messages of the next test.
    EXPECT_EQ(+(w->pkg.uiMsgCount), 0u);

    Package q;
    // Milliseconds without a week are no time, so the status falls from 160 to 20.
    q.Add(Msg(BBMSG_TIMEHEADER, 0, 5000));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->records.stTimeHeader.ucTimeStatus), 20);
}

TEST_F(IntakeTest, FlagTimeAndAuxiliaryRecords)
{
    Msg flag(BBMSG_TIMEFLAG, 2200, 7000);
    flag.body.u8(3).zeros(3).u32(99).zeros(16);
    Msg aux0(BBMSG_AUXRECORD, 2200, 0);   // message byte 9 = 0
    aux0.body.u8(0xA0).zeros(83);
    // Byte 9 selects the auxiliary slot. In little-endian order a millisecond field of 0x0100 puts
    // 1 there.
    Msg aux1(BBMSG_AUXRECORD, 2200, 0x0100);   // message byte 9 = 1
    aux1.body.u8(0xA1).zeros(83);
    Package p;
    p.Add(flag).Add(aux0).Add(aux1);
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->pkg.stFlagTime.aucData[0]), 3);
    EXPECT_EQ(+(w->pkg.stFlagTime.ucValid), 1);
    EXPECT_TRUE(LogHas("Sec:7, Flag:3, Time:99"));
    // The auxiliary record is message bytes 8-99: the body starts at byte 8 of it.
    EXPECT_EQ(+(w->records.aucAux[0][8]), 0xA0);
    EXPECT_EQ(+(w->records.aucAux[1][8]), 0xA1);
    EXPECT_EQ(+(w->pkg.uiMsgCount), 3u);
}

TEST_F(IntakeTest, PpsMessageIsForwardedAsA160ByteKind38Message)
{
    w->headerTemplate.usWeek = 2200;
    w->headerTemplate.uiMs = 1000;
    Msg m(BBMSG_BBPPS, 2200, 0x11223344);
    // 22 words fill bytes 16 to 103, which makes the message exactly the 104 bytes it needs to be
    // accepted.
    for (uint32_t off = 16; off < 104; off += 4) m.body.u32(off);   // each word holds its message offset
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    ASSERT_EQ(w->host.pps.size(), 1u);
    const std::vector<uint8_t>& out = w->host.pps[0];
    ASSERT_EQ(out.size(), 160u);
    StBuf_t buf;
    std::memcpy(&buf, out.data(), sizeof(buf));
    EXPECT_EQ(+(buf.uiSize), 160u);
    EXPECT_EQ(+(buf.uiType), 38u);
    OEM4_BINARY_HEADER t;
    // The log header lies at offset 52 and takes 28 bytes, so the payload words compared below
    // begin at offset 80.
    std::memcpy(&t, out.data() + 52, 28);
    EXPECT_EQ(+(t.usWeek), 2200);
    // The payload opens with the millisecond field of the message and goes on with the word at
    // offset 24. Word 68 is left out: 64 is followed directly by 72.
    const uint32_t expect[] = {0x11223344, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 72, 76, 80, 84, 88, 92};
    for (size_t i = 0; i < 18; ++i) {
        uint32_t v;
        std::memcpy(&v, out.data() + 80 + 4 * i, 4);
        EXPECT_EQ(+(v), expect[i]) << i;
    }
    EXPECT_EQ(+(w->pkg.uiMsgCount), 1u);

    // A PPS message shorter than 104 bytes is dropped.
    Msg s(BBMSG_BBPPS);
    // 16 header bytes plus 40 are 56, well under 104. The host list is cleared before the call
    // because it still holds the message forwarded earlier.
    s.body.zeros(40);
    Package q;
    q.Add(s);
    w->host.pps.clear();
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_TRUE(w->host.pps.empty());
}

}  // namespace
