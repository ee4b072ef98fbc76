// The time-differenced carrier engine on recorded data: the single-point
// engine and the TDIF engine run epoch by epoch on the observations the
// replay device would send, against a surveyed static antenna and against
// rnx2rtkp's kinematic solution of a driving receiver; then the bad input of
// a slip on every satellite, an outage and a receiver clock jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/device/Oem4Header.h"
#include "devices/zolbaseband/ObsConverter.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/rinex/RinexObs.h"
#include "devices/testsupport/ToolRunner.h"
#include "engines/pvt/engine/PVT.h"
#include "engines/relative/tdif/TDIFEngine.h"

namespace {

std::string RinexDir(const std::string& name) { return testtools::DataDir() + "/anchors/rinex/" + name + "/"; }

// ENU difference of b - a at a's position.
void Enu(const double a[3], const double b[3], double out[3])
{
    const StNeuVector_t d = GeodeticDiffToNeu(XyzToGeodetic(b), XyzToGeodetic(a));
    out[0] = d.dEast;
    out[1] = d.dNorth;
    out[2] = d.dUp;
}

// One recording run through the single-point engine and the TDIF engine, as
// the PVT manager runs them with TDIF enabled.
class TdifRun {
public:
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    std::unique_ptr<CL_PVT> pvt = std::make_unique<CL_PVT>();
    std::unique_ptr<CTDIFEngine> tdif = std::make_unique<CTDIFEngine>();
    StPvtResult_t res{};
    StTdifResult_t out{};

    bool Open(const std::string& obsPath, const std::string& navPath)
    {
        if (!rinexnav::Read(navPath, m_nav) || !m_reader.Open(obsPath)) return false;
        m_conv.SetGloFreq(m_reader.Header().mGloFreq);
        StIonoParams_t iono;
        if (rinexfixture::GpsKlobuchar(m_nav, iono)) {
            pvt->SetGpsIonoParams(iono);
            tdif->SetGpsIonoParams(iono);
        }
        return true;
    }

    // Next epoch of the file in the range-log form; false at the end.
    bool Next(StRangeEpoch_t& ep)
    {
        rinex::ObsEpoch re;
        if (!m_reader.Next(re)) return false;
        zolbb::ConvertedEpoch ce;
        m_conv.Convert(re, m_reader.Header(), ce);
        rinexobs::ToRangeEpoch(ce.iWeek, ce.llMsOfWeek, ce.aObs, ep);
        ep.stHeader.usMsgId = 43;
        ep.stHeader.ucTimeStatus = kTimeStatusFine;
        if (!m_loaded) {
            rinexfixture::LoadNav(m_nav, ep.stHeader.uiMsOfWeek / 1000.0, *eph);
            m_loaded = true;
        }
        return true;
    }

    // Both engines on one epoch; the TDIF status.
    uint32_t Run(const StRangeEpoch_t& ep)
    {
        pvt->ProcessEpoch(const_cast<StRangeEpoch_t*>(&ep), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          &res);
        return tdif->ProcessEpoch(&ep, eph.get(), nullptr, nullptr, nullptr, &res, &out, nullptr);
    }

private:
    rinexnav::File m_nav;
    rinex::ObsReader m_reader{[](int, const std::string&) {}};
    zolbb::ObsConverter m_conv{[](int, const std::string&) {}};
    bool m_loaded = false;
};

struct Fix {
    uint32_t ms;
    uint32_t status;
    double pos[3];
    double vel[3];
    uint32_t flags;
};

// Runs a whole recording, letting `edit` change each epoch (return false to
// leave the epoch out).
std::vector<Fix> RunRecording(const std::string& obs, const std::string& nav,
                              const std::function<bool(int, StRangeEpoch_t&)>& edit = nullptr)
{
    std::vector<Fix> fixes;
    TdifRun run;
    if (!run.Open(obs, nav)) {
        ADD_FAILURE() << "recorded data not found: " << obs << " / " << nav;
        return fixes;
    }
    auto ep = std::make_unique<StRangeEpoch_t>();
    for (int i = 0; run.Next(*ep); ++i) {
        if (edit && !edit(i, *ep)) continue;
        const uint32_t st = run.Run(*ep);
        Fix f{ep->stHeader.uiMsOfWeek, st, {}, {}, run.out.stPos.ucSigCount1};
        for (int k = 0; k < 3; ++k) {
            f.pos[k] = run.out.adPos_m[k];
            f.vel[k] = run.out.adVel_mps[k];
        }
        fixes.push_back(f);
    }
    return fixes;
}

}  // namespace

