// sppreplay ROVER.obs NAV OUT: the single-point engine over a RINEX
// observation file as a whole program, for timing beside a peer that does
// the same job (read the files, solve every epoch, write the positions).
// One engine runs through the file, as in the receiver; the ephemeris store
// holds, per satellite, the navigation record whose reference time lies
// closest to the epoch, chosen again at every epoch as the replay chooses
// what it broadcasts (for Galileo the I/NAV record with the F/NAV clock of
// the same issue, as a receiver tracking both messages holds it; a file made
// of copies a week apart gets each copy's records). The observations are
// turned into range entries exactly as the baseband replay turns them into
// its packages (signals, lock times, GLONASS channels from the observation
// header or the navigation records), and numbered as the receiver's intake
// numbers them, so that the receiver fed by the replay and this program see
// the same measurements. As in the receiver with its default settings, the
// engine takes the codes after the dual-frequency carrier smoothing of the
// observation preprocessor.
// OUT gets one line per solved epoch: week, seconds of week, X Y Z (m),
// satellites used;
// standard output a summary line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>

// The recordings' readers and conversions the benchmarks use.
#include "bench/BenchData.h"
#include "bench/ToolOutput.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/zolbaseband/ObsConverter.h"
#include "engines/pvt/engine/PVT.h"
#include "main/preproc/ObsPreprocessor.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/rinex/NavCoverage.h"
#include "gnss/rinex/RinexObs.h"

