// Main and checking engine over the synthetic generator: scheduling of the
// checking engine, confirmation, release, swap and the solution record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "matchedrtk/engine/HdCoreEngine.h"
#include "matchedrtk/tests/rtk_synth.h"

namespace {

std::unique_ptr<HdCoreEngine> MakeCore(const RtkSynth& sy)
{
    auto c = std::make_unique<HdCoreEngine>();
    c->SetDynamics(1);
    c->SetBaseStation(BASE_RECV_OTHER, sy.base.x, sy.base.y, sy.base.z);
    return c;
}

struct Inputs {
    StObsList_t b, r;
    StSatPosBlock_t pos;
    StRtkSolution_t sol;
};

// Runs epochs [from, to); returns the result bits of the last one.
int Drive(HdCoreEngine& c, RtkSynth& sy, Inputs& in, int from, int to)
{
    int res = 0;
    for (int t = from; t < to; ++t) {
        sy.Epoch(t, in.b, in.r, in.pos);
        res = c.ProcessEpoch(in.b, in.r, in.pos, HdExtVelocity{}, in.sol);
    }
    return res;
}

double ErrorTo(const StRtkSolution_t& s, const HdCoord& truth)
{
    return std::sqrt((s.dX - truth.x) * (s.dX - truth.x) + (s.dY - truth.y) * (s.dY - truth.y) +
                     (s.dZ - truth.z) * (s.dZ - truth.z));
}

int UnionCount(const HdBitSet* sets)
{
    HdBitSet u;
    for (int k = 0; k < HD_SLOTS; ++k) u.Or(sets[k]);
    return u.Count();
}

// Runs both engines side by side, each on its own, until both hold at
// least six fixed satellites (at most 200 epochs); returns the next epoch.
int RunUntilBothFixed(HdCoreEngine& c, RtkSynth& sy, Inputs& in)
{
    for (int t = 0; t < 200; ++t) {
        sy.Epoch(t, in.b, in.r, in.pos);
        c.Main().ProcessEpoch(in.b, in.r, in.pos, HdExtVelocity{});
        c.Qc().ProcessEpoch(in.b, in.r, in.pos, HdExtVelocity{});
        if (UnionCount(c.Main().m_FixedSet) >= 6 && UnionCount(c.Qc().m_FixedSet) >= 6) return t + 1;
    }
    return -1;
}

// Synthetic 1 km baseline with 0.3 m code and 2 mm phase noise, and a core
// engine that knows the base position.
class RtkCoreEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        sy.codeNoise = 0.3;
        sy.phaseNoise = 0.002;
        c = MakeCore(sy);
        in = std::make_unique<Inputs>();
    }
    RtkSynth sy{35.13, 136.97, 100.0, 600.0, 800.0, 5.0};
    std::unique_ptr<HdCoreEngine> c;
    std::unique_ptr<Inputs> in;
};

}  // namespace

TEST_F(RtkCoreEngine, CheckingEngineStartsAfterTheFirstFixAndConfirmsTheMainEngine)
{
    // Both engines start float and fix from their arcs: the lowest
    // satellite's L2 is weak (kept in the filter, left out of the search),
    // so seven satellites beside the reference are searched on two
    // frequencies, too few to fix on the first epoch. (With eight each engine
    // fixes at once, each on the reference of its own first epoch.)
    ASSERT_EQ(18, sy.sats[5].index);
    sy.sats[5].cn0L2 = 22.0;
    int firstFix = -1, firstQcRun = -1, confirmedAt = -1, fixedEpochs = 0;
    for (int t = 0; t < 200; ++t) {
        const uint32_t qcEpochsBefore = c->Qc().m_EpochCount;
        const int res = Drive(*c, sy, *in, t, t + 1);
        if (firstFix < 0 && (res & RTK_EPOCH_FIXED)) {
            firstFix = t;
            EXPECT_EQ(1, c->m_QcActive) << "the checking engine becomes active at the first fix";
            EXPECT_EQ(qcEpochsBefore, c->Qc().m_EpochCount) << "and does not run in that epoch";
        }
        if (firstFix >= 0 && firstQcRun < 0 && c->Qc().m_EpochCount > qcEpochsBefore) firstQcRun = t;
        if (in->sol.uiMode >= 2) {
            ++fixedEpochs;
            EXPECT_LT(ErrorTo(in->sol, sy.rover), 0.01) << "epoch " << t;
        }
        if (confirmedAt < 0 && in->sol.uiMode == 5) confirmedAt = t;
    }
    std::printf("core synthetic: first_fix=%d first_qc_run=%d confirmed_at=%d fixed=%d/200\n", firstFix, firstQcRun,
                confirmedAt, fixedEpochs);
    ASSERT_GE(firstFix, 0);
    EXPECT_EQ(firstFix + 1, firstQcRun);
    ASSERT_GE(confirmedAt, 0) << "the checking engine never confirmed the main engine";
    EXPECT_GE(fixedEpochs, 180);
    // Confirmed: quality 7, state 5, every fixed ambiguity confirmed.
    EXPECT_EQ(7, c->Main().m_Solution.quality);
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet rest(c->Main().m_FixedSet[k]);
        rest.Minus(c->Main().m_ConfirmedSet[k]);
        EXPECT_TRUE(rest.Empty()) << "slot " << k;
    }
}

