// The RTK engine's per-epoch flow on synthetic epochs: float then fixed to
// the true integers, slips, gaps, too little data and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "matchedrtk/engine/HdRtkEngine.h"
#include "matchedrtk/tests/rtk_synth.h"

namespace {

struct FixRun {
    int epochs = 0;
    int fixed = 0;
    int firstFixed = -1;
    double maxErrFixed = 0.0;
    double sumSqFixed = 0.0;
    double RmsFixed() const { return fixed ? std::sqrt(sumSqFixed / fixed) : 0.0; }
};

std::unique_ptr<HdRtkEngine> MakeEngine(const RtkSynth& sy, bool staticMode, bool giveBase = true)
{
    auto e = std::make_unique<HdRtkEngine>();
    e->SetDynamics(staticMode ? 1 : 2);
    if (giveBase) {
        HdBaseStationRec rec{};
        rec.ecef = sy.base;
        e->SetBaseStation(rec);
    }
    return e;
}

double ErrorTo(const HdRtkEngine& e, const HdCoord& truth)
{
    const HdCoord p = e.RoverPosition();
    return HdCoord::Difference(p, truth).Norm();
}

bool IsFixed(const HdRtkEngine& e) { return e.m_Solution.quality >= 4; }

// Runs epochs t = from .. to - 1 (1 s apart) and collects the fix figures.
FixRun Drive(HdRtkEngine& e, RtkSynth& sy, int from, int to, int* results = nullptr)
{
    FixRun r;
    static StObsList_t b, ro;
    static StSatPosBlock_t pos;
    const HdExtVelocity vel{};
    for (int t = from; t < to; ++t) {
        sy.Epoch(t, b, ro, pos);
        const int res = e.ProcessEpoch(b, ro, pos, vel);
        if (results) results[t - from] = res;
        if (!(res & RTK_EPOCH_PROCESSED)) continue;
        ++r.epochs;
        if (IsFixed(e)) {
            ++r.fixed;
            if (r.firstFixed < 0) r.firstFixed = t;
            const double err = ErrorTo(e, sy.rover);
            if (err > r.maxErrFixed) r.maxErrFixed = err;
            r.sumSqFixed += err * err;
        }
    }
    return r;
}

}  // namespace

// A fix on the first epoch needs a ratio of twice the threshold and more
// than seven satellites beside the reference searched on two frequencies.
// With every second frequency strong the 1 km pair has eight and fixes at
// once; with the lowest satellite's L2 weak (22 dB-Hz: kept in the filter,
// left out of the search) it has seven, starts float and fixes from its arc.
// Either way every fixed double difference holds the true integer.
TEST(RtkEngineSynthetic, OneKmBaselineFixesToTheTrueIntegersAtOnceOrAfterFloat)
{
    struct Case {
        const char* name;
        double lowSatL2_dBHz;  // second-frequency C/N0 of satellite 18 (20 deg)
        bool fixedAtOnce;
        int searchedOnTwo;     // satellites fixed on each frequency at the end
    } cases[] = {
        {"every L2 strong", 34.0, true, 8},
        {"low satellite's L2 weak", 22.0, false, 7},
    };
    for (const Case& c : cases) {
        for (bool staticMode : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (staticMode ? ", static" : ", kinematic"));
            RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
            sy.codeNoise = 0.3;
            sy.phaseNoise = 0.002;
            ASSERT_EQ(18, sy.sats[5].index);
            sy.sats[5].cn0L2 = c.lowSatL2_dBHz;
            auto e = MakeEngine(sy, staticMode);
            int res[120];
            const FixRun r = Drive(*e, sy, 0, 120, res);
            std::printf("synthetic 1 km %s, %s: epochs=%d fixed=%d first_fixed=%d max_err=%.4f rms_err=%.4f\n",
                        c.name, staticMode ? "static" : "kinematic", r.epochs, r.fixed, r.firstFixed, r.maxErrFixed,
                        r.RmsFixed());
            EXPECT_EQ(120, r.epochs);
            if (c.fixedAtOnce) {
                EXPECT_NE(0, res[0] & RTK_EPOCH_FIXED);
                EXPECT_EQ(0, r.firstFixed);
            } else {
                // The filter has only just started: float first.
                EXPECT_EQ(0, res[0] & RTK_EPOCH_FIXED);
                EXPECT_GT(r.firstFixed, 0);
            }
            EXPECT_GE(r.fixed, 108) << "fixed epochs";
            // Static: every fixed epoch within 1 cm; kinematic (a fresh
            // position each epoch from 2 mm phase noise): 1 cm RMS.
            if (staticMode)
                EXPECT_LT(r.maxErrFixed, 0.01);
            else
                EXPECT_LT(r.RmsFixed(), 0.01);
            const int ref = e->m_RefSat[0];
            ASSERT_NE(HD_NO_SAT, ref);
            for (int k = 0; k < 2; ++k) {
                uint32_t i = e->AmbStart(k);
                int nFixed = 0;
                for (int s = 0; s < HD_SAT_FLAGS; ++s) {
                    if (!e->m_AmbSet[k].Has(s)) continue;
                    if (e->m_FixedSet[k].Has(s)) {
                        EXPECT_DOUBLE_EQ(sy.DdAmbiguity(s, ref, k), e->m_X[i]) << "slot " << k << " sat " << s + 1;
                        ++nFixed;
                    }
                    ++i;
                }
                EXPECT_GE(nFixed, c.searchedOnTwo) << "slot " << k;
            }
        }
    }
}

