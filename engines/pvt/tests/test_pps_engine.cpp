// The PPS timing engine on the recorded static rover and on small made-up
// inputs: clock and drift against the single-point engine, outlier
// rejection, the bias-corrected substitute when the configured signal goes,
// the position source and its modes, the time-reference table, the
// ionosphere/UTC intake and the UTC offset of the clock record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "engines/pvt/engine/PVT.h"
#include "engines/pvt/pps/PPSEngine.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kDeg = 0.017453292519943334;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// One epoch's outputs.
struct Out {
    int rc = -1;
    StPvtResult_t pvt;
    alignas(8) StClkDtRecord_t rec;
    StPpsClockSolution_t sel;
    std::string debug;
    double ClockMs() const { return rec.sIntegerMs + rec.aiClock[0] * 1e-7; }
};

// The rover recording through the single-point engine and the PPS engine.
struct PpsRun {
    rinexnav::File nav;
    rinexobs::Reader obs;
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    std::unique_ptr<CL_PVT> pvt = std::make_unique<CL_PVT>();
    std::unique_ptr<CL_PPSENGINE> pps = std::make_unique<CL_PPSENGINE>();
    std::unique_ptr<StRangeEpoch_t> ep = std::make_unique<StRangeEpoch_t>();
    bool loaded = false;
    alignas(8) StIonoParams_t iono{};

    bool Open()
    {
        const std::string dir = DataDir();
        if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + "rover.obs")) return false;
        if (rinexfixture::GpsKlobuchar(nav, iono)) {
            pvt->SetGpsIonoParams(iono);
            pps->SetGpsIonoParams(iono);
        }
        return true;
    }

    // The next epoch, changed by `edit` before both engines see it.
    bool Step(Out& o, const std::function<void(StRangeEpoch_t&)>& edit = nullptr,
              const std::function<void(StPvtResult_t&)>& editPvt = nullptr)
    {
        if (!obs.Next(*ep)) return false;
        if (!loaded) {
            rinexfixture::LoadNav(nav, ep->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        ep->stHeader.ucTimeStatus = 160;
        if (edit) edit(*ep);
        pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &o.pvt);
        if (editPvt) editPvt(o.pvt);
        uint8_t out[PPS_OUTPUT_RECORD_SIZE];
        memset(out, 0xA5, sizeof out);
        o.rc = pps->ProcessEpoch(&o.pvt, ep.get(), eph.get(), out);
        memset(&o.rec, 0, sizeof o.rec);
        memcpy(&o.rec, out + PPS_CLOCK_RECORD_OFFSET, PPS_CLOCK_RECORD_SIZE);
        o.sel = pps->Selected();
        char dbg[4096];
        const int n = pps->DebugText(dbg, sizeof dbg);
        o.debug.assign(dbg, static_cast<size_t>(n));
        return true;
    }
};

uint32_t SignalOf(const StRangeObs_t& o) { return (o.uiTrackStatus >> 21) & 0x1f; }
uint32_t SystemOf(const StRangeObs_t& o) { return (o.uiTrackStatus >> 16) & 7; }

// Removes the observations for which `drop` holds.
void Remove(StRangeEpoch_t& e, const std::function<bool(const StRangeObs_t&)>& drop)
{
    uint32_t k = 0;
    for (uint32_t i = 0; i < e.uiObsCount; ++i)
        if (!drop(e.astObs[i])) e.astObs[k++] = e.astObs[i];
    e.uiObsCount = k;
}

} // namespace