TEST_F(RtkCoreEngine, SolutionRecordCarriesTheFixedDoubleDifferences)
{
    Drive(*c, sy, *in, 0, 30);
    const StRtkSolution_t& s = in->sol;
    ASSERT_GE(s.uiMode, 2u);
    const int ref = c->Main().m_RefSat[0] + 1;
    EXPECT_EQ(ref, s.ausRefSat[0]);
    EXPECT_EQ(0, s.ausRefSat[1]);
    // Nine GPS satellites: eight entries beside the reference. A satellite
    // fixed on slots 0 and 1 has kinds 12 and 11, combined kind 16 and the
    // true integers; the solution's RTK kind is then 16.
    EXPECT_EQ(8, s.usSatCount);
    EXPECT_EQ(9, s.ausCount[1]);
    EXPECT_EQ(0x3u, s.uiSignalMask);
    int both = 0;
    for (int i = 0; i < s.usSatCount; ++i) {
        const StRtkSatEntry_t& e = s.astSat[i];
        SCOPED_TRACE(e.usSatIndex);
        if (e.astAmb[0].uiKind != 12 || e.astAmb[1].uiKind != 11) continue;
        ++both;
        EXPECT_EQ(16u, e.stCombined.uiKind);
        EXPECT_DOUBLE_EQ(sy.DdAmbiguity(e.usSatIndex - 1, ref - 1, 0), e.astAmb[0].dAmbiguity);
        EXPECT_DOUBLE_EQ(sy.DdAmbiguity(e.usSatIndex - 1, ref - 1, 1), e.astAmb[1].dAmbiguity);
        EXPECT_DOUBLE_EQ(e.astAmb[0].dAmbiguity + e.astAmb[1].dAmbiguity, e.stCombined.dAmbiguity);
    }
    EXPECT_GE(both, 6);
    EXPECT_GE(s.usFixedCount, both);
    EXPECT_GE(s.usWeightedFixedCount, 2 * both);
    EXPECT_EQ(16, s.iRtkKind);
    for (int i = 1; i < s.usSatCount; ++i) EXPECT_LT(s.astSat[i - 1].usSatIndex, s.astSat[i].usSatIndex);
    EXPECT_NEAR(sy.rover.x - sy.base.x, s.adBaseline[0], 0.01);
    EXPECT_GT(s.afStd[2], 0.0f);
}

TEST_F(RtkCoreEngine, OneCycleDisagreementReleasesTheDisputedSatellite)
{
    ASSERT_GE(RunUntilBothFixed(*c, sy, *in), 0);
    HdRtkEngine& M = c->Main();
    HdRtkEngine& Q = c->Qc();
    ASSERT_EQ(M.m_RefSat[0], Q.m_RefSat[0]);
    // One satellite of the checking engine's slot-0 block one cycle off.
    int victim = -1;
    for (int s = 0; s < HD_SAT_FLAGS && victim < 0; ++s)
        if (M.m_FixedSet[0].Has(s) && Q.m_FixedSet[0].Has(s)) victim = s;
    ASSERT_GE(victim, 0);
    Q.m_X[Q.AmbStart(0) + static_cast<uint32_t>(Q.m_AmbSet[0].Rank(victim))] += 1.0;
    HdRtkEngine* mainBefore = &M;
    EXPECT_EQ(0, c->CompareEngines());
    EXPECT_EQ(mainBefore, &c->Main()) << "no swap";
    EXPECT_FALSE(M.m_FixedSet[0].Has(victim)) << "disputed ambiguity released";
    EXPECT_FALSE(M.m_ConfirmedSet[0].Has(victim));
    EXPECT_GE(UnionCount(M.m_ConfirmedSet), 5) << "the agreeing ones are confirmed";
}

