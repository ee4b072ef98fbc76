// The best-solution module: which source fills the record, the copy kept in
// the environment, the GPIO quality word, the standalone settings and the
// base epoch for the RTK engine process, on hand-made epochs and fast-RTK
// solutions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "modules/best/LogBestStaInfo.h"
#include "main/env/ZolEnvironment.h"
#include "logs/solution/forms/LogForms.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"

namespace {

constexpr double kDeg = 0.017453292519943334;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CLogBestStaInfo& Best() { return g_pstZolEnviroment->clLogBestStaInfo; }
const StBestSolution_t& Copy() { return g_pstZolEnviroment->stBestSolution; }

std::vector<uint8_t> CommandMsg(uint32_t id, const void* payload, size_t n)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + n, 0);
    const uint32_t total = static_cast<uint32_t>(m.size());
    memcpy(m.data(), &total, 4);
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + 4, &id, 4);
    if (n != 0) memcpy(m.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload, n);
    return m;
}

int Command(uint32_t id, const void* payload, size_t n)
{
    std::vector<uint8_t> m = CommandMsg(id, payload, n);
    return Best().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size()));
}

// An epoch of `sats` satellites, each with a locked L1 and L2 signal.
void SetEpoch(uint16_t week, uint32_t ms, int sats = 0, uint8_t status = 160)
{
    StRangeEpoch_t& e = Env()->stRangeEpoch;
    memset(&e, 0, sizeof e);
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&e.stHeader));
    e.stHeader.usMsgId = 43;
    e.stHeader.ucTimeStatus = status;
    e.stHeader.usWeek = week;
    e.stHeader.uiMsOfWeek = ms;
    for (int i = 0; i < sats; ++i) {
        for (uint32_t sig : {0u, 9u}) {
            StRangeObs_t& o = e.astObs[e.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(i + 1);
            o.dPsr = 2.2e7;
            o.uiTrackStatus = 0x1C00u | (sig << 21);
        }
    }
    Env()->stRangeEpochEngine = e;
    memcpy(&Env()->stHeaderTemplate, &e.stHeader, sizeof(OEM4_BINARY_HEADER));
}

// An accurate fast-RTK solution of the current epoch.
void SetFast(uint32_t posType = 50)
{
    StFastLogRec_t& f = Env()->stFastLogRec;
    memset(&f, 0, sizeof f);
    f.usWeek = Env()->stRangeEpoch.stHeader.usWeek;
    f.uiMs = Env()->stRangeEpoch.stHeader.uiMsOfWeek;
    StArtkSolution_t& s = f.stSolution;
    s.uiMode = 4;
    s.iStatus = 0;
    s.uiPosType = posType;
    s.afStdNeu_m[0] = s.afStdNeu_m[1] = s.afStdNeu_m[2] = 0.02f;
    s.fPdop = 1.5f;
    s.dLat = 31.0 * kDeg;
    s.dLon = 121.0 * kDeg;
    s.dHeight = 40.0;
    const CCoord x = CCoord::FromGeodetic(s.dLat, s.dLon, s.dHeight);
    s.dX = x.dX;
    s.dY = x.dY;
    s.dZ = x.dZ;
    s.usTracked = 5;
    s.usUsed = 8;
    s.usMultiFreq = 7;
    s.uiStationId = 12;
    s.iVelStatus = 0;
    s.iVelType = 17;
    s.adVelNeu_mps[0] = 3.0;
    s.adVelNeu_mps[1] = 4.0;
    s.adVelXyz_mps[0] = 1.0;
    s.uiSignalMask = 0x0a33;
    s.stArtk.adPosCov[0] = 0.25;
}

int Epoch() { return Best().OnEpochData(Env(), &Env()->stBBPackage, 0, 0); }

uint32_t U32At(const void* base, size_t off)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
    return v;
}

class BestModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static CComm comm("ZOLMain", 0); // not registered: sends fail quietly
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_PPS_FILE", (root_ + "/pps.bin").c_str(), 1);
        memset(&Env()->stPvtSolutionSet, 0, sizeof(StPvtSolutionSet_t));
        memset(&Env()->stFastLogRec, 0, sizeof(StFastLogRec_t));
        InitBestSolution(&Env()->stBestSolution);
        Env()->dNewestBaseTime = 0.0;
        Env()->dEngineBaseTime = 0.0;
        Env()->iEngineRefusesBase = 0;
        Env()->iRefAutoSetupMode = 0;
        const StFixPosition_t off = {0, 0.0, 0.0, 0.0};
        Command(98, &off, sizeof off);
        ResetUndulation();
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        unsetenv("ZOL_PPS_FILE");
        zoltest::RemoveTree(root_);
    }
    std::string root_;
};

} // namespace

