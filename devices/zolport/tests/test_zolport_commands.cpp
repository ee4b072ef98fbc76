// zolport on a private bus, with the NVM store and stand-ins for the devices
// it routes to: typed lines are answered with checksummed "$command"
// sentences and their records reach the devices that act on them, in order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/PortCommandText.h"
#include "common/device/ZolMsg.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/parser/CommandParser.h"
#include "common/util/zol_util.h"

namespace {

using Clock = std::chrono::steady_clock;


// Writes two lower-case digits per byte, high half first, so "\r\n" becomes "0d0a". Reading each
// byte as unsigned keeps values of 0x80 and above from turning into negative indexes into the
// digit table.
std::string Hex(const std::string& s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Takes the sentence without its closing CR LF; a caller holding a complete answer cuts those two
// characters off first.
bool ChecksumValid(const std::string& sentence)
{
    return VerifyCheckSum(sentence.c_str(), static_cast<unsigned>(sentence.size()), nullptr) == 0;
}

// Builds the exact bytes expected from the port. The sentence must begin with '$', which the sum
// leaves out, hence the size less one and the start at the second character. For "$command is to
// long!" the exclusive-or of the rest is 0x6D, so "*6D\r\n" is appended.
std::string WithChecksum(const std::string& sentence)
{
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n",
             CalculateNMEACheckSum(static_cast<int>(sentence.size()) - 1, sentence.data() + 1));
    return sentence + tail;
}

// Several device names on one socket: the messages sent to any of them come
// out in the order they were sent, each with the name it was sent to.
class OrderedSink {
public:
    // The first name owns the socket and the others are clones of it, which is what makes the
    // arrival order comparable between names. The list must not be empty, since its first element
    // is read unconditionally.
    explicit OrderedSink(const std::vector<std::string>& names)
    {
        m_main = std::make_unique<CComm>(names[0].c_str(), 0);
        m_main->Register();
        for (size_t i = 1; i < names.size(); ++i) m_clones.emplace_back(m_main->Clone(names[i].c_str()));
        for (const std::string& n : names) {
            // A received header carries only the destination's index in the device table, so the
            // indexes are looked up once here and kept for turning them back into names in Next.
            int idx = Comm_SearchNameIdx(&m_main->GetHandle()->stDevTable, n.c_str());
            EXPECT_GE(idx, 0) << n;
            m_byIndex[idx] = n;
        }
    }
    // Next application message: the name it went to, its kind and its bytes.
    bool Next(std::string* dest, uint32_t* kind, std::string* bytes, int timeoutMs = zoltest::kFaultOnlyMs)
    {
        // The deadline covers the whole call: control messages and messages that are too short are
        // skipped without starting the wait again.
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Static to keep 70000 bytes off the stack. Each receive overwrites it, so the payload is
        // copied out before returning.
        static char buf[70000];
        while (Clock::now() < end) {
            pollfd p = {m_main->GetHandle()->iSocket, POLLIN, 0};
            // Waiting in slices of 50 ms lets the loop look at the deadline again; a call can
            // therefore overrun its timeout by about one slice.
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(p.fd, buf, sizeof(buf), 0);
            if (n < static_cast<ssize_t>(sizeof(StCommHeader_t))) continue;
            StCommHeader_t head;
            memcpy(&head, buf, sizeof(head));
            // Control messages belong to the bus library: they are passed to it without their
            // outer header and are never reported to the test as application messages.
            if (head.usType == ECommType_Control) {
                Comm_HandleControlMsg(m_main->GetHandle(), buf + sizeof(head),
                                      static_cast<unsigned long>(n) - sizeof(head));
                continue;
            }
            // Past this check the payload holds at least a full buffer header, which the read of
            // the kind below depends on.
            if (head.usType != ECommType_Data || n < static_cast<ssize_t>(sizeof(head) + ZOL_BUF_HEADER_SIZE))
                continue;
            auto it = m_byIndex.find(head.usDstIdx);
            *dest = it != m_byIndex.end() ? it->second : "?";
            bytes->assign(buf + sizeof(head), static_cast<size_t>(n) - sizeof(head));
            // The kind is the second 32-bit word of the buffer header. It is copied rather than
            // read through a pointer because the string's bytes need not be aligned for it.
            memcpy(kind, bytes->data() + 4, 4);
            // The log answer is sent from inside Next, so a test using this sink must keep calling
            // Next for the port to hear that its log requests were taken.
            TakeLog(*bytes);
            return true;
        }
        return false;
    }

private:
    // Standing for ZOLMain: a log request is taken, and the port that
    // parsed it is told so.
    void TakeLog(const std::string& bytes)
    {
        // The request body starts behind the buffer header and the command header. Only its first
        // 52 bytes are needed for the answer, and a shorter message gets none.
        constexpr size_t kAt = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
        if (bytes.size() < kAt + 52) return;
        StCmdHeader_t rec;
        memcpy(&rec, bytes.data() + ZOL_BUF_HEADER_SIZE, sizeof(rec));
        // Command id 1 marks a log request; other records, such as MODE with id 7, are left
        // unanswered.
        if (rec.uiCmdId != 1) return;
        // The answer is room for a buffer header, the request's own 52 bytes and four zero bytes.
        // The header is copied in afterwards because its size field counts the whole message,
        // itself included.
        std::string msg(ZOL_BUF_HEADER_SIZE, '\0');
        msg += bytes.substr(kAt, 52) + std::string(4, '\0');
        StBuf_t out{};
        out.uiSize = static_cast<uint32_t>(msg.size());
        out.uiType = ECommDataTyp_LOG_RESULT;
        strcpy(out.szDevName, "ZOLMain");
        memcpy(&msg[0], &out, sizeof(out));
        // One byte longer than the most that is copied, and zeroed, so the name is terminated even
        // when the record's field is filled to 32 characters.
        char to[33] = {};
        memcpy(to, rec.szParseDev, strnlen(rec.szParseDev, 32));
        m_main->Send(to, ECommType_Data, msg.data(), msg.size());
    }

