// Baseband packages through ZOLMain's message handler: the intake wired to
// the environment, the module pass over complete epochs, the epoch
// bookkeeping around it, and the navigation data restored from NVM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "devices/testsupport/bb_package_builder.h"
#include "main/dispatch/ZolMain.h"
#include "main/env/EnvInit.h"
#include "main/env/EpochBook.h"
#include "main/env/NavRestore.h"
#include "main/env/ZolEnvironment.h"
#include "main/tests/RtcmDecModule.h"
#include "common/util/RepeatedLine.h"
#include "rtcm/rtcm3/RTCMEphemDecode.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

using namespace bbtest;

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// Records what each epoch looked like to the modules.
class CEpochProbe : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t*, const StBuf_t*, int) override { return 0; }
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* pkg, int, int) override
    {
        ++epochs;
        times.push_back(env->stRangeEpochEngine.stHeader.uiMsOfWeek);
        lastObs = env->stRangeEpochEngine.uiObsCount;
        sats.clear();
        for (uint32_t i = 0; i < lastObs && i < MAX_RANGE_OBS; ++i) sats.push_back(env->stRangeEpochEngine.astObs[i].usSatIndex);
        codes.clear();
        for (uint32_t i = 0; i < lastObs && i < MAX_RANGE_OBS; ++i) codes.push_back(+env->stRangeEpochEngine.astObs[i].dPsr);
        gpsEphChanged = env->stNavStores.astGpsEph[4].stFlags.ucChanged;
        sawPackage = pkg == &env->stBBPackage;
        return 0;
    }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    int epochs = 0;
    std::vector<uint32_t> times;   // ms of week of each epoch the modules got
    uint32_t lastObs = 0;
    std::vector<int> sats;
    std::vector<double> codes;   // the codes the engines got, in the epoch's order
    uint8_t gpsEphChanged = 0;
    bool sawPackage = false;
};

class BBDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        unsetenv("ZOL_RESET_IMAGE");
        vl_InitNVM(0);
        static CComm s_comm("ZOLMain", 0);   // never registered: nothing leaves the process
        StZolEnviroment_t* env = Env();
        env->pclZolComm = &s_comm;
        ModuleTable_Init(&env->stModuleTable);
        ModuleTable_Register(&env->stModuleTable, &probe_);
        env->iPortectedTime = 0;
        env->iLeapSeconds = 18;
        env->iCurrentBBPeriod = 1000;
        env->iDualAntennaMode = 0;
        env->usLastFineWeek = 0;
        env->uiLastFineMs = 0;
        env->uiLastNoTimeSecond = 0;
        env->aucLockout[0] = 0;
        std::memset(&env->stSignalMask, 0, sizeof(env->stSignalMask));
        std::memset(&env->stNavStores, 0, sizeof(env->stNavStores));
        std::memset(&env->stRangeEpochEngine, 0, sizeof(env->stRangeEpochEngine));
        std::memset(env->aucSatVisRecord, 0, sizeof(env->aucSatVisRecord));
        for (StSatVisTableEntry_t& e : env->astSatVis) {
            std::memset(&e, 0, sizeof(e));
            e.dTime_s = -1.0;
        }
        epochsBefore_ = env->ullEpochCount;
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        zoltest::RemoveTree(root_);
    }
    int SendPackage(const Package& p)
    {
        const std::vector<uint8_t> pkg = p.Build();
        msg_.assign(ZOL_BUF_HEADER_SIZE + 8, '\0');
        msg_.append(reinterpret_cast<const char*>(pkg.data()), pkg.size());
        StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg_[0]);
        b->uiSize = static_cast<uint32_t>(msg_.size());
        b->uiType = ECommDataTyp_BBPKG;
        b->uiSeq = 41;
        std::strncpy(b->szDevName, "ZOLBBController", 31);
        return dev_.ProcessMsg(b);
    }
    std::string Log() const
    {
        std::ifstream f(root_ + "/syslog.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string root_;
    std::string msg_;
    CZolMain dev_;
    CEpochProbe probe_;
    uint64_t epochsBefore_ = 0;
};

TEST_F(BBDispatch, CompleteEpochReachesTheModulesAndIsCopiedForTheEngines)
{
    Package p;
    p.rateHz = 5;
    p.Add(RangeMsg({Obs(3, Status(0, 0)), Obs(40, Status(1, 0))}, 2200, 10000));
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_EQ(dev_.GetNextBBSeq(), 42u);
    EXPECT_EQ(probe_.epochs, 1);
    EXPECT_TRUE(probe_.sawPackage);
    EXPECT_EQ(probe_.lastObs, 2u);
    EXPECT_EQ(Env()->ullEpochCount, epochsBefore_ + 1);
    EXPECT_EQ(Env()->iCurrentBBPeriod, 200);   // the baseband's own rate
    EXPECT_EQ(Env()->stHeaderTemplate.usWeek, 2200);
    EXPECT_EQ(Env()->stHeaderTemplate.uiMs, 10000u);
}

// Locked-out satellites never reach the engines: a whole system by its
// satellite-number range, or single satellites by their flags.
TEST_F(BBDispatch, LockedOutSatellitesAreTakenOutOfWhatTheEnginesSee)
{
    // Satellite numbers at both ends of every system's range and just outside.
    const std::vector<int> kAll = {5, 37, 38, 61, 62, 74, 75, 110, 111, 160, 161, 170, 223};
    struct Case {
        const char* what;
        int systemByte; // 1 GPS, 2 BDS, 3 GLONASS, 4 Galileo; 0 none
        std::vector<int> flagged;
        std::vector<int> kept;
    };
    const std::vector<Case> cases = {
        {"switch on, nothing locked", 0, {}, kAll},
        {"GPS", 1, {}, {38, 61, 62, 74, 75, 110, 111, 160, 161, 170, 223}},
        {"BDS", 2, {}, {5, 37, 38, 61, 62, 74, 75, 110, 111, 160}},
        {"GLONASS", 3, {}, {5, 37, 62, 74, 75, 110, 111, 160, 161, 170, 223}},
        {"Galileo", 4, {}, {5, 37, 38, 61, 62, 74, 111, 160, 161, 170, 223}},
        {"satellites 5 and 170", 0, {5, 170}, {37, 38, 61, 62, 74, 75, 110, 111, 160, 161, 223}},
    };
    uint32_t ms = 100000;
    for (const Case& c : cases) {
        uint8_t* lo = Env()->aucLockout;
        std::memset(lo, 0, ZOL_LOCKOUT_SIZE);
        lo[0] = 1;
        if (c.systemByte != 0) lo[c.systemByte] = 1;
        const uint16_t count = static_cast<uint16_t>(c.flagged.size());
        std::memcpy(lo + 5, &count, sizeof(count));
        for (int sat : c.flagged) lo[7 + sat] = 1;

        std::vector<Bytes> obs;
        for (int sat : kAll) obs.push_back(Obs(static_cast<uint16_t>(sat), Status(0, 0)));
        Package p;
        p.Add(RangeMsg(obs, 2200, static_cast<int32_t>(ms += 1000)));
        ASSERT_EQ(SendPackage(p), 0) << c.what;
        EXPECT_EQ(probe_.sats, c.kept) << c.what;
    }
    // With the switch off the flags are not looked at.
    Env()->aucLockout[0] = 0;
    std::vector<Bytes> obs;
    for (int sat : kAll) obs.push_back(Obs(static_cast<uint16_t>(sat), Status(0, 0)));
    Package p;
    p.Add(RangeMsg(obs, 2200, static_cast<int32_t>(ms += 1000)));
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_EQ(probe_.sats, kAll);
}

TEST_F(BBDispatch, PackagesWithoutAnEpochOrOfAnotherStreamStartNoPass)
{
    Package frames;
    frames.Add(Msg(BBMSG_TIMEHEADER));
    ASSERT_EQ(SendPackage(frames), 0);
    EXPECT_EQ(probe_.epochs, 0);

    Package second;
    second.source = 1;
    second.Add(RangeMsg({Obs(7, Status(0, 0))}, 2200, 20000));
    ASSERT_EQ(SendPackage(second), 0);
    EXPECT_EQ(probe_.epochs, 0);
    EXPECT_EQ(Env()->astFurtherEpoch[0].astObs[0].usSatIndex, 7);
}

TEST_F(BBDispatch, RepeatedFineTimeIsDroppedAndEpochsWithoutTimePassOncePerSecond)
{
    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 30000));
    ASSERT_EQ(SendPackage(p), 0);
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_EQ(probe_.epochs, 1);
    EXPECT_NE(Log().find("Last time is (2200,30000) ,current is (2200,30000) 0"), std::string::npos);

    Package none;
    none.Add(RangeMsg({Obs(3, Status(0, 0))}, 0, 0));
    ASSERT_EQ(SendPackage(none), 0);
    ASSERT_EQ(SendPackage(none), 0);
    EXPECT_LE(probe_.epochs, 3);
    EXPECT_GE(probe_.epochs, 2);
}

