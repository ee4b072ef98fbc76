// The RTK process's device and adapter without a bus: data-log intake and
// rings, commands, the CPU gate, the base choice of the matched epoch, the
// receiver kinds and the conversion of range observations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "matchedrtk/tests/MrtkTestMsg.h"
#include "matchedrtk/adapter/MatchedEngine.h"
#include "matchedrtk/device/MatchedRTKDev.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "gnss/rinex/RinexNav.h"
#include "common/util/CountedRefusal.h"
#include "common/util/RepeatedLine.h"

namespace {

std::string NavFile()
{
    const char* d = getenv("ZOL_DATA_DIR");
    return std::string(d ? d : "") + "/anchors/rinex/static_1m_2024/base.nav";
}

// Recorded broadcast ephemerides of one day: GPS and QZSS, and Galileo
// I/NAV, in file order.
struct RecordedEphemerides {
    std::vector<StGpsEphem_t> gps;
    std::vector<StGalEphem_t> gal;
    const std::vector<StGpsEphem_t>& Gps() const { return gps; }
    const std::vector<StGalEphem_t>& Gal() const { return gal; }
};

const RecordedEphemerides& Nav()
{
    static const RecordedEphemerides eph = [] {
        RecordedEphemerides e;
        rinex::NavData nav;
        rinex::ReadNavFile(NavFile(), nav, nullptr);
        for (const rinex::NavRecord& r : nav.aRecord) {
            StGpsEphem_t g;
            StGalEphem_t a;
            if ((r.cSys == 'G' || r.cSys == 'J') && rinex::ToGpsEphem(r, g)) e.gps.push_back(g);
            if (r.cSys == 'E' && (static_cast<unsigned>(r.adVal[20]) & 5u) != 0 && rinex::ToGalEphem(r, a))
                e.gal.push_back(a);
        }
        return e;
    }();
    return eph;
}

std::vector<uint8_t> Message(uint32_t kind, const std::vector<uint8_t>& body) { return mrtktest::BusMessage(kind, body); }

const StBuf_t* Buf(const std::vector<uint8_t>& m) { return reinterpret_cast<const StBuf_t*>(m.data()); }

// One binary log with the identifier, the record and the check word.
void AppendLog(std::vector<uint8_t>& body, uint16_t id, const void* rec, size_t len, size_t stride)
{
    mrtktest::AppendLog(body, id, 0, 0, rec, len, stride);
}

std::vector<uint8_t> Command(uint32_t id, const std::vector<int32_t>& words)
{
    std::vector<uint8_t> body(1360 + 4 * words.size(), 0);
    std::memcpy(&body[4], &id, 4);
    if (!words.empty()) std::memcpy(&body[1360], words.data(), 4 * words.size());
    return Message(0, body);
}

std::vector<uint8_t> RoverLog(uint16_t id, uint16_t week, uint32_t ms, uint8_t timeStatus = 180, uint32_t count = 0)
{
    StRangeEpoch_t e;
    std::memset(&e, 0, sizeof e);
    e.stHeader.usMsgId = id;
    e.stHeader.usWeek = week;
    e.stHeader.uiMsOfWeek = ms;
    e.stHeader.ucTimeStatus = timeStatus;
    e.uiObsCount = count;
    std::vector<uint8_t> body(32 + 44 * count);
    std::memcpy(body.data(), &e, body.size());
    return Message(9, body);
}

std::vector<uint8_t> BaseLog(uint32_t week, double sow, int32_t setupId, double x = 0.0)
{
    StBaseLogBody_t b;
    std::memset(&b, 0, sizeof b);
    const uint16_t id = 6002;
    std::memcpy(&b.aucHeader[4], &id, 2);
    b.stEpoch.uiWeek = week;
    b.stEpoch.dSecOfWeek = sow;
    b.stEpoch.stStation.dX = x;
    std::memcpy(reinterpret_cast<uint8_t*>(&b.stEpoch) + 100, &setupId, 4);
    std::vector<uint8_t> body(sizeof b);
    std::memcpy(body.data(), &b, sizeof b);
    return Message(9, body);
}

std::unique_ptr<CMatchedRTKDev> MakeDev(int kind = 18, int heading = 0)
{
    auto d = std::make_unique<CMatchedRTKDev>();
    d->m_bNoSend = true;
    d->SetInstance(kind, heading);
    return d;
}

}  // namespace

TEST(MatchedRtkDevice, InstanceNamesGiveKindAndHeadingMode)
{
    struct Case {
        const char* name;
        int kind, heading;
    } cases[] = {{"MRTK0", 18, 0}, {"MRTK1", 19, 0}, {"MRTKH", 20, 1}, {"MRTKH1", 21, 1},
                 {"MRTKH2", 22, 1}, {"MRTKH3", 18, 0}, {"mrtkh1", 18, 0}};
    for (const Case& c : cases) {
        const MatchedInstance m = MatchedInstanceOf(c.name);
        EXPECT_EQ(c.kind, m.resultKind) << c.name;
        EXPECT_EQ(c.heading, m.headingMode) << c.name;
    }
}

TEST(MatchedRtkDevice, EphemerisWalkStoresRecordsUntilANumberOutOfRange)
{
    ASSERT_FALSE(Nav().Gps().empty()) << "recorded navigation data missing: " << NavFile();
    ASSERT_FALSE(Nav().Gal().empty()) << "no Galileo records in " << NavFile();
    // GPS: three logs, the second with satellite number 40.
    {
        auto d = MakeDev();
        StGpsEphem_t a = Nav().Gps()[0], bad = Nav().Gps()[1], c = Nav().Gps()[2];
        bad.uSatIndex = 40;
        ASSERT_NE(a.uSatIndex, c.uSatIndex);
        std::vector<uint8_t> body;
        AppendLog(body, 7, &a, sizeof a, 256);
        AppendLog(body, 7, &bad, sizeof bad, 256);
        AppendLog(body, 7, &c, sizeof c, 256);
        EXPECT_EQ(0, d->HandleDataLog(Buf(Message(9, body))));
        EXPECT_TRUE(d->m_Ephemeris.HasHealthyEphem(a.uSatIndex));
        EXPECT_FALSE(d->m_Ephemeris.HasHealthyEphem(c.uSatIndex));
        EXPECT_EQ(1, d->m_bEphemReceived);
    }
    // Galileo numbers: 1..36 become 75..110; 74 becomes 148 and ends the walk.
    {
        auto d = MakeDev();
        StGalEphem_t g = Nav().Gal()[0];
        const uint32_t index = g.uSatIndex;
        g.uSatIndex = index - 74;
        std::vector<uint8_t> body;
        AppendLog(body, 1122, &g, sizeof g, 256);
        EXPECT_EQ(0, d->HandleDataLog(Buf(Message(9, body))));
        EXPECT_TRUE(d->m_Ephemeris.HasHealthyEphem(index));
        auto d2 = MakeDev();
        g.uSatIndex = 74;
        body.clear();
        AppendLog(body, 1122, &g, sizeof g, 256);
        EXPECT_EQ(0, d2->HandleDataLog(Buf(Message(9, body))));
        EXPECT_EQ(0, d2->m_bEphemReceived);
    }
    // A record cut short by the end of the message is not read.
    {
        auto d = MakeDev();
        StGpsEphem_t a = Nav().Gps()[0];
        std::vector<uint8_t> body;
        AppendLog(body, 7, &a, sizeof a, 256);
        body.resize(28 + 100);
        EXPECT_EQ(0, d->HandleDataLog(Buf(Message(9, body))));
        EXPECT_EQ(0, d->m_bEphemReceived);
        EXPECT_FALSE(d->m_Ephemeris.HasHealthyEphem(a.uSatIndex));
    }
}

TEST(MatchedRtkDevice, RoverAndBaseLogsFillTheRings)
{
    auto d = MakeDev(18);
    // The ring holds the rover epochs a moving base's station epochs may come
    // after (CMatchedRTKDev::kRoverRing); one more overwrites the first.
    constexpr uint32_t ring = CMatchedRTKDev::kRoverRing;
    for (uint32_t i = 0; i < ring + 1; ++i) EXPECT_EQ(0, d->HandleDataLog(Buf(RoverLog(43, 2300, 1000 * (i + 1)))));
    EXPECT_EQ(1000u * (ring + 1), d->m_astRoverRing[0].stHeader.uiMsOfWeek) << "the last epoch overwrote the first slot";
    EXPECT_EQ(2000u, d->m_astRoverRing[1].stHeader.uiMsOfWeek);
    EXPECT_EQ(1, d->m_iRoverIdx);

    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        int result;
        bool taken;
    } cases[] = {
        {"fine-time RANGEHB", RoverLog(6005, 2300, 9000, 160), 0, true},
        {"RANGEHB without fine time", RoverLog(6005, 2300, 9000, 120), 0, false},
        {"RANGEHB of week 0", RoverLog(6005, 0, 9000, 160), 0, false},
        {"RANGEB with 10 observations in the bytes of 2", RoverLog(43, 2300, 9000, 180, 2), 0, false},
        {"RTKPOSB", RoverLog(141, 2300, 9000), 0, false},
        {"log 8", RoverLog(8, 2300, 9000), 1, false},
    };
    // The truncated case: the count says 10, the bytes hold 2.
    std::memcpy(&cases[3].msg[ZOL_BUF_HEADER_SIZE + 28], "\x0a\0\0\0", 4);
    for (Case& c : cases) {
        const int before = d->m_iRoverIdx;
        EXPECT_EQ(c.result, d->HandleDataLog(Buf(c.msg))) << c.what;
        EXPECT_EQ(c.taken, d->m_iRoverIdx != before) << c.what;
    }
    EXPECT_EQ(2, d->HandleDataLog(nullptr));

    // Base log: current base and, in base-ring mode at kind 18, the ring.
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(98, {1}))));
    EXPECT_EQ(0, d->HandleDataLog(Buf(BaseLog(2300, 50.0, 7))));
    EXPECT_EQ(50.0, d->m_stCurBase.stEpoch.dSecOfWeek);
    EXPECT_EQ(1, d->m_iBaseIdx);
    EXPECT_EQ(50.0, d->m_astBaseRing[0].dSecOfWeek);
    auto h = MakeDev(20, 1);
    h->m_iBaseRingMode = 1;
    EXPECT_EQ(0, h->HandleDataLog(Buf(BaseLog(2300, 50.0, 7))));
    EXPECT_EQ(50.0, h->m_stCurBase.stEpoch.dSecOfWeek);
    EXPECT_EQ(0, h->m_iBaseIdx);
    // A base log shorter than its fixed part is dropped.
    std::vector<uint8_t> shortBase = BaseLog(2300, 60.0, 7);
    shortBase.resize(ZOL_BUF_HEADER_SIZE + 100);
    reinterpret_cast<StBuf_t*>(shortBase.data())->uiSize = static_cast<uint32_t>(shortBase.size());
    EXPECT_EQ(0, h->HandleDataLog(Buf(shortBase)));
    EXPECT_EQ(50.0, h->m_stCurBase.stEpoch.dSecOfWeek);
}

TEST(MatchedRtkDevice, CommandsSetHeadingModeDynamicsAndElevationMask)
{
    auto d = MakeDev(18);
    struct Case {
        uint32_t id;
        std::vector<int32_t> words;
        int result;
        int heading;  // expected heading mode afterwards
    } cases[] = {
        {5020, {1}, 0, 1}, {5020, {0}, 0, 0}, {5020, {1}, 0, 1}, {44, {3}, 0, 0},  {5020, {1}, 0, 1},
        {763, {1}, 0, 0},  {7, {6}, 0, 1},    {7, {0}, 1, 1},    {7, {11}, 1, 1},  {7, {3}, 0, 0},
        {4242, {1}, 1, 0}, {5020, {}, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, d->ProcessMsg(Buf(Command(c.id, c.words)))) << c.id;
        EXPECT_EQ(c.heading, d->m_iHeadingMode) << c.id;
        EXPECT_EQ(c.heading, d->m_MatchedEngine.HeadingMode()) << c.id;
    }
    // Elevation mask: 0 gives the default, 1 the value given.
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(60004, {0}))));
    EXPECT_EQ(5.14739990234375, d->m_MatchedEngine.ElevationMask());
    float f = 12.5f;
    int32_t w;
    std::memcpy(&w, &f, 4);
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(60004, {1, w}))));
    EXPECT_EQ(12.5, d->m_MatchedEngine.ElevationMask());
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(60004, {2, w}))));
    EXPECT_EQ(12.5, d->m_MatchedEngine.ElevationMask());
    // Second instance word and base-ring mode.
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(99, {1}))));
    EXPECT_EQ(1, d->m_iSecondInstance);
    EXPECT_EQ(0, d->ProcessMsg(Buf(Command(98, {1}))));
    EXPECT_EQ(1, d->m_iBaseRingMode);
    EXPECT_EQ(1, d->m_MatchedEngine.BaseRingMode());
    // A command record shorter than its header is refused.
    std::vector<uint8_t> body(100, 0);
    EXPECT_EQ(2, d->ProcessMsg(Buf(Message(0, body))));
    EXPECT_EQ(2, d->ProcessMsg(nullptr));
}