    // Declared ahead of m_clones so that it is destroyed after them: members go in reverse order,
    // and the clones were made from this object.
    std::unique_ptr<CComm>              m_main;
    std::vector<std::unique_ptr<CComm>> m_clones;
    std::map<int, std::string>          m_byIndex;
};

// The test's end of a TCP connection to the port. Received text piles up in m_got over successive
// reads until Clear, so an answer that came in during an earlier wait is still found by a later
// one.
class TcpClient {
public:
    // A failed connection is only recorded; tests check Ok() before they send.
    explicit TcpClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~TcpClient()
    {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_ok; }
    void Send(const std::string& s)
    {
        // MSG_NOSIGNAL turns a connection closed by the port into a failed assertion instead of a
        // SIGPIPE that would end the whole test program. A partial send fails as well.
        ASSERT_EQ(send(m_fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Returns everything gathered so far whether or not the wanted text came, so the caller has to
    // search the result itself.
    std::string ReadUntil(const std::string& want, int timeoutMs = zoltest::kFaultOnlyMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_got.find(want) == std::string::npos && Clock::now() < end) ReadSome(50);
        return m_got;
    }
    // Always uses up the full time, which is how a test shows that nothing further arrives. With 0
    // it reads nothing and returns what is already there.
    std::string ReadFor(int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) ReadSome(50);
        return m_got;
    }
    void Clear() { m_got.clear(); }
    const std::string& Got() const { return m_got; }

private:
    // Makes at most one receive per call. A closed connection or an error adds nothing and is not
    // reported; the deadline in the calling method ends the wait.
    void ReadSome(int ms)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n > 0) m_got.append(buf, static_cast<size_t>(n));
    }
    int         m_fd = -1;
    bool        m_ok = false;
    std::string m_got;
};

struct Port {
    std::unique_ptr<zoltest::Process> proc;
    int                               tcpPort = 0;
};

// Asks for TCP port 0 so that the system picks a free one, then learns the number from the first
// line the program prints. If that line does not match, tcpPort stays 0 and the client's
// connection check fails later.
Port StartPort(const std::string& name, bool load = false)
{
    Port p;
    std::vector<std::string> args = {"zolport", name, "--tcp", "127.0.0.1:0"};
    if (load) args.push_back("--load");
    p.proc = std::make_unique<zoltest::Process>(args);
    std::string line;
    EXPECT_TRUE(p.proc->ReadLine(&line, zoltest::kFaultOnlyMs));
    std::smatch m;
    std::regex re("zolport " + name + " listening on 127\\.0\\.0\\.1:([0-9]+)");
    EXPECT_TRUE(std::regex_match(line, m, re)) << line;
    if (!m.empty()) p.tcpPort = std::stoi(m[1]);
    // The port is on the bus under two names, its own and the same with "_rt" in front. Waiting
    // for both lets a test type or send commands as soon as this returns.
    EXPECT_TRUE(zoltest::WaitOnBus({name, "_rt" + name}, zoltest::kFaultOnlyMs));
    return p;
}

