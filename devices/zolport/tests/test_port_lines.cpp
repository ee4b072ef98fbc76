// One door, one order: every line a client of zolport typed is run once, in
// the order typed, and answered to that client only, whether it stays,
// closes its writing side or goes, and whether ZOLMain answers at once or
// is held up. One fixture: a private bus, zolnvm, zolport COM1 and a
// stand-in ZOLMain in this process that the test can hold (it reads nothing
// meanwhile, as a stopped process) and let go, and that can keep a log
// running on the port.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/bus/Comm.h"
#include "common/device/PortCommand.h"
#include "common/device/PortLineQueue.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "common/util/ByteOrder.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
// The bound of every wait here: only a fault reaches it.
constexpr int kWaitMs = zoltest::kFaultOnlyMs;

// ZOLMain as the port sees it: it takes the command records sent to it
// (noting each command text), says OK to each log request (kind 56, as
// ZOLMain does when it takes one), and answers the save request (kind 13)
// with its save broadcast to the port. A log it knows asked for once is
// written to the port named in the request before its word (as a log
// written at once may be), or a set time after the request (as a log made
// only when the baseband next gives an epoch). Held, it acts on nothing: what is
// sent to it waits (read from its socket, so that a long hold loses none
// of it on the bus, as a ZOLMain busy elsewhere) until it is let go.
class StandInMain {
public:
    // The output of the logs it writes once at first: VERSIONA (11519) and
    // GPGGA (4158).
    static inline const std::map<uint32_t, std::string> kOnceOutput = {
        {11519, "#VERSIONA,COM1,stand-in*00000000\r\n"},
        {4158, "$GPGGA,stand-in*00\r\n"},
    };
    StandInMain() : m_comm("ZOLMain", 0)
    {
        m_ok = m_comm.Register() == 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~StandInMain()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_held = false;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    bool Ok() const { return m_ok; }
    // Returns once the stand-in acts on nothing more.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_heldCount = 0;
        m_cv.wait(lock, [this] { return m_holding; });
    }
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_cv.notify_all();
    }
    // Log `logId` asked for once is written as `text`, `delayMs` after the
    // request (0: at once, before the word on it).
    void SetOnce(uint32_t logId, const std::string& text, int delayMs = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_once[logId] = {text, delayMs};
    }
    // The outputs asked for once that wait for their time are due now.
    void ReleaseLate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Late& l : m_late) l.at = Clock::now();
    }
    // Waits until `count` outputs asked for once were written later; false
    // at the bound.
    bool WaitLateOnceWritten(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_lateWritten >= count; });
    }
    // The command texts of the records taken, in the order they came.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Waits until `count` records were taken; false at the bound.
    bool WaitTexts(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_texts.size() >= count; });
    }
    // Waits until the records of these command texts were all taken (other
    // records may come between them); false at the bound.
    bool WaitTextsOf(const std::vector<std::string>& texts)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            std::map<std::string, int> seen;
            for (const std::string& t : m_texts) ++seen[t];
            for (const std::string& t : texts)
                if (seen[t]-- <= 0) return false;
            return true;
        });
    }
    // Held: waits until `count` messages wait for it; false at the bound.
    bool WaitHeldMessages(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_heldCount >= count; });
    }
    // A log running on COM1: a line of log output every `periodMs` while
    // not held (0: none).
    void RunLog(int periodMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logPeriodMs = periodMs;
    }
    // Lines of that log written so far (since RunLog named it).
    unsigned LogsWritten()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logs;
    }
    // The same of the log `name` ("#name,1", "#name,2", ...), counted
    // from 1, each line padded with `pad` x's.
    void RunLog(int periodMs, const std::string& name, size_t pad = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logPeriodMs = periodMs;
        m_logName = name;
        m_logPad = pad;
        m_logs = 0;
    }

private:
    void Run()
    {
        static thread_local char buf[70000];
        std::vector<std::string> waiting;
        for (;;) {
            bool held = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) return;
                held = m_held;
                if (m_holding != held) {
                    m_holding = held;
                    m_cv.notify_all();
                }
            }
            if (!held) {
                for (const std::string& m : waiting) Act(m);
                waiting.clear();
                LogOutput();
                LateOnceOutput();
            }
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (m_comm.Receive(5, buf, &len, &type, ECommType_Data) != 0 || type != ECommType_Data) continue;
            if (len < ZOL_BUF_HEADER_SIZE) continue;
            if (held) {
                waiting.emplace_back(buf, len);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_heldCount = waiting.size();
                m_cv.notify_all();
            } else {
                Act(std::string(buf, len));
            }
        }
    }
    void LogOutput()
    {
        int period = 0;
        std::string line;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            period = m_logPeriodMs;
            const auto now = Clock::now();
            if (period <= 0 || now < m_nextLog) return;
            m_nextLog = now + std::chrono::milliseconds(period);
            line = "#" + m_logName + "," + std::to_string(++m_logs);
            if (m_logPad > 0) line += "," + std::string(m_logPad, 'x');
            line += "\r\n";
        }
        Send("COM1", ECommDataTyp_LOGOUT, line);
    }
    void LateOnceOutput()
    {
        std::vector<std::pair<std::string, std::string>> due; // port, text
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto now = Clock::now();
            for (size_t i = 0; i < m_late.size();) {
                if (m_late[i].at > now) {
                    ++i;
                    continue;
                }
                due.emplace_back(m_late[i].port, m_late[i].text);
                m_late.erase(m_late.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const auto& d : due) Send(d.first.c_str(), ECommDataTyp_LOGOUT, d.second, 2);
        if (due.empty()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lateWritten += due.size();
        }
        m_cv.notify_all();
    }
    void Act(const std::string& msg)
    {
        const char* buf = msg.data();
        const size_t len = msg.size();
        StBuf_t head;
        memcpy(&head, buf, sizeof(head));
        char from[33] = {};
        memcpy(from, head.szDevName, 32);
        if (head.uiType == ECommDataTyp_SAVECONFIG) {
            Send(from, ECommDataTyp_SAVECONFIG, "");
            return;
        }
        if (head.uiType != ECommDataTyp_USRCMD || len < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) return;
        StCmdHeader_t rec;
        memcpy(&rec, buf + ZOL_BUF_HEADER_SIZE, sizeof(rec));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.emplace_back(rec.szCmdText, strnlen(rec.szCmdText, sizeof(rec.szCmdText)));
        }
        m_cv.notify_all();
        if (rec.uiCmdId == 1 && len >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 52) {
            const char* request = buf + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
            std::pair<std::string, int> once;
            bool known = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const uint32_t logId = LoadLe<uint32_t>(request + 32);
                const auto set = m_once.find(logId);
                const auto first = kOnceOutput.find(logId);
                if (set != m_once.end()) once = set->second, known = true;
                else if (first != kOnceOutput.end()) once = {first->second, 0}, known = true;
            }
            if (LoadLe<uint32_t>(request + 36) == 8 && known) {
                char port[33] = {};
                memcpy(port, request, 32);
                if (once.second <= 0) {
                    Send(port, ECommDataTyp_LOGOUT, once.first, 2);
                } else {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_late.push_back({Clock::now() + std::chrono::milliseconds(once.second), port, once.first});
                }
            }
            std::string word(request, 52);
            word += std::string(4, '\0'); // taken
            word.append(reinterpret_cast<const char*>(rec.aucReserved), 8);
            word += std::string(1, '\0');
            char parsed[33] = {};
            memcpy(parsed, rec.szParseDev, 32);
            Send(parsed[0] != '\0' ? parsed : from, ECommDataTyp_LOG_RESULT, word);
        }
    }
    void Send(const char* to, uint32_t kind, const std::string& body, uint32_t dataClass = 0)
    {
        std::string msg(ZOL_BUF_HEADER_SIZE, '\0');
        msg += body;
        StBuf_t* head = reinterpret_cast<StBuf_t*>(&msg[0]);
        head->uiSize = static_cast<uint32_t>(msg.size());
        head->uiType = kind;
        head->uiSeq = dataClass;
        memcpy(head->szDevName, "ZOLMain", 8);
        m_comm.Send(to, ECommType_Data, &msg[0], static_cast<unsigned long>(msg.size()));
    }

    CComm m_comm;
    bool m_ok = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_holding = false;
    bool m_stop = false;
    size_t m_heldCount = 0;
    int m_logPeriodMs = 0;
    Clock::time_point m_nextLog{};
    unsigned m_logs = 0;
    std::string m_logName = "TESTLOGA";
    size_t m_logPad = 0;
    std::vector<std::string> m_texts;
    std::map<uint32_t, std::pair<std::string, int>> m_once; // text, delay
    struct Late {
        Clock::time_point at;
        std::string port;
        std::string text;
    };
    std::vector<Late> m_late;
    size_t m_lateWritten = 0;
    std::thread m_thread;
};