TEST_F(BestModule, AnAccurateFastRtkSolutionOfTheEpochIsTheBestOne)
{
    struct Case {
        const char* what;
        void (*spoil)(StFastLogRec_t&);
        uint32_t source;
    } cases[] = {
        {"accurate", [](StFastLogRec_t&) {}, BEST_SOURCE_FAST_RTK},
        {"other millisecond", [](StFastLogRec_t& f) { f.uiMs += 50; }, BEST_SOURCE_SINGLE_POINT},
        {"other week", [](StFastLogRec_t& f) { f.usWeek += 1; }, BEST_SOURCE_SINGLE_POINT},
        {"PDOP exactly 10", [](StFastLogRec_t& f) { f.stSolution.fPdop = 10.0f; }, BEST_SOURCE_SINGLE_POINT},
        {"PDOP just below 10", [](StFastLogRec_t& f) { f.stSolution.fPdop = 9.99f; }, BEST_SOURCE_FAST_RTK},
        {"variance 100", [](StFastLogRec_t& f) { f.stSolution.afStdNeu_m[0] = 10.0f; }, BEST_SOURCE_SINGLE_POINT},
        {"not computed", [](StFastLogRec_t& f) { f.stSolution.iStatus = 1; }, BEST_SOURCE_SINGLE_POINT},
        {"no solution mode", [](StFastLogRec_t& f) { f.stSolution.uiMode = 0; }, BEST_SOURCE_SINGLE_POINT},
    };
    uint32_t ms = 100000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEpoch(2320, ms += 1000);
        SetFast();
        c.spoil(Env()->stFastLogRec);
        ASSERT_EQ(Epoch(), 0);
        EXPECT_EQ(+Copy().uiSource, c.source);
        EXPECT_EQ(+Copy().uiMs, ms);
        EXPECT_EQ(+Copy().uiEpochRef, static_cast<uint32_t>(BEST_EPOCH_PRIMARY));
        if (c.source == BEST_SOURCE_FAST_RTK) {
            EXPECT_EQ(+Copy().stPos.uiPosType, 50u);
            EXPECT_EQ(+Copy().stPvtSolution.stBody.uiPosType, 50u);
        } else {
            // The single-point engine had nothing to solve with.
            EXPECT_NE(+Copy().stPos.uiSolStatus, 0u);
        }
    }
}

TEST_F(BestModule, FastRtkBlocksHeightsCountsAndSolutionMessage)
{
    SetEpoch(2320, 100001000);
    SetFast();
    ASSERT_EQ(Epoch(), 0);
    const StBestSolution_t& c = Copy();
    const float N = GetUndulation(31.0, 121.0);
    EXPECT_NEAR(+c.stPos.dLat_deg, 31.0, 1e-9);
    EXPECT_NEAR(+c.stPos.dHeight_m, 40.0 - N, 1e-4);
    EXPECT_FLOAT_EQ(+c.stPos.fUndulation_m, N);
    // The first block never claims more used than tracked.
    EXPECT_EQ(+c.stPos.ucTracked, 5);
    EXPECT_EQ(+c.stPos.ucUsed, 5);
    EXPECT_EQ(+c.stPos.ucSigCount1, 5);
    EXPECT_EQ(+c.stPos.ucSigCount2, 5);
    // The velocity block's packed word: 5 m/s horizontal.
    EXPECT_EQ(c.stVel.uiDriftWord >> 16, 500u);
    EXPECT_EQ(+c.stXyz.uiPosType, 50u);
    EXPECT_EQ(+c.stXyz.uiVelType, 50u);
    EXPECT_EQ(+c.stXyz.ucGpsGloMask, 0x33);
    const StPvtSolution_t& m = c.stPvtSolution;
    EXPECT_EQ(+m.stHeader.uiMs, 100001000u);
    EXPECT_EQ(+m.stBody.uiDatum, 61u);
    EXPECT_EQ(std::string(m.stBody.acStationId, 2), "12");
    EXPECT_FLOAT_EQ(+m.stBody.afPosCov[0], 0.25f);
    EXPECT_EQ(+m.stBody.ucTracked, 5);
    EXPECT_EQ(+m.stBody.ucUsed, 8);
    EXPECT_EQ(+m.stBody.adVel_mps[0], 1.0);
}