// A device that prints what it gets; as a port does, it takes a PASSBY
// destination given to it and says so; standing for ZOLMain, it takes the
// log requests given to it and says so.
std::unique_ptr<zoltest::Process> StartSink(const std::string& name, int count)
{
    std::vector<std::string> args = {"zolbus", "recv", name, "--count", std::to_string(count), "--timeout", "20000",
                                     "--take-passby"};
    if (name == "ZOLMain") args.push_back("--take-log");
    auto p = std::make_unique<zoltest::Process>(args);
    // Returning only once the name is on the bus lets a test start its sinks first and the port
    // after them, so no early record misses its destination.
    EXPECT_TRUE(zoltest::WaitOnBus({name}, zoltest::kFaultOnlyMs));
    return p;
}

// Waits until `count` system-log lines hold the fragment.
bool WaitSysLogCount(const std::string& fragment, int count, int timeoutMs = zoltest::kFaultOnlyMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // At least `count` lines are enough. Lines from an earlier start of a device are counted too,
    // so a restart is awaited by asking for 2.
    while (zoltest::SysLogCount(fragment) < count) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int SendToBus(const std::string& from, const std::string& to, int kind, const std::string& body)
{
    std::string out;
    std::vector<std::string> args = {"zolbus", "send", from, to, "--kind", std::to_string(kind)};
    // A body goes over the command line as hex so that CR, LF and other bytes arrive unchanged; an
    // empty one is passed as an empty text argument instead.
    if (body.empty()) {
        args.push_back("--text");
        args.push_back("");
    } else {
        args.push_back("--hex");
        args.push_back(Hex(body));
    }
    int r = zoltest::RunProgram(args, &out);
    EXPECT_EQ(r, 0) << out;
    return r;
}

class PortCommandsTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body. The bus is a member of the
    // fixture, so it outlives the devices held in a test's local variables.
    void SetUp() override { ASSERT_TRUE(m_bus.Start()); }
    zoltest::TestBus m_bus;
};

TEST_F(PortCommandsTest, UnknownCommandIsAnsweredWithAChecksummedSentence)
{
    // A command text sent to the port is answered to its sender's "_rt"
    // endpoint.
    auto answers = StartSink("_rtTESTER", 1);
    Port port = StartPort("COM1");
    SendToBus("TESTER", "COM1", ECommDataTyp_USRSTR, "FOO\r\n");
    std::string line;
    ASSERT_TRUE(answers->ReadLine(&line, zoltest::kFaultOnlyMs));
    std::smatch m;
    // The receiving tool may print the content as text or as hex, so the pattern accepts both and
    // the expected sentence is converted to match. The size is left open.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("kind=11 from=COM1 seq=2 size=[0-9]+ (body|hex)=(.*)"))) << line;
    // The spelling and the two spaces are part of the port's answer and must match byte for byte.
    // The command is repeated without its CR LF.
    std::string want = WithChecksum("$command,FOO,response: PARSING FAILD NO MATCHING FUNC  FOO");
    EXPECT_EQ(m[2].str(), m[1] == "hex" ? Hex(want) : want) << line;

    // Typed over TCP (the framer takes lines of four characters or more).
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("FOOX\r\n");
    std::string typed = WithChecksum("$command,FOOX,response: PARSING FAILD NO MATCHING FUNC  FOOX");
    std::string got = client.ReadUntil(typed);
    ASSERT_NE(got.find(typed), std::string::npos) << got;
    EXPECT_TRUE(ChecksumValid(typed.substr(0, typed.size() - 2)));
}

