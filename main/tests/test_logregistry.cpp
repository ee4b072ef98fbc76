// Log registry: registration, requests, schedules and due ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "osal/osal.h"
#include "main/base/registry/LogRequestTable.h"

namespace {

int Fmt(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*) { return 0; }
int Fmt2(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*) { return 1; }

StLogCmd_t Log(const char* port, uint32_t id, uint32_t trigger, uint32_t period = 0, uint32_t offset = 0)
{
    StLogCmd_t c;
    memset(&c, 0, sizeof(c));
    memcpy(c.szPortName, port, strnlen(port, sizeof(c.szPortName)));
    c.ulLogId = id;
    c.ulTrigger = trigger;
    c.ulPeriod = period;
    c.ulOffset = offset;
    return c;
}

StUnlogCmd_t Unlog(const char* port, uint16_t id)
{
    StUnlogCmd_t u;
    memset(&u, 0, sizeof(u));
    strncpy(u.szPortName, port, sizeof(u.szPortName));
    u.usLogId = id;
    return u;
}

OEM4_BINARY_HEADER Epoch(uint32_t ms, uint8_t status = 160, uint16_t week = 2300)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof(h));
    h.ucTimeStatus = status;
    h.usWeek = week;
    h.uiMs = ms;
    return h;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A private run-time root: the saved log list is empty.
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        t_.SetDefaultPeriod(1000);
        ontime_ = t_.RegisterLog(Fmt, "BESTPOSB", 42, 12, 260);
        changed_ = t_.RegisterLog(Fmt, "GPSEPHEMB", 7, 4, 262);
        asynch_ = t_.RegisterLog(Fmt, "BBPPSMSGB", 11592, 33, 258);
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    int Apply(const StLogCmd_t& c) { return t_.ApplyLogCommand(LogCmd_Log, &c); }
    int ApplyUnlog(const char* port, uint16_t id)
    {
        StUnlogCmd_t u = Unlog(port, id);
        return t_.ApplyLogCommand(LogCmd_Unlog, &u);
    }
    // Names of the ports due for the log at this epoch.
    std::string Due(int log, uint32_t ms, uint8_t status = 160)
    {
        StLogOutPort_t list[ZOL_LOG_PORTS_MAX];
        memset(list, 0, sizeof(list));
        int n = 0;
        const StLogTypeEntry_t* e = nullptr;
        OEM4_BINARY_HEADER h = Epoch(ms, status);
        if (t_.GetDueOutputs(&h, log, list, &n, &e) != 0) return "";
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(list[i].szPortName) + ";";
        return s;
    }
    uint64_t Slots(int log)
    {
        uint8_t b[8] = {};
        t_.GetSlotBits(log, b, 8);
        uint64_t v;
        memcpy(&v, b, 8);
        return v;
    }

    std::string root_;
    LogRequestTable t_;
    int ontime_ = -1, changed_ = -1, asynch_ = -1;
};

TEST_F(Registry, RegistrationKeepsIdentifiersUniqueAndRefusesBadOrTooMany)
{
    EXPECT_EQ(0, ontime_);
    EXPECT_EQ(ontime_, t_.RegisterLog(Fmt2, "BESTPOSB", 42, 12, 260));
    EXPECT_EQ(3, t_.GetLogCount());
    EXPECT_EQ(-1, t_.RegisterLog(nullptr, "X", 1, 0, 260));
    EXPECT_EQ(-1, t_.RegisterLog(Fmt, nullptr, 1, 0, 260));
    for (uint32_t id = 1000; t_.GetLogCount() < ZOL_LOG_TYPES_MAX; ++id)
        ASSERT_GE(t_.RegisterLog(Fmt, "L", id, 0, 260), 0);
    EXPECT_EQ(-1, t_.RegisterLog(Fmt, "L", 99999, 0, 260));
    EXPECT_EQ(12, t_.GetModuleIdByLogId(42));
    EXPECT_EQ(-1, t_.GetModuleIdByLogId(99999));
    EXPECT_EQ(-1, t_.GetLogIdByIndex(600));
}

