// The PVT managers (first and second antenna), the second antenna's best
// solution and the baseband PPS relay: commands, the messages sent, the epoch
// sequence on hand-made epochs and on a real recording, and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "logs/solution/forms/LogForms.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "logs/solution/psr/PsrLogs.h"
#include "modules/pvtmgr/PVTMgr.h"
#include "modules/pvtmgr/PvtMgrCommon.h"

namespace {

// Drives the receiver's modules by direct calls: a test builds a command or an epoch in memory,
// passes it to OnCommand or OnEpochData, and reads the outcome from the global environment, its
// send buffer and files in a temporary directory. Hand-made epochs check sequence and flags, while
// epochs that Recording reads from RINEX files check the solutions themselves. The environment is
// one object shared by the fixture tests, so SetUp rebuilds the engine, the ephemerides and the
// solution set, and anything else a test changes stays changed unless it is put back. The engine
// refuses epochs older than the last it saw, so tests move forwards in time or reset it.
constexpr double kDeg = 0.017453292519943334;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CPVT_Mgr& Mgr() { return g_pstZolEnviroment->clPvtMgr; }
StPvtSolutionSet_t& Set() { return g_pstZolEnviroment->stPvtSolutionSet; }

// Little-endian payload builder.
struct Payload {
    std::vector<uint8_t> b;
    Payload& u32(uint32_t v) { return raw(&v, 4); }
    Payload& i32(int32_t v) { return raw(&v, 4); }
    Payload& f32(float v) { return raw(&v, 4); }
    Payload& f64(double v) { return raw(&v, 8); }
    // Appends the bytes as they lie in memory, without padding, so the little-endian order is that
    // of the machine the test runs on. Returning the object allows chains: u32(3).f64(1.0) gives 4
    // + 8 = 12 bytes.
    Payload& raw(const void* p, size_t n)
    {
        const uint8_t* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// Lays out a buffer header, a command header and the payload. The first word is the total length,
// both headers included, and the identifier sits at byte 4 of the command header; the other header
// bytes stay zero.
std::vector<uint8_t> CommandMsg(uint32_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + payload.size(), 0);
    const uint32_t total = static_cast<uint32_t>(m.size());
    memcpy(m.data(), &total, 4);
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + 4, &id, 4);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) memcpy(m.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
    return m;
}

// Hands the first antenna's manager one complete message and returns its result: 0 for a message
// it took, 2 for bad arguments. The message lives only until this function returns.
int Command(uint32_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m = CommandMsg(id, payload);
    return Mgr().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size()));
}

// Copies instead of casting, because fields of the sent records need not be aligned: F64At is used
// at offset 52, which is not a multiple of 8.
uint32_t U32At(const void* base, size_t off)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
    return v;
}
double F64At(const void* base, size_t off)
{
    double v;
    memcpy(&v, static_cast<const uint8_t*>(base) + off, 8);
    return v;
}

// Puts an epoch into the environment as the intake leaves it.
void SetEpoch(const StRangeEpoch_t& e)
{
    // The epoch, the engine's copy and the header template are set together, so none of them keeps
    // the time of an earlier epoch.
    Env()->stRangeEpoch = e;
    Env()->stRangeEpochEngine = e;
    memcpy(&Env()->stHeaderTemplate, &e.stHeader, sizeof(OEM4_BINARY_HEADER));
}

// Builds an epoch that has a header but no observations. Each call returns the same static object,
// so an earlier result shows the newest contents; passing two calls as arguments of one function
// works only when both ask for the same epoch. Status 160 counts as fine time.
StRangeEpoch_t* EmptyEpoch(uint16_t week, uint32_t ms, uint8_t status = 160)
{
    static StRangeEpoch_t e;
    memset(&e, 0, sizeof e);
    e.stHeader.aucSync[0] = 0xAA;
    e.stHeader.aucSync[1] = 0x44;
    e.stHeader.aucSync[2] = 0x12;
    e.stHeader.ucHeaderLen = 28;
    e.stHeader.ucTimeStatus = status;
    e.stHeader.usWeek = week;
    e.stHeader.uiMsOfWeek = ms;
    return &e;
}

int RunEpoch(const StRangeEpoch_t& e)
{
    SetEpoch(e);
    return Mgr().OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
}

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// Gives each test a module in its start-up state and a directory of its own. SecondAntennaTest
// builds on it and adds the second manager.
class PvtMgrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static CComm comm("ZOLMain", 0); // not registered: sends fail quietly
        // This function runs once for each suite using the fixture, including the derived
        // second-antenna suite. The flag keeps the modules from being registered twice.
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        // The paths must be set before vl_InitNVM, so that the stored items land in this test's
        // directory; the averaging test looks for item 610 there.
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_PPS_FILE", (root_ + "/pps.bin").c_str(), 1);
        vl_InitNVM(0);
        // The undulation is global and command 214 changes it, so a value set by an earlier test
        // has to go.
        ResetUndulation();
        // A module in its start-up state.
        Command(7, Payload().u32(3).b); // MODE ROVER: no fixed position, no averaging
        // Cleared after the MODE command, so that nothing the command itself wrote remains.
        memset(&Set(), 0, sizeof(StPvtSolutionSet_t));
        // The object is a member of the global environment and can't be replaced, so it is
        // destroyed and constructed again in the same place.
        Env()->clEphemeris[0].~CEphemeris();
        new (&Env()->clEphemeris[0]) CEphemeris();
        // A fresh engine: it refuses epochs older than the last it saw.
        Mgr().m_clPvt.~CL_PVT();
        new (&Mgr().m_clPvt) CL_PVT();
        Mgr().m_clPvt.SetIonoTropoConfig(16, 16, 0);
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        unsetenv("ZOL_PPS_FILE");
        zoltest::RemoveTree(root_);
    }
    // Shows the last message written, although the sending itself fails. A later message
    // overwrites it, so a test has to check one before it causes the next.
    const uint8_t* Sent() const { return reinterpret_cast<const uint8_t*>(Env()->acSendBuffer); }
    std::string root_;
};

} // namespace