TEST(MatchedRtkDevice, CpuGateDropsEvenSecondsBelowFortyPercentIdle)
{
    auto d = MakeDev(19);
    // The average follows the real-time value over a few calls.
    setenv("ZOL_CPU_IDLE", "30", 1);
    for (int i = 0; i < 40; ++i) d->CheckCpuLoad(1);
    EXPECT_EQ(30, d->m_ucAvgCpuIdle);
    EXPECT_EQ(0, d->CheckCpuLoad(100));
    EXPECT_EQ(1, d->CheckCpuLoad(101));
    setenv("ZOL_CPU_IDLE", "3", 1);
    for (int i = 0; i < 40; ++i) d->CheckCpuLoad(1);
    EXPECT_EQ(0, d->CheckCpuLoad(101));
    // A result more than 4 s ago lets the epoch through.
    d->m_u64LastResultTime = vl_GetSysTime() - 4500;
    EXPECT_EQ(1, d->CheckCpuLoad(100));
    setenv("ZOL_CPU_IDLE", "100", 1);
    for (int i = 0; i < 40; ++i) d->CheckCpuLoad(1);
    EXPECT_EQ(1, d->CheckCpuLoad(100));
}

TEST(MatchedRtkDevice, MatchedEpochChoosesTheBaseByAge)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        uint16_t roverWeek;
        uint32_t roverMs;
        uint32_t curWeek;
        double curSec;
        double ringSec;  // < 0: no ring base
        int lastBaseId;  // identity of the base used; 1234 none
    } cases[] = {
        {"current base 8 s old", 2300, 100000, 2300, 92.0, -1.0, 77},
        {"current 12 s old, ring base 70 s old", 2300, 100000, 2300, 88.0, 30.0, 55},
        {"current 12 s old, no ring base", 2300, 100000, 2300, 88.0, -1.0, 1234},
        {"base at the end of the previous week", 2000, 500, 1999, 604799.6, -1.0, 77},
        {"base of another week", 2300, 100000, 2290, 99.0, -1.0, 1234},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(18);
        // Two station epochs a second apart: the rover epoch does not wait
        // for one of its own time (none is due).
        d->HandleDataLog(Buf(BaseLog(c.curWeek, c.curSec - 1.0, 77)));
        d->HandleDataLog(Buf(BaseLog(c.curWeek, c.curSec, 77)));
        if (c.ringSec >= 0.0) {
            d->m_astBaseRing[0].uiWeek = 2300;
            d->m_astBaseRing[0].dSecOfWeek = c.ringSec;
            d->m_adBaseRingOrigin[0] = 2300 * 604800.0 + c.ringSec;  // a station epoch of its own
            std::memcpy(reinterpret_cast<uint8_t*>(&d->m_astBaseRing[0]) + 100, "\x37\0\0\0", 4);
            d->m_iBaseIdx = 1;
        }
        d->HandleDataLog(Buf(RoverLog(43, c.roverWeek, c.roverMs)));
        EXPECT_EQ(0, d->ProcessMatchedEpoch()) << c.what;
        EXPECT_EQ(c.lastBaseId, d->m_iLastBaseId) << c.what;
        // The same newest rover epoch again: refused as stale once a base
        // was used; without a base it is kept for the base still to come.
        EXPECT_EQ(c.lastBaseId == 1234 ? 0 : 2, d->ProcessMatchedEpoch()) << c.what;
        if (c.lastBaseId != 1234) continue;
        d->HandleDataLog(Buf(BaseLog(c.roverWeek, c.roverMs / 1000.0, 77)));
        EXPECT_EQ(0, d->ProcessMatchedEpoch()) << c.what;
        EXPECT_EQ(77, d->m_iLastBaseId) << c.what;
        EXPECT_EQ(2, d->ProcessMatchedEpoch()) << c.what;
    }
}

// A rover epoch pairs with the newest station epoch not after it, never
// with one from its own future: a base stream running ahead of the rover's
// (a replay started earlier, a loaded rover) is met at the rover's own time,
// one running behind at its newest epoch. Station epochs carry their time
// (whole seconds) as setup identity, so the identity of the base used tells
// which epoch it was.
TEST(MatchedRtkDevice, MatchedEpochPairsTheNewestBaseNotAfterTheRover)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        std::vector<double> bases; // seconds of week, in arrival order
        double rover;
        int used; // identity of the base used; 1234 none
    } cases[] = {
        {"base 3 s ahead", {97, 98, 99, 100, 101, 102, 103}, 100.0, 100},
        {"base 2 s behind", {95, 96, 97, 98}, 100.0, 98},
        {"base of the rover's time only", {100}, 100.0, 100},
        {"base only ahead: nothing yet", {101, 102, 103}, 100.0, 1234},
        {"a base 0.5 ms late counts as the rover's time", {99, 100.0005}, 100.0, 100},
        // Receivers whose clocks are not steered to the second stamp one
        // time x.999 s and x.001 s, and further apart as the clocks drift.
        {"a base 2 ms late counts as the rover's time", {99, 100.002}, 100.0, 100},
        {"a base 9 ms late counts as the rover's time", {99, 100.009}, 100.0, 100},
        {"a base 20 ms late is the rover's future", {99, 100.020}, 100.0, 99},
        {"late arrivals: the newest not after the rover", {96, 101, 99, 102}, 100.0, 99},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(18);
        for (double b : c.bases) d->HandleDataLog(Buf(BaseLog(2300, b, static_cast<int32_t>(b))));
        d->HandleDataLog(Buf(RoverLog(43, 2300, static_cast<uint32_t>(c.rover * 1000))));
        EXPECT_EQ(0, d->ProcessMatchedEpoch()) << c.what;
        EXPECT_EQ(c.used, d->m_iLastBaseId) << c.what;
    }
    // Two station epochs of one time: the later arrival, as with the one
    // current base before.
    {
        auto d = MakeDev(18);
        d->HandleDataLog(Buf(BaseLog(2300, 100.0, 7)));
        d->HandleDataLog(Buf(BaseLog(2300, 100.0, 8)));
        d->HandleDataLog(Buf(RoverLog(43, 2300, 100000)));
        EXPECT_EQ(0, d->ProcessMatchedEpoch());
        EXPECT_EQ(8, d->m_iLastBaseId);
    }
    // A rover epoch kept for want of a base is taken when the rover catches
    // up with the base running ahead.
    auto d = MakeDev(18);
    for (double b : {101.0, 102.0, 103.0}) d->HandleDataLog(Buf(BaseLog(2300, b, static_cast<int32_t>(b))));
    d->HandleDataLog(Buf(RoverLog(43, 2300, 100000)));
    EXPECT_EQ(0, d->ProcessMatchedEpoch());
    EXPECT_EQ(1234, d->m_iLastBaseId);
    d->HandleDataLog(Buf(RoverLog(43, 2300, 101000)));
    EXPECT_EQ(0, d->ProcessMatchedEpoch());
    EXPECT_EQ(101, d->m_iLastBaseId);
}

// Recorded input of the engine process from a running receiver: ephemerides,
// then five rover epochs, each followed by the station epoch of its time. The
// first rover epoch comes before any station epoch; it is answered once its
// station epoch arrives, so every rover epoch gets its result, with the
// rover epoch's own time.
TEST(MatchedRtkDevice, FirstRoverEpochIsAnsweredWhenItsBaseArrives)
{
    const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/five_epochs";
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(d.size(), 100000u) << "recorded engine input missing: " << path;
    setenv("ZOL_CPU_IDLE", "100", 1);
    auto dev = MakeDev(18);
    std::vector<double> answered;
    std::vector<uint8_t> buf;
    for (size_t pos = 0; pos + ZOL_BUF_HEADER_SIZE <= d.size();) {
        uint32_t size;
        std::memcpy(&size, d.data() + pos, 4);
        ASSERT_GE(size, ZOL_BUF_HEADER_SIZE + 6u);
        ASSERT_LE(pos + size, d.size());
        buf.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + size));
        const uint32_t before = dev->m_uResultsSent;
        dev->ProcessMsg(Buf(buf));
        if (dev->m_uResultsSent != before) answered.push_back(dev->m_stEpochRec.stSolution.dSecOfWeek);
        pos += size;
    }
    EXPECT_EQ((std::vector<double>{116405, 116406, 116407, 116408, 116409}), answered);
}

// A base that steps 5 mm at each epoch (a moving base) whose epochs come on
// time for the first three rover epochs, then one rover epoch late, and whose
// last epoch never comes: the rover epoch a newer one passed while it waited
// is answered once its own base comes (not dropped, nor paired with the base
// before it), and the newest waits for its own.
TEST(MatchedRtkDevice, MovingBaseOneRoverEpochLateStillGivesResults)
{
    const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/five_epochs";
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(d.size(), 100000u) << "recorded engine input missing: " << path;
    // Kind of each message in its order: 0 other, 1 rover, 2 base.
    std::vector<std::pair<int, std::vector<uint8_t>>> msgs;
    std::vector<std::vector<uint8_t>> bases;
    for (size_t pos = 0; pos + ZOL_BUF_HEADER_SIZE <= d.size();) {
        uint32_t size;
        std::memcpy(&size, d.data() + pos, 4);
        ASSERT_GE(size, ZOL_BUF_HEADER_SIZE + 6u);
        ASSERT_LE(pos + size, d.size());
        std::vector<uint8_t> m(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + size));
        pos += size;
        uint16_t id;
        std::memcpy(&id, m.data() + ZOL_BUF_HEADER_SIZE + 4, sizeof id);
        if (id == 6002) {
            const size_t at = ZOL_BUF_HEADER_SIZE + 28 + offsetof(StBaseObsEpoch_t, stStation) +
                              offsetof(StStationBlock_t, dX);
            ASSERT_LE(at + sizeof(double), m.size());
            double x;
            std::memcpy(&x, m.data() + at, sizeof x);
            x += 0.005 * static_cast<double>(bases.size());
            std::memcpy(m.data() + at, &x, sizeof x);
            bases.push_back(m);
        } else {
            msgs.emplace_back(id == 43 || id == 6005 ? 1 : 0, m);
        }
    }
    ASSERT_EQ(5u, bases.size());
    setenv("ZOL_CPU_IDLE", "100", 1);
    auto dev = MakeDev(18);
    std::vector<double> answered;
    auto feed = [&](std::vector<uint8_t>& m) {
        const uint32_t before = dev->m_uResultsSent;
        dev->ProcessMsg(Buf(m));
        if (dev->m_uResultsSent != before) answered.push_back(dev->m_stEpochRec.stSolution.dSecOfWeek);
    };
    int k = 0;
    for (auto& [kind, m] : msgs) {
        if (kind == 1 && k < 3) feed(bases[static_cast<size_t>(k)]);
        feed(m);
        if (kind == 1 && k == 4) feed(bases[3]);
        if (kind == 1) ++k;
    }
    ASSERT_EQ(5, k);
    EXPECT_EQ((std::vector<double>{116405, 116406, 116407, 116408}), answered);
}