// A static receiver over the 5 minutes of the recording: the filter starts
// after 5 s of good single-point fixes, then holds its position; carrier
// differences join after two minutes of continuity.
TEST(TdifEngineRinex, StaticReceiverDriftsLessThanHalfAMetre)
{
    const std::string dir = RinexDir("static_1m_2024");
    std::ifstream posFile(dir + "rover_position.txt");
    if (!posFile) GTEST_FAIL() << "recorded data not found under " << dir;
    double lat = 0, lon = 0, h = 0;
    posFile >> lat >> lon >> h;
    const CCoord truth = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);
    const double t[3] = {truth.dX, truth.dY, truth.dZ};

    const std::vector<Fix> fixes = RunRecording(dir + "rover.obs", dir + "base.nav");
    ASSERT_GT(fixes.size(), 290u);
    const Fix* first = nullptr;
    const Fix* firstCarrier = nullptr;
    double carrierDrift = 0.0;
    int computed = 0, carrier = 0;
    double maxDrift = 0.0, maxErr = 0.0, maxSpeed = 0.0;
    for (const Fix& f : fixes) {
        if (f.status != 0) continue;
        ++computed;
        if (f.flags & TDIF_UPD_CARRIER) {
            ++carrier;
            if (firstCarrier == nullptr) firstCarrier = &f;
        }
        if (firstCarrier != nullptr) {
            double c[3];
            Enu(firstCarrier->pos, f.pos, c);
            carrierDrift = std::max(carrierDrift, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
        }
        if (first == nullptr) first = &f;
        double d[3];
        Enu(first->pos, f.pos, d);
        maxDrift = std::max(maxDrift, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        double e[3];
        Enu(t, f.pos, e);
        maxErr = std::max(maxErr, std::hypot(e[0], e[1]));
        if (std::getenv("TDIF_TRACE")) std::printf("%u %u %.3f %.3f %.3f\n", f.ms, f.flags, e[0], e[1], e[2]);
        maxSpeed = std::max(maxSpeed, std::sqrt(f.vel[0] * f.vel[0] + f.vel[1] * f.vel[1] + f.vel[2] * f.vel[2]));
    }
    std::printf("computed %d of %zu epochs, %d with carrier; drift %.3f m (%.3f m with carrier), horizontal error "
                "%.2f m, speed %.3f m/s\n",
                computed, fixes.size(), carrier, maxDrift, carrierDrift, maxErr, maxSpeed);
    // Starts after about 6 s, then every epoch; carrier differences after
    // 120 s of continuity. Before them the position follows the code (about
    // a metre of wander); with them it holds still.
    EXPECT_GT(computed, 280);
    EXPECT_GT(carrier, 150);
    EXPECT_LT(carrierDrift, 0.5);
    EXPECT_LT(maxDrift, 2.5);
    EXPECT_LT(maxErr, 5.0);
    EXPECT_LT(maxSpeed, 0.05);
}

// A driving receiver: the epoch-to-epoch position change of the TDIF
// solution against that of rnx2rtkp's kinematic RTK solution (5 km baseline)
// where rnx2rtkp has its ambiguities fixed at both epochs.
TEST(TdifEngineRinex, KinematicChangesMatchRnx2rtkpFixedSolution)
{
    const std::string tool = testtools::FindTool("rnx2rtkp");
    if (tool.empty()) GTEST_FAIL() << "rnx2rtkp not installed";
    const std::string dir = RinexDir("kinematic_5km_2021");
    const std::string rover = dir + "SEPT265G.21O", base = dir + "3034265G.21O", nav = dir + "SEPT2650.21P";
    if (!std::ifstream(rover) || !std::ifstream(base) || !std::ifstream(nav))
        GTEST_FAIL() << "recorded data not found under " << dir;
    testtools::TempDir tmp;
    const std::string conf = tmp.File("kin.conf"), out = tmp.File("kin.pos");
    {
        std::ofstream c(conf);
        c << "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
             "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=1\npos2-armode=fix-and-hold\npos2-arthres=3\n"
             "ant2-postype=xyz\nant2-pos1=-3959400.631\nant2-pos2=3385704.533\nant2-pos3=3667523.111\n"
             "out-solformat=xyz\nout-timeform=tow\n";
    }
    const std::string cmd = "'" + tool + "' -k '" + conf + "' -o '" + out + "' '" + rover + "' '" + base + "' '" +
                            nav + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    struct Rtk {
        double pos[3];
    };
    std::map<uint32_t, Rtk> fixed;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(out))
        if (r.v.size() >= 4 && r.v[3] == 1.0)
            fixed[static_cast<uint32_t>(std::lround(r.sow * 1000.0))] = Rtk{{r.v[0], r.v[1], r.v[2]}};
    ASSERT_GT(fixed.size(), 60u) << "rnx2rtkp fixed too few epochs";

    const std::vector<Fix> fixes = RunRecording(rover, nav);
    ASSERT_GT(fixes.size(), 300u);
    if (std::getenv("TDIF_TRACE"))
        for (const Fix& f : fixes) std::printf("fix %u %u %u\n", f.ms, f.status, f.flags);
    // Carrier differences join after 120 s of continuity; before them the
    // solution follows the code (decimetres per epoch while driving). The
    // carrier epochs are compared: horizontally (where both solutions are
    // at the centimetre) and in 3-D (the vertical changes of both carry a
    // few centimetres of noise).
    int compared = 0, horizontal = 0, spatial = 0, moving = 0;
    for (size_t i = 1; i < fixes.size(); ++i) {
        const Fix& a = fixes[i - 1];
        const Fix& b = fixes[i];
        if (a.status != 0 || b.status != 0 || b.ms - a.ms != 1000) continue;
        if (!(a.flags & TDIF_UPD_CARRIER) || !(b.flags & TDIF_UPD_CARRIER)) continue;
        auto ra = fixed.find(a.ms), rb = fixed.find(b.ms);
        if (ra == fixed.end() || rb == fixed.end()) continue;
        double dt[3], dr[3];
        Enu(a.pos, b.pos, dt);
        Enu(ra->second.pos, rb->second.pos, dr);
        const double h = std::hypot(dt[0] - dr[0], dt[1] - dr[1]);
        const double e = std::hypot(h, dt[2] - dr[2]);
        if (std::getenv("TDIF_TRACE"))
            std::printf("%u rtk %.3f %.3f %.3f tdif %.3f %.3f %.3f err %.3f\n", b.ms, dr[0], dr[1], dr[2], dt[0], dt[1],
                        dt[2], e);
        ++compared;
        if (std::hypot(dr[0], dr[1]) > 1.0) ++moving;
        if (h < 0.02) ++horizontal;
        if (e < 0.05) ++spatial;
    }
    std::printf("compared %d epoch changes (%d driving): %d within 2 cm horizontally, %d within 5 cm in 3-D\n",
                compared, moving, horizontal, spatial);
    ASSERT_GT(compared, 60);
    EXPECT_GT(moving, 50);
    EXPECT_GE(horizontal * 100, compared * 90);
    EXPECT_GE(spatial * 100, compared * 90);
}

