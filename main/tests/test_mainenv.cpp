// The environment of ZOLMain: module and log registration, the baseband
// period control, start-up defaults from NVM and the environment, and the
// message kinds the main device handles itself.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "main/dispatch/ZolMain.h"
#include "main/env/BBPeriod.h"
#include "main/env/EnvInit.h"
#include "main/env/ZolEnvironment.h"
#include "gnss/ssr/SsrStoreRecords.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "logs/solution/settings/SettingLogs.h"
#include "main/standin/StandinLogFormatters.h"
#include "common/tables/CmdTables.h"

namespace {

// The tests share this one global environment with the code they drive, and a value set in one
// test is still there in the next. A test therefore has to write each field it depends on before
// it calls the code.
StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// Gives each test a temporary directory of its own for run-time files, NVM items and the system
// log. Items written or lines logged by one test cannot then be found by the next.
class PrivateRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        // These variables are set before vl_InitNVM(0) and before a derived fixture calls
        // InitEnvContext, so both run with this test's directory in place rather than one that the
        // previous TearDown has removed.
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        // TrackingMasksAndBiasAtStart expects the default masks at first and then sets
        // GPS_L2C_TRACKING itself. Without this reset its value would leak into later tests of the
        // same process.
        unsetenv("GPS_L2C_TRACKING");
        unsetenv("GPS_L5_TRACKING");
        vl_InitNVM(0);
        // An endpoint that is never registered: nothing leaves the process.
        static CComm s_comm("ZOLMain", 0);
        // The endpoint is static because the global environment keeps its address after the test
        // object is gone. A local one would leave pclZolComm pointing at a destroyed object.
        Env()->pclZolComm = &s_comm;
    }
    void TearDown() override { zoltest::RemoveTree(root_); }
    std::string root_;
};

// ---- registration -----------------------------------------------------------

