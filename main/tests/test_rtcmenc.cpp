// Correction encoder module: the commands that set the station and the
// reference, and an epoch turned into correction frames on a port.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "main/tests/Rtcm2Walk.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "rtcm/bits/BitIO.h"
#include "common/cmd/cp_log.h"
#include "common/cmd/cp_mode.h"
#include "common/cmd/cp_position.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "gnss/ephem/Ephemeris.h"
#include "main/rtcmenc/CorrectionLogHandlers.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"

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
        m.m_iToldNoReference = 0;
        m.m_clRefPos = CCoord(0, 0, 0);
        std::memset(m.m_aacTxId, 0, sizeof m.m_aacTxId);
        // Nor a port's RTCM 2.3 chain or a held-back output: a port of the
        // same name in the next test starts its stream afresh.
        std::memset(m.m_aucRtcm23Wire, 0, sizeof m.m_aucRtcm23Wire);
        for (auto& d : m.m_astDelayed) {
            d.iLogId = 0;
            d.iLength = -1;
        }
        m.m_iNextDelayed = 0;
        // Each test subscribes its own logs: none is left from the one before.
        char port[32] = "COM2";
        Env()->clLogRegistry.ApplyLogCommand(38, port);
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

// Only the RTCMV3 entry of DGPSTXID gives station identifiers: the other
// entries are kept as texts, and an RTCM entry alone changes nothing.
TEST_F(RtcmEncTest, DgpsTxIdOnlyTheRtcmV3EntrySetsStations)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    auto txid = [this](uint32_t type, const char* id) {
        StDgpsTxId_t t;
        memset(&t, 0, sizeof t);
        t.ulType = type;
        strcpy(t.szId, id);
        return Command(144, Bytes(t));
    };
    const int rtcm3 = m.m_clRtcm3.m_iStationId;
    const uint32_t rtcm23 = m.m_clRtcm23.StationId();
    EXPECT_EQ(txid(0, "100"), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, rtcm3) << "no RTCMV3 entry yet";
    EXPECT_EQ(m.m_clRtcm23.StationId(), rtcm23) << "no RTCMV3 entry yet";
    EXPECT_EQ(txid(13, "2050"), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 2050);
    EXPECT_EQ(m.m_clRtcm23.StationId(), rtcm23) << "2050 is beyond RTCM 2.3's range";
    EXPECT_EQ(txid(0, "5"), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 2050) << "the RTCMV3 entry is evaluated again, unchanged";
    EXPECT_EQ(m.m_clRtcm23.StationId(), rtcm23);
    EXPECT_EQ(txid(13, "100"), 0);
    EXPECT_EQ(m.m_clRtcm3.m_iStationId, 100);
    EXPECT_EQ(m.m_clRtcm23.StationId(), 100u);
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
    const std::string why = "Correction logs wait for a reference position: FIX POSITION (or MODE BASE) first";
    const int toldBefore = zoltest::SysLogCount(why);
    EXPECT_EQ(m.EncodeEpoch(Env()), 1); // no reference yet
    SetEpoch(GpsObs(4), 100500);
    EXPECT_EQ(m.EncodeEpoch(Env()), 1);
    EXPECT_TRUE(Outputs(200).empty());
    // Said once, not at every epoch.
    EXPECT_EQ(zoltest::SysLogCount(why), toldBefore + 1);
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