namespace {

// A Galileo I/NAV record with the clock terms of the F/NAV record of the same
// issue (same IODnav and toe) when the file has one.
StGalEphem_t WithFnavClock(const rinexnav::File& nav, const rinexnav::Record& inav)
{
    StGalEphem_t e = rinexnav::ToGal(inav);
    for (const auto& r : nav.records) {
        if (r.cSys != 'E' || r.iPrn != inav.iPrn || rinexnav::IsInav(r)) continue;
        const StGalEphem_t f = rinexnav::ToGal(r);
        if (f.uIodNav != e.uIodNav || f.uToe != e.uToe || !f.uFnavReceived) continue;
        e.uFnavReceived = 1;
        e.uFnavToc = f.uFnavToc;
        e.dFnavAf0 = f.dFnavAf0;
        e.dFnavAf1 = f.dFnavAf1;
        e.dFnavAf2 = f.dFnavAf2;
        break;
    }
    return e;
}

// Per satellite the record whose reference time (toe, GLONASS tb) lies
// closest to t (GPS seconds), as the replay chooses what it broadcasts; only
// the satellites whose choice changed since the last call (`chosen`) are
// given to the store.
void LoadNavAt(const rinexnav::File& nav, const std::vector<double>& refTime, double t,
               std::map<unsigned, const rinexnav::Record*>& chosen, CEphemeris& eph)
{
    std::map<unsigned, std::pair<double, const rinexnav::Record*>> best;
    for (size_t i = 0; i < nav.records.size(); ++i) {
        const rinexnav::Record& r = nav.records[i];
        const unsigned q = rinexnav::SatIndexOf(r);
        if (q == 0 || (r.cSys == 'E' && !rinexnav::IsInav(r))) continue;
        const double d = std::fabs(refTime[i] - t);
        auto it = best.find(q);
        if (it == best.end() || d < it->second.first) best[q] = {d, &r};
    }
    for (const auto& kv : best) {
        const rinexnav::Record& r = *kv.second.second;
        auto was = chosen.find(kv.first);
        if (was != chosen.end() && was->second == &r) continue;
        chosen[kv.first] = &r;
        // The reader's conversions, as the replay sends the records (health
        // and accuracy as broadcast).
        switch (r.cSys) {
        case 'G':
        case 'J': {
            StGpsEphem_t e{};
            if (rinex::ToGpsEphem(r, e)) eph.SetGpsEphem(e);
            break;
        }
        case 'C': {
            StBdsEphem_t e{};
            if (rinex::ToBdsEphem(r, e)) eph.SetBdsEphem(e);
            break;
        }
        case 'E': eph.SetGalEphem(WithFnavClock(nav, r)); break;
        case 'R': eph.SetGloEphem(rinexnav::ToGlo(r)); break;
        default: break;
        }
    }
}

// How many satellites of the epoch have a record that serves t.
size_t SatellitesServed(const rinex::NavCoverage& cover, const zolbb::ConvertedEpoch& ep, double t)
{
    std::set<unsigned> served;
    for (const StRangeObs_t& o : ep.aObs) {
        unsigned q = o.usSatIndex;
        if (q >= 193 && q <= 197) q -= 160;   // QZSS as the positioning chain numbers it
        if (cover.CoversSat(q, t)) served.insert(q);
    }
    return served.size();
}

// Why no epoch was solved, for stderr: the navigation data's date, too few
// satellites with an ephemeris of their time (and those the receiver has no
// number for), or the engine.
std::string NoSolutionReason(const char* obsName, const char* navName, const rinex::EpochCoverage& anyServed,
                             const rinex::NavCoverage& cover, size_t maxServed, const std::set<std::string>& unnumbered,
                             long epochs)
{
    const std::string span =
        rinex::GpsDateTimeText(anyServed.First()) + " to " + rinex::GpsDateTimeText(anyServed.Last()) + " GPS time";
    if (anyServed.Uncovered() == anyServed.Epochs())
        return std::string(navName) + ": no epoch solved: no epoch of " + obsName + " (" + span +
               ") has a satellite with an ephemeris of its time (records of " +
               rinex::GpsDateTimeText(cover.FirstRef()) + " to " + rinex::GpsDateTimeText(cover.LastRef()) +
               "): navigation data of another date?";
    if (maxServed < 4) {
        std::string s = std::string(obsName) + ": no epoch solved: at most " + std::to_string(maxServed) +
                        " satellite(s) of an epoch (" + span + ") have an ephemeris of its time in " + navName +
                        ", and a position needs 4";
        if (!unnumbered.empty()) {
            s += "; observed without a number in the receiver, so not used:";
            for (const std::string& u : unnumbered) s += " " + u;
        }
        return s;
    }
    return std::string(obsName) + ": no epoch solved: the single-point engine found no position in " +
           std::to_string(epochs) + " epochs (" + span + "), though four or more satellites had an ephemeris of " +
           "their time";
}

int Usage(FILE* to)
{
    std::fprintf(to, "usage: sppreplay ROVER.obs NAV OUT\n");
    if (to != stdout) return 2;
    std::fprintf(to,
                 "Solves every epoch of a RINEX observation file with the receiver's single-point engine, as the\n"
                 "receiver does when the baseband replays the file, and writes the positions:\n"
                 "  ROVER.obs  RINEX observation file (2.11 or 3.x)\n"
                 "  NAV        RINEX navigation file with the ephemerides of the same days\n"
                 "  OUT        written: one line per solved epoch, \"week seconds-of-week X Y Z satellites\"\n"
                 "             (ECEF metres)\n"
                 "Standard output gets one line \"summary epochs=N solved=M\"; stderr one line for records of NAV\n"
                 "left out (a clock reference too far from the ephemeris reference) and one for each fault of\n"
                 "ROVER.obs met on the way (an epoch cut at the end of the file). Exit status: 0 done, 1 an\n"
                 "input that cannot be used or OUT that cannot be written (named on stderr), or no epoch solved\n"
                 "(the reason on stderr: NAV of another date, too few satellites with an ephemeris of their\n"
                 "time, or none solved by the engine; no summary, and OUT is not kept), 2 a wrong argument\n"
                 "(OUT the same file as an input is one: nothing is written).\n");
    return 0;
}

// The first line a RINEX reader gives at `level` 0 (why it refuses a file).
struct Refusal {
    std::string text;
    rinex::Report Sink()
    {
        return [this](int level, const std::string& line) {
            if (level == 0 && text.empty()) text = line;
        };
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
    if (help) return Usage(stdout);
    for (int i = 1; i < argc; ++i)
        if (!std::strncmp(argv[i], "--", 2)) {
            std::fprintf(stderr, "sppreplay: unknown option %s\n", argv[i]);
            return Usage(stderr);
        }
    if (argc != 4) {
        std::fprintf(stderr, "sppreplay: needs three files, ROVER.obs NAV OUT; %d given\n", argc - 1);
        return Usage(stderr);
    }
    if (tooloutput::OutputIsAnInput("sppreplay", argv[3], {argv[1], argv[2]})) return 2;
    // Each input is named with the reason it cannot be used; OUT is written
    // only once both are good.
    for (const char* f : {argv[1], argv[2]})
        if (access(f, R_OK) != 0) {
            std::fprintf(stderr, "sppreplay: %s: cannot open: %s\n", f, std::strerror(errno));
            return 1;
        }
    rinexnav::File nav;
    Refusal navRefusal;
    if (!rinexnav::Read(argv[2], nav, navRefusal.Sink())) {
        std::fprintf(stderr, "sppreplay: %s\n",
                     navRefusal.text.empty() ? (std::string(argv[2]) + ": not a RINEX navigation file").c_str()
                                             : navRefusal.text.c_str());
        return 1;
    }
    for (const rinex::NavFile& f : nav.params.aFile)
        if (!f.strClockRefFar.empty()) std::fprintf(stderr, "sppreplay: %s\n", f.strClockRefFar.c_str());
    if (nav.records.empty()) {
        std::fprintf(stderr, "sppreplay: %s: no navigation record\n", argv[2]);
        return 1;
    }
    // A file it refuses is said in one line; once opened, what it finds
    // wrong on the way (an epoch cut at the end of the file, a garbled
    // epoch) is said too, each once, as the positions depend on it.
    Refusal obsRefusal;
    bool obsOpened = false;
    rinex::ObsReader obs([&](int level, const std::string& text) {
        if (!obsOpened) obsRefusal.Sink()(level, text);
        else if (level <= 3) std::fprintf(stderr, "sppreplay: %s\n", text.c_str());
    });
    if (!obs.Open(argv[1])) {
        std::fprintf(stderr, "sppreplay: %s\n",
                     obsRefusal.text.empty() ? (std::string(argv[1]) + ": not a RINEX observation file").c_str()
                                             : obsRefusal.text.c_str());
        return 1;
    }
    obsOpened = true;
    rinex::ObsEpoch raw;
    if (!obs.Next(raw)) {
        std::fprintf(stderr, "sppreplay: %s: no observation epoch\n", argv[1]);
        return 1;
    }
    tooloutput::OutputFile outFile;
    if (!outFile.Open(argv[3])) {
        std::fprintf(stderr, "sppreplay: %s: cannot write: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    FILE* out = outFile.File();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono{};
    if (rinexfixture::GpsKlobuchar(nav, iono)) pvt->SetGpsIonoParams(iono);
    auto eph = std::make_unique<CEphemeris>();
    // GLONASS channels: the observation header's, else the navigation records'.
    zolbb::ObsConverter conv(nullptr);
    std::map<int, int> glo = obs.Header().mGloFreq;
    for (const auto& sf : nav.params.aGloFreq) glo.emplace(sf.first, sf.second);
    conv.SetGloFreq(glo);
    auto ep = std::make_unique<StRangeEpoch_t>();
    zolbb::ConvertedEpoch converted;
    auto smoother = std::make_unique<ObsPreprocessor>();
    StPvtResult_t res;
    // Reference times of the records, on the leap seconds the replay takes.
    const int leap = obs.Header().iLeapSeconds >= 0 ? obs.Header().iLeapSeconds
                     : nav.params.iLeapSeconds >= 0 ? nav.params.iLeapSeconds : 18;
    std::vector<double> refTime;
    rinex::NavCoverage cover;
    for (const auto& r : nav.records) {
        refTime.push_back(rinex::RecordGpsTime(r, leap));
        cover.Add(r, leap);
    }
    // Epochs with four satellites that have an ephemeris of their time: with
    // none (navigation data of another date), nothing can be solved, and
    // the run says why rather than a summary of zeros.
    rinex::EpochCoverage anyServed;
    size_t maxServed = 0;
    std::set<std::string> unnumbered;
    std::map<unsigned, const rinexnav::Record*> chosen;
    long epochs = 0, solved = 0;
    do {
        for (const auto& sat : raw.aSat)
            if (zolbb::BasebandSatIndex(sat.cSys, sat.iPrn) == 0) {
                char name[8];
                std::snprintf(name, sizeof(name), "%c%02d", sat.cSys, sat.iPrn);
                unnumbered.insert(name);
            }
        conv.Convert(raw, obs.Header(), converted);
        rinexobs::ToRangeEpoch(converted.iWeek, converted.llMsOfWeek, converted.aObs, *ep);
        const int week = ep->stHeader.usWeek;
        const double sow = ep->stHeader.uiMsOfWeek / 1000.0;
        const double t = week * 604800.0 + sow;
        LoadNavAt(nav, refTime, t, chosen, *eph);
        ++epochs;
        anyServed.Add(t, cover.Covers(t));
        maxServed = std::max(maxServed, SatellitesServed(cover, converted, t));
        const StRangeEpoch_t* use = smoother->Process(*ep);
        if (use != ep.get()) *ep = *use;
        if (pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res) != 0) continue;
        ++solved;
        std::fprintf(out, "%d %.3f %.4f %.4f %.4f %u\n", week, sow, res.dX, res.dY, res.dZ,
                     static_cast<unsigned>(res.stPos.ucUsed));
    } while (obs.Next(raw));
    if (epochs > 0 && solved == 0) {
        outFile.Discard();
        std::fprintf(stderr, "sppreplay: %s\n",
                     NoSolutionReason(argv[1], argv[2], anyServed, cover, maxServed, unnumbered, epochs).c_str());
        return 1;
    }
    // No summary over positions that did not reach OUT.
    if (!outFile.Commit()) {
        std::fprintf(stderr, "sppreplay: %s: cannot write: %s; nothing written\n", argv[3], std::strerror(errno));
        return 1;
    }
    std::printf("summary epochs=%ld solved=%ld\n", epochs, solved);
    return 0;
}
