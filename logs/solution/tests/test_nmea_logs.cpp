// NMEA handlers: which records and names each registered sentence uses, the
// multi-sentence GPGGA and GPRMC, the results when a record has no epoch,
// and the argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/nmea/NmeaLogs.h"

namespace {

// Calls the NMEA log handlers directly and checks their return codes and the sentence text they
// leave in a buffer. The fixture builds three solutions of one epoch, told apart by latitude and
// signal masks, and registers pointers to them and to its switches through NmeaLogs_SetSources. A
// test changes a switch or record, calls a handler and reads names or positions back from the
// output, so a latitude in a sentence tells which record it came from. Sources must be registered
// before a handler runs and are unregistered in TearDown, since they point into the fixture.
StLogTypeEntry_t Entry(const char* name)
{
    StLogTypeEntry_t e;
    memset(&e, 0, sizeof e);
    strncpy(e.szName, name, sizeof e.szName - 1);
    return e;
}

// A GPS single-point solution of the environment's current epoch
// (2024-06-24 08:19:42 UTC).
StBestSolution_t Record(double lat, uint8_t gpsGloMask, uint8_t galBdsMask)
{
    StBestSolution_t r;
    InitBestSolution(&r);
    r.uiEpochRef = BEST_EPOCH_PRIMARY;
    r.usWeek = 2320;
    // 116400000 ms is one day plus 30000 s into the week, which is 08:20:00 GPS time on Monday; 18
    // leap seconds less gives the 08:19:42 that the sentences show.
    r.uiMs = 116400000;
    r.uiSource = BEST_SOURCE_SINGLE_POINT;
    r.stPos.uiSolStatus = 0;
    r.stPos.uiPosType = 16;
    r.stPos.dLat_deg = lat;
    r.stPos.dLon_deg = 136.5;
    r.stPos.dHeight_m = 60.0;
    r.stPos.ucUsed = 8;
    r.stPos.ucGpsGloMask = gpsGloMask;
    r.stPos.ucGalBdsMask = galBdsMask;
    r.stDop.fPdop = 1.5f;
    r.stDop.fHdop = 0.9f;
    return r;
}

class NmeaLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The range epoch header lives in the shared test context, so it is cleared and given the
        // same week and milliseconds as the records before each test.
        StRangeEpochHeader_t& h = TestLogContext().stRangeEpoch.stHeader;
        memset(&h, 0, sizeof h);
        h.ucTimeStatus = 160;
        h.usWeek = 2320;
        h.uiMsOfWeek = 116400000;
        // The masks lead to the talker: bits in both give GN, while the BDS record, with only the
        // second mask set, gives BD. The latitudes 35.0, 35.25 and 35.5 print as 3500, 3515 and
        // 3530 in degrees and minutes.
        best_ = Record(35.0, 0x01, 0x01);
        gps_ = Record(35.25, 0x01, 0x00);
        bds_ = Record(35.5, 0x00, 0x18);
        memset(&src_, 0, sizeof src_);
        leap_ = 18;
        bbLeap_ = 18;
        src_.piLeapSeconds = &leap_;
        src_.pusBBLeapSeconds = &bbLeap_;
        // The switches are passed by address, so a test can set multi_ or edit a record later
        // without registering the sources again.
        src_.piTalker = &talker_;
        src_.piMultiSentence = &multi_;
        src_.piGgaVdop = &vdop_;
        src_.pstBest = &best_;
        src_.pstGps = &gps_;
        src_.pstBds = &bds_;
        NmeaLogs_SetSources(&src_);
        memset(out_, 0, sizeof out_);
    }
    void TearDown() override { NmeaLogs_SetSources(nullptr); }

    // Resets the length but not the buffer, so bytes of an earlier, longer output can remain
    // behind outLen_; read out_ only up to that length.
    int Call(ZolLogHandler_t h, const char* name, const void* rec, int len)
    {
        StLogTypeEntry_t e = Entry(name);
        outLen_ = 0;
        return h(rec, len, nullptr, out_, &outLen_, &e);
    }
    // Takes the text from each line start to its first comma. A tail without CR LF is dropped, so
    // an unfinished sentence shows up as a missing name.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> v;
        std::string s(out_, static_cast<size_t>(outLen_));
        for (size_t at = 0; at < s.size();) {
            size_t e = s.find("\r\n", at);
            if (e == std::string::npos) break;
            v.push_back(s.substr(at, s.find(',', at) - at));
            at = e + 2;
        }
        return v;
    }

    StBestSolution_t best_, gps_, bds_;
    StNmeaLogSources_t src_;
    int leap_ = 18, talker_ = 1, multi_ = 0, vdop_ = 0;
    uint16_t bbLeap_ = 18;
    char out_[ZOL_LOG_SEND_BUFFER];
    int outLen_ = 0;
    StRangeEpoch_t epoch_{};
};

} // namespace