// One rule for an epoch behind the last one: up to half a second behind it
// is late (a half epoch queued behind the next whole one) and never reaches
// the modules; further behind, the receiver's time went back: the epoch is
// handled, and what the environment kept of the later time (the newest base
// epoch's time, the station time the RTK engine used, its refusal of the
// station) is dropped.
TEST_F(BBDispatch, LateEpochIsLeftOutAndAStepBackIsTaken)
{
    auto send = [&](int32_t ms) {
        Package p;
        p.rateHz = 20;
        p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, ms));
        ASSERT_EQ(SendPackage(p), 0);
    };
    send(40000);
    send(40050);
    send(40025);   // a period behind
    send(40100);
    send(39600);   // half a second behind
    EXPECT_EQ(probe_.times, (std::vector<uint32_t>{40000, 40050, 40100}));
    EXPECT_NE(Log().find("Epoch 2200/40.025 came after 2200/40.050: left out"), std::string::npos) << Log();
    // Said once a minute with the count, not at each late epoch.
    EXPECT_EQ(Log().find("Epoch 2200/39.600 came after"), std::string::npos) << Log();

    Env()->dNewestBaseTime = 2200 * 604800.0 + 40.1;
    Env()->dEngineBaseTime = 2200 * 604800.0 + 40.0;
    Env()->iEngineRefusesBase = 1;
    send(39599);   // a step back
    send(39650);
    EXPECT_EQ(probe_.times, (std::vector<uint32_t>{40000, 40050, 40100, 39599, 39650}));
    EXPECT_EQ(Env()->dNewestBaseTime, 0.0);
    EXPECT_EQ(Env()->dEngineBaseTime, 0.0);
    EXPECT_EQ(Env()->iEngineRefusesBase, 0);
}

// The codes the engines get are carrier-smoothed, each with the history of
// its channel. When the receiver's time goes back (a recording replayed
// again) that history belongs to the later time: the second pass gets the
// codes of the first, epoch by epoch, as a fresh receiver would. The
// carrier phases here run on across the step without a slip the smoother
// could see, as those of a recording replayed again may.
TEST_F(BBDispatch, CodeSmoothingStartsAgainWhenTheTimeGoesBack)
{
    Env()->iPreprocessorOn = 1;
    const uint32_t locked = Status(0, 0) | (1u << 12) | (3u << 10);
    const uint32_t lockedL2 = Status(0, 5) | (1u << 12) | (3u << 10);
    constexpr double kL1_m = 299792458.0 / 1575.42e6, kL2_m = 299792458.0 / 1227.60e6;
    auto pass = [&](std::vector<std::vector<double>>* codes) {
        for (int k = 0; k < 10; ++k) {
            const double range = 21000000.0 + 100.0 * k, noise = (k % 3 - 1) * 3.0;
            Package p;
            p.rateHz = 1;
            p.Add(RangeMsg({Obs(29, locked, range + noise, range / kL1_m), Obs(29, lockedL2, range - noise, range / kL2_m)},
                           2200, 500000000 + 1000 * k));
            ASSERT_EQ(SendPackage(p), 0);
            codes->push_back(probe_.codes);
        }
    };
    std::vector<std::vector<double>> first, second;
    ASSERT_NO_FATAL_FAILURE(pass(&first));
    ASSERT_NO_FATAL_FAILURE(pass(&second));   // 10 s back
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(first[0].size(), 2u);
    EXPECT_GT(std::fabs(first[9][0] - (21000900.0 - 3.0)), 0.1) << "the codes were smoothed";
    for (size_t k = 0; k < first.size(); ++k) {
        ASSERT_EQ(second[k].size(), first[k].size()) << "epoch " << k;
        for (size_t i = 0; i < first[k].size(); ++i)
            EXPECT_NEAR(second[k][i], first[k][i], 1e-6) << "epoch " << k << " of the second pass, code " << i;
    }
}

