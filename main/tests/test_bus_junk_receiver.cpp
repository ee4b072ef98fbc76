// A receiver whose bus sockets get datagrams that are no bus message (a
// stray probe, a monitoring tool, any local program): each is dropped and
// counted, and every endpoint answers as before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "common/bus/Comm.h"
#include "common/cmd/cp_log.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "common/util/ByteOrder.h"
#include "osal/osal.h"

namespace {

// A bus header as a peer would write it, with the length field given.
std::string Header(uint16_t lengthField, uint16_t type = ECommType_Data)
{
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = ZOL_COMM_MAGIC;
    h.usLength = lengthField;
    h.usType = type;
    return std::string(reinterpret_cast<const char*>(&h), sizeof(h));
}

std::string RandomBytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// An application message head as a port would send it, with the size field
// given (a command text follows).
std::string MessageHead(uint32_t sizeField)
{
    StBuf_t b;
    memset(&b, 0, sizeof(b));
    b.uiSize = sizeField;
    b.uiType = ECommDataTyp_USRSTR;
    snprintf(b.szDevName, sizeof(b.szDevName), "COM1");
    return std::string(reinterpret_cast<const char*>(&b), sizeof(b));
}

// A log request for the port `port` (not on this bus) as a port hands one on
// to ZOLMain's main endpoint, parsed by `from`: ZOLMain sends its word on it
// back to `from`.
std::vector<char> LogRequest(const std::string& port, const std::string& from)
{
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t), '\0');
    StBuf_t* head = reinterpret_cast<StBuf_t*>(msg.data());
    head->uiSize = static_cast<uint32_t>(msg.size());
    head->uiType = ECommDataTyp_USRCMD;
    snprintf(head->szDevName, sizeof(head->szDevName), "%s", from.c_str());
    StCmdHeader_t* rec = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
    rec->uiTotalLen = ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t);
    rec->uiCmdId = 1;
    snprintf(rec->szCmdText, sizeof(rec->szCmdText), "LOG %s GPGGA ONTIME 1\r\n", port.c_str());
    snprintf(rec->szParseDev, sizeof(rec->szParseDev), "%s", from.c_str());
    snprintf(rec->szDestDev, sizeof(rec->szDestDev), "%s", port.c_str());
    StLogCmd_t* log = reinterpret_cast<StLogCmd_t*>(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE);
    snprintf(log->szPortName, sizeof(log->szPortName), "%s", port.c_str());
    log->ulLogId = 4158;
    log->ulTrigger = 2;
    log->ulPeriod = 1000;
    return msg;
}

struct JunkCase {
    const char* what;
    std::string bytes;
};

std::vector<JunkCase> JunkCases()
{
    std::mt19937 rng(96);
    const std::string body = MessageHead(1000) + "LOG VERSIONA ONCE\r\n";
    const std::string random = RandomBytes(rng, 300);
    return {
        {"an empty datagram", ""},
        {"a cut header", Header(static_cast<uint16_t>(body.size())).substr(0, 10)},
        {"a header alone that says a body follows", Header(static_cast<uint16_t>(body.size()))},
        {"a length field of 0", Header(0) + body},
        {"a length field of 65535", Header(65535) + body},
        {"a random length field", Header(static_cast<uint16_t>(body.size() + 1 + rng() % 5000)) + body},
        {"random bytes", random},
    };
}