// Station and rover epochs at their own rates, in the order they reach the
// device: each rover epoch is solved with the station epoch of its own time
// when the station has one, as soon as it comes, and otherwise at once with
// the newest before it; it waits only while an epoch of its time is due (the
// step of the station's epochs learned from them), here a standing station's
// (one rover epoch at most, and only while its epochs come before the next
// rover epoch; a moving base's epoch is waited for behind up to three, as
// in MovingBaseOneRoverEpochLateStillGivesResults). What each rover epoch was
// solved with, and when, is read from the device's debug lines: the latency
// is the number of newer rover epochs that came before its answer. Station
// epochs come just after the rover epoch of their time (or one rover epoch
// later), carry their whole second as setup identity, and never come again
// once the station stops, but for the ones a case holds back or sends again.
TEST(MatchedRtkDevice, RoverEpochsWaitOnlyForAStationEpochOfTheirTime)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    char path[] = "/tmp/zt-mrtk-rates-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    struct Case {
        const char* what;
        int baseStep;    // s between station epochs (rover: 1 s)
        int stopAfter;   // the station's last epoch (s after the first rover epoch); -1 never
        int baseLate;    // rover epochs a station epoch comes after its own
        // A station epoch that does not come in its turn (-1: none), and the
        // station epochs j that come (late, or again) right after the rover
        // epoch k, before that one's own: {k, j}.
        int held;
        std::vector<std::pair<int, int>> extra;
        // Per rover epoch from the first: latency in rover epochs (-1: not
        // solved) and the station epoch it was solved with (s after the
        // first rover epoch).
        std::vector<int> latency, base;
    };
    const int n = 14;
    auto steady = [&](int step, int stop) {
        std::vector<int> b;
        for (int k = 0; k < n; ++k) b.push_back(stop >= 0 && k > stop ? stop / step * step : k / step * step);
        return b;
    };
    // As steady(), but the rover epoch k solved with the station epoch b.
    auto but = [](std::vector<int> v, int k, int b) {
        v[static_cast<size_t>(k)] = b;
        return v;
    };
    std::vector<Case> cases = {
        {"1:1", 1, -1, 0, -1, {}, std::vector<int>(n, 0), steady(1, -1)},
        // Until a second station epoch shows the step, the epoch after the
        // first waits one rover epoch for a station epoch of its time (a
        // station at the rover's rate); once that one did not come, none
        // waits until the station's next epoch: the station's second epoch
        // finds its rover epoch answered with the first (at 1:10 the first
        // is then 10 s old, and the rover epoch waits for a base as ever).
        {"1:2", 2, -1, 0, -1, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, but(steady(2, -1), 2, 0)},
        {"1:5", 5, -1, 0, -1, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, but(steady(5, -1), 5, 0)},
        {"1:10", 10, -1, 0, -1, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, steady(10, -1)},
        // A station that sent one epoch and stopped: one wait, not one for
        // every rover epoch until its epoch is 10 s old.
        {"1:1, the station sends one epoch", 1, 0, 0, -1, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1}},
        // The epoch after the last waits one rover epoch; none waits after
        // it, and none is solved once the station's newest is 10 s old.
        {"1:1, the station stops", 1, 2, 0, -1, {}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
         {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, -1, -1}},
        {"1:5, the station stops", 5, 5, 0, -1, {}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         but(steady(5, 5), 5, 0)},
        // Each station epoch after the next rover epoch (a relay, a slow
        // link): waiting would only delay every result; each rover epoch is
        // answered at once with the newest station epoch in (the first
        // has none when the second comes).
        {"1:1, one rover epoch late", 1, -1, 1, -1, {}, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {-1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // One station epoch late (after the next rover epoch): its rover
        // epoch waits and is answered with the one before, the next at once
        // as after a stop; the epochs after it, in time again, are waited for.
        {"1:1, one station epoch late", 1, -1, 0, 3, {{4, 3}}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 2, 2, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        // A station epoch that comes again (an older one, or the newest
        // after the next rover epoch) neither came late nor shows the
        // station alive at a new time.
        {"1:1, station epochs again", 1, -1, 0, -1, {{5, 2}, {10, 9}}, std::vector<int>(n, 0), steady(1, -1)},
        {"1:1, the station sends one epoch, then it again", 1, 0, 0, -1, {{5, 0}},
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1}},
    };
    const double t0 = 1000.0;
    for (const Case& c : cases) {
        truncate(path, 0);
        auto d = MakeDev(18);
        std::vector<int> latency(n, -1), base(n, -1);
        size_t seen = 0;
        int fed = 0;
        auto look = [&]() {
            std::ifstream in(path);
            const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::regex line(R"(RTK: rover epoch 2300/([0-9.]+) solved with station epoch 2300/([0-9.]+))");
            size_t k = 0;
            for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++k) {
                if (k < seen) continue;
                const int r = static_cast<int>(std::lround(std::stod((*it)[1].str()) - t0));
                if (r >= 0 && r < n) {
                    latency[static_cast<size_t>(r)] = fed - 1 - r;
                    base[static_cast<size_t>(r)] = static_cast<int>(std::lround(std::stod((*it)[2].str()) - t0));
                }
            }
            seen = k;
        };
        auto sendBase = [&](int j) {
            d->HandleDataLog(Buf(BaseLog(2300, t0 + j, static_cast<int32_t>(t0) + j)));
            d->ProcessMatchedEpoch();
            look();
        };
        auto feedBase = [&](int k) {
            if (k < 0 || k % c.baseStep != 0 || (c.stopAfter >= 0 && k > c.stopAfter) || k == c.held) return;
            sendBase(k);
        };
        for (int k = 0; k < n; ++k) {
            d->HandleDataLog(Buf(RoverLog(43, 2300, static_cast<uint32_t>((t0 + k) * 1000.0))));
            ++fed;
            d->ProcessMatchedEpoch();
            look();
            for (const auto& [after, j] : c.extra)
                if (after == k) sendBase(j);
            feedBase(k - c.baseLate);
        }
        for (int k = n - c.baseLate; k < n; ++k) feedBase(k);
        EXPECT_EQ(c.latency, latency) << c.what;
        EXPECT_EQ(c.base, base) << c.what;
    }
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_SYSLOG_LEVEL");
    unlink(path);
}

// A moving base (its station epochs 2 m further at each second) beside a
// 10-Hz rover, its epochs coming over a link that brings each some rover
// epochs after its time: each rover epoch is solved with the station epoch
// of its time's step (the newest at or before it), never an older one, as
// soon as that comes: the wait is the link's lag, in time, held in the ring
// (at 0.5 s the station epoch comes after five newer rover epochs). Past the
// wait's bound (1 s) those rover epochs are left out, said and counted. A
// station whose rate drops (10 Hz, then 1 Hz) is followed from its second
// epoch at the new rate. Read from the debug lines as in the table above:
// per rover epoch, its latency in rover epochs and the station epoch (in
// tenths of a second after the first rover epoch) it was solved with.
TEST(MatchedRtkDevice, MovingBaseRoverEpochsAreSolvedWithTheStationEpochOfTheirStep)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    char path[] = "/tmp/zt-mrtk-moving-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    constexpr int n = 240;                 // rover epochs, 0.1 s apart
    constexpr double kSpeed_mps = 2.0;
    struct Case {
        const char* what;
        int link;        // rover epochs a station epoch comes after its own time
        int slowFrom;    // station at 10 Hz before this rover epoch, 1 Hz from it (n: 1 Hz throughout, 0: never 10 Hz)
        int settled;     // rover epochs from which every one is held to its own step's station epoch
        bool pastBound;  // the link slower than the wait's bound
    };
    const Case cases[] = {
        // Until its steps show the station moving (its third epoch) and its
        // step (its second), the station is waited for as a standing one.
        {"1:10, a 0.2-s link", 2, 0, 30, false},
        {"1:10, a 0.5-s link", 5, 0, 30, false},
        // Past the bound: nothing is paired with an older station epoch once
        // the station is known to move (its third epoch, solved at 3.5 s).
        {"1:10, a 1.5-s link", 15, 0, 37, true},
        // The step is learned at the second 1-Hz epoch (120, 130): the rover
        // epochs up to then may meet the epoch a second before theirs.
        {"10 Hz, then 1 Hz", 0, 100, 121, false},
    };
    const double t0 = 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        truncate(path, 0);
        auto d = MakeDev(18);
        std::vector<int> latency(n, -1), base(n, -1);
        std::ifstream in(path);
        std::string all;
        int fed = 0;
        // The lines added since the last look (the log is read on, not again).
        auto look = [&]() {
            in.clear();
            std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            all += chunk;
            const std::regex line(R"(RTK: rover epoch 2300/([0-9.]+) solved with station epoch 2300/([0-9.]+))");
            for (std::sregex_iterator it(chunk.begin(), chunk.end(), line), end; it != end; ++it) {
                const int r = static_cast<int>(std::lround((std::stod((*it)[1].str()) - t0) * 10.0));
                if (r >= 0 && r < n) {
                    latency[static_cast<size_t>(r)] = fed - 1 - r;
                    base[static_cast<size_t>(r)] = static_cast<int>(std::lround((std::stod((*it)[2].str()) - t0) * 10.0));
                }
            }
        };
        // Station epochs (tenths of a second after the first rover epoch).
        auto isStationEpoch = [&](int k) { return k < c.slowFrom ? true : k % 10 == 0; };
        auto sendBase = [&](int j) {
            d->HandleDataLog(Buf(BaseLog(2300, t0 + j * 0.1, 1000 + j, -3.9e6 + kSpeed_mps * j * 0.1)));
            d->ProcessMatchedEpoch();
            look();
        };
        for (int k = 0; k < n + c.link; ++k) {
            if (k < n) {
                d->HandleDataLog(Buf(RoverLog(43, 2300, static_cast<uint32_t>(std::lround((t0 + k * 0.1) * 1000.0)))));
                ++fed;
                d->ProcessMatchedEpoch();
                look();
            }
            const int j = k - c.link;
            if (j >= 0 && isStationEpoch(j)) sendBase(j);
        }
        EXPECT_TRUE(d->m_MatchedEngine.BaseIsMoving());
        int own = 0, stationTimes = 0, wrong = 0, left = 0;
        std::string seenWrong;
        for (int k = c.settled; k < n; ++k) {
            // The station epoch of the rover epoch's step, and when it came.
            int s = k;
            while (!isStationEpoch(s)) --s;
            const int arrives = s + c.link;
            const bool station = s == k;
            stationTimes += station ? 1 : 0;
            if (base[static_cast<size_t>(k)] < 0) {
                ++left;
                continue;
            }
            // (The last rover epochs are answered after the last one fed.)
            const int due = std::min(std::max(0, arrives - k), n - 1 - k);
            if (base[static_cast<size_t>(k)] != s || latency[static_cast<size_t>(k)] != due) {
                ++wrong;
                seenWrong += " " + std::to_string(k) + ":" + std::to_string(base[static_cast<size_t>(k)]) + "/" +
                             std::to_string(latency[static_cast<size_t>(k)]);
            }
            own += station && base[static_cast<size_t>(k)] == s ? 1 : 0;
        }
        std::printf("%s: %d of %d station-time rover epochs solved with their own station epoch; %d left out\n", c.what,
                    own, stationTimes, left);
        EXPECT_EQ(0, wrong) << "rover epoch:station epoch/latency" << seenWrong;
        if (!c.pastBound) {
            EXPECT_EQ(0, left);
            EXPECT_EQ(stationTimes, own);
            EXPECT_EQ(0u, d->m_uPastWaitBound);
        } else {
            // Those its station epoch reaches in time are solved with it; the
            // others are left out, every station-time one among them.
            EXPECT_GT(left, 0);
            EXPECT_GE(d->m_uPastWaitBound, static_cast<uint32_t>(left));
            EXPECT_NE(all.find("left out: its moving base's station epoch comes 1.500 s after it, past the 1.0 s"),
                      std::string::npos);
        }
    }
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_SYSLOG_LEVEL");
    unlink(path);
}

