// Known-answer test on a recorded static RINEX pair: the single-point fix of
// every epoch against the surveyed antenna position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/ToolRunner.h"
#include "engines/pvt/engine/PVT.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/sbas/sbas_message.h"
#include "gnss/time/EpochStep.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace
{
std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

using rinexfixture::GpsKlobuchar;
using rinexfixture::LoadNav;
}  // namespace

TEST(PvtRinex, StaticFixMatchesSurveyedPosition)
{
    const std::string dir = DataDir();
    rinexnav::File nav;
    rinexobs::Reader obs;
    std::ifstream posFile(dir + "base_position.txt");
    if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + "base.obs") || !posFile)
        GTEST_FAIL() << "recorded data not found under " << dir;
    double lat = 0, lon = 0, h = 0;
    posFile >> lat >> lon >> h;
    const CCoord truth = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);

    auto eph = std::make_unique<CEphemeris>();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono;
    ASSERT_TRUE(GpsKlobuchar(nav, iono));
    ASSERT_EQ(pvt->SetGpsIonoParams(iono), 1);

    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    int epochs = 0, fixes = 0, filtered = 0, dualFreq = 0;
    double sumH = 0, sumU = 0, sumV = 0;
    double maxH = 0;
    bool loaded = false;
    while (obs.Next(*ep)) {
        if (!loaded) {
            LoadNav(nav, ep->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        ++epochs;
        const int st = pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res);
        if (st != 0) continue;
        ++fixes;
        if (pvt->ResetFlag() == 0) ++filtered;
        if (res.stPos.ucExtStatus == 6) ++dualFreq;
        const CCoord p(res.dX, res.dY, res.dZ);
        const double sp = std::sin(lat * M_PI / 180), cp = std::cos(lat * M_PI / 180);
        const double sl = std::sin(lon * M_PI / 180), cl = std::cos(lon * M_PI / 180);
        const double d[3] = {p.dX - truth.dX, p.dY - truth.dY, p.dZ - truth.dZ};
        const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
        const double e = -sl * d[0] + cl * d[1];
        const double u = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
        sumH += n * n + e * e;
        sumU += u * u;
        maxH = std::max(maxH, std::sqrt(n * n + e * e));
        sumV += res.stVel.dHorSpeed_mps * res.stVel.dHorSpeed_mps;
        EXPECT_EQ(+res.uiPosType, 16u);
        EXPECT_EQ(+res.stPos.uiPosType, 16u);
        EXPECT_LT(+res.stDop.fPdop, 5.0f);
        EXPECT_GT(+res.stDop.uiSatCount, 6u);
        EXPECT_EQ(+res.stPos.uiDatumId, 61u);
    }
    ASSERT_GT(epochs, 250);
    const double rmsH = std::sqrt(sumH / std::max(fixes, 1));
    const double rmsU = std::sqrt(sumU / std::max(fixes, 1));
    const double rmsV = std::sqrt(sumV / std::max(fixes, 1));
    std::printf("filtered %d dual-frequency %d  ", filtered, dualFreq);
    std::printf("epochs %d fixes %d  horizontal RMS %.2f m (max %.2f)  up RMS %.2f m  speed RMS %.3f m/s\n", epochs,
                fixes, rmsH, maxH, rmsU, rmsV);
    EXPECT_GE(fixes, epochs - 5);
    // From the second epoch on the filter carries the solution.
    EXPECT_GE(filtered, fixes - 2);
    EXPECT_TRUE(pvt->Filter().Ready());
    // Dual-frequency ionosphere-free solutions from the first epochs on.
    EXPECT_GE(dualFreq, fixes - 2);
    EXPECT_LT(rmsH, 1.0);
    EXPECT_LT(rmsU, 2.0);
    EXPECT_LT(rmsV, 0.05);
}

namespace
{
// Loads the recording into a fresh store and engine; false when absent.
struct Recording {
    rinexnav::File nav;
    rinexobs::Reader obs;
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    std::unique_ptr<CL_PVT> pvt = std::make_unique<CL_PVT>();
    bool loaded = false;

    bool Open()
    {
        const std::string dir = DataDir();
        if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + "base.obs")) return false;
        StIonoParams_t iono;
        if (GpsKlobuchar(nav, iono)) pvt->SetGpsIonoParams(iono);
        return true;
    }
    bool Next(StRangeEpoch_t& ep)
    {
        if (!obs.Next(ep)) return false;
        if (!loaded) {
            LoadNav(nav, ep.stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        return true;
    }
    int Run(const StRangeEpoch_t& ep, StPvtResult_t& res)
    {
        // The store's owner forgets its position caches when the time goes
        // back, as the receiver's dispatch does.
        const double t = ep.stHeader.usWeek * 604800.0 + ep.stHeader.uiMsOfWeek * 0.001;
        if (last > 0.0 && StepOfEpoch(t, last) == EpochStep::Back) eph->ForgetPositionCaches();
        if (last <= 0.0 || StepOfEpoch(t, last) != EpochStep::Late) last = t;
        return pvt->ProcessEpoch(&ep, eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res);
    }
    double last = 0.0;
};
}  // namespace

// The rate class bounds the rows of an epoch: at most 28 at 1 Hz, 24 at
// 20 Hz and 20 at 50 Hz, whatever the number of satellites in view (this
// recording tracks about forty).
TEST(PvtRinex, RowsStopAtTheRateClass)
{
    const struct {
        double dt;
        int rows;
    } cases[] = {{1.0, 28}, {0.05, 24}, {0.02, 20}};
    for (const auto& c : cases) {
        Recording rec;
        if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        ASSERT_TRUE(rec.Next(*ep));
        ASSERT_GT(ep->uiObsCount, 60u);
        // An epoch without observations one interval earlier sets the rate.
        auto before = std::make_unique<StRangeEpoch_t>();
        std::memset(before.get(), 0, sizeof(StRangeEpoch_t));
        before->stHeader.usWeek = ep->stHeader.usWeek;
        before->stHeader.uiMsOfWeek = ep->stHeader.uiMsOfWeek - static_cast<uint32_t>(std::lround(c.dt * 1000.0));
        StPvtResult_t res;
        rec.Run(*before, res);
        ASSERT_EQ(rec.Run(*ep, res), 0) << c.dt;
        EXPECT_EQ(rec.pvt->RateClass(), c.rows) << c.dt;
        EXPECT_EQ(res.sRowsUsed, c.rows) << c.dt;
    }
}

// At a high rate every exclusion is recorded in its system's history; a
// system keeps five entries, a sixth satellite of it is not recorded and no
// other system's block is touched.
TEST(PvtRinex, ExclusionHistoryKeepsFiveEntriesPerSystem)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));
    auto before = std::make_unique<StRangeEpoch_t>();
    std::memset(before.get(), 0, sizeof(StRangeEpoch_t));
    before->stHeader.usWeek = ep->stHeader.usWeek;
    before->stHeader.uiMsOfWeek = ep->stHeader.uiMsOfWeek - 20;
    StPvtResult_t res;
    rec.Run(*before, res);
    ASSERT_EQ(rec.Run(*ep, res), 0);
    ASSERT_EQ(rec.pvt->RateClass(), 20);
    ASSERT_TRUE(rec.pvt->PositionValid());

    // Six rows, four parameters; the only residual is on the first row, so
    // its satellite is the one excluded.
    const double dirs[6][3] = {{0.3, 0.2, 0.93}, {-0.6, 0.4, 0.69}, {0.7, -0.5, 0.51},
                               {-0.2, -0.8, 0.56}, {0.9, 0.3, 0.31}, {-0.5, -0.1, 0.86}};
    HdMatrix A(6, 4, 64), P(6, 6, 64), Q(4, 4, 64);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) A(i, k) = -dirs[i][k];
        A(i, 3) = 1.0;
        for (int j = 0; j < 6; ++j) P(i, j) = i == j ? 1.0 : 0.0;
    }
    HdMatrix N(4, 4, 64);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            double sum = 0.0;
            for (int i = 0; i < 6; ++i) sum += A(i, a) * A(i, b);
            N(a, b) = sum;
        }
    ASSERT_EQ(HdMatrixInverse(Q, N), 1);
    HdVector v(64);
    v.SetSize(6);
    for (int i = 0; i < 6; ++i) v[i] = i == 0 ? 50.0 : 0.0;

    const unsigned kGps[] = {3, 7, 11, 13, 17, 21};
    for (unsigned q : kGps) {
        uint32_t sats[6] = {q, 40, 80, 165, 30, 31};
        int pass = 0, exclusions = 0;
        EXPECT_EQ(rec.pvt->IntegrityCheck(5, 4, 2500.0, pass, A, Q, P, v, sats, exclusions), 0) << q;
        EXPECT_EQ(exclusions, 1) << q;
    }
    const StPvtExclusionHistory_t& h = rec.pvt->ExclusionHistory();
    EXPECT_EQ(h.usWord, 1u);
    EXPECT_EQ(h.ausCount[0], 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h.astEntry[0][i].usSatIndex, kGps[i]) << i;
        EXPECT_EQ(h.astEntry[0][i].usTimes, 1u) << i;
        EXPECT_EQ(h.astEntry[0][i].usFlags, 1u) << i;
    }
    for (int s = 1; s < PVT_SYSTEMS; ++s) {
        EXPECT_EQ(h.ausCount[s], 0u) << s;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(h.astEntry[s][i].usSatIndex, 0u) << s << " " << i;
    }
    // A satellite already recorded is counted again in its own entry.
    uint32_t sats[6] = {kGps[2], 40, 80, 165, 30, 31};
    int pass = 0, exclusions = 0;
    rec.pvt->IntegrityCheck(5, 4, 2500.0, pass, A, Q, P, v, sats, exclusions);
    EXPECT_EQ(h.ausCount[0], 5u);
    EXPECT_EQ(h.astEntry[0][2].usTimes, 2u);
}

// The same epoch delivered twice after a fix: the second call returns the
// first call's status and leaves the caller's buffer untouched.
TEST(PvtRinex, RepeatedEpochChangesNothing)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    ASSERT_TRUE(rec.Next(*ep));
    ASSERT_EQ(rec.Run(*ep, res), 0);
    ASSERT_TRUE(rec.Next(*ep));
    ASSERT_EQ(rec.Run(*ep, res), 0);
    // The same epoch again is answered with the result it had, written
    // whole: the caller's record may hold anything (its own edits of the
    // last result, heights above the geoid).
    StPvtResult_t again;
    std::memset(&again, 0xA5, sizeof(again));
    EXPECT_EQ(rec.Run(*ep, again), 0);
    EXPECT_EQ(std::memcmp(&again, &res, sizeof(again)), 0);
    EXPECT_EQ(rec.pvt->TimeStepsBack(), 0u);
}