class Registration : public PrivateRoot {
protected:
    // Googletest runs this once before the suite's first SetUp, and again on each pass when tests
    // are repeated in one process. The static flag lets registration happen a single time, because
    // a second run would add to the module slots and log entries whose exact numbers the tests
    // check.
    static void SetUpTestSuite()
    {
        static CComm comm("ZOLMain", 0); // not registered: nothing is sent here
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    // Scans the registry in order and returns the first entry with the identifier. A null result
    // means that no module registered the log, and the request-table tests below use it as exactly
    // that answer.
    const StLogTypeEntry_t* ById(uint32_t id)
    {
        LogRequestTable& r = Env()->clLogRegistry;
        for (int i = 0; i < r.GetLogCount(); ++i)
            if (r.GetEntry(i)->uiMsgId == id) return r.GetEntry(i);
        return nullptr;
    }
};

// Row i of kSlots describes slot i, so moving a module in the registration order fails here even
// when its name and id are right. The id is not the slot: id 14 appears twice, in slot 11 with 8
// logs and in slot 13 with 1.
TEST_F(Registration, TwentyFiveModulesInCallingOrder)
{
    static const struct {
        const char* name;
        int id;
        int logs;
    } kSlots[] = {
        {"MgrLogInfo", 1, 8},     {"NavDataMgr", 0, 0},   {"LogRawBB", 2, 69},        {"LogTriggerEphem", 4, 108},
        {"LogTriggerTimer", 5, 47}, {"RTKMatchedOutPut", 26, 5}, {"RTKFast", 9, 9},   {"RTKHeading", 11, 5},
        {"RTKHeadingOutput", 31, 7}, {"RTCMDecoder", 20, 3}, {"BestResult", 12, 27},  {"BD2", 14, 8},
        {"BestResult2", 13, 4},   {"BD2", 14, 1},         {"GPS", 15, 1},             {"GLO", 16, 1},
        {"GA", 17, 1},            {"PVT", 6, 35},         {"PVT2", 7, 6},             {"DriveAllCalc", 34, 4},
        {"Event", 32, 4},         {"BBPPSMSG", 33, 2},    {"NRTCMEncoder", 18, 83},   {"RTKMatched", 21, 10},
        {"DebugLogInfo", 28, 1},
    };
    for (unsigned i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        int r = ModuleTable_Get(&Env()->stModuleTable, i, &m);
        // Slots past the 25 registered ones must report 1. The continue also keeps i from indexing
        // kSlots beyond its last row.
        if (i >= 25) {
            EXPECT_EQ(1, r) << i;
            continue;
        }
        // This must be an ASSERT: when the lookup fails, m is still null and the next lines would
        // dereference it.
        ASSERT_EQ(0, r) << i;
        EXPECT_STREQ(kSlots[i].name, m->GetName()) << i;
        EXPECT_EQ(kSlots[i].id, m->GetId()) << i;
        EXPECT_EQ(kSlots[i].logs, m->GetLogCount()) << i;
    }
    // The total equals the sum of the logs column above (8 + 0 + 69 + 108 + 47 and so on, up to
    // 449). Adding a log to a module means changing both that module's row and this number.
    EXPECT_EQ(449, Env()->clLogRegistry.GetLogCount());
    EXPECT_EQ(2, static_cast<int>(Env()->clSingleBds.SystemCode()));
    EXPECT_EQ(0, static_cast<int>(Env()->clSingleGps.SystemCode()));
    EXPECT_EQ(4, static_cast<int>(Env()->clSingleGlo.SystemCode()));
    EXPECT_EQ(3, static_cast<int>(Env()->clSingleGal.SystemCode()));
    EXPECT_STREQ("MRTK0", Env()->clRtkFast.m_szRtkDev);
    // These two lines compare addresses, not contents. The matched module must read the rover
    // epoch directly from the environment, and the heading module must read the matched module's
    // own result buffer, so neither works on a copy that could go stale.
    EXPECT_EQ(&Env()->stRangeEpoch, Env()->clRtkMatched.m_pstRover);
    EXPECT_EQ(Env()->clRtkMatched.m_aucResult, Env()->clRtkHeading.m_pvMatchedResult);
}

// Both FIX logs carry the same name, so the identifier alone tells them apart: 2001 goes to
// Log_FIXB and 11447 to Log_FIXA. The flags column is a bit set: 260 is 0x104 and 262 is 0x106,
// both with the on-time bit 0x04, while 258 is 0x102 and lacks it.
TEST_F(Registration, LogEntriesCarryTheirNamesFlagsOwnersAndFormatters)
{
    const StLogTypeEntry_t* b = ById(2001);
    const StLogTypeEntry_t* a = ById(11447);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_STREQ("FIX", a->szName);
    EXPECT_STREQ("FIX", b->szName);
    EXPECT_EQ(&Log_FIXB, b->pfnHandler);
    EXPECT_EQ(&Log_FIXA, a->pfnHandler);
    struct {
        uint32_t id;
        const char* name;
        int module;
        uint32_t flags;
    } rows[] = {
        {4160, "GPSGGA", 15, 260},       {4161, "GNGGA", 12, 260},     {57017, "BBDebugMsg", 1, 258},
        {11409, "ClOCKSITCHB", 5, 260},  {6001, "FASTRTKSOLUTIONB", 9, 260}, {11424, "BD2IONGRID", 2, 262},
        {38, "IGMAS37", 18, 260},        {57028, "DebugInfo", 28, 258}, {174, "PSRDOPB", 6, 258},
        {11592, "BBPPSMSGB", 33, 258},
    };
    for (const auto& r : rows) {
        const StLogTypeEntry_t* e = ById(r.id);
        ASSERT_NE(nullptr, e) << r.id;
        EXPECT_STREQ(r.name, e->szName);
        EXPECT_EQ(r.module, e->iModuleId) << r.id;
        EXPECT_EQ(r.flags, e->uiFlags) << r.id;
    }
    EXPECT_EQ(&Log_GGA, ById(4160)->pfnHandler);
    // Two identifiers may share one formatter. This compares the two entries with each other, so
    // it holds whichever function they use as long as it is the same one.
    EXPECT_EQ(ById(4161)->pfnHandler, ById(4158)->pfnHandler);
    EXPECT_EQ(&Log_RMC, ById(4167)->pfnHandler);
}

// A log a user may request has a sender: ZOLMain registered a log of its
// identifier, or the event device sends it (its event logs); every other
// row of the log tables is refused at request time, never accepted and left
// silent.
TEST_F(Registration, EveryRequestableLogHasASenderOrIsRefused)
{
    const uint32_t kEventDevice[] = {309, 11590, 308, 11591};
    // Offending names are collected instead of failing at the first one, so a single run lists
    // each log that would be accepted and never sent. An empty string is the passing result.
    std::string silent;
    auto check = [&](const tagFuncPt_t* rows, int count) {
        for (int i = 0; i < count; ++i) {
            const tagFuncPt_t& r = rows[i];
            // A row with this mask bit is refused at request time, so it needs no sender and is
            // left out of the check.
            if ((r.ulMask & CMD_MASK_NOT_SUPPORTED) != 0) continue;
            bool sent = ById(r.ulId) != nullptr;
            for (uint32_t id : kEventDevice) sent = sent || r.ulId == id;
            if (!sent) silent += std::string(" ") + r.pszName;
        }
    };
    check(g_astLogMsgTable, LOG_TABLE_ROWS);
    check(g_astVmrLogCmdTable, VMR_LOG_CMD_ROWS);
    EXPECT_EQ(silent, "") << "accepted but sent by nobody";
}

// A log whose request check takes ONTIME is one ZOLMain can send on time
// (capability 0x04); a log it sends only on change or once is refused
// ONTIME at request time instead of being accepted and never sent.
TEST_F(Registration, OntimeIsAcceptedOnlyForLogsSentOnTime)
{
    std::string silent;
    auto check = [&](const tagFuncPt_t* rows, int count) {
        for (int i = 0; i < count; ++i) {
            const tagFuncPt_t& r = rows[i];
            if ((r.ulMask & CMD_MASK_NOT_SUPPORTED) != 0) continue;
            // Whether a row takes ONTIME is read from its request check function, since the table
            // has no separate flag for it here. A new check function that accepts ONTIME has to be
            // added to this list, or its logs go unexamined.
            const bool ontime = r.pfnHandler == logCheck_Synch || r.pfnHandler == logCheck_Polled ||
                                r.pfnHandler == logCheck_EphemSimilarly || r.pfnHandler == logCheck_Ontime ||
                                r.pfnHandler == logCheck_BothOnchangedOntime;
            const StLogTypeEntry_t* e = ById(r.ulId);
            // A row with no registry entry is passed over here, because the previous test already
            // decides whether such a log is allowed. This test looks at the on-time bit of logs
            // that do have an entry.
            if (ontime && e != nullptr && (e->uiFlags & 0x04) == 0) silent += std::string(" ") + r.pszName;
        }
    };
    check(g_astLogMsgTable, LOG_TABLE_ROWS);
    check(g_astVmrLogCmdTable, VMR_LOG_CMD_ROWS);
    EXPECT_EQ(silent, "") << "ONTIME accepted but never due";
}

// ---- baseband period --------------------------------------------------------

class CPeriodModule : public CZolModule {
public:
    // The overrides do nothing, so the period a test module asks for comes solely from the base
    // class fields and log requests that the test sets. CProbeModule below reuses them and
    // replaces the correction handler.
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t*, const StBuf_t*, int) override { return 0; }
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

// One row of the period table. current, saved and protect are loaded into the environment before
// the call. result is what SendBBPeriod must return, and currentAfter is the period the
// environment must then hold.
struct PeriodCase {
    std::vector<uint16_t> periods;
    int current;
    int saved;
    int protect;
    int result;
    int currentAfter;
};

// ZOLMain's endpoint and the baseband controller's on a private bus, so that
// "$LOG" sentences really go out (or, with no controller, really fail).
class BasebandPeriod : public PrivateRoot {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, because it points pclZolComm at its idle endpoint.
        // Running it later would undo the switch to the registered endpoint made below.
        PrivateRoot::SetUp();
        ASSERT_TRUE(bus_.Start());
        main_ = std::make_unique<CComm>("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        Env()->pclZolComm = main_.get();
        // The flag lives in the global environment and may still be set from an earlier test, so
        // it is cleared before each one.
        Env()->iBBPeriodUnsent = 0;
    }
    void TearDown() override
    {
        // The environment is pointed at an idle static endpoint before main_ is destroyed, so
        // pclZolComm never refers to a freed object. Both endpoints go before the bus they are
        // registered on is stopped.
        static CComm s_idle("ZOLMain", 0);
        Env()->pclZolComm = &s_idle;
        controller_.reset();
        main_.reset();
        bus_.Stop();
        PrivateRoot::TearDown();
    }
    void StartController()
    {
        // Registering the controller is not enough: the main endpoint must also know its name
        // before it can address it. The loop below keeps receiving on the main endpoint until
        // Search succeeds or 8 seconds have passed, and the final assertion turns a timeout into a
        // clear failure.
        controller_ = std::make_unique<CComm>("ZOLBBController", 0);
        ASSERT_EQ(0, controller_->Register());
        // ZOLMain's endpoint learns the new name from the registry's table.
        static char buf[65536];
        const long long end = zoltest::MonotonicMs() + 8000;
        while (main_->Search("ZOLBBController") != 0 && zoltest::MonotonicMs() < end) {
            // The length goes in as the buffer size and comes back as the received size. It has to
            // be set again on each turn, or a short message would shrink the space offered to the
            // next one.
            unsigned long len = sizeof(buf);
            ECommType_t type;
            main_->Receive(50, buf, &len, &type, ECommType_Data);
        }
        ASSERT_EQ(0, main_->Search("ZOLBBController"));
    }
    // The next control sentence the controller receives ("" when none
    // comes within timeoutMs).
    std::string NextSentence(int timeoutMs)
    {
        // Waits for one message, drops the bus header and returns the text behind it. A timeout, a
        // failed receive and a message with nothing after its header give the same empty string,
        // so a caller cannot tell these apart.
        static char buf[4096];
        unsigned long len = sizeof(buf);
        ECommType_t type;
        if (controller_->Receive(static_cast<unsigned>(timeoutMs), buf, &len, &type, ECommType_Data) != 0 ||
            len <= ZOL_BUF_HEADER_SIZE)
            return "";
        // Going through c_str() ends the result at the first NUL, so a terminator or padding sent
        // after the sentence does not upset the comparison with plain text.
        return std::string(buf + ZOL_BUF_HEADER_SIZE, len - ZOL_BUF_HEADER_SIZE).c_str();
    }
    zoltest::TestBus bus_;
    std::unique_ptr<CComm> main_, controller_;
};

TEST_F(BasebandPeriod, BasebandPeriodIsTheCommonDivisorWithinTheAcceptedList)
{
    // The controller has to be present for this table. Without it the sentence cannot be sent, and
    // SendBBPeriod leaves iCurrentBBPeriod as it was, which would fail each row that expects a
    // change.
    StartController();
    // The rows follow one calculation. 1000 and 200 share the divisor 200, and 300 and 200 share
    // 100. A lone 300 is returned as error 1 and the current 1000 stays. With the saved period
    // protected, a request for 1000 is held at 200, but one for 100 goes through because it is
    // faster.
    const PeriodCase cases[] = {
        {{1000, 200}, 1000, 1000, 0, 0, 200},
        {{300, 200}, 1000, 1000, 0, 0, 100},
        {{300}, 1000, 1000, 0, 1, 1000},   // 300 is not a baseband period
        {{25}, 1000, 1000, 0, 0, 50},      // 25 ms is asked as 50
        {{}, 500, 1000, 0, 0, 1000},       // no requests: the default
        {{2000}, 1000, 1000, 0, 0, 1000},  // slower than the default
        {{1000}, 200, 200, 3000, 0, 200},  // the protected saved period holds
        {{100}, 200, 200, 3000, 0, 100},   // ...but may become faster
        {{1000}, 200, 200, 0, 0, 1000},    // after the protection
    };
    for (const PeriodCase& c : cases) {
        StModuleTable_t table;
        ModuleTable_Init(&table);
        CPeriodModule mods[4];
        for (size_t i = 0; i < c.periods.size(); ++i) {
            mods[i].usOutputPeriod = c.periods[i];
            ModuleTable_Register(&table, &mods[i]);
        }
        // All four values are loaded again for each row, since SendBBPeriod changes the current
        // period and one row's result would otherwise become the next row's starting point.
        Env()->iDefaultBBPeriod = 1000;
        Env()->iCurrentBBPeriod = c.current;
        Env()->iSavedBBPeriod = c.saved;
        Env()->iPortectedTime = c.protect;
        EXPECT_EQ(c.result, SendBBPeriod(&table)) << c.periods.size();
        EXPECT_EQ(c.currentAfter, Env()->iCurrentBBPeriod) << (c.periods.empty() ? 0 : c.periods[0]);
    }
    // While 25 ms is requested the registry's minimum-period word says so.
    StModuleTable_t table;
    ModuleTable_Init(&table);
    CPeriodModule fast;
    fast.usOutputPeriod = 25;
    ModuleTable_Register(&table, &fast);
    // Starting from 1000 makes the request a real change. The two registry words then differ on
    // purpose: 25 is what the module asked for, and 50 is what the baseband was told.
    Env()->iCurrentBBPeriod = 1000;
    ASSERT_EQ(0, SendBBPeriod(&table));
    EXPECT_EQ(25u, Env()->clLogRegistry.GetMinPeriod());
    EXPECT_EQ(50u, Env()->clLogRegistry.GetSentPeriod());
}

// Follows one 50 ms request through a failed send, a successful retry and a settled state. The
// table is not touched between the calls, so the retry depends on the state SendBBPeriod keeps in
// the environment, not on a new request.
TEST_F(BasebandPeriod, APeriodTheBasebandCouldNotBeToldIsAskedForAgain)
{
    StModuleTable_t table;
    ModuleTable_Init(&table);
    CPeriodModule fast;
    fast.usOutputPeriod = 50;
    ModuleTable_Register(&table, &fast);
    Env()->iDefaultBBPeriod = 1000;
    Env()->iCurrentBBPeriod = 1000;
    Env()->iSavedBBPeriod = 1000;
    Env()->iPortectedTime = 0;
    // The sent period is given a known value so that the check after the failed send can show it
    // unchanged. A 50 here would claim that the baseband had been told something it never
    // received.
    Env()->clLogRegistry.SetSentPeriod(1000);
    // No baseband controller on the bus: the sentence cannot go out, so the
    // baseband still runs at 1000 ms and nothing says otherwise.
    EXPECT_EQ(0, SendBBPeriod(&table));
    EXPECT_EQ(1000, Env()->iCurrentBBPeriod);
    EXPECT_EQ(1000u, Env()->clLogRegistry.GetSentPeriod());
    // SendBBPeriod returns 0 even though the sentence did not go out, so the return value does not
    // reveal the failure. This flag does, and it must drop to 0 once a send succeeds.
    EXPECT_EQ(1, Env()->iBBPeriodUnsent);
    // Once the controller is there the next call tells it.
    StartController();
    EXPECT_EQ(0, SendBBPeriod(&table));
    EXPECT_EQ("$LOG,50\r\n", NextSentence(2000));
    EXPECT_EQ(50, Env()->iCurrentBBPeriod);
    EXPECT_EQ(50u, Env()->clLogRegistry.GetSentPeriod());
    EXPECT_EQ(0, Env()->iBBPeriodUnsent);
    // Applied: nothing more is sent.
    EXPECT_EQ(0, SendBBPeriod(&table));
    // Silence is the expected result, so a passing run waits the full 200 ms here. The sentence
    // for 50 was already taken out by the earlier NextSentence call and cannot be mistaken for a
    // new one.
    EXPECT_EQ("", NextSentence(200));
}

TEST_F(BasebandPeriod, ModulePeriodFollowsItsLogRequestsAndFixedPeriod)
{
    StartController();
    // The log request goes into this local registry and reaches the calculation through the module
    // created with it. The minimum period is nevertheless checked in the environment's registry,
    // because SendBBPeriod is given just the module table and reports there.
    LogRequestTable reg;
    reg.SetDefaultPeriod(1000);
    StModuleTable_t table;
    ModuleTable_Init(&table);
    CComm comm("X", 0);
    CPeriodModule m;
    m.Create(&comm, &table, &reg, "M", 1, 0);
    m.AddLog(StandinLog_Record, "A", 1, 260);
    // The fixed period counts as one more request beside the 500 ms log below. Euclid's steps give
    // the result: 500 leaves 200 over 300, 300 leaves 100 over 200, and 100 divides 200, so the
    // module asks for 100 ms.
    m.usFixedPeriod = 300;
    ModuleTable_Register(&table, &m);
    // The command is a plain structure that ApplyLogCommand reads directly, so it is zeroed first.
    // Fields this test does not set would otherwise hold stack contents.
    StLogCmd_t c;
    memset(&c, 0, sizeof(c));
    strcpy(c.szPortName, "COM1");
    c.ulLogId = 1;
    c.ulTrigger = 2;
    c.ulPeriod = 500;
    ASSERT_EQ(4, reg.ApplyLogCommand(1, &c));
    Env()->iDefaultBBPeriod = 1000;
    Env()->iCurrentBBPeriod = 1000;
    // With the protection time at 0 the saved period has no hold on the result, so this test can
    // leave iSavedBBPeriod unset.
    Env()->iPortectedTime = 0;
    EXPECT_EQ(0, SendBBPeriod(&table));
    EXPECT_EQ(100, m.usOutputPeriod); // GCD(500, 300)
    EXPECT_EQ(100, Env()->iCurrentBBPeriod);
    EXPECT_EQ(100u, Env()->clLogRegistry.GetMinPeriod());
}

// ---- start-up defaults ------------------------------------------------------

void WriteSavedPeriod(uint32_t a, uint32_t b, uint32_t c)
{
    // The third word is the exclusive-or of the first two in both calls below: 12 ^ 200 is 196 and
    // 12 ^ 25 is 21. An ASSERT in a helper ends just the helper, so a failed write is reported
    // while the calling test goes on.
    uint32_t w[3] = {a, b, c};
    ASSERT_NE(0, vl_WriteNVM(606, w, sizeof(w)));
}

TEST_F(PrivateRoot, SavedBasebandPeriodIsTakenOnlyWhenWellFormed)
{
    // A well-formed item fills iSavedBBPeriod and does not change the running period: the current
    // value is still the default 1000, and the 3000 of protection time is set beside it.
    WriteSavedPeriod(12, 200, 196);
    ASSERT_EQ(0, InitEnvContext(Env()));
    EXPECT_EQ(200, Env()->iSavedBBPeriod);
    EXPECT_EQ(1000, Env()->iCurrentBBPeriod);
    EXPECT_EQ(3000, Env()->iPortectedTime);
    // This record is built by the same rule as the accepted one, so what gets it refused is the
    // period 25 itself. The saved period falls back to the default, and the log line tells that
    // case from a saved 1000.
    WriteSavedPeriod(12, 25, 21);
    ASSERT_EQ(0, InitEnvContext(Env()));
    EXPECT_EQ(1000, Env()->iSavedBBPeriod);
    EXPECT_TRUE(zoltest::SysLogHas("Read saved BB Period failed,set iSavedBBPeriod = iDefaultBBPeriod", 3));
}

// Logs of the short binary form requested before the first epoch start with
// their sync like every later one.
TEST_F(PrivateRoot, ShortBinaryHeaderHasItsSyncBeforeTheFirstEpoch)
{
    ASSERT_EQ(0, InitEnvContext(Env()));
    const StVmrZolHeader_t& h = Env()->stVmrHeader;
    EXPECT_EQ(0xAA, h.aucSync[0]);
    EXPECT_EQ(0x44, h.aucSync[1]);
    EXPECT_EQ(0xB5, h.aucSync[2]);
}

// A signal mask item of the wrong size is not used, and the log says why.
TEST_F(PrivateRoot, SignalMaskItemOfAWrongSizeIsIgnoredWithALogLine)
{
    ASSERT_EQ(0, InitEnvContext(Env()));
    // The defaults are copied by value from a start without the item. A reference would follow the
    // environment and compare the mask with itself.
    const auto defaults = Env()->stSignalMask;
    // The sizes cover a tiny item, one that is a single byte short and one that is 7 bytes too
    // long. The bytes are 0x5A, so a partial copy into the mask would show up in the comparison.
    for (int size : {1, ZOL_SIGNAL_MASK_SIZE - 1, ZOL_SIGNAL_MASK_SIZE + 7}) {
        std::vector<uint8_t> item(static_cast<size_t>(size), 0x5A);
        ASSERT_NE(0, vl_WriteNVM(609, item.data(), size));
        // The log keeps growing through the three rounds, so the count is taken before each start.
        // Exactly one more line must follow, which rules out both silence and repetition.
        int before = zoltest::SysLogCount("NVM item 609 (signal mask) holds");
        ASSERT_EQ(0, InitEnvContext(Env()));
        EXPECT_EQ(0, memcmp(&defaults, &Env()->stSignalMask, sizeof(defaults))) << size;
        EXPECT_EQ(zoltest::SysLogCount("NVM item 609 (signal mask) holds"), before + 1) << size;
    }
}

TEST_F(PrivateRoot, TrackingMasksAndBiasAtStart)
{
    ASSERT_EQ(0, InitEnvContext(Env()));
    EXPECT_EQ(0x75814971u, Env()->uiL2CMask);
    EXPECT_EQ(0x25800021u, Env()->uiL5Mask);
    EXPECT_EQ(18, Env()->iLeapSeconds);
    EXPECT_EQ(-1, Env()->iBaseStationId);
    EXPECT_EQ(37, Env()->aiPrnOffset[1]);
    // The text is read as hexadecimal without a prefix, so "ff" gives 0xff. It is set before the
    // bias rounds, so the starts made there pick it up and the last line can check it.
    setenv("GPS_L2C_TRACKING", "ff", 1);
    const struct {
        const char* text;
        float bias;
    } biases[] = {{"12.5", 0.0f}, {"-3.25", -3.25f}, {"10", 10.0f}};
    for (const auto& b : biases) {
        // The bias is stored as text without its terminating NUL, so the reader has to go by the
        // item's size. Of the three values 10 and -3.25 are taken, while 12.5 gives 0 rather than
        // a value cut to the limit.
        ASSERT_NE(0, vl_WriteNVM(604, b.text, static_cast<int>(strlen(b.text))));
        ASSERT_EQ(0, InitEnvContext(Env()));
        EXPECT_FLOAT_EQ(b.bias, Env()->fL2PL2CBias) << b.text;
    }
    EXPECT_EQ(0xffu, Env()->uiL2CMask);
}

TEST_F(PrivateRoot, ARunTimeRootTooLongForTheSavedConfigurationIsRefused)
{
    std::string longRoot = root_ + "/" + std::string(200, 'r');
    // Only the variable is changed and the long directory is never created. TearDown removes
    // root_, which is still the short path.
    setenv("ZOL20_PROC_PATH", longRoot.c_str(), 1);
    EXPECT_EQ(1, InitEnvContext(Env()));
}

TEST(DefaultBasebandPeriod, OnlyTheAcceptedPeriodsAreTaken)
{
    // The text must match an accepted period exactly: a unit, a leading space, a sign or a number
    // too large to represent all lead to 1000. Since 1000 is also a valid entry, the period alone
    // cannot show whether a text was refused.
    const struct {
        const char* text;
        int period;
    } cases[] = {{"1000", 1000}, {"500", 500}, {"200", 200}, {"100", 100}, {"50", 50}, {"25", 25},
                 {"20", 20},     {"10", 10},   {"300", 1000}, {"0", 1000}, {"-200", 1000}, {"abc", 1000},
                 {"", 1000},     {"200ms", 1000}, {" 200", 1000}, {"2000", 1000}, {"99999999999999999999", 1000}};
    // This is a plain TEST without the fixture, so it makes and removes its own directory. Its
    // system log has to be redirected before the loop, because each round searches it.
    std::string root = zoltest::MakeTempRoot();
    setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
    for (const auto& c : cases) {
        EXPECT_EQ(c.period, DefaultBBPeriodFromText(c.text)) << '"' << c.text << '"';
        // The log is never cleared between rounds, so the search includes the quotes around the
        // text. Without them the search for "0" or " 200" could match the line of another case.
        const bool refused = zoltest::SysLogCount("DEFAULT_BB_PERIOD \"" + std::string(c.text) + "\" is not one of") > 0;
        EXPECT_EQ(c.period == 1000 && strcmp(c.text, "1000") != 0, refused) << '"' << c.text << '"';
    }
    zoltest::RemoveTree(root);
}

// ---- saved commands ---------------------------------------------------------

class SavedCommands : public PrivateRoot {
protected:
    void SetUp() override
    {
        PrivateRoot::SetUp();
        // InitEnvContext must run after the base SetUp, which names the fresh root, and before a
        // command is saved. The mkdir below also relies on a fresh root, since it fails when the
        // folder already exists.
        ASSERT_EQ(0, InitEnvContext(Env()));
        // The device's folder of saved files, as the start makes it.
        ASSERT_EQ(0, mkdir((root_ + "/ZOLMain").c_str(), 0700));
    }
    // Runs one command record through the saved-configuration step.
    void Command(uint32_t id, const char* text, const std::string& payload)
    {
        // Builds the record as header plus payload and hands it straight to the save step, without
        // going through the device's message handling. The header pointer is taken after the
        // payload is appended, because appending may move the string's storage.
        std::string rec(ZOL_CMD_HEADER_SIZE, '\0');
        rec += payload;
        StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(&rec[0]);
        // The total length counts the header too, while CreateSaveConfigCmds is given the payload
        // length by itself. For a 12-byte payload the two differ by exactly ZOL_CMD_HEADER_SIZE.
        h->uiTotalLen = static_cast<uint32_t>(rec.size());
        h->uiCmdId = id;
        snprintf(h->szCmdText, sizeof(h->szCmdText), "%s", text);
        CreateSaveConfigCmds(nullptr, h, payload.size());
    }
    // The text saved under the name; empty when nothing is.
    std::string Saved(const char* name)
    {
        // The path comes from the same clSaveConfig that the saving code uses, so the test does
        // not hard-code the file naming. A file that does not exist and one that is empty both
        // read as "", but a blanked command is neither: it holds "\r\n".
        char path[kSavePathMax];
        if (Env()->clSaveConfig.CreateFormatStr("ZOLMain", "ZOLMain", CZolSaveConfig::ESaveType_Cmd,
                                                CZolSaveConfig::ESaveFormat_0, path, name) != 0)
            return "";
        FILE* fp = fopen(path, "rb");
        if (fp == nullptr) return "";
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
        fclose(fp);
        return out;
    }
    static std::string Words(std::initializer_list<uint32_t> words, const std::string& tail = "")
    {
        // Lays the words out in the machine's own byte order, as they would lie in a command
        // structure. The tail follows directly with no padding, so {13} and an 8-byte text make 12
        // bytes.
        std::string out;
        for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
        return out + tail;
    }
    static std::string Text8(const char* t)
    {
        std::string s(t);
        // Makes a field of exactly 8 bytes: shorter texts are filled with NULs and longer ones are
        // cut, which would leave no terminator.
        s.resize(8, '\0');
        return s;
    }
    bool KeptTextHas(const char* text)
    {
        // strncmp stops at the terminator, so for texts shorter than a row this compares the whole
        // text and not a prefix. A row holding "MODE BASE 9 31.5" would not match "MODE BASE 9".
        for (int i = 0; i < ZOL_KEPT_TEXT_ROWS; ++i)
            if (strncmp(Env()->aszKeptText[i], text, ZOL_KEPT_TEXT_LEN) == 0) return true;
        return false;
    }
};

TEST_F(SavedCommands, DgpsTxIdIsSavedAndABaseKeepsItsStationInTheModeText)
{
    Command(144, "DGPSTXID RTCMV3 2050\r\n", Words({13}, Text8("2050")));
    EXPECT_EQ("DGPSTXID RTCMV3 2050\r\n", Saved("DGPSTXID"));
    EXPECT_EQ(13u, Env()->uiDgpsTxWord);
    EXPECT_STREQ("2050", Env()->szDgpsTxStation);

    // A base with a position, then a surveying base: the kept MODE text
    // carries the station.
    std::string base(104, '\0');
    uint32_t mode = 2;
    memcpy(&base[0], &mode, 4);
    // The position is written to the environment by hand, because the MODE payload built above has
    // zeros where a position would be. The numbers expected in the kept text therefore cannot have
    // come from that payload.
    Env()->adBasePos[0] = 31.5;
    Env()->adBasePos[1] = 121.25;
    Env()->adBasePos[2] = 12.0;
    Command(7, "MODE BASE 31.5 121.25 12\r\n", base);
    // The MODE command has to come first: the station command then rewrites the MODE text already
    // kept. The station goes in behind MODE BASE, followed by the position in six decimals when
    // the base has one.
    Command(144, "DGPSTXID RTCMV3 7\r\n", Words({13}, Text8("7")));
    EXPECT_TRUE(KeptTextHas("MODE BASE 7 31.500000 121.250000 12.000000"));
    mode = 1;
    memcpy(&base[0], &mode, 4);
    Command(7, "MODE BASE\r\n", base);
    Command(144, "DGPSTXID RTCMV3 9\r\n", Words({13}, Text8("9")));
    EXPECT_TRUE(KeptTextHas("MODE BASE 9"));
    // A rover's MODE text stays as typed.
    mode = 3;
    memcpy(&base[0], &mode, 4);
    Command(7, "MODE ROVER\r\n", base);
    Command(144, "DGPSTXID RTCMV3 11\r\n", Words({13}, Text8("11")));
    EXPECT_TRUE(KeptTextHas("MODE ROVER\r\n"));
    EXPECT_EQ("DGPSTXID RTCMV3 11\r\n", Saved("DGPSTXID"));
}

TEST_F(SavedCommands, CcrmoIsSavedAndSwitchesTheGgaVdop)
{
    const struct {
        uint32_t action;
        int vdop;
    } cases[] = {{2, 1}, {1, 0}, {4, 1}, {3, 0}};
    // Actions 2 and 4 turn the switch on, and 1 and 3 turn it off. The rows alternate, so each
    // expected value differs from the one before, and a command that left the switch alone would
    // be noticed.
    for (const auto& c : cases) {
        std::string text = "CCRMO GGA," + std::to_string(c.action) + ",1\r\n";
        // The payload starts with the 8-byte message name, placed in front of the words by insert.
        // The text is saved under RMOCONFIG and not under the command's own name, so a lookup by
        // CCRMO would find nothing.
        Command(60028, text.c_str(), Words({c.action, 1000}).insert(0, Text8("GGA")));
        EXPECT_EQ(c.vdop, Env()->iGgaVdopSwitch) << c.action;
        EXPECT_EQ(text, Saved("RMOCONFIG"));
        EXPECT_TRUE(KeptTextHas(text.c_str()));
    }
}

// The four position-keeping commands exclude one another across a restart:
// saving one blanks the saved texts of those it contradicts, and a disabling
// or non-fixing form blanks nothing.
TEST_F(SavedCommands, PositionCommandsBlankTheSavedCommandsTheyContradict)
{
    const char* const kNames[] = {"MODE", "FIX", "POSAVE", "MOVINGBASESTATION", "HEADING"};
    struct Case {
        const char* what;
        uint32_t id;
        const char* own; // the name the command is saved under
        const char* text;
        std::string payload;
        std::vector<std::string> blanked;
    };
    const std::string kFixPos(24, '\0');
    // The relations are not symmetric, so each row spells out its own list. MODE blanks POSAVE,
    // but POSAVE blanks FIX and leaves MODE alone, and the two enable commands blank each other
    // and FIX but not POSAVE.
    const std::vector<Case> cases = {
        {"MODE", 7, "MODE", "MODE ROVER\r\n", Words({3}), {"MOVINGBASESTATION", "HEADING", "POSAVE"}},
        {"FIX of type 3", 44, "FIX", "FIX POSITION 35 139 9\r\n", Words({3}, kFixPos),
         {"MOVINGBASESTATION", "HEADING", "POSAVE"}},
        {"FIX of type 1", 44, "FIX", "FIX AUTO\r\n", Words({1}, kFixPos), {}},
        {"POSAVE on", 173, "POSAVE", "POSAVE ON 24\r\n", Words({1, 24, 0, 0, 0}), {"MOVINGBASESTATION", "HEADING", "FIX"}},
        {"POSAVE off", 173, "POSAVE", "POSAVE OFF\r\n", Words({0, 0, 0, 0, 0}), {}},
        {"MOVINGBASESTATION enable", 763, "MOVINGBASESTATION", "MOVINGBASESTATION ENABLE\r\n", Words({1}),
         {"FIX", "HEADING"}},
        {"MOVINGBASESTATION disable", 763, "MOVINGBASESTATION", "MOVINGBASESTATION DISABLE\r\n", Words({0}), {}},
        {"HEADING enable", 5020, "HEADING", "HEADING ENABLE\r\n", Words({1}), {"FIX", "MOVINGBASESTATION"}},
        {"HEADING disable", 5020, "HEADING", "HEADING DISABLE\r\n", Words({0}), {}},
    };
    // The five texts are written anew for each case. Otherwise a text blanked by one case would
    // still be blank in the next and hide whether that case had touched it.
    for (const Case& c : cases) {
        // Every one of the five saved with a text of its own first.
        for (const char* name : kNames) {
            std::string t = std::string("KEPT ") + name + "\r\n";
            Env()->clSaveConfig.Dispose(t.c_str(), static_cast<int>(t.size()), "ZOLMain", "ZOLMain",
                                        CZolSaveConfig::ESaveType_Cmd, CZolSaveConfig::ESaveFormat_0, name);
        }
        Command(c.id, c.text, c.payload);
        for (const char* name : kNames) {
            // Each name has one of three outcomes: the command's own name holds the new text, a
            // contradicted name holds a bare line end, and the others keep their first text.
            // Checking all five also catches a command that blanks too much.
            std::string expected = std::string("KEPT ") + name + "\r\n";
            if (strcmp(name, c.own) == 0)
                expected = c.text;
            else if (std::find(c.blanked.begin(), c.blanked.end(), name) != c.blanked.end())
                expected = "\r\n";
            EXPECT_EQ(expected, Saved(name)) << c.what << ": " << name;
        }
    }
}

TEST_F(SavedCommands, CcmssRecordIsKeptAndNotSaved)
{
    // The record is an 8-byte name, one byte and 72 filler bytes, together the 81 bytes compared
    // below. The save step must copy it whole to the environment and write no file.
    std::string rec = Text8("Z");
    rec += '\x03';
    rec += std::string(72, 'n');
    Command(60009, "CCMSS Z,3,ANT,1\r\n", rec);
    EXPECT_EQ(0, memcmp(Env()->aucCcmss, rec.data(), 81));
    EXPECT_EQ("", Saved("CCMSS"));
}

// ---- messages the main device handles itself --------------------------------

class CProbeModule : public CPeriodModule {
public:
    // Counts the frames that reach a module, and so shows which sender was let through. It returns
    // a non-zero value, yet Send still gives 0, so the device does not pass a module's result on
    // to its caller.
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return ++frames; }
    int frames = 0;
};