// A recording replayed again a week later: the rover's time jumps forward.
// The rover epoch still waiting for its station epoch of the old time is
// answered first with the newest before it (it will not come now); the jump
// is said at the epoch that makes it, forward with a positive step, and that
// epoch is answered once the station epoch of the new time is in.
TEST(MatchedRtkDevice, RoverTimeJumpingForwardIsSaidAtItsEpochWhichIsAnswered)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    char path[] = "/tmp/zt-mrtk-jump-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    auto d = MakeDev(18);
    for (int k = 0; k < 3; ++k) {
        d->HandleDataLog(Buf(RoverLog(43, 2300, 1000000 + 1000 * k)));
        d->ProcessMatchedEpoch();
        if (k < 2) { // the station's epoch of the third never comes
            d->HandleDataLog(Buf(BaseLog(2300, 1000.0 + k, 1000 + k)));
            d->ProcessMatchedEpoch();
        }
    }
    EXPECT_EQ(0u, d->m_uTimeBackRestarts);
    d->HandleDataLog(Buf(RoverLog(43, 2301, 1000000)));
    d->ProcessMatchedEpoch();
    EXPECT_EQ(1u, d->m_uTimeBackRestarts);
    d->HandleDataLog(Buf(BaseLog(2301, 1000.0, 7)));
    d->ProcessMatchedEpoch();
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_SYSLOG_LEVEL");
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    std::vector<std::string> said;
    const std::regex line(R"(RTK: rover (epoch \S+ solved with station epoch \S+|time went \w+ \S+ s \(epoch \S+\)))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) said.push_back((*it)[1].str());
    EXPECT_EQ((std::vector<std::string>{"epoch 2300/1000.000 solved with station epoch 2300/1000.000,",
                                        "epoch 2300/1001.000 solved with station epoch 2300/1001.000,",
                                        "epoch 2300/1002.000 solved with station epoch 2300/1001.000,",
                                        "time went forward +604798.000 s (epoch 2301/1000.000)",
                                        "epoch 2301/1000.000 solved with station epoch 2301/1000.000,"}),
              said)
        << log;
    EXPECT_NE(log.find("rover epoch 2300/1002.000 solved with station epoch 2300/1001.000, 1.000 s before it: the "
                       "rover's time jumped before it came"),
              std::string::npos)
        << log;
}

// Heading epoch: the master (current base) meets the rover slot of the same
// time; the slot is used once and cleared. Rover slots at 10.000 and 11.000 s.
TEST(MatchedRtkDevice, HeadingEpochPairsTheMasterWithTheRoverOfItsTime)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        int kind;
        uint32_t masterWeek;
        double masterSec;
        bool ephem;
        int usedSlot;        // -1: none
        uint32_t requests;   // ephemeris request sets sent
    } cases[] = {
        {"master 11.001 s", 21, 2300, 11.001, true, 1, 0},
        {"master 10.0019 s", 22, 2300, 10.0019, true, 0, 0},
        {"master 11.0025 s: no rover of its time", 21, 2300, 11.0025, true, -1, 0},
        {"master of another week", 21, 2299, 11.0, true, -1, 0},
        {"kind 20, master 11.0 s", 20, 2300, 11.0, true, 1, 0},
        {"no ephemeris yet: requests, epoch given up", 21, 2300, 11.0, false, -1, 1},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(c.kind, 1);
        d->m_bEphemReceived = c.ephem ? 1 : 0;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 10000)));
        d->HandleDataLog(Buf(RoverLog(43, 2300, 11000)));
        d->HandleDataLog(Buf(BaseLog(c.masterWeek, c.masterSec, 7)));
        EXPECT_EQ(0, d->ProcessHeadingEpoch(&d->m_stCurBase)) << c.what;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(i == c.usedSlot, d->m_astRoverRing[i].stHeader.uiMsOfWeek == 0) << c.what << ", slot " << i;
        EXPECT_EQ(c.requests, d->m_uEphemRequests) << c.what;
        if (c.usedSlot >= 0) {
            EXPECT_EQ(2300 * 604800.0 + 10 + c.usedSlot, d->m_dLastEpochTime) << c.what;
        }
    }
}

// A heading pair whose time went back (its replay started again earlier):
// the heading engine starts again at once and takes the earlier epoch, as
// the matched path does; a master epoch a moment late is only left out.
TEST(MatchedRtkDevice, HeadingTimeGoingBackStartsTheEngineAgain)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        int kind;
        double lastSec;   // the last epoch handled
        uint32_t restarts;
        bool taken;
    } cases[] = {
        {"MRTK0 in a heading mode, 48 s back", 18, 59.0, 1, true},
        {"kind 21, 48 s back", 21, 59.0, 1, true},
        {"kind 21, 0.4 s back", 21, 11.4, 0, false},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(c.kind, 1);
        d->m_bEphemReceived = 1;
        d->m_dLastEpochTime = 2300 * 604800.0 + c.lastSec;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 11000)));
        d->HandleDataLog(Buf(BaseLog(2300, 11.0, 7)));
        EXPECT_EQ(0, d->ProcessHeadingEpoch(&d->m_stCurBase)) << c.what;
        EXPECT_EQ(c.restarts, d->m_uTimeBackRestarts) << c.what;
        EXPECT_EQ(c.taken, d->m_astRoverRing[0].stHeader.uiMsOfWeek == 0) << c.what << ": the rover epoch used";
        EXPECT_EQ(2300 * 604800.0 + (c.taken ? 11.0 : c.lastSec), d->m_dLastEpochTime) << c.what;
    }
}

TEST(MatchedRtkDevice, HeadingEpochAcrossTheWeekBoundary)
{
    auto d = MakeDev(21, 1);
    d->m_bEphemReceived = 1;
    setenv("ZOL_CPU_IDLE", "100", 1);
    d->HandleDataLog(Buf(RoverLog(43, 2000, 0)));
    d->HandleDataLog(Buf(BaseLog(1999, 604799.9995, 7)));
    d->ProcessHeadingEpoch(&d->m_stCurBase);
    EXPECT_EQ(0u, d->m_astRoverRing[0].stHeader.usWeek) << "the rover of week 2000, 0 s was not used";
}

// The same master again: the kind-21 instance refuses it, the kind-20
// instance takes it with a new rover epoch of that time. Ephemeris requests
// go out once per epoch (they come back as messages, each followed by
// another attempt), and never for the empty slots of a fresh instance.
TEST(MatchedRtkDevice, HeadingEpochRetakeAndEphemerisRequests)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    for (int kind : {20, 21}) {
        auto d = MakeDev(kind, 1);
        // Fresh instance: master and slots all zero.
        for (int i = 0; i < 3; ++i) d->ProcessMsg(Buf(Command(5025, {1})));
        EXPECT_EQ(0u, d->m_uEphemRequests) << kind << ": requests for an empty epoch";

        d->HandleDataLog(Buf(BaseLog(2300, 20.0, 7)));
        d->HandleDataLog(Buf(RoverLog(43, 2300, 20000)));
        for (int i = 0; i < 5; ++i) d->ProcessHeadingEpoch(&d->m_stCurBase);
        EXPECT_EQ(1u, d->m_uEphemRequests) << kind;
        EXPECT_NE(0u, d->m_astRoverRing[0].stHeader.uiMsOfWeek) << kind << ": epoch given up, slot kept";

        // Ephemerides arrive; the same rover epoch comes again (slot 1).
        d->m_bEphemReceived = 1;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 20000)));
        d->ProcessHeadingEpoch(&d->m_stCurBase);
        d->ProcessHeadingEpoch(&d->m_stCurBase);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(kind == 20, d->m_astRoverRing[i].stHeader.uiMsOfWeek == 0) << kind << ", slot " << i;

        // A new epoch without ephemerides asks once more.
        d->m_bEphemReceived = 0;
        d->HandleDataLog(Buf(BaseLog(2300, 21.0, 7)));
        d->HandleDataLog(Buf(RoverLog(43, 2300, 21000)));
        d->ProcessHeadingEpoch(&d->m_stCurBase);
        d->ProcessHeadingEpoch(&d->m_stCurBase);
        EXPECT_EQ(2u, d->m_uEphemRequests) << kind;
    }
}

// Which epoch operation a message leads to: heading instances and MRTK0 in
// a heading mode pair master and rover by time (the used slot is cleared);
// MRTK0 otherwise takes the newest rover epoch against the current base.
TEST(MatchedRtkDevice, MessagesLeadToTheEpochOfTheInstance)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* name;
        std::vector<int32_t> mode;  // MODE value sent first; empty: none
        bool heading;
    } cases[] = {{"MRTKH", {}, true}, {"MRTKH1", {}, true}, {"MRTKH2", {}, true},
                 {"MRTK0", {}, false}, {"MRTK0", {6}, true}, {"MRTKH1", {3}, true}};
    for (const Case& c : cases) {
        const MatchedInstance inst = MatchedInstanceOf(c.name);
        auto d = MakeDev(inst.resultKind, inst.headingMode);
        d->m_bEphemReceived = 1;
        if (!c.mode.empty()) d->ProcessMsg(Buf(Command(7, c.mode)));
        d->ProcessMsg(Buf(BaseLog(2300, 30.0, 7)));
        d->ProcessMsg(Buf(RoverLog(43, 2300, 30000)));
        EXPECT_EQ(c.heading, d->m_astRoverRing[0].stHeader.uiMsOfWeek == 0) << c.name;
        EXPECT_EQ(2300 * 604800.0 + 30.0, d->m_dLastEpochTime) << c.name;
    }
}

TEST(MatchedRtkDevice, CountsLockedDualFrequencyPairs)
{
    auto e = std::make_unique<StRangeEpoch_t>();
    std::memset(e.get(), 0, sizeof *e);
    auto obs = [&](int i, uint16_t sat, uint32_t sys, uint32_t type, bool locked) {
        e->astObs[i].usSatIndex = sat;
        e->astObs[i].uiTrackStatus = (sys << 16) | (type << 21) | (locked ? 0xC00u : 0u);
    };
    obs(0, 3, 0, 0, true);    // GPS L1
    obs(1, 3, 0, 5, true);    // GPS L2: pair
    obs(2, 7, 0, 0, true);    // GPS L1 alone
    obs(3, 80, 3, 1, true);   // Galileo E1
    obs(4, 80, 3, 17, false); // Galileo E5b not locked
    obs(5, 170, 4, 4, true);  // BDS B1
    obs(6, 170, 4, 1, true);  // BDS B2: pair
    e->uiObsCount = 7;
    int f = -1, s = -1;
    EXPECT_EQ(2, CountDualFreqSats(e.get(), &f, &s));
    EXPECT_EQ(4, f);
    EXPECT_EQ(2, s);
    EXPECT_EQ(0, CountDualFreqSats(nullptr, &f, &s));
    EXPECT_EQ(0, f);
    EXPECT_EQ(0, s);
}

TEST(MatchedEngineAdapter, ReceiverKindFromTheDescriptor)
{
    struct Case {
        const char* text;
        EBaseRecvType_t type;
    } cases[] = {{"TPS NETG3", BASE_RECV_TOPCON}, {"SEPT POLARX5 VELMARO", BASE_RECV_VELMARO},
                 {"NOVATEL LEICA", BASE_RECV_NOV}, {"TRIMBLE R10", BASE_RECV_TRIMBLE},
                 {"JAVAD", BASE_RECV_JAVAD},       {"", BASE_RECV_OTHER},
                 {"ASHTECH", BASE_RECV_OTHER}};
    for (const Case& c : cases) EXPECT_EQ(c.type, BaseRecvTypeFromDescriptor(c.text, 164)) << c.text;
    // Not read past the length given.
    const char unterminated[4] = {'S', 'E', 'P', 'T'};
    EXPECT_EQ(BASE_RECV_OTHER, BaseRecvTypeFromDescriptor(unterminated, 3));
}

TEST(MatchedEngineAdapter, BaseLockTimeDropIsASlip)
{
    auto m = std::make_unique<MatchedEngine>();
    StSatObsSlot_t s{};
    s.dPsr = 2.2e7;
    s.uiTrackStatus = 0x1C00;
    s.fLockTime = 131.0f;
    EXPECT_EQ(0, m->BaseSlipFlags(s, 5, 0, 1000.0) & 0x40);
    s.fLockTime = 130.0f;
    EXPECT_EQ(0x40, m->BaseSlipFlags(s, 5, 0, 1001.0) & 0x40);
    // Lock time growing with the epochs: no slip.
    s.fLockTime = 131.0f;
    EXPECT_EQ(0, m->BaseSlipFlags(s, 5, 0, 1002.0) & 0x40);
    // Rover: a weak signal is unusable.
    s.fCn0 = 20.0f;
    EXPECT_EQ(0x0C, m->RoverSlipFlags(s, 5, 0, 1002.0) & 0x0C);
}