TEST_F(BestModule, SecondPositionBlockKeepsTheRtkCountsUncapped)
{
    SetEpoch(2320, 100002000);
    SetFast();
    StBestSolution_t rec;
    Best().BuildRecord(Env(), &rec);
    EXPECT_EQ(+rec.uiSource, static_cast<uint32_t>(BEST_SOURCE_FAST_RTK));
    EXPECT_EQ(+rec.stPos.ucUsed, 5);
    EXPECT_EQ(+rec.stPos1.ucTracked, 5);
    EXPECT_EQ(+rec.stPos1.ucUsed, 8);
    EXPECT_EQ(+rec.stPos1.ucSigCount1, 8);
    EXPECT_EQ(+rec.stPos1.ucSigCount2, 7);
    // The error ellipse: the single-point residual RMS, the RTK ellipse.
    EXPECT_EQ(+rec.afEllipse[0], 0.0f);
}

TEST_F(BestModule, RtkDifferentialAgeRunsFromTheNewestBaseEpoch)
{
    SetEpoch(2320, 100003000);
    SetFast();
    Env()->dNewestBaseTime = 2320 * 604800.0 + 100001.5;
    ASSERT_EQ(Epoch(), 0);
    EXPECT_FLOAT_EQ(+Copy().stPos.fDiffAge_s, 1.5f);
    // A single-point type keeps its own age.
    SetEpoch(2320, 100004000);
    SetFast(16);
    ASSERT_EQ(Epoch(), 0);
    EXPECT_FLOAT_EQ(+Copy().stPos.fDiffAge_s, 0.0f);
}

// The base stream may run ahead of the rover's epochs (a replay started
// earlier, a loaded rover): the rover paired with the base epoch of its own
// time, and the age runs from the newest base epoch not after the epoch,
// never negative; a base behind gives its own age.
TEST_F(BestModule, RtkDifferentialAgeRunsFromTheNewestBaseEpochNotAfterTheEpoch)
{
    struct Case {
        const char* what;
        std::vector<double> bases; // seconds of week, each the newest when it came
        uint32_t epochMs;
        float age;
    } cases[] = {
        {"base 3 s ahead", {100001.0, 100002.0, 100003.0, 100004.0, 100005.0, 100006.0}, 100003000, 0.0f},
        {"base 2.5 s behind", {100000.0, 100000.5}, 100003000, 2.5f},
        {"base half a second ahead", {100002.0, 100003.5}, 100003000, 1.0f},
        {"base half a millisecond late: rounding of the epoch time", {100001.0, 100003.0005}, 100003000, 0.0f},
        {"base 2 ms late (clocks not steered to the second)", {100001.0, 100003.002}, 100003000, 0.0f},
    };
    for (const Case& c : cases) {
        memset(Env()->adRecentBaseTime, 0, sizeof Env()->adRecentBaseTime);
        Env()->uiRecentBaseNext = 0;
        for (double b : c.bases) NoteNewestBaseTime(Env(), 2320 * 604800.0 + b);
        SetEpoch(2320, c.epochMs);
        SetFast();
        ASSERT_EQ(Epoch(), 0) << c.what;
        EXPECT_NEAR(Copy().stPos.fDiffAge_s, c.age, 1e-3) << c.what;
    }
    // Station epochs the engine refuses are not corrections: the age runs
    // from the one it last used until it takes a newer one again.
    {
        memset(Env()->adRecentBaseTime, 0, sizeof Env()->adRecentBaseTime);
        Env()->uiRecentBaseNext = 0;
        for (double b : {100001.0, 100002.0, 100003.0}) NoteNewestBaseTime(Env(), 2320 * 604800.0 + b);
        NoteEngineBase(Env(), false, 2320 * 604800.0 + 100000.0);
        NoteEngineBase(Env(), true, 0.0); // an own base epoch, newer station epochs refused
        SetEpoch(2320, 100003000);
        SetFast();
        ASSERT_EQ(Epoch(), 0);
        EXPECT_NEAR(Copy().stPos.fDiffAge_s, 3.0f, 1e-3);
        EXPECT_DOUBLE_EQ(CorrectionBaseTime(Env()), 2320 * 604800.0 + 100000.0);
        NoteEngineBase(Env(), false, 2320 * 604800.0 + 100003.0);
        SetEpoch(2320, 100004000);
        SetFast();
        ASSERT_EQ(Epoch(), 0);
        EXPECT_NEAR(Copy().stPos.fDiffAge_s, 1.0f, 1e-3);
        EXPECT_DOUBLE_EQ(CorrectionBaseTime(Env()), 2320 * 604800.0 + 100003.0);
        Env()->iEngineRefusesBase = 0;
        Env()->dEngineBaseTime = 0.0;
    }
    // More epochs ahead than are kept: no base epoch of the rover's time or
    // before is known, and no negative age is made up.
    memset(Env()->adRecentBaseTime, 0, sizeof Env()->adRecentBaseTime);
    Env()->uiRecentBaseNext = 0;
    for (int k = 1; k <= ZOL_RECENT_BASE_TIMES + 2; ++k) NoteNewestBaseTime(Env(), 2320 * 604800.0 + 100000.0 + k);
    SetEpoch(2320, 100001000);
    SetFast();
    ASSERT_EQ(Epoch(), 0);
    EXPECT_GE(Copy().stPos.fDiffAge_s, 0.0f);
}

