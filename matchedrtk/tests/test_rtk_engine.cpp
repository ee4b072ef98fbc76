// The RTK engine's per-epoch flow on synthetic epochs: float then fixed to
// the true integers, slips, gaps, too little data and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/HdRtkEngine.h"
#include "rtk_synth.h"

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

TEST(RtkEngineSynthetic, OneKmBaselineGoesFloatThenFixesToTheTrueIntegers)
{
    for (bool staticMode : {true, false}) {
        SCOPED_TRACE(staticMode ? "static" : "kinematic");
        RtkSynth sy(35.13, 136.97, 100.0, 600.0, 800.0, 5.0);
        sy.codeNoise = 0.3;
        sy.phaseNoise = 0.002;
        auto e = MakeEngine(sy, staticMode);
        int res[120];
        const FixRun r = Drive(*e, sy, 0, 120, res);
        EXPECT_EQ(120, r.epochs);
        // The first epoch is float: the filter has only just started.
        EXPECT_EQ(0, res[0] & RTK_EPOCH_FIXED);
        EXPECT_GT(r.firstFixed, 0);
        EXPECT_GE(r.fixed, 108) << "fixed epochs";
        // Static: every fixed epoch within 1 cm; kinematic (a fresh position
        // each epoch from 2 mm phase noise): 1 cm RMS.
        if (staticMode)
            EXPECT_LT(r.maxErrFixed, 0.01);
        else
            EXPECT_LT(r.RmsFixed(), 0.01);
        // Every fixed double difference holds the true integer.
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
            EXPECT_GE(nFixed, 7) << "slot " << k;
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
