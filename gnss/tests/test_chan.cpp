/*
 * Exercises three separate pieces of receiver channel processing: the map from satellites to
 * channels, the two-frequency code smoother and the single-frequency one. Each is a small state
 * machine fed epoch by epoch, so the calls inside a test depend on their order, while the tests do
 * not depend on each other. Noise comes from generators with fixed seeds, which keeps the inputs
 * the same from run to run on a given library.
 */
#include "gnss/chan/ChannelMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// ---------------------------------------------------------------------------
// Channel map

TEST(PrnChannelMap, ChannelsAreTakenLowestFirstAndRefusedWhenFull)
{
    StPrnChannelMap_t m;
    PrnChannelMapInit(&m);
    int ch = -2;
    // Satellite numbers 0 and 224 are both out of range and must not use up a channel, or the loop
    // below would not start at channel 0.
    EXPECT_FALSE(PrnChannelMapGetOrAdd(&m, 0, &ch));
    EXPECT_FALSE(PrnChannelMapGetOrAdd(&m, 224, &ch));
    for (unsigned s = 1; s <= 70; ++s) {
        ASSERT_TRUE(PrnChannelMapGetOrAdd(&m, s + 100, &ch));
        EXPECT_EQ(ch, static_cast<int>(s - 1));
    }
    EXPECT_FALSE(PrnChannelMapGetOrAdd(&m, 5, &ch));  // all 70 in use
    // A refusal must leave no half-made mapping behind.
    EXPECT_EQ(m.aiSatToChan[5], -1);
    // Satellite 140 was the 40th added, hence channel 39. The lookup has to come before the search
    // for a free channel, or a full map would refuse satellites it already holds.
    ASSERT_TRUE(PrnChannelMapGetOrAdd(&m, 140, &ch));  // a mapped one keeps its channel
    EXPECT_EQ(ch, 39);
    // Only a repeated request sets the age to 0; channel 38 was added but not asked for again.
    EXPECT_EQ(m.aiAge[39], 0);
    EXPECT_EQ(m.aiAge[38], -1);  // new channels start at age -1
}

TEST(PrnChannelMap, AgeingFreesAfter31EpochsWithoutRequest)
{
    StPrnChannelMap_t m;
    PrnChannelMapInit(&m);
    int asked = -1, fresh = -1;
    PrnChannelMapGetOrAdd(&m, 10, &asked);
    // The second request puts this channel one step ahead of the fresh one, so the two must be
    // freed one ageing call apart.
    PrnChannelMapGetOrAdd(&m, 10, &asked);  // asked again: age 0
    PrnChannelMapGetOrAdd(&m, 20, &fresh);  // new: age -1
    for (int epoch = 1; epoch <= 30; ++epoch) PrnChannelMapAge(&m);
    EXPECT_EQ(m.aiChanToSat[asked], 10);  // the 30th ageing does not free it
    PrnChannelMapAge(&m);
    EXPECT_EQ(m.aiChanToSat[asked], -1);  // the 31st does
    EXPECT_EQ(m.aiSatToChan[10], -1);
    EXPECT_EQ(m.aiAge[asked], -1);
    EXPECT_EQ(m.aiChanToSat[fresh], 20);  // one call more for a fresh channel
    PrnChannelMapAge(&m);
    EXPECT_EQ(m.aiChanToSat[fresh], -1);

    // A full map gives a channel again once one has aged out.
    PrnChannelMapReset(&m);
    int ch;
    for (unsigned s = 1; s <= 70; ++s) PrnChannelMapGetOrAdd(&m, s, &ch);
    // Without this second pass the channels would start at -1 and satellite 33 would last one
    // epoch longer than the loop below.
    for (unsigned s = 1; s <= 70; ++s) PrnChannelMapGetOrAdd(&m, s, &ch);  // all at age 0
    // Satellite 33 is the only one not renewed. The request for 200 comes before the ageing, so it
    // is refused in all 31 rounds, and the last ageing then frees a channel.
    for (int epoch = 0; epoch < 31; ++epoch) {
        for (unsigned s = 1; s <= 70; ++s)
            if (s != 33) PrnChannelMapGetOrAdd(&m, s, &ch);
        EXPECT_FALSE(PrnChannelMapGetOrAdd(&m, 200, &ch)) << epoch;
        PrnChannelMapAge(&m);
    }
    ASSERT_TRUE(PrnChannelMapGetOrAdd(&m, 200, &ch));
    // Satellite 33 held channel 32, the only free one now.
    EXPECT_EQ(ch, 32);
}

TEST(PrnChannelMap, CorruptSatelliteEntryIsFreed)
{
    StPrnChannelMap_t m;
    PrnChannelMapInit(&m);
    // 500 is no valid satellite number, so it must not be used to index aiSatToChan. The channel
    // is freed although its age is far from the limit.
    m.aiChanToSat[3] = 500;
    m.aiAge[3] = 0;
    PrnChannelMapAge(&m);
    EXPECT_EQ(m.aiChanToSat[3], -1);
}