namespace {

// Wavelength of an observation's signal, as the engine takes it.
double LambdaOf(const StRangeObs_t& o)
{
    const int sys = CTDIFEngine::SystemOfStatus(o.uiTrackStatus);
    const int slot = CTDIFEngine::SlotOfStatus(o.uiTrackStatus, sys);
    if (sys == 1) {
        const double k = static_cast<double>(o.usGloFreq) - 7.0;
        return 299792458.0 / (slot == 0 ? 1602e6 + k * 562500.0 : 1246e6 + k * 437500.0);
    }
    const double l = CTDIFEngine::Wavelength(sys, slot);
    return l > 0.0 ? l : 0.19029367279836487;
}

struct BadInputCase {
    const char* name;
    int first;            // first epoch affected
    int outage;           // epochs left out from `first` on
    double slipCycles;    // added to every carrier phase from `first` on
    bool lockRestart;     // lock times start again at the first epoch after the event
    double clockJump_s;   // receiver clock step from `first` on
    bool expectBreak;     // the event epoch must not difference carriers
    bool carrierBack;     // carrier differences come back within the recording
    double maxStep_m;     // largest change between reported positions after the event
    double maxAway_m;     // farthest from the last position before the event
};

class TdifBadInput : public ::testing::TestWithParam<BadInputCase> {};

}  // namespace