// Time going back (a baseband restarted, a recording replayed from its
// start): every epoch after the step gets its own result, solved afresh at
// the surveyed position from the first epoch on; nothing of the later time
// (the filter, the smoothing, the lock history) is carried back into it.
TEST(PvtRinex, TimeGoingBackIsSolvedAgainFromTheFirstEpoch)
{
    std::ifstream posFile(DataDir() + "base_position.txt");
    double llh[3] = {0, 0, 0};
    ASSERT_TRUE(posFile >> llh[0] >> llh[1] >> llh[2]) << "base_position.txt missing under " << DataDir();
    const double la = llh[0] * M_PI / 180.0, lo = llh[1] * M_PI / 180.0;
    const CCoord truth = CCoord::FromGeodetic(la, lo, llh[2]);

    struct Step {
        const char* name;
        int resume;          // the recording's epoch that comes after its 80th
    } steps[] = {{"79 s back, to the first epoch", 0}, {"6 s back", 73}, {"1 s back", 78}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Recording rec;
        ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        StPvtResult_t res;
        for (int i = 0; i < 80; ++i) {
            ASSERT_TRUE(rec.Next(*ep));
            rec.Run(*ep, res);
        }
        ASSERT_EQ(+res.uiStatus, 0u);
        ASSERT_TRUE(rec.pvt->Filter().Ready());
        const uint32_t before = ep->stHeader.uiMsOfWeek;

        ASSERT_TRUE(rec.obs.Open(DataDir() + "/base.obs"));
        for (int i = 0; i < s.resume; ++i) ASSERT_TRUE(rec.Next(*ep));
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(rec.Next(*ep));
            if (i == 0) {
                ASSERT_LT(ep->stHeader.uiMsOfWeek, before);
            }
            std::memset(&res, 0xA5, sizeof(res));   // what the caller's record held
            rec.Run(*ep, res);
            EXPECT_EQ(res.dSecOfWeek, ep->stHeader.uiMsOfWeek / 1000.0) << "epoch " << i << " after the step";
            EXPECT_EQ(+res.uiStatus, 0u) << "epoch " << i << " after the step";
            const double d[3] = {res.dX - truth.dX, res.dY - truth.dY, res.dZ - truth.dZ};
            const double n = -std::sin(la) * std::cos(lo) * d[0] - std::sin(la) * std::sin(lo) * d[1] +
                             std::cos(la) * d[2];
            const double e = -std::sin(lo) * d[0] + std::cos(lo) * d[1];
            const double u = std::cos(la) * std::cos(lo) * d[0] + std::cos(la) * std::sin(lo) * d[1] +
                             std::sin(la) * d[2];
            EXPECT_LT(std::hypot(n, e), 3.0) << "epoch " << i << " after the step";
            EXPECT_LT(std::fabs(u), 6.0) << "epoch " << i << " after the step";
        }
        EXPECT_EQ(rec.pvt->TimeStepsBack(), 1u);
    }
}

// A recording replayed again into one engine and store (the receiver's time
// goes back five minutes, its ephemerides stay): the second pass is solved
// from its first epoch with the satellites of the first pass, epoch by
// epoch, as a freshly started receiver would. The satellite position caches
// of the later time must not refuse the earlier one.
TEST(PvtRinex, RecordingReplayedAgainIsSolvedAsTheFirstTime)
{
    Recording rec;
    ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    struct Epoch {
        uint32_t status;
        unsigned used;
        double xyz[3];
    };
    std::vector<Epoch> first;
    while (rec.Next(*ep)) {
        rec.Run(*ep, res);
        first.push_back({res.uiStatus, res.stPos.ucUsed, {res.dX, res.dY, res.dZ}});
    }
    ASSERT_GT(first.size(), 250u);
    ASSERT_TRUE(rec.obs.Open(DataDir() + "/base.obs"));
    size_t i = 0, differing = 0, firstDiffering = first.size();
    for (; rec.Next(*ep) && i < first.size(); ++i) {
        rec.Run(*ep, res);
        if (res.uiStatus != first[i].status || res.stPos.ucUsed != first[i].used) {
            if (differing++ == 0) firstDiffering = i;
        }
        const double apart = std::sqrt(std::pow(res.dX - first[i].xyz[0], 2) + std::pow(res.dY - first[i].xyz[1], 2) +
                                       std::pow(res.dZ - first[i].xyz[2], 2));
        EXPECT_LE(apart, 0.001) << "epoch " << i << " of the second pass is " << apart << " m off the first pass's";
    }
    EXPECT_EQ(i, first.size());
    EXPECT_EQ(differing, 0u) << "from epoch " << firstDiffering << " of the second pass: status "
                             << (firstDiffering < first.size() ? first[firstDiffering].status : 0u)
                             << " with " << (firstDiffering < first.size() ? first[firstDiffering].used : 0u)
                             << " satellites the first time";
    EXPECT_EQ(rec.pvt->TimeStepsBack(), 1u);
}

// An epoch that comes a little behind the last one (queued behind a newer
// one) is late: it is left out with the newer epoch's result, the filter
// runs on; only a step further back than half a second starts the engine
// again.
TEST(PvtRinex, LateEpochIsLeftOutAndNoRestart)
{
    struct Case {
        const char* name;
        uint32_t behind_ms;
        bool restarts;
    } cases[] = {{"a 20-Hz period behind", 25, false}, {"two 20-Hz periods behind", 50, false},
                 {"half a second behind", 500, false}, {"0.6 s behind", 600, true}, {"1 s behind", 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording rec;
        ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        StPvtResult_t res;
        for (int k = 0; k < 10; ++k) {
            ASSERT_TRUE(rec.Next(*ep));
            rec.Run(*ep, res);
        }
        ASSERT_EQ(+res.uiStatus, 0u);
        ASSERT_EQ(rec.pvt->ResetFlag(), 0);
        const StPvtResult_t held = res;
        auto late = std::make_unique<StRangeEpoch_t>(*ep);
        late->stHeader.uiMsOfWeek -= c.behind_ms;
        StPvtResult_t got;
        std::memset(&got, 0xA5, sizeof got);
        rec.Run(*late, got);
        EXPECT_EQ(rec.pvt->TimeStepsBack(), c.restarts ? 1u : 0u);
        if (!c.restarts) {
            EXPECT_EQ(std::memcmp(&got, &held, sizeof got), 0) << "the held result, whole";
        }
        // The next epoch: filtered on from before, or solved afresh.
        ASSERT_TRUE(rec.Next(*ep));
        rec.Run(*ep, res);
        EXPECT_EQ(+res.uiStatus, 0u);
        EXPECT_EQ(res.dSecOfWeek, ep->stHeader.uiMsOfWeek / 1000.0);
        if (!c.restarts) {
            EXPECT_EQ(rec.pvt->ResetFlag(), 0) << "the filter ran on";
        }
    }
}

// From the second epoch the Doppler velocity runs; its status, type and
// counters follow, and a fixed position near the solution turns the status
// block into a fixed position.
TEST(PvtRinex, VelocityAndFixedPositionBlocks)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rec.Next(*ep));
        ASSERT_EQ(rec.Run(*ep, res), 0) << i;
    }
    EXPECT_EQ(+res.stVel.uiSolStatus, 0u);
    EXPECT_EQ(+res.stVel.uiVelType, 8u);
    EXPECT_EQ(+res.uiConsecutiveSol, 5u);
    EXPECT_EQ(+res.uiConsecutiveVel, 4u);
    EXPECT_GE(+res.usVelRows, 5);
    EXPECT_LT(+res.stVel.dHorSpeed_mps, 0.1);
    EXPECT_GT(+res.afVelStdNeu_mps[0], 0.0f);
    EXPECT_GT(+res.sRowsUsed, 8);
    EXPECT_GT(+res.uiRedundancy, 4u);
    EXPECT_NEAR(res.dVdop * res.dVdop + res.dHdop * res.dHdop, double(res.stDop.fPdop) * res.stDop.fPdop, 1e-3);
    EXPECT_GT(res.dEllipseMajor_m, 0.0);
    EXPECT_GE(res.dEllipseMajor_m, res.dEllipseMinor_m);
    EXPECT_EQ(res.stPos.ucTracked, res.uiTracked);
    EXPECT_NE(res.stPos.ucGpsGloMask & 0x01, 0);  // GPS L1 in use

    // Surveyed position as the fixed position: type FIXEDPOS, status kept.
    std::ifstream posFile(DataDir() + "base_position.txt");
    double llh[3] = {0, 0, 0};
    posFile >> llh[0] >> llh[1] >> llh[2];
    rec.pvt->SetFixedPosition(llh);
    ASSERT_TRUE(rec.Next(*ep));
    ASSERT_EQ(rec.Run(*ep, res), 0);
    EXPECT_EQ(+res.stPos.uiPosType, 1u);
    EXPECT_EQ(+res.stPos.uiSolStatus, 0u);
    EXPECT_NEAR(+res.stPos.dLat_deg, llh[0], 1e-7);
    EXPECT_EQ(+res.stPos.fLatStd_m, 0.0f);
    EXPECT_EQ(+res.uiPosType, 16u);
    EXPECT_NE(res.adFixedPos_m[0], 0.0);
}

// A gap of more than 5 s starts over from least squares; the fix returns.
TEST(PvtRinex, LongGapRestartsAndFixesAgain)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rec.Next(*ep));
        rec.Run(*ep, res);
    }
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rec.Next(*ep));
    EXPECT_EQ(rec.Run(*ep, res), 0);
    EXPECT_NEAR(rec.pvt->Interval(), 8.0, 1e-9);
    EXPECT_EQ(rec.pvt->ResetFlag(), 1);
    EXPECT_EQ(+res.stVel.uiSolStatus, 1u);  // no velocity right after the restart
}

// Independent oracle: the single-point solution of rnx2rtkp on the same
// files. Both are single-frequency code solutions with broadcast models, so
// they agree to the metre level epoch by epoch.
TEST(PvtRinex, AgreesWithRnx2rtkpSinglePoint)
{
    const std::string tool = testtools::FindTool("rnx2rtkp");
    if (tool.empty()) GTEST_FAIL() << "rnx2rtkp not installed";
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    testtools::TempDir tmp;
    const std::string out = tmp.File("spp.pos");
    const std::string conf = tmp.File("spp.conf");
    {
        // Broadcast ionosphere, standard troposphere, 5 degree mask, ECEF output by time of week.
        std::ofstream c(conf);
        c << "pos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\n"
             "out-solformat=xyz\nout-timeform=tow\n";
    }
    const std::string cmd = "'" + tool + "' -k '" + conf + "' -o '" + out + "' '" + DataDir() + "base.obs' '" +
                            DataDir() + "base.nav' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::map<long, CCoord> oracle;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(out))
        if (r.v.size() >= 3) oracle[std::lround(r.sow * 1000.0)] = CCoord(r.v[0], r.v[1], r.v[2]);
    ASSERT_GT(oracle.size(), 250u);

    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    int compared = 0;
    double sum = 0.0;
    while (rec.Next(*ep)) {
        if (rec.Run(*ep, res) != 0) continue;
        auto it = oracle.find(static_cast<long>(ep->stHeader.uiMsOfWeek));
        if (it == oracle.end()) continue;
        const double d = it->second.DistanceTo(CCoord(res.dX, res.dY, res.dZ));
        sum += d * d;
        ++compared;
    }
    ASSERT_GT(compared, 250);
    const double rms = std::sqrt(sum / compared);
    std::printf("compared %d epochs, 3-D RMS difference to rnx2rtkp %.2f m\n", compared, rms);
    EXPECT_LT(rms, 6.0);
}

