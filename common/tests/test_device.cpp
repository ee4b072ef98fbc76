#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/device/ZolDeviceBase.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/parser/CommandParser.h"

namespace {

using Clock = std::chrono::steady_clock;

// A device whose handler records what it sees and declines when asked.
class TestDevice : public CZolDeviceBase {
public:
    int ProcessMsg(StBuf_t const* msg) override
    {
        seen.emplace_back(reinterpret_cast<const char*>(msg), msg->uiSize);
        return decline;
    }
    int Send_Init_Cmd() override
    {
        ++initCalls;
        return 0;
    }
    std::vector<std::string> seen;
    std::atomic<int> initCalls{0};
    int decline = 0;
};

// An application message built byte by byte.
std::string Msg(uint32_t kind, const std::string& body, uint32_t sizeField = 0, const char* from = "PEER")
{
    StBuf_t h;
    memset(&h, 0, sizeof(h));
    h.uiSize = sizeField != 0 ? sizeField : static_cast<uint32_t>(52 + body.size());
    h.uiType = kind;
    strncpy(h.szDevName, from, sizeof(h.szDevName) - 1);
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + body;
}

StBuf_t Head(const std::string& m)
{
    StBuf_t h;
    memcpy(&h, m.data(), sizeof(h));
    return h;
}

std::string ControlPayload(uint16_t code)
{
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = ZOL_COMM_MAGIC;
    h.usType = code;
    return std::string(reinterpret_cast<char*>(&h), sizeof(h));
}

// Next message of the wanted bus type on a plain endpoint; empty on time-out.
std::string Next(CComm& c, ECommType_t want, unsigned int timeoutMs)
{
    static char buf[65536];
    auto t0 = Clock::now();
    for (;;) {
        auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        if (used >= timeoutMs) return "";
        unsigned long len = sizeof(buf);
        ECommType_t type;
        int r = c.Receive(static_cast<unsigned int>(timeoutMs - used), buf, &len, &type, ECommType_Data);
        if (r == 3) return "";
        if (r == 0 && type == want) return std::string(buf, len);
    }
}

bool WaitKnown(CComm& c, const char* name)
{
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         c.Search(name) != 0 && zoltest::MonotonicMs() < until;)
        Next(c, ECommType_Raw, 50);
    return c.Search(name) == 0;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start());
        m_peer = std::make_unique<CComm>("PEER", 0);
        ASSERT_EQ(0, m_peer->Register());
    }
    // Sends raw bytes of a bus type from the peer to the device.
    void ToDevice(const std::string& bytes, ECommType_t type = ECommType_Data, const char* dev = "DEV")
    {
        ASSERT_TRUE(WaitKnown(*m_peer, dev));
        ASSERT_EQ(0, m_peer->Send(dev, type, bytes.data(), bytes.size()));
    }
    zoltest::TestBus       m_bus;
    std::unique_ptr<CComm> m_peer;
};

TEST(DeviceNoBus, InitWithoutANameLeavesTheDeviceDead)
{
    TestDevice dev;
    EXPECT_EQ(2, dev.Init(nullptr));
    EXPECT_EQ(0, dev.IsAlive());
    EXPECT_EQ(1, dev.MsgHandle());
    EXPECT_EQ(1, dev.Run());
    unsigned char alive = 9;
    int status = 0;
    EXPECT_EQ(0, dev.GetDeviceStatus(&alive, &status));
    EXPECT_EQ(0, alive);
    EXPECT_EQ(1, status);
    EXPECT_EQ(2, dev.Restart(nullptr));
    EXPECT_EQ(2, dev.SetMsgHandle_Priority(-1));
    EXPECT_EQ(0, dev.SetMsgHandle_Priority(75));
}

