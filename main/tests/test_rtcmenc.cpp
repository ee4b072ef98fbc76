// Correction encoder module: the commands that set the station and the
// reference, and an epoch turned into correction frames on a port.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "ZolTestSupport.h"
#include "bits/BitIO.h"
#include "cmd/cp_log.h"
#include "cmd/cp_mode.h"
#include "cmd/cp_position.h"
#include "env/ZolEnvironment.h"
#include "parser/CmdHeader.h"
#include "util/zol_util.h"

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

template <class T>
std::vector<uint8_t> Bytes(const T& v)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof v);
}

class RtcmEncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus_ = new zoltest::TestBus();
        ASSERT_TRUE(bus_->Start());
        main_ = new CComm("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        port_ = new CComm("COM2", 0);
        ASSERT_EQ(0, port_->Register());
        static char scratch[65536];
        for (int i = 0; i < 100 && main_->Search("COM2") != 0; ++i) {
            unsigned long len = sizeof(scratch);
            ECommType_t type;
            main_->Receive(20, scratch, &len, &type, ECommType_Data);
        }
        ASSERT_EQ(0, main_->Search("COM2"));
        Env()->pclZolComm = main_;
        RegisterModulesAndLogs(main_);
    }
    static void TearDownTestSuite()
    {
        Env()->pclZolComm = nullptr;
        delete port_;
        delete main_;
        delete bus_;
    }
    void SetUp() override
    {
        CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
        m.m_iFixed = 0;
        m.m_iMoving = 0;
        m.m_clRefPos = CCoord(0, 0, 0);
        Outputs(50);
    }
    int Command(uint32_t id, const std::vector<uint8_t>& payload)
    {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + payload.size(), 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = id;
        if (!payload.empty())
            memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
        return Env()->clEncoder.OnCommand(Env(), b, static_cast<int>(msg.size()));
    }
    void Log(uint32_t logId, uint32_t trigger = 2, uint32_t period = 1000)
    {
        StLogCmd_t c;
        memset(&c, 0, sizeof c);
        strcpy(c.szPortName, "COM2");
        c.ulLogId = logId;
        c.ulTrigger = trigger;
        c.ulPeriod = period;
        Env()->clLogRegistry.ApplyLogCommand(1, &c);
        EXPECT_EQ(Command(1, Bytes(c)), 0);
    }
    // Bodies of the log outputs that reached the port.
    std::vector<std::vector<uint8_t>> Outputs(int waitMs = 300)
    {
        std::vector<std::vector<uint8_t>> out;
        static char buf[65536];
        for (;;) {
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (port_->Receive(waitMs, buf, &len, &type, ECommType_Data) != 0) break;
            const StBuf_t* b = reinterpret_cast<const StBuf_t*>(buf);
            if (type != ECommType_Data || b->uiType != ECommDataTyp_LOGOUT) continue;
            out.emplace_back(buf + ZOL_BUF_HEADER_SIZE, buf + b->uiSize);
            waitMs = 100;
        }
        return out;
    }
    static zoltest::TestBus* bus_;
    static CComm* main_;
    static CComm* port_;
};

zoltest::TestBus* RtcmEncTest::bus_ = nullptr;
CComm* RtcmEncTest::main_ = nullptr;
CComm* RtcmEncTest::port_ = nullptr;

StModeCmd_t Mode(uint32_t mode, double lat = 0, double lon = 0, double h = 0)
{
    StModeCmd_t m;
    memset(&m, 0, sizeof m);
    m.ulMode = mode;
    m.adFirst[0] = lat;
    m.adFirst[1] = lon;
    m.adFirst[2] = h;
    return m;
}

// Station identifiers from MODE BASE and DGPSTXID: below 1024 for RTCM 2.3 and
// RTCM 3, up to 31 also for CMR, up to 4095 for RTCM 3 only, above: none.
TEST_F(RtcmEncTest, StationIdentifiers)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    struct Case {
        int id;
        int rtcm3, rtcm23;
    };
    const Case cases[] = {{100, 100, 100}, {20, 20, 20}, {2050, 2050, 20}, {5000, 2050, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Env()->iBaseStationId = c.id;
        EXPECT_EQ(Command(7, Bytes(Mode(EMode_BaseSurvey))), 0);
        EXPECT_EQ(m.m_clRtcm3.m_iStationId, c.rtcm3);
        EXPECT_EQ(static_cast<int>(m.m_clRtcm23.StationId()), c.rtcm23);
    }
    StDgpsTxId_t t;
    memset(&t, 0, sizeof t);
    t.ulType = 13;
    strcpy(t.szId, "ANY");
    EXPECT_EQ(Command(144, Bytes(t)), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 0);
    EXPECT_EQ(m.m_clRtcm23.StationId(), 0u);
    strcpy(t.szId, "123456"); // longer than 5 characters: ignored
    EXPECT_EQ(Command(144, Bytes(t)), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 0);
    strcpy(t.szId, "1500");
    EXPECT_EQ(Command(144, Bytes(t)), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 1500);
    // A payload shorter than its record changes nothing.
    EXPECT_EQ(Command(144, std::vector<uint8_t>(4, 0)), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 1500);
}

