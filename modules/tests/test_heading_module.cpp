// The heading module on a private bus: the rover ring and its pairing with
// base epochs by millisecond, the heading commands, the offsets applied to
// the published attitude and the second antenna's epochs published as the
// receiver's own base epochs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"

namespace {

constexpr uint16_t kWeek = 2320;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CRTKHeading& Heading() { return Env()->clRtkHeading; }

int Command(uint32_t id, uint32_t word)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4, 0);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(m.data());
    b->uiSize = static_cast<uint32_t>(m.size());
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + 4, &id, 4);
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &word, 4);
    return Heading().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size()));
}

void SetRoverEpoch(uint32_t ms, int satellites = 0)
{
    StRangeEpoch_t& e = Env()->stRangeEpoch;
    memset(&e, 0, sizeof e);
    e.stHeader.ucTimeStatus = 160;
    e.stHeader.usWeek = kWeek;
    e.stHeader.uiMsOfWeek = ms;
    for (int i = 0; i < satellites; ++i) {
        StRangeObs_t& o = e.astObs[e.uiObsCount++];
        o.usSatIndex = static_cast<uint16_t>(i + 1);
        o.dPsr = 2.1e7;
        o.uiTrackStatus = 0x1C00;
    }
}

class HeadingModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus_ = new zoltest::TestBus();
        ASSERT_TRUE(bus_->Start());
        main_ = new CComm("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        Env()->pclZolComm = main_;
        RegisterModulesAndLogs(main_);
    }
    static void TearDownTestSuite()
    {
        Env()->pclZolComm = nullptr;
        delete main_;
        delete bus_;
    }
    void SetUp() override
    {
        Env()->iHeadingFlag = 0;
        Env()->clDecoder.m_iHeadingMode = 0;
        Command(5021, HeadingMode_FixLength);
    }
    static std::string SysLog()
    {
        std::ifstream in(bus_->SysLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static zoltest::TestBus* bus_;
    static CComm* main_;
};

zoltest::TestBus* HeadingModule::bus_ = nullptr;
CComm* HeadingModule::main_ = nullptr;

} // namespace

// A base epoch meets the rover epoch of its own millisecond (rounded), to
// within 2 ms; the engine runs only then (its record takes the rover's time).
TEST_F(HeadingModule, BaseEpochMeetsTheRoverEpochOfItsMillisecond)
{
    struct Case {
        uint32_t roverMs;
        double baseSec;
        bool runs;
    } cases[] = {
        {12349, 12.3496, true}, // across a 50 ms slot boundary
        {22351, 22.3496, true},
        {32352, 32.3496, false},
        {40000, 40.0, true},
        {40050, 38.0501, false}, // the slot was overwritten 2 s later
    };
    for (const Case& c : cases) {
        SetRoverEpoch(c.roverMs, 3);
        ASSERT_EQ(Heading().OnEpochData(Env(), &Env()->stBBPackage, 0, 0), 0);
        StBaseObsEpoch_t base;
        memset(&base, 0, sizeof base);
        base.uiWeek = kWeek;
        base.dSecOfWeek = c.baseSec;
        const double before = Heading().Solution().dSecOfWeek;
        EXPECT_EQ(Heading().BaseStationHandle(Env(), &base), 0);
        if (c.runs) {
            EXPECT_DOUBLE_EQ(Heading().Solution().dSecOfWeek, c.roverMs / 1000.0) << c.roverMs;
        } else {
            EXPECT_DOUBLE_EQ(Heading().Solution().dSecOfWeek, before) << c.roverMs;
        }
        // No heading RTK result is held: nothing is computed.
        EXPECT_EQ(Heading().Solution().iStatus, 1);
    }
    EXPECT_NE(SysLog().find("Time missmatched in CRTKHeading::BaseStationHandle range = 32352, base = 32350"), std::string::npos);
    EXPECT_EQ(Heading().BaseStationHandle(Env(), nullptr), 2);
    EXPECT_EQ(Heading().OnEpochData(nullptr, &Env()->stBBPackage, 0, 0), 2);
}

