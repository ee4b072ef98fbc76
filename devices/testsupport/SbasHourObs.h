// The recorded SBAS hour (2025-02-15 17-18 h GPST, GPS week 2353) and
// observations made up for it: no recording holds observations of that hour,
// so GPS L1 C/A observations of a receiver at a chosen place are computed
// from the hour's broadcast orbits and clocks. The satellite states come from
// rnx2rtkp's own evaluation of the broadcast ephemerides (its trace), so the
// code under test does not make its own inputs; ionosphere (Klobuchar with a
// fixed set of coefficients) and troposphere (Hopfield, standard atmosphere)
// are added when asked, errors the SBAS corrections and models then remove.
// Shared by the correction-model comparison and the end-to-end receiver test.
#ifndef GNSS_TESTS_SBASHOUROBS_H
#define GNSS_TESTS_SBASHOUROBS_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "gnss/coord/Coord.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/trop/TropModel.h"

namespace sbashour {

constexpr int kWeek = 2353;
constexpr double kHourStart = 579600.0;  // 17:00:00 GPST, seconds of week
constexpr double kLight = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kL1Wavelength = kLight / 1575.42e6;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

inline std::string SbasFile() { return testtools::DataDir() + "/anchors/sbas_navbits/cssrlib_046r_sbas.txt"; }
inline std::string NavFile() { return testtools::DataDir() + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav"; }

// GPS seconds of week of a calendar time in week 2353 (Sunday 2025-02-09).
inline double SecondsOfWeek(int day, int hour, int minute, double second)
{
    return (day - 9) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

// One line of the message file: "week tow prn type : hex".
struct SbasLine {
    int week = 0;
    int tow = 0;
    int prn = 0;
    int type = 0;
    std::string text;
    std::vector<uint8_t> bytes;
};

inline std::vector<SbasLine> ReadLines(const std::string& path)
{
    std::vector<SbasLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        SbasLine l;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        if (std::sscanf(line.c_str(), "%d %d %d %d", &l.week, &l.tow, &l.prn, &l.type) != 4) continue;
        const std::string hex = line.substr(colon + 3);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            l.bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        if (l.bytes.size() < 29) continue;
        l.text = line;
        out.push_back(std::move(l));
    }
    return out;
}

// The recording mixes L1 messages with L5 ones (4-bit preamble); a line is
// taken as L1 when its type field agrees with the type the recorder noted.
inline bool IsL1(const SbasLine& l)
{
    const uint8_t pre = l.bytes[0];
    return (pre == 0x53 || pre == 0x9A || pre == 0xC6) && (l.bytes[1] >> 2) == l.type;
}

// Writes the L1 lines of one GEO to `path` (the message file rnx2rtkp reads)
// and returns them.
inline std::vector<SbasLine> WriteGeoMessages(int geo, const std::string& path)
{
    std::vector<SbasLine> msgs;
    std::ofstream sbs(path);
    for (const SbasLine& l : ReadLines(SbasFile())) {
        if (l.prn != geo || !IsL1(l)) continue;
        sbs << l.text << "\n";
        msgs.push_back(l);
    }
    return msgs;
}

struct SatState {
    double rs[3];
    double dtsNs;
};

// One satellite's observations of an epoch.
struct SatObs {
    double pr = 0;        // m
    double phase = 0;     // cycles
    double doppler = 0;   // Hz
    double cn0 = 45.0;    // dB-Hz
    double iono = 0;      // m, the ionospheric delay put in
    double elevation = 0; // rad
};
using EpochObs = std::map<int, SatObs>;  // by GPS PRN

// RINEX 3.04 observation file of GPS satellites: C1C only, or C1C L1C D1C S1C
// with `carrier`. Epochs are seconds of week of week 2353.
inline bool WriteObs(const std::string& file, const CCoord& rcv, const std::vector<double>& epochs,
                     const std::vector<EpochObs>& obs, bool carrier)
{
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    auto calendar = [](double sow, int& day, int& h, int& m, double& s) {
        day = 9 + static_cast<int>(sow / 86400.0);
        const double sod = sow - (day - 9) * 86400.0;
        h = static_cast<int>(sod / 3600.0);
        m = static_cast<int>(std::fmod(sod, 3600.0) / 60.0);
        s = std::fmod(sod, 60.0);
    };
    std::fprintf(f, "%9.2f%11s%-20s%-20s%-20s\n", 3.04, "", "OBSERVATION DATA", "G", "RINEX VERSION / TYPE");
    std::fprintf(f, "%-60s%-20s\n", "SYNTH", "MARKER NAME");
    std::fprintf(f, "%14.4f%14.4f%14.4f%18s%-20s\n", rcv.dX, rcv.dY, rcv.dZ, "", "APPROX POSITION XYZ");
    std::fprintf(f, "%14.4f%14.4f%14.4f%18s%-20s\n", 0.0, 0.0, 0.0, "", "ANTENNA: DELTA H/E/N");
    if (carrier) std::fprintf(f, "G  %3d%-54s%-20s\n", 4, " C1C L1C D1C S1C", "SYS / # / OBS TYPES");
    else std::fprintf(f, "G  %3d%-54s%-20s\n", 1, " C1C", "SYS / # / OBS TYPES");
    int day = 0, h = 0, m = 0;
    double s = 0;
    calendar(epochs.empty() ? kHourStart : epochs.front(), day, h, m, s);
    std::fprintf(f, "%6d%6d%6d%6d%6d%13.7f%5s%3s%9s%-20s\n", 2025, 2, day, h, m, s, "", "GPS", "", "TIME OF FIRST OBS");
    std::fprintf(f, "%6d%54s%-20s\n", 18, "", "LEAP SECONDS");
    std::fprintf(f, "%-60s%-20s\n", "", "END OF HEADER");
    for (size_t k = 0; k < epochs.size(); ++k) {
        calendar(epochs[k], day, h, m, s);
        std::fprintf(f, "> %4d %2d %2d %2d %2d%11.7f  0%3zu\n", 2025, 2, day, h, m, s, obs[k].size());
        for (const auto& [prn, o] : obs[k]) {
            if (carrier)
                std::fprintf(f, "G%02d%14.3f  %14.3f  %14.3f  %14.3f  \n", prn, o.pr, o.phase, o.doppler, o.cn0);
            else
                std::fprintf(f, "G%02d%14.3f  \n", prn, o.pr);
        }
    }
    return std::fclose(f) == 0;
}

// Broadcast satellite states at each epoch from the trace (level 4) of a
// broadcast-only rnx2rtkp run: (epoch index, PRN) -> state.
inline std::map<std::pair<int, int>, SatState> BroadcastStates(const std::string& trace, const std::vector<double>& epochs)
{
    std::map<long long, int> index;
    for (size_t k = 0; k < epochs.size(); ++k) index[std::llround(epochs[k] * 1000.0)] = static_cast<int>(k);
    std::map<std::pair<int, int>, SatState> out;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        int y, mo, d, h, mi, sat;
        double s, x, yy, z, dts;
        if (std::sscanf(line.c_str(), "4 %d/%d/%d %d:%d:%lf sat=%d rs=%lf %lf %lf dts=%lf", &y, &mo, &d, &h, &mi, &s, &sat,
                        &x, &yy, &z, &dts) != 11)
            continue;
        if (x == 0.0 && yy == 0.0) continue;
        // The printed time is the signal's transmission time: the epoch is
        // the one 60-90 ms later.
        const double t = SecondsOfWeek(d, h, mi, s);
        auto it = index.lower_bound(std::llround(t * 1000.0));
        if (it == index.end() || it->first - t * 1000.0 > 1000.0) continue;
        out.emplace(std::make_pair(it->second, sat), SatState{{x, yy, z}, dts});
    }
    return out;
}

// L1 group delays (m) of the GPS satellites from the LNAV records of the
// hour's navigation file (RINEX 4: "> EPH Gnn LNAV" blocks, TGD third on the
// sixth orbit line).
inline std::map<int, double> GroupDelays(const std::string& nav)
{
    std::map<int, double> out;
    std::ifstream in(nav);
    std::string line;
    while (std::getline(in, line)) {
        int prn = 0;
        if (std::sscanf(line.c_str(), "> EPH G%d LNAV", &prn) != 1) continue;
        for (int i = 0; i < 7 && std::getline(in, line); ++i) {}
        if (line.size() >= 61) out[prn] = std::atof(line.substr(42, 19).c_str()) * kLight;
    }
    return out;
}

struct Plan {
    std::string tool;      // rnx2rtkp
    std::string dir;       // working folder
    std::string obsFile;   // the file to write
    CCoord rcv;            // receiver position
    std::vector<double> epochs;  // seconds of week, ascending
    bool atmosphere = false;     // add ionosphere and troposphere
    bool carrier = false;        // write carrier phase, Doppler and C/N0
    double clock_m = 0.0;        // receiver clock bias
    double elevationMask = 10.0; // deg
};

// Geodetic elevation and azimuth (rad) of a satellite seen from rcv.
inline void ElevationAzimuth(const CCoord& rcv, const double rs[3], double& el, double& az)
{
    const StGeodeticPos_t g = rcv.ToGeodetic();
    const double d[3] = {rs[0] - rcv.dX, rs[1] - rcv.dY, rs[2] - rcv.dZ};
    const double e = -std::sin(g.dLon) * d[0] + std::cos(g.dLon) * d[1];
    const double n = -std::sin(g.dLat) * std::cos(g.dLon) * d[0] - std::sin(g.dLat) * std::sin(g.dLon) * d[1] +
                     std::cos(g.dLat) * d[2];
    const double u = std::cos(g.dLat) * std::cos(g.dLon) * d[0] + std::cos(g.dLat) * std::sin(g.dLon) * d[1] +
                     std::sin(g.dLat) * d[2];
    el = std::atan2(u, std::hypot(e, n));
    az = std::atan2(e, n);
    if (az < 0) az += 2 * 3.14159265358979323846;
}

// Makes the observations of the plan's epochs and writes the file. The
// ranges are found in two broadcast-only rnx2rtkp runs (the second at the
// ranges of the first, so the signal travel time is right). False with err
// set when a run fails or an epoch has fewer than 5 satellites.
inline bool Synthesise(const Plan& p, std::vector<EpochObs>& obs, std::string& err)
{
    const std::string conf = p.dir + "/brdc.conf", pos = p.dir + "/brdc.pos";
    std::ofstream(conf) << "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=0\npos1-ionoopt=off\n"
                           "pos1-tropopt=off\npos1-sateph=brdc\npos1-navsys=1\n";
    const std::map<int, double> tgd = GroupDelays(NavFile());
    // Klobuchar coefficients of a day of high solar activity (2024).
    const double alpha[4] = {1.8626e-08, 2.2352e-08, -1.1921e-07, -5.9605e-08};
    const double beta[4] = {1.2902e+05, 1.6384e+05, -1.9661e+05, -2.6214e+05};
    const StGeodeticPos_t g = p.rcv.ToGeodetic();

    obs.assign(p.epochs.size(), EpochObs());
    for (auto& m : obs)
        for (int prn = 1; prn <= 32; ++prn) m[prn].pr = 22e6;
    for (int pass = 0; pass < 2; ++pass) {
        if (!WriteObs(p.obsFile, p.rcv, p.epochs, obs, false)) {
            err = "cannot write " + p.obsFile;
            return false;
        }
        const std::string cmd = "'" + p.tool + "' -k '" + conf + "' -x 4 -o '" + pos + "' '" + p.obsFile + "' '" +
                                NavFile() + "' > /dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            err = "rnx2rtkp failed: " + cmd;
            return false;
        }
        const auto states = BroadcastStates(pos + ".trace", p.epochs);
        std::remove((pos + ".trace").c_str());
        std::vector<EpochObs> next(p.epochs.size());
        for (const auto& [key, st] : states) {
            const CCoord sat(st.rs[0], st.rs[1], st.rs[2]);
            double el, az;
            ElevationAzimuth(p.rcv, st.rs, el, az);
            if (el < p.elevationMask * kDeg) continue;
            const double range = (sat - p.rcv).Norm();
            const double sagnac = kOmegaE * (sat.dX * p.rcv.dY - sat.dY * p.rcv.dX) / kLight;
            SatObs& o = next[key.first][key.second];
            o.elevation = el;
            o.pr = range + sagnac - kLight * st.dtsNs * 1e-9;
            if (pass == 1 && p.atmosphere) {
                double iono = 0;
                KlobucharDelay(&iono, alpha[0], alpha[1], alpha[2], alpha[3], beta[0], beta[1], beta[2], beta[3],
                               g.dLat, g.dLon, el, az, p.epochs[key.first]);
                o.iono = iono;
                const auto t = tgd.find(key.second);
                o.pr += iono + HopfieldSeriesDelay(1013.25, 15.0, 11.691, el, g.dHeight) +
                        (t != tgd.end() ? t->second : 0.0);
            }
            o.pr += p.clock_m;
        }
        obs = next;
    }
    for (size_t k = 0; k < obs.size(); ++k) {
        if (obs[k].size() < 5) {
            err = "epoch " + std::to_string(p.epochs[k]) + " has " + std::to_string(obs[k].size()) + " satellites";
            return false;
        }
    }
    if (p.carrier) {
        // Carrier advanced by the ionosphere as much as the code is delayed;
        // Doppler from the range change to the neighbouring epochs.
        for (size_t k = 0; k < obs.size(); ++k) {
            for (auto& [prn, o] : obs[k]) {
                o.phase = (o.pr - 2.0 * o.iono) / kL1Wavelength;
                const EpochObs* before = k > 0 ? &obs[k - 1] : nullptr;
                const EpochObs* after = k + 1 < obs.size() ? &obs[k + 1] : nullptr;
                const auto b = before ? before->find(prn) : obs[k].end();
                const auto a = after ? after->find(prn) : obs[k].end();
                const bool hb = before && b != before->end(), ha = after && a != after->end();
                double rate = 0;
                if (hb && ha) rate = (a->second.pr - b->second.pr) / (p.epochs[k + 1] - p.epochs[k - 1]);
                else if (ha) rate = (a->second.pr - o.pr) / (p.epochs[k + 1] - p.epochs[k]);
                else if (hb) rate = (o.pr - b->second.pr) / (p.epochs[k] - p.epochs[k - 1]);
                o.doppler = -rate / kL1Wavelength;
                o.cn0 = 35.0 + 15.0 * std::sin(o.elevation);
            }
        }
    }
    if (!WriteObs(p.obsFile, p.rcv, p.epochs, obs, p.carrier)) {
        err = "cannot write " + p.obsFile;
        return false;
    }
    return true;
}

}  // namespace sbashour

#endif