// The recorded rover: the GPS combination is the time solution of every
// epoch; its clock is the single-point engine's GPS clock with the opposite
// sign (the record holds the correction to the receiver clock), within 3 m;
// the drift follows the change of the clock between epochs.
TEST(PpsRecording, ClockAndDriftFollowTheSinglePointSolution)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    std::vector<Out> outs;
    Out o;
    while (run.Step(o)) {
        outs.push_back(o);
    }
    ASSERT_GE(outs.size(), 300u);

    int compared = 0, drifts = 0;
    double worst = 0.0, worstDrift = 0.0, sumDiff = 0.0, sumDiff2 = 0.0;
    for (size_t i = 10; i < outs.size(); ++i) {
        const Out& a = outs[i];
        if (i + 30 < outs.size()) {
            for (size_t k = i; k <= i + 30; ++k) ASSERT_EQ(0, outs[k].rc);
        }
        ASSERT_EQ(0, a.rc) << i;
        ASSERT_EQ(0u, a.pvt.uiStatus) << i;
        EXPECT_EQ(a.pvt.usWeek, a.rec.usWeek);
        EXPECT_EQ(static_cast<uint32_t>(std::lround(a.pvt.dSecOfWeek * 1000.0)), a.rec.uiMs);
        EXPECT_EQ(0x11u, a.rec.uiStatus & 0xff) << "GPS selected, drift present, epoch " << i;
        EXPECT_EQ(1u, a.sel.uiFlags & 1u);
        EXPECT_EQ(3u, a.sel.uiSignal) << "GPS combination";
        EXPECT_EQ(113u, a.rec.uiConfigCode) << "valid, GPS, combination";
        EXPECT_NE(0u, a.rec.uiSystemBits & 0x10) << "drift present";
        // Same scale as the record: ms.
        const double pvtMs = -a.pvt.adClock_m[0] / kC * 1000.0;
        const double d_ns = std::fabs(a.ClockMs() - pvtMs) * 1e6;
        worst = std::max(worst, d_ns);
        EXPECT_LE(d_ns, 10.0) << "epoch " << i;
        ++compared;
        // Drift is the rate of the receiver clock: its mean over thirty
        // seconds (trapezoids) is minus the record's clock change over them.
        if (i + 30 >= outs.size()) continue;
        double integral = 0.0;
        for (size_t k = i; k < i + 30; ++k) integral += 0.5 * (outs[k].rec.iDrift + outs[k + 1].rec.iDrift) * 0.1;
        const double drift = integral / 30.0;                                  // ns/s
        const double slope = (outs[i + 30].ClockMs() - a.ClockMs()) * 1e6 / 30.0; // ns/s
        worstDrift = std::max(worstDrift, std::fabs(drift + slope));
        sumDiff += drift + slope;
        sumDiff2 += (drift + slope) * (drift + slope);
        ++drifts;
    }
    std::printf("PPS clock vs single point: worst %.2f ns over %d epochs; drift vs offsets worst %.3f ns/s (%d)\n",
                worst, compared, worstDrift, drifts);
    std::printf("drift minus slope: mean %.3f rms %.3f ns/s; drift %.3f ns/s\n", sumDiff / drifts,
                std::sqrt(sumDiff2 / drifts), outs[100].rec.iDrift * 0.1);
    EXPECT_GE(compared, 290);
    EXPECT_GE(drifts, 250);
    // The offsets carry the code noise (0.6 ns/s between single epochs); over
    // 30 s the two agree to a fifth of a ns/s, and within 0.1 ns/s on average.
    EXPECT_LE(worstDrift, 0.25);
    EXPECT_LE(std::fabs(sumDiff / drifts), 0.1);
}

// A 100 m code error on one GPS satellite is found and left out; the
// solution keeps to the undisturbed one.
TEST(PpsRecording, CodeOutlierIsRejected)
{
    PpsRun clean, bad;
    ASSERT_TRUE(clean.Open() && bad.Open()) << "recorded data not found under " << DataDir();
    unsigned victim = 0;
    Out a, b;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(clean.Step(a));
        ASSERT_TRUE(bad.Step(b, [&](StRangeEpoch_t& e) {
            if (victim == 0)
                for (uint32_t k = 0; k < e.uiObsCount; ++k)
                    if (SystemOf(e.astObs[k]) == 0 && e.astObs[k].usSatIndex <= 32) victim = e.astObs[k].usSatIndex;
            for (uint32_t k = 0; k < e.uiObsCount; ++k)
                if (e.astObs[k].usSatIndex == victim) e.astObs[k].dPsr += 100.0;
        }));
    }
    const StPpsClockSolution_t& l1 = bad.pps->SingleBlock(0, 0);
    ASSERT_EQ(1u, l1.uiFlags & 1u);
    EXPECT_GE(l1.usRejected, 1u);
    EXPECT_EQ(0, bad.pps->UsableMask(victim) & 0x1) << "satellite " << victim << " still used";
    EXPECT_NEAR(clean.pps->SingleBlock(0, 0).dValue_m, l1.dValue_m, 3.0);
    EXPECT_NEAR(a.sel.dValue_m, b.sel.dValue_m, 3.0);
}

