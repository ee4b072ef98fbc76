// A small RINEX 3 observation-file reader for tests: each epoch becomes an
// observation epoch in the range-log form that the engines take in.
#ifndef PVT_TESTS_RINEXOBS_H
#define PVT_TESTS_RINEXOBS_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "obs/ObsRecords.h"

namespace rinexobs
{
// Range-log signal type and system field of a RINEX code observation;
// false for codes the engines do not take.
inline bool SignalOf(char sys, const std::string& code, uint32_t& sig, uint32_t& sysField)
{
    // The number alone does not identify a signal: 17 is C2L for GPS, C7Q for Galileo and C7I for
    // BeiDou. It has to stay paired with sysField.
    static const std::map<std::string, uint32_t> gps = {{"C1C", 0}, {"C2W", 9}, {"C2L", 17}, {"C5Q", 14}};
    static const std::map<std::string, uint32_t> glo = {{"C1C", 0}, {"C2C", 5}};
    static const std::map<std::string, uint32_t> gal = {{"C1C", 2}, {"C7Q", 17}, {"C5Q", 12}};
    static const std::map<std::string, uint32_t> bds = {{"C2I", 0}, {"C7I", 17}, {"C6I", 21}};
    const std::map<std::string, uint32_t>* m = nullptr;
    switch (sys) {
    case 'G': m = &gps; sysField = 0; break;
    // QZSS shares the GPS code table and differs only in the system field.
    case 'J': m = &gps; sysField = 5; break;
    case 'R': m = &glo; sysField = 1; break;
    case 'E': m = &gal; sysField = 3; break;
    case 'C': m = &bds; sysField = 4; break;
    default: return false;
    }
    auto it = m->find(code);
    // At this point sysField is already written but sig is not, so the outputs count only when the
    // result is true.
    if (it == m->end()) return false;
    sig = it->second;
    return true;
}

// Gives each system its own block of indexes: GPS 1 to 32, QZSS 33 to 37, GLONASS 38 to 61,
// Galileo 75 to 110, BeiDou 161 to 223. Anything else gives 0, on which AddSatellite skips the
// line.
inline unsigned SatIndex(char sys, int prn)
{
    switch (sys) {
    case 'G': return (prn >= 1 && prn <= 32) ? prn : 0;
    case 'J': return (prn >= 1 && prn <= 5) ? 32 + prn : 0;
    case 'R': return (prn >= 1 && prn <= 24) ? 37 + prn : 0;
    case 'E': return (prn >= 1 && prn <= 36) ? 74 + prn : 0;
    case 'C': return (prn >= 1 && prn <= 63) ? 160 + prn : 0;
    default: return 0;
    }
}

inline long DaysFromGpsEpoch(int y, int m, int d)
{
    // Days from 1980-01-06 (civil-from-days arithmetic).
    auto days = [](int yy, int mm, int dd) {
        // Years are counted from March so that a leap day comes last; January and February belong
        // to the year before.
        yy -= mm <= 2;
        const long era = (yy >= 0 ? yy : yy - 399) / 400;
        const long yoe = yy - era * 400;
        // March is month 0 here. For 1 April this is (153 * 1 + 2) / 5 + 1 - 1 = 31, the length of
        // March.
        const long doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return days(y, m, d) - days(1980, 1, 6);
}

// Reads one file from front to back. Open must succeed before Next, because AddSatellite depends
// on the type lists and GLONASS channels from the header. The first-seen times build up over the
// run, so each file needs its own reader.
struct Reader {
    std::ifstream in;
    // Order matters: entry k describes value column k of that system's satellite lines.
    std::map<char, std::vector<std::string>> types;
    std::map<int, int> gloFreq;  // slot -> frequency number
    // Per satellite and code: time the signal was first seen in the run (lock time).
    std::map<std::string, double> firstSeen;

    bool Open(const std::string& path)
    {
        in.open(path);
        if (!in) return false;
        std::string line;
        char cur = 0;
        while (std::getline(in, line)) {
            if (line.size() < 61) continue;
            const std::string label = line.substr(60);
            if (label.find("SYS / # / OBS TYPES") == 0) {
                // A continuation line has a blank here and adds its codes to the system of the
                // line before.
                if (line[0] != ' ') cur = line[0];
                for (size_t p = 7; p + 3 <= 58 && p + 3 <= line.size(); p += 4) {
                    std::string t = line.substr(p, 3);
                    if (t != "   ") types[cur].push_back(t);
                }
            } else if (label.find("GLONASS SLOT / FRQ #") == 0) {
                for (size_t p = 4; p + 7 <= 60 && p + 7 <= line.size(); p += 7) {
                    const std::string f = line.substr(p, 7);
                    if (f[0] != 'R') continue;
                    gloFreq[std::atoi(f.substr(1, 2).c_str())] = std::atoi(f.substr(3).c_str());
                }
            } else if (label.find("END OF HEADER") == 0) {
                // The stream now stands at the first line after the header, where Next carries on.
                return true;
            }
        }
        return false;
    }

    // Next epoch; false at the end of the file.
    bool Next(StRangeEpoch_t& ep)
    {
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] != '>') continue;
            int y, mo, d, h, mi, flag, n;
            double s;
            if (std::sscanf(line.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8)
                return false;
            const long days = DaysFromGpsEpoch(y, mo, d);
            // The GPS epoch was a Sunday, so the quotient is the week and the remainder the day of
            // the week: 10 days give week 1, day 3.
            const int week = static_cast<int>(days / 7);
            const double sow = (days % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
            // Also sets uiObsCount back to 0, since AddSatellite appends at that count.
            std::memset(&ep, 0, sizeof(ep));
            ep.stHeader.aucSync[0] = 0xAA;
            ep.stHeader.aucSync[1] = 0x44;
            ep.stHeader.aucSync[2] = 0x12;
            ep.stHeader.ucHeaderLen = 28;
            ep.stHeader.usWeek = static_cast<uint16_t>(week);
            ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround(sow * 1000.0));
            for (int i = 0; i < n; ++i) {
                if (!std::getline(in, line)) return false;
                // Flags above 1 announce event records, not observations. Their lines are consumed
                // and the caller gets an epoch without observations.
                if (flag > 1) continue;
                AddSatellite(line, sow, ep);
            }
            return true;
        }
        return false;
    }