TEST(RtkEngineSynthetic, SlipOnOneSatelliteIsFoundAndRefixedWithinTenEpochs)
{
    RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
    sy.codeNoise = 0.3;
    sy.phaseNoise = 0.002;
    auto e = MakeEngine(sy, true);
    ASSERT_GE(Drive(*e, sy, 0, 60).fixed, 40);
    ASSERT_TRUE(IsFixed(*e));
    // Satellite 7 (not a likely reference: lower in the sky) slips on L1.
    const size_t slipSat = 2;
    const int flag = sy.sats[slipSat].index - 1;
    ASSERT_NE(flag, e->m_RefSat[0]);
    ASSERT_TRUE(e->m_FixedSet[0].Has(flag));
    sy.slips.push_back({slipSat, 0, 60.0, 7});
    static StObsList_t b, ro;
    static StSatPosBlock_t pos;
    sy.Epoch(60, b, ro, pos);
    ASSERT_TRUE(e->ProcessEpoch(b, ro, pos, HdExtVelocity{}) & RTK_EPOCH_PROCESSED);
    // Found: its slot-0 ambiguity no longer holds the old fixed value.
    EXPECT_TRUE(e->m_Detected.Has(flag) || !e->m_FixedSet[0].Has(flag));
    int refixedAt = -1;
    for (int t = 61; t < 80 && refixedAt < 0; ++t) {
        sy.Epoch(t, b, ro, pos);
        e->ProcessEpoch(b, ro, pos, HdExtVelocity{});
        if (e->m_FixedSet[0].Has(flag)) refixedAt = t;
    }
    std::printf("slip at epoch 60 on satellite %d: re-fixed at epoch %d\n", flag + 1, refixedAt);
    ASSERT_GE(refixedAt, 61);
    EXPECT_LE(refixedAt, 70);
    const int ref = e->m_RefSat[0];
    const uint32_t i = e->AmbStart(0) + static_cast<uint32_t>(e->m_AmbSet[0].Rank(flag));
    EXPECT_DOUBLE_EQ(sy.DdAmbiguity(flag, ref, 0), e->m_X[i]);
    EXPECT_LT(ErrorTo(*e, sy.rover), 0.01);
}

TEST(RtkFixFloatCheck, ComparesTheSizeOfTheDisplacement)
{
    // Position sigma below 0.1 m: limit 0.5 m on each axis, either sign.
    struct Case { int axis; double shift; int failed; } cases[] = {
        {0, -0.6, 1}, {0, 0.6, 1}, {1, -0.6, 1}, {2, -0.51, 1}, {0, -0.4, 0}, {2, 0.49, 0}, {1, 0.0, 0},
    };
    auto kf = std::make_unique<HdKalmanFilter>();
    for (uint32_t i = 0; i < 3; ++i) {
        kf->m_X[i] = 100.0 * (i + 1);
        kf->m_P(i, i) = 0.05 * 0.05;
    }
    for (const Case& c : cases) {
        HdVector xf(3, 3);
        for (uint32_t i = 0; i < 3; ++i) xf[i] = kf->m_X[i];
        xf[static_cast<uint32_t>(c.axis)] += c.shift;
        EXPECT_EQ(c.failed, kf->CheckFixFloatCompatible(xf)) << "axis " << c.axis << " shift " << c.shift;
    }
}