TEST_F(Registry, PortAddressesFromTheKnownTableElseCountedFrom0x81)
{
    ASSERT_EQ(0, Apply(Log("XPORT", 11592, EMsgTrigger_Once)));
    ASSERT_EQ(0, Apply(Log("NCOM3", 11592, EMsgTrigger_Once)));
    ASSERT_EQ(0, Apply(Log("YPORT", 11592, EMsgTrigger_Once)));
    ASSERT_EQ(0, Apply(Log("COM_30", 11592, EMsgTrigger_Once)));
    uint8_t a = 0;
    ASSERT_EQ(0, t_.GetPortAddress("XPORT", &a));
    EXPECT_EQ(0x81, a);
    ASSERT_EQ(0, t_.GetPortAddress("NCOM3", &a));
    EXPECT_EQ(27, a);
    ASSERT_EQ(0, t_.GetPortAddress("YPORT", &a));
    EXPECT_EQ(0x82, a);
    ASSERT_EQ(0, t_.GetPortAddress("COM_30", &a));
    EXPECT_EQ(64, a);
    EXPECT_EQ(1, t_.GetPortAddress("COM9", &a));
}

TEST_F(Registry, RequestsForUnknownLogsOrTooManyPortsChangeNothing)
{
    EXPECT_EQ(1, Apply(Log("COM1", 4242, EMsgTrigger_Once)));
    int n = -1;
    t_.GetPortCount(&n);
    EXPECT_EQ(0, n);
    for (int i = 0; i < ZOL_LOG_PORTS_MAX; ++i)
        ASSERT_EQ(0, Apply(Log(("P" + std::to_string(i)).c_str(), 11592, EMsgTrigger_Once)));
    EXPECT_EQ(1, Apply(Log("ONEMORE", 11592, EMsgTrigger_Once)));
    EXPECT_EQ(2, t_.ApplyLogCommand(LogCmd_Log, nullptr));
    EXPECT_EQ(0, t_.ApplyLogCommand(99, "COM1"));
}

TEST_F(Registry, OnTimeScheduleChangeReportedOnlyWhenItChanges)
{
    EXPECT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000)));
    EXPECT_EQ(0, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000)));
    EXPECT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000, 100)));
    EXPECT_EQ(0, Apply(Log("COM1", 42, EMsgTrigger_Once)));
}

TEST_F(Registry, SlotsAndCommonPeriod)
{
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 200)));
    uint32_t p = 0;
    t_.GetPeriod(ontime_, &p);
    EXPECT_EQ(200u, p);
    EXPECT_EQ((1ull << 0) | (1ull << 8) | (1ull << 16) | (1ull << 24) | (1ull << 32), Slots(ontime_));
    ASSERT_EQ(4, Apply(Log("COM2", 42, EMsgTrigger_OnTime, 500)));
    t_.GetPeriod(ontime_, &p);
    EXPECT_EQ(100u, p);
    EXPECT_EQ((1ull << 0) | (1ull << 8) | (1ull << 16) | (1ull << 20) | (1ull << 24) | (1ull << 32), Slots(ontime_));

    LogRequestTable t2;
    t2.SetDefaultPeriod(1000);
    int l = t2.RegisterLog(Fmt, "X", 1, 0, 260);
    StLogCmd_t c = Log("COM1", 1, EMsgTrigger_OnTime, 20);
    ASSERT_EQ(4, t2.ApplyLogCommand(LogCmd_Log, &c));
    uint8_t b[8] = {};
    t2.GetSlotBits(l, b, 8);
    EXPECT_EQ(1, b[0]);
    t2.GetPeriod(l, &p);
    EXPECT_EQ(20u, p);
}

TEST_F(Registry, OffsetFoldsItsSlotPeriodIntoTheLogPeriod)
{
    // 1 s with 100 ms offset: slot 4 (lowest bit 2), so 100 ms is folded in.
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000, 100)));
    uint32_t p = 0;
    t_.GetPeriod(ontime_, &p);
    EXPECT_EQ(100u, p);
    EXPECT_EQ(1ull << 4, Slots(ontime_));
}

TEST_F(Registry, ZeroPeriodOnTimeStopsTheScheduleWithoutDividingByZero)
{
    ASSERT_EQ(0, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 0)));
    ASSERT_EQ(4, Apply(Log("COM2", 42, EMsgTrigger_OnTime, 200)));
    uint32_t p = 99;
    t_.GetPeriod(ontime_, &p);
    EXPECT_EQ(0u, p);
    // Never due at fine time, and the neighbour is not disturbed.
    EXPECT_EQ("COM2;", Due(ontime_, 2000));
}