// Code differential corrections from the base receiver of the recording
// (about 1 m away) as an RTCM 3 base epoch: the rover's fix becomes a
// differential one and lands close to its surveyed position.
TEST(PvtRinex, DifferentialFixFromBaseEpochs)
{
    const std::string dir = DataDir();
    rinexnav::File nav;
    rinexobs::Reader baseObs, roverObs;
    std::ifstream basePos(dir + "base_position.txt"), roverPos(dir + "rover_position.txt");
    if (!rinexnav::Read(dir + "base.nav", nav) || !baseObs.Open(dir + "base.obs") || !roverObs.Open(dir + "rover.obs") ||
        !basePos || !roverPos)
        GTEST_FAIL() << "recorded data not found under " << dir;
    double b[3], rv[3];
    basePos >> b[0] >> b[1] >> b[2];
    roverPos >> rv[0] >> rv[1] >> rv[2];
    const CCoord baseXyz = CCoord::FromGeodetic(b[0] * M_PI / 180.0, b[1] * M_PI / 180.0, b[2]);
    const CCoord truth = CCoord::FromGeodetic(rv[0] * M_PI / 180.0, rv[1] * M_PI / 180.0, rv[2]);

    auto eph = std::make_unique<CEphemeris>();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono;
    ASSERT_TRUE(GpsKlobuchar(nav, iono));
    pvt->SetGpsIonoParams(iono);
    pvt->SetDgpsTimeout(30.0);

    auto rover = std::make_unique<StRangeEpoch_t>();
    auto baseEp = std::make_unique<StRangeEpoch_t>();
    auto base = std::make_unique<StBaseObsEpoch_t>();
    StPvtResult_t res;
    bool loaded = false;
    int diff = 0, epochs = 0;
    double sumH = 0, sumU = 0;
    const double sp = std::sin(rv[0] * M_PI / 180), cp = std::cos(rv[0] * M_PI / 180);
    const double sl = std::sin(rv[1] * M_PI / 180), cl = std::cos(rv[1] * M_PI / 180);
    while (epochs < 250 && roverObs.Next(*rover) && baseObs.Next(*baseEp)) {
        ASSERT_EQ(rover->stHeader.uiMsOfWeek, baseEp->stHeader.uiMsOfWeek);
        if (!loaded) {
            LoadNav(nav, rover->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        std::memset(base.get(), 0, sizeof(StBaseObsEpoch_t));
        base->uiWeek = baseEp->stHeader.usWeek;
        base->uiObsCount = baseEp->uiObsCount;
        base->dSecOfWeek = baseEp->stHeader.uiMsOfWeek / 1000.0;
        base->stStation.iStationId = 1023;
        base->stStation.dX = baseXyz.dX;
        base->stStation.dY = baseXyz.dY;
        base->stStation.dZ = baseXyz.dZ;
        std::memcpy(base->astObs, baseEp->astObs, sizeof(base->astObs));
        ++epochs;
        if (pvt->ProcessEpoch(rover.get(), eph.get(), base.get(), nullptr, nullptr, nullptr, nullptr, &res) != 0)
            continue;
        if (res.uiPosType != 17) continue;
        ++diff;
        const double d[3] = {res.dX - truth.dX, res.dY - truth.dY, res.dZ - truth.dZ};
        const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
        const double e = -sl * d[0] + cl * d[1];
        const double u = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
        sumH += n * n + e * e;
        sumU += u * u;
        EXPECT_EQ(+res.stPos.uiPosType, 17u);
        EXPECT_EQ(+res.stPos.ucExtStatus, 8);
        EXPECT_EQ(std::memcmp(res.stPos.acStationId, "1023", 4), 0);
        EXPECT_LT(+res.stPos.fDiffAge_s, 1.0f);
    }
    ASSERT_EQ(epochs, 250);
    const double rmsH = std::sqrt(sumH / std::max(diff, 1)), rmsU = std::sqrt(sumU / std::max(diff, 1));
    std::printf("differential %d of %d epochs: horizontal RMS %.2f m, up RMS %.2f m\n", diff, epochs, rmsH, rmsU);
    EXPECT_GE(diff, epochs - 5);
    EXPECT_LT(rmsH, 2.0);
    EXPECT_LT(rmsU, 3.0);
    EXPECT_EQ(pvt->Rtcm3BaseInUse(), 1);

    // Without new base epochs the corrections age: three seconds on, the
    // differential age reads about 3 s.
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(roverObs.Next(*rover));
        pvt->ProcessEpoch(rover.get(), eph.get(), base.get(), nullptr, nullptr, nullptr, nullptr, &res);
    }
    ASSERT_EQ(+res.uiPosType, 17u);
    EXPECT_NEAR(+res.stPos.fDiffAge_s, 3.0f, 0.5f);

    // Timeout: a base epoch 40 s old is refused and the fix falls back to single point.
    ASSERT_TRUE(roverObs.Next(*rover));
    base->dSecOfWeek -= 39.0;
    pvt->SetDebugOutput(1);
    pvt->ProcessEpoch(rover.get(), eph.get(), base.get(), nullptr, nullptr, nullptr, nullptr, &res);
    EXPECT_EQ(pvt->DiffRefresh(), 0);
    EXPECT_NE(std::string(pvt->CollectedDebug()).find("B3DcOut;"), std::string::npos);
    EXPECT_EQ(+res.uiStatus, 0u) << pvt->CollectedDebug();
    EXPECT_EQ(+res.uiPosType, 16u);
    EXPECT_EQ(+res.stPos.uiPosType, 16u);
    EXPECT_EQ(res.stPos.acStationId[0], 0);
    // The single-point solution carries no differential age.
    EXPECT_EQ(+res.stPos.fDiffAge_s, 0.0f);
}

// A 150 m blunder on one satellite's codes: the integrity check excludes it
// and the fix stays where the clean epochs put it. At the normal rate no
// exclusion history is kept.
TEST(PvtRinex, BlunderIsExcluded)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(rec.Next(*ep));
        ASSERT_EQ(rec.Run(*ep, res), 0);
    }
    const CCoord clean(res.dX, res.dY, res.dZ);
    ASSERT_TRUE(rec.Next(*ep));
    // The first GPS satellite used in the last fix gets the blunder on every code.
    uint16_t bad = 0;
    for (uint32_t i = 0; i < res.stDop.uiSatCount && bad == 0; ++i)
        if (res.stDop.auiSat[i] >= 1 && res.stDop.auiSat[i] <= 32) bad = static_cast<uint16_t>(res.stDop.auiSat[i]);
    ASSERT_NE(bad, 0);
    // Code and carrier move together, so that carrier smoothing carries the
    // blunder into the solution instead of filtering it out.
    const double lambda[3] = {0.19029367279836487, 0.24421021342456825, 0.25482804879085386};
    for (uint32_t i = 0; i < ep->uiObsCount; ++i) {
        StRangeObs_t& o = ep->astObs[i];
        if (o.usSatIndex != bad) continue;
        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        const int slot = sig == 0 ? 0 : ((sig == 9 || sig == 17 || sig == 5) ? 1 : 2);
        o.dPsr += 150.0;
        o.dAdr += 150.0 / lambda[slot];
    }
    rec.pvt->SetDebugOutput(1);
    ASSERT_EQ(rec.Run(*ep, res), 0) << rec.pvt->CollectedDebug();
    EXPECT_GE(+res.uiExcluded, 1u);
    EXPECT_EQ(rec.pvt->SatFlags(bad) & PVT_FLAG_USED_POS, 0);
    for (uint32_t i = 0; i < res.stDop.uiSatCount; ++i) EXPECT_NE(+res.stDop.auiSat[i], bad);
    EXPECT_LT(clean.DistanceTo(CCoord(res.dX, res.dY, res.dZ)), 3.0);
    EXPECT_EQ(std::string(rec.pvt->CollectedDebug()).find("raim,"), std::string::npos);
    EXPECT_EQ(rec.pvt->ExclusionHistory().usWord, 0);
}

namespace
{
// The extended record equivalent to a broadcast LNAV ephemeris.
StGpsExtEphem_t ExtFromLnav(const StGpsEphem_t& g)
{
    StGpsExtEphem_t e;
    std::memset(&e, 0, sizeof(e));
    e.ucPrn = static_cast<uint8_t>(g.uSatIndex);
    e.ucStatus = 0;
    e.usWeek = static_cast<uint16_t>(g.uWeek);
    e.dToc = g.dToc;
    e.dAf0 = g.dAf0;
    e.dAf1 = g.dAf1;
    e.dAf2 = g.dAf2;
    e.fTgd_s = static_cast<float>(g.dTgd);
    e.dToe = g.dToe;
    e.dDeltaA = g.dA - 26559710.0;
    e.dDeltaN = g.dDeltaN;
    e.dM0 = g.dM0;
    e.dEcc = g.dEcc;
    e.dOmega = g.dOmega;
    e.dOmega0 = g.dOmega0;
    e.dOmegaDot = g.dOmegaDot;
    e.dI0 = g.dI0;
    e.dIDot = g.dIdot;
    e.dCuc = g.dCuc; e.dCus = g.dCus; e.dCrc = g.dCrc; e.dCrs = g.dCrs; e.dCic = g.dCic; e.dCis = g.dCis;
    return e;
}
}  // namespace

// The extended-ephemeris orbit, fed with the terms of a broadcast ephemeris,
// matches the store's broadcast orbit; its validity ends 10800 s from the
// reference time.
TEST(PvtRinex, ExtendedEphemerisOrbitMatchesBroadcastOrbit)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));
    const double t = ep->stHeader.uiMsOfWeek / 1000.0;
    const CCoord rcv = CCoord::FromGeodetic(0.6132, 2.3907, 100.0);
    int compared = 0;
    for (unsigned q = 1; q <= 32; ++q) {
        const StGpsEphem_t* g = rec.eph->GetGpsEphem(q, EPHEM_KEY_CURRENT);
        if (g == nullptr) continue;
        const StGpsExtEphem_t ext = ExtFromLnav(*g);
        SetGpsExtEphem(rec.pvt.get(), reinterpret_cast<const uint8_t*>(&ext));
        ASSERT_TRUE(rec.pvt->HasExtendedEphemeris(q));
        const double tau = 0.072;
        StSatPos_t a, b;
        ASSERT_EQ(rec.pvt->ComputeCnavOrbit(q, rcv, a, t - tau, tau), 1) << q;
        ASSERT_EQ(rec.eph->ComputeSatPos(q, EPHEM_KEY_CURRENT, 1, t - tau, tau, rcv, b, 0, 0), 1) << q;
        const double d = CCoord(a.dX, a.dY, a.dZ).DistanceTo(CCoord(b.dX, b.dY, b.dZ));
        EXPECT_LT(d, 0.05) << "PRN " << q;
        EXPECT_NEAR(a.dClkBias, b.dClkBias, 1e-10) << "PRN " << q;
        EXPECT_LT(CCoord(a.dVx, a.dVy, a.dVz).DistanceTo(CCoord(b.dVx, b.dVy, b.dVz)), 0.01) << "PRN " << q;
        EXPECT_EQ(a.usIode, 0xFFFF);
        EXPECT_EQ(a.usSatIndex, q);
        // Validity window: the clock-corrected time from the reference.
        const double clk = g->dAf0;
        EXPECT_EQ(rec.pvt->ComputeCnavOrbit(q, rcv, a, g->dToe + 10800.0 + clk - 1e-3, 0.0), 1);
        EXPECT_EQ(rec.pvt->ComputeCnavOrbit(q, rcv, a, g->dToe + 10801.0 + clk, 0.0), 0);
        ++compared;
    }
    EXPECT_GT(compared, 6);
    // A record with a non-zero status byte is not used.
    StGpsExtEphem_t bad;
    std::memset(&bad, 0, sizeof(bad));
    bad.ucPrn = 37;
    bad.ucStatus = 1;
    SetGpsExtEphem(rec.pvt.get(), reinterpret_cast<const uint8_t*>(&bad));
    StSatPos_t out;
    EXPECT_EQ(rec.pvt->ComputeCnavOrbit(37, rcv, out, t, 0.07), 0);
    EXPECT_EQ(rec.pvt->ComputeCnavOrbit(36, rcv, out, t, 0.07), 0);
}

