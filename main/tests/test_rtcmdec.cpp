// The decoder module: correction frames into the decoder object, reference
// station changes, assembly and publication of base epochs, the base-range
// data, commands, rover time, derived base records and the correction
// interval of heading operation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/testsupport/LogHandlerOutput.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/Rtcm3MsmWriter.h"
#include "devices/testsupport/Rtcm3RoundTrip.h"
#include "logs/navdata/ObsLogs.h"
#include "rtcm/bits/BitIO.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "main/tests/RtcmDecModule.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/EphemFit.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/lsq/StationCodes.h"
#include "osal/osal.h"

namespace {

using Bytes = std::vector<unsigned char>;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CRTCMDecoder_Mgr& Mgr() { return Env()->clDecoder; }

int OnChanged(uint32_t id) { return Env()->clLogRegistry.GetOnChangedById(id); }

class DecoderModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static CComm comm("ZOLMain", 0); // never registered: nothing leaves the process
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    void SetUp() override
    {
        StZolEnviroment_t* env = Env();
        ResetDecoderModuleToFresh(env);
        Mgr().usFixedPeriod = 0;
        env->clRtkMatched.m_iBaseEpochsSeen = 0;
        env->clRtkHeading.m_iBaseEpochsSeen = 0;
        for (uint32_t id : {175u, 11472u, 283u, 11449u, 11450u}) env->clLogRegistry.SetOnChangedById(id, false);
    }

    static Bytes Frame(int kind, int msg, const Bytes& payload)
    {
        return ModuleFrame(kind, msg, payload);
    }
    static int Send(const Bytes& f) { return Mgr().OnRtcmData(Env(), f.data(), static_cast<int>(f.size())); }
    static Bytes Station1005(int id, int64_t x, int64_t y, int64_t z)
    {
        CRTCMMSGV31_1005 s;
        s.m_MsgNumber.SetValue(1005);
        s.m_StationID.SetValue(static_cast<uint64_t>(id));
        s.m_EcefX.SetValue(static_cast<uint64_t>(x));
        s.m_EcefY.SetValue(static_cast<uint64_t>(y));
        s.m_EcefZ.SetValue(static_cast<uint64_t>(z));
        Bytes b(static_cast<size_t>((s.GetBitLength() + 7) / 8), 0);
        s.Encode(b.data(), static_cast<int>(b.size()));
        return Frame(ERtcmFrameKind_RTCM30, 1005, b);
    }
    // A frame no decoder acts on.
    static Bytes Idle() { return Frame(ERtcmFrameKind_RTCM30, 1230, Bytes{0x4C, 0xE0, 0, 0, 0, 0}); }

    // An epoch at week 2200 and `sec` with one observation per satellite.
    static StBaseObsEpoch_t Epoch(double sec, std::vector<int> sats, uint32_t week = 2200)
    {
        StBaseObsEpoch_t e;
        std::memset(&e, 0, sizeof e);
        e.uiWeek = week;
        e.dSecOfWeek = sec;
        e.stStation.iStationId = 7;
        for (int s : sats) {
            StRangeObs_t& o = e.astObs[e.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(s);
            o.dPsr = 2.2e7 + s;
            o.dAdr = 1.1e8 + s;
        }
        return e;
    }
    static int Published() { return Env()->clRtkMatched.m_iBaseEpochsSeen; }

    // A command record with its first payload word.
    static std::vector<char> Command(uint32_t id, int32_t value)
    {
        std::vector<char> b(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 8, 0);
        StBuf_t* buf = reinterpret_cast<StBuf_t*>(b.data());
        buf->uiSize = static_cast<uint32_t>(b.size());
        buf->uiType = 0;
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(b.data() + ZOL_BUF_HEADER_SIZE);
        c->uiTotalLen = ZOL_CMD_HEADER_SIZE + 8;
        c->uiCmdId = id;
        std::memcpy(b.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &value, 4);
        return b;
    }
    static int Apply(uint32_t id, int32_t value)
    {
        auto b = Command(id, value);
        return Mgr().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(b.data()), static_cast<int>(b.size()));
    }
};

// ---- reference station ---------------------------------------------------------

TEST_F(DecoderModule, ChangedReferenceStationRaisesRefStationLogs)
{
    const int64_t x = -23865927761, y = -39229153501, z = 44134199822; // 0.1 mm
    struct Step {
        int id;
        int64_t dx;
        int changed;
    } const steps[] = {
        {7, 0, 1},   // first station
        {7, 0, 0},   // the same again
        {7, 5, 0},   // 0.5 mm: not a move
        {7, 20, 1},  // 2 mm
        {8, 20, 1},  // another ID at the same place
    };
    for (const Step& s : steps) {
        Env()->clLogRegistry.SetOnChangedById(175, false);
        Env()->clLogRegistry.SetOnChangedById(11472, false);
        EXPECT_EQ(Send(Station1005(s.id, x + s.dx, y, z)), 0);
        EXPECT_EQ(OnChanged(175), s.changed) << s.id << " " << s.dx;
        EXPECT_EQ(OnChanged(11472), s.changed) << s.id << " " << s.dx;
    }
    const StRefStationData_t& r = Env()->stRtcmDecoderLog.stRefStation;
    EXPECT_STREQ(r.szStationId, "0008");
    EXPECT_EQ(r.ucStationType, 4);
    EXPECT_DOUBLE_EQ(r.dX, (x + 20) * 0.0001);
    EXPECT_DOUBLE_EQ(r.dZ, z * 0.0001);
    EXPECT_EQ(r.uiStatus, 0u);
    EXPECT_EQ(r.uiHealth, 0u);
}

TEST_F(DecoderModule, StandaloneAnd1105AndNullDropTheFrame)
{
    Env()->iStandalone = 5;
    EXPECT_EQ(Send(Station1005(9, 1000000, 0, 0)), 5);
    EXPECT_EQ(Mgr().m_clDecoder.m_clBaseStation.m_stEpoch.stStation.iStationId, 9999);
    Env()->iStandalone = 0;
    EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, 1105, Bytes(20, 0))), 2);
    EXPECT_EQ(Mgr().OnRtcmData(nullptr, Idle().data(), 14), 2);
    EXPECT_EQ(Mgr().OnRtcmData(Env(), nullptr, 14), 2);
    EXPECT_EQ(Mgr().OnRtcmData(Env(), Idle().data(), 3), 2);
}

// ---- base data of another time or place ----------------------------------------

// The system log of one test: a file of its own.
class DecoderModuleLog : public DecoderModule {
protected:
    void SetUp() override
    {
        DecoderModule::SetUp();
        int fd = mkstemp(m_path);
        ASSERT_GE(fd, 0);
        close(fd);
        setenv("ZOL_SYSLOG_FILE", m_path, 1);
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        unlink(m_path);
    }
    int Logged(const std::string& fragment) { return zoltest::SysLogCount(fragment, m_path); }
    char m_path[64] = "/tmp/zt-rtcmdec-log-XXXXXX";
};

enum class Fate { Taken, Held, Refused };

// A base that loops a moment before its rover (both replaying a recording
// again, each pass a week on): the station's first epochs of the new pass come
// while the rover's time is still the old pass's end and are dated in the old
// week, 300 s behind. They wait; when the rover's time jumps to the new pass
// they take its week and are taken at their time. (They were refused, and the
// rover's first epochs of the pass had no base.)
TEST_F(DecoderModuleLog, StationThatLoopsBeforeItsRoverIsTakenInTheRoversNewWeek)
{
    Mgr().m_clDecoder.m_stRoverTime = GPSTime(2200, 1300.0);
    NoteRoverEpochTime(GPSTime(2200, 1299.0));
    NoteRoverEpochTime(GPSTime(2200, 1300.0));
    StBaseObsEpoch_t last = Epoch(1300.0, {3, 12, 40}, 2200);
    OnRtcmBaseObsEpoch(&last);
    ASSERT_DOUBLE_EQ(Env()->dNewestBaseTime, 2200 * 604800.0 + 1300.0);
    struct Step {
        double sec;
        const char* what;
    } const loop[] = {{1000.0, "the new pass's first epoch"}, {1001.0, "its second"}};
    const int before = Published();
    for (const Step& s : loop) {
        StBaseObsEpoch_t e = Epoch(s.sec, {3, 12, 40}, 2200); // dated in the rover's (old) week
        OnRtcmBaseObsEpoch(&e);
        EXPECT_EQ(Published(), before) << s.what << ": held, not taken a week early";
    }
    EXPECT_EQ(HeldBaseEpochCount(), 2);
    // The rover's time jumps to the new pass: the first is taken in week 2201.
    Mgr().m_clDecoder.m_stRoverTime = GPSTime(2201, 1000.0);
    NoteRoverEpochTime(GPSTime(2201, 1000.0));
    EXPECT_EQ(Published(), before + 1);
    EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, 2201 * 604800.0 + 1000.0);
    NoteRoverEpochTime(GPSTime(2201, 1001.0));
    EXPECT_EQ(Published(), before + 2);
    EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, 2201 * 604800.0 + 1001.0);
    EXPECT_EQ(HeldBaseEpochCount(), 0);
    EXPECT_EQ(Logged("RTCM: base epoch refused"), 0);
}

TEST_F(DecoderModuleLog, BaseEpochOfAnotherTimeIsRefusedWithOneLogLine)
{
    Mgr().m_clDecoder.m_stRoverTime = GPSTime(2200, 1000.0);
    struct Step {
        double sec;
        uint32_t week;
        Fate fate;
        const char* what;
    } const steps[] = {
        {1000.0, 2200, Fate::Taken, "at the rover's time"},
        {1000.0 + 258827.0, 2200, Fate::Refused, "another day's epoch, three days ahead"},
        {850.0, 2200, Fate::Held, "150 s behind the rover and the station's last epoch: held until the rover steps or goes on"},
        {1020.0, 2200, Fate::Held, "20 s ahead: held for its time"},
        {1045.0, 2200, Fate::Refused, "45 s ahead: further than a base's clock and the link put it"},
        // Dated behind the station's last epoch taken: a station whose time
        // went to a new pass before the rover's waits for the rover to step.
        {1070.0, 2199, Fate::Held, "a week before: held until the rover steps or goes on"},
    };
    double newest = 0.0;
    int held = 0;
    for (const Step& s : steps) {
        StBaseObsEpoch_t e = Epoch(s.sec, {3, 12, 40}, s.week);
        const int before = Published();
        OnRtcmBaseObsEpoch(&e);
        if (s.fate == Fate::Taken) newest = s.week * 604800.0 + s.sec;
        if (s.fate == Fate::Held) ++held;
        EXPECT_EQ(Published(), before + (s.fate == Fate::Taken ? 1 : 0)) << s.what;
        EXPECT_EQ(HeldBaseEpochCount(), held) << s.what;
        EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, newest) << s.what;
    }
    // The rover goes on past how far a base epoch may lead without a step of
    // its own: the epochs held for being behind are judged as they came, and
    // refused.
    const int beforeOn = Published();
    NoteRoverEpochTime(GPSTime(2200, 1031.0));
    EXPECT_EQ(HeldBaseEpochCount(), 0) << "once the rover went on 31 s without a step";
    EXPECT_EQ(Published(), beforeOn) << "the epochs behind are refused as they came; the one 20 s ahead is past";
    EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, newest);
    EXPECT_EQ(Logged("RTCM: base epoch refused"), 1) << "one line for the refusals of a minute";
    // Without a rover time nothing is compared.
    ResetDecoderModuleToFresh(Env());
    const int before = Published();
    StBaseObsEpoch_t e = Epoch(400000.0, {3, 12});
    OnRtcmBaseObsEpoch(&e);
    EXPECT_EQ(Published(), before + 1);
    EXPECT_EQ(HeldBaseEpochCount(), 0);
}

