// Lock-time tracking, indicators, phase alignment, CMR lock times and
// approximate ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "rtcm/station/RTCMLockTables.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
std::unique_ptr<StRTCMLockTables_t> Tables()
{
    auto t = std::make_unique<StRTCMLockTables_t>();
    std::memset(t.get(), 0, sizeof *t);
    ResetRTCMLockTables(t.get());
    return t;
}

TEST(RtcmLock, LegacyTracker)
{
    auto t = Tables();
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 30, 5, 0, 1000.0, 0), 36.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 30, 5, 0, 1001.0, 0), 37.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 30, 5, 0, 1201.0, 0), 1.0); // span of 30 is 2 s
    // Indicator 0 or an invalid phase restarts.
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 40, 5, 0, 1202.0, 1), 0.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 40, 5, 0, 1203.0, 0), 56.0);
    // Other slots and satellites are separate; the week wraps.
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 10, 5, 1, 604799.0, 0), 10.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 11, 5, 1, 0.0, 0), 11.0);
    // GLONASS wraps by the day.
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 10, 40, 0, 86399.0, 0), 10.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 11, 40, 0, 0.0, 0), 11.0);
    // Out of range numbers are ignored.
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 10, 224, 0, 1.0, 0), 0.0);
    EXPECT_DOUBLE_EQ(TrackLockContinuity(t.get(), 10, 1, 5, 1.0, 0), 0.0);
}

TEST(RtcmLock, MsmTrackers)
{
    auto t = Tables();
    TrackMsmLockContinuity(t.get(), 5, 3, 2, 100.0, 0);
    EXPECT_DOUBLE_EQ(TrackMsmLockContinuity(t.get(), 5, 3, 2, 101.0, 0), 0.1);
    auto u = Tables();
    const double first = TrackMsmLockContinuity(u.get(), 5, 3, 2, 100.0, 0);
    EXPECT_DOUBLE_EQ(TrackMsmLockContinuity(u.get(), 6, 3, 2, 101.0, 0), first + 1.0);

    auto x = Tables();
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(x.get(), 100, 3, 2, 50.0, 0), 0.144);
    // One second on, indicator 100 would have changed: a slip; then restart.
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(x.get(), 100, 3, 2, 51.0, 0), 0.1);
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(x.get(), 400, 3, 2, 52.0, 0), MsmExtLockIndicatorToMs(400) / 1000.0);
    // Long locks (indicator above 255) stay continuous when they grow, and
    // are raised to the new indicator's minimum when the kept sum is short.
    const double l = TrackMsmExtLockContinuity(x.get(), 401, 3, 2, 53.0, 0);
    EXPECT_DOUBLE_EQ(l, MsmExtLockIndicatorToMs(401) / 1000.0);
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(x.get(), 401, 3, 2, 54.0, 0), l + 1.0);
    // ...and a falling indicator is a slip even above 255.
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(x.get(), 300, 3, 2, 55.0, 0), 0.1);
}

// Every MSM signal ID of a satellite has its own entry, whatever else the
// satellite carries; IDs outside 1-32 and satellites outside the tables
// change nothing.
TEST(RtcmLock, MsmTrackersKeepEverySignalIdApart)
{
    auto t = Tables();
    const int ids[] = {1, 2, 5, 6, 7, 25, 31, 32};
    for (int k = 0; k < 8; ++k) TrackMsmExtLockContinuity(t.get(), 400 + k, 200, ids[k], 10.0, 0);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(ids[k]);
        const double first = MsmExtLockIndicatorToMs(400 + k) / 1000.0;
        EXPECT_DOUBLE_EQ(MsmLockTime(t.get(), 200, ids[k]), first);
        EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(t.get(), 400 + k, 200, ids[k], 11.0, 0), first + 1.0);
    }
    struct Bad {
        int sat, sigId;
    } const bad[] = {{200, 0}, {200, 33}, {0, 2}, {224, 2}};
    for (const Bad& b : bad) {
        EXPECT_EQ(MsmLockEntry(b.sat, b.sigId), -1);
        EXPECT_EQ(TrackMsmExtLockContinuity(t.get(), 100, b.sat, b.sigId, 11.0, 0), 0.0);
        EXPECT_EQ(TrackMsmLockContinuity(t.get(), 5, b.sat, b.sigId, 11.0, 0), 0.0);
        EXPECT_EQ(MsmLockTime(t.get(), b.sat, b.sigId), 0.0);
    }
    EXPECT_EQ(MsmLockEntry(223, 32), RTCM_MSM_LOCK_ENTRIES - 1);
}

