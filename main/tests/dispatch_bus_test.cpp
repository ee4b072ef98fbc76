// ZOLMain's message handler on a private bus, in this process: what it sends
// to its peers on its own (network mode texts to the RTK process, frames for
// QCOM1, the baseband period when the saved period's protection ends, the
// MODE command it sends itself for a base position given by CCBMI).
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "devices/testsupport/bb_package_builder.h"
#include "common/bus/Comm.h"
#include "main/dispatch/ZolMain.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

using namespace bbtest;

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// The next data message on an endpoint within timeoutMs ("" when none);
// registry tables are taken in on the way.
std::string Next(CComm& c, int timeoutMs)
{
    static char buf[65536];
    const long long end = zoltest::MonotonicMs() + timeoutMs;
    do {
        unsigned long len = sizeof(buf);
        ECommType_t type = ECommType_None;
        if (c.Receive(20, buf, &len, &type, ECommType_Data) == 0 && type == ECommType_Data) return std::string(buf, len);
    } while (zoltest::MonotonicMs() < end);
    return "";
}

std::string Body(const std::string& msg) { return msg.size() > ZOL_BUF_HEADER_SIZE ? msg.substr(ZOL_BUF_HEADER_SIZE) : ""; }

uint32_t Kind(const std::string& msg)
{
    return msg.size() >= ZOL_BUF_HEADER_SIZE ? reinterpret_cast<const StBuf_t*>(msg.data())->uiType : ~0u;
}

double DoubleAt(const std::string& s, size_t off)
{
    double d = 0;
    memcpy(&d, s.data() + off, sizeof(d));
    return d;
}

class DispatchOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.Start());
        vl_InitNVM(0);
        ASSERT_EQ(0, dev_.CZolDeviceBase::Init(ZOL_MAIN_DEVICE_NAME));
        ASSERT_NE(nullptr, dev_.GetComm());
        ASSERT_TRUE(dev_.GetComm()->IsRegistered());
        for (CComm* c : {&mrtk_, &qcom_, &bb_}) ASSERT_EQ(0, c->Register());
        ASSERT_TRUE(zoltest::WaitOnBus(*dev_.GetComm(), {"MRTK0", "QCOM1", "ZOLBBController"}));
        StZolEnviroment_t* env = Env();
        env->pclZolComm = dev_.GetComm();
        ASSERT_EQ(0, mkdir((bus_.Root() + "/ZOLMain").c_str(), 0700));
        ASSERT_EQ(0, env->clSaveConfig.Initialize(bus_.Root().c_str(), ZOL_MAIN_DEVICE_NAME, dev_.GetComm()));
        ModuleTable_Init(&env->stModuleTable);
        env->iPortectedTime = 0;
        env->iRtkNetMode = 0;
        env->iRtcmSenderCount = 0;
        memset(env->astRtcmSender, 0, sizeof(env->astRtcmSender));
        env->iDefaultBBPeriod = 1000;
        env->iCurrentBBPeriod = 1000;
        env->iSavedBBPeriod = 1000;
        env->iBBPeriodUnsent = 0;
        memset(&env->stNavStores, 0, sizeof(env->stNavStores));
        unsetenv("ZOL_RESET_IMAGE");
    }
    void TearDown() override
    {
        static CComm s_idle("ZOLMain", 0); // never registered
        Env()->pclZolComm = &s_idle;
    }

    int Handle(uint32_t kind, const std::string& body, const char* from = "COM2")
    {
        msg_.assign(ZOL_BUF_HEADER_SIZE, '\0');
        msg_ += body;
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg_[0]);
        b->uiSize = static_cast<uint32_t>(msg_.size());
        b->uiType = kind;
        strncpy(b->szDevName, from, sizeof(b->szDevName) - 1);
        return dev_.ProcessMsg(b);
    }
    int HandleMessage(const std::string& whole)
    {
        msg_ = whole;
        return dev_.ProcessMsg(reinterpret_cast<StBuf_t*>(&msg_[0]));
    }
    int Correction(const char* from = "COM2") { return Handle(ECommDataTyp_RTCM, std::string(16, '\x5a'), from); }
    int SystemRecord() { return Handle(ECommDataTyp_SYSINFO, std::string(36, '\0')); }

    zoltest::TestBus bus_;
    CZolMain dev_;
    CComm mrtk_{"MRTK0", 0};
    CComm qcom_{"QCOM1", 0};
    CComm bb_{"ZOLBBController", 0};
    std::string msg_;
};

