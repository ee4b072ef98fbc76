// Heading, baseline and Newstar logs and the heading sentences, on
// hand-built heading records: exact texts and checksums, image lengths, the
// Newstar numbers, the rate of turn across north and with two ports, records
// that are missing, short or not filled, and the sentences read back by
// gpsd's gpsdecode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logs/solution/tests/SolutionLogTestSupport.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "modules/records/best/BestSolution.h"
#include "modules/records/drive/HeadingRecord.h"
#include "gnss/coord/Coord.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/heading/HeadingLogs.h"
#include "modules/records/heading/HeadingRecords.h"
#include "logs/solution/heading/HeadingSentences.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "common/util/zol_util.h"

namespace {

constexpr uint16_t kWeek = 2320;
// 116400 s is one day plus 30000 s, which is Monday 08:20:00 GPS time; taking off the 18 leap
// seconds gives the UTC time that the sentences print.
constexpr uint32_t kMs = 116400000; // 2024-06-24 08:19:42 UTC with 18 leap seconds

OEM4_BINARY_HEADER Header(uint32_t ms = kMs)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof h);
    // The init call runs after the zeroing and before the assignments, so that it cannot overwrite
    // the values the tests look for, such as sequence 3 in the ASCII header.
    InitBinaryLogHeader(&h);
    h.usSequence = 3;
    h.ucTimeStatus = 160;
    h.usWeek = kWeek;
    h.uiMs = ms;
    return h;
}

// An RTK-fixed heading of 90.5 degrees from GPS and GLONASS satellites.
StHeadingImage_t HeadingImage(uint32_t posType = 50, float heading = 90.5f, uint32_t ms = kMs)
{
    StHeadingImage_t img;
    memset(&img, 0, sizeof img);
    img.stHeader = Header(ms);
    StHeadingLogBody_t& b = img.stBody;
    b.uiSolStatus = 0;
    b.uiPosType = posType;
    b.fBaselineLen_m = 0.9912f;
    b.fHeading_deg = heading;
    b.fPitch_deg = -1.25f;
    b.fReserved = 0.5f;
    b.fHeadingStd_deg = 0.125f;
    b.fPitchStd_deg = 0.25f;
    memcpy(b.acStationId, "999", 4);
    b.ucTracked = 12;
    b.ucInSolution = 10;
    b.ucInSolution2 = 10;
    b.ucMultiFreq = 8;
    b.ucExtSolStatus = 1;
    b.ucSignalMaskHigh = 3;
    b.ucSignalMaskLow = 0x13;
    return img;
}

// The BD2 heading record as the heading-log module builds it.
StHeadingRecord_t Bd2Record(const StHeadingImage_t& img)
{
    StHeadingRecord_t r;
    memset(&r, 0, sizeof r);
    r.fHeading_deg = img.stBody.fHeading_deg;
    r.ucSignalMask = img.stBody.ucSignalMaskLow;
    // One copy fills the header and the body bytes that follow it, so it relies on the two being
    // adjacent in the record with no gap. The heading and the mask are also held outside the
    // image, and tests can change them without touching it.
    memcpy(&r.stHeader, &img, sizeof img);
    return r;
}

// Only the vector differs between the XYZ and ENU images. Deviations, identifiers and counts are
// shared, so their texts must end the same way.
StAlignBaselineBody_t Baseline(double a, double b, double c)
{
    StAlignBaselineBody_t x;
    memset(&x, 0, sizeof x);
    x.uiSolStatus = 0;
    x.uiPosType = 50;
    x.adBaseline_m[0] = a;
    x.adBaseline_m[1] = b;
    x.adBaseline_m[2] = c;
    x.afStd_m[0] = 0.0025f;
    x.afStd_m[1] = 0.003f;
    x.afStd_m[2] = 0.005f;
    memcpy(x.acRoverId, "1", 2);
    memcpy(x.acBaseId, "999", 4);
    // Counts, extended status and signal masks as in the HEADING body.
    const uint8_t counts[8] = {12, 10, 10, 8, 0, 1, 3, 0x13};
    memcpy(x.aucCounts, counts, 8);
    return x;
}

