// Module base: schedule, due epochs, log commands and publishing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "main/base/module/ZolModule.h"
#include "common/parser/CmdHeader.h"

namespace {

// Counts the calls of both formatters below, so a test can tell that one ran even when it had
// nothing to send. It is shared by all tests, so it has to be set back to 0 before a count is
// checked.
int g_calls = 0;

// Writes the port name and the record length as text.
int Echo(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    ++g_calls;
    *outLen += snprintf(out + *outLen, 64, "%s:%d:%.*s", port->szPortName, port->ucPortAddr, length,
                        static_cast<const char*>(data));
    return 0;
}

// Returns 1 and leaves the output length alone, which stands for "no message this time", while
// Echo returns 0 for text that is to be sent.
int Nothing(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*)
{
    ++g_calls;
    return 1;
}

// The smallest concrete module: its data hooks do nothing, so the tests see the behaviour of the
// base class. Only Init and SetParam can be made to fail.
class CTestModule : public CZolModule {
public:
    int Init(void*) override { return initResult; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t*, const StBuf_t*, int) override { return 0; }
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    // Refuses 7 alone, so that the last argument of Create can be tried both ways.
    int SetParam(int p) override { return p == 7 ? 1 : 0; }
    int initResult = 0;
};

// Status 160 takes the fine-time path of IsEpochDue, where the epoch's own time decides; the tests
// pass 20 for the path that uses a time reference.
OEM4_BINARY_HEADER Epoch(uint32_t ms, uint8_t status = 160, uint16_t week = 2300)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof(h));
    h.ucTimeStatus = status;
    h.usWeek = week;
    h.uiMs = ms;
    return h;
}

// A LOG or UNLOG message as the module receives it.
struct CmdMsg {
    // Aligned because the raw bytes are read through StBuf_t and StCmdHeader_t pointers.
    alignas(8) char buf[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 68] = {};
    int size = sizeof(buf);
    explicit CmdMsg(uint32_t id)
    {
        StBuf_t* b = reinterpret_cast<StBuf_t*>(buf);
        b->uiSize = sizeof(buf);
        // The command header follows the buffer header directly. Nothing but the id is filled in
        // after it, so port, log and trigger are not in the message.
        reinterpret_cast<StCmdHeader_t*>(buf + ZOL_BUF_HEADER_SIZE)->uiCmdId = id;
    }
    const StBuf_t* Msg() const { return reinterpret_cast<const StBuf_t*>(buf); }
};

// Bit n of the result stands for slot n, that is n * 25 ms into the second. The copy avoids
// reading the bitmap through a pointer of another type.
uint64_t Bits(const CZolModule& m)
{
    uint64_t v;
    memcpy(&v, m.GetSlotBitmap(), 8);
    return v;
}

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        ModuleTable_Init(&table_);
        reg_.SetDefaultPeriod(1000);
        ASSERT_EQ(0, m_.Create(&comm_, &table_, &reg_, "TestModule", 3, 0));
        g_calls = 0;
    }
    void TearDown() override { zoltest::RemoveTree(root_); }
    // Puts the request into the table first and then tells the module that a log command came. The
    // order matters: the message holds only the command id, so the module has to find the new
    // request in the table.
    void Request(const char* port, uint32_t id, uint32_t trigger, uint32_t period = 0)
    {
        StLogCmd_t c;
        memset(&c, 0, sizeof(c));
        memcpy(c.szPortName, port, strnlen(port, sizeof(c.szPortName)));
        c.ulLogId = id;
        c.ulTrigger = trigger;
        c.ulPeriod = period;
        reg_.ApplyLogCommand(LogCmd_Log, &c);
        CmdMsg msg(LogCmd_Log);
        // The fixture's address merely serves as a non-null environment pointer.
        ASSERT_EQ(0, m_.OnLogCommand(reinterpret_cast<StZolEnviroment_t*>(this), msg.Msg(), msg.size));
    }

    std::string root_;
    CComm comm_{"UNREGISTERED", 0};
    StModuleTable_t table_;
    LogRequestTable reg_;
    CTestModule m_;
};

