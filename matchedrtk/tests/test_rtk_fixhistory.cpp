/*
 * Checks the smoothing filter, the history of fixed integers, and the timer, ageing, counter and
 * flag helpers around them. The history tests store integers relative to a reference satellite and
 * then compare later sets with them, directly or through Update, which also keeps a count of how
 * long they have held. CheckConsistency previews that count, but clears it when the integers
 * disagree, so the sequence of calls matters. Times go in as milliseconds, while the limits given
 * to Init are in seconds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "matchedrtk/engine/HdFixHistory.h"

TEST(HdRatioFilter, SinglePrecisionGainAndAveraging)
{
    HdRatioFilter f;
    f.Init(10, 0.0);
    // The gain is computed in single precision and then widened, so it differs from the double
    // 0.1. A length of 50 gives 1/20, so longer lengths do not lower the gain further.
    EXPECT_EQ(f.gain, static_cast<double>(0.1f));
    EXPECT_NE(f.gain, 0.1);
    f.Init(50, 0.0);
    EXPECT_EQ(f.gain, static_cast<double>(1.0f / 20.0f));
    // Arithmetic mean while 1 / (count + 1) exceeds the gain.
    HdRatioFilter g;
    g.Init(4, 0.0);  // gain 0.25
    EXPECT_DOUBLE_EQ(RatioFilterUpdate(g, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(RatioFilterUpdate(g, 4.0), 3.0);
    EXPECT_DOUBLE_EQ(RatioFilterUpdate(g, 6.0), 4.0);
    EXPECT_DOUBLE_EQ(RatioFilterUpdate(g, 8.0), 5.0);  // 1/4 = gain: still not above it
    // The fifth sample would have weight 1/5, below the gain, so the gain of 0.25 takes over and
    // gives 6.
    EXPECT_DOUBLE_EQ(RatioFilterUpdate(g, 9.0), 5.0 + 0.25 * 4.0);
    EXPECT_EQ(g.count, 5);
    // Peek returns what the next sample would give without taking it in: the count stays at 5 and
    // Smooth then gets the same 7.
    EXPECT_DOUBLE_EQ(g.Peek(10.0), 6.0 + 0.25 * 4.0);
    EXPECT_EQ(g.count, 5);
    EXPECT_DOUBLE_EQ(g.Smooth(10.0), 7.0);
    g.Reset(1.5);
    EXPECT_EQ(g.count, 0);
    EXPECT_EQ(g.value, 1.5);
}

namespace {
// Value arrays that go with these sets follow ascending flag order, so the lists are written in
// that order too.
HdBitSet SetOf(std::initializer_list<int> flags)
{
    HdBitSet s;
    for (int f : flags) s.Set(f);
    return s;
}
const uint8_t kRefs[4] = {0, HD_NO_SAT, HD_NO_SAT, HD_NO_SAT};
}  // namespace

TEST(HdFixHistory, CompareToleratesBigJumpsButNotSmallOnes)
{
    HdFixHistory h;
    const HdBitSet S = SetOf({3, 5});
    const double stored[2] = {10, -4};
    h.Store(1, S, stored, kRefs);
    EXPECT_EQ(h.IsStored(0, 1), 1);  // the reference itself
    EXPECT_EQ(h.IsStored(3, 1), 1);
    EXPECT_EQ(h.IsStored(3, 0), 0);
    EXPECT_EQ(h.HasSystem(1, 0), 1);
    EXPECT_EQ(h.HasSystem(1, 3), 0);
    struct Case { double n3; int ok; };
    // Stored is 10. Differences of exactly 50 either way pass, while 1 and 49.5 fail, so the
    // tolerance starts at 50 inclusive.
    const Case cases[] = {{10, 1}, {11, 0}, {9, 0}, {60, 1}, {-40, 1}, {-39.5, 0}};
    for (const Case& c : cases) {
        HdBitSet marks;
        const double now[2] = {c.n3, -4};
        EXPECT_EQ(h.Compare(S, now, kRefs, 1, marks), c.ok) << c.n3;
        EXPECT_EQ(marks.Has(3), c.ok == 0) << c.n3;
    }
}

TEST(HdFixHistory, CompareAcrossReferenceChange)
{
    HdFixHistory h;
    const HdBitSet S = SetOf({0, 3, 5});
    const double stored[3] = {0, 10, -4};
    h.Store(1, S, stored, kRefs);
    // New GPS reference 3: values relative to 3 are old minus old(3).
    const uint8_t refs3[4] = {3, HD_NO_SAT, HD_NO_SAT, HD_NO_SAT};
    const HdBitSet S2 = SetOf({0, 5});
    // Relative to flag 3, flag 0 becomes 0 - 10 = -10 and flag 5 becomes -4 - 10 = -14. The -13
    // below is one cycle off and must mark flag 5 only through that conversion.
    const double now[2] = {-10, -14};
    HdBitSet marks;
    EXPECT_EQ(h.Compare(S2, now, refs3, 1, marks), 1);
    const double bad[2] = {-10, -13};
    EXPECT_EQ(h.Compare(S2, bad, refs3, 1, marks), 0);
    EXPECT_TRUE(marks.Has(5));
}

TEST(HdFixHistory, UpdateCountsConsistentEpochs)
{
    HdFixHistory h;
    HdSlipDetector slip;
    std::vector<double> lam(3 * HD_SAT_FLAGS, 1.0);
    const HdBitSet S = SetOf({3, 5});
    const double N[2] = {10, -4};
    uint32_t last = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const HdEpochStamp t{100000u + 1000u * k, 2200};
        last = h.Update(S, N, S, N, lam.data(), kRefs, t, slip);
    }
    EXPECT_EQ(h.m_Count, 4u);
    EXPECT_EQ(last, 4u);
    // One cycle off: the count restarts.
    const double N2[2] = {11, -4};
    h.Update(S, N2, S, N2, lam.data(), kRefs, HdEpochStamp{104000u, 2200}, slip);
    // The count restarts at 1, not 0, because the differing epoch is itself the first of a new
    // span.
    EXPECT_EQ(h.m_Count, 1u);
    EXPECT_TRUE(h.m_Marks.Has(3));
    // With matching integers the call returns the count the next epoch would reach, 1 + 1 = 2, and
    // leaves m_Count alone. A mismatch in just the first set, as in the next call, returns 1 and
    // clears m_Count.
    EXPECT_EQ(h.CheckConsistency(S, N2, S, N2, kRefs), 2u);
    EXPECT_EQ(h.m_Count, 1u);
    EXPECT_EQ(h.CheckConsistency(S, N, S, N2, kRefs), 1u);
    EXPECT_EQ(h.m_Count, 0u);
}

// The count is the time the integers have held: at 30 s epochs the second
// consistent epoch already stands for 30 s, at 1 Hz each epoch adds one, and
// faster than 1 Hz each epoch adds two.
TEST(HdFixHistory, CountFollowsTheTimeTheIntegersHeld)
{
    struct Case { uint32_t stepMs; uint32_t epochs; uint32_t count; };
    // The first epoch counts 1 and later ones add their elapsed seconds, but 2 for steps under a
    // second: 5 epochs at 30 s give 1 + 4 x 30 = 121, and 4 at 100 ms give 1 + 3 x 2 = 7.
    const Case cases[] = {
        {30000, 2, 31}, {30000, 5, 121}, {1000, 10, 10}, {2000, 6, 11}, {100, 4, 7}, {30000, 1, 1},
    };
    std::vector<double> lam(3 * HD_SAT_FLAGS, 1.0);
    const HdBitSet S = SetOf({3, 5});
    const double N[2] = {10, -4};
    for (const Case& c : cases) {
        HdFixHistory h;
        HdSlipDetector slip;
        uint32_t last = 0;
        for (uint32_t k = 0; k < c.epochs; ++k)
            last = h.Update(S, N, S, N, lam.data(), kRefs, HdEpochStamp{100000u + c.stepMs * k, 2200}, slip);
        EXPECT_EQ(h.m_Count, c.count) << c.stepMs << " ms x " << c.epochs;
        EXPECT_GE(last, h.m_Count) << c.stepMs << " ms x " << c.epochs;
    }
}

TEST(HdFixHistory, AnInconsistentCheckRestartsTheTimedSpan)
{
    HdFixHistory h;
    HdSlipDetector slip;
    std::vector<double> lam(3 * HD_SAT_FLAGS, 1.0);
    const HdBitSet S = SetOf({3, 5});
    const double N[2] = {10, -4}, N2[2] = {11, -4};
    h.Update(S, N, S, N, lam.data(), kRefs, HdEpochStamp{100000u, 2200}, slip);
    EXPECT_EQ(h.CheckConsistency(S, N2, S, N2, kRefs), 1u);
    EXPECT_EQ(h.m_Count, 0u);
    // Integers held since the failed check only: the span starts now, not
    // with the first update five minutes earlier.
    h.Update(S, N2, S, N2, lam.data(), kRefs, HdEpochStamp{400000u, 2200}, slip);
    EXPECT_EQ(h.m_Count, 1u);
    // The span runs from the update at 400 s, so 30 s later the count is 1 + 30 = 31.
    h.Update(S, N2, S, N2, lam.data(), kRefs, HdEpochStamp{430000u, 2200}, slip);
    EXPECT_EQ(h.m_Count, 31u);
}

TEST(HdTimerAndAgeing, LimitsAndSaturation)
{
    HdTimer t;
    t.Init(2);
    // A timer that was never started counts as expired. Once started, it expires only when the
    // limit is exceeded: 2000 ms is still within 2 s, 2001 ms is not.
    EXPECT_EQ(t.Expired(), 1);
    t.Start();
    t.Advance(2000);
    EXPECT_EQ(t.Expired(), 0);
    t.Advance(1);
    EXPECT_EQ(t.Expired(), 1);

    HdSatAgeing a;
    a.Init(5);
    a.Refresh(SetOf({1, 2}));
    // Adding 20 here would wrap the 32-bit age round to 9 and make an old satellite look new. The
    // age must stay unchanged and expired instead.
    a.ages[2] = std::numeric_limits<uint32_t>::max() - 10;
    a.Advance(20);
    EXPECT_EQ(a.ages[1], 20u);
    EXPECT_EQ(a.ages[2], std::numeric_limits<uint32_t>::max() - 10);
    EXPECT_EQ(a.IsExpired(2), 1);
    a.Advance(4980);
    EXPECT_EQ(a.IsExpired(1), 0);  // exactly at the limit
    a.Advance(1);
    EXPECT_EQ(a.IsExpired(1), 1);
    a.Remove(1);
    a.Advance(100);
    // A removed satellite stops ageing, so its 5001 ms does not grow by the last 100.
    EXPECT_EQ(a.ages[1], 5001u);
    a.Rekey(0, 2, 7);
    EXPECT_TRUE(a.flags.Has(7));
    EXPECT_FALSE(a.flags.Has(2));
    EXPECT_EQ(a.ages[7], a.ages[2]);

    HdSatCounter c;
    c.Init(3);
    const HdBitSet S = SetOf({4, 8});
    // Flag 8 is also in the second set, which holds its count at 0. Flag 4 counts up and must stop
    // at 255; wrapping after 300 rounds would leave 44.
    for (int k = 0; k < 300; ++k) c.Update(S, SetOf({8}));
    EXPECT_EQ(c.counts[4], 255);
    EXPECT_EQ(c.counts[8], 0);
    EXPECT_EQ(c.Reached(4), 1);
    EXPECT_EQ(c.Reached(8), 0);
    HdBitSet out;
    c.ToSet(out);
    EXPECT_EQ(out, SetOf({4}));
}

TEST(ObsFlags, Bits)
{
    uint8_t f = 0;
    EXPECT_EQ(SetObsFlags(f, 0x14), 0x14);
    // The new value replaces the old flags, so nothing of 0x14 remains. OrObsFlags only returns
    // the combination, 0xC8 | 0x04 = 0xCC, and leaves f as it was.
    EXPECT_EQ(*SetObsFlagsRef(f, 0xC8), 0xC8);
    EXPECT_EQ(OrObsFlags(f, 0x04), 0xCC);
    EXPECT_EQ(f, 0xC8);
    // 0xC8 has bits 3, 6 and 7 set, and exactly three of the six predicates below must report 1.
    EXPECT_EQ(IsPhaseUnusable(f), 0);
    EXPECT_EQ(IsCodeUnusable(f), 1);
    EXPECT_EQ(IsOutlier(f), 0);
    EXPECT_EQ(ObsFlagBit5(f), 0);
    EXPECT_EQ(IsLockSlip(f), 1);
    EXPECT_EQ(IsMissing(f), 1);
}
