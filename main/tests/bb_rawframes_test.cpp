// Raw navigation frames: log records of every frame message and the
// subframe and string stores.
#include "devices/testsupport/bb_fixture.h"

using namespace bbtest;

namespace {

// A 30-bit LNAV word with 24 data bits.
uint32_t DataWord(uint32_t data24) { return (data24 & 0xFFFFFF) << 6; }

// GPS / QZSS subframe words 1-10; the handover word carries the subframe id.
void LnavWords(uint32_t words[10], unsigned subframe, uint32_t seed)
{
    // Word k holds seed + k, so a misplaced word shows up in the record bytes.
    for (int k = 0; k < 10; ++k) words[k] = DataWord(seed + static_cast<uint32_t>(k));
    // Replaces the seeded word 2. For subframe 1 the 24 data bits are 0x0ABC04, and the shift by 6
    // in DataWord brings the id from bits 2-4 to bits 8-10.
    words[1] = DataWord(0x0ABC00 | (subframe << 2));   // bits 8-10 of the 30-bit word
}

// Wraps ready-made entries in one message whose count is their number. The BDS and QZSS tests use
// it too, with another id, since it doesn't look inside the entries.
Msg GpsFrames(const std::vector<Bytes>& entries, uint8_t id = BBMSG_RAWGPSSUBFRAME)
{
    Msg m(id, 2200, 300000, static_cast<int32_t>(entries.size()));
    for (const Bytes& e : entries) m.body.raw(e);
    return m;
}

TEST_F(IntakeTest, GpsSubframesGiveRecordsAndFillTheStoreForSubframes1To3)
{
    // Index 6 is satellite 7. The week 2199 differs from the message's 2200 on purpose: the check
    // below shows that the store takes its week from the ephemeris.
    w->nav.astGpsEph[6].stEph.uWeek = 2199;
    w->nav.astGpsEph[6].stEph.dToe = 345600.0;
    uint32_t sf1[10], sf2[10], sf4[10];
    LnavWords(sf1, 1, 0x100);
    LnavWords(sf2, 2, 0x200);
    // The field holds 0x1234 = 4660 in units of 16 s, which makes 74560 s.
    sf2[9] = (0x1234u << 14) | (1u << 6);   // word 10: toe field in bits 29-14
    LnavWords(sf4, 4, 0x400);
    Package p;
    p.Add(GpsFrames({LnavEntry(0, 7, 0xCAFE, sf1), LnavEntry(0, 40, 0, sf1), LnavEntry(0, 7, 0xBEEF, sf4),
                     LnavEntry(0, 7, 0xF00D, sf2)}));
    ASSERT_EQ(w->Process(p.Build()), 0);

    const StRawGpsGroup_t& g = w->pkg.stRawGps;
    // The count says how many records were filled, not where they end: three are counted here
    // while the last one sits at index 3.
    EXPECT_EQ(+(g.ucCount), 3);   // the entry of satellite 40 has no body
    EXPECT_EQ(+(g.ucChanged), 1);
    const StRawGpsSubframeRec_t& r0 = g.astRec[0];
    EXPECT_EQ(+(r0.stHeader.usMsgId), 25);
    EXPECT_EQ(+(r0.stHeader.usMsgLen), 56);
    EXPECT_EQ(+(r0.stHeader.ucTimeStatus), 20);
    EXPECT_EQ(+(r0.stHeader.ucIdleTime), 90);
    EXPECT_EQ(+(r0.stHeader.usWeek), 2200);
    EXPECT_EQ(+(r0.stHeader.uiMs), 300000u);
    EXPECT_EQ(+(r0.uiPrn), 7u);
    EXPECT_EQ(+(r0.uiSubframeId), 1u);
    EXPECT_EQ(+(r0.uiWord1), 0xCAFEu);
    EXPECT_EQ(+(r0.uiWord1Copy), 0xCAFEu);
    // Word 1 first, each word's 24 data bits most significant byte first.
    EXPECT_EQ(+(r0.aucData[0]), 0x00);
    // Word 1 is 0x000100 and gives the bytes 00 01 00, word 2 is 0x0ABC04 and gives 0A BC 04. Byte
    // 29 is the low byte of word 10, 0x109.
    EXPECT_EQ(+(r0.aucData[1]), 0x01);
    EXPECT_EQ(+(r0.aucData[2]), 0x00);
    EXPECT_EQ(+(r0.aucData[3]), 0x0A);
    EXPECT_EQ(+(r0.aucData[4]), 0xBC);
    EXPECT_EQ(+(r0.aucData[5]), 0x04);
    EXPECT_EQ(+(r0.aucData[29]), 0x09);
    // Records sit at the entry's position.
    EXPECT_EQ(+(g.astRec[2].uiSubframeId), 4u);
    EXPECT_EQ(+(g.astRec[3].uiSubframeId), 2u);

    const StGpsSubframeCell_t& c = w->nav.astGpsSubframe[6];
    EXPECT_EQ(+(c.uiPrn), 7u);
    EXPECT_EQ(+(c.uiWeek), 2199u);
    // Subframe n sets bit n - 1, so subframes 1 and 2 make 1 + 2 = 3.
    EXPECT_EQ(+(c.ucReceived), 3);                 // subframes 1 and 2; 4 leaves the store alone
    // Subframe 1 had put in the ephemeris value 345600 first; subframe 2 comes later in the
    // message and replaces it with 74560.
    EXPECT_EQ(+(c.uiToe_s), 16u * 0x1234);         // subframe 2 sets the reference time
    EXPECT_EQ(+(c.usNewData), 1);
    EXPECT_EQ(std::memcmp(c.aucSubframe[0], r0.aucData, 30), 0);
    EXPECT_EQ(std::memcmp(c.aucSubframe[1], g.astRec[3].aucData, 30), 0);

    // A later subframe 1 starts the received set again.
    Package q;
    // Subframe 1 on its own brings the mask from 3 back to 1 and the reference time back to the
    // ephemeris value, so bits of an older set can't complete a newer one.
    q.Add(GpsFrames({LnavEntry(0, 7, 1, sf1)}));
    ASSERT_EQ(w->Process(q.Build()), 0);
    EXPECT_EQ(+(w->nav.astGpsSubframe[6].ucReceived), 1);
    EXPECT_EQ(+(w->nav.astGpsSubframe[6].uiToe_s), 345600u);
}

TEST_F(IntakeTest, SubframeFourLeavesTheStoreUntouched)
{
    uint32_t sf4[10];
    LnavWords(sf4, 4, 0x400);
    Package p;
    p.Add(GpsFrames({LnavEntry(0, 9, 0, sf4)}));
    ASSERT_EQ(w->Process(p.Build()), 0);
    EXPECT_EQ(+(w->pkg.stRawGps.ucCount), 1);
    StGpsSubframeCell_t zero{};
    // Cell 8 belongs to satellite 9. Comparing the whole cell also catches a satellite number or
    // week written without any data.
    EXPECT_EQ(std::memcmp(&w->nav.astGpsSubframe[8], &zero, sizeof(zero)), 0);
}

// Six usable entries for satellites 193 to 197 and then 193 again, with two unusable ones put in
// front. The count stops at five.
TEST_F(IntakeTest, QzssSubframesKeepFiveRecords)
{
    std::vector<Bytes> e;
    uint32_t sf[10];
    for (int i = 0; i < 6; ++i) {
        LnavWords(sf, 1 + i % 5, 0x10 * i);
        e.push_back(LnavEntry(0, static_cast<uint16_t>(193 + i % 5), 0x77, sf));
    }
    LnavWords(sf, 0, 0);
    e.insert(e.begin(), LnavEntry(0, 195, 0, sf));     // subframe id 0: skipped
    LnavWords(sf, 1, 0);
    e.insert(e.begin(), LnavEntry(0, 12, 0, sf));      // not QZSS: skipped
    Package p;
    p.Add(GpsFrames(e, BBMSG_RAWQZSSSUBFRAME));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawQzssGroup_t& g = w->pkg.stRawQzss;
    EXPECT_EQ(+(g.ucCount), 5);
    // The first usable entry is the third in the message but lands in record 0. QZSS records are
    // packed, while GPS records stay at the position of their entry.
    EXPECT_EQ(+(g.astRec[0].uiSatIndex), 193u);
    EXPECT_EQ(+(g.astRec[0].uiSubframeId), 1u);
    EXPECT_EQ(+(g.astRec[0].uiWord1), 0x77u);
    EXPECT_EQ(+(g.astRec[0].stHeader.usMsgId), 96);
    EXPECT_EQ(+(g.astRec[0].stHeader.usMsgLen), 52);
    EXPECT_EQ(+(g.astRec[4].uiSatIndex), 197u);
    EXPECT_TRUE(w->Bit(BBBIT_RAWQZSS));
}

// BDS D1/D2 entries: word n of the subframe at entry word 12 - n; words 2-10
// carry their 22 information bits in bits 21-0.
Bytes BdsEntry(uint8_t code, uint16_t sat, const uint32_t words[10]) { return LnavEntry(code, sat, 0x51, words); }

// Every word gets its own 22-bit pattern, 0x155555 + k, and then word 1 is replaced. Tests
// overwrite single words afterwards to place a week or time field.
void D1Words(uint32_t w[10], unsigned subframe)
{
    for (int k = 0; k < 10; ++k) w[k] = 0x155555u + static_cast<uint32_t>(k);
    // The preamble fills bits 29-19, the subframe id starts at bit 12 and the time field at bit 4.
    w[0] = (0x712u << 19) | (subframe << 12) | (0xAB << 4);   // preamble, subframe id, SOW
}

TEST_F(IntakeTest, BdsD1SubframesRecordsAndStore)
{
    uint32_t s1[10], s2[10], s3[10];
    D1Words(s1, 1);
    // The ones below the week field would spoil the result if the week were cut out with a wrong
    // shift or mask.
    s1[2] = (1000u << 9) | 0x1FF;             // word 3: week in bits 9-21
    D1Words(s2, 2);
    s2[9] = 0x3;                              // word 10: toe bits 0-1
    D1Words(s3, 3);
    s3[1] = 0x2AB;                            // word 2: bits 0-9
    s3[2] = 0x15u << 17;                      // word 3: bits 17-21
    Package p;
    // The entry with code 99 and the one with satellite 230 give no record. The other three are
    // packed, so the entry at position 3 becomes record 1.
    p.Add(GpsFrames({BdsEntry(26, 170, s1), BdsEntry(99, 170, s1), BdsEntry(42, 230, s1), BdsEntry(42, 170, s2),
                     BdsEntry(34, 170, s3)},
                    BBMSG_RAWBD2SUBFRAME));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawBd2Group_t& g = w->pkg.stRawBd2;
    ASSERT_EQ(g.ucCount, 3);
    const StRawBd2SubframeRec_t& r = g.astRec[0];
    EXPECT_EQ(+(r.stHeader.usMsgId), 1046);
    // Record headers carry GPS time moved by the BDS offsets: 1356 is added to the week, and 14 s
    // to the time, giving 314000 ms.
    EXPECT_EQ(+(r.stHeader.usWeek), 2200 + 1356);
    EXPECT_EQ(+(r.stHeader.uiMs), 300000u + 14000u);
    // BDS satellites count from 161, so 170 is PRN 10 and its store cell has index 9.
    EXPECT_EQ(+(r.uiPrn), 10u);
    EXPECT_EQ(+(r.uiFlags), 1u << 16);           // code 26, not a GEO
    EXPECT_EQ(+(g.astRec[1].uiFlags), 1u << 17); // code 42
    EXPECT_EQ(+(g.astRec[2].uiFlags), 0u);       // code 34
    EXPECT_EQ(+(r.uiSubframeId), 1u);
    EXPECT_EQ(+(r.uiWord1), 0x51u);
    // First 26 bits: word 1 bits 29-4.
    const uint32_t first26 = (s1[0] >> 4) & 0x3FFFFFF;
    EXPECT_EQ(+(r.aucData[0]), static_cast<uint8_t>(first26 >> 18));
    EXPECT_EQ(+(r.aucData[1]), static_cast<uint8_t>(first26 >> 10));

    const StBd2SubframeCell_t& c = w->nav.astBd2Subframe[9];
    EXPECT_EQ(+(c.uiSatIndex), 10u);
    EXPECT_EQ(+(c.uiWeek), 1000u + 1356);
    // The 17-bit field is split over two subframes and counts units of 8 s: 3 * 32768 + 683 * 32 +
    // 21 = 120181, times 8 is 961448 s. That is more than a week, and it is stored as it stands.
    EXPECT_EQ(+(c.uiToe_s), 3u * (1u << 18) + 0x15u * 8 + 0x2ABu * 256);
    // Bits 0 to 2 stand for subframes 1 to 3.
    EXPECT_EQ(+(c.usReceived), 0x7);
    EXPECT_EQ(+(c.ucNewData), 1);
    // Cell 1, word 2 rearranged: information bits first, big-endian.
    const uint32_t v = ((s1[1] & 0x3FFFFF) << 8) | ((s1[1] >> 22) & 0xFF);
    const uint8_t* w2 = reinterpret_cast<const uint8_t*>(&c.auiWords[0][1]);
    EXPECT_EQ(+(w2[0]), static_cast<uint8_t>(v >> 24));
    EXPECT_EQ(+(w2[3]), static_cast<uint8_t>(v));
}

// In a GEO satellite's D2 data, the cell collects the pages of subframe 1, so usReceived has one
// bit per page here and not one per subframe as for D1.
TEST_F(IntakeTest, BdsGeoStoreTakesOnlySubframe1PagesAndPage1Restarts)
{
    uint32_t page[10];
    D1Words(page, 1);
    auto Page = [&](unsigned n, uint32_t out[10]) {
        std::memcpy(out, page, sizeof(page));
        // The page number sits in bits 6-9 of word 2.
        out[1] = (n & 0xF) << 6;
        out[2] = (700u << 5) | 0x2;   // week bits 5-17, toe bits 0-1
        out[3] = 0x1234u << 7;        // toe bits 7-21 of word 4
    };
    uint32_t p3[10], p7[10], p1[10], sf2[10];
    Page(3, p3);
    Page(7, p7);
    Page(1, p1);
    D1Words(sf2, 2);
    Package p;
    p.Add(GpsFrames({BdsEntry(26, 162, p3), BdsEntry(26, 162, p7), BdsEntry(26, 162, sf2)}, BBMSG_RAWBD2SUBFRAME));
    ASSERT_EQ(w->Process(p.Build()), 0);
    // A reference into the store, so the checks after the second package see the same cell as it
    // is then.
    const StBd2SubframeCell_t& c = w->nav.astBd2Subframe[1];
    // Page n sets bit n - 1: pages 3 and 7 give 4 + 64 = 68.
    EXPECT_EQ(+(c.usReceived), (1u << 2) | (1u << 6));   // the subframe 2 of a GEO is ignored
    // 4660 * 8 + 2 * 262144 = 561568 s, the low 15 bits from word 4 and the top two from word 3.
    EXPECT_EQ(+(c.uiToe_s), 0x1234u * 8 + 2u * (1u << 18));
    EXPECT_EQ(+(w->pkg.stRawBd2.astRec[0].uiFlags & 1u), 1u);   // GEO
    EXPECT_EQ(+(w->pkg.stRawBd2.ucCount), 3);                   // all three are records

    Package q;
    q.Add(GpsFrames({BdsEntry(26, 162, p1)}, BBMSG_RAWBD2SUBFRAME));
    ASSERT_EQ(w->Process(q.Build()), 0);
    // Page 1 clears the bits of pages 3 and 7 before it sets its own.
    EXPECT_EQ(+(c.usReceived), 1u);
    EXPECT_EQ(+(c.uiWeek), 700u + 1356);
}

// Calls the store function directly with a satellite number outside the BDS range. It returns 2
// and leaves the received bits at 0, but the cell does take the number 100 as it came, not a PRN.
TEST(Bd2Store, OutOfRangeSatelliteWritesTheRawNumber)
{
    uint32_t s[10];
    D1Words(s, 1);
    Bytes e = LnavEntry(26, 100, 0, s);
    StBd2SubframeCell_t c{};
    EXPECT_EQ(+(StoreBd2Subframe(e.data(), &c)), 2);
    EXPECT_EQ(+(c.uiSatIndex), 100u);
    EXPECT_EQ(+(c.usReceived), 0);
}

// An entry is 120 bytes: 8 in front and 28 words of 4. Word n is element n - 2 of the vector, and
// a shorter list is filled up with zeros.
Bytes Bd3Entry(uint8_t type, uint16_t sat, const std::vector<uint32_t>& words /* words 2..29 */)
{
    Bytes b;
    b.u8(type).u8(0).u16(sat).u32(0x99);
    for (uint32_t v : words) b.u32(v);
    while (b.size() < 120) b.u32(0);
    return b;
}

TEST_F(IntakeTest, BdsThreeFramesCarryTheirOwnTime)
{
    std::vector<uint32_t> cnav2(28, 0);
    // 201600 * 3 s is exactly the 604800 s of a week, the one value that has to wrap to 0 before
    // the 14 s are added.
    cnav2[10 - 2] = 201600u << 2;             // word 10: seconds-of-week field, 3 s units
    cnav2[0] = 0x01020304;                    // word 2
    std::vector<uint32_t> cnav1(28, 0);
    cnav1[28 - 2] = 5u << 11;                 // word 28: hour 5
    // The bits 0xAB above the field must not get into the time: only the 10 counts, in units of 18
    // s.
    cnav1[29 - 2] = 0xAB00 | 10;              // word 29: seconds-of-hour field 10, low 16 bits 0xAB0A
    Package p;
    // The third entry has a type that gives no record, the fourth a satellite outside BDS.
    p.Add(GpsFrames({Bd3Entry(18, 200, cnav2), Bd3Entry(2, 163, cnav1), Bd3Entry(5, 170, cnav1),
                     Bd3Entry(2, 100, cnav1)},
                    BBMSG_RAWBD3SUBFRAME));
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawBd3Group_t& g = w->pkg.stRawBd3;
    ASSERT_EQ(g.ucCount, 2);
    const StRawBd3FrameRec_t& a = g.astRec[0];
    EXPECT_EQ(+(a.stHeader.usMsgId), 11406);
    EXPECT_EQ(+(a.stHeader.usMsgLen), 128);
    EXPECT_EQ(+(a.stHeader.uiMs), 14000u);       // 604800 s wraps to the week start
    EXPECT_EQ(+(a.uiFlags), 1u << 16);
    EXPECT_EQ(+(a.uiPrn), 40u);
    // B-CNAV2 data: words 10 down to 2, most significant byte first.
    EXPECT_EQ(+(a.aucData[32]), 0x01);
    EXPECT_EQ(+(a.aucData[35]), 0x04);
    const StRawBd3FrameRec_t& b = g.astRec[1];
    EXPECT_EQ(+(b.uiFlags), 1u);                 // GEO, B-CNAV1
    // 18000 + 180 + 14 = 18194 s.
    EXPECT_EQ(+(b.stHeader.uiMs), (5u * 3600 + 10 * 18 + 14) * 1000);
    // Only the low 16 bits of word 29 lead the data, AB 0A. Word 28 is 5 << 11 = 0x2800, so its
    // four bytes from index 2 on are 00 00 28 00.
    EXPECT_EQ(+(b.aucData[0]), 0xAB);
    EXPECT_EQ(+(b.aucData[1]), 0x0A);
    EXPECT_EQ(+(b.aucData[2]), 0x00);            // word 28 follows
    EXPECT_EQ(+(b.aucData[3]), 0x00);
    EXPECT_EQ(+(b.aucData[4]), 0x28);
}

TEST_F(IntakeTest, SbasFramesAndTheirMessageType)
{
    // Each entry is 40 bytes: 8 in front, the word that holds the message type, and 7 more words.
    auto Entry = [](uint8_t code, uint16_t sat, uint32_t first) {
        Bytes b;
        b.u8(code).u8(0).u16(sat).u32(0x1111).u32(first);
        for (int i = 0; i < 7; ++i) b.u32(static_cast<uint32_t>(i));
        return b;
    };
    Msg m(BBMSG_RAWSBASFRAME, 2200, 1000, 4);
    m.body.raw(Entry(0, 122, 9u << 18)).raw(Entry(16, 184, 25u << 22)).raw(Entry(3, 140, 0xFFFFFFFF)).raw(
        Entry(0, 150, 1u << 18));
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawSbasGroup_t& g = w->pkg.stRawSbas;
    ASSERT_EQ(g.ucCount, 3);
    // Where the message type is read depends on the signal code: from bit 18 up for code 0, which
    // gives 9, and from bit 22 up for code 16, which gives 25.
    EXPECT_EQ(+(g.astRec[0].uiMsgType), 9u);
    EXPECT_EQ(+(g.astRec[1].uiMsgType), 25u);
    EXPECT_EQ(+(g.astRec[2].uiMsgType), 0u);
    EXPECT_EQ(+(g.astRec[0].stHeader.usMsgId), 973);
    EXPECT_EQ(+(g.astRec[0].stHeader.usMsgLen), 48);
    EXPECT_EQ(+(g.astRec[0].uiWord1), 0x1111u);
    EXPECT_EQ(+(g.astRec[1].uiSatIndex), 184u);
}

TEST_F(IntakeTest, GlonassStringsHeaderAtPositionBodyForValidSlots)
{
    auto Entry = [](uint16_t sat, uint8_t freq) {
        Bytes b;
        b.u8(0).u8(freq).u16(sat).u32(0);
        for (int i = 0; i < 11; ++i) b.u8(static_cast<uint8_t>(0xF0 + i));   // bytes 8-18, LSB first
        b.u8(0);
        return b;
    };
    // For GLONASS the week argument holds the four-year interval counted from 1996, and day the
    // day within it. Interval 7 starts in 2020, so day 100 is 9 April 2020, at 01:00 Moscow time.
    Msg m(BBMSG_RAWGLOSTRING, 7, 3600000, 3);
    m.day = 100;
    m.body.raw(Entry(0, 50)).raw(Entry(70, 50)).raw(Entry(40, 52));
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawGloGroup_t& g = w->pkg.stRawGlo;
    // Only entries with a body count. The header alone at position 1 does not, and the full record
    // still sits at position 2.
    EXPECT_EQ(+(g.ucCount), 1);
    EXPECT_EQ(+(g.astRec[0].stHeader.ucSync[0]), 0);       // satellite 0: nothing written
    EXPECT_EQ(+(g.astRec[1].stHeader.usMsgId), 722);       // 70: header only
    EXPECT_EQ(+(g.astRec[1].stHeader.usWeek), 2100);
    // 01:00 Moscow time is 22:00 UTC of the day before, a Wednesday. Three days, 22 hours and 18
    // leap seconds into the GPS week make 338418 s.
    EXPECT_EQ(+(g.astRec[1].stHeader.uiMs), 338418000u);
    const StRawGloStringRec_t& r = g.astRec[2];
    // Satellite 40 is slot 3, as GLONASS numbers begin at 38. The raw frequency 52 becomes 7.
    EXPECT_EQ(+(r.ucSlot), 3);
    EXPECT_EQ(+(r.ucFreq), 7);
    // The string is turned round: entry byte 18, which is 0xFA, comes first, and entry byte 8
    // comes last.
    EXPECT_EQ(+(r.aucString[0]), 0x0A);                    // byte 18 reduced to 4 bits
    EXPECT_EQ(+(r.aucString[10]), 0xF0);
    EXPECT_EQ(+(g.ucChanged), 1);
}

// The type sorts the pages into separate lists: 3 goes to E1, 19 to E5a and 27 to E5b, while 5
// adds to none of the counts checked here.
TEST_F(IntakeTest, GalileoPagesPerListWithTheirLimit)
{
    auto Entry = [](uint8_t type, uint16_t sat) {
        Bytes b;
        b.u8(type).u8(0).u16(sat).u32(0x42);
        b.u32(0xFC000000u | 0x123).u32(0x11223344).u32(0x55667788).u32(0x99AABBCC).u32(1).u32(2).u32(0xFFFFFFFF);
        b.u32(0);
        return b;
    };
    Msg m(BBMSG_RAWGALSUBFRAME, 1176, 1000, 0);
    for (int i = 0; i < 17; ++i) m.body.raw(Entry(3, 80));
    m.body.raw(Entry(19, 81)).raw(Entry(27, 200)).raw(Entry(5, 81));
    // Set after the entries are in place, since the message was built with count 0: 17 + 3 = 20.
    m.count = 20;
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StRawGalGroup_t& g = w->pkg.stRawGal;
    // The 17th page doesn't fit; it is reported once and the pages behind it are still handled.
    EXPECT_EQ(+(g.uiE1Count), 16u);
    EXPECT_EQ(LogCount("GALE1 logCount > FRAME_GALE1_MAX_NUM"), 1);
    EXPECT_EQ(+(g.uiE5aCount), 1u);
    EXPECT_EQ(+(g.uiE5bCount), 0u);          // satellite 200 is no Galileo satellite
    // The change flag is set by the type 27 entry even though its satellite gives no record, so
    // the flag can be 1 with a count of 0.
    EXPECT_EQ(+(g.ucE5bChanged), 1);
    const StRawGalPageRec_t& e1 = g.astE1[0];
    // Galileo weeks start 1024 weeks after GPS weeks: 1176 + 1024 = 2200.
    EXPECT_EQ(+(e1.stHeader.usWeek), 2200);
    EXPECT_EQ(+(e1.uiSvid), 6u);
    // The word type is the top 6 bits of the first data word, and 0xFC000000 has all of them set.
    EXPECT_EQ(+(e1.uiWordType), 63u);
    EXPECT_EQ(+(e1.uiSignalType), 3u);
    EXPECT_EQ(+(e1.uiWord1), 0x42u);
    EXPECT_EQ(+(e1.aucData[4]), 0x11);
    EXPECT_EQ(+(e1.aucData[15]), 0xCC);
    EXPECT_EQ(+(e1.aucData[16]), 0x00);      // E1 carries four words
    const StRawGalPageRec_t& e5a = g.astE5a[0];
    EXPECT_EQ(+(e5a.aucData[24]), 0xFF);
    // The seventh word is all ones and becomes FF FF FC 00. That leaves 22 of its bits, 24 * 8 +
    // 22 = 214 in all.
    EXPECT_EQ(+(e5a.aucData[26]), 0xFC);     // low two bits cleared
    EXPECT_EQ(+(e5a.aucData[27]), 0x00);
}

TEST_F(IntakeTest, GlonassEphemerisStringsFillTheSlotCell)
{
    // The cell takes its week and time from this ephemeris, not from the message, which carries 7
    // and 0.
    w->nav.astGloEph[2].stEph.usEphWeek = 2200;
    w->nav.astGloEph[2].stEph.uEphTimeMs = 900000;
    Bytes e;
    e.u8(0).u8(45).u16(40).u32(0xABCD);
    // Four strings of 12 bytes each, where string s starts at s * 16. Only the first 11 bytes of
    // each reach the store.
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 12; ++i) e.u8(static_cast<uint8_t>(s * 16 + i));
    Bytes bad;
    // An entry of the full 56 bytes with satellite 62, one past the last GLONASS slot. The good
    // entry before it must still be stored.
    bad.u8(0).u8(45).u16(62).zeros(52);
    Msg m(BBMSG_RAWGLOEPHSTRING, 7, 0, 2);
    m.body.raw(e).raw(bad);
    Package p;
    p.Add(m);
    ASSERT_EQ(w->Process(p.Build()), 0);
    const StGloEphStringCell_t& c = w->nav.astGloEphString[2];
    EXPECT_EQ(+(c.usSatIndex), 40);
    // Raw 45 gives 7 here, while in the string records raw 52 gives 7, so the two frequency fields
    // have different bases.
    EXPECT_EQ(+(c.usFreqChan), 7);
    EXPECT_EQ(+(c.uiWord1), 0xABCDu);
    EXPECT_EQ(+(c.uiEphWeek), 2200u);
    EXPECT_EQ(+(c.uiEphTimeMs), 900000u);
    EXPECT_EQ(+(c.ucStringCount), 4);
    EXPECT_EQ(+(c.aucString[0][0]), 10 & 0x0F);
    EXPECT_EQ(+(c.aucString[0][10]), 0);
    // The bytes are turned round as in the string records: byte 10 of string 3 is 58 = 0x3A and
    // keeps only its low 4 bits, 0x0A.
    EXPECT_EQ(+(c.aucString[3][0]), (48 + 10) & 0x0F);
    EXPECT_EQ(+(c.aucString[3][10]), 48);
    const uint8_t flags[4] = {1, 0, 1, 0};
    EXPECT_EQ(std::memcmp(c.aucFlags, flags, 4), 0);
    EXPECT_TRUE(w->Bit(BBBIT_RAWGLOEPHSTRING));
}

