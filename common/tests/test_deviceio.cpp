// Port device base CZolDeviceIO on a private bus, driven pass by pass: what
// it frames and sends from the port, what it writes to the port, the
// transmit-mode filter, pass-through and the interface mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolDeviceIO.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"

namespace {

// A port whose physical side is a queue of reads and a string of writes.
class FakePort : public CZolDeviceIO {
public:
    int ReadPHYDevice(char* buffer, int size) override
    {
        if (reads.empty()) return 0;
        std::string r = reads.front();
        reads.pop_front();
        if (r == "DEFAULT") return ZOL_IO_READ_DEFAULT_REQUEST;
        int n = static_cast<int>(r.size()) < size ? static_cast<int>(r.size()) : size;
        memcpy(buffer, r.data(), static_cast<size_t>(n));
        return n;
    }
    int WritePHYDevice(char const* data, int length) override
    {
        written.append(data, static_cast<size_t>(length));
        return length;
    }
    int ProcessMsg(StBuf_t*) override { return 1; }
    // The period of the refusal report, shortened for a test.
    void SetRefusalReportMs(uint64_t ms) { m_clPortCmd.Refusals().SetReportPeriodMs(ms); }
    std::deque<std::string> reads;
    std::string written;
};

// A bus endpoint for the test itself.
class Peer {
public:
    explicit Peer(const char* name) : comm_(name, 0) { comm_.Register(); }
    // Next data message of the given kind within the time, as bytes.
    bool Next(uint32_t kind, std::string* msg, int timeoutMs = 2000)
    {
        static char buf[65536];
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            unsigned long len = sizeof(buf);
            ECommType_t type;
            if (comm_.Receive(50, buf, &len, &type, ECommType_Data) != 0) continue;
            if (type != ECommType_Data || len < ZOL_BUF_HEADER_SIZE) continue;
            StBuf_t head;
            memcpy(&head, buf, sizeof(head));
            if (head.uiType != kind) continue;
            msg->assign(buf, len);
            return true;
        }
        return false;
    }
    CComm& Comm() { return comm_; }

private:
    CComm comm_;
};

std::string Msg(uint32_t kind, const std::string& body, uint32_t dataClass = 0)
{
    StBuf_t head;
    memset(&head, 0, sizeof(head));
    head.uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + body.size());
    head.uiType = kind;
    head.uiSeq = dataClass;
    snprintf(head.szDevName, sizeof(head.szDevName), "%s", "TEST");
    return std::string(reinterpret_cast<const char*>(&head), sizeof(head)) + body;
}

StBuf_t* AsBuf(std::string& s) { return reinterpret_cast<StBuf_t*>(&s[0]); }

std::string PassByInfo(const char* name, uint32_t action)
{
    StPassByInfo_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.szDevName, sizeof(info.szDevName), "%s", name);
    info.uiAction = action;
    return std::string(reinterpret_cast<const char*>(&info), sizeof(info));
}

// An interface-mode record: command record, then port, receive mode,
// transmit mode and responses flag.
std::string InterfaceModeMsg(const char* port, uint32_t rx, uint32_t tx, const char* text)
{
    StCmdHeader_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.uiCmdId = 3;
    snprintf(rec.szCmdText, sizeof(rec.szCmdText), "%s", text);
    char payload[44];
    memset(payload, 0, sizeof(payload));
    snprintf(payload, 32, "%s", port);
    uint32_t v[3] = {rx, tx, 1};
    memcpy(payload + 32, v, sizeof(v));
    rec.uiTotalLen = sizeof(rec) + sizeof(payload);
    return Msg(0, std::string(reinterpret_cast<const char*>(&rec), sizeof(rec)) + std::string(payload, sizeof(payload)));
}

std::string Rtcm3(int msgNum, int payloadLen)
{
    std::string f = {'\xD3', static_cast<char>(payloadLen >> 8), static_cast<char>(payloadLen & 0xff)};
    for (int i = 0; i < payloadLen; ++i) f.push_back(static_cast<char>(i));
    f[3] = static_cast<char>(msgNum >> 4);
    f[4] = static_cast<char>((msgNum & 0xf) << 4);
    unsigned int crc = crc24q_hash(0, f.data(), static_cast<int>(f.size()));
    f.push_back(static_cast<char>(crc >> 16));
    f.push_back(static_cast<char>(crc >> 8));
    f.push_back(static_cast<char>(crc));
    return f;
}

std::string Odometer(int type, const std::string& payload)
{
    std::string f = {'\xAA', '\x44', '\xB1', static_cast<char>(type), static_cast<char>(payload.size()), 0, 0, 0};
    f += payload;
    unsigned int crc = CalculateCRC32(f.data(), static_cast<int>(f.size()));
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(crc >> (8 * i)));
    return f;
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class DeviceIOTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.Start()); }
    // A started port; the bus thread's receive returns after 100 ms.
    void StartPort(FakePort& port, const char* name, int loadSaved = 0)
    {
        ASSERT_EQ(port.Init(name, loadSaved, 0, 1, 0), 0);
        port.SetRcvTimeOut(100);
        // The wake-up the port sends itself at start.
        port.MsgHandle();
    }
    zoltest::TestBus m_bus;
};