// The rover's time moved to `sec` by an epoch of its own.
void AdvanceRover(double sec)
{
    StZolEnviroment_t* env = Env();
    env->stHeaderTemplate.uiMs = static_cast<uint32_t>(sec * 1000.0 + 0.5);
    ASSERT_EQ(Mgr().OnEpochData(env, env->BBPackage(), 0, 0), 0);
    ASSERT_DOUBLE_EQ(Mgr().m_clDecoder.m_stRoverTime.dSeconds, sec);
}

// The rover's time set by two epochs of its own, `stepMs` apart, the second
// at `sec` (fine-steered time, as the module takes it).
void SetRoverTime(double sec, uint32_t stepMs)
{
    StZolEnviroment_t* env = Env();
    env->stHeaderTemplate.ucTimeStatus = 160;
    env->stHeaderTemplate.usWeek = 2200;
    env->stHeaderTemplate.uiMs = static_cast<uint32_t>(sec * 1000.0 + 0.5) - stepMs;
    ASSERT_EQ(Mgr().OnEpochData(env, env->BBPackage(), 0, 0), 0);
    AdvanceRover(sec);
}

// A base epoch may come before the rover's own epoch of that time, while the
// rover's time is still its epoch before: at 30-s epochs that is 30 s ahead
// (and a millisecond more where the epochs are stamped off the second), and
// a second more for the link. Further ahead it is held for its time, or
// refused beyond the 30 s a base's clock and the link can put it.
TEST_F(DecoderModuleLog, BaseEpochAheadByOneRoverStepIsTaken)
{
    struct Case {
        uint32_t stepMs;  // the rover's epoch interval
        double ahead;     // the base epoch's time less the rover's, s
        Fate fate;
        const char* what;
    } const cases[] = {
        {1000, 1.0, Fate::Taken, "1-s rover, its next epoch"},
        {1000, 2.0, Fate::Taken, "1-s rover, 2 s ahead (the link's margin)"},
        {1000, 2.5, Fate::Held, "1-s rover, 2.5 s ahead"},
        {1000, 20.0, Fate::Held, "1-s rover, 20 s ahead"},
        {1000, 31.5, Fate::Refused, "1-s rover, 31.5 s ahead"},
        {30000, 30.001, Fate::Taken, "30-s rover, its next epoch stamped a millisecond late"},
        {30000, 59.0, Fate::Held, "30-s rover, within a step and the link's 30 s"},
        {30000, 61.0, Fate::Refused, "30-s rover, beyond a step and 30 s"},
        {30000, 258827.0, Fate::Refused, "30-s rover, another day's epoch"},
    };
    for (const Case& c : cases) {
        ResetDecoderModuleToFresh(Env());
        const double rover = 1000.0 + c.stepMs * 0.001;
        SetRoverTime(rover, c.stepMs);
        StBaseObsEpoch_t e = Epoch(rover + c.ahead, {3, 12}, 2200);
        const int before = Published();
        OnRtcmBaseObsEpoch(&e);
        EXPECT_EQ(Published(), before + (c.fate == Fate::Taken ? 1 : 0)) << c.what;
        EXPECT_EQ(HeldBaseEpochCount(), c.fate == Fate::Held ? 1 : 0) << c.what;
    }
}

// While the stream brings epochs on time, a held epoch is taken once the
// rover's time has passed it by a step, unless the epoch of its time came
// meanwhile: a copy of the stream dated 20 s later never stands in for the
// real epochs.
TEST_F(DecoderModuleLog, HeldEpochNeverDisplacesTheEpochOfTheRoversTime)
{
    SetRoverTime(1000.0, 1000);
    StBaseObsEpoch_t real = Epoch(1000.0, {3, 12, 40});
    OnRtcmBaseObsEpoch(&real);
    ASSERT_EQ(Published(), 1);
    // The copy of every epoch from 1000 s on, dated 20 s later, comes beside
    // the real one; the real 1020 s epoch then comes on time.
    for (int k = 1; k <= 21; ++k) {
        StBaseObsEpoch_t copy = Epoch(1000.0 + k - 1 + 20.0, {5, 7});
        OnRtcmBaseObsEpoch(&copy);
        AdvanceRover(1000.0 + k);
        StBaseObsEpoch_t e = Epoch(1000.0 + k, {3, 12, 40});
        OnRtcmBaseObsEpoch(&e);
        ASSERT_EQ(Published(), 1 + k) << "second " << k;
        const StBaseObsEpoch_t& last = *LastPublishedBaseEpoch();
        ASSERT_DOUBLE_EQ(last.dSecOfWeek, 1000.0 + k);
        ASSERT_EQ(last.uiObsCount, 3u) << "second " << k << ": the real epoch, nothing of the copy";
        ASSERT_DOUBLE_EQ(Env()->dNewestBaseTime, 2200 * 604800.0 + 1000.0 + k);
    }
    EXPECT_EQ(HeldBaseEpochCount(), 15) << "the copies from 1021 s on, the first sixteen that found a place";
    EXPECT_EQ(Logged("RTCM: base epoch refused"), 1) << "the copies that found no place, in one line";

    // The real stream stops: the copies held beside it fall due one by one
    // and none stands in for the epochs that never came (the age goes on
    // from the last real one).
    const int published = Published();
    for (int k = 22; k <= 45; ++k) AdvanceRover(1000.0 + k);
    EXPECT_EQ(Published(), published) << "a held copy was taken in place of a missing epoch";
    EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, 2200 * 604800.0 + 1021.0);
    EXPECT_EQ(HeldBaseEpochCount(), 0);
    EXPECT_EQ(Logged("RTCM: base epoch refused"), 1) << "still one line within the minute";

    // A stream running a few seconds ahead of the rover as a whole loses
    // nothing: each epoch is taken when the rover's time reaches it.
    ResetDecoderModuleToFresh(Env());
    const int before = Published();
    SetRoverTime(2000.0, 1000);
    for (int k = 0; k < 5; ++k) {
        StBaseObsEpoch_t e = Epoch(2003.0 + k, {3, 12});
        OnRtcmBaseObsEpoch(&e);
    }
    EXPECT_EQ(Published(), before);
    EXPECT_EQ(HeldBaseEpochCount(), 5);
    for (int k = 1; k <= 9; ++k) {
        AdvanceRover(2000.0 + k);
        const int due = k < 3 ? 0 : (k > 7 ? 5 : k - 2);
        EXPECT_EQ(Published() - before, due) << "rover at " << 2000 + k << " s";
        if (due > 0) {
            EXPECT_DOUBLE_EQ(LastPublishedBaseEpoch()->dSecOfWeek, 2000.0 + std::min(k, 7)) << "rover at " << 2000 + k;
        }
    }
    EXPECT_EQ(HeldBaseEpochCount(), 0);
}

// A copy of every MSM frame dated 20 s later comes beside the real stream
// (a caster relaying a second source with a clock 20 s off). Once the
// copies' times come, each epoch published is the real one of its time,
// with the real codes only: the copy of that time, which carries the codes
// of 20 s before, is dropped, never merged into it.
TEST_F(DecoderModuleLog, CopyDatedAheadNeverMergesIntoTheRealEpochOfItsTime)
{
    enum class Order { AfterTheEpoch, BeforeTheEpoch };
    struct Case {
        Order order;
        const char* what;
    } const cases[] = {
        {Order::AfterTheEpoch, "the copy's frames after the real epoch's"},
        {Order::BeforeTheEpoch, "the copy's frames before the real epoch's"},
    };
    constexpr int kType = 7;
    constexpr double kStart = 345600.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDecoderModuleToFresh(Env());
        SetRoverTime(kStart, 1000);
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(2200, static_cast<uint32_t>(kStart * 1000.0)));
        ASSERT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, 1005, rtcm3rt::Payload(x.Station1005()))), 0);
        rtcm3rt::PrepareDecoder(Mgr().m_clDecoder, kType, kStart);
        for (int k = 0; k <= 30; ++k) {
            const double t = kStart + k;
            if (k > 0) AdvanceRover(t);
            x.Run(*rtcm3rt::Epoch(2200, static_cast<uint32_t>(t * 1000.0)));
            std::vector<Bytes> real, copy;
            for (const Bytes& f : x.MsmFrames(kType)) {
                Bytes p = rtcm3rt::Payload(f);
                real.push_back(p);
                if (k < 25) { // the copies go on while the first of their times come
                    // The epoch time field follows the number and the station:
                    // 20 s later in every system's own time count.
                    const uint64_t ms = BitsRead(p.data(), p.size(), 24, 30);
                    ASSERT_TRUE(BitsWrite(p.data(), p.size(), 24, 30, ms + 20000u));
                    copy.push_back(p);
                }
            }
            auto send = [&](const Bytes& p) {
                return Send(Frame(ERtcmFrameKind_RTCM30, static_cast<int>(BitsRead(p.data(), p.size(), 0, 12)), p));
            };
            if (c.order == Order::BeforeTheEpoch) {
                for (const Bytes& p : copy) ASSERT_EQ(send(p), 0);
            }
            for (size_t i = 0; i < real.size(); ++i) {
                ASSERT_EQ(send(real[i]), 0);
            }
            if (c.order == Order::AfterTheEpoch) {
                for (const Bytes& p : copy) ASSERT_EQ(send(p), 0);
            }

            const StBaseObsEpoch_t& e = *LastPublishedBaseEpoch();
            ASSERT_DOUBLE_EQ(e.dSecOfWeek, t) << "second " << k;
            ASSERT_EQ(e.uiObsCount, rtcm3rt::Signals().size()) << "second " << k;
            for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                const StRangeObs_t& o = e.astObs[i];
                double want = 0.0;
                for (const rtcm3rt::Signal& s : rtcm3rt::Signals())
                    if (o.usSatIndex == s.sat && static_cast<int>((o.uiTrackStatus >> 21) & 31u) == s.typeBack)
                        want = rtcm3rt::Observation(s, t).dPsr;
                ASSERT_NEAR(o.dPsr, want, 0.01) << "second " << k << ", satellite " << o.usSatIndex
                                                << ": a code of the copy dated this time";
            }
        }
        // The real stream stops: the copies still held fall due and none is
        // taken.
        for (int k = 31; k <= 46; ++k) AdvanceRover(kStart + k);
        EXPECT_DOUBLE_EQ(LastPublishedBaseEpoch()->dSecOfWeek, kStart + 30.0);
        EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, 2200 * 604800.0 + kStart + 30.0);
        EXPECT_EQ(HeldBaseEpochCount(), 0);
    }
}

