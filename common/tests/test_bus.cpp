#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A datagram as a peer would send it, built byte by byte.
std::string Datagram(uint16_t type, const std::string& payload, uint16_t src = 0, uint16_t dst = 0,
                     uint32_t magic = ZOL_COMM_MAGIC)
{
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = magic;
    h.usLength = static_cast<uint16_t>(payload.size());
    h.usType = type;
    h.usSrcIdx = src;
    h.usDstIdx = dst;
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + payload;
}

// A control payload: inner header with the code and record length, then the record.
std::string Control(uint16_t code, const std::string& record, int lengthField = -1)
{
    StCommHeader_t h;
    memset(&h, 0, sizeof(h));
    h.uiMagic = ZOL_COMM_MAGIC;
    h.usLength = static_cast<uint16_t>(lengthField < 0 ? record.size() : static_cast<size_t>(lengthField));
    h.usType = code;
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + record;
}

std::string TableRecord(const StCommDevTable_t& t)
{
    return std::string(reinterpret_cast<const char*>(&t), sizeof(t));
}

void PutEntry(StCommDevTable_t* t, int slot, const char* name, uint32_t port)
{
    StCommDevEntry_t& e = t->astDev[slot];
    memset(&e, 0, sizeof(e));
    e.uiPort = port;
    strncpy(e.szName, name, sizeof(e.szName) - 1);
    e.uiHash = Comm_HashName(name);
}

// A socket of our own that sends and receives raw bytes.
class RawPeer {
public:
    RawPeer() : m_sock(vl_InitUDPWithIP("127.0.0.1", 0, 0)) {}
    // Bound to a free port that the well-known port rule accepts (2001..60000;
    // system-chosen ports may lie above it).
    static RawPeer InRange()
    {
        for (unsigned short port = static_cast<unsigned short>(20000 + getpid() % 20000);; ++port) {
            int s = vl_InitUDPWithIP("127.0.0.1", port, 0);
            if (s >= 0) return RawPeer(s);
        }
    }
    RawPeer(RawPeer&& o) noexcept : m_sock(o.m_sock) { o.m_sock = -1; }
    ~RawPeer() { vl_CloseUDP(m_sock); }
    int Send(const std::string& bytes, unsigned short port)
    {
        StUdpPart_t part[1] = {{const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size())}};
        return vl_SendUDPMsg(m_sock, part, 1, port);
    }
    unsigned short Port() const { return vl_GetUDPPort(m_sock); }
    void Close()
    {
        vl_CloseUDP(m_sock);
        m_sock = -1;
    }
    // Next datagram as bytes, empty on time-out.
    std::string Receive(unsigned int timeoutMs)
    {
        static char buf[70000];
        StUdpPart_t part[1] = {{buf, sizeof(buf)}};
        int n = vl_RcvUDPMsg(m_sock, part, 1, timeoutMs);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    explicit RawPeer(int sock) : m_sock(sock) {}
    int m_sock;
};

unsigned short PortOf(CComm& c) { return vl_GetUDPPort(c.GetHandle()->iSocket); }

struct Received {
    int r = -1;
    ECommType_t type = ECommType_None;
    std::string payload;
};

Received Receive(CComm& c, unsigned int timeoutMs, unsigned long cap = 65536)
{
    static char buf[65536];
    Received out;
    unsigned long len = cap;
    out.r = c.Receive(timeoutMs, buf, &len, &out.type, ECommType_Data);
    if (out.r == 0) out.payload.assign(buf, len);
    return out;
}

// Receives until a message of the wanted type arrives (3 on time-out).
Received ReceiveType(CComm& c, ECommType_t want, unsigned int timeoutMs)
{
    auto t0 = Clock::now();
    for (;;) {
        long long left = static_cast<long long>(timeoutMs) - MsSince(t0);
        Received none;
        none.r = 3;
        if (left <= 0) return none;
        Received r = Receive(c, static_cast<unsigned int>(left));
        if (r.r == 0 && r.type == want) return r;
        if (r.r == 3) return r;
    }
}

// Waits until the endpoint's table knows the name.
bool WaitKnown(CComm& c, const char* name)
{
    auto t0 = Clock::now();
    while (c.Search(name) != 0) {
        if (MsSince(t0) > 3000) return false;
        Receive(c, 50);
    }
    return true;
}

// ---- hashing and lookup ---------------------------------------------------

TEST(BusHash, Fnv1aKnownAnswers)
{
    // FNV-1a 32-bit test vectors of the public FNV reference.
    EXPECT_EQ(0x811c9dc5U, Comm_HashName(""));
    EXPECT_EQ(0xe40c292cU, Comm_HashName("a"));
    EXPECT_EQ(0xbf9cf968U, Comm_HashName("foobar"));
    EXPECT_EQ(69, static_cast<int>(Comm_HashName("") & 0x7f));
    // Bytes above 0x7f are taken as signed: XOR with the sign-extended value.
    uint32_t expect = (0x811c9dc5U ^ 0xffffffffU) * 16777619U;
    EXPECT_EQ(expect, Comm_HashName("\xff"));
}

// Two different names whose hashes share the low 7 bits.
void CollidingNames(std::string* a, std::string* b)
{
    *a = "DEVA";
    uint32_t home = Comm_HashName(a->c_str()) & 0x7f;
    for (int i = 0;; ++i) {
        std::string n = "DEV" + std::to_string(i);
        if (n != *a && (Comm_HashName(n.c_str()) & 0x7f) == home) {
            *b = n;
            return;
        }
    }
}

TEST(BusLookup, HomeAndOverflowSlots)
{
    std::string a, b;
    CollidingNames(&a, &b);
    int home = static_cast<int>(Comm_HashName(a.c_str()) & 0x7f);
    static StCommDevTable_t t;
    memset(&t, 0, sizeof(t));
    PutEntry(&t, home, a.c_str(), 1000);
    PutEntry(&t, 130, b.c_str(), 1001);
    EXPECT_EQ(home, Comm_SearchNameIdx(&t, a.c_str()));
    EXPECT_EQ(130, Comm_SearchNameIdx(&t, b.c_str()));
    EXPECT_EQ(-1, Comm_SearchNameIdx(&t, "NOPE"));
    EXPECT_EQ(-1, Comm_SearchNameIdx(&t, nullptr));

    // An overflow entry is found whatever its port.
    t.astDev[130].uiPort = 0;
    EXPECT_EQ(130, Comm_SearchNameIdx(&t, b.c_str()));

    // With the home slot free the name is absent even though an overflow
    // slot holds it.
    static StCommDevTable_t t2;
    memset(&t2, 0, sizeof(t2));
    PutEntry(&t2, 200, a.c_str(), 1000);
    EXPECT_EQ(-1, Comm_SearchNameIdx(&t2, a.c_str()));

    // The entry in the home slot must carry the right hash and name.
    static StCommDevTable_t t3;
    memset(&t3, 0, sizeof(t3));
    PutEntry(&t3, home, a.c_str(), 1000);
    t3.astDev[home].uiHash ^= 1;
    EXPECT_EQ(-1, Comm_SearchNameIdx(&t3, a.c_str()));
}