class BusJunk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A receiver with epochs going on, as in the field: ZOLMain then
        // splits its time between its two endpoints.
        const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
        zoltest::ReceiverOptions o;
        o.replayArgs = {"--rinex", dir + "rover.obs", dir + "base.nav", "--loop"};
        ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
        rx_.UseBus();
        ASSERT_EQ(0, probe_.Register());
        ASSERT_TRUE(zoltest::WaitOnBus(probe_, {"ZOLMain", "_rtZOLMain", "COM1", "_rtCOM1"}));
        sock_ = vl_InitUDPWithIP("127.0.0.1", 0, 0);
        ASSERT_GE(sock_, 0);
    }
    void TearDown() override
    {
        if (sock_ >= 0) vl_CloseUDP(sock_);
        probe_.UnRegister();
        rx_.Stop();
    }

    unsigned short PortOf(const std::string& name)
    {
        uint32_t port = 0;
        Comm_SearchPort(probe_.GetHandle(), name.c_str(), &port);
        return static_cast<unsigned short>(port);
    }

    void SendTo(const std::string& bytes, unsigned short port)
    {
        StUdpPart_t part[1] = {{const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size())}};
        ASSERT_EQ(static_cast<int>(bytes.size()), vl_SendUDPMsg(sock_, part, 1, port));
    }

    // Hands ZOLMain's main endpoint a log request and waits for ZOLMain's
    // word on it (the main endpoint reads on). One word comes for each
    // request, so the words stay in step with the requests.
    bool MainAnswers()
    {
        const std::vector<char> msg = LogRequest("P96", "JUNKPROBE");
        if (probe_.Send("ZOLMain", ECommType_Data, msg.data(), msg.size()) != 0) return false;
        static char buf[65536];
        for (long long end = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs; zoltest::MonotonicMs() < end;) {
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (probe_.Receive(200, buf, &len, &type, ECommType_Data) != 0 || type != ECommType_Data) continue;
            const StBuf_t* head = reinterpret_cast<const StBuf_t*>(buf);
            if (len >= ZOL_BUF_HEADER_SIZE + LOGRESULT_REASON && head->uiType == ECommDataTyp_LOG_RESULT &&
                memcmp(buf + ZOL_BUF_HEADER_SIZE, msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE,
                       LOGRESULT_RESULT) == 0)
                return true;
        }
        return false;
    }

    // Types `line` on COM1 and waits for `answer` after it.
    bool Answered(const std::string& line, const std::string& answer)
    {
        rx_.Clear();
        if (!rx_.Type(line)) return false;
        return rx_.ReadUntil(answer, zoltest::kFaultOnlyMs).find(answer) != std::string::npos;
    }

    zoltest::Receiver rx_;
    CComm             probe_{"JUNKPROBE", 0};
    int               sock_ = -1;
};

const char* const kSockets[] = {"ZOLMain", "_rtZOLMain", "COM1", "_rtCOM1"};

// Commands that ZOLMain answers (the log requests) and that the port
// answers after a word from ZOLMain (CONFIG), each with its answer.
const std::pair<const char*, const char*> kCommands[] = {
    {"LOG VERSIONA ONCE", "#VERSIONA,"}, {"LOG LOGLISTA ONCE", "#LOGLISTA,"}, {"CONFIG", "$CONFIG,"}};

TEST_F(BusJunk, EachKindOfJunkOnEachSocketLeavesCommandsAnswered)
{
    std::map<std::string, unsigned short> ports;
    for (const char* name : kSockets) {
        ports[name] = PortOf(name);
        ASSERT_NE(0, ports[name]) << name;
    }
    for (const JunkCase& c : JunkCases()) {
        for (const char* name : kSockets) {
            SendTo(c.bytes, ports[name]);
            // A socket that never reads the datagram holds everything behind
            // it: the commands' messages queue up there unanswered.
            ASSERT_TRUE(MainAnswers()) << c.what << " to " << name << ": ZOLMain's main endpoint gave no word";
            for (const auto& cmd : kCommands)
                ASSERT_TRUE(Answered(cmd.first, cmd.second))
                    << c.what << " to " << name << ": " << cmd.first << " got no answer";
            printf("%-40s to %-11s: commands answered\n", c.what, name);
        }
    }
    // The messages' own size check said nothing: the bus kept them from the
    // devices. The drops were said, each endpoint at its first.
    const std::string log = rx_.SysLogPath();
    EXPECT_EQ(0, zoltest::SysLogCount("message dropped, size", log)) << zoltest::SysLogTail(log);
    for (const char* name : kSockets)
        EXPECT_EQ(1, zoltest::SysLogCount(std::string("no bus message, dropped on ") + name + ":", log)) << name;
}