// A late epoch left out leaves the receiver's epoch as the newer one: the
// observations and the time the logs made after it carry are the newer
// epoch's, never the late one's (dated before what went out already).
TEST_F(BBDispatch, LateEpochLeavesTheNewerEpochStanding)
{
    auto send = [&](int32_t ms, unsigned sat) {
        Package p;
        p.rateHz = 20;
        p.Add(RangeMsg({Obs(sat, Status(0, 0))}, 2200, ms));
        ASSERT_EQ(SendPackage(p), 0);
    };
    send(50000, 3);
    send(50050, 3);
    send(50025, 7); // a period behind, left out
    EXPECT_EQ(probe_.times, (std::vector<uint32_t>{50000, 50050}));
    EXPECT_EQ(Env()->stRangeEpoch.stHeader.uiMsOfWeek, 50050u);
    ASSERT_GE(Env()->stRangeEpoch.uiObsCount, 1u);
    EXPECT_EQ(Env()->stRangeEpoch.astObs[0].usSatIndex, 3u);
}

TEST_F(BBDispatch, NewNavigationDataIsMarkedForOneEpochOnly)
{
    StGpsEphem_t eph{};
    eph.uSatIndex = 5;
    eph.uIode1 = 9;
    eph.uWeek = 2200;
    eph.dToe = 36000.0;
    eph.dToc = 36000.0;
    Msg m(BBMSG_GPSEPH, 2200, 36000000, 1);
    m.body.raw(EphEntry(5, eph));
    Package p;
    p.Add(m).Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 36000000));
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_EQ(probe_.gpsEphChanged, 1);   // seen as new by the modules
    const StGpsEphCell_t& c = Env()->stNavStores.astGpsEph[4];
    EXPECT_EQ(c.stFlags.ucChanged, 0);    // cleared after the pass
    EXPECT_EQ(c.stFlags.ucPresent, 1);
}

TEST_F(BBDispatch, StaleEphemeridesAreDroppedAtAFineTimeEpoch)
{
    StBBNavStores_t& nav = Env()->stNavStores;
    nav.astGpsEph[0].stEph.uWeek = 2200;
    nav.astGpsEph[0].stEph.dToe = 100000.0 - 10801.0;   // 3 h 1 s before the epoch
    nav.astGpsEph[0].stFlags.ucPresent = 1;
    nav.astGpsEph[1].stEph.uWeek = 2200;
    nav.astGpsEph[1].stEph.dToe = 100000.0 - 10800.0;
    nav.astGpsEph[1].stFlags.ucPresent = 1;
    // GLONASS serves 1 h around tb, as its orbit is computed over.
    nav.astGloEph[0].stEph.usEphWeek = 2200;
    nav.astGloEph[0].stEph.uEphTimeMs = (100000 - 3600) * 1000;   // 1 h: kept
    nav.astGloEph[0].stFlags.ucPresent = 1;
    nav.astGloEph[1].stEph.usEphWeek = 2200;
    nav.astGloEph[1].stEph.uEphTimeMs = (100000 - 3601) * 1000;   // 1 h 1 s: dropped
    nav.astGloEph[1].stFlags.ucPresent = 1;
    Package p;
    p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 100000000));
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_EQ(nav.astGpsEph[0].stFlags.ucPresent, 0);
    EXPECT_EQ(nav.astGpsEph[1].stFlags.ucPresent, 1);
    EXPECT_EQ(nav.astGloEph[0].stFlags.ucPresent, 1);
    EXPECT_EQ(nav.astGloEph[1].stFlags.ucPresent, 0);
}

