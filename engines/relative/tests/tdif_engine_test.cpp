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

#include "ObsConverter.h"
#include "RinexFixture.h"
#include "RinexNav.h"
#include "RinexObs.h"
#include "ToolRunner.h"
#include "engine/PVT.h"
#include "tdif/TDIFEngine.h"

namespace {

std::string RinexDir(const std::string& name) { return testtools::DataDir() + "/anchors/rinex/" + name + "/"; }

// ENU difference of b - a at a's position.
void Enu(const double a[3], const double b[3], double out[3])
{
    const StGeodeticPos_t g = CCoord(a[0], a[1], a[2]).ToGeodetic();
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double sp = std::sin(g.dLat), cp = std::cos(g.dLat), sl = std::sin(g.dLon), cl = std::cos(g.dLon);
    out[0] = -sl * d[0] + cl * d[1];
    out[1] = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    out[2] = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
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
        std::memset(&ep, 0, sizeof ep);
        ep.stHeader.aucSync[0] = 0xAA;
        ep.stHeader.aucSync[1] = 0x44;
        ep.stHeader.aucSync[2] = 0x12;
        ep.stHeader.ucHeaderLen = 28;
        ep.stHeader.usMsgId = 43;
        ep.stHeader.ucTimeStatus = 160;
        ep.stHeader.usWeek = static_cast<uint16_t>(ce.iWeek);
        ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(ce.llMsOfWeek);
        for (const StRangeObs_t& o : ce.aObs) {
            if (ep.uiObsCount >= MAX_RANGE_OBS) break;
            StRangeObs_t x = o;
            if (x.usSatIndex >= 193 && x.usSatIndex <= 197) x.usSatIndex = static_cast<uint16_t>(x.usSatIndex - 160);
            ep.astObs[ep.uiObsCount++] = x;
        }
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
        Fix f{ep->stHeader.uiMsOfWeek, st, {}, {}, run.out.stPos.ucReserved};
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
    std::istringstream in(testtools::ReadFile(out));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%') continue;
        int week = 0, q = 0;
        double sow, x, y, z;
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %d", &week, &sow, &x, &y, &z, &q) == 6 && q == 1)
            fixed[static_cast<uint32_t>(std::lround(sow * 1000.0))] = Rtk{{x, y, z}};
    }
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