TEST_F(DeviceTest, InitRegistersTheNameAndTheRtClone)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    EXPECT_EQ(1, dev.IsAlive());
    ASSERT_NE(nullptr, dev.GetComm());
    ASSERT_NE(nullptr, dev.GetRTComm());
    EXPECT_EQ(dev.GetComm()->GetHandle(), dev.GetRTComm()->GetHandle());
    EXPECT_TRUE(WaitKnown(*m_peer, "DEV"));
    EXPECT_TRUE(WaitKnown(*m_peer, "_rtDEV"));
}

// A second device under a live device's name (or its "_rt" name) is
// refused by the registry: its Init fails and it stays dead, while the
// first keeps its name.
TEST_F(DeviceTest, InitUnderALiveDevicesNameFailsAndLeavesTheHolderAlone)
{
    TestDevice first;
    ASSERT_EQ(0, first.Init("DEV"));
    ASSERT_TRUE(WaitKnown(*m_peer, "DEV"));
    for (const char* name : {"DEV", "_rtDEV"}) {
        TestDevice second;
        EXPECT_EQ(1, second.Init(name)) << name;
        EXPECT_EQ(0, second.IsAlive()) << name;
        EXPECT_EQ(1, second.MsgHandle()) << name;
    }
    first.SetRcvTimeOut(2000);
    const std::string m = Msg(9, "still here");
    ASSERT_EQ(0, m_peer->Send("DEV", ECommType_Data, m.data(), m.size()));
    // Table updates may come first.
    for (int i = 0; i < 10 && first.seen.empty() && first.MsgHandle() == 0; ++i) {
    }
    ASSERT_EQ(1u, first.seen.size());
    EXPECT_EQ(m, first.seen[0]);
}

TEST_F(DeviceTest, LongNameIsCutTo31Characters)
{
    TestDevice dev;
    std::string name(40, 'L');
    ASSERT_EQ(0, dev.Init(name.c_str()));
    EXPECT_EQ(std::string(31, 'L'), dev.GetDevName());
    EXPECT_TRUE(WaitKnown(*m_peer, std::string(31, 'L').c_str()));
    // "_rt" and 31 characters do not fit a device name: no second endpoint.
    EXPECT_EQ(nullptr, dev.GetRTComm());
    EXPECT_TRUE(zoltest::SysLogHas(std::string(31, 'L') + ": endpoint _rt" + std::string(31, 'L') +
                                       " not registered",
                                   3));
}

TEST_F(DeviceTest, SendMsgStampsSequenceAndSenderForType1Only)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    ASSERT_TRUE(WaitKnown(*dev.GetComm(), "PEER"));
    std::string m1 = Msg(9, "one", 0, "SPOOF");
    std::string m2 = Msg(9, "two", 0, "SPOOF");
    ASSERT_EQ(0, dev.SendMsg("PEER", ECommType_Data, m1.data(), m1.size()));
    ASSERT_EQ(0, dev.SendMsg("PEER", ECommType_Data, m2.data(), m2.size()));
    std::string r1 = Next(*m_peer, ECommType_Data, 1000), r2 = Next(*m_peer, ECommType_Data, 1000);
    ASSERT_EQ(m1.size(), r1.size());
    ASSERT_EQ(m2.size(), r2.size());
    EXPECT_EQ(0u, Head(r1).uiSeq);
    EXPECT_EQ(1u, Head(r2).uiSeq);
    EXPECT_STREQ("DEV", Head(r1).szDevName);
    EXPECT_STREQ("DEV", Head(r2).szDevName);
    EXPECT_EQ("two", r2.substr(52));

    std::string raw = Msg(9, "raw", 0, "SPOOF");
    ASSERT_EQ(0, dev.SendMsg("PEER", ECommType_Raw, raw.data(), raw.size()));
    EXPECT_EQ(raw, Next(*m_peer, ECommType_Raw, 1000));
    EXPECT_EQ(2u, dev.GetSeq());
}