class Dispatch : public PrivateRoot {
protected:
    void SetUp() override
    {
        PrivateRoot::SetUp();
        unsetenv("ZOL_RESET_IMAGE");
        // The shared table is emptied first, so the probe is its sole module and a message cannot
        // start the real solvers. It also drops the probe of the previous test, whose object no
        // longer exists.
        ModuleTable_Init(&Env()->stModuleTable);
        ModuleTable_Register(&Env()->stModuleTable, &probe_);
        memset(Env()->astRtcmSender, 0, sizeof(Env()->astRtcmSender));
        Env()->iRtcmSenderCount = 0;
        Env()->iPortectedTime = 0;
        Env()->iLeapSeconds = 18;
    }
    int Send(uint32_t kind, const std::string& body, const char* from = "COM2")
    {
        // The message is built in a member because ProcessMsg works on this buffer in place.
        // ModeBaseWithEcefIsConvertedBeforeTheModulesSeeIt reads msg_ after the call to see what
        // was changed. uiSize counts the header as well as the body.
        msg_.assign(ZOL_BUF_HEADER_SIZE, '\0');
        msg_ += body;
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg_[0]);
        b->uiSize = static_cast<uint32_t>(msg_.size());
        b->uiType = kind;
        strncpy(b->szDevName, from, 31);
        return dev_.ProcessMsg(b);
    }
    std::string msg_;
    CZolMain dev_;
    CProbeModule probe_;
};