// A client of the port. Reading waits without a time-out of its own; the
// bound belongs to the assertion.
class Client {
public:
    explicit Client(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~Client() { Close(); }
    bool Ok() const { return m_ok; }
    bool Send(const std::string& s)
    {
        return send(m_fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    void ShutWrite() { shutdown(m_fd, SHUT_WR); }
    // The bytes this side may hold sent and not yet taken by the port.
    void SetSendBuffer(int bytes) { setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)); }
    // Ends a send waiting on the connection.
    void Abort() { shutdown(m_fd, SHUT_RDWR); }
    // Bytes sent that the port's system has not yet taken (not yet
    // acknowledged).
    int Unsent() const
    {
        int n = -1;
        return ioctl(m_fd, SIOCOUTQ, &n) == 0 ? n : -1;
    }
    // Waits until every byte sent has reached the port's system: a close
    // after it loses nothing on this side, even with answers unread (the
    // reset such a close sends drops only what this side still held).
    // False at the bound.
    bool WaitSent()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Unsent() != 0) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Close()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    // Reads until `count` lines have come; false at the bound or the end.
    bool ReadLines(size_t count)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Lines().size() < count) {
            if (Clock::now() > end || ReadSome(end) <= 0) return Lines().size() >= count;
        }
        return true;
    }
    // True once bytes from the port wait unread here.
    bool WaitUnread()
    {
        pollfd p = {m_fd, POLLIN, 0};
        return poll(&p, 1, kWaitMs) == 1 && (p.revents & POLLIN);
    }
    // Reads until the port closes the connection, however long that takes
    // while bytes keep coming; false when none came for the bound.
    bool ReadToEndAsItComes()
    {
        for (;;) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) <= 0) return false;
            char buf[8192];
            const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n > 0) m_got.append(buf, static_cast<size_t>(n));
            if (n == 0) return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return true; // reset: ended too
        }
    }
    // Reads until the port closes the connection; false at the bound.
    bool ReadToEnd()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            if (Clock::now() > end) return false;
            const int n = ReadSome(end);
            if (n == 0) return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ETIMEDOUT) return true; // reset: ended too
        }
    }
    // The lines read so far, without their line ends.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t nl; (nl = m_got.find("\r\n", at)) != std::string::npos; at = nl + 2)
            out.push_back(m_got.substr(at, nl - at));
        return out;
    }
    const std::string& Got() const { return m_got; }

private:
    int ReadSome(Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        char buf[8192];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n > 0) m_got.append(buf, static_cast<size_t>(n));
        return static_cast<int>(n);
    }
    int m_fd = -1;
    bool m_ok = false;
    std::string m_got;
};

// The answer a line gets when the port takes it: "$command,LINE,response: OK".
std::string OkOf(const std::string& line) { return "$command," + line + ",response: OK"; }
// An answer without its checksum.
std::string Text(const std::string& answer) { return answer.substr(0, answer.rfind('*')); }

class PortLines : public ::testing::Test {
protected:
    // The idle time of the port: far longer than any case, but for those
    // about idleness.
    virtual const char* IdleSeconds() const { return "3600"; }
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start());
        m_nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm"});
        ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, kWaitMs));
        m_main = std::make_unique<StandInMain>();
        ASSERT_TRUE(m_main->Ok());
        ASSERT_TRUE(zoltest::WaitOnBus({"ZOLMain"}, kWaitMs));
        StartPort();
    }
    // The port (started again: the one before killed as by a power cut),
    // with `more` arguments.
    void StartPort(const std::vector<std::string>& more = {})
    {
        if (m_port) {
            kill(m_port->Pid(), SIGKILL);
            m_port->Wait(kWaitMs);
        }
        std::vector<std::string> args = {"zolport", "COM1", "--tcp", "127.0.0.1:0", "--idle", IdleSeconds()};
        args.insert(args.end(), more.begin(), more.end());
        m_port = std::make_unique<zoltest::Process>(args);
        std::string line;
        ASSERT_TRUE(m_port->ReadLine(&line, kWaitMs));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("zolport COM1 listening on 127\\.0\\.0\\.1:([0-9]+)")))
            << line;
        m_tcp = std::stoi(m[1]);
        // The port has a table naming ZOLMain and NVM: a probe registered
        // now gets its table after the port got one naming them.
        ASSERT_TRUE(zoltest::WaitOnBus({"COM1", "_rtCOM1", "ZOLMain", "NVM"}, kWaitMs));
    }
    // A client the port serves (a newcomer may find the one before still
    // being let go).
    std::unique_ptr<Client> Connect()
    {
        auto c = std::make_unique<Client>(m_tcp);
        EXPECT_TRUE(c->Ok());
        return c;
    }
    // The records of `lines` reached ZOLMain, each once, in this order
    // (among those of other lines).
    void ExpectRunOnceInOrder(const std::vector<std::string>& lines)
    {
        const std::vector<std::string> texts = m_main->Texts();
        size_t at = 0;
        for (const std::string& l : lines) {
            int seen = 0;
            size_t first = texts.size();
            for (size_t i = 0; i < texts.size(); ++i)
                if (texts[i] == l + "\r\n") {
                    ++seen;
                    if (first == texts.size()) first = i;
                }
            EXPECT_EQ(seen, 1) << l;
            EXPECT_GE(first, at) << l << " ran out of order";
            at = first;
        }
    }

    zoltest::TestBus m_bus;
    std::unique_ptr<zoltest::Process> m_nvm;
    std::unique_ptr<StandInMain> m_main;
    std::unique_ptr<zoltest::Process> m_port;
    int m_tcp = 0;
};

