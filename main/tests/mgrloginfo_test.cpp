// Log-management module: ionosphere and UTC sets kept in NVM, the logs they
// mark, and the dynamic output key of #TEV SET DYN.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "common/cmd/cp_provision.h"
#include "main/env/NavRestore.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// Reads two characters per byte, so "603d" gives 0x60, 0x3d. The test on h[i + 1] ends the loop
// before a lone last digit, which is dropped, and keeps the read inside the string.
std::vector<uint8_t> Hex(const char* h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; h[i] != '\0' && h[i + 1] != '\0'; i += 2) v.push_back(static_cast<uint8_t>(strtoul(std::string(h + i, 2).c_str(), nullptr, 16)));
    return v;
}

// The tests share one global environment, so SetUp() has to bring it back to a known state and
// give each test its own root directory. The helpers then call OnEpochData() and OnCommand()
// directly and judge the result by the NVM item files, the on-changed marks and the system log.
class MgrLogInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because RegisterModulesAndLogs() is given its address and the registrations
        // outlast this function.
        static CComm comm("ZOLMain", 0); // not registered: nothing is sent here
        // With --gtest_repeat the suite set-up runs again in the same process; the flag keeps the
        // modules and logs from being registered twice in the global environment.
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        // The paths are set before vl_InitNVM(), so that the NVM it starts is the one below this
        // test's root, where ItemPath() looks.
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        vl_InitNVM(0);
        StZolEnviroment_t* env = Env();
        // The kept sets are what an incoming set is compared with. One left over from an earlier
        // test would make an equal set look unchanged, and the write a test waits for would not
        // come.
        memset(&env->stSavedIono, 0, sizeof(env->stSavedIono));
        memset(&env->stNavStores.stGpsIonoUtc, 0, sizeof(env->stNavStores.stGpsIonoUtc));
        memset(&env->stNavStores.stBdsIonoUtc, 0, sizeof(env->stNavStores.stBdsIonoUtc));
        memset(&env->stNavStores.stIonoUtcSet, 0, sizeof(env->stNavStores.stIonoUtcSet));
        memset(&env->stBBPackage, 0, sizeof(env->stBBPackage));
        memset(env->aucDynKey, 0, sizeof(env->aucDynKey));
        env->uiDynKeyLen = 0;
        LogRequestTable& r = env->clLogRegistry;
        // Marks are cleared too, so a mark seen by Changed() was set during the running test.
        for (int i = 0; i < r.GetLogCount(); ++i) r.SetOnChangedByIndex(i, false);
    }
    void TearDown() override
    {
        // The log file variable goes first, because the file it names disappears with the tree.
        // The other variables stay set until the next SetUp() overwrites them.
        unsetenv("ZOL_SYSLOG_FILE");
        zoltest::RemoveTree(root_);
    }
    std::string ItemPath(int item) const { return root_ + "/nvm/item_" + std::to_string(item) + ".bin"; }
    // Tells that the item's file exists, not what is in it. To ask about one particular epoch,
    // call Forget() before it.
    bool Written(int item) const { return access(ItemPath(item).c_str(), F_OK) == 0; }
    // Removes the file behind the module's back and leaves stSavedIono alone. If an equal set is
    // then not written, the comparison was made with the set in memory and not with the file.
    void Forget(int item) const { unlink(ItemPath(item).c_str()); }
    // Runs one epoch synchronously. The completion word is replaced on each call, but the rest of
    // the package stays as the test left it, so valid flags and values carry over from one Epoch()
    // to the next.
    void Epoch(uint32_t bits)
    {
        Env()->stBBPackage.auiCompletion[0] = bits;
        Env()->clMgrLogInfo.OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
    }
    // Compares with 1, so whatever else GetOnChangedById() may return for an id counts as not
    // marked.
    bool Changed(uint32_t id) { return Env()->clLogRegistry.GetOnChangedById(id) == 1; }
    std::string Log() const
    {
        std::ifstream f(root_ + "/syslog.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Lays out buffer header, command header and StLogCmd_t back to back, as OnCommand() receives
    // them. The result is that of OnCommand(), which is 0 for a refused request as well; ask
    // LogRefused() for the decision.
    int LogRequest(uint32_t cmdId, const char* port, uint32_t logId, uint32_t trigger, uint64_t deadline = 0,
                   uint32_t period = 1000)
    {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t), 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        // The size counts both headers, not just the command body.
        b->uiSize = static_cast<uint32_t>(msg.size());
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = cmdId;
        StLogCmd_t l;
        memset(&l, 0, sizeof(l));
        // Copies at most one byte less than the field holds; the memset above leaves the last byte
        // zero, so a long name is cut but still terminated.
        strncpy(l.szPortName, port, sizeof(l.szPortName) - 1);
        l.ulLogId = logId;
        l.ulTrigger = trigger;
        l.ulPeriod = period;
        memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &l, sizeof(l));
        // The deadline travels in the first eight bytes of the reserved header field, and 0 means
        // that there is none. It is copied bytewise because the field is a byte array.
        memcpy(c->aucReserved, &deadline, sizeof(deadline));
        return Env()->clMgrLogInfo.OnCommand(Env(), b, static_cast<int>(msg.size()));
    }
    // Sends a command 2005 in the same layout as LogRequest(). The value must fit aucValue, as its
    // size is copied unchecked. OnCommand() answers 0 when the key is taken and 2 when the form is
    // refused or no key is provisioned.
    int Tev(uint32_t action, uint32_t item, const std::vector<uint8_t>& value)
    {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StTevCmd_t), 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = 2005;
        StTevCmd_t t;
        memset(&t, 0, sizeof(t));
        t.ulAction = action;
        t.ulItem = item;
        t.ulValueLen = static_cast<uint32_t>(value.size());
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!value.empty()) memcpy(t.aucValue, value.data(), value.size());
        memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &t, sizeof(t));
        return Env()->clMgrLogInfo.OnCommand(Env(), b, static_cast<int>(msg.size()));
    }
    std::string root_;
};