TEST_F(DeviceIOTest, LongCommandTextGoesOutCutTo1024BytesAndIsRefused)
{
    Peer sink("SINK");
    FakePort port;
    StartPort(port, "COM1");
    std::string info = PassByInfo("SINK", 0);
    ASSERT_EQ(port.UpdateDPassByDevTable(reinterpret_cast<StPassByInfo_t*>(&info[0])), 0);
    std::string line = "LOG " + std::string(1994, 'A') + "\r\n"; // 2000 bytes
    ASSERT_EQ(port.IODataHandle(&line[0], static_cast<int>(line.size())), 0);
    // The bus thread takes the text from the line queue; the DPASSBY copy
    // shows it as a command text of the port.
    for (int i = 0; i < 4; ++i) port.MsgHandle();
    std::string copy;
    bool found = false;
    while (sink.Next(ECommDataTyp_DPASSBY_PKG, &copy, 500)) {
        StBuf_t inner;
        ASSERT_GE(copy.size(), 2 * sizeof(StBuf_t));
        memcpy(&inner, copy.data() + ZOL_BUF_HEADER_SIZE, sizeof(inner));
        if (inner.uiType != ECommDataTyp_USRSTR) continue;
        found = true;
        EXPECT_EQ(inner.uiSize, 1076u);
        EXPECT_EQ(copy.size(), 52u + 1076u);
        EXPECT_EQ(copy.substr(2 * ZOL_BUF_HEADER_SIZE, 1024), line.substr(0, 1024));
        break;
    }
    EXPECT_TRUE(found);
    for (int i = 0; i < 4 && port.written.empty(); ++i) port.MsgHandle();
    char want[64];
    int n = CZolDeviceIO::NEMAPrintf(want, sizeof(want), "$command is to long!");
    EXPECT_EQ(port.written, std::string(want, static_cast<size_t>(n)));
}

TEST_F(DeviceIOTest, TransmitModeFilterByDataClass)
{
    FakePort port;
    StartPort(port, "COM1");
    const uint32_t txModes[] = {21, 1, 2, 3, 4, 14, 24, 0};
    const uint32_t classes[] = {2, 49, 50, 52, 56, 0, 9};
    for (uint32_t tx : txModes) {
        std::string mode = InterfaceModeMsg("COM1", 21, tx, "INTERFACEMODE COM1 AUTOMATIC X ON\r\n");
        ASSERT_EQ(port.SetInterfaceMode(AsBuf(mode)), 0);
        ASSERT_EQ(port.GetTxMode(), tx);
        for (uint32_t cls : classes) {
            bool want = true;
            if (tx != 21) {
                if (cls == 2) want = (tx & 1) != 0;
                if (cls == 49) want = tx == 4;
                if (cls == 50) want = tx == 14;
                if (cls == 52) want = tx == 2;
                if (cls == 56) want = tx == 24;
            }
            for (uint32_t kind : {ECommDataTyp_LOGOUT, ECommDataTyp_DATALOG}) {
                port.written.clear();
                std::string m = Msg(kind, "LOGBODY", cls);
                port.MsgHandle_Default(AsBuf(m));
                EXPECT_EQ(port.written == "LOGBODY", want) << "tx " << tx << " class " << cls << " kind " << kind;
            }
        }
    }
    // The last mode set is saved as the port's interface-mode setting.
    EXPECT_EQ(ReadFileText(m_bus.Root() + "/COM1/COM1_INTERFACEMODE.LastOne"), "INTERFACEMODE COM1 AUTOMATIC X ON\r\n");
}

TEST_F(DeviceIOTest, BinaryLog7012IsNeverWritten)
{
    FakePort port;
    StartPort(port, "COM1");
    struct Case {
        unsigned char id0, id1;
        bool written;
    } cases[] = {{0x64, 0x1B, false}, {0x65, 0x1B, true}, {0x2A, 0x00, true}};
    for (const Case& c : cases) {
        std::string body = {'\xAA', '\x44', '\x12', '\x1C', static_cast<char>(c.id0), static_cast<char>(c.id1), 0, 0};
        port.written.clear();
        std::string m = Msg(ECommDataTyp_LOGOUT, body);
        port.MsgHandle_Default(AsBuf(m));
        EXPECT_EQ(!port.written.empty(), c.written) << (c.id0 | (c.id1 << 8));
    }
}