// A change of the network mode goes to the RTK process as its command text
// with the next correction frame, once; a mode without a text sends nothing.
TEST_F(DispatchOnBus, NetworkModeChangeIsSentToTheRtkProcessOnce)
{
    const struct {
        int mode;
        const char* text; // nullptr: nothing is sent
    } steps[] = {
        {0, nullptr}, // as started: nothing changed
        {1, "RTKNETWORK VRS\r\n"},
        {1, nullptr}, // unchanged
        {2, "RTKNETWORK IMAX\r\n"},
        {0, "RTKNETWORK DISABLE\r\n"},
        {7, nullptr},
        {1, "RTKNETWORK VRS\r\n"},
    };
    for (const auto& s : steps) {
        Env()->iRtkNetMode = s.mode;
        ASSERT_EQ(0, Correction());
        const std::string got = Next(mrtk_, s.text ? 3000 : 200);
        if (s.text == nullptr) {
            EXPECT_EQ("", got) << "mode " << s.mode;
            continue;
        }
        EXPECT_EQ(+ECommDataTyp_USRSTR, Kind(got)) << "mode " << s.mode;
        EXPECT_EQ(s.text, Body(got)) << "mode " << s.mode;
    }
    // Nothing but a correction frame carries the change.
    Env()->iRtkNetMode = 2;
    ASSERT_EQ(0, SystemRecord());
    EXPECT_EQ("", Next(mrtk_, 200));
    ASSERT_EQ(0, Correction());
    EXPECT_EQ("RTKNETWORK IMAX\r\n", Body(Next(mrtk_, 3000)));
}

// A pass-through frame of a package that completes no epoch is forwarded to
// QCOM1 at the start of the next message, as a log output of its data bytes.
TEST_F(DispatchOnBus, PassThroughFrameIsForwardedToQcom1)
{
    ASSERT_EQ(0, SystemRecord());
    EXPECT_EQ("", Next(qcom_, 200)) << "nothing waits yet";

    Bytes frame;
    frame.u8(BBMSG_PASSTHROUGH).u8(0).u16(0).zeros(12);
    frame.u8(0).u8(0).u8(0).u16(0).u8(0).u16(40).u32(0).u8(0).u8(0).u16(0); // 40 bits of data
    frame.u8(0xD3).u8(0x00).u8(0x13).u8(0x3E).u8(0xD7);
    frame.at<uint16_t>(2, static_cast<uint16_t>(frame.size()));
    Package p;
    p.AddRaw(frame);
    const std::vector<uint8_t> pkg = p.Build();
    ASSERT_EQ(0, Handle(ECommDataTyp_BBPKG, std::string(8, '\0') + std::string(pkg.begin(), pkg.end()),
                        "ZOLBBController"));
    ASSERT_EQ(1, Env()->stNavStores.iQcomForward);

    ASSERT_EQ(0, SystemRecord());
    const std::string got = Next(qcom_, 3000);
    ASSERT_EQ(ZOL_BUF_HEADER_SIZE + 5u, got.size());
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(got.data());
    EXPECT_EQ(+ECommDataTyp_LOGOUT, b->uiType);
    EXPECT_EQ(got.size(), b->uiSize);
    EXPECT_STREQ("ZOLMain", b->szDevName);
    EXPECT_EQ(std::string("\xD3\x00\x13\x3E\xD7", 5), Body(got));
}