// The static recording with an event in the middle of the carrier phase of
// the run: the engine notices it (the carriers break, the gap is bridged or
// the accumulators start again), never stops for good, and the reported
// position neither jumps nor leaves its place.
TEST_P(TdifBadInput, NoJumpAndTheEngineCarriesOn)
{
    const BadInputCase c = GetParam();
    const std::string dir = RinexDir("static_1m_2024");
    double restart_s = -1.0;
    auto edit = [&](int i, StRangeEpoch_t& ep) {
        if (i < c.first) return true;
        if (i < c.first + c.outage) return false;
        const double t = ep.stHeader.uiMsOfWeek / 1000.0;
        if (restart_s < 0.0) restart_s = t;
        for (uint32_t k = 0; k < ep.uiObsCount; ++k) {
            StRangeObs_t& o = ep.astObs[k];
            const double lam = LambdaOf(o);
            // Slips differ per satellite, so that they do not cancel in the
            // between-satellite differences.
            if (o.dAdr != 0.0) o.dAdr += c.slipCycles * (1 + o.usSatIndex % 5) + 299792458.0 * c.clockJump_s / lam;
            o.dPsr += 299792458.0 * c.clockJump_s;
            if (c.lockRestart) o.fLockTime = static_cast<float>(t - restart_s);
        }
        return true;
    };
    const std::vector<Fix> fixes = RunRecording(dir + "rover.obs", dir + "base.nav", edit);
    ASSERT_GT(fixes.size(), 250u);

    // The recording is continuous at 1 Hz: epoch i is i seconds after the first.
    const uint32_t eventMs = fixes[0].ms + 1000u * static_cast<uint32_t>(c.first);
    const Fix* before = nullptr;
    const Fix* prev = nullptr;
    int after = 0, carrierAfter = 0, eventEpochCarrier = -1;
    double maxStep = 0.0, maxAway = 0.0;
    for (const Fix& f : fixes) {
        if (f.status != 0) continue;
        if (f.ms < eventMs) {
            before = prev = &f;
            continue;
        }
        if (before == nullptr) continue;
        ++after;
        if (eventEpochCarrier < 0) eventEpochCarrier = (f.flags & TDIF_UPD_CARRIER) ? 1 : 0;
        if (f.flags & TDIF_UPD_CARRIER) ++carrierAfter;
        double d[3];
        Enu(prev->pos, f.pos, d);
        maxStep = std::max(maxStep, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        Enu(before->pos, f.pos, d);
        maxAway = std::max(maxAway, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        prev = &f;
    }
    ASSERT_NE(before, nullptr);
    std::printf("%s: %d computed after the event, %d with carrier; largest step %.3f m, farthest %.3f m\n", c.name, after,
                carrierAfter, maxStep, maxAway);
    // Every epoch after the event is computed: nothing waits for a new start.
    EXPECT_GE(after, 100 - c.outage);
    EXPECT_LT(maxStep, c.maxStep_m);
    EXPECT_LT(maxAway, c.maxAway_m);
    if (c.expectBreak) {
        EXPECT_EQ(eventEpochCarrier, 0) << "a broken carrier was differenced";
    }
    if (c.carrierBack) {
        EXPECT_GT(carrierAfter, 60) << "the carrier differences did not come back";
    } else {
        EXPECT_EQ(carrierAfter, 0) << "carrier differences before 120 s of new continuity";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, TdifBadInput,
    // A gap of 20 s or more starts the continuity again: the position then
    // follows the code (metre level) until 120 s of new continuity.
    ::testing::Values(BadInputCase{"SlipWithLockRestart", 200, 0, 5.0, true, 0.0, true, true, 0.2, 0.5},
                      BadInputCase{"SlipOnlyInThePhase", 200, 0, 5.0, false, 0.0, true, true, 0.2, 0.5},
                      BadInputCase{"HalfCycleSlips", 200, 0, 0.5, false, 0.0, false, true, 0.2, 0.5},
                      BadInputCase{"Outage10s", 200, 10, 0.0, false, 0.0, false, true, 0.2, 0.5},
                      BadInputCase{"Outage10sLockLost", 200, 10, 0.0, true, 0.0, true, true, 0.2, 0.5},
                      BadInputCase{"Outage25sAccumulatorsRestart", 200, 25, 0.0, true, 0.0, true, false, 1.0, 2.5},
                      BadInputCase{"ClockJump1ms", 200, 0, 0.0, false, 0.001, false, true, 0.2, 0.5}),
    [](const ::testing::TestParamInfo<BadInputCase>& i) { return std::string(i.param.name); });

// --- known answers of the models --------------------------------------------

TEST(TdifEngineModels, TrackOverGroundClockwiseFromNorth)
{
    struct Case {
        double north, east, track;
    };
    const Case cases[] = {
        {3, -4, 306.8698976},  // 3 m/s north, 4 m/s west: 360 - atan(4/3)
        {3, 4, 53.1301024},   {-3, 4, 126.8698976}, {-3, -4, 233.1301024},
        {0, 5, 90.0},         {0, -5, 270.0},       {5, 0, 0.0},           {-5, 0, 180.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(CTDIFEngine::TrackDegrees(c.north, c.east), c.track, 1e-6) << c.north << "," << c.east;
}

TEST(TdifEngineModels, AzimuthAndElevationOfASatellite)
{
    // Equator, longitude 0 (every coordinate must be off zero): up x, east y, north z.
    const double rcv[3] = {6378137.0, 0.001, 0.001};
    struct Case {
        double d[3];
        int ok;
        double az_deg, el_deg;
    };
    const Case cases[] = {
        {{1e7, 1e7, -1e7}, 1, 135.0, 35.26438968},  // south-east, up
        {{1e7, -1e7, 1e7}, 1, 315.0, 35.26438968},  // north-west
        {{1e7, 1e7, 0.0}, 1, 90.0, 45.0},           // due east
        {{0.0, 0.0, 2e7}, 1, 0.0, 0.0},             // due north on the horizon
    };
    for (const Case& c : cases) {
        const double sat[3] = {rcv[0] + c.d[0], rcv[1] + c.d[1], rcv[2] + c.d[2]};
        double az = -1, el = -1;
        EXPECT_EQ(CTDIFEngine::AzimuthElevation(sat, rcv, &az, &el), c.ok);
        EXPECT_NEAR(az * 180.0 / M_PI, c.az_deg, 1e-6);
        EXPECT_NEAR(el * 180.0 / M_PI, c.el_deg, 1e-6);
    }
    // A coordinate at zero (or beyond 1e10 m) gives no geometry.
    const double sat[3] = {2e7, 1e7, 1e7}, zero[3] = {6378137.0, 0.0, 1.0}, far[3] = {2e10, 1.0, 1.0};
    double az = 1, el = 1;
    EXPECT_EQ(CTDIFEngine::AzimuthElevation(sat, zero, &az, &el), 0);
    EXPECT_EQ(az, 0.0);
    EXPECT_EQ(el, 0.0);
    EXPECT_EQ(CTDIFEngine::AzimuthElevation(sat, far, &az, &el), 0);
}

TEST(TdifEngineModels, BroadcastIonosphereOutsideItsRangesIsIgnored)
{
    auto eng = std::make_unique<CTDIFEngine>();
    // Values are copied out of the packed records before comparing.
    auto alpha0 = [&eng]() { const StIonoParams_t p = eng->GpsIono(); double v = p.dAlpha[0]; return v; };
    auto beta3 = [&eng]() { const StIonoParams_t p = eng->BdsIono(); double v = p.dBeta[3]; return v; };
    const StIonoParams_t deflt = eng->GpsIono();
    const double defaultAlpha0 = deflt.dAlpha[0];
    EXPECT_DOUBLE_EQ(defaultAlpha0, 6.51925802230835e-09);
    EXPECT_EQ(eng->IonoValid(), 0u);
    StIonoParams_t p = deflt;
    p.dAlpha[0] = std::ldexp(1.0, -22);  // above 2^-23
    EXPECT_EQ(eng->SetGpsIonoParams(p), 0);
    EXPECT_EQ(eng->IonoValid(), 0u);
    EXPECT_EQ(alpha0(), defaultAlpha0);

    p.dAlpha[0] = std::ldexp(1.0, -23);  // the limit itself is taken
    EXPECT_EQ(eng->SetGpsIonoParams(p), 1);
    EXPECT_EQ(eng->IonoValid(), 1u);
    EXPECT_EQ(alpha0(), std::ldexp(1.0, -23));

    StIonoParams_t b = eng->BdsIono();
    b.dBeta[3] = std::ldexp(1.0, 23) * 1.01;
    EXPECT_EQ(eng->SetBdsIonoParams(b), 0);
    EXPECT_EQ(eng->IonoValid(), 1u);
    b.dBeta[3] = -std::ldexp(1.0, 23);
    EXPECT_EQ(eng->SetBdsIonoParams(b), 1);
    EXPECT_EQ(eng->IonoValid(), 3u);
    EXPECT_EQ(beta3(), -std::ldexp(1.0, 23));
}

TEST(TdifEngineModels, SignalSlotsGroupDelaysAndSignalBits)
{
    auto status = [](uint32_t sys, uint32_t sig) { return (sys << 16) | (sig << 21) | 0x1000u; };
    struct SlotCase {
        uint32_t sysField, sig;
        int system, slot;
    };
    const SlotCase slots[] = {{0, 0, 0, 0},  {0, 9, 0, 1},  {0, 14, 0, 2},  {0, 12, 0, -1}, {3, 12, 2, 2},
                              {3, 17, 2, 1}, {4, 21, 3, 2}, {1, 5, 1, 1},   {2, 0, -1, -1}, {5, 0, -1, -1}};
    for (const SlotCase& c : slots) {
        const uint32_t st = status(c.sysField, c.sig);
        EXPECT_EQ(CTDIFEngine::SystemOfStatus(st), c.system) << c.sysField << "/" << c.sig;
        if (c.system >= 0) {
            EXPECT_EQ(CTDIFEngine::SlotOfStatus(st, c.system), c.slot) << c.sysField << "/" << c.sig;
        }
    }
    const double L = 299792458.0, g1 = 1e-8, g2 = 3e-8;
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(0, g1, g2, 1, 1, -1), g1 * 1.6469444444444445 * L);
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(0, g1, g2, 2, 0, 1), 0.0);  // L1/L2 combination is free of it
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(0, g1, g2, 2, 0, 2), g1 * L);
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(2, g1, g2, 1, 2, -1), g2 * 1.79327032136106 * L);
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(3, g1, g2, 2, 0, 1),
                     (g2 - 1.672418845159437 * g1) / -0.6724188451594371 * L);
    EXPECT_DOUBLE_EQ(CTDIFEngine::GroupDelayTerm(1, g1, g2, 2, 0, 1), 0.0);
    struct Bits {
        int system;
        uint32_t mask, bits;
    };
    const Bits bits[] = {{0, 0x20, 5}, {1, 0x4, 0}, {1, 0x10, 48}, {2, 0x10, 768}, {3, 0x20, 72}, {3, 0x4, 8}, {3, 0x100, 0}};
    for (const Bits& b : bits) EXPECT_EQ(CTDIFEngine::SignalMaskBits(b.system, b.mask), b.bits) << b.system << "/" << b.mask;
}