TEST(MatchedEngineAdapter, ConvertsRangeObservationsIntoSlots)
{
    ASSERT_FALSE(Nav().Gps().empty()) << "recorded navigation data missing: " << NavFile();
    CEphemeris eph;
    const StGpsEphem_t a = Nav().Gps()[0];
    StGpsEphem_t b = Nav().Gps()[1];
    for (size_t i = 1; i < Nav().Gps().size() && b.uSatIndex == a.uSatIndex; ++i) b = Nav().Gps()[i];
    eph.SetGpsEphem(a);
    eph.SetGpsEphem(b);
    ASSERT_TRUE(eph.HasHealthyEphem(a.uSatIndex));
    ASSERT_TRUE(eph.HasHealthyEphem(b.uSatIndex));
    auto m = std::make_unique<MatchedEngine>();
    auto base = std::make_unique<StBaseObsEpoch_t>();
    auto rover = std::make_unique<StRangeEpoch_t>();
    std::memset(base.get(), 0, sizeof *base);
    std::memset(rover.get(), 0, sizeof *rover);
    auto obs = [](StRangeObs_t& o, uint32_t sat, uint32_t type, double psr) {
        o.usSatIndex = static_cast<uint16_t>(sat);
        o.dPsr = psr;
        o.dAdr = 1000.0;
        o.fLockTime = 10.0f;
        o.fCn0 = 45.0f;
        o.uiTrackStatus = 0x1C00u | (type << 21);
    };
    // A L1, A L2, B L1, A L1 again, then a pseudorange of 999.9 m.
    obs(rover->astObs[0], a.uSatIndex, 0, 2.1e7);
    obs(rover->astObs[1], a.uSatIndex, 5, 2.1e7);
    obs(rover->astObs[2], b.uSatIndex, 0, 2.2e7);
    obs(rover->astObs[3], a.uSatIndex, 0, 2.1e7);
    obs(rover->astObs[4], b.uSatIndex, 14, 999.9);
    rover->uiObsCount = 5;
    rover->stHeader.usWeek = 2320;
    rover->stHeader.uiMsOfWeek = 116400000;
    base->uiWeek = 2320;
    base->dSecOfWeek = 116400.0;
    std::memcpy(base->stStation.acDescriptor, "NOVX", 4);
    auto rec = std::make_unique<StEpochRec_t>();
    EpochRecInit(*rec);
    EXPECT_EQ(1, m->Process(*base, *rover, eph, nullptr, *rec));
    // Before the satellite positions some entries may go; the list as converted:
    auto list = std::make_unique<StObsList_t>();
    std::memset(list.get(), 0, sizeof *list);
    EXPECT_EQ(3, m->ConvertRangeObs(rover->astObs, rover->uiObsCount, *list, 0)) << "A, B, A seen; 999.9 m not";
    ASSERT_EQ(3u, list->uCount);
    EXPECT_EQ(a.uSatIndex, list->astSat[0].usSatIndex);
    EXPECT_EQ(1u, list->astSat[0].auSlotPresent[0]);
    EXPECT_EQ(1u, list->astSat[0].auSlotPresent[1]);
    EXPECT_DOUBLE_EQ(0.24421021342456825, list->astSat[0].astSlot[1].dWavelength);
    EXPECT_EQ(b.uSatIndex, list->astSat[1].usSatIndex);
    EXPECT_EQ(a.uSatIndex, list->astSat[2].usSatIndex) << "the second A opens an entry of its own";
    EXPECT_EQ(0u, list->astSat[1].auSlotPresent[2]);
    // A week beyond 3153 stops the run.
    rover->stHeader.usWeek = 3154;
    EXPECT_EQ(0, m->Process(*base, *rover, eph, nullptr, *rec));
}

namespace {

StRangeObs_t GoodObs(uint16_t sat)
{
    StRangeObs_t o{};
    o.usSatIndex = sat;
    o.dPsr = 21000000.0 + sat;
    o.fPsrStd = 0.5f;
    o.dAdr = -110000000.0 - sat;
    o.fAdrStd = 0.01f;
    o.fDoppler = -1200.0f;
    o.fCn0 = 45.0f;
    o.fLockTime = 100.0f;
    o.uiTrackStatus = 0x0C00u;
    return o;
}

std::vector<uint8_t> RoverWith(const std::vector<StRangeObs_t>& obs, uint32_t ms = 9000)
{
    std::vector<uint8_t> m = RoverLog(43, 2300, ms, 180, static_cast<uint32_t>(obs.size()));
    std::memcpy(&m[ZOL_BUF_HEADER_SIZE + 32], obs.data(), 44 * obs.size());
    return m;
}

std::vector<uint8_t> BaseWith(const std::vector<StRangeObs_t>& obs, double sow = 50.0, double x = -2.4e6)
{
    std::vector<uint8_t> m = BaseLog(2300, sow, 7);
    StBaseLogBody_t* b = reinterpret_cast<StBaseLogBody_t*>(&m[ZOL_BUF_HEADER_SIZE]);
    b->stEpoch.stStation.dX = x;
    b->stEpoch.stStation.dY = 4.7e6;
    b->stEpoch.stStation.dZ = 3.5e6;
    b->stEpoch.uiObsCount = static_cast<uint32_t>(obs.size());
    std::memcpy(b->stEpoch.astObs, obs.data(), 44 * obs.size());
    return m;
}

}  // namespace

// Every floating-point field of an observation is checked at intake: a
// value that is not finite, or a carrier phase no integer ambiguity can hold
// (a hostile 2^31 cycles used to freeze the ambiguity search), drops that
// observation; the rest of the epoch is kept in order.
TEST(MatchedRtkDevice, IntakeDropsObservationsWithUnusableValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        void (*spoil)(StRangeObs_t&);
    } cases[] = {
        {"carrier phase 2.2e9 cycles", [](StRangeObs_t& o) { o.dAdr = 2.2e9; }},
        {"carrier phase -1.5e9 cycles", [](StRangeObs_t& o) { o.dAdr = -1.5e9; }},
        {"carrier phase infinite", [](StRangeObs_t& o) { o.dAdr = std::numeric_limits<double>::infinity(); }},
        {"carrier phase NaN", [](StRangeObs_t& o) { o.dAdr = std::nan(""); }},
        {"pseudorange NaN", [](StRangeObs_t& o) { o.dPsr = std::nan(""); }},
        {"Doppler NaN", [](StRangeObs_t& o) { o.fDoppler = std::numeric_limits<float>::quiet_NaN(); }},
        {"C/N0 infinite", [](StRangeObs_t& o) { o.fCn0 = std::numeric_limits<float>::infinity(); }},
        {"lock time NaN", [](StRangeObs_t& o) { o.fLockTime = std::numeric_limits<float>::quiet_NaN(); }},
        {"phase sigma NaN", [](StRangeObs_t& o) { o.fAdrStd = std::numeric_limits<float>::quiet_NaN(); }},
    };
    (void)inf;
    (void)nanf;
    for (const Case& c : cases) {
        std::vector<StRangeObs_t> obs = {GoodObs(3), GoodObs(5), GoodObs(9)};
        c.spoil(obs[1]);
        auto d = MakeDev(18);
        ASSERT_EQ(0, d->HandleDataLog(Buf(RoverWith(obs)))) << c.what;
        const StRangeEpoch_t& r = d->m_astRoverRing[0];
        EXPECT_EQ(2u, r.uiObsCount) << c.what;
        EXPECT_EQ(3, r.astObs[0].usSatIndex) << c.what;
        EXPECT_EQ(9, r.astObs[1].usSatIndex) << c.what;
        EXPECT_EQ(0, r.astObs[2].usSatIndex) << c.what;
        ASSERT_EQ(0, d->HandleDataLog(Buf(BaseWith(obs)))) << c.what;
        EXPECT_EQ(2u, d->m_stCurBase.stEpoch.uiObsCount) << c.what;
        EXPECT_EQ(9, d->m_stCurBase.stEpoch.astObs[1].usSatIndex) << c.what;
        EXPECT_EQ(2u, d->m_auRefused[static_cast<int>(CMatchedRTKDev::ERefusal::Observation)]) << c.what;
    }
    // Real values at the edges of what a receiver reports are kept.
    std::vector<StRangeObs_t> obs = {GoodObs(3), GoodObs(5)};
    obs[0].dAdr = 9.9e8;
    obs[1].dAdr = -9.9e8;
    auto d = MakeDev(18);
    d->HandleDataLog(Buf(RoverWith(obs)));
    EXPECT_EQ(2u, d->m_astRoverRing[0].uiObsCount);
}

// A base epoch whose time or station position is unusable is refused whole
// and leaves the current base as it was; so is a rover epoch whose time lies
// beyond the week and an ionosphere log with a coefficient not finite.
TEST(MatchedRtkDevice, IntakeRefusesEpochsWithUnusableTimeOrPosition)
{
    using R = CMatchedRTKDev::ERefusal;
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
        R kind;
    } cases[] = {
        {"base seconds NaN", BaseWith({GoodObs(3)}, nan), R::Base},
        {"base seconds negative", BaseWith({GoodObs(3)}, -1.0), R::Base},
        {"base seconds beyond the week", BaseWith({GoodObs(3)}, 604800.0), R::Base},
        {"station X infinite", BaseWith({GoodObs(3)}, 60.0, inf), R::Base},
        {"station X NaN", BaseWith({GoodObs(3)}, 60.0, nan), R::Base},
        {"station X 1e9 m", BaseWith({GoodObs(3)}, 60.0, 1e9), R::Base},
        {"rover milliseconds beyond the week", RoverWith({GoodObs(3)}, 604800000u), R::Rover},
    };
    for (Case& c : cases) {
        auto d = MakeDev(18);
        ASSERT_EQ(0, d->HandleDataLog(Buf(BaseWith({GoodObs(3)}, 40.0))));
        d->HandleDataLog(Buf(RoverWith({GoodObs(3)}, 40000)));
        EXPECT_EQ(0, d->HandleDataLog(Buf(c.msg))) << c.what;
        EXPECT_EQ(1u, d->m_auRefused[static_cast<int>(c.kind)]) << c.what;
        EXPECT_EQ(40.0, d->m_stCurBase.stEpoch.dSecOfWeek) << c.what;
        EXPECT_EQ(1, d->m_iRoverIdx) << c.what;
    }
    std::vector<uint8_t> body;
    double coeff[8] = {1e-8, 0, 0, 0, 9e4, 0, 0, 0};
    coeff[5] = nan;
    AppendLog(body, 6, coeff, sizeof coeff, 28 + sizeof coeff + 4);
    auto d = MakeDev(18);
    EXPECT_EQ(0, d->HandleDataLog(Buf(Message(9, body))));
    EXPECT_EQ(1u, d->m_auRefused[static_cast<int>(R::Iono)]);
}

// One log line for the first refusal of a kind and one at each power of ten,
// however many bad messages arrive.
TEST(MatchedRtkDevice, RefusalsAreCountedAndLoggedSparingly)
{
    uint32_t counter = 0;
    int lines = 0;
    for (int i = 0; i < 1000; ++i) lines += CountRefusal(counter) ? 1 : 0;
    EXPECT_EQ(1000u, counter);
    EXPECT_EQ(4, lines);  // 1, 10, 100, 1000
    counter = 5;
    EXPECT_TRUE(CountRefusal(counter, 7));  // 5 -> 12 passes 10
    EXPECT_FALSE(CountRefusal(counter, 7));
    counter = UINT32_MAX - 1;
    CountRefusal(counter, 5);
    EXPECT_EQ(UINT32_MAX, counter);
}

// A result whose position or baseline is not finite is never sent: it is
// counted, its state cleared, and the engine starts again.
TEST(MatchedRtkDevice, ResultNotFiniteIsWithheld)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        void (*spoil)(StRtkSolution_t&, double);
        double value;
    } cases[] = {
        {"X NaN", [](StRtkSolution_t& s, double v) { s.dX = v; }, nan},
        {"latitude infinite", [](StRtkSolution_t& s, double v) { s.dLat = v; }, inf},
        {"baseline NaN", [](StRtkSolution_t& s, double v) { s.adBaseline[1] = v; }, nan},
        {"standard deviation NaN", [](StRtkSolution_t& s, double v) { s.afStd[2] = static_cast<float>(v); }, nan},
        {"ambiguity infinite", [](StRtkSolution_t& s, double v) { s.astSat[0].astAmb[1].dAmbiguity = v; }, inf},
        {"satellite count beyond the entries", [](StRtkSolution_t& s, double) { s.usSatCount = 71; }, 0.0},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(18);
        StRtkSolution_t& s = d->m_stEpochRec.stSolution;
        s.usWeek = 2300;
        s.dSecOfWeek = 100.0;
        s.uiMode = 1;
        s.uiPosType = 50;
        s.usSatCount = 1;
        s.dX = -2.4e6;
        uint8_t header[28] = {};
        EXPECT_TRUE(d->SendResult(header)) << c.what;
        EXPECT_EQ(1u, d->m_uResultsSent) << c.what;
        c.spoil(s, c.value);
        EXPECT_FALSE(d->SendResult(header)) << c.what;
        EXPECT_EQ(1u, d->m_uResultsSent) << c.what;
        EXPECT_EQ(0u, d->m_stEpochRec.stSolution.uiMode) << c.what;
        EXPECT_EQ(1u, d->m_auRefused[static_cast<int>(CMatchedRTKDev::ERefusal::Result)]) << c.what;
    }
}