TEST_F(DeviceTest, SendMsgRefusesBadArguments)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    EXPECT_EQ(2, dev.SendMsg(nullptr, ECommType_Data, "x", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error szDestDevName:(null), eType:1, ulSize:1", 3));
    EXPECT_EQ(2, dev.SendMsg("PEER", ECommType_Data, nullptr, 60));
    EXPECT_EQ(2, dev.SendMsg("PEER", static_cast<ECommType_t>(-1), "x", 1));
    // A type-1 message shorter than its header cannot be stamped.
    EXPECT_EQ(2, dev.SendMsg("PEER", ECommType_Data, "short", 5));
    EXPECT_EQ(0u, dev.GetSeq());
    std::string m = Msg(9, "x");
    EXPECT_EQ(1, dev.SendMsg("NOBODY", ECommType_Data, m.data(), m.size()));
}

TEST_F(DeviceTest, HandledAndDeclinedMessages)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    ToDevice(Msg(8, "package"));
    EXPECT_EQ(0, dev.MsgHandle());
    ASSERT_EQ(1u, dev.seen.size());
    EXPECT_EQ("package", dev.seen[0].substr(52));
    EXPECT_STREQ("PEER", Head(dev.seen[0]).szDevName);

    dev.decline = 1; // unknown kinds fall to the default handling, which accepts them
    ToDevice(Msg(23, "text"));
    EXPECT_EQ(0, dev.MsgHandle());

    dev.SetRcvTimeOut(50);
    EXPECT_EQ(3, dev.MsgHandle());
}

TEST_F(DeviceTest, MessageWhoseSizeExceedsWhatArrivedIsDropped)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    ToDevice(Msg(9, "abc", 5000));
    EXPECT_EQ(0, dev.MsgHandle());
    ToDevice(Msg(9, "abc", 10));
    EXPECT_EQ(0, dev.MsgHandle());
    ToDevice(std::string("tiny"));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_TRUE(dev.seen.empty());
    // The first is said; the two after it are counted for the line a minute
    // later (a flood of them no longer fills the system log).
    EXPECT_TRUE(zoltest::SysLogHas(
        "DEV: message dropped, size 5000, received 55; 1 message(s) whose size disagrees since the last line", 3));
    EXPECT_EQ(1, zoltest::SysLogCount("DEV: message dropped"));

    // A sender name without its terminator reaches the handler terminated.
    std::string m = Msg(9, "ok");
    memset(&m[20], 'N', 32);
    ToDevice(m);
    EXPECT_EQ(0, dev.MsgHandle());
    ASSERT_EQ(1u, dev.seen.size());
    EXPECT_EQ(31u, strlen(Head(dev.seen[0]).szDevName));
}

TEST_F(DeviceTest, InitialisationRequestCallsSendInitCmd)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    for (uint16_t code : {101, 103, 105, 106}) {
        ToDevice(ControlPayload(code), ECommType_Control);
        EXPECT_EQ(0, dev.MsgHandle()) << code;
    }
    EXPECT_EQ(0, dev.initCalls.load());
    ToDevice(ControlPayload(100), ECommType_Control);
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_EQ(1, dev.initCalls.load());
    EXPECT_TRUE(dev.seen.empty());
}