// A rover whose clock is not steered to the second stamps its epochs off it
// (a millisecond more every few epochs): its epochs keep the time base
// epochs are judged by, and a 30-s stream fed epoch by epoch (each base
// epoch before the rover's own of its time) is taken whole.
TEST_F(DecoderModuleLog, RoverEpochsOffTheSecondKeepTheRoversTime)
{
    StZolEnviroment_t* env = Env();
    env->stHeaderTemplate.ucTimeStatus = 160;
    env->stHeaderTemplate.usWeek = 1316;
    const int before = Published();
    for (int k = 0; k < 40; ++k) {
        const uint32_t roverMs = 518400000u + 30000u * static_cast<uint32_t>(k) + static_cast<uint32_t>(k / 3);
        env->stHeaderTemplate.uiMs = roverMs;
        ASSERT_EQ(Mgr().OnEpochData(env, env->BBPackage(), 0, 0), 0);
        // Every base epoch up to the rover's time has been taken (the first,
        // which came before the rover's step was known, at the rover's
        // epoch of its time).
        ASSERT_EQ(Published() - before, k) << "rover at " << roverMs * 0.001;
        StBaseObsEpoch_t e = Epoch(518400.0 + 30.0 * (k + 1) + 0.001 * (k / 4), {3, 12}, 1316);
        OnRtcmBaseObsEpoch(&e);
    }
    EXPECT_EQ(Logged("RTCM: base epoch refused"), 0);
}

TEST_F(DecoderModuleLog, StationPositionOfAnotherPlaceIsRefusedWhileTheBaseIsLive)
{
    const int64_t x = -23865927761, y = -39229153501, z = 44134199822; // 0.1 mm
    const int64_t far = 30000000000;                                     // 3000 km
    const StStationBlock_t& st = Mgr().m_clDecoder.m_clBaseStation.m_stEpoch.stStation;
    // No base epoch yet: a station is taken as it comes.
    ASSERT_EQ(Send(Station1005(0, x + far, y, z)), 0);
    EXPECT_DOUBLE_EQ(st.dX, (x + far) * 0.0001);
    ASSERT_EQ(Send(Station1005(0, x, y, z)), 0);
    EXPECT_DOUBLE_EQ(st.dX, x * 0.0001);
    StBaseObsEpoch_t e = Epoch(100.0, {3, 12});
    OnRtcmBaseObsEpoch(&e); // the station's epochs come
    // What the RTK engine last said of the station's epochs: nothing, they
    // fit the station in use, or they do not.
    enum Engine { kNoWord, kFit, kRefuses };
    struct Step {
        int id;
        int64_t dx;
        Engine engine;
        int answer;
        int64_t kept; // station X afterwards, 0.1 mm
        const char* what;
    } const steps[] = {
        {0, far, kNoWord, 2, x, "another station's position once"},
        {0, 0, kNoWord, 0, x, "the station in use again"},
        {0, 9000, kNoWord, 0, x + 9000, "a move of 0.9 m (a new survey)"},
        {7, 9000, kNoWord, 2, x + 9000, "another station number at the same place"},
        {7, 9000, kNoWord, 2, x + 9000, "another station number again"},
        {0, far, kFit, 2, x + 9000, "another place, first message"},
        {0, far, kFit, 2, x + 9000, "the same place again while the epochs fit the station in use"},
        {0, far, kFit, 2, x + 9000, "and a third time"},
        {0, far, kRefuses, 0, x + far, "again once the epochs no longer fit: a real change of base"},
        {0, 0, kNoWord, 2, x + far, "back to the first place, first message"},
        {0, 0, kNoWord, 0, x, "again, without the engine's word: taken"},
    };
    StZolEnviroment_t* env = Env();
    for (const Step& s : steps) {
        env->dEngineBaseTime = s.engine == kNoWord ? 0.0 : env->dNewestBaseTime;
        env->iEngineRefusesBase = s.engine == kRefuses ? 1 : 0;
        EXPECT_EQ(Send(Station1005(s.id, x + s.dx, y, z)), s.answer) << s.what;
        EXPECT_DOUBLE_EQ(st.dX, s.kept * 0.0001) << s.what;
        EXPECT_EQ(st.iStationId, 0) << s.what;
    }
    EXPECT_EQ(Logged("RTCM: station position refused"), 1);
    env->dEngineBaseTime = 0.0;
    env->iEngineRefusesBase = 0;
    // In heading operation the base moves: every position is taken.
    Mgr().m_iHeadingMode = 1;
    EXPECT_EQ(Send(Station1005(0, x, y, z)), 0);
    EXPECT_DOUBLE_EQ(st.dX, x * 0.0001);
    Mgr().m_iHeadingMode = 0;
}

// The station's own codes tell where it is (a recorded GPS and GLONASS
// stream with its ephemerides, station 0 sending 1005 every ten epochs): a
// position they put 2 km away is refused however often it comes, also with
// nothing to say what the RTK engine makes of the epochs; a stream whose
// position is off from its first message has its epochs refused (no RTK
// position from them) until the real position comes, which the codes fit
// and the one in use does not: it is taken at its first message. Each
// refusal is counted; the system log has one line for them within the
// minute.
TEST_F(DecoderModuleLog, StationPositionIsJudgedByTheStationsOwnCodes)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("rtklib_testglo.rtcm3")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    const StStationBlock_t& st = Mgr().m_clDecoder.m_clBaseStation.m_stEpoch.stStation;
    int64_t x = 0, y = 0, z = 0; // the station's own position, 0.1 mm
    for (const auto& m : frames) {
        if (m.number != 1005) continue;
        CRTCMMSGV31_1005 s;
        s.Decode(m.body.data());
        x = static_cast<int64_t>(s.m_EcefX.Value()), y = static_cast<int64_t>(s.m_EcefY.Value()),
        z = static_cast<int64_t>(s.m_EcefZ.Value());
        break;
    }
    ASSERT_NE(x, 0);
    const int64_t dx = 12000000, dy = -16000000; // 2 km
    // Frames [from, to) of the recording; its 1005 at the place given.
    auto replay = [&](size_t from, size_t to, int64_t px, int64_t py) {
        int answers = 0;
        for (size_t k = from; k < to && k < frames.size(); ++k) {
            const auto& m = frames[k];
            const int a = m.number == 1005 ? Send(Station1005(0, px, py, z))
                                           : Send(Frame(ERtcmFrameKind_RTCM30, m.number, m.body));
            answers += a != 0 ? 1 : 0;
        }
        return answers;
    };
    size_t half = frames.size() / 2;
    while (half < frames.size() && frames[half].number != 1004) ++half;

    // Moved under the station's number in the middle of the stream, three
    // times over: refused, and the epochs go on at the station's place.
    ASSERT_EQ(replay(0, half, x, y), 0);
    const int before = Published();
    ASSERT_GT(before, 20);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Send(Station1005(0, x + dx, y + dy, z)), 2) << "message " << k + 1;
        EXPECT_DOUBLE_EQ(st.dX, x * 0.0001) << "message " << k + 1;
    }
    EXPECT_EQ(replay(half, frames.size(), x, y), 0);
    EXPECT_GT(Published(), before + 20);
    EXPECT_DOUBLE_EQ(Env()->stRtcmDecoderLog.stBaseEpoch.stStation.dX, x * 0.0001);
    EXPECT_EQ(Logged("RTCM: station position refused"), 1);

    // Off from its first message: its epochs are refused while it stands;
    // the real position is taken at its first message and the epochs after
    // it are published.
    ResetDecoderModuleToFresh(Env());
    const int fresh = Published();
    EXPECT_EQ(replay(0, half, x + dx, y + dy), 0);
    EXPECT_DOUBLE_EQ(st.dX, (x + dx) * 0.0001) << "nothing to judge the first position by";
    EXPECT_EQ(Published(), fresh) << "an epoch published with a station position 2 km off";
    EXPECT_EQ(Send(Station1005(0, x, y, z)), 0);
    EXPECT_DOUBLE_EQ(st.dX, x * 0.0001);
    EXPECT_EQ(replay(half, frames.size(), x, y), 0);
    EXPECT_GT(Published(), fresh + 20);
    EXPECT_EQ(Logged("RTCM: station position refused"), 2) << "one line more for the fresh receiver";
}

// The same recording judged at little cost: at the station's own place one
// pass over each epoch's codes decides (no fit), the satellites' orbits
// computed about once a minute each rather than on every epoch; a stream
// whose first position is 2 km off takes one fit, after which its epochs are
// judged at the fitted place and refused, and the real position, taken at
// its first message, is judged by the pass again.
TEST_F(DecoderModuleLog, StationJudgedByOnePassOverEachEpoch)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("rtklib_testglo.rtcm3")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    int64_t x = 0, y = 0, z = 0;
    for (const auto& m : frames) {
        if (m.number != 1005) continue;
        CRTCMMSGV31_1005 s;
        s.Decode(m.body.data());
        x = static_cast<int64_t>(s.m_EcefX.Value()), y = static_cast<int64_t>(s.m_EcefY.Value()),
        z = static_cast<int64_t>(s.m_EcefZ.Value());
        break;
    }
    ASSERT_NE(x, 0);
    auto replay = [&](size_t from, size_t to, int64_t px, int64_t py) {
        for (size_t k = from; k < to && k < frames.size(); ++k) {
            const auto& m = frames[k];
            if (m.number == 1005)
                Send(Station1005(0, px, py, z));
            else
                Send(Frame(ERtcmFrameKind_RTCM30, m.number, m.body));
        }
    };
    const CStationCodeCheck& check = StationCodeCheckInUse();

    replay(0, frames.size(), x, y);
    const int published = Published();
    ASSERT_GT(published, 150);
    EXPECT_EQ(check.FitsRun(), 0) << "the pass at the stated place decides every epoch";
    EXPECT_LT(check.OrbitsComputed(), published) << "orbits computed per epoch";
    std::printf("%d epochs published, %ld orbits computed, %ld fits\n", published, check.OrbitsComputed(),
                check.FitsRun());

    ResetDecoderModuleToFresh(Env());
    const int fresh = Published();
    size_t half = frames.size() / 2;
    while (half < frames.size() && frames[half].number != 1004) ++half;
    replay(0, half, x + 12000000, y - 16000000);
    EXPECT_EQ(Published(), fresh) << "an epoch published with a station position 2 km off";
    EXPECT_GE(check.FitsRun(), 1);
    EXPECT_LE(check.FitsRun(), 2) << "a fit for each epoch: the fitted place no longer decides";
    const long fits = check.FitsRun();
    EXPECT_EQ(Send(Station1005(0, x, y, z)), 0) << "the real position at its first message";
    replay(half, frames.size(), x, y);
    EXPECT_GT(Published(), fresh + 20);
    EXPECT_EQ(check.FitsRun(), fits) << "the real position is judged by the pass";
    EXPECT_EQ(Logged("RTCM: station position refused"), 1) << "one line for the refusals of a minute";
}