TEST_F(Dispatch, CorrectionSendersAreArbitratedByTheirCounts)
{
    std::string frame(16, '\x03');
    EXPECT_EQ(0, Send(12, frame, "COM2"));
    EXPECT_EQ(1, probe_.frames);
    EXPECT_EQ(0, Send(12, frame, "COM1"));
    EXPECT_EQ(2, Env()->iRtcmSenderCount);
    EXPECT_EQ(1, probe_.frames); // COM2 (count 1) is ahead of COM1 (count 0)
    EXPECT_EQ(0, Send(12, frame, "COM3"));
    EXPECT_EQ(1, probe_.frames); // a third sender is dropped
    // The counts are set directly to force a tie. Slot 0 is COM2 and slot 1 is COM1, in the order
    // their first frames arrived, and a tie goes to slot 0.
    Env()->astRtcmSender[0].uiCount = 5;
    Env()->astRtcmSender[1].uiCount = 5;
    Send(12, frame, "COM1");
    EXPECT_EQ(1, probe_.frames);
    Send(12, frame, "COM2");
    EXPECT_EQ(2, probe_.frames); // equal counts keep the first sender
    Env()->astRtcmSender[1].uiCount = 6;
    Send(12, frame, "COM1");
    EXPECT_EQ(3, probe_.frames);
    Send(12, frame, "");
    EXPECT_TRUE(zoltest::SysLogHas("RTCM buffer's senderName is null", 3));
}

