// A recorded two-antenna pair for the heading engine's tests: base.obs of
// static_1m_2024 as the base antenna, rover.obs as the rover antenna, both
// surveyed; and a heading RTK result whose double-difference list carries
// the integer ambiguities that the surveyed baseline gives at one epoch.
#ifndef ZOL_ENGINES_RELATIVE_TESTS_HEADINGRUN_H
#define ZOL_ENGINES_RELATIVE_TESTS_HEADINGRUN_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "gnss/ephem/Ephemeris.h"
#include "engines/relative/heading/HeadingEngine.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace headingrun {

// Radians per degree: multiplying by it turns the degrees in the position files into radians, and
// dividing by it turns atan2 results back.
constexpr double kDeg = M_PI / 180.0;

// File names are appended to the returned string directly, so it has to end in a path separator.
inline std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// Open comes first: it reads the surveyed positions, loads the ephemerides and steps to the first
// epoch. Each later Next replaces the epoch data in place, while positions and ephemerides stay as
// Open left them. The unique_ptr members make a Pair movable but not copyable.
struct Pair {
    rinexnav::File nav;
    rinexobs::Reader baseObs, roverObs;
    CCoord baseXyz, roverXyz;
    double baseLat = 0, baseLon = 0, baseH = 0, roverLat = 0, roverLon = 0, roverH = 0;
    std::unique_ptr<StRangeEpoch_t> baseEp = std::make_unique<StRangeEpoch_t>();
    std::unique_ptr<StRangeEpoch_t> roverEp = std::make_unique<StRangeEpoch_t>();
    std::unique_ptr<StBaseObsEpoch_t> base = std::make_unique<StBaseObsEpoch_t>();
    std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();

    // Opens the files and reads the first epoch pair; a failure says why.
    ::testing::AssertionResult Open()
    {
        const std::string dir = DataDir();
        std::ifstream bp(dir + "base_position.txt"), rp(dir + "rover_position.txt");
        if (!rinexnav::Read(dir + "base.nav", nav) || !baseObs.Open(dir + "base.obs") || !roverObs.Open(dir + "rover.obs") ||
            !(bp >> baseLat >> baseLon >> baseH) || !(rp >> roverLat >> roverLon >> roverH))
            return ::testing::AssertionFailure() << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        baseXyz = CCoord::FromGeodetic(baseLat * kDeg, baseLon * kDeg, baseH);
        roverXyz = CCoord::FromGeodetic(roverLat * kDeg, roverLon * kDeg, roverH);
        // Next copies baseXyz into the station record, so both positions must be set before this
        // call.
        if (!Next()) return ::testing::AssertionFailure() << "no common first epoch";
        // The ephemerides are loaded for the time of the first rover epoch, which exists only once
        // Next has succeeded.
        rinexfixture::LoadNav(nav, roverEp->stHeader.uiMsOfWeek / 1000.0, *eph);
        return ::testing::AssertionSuccess();
    }

    // The next epoch pair (both files hold the same epochs).
    bool Next()
    {
        // On false, base still holds the previous epoch although baseEp or roverEp may already
        // have been overwritten, so the pair should not be used further.
        if (!baseObs.Next(*baseEp) || !roverObs.Next(*roverEp)) return false;
        if (baseEp->stHeader.uiMsOfWeek != roverEp->stHeader.uiMsOfWeek) return false;
        StBaseObsEpoch_t& b = *base;
        memset(&b, 0, sizeof(b));
        b.uiWeek = baseEp->stHeader.usWeek;
        b.dSecOfWeek = baseEp->stHeader.uiMsOfWeek / 1000.0;
        b.uiObsCount = baseEp->uiObsCount;
        // The whole array is copied; uiObsCount tells how many entries count.
        memcpy(b.astObs, baseEp->astObs, sizeof(b.astObs));
        b.stStation.iStationId = 999;
        b.stStation.dX = baseXyz.dX;
        b.stStation.dY = baseXyz.dY;
        b.stStation.dZ = baseXyz.dZ;
        return true;
    }

