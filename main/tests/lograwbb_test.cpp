// Raw-baseband module: baseband-controller sentences of the users' commands,
// the receiver status file and the raw-frame log marks.
#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// Builds a command body byte by byte in the host's byte order, with no padding between the fields.
// Each method returns the object so that calls can be chained, and the bytes are taken from b at
// the end. For example u32(16).u8(0).u32(1).u32(7) gives 13 bytes, the second word starting at the
// odd offset 5.
struct Payload {
    std::vector<uint8_t> b;
    Payload& u32(uint32_t v)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    Payload& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Payload& i16(int16_t v)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 2);
        return *this;
    }
    Payload& pad(size_t n)
    {
        b.resize(b.size() + n, 0);
        return *this;
    }
};

// Commands go straight into the module by a direct call, while its answers travel over a real
// private bus to an endpoint that stands for the baseband controller. Bus, endpoints and
// environment are shared by the whole suite, so a test that changes an environment field leaves it
// changed for the next one unless it puts it back.
class LogRawBBTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus_ = new zoltest::TestBus();
        ASSERT_TRUE(bus_->Start());
        main_ = new CComm("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        bb_ = new CComm(ZOL_BB_CONTROLLER_NAME, 0);
        ASSERT_EQ(0, bb_->Register());
        static char scratch[65536];
        // Registering does not make the controller known to main_ at once, so each pass gives
        // Receive 20 ms to take in what the bus delivers. After 100 passes, about two seconds, the
        // assertion below reports the failure.
        for (int i = 0; i < 100 && main_->Search(ZOL_BB_CONTROLLER_NAME) != 0; ++i) {
            unsigned long len = sizeof(scratch);
            ECommType_t type;
            main_->Receive(20, scratch, &len, &type, ECommType_Data);
        }
        ASSERT_EQ(0, main_->Search(ZOL_BB_CONTROLLER_NAME));
        Env()->pclZolComm = main_;
        RegisterModulesAndLogs(main_);
    }
    static void TearDownTestSuite()
    {
        // The environment must let go of the endpoint before it is deleted, or it would keep a
        // dangling pointer. The bus goes last because both endpoints are attached to it.
        Env()->pclZolComm = nullptr;
        delete bb_;
        delete main_;
        delete bus_;
    }
    void SetUp() override
    {
        // Both the run root and the temporary directory are the bus's own directory, so the files
        // the module writes land where the tests read them back.
        snprintf(Env()->szRunRoot, sizeof(Env()->szRunRoot), "%s", bus_->Root().c_str());
        setenv("ZOL_TMP_DIR", bus_->Root().c_str(), 1);
        Sentences(50); // drop what an earlier test left
    }
    // The sentences that reached the baseband controller.
    std::vector<std::string> Sentences(int waitMs = 300)
    {
        std::vector<std::string> out;
        static char buf[65536];
        // Reads until a receive fails, so a call returns only after a full wait with nothing
        // arriving. An expected empty result therefore costs the whole waitMs.
        for (;;) {
            // Receive takes the buffer size in len and gives back the message length, so it has to
            // be set anew on each pass.
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (bb_->Receive(waitMs, buf, &len, &type, ECommType_Data) != 0) break;
            if (type != ECommType_Data) continue;
            const StBuf_t* b = reinterpret_cast<const StBuf_t*>(buf);
            // The PVT manager's fixed-position records (kind 49) are counted apart.
            if (b->uiType == 49u) {
                // gtest makes a new fixture object for each test, so this count starts at zero
                // each time although the endpoints live on.
                ++fixRecords_;
                continue;
            }
            EXPECT_EQ(b->uiType, 23u);
            EXPECT_EQ(std::string(b->szDevName), "ZOLMain");
            EXPECT_EQ(b->uiSize, len);
            // The body is the sentence and its terminating zero.
            EXPECT_EQ(buf[len - 1], '\0');
            // The string ends at the first zero byte. The size check that follows thus also proves
            // that the text has no zero inside it: header, text and one terminator must make up
            // the whole message.
            out.emplace_back(buf + ZOL_BUF_HEADER_SIZE);
            EXPECT_EQ(b->uiSize, ZOL_BUF_HEADER_SIZE + out.back().size() + 1);
            // Only the first sentence may need the long wait; further ones of the same command
            // follow closely. With Sentences(1000) and four sentences, the call ends about 100 ms
            // after the fourth.
            waitMs = 100;
        }
        return out;
    }
    // Hands the module a message of bus header, command header and payload without using the bus,
    // and returns the module's own result. Only the total size and the command id are filled in;
    // the other header fields stay zero.
    int Command(uint32_t id, const std::vector<uint8_t>& payload)
    {
        std::vector<char> msg(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + payload.size(), 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(msg.data() + ZOL_BUF_HEADER_SIZE);
        c->uiCmdId = id;
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (!payload.empty()) memcpy(msg.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
        return Env()->clLogRawBB.OnCommand(Env(), b, static_cast<int>(msg.size()));
    }
    int fixRecords_ = 0;
    static zoltest::TestBus* bus_;
    static CComm* main_;
    static CComm* bb_;
};

zoltest::TestBus* LogRawBBTest::bus_ = nullptr;
CComm* LogRawBBTest::main_ = nullptr;
CComm* LogRawBBTest::bb_ = nullptr;

TEST_F(LogRawBBTest, CommandsBecomeControllerSentences)
{
    // One observation, satellite index 40 with frequency 5, is all the epoch holds. Command 28 for
    // index 40 is expected to send 6, while index 41, which has no observation, sends nothing.
    StRangeEpoch_t& e = Env()->stRangeEpoch;
    e.uiObsCount = 1;
    e.astObs[0].usSatIndex = 40;
    e.astObs[0].usGloFreq = 5;
    // A row is a command id, its body and the exact sentences in the order they must arrive. Line
    // ends are part of the comparison: some sentences end in CR LF and others have none. One
    // command can give several sentences, as 60027 with 16 does for the systems 2, 0, 3 and 4.
    struct Case {
        uint32_t id;
        std::vector<uint8_t> payload;
        std::vector<std::string> sent;
    } cases[] = {
        {7, Payload().u32(3).pad(100).b, {"$TRACKMODE,0\r\n"}},
        {7, Payload().u32(1).pad(100).b, {"$TRACKMODE,1\r\n"}},
        {7, Payload().u32(0).pad(100).b, {}},
        {7, Payload().u32(11).pad(100).b, {}},
        {28, Payload().u32(1).u32(2).u32(163).b, {"$ASSIGNALL,1,2,3\r\n"}},
        {28, Payload().u32(1).u32(2).u32(40).b, {"$ASSIGNALL,1,2,6\r\n"}},
        {28, Payload().u32(1).u32(2).u32(41).b, {}},
        {28, Payload().u32(0).u32(0).u32(0xFFFFFFFFu).b, {}},
        {28, Payload().u32(0).u32(0xFFFFFFFFu).u32(5).b, {"$ASSIGNALL,0,-1,5\r\n"}},
        {652, Payload().u32(1).u32(0).u32(2).u32(3).b, {"$SBASCONTROL,1,0,2,3\r\n"}},
        {20029, Payload().u32(1).b, {"$SIMUMODEEN,1"}},
        {20030, Payload().u32(0).b, {"$BD3EN,0"}},
        {20034, Payload().u32(2).b, {"$L1MASTER,2"}},
        {60029, Payload().u32(0).u32(4).b, {"$SIMUMODEEN,1"}},
        {60029, Payload().u32(0).u32(5).b, {"$SIMUMODEEN,0"}},
        {60027, Payload().u32(16).u8(0).u32(1).u32(7).b,
         {"$ASSIGNALL,2,1,7\r\n", "$ASSIGNALL,0,1,7\r\n", "$ASSIGNALL,3,1,7\r\n", "$ASSIGNALL,4,1,7\r\n"}},
        {60027, Payload().u32(12).u8(0).u32(2).u32(9).b, {"$ASSIGNALL,3,2,9\r\n"}},
        {60027, Payload().u32(16).u8(0).u32(3).u32(7).b, {}},
        {60027, Payload().u32(5).u8(0).u32(1).u32(7).b, {}},
        {999, Payload().u32(1).b, {}},
        // Too short to carry its words: taken by nobody.
        {652, Payload().u32(1).b, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.id);
        // The result is 0 even for commands that are ignored, so only the sentences tell whether a
        // command was acted on.
        EXPECT_EQ(Command(c.id, c.payload), 0);
        EXPECT_EQ(Sentences(c.sent.empty() ? 100 : 1000), c.sent);
    }
    // The epoch is shared, so the made-up observation is withdrawn for the tests that follow.
    e.uiObsCount = 0;
}

// The rows build on each other, so their order matters. Operation 0 replaces the mask, 1 ORs bits
// in and 2 clears them: L2C goes 0x1, 0x5, 0xd, then 0xd without 0x5 is 0x8, and OR 0x2 gives 0xa.
// An unknown operation (3) or signal (6) returns 1 and sends nothing.
TEST_F(LogRawBBTest, TrackingMasksAreSetOredAndCleared)
{
    Env()->uiL2CMask = 0;
    Env()->uiL5Mask = 0x10;
    struct Case {
        uint32_t sig, op, bits;
        int result;
        std::vector<std::string> sent;
    } cases[] = {
        {2, 0, 0x1, 0, {"$L2CSAT,0x1\r\n"}},  {2, 1, 0x4, 0, {"$L2CSAT,0x5\r\n"}},
        {2, 1, 0x8, 0, {"$L2CSAT,0xd\r\n"}},  {2, 2, 0x5, 0, {"$L2CSAT,0x8\r\n"}},
        {2, 3, 0x5, 1, {}},                   {6, 0, 0x5, 1, {}},
        {3, 1, 0x1, 0, {"$L5SAT,0x11\r\n"}},
        // As the GPSTRACKING command writes them: 4 L2C, 5 L5.
        {4, 1, 0x2, 0, {"$L2CSAT,0xa\r\n"}}, {5, 2, 0x10, 0, {"$L5SAT,0x1\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sig << "/" << c.op);
        EXPECT_EQ(Command(20002, Payload().u32(c.sig).u32(c.op).u32(c.bits).b), c.result);
        EXPECT_EQ(Sentences(c.sent.empty() ? 100 : 1000), c.sent);
    }
    EXPECT_EQ(Env()->uiL2CMask, 0xAu);
    EXPECT_EQ(Env()->uiL5Mask, 0x1u);
}

TEST_F(LogRawBBTest, LogOfBBDebugMsgConfiguresTheDebugBuffersAndAsksForDebugOutput)
{
    // Starts from a level other than the expected 15, so that the check below shows the command's
    // own effect.
    for (StDebugInfoBuffer_t& b : Env()->astDebugInfo) b.ucLevel = 12;
    StLogCmd_t c;
    memset(&c, 0, sizeof(c));
    strcpy(c.szPortName, "COM1");
    c.ulLogId = 57017;
    c.ulTrigger = 1;
    std::vector<uint8_t> p(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + sizeof(c));
    EXPECT_EQ(Command(1, p), 0);
    EXPECT_EQ(Sentences(1000), std::vector<std::string>{"$BBMSG2AP,1"});
    EXPECT_EQ(Env()->astDebugInfo[0].ucLevel, 15);
    EXPECT_EQ(Env()->astDebugInfo[1].ucLevel, 15);
    EXPECT_EQ(Env()->astDebugInfo[1].ucId, 1);
    // The same record under command 36 is accepted too, but sends nothing.
    EXPECT_EQ(Command(36, p), 0);
    EXPECT_TRUE(Sentences(100).empty());
}

// BD3EN replaces EVENTCONFIG as the last sentence, so the resend can only bring the event
// configuration back from a copy of its own. Resending does not make that copy the last sentence,
// and neither does the text "x", which is refused with 1.
TEST_F(LogRawBBTest, EventConfigurationIsKeptAndSentAgainBeforeTheLastSentence)
{
    EXPECT_EQ(Command(128, Payload().u32(1).u32(0).u32(100).b), 0);
    EXPECT_EQ(Sentences(1000), std::vector<std::string>{"$EVENTCONFIG,1,0,100\r\n"});
    EXPECT_EQ(Command(20030, Payload().u32(1).b), 0);
    EXPECT_EQ(Sentences(1000), std::vector<std::string>{"$BD3EN,1"});
    Env()->clLogRawBB.ResendBBCommands();
    EXPECT_EQ(Sentences(1000), (std::vector<std::string>{"$EVENTCONFIG,1,0,100\r\n", "$BD3EN,1"}));
    EXPECT_STREQ(Env()->clLogRawBB.LastSentence(), "$BD3EN,1");
    EXPECT_EQ(Env()->clLogRawBB.SendBBText("x"), 1);
    EXPECT_TRUE(Sentences(100).empty());
}

TEST_F(LogRawBBTest, PpsConfigurationIsKeptAndWrittenNotSent)
{
    Payload p;
    // The leading byte 1 does not show up in the sentence, and the 0 between -5 and -20 is no
    // field of this payload.
    p.u8(1).u8(2).u8(3).u8(4).u32(1000).i16(-5).i16(-20).u32(7);
    EXPECT_EQ(Command(1011, p.b), 0);
    EXPECT_TRUE(Sentences(100).empty());
    const char* kWant = "$PPSCONFIG,2,3,4,1000,-5,0,-20,7\r\n";
    EXPECT_STREQ(Env()->clLogRawBB.PpsConfig(), kWant);
    std::ifstream f(bus_->Root() + "/ppsconfig.log");
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), kWant);
}

TEST_F(LogRawBBTest, RecordsAreCopiedAndReferenceModeKept)
{
    // Lock-out records are changes to the one state ZOLMain keeps: records
    // sent by two ports add up, BDS 63 (index 223) included.
    auto Sat = [](int index, uint8_t active) {
        // In these 231-byte records byte 0 is the active flag, byte 5 the number of satellites and
        // the bytes from 7 on hold one mark per satellite index. Index 223 falls on byte 230, the
        // last one.
        std::vector<uint8_t> rec(231, 0);
        rec[0] = active;
        rec[5] = 1;
        rec[7 + index] = 1;
        return rec;
    };
    EXPECT_EQ(Command(137, Sat(5, 1)), 0);
    EXPECT_EQ(Command(137, Sat(223, 1)), 0);
    std::vector<uint8_t> ga(231, 0);
    ga[0] = 1;
    ga[4] = 1;
    // This record carries 0 in byte 5 and no satellite marks, yet the two satellites locked out
    // before must survive: it is merged in, not copied over the state.
    EXPECT_EQ(Command(60001, ga), 0);
    std::vector<uint8_t> want(231, 0);
    want[0] = 1;
    want[4] = 1;
    want[5] = 2;
    want[7 + 5] = 1;
    want[7 + 223] = 1;
    EXPECT_EQ(memcmp(Env()->aucLockout, want.data(), 231), 0);
    // Unlocking index 5 lowers the count from 2 to 1 and clears its mark; index 223 and the active
    // flag stay.
    EXPECT_EQ(Command(138, Sat(5, 0)), 0);
    want[5] = 1;
    want[7 + 5] = 0;
    EXPECT_EQ(memcmp(Env()->aucLockout, want.data(), 231), 0);
    std::vector<uint8_t> prd(58, 0x5A);
    EXPECT_EQ(Command(60026, prd), 0);
    EXPECT_EQ(Env()->aucCcprd[57], 0x5A);
    EXPECT_TRUE(Sentences(100).empty());
}

TEST_F(LogRawBBTest, ReferencePositionIsAnnouncedOnlyWithAValidSolution)
{
    StZolEnviroment_t* env = Env();
    // The decoder module shows the announcement by leaving heading mode, the
    // encoder module by taking the reference and the PVT manager by fixing
    // the position.
    StPvtSolutionSet_t& set = env->stPvtSolutionSet;
    // Every state that the announcement changes starts at the opposite value, so that the first
    // command, given without a solution (status 1), can be seen to keep the mode and do nothing
    // else.
    set.ucFixed = 0;
    memset(&set.stFix, 0, sizeof(set.stFix));
    env->clEncoder.m_iFixed = 0;
    env->clDecoder.m_clDecoder.m_clGps.m_iHeadingMode = 1;
    env->iRefAutoSetupMode = 0;
    env->stLatestPosition.uiStatus = 1;
    EXPECT_EQ(Command(60002, Payload().u32(1).b), 0);
    EXPECT_EQ(env->iRefAutoSetupMode, 1);
    EXPECT_EQ(env->clDecoder.m_clDecoder.m_clGps.m_iHeadingMode, 1);
    EXPECT_EQ(env->clEncoder.m_iFixed, 0);
    EXPECT_EQ(set.ucFixed, 0);

    env->stLatestPosition = {0, 31.5, 121.25, 12.5};
    EXPECT_EQ(Command(60002, Payload().u32(1).b), 0);
    EXPECT_EQ(env->clDecoder.m_clDecoder.m_clGps.m_iHeadingMode, 0);
    // The encoder module takes the position as its reference.
    EXPECT_EQ(env->clEncoder.m_iFixed, 1);
    const CCoord& r = env->clEncoder.m_clRefPos;
    // The position went in as degrees and metres but is kept as earth-centred coordinates. Only
    // the distance from the earth's centre is checked, about 6372 km at this latitude, within 20
    // km.
    EXPECT_NEAR(std::sqrt(r.dX * r.dX + r.dY * r.dY + r.dZ * r.dZ), 6.372e6, 2e4);
    EXPECT_EQ(set.ucFixed, 1);
    EXPECT_EQ(+set.stFix.ulKind, 3u);
    EXPECT_EQ(+set.stFix.dValue1, 31.5);
    EXPECT_EQ(+set.stFix.dValue2, 121.25);
    EXPECT_EQ(+set.stFix.dValue3, 12.5);

    // Mode 0 releases the position again, although the solution is still valid.
    EXPECT_EQ(Command(60002, Payload().u32(0).b), 0);
    EXPECT_EQ(set.ucFixed, 0);
    EXPECT_EQ(+set.stFix.ulKind, 0u);
    // Other modes do nothing, not even keep the mode.
    EXPECT_EQ(Command(60002, Payload().u32(2).b), 0);
    EXPECT_EQ(env->iRefAutoSetupMode, 0);
    env->stLatestPosition.uiStatus = 1;
    // This call also reads the fixed-position records off the bus and counts them, so it must come
    // before the check of fixRecords_. The two come from fixing and from releasing the position.
    EXPECT_TRUE(Sentences(100).empty());
    // One fixed-position record to the baseband controller per notification.
    EXPECT_EQ(fixRecords_, 2);
}

TEST_F(LogRawBBTest, EpochWritesTheStatusFileAndMarksFramesThatCame)
{
    StZolEnviroment_t* env = Env();
    memset(&env->stBBPackage, 0, sizeof(env->stBBPackage));
    LogRequestTable& r = env->clLogRegistry;
    // All change marks are cleared first, so those found set afterwards come from this epoch.
    for (int i = 0; i < r.GetLogCount(); ++i) r.SetOnChangedByIndex(i, false);
    env->stVmrHeader.usWeek = 2200;
    env->stVmrHeader.uiMs = 123000;
    env->stBBPackage.stRawGps.ucCount = 2;
    env->stBBPackage.stRawGlo.ucCount = 0x80; // negative as a signed byte
    env->stBBPackage.stRawGal.uiE5aCount = 1;
    EXPECT_EQ(env->clLogRawBB.OnEpochData(env, &env->stBBPackage, 0, 0), 0);
    EXPECT_EQ(r.GetOnChangedById(25), 1);
    EXPECT_EQ(r.GetOnChangedById(11572), 1);
    EXPECT_EQ(r.GetOnChangedById(722), 0);
    EXPECT_EQ(r.GetOnChangedById(1695), 0);
    EXPECT_EQ(r.GetOnChangedById(1414), 1);
    EXPECT_EQ(r.GetOnChangedById(1413), 1);
    const std::string path = bus_->Root() + "/timefile.bin";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 32);
    StVmrZolHeader_t h;
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(&h), sizeof(h));
    EXPECT_EQ(h.usWeek, 2200);
    EXPECT_EQ(h.uiMs, 123000u);
    // Without a package the result is 2, unlike the 0 of an epoch that was handled.
    EXPECT_EQ(env->clLogRawBB.OnEpochData(env, nullptr, 0, 0), 2);
}

} // namespace