namespace {

int Feed(HdRtkEngine& e, RtkSynth& sy, double t)
{
    static StObsList_t b, ro;
    static StSatPosBlock_t pos;
    sy.Epoch(t, b, ro, pos);
    return e.ProcessEpoch(b, ro, pos, HdExtVelocity{});
}

// No state, covariance element or solution value is NaN or infinite.
void ExpectFinite(const HdRtkEngine& e)
{
    for (uint32_t i = 0; i < e.StateCount(); ++i) {
        ASSERT_TRUE(std::isfinite(e.m_X[i])) << "state " << i;
        for (uint32_t j = 0; j < e.StateCount(); ++j) ASSERT_TRUE(std::isfinite(e.m_P(i, j))) << i << "," << j;
    }
    EXPECT_TRUE(std::isfinite(e.m_Solution.height));
    EXPECT_TRUE(std::isfinite(e.m_Solution.localSigma[4]));
}

}  // namespace

TEST(RtkEngineEdges, BaseAndRoverTimesByMode)
{
    // Base time minus rover time; base-ring mode allows 100 s, otherwise 10 s.
    struct Case { double lag; int ring; bool processed; } cases[] = {
        {-10.5, 0, false}, {-10.5, 1, true}, {10.5, 0, false}, {-9.9, 0, true},
        {0.5, 0, true},    {-99.0, 1, true}, {-100.5, 1, false},
    };
    for (const Case& c : cases) {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        auto e = MakeEngine(sy, true);
        if (c.ring) {
            e->SetBaseRingMode(1);
            HdBaseStationRec rec{};
            rec.ecef = sy.base;
            e->SetBaseStation(rec);
        }
        sy.baseLag = c.lag;
        const int r = Feed(*e, sy, 0.0);
        EXPECT_EQ(c.processed, (r & RTK_EPOCH_PROCESSED) != 0) << "lag " << c.lag << " ring " << c.ring;
        ExpectFinite(*e);
    }
}

TEST(RtkEngineEdges, TimesOutsideTheWeekOrNotANumberAreRefused)
{
    const double bad[] = {std::nan(""), -1.0, 604800.5, 1e300};
    for (double s : bad) {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        auto e = MakeEngine(sy, true);
        StObsList_t b, ro;
        StSatPosBlock_t pos;
        sy.Epoch(0.0, b, ro, pos);
        b.dSecOfWeek = s;
        EXPECT_EQ(0, e->ProcessEpoch(b, ro, pos, HdExtVelocity{})) << "base " << s;
        sy.Epoch(0.0, b, ro, pos);
        ro.dSecOfWeek = s;
        EXPECT_EQ(0, e->ProcessEpoch(b, ro, pos, HdExtVelocity{})) << "rover " << s;
        ExpectFinite(*e);
    }
}

TEST(RtkEngineEdges, LongGapResetsAKinematicFilterOnly)
{
    // 100 s of filtering, then the next epoch after the gap.
    struct Case { bool staticMode; double gap; int lowBits; int cause; } cases[] = {
        {false, 120.0, 0x03, 5},  // whole Kalman-filter reset for the gap
        {true, 120.0, 0x01, 0},   // static: only traced
        {false, 10.0, 0x01, 0},   // below a fifth of the prediction limit
    };
    for (const Case& c : cases) {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.phaseNoise = 0.002;
        sy.codeNoise = 0.3;
        auto e = MakeEngine(sy, c.staticMode);
        for (int t = 0; t <= 100; ++t) Feed(*e, sy, t);
        ASSERT_EQ(0, e->m_ResetCause);
        const int r = Feed(*e, sy, 100.0 + c.gap);
        EXPECT_EQ(c.lowBits, r & 0x03) << "static " << c.staticMode << " gap " << c.gap;
        EXPECT_EQ(c.cause, e->m_Solution.resetCause) << "static " << c.staticMode << " gap " << c.gap;
        ExpectFinite(*e);
    }
}