TEST_F(PortCommandsTest, ModeReachesRtkRinexAndMainInThisOrder)
{
    // The sink is on the bus before the command is typed. The order of this list does not affect
    // the result, which depends only on the order of arrival at the shared socket.
    OrderedSink sink({"MRTK0", "RINEX", "ZOLMain"});
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("MODE ROVER\r\n");
    std::string ok = WithChecksum("$command,MODE ROVER,response: OK");
    EXPECT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.ReadFor(0);

    std::vector<std::string> order;
    std::string first;
    for (int i = 0; i < 3; ++i) {
        std::string dest, bytes;
        // Starts at a value other than the expected 0, so the check below can pass only when Next
        // has filled it in.
        uint32_t kind = 99;
        ASSERT_TRUE(sink.Next(&dest, &kind, &bytes)) << i;
        EXPECT_EQ(kind, 0u);
        order.push_back(dest);
        // Points into `bytes`, which is new in each round, so the record must not be used after
        // the loop body ends.
        const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(bytes.data() + ZOL_BUF_HEADER_SIZE);
        EXPECT_EQ(rec->uiCmdId, 7u);
        // The record keeps the typed CR LF although the answer to the user leaves it out.
        EXPECT_STREQ(rec->szCmdText, "MODE ROVER\r\n");
        // The same record to every device.
        if (i == 0) first = bytes.substr(ZOL_BUF_HEADER_SIZE);
        EXPECT_EQ(bytes.substr(ZOL_BUF_HEADER_SIZE), first);
    }
    EXPECT_EQ(order, std::vector<std::string>({"MRTK0", "RINEX", "ZOLMain"}));
}

TEST_F(PortCommandsTest, FixReachesRinexThenMain)
{
    OrderedSink sink({"RINEX", "ZOLMain"});
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("FIX AUTO\r\n");
    std::string ok = WithChecksum("$command,FIX AUTO,response: OK");
    EXPECT_NE(client.ReadUntil(ok).find(ok), std::string::npos);
    std::vector<std::string> order;
    for (int i = 0; i < 2; ++i) {
        std::string dest, bytes;
        uint32_t kind = 99;
        ASSERT_TRUE(sink.Next(&dest, &kind, &bytes));
        order.push_back(dest);
        const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(bytes.data() + ZOL_BUF_HEADER_SIZE);
        EXPECT_EQ(rec->uiCmdId, 44u);
    }
    EXPECT_EQ(order, std::vector<std::string>({"RINEX", "ZOLMain"}));
}

TEST_F(PortCommandsTest, LineOf1024BytesGetsOnlyTooLong)
{
    auto sink = StartSink("ZOLMain", 1);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    // "LOG VERSIONA " is 13 characters, so 1009 letters bring the text to 1022 and CR LF makes it
    // 1024.
    client.Send("LOG VERSIONA " + std::string(1022 - 13, 'A') + "\r\n");
    // Reading for a fixed time and comparing the whole text shows that no second answer follows.
    std::string got = client.ReadFor(1500);
    EXPECT_EQ(got, "$command is to long!*6D\r\n");
    std::string line;
    EXPECT_FALSE(sink->ReadLine(&line, 300)) << line;
}

TEST_F(PortCommandsTest, GjbRmoBecomesLogLinesAnsweredOneByOne)
{
    // The closing SAVECONFIG is answered by the NVM device's result.
    zoltest::Process nvm({"zolnvm"});
    ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, zoltest::kFaultOnlyMs));
    // Seven is the number of "log" lines in the list below; the command itself and the closing
    // "saveconfig" are not log requests.
    auto main = StartSink("ZOLMain", 7);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("GJBRMO OBS,2,1\r\n");
    const char* lines[] = {"GJBRMO OBS,2,1",          "log rangea ontime 1.0",  "log Gpsephema ontime 60",
                           "log Bd2ephema ontime 60", "log Psrposa ontime 1.0", "log ionutca onchanged",
                           "log bd2ionutca onchanged", "log gpgga ontime 1.0",  "saveconfig"};
    // Waiting for the last expected answer means the earlier ones should already be in the text
    // when the loop searches it.
    std::string got = client.ReadUntil(WithChecksum("$command,saveconfig,response: OK"), zoltest::kFaultOnlyMs);
    size_t pos = 0;
    for (const char* l : lines) {
        std::string ok = WithChecksum(std::string("$command,") + l + ",response: OK");
        // Each search starts behind the previous match, so the answers must come in the listed
        // order, while other text between them is allowed.
        size_t at = got.find(ok, pos);
        ASSERT_NE(at, std::string::npos) << ok << "\n" << got;
        pos = at + ok.size();
    }
    // The seven log requests reach ZOLMain; the GJBRMO record itself stays
    // at the port.
    for (int i = 0; i < 7; ++i) {
        std::string line;
        ASSERT_TRUE(main->ReadLine(&line, zoltest::kFaultOnlyMs)) << i;
        // Finding the prefix at position 0 is a "starts with" test; the rest of the printed line
        // is not checked.
        EXPECT_EQ(line.rfind("kind=0 from=COM1 seq=0 size=1464 ", 0), 0u) << line;
    }
}

