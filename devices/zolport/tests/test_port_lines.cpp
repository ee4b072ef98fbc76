// One door, one order: every line a client of zolport typed is run once, in
// the order typed, and answered to that client only, whether it stays,
// closes its writing side or goes, and whether ZOLMain answers at once or
// is held up. One fixture: a private bus, zolnvm, zolport COM1 and a
// stand-in ZOLMain in this process that the test can hold (it reads nothing
// meanwhile, as a stopped process) and let go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/Comm.h"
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
// with its save broadcast to the port. Held, it acts on nothing: what is
// sent to it waits (read from its socket, so that a long hold loses none
// of it on the bus, as a ZOLMain busy elsewhere) until it is let go.
class StandInMain {
public:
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
            }
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (m_comm.Receive(5, buf, &len, &type, ECommType_Data) != 0 || type != ECommType_Data) continue;
            if (len < ZOL_BUF_HEADER_SIZE) continue;
            if (held)
                waiting.emplace_back(buf, len);
            else
                Act(std::string(buf, len));
        }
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
            std::string word(buf + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, 52);
            word += std::string(4, '\0'); // taken
            word.append(reinterpret_cast<const char*>(rec.aucReserved), 8);
            word += std::string(1, '\0');
            char parsed[33] = {};
            memcpy(parsed, rec.szParseDev, 32);
            Send(parsed[0] != '\0' ? parsed : from, ECommDataTyp_LOG_RESULT, word);
        }
    }
    void Send(const char* to, uint32_t kind, const std::string& body)
    {
        std::string msg(ZOL_BUF_HEADER_SIZE, '\0');
        msg += body;
        StBuf_t* head = reinterpret_cast<StBuf_t*>(&msg[0]);
        head->uiSize = static_cast<uint32_t>(msg.size());
        head->uiType = kind;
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
    std::vector<std::string> m_texts;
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
    // Reads until the port closes the connection; false at the bound.
    bool ReadToEnd()
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            if (Clock::now() > end) return false;
            const int n = ReadSome(end);
            if (n == 0) return true;
            if (n < 0 && errno != EINTR && errno != EAGAIN) return true; // reset: ended too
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
        if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) return -1;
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
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start());
        m_nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm"});
        ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, kWaitMs));
        m_main = std::make_unique<StandInMain>();
        ASSERT_TRUE(m_main->Ok());
        ASSERT_TRUE(zoltest::WaitOnBus({"ZOLMain"}, kWaitMs));
        m_port = std::make_unique<zoltest::Process>(
            std::vector<std::string>{"zolport", "COM1", "--tcp", "127.0.0.1:0"});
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

// ---- the randomized check ----------------------------------------------------

// Batches, splits over many writes, closes, half-closes, reconnects and
// ZOLMain held and let go, in a seeded random order: every line a client
// wrote runs once, in its order, and a client that reads to the end reads
// exactly the answers to its own lines, in its order.
TEST_F(PortLines, RandomClientsGetTheirOwnAnswersInOrder)
{
    const char* fromEnv = getenv("ZOL_TEST_SEED");
    const uint32_t seed = fromEnv != nullptr ? static_cast<uint32_t>(strtoul(fromEnv, nullptr, 10))
                                             : static_cast<uint32_t>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ZOL_TEST_SEED=" + std::to_string(seed) + " repeats it)");
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    struct Conn {
        std::unique_ptr<Client> client;
        std::vector<std::string> lines;
        std::string unsent; // written in pieces
    };
    std::unique_ptr<Conn> cur;
    std::vector<std::string> all; // every line written, in order
    int next = 1;
    bool held = false;
    int checked = 0;
    auto finish = [&](bool readAll) {
        if (cur == nullptr) return;
        if (!cur->unsent.empty()) {
            ASSERT_TRUE(cur->client->Send(cur->unsent));
        }
        if (readAll) {
            if (held) {
                m_main->LetGo();
                held = false;
            }
            cur->client->ShutWrite();
            ASSERT_TRUE(cur->client->ReadToEnd()) << cur->client->Got();
            std::vector<std::string> want;
            for (const std::string& l : cur->lines) want.push_back(OkOf(l));
            std::vector<std::string> got;
            for (const std::string& a : cur->client->Lines()) got.push_back(Text(a));
            ASSERT_EQ(got, want);
            ++checked;
        }
        cur.reset();
    };
    for (int step = 0; step < 1000 && !HasFatalFailure(); ++step) {
        if (cur == nullptr) {
            cur = std::make_unique<Conn>();
            cur->client = Connect();
        }
        switch (pick(10)) {
        case 0: case 1: case 2: case 3: { // a batch, whole or in pieces
            const int n = 1 + pick(8);
            for (int i = 0; i < n; ++i) {
                // Each LOG has a period of its own, which tells its record
                // apart; MASK and UNMASK take an angle.
                const int k = next++;
                const std::string line = pick(2) == 0 ? "LOG COM1 GPGGA ONTIME " + std::to_string(k)
                                                      : (k % 2 ? "MASK " : "UNMASK ") + std::to_string(k % 90);
                cur->lines.push_back(line);
                all.push_back(line);
                cur->unsent += line + "\r\n";
            }
            while (!cur->unsent.empty()) {
                const size_t piece = pick(2) == 0 ? cur->unsent.size() : 1 + static_cast<size_t>(pick(7));
                const size_t n2 = std::min(piece, cur->unsent.size());
                ASSERT_TRUE(cur->client->Send(cur->unsent.substr(0, n2)));
                cur->unsent.erase(0, n2);
                if (pick(3) == 0) break; // the rest later
            }
            break;
        }
        case 4: finish(true); break;   // half-close and read every answer
        case 5: finish(false); break;  // close and go
        case 6:
            if (!held) m_main->Hold();
            held = true;
            break;
        case 7:
            if (held) m_main->LetGo();
            held = false;
            break;
        default: break; // nothing this step
        }
    }
    finish(true);
    if (held) m_main->LetGo();
    ASSERT_FALSE(HasFatalFailure());
    // Every line reaches ZOLMain; each LOG, told apart by its period, once
    // and in order.
    ASSERT_TRUE(m_main->WaitTexts(all.size())) << m_main->Texts().size() << " of " << all.size() << " ran";
    std::vector<std::string> logs;
    for (const std::string& l : all)
        if (l.rfind("LOG ", 0) == 0) logs.push_back(l);
    ExpectRunOnceInOrder(logs);
    printf("%zu lines over the steps, %d clients read to the end (seed %u)\n", all.size(), checked, seed);
}

} // namespace