// ---- well-known port ------------------------------------------------------

TEST(BusKnownPort, ParsedWithBasePrefixesWithinRange)
{
    struct Case {
        const char*    value;
        unsigned short port;
    } cases[] = {
        {nullptr, 45000},  {"", 45000},      {"60000", 60000},  {"60001", 45000},
        {"2000", 45000},   {"2001", 2001},   {"0x2710", 10000}, {"010000", 4096},
        {"abc", 45000},    {"-5", 45000},    {"12000x", 45000}, {"99999999999999999999", 45000},
        {"0x", 45000},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr)
            unsetenv("ZOL_KNOWN_PORT");
        else
            setenv("ZOL_KNOWN_PORT", c.value, 1);
        EXPECT_EQ(c.port, Comm_GetKnownPort()) << (c.value ? c.value : "(unset)");
    }
}

TEST(BusKnownPort, ReadAtEverySendToTheRegistry)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm c("KP", 0);
    ASSERT_EQ(0, c.Register());
    RawPeer peer = RawPeer::InRange();
    setenv("ZOL_KNOWN_PORT", std::to_string(peer.Port()).c_str(), 1);
    ASSERT_EQ(0, Comm_SendToKnownPort(c.GetHandle(), "abc", 3));
    std::string got = peer.Receive(1000);
    ASSERT_EQ(27u, got.size());
    StCommHeader_t h;
    memcpy(&h, got.data(), sizeof(h));
    EXPECT_EQ(ZOL_COMM_MAGIC, h.uiMagic);
    EXPECT_EQ(3, h.usLength);
    EXPECT_EQ(ECommType_Control, h.usType);
    EXPECT_EQ(c.GetHandle()->iMyIndex, h.usSrcIdx);
    EXPECT_EQ(0, h.usDstIdx);
    EXPECT_EQ("abc", got.substr(24));
}

// ---- registration ---------------------------------------------------------

TEST(BusRegister, OpenRegistersAndFindsPeers)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm a("ALPHA", 0), b("BETA", 0);
    ASSERT_EQ(0, a.Register());
    ASSERT_EQ(0, b.Register());
    EXPECT_EQ(0, a.Register()); // a second call does nothing
    EXPECT_TRUE(a.IsRegistered());
    StCommHandle_t* h = b.GetHandle();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(ZOL_COMM_MAGIC, h->uiMagic);
    EXPECT_EQ(Comm_SearchNameIdx(&h->stDevTable, "BETA"), h->iMyIndex);
    EXPECT_EQ(PortOf(b), h->stDevTable.astDev[h->iMyIndex].uiPort);
    EXPECT_EQ(0, b.Search("ALPHA"));
    EXPECT_TRUE(WaitKnown(a, "BETA"));
    EXPECT_EQ(1, a.Search("GAMMA"));
    EXPECT_EQ(1, a.Search(nullptr));
    EXPECT_TRUE(zoltest::SysLogHas("BETA Create Log OK, socket=" + std::to_string(h->iSocket), 0));
    EXPECT_TRUE(zoltest::SysLogHas("Comm_Open socket:" + std::to_string(h->iSocket) +
                                       ", name:BETA, handle:" + std::to_string(h->iMutex) + "",
                                   2));
}

TEST(BusRegister, OverflowSlotsThroughTheRegistry)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    std::string n1, n2;
    CollidingNames(&n1, &n2);
    CComm a(n1.c_str(), 0), b(n2.c_str(), 0);
    ASSERT_EQ(0, a.Register());
    ASSERT_EQ(0, b.Register());
    EXPECT_EQ(static_cast<int>(Comm_HashName(n1.c_str()) & 0x7f), a.GetHandle()->iMyIndex);
    EXPECT_GE(b.GetHandle()->iMyIndex, 128);
    ASSERT_TRUE(WaitKnown(a, n2.c_str()));
    ASSERT_EQ(0, a.Send(n2.c_str(), ECommType_Raw, "x", 1));
    Received r = ReceiveType(b, ECommType_Raw, 2000);
    EXPECT_EQ("x", r.payload);
}

// A device that has just registered may at once send to a peer that is
// waiting for it (a port asking the store for its settings): the peer must
// know the newcomer's name by then, or its answer goes nowhere. The peer
// sits in a slot after the newcomer's and a few dozen others, so the table
// would reach it last if the registry sent in slot order.
TEST(BusRegister, ANewcomersFirstMessageFindsThePeerKnowingItsName)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    std::vector<bool> taken(ZOL_COMM_HOME_SLOTS, false);
    int serial = 0;
    auto nameIn = [&](const char* stem, int lo, int hi) {
        for (;; ++serial) {
            std::string n = stem + std::to_string(serial);
            const int home = static_cast<int>(Comm_HashName(n.c_str()) & 0x7f);
            if (home >= lo && home <= hi && !taken[static_cast<size_t>(home)]) {
                taken[static_cast<size_t>(home)] = true;
                return n;
            }
        }
    };
    const std::string peerName = nameIn("PEER", 120, 127);
    std::vector<std::unique_ptr<CComm>> others;
    for (int i = 0; i < 40; ++i) {
        others.push_back(std::make_unique<CComm>(nameIn("MID", 20, 119).c_str(), 0));
        ASSERT_EQ(0, others.back()->Register());
    }
    CComm peer(peerName.c_str(), 0);
    ASSERT_EQ(0, peer.Register());
    for (int k = 0; k < 5; ++k) {
        const std::string name = nameIn("NEW", 0, 19);
        CComm newcomer(name.c_str(), 0);
        ASSERT_EQ(0, newcomer.Register());
        ASSERT_EQ(0, newcomer.Send(peerName.c_str(), ECommType_Raw, "load", 4));
        Received r = ReceiveType(peer, ECommType_Raw, 3000);
        ASSERT_EQ("load", r.payload);
        EXPECT_EQ(0, peer.Search(name.c_str())) << "the peer had " << name << "'s message before a table naming it";
    }
}