// Own base epochs carry the time of the station epoch they descend from: a
// ring base made from the rover 5 s ago is not taken when the corrections
// behind it stopped 100 s ago, so a fix cannot outlive its corrections.
TEST(MatchedRtkDevice, OwnBaseIsTakenOnlyWhileItsStationDataIsYoung)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        double ringSec;
        double originSec;
        int lastBaseId;
    } cases[] = {
        {"own base 5 s old from station data 60 s old", 995.0, 940.0, 55},
        {"own base 5 s old from station data 99.5 s old", 995.0, 900.5, 55},
        {"own base 5 s old from station data 100 s old", 995.0, 900.0, 1234},
        {"own base 5 s old from station data 240 s old", 995.0, 760.0, 1234},
        {"station epoch in the ring 70 s old", 930.0, 930.0, 55},
    };
    for (const Case& c : cases) {
        auto d = MakeDev(18);
        d->HandleDataLog(Buf(BaseLog(2300, 500.0, 77)));
        d->m_astBaseRing[0].uiWeek = 2300;
        d->m_astBaseRing[0].dSecOfWeek = c.ringSec;
        d->m_adBaseRingOrigin[0] = 2300 * 604800.0 + c.originSec;
        std::memcpy(reinterpret_cast<uint8_t*>(&d->m_astBaseRing[0]) + 100, "\x37\0\0\0", 4);
        d->m_iBaseIdx = 1;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 1000000)));
        d->m_bResultStanding = true;  // a fix stood until now
        EXPECT_EQ(0, d->ProcessMatchedEpoch()) << c.what;
        EXPECT_EQ(c.lastBaseId, d->m_iLastBaseId) << c.what;
        if (c.lastBaseId != 1234) continue;
        // No base left: one result without solution state for this epoch
        // ends the standing fix, and only one.
        EXPECT_EQ(1u, d->m_uResultsSent) << c.what;
        const StRtkSolution_t& s = d->m_stEpochRec.stSolution;
        EXPECT_EQ(0u, s.uiMode) << c.what;
        EXPECT_EQ(0u, s.uiPosType) << c.what;
        EXPECT_EQ(2300, s.usWeek) << c.what;
        EXPECT_EQ(1000.0, s.dSecOfWeek) << c.what;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 1001000)));
        d->ProcessMatchedEpoch();
        EXPECT_EQ(1u, d->m_uResultsSent) << c.what;
    }
}

uint64_t g_ullStepsNowMs = 0;
uint64_t StepsNowMs() { return g_ullStepsNowMs; }

// A rover whose time steps back every other epoch (epochs 0, 10, 1, 11, ...)
// for 3 minutes, on the clock the repeated lines count on: every step
// restarts the engine, and the system log says the first step whole, then
// once a minute the count and the largest step since the line before; the
// count waiting at the end is written when its minute is up, with nothing
// more coming. The counts add up to the steps.
TEST(MatchedRtkDevice, RoverTimeSteppingBackIsSaidOnceThenCountedEachMinute)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    char path[] = "/tmp/zt-mrtk-steps-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    g_ullStepsNowMs = 7000000;
    SetRepeatedLineClock(StepsNowMs);
    auto d = MakeDev(18);
    uint32_t steps = 0;
    for (int s = 0; s < 240; s += 2) {  // a step back every 2 s for 3 minutes, then a minute of passes
        g_ullStepsNowMs += 2000;
        if (s < 180) {
            // The step from epoch s/2 + 10 back to s/2: 9 s, 20 s once in
            // the third line's minute.
            const double back = s == 90 ? 20.0 : 9.0;
            const double t = 1000.0 + s / 2;
            d->m_dLastEpochTime = 2300 * 604800.0 + t + back;
            d->HandleDataLog(Buf(RoverLog(43, 2300, static_cast<uint32_t>(t * 1000.0))));
            d->ProcessMatchedEpoch();
            ++steps;
        }
        SayPendingRepeatedLines();
    }
    SetRepeatedLineClock(nullptr);
    unsetenv("ZOL_SYSLOG_FILE");
    std::ifstream in(path);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_EQ(steps, d->m_uTimeBackRestarts) << "every step restarts the engine";
    const std::regex line(R"(RTK: rover time went back -[0-9.]+ s .*\((\d+) times so far; the largest step ([0-9.]+) s of the (\d+) since the last report\))");
    std::vector<uint32_t> counts;
    std::vector<std::string> largest;
    uint32_t said = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        counts.push_back(static_cast<uint32_t>(std::stoul((*it)[3].str())));
        largest.push_back((*it)[2].str());
        said += counts.back();
    }
    ASSERT_EQ(counts.size(), 4u) << log;
    EXPECT_EQ(counts.front(), 1u) << "the first step is said at once, whole";
    EXPECT_EQ(said, steps) << "the counts add up to the steps";
    EXPECT_EQ(largest, (std::vector<std::string>{"9.000", "9.000", "20.000", "9.000"})) << log;
}

// A rover epoch from well before the last one handled (its baseband started
// again from the beginning of a recording): the engine starts again, the own
// base epochs of the later time are dropped (one would be within 100 s of the
// earlier epoch) and the fix standing in the receiver's logs is ended by one
// result without a solution of this epoch. An epoch a moment late, or the
// same one again, is only left out.
TEST(MatchedRtkDevice, RoverTimeGoingBackStartsTheEngineAgain)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        uint32_t backMs;
        uint32_t restarts;
    } cases[] = {{"70 s back", 70000, 1}, {"1 s back", 1000, 1}, {"0.6 s back", 600, 1}, {"0.5 s back", 500, 0},
                 {"0.3 s back", 300, 0}, {"the same epoch", 0, 0}};
    for (const Case& c : cases) {
        auto d = MakeDev(18);
        d->m_astBaseRing[0].uiWeek = 2300;
        d->m_astBaseRing[0].dSecOfWeek = 1000.0;
        d->m_adBaseRingOrigin[0] = 2300 * 604800.0 + 999.0;
        std::memcpy(reinterpret_cast<uint8_t*>(&d->m_astBaseRing[0]) + 100, "\x37\0\0\0", 4);
        d->m_iBaseIdx = 1;
        d->m_dLastEpochTime = 2300 * 604800.0 + 1000.0;
        d->m_bResultStanding = true;
        // A station epoch of the later time refused: in force until a newer one fits.
        d->m_bBaseRefused = true;
        d->m_dRefusedBaseTime = 2300 * 604800.0 + 1000.0;
        d->HandleDataLog(Buf(RoverLog(43, 2300, 1000000 - c.backMs)));
        const int r = d->ProcessMatchedEpoch();
        EXPECT_EQ(c.restarts, d->m_uTimeBackRestarts) << c.what;
        if (c.restarts == 0) {
            EXPECT_EQ(2, r) << c.what;
            EXPECT_EQ(0u, d->m_uResultsSent) << c.what;
            EXPECT_EQ(1000.0, d->m_astBaseRing[0].dSecOfWeek) << c.what;
            EXPECT_TRUE(d->m_bBaseRefused) << c.what;
            continue;
        }
        // The refusal belonged to the later time: the station's epochs of the
        // new times are taken as they come.
        EXPECT_FALSE(d->m_bBaseRefused) << c.what;
        EXPECT_EQ(0.0, d->m_dRefusedBaseTime) << c.what;
        EXPECT_EQ(0.0, d->m_astBaseRing[0].dSecOfWeek) << c.what;
        EXPECT_EQ(1234, d->m_iLastBaseId) << c.what;   // no base taken
        EXPECT_EQ(1u, d->m_uResultsSent) << c.what;
        EXPECT_FALSE(d->m_bResultStanding) << c.what;
        const StRtkSolution_t& s = d->m_stEpochRec.stSolution;
        EXPECT_EQ(0u, s.uiMode) << c.what;
        EXPECT_EQ(1000.0 - c.backMs / 1000.0, s.dSecOfWeek) << c.what;
    }
}

// Recorded input of the engine process (what ZOLMain sent MRTK0 on a running
// receiver: ephemerides, ionosphere, then five seconds of rover and base
// epochs), replayed with one base satellite's carrier phase spoiled from the
// second epoch on. The old device froze in its ambiguity search at the second
// spoiled epoch; now the observation is dropped at intake and the epochs are
// answered as without the spoiling, fixed.
TEST(MatchedRtkDevice, RecordedEpochsWithAPhaseBeyondTheIntegersAreAnswered)
{
    const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/five_epochs";
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(d.size(), 100000u) << "recorded engine input missing: " << path;
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Outcome {
        int bases = 0, results = 0, fixed = 0;
        uint32_t dropped = 0;
    };
    auto replay = [&](bool spoil, double phase) {
        Outcome o;
        auto dev = MakeDev(18);
        std::vector<uint8_t> buf;
        size_t pos = 0;
        while (pos + ZOL_BUF_HEADER_SIZE <= d.size()) {
            uint32_t size;
            std::memcpy(&size, d.data() + pos, 4);
            if (size < ZOL_BUF_HEADER_SIZE + 6 || pos + size > d.size()) break;
            buf.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + size));
            uint16_t id;
            std::memcpy(&id, &buf[ZOL_BUF_HEADER_SIZE + 4], 2);
            if (id == 6002 && o.bases++ > 0 && spoil) {
                StBaseObsEpoch_t e;
                std::memcpy(&e, &buf[ZOL_BUF_HEADER_SIZE + 28], sizeof e);
                e.astObs[0].dAdr = phase;
                std::memcpy(&buf[ZOL_BUF_HEADER_SIZE + 28], &e, sizeof e);
            }
            const uint32_t before = dev->m_uResultsSent;
            dev->ProcessMsg(Buf(buf));
            if (dev->m_uResultsSent != before) {
                ++o.results;
                if (dev->m_stEpochRec.stSolution.uiPosType == 50) ++o.fixed;
            }
            pos += size;
        }
        o.dropped = dev->m_auRefused[static_cast<int>(CMatchedRTKDev::ERefusal::Observation)];
        return o;
    };
    const Outcome clean = replay(false, 0.0);
    ASSERT_EQ(5, clean.bases);
    ASSERT_GE(clean.results, 4);
    ASSERT_EQ(clean.results, clean.fixed);
    for (const double phase : {2.2e9, -2.2e9, 3e9, 2.147483648e9}) {
        const Outcome o = replay(true, phase);
        EXPECT_EQ(clean.results, o.results) << phase;
        EXPECT_EQ(clean.fixed, o.fixed) << phase;
        EXPECT_EQ(4u, o.dropped) << phase;
    }
}

// Inputs the fuzzing of the device found faults with (kept among its seeds):
// replayed message by message as the fuzz target does, they are handled
// without any undefined behaviour (the sanitizers of the test build abort on
// it) and every result sent is usable.
TEST(MatchedRtkDevice, FuzzRegressionInputsAreHandled)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    for (const char* name : {"regression_nan_redundancy"}) {
        const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/" + name;
        std::ifstream f(path, std::ios::binary);
        const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(d.empty()) << "fuzz regression input missing: " << path;
        auto dev = MakeDev(d.size() & 1 ? 20 : 18, d.size() & 1 ? 1 : 0);
        static uint8_t msg[65536];
        size_t pos = 0;
        while (pos < d.size()) {
            uint32_t claimed = 0;
            const size_t left = d.size() - pos;
            std::memcpy(&claimed, d.data() + pos, left < 4 ? left : 4);
            size_t n = claimed < ZOL_BUF_HEADER_SIZE ? ZOL_BUF_HEADER_SIZE : claimed;
            if (n > left) n = left;
            std::memset(msg, 0, ZOL_BUF_HEADER_SIZE);
            std::memcpy(msg, d.data() + pos, n);
            reinterpret_cast<StBuf_t*>(msg)->uiSize =
                static_cast<uint32_t>(n < ZOL_BUF_HEADER_SIZE ? ZOL_BUF_HEADER_SIZE : n);
            const uint32_t sent = dev->m_uResultsSent;
            dev->ProcessMsg(reinterpret_cast<const StBuf_t*>(msg));
            if (dev->m_uResultsSent != sent) {
                EXPECT_TRUE(RtkSolutionIsUsable(dev->m_stEpochRec.stSolution)) << name;
            }
            pos += n;
        }
    }
}