// Kinematic epochs 30 s apart: well within the prediction limit, so the
// filter is never restarted for a gap; the velocity is not trusted that far
// (its sigma grows past the limit every epoch) but the ambiguities carry
// over, so once fixed every later epoch stays fixed on the same integers.
TEST(RtkEngineEdges, ThirtySecondEpochsKeepTheAmbiguities)
{
    RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
    sy.phaseNoise = 0.002;
    sy.codeNoise = 0.3;
    auto e = MakeEngine(sy, false);
    e->SetDynamics(0);  // automatic: no external velocity, so the default large motion noise
    int firstFixed = -1, fixed = 0;
    double maxErr = 0.0;
    for (int n = 0; n < 40; ++n) {
        const int r = Feed(*e, sy, 30.0 * n);
        ASSERT_TRUE(r & RTK_EPOCH_PROCESSED) << "epoch " << n;
        EXPECT_EQ(0, r & RTK_EPOCH_GAP_RESET) << "epoch " << n;
        EXPECT_NE(5, e->m_ResetCause) << "epoch " << n;
        if (IsFixed(*e)) {
            if (firstFixed < 0) firstFixed = n;
            ++fixed;
            maxErr = std::max(maxErr, ErrorTo(*e, sy.rover));
        } else {
            EXPECT_LT(firstFixed, 0) << "float again at epoch " << n;
        }
        ExpectFinite(*e);
    }
    std::printf("synthetic 30 s kinematic: first fixed epoch %d, fixed %d of 40, max error %.4f m\n", firstFixed, fixed,
                maxErr);
    ASSERT_GE(firstFixed, 0);
    EXPECT_LE(firstFixed, 10);
    EXPECT_LT(maxErr, 0.02);
    const int ref = e->m_RefSat[0];
    ASSERT_NE(HD_NO_SAT, ref);
    uint32_t i = e->AmbStart(0);
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!e->m_AmbSet[0].Has(s)) continue;
        if (e->m_FixedSet[0].Has(s)) {
            EXPECT_DOUBLE_EQ(sy.DdAmbiguity(s, ref, 0), e->m_X[i]) << "sat " << s + 1;
        }
        ++i;
    }
}

TEST(RtkEngineEdges, EnoughSatellitesMinusSystems)
{
    // satellites of each system in the common set -> processed?
    struct Case { int gps; int glo; bool processed; } cases[] = {
        {5, 0, true}, {4, 1, false}, {4, 0, false}, {3, 0, false}, {1, 0, false}, {5, 1, true}, {6, 0, true},
    };
    const RtkSynthSat gps[] = {{2, 30, 75, 0.002, 48}, {5, 110, 52, 0.003, 46}, {7, 200, 38, 0.002, 44},
                               {12, 290, 44, 0.003, 45}, {15, 350, 25, 0.002, 41}, {26, 250, 63, 0.002, 47}};
    const RtkSynthSat glo{40, 170, 50, 0.002, 45, 1, -3};
    for (const Case& c : cases) {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.sats.assign(gps, gps + c.gps);
        for (int i = 0; i < c.glo; ++i) sy.sats.push_back(glo);
        sy.DrawAmbiguities();
        auto e = MakeEngine(sy, true);
        const int r = Feed(*e, sy, 0.0);
        EXPECT_EQ(c.processed, (r & RTK_EPOCH_PROCESSED) != 0) << c.gps << " GPS + " << c.glo << " GLONASS";
        ExpectFinite(*e);
    }
}

TEST(RtkEngineEdges, OnlyDisabledSystemInCommonIsNotProcessed)
{
    RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
    auto e = MakeEngine(sy, true);
    e->EnableSystem(0, 0);  // GPS off: the whole synthetic sky
    EXPECT_EQ(0, Feed(*e, sy, 0.0));
}