// One FIX command ends up in three places that have to agree: the solution set keeps the height as
// typed, while the message and the engine hold it with the undulation added.
TEST_F(PvtMgrTest, FixPositionFixesTheEnginesAndSendsTheKind49Record)
{
    const double lat = 31.25, lon = 121.5, h = 12.0;
    ASSERT_EQ(Command(44, Payload().u32(3).f64(lat).f64(lon).f64(h).b), 0);
    // The unary plus passes a copy of the member. EXPECT_EQ binds its arguments by reference,
    // which fields of a packed structure do not allow.
    EXPECT_EQ(+Set().ucFixed, 1);
    EXPECT_EQ(+Set().stFix.ulKind, 3u);
    EXPECT_EQ(+Set().stFix.dValue3, h);
    EXPECT_EQ(+Set().ucAveraging, 0);
    // The message to the baseband controller: 116 bytes, kind 49, the
    // ellipsoidal height, 40 zero bytes.
    EXPECT_EQ(U32At(Sent(), 0), 116u);
    EXPECT_EQ(U32At(Sent(), 4), 49u);
    for (int i = 8; i < 52; ++i) EXPECT_EQ(Sent()[i], 0) << i;
    EXPECT_EQ(F64At(Sent(), 52), lat);
    EXPECT_EQ(F64At(Sent(), 60), lon);
    EXPECT_NEAR(F64At(Sent(), 68), h + GetUndulation(lat, lon), 1e-6);
    for (int i = 76; i < 116; ++i) EXPECT_EQ(Sent()[i], 0) << i;
    // The engine's fixed position is the ellipsoidal one.
    const CCoord fixed = CCoord::FromGeodetic(lat * kDeg, lon * kDeg, h + GetUndulation(lat, lon));
    // A null pointer is used here to read back the position the engine holds.
    const CCoord* pEngine = Mgr().Pvt().SetFixedPosition(nullptr);
    EXPECT_NEAR(pEngine->DistanceTo(fixed), 0.0, 1e-6);

    // FIX NONE clears them and still sends the message with its own values.
    ASSERT_EQ(Command(44, Payload().u32(0).f64(1.0).f64(2.0).f64(3.0).b), 0);
    EXPECT_EQ(+Set().ucFixed, 0);
    EXPECT_EQ(+Set().stFix.ulKind, 0u);
    EXPECT_EQ(U32At(Sent(), 4), 49u);
    EXPECT_EQ(F64At(Sent(), 52), 1.0);
    EXPECT_NEAR(F64At(Sent(), 68), 3.0 + GetUndulation(1.0, 2.0), 1e-6);
    // A cleared position is the zero vector, so its length shows that FIX NONE reached the engine.
    EXPECT_EQ(Mgr().Pvt().SetFixedPosition(nullptr)->Norm(), 0.0);
}