std::vector<std::string> Numbered(const std::string& stem, int from, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(stem + std::to_string(from + i));
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// ---- the table: one case each, over the one fixture -------------------------

// A batch in one write, then the writing side closed: every line runs and
// every answer comes, in order; then the port closes the connection.
TEST_F(PortLines, BatchThenHalfCloseRunsAndAnswersEveryLine)
{
    const auto lines = Numbered("MASK ", 1, 10);
    auto c = Connect();
    ASSERT_TRUE(c->Send(Joined(lines)));
    c->ShutWrite();
    ASSERT_TRUE(c->ReadToEnd()) << c->Got();
    std::vector<std::string> want;
    for (const std::string& l : lines) want.push_back(OkOf(l));
    std::vector<std::string> got;
    for (const std::string& a : c->Lines()) got.push_back(Text(a));
    EXPECT_EQ(got, want);
    ASSERT_TRUE(m_main->WaitTexts(lines.size()));
    ExpectRunOnceInOrder(lines);
}

// A batch in one write, then the connection closed at once: every line runs.
TEST_F(PortLines, BatchThenCloseRunsEveryLine)
{
    const auto lines = Numbered("MASK ", 11, 50);
    {
        auto c = Connect();
        ASSERT_TRUE(c->Send(Joined(lines)));
    }
    ASSERT_TRUE(m_main->WaitTexts(lines.size())) << m_main->Texts().size() << " of " << lines.size() << " ran";
    ExpectRunOnceInOrder(lines);
    // The port serves the next client.
    auto next = Connect();
    ASSERT_TRUE(next->Send("UNMASK 10\r\n"));
    ASSERT_TRUE(next->ReadLines(1)) << next->Got();
    EXPECT_EQ(Text(next->Lines()[0]), OkOf("UNMASK 10"));
}

// A client leaves with its answers held behind a LOG that waits for
// ZOLMain; the next client reads its own answers and nothing of the one
// before, also once ZOLMain has answered that LOG.
TEST_F(PortLines, AnswersHeldForAClientThatLeftReachNoOtherClient)
{
    m_main->Hold();
    {
        auto a = Connect();
        ASSERT_TRUE(a->Send("LOG COM1 GPGGA ONTIME 1\r\nAAAAONLYA 1\r\nMASK 10\r\nCONFIG ANTENNA ON\r\nUNMASK 10\r\n"));
    }
    auto b = Connect();
    ASSERT_TRUE(b->Send("MASK 20\r\n"));
    ASSERT_TRUE(b->ReadLines(1)) << b->Got();
    m_main->LetGo();
    // A's LOG is answered (and its answers dropped, said in the log) ...
    ASSERT_TRUE(zoltest::WaitSysLogCount("answer(s) to a client that has gone dropped", 1, kWaitMs,
                                         m_bus.SysLogPath()));
    // ... and B goes on with its own.
    ASSERT_TRUE(b->Send("UNMASK 20\r\n"));
    ASSERT_TRUE(b->ReadLines(2)) << b->Got();
    std::vector<std::string> got;
    for (const std::string& l : b->Lines()) got.push_back(Text(l));
    EXPECT_EQ(got, std::vector<std::string>({OkOf("MASK 20"), OkOf("UNMASK 20")})) << b->Got();
}

// Lines the port cannot take, in one write with a good one before them:
// each is answered in its place, naming its own text (the too-long line
// gets the one answer that has no text in it). ("$X*00" would be a line of
// one character, dropped unanswered as every line that short.)
TEST_F(PortLines, RefusedLinesAreAnsweredInTheirPlaceNamingThemselves)
{
    auto c = Connect();
    ASSERT_TRUE(c->Send("MASK 10\r\n$NOSUCH 2*00\r\n" + std::string(1500, 'L') + "\r\nA\x01" "B\r\n"));
    ASSERT_TRUE(c->ReadLines(4)) << c->Got();
    const auto got = c->Lines();
    EXPECT_EQ(Text(got[0]), OkOf("MASK 10"));
    EXPECT_EQ(Text(got[1]), "$command,$NOSUCH 2*00,response: CRC Check Error!");
    EXPECT_EQ(Text(got[2]), "$command is to long!");
    EXPECT_EQ(Text(got[3]), "$command,A\\x01B,response: PARSING FAILD GRAMMAR ERROR");
}

// 100 LOGs in one write while ZOLMain reads nothing for 3 s: none is
// refused; each is answered OK once ZOLMain goes on, in order.
TEST_F(PortLines, HundredLogsWhileZolMainIsHeldAreAllTaken)
{
    const auto lines = Numbered("LOG COM1 GPGGA ONTIME ", 1, 100);
    auto c = Connect();
    m_main->Hold();
    ASSERT_TRUE(c->Send(Joined(lines)));
    // What this case is about: ZOLMain held up for 3 s.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    m_main->LetGo();
    ASSERT_TRUE(c->ReadLines(lines.size())) << c->Got();
    std::vector<std::string> want;
    for (const std::string& l : lines) want.push_back(OkOf(l));
    std::vector<std::string> got;
    for (const std::string& a : c->Lines()) got.push_back(Text(a));
    EXPECT_EQ(got, want);
    ExpectRunOnceInOrder(lines);
}

// Two SAVECONFIG pasted: the second waits for the end of the first; both
// are answered OK, in order.
TEST_F(PortLines, TwoSaveConfigsPastedAreBothSavedInOrder)
{
    auto c = Connect();
    ASSERT_TRUE(c->Send("SAVECONFIG\r\nMASK 10\r\nSAVECONFIG\r\nUNMASK 10\r\n"));
    ASSERT_TRUE(c->ReadLines(4)) << c->Got();
    std::vector<std::string> got;
    for (const std::string& a : c->Lines()) got.push_back(Text(a));
    EXPECT_EQ(got, std::vector<std::string>(
                       {OkOf("SAVECONFIG"), OkOf("MASK 10"), OkOf("SAVECONFIG"), OkOf("UNMASK 10")}));
}

// The voluntary waits of a process's threads so far (each wait that ends
// is one): how often it wakes up. -1 when they cannot be read.
long long WakeUps(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    long long sum = 0;
    for (dirent* e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stoll(line.substr(24));
    }
    closedir(d);
    return sum;
}

// Lines the port answers itself, at once (no command of that name): they
// fill the line queue without a record to pace them.
std::vector<std::string> Unknown(int from, int count) { return Numbered("NOSUCH ", from, count); }

// Lines each with a text of its own: MASK of angle 1.00, 1.01, ...
std::vector<std::string> Masks(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char line[32];
        snprintf(line, sizeof(line), "MASK %d.%02d", 1 + i / 100, i % 100);
        out.push_back(line);
    }
    return out;
}

// A client with a log running sends its lines one send each, waits until
// every byte has reached the port's system and closes without reading: its
// close resets the connection (answers and log lines unread). The port's
// next write finds the client gone; it still reads what the client sent to
// the end of the connection, every line runs, and the next client is
// served. Also when the port is reading nothing at the close (the lines
// read wait at their bound behind LOGs that wait for a held ZOLMain).
class PortLinesClose : public PortLines, public ::testing::WithParamInterface<bool> {};

TEST_P(PortLinesClose, EveryLineOfAClientThatClosesWithOutputUnreadRuns)
{
    const bool paused = GetParam();
    auto c = Connect();
    ASSERT_TRUE(c->Send("LOG COM1 GPGGA ONTIME 0.05\r\n"));
    ASSERT_TRUE(m_main->WaitTexts(1));
    m_main->RunLog(50);
    ASSERT_TRUE(c->WaitUnread());
    std::vector<std::string> ran;
    if (paused) {
        m_main->Hold();
        const auto logs = Numbered("LOG COM1 GPGGA ONTIME ", 100, static_cast<int>(CPortCommand::kLogsWaitingMax));
        ran = logs;
        ASSERT_TRUE(c->Send(Joined(logs) + Joined(Unknown(1, 1100))));
        ASSERT_TRUE(zoltest::WaitSysLogCount("reading paused until some are taken", 1, kWaitMs, m_bus.SysLogPath()));
    }
    const auto lines = Masks(100);
    for (const std::string& l : lines) ASSERT_TRUE(c->Send(l + "\r\n"));
    ASSERT_TRUE(c->WaitSent()) << c->Unsent() << " bytes not taken by the port";
    c->Close();
    if (paused) m_main->LetGo();
    ran.insert(ran.end(), lines.begin(), lines.end());
    ASSERT_TRUE(m_main->WaitTexts(1 + ran.size())) << m_main->Texts().size() - 1 << " of " << ran.size() << " ran";
    ExpectRunOnceInOrder(ran);
    m_main->RunLog(0);
    auto next = Connect();
    ASSERT_TRUE(next->Send("UNMASK 10\r\n"));
    next->ShutWrite();
    ASSERT_TRUE(next->ReadToEnd()) << next->Got();
    std::vector<std::string> answers;
    for (const std::string& l : next->Lines())
        if (l.rfind("$command", 0) == 0) answers.push_back(Text(l));
    EXPECT_EQ(answers, std::vector<std::string>({OkOf("UNMASK 10")})) << next->Got();
}