// RTCMV32 combines a base station's output in one log: every tenth second
// 1006 and 1033 first, then MSM4 of each system present (BDS in its parts);
// QZSS satellites alone give no MSM.
TEST_F(RtcmEncTest, Rtcmv32CombinesStationRecordsAndMsm4OfEachSystem)
{
    Log(60000);  // RTCMV32
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    auto withSystem = [](std::vector<StRangeObs_t> v, uint16_t first, uint32_t system, int step = 3) {
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].usSatIndex = static_cast<uint16_t>(first + step * static_cast<int>(i));
            v[i].uiTrackStatus = 0x1C00u | (system << 16);
        }
        return v;
    };
    std::vector<StRangeObs_t> gpsBds = GpsObs(5);
    for (const StRangeObs_t& o : withSystem(GpsObs(5), 162, 4)) gpsBds.push_back(o);
    struct Case {
        uint32_t ms;
        std::vector<StRangeObs_t> obs;
        std::vector<int> numbers;
    };
    const std::vector<Case> cases = {
        {123000, gpsBds, {1074, 1124}},
        {130000, gpsBds, {1006, 1033, 1074, 1124}},
        {131000, withSystem(GpsObs(5), 75, 3), {1094}},
        {132000, withSystem(GpsObs(5), 33, 0, 1), {}},
    };
    Outputs(50);
    for (const Case& c : cases) {
        SetEpoch(c.obs, c.ms);
        m.EncodeEpoch(Env());
        std::vector<int> got;
        for (const auto& out : Outputs())
            for (int n : Rtcm3Numbers(out)) got.push_back(n);
        // BDS may take more than one part; its frames follow each other.
        std::vector<int> collapsed;
        for (int n : got)
            if (collapsed.empty() || collapsed.back() != n || n != 1124) collapsed.push_back(n);
        EXPECT_EQ(collapsed, c.numbers) << c.ms;
    }
}

// While the position solution contradicts the fixed reference (integrity
// warning 13, invalid fix 19) every correction output carries the warning
// text behind its frames, which stay whole; other states add nothing.
TEST_F(RtcmEncTest, FixedPositionWarningFollowsTheFrames)
{
    Log(788); // RTCM1005
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    Outputs(100);
    const std::string warning = "\nFixed position is not correct\n";
    const struct {
        uint32_t status;
        bool warned;
    } cases[] = {{0, false}, {13, true}, {19, true}, {1, false}, {18, false}};
    uint32_t ms = 200000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Env()->stLatestPosition.uiStatus = c.status;
        SetEpoch(GpsObs(5), ms);
        ms += 10000;
        EXPECT_EQ(m.EncodeEpoch(Env()), 0);
        const auto outs = Outputs();
        ASSERT_FALSE(outs.empty());
        for (const auto& o : outs) {
            const bool tail = o.size() >= warning.size() &&
                              std::string(o.end() - static_cast<long>(warning.size()), o.end()) == warning;
            EXPECT_EQ(tail, c.warned);
            if (o.empty() || o[0] != 0xD3) continue;
            const std::vector<uint8_t> frames(o.begin(), o.end() - static_cast<long>(tail ? warning.size() : 0));
            EXPECT_FALSE(Rtcm3Numbers(frames).empty());
        }
    }
    Env()->stLatestPosition.uiStatus = 0;
}

} // namespace