// The configured GPS combination goes for 30 s while GPS L1 stays: the time
// solution is L1 less the bias it learned against the combination, flagged
// 0x10, with "pre," items, and keeps to the combination of an undisturbed
// run; when L2 returns the combination is selected again.
TEST(PpsRecording, LostCombinationIsBridgedByTheLearnedBias)
{
    PpsRun run, clean;
    ASSERT_TRUE(run.Open() && clean.Open()) << "recorded data not found under " << DataDir();
    Out o, c;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(run.Step(o) && clean.Step(c));
    ASSERT_EQ(3u, o.sel.uiSignal);
    const double learned = run.pps->PrimaryBias(1).dBias_m;
    auto noL2 = [](StRangeEpoch_t& e) {
        Remove(e, [](const StRangeObs_t& x) { return SystemOf(x) == 0 && SignalOf(x) != 0; });
    };
    double worst = 0.0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(run.Step(o, noL2) && clean.Step(c));
        ASSERT_EQ(0, o.rc);
        EXPECT_EQ(0u, run.pps->CombinedBlock(0).uiFlags & 1u);
        EXPECT_EQ(1u, o.sel.uiSignal) << "GPS L1 stands in, epoch " << i;
        EXPECT_NE(0u, o.sel.uiFlags & 0x10);
        EXPECT_NE(std::string::npos, o.debug.find("pre,0,0,1,")) << o.debug;
        const double raw = run.pps->SingleBlock(0, 0).dValue_m;
        EXPECT_DOUBLE_EQ(raw - run.pps->PrimaryBias(1).dBias_m, o.sel.dValue_m);
        EXPECT_NEAR(learned, run.pps->PrimaryBias(1).dBias_m, 0.5) << "the learned bias is kept";
        worst = std::max(worst, std::fabs(o.sel.dValue_m - c.sel.dValue_m));
    }
    std::printf("substitute within %.2f m of the undisturbed combination over 30 s (bias %.2f m)\n", worst, learned);
    EXPECT_LE(worst, 1.5);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.Step(o));
    EXPECT_EQ(3u, o.sel.uiSignal);
    EXPECT_EQ(0u, o.sel.uiFlags & 0x30);
}

// A weak GPS combination (4 satellites with L2) is checked against the
// learned predictions of the other GPS signals: an L1 prediction from 12
// satellites (more than 4 + 3) replaces it, one from 7 does not.
TEST(PpsRecording, WeakSolutionIsReplacedOnlyByAMuchStrongerPrediction)
{
    struct {
        const char* what;
        int gpsKept;          // GPS satellites kept (in SatIndex order)
        bool replaced;
    } cases[] = {{"12 satellites on L1", 12, true}, {"7 satellites on L1", 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PpsRun run;
        ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
        Out o;
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(run.Step(o));
        // GPS only from now on: the highest satellites, L2 on the first four.
        std::vector<unsigned> byElevation;
        const StPpsObsList_t& list = run.pps->ObsList();
        for (uint32_t k = 0; k < list.uiCount; ++k)
            if (list.astObs[k].uiGroup == 0) byElevation.push_back(list.astObs[k].usSatIndex);
        ASSERT_GE(byElevation.size(), 12u);
        auto edit = [&](StRangeEpoch_t& e) {
            Remove(e, [&](const StRangeObs_t& x) {
                const auto at = std::find(byElevation.begin(), byElevation.end(), x.usSatIndex) - byElevation.begin();
                if (SystemOf(x) != 0 || at >= c.gpsKept) return true;
                return SignalOf(x) != 0 && at >= 4;
            });
        };
        int replaced = 0, weak = 0;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(run.Step(o, edit));
            const StPpsClockSolution_t& comb = run.pps->CombinedBlock(0);
            if ((comb.uiFlags & 1u) == 0 || comb.usUsed != 4) continue;
            ++weak;
            const bool bRaim = o.debug.find("EndRaim0,") != std::string::npos;
            if (bRaim) {
                ++replaced;
                EXPECT_DOUBLE_EQ(run.pps->PrimaryBias(1).dPrediction_m, o.sel.dValue_m);
            } else {
                EXPECT_DOUBLE_EQ(comb.dValue_m, o.sel.dValue_m);
            }
            EXPECT_EQ(std::string::npos, o.debug.find("EndRaimE,")) << o.debug;
        }
        ASSERT_GE(weak, 4) << "the combination ran on four satellites";
        EXPECT_EQ(c.replaced ? weak : 0, replaced) << o.debug;
    }
}