INSTANTIATE_TEST_SUITE_P(ReadingOrPaused, PortLinesClose, ::testing::Bool());

// A client that reads nothing and keeps sending (a log of 16 kB lines
// running, and each of its lines answered) leaves 16 MiB untaken: it is let
// go once what it had sent by then is read, though it still sends; a
// newcomer is then served.
TEST_F(PortLines, ClientThatReadsNothingAndKeepsSendingIsLetGo)
{
    auto a = Connect();
    // Its system always has more to give the port as soon as the port reads.
    a->SetSendBuffer(4 << 20);
    m_main->RunLog(1, "TESTLOGA", 16000);
    std::atomic<bool> stop{false};
    std::thread sender([&a, &stop] {
        const std::string pad(200, 'x');
        for (int n = 0; !stop.load();) {
            std::string batch;
            for (int i = 0; i < 50; ++i) batch += "NOSUCH " + std::to_string(++n) + " " + pad + "\r\n";
            if (!a->Send(batch)) return;
        }
    });
    const bool stalled = zoltest::WaitSysLogCount("client takes no more output", 1, kWaitMs, m_bus.SysLogPath());
    auto b = Connect();
    EXPECT_TRUE(b->Send("MASK 10\r\n"));
    b->ShutWrite();
    const bool ended = b->ReadToEnd();
    stop = true;
    a->Abort();
    sender.join();
    m_main->RunLog(0);
    ASSERT_TRUE(stalled) << "the client never stalled";
    ASSERT_TRUE(ended) << b->Got();
    std::vector<std::string> answers;
    for (const std::string& l : b->Lines())
        if (l.rfind("$command", 0) == 0) answers.push_back(Text(l));
    EXPECT_EQ(answers, std::vector<std::string>({OkOf("MASK 10")})) << b->Got();
}

// A paste of 2,000 lines in one stream while ZOLMain is held: the port
// reads up to its bound and stops (the rest waits with the sender), then
// reads on as the lines leave; every line is answered OK, in order, none
// refused for the paste's length.
TEST_F(PortLines, LongPasteIsReadAsTheQueueEmptiesAndEveryLineAnsweredOk)
{
    auto lines = Numbered("LOG COM1 GPGGA ONTIME ", 1, 100);
    const auto masks = Masks(1900);
    lines.insert(lines.end(), masks.begin(), masks.end());
    auto c = Connect();
    m_main->Hold();
    // As `nc -N` does: the sender waits in its own send while the port
    // reads nothing, then closes its writing side.
    std::thread sender([&c, &lines] {
        c->Send(Joined(lines));
        c->ShutWrite();
    });
    const bool paused =
        zoltest::WaitSysLogCount("reading paused until some are taken", 1, kWaitMs, m_bus.SysLogPath());
    // Newcomers are still looked at meanwhile: told the port is busy, the
    // paste's lines being still to read.
    auto knock = Connect();
    EXPECT_TRUE(knock->Send("UNMASK 10\r\n"));
    EXPECT_TRUE(knock->ReadToEnd()) << knock->Got();
    EXPECT_EQ(knock->Lines(), std::vector<std::string>({"zolport COM1: busy, another client is connected"}));
    m_main->LetGo();
    const bool ended = c->ReadToEndAsItComes();
    sender.join();
    ASSERT_TRUE(paused) << "the port never stopped reading at its bound";
    ASSERT_TRUE(ended) << c->Lines().size() << " answers";
    std::vector<std::string> want;
    for (const std::string& l : lines) want.push_back(OkOf(l));
    std::vector<std::string> got;
    for (const std::string& a : c->Lines()) got.push_back(Text(a));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

// Lines held behind LOGs that wait for ZOLMain's word: the port sleeps until
// a message comes (the word, or the reader's wake-up for new lines), not
// waking every millisecond to look; then every line is answered.
TEST_F(PortLines, PortWithLinesWaitingForAWordSleeps)
{
    const auto logs = Numbered("LOG COM1 GPGGA ONTIME ", 1, static_cast<int>(CPortCommand::kLogsWaitingMax));
    const auto behind = Masks(5);
    auto c = Connect();
    m_main->Hold();
    ASSERT_TRUE(c->Send(Joined(logs) + Joined(behind)));
    // Every LOG the port lets wait is with ZOLMain: the lines behind wait.
    ASSERT_TRUE(m_main->WaitHeldMessages(logs.size()));
    const long long before = WakeUps(m_port->Pid());
    // What this case is about: how often the port wakes in 2 s of waiting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long woke = WakeUps(m_port->Pid()) - before;
    m_main->LetGo();
    ASSERT_TRUE(c->ReadLines(logs.size() + behind.size())) << c->Got();
    ASSERT_GE(before, 0) << "the port's threads cannot be read";
    printf("the port woke %lld times in 2 s while its lines waited\n", woke);
    // Its threads' own periods (the reader's and the main thread's 100 ms,
    // the bus thread's look at its waits every 200 ms) make some 50.
    EXPECT_LT(woke, 300) << "the port woke " << woke << " times in 2 s while its lines waited";
}

// A command that expands into lines of its own (run by the port as command
// texts to itself, 10 ms apart), typed by a client that closes at once: the
// expansion runs in its place, and its answers (the late SAVE among them)
// go with the client that typed it; a newcomer reads only its own.
TEST_F(PortLines, ExpandedLinesAreAnsweredOnlyToTheClientThatTypedThem)
{
    const char* const kCases[] = {"CCRMO,GGA,2,0.2", "GJBRMO,GGA,1,1.0", "BBDEBUG ON"};
    int n = 0;
    for (const char* typed : kCases) {
        SCOPED_TRACE(typed);
        {
            auto a = Connect();
            ASSERT_TRUE(a->Send(std::string(typed) + "\r\nNOSUCH 1\r\n"));
            ASSERT_TRUE(a->WaitSent());
        }
        auto b = Connect();
        const std::string own = "NOSUCH " + std::to_string(2 + n++);
        ASSERT_TRUE(b->Send(own + "\r\n"));
        b->ShutWrite();
        ASSERT_TRUE(b->ReadToEnd()) << b->Got();
        ASSERT_EQ(b->Lines().size(), 1u) << b->Got();
        EXPECT_EQ(Text(b->Lines()[0]).rfind("$command," + own + ",response: PARSING FAILD", 0), 0u) << b->Got();
    }

}

// A LOG ... ONCE and the writing side closed at once (printf LINE | nc -N):
// the client gets the answer, then the log, then the end; the next client
// gets none of it. A log taken at once and one ZOLMain decides on first
// (its output may come before its word).
TEST_F(PortLines, OnceLogReachesAHalfClosedClientBeforeTheEnd)
{
    const struct {
        const char* line;
        const char* log;
    } kCases[] = {{"LOG COM1 VERSIONA ONCE", "#VERSIONA,COM1,stand-in*00000000"},
                  {"LOG COM1 GPGGA ONCE", "$GPGGA,stand-in*00"}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.line);
        auto a = Connect();
        ASSERT_TRUE(a->Send(std::string(k.line) + "\r\n"));
        a->ShutWrite();
        ASSERT_TRUE(a->ReadToEnd()) << a->Got();
        ASSERT_EQ(a->Lines().size(), 2u) << a->Got();
        EXPECT_EQ(Text(a->Lines()[0]), OkOf(k.line));
        EXPECT_EQ(a->Lines()[1], k.log);
        auto b = Connect();
        ASSERT_TRUE(b->Send("MASK 10\r\n"));
        b->ShutWrite();
        ASSERT_TRUE(b->ReadToEnd()) << b->Got();
        ASSERT_EQ(b->Lines().size(), 1u) << b->Got();
        EXPECT_EQ(Text(b->Lines()[0]), OkOf("MASK 10"));
    }
}