TEST_F(Dispatch, SilentSendersAreForgottenAndTheSecondMovesUp)
{
    uint32_t now = static_cast<uint32_t>(vl_GetSysTime());
    strcpy(Env()->astRtcmSender[0].szName, "COM2");
    // COM2 was last heard 9 seconds ago and COM1 just now. A silence of 9 seconds is past the
    // limit, so COM2's entry goes and COM1's moves to slot 0 with its count of 7 intact.
    Env()->astRtcmSender[0].uiLastMs = now - 9000;
    strcpy(Env()->astRtcmSender[1].szName, "COM1");
    Env()->astRtcmSender[1].uiLastMs = now;
    Env()->astRtcmSender[1].uiCount = 7;
    Env()->iRtcmSenderCount = 2;
    // The clean-up of silent senders is triggered by the system record of kind 4, not by a
    // correction frame. The zeros in the body play no part in this test.
    Send(4, std::string(36, '\0'));
    EXPECT_EQ(1, Env()->iRtcmSenderCount);
    EXPECT_STREQ("COM1", Env()->astRtcmSender[0].szName);
    EXPECT_EQ(7u, Env()->astRtcmSender[0].uiCount);
}

TEST_F(Dispatch, OdometerTimeBecomesGpsTimeAcrossTheWeek)
{
    std::string body(8, '\0');
    // The time lies 500 ms before the end of week 2300. Adding the 18 leap seconds from SetUp
    // gives 604817500 ms, and taking off the week's 604800000 leaves 17500 ms in week 2301. The
    // record starts 8 bytes into the body.
    StOdoRecordA_t r = {1, 2300, 604799500, 12};
    body.append(reinterpret_cast<const char*>(&r), sizeof(r));
    Env()->uiOdoANew = 0;
    EXPECT_EQ(0, Send(26, body));
    EXPECT_EQ(2301, Env()->stOdoA.usWeek);
    EXPECT_EQ(17500u, Env()->stOdoA.uiTimeMs);
    EXPECT_EQ(1u, Env()->uiOdoANew);
    // A record that is too short is dropped.
    Env()->uiOdoANew = 0;
    EXPECT_EQ(0, Send(26, std::string(10, '\0')));
    EXPECT_EQ(0u, Env()->uiOdoANew);
}

TEST_F(Dispatch, SsrRecordsAreStoredPerSystemAndBoundedByTheirStore)
{
    std::string body(ZOL_SSR_CLOCK_SIZE + 100, 'x');
    const uint32_t two = 2; // satellites (their 'x' corrections are finite)
    // The filler byte 'x' would make the satellite count a huge number, and the record would be
    // refused for that. A count of 2 lets the test reach the checks on the system letter and the
    // length.
    memcpy(&body[20], &two, 4);
    body[0] = 'J';
    Env()->stSsrClock.uiNewData = 0;
    // An unknown system letter still returns 0, because the return value says the kind was handled
    // here and not that the record was stored. The new-data flag is what shows the difference.
    EXPECT_EQ(0, Send(29, body));
    EXPECT_EQ(0u, Env()->stSsrClock.uiNewData);
    body[0] = 'E';
    EXPECT_EQ(0, Send(29, body)); // longer than the store: cut, never past it
    EXPECT_EQ(1u, Env()->stSsrClock.uiNewData);
    // Slot 3 belongs to E. The last byte of the store being 'x' shows that the long record filled
    // it to the end instead of being rejected.
    EXPECT_EQ('x', static_cast<char>(Env()->stSsrClock.aucRec[3][ZOL_SSR_CLOCK_SIZE - 1]));
    EXPECT_EQ(1, Send(40, ""));
    EXPECT_EQ(1, Send(1, "LOG"));
}

// SSR records of one kind as an SSR sender puts them on the bus: a system,
// an epoch, an SSR issue and satellites, each with one correction value.
struct SsrSat {
    uint8_t sat;
    double value;
};

std::string SsrRecord(int kind, char system, uint32_t epoch, uint32_t iod, const std::vector<SsrSat>& sats)
{
    // The record is cut right after its last satellite, so its length agrees with its count the
    // way a sender's would. Nothing here limits the number of satellites, so a caller must not
    // pass more than the record's array holds.
    auto make = [&](auto rec, auto fill) {
        memset(&rec, 0, sizeof rec);
        rec.stCommon.cSystem = system;
        rec.stCommon.uiEpochTime_s = epoch;
        rec.stCommon.uiIodSsr = iod;
        rec.stCommon.uiSatCount = static_cast<uint32_t>(sats.size());
        for (size_t i = 0; i < sats.size(); ++i) {
            rec.astSat[i].ucSat = sats[i].sat;
            fill(rec.astSat[i], sats[i].value);
        }
        const size_t used = offsetof(decltype(rec), astSat) + sats.size() * sizeof(rec.astSat[0]);
        return std::string(reinterpret_cast<const char*>(&rec), used);
    };
    // Each kind carries the test value in a field of its own. The two bias kinds also need a bias
    // count of 1, since a bias that is not counted would not be part of the record.
    switch (kind) {
    case SsrKind_Orbit: return make(StSsrOrbitRecord_t{}, [](StSsrOrbitSat_t& s, double v) { s.dRadial_m = v; });
    case SsrKind_Clock: return make(StSsrClockRecord_t{}, [](StSsrClockSat_t& s, double v) { s.dC0_m = v; });
    case SsrKind_CodeBias:
        return make(StSsrCodeBiasRecord_t{}, [](StSsrCodeBiasSat_t& s, double v) {
            s.ucCount = 1;
            s.astBias[0].dBias_m = v;
        });
    default:
        return make(StSsrPhaseBiasRecord_t{}, [](StSsrPhaseBiasSat_t& s, double v) {
            s.ucCount = 1;
            s.astBias[0].dBias_m = v;
        });
    }
}