StHeadingOutput_t OutputRecord(uint32_t sats = 5)
{
    StHeadingOutput_t r;
    memset(&r, 0, sizeof r);
    r.stHeading = HeadingImage();
    r.stHeading2 = HeadingImage();
    r.stBslnXyz.stHeader = Header();
    r.stBslnXyz.stBody = Baseline(-0.25, 0.5, 0.75);
    r.stBslnEnu.stHeader = Header();
    r.stBslnEnu.stBody = Baseline(0.9911, -0.0081, -0.0216);
    r.stAlignDop.stHeader = Header();
    StDopSatListBody_t& d = r.stAlignDop.stBody;
    d.fGdop = 2.5f;
    d.fPdop = 2.0f;
    d.fHdop = 1.25f;
    d.fHtdop = 1.5f;
    d.fTdop = 0.75f;
    d.fElevMask_deg = 10.0f;
    d.uiSatCount = sats;
    // The loop runs over the room of the array and not over sats, so a count of 1000 can be
    // claimed without writing past the end. Numbering from 1 makes each satellite recognisable in
    // the output.
    for (uint32_t i = 0; i < SOLLOG_DOP_SATS; ++i) d.auSat[i] = 1 + i;
    return r;
}

// An RTK-fixed best solution of the environment's current epoch.
StBestSolution_t Best()
{
    StBestSolution_t r;
    InitBestSolution(&r);
    r.uiEpochRef = BEST_EPOCH_PRIMARY;
    r.usWeek = kWeek;
    r.uiMs = kMs;
    r.uiSource = BEST_SOURCE_FAST_RTK;
    r.stPos.uiSolStatus = 0;
    r.stPos.uiPosType = 50;
    r.stPos.dLat_deg = 35.0;
    r.stPos.dLon_deg = 136.5;
    r.stPos.dHeight_m = 60.0;
    r.stPos.ucUsed = 10;
    r.stPos.ucGpsGloMask = 0x01;
    r.stVel.uiSolStatus = 0;
    r.stVel.dHorSpeed_mps = 2.5;
    r.stVel.dTrack_deg = 90.0;
    r.stVel.dVertSpeed_mps = 0.25;
    r.stDop.fPdop = 1.5f;
    return r;
}

// The sources hold pointers to members of this fixture, so a test can change best_, talker_ or
// fast_ between two runs and the next log sees the new value. The registration is global state,
// which is why it is undone after each test.
class HeadingLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log context is shared between tests, so its epoch is set anew each time to the one
        // that the best solution carries.
        StRangeEpochHeader_t& h = TestLogContext().stRangeEpoch.stHeader;
        memset(&h, 0, sizeof h);
        h.ucTimeStatus = 160;
        h.usWeek = kWeek;
        h.uiMsOfWeek = kMs;
        best_ = Best();
        memset(&src_, 0, sizeof src_);
        src_.piLeapSeconds = &leap_;
        src_.pusBBLeapSeconds = &bbLeap_;
        src_.piTalker = &talker_;
        src_.pstBest = &best_;
        NmeaLogs_SetSources(&src_);
        memset(&fast_, 0, sizeof fast_);
        // A non-zero status marks the fast-RTK solution as not computed; the KSXT test sets it to
        // 0 to get a relative position.
        fast_.iStatus = 1;
        StHeadingSentenceSources_t hs{&fast_};
        HeadingSentences_SetSources(&hs);
        // The remembered heading outlives a test. Without the reset, the first GPROT of a test
        // could report a rate against a heading from an earlier one.
        HeadingSentences_ResetRateOfTurn();
        port_ = soltest::Port();
    }
    void TearDown() override
    {
        // The registered pointers refer to members that are destroyed with the fixture, so they
        // are withdrawn first.
        NmeaLogs_SetSources(nullptr);
        HeadingSentences_SetSources(nullptr);
        HeadingSentences_ResetRateOfTurn();
    }

    // Calls a handler the way the log output does and returns just the bytes it reported. The
    // length defaults to the size of the record type, so the type passed in must be the one the
    // handler expects. A handler that sends nothing leaves len at 0 and gives an empty string.
    template <typename Rec>
    std::string Run(ZolLogHandler_t h, const Rec& rec, int* result = nullptr, int length = sizeof(Rec))
    {
        out_.assign(ZOL_LOG_OUT_ROOM, '\0');
        int len = 0;
        const int r = h(&rec, length, &port_, out_.data(), &len, nullptr);
        if (result != nullptr) *result = r;
        // Built from pointer and length because binary logs contain zero bytes, at which a C
        // string would end.
        return std::string(out_.data(), static_cast<size_t>(len));
    }

    StBestSolution_t best_;
    StNmeaLogSources_t src_;
    StArtkSolution_t fast_;
    int leap_ = 18, talker_ = 1;
    uint16_t bbLeap_ = 18;
    StLogOutPort_t port_;
    std::vector<char> out_;
};