TEST_F(DeviceTest, DPassByMirrorsEveryReceivedMessage)
{
    CComm com2("COM2", 0);
    ASSERT_EQ(0, com2.Register());
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    ASSERT_TRUE(WaitKnown(*dev.GetComm(), "COM2"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;

    auto passBy = [](const char* name, uint32_t action) {
        StPassByInfo_t p;
        memset(&p, 0, sizeof(p));
        strncpy(p.szDevName, name, sizeof(p.szDevName) - 1);
        p.uiAction = action;
        return Msg(ECommDataTyp_DPASSBY_UPDATE, std::string(reinterpret_cast<char*>(&p), sizeof(p)));
    };
    ToDevice(passBy("COM2", 0));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_STREQ("COM2", dev.GetDPassBy().szDevName);
    EXPECT_EQ("", Next(com2, ECommType_Data, 100)); // the update itself is not mirrored

    std::string data = Msg(9, "payload");
    ToDevice(data);
    EXPECT_EQ(0, dev.MsgHandle());
    std::string mirrored = Next(com2, ECommType_Data, 1000);
    ASSERT_EQ(52 + data.size(), mirrored.size());
    EXPECT_EQ(ECommDataTyp_DPASSBY_PKG, Head(mirrored).uiType);
    EXPECT_EQ(52 + data.size(), Head(mirrored).uiSize);
    EXPECT_STREQ("DEV", Head(mirrored).szDevName);
    EXPECT_EQ(data, mirrored.substr(52));

    // Control messages are mirrored too.
    std::string ctrl = ControlPayload(101);
    ToDevice(ctrl, ECommType_Control);
    EXPECT_EQ(0, dev.MsgHandle());
    mirrored = Next(com2, ECommType_Data, 1000);
    EXPECT_EQ(ctrl, mirrored.substr(52));
    EXPECT_EQ(Head(mirrored).uiSeq + 1, dev.GetSeq());

    ToDevice(passBy("COM3", 1)); // another name: stays
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_STREQ("COM2", dev.GetDPassBy().szDevName);
    Next(com2, ECommType_Data, 1000); // that message was mirrored as well
    ToDevice(passBy("COM2", 1));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_STREQ("", dev.GetDPassBy().szDevName);
    Next(com2, ECommType_Data, 1000);
    ToDevice(Msg(9, "after"));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_EQ("", Next(com2, ECommType_Data, 200));

    // A DPASSBY update too short for its body is refused.
    ToDevice(Msg(ECommDataTyp_DPASSBY_UPDATE, "COM2"));
    EXPECT_EQ(1, dev.MsgHandle());
    EXPECT_STREQ("", dev.GetDPassBy().szDevName);
}

TEST_F(DeviceTest, UpdateDPassByTable)
{
    TestDevice dev;
    EXPECT_EQ(1, dev.UpdateDPassByDevTable(nullptr));
    StPassByInfo_t p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szDevName, "COM1");
    p.uiAction = 7; // unknown action: nothing
    EXPECT_EQ(0, dev.UpdateDPassByDevTable(&p));
    EXPECT_STREQ("", dev.GetDPassBy().szDevName);
    EXPECT_EQ(0, dev.SendDPassByPkg(nullptr, 10, 0));
}

TEST_F(DeviceTest, BinaryCommandIsForwardedToTheMainDevice)
{
    CComm mainDev("ZOLMain", 0);
    ASSERT_EQ(0, mainDev.Register());
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    ASSERT_TRUE(WaitKnown(*dev.GetComm(), "ZOLMain"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    std::string cmd = Msg(ECommDataTyp_USRCMD, std::string(1360, 'c'));
    ToDevice(cmd);
    EXPECT_EQ(0, dev.MsgHandle());
    std::string fwd = Next(mainDev, ECommType_Data, 1000);
    ASSERT_EQ(cmd.size(), fwd.size());
    EXPECT_EQ(cmd.substr(52), fwd.substr(52));
    EXPECT_STREQ("DEV", Head(fwd).szDevName);
    EXPECT_EQ(0u, Head(fwd).uiSeq);
}

TEST_F(DeviceTest, BinaryCommandWithoutMainDeviceFails)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    ToDevice(Msg(ECommDataTyp_USRCMD, "x"));
    EXPECT_EQ(1, dev.MsgHandle());
    EXPECT_TRUE(zoltest::SysLogHas(" failed to been sent to ZOLMain", 7));
}

TEST_F(DeviceTest, CommandTextIsParsedAndARefusalLogged)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    ToDevice(Msg(ECommDataTyp_USRSTR, "FOO BAR\r\n"));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_TRUE(zoltest::SysLogHas("Input FOO BAR", 6));
    EXPECT_TRUE(zoltest::SysLogHas("Input:FOO BAR\r\n<PARSING FAILD NO MATCHING FUNC  FOO", 4));
    EXPECT_EQ("", Next(*m_peer, ECommType_Data, 100)); // nothing sent on
}

TEST_F(DeviceTest, CommandRefusedByItsHandlerIsLoggedWithTheHandlersText)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    ToDevice(Msg(ECommDataTyp_USRSTR, "MODE FOO\r\n"));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_TRUE(zoltest::SysLogHas("Input:MODE FOO\r\n<PARSING FAILD GRAMMAR ERROR,FOO", 4));
    EXPECT_EQ("", Next(*m_peer, ECommType_Data, 100));
}