TEST(BusRegister, RefusedNamesAndArguments)
{
    StCommHandle_t* slot = nullptr;
    EXPECT_EQ(1, Comm_Open(&slot, nullptr, 0));
    EXPECT_EQ(1, Comm_Open(nullptr, "X", 0));
    EXPECT_EQ(1, Comm_Open(&slot, std::string(32, 'n').c_str(), 0));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(1, Comm_Open(&slot, "CLONE", 1)); // clone without a handle

    // A name of 32 characters is not kept and the endpoint never registers.
    CComm longName(std::string(32, 'n').c_str(), 0);
    EXPECT_EQ(1, longName.Register());
    EXPECT_FALSE(longName.IsRegistered());
    EXPECT_EQ(nullptr, longName.Clone("_rtX"));
}

TEST(BusRegister, RegistrationWaitsForALateRegistry)
{
    std::string root = zoltest::MakeTempRoot();
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
    int port = 0;
    {
        RawPeer probe = RawPeer::InRange(); // a port that is free now
        port = probe.Port();
    }
    setenv("ZOL_KNOWN_PORT", std::to_string(port).c_str(), 1);
    std::atomic<int> result{-1};
    std::thread t([&] {
        CComm late("LATE", 0);
        result = late.Register();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(-1, result.load()); // still asking
    zoltest::Process reg({"zolregistry", "--port", std::to_string(port)});
    std::string line;
    EXPECT_TRUE(reg.ReadLine(&line, zoltest::kFaultOnlyMs)) << line;
    t.join();
    EXPECT_EQ(0, result.load());
    zoltest::RemoveTree(root);
}

// ---- control messages -----------------------------------------------------

class BusHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start());
        m_ep = std::make_unique<CComm>("OWN", 0);
        ASSERT_EQ(0, m_ep->Register());
        m_h = m_ep->GetHandle();
    }
    zoltest::TestBus       m_bus;
    std::unique_ptr<CComm> m_ep;
    StCommHandle_t*        m_h = nullptr;
};

TEST_F(BusHandle, TableOfTheWrongSizeIsRefused)
{
    int before = m_h->iMyIndex;
    uint32_t port = m_h->stDevTable.astDev[before].uiPort;
    static StCommDevTable_t empty;
    memset(&empty, 0, sizeof(empty));
    std::string rec = TableRecord(empty);
    testing::internal::CaptureStdout();
    // Four bytes more (the sum of the fields as once documented) and fewer.
    std::string longer = Control(102, rec + "1234");
    std::string shorter = Control(102, rec.substr(4));
    // A length field of 11444 with fewer bytes behind it.
    std::string cut = Control(102, rec.substr(0, 100), ZOL_COMM_DEV_TABLE_SIZE);
    Comm_HandleControlMsg(m_h, longer.data(), longer.size());
    Comm_HandleControlMsg(m_h, shorter.data(), shorter.size());
    Comm_HandleControlMsg(m_h, cut.data(), cut.size());
    EXPECT_EQ("error in Comm.error in Comm.error in Comm.", testing::internal::GetCapturedStdout());
    EXPECT_EQ(before, m_h->iMyIndex);
    EXPECT_EQ(port, m_h->stDevTable.astDev[before].uiPort);
}