// FIX POSITION sets the reference (height above the geoid) and the fixed
// state; another FIX clears it; XYZPOSITION moves the reference only.
TEST_F(RtcmEncTest, ReferenceCommands)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    EXPECT_EQ(m.m_iFixed, 1);
    const double r = std::sqrt(m.m_clRefPos.dX * m.m_clRefPos.dX + m.m_clRefPos.dY * m.m_clRefPos.dY +
                               m.m_clRefPos.dZ * m.m_clRefPos.dZ);
    EXPECT_NEAR(r, 6.3715e6, 1e4);
    StFixPosition_t none{0, 0, 0, 0};
    EXPECT_EQ(Command(44, Bytes(none)), 0);
    EXPECT_EQ(m.m_iFixed, 0);
    StXyzPosition_t x{-3817680.7270, 3562839.5216, 3650159.2407};
    EXPECT_EQ(Command(1020, Bytes(x)), 0);
    EXPECT_EQ(m.m_iFixed, 0);
    EXPECT_EQ(m.m_clRefPos.dX, x.dX);
    StAntennaDelta_t a{1.5, 0.1, 0.2};
    EXPECT_EQ(Command(1021, Bytes(a)), 0);
    EXPECT_EQ(m.m_clRtcm3.m_dAntHeight, 1.5);
}

std::vector<StRangeObs_t> GpsObs(int n)
{
    std::vector<StRangeObs_t> v;
    for (int i = 0; i < n; ++i) {
        StRangeObs_t o;
        memset(&o, 0, sizeof o);
        o.usSatIndex = static_cast<uint16_t>(2 + 3 * i);
        o.dPsr = 2.1e7 + 1e5 * i;
        o.dAdr = o.dPsr / 0.19029367279836487;
        o.fCn0 = 45.0f;
        o.fLockTime = 30.0f;
        o.uiTrackStatus = 0x1C00u;
        v.push_back(o);
    }
    return v;
}

void SetEpoch(const std::vector<StRangeObs_t>& obs, uint32_t ms)
{
    StRangeEpoch_t& e = Env()->stRangeEpoch;
    memset(&e.stHeader, 0, sizeof e.stHeader);
    e.stHeader.usWeek = 2320;
    e.stHeader.uiMsOfWeek = ms;
    e.stHeader.ucTimeStatus = 160;
    e.uiObsCount = static_cast<uint32_t>(obs.size());
    for (size_t i = 0; i < obs.size(); ++i) e.astObs[i] = obs[i];
    Env()->stHeaderTemplate.usWeek = 2320;
    Env()->stHeaderTemplate.uiMs = ms;
    Env()->stHeaderTemplate.ucTimeStatus = 160;
}

// Frames of one output, each checked for its CRC-24Q; message numbers in order.
std::vector<int> Rtcm3Numbers(const std::vector<uint8_t>& out)
{
    std::vector<int> n;
    size_t p = 0;
    while (p + 6 <= out.size()) {
        EXPECT_EQ(out[p], 0xD3);
        const size_t len = (static_cast<size_t>(out[p + 1] & 3) << 8) | out[p + 2];
        if (p + len + 6 > out.size()) break;
        const unsigned crc = crc24q_hash(0, reinterpret_cast<const char*>(&out[p]), static_cast<int>(len + 3)) & 0xFFFFFFu;
        EXPECT_EQ(crc, (static_cast<unsigned>(out[p + len + 3]) << 16) | (out[p + len + 4] << 8) | out[p + len + 5]);
        n.push_back(static_cast<int>(BitsRead(&out[p + 3], len, 0, 12)));
        p += len + 6;
    }
    EXPECT_EQ(p, out.size());
    return n;
}

// With a fixed reference and four satellites the due logs go to the port as
// RTCM 3 frames; three satellites or no reference give nothing.
TEST_F(RtcmEncTest, EpochBecomesFramesOnThePort)
{
    Log(788);   // RTCM1005
    Log(1475);  // RTCM1074
    Log(103);   // CMROBS
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    SetEpoch(GpsObs(4), 100000);
    EXPECT_EQ(m.EncodeEpoch(Env()), 1); // no reference yet
    EXPECT_TRUE(Outputs(200).empty());
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    SetEpoch(GpsObs(3), 101000);
    EXPECT_EQ(m.EncodeEpoch(Env()), 1);
    EXPECT_TRUE(Outputs(200).empty());
    SetEpoch(GpsObs(4), 102000);
    EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    auto outs = Outputs();
    ASSERT_EQ(outs.size(), 3u); // CMROBS, RTCM1005, RTCM1074 in registration order
    EXPECT_EQ(outs[0][0], 0x02);
    EXPECT_EQ(Rtcm3Numbers(outs[1]), std::vector<int>{1005});
    EXPECT_EQ(Rtcm3Numbers(outs[2]), std::vector<int>{1074});
    // The MSM carries four GPS satellites and closes the epoch (last MSM log of the port).
    const std::vector<uint8_t>& f74 = outs[2];
    const uint64_t mask = BitsRead(&f74[3], f74.size() - 6, 73, 64);
    EXPECT_EQ(__builtin_popcountll(mask), 4);
    EXPECT_EQ(BitsRead(&f74[3], f74.size() - 6, 54, 1), 0u);
    // Through the module's epoch entry, with the output period the baseband
    // period control gives it: the next whole second is due.
    m.usOutputPeriod = 1000;
    EXPECT_EQ(Command(1, {}), 0); // the log slots follow the period
    SetEpoch(GpsObs(5), 103000);
    auto pkg = std::make_unique<StBBPackage_t>();
    EXPECT_EQ(m.OnEpochData(Env(), pkg.get(), 0, 0), 0);
    outs = Outputs();
    ASSERT_EQ(outs.size(), 3u);
    EXPECT_EQ(Rtcm3Numbers(outs[2]), std::vector<int>{1074});
    EXPECT_EQ(m.OnEpochData(Env(), nullptr, 0, 0), 2);
}

} // namespace