// --- anchor and the smallest measurement sets ----------------------------------

namespace {

// The static recording with a fast-RTK solution handed over at some epochs.
struct AnchorCase {
    const char* name;
    uint32_t posType;
    int msOffset;
    float sigma;          // each of the three position sigmas
    bool taken;
};

class TdifAnchor : public ::testing::TestWithParam<AnchorCase> {};

}  // namespace

TEST_P(TdifAnchor, FastRtkSolutionReinitialisesTheFilter)
{
    const AnchorCase c = GetParam();
    const std::string dir = RinexDir("static_1m_2024");
    TdifRun run;
    ASSERT_TRUE(run.Open(dir + "rover.obs", dir + "base.nav")) << "recorded data not found under " << dir;
    auto ep = std::make_unique<StRangeEpoch_t>();
    StArtkSolution_t rtk{};
    double anchor[3] = {0, 0, 0};
    int i = 0;
    for (; i < 30 && run.Next(*ep); ++i) run.Run(*ep);
    ASSERT_EQ(run.out.uiStatus, 0u) << "not started after 30 epochs";
    // An anchor 4 m east of the current solution, at rest.
    const StGeodeticPos_t g = CCoord(run.out.adPos_m[0], run.out.adPos_m[1], run.out.adPos_m[2]).ToGeodetic();
    const double east[3] = {-std::sin(g.dLon), std::cos(g.dLon), 0.0};
    for (int k = 0; k < 3; ++k) anchor[k] = run.out.adPos_m[k] + 4.0 * east[k];

    uint32_t flags[2] = {0, 0};
    double pos[2][3];
    float sig[2] = {0, 0};
    for (int n = 0; n < 2 && run.Next(*ep); ++n) {
        rtk.usWeek = ep->stHeader.usWeek;
        rtk.dSecOfWeek = (ep->stHeader.uiMsOfWeek + c.msOffset) / 1000.0;
        rtk.iStatus = 0;
        rtk.uiPosType = c.posType;
        rtk.dX = anchor[0];
        rtk.dY = anchor[1];
        rtk.dZ = anchor[2];
        const StGeodeticPos_t a = CCoord(anchor[0], anchor[1], anchor[2]).ToGeodetic();
        rtk.dLat = a.dLat;
        rtk.dLon = a.dLon;
        rtk.dHeight = a.dHeight;
        for (int k = 0; k < 3; ++k) rtk.afStdNeu_m[k] = rtk.afStdXyz_m[k] = c.sigma;
        run.pvt->ProcessEpoch(ep.get(), run.eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &run.res);
        run.tdif->ProcessEpoch(ep.get(), run.eph.get(), nullptr, nullptr, nullptr, &run.res, &run.out, &rtk);
        flags[n] = run.out.stPos.ucSigCount1;
        sig[n] = run.out.stPos.fLatStd_m;
        for (int k = 0; k < 3; ++k) pos[n][k] = run.out.adPos_m[k];
    }
    double d[3];
    Enu(anchor, pos[1], d);
    const double fromAnchor = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    std::printf("%s: flags %u then %u, second epoch %.3f m from the anchor\n", c.name, flags[0], flags[1], fromAnchor);
    EXPECT_EQ(run.out.uiStatus, 0u);
    if (c.taken) {
        // The first epoch re-initialises from the anchor after its result;
        // the next one reports the anchor's position with its sigmas.
        EXPECT_EQ(flags[0], TDIF_UPD_CODE | TDIF_UPD_ANCHOR_INIT);
        EXPECT_EQ(flags[1], TDIF_UPD_CODE | TDIF_UPD_ANCHOR_INIT);
        EXPECT_LT(fromAnchor, 0.01);
        EXPECT_FLOAT_EQ(sig[1], c.sigma);
    } else if (c.sigma > 5.0f && c.posType == 50 && c.msOffset == 0) {
        // Present but too uncertain: flagged, the filter left alone.
        EXPECT_EQ(flags[0], TDIF_UPD_CODE | TDIF_UPD_ANCHOR_REJECTED);
        EXPECT_GT(fromAnchor, 3.0);
    } else {
        EXPECT_EQ(flags[0] & (TDIF_UPD_ANCHOR_INIT | TDIF_UPD_ANCHOR_REJECTED), 0u);
        EXPECT_GT(fromAnchor, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, TdifAnchor,
    // sigma 5.7741 gives 3 x 5.7741^2 = 100.02 (above 100).
    ::testing::Values(AnchorCase{"FixedSameMillisecond", 50, 0, 0.02f, true},
                      AnchorCase{"FloatTypeIsAnAnchorToo", 49, 0, 0.2f, true},
                      AnchorCase{"OneMillisecondOff", 50, 1, 0.02f, false},
                      AnchorCase{"SinglePointTypeIgnored", 16, 0, 0.02f, false},
                      AnchorCase{"TooUncertain", 50, 0, 5.7741f, false}),
    [](const ::testing::TestParamInfo<AnchorCase>& i) { return std::string(i.param.name); });

// Four satellites give three code differences: no code update, the epoch is
// not computed and reports the differences it formed; five are enough.
TEST(TdifEngineRinex, ThreeCodeDifferencesAreTooFewFourAreEnough)
{
    const std::string dir = RinexDir("static_1m_2024");
    for (uint32_t keep : {4u, 5u}) {
        TdifRun run;
        ASSERT_TRUE(run.Open(dir + "rover.obs", dir + "base.nav")) << "recorded data not found under " << dir;
        auto ep = std::make_unique<StRangeEpoch_t>();
        auto few = std::make_unique<StRangeEpoch_t>();
        int i = 0;
        for (; i < 30 && run.Next(*ep); ++i) run.Run(*ep);
        ASSERT_EQ(run.out.uiStatus, 0u);
        // The `keep` highest GPS satellites of the last full epoch.
        std::vector<std::pair<double, uint32_t>> gps;
        const StTdifEpochBlock_t& blk = run.tdif->CurrentBlock();
        for (uint32_t k = 0; k < blk.usCount; ++k)
            if (blk.astRec[k].stEntry.uiSystem == 0)
                gps.emplace_back(-blk.astRec[k].stEntry.dElevation, blk.astRec[k].stEntry.usSat);
        std::sort(gps.begin(), gps.end());
        ASSERT_GE(gps.size(), keep);
        gps.resize(keep);
        int computed = 0, epochs = 0;
        uint32_t used = 0;
        for (; i < 40 && run.Next(*ep); ++i) {
            // The single-point engine keeps every satellite; TDIF gets the
            // first-frequency observations of those satellites.
            run.pvt->ProcessEpoch(ep.get(), run.eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &run.res);
            *few = *ep;
            few->uiObsCount = 0;
            for (uint32_t k = 0; k < ep->uiObsCount; ++k) {
                const StRangeObs_t& o = ep->astObs[k];
                if (CTDIFEngine::SystemOfStatus(o.uiTrackStatus) != 0 || ((o.uiTrackStatus >> 21) & 0x1f) != 0) continue;
                for (const auto& g : gps)
                    if (g.second == o.usSatIndex) few->astObs[few->uiObsCount++] = o;
            }
            ASSERT_EQ(few->uiObsCount, keep);
            if (run.tdif->ProcessEpoch(few.get(), run.eph.get(), nullptr, nullptr, nullptr, &run.res, &run.out,
                                       nullptr) == 0)
                ++computed;
            used = run.out.stPos.ucUsed;
            ++epochs;
        }
        if (keep == 4) {
            EXPECT_EQ(computed, 0) << "a code update from three differences";
            EXPECT_EQ(used, 3u);
            EXPECT_EQ(run.out.stPos.uiSolStatus, 1u);
            EXPECT_EQ(run.out.stVel.uiSolStatus, 1u);
            EXPECT_FLOAT_EQ(run.out.stDop.fPdop, 999.0f);
        } else {
            EXPECT_EQ(computed, epochs);
            EXPECT_EQ(used, 5u);
        }
    }
}

// The peak-CN0 memory holds each current satellite's first-slot CN0 once
// raised, and nothing for a satellite it never saw.
TEST(TdifEngineRinex, PeakCn0MemoryTakesTheCurrentRecords)
{
    const std::string dir = RinexDir("static_1m_2024");
    TdifRun run;
    ASSERT_TRUE(run.Open(dir + "rover.obs", dir + "base.nav")) << "recorded data not found under " << dir;
    auto ep = std::make_unique<StRangeEpoch_t>();
    for (int i = 0; i < 12 && run.Next(*ep); ++i) run.Run(*ep);
    const StTdifEpochBlock_t& blk = run.tdif->CurrentBlock();
    ASSERT_GT(blk.usCount, 10u);
    run.tdif->UpdatePeakCn0();
    for (uint32_t k = 0; k < blk.usCount; ++k) {
        const StTdifObsEntry_t& en = blk.astRec[k].stEntry;
        EXPECT_FLOAT_EQ(run.tdif->PeakCn0(en.usSat), std::max(0.0f, en.astSlot[0].fCn0)) << en.usSat;
    }
    EXPECT_EQ(run.tdif->PeakCn0(223), 0.0f);
}

// Observations no engine could use in a running engine: missing arguments,
// numbers that are not numbers, indexes of no system, an impossible count.
// Nothing crashes and the output never holds a NaN. The epoch with the
// impossible count yields no satellites, which resets the filter: it starts
// again after 5 s of good single-point fixes.
TEST(TdifEngineRinex, GarbageObservationsAreSkipped)
{
    const std::string dir = RinexDir("static_1m_2024");
    TdifRun run;
    ASSERT_TRUE(run.Open(dir + "rover.obs", dir + "base.nav")) << "recorded data not found under " << dir;
    auto ep = std::make_unique<StRangeEpoch_t>();
    for (int i = 0; i < 30 && run.Next(*ep); ++i) run.Run(*ep);
    ASSERT_EQ(run.out.uiStatus, 0u);
    EXPECT_EQ(run.tdif->ProcessEpoch(nullptr, run.eph.get(), nullptr, nullptr, nullptr, &run.res, &run.out, nullptr), 1u);
    EXPECT_EQ(run.tdif->ProcessEpoch(ep.get(), run.eph.get(), nullptr, nullptr, nullptr, nullptr, &run.out, nullptr), 1u);
    EXPECT_EQ(run.tdif->ProcessEpoch(ep.get(), run.eph.get(), nullptr, nullptr, nullptr, &run.res, nullptr, nullptr), 1u);

    const uint16_t badIndex[] = {0, 62, 74, 111, 224, 0xffff};
    for (int variant = 0; variant < 3 && run.Next(*ep); ++variant) {
        auto bad = std::make_unique<StRangeEpoch_t>(*ep);
        // Every other observation is spoilt; the rest stay good.
        for (uint32_t k = 0; k < bad->uiObsCount; k += 2) {
            StRangeObs_t& o = bad->astObs[k];
            switch ((k / 2 + variant) % 4) {
            case 0: o.dPsr = std::nan(""); break;
            case 1: o.usSatIndex = badIndex[k % 6]; break;
            case 2: o.dAdr = std::nan(""); o.fDoppler = std::nanf(""); break;
            default: o.fCn0 = -1e30f; o.fLockTime = std::nanf(""); break;
            }
        }
        if (variant == 2) bad->uiObsCount = 5000;  // more than an epoch holds
        run.tdif->ProcessEpoch(bad.get(), run.eph.get(), nullptr, nullptr, nullptr, &run.res, &run.out, nullptr);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(run.out.adPos_m[k])) << variant;
            EXPECT_TRUE(std::isfinite(run.out.adVel_mps[k])) << variant;
        }
        EXPECT_LE(run.out.uiStatus, 1u);
        EXPECT_EQ(run.tdif->Filter().IsInitialised(), variant < 2) << variant;
    }
    int computed = 0;
    for (int i = 0; i < 10 && run.Next(*ep); ++i) computed += run.Run(*ep) == 0 ? 1 : 0;
    EXPECT_GE(computed, 4);
}