TEST_F(HeadingModule, HeadingCommandsSetTheModePeriodAndDueTest)
{
    struct Case {
        uint32_t id, word;
        int mode;
        int period;
    } cases[] = {
        {5021, 1, HeadingMode_LowDynamic, 100}, {5021, 0, HeadingMode_Static, 1000},
        {5026, 2, HeadingMode_Tractor, 1000},   {7, 5, HeadingMode_VariableLength, 1000},
        {7, 6, HeadingMode_FixLength, 1000},    {7, 7, HeadingMode_Static, 1000},
        {7, 8, HeadingMode_LowDynamic, 100},    {7, 9, HeadingMode_Tractor, 1000},
        {7, 3, HeadingMode_Tractor, 1000},      // ROVER: the mode stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.id, c.word), 0);
        EXPECT_EQ(static_cast<int>(Heading().m_uiHeadingMode), c.mode) << c.id << " " << c.word;
        EXPECT_EQ(Heading().Engine().Mode(), c.mode) << c.id << " " << c.word;
        EXPECT_EQ(Env()->iDefaultBBPeriod, c.period) << c.id << " " << c.word;
    }
    Command(5021, 1);
    OEM4_BINARY_HEADER h{}, t{};
    h.uiMs = t.uiMs = 12300;
    EXPECT_EQ(Heading().IsDue(&h, &t), 1) << "LOWDYNAMIC: every multiple of 100 ms";
    EXPECT_EQ(Heading().IsDue(nullptr, &t), 0);
    Command(910, 30);
    EXPECT_EQ(Heading().Engine().m_uiAgeLimit_s, 30u);
    EXPECT_EQ(Env()->iRtkTimeoutS, 30);
}

TEST(HeadingOffsets, HeadingWrapsAndPitchFoldsBack)
{
    struct Case {
        float heading, pitch, dh, dp, wantHeading, wantPitch;
    } cases[] = {
        {359.0f, 80.0f, 2.0f, 15.0f, 1.0f, 85.0f},
        {10.0f, 85.0f, -20.0f, 10.0f, 350.0f, 85.0f},
        {100.0f, -85.0f, 0.0f, -10.0f, 100.0f, -85.0f},
        {200.0f, 5.0f, 0.0f, 0.0f, 200.0f, 5.0f},
    };
    for (const Case& c : cases) {
        float h = c.heading, p = c.pitch;
        const float off[2] = {c.dh, c.dp};
        HeadingApplyOffsets(h, p, off);
        EXPECT_FLOAT_EQ(h, c.wantHeading) << c.heading << " + " << c.dh;
        EXPECT_FLOAT_EQ(p, c.wantPitch) << c.pitch << " + " << c.dp;
    }
}

TEST(HeadingSecondAntenna, OnlyAnEpochOfTheSameInstantBecomesABaseEpoch)
{
    StRangeEpoch_t rover{}, a2{};
    rover.stHeader.usWeek = a2.stHeader.usWeek = kWeek;
    rover.stHeader.uiMsOfWeek = a2.stHeader.uiMsOfWeek = 5000;
    a2.uiObsCount = 2;
    a2.astObs[1].usSatIndex = 17;
    const CCoord p = CCoord::FromGeodetic(0.61, 2.39, 100.0);
    StBaseObsEpoch_t b;
    ASSERT_TRUE(BuildSecondAntennaBase(a2, rover, p, b));
    EXPECT_EQ(b.stStation.iStationId, 999);
    EXPECT_EQ(b.uiObsCount, 2u);
    EXPECT_EQ(b.astObs[1].usSatIndex, 17);
    EXPECT_DOUBLE_EQ(b.dSecOfWeek, 5.0);
    EXPECT_DOUBLE_EQ(b.stStation.dX, p.dX);
    EXPECT_NEAR(b.stStation.dLat, 0.61, 1e-9);
    a2.stHeader.uiMsOfWeek = 4000; // the second antenna's record is an epoch old
    EXPECT_FALSE(BuildSecondAntennaBase(a2, rover, p, b));
    a2.stHeader.uiMsOfWeek = 5000;
    a2.uiObsCount = 0;
    EXPECT_FALSE(BuildSecondAntennaBase(a2, rover, p, b));
}