// Inter-signal biases average while consistent and restart on a jump of
// more than 10 m: here GPS L1 codes and carriers move by 8 m at once, so
// L1 less the combination moves by 8 x 1.546 = 12.4 m.
TEST(PpsRecording, BiasRestartsOnAJumpOfMoreThanTenMetres)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    Out o;
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(run.Step(o));
    auto diff = [&run] { return run.pps->SingleBlock(0, 0).dValue_m - run.pps->CombinedBlock(0).dValue_m; };
    const double learned = run.pps->PrimaryBias(1).dBias_m;
    EXPECT_GT(std::fabs(diff() - learned), 1e-6) << "a consistent difference is averaged in";
    ASSERT_TRUE(run.Step(o, [](StRangeEpoch_t& e) {
        for (uint32_t k = 0; k < e.uiObsCount; ++k) {
            StRangeObs_t& x = e.astObs[k];
            if (SystemOf(x) != 0 || SignalOf(x) != 0) continue;
            x.dPsr += 8.0;
            if (x.dAdr != 0.0) x.dAdr += 8.0 / 0.19029367279836487;
        }
    }));
    ASSERT_EQ(1u, run.pps->CombinedBlock(0).uiFlags & 1u);
    ASSERT_EQ(1u, run.pps->SingleBlock(0, 0).uiFlags & 1u);
    const StPpsBias_t& b = run.pps->PrimaryBias(1);
    EXPECT_EQ(1u, b.uiFlags & 1u);
    EXPECT_DOUBLE_EQ(diff(), b.dBias_m) << "restarted at the new difference";
    EXPECT_NEAR(learned + 8.0 * 1.5457, b.dBias_m, 1.0);
    EXPECT_EQ(0.0, b.dAge_s);
}

// GLONASS serves the drift only when no other system gave one.
TEST(PpsRecording, GlonassDriftOnlyWhenNoOtherSystemGivesOne)
{
    struct {
        const char* what;
        bool breakOthers;     // scatter every non-GLONASS Doppler
        bool glonass;
    } cases[] = {{"all systems sound", false, false}, {"only GLONASS Doppler sound", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PpsRun run;
        ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
        Out o;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(run.Step(o, [&](StRangeEpoch_t& e) {
                if (!c.breakOthers) return;
                for (uint32_t k = 0; k < e.uiObsCount; ++k)
                    if (SystemOf(e.astObs[k]) != 1) e.astObs[k].fDoppler += 37.0f * static_cast<float>(e.astObs[k].usSatIndex);
            }));
        }
        const StPpsClockSolution_t& d = run.pps->Drift();
        ASSERT_EQ(1u, d.uiFlags & 1u);
        EXPECT_EQ(c.glonass, d.uiSignal == 11u) << "drift signal " << d.uiSignal;
        // Either way the drift is the receiver's: about -112.7 ns/s here.
        EXPECT_NEAR(-112.7, o.rec.iDrift * 0.1, 2.0);
    }
}