// The satellites a stored record holds, in store order, with their values.
std::vector<SsrSat> StoredSsr(int kind, int slot)
{
    std::vector<SsrSat> out;
    auto read = [&](const uint8_t* p, auto rec, auto value) {
        // The stores are plain byte arrays, so the record is copied into a typed object before its
        // fields are read. The loop also stops at SSR_MAX_SATS, so a wrong stored count shows up
        // as a wrong list and not as a read past the array.
        memcpy(&rec, p, sizeof rec);
        for (uint32_t i = 0; i < rec.stCommon.uiSatCount && i < SSR_MAX_SATS; ++i)
            out.push_back({rec.astSat[i].ucSat, value(rec.astSat[i])});
    };
    switch (kind) {
    case SsrKind_Orbit:
        read(Env()->stSsrOrbit.aucRec[slot], StSsrOrbitRecord_t{}, [](const StSsrOrbitSat_t& s) { return s.dRadial_m; });
        break;
    case SsrKind_Clock:
        read(Env()->stSsrClock.aucRec[slot], StSsrClockRecord_t{}, [](const StSsrClockSat_t& s) { return s.dC0_m; });
        break;
    case SsrKind_CodeBias: {
        auto rec = std::make_unique<StSsrCodeBiasRecord_t>();
        read(Env()->stSsrCodeBias.aucRec[slot], *rec, [](const StSsrCodeBiasSat_t& s) { return s.astBias[0].dBias_m; });
        break;
    }
    default: {
        auto rec = std::make_unique<StSsrPhaseBiasRecord_t>();
        read(Env()->stSsrPhaseBias.aucRec[slot], *rec, [](const StSsrPhaseBiasSat_t& s) { return s.astBias[0].dBias_m; });
        break;
    }
    }
    return out;
}

void ClearSsrStores()
{
    // Zeroing the stores clears the records and the new-data flags alike. Without it, a satellite
    // left from the previous case could be merged into the next one that uses the same epoch.
    memset(&Env()->stSsrOrbit, 0, sizeof Env()->stSsrOrbit);
    memset(&Env()->stSsrClock, 0, sizeof Env()->stSsrClock);
    memset(&Env()->stSsrCodeBias, 0, sizeof Env()->stSsrCodeBias);
    memset(&Env()->stSsrPhaseBias, 0, sizeof Env()->stSsrPhaseBias);
}

std::string SatList(const std::vector<SsrSat>& sats)
{
    // Turning the lists into text lets one comparison cover satellites, values and order, and a
    // failure prints both lists in readable form. Values have six decimals and each entry ends in
    // a space, as in "60=6.000000 ".
    std::string s;
    for (const SsrSat& x : sats) s += std::to_string(x.sat) + "=" + std::to_string(x.value) + " ";
    return s;
}

// An epoch's corrections may come in several records: sent again whole (as
// a stream that repeats unchanged code biases under one epoch does), or
// split by satellite. The store keeps the union of the epoch's satellites,
// a repeated satellite taking the newer value; a new epoch or a new SSR
// issue starts afresh. Every kind, every system slot.
TEST_F(Dispatch, SsrRecordsOfOneEpochAddUpAndANewEpochOrIssueStartsAfresh)
{
    struct Msg {
        uint32_t epoch;
        uint32_t iod;
        std::vector<SsrSat> sats;
    };
    struct Case {
        const char* what;
        std::vector<Msg> msgs;
        std::vector<SsrSat> stored;
    };
    const Case cases[] = {
        {"one epoch sent again whole", {{309621, 0, {{2, 0.5}, {3, -1.25}}}, {309621, 0, {{2, 0.5}, {3, -1.25}}}},
         {{2, 0.5}, {3, -1.25}}},
        {"one epoch sent three times", {{50, 1, {{7, 1.0}}}, {50, 1, {{7, 1.0}}}, {50, 1, {{7, 1.0}}}}, {{7, 1.0}}},
        {"one epoch split by satellite", {{100, 2, {{1, 0.1}, {2, 0.2}}}, {100, 2, {{3, 0.3}}}},
         {{1, 0.1}, {2, 0.2}, {3, 0.3}}},
        {"a satellite again takes its newer value", {{100, 2, {{1, 0.1}, {2, 0.2}}}, {100, 2, {{2, 0.9}, {4, 0.4}}}},
         {{1, 0.1}, {2, 0.9}, {4, 0.4}}},
        {"an empty record of the epoch keeps what is stored", {{100, 2, {{1, 0.1}}}, {100, 2, {}}}, {{1, 0.1}}},
        {"a new epoch starts afresh", {{100, 2, {{1, 0.1}, {2, 0.2}}}, {105, 2, {{3, 0.3}}}}, {{3, 0.3}}},
        {"a new SSR issue starts afresh", {{100, 2, {{1, 0.1}, {2, 0.2}}}, {100, 3, {{3, 0.3}}}}, {{3, 0.3}}},
        {"an older epoch starts afresh too", {{100, 2, {{1, 0.1}}}, {95, 2, {{5, 0.5}}}}, {{5, 0.5}}},
    };
    const char systems[4] = {'G', 'R', 'C', 'E'};
    // The message kind is 28 plus the record kind: 28 for orbit, 29 for clock, 30 for code bias
    // and 31 for phase bias. With four slots and eight cases this makes 128 runs.
    for (int kind = SsrKind_Orbit; kind <= SsrKind_PhaseBias; ++kind) {
        for (int slot = 0; slot < 4; ++slot) {
            for (const Case& c : cases) {
                ClearSsrStores();
                // Another system's record of the same epoch in between takes
                // nothing from this one.
                const int other = (slot + 1) % 4;
                // The neighbouring system gets a record with the same epoch and issue after each
                // message. Its single satellite 60 must survive, and must not appear in this slot,
                // so the merge has to be kept apart by system.
                for (const Msg& m : c.msgs) {
                    EXPECT_EQ(0, Send(28 + kind, SsrRecord(kind, systems[slot], m.epoch, m.iod, m.sats)));
                    EXPECT_EQ(0, Send(28 + kind, SsrRecord(kind, systems[other], m.epoch, m.iod, {{60, 6.0}})));
                }
                EXPECT_EQ(SatList(c.stored), SatList(StoredSsr(kind, slot)))
                    << c.what << ", kind " << kind << ", system " << systems[slot];
                EXPECT_EQ("60=6.000000 ", SatList(StoredSsr(kind, other))) << c.what;
            }
        }
    }
}

// An epoch whose satellites outgrow the record's 32 keeps the first 32 and
// names what it dropped once in the system log, not with every repetition;
// the next epoch that overflows is named again.
TEST_F(Dispatch, SsrEpochBeyondTheStoreKeepsWhatFitsAndSaysOnceWhatItDropped)
{
    ClearSsrStores();
    std::vector<SsrSat> first, second;
    for (uint8_t s = 1; s <= 20; ++s) first.push_back({s, s * 0.01});
    for (uint8_t s = 21; s <= 40; ++s) second.push_back({s, s * 0.01});
    const std::string line = "SSR code-bias record of E epoch 7000 holds 32 satellites: satellites 33,34,35,36,37,38,39,40 "
                             "of the epoch dropped";
    // A count of 0 is required beforehand, so the line found later must come from the records sent
    // here.
    ASSERT_EQ(0, zoltest::SysLogCount(line));
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7000, 1, first)));
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7000, 1, second)));
    std::vector<SsrSat> kept = first;
    // The 20 satellites of the first record and the first 12 of the second fill the 32 places, so
    // 21 to 32 are kept. The remaining eight, 33 to 40, are the ones the log line names.
    kept.insert(kept.end(), second.begin(), second.begin() + 12);
    EXPECT_EQ(SatList(kept), SatList(StoredSsr(SsrKind_CodeBias, 3)));
    EXPECT_TRUE(zoltest::SysLogHas(line, 3));
    // Sent again: the stored satellites take the values, nothing new is said.
    second[0].value = 5.0;
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7000, 1, second)));
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7000, 1, first)));
    // Satellite 21 was the first of the second record, so it sits behind the 20 of the first one
    // at index 20. A full record must still take newer values for satellites it already holds.
    kept[20].value = 5.0;
    EXPECT_EQ(SatList(kept), SatList(StoredSsr(SsrKind_CodeBias, 3)));
    // The count is still 1 although satellites 33 to 40 were dropped a second time. What has been
    // reported is remembered per satellite, which is why 41 gets a line of its own next.
    EXPECT_EQ(1, zoltest::SysLogCount("SSR code-bias record of E epoch 7000"));
    // A satellite not named before is named alone.
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7000, 1, {{41, 0.41}})));
    EXPECT_TRUE(zoltest::SysLogHas(
        "SSR code-bias record of E epoch 7000 holds 32 satellites: satellites 41 of the epoch dropped", 3));
    // The next epoch starts with what fits and names its own drops.
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7005, 1, first)));
    EXPECT_EQ(0, Send(30, SsrRecord(SsrKind_CodeBias, 'E', 7005, 1, second)));
    EXPECT_EQ(1, zoltest::SysLogCount("SSR code-bias record of E epoch 7005"));
    EXPECT_EQ(32u, StoredSsr(SsrKind_CodeBias, 3).size());
}