// In a heading mode the second antenna's epoch goes the way of a decoded
// base epoch: to the RTK engine process and, with the heading flag, to the
// heading module.
TEST_F(HeadingModule, SecondAntennaEpochIsPublishedAsTheOwnBaseInHeadingMode)
{
    StPvtResult_t& pvt = Env()->stPvtSolutionSet.stResult;
    const CCoord p = CCoord::FromGeodetic(0.61, 2.39, 100.0);
    pvt.dX = p.dX;
    pvt.dY = p.dY;
    pvt.dZ = p.dZ;
    StRangeEpoch_t& a2 = Env()->astFurtherEpoch[0];
    for (int step = 0; step < 3; ++step) {
        const uint32_t ms = 900000 + 1000 * static_cast<uint32_t>(step);
        SetRoverEpoch(ms, 4);
        a2 = Env()->stRangeEpoch;
        const int matched = Env()->clRtkMatched.m_iBaseEpochsSeen, heading = Heading().m_iBaseEpochsSeen;
        if (step == 1) {
            Env()->clDecoder.m_iHeadingMode = 1;
            Env()->iHeadingFlag = 1;
        }
        if (step == 2) a2.stHeader.uiMsOfWeek -= 1000;
        Heading().OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
        const bool published = step == 1;
        EXPECT_EQ(Env()->clRtkMatched.m_iBaseEpochsSeen, matched + (published ? 1 : 0)) << step;
        EXPECT_EQ(Heading().m_iBaseEpochsSeen, heading + (published ? 1 : 0)) << step;
    }
    EXPECT_EQ(Env()->stRtcmDecoderLog.stBaseEpoch.stStation.iStationId, 999);
}

// The first epoch of a heading mode finds no single-point position when the
// heading module's turn comes (the position of the epoch is computed after
// it): the second antenna's epoch waits for the position of the same pass
// and goes out when the heading-log module's turn comes, rather than being
// lost. With neither position nor second-antenna epoch nothing goes out.
TEST_F(HeadingModule, SecondAntennaEpochOfTheFirstEpochWaitsForThePositionOfItsPass)
{
    Env()->clDecoder.m_iHeadingMode = 1;
    Env()->iHeadingFlag = 1;
    StPvtResult_t& pvt = Env()->stPvtSolutionSet.stResult;
    StRangeEpoch_t& a2 = Env()->astFurtherEpoch[0];
    const CCoord p = CCoord::FromGeodetic(0.61, 2.39, 100.0);
    struct Case {
        const char* what;
        bool positionLater;  // the pass computes a position after the heading module
        bool secondAntenna;  // the epoch has a second-antenna epoch
        int published;
    } cases[] = {
        {"position later in the pass", true, true, 1},
        {"no position in the whole pass", false, true, 0},
        {"no second-antenna epoch", true, false, 0},
    };
    uint32_t ms = 950000;
    for (const Case& c : cases) {
        ms += 1000;
        pvt.dX = pvt.dY = pvt.dZ = 0.0;
        SetRoverEpoch(ms, 4);
        a2 = Env()->stRangeEpoch;
        if (!c.secondAntenna) a2.uiObsCount = 0;
        const int matched = Env()->clRtkMatched.m_iBaseEpochsSeen, heading = Heading().m_iBaseEpochsSeen;
        Heading().OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
        EXPECT_EQ(Env()->clRtkMatched.m_iBaseEpochsSeen, matched) << c.what;
        if (c.positionLater) {
            pvt.dX = p.dX;
            pvt.dY = p.dY;
            pvt.dZ = p.dZ;
        }
        Env()->clLogBestHeading.OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
        EXPECT_EQ(Env()->clRtkMatched.m_iBaseEpochsSeen, matched + c.published) << c.what;
        EXPECT_EQ(Heading().m_iBaseEpochsSeen, heading + c.published) << c.what;
        if (c.published == 0) continue;
        const StBaseObsEpoch_t& b = Env()->stRtcmDecoderLog.stBaseEpoch;
        EXPECT_EQ(ms / 1000.0, b.dSecOfWeek) << c.what;
        EXPECT_EQ(999, b.stStation.iStationId) << c.what;
        EXPECT_NEAR(p.dX, b.stStation.dX, 1e-6) << c.what;
        // Once out, a second turn of the late hook sends nothing again.
        Env()->clLogBestHeading.OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
        EXPECT_EQ(Env()->clRtkMatched.m_iBaseEpochsSeen, matched + c.published) << c.what;
    }
    Env()->clDecoder.m_iHeadingMode = 0;
    Env()->iHeadingFlag = 0;
}
