// Observation preprocessor: slot pairing, smoothing write-back and the
// epoch-to-epoch state of its channels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "main/preproc/ObsPreprocessor.h"

namespace {

// The three lock bits together give Quality() 0, the grade the smoothing tests start from.
constexpr uint32_t kLocked = (1u << 12) | (1u << 11) | (1u << 10);
// Wavelengths in metres, speed of light over carrier frequency: 1575.42 MHz for kL1, 1227.60 for
// kL2, 1561.098 for kB1 and 1268.52 for kB3.
constexpr double kL1 = 0.19029367279836487;
constexpr double kL2 = 0.24421021342456825;
constexpr double kB1 = 0.19203948631027648;
constexpr double kB3 = 0.2363324646044209;

// Status word: system code of the status (0 GPS, 1 GLONASS, 3 Galileo,
// 4 BDS, 5 QZSS), signal type and lock bits.
uint32_t Status(unsigned sys, unsigned type, uint32_t lock = kLocked)
{
    // The system starts at bit 16 and the type at bit 21, so a system number must stay below 32.
    // Status(4, 6) without lock bits is 0x40000 + 0xC00000 = 0xC40000.
    return (sys << 16) | (type << 21) | lock;
}

// Builds an epoch one observation at a time, in list order. The order matters to the preprocessor,
// so chain the Add() calls as the receiver list is meant to look.
struct EpochBuilder {
    StRangeEpoch_t e;
    EpochBuilder(uint16_t week, uint32_t ms)
    {
        memset(&e, 0, sizeof(e));
        e.stHeader.usWeek = week;
        e.stHeader.uiMsOfWeek = ms;
    }
    EpochBuilder& Add(uint16_t sat, uint32_t status, double psr, double adr, uint16_t freq = 0)
    {
        // The count starts at 0 from the memset and moves with each call. It is not checked
        // against the array; the longest list in these tests has 100 entries.
        StRangeObs_t& o = e.astObs[e.uiObsCount++];
        o.usSatIndex = sat;
        o.usGloFreq = freq;
        o.dPsr = psr;
        // The carrier is in cycles, so callers pass a range divided by the wavelength of the
        // signal.
        o.dAdr = adr;
        o.uiTrackStatus = status;
        return *this;
    }
};

bool Smoothed(const StRangeObs_t& o) { return (o.uiTrackStatus & OBSPRE_SMOOTHED_BIT) != 0; }

// Each test gets a new preprocessor, so no channel or filter state comes from another test.
class ObsPreTest : public ::testing::Test {
protected:
    std::unique_ptr<ObsPreprocessor> pre{new ObsPreprocessor()};
};

TEST(ObsPreTables, SlotsAndWavelengths)
{
    // The field sys is the preprocessor's own system number, which differs from the one in the
    // status word: 1 is GLONASS, 2 Galileo, 3 BDS. Slot -1 means that the signal is not used, and
    // its lambda is then not looked at.
    struct Case {
        int      sys;
        unsigned type;
        int      slot;
        double   lambda;
    } cases[] = {
        {0, 0, 0, kL1},          {0, 3, 0, kL1},  {0, 5, 1, kL2},  {0, 14, 2, 0.25482804879085386},
        {0, 17, 4, kL2},         {0, 8, -1, 0},   {2, 2, 0, kL1},  {2, 12, 2, 0.25482804879085386},
        {2, 17, 1, 0.2483493695843067}, {3, 0, 0, kB1}, {3, 6, 2, kB3}, {3, 23, 3, kL1},
        {3, 28, 4, 0.25482804879085386}, {3, 5, 1, 0.2483493695843067}, {1, 6, 2, 0.0}, {1, 3, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sys " << c.sys << " type " << c.type);
        EXPECT_EQ(ObsPreprocessor::SlotOf(c.sys, c.type), c.slot);
        if (c.slot >= 0) {
            EXPECT_DOUBLE_EQ(ObsPreprocessor::Wavelength(c.sys, c.slot, 0), c.lambda);
        }
    }
    // GLONASS channel k = 7 + 1 on G1 and G2.
    EXPECT_NEAR(ObsPreprocessor::Wavelength(1, 0, 8), 299792458.0 / (1.602e9 + 5.625e5), 1e-15);
    EXPECT_NEAR(ObsPreprocessor::Wavelength(1, 1, 8), 299792458.0 / (1.246e9 + 4.375e5), 1e-15);
    // Status numbers are translated before slots are looked up: 3 becomes 2, 4 becomes 3, 2
    // becomes 4 and 6 becomes 7.
    EXPECT_EQ(ObsPreprocessor::SystemOfStatus(Status(3, 0)), 2);
    EXPECT_EQ(ObsPreprocessor::SystemOfStatus(Status(4, 0)), 3);
    EXPECT_EQ(ObsPreprocessor::SystemOfStatus(Status(2, 0)), 4);
    EXPECT_EQ(ObsPreprocessor::SystemOfStatus(Status(6, 0)), 7);
    // Lower is better. Without bit 12 the grade is 12; with it, 4 as long as bit 10 is missing,
    // and 0 once all three bits are set.
    EXPECT_EQ(ObsPreprocessor::Quality(0), 12);
    EXPECT_EQ(ObsPreprocessor::Quality(1u << 12), 4);
    EXPECT_EQ(ObsPreprocessor::Quality((1u << 12) | (1u << 11)), 4);
    EXPECT_EQ(ObsPreprocessor::Quality(kLocked), 0);
}

TEST_F(ObsPreTest, GpsDualFrequencySmoothsFromTheFirstEpoch)
{
    const double r = 21000000.0;
    // Epoch 1: the filter starts with S = P.
    EpochBuilder a(2200, 1000);
    a.Add(5, Status(0, 0), r + 1.0, r / kL1).Add(5, Status(0, 5), r + 1.5, r / kL2);
    const StRangeEpoch_t* out = pre->Process(a.e);
    // Process() hands back an epoch of its own, which is why the smoothed codes do not show up in
    // the input.
    ASSERT_NE(out, &a.e);
    EXPECT_TRUE(Smoothed(out->astObs[0]));
    EXPECT_TRUE(Smoothed(out->astObs[1]));
    EXPECT_DOUBLE_EQ(out->astObs[0].dPsr, r + 1.0);
    EXPECT_DOUBLE_EQ(out->astObs[1].dPsr, r + 1.5);
    // The input is not touched.
    EXPECT_FALSE(Smoothed(a.e.astObs[0]));

    // Epochs 2 and 3 with the carriers standing still: by the third epoch the
    // code noise is averaged (weight 1/2 on the new code).
    EpochBuilder b(2200, 2000);
    b.Add(5, Status(0, 0), r + 3.0, r / kL1).Add(5, Status(0, 5), r + 3.5, r / kL2);
    out = pre->Process(b.e);
    // The second epoch still returns the new code as it came, with nothing of the first one mixed
    // in.
    EXPECT_NEAR(out->astObs[0].dPsr, r + 3.0, 1e-6);
    EpochBuilder c(2200, 3000);
    c.Add(5, Status(0, 0), r + 1.0, r / kL1).Add(5, Status(0, 5), r + 1.5, r / kL2);
    out = pre->Process(c.e);
    // Half the new code and half the value carried on: (1.0 + 3.0) / 2 = 2.0 on L1 and (1.5 + 3.5)
    // / 2 = 2.5 on L2. The carriers did not move, so they add nothing.
    EXPECT_NEAR(out->astObs[0].dPsr, r + 2.0, 1e-4);
    EXPECT_NEAR(out->astObs[1].dPsr, r + 2.5, 1e-4);
    EXPECT_TRUE(Smoothed(out->astObs[0]));
    int ch = pre->ChannelMap().aiSatToChan[5];
    ASSERT_GE(ch, 0);
    EXPECT_EQ(pre->Smoother(0, ch).uiCount, 3u);
}

TEST_F(ObsPreTest, SingleFrequencyEpochKeepsCodesAndResetsAllBanks)
{
    const double r = 22000000.0;
    EpochBuilder a(2200, 1000);
    // Three signals fill two banks: slots 0 and 1 feed bank 0, slots 0 and 2 feed bank 1.
    a.Add(7, Status(0, 0), r, r / kL1).Add(7, Status(0, 5), r, r / kL2).Add(7, Status(0, 14), r, r / 0.25482804879085386);
    pre->Process(a.e);
    int ch = pre->ChannelMap().aiSatToChan[7];
    ASSERT_GE(ch, 0);
    EXPECT_EQ(pre->Smoother(0, ch).uiCount, 1u);
    EXPECT_EQ(pre->Smoother(1, ch).uiCount, 1u);

    EpochBuilder b(2200, 2000);
    // With L1 alone there is no partner for either bank. The code passes unchanged, and the counts
    // fall to 0 so that the next pair starts a new filter instead of going on across the gap.
    b.Add(7, Status(0, 0), r + 10.0, r / kL1);
    const StRangeEpoch_t* out = pre->Process(b.e);
    EXPECT_DOUBLE_EQ(out->astObs[0].dPsr, r + 10.0);
    EXPECT_FALSE(Smoothed(out->astObs[0]));
    for (int bank = 0; bank < OBSPRE_BANKS; ++bank) EXPECT_EQ(pre->Smoother(bank, ch).uiCount, 0u) << bank;
}

TEST_F(ObsPreTest, BdsB1TakesItsCodeFromTheB3Pair)
{
    const double r = 38000000.0;
    EpochBuilder a(2200, 1000);
    // B1 is in slot 0 and B3 in slot 2, which is the pair of bank 1. Nothing fills slot 1, so bank
    // 0 stays at 0 to the end.
    a.Add(163, Status(4, 0), r, r / kB1).Add(163, Status(4, 6), r + 0.5, r / kB3);
    pre->Process(a.e);
    EpochBuilder b(2200, 2000);
    b.Add(163, Status(4, 0), r + 2.0, r / kB1).Add(163, Status(4, 6), r + 2.5, r / kB3);
    pre->Process(b.e);
    EpochBuilder c(2200, 3000);
    c.Add(163, Status(4, 0), r, r / kB1).Add(163, Status(4, 6), r + 0.5, r / kB3);
    const StRangeEpoch_t* out = pre->Process(c.e);
    EXPECT_TRUE(Smoothed(out->astObs[0]));
    // In the third epoch the codes average to (0 + 2.0) / 2 = 1.0 above r on B1, and (0.5 + 2.5) /
    // 2 = 1.5 on B3.
    EXPECT_NEAR(out->astObs[0].dPsr, r + 1.0, 1e-4);
    EXPECT_NEAR(out->astObs[1].dPsr, r + 1.5, 1e-4);
    int ch = pre->ChannelMap().aiSatToChan[163];
    EXPECT_EQ(pre->Smoother(1, ch).uiCount, 3u);
    EXPECT_EQ(pre->Smoother(0, ch).uiCount, 0u);
}

TEST_F(ObsPreTest, RepeatedEpochIsReturnedAsItIs)
{
    const double r = 21000000.0;
    EpochBuilder a(2200, 1000);
    a.Add(5, Status(0, 0), r, r / kL1).Add(5, Status(0, 5), r, r / kL2);
    pre->Process(a.e);
    int ch = pre->ChannelMap().aiSatToChan[5];
    EpochBuilder again(2200, 1000);
    // The codes are moved by 4 m while week and time stay the same. It is the time that makes an
    // epoch a repeat, and these codes must not enter the filter.
    again.Add(5, Status(0, 0), r + 4.0, r / kL1).Add(5, Status(0, 5), r + 4.0, r / kL2);
    const StRangeEpoch_t* out = pre->Process(again.e);
    // The caller gets its own pointer back, so a result may be either the input or the
    // preprocessor's copy.
    EXPECT_EQ(out, &again.e);
    EXPECT_EQ(pre->Smoother(0, ch).uiCount, 1u);
    EXPECT_FALSE(Smoothed(again.e.astObs[0]));
}

TEST_F(ObsPreTest, ObservationsThatDoNotPairArePassedThrough)
{
    const double r = 21000000.0;
    EpochBuilder a(2200, 1000);
    a.Add(5, Status(0, 0), r, r / kL1)
        .Add(6, Status(0, 0), r, r / kL1)
        .Add(5, Status(0, 14), r, r / 0.25482804879085386) // slot 2 behind another satellite
        .Add(6, Status(0, 5), r, r / kL2, 0)
        .Add(9, Status(5, 0), r, r / kL1)                   // QZSS status on a GPS index
        .Add(9, Status(5, 5), r, r / kL2)
        .Add(12, Status(0, 0, 1u << 12), r, r / kL1)        // phase locked, not clean
        .Add(12, Status(0, 5), r, r / kL2);
    // One epoch is enough here: a good pair is flagged as smoothed in its first epoch, so a clear
    // flag means that the observation was left out.
    const StRangeEpoch_t* out = pre->Process(a.e);
    EXPECT_FALSE(Smoothed(out->astObs[0]));
    EXPECT_FALSE(Smoothed(out->astObs[2]));
    // Satellite 6 is paired, but only its first run in the list is written.
    EXPECT_TRUE(Smoothed(out->astObs[1]));
    EXPECT_FALSE(Smoothed(out->astObs[3]));
    for (int i : {4, 5, 6, 7}) EXPECT_FALSE(Smoothed(out->astObs[i])) << i;
    // The mismatch between status and satellite index is caught before a channel is given out.
    EXPECT_LT(pre->ChannelMap().aiSatToChan[9], 0);
}

TEST_F(ObsPreTest, MoreSatellitesThanTheRecordHoldsStayRaw)
{
    const double r = 21000000.0;
    EpochBuilder a(2200, 1000);
    // 50 BDS satellites with two signals each: 100 observations.
    for (uint16_t s = 161; s < 211; ++s) a.Add(s, Status(4, 0), r, r / kB1).Add(s, Status(4, 6), r, r / kB3);
    const StRangeEpoch_t* out = pre->Process(a.e);
    // Observations beyond the limit are still handed on; they just keep their raw codes.
    ASSERT_EQ(out->uiObsCount, 100u);
    // Index 88 belongs to satellite 45 and index 90 to satellite 46, so 45 satellites with 90
    // observations are smoothed.
    EXPECT_TRUE(Smoothed(out->astObs[88]));  // satellite 45 of 50
    EXPECT_FALSE(Smoothed(out->astObs[90])); // satellite 46
    EXPECT_FALSE(Smoothed(out->astObs[99]));
}

TEST_F(ObsPreTest, GlonassPairsG1WithG2AtItsChannelWavelengths)
{
    // The stored number is the channel plus 7. For 5 the carriers are 1602 - 2 * 0.5625 = 1600.875
    // MHz and 1246 - 2 * 0.4375 = 1245.125 MHz.
    const uint16_t k = 5; // channel -2
    const double l1 = ObsPreprocessor::Wavelength(1, 0, k), l2 = ObsPreprocessor::Wavelength(1, 1, k);
    const double r = 20000000.0;
    EpochBuilder a(2200, 1000);
    a.Add(40, Status(1, 0), r, r / l1, k).Add(40, Status(1, 5), r + 0.2, r / l2, k).Add(40, Status(1, 6), r, 1.0, k);
    pre->Process(a.e);
    // The carriers move with the range: smoothing runs on without a reset.
    EpochBuilder b(2200, 2000);
    // Code and carrier both advance by 100 m, about 534 cycles on G1. A wrong channel wavelength
    // would make them drift apart. The 0.2 m code offset on G2 is the same in both epochs and does
    // not matter.
    b.Add(40, Status(1, 0), r + 100.0, (r + 100.0) / l1, k)
        .Add(40, Status(1, 5), r + 100.2, (r + 100.0) / l2, k)
        .Add(40, Status(1, 6), r, 1.0, k);
    const StRangeEpoch_t* out = pre->Process(b.e);
    int ch = pre->ChannelMap().aiSatToChan[40];
    // A reset would have brought the count back to 1.
    EXPECT_EQ(pre->Smoother(0, ch).uiCount, 2u);
    EXPECT_TRUE(Smoothed(out->astObs[0]));
    // G3 has no wavelength here: never smoothed.
    EXPECT_FALSE(Smoothed(out->astObs[2]));
}

} // namespace