TEST_F(MgrLogInfoTest, GalileoIonosphereIsWrittenOnlyWhenItDiffers)
{
    StBBStateBlockA_t& a = Env()->stBBPackage.stStateBlocks.stA;
    a.adF[0] = 1.0e-5;
    a.adF[1] = 2.0;
    a.aucB[3] = 7;
    a.ucValid = 1;
    Epoch(1u << 7);
    ASSERT_TRUE(Written(356));
    EXPECT_TRUE(Changed(9));
    EXPECT_TRUE(Changed(11608));
    EXPECT_EQ(Env()->stSavedIono.aucGalIonoState[0], 1);
    EXPECT_EQ(Env()->stSavedIono.aucGalIonoState[2], 1);
    // The deltas add up on the same coefficient: 2.0, then 2.00000001, then 2.00000021. The last
    // lies 2e-7 from the value before it and 2.1e-7 from the one last written, so the tolerance
    // must lie between 1e-8 and 2e-7.
    struct Case {
        double delta;
        bool written;
    } cases[] = {{0.0, false}, {1e-8, false}, {2e-7, true}};
    for (const Case& c : cases) {
        Forget(356);
        // The mark has to be taken back along with the file, since it would otherwise still be set
        // from the first epoch.
        Env()->clLogRegistry.SetOnChangedById(9, false);
        a.adF[1] += c.delta;
        Epoch(1u << 7);
        EXPECT_EQ(Written(356), c.written) << c.delta;
        EXPECT_EQ(Changed(9), c.written) << c.delta;
    }
    // Without completion bit 7 nothing is looked at.
    Forget(356);
    // The value does differ from the kept one here, so the missing completion bit alone holds back
    // the write.
    a.aucB[3] = 8;
    Epoch(0);
    EXPECT_FALSE(Written(356));
}

TEST_F(MgrLogInfoTest, GalileoUtcSkipsItsUncomparedWord)
{
    StBBStateBlockB_t& u = Env()->stBBPackage.stStateBlocks.stB;
    u.dD24 = 1e-9;
    u.uiB44 = 3;
    u.ucValid = 1;
    Epoch(1u << 7);
    ASSERT_TRUE(Written(357));
    EXPECT_TRUE(Changed(1121));
    Forget(357);
    u.uiB46 = 99; // not compared
    Epoch(1u << 7);
    EXPECT_FALSE(Written(357));
    // A compared word changes next. This shows that the epoch before was skipped because of uiB46
    // and not because the item had stopped being written.
    u.uiW72 = 1;
    Epoch(1u << 7);
    EXPECT_TRUE(Written(357));
}

