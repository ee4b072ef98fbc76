// The correction-stream decoder object: routing of framed messages, epoch
// completion by the MSM multiple-message bit, hand-over and clearing of the
// base epoch, corrections passed on, and recorded streams end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/Rtcm2Builder.h"
#include "devices/testsupport/Rtcm2TestUtil.h"
#include "rtcm/decoder/RTCMDecoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// What the owner's callbacks saw.
struct Seen {
    std::vector<StBaseObsEpoch_t> epochs;
    int dgpsCalls = 0;
    uint32_t dgpsGps = 0;
};
Seen* g_seen = nullptr;

void OnBase(StBaseObsEpoch_t* e) { g_seen->epochs.push_back(*e); }
void OnDgps(StDgpsCorrSet_t* s)
{
    ++g_seen->dgpsCalls;
    g_seen->dgpsGps = s->uiGpsCount;
}

// Counts completions before doing the real work.
class CountingDecoder : public RTCMDecoder {
public:
    void OnEpochComplete() override
    {
        ++completions;
        RTCMDecoder::OnEpochComplete();
    }
    int completions = 0;
};

class RtcmDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRtcmDecoderGlobals();
        g_seen = &seen;
        dec.reset(new CountingDecoder);
        dec->m_pfnBaseEpoch = OnBase;
    }
    void TearDown() override { g_seen = nullptr; }

    // A bus body: kind, message number, payload length, payload.
    static Bytes Frame(int kind, int msg, const Bytes& payload)
    {
        Bytes f(ZOL_RTCM_FRAME_HEADER_SIZE + payload.size());
        const uint32_t k = static_cast<uint32_t>(kind);
        const uint16_t m = static_cast<uint16_t>(msg), n = static_cast<uint16_t>(payload.size());
        std::memcpy(f.data(), &k, 4);
        std::memcpy(f.data() + 4, &m, 2);
        std::memcpy(f.data() + 6, &n, 2);
        if (!payload.empty()) std::memcpy(f.data() + ZOL_RTCM_FRAME_HEADER_SIZE, payload.data(), payload.size());
        return f;
    }
    int Feed(int kind, int msg, const Bytes& payload)
    {
        const Bytes f = Frame(kind, msg, payload);
        return dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), static_cast<int>(f.size()));
    }
    // An MSM-shaped body: message number in the first 12 bits, the given
    // multiple-message bit, everything else zero (no satellites).
    static Bytes MsmBody(int msg, int multiple)
    {
        Bytes b(24, 0);
        b[0] = static_cast<unsigned char>(msg >> 4);
        b[1] = static_cast<unsigned char>((msg & 15) << 4);
        if (multiple) b[RTCM_MSM_MULTIPLE_BIT / 8] |= static_cast<unsigned char>(0x80 >> (RTCM_MSM_MULTIPLE_BIT % 8));
        return b;
    }
    // A fake observation in the epoch under assembly.
    void AddObs(int sat)
    {
        StBaseObsEpoch_t& e = dec->m_clBaseStation.m_stEpoch;
        e.astObs[e.uiObsCount].usSatIndex = static_cast<uint16_t>(sat);
        e.astObs[e.uiObsCount].dPsr = 2.1e7;
        ++e.uiObsCount;
    }

    Seen seen;
    std::unique_ptr<CountingDecoder> dec;
};

TEST_F(RtcmDecoderTest, MultipleMessageBitOfTheMsmRangeCompletesTheEpoch)
{
    struct Case {
        int msg;
        int multiple;
        int completes;
    } const cases[] = {
        {1074, 0, 1}, {1074, 1, 0}, // decoded MSM4 GPS
        {1071, 0, 1}, {1071, 1, 0}, // MSM1: decoded by nobody, still closes
        {1127, 0, 1}, {1127, 1, 0}, // last of the range
        {1070, 0, 0}, {1128, 0, 0}, // just outside
        {1131, 0, 1}, {1137, 0, 1}, {1137, 1, 0}, // NavIC MSM1 and MSM7
        {1130, 0, 0}, {1138, 0, 0},
        {1230, 0, 0}, {1019, 0, 0},
    };
    for (const Case& c : cases) {
        const int before = dec->completions;
        Feed(ERtcmFrameKind_RTCM30, c.msg, MsmBody(c.msg, c.multiple));
        EXPECT_EQ(dec->completions - before, c.completes) << c.msg << " multiple " << c.multiple;
    }
}

