#include "devices/zolbaseband/ObsConverter.h"
#include "gnss/time/EpochStep.h"

#include <cmath>
#include <cstring>
#include "gnss/constants/GnssConstants.h"
#include "gnss/rinex/RinexCodes.h"

namespace zolbb {

namespace {
constexpr float kNominalCn0_dBHz = 45.0f;

uint32_t SystemField(char sys)
{
    switch (sys) {
    case 'G': return 0;
    case 'R': return 1;
    case 'S': return 2;
    case 'E': return 3;
    case 'C': return 4;
    case 'J': return 5;
    default: return 7;
    }
}

double Frequency(char sys, char band, int k)
{
    switch (sys) {
    case 'G':
    case 'J':
        return band == '1' ? kGpsL1_Hz : band == '2' ? kGpsL2_Hz : band == '5' ? kGpsL5_Hz : 0.0;
    case 'R':
        return band == '1' ? GloG1Frequency_Hz(k) : band == '2' ? GloG2Frequency_Hz(k) : 0.0;
    case 'E':
        return band == '1' ? kGpsL1_Hz : band == '5' ? kGpsL5_Hz : band == '7' ? kGalileoE5b_Hz : 0.0;
    case 'C':
        return band == '2' ? kBdsB1I_Hz : band == '7' ? kGalileoE5b_Hz : band == '6' ? kBdsB3I_Hz
               : band == '1' ? kGpsL1_Hz : band == '5' ? kGpsL5_Hz : 0.0;
    default:
        return 0.0;
    }
}

bool IsBdsGeo(int prn) { return (prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63); }

}  // namespace

unsigned BasebandSatIndex(char sys, int prn)
{
    switch (sys) {
    case 'G': return (prn >= 1 && prn <= 32) ? static_cast<unsigned>(prn) : 0;
    case 'J': return (prn >= 1 && prn <= 5) ? static_cast<unsigned>(192 + prn) : 0;
    case 'R': return (prn >= 1 && prn <= 24) ? static_cast<unsigned>(37 + prn) : 0;
    case 'E': return (prn >= 1 && prn <= 36) ? static_cast<unsigned>(74 + prn) : 0;
    case 'C': return (prn >= 1 && prn <= 63) ? static_cast<unsigned>(160 + prn) : 0;
    default: return 0;
    }
}

bool LookupSignal(char sys, int prn, const std::string& code, int glo_k, SignalInfo& out)
{
    // The one code table of every RINEX reader (codes in the spelling the
    // reader gives them).
    const rinex::SignalCode* r = rinex::FindSignalCode(sys, code);
    if (r == nullptr || r->iSigType == rinex::kNoSignalType) return false;
    out.uiSystem = SystemField(sys);
    const int type = sys == 'C' && IsBdsGeo(prn) ? rinex::BdsGeoSignalType(r->iSigType) : r->iSigType;
    out.uiSigType = static_cast<uint32_t>(type);
    out.dFreq_Hz = Frequency(sys, code[1], glo_k);
    return out.dFreq_Hz > 0.0;
}

void ObsConverter::ReportOnce(const std::string& key, int level, const std::string& text)
{
    if (!m_reported[key] && m_report) {
        m_reported[key] = true;
        m_report(level, text);
    }
}

namespace {

// Lock time of a carrier at its first sighting: the file's epoch interval,
// else the time since the file's previous epoch, else one second.
double FirstSightLock_s(const rinex::ObsHeader& hdr, double t, double tPrev)
{
    if (hdr.dInterval > 0.0) return hdr.dInterval;
    if (tPrev >= 0.0 && t > tPrev) return t - tPrev;
    return 1.0;
}

}  // namespace

void ObsConverter::Reset()
{
    m_state.clear();
    m_dLastEpoch_s = -1.0;
}

void ObsConverter::Convert(const rinex::ObsEpoch& ep, const rinex::ObsHeader& hdr, ConvertedEpoch& out)
{
    out.iWeek = ep.iWeek;
    out.llMsOfWeek = ep.llMsOfWeek;
    out.aObs.clear();
    out.adWavelength_m.clear();
    out.iDropped = 0;
    const double t = ep.iWeek * kSecondsPerWeek_s + ep.dSow;
    if (m_dLastEpoch_s >= 0.0 && StepOfEpoch(t, m_dLastEpoch_s) == EpochStep::Late) {
        // An epoch the recording's receiver queued behind a newer one: it
        // carries what its signals had, and the tracking of the newer epochs
        // goes on as if it had not come (its locks are not restarted).
        const std::map<std::string, SignalState> kept = m_state;
        const double keptLast = m_dLastEpoch_s;
        ConvertInOrder(ep, hdr, t, out);
        m_state = kept;
        m_dLastEpoch_s = keptLast;
        return;
    }
    if (m_dLastEpoch_s >= 0.0 && t <= m_dLastEpoch_s) Reset();
    ConvertInOrder(ep, hdr, t, out);
}

void ObsConverter::ConvertInOrder(const rinex::ObsEpoch& ep, const rinex::ObsHeader& hdr, double t,
                                  ConvertedEpoch& out)
{
    const double tPrev = m_dLastEpoch_s;

    for (const rinex::SatObs& sat : ep.aSat) {
        auto itTypes = hdr.mTypes.find(sat.cSys);
        if (itTypes == hdr.mTypes.end()) continue;
        const std::vector<std::string>& types = itTypes->second;
        const unsigned q = BasebandSatIndex(sat.cSys, sat.iPrn);
        if (q == 0) {
            ReportOnce(std::string("sat") + sat.cSys + std::to_string(sat.iPrn), 5,
                       std::string("satellite ") + sat.cSys + std::to_string(sat.iPrn) +
                           " has no place in the receiver's numbering; its observations are skipped");
            continue;
        }
        int k = 0;
        if (sat.cSys == 'R') {
            auto it = m_gloFreq.find(sat.iPrn);
            if (it == m_gloFreq.end()) {
                ReportOnce("glofreq" + std::to_string(sat.iPrn), 3,
                           "GLONASS R" + std::to_string(sat.iPrn) +
                               " has no frequency number in the files; its observations are skipped");
                continue;
            }
            k = it->second;
        }
        for (size_t c = 0; c < types.size() && c < sat.aValue.size(); ++c) {
            const std::string& code = types[c];
            if (code.size() != 3 || code[0] != 'C') continue;
            const rinex::ObsValue& psr = sat.aValue[c];
            if (!psr.bPresent || psr.dValue == 0.0) continue;
            SignalInfo sig;
            if (!LookupSignal(sat.cSys, sat.iPrn, code, k, sig)) {
                ReportOnce(std::string("code") + sat.cSys + code, 5,
                           std::string("observation code ") + sat.cSys + " " + code +
                               " has no baseband signal; it is not replayed");
                continue;
            }
            const rinex::ObsValue* adr = nullptr;
            const rinex::ObsValue* dop = nullptr;
            const rinex::ObsValue* snr = nullptr;
            for (size_t j = 0; j < types.size() && j < sat.aValue.size(); ++j) {
                if (types[j].size() != 3 || types[j].compare(1, 2, code, 1, 2) != 0) continue;
                if (types[j][0] == 'L') adr = &sat.aValue[j];
                else if (types[j][0] == 'D') dop = &sat.aValue[j];
                else if (types[j][0] == 'S') snr = &sat.aValue[j];
            }
            const double lambda = kSpeedOfLight_mps / sig.dFreq_Hz;
            const std::string key = std::string(1, sat.cSys) + std::to_string(sat.iPrn) + code;
            const bool bFirstSight = m_state.find(key) == m_state.end();
            SignalState& st = m_state[key];
            const bool bPhase = adr != nullptr && adr->bPresent && adr->dValue != 0.0;
            const bool bSlip = bPhase && adr->iLli >= 0 && (adr->iLli & 1) != 0;
            const bool bContinued = tPrev >= 0.0 && st.dLastTime_s == tPrev;
            // A phase the file leaves blank while the code goes on, and brings
            // back without a loss-of-lock flag, was tracked through as the
            // recording's receiver says: its lock goes on (0 while blank). A
            // loss of lock the file flags, or a gap of the whole signal,
            // restarts it; so does a phase that never came since the start.
            if (!bContinued || bSlip || (!bPhase && !st.bPhaseSeen)) st.dLockStart_s = t;
            // A recording says nothing of how long a signal was tracked before
            // it first shows in the file: its carrier counts as tracked for one
            // epoch interval, so that the first epoch's carrier is usable.
            if (bFirstSight && bPhase && !bSlip) st.dLockStart_s = t - FirstSightLock_s(hdr, t, tPrev);
            if (!bContinued) st.bPhaseSeen = false;
            if (bPhase) st.bPhaseSeen = true;

            StRangeObs_t o;
            std::memset(&o, 0, sizeof(o));
            o.usSatIndex = static_cast<uint16_t>(q);
            o.usGloFreq = static_cast<uint16_t>(sat.cSys == 'R' ? k + 7 : 0);
            o.dPsr = psr.dValue;
            o.fPsrStd = 0.5f;
            o.dAdr = bPhase ? adr->dValue : 0.0;
            o.fAdrStd = 0.01f;
            uint32_t status = kStatusCodeLock | (sig.uiSystem << 16) | (sig.uiSigType << 21);
            if (bPhase) status |= kStatusPhaseLock;
            if (dop != nullptr && dop->bPresent) {
                o.fDoppler = static_cast<float>(-dop->dValue);
            } else {
                status |= kStatusDopplerDerived;
                const double dt = t - tPrev;
                if (bContinued && dt > 0.0 && bPhase && st.bLastAdr && !bSlip) {
                    o.fDoppler = static_cast<float>((o.dAdr - st.dLastAdr) / dt);
                    ReportOnce("derive" + std::string(1, sat.cSys) + code, 5,
                               std::string("no Doppler for ") + sat.cSys + " " + code +
                                   " in the file: derived from the carrier-phase change between epochs "
                                   "(from the code after a slip)");
                } else if (bContinued && dt > 0.0) {
                    o.fDoppler = static_cast<float>((o.dPsr - st.dLastPsr) / dt / lambda);
                } else {
                    o.fDoppler = 0.0f;
                }
            }
            if (snr != nullptr && snr->bPresent) {
                o.fCn0 = static_cast<float>(snr->dValue);
            } else {
                // Without a signal strength in the file the baseband still
                // reports one: a nominal 45 dB-Hz, so that the engines, which
                // drop weak signals, take the observation as the file gives it.
                const int ssi = bPhase && adr->iSsi > 0 ? adr->iSsi : psr.iSsi;
                o.fCn0 = ssi > 0 ? static_cast<float>(ssi * 6) : kNominalCn0_dBHz;
            }
            o.fLockTime = bPhase ? static_cast<float>(t - st.dLockStart_s) : 0.0f;
            o.uiTrackStatus = status;

            st.dLastTime_s = t;
            st.dLastPsr = o.dPsr;
            st.dLastAdr = o.dAdr;
            st.bLastAdr = bPhase;

            if (out.aObs.size() >= MAX_RANGE_OBS) {
                ++out.iDropped;
                continue;
            }
            out.aObs.push_back(o);
            out.adWavelength_m.push_back(lambda);
        }
    }
    m_dLastEpoch_s = t;
}

void CarryForward(const ConvertedEpoch& in, int64_t dt_ms, ConvertedEpoch& out)
{
    out = in;
    int64_t ms = in.llMsOfWeek + dt_ms;
    out.iWeek = in.iWeek;
    while (ms >= 604800000LL) {
        ms -= 604800000LL;
        ++out.iWeek;
    }
    out.llMsOfWeek = ms;
    const double dt = static_cast<double>(dt_ms) * 0.001;
    unsigned lastSat = 0;
    double step_m = 0.0;
    for (size_t i = 0; i < out.aObs.size(); ++i) {
        StRangeObs_t& o = out.aObs[i];
        const double lambda = out.adWavelength_m[i];
        // The satellite's first signal sets the range step of all its signals.
        if (i == 0 || o.usSatIndex != lastSat) {
            step_m = static_cast<double>(o.fDoppler) * lambda * dt;
            lastSat = o.usSatIndex;
        }
        o.dPsr += step_m;
        if (o.dAdr != 0.0) o.dAdr += step_m / lambda;
        if (o.fLockTime > 0.0f || (o.uiTrackStatus & kStatusPhaseLock) != 0)
            o.fLockTime = static_cast<float>(o.fLockTime + dt);
    }
}

}  // namespace zolbb