// NVM is written when the kept set changes, not with every package that
// carries it (flash wears out).
TEST_F(MgrLogInfoTest, BdsTenCoefficientSetIsWrittenOnlyWhenItChanges)
{
    StBBIonoSet10_t& q = Env()->stBBPackage.stIonoSet10;
    Epoch(1u << 9); // carries neither part: not valid yet
    EXPECT_FALSE(Written(355));
    q.adCoef[0] = 4.5;
    q.uiFlags = 1;
    q.ucValid1 = 1;
    Epoch(1u << 9);
    ASSERT_TRUE(Written(355));
    EXPECT_TRUE(Changed(3003));
    // The steps build on each other. Flag bits are gathered by OR: 1 is kept, 2 makes it 3, and 3
    // then adds nothing. The step without an ionosphere part must leave no trace; had its flags
    // been taken, the later flag 2 would not count as new.
    struct Step {
        const char* what;
        double coef;
        uint32_t flags;
        uint8_t valid1;
        bool written;
    } const kSteps[] = {
        {"the same set again", 4.5, 1, 1, false},
        {"no ionosphere part", 9.0, 2, 0, false},
        {"a new coefficient", 5.5, 1, 1, true},
        {"a new flag bit", 5.5, 2, 1, true},
        {"flag bits already kept", 5.5, 3, 1, false},
    };
    for (const Step& st : kSteps) {
        Forget(355);
        q.adCoef[0] = st.coef;
        q.uiFlags = st.flags;
        q.ucValid1 = st.valid1;
        Epoch(1u << 9);
        EXPECT_EQ(Written(355), st.written) << st.what;
    }
    // The gathered flags lie at byte 112 of the kept block, a byte array, hence the memcpy. The
    // value 3 is 1 | 2 from two different epochs.
    uint32_t flags;
    memcpy(&flags, Env()->stSavedIono.aucBdsIono10 + 112, 4);
    EXPECT_EQ(flags, 3u);
}

TEST_F(MgrLogInfoTest, QzssSetRestoredAtStartIsWrittenOnlyWhenItChanges)
{
    StIonoParams_t p;
    memset(&p, 0, sizeof(p));
    p.dAlpha[0] = 1.5e-8;
    ASSERT_NE(vl_WriteNVM(358, &p, sizeof(p)), 0);
    RestoreNavDataFromNVM(129, Env());
    EXPECT_EQ(Env()->stSavedIono.uiQzssValid, 1u);
    // The test wrote this file itself; without removing it, Written(358) would be true from the
    // start.
    Forget(358);
    // The package is still all zero, so ucIonoValid is 0 and there is no set to keep. Both logs
    // are marked all the same: here the mark follows completion bit 8, not the write.
    Epoch(1u << 8);
    EXPECT_FALSE(Written(358));
    EXPECT_TRUE(Changed(1347));
    EXPECT_TRUE(Changed(60064));
    StBBIonoUtcRecord_t& q = Env()->stBBPackage.stIonoUtc8;
    q.stParams = p;
    q.ucIonoValid = 1;
    Epoch(1u << 8);
    EXPECT_FALSE(Written(358)) << "the same set as restored";
    q.stParams.dAlpha[0] = 2.5e-8;
    Epoch(1u << 8);
    EXPECT_TRUE(Written(358));
    // Read back through the NVM layer, to show that the new set was stored and not just some file
    // created.
    StIonoParams_t back;
    ASSERT_EQ(vl_ReadNVM(358, &back, sizeof(back)), static_cast<int>(sizeof(back)));
    EXPECT_EQ(back.dAlpha[0], 2.5e-8);
}