TEST_F(Registry, OnTimeDueAtPeriodAndOffsetAndAfterAGap)
{
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000, 200)));
    EXPECT_EQ("", Due(ontime_, 1000));
    EXPECT_EQ("COM1;", Due(ontime_, 1200));
    EXPECT_EQ("", Due(ontime_, 1400));
    // A missed slot: more than two periods (less 10 ms each) since the last.
    EXPECT_EQ("COM1;", Due(ontime_, 3181));
    // Going back in time (week roll-over) is due as well.
    EXPECT_EQ("COM1;", Due(ontime_, 500));
    // Without fine time every publication is due.
    EXPECT_EQ("COM1;", Due(ontime_, 1401, 20));
}

// Epochs stamped a millisecond off the second (a receiver clock not steered
// to it) are the second's epochs: a request that was never served yet is
// served at the first of them, not never.
TEST_F(Registry, OnTimeEpochsAMillisecondOffTheirSlotAreDue)
{
    struct Row {
        uint32_t ms;
        bool due;
    };
    const Row rows[] = {
        {116400001, true},  {116401001, true},  {116401999, true},  {116403001, true},
        {116403501, false}, {116403002, false}, {116404024, false},
    };
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000, 0)));
    for (const Row& r : rows) EXPECT_EQ(r.due ? "COM1;" : "", Due(ontime_, r.ms)) << r.ms;
    // With an offset the offset's slot.
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000, 200)));
    EXPECT_EQ("COM1;", Due(ontime_, 116405199));
    EXPECT_EQ("", Due(ontime_, 116405201 + 500));
}

TEST_F(Registry, OnceIsServedOnceThenTheOnTimeScheduleGoesOn)
{
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000)));
    ASSERT_EQ(0, Apply(Log("COM1", 42, EMsgTrigger_Once)));
    EXPECT_EQ("COM1;", Due(ontime_, 1500));
    EXPECT_EQ("", Due(ontime_, 1700));
    EXPECT_EQ("COM1;", Due(ontime_, 2000));
    StLogRequest_t r;
    ASSERT_EQ(1, t_.GetRequest(ontime_, 0, &r));
    EXPECT_EQ(2u, r.uiFlags);
}

TEST_F(Registry, OnChangedSendsOnceAtOnceThenOnEveryChange)
{
    ASSERT_EQ(0, Apply(Log("COM1", 11592, EMsgTrigger_OnChanged)));
    EXPECT_EQ("COM1;", Due(asynch_, 1000));
    EXPECT_EQ("", Due(asynch_, 2000));
    ASSERT_EQ(0, t_.SetOnChangedById(11592, true));
    EXPECT_EQ("COM1;", Due(asynch_, 3000));
    EXPECT_EQ("COM1;", Due(asynch_, 4000)); // the registry does not clear the mark
    EXPECT_EQ(-1, t_.SetOnChangedById(4242, true));
    EXPECT_EQ(1, t_.GetOnChangedById(11592));
}

TEST_F(Registry, UnlogAndUnlogAllResults)
{
    EXPECT_EQ(1, ApplyUnlog("COM1", 4242));
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 200)));
    EXPECT_EQ(0, ApplyUnlog("COM1", 11592));
    EXPECT_EQ(4, ApplyUnlog("COM1", 42));
    EXPECT_EQ(0, ApplyUnlog("COM1", 42));
    uint32_t p = 0;
    t_.GetPeriod(ontime_, &p);
    EXPECT_EQ(1000u, p);
    EXPECT_EQ(0u, Slots(ontime_));

    char port[32] = "COM2";
    EXPECT_EQ(1, t_.ApplyLogCommand(LogCmd_UnlogAll, port));
    ASSERT_EQ(0, Apply(Log("COM2", 11592, EMsgTrigger_OnChanged)));
    EXPECT_EQ(5, t_.ApplyLogCommand(LogCmd_UnlogAll, port));
    EXPECT_EQ(5, t_.ApplyLogCommand(LogCmd_UnlogAll, port));
    ASSERT_EQ(4, Apply(Log("COM2", 42, EMsgTrigger_OnTime, 500)));
    // The unlog payload with log 65535 is UNLOGALL.
    EXPECT_EQ(4, ApplyUnlog("COM2", 65535));
    EXPECT_EQ("", Due(ontime_, 500));
}