// With broadcast ephemerides for everything the CNAV word stays 1, and with
// many B1I satellites on fresh legacy ephemerides BDS keeps its legacy orbits.
TEST(PvtRinex, CnavAndBds3WordsFollowTheSky)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    rec.pvt->SetDebugOutput(1);
    ASSERT_TRUE(rec.Next(*ep));
    rec.Run(*ep, res);
    EXPECT_EQ(rec.pvt->CnavWord(), 1);
    EXPECT_EQ(rec.pvt->Bds3Word(), 0);
    const std::string dbg = rec.pvt->CollectedDebug();
    EXPECT_NE(dbg.find(",0;1;"), std::string::npos) << dbg;  // cnav,<broadcast>,0;1;
    EXPECT_NE(dbg.find("ckbd3,00;"), std::string::npos) << dbg;
}

namespace
{
// A satellite seen from a receiver at a known place and clock, from the
// store's own orbits: evaluated as the engine does, at the receive time less
// the pseudorange (range + receiver clock - satellite clock + `offset_m`),
// which itself depends on the satellite state. False when the orbit fails or
// the satellite is below 10 degrees.
struct SeenSatellite {
    StSatPos_t sp;
    double psr = 0.0, rho = 0.0, rate = 0.0;  // m, m, m/s
};
bool SeeSatellite(CEphemeris& eph, unsigned q, const CCoord& rcv, double clk_m, double t,
                  const std::function<double(const StSatPos_t&)>& offset_m, SeenSatellite& out)
{
    constexpr double c = 299792458.0;
    StSatPos_t& sp = out.sp;
    std::memset(&sp, 0, sizeof(sp));
    double psr = 0.075 * c + clk_m;
    bool ok = true;
    for (int it = 0; it < 5 && ok; ++it) {
        ok = eph.ComputeSatPos(q, EPHEM_KEY_CURRENT, 1, t - psr / c, psr / c, rcv, sp, 0, 0) != 0;
        psr = CCoord(sp.dX, sp.dY, sp.dZ).DistanceTo(rcv) + clk_m - sp.dClkBias * c + offset_m(sp);
    }
    if (!ok) return false;
    const double rho = CCoord(sp.dX, sp.dY, sp.dZ).DistanceTo(rcv);
    const StGeodeticPos_t g = rcv.ToGeodetic();
    const double d[3] = {sp.dX - rcv.dX, sp.dY - rcv.dY, sp.dZ - rcv.dZ};
    const double up = (std::cos(g.dLat) * std::cos(g.dLon) * d[0] + std::cos(g.dLat) * std::sin(g.dLon) * d[1] +
                       std::sin(g.dLat) * d[2]) / rho;
    if (up < std::sin(10.0 * M_PI / 180.0)) return false;
    out.psr = psr;
    out.rho = rho;
    out.rate = (d[0] * sp.dVx + d[1] * sp.dVy + d[2] * sp.dVz) / rho;
    return true;
}

// Code observations of a receiver at a known place and clock, computed from
// the store's own orbits: pseudorange = range + receiver clock - satellite
// clock (group delay included), Doppler as range rate + drift. The per-PRN
// L1 code bias the engine adds is taken out beforehand. With `bSbasL1`
// only L1 is observed and no bias is taken out (the engine adds none to the
// ranges it corrects with SBAS).
void SyntheticEpoch(CEphemeris& eph, const CCoord& rcv, double clk_m, double drift_mps, int week, double t,
                    StRangeEpoch_t& ep, bool bSbasL1 = false)
{
    static const double kL1Bias[32] = {
        0.331, -0.3894, 0.3061, 0.3208, 0.3927, 0.2671, 0.1772, -0.126, -0.0084, 0.2824, -0.092,
        0.2713, 0.1601, -0.1892, 0.4218, -0.3828, 0.2602, 0.1124, -0.6949, -0.6112, -0.5585, -0.7915,
        -0.0567, 0.3184, -0.2662, 0.0147, -0.0018, -0.295, 0.3469, -0.141, 0.2716, 0.4536,
    };
    constexpr double c = 299792458.0;
    std::memset(&ep, 0, sizeof(ep));
    ep.stHeader.usWeek = static_cast<uint16_t>(week);
    ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround(t * 1000.0));
    for (unsigned q = 1; q <= 32; ++q) {
        if (!eph.HasHealthyEphem(q)) continue;
        SeenSatellite seen;
        if (!SeeSatellite(eph, q, rcv, clk_m, t, [&](const StSatPos_t& sp) { return sp.dTgd1 * c - kL1Bias[q - 1]; },
                          seen))
            continue;
        const StSatPos_t& sp = seen.sp;
        const double rho = seen.rho, rate = seen.rate;
        const double tgd = sp.dTgd1 * c;
        const double lam[2] = {0.19029367279836487, 0.24421021342456825};
        const double gamma[2] = {1.0, 1.64694444444444};
        const uint32_t sig[2] = {0, 9};
        for (int f = 0; f < (bSbasL1 ? 1 : 2); ++f) {
            StRangeObs_t& o = ep.astObs[ep.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(q);
            o.dPsr = rho + clk_m - sp.dClkBias * c + tgd * gamma[f] - (f == 0 && !bSbasL1 ? kL1Bias[q - 1] : 0.0);
            o.dAdr = o.dPsr / lam[f];
            o.fDoppler = static_cast<float>((rate + drift_mps) / lam[f]);
            o.fCn0 = 45.0f;
            o.fLockTime = 100.0f + static_cast<float>(t - 116400.0);
            o.fPsrStd = 0.3f;
            o.fAdrStd = 0.01f;
            o.uiTrackStatus = 0x1C00u | (sig[f] << 21);
        }
    }
}
}  // namespace

// Exact observations without atmosphere: the engine must give back the
// receiver's position, clock and (zero) velocity; this pins the signs of the
// satellite clock, group delays, Earth rotation and the clock states.
TEST(PvtRinex, SyntheticSkyGivesBackTheTruth)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));  // loads the orbits of the recording's hour
    const int week = ep->stHeader.usWeek;
    const double t0 = ep->stHeader.uiMsOfWeek / 1000.0;
    const CCoord truth = CCoord::FromGeodetic(35.1347 * M_PI / 180.0, 136.9776 * M_PI / 180.0, 104.85);
    const double clk = 12345.678, drift = -3.25;
    rec.pvt->SetIonoTropoConfig(1, 2, 0);  // no atmosphere models
    StPvtResult_t res;
    for (int i = 0; i < 4; ++i) {
        SyntheticEpoch(*rec.eph, truth, clk + drift * i, drift, week, t0 + i, *ep);
        ASSERT_GT(ep->uiObsCount, 10u);
        ASSERT_EQ(rec.Run(*ep, res), 0) << i;
        // The first fix starts from the Earth's centre: the satellites are
        // computed again at the converged position, so it is exact as well.
        EXPECT_LT(truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ)), 0.05) << i;
    }
    EXPECT_NEAR(res.adClock_m[0], clk + drift * 3, 0.05);
    EXPECT_NEAR(res.dClockDrift_mps, drift, 0.01);
    EXPECT_NEAR(res.dClockDrift_sps, -drift / 299792458.0, 1e-10);
    EXPECT_LT(+res.stVel.dHorSpeed_mps, 0.01);
    EXPECT_EQ(+res.stPos.ucExtStatus, 6);  // two-frequency rows
    EXPECT_LT(+res.dPosSigma0, 0.01);
}

namespace
{
// SBAS messages of one GEO (L1 frames, hex after " : "), fed up to a time.
void FeedSbas(const std::string& path, int geo, double untilTow, SbasCorrectionStore* store)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        int week, tow, prn, type;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || std::sscanf(line.c_str(), "%d %d %d %d", &week, &tow, &prn, &type) != 4)
            continue;
        if (prn != geo || tow > untilTow) continue;
        std::vector<uint8_t> bytes;
        const std::string hex = line.substr(colon + 3);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        if (bytes.size() < 29) continue;
        const uint8_t pre = bytes[0];
        if (!((pre == 0x53 || pre == 0x9A || pre == 0xC6) && (bytes[1] >> 2) == type)) continue;  // L1 only
        StSbasMessage_t msg;
        int t = -1;
        if (SbasDecodeMessage(bytes.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(prn),
                              static_cast<uint16_t>(week), static_cast<uint32_t>(tow) * 1000u, &msg, &t) == SBAS_DECODE_OK)
            SbasInputMessage(store, &msg, t);
    }
}

// The recorded SBAS hour over Tokyo: the hour's ephemerides at t0 and a store
// fed with GEO 137's messages up to 4 s before it.
struct SbasHourSky {
    static constexpr int week = 2353;
    static constexpr double t0 = 582300.0;
    const std::string dir = std::string(std::getenv("ZOL_DATA_DIR") != nullptr && *std::getenv("ZOL_DATA_DIR")
                                            ? std::getenv("ZOL_DATA_DIR") : ZOL_DATA_DIR) + "/anchors/sbas_navbits/";
    const CCoord truth = CCoord::FromGeodetic(35.7 * M_PI / 180.0, 139.7 * M_PI / 180.0, 50.0);
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    std::unique_ptr<SbasCorrectionStore> store = std::make_unique<SbasCorrectionStore>();
    std::unique_ptr<CL_PVT> pvt = std::make_unique<CL_PVT>();

    // False when the recording is missing. The engine uses no atmosphere
    // models (the synthetic ranges carry none).
    bool Open()
    {
        pvt->SetIonoTropoConfig(1, 2, 0);
        rinexnav::File nav;
        if (!rinexnav::Read(dir + "cssrlib_046r_rnx.nav", nav) || !std::ifstream(dir + "cssrlib_046r_sbas.txt"))
            return false;
        LoadNav(nav, t0, *eph);
        SbasSetLimit(store.get());
        FeedSbas(dir + "cssrlib_046r_sbas.txt", 137, t0 - 4, store.get());
        return true;
    }
};
}  // namespace