// Every message kind below 40 is either handled here (0) or left to the
// device's default handling (1); 40 and above always go to the default.
TEST_F(Dispatch, EveryKindIsHandledHereOrLeftToTheDefault)
{
    // A 0 from Send means the kind belongs to this device, not that its content was accepted: the
    // all-zero bodies here are useless as records and still give 0. A new kind handled by the
    // device must be added to this list.
    const std::vector<uint32_t> handled = {0, 4, 8, 12, 13, 18, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
    // Bodies long enough for every record a handler reads, all zero.
    const std::string body(9200, '\0');
    for (uint32_t kind = 0; kind <= 45; ++kind) {
        const bool here = std::find(handled.begin(), handled.end(), kind) != handled.end();
        EXPECT_EQ(here ? 0 : 1, Send(kind, kind == 0 ? std::string(ZOL_CMD_HEADER_SIZE, '\0') : body)) << "kind " << kind;
    }
    // Kind 4 is the system record: its idle percentage becomes the receiver's.
    std::string sys(36, '\0');
    // The percentage is the first field of the record, so writing its lowest byte sets it to 37 on
    // a little-endian machine.
    sys[0] = 37;
    EXPECT_EQ(0, Send(4, sys));
    EXPECT_EQ(37u, Env()->stSystemRecord.uiIdle);
}

// CCBMI sets a base position, saves its text and turns itself into a MODE
// command that the device sends to itself.
TEST_F(Dispatch, CcbmiSetsTheBasePositionAndIsSaved)
{
    ASSERT_EQ(0, InitEnvContext(Env()));
    ASSERT_EQ(0, mkdir((root_ + "/ZOLMain").c_str(), 0700));
    // The payload holds three doubles in steps of 9 bytes, at offsets 0, 9 and 18, which makes 27
    // bytes. They are copied with memcpy because the last two are not aligned for a double.
    std::string body(ZOL_CMD_HEADER_SIZE + 27, '\0');
    StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(&body[0]);
    h->uiTotalLen = static_cast<uint32_t>(body.size());
    h->uiCmdId = 60030;
    strcpy(h->szCmdText, "CCBMI 31.5,121.25,12.5\r\n");
    const double v[3] = {31.5, 121.25, 12.5};
    for (int i = 0; i < 3; ++i) memcpy(&body[ZOL_CMD_HEADER_SIZE + 9 * i], &v[i], 8);
    // The kind is cleared first so that the 3 expected below can only come from this command and
    // not from an earlier test.
    Env()->uiBasePosKind = 0;
    EXPECT_EQ(0, Send(0, body));
    EXPECT_EQ(3u, Env()->uiBasePosKind);
    EXPECT_EQ(31.5, Env()->adBasePos[0]);
    EXPECT_EQ(121.25, Env()->adBasePos[1]);
    EXPECT_EQ(12.5, Env()->adBasePos[2]);
    // The text is looked up under BMICONFIG, which is the name this command is saved under. It
    // must be the CCBMI text as it arrived, not that of the MODE command made from it.
    char path[kSavePathMax];
    ASSERT_EQ(0, Env()->clSaveConfig.CreateFormatStr("ZOLMain", "ZOLMain", CZolSaveConfig::ESaveType_Cmd,
                                                     CZolSaveConfig::ESaveFormat_0, path, "BMICONFIG"));
    FILE* fp = fopen(path, "rb");
    ASSERT_NE(nullptr, fp) << path;
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof(buf) - 1, fp);
    fclose(fp);
    EXPECT_EQ("CCBMI 31.5,121.25,12.5\r\n", std::string(buf, n));
}

TEST_F(Dispatch, ModeBaseWithEcefIsConvertedBeforeTheModulesSeeIt)
{
    const struct {
        double a, b, c;
        // The first row can only be metres from the earth's centre, since no latitude or longitude
        // is that large. The last row has an unusual height of 30000, but its first two values are
        // valid angles, so it must be left alone.
        bool converted;
    } cases[] = {{4000000, 500000, 4900000, true}, {31.2, 121.5, 10, false}, {31.2, 121.5, 30000, false}};
    for (const auto& c : cases) {
        std::string body(ZOL_CMD_HEADER_SIZE + 104, '\0');
        StCmdHeader_t* h = reinterpret_cast<StCmdHeader_t*>(&body[0]);
        h->uiTotalLen = static_cast<uint32_t>(body.size());
        h->uiCmdId = 7;
        strcpy(h->szCmdText, "MODE BASE\r\n");
        char* p = &body[ZOL_CMD_HEADER_SIZE];
        uint32_t mode = 2;
        int32_t station = 12;
        memcpy(p, &mode, 4);
        memcpy(p + 4, &station, 4);
        memcpy(p + 16, &c.a, 8);
        memcpy(p + 24, &c.b, 8);
        memcpy(p + 32, &c.c, 8);
        EXPECT_EQ(0, Send(0, body));
        EXPECT_EQ(3u, Env()->uiBasePosKind);
        EXPECT_EQ(12, Env()->iBaseStationId);
        double lat;
        // The latitude is read back from the message buffer, 16 bytes into the payload. The
        // conversion has to happen in the message itself, as the modules are given that buffer and
        // would otherwise take metres for degrees.
        memcpy(&lat, &msg_[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 16], 8);
        if (c.converted) {
            EXPECT_NEAR(50.4, lat, 1.0);
            // The longitude follows directly from the first two coordinates: the arctangent of
            // 500000 / 4000000 = 0.125 is 7.125 degrees.
            EXPECT_NEAR(7.125, Env()->adBasePos[1], 0.01);
        } else {
            EXPECT_EQ(c.a, lat);
            EXPECT_EQ(c.c, Env()->adBasePos[2]);
        }
    }
}

} // namespace

// ---- readiness ---------------------------------------------------------------

namespace {

// Binds an abstract datagram socket to exactly these name bytes.
int BindAbstract(const std::string& name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The byte before the name stays NUL, which marks the address as abstract. Such names have no
    // terminator and every byte within the address length counts, so the length passed to bind is
    // 2 for the family, 1 for the NUL and the name's own size. The name may be at most 107 bytes.
    memcpy(sa.sun_path + 1, name.data(), name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), static_cast<socklen_t>(2 + 1 + name.size())) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadReady(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    // Waits up to one second, so a missing notice becomes an empty string instead of a test that
    // hangs. Tests that expect silence spend this whole second.
    if (poll(&p, 1, 1000) <= 0) return "";
    char buf[32];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(Readiness, AbstractNameGetsReadyWithoutItsNul)
{
    // The process id keeps test runs going on at the same time from binding the same name. The
    // name is padded to six characters, and if the sender counted a trailing NUL into the address,
    // it would be a different name and nothing would arrive.
    std::string name = "z" + std::to_string(getpid() % 100000);
    name.resize(6, 'q');
    int fd = BindAbstract(name);
    ASSERT_GE(fd, 0);
    setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
    EXPECT_EQ(0, NotifyServiceReady());
    EXPECT_EQ("READY=1", ReadReady(fd));
    close(fd);
}

TEST(Readiness, LongValueIsCutToTheAddressField)
{
    // The process id comes first so that the names of different runs differ within the part that
    // survives the cut.
    std::string value = "@" + std::to_string(getpid()) + std::string(199, 'n');
    value.resize(200);
    // 108 bytes of address: the NUL that stands for '@' and 107 name bytes.
    int fd = BindAbstract(value.substr(1, 107));
    ASSERT_GE(fd, 0);
    setenv("NOTIFY_SOCKET", value.c_str(), 1);
    EXPECT_EQ(0, NotifyServiceReady());
    EXPECT_EQ("READY=1", ReadReady(fd));
    close(fd);
}

// A socket path longer than the address holds is refused, never cut: cut
// to its first 108 bytes it would name another file, a socket bound there
// would take the notice.
TEST(Readiness, PathTooLongForTheAddressIsRefusedNotCut)
{
    const std::string dir = zoltest::MakeTempRoot();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/";
    // At 140 characters the path is longer than the address field, while its first 108 still lie
    // inside the temporary directory as long as that directory's own path is short. The socket
    // file made there is then removed with the tree.
    path.resize(140, 'n');
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    ASSERT_EQ(108u, sizeof(sa.sun_path));
    memcpy(sa.sun_path, path.data(), sizeof(sa.sun_path));  // the first 108 bytes, no NUL
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa))) << strerror(errno);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    // The return value and the silent socket are both checked: a sender that cut the path could
    // still report an error after the notice had reached the wrong socket.
    EXPECT_EQ(1, NotifyServiceReady());
    EXPECT_EQ("", ReadReady(fd)) << "the notice went to the path cut to 108 bytes";
    close(fd);
    unsetenv("NOTIFY_SOCKET");
    zoltest::RemoveTree(dir);
}

TEST(Readiness, OtherValuesSendNothing)
{
    // These values name no usable address: a bare root, a path that is not absolute, an "@" with
    // no name and an empty text. An unset variable is checked separately below, because to getenv
    // it is not the same as an empty one.
    for (const char* v : {"/", "relative/path", "@", ""}) {
        setenv("NOTIFY_SOCKET", v, 1);
        EXPECT_EQ(1, NotifyServiceReady()) << v;
    }
    unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(1, NotifyServiceReady());
}

} // namespace