    // Surveyed baseline (rover - base), ECEF.
    void Baseline(double b[3]) const
    {
        b[0] = roverXyz.dX - baseXyz.dX;
        b[1] = roverXyz.dY - baseXyz.dY;
        b[2] = roverXyz.dZ - baseXyz.dZ;
    }
    // Surveyed heading (deg), pitch (deg) and length (m) from base to rover.
    void Attitude(double& heading, double& pitch, double& length) const
    {
        double b[3];
        Baseline(b);
        const double sp = std::sin(baseLat * kDeg), cp = std::cos(baseLat * kDeg);
        const double sl = std::sin(baseLon * kDeg), cl = std::cos(baseLon * kDeg);
        // Rotates the ECEF baseline into north, east and up at the base antenna.
        const double n = -sp * cl * b[0] - sp * sl * b[1] + cp * b[2];
        const double e = -sl * b[0] + cl * b[1];
        const double u = cp * cl * b[0] + cp * sl * b[1] + sp * b[2];
        heading = std::atan2(e, n) / kDeg;
        // atan2 gives -180 to 180 degrees; a baseline pointing due west comes out as -90 and
        // becomes 270.
        if (heading < 0) heading += 360.0;
        pitch = std::atan2(u, std::hypot(n, e)) / kDeg;
        length = std::sqrt(n * n + e * e + u * u);
    }
};

