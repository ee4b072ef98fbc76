// Test helper: the RINEX reader's view of an observation file kept whole
// (types, GLONASS frequency numbers, approximate position, epochs of flag 0),
// and a recorded epoch turned into the receiver's range epoch.
#ifndef ZOL_RTCM_TESTS_RINEXOBSFILE_H
#define ZOL_RTCM_TESTS_RINEXOBSFILE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devices/testsupport/RinexRangeEpochs.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/rinex/RinexObs.h"

namespace rinextest
{
// A satellite's values by observation code ("C1C"), in the order of the
// codes, as a std::map gives them (find, count, at, [], iteration) but kept
// in one sorted array: the comparisons read whole recordings of tens of
// thousands of satellite epochs, and a tree node per value made the
// sanitized test programs spend most of their time allocating and freeing.
template <typename T>
class CodeValues {
public:
    using value_type = std::pair<std::string, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    void reserve(size_t n) { m_items.reserve(n); }

    iterator find(const std::string& code)
    {
        const iterator it = LowerBound(code);
        return it != m_items.end() && it->first == code ? it : m_items.end();
    }
    const_iterator find(const std::string& code) const { return const_cast<CodeValues*>(this)->find(code); }
    size_t count(const std::string& code) const { return find(code) == end() ? 0 : 1; }
    const T& at(const std::string& code) const
    {
        const const_iterator it = find(code);
        if (it == end()) throw std::out_of_range("no observation " + code);
        return it->second;
    }
    T& operator[](const std::string& code)
    {
        iterator it = LowerBound(code);
        if (it == m_items.end() || it->first != code) it = m_items.insert(it, value_type(code, T()));
        return it->second;
    }

private:
    iterator LowerBound(const std::string& code)
    {
        return std::lower_bound(m_items.begin(), m_items.end(), code,
                                [](const value_type& v, const std::string& c) { return v.first < c; });
    }

    std::vector<value_type> m_items;
};

struct RinexSat {
    char sys;
    int prn;
    CodeValues<double> val; // "C1C" -> value
    CodeValues<int> lli;    // "L1C" -> loss-of-lock indicator, where one is written
};

struct RinexEpoch {
    int y, mo, d, h, mi;  // calendar time (GPS time scale)
    double s;
    int week;             // GPS week and milliseconds of week
    uint32_t ms;
    std::vector<RinexSat> sats;
};

struct Rinex {
    std::map<char, std::vector<std::string>> types;
    std::map<int, int> gloFreq;
    double approx[3] = {0, 0, 0};
    std::vector<RinexEpoch> epochs;
};

// Days since 1980-01-06 to a civil date (the inverse of the reader's count).
inline void CivilFromGpsDays(long days, int* y, int* m, int* d)
{
    const long z = days + 3657 + 719468;  // days since 0000-03-01
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

// Reads the epochs of flag 0 (at most maxEpochs) through the RINEX reader.
inline bool ReadRinex(const std::string& path, Rinex* r, size_t maxEpochs = 100000)
{
    rinex::ObsReader reader(nullptr);
    if (!reader.Open(path)) return false;
    const rinex::ObsHeader& h = reader.Header();
    r->types = h.mTypes;
    r->gloFreq = h.mGloFreq;
    for (int i = 0; i < 3; ++i) r->approx[i] = h.adApproxXyz[i];
    rinex::ObsEpoch ep;
    while (r->epochs.size() < maxEpochs && reader.Next(ep)) {
        if (ep.iFlag != 0) continue;
        RinexEpoch e;
        e.week = ep.iWeek;
        e.ms = static_cast<uint32_t>(ep.llMsOfWeek);
        const long day = static_cast<long>(ep.dSow / 86400.0);
        CivilFromGpsDays(7L * ep.iWeek + day, &e.y, &e.mo, &e.d);
        const double tod = ep.dSow - 86400.0 * static_cast<double>(day);
        e.h = static_cast<int>(tod / 3600.0);
        e.mi = static_cast<int>((tod - 3600.0 * e.h) / 60.0);
        e.s = tod - 3600.0 * e.h - 60.0 * e.mi;
        const auto& types = h.mTypes;
        e.sats.reserve(ep.aSat.size());
        for (const rinex::SatObs& sat : ep.aSat) {
            RinexSat s;
            s.sys = sat.cSys;
            s.prn = sat.iPrn;
            const auto t = types.find(s.sys);
            if (t != types.end()) s.val.reserve(t->second.size());
            for (size_t k = 0; t != types.end() && k < t->second.size() && k < sat.aValue.size(); ++k)
                if (sat.aValue[k].bPresent) {
                    s.val[t->second[k]] = sat.aValue[k].dValue;
                    if (sat.aValue[k].iLli >= 0) s.lli[t->second[k]] = sat.aValue[k].iLli;
                }
            e.sats.push_back(std::move(s));
        }
        r->epochs.push_back(std::move(e));
    }
    return true;
}

// GPS week and milliseconds of a recorded epoch.
inline void GpsTime(const RinexEpoch& e, int* week, uint32_t* ms)
{
    *week = e.week;
    *ms = e.ms;
}

// The values of one epoch of an observation file (n = 1 the first), by
// satellite ("G05") and code ("C1C"), with the header's codes per system and
// approximate position; no satellites when the file cannot be read or has
// fewer epochs.
struct EpochValues {
    std::map<char, std::vector<std::string>> types;
    double approx[3] = {0, 0, 0};
    std::map<std::string, std::map<std::string, double>> sats;
};

inline EpochValues ReadEpochValues(const std::string& path, int n)
{
    EpochValues out;
    rinex::ObsReader reader(nullptr);
    if (!reader.Open(path)) return out;
    out.types = reader.Header().mTypes;
    for (int i = 0; i < 3; ++i) out.approx[i] = reader.Header().adApproxXyz[i];
    rinex::ObsEpoch ep;
    for (int i = 1; i <= n; ++i)
        if (!reader.Next(ep)) return out;
    for (const rinex::SatObs& sat : ep.aSat) {
        char id[8];
        std::snprintf(id, sizeof id, "%c%02d", sat.cSys, sat.iPrn);
        const std::vector<std::string>& codes = out.types[sat.cSys];
        for (size_t k = 0; k < sat.aValue.size() && k < codes.size(); ++k)
            if (sat.aValue[k].bPresent) out.sats[id][codes[k]] = sat.aValue[k].dValue;
    }
    return out;
}

// A recorded epoch as the receiver's range epoch: for each satellite (GPS,
// GLONASS, Galileo, BDS), every band of `codes` (items with `sys` and RINEX
// `rinex` band such as "1C") whose code and phase are both recorded, in the
// order of `codes`, numbered and typed as rinexobs::Reader does it
// (rinex::SatIndexOf, rinexobs::SignalOf); locked, lock time 600 s, C/N0 40
// dB-Hz where none is recorded, the Doppler negated (the receiver's grows
// with the range).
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
        if (s.sys != 'G' && s.sys != 'R' && s.sys != 'E' && s.sys != 'C') continue;
        const unsigned sat = rinex::SatIndexOf(s.sys, s.prn);
        if (sat == 0) continue;
        for (const auto& c : codes) {
            if (c.sys != s.sys || n >= MAX_RANGE_OBS) continue;
            const std::string band = c.rinex;
            uint32_t type = 0, sys = 0;
            if (!rinexobs::SignalOf(s.sys, "C" + band, type, sys)) continue;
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
            o.uiTrackStatus = (sys << 16) | (type << 21) | 0x1C00u;
        }
    }
    e->uiObsCount = n;
}

} // namespace rinextest

#endif