TEST_F(RtcmDecoderTest, CompletionHandsOverAndClearsButKeepsTheStation)
{
    StBaseObsEpoch_t& e = dec->m_clBaseStation.m_stEpoch;
    e.uiWeek = 2100;
    e.dSecOfWeek = 345600.5;
    e.stStation.iStationId = 1234;
    e.stStation.dX = -2386592.78;
    std::strcpy(reinterpret_cast<char*>(&e) + RTCM_BASE_ANT_DESC, "ANT");
    AddObs(5);
    AddObs(40);
    dec->m_clBaseStation.m_ucRecvSystems = RTCM_SYS_GPS | RTCM_SYS_GLO;

    dec->OnEpochComplete();
    ASSERT_EQ(seen.epochs.size(), 1u);
    EXPECT_EQ(seen.epochs[0].uiObsCount, 2u);
    EXPECT_EQ(seen.epochs[0].astObs[1].usSatIndex, 40);
    EXPECT_EQ(e.uiObsCount, 0u);
    EXPECT_EQ(e.astObs[0].usSatIndex, 0);
    EXPECT_EQ(dec->m_clBaseStation.m_ucRecvSystems, 0);
    EXPECT_EQ(e.uiWeek, 2100u);
    EXPECT_EQ(e.stStation.iStationId, 1234);
    EXPECT_DOUBLE_EQ(e.stStation.dX, -2386592.78);
    EXPECT_STREQ(reinterpret_cast<const char*>(&e) + RTCM_BASE_ANT_DESC, "ANT");
    EXPECT_DOUBLE_EQ(dec->m_clBaseStation.m_dLastPublished, 345600.5);

    // An empty epoch is not handed out and nothing changes.
    dec->m_clBaseStation.m_dLastPublished = 1.0;
    dec->OnEpochComplete();
    EXPECT_EQ(seen.epochs.size(), 1u);
    EXPECT_DOUBLE_EQ(dec->m_clBaseStation.m_dLastPublished, 1.0);
}

// Lines of a private system log that hold the fragment.
int LogLines(const std::string& path, const std::string& fragment)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

// A base stream whose systems never share an epoch time is still handed over
// epoch by epoch, and the system log is told so once, naming the systems;
// systems that share their times, whether closed together or each on its
// own, and a one-system stream say nothing.
TEST_F(RtcmDecoderTest, SystemsThatNeverShareATimeAreToldOnce)
{
    char path[] = "/tmp/rtcmdecXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    struct Part {
        int sat;
        double offset_s; // from the whole second
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Part>> handOvers; // per second, each hand-over's satellites
        int lines;
        const char* text;
    } const cases[] = {
        {"together", {{{5, 0}, {80, 0}, {170, 0}}}, 0, ""},
        {"each system closed alone", {{{5, 0}}, {{80, 0}}, {{40, 0}}}, 0, ""},
        {"one system", {{{5, 0}, {7, 0}}}, 0, ""},
        {"Galileo half a second after GPS", {{{5, 0}}, {{80, 0.5}}}, 1, "GPS, Galileo never share a time"},
        {"GLONASS 0.2 s after GPS", {{{5, 0}}, {{40, 0.2}}}, 1, "and GLONASS alone is not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::trunc).close();
        dec.reset(new CountingDecoder);
        dec->m_pfnBaseEpoch = OnBase;
        seen.epochs.clear();
        size_t handed = 0;
        for (int sec = 0; sec < 60; ++sec)
            for (const auto& h : c.handOvers) {
                dec->m_clBaseStation.m_stEpoch.dSecOfWeek = 345600.0 + sec + h.front().offset_s;
                for (const Part& p : h) AddObs(p.sat);
                dec->OnEpochComplete();
                ++handed;
            }
        EXPECT_EQ(seen.epochs.size(), handed); // nothing held back
        EXPECT_EQ(LogLines(path, "never share a time"), c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(LogLines(path, c.text), 1);
        }
    }
    unsetenv("ZOL_SYSLOG_FILE");
    std::remove(path);
}

TEST_F(RtcmDecoderTest, WithoutCallbacksTheEpochIsStillCleared)
{
    dec->m_pfnBaseEpoch = nullptr;
    AddObs(7);
    dec->OnEpochComplete();
    EXPECT_EQ(dec->m_clBaseStation.m_stEpoch.uiObsCount, 0u);
    EXPECT_TRUE(seen.epochs.empty());
    EXPECT_EQ(seen.dgpsCalls, 0);
}

TEST_F(RtcmDecoderTest, CorrectionsReachTheDgpsCallbackOnlyWhenThereAreSome)
{
    dec->m_pfnDgps = OnDgps;
    dec->m_stRoverTime = GPSTime(2088, 172800.0 + 60.0);
    dec->OnEpochComplete();
    EXPECT_EQ(seen.dgpsCalls, 0); // no corrections yet

    // An RTCM 2.3 type 1 with two satellites, whatever number the frame says.
    const auto msg = rtcm2test::DiffMsg(1, {{5, 100, 2, 17, 0, 0}, {12, -300, -1, 42, 1, 0}});
    Feed(ERtcmFrameKind_RTCM23, 99, Bytes(msg.begin(), msg.end()));
    seen.dgpsCalls = 0;
    dec->OnEpochComplete();
    EXPECT_EQ(seen.dgpsCalls, 1);
    EXPECT_EQ(seen.dgpsGps, 2u);
    EXPECT_EQ(dec->m_stCorr.stSet.uiGpsCount, 2u);
}