// A heading RTK result for the current epoch pair: reference satellite per
// group (GPS, Galileo group, BDS) the highest (the lowest above 15 degrees
// with lowReference); every other
// satellite with the integer ambiguity of each slot whose double difference
// lies within 0.15 cycle of an integer at the surveyed baseline. GLONASS
// stays out (its double differences mix wavelengths).
inline void MakeHeadingResult(Pair& p, StEpochRec_t& rec, int kind = 16, double lengthOffset_m = 0.0,
                              bool lowReference = false)
{
    memset(&rec, 0, sizeof(rec));
    EpochRecInit(rec);
    StRtkSolution_t& s = rec.stSolution;
    s.usWeek = p.roverEp->stHeader.usWeek;
    s.dSecOfWeek = p.roverEp->stHeader.uiMsOfWeek / 1000.0;
    s.uiMode = 5;
    s.iRtkKind = kind;
    p.Baseline(s.adBaseline);
    const double len = std::sqrt(s.adBaseline[0] * s.adBaseline[0] + s.adBaseline[1] * s.adBaseline[1] + s.adBaseline[2] * s.adBaseline[2]);
    // Stretches the baseline along its own direction: a length of 1.0 m with an offset of 0.1
    // scales by 1.1. The ambiguities below still come from the surveyed positions, so an offset
    // yields a wrong length with unchanged integers. The surveyed length must not be zero.
    for (double& c : s.adBaseline) c *= (len + lengthOffset_m) / len;
    // These constants do not depend on which satellites are found below.
    s.afDop[0] = 1.5f;
    s.ausCount[2] = 12;
    s.dTropScale = 1.0;

    auto list = std::make_unique<StObsList_t>(), blist = std::make_unique<StObsList_t>();
    auto rt = std::make_unique<StChannelTable_t>(), bt = std::make_unique<StChannelTable_t>();
    memset(list.get(), 0, sizeof(StObsList_t));
    memset(blist.get(), 0, sizeof(StObsList_t));
    list->dSecOfWeek = s.dSecOfWeek;
    blist->dSecOfWeek = s.dSecOfWeek;
    EngineScreenObservations(p.roverEp->astObs, static_cast<int>(p.roverEp->uiObsCount), *list, *p.eph, EngineObs_Heading);
    EngineScreenObservations(p.base->astObs, static_cast<int>(p.base->uiObsCount), *blist, *p.eph, EngineObs_Heading);
    EngineComputeSatellites(*list, s.dSecOfWeek, p.roverXyz, *p.eph, *rt);
    EngineComputeSatellites(*blist, s.dSecOfWeek, p.baseXyz, *p.eph, *bt);
    // Returns null for a satellite that the list lacks; callers use that to drop satellites not
    // seen at both antennas.
    auto find = [](const StObsList_t& l, unsigned idx) -> const StSatObs_t* {
        for (uint32_t i = 0; i < l.uCount; ++i)
            if (l.astSat[i].usSatIndex == idx) return &l.astSat[i];
        return nullptr;
    };
    // The satellite must be in the table, since the result of the lookup is dereferenced directly.
    auto range = [](const StChannelTable_t& t, unsigned idx, const CCoord& at) {
        const StSatPos_t* q = ChannelTableFind(t, idx);
        return std::sqrt((q->dX - at.dX) * (q->dX - at.dX) + (q->dY - at.dY) * (q->dY - at.dY) + (q->dZ - at.dZ) * (q->dZ - at.dZ));
    };
    const int groups[3] = {0, 2, 3};
    // Views the result's own memory from ausRefSat onwards as a double-difference list, so every
    // write through dd lands in rec. This relies on the two layouts matching.
    StDDList_t* dd = reinterpret_cast<StDDList_t*>(&s.ausRefSat);
    dd->dTropScale = 1.0;
    for (int g : groups) {
        int ref = -1, best = std::numeric_limits<int>::min();
        for (uint32_t i = 0; i < list->uCount; ++i) {
            const StSatObs_t& r = list->astSat[i];
            const StSatObs_t* b = find(*blist, r.usSatIndex);
            if (DDGroupOf(r.usSatIndex) != g || b == nullptr || r.dElevation_deg < 15.0) continue;
            // Hundredths of a degree, negated for lowReference so that one maximum search serves
            // both cases: 16 degrees gives -1600 and beats 47 degrees at -4700. On a tie the
            // earlier satellite stays.
            const int k = static_cast<int>(r.dElevation_deg * 100.0) * (lowReference ? -1 : 1);
            if (k > best) {
                best = k;
                ref = static_cast<int>(i);
            }
        }
        if (ref < 0) continue;
        const StSatObs_t& R = list->astSat[ref];
        // Cannot be null, because a reference is chosen only if the base list has it too.
        const StSatObs_t& RB = *find(*blist, R.usSatIndex);
        dd->asRefSat[g] = static_cast<int16_t>(R.usSatIndex);
        const double rr = range(*rt, R.usSatIndex, p.roverXyz) - range(*bt, R.usSatIndex, p.baseXyz);
        // usCount runs on across the groups, so the limit applies to all of them together and
        // earlier groups take their places first.
        for (uint32_t i = 0; i < list->uCount && dd->usCount < RTK_SOL_SAT_ENTRIES; ++i) {
            const StSatObs_t& r = list->astSat[i];
            const StSatObs_t* b = find(*blist, r.usSatIndex);
            if (static_cast<int>(i) == ref || DDGroupOf(r.usSatIndex) != g || b == nullptr || r.dElevation_deg < 10.0) continue;
            StDDEntry_t e;
            memset(&e, 0, sizeof(e));
            e.usSatIndex = r.usSatIndex;
            const double rs = range(*rt, r.usSatIndex, p.roverXyz) - range(*bt, r.usSatIndex, p.baseXyz);
            static const int32_t kCode[3] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
            for (int k = 0; k < 3; ++k) {
                // A double difference needs this slot from both satellites at both antennas.
                if (!(r.auSlotPresent[k] && b->auSlotPresent[k] && R.auSlotPresent[k] && RB.auSlotPresent[k])) continue;
                const double lambda = r.astSlot[k].dWavelength;
                // Differencing between antennas cancels the satellite clock, and differencing
                // between satellites cancels the receiver clocks.
                const double phi = (r.astSlot[k].dPhase - b->astSlot[k].dPhase) - (R.astSlot[k].dPhase - RB.astSlot[k].dPhase);
                // With a wavelength of 0.19 m, a range difference of 0.95 m is 5 cycles; a phase
                // of 12.04 then leaves 7.04, stored as 7, while 12.20 would leave 7.20 and be
                // skipped. A skipped slot keeps its zeros.
                const double N = phi - (rs - rr) / lambda;
                if (std::fabs(N - std::round(N)) > 0.15) continue;
                e.astSlot[k].iCode = kCode[k];
                e.astSlot[k].dBias = std::round(N);
                e.astSlot[k].dVariance = 1e-6;
            }
            // Runs after the slots are filled and before the copy, so an entry it rates 0 takes no
            // place in the list.
            if (HeadingEngine::UpdateEntryKind(e) == 0) continue;
            dd->astEntry[dd->usCount++] = e;
        }
    }
    s.usSatCount = dd->usCount;
}

} // namespace headingrun

#endif // ZOL_ENGINES_RELATIVE_TESTS_HEADINGRUN_H