// ---------------------------------------------------------------------------
// Two-frequency smoother

namespace {
// The ionospheric delay goes with the inverse square of the frequency, so the L2 delay is about
// 1.647 times the L1 delay.
constexpr double kGammaL1L2 = (1575.42 / 1227.60) * (1575.42 / 1227.60);
}

TEST(DualFreqSmoother, FailuresAndRestarts)
{
    StDualFreqSmoother_t s;
    DualFreqSmootherInit(&s);
    double s1 = 0, s2 = 0, f = 0;
    // On failure the factor is 1.0 and the run is empty. In a run it falls by 0.01 an epoch: 0.99
    // after one, 0.98 after two.
    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7, 0, 2e7 + 31, 0, kGammaL1L2, &s1, &s2, &f), 0);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(s.uiCount, 0u);

    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7, 100, 2e7 + 5, 100, kGammaL1L2, &s1, &s2, &f), 1);
    EXPECT_EQ(f, 0.99);
    EXPECT_EQ(s1, 2e7);
    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7 + 1, 101, 2e7 + 6, 101, kGammaL1L2, &s1, &s2, &f), 1);
    EXPECT_EQ(s.uiCount, 2u);
    EXPECT_DOUBLE_EQ(f, 0.98);
    // A carrier-difference jump of 0.11 m restarts but still returns 1 with 0.99.
    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7 + 2, 102.11, 2e7 + 7, 102, kGammaL1L2, &s1, &s2, &f), 1);
    EXPECT_EQ(f, 0.99);
    // The restarting epoch counts as the first of the new run, whereas a failure leaves 0.
    EXPECT_EQ(s.uiCount, 1u);
    EXPECT_EQ(s1, 2e7 + 2);
    // A code-difference change of more than 10 m fails.
    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7 + 3, 103, 2e7 + 19, 103, kGammaL1L2, &s1, &s2, &f), 0);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(s.uiCount, 0u);
}

TEST(DualFreqSmoother, DivergenceFreeUnderIonosphericDrift)
{
    // Code and carrier diverge with a changing ionosphere; the smoothed codes
    // follow the codes without a bias building up.
    StDualFreqSmoother_t s;
    DualFreqSmootherInit(&s);
    std::mt19937 g(1);
    std::normal_distribution<double> noise(0.0, 0.5);
    double s1 = 0, s2 = 0, f = 0, sumErr = 0;
    int n = 0;
    for (int k = 0; k < 300; ++k) {
        // The ionosphere delays the code and advances the carrier, so on L1 they drift apart by
        // 0.04 m an epoch. A smoother that trusted one carrier alone would lag behind.
        const double rho = 2.2e7 + 500.0 * k, iono = 3.0 + 0.02 * k;
        // Drawn into named variables because the order in which function arguments are evaluated
        // is not fixed.
        const double n1 = noise(g), n2 = noise(g);
        ASSERT_EQ(DualFreqSmootherUpdate(&s, rho + iono + n1, rho - iono, rho + kGammaL1L2 * iono + n2,
                                         rho - kGammaL1L2 * iono, kGammaL1L2, &s1, &s2, &f),
                  1)
            << k;
        // Judged only once the run has reached its full length of 100 epochs.
        if (k >= 100) {
            sumErr += s1 - (rho + iono);
            ++n;
            EXPECT_NEAR(s1, rho + iono, 0.3) << k;
            EXPECT_NEAR(s2, rho + kGammaL1L2 * iono, 0.3) << k;
        }
    }
    // The mean shows a steady bias that the 0.3 m limit on single epochs would let through.
    EXPECT_NEAR(sumErr / n, 0.0, 0.1);
    EXPECT_EQ(f, 0.0);  // 100 epochs and more
}

TEST(DualFreqSmoother, CommonCodeJumpFailsTheOutputCheck)
{
    StDualFreqSmoother_t s;
    DualFreqSmootherInit(&s);
    double s1 = 0, s2 = 0, f = 0;
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(DualFreqSmootherUpdate(&s, 2e7 + k, 2e7 + k, 2e7 + k, 2e7 + k, kGammaL1L2, &s1, &s2, &f), 1);
    // A mark to show that a failed update leaves the output alone.
    s1 = -1;
    // Both codes jump 20 m ahead of their carriers. The code difference and the carrier difference
    // both stay 0, so neither of those tests can notice it.
    EXPECT_EQ(DualFreqSmootherUpdate(&s, 2e7 + 70, 2e7 + 50, 2e7 + 70, 2e7 + 50, kGammaL1L2, &s1, &s2, &f), 0);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(s1, -1.0);
    EXPECT_EQ(s.uiCount, 0u);
}