template <typename T>
T At(const std::string& s, size_t off)
{
    // Fields can sit at odd offsets, such as 7 in the Newstar body, so the value is copied out
    // instead of read through a cast pointer. The bytes are taken in the host's order.
    T v;
    memcpy(&v, s.data() + off, sizeof v);
    return v;
}

// A binary log as sent: header fields, length and a CRC-32 over header and body.
void ExpectBinary(const std::string& s, uint16_t id, uint16_t bodyLen)
{
    // 28 header bytes, the body and 4 CRC bytes. The assertion leaves this helper when the size is
    // wrong, which keeps the reads below inside the string.
    ASSERT_EQ(s.size(), 28u + bodyLen + 4u);
    EXPECT_EQ(static_cast<uint8_t>(s[0]), 0xAA);
    EXPECT_EQ(At<uint16_t>(s, 4), id);
    EXPECT_EQ(static_cast<uint8_t>(s[6]), 0);
    EXPECT_EQ(static_cast<uint8_t>(s[7]), 0xC0);
    EXPECT_EQ(At<uint16_t>(s, 8), bodyLen);
    // The CRC covers everything before it, so it begins directly after the body.
    EXPECT_EQ(At<uint32_t>(s, 28 + bodyLen), CalculateCRC32(s.data(), 28 + bodyLen));
}

} // namespace

TEST_F(HeadingLogs, HeadingImageInBothForms)
{
    const StHeadingRecord_t rec = Bd2Record(HeadingImage());
    const std::string b = Run(Log_HEADINGB, rec);
    ExpectBinary(b, ZOL_LOG_HEADINGB, 44);
    // The binary form sends the body of the record byte for byte; only the header is filled in
    // anew.
    EXPECT_EQ(memcmp(b.data() + 28, &rec.aucBody, 44), 0);
    EXPECT_EQ(At<uint32_t>(b, 16), kMs);

    const std::string a = Run(Log_HEADINGA, rec);
    // rfind with position 0 can match only at the start, so this is a prefix test. COM1 comes from
    // the port and 3 from the sequence number in the record's header.
    EXPECT_EQ(a.rfind("#HEADINGA,COM1,3,", 0), 0u) << a;
    // The last three fields are the extended status and the signal masks in hexadecimal: 0x13
    // prints as 13. This log writes the high mask as 3, while the baseline logs write 03.
    EXPECT_EQ(soltest::CheckedBody(a),
              "SOL_COMPUTED,NARROW_INT,0.9912,90.5000,-1.2500,0.5000,0.1250,0.2500,\"999\",12,10,10,8,0,01,3,13");
}

TEST_F(HeadingLogs, OutputRecordImagesCarryTheirOwnIdentifiersAndLengths)
{
    const StHeadingOutput_t rec = OutputRecord(5);
    struct Case {
        ZolLogHandler_t handler;
        uint16_t id;
        uint16_t bodyLen;
        // Offset of the image inside the output record. The expected body starts 28 bytes further
        // on, behind the image's own header.
        size_t imageAt;
    };
    // HEADING2 is built in the HEADING layout and still goes out as 1335.
    const Case cases[] = {
        {Log_HEADING2B, ZOL_LOG_HEADING2B, 44, offsetof(StHeadingOutput_t, stHeading2)},
        {Log_ALIGNBSLNXYZB, ZOL_LOG_ALIGNBSLNXYZB, 60, offsetof(StHeadingOutput_t, stBslnXyz)},
        {Log_ALIGNBSLNENUB, ZOL_LOG_ALIGNBSLNENUB, 60, offsetof(StHeadingOutput_t, stBslnEnu)},
        {Log_ALIGNDOPB, ZOL_LOG_ALIGNDOPB, 48, offsetof(StHeadingOutput_t, stAlignDop)},
    };
    for (const Case& c : cases) {
        const std::string b = Run(c.handler, rec);
        SCOPED_TRACE(c.id);
        ExpectBinary(b, c.id, c.bodyLen);
        EXPECT_EQ(memcmp(b.data() + 28, reinterpret_cast<const uint8_t*>(&rec) + c.imageAt + 28, c.bodyLen), 0);
    }
    // Five satellites: a body of 48 bytes and a message of 80.
    EXPECT_EQ(Run(Log_ALIGNDOPB, rec).size(), 80u);
}