// A lock time that started at one indicator's minimum is raised to a later,
// higher minimum (a long lock first seen at indicator 491, 704.512 s, reads
// 708.512 s four seconds on; indicator 492 then says at least 720.896 s).
TEST(RtcmLock, ExtendedLockTimeIsRaisedToALaterMinimum)
{
    auto t = Tables();
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(t.get(), 491, 165, 2, 100.0, 0), 704.512);
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(t.get(), 491, 165, 2, 104.0, 0), 708.512);
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(t.get(), 492, 165, 2, 105.0, 0), 720.896);
    EXPECT_DOUBLE_EQ(TrackMsmExtLockContinuity(t.get(), 492, 165, 2, 106.0, 0), 721.896);
    int res = 0;
    EXPECT_EQ(MsmExtLockIndicatorToMs(492, &res), 720896);
    EXPECT_EQ(res, 16384);
}

TEST(RtcmLock, MsmTrackerIntervals)
{
    // The interval to the last indicator crosses the week (GPS) or the day
    // (GLONASS): 2 s, inside indicator 10's 16.384 s, so the lock goes on.
    struct Case { int sat; double from, to; } wraps[] = {{3, 604799.0, 1.0}, {40, 86399.0, 1.0}};
    for (const auto& c : wraps) {
        auto t = Tables();
        const double first = TrackMsmLockContinuity(t.get(), 10, c.sat, 2, c.from, 0);
        EXPECT_DOUBLE_EQ(TrackMsmLockContinuity(t.get(), 10, c.sat, 2, c.to, 0), first + 2.0) << c.sat;
    }
    // A time that is not finite adds nothing and is no slip.
    auto t = Tables();
    const double first = TrackMsmLockContinuity(t.get(), 5, 3, 2, 100.0, 0);
    EXPECT_EQ(TrackMsmLockContinuity(t.get(), 5, 3, 2, HUGE_VAL, 0), first);
    // A slot the extended tracker last filled (indicator 400, above the
    // 4-bit range) counts as indicator 15: 524.288 s, so 1 s on is no slip.
    auto x = Tables();
    TrackMsmExtLockContinuity(x.get(), 400, 3, 2, 50.0, 0);
    const double lock = x->adMsmLockTime[MsmLockEntry(3, 2)];
    EXPECT_DOUBLE_EQ(TrackMsmLockContinuity(x.get(), 15, 3, 2, 51.0, 0), lock + 1.0);
}