TEST_F(IntakeTest, FrameCountsAboveTheLimitsAreReportedAndLowered)
{
    // Each case sends exactly one entry more than its message type allows.
    struct Case {
        uint8_t id;
        int count;
        int entrySize;
        const char* text;
    };
    const Case cases[] = {
        {BBMSG_RAWGPSSUBFRAME, 17, 48, "RAWGPSSUBFRAME ObsNum:17"},
        {BBMSG_RAWGLOSTRING, 25, 20, "RAWGLOSTRING ObsNum:25"},
        {BBMSG_RAWBD2SUBFRAME, 116, 48, "RAWBD2SUBFRAME ObsNum:116"},
        {BBMSG_RAWGALSUBFRAME, 49, 40, "RAWGALSUBFRAME ObsNum:49"},
        {BBMSG_RAWSBASFRAME, 33, 40, "RAWSBASFRAME ObsNum:33"},
        {BBMSG_RAWQZSSSUBFRAME, 57, 48, "RAWQZSSSUBFRAME ObsNum:57"},
        {BBMSG_RAWBD3SUBFRAME, 53, 120, "RAWBD3SUBFRAME ObsNum:53"},
        {BBMSG_RAWGLOEPHSTRING, 57, 56, "RAWGLOEPHSTRING ObsNum:57"},
        {BBMSG_RAWGPSCNAVSUBFRAME, 33, 120, "RAWGPSCNAVSUBFRAME ObsNum:33"},
        {BBMSG_BD2SBASINFO, 57, 8, "BD2SBASINFO ObsNum:57"},
    };
    for (const Case& c : cases) {
        Msg m(c.id, 2200, 1000, c.count);
        // The body holds every announced entry in full, for example 17 * 48 = 816 bytes, so only
        // the count can cause the report.
        m.body.zeros(static_cast<size_t>(c.count * c.entrySize));
        Package p;
        p.Add(m);
        ASSERT_EQ(w->Process(p.Build()), 0);
        EXPECT_TRUE(LogHas(c.text)) << c.text;
        // The count in the slot list has been lowered to the limit. Writing the limit as count - 1
        // works only while a case is exactly one above it.
        EXPECT_EQ(+(w->list.astSlot[0].stHeader.iCount), c.count - 1) << c.text;
    }
}

}  // namespace
