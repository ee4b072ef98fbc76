// ZOLMain on a bus without a baseband: commands are served whatever control
// traffic reaches its real-time endpoint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "common/bus/Comm.h"
#include "common/cmd/cp_log.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "common/util/ByteOrder.h"

namespace {

// Every registration makes the registry send its table to every endpoint,
// "_rtZOLMain" included: a burst of them leaves table updates waiting on
// the real-time endpoint while ZOLMain goes round its loop. With no
// baseband package to follow, ZOLMain must still come back to the
// commands waiting on its main endpoint.
TEST(DispatchReceiver, CommandsAreServedAfterTableUpdatesOnTheRealTimeEndpoint)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<CComm>> burst;
        for (int i = 0; i < 60; ++i) {
            burst.push_back(std::make_unique<CComm>(("BURST" + std::to_string(round * 100 + i)).c_str(), 0));
            burst.back()->Register();
        }
        burst.clear();
        rx.Clear();
        ASSERT_TRUE(rx.Type("LOG COM1 VERSIONA ONCE"));
        const std::string got = rx.ReadUntil("#VERSIONA,", zoltest::kFaultOnlyMs);
        ASSERT_NE(got.find("#VERSIONA,"), std::string::npos) << "round " << round << ": ZOLMain did not answer: " << got;
    }
}

// A LOG record of the port `port`, parsed by `from`, for a log (GPGGA unless
// named) every second.
std::vector<char> GgaRequest(const std::string& port, const std::string& from, uint32_t logId = 4158)
{
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t), '\0');
    StBuf_t* head = reinterpret_cast<StBuf_t*>(msg.data());
    head->uiSize = static_cast<uint32_t>(msg.size());
    head->uiType = ECommDataTyp_USRCMD;
    snprintf(head->szDevName, sizeof(head->szDevName), "%s", from.c_str());
    StCmdHeader_t* rec = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
    rec->uiTotalLen = ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t);
    rec->uiCmdId = 1;
    snprintf(rec->szCmdText, sizeof(rec->szCmdText), "LOG %s #%u ONTIME 1\r\n", port.c_str(), logId);
    snprintf(rec->szParseDev, sizeof(rec->szParseDev), "%s", from.c_str());
    snprintf(rec->szDestDev, sizeof(rec->szDestDev), "%s", port.c_str());
    StLogCmd_t* log = reinterpret_cast<StLogCmd_t*>(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE);
    snprintf(log->szPortName, sizeof(log->szPortName), "%s", port.c_str());
    log->ulLogId = logId;
    log->ulTrigger = 2;
    log->ulPeriod = 1000;
    return msg;
}

// A device on the bus that hands ZOLMain log requests for ports that are not
// running here, as ports do, and reads ZOLMain's word on each.
class Feeder {
public:
    explicit Feeder(zoltest::Receiver& rx)
    {
        rx.UseBus();
        m_comm.Register();
    }
    // Sends the requests and waits for ZOLMain's word on each; the number
    // taken, -1 when ZOLMain is not on the bus or a word did not come.
    int Send(const std::vector<std::vector<char>>& requests)
    {
        for (long long end = zoltest::MonotonicMs() + 20000; m_comm.Search("ZOLMain") != 0;) {
            if (zoltest::MonotonicMs() >= end) return -1;
            Receive(100);
        }
        for (const std::vector<char>& msg : requests)
            if (m_comm.Send("ZOLMain", ECommType_Data, msg.data(), msg.size()) != 0) return -1;
        int taken = 0, words = 0;
        for (long long end = zoltest::MonotonicMs() + 60000;
             words < static_cast<int>(requests.size()) && zoltest::MonotonicMs() < end;) {
            const int r = Receive(1000);
            if (r < 0) continue;
            ++words;
            taken += r;
        }
        return words == static_cast<int>(requests.size()) ? taken : -1;
    }

private:
    // 1 for a word that took a request, 0 for one that refused it, -1 for
    // anything else.
    int Receive(unsigned timeoutMs)
    {
        unsigned long len = sizeof(m_buf);
        ECommType_t type = ECommType_None;
        if (m_comm.Receive(timeoutMs, m_buf, &len, &type, ECommType_Data) != 0 || type != ECommType_Data) return -1;
        const StBuf_t* head = reinterpret_cast<const StBuf_t*>(m_buf);
        if (len < ZOL_BUF_HEADER_SIZE + LOGRESULT_RESULT + 4 || head->uiType != ECommDataTyp_LOG_RESULT) return -1;
        return LoadLe<uint32_t>(m_buf + ZOL_BUF_HEADER_SIZE + LOGRESULT_RESULT) == 0 ? 1 : 0;
    }

    CComm m_comm{"FEEDER", 0};
    char m_buf[65536];
};