TEST_F(RtkCoreEngine, MainEngineWithFewFixesIsSwappedForTheCheckingEngine)
{
    ASSERT_GE(RunUntilBothFixed(*c, sy, *in), 0);
    HdRtkEngine* oldMain = &c->Main();
    HdRtkEngine* oldQc = &c->Qc();
    // Main engine left with three fixed satellites, the checking one with more than five.
    int kept = 0;
    for (int k = 0; k < HD_SLOTS; ++k)
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (oldMain->m_FixedSet[k].Has(s)) {
                if (k == 0 && kept < 3)
                    ++kept;
                else
                    oldMain->m_FixedSet[k].Reset(s);
            }
    ASSERT_EQ(3, UnionCount(oldMain->m_FixedSet));
    ASSERT_GT(UnionCount(oldQc->m_FixedSet), 5);
    oldQc->m_ConfirmedSet[0].Set(0);
    EXPECT_EQ(1, c->CompareEngines());
    EXPECT_EQ(oldQc, &c->Main());
    EXPECT_EQ(oldMain, &c->Qc());
    EXPECT_EQ(0, c->Main().m_QcEngine);
    EXPECT_EQ(1, c->Qc().m_QcEngine);
    EXPECT_EQ(0, UnionCount(c->Qc().m_ConfirmedSet));
}

TEST_F(RtkCoreEngine, DifferentReferenceWithoutAmbiguityInTheCheckingEngineSwaps)
{
    ASSERT_GE(RunUntilBothFixed(*c, sy, *in), 0);
    HdRtkEngine* oldQc = &c->Qc();
    // The main engine's GPS reference is a satellite without an ambiguity
    // in the checking engine, which has GPS ambiguities.
    oldQc->m_AmbSet[0].Reset(c->Main().m_RefSat[0]);
    int other = -1;
    for (int s = 0; s < 37 && other < 0; ++s)
        if (s != c->Main().m_RefSat[0] && !oldQc->m_AmbSet[0].Has(s) && !oldQc->m_AmbSet[1].Has(s) &&
            !oldQc->m_AmbSet[2].Has(s))
            other = s;
    ASSERT_GE(other, 0);
    c->Main().m_RefSat[0] = static_cast<uint8_t>(other);
    EXPECT_EQ(1, c->CompareEngines());
    EXPECT_EQ(oldQc, &c->Main());
}

TEST_F(RtkCoreEngine, QualityTwoIsRaisedToThreeAndOutputAsStateOne)
{
    Drive(*c, sy, *in, 0, 1);
    HdRtkEngine& M = c->Main();
    ASSERT_TRUE(M.m_Solution.computed);
    M.m_Solution.quality = 2;
    StRtkSolution_t s;
    std::memset(&s, 0xAB, sizeof s);
    c->FillSolution(s);
    EXPECT_EQ(3, M.m_Solution.quality);
    EXPECT_EQ(1u, s.uiMode);
    M.m_Solution.quality = 1;
    c->FillSolution(s);
    EXPECT_EQ(0u, s.uiMode);
}