TEST_F(Module, CreateChecksArgumentsInitAndParameter)
{
    CTestModule a;
    EXPECT_EQ(2, a.Create(nullptr, &table_, &reg_, "A", 1, 0));
    EXPECT_EQ(-1, a.GetId());
    // The same object goes through both failures and then succeeds, so a failed Create must leave
    // it fit for another try.
    a.initResult = 5;
    EXPECT_EQ(1, a.Create(&comm_, &table_, &reg_, "A", 1, 0));
    a.initResult = 0;
    EXPECT_EQ(1, a.Create(&comm_, &table_, &reg_, "A", 1, 7));
    // The name has 39 characters; it is cut to 31 and Create still succeeds.
    EXPECT_EQ(0, a.Create(&comm_, &table_, &reg_, "A-very-long-module-name-of-more-than-31", 1, 3));
    EXPECT_EQ(31u, strlen(a.GetName()));
}

TEST_F(Module, AddLogRefusesBadArgumentsAndListsRegisteredLogs)
{
    EXPECT_EQ(2, m_.AddLog(nullptr, "X", 1, 260));
    EXPECT_EQ(2, m_.AddLog(Echo, "", 1, 260));
    // 0x80000104 is 260 with the top bit set. As 260 itself is accepted on the next line, it is
    // that bit which is refused.
    EXPECT_EQ(2, m_.AddLog(Echo, "X", 1, 0x80000104u));
    EXPECT_EQ(0, m_.AddLog(Echo, "X", 1, 260));
    EXPECT_EQ(0, m_.AddLog(Echo, "Y", 2, 258));
    EXPECT_EQ(2, m_.GetLogCount());
    // AddLog also enters the log in the request table, under the module id 3 given to Create in
    // SetUp.
    EXPECT_EQ(3, reg_.GetModuleIdByLogId(2));
}

TEST_F(Module, PeriodSlots)
{
    // A second has 40 slots of 25 ms. A period of 200 ms takes every 8th slot, 500 ms gives slots
    // 0 and 20, and 25 ms fills all 40. A period of 2000 is accepted but sets no bit, while 0 is
    // refused with 1.
    struct {
        uint32_t period;
        int result;
        uint64_t bits;
    } cases[] = {
        {200, 0, (1ull << 0) | (1ull << 8) | (1ull << 16) | (1ull << 24) | (1ull << 32)},
        {0, 1, 0},
        {10, 0, 1},
        {2000, 0, 0},
        {500, 0, (1ull << 0) | (1ull << 20)},
        {25, 0, (1ull << 40) - 1},
    };
    for (const auto& c : cases) {
        // A new module for each case, so no bits are carried over from the one before.
        CTestModule a;
        EXPECT_EQ(c.result, a.SetPeriodSlots(c.period)) << c.period;
        EXPECT_EQ(c.bits, Bits(a)) << c.period;
    }
}

TEST_F(Module, EpochDueAtFineTimeFollowsTheSlots)
{
    m_.usOutputPeriod = 200;
    m_.SetPeriodSlots(200);
    m_.AddLog(Echo, "X", 1, 260);
    OEM4_BINARY_HEADER h = Epoch(50);
    m_.SendLogData(reinterpret_cast<char*>(&h), &h, "r", 1); // remembers ms 50 as the last header
    // With 200 ms the due slots are 0, 8, 16, 24 and 32. 1199 counts as slot 8, 100 is slot 4, and
    // 1024 already counts as slot 1. A time before the remembered header or in another week is due
    // whatever its slot, as 25 and week 2301 show.
    struct {
        uint32_t ms;
        uint16_t week;
        int due;
    } cases[] = {
        {200, 2300, 1}, {100, 2300, 0}, {12, 2300, 1}, {1000, 2300, 1}, {1199, 2300, 1}, {100, 2301, 1},
        // Just before a whole second: slot 0 of that second, as 1199 is slot 8.
        {999, 2300, 1}, {1998, 2300, 1}, {1024, 2300, 0}, {974, 2300, 0},
        {25, 2300, 1},  // before the last header
        {1100, 2300, 0},
    };
    for (const auto& c : cases) {
        OEM4_BINARY_HEADER e = Epoch(c.ms, 160, c.week);
        // Asking does not move the remembered time: 100 comes right after 200 and is still not
        // taken for a step back, because it is compared with 50.
        EXPECT_EQ(c.due, m_.IsEpochDue(&e, nullptr)) << c.ms;
    }
}