TEST_F(Registry, DeletedSlotsAreSteppedOverAndReused)
{
    // Two logs whose probe sequences start in the same slot (index and
    // index + 600 cannot both exist), so use many ports of one log instead.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(0, Apply(Log(("P" + std::to_string(i)).c_str(), 11592, EMsgTrigger_OnChanged)));
    EXPECT_EQ(0, ApplyUnlog("P3", 11592));
    StLogRequest_t r;
    EXPECT_EQ(-1, t_.GetRequest(asynch_, 3, &r));
    EXPECT_EQ(1, t_.GetRequest(asynch_, 19, &r));
    EXPECT_EQ(19, r.iPortIndex);
    ASSERT_EQ(0, Apply(Log("P3", 11592, EMsgTrigger_OnChanged)));
    EXPECT_EQ(1, t_.GetRequest(asynch_, 3, &r));
}

TEST_F(Registry, AFullTableRefusesNewRequestsAndKeepsServingStoredOnes)
{
    // Log indexes that are multiples of 47 probe every one of the 600 slots
    // with step 1: five such logs on 128 ports overfill the table.
    LogRequestTable t;
    t.SetDefaultPeriod(1000);
    for (uint32_t id = 1; id <= 189; ++id) t.RegisterLog(Fmt, "X", id, 0, 262);
    int ok = 0, refused = 0;
    for (uint32_t id : {1u, 48u, 95u, 142u, 189u})
        for (int p = 0; p < ZOL_LOG_PORTS_MAX; ++p) {
            StLogCmd_t c = Log(("P" + std::to_string(p)).c_str(), id, EMsgTrigger_Once);
            int r = t.ApplyLogCommand(LogCmd_Log, &c);
            if (r == 0) ++ok;
            else if (r == 1) ++refused;
        }
    EXPECT_EQ(600, ok);
    EXPECT_EQ(40, refused);
    StLogRequest_t r;
    EXPECT_EQ(-1, t.GetRequest(188, 127, &r)); // refused: not stored
    // A stored pair is still found, updated and removed.
    StLogCmd_t c = Log("P0", 189, EMsgTrigger_OnChanged);
    EXPECT_EQ(0, t.ApplyLogCommand(LogCmd_Log, &c));
    ASSERT_EQ(1, t.GetRequest(188, 0, &r));
    EXPECT_EQ(9u, r.uiFlags);
    StUnlogCmd_t u = Unlog("P0", 189);
    EXPECT_EQ(0, t.ApplyLogCommand(LogCmd_Unlog, &u));
    // The freed slot takes the next request.
    StLogCmd_t d = Log("P127", 189, EMsgTrigger_Once);
    EXPECT_EQ(0, t.ApplyLogCommand(LogCmd_Log, &d));
}

// Log index 29 probes with step 30, which visits 20 of the 600 slots: once
// other requests hold those 20, a request for it still finds a slot, is
// served and can be changed and removed.
TEST_F(Registry, ALogWhoseShortProbeSequenceIsFullIsStillStoredAndServed)
{
    LogRequestTable t;
    t.SetDefaultPeriod(1000);
    for (uint32_t id = 1; id <= 60; ++id) t.RegisterLog(Fmt, "X", id, 0, 262);
    // Index 29 (identifier 30) starts at slot 29 and steps by 30: slots
    // 29, 59, ... 599. Twenty ports of that log fill them.
    int stored = 0;
    for (int p = 0; p < 20; ++p) {
        StLogCmd_t c = Log(("Q" + std::to_string(p)).c_str(), 30, EMsgTrigger_Once);
        if (t.ApplyLogCommand(LogCmd_Log, &c) == 0) ++stored;
    }
    EXPECT_EQ(20, stored) << "the 20 slots of the sequence";
    // A 21st port of the same log: its sequence holds no free slot.
    StLogCmd_t c = Log("Q20", 30, EMsgTrigger_OnChanged);
    ASSERT_EQ(0, t.ApplyLogCommand(LogCmd_Log, &c));
    int port = -1;
    ASSERT_EQ(0, t.FindPortIndex("Q20", &port));
    StLogRequest_t r;
    ASSERT_EQ(1, t.GetRequest(29, port, &r));
    EXPECT_EQ(9u, r.uiFlags);
    // It is served with the others and can be changed and removed.
    StLogOutPort_t list[ZOL_LOG_PORTS_MAX] = {};
    int n = 0;
    const StLogTypeEntry_t* e = nullptr;
    ASSERT_EQ(0, t.GetOnChangedOutputs(29, list, &n, &e));
    EXPECT_EQ(1, n);
    EXPECT_STREQ("Q20", list[0].szPortName);
    StLogCmd_t d = Log("Q20", 30, EMsgTrigger_OnTime, 1000);
    EXPECT_EQ(4, t.ApplyLogCommand(LogCmd_Log, &d));
    ASSERT_EQ(1, t.GetRequest(29, port, &r));
    EXPECT_EQ(2u, r.uiFlags);
    StUnlogCmd_t u = Unlog("Q20", 30);
    EXPECT_EQ(4, t.ApplyLogCommand(LogCmd_Unlog, &u));
    EXPECT_EQ(-1, t.GetRequest(29, port, &r));
}