namespace {

// RTCM1020B: one 101-byte record per GLONASS satellite with an ephemeris,
// the header from the receiver's template (message 902, body 69), the body
// laid out field by field, and its CRC-32. No ephemeris: nothing.
TEST(Rtcm1020b, RecordOfOneSatelliteBuiltByHand)
{
    StZolEnviroment_t* env = Env();
    auto store = std::make_unique<CEphemeris>();
    StCorrHandlerRecord_t rec = env->clEncoder.m_stHandlerRecord;
    rec.pEphemeris = store.get();
    StLogTypeEntry_t entry;
    memset(&entry, 0, sizeof entry);
    entry.uiMsgId = 11610;
    std::vector<char> out(ZOL_LOG_OUT_CAPACITY, 0x55);
    int len = 77;
    ASSERT_EQ(Rtcm1020bLogHandler(&rec, sizeof rec, nullptr, out.data(), &len, &entry), 0);
    EXPECT_EQ(len, 0) << "no GLONASS ephemeris: the length becomes 0";

    StGloEphem_t g;
    memset(&g, 0, sizeof g);
    g.usSatIndex = 40; // R03
    g.usFreqChan = 5;  // channel -2
    g.ucSatType = 1;
    g.usEphWeek = 2320;
    g.uEphTimeMs = 99000;
    g.usNt = 175;
    g.uIssue = 0x2B;
    g.uHealth = 4; // Bn MSB
    g.dPosX = 1.0e7;
    g.dPosY = -1.25e7;
    g.dPosZ = 2.0e7;
    g.dVelX = 1500.0;
    g.dVelY = -250.0;
    g.dVelZ = 0.5;
    g.dAccX = 3.0 * std::ldexp(1.0, -30) * 1000.0;
    g.dAccY = -2.0 * std::ldexp(1.0, -30) * 1000.0;
    g.dAccZ = 0.0;
    g.dTauN = -5.0e-5;
    g.dDeltaTauN = 4.0 * std::ldexp(1.0, -30);
    g.dGamma = -7.0 * std::ldexp(1.0, -40);
    g.uTk = 2 * 3600 + 15 * 60 + 45;
    g.uP = 2;
    g.uFt = 3;
    g.uAge = 9;
    g.uFlags = 0x3F; // P1 3, P2, P3, P4, ln
    store->SetGloEphem(g);
    ASSERT_NE(store->GetGloEphem(40, EPHEM_KEY_CURRENT), nullptr);
    const OEM4_BINARY_HEADER saved = env->stHeaderTemplate;
    env->stHeaderTemplate.ucSync[0] = 0xAA;
    env->stHeaderTemplate.ucSync[1] = 0x44;
    env->stHeaderTemplate.ucSync[2] = 0x12;
    env->stHeaderTemplate.usWeek = 2320;
    env->stHeaderTemplate.uiMs = 100000;
    env->stHeaderTemplate.ucTimeStatus = 160;
    const int leap = env->iLeapSeconds;
    env->iLeapSeconds = 18;
    len = 0;
    ASSERT_EQ(Rtcm1020bLogHandler(&rec, sizeof rec, nullptr, out.data(), &len, &entry), 0);
    env->stHeaderTemplate = saved;
    env->iLeapSeconds = leap;
    ASSERT_EQ(len, 101);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(out.data());
    EXPECT_EQ(r[0], 0xAA);
    EXPECT_EQ(r[3], 28);
    EXPECT_EQ(r[4] | r[5] << 8, 902);
    EXPECT_EQ(r[8] | r[9] << 8, 69);
    EXPECT_EQ(r[14] | r[15] << 8, 2320);
    std::vector<uint8_t> body(69, 0);
    auto put = [&](size_t at, int64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) body[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    };
    put(0, 0xFC, 1);
    put(1, 0x03, 1);
    put(2, 3, 1);                         // satellite ID
    put(3, 5, 1);                         // frequency field
    put(4, 1, 1);
    put(5, 1, 1);
    put(6, 3, 1);                         // P1
    put(7, 2 << 7 | 15 << 1 | 1, 2);      // tk 02:15:45
    put(9, 1, 1);                         // Bn MSB
    put(10, 1, 1);                        // P2
    put(11, 0x2B, 1);                     // tb
    put(12, 1572864, 4);                  // 1.5 km/s in 2^-20 km/s
    put(16, 20480000, 4);                 // 10000 km in 2^-11 km
    put(20, 3, 1);
    put(21, -262144, 4);
    put(25, -25600000, 4);
    put(29, -2, 1);
    put(30, 524, 4);                      // 0.0005 km/s: 524.288
    put(34, 40960000, 4);
    put(38, 0, 1);
    put(39, 1, 1);                        // P3
    put(40, -7, 2);                       // gamma
    put(42, 2, 1);                        // P
    put(43, 1, 1);                        // ln
    put(44, -53687, 4);                   // tau: -5e-5 s in 2^-30 s, the whole value
    put(48, 4, 1);
    put(49, 9, 1);                        // En
    put(50, 1, 1);                        // P4
    put(51, 3, 1);                        // FT
    put(52, 175, 2);                      // NT
    put(54, 1, 1);                        // M
    put(56, 175, 2);                      // NA: 23 June 2024 (Moscow time) is day 175
    put(62, 8, 1);                        // N4: the interval 2024-2027
    EXPECT_EQ(std::vector<uint8_t>(r + 28, r + 97), body);
    const unsigned crc = CalculateCRC32(out.data(), 97);
    EXPECT_EQ(static_cast<unsigned>(r[97] | r[98] << 8 | r[99] << 16) | static_cast<unsigned>(r[100]) << 24, crc);

    // Missing record or output: bad argument, nothing written.
    len = 0;
    EXPECT_EQ(Rtcm1020bLogHandler(nullptr, sizeof rec, nullptr, out.data(), &len, &entry), 2);
    EXPECT_EQ(Rtcm1020bLogHandler(&rec, sizeof rec, nullptr, nullptr, &len, &entry), 2);
    EXPECT_EQ(len, 0);
}

} // namespace