TEST_F(BestModule, GpioQualityCodeOfAPositionBlock)
{
    struct Case {
        uint8_t tracked;
        uint32_t type;
        uint8_t mask71, count66;
        uint32_t code;
    } cases[] = {
        {0, 16, 0xC0, 0, 7},   {1, 16, 0xC0, 0, 5},    {4, 50, 0xC0, 0, 5},    {5, 16, 0xC0, 0, 1},
        {5, 16, 0xC1, 0, 2},   {5, 16, 0xD0, 0, 2},    {5, 16, 0x00, 0, 2},    {5, 16, 0x40, 0x01, 2},
        {5, 16, 0x80, 0x04, 1}, {5, 17, 0xC0, 0, 3},   {5, 50, 0x40, 0, 3},    {5, 48, 0x03, 0, 4},
        {5, 32, 0xC0, 0, 3},   {5, 34, 0xC0, 0x02, 4}, {5, 49, 0xC0, 0, 7},    {5, 1, 0xC0, 0, 7},
    };
    for (const Case& c : cases) {
        StPositionStatus_t p = {};
        p.ucTracked = c.tracked;
        p.uiPosType = c.type;
        p.ucGpsGloMask = c.mask71;
        p.ucSigCount1 = c.count66;
        EXPECT_EQ(SolutionQualityCode(p), c.code) << +c.tracked << " " << c.type << " " << +c.mask71;
    }
    // The message: 60 bytes, kind 3, word 64, the code (last thing sent
    // when no log is asked for).
    SetEpoch(2320, 100005000);
    SetFast();
    ASSERT_EQ(Epoch(), 0);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(Env()->acSendBuffer);
    EXPECT_EQ(U32At(s, 0), 60u);
    EXPECT_EQ(U32At(s, 4), 3u);
    EXPECT_EQ(U32At(s, 52), 64u);
    EXPECT_EQ(U32At(s, 56), SolutionQualityCode(Copy().stPos));
}

TEST_F(BestModule, EpochsBetweenWholeSecondsAreHandledOnlyWhenDueOrForTheReferenceSetup)
{
    SetEpoch(2320, 100006000);
    ASSERT_EQ(Epoch(), 0);
    EXPECT_EQ(+Copy().uiMs, 100006000u); // whole second at fine time: due
    SetEpoch(2320, 100006200);
    ASSERT_EQ(Epoch(), 0);
    EXPECT_EQ(+Copy().uiMs, 100006000u); // nothing requested: not handled
    Env()->iRefAutoSetupMode = 1;
    ASSERT_EQ(Epoch(), 0);
    EXPECT_EQ(+Copy().uiMs, 100006200u);
    // Without fine time a whole second is not due by itself.
    Env()->iRefAutoSetupMode = 0;
    SetEpoch(2320, 100007000, 0, 20);
    ASSERT_EQ(Epoch(), 0);
    EXPECT_EQ(+Copy().uiMs, 100006200u);
}