TEST_F(HeadingLogs, BaselineAndDopTexts)
{
    const StHeadingOutput_t rec = OutputRecord(3);
    const std::string xyz = Run(Log_ALIGNBSLNXYZA, rec);
    EXPECT_EQ(xyz.rfind("#ALIGNBSLNXYZA,COM1,", 0), 0u) << xyz;
    EXPECT_EQ(soltest::CheckedBody(xyz), "SOL_COMPUTED,NARROW_INT,-0.2500,0.5000,0.7500,0.0025,0.0030,0.0050,"
                                         "\"1\",\"999\",12,10,10,8,0,01,03,13");
    const std::string enu = Run(Log_ALIGNBSLNENUA, rec);
    EXPECT_EQ(enu.rfind("#ALIGNBSLNENUA,COM1,", 0), 0u) << enu;
    EXPECT_EQ(soltest::CheckedBody(enu), "SOL_COMPUTED,NARROW_INT,0.9911,-0.0081,-0.0216,0.0025,0.0030,0.0050,"
                                         "\"1\",\"999\",12,10,10,8,0,01,03,13");
    const std::string dop = Run(Log_ALIGNDOPA, rec);
    EXPECT_EQ(dop.rfind("#ALIGNDOPA,COM1,", 0), 0u) << dop;
    // Five DOP values, the elevation mask with one decimal, the count, and then exactly as many
    // satellites as the count says, although the array is filled to its end.
    EXPECT_EQ(soltest::CheckedBody(dop), "2.5000,2.0000,1.2500,1.5000,0.7500,10.0,3,1,2,3");
    const std::string h2 = Run(Log_HEADING2A, rec);
    EXPECT_EQ(h2.rfind("#HEADING2A,COM1,", 0), 0u) << h2;
}

TEST_F(HeadingLogs, ASatelliteCountBeyondTheImageIsCutToItsRoom)
{
    const StHeadingOutput_t rec = OutputRecord(1000);
    const std::string b = Run(Log_ALIGNDOPB, rec);
    // The DOP body has 28 fixed bytes, six floats and the count, followed by 4 bytes per
    // satellite. The length is limited by the room of the image, not by the claimed 1000.
    ExpectBinary(b, ZOL_LOG_ALIGNDOPB, 28 + 4 * SOLLOG_DOP_SATS);
    EXPECT_EQ(At<uint32_t>(b, 28 + 24), 1000u) << "the count is sent as the module wrote it";
    const std::string a = soltest::CheckedBody(Run(Log_ALIGNDOPA, rec));
    // Six floats, the count and the satellites make 7 + SOLLOG_DOP_SATS fields, and so one comma
    // fewer.
    EXPECT_EQ(std::count(a.begin(), a.end(), ','), 6 + SOLLOG_DOP_SATS);
}

TEST_F(HeadingLogs, MissingShortOrUnfilledRecordsSendNothing)
{
    const StHeadingOutput_t rec = OutputRecord();
    StHeadingOutput_t unfilled = rec;
    // An all-zero image stands for one that was not filled. The record still has its full length,
    // so the length check alone would let it through.
    memset(&unfilled.stHeading2, 0, sizeof unfilled.stHeading2);
    memset(&unfilled.stHeading, 0, sizeof unfilled.stHeading);
    struct Case {
        const char* what;
        ZolLogHandler_t handler;
        const void* rec;
        int len;
        int result;
    };
    const StHeadingRecord_t bd2 = Bd2Record(HeadingImage());
    // 77 and 656 are the full sizes of the two record types, and lengths of 76 and 655 show that a
    // single missing byte is refused. The Newstar handlers answer a missing or short record with
    // 2, the others in this table with 1.
    const Case cases[] = {
        {"HEADINGB null", Log_HEADINGB, nullptr, 77, 1},
        {"HEADINGA short", Log_HEADINGA, &bd2, 76, 1},
        {"HEADINGB negative length", Log_HEADINGB, &bd2, -1, 1},
        {"ALIGNDOPB short", Log_ALIGNDOPB, &rec, 655, 1},
        {"HEADING2B unfilled", Log_HEADING2B, &unfilled, 656, 1},
        {"GPHDT2 unfilled", Log_GPHDT2, &unfilled, 656, 1},
        {"GPTRA unfilled", Log_GPTRA, &unfilled, 656, 1},
        {"GPHPR null", Log_GPHPR, nullptr, 77, 1},
        {"GPROT short", Log_GPROT, &bd2, 20, 1},
        {"KSXT short", Log_KSXT, &bd2, 20, 1},
        {"NEWSTARB null", Log_NEWSTARB, nullptr, 77, 2},
        {"NEWSTARA short", Log_NEWSTARA, &bd2, 76, 2},
    };
    for (const Case& c : cases) {
        out_.assign(ZOL_LOG_OUT_ROOM, '\0');
        int len = 0;
        EXPECT_EQ(c.handler(c.rec, c.len, &port_, out_.data(), &len, nullptr), c.result) << c.what;
        EXPECT_EQ(len, 0) << c.what;
    }
    int len = 0;
    // A missing port or output buffer gives 2, even though the record itself is complete.
    EXPECT_EQ(Log_HEADINGB(&bd2, 77, nullptr, out_.data(), &len, nullptr), 2);
    EXPECT_EQ(Log_GPHDT(&bd2, 77, &port_, nullptr, &len, nullptr), 2);
}