namespace {

// The experimental logs through their handler: IGMAS29 sends one 83-byte
// frame per present B1C entry; IGMAS37 is served under identifier 38; an
// identifier the table does not hold adds nothing.
TEST(IgmasLogs, HandlerLoopsOverThePresentEntries)
{
    StZolEnviroment_t* env = Env();
    StBBNavStores_t& nav = env->stNavStores;
    for (auto& c : nav.astBds3B1cEph) memset(&c, 0, sizeof c);
    for (int k = 0; k < 40; ++k) {
        StBds3EphCell_t& c = nav.astBds3B1cEph[k + 3];
        c.stEph.ucSatIndex = static_cast<uint8_t>(161 + k + 3);
        c.stEph.dToe = 3600.0;
        c.stFlags.ucPresent = 1;
    }
    nav.astBds3B1cEph[50].stEph.ucSatIndex = 211; // filled but not present: left out
    StCorrHandlerRecord_t rec = env->clEncoder.m_stHandlerRecord;
    std::vector<char> out(ZOL_LOG_OUT_CAPACITY, 0);
    StLogTypeEntry_t entry;
    memset(&entry, 0, sizeof entry);
    const struct {
        uint32_t id;
        int bytes;
        int firstNumber;
    } cases[] = {{29, 40 * 83, 29}, {38, 16, 37}, {36, 14, 36}, {37, 0, 0}, {4012, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        entry.uiMsgId = c.id;
        int len = 0;
        ASSERT_EQ(Rtcm3LogHandler(&rec, sizeof rec, nullptr, out.data(), &len, &entry), 0);
        EXPECT_EQ(len, c.bytes);
        if (len == 0) continue;
        const std::vector<uint8_t> o(out.begin(), out.begin() + len);
        const std::vector<int> numbers = Rtcm3Numbers(o);
        EXPECT_EQ(numbers.size(), static_cast<size_t>(c.id == 29 ? 40 : 1));
        EXPECT_EQ(numbers.front(), c.firstNumber);
    }
    for (auto& c : nav.astBds3B1cEph) memset(&c, 0, sizeof c);
}

} // namespace

namespace {

// A finished position average (the PVT manager fixes the averaged position
// while averaging is requested) becomes the reference once and sends the
// station messages once more; CONFIG POSAVE lets the next one be taken.
TEST_F(RtcmEncTest, FinishedAverageBecomesTheReferenceOnce)
{
    ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)";
    Log(788, 2, 10000); // RTCM1005 every 10 s
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    StPvtSolutionSet_t& set = Env()->stPvtSolutionSet;
    m.m_iAveragedApplied = 0;
    set.ucAveraging = 1;
    set.ucFixed = 0;
    set.stFix = StFixPosition_t{3, 35.134707705, 136.977577939, 104.8533};
    SetEpoch(GpsObs(5), 300000);
    EXPECT_EQ(m.EncodeEpoch(Env()), 1) << "averaging not finished: no reference";
    EXPECT_EQ(m.m_iFixed, 0);
    set.ucFixed = 1;
    SetEpoch(GpsObs(5), 301000);
    EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    EXPECT_EQ(m.m_iFixed, 1);
    EXPECT_EQ(m.m_iAveragedApplied, 1);
    const CCoord first = m.m_clRefPos;
    StGeodeticPos_t g{35.134707705 * M_PI / 180.0, 136.977577939 * M_PI / 180.0,
                      104.8533 + GetUndulation(35.134707705, 136.977577939)};
    const CCoord want(g);
    EXPECT_NEAR(first.dX, want.dX, 1e-6);
    EXPECT_NEAR(first.dZ, want.dZ, 1e-6);
    // 1005 goes out once more although 301 s is off its 10 s period.
    bool station = false;
    for (const auto& o : Outputs())
        if (!o.empty() && o[0] == 0xD3 && Rtcm3Numbers(o) == std::vector<int>{1005}) station = true;
    EXPECT_TRUE(station);
    // Another average is not taken until CONFIG POSAVE.
    set.stFix.dValue3 = 200.0;
    SetEpoch(GpsObs(5), 302000);
    m.EncodeEpoch(Env());
    EXPECT_EQ(m.m_clRefPos.dX, first.dX);
    EXPECT_EQ(Command(173, {}), 0);
    SetEpoch(GpsObs(5), 303000);
    m.EncodeEpoch(Env());
    EXPECT_NE(m.m_clRefPos.dX, first.dX);
    Outputs(100);
    set.ucAveraging = 0;
    set.ucFixed = 0;
    m.m_iAveragedApplied = 1;
}

} // namespace