TEST_F(BestModule, StandaloneSettingAndOdometerWord)
{
    const StFixPosition_t at = {1, 31.0, 121.0, 5.0};
    ASSERT_EQ(Command(98, &at, sizeof at), 0);
    EXPECT_EQ(Best().NoStandalonePosition(), 0u);
    const CCoord want = CCoord::FromGeodetic(31.0 * kDeg, 121.0 * kDeg, 5.0 + GetUndulation(31.0, 121.0));
    EXPECT_NEAR(Best().StandalonePosition().DistanceTo(want), 0.0, 1e-6);
    struct Case {
        StFixPosition_t s;
        uint32_t none;
    } cases[] = {
        {{1, 0.0, 0.0, 0.0}, 1},    {{1, 5e-8, -5e-8, 0.0}, 1}, {{1, 0.0, 0.0, 2e-7}, 0},
        {{1, NAN, 121.0, 5.0}, 1},  {{0, 31.0, 121.0, 5.0}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Command(98, &c.s, sizeof c.s), 0);
        EXPECT_EQ(Best().NoStandalonePosition(), c.none) << c.s.dValue1 << " " << c.s.dValue3;
        EXPECT_EQ(Best().Standalone().ulKind, c.s.ulKind);
    }
    const uint32_t word = 2;
    ASSERT_EQ(Command(20008, &word, sizeof word), 0);
    EXPECT_EQ(Env()->uiOdoCodeWord, 2u);
    // Bad arguments.
    std::vector<uint8_t> m = CommandMsg(98, nullptr, 0);
    EXPECT_EQ(Best().OnCommand(nullptr, reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size())), 2);
    EXPECT_EQ(Best().OnCommand(Env(), nullptr, 10), 2);
    EXPECT_EQ(Best().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), 0), 2);
    EXPECT_EQ(Best().OnEpochData(nullptr, &Env()->stBBPackage, 0, 0), 2);
    EXPECT_EQ(Best().OnEpochData(Env(), nullptr, 0, 0), 2);
}

TEST_F(BestModule, BaseEpochGoesToTheRtkProcessOnlyAsAStandaloneBase)
{
    const StBaseObsEpochMsg_t* m = reinterpret_cast<const StBaseObsEpochMsg_t*>(Best().BaseEpochMessage());
    // Standalone off: built, not sent.
    uint32_t sent = Best().BaseEpochsSent();
    SetEpoch(2320, 100010000, 13);
    SetFast();
    Env()->stPvtSolutionSet.stResult.uiConsecutiveSol = 11;
    ASSERT_EQ(Epoch(), 0);
    EXPECT_EQ(Best().BaseEpochsSent(), sent);
    EXPECT_EQ(+m->stBuf.uiSize, 9112u);
    EXPECT_EQ(+m->stBuf.uiType, 9u);
    EXPECT_EQ(+m->stHeader.usMsgId, 6002);
    EXPECT_EQ(+m->stHeader.usMsgLen, 9032);
    EXPECT_EQ(+m->stHeader.uiMs, 100010000u);
    EXPECT_EQ(+m->stEpoch.uiObsCount, 26u);
    EXPECT_EQ(+m->stEpoch.dSecOfWeek, 100010.0);
    EXPECT_EQ(+m->stEpoch.stStation.iStationId, 999);
    EXPECT_STREQ(m->stEpoch.stStation.acDescriptor, "VELMARO");
    EXPECT_EQ(memcmp(m->stEpoch.astObs, Env()->stRangeEpoch.astObs, 26 * sizeof(StRangeObs_t)), 0);

    // On with a configured position: the station is that position; sent
    // with more than 24 locked dual-frequency observations and more than 10
    // consecutive solutions.
    const StFixPosition_t at = {1, 31.0, 121.0, 5.0};
    ASSERT_EQ(Command(98, &at, sizeof at), 0);
    struct Case {
        int sats;
        uint32_t consecutive;
        uint32_t ms;
        bool sent;
    } cases[] = {
        {13, 11, 100011000, true},  {12, 11, 100012000, false}, {13, 10, 100013000, false},
        {13, 11, 100013500, false}, // not a whole second
    };
    Env()->iRefAutoSetupMode = 1; // the half second is handled too
    for (const Case& c : cases) {
        sent = Best().BaseEpochsSent();
        SetEpoch(2320, c.ms, c.sats);
        SetFast();
        Env()->stPvtSolutionSet.stResult.uiConsecutiveSol = c.consecutive;
        ASSERT_EQ(Epoch(), 0);
        EXPECT_EQ(Best().BaseEpochsSent(), sent + (c.sent ? 1u : 0u)) << c.sats << " " << c.consecutive << " " << c.ms;
        if (c.sent) {
            const CCoord st(+m->stEpoch.stStation.dX, +m->stEpoch.stStation.dY, +m->stEpoch.stStation.dZ);
            EXPECT_NEAR(Best().StandalonePosition().DistanceTo(st), 0.0, 1e-6);
        }
    }
}