// ---------------------------------------------------------------------------
// Single-frequency smoother

TEST(CL_L1CodeSmoother, Weights)
{
    CL_L1CodeSmoother c;
    // For window 200 and n = 20 the ratio is 20 / 40 = 0.5, giving 1 - 0.2525 = 0.7475. Window 40
    // reaches that ratio at n = 10, over its half window of 20. From n = 40 on, window 200 gives
    // exactly 0, not the 0.46 the polynomial would.
    struct {
        uint32_t window, n;
        double w;
    } cases[] = {
        {200, 0, 0.96},  {200, 40, 0.0},  {200, 100, 0.0},
        {200, 20, 1 - (0.35 * 0.5 + 0.15 * 0.25 + 0.04)},
        {40, 10, 1 - (0.35 * 0.5 + 0.15 * 0.25 + 0.04)},  // half window 20
        {3, 0, 1.0},  // half window 1
    };
    for (const auto& k : cases) {
        c.SetWindow(k.window);
        EXPECT_NEAR(c.GetWeight(k.n), k.w, 1e-12) << k.window << " " << k.n;
    }
}

TEST(CL_L1CodeSmoother, RefusedInputPassesTheCodeThrough)
{
    CL_L1CodeSmoother c;
    const GPSTime t(2200, 1000.0);
    double out = 0;
    // An odd start value, to show that refused calls do not write the count.
    uint32_t count = 77;
    EXPECT_EQ(c.Update(t, 2.1e7, 0.0, &out, &count, 5), 0);  // zero carrier
    EXPECT_EQ(out, 2.1e7);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(c.Update(t, 0.0, 1.0, &out, &count, 5), 0);  // zero code
    // Code and carrier are both usable in the next call, so it is the window that gets it refused.
    c.SetWindow(1001);
    EXPECT_EQ(c.Update(t, 2.1e7, 2.1e7, &out, &count, 5), 0);
    EXPECT_EQ(c.FollowedSatIndex(), 0);
}

TEST(CL_L1CodeSmoother, AnotherSatelliteRestartsForIt)
{
    CL_L1CodeSmoother c;
    GPSTime t(2200, 0.0);
    double out = 0;
    uint32_t count = 0;
    EXPECT_EQ(c.Update(t, 2e7, 2e7, &out, &count, 5), 1);  // starts a run
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(c.Update(t + 1.0, 2e7 + 1, 2e7 + 1, &out, &count, 5), 1);
    EXPECT_EQ(c.FollowedSatIndex(), 5);
    // A change of satellite costs one epoch: this call returns 0 and only adopts satellite 7, and
    // the next one starts the run with count 0.
    EXPECT_EQ(c.Update(t + 2.0, 3e7, 3e7, &out, &count, 7), 0);
    EXPECT_EQ(out, 3e7);
    EXPECT_EQ(c.FollowedSatIndex(), 7);
    EXPECT_EQ(c.Update(t + 3.0, 3e7, 3e7, &out, &count, 7), 1);
    EXPECT_EQ(count, 0u);
}

TEST(CL_L1CodeSmoother, JumpRestartsAndWindowsOverlap)
{
    CL_L1CodeSmoother c;
    // The week ends at k = 100, and the rollover must not look like a gap in time.
    const GPSTime t0(2200, 604700.0);  // crosses the week on the way
    std::mt19937 g(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    double out = 0;
    uint32_t count = 0;
    std::vector<uint32_t> counts;
    double sq = 0;
    int nsq = 0;
    for (int k = 0; k <= 400; ++k) {
        const double rho = 2.3e7 + 300.0 * k;
        ASSERT_EQ(c.Update(t0 + k, rho + noise(g), rho, &out, &count, 12), 1) << k;
        counts.push_back(count);
        if (k > 50) {
            sq += (out - rho) * (out - rho);
            ++nsq;
        }
    }
    for (int k = 0; k < 200; ++k) EXPECT_EQ(counts[k], static_cast<uint32_t>(k)) << k;
    // The second filter runs half a window behind the first, so the count falls from 199 to 100
    // and not to 0.
    EXPECT_EQ(counts[200], 100u);  // the first filter restarts, the second carries on
    for (int k = 100; k <= 400; ++k) EXPECT_GE(counts[k], 100u) << k;
    EXPECT_LT(std::sqrt(sq / nsq), 0.3);  // 1 m code noise smoothed down

    // A 6 m code jump starts a new run: result 1 with count 0 and the raw code.
    const double rho = 2.3e7 + 300.0 * 401;
    // The carrier stays on its line while the code moves 6 m off it, so this cannot be taken for
    // satellite motion.
    EXPECT_EQ(c.Update(t0 + 401.0, rho + 6.0, rho, &out, &count, 12), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out, rho + 6.0);
}