// The station table: the GPS and GLONASS recording (station 0, 1 Hz, one
// GPS and one GLONASS ephemeris every ten epochs) with every 1005 moved, to
// a fresh receiver whose store holds no ephemeris (its ephemeris frames all
// sent just before epoch K, where every orbit is in) and to a warm one
// (their store already holds them: its orbits are in from epoch 0). No
// epoch of a station 1 km or more off is published later than one epoch
// after the first epoch whose codes have enough orbits; below 1 km every
// epoch from there on is.
TEST_F(DecoderModuleLog, WrongStationIsRefusedOnceItsOrbitsAreIn)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("rtklib_testglo.rtcm3")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    int64_t x = 0, y = 0, z = 0;
    for (const auto& m : frames) {
        if (m.number != 1005) continue;
        CRTCMMSGV31_1005 s;
        s.Decode(m.body.data());
        x = static_cast<int64_t>(s.m_EcefX.Value()), y = static_cast<int64_t>(s.m_EcefY.Value()),
        z = static_cast<int64_t>(s.m_EcefZ.Value());
        break;
    }
    ASSERT_NE(x, 0);
    std::vector<const rtcm3test::Msg*> ephemerides, rest;
    double firstSec = -1.0;
    int epochs = 0;
    for (const auto& m : frames) {
        (m.number == 1019 || m.number == 1020 ? ephemerides : rest).push_back(&m);
        if (m.number != 1004) continue;
        if (firstSec < 0.0) firstSec = getbitu(m.body.data(), 24, 30) * 0.001;
        ++epochs;
    }
    ASSERT_GT(epochs, 150);
    ASSERT_FALSE(ephemerides.empty());

    // Replays the stream, the ephemeris frames before epoch k (k < 0: where
    // they stand); the latest epoch published, counted from the first (-1:
    // none), and how many from `from` on were.
    struct Result {
        int latest = -1, publishedFrom = 0;
    };
    auto replay = [&](double off_m, int k, int from) {
        Result r;
        const int64_t px = x + static_cast<int64_t>(off_m * 0.6 * 1e4), py = y - static_cast<int64_t>(off_m * 0.8 * 1e4);
        auto send = [&](const rtcm3test::Msg& m) {
            const int before = Published();
            if (m.number == 1005)
                Send(Station1005(0, px, py, z));
            else
                Send(Frame(ERtcmFrameKind_RTCM30, m.number, m.body));
            if (Published() == before) return;
            const int at = static_cast<int>(std::lround(LastPublishedBaseEpoch()->dSecOfWeek - firstSec));
            r.latest = std::max(r.latest, at);
            r.publishedFrom += at >= from ? 1 : 0;
        };
        int epoch = 0;
        for (const auto* m : k < 0 ? std::vector<const rtcm3test::Msg*>() : rest) {
            if (m->number == 1004 && epoch++ == k)
                for (const auto* e : ephemerides) send(*e);
            send(*m);
        }
        if (k < 0)
            for (const auto& m : frames) send(m);
        return r;
    };

    const double offsets_m[] = {0.0, 900.0, 1100.0, 2000.0, 20000.0};
    const int starts[] = {0, 10, 31, 61, -1}; // -1: warm
    for (int k : starts) {
        for (double off : offsets_m) {
            SCOPED_TRACE((k < 0 ? std::string("warm") : "ephemerides before epoch " + std::to_string(k)) +
                         ", station " + std::to_string(off / 1000.0) + " km off");
            ResetDecoderModuleToFresh(Env());
            if (k >= 0) FreshEphemerisStore(Env());
            const int in = k < 0 ? 0 : k; // the first epoch whose codes have their orbits
            const Result r = replay(off, k, in);
            std::printf("%s, %5.1f km off: latest epoch published %d (orbits in at epoch %d), %d published from "
                        "there on\n",
                        k < 0 ? "warm          " : ("fresh, K = " + std::to_string(k) + (k < 10 ? "  " : " ")).c_str(),
                        off / 1000.0, r.latest, in, r.publishedFrom);
            if (off >= 1000.0)
                EXPECT_LE(r.latest, in + 1) << "a station " << off << " m off published after its orbits were in";
            else
                EXPECT_GE(r.publishedFrom, epochs - in - 2) << "epochs of the station refused";
        }
    }
}

// The system log at the level every program starts with says what a user
// needs (refusals, changes), not every message: a stream carrying
// ephemerides of four systems beside MSM7 writes no line per ephemeris. At
// the debug level each decoded ephemeris is written with its fields. The
// level here is the one the program started with: no case of this program
// sets another and leaves it.
TEST_F(DecoderModuleLog, EphemeridesAreWrittenOnlyAtTheDebugLevel)
{
    unsetenv("ZOL_SYSLOG_LEVEL");
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("gpsd_rtcm3.2.log")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    int gps = 0, ephemerides = 0;
    for (const auto& m : frames) {
        gps += m.number == 1019;
        ephemerides += m.number == 1019 || m.number == 1020 || m.number == 1045 || m.number == 1046;
    }
    ASSERT_EQ(gps, 32);
    ASSERT_EQ(ephemerides, 74);
    auto replay = [&] {
        ResetDecoderModuleToFresh(Env());
        for (const auto& m : frames) Send(Frame(ERtcmFrameKind_RTCM30, m.number, m.body));
    };
    replay();
    EXPECT_EQ(Logged("GPS:") + Logged("GLO:") + Logged("GAL:"), 0);
    EXPECT_LE(zoltest::ReadSysLog(m_path).size(), 3u) << "a line or two for the stream, none per message";
    vl_SetZolDebugLevel(7);
    replay();
    vl_SetZolDebugLevel(VL_SYSLOG_DEFAULT_LEVEL);
    EXPECT_EQ(Logged("GPS:"), gps) << "one line per GPS ephemeris";
    EXPECT_GT(Logged("GLO:"), 0);
    EXPECT_GT(Logged("GAL:"), 0);
}

// ---- assembly -------------------------------------------------------------------

TEST_F(DecoderModule, FirstEpochPublishedAndBaseRangeBuiltOnTheNextFrame)
{
    Env()->stHeaderTemplate.ucTimeStatus = 160;
    StBaseObsEpoch_t e = Epoch(100.5, {3, 12});
    OnRtcmBaseObsEpoch(&e);
    EXPECT_EQ(Published(), 1);
    EXPECT_TRUE(BaseAssemblyNewBase());
    EXPECT_DOUBLE_EQ(Env()->dNewestBaseTime, 2200.0 * 604800.0 + 100.5);
    EXPECT_EQ(Env()->stRtcmDecoderLog.stBaseEpoch.uiObsCount, 2u);

    EXPECT_EQ(Send(Idle()), 0);
    EXPECT_FALSE(BaseAssemblyNewBase());
    for (uint32_t id : {283u, 11449u, 11450u}) EXPECT_EQ(OnChanged(id), 1) << id;
    const StBaseRangeData_t& d = Env()->stRtcmDecoderLog.stBaseRange;
    EXPECT_EQ(d.stHeader.usWeek, 2200);
    EXPECT_EQ(d.stHeader.uiMs, 100500u);
    EXPECT_EQ(d.stHeader.ucTimeStatus, 160);
    EXPECT_EQ(d.uiFlags & 1u, 1u);
    EXPECT_DOUBLE_EQ(d.dSecOfWeek, 100.5);
    ASSERT_EQ(d.iObsCount, 2);
    EXPECT_DOUBLE_EQ(d.astObs[1].dAdr, -(1.1e8 + 12));
    EXPECT_DOUBLE_EQ(d.astObs[1].dPsr, 2.2e7 + 12);

    // Week 0: the time status says unknown.
    StBaseObsEpoch_t w0 = Epoch(101.0, {3}, 0);
    std::memset(&Env()->stRtcmDecoderLog, 0, sizeof Env()->stRtcmDecoderLog);
    ResetBaseAssembly();
    Env()->dNewestBaseTime = 0;
    OnRtcmBaseObsEpoch(&w0);
    EXPECT_EQ(Env()->dNewestBaseTime, 0.0); // week 0 does not move the newest time
    Send(Idle());
    EXPECT_EQ(Env()->stRtcmDecoderLog.stBaseRange.stHeader.ucTimeStatus, 20);
}

TEST_F(DecoderModule, PartsOfOneEpochAreMergedBeforePublication)
{
    StBaseObsEpoch_t a = Epoch(10.0, {1, 2, 40});
    OnRtcmBaseObsEpoch(&a); // two systems: published, best 2
    ASSERT_EQ(Published(), 1);
    EXPECT_EQ(BaseAssemblyBestCount(), 2);

    StBaseObsEpoch_t gps = Epoch(11.0, {1, 2});
    OnRtcmBaseObsEpoch(&gps); // one system only: kept
    EXPECT_EQ(Published(), 1);
    StBaseObsEpoch_t glo = Epoch(11.0, {2, 41, 42}); // its second part (satellite 2 repeated)
    OnRtcmBaseObsEpoch(&glo);
    ASSERT_EQ(Published(), 2);
    const StBaseObsEpoch_t* p = LastPublishedBaseEpoch();
    EXPECT_DOUBLE_EQ(p->dSecOfWeek, 11.0);
    ASSERT_EQ(p->uiObsCount, 4u);
    EXPECT_EQ(p->astObs[2].usSatIndex, 41);
    EXPECT_EQ(p->astObs[3].usSatIndex, 42);

    // The same epoch again is never published twice.
    StBaseObsEpoch_t again = Epoch(11.0, {1, 2, 41});
    OnRtcmBaseObsEpoch(&again);
    EXPECT_EQ(Published(), 2);
}

TEST_F(DecoderModule, LoneGlonassEpochIsRefused)
{
    StBaseObsEpoch_t g = Epoch(20.0, {40, 41});
    OnRtcmBaseObsEpoch(&g);
    EXPECT_EQ(Published(), 0);
    StBaseObsEpoch_t mixed = Epoch(21.0, {40, 5});
    OnRtcmBaseObsEpoch(&mixed);
    EXPECT_EQ(Published(), 1);
}

TEST_F(DecoderModule, SystemSetMayShrinkOnlyThroughTheFlush)
{
    StBaseObsEpoch_t a = Epoch(100.0, {1, 40});
    OnRtcmBaseObsEpoch(&a);
    ASSERT_EQ(Published(), 1);
    // GPS alone from now on: held back until 29 s have passed.
    for (int s = 101; s <= 129; ++s) {
        StBaseObsEpoch_t e = Epoch(s, {1, 2});
        OnRtcmBaseObsEpoch(&e);
    }
    EXPECT_EQ(Published(), 1);
    StBaseObsEpoch_t e = Epoch(130.0, {1, 2});
    OnRtcmBaseObsEpoch(&e);
    EXPECT_EQ(Published(), 2);
    EXPECT_EQ(BaseAssemblyBestCount(), 1);
    EXPECT_DOUBLE_EQ(LastPublishedBaseEpoch()->dSecOfWeek, 130.0); // ties go to the later slot
    StBaseObsEpoch_t next = Epoch(131.0, {1, 2});
    OnRtcmBaseObsEpoch(&next);
    EXPECT_EQ(Published(), 3);
}

TEST_F(DecoderModule, HeadingModePublishesEveryNewEpoch)
{
    StBaseObsEpoch_t a = Epoch(100.0, {1, 40});
    OnRtcmBaseObsEpoch(&a);
    Mgr().m_iHeadingMode = 1;
    Env()->iHeadingFlag = 1;
    StBaseObsEpoch_t b = Epoch(100.2, {1});
    OnRtcmBaseObsEpoch(&b);
    EXPECT_EQ(Published(), 2);
    EXPECT_EQ(Env()->clRtkHeading.m_iBaseEpochsSeen, 1);
}

