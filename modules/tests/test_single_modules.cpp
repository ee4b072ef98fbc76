// The single-constellation modules: which observations each keeps, the
// record each builds from its own RTK engine or single-point engine on the
// recorded static pair (surveyed rover position as the oracle), and the
// commands that hold the RTK engine off. Records are built by Calc, which
// the due test calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ArtkRtkResult.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "main/env/ZolEnvironment.h"
#include "logs/solution/forms/LogForms.h"
#include "common/geoid/zol_geoid.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "common/parser/CmdHeader.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

int Command(CSingleSystemBest& m, uint32_t id, const void* payload, size_t n)
{
    std::vector<uint8_t> b(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + n, 0);
    const uint32_t total = static_cast<uint32_t>(b.size());
    memcpy(b.data(), &total, 4);
    memcpy(b.data() + ZOL_BUF_HEADER_SIZE + 4, &id, 4);
    if (n != 0) memcpy(b.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload, n);
    return m.OnCommand(Env(), reinterpret_cast<const StBuf_t*>(b.data()), static_cast<int>(b.size()));
}

int Word(CSingleSystemBest& m, uint32_t id, uint32_t w) { return Command(m, id, &w, sizeof w); }

struct Module {
    const char* name;
    CSingleSystemBest* (*get)();
    uint32_t code;
    int slot;
};
const Module kModules[] = {
    {"GPS", [] { return &Env()->clSingleGps; }, 0, SINGLE_RECORD_GPS},
    {"BDS", [] { return &Env()->clSingleBds; }, 2, SINGLE_RECORD_BDS},
    {"GLONASS", [] { return &Env()->clSingleGlo; }, 4, SINGLE_RECORD_GLO},
    {"Galileo", [] { return &Env()->clSingleGal; }, 3, SINGLE_RECORD_GAL},
};

class SingleModules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static CComm comm("ZOLMain", 0); // not registered: sends fail quietly
        static bool done = false;
        if (!done) RegisterModulesAndLogs(&comm);
        done = true;
    }
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        Env()->dNewestBaseTime = 0.0;
        Env()->iRtkTimeoutS = 60;
        Env()->iRefAutoSetupMode = 0;
        memset(&Env()->clRtkMatched.Result(), 0, sizeof(StEpochRec_t));
        for (const Module& m : kModules) {
            Word(*m.get(), 97, 0);
            Word(*m.get(), 5020, 0);
            Word(*m.get(), 910, 60);
        }
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        zoltest::RemoveTree(root_);
    }

    // The recording: its navigation data in the environment's ephemeris
    // store and the rover's first epoch as the environment's epoch.
    void OpenRecording(int skip = 0)
    {
        const std::string dir = DataDir();
        std::ifstream pos(dir + "rover_position.txt");
        ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav_) && obs_.Open(dir + "rover.obs") && (pos >> lat_ >> lon_ >> h_))
            << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        truth_ = CCoord::FromGeodetic(lat_ * kDeg, lon_ * kDeg, h_);
        for (int k = 0; k <= skip; ++k) ASSERT_TRUE(NextEpoch());
        rinexfixture::LoadNav(nav_, Env()->stRangeEpoch.stHeader.uiMsOfWeek / 1000.0, Env()->clEphemeris[0]);
    }
    bool NextEpoch()
    {
        StRangeEpoch_t& e = Env()->stRangeEpoch;
        if (!obs_.Next(e)) return false;
        e.stHeader.ucTimeStatus = 160;
        return true;
    }
    // An integer RTK result of the engine process at the survey for the
    // current epoch, as the matched module keeps it.
    void MatchedResultAtSurvey()
    {
        StEpochRec_t& r = Env()->clRtkMatched.Result();
        const StRangeEpoch_t& E = Env()->stRangeEpoch;
        MakeArtkRtkResult(r, E, Env()->clEphemeris[0], truth_);
        StRtkSolution_t& s = r.stSolution;
        s.afStd[0] = s.afStd[1] = s.afStd[2] = 0.01f;
        s.afDop[0] = 1.5f;
        Env()->dNewestBaseTime = E.stHeader.usWeek * 604800.0 + s.dSecOfWeek;
    }
    // Horizontal and vertical distance (m) of a record's first block from
    // the survey.
    void Offsets(const StBestSolution_t& rec, double* hor, double* up) const
    {
        const StPositionStatus_t& p = rec.stPos;
        const double n = (p.dLat_deg - lat_) * kDeg * 6378137.0;
        const double e = (p.dLon_deg - lon_) * kDeg * 6378137.0 * std::cos(lat_ * kDeg);
        *hor = std::sqrt(n * n + e * e);
        *up = p.dHeight_m + p.fUndulation_m - h_;
    }

    std::string root_;
    rinexnav::File nav_;
    rinexobs::Reader obs_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    CCoord truth_;
};

} // namespace