TEST_F(RtcmDecoderTest, LeapSecondsZeroIsIgnored)
{
    dec->SetLeapSeconds(17);
    EXPECT_EQ(g_iRtcmLeapSeconds, 17);
    dec->SetLeapSeconds(0);
    EXPECT_EQ(g_iRtcmLeapSeconds, 17);
}

TEST_F(RtcmDecoderTest, ShortAndLyingFramesFailCleanly)
{
    // The frame's payload length claims more than arrived: only what arrived
    // is read (the sanitizers watch), and unknown kinds do nothing.
    Bytes f = Frame(ERtcmFrameKind_RTCM30, 1077, MsmBody(1077, 0));
    const uint16_t lie = 1000;
    std::memcpy(f.data() + 6, &lie, 2);
    EXPECT_EQ(dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), static_cast<int>(f.size())), 1);
    EXPECT_EQ(dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), 4), 1);
    EXPECT_EQ(dec->DecodeFrame(nullptr, 100), 1);
    EXPECT_EQ(Feed(7, 1077, MsmBody(1077, 0)), 1);
    EXPECT_EQ(dec->completions, 1); // only the first, whose bit 54 arrived

    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes p(rng() % 300);
        for (auto& b : p) b = static_cast<unsigned char>(rng());
        const int kind = 2 + static_cast<int>(rng() % 3);
        int msg = static_cast<int>(rng() % 4096);
        if (kind == ERtcmFrameKind_RTCM30 && p.size() >= 2) {
            msg = 1001 + static_cast<int>(rng() % 130);
            p[0] = static_cast<unsigned char>(msg >> 4);
            p[1] = static_cast<unsigned char>((msg & 15) << 4 | (p[1] & 15));
        }
        EXPECT_EQ(Feed(kind, msg, p), 1);
    }
}

// ---- recorded streams --------------------------------------------------------

// GPS seconds of week in the first 30 bits after message number and station
// (legacy GPS and GPS MSM headers alike).
double TowOf(const Bytes& body) { return getbitu(body.data(), 24, 30) * 0.001; }

struct SystemCounts {
    int gps = 0, glo = 0, gal = 0, bds = 0;
};

SystemCounts CountSatellites(const std::vector<StBaseObsEpoch_t>& epochs)
{
    SystemCounts c;
    for (const auto& e : epochs) {
        std::set<int> sats;
        for (uint32_t i = 0; i < e.uiObsCount; ++i) sats.insert(e.astObs[i].usSatIndex);
        for (int s : sats) {
            if (s >= 1 && s <= 37) ++c.gps;
            else if (s >= 38 && s <= 61) ++c.glo;
            else if (s >= 75 && s <= 110) ++c.gal;
            else if (s >= 161 && s <= 223) ++c.bds;
        }
    }
    return c;
}

// Feeds every frame of a recorded RTCM 3 stream; the rover time comes from
// the week given and the first GPS observation message.
bool FeedRecorded(RtcmDecoderTest* t, RTCMDecoder& dec, const char* file, int week, int gpsMsg)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor(file)));
    if (frames.empty()) return false;
    for (const auto& m : frames)
        if (m.number == gpsMsg) {
            dec.m_stRoverTime = GPSTime(week, TowOf(m.body));
            break;
        }
    for (const auto& m : frames) {
        Bytes f(ZOL_RTCM_FRAME_HEADER_SIZE + m.body.size());
        const uint32_t kind = ERtcmFrameKind_RTCM30;
        const uint16_t num = static_cast<uint16_t>(m.number), n = static_cast<uint16_t>(m.body.size());
        std::memcpy(f.data(), &kind, 4);
        std::memcpy(f.data() + 4, &num, 2);
        std::memcpy(f.data() + 6, &n, 2);
        std::memcpy(f.data() + 8, m.body.data(), m.body.size());
        dec.DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), static_cast<int>(f.size()));
    }
    (void)t;
    return true;
}