TEST(RtkEngineEdges, ResetsByTypeAndCause)
{
    RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
    sy.phaseNoise = 0.002;
    sy.codeNoise = 0.3;
    // A running filter with ambiguities; snapshot to compare against.
    auto run = [&]() {
        auto e = MakeEngine(sy, true);
        for (int t = 0; t < 30; ++t) Feed(*e, sy, t);
        e->m_GloSdRef[0].refSat = 40;
        e->m_GloSdRef[0].valid = 1;
        e->m_GloSdRef[0].filter.value = 12.0;
        return e;
    };
    struct Case {
        int flags, cause;
        bool ambsGone, baseKept, gloRefKept, templatesReset, filterRestarted;
    } cases[] = {
        {3, 7, true, true, true, false, false},
        {12, 7, false, true, true, false, false},
        {1, 4, true, true, true, false, false},
        {4, 6, false, true, true, false, false},
        {8, 5, true, true, true, false, true},
        // A given base coordinate (status 2) survives even the whole reset.
        {16, 3, true, true, false, true, true},
    };
    for (const Case& c : cases) {
        auto e = run();
        ASSERT_GT(e->m_AmbSet[0].Count(), 0);
        const uint32_t nBefore = e->StateCount();
        const double a0 = e->m_SnrTmpltA.Params()[0];
        e->Reset(c.flags, c.cause);
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(c.cause, e->m_ResetCause);
        EXPECT_EQ(c.flags, e->m_ResetFlags);
        EXPECT_EQ(15, e->m_Options.m_SatBudgetCut);
        EXPECT_EQ(0, e->m_Options.m_ConvergeCount);
        EXPECT_EQ(c.ambsGone, e->m_AmbSet[0].Empty());
        if (c.flags == 12) {
            EXPECT_EQ(nBefore, e->StateCount());
        }
        EXPECT_EQ(c.baseKept, e->m_BaseStation.m_Status != 0 || e->m_BaseStation.m_Accepted != 0);
        EXPECT_EQ(c.gloRefKept, e->m_GloSdRef[0].refSat == 40);
        if (c.templatesReset) {
            // A new engine's templates, not another pair.
            EXPECT_DOUBLE_EQ(51.0, e->m_SnrTmpltA.Params()[0]);
            EXPECT_DOUBLE_EQ(22.0, e->m_SnrTmpltA.Params()[1]);
            EXPECT_DOUBLE_EQ(50.0, e->m_SnrTmpltB.Params()[0]);
            EXPECT_DOUBLE_EQ(17.0, e->m_SnrTmpltB.Params()[1]);
        } else {
            EXPECT_DOUBLE_EQ(a0, e->m_SnrTmpltA.Params()[0]);
        }
        EXPECT_EQ(c.filterRestarted, e->m_FilterStartTime.ms == 0 && e->m_BaselineInitDone == 0);
        // The filter starts again on the next epochs.
        int r = 0;
        for (int t = 30; t < 33; ++t) r = Feed(*e, sy, t);
        EXPECT_TRUE(r & RTK_EPOCH_PROCESSED);
        ExpectFinite(*e);
    }
    EXPECT_STREQ("Long data gap", ResetCauseText[5]);
    EXPECT_STREQ("Critical matrix inverse error", ResetCauseText[9]);
    EXPECT_STREQ("Change base satation ID", ResetCauseText[2]);
    EXPECT_STREQ("Too few fixed ambiguities", ResetCauseText[11]);
}