TEST_F(DeviceIOTest, PassThroughOf200BytesGoesOutAsPackagesOf80_80_40)
{
    // The receiver status record the packages carry.
    StVmrZolHeader_t head;
    memset(&head, 0, sizeof(head));
    head.ullTime = vl_GetSysTime();
    head.aucSync[0] = 0xAA;
    head.aucSync[1] = 0x44;
    head.aucSync[2] = 0xB5;
    head.ucIdle = 50;
    head.ucGnssSys = 0;
    head.ucTimeStatus = 180;
    head.usWeek = 2100;
    head.uiMs = 345600000;
    head.uiRxStatus = 0x1a2b;
    head.ucLeapSec = 18;
    {
        std::ofstream f(m_bus.Root() + "/timefile.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(&head), sizeof(head));
    }
    Peer sink("SINK");
    FakePort port;
    StartPort(port, "COM1");
    std::string info = PassByInfo("SINK", 0);
    port.UpdatePassByDevTable(reinterpret_cast<StPassByInfo_t*>(&info[0]));
    std::string data;
    for (int i = 0; i < 200; ++i) data.push_back(static_cast<char>(i % 7 == 0 ? '\\' : (i % 5 == 0 ? 0x01 : 'a' + i % 26)));
    port.reads.push_back(data);
    port.IODataHandle();
    std::regex re("#PASSBYCOM1,50,GPS,FINESTEERING,2100,345600000,1a2b,0,18,([0-9]+);([0-9]+),(.*)\\*([0-9a-f]{8})\r\n");
    std::vector<int> counts;
    std::string decoded;
    std::string pkg;
    while (counts.size() < 3 && sink.Next(ECommDataTyp_PASSBY_PKG, &pkg)) {
        std::string text = pkg.substr(ZOL_BUF_HEADER_SIZE);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, re)) << text;
        EXPECT_LT(std::stoi(m[1]), 5000) << "handling delay";
        counts.push_back(std::stoi(m[2]));
        char crc[9];
        snprintf(crc, sizeof(crc), "%08x", CalculateCRC32(text.data() + 1, static_cast<int>(text.size()) - 12));
        EXPECT_EQ(m[4], crc);
        // Undo the escaping: "\\" is one backslash, "\xhh" one byte.
        std::string esc = m[3];
        for (size_t i = 0; i < esc.size(); ++i) {
            if (esc[i] == '\\' && i + 1 < esc.size() && esc[i + 1] == '\\') {
                decoded.push_back('\\');
                ++i;
            } else if (esc[i] == '\\' && i + 3 < esc.size() && esc[i + 1] == 'x') {
                decoded.push_back(static_cast<char>(std::stoi(esc.substr(i + 2, 2), nullptr, 16)));
                i += 3;
            } else {
                decoded.push_back(esc[i]);
            }
        }
    }
    EXPECT_EQ(counts, (std::vector<int>{80, 80, 40}));
    EXPECT_EQ(decoded, data);
}

TEST_F(DeviceIOTest, PasscomToAscEscapesAndStopsAtCapacity)
{
    const unsigned char in[] = {'a', '\\', 0x00, 0xFF, '~', 0x7F};
    char out[64];
    EXPECT_EQ(CZolDeviceIO::PasscomToASC(in, sizeof(in), out, sizeof(out)), 16);
    EXPECT_STREQ(out, "a\\\\\\x00\\xff~\\x7f");
    char small[6];
    EXPECT_EQ(CZolDeviceIO::PasscomToASC(in, sizeof(in), small, sizeof(small)), 3);
    EXPECT_STREQ(small, "a\\\\");
}

TEST_F(DeviceIOTest, NemaPrintfChecksumAndLineEnds)
{
    char buf[64];
    int n = CZolDeviceIO::NEMAPrintf(buf, sizeof(buf), "$devicename,%s\r\n", "COM1");
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "$devicename,COM1*43\r\n");
    n = CZolDeviceIO::NEMAPrintf(buf, sizeof(buf), "$command,%s,response: OK", "log version");
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "$command,log version,response: OK*44\r\n");
    // Cut to fit, checksum of what is left.
    char tiny[16];
    n = CZolDeviceIO::NEMAPrintf(tiny, sizeof(tiny), "$devicename,%s", "COM1");
    EXPECT_EQ(n, 15);
    EXPECT_EQ(strlen(tiny), 15u);
    std::string t(tiny, 10);
    char want[8];
    snprintf(want, sizeof(want), "*%02X\r\n", CalculateNMEACheckSum(9, t.data() + 1));
    EXPECT_EQ(std::string(tiny + 10), want);
}

TEST_F(DeviceIOTest, DeviceNameSentenceOncePerProcessOnComPortsEveryTimeElsewhere)
{
    Peer nvm("NVM"); // takes the load requests; the test answers for it
    FakePort com1, icom1;
    StartPort(com1, "COM1", 1);
    StartPort(icom1, "ICOM1", 1);
    // Output is held back until the saved configuration is loaded.
    std::string log = Msg(ECommDataTyp_LOGOUT, "EARLY");
    com1.MsgHandle_Default(AsBuf(log));
    EXPECT_EQ(com1.written, "");
    for (int i = 0; i < 2; ++i) {
        std::string loaded = Msg(ECommDataTyp_CONFIG_LOADED, "");
        com1.MsgHandle_Default(AsBuf(loaded));
        std::string loaded2 = Msg(ECommDataTyp_CONFIG_LOADED, "");
        icom1.MsgHandle_Default(AsBuf(loaded2));
    }
    EXPECT_EQ(com1.written, "$devicename,COM1*43\r\n");
    EXPECT_EQ(icom1.written, "$devicename,ICOM1*0A\r\n$devicename,ICOM1*0A\r\n");
    com1.MsgHandle_Default(AsBuf(log));
    EXPECT_EQ(com1.written, "$devicename,COM1*43\r\nEARLY");
}