TEST_F(BBDispatch, VisibilityRecordHoldsTheTrackedSatellites)
{
    Msg vis(BBMSG_SATVIS_0, 2200, 50000, 2);
    vis.body.raw(SatVis(3, 4, 0, 45.0, 120.0)).raw(SatVis(9, 4, 0, 10.0, 20.0));
    Package p;
    p.Add(vis).Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, 50000));
    ASSERT_EQ(SendPackage(p), 0);
    const uint8_t* rec = Env()->aucSatVisRecord;
    uint32_t count;
    std::memcpy(&count, rec + 36, 4);
    ASSERT_EQ(count, 1u);   // satellite 9 is reported but not tracked
    StSatVisEntry_t e;
    std::memcpy(&e, rec + 40, sizeof(e));
    EXPECT_EQ(e.usSatIndex, 3);
    EXPECT_DOUBLE_EQ(e.dElevation_deg, 45.0);
    EXPECT_DOUBLE_EQ(Env()->astSatVis[8].stEntry.dElevation_deg, 10.0);
}

TEST_F(BBDispatch, VisibilityReportsOlderThan600sLeaveTheRecordEvenWhileTracked)
{
    const double epoch = 2200 * 604800.0 + 50000.0;
    StSatVisTableEntry_t& old = Env()->astSatVis[4];      // satellite 5: 601 s old
    old.dTime_s = epoch - 601.0;
    old.stEntry.usSatIndex = 5;
    old.stEntry.dElevation_deg = 30.0;
    StSatVisTableEntry_t& recent = Env()->astSatVis[5];   // satellite 6: 600 s old
    recent.dTime_s = epoch - 600.0;
    recent.stEntry.usSatIndex = 6;
    recent.stEntry.dElevation_deg = 20.0;
    Package p;
    p.Add(RangeMsg({Obs(5, Status(0, 0)), Obs(6, Status(0, 0))}, 2200, 50000000));
    ASSERT_EQ(SendPackage(p), 0);
    EXPECT_DOUBLE_EQ(old.dTime_s, -1.0);
    EXPECT_DOUBLE_EQ(old.stEntry.dElevation_deg, -90.0);
    uint32_t count;
    std::memcpy(&count, Env()->aucSatVisRecord + 36, 4);
    ASSERT_EQ(count, 1u);
    StSatVisEntry_t e;
    std::memcpy(&e, Env()->aucSatVisRecord + 40, sizeof(e));
    EXPECT_EQ(e.usSatIndex, 6);
    EXPECT_EQ(Env()->astSatVis[4].uiTracked, 0u);   // marks are cleared after the walk
}

TEST_F(BBDispatch, ShortPackageMessageIsDropped)
{
    msg_.assign(ZOL_BUF_HEADER_SIZE + 4, '\0');
    StBuf_t* b = reinterpret_cast<StBuf_t*>(&msg_[0]);
    b->uiSize = static_cast<uint32_t>(msg_.size());
    b->uiType = ECommDataTyp_BBPKG;
    EXPECT_EQ(dev_.ProcessMsg(b), 0);
    EXPECT_EQ(probe_.epochs, 0);
    EXPECT_NE(Log().find("BB package message of 56 bytes dropped"), std::string::npos);
}