// A base averaging its own place (standalone on, no position given): a step
// back of the time starts an average under way again, and keeps a finished
// one, the base's surveyed place.
TEST_F(BestModule, AStepBackRestartsTheBaseAverageUnderWayAndKeepsAFinishedOne)
{
    const StFixPosition_t survey = {1, 0.0, 0.0, 0.0};
    ASSERT_EQ(Command(98, &survey, sizeof survey), 0);
    ASSERT_EQ(Best().NoStandalonePosition(), 1u);
    StPvtResult_t& r = Env()->stPvtSolutionSet.stResult;
    uint32_t ms = 100000000;
    auto epoch = [&](double x) {
        SetEpoch(2320, ms, 13);
        SetFast();
        r.uiStatus = SOL_COMPUTED;
        r.uiConsecutiveSol = 11;
        r.dX = x;
        r.dY = 4000000.0;
        r.dZ = 3000000.0;
        r.adPosCov[0] = r.adPosCov[4] = r.adPosCov[8] = 1.0;
        ms += 1000;
        return Epoch();
    };
    for (int s = 0; s < 10; ++s) ASSERT_EQ(epoch(-2000000.0), 0);
    ASSERT_EQ(Best().AverageState().uiFlags, POSAVE_RUNNING) << "no average under way";
    Best().OnTimeWentBack(Env(), GPSTime(2320, 100000.0));
    EXPECT_EQ(Best().AverageState().uiFlags, 0u) << "an average under way goes on across a step back";

    for (int s = 0; s < 200 && (Best().AverageState().uiFlags & POSAVE_FINISHED) == 0; ++s) {
        ASSERT_EQ(epoch(-2000000.0), 0);
    }
    ASSERT_NE(Best().AverageState().uiFlags & POSAVE_FINISHED, 0u) << "the average never finished";
    const StPosAverage_t done = Best().AverageState();
    Best().OnTimeWentBack(Env(), GPSTime(2320, 100000.0));
    EXPECT_EQ(Best().AverageState().uiFlags, done.uiFlags) << "a finished average was dropped by a step back";
    EXPECT_EQ(Best().AverageState().adPos_m[0], done.adPos_m[0]);
    // Later positions elsewhere do not move it.
    ASSERT_EQ(epoch(-2000100.0), 0);
    EXPECT_EQ(Best().AverageState().adPos_m[0], done.adPos_m[0]);
}

TEST_F(BestModule, LockedSignalCounts)
{
    StRangeEpoch_t e = {};
    auto add = [&](uint16_t sat, uint32_t sys, uint32_t sig, bool locked) {
        StRangeObs_t& o = e.astObs[e.uiObsCount++];
        o.usSatIndex = sat;
        o.uiTrackStatus = (locked ? 0xC00u : 0x400u) | (sys << 16) | (sig << 21);
    };
    add(1, 0, 0, true);    // GPS L1
    add(1, 0, 9, true);    // GPS L2: the satellite has both
    add(1, 0, 14, true);   // GPS L5: neither kind, the satellite still has both
    add(2, 0, 0, true);
    add(2, 0, 9, false);   // not locked
    add(80, 2, 1, true);   // Galileo E1 (system 2 maps to 4): neither kind
    add(161, 4, 0, true);  // BDS B1I (system 4 maps to 3)
    add(161, 4, 17, true); // BDS B2I
    add(90, 3, 2, true);   // system 3 maps to 2: signal 2 first
    add(90, 3, 17, true);  // signal 17 second
    int first = -1, second = -1;
    EXPECT_EQ(CountLockedSignals(&e, &first, &second), 4);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(CountLockedSignals(nullptr, &first, &second), 0);
    EXPECT_EQ(first, 0);
    e.uiObsCount = 100000; // beyond the array: only its 200 entries are read
    EXPECT_EQ(CountLockedSignals(&e, nullptr, nullptr), 4);
}