TEST(RtcmLock, IndicatorConversions)
{
    // The 4-bit indicator's minimum lock times (ms), 0 to 15; beyond 15 as 15.
    const double msm[] = {0, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144,
                          524288, 524288};
    for (int i = 0; i <= 16; ++i) {
        EXPECT_EQ(MsmLockIndicatorToMs(i, 0.0), msm[i]) << i;
        // On any base the sum is the one of base and 32 x 2^(i - 1), bit for bit.
        for (double base : {7.0, 0.1, -3.75, 1e300, 123456.789}) {
            const double want = i == 0 ? base : base + 32.0 * std::ldexp(1.0, (i < 15 ? i : 15) - 1);
            EXPECT_EQ(MsmLockIndicatorToMs(i, base), want) << i << " " << base;
        }
    }
    EXPECT_TRUE(std::signbit(MsmLockIndicatorToMs(-1, -0.0))); // indicator 0 and below: the base itself

    struct Case { int i, min, max; } legacy[] = {
        {0, 0, 0}, {23, 23, 23}, {24, 24, 25}, {30, 36, 37}, {48, 72, 75}, {72, 168, 175},
        {96, 360, 375}, {120, 744, 775}, {126, 936, 967}, {127, 937, 937},
        // The last indicator of each row, and values outside the 7 bits.
        {47, 70, 71}, {71, 164, 167}, {95, 352, 359}, {119, 728, 743}, {-5, 0, 0}, {200, 937, 937},
    };
    for (const auto& k : legacy) {
        EXPECT_EQ(LockTimeIndicatorToSeconds(k.i, 0), k.min) << k.i;
        EXPECT_EQ(LockTimeIndicatorToSeconds(k.i, 1), k.max) << k.i;
    }
    EXPECT_DOUBLE_EQ(MsmLockIndicatorToMs(0, 7.0), 7.0);
    EXPECT_DOUBLE_EQ(MsmLockIndicatorToMs(1, 0.0), 32.0);
    EXPECT_DOUBLE_EQ(MsmLockIndicatorToMs(15, 0.0), 524288.0);
    struct Ext { int i, ms, res; } ext[] = {
        {0, 0, 1}, {63, 63, 1}, {64, 64, 2}, {95, 126, 2}, {96, 128, 4}, {100, 144, 4},
        {703, 66060288, 1048576}, {704, 67108864, 2097152}, {900, 900, 1},
    };
    for (const auto& k : ext) {
        int res = 0;
        EXPECT_EQ(MsmExtLockIndicatorToMs(k.i, &res), k.ms) << k.i;
        EXPECT_EQ(res, k.res) << k.i;
    }

    auto t = Tables();
    EXPECT_EQ(LockTimeIndicator(t.get(), 1, 936), 126);
    EXPECT_EQ(LockTimeIndicator(t.get(), 1, 937), 127);
    EXPECT_EQ(LockTimeIndicator(t.get(), 1, 36), 30);
    EXPECT_EQ(MsmLockTimeIndicator(t.get(), 1, 0.031f), 0);
    EXPECT_EQ(MsmLockTimeIndicator(t.get(), 1, 0.032f), 1);
    EXPECT_EQ(MsmLockTimeIndicator(t.get(), 1, 600.0f), 15);
    EXPECT_EQ(MsmExtLockTimeIndicator(t.get(), 1, 0.1f), 82);
    EXPECT_EQ(MsmExtLockTimeIndicator(t.get(), 1, 0.05f), 50);
    EXPECT_EQ(MsmExtLockTimeIndicator(t.get(), 1, 70000.0f), 704);
    // Every indicator's minimum maps back to itself.
    for (int i = 1; i < 704; ++i) {
        int res = 1;
        const double mid = MsmExtLockIndicatorToMs(i, &res) + res / 2.0; // inside the indicator's span
        EXPECT_EQ(MsmExtLockTimeIndicator(t.get(), 1, static_cast<float>(mid / 1000.0)), i) << i;
    }
    for (int i = 0; i < 127; ++i) EXPECT_EQ(LockTimeIndicator(t.get(), 1, LockTimeIndicatorToSeconds(i, 0)), i);
    // A slipped satellite sends 0; the reset keeps the marks.
    t->aiSlipped[1] = 1;
    EXPECT_EQ(LockTimeIndicator(t.get(), 1, 500), 0);
    EXPECT_EQ(MsmLockTimeIndicator(t.get(), 1, 5.0f), 0);
    EXPECT_EQ(MsmExtLockTimeIndicator(t.get(), 1, 5.0f), 0);
    ResetRTCMLockTables(t.get());
    EXPECT_EQ(t->aiSlipped[1], 1);
    EXPECT_EQ(t->aiCmrWord[100], -1);
}

StRangeObs_t Obs(int sat, int sys, int sig, double psr, double adr, float lock = 10.0f)
{
    StRangeObs_t o;
    std::memset(&o, 0, sizeof o);
    o.usSatIndex = static_cast<uint16_t>(sat);
    o.usGloFreq = 7;
    o.dPsr = psr;
    o.dAdr = adr;
    o.fLockTime = lock;
    o.uiTrackStatus = 0x1C00u | (static_cast<uint32_t>(sys) << 16) | (static_cast<uint32_t>(sig) << 21);
    return o;
}