TEST_F(SingleModules, EachInstanceHasItsSystemNameAndRecord)
{
    for (const Module& m : kModules) {
        CSingleSystemBest& s = *m.get();
        EXPECT_EQ(s.SystemCode(), m.code) << m.name;
        EXPECT_EQ(s.Record(), &Env()->astSingleSolution[m.slot]) << m.name;
        ASSERT_NE(s.GgaName(), nullptr) << m.name;
        EXPECT_STREQ(SingleSystemGgaName(static_cast<uint32_t>(m.slot) + 1), s.GgaName()) << m.name;
    }
    // A module without a known code keeps no record and has no name.
    CSingleSystemBest other;
    int code = 1;
    other.Init(&code);
    EXPECT_EQ(other.SystemCode(), 1u);
    EXPECT_EQ(other.Record(), nullptr);
    EXPECT_EQ(other.GgaName(), nullptr);
    other.Init(nullptr);
    EXPECT_EQ(other.SystemCode(), 6u);
    EXPECT_EQ(SingleSystemGgaName(0), nullptr);
    EXPECT_EQ(SingleSystemGgaName(5), nullptr);
    // Null arguments.
    EXPECT_EQ(Env()->clSingleGps.OnEpochData(nullptr, &Env()->stBBPackage, 0, 0), 2);
    EXPECT_EQ(Env()->clSingleGps.OnEpochData(Env(), nullptr, 0, 0), 2);
    EXPECT_EQ(Env()->clSingleGps.OnCommand(Env(), nullptr, 16), 2);
}

TEST_F(SingleModules, SystemEpochKeepsOnlyTheModulesSatellitesAndAnEmptyOneStillGivesARecord)
{
    StRangeEpoch_t& E = Env()->stRangeEpoch;
    memset(&E, 0, sizeof E);
    E.stHeader.usWeek = 2320;
    E.stHeader.uiMsOfWeek = 100000;
    E.stHeader.ucTimeStatus = 160;
    // Both ends of every range and the indices between them.
    const uint16_t sats[] = {1, 37, 38, 61, 62, 74, 75, 110, 111, 160, 161, 223};
    for (uint16_t s : sats) E.astObs[E.uiObsCount++].usSatIndex = s;
    struct Case {
        const Module& m;
        std::vector<uint16_t> kept;
    };
    for (const Case& c : {Case{kModules[0], {1, 37}}, Case{kModules[1], {161, 223}}, Case{kModules[2], {38, 61}},
                          Case{kModules[3], {75, 110}}}) {
        CSingleSystemBest& s = *c.m.get();
        InitBestSolution(s.Record());
        s.Calc(Env());
        std::vector<uint16_t> kept;
        for (uint32_t i = 0; i < s.SystemEpoch().uiObsCount; ++i) kept.push_back(s.SystemEpoch().astObs[i].usSatIndex);
        EXPECT_EQ(kept, c.kept) << c.m.name;
        EXPECT_EQ(memcmp(&s.SystemEpoch().stHeader, &E.stHeader, sizeof E.stHeader), 0) << c.m.name;
        // No solution from two observations; the record still goes out.
        const StBestSolution_t& r = *s.Record();
        EXPECT_EQ(r.uiSource, static_cast<uint32_t>(BEST_SOURCE_NONE)) << c.m.name;
        EXPECT_EQ(r.stPos.uiSolStatus, 1u) << c.m.name;
        EXPECT_EQ(r.usWeek, 2320) << c.m.name;
        EXPECT_EQ(r.uiMs, 100000u) << c.m.name;
        EXPECT_EQ(r.uiGgaNameRef, static_cast<uint32_t>(c.m.slot) + 1) << c.m.name;
        EXPECT_EQ(BestSolutionEpoch(&r), &E) << c.m.name;
    }
    CSingleSystemBest none;
    int code = 1;
    none.Init(&code);
    none.Calc(Env());
    EXPECT_EQ(none.SystemEpoch().uiObsCount, 0u);
}