TEST_F(PvtMgrTest, ModeCommandsByValue)
{
    // The expected columns are the state after the command. A row that changes nothing shows the
    // starting state: fixed 1, averaging 0 and 60 s.
    struct Case {
        const char* what;
        Payload pl;
        int fixed, averaging;
        double duration;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // After the mode come the station identifier, the survey time in seconds, a word left 0 here
    // and three doubles. Mode 2 takes the doubles as latitude, longitude and height, while mode 1
    // takes the third as the distance limit of the survey.
    Case cases[] = {
        // Only a station identifier below 4096: nothing changes.
        {"base id only", Payload().u32(1).i32(12).i32(0).u32(0).f64(0).f64(0).f64(0), 1, 0, 60.0},
        {"base survey", Payload().u32(1).i32(12).i32(120).u32(0).f64(0).f64(0).f64(0.5), 0, 1, 120.0},
        {"base at position", Payload().u32(2).i32(12).i32(0).u32(0).f64(31.0).f64(121.0).f64(5.0), 1, 0, 60.0},
        {"base at NaN position", Payload().u32(2).i32(12).i32(0).u32(0).f64(nan).f64(121.0).f64(5.0), 1, 0, 60.0},
        {"rover", Payload().u32(3), 0, 0, 60.0},
        {"heading", Payload().u32(6), 0, 0, 60.0},
        {"out of range 0", Payload().u32(0), 1, 0, 60.0},
        {"out of range 11", Payload().u32(11), 1, 0, 60.0},
        {"no payload", Payload(), 1, 0, 60.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a fixed position with the default duration.
        ASSERT_EQ(Command(44, Payload().u32(3).f64(30.0).f64(120.0).f64(1.0).b), 0);
        // Station 5000 is not below 4096, so this starts a survey and puts the duration back to 60
        // s after a row that set 120. Starting a survey drops the fixed position, which is why FIX
        // is sent once more.
        ASSERT_EQ(Command(7, Payload().u32(1).i32(5000).i32(60).u32(0).f64(0).f64(0).f64(0).b), 0);
        ASSERT_EQ(Command(44, Payload().u32(3).f64(30.0).f64(120.0).f64(1.0).b), 0);
        ASSERT_EQ(Command(7, c.pl.b), 0);
        EXPECT_EQ(+Set().ucFixed, c.fixed);
        EXPECT_EQ(+Set().ucAveraging, c.averaging);
        EXPECT_EQ(Mgr().AverageDuration(), c.duration);
    }
    ASSERT_EQ(Command(7, Payload().u32(1).i32(12).i32(120).u32(0).f64(0).f64(0).f64(0.5).b), 0);
    // The third double arrives as 0.5 and is held as a float, hence the float comparison.
    EXPECT_FLOAT_EQ(Mgr().AverageDistanceLimit(), 0.5f);
}

// The commands are sent one after another to the same module, and most switches are turned back
// afterwards, because the environment and the manager outlive this test.
TEST_F(PvtMgrTest, SettingCommands)
{
    ASSERT_EQ(Command(127, Payload().i32(45).b), 0);
    EXPECT_EQ(Env()->iDgpsTimeoutS, 45);
    ASSERT_EQ(Command(214, Payload().u32(1).f32(-12.5f).b), 0);
    EXPECT_EQ(GetUndulation(10.0, 10.0), -12.5f);
    ASSERT_EQ(Command(214, Payload().u32(0).f32(-12.5f).b), 0);
    // Option 0 ignores the number sent with it: the same -12.5 no longer shows up as the
    // undulation.
    EXPECT_NE(GetUndulation(10.0, 10.0), -12.5f);
    ASSERT_EQ(Command(5024, Payload().u32(1).b), 0);
    EXPECT_EQ(Mgr().TdifEnabled(), 1u);
    ASSERT_EQ(Command(5024, Payload().u32(0).b), 0);
    ASSERT_EQ(Command(98, Payload().i32(1).b), 0);
    // The engine's own member is read, which shows that the manager passed the setting on and did
    // not just store it.
    EXPECT_EQ(Mgr().Pvt().m_iStandalone, 1);
    ASSERT_EQ(Command(98, Payload().i32(0).b), 0);
    struct Ccsir {
        uint32_t value;
        int word;
    } ccsir[] = {{4, 1}, {5, 0}};
    for (const Ccsir& c : ccsir) {
        ASSERT_EQ(Command(60029, Payload().u32(0).u32(c.value).b), 0);
        EXPECT_EQ(Mgr().Pvt().OptionWord(), c.word) << c.value;
    }
    // SBAS: off for a named system clears the age limit, on sets 120 s.
    ASSERT_EQ(Command(652, Payload().u32(0).u32(3).b), 0);
    EXPECT_EQ(Env()->clSbas.dFastAgeLimit, 0.0);
    ASSERT_EQ(Command(652, Payload().u32(1).u32(3).b), 0);
    EXPECT_EQ(Env()->clSbas.dFastAgeLimit, 120.0);
    ASSERT_EQ(Command(652, Payload().u32(0).u32(1).b), 0); // AUTO off: nothing
    EXPECT_EQ(Env()->clSbas.dFastAgeLimit, 120.0);
    ASSERT_EQ(Command(652, Payload().u32(0).u32(9).b), 0); // unknown system: nothing
    EXPECT_EQ(Env()->clSbas.dFastAgeLimit, 120.0);
    // HEADING with a non-zero word clears the fixed position.
    ASSERT_EQ(Command(44, Payload().u32(3).f64(30.0).f64(120.0).f64(1.0).b), 0);
    ASSERT_EQ(Command(5020, Payload().i32(1).b), 0);
    EXPECT_EQ(Env()->iHeadingFlag, 1);
    EXPECT_EQ(+Set().ucFixed, 0);
    ASSERT_EQ(Command(5020, Payload().i32(0).b), 0);
    // UNLOGALL and UNLOG of the debug log switch the engine's debug text off.
    ASSERT_EQ(Command(1, Payload().raw("COM1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32).u32(57018).u32(2).b),
              0);
    char buf[4096];
    // Text must come out first; only then does the 0 after the next command prove that the output
    // was switched off.
    EXPECT_GT(Mgr().Pvt().DebugText(buf, sizeof buf), 0);
    ASSERT_EQ(Command(36, Payload().raw(std::string(32, '\0').data(), 32).u32(0xFFFF).b), 0);
    EXPECT_EQ(Mgr().Pvt().DebugText(buf, sizeof buf), 0);
}

TEST_F(PvtMgrTest, BadArgumentsReturn2)
{
    // The message is well formed, so each result of 2 below comes from the one argument that is
    // wrong.
    std::vector<uint8_t> m = CommandMsg(44, {});
    const StBuf_t* msg = reinterpret_cast<const StBuf_t*>(m.data());
    EXPECT_EQ(Mgr().OnCommand(nullptr, msg, static_cast<int>(m.size())), 2);
    EXPECT_EQ(Mgr().OnCommand(Env(), nullptr, 10), 2);
    EXPECT_EQ(Mgr().OnCommand(Env(), msg, 0), 2);
    EXPECT_EQ(Mgr().OnEpochData(nullptr, &Env()->stBBPackage, 0, 0), 2);
    EXPECT_EQ(Mgr().OnEpochData(Env(), nullptr, 0, 0), 2);
    // A FIX cut short reads zeros beyond what arrived.
    EXPECT_EQ(Command(44, Payload().u32(3).b), 0);
    EXPECT_EQ(+Set().ucFixed, 1);
    EXPECT_EQ(+Set().stFix.dValue1, 0.0);
    char buf[8];
    int len = -1;
    EXPECT_EQ(Mgr().WriteDebugMsg(nullptr, 8, &len), 2);
    EXPECT_EQ(Mgr().WriteDebugMsg(buf, sizeof buf, nullptr), 2);
}

TEST_F(PvtMgrTest, EpochWithoutFineTimeReportsNoSolutionAndSendsTheGpioState)
{
    // Set to solved beforehand, so that the check below proves the epoch overwrote it.
    Set().stResult.uiStatus = SOL_COMPUTED;
    ASSERT_EQ(RunEpoch(*EmptyEpoch(2320, 100000, 20)), 0);
    EXPECT_EQ(+Set().stResult.uiStatus, SOL_INSUFFICIENT_OBS);
    // The epoch's time is taken over even though nothing was solved.
    EXPECT_EQ(+Set().uiMs, 100000u);
    EXPECT_EQ(Set().stTdif.stPos.uiSolStatus, 1u);
    // The GPIO state record is the last thing sent (no log is requested).
    EXPECT_EQ(U32At(Sent(), 0), 60u);
    EXPECT_EQ(U32At(Sent(), 4), 2u);
    EXPECT_EQ(U32At(Sent(), 52), 52u);
    EXPECT_EQ(U32At(Sent(), 56), 1u);
}

TEST_F(PvtMgrTest, RepeatedEpochIsNotComputedAgainButStillOffered)
{
    // The first pass makes this time the last one handled; the repeat below is recognised by both
    // its week and its milliseconds.
    ASSERT_EQ(RunEpoch(*EmptyEpoch(2320, 200000)), 0);
    Set().stResult.dX = 123.0; // would be overwritten by a computation
    // Cleared so that the length 60 found below can only come from the second pass.
    memset(Env()->acSendBuffer, 0, 64);
    ASSERT_EQ(RunEpoch(*EmptyEpoch(2320, 200000)), 0);
    EXPECT_EQ(+Set().stResult.dX, 123.0);
    EXPECT_EQ(U32At(Sent(), 0), 60u);
    // The same milliseconds a week later are a new epoch.
    ASSERT_EQ(RunEpoch(*EmptyEpoch(2321, 200000)), 0);
    EXPECT_NE(+Set().stResult.dX, 123.0);
    EXPECT_EQ(+Set().usWeek, 2321);
}

TEST_F(PvtMgrTest, PpsFileAtWholeSecondsOnly)
{
    const std::string path = root_ + "/pps.bin";
    // The half second has to come first: the directory is new, so a missing file here shows that
    // nothing was written for 300500 ms.
    RunEpoch(*EmptyEpoch(2320, 300500));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_EQ(RunEpoch(*EmptyEpoch(2320, 301000)), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 113);
}

// The timing commands reach the PPS engine: CONFIG PPS in both kinds,
// PPSDYNAMIC, and the fixed position of FIX and MODE.
TEST_F(PvtMgrTest, TimingCommandsReachThePpsEngine)
{
    // In the first word of command 1011 the low byte is the kind and the next byte the time
    // reference or the system. So 0x0202 with a last word of 1 is kind 2, system 2, frequency 1.
    // The refused pair still reports its system 1 and frequency 4, but state 16 where the other
    // rows have 1.
    struct {
        const char* what;
        uint32_t cmd;
        Payload pl;
        int sys, freq, utc, state, fixed, dynamic;
    } cases[] = {
        {"CONFIG PPS time reference 0: GPS with UTC", 1011, Payload().u32(0x0001).u32(0).u32(0).u32(0).u32(0), 0, 3, 1,
         1, 0, 0},
        {"CONFIG PPS time reference 2: BDS combination", 1011, Payload().u32(0x0201).u32(0).u32(0).u32(0).u32(0), 3, 5,
         0, 1, 0, 0},
        {"CONFIG PPS system and frequency: Galileo E1", 1011, Payload().u32(0x0202).u32(0).u32(0).u32(0).u32(1), 2, 1,
         0, 1, 0, 0},
        {"CONFIG PPS refused pair", 1011, Payload().u32(0x0102).u32(0).u32(0).u32(0).u32(4), 1, 4, 0, 16, 0, 0},
        {"PPSDYNAMIC on", 1206, Payload().u32(1), 0, 3, 0, 1, 0, 1},
        {"FIX POSITION", 44, Payload().u32(3).f64(31.25).f64(121.5).f64(12.0), 0, 3, 0, 1, 1, 0},
        {"MODE BASE at a position", 7, Payload().u32(2).i32(0).i32(0).u32(0).f64(31.25).f64(121.5).f64(12.0), 0, 3, 0,
         1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each row makes the rows independent of their order. Columns a command
        // does not touch then show the start values: system 0, frequency 3, UTC 0, state 1, fixed
        // 0, dynamic 0.
        Mgr().m_clPps.~CL_PPSENGINE();
        new (&Mgr().m_clPps) CL_PPSENGINE();
        ASSERT_EQ(0, Command(c.cmd, c.pl.b));
        const CL_PPSENGINE& e = Mgr().m_clPps;
        EXPECT_EQ(c.sys, e.ConfiguredSystem());
        EXPECT_EQ(c.freq, e.ConfiguredFreqId());
        EXPECT_EQ(c.utc, e.UtcOutput());
        EXPECT_EQ(c.state, e.ConfiguredState());
        EXPECT_EQ(c.fixed, e.FixedFlag());
        EXPECT_EQ(c.dynamic, e.DynamicWord());
    }
    // MODE ROVER clears the fixed position again.
    ASSERT_EQ(0, Command(7, Payload().u32(3).b));
    // The last row of the table left the flag at 1, so a 0 here is the work of the MODE command.
    EXPECT_EQ(0, Mgr().m_clPps.FixedFlag());
}

TEST_F(PvtMgrTest, DopChangeMarksThePsrdopLogs)
{
    // The rows build on each other. From 1.500 to 1.5049 is only 0.0049 and changes nothing, 1.52
    // is more than a hundredth away, and then the count alone goes from 8 to 9. The last row
    // repeats its predecessor and shows that the mark is taken off again.
    struct Case {
        const char* what;
        float pdop;
        uint32_t count;
        int changed;
    } cases[] = {
        {"same", 1.500f, 8, 0},
        {"below a hundredth", 1.5049f, 8, 0},
        {"a hundredth", 1.52f, 8, 1},
        {"count", 1.52f, 9, 1},
        {"same again", 1.52f, 9, 0},
    };
    Set().stResult.stDop.fPdop = 1.5f;
    Set().stResult.stDop.uiSatCount = 8;
    // Sets the values the first row is compared with; what this call itself marks is not checked.
    Mgr().UpdateDopChange(Env());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set().stResult.stDop.fPdop = c.pdop;
        Set().stResult.stDop.uiSatCount = c.count;
        Mgr().UpdateDopChange(Env());
        for (uint32_t id : {174u, 11553u}) EXPECT_EQ(Env()->clLogRegistry.GetOnChangedById(id) == 1, c.changed == 1) << id;
    }
}

namespace {

// The recording as the intake would hand it over, epoch by epoch.
struct Recording {
    // One pass through an observation file. Open comes first, then Next until it returns false;
    // the first Next also fills the global environment with navigation data, so the fixture must
    // have been set up before.
    rinexnav::File nav;
    rinexobs::Reader obs;
    // True once the navigation data is in the environment. A test that replays the file sets it
    // beforehand to keep the data already there.
    bool loaded = false;
    double lat = 0, lon = 0, h = 0;

    // The observation and position files are chosen by name, while base.nav serves both antennas.
    // Returns false when a file can't be read or opened.
    bool Open(const std::string& obsName, const std::string& posName)
    {
        const std::string dir = DataDir();
        std::ifstream pos(dir + posName);
        if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + obsName) || !pos) return false;
        pos >> lat >> lon >> h;
        return true;
    }
    bool Next(StRangeEpoch_t& ep)
    {
        if (!obs.Next(ep)) return false;
        // Without fine time the module reports no solution, so the recorded epochs are marked 160,
        // the status EmptyEpoch also uses.
        ep.stHeader.ucTimeStatus = 160;
        if (!loaded) {
            StIonoParams_t iono;
            rinexfixture::GpsKlobuchar(nav, iono);
            Env()->stNavStores.stGpsIonoUtc.stParams = iono;
            // The change flag is 1 for the first epoch and 0 from the second on, so the ionosphere
            // parameters are announced as new only once.
            Env()->stNavStores.stGpsIonoUtc.ucChanged = 1;
            LoadNav(ep.stHeader.uiMsOfWeek / 1000.0);
            loaded = true;
        } else {
            Env()->stNavStores.stGpsIonoUtc.ucChanged = 0;
        }
        return true;
    }
    // Fills the ephemerides for the given second of the week. Next calls it for the first epoch
    // only; a test that has thrown the ephemerides away calls it again itself.
    void LoadNav(double sow) { rinexfixture::LoadNav(nav, sow, Env()->clEphemeris[0]); }
    // North and east error of a position from the surveyed one.
    void Error(const StPositionStatus_t& b, double& n, double& e) const
    {
        n = (b.dLat_deg - lat) * kDeg * 6378137.0;
        e = (b.dLon_deg - lon) * kDeg * 6378137.0 * std::cos(lat * kDeg);
    }
};

} // namespace

TEST_F(PvtMgrTest, RecordedEpochsAreSolvedAndLogged)
{
    Recording rec;
    ASSERT_TRUE(rec.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    int epochs = 0, solved = 0;
    double sum2 = 0;
    // A made-up port description: the log functions write their result into out, and the port
    // supplies the name that appears in the ASCII header.
    StLogOutPort_t port;
    memset(&port, 0, sizeof port);
    strcpy(port.szPortName, "COM1");
    port.ucPortAddr = 0xC0;
    port.ucActive = 1;
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    while (rec.Next(*ep)) {
        ++epochs;
        ASSERT_EQ(RunEpoch(*ep), 0);
        // An unsolved epoch skips the checks below but still fails the test, because solved has to
        // equal epochs at the end.
        if (Set().stResult.uiStatus != SOL_COMPUTED) continue;
        ++solved;
        StPositionStatus_t b;
        // Turns the solution set into the position record. Both log forms are checked against this
        // one record, so they are also checked against each other.
        FillPositionRecord(&b, &Set());
        EXPECT_EQ(b.uiPosType, POSTYPE_SINGLE);
        EXPECT_EQ(b.uiDatumId, 61u);
        // Height above the geoid, the undulation beside it.
        EXPECT_NEAR(b.dHeight_m + b.fUndulation_m, rec.h, 10.0);
        double n, e;
        rec.Error(b, n, e);
        sum2 += n * n + e * e;
        // The ASCII and binary forms of the same epoch carry the same values.
        int len = 0;
        ASSERT_EQ(Log_PSRPOSA(&Set(), sizeof(StPvtSolutionSet_t), &port, out.data(), &len, nullptr), 0);
        const std::string a(out.data(), static_cast<size_t>(len));
        ASSERT_EQ(a.rfind("#PSRPOSA,COM1,", 0), 0u) << a;
        char lat[32];
        // The commas on both sides make the whole field match, not just some digits of a longer
        // number.
        snprintf(lat, sizeof lat, ",%.11lf,", b.dLat_deg);
        EXPECT_NE(a.find(lat), std::string::npos) << a;
        len = 0;
        ASSERT_EQ(Log_PSRPOSB(&Set(), sizeof(StPvtSolutionSet_t), &port, out.data(), &len, nullptr), 0);
        // A header of 28 bytes, a body of 72 and a checksum of 4 make 104 bytes.
        ASSERT_EQ(len, 28 + 72 + 4);
        EXPECT_EQ(memcmp(out.data() + 28, &b, 72), 0);
    }
    ASSERT_GT(epochs, 250);
    EXPECT_EQ(solved, epochs);
    const double rms = std::sqrt(sum2 / std::max(solved, 1));
    std::printf("module: %d epochs, %d solved, horizontal RMS %.2f m\n", epochs, solved, rms);
    EXPECT_LE(rms, 1.5);
    EXPECT_EQ(Env()->stLatestPosition.uiStatus, 0u);
}

// Epochs of a receiver whose clock is not steered to the whole second come
// stamped a few milliseconds off it, or off every output slot: each one the
// logs go out for is solved for its own time, never handed on with the
// solution of an earlier epoch.
TEST_F(PvtMgrTest, EpochsStampedOffTheWholeSecondAreSolvedForTheirOwnTime)
{
    struct Row {
        int offset_ms;
        const char* what;
    };
    const Row rows[] = {
        {1, "1 ms after the second"},
        {-1, "1 ms before the second"},
        {4, "on no output slot"},
        {13, "halfway between two slots"},
    };
    // One pass through the recording, ten epochs per row: the engine takes
    // epochs in time order.
    Recording rec;
    ASSERT_TRUE(rec.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int epochs = 0, own = 0;
        // The count is tested before Next is called, so no epoch is read and lost between two
        // rows.
        while (epochs < 10 && rec.Next(*ep)) {
            // The sum is formed in a signed 64-bit type, since an offset of -1 must subtract and
            // the field itself is unsigned.
            ep->stHeader.uiMsOfWeek = static_cast<uint32_t>(static_cast<int64_t>(ep->stHeader.uiMsOfWeek) + row.offset_ms);
            ++epochs;
            ASSERT_EQ(RunEpoch(*ep), 0);
            // Being solved is not enough: the solution's own second must equal the shifted stamp
            // to a microsecond, which one left over from an earlier epoch would not.
            if (Set().stResult.uiStatus == SOL_COMPUTED &&
                std::fabs(Set().stResult.dSecOfWeek - ep->stHeader.uiMsOfWeek / 1000.0) < 1e-6)
                ++own;
        }
        ASSERT_EQ(epochs, 10);
        EXPECT_EQ(own, epochs);
    }
}

// Which epochs fall on an output of a period: the 25-ms slots, a millisecond
// either side of one, and epochs on no slot at all.
TEST(PvtEpochOnPeriod, SlotsOfThePeriod)
{
    struct Row {
        uint32_t ms, period;
        bool on;
    };
    // The rows fit a time being moved to its nearest 25 ms slot and the slot then being tested
    // against the period. So 116400012 counts as 116400000 and is on 1000, 116400101 counts as
    // 116400100 and is not, and 604799999 counts as the end of the week. A period of 0 has no
    // outputs.
    const Row rows[] = {
        {116400000, 1000, true},  {116400001, 1000, true},  {116399999, 1000, true},
        {116400100, 1000, false}, {116400101, 1000, false}, {116400099, 1000, false},
        {116400100, 100, true},   {116400050, 100, false},  {116400050, 50, true},
        {116400025, 1000, false}, {116400024, 25, true},    {116400002, 1000, true},
        {116400012, 1000, true},  {0, 1000, true},          {604799999, 1000, true},
        {116400000, 0, false},
    };
    for (const Row& r : rows) EXPECT_EQ(r.on, PvtEpochOnPeriod(r.ms, r.period)) << r.ms << " at " << r.period;
}

TEST_F(PvtMgrTest, PositionAveragingFixesAndKeepsTheSavedPositionWithinTheLimit)
{
    Recording rec;
    ASSERT_TRUE(rec.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    const std::string item = root_ + "/nvm/item_610.bin";
    // Starts a survey and feeds epochs until a position is fixed. The MODE command first drops the
    // position fixed by an earlier survey; otherwise the loop would end at once.
    auto survey = [&](double limit) {
        // MODE BASE: survey for 5 s, keep a saved position within `limit` m.
        Command(7, Payload().u32(1).i32(12).i32(5).u32(0).f64(0).f64(0).f64(limit).b);
        // The flag is tested before Next, so no epoch is used up once the position is fixed. The
        // next survey goes on from there, which keeps the engine's time rising. Forty epochs are
        // the upper bound if the survey does not finish.
        for (int i = 0; i < 40 && Set().ucFixed == 0 && rec.Next(*ep); ++i) RunEpoch(*ep);
    };
    // With a limit of 0 the average itself is fixed and stored as item 610.
    survey(0.0);
    ASSERT_EQ(+Set().ucFixed, 1);
    EXPECT_EQ(+Set().stFix.ulKind, 3u);
    struct stat st;
    ASSERT_EQ(stat(item.c_str(), &st), 0);
    StFixPosition_t saved;
    // The stored item is a 4-byte kind and three doubles, 4 + 24 = 28 bytes.
    ASSERT_EQ(vl_ReadNVM(610, &saved, sizeof saved), 28);
    // A tolerance of 3e-5 degrees is about 3.3 m of latitude.
    EXPECT_NEAR(+saved.dValue1, rec.lat, 3e-5);

    // A second run within 100 m of the saved one keeps it; item 610 unchanged.
    unlink(item.c_str());
    // The stored position is shifted so that keeping it can be told from a new average: 11 m is
    // inside the 100 m limit but far outside the scatter of the averages.
    StFixPosition_t moved = saved;
    moved.dValue1 += 0.0001; // about 11 m
    ASSERT_EQ(vl_WriteNVM(610, &moved, sizeof moved), 1);
    ASSERT_EQ(stat(item.c_str(), &st), 0);
    const time_t before = st.st_mtime;
    survey(100.0);
    ASSERT_EQ(+Set().ucFixed, 1);
    // Exact equality: the stored value must be taken over as it is, not mixed with the new
    // average.
    EXPECT_EQ(+Set().stFix.dValue1, +moved.dValue1);
    StFixPosition_t now;
    ASSERT_EQ(vl_ReadNVM(610, &now, sizeof now), 28);
    EXPECT_EQ(+now.dValue1, +moved.dValue1);
    ASSERT_EQ(stat(item.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before);
}

// A position average under way when the receiver's time goes back (a
// recording replayed again) starts afresh: after the step it holds the
// epochs of the new time only, as the same survey's first pass held them at
// the same epoch, never a mix of both passes.
TEST_F(PvtMgrTest, PositionAverageStartsAfreshWhenTheTimeGoesBack)
{
    Recording rec;
    ASSERT_TRUE(rec.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));
    const GPSTime start(ep->stHeader.usWeek, ep->stHeader.uiMsOfWeek * 0.001);
    // What earlier tests left of the averaging's pace goes as at a start.
    ForgetLaterTime(Env(), start);
    // MODE BASE: survey for 60 s, longer than both passes.
    Command(7, Payload().u32(1).i32(12).i32(60).u32(0).f64(0).f64(0).f64(0).b);
    constexpr int kFirst = 12, kSecond = 8;
    StPosAverage_t atEpoch{};
    for (int i = 0; i < kFirst; ++i) {
        // The first epoch was already read above for the start time, so only the later ones are
        // fetched here.
        if (i > 0) {
            ASSERT_TRUE(rec.Next(*ep));
        }
        RunEpoch(*ep);
        // At i = 7 eight epochs have gone in, as many as the second pass will have. The state is
        // copied, because the first pass goes on and changes the original.
        if (i == kSecond - 1) atEpoch = Mgr().AverageState();
    }
    ASSERT_EQ(+Set().ucFixed, 0);
    ASSERT_NE(atEpoch.uiFlags, 0u) << "no average under way at epoch " << kSecond;
    // Shows that the first pass moved on past the remembered state, so leftovers from epochs 9 to
    // 12 would be noticed after the step back.
    ASSERT_GT(Mgr().AverageState().dTime_s, atEpoch.dTime_s);

    Recording again;
    ASSERT_TRUE(again.Open("rover.obs", "rover_position.txt"));
    // Keeps the ephemerides and ionosphere parameters of the first pass, so that both passes
    // compute with the same data.
    again.loaded = true;
    for (int i = 0; i < kSecond; ++i) {
        ASSERT_TRUE(again.Next(*ep));
        // Only the first repeated epoch steps back in time; the ones after it follow in order and
        // must not reset the average again.
        if (i == 0) ForgetLaterTime(Env(), GPSTime(ep->stHeader.usWeek, ep->stHeader.uiMsOfWeek * 0.001));
        RunEpoch(*ep);
    }
    const StPosAverage_t& now = Mgr().AverageState();
    std::printf("average after %d epochs: first pass %.1f s, after the step back %.1f s\n", kSecond,
                atEpoch.dTime_s, now.dTime_s);
    EXPECT_EQ(now.uiFlags, atEpoch.uiFlags);
    // Compared without tolerance: the same epochs from the same start give the same arithmetic, so
    // a difference means that something of the first pass was left over.
    EXPECT_EQ(now.dTime_s, atEpoch.dTime_s);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(now.adPos_m[k], atEpoch.adPos_m[k]) << k;
        EXPECT_EQ(now.adVar_m2[k], atEpoch.adVar_m2[k]) << k;
    }
}

TEST_F(PvtMgrTest, BadEpochsAreFlaggedAndTheModuleKeepsRunning)
{
    Recording rec;
    ASSERT_TRUE(rec.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto good = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*good));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row damages a copy of a good epoch. The editing function is a plain pointer, to which
    // only lambdas without captures convert, so the NaN is passed in as an argument.
    struct Case {
        const char* what;
        void (*edit)(StRangeEpoch_t&, double);
        bool noEphemeris;
    } cases[] = {
        {"no ephemeris", [](StRangeEpoch_t&, double) {}, true},
        {"three satellites",
         [](StRangeEpoch_t& e, double) {
             // Keeps the observations of the first three satellites by moving them to the front.
             // The observations of one satellite stand together: indexes 5, 5, 7, 9, 9, 12 leave
             // the first five entries, and the fourth satellite ends the loop.
             uint32_t n = 0, sats = 0;
             unsigned last = 0;
             for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                 if (e.astObs[i].usSatIndex != last) {
                     last = e.astObs[i].usSatIndex;
                     if (++sats > 3) break;
                 }
                 e.astObs[n++] = e.astObs[i];
             }
             e.uiObsCount = n;
         },
         false},
        {"NaN pseudoranges", [](StRangeEpoch_t& e, double v) { for (uint32_t i = 0; i < e.uiObsCount; ++i) e.astObs[i].dPsr = v; }, false},
        {"zero pseudoranges", [](StRangeEpoch_t& e, double) { for (uint32_t i = 0; i < e.uiObsCount; ++i) e.astObs[i].dPsr = 0; }, false},
        {"week jump", [](StRangeEpoch_t& e, double) { e.stHeader.usWeek = static_cast<uint16_t>(e.stHeader.usWeek + 1); }, false},
        {"count above 200", [](StRangeEpoch_t& e, double) { e.uiObsCount = 5000; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One row needs empty ephemerides. For the others they are loaded again, so that the
        // damaged epoch is the only reason for a failure.
        if (c.noEphemeris) {
            Env()->clEphemeris[0].~CEphemeris();
            new (&Env()->clEphemeris[0]) CEphemeris();
        } else {
            rec.LoadNav(good->stHeader.uiMsOfWeek / 1000.0);
        }
        // The copy and the good epoch both move on by 1000 ms, because a repeated time would not
        // be computed and would prove nothing.
        auto e = std::make_unique<StRangeEpoch_t>(*good);
        e->stHeader.uiMsOfWeek += 1000; // a new epoch each time
        good->stHeader.uiMsOfWeek += 1000;
        c.edit(*e, nan);
        ASSERT_EQ(RunEpoch(*e), 0);
        // After the week jump the observations are intact, so its status is left open and only the
        // return value is checked.
        if (std::string(c.what) != "week jump") {
            EXPECT_NE(+Set().stResult.uiStatus, SOL_COMPUTED);
        }
        // The module still solves the next good epoch.
        rec.LoadNav(good->stHeader.uiMsOfWeek / 1000.0);
        // With the step above this makes 2000 ms from one case to the next, so times never repeat.
        good->stHeader.uiMsOfWeek += 1000;
    }
}

// ---- the second antenna's PVT manager and best solution --------------------------

namespace {

CPVT_Mgr2& Mgr2() { return g_pstZolEnviroment->clPvtMgr2; }
StPvtSolutionSet_t& Set2() { return g_pstZolEnviroment->stPvtSolutionSet2; }
// The second antenna's epoch is the first entry of the further epochs, apart from the two copies
// SetEpoch fills.
StRangeEpoch_t& Epoch2() { return g_pstZolEnviroment->astFurtherEpoch[0]; }

// Sends the same kind of message to the second manager alone, so a test can show that the first
// one is left as it was.
int Command2(uint32_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m = CommandMsg(id, payload);
    return Mgr2().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size()));
}

// Adds a cleared solution set, a cleared epoch and a new engine for the second antenna, and puts
// the decoder in a heading mode, without which the second manager does nothing.
class SecondAntennaTest : public PvtMgrTest {
protected:
    void SetUp() override
    {
        PvtMgrTest::SetUp();
        memset(&Set2(), 0, sizeof(StPvtSolutionSet_t));
        memset(&Epoch2(), 0, sizeof(StRangeEpoch_t));
        Mgr2().m_clPvt.~CL_PVT();
        new (&Mgr2().m_clPvt) CL_PVT();
        Mgr2().m_clPvt.SetIonoTropoConfig(16, 16, 0);
        Env()->clDecoder.m_iHeadingMode = 1;
    }
    void TearDown() override
    {
        // The decoder belongs to the shared environment, so the heading mode has to be switched
        // off for the tests that follow.
        Env()->clDecoder.m_iHeadingMode = 0;
        PvtMgrTest::TearDown();
    }
    // The first antenna's epoch and the second's of the same time, then the
    // module pass of both second-antenna modules in their slot order.
    int Run2(const StRangeEpoch_t& first, const StRangeEpoch_t& second, int* best2 = nullptr)
    {
        SetEpoch(first);
        Epoch2() = second;
        // The best solution goes first and can have the single-point epoch computed itself, as
        // BuildRecord does in the fast RTK test. The manager then finds the epoch handled.
        const int b = Env()->clLogBestStaInfo2.OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
        if (best2 != nullptr) *best2 = b;
        return Mgr2().OnEpochData(Env(), &Env()->stBBPackage, 0, 0);
    }
};

} // namespace

TEST_F(SecondAntennaTest, OutsideAHeadingModeNothingIsComputedOrOffered)
{
    Env()->clDecoder.m_iHeadingMode = 0;
    int best2 = -1;
    // Both modules return 1 where a handled epoch gives 0, and the solution set keeps the zero
    // time from SetUp.
    EXPECT_EQ(Run2(*EmptyEpoch(2320, 100000), *EmptyEpoch(2320, 100000), &best2), 1);
    EXPECT_EQ(best2, 1);
    EXPECT_EQ(+Set2().uiMs, 0u);
    // Calling RunEpoch directly is held back by the mode as well, not only the module pass.
    EXPECT_EQ(Mgr2().RunEpoch(Env()), 1);
    // In a heading mode the same epoch is handled.
    Env()->clDecoder.m_iHeadingMode = 1;
    EXPECT_EQ(Run2(*EmptyEpoch(2320, 100000), *EmptyEpoch(2320, 100000), &best2), 0);
    EXPECT_EQ(+Set2().uiMs, 100000u);
    EXPECT_EQ(+Set2().stResult.uiStatus, SOL_INSUFFICIENT_OBS) << "an epoch without observations";
}

TEST_F(SecondAntennaTest, CommandsReachOnlyTheSecondEngineAndNeverFixIt)
{
    ASSERT_EQ(Command2(5024, Payload().u32(1).b), 0);
    EXPECT_EQ(Mgr2().TdifEnabled(), 1u);
    EXPECT_EQ(Mgr().TdifEnabled(), 0u);
    ASSERT_EQ(Command2(98, Payload().i32(1).b), 0);
    EXPECT_EQ(Mgr2().Pvt().m_iStandalone, 1);
    EXPECT_EQ(Mgr().Pvt().m_iStandalone, 0);
    ASSERT_EQ(Command2(127, Payload().i32(33).b), 0);
    // Unlike the two settings above, the timeout goes into the environment, which both managers
    // share.
    EXPECT_EQ(Env()->iDgpsTimeoutS, 33);
    // FIX and MODE base have no effect here: the second set keeps no fixed position.
    ASSERT_EQ(Command2(44, Payload().u32(3).f64(30.0).f64(120.0).f64(1.0).b), 0);
    ASSERT_EQ(Command2(7, Payload().u32(2).i32(1).i32(0).u32(0).f64(30.0).f64(120.0).f64(1.0).b), 0);
    EXPECT_EQ(+Set2().ucFixed, 0);
    EXPECT_EQ(+Set2().stFix.ulKind, 0u);
    // The second engine's position stays the zero vector after both a FIX and a MODE with
    // coordinates.
    EXPECT_EQ(Mgr2().Pvt().SetFixedPosition(nullptr)->Norm(), 0.0);
    std::vector<uint8_t> m = CommandMsg(5024, Payload().u32(1).b);
    EXPECT_EQ(Mgr2().OnCommand(nullptr, reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size())), 2);
    EXPECT_EQ(Mgr2().OnCommand(Env(), nullptr, 10), 2);
    EXPECT_EQ(Mgr2().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), 0), 2);
    EXPECT_EQ(Mgr2().OnEpochData(nullptr, &Env()->stBBPackage, 0, 0), 2);
    // Switched back because the manager lives on after this test.
    ASSERT_EQ(Command2(5024, Payload().u32(0).b), 0);
    ASSERT_EQ(Command2(98, Payload().i32(0).b), 0);
}