TEST(RtcmLock, PhaseAlignmentToCode)
{
    auto t = Tables();
    auto e = std::make_unique<StRangeEpoch_t>();
    std::memset(e.get(), 0, sizeof *e);
    const double c = 299792458.0, l1 = c / 1575.42e6, l2 = c / 1227.60e6;
    e->astObs[0] = Obs(7, 0, 0, 21000000.0, 1000.0);
    e->astObs[1] = Obs(7, 0, 9, 21000003.0, 2000.0); // the first pseudorange of the run is the reference
    e->astObs[2] = Obs(9, 0, 0, 22000000.0, 22000000.0 / l1 + 0.4);
    e->uiObsCount = 3;
    RtcmAlignPhaseToCode(t.get(), e.get());
    EXPECT_EQ(RtcmGetPhaseOffset(t.get(), 7, 0), static_cast<int>(std::lround(21000000.0 / l1 - 1000.0)));
    EXPECT_EQ(RtcmGetPhaseOffset(t.get(), 7, 1), static_cast<int>(std::lround(21000000.0 / l2 - 2000.0)));
    EXPECT_EQ(RtcmGetPhaseOffset(t.get(), 9, 0), 0); // already within the field's span
    EXPECT_EQ(t->aiSlipped[7], 1);
    EXPECT_EQ(t->aiSlipped[9], 0);
    // The next pass finds everything aligned and clears the marks.
    RtcmAlignPhaseToCode(t.get(), e.get());
    EXPECT_EQ(t->aiSlipped[7], 0);

    // Lock reset: a new lock start re-aligns without a mark.
    auto r = Tables();
    e->stHeader.usWeek = 2000;
    e->stHeader.uiMsOfWeek = 100000;
    RtcmAlignPhaseOnLockReset(r.get(), e.get());
    const int first = RtcmGetPhaseOffset(r.get(), 7, 0);
    EXPECT_NE(first, 0);
    e->astObs[0].dAdr += 50.0; // same lock, later epoch: no change
    e->stHeader.uiMsOfWeek = 101000;
    e->astObs[0].fLockTime = 11.0f;
    RtcmAlignPhaseOnLockReset(r.get(), e.get());
    EXPECT_EQ(RtcmGetPhaseOffset(r.get(), 7, 0), first);
    e->astObs[0].fLockTime = 0.0f; // lock restarted
    RtcmAlignPhaseOnLockReset(r.get(), e.get());
    EXPECT_EQ(RtcmGetPhaseOffset(r.get(), 7, 0), first - 50);
    EXPECT_EQ(r->aiSlipped[7], 0);
}

TEST(RtcmLock, CmrCounters)
{
    auto t = Tables();
    EXPECT_DOUBLE_EQ(TrackCmrLockTime(t.get(), 3, 10, 0, 1000.0), 45.0);
    EXPECT_DOUBLE_EQ(TrackCmrLockTime(t.get(), 3, 10, 0, 2000.0), 46.0);
    EXPECT_DOUBLE_EQ(TrackCmrLockTime(t.get(), 4, 10, 0, 3000.0), 0.1);
    EXPECT_DOUBLE_EQ(TrackCmrLockTime(t.get(), 4, 10, 0, 500.0), 0.1 + (604800000.0 - 2500.0) / 1000.0);

    auto e = std::make_unique<StRangeEpoch_t>();
    std::memset(e.get(), 0, sizeof *e);
    e->astObs[0] = Obs(10, 0, 0, 1, 1, 20.0f);
    e->astObs[1] = Obs(80, 3, 0, 1, 1, 20.0f); // Galileo: never counted
    e->uiObsCount = 2;
    t = Tables();
    UpdateCmrSlipCounters(t.get(), e.get());
    EXPECT_EQ(t->aiCmrWord[20], 1);
    e->astObs[0].fLockTime = 5.0f; // lock fell: a slip
    UpdateCmrSlipCounters(t.get(), e.get());
    EXPECT_EQ(t->aiCmrWord[20], 2);
    EXPECT_EQ(t->aiCmrWord[160], -1);
}