TEST_F(Registry, SavedLinesPerPort)
{
    ASSERT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 50)));
    ASSERT_EQ(0, Apply(Log("COM1", 11592, EMsgTrigger_OnChanged)));
    ASSERT_EQ(0, Apply(Log("COM1", 7, EMsgTrigger_Once)));
    ASSERT_EQ(4, Apply(Log("COM2", 42, EMsgTrigger_OnTime, 1000)));
    char buf[512] = {};
    char name[32] = {};
    ASSERT_EQ(0, t_.WriteSavedLogLines(buf, sizeof(buf), 0, name));
    EXPECT_STREQ("BESTPOSB COM1 0.050 0.00\r\nBBPPSMSGB COM1 ONCHANGED\r\n", buf);
    EXPECT_STREQ("COM1", name);
    buf[0] = '\0';
    ASSERT_EQ(0, t_.WriteSavedLogLines(buf, sizeof(buf), 1, nullptr));
    EXPECT_STREQ("BESTPOSB COM2 1.000 0.00\r\n", buf);
    // Lines that do not fit are left out, never written past the buffer.
    char small[30];
    memset(small, 0, sizeof(small));
    ASSERT_EQ(0, t_.WriteSavedLogLines(small, sizeof(small), 0, nullptr));
    EXPECT_STREQ("BESTPOSB COM1 0.050 0.00\r\n", small);
    EXPECT_EQ(2, t_.WriteSavedLogLines(nullptr, 10, 0, nullptr));
}

// The limit counts the requests this table holds that the log list keeps
// (ONTIME and ONCHANGED; a ONCE request is no entry), whatever count a file
// in the run-time root says: a process started again begins at 0.
TEST_F(Registry, LogListLimitCountsTheRequestsHeldAndRefusesAllButTheListingLogs)
{
    FILE* fp = fopen((std::string(vl_GetProcPath()) + "/logcount.conf").c_str(), "w");
    ASSERT_NE(nullptr, fp);
    fprintf(fp, "500");
    fclose(fp);
    // ONCE requests first: no entries.
    for (const char* port : {"COM4", "COM5", "COM6"}) EXPECT_EQ(0, Apply(Log(port, 42, EMsgTrigger_Once))) << port;
    EXPECT_EQ(0, t_.SavedRequestCount());
    // 67 logs on 3 ports: 201 entries, each taken.
    for (uint32_t i = 0; i < 67; ++i) {
        ASSERT_GE(t_.RegisterLog(Fmt, "LOGN", 1000 + i, 5, 262), 0);
        for (const char* port : {"COM1", "COM2", "COM3"}) {
            const int r = Apply(Log(port, 1000 + i, i % 2 == 0 ? EMsgTrigger_OnTime : EMsgTrigger_OnChanged, 1000));
            ASSERT_TRUE(r == 0 || r == 4) << i << " " << port << ": " << r;
        }
    }
    EXPECT_EQ(201, t_.SavedRequestCount());
    // Full: a new request and a change of one in force are refused.
    EXPECT_EQ(2, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000)));
    EXPECT_EQ(LogRefusal_ListFull, t_.LastRefusal());
    EXPECT_EQ(2, Apply(Log("COM1", 1000, EMsgTrigger_OnTime, 2000)));
    for (uint32_t id : {5u, 11519u, 11520u, 11535u, 11536u, 11582u}) {
        t_.RegisterLog(Fmt, "LIST", id, 5, 260);
        EXPECT_EQ(0, Apply(Log("COM1", id, EMsgTrigger_Once))) << id;
    }
    // One taken away, one more fits.
    EXPECT_EQ(4, ApplyUnlog("COM1", 1000));
    EXPECT_EQ(200, t_.SavedRequestCount());
    EXPECT_EQ(4, Apply(Log("COM1", 42, EMsgTrigger_OnTime, 1000)));
    EXPECT_EQ(201, t_.SavedRequestCount());
    std::remove((std::string(vl_GetProcPath()) + "/logcount.conf").c_str());
}

