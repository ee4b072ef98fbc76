/*
 * Runs the zolbus and zolregistry programs as child processes and checks their exit status,
 * printed lines and log entries. The message tests start a receiver, send to it from another
 * process and then read the line the receiver printed. Two registry tests go below the tools and
 * exchange raw datagrams with the registry over plain UDP sockets, so that they can send malformed
 * headers and inspect the device table it returns. The fixture gives a test its own running bus,
 * while the tests outside it check how the registry program takes its port.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "osal/osal.h"

namespace {

// GoogleTest builds a new fixture for each test, so names registered in one test cannot collide
// with the same names in another. A failed Start is fatal in SetUp, and the test body is then not
// run.
class ZolBusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_bus.Start()); }
    zoltest::TestBus m_bus;
};

// Starts a receiver and returns once the registry knows it.
std::unique_ptr<zoltest::Process> StartSink(const std::vector<std::string>& args, const char* name)
{
    auto p = std::make_unique<zoltest::Process>(args);
    // The probe is a bus device of its own, so PROBE also holds a name on the bus while this
    // function runs.
    CComm probe("PROBE", 0);
    probe.Register();
    char buf[65536];
    // Search gives 0 once the name is known. The loop ends after 100 tries, about five seconds if
    // each Receive waits its full 50 ms, so a sink that fails to start cannot hang the test.
    for (int i = 0; i < 100 && probe.Search(name) != 0; ++i) {
        // Receive gets the length by pointer, so it is set back to the full buffer size before
        // every call.
        unsigned long len = sizeof(buf);
        ECommType_t type;
        probe.Receive(50, buf, &len, &type, ECommType_Data);
    }
    // The function returns a value, which rules out the ASSERT macros; a missing sink is recorded
    // as a failure and the caller still gets the process.
    EXPECT_EQ(0, probe.Search(name));
    return p;
}

TEST_F(ZolBusTest, TextMessageEndToEnd)
{
    // The sink must be registered before the send starts, so a failure here concerns delivery and
    // not start-up order.
    auto sink = StartSink({"zolbus", "recv", "SINK", "--count", "1", "--timeout", "10000"}, "SINK");
    std::string out;
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", "hello"}, &out))
        << out;
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, zoltest::kFaultOnlyMs));
    // The size counts more than the body: "hello" is 5 bytes and 57 are reported, so 52 bytes come
    // on top of the text.
    EXPECT_EQ("kind=9 from=SRC seq=0 size=57 body=hello", line);
    // With --count 1 the sink ends by itself after this message, and status 0 shows that the count
    // was reached.
    EXPECT_EQ(0, sink->Wait(5000));
}

TEST_F(ZolBusTest, SendWaitsForAReceiverThatIsStillStarting)
{
    // Both started at once, as a user would from a shell.
    zoltest::Process sink({"zolbus", "recv", "SINK", "--count", "1", "--timeout", "10000"});
    // StartSink is left out on purpose: the send may run before SINK is registered and must still
    // deliver and exit with 0.
    std::string out;
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", "hello"}, &out))
        << out;
    std::string line;
    ASSERT_TRUE(sink.ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ("kind=9 from=SRC seq=0 size=57 body=hello", line);
}

TEST_F(ZolBusTest, BodiesPrintedAsTextOrHex)
{
    // The body decides how it is printed, not the option that sent it: hex 414243 comes out as
    // ABC, while a text ending in CR LF comes out as hex. The kind may be given in hex (0x11 is
    // 17) and reaches up to 4294967295, the largest 32-bit value. An empty text is a valid body
    // with size 52.
    struct Case {
        std::vector<std::string> send;
        std::string              line;
    } cases[] = {
        {{"--kind", "12", "--hex", "00ff41"}, "kind=12 from=SRC seq=0 size=55 hex=00ff41"},
        {{"--kind", "1", "--hex", "414243"}, "kind=1 from=SRC seq=0 size=55 body=ABC"},
        {{"--kind", "1", "--text", "LOG GPGGA\r\n"}, "kind=1 from=SRC seq=0 size=63 hex=4c4f47204750474741" "0d0a"},
        {{"--kind", "0x11", "--text", ""}, "kind=17 from=SRC seq=0 size=52 body="},
        {{"--kind", "4294967295", "--text", "x y"}, "kind=4294967295 from=SRC seq=0 size=55 body=x y"},
    };
    // One sink serves the whole table. Its count comes from the table size, so a new case needs no
    // change here and the sink still ends after the last one.
    auto sink = StartSink({"zolbus", "recv", "SINK", "--count", std::to_string(std::size(cases)), "--timeout",
                           "20000"},
                          "SINK");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"zolbus", "send", "SRC", "SINK"};
        args.insert(args.end(), c.send.begin(), c.send.end());
        std::string out;
        ASSERT_EQ(0, zoltest::RunProgram(args, &out)) << out;
        std::string line;
        // Reading the line before the next send ties each printed line to its case.
        ASSERT_TRUE(sink->ReadLine(&line, zoltest::kFaultOnlyMs));
        EXPECT_EQ(c.line, line);
    }
    EXPECT_EQ(0, sink->Wait(5000));
}

TEST_F(ZolBusTest, BadArgumentsAreRefused)
{
    // Status 2 is kept for wrong arguments, apart from 1 for a failed send and 3 for a receive
    // that ran out of time. The less obvious cases are an odd number of hex digits (abc), names of
    // 32 characters, which leave no room for a terminator, and a text of 65500 bytes, which with
    // the 52 bytes on top makes 65552 and no longer fits a 16-bit length.
    std::vector<std::vector<std::string>> cases = {
        {"zolbus"},
        {"zolbus", "talk", "A"},
        {"zolbus", "send", "SRC", "SINK", "--text", "no kind"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "9"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "x9", "--text", "t"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "-1", "--text", "t"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", "t", "--hex", "00"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "9", "--hex", "0g"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "9", "--hex", "abc"},
        {"zolbus", "send", std::string(32, 'N'), "SINK", "--kind", "9", "--text", "t"},
        {"zolbus", "send", "SRC", std::string(32, 'D'), "--kind", "9", "--text", "t"},
        {"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", std::string(65500, 'b')},
        {"zolbus", "recv", "SINK", "--count", "0"},
        {"zolbus", "recv", "SINK", "--timeout", "soon"},
        {"zolbus", "recv", "SINK", "--count"},
        {"zolbus", "recv", ""},
    };
    for (const auto& args : cases) {
        std::string out;
        EXPECT_EQ(2, zoltest::RunProgram(args, &out)) << args.size() << " " << out;
    }
}

TEST_F(ZolBusTest, ReceiveTimeOutAndMissingDestination)
{
    std::string out;
    // The same time-out has two results: with a count still unmet it is status 3, without a count
    // it is a normal end with 0.
    EXPECT_EQ(3, zoltest::RunProgram({"zolbus", "recv", "SINK", "--count", "1", "--timeout", "300"}, &out));
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "recv", "SINK", "--timeout", "300"}, &out));
    EXPECT_EQ(1, zoltest::RunProgram({"zolbus", "send", "SRC", "NOBODY", "--kind", "9", "--text", "t"}, &out));
    EXPECT_NE(std::string::npos, out.find("device NOBODY is not on the bus"));
}

TEST_F(ZolBusTest, MessagesArriveInOrderWithTheirSenders)
{
    auto sink = StartSink({"zolbus", "recv", "SINK", "--count", "3", "--timeout", "20000"}, "SINK");
    // RunProgram returns only with the exit status, so the three sends run one after another and
    // their order is fixed. Each sender uses its own name as the text, so a mixed-up sender and
    // body would show.
    for (const char* from : {"S1", "S2", "S3"}) {
        std::string out;
        ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", from, "SINK", "--kind", "11", "--text", from}, &out));
    }
    std::string all = sink->ReadAll(5000);
    EXPECT_EQ("kind=11 from=S1 seq=0 size=54 body=S1\n"
              "kind=11 from=S2 seq=0 size=54 body=S2\n"
              "kind=11 from=S3 seq=0 size=54 body=S3\n",
              all);
}

// ---- registry ---------------------------------------------------------------

std::string Registration(const std::string& nameField, uint16_t code = 100, uint32_t magic = ZOL_COMM_MAGIC)
{
    // Builds a registration datagram: outer header, inner control header, then the device entry.
    // The code argument goes into the inner header and the magic argument only into the outer one,
    // so a test can spoil either alone.
    StCommHeader_t inner;
    memset(&inner, 0, sizeof(inner));
    inner.uiMagic = ZOL_COMM_MAGIC;
    inner.usLength = 44;
    inner.usType = code;
    StCommDevEntry_t e;
    memset(&e, 0, sizeof(e));
    // The copy adds no terminator. Shorter names end in the zeros set above, but a name that fills
    // the field stays unterminated, which one bad-input case relies on.
    memcpy(e.szName, nameField.data(), std::min(nameField.size(), sizeof(e.szName)));
    std::string payload = std::string(reinterpret_cast<char*>(&inner), sizeof(inner)) +
                          std::string(reinterpret_cast<char*>(&e), sizeof(e));
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = magic;
    // The outer length covers the inner header and the entry, but not the outer header itself.
    h.usLength = static_cast<uint16_t>(payload.size());
    h.usType = ECommType_Control;
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + payload;
}

TEST_F(ZolBusTest, RegistryAnswersWithTheWholeTableAndSurvivesBadInput)
{
    // Port 0 lets the system choose a free port, which is read back later to check the registered
    // entry.
    int sock = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    auto send = [&](const std::string& bytes) {
        StUdpPart_t part[1] = {{const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size())}};
        return vl_SendUDPMsg(sock, part, 1, static_cast<unsigned short>(m_bus.Port()));
    };
    auto receive = [&](unsigned int ms) {
        // The buffer is larger than any UDP datagram can be, so a reply is not cut short. A
        // time-out and an error both give an empty string.
        static char buf[70000];
        StUdpPart_t part[1] = {{buf, sizeof(buf)}};
        int n = vl_RcvUDPMsg(sock, part, 1, ms);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    // Garbage first: none of it may be answered or stop the registry.
    send("junk");
    send(Registration("BADMAGIC", 100, 0x11111111));
    send(Registration(std::string(32, 'U'))); // unterminated name
    send(Registration("OTHERCODE", 101));
    // 50 bytes are the 24-byte outer header plus 26 more. The length field is set to 26 to match,
    // so the message is wrong only in being too short for an entry.
    std::string shortCtrl = Registration("SHORT").substr(0, 50);
    reinterpret_cast<StCommHeader_t*>(&shortCtrl[0])->usLength = 26;
    send(shortCtrl);
    send(std::string(60000, '\xee'));
    // One wait covers the six bad datagrams, since they left from the same socket and an answer to
    // any of them would arrive here.
    EXPECT_EQ("", receive(300));

    send(Registration("RAW"));
    std::string table = receive(2000);
    // The answer is two 24-byte headers followed by the complete table, which therefore starts at
    // offset 48.
    ASSERT_EQ(24u + 24u + ZOL_COMM_DEV_TABLE_SIZE, table.size());
    StCommHeader_t h, inner;
    memcpy(&h, table.data(), sizeof(h));
    memcpy(&inner, table.data() + 24, sizeof(inner));
    EXPECT_EQ(ZOL_COMM_MAGIC, h.uiMagic);
    EXPECT_EQ(ECommType_Control, h.usType);
    EXPECT_EQ(ECommCtrl_DevTable, inner.usType);
    EXPECT_EQ(ZOL_COMM_DEV_TABLE_SIZE, inner.usLength);
    static StCommDevTable_t t;
    memcpy(&t, table.data() + 48, sizeof(t));
    int slot = Comm_SearchNameIdx(&t, "RAW");
    ASSERT_GE(slot, 0);
    // The registration left port and hash at zero, so the values found here were filled in by the
    // registry, the port being that of the sending socket.
    EXPECT_EQ(vl_GetUDPPort(sock), t.astDev[slot].uiPort);
    EXPECT_EQ(Comm_HashName("RAW"), t.astDev[slot].uiHash);
    // The outer header also tells the device its own slot in the table.
    EXPECT_EQ(slot, h.usDstIdx);
    // A non-zero port marks a slot in use. Exactly one shows that the rejected registrations left
    // no entry behind.
    int names = 0;
    for (const auto& e : t.astDev) names += e.uiPort != 0;
    EXPECT_EQ(1, names);
    EXPECT_TRUE(zoltest::SysLogHas("zolregistry: registration with an unterminated name dropped; 1 such since the last line", 3));
    EXPECT_TRUE(zoltest::SysLogHas("zolregistry: short control message (26 bytes) dropped; 1 such since the last line", 3));
    vl_CloseUDP(sock);
}

// A name is kept by its holder while the holder's socket lives: asked again
// from the holder's own address (a device registering again after a registry
// restart) it is confirmed; asked from elsewhere it is refused with the
// holder's entry and nobody's table changes; once the holder's socket is
// gone, the next asker takes it (a restarted device).
TEST_F(ZolBusTest, RegistryKeepsANameForItsLiveHolder)
{
    // Owns one UDP socket and stands for one device process. Close resets the handle to -1, so the
    // destructor does nothing after an explicit Close. Pass it by reference or pointer, because a
    // copy would close the same socket twice.
    struct Raw {
        int sock = vl_InitUDPWithIP("127.0.0.1", 0, 0);
        ~Raw() { Close(); }
        void Close()
        {
            if (sock >= 0) vl_CloseUDP(sock);
            sock = -1;
        }
        unsigned int Port() const { return static_cast<unsigned int>(vl_GetUDPPort(sock)); }
    };
    auto send = [&](const Raw& r, const std::string& bytes) {
        StUdpPart_t part[1] = {{const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size())}};
        return vl_SendUDPMsg(r.sock, part, 1, static_cast<unsigned short>(m_bus.Port()));
    };
    // The control code of the answer and the entry it gives for the name
    // (from the table, or the refusal's record); code 0 when none came.
    auto answer = [&](const Raw& r, const char* name, StCommDevEntry_t* e, unsigned int waitMs = 5000) {
        static char buf[70000];
        StUdpPart_t part[1] = {{buf, sizeof(buf)}};
        const int n = vl_RcvUDPMsg(r.sock, part, 1, waitMs);
        // Clearing the entry first means that a missing or unexpected answer shows an empty name
        // and port 0 instead of values from the step before.
        memset(e, 0, sizeof(*e));
        // Less than 48 bytes cannot hold both headers, so the inner one must not be read.
        if (n < 48) return 0;
        StCommHeader_t inner;
        memcpy(&inner, buf + 24, sizeof(inner));
        if (inner.usType == ECommCtrl_DevTable && n == 48 + static_cast<int>(ZOL_COMM_DEV_TABLE_SIZE)) {
            static StCommDevTable_t t;
            memcpy(&t, buf + 48, sizeof(t));
            const int slot = Comm_SearchNameIdx(&t, name);
            if (slot >= 0) *e = t.astDev[slot];
        } else if (inner.usType == ECommCtrl_Refused && n == 48 + static_cast<int>(sizeof(StCommDevEntry_t))) {
            memcpy(e, buf + 48, sizeof(*e));
        }
        return static_cast<int>(inner.usType);
    };
    Raw a, b;
    ASSERT_GE(a.sock, 0);
    ASSERT_GE(b.sock, 0);
    // The ports are saved now because the last step closes a, and its port is still needed for the
    // log check afterwards.
    const unsigned int portA = a.Port(), portB = b.Port();
    StCommDevEntry_t e;
    struct Step {
        const char* what;
        Raw* from;
        bool closeAFirst;
        int code;             // answer's control code
        unsigned int holder;  // port the answer gives for HELD
    };
    // The steps build on each other and must keep their order: a takes the name and confirms it, b
    // is refused with portA while a is open, and b gets the name with portB once a is closed.
    const Step steps[] = {
        {"first registration", &a, false, ECommCtrl_DevTable, portA},
        {"the holder again (registry restarted)", &a, false, ECommCtrl_DevTable, portA},
        {"another live process", &b, false, ECommCtrl_Refused, portA},
        {"another process once the holder is gone", &b, true, ECommCtrl_DevTable, portB},
    };
    for (const Step& st : steps) {
        if (st.closeAFirst) a.Close();
        ASSERT_GT(send(*st.from, Registration("HELD")), 0) << st.what;
        EXPECT_EQ(st.code, answer(*st.from, "HELD", &e)) << st.what;
        EXPECT_STREQ("HELD", e.szName) << st.what;
        EXPECT_EQ(st.holder, e.uiPort) << st.what;
        if (st.code == ECommCtrl_Refused) {
            // The holder hears nothing of it: its table is unchanged.
            EXPECT_EQ(0, answer(a, "HELD", &e, 300)) << st.what;
        }
    }
    EXPECT_TRUE(zoltest::SysLogHas("zolregistry: HELD refused to port " + std::to_string(portB) +
                                       ": held by the live port " + std::to_string(portA) + "",
                                   3));
}

// A second device under a live device's name (another receiver started on
// this bus's port, say) is refused: it says so and ends non-zero, and the
// first keeps its name and its messages.
TEST_F(ZolBusTest, SecondDeviceUnderALiveNameEndsAndTheFirstKeepsItsMessages)
{
    auto sink = StartSink({"zolbus", "recv", "SINK", "--count", "1", "--timeout", "30000"}, "SINK");
    std::string out;
    // Without --count a quiet time-out would end with 0, so status 1 can be told apart from a
    // receiver that registered and heard nothing.
    EXPECT_EQ(1, zoltest::RunProgram({"zolbus", "recv", "SINK", "--timeout", "2000"}, &out)) << out;
    EXPECT_NE(out.find("SINK: not registered: the bus at port " + std::to_string(m_bus.Port()) +
                       " already has a live SINK"),
              std::string::npos)
        << out;
    // The first sink was started with a count of 1 and 30 seconds, enough to outlast the second
    // receiver and still take this message.
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", "still mine"}, &out))
        << out;
    std::string line;
    ASSERT_TRUE(sink->ReadLine(&line, zoltest::kFaultOnlyMs)) << "the first SINK lost its messages";
    EXPECT_EQ("kind=9 from=SRC seq=0 size=62 body=still mine", line);
    EXPECT_EQ(0, sink->Wait(5000));
}

// A registry on a port that is in use ends with one line and leaves the
// running bus alone.
TEST_F(ZolBusTest, SecondRegistryOnTheSamePortIsRefused)
{
    std::string out;
    EXPECT_EQ(1, zoltest::RunProgram({"zolregistry", "--port", std::to_string(m_bus.Port())}, &out)) << out;
    // Comparing the entire output, not searching in it, proves that nothing else was printed.
    EXPECT_EQ("zolregistry: cannot listen on 127.0.0.1:" + std::to_string(m_bus.Port()) +
                  ": the port is in use (another bus?); not started\n",
              out);
    auto sink = StartSink({"zolbus", "recv", "SINK", "--count", "1", "--timeout", "10000"}, "SINK");
    EXPECT_EQ(0, zoltest::RunProgram({"zolbus", "send", "SRC", "SINK", "--kind", "9", "--text", "hello"}, &out))
        << out;
    EXPECT_EQ(0, sink->Wait(5000));
}

// A registry on a port no program on the bus takes from ZOL_KNOWN_PORT
// would wait alone while they ask their default: it is refused with one line
// naming the port, and nothing starts.
TEST(ZolRegistry, PortOutsideTheBusRangeIsRefusedWithOneLine)
{
    // 2000 and 60001 lie just outside the accepted range, and 0x7D0 is 2000 in hex. The message
    // must repeat the argument as typed, even when it is empty or not a number.
    for (const char* port : {"80", "2000", "0x7D0", "60001", "70000", "0", "-1", "12ab", ""}) {
        std::string out;
        EXPECT_EQ(2, zoltest::RunProgram({"zolregistry", "--port", port}, &out)) << port;
        EXPECT_EQ(std::string("zolregistry: --port ") + port +
                      " refused: the bus's programs reach a registry only on a port from 2001 to 60000 "
                      "(ZOL_KNOWN_PORT); not started\n",
                  out);
    }
}

TEST(ZolRegistry, PortArgumentAndDefault)
{
    std::string out;
    EXPECT_EQ(2, zoltest::RunProgram({"zolregistry", "--port", "70000"}, &out));
    EXPECT_EQ(2, zoltest::RunProgram({"zolregistry", "--port", "12ab"}, &out));
    EXPECT_EQ(2, zoltest::RunProgram({"zolregistry", "--bogus"}, &out));
    // Without --port the registry takes ZOL_KNOWN_PORT.
    zoltest::TestBus bus;
    // The bus is started only to obtain a usable port, and it is stopped before the registry
    // starts because a port still in use would be refused.
    ASSERT_TRUE(bus.Start());
    int port = bus.Port();
    bus.Stop();
    // These settings change the environment of the test process itself and stay in place after
    // this test.
    setenv("ZOL_KNOWN_PORT", std::to_string(port).c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", "/dev/null", 1);
    zoltest::Process reg({"zolregistry"});
    std::string line;
    ASSERT_TRUE(reg.ReadLine(&line, zoltest::kFaultOnlyMs));
    EXPECT_EQ("zolregistry listening on port " + std::to_string(port), line);
    EXPECT_EQ(0, reg.Stop());
}

} // namespace