// A LOG handler that names the port of its first parameter word, as the
// log-request handler does.
int PortNamingLog(const char* param, char*, void* out, int* outLen, int, const char*)
{
    memset(out, 0, 52);
    memcpy(out, param, strcspn(param, " "));
    *outLen = 52;
    return 0;
}

// Puts a handler into the LOG slot of the command table for one test.
class LogHandlerSwap {
public:
    explicit LogHandlerSwap(CmdHandler_t handler)
    {
        HashSearch_FuncPt("LOG", HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, nullptr, &m_slot);
        m_saved = HashList_CmdName[m_slot].pfnHandler;
        HashList_CmdName[m_slot].pfnHandler = handler;
    }
    ~LogHandlerSwap() { HashList_CmdName[m_slot].pfnHandler = m_saved; }

private:
    int          m_slot = 0;
    CmdHandler_t m_saved = nullptr;
};

TEST_F(DeviceTest, ParsedCommandGoesAsABinaryCommandToItsDestination)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    LogHandlerSwap swap(PortNamingLog);
    CComm sink("COM2", 0);
    ASSERT_EQ(0, sink.Register());
    ASSERT_TRUE(WaitKnown(*m_peer, "COM2"));

    // Typed, and as the NVM device hands a saved command back: without a
    // line end, with or without a closing NUL.
    const std::string texts[] = {"log COM2 GPGGA ONTIME 1\r\n", "log COM2 GPGGA ONTIME 1",
                                 std::string("log COM2 GPGGA ONTIME 1\0", 24)};
    for (const std::string& text : texts) {
        ToDevice(Msg(ECommDataTyp_USRSTR, text));
        EXPECT_EQ(0, dev.MsgHandle());
        std::string m = Next(sink, ECommType_Data, 2000);
        ASSERT_EQ(52u + 1360u + 52u, m.size()) << text;
        StBuf_t h = Head(m);
        EXPECT_EQ(ECommDataTyp_USRCMD, h.uiType);
        EXPECT_EQ(m.size(), h.uiSize);
        EXPECT_STREQ("DEV", h.szDevName);
        StCmdHeader_t rec;
        memcpy(&rec, m.data() + 52, sizeof(rec));
        EXPECT_EQ(1360u + 52u, rec.uiTotalLen);
        EXPECT_EQ(1u, rec.uiCmdId);
        EXPECT_STREQ("log COM2 GPGGA ONTIME 1\r\n", rec.szCmdText);
        EXPECT_STREQ("DEV", rec.szParseDev);
        EXPECT_STREQ("COM2", rec.szDestDev);
        EXPECT_STREQ("COM2", m.data() + 52 + 1360);
    }
}

TEST_F(DeviceTest, ParsedCommandForAnUnknownDeviceIsLoggedAndNotSent)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    LogHandlerSwap swap(PortNamingLog);
    ToDevice(Msg(ECommDataTyp_USRSTR, "LOG COM9 GPGGA\r\n"));
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_TRUE(zoltest::SysLogHas("Input:LOG COM9 GPGGA\r\n<NO_MATCH_DEVICE: COM9", 4));
    EXPECT_EQ("", Next(*m_peer, ECommType_Data, 100));
}

// A device whose "_rt" endpoint has a socket of its own and is read first,
// as ZOLMain's is.
class SeparateRtDevice : public TestDevice {
public:
    int InitRTComm() override
    {
        m_pclRTComm = new CComm((std::string("_rt") + m_szDevName).c_str(), 0);
        return m_pclRTComm->Register();
    }
    int ReceiveMsg(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type,
                   ECommType_t filter) override
    {
        if (m_pclRTComm->GetUnReadMsgLen() > 0) return m_pclRTComm->Receive(timeout, buffer, length, type, filter);
        return m_pclComm->Receive(timeout, buffer, length, type, filter);
    }
};

