// Test helper: a small reader of RINEX 3 observation files (types, GLONASS
// frequency numbers, approximate position, epochs of flag 0), and a recorded
// epoch turned into the receiver's range epoch.
#ifndef ZOL_RTCM_TESTS_RINEXOBSFILE_H
#define ZOL_RTCM_TESTS_RINEXOBSFILE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "obs/ObsRecords.h"

namespace rinextest
{
struct RinexSat {
    char sys;
    int prn;
    std::map<std::string, double> val; // "C1C" -> value
    std::map<std::string, int> lli;    // "L1C" -> loss-of-lock indicator, where one is written
};

struct RinexEpoch {
    int y, mo, d, h, mi;
    double s;
    std::vector<RinexSat> sats;
};

struct Rinex {
    std::map<char, std::vector<std::string>> types;
    std::map<int, int> gloFreq;
    double approx[3] = {0, 0, 0};
    std::vector<RinexEpoch> epochs;
};

inline bool ReadRinex(const std::string& path, Rinex* r, size_t maxEpochs = 100000)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    char lastSys = ' ';
    while (std::getline(in, line)) {
        const std::string label = line.size() > 60 ? line.substr(60) : "";
        if (label.find("SYS / # / OBS TYPES") == 0) {
            if (line[0] != ' ') lastSys = line[0];
            for (size_t p = 7; p + 3 <= 58; p += 4)
                if (line.substr(p, 3) != "   ") r->types[lastSys].push_back(line.substr(p, 3));
        } else if (label.find("GLONASS SLOT / FRQ #") == 0) {
            for (size_t p = 4; p + 7 <= 60; p += 7) {
                const std::string s = line.substr(p, 7);
                if (s[0] != 'R') continue;
                r->gloFreq[std::atoi(s.substr(1, 2).c_str())] = std::atoi(s.substr(3).c_str());
            }
        } else if (label.find("APPROX POSITION XYZ") == 0) {
            std::sscanf(line.c_str(), "%lf %lf %lf", &r->approx[0], &r->approx[1], &r->approx[2]);
        } else if (label.find("END OF HEADER") == 0) {
            break;
        }
    }
    while (std::getline(in, line) && r->epochs.size() < maxEpochs) {
        if (line.empty() || line[0] != '>') continue;
        RinexEpoch e;
        int flag = 0, n = 0;
        if (std::sscanf(line.c_str() + 1, "%d %d %d %d %d %lf %d %d", &e.y, &e.mo, &e.d, &e.h, &e.mi, &e.s, &flag, &n) != 8)
            continue;
        for (int i = 0; i < n && std::getline(in, line); ++i) {
            RinexSat s;
            s.sys = line[0];
            s.prn = std::atoi(line.substr(1, 2).c_str());
            const auto& t = r->types[s.sys];
            for (size_t k = 0; k < t.size(); ++k) {
                if (line.size() < 3 + 16 * k + 14) break;
                const std::string f = line.substr(3 + 16 * k, 14);
                if (f.find_first_not_of(' ') == std::string::npos) continue;
                s.val[t[k]] = std::atof(f.c_str());
                if (line.size() > 3 + 16 * k + 14 && line[3 + 16 * k + 14] >= '0' && line[3 + 16 * k + 14] <= '9')
                    s.lli[t[k]] = line[3 + 16 * k + 14] - '0';
            }
            if (flag == 0) e.sats.push_back(s);
        }
        if (flag == 0) r->epochs.push_back(e);
    }
    return true;
}

// GPS week and milliseconds of a calendar time (GPS time scale).
inline void GpsTime(const RinexEpoch& e, int* week, uint32_t* ms)
{
    auto days = [](int y, int m, int d) {
        const int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
        return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
    };
    const long dd = days(e.y, e.mo, e.d) - days(1980, 1, 6);
    *week = static_cast<int>(dd / 7);
    *ms = static_cast<uint32_t>((dd % 7) * 86400000LL + (e.h * 3600LL + e.mi * 60LL) * 1000LL +
                                static_cast<int64_t>(std::llround(e.s * 1000.0)));
}

// A recorded epoch as the receiver's range epoch: for each satellite (GPS,
// GLONASS, Galileo, BDS), every code of `codes` (items with `sys`, RINEX
// `rinex` band such as "1C", and the receiver's signal `type`) whose code and
// phase are both recorded, in the order of `codes`; locked, lock time 600 s,
// C/N0 40 dB-Hz where none is recorded, the Doppler negated (the receiver's
// grows with the range).
template <class Codes>
void FillRangeEpoch(const RinexEpoch& r, const Rinex& file, const Codes& codes, StRangeEpoch_t* e)
{
    std::memset(e, 0, sizeof *e);
    int week = 0;
    uint32_t ms = 0;
    GpsTime(r, &week, &ms);
    e->stHeader.usWeek = static_cast<uint16_t>(week);
    e->stHeader.uiMsOfWeek = ms;
    e->stHeader.ucTimeStatus = 160;
    uint32_t n = 0;
    for (const RinexSat& s : r.sats) {
        int sat = 0;
        uint32_t sys = 0;
        if (s.sys == 'G') sat = s.prn, sys = 0;
        else if (s.sys == 'R') sat = 37 + s.prn, sys = 1;
        else if (s.sys == 'E') sat = 74 + s.prn, sys = 3;
        else if (s.sys == 'C') sat = 160 + s.prn, sys = 4;
        else continue;
        for (const auto& c : codes) {
            if (c.sys != s.sys || n >= MAX_RANGE_OBS) continue;
            const std::string band = c.rinex;
            auto C = s.val.find("C" + band), L = s.val.find("L" + band);
            if (C == s.val.end() || L == s.val.end()) continue;
            StRangeObs_t& o = e->astObs[n++];
            o.usSatIndex = static_cast<uint16_t>(sat);
            o.usGloFreq = static_cast<uint16_t>(s.sys == 'R' ? file.gloFreq.at(s.prn) + 7 : 0);
            o.dPsr = C->second;
            o.dAdr = L->second;
            auto D = s.val.find("D" + band), S = s.val.find("S" + band);
            o.fDoppler = static_cast<float>(D != s.val.end() ? -D->second : 0.0);
            o.fCn0 = static_cast<float>(S != s.val.end() ? S->second : 40.0);
            o.fLockTime = 600.0f;
            o.uiTrackStatus = (sys << 16) | (static_cast<uint32_t>(c.type) << 21) | 0x1C00u;
        }
    }
    e->uiObsCount = n;
}

} // namespace rinextest

#endif