// A half-closed client whose LOG ... ONCE waits for ZOLMain keeps the port
// while it is outstanding: a newcomer connecting meanwhile waits, the client
// gets its answer and its log, then the end, and the newcomer is served.
TEST_F(PortLines, NewcomerWaitsForAHalfClosedClientsOutstandingOnceLog)
{
    m_main->Hold();
    auto a = Connect();
    ASSERT_TRUE(a->Send("LOG COM1 VERSIONA ONCE\r\n"));
    a->ShutWrite();
    ASSERT_TRUE(m_main->WaitHeldMessages(1));
    auto b = Connect();
    ASSERT_TRUE(b->Send("MASK 10\r\n"));
    b->ShutWrite();
    m_main->LetGo();
    ASSERT_TRUE(a->ReadToEnd()) << a->Got();
    ASSERT_EQ(a->Lines().size(), 2u) << a->Got();
    EXPECT_EQ(Text(a->Lines()[0]), OkOf("LOG COM1 VERSIONA ONCE"));
    EXPECT_EQ(a->Lines()[1], "#VERSIONA,COM1,stand-in*00000000");
    ASSERT_TRUE(b->ReadToEnd()) << b->Got();
    ASSERT_EQ(b->Lines().size(), 1u) << b->Got();
    EXPECT_EQ(Text(b->Lines()[0]), OkOf("MASK 10"));
}

// A LOG ... ONCE whose output comes after the port has given up waiting
// for it (10 s) ends its request there: that output, when it comes, is
// written to no one, the client that asked included. The client ends its
// writing side, its whole connection, or stays until the output has come;
// the output comes within the wait (at 5 s) or after it (at 12 s, 25 s).
// The next client reads only its own lines. (It went to whoever held the
// port next.)
enum class EOnceEnd { HalfClose, Close, StayConnected };
using OnceLateCase = std::tuple<EOnceEnd, int>;
class PortLinesOnceLate : public PortLines, public ::testing::WithParamInterface<OnceLateCase> {};

TEST_P(PortLinesOnceLate, OnceLogThatNeverCameTakesNothingFromTheNextClient)
{
    const EOnceEnd end = std::get<0>(GetParam());
    const int outputMs = std::get<1>(GetParam());
    const bool inTime = outputMs < static_cast<int>(CPortLineQueue::kOnceWaitMs);
    const std::string line = "LOG COM1 BESTPOSA ONCE", log = "#BESTPOSA,COM1,once*00000000";
    m_main->SetOnce(11453, log + "\r\n", outputMs);
    {
        auto a = Connect();
        ASSERT_TRUE(a->Send(line + "\r\n"));
        std::vector<std::string> want = {OkOf(line)};
        if (end == EOnceEnd::HalfClose) {
            // It keeps the port until the output came or was given up.
            a->ShutWrite();
            ASSERT_TRUE(a->ReadToEnd()) << a->Got();
            if (inTime) want.push_back(Text(log));
        } else {
            ASSERT_TRUE(a->ReadLines(1)) << a->Got();
            if (end == EOnceEnd::StayConnected) {
                // Connected until the output has come: its own when in time.
                ASSERT_TRUE(m_main->WaitLateOnceWritten(1));
                if (inTime) {
                    ASSERT_TRUE(a->ReadLines(2)) << a->Got();
                    want.push_back(Text(log));
                }
            }
        }
        std::vector<std::string> got;
        for (const std::string& l : a->Lines()) got.push_back(Text(l));
        EXPECT_EQ(got, want) << a->Got();
    }
    auto b = Connect();
    ASSERT_TRUE(b->Send("MASK 10\r\n"));
    ASSERT_TRUE(b->ReadLines(1)) << b->Got();
    ASSERT_TRUE(m_main->WaitLateOnceWritten(1));
    // In time it is the hold's of the client that asked, whether or not that
    // client is there to read it; after the wait the port drops it (said in
    // its log).
    if (!inTime) {
        EXPECT_TRUE(zoltest::WaitSysLogCount("output of log BESTPOSA asked for once, come after its wait, dropped", 1,
                                             kWaitMs, m_bus.SysLogPath()));
    }
    ASSERT_TRUE(b->Send("UNMASK 10\r\n"));
    b->ShutWrite();
    ASSERT_TRUE(b->ReadToEnd()) << b->Got();
    std::vector<std::string> got;
    for (const std::string& l : b->Lines()) got.push_back(Text(l));
    EXPECT_EQ(got, std::vector<std::string>({OkOf("MASK 10"), OkOf("UNMASK 10")})) << b->Got();
}

std::string OnceLateName(const ::testing::TestParamInfo<OnceLateCase>& info)
{
    static const char* const kEnds[] = {"HalfClose", "Close", "StayConnected"};
    return std::string(kEnds[static_cast<int>(std::get<0>(info.param))]) + "OutputAt" +
           std::to_string(std::get<1>(info.param) / 1000) + "s";
}

INSTANTIATE_TEST_SUITE_P(EndAndOutputTime, PortLinesOnceLate,
                         ::testing::Combine(::testing::Values(EOnceEnd::HalfClose, EOnceEnd::Close,
                                                              EOnceEnd::StayConnected),
                                            ::testing::Values(5000, 12000, 25000)),
                         OnceLateName);

// A log ZOLMain keeps running on the port ({listed or not in ZOLMain's list
// of the port's requests}), then the port killed and started again, then a
// ONCE of that log asked for while the baseband is paused, its output
// coming after the port has given the wait up. Listed, the periodic output
// still reaches the client: the port started again has learnt the request
// in force from that list (it dropped the stream for good as the given-up
// ONCE's output). Not listed (a request the port never saw), the port can
// only take it for that late output: every output is dropped, said in one
// line at the first and counted for the next (said at the latest when the
// port ends), not one line each.
class PortLinesRestartOnce : public PortLines, public ::testing::WithParamInterface<bool> {
protected:
    const std::string m_drop = "COM1: output of log BESTPOSA asked for once, come after its wait, dropped";
    std::vector<std::string> DropLines()
    {
        std::vector<std::string> out;
        for (const auto& l : zoltest::ReadSysLog(m_bus.SysLogPath()))
            if (l.text.rfind(m_drop, 0) == 0) out.push_back(l.text);
        return out;
    }
};

TEST_P(PortLinesRestartOnce, PeriodicLogGoesOnAfterARestartAndAOnceGivenUp)
{
    const bool listed = GetParam();
    {
        auto a = Connect();
        ASSERT_TRUE(a->Send("LOG COM1 BESTPOSA ONTIME 1\r\n"));
        ASSERT_TRUE(a->ReadLines(1)) << a->Got();
        EXPECT_EQ(Text(a->Lines()[0]), OkOf("LOG COM1 BESTPOSA ONTIME 1"));
        m_main->RunLog(100, "BESTPOSA");
        ASSERT_TRUE(a->ReadLines(3)) << a->Got();
        EXPECT_EQ(a->Lines()[1], "#BESTPOSA,1");
    }
    // As ZOLMain writes it after each command, into the port's folder.
    if (listed) {
        std::ofstream list(m_bus.Root() + "/COM1/ZOLMain.log", std::ios::binary);
        list << "BESTPOSA COM1 1.000 0.00\r\n";
    }
    // The baseband pauses: no output of the log is made meanwhile.
    m_main->RunLog(0);
    ASSERT_NO_FATAL_FAILURE(StartPort({"--once-wait", "500"}));
    // Its output is made when the log is next made, past the wait.
    m_main->SetOnce(11453, "#BESTPOSA,late\r\n", 3600 * 1000);
    auto b = Connect();
    ASSERT_TRUE(b->Send("LOG COM1 BESTPOSA ONCE\r\n"));
    ASSERT_TRUE(b->ReadLines(1)) << b->Got();
    EXPECT_EQ(Text(b->Lines()[0]), OkOf("LOG COM1 BESTPOSA ONCE"));
    ASSERT_TRUE(zoltest::WaitSysLogCount("COM1: no output of log BESTPOSA (11453) asked for once within 500 ms", 1,
                                         kWaitMs, m_bus.SysLogPath()));
    // The baseband goes on: the late output first, then the stream.
    m_main->ReleaseLate();
    ASSERT_TRUE(m_main->WaitLateOnceWritten(1));
    m_main->RunLog(100, "BESTPOSA");
    if (listed) {
        ASSERT_TRUE(b->ReadLines(5)) << b->Got();
        // The late output is the log's output in force as well (ZOLMain
        // writes the log once an epoch to a port): it is written.
        EXPECT_EQ(b->Lines()[1], "#BESTPOSA,late");
        EXPECT_EQ(b->Lines()[2], "#BESTPOSA,1");
        EXPECT_EQ(b->Lines()[4], "#BESTPOSA,3");
        EXPECT_TRUE(DropLines().empty()) << DropLines()[0];
        return;
    }
    for (const long long until = zoltest::MonotonicMs() + kWaitMs;
         m_main->LogsWritten() < 5 && zoltest::MonotonicMs() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_main->RunLog(0);
    const unsigned written = m_main->LogsWritten();
    ASSERT_GE(written, 5u);
    // A log asked for now comes after every output before it.
    ASSERT_TRUE(b->Send("LOG COM1 VERSIONA ONCE\r\n"));
    ASSERT_TRUE(b->ReadLines(3)) << b->Got();
    EXPECT_EQ(b->Lines()[2], "#VERSIONA,COM1,stand-in*00000000") << b->Got();
    std::vector<std::string> lines = DropLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], m_drop + " (1 since the last line)");
    // The rest of the count, said as the port ends within its minute.
    EXPECT_EQ(m_port->Stop(), 0);
    lines = DropLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], m_drop + " (" + std::to_string(written) + " since the last line)");
}