TEST_F(SingleModules, RecordedEpochsGiveRtkPositionsPerSystemAndSinglePointWithoutAReference)
{
    OpenRecording();
    ASSERT_FALSE(HasFatalFailure());
    // Without a matched result: single point, metres from the survey.
    for (const Module& m : {kModules[0], kModules[1], kModules[3]}) {
        CSingleSystemBest& s = *m.get();
        s.Calc(Env());
        const StBestSolution_t& r = *s.Record();
        EXPECT_EQ(r.uiSource, static_cast<uint32_t>(BEST_SOURCE_SINGLE_POINT)) << m.name;
        double hor = 0, up = 0;
        Offsets(r, &hor, &up);
        EXPECT_LT(hor, 15.0) << m.name;
        EXPECT_LT(std::fabs(up), 30.0) << m.name;
    }
    // Matched results at the survey every 10 s: each system's engine
    // carries them on its own satellites; fixed within 5 cm on 9 of 10
    // epochs.
    MatchedResultAtSurvey();
    for (const Module& m : {kModules[0], kModules[1], kModules[3]}) m.get()->Calc(Env());
    int epochs = 0, within[3] = {0, 0, 0}, rtk[3] = {0, 0, 0};
    for (int k = 1; k <= 40 && NextEpoch(); ++k) {
        ++epochs;
        if (k % 10 == 0) MatchedResultAtSurvey();
        Env()->dNewestBaseTime = Env()->stRangeEpoch.stHeader.usWeek * 604800.0 +
                                 Env()->stRangeEpoch.stHeader.uiMsOfWeek / 1000.0;
        int i = 0;
        for (const Module& m : {kModules[0], kModules[1], kModules[3]}) {
            CSingleSystemBest& s = *m.get();
            s.Calc(Env());
            const StBestSolution_t& r = *s.Record();
            if (r.uiSource == BEST_SOURCE_FAST_RTK) {
                ++rtk[i];
                EXPECT_EQ(r.stPos.uiSolStatus, 0u);
                EXPECT_LE(r.stPos.ucUsed, r.stPos.ucTracked) << m.name;
                // Only the module's own satellites are tracked.
                EXPECT_LE(r.stPos.ucTracked, s.SystemEpoch().uiObsCount) << m.name;
                double hor = 0, up = 0;
                Offsets(r, &hor, &up);
                if (r.stPos.uiPosType == 50 && hor < 0.05 && std::fabs(up) < 0.05) ++within[i];
            }
            ++i;
        }
    }
    ASSERT_GT(epochs, 30);
    const char* names[3] = {"GPS", "BDS", "Galileo"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(rtk[i] * 10, epochs * 9) << names[i] << ": " << rtk[i] << " RTK records of " << epochs;
        EXPECT_GE(within[i] * 10, epochs * 9) << names[i] << ": " << within[i] << " fixed within 5 cm of " << epochs;
    }
    // With the multi-sentence switch GPGGA prints the GPS and BDS records
    // after the combined one: fixed, at the survey.
    Env()->iNmeaMultiSentence = 1;
    StLogTypeEntry_t entry;
    memset(&entry, 0, sizeof entry);
    strncpy(entry.szName, "GPGGA", sizeof entry.szName - 1);
    std::vector<char> out(ZOL_LOG_OUT_ROOM, '\0');
    int len = 0;
    const int rc = Log_GGA(&Env()->stRangeEpoch, static_cast<int>(sizeof(StRangeEpoch_t)), nullptr, out.data(), &len,
                           &entry);
    Env()->iNmeaMultiSentence = 0;
    ASSERT_EQ(rc, 0);
    const std::string text(out.data(), static_cast<size_t>(len));
    for (const char* talker : {"$GPGGA,", "$BDGGA,"}) {
        const size_t at = text.find(talker);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find("\r\n", at) - at);
        std::vector<std::string> f;
        for (size_t p = 0, q; (q = line.find(',', p)) != std::string::npos; p = q + 1) f.push_back(line.substr(p, q - p));
        ASSERT_GT(f.size(), 6u) << line;
        EXPECT_EQ(f[6], "4") << line;
        const double lat = std::atof(f[2].c_str());
        const double deg = std::floor(lat / 100) + (lat - 100 * std::floor(lat / 100)) / 60.0;
        EXPECT_NEAR(deg, std::fabs(lat_), 5e-7) << line;
    }
}