TEST_F(BusHandle, TableReplacesTheDeviceTableAndFollowsTheOwnName)
{
    static StCommDevTable_t t;
    memset(&t, 0, sizeof(t));
    int home = static_cast<int>(Comm_HashName("OWN") & 0x7f);
    PutEntry(&t, home, "OWN", 1234);
    PutEntry(&t, static_cast<int>(Comm_HashName("PEER") & 0x7f), "PEER", 1235);
    std::string msg = Control(102, TableRecord(t));
    ASSERT_EQ(0, Comm_HandleControlMsg(m_h, msg.data(), msg.size()));
    EXPECT_EQ(home, m_h->iMyIndex);
    EXPECT_EQ(0, Comm_Search(m_h, "PEER"));

    // A table without the own name: sends are refused until one names it.
    memset(&t, 0, sizeof(t));
    PutEntry(&t, static_cast<int>(Comm_HashName("PEER") & 0x7f), "PEER", 1235);
    msg = Control(102, TableRecord(t));
    Comm_HandleControlMsg(m_h, msg.data(), msg.size());
    EXPECT_EQ(-1, m_h->iMyIndex);
    EXPECT_EQ(1, Comm_Search(m_h, "PEER"));
    EXPECT_EQ(1, m_ep->Send("PEER", ECommType_Raw, "x", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error DeviceInfo->iMyIndex: -1", 3));
}

TEST_F(BusHandle, KeptRecordsAreBoundedByWhatArrived)
{
    std::string big(300, 'R');
    std::string msg = Control(104, big);
    Comm_HandleControlMsg(m_h, msg.data(), msg.size());
    EXPECT_EQ(0, memcmp(m_h->aucRec104, big.data(), 100));
    // The length field claims 36 bytes but only 3 arrived.
    msg = Control(107, "abc", 36);
    Comm_HandleControlMsg(m_h, msg.data(), msg.size());
    EXPECT_EQ(0, memcmp(m_h->aucRec107, "abc\0\0\0", 6));
    msg = Control(108, std::string(36, 'z'));
    Comm_HandleControlMsg(m_h, msg.data(), msg.size());
    EXPECT_EQ('z', m_h->aucRec108[35]);
    // Shorter than the inner header: ignored.
    EXPECT_EQ(1, Comm_HandleControlMsg(m_h, msg.data(), 23));
    EXPECT_EQ(1, Comm_HandleControlMsg(nullptr, msg.data(), msg.size()));
}

// ---- receive ---------------------------------------------------------------

TEST_F(BusHandle, ReceiveSkipsBadHeadersAndDroppedTypes)
{
    RawPeer peer;
    unsigned short port = PortOf(*m_ep);
    peer.Send(Datagram(1, "bad magic", 0, 0, 0x12345678), port);
    peer.Send(Datagram(1, "src 256", 256, 0), port);
    peer.Send(Datagram(1, "dst 256", 0, 256), port);
    peer.Send(Datagram(6, "type 6"), port);
    peer.Send(Datagram(0, "type 0"), port);
    peer.Send(Datagram(8, "type 8"), port);
    peer.Send(Datagram(4, "type 4"), port);
    peer.Send(Datagram(5, "type 5"), port);
    peer.Send(std::string("short"), port);
    peer.Send(Datagram(2, "tiny"), port); // control too short for its inner header
    peer.Send(Datagram(1, "good", 255, 255), port);
    Received r = Receive(*m_ep, 2000);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(ECommType_Data, r.type);
    EXPECT_EQ("good", r.payload);
    // Seven bad datagrams (magic, src, dst, types 6, 0, 8, short datagram):
    // one line at the first, the rest counted for the line a minute later
    // (a flood of them no longer fills the system log).
    std::vector<std::string> headerErrors;
    for (const auto& l : zoltest::ReadSysLog())
        if (l.text.rfind("Read UDPTimtout Header error", 0) == 0 && l.level == 3) headerErrors.push_back(l.text);
    ASSERT_EQ(1u, headerErrors.size());
    EXPECT_EQ("Read UDPTimtout Header error, 1 datagram(s) since the last line (no bus message, dropped on OWN: 0 "
              "empty or cut short of the header, 1 with a bad magic, slot or type, 0 whose length field disagrees with "
              "the bytes received)",
              headerErrors[0]);
}

// Datagrams that are no bus message (a stray probe, any local program) are
// never delivered, whatever stands behind them, and the message behind each
// is. An empty one has no bytes but waits all the same: the unread count
// must show it, or a reader that reads only while bytes wait never reads it
// nor anything behind it.
TEST_F(BusHandle, DatagramsThatAreNoMessageAreDroppedAndTheNextIsDelivered)
{
    const std::string good = Datagram(1, "good message");
    auto withLength = [](const std::string& d, uint16_t field) {
        std::string out = d;
        memcpy(&out[offsetof(StCommHeader_t, usLength)], &field, sizeof(field));
        return out;
    };
    const std::string body = Datagram(1, std::string(40, 'b'));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut header", good.substr(0, 10)},
        {"header alone, length field says 12", good.substr(0, sizeof(StCommHeader_t))},
        {"length field 0 over 40 bytes", withLength(body, 0)},
        {"length field 65535 over 40 bytes", withLength(body, 65535)},
        {"length field 39 over 40 bytes", withLength(body, 39)},
        {"length field 41 over 40 bytes", withLength(body, 41)},
        {"length field 30116 over 40 bytes", withLength(body, 30116)},
        {"control, length field 0 over a table", withLength(Datagram(2, Control(102, std::string(300, 't'))), 0)},
    };
    RawPeer peer;
    const unsigned short port = PortOf(*m_ep);
    for (const Case& c : cases) {
        peer.Send(c.bytes, port);
        peer.Send(good, port);
        for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
             vl_UDPDatagramWaits(m_h->iSocket) != 1 && zoltest::MonotonicMs() < until;)
            vl_SleepTask(1);
        EXPECT_GT(m_ep->GetUnReadMsgLen(), 0) << c.what;
        Received r = Receive(*m_ep, 2000);
        ASSERT_EQ(0, r.r) << c.what;
        EXPECT_EQ(ECommType_Data, r.type) << c.what;
        EXPECT_EQ("good message", r.payload) << c.what;
        EXPECT_EQ(0, m_ep->GetUnReadMsgLen()) << c.what;
    }
    // Said once at the first, naming its kind; the rest wait for the line a
    // minute later.
    std::vector<std::string> lines;
    for (const auto& l : zoltest::ReadSysLog())
        if (l.text.find("no bus message") != std::string::npos) lines.push_back(l.text);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("dropped on OWN: 1 empty or cut short of the header, 0 with")) << lines[0];
}

// A sender that outruns the receiver loses datagrams in the system once the
// socket's receive buffer is full: the next receive says how many, in one
// line at the first, and then once a minute with how many were lost since.
uint64_t g_ullDropsClockMs = 0;

TEST_F(BusHandle, DatagramsTheSystemDroppedOnTheSocketAreCountedInTheSystemLog)
{
    g_ullDropsClockMs = 5000000;
    SetRepeatedLineClock([] { return g_ullDropsClockMs; });
    struct Restore {
        ~Restore() { SetRepeatedLineClock(nullptr); }
    } restore;
    RawPeer peer;
    const unsigned short port = PortOf(*m_ep);
    const std::string big = Datagram(1, std::string(60000, 'f'));
    // Sends until the system has dropped `more` datagrams more (the bound
    // only a fault reaches); the system's count after.
    auto flood = [&](long long more) {
        const long long before = vl_GetUDPDrops(m_h->iSocket);
        for (int i = 0; i < 100000 && vl_GetUDPDrops(m_h->iSocket) < before + more; ++i) peer.Send(big, port);
        return vl_GetUDPDrops(m_h->iSocket);
    };
    auto lines = [] {
        std::vector<std::string> out;
        for (const auto& l : zoltest::ReadSysLog())
            if (l.text.find("dropped on its socket") != std::string::npos) out.push_back(l.text);
        return out;
    };
    auto line = [](long long n) {
        return "OWN: " + std::to_string(n) +
               " bus message(s) dropped on its socket since the last line, its receive buffer full (the system's "
               "count)";
    };
    ASSERT_EQ(vl_GetUDPDrops(m_h->iSocket), 0);
    const long long first = flood(3);
    ASSERT_GE(first, 3) << "the system dropped nothing";
    ASSERT_EQ(0, Receive(*m_ep, 2000).r);
    ASSERT_EQ(lines(), std::vector<std::string>({line(first)}));
    // More within the minute: counted, said once it is over.
    const long long second = flood(5);
    ASSERT_GE(second, first + 5);
    ASSERT_EQ(0, Receive(*m_ep, 2000).r);
    EXPECT_EQ(lines().size(), 1u);
    g_ullDropsClockMs += RepeatedLine::kPeriodMs;
    ASSERT_EQ(0, Receive(*m_ep, 2000).r);
    EXPECT_EQ(lines(), std::vector<std::string>({line(first), line(second - first)}));
}

// The length field may say more than the caller's buffer holds: the message
// is delivered cut at the buffer, as before; only a length field that
// disagrees with what arrived makes a datagram junk.
TEST_F(BusHandle, AMessageLongerThanTheBufferIsCutNotDropped)
{
    RawPeer peer;
    peer.Send(Datagram(1, std::string(100, 'p')), PortOf(*m_ep));
    Received r = Receive(*m_ep, 2000, 100);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(100u, r.payload.size());
    peer.Send(Datagram(1, std::string(100, 'q')), PortOf(*m_ep));
    r = Receive(*m_ep, 2000, 60);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(std::string(60, 'q'), r.payload);
}