INSTANTIATE_TEST_SUITE_P(InZolMainsList, PortLinesRestartOnce, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Listed") : std::string("NotListed");
                         });

// Every NMEA log of the log table that may be asked for once (GPDHV is
// ONTIME only), asked for once by a client that then
// closes its writing side: its sentences, written under the talker and
// name the log writes them with (another talker than the log's name: the
// solution's systems choose it; a group of sentences one per system), end
// the wait; the client reads its answer and them, and its connection ends
// then, not after the port has given the wait up. (The port matched the
// log's own name only.) Outputs as the sentence handlers write them.
TEST_F(PortLines, EveryNmeaLogAskedForOnceEndsAtItsSentences)
{
    const struct {
        const char* log;
        uint32_t id;
        const char* output;
    } kLogs[] = {
        {"GPGGA", 4158, "$GNGGA,1*00\r\n$GPGGA,1*00\r\n$BDGGA,1*00\r\n"},
        {"GNGGA", 4161, "$GPGGA,2*00\r\n"},
        {"GPSGGA", 4160, "$GPSGGA,3*00\r\n"},
        {"BDSGGA", 4159, "$BDSGGA,4*00\r\n"},
        {"GLOGGA", 4162, "$GLOGGA,5*00\r\n"},
        {"GALGGA", 4163, "$GALGGA,6*00\r\n"},
        {"GPRMC", 4167, "$GNRMC,7*00\r\n"},
        {"GNRMC", 4168, "$BDRMC,8*00\r\n"},
        {"GPGLL", 4172, "$GNGLL,9*00\r\n"},
        {"GPGSA", 4164, "$GNGSA,10*00\r\n$GNGSA,10*00\r\n"},
        {"GNGSA", 4164, "$BDGSA,11*00\r\n"},
        {"GPGST", 4165, "$GNGST,12*00\r\n"},
        {"GPGSV", 4166, "$GPGSV,1,1,00*00\r\n$GLGSV,1,1,00*00\r\n$GAGSV,1,1,00*00\r\n"},
        {"GNGSV", 4166, "$GLGSV,1,1,00*00\r\n$BDGSV,1,1,00*00\r\n"},
        {"GPVTG", 4169, "$GNVTG,15*00\r\n"},
        {"GPZDA", 4170, "$GNZDA,16*00\r\n"},
        {"GPNTR", 8002, "$GPNTR,18*00\r\n"},
        {"GPHDT", 1045, "$GNHDT,19*00\r\n"},
        {"GPHDT2", 1044, "$GNHDT2,20*00\r\n"},
        {"GPHPR", 4173, "$GNHPR,21*00\r\n"},
        {"GPROT", 4171, "$GNROT,22*00\r\n"},
        {"GPTRA", 8003, "$GNTRA,23*00\r\n"},
        {"CCPRO", 4174, "$GLPRO,24*00\r\n$BDPRO,24*00\r\n"},
        {"PGRMV", 8005, "$PGRMV,25*00\r\n"},
        {"KSXT", 8006, "$KSXT,26*00\r\n"},
        {"NAVPOS", 8004, "NP0B3,NAVPOS,V,27,@00\r\n"},
    };
    for (const auto& k : kLogs) {
        SCOPED_TRACE(k.log);
        m_main->SetOnce(k.id, k.output);
        const std::string line = std::string("LOG COM1 ") + k.log + " ONCE";
        auto a = Connect();
        ASSERT_TRUE(a->Send(line + "\r\n"));
        a->ShutWrite();
        ASSERT_TRUE(a->ReadToEnd()) << a->Got();
        // Ended by its sentences, not by the end of the wait, which is said
        // before the connection ends.
        EXPECT_EQ(zoltest::SysLogCount("no output of log", m_bus.SysLogPath()), 0) << a->Got();
        EXPECT_NE(a->Got().find(k.output), std::string::npos) << a->Got();
        ASSERT_FALSE(a->Lines().empty());
        EXPECT_EQ(Text(a->Lines()[0]), OkOf(line)) << a->Got();
    }
}

// A paste that ZOLMain takes longer to run than the port's idle time, its
// client reading and connected: it is not idle while its lines wait or run,
// nor until its last answer is written. A newcomer after the idle time is
// told the port is busy; the paster gets every answer; a newcomer is served
// once the paster has been idle that long after its last answer. (The
// paster was let go with a third of its answers dropped.)
class PortLinesIdle : public PortLines {
protected:
    const char* IdleSeconds() const override { return "3"; }
};

TEST_F(PortLinesIdle, PasteThatRunsLongerThanTheIdleTimeKeepsItsClient)
{
    const auto lines = Masks(300);
    auto a = Connect();
    m_main->Hold();
    ASSERT_TRUE(a->Send(Joined(lines)));
    ASSERT_TRUE(m_main->WaitHeldMessages(1));
    // What this case is about: ZOLMain runs the paste for longer than the
    // idle time. Wall time is what it checks: the held paste outlasts the
    // port's idle time (its setting, and half a second more) before the
    // newcomer knocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(IdleSeconds()) * 1000 + 500));
    {
        auto knock = Connect();
        ASSERT_TRUE(knock->Send("UNMASK 10\r\n"));
        ASSERT_TRUE(knock->ReadToEnd()) << knock->Got();
        EXPECT_EQ(knock->Lines(), std::vector<std::string>({"zolport COM1: busy, another client is connected"}));
    }
    m_main->LetGo();
    ASSERT_TRUE(a->ReadLines(lines.size())) << a->Lines().size() << " answers";
    // Served once the paster has been idle for the idle time since its last
    // answer: the paster is told so after its every answer.
    const auto lastAnswer = Clock::now();
    std::unique_ptr<Client> next;
    for (;;) {
        next = Connect();
        ASSERT_TRUE(next->Send("UNMASK 10\r\n"));
        ASSERT_TRUE(next->ReadLines(1)) << next->Got();
        if (next->Lines()[0] != "zolport COM1: busy, another client is connected") break;
        ASSERT_TRUE(next->ReadToEnd());
        ASSERT_LT(Clock::now() - lastAnswer, std::chrono::milliseconds(kWaitMs)) << "never served";
    }
    EXPECT_EQ(Text(next->Lines()[0]), OkOf("UNMASK 10")) << next->Got();
    const auto servedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastAnswer).count();
    printf("a newcomer served %lld ms after the paster's last answer was read\n", static_cast<long long>(servedAfter));
    // The port's clock runs from when it wrote the answer, at most a
    // scheduling delay before it was read here.
    EXPECT_GE(servedAfter, 2000) << "served well before the paster had been idle for 3 s";
    ASSERT_TRUE(a->ReadToEnd());
    std::vector<std::string> want;
    for (const std::string& l : lines) want.push_back(OkOf(l));
    want.push_back("zolport COM1: idle for 3 s, the port goes to another client");
    std::vector<std::string> got;
    for (const std::string& l : a->Lines()) got.push_back(Text(l));
    EXPECT_EQ(got, want);
}