// The second-difference memory: the first satellite of a system becomes its
// reference; another one breaks when its second difference leaves the
// reference's by more than 0.1.
TEST(TdifEngineModels, SecondDifferenceMemoryFlagsABreak)
{
    auto m = std::make_unique<StTdifSecondDiff_t>();
    m->Reset();
    EXPECT_EQ(m->adValue[4], -1.0);
    EXPECT_EQ(m->Break(0), 1u);
    EXPECT_EQ(m->Break(224), 1u);
    // Reference 5 and satellite 7 (GPS) on the same parabola, then 7 jumps.
    const double ref[4] = {0.0, 1.0, 4.0, 9.0}, sat[4] = {10.0, 11.0, 14.0, 19.0};
    for (int i = 0; i < 4; ++i) {
        m->Record(5, ref[i]);
        m->Record(7, sat[i]);
    }
    EXPECT_EQ(m->auRef[0], 5u);
    EXPECT_EQ(m->Break(7), 0u);
    m->Record(5, 16.0);   // second difference 2
    m->Record(7, 26.15);  // second difference 2.15
    EXPECT_EQ(m->Break(7), 1u);
    EXPECT_EQ(m->adValue[6], 26.15);
    m->Record(75, 1.0);   // Galileo has its own reference
    EXPECT_EQ(m->auRef[2], 75u);
    EXPECT_EQ(m->Break(75), 0u);
}