TEST_F(BusHandle, ReceiveWithoutTimeOutLogsHeaderErrorsItsOwnWay)
{
    RawPeer peer;
    peer.Send(Datagram(6, "x"), PortOf(*m_ep));
    peer.Send(Datagram(3, "raw"), PortOf(*m_ep));
    Received r = Receive(*m_ep, 0);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(ECommType_Raw, r.type);
    EXPECT_TRUE(zoltest::SysLogHas("Read Header error, 1 datagram(s) since the last line (no bus message, dropped on "
                                   "OWN: 0 empty or cut short of the header, 1 with a bad magic, slot or type, 0 "
                                   "whose length field disagrees with the bytes received)",
                                   3));
}

TEST_F(BusHandle, ReceiveTimesOutOnTimeEvenUnderAFloodOfBadDatagrams)
{
    auto t0 = Clock::now();
    EXPECT_EQ(3, Receive(*m_ep, 50).r);
    long long quiet = MsSince(t0);
    EXPECT_GE(quiet, 49);
    EXPECT_LT(quiet, 500);

    std::atomic<bool> stop{false};
    unsigned short port = PortOf(*m_ep);
    std::thread flood([&] {
        RawPeer peer;
        std::string bad = Datagram(6, "flood");
        std::string skipped = Datagram(4, "flood");
        while (!stop) {
            peer.Send(bad, port);
            peer.Send(skipped, port);
        }
    });
    t0 = Clock::now();
    EXPECT_EQ(3, Receive(*m_ep, 100).r);
    long long busy = MsSince(t0);
    stop = true;
    flood.join();
    EXPECT_GE(busy, 99);
    EXPECT_LT(busy, 600);
}

// A socket that fails at once (here: not a socket at all) makes the timed
// receive back off instead of trying again thousands of times.
TEST_F(BusHandle, FailingSocketDoesNotSpin)
{
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    const int own = m_h->iSocket;
    m_h->iSocket = devnull;
    const int before = zoltest::SysLogCount("Read UDPTimtout ret is -1");
    auto t0 = Clock::now();
    EXPECT_EQ(3, Receive(*m_ep, 500).r);
    long long took = MsSince(t0);
    m_h->iSocket = own;
    close(devnull);
    EXPECT_GE(took, 499);
    const int tries = zoltest::SysLogCount("Read UDPTimtout ret is -1") - before;
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 20) << "the receive tried again " << tries << " times in 500 ms";
}

TEST_F(BusHandle, ControlCodesDeliveredOrApplied)
{
    RawPeer peer;
    unsigned short port = PortOf(*m_ep);
    for (uint16_t code : {100, 101, 103, 105, 106}) {
        peer.Send(Datagram(2, Control(code, "rec")), port);
        Received r = Receive(*m_ep, 1000);
        ASSERT_EQ(0, r.r) << code;
        EXPECT_EQ(ECommType_Control, r.type);
        EXPECT_EQ(27u, r.payload.size());
        uint16_t got;
        memcpy(&got, r.payload.data() + 18, 2);
        EXPECT_EQ(code, got);
    }
    // Applied codes are not delivered: the receive goes on to the next message.
    peer.Send(Datagram(2, Control(104, "keep me")), port);
    peer.Send(Datagram(2, Control(999, "ignored")), port);
    peer.Send(Datagram(3, "after"), port);
    Received r = Receive(*m_ep, 1000);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(ECommType_Raw, r.type);
    EXPECT_EQ("after", r.payload);
    EXPECT_EQ(0, memcmp(m_h->aucRec104, "keep me", 7));
}

TEST_F(BusHandle, TableThatNamesTheHandleEndsATimedReceive)
{
    static StCommDevTable_t t;
    memcpy(&t, &m_h->stDevTable, sizeof(t));
    int own = m_h->iMyIndex;
    std::string tableMsg = Datagram(2, Control(102, TableRecord(t)));
    static StCommDevTable_t none;
    memset(&none, 0, sizeof(none));
    std::string noneMsg = Control(102, TableRecord(none));
    Comm_HandleControlMsg(m_h, noneMsg.data(), noneMsg.size());
    ASSERT_EQ(-1, m_h->iMyIndex);
    RawPeer peer;
    peer.Send(tableMsg, PortOf(*m_ep));
    Received r = Receive(*m_ep, 1000);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(ECommType_None, r.type);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ(own, m_h->iMyIndex);
}

TEST_F(BusHandle, ReceivedLengthIsBoundedByTheBuffer)
{
    RawPeer peer;
    peer.Send(Datagram(3, std::string(100, 'p')), PortOf(*m_ep));
    Received r = Receive(*m_ep, 1000, 10);
    ASSERT_EQ(0, r.r);
    EXPECT_EQ(10u, r.payload.size());
}

// ---- send ------------------------------------------------------------------

TEST_F(BusHandle, SendBuildsTheHeader)
{
    CComm peer("PEER", 0);
    ASSERT_EQ(0, peer.Register());
    ASSERT_TRUE(WaitKnown(*m_ep, "PEER"));
    ASSERT_EQ(0, m_ep->Send("PEER", ECommType_Raw, "payload", 7));
    // Read the raw datagram to see the header.
    char buf[128];
    StCommHeader_t h;
    StUdpPart_t parts[2] = {{&h, sizeof(h)}, {buf, sizeof(buf)}};
    for (;;) {
        parts[0].uiLen = sizeof(h);
        parts[1].uiLen = sizeof(buf);
        ASSERT_GT(vl_RcvUDPMsg(peer.GetHandle()->iSocket, parts, 2, 2000), 0);
        if (h.usType == ECommType_Raw) break;
    }
    EXPECT_EQ(ZOL_COMM_MAGIC, h.uiMagic);
    EXPECT_EQ(7, h.usLength);
    EXPECT_EQ(0, h.usReserved);
    EXPECT_EQ(0, h.usZero);
    EXPECT_EQ(m_h->iMyIndex, h.usSrcIdx);
    EXPECT_EQ(peer.GetHandle()->iMyIndex, h.usDstIdx);
    uint64_t now = vl_GetSysTime();
    EXPECT_LE(h.ullTime, now);
    EXPECT_GT(h.ullTime + 2000, now);
    EXPECT_EQ(std::string("payload"), std::string(buf, parts[1].uiLen));
}