TEST_F(SingleModules, HeadingModeConfigRtkAndStaleBaseDataHoldTheRtkEngineOff)
{
    // Epochs after those of the other tests: the engines take a matched
    // result only when its second differs from the last one taken.
    OpenRecording(60);
    ASSERT_FALSE(HasFatalFailure());
    CSingleSystemBest& gps = Env()->clSingleGps;
    MatchedResultAtSurvey();
    gps.Calc(Env());
    auto step = [&]() {
        EXPECT_TRUE(NextEpoch());
        Env()->dNewestBaseTime = Env()->stRangeEpoch.stHeader.usWeek * 604800.0 +
                                 Env()->stRangeEpoch.stHeader.uiMsOfWeek / 1000.0;
        const int before = gps.RtkRuns();
        gps.Calc(Env());
        return gps.RtkRuns() > before;
    };
    ASSERT_TRUE(step());
    // MODE 5 (heading) holds the engine until one of the commands that clear
    // the heading word.
    struct Clear {
        uint32_t id;
        std::vector<uint8_t> payload;
    };
    auto words = [](std::initializer_list<uint32_t> w) {
        std::vector<uint8_t> b(40, 0);
        int k = 0;
        for (uint32_t v : w) memcpy(b.data() + 4 * k++, &v, 4);
        return b;
    };
    std::vector<uint8_t> fix(28, 0);
    const uint32_t three = 3;
    const double pos[3] = {lat_, lon_, h_};
    memcpy(fix.data(), &three, 4);
    memcpy(fix.data() + 4, pos, sizeof pos);
    for (const Clear& c : {Clear{7, words({3})}, Clear{7, words({4})}, Clear{7, words({10})}, Clear{44, fix},
                           Clear{763, words({1})}, Clear{5020, words({0})}}) {
        Word(gps, 7, 5);
        EXPECT_EQ(gps.HeadingWord(), 1u);
        EXPECT_FALSE(step()) << "engine ran in heading mode";
        Command(gps, c.id, c.payload.data(), c.payload.size());
        EXPECT_EQ(gps.HeadingWord(), 0u) << c.id;
        MatchedResultAtSurvey();
        EXPECT_TRUE(step()) << "command " << c.id << " did not let the engine run again";
    }
    // FIX NONE ends the fixed position the FIX POSITION above set.
    const uint32_t none = 0;
    Command(gps, 44, &none, 4);
    // CONFIG RTK 2 holds it, another setting lets it run.
    Word(gps, 97, 2);
    EXPECT_FALSE(step());
    Word(gps, 97, 0);
    MatchedResultAtSurvey();
    EXPECT_TRUE(step());
    // Base data older than the time-out: the engine stops, the matched
    // result no longer counts, and no RTK record comes out.
    Env()->iRtkTimeoutS = 5;
    EXPECT_TRUE(NextEpoch());
    Env()->dNewestBaseTime = Env()->stRangeEpoch.stHeader.usWeek * 604800.0 +
                             Env()->stRangeEpoch.stHeader.uiMsOfWeek / 1000.0 - 6.0;
    const int before = gps.RtkRuns();
    gps.Calc(Env());
    EXPECT_EQ(gps.RtkRuns(), before);
    EXPECT_EQ(Env()->clRtkMatched.Result().stSolution.uiMode, 0u);
    EXPECT_EQ(Env()->clRtkMatched.Result().stSolution.uiPosType, 0u);
    EXPECT_NE(gps.Record()->uiSource, static_cast<uint32_t>(BEST_SOURCE_FAST_RTK));
    EXPECT_EQ(gps.Engine().ReferenceSolution().iStatus, 1);
    // RTKTIMEOUT is the engine's age limit.
    Word(gps, 910, 33);
    EXPECT_EQ(gps.Engine().m_uiAgeLimit_s, 33u);
}

TEST_F(SingleModules, ASystemWithThreeSatellitesGivesNoSolutionAndNoCrash)
{
    OpenRecording(120);
    ASSERT_FALSE(HasFatalFailure());
    MatchedResultAtSurvey();
    CSingleSystemBest& gps = Env()->clSingleGps;
    gps.Calc(Env());
    ASSERT_TRUE(NextEpoch());
    // Keep the observations of the first three GPS satellites only.
    StRangeEpoch_t& E = Env()->stRangeEpoch;
    uint32_t n = 0;
    std::vector<uint16_t> seen;
    for (uint32_t i = 0; i < E.uiObsCount; ++i) {
        const uint16_t s = E.astObs[i].usSatIndex;
        if (s < 1 || s > 37) continue;
        if (std::find(seen.begin(), seen.end(), s) == seen.end()) {
            if (seen.size() == 3) continue;
            seen.push_back(s);
        }
        E.astObs[n++] = E.astObs[i];
    }
    E.uiObsCount = n;
    ASSERT_EQ(seen.size(), 3u);
    Env()->dNewestBaseTime = E.stHeader.usWeek * 604800.0 + E.stHeader.uiMsOfWeek / 1000.0;
    gps.Calc(Env());
    const StBestSolution_t& r = *gps.Record();
    EXPECT_EQ(r.uiSource, static_cast<uint32_t>(BEST_SOURCE_NONE));
    EXPECT_EQ(r.stPos.uiSolStatus, 1u);
    EXPECT_EQ(gps.RtkSolution().iStatus, 1);
}