namespace {

// A base record (kind 39) as the engine process sends it: the 28 bytes after
// the header and then the base epoch.
std::string BaseRecord(double sow, uint32_t count, double x = -3961905.0)
{
    StBaseObsEpoch_t e;
    memset(&e, 0, sizeof e);
    e.uiWeek = 2320;
    e.dSecOfWeek = sow;
    // The count is stored as given, even when it is larger than the array, while the loop fills no
    // more than MAX_RANGE_OBS entries. This lets a test send a false count such as 0xFFFFFFFF
    // without writing out of bounds here.
    e.uiObsCount = count;
    e.stStation.dX = x;
    e.stStation.dY = 3348993.0;
    e.stStation.dZ = 3698211.0;
    for (uint32_t i = 0; i < count && i < MAX_RANGE_OBS; ++i) {
        e.astObs[i].usSatIndex = static_cast<uint16_t>(1 + i);
        e.astObs[i].dPsr = 2.1e7;
        e.astObs[i].dAdr = -1.1e8;
    }
    std::string body(28, '\0');
    body.append(reinterpret_cast<const char*>(&e), sizeof e);
    return body;
}

} // namespace

// A base record with a count beyond its array, a time outside the week or a
// station position out of range is dropped whole and counted; observations
// with values not finite or a carrier phase no receiver reports are dropped
// from an otherwise good record.
TEST_F(Dispatch, BaseRecordsAndOdometerRecordsOutOfRangeAreRefused)
{
    // A reference to the stored epoch, so each later check sees what the device holds at that
    // moment. The good record at 100.0 seconds is the mark that refused records, which carry other
    // times, must not replace.
    StBaseObsEpoch_t& kept = Env()->stRtcmDecoderLog.stBaseEpoch;
    ASSERT_EQ(0, Send(39, BaseRecord(100.0, 3)));
    EXPECT_EQ(100.0, kept.dSecOfWeek);
    EXPECT_EQ(3u, kept.uiObsCount);
    const struct {
        const char* what;
        std::string body;
    } bad[] = {
        {"count 201", BaseRecord(200.0, 201)},
        {"count 0xFFFFFFFF", BaseRecord(200.0, 0xFFFFFFFFu)},
        {"seconds NaN", BaseRecord(std::nan(""), 3)},
        {"seconds beyond the week", BaseRecord(604800.0, 3)},
        {"station X infinite", BaseRecord(200.0, 3, std::numeric_limits<double>::infinity())},
        {"station X NaN", BaseRecord(200.0, 3, std::nan(""))},
    };
    uint32_t refused = dev_.RefusedBaseRecords();
    for (const auto& c : bad) {
        // A refused record still returns 0, so the counter and the unchanged time are what prove
        // the refusal. The counter must go up by one for each row.
        EXPECT_EQ(0, Send(39, c.body)) << c.what;
        EXPECT_EQ(++refused, dev_.RefusedBaseRecords()) << c.what;
        EXPECT_EQ(100.0, kept.dSecOfWeek) << c.what;
    }
    std::string spoiled = BaseRecord(300.0, 4);
    StBaseObsEpoch_t* e = reinterpret_cast<StBaseObsEpoch_t*>(&spoiled[28]);
    // The second and third of four observations are spoiled. The good ones move together, so
    // satellites 1 and 4 end up at indexes 0 and 1 and the count drops from 4 to 2.
    e->astObs[1].dAdr = 2.2e9;
    e->astObs[2].fDoppler = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(0, Send(39, spoiled));
    EXPECT_EQ(300.0, kept.dSecOfWeek);
    ASSERT_EQ(2u, kept.uiObsCount);
    EXPECT_EQ(1, kept.astObs[0].usSatIndex);
    EXPECT_EQ(4, kept.astObs[1].usSatIndex);
    EXPECT_EQ(2u, dev_.RefusedBaseObservations());

    // An odometer time beyond the week is refused.
    std::string body(8, '\0');
    // The limit applies to the time as it was sent, before leap seconds are added. 604799500 is
    // accepted in the earlier odometer test although 18 seconds carry it into the next week, but
    // 604805000 is already outside.
    StOdoRecordA_t r = {1, 2300, 604800000u + 5000u, 12};
    body.append(reinterpret_cast<const char*>(&r), sizeof(r));
    Env()->uiOdoANew = 0;
    EXPECT_EQ(0, Send(26, body));
    EXPECT_EQ(0u, Env()->uiOdoANew);
    EXPECT_EQ(1u, dev_.RefusedOdometerRecords());
}

// An SSR record whose satellite count is beyond its array or its bytes, whose
// bias count is beyond 16, or whose counted corrections are not finite is
// refused whole and counted; the stored record stays.
TEST_F(Dispatch, SsrRecordsWithCountsOrCorrectionsOutOfRangeAreRefused)
{
    StSsrClockRecord_t clock;
    memset(&clock, 0, sizeof clock);
    clock.stCommon.cSystem = 'G';
    clock.stCommon.uiEpochTime_s = 100;
    clock.stCommon.uiSatCount = 2;
    clock.astSat[0].dC0_m = 0.5;
    clock.astSat[1].dC0_m = -0.25;
    auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    Env()->stSsrClock.uiNewData = 0;
    ASSERT_EQ(0, Send(29, bytes(&clock, sizeof clock)));
    ASSERT_EQ(1u, Env()->stSsrClock.uiNewData);

    struct Case {
        const char* what;
        uint32_t kind;
        std::string body;
    };
    std::vector<Case> cases;
    // Starts as a copy of the good record with its epoch changed to 200. If a refused record were
    // stored after all, the epoch check at the end would read 200 instead of 100.
    StSsrClockRecord_t c = clock;
    c.stCommon.uiEpochTime_s = 200;
    c.stCommon.uiSatCount = 33;
    cases.push_back({"33 satellites", 29, bytes(&c, sizeof c)});
    c.stCommon.uiSatCount = 0xFFFFFFFFu;
    cases.push_back({"count 0xFFFFFFFF", 29, bytes(&c, sizeof c)});
    // The same object is reused, so the count goes back to 2 before the next faults are made.
    // Otherwise the record would be refused for its count and the check under test would never be
    // reached.
    c.stCommon.uiSatCount = 2;
    // The count of 2 is within the array here, but the message ends after one satellite. It must
    // be refused because of its length, or the second satellite would be read from beyond the
    // message.
    cases.push_back({"2 satellites in the bytes of 1", 29,
                     bytes(&c, offsetof(StSsrClockRecord_t, astSat) + sizeof(StSsrClockSat_t))});
    c.astSat[1].dC1_mps = std::nan("");
    cases.push_back({"clock rate NaN", 29, bytes(&c, sizeof c)});
    StSsrOrbitRecord_t o;
    memset(&o, 0, sizeof o);
    o.stCommon.cSystem = 'E';
    o.stCommon.uiSatCount = 1;
    o.astSat[0].dAlong_m = std::numeric_limits<double>::infinity();
    cases.push_back({"orbit along-track infinite", 28, bytes(&o, sizeof o)});
    std::vector<uint8_t> cb(sizeof(StSsrCodeBiasRecord_t), 0);
    StSsrCodeBiasRecord_t* pcb = reinterpret_cast<StSsrCodeBiasRecord_t*>(cb.data());
    pcb->stCommon.cSystem = 'C';
    pcb->stCommon.uiSatCount = 1;
    pcb->astSat[0].ucCount = 17;
    cases.push_back({"17 code biases", 30, bytes(cb.data(), cb.size())});
    std::vector<uint8_t> pb(sizeof(StSsrPhaseBiasRecord_t), 0);
    StSsrPhaseBiasRecord_t* ppb = reinterpret_cast<StSsrPhaseBiasRecord_t*>(pb.data());
    ppb->stCommon.cSystem = 'R';
    ppb->stCommon.uiSatCount = 1;
    ppb->astSat[0].ucCount = 1;
    ppb->astSat[0].astBias[0].dBias_m = std::nan("");
    cases.push_back({"phase bias NaN", 31, bytes(pb.data(), pb.size())});
    // The bias is made finite again first, so the infinite yaw is the one fault left in this
    // record.
    ppb->astSat[0].astBias[0].dBias_m = 0.1;
    ppb->astSat[0].fYaw = std::numeric_limits<float>::infinity();
    cases.push_back({"yaw infinite", 31, bytes(pb.data(), pb.size())});

    uint32_t refused = dev_.RefusedSsrRecords();
    for (const Case& k : cases) {
        // The flags are cleared for each case, and their sum is checked afterwards, so a record
        // stored under the wrong kind is noticed as well.
        Env()->stSsrClock.uiNewData = 0;
        Env()->stSsrOrbit.uiNewData = 0;
        Env()->stSsrCodeBias.uiNewData = 0;
        Env()->stSsrPhaseBias.uiNewData = 0;
        EXPECT_EQ(0, Send(k.kind, k.body)) << k.what;
        EXPECT_EQ(++refused, dev_.RefusedSsrRecords()) << k.what;
        EXPECT_EQ(0u, Env()->stSsrClock.uiNewData + Env()->stSsrOrbit.uiNewData + Env()->stSsrCodeBias.uiNewData +
                          Env()->stSsrPhaseBias.uiNewData)
            << k.what;
        uint32_t epoch;
        // The epoch lies 4 bytes into the stored record and slot 0 belongs to G. Reading it after
        // each case shows that the first good clock record is still in place.
        memcpy(&epoch, &Env()->stSsrClock.aucRec[0][4], 4);
        EXPECT_EQ(100u, epoch) << k.what;
    }
}