namespace {

// A port of its own on the bus, known to ZOLMain's endpoint.
std::unique_ptr<CComm> ExtraPort(const char* name, CComm* main)
{
    auto p = std::make_unique<CComm>(name, 0);
    EXPECT_EQ(0, p->Register());
    static char scratch[65536];
    for (int i = 0; i < 100 && main->Search(name) != 0; ++i) {
        unsigned long len = sizeof(scratch);
        ECommType_t type;
        main->Receive(20, scratch, &len, &type, ECommType_Data);
    }
    EXPECT_EQ(0, main->Search(name));
    return p;
}

// Log outputs that reached a port, in order.
std::vector<std::vector<uint8_t>> Drain(CComm* port, int waitMs = 300)
{
    std::vector<std::vector<uint8_t>> out;
    static char buf[65536];
    for (;;) {
        unsigned long len = sizeof(buf);
        ECommType_t type = ECommType_None;
        if (port->Receive(waitMs, buf, &len, &type, ECommType_Data) != 0) break;
        const StBuf_t* b = reinterpret_cast<const StBuf_t*>(buf);
        if (type != ECommType_Data || b->uiType != ECommDataTyp_LOGOUT) continue;
        out.emplace_back(buf + ZOL_BUF_HEADER_SIZE, buf + b->uiSize);
        waitMs = 100;
    }
    return out;
}

void LogOn(const char* port, uint32_t logId, uint32_t period, uint32_t offset, CNRTCM_Encoder_Mgr& m)
{
    StLogCmd_t c;
    memset(&c, 0, sizeof c);
    strcpy(c.szPortName, port);
    c.ulLogId = logId;
    c.ulTrigger = 2;
    c.ulPeriod = period;
    c.ulOffset = offset;
    Env()->clLogRegistry.ApplyLogCommand(1, &c);
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof c, 0);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
    b->uiSize = static_cast<uint32_t>(msg.size());
    reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE)->uiCmdId = 1;
    memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &c, sizeof c);
    EXPECT_EQ(m.OnCommand(Env(), b, static_cast<int>(msg.size())), 0);
}

