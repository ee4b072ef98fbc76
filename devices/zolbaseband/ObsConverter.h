// Turns RINEX observation epochs into the baseband's observation entries:
// the signal type and system of each observation code, tracking-status bits,
// lock time from the loss-of-lock indicators (a signal's first sighting in a
// file counts as one epoch interval of lock), C/N0, and a Doppler derived
// from the carrier phase (or the code after a slip) where the file has none.
//
// Doppler is given in the receiver's convention: Doppler x wavelength is the
// range rate (positive when the satellite moves away), the sign the engines
// take; a RINEX Doppler (positive when approaching) is negated.
#ifndef ZOLBASEBAND_OBSCONVERTER_H
#define ZOLBASEBAND_OBSCONVERTER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gnss/rinex/RinexObs.h"
#include "gnss/obs/ObsRecords.h"

namespace zolbb {

// Tracking-status bits the replay writes.
constexpr uint32_t kStatusPhaseLock = 0xC00;           // bits 10-11: usable carrier phase
constexpr uint32_t kStatusCodeLock = 0x1000;           // bit 12
constexpr uint32_t kStatusDopplerDerived = 1u << 19;   // Doppler derived by the replay, not measured

// Signal of one RINEX observation code: the baseband's signal type (status
// bits 21-25), system (bits 16-18) and carrier frequency.
struct SignalInfo {
    uint32_t uiSigType = 0;
    uint32_t uiSystem = 0;
    double dFreq_Hz = 0.0;
};

// False for codes the receiver has no signal type for. glo_k: GLONASS
// frequency number (used for the GLONASS carriers).
bool LookupSignal(char sys, int prn, const std::string& code, int glo_k, SignalInfo& out);

// Satellite number of the baseband (QZSS as 193-197, which the intake
// renumbers); 0 when the satellite has no place in it.
unsigned BasebandSatIndex(char sys, int prn);

// One converted epoch.
struct ConvertedEpoch {
    int iWeek = 0;
    int64_t llMsOfWeek = 0;
    std::vector<StRangeObs_t> aObs;
    std::vector<double> adWavelength_m;   // per entry of aObs
    int iDropped = 0;                     // signals beyond the 200 of one epoch
};

class ObsConverter {
public:
    explicit ObsConverter(rinex::Report report) : m_report(std::move(report)) {}

    // GLONASS frequency numbers by slot (from the observation header or the
    // navigation records).
    void SetGloFreq(const std::map<int, int>& m) { m_gloFreq = m; }

    // Converts one epoch with the header's observation codes. Epochs must come
    // in time order; a time going back restarts the lock times.
    void Convert(const rinex::ObsEpoch& ep, const rinex::ObsHeader& hdr, ConvertedEpoch& out);

    // Forgets the lock and phase history (used when the replay starts again).
    void Reset();

private:
    struct SignalState {
        double dLockStart_s = 0.0;
        double dLastTime_s = -1.0;   // -1: not seen in the last epoch
        double dLastPsr = 0.0;
        double dLastAdr = 0.0;
        bool bLastAdr = false;
        bool bPhaseSeen = false;     // a phase since the signal's lock last restarted
    };
    // The conversion of an epoch after the last one (or the first after a
    // reset): the signals' tracking runs on to time t.
    void ConvertInOrder(const rinex::ObsEpoch& ep, const rinex::ObsHeader& hdr, double t, ConvertedEpoch& out);
    void ReportOnce(const std::string& key, int level, const std::string& text);

    rinex::Report m_report;
    std::map<int, int> m_gloFreq;
    std::map<std::string, SignalState> m_state;   // "G05C1C"
    std::map<std::string, bool> m_reported;
    double m_dLastEpoch_s = -1.0;
};

// Moves an epoch forward by dt_ms as a baseband between two measurements
// would see it: the range step of each satellite (from its first signal's
// Doppler) is added to the pseudoranges and, in cycles, to the carrier
// phases; lock times grow.
void CarryForward(const ConvertedEpoch& in, int64_t dt_ms, ConvertedEpoch& out);

}  // namespace zolbb

#endif