// Recorded SBAS messages with a synthetic sky in their service area: the
// corrections pass the vetting and the fix becomes an SBAS one.
TEST(PvtRinex, SbasCorrectedFix)
{
    SbasHourSky sky;
    if (!sky.Open()) GTEST_FAIL() << "recorded SBAS data not found under " << sky.dir;
    const int week = SbasHourSky::week;
    const double t0 = SbasHourSky::t0;
    CEphemeris* eph = sky.eph.get();
    CL_PVT* pvt = sky.pvt.get();
    const CCoord& truth = sky.truth;
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    for (int i = 0; i < 4; ++i) {
        const double t = t0 - 3 + i;
        SyntheticEpoch(*eph, truth, 1000.0, 0.0, week, t, *ep);
        ASSERT_GT(ep->uiObsCount, 10u);
        ASSERT_EQ(pvt->ProcessEpoch(ep.get(), eph, nullptr, nullptr, sky.store.get(), nullptr, nullptr, &res), 0)
            << i;
    }
    EXPECT_EQ(+res.uiPosType, 18u);
    EXPECT_EQ(+res.stPos.uiPosType, 18u);
    EXPECT_EQ(pvt->SbasCorrectedCount(), 1);
    EXPECT_NE(res.stPos.ucReserved & 0x1F, 0);  // GPS satellites with vetted corrections
    EXPECT_NE(res.stPos.ucReserved & 0x20, 0);  // SBAS corrections in use
    EXPECT_EQ(pvt->SbasInUse(), 1);
    std::printf("SBAS fix %.2f m from the synthetic truth\n", truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ)));
    // The ranges agree exactly with the broadcast orbits, so the fix moves by
    // what the corrections say of those orbits and clocks: decimetres to metres.
    const double moved = truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ));
    EXPECT_GT(moved, 0.02);
    EXPECT_LT(moved, 3.0);
}

// Single-frequency ranges that carry exactly what the SBAS corrections say
// of the broadcast orbits and clocks: the SBAS fix is the truth. No L1 code
// bias may enter any of the corrected ranges, the first one linearised (the
// highest satellite) included.
TEST(PvtRinex, SbasCorrectedRangesGiveBackTheTruth)
{
    SbasHourSky sky;
    if (!sky.Open()) GTEST_FAIL() << "recorded SBAS data not found under " << sky.dir;
    SbasCorrectionStore* store = sky.store.get();
    const int week = SbasHourSky::week;
    ASSERT_TRUE(SbasUpdateTime(store, GPSTime(week, SbasHourSky::t0 - 4)));
    const CCoord& truth = sky.truth;
    const double clk = 1000.0;
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    int corrected = 0;
    for (int i = 0; i < 8; ++i) {
        const double t = SbasHourSky::t0 - 3 + i;
        SyntheticEpoch(*sky.eph, truth, clk, 0.0, week, t, *ep, true);
        // Each range takes its satellite's correction (orbit on the line of
        // sight, clock, fast); satellites without a full correction for their
        // ephemeris are left out.
        uint32_t n = 0;
        corrected = 0;
        for (uint32_t k = 0; k < ep->uiObsCount; ++k) {
            StRangeObs_t o = ep->astObs[k];
            StSatPos_t sp;
            std::memset(&sp, 0, sizeof(sp));
            const double tt = o.dPsr / 299792458.0;
            if (sky.eph->ComputeSatPos(o.usSatIndex, EPHEM_KEY_CURRENT, 1, t - tt, tt, truth, sp, 0, 0) == 0) continue;
            StSatCorrection_t c;
            SbasGetSatCorrection(store, GPSTime(week, t), nullptr, o.usSatIndex, 0.5, 0.5, &c);
            if ((c.usFlags & 0x3) != 0x3 || c.uiIode != sp.usIode) continue;
            SbasRangeCorrection(store, truth, CCoord(sp.dX, sp.dY, sp.dZ), &c);
            o.dPsr -= c.dTotal;
            o.dAdr = o.dPsr / 0.19029367279836487;
            ep->astObs[n++] = o;
            ++corrected;
        }
        ep->uiObsCount = n;
        ASSERT_GE(n, 6u) << i;
        ASSERT_EQ(sky.pvt->ProcessEpoch(ep.get(), sky.eph.get(), nullptr, nullptr, store, nullptr, nullptr, &res), 0)
            << i;
    }
    EXPECT_EQ(+res.stPos.uiPosType, 18u);
    EXPECT_EQ(sky.pvt->SbasCorrectedCount(), 1);
    EXPECT_EQ(sky.pvt->SbasInUse(), 1);
    const double err = truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ));
    std::printf("SBAS fix of %d corrected ranges %.3f m from the truth\n", corrected, err);
    EXPECT_LT(err, 0.05);
}

// A lock time that drops between two epochs 1 s apart marks a cycle slip;
// the first sight of a signal is marked as having no history.
TEST(PvtRinex, LockTimeDropMarksSlip)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    ASSERT_TRUE(rec.Next(*ep));
    rec.Run(*ep, res);
    const StPvtMeasSet_t& set = rec.pvt->MeasSet();
    ASSERT_GT(set.uiCount, 0u);
    EXPECT_EQ(set.astMeas[0].astSlot[rec.pvt->SysSignal(set.astMeas[0].uiSystem).iPrimary].ucFlags & 0xC0, 0xC0);
    ASSERT_TRUE(rec.Next(*ep));
    const uint16_t q = set.astMeas[0].usSatIndex;
    for (uint32_t i = 0; i < ep->uiObsCount; ++i)
        if (ep->astObs[i].usSatIndex == q && ((ep->astObs[i].uiTrackStatus >> 21) & 0x1f) == 0) ep->astObs[i].fLockTime = 2.0f;
    rec.Run(*ep, res);
    for (uint32_t i = 0; i < set.uiCount; ++i) {
        const StPvtMeas_t& m = set.astMeas[i];
        const uint8_t f = m.astSlot[0].ucFlags;
        if (m.usSatIndex == q) {
            EXPECT_EQ(f & 0x40, 0x40) << q;
        } else if (m.uiSystem == PVT_SYS_GPS) {
            EXPECT_EQ(f & 0xC0, 0) << m.usSatIndex;
        }
    }
}

TEST(PvtRecords, RotateSolutionAccuracy)
{
    uint8_t sol[184];
    std::memset(sol, 0, sizeof(sol));
    const uint32_t words[3] = {0, 16, 7};
    std::memcpy(sol + 28, words, sizeof(words));
    const double vel[3] = {0.0, 3.0, 4.0};  // ECEF; at lat = lon = 0: east 3, north 4
    std::memcpy(sol + 64, vel, sizeof(vel));
    float cp[9] = {9, 0, 0, 0, 4, 0, 0, 0, 1e7f};  // x is up at lat = lon = 0
    std::memcpy(sol + 88, cp, sizeof(cp));
    float cv[9] = {0.25f, 0, 0, 0, 0.01f, 0, 0, 0, 0.04f};
    std::memcpy(sol + 124, cv, sizeof(cv));
    sol[176] = 12;
    sol[177] = 9;
    HdMatrix R(3, 3, 9);
    EcefToLocalRotation(R, 0.0, 0.0);
    StSolutionAccuracy_t b;
    RotateSolutionAccuracy(&b, sol, R);
    EXPECT_EQ(b.auiStatus[1], 16u);
    EXPECT_FLOAT_EQ(b.afVelNeu_mps[0], 4.0f);  // north
    EXPECT_FLOAT_EQ(b.afVelNeu_mps[1], 3.0f);  // east
    EXPECT_NEAR(b.afVelNeu_mps[2], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(b.afPosStdNeu_m[0], 999.0f);  // north from z variance 1e7, capped
    EXPECT_FLOAT_EQ(b.afPosStdNeu_m[1], 2.0f);
    EXPECT_FLOAT_EQ(b.afPosStdNeu_m[2], 3.0f);
    EXPECT_FLOAT_EQ(b.afVelStdNeu_mps[2], 0.5f);
    EXPECT_EQ(b.aucCounts[0], 12);
    EXPECT_EQ(b.aucCounts[1], 9);
}

// GPS tracked on L1C instead of L1 C/A: the adaption moves GPS slot 0 to the
// L1C signals and the receiver keeps fixing on them.
TEST(PvtRinex, GpsL1cTakesSlotZero)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    std::ifstream posFile(DataDir() + "base_position.txt");
    double llh[3] = {0, 0, 0};
    posFile >> llh[0] >> llh[1] >> llh[2];
    const CCoord truth = CCoord::FromGeodetic(llh[0] * M_PI / 180.0, llh[1] * M_PI / 180.0, llh[2]);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(rec.Next(*ep));
        for (uint32_t k = 0; k < ep->uiObsCount; ++k) {
            StRangeObs_t& o = ep->astObs[k];
            if (((o.uiTrackStatus >> 16) & 7) == 0 && ((o.uiTrackStatus >> 21) & 0x1f) == 0)
                o.uiTrackStatus = (o.uiTrackStatus & ~(0x1fu << 21)) | (3u << 21);
        }
        ASSERT_EQ(rec.Run(*ep, res), 0) << i;
    }
    EXPECT_EQ(rec.pvt->GpsMode(), 17);
    EXPECT_EQ(rec.pvt->SysSignal(PVT_SYS_GPS).iPrimary, 0);
    EXPECT_GT(+res.auiSysCount[0], 5u);
    EXPECT_LT(truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ)), 5.0);
}

// A wide-area store without corrections leaves the fix exactly as it is.
TEST(PvtRinex, EmptyWideAreaStoreChangesNothing)
{
    Recording a, b;
    if (!a.Open() || !b.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto store = std::make_unique<CBDSbasCorrection>();
    auto ea = std::make_unique<StRangeEpoch_t>();
    auto eb = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t ra, rb;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.Next(*ea));
        ASSERT_TRUE(b.Next(*eb));
        a.pvt->ProcessEpoch(ea.get(), a.eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &ra);
        b.pvt->ProcessEpoch(eb.get(), b.eph.get(), nullptr, nullptr, nullptr, nullptr, store.get(), &rb);
    }
    EXPECT_EQ(std::memcmp(&ra, &rb, sizeof(ra)), 0);
    EXPECT_EQ(b.pvt->BdsWideAreaInUse(), 0);
    EXPECT_EQ(+rb.uiPosType, 16u);
}

