// Loading a RINEX navigation file into an ephemeris store and reading its
// GPS broadcast ionosphere, for the tests that replay the recordings.
#ifndef PVT_TESTS_RINEXFIXTURE_H
#define PVT_TESTS_RINEXFIXTURE_H

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "devices/testsupport/RinexEphemerides.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/iono/IonoModels.h"

namespace rinexfixture
{
// Keeps for every satellite the record closest to the epoch time.
inline void LoadNav(const rinexnav::File& nav, double sow, CEphemeris& eph)
{
    std::map<unsigned, const rinexnav::Record*> best;
    for (const auto& r : nav.records) {
        const unsigned q = rinexnav::SatIndexOf(r);
        if (q == 0) continue;
        if (r.cSys == 'E' && !rinexnav::IsInav(r)) continue;
        auto it = best.find(q);
        if (it == best.end() || std::fabs(rinexnav::EpochSow(r) - sow) < std::fabs(rinexnav::EpochSow(*it->second) - sow))
            best[q] = &r;
    }
    for (const auto& kv : best) {
        const rinexnav::Record& r = *kv.second;
        switch (r.cSys) {
        case 'G': eph.SetGpsEphem(rinexnav::ToGps(r)); break;
        case 'J': {
            StGpsEphem_t e = rinexnav::ToGps(r);
            e.uHealth = 0;  // this recording marks every QZSS record unhealthy
            eph.SetGpsEphem(e);
            break;
        }
        case 'C': eph.SetBdsEphem(rinexnav::ToBds(r)); break;
        case 'E': eph.SetGalEphem(rinexnav::ToGal(r)); break;
        case 'R': eph.SetGloEphem(rinexnav::ToGlo(r)); break;
        default: break;
        }
    }
}

inline bool GpsKlobuchar(const rinexnav::File& nav, StIonoParams_t& p)
{
    std::memset(&p, 0, sizeof(p));
    const rinex::IonoUtc& gps = nav.params.stGps;
    if (!gps.bIono) return false;
    for (int i = 0; i < 4; ++i) {
        p.dAlpha[i] = gps.adAlpha[i];
        p.dBeta[i] = gps.adBeta[i];
    }
    return true;
}
}  // namespace rinexfixture

#endif