TEST(RtcmLock, PseudorangeModulo)
{
    EXPECT_NEAR(PseudorangeModulo(21000000.0, 1000.0), 20986472.06, 1e-6);
    EXPECT_NEAR(GlonassPseudorangeModulo(21000000.0, 1000.0), 20986472.06, 1e-6);
    EXPECT_NEAR(GlonassPseudorangeModulo(21300000.0, 1000.0), 21586056.976, 1e-6);
    // The result is within half a modulus of the approximate range.
    for (double a : {1.9e7, 2.0e7 + 149000.0, 2.6e7}) {
        const double r = PseudorangeModulo(a, 12345.678);
        EXPECT_LE(std::fabs(r - a), 149896.229 + 1e-6);
        EXPECT_NEAR(std::fmod(r, 299792.458), 12345.678, 1e-6);
    }
}

TEST(RtcmLock, ApproxRangeStaleness)
{
    auto tab = std::make_unique<StApproxRangeTable_t>();
    std::memset(tab.get(), 0, sizeof *tab);
    EXPECT_EQ(IsApproxRangeStale(tab.get(), 0.0), 1); // disabled
    SetApproxRangeEnabled(tab.get(), 1);
    tab->dEpochTime = 1000.0;
    EXPECT_EQ(IsApproxRangeStale(tab.get(), 1010.0), 0);
    EXPECT_EQ(IsApproxRangeStale(tab.get(), 1010.001), 1);
    EXPECT_EQ(IsApproxRangeStale(tab.get(), 999.5), 1);
    tab->dEpochTime = 604799.0;
    EXPECT_EQ(IsApproxRangeStale(tab.get(), 3.0), 0);

    // Without ephemerides nothing becomes valid; satellite 223 is never computed.
    auto store = std::make_unique<CEphemeris>();
    tab->pEphemeris = store.get();
    tab->astEntry[5].iValid = 1;
    EXPECT_EQ(UpdateApproxRangesAt(tab.get(), CCoord(-3869297.5, 3436571.3, 3717369.4), 5000.0), 1);
    EXPECT_EQ(tab->astEntry[5].iValid, 0);
    EXPECT_DOUBLE_EQ(tab->dEpochTime, 5000.0);
    tab->astEntry[223].iValid = 7;
    UpdateApproxRangesAt(tab.get(), CCoord(1, 2, 3), 6000.0);
    EXPECT_EQ(tab->astEntry[223].iValid, 7);
    tab->astEntry[5].iValid = 1;
    EXPECT_EQ(UpdateApproxRangesAt(tab.get(), CCoord(), 6000.0), 1); // origin: nothing computed
    EXPECT_EQ(tab->astEntry[5].iValid, 1);
    tab->pEphemeris = nullptr;
    EXPECT_EQ(UpdateApproxRangesAt(tab.get(), CCoord(1, 2, 3), 6000.0), 0);
}

// A plausible GPS orbit (e = 0.01, sqrt(A) = 5153.7) of issue 1 at toe.
StGpsEphem_t GpsOrbit(unsigned sat, double toe)
{
    StGpsEphem_t e{};
    e.uSatIndex = sat;
    e.uIode1 = e.uIode2 = 1;
    e.dToe = e.dToc = toe;
    e.dA = 5153.7 * 5153.7;
    e.dEcc = 0.01;
    e.dM0 = 0.7;
    e.dOmega = 1.1;
    e.dI0 = 0.96;
    e.dOmega0 = -2.0;
    e.dOmegaDot = -8e-9;
    e.dAf0 = 1.5e-4;
    e.uWeek = 2320;
    return e;
}