// A message sent from several buffers arrives as one, its header counting
// every part, as Send from one buffer holding the same bytes would send it.
TEST_F(BusHandle, PartsArriveAsOneMessage)
{
    CComm peer("PEER", 0);
    ASSERT_EQ(0, peer.Register());
    ASSERT_TRUE(WaitKnown(*m_ep, "PEER"));
    std::string big(9032, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
    struct Case {
        const char* what;
        std::vector<StCommPart_t> parts;
        std::string bytes;
    } const cases[] = {
        {"one part", {{"abc", 3}}, "abc"},
        {"headers and a record", {{"head", 4}, {big.data(), big.size()}}, "head" + big},
        {"an empty part between", {{"x", 1}, {nullptr, 0}, {"yz", 2}}, "xyz"},
        {"four parts", {{"a", 1}, {"bc", 2}, {"def", 3}, {"g", 1}}, "abcdefg"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, m_ep->SendParts("PEER", ECommType_Raw, c.parts.data(), static_cast<int>(c.parts.size())))
            << c.what;
        char buf[10000];
        StCommHeader_t h;
        StUdpPart_t parts[2] = {{&h, sizeof(h)}, {buf, sizeof(buf)}};
        for (;;) {
            parts[0].uiLen = sizeof(h);
            parts[1].uiLen = sizeof(buf);
            ASSERT_GT(vl_RcvUDPMsg(peer.GetHandle()->iSocket, parts, 2, 5000), 0) << c.what;
            if (h.usType == ECommType_Raw) break;
        }
        EXPECT_EQ(ZOL_COMM_MAGIC, h.uiMagic) << c.what;
        EXPECT_EQ(c.bytes.size() & 0xffffu, h.usLength) << c.what;
        EXPECT_EQ(m_h->iMyIndex, h.usSrcIdx) << c.what;
        EXPECT_EQ(peer.GetHandle()->iMyIndex, h.usDstIdx) << c.what;
        EXPECT_EQ(c.bytes, std::string(buf, parts[1].uiLen)) << c.what;
    }
    // No parts, too many, or a part without its bytes: refused, nothing sent.
    const StCommPart_t five[5] = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}};
    const StCommPart_t hole[2] = {{"a", 1}, {nullptr, 3}};
    EXPECT_EQ(1, m_ep->SendParts("PEER", ECommType_Raw, five, 0));
    EXPECT_EQ(1, m_ep->SendParts("PEER", ECommType_Raw, nullptr, 1));
    EXPECT_EQ(1, m_ep->SendParts("PEER", ECommType_Raw, five, 5));
    EXPECT_EQ(1, m_ep->SendParts("PEER", ECommType_Raw, hole, 2));
    EXPECT_EQ(1, m_ep->SendParts("NOBODY", ECommType_Raw, five, 1));
    ASSERT_EQ(0, m_ep->Send("PEER", ECommType_Raw, "end", 3));
    char buf[64];
    StCommHeader_t h;
    StUdpPart_t parts[2] = {{&h, sizeof(h)}, {buf, sizeof(buf)}};
    for (;;) {
        parts[0].uiLen = sizeof(h);
        parts[1].uiLen = sizeof(buf);
        ASSERT_GT(vl_RcvUDPMsg(peer.GetHandle()->iSocket, parts, 2, 5000), 0);
        if (h.usType == ECommType_Raw) break;
    }
    EXPECT_EQ(std::string("end"), std::string(buf, parts[1].uiLen));
}