namespace {
// The recorded engine input of five fixed epochs (rover at 116406 to 116409 s
// of week), replayed message by message; before each message the hook sees
// the device, the message's log identifier and its milliseconds of week.
template <typename Hook>
void ReplayFiveEpochs(CMatchedRTKDev& dev, Hook hook)
{
    const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/five_epochs";
    std::ifstream f(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(d.size(), 100000u) << "recorded engine input missing: " << path;
    std::vector<uint8_t> buf;
    size_t pos = 0;
    while (pos + ZOL_BUF_HEADER_SIZE <= d.size()) {
        uint32_t size;
        std::memcpy(&size, d.data() + pos, 4);
        if (size < ZOL_BUF_HEADER_SIZE + 20 || pos + size > d.size()) break;
        buf.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + size));
        uint16_t id;
        uint32_t ms;
        std::memcpy(&id, &buf[ZOL_BUF_HEADER_SIZE + 4], 2);
        std::memcpy(&ms, &buf[ZOL_BUF_HEADER_SIZE + 16], 4);
        hook(dev, id, ms);
        dev.ProcessMsg(Buf(buf));
        pos += size;
    }
}

int32_t SetupId(const StBaseObsEpoch_t& e)
{
    int32_t id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&e) + 100, 4);
    return id;
}

// An own base epoch made from rover epoch R and the solution sol: the
// receiver descriptor "VELMARO", R's time and observations, the solution's
// position as the station's.
void ExpectOwnBase(const StBaseObsEpoch_t& b, const StRangeEpoch_t& R, const StRtkSolution_t& sol, const char* what)
{
    EXPECT_EQ(0, std::memcmp(b.stStation.acDescriptor, "VELMARO", 8)) << what;
    EXPECT_EQ(+R.stHeader.usWeek, +b.uiWeek) << what;
    EXPECT_EQ(R.stHeader.uiMsOfWeek / 1000.0, +b.dSecOfWeek) << what;
    EXPECT_EQ(+sol.dX, +b.stStation.dX) << what;
    EXPECT_EQ(+sol.dY, +b.stStation.dY) << what;
    EXPECT_EQ(+sol.dZ, +b.stStation.dZ) << what;
    ASSERT_EQ(+R.uiObsCount, +b.uiObsCount) << what;
    EXPECT_EQ(0, std::memcmp(b.astObs, R.astObs, R.uiObsCount * sizeof(StRangeObs_t))) << what;
}
}  // namespace

// Normal path: every fixed epoch that passes the own-base rule leaves an own
// base epoch in the base ring (antenna setup 256) and is remembered as the
// last own base; none is sent.
TEST(MatchedRtkDevice, FixedEpochsKeepOwnBaseEpochsInTheRing)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    auto dev = MakeDev(18);
    int checked = 0;
    uint32_t results = 0;
    auto check = [&](CMatchedRTKDev& d, uint16_t, uint32_t) {
        if (d.m_uResultsSent == results) return;
        // The epoch of the message before produced a result.
        results = d.m_uResultsSent;
        const StRtkSolution_t& sol = d.m_stEpochRec.stSolution;
        ASSERT_EQ(50u, +sol.uiPosType);
        const int slot = (d.m_iBaseIdx + 4) % 5;
        ExpectOwnBase(d.m_astBaseRing[slot], d.m_astRoverRing[(d.m_iRoverIdx + CMatchedRTKDev::kRoverRing - 1) % CMatchedRTKDev::kRoverRing], sol, "normal path");
        EXPECT_EQ(256, SetupId(d.m_astBaseRing[slot]));
        EXPECT_EQ(0, std::memcmp(&d.m_stLastOwnBaseSol, &sol, sizeof sol));
        ++checked;
    };
    ReplayFiveEpochs(*dev, check);
    // The last rover epoch is answered by the last message, its station epoch.
    check(*dev, 0, 0);
    // The five fixes each passed the rule: first with enough fixed and
    // multi-slot satellites, then never fewer satellites than the last.
    EXPECT_EQ(5u, dev->m_uResultsSent);
    EXPECT_EQ(5, checked);
    EXPECT_EQ(0, dev->m_iBaseIdx);  // five stored, the ring went round once
    EXPECT_EQ(116409.0, +dev->m_stLastOwnBaseSol.dSecOfWeek);
    EXPECT_EQ(0u, dev->m_uOwnBasesSent);
}

// The own-base rule on the normal path, against the recorded fix at 116408 s
// (35 satellites in the solution, 31 multi-slot, 30 fixed), with the last own
// base set just before that epoch.
TEST(MatchedRtkDevice, OwnBaseRuleWeighsTheSatellitesLostAgainstTheTime)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Case {
        const char* what;
        uint16_t lastInSolution, lastMulti;
        double lastSec;
        uint32_t lastMode, lastType;
        int ownFromRing;
        bool stored;
    } cases[] = {
        {"as many satellites as the last, 1 s on", 35, 31, 116407.0, 4, 50, 0, true},
        {"two fewer, 5 s on", 36, 32, 116403.0, 4, 50, 0, true},
        {"two fewer, exactly 4 s on", 36, 32, 116404.0, 4, 50, 0, false},
        {"two fewer, 3 s on", 36, 32, 116405.0, 4, 50, 0, false},
        {"ten fewer, 19 s on", 41, 35, 116389.0, 4, 50, 0, false},
        {"ten fewer, 21 s on", 41, 35, 116387.0, 4, 50, 0, true},
        {"last not an RTK solution", 35, 31, 116407.0, 4, 16, 0, false},
        {"last of type 48", 35, 31, 116407.0, 4, 48, 0, true},
        {"last without solution state: first-time rule", 60, 60, 116407.9, 0, 0, 0, true},
        {"last from the base ring, this epoch from a station: loss not counted", 36, 32, 116407.0, 4, 50, 1, true},
    };
    for (const Case& c : cases) {
        auto dev = MakeDev(18);
        int idxBefore = -1;
        ReplayFiveEpochs(*dev, [&](CMatchedRTKDev& d, uint16_t id, uint32_t ms) {
            if (id != 43 || ms != 116408000) return;
            StRtkSolution_t& last = d.m_stLastOwnBaseSol;
            last.ausCount[1] = c.lastInSolution;
            last.ausCount[3] = c.lastMulti;
            last.dSecOfWeek = c.lastSec;
            last.uiMode = c.lastMode;
            last.uiPosType = c.lastType;
            d.m_iOwnBaseRingMode = c.ownFromRing;
            idxBefore = d.m_iBaseIdx;
        });
        ASSERT_EQ(3, idxBefore) << c.what;
        // The fix at 116408 s is followed by the base epoch of its time and the
        // next rover epoch; only the latter can store another own base.
        const StRtkSolution_t& cur = dev->m_stEpochRec.stSolution;
        ASSERT_EQ(116409.0, +cur.dSecOfWeek) << c.what;
        const StBaseObsEpoch_t& slot = dev->m_astBaseRing[3];
        const bool stored = slot.dSecOfWeek == 116408.0 && std::memcmp(slot.stStation.acDescriptor, "VELMARO", 8) == 0;
        EXPECT_EQ(c.stored, stored) << c.what;
    }
}

// Base-ring path: the newest ring epoch (the station's, then the own ones) is
// the base; a fixed epoch that passes the rule (first time: at least 12 fixed
// and 8 multi-slot satellites) is sent to the main program as a base record
// of kind 39, 9112 bytes, with the rover's own binary header, and becomes the
// base of the next epoch. A fix that lost two satellites within a second
// makes none.
TEST(MatchedRtkDevice, BaseRingPathSendsOwnBaseEpochsOfKind39)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    auto dev = MakeDev(18);
    struct Seen {
        double sec;
        uint32_t ownSent;
        int32_t setupOfUsed;
    };
    std::vector<Seen> seen;
    uint32_t results = 0;
    int rovers = 0;
    int32_t stationSetup = 0;
    ReplayFiveEpochs(*dev, [&](CMatchedRTKDev& d, uint16_t id, uint32_t) {
        if (id == 43 && ++rovers == 1) d.m_iBaseRingMode = 1;
        if (id == 6002) stationSetup = SetupId(d.m_stCurBase.stEpoch);
        if (d.m_uResultsSent == results) return;
        results = d.m_uResultsSent;
        const StRangeEpoch_t& R = d.m_astRoverRing[(d.m_iRoverIdx + CMatchedRTKDev::kRoverRing - 1) % CMatchedRTKDev::kRoverRing];
        seen.push_back({d.m_stEpochRec.stSolution.dSecOfWeek, d.m_uOwnBasesSent, 0});
        if (d.m_uOwnBasesSent != seen.size()) return;
        // The message just sent is the own base of this epoch.
        StBuf_t head;
        std::memcpy(&head, d.m_aucSendBuf, sizeof head);
        EXPECT_EQ(9112u, +head.uiSize);
        EXPECT_EQ(39u, +head.uiType);
        const uint8_t zero[8] = {};
        EXPECT_EQ(0, std::memcmp(d.m_aucSendBuf + 8, zero, 8));
        EXPECT_EQ(0, std::memcmp(d.m_aucSendBuf + ZOL_BUF_HEADER_SIZE, &R.stHeader, 28));
        uint16_t msgId;
        std::memcpy(&msgId, d.m_aucSendBuf + ZOL_BUF_HEADER_SIZE + 4, 2);
        EXPECT_EQ(43, msgId);
        StBaseObsEpoch_t sent;
        std::memcpy(&sent, d.m_aucSendBuf + ZOL_BUF_HEADER_SIZE + 28, sizeof sent);
        ExpectOwnBase(sent, R, d.m_stEpochRec.stSolution, "base-ring path");
        EXPECT_EQ(0, std::memcmp(&sent, &d.m_astBaseRing[(d.m_iBaseIdx + 4) % 5], sizeof sent));
        seen.back().setupOfUsed = SetupId(sent);
    });
    // 116405 (the first rover epoch, answered when the station epoch of its
    // time came): first own base from the station epoch; 116406 to 116408 on
    // the own base before them; 116409 lost two satellites in one second:
    // result, no own base.
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ(5u, dev->m_uResultsSent);
    const double secs[4] = {116405.0, 116406.0, 116407.0, 116408.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(secs[i], seen[static_cast<size_t>(i)].sec) << i;
        EXPECT_EQ(static_cast<uint32_t>(i + 1), seen[static_cast<size_t>(i)].ownSent) << i;
        // The ring path keeps the setup ID of the station behind the base.
        EXPECT_EQ(stationSetup, seen[static_cast<size_t>(i)].setupOfUsed) << i;
    }
    EXPECT_EQ(116409.0, seen[4].sec);
    EXPECT_EQ(4u, seen[4].ownSent);
    EXPECT_EQ(4u, dev->m_uOwnBasesSent);
    EXPECT_EQ(1, dev->m_bOwnBaseSent);
}

namespace {
// The recorded engine input's base and rover epochs, in their order, with
// the device that took its ephemerides.
struct RecordedPairs {
    std::unique_ptr<CMatchedRTKDev> dev;
    std::vector<StBaseObsEpoch_t> bases;
    std::vector<StRangeEpoch_t> rovers;
};

void LoadRecordedPairs(RecordedPairs* p)
{
    p->dev = MakeDev(18);
    ReplayFiveEpochs(*p->dev, [p](CMatchedRTKDev& d, uint16_t id, uint32_t) {
        // What the message before this one brought.
        if (id == 6002 || id == 43) {
            const StRangeEpoch_t& r = d.m_astRoverRing[(d.m_iRoverIdx + CMatchedRTKDev::kRoverRing - 1) % CMatchedRTKDev::kRoverRing];
            if (r.uiObsCount != 0 && (p->rovers.empty() || p->rovers.back().stHeader.uiMsOfWeek != r.stHeader.uiMsOfWeek))
                p->rovers.push_back(r);
            const StBaseObsEpoch_t& b = d.m_stCurBase.stEpoch;
            if (b.uiObsCount != 0 && (p->bases.empty() || p->bases.back().dSecOfWeek != b.dSecOfWeek))
                p->bases.push_back(b);
        }
    });
}

// The satellites of an epoch (index and system field), in their order.
std::vector<std::pair<int, int>> SatsOf(const StBaseObsEpoch_t& e)
{
    std::vector<std::pair<int, int>> s;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const std::pair<int, int> k{e.astObs[i].usSatIndex, static_cast<int>((e.astObs[i].uiTrackStatus >> 16) & 7u)};
        if (std::find(s.begin(), s.end(), k) == s.end()) s.push_back(k);
    }
    return s;
}