void Unlog(const char* port)
{
    char name[32] = {};
    strcpy(name, port);
    Env()->clLogRegistry.ApplyLogCommand(38, name);
}

// ONTIME 2 0.5: the output is made at the even second and sent, once, at the
// half second after it; nothing goes out at the even second. An MSM sent
// every epoch on the same port tells the epoch of each output.
TEST_F(RtcmEncTest, OffsetSendsOncePerPeriodAtTheOffset)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    auto port = ExtraPort("ICOM3", main_);
    LogOn("ICOM3", 788, 2000, 500, m);  // RTCM1005
    LogOn("ICOM3", 1475, 100, 0, m);    // RTCM1074 every epoch
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    Outputs(100);
    Drain(port.get(), 100);
    const uint32_t start = 400000, end = 406000;
    for (uint32_t t = start; t < end; t += 100) {
        SetEpoch(GpsObs(5), t);
        EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    }
    const auto outs = Drain(port.get());
    Outputs(100);
    std::vector<uint32_t> stationAt;
    bool pending = false;
    int msm = 0;
    for (const auto& o : outs) {
        const std::vector<int> n = Rtcm3Numbers(o);
        if (n == std::vector<int>{1005}) {
            EXPECT_FALSE(pending) << "two station frames in one epoch";
            pending = true;
        } else if (n == std::vector<int>{1074}) {
            ++msm;
            // 1005 comes first in the registration order, so it belongs to
            // the epoch of the MSM behind it.
            if (pending) stationAt.push_back(static_cast<uint32_t>(BitsRead(&o[3], o.size() - 6, 24, 30)));
            pending = false;
        }
    }
    // The first request of 1005 made its forced output at the FIX; the 60
    // epochs give three held-back outputs.
    EXPECT_EQ(msm, 60);
    std::vector<uint32_t> want{400500, 402500, 404500};
    if (!stationAt.empty() && stationAt.front() == start) stationAt.erase(stationAt.begin()); // the FIX's extra one
    EXPECT_EQ(stationAt, want);
    Unlog("ICOM3");
}

// An output held back for the offset and left behind by an UNLOG is not
// sent when the log is requested again later: at the first offset after the
// new request it would carry the epoch of long ago as a new one.
TEST_F(RtcmEncTest, HeldOutputOfAnEarlierRequestIsNotSentAfterANewOne)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    auto port = ExtraPort("ICOM4", main_);
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    LogOn("ICOM4", 1475, 2000, 500, m); // RTCM1074 ONTIME 2 0.5
    // The last epoch is the start of a period: its output is held for the
    // offset that never comes, as the log is taken away first.
    for (uint32_t t = 700000; t <= 702000; t += 100) {
        SetEpoch(GpsObs(5), t);
        EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    }
    Unlog("ICOM4");
    Outputs(100);
    Drain(port.get(), 100);
    // Requested again; the first epoch after it falls on the offset.
    LogOn("ICOM4", 1475, 2000, 500, m);
    for (uint32_t t = 800500; t <= 803000; t += 100) {
        SetEpoch(GpsObs(5), t);
        EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    }
    std::vector<uint32_t> epochs;
    for (const auto& o : Drain(port.get())) {
        if (Rtcm3Numbers(o) == std::vector<int>{1074})
            epochs.push_back(static_cast<uint32_t>(BitsRead(&o[3], o.size() - 6, 24, 30)));
    }
    Outputs(100);
    // Only the output made at 802000 and sent at its offset (a forced output
    // of the new request, if any, carries an epoch of the new request too).
    ASSERT_FALSE(epochs.empty());
    for (uint32_t e : epochs) EXPECT_GE(e, 800500u) << "an output of epoch " << e << " went out after the new request";
    EXPECT_EQ(epochs.back(), 802000u);
    Unlog("ICOM4");
}