TEST_F(DeviceIOTest, FramesFromThePortReachZolMainByKind)
{
    Peer main("ZOLMain");
    FakePort port;
    StartPort(port, "COM1");
    std::string frame = Rtcm3(1005, 19);
    std::string odo1 = Odometer(1, std::string("\x01\x00\x00\x00\x05\x01\x03\x14\x11\x22\x33\x44", 12));
    std::string odo16 = Odometer(16, "xyz");
    std::string stream = std::string("\x01\x02", 2) + frame + odo1 + odo16;
    ASSERT_EQ(port.IODataHandle(&stream[0], static_cast<int>(stream.size())), 0);
    std::string msg;
    ASSERT_TRUE(main.Next(ECommDataTyp_RTCM, &msg));
    StBuf_t head;
    memcpy(&head, msg.data(), sizeof(head));
    EXPECT_EQ(std::string(head.szDevName), "COM1");
    EXPECT_EQ(head.uiSize, 52u + 8u + 19u);
    EXPECT_EQ(msg.substr(52, 8), std::string("\x03\x00\x00\x00\xED\x03\x13\x00", 8));
    EXPECT_EQ(msg.substr(60), frame.substr(3, 19));
    EXPECT_NE(port.GetLastRtcmTime(), 0u);
    // The automatic detection keeps RTCM 3 for three searches before it
    // takes another binary format; more reads let it move on.
    for (int i = 0; i < 4; ++i) {
        std::string none;
        port.IODataHandle(&none[0], 0);
    }
    ASSERT_TRUE(main.Next(ECommDataTyp_ODO1, &msg));
    EXPECT_EQ(msg.substr(52, 8), std::string("\x06\x00\x00\x00\x01\x00\x0c\x00", 8));
    ASSERT_TRUE(main.Next(ECommDataTyp_ODO2, &msg));
    EXPECT_EQ(msg.substr(60), "xyz");
}

TEST_F(DeviceIOTest, ReceiveModeSelectsTheFramer)
{
    Peer main("ZOLMain");
    FakePort port;
    StartPort(port, "COM1");
    // RTCM 3 only: a command line is not framed, a frame still goes.
    std::string mode = InterfaceModeMsg("COM1", 14, 21, "CONFIG RXMODE COM1 RTCMV3\r\n");
    ASSERT_EQ(port.MsgHandle_Default(AsBuf(mode)), 0);
    EXPECT_EQ(port.GetRxMode(), 14u);
    std::string text = "LOG VERSION\r\n";
    port.IODataHandle(&text[0], static_cast<int>(text.size()));
    ASSERT_NE(port.GetFramerSet().GetSelected(), nullptr);
    EXPECT_EQ(port.GetFramerSet().GetSelected()->GetType(), ERecvDataType_RTCM30);
    std::string frame = Rtcm3(1077, 30);
    port.IODataHandle(&frame[0], static_cast<int>(frame.size()));
    std::string msg;
    EXPECT_TRUE(main.Next(ECommDataTyp_RTCM, &msg));
    // Receive mode 0: nothing is framed at all.
    std::string none = InterfaceModeMsg("COM1", 0, 21, "CONFIG RXMODE COM1 NONE\r\n");
    port.MsgHandle_Default(AsBuf(none));
    port.reads.push_back(frame);
    port.IODataHandle();
    EXPECT_FALSE(main.Next(ECommDataTyp_RTCM, &msg, 300));
    // A read of 1000000000 or more asks for the default configuration.
    port.reads.push_back("DEFAULT");
    EXPECT_EQ(port.IODataHandle(), 0);
    EXPECT_EQ(port.GetRxMode(), 21u);
    EXPECT_EQ(port.GetTxMode(), 21u);
    EXPECT_EQ(port.GetFramerSet().GetSelected(), nullptr);
}