// The receiver steers its clock by 1 ms: codes and carriers of every
// signal jump together. The clock record follows the jump in its whole
// milliseconds, keeps its fraction, and the combination is back at once.
TEST(PpsRecording, OneMillisecondClockJump)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    Out o;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(run.Step(o));
    ASSERT_EQ(3u, o.sel.uiSignal);
    const double before_ms = o.ClockMs();
    const double drift_ms = o.rec.iDrift * 1e-10 * 1000.0; // clock change per second, ms
    auto jump = [](StRangeEpoch_t& e) {
        for (uint32_t k = 0; k < e.uiObsCount; ++k) {
            StRangeObs_t& x = e.astObs[k];
            x.dPsr += kC * 1e-3;
            // Carrier in cycles of the signal's own wavelength.
            const uint32_t sig = SignalOf(x), sys = SystemOf(x);
            double lambda = 0.19029367279836487;
            if (sys == 0 && sig == 9) lambda = 0.24421021342456825;
            else if (sys == 0 && sig == 14) lambda = 0.25482804879085386;
            else if (sys == 4 && sig == 0) lambda = 0.19203948631027648;
            else if (sys == 4 && sig == 17) lambda = 0.2483493695843067;
            else if (sys == 4 && sig == 21) lambda = 0.2363324646044209;
            else if (sys == 3 && sig == 12) lambda = 0.25482804879085386;
            else if (sys == 3 && sig == 17) lambda = 0.2483493695843067;
            if (x.dAdr != 0.0 && sys != 1) x.dAdr += kC * 1e-3 / lambda;
        }
    };
    int combined = 0;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(run.Step(o, jump));
        ASSERT_EQ(0, o.rc);
        ASSERT_EQ(1u, o.sel.uiFlags & 1u) << "a time solution every second, epoch " << i;
        if (o.sel.uiSignal == 3) ++combined;
        // The record's clock is the correction: the receiver clock went 1 ms ahead.
        EXPECT_NEAR(before_ms - 1.0 - i * drift_ms, o.ClockMs(), 2e-5) << "epoch " << i;
    }
    EXPECT_GE(combined, 9);
}

// Epochs without a clock (no observations at all) leave only the time in
// the records; the next real epoch solves again.
TEST(PpsRecording, EpochWithoutObservationsGivesNoSolution)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    Out o;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(run.Step(o));
    ASSERT_TRUE(run.Step(o, [](StRangeEpoch_t& e) { e.uiObsCount = 0; }));
    EXPECT_EQ(0u, o.sel.uiFlags & 1u);
    EXPECT_EQ(0u, o.rec.uiSystemBits & 0xf);
    EXPECT_EQ(0u, o.rec.uiStatus & 0xff);
    ASSERT_TRUE(run.Step(o));
    EXPECT_EQ(1u, o.sel.uiFlags & 1u);
    // A count above the epoch's capacity is refused the same way.
    ASSERT_TRUE(run.Step(o, [](StRangeEpoch_t& e) { e.uiObsCount = 201; }));
    EXPECT_EQ(0u, o.sel.uiFlags & 1u);
}

// UTC output: CONFIG PPS time reference 0 asks for it; the offset is the
// leap seconds plus the broadcast polynomial.
TEST(PpsRecording, UtcOffsetInTheClockRecord)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    run.pps->SetTimeReference(0, 16, 2);
    EXPECT_EQ(1, run.pps->UtcOutput());
    alignas(8) StIonoParams_t p = run.iono;
    p.dAlpha[0] *= 0.5; // a different record, so the engine takes it
    p.uiRefWeek = 2320;
    p.uiRefTime_s = 319488;
    p.dA0 = -9.3132257462e-10;
    p.dA1 = -7.993605777e-15;
    p.iLeapSec = 18;
    p.iFutureLeapSec = 18;
    p.iFutureLeapWeek = 1929;
    p.iFutureLeapDay = 7;
    ASSERT_EQ(1, run.pps->SetGpsIonoParams(p));
    Out o;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.Step(o));
    ASSERT_NE(0u, o.rec.uiSystemBits & 0x20);
    const double t = o.rec.uiMs / 1000.0;
    const double expect = (18 + p.dA0 + p.dA1 * (t - p.uiRefTime_s + 604800.0 * (o.rec.usWeek - 2320.0))) * 1e9;
    EXPECT_NEAR(expect, o.rec.dUtcOffset_ns, 1e-3);
    // Without the UTC request the field stays empty.
    run.pps->SetTimeReference(0, 3, 2);
    ASSERT_TRUE(run.Step(o));
    EXPECT_EQ(0u, o.rec.uiSystemBits & 0x20);
    EXPECT_EQ(0.0, o.rec.dUtcOffset_ns);
}