TEST_F(RtkCoreEngine, FloatSolutionWithTenCheckedSatellitesTakesTheSetRule)
{
    c->SetFixMode(0);
    Drive(*c, sy, *in, 0, 5);
    HdRtkEngine& M = c->Main();
    ASSERT_GE(M.m_Solution.quality, 3);
    StRtkSolution_t plain;
    c->FillSolution(plain);
    ASSERT_EQ(7, plain.iRtkKind) << "float on two slots";
    for (int s = 0; s < 6; ++s) M.m_CheckSet[1].Set(s);
    for (int s = 6; s < 12; ++s) M.m_CheckSet[2].Set(s);
    StRtkSolution_t ruled;
    c->FillSolution(ruled);
    EXPECT_EQ(9, ruled.iRtkKind);
    EXPECT_EQ(1, ruled.aucSetUnion[11]);
    EXPECT_EQ(1, ruled.aucCheckSet2[6]);
    EXPECT_EQ(0, ruled.aucCheckSet1[6]);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(plain.afStd[i] * 0.1f, ruled.afStd[i]);
    EXPECT_FLOAT_EQ(plain.afCov[0] * 0.01f, ruled.afCov[0]);
}

// A base that steps at every epoch (a moving base, 3 m/s on a circle) while
// the rover stands: each step handed to MoveBaseStation moves the base under
// both engines' filters, which stand; the rover stays fixed where it is.
TEST_F(RtkCoreEngine, BaseMovedUnderTheFilterKeepsTheRoverFixedWhereItIs)
{
    const HdCoord start = sy.base;
    constexpr int kStill = 50, kEnd = 250;
    int fixed = 0, moving = 0;
    double worst = 0.0;
    for (int t = 0; t < kEnd; ++t) {
        if (t >= kStill) {
            const double a = (t - kStill) * 0.03;
            sy.base = HdCoord(start.x + 100.0 * (std::cos(a) - 1.0), start.y + 100.0 * std::sin(a), start.z);
            c->MoveBaseStation(sy.base.x, sy.base.y, sy.base.z);
        }
        Drive(*c, sy, *in, t, t + 1);
        if (t < kStill) continue;
        ++moving;
        if (in->sol.uiMode < 2) continue;
        ++fixed;
        worst = std::max(worst, ErrorTo(in->sol, sy.rover));
    }
    std::printf("moving base: fixed on %d of %d epochs, worst %.4f m\n", fixed, moving, worst);
    EXPECT_GE(fixed, moving - 2);
    EXPECT_LT(worst, 0.01);
}

// A moving base states where its own single-point solution puts it: a
// position off by up to a metre, whose error steps from one epoch to the
// next. The baseline of each epoch is taken with the base position stated
// with that epoch: the rover's position is the stated base plus the
// baseline, off by exactly the base's error of the same epoch, at the steps
// too (not the error of the epoch before).
TEST_F(RtkCoreEngine, RoverCarriesTheStatedBasesErrorOfItsOwnEpoch)
{
    const HdCoord start = sy.base;
    constexpr int kStill = 50, kEnd = 200;
    int fixed = 0, moving = 0, late = 0;
    double worst = 0.0;
    for (int t = 0; t < kEnd; ++t) {
        if (t >= kStill) {
            const double a = (t - kStill) * 0.03;
            sy.base = HdCoord(start.x + 100.0 * (std::cos(a) - 1.0), start.y + 100.0 * std::sin(a), start.z);
        }
        // The stated error: 0.8 m east-ish, stepping to 0.5 m the other way
        // every 10 epochs, with a few centimetres of drift.
        const double side = (t / 10) % 2 == 0 ? 0.8 : -0.5;
        const HdCoord err(side, 0.3 - 0.002 * (t % 10), -0.6 * side);
        if (t >= kStill) c->MoveBaseStation(sy.base.x + err.x, sy.base.y + err.y, sy.base.z + err.z);
        Drive(*c, sy, *in, t, t + 1);
        if (t < kStill + 5) continue;
        ++moving;
        if (in->sol.uiMode < 2) continue;
        ++fixed;
        const HdCoord want(sy.rover.x + err.x, sy.rover.y + err.y, sy.rover.z + err.z);
        const double off = ErrorTo(in->sol, want);
        worst = std::max(worst, off);
        late += off > 0.05;
    }
    std::printf("stated base with a stepping error: fixed on %d of %d epochs, %d more than 5 cm from the stated base "
                "plus the baseline, worst %.4f m\n",
                fixed, moving, late, worst);
    // A step of a metre costs the fix for an epoch or two now and then.
    EXPECT_GE(fixed * 10, moving * 8);
    EXPECT_EQ(late, 0);
    EXPECT_LT(worst, 0.02);
}