TEST(DecoderAssembly, OrderBaseSignalsSwapsTheKnownPairsOnly)
{
    auto obs = [](int sat, uint32_t sig) {
        StRangeObs_t o{};
        o.usSatIndex = static_cast<uint16_t>(sat);
        o.uiTrackStatus = sig << 21;
        return o;
    };
    struct Case {
        StRangeObs_t a, b;
        bool swapped;
    } const cases[] = {
        {obs(170, 21), obs(170, 17), true},  // BDS
        {obs(170, 17), obs(170, 21), false},
        {obs(80, 17), obs(80, 12), true},    // Galileo
        {obs(80, 12), obs(80, 17), false},
        {obs(5, 21), obs(5, 17), false},     // GPS
        {obs(170, 21), obs(171, 17), false}, // two satellites
    };
    for (const Case& c : cases) {
        StBaseObsEpoch_t e{};
        e.uiObsCount = 2;
        e.astObs[0] = c.a;
        e.astObs[1] = c.b;
        OrderBaseSignals(&e);
        EXPECT_EQ(e.astObs[0].uiTrackStatus == c.b.uiTrackStatus && e.astObs[0].usSatIndex == c.b.usSatIndex,
                  c.swapped)
            << c.a.usSatIndex;
    }
    // After a swap the walk skips the pair: 21,17,17 becomes 17,21,17.
    StBaseObsEpoch_t e{};
    e.uiObsCount = 3;
    e.astObs[0] = obs(170, 21);
    e.astObs[1] = obs(170, 17);
    e.astObs[2] = obs(170, 17);
    OrderBaseSignals(&e);
    EXPECT_EQ(e.astObs[0].uiTrackStatus >> 21, 17u);
    EXPECT_EQ(e.astObs[1].uiTrackStatus >> 21, 21u);
    EXPECT_EQ(e.astObs[2].uiTrackStatus >> 21, 17u);
}

// Systems counted at the edges of each system's numbers; numbers of no
// system count for none.
TEST(DecoderAssembly, CountObsSystemsAtTheEdgesOfTheNumbers)
{
    struct Case {
        std::vector<int> sats;
        int systems;
    } const cases[] = {
        {{}, 0},
        {{0, 62, 74, 111, 160, 224, 65535}, 0},
        {{1, 37}, 1},
        {{37, 38}, 2},
        {{61, 75}, 2},
        {{110, 161, 223}, 2},
        {{1, 38, 75, 161}, 4},
        {{223, 224, 62}, 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StBaseObsEpoch_t> e(new StBaseObsEpoch_t{});
        for (int s : c.sats) e->astObs[e->uiObsCount++].usSatIndex = static_cast<uint16_t>(s);
        EXPECT_EQ(CountObsSystems(e.get()), c.systems) << c.sats.size() << " satellites, first "
                                                       << (c.sats.empty() ? -1 : c.sats[0]);
    }
}

TEST(DecoderAssembly, MergeStopsAt200AndCountsSystems)
{
    std::unique_ptr<StBaseObsEpoch_t> into(new StBaseObsEpoch_t{}), from(new StBaseObsEpoch_t{});
    into->uiObsCount = 150;
    for (int i = 0; i < 150; ++i) into->astObs[i].usSatIndex = 1;
    from->uiObsCount = 100;
    for (int i = 0; i < 100; ++i) from->astObs[i].usSatIndex = static_cast<uint16_t>(161 + i % 60);
    MergeBaseObservations(into.get(), from.get());
    EXPECT_EQ(into->uiObsCount, 200u);
    EXPECT_EQ(CountObsSystems(into.get()), 2);
    StBaseObsEpoch_t four{};
    for (int s : {37, 61, 110, 223, 62, 120}) four.astObs[four.uiObsCount++].usSatIndex = static_cast<uint16_t>(s);
    EXPECT_EQ(CountObsSystems(&four), 4);
}

// ---- commands, rover time, notifications --------------------------------------------

TEST_F(DecoderModule, CommandsSetHeadingWordsAndEnvironmentWords)
{
    struct Case {
        uint32_t id;
        int32_t value;
        int heading; // both words afterwards; -1: unchanged from 7
    } const cases[] = {
        {7, 5, 1},    {7, 9, 1},    {7, 2, 0},  {7, 10, 0}, {7, 11, -1}, {7, 0, -1},
        {44, 3, 0},   {44, 2, -1},  {763, 1, 0}, {763, 0, -1},
        {5020, 1, 1}, {5020, 0, 0},
    };
    for (const Case& c : cases) {
        Mgr().m_iHeadingMode = 7;
        Mgr().m_clDecoder.m_clGps.m_iHeadingMode = 7;
        EXPECT_EQ(Apply(c.id, c.value), 0);
        const int want = c.heading < 0 ? 7 : c.heading;
        EXPECT_EQ(Mgr().m_iHeadingMode, want) << c.id << " " << c.value;
        EXPECT_EQ(Mgr().m_clDecoder.m_clGps.m_iHeadingMode, want) << c.id << " " << c.value;
    }
    Apply(98, 3);
    Apply(99, 4);
    Apply(951, 2);
    EXPECT_EQ(Env()->iStandalone, 3);
    EXPECT_EQ(Env()->iStandaloneNext, 4);
    EXPECT_EQ(Mgr().m_clDecoder.m_clGps.m_iBaseType, 2);
    Env()->iStandalone = 0;

    auto b = Command(98, 1);
    EXPECT_EQ(Mgr().OnCommand(Env(), nullptr, 100), 2);
    EXPECT_EQ(Mgr().OnCommand(nullptr, reinterpret_cast<const StBuf_t*>(b.data()), 100), 2);
    EXPECT_EQ(Mgr().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(b.data()), 0), 2);
    // A record too short for its value changes nothing.
    EXPECT_EQ(Mgr().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(b.data()), ZOL_BUF_HEADER_SIZE + 8), 0);
    EXPECT_EQ(Env()->iStandalone, 0);
}

TEST_F(DecoderModule, ReferencePositionNotificationClearsOnlyTheDecoderWord)
{
    Mgr().m_iHeadingMode = 1;
    Mgr().m_clDecoder.m_clGps.m_iHeadingMode = 1;
    int32_t word = 2;
    EXPECT_EQ(Mgr().OnNotify(60015, &word, 4), 0);
    EXPECT_EQ(Mgr().m_clDecoder.m_clGps.m_iHeadingMode, 1);
    word = 3;
    EXPECT_EQ(Mgr().OnNotify(60014, &word, 4), 0);
    EXPECT_EQ(Mgr().m_clDecoder.m_clGps.m_iHeadingMode, 1);
    EXPECT_EQ(Mgr().OnNotify(60015, &word, 4), 0);
    EXPECT_EQ(Mgr().m_clDecoder.m_clGps.m_iHeadingMode, 0);
    EXPECT_EQ(Mgr().m_iHeadingMode, 1);
}

TEST_F(DecoderModule, RoverTimeFromFineEpochsOncePerSecond)
{
    StZolEnviroment_t* env = Env();
    StBBPackage_t* pkg = env->BBPackage();
    env->stRangeEpoch.uiObsCount = 2;
    env->stRangeEpoch.astObs[0].usSatIndex = 45;
    env->stRangeEpoch.astObs[0].usGloFreq = 3; // channel -4
    env->stRangeEpoch.astObs[1].usSatIndex = 12;
    env->iLeapSeconds = 17;
    env->stHeaderTemplate.usWeek = 2300;
    env->stHeaderTemplate.uiMs = 5000;
    env->stHeaderTemplate.ucTimeStatus = 100; // coarse: not taken
    EXPECT_EQ(Mgr().OnEpochData(env, pkg, 0, 0), 0);
    EXPECT_EQ(Mgr().m_ucRoverTimeState, 0);

    env->stHeaderTemplate.ucTimeStatus = 160;
    env->stHeaderTemplate.uiMs = 5200; // the first fine epoch is taken at any millisecond
    EXPECT_EQ(Mgr().OnEpochData(env, pkg, 0, 0), 0);
    EXPECT_EQ(Mgr().m_ucRoverTimeState, 160);
    EXPECT_EQ(Mgr().m_clDecoder.m_stRoverTime.usWeek, 2300);
    EXPECT_DOUBLE_EQ(Mgr().m_clDecoder.m_stRoverTime.dSeconds, 5.2);
    EXPECT_EQ(g_iRtcmLeapSeconds, 17);
    const StGloChannel_t& c = Mgr().m_clDecoder.m_clGlo.m_astGloChannel[45 - 38];
    EXPECT_EQ(c.usSatIndex, 45);
    EXPECT_EQ(c.usChannelCode, 3);
    EXPECT_EQ(c.iValid, 1);

    env->stHeaderTemplate.uiMs = 5400; // then only whole seconds
    Mgr().OnEpochData(env, pkg, 0, 0);
    EXPECT_DOUBLE_EQ(Mgr().m_clDecoder.m_stRoverTime.dSeconds, 5.2);
    env->stHeaderTemplate.uiMs = 6000;
    Mgr().OnEpochData(env, pkg, 0, 0);
    EXPECT_DOUBLE_EQ(Mgr().m_clDecoder.m_stRoverTime.dSeconds, 6.0);
    EXPECT_EQ(Mgr().OnEpochData(nullptr, pkg, 0, 0), 2);
    EXPECT_EQ(Mgr().OnEpochData(env, nullptr, 0, 0), 2);
    env->stRangeEpoch.uiObsCount = 0;
}

// ---- derived base records and the correction interval -----------------------------

TEST_F(DecoderModule, DerivedBaseRecordBecomesBaseRange)
{
    std::unique_ptr<StBaseObsEpoch_t> rec(new StBaseObsEpoch_t(Epoch(200.25, {4, 9, 44})));
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(Env(), rec.get()), 1);
    for (uint32_t id : {283u, 11449u, 11450u}) EXPECT_EQ(OnChanged(id), 1) << id;
    const StRtcmDecoderLogData_t& d = Env()->stRtcmDecoderLog;
    EXPECT_EQ(std::memcmp(&d.stBaseEpoch, rec.get(), sizeof *rec), 0);
    EXPECT_EQ(d.stBaseRange.iObsCount, 3);
    EXPECT_EQ(d.stBaseRange.stHeader.uiMs, 200250u);
    EXPECT_DOUBLE_EQ(d.stBaseRange.astObs[2].dAdr, -(1.1e8 + 44));
    EXPECT_FALSE(BaseAssemblyNewBase());

    // A record from the engine process that claims too much is cut at 200.
    rec->uiObsCount = 5000;
    rec->dSecOfWeek = -3.0;
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(Env(), rec.get()), 1);
    EXPECT_EQ(d.stBaseRange.iObsCount, 200);
    EXPECT_EQ(d.stBaseRange.stHeader.uiMs, 0u);
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(nullptr, rec.get()), 0);
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(Env(), nullptr), 0);
}