TEST_F(DeviceIOTest, SentenceWithBadChecksumIsAnsweredAndTheNextCommandStillGoes)
{
    Peer sink("SINK");
    FakePort port;
    StartPort(port, "COM1");
    std::string info = PassByInfo("SINK", 0);
    port.UpdateDPassByDevTable(reinterpret_cast<StPassByInfo_t*>(&info[0]));
    char good[64];
    snprintf(good, sizeof(good), "$LOG,BESTPOSA*%02X\r\n", CalculateNMEACheckSum(12, "LOG,BESTPOSA"));
    std::string input = std::string("$LOG,VERSION*00\r\n") + good;
    EXPECT_EQ(port.IODataHandle(&input[0], static_cast<int>(input.size())), 2);
    // Answered in its turn, naming its own sentence, not the whole read.
    for (int i = 0; i < 3; ++i) port.MsgHandle();
    EXPECT_EQ(port.written.rfind("$command,$LOG,VERSION*00,response: CRC Check Error!*", 0), 0u) << port.written;
    // The good sentence behind it went on as a command text.
    std::string copy;
    bool found = false;
    while (!found && sink.Next(ECommDataTyp_DPASSBY_PKG, &copy, 500)) {
        StBuf_t inner;
        memcpy(&inner, copy.data() + ZOL_BUF_HEADER_SIZE, sizeof(inner));
        found = inner.uiType == ECommDataTyp_USRSTR && copy.find("LOG,BESTPOSA*") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(DeviceIOTest, KindsActedOnByTheBusThread)
{
    Peer sink("SINK");
    FakePort port;
    StartPort(port, "COM1");
    std::string saving = Msg(ECommDataTyp_SAVING_CONFIG, "");
    port.MsgHandle_Default(AsBuf(saving));
    EXPECT_EQ(port.GetHoldCount(), 600);
    std::string dpass = Msg(ECommDataTyp_DPASSBY_UPDATE, PassByInfo("SINK", 0));
    port.MsgHandle_Default(AsBuf(dpass));
    EXPECT_STREQ(port.GetDPassBy().szDevName, "SINK");
    std::string dclearOther = Msg(ECommDataTyp_DPASSBY_UPDATE, PassByInfo("OTHER", 1));
    port.MsgHandle_Default(AsBuf(dclearOther));
    EXPECT_STREQ(port.GetDPassBy().szDevName, "SINK");
    std::string dclear = Msg(ECommDataTyp_DPASSBY_UPDATE, PassByInfo("SINK", 1));
    port.MsgHandle_Default(AsBuf(dclear));
    EXPECT_STREQ(port.GetDPassBy().szDevName, "");
    // A short update is refused, not read past its end.
    std::string shortUpdate = Msg(ECommDataTyp_PASSBY_UPDATE, "SINK");
    EXPECT_EQ(port.MsgHandle_Default(AsBuf(shortUpdate)), 2);
    // Text for the device goes to the port and to the PASSBY destination.
    std::string pass = Msg(ECommDataTyp_PASSBY_UPDATE, PassByInfo("SINK", 0));
    port.MsgHandle_Default(AsBuf(pass));
    std::string devText = Msg(ECommDataTyp_DEVSTR, "$TRACKMODE,1\r\n");
    port.MsgHandle_Default(AsBuf(devText));
    EXPECT_EQ(port.written, "$TRACKMODE,1\r\n");
    std::string pkg;
    EXPECT_TRUE(sink.Next(ECommDataTyp_PASSBY_PKG, &pkg));
    // Pass-through packages only in transmit modes 1 and 21.
    for (uint32_t tx : {21u, 1u, 14u, 2u}) {
        std::string mode = InterfaceModeMsg("COM1", 21, tx, "INTERFACEMODE\r\n");
        port.SetInterfaceMode(AsBuf(mode));
        port.written.clear();
        std::string p15 = Msg(ECommDataTyp_PASSBY_PKG, "P15");
        std::string p17 = Msg(ECommDataTyp_DPASSBY_PKG, "P17");
        port.MsgHandle_Default(AsBuf(p15));
        port.MsgHandle_Default(AsBuf(p17));
        EXPECT_EQ(port.written, tx == 21 || tx == 1 ? "P15P17" : "") << tx;
    }
    std::string exitMsg = Msg(ECommDataTyp_EXIT, "ExitFromUser");
    port.MsgHandle_Default(AsBuf(exitMsg));
    EXPECT_EQ(port.IsExiting(), 1);
    port.written.clear();
    std::string late = Msg(ECommDataTyp_LOGOUT, "LATE");
    port.MsgHandle_Default(AsBuf(late));
    EXPECT_EQ(port.written, "");
}

// A port that comes on the bus is known to a command typed after it came,
// also when the port that takes the command has not yet read the table on
// its main endpoint: the command text arrives on the "_rt" endpoint, read
// first, behind that endpoint's copy of the table.
TEST_F(DeviceIOTest, PortThatJustCameOnTheBusIsKnownToTheNextCommand)
{
    FakePort port;
    StartPort(port, "COM1");
    Peer com2("COM2");
    std::string typed = "LOG COM2 VERSIONA ONTIME 1\r\n";
    port.IODataHandle(&typed[0], static_cast<int>(typed.size()));
    for (int i = 0; i < 3; ++i) port.MsgHandle();
    EXPECT_EQ(port.written.find("can't found device"), std::string::npos) << port.written;
    std::string rec;
    // The log request went on to the port its output goes to.
    EXPECT_TRUE(com2.Next(ECommDataTyp_USRCMD, &rec)) << port.written;
    EXPECT_NE(rec.find("LOG COM2 VERSIONA ONTIME 1"), std::string::npos);
}

// ZOLMain takes a LOG at once, but the port's bus thread is held up (a long
// write of lines, a loaded machine) past its wait before it reads the word:
// the word waiting in its queue is read first, so the LOG in force is
// answered OK and kept for a ZOLMain that starts again, not answered FAILED.
TEST_F(DeviceIOTest, LogTakenWhileThePortWasHeldUpIsAnsweredOkFromTheQueue)
{
    FakePort port;
    StartPort(port, "COM1");
    Peer main("ZOLMain");
    std::string typed = "LOG COM1 GPGGA ONTIME 1\r\n";
    port.IODataHandle(&typed[0], static_cast<int>(typed.size()));
    std::string rec;
    bool got = false;
    for (int i = 0; i < 20 && !got; ++i) {
        port.MsgHandle();
        got = main.Next(ECommDataTyp_USRCMD, &rec, 100);
    }
    ASSERT_TRUE(got) << port.written;
    const uint64_t sentAt = vl_GetSysTime();
    const char* request = rec.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
    std::string body(request, 52);
    body += std::string("\0\0\0\0", 4);  // taken
    body += rec.substr(ZOL_BUF_HEADER_SIZE + offsetof(StCmdHeader_t, aucReserved), 8);
    body += std::string(1, '\0');  // no reason
    std::string word = Msg(ECommDataTyp_LOG_RESULT, body);
    ASSERT_EQ(main.Comm().Send("COM1", ECommType_Data, &word[0], static_cast<unsigned long>(word.size())), 0);
    // The port reads nothing until its wait for the word is over.
    for (std::string none; vl_GetSysTime() < sentAt + CPortCommand::kLogAnswerMs + 50;)
        main.Next(ECommDataTyp_EXIT, &none, 100);
    const std::string answer = "$command,LOG COM1 GPGGA ONTIME 1,response: ";
    for (int i = 0; i < 10 && port.written.find(answer) == std::string::npos; ++i) port.MsgHandle();
    EXPECT_NE(port.written.find(answer + "OK*"), std::string::npos) << port.written;
    EXPECT_EQ(port.written.find("LOG FAILED"), std::string::npos) << port.written;
}

// The lines typed behind SAVECONFIG wait until the save has ended: its
// answer, on the store's word, comes first, then theirs. The reader itself
// never waits: the line behind waits in the port's line queue.
TEST_F(DeviceIOTest, SaveConfigLineHoldsTheLinesBehindItUntilTheStoreAnswers)
{
    Peer nvm("NVM");
    Peer main("ZOLMain");
    FakePort port;
    StartPort(port, "COM1");
    std::string typed = "saveconfig\r\nLOG VERSIONA ONCE\r\n";
    port.IODataHandle(&typed[0], static_cast<int>(typed.size()));
    EXPECT_EQ(port.LinesWaiting(), 2u);
    // The save line runs, its record comes back to the port, which asks
    // the store; the line behind waits.
    std::string begin;
    for (int i = 0; i < 10 && !nvm.Next(ECommDataTyp_SAVE_BEGIN, &begin, 50); ++i) port.MsgHandle();
    ASSERT_FALSE(begin.empty());
    for (int i = 0; i < 3; ++i) port.MsgHandle();
    EXPECT_EQ(port.LinesWaiting(), 1u);
    EXPECT_EQ(port.written, "");
    // ZOLMain's save (the settings go to the store), then the store's word.
    std::string saved = Msg(ECommDataTyp_SAVECONFIG, "");
    port.MsgHandle_Default(AsBuf(saved));
    std::string ok = Msg(ECommDataTyp_SAVE_RESULT, "OK");
    ASSERT_EQ(nvm.Comm().Send("COM1", ECommType_Data, ok.data(), ok.size()), 0);
    const std::string answer = "$command,LOG VERSIONA ONCE,response";
    for (int i = 0; i < 10 && port.written.find(answer) == std::string::npos; ++i) port.MsgHandle();
    EXPECT_EQ(port.written.find("$command,saveconfig,response: OK*"), 0u) << port.written;
    EXPECT_NE(port.written.find(answer), std::string::npos) << port.written;
}

// A paste longer than the line queue's bound: the reader stops reading at
// the bound (what it has not read waits with the sender) and reads on once
// the bus thread has taken lines; every line is answered in its place and
// in order, none refused for the paste's length.
TEST_F(DeviceIOTest, PasteBeyondTheQueueBoundWaitsUnreadAndEveryLineIsAnswered)
{
    FakePort port;
    StartPort(port, "COM1");
    const int kLines = 1300;
    std::string typed;
    for (int i = 0; i < kLines; ++i) typed += "FOOBAR" + std::to_string(i) + "\r\n";
    for (size_t at = 0; at < typed.size(); at += ZOL_IO_READ_SIZE)
        port.reads.push_back(typed.substr(at, ZOL_IO_READ_SIZE));
    while (!port.reads.empty() && port.LinesWaiting() < CPortLineQueue::kLinesMax) port.IODataHandle();
    ASSERT_FALSE(port.reads.empty()) << "the paste fits the queue";
    const size_t unread = port.reads.size();
    port.IODataHandle();
    EXPECT_EQ(port.reads.size(), unread) << "read beyond the bound";
    auto answers = [&port] {
        std::vector<std::string> out;
        for (size_t at = 0, nl; (nl = port.written.find("\r\n", at)) != std::string::npos; at = nl + 2)
            out.push_back(port.written.substr(at, nl - at));
        return out;
    };
    for (int i = 0; i < 100 && answers().size() < static_cast<size_t>(kLines); ++i) {
        port.MsgHandle();
        port.IODataHandle();
    }
    const std::vector<std::string> got = answers();
    ASSERT_EQ(got.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        const std::string head = "$command,FOOBAR" + std::to_string(i) + ",response";
        EXPECT_EQ(got[static_cast<size_t>(i)].rfind(head, 0), 0u) << got[static_cast<size_t>(i)];
        EXPECT_EQ(got[static_cast<size_t>(i)].find("FAILED"), std::string::npos) << got[static_cast<size_t>(i)];
    }
}

// "PASSBY COM2 COM1" typed on COM2: the answer comes only once COM1 has
// taken the update, so that bytes typed on COM1 right after it are passed
// through. COM1 here handles nothing until COM2 has had every chance to
// answer early.
TEST_F(DeviceIOTest, PassByIsAnsweredOnlyOnceTheInputPortHasTakenIt)
{
    FakePort com1, com2;
    StartPort(com1, "COM1");
    StartPort(com2, "COM2");
    std::string typed = "PASSBY COM2 COM1\r\n";
    com2.IODataHandle(&typed[0], static_cast<int>(typed.size()));
    // Text, record to itself, update sent, and the passes after.
    for (int i = 0; i < 5; ++i) com2.MsgHandle();
    EXPECT_EQ(com2.written.find("response"), std::string::npos) << com2.written;
    EXPECT_STREQ(com1.GetPassBy().szDevName, "");
    for (int i = 0; i < 10 && com1.GetPassBy().szDevName[0] == '\0'; ++i) com1.MsgHandle();
    ASSERT_STREQ(com1.GetPassBy().szDevName, "COM2");
    const std::string ok = "$command,PASSBY COM2 COM1,response: OK*";
    for (int i = 0; i < 10 && com2.written.find(ok) == std::string::npos; ++i) com2.MsgHandle();
    EXPECT_NE(com2.written.find(ok), std::string::npos) << com2.written;
}

// A line typed while the port loads its saved settings is taken once they
// are loaded, and answered: before, it ran at once and its answer was
// dropped, the port not yet writing.
TEST_F(DeviceIOTest, LineTypedWhileTheSavedSettingsLoadIsTakenAndAnsweredOnceTheyAre)
{
    Peer nvm("NVM");
    Peer main("ZOLMain");
    FakePort port;
    StartPort(port, "COM1", 1);
    std::string req;
    ASSERT_TRUE(nvm.Next(ECommDataTyp_NVM_LOAD, &req));
    EXPECT_TRUE(port.IsLoadingSettings());
    port.reads.push_back("LOG VERSIONA ONCE\r\n");
    port.IODataHandle();
    for (int i = 0; i < 3; ++i) port.MsgHandle();
    EXPECT_EQ(port.reads.size(), 1u) << "taken before the saved settings";
    // The NVM device's answer.
    std::string loaded = Msg(ECommDataTyp_CONFIG_LOADED, "");
    ASSERT_EQ(nvm.Comm().Send("COM1", ECommType_Data, loaded.data(), loaded.size()), 0);
    for (int i = 0; i < 10 && port.IsLoadingSettings(); ++i) port.MsgHandle();
    ASSERT_FALSE(port.IsLoadingSettings());
    port.IODataHandle();
    EXPECT_TRUE(port.reads.empty());
    const std::string ok = "$command,LOG VERSIONA ONCE,response: OK*";
    for (int i = 0; i < 10 && port.written.find(ok) == std::string::npos; ++i) port.MsgHandle();
    EXPECT_NE(port.written.find(ok), std::string::npos) << port.written;
}

// A load that cannot be asked for (no NVM device on the bus) or is never
// answered does not leave the port mute: it goes on without the saved
// settings, and says so.
TEST_F(DeviceIOTest, SettingsLoadThatCannotBeAskedOrIsNotAnsweredIsGivenUp)
{
    Peer main("ZOLMain");
    for (bool withNvm : {false, true}) {
        SCOPED_TRACE(withNvm ? "NVM silent" : "no NVM");
        std::unique_ptr<Peer> nvm = withNvm ? std::make_unique<Peer>("NVM") : nullptr;
        FakePort port;
        StartPort(port, withNvm ? "COM2" : "COM1", 1);
        if (withNvm) {
            std::string req;
            ASSERT_TRUE(nvm->Next(ECommDataTyp_NVM_LOAD, &req));
            port.CheckSettingsLoad(vl_GetSysTime());
            EXPECT_TRUE(port.IsLoadingSettings());
            port.CheckSettingsLoad(vl_GetSysTime() + CZolDeviceIO::kSettingsLoadMs);
        }
        EXPECT_FALSE(port.IsLoadingSettings());
        EXPECT_TRUE(port.IsOutputEnabled());
        EXPECT_EQ(zoltest::SysLogCount(withNvm ? "saved settings not loaded (no answer from the NVM device)"
                                               : "saved settings not asked for (the NVM device is not on the bus)"),
                  1);
        port.reads.push_back("LOG VERSIONA ONCE\r\n");
        port.IODataHandle();
        const std::string ok = "$command,LOG VERSIONA ONCE,response: OK*";
        for (int i = 0; i < 10 && port.written.find(ok) == std::string::npos; ++i) port.MsgHandle();
        EXPECT_NE(port.written.find(ok), std::string::npos) << port.written;
    }
}

TEST_F(DeviceIOTest, DPassByToItselfDoesNotLoop)
{
    FakePort port;
    StartPort(port, "COM1");
    std::string self = PassByInfo("COM1", 0);
    port.UpdateDPassByDevTable(reinterpret_cast<StPassByInfo_t*>(&self[0]));
    port.SendWakeupMsg();
    int passes = 0;
    while (port.MsgHandle() == 0 && passes < 20) ++passes;
    EXPECT_LT(passes, 5);
}

// A port whose read takes its time, as a blocking read of a serial line
// does. Its destructor ends the process with code 3 when a thread is still
// inside the read: the device would be torn down under it.
class SlowReadPort : public CZolDeviceIO {
public:
    ~SlowReadPort() override
    {
        if (inside.load()) {
            fputs("reader still inside the port read at teardown\n", stderr);
            _exit(3);
        }
    }
    int ReadPHYDevice(char*, int) override
    {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        inside = false;
        return 0;
    }
    int WritePHYDevice(char const*, int length) override { return length; }
    int ProcessMsg(StBuf_t*) override { return 1; }
    std::atomic<bool> inside{false};
};

TEST_F(DeviceIOTest, ExitWaitsForBothThreadsBeforeTheProcessEnds)
{
    EXPECT_EXIT(
        {
            // Torn down by the exit, as a program's device object is.
            static SlowReadPort port;
            if (port.Init("COM1", 0, 0, 1, 0) != 0 || port.Run() != 0) _exit(4);
            for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
                 !port.inside.load() && zoltest::MonotonicMs() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!port.inside.load()) _exit(5);
            port.Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DeviceIOTest, BadArguments)
{
    FakePort port;
    EXPECT_EQ(port.Init(nullptr, 0, 0, 1, 0), 2);
    EXPECT_EQ(port.Restart(nullptr), 2);
    EXPECT_EQ(port.Run(), 1); // not alive before Init
    EXPECT_EQ(port.IODataHandle(nullptr, 5), 2);
    char c = 0;
    EXPECT_EQ(port.IODataHandle(&c, -1), 2);
    EXPECT_EQ(port.SetRunReadDevPrioprity(-1), 2);
    EXPECT_EQ(port.SetRunRecvMsgPrioprity(-1), 2);
    EXPECT_EQ(port.SendResponseStr("COM1", "x", 461), -1);
    EXPECT_EQ(port.SendResponseStr("COM1", "x", -1), -1);
    EXPECT_EQ(port.UpdatePassByDevTable(nullptr), 1);
    EXPECT_EQ(port.MsgHandle_Default(nullptr), 2);
    EXPECT_EQ(port.SetInterfaceMode(nullptr), 2);
    std::string shortMode = Msg(0, std::string(100, '\0'));
    EXPECT_EQ(port.SetInterfaceMode(AsBuf(shortMode)), 2);
}

} // namespace

namespace {

// A flood of lines that run nothing, which then stops: the first is said at
// once, and the rest are said once the report's period is over, though no
// further line comes to carry them (the period is shortened here; it is a
// minute on a receiver).
TEST_F(DeviceIOTest, CountOfAFloodThatStopsIsWrittenWithinThePeriod)
{
    FakePort port;
    StartPort(port, "COM1");
    port.SetRefusalReportMs(300);
    // The lines the reports so far have counted, and how many reports.
    auto reported = [](int* reports) {
        int total = 0;
        *reports = 0;
        for (const auto& l : zoltest::ReadSysLog()) {
            unsigned n = 0;
            if (sscanf(l.text.c_str(), "COM1: %u input line(s) ran nothing since the last report", &n) != 1) continue;
            total += static_cast<int>(n);
            ++*reports;
        }
        return total;
    };
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += "FOOBAR" + std::to_string(i) + "\r\n";
    // Each read's lines are run by the bus thread's pass behind it.
    for (size_t at = 0; at < flood.size(); at += ZOL_IO_READ_SIZE) {
        std::string piece = flood.substr(at, ZOL_IO_READ_SIZE);
        port.IODataHandle(&piece[0], static_cast<int>(piece.size()));
        port.MsgHandle();
    }
    // The first line was said at once (on a slow machine the flood may
    // outlast a period and be said in part too); the rest waits.
    int reportsInFlood = 0;
    const int inFlood = reported(&reportsInFlood);
    EXPECT_GE(reportsInFlood, 1);
    EXPECT_LT(inFlood, 3000);
    EXPECT_EQ(1, zoltest::SysLogCount("COM1: 1 input line(s) ran nothing since the last report"));
    // The bus thread's passes, as on a quiet port, until every line is
    // counted in a report (the bound is the assertion's).
    int reports = 0;
    for (long long end = zoltest::MonotonicMs() + 10000; reported(&reports) < 3000 && zoltest::MonotonicMs() < end;)
        port.MsgHandle();
    EXPECT_EQ(3000, reported(&reports));
    EXPECT_EQ(reportsInFlood + 1, reports) << "the rest said in one report once the flood stopped";
}

// The clock the repeated lines count on, driven by the test.
uint64_t g_ullPortClockMs = 0;
uint64_t PortClockMs() { return g_ullPortClockMs; }

// A count left waiting is written by the port's own bus loop once its
// minute is up, while nothing comes.
TEST_F(DeviceIOTest, ThePortsLoopWritesAWaitingCountOnceItsMinuteIsUp)
{
    FakePort port;
    StartPort(port, "COM1");
    g_ullPortClockMs = 1000;
    SetRepeatedLineClock(PortClockMs);
    {
        RepeatedLine line;
        SayRepeated(line, 3, "COM1 test: condition %d came; %u since the last report\n", 1);
        SayRepeated(line, 3, "COM1 test: condition %d came; %u since the last report\n", 2);
        port.MsgHandle();
        EXPECT_EQ(1, zoltest::SysLogCount("COM1 test: condition")) << "the minute is not up";
        g_ullPortClockMs += 60000;
        port.MsgHandle();
        EXPECT_EQ(1, zoltest::SysLogCount("COM1 test: condition 2 came; 1 since the last report"));
    }
    SetRepeatedLineClock(nullptr);
}

} // namespace