// The table that names a device which has just come on the bus reaches both
// sockets; a command read from the "_rt" one has seen it, while the main
// endpoint's copy still waits. The command, and what the device sends
// itself, reach the newcomer all the same.
TEST_F(DeviceTest, DeviceThatJustCameOnTheBusIsKnownToACommandFromTheRtEndpointAndToSends)
{
    SeparateRtDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    LogHandlerSwap swap(PortNamingLog);
    ASSERT_TRUE(WaitKnown(*m_peer, "_rtDEV"));
    // Registered once every member's copy of its table has been sent.
    CComm sink("COM2", 0);
    ASSERT_EQ(0, sink.Register());
    // The main endpoint has not read it yet.
    ASSERT_LT(Comm_SearchNameIdx(&dev.GetComm()->GetHandle()->stDevTable, "COM2"), 0);
    ToDevice(Msg(ECommDataTyp_USRSTR, "log COM2 GPGGA ONTIME 1\r\n"), ECommType_Data, "_rtDEV");
    EXPECT_EQ(0, dev.MsgHandle());
    EXPECT_EQ(0, zoltest::SysLogCount("NO_MATCH_DEVICE"));
    std::string m = Next(sink, ECommType_Data, 2000);
    ASSERT_EQ(52u + 1360u + 52u, m.size());
    EXPECT_EQ(ECommDataTyp_USRCMD, Head(m).uiType);

    // Another newcomer, then anything read from the "_rt" endpoint: a send
    // of the device's own goes out on the main endpoint and arrives.
    CComm late("LATE", 0);
    ASSERT_EQ(0, late.Register());
    ToDevice(Msg(37, "mark"), ECommType_Data, "_rtDEV");
    EXPECT_EQ(0, dev.MsgHandle());
    ASSERT_EQ(2u, dev.seen.size());
    const std::string event = Msg(37, "x");
    EXPECT_EQ(0, dev.GetComm()->Send("LATE", ECommType_Data, event.data(), event.size()));
    EXPECT_EQ(event.size(), Next(late, ECommType_Data, 2000).size());
}

TEST_F(DeviceTest, ProvisioningValuesNeverReachTheSystemLog)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    dev.decline = 1;
    const std::string key = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    // A wrong CRC word: refused, so the line is logged twice.
    ToDevice(Msg(ECommDataTyp_USRSTR, "#TEV SET UNIQUEKEY " + key + " 6BD9D3BD\r\n"));
    EXPECT_EQ(0, dev.MsgHandle());
    const std::string masked = "#TEV SET UNIQUEKEY " + std::string(64, '*') + " ********";
    EXPECT_TRUE(zoltest::SysLogHas("Input " + masked, 6));
    EXPECT_TRUE(zoltest::SysLogHas("Input:" + masked + "\r\n<PARSING FAILD PARAMETER ERROR,", 4));
    for (const zoltest::SysLogLine& line : zoltest::ReadSysLog())
        EXPECT_EQ(line.text.find(key.substr(0, 16)), std::string::npos) << line.text;
}

TEST_F(DeviceTest, SendCommDataUsrStrGoesToItselfByDefault)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(2000);
    EXPECT_EQ(2, dev.SendCommData_USRSTR(nullptr, nullptr));
    ASSERT_EQ(0, dev.SendCommData_USRSTR("LOG GPGGA\r\n", nullptr));
    EXPECT_EQ(0, dev.MsgHandle());
    ASSERT_EQ(1u, dev.seen.size());
    StBuf_t h = Head(dev.seen[0]);
    EXPECT_EQ(ECommDataTyp_USRSTR, h.uiType);
    EXPECT_EQ(52u + 11u, h.uiSize);
    EXPECT_EQ("LOG GPGGA\r\n", dev.seen[0].substr(52));
    EXPECT_EQ(0u, h.uiSeq);
    EXPECT_EQ(2, dev.SendCommData_USRSTR(std::string(65485, 'x').c_str(), nullptr));
    EXPECT_EQ(1, dev.SendCommData_USRSTR("x", "NOBODY"));
}

