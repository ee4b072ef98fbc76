// The framework's log context: installed once the environment is built, and
// each answer the environment's own field or what the framework derives.
#include <gtest/gtest.h>

#include <cstring>

#include "main/env/EnvLogContext.h"
#include "main/env/ZolEnvironment.h"

namespace {

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

TEST(EnvLogContext, InstalledBeforeMainAndAnswersFromTheEnvironment)
{
    ASSERT_TRUE(LogContextInstalled());
    struct {
        const char* what;
        const void* got;
        const void* want;
    } cases[] = {
        {"epoch header template", LogEpochHeader(), &Env()->stHeaderTemplate},
        {"observation epoch header", LogObsEpochHeader(), &Env()->stRangeEpoch.stHeader},
        {"primary solution set", LogPrimaryPvtSet(), &Env()->stPvtSolutionSet},
        {"clock record", LogClockRecord(), Env()->aucClockRecord},
        {"best solution", LogBestSolution(), &Env()->stBestSolution},
        {"range epoch", LogRangeEpoch(), &Env()->stRangeEpoch},
        {"provision", LogProvision(), Env()->aucProvision},
        {"provision tail", LogProvisionTail(), Env()->aucProvisionTail},
        {"visibility record", LogSatVisRecord(), Env()->aucSatVisRecord},
        {"PPS time result", LogPpsTimeResult(), &Env()->stPpsTimeResult},
        {"odometer kind 26", LogOdometerA(), &Env()->stOdoA},
        {"odometer kind 28", LogOdometerB(), Env()->aucOdoB},
        {"status header", LogStatusHeader(), &Env()->stVmrHeader},
        {"run-time root", LogRunRoot(), Env()->szRunRoot},
        {"product block", LogProductInfo(), &Env()->clLogTriggerTimer.ProductInfo()},
        {"rotation angles", LogRotationAngles(), Env()->clLogTriggerTimer.asRotationAngle},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(EnvLogContext, DerivedAnswers)
{
    uint32_t cvts[sizeof Env()->auiCvts / sizeof Env()->auiCvts[0]];
    memcpy(cvts, Env()->auiCvts, sizeof cvts);
    const int32_t offset = Env()->iSatClockOffset;
    const uint8_t utc = Env()->stNavStores.stGpsIonoUtc.ucUtcValid, enable = Env()->ucSatClockEnable;

    // SATCLOCK adds the two CVT words and the signed offset.
    Env()->auiCvts[0] = 10;
    Env()->auiCvts[1] = static_cast<uint32_t>(-4);
    Env()->iSatClockOffset = -100;
    EXPECT_EQ(LogSatClockAddend(), -94);
    // Flags read as 0 or 1 whatever the stored byte.
    Env()->stNavStores.stGpsIonoUtc.ucUtcValid = 7;
    Env()->ucSatClockEnable = 2;
    EXPECT_EQ(LogUtcReceived(), 1);
    EXPECT_EQ(LogSatClockEnabled(), 1);
    Env()->stNavStores.stGpsIonoUtc.ucUtcValid = 0;
    Env()->ucSatClockEnable = 0;
    EXPECT_EQ(LogUtcReceived(), 0);
    EXPECT_EQ(LogSatClockEnabled(), 0);

    memcpy(Env()->auiCvts, cvts, sizeof cvts);
    Env()->iSatClockOffset = offset;
    Env()->stNavStores.stGpsIonoUtc.ucUtcValid = utc;
    Env()->ucSatClockEnable = enable;
}

TEST(EnvLogContext, DebugTextIsCutToItsBuffer)
{
    StDebugText_t& t = Env()->stBBDebugText;
    size_t n = 1;
    t.uiLen = 0;
    EXPECT_EQ(LogBBDebugText(&n), t.acText);
    EXPECT_EQ(n, 0u);
    t.uiLen = 12;
    LogBBDebugText(&n);
    EXPECT_EQ(n, 12u);
    t.uiLen = 0xFFFFFFF0u; // a length word above the buffer
    LogBBDebugText(&n);
    EXPECT_EQ(n, sizeof t.acText);
    t.uiLen = 0;
}

TEST(EnvLogContext, BestSolutionEpochByTheRecordsReference)
{
    StBestSolution_t rec;
    InitBestSolution(&rec);
    const struct {
        uint32_t ref;
        const void* want;
    } cases[] = {
        {BEST_EPOCH_PRIMARY, &Env()->stRangeEpoch.stHeader},
        {BEST_EPOCH_SECOND_ANTENNA, &Env()->astFurtherEpoch[0].stHeader},
        {BEST_EPOCH_NONE, nullptr},
        {7, nullptr},
    };
    for (const auto& c : cases) {
        rec.uiEpochRef = c.ref;
        EXPECT_EQ(static_cast<const void*>(LogBestSolutionEpochHeader(&rec)), c.want) << c.ref;
    }
    EXPECT_EQ(LogBestSolutionEpochHeader(nullptr), nullptr);
}

TEST(EnvLogContext, NewestBaseTimeOfARoverEpoch)
{
    double recent[ZOL_RECENT_BASE_TIMES];
    memcpy(recent, Env()->adRecentBaseTime, sizeof recent);
    const uint32_t next = Env()->uiRecentBaseNext;
    const double newest = Env()->dNewestBaseTime;
    const double t0 = 2320 * 604800.0 + 1000.0;
    NoteNewestBaseTime(Env(), t0);
    NoteNewestBaseTime(Env(), t0 + 30.0); // a base running ahead
    EXPECT_EQ(LogNewestBaseTimeAt(t0 + 31.0), t0 + 30.0);
    EXPECT_EQ(LogNewestBaseTimeAt(t0 + 10.0), t0);
    EXPECT_EQ(LogNewestBaseTimeAt(t0 - 10.0), 0.0);
    memcpy(Env()->adRecentBaseTime, recent, sizeof recent);
    Env()->uiRecentBaseNext = next;
    Env()->dNewestBaseTime = newest;
}

// After a step back of the time the base times of the later time are gone
// as on a fresh start: a rover epoch of the new times before the first base
// epoch that came since has no base, even where the earlier pass had one of
// its very time.
TEST(EnvLogContext, NoBaseTimeOfTheLaterTimeAfterAStepBack)
{
    double recent[ZOL_RECENT_BASE_TIMES];
    memcpy(recent, Env()->adRecentBaseTime, sizeof recent);
    const uint32_t next = Env()->uiRecentBaseNext;
    const double newest = Env()->dNewestBaseTime;
    const double t0 = 2320 * 604800.0 + 1000.0;
    for (int k = 0; k <= 10; ++k) NoteNewestBaseTime(Env(), t0 + k); // the first pass
    ForgetLaterTime(Env());
    NoteNewestBaseTime(Env(), t0 + 3.0); // the replayed base starts ahead of the rover
    EXPECT_EQ(LogNewestBaseTimeAt(t0 + 1.0), 0.0);
    EXPECT_EQ(LogNewestBaseTimeAt(t0 + 3.0), t0 + 3.0);
    memcpy(Env()->adRecentBaseTime, recent, sizeof recent);
    Env()->uiRecentBaseNext = next;
    Env()->dNewestBaseTime = newest;
}

} // namespace