TEST_F(HeadingLogs, NewstarNumbersInBothForms)
{
    const StHeadingRecord_t rec = Bd2Record(HeadingImage(50, 90.5f));
    const std::string b = Run(Log_NEWSTARB, rec);
    // 7 bytes of name, 42 of body and one checksum byte, which covers the body without the name.
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(b.substr(0, 7), "Newstar");
    const std::string body = b.substr(7, 42);
    EXPECT_EQ(static_cast<uint8_t>(b[49]), CalculateCRC256(body.data(), 42));
    EXPECT_EQ(At<uint16_t>(body, 0), kWeek);
    EXPECT_EQ(At<uint32_t>(body, 2), kMs);
    EXPECT_EQ(body[6], 4) << "fast RTK, fixed";
    // The numbers are scaled integers: PDOP 1.5 times 100 is 150, degrees of position are
    // multiplied by 1e7, and the height of 60 m is sent in millimetres.
    EXPECT_EQ(At<uint16_t>(body, 7), 150);
    EXPECT_EQ(body[9], 10);
    EXPECT_EQ(At<int32_t>(body, 10), 1365000000);
    EXPECT_EQ(At<int32_t>(body, 14), 350000000);
    EXPECT_EQ(At<int32_t>(body, 18), 60000);
    EXPECT_EQ(At<uint32_t>(body, 22), 250u);
    // The heading is scaled by 1e5, so 90.5 degrees become 9050000.
    EXPECT_EQ(At<int32_t>(body, 26), 9050000);
    // The velocity follows in cm/s as east, north and down. A track of 90 degrees puts all of the
    // 2.5 m/s into east, and climbing at 0.25 m/s gives -25.
    EXPECT_EQ(At<int32_t>(body, 30), 250);
    EXPECT_EQ(At<int32_t>(body, 34), 0);
    EXPECT_EQ(At<int32_t>(body, 38), -25);

    // The same numbers, latitude before longitude.
    const std::string a = Run(Log_NEWSTARA, rec);
    EXPECT_EQ(a.rfind("#NEWSTARA,COM1,", 0), 0u) << a;
    EXPECT_EQ(soltest::CheckedBody(a), "2320,116400000,4,150,10,350000000,1365000000,60000,250,9050000,250,0,-25");
}

TEST_F(HeadingLogs, NewstarModeAndHeadingFieldsByType)
{
    struct Case {
        uint32_t source, posType, headingType;
        int mode;
        int32_t heading;
    };
    // The mode needs both the source and the position type: type 16 gives 3 from a single-point
    // source but 0 from fast RTK. The heading depends on its own type alone, so a mode of 0 can
    // still come with a heading, while types 34 and 16 give the no-heading value.
    const Case cases[] = {
        {BEST_SOURCE_FAST_RTK, 50, 50, 4, 9050000},
        {BEST_SOURCE_FAST_RTK, 34, 34, 5, ZOL_NEWSTAR_NO_HEADING},
        {BEST_SOURCE_SINGLE_POINT, 17, 48, 6, 9050000},
        {BEST_SOURCE_SINGLE_POINT, 16, 16, 3, ZOL_NEWSTAR_NO_HEADING},
        {BEST_SOURCE_NONE, 16, 50, 0, 9050000},
        {BEST_SOURCE_FAST_RTK, 16, 49, 0, 9050000},
    };
    for (const Case& c : cases) {
        StBestSolution_t best = Best();
        best.uiSource = c.source;
        best.stPos.uiPosType = c.posType;
        const StHeadingImage_t img = HeadingImage(c.headingType);
        uint8_t body[ZOL_NEWSTAR_BODY_SIZE];
        BuildNewstarBody(best, reinterpret_cast<const uint8_t*>(&img.stBody), body);
        EXPECT_EQ(body[6], c.mode) << c.source << "/" << c.posType;
        int32_t h;
        memcpy(&h, body + 26, 4);
        EXPECT_EQ(h, c.heading) << c.headingType;
    }
    // A best solution without an epoch sends no Newstar frame.
    best_.uiEpochRef = BEST_EPOCH_NONE;
    // Starting from -1, a result of 1 can only have come from the handler.
    int r = -1;
    EXPECT_EQ(Run(Log_NEWSTARB, Bd2Record(HeadingImage()), &r), "");
    EXPECT_EQ(r, 1);
}