TEST_F(PortCommandsTest, CcRmoBecomesLogLinesAndReachesMain)
{
    zoltest::Process nvm({"zolnvm"});
    ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, zoltest::kFaultOnlyMs));
    OrderedSink main({"ZOLMain"});
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("CCRMO GGA,4,0.2\r\n");
    // ZOLMain keeps the CCRMO record and gets the three log requests (and
    // says it takes them).
    std::vector<uint32_t> ids;
    // One CCRMO record and three log requests. This loop runs before the answers are read because
    // Next is what sends the log results back to the port.
    for (int i = 0; i < 4; ++i) {
        std::string dest, bytes;
        uint32_t kind = 99;
        ASSERT_TRUE(main.Next(&dest, &kind, &bytes)) << i;
        EXPECT_EQ(kind, 0u);
        ids.push_back(reinterpret_cast<const StCmdHeader_t*>(bytes.data() + ZOL_BUF_HEADER_SIZE)->uiCmdId);
    }
    EXPECT_EQ(ids, std::vector<uint32_t>({60028, 1, 1, 1}));
    const char* lines[] = {"CCRMO GGA,4,0.2", "GNGGA 0.200000", "GNRMC 0.200000", "CCPRO 0.200000", "saveconfig"};
    // The client's text is never cleared here, so each answer is searched for in everything
    // received and their order is not checked.
    for (const char* l : lines) {
        std::string ok = WithChecksum(std::string("$command,") + l + ",response: OK");
        std::string got = client.ReadUntil(ok, zoltest::kFaultOnlyMs);
        EXPECT_NE(got.find(ok), std::string::npos) << ok << "\n" << got;
    }
}

