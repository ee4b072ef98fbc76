// Observation epochs of a RINEX file for the tests, read by the RINEX reader
// and turned into the range-log form that the engines take in.
#ifndef PVT_TESTS_RINEXRANGEEPOCHS_H
#define PVT_TESTS_RINEXRANGEEPOCHS_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "obs/ObsRecords.h"
#include "rinex/RinexNav.h"
#include "rinex/RinexObs.h"

namespace rinexobs
{
// Range-log signal type and system field of a RINEX code observation;
// false for codes the engines do not take.
inline bool SignalOf(char sys, const std::string& code, uint32_t& sig, uint32_t& sysField)
{
    static const std::map<std::string, uint32_t> gps = {{"C1C", 0}, {"C2W", 9}, {"C2L", 17}, {"C5Q", 14}};
    static const std::map<std::string, uint32_t> glo = {{"C1C", 0}, {"C2C", 5}};
    static const std::map<std::string, uint32_t> gal = {{"C1C", 2}, {"C7Q", 17}, {"C5Q", 12}};
    static const std::map<std::string, uint32_t> bds = {{"C2I", 0}, {"C7I", 17}, {"C6I", 21}};
    const std::map<std::string, uint32_t>* m = nullptr;
    switch (sys) {
    case 'G': m = &gps; sysField = 0; break;
    case 'J': m = &gps; sysField = 5; break;
    case 'R': m = &glo; sysField = 1; break;
    case 'E': m = &gal; sysField = 3; break;
    case 'C': m = &bds; sysField = 4; break;
    default: return false;
    }
    auto it = m->find(code);
    if (it == m->end()) return false;
    sig = it->second;
    return true;
}

struct Reader {
    rinex::ObsReader reader{nullptr};
    // Per satellite and code: time the signal was first seen in the run (lock time).
    std::map<std::string, double> firstSeen;

    bool Open(const std::string& path) { return reader.Open(path); }

    // Next epoch; false at the end of the file.
    bool Next(StRangeEpoch_t& ep)
    {
        rinex::ObsEpoch e;
        if (!reader.Next(e)) return false;
        std::memset(&ep, 0, sizeof(ep));
        ep.stHeader.aucSync[0] = 0xAA;
        ep.stHeader.aucSync[1] = 0x44;
        ep.stHeader.aucSync[2] = 0x12;
        ep.stHeader.ucHeaderLen = 28;
        ep.stHeader.usWeek = static_cast<uint16_t>(e.iWeek);
        ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(e.llMsOfWeek);
        for (const rinex::SatObs& sat : e.aSat) AddSatellite(sat, e.dSow, ep);
        return true;
    }

    void AddSatellite(const rinex::SatObs& sat, double sow, StRangeEpoch_t& ep)
    {
        const char sys = sat.cSys;
        const int prn = sat.iPrn;
        const unsigned q = rinex::SatIndexOf(sys, prn);
        const auto types = reader.Header().mTypes.find(sys);
        if (q == 0 || types == reader.Header().mTypes.end()) return;
        const std::vector<std::string>& t = types->second;
        auto field = [&](size_t k, double& v) {
            if (k >= sat.aValue.size() || !sat.aValue[k].bPresent) return false;
            v = sat.aValue[k].dValue;
            return true;
        };
        const auto glo = reader.Header().mGloFreq.find(prn);
        const int gloFreq = glo != reader.Header().mGloFreq.end() ? glo->second : 0;
        char id[8];
        std::snprintf(id, sizeof id, "%c%02d", sys, prn);
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k][0] != 'C') continue;
            uint32_t sig = 0, sysField = 0;
            if (!SignalOf(sys, t[k], sig, sysField)) continue;
            double psr = 0.0, adr = 0.0, dop = 0.0, cn0 = 0.0;
            if (!field(k, psr) || psr <= 0.0) continue;
            bool bPhase = false;
            for (size_t j = 0; j < t.size(); ++j) {
                if (t[j].substr(1) != t[k].substr(1)) continue;
                if (t[j][0] == 'L') bPhase = field(j, adr) && adr != 0.0;
                else if (t[j][0] == 'D') field(j, dop);
                else if (t[j][0] == 'S') field(j, cn0);
            }
            if (ep.uiObsCount >= MAX_RANGE_OBS) return;
            const std::string key = id + t[k];
            if (firstSeen.count(key) == 0) firstSeen[key] = sow;
            StRangeObs_t& o = ep.astObs[ep.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(q);
            o.usGloFreq = sys == 'R' ? static_cast<uint16_t>(gloFreq + 7) : 0;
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