TEST(RtkEngineEdges, BadInputNeverLeavesANaNOrCrashes)
{
    struct Case {
        const char* name;
        void (*spoil)(StObsList_t& b, StObsList_t& r, StSatPosBlock_t& p);
    } cases[] = {
        {"NaN pseudoranges and phases on the rover",
         [](StObsList_t&, StObsList_t& r, StSatPosBlock_t&) {
             r.astSat[1].astSlot[0].dPsr = std::nan("");
             r.astSat[2].astSlot[1].dPhase = std::nan("");
             r.astSat[3].astSlot[0].dDoppler = std::nan("");
         }},
        {"NaN satellite position",
         [](StObsList_t&, StObsList_t&, StSatPosBlock_t& p) { p.astSat[0].adRoverPos[1] = std::nan(""); }},
        {"infinite satellite clock",
         [](StObsList_t&, StObsList_t&, StSatPosBlock_t& p) { p.astSat[4].dBaseClock_m = INFINITY; }},
        {"count above 70 and satellite indexes out of range",
         [](StObsList_t& b, StObsList_t& r, StSatPosBlock_t& p) {
             b.uCount = r.uCount = 5000;
             p.uCount = 9999;
             r.astSat[0].usSatIndex = 0;
             b.astSat[1].usSatIndex = 300;
             r.astSat[69].usSatIndex = 224;
         }},
        {"no common satellite",
         [](StObsList_t& b, StObsList_t&, StSatPosBlock_t&) {
             for (uint32_t i = 0; i < b.uCount; ++i) b.astSat[i].usSatIndex = static_cast<uint16_t>(100 + i);
         }},
        {"empty lists", [](StObsList_t& b, StObsList_t& r, StSatPosBlock_t&) { b.uCount = r.uCount = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.phaseNoise = 0.002;
        auto e = MakeEngine(sy, false);
        for (int t = 0; t < 5; ++t) Feed(*e, sy, t);
        StObsList_t b, ro;
        StSatPosBlock_t pos;
        for (int t = 5; t < 10; ++t) {
            sy.Epoch(t, b, ro, pos);
            c.spoil(b, ro, pos);
            e->ProcessEpoch(b, ro, pos, HdExtVelocity{});
            ExpectFinite(*e);
        }
        // Clean epochs afterwards are processed again.
        EXPECT_TRUE(Feed(*e, sy, 10) & RTK_EPOCH_PROCESSED);
        ExpectFinite(*e);
    }
}

TEST(RtkEngineEdges, AllGlonassAndSeventySatellites)
{
    // All GLONASS: processed as one system with its bias state, no NaN.
    {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.sats.clear();
        for (int i = 0; i < 8; ++i)
            sy.sats.push_back({38 + i, 20.0 + 45.0 * i, 25.0 + 7.0 * i, 0.002, 45.0, 1, -7 + 2 * i});
        sy.DrawAmbiguities();
        sy.phaseNoise = 0.002;
        auto e = MakeEngine(sy, true);
        int processed = 0;
        for (int t = 0; t < 20; ++t) processed += Feed(*e, sy, t) & RTK_EPOCH_PROCESSED;
        EXPECT_EQ(20, processed);
        ExpectFinite(*e);
        EXPECT_LT(ErrorTo(*e, sy.rover), 1.0);
    }
    // 70 satellites (GPS, GLONASS, Galileo): the budget keeps the states in
    // bounds and the epoch goes through.
    {
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.sats.clear();
        for (int i = 0; i < 70; ++i) {
            const int sys = i < 32 ? 0 : (i < 56 ? 1 : 2);
            const int index = sys == 0 ? 1 + i : (sys == 1 ? 38 + (i - 32) : 75 + (i - 56));
            sy.sats.push_back({index, std::fmod(i * 47.0, 360.0), 10.0 + std::fmod(i * 13.0, 75.0), 0.002,
                               30.0 + (i % 20), sys, sys == 1 ? (i % 14) - 7 : 0});
        }
        sy.DrawAmbiguities();
        sy.phaseNoise = 0.002;
        auto e = MakeEngine(sy, true);
        int processed = 0;
        for (int t = 0; t < 5; ++t) processed += Feed(*e, sy, t) & RTK_EPOCH_PROCESSED;
        EXPECT_EQ(5, processed);
        EXPECT_LE(e->StateCount(), HD_MAX_STATES);
        ExpectFinite(*e);
    }
}

TEST(RtkEngineEdges, BaseThatJumpsKeepsTheFilterFinite)
{
    RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
    sy.phaseNoise = 0.002;
    sy.codeNoise = 0.3;
    auto e = MakeEngine(sy, true);
    for (int t = 0; t < 20; ++t) Feed(*e, sy, t);
    // The base moves 250 m (the observations too).
    HdBaseStationRec rec{};
    rec.ecef = HdCoord(sy.base.x + 150.0, sy.base.y - 200.0, sy.base.z);
    e->SetBaseStation(rec);
    EXPECT_NEAR(250.0, e->m_BaseShift, 1e-6);
    for (int t = 20; t < 30; ++t) Feed(*e, sy, t);
    ExpectFinite(*e);
    // The caller answers a base change with a whole reset; the engine then
    // converges again.
    e->RequestReset(RTK_RESET_WHOLE, 3);
    EXPECT_EQ(0.0, e->m_BaseShift);
    rec.ecef = sy.base;
    e->SetBaseStation(rec);
    FixRun r = Drive(*e, sy, 30, 90);
    EXPECT_GT(r.fixed, 40);
    EXPECT_LT(r.maxErrFixed, 0.01);
}