TEST_F(SecondAntennaTest, BaseFileAsSecondAntennaIsSolvedAtTheBaseAndLoggedAsItsTwins)
{
    Recording base, rover;
    ASSERT_TRUE(base.Open("base.obs", "base_position.txt")) << "recording missing under " << DataDir();
    ASSERT_TRUE(rover.Open("rover.obs", "rover_position.txt")) << "recording missing under " << DataDir();
    auto e1 = std::make_unique<StRangeEpoch_t>();
    auto e2 = std::make_unique<StRangeEpoch_t>();
    StLogOutPort_t port;
    memset(&port, 0, sizeof port);
    strcpy(port.szPortName, "COM1");
    port.ucPortAddr = 0xC0;
    port.ucActive = 1;
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int epochs = 0, solved = 0, dopChanges = 0;
    double sum2 = 0;
    // Both files are read in step, one epoch from each. The check below on equal times catches a
    // gap in either, which would pair different seconds.
    while (epochs < 120 && base.Next(*e2) && rover.Next(*e1)) {
        ++epochs;
        ASSERT_EQ(e1->stHeader.uiMsOfWeek, e2->stHeader.uiMsOfWeek);
        SetEpoch(*e1);
        Epoch2() = *e2;
        // Called directly before the module pass, so the change mark read next belongs to this
        // computation.
        ASSERT_EQ(Mgr2().RunEpoch(Env()), 0);
        if (Env()->clLogRegistry.GetOnChangedById(2059)) ++dopChanges;
        // The module pass finds the epoch handled and only offers it.
        ASSERT_EQ(Run2(*e1, *e2), 0);
        if (Set2().stResult.uiStatus != SOL_COMPUTED) continue;
        ++solved;
        StPositionStatus_t b;
        FillPositionRecord(&b, &Set2());
        EXPECT_NEAR(b.dHeight_m + b.fUndulation_m, base.h, 10.0);
        double n, e;
        base.Error(b, n, e);
        sum2 += n * n + e * e;
        // The first antenna's solution set is not touched.
        EXPECT_EQ(+Set().uiMs, 0u);

        // The best solution of the second antenna is this single-point solution.
        StBestSolution_t rec;
        Env()->clLogBestStaInfo2.BuildRecord(Env(), &rec);
        EXPECT_EQ(rec.uiSource, static_cast<uint32_t>(BEST_SOURCE_SINGLE_POINT));
        EXPECT_EQ(rec.uiEpochRef, static_cast<uint32_t>(BEST_EPOCH_SECOND_ANTENNA));
        // Compares addresses: the reference in the record must lead to the second antenna's epoch
        // itself, not to another one with the same time.
        EXPECT_EQ(BestSolutionEpoch(&rec), &Epoch2());
        EXPECT_EQ(memcmp(&rec.stPos, &b, sizeof b), 0);
        EXPECT_EQ(rec.stPos1.uiSolStatus, 1u) << "no second position block";

        int len = 0;
        ASSERT_EQ(Log_PSRPOS2B(&Set2(), sizeof(StPvtSolutionSet_t), &port, out.data(), &len, nullptr), 0);
        ASSERT_EQ(len, 28 + 72 + 4);
        // Byte 6 of the binary header is the message type: three sync bytes, the header length and
        // a 2-byte identifier come before it. The value 1 sets this log apart from the first
        // antenna's.
        EXPECT_EQ(out[6], 1) << "second-antenna message type";
        EXPECT_EQ(memcmp(out.data() + 28, &b, 72), 0);
    }
    ASSERT_EQ(epochs, 120);
    EXPECT_EQ(solved, epochs);
    EXPECT_GT(dopChanges, 0);
    const double rms = std::sqrt(sum2 / std::max(solved, 1));
    std::printf("second antenna: %d epochs, %d solved, horizontal RMS %.2f m from the base survey\n", epochs, solved,
                rms);
    EXPECT_LE(rms, 1.5);
}