TEST_F(BusJunk, ARandomFloodOnEverySocketLeavesCommandsAnswered)
{
    // Every socket on the bus, the registry's included.
    std::vector<unsigned short> ports = {Comm_GetKnownPort()};
    {
        // Only this thread reads the probe's socket: its table stays put.
        StCommDevTable_t table;
        memcpy(&table, &probe_.GetHandle()->stDevTable, sizeof(table));
        for (const StCommDevEntry_t& e : table.astDev)
            if (e.uiPort != 0 && strcmp(e.szName, "JUNKPROBE") != 0) ports.push_back(static_cast<unsigned short>(e.uiPort));
    }
    ASSERT_GE(ports.size(), 7u);
    const std::string log = rx_.SysLogPath();
    const size_t linesBefore = zoltest::ReadSysLog(log).size();
    const int droppedBefore = zoltest::SysLogCount("dropped", log);
    std::ifstream before(log, std::ios::ate | std::ios::binary);
    const long long bytesBefore = before ? static_cast<long long>(before.tellg()) : 0;

    // Random datagrams of every kind: no header at all, a header with a
    // length field that lies, and one that tells the truth over a random
    // body (a message whose own size field is then random). Sent in bursts
    // that the smallest receive buffer holds, each followed by a command:
    // its answer comes after the socket on its way read the burst (the
    // count sent is then the count met).
    std::mt19937 rng(961);
    const int kRounds = 24;
    const int kBurst = 50;
    int sent = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBurst; ++i) {
            for (unsigned short port : ports) {
                std::string d;
                const size_t n = rng() % 1200;
                switch (i % 4) {
                case 0: d = RandomBytes(rng, rng() % 40); break;
                case 1: d = RandomBytes(rng, n); break;
                case 2: d = Header(static_cast<uint16_t>(rng())) + RandomBytes(rng, n); break;
                default: d = Header(static_cast<uint16_t>(n)) + RandomBytes(rng, n); break;
                }
                StUdpPart_t part[1] = {{const_cast<char*>(d.data()), static_cast<unsigned int>(d.size())}};
                if (vl_SendUDPMsg(sock_, part, 1, port) >= 0) ++sent;
            }
        }
        ASSERT_TRUE(MainAnswers()) << "round " << round << ": ZOLMain's main endpoint gave no word";
        const auto& cmd = kCommands[round % 3];
        ASSERT_TRUE(Answered(cmd.first, cmd.second)) << "round " << round << ": " << cmd.first << " got no answer";
    }
    const size_t linesAfter = zoltest::ReadSysLog(log).size();
    const int dropLines = zoltest::SysLogCount("dropped", log) - droppedBefore;
    std::ifstream after(log, std::ios::ate | std::ios::binary);
    const long long bytesAfter = after ? static_cast<long long>(after.tellg()) : 0;
    printf("flood: %d datagrams to %zu sockets; system log +%zu lines (%d of them on drops), +%lld bytes\n", sent,
           ports.size(), linesAfter - linesBefore, dropLines, bytesAfter - bytesBefore);
    for (const auto& cmd : kCommands)
        EXPECT_TRUE(Answered(cmd.first, cmd.second)) << cmd.first << ": no answer after the flood";

    // Each endpoint says what it dropped once in the minute (a line for the
    // first of a kind and the rest counted for the next), not once per
    // datagram.
    if (dropLines > static_cast<int>(3 * ports.size()))
        for (const auto& l : zoltest::ReadSysLog(log))
            if (l.text.find("dropped") != std::string::npos) printf("%s\n", l.text.c_str());
    EXPECT_LE(dropLines, static_cast<int>(3 * ports.size()));
}

} // namespace