// RTCM 2.3 on two ports (COM1-style and ICOM addresses), one of them with a
// held-back log beside one without offset: each port's bytes are one
// unbroken parity chain of whole messages.
TEST_F(RtcmEncTest, Rtcm23StreamsOfTwoPortsStayWholeWithAnOffset)
{
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    auto a = ExtraPort("ICOM1", main_);
    auto b = ExtraPort("ICOM2", main_);
    LogOn("ICOM1", 399, 1000, 500, m); // RTCM1819 held to the half second
    LogOn("ICOM1", 402, 1000, 0, m);   // RTCM3 at the second
    LogOn("ICOM2", 399, 1000, 0, m);
    LogOn("ICOM2", 402, 1000, 0, m);
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    Outputs(100);
    Drain(a.get(), 100);
    Drain(b.get(), 100);
    for (uint32_t t = 500000; t < 510000; t += 500) {
        SetEpoch(GpsObs(6), t);
        EXPECT_EQ(m.EncodeEpoch(Env()), 0);
    }
    Outputs(100);
    for (CComm* p : {a.get(), b.get()}) {
        std::string s;
        for (const auto& o : Drain(p)) s.append(o.begin(), o.end());
        std::map<int, int> count;
        std::string err;
        EXPECT_TRUE(WalkRtcm2(s, &count, &err)) << err;
        EXPECT_EQ(count[3], 10);
        EXPECT_GE(count[18], 10);
        EXPECT_GE(count[19], 10);
        EXPECT_LE(count[19], 12); // not once more at the offset
    }
    Unlog("ICOM1");
    Unlog("ICOM2");
}

} // namespace

// The receiver's time going back (a recording replayed again): the lock
// tables hold each signal's phase-to-code alignment from the epoch its lock
// started, and a lock of the later time started after every lock of the new
// one. After the step the base's stream is a fresh base's, byte for byte,
// for MSM and CMR alike; carried on, the phases come whole cycles off.
TEST_F(RtcmEncTest, StepBackOfTimeGivesAFreshBasesStream)
{
    Log(1475); // RTCM1074
    Log(103);  // CMROBS
    CNRTCM_Encoder_Mgr& m = Env()->clEncoder;
    StFixPosition_t f{3, 35.134707705, 136.977577939, 104.8533};
    EXPECT_EQ(Command(44, Bytes(f)), 0);
    // Six epochs from `start_ms`, locks starting at the first; the phases
    // `cycles` whole cycles off the codes.
    auto pass = [&](uint32_t start_ms, double cycles) {
        std::vector<uint8_t> bytes;
        for (int k = 0; k < 6; ++k) {
            std::vector<StRangeObs_t> obs = GpsObs(5);
            for (StRangeObs_t& o : obs) {
                o.dPsr += 150.0 * k;
                o.dAdr = o.dPsr / 0.19029367279836487 + cycles;
                o.fLockTime = static_cast<float>(k);
            }
            SetEpoch(obs, start_ms + 1000u * static_cast<uint32_t>(k));
            EXPECT_EQ(m.EncodeEpoch(Env()), 0);
            for (const auto& out : Outputs()) bytes.insert(bytes.end(), out.begin(), out.end());
        }
        return bytes;
    };
    auto stepBack = [](uint32_t to_ms) { ForgetLaterTime(Env(), GPSTime(2320, to_ms * 0.001)); };
    Outputs(50);
    stepBack(100000);
    const std::vector<uint8_t> fresh = pass(100000, 1000.0);
    ASSERT_FALSE(fresh.empty());
    // The later time first (its own whole cycles), then back.
    EXPECT_FALSE(pass(200000, 1007.0).empty());
    stepBack(100000);
    const std::vector<uint8_t> again = pass(100000, 1000.0);
    size_t at = 0;
    while (at < fresh.size() && at < again.size() && fresh[at] == again[at]) ++at;
    EXPECT_EQ(again.size(), fresh.size());
    EXPECT_EQ(at, fresh.size()) << "first differing byte " << at << " of " << fresh.size();
}