TEST_F(PortCommandsTest, VlShellHandsTheTypedWordsToTheToolWithoutAShell)
{
    std::string tool = m_bus.Root() + "/vlshell.sh";
    std::string out = m_bus.Root() + "/args.txt";
    {
        // The stream lives in its own block so that the script is complete and closed before it is
        // made executable and used.
        std::ofstream f(tool);
        // The tool writes one argument per line to a temporary file and then renames it, so the
        // test sees either no file or the full list, never half of it.
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".tmp\nmv " << out << ".tmp "
          << out << "\n";
    }
    chmod(tool.c_str(), 0755);
    // Set only while the port starts, since a process takes its environment at that moment;
    // removing it afterwards keeps it out of later tests.
    setenv("ZOL_VLSHELL", tool.c_str(), 1);
    Port port = StartPort("COM1");
    unsetenv("ZOL_VLSHELL");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    std::string marker = m_bus.Root() + "/pwned";
    // A shell would split this at the semicolon and create the marker file. Handed over as plain
    // words it is two arguments, "status;touch" and the marker's path.
    client.Send("VLSHELL status;touch " + marker + "\r\n");
    std::string ok = WithChecksum("$command,VLSHELL status;touch " + marker + ",response: OK");
    EXPECT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.ReadFor(0);
    std::string args;
    for (int i = 0; i < 50 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream f(out);
        args.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(args, "status;touch\n" + marker + "\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a shell ran the typed text";
}

TEST_F(PortCommandsTest, SavedConfigurationSurvivesTheNvmRestart)
{
    auto nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm"});
    ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, zoltest::kFaultOnlyMs));
    // One message for COM2, the pass-through request, and two for ZOLMain, kinds 51 and 13, which
    // are read in that order below.
    auto com2 = StartSink("COM2", 1);
    auto main = StartSink("ZOLMain", 2);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());

    // A setting the port keeps: the pass-through of COM2's data to it.
    client.Send("PASSBY COM2\r\n");
    std::string ok = WithChecksum("$command,PASSBY COM2,response: OK");
    ASSERT_NE(client.ReadUntil(ok).find(ok), std::string::npos) << client.ReadFor(0);
    std::string line;
    ASSERT_TRUE(com2->ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ(line.rfind("kind=14 from=COM1 ", 0), 0u) << line;

    // SAVECONFIG at the port: ZOLMain is told to save (kind 13) ...
    client.Send("SAVECONFIG\r\n");
    // (every device first hears that a save is under way)
    ASSERT_TRUE(main->ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ(line, "kind=51 from=COM1 seq=0 size=52 body=");
    ASSERT_TRUE(main->ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ(line, "kind=13 from=COM1 seq=0 size=52 body=");
    // ... and its save broadcast makes every port hand its settings to NVM;
    // the answer comes once NVM has kept them.
    SendToBus("SAVER", "COM1", ECommDataTyp_SAVECONFIG, "");
    std::string saved = WithChecksum("$command,SAVECONFIG,response: OK");
    EXPECT_NE(client.ReadUntil(saved, zoltest::kFaultOnlyMs).find(saved), std::string::npos) << client.Got();
    // The port's text of type 0 is kept under the device name with the type as suffix. ZOL_NVM_DIR
    // has to be set by now, as a string cannot be built from a null pointer.
    std::string texts = std::string(getenv("ZOL_NVM_DIR")) + "/texts/COM1.0";
    std::string kept;
    for (int i = 0; i < 50 && kept.find("PASSBY COM2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream f(texts);
        kept.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(kept.find("PASSBY COM2"), std::string::npos) << kept;

    // NVM and the port restart; the port loads its settings and sets the
    // pass-through up again.
    nvm->Stop();
    port.proc->Stop();
    // The registry still holds the old entries: wait for the new ones.
    com2 = StartSink("COM2", 1);
    nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm"});
    // Waiting for the name alone could be satisfied by the old table entry, so the second
    // registration line in the log is taken as proof that the new process is there.
    ASSERT_TRUE(WaitSysLogCount("zolregistry: COM2 at port", 2));
    ASSERT_TRUE(WaitSysLogCount("zolregistry: NVM at port", 2));
    Port again = StartPort("COM1", true);
    ASSERT_TRUE(com2->ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ(line.rfind("kind=14 from=COM1 ", 0), 0u) << line;
    StPassByInfo_t info;
    // Zeroing the structure fixes the bytes behind the name and any padding, because the whole of
    // it is compared as hex.
    memset(&info, 0, sizeof(info));
    strcpy(info.szDevName, "COM1");
    EXPECT_NE(line.find("hex=" + Hex(std::string(reinterpret_cast<const char*>(&info), sizeof(info)))),
              std::string::npos)
        << line;
}

TEST_F(PortCommandsTest, ProvisioningIsAcknowledgedOnceAndStoredWhenComplete)
{
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    struct Item {
        const char* name;
        int         digits;
        const char* ack;
    } items[] = {{"SERIALNUM", 32, "#VMR RX SERIALNUM\r\n"},
                 {"UNIQUEKEY", 64, "#VMR RX UNIQUEKEY\r\n"},
                 {"HMAC", 40, "#VMR RX HMAC\r\n"},
                 {"IV", 32, "#VMR RX IV\r\n"}};
    // Builds one provisioning line: the checksum is eight upper-case hex digits over everything
    // before it, including the last space. For IV that is 9 + 2 + 1 + 32 + 1 = 45 characters.
    auto line = [](const Item& it, char digit) {
        std::string head = std::string("#TEV SET ") + it.name + " " + std::string(static_cast<size_t>(it.digits), digit) + " ";
        char crc[16];
        snprintf(crc, sizeof(crc), "%08X", CalculateCRC32(head.c_str(), static_cast<int>(head.size())));
        return head + crc + "\r\n";
    };
    for (const Item& it : items) {
        // Clearing first lets the comparison cover the exact text received for this item, without
        // the acknowledgements before it.
        client.Clear();
        client.Send(line(it, '1'));
        EXPECT_EQ(client.ReadUntil(it.ack), it.ack);
    }
    std::string nvmFile;
    char block[600];
    ASSERT_EQ(vl_ReadNVM(2080, block, sizeof(block)), 536);
    // A second provisioning of an item is refused: no answer, block unchanged.
    client.Clear();
    // Uses the digit '9' where the first round used '1', so storing it would change the block and
    // show up in the comparison below.
    client.Send(line(items[1], '9'));
    EXPECT_EQ(client.ReadFor(1000), "");
    char after[600];
    ASSERT_EQ(vl_ReadNVM(2080, after, sizeof(after)), 536);
    EXPECT_EQ(memcmp(block, after, 536), 0);
}

// A file system with no room left: SAVECONFIG answers which store's text
// could not be kept instead of OK. The store's folder is a small tmpfs filled
// up (when this test may mount one), else a file-size limit of 0 on the NVM
// device, which fails its writes the same way.
TEST_F(PortCommandsTest, SaveConfigOnAFullFileSystemAnswersTheFailure)
{
    std::string mnt = m_bus.Root() + "/full";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    std::string out;
    // Mounting is tried only as root; otherwise the second way of making writes fail is used.
    bool mounted = geteuid() == 0 &&
                   zoltest::RunProgram({"/bin/mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", mnt}, &out) == 0;
    std::unique_ptr<zoltest::Process> nvm;
    if (mounted) {
        // Made before the file system is filled, because afterwards there may be no room for a
        // folder.
        ASSERT_EQ(mkdir((mnt + "/texts").c_str(), 0700), 0);
        std::ofstream fill(mnt + "/fill", std::ios::binary);
        fill << std::string(64 * 1024, 'x'); // more than fits
        fill.close();
        nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm", "--dir", mnt + "/texts"});
    } else {
        std::cout << "no tmpfs could be mounted (" << out << "): the NVM device runs with a file-size limit of 0\n";
        // The shell sets the limit and then replaces itself with the device, so stopping this
        // process stops the device itself. "$0" is the program's path and "$1" the folder.
        nvm = std::make_unique<zoltest::Process>(std::vector<std::string>{
            "/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" --dir \"$1\"", zoltest::BinDir() + "/zolnvm", mnt});
    }
    ASSERT_TRUE(zoltest::WaitOnBus({"NVM"}, zoltest::kFaultOnlyMs));
    // More messages than the test produces, so both sinks stay on the bus until it ends.
    auto main = StartSink("ZOLMain", 100);
    auto com2 = StartSink("COM2", 100);
    Port port = StartPort("COM1");
    TcpClient client(port.tcpPort);
    ASSERT_TRUE(client.Ok());
    client.Send("PASSBY COM2\r\n"); // a setting the port keeps itself
    ASSERT_NE(client.ReadUntil("response: OK").find("response: OK"), std::string::npos) << client.Got();
    // Drops the OK to PASSBY; otherwise the later check that no "response: OK" was received would
    // find it.
    client.Clear();
    client.Send("SAVECONFIG\r\n");
    std::string line;
    bool saveAsked = false;
    // Skips other messages, such as the notice that a save is under way, for up to ten lines, and
    // gives up early when none arrives within 5 seconds.
    for (int i = 0; i < 10 && !saveAsked && main->ReadLine(&line, 5000); ++i)
        saveAsked = line == "kind=13 from=COM1 seq=0 size=52 body=";
    ASSERT_TRUE(saveAsked);
    // What ZOLMain's save broadcast does: the port hands its settings to NVM.
    SendToBus("SAVER", "COM1", ECommDataTyp_SAVECONFIG, "");
    // The answer names the device whose text could not be put aside and says
    // that the saved settings are untouched.
    std::string got = client.ReadUntil("the saved settings are as before", zoltest::kFaultOnlyMs);
    EXPECT_EQ(got.rfind("$command,SAVECONFIG,response: SAVE FAILED ", 0), 0u) << got;
    EXPECT_NE(got.find("COM1 type 0; nothing was saved, the saved settings are as before*"), std::string::npos) << got;
    EXPECT_EQ(got.find("response: OK"), std::string::npos) << got;
    // Both devices are stopped before the unmount, since a file system still in use cannot be
    // unmounted.
    port.proc->Stop();
    nvm->Stop();
    if (mounted) zoltest::RunProgram({"/bin/umount", mnt}, &out);
}

} // namespace