// The clock the repeated lines count on, driven by the tests.
uint64_t g_ullLoopClockMs = 0;
uint64_t LoopClockMs() { return g_ullLoopClockMs; }

// A count left waiting (its condition came again within its minute, then no
// more) is written by the device's own message loop once the minute is up,
// while no message comes: every program on the device base has it written
// without a pass of its own.
TEST_F(DeviceTest, TheMessageLoopWritesAWaitingCountOnceItsMinuteIsUp)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(20);
    g_ullLoopClockMs = 1000;
    SetRepeatedLineClock(LoopClockMs);
    {
        RepeatedLine line;
        SayRepeated(line, 3, "DEV test: condition %d came; %u since the last report\n", 1);
        SayRepeated(line, 3, "DEV test: condition %d came; %u since the last report\n", 2);
        EXPECT_EQ(3, dev.MsgHandle()) << "nothing arrives";
        EXPECT_EQ(1, zoltest::SysLogCount("DEV test: condition"));
        g_ullLoopClockMs += 59999;
        EXPECT_EQ(3, dev.MsgHandle());
        EXPECT_EQ(1, zoltest::SysLogCount("DEV test: condition")) << "the minute is not up";
        g_ullLoopClockMs += 1;
        EXPECT_EQ(3, dev.MsgHandle());
        EXPECT_EQ(1, zoltest::SysLogCount("DEV test: condition 2 came; 1 since the last report"));
    }
    SetRepeatedLineClock(nullptr);
}

// Counts messages handled on the message thread.
class ThreadDevice : public CZolDeviceBase {
public:
    int ProcessMsg(StBuf_t const* msg) override
    {
        if (msg->uiType == 37) ++events;
        return 0;
    }
    std::atomic<int> events{0};
    // Ends the message thread without ending the process.
    bool Stop() { return StopThreads(5000); }
};

TEST_F(DeviceTest, RunHandlesMessagesOnItsOwnThread)
{
    // The device outlives the test (its thread may still be in a receive);
    // the thread is stopped at the end, so that it does not run on while the
    // process tears down the bus library's statics at exit.
    static ThreadDevice* dev = new ThreadDevice;
    ASSERT_EQ(0, dev->Init("DEV"));
    dev->SetRcvTimeOut(20);
    ASSERT_EQ(0, dev->Run());
    ToDevice(Msg(37, "event"));
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         dev->events.load() == 0 && zoltest::MonotonicMs() < until;)
        vl_SleepTask(5);
    EXPECT_EQ(1, dev->events.load());
    EXPECT_TRUE(dev->Stop());
}

TEST_F(DeviceTest, ReplayAndRecordStreams)
{
    TestDevice dev;
    ASSERT_EQ(0, dev.Init("DEV"));
    dev.SetRcvTimeOut(10);
    FILE* replay = tmpfile();
    FILE* record = tmpfile();
    std::string m = Msg(8, "from file");
    fwrite(m.data(), 1, m.size(), replay);
    std::string bad = Msg(8, "", 20);
    fwrite(bad.data(), 1, bad.size(), replay);
    rewind(replay);
    dev.SetReplayStream(replay);
    dev.SetRecordStream(record);
    EXPECT_EQ(0, dev.MsgHandle());
    ASSERT_EQ(1u, dev.seen.size());
    EXPECT_EQ(m, dev.seen[0]);
    EXPECT_NE(0, dev.MsgHandle()); // size below 52
    EXPECT_NE(0, dev.MsgHandle()); // end of the stream
    dev.SetReplayStream(nullptr);
    dev.SetRecordStream(nullptr);
    rewind(record);
    char buf[128];
    size_t n = fread(buf, 1, sizeof(buf), record);
    EXPECT_EQ(m, std::string(buf, n));
    fclose(replay);
    fclose(record);
}