// 200 requests in force for ports that are not running here: GPGGA and
// BESTPOSB on 100 ports.
std::vector<std::vector<char>> TwoHundredRequests()
{
    std::vector<std::vector<char>> out;
    for (int i = 0; i < 100; ++i)
        for (uint32_t id : {4158u, 42u}) out.push_back(GgaRequest("P" + std::to_string(1000 + i), "FEEDER", id));
    return out;
}

// The log list's count as ZOLMain publishes it in the run-time root; -1
// while there is none.
int PublishedLogCount(const zoltest::Receiver& rx)
{
    std::ifstream in(rx.Root() + "/logcount.conf");
    int n = -1;
    return in >> n ? n : -1;
}

// A log list of 200 requests (for ports that are not running here) and one
// more typed: the list holds more than 200 entries, and the next LOG is
// refused with the limit's text instead of being answered OK and dropped by
// ZOLMain.
TEST(DispatchReceiver, LogBeyondTheListsLimitIsRefusedWithTheLimitsText)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    Feeder feeder(rx);
    ASSERT_EQ(200, feeder.Send(TwoHundredRequests()));
    const std::string full = "Log count in loglist is more than 200, Please unlog some no used log!";
    auto answer = [&rx](const std::string& line) {
        rx.Clear();
        rx.Type(line);
        const std::string key = "$command," + line + ",response";
        const std::string got = rx.ReadUntil(key, zoltest::kFaultOnlyMs);
        const size_t at = got.find(key);
        return at == std::string::npos ? std::string("(no answer)") : got.substr(at + key.size());
    };
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(200, PublishedLogCount(rx));
    EXPECT_EQ(0u, answer("LOG COM1 GPGGA ONTIME 1").find(": OK"));
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
    for (const char* line : {"LOG COM1 GPSEPHEMA ONCE", "LOG COM1 BESTPOSA ONTIME 1"}) {
        const std::string got = answer(line);
        EXPECT_EQ(0u, got.find(": ")) << line << got;
        EXPECT_NE(std::string::npos, got.find(full)) << line << got;
    }
    // The list stays readable while it is full, and does not grow.
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
}

// The same list of 200, and lines typed back to back: the one that fills
// the list and those right behind it reach ZOLMain before it has counted
// the first, so the count a port reads is behind. Each line is answered on
// ZOLMain's own decision (or the port's, once the count it reads has caught
// up): the first OK, every one behind it refused with the limit's text, none
// answered OK and dropped.
TEST(DispatchReceiver, LogLinesTypedBackToBackPastTheListsLimitAreAnsweredAsZolMainDecided)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    Feeder feeder(rx);
    ASSERT_EQ(200, feeder.Send(TwoHundredRequests()));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(200, PublishedLogCount(rx));
    const std::vector<std::string> lines = {"LOG COM1 GPGGA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1",
                                            "LOG COM1 GPGSV ONTIME 1", "LOG COM1 PSRPOSA ONTIME 1"};
    rx.Clear();
    std::string typed;
    for (const std::string& line : lines) typed += line + "\r\n";
    // One write: the lines come to the port together.
    ASSERT_TRUE(rx.Write(typed, "COM1"));
    const std::string full = "Log count in loglist is more than 200, Please unlog some no used log!";
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each answer is waited for: one refused at the port may come before
        // one answered on ZOLMain's word.
        const std::string key = "$command," + lines[i] + ",response";
        std::string got = rx.ReadUntil(key, 20000);
        const size_t at = got.find(key);
        ASSERT_NE(std::string::npos, at) << lines[i] << ": no answer in " << got;
        // Its line ends with the first line end after it.
        got = rx.ReadUntilCount("\n", zoltest::Receiver::Count(got.substr(0, at), "\n") + 1, 10000);
        const std::string answer = got.substr(at + key.size(), got.find('\n', at) - at - key.size());
        if (i == 0)
            EXPECT_EQ(0u, answer.find(": OK")) << lines[i] << answer;
        else
            EXPECT_NE(std::string::npos, answer.find(full)) << lines[i] << answer;
    }
    // Only the first is in force.
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(201, PublishedLogCount(rx));
}