// Leap seconds in force around an announced event (end of day DN of WNLSF).
TEST(PpsLeapSeconds, EventWeekAndDay)
{
    StIonoParams_t p{};
    p.iLeapSec = 18;
    p.iFutureLeapSec = 19;
    p.iFutureLeapWeek = 2400;
    p.iFutureLeapDay = 3;
    struct {
        int week;
        double sow;
        int leap;
    } cases[] = {
        {2399, 604799.0, 18}, {2401, 0.0, 19},       {2400, 0.0, 18},
        {2400, 3 * 86400.0 - 0.001, 18},              {2400, 3 * 86400.0, 19}, {2400, 500000.0, 19},
    };
    for (const auto& c : cases) EXPECT_EQ(c.leap, IonoUtcLeapSeconds(p, c.week, c.sow)) << c.week << " " << c.sow;
}

// The time-reference table: accepted rows, the UTC row and refusals.
TEST(PpsConfig, TimeReferenceTable)
{
    struct {
        int sys, freq;
        int valid, state, utc, freqId;
    } cases[] = {
        {0, 1, 1, 1, 0, 1},  {0, 2, 1, 1, 0, 2},  {0, 3, 1, 1, 0, 3},  {0, 5, 1, 1, 0, 5},  {0, 16, 1, 1, 1, 3},
        {1, 1, 1, 1, 0, 1},  {2, 1, 1, 1, 0, 1},  {2, 2, 1, 1, 0, 2},  {2, 3, 1, 1, 0, 3},  {2, 4, 1, 1, 0, 4},
        {2, 5, 1, 1, 0, 5},  {3, 1, 1, 1, 0, 1},  {3, 2, 1, 1, 0, 2},  {3, 3, 1, 1, 0, 3},  {3, 4, 1, 1, 0, 4},
        {3, 5, 1, 1, 0, 5},  {1, 2, 0, 16, 0, 2}, {2, 6, 0, 16, 0, 6}, {4, 1, 0, 16, 0, 1}, {0, 4, 0, 16, 0, 4},
    };
    for (const auto& c : cases) {
        auto e = std::make_unique<CL_PPSENGINE>();
        e->SetTimeReference(c.sys, c.freq, 2);
        EXPECT_EQ(c.valid, e->ConfigValid()) << c.sys << "/" << c.freq;
        EXPECT_EQ(c.state, e->ConfiguredState()) << c.sys << "/" << c.freq;
        EXPECT_EQ(c.utc, e->UtcOutput()) << c.sys << "/" << c.freq;
        EXPECT_EQ(c.freqId, e->ConfiguredFreqId()) << c.sys << "/" << c.freq;
        EXPECT_EQ(c.sys, e->ConfiguredSystem());
    }
}

// The ionosphere record's coefficient limits and the repeat rule.
TEST(PpsConfig, IonosphereRecordLimits)
{
    StIonoParams_t p{};
    p.dAlpha[0] = std::ldexp(1.0, -23);
    p.dBeta[0] = 77824;
    auto e = std::make_unique<CL_PPSENGINE>();
    EXPECT_EQ(1, e->SetGpsIonoParams(p));
    EXPECT_EQ(1u, e->IonoAvailable() & 1u);
    EXPECT_EQ(0, e->SetGpsIonoParams(p)) << "the same coefficients again change nothing";
    StIonoParams_t big = p;
    big.dAlpha[0] = std::nextafter(std::ldexp(1.0, -23), 1.0);
    auto f = std::make_unique<CL_PPSENGINE>();
    EXPECT_EQ(0, f->SetGpsIonoParams(big));
    EXPECT_EQ(0u, f->IonoAvailable());
    StIonoParams_t nan = p;
    nan.dBeta[3] = std::nan("");
    EXPECT_EQ(0, f->SetGpsIonoParams(nan));
}