// DPASSBY: the destination receives every message the port receives
// (kind 17 around it): a line typed there comes as its text, and its
// answer as the answer message (kind 11), whether or not the client stays.
TEST_F(PortLines, DPassByDestinationGetsTheLineAndItsAnswer)
{
    CComm probe("PASSPROBE", 0);
    ASSERT_EQ(probe.Register(), 0);
    ASSERT_TRUE(zoltest::WaitOnBus({"PASSPROBE", "COM1"}, kWaitMs));
    auto c = Connect();
    ASSERT_TRUE(c->Send("DPASSBY PASSPROBE COM1\r\n"));
    ASSERT_TRUE(c->ReadLines(1)) << c->Got();
    ASSERT_EQ(Text(c->Lines()[0]), OkOf("DPASSBY PASSPROBE COM1"));
    // In force once a message sent to the port comes back from it.
    std::vector<std::pair<uint32_t, std::string>> seen; // inner kind, inner body
    auto receive = [&](const std::function<bool()>& done) {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        static thread_local char buf[70000];
        while (!done() && Clock::now() < end) {
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (probe.Receive(50, buf, &len, &type, ECommType_Data) != 0 || type != ECommType_Data) continue;
            StBuf_t outer;
            if (len < 2 * ZOL_BUF_HEADER_SIZE) continue;
            memcpy(&outer, buf, sizeof(outer));
            if (outer.uiType != ECommDataTyp_DPASSBY_PKG) continue;
            StBuf_t inner;
            memcpy(&inner, buf + ZOL_BUF_HEADER_SIZE, sizeof(inner));
            const size_t body = std::min<size_t>(inner.uiSize, len - ZOL_BUF_HEADER_SIZE);
            seen.emplace_back(inner.uiType, std::string(buf + 2 * ZOL_BUF_HEADER_SIZE,
                                                        body > ZOL_BUF_HEADER_SIZE ? body - ZOL_BUF_HEADER_SIZE : 0));
        }
        return done();
    };
    auto has = [&](uint32_t kind, const std::string& prefix) {
        for (const auto& m : seen)
            if (m.first == kind && m.second.rfind(prefix, 0) == 0) return true;
        return false;
    };
    bool back = false;
    for (int tries = 0; tries < 100 && !back; ++tries) {
        std::string wake(104, '\0');
        StBuf_t* head = reinterpret_cast<StBuf_t*>(&wake[0]);
        head->uiSize = 104;
        head->uiType = 19999;
        memcpy(head->szDevName, "PASSPROBE", 10);
        probe.Send("COM1", ECommType_Wakeup, &wake[0], wake.size());
        back = receive([&] { return has(19999, ""); });
    }
    ASSERT_TRUE(back) << "the DPASSBY destination got nothing from COM1";
    // One client stays, one leaves at once: each line and its answer come.
    ASSERT_TRUE(c->Send("MASK 10\r\n"));
    ASSERT_TRUE(c->ReadLines(2)) << c->Got();
    c.reset();
    {
        auto gone = Connect();
        ASSERT_TRUE(gone->Send("UNMASK 10\r\n"));
        ASSERT_TRUE(gone->WaitSent());
    }
    EXPECT_TRUE(receive([&] {
        return has(ECommDataTyp_USRSTR, "MASK 10\r\n") && has(ECommDataTyp_LOGOUT, "$command,MASK 10,response: OK*") &&
               has(ECommDataTyp_USRSTR, "UNMASK 10\r\n") && has(ECommDataTyp_LOGOUT, "$command,UNMASK 10,response: OK*");
    })) << seen.size() << " messages copied";
}

// ---- the randomized check ----------------------------------------------------

// Batches, splits over many writes, closes, half-closes, reconnects,
// newcomers and ZOLMain held and let go, in a seeded random order: every
// line a client wrote runs once, in the order written, and a client that
// reads to the end reads exactly the answers to its own lines, in its
// order. A client closes only once everything it sent has reached the
// port's system (its send queue is empty): a close with answers unread
// resets the connection, and the client's own system drops what it still
// held then, which is no line of the port's to run.
//
// A step's kind is drawn from the main table, whose draws the kept seeds
// repeat; a further kind goes into the table of extras, which draws from a
// stream of its own, so that the main draws of a seed stay as they were.
class PortLinesRandom : public PortLines {
protected:
    struct Conn {
        std::unique_ptr<Client> client;
        int id = 0;
        std::vector<std::string> lines;
        std::string unsent; // written in pieces
    };
    // A line written and the client that wrote it.
    struct Written {
        std::string text;
        int client;
    };
    using Step = void (PortLinesRandom::*)();
    struct Kind {
        const char* what;
        Step step;
    };