// While the saved baseband period is protected the period stays; the first
// message after the protection time, with nothing waiting on the main
// endpoint, ends it and asks the baseband for the period the logs need.
TEST_F(DispatchOnBus, ProtectionEndsOnlyAfterItsTimeWithNothingWaiting)
{
    const struct {
        const char* name;
        uint64_t agoMs;  // protection started this long ago
        bool waiting;    // a message waits unread on the main endpoint
        bool ends;
    } cases[] = {
        {"within its time", 100, false, false},
        {"after its time", 5000, false, true},
        {"after its time, a message waiting", 5000, true, false},
    };
    CComm peer("COM3", 0);
    ASSERT_EQ(0, peer.Register());
    ASSERT_TRUE(zoltest::WaitOnBus(peer, {"ZOLMain"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StZolEnviroment_t* env = Env();
        env->iSavedBBPeriod = 200;
        env->iCurrentBBPeriod = 200;
        env->iPortectedTime = 3000;
        env->ullProtectStartMs = vl_GetSysTime() - c.agoMs;
        if (c.waiting) {
            const std::string wait(ZOL_BUF_HEADER_SIZE, '\0');
            ASSERT_EQ(0, peer.Send("ZOLMain", ECommType_Data, wait.data(), wait.size()));
            const long long end = zoltest::MonotonicMs() + 3000;
            while (dev_.GetComm()->GetUnReadMsgLen() <= 0 && zoltest::MonotonicMs() < end) {}
            ASSERT_GT(dev_.GetComm()->GetUnReadMsgLen(), 0);
        }
        ASSERT_EQ(0, SystemRecord());
        const std::string got = Next(bb_, c.ends ? 3000 : 200);
        if (c.ends) {
            EXPECT_EQ(0, env->iPortectedTime);
            EXPECT_EQ("$LOG,1000\r\n", Body(got));
            EXPECT_EQ(1000, env->iCurrentBBPeriod);
        } else {
            EXPECT_EQ(3000, env->iPortectedTime);
            EXPECT_EQ("", got);
            EXPECT_EQ(200, env->iCurrentBBPeriod);
        }
        while (dev_.GetComm()->GetUnReadMsgLen() > 0) Next(*dev_.GetComm(), 50);
    }
}

// With 25-ms logs on a 50-ms baseband, a whole-ten-ms epoch that came in
// time has its half epoch (25 ms later) sent on to ZOLMain's own second
// endpoint as a further baseband package; with another minimum period, or an
// epoch stamped 25 ms or more ago, nothing is sent.
TEST_F(DispatchOnBus, HalfEpochIsSentToTheSecondEndpointOnlyFor25msLogs)
{
    CComm* rt = dev_.GetRTComm();
    ASSERT_NE(nullptr, rt);
    ASSERT_TRUE(zoltest::WaitOnBus(*dev_.GetComm(), {"_rt" ZOL_MAIN_DEVICE_NAME}));
    StZolEnviroment_t* env = Env();
    const struct {
        const char* name;
        uint32_t minPeriod;
        uint32_t stampAgoMs;
        int32_t ms;
    } cases[] = {
        // The cases that send nothing come first: the first message on the
        // second endpoint must be the last case's half epoch.
        {"50-ms logs", 50, 0, 100},
        {"epoch stamped 40 ms ago", 25, 40, 200},
        {"25-ms logs, epoch in time", 25, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env->clLogRegistry.SetMinPeriod(c.minPeriod);
        env->iCurrentBBPeriod = 50;
        Package p;
        p.rateHz = 20;
        p.word2 = static_cast<uint32_t>(vl_GetSysTime()) - c.stampAgoMs;
        p.Add(RangeMsg({Obs(3, Status(0, 0), 2.1e7, 1.1e8, 800.0f, 45.0f, 10.0f)}, 2200, c.ms));
        const std::vector<uint8_t> pkg = p.Build();
        ASSERT_EQ(0, Handle(ECommDataTyp_BBPKG, std::string(8, '\0') + std::string(pkg.begin(), pkg.end()),
                            "ZOLBBController"));
        ASSERT_EQ(50, env->iCurrentBBPeriod);
        EXPECT_EQ(c.minPeriod == 25, env->stPackageCopy.stHalf.uiLength > 68) << "the intake builds it";
    }
    env->clLogRegistry.SetMinPeriod(0);

    const std::string got = Next(*rt, 3000);
    ASSERT_GT(got.size(), ZOL_BUF_HEADER_SIZE + 8u + 48u + sizeof(StBBMsgHeader_t));
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(got.data());
    EXPECT_EQ(+ECommDataTyp_BBPKG, b->uiType);
    EXPECT_EQ(got.size(), b->uiSize);
    StBBMsgHeader_t mh;
    memcpy(&mh, got.data() + ZOL_BUF_HEADER_SIZE + 8 + 48, sizeof(mh));
    EXPECT_EQ(+(mh.ucMsgId), BBMSG_RANGE);
    EXPECT_EQ(+(mh.iMs), 325) << "the half epoch of the last case, and nothing before it";
    EXPECT_EQ(+(mh.iCount), 1);
}

// CCBMI sets the base position, is saved as BMICONFIG, and sends ZOLMain a
// MODE BASE command record with the same position and station 0, which in
// turn sets the station.
TEST_F(DispatchOnBus, CcbmiSendsItselfAModeBaseCommand)
{
    const double lat = 31.25, lon = 121.5, hgt = 12.75;
    std::string payload(27, '\0');
    memcpy(&payload[0], &lat, 8);
    memcpy(&payload[9], &lon, 8);
    memcpy(&payload[18], &hgt, 8);
    std::string cmd(ZOL_CMD_HEADER_SIZE, '\0');
    StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(&cmd[0]);
    h->uiTotalLen = static_cast<uint32_t>(ZOL_CMD_HEADER_SIZE + payload.size());
    h->uiCmdId = 60030;
    strcpy(h->szCmdText, "CCBMI 31.25,121.5,12.75\r\n");
    strcpy(h->szParseDev, "ZOLMain");
    strcpy(h->szDestDev, "COM1");
    Env()->iBaseStationId = 55;
    Env()->uiBasePosKind = 0;
    ASSERT_EQ(0, Handle(ECommDataTyp_USRCMD, cmd + payload, "COM1"));

    EXPECT_EQ(3u, Env()->uiBasePosKind);
    EXPECT_EQ(lat, Env()->adBasePos[0]);
    EXPECT_EQ(lon, Env()->adBasePos[1]);
    EXPECT_EQ(hgt, Env()->adBasePos[2]);
    EXPECT_EQ(55, Env()->iBaseStationId) << "CCBMI itself names no station";

    // The saved text.
    std::string saved;
    if (DIR* d = opendir((bus_.Root() + "/ZOLMain").c_str())) {
        while (dirent* e = readdir(d)) {
            if (strstr(e->d_name, "BMICONFIG") == nullptr) continue;
            std::ifstream in(bus_.Root() + "/ZOLMain/" + e->d_name, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            saved = ss.str();
        }
        closedir(d);
    }
    EXPECT_EQ("CCBMI 31.25,121.5,12.75\r\n", saved);

    // The MODE record, sent to ZOLMain's own endpoint.
    std::string mode;
    for (int i = 0; i < 20 && Kind(mode) != ECommDataTyp_USRCMD; ++i) mode = Next(*dev_.GetComm(), 500);
    ASSERT_EQ(1516u, mode.size());
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(mode.data());
    EXPECT_EQ(1516u, b->uiSize);
    EXPECT_STREQ("ZOLMain", b->szDevName);
    const StCmdHeader_t* m = reinterpret_cast<const StCmdHeader_t*>(mode.data() + ZOL_BUF_HEADER_SIZE);
    EXPECT_EQ(1464u, m->uiTotalLen);
    EXPECT_EQ(7u, m->uiCmdId);
    EXPECT_STREQ("mode base 31.250000 121.500000 12.750000\r\n", m->szCmdText);
    EXPECT_STREQ("ZOLMain", m->szParseDev);
    EXPECT_STREQ("ZOLMain", m->szDestDev);
    const std::string body = mode.substr(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE);
    uint32_t uiMode = 0;
    int32_t iStation = -1;
    memcpy(&uiMode, body.data(), 4);
    memcpy(&iStation, body.data() + 4, 4);
    EXPECT_EQ(2u, uiMode);
    EXPECT_EQ(0, iStation);
    EXPECT_EQ(lat, DoubleAt(body, 16));
    EXPECT_EQ(lon, DoubleAt(body, 24));
    EXPECT_EQ(hgt, DoubleAt(body, 32));

    // Handled in turn, it names station 0.
    ASSERT_EQ(0, HandleMessage(mode));
    EXPECT_EQ(0, Env()->iBaseStationId);
    EXPECT_EQ(lat, Env()->adBasePos[0]);
}

} // namespace