namespace {

// A solution of the single-point engine at an ECEF point.
StPvtResult_t Pvt(double x, double y, double z, uint32_t status, uint32_t consecutive, double var = 4.0)
{
    StPvtResult_t r;
    memset(&r, 0, sizeof r);
    r.uiStatus = status;
    r.dX = x;
    r.dY = y;
    r.dZ = z;
    r.uiConsecutiveSol = consecutive;
    r.adPosCov[0] = r.adPosCov[4] = r.adPosCov[8] = var;
    return r;
}

StRangeEpoch_t* Epoch(int sec)
{
    static StRangeEpoch_t e;
    memset(&e, 0, sizeof e);
    e.stHeader.usWeek = 2320;
    e.stHeader.uiMsOfWeek = static_cast<uint32_t>(sec) * 1000u;
    return &e;
}

} // namespace

// Position source, without satellites: which epochs have a usable position.
TEST(PpsPosition, SourceAndModes)
{
    uint8_t out[PPS_OUTPUT_RECORD_SIZE];
    const double lat = 35.0, lon = 139.0, h = 50.0;
    const CCoord fixed = CCoord::FromGeodetic(lat * kDeg, lon * kDeg, h);

    // No fixed position and a failed solution: nothing.
    {
        auto e = std::make_unique<CL_PPSENGINE>();
        StPvtResult_t r = Pvt(fixed.dX, fixed.dY, fixed.dZ, 1, 0);
        EXPECT_EQ(1, e->ProcessEpoch(&r, Epoch(100), nullptr, out));
        uint16_t w;
        memcpy(&w, out + PPS_CLOCK_RECORD_OFFSET, 2);
        EXPECT_EQ(2320, w) << "the record still carries the time";
    }
    // A fixed position serves while the solution fails (0x200).
    {
        auto e = std::make_unique<CL_PPSENGINE>();
        const double p[3] = {lat, lon, h};
        e->SetFixedPosition(p);
        StPvtResult_t r = Pvt(0, 0, 0, 1, 0);
        EXPECT_EQ(0, e->ProcessEpoch(&r, Epoch(100), nullptr, out));
        EXPECT_EQ(PPS_POS_FIXED_ON_FAIL, e->PositionState());
        EXPECT_LT((e->WorkPosition() - fixed).Norm(), 1e-6);
    }
    // A fixed position 5 m from the average is adopted and kept when the
    // average later wanders more than 10 m away.
    {
        auto e = std::make_unique<CL_PPSENGINE>();
        const double p[3] = {lat, lon, h};
        e->SetFixedPosition(p);
        int sec = 100;
        for (int i = 0; i < 5; ++i) {
            StPvtResult_t r = Pvt(fixed.dX + 5.0, fixed.dY, fixed.dZ, 0, 4);
            EXPECT_EQ(0, e->ProcessEpoch(&r, Epoch(sec++), nullptr, out));
        }
        EXPECT_EQ(PPS_POS_AVERAGING | PPS_POS_FIXED_ADOPTED, e->PositionState());
        for (int i = 0; i < 200; ++i) {
            StPvtResult_t r = Pvt(fixed.dX + 60.0, fixed.dY, fixed.dZ, 0, 100, 0.5);
            EXPECT_EQ(0, e->ProcessEpoch(&r, Epoch(sec++), nullptr, out));
        }
        alignas(8) StClkDtRecord_t rec;
        memcpy(&rec, out + PPS_CLOCK_RECORD_OFFSET, PPS_CLOCK_RECORD_SIZE);
        EXPECT_GT(rec.dAverageToFixed_m, 10.0);
        EXPECT_LT((e->WorkPosition() - fixed).Norm(), 1e-6) << "the adopted fixed position stays";
        EXPECT_NE(0u, e->PositionState() & PPS_POS_FIXED_ADOPTED);
    }
    // Without a fixed position the average itself is the work position.
    {
        auto e = std::make_unique<CL_PPSENGINE>();
        StPvtResult_t r = Pvt(fixed.dX, fixed.dY, fixed.dZ, 0, 3);
        EXPECT_EQ(1, e->ProcessEpoch(&r, Epoch(100), nullptr, out)) << "three solutions are not enough";
        r.uiConsecutiveSol = 4;
        EXPECT_EQ(0, e->ProcessEpoch(&r, Epoch(101), nullptr, out));
        EXPECT_EQ(PPS_POS_AVERAGING, e->PositionState());
        EXPECT_LT((e->WorkPosition() - fixed).Norm(), 1e-6);
    }
    // Dynamic mode follows the live solution; a velocity failure gives none.
    {
        auto e = std::make_unique<CL_PPSENGINE>();
        e->SetDynamicMode(1);
        StPvtResult_t r = Pvt(fixed.dX, fixed.dY, fixed.dZ, 0, 10);
        r.adVelEcef_mps[0] = 3.0;
        EXPECT_EQ(0, e->ProcessEpoch(&r, Epoch(100), nullptr, out));
        EXPECT_EQ(PPS_POS_DYNAMIC_VEL, e->PositionState());
        r.stVel.uiSolStatus = 1;
        EXPECT_EQ(1, e->ProcessEpoch(&r, Epoch(101), nullptr, out));
        r.stVel.uiSolStatus = 0;
        r.uiConsecutiveSol = 3;
        EXPECT_EQ(1, e->ProcessEpoch(&r, Epoch(102), nullptr, out));
        // A fixed position ends dynamic mode.
        const double p[3] = {lat, lon, h};
        e->SetFixedPosition(p);
        EXPECT_EQ(0, e->DynamicWord());
    }
}