// The base range prints a base epoch's observations as the range log prints
// the receiver's own: the carrier phase and the Doppler both with the
// published sign (positive Doppler: the satellite approaches), whether the
// epoch was decoded from corrections or came back from the engine process.
TEST_F(DecoderModule, BaseRangePrintsPhaseAndDopplerAsTheRangeLogDoes)
{
    // Entry fields of a range line: satellite, frequency, pseudorange, its
    // deviation, carrier phase, its deviation, Doppler, C/N0, lock time, status.
    auto entry = [](const std::string& line) {
        std::vector<std::string> f;
        std::string body = zoltest::logout::Body(line);
        for (size_t p = 0, q; p <= body.size(); p = q + 1) {
            q = body.find(',', p);
            if (q == std::string::npos) q = body.size();
            f.push_back(body.substr(p, q - p));
        }
        return f;
    };
    StZolEnviroment_t* env = Env();
    env->stHeaderTemplate.ucTimeStatus = 160;
    env->stHeaderTemplate.usWeek = 2200;
    env->stHeaderTemplate.uiMs = 300000;
    struct Case {
        const char* path;
        float doppler; // as the epochs hold it: the range rate's sign
    } const cases[] = {{"decoded", 1234.5f}, {"decoded", -876.25f}, {"engine record", 1234.5f}};
    double sec = 300.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.doppler));
        StBaseObsEpoch_t e = Epoch(sec += 1.0, {5});
        StRangeObs_t& o = e.astObs[0];
        o.fDoppler = c.doppler;
        o.fCn0 = 45.0f;
        o.fLockTime = 20.0f;
        o.uiTrackStatus = 0x1C00u;
        std::memset(&env->stRangeEpoch.stHeader, 0, sizeof env->stRangeEpoch.stHeader);
        env->stRangeEpoch.stHeader.ucTimeStatus = 160;
        env->stRangeEpoch.stHeader.usWeek = 2200;
        env->stRangeEpoch.stHeader.uiMsOfWeek = 300000;
        env->stRangeEpoch.uiObsCount = 1;
        env->stRangeEpoch.astObs[0] = o;
        if (std::string(c.path) == "decoded") {
            OnRtcmBaseObsEpoch(&e);
            ASSERT_TRUE(BaseAssemblyNewBase());
            Send(Idle());
        } else {
            ASSERT_EQ(Mgr().HandleDerivedBaseObs(env, &e), 1);
        }
        const auto own = entry(zoltest::logout::Emit(Log_RANGEA, &env->stRangeEpoch, sizeof env->stRangeEpoch));
        const auto base =
            entry(zoltest::logout::Emit(Log_BASERANGEA, &env->stRtcmDecoderLog, sizeof env->stRtcmDecoderLog));
        ASSERT_GE(own.size(), 11u);
        ASSERT_GE(base.size(), 11u);
        for (size_t k : {3u, 5u, 7u}) EXPECT_EQ(base[k], own[k]) << "field " << k;
        EXPECT_DOUBLE_EQ(std::atof(base[7].c_str()), -c.doppler);
        EXPECT_DOUBLE_EQ(std::atof(base[5].c_str()), -o.dAdr);
    }
}

// Our encoder's stream through the module: each MSM type's epoch of every
// system and signal slot is published when its closing message arrives,
// whole (an entry per signal, as the decoder object gives it), and the base
// range follows with the next frame.
TEST_F(DecoderModule, OurStreamOfEverySlotIsPublishedWhole)
{
    for (int type = 3; type <= 7; ++type) {
        SCOPED_TRACE("MSM" + std::to_string(type));
        ResetDecoderModuleToFresh(Env());
        const uint32_t ms = 345600000u + 1000u * static_cast<uint32_t>(type);
        Mgr().m_clDecoder.m_stRoverTime = GPSTime(2320, ms * 0.001);
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(2320, ms));
        EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, 1005, rtcm3rt::Payload(x.Station1005()))), 0);
        rtcm3rt::PrepareDecoder(Mgr().m_clDecoder, type, ms * 0.001);
        const int before = Published();
        const std::vector<Bytes> frames = x.MsmFrames(type);
        for (const Bytes& f : frames) {
            EXPECT_EQ(Published(), before) << "published before the closing message";
            const Bytes p = rtcm3rt::Payload(f);
            EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, static_cast<int>(BitsRead(p.data(), p.size(), 0, 12)), p)), 0);
        }
        ASSERT_EQ(Published(), before + 1);
        const StBaseObsEpoch_t& e = Env()->stRtcmDecoderLog.stBaseEpoch;
        EXPECT_DOUBLE_EQ(e.dSecOfWeek, ms * 0.001);
        ASSERT_EQ(e.uiObsCount, rtcm3rt::Signals().size());
        for (const rtcm3rt::Signal& s : rtcm3rt::Signals()) {
            int found = 0;
            for (uint32_t k = 0; k < e.uiObsCount; ++k) {
                const StRangeObs_t& o = e.astObs[k];
                if (o.usSatIndex != s.sat || static_cast<int>((o.uiTrackStatus >> 21) & 31u) != s.typeBack) continue;
                ++found;
                EXPECT_NEAR(o.dPsr, rtcm3rt::Observation(s, ms * 0.001).dPsr, 0.01);
            }
            EXPECT_EQ(found, 1) << "satellite " << s.sat << " type " << s.type;
        }
        EXPECT_EQ(Send(Idle()), 0);
        EXPECT_EQ(Env()->stRtcmDecoderLog.stBaseRange.iObsCount, static_cast<int32_t>(rtcm3rt::Signals().size()));
    }
}

// Every broadcast ephemeris message our encoder writes, sent to the module
// as a port hands it on, reaches the receiver's ephemeris store: a base that
// sends Galileo only as I/NAV (1046) gives the rover Galileo.
TEST_F(DecoderModule, EveryEphemerisMessageReachesTheReceiversStore)
{
    const std::string path = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/base.nav";
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(path, nav)) << "navigation file not found: " << path;
    Mgr().m_clDecoder.m_stRoverTime = GPSTime(2320, 345600.0);
    rtcm3rt::Encoder x;
    x.Run(*rtcm3rt::Epoch(2320, 345600000));
    std::set<int> reached;
    for (const rinexnav::Record& r : nav.records) {
        const CEphemeris& store = Env()->clEphemeris[0];
        const unsigned sat = rinexnav::SatIndexOf(r);
        // Each at the receiver's time of its own (an ephemeris of another
        // time, or an unhealthy one, is refused: see below).
        Mgr().m_clDecoder.m_stRoverTime = GPSTime(2320, rinexnav::EpochSow(r));
        if ((r.cSys == 'G' && rinexnav::ToGps(r).uHealth != 0) || (r.cSys == 'C' && rinexnav::ToBds(r).uHealth != 0) ||
            (r.cSys == 'R' && rinexnav::ToGlo(r).uHealth != 0))
            continue;
        if (r.cSys == 'E') {
            const StGalEphem_t g = rinexnav::ToGal(r);
            const bool usable = rinexnav::IsInav(r) ? (g.ucE1bHealth == 0 && g.ucE1bDvs == 0) ||
                                                          (g.ucE5bHealth == 0 && g.ucE5bDvs == 0)
                                                    : g.ucE5aHealth == 0 && g.ucE5aDvs == 0;
            if (!usable) continue;
        }
        Bytes f(128, 0);
        const int cap = static_cast<int>(f.size());
        int msg = 0, n = 0;
        if (r.cSys == 'G' || r.cSys == 'J') {
            StGpsEphem_t e{};
            ASSERT_TRUE(rinex::ToGpsEphem(r, e));
            if (r.cSys == 'J') e.uHealth = 0; // this recording marks every QZSS record unhealthy
            msg = r.cSys == 'G' ? 1019 : 1044;
            n = msg == 1019 ? x.enc->Encode1019(f.data(), cap, &e) : x.enc->Encode1044(f.data(), cap, &e);
        } else if (r.cSys == 'R') {
            StGloEphem_t e{};
            ASSERT_TRUE(rinex::ToGloEphem(r, rinexnav::kLeapSeconds2024, e));
            msg = 1020;
            n = x.enc->Encode1020(f.data(), cap, &e);
        } else if (r.cSys == 'C') {
            const StBdsEphem_t e = rinexnav::ToBds(r);
            msg = reached.count(1042) ? 63 : 1042;
            n = x.enc->Encode1042(f.data(), cap, &e, msg);
        } else if (r.cSys == 'E') {
            const StGalEphem_t e = rinexnav::ToGal(r);
            msg = rinexnav::IsInav(r) ? 1046 : 1045;
            n = msg == 1046 ? x.enc->Encode1046(f.data(), cap, &e) : x.enc->Encode1045(f.data(), cap, &e);
        }
        if (n <= 0) continue;
        f.resize(static_cast<size_t>(n));
        EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, msg, rtcm3rt::Payload(f))), 0);
        bool in = false;
        switch (r.cSys) {
        case 'G':
        case 'J': in = store.GetGpsEphem(sat, EPHEM_KEY_CURRENT) != nullptr; break;
        case 'R': in = store.GetGloEphem(sat, EPHEM_KEY_CURRENT) != nullptr; break;
        case 'C': in = store.GetBdsEphem(sat, EPHEM_KEY_CURRENT) != nullptr; break;
        default: {
            const StGalEphem_t* g = store.GetGalEphem(sat, EPHEM_KEY_CURRENT);
            in = g != nullptr && (msg == 1046 ? g->uInavReceived : g->uFnavReceived) == 1;
        }
        }
        EXPECT_TRUE(in) << r.cSys << r.iPrn << " message " << msg;
        reached.insert(msg);
    }
    EXPECT_EQ(reached, (std::set<int>{63, 1019, 1020, 1042, 1044, 1045, 1046}));
}

// ---- ephemerides that do not fit ------------------------------------------------

// How a test ephemeris differs from the receiver's own record it is made of.
// RadiusMost: the largest orbit the message's fields hold (10^8 m does not
// fit them: see the record-level check below).
enum class EphChange { None, Radius0, RadiusMost, DayOff, Unhealthy, NewIssue, NewIssueMoved };

// 50 km along the orbit, as an angle of the mean anomaly.
double Along50km(double a_m) { return 50e3 / a_m; }

void Change(StGpsEphem_t& e, EphChange c)
{
    switch (c) {
    case EphChange::None: break;
    case EphChange::Radius0: e.dA = 0.0; break;
    case EphChange::RadiusMost: e.dA = 8191.0 * 8191.0; break;
    case EphChange::DayOff: e.dToe -= 86400.0, e.dToc -= 86400.0; break;
    case EphChange::Unhealthy: e.uHealth = 1; break;
    case EphChange::NewIssueMoved: e.dM0 += Along50km(e.dA); // fall through
    case EphChange::NewIssue:
        e.uIode1 = e.uIode2 = (e.uIode1 + 100) % 256;
        e.uIodc = (e.uIodc & 0x300u) | e.uIode1;
        break;
    }
}

void Change(StBdsEphem_t& e, EphChange c)
{
    switch (c) {
    case EphChange::None: break;
    case EphChange::Radius0: e.dA = 0.0; break;
    case EphChange::RadiusMost: e.dA = 8191.0 * 8191.0; break;
    case EphChange::DayOff: e.dToe -= 86400.0, e.dToc -= 86400.0; break;
    case EphChange::Unhealthy: e.uHealth = 1; break;
    case EphChange::NewIssueMoved: e.dM0 += Along50km(e.dA); // fall through
    case EphChange::NewIssue: e.uIode1 = e.uIode2 = (e.uIode1 + 7) % 32; break;
    }
}