TEST_F(BBDispatch, NavigationDataRestoredFromNvmOnlyWithItsExactLength)
{
    StGpsEphem_t eph{};
    eph.uSatIndex = 2;
    eph.uIode1 = 77;
    eph.uWeek = eph.uZWeek = 2300; // a record with a plausible week
    ASSERT_NE(vl_WriteNVM(131, &eph, sizeof(eph)), 0);
    ASSERT_NE(vl_WriteNVM(132, &eph, sizeof(eph) - 1), 0);
    RestoreNavDataFromNVM(129, Env());
    const StGpsEphCell_t& c = Env()->stNavStores.astGpsEph[1];
    EXPECT_EQ(c.stFlags.ucPresent, 1);
    EXPECT_EQ(c.stFlags.ucChanged, 1);
    EXPECT_EQ(+c.stEph.uIode1, 77u);
    EXPECT_EQ(Env()->stNavStores.astGpsEph[2].stFlags.ucPresent, 0);
    EXPECT_EQ(Env()->stNavStores.astGpsEph[0].stFlags.ucPresent, 0);
}

}  // namespace

namespace {

constexpr uint32_t kLockBits = (1u << 12) | (1u << 11) | (1u << 10);

} // namespace

// The engines' copy of the epoch carries the smoothed codes while the
// preprocessor is on; the epoch as parsed is never changed.
TEST_F(BBDispatch, PreprocessorSwitchDecidesWhatTheEnginesGet)
{
    StZolEnviroment_t* env = Env();
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        env->iPreprocessorOn = on;
        Package p;
        p.Add(RangeMsg({Obs(3, Status(0, 0) | kLockBits, 21000000.0, 21000000.0 / 0.19029367279836487),
                        Obs(3, Status(0, 5) | kLockBits, 21000000.5, 21000000.0 / 0.24421021342456825)},
                       2200, 20000 + on * 1000));
        ASSERT_EQ(SendPackage(p), 0);
        ASSERT_EQ(env->stRangeEpochEngine.uiObsCount, 2u);
        const uint32_t bit = on ? (1u << 29) : 0u;
        EXPECT_EQ(env->stRangeEpochEngine.astObs[0].uiTrackStatus & (1u << 29), bit);
        EXPECT_EQ(env->stRangeEpochEngine.astObs[1].uiTrackStatus & (1u << 29), bit);
        EXPECT_EQ(env->stRangeEpoch.astObs[0].uiTrackStatus & (1u << 29), 0u);
    }
}

// CONFIG PSRSMOOTH switches the preprocessor.
TEST_F(BBDispatch, SmoothingCommandSwitchesThePreprocessor)
{
    StZolEnviroment_t* env = Env();
    std::vector<char> rec(ZOL_CMD_HEADER_SIZE + 4, 0);
    StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(rec.data());
    c->uiCmdId = 1013;
    std::strcpy(c->szCmdText, "CONFIG PSRSMOOTH DISABLE\r\n");
    for (uint32_t word : {0u, 1u, 0u}) {
        std::memcpy(rec.data() + ZOL_CMD_HEADER_SIZE, &word, 4);
        CreateSaveConfigCmds(nullptr, c, 4);
        EXPECT_EQ(env->iPreprocessorOn, static_cast<int>(word));
    }
    env->iPreprocessorOn = 1;
}

namespace {

// ---- the system log's counts of repeated lines ----------------------------

// The clock the repeated lines count on, driven by the test: no wall-clock
// waits, and minutes pass in a moment.
uint64_t g_ullTestNowMs = 0;
uint64_t TestNowMs() { return g_ullTestNowMs; }

class SysLogCounts : public BBDispatch {
protected:
    void SetUp() override
    {
        BBDispatch::SetUp();
        ResetDecoderModuleToFresh(Env());
        g_ullTestNowMs = 5000000;
        SetRepeatedLineClock(TestNowMs);
    }
    void TearDown() override
    {
        SetRepeatedLineClock(nullptr);
        BBDispatch::TearDown();
    }

public:
    void Epoch(int32_t ms)
    {
        Package p;
        p.Add(RangeMsg({Obs(3, Status(0, 0))}, 2200, ms));
        ASSERT_EQ(SendPackage(p), 0);
    }
    // A GPS ephemeris of satellite 5 with every field 0: no orbit at all,
    // refused and counted.
    static int RefusedEphemeris()
    {
        std::vector<unsigned char> body(RTCM_EPH_1019_BYTES, 0);
        body[0] = 1019 >> 4;
        body[1] = static_cast<unsigned char>(((1019 & 0xF) << 4) | (5 >> 2));
        body[2] = static_cast<unsigned char>((5 & 0x3) << 6);
        const std::vector<unsigned char> f = ModuleFrame(ERtcmFrameKind_RTCM30, 1019, body);
        return Env()->clDecoder.OnRtcmData(Env(), f.data(), static_cast<int>(f.size()));
    }
    // The counts the lines of one kind carry, in order.
    std::vector<uint32_t> Counts(const std::regex& count) const
    {
        std::vector<uint32_t> v;
        const std::string log = Log();
        for (std::sregex_iterator it(log.begin(), log.end(), count), end; it != end; ++it)
            v.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str())));
        return v;
    }
};

