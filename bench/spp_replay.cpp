// sppreplay ROVER.obs NAV OUT: the single-point engine over a RINEX
// observation file as a whole program, for timing beside a peer that does
// the same job (read the files, solve every epoch, write the positions).
// One engine runs through the file, as in the receiver; the ephemeris store
// holds, per satellite, the navigation record closest to the epoch and is
// loaded again when the epochs move more than an hour from the time it was
// loaded for (a file made of copies a week apart gets each copy's records).
// OUT gets one line per solved epoch: week, seconds of week, X Y Z (m);
// standard output a summary line.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

// The recordings' readers and conversions the benchmarks use.
#include "BenchData.h"
#include "engine/PVT.h"
#include "ephem/Ephemeris.h"

namespace {

// Per satellite the record closest to (week, sow).
void LoadNavAt(const rinexnav::File& nav, int week, double sow, CEphemeris& eph)
{
    const double t = week * 604800.0 + sow;
    std::map<unsigned, std::pair<double, const rinexnav::Record*>> best;
    for (const auto& r : nav.records) {
        const unsigned q = rinexnav::SatIndexOf(r);
        if (q == 0 || (r.cSys == 'E' && !rinexnav::IsInav(r))) continue;
        int w = 0;
        double s = 0.0;
        rinexnav::WeekSeconds(r.iYear, r.iMonth, r.iDay, r.iHour, r.iMinute, r.dSecond, w, s);
        const double d = std::fabs(w * 604800.0 + s - t);
        auto it = best.find(q);
        if (it == best.end() || d < it->second.first) best[q] = {d, &r};
    }
    for (const auto& kv : best) {
        const rinexnav::Record& r = *kv.second.second;
        switch (r.cSys) {
        case 'G': eph.SetGpsEphem(rinexnav::ToGps(r)); break;
        case 'J': {
            StGpsEphem_t e = rinexnav::ToGps(r);
            e.uHealth = 0; // as the recordings' replay takes them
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sppreplay ROVER.obs NAV OUT\n");
        return 2;
    }
    rinexnav::File nav;
    if (!rinexnav::Read(argv[2], nav)) {
        std::fprintf(stderr, "sppreplay: cannot read %s\n", argv[2]);
        return 1;
    }
    rinexobs::Reader obs;
    if (!obs.Open(argv[1])) {
        std::fprintf(stderr, "sppreplay: cannot read %s\n", argv[1]);
        return 1;
    }
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "sppreplay: cannot write %s\n", argv[3]);
        return 1;
    }
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono{};
    if (rinexfixture::GpsKlobuchar(nav, iono)) pvt->SetGpsIonoParams(iono);
    auto eph = std::make_unique<CEphemeris>();
    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    double loadedAt = -1e30;
    long epochs = 0, solved = 0;
    while (obs.Next(*ep)) {
        const int week = ep->stHeader.usWeek;
        const double sow = ep->stHeader.uiMsOfWeek / 1000.0;
        const double t = week * 604800.0 + sow;
        if (std::fabs(t - loadedAt) > 3600.0) {
            eph = std::make_unique<CEphemeris>();
            LoadNavAt(nav, week, sow, *eph);
            loadedAt = t;
        }
        ++epochs;
        if (pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res) != 0) continue;
        ++solved;
        std::fprintf(out, "%d %.3f %.4f %.4f %.4f\n", week, sow, res.dX, res.dY, res.dZ);
    }
    const bool ok = std::fclose(out) == 0;
    std::printf("summary epochs=%ld solved=%ld\n", epochs, solved);
    return ok && epochs > 0 ? 0 : 1;
}