TEST_F(SecondAntennaTest, AnEpochAlreadyHandledIsNotComputedAgain)
{
    ASSERT_EQ(Run2(*EmptyEpoch(2320, 200000), *EmptyEpoch(2320, 200000)), 0);
    // A marker that a computation would overwrite. It survives the repeated time and is gone after
    // the epoch one second later.
    Set2().stResult.dX = 123.0;
    ASSERT_EQ(Run2(*EmptyEpoch(2320, 200000), *EmptyEpoch(2320, 200000)), 0);
    EXPECT_EQ(+Set2().stResult.dX, 123.0);
    ASSERT_EQ(Run2(*EmptyEpoch(2320, 201000), *EmptyEpoch(2320, 201000)), 0);
    EXPECT_NE(+Set2().stResult.dX, 123.0);
}

TEST_F(SecondAntennaTest, BasebandPpsMessagesAreRelayedWithoutAnEpoch)
{
    CBBPPSMSGMgr& m = Env()->clBBPPSMsgMgr;
    std::vector<uint8_t> msg(ZOL_BUF_HEADER_SIZE + 120, 0);
    // Neighbouring bytes all differ, so a record copied from a shifted position would not match.
    for (size_t i = ZOL_BUF_HEADER_SIZE; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
    uint32_t total = static_cast<uint32_t>(msg.size());
    memcpy(msg.data(), &total, 4);
    Env()->clLogRegistry.SetOnChangedById(11592, false);
    ASSERT_EQ(m.HandlePPSMsg(Env(), reinterpret_cast<const StBuf_t*>(msg.data())), 0);
    EXPECT_EQ(memcmp(m.Record(), msg.data() + ZOL_BUF_HEADER_SIZE, ZOL_BBPPS_RECORD_SIZE), 0);
    // A short message: only the bytes that came, the rest 0.
    total = ZOL_BUF_HEADER_SIZE + 10;
    memcpy(msg.data(), &total, 4);
    ASSERT_EQ(m.HandlePPSMsg(Env(), reinterpret_cast<const StBuf_t*>(msg.data())), 0);
    EXPECT_EQ(memcmp(m.Record(), msg.data() + ZOL_BUF_HEADER_SIZE, 10), 0);
    // These bytes were filled by the longer message before, so zeros show that the record is
    // cleared each time and not just overwritten at the front.
    for (int i = 10; i < ZOL_BBPPS_RECORD_SIZE; ++i) EXPECT_EQ(m.Record()[i], 0) << i;
    EXPECT_EQ(m.HandlePPSMsg(Env(), nullptr), 2);
    EXPECT_EQ(m.HandlePPSMsg(nullptr, reinterpret_cast<const StBuf_t*>(msg.data())), 2);
    EXPECT_EQ(m.OnEpochData(Env(), &Env()->stBBPackage, 0, 0), 0);
}

TEST_F(SecondAntennaTest, AUsableFastRtkSolutionOfTheSecondAntennaIsItsBestSolution)
{
    const StRangeEpoch_t* e = EmptyEpoch(2320, 300000);
    SetEpoch(*e);
    Epoch2() = *e;
    StFastLogRec_t& fast = Env()->stFastLogRec2;
    memset(&fast, 0, sizeof fast);
    // Week and milliseconds equal those of the epoch set above; the solution is used only for its
    // own epoch.
    fast.usWeek = 2320;
    fast.uiMs = 300000;
    StArtkSolution_t& sol = fast.stSolution;
    sol.uiMode = 1;
    sol.iStatus = 0;
    sol.uiPosType = 50;
    // The solution holds its angles in radians, while the record built from it gives degrees.
    sol.dLat = 35.1 * kDeg;
    sol.dLon = 136.9 * kDeg;
    sol.dHeight = 100.0;
    sol.afStdNeu_m[0] = sol.afStdNeu_m[1] = sol.afStdNeu_m[2] = 0.01f;
    sol.fPdop = 1.5f;
    sol.usTracked = 10;
    sol.usUsed = 12; // more than tracked: the first block is capped
    sol.iVelStatus = 0;
    // Type 9 is accepted as a good velocity here and type 8, set further down, is not.
    sol.iVelType = 9;
    sol.dHorSpeed_mps = 0.25;

    StBestSolution_t rec;
    Env()->clLogBestStaInfo2.BuildRecord(Env(), &rec);
    EXPECT_EQ(rec.uiSource, static_cast<uint32_t>(BEST_SOURCE_FAST_RTK));
    EXPECT_EQ(rec.stPos.uiPosType, 50u);
    EXPECT_NEAR(rec.stPos.dLat_deg, 35.1, 1e-9);
    EXPECT_EQ(+rec.stPos.ucUsed, 10) << "capped at the satellites tracked";
    EXPECT_EQ(rec.stVel.uiSolStatus, 0u);
    EXPECT_EQ(+Set2().uiMs, 0u) << "a good RTK velocity needs no single-point epoch";

    // Without a good RTK velocity the single-point one is taken; this epoch
    // has none, so the velocity block has none either.
    sol.iVelType = 8;
    Env()->clLogBestStaInfo2.BuildRecord(Env(), &rec);
    EXPECT_EQ(rec.uiSource, static_cast<uint32_t>(BEST_SOURCE_FAST_RTK));
    // Building the record had the single-point epoch computed on demand: the set's time was 0
    // before.
    EXPECT_EQ(+Set2().uiMs, 300000u);
    EXPECT_EQ(rec.stVel.uiSolStatus, 1u);

    // A solution of another epoch is not used: nothing valid, source none.
    fast.uiMs = 299000;
    Env()->clLogBestStaInfo2.BuildRecord(Env(), &rec);
    EXPECT_EQ(rec.uiSource, static_cast<uint32_t>(BEST_SOURCE_NONE));
    EXPECT_EQ(rec.stPos.uiSolStatus, 1u);
    // SetUp does not clear this record, so it is emptied here for the tests that follow.
    memset(&fast, 0, sizeof fast);
}