void Change(StGalEphem_t& e, EphChange c)
{
    switch (c) {
    case EphChange::None: break;
    case EphChange::Radius0: e.dSqrtA = 0.0; break;
    case EphChange::RadiusMost: e.dSqrtA = 8191.0; break;
    case EphChange::DayOff:
        e.uToe -= 86400, e.uInavToc -= e.uInavReceived != 0 ? 86400 : 0, e.uFnavToc -= e.uFnavReceived != 0 ? 86400 : 0;
        break;
    case EphChange::Unhealthy: e.ucE1bHealth = e.ucE5bHealth = e.ucE5aHealth = 1; break;
    case EphChange::NewIssueMoved: e.dM0 += Along50km(e.dSqrtA * e.dSqrtA); // fall through
    case EphChange::NewIssue: e.uIodNav = (e.uIodNav + 100) % 1024; break;
    }
}

// GLONASS names its issue by tb: a new one is the state 15 minutes on. tb is a time of day, placed on the
// receiver's day: a day off reads as the same time, 6 h off stands for it.
void Change(StGloEphem_t& e, EphChange c)
{
    auto most = [](double v) { return v < 0.0 ? -3.2e7 : 3.2e7; };
    switch (c) {
    case EphChange::None: break;
    case EphChange::Radius0: e.dPosX = e.dPosY = e.dPosZ = 0.0; break;
    case EphChange::RadiusMost: e.dPosX = most(e.dPosX), e.dPosY = most(e.dPosY), e.dPosZ = most(e.dPosZ); break;
    case EphChange::DayOff: e.uIssue = (e.uIssue + 24) % 96; break;
    case EphChange::Unhealthy: e.uHealth = 4; break;
    case EphChange::NewIssue:
    case EphChange::NewIssueMoved: {
        double st[6] = {e.dPosX, e.dPosY, e.dPosZ, e.dVelX, e.dVelY, e.dVelZ};
        const double acc[3] = {e.dAccX, e.dAccY, e.dAccZ};
        for (int k = 0; k < 15; ++k) GloRk4Step(st, acc, 60.0);
        e.dPosX = st[0], e.dPosY = st[1], e.dPosZ = st[2], e.dVelX = st[3], e.dVelY = st[4], e.dVelZ = st[5];
        e.dTauN -= e.dGamma * 900.0;
        e.uIssue = (e.uIssue + 1) % 96;
        e.uTk += 900;
        if (c == EphChange::NewIssueMoved) {
            const double v = std::sqrt(e.dVelX * e.dVelX + e.dVelY * e.dVelY + e.dVelZ * e.dVelZ);
            e.dPosX += 50e3 * e.dVelX / v, e.dPosY += 50e3 * e.dVelY / v, e.dPosZ += 50e3 * e.dVelZ / v;
        }
        break;
    }
    }
}

// The receiver's own record of a satellite, changed and written as message
// `msg` (the body, without its frame).
Bytes EphemerisBody(int msg, unsigned sat, EphChange c)
{
    const CEphemeris& store = Env()->clEphemeris[0];
    rtcm3rt::Encoder x;
    Bytes f(128, 0);
    const int cap = static_cast<int>(f.size());
    int n = 0;
    if (msg == 1019 || msg == 1044) {
        StGpsEphem_t e = *store.GetGpsEphem(sat, EPHEM_KEY_CURRENT);
        Change(e, c);
        n = msg == 1019 ? x.enc->Encode1019(f.data(), cap, &e) : x.enc->Encode1044(f.data(), cap, &e);
    } else if (msg == 1020) {
        StGloEphem_t e = *store.GetGloEphem(sat, EPHEM_KEY_CURRENT);
        Change(e, c);
        n = x.enc->Encode1020(f.data(), cap, &e);
    } else if (msg == 1042) {
        StBdsEphem_t e = *store.GetBdsEphem(sat, EPHEM_KEY_CURRENT);
        Change(e, c);
        n = x.enc->Encode1042(f.data(), cap, &e, msg);
    } else {
        StGalEphem_t e = *store.GetGalEphem(sat, EPHEM_KEY_CURRENT);
        if (msg == 1045) {
            // The same issue as F/NAV, with the I/NAV clock.
            e.uFnavReceived = 1, e.uFnavToc = e.uInavToc;
            e.dFnavAf0 = e.dInavAf0, e.dFnavAf1 = e.dInavAf1, e.dFnavAf2 = e.dInavAf2;
            e.ucE5aHealth = e.ucE5aDvs = 0;
        }
        Change(e, c);
        n = msg == 1045 ? x.enc->Encode1045(f.data(), cap, &e) : x.enc->Encode1046(f.data(), cap, &e);
    }
    if (n <= 0) return {};
    f.resize(static_cast<size_t>(n));
    return rtcm3rt::Payload(f);
}

// Position and clock (as a range) of every satellite the store gives one at
// a time, and the records stored of each.
struct SkyAt {
    std::map<unsigned, std::array<double, 4>> pos;
    std::map<unsigned, unsigned> stored;
};

SkyAt Sky(double sow)
{
    SkyAt k;
    CEphemeris& store = Env()->clEphemeris[0];
    const CCoord at(0.0, 0.0, 0.0);
    for (unsigned s = 1; s <= SATINDEX_MAX; ++s) {
        k.stored[s] = store.StoredCount(s);
        StSatPos_t sp{};
        if (store.ComputeSatPosDirect(s, EPHEM_KEY_CURRENT, 1, sow, 0.075, at, sp, 0))
            k.pos[s] = {sp.dX, sp.dY, sp.dZ, sp.dClkBias * kSpeedOfLight_mps};
    }
    return k;
}

// The largest change of a satellite's position or clock between two skies,
// m; every satellite of the first must be in the second.
double LargestMove(const SkyAt& a, const SkyAt& b, unsigned* worst)
{
    double most = 0.0;
    for (const auto& kv : a.pos) {
        auto it = b.pos.find(kv.first);
        if (it == b.pos.end()) {
            *worst = kv.first;
            return HUGE_VAL;
        }
        for (int k = 0; k < 4; ++k)
            if (std::fabs(kv.second[k] - it->second[k]) > most) most = std::fabs(kv.second[k] - it->second[k]), *worst = kv.first;
    }
    return most;
}

// An ephemeris from a correction stream is taken only when it fits what
// the receiver holds (here the static recording's ephemerides at its first
// epoch, and the receiver's time there): for each message, the receiver's
// own record again and a new issue of the same orbit are taken; an orbit
// radius of 0 or 10^8 m, a reference time a day off, an unhealthy record and
// a new issue 50 km along the orbit are refused. Random bodies of each
// message's length are refused too. Nothing refused changes a satellite's
// place or clock or the records stored; the refusals are counted and said
// in the system log once within the minute.
TEST_F(DecoderModuleLog, EphemerisThatDoesNotFitIsRefusedAndTheReceiversOwnIsKept)
{
    const std::string path = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/base.nav";
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(path, nav)) << "navigation file not found: " << path;
    int week = 0;
    double sow = 0.0;
    rinexnav::WeekSeconds(2024, 6, 24, 8, 20, 0.0, week, sow);
    FreshEphemerisStore(Env());
    CEphemeris& store = Env()->clEphemeris[0];
    rinexfixture::LoadNav(nav, sow, store);
    Mgr().m_clDecoder.m_stRoverTime = GPSTime(week, sow);
    const uint32_t& refused = Mgr().m_clDecoder.m_clGps.m_uiEphemRefused;

    // A satellite of each message's system with an orbit now.
    const SkyAt own = Sky(sow);
    auto first = [&](unsigned from, unsigned to) {
        for (const auto& kv : own.pos)
            if (kv.first >= from && kv.first <= to) return kv.first;
        return 0u;
    };
    struct Message {
        int msg;
        unsigned sat;
    } const messages[] = {{1019, first(1, 32)},     {1044, first(33, 37)},  {1020, first(38, 61)},
                          {1042, first(161, 223)},  {1046, first(75, 110)}, {1045, first(75, 110)}};
    struct Row {
        EphChange change;
        bool taken;
        const char* what;
    } const rows[] = {
        {EphChange::None, true, "the receiver's own record again"},
        {EphChange::Radius0, false, "an orbit radius of 0"},
        {EphChange::RadiusMost, false, "the largest orbit the message holds (6.7e7 m; GLONASS 5.5e7 m)"},
        {EphChange::DayOff, false, "a reference time a day off (GLONASS: 6 h)"},
        {EphChange::Unhealthy, false, "unhealthy"},
        {EphChange::NewIssueMoved, false, "an issue the receiver never had, 50 km along the orbit"},
        {EphChange::NewIssue, true, "an issue the receiver never had, of the same orbit"},
    };
    for (const Message& m : messages) {
        ASSERT_NE(m.sat, 0u) << "no satellite for message " << m.msg;
        for (const Row& r : rows) {
            SCOPED_TRACE(std::to_string(m.msg) + " satellite " + std::to_string(m.sat) + ": " + r.what);
            const Bytes body = EphemerisBody(m.msg, m.sat, r.change);
            ASSERT_FALSE(body.empty());
            const SkyAt before = Sky(sow);
            const uint32_t count = refused;
            EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, m.msg, body)), 0);
            EXPECT_EQ(refused, count + (r.taken ? 0u : 1u));
            const SkyAt after = Sky(sow);
            unsigned worst = 0;
            EXPECT_LT(LargestMove(before, after, &worst), 1.0) << "satellite " << worst;
            if (!r.taken) {
                EXPECT_EQ(after.stored, before.stored);
            }
        }
    }

    // An orbit radius of 10^8 m, beyond what the messages' fields hold, in
    // the records themselves.
    {
        const GPSTime now(week, sow);
        StGpsEphem_t g = *store.GetGpsEphem(messages[0].sat, EPHEM_KEY_CURRENT);
        g.dA = 1e8;
        EXPECT_EQ(JudgeEphem(store, g, now), EEphemFit::OrbitOff);
        StBdsEphem_t c = *store.GetBdsEphem(messages[3].sat, EPHEM_KEY_CURRENT);
        c.dA = 1e8;
        EXPECT_EQ(JudgeEphem(store, c, now), EEphemFit::OrbitOff);
        StGalEphem_t e = *store.GetGalEphem(messages[5].sat, EPHEM_KEY_CURRENT);
        e.dSqrtA = 1e4;
        EXPECT_EQ(JudgeEphem(store, e, now), EEphemFit::OrbitOff);
        StGloEphem_t r = *store.GetGloEphem(messages[2].sat, EPHEM_KEY_CURRENT);
        const double scale = 1e8 / std::sqrt(r.dPosX * r.dPosX + r.dPosY * r.dPosY + r.dPosZ * r.dPosZ);
        r.dPosX *= scale, r.dPosY *= scale, r.dPosZ *= scale;
        EXPECT_EQ(JudgeEphem(store, r, now), EEphemFit::OrbitOff);
    }

    // Random bodies, each of its message's length and number.
    std::mt19937 rng(96);
    const SkyAt before = Sky(sow);
    const uint32_t count = refused;
    int sent = 0;
    for (const auto& ml : {std::make_pair(1019, 61), std::make_pair(1020, 45), std::make_pair(1042, 64),
                           std::make_pair(1044, 61), std::make_pair(1045, 62), std::make_pair(1046, 63)}) {
        for (int k = 0; k < 300; ++k, ++sent) {
            Bytes body(static_cast<size_t>(ml.second));
            for (unsigned char& b : body) b = static_cast<unsigned char>(rng());
            body[0] = static_cast<unsigned char>(ml.first >> 4);
            body[1] = static_cast<unsigned char>(((ml.first & 0xF) << 4) | (body[1] & 0xF));
            Send(Frame(ERtcmFrameKind_RTCM30, ml.first, body));
        }
    }
    const SkyAt after = Sky(sow);
    unsigned worst = 0;
    EXPECT_LT(LargestMove(before, after, &worst), 1.0) << "random bodies moved satellite " << worst;
    EXPECT_EQ(after.stored, before.stored) << "a random body was stored";
    // None was taken: each is counted in the refusal line, those whose
    // satellite number lies outside their system's range too.
    EXPECT_EQ(refused - count, static_cast<uint32_t>(sent)) << "a random body neither taken nor counted as refused";
    std::printf("%d random bodies, %u refused\n", sent, refused - count);
    EXPECT_EQ(Logged("RTCM: ephemeris refused"), 1) << "one line for the refusals of a minute";
}