TEST(DeviceNoBus, DebugHookAndSampleTime)
{
    TestDevice dev;
    EXPECT_EQ(2, dev.DebugLog(ECommDebug_Error, nullptr, 5UL));
    EXPECT_EQ(2, dev.DebugLog(ECommDebug_Error, "x", 0UL));
    EXPECT_EQ(2, dev.DebugLog(static_cast<ECommDebugLevel_t>(-1), "x", 1UL));
    EXPECT_EQ(0, dev.DebugLog(ECommDebug_Error, "value %s", "ok"));
    OEM4_BINARY_HEADER h;
    EXPECT_EQ(2, dev.GetSysCurrentTime(nullptr, &h));
    StBuf_t msg;
    memset(&msg, 0, sizeof(msg));
    EXPECT_EQ(2, dev.GetSysCurrentTime(&msg, &h));
    const uint8_t expect[28] = {0xAA, 0x44, 0x12, 28, 43, 0, 0, 32, 0, 0, 230, 0, 0, 0,
                                0xD2, 0x04, 0x4A, 0x01, 0x44, 0x00, 0, 0, 0, 0, 0, 0, 112, 0};
    EXPECT_EQ(0, memcmp(expect, &h, 28));
}

TEST_F(DeviceTest, ExitUnregistersAndEndsTheProcess)
{
    EXPECT_EXIT(
        {
            TestDevice dev;
            dev.Init("DEV");
            dev.Exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}


// A device busy on its message thread: every message it handles reads its
// own members, as a real device's handler does.
class BusyDevice : public CZolDeviceBase {
public:
    int ProcessMsg(StBuf_t const* msg) override
    {
        handled.fetch_add(1);
        lastKind = msg->uiType;
        return 0;
    }
    std::atomic<int> handled{0};
    uint32_t lastKind = 0;
};

TEST_F(DeviceTest, ExitStopsTheMessageThreadBeforeTheEndpointCloses)
{
    // Messages keep arriving while the device exits from its main thread:
    // the message thread must have stopped before the endpoint's handle is
    // released and the device object is torn down with the process.
    EXPECT_EXIT(
        {
            static BusyDevice dev;
            if (dev.Init("DEV") != 0 || dev.Run() != 0) _exit(4);
            std::thread flood([] {
                CComm peer("FLOOD", 0);
                if (peer.Register() != 0 || !WaitKnown(peer, "DEV")) _exit(5);
                std::string m = Msg(37, std::string(200, 'x'));
                for (;;) {
                    peer.Send("DEV", ECommType_Data, m.data(), m.size());
                    std::this_thread::yield();
                }
            });
            flood.detach();
            for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
                 dev.handled.load() < 50 && zoltest::MonotonicMs() < until;)
                vl_SleepTask(5);
            if (dev.handled.load() < 50) _exit(6);
            dev.Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DeviceTest, ExitFromTheMessageThreadItselfEndsTheProcess)
{
    // A handler that ends the device runs on the message thread: Exit must
    // not wait for the thread it runs on.
    class ExitingDevice : public CZolDeviceBase {
    public:
        int ProcessMsg(StBuf_t const* msg) override
        {
            if (msg->uiType == ECommDataTyp_EXIT) Exit(9);
            return 0;
        }
    };
    EXPECT_EXIT(
        {
            static ExitingDevice dev;
            if (dev.Init("DEV") != 0 || dev.Run() != 0) _exit(4);
            CComm peer("PEER2", 0);
            if (peer.Register() != 0 || !WaitKnown(peer, "DEV")) _exit(5);
            std::string m = Msg(ECommDataTyp_EXIT, "ExitFromUser");
            peer.Send("DEV", ECommType_Data, m.data(), m.size());
            for (;;) vl_SleepTask(100);
        },
        ::testing::ExitedWithCode(9), "");
}

} // namespace