// With a fixed position and no average (the solution never reaches four
// consecutive fixes), a working single-point solution lets the fixed
// position serve only until four time solutions were counted.
TEST(PpsRecording, FixedPositionWithoutAverageServesTheFirstSolutions)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    double lat, lon, h;
    std::ifstream pos(DataDir() + "rover_position.txt");
    ASSERT_TRUE(pos >> lat >> lon >> h) << "rover_position.txt missing";
    const double p[3] = {lat, lon, h};
    run.pps->SetFixedPosition(p);
    int used = 0, total = 0;
    Out o;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(run.Step(o, nullptr, [](StPvtResult_t& r) { r.uiConsecutiveSol = 0; }));
        if (o.pvt.uiStatus != 0) continue;
        ++total;
        if (o.rc == 0) ++used;
    }
    EXPECT_GE(total, 8);
    EXPECT_EQ(4, used);
    EXPECT_EQ(4.0, run.pps->SolutionEpochs());
}

// The debug sentence: framed, emptied by reading, bounded by its buffer.
TEST(PpsRecording, DebugSentence)
{
    PpsRun run;
    ASSERT_TRUE(run.Open()) << "recorded data not found under " << DataDir();
    Out o;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(run.Step(o));
    ASSERT_EQ(0u, o.debug.find("$PPSDEBUG," + std::to_string(o.rec.usWeek) + ",")) << o.debug;
    EXPECT_EQ(o.debug.size() - 6, o.debug.find("*End\r\n"));
    EXPECT_NE(std::string::npos, o.debug.find("best,0,"));
    char buf[64];
    EXPECT_EQ(0, run.pps->DebugText(buf, sizeof buf)) << "emptied by the first read";
    uint8_t out[PPS_OUTPUT_RECORD_SIZE];
    ASSERT_TRUE(run.obs.Next(*run.ep));
    run.pps->ProcessEpoch(&o.pvt, run.ep.get(), run.eph.get(), out);
    memset(buf, 'x', sizeof buf);
    const int n = run.pps->DebugText(buf, 40);
    EXPECT_LT(n, 40);
    EXPECT_EQ('x', buf[40]);
}