TEST_F(Module, EpochDueWithoutFineTimeFollowsTheTimeReference)
{
    m_.usOutputPeriod = 1000;
    OEM4_BINARY_HEADER e = Epoch(0, 20);
    OEM4_BINARY_HEADER ref = Epoch(3000, 20);
    // The reference decides, not the epoch: 3000 is a multiple of the 1000 ms period and 3500 is
    // not, though the epoch's own time stays 0.
    EXPECT_EQ(1, m_.IsEpochDue(&e, &ref));
    EXPECT_EQ(100, e.usReserved);
    ref.uiMs = 3500;
    // Clears the 100 left by the call before, so the check below shows that an epoch not due
    // leaves the field alone.
    e.usReserved = 0;
    EXPECT_EQ(0, m_.IsEpochDue(&e, &ref));
    EXPECT_EQ(0, e.usReserved);
    EXPECT_EQ(1, m_.IsEpochDue(&e, nullptr));
    // Without a reference the epoch counts as due and is marked 999 instead of 100.
    EXPECT_EQ(999, e.usReserved);
    m_.usOutputPeriod = 0;
    EXPECT_EQ(0, m_.IsEpochDue(&e, nullptr));
}

TEST_F(Module, LogCommandsSetForceAndOnChangedAndTheSlotBits)
{
    m_.AddLog(Echo, "X", 1, 262);
    m_.AddLog(Echo, "Y", 2, 262);
    Request("COM1", 1, EMsgTrigger_Once);
    EXPECT_EQ(1, m_.GetForceOutput());
    EXPECT_EQ(0, m_.GetOnChanged());
    OEM4_BINARY_HEADER e = Epoch(1000);
    char buf[ZOL_SEND_BUFFER_SIZE];
    EXPECT_EQ(0, m_.SendLogData(buf, &e, "r", 1));
    // A ONCE request forces a single output: sending clears the flag.
    EXPECT_EQ(0, m_.GetForceOutput());

    Request("COM1", 2, EMsgTrigger_OnChanged);
    EXPECT_EQ(1, m_.GetOnChanged());
    Request("COM2", 1, EMsgTrigger_OnTime, 500);
    EXPECT_EQ((1ull << 0) | (1ull << 20), Bits(m_));
    CmdMsg other(7);
    EXPECT_EQ(0, m_.OnLogCommand(reinterpret_cast<StZolEnviroment_t*>(this), other.Msg(), other.size));
    EXPECT_EQ(2, m_.OnLogCommand(nullptr, other.Msg(), other.size));
}

TEST(ModuleTable, RegisterGetAndFull)
{
    StModuleTable_t t;
    ModuleTable_Init(&t);
    CTestModule mods[37];
    EXPECT_EQ(2, ModuleTable_Register(&t, nullptr));
    for (int i = 0; i < 36; ++i) ASSERT_EQ(0, ModuleTable_Register(&t, &mods[i]));
    // The table holds 36 modules; the 37th is refused with 1.
    EXPECT_EQ(1, ModuleTable_Register(&t, &mods[36]));
    CZolModule* m = nullptr;
    EXPECT_EQ(2, ModuleTable_Get(&t, 36, &m));
    ASSERT_EQ(0, ModuleTable_Get(&t, 35, &m));
    EXPECT_EQ(&mods[35], m);
    ModuleTable_Clear(&t);
    // Index 0 is in range but empty after the clear, hence 1, where an index out of range gives 2.
    EXPECT_EQ(1, ModuleTable_Get(&t, 0, &m));
    EXPECT_EQ(2, ModuleTable_SetEnv(&t, nullptr));
}