TEST_F(BusHandle, SendRefusalsAndTheirTexts)
{
    EXPECT_EQ(1, Comm_Send(nullptr, "X", ECommType_Data, "a", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error hCommHandle is null", 3));
    static StCommHandle_t fake;
    memset(&fake, 0, sizeof(fake));
    EXPECT_EQ(1, Comm_Send(&fake, "X", ECommType_Data, "a", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error uiMagic != ZOL_COMM_MAGIC", 3));
    EXPECT_EQ(1, m_ep->Send("NOBODY", ECommType_Data, "a", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error [NOBODY] Comm_SearchNameIdx: -1", 3));
    EXPECT_EQ(1, m_ep->Send("OWN", ECommType_Data, nullptr, 5));
    // Too big for one datagram: the send fails and says so.
    std::string huge(70000, 'h');
    EXPECT_EQ(1, m_ep->Send("OWN", ECommType_Data, huge.data(), huge.size()));
    EXPECT_EQ(1, zoltest::SysLogCount("Error SendUDPMsg Ret: "));
}

// A destination sent to every epoch that is not on the bus fills no log:
// its failure is logged once, and again only after it came and went.
TEST_F(BusHandle, AnAbsentDestinationIsLoggedOnceUntilItComesAndGoes)
{
    const std::string text = "Error [LATER] Comm_SearchNameIdx: -1";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, m_ep->Send("LATER", ECommType_Data, "a", 1));
    EXPECT_EQ(1, m_ep->Send("OTHER", ECommType_Data, "a", 1));
    EXPECT_EQ(1, zoltest::SysLogCount(text));
    EXPECT_EQ(1, zoltest::SysLogCount("Error [OTHER] Comm_SearchNameIdx"));

    // Whether OWN sees a name is up to the tables the registry sends it.
    auto seen = [&](bool want) {
        char buf[ZOL_COMM_MAX_PAYLOAD];
        for (long long end = zoltest::MonotonicMs() + 5000; zoltest::MonotonicMs() < end;) {
            if ((m_ep->Search("LATER") == 0) == want) return true;
            unsigned long len = sizeof buf;
            ECommType_t type;
            m_ep->Receive(50, buf, &len, &type, ECommType_None);
        }
        return false;
    };
    {
        CComm later("LATER", 0);
        ASSERT_EQ(0, later.Register());
        ASSERT_TRUE(seen(true));
        EXPECT_EQ(0, m_ep->Send("LATER", ECommType_Data, "a", 1));
    }
    // A table without it again.
    static StCommDevTable_t t;
    memcpy(&t, &m_h->stDevTable, sizeof(t));
    const int slot = Comm_SearchNameIdx(&t, "LATER");
    ASSERT_GE(slot, 0);
    memset(&t.astDev[slot], 0, sizeof(t.astDev[slot]));
    const std::string table = Control(102, TableRecord(t));
    ASSERT_EQ(0, Comm_HandleControlMsg(m_h, table.data(), table.size()));
    ASSERT_TRUE(seen(false));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, m_ep->Send("LATER", ECommType_Data, "a", 1));
    EXPECT_EQ(2, zoltest::SysLogCount(text));
    // More absent names than the handle remembers: each failure is logged.
    // (OTHER and LATER are remembered; GONE0 to GONE13 fill the list.)
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < ZOL_COMM_ABSENT_NAMES; ++i)
            EXPECT_EQ(1, m_ep->Send(("GONE" + std::to_string(i)).c_str(), ECommType_Data, "a", 1));
    EXPECT_EQ(1, zoltest::SysLogCount("Error [GONE13] Comm_SearchNameIdx"));
    EXPECT_EQ(2, zoltest::SysLogCount("Error [GONE14] Comm_SearchNameIdx"));
}

// The bus-reading thread replaces the device table while another thread
// sends by it: every look reads one table whole. DEV is at its home slot
// and one port in one table, in an overflow slot behind another name and
// at another port in the next; a look that read half of each would send to
// one table's port with the other's slot, or find no DEV at all.
TEST_F(BusHandle, TableReplacedWhileAnotherThreadSendsIsReadWhole)
{
    RawPeer a;
    RawPeer b;
    const int own = m_h->iMyIndex;
    ASSERT_GE(own, 0);
    const int home = static_cast<int>(Comm_HashName("DEV") & 0x7f);
    ASSERT_NE(home, own);
    const int overflow = 200;
    static StCommDevTable_t first;
    static StCommDevTable_t second;
    memset(&first, 0, sizeof(first));
    memset(&second, 0, sizeof(second));
    for (StCommDevTable_t* t : {&first, &second}) PutEntry(t, own, "OWN", PortOf(*m_ep));
    PutEntry(&first, home, "DEV", a.Port());
    PutEntry(&second, home, "NOTDEV", 1);
    PutEntry(&second, overflow, "DEV", b.Port());
    const std::string tables[2] = {Control(102, TableRecord(first)), Control(102, TableRecord(second))};

    ASSERT_EQ(0, Comm_HandleControlMsg(m_h, tables[0].data(), tables[0].size()));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 1; !done.load(); ++i)
            Comm_HandleControlMsg(m_h, tables[i & 1].data(), tables[i & 1].size());
    });
    int refused = 0;
    int mixed = 0;
    for (int i = 0; i < 300; ++i) {
        if (m_ep->Send("DEV", ECommType_Raw, "x", 1) != 0 || m_ep->Search("DEV") != 0) {
            ++refused;
            continue;
        }
        uint32_t port = 0;
        EXPECT_EQ(0, Comm_SearchPort(m_h, "DEV", &port));
        EXPECT_TRUE(port == a.Port() || port == b.Port()) << port;
        // The datagram went to one table's port with that table's slot.
        std::string got;
        bool atA = false;
        for (long long end = zoltest::MonotonicMs() + 5000; got.empty() && zoltest::MonotonicMs() < end;) {
            got = a.Receive(1);
            atA = !got.empty();
            if (!atA) got = b.Receive(1);
        }
        ASSERT_GE(got.size(), sizeof(StCommHeader_t));
        StCommHeader_t h;
        memcpy(&h, got.data(), sizeof(h));
        if (h.usDstIdx != (atA ? home : overflow)) ++mixed;
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, refused);
    EXPECT_EQ(0, mixed);
}

TEST(BusSend, SendBeforeRegistrationIsRefused)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    // A valid handle that no table names yet.
    StCommHandle_t* h = new StCommHandle_t;
    memset(h, 0, sizeof(*h));
    h->uiMagic = ZOL_COMM_MAGIC;
    h->iMyIndex = -1;
    h->iSocket = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    ASSERT_EQ(0, vl_CreateMutex(&h->iMutex));
    EXPECT_EQ(1, Comm_Send(h, "ANY", ECommType_Data, "a", 1));
    EXPECT_TRUE(zoltest::SysLogHas("Error DeviceInfo->iMyIndex: -1", 3));
    EXPECT_EQ(1, Comm_Search(h, "ANY"));
    EXPECT_EQ(0, Comm_Close(h));
}

TEST(BusHandleArgs, NullAndInvalidHandles)
{
    static StCommHandle_t bad;
    memset(&bad, 0, sizeof(bad));
    char buf[8];
    unsigned long len = sizeof(buf);
    ECommType_t type;
    EXPECT_EQ(0, Comm_Close(nullptr));
    EXPECT_EQ(1, Comm_Search(nullptr, "X"));
    EXPECT_EQ(1, Comm_Search(&bad, "X"));
    EXPECT_EQ(0, Comm_BroadCast(nullptr, ECommType_Data, "a", 1));
    EXPECT_EQ(1, Comm_BroadCast(&bad, ECommType_Data, "a", 1));
    EXPECT_EQ(1, Comm_Receive(10, nullptr, buf, &len, &type));
    EXPECT_EQ(1, Comm_Receive(10, &bad, buf, &len, &type));
    EXPECT_EQ(0, Comm_GetUnReadMsgLen(nullptr));
    EXPECT_EQ(1, Comm_GetUnReadMsgLen(&bad));
    EXPECT_EQ(1, Comm_DebugLog(nullptr, ECommModule_Comm, ECommDebug_Error, "x", 1));
    EXPECT_EQ(1, Comm_DebugLog(&bad, ECommModule_Comm, ECommDebug_Error, "x", 1));
    EXPECT_EQ(1, Comm_ReceiveLog(nullptr));
    EXPECT_EQ(1, Comm_ReceiveLog(&bad));
    CComm closed("C", 0);
    EXPECT_EQ(1, closed.Send("X", ECommType_Data, "a", 1));
    EXPECT_EQ(0, closed.UnRegister());
}

TEST_F(BusHandle, DebugLogAndUnreadLength)
{
    EXPECT_EQ(0, Comm_DebugStrLog(m_h, ECommModule_Comm, ECommDebug_Notice, "value %d", 42));
    EXPECT_TRUE(zoltest::SysLogHas("[value 42]", 5));
    EXPECT_EQ(0, Comm_ReceiveLog(m_h));
    RawPeer peer;
    peer.Send(Datagram(3, "12345"), PortOf(*m_ep));
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         m_ep->GetUnReadMsgLen() == 0 && zoltest::MonotonicMs() < until;)
        vl_SleepTask(5);
    EXPECT_EQ(29, m_ep->GetUnReadMsgLen());
}