// A list near its limit and LOG lines of new logs typed 50 ms apart, each
// while ZOLMain may not yet have counted the one before: ZOLMain decides
// each by the list as it is, so the list never holds more than 201 entries
// (a LOG is taken while it holds 200 or fewer), and every line past it is
// refused with the limit's text, the list and the version asked for at a
// period too (they are entries of the list; asked for once they are not).
TEST(DispatchReceiver, LogLinesTyped50MsApartNeverGrowTheListPast201)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    Feeder feeder(rx);
    std::vector<std::vector<char>> requests = TwoHundredRequests();
    requests.resize(196);
    ASSERT_EQ(196, feeder.Send(requests));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(196, PublishedLogCount(rx));
    const std::vector<std::string> logs = {"GPGGA", "BESTPOSA", "GPGSV", "PSRPOSA", "GPZDA", "GPRMC",
                                           "GPGSA", "GPVTG", "BESTVELA", "GPGST", "PSRVELA", "GPHDT"};
    rx.Clear();
    int most = 0;
    for (const std::string& log : logs) {
        ASSERT_TRUE(rx.Type("LOG COM1 " + log + " ONTIME 1"));
        most = std::max(most, PublishedLogCount(rx));
        usleep(50000);  // typed 50 ms apart: the pace that let the list pass its limit, not a wait
    }
    const std::string full = "Log count in loglist is more than 200, Please unlog some no used log!";
    int taken = 0, refused = 0;
    for (const std::string& log : logs) {
        const std::string key = "$command,LOG COM1 " + log + " ONTIME 1,response";
        std::string got = rx.ReadUntil(key, 30000);
        const size_t at = got.find(key);
        ASSERT_NE(std::string::npos, at) << log << ": no answer in " << got;
        got = rx.ReadUntilCount("\n", zoltest::Receiver::Count(got.substr(0, at), "\n") + 1, 10000);
        const std::string answer = got.substr(at + key.size(), got.find('\n', at) - at - key.size());
        if (answer.find(": OK") == 0) ++taken;
        else if (answer.find(full) != std::string::npos) ++refused;
        else ADD_FAILURE() << log << answer;
    }
    ASSERT_TRUE(rx.MainCaughtUp());
    most = std::max(most, PublishedLogCount(rx));
    printf("log list: %d entries at most with LOG lines typed 50 ms apart (%d taken, %d refused)\n", most, taken,
           refused);
    EXPECT_LE(most, 201);
    EXPECT_EQ(5, taken);
    EXPECT_EQ(7, refused);
    // The list and the version stay readable while the list is full, once;
    // asked for at a period they would be entries of the list, and are
    // refused like any other.
    for (const char* log : {"VERSIONA", "LOGLISTA"}) {
        const std::string periodic = std::string("LOG COM1 ") + log + " ONTIME 1";
        rx.Clear();
        ASSERT_TRUE(rx.Type(periodic));
        const std::string answer = rx.ReadUntil("$command," + periodic + ",response", 10000);
        EXPECT_NE(std::string::npos, answer.find(full)) << answer;
        rx.Clear();
        ASSERT_TRUE(rx.Type(std::string("LOG COM1 ") + log));
        const std::string once = rx.ReadUntil("$command,LOG COM1 " + std::string(log) + ",response", 10000);
        EXPECT_NE(std::string::npos, once.find(",response: OK")) << once;
        ASSERT_TRUE(rx.MainCaughtUp());
        most = std::max(most, PublishedLogCount(rx));
    }
    printf("log list: %d entries at most, %d at the end\n", most, PublishedLogCount(rx));
    EXPECT_EQ(201, PublishedLogCount(rx));
    EXPECT_LE(most, 201);
}

// ZOLMain's log list has room for 128 ports. Once requests for 128 other
// ports fill it, a LOG for COM1 is kept nowhere: it is refused with that
// reason, not answered OK and dropped. A LOG for COM2 typed on COM1 is
// refused the same way, and COM2, which handed it on, does not give it to a
// ZOLMain that starts again.
TEST(DispatchReceiver, LogTheLogListHasNoRoomForIsRefusedWithTheReason)
{
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    constexpr int kPorts = 128;
    std::vector<std::vector<char>> requests;
    for (int i = 0; i < kPorts; ++i) requests.push_back(GgaRequest("P" + std::to_string(1000 + i), "FEEDER"));
    Feeder feeder(rx);
    ASSERT_EQ(kPorts, feeder.Send(requests)) << "the list held a port before";

    for (const char* port : {"COM1", "COM2"}) {
        rx.Clear();
        const std::string line = std::string("LOG ") + port + " GPGGA ONTIME 1";
        ASSERT_TRUE(rx.Type(line));
        const std::string key = "$command," + line + ",response";
        const std::string got = rx.ReadUntil(key, zoltest::kFaultOnlyMs);
        const size_t at = got.find(key);
        ASSERT_NE(std::string::npos, at) << got;
        const std::string why = std::string("ZOLMain's log list has 128 ports and no room for ") + port;
        EXPECT_EQ(at + key.size(), got.find(": LOG FAILED " + why + "*", at)) << got;
        EXPECT_EQ(1, zoltest::SysLogCount(std::string("LOG of log 4158 for ") + port + " refused: " + why,
                                          rx.SysLogPath()));
    }
    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    for (const char* port : {"COM1", "COM2"})
        EXPECT_TRUE(zoltest::WaitSysLog(std::string(port) + ": ZOLMain started again, 0 log request(s) sent again", 5,
                                        zoltest::kFaultOnlyMs, rx.SysLogPath()))
            << port << " hands on a request ZOLMain refused";
}

} // namespace