TEST_F(HeadingLogs, HdtTalkerByTheMaskAndTheSetting)
{
    struct Case {
        int talker;
        float heading;
        uint8_t mask;
        const char* text;
    };
    const Case cases[] = {
        {1, 90.5f, 0x13, "$GNHDT,90.5000,T*27\r\n"}, // GPS and GLONASS
        {1, 90.5f, 0x01, "$GPHDT,90.5000,T*39\r\n"},
        {1, 90.5f, 0x08, "$BDHDT,90.5000,T*28\r\n"},
        {2, 90.5f, 0x30, "$GLHDT,90.5000,T*25\r\n"},
        {0, 90.5f, 0x13, "$GPHDT,90.5000,T*39\r\n"}, // setting GP: always GP
        {1, -1.0f, 0x13, "$GPHDT,,T*1B\r\n"},        // no heading
    };
    for (const Case& c : cases) {
        talker_ = c.talker;
        StHeadingRecord_t rec = Bd2Record(HeadingImage());
        // The sentence takes heading and mask from the outer fields of the record. The image
        // inside keeps 90.5 and 0x13 in every case, so changing these two is enough.
        rec.fHeading_deg = c.heading;
        rec.ucSignalMask = c.mask;
        EXPECT_EQ(Run(Log_GPHDT, rec), c.text);
    }
}

TEST_F(HeadingLogs, Hdt2OnlyForAnRtkFixedHeading)
{
    StHeadingOutput_t rec = OutputRecord();
    EXPECT_EQ(Run(Log_GPHDT2, rec), "$GNHDT2,90.5000,T*15\r\n");
    rec.stHeading2.stBody.uiPosType = 34; // float
    EXPECT_EQ(Run(Log_GPHDT2, rec), "$GPHDT2,,T*29\r\n");
    // The fixed type is restored first, so that the bad status alone is what empties the next
    // sentence.
    rec.stHeading2.stBody.uiPosType = 50;
    rec.stHeading2.stBody.uiSolStatus = 1;
    EXPECT_EQ(Run(Log_GPHDT2, rec), "$GPHDT2,,T*29\r\n");
}

TEST_F(HeadingLogs, HprAndTraSentences)
{
    EXPECT_EQ(Run(Log_GPHPR, Bd2Record(HeadingImage())),
              "$GPHPR,081942.00,090.50,-01.25,000.50,4,10,0.00,0999*5B\r\n");
    EXPECT_EQ(Run(Log_GPTRA, OutputRecord()), "$GNTRA,081942.00,90.50,-1.25,0.00,4,10,0.00,0000*44\r\n");
    // Quality codes of HPR by the heading's type.
    struct Case {
        uint32_t status, type;
        char q;
    };
    // Each type has its own quality digit, and 52 has none and falls to 0. In the last case the
    // type is a fixed 50, but the status is not 0, and that overrides the type.
    const Case cases[] = {{0, 48, '4'}, {0, 34, '5'}, {0, 16, '1'}, {0, 17, '2'}, {0, 1, '7'},
                          {0, 49, '8'}, {0, 18, '9'}, {0, 52, '0'}, {1, 50, '0'}};
    for (const Case& c : cases) {
        StHeadingImage_t img = HeadingImage(c.type);
        img.stBody.uiSolStatus = c.status;
        const std::string s = Run(Log_GPHPR, Bd2Record(img));
        ASSERT_GT(s.size(), 40u);
        // The fields before the quality have fixed widths: 7 + 10 + 7 + 7 + 7 characters including
        // commas put it at index 38. The zero padding of the angles is what makes this index
        // valid.
        EXPECT_EQ(s[38], c.q) << s;
    }
    // No epoch in the BestResult record: no HPR.
    best_.uiEpochRef = BEST_EPOCH_NONE;
    int r = -1;
    EXPECT_EQ(Run(Log_GPHPR, Bd2Record(HeadingImage()), &r), "");
    EXPECT_EQ(r, 1);
}