namespace {
// One solution as the receiver sees it: kind, state, position, sigmas and
// the fixed counts.
struct SolSeen {
    uint32_t mode;
    int32_t kind;
    double x, y, z;
    float std[3];
    uint16_t fixed;
    uint16_t refs[RTK_SIGNAL_GROUPS];
};

SolSeen Seen(const StRtkSolution_t& s)
{
    SolSeen v{s.uiMode, s.iRtkKind, s.dX, s.dY, s.dZ, {s.afStd[0], s.afStd[1], s.afStd[2]}, s.usFixedCount, {}};
    std::memcpy(v.refs, s.ausRefSat, sizeof v.refs);
    return v;
}
}  // namespace

// After a whole RTK reset (the reset command, and what a step back of time
// or a restarted base's replay gives the engine), the engine is a fresh one:
// on the same epochs it gives a new engine's results bit for bit, whatever
// the history before held (ionosphere memory, SNR templates, fix history,
// the checking engine's schedule). An 8-km pair, so that the ionosphere is
// estimated and remembered.
TEST(RtkCoreEngineReset, AfterAWholeResetTheEngineEqualsANewOne)
{
    RtkSynth sy{35.13, 136.97, 100.0, 6000.0, 5000.0, 5.0};
    sy.codeNoise = 0.3;
    sy.phaseNoise = 0.002;
    // The epochs once, so that both engines see the same noise.
    constexpr int kEpochs = 420;
    std::vector<std::unique_ptr<Inputs>> epochs;
    for (int t = 0; t < kEpochs; ++t) {
        epochs.push_back(std::make_unique<Inputs>());
        sy.Epoch(t, epochs.back()->b, epochs.back()->r, epochs.back()->pos);
    }
    auto run = [&](HdCoreEngine& c, int from, int to, std::vector<SolSeen>* out) {
        auto sol = std::make_unique<StRtkSolution_t>();
        for (int t = from; t < to; ++t) {
            std::memset(sol.get(), 0, sizeof *sol);
            c.ProcessEpoch(epochs[t]->b, epochs[t]->r, epochs[t]->pos, HdExtVelocity{}, *sol);
            if (out) out->push_back(Seen(*sol));
        }
    };
    struct Case {
        const char* what;
        int historyFrom, historyTo;  // what the engine saw before the reset
        int from, to;                // the epochs compared after it
    } cases[] = {
        {"reset command, then the epochs that follow", 0, 200, 200, 420},
        {"step back to the start (a replay again)", 0, 300, 0, 220},
        {"step back of two minutes (the ionosphere memory's window)", 0, 300, 180, 400},
        {"reset command on the first epochs' float", 0, 3, 3, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SolSeen> fresh, again;
        auto f = MakeCore(sy);
        run(*f, c.from, c.to, &fresh);
        auto e = MakeCore(sy);
        run(*e, c.historyFrom, c.historyTo, nullptr);
        e->Reset(RTK_RESET_WHOLE, 1);
        run(*e, c.from, c.to, &again);
        ASSERT_EQ(fresh.size(), again.size());
        int fixed = 0, differ = 0;
        for (size_t i = 0; i < fresh.size(); ++i) {
            const SolSeen &a = fresh[i], &b = again[i];
            fixed += a.mode >= 2 ? 1 : 0;
            const bool same = a.mode == b.mode && a.kind == b.kind && a.x == b.x && a.y == b.y && a.z == b.z &&
                              std::memcmp(a.std, b.std, sizeof a.std) == 0 && a.fixed == b.fixed &&
                              std::memcmp(a.refs, b.refs, sizeof a.refs) == 0;
            if (!same && differ++ < 5)
                ADD_FAILURE() << "epoch " << c.from + static_cast<int>(i) << ": mode " << a.mode << "/" << b.mode
                              << " kind " << a.kind << "/" << b.kind << ", "
                              << std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                           (a.z - b.z) * (a.z - b.z)) * 1000.0
                              << " mm from a new engine's";
        }
        std::printf("%s: %zu epochs, %d fixed, %d unlike a new engine's\n", c.what, fresh.size(), fixed, differ);
        EXPECT_GT(fixed, 0) << "the fixture never fixed: it shows nothing";
    }
}