    void AddSatellite(const std::string& line, double sow, StRangeEpoch_t& ep)
    {
        if (line.size() < 3) return;
        const char sys = line[0];
        const int prn = std::atoi(line.substr(1, 2).c_str());
        const unsigned q = SatIndex(sys, prn);
        // The type list is checked before the lookup below, which would otherwise insert an empty
        // list for the system.
        if (q == 0 || types.count(sys) == 0) return;
        const std::vector<std::string>& t = types[sys];
        auto field = [&](size_t k, double& v) {
            // A value takes 16 characters, 14 for the number and 2 for flags, after the
            // 3-character satellite name. Column 2 thus starts at 35. A line may end early, which
            // counts as a missing value.
            const size_t p = 3 + 16 * k;
            if (line.size() <= p) return false;
            const std::string f = line.substr(p, 14);
            if (f.find_first_not_of(' ') == std::string::npos) return false;
            v = std::atof(f.c_str());
            return true;
        };
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k][0] != 'C') continue;
            uint32_t sig = 0, sysField = 0;
            if (!SignalOf(sys, t[k], sig, sysField)) continue;
            double psr = 0.0, adr = 0.0, dop = 0.0, cn0 = 0.0;
            if (!field(k, psr) || psr <= 0.0) continue;
            bool bPhase = false;
            for (size_t j = 0; j < t.size(); ++j) {
                // The last two characters tie the observations of a signal together: C1C goes with
                // L1C, D1C and S1C.
                if (t[j].substr(1) != t[k].substr(1)) continue;
                if (t[j][0] == 'L') bPhase = field(j, adr) && adr != 0.0;
                else if (t[j][0] == 'D') field(j, dop);
                else if (t[j][0] == 'S') field(j, cn0);
            }
            if (ep.uiObsCount >= MAX_RANGE_OBS) return;
            const std::string key = line.substr(0, 3) + t[k];
            if (firstSeen.count(key) == 0) firstSeen[key] = sow;
            StRangeObs_t& o = ep.astObs[ep.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(q);
            // The shift makes channels -7 to 6 fit an unsigned field as 0 to 13. A slot that the
            // header does not list counts as channel 0 and is stored as 7.
            o.usGloFreq = sys == 'R' ? static_cast<uint16_t>(gloFreq[prn] + 7) : 0;
            o.dPsr = psr;
            o.fPsrStd = 0.5f;
            o.dAdr = adr;
            o.fAdrStd = 0.01f;
            // The engine takes the Doppler as a range rate (positive when receding).
            o.fDoppler = static_cast<float>(-dop);
            o.fCn0 = static_cast<float>(cn0);
            // Signals are taken as tracked for a minute before the file starts.
            o.fLockTime = static_cast<float>(60.0 + sow - firstSeen[key]);
            o.uiTrackStatus = 0x1000 | (bPhase ? 0xC00u : 0u) | (sysField << 16) | (sig << 21);
        }
    }
};
}  // namespace rinexobs

#endif