TEST_F(HeadingLogs, RateOfTurnAcrossNorthAndForASecondPort)
{
    // The rate is in degrees per minute and takes the short way round: from 359.5 to 0.5 is +1
    // degree in 0.2 s, thus 300, and not -359 degrees.
    EXPECT_EQ(HeadingRateOfTurn(359.5, 0.5, 200), 300.0);
    EXPECT_EQ(HeadingRateOfTurn(0.5, 359.5, 200), -300.0);
    // With no time elapsed the function returns 0 instead of dividing by it.
    EXPECT_EQ(HeadingRateOfTurn(10.0, 10.0, 0), 0.0);

    // First fixed heading: nothing to compare with.
    EXPECT_EQ(Run(Log_GPROT, Bd2Record(HeadingImage(50, 359.5f, kMs))), "$GPROT,0.0,V*26\r\n");
    const StHeadingRecord_t next = Bd2Record(HeadingImage(50, 0.5f, kMs + 200));
    EXPECT_EQ(Run(Log_GPROT, next), "$GPROT,300.0,A*32\r\n");
    // A second port in the same epoch gets the same rate, not a division by 0.
    EXPECT_EQ(Run(Log_GPROT, next), "$GPROT,300.0,A*32\r\n");
    // A float heading leaves the remembered one.
    EXPECT_EQ(Run(Log_GPROT, Bd2Record(HeadingImage(34, 45.0f, kMs + 400))), "$GPROT,0.0,V*26\r\n");
    const std::string s = Run(Log_GPROT, Bd2Record(HeadingImage(50, 1.5f, kMs + 600)));
    // The last fixed heading was 0.5 degrees at +200 ms, as the float epoch was not stored. One
    // degree in 400 ms gives 150 per minute.
    EXPECT_EQ(s.rfind("$GPROT,150.0,A*", 0), 0u) << s;
    // Time going back (a replay restarting) gives no rate.
    EXPECT_EQ(Run(Log_GPROT, Bd2Record(HeadingImage(50, 2.5f, kMs))), "$GPROT,0.0,V*26\r\n");
}

TEST_F(HeadingLogs, KsxtWithAndWithoutTheRelativePosition)
{
    // With a track of due north, the whole speed of 2.5 m/s, printed as 9.000 km/h, has to appear
    // in the north component, and the climb of 0.25 m/s appears as 0.900.
    const StHeadingRecord_t rec = Bd2Record(HeadingImage());
    best_.stVel.dTrack_deg = 0.0; // due north
    // The fast-RTK solution is not computed: no relative position.
    EXPECT_EQ(Run(Log_KSXT, rec), "$KSXT,20240624081942.00,136.50000000,35.00000000,60.0000,90.50,-1.25,0.00,"
                                  "9.000,,3,3,10,10,,,,0.000,9.000,0.900,,*0B\r\n");
    // A heading of another epoch is not this epoch's heading.
    EXPECT_EQ(Run(Log_KSXT, Bd2Record(HeadingImage(50, 90.5f, kMs - 1000))),
              "$KSXT,20240624081942.00,136.50000000,35.00000000,60.0000,0.00,0.00,0.00,"
              "9.000,,3,3,10,10,,,,0.000,9.000,0.900,,*1C\r\n");

    // With a base station 100 m south of the rover the rover is 100 m north.
    fast_.iStatus = 0;
    StBaseObsEpoch_t base;
    memset(&base, 0, sizeof base);
    const double kDeg = 0.017453292519943334;
    // 100 m over the polar radius is about 9.01e-4 degrees. The base lies to the south, so the
    // rover seen from it must be at plus 100 m north.
    const double southLat = 35.0 - 100.0 / 6356752.3 / kDeg * 1.0;
    const CCoord st = CCoord::FromGeodetic(southLat * kDeg, 136.5 * kDeg, 60.0);
    base.stStation.dX = st.dX;
    base.stStation.dY = st.dY;
    base.stStation.dZ = st.dZ;
    src_.pstBase = &base;
    // Registered again after the pointer changed, so the test does not depend on whether the
    // sources are copied or referenced. The base is local to this test and has to outlive the runs
    // below.
    NmeaLogs_SetSources(&src_);
    const std::string s = Run(Log_KSXT, rec);
    std::vector<std::string> f;
    // Splits at each comma and keeps empty fields, because the checks count positions. At the end
    // of the text c becomes the size, the last field is stored, and at then passes the size and
    // ends the loop.
    for (size_t at = 0, c; at <= s.size(); at = c + 1) {
        c = s.find(',', at);
        if (c == std::string::npos) c = s.size();
        f.push_back(s.substr(at, c - at));
    }
    ASSERT_GE(f.size(), 20u) << s;
    EXPECT_NEAR(std::atof(f[14].c_str()), 0.0, 0.01) << s;   // east
    EXPECT_NEAR(std::atof(f[15].c_str()), 100.0, 0.6) << s;  // north
    EXPECT_NEAR(std::atof(f[16].c_str()), 0.0, 0.01) << s;   // up
    // Without a solution the relative position is 0.
    best_.stPos.uiSolStatus = 1;
    const std::string z = Run(Log_KSXT, rec);
    // The position quality drops to 0 while the heading quality stays 3, and the relative position
    // is written as zeros and not left empty as in the first sentence.
    EXPECT_NE(z.find(",0,3,10,10,0.000,0.000,0.000,"), std::string::npos) << z;
}