    void Run(uint32_t seed, int steps = 1000)
    {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (ZOL_TEST_SEED=" + std::to_string(seed) + " repeats it)");
        m_rng.seed(seed);
        m_extraRng.seed(seed ^ 0x5eedu);
        // The main table: a batch 4 in 10, the ends of a client, ZOLMain
        // held and let go, an extra, nothing.
        static const Kind kMain[] = {
            {"batch", &PortLinesRandom::Batch},
            {"batch", &PortLinesRandom::Batch},
            {"batch", &PortLinesRandom::Batch},
            {"batch", &PortLinesRandom::Batch},
            {"half-close and read every answer", &PortLinesRandom::HalfCloseAndRead},
            {"close and go", &PortLinesRandom::CloseAndGo},
            {"hold ZOLMain", &PortLinesRandom::HoldMain},
            {"let ZOLMain go", &PortLinesRandom::LetMainGo},
            {"an extra", &PortLinesRandom::Extra},
            {"nothing", nullptr},
        };
        for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
            if (m_cur == nullptr) NewClient();
            const Kind& k = kMain[Pick(static_cast<int>(sizeof(kMain) / sizeof(kMain[0])))];
            SCOPED_TRACE("step " + std::to_string(step) + ": " + k.what);
            const auto began = Clock::now();
            const size_t linesBefore = m_all.size();
            const int client = m_cur->id;
            if (k.step != nullptr) (this->*k.step)();
            const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
            std::string note = "step " + std::to_string(step) + " client " + std::to_string(client) + " " + k.what +
                               " (" + std::to_string(tookMs) + " ms)";
            for (size_t i = linesBefore; i < m_all.size(); ++i) note += " [" + m_all[i].text + "]";
            m_history.push_back(note);
            if (m_history.size() > 40) m_history.erase(m_history.begin());
        }
        if (HasFailure()) {
            printf("the last steps:\n");
            for (const std::string& h : m_history) printf("  %s\n", h.c_str());
        }
        if (m_cur != nullptr) HalfCloseAndRead();
        if (m_held) m_main->LetGo();
        ASSERT_FALSE(HasFatalFailure());
        CheckEveryLineRanOnceInOrder();
        printf("%zu lines over %d clients, %d read to the end, %d newcomers turned away (seed %u)\n",
               m_all.size(), m_clients, m_checked, m_knocks, seed);
    }

    // The extras: kinds the main table had no room for.
    void Extra()
    {
        static const Kind kExtras[] = {
            {"a newcomer while this client is served", &PortLinesRandom::NewcomerKnocks},
            {"a half-close after LOG ... ONCE", &PortLinesRandom::HalfCloseAfterOnce},
            {"an expansion (CCRMO) before a close", &PortLinesRandom::ExpansionThenClose},
        };
        const Kind& k = kExtras[m_extraRng() % (sizeof(kExtras) / sizeof(kExtras[0]))];
        SCOPED_TRACE(k.what);
        (this->*k.step)();
    }

    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    void NewClient()
    {
        m_cur = std::make_unique<Conn>();
        m_cur->client = Connect();
        m_cur->id = ++m_clients;
    }

    // The next line: a LOG (its period tells its record apart) or a MASK or
    // UNMASK of an angle no other line has.
    std::string NextLine(bool log)
    {
        const int k = m_next++;
        if (log) return "LOG COM1 GPGGA ONTIME " + std::to_string(k);
        char angle[16];
        snprintf(angle, sizeof(angle), "%d.%02d", k % 90, (k / 90) % 100);
        return std::string(k % 2 ? "MASK " : "UNMASK ") + angle;
    }

    // A batch, whole or in pieces, the rest maybe later.
    void Batch()
    {
        const int n = 1 + Pick(8);
        for (int i = 0; i < n; ++i) {
            const std::string line = NextLine(Pick(2) == 0);
            m_cur->lines.push_back(line);
            m_all.push_back({line, m_cur->id});
            m_cur->unsent += line + "\r\n";
        }
        while (!m_cur->unsent.empty()) {
            const size_t piece = Pick(2) == 0 ? m_cur->unsent.size() : 1 + static_cast<size_t>(Pick(7));
            const size_t n2 = std::min(piece, m_cur->unsent.size());
            ASSERT_TRUE(m_cur->client->Send(m_cur->unsent.substr(0, n2)));
            m_cur->unsent.erase(0, n2);
            if (Pick(3) == 0) break; // the rest later
        }
    }

    void SendRest()
    {
        if (!m_cur->unsent.empty()) {
            ASSERT_TRUE(m_cur->client->Send(m_cur->unsent));
        }
        m_cur->unsent.clear();
    }

    // The writing side closed, every answer read: exactly the client's own
    // (and the log it asked for once last, after that line's answer).
    void HalfCloseAndRead() { HalfCloseAndReadWith(nullptr, nullptr); }
    void HalfCloseAndReadWith(const char* onceLine, const char* onceLog)
    {
        SendRest();
        if (onceLine != nullptr) {
            ASSERT_TRUE(m_cur->client->Send(std::string(onceLine) + "\r\n"));
        }
        if (m_held) LetMainGo();
        m_cur->client->ShutWrite();
        ASSERT_TRUE(m_cur->client->ReadToEnd()) << m_cur->client->Got();
        std::vector<std::string> want;
        for (const std::string& l : m_cur->lines) want.push_back(OkOf(l));
        if (onceLine != nullptr) {
            want.push_back(OkOf(onceLine));
            want.push_back(Text(onceLog));
        }
        std::vector<std::string> got;
        for (const std::string& a : m_cur->client->Lines()) got.push_back(Text(a));
        ASSERT_EQ(got, want);
        ++m_checked;
        m_cur.reset();
    }

    // Closed once everything sent has reached the port, answers unread.
    void CloseAndGo()
    {
        SendRest();
        m_cur->client->WaitSent();
        m_unsentAtClose[m_cur->id] = m_cur->client->Unsent();
        m_cur.reset();
    }

    // The last line LOG ... ONCE, then the writing side closed: its log
    // comes after its answer, before the end. (Not one of the lines told
    // apart by their records: it is the same line each time.)
    void HalfCloseAfterOnce() { HalfCloseAndReadWith("LOG COM1 VERSIONA ONCE", "#VERSIONA,COM1,stand-in*00000000"); }

    // A command that expands into lines of its own, then closed and gone:
    // its answers (and those of its saveconfig, which may come long after)
    // reach no later client, whose reads to the end say so.
    void ExpansionThenClose()
    {
        SendRest();
        ASSERT_TRUE(m_cur->client->Send("CCRMO,GGA,2,0.2\r\n"));
        CloseAndGo();
    }

    void HoldMain()
    {
        if (!m_held) m_main->Hold();
        m_held = true;
    }
    void LetMainGo()
    {
        if (m_held) m_main->LetGo();
        m_held = false;
    }

    // A newcomer while this client is served, its answers maybe still to
    // come: told that the port is busy and nothing else, and its line never
    // runs. (The fixture's idle time is far longer than any step.)
    void NewcomerKnocks()
    {
        auto n = Connect();
        const std::string line = NextLine(true);
        m_turnedAway.push_back(line);
        ASSERT_TRUE(n->Send(line + "\r\n"));
        ASSERT_TRUE(n->ReadToEnd()) << n->Got();
        EXPECT_EQ(n->Lines(), std::vector<std::string>({"zolport COM1: busy, another client is connected"}));
        ++m_knocks;
    }

    // Every line reached ZOLMain once, in the order written; a line that did
    // not is named with whoever lost it.
    void CheckEveryLineRanOnceInOrder()
    {
        // Their own records: the lines of the extras (a CCRMO and what it
        // expands into, the same LOG ... ONCE each time) add records of
        // their own.
        std::vector<std::string> records;
        for (const Written& w : m_all) records.push_back(w.text + "\r\n");
        const bool bAll = m_main->WaitTextsOf(records);
        const std::vector<std::string> texts = m_main->Texts();
        std::map<std::string, int> seen;
        for (const std::string& t : texts) ++seen[t];
        std::string lost;
        int nLost = 0;
        for (const Written& w : m_all) {
            if (seen[w.text + "\r\n"] > 0) continue;
            ++nLost;
            const auto at = m_unsentAtClose.find(w.client);
            lost += "\n  \"" + w.text + "\" of client " + std::to_string(w.client) + ": ";
            if (at != m_unsentAtClose.end() && at->second != 0)
                lost += "lost by the client's own system (" + std::to_string(at->second) +
                        " bytes not yet taken by the port's when it closed)";
            else
                lost += "lost by the port";
        }
        EXPECT_TRUE(bAll && nLost == 0) << texts.size() << " of " << m_all.size() << " ran; " << nLost
                                        << " never ran:" << lost;
        for (const std::string& l : m_turnedAway) EXPECT_EQ(seen[l + "\r\n"], 0) << l << " of a newcomer turned away ran";
        std::vector<std::string> lines;
        for (const Written& w : m_all) lines.push_back(w.text);
        ExpectRunOnceInOrder(lines);
    }

    std::mt19937 m_rng;
    std::mt19937 m_extraRng;
    std::unique_ptr<Conn> m_cur;
    std::vector<Written> m_all; // every line written, in order
    std::vector<std::string> m_turnedAway;
    std::vector<std::string> m_history; // the last steps, for a failure
    // Per client that closed and went: the bytes its system still held.
    std::map<int, int> m_unsentAtClose;
    int m_next = 1;
    int m_clients = 0;
    int m_checked = 0;
    int m_knocks = 0;
    bool m_held = false;
};

// A new seed each run (ZOL_TEST_SEED repeats one).
TEST_F(PortLinesRandom, RandomClientsGetTheirOwnAnswersInOrder)
{
    const char* fromEnv = getenv("ZOL_TEST_SEED");
    Run(fromEnv != nullptr ? static_cast<uint32_t>(strtoul(fromEnv, nullptr, 10))
                           : static_cast<uint32_t>(std::random_device{}()));
}

// Seeds that found faults, run every time.
class PortLinesSeed : public PortLinesRandom, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PortLinesSeed, ClientsGetTheirOwnAnswersInOrder) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(KeptSeeds, PortLinesSeed, ::testing::Values(2792032030u, 2078492131u, 2033301353u));

} // namespace