TEST_F(Registry, OnceAndOnChangedListsAndImmediateOnce)
{
    ASSERT_EQ(0, Apply(Log("COM1", 11592, EMsgTrigger_OnChanged)));
    ASSERT_EQ(0, Apply(Log("COM2", 11592, EMsgTrigger_Once)));
    StLogOutPort_t list[ZOL_LOG_PORTS_MAX] = {};
    int n = 0;
    const StLogTypeEntry_t* e = nullptr;
    ASSERT_EQ(0, t_.GetOnChangedOutputs(asynch_, list, &n, &e));
    EXPECT_EQ(1, n);
    EXPECT_STREQ("COM1", list[0].szPortName);
    memset(list, 0, sizeof(list));
    ASSERT_EQ(0, t_.GetOnceOutputs(asynch_, list, &n, &e));
    EXPECT_EQ(2, n);
    EXPECT_EQ(1, t_.GetOnceOutputs(asynch_, list, &n, &e));
    EXPECT_EQ(0, n);

    StLogCmd_t c = Log("COM2", 11592, EMsgTrigger_Once);
    StLogOutPort_t one = {};
    ASSERT_EQ(0, t_.GetDueOutputsEphem(&c, &one, &n, &e));
    EXPECT_EQ(1, n);
    EXPECT_EQ(2, one.ucPortAddr);
    EXPECT_EQ(11592u, e->uiMsgId);
    StLogCmd_t bad = Log("COM9", 11592, EMsgTrigger_Once);
    EXPECT_EQ(1, t_.GetDueOutputsEphem(&bad, &one, &n, &e));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, e);
}

TEST_F(Registry, RtcmOutputsPickObservationAndMsmIdentifiersBySystem)
{
    t_.RegisterLog(Fmt, "RTCM1004", 787, 18, 260);
    t_.RegisterLog(Fmt, "RTCM1074", 1475, 18, 260);
    t_.RegisterLog(Fmt, "RTCM1084", 1482, 18, 260);
    for (uint32_t id : {787u, 1475u, 1482u}) ASSERT_EQ(4, Apply(Log("COM2", id, EMsgTrigger_OnTime, 1000)));
    StLogRuntime_t rec[ZOL_LOG_TYPES_MAX];
    int n = 0;
    uint32_t out[2] = {0, 0};
    t_.SetRtcmOutputParams(1, 0, 0, 0, 0, 0);
    ASSERT_EQ(0, t_.GetRtcmOutputs("COM2", rec, &n, out));
    EXPECT_EQ(3, n);
    EXPECT_EQ(787u, rec[0].uiMsgId);
    EXPECT_EQ(1000u, rec[0].uiPeriod);
    EXPECT_EQ(787u, out[0]);
    EXPECT_EQ(1475u, out[1]); // no GLONASS in the base epoch: its MSM is not chosen
    t_.SetRtcmOutputParams(1, 1, 0, 0, 0, 0);
    ASSERT_EQ(0, t_.GetRtcmOutputs("COM2", rec, &n, out));
    EXPECT_EQ(1482u, out[1]); // the later log wins
    EXPECT_EQ(1, t_.GetRtcmOutputs("COM9", rec, &n, out));
    EXPECT_EQ(0, n);

    EXPECT_EQ(0, t_.UpdateRtcmPorts(787));
    EXPECT_EQ("COM2;", Due(3, 1500)); // the ONCE bit makes it due off its second
    EXPECT_EQ(1, t_.UpdateRtcmPorts(4242));
    EXPECT_EQ(2, t_.UpdateRtcmPorts(-1));
}

} // namespace