TEST_F(NmeaLogs, GgaNamesAndRecords)
{
    // GPGGA of the drive module reads the environment's record.
    ASSERT_EQ(Call(Log_GGA, "GPGGA", &epoch_, sizeof epoch_), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"$GPGGA"});
    // The handler was given a range epoch, which holds no solution, so latitude 35.0 can only come
    // from best_.
    EXPECT_NE(std::string(out_, outLen_).find(",3500.00000000,N,"), std::string::npos) << out_;

    // With the multi-sentence switch: the best record with its talker, then
    // the GPS and BDS records.
    multi_ = 1;
    ASSERT_EQ(Call(Log_GGA, "GPGGA", &epoch_, sizeof epoch_), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"$GNGGA", "$GPGGA", "$BDGGA"}));
    const std::string all(out_, static_cast<size_t>(outLen_));
    EXPECT_NE(all.find("$GPGGA,081942.00,3515.00000000,N,"), std::string::npos) << all;
    EXPECT_NE(all.find("$BDGGA,081942.00,3530.00000000,N,"), std::string::npos) << all;

    // A missing single-system record reads as one without solution.
    src_.pstGps = nullptr;
    // Here a pointer inside src_ changed, not the data behind it, so the sources are registered
    // again.
    NmeaLogs_SetSources(&src_);
    ASSERT_EQ(Call(Log_GGA, "GPGGA", &epoch_, sizeof epoch_), 0);
    EXPECT_NE(std::string(out_, outLen_).find("$GPGGA,,,,,,0,,,,,,,,*"), std::string::npos);

    // GNGGA: the given record with its talker; other names as registered.
    ASSERT_EQ(Call(Log_GGA, "GNGGA", &bds_, sizeof bds_), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"$BDGGA"});
    ASSERT_EQ(Call(Log_GGA, "GPSGGA", &gps_, sizeof gps_), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"$GPSGGA"});
}

TEST_F(NmeaLogs, RmcNeedsEveryRecordItPrints)
{
    ASSERT_EQ(Call(Log_RMC, "GPRMC", &epoch_, sizeof epoch_), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"$GPRMC"});
    ASSERT_EQ(Call(Log_RMC, "GNRMC", &best_, sizeof best_), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"$GNRMC"});

    multi_ = 1;
    ASSERT_EQ(Call(Log_RMC, "GPRMC", &epoch_, sizeof epoch_), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"$GNRMC", "$GPRMC", "$BDRMC"}));

    // A record without epoch sends nothing at all.
    bds_.uiEpochRef = BEST_EPOCH_NONE;
    EXPECT_EQ(Call(Log_RMC, "GPRMC", &epoch_, sizeof epoch_), 1);
    EXPECT_EQ(outLen_, 0);
    EXPECT_EQ(Call(Log_RMC, "GNRMC", &bds_, sizeof bds_), 1);
}

TEST_F(NmeaLogs, ResultsWithoutEpochAndBadArguments)
{
    StBestSolution_t none = best_;
    none.uiEpochRef = BEST_EPOCH_NONE;
    struct Case {
        ZolLogHandler_t h;
        const char* name;
        // The expected result for a record without epoch: ZDA and NAVPOS refuse it with 1, while
        // the others return 0.
        int withoutEpoch;
    } cases[] = {{Log_ZDA, "GPZDA", 1},   {Log_NAVPOS, "NAVPOS", 1}, {Log_GGA, "GNGGA", 0},
                 {Log_GSA, "GNGSA", 0},   {Log_GST, "GPGST", 0},     {Log_VTG, "GPVTG", 0},
                 {Log_DHV, "GPDHV", 0},   {Log_GPNTR, "GPNTR", 0},   {Log_PGRMV, "PGRMV", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.h, c.name, &none, sizeof none), c.withoutEpoch) << c.name;
        EXPECT_EQ(Call(c.h, c.name, &best_, sizeof best_), 0) << c.name;
        EXPECT_GT(outLen_, 0) << c.name;
        EXPECT_EQ(Call(c.h, c.name, nullptr, sizeof best_), 2) << c.name;
        EXPECT_EQ(Call(c.h, c.name, &best_, -1), 2) << c.name;
        // A length that is valid but too small for a solution gives 1, unlike the 2 for a null
        // record or a negative length.
        EXPECT_EQ(Call(c.h, c.name, &best_, 100), 1) << "short record: " << c.name;
        StLogTypeEntry_t e = Entry(c.name);
        int n = 0;
        // Called directly because Call fills in both the buffer and the length pointer itself.
        EXPECT_EQ(c.h(&best_, sizeof best_, nullptr, nullptr, &n, &e), 2) << c.name;
        EXPECT_EQ(c.h(&best_, sizeof best_, nullptr, out_, nullptr, &e), 2) << c.name;
    }

    // GLL reads the environment's record whatever it is given.
    ASSERT_EQ(Call(Log_GLL, "GPGLL", &none, sizeof none), 0);
    EXPECT_NE(std::string(out_, outLen_).find("$GNGLL,3500.0000000,N,"), std::string::npos);
    best_.uiEpochRef = BEST_EPOCH_NONE;
    // The reverse case: gps_ has an epoch, but the registered best_ has none, and that decides the
    // result.
    EXPECT_EQ(Call(Log_GLL, "GPGLL", &gps_, sizeof gps_), 1);
}

TEST_F(NmeaLogs, EachOutputIsAppendedBehindThePreviousOne)
{
    StLogTypeEntry_t e = Entry("GPZDA");
    outLen_ = 0;
    // Call would set outLen_ back to 0, so the handler is called directly and the second sentence
    // starts where the first one ended.
    ASSERT_EQ(Log_ZDA(&best_, sizeof best_, nullptr, out_, &outLen_, &e), 0);
    const int first = outLen_;
    ASSERT_EQ(Log_ZDA(&best_, sizeof best_, nullptr, out_, &outLen_, &e), 0);
    EXPECT_EQ(outLen_, 2 * first);
    EXPECT_EQ(std::string(out_, first), std::string(out_ + first, first));
    EXPECT_EQ(std::string(out_, first), "$GPZDA,081942.00,24,06,2024,,*64\r\n");
}