// Publishing over a private bus: the module's endpoint sends, COM1 receives.
TEST(ModulePublish, DuePortsGetOneLogOutputMessageEach)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm main("ZOLMain", 0);
    ASSERT_EQ(0, main.Register());
    CComm com1("COM1", 0);
    ASSERT_EQ(0, com1.Register());
    // The sender learns COM1 from the tables it receives.
    static char scratch[65536];
    // Search can find COM1 only after its registration has been received, so the loop keeps
    // reading for a bounded number of turns.
    for (int i = 0; i < 50 && main.Search("COM1") != 0; ++i) {
        unsigned long len = sizeof(scratch);
        ECommType_t type;
        main.Receive(20, scratch, &len, &type, ECommType_Data);
    }
    ASSERT_EQ(0, main.Search("COM1"));

    LogRequestTable reg;
    reg.SetDefaultPeriod(1000);
    StModuleTable_t table;
    ModuleTable_Init(&table);
    CTestModule m;
    ASSERT_EQ(0, m.Create(&main, &table, &reg, "T", 3, 0));
    m.AddLog(Echo, "ECHOB", 100, 258);
    m.AddLog(Nothing, "NONEB", 101, 258);
    // COM7 is never registered on this bus, so sending to it must fail without harming the output
    // to COM1.
    for (const char* port : {"COM1", "COM7"})
        for (uint32_t id : {100u, 101u}) {
            StLogCmd_t c;
            memset(&c, 0, sizeof(c));
            memcpy(c.szPortName, port, strnlen(port, sizeof(c.szPortName)));
            c.ulLogId = id;
            c.ulTrigger = EMsgTrigger_OnChanged;
            reg.ApplyLogCommand(LogCmd_Log, &c);
        }
    CmdMsg msg(LogCmd_Log);
    m.OnLogCommand(reinterpret_cast<StZolEnviroment_t*>(&table), msg.Msg(), msg.size);
    reg.SetOnChangedById(100, true);

    static char send[ZOL_SEND_BUFFER_SIZE];
    OEM4_BINARY_HEADER e = Epoch(1000);
    g_calls = 0;
    ASSERT_EQ(0, m.SendLogData(send, &e, "abc", 3));
    EXPECT_EQ(4, g_calls); // two logs on two ports
    EXPECT_EQ(0, reg.GetOnChangedById(100));

    unsigned long len = sizeof(scratch);
    ECommType_t type = ECommType_None;
    int r;
    // Passes over messages of other types and stops at the first data message or at an error. The
    // length is passed by pointer, so it is set to the full buffer size before each call.
    do {
        len = sizeof(scratch);
        r = com1.Receive(2000, scratch, &len, &type, ECommType_Data);
    } while (r == 0 && type != ECommType_Data);
    ASSERT_EQ(0, r);
    const StBuf_t* b = reinterpret_cast<const StBuf_t*>(scratch);
    EXPECT_EQ(11u, b->uiType);
    EXPECT_EQ(2u, b->uiSeq);
    // The text starts at byte 52 and uiSize counts those bytes too. Echo wrote the port name, its
    // address 1 and the three bytes of the record.
    EXPECT_EQ(std::string("COM1:1:abc"), std::string(scratch + 52, b->uiSize - 52));
    // Only one message: the formatter that had nothing to send sent nothing.
    len = sizeof(scratch);
    do {
        len = sizeof(scratch);
        r = com1.Receive(300, scratch, &len, &type, ECommType_Data);
    } while (r == 0 && type != ECommType_Data);
    // 3 is what Receive returns here when the wait ends with no further message.
    EXPECT_EQ(3, r);
    EXPECT_TRUE(zoltest::SysLogHas("ZOLMain send data to COM7 failed. ", 4));
}

} // namespace