// MSM7 of GPS, GLONASS, Galileo and BDS behind a 1005, interleaved with
// other protocols: 26 one-second epochs (as an independent decoder finds),
// less the first, which comes before the first 1005.
TEST_F(RtcmDecoderTest, RecordedMsm7StreamGivesItsEpochs)
{
    if (!FeedRecorded(this, *dec, "gpsd_ublox-zed-f9t-rtcm3.log", 2075, 1077))
        FAIL() << "recorded data not found under ZOL_DATA_DIR";
    EXPECT_EQ(seen.epochs.size(), 25u);
    const SystemCounts c = CountSatellites(seen.epochs);
    EXPECT_GT(c.gps, 0);
    EXPECT_GT(c.gal, 0);
    EXPECT_GT(c.bds, 0);
    for (size_t i = 1; i < seen.epochs.size(); ++i)
        EXPECT_NEAR(seen.epochs[i].dSecOfWeek - seen.epochs[i - 1].dSecOfWeek, 1.0, 1e-6);
}

// Without any station message the observations are not taken: this MSM7
// stream carries only 1007/1008/1033.
TEST_F(RtcmDecoderTest, RecordedStreamWithoutStationGivesNoEpochs)
{
    if (!FeedRecorded(this, *dec, "gpsd_rtcm3.2.log", 1891, 1077)) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    EXPECT_TRUE(seen.epochs.empty());
}

// Legacy 1004 once per second, 1006 every ten: one epoch for every 1004 after
// the first station message.
TEST_F(RtcmDecoderTest, RecordedLegacyStreamGivesItsEpochs)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("gpsd_rtcm3-3.log")));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    size_t expected = 0;
    bool station = false;
    for (const auto& m : frames) {
        station = station || m.number == 1006;
        if (station && m.number == 1004) ++expected;
    }
    ASSERT_GT(expected, 100u);
    ASSERT_TRUE(FeedRecorded(this, *dec, "gpsd_rtcm3-3.log", 1625, 1004));
    // An epoch still under assembly at the end counts as well.
    const size_t total = seen.epochs.size() + (dec->m_clBaseStation.m_stEpoch.uiObsCount > 0 ? 1 : 0);
    EXPECT_EQ(total, expected);
    const SystemCounts c = CountSatellites(seen.epochs);
    EXPECT_EQ(c.glo + c.gal + c.bds, 0);
    EXPECT_GE(c.gps, static_cast<int>(5 * seen.epochs.size()));
    EXPECT_GT(seen.epochs.front().stStation.dX * seen.epochs.front().stStation.dX, 1e12);
}

// Each epoch handed over holds zeros in every entry past its count, and so
// does the epoch under assembly at the end: the observations are cleared up
// to the count only, which leaves the same bytes as clearing them all.
TEST_F(RtcmDecoderTest, EntriesPastTheCountStayZeroAcrossEpochs)
{
    struct Case {
        const char* file;
        int week, gpsMsg;
    } cases[] = {
        {"gpsd_ublox-zed-f9t-rtcm3.log", 2075, 1077},
        {"gpsd_rtcm3-3.log", 1625, 1004},
        {"gpsd_rtcm3-2.log", 1625, 1004},
        {"rtklib_testglo.rtcm3", 1700, 1004},
    };
    const StRangeObs_t zero{};
    for (const Case& c : cases) {
        seen = Seen();
        SetUp();
        ASSERT_TRUE(FeedRecorded(this, *dec, c.file, c.week, c.gpsMsg)) << "recorded data not found: " << c.file;
        EXPECT_GT(seen.epochs.size(), 5u) << c.file;
        std::vector<StBaseObsEpoch_t> all = seen.epochs;
        all.push_back(dec->m_clBaseStation.m_stEpoch);
        for (size_t k = 0; k < all.size(); ++k) {
            const StBaseObsEpoch_t& e = all[k];
            ASSERT_LE(e.uiObsCount, static_cast<uint32_t>(MAX_RANGE_OBS)) << c.file;
            for (uint32_t i = e.uiObsCount; i < MAX_RANGE_OBS; ++i)
                ASSERT_EQ(std::memcmp(&e.astObs[i], &zero, sizeof zero), 0)
                    << c.file << " epoch " << k << " entry " << i << " of " << e.uiObsCount;
        }
    }
}

// RTCM 2.3 types 18/19 through the frame kind 2 (an independent decoder
// finds 28 epochs).
TEST_F(RtcmDecoderTest, RecordedRtcm2StreamGivesItsEpochs)
{
    auto bytes = rtcm2test::ReadLog(rtcm2test::DataPath("gpsd_rtcm2.bend.log"));
    if (bytes.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    dec->m_stRoverTime = GPSTime(2088, 172800.0 + 1786.0);
    for (const auto& p : rtcm2test::FrameAll(bytes)) Feed(ERtcmFrameKind_RTCM23, 0, Bytes(p.begin(), p.end()));
    EXPECT_GE(seen.epochs.size(), 26u);
    EXPECT_LE(seen.epochs.size(), 28u);
    ASSERT_FALSE(seen.epochs.empty());
    EXPECT_EQ(seen.epochs.back().stStation.iStationId, 205);
}

} // namespace