// A Doppler whose C/N0 fell since the previous epoch gets less weight, never
// more: the variance grows with the fall once it reaches 6 dB.
TEST(TdifEngineRinex, DopplerOfAFallingSignalWeighsLess)
{
    const std::string dir = RinexDir("static_1m_2024");
    TdifRun run;
    ASSERT_TRUE(run.Open(dir + "rover.obs", dir + "base.nav")) << "recorded data not found under " << dir;
    auto ep = std::make_unique<StRangeEpoch_t>();
    for (int i = 0; i < 12 && run.Next(*ep); ++i) run.Run(*ep);
    const StTdifEpochBlock_t& blk = run.tdif->CurrentBlock();
    ASSERT_GT(blk.usCount, 4u);
    int checked = 0;
    for (uint32_t k = 0; k < blk.usCount; ++k) {
        const StTdifSatRecord_t& r = blk.astRec[k];
        if (!r.stEntry.auiValid[0] || r.stEntry.astSlot[0].fCn0 < 45.0f) continue;
        const double steady = run.tdif->DopplerVariance(r, 0);
        struct Case {
            float fall_dB;
            bool lower;  // expected to weigh less than the steady signal
        };
        const Case cases[] = {{3.0f, false}, {6.0f, true}, {10.0f, true}};
        double last = steady;
        for (const Case& c : cases) {
            StTdifSatRecord_t fallen = r;
            fallen.stEntry.astSlot[0].fCn0 -= c.fall_dB;
            const double v = run.tdif->DopplerVariance(fallen, 0);
            EXPECT_GE(v, last) << r.stEntry.usSat << " fall " << c.fall_dB;
            if (c.lower) {
                EXPECT_GT(v, 2.0 * steady) << r.stEntry.usSat << " fall " << c.fall_dB;
            }
            last = v;
        }
        ++checked;
    }
    EXPECT_GT(checked, 3);
}