// One table over the fixture: each row drives the receiver second by second
// (an epoch, what else came in that second, then the pass the message loop
// runs between messages) and holds its lines to "the first at once, then one
// a minute with the count": the counts add up to the times the condition
// came, and the last is written within a minute of the time before it was
// left unsaid, with nothing more coming.
TEST_F(SysLogCounts, RepeatedConditionsAreSaidOnceThenCountedEachMinuteToTheLastCount)
{
    struct Row {
        const char* what;
        int seconds;                                          // driven, one epoch each
        std::function<uint32_t(SysLogCounts&, int)> second;   // the second's input; the times the condition came
        const char* count;                                    // the line with its count, as a pattern
        size_t lines;                                         // lines of the condition, the first included
        int lastBy;                                           // the second by which the last line is written
    } const rows[] = {
        // Epochs 0, 10, 1, 11, 2, 12, ...: a 9-s step back at every other
        // epoch for 3 minutes, then epochs that go on forward for a minute.
        {"steps back every other epoch for 3 minutes", 240,
         [](SysLogCounts& f, int i) -> uint32_t {
             const int32_t t = i < 180 ? (i % 2 == 0 ? i / 2 : i / 2 + 10) : 100 + (i - 180);
             f.Epoch(400000 + t * 1000);
             return i < 180 && i >= 2 && i % 2 == 0 ? 1u : 0u;
         },
         R"(PVT: receiver time went back 9\.000 s .*the largest step 9\.000 s of the (\d+) since the last report)", 4,
         182},
        // 100 refused ephemerides in the first second, then quiet.
        {"a burst of 100 refusals, then quiet", 120,
         [](SysLogCounts& f, int i) -> uint32_t {
             f.Epoch(400000 + i * 1000);
             if (i != 0) return 0;
             for (int k = 0; k < 100; ++k) EXPECT_EQ(RefusedEphemeris(), 0);
             return 100;
         },
         R"(RTCM: ephemeris refused: message 1019 of satellite 5 \([^)]*\); (\d+) refused since the last report)", 2,
         61},
    };
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        const std::regex count(row.count);
        uint32_t came = 0;
        int lastAt = -1;
        size_t seen = 0;
        for (int i = 0; i < row.seconds; ++i) {
            g_ullTestNowMs += 1000;
            came += row.second(*this, i);
            SayPendingRepeatedLines();
            const size_t n = Counts(count).size();
            if (n != seen) seen = n, lastAt = i;
        }
        const std::vector<uint32_t> counts = Counts(count);
        uint32_t said = 0;
        std::string list;
        for (uint32_t c : counts) said += c, list += " " + std::to_string(c);
        std::printf("%s: %u times, %zu lines, counts%s, the last at second %d\n", row.what, came, counts.size(),
                    list.c_str(), lastAt);
        EXPECT_EQ(counts.size(), row.lines) << Log();
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.front(), 1u) << "the first time is said at once, whole";
        EXPECT_EQ(said, came) << "the counts add up to the times the condition came";
        EXPECT_LE(lastAt, row.lastBy) << "the last count waited past its minute";
    }
}

} // namespace