TEST(RtcmLock, ApproxRangesOfAStoreHoldingFew)
{
    // One GPS satellite held: its entry is the range the store's position
    // gives; every other satellite's entry is marked invalid, as the search
    // of an empty bank marks it.
    auto store = std::make_unique<CEphemeris>();
    EXPECT_FALSE(store->EverHeld(0));
    EXPECT_FALSE(store->EverHeld(224));
    for (unsigned sat = 1; sat <= SATINDEX_MAX; ++sat) ASSERT_FALSE(store->EverHeld(sat)) << sat;
    store->SetGpsEphem(GpsOrbit(7, 100800.0));
    EXPECT_TRUE(store->EverHeld(7));
    EXPECT_FALSE(store->EverHeld(8));

    auto tab = std::make_unique<StApproxRangeTable_t>();
    std::memset(tab.get(), 0, sizeof *tab);
    tab->pEphemeris = store.get();
    for (auto& e : tab->astEntry) e.iValid = 1;
    const CCoord station(-3869297.5, 3436571.3, 3717369.4);
    ASSERT_EQ(UpdateApproxRangesAt(tab.get(), station, 100000.0), 1);
    StSatPos_t sp{};
    ASSERT_EQ(store->ComputeSatPosDirect(7, EPHEM_KEY_CURRENT, 0, 100000.0, 0.0, station, sp, 0), 1);
    const double dx = sp.dX - station.dX, dy = sp.dY - station.dY, dz = sp.dZ - station.dZ;
    EXPECT_EQ(tab->astEntry[7].iValid, 1);
    EXPECT_EQ(tab->astEntry[7].iSat, 7);
    EXPECT_EQ(tab->astEntry[7].dRange, std::sqrt(dx * dx + dy * dy + dz * dz) - sp.dClkBias * kSpeedOfLight_mps);
    for (int sat = 1; sat < RTCM_LOCK_SATS; ++sat) {
        if (sat == 7) continue;
        EXPECT_EQ(tab->astEntry[sat].iValid, 0) << sat;
    }
    // A satellite the store never held has no position, whatever the key.
    EXPECT_EQ(store->ComputeSatPos(8, EPHEM_KEY_CURRENT, 0, 100000.0, 0.0, station, sp, 0, 0), 0);
    EXPECT_EQ(store->ComputeSatPos(8, 1, 0, 100000.0, 0.0, station, sp, 0, 0), 0);
    EXPECT_EQ(ComputeApproxRange(tab.get(), 40, station, 100000.0), 0.0);
}

// The station's time is not the receiver's: a moving base's position message
// of a looped replay comes while the station epoch still carries the end of
// the pass before (360 s later in the week), and a station may run ahead or
// behind by minutes. Ranging the station's satellites at that time must not
// move the store's position caches, which only move forward: the receiver's
// own satellites at its own time stay computable, epoch after epoch, exactly
// as without the station.
TEST(RtcmLock, ApproxRangesAtTheStationsTimeLeaveTheReceiversSatellitePositions)
{
    const CCoord station(-3869297.5, 3436571.3, 3717369.4);
    struct Case {
        const char* what;
        double stationAt; // station time less the receiver's first epoch, s
    } const cases[] = {
        {"the pass before's end, a loop later", 360.0},
        {"a minute ahead", 60.0},
        {"an hour ahead", 3600.0},
        {"five minutes behind", -300.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alone = std::make_unique<CEphemeris>();
        auto shared = std::make_unique<CEphemeris>();
        for (unsigned sat : {3u, 7u, 12u}) {
            alone->SetGpsEphem(GpsOrbit(sat, 100800.0));
            shared->SetGpsEphem(GpsOrbit(sat, 100800.0));
        }
        auto tab = std::make_unique<StApproxRangeTable_t>();
        std::memset(tab.get(), 0, sizeof *tab);
        tab->pEphemeris = shared.get();
        const double first = 100000.0, tau = 0.075;
        for (int k = 0; k < 30; ++k) {
            const double t = first + k;
            // Each epoch the station's position steps and is ranged at the
            // station's time, as a moving base's 1005 does.
            const CCoord moved(station.dX + 0.5 * k, station.dY, station.dZ);
            ASSERT_EQ(UpdateApproxRangesAt(tab.get(), moved, t + c.stationAt), 1);
            EXPECT_EQ(tab->astEntry[7].iValid, 1);
            for (unsigned sat : {3u, 7u, 12u}) {
                StSatPos_t a{}, b{};
                ASSERT_EQ(alone->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, t - tau, tau, station, a, 0, 0), 1);
                ASSERT_EQ(shared->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, t - tau, tau, station, b, 0, 0), 1)
                    << "satellite " << sat << " lost at the receiver's epoch " << k;
                EXPECT_EQ(a.dX, b.dX);
                EXPECT_EQ(a.dY, b.dY);
                EXPECT_EQ(a.dZ, b.dZ);
                EXPECT_EQ(a.dClkBias, b.dClkBias);
            }
        }
    }
}
} // namespace