TEST_F(MgrLogInfoTest, GpsAndBdsSetsAreSavedWhenNewAndMarkTheirLogs)
{
    StBBNavStores_t& nav = Env()->stNavStores;
    nav.stGpsIonoUtc.ucUpdated = 1;
    nav.stGpsIonoUtc.ucIonoChanged = 1;
    nav.stBdsIonoUtc.ucChanged = 1;
    nav.stBdsIonoUtc.stParams.uiRefTime_s = 345600;
    nav.stBdsIonoUtc.ucUtcChanged = 1;
    // No completion bit is set: these two sets are taken from stNavStores by their own update and
    // change flags.
    Epoch(0);
    EXPECT_TRUE(Written(353));
    EXPECT_TRUE(Written(354));
    EXPECT_FALSE(Written(359));
    EXPECT_TRUE(Changed(60018));
    EXPECT_TRUE(Changed(8));
    EXPECT_FALSE(Changed(19));
    EXPECT_TRUE(Changed(2012));
    EXPECT_EQ(Env()->stSavedIono.uiGpsSaved, 1u);
    EXPECT_EQ(Env()->stSavedIono.uiBdsRefWord, 345600u);
    // Every epoch marks the raw package log.
    EXPECT_TRUE(Changed(57019));
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Decrypt): four blocks, 64 bytes.
TEST_F(MgrLogInfoTest, TevSetDynUnwrapsTheDynamicKey)
{
    const std::vector<uint8_t> key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::vector<uint8_t> iv = Hex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> cipher = Hex(
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    const std::vector<uint8_t> plain = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    StZolEnviroment_t* env = Env();
    // Clears key and vector along with their length words, as provisioning belongs to the shared
    // environment that SetUp() does not reset.
    memset(env->aucProvision, 0, sizeof(env->aucProvision));
    memset(env->aucProvisionTail, 0, sizeof(env->aucProvisionTail));
    // Without a provisioned key nothing is unwrapped.
    EXPECT_EQ(Tev(2, 5, cipher), 2);
    EXPECT_EQ(env->uiDynKeyLen, 0u);

    // Both items are stored as a 4-byte length followed by the bytes: the key length at 272 with
    // the key at 276, and the vector length at the start of the tail with the vector at 4.
    uint32_t len = 32;
    memcpy(env->aucProvision + 272, &len, 4);
    memcpy(env->aucProvision + 276, key.data(), 32);
    len = 16;
    memcpy(env->aucProvisionTail, &len, 4);
    memcpy(env->aucProvisionTail + 4, iv.data(), 16);
    EXPECT_EQ(Tev(2, 5, cipher), 0);
    // All 64 bytes count as key: the four 16-byte blocks are kept whole and no padding is taken
    // off.
    EXPECT_EQ(env->uiDynKeyLen, 64u);
    EXPECT_EQ(std::vector<uint8_t>(env->aucDynKey, env->aucDynKey + 64), plain);
    // The stored vector is not consumed by the decryption.
    EXPECT_EQ(std::vector<uint8_t>(env->aucProvisionTail + 4, env->aucProvisionTail + 20), iv);
    // Key material never reaches the system log.
    EXPECT_EQ(Log().find("6bc1bee2"), std::string::npos);

    // Any other form is refused and leaves the key.
    EXPECT_EQ(Tev(1, 1, {}), 2);
    // The refusal is logged with the action and item numbers of the command.
    EXPECT_NE(Log().find("cmd is 1,type is 1"), std::string::npos) << Log();
    EXPECT_EQ(std::vector<uint8_t>(env->aucDynKey, env->aucDynKey + 64), plain);
}

} // namespace