// Every signal of the first `n` satellites changed by `change` (given the
// signal and its satellite's place in the epoch).
template <typename Change>
void ChangeSats(StBaseObsEpoch_t& e, size_t n, Change change)
{
    const std::vector<std::pair<int, int>> s = SatsOf(e);
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const std::pair<int, int> k{e.astObs[i].usSatIndex, static_cast<int>((e.astObs[i].uiTrackStatus >> 16) & 7u)};
        const size_t at = static_cast<size_t>(std::find(s.begin(), s.end(), k) - s.begin());
        if (at < n) change(e.astObs[i], at);
    }
}

// Only the first `n` satellites kept.
void KeepSats(StBaseObsEpoch_t& e, size_t n)
{
    const std::vector<std::pair<int, int>> s = SatsOf(e);
    uint32_t out = 0;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const std::pair<int, int> k{e.astObs[i].usSatIndex, static_cast<int>((e.astObs[i].uiTrackStatus >> 16) & 7u)};
        if (static_cast<size_t>(std::find(s.begin(), s.end(), k) - s.begin()) < n) e.astObs[out++] = e.astObs[i];
    }
    e.uiObsCount = out;
}
} // namespace

// The check of a station's base epoch before the engine takes it, on the
// recorded epochs: a code is held to the range from the station's position
// less the clock most codes share (a 3-km window), a phase to its code since
// the station's epoch before (150 m); satellites that fail leave the base
// list (a system whose codes all keep a millisecond of their own leaves it
// whole), and the epoch is refused whole when more than half fail, more than
// a quarter have codes off the clock, or fewer than four would be left. A code moved alone moves away from its phase as
// well: the code window is seen on a station's first epoch, which has no
// phase reference yet. (The phase shifts are whole cycles: 1052 are at
// least 200 m and 392 at most 100 m on every carrier the recording has.)
TEST(MatchedEngineAdapter, BaseEpochScreeningByCodeAndPhase)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    RecordedPairs rec;
    LoadRecordedPairs(&rec);
    ASSERT_GE(rec.bases.size(), 2u);
    ASSERT_GE(rec.rovers.size(), 2u);
    const double ms = 299792.458; // a millisecond of range, m
    auto code = [](double m) { return [m](StRangeObs_t& o, size_t) { o.dPsr += m; }; };
    auto phase = [](double cycles) { return [cycles](StRangeObs_t& o, size_t) { o.dAdr += cycles; }; };
    // Each satellite another number of milliseconds off: no clock they share.
    auto codesApart = [ms](StRangeObs_t& o, size_t at) { o.dPsr += ms * static_cast<double>(at + 1); };
    struct Case {
        const char* what;
        bool epochBefore;
        std::function<void(StBaseObsEpoch_t&, size_t /*satellites*/)> spoil;
        bool refused;
        int failed; // -1: half the satellites, rounded down; -2: more than half; -3: a quarter; -4: a third;
                    // -5: the GPS satellites
    };
    // The recorded station epoch opens with its GPS satellites, more than a
    // quarter of them all.
    size_t gps = 0;
    for (const auto& sat : SatsOf(rec.bases[1])) gps += sat.first <= 37 ? 1 : 0;
    ASSERT_GT(4 * gps, SatsOf(rec.bases[1]).size());
    ASSERT_LT(2 * gps, SatsOf(rec.bases[1]).size());
    const Case cases[] = {
        {"as recorded", true, [](StBaseObsEpoch_t&, size_t) {}, false, 0},
        {"first epoch as recorded", false, [](StBaseObsEpoch_t&, size_t) {}, false, 0},
        {"one code a millisecond off", true, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, code(ms)); }, false, 1},
        {"one code 2 km off", false, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, code(2000)); }, false, 0},
        {"one code 4 km off", false, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, code(-4000)); }, false, 1},
        {"one code 2 km off, the phase with it", true,
         [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, code(2000)); }, false, 1},
        {"one phase 200 m from its code", true, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, phase(1052)); },
         false, 1},
        {"one phase 100 m from its code", true, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, phase(-392)); },
         false, 0},
        {"a phase made up on the first epoch", false,
         [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, 1, phase(5e5)); }, false, 0},
        {"half the phases made up", true, [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n / 2, phase(5e5)); },
         false, -1},
        {"more than half the phases made up", true,
         [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n / 2 + 1, phase(5e5)); }, true, -2},
        {"more than half the codes off", false,
         [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n / 2 + 1, codesApart); }, true, -2},
        {"a quarter of the codes a millisecond off: left out", false,
         [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n / 4, code(ms)); }, false, -3},
        {"a third of the codes a millisecond off alike: a stream spoiled as a whole", false,
         [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n / 3, code(ms)); }, true, -4},
        {"GPS a millisecond off the others (a station that keeps it on its own millisecond): left out, the others "
         "taken",
         false, [&](StBaseObsEpoch_t& e, size_t) { ChangeSats(e, gps, code(ms)); }, false, -5},
        {"every code a millisecond off: a clock step", false,
         [&](StBaseObsEpoch_t& e, size_t n) { ChangeSats(e, n, code(ms)); }, false, 0},
        {"five satellites, one off: four left", false,
         [&](StBaseObsEpoch_t& e, size_t) { KeepSats(e, 5), ChangeSats(e, 1, code(ms)); }, false, 1},
        {"five satellites, two off: three left", false,
         [&](StBaseObsEpoch_t& e, size_t) { KeepSats(e, 5), ChangeSats(e, 2, codesApart); }, true, 2},
    };
    auto result = std::make_unique<StEpochRec_t>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_unique<MatchedEngine>();
        size_t sats = SatsOf(rec.bases[1]).size();
        if (c.epochBefore) {
            // It sets each phase's reference.
            ASSERT_EQ(1, m->Process(rec.bases[0], rec.rovers[0], rec.dev->m_Ephemeris, nullptr, *result, -1, true));
            ASSERT_EQ(0, m->ScreenFailed());
            sats = static_cast<size_t>(m->ScreenChecked());
        }
        ASSERT_GE(sats, 8u);
        StBaseObsEpoch_t b = rec.bases[1];
        c.spoil(b, sats);
        const int r = m->Process(b, rec.rovers[1], rec.dev->m_Ephemeris, nullptr, *result, -1, true);
        EXPECT_EQ(c.refused ? MatchedEngine::kBaseRefused : 1, r);
        const int checked = m->ScreenChecked(), failed = m->ScreenFailed();
        if (c.failed == -1) {
            EXPECT_EQ(static_cast<int>(sats / 2), failed);
        } else if (c.failed == -2) {
            EXPECT_GT(2 * failed, checked);
        } else if (c.failed == -5) {
            EXPECT_EQ(static_cast<int>(gps), failed);
        } else if (c.failed == -3 || c.failed == -4) {
            EXPECT_EQ(static_cast<int>(sats / (c.failed == -3 ? 4 : 3)), failed);
        } else {
            EXPECT_EQ(c.failed, failed);
        }
        // Satellites that failed are out of the base list the engine took.
        if (!c.refused) {
            EXPECT_EQ(static_cast<uint32_t>(checked - failed), m->BaseList().uCount);
        }
    }
}

// The reset command (RtkCommand(1), also what a step back of time gives the
// adapter) leaves nothing the epochs built: on the recorded pairs that follow
// it, the adapter gives a new one's solutions bit for bit.
TEST(MatchedEngineAdapter, AfterTheResetCommandItEqualsANewAdapter)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    RecordedPairs rec;
    LoadRecordedPairs(&rec);
    const size_t n = std::min(rec.bases.size(), rec.rovers.size());
    ASSERT_GE(n, 4u);
    struct Case {
        const char* what;
        size_t historyTo;  // pairs [0, historyTo) before the command
        size_t from;       // pairs [from, n) compared after it
    } cases[] = {
        {"the pairs again after it (a step back of time)", n, 0},
        {"the pairs that follow it", 2, 2},
        {"right after the first pair", 1, 1},
    };
    auto result = std::make_unique<StEpochRec_t>();
    auto run = [&](MatchedEngine& m, size_t from, size_t to, std::vector<StRtkSolution_t>* out) {
        for (size_t i = from; i < to; ++i) {
            std::memset(result.get(), 0, sizeof *result);
            m.Process(rec.bases[i], rec.rovers[i], rec.dev->m_Ephemeris, nullptr, *result, -1, true);
            if (out) out->push_back(result->stSolution);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StRtkSolution_t> fresh, again;
        auto f = std::make_unique<MatchedEngine>();
        run(*f, c.from, n, &fresh);
        auto m = std::make_unique<MatchedEngine>();
        run(*m, 0, c.historyTo, nullptr);
        m->RtkCommand(1);
        run(*m, c.from, n, &again);
        ASSERT_EQ(fresh.size(), again.size());
        int fixed = 0;
        for (size_t i = 0; i < fresh.size(); ++i) {
            const StRtkSolution_t &a = fresh[i], &b = again[i];
            fixed += a.uiMode >= 2 ? 1 : 0;
            EXPECT_EQ(a.uiMode, b.uiMode) << i;
            EXPECT_EQ(a.iRtkKind, b.iRtkKind) << i;
            EXPECT_EQ(a.usFixedCount, b.usFixedCount) << i;
            EXPECT_EQ(a.dX, b.dX) << i;
            EXPECT_EQ(a.dY, b.dY) << i;
            EXPECT_EQ(a.dZ, b.dZ) << i;
            EXPECT_EQ(0, std::memcmp(a.afStd, b.afStd, sizeof a.afStd)) << i;
        }
        EXPECT_GT(fixed, 0) << "the recorded pairs never fixed: the case shows nothing";
    }
}

// The recording replayed again (rover and station epochs both start over, a
// step back of time): every result of the second pass is a fresh device's
// result of that epoch, bit for bit and of the same type.
TEST(MatchedRtkDevice, ReplayedAgainGivesAFreshDevicesResults)
{
    setenv("ZOL_CPU_IDLE", "100", 1);
    struct Result {
        double t, x, y, z;
        uint32_t type;
    };
    auto replay = [](CMatchedRTKDev& dev, std::vector<Result>& out) {
        uint32_t sent = dev.m_uResultsSent;
        auto take = [&](const CMatchedRTKDev& d) {
            if (d.m_uResultsSent == sent) return;
            sent = d.m_uResultsSent;
            const StRtkSolution_t& s = d.m_stEpochRec.stSolution;
            if (s.uiMode > 0) out.push_back(Result{s.dSecOfWeek, s.dX, s.dY, s.dZ, s.uiPosType});
        };
        ReplayFiveEpochs(dev, [&](CMatchedRTKDev& d, uint16_t, uint32_t) { take(d); });
        take(dev);
    };
    auto fresh = MakeDev(18);
    std::vector<Result> first, ignored, again;
    replay(*fresh, first);
    auto dev = MakeDev(18);
    replay(*dev, ignored);
    replay(*dev, again);
    EXPECT_EQ(1u, dev->m_uTimeBackRestarts);
    ASSERT_GE(first.size(), 4u);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        const Result &a = first[i], &b = again[i];
        EXPECT_EQ(a.t, b.t) << i;
        EXPECT_EQ(a.type, b.type) << a.t;
        const double d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        std::printf("%.1f: %.2f mm from a fresh device\n", a.t, d * 1000.0);
        // Bit for bit: nothing of the first pass is left to move it.
        EXPECT_EQ(a.x, b.x) << a.t;
        EXPECT_EQ(a.y, b.y) << a.t;
        EXPECT_EQ(a.z, b.z) << a.t;
    }
}