// The consecutive-solution counters stop at 1000 and fall to 0 with the first
// epoch without a solution.
TEST(PvtRinex, ConsecutiveCountersSaturateAndReset)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));
    const int week = ep->stHeader.usWeek;
    const double t0 = ep->stHeader.uiMsOfWeek / 1000.0;
    const CCoord truth = CCoord::FromGeodetic(35.1347 * M_PI / 180.0, 136.9776 * M_PI / 180.0, 104.85);
    rec.pvt->SetIonoTropoConfig(1, 2, 0);
    StPvtResult_t res;
    for (int i = 0; i < 1005; ++i) {
        SyntheticEpoch(*rec.eph, truth, 100.0, 0.0, week, t0 + i, *ep);
        ASSERT_EQ(rec.Run(*ep, res), 0) << i;
        if (i == 998) {
            EXPECT_EQ(+res.uiConsecutiveSol, 999u);
        }
    }
    EXPECT_EQ(+res.uiConsecutiveSol, 1000u);
    EXPECT_EQ(+res.uiConsecutiveVel, 1000u);
    // An epoch without observations: no solution, both counters 0.
    std::memset(ep.get(), 0, sizeof(StRangeEpoch_t));
    ep->stHeader.usWeek = static_cast<uint16_t>(week);
    ep->stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround((t0 + 1005) * 1000.0));
    EXPECT_EQ(rec.Run(*ep, res), 1);
    EXPECT_EQ(+res.uiConsecutiveSol, 0u);
    EXPECT_EQ(+res.uiConsecutiveVel, 0u);
    EXPECT_EQ(+res.stPos.uiSolStatus, 1u);
    EXPECT_EQ(+res.stPos.uiPosType, 0u);
}

// Limits of a converged fix, at their edges.
TEST(PvtEdges, PdopAndHeightLimits)
{
    struct PdopCase {
        float pdop;
        bool ok;
    } pdop[] = {{20.0f, true}, {20.01f, false}, {1.0f, true}, {9999.0f, false}};
    for (const PdopCase& c : pdop) EXPECT_EQ(CL_PVT::PdopAcceptable(c.pdop), c.ok) << c.pdop;
    struct HeightCase {
        double h;
        bool ok;
    } height[] = {{200000.0, true}, {200001.0, false}, {-20000.0, true}, {-20001.0, false}, {0.0, true}};
    for (const HeightCase& c : height) EXPECT_EQ(CL_PVT::HeightAcceptable(c.h), c.ok) << c.h;
}

// A receiver 200 km up still fixes; one 200.001 km up is refused (cold start
// before the first fix).
TEST(PvtEdges, SyntheticSkyAtTheHeightLimit)
{
    struct Case {
        double h;
        int status;
    } cases[] = {{199999.9, 0}, {200001.0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        Recording rec;
        ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        ASSERT_TRUE(rec.Next(*ep));
        const CCoord truth = CCoord::FromGeodetic(35.1347 * M_PI / 180.0, 136.9776 * M_PI / 180.0, c.h);
        rec.pvt->SetIonoTropoConfig(1, 2, 0);
        SyntheticEpoch(*rec.eph, truth, 100.0, 0.0, ep->stHeader.usWeek, ep->stHeader.uiMsOfWeek / 1000.0, *ep);
        ASSERT_GT(ep->uiObsCount, 10u);
        StPvtResult_t res;
        EXPECT_EQ(rec.Run(*ep, res), c.status);
    }
}

// A gap of exactly 5 s keeps the filter; 5.001 s restarts it.
TEST(PvtEdges, LongGapBoundary)
{
    struct Case {
        uint32_t gapMs;
        int reset;
    } cases[] = {{5000, 0}, {5001, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        Recording rec;
        ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        StPvtResult_t res;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(rec.Next(*ep));
            ASSERT_EQ(rec.Run(*ep, res), 0);
        }
        ASSERT_EQ(rec.pvt->ResetFlag(), 0);
        const uint32_t last = ep->stHeader.uiMsOfWeek;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(rec.Next(*ep));
        ep->stHeader.uiMsOfWeek = last + c.gapMs;
        rec.Run(*ep, res);
        EXPECT_NEAR(rec.pvt->Interval(), c.gapMs / 1000.0, 1e-9);
        // A restart sets the reset flag; the restarted solution clears it
        // only on a later epoch.
        EXPECT_EQ(rec.pvt->ResetFlag() != 0 || !rec.pvt->Filter().Ready(), c.reset == 1);
    }
}

namespace
{
// The base recording's epoch as an RTCM 3 base epoch, observations cut to n
// satellites' worth of entries.
void BaseFrom(const StRangeEpoch_t& ep, const CCoord& pos, uint32_t n, StBaseObsEpoch_t& base)
{
    std::memset(&base, 0, sizeof(base));
    base.uiWeek = ep.stHeader.usWeek;
    base.uiObsCount = std::min(n, ep.uiObsCount);
    base.dSecOfWeek = ep.stHeader.uiMsOfWeek / 1000.0;
    base.stStation.iStationId = 7;
    base.stStation.dX = pos.dX;
    base.stStation.dY = pos.dY;
    base.stStation.dZ = pos.dZ;
    std::memcpy(base.astObs, ep.astObs, sizeof(StRangeObs_t) * base.uiObsCount);
}
}  // namespace

// A base epoch with 3 observations is ignored, one with 4 is taken; a base
// that moves by 0.09 m keeps the filter, by 0.11 m resets it.
TEST(PvtEdges, BaseObservationCountAndMove)
{
    const std::string dir = DataDir();
    std::ifstream basePos(dir + "base_position.txt");
    rinexobs::Reader baseObs;
    ASSERT_TRUE(basePos && baseObs.Open(dir + "base.obs")) << "recorded data not found under " << dir;
    double b[3];
    basePos >> b[0] >> b[1] >> b[2];
    const CCoord baseXyz = CCoord::FromGeodetic(b[0] * M_PI / 180.0, b[1] * M_PI / 180.0, b[2]);

    struct CountCase {
        uint32_t n;
        int used;
    } counts[] = {{3, 0}, {4, 1}};
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.n);
        Recording rec;
        ASSERT_TRUE(rec.Open());
        rec.pvt->SetDgpsTimeout(30.0);
        auto ep = std::make_unique<StRangeEpoch_t>();
        ASSERT_TRUE(rec.Next(*ep));
        StPvtResult_t res;
        rec.Run(*ep, res);
        auto base = std::make_unique<StBaseObsEpoch_t>();
        BaseFrom(*ep, baseXyz, c.n, *base);
        rec.pvt->UpdateDifferential(rec.eph.get(), base.get(), nullptr);
        EXPECT_EQ(rec.pvt->Rtcm3BaseInUse(), c.used);
    }

    struct MoveCase {
        double move_m;
        int reset;
    } moves[] = {{0.09, 0}, {0.11, 1}};
    for (const MoveCase& c : moves) {
        SCOPED_TRACE(c.move_m);
        Recording rec;
        ASSERT_TRUE(rec.Open());
        rinexobs::Reader bo;
        ASSERT_TRUE(bo.Open(dir + "base.obs"));
        rec.pvt->SetDgpsTimeout(30.0);
        auto ep = std::make_unique<StRangeEpoch_t>();
        auto bep = std::make_unique<StRangeEpoch_t>();
        auto base = std::make_unique<StBaseObsEpoch_t>();
        StPvtResult_t res;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(rec.Next(*ep) && bo.Next(*bep));
            BaseFrom(*bep, baseXyz, bep->uiObsCount, *base);
            rec.pvt->ProcessEpoch(ep.get(), rec.eph.get(), base.get(), nullptr, nullptr, nullptr, nullptr, &res);
        }
        ASSERT_EQ(rec.pvt->ResetFlag(), 0);
        base->stStation.dZ += c.move_m;
        rec.pvt->UpdateDifferential(rec.eph.get(), base.get(), nullptr);
        EXPECT_EQ(rec.pvt->ResetFlag(), c.reset);
    }
}

// RTCM 2.3 corrections name the issue of data of the ephemeris they were
// made with: at a change-over the satellites are computed from that
// ephemeris while the store still holds it, and from the current one (with
// the parameters-changed bit 2) when it does not.
TEST(PvtEdges, Rtcm2CorrectionsUseTheEphemerisOfTheirIssueOfData)
{
    Recording rec;
    ASSERT_TRUE(rec.Open()) << "recorded data not found under " << DataDir();
    auto ep = std::make_unique<StRangeEpoch_t>();
    ASSERT_TRUE(rec.Next(*ep));
    // An older issue of each GPS ephemeris, stored before the current one.
    std::map<unsigned, uint32_t> current, older;
    for (const auto& r : rec.nav.records) {
        if (r.cSys != 'G') continue;
        StGpsEphem_t cur = rinexnav::ToGps(r);
        const unsigned q = cur.uSatIndex;
        StGpsEphem_t old = cur;
        old.uIode1 = old.uIode2 = (cur.uIode1 + 128) % 256;
        rec.eph->SetGpsEphem(old);
        rec.eph->SetGpsEphem(cur);
        current[q] = cur.uIode1;
        older[q] = old.uIode1;
    }
    ASSERT_GT(current.size(), 8u);
    auto set = std::make_unique<StDgpsCorrSet_t>();
    auto fill = [&](const StRangeEpoch_t& e, bool useOlder, uint32_t absent) {
        *set = StDgpsCorrSet_t();
        set->stGpsTime = GPSTime(e.stHeader.usWeek, e.stHeader.uiMsOfWeek / 1000.0);
        set->stGpsStation.dX = 1.0;
        set->uiUpdated = 1;
        for (const auto& kv : current) {
            StDgpsCorr_t& c = set->astGps[kv.first - 1];
            c.usSatIndex = static_cast<uint16_t>(kv.first);
            c.usIod = static_cast<uint16_t>(absent != 0 ? absent : useOlder ? older[kv.first] : kv.second);
            c.uiFlags = DGPS_FLAG_VALID;
            ++set->uiGpsCount;
        }
    };
    rec.pvt->SetDgpsTimeout(30.0);
    StPvtResult_t res;
    for (int i = 0; i < 3; ++i) {
        fill(*ep, true, 0);
        rec.pvt->ProcessEpoch(ep.get(), rec.eph.get(), nullptr, set.get(), nullptr, nullptr, nullptr, &res);
        ASSERT_TRUE(rec.Next(*ep));
    }
    ASSERT_EQ(rec.pvt->DgpsInUse(), 1);
    ASSERT_EQ(rec.pvt->Rtcm3BaseInUse(), 0);
    int checked = 0;
    for (const auto& kv : older) {
        const StSatPos_t* sp = rec.pvt->SatPos(kv.first);
        if (sp == nullptr) continue;
        EXPECT_EQ(sp->usIode, kv.second) << kv.first;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    EXPECT_EQ(rec.pvt->ParamsChanged() & 0x4, 0);

    // An issue the store does not hold: the current ephemeris, and the
    // parameters-changed bit 2.
    fill(*ep, false, 300);
    rec.pvt->ProcessEpoch(ep.get(), rec.eph.get(), nullptr, set.get(), nullptr, nullptr, nullptr, &res);
    ASSERT_EQ(rec.pvt->DgpsInUse(), 1);
    ASSERT_TRUE(rec.Next(*ep));
    fill(*ep, false, 300);
    rec.pvt->ProcessEpoch(ep.get(), rec.eph.get(), nullptr, set.get(), nullptr, nullptr, nullptr, &res);
    for (const auto& kv : current) {
        const StSatPos_t* sp = rec.pvt->SatPos(kv.first);
        if (sp != nullptr) {
            EXPECT_EQ(sp->usIode, kv.second) << kv.first;
        }
    }
    EXPECT_NE(rec.pvt->ParamsChanged() & 0x4, 0);
}

// A station logging GPS only every 30 s: each epoch comes after a gap that
// restarts the filter, and each one must still be solved with the broadcast
// ionosphere and troposphere (six satellites leave a redundancy of two, where
// a unit-weight value above 5 m refuses the solution).
TEST(PvtRinex, SparseGpsOnlyEpochsAreAllSolved)
{
    Recording rec;
    if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
    std::ifstream posFile(DataDir() + "base_position.txt");
    ASSERT_TRUE(posFile) << "no surveyed position under " << DataDir();
    double lat = 0, lon = 0, h = 0;
    posFile >> lat >> lon >> h;
    const CCoord truth = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);
    auto ep = std::make_unique<StRangeEpoch_t>();
    auto gps = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    int epochs = 0, fixes = 0;
    double sumH = 0.0, maxSigma = 0.0;
    while (rec.Next(*ep)) {
        if (ep->stHeader.uiMsOfWeek % 30000 != 0) continue;
        *gps = *ep;
        gps->uiObsCount = 0;
        std::map<unsigned, int> sats;
        for (uint32_t i = 0; i < ep->uiObsCount; ++i) {
            const unsigned q = ep->astObs[i].usSatIndex;
            if (q > 32) continue;
            if (sats.count(q) == 0 && sats.size() == 6) continue;
            sats[q] = 1;
            gps->astObs[gps->uiObsCount++] = ep->astObs[i];
        }
        ++epochs;
        if (rec.Run(*gps, res) != 0) continue;
        ++fixes;
        if (epochs > 1) {
            EXPECT_NEAR(rec.pvt->Interval(), 30.0, 1e-9);
        }
        maxSigma = std::max(maxSigma, res.dPosSigma0);
        const double sp = std::sin(lat * M_PI / 180), cp = std::cos(lat * M_PI / 180);
        const double sl = std::sin(lon * M_PI / 180), cl = std::cos(lon * M_PI / 180);
        const double d[3] = {res.dX - truth.dX, res.dY - truth.dY, res.dZ - truth.dZ};
        const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
        const double e = -sl * d[0] + cl * d[1];
        sumH += n * n + e * e;
    }
    ASSERT_GE(epochs, 10);
    const double rmsH = std::sqrt(sumH / std::max(fixes, 1));
    std::printf("epochs %d solved %d  largest unit-weight value %.2f m  horizontal RMS %.2f m\n", epochs, fixes,
                maxSigma, rmsH);
    EXPECT_EQ(fixes, epochs);
    EXPECT_LT(maxSigma, 5.0);
    EXPECT_LT(rmsH, 4.0);
}