// A log whose formatter is not built is still requested, says so once per
// request in the system log and sends nothing; a built log says nothing.
TEST_F(MgrLogInfoTest, RequestForALogNotBuiltIsReportedOnce)
{
    // The field lines is the number of log lines per request. For AHGHB the count goes 1, 2 and
    // stays 2 after the unknown log; for PSRPOSA it stays 0.
    struct Case {
        uint32_t id;
        const char* name;
        int lines;
    } cases[] = {{2106, "AHGHB", 1}, {11555, "PSRPOSA", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = std::string("log ") + c.name + " not built";
        EXPECT_EQ(LogRequest(1, "COM1", c.id, 2), 0);
        EXPECT_EQ(zoltest::SysLogCount(line, root_ + "/syslog.txt"), c.lines);
        EXPECT_EQ(LogRequest(1, "COM1", c.id, 2), 0);
        EXPECT_EQ(zoltest::SysLogCount(line, root_ + "/syslog.txt"), 2 * c.lines);
        LogRequest(1, "COM1", 0, 0); // unknown log: nothing
        EXPECT_EQ(zoltest::SysLogCount(line, root_ + "/syslog.txt"), 2 * c.lines);
    }
    // The stand-in formatter writes nothing.
    StLogOutPort_t port;
    memset(&port, 0, sizeof(port));
    strcpy(port.szPortName, "COM1");
    const StLogTypeEntry_t* entry = nullptr;
    for (int i = 0; i < Env()->clLogRegistry.GetLogCount(); ++i)
        if (Env()->clLogRegistry.GetEntry(i)->uiMsgId == 2106) entry = Env()->clLogRegistry.GetEntry(i);
    ASSERT_NE(entry, nullptr);
    char out[64];
    int len = 0;
    const uint8_t record[16] = {};
    // The formatter returns 1 although it produces nothing, so a caller has to look at the length
    // to know that there is nothing to send.
    EXPECT_EQ(entry->pfnHandler(record, sizeof(record), &port, out, &len, entry), 1);
    EXPECT_EQ(len, 0);
}

// The period of the ONTIME request in force for (log, port); 0 when none.
uint32_t PeriodInForce(uint32_t logId, const char* port)
{
    const LogRequestTable& reg = Env()->clLogRegistry;
    int P = -1;
    if (reg.FindPortIndex(port, &P) != 0) return 0;
    for (int L = 0; L < reg.GetLogCount(); ++L) {
        if (static_cast<uint32_t>(reg.GetLogIdByIndex(L)) != logId) continue;
        StLogRequest_t r;
        // The flags are read after GetRequest() has reported a request, since r is not initialised
        // before. A request with another trigger also yields 0. The first entry with this id
        // decides.
        return reg.GetRequest(L, P, &r) > 0 && (r.uiFlags & LogRequest_OnTime) != 0 ? r.uiPeriod : 0;
    }
    return 0;
}

// ZOLMain's decision on a log request: one that comes past its deadline (the
// port that waited for it has answered it FAILED) changes nothing; one for a
// log nothing here sends is refused and said so; the event device's own
// logs, which ZOLMain only hands on, are taken.
TEST_F(MgrLogInfoTest, LogRequestIsDecidedAsItCanBeKept)
{
    // Deadlines are on the clock of vl_GetSysTime(). One tick before now is past however fast the
    // test runs, while 60000 ahead leaves ample room.
    const uint64_t now = vl_GetSysTime();
    // The cases run in order on one registry, so inForce carries over: 2000, then 1000, and the
    // two refused requests must leave that 1000 standing. The last case is for another log and
    // leaves it too.
    struct Case {
        const char* what;
        uint32_t id;
        uint64_t deadline;
        uint32_t period;
        bool refused;
        uint32_t inForce; // GPGGA's period on COM5 afterwards
        const char* said; // system-log line, or ""
    } cases[] = {
        {"in time", 4158, now + 60000, 2000, false, 2000, ""},
        {"no deadline", 4158, 0, 1000, false, 1000, ""},
        {"past its deadline", 4158, now - 1, 5000, true, 1000, "LOG of log 4158 for COM5 refused: it reached ZOLMain "},
        {"a log nothing sends", 65000, 0, 1000, true, 1000,
         "LOG of log 65000 for COM5 refused: ZOLMain sends no log 65000"},
        {"the event device's log", 308, 0, 1000, false, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LogRequest(1, "COM5", c.id, 2, c.deadline, c.period), 0);
        // The answer belongs to the latest request: the last case must read false right after two
        // refusals.
        EXPECT_EQ(Env()->clMgrLogInfo.LogRefused(), c.refused);
        EXPECT_EQ(PeriodInForce(4158, "COM5"), c.inForce);
        if (c.said[0] != '\0') {
            EXPECT_EQ(zoltest::SysLogCount(c.said, root_ + "/syslog.txt"), 1) << Log();
        }
    }
}