// Stream ephemerides of a satellite, in order, each judged and stored as
// the decoder does: a stream record is judged against the receiver's own
// record only, so a plausible but wrong first stream record (right health,
// radius and time, 50 km along the orbit) never locks out the right ones
// that follow, while the receiver's own record still keeps a wrong one out,
// also after the stream sent the issue before it late and then its own
// issue. A held stream record gives way within its issue to two records in
// a row that say the same, never to one.
// The 10-bit week is read in the era nearest the receiver's week (a record
// just across a rollover is of the next or last era), and in the build's
// era when the receiver has no time.
TEST_F(DecoderModuleLog, StreamEphemerisAfterAWrongFirstOneAcrossRolloverAndWithoutTime)
{
    const std::string path = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/base.nav";
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(path, nav)) << "navigation file not found: " << path;
    StGpsEphem_t right{};
    for (const rinexnav::Record& r : nav.records)
        if (r.cSys == 'G' && rinex::ToGpsEphem(r, right) && right.uHealth == 0) break;
    ASSERT_NE(right.uSatIndex, 0u) << "no healthy GPS record in " << path;
    const unsigned sat = right.uSatIndex;

    enum class Rec { Right, Earlier, Later, Wrong, WrongSameIssue };
    auto make = [&](Rec k, unsigned week, double toe) {
        StGpsEphem_t e = right;
        e.uWeek = e.uZWeek = week;
        e.dToc += toe - e.dToe;
        e.dToe = toe;
        if (k == Rec::Earlier || k == Rec::Later || k == Rec::Wrong) {
            e.uIode1 = e.uIode2 = (e.uIode1 + (k == Rec::Earlier ? 255 : k == Rec::Later ? 1 : 100)) % 256;
            e.uIodc = (e.uIodc & 0x300u) | e.uIode1;
        }
        if (k == Rec::Wrong || k == Rec::WrongSameIssue) e.dM0 += Along50km(e.dA);
        return e;
    };
    enum Outcome { Taken, Refused, Waits };  // Waits: fits, not yet in use
    struct Step {
        Rec rec;
        Outcome out;
    };
    struct Row {
        const char* what;
        unsigned week;     // the record's full week
        double toe;
        GPSTime now;       // the receiver's time (week 0: none)
        bool ownFirst;     // the receiver decoded the right record itself first
        std::vector<Step> steps;
    } const rows[] = {
        {"a wrong first record, then the right ones of other issues", right.uWeek, right.dToe,
         GPSTime(right.uWeek, right.dToe), false,
         {{Rec::Wrong, Taken}, {Rec::Right, Taken}, {Rec::Later, Taken}}},
        {"a wrong first record of the right one's issue, then the right one twice", right.uWeek, right.dToe,
         GPSTime(right.uWeek, right.dToe), false,
         {{Rec::WrongSameIssue, Taken}, {Rec::Right, Waits}, {Rec::Right, Taken}}},
        {"the right record, then a wrong one of its issue relayed once", right.uWeek, right.dToe,
         GPSTime(right.uWeek, right.dToe), false,
         {{Rec::Right, Taken}, {Rec::WrongSameIssue, Waits}, {Rec::Right, Waits}, {Rec::WrongSameIssue, Waits}}},
        {"the receiver's own record; the issue before it late, then its issue, then a wrong one", right.uWeek,
         right.dToe, GPSTime(right.uWeek, right.dToe), true,
         {{Rec::Earlier, Taken}, {Rec::Right, Taken}, {Rec::Wrong, Refused}, {Rec::WrongSameIssue, Refused}}},
        {"the receiver's own record first: a wrong one is refused, a later issue taken", right.uWeek, right.dToe,
         GPSTime(right.uWeek, right.dToe), true,
         {{Rec::Wrong, Refused}, {Rec::WrongSameIssue, Refused}, {Rec::Later, Taken}}},
        {"the next era's first week, 13 minutes before the rollover", 2048, 0.0, GPSTime(2047, 604000.0), false,
         {{Rec::Right, Taken}}},
        {"the last era's last week, 13 minutes after the rollover", 2047, 603600.0, GPSTime(2048, 400.0), false,
         {{Rec::Right, Taken}}},
        {"no receiver time: the build's era", right.uWeek, right.dToe, GPSTime(), false, {{Rec::Right, Taken}}},
    };
    const uint32_t& refused = Mgr().m_clDecoder.m_clGps.m_uiEphemRefused;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FreshEphemerisStore(Env());
        CEphemeris& store = Env()->clEphemeris[0];
        Mgr().m_clDecoder.m_stRoverTime = row.now;
        if (row.ownFirst) store.SetGpsEphem(make(Rec::Right, row.week, row.toe));
        for (const Step& st : row.steps) {
            const StGpsEphem_t e = make(st.rec, row.week, row.toe);
            rtcm3rt::Encoder x;
            Bytes f(128, 0);
            const int n = x.enc->Encode1019(f.data(), static_cast<int>(f.size()), &e);
            ASSERT_GT(n, 0);
            f.resize(static_cast<size_t>(n));
            const StGpsEphem_t* had = store.GetGpsEphem(sat, EPHEM_KEY_CURRENT);
            const StGpsEphem_t before = had != nullptr ? *had : StGpsEphem_t{};
            const uint32_t count = refused;
            EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, 1019, rtcm3rt::Payload(f))), 0);
            const StGpsEphem_t* held = store.GetGpsEphem(sat, EPHEM_KEY_CURRENT);
            ASSERT_NE(held, nullptr);
            const StGpsEphem_t& want = st.out == Taken ? e : before;
            EXPECT_EQ(refused, count + (st.out == Refused ? 1u : 0u)) << "record " << static_cast<int>(st.rec);
            EXPECT_EQ(held->uIode1, want.uIode1) << "record " << static_cast<int>(st.rec);
            EXPECT_NEAR(held->dM0, want.dM0, 1e-8) << "record " << static_cast<int>(st.rec);
            EXPECT_EQ(held->uWeek, row.week) << "record " << static_cast<int>(st.rec);
        }
    }
}

// A stream whose epochs end with a NavIC message (multiple-message bit 0)
// has each epoch published at that message.
TEST_F(DecoderModule, EpochClosedByANavicMessageIsPublishedAtOnce)
{
    rtcm3rt::Encoder x;
    x.Run(*rtcm3rt::Epoch(2320, 345600000));
    Send(Frame(ERtcmFrameKind_RTCM30, 1005, rtcm3rt::Payload(x.Station1005())));
    for (int k = 0; k < 3; ++k) {
        const uint32_t ms = 345601000u + 1000u * static_cast<uint32_t>(k);
        const std::vector<rtcm3test::PeerCell> cell = {{12, 2, 100, 200, 600, 700, 0}};
        const auto gps = rtcm3test::PeerBody(1077, 7, ms, 1, {{12, 70, 512, 0, 0}}, {2}, cell);
        const auto navic = rtcm3test::PeerBody(1137, 7, ms, 0, {{5, 80, 100, 0, 0}}, {8}, {{5, 8, 1, 2, 3, 4, 5}});
        const int before = Published();
        Send(Frame(ERtcmFrameKind_RTCM30, 1077, rtcm3test::WriteMsmBody(*gps)));
        EXPECT_EQ(Published(), before);
        Send(Frame(ERtcmFrameKind_RTCM30, 1137, rtcm3test::WriteMsmBody(*navic)));
        ASSERT_EQ(Published(), before + 1) << "epoch " << k;
        EXPECT_DOUBLE_EQ(Env()->stRtcmDecoderLog.stBaseEpoch.dSecOfWeek, ms * 0.001);
    }
}

TEST_F(DecoderModule, HeadingStreamRateBecomesTheModulePeriodAfterFiveMismatches)
{
    Mgr().m_iHeadingMode = 1;
    Mgr().usFixedPeriod = 1000;
    double t = 50.0;
    int changedAt = -1;
    for (int i = 0; i < 8 && changedAt < 0; ++i, t += 0.2) {
        StBaseObsEpoch_t e = Epoch(t, {1, 2});
        OnRtcmBaseObsEpoch(&e);
        Send(Idle());
        if (Mgr().usFixedPeriod == 200) changedAt = i;
    }
    // The first interval (from nothing) does not count; five of 200 ms do.
    EXPECT_EQ(changedAt, 5);
    EXPECT_EQ(Mgr().m_uiIntervalMismatch, 0u);
    // Without heading mode the period stays.
    Mgr().m_iHeadingMode = 0;
    Mgr().usFixedPeriod = 1000;
    for (int i = 0; i < 8; ++i, t += 0.1) {
        StBaseObsEpoch_t e = Epoch(t, {1, 2});
        OnRtcmBaseObsEpoch(&e);
        Send(Idle());
    }
    EXPECT_EQ(Mgr().usFixedPeriod, 1000);
}

// ---- a recorded stream through the module -----------------------------------------------

TEST_F(DecoderModule, RecordedStreamPublishesEveryEpoch)
{
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor("gpsd_rtcm3-3.log")));
    if (frames.empty()) GTEST_FAIL() << "recorded data not found under ZOL_DATA_DIR";
    size_t expected = 0;
    bool station = false;
    for (const auto& m : frames) {
        station = station || m.number == 1006;
        if (station && m.number == 1004) ++expected;
    }
    // The rover's time keeps up with the stream (2011-03-01, week 1625): each
    // observation message is of the rover's epoch.
    int refChanges = 0;
    for (const auto& m : frames) {
        if (m.number == 1004) Mgr().m_clDecoder.m_stRoverTime = GPSTime(1625, getbitu(m.body.data(), 24, 30) * 0.001);
        Env()->clLogRegistry.SetOnChangedById(175, false);
        EXPECT_EQ(Send(Frame(ERtcmFrameKind_RTCM30, m.number, m.body)), 0);
        refChanges += OnChanged(175);
    }
    EXPECT_EQ(static_cast<size_t>(Published()), expected);
    // The first frame finds the placeholder station 9999 in place of the
    // cleared block, the first 1006 the real one.
    EXPECT_EQ(refChanges, 2);
    const StRefStationData_t& r = Env()->stRtcmDecoderLog.stRefStation;
    EXPECT_GT(r.dX * r.dX + r.dY * r.dY + r.dZ * r.dZ, 6.3e6 * 6.3e6);
    EXPECT_EQ(r.ucStationType, 4);
    EXPECT_EQ(Env()->stRtcmDecoderLog.stBaseRange.stHeader.usWeek, 1625);
    EXPECT_GT(Env()->stRtcmDecoderLog.stBaseRange.iObsCount, 4);
}

} // namespace