// gpsd's decoder reads the heading sentences it knows: every sentence passes
// its checksum and is echoed, and the true-heading ones give the heading.
TEST_F(HeadingLogs, HeadingSentencesPassGpsdecode)
{
    const std::string tool = zoltest::FindOnPath("gpsdecode");
    // A missing tool fails the test instead of skipping it, so a machine without the decoder
    // cannot pass unnoticed.
    ASSERT_FALSE(tool.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    std::vector<std::string> sentences;
    for (int talker : {0, 1}) {
        talker_ = talker;
        sentences.push_back(Run(Log_GPHDT, Bd2Record(HeadingImage())));
        sentences.push_back(Run(Log_GPHDT2, OutputRecord()));
        sentences.push_back(Run(Log_GPHPR, Bd2Record(HeadingImage())));
        sentences.push_back(Run(Log_GPTRA, OutputRecord()));
    }
    sentences.push_back(Run(Log_GPROT, Bd2Record(HeadingImage(50, 359.5f, kMs))));
    sentences.push_back(Run(Log_GPROT, Bd2Record(HeadingImage(50, 0.5f, kMs + 200))));
    StHeadingRecord_t none = Bd2Record(HeadingImage());
    none.fHeading_deg = -1.0f;
    sentences.push_back(Run(Log_GPHDT, none));

    const std::string tmp = zoltest::MakeTempRoot();
    {
        // The stream lives in its own block so that it is flushed and closed before the decoder
        // opens the file.
        std::ofstream f(tmp + "/heading.nmea", std::ios::binary);
        for (const std::string& l : sentences) f << l;
    }
    std::string out;
    // The tool and the file are passed as $0 and $1, so the shell does not parse their paths
    // again. Standard error is merged in because the warnings searched for below must end up in
    // the same text.
    const int rc = zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -d -D 4 < \"$1\" 2>&1", tool,
                                        tmp + "/heading.nmea"},
                                       &out, 60000);
    std::string json;
    zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\" 2>&1", tool, tmp + "/heading.nmea"}, &json, 60000);
    // The files are removed before the first assertion on the result, since a failing ASSERT
    // leaves the test at once.
    zoltest::RemoveTree(tmp);
    ASSERT_EQ(rc, 0) << out;
    size_t echoed = 0;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        EXPECT_EQ(l.find(":WARN:"), std::string::npos) << l;
        EXPECT_EQ(l.find(":ERROR:"), std::string::npos) << l;
        if (l.compare(0, 1, "$") == 0) ++echoed;
    }
    // Four sentences for each of two talkers, two rates of turn and the empty HDT make 11, and
    // each must come back as a line starting with a dollar sign.
    EXPECT_EQ(echoed, sentences.size()) << out;
    // HDT of both talkers gives the heading (gpsd does not know HDT2, HPR,
    // ROT or TRA); the empty HDT gives none.
    size_t headings = 0;
    std::istringstream js(json);
    for (std::string l; std::getline(js, l);) {
        if (l.find("\"class\":\"ATT\"") == std::string::npos) continue;
        EXPECT_NE(l.find("\"heading\":90.500"), std::string::npos) << l;
        ++headings;
    }
    EXPECT_EQ(headings, 2u) << json;
}