// ---- broadcast -------------------------------------------------------------

TEST(BusBroadcast, SkipsOwnSlotAndOwnRtNameForType1)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm a("BCA", 0), b("BCB", 0), rt("_rtBCA", 0);
    ASSERT_EQ(0, a.Register());
    ASSERT_EQ(0, b.Register());
    ASSERT_EQ(0, rt.Register());
    ASSERT_TRUE(WaitKnown(a, "_rtBCA"));
    ASSERT_TRUE(WaitKnown(a, "BCB"));

    EXPECT_EQ(0, a.BroadCast(ECommType_Data, "one", 3));
    EXPECT_EQ("one", ReceiveType(b, ECommType_Data, 1000).payload);
    EXPECT_EQ(3, ReceiveType(rt, ECommType_Data, 200).r);
    EXPECT_EQ(3, ReceiveType(a, ECommType_Data, 200).r);

    EXPECT_EQ(0, a.BroadCast(ECommType_Raw, "three", 5));
    EXPECT_EQ("three", ReceiveType(b, ECommType_Raw, 1000).payload);
    EXPECT_EQ("three", ReceiveType(rt, ECommType_Raw, 1000).payload);
    EXPECT_EQ(3, ReceiveType(a, ECommType_Raw, 200).r);
}

TEST(BusClone, CloneSharesTheSocketAndNeverHearsItsOwnBroadcast)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm main("CLM", 0), other("CLO", 0);
    ASSERT_EQ(0, main.Register());
    ASSERT_EQ(0, other.Register());
    CComm* clone = main.Clone("_rtCLM");
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(main.GetHandle(), clone->GetHandle());
    StCommHandle_t* h = main.GetHandle();
    EXPECT_STREQ("_rtCLM", h->szName);
    int iMain = Comm_SearchNameIdx(&h->stDevTable, "CLM");
    int iRt = Comm_SearchNameIdx(&h->stDevTable, "_rtCLM");
    ASSERT_GE(iMain, 0);
    ASSERT_GE(iRt, 0);
    EXPECT_EQ(iRt, h->iMyIndex);
    EXPECT_EQ(h->stDevTable.astDev[iMain].uiPort, h->stDevTable.astDev[iRt].uiPort);

    // Messages to either name arrive on the one socket.
    ASSERT_TRUE(WaitKnown(other, "_rtCLM"));
    ASSERT_EQ(0, other.Send("CLM", ECommType_Raw, "to main", 7));
    ASSERT_EQ(0, other.Send("_rtCLM", ECommType_Raw, "to rt", 5));
    EXPECT_EQ("to main", ReceiveType(main, ECommType_Raw, 1000).payload);
    EXPECT_EQ("to rt", ReceiveType(*clone, ECommType_Raw, 1000).payload);

    for (ECommType_t type : {ECommType_Data, ECommType_Raw}) {
        EXPECT_EQ(0, main.BroadCast(type, "bc", 2));
        EXPECT_EQ("bc", ReceiveType(other, type, 1000).payload);
        EXPECT_EQ(3, ReceiveType(main, type, 200).r) << "type " << type;
    }

    // Releasing the clone leaves the owner's handle working.
    delete clone;
    EXPECT_EQ(ZOL_COMM_MAGIC, main.GetHandle()->uiMagic);
    EXPECT_EQ(0, main.Send("CLO", ECommType_Raw, "still", 5));
    EXPECT_EQ("still", ReceiveType(other, ECommType_Raw, 1000).payload);
}

// Messages already on their way while an endpoint registers a second name
// (a device restarted on a busy bus) are not lost to the registration's wait
// for its table: they come out of the next receives, in order.
TEST(BusClone, MessagesArrivingWhileACloneRegistersAreKept)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm main("CLK", 0), other("CLP", 0);
    ASSERT_EQ(0, main.Register());
    ASSERT_EQ(0, other.Register());
    ASSERT_TRUE(WaitKnown(other, "CLK"));
    ASSERT_EQ(0, other.Send("CLK", ECommType_Raw, "first", 5));
    ASSERT_EQ(0, other.Send("CLK", ECommType_Data, "second", 6));
    ASSERT_EQ(0, other.Send("CLK", ECommType_Raw, "third", 5));
    // The three sit in the socket before the registration request goes out.
    pollfd readable = {main.GetHandle()->iSocket, POLLIN, 0};
    ASSERT_EQ(1, poll(&readable, 1, 2000));
    std::unique_ptr<CComm> clone(main.Clone("_rtCLK"));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ("first", ReceiveType(main, ECommType_Raw, 1000).payload);
    EXPECT_EQ("second", ReceiveType(main, ECommType_Data, 1000).payload);
    EXPECT_EQ("third", ReceiveType(main, ECommType_Raw, 1000).payload);
    EXPECT_EQ(0, zoltest::SysLogCount("dropped while registering"));
}

// More messages than a few on their way while it registers (every port
// handing a ZOLMain started again its log requests as soon as the registry
// names it: 201 for a full log list) are all kept, in order.
TEST(BusClone, ManyMessagesArrivingWhileACloneRegistersAreAllKept)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm main("CLM2", 0), other("CLP2", 0);
    ASSERT_EQ(0, main.Register());
    ASSERT_EQ(0, other.Register());
    ASSERT_TRUE(WaitKnown(other, "CLM2"));
    const int kMessages = 300;
    // About the size of a log request record (1.5 kB).
    const std::string body(1460, 'r');
    for (int i = 0; i < kMessages; ++i) {
        const std::string m = std::to_string(i) + " " + body;
        ASSERT_EQ(0, other.Send("CLM2", ECommType_Data, m.data(), m.size()));
    }
    // They sit in the socket before the registration request goes out (a
    // send on the loopback queues the datagram at once).
    pollfd readable = {main.GetHandle()->iSocket, POLLIN, 0};
    ASSERT_EQ(1, poll(&readable, 1, 2000));
    std::unique_ptr<CComm> clone(main.Clone("_rtCLM2"));
    ASSERT_NE(nullptr, clone);
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(std::to_string(i) + " " + body, ReceiveType(main, ECommType_Data, 1000).payload) << "message " << i;
    }
    EXPECT_EQ(0, zoltest::SysLogCount("dropped while registering"));
}

TEST(BusClone, CloneOfAnUnregisteredEndpointIsNull)
{
    CComm never("NEVER", 0);
    EXPECT_EQ(nullptr, never.Clone("_rtNEVER"));
}

} // namespace