namespace
{
// Keeps the second and third frequencies of GPS/QZSS on the first `keepGps`
// satellites only and, with `dropOthers`, removes those of every other system.
void ThinSecondFrequencies(StRangeEpoch_t& ep, unsigned keepGps, bool dropOthers)
{
    std::map<unsigned, int> dualGps;
    uint32_t n = 0;
    for (uint32_t i = 0; i < ep.uiObsCount; ++i) {
        const StRangeObs_t& o = ep.astObs[i];
        const uint32_t sys = (o.uiTrackStatus >> 16) & 7u, sig = (o.uiTrackStatus >> 21) & 31u;
        const bool gps = sys == 0 || sys == 5;
        bool keep = true;
        if (gps && sig != 0) {
            if (dualGps.count(o.usSatIndex) == 0 && dualGps.size() < keepGps) dualGps[o.usSatIndex] = 1;
            keep = dualGps.count(o.usSatIndex) != 0;
        } else if (!gps && dropOthers) {
            keep = (sys == 3 && sig == 2) || (sys != 3 && sig == 0);
        }
        if (keep) ep.astObs[n++] = o;
    }
    ep.uiObsCount = n;
}
}  // namespace

// The choice between one frequency and the ionosphere-free combination per
// system: seven GPS/QZSS satellites on two frequencies among a dozen make GPS
// take the combination; with every second frequency gone every system works on
// one and the engine notes it.
TEST(PvtRinex, DualFrequencyWordsFollowTheSecondFrequencies)
{
    struct Case {
        unsigned keepFirst, keepGps;  // over the first ten epochs, then the next ten
        bool dropOthers;
        int gpsDual, allSingle;
        uint32_t dualAtLeast, dualAtMost;  // GPS/QZSS satellites on both frequencies
    };
    // Once on one frequency, GPS selects all its satellites: seven on two
    // frequencies among thirteen switch it to the combination.
    const Case cases[] = {{99, 99, false, 1, 0, 7, 99}, {3, 11, false, 1, 0, 7, 7}, {3, 5, false, 0, 0, 0, 5},
                          {0, 0, true, 0, 1, 0, 0}};
    for (const Case& c : cases) {
        Recording rec;
        if (!rec.Open()) GTEST_FAIL() << "recorded data not found under " << DataDir();
        auto ep = std::make_unique<StRangeEpoch_t>();
        StPvtResult_t res;
        int solved = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(rec.Next(*ep));
            ThinSecondFrequencies(*ep, i < 10 ? c.keepFirst : c.keepGps, c.dropOthers);
            if (rec.Run(*ep, res) == 0) ++solved;
        }
        EXPECT_GT(solved, 15) << c.keepGps;
        const StPvtSysSignal_t& g = rec.pvt->SysSignal(0);
        const uint16_t pair = static_cast<uint16_t>((1u << g.iPrimary) | (1u << g.iSecondary));
        uint32_t n = 0, d = 0;
        for (uint32_t i = 0; i < rec.pvt->MeasSet().uiCount; ++i) {
            const StPvtMeas_t& m = rec.pvt->MeasSet().astMeas[i];
            if (m.uiSystem != 0) continue;
            ++n;
            if (g.iSecondary != g.iPrimary && (rec.pvt->SatFlags(m.usSatIndex) & pair) == pair) ++d;
        }
        std::printf("kept %u: GPS/QZSS %u, on two frequencies %u\n", c.keepGps, n, d);
        EXPECT_GE(d, c.dualAtLeast) << c.keepGps;
        EXPECT_LE(d, c.dualAtMost) << c.keepGps;
        if (c.keepGps == 11) {
            ASSERT_LT(d + 3, n) << "the case needs more than three satellites on one frequency only";
        }
        EXPECT_EQ(rec.pvt->DualWord(0), c.gpsDual) << c.keepGps << ": " << d << " of " << n;
        EXPECT_EQ(rec.pvt->AllSingle(), c.allSingle) << c.keepGps;
    }
}

// The accuracy term of a satellite under SBAS: its own entry's term, or ten
// times its system's mean when it has no entry.
TEST(PvtRinex, SbasAccuracyOfSatellitesWithAndWithoutEntries)
{
    SbasHourSky sky;
    if (!sky.Open()) GTEST_FAIL() << "recorded SBAS data not found under " << sky.dir;
    CL_PVT* pvt = sky.pvt.get();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    for (int i = 0; i < 4; ++i) {
        SyntheticEpoch(*sky.eph, sky.truth, 1000.0, 0.0, SbasHourSky::week, SbasHourSky::t0 - 3 + i, *ep);
        ASSERT_EQ(pvt->ProcessEpoch(ep.get(), sky.eph.get(), nullptr, nullptr, sky.store.get(), nullptr, nullptr, &res),
                  0);
    }
    ASSERT_EQ(pvt->SbasCorrectedCount(), 1);
    const double mean = pvt->SbasMeanAccuracy(0);
    EXPECT_GT(mean, 0.0);
    int withEntry = 0;
    for (uint32_t i = 0; i < pvt->MeasSet().uiCount; ++i) {
        const unsigned q = pvt->MeasSet().astMeas[i].usSatIndex;
        const StSatCorrection_t* e = pvt->SbasEntry(q);
        ASSERT_NE(e, nullptr);
        if (e->usFlags == 0) continue;
        ++withEntry;
        EXPECT_DOUBLE_EQ(pvt->SatelliteAccuracy(static_cast<int>(q), 0), e->dVariance) << q;
    }
    EXPECT_GT(withEntry, 5);
    // A GPS satellite tracked but missing from the set of corrections.
    for (unsigned q = 1; q <= 32; ++q) {
        const StSatCorrection_t* e = pvt->SbasEntry(q);
        if (e != nullptr) continue;
        EXPECT_DOUBLE_EQ(pvt->SatelliteAccuracy(static_cast<int>(q), 0), 10.0 * mean) << q;
        break;
    }
}

namespace
{
// One-frequency observations of Galileo E1 (with, optionally, an E5a signal
// too weak to count) or BDS B1I of a still receiver without atmosphere: its
// clock and the range, less the satellite clock of the broadcast pair plus
// the group delay `GroupDelay` picks from the satellite record (what a
// receiver on that signal alone sees). Returns the satellites observed.
template <class GroupDelay>
int SyntheticOneFrequencyEpoch(CEphemeris& eph, char sys, bool bWeakE5a, const CCoord& rcv, double clk_m, int week,
                               double t, StRangeEpoch_t& ep, GroupDelay gd)
{
    constexpr double c = 299792458.0;
    std::memset(&ep, 0, sizeof(ep));
    ep.stHeader.usWeek = static_cast<uint16_t>(week);
    ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround(t * 1000.0));
    const unsigned first = sys == 'E' ? 75 : 161, last = sys == 'E' ? 110 : 223;
    const uint32_t field = sys == 'E' ? 3u : 4u;
    int sats = 0;
    for (unsigned q = first; q <= last; ++q) {
        if (!eph.HasHealthyEphem(q)) continue;
        SeenSatellite seen;
        if (!SeeSatellite(eph, q, rcv, clk_m, t, [&](const StSatPos_t& sp) { return gd(sp) * c; }, seen)) continue;
        const double psr = seen.psr, rate = seen.rate;
        const bool bGeo = (q >= 161 && q <= 165) || (q >= 219 && q <= 223);
        const uint32_t sig = sys == 'E' ? 2u : (bGeo ? 4u : 0u);
        for (int f = 0; f < (bWeakE5a ? 2 : 1); ++f) {
            const double lam = f == 0 ? (sys == 'E' ? 0.19029367279836487 : 0.19203948631027648) : 0.25482804879085386;
            StRangeObs_t& o = ep.astObs[ep.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(q);
            o.dPsr = psr;
            o.dAdr = psr / lam;
            o.fDoppler = static_cast<float>(rate / lam);
            o.fCn0 = f == 0 ? 45.0f : 20.0f;
            o.fLockTime = 100.0f + static_cast<float>(t - 116400.0);
            o.fPsrStd = 0.3f;
            o.fAdrStd = 0.01f;
            o.uiTrackStatus = 0x1C00u | (field << 16) | ((f == 0 ? sig : 12u) << 21);
        }
        ++sats;
    }
    return sats;
}
}  // namespace

