// Observation epochs of a RINEX file for the tests, read by the RINEX reader
// and turned into the range-log form that the engines take in.
#ifndef PVT_TESTS_RINEXRANGEEPOCHS_H
#define PVT_TESTS_RINEXRANGEEPOCHS_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "gnss/obs/ObsRecords.h"
#include "gnss/rinex/RinexCodes.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"

namespace rinexobs
{
// The baseband's observation entries of an epoch (as the replay device's
// converter makes them from a RINEX epoch) turned into the range epoch the
// receiver's intake hands on: QZSS, which the baseband numbers 193-197, as
// 33-37 in the GPS system field (other QZSS entries left out), at most
// MAX_RANGE_OBS entries.
inline void ToRangeEpoch(int week, int64_t msOfWeek, const std::vector<StRangeObs_t>& baseband, StRangeEpoch_t& ep)
{
    std::memset(&ep, 0, sizeof(ep));
    ep.stHeader.aucSync[0] = 0xAA;
    ep.stHeader.aucSync[1] = 0x44;
    ep.stHeader.aucSync[2] = 0x12;
    ep.stHeader.ucHeaderLen = 28;
    ep.stHeader.usWeek = static_cast<uint16_t>(week);
    ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(msOfWeek);
    for (const StRangeObs_t& o : baseband) {
        if (ep.uiObsCount >= MAX_RANGE_OBS) break;
        StRangeObs_t x = o;
        if (((x.uiTrackStatus >> 16) & 7u) == 5u) {
            if (x.usSatIndex < 193 || x.usSatIndex > 197) continue;
            x.usSatIndex = static_cast<uint16_t>(x.usSatIndex - 160);
            x.uiTrackStatus &= ~(7u << 16);
        }
        ep.astObs[ep.uiObsCount++] = x;
    }
}

// Range-log signal type (from the project's RINEX code table) and system
// field of a RINEX code observation; false for codes the engines here do not
// take.
inline bool SignalOf(char sys, const std::string& code, uint32_t& sig, uint32_t& sysField)
{
    using Codes = std::vector<std::string>;
    static const Codes gps = {"C1C", "C2W", "C2L", "C5Q"};
    static const Codes glo = {"C1C", "C2C"};
    static const Codes gal = {"C1C", "C7Q", "C5Q"};
    static const Codes bds = {"C2I", "C7I", "C6I"};
    const Codes* m = nullptr;
    switch (sys) {
    case 'G': m = &gps; sysField = 0; break;
    case 'J': m = &gps; sysField = 5; break;
    case 'R': m = &glo; sysField = 1; break;
    case 'E': m = &gal; sysField = 3; break;
    case 'C': m = &bds; sysField = 4; break;
    default: return false;
    }
    if (std::find(m->begin(), m->end(), code) == m->end()) return false;
    const rinex::SignalCode* r = rinex::FindSignalCode(sys, code);
    if (r == nullptr || r->iSigType == rinex::kNoSignalType) return false;
    sig = static_cast<uint32_t>(r->iSigType);
    return true;
}

struct Reader {
    rinex::ObsReader reader{nullptr};

    bool Open(const std::string& path)
    {
        m_plans.clear();
        m_firstSeen.clear();
        return reader.Open(path);
    }

    // Next epoch; false at the end of the file.
    bool Next(StRangeEpoch_t& ep)
    {
        if (!reader.Next(m_epoch)) return false;
        const rinex::ObsEpoch& e = m_epoch;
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
        const Plan* plan = PlanOf(sys);
        if (q == 0 || plan == nullptr) return;
        auto field = [&](size_t k, double& v) {
            if (k >= sat.aValue.size() || !sat.aValue[k].bPresent) return false;
            v = sat.aValue[k].dValue;
            return true;
        };
        const auto glo = reader.Header().mGloFreq.find(prn);
        const int gloFreq = glo != reader.Header().mGloFreq.end() ? glo->second : 0;
        for (const Signal& s : plan->signals) {
            double psr = 0.0, adr = 0.0, dop = 0.0, cn0 = 0.0;
            if (!field(s.code, psr) || psr <= 0.0) continue;
            bool bPhase = false;
            for (const Companion& c : s.companions) {
                if (c.kind == 'L') bPhase = field(c.index, adr) && adr != 0.0;
                else if (c.kind == 'D') field(c.index, dop);
                else field(c.index, cn0);
            }
            if (ep.uiObsCount >= MAX_RANGE_OBS) return;
            // Lock time counts from the first epoch of the run with this
            // satellite and code.
            const uint64_t key = (static_cast<uint64_t>(static_cast<unsigned char>(sys)) << 48) |
                                 (static_cast<uint64_t>(static_cast<uint32_t>(prn)) << 16) | s.codeId;
            const double first = m_firstSeen.emplace(key, sow).first->second;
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
            o.fLockTime = static_cast<float>(60.0 + sow - first);
            o.uiTrackStatus = 0x1000 | (bPhase ? 0xC00u : 0u) | (s.sysField << 16) | (s.sig << 21);
        }
    }

private:
    // A phase, Doppler or strength value of a code's band and attribute.
    struct Companion {
        size_t index;
        char kind; // 'L', 'D' or 'S'
    };
    // A code observation the engines take, with its companions in header
    // order (a later one of a kind wins).
    struct Signal {
        size_t code;
        uint32_t codeId; // the first header index of the same code
        uint32_t sig, sysField;
        std::vector<Companion> companions;
    };
    struct Plan {
        std::vector<Signal> signals;
    };

    // The signals of a system's header codes, worked out on first use; null
    // when the header has no codes for the system.
    const Plan* PlanOf(char sys)
    {
        auto it = m_plans.find(sys);
        if (it != m_plans.end()) return it->second.get();
        const auto types = reader.Header().mTypes.find(sys);
        std::unique_ptr<Plan> plan;
        if (types != reader.Header().mTypes.end()) {
            plan = std::make_unique<Plan>();
            const std::vector<std::string>& t = types->second;
            for (size_t k = 0; k < t.size(); ++k) {
                if (t[k][0] != 'C') continue;
                Signal s{};
                if (!SignalOf(sys, t[k], s.sig, s.sysField)) continue;
                s.code = k;
                s.codeId = static_cast<uint32_t>(std::find(t.begin(), t.end(), t[k]) - t.begin());
                for (size_t j = 0; j < t.size(); ++j) {
                    if (t[j].substr(1) != t[k].substr(1)) continue;
                    if (t[j][0] == 'L' || t[j][0] == 'D' || t[j][0] == 'S') s.companions.push_back({j, t[j][0]});
                }
                plan->signals.push_back(std::move(s));
            }
        }
        return (m_plans[sys] = std::move(plan)).get();
    }

    rinex::ObsEpoch m_epoch;
    std::map<char, std::unique_ptr<Plan>> m_plans;
    // Per satellite and code: time the signal was first seen in the run (lock time).
    std::unordered_map<uint64_t, double> m_firstSeen;
};
}  // namespace rinexobs

#endif