// Galileo's and BDS's broadcast clocks refer to a two-frequency combination:
// a receiver on E1 or B1I alone must take the satellite's group delay off
// (I/NAV clock: BGD E1-E5b; F/NAV clock: BGD E1-E5a; BDS: TGD1) or every
// range carries it. Exact ranges give back the truth only when it does.
TEST(PvtRinex, OneFrequencyGalileoAndBdsTakeTheirGroupDelays)
{
    struct Case {
        const char* name;
        char sys;
        bool bFnavOnly;  // the store holds Galileo's F/NAV records alone
        double (*gd)(const StSatPos_t&);
    };
    const Case cases[] = {
        {"Galileo E1, I/NAV clock", 'E', false, [](const StSatPos_t& s) { return s.dTgd1; }},
        {"Galileo E1 beside a weak E5a, F/NAV clock", 'E', true, [](const StSatPos_t& s) { return s.dTgd2; }},
        {"BDS B1I", 'C', false, [](const StSatPos_t& s) { return s.dTgd1; }},
    };
    const std::string dir = DataDir();
    rinexnav::File nav;
    if (!rinexnav::Read(dir + "base.nav", nav)) GTEST_FAIL() << "recorded data not found under " << dir;
    const int week = 2320;  // 2024-06-24 08:20 GPST, the recording's hour
    const double t0 = 116400.0;
    const CCoord truth = CCoord::FromGeodetic(35.1347 * M_PI / 180.0, 136.9776 * M_PI / 180.0, 104.85);
    for (const Case& c : cases) {
        auto eph = std::make_unique<CEphemeris>();
        auto pvt = std::make_unique<CL_PVT>();
        pvt->SetIonoTropoConfig(1, 2, 0);  // no atmosphere models
        std::map<unsigned, const rinexnav::Record*> best;
        for (const auto& r : nav.records) {
            const unsigned q = rinexnav::SatIndexOf(r);
            if (r.cSys != c.sys || q == 0 || (c.sys == 'E' && rinexnav::IsInav(r) == c.bFnavOnly)) continue;
            auto it = best.find(q);
            if (it == best.end() || std::fabs(rinexnav::EpochSow(r) - t0) < std::fabs(rinexnav::EpochSow(*it->second) - t0))
                best[q] = &r;
        }
        for (const auto& kv : best) {
            if (c.sys == 'E') eph->SetGalEphem(rinexnav::ToGal(*kv.second));
            else eph->SetBdsEphem(rinexnav::ToBds(*kv.second));
        }
        auto ep = std::make_unique<StRangeEpoch_t>();
        StPvtResult_t res;
        for (int i = 0; i < 3; ++i) {
            const int n = SyntheticOneFrequencyEpoch(*eph, c.sys, c.bFnavOnly, truth, 500.0, week, t0 + i, *ep, c.gd);
            ASSERT_GE(n, 5) << c.name;
            ASSERT_EQ(pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res), 0)
                << c.name << " " << i;
            const int s = c.sys == 'E' ? 2 : 3;
            ASSERT_EQ(pvt->SysSignal(s).iFreqCount, 1) << c.name;
            ASSERT_EQ(pvt->SysSignal(s).iPrimary, 0) << c.name;
            EXPECT_LT(truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ)), 0.05) << c.name << " " << i;
        }
        EXPECT_EQ(pvt->MissingGroupDelays(), 0u) << c.name;
    }
}

// A record without a group delay: the satellite is used as it is and noted
// once per satellite and issue of data, however many epochs use it.
TEST(PvtRinex, MissingGroupDelayIsNotedOncePerIssue)
{
    const std::string dir = DataDir();
    rinexnav::File nav;
    if (!rinexnav::Read(dir + "base.nav", nav)) GTEST_FAIL() << "recorded data not found under " << dir;
    const int week = 2320;
    const double t0 = 116400.0;
    const CCoord truth = CCoord::FromGeodetic(35.1347 * M_PI / 180.0, 136.9776 * M_PI / 180.0, 104.85);
    // Per BDS satellite the record in force at t0.
    std::map<unsigned, std::pair<double, StBdsEphem_t>> recs;
    for (const auto& r : nav.records) {
        const unsigned q = rinexnav::SatIndexOf(r);
        const double d = std::fabs(rinexnav::EpochSow(r) - t0);
        if (r.cSys == 'C' && q != 0 && (recs.count(q) == 0 || d < recs[q].first)) recs[q] = {d, rinexnav::ToBds(r)};
    }
    // A later issue of a record: its reference times half an hour on (the
    // ranges are made from the store's own orbits, so any orbit will do).
    auto later = [](StBdsEphem_t e) {
        e.dToe += 1800.0;
        e.dToc += 1800.0;
        return e;
    };
    auto gd = [](const StSatPos_t& sp) { return sp.dTgd1; };
    auto ep = std::make_unique<StRangeEpoch_t>();
    auto inView = [&](const StBdsEphem_t& e) {
        auto probe = std::make_unique<CEphemeris>();
        probe->SetBdsEphem(e);
        return SyntheticOneFrequencyEpoch(*probe, 'C', false, truth, 500.0, week, t0, *ep, gd) == 1;
    };
    // One satellite seen from here under both issues has no group delay.
    auto eph = std::make_unique<CEphemeris>();
    unsigned bare = 0;
    for (auto& kv : recs) {
        StBdsEphem_t e = kv.second.second;
        if (bare == 0 && inView(e) && inView(later(e))) {
            bare = kv.first;
            e.dTgd1 = 0.0;
        }
        eph->SetBdsEphem(e);
    }
    ASSERT_NE(bare, 0u) << "no BDS satellite in view";
    auto pvt = std::make_unique<CL_PVT>();
    pvt->SetIonoTropoConfig(1, 2, 0);
    StPvtResult_t res;
    for (int i = 0; i < 4; ++i) {
        const int n = SyntheticOneFrequencyEpoch(*eph, 'C', false, truth, 500.0, week, t0 + i, *ep, gd);
        ASSERT_GE(n, 5);
        ASSERT_EQ(pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res), 0) << i;
        EXPECT_EQ(+res.stPos.ucUsed, n) << "every satellite is used, the one without a group delay too";
        EXPECT_LT(truth.DistanceTo(CCoord(res.dX, res.dY, res.dZ)), 0.05) << i;
    }
    EXPECT_EQ(pvt->MissingGroupDelays(), 1u);
    // Its next issue, again without: noted once more.
    StBdsEphem_t next = later(recs[bare].second);
    next.dTgd1 = 0.0;
    eph->SetBdsEphem(next);
    for (int i = 4; i < 7; ++i) {
        ASSERT_GE(SyntheticOneFrequencyEpoch(*eph, 'C', false, truth, 500.0, week, t0 + i, *ep, gd), 5);
        ASSERT_EQ(pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res), 0) << i;
    }
    EXPECT_EQ(pvt->MissingGroupDelays(), 2u);
}

// A step back of time shorter than the corrections' age limit (20 s, the
// limit 30 s): what the engine built of the later time, its differential
// corrections and their builder among it, is dropped, so every epoch after
// the step is the result a fresh engine gives on the same inputs, whether
// the base epochs come with the rover's at once or a few epochs late.
TEST(PvtRinex, StepBackWithinTheCorrectionAgeGivesAFreshEnginesResults)
{
    const std::string dir = DataDir();
    std::ifstream basePos(dir + "base_position.txt");
    double b[3] = {0, 0, 0};
    ASSERT_TRUE(basePos >> b[0] >> b[1] >> b[2]) << "base_position.txt missing under " << dir;
    const CCoord baseXyz = CCoord::FromGeodetic(b[0] * M_PI / 180.0, b[1] * M_PI / 180.0, b[2]);
    constexpr int kEpochs = 40, kBackTo = 20;
    std::vector<std::unique_ptr<StRangeEpoch_t>> rover, baseEp;
    {
        rinexobs::Reader ro, bo;
        ASSERT_TRUE(ro.Open(dir + "rover.obs") && bo.Open(dir + "base.obs")) << "recorded data not found under " << dir;
        for (int i = 0; i < kEpochs; ++i) {
            rover.push_back(std::make_unique<StRangeEpoch_t>());
            baseEp.push_back(std::make_unique<StRangeEpoch_t>());
            ASSERT_TRUE(ro.Next(*rover.back()) && bo.Next(*baseEp.back()));
            ASSERT_EQ(rover.back()->stHeader.uiMsOfWeek, baseEp.back()->stHeader.uiMsOfWeek);
        }
    }
    struct Case {
        const char* name;
        int baseLate;   // epochs after the step without a base epoch
    } cases[] = {{"base epochs with the rover's", 0}, {"base epochs 3 s late", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = std::make_unique<StBaseObsEpoch_t>();
        // Epochs from..kEpochs-1 into an engine; the base's first `late` are missing.
        auto run = [&](Recording& rec, int from, int late, std::vector<StPvtResult_t>* out) {
            for (int i = from; i < kEpochs; ++i) {
                const bool withBase = i - from >= late;
                if (withBase) BaseFrom(*baseEp[i], baseXyz, baseEp[i]->uiObsCount, *base);
                StPvtResult_t res;
                std::memset(&res, 0, sizeof res);
                const double t = rover[i]->stHeader.usWeek * 604800.0 + rover[i]->stHeader.uiMsOfWeek * 0.001;
                if (rec.last > 0.0 && StepOfEpoch(t, rec.last) == EpochStep::Back) rec.eph->ForgetPositionCaches();
                rec.last = t;
                if (!rec.loaded) {
                    LoadNav(rec.nav, rover[i]->stHeader.uiMsOfWeek / 1000.0, *rec.eph);
                    rec.loaded = true;
                }
                rec.pvt->ProcessEpoch(rover[i].get(), rec.eph.get(), withBase ? base.get() : nullptr, nullptr,
                                      nullptr, nullptr, nullptr, &res);
                if (out != nullptr) out->push_back(res);
            }
        };
        Recording stepped, fresh;
        ASSERT_TRUE(stepped.Open() && fresh.Open()) << "recorded data not found under " << dir;
        for (Recording* r : {&stepped, &fresh}) r->pvt->SetDgpsTimeout(30.0);
        run(stepped, 0, 0, nullptr);
        ASSERT_EQ(+stepped.pvt->Result().uiPosType, 17u) << "differential before the step";
        std::vector<StPvtResult_t> after, want;
        run(stepped, kBackTo, c.baseLate, &after);
        run(fresh, kBackTo, c.baseLate, &want);
        ASSERT_EQ(after.size(), want.size());
        EXPECT_EQ(stepped.pvt->TimeStepsBack(), 1u);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(+after[i].uiStatus, +want[i].uiStatus) << "epoch " << i << " after the step";
            EXPECT_EQ(+after[i].uiPosType, +want[i].uiPosType) << "epoch " << i << " after the step";
            EXPECT_EQ(+after[i].stPos.fDiffAge_s, +want[i].stPos.fDiffAge_s) << "epoch " << i << " after the step";
            const double apart = std::sqrt(std::pow(after[i].dX - want[i].dX, 2) +
                                           std::pow(after[i].dY - want[i].dY, 2) +
                                           std::pow(after[i].dZ - want[i].dZ, 2));
            EXPECT_EQ(apart, 0.0) << "epoch " << i << " after the step";
        }
        if (c.baseLate > 0) {
            EXPECT_EQ(+want.front().uiPosType, 16u) << "a fresh engine without corrections";
        }
    }
}
