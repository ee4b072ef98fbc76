#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "rtcm/station/GloL2Signals.h"
#include "rtcm/rtcm3/Rtcm3Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "common/util/zol_util.h"

namespace {
constexpr double kLambdaL1 = kGpsL1Wavelength_m;
constexpr double kLambdaL2 = kGpsL2Wavelength_m;
constexpr double kLambdaL5 = kGpsL5Wavelength_m;
constexpr double kLambdaE5b = kGalileoE5bWavelength_m;
constexpr double kLambdaB1 = kBdsB1IWavelength_m;
constexpr double kLambdaB3 = kBdsB3IWavelength_m;

using rtcm3enc::Round;

// A value rounded into a signed field of `bits` bits, or the field's invalid
// value (its most negative number) when it does not fit: never wrapped.
int32_t FitSigned(double v, int bits)
{
    const double lim = std::ldexp(1.0, bits - 1) - 1.0;
    if (!(std::fabs(v) < lim + 0.5)) return static_cast<int32_t>(-(static_cast<int64_t>(1) << (bits - 1)));
    return static_cast<int32_t>(Round(v));
}

int SystemBits(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 16) & 7u); }
int SignalType(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 21) & 0x1Fu); }

// MSM system of a satellite number (system bits 2 for SBAS); -1 for none.
int MsmSystemOf(int sat, int systemBits)
{
    if (systemBits == 2) return (sat >= 120 && sat <= 158) ? MSM_SBAS : -1;
    if (sat >= 1 && sat <= 32) return MSM_GPS;
    if (sat >= 33 && sat <= 37) return MSM_QZS;
    if (sat >= 38 && sat <= 61) return MSM_GLO;
    if (sat >= 75 && sat <= 110) return MSM_GAL;
    if (sat >= 161 && sat <= 223) return MSM_BDS;
    return -1;
}

double GloL1(int k) { return GloG1Wavelength_m(k - 7); }
double GloL2(int k) { return GloG2Wavelength_m(k - 7); }

} // namespace

int Rtcm3MsmSatNumber(int system, int id)
{
    switch (system) {
    case MSM_GPS: return id <= 32 ? id : -1;
    case MSM_QZS: return id <= 5 ? id + 32 : -1;
    case MSM_GLO: return id <= 24 ? id + 37 : -1;
    case MSM_GAL: return id <= 36 ? id + 74 : -1;
    case MSM_BDS: return id <= 62 ? id + 160 : -1;
    case MSM_SBAS: return id <= 39 ? id + 119 : -1;
    default: return -1;
    }
}

// The signal table of the MSM writers: slot, signal ID (0: the slot is
// filled but announced by no switch) and wavelength of an observation type.
bool Rtcm3MsmSignal(int system, int type, int* slot, int* sigId, double* lambda, int gloFreqField)
{
    int s = -1, id = 0;
    double lam = 0.0;
    switch (system) {
    case MSM_GPS:
    case MSM_QZS:
        if (type == 0) { s = 0; id = 2; lam = kLambdaL1; }
        else if (type == 9) { s = 1; id = system == MSM_GPS ? 10 : 8; lam = kLambdaL2; }
        else if (type == 5) { s = 1; id = 0; lam = kLambdaL2; }
        else if (type == 17) { s = 2; id = 17; lam = kLambdaL2; }
        else if (type == 14 || type == 21) { s = 3; id = 23; lam = kLambdaL5; }
        break;
    case MSM_GLO:
        if (type == 0) { s = 0; id = 2; lam = GloL1(gloFreqField); }
        else if (type == 5 || type == 9 || type == 17) { s = 1; id = 9; lam = GloL2(gloFreqField); }
        else if (type == 14 || type == 21) { s = 2; id = 0; lam = 1.0; }
        // L2 C/A beside L2 P in a slot of its own: a station tracking both
        // sends both.
        else if (type == 1) { s = 3; id = 8; lam = GloL2(gloFreqField); }
        break;
    case MSM_GAL:
        if (type == 1) { s = 0; id = 4; lam = kLambdaL1; }
        else if (type == 2) { s = 0; id = 2; lam = kLambdaL1; }
        else if (type == 0) { s = 0; id = 0; lam = kLambdaL1; }
        else if (type == 5 || type == 9 || type == 17) { s = 1; id = 15; lam = kLambdaE5b; }
        else if (type == 12 || type == 14 || type == 21) { s = 2; id = 23; lam = kLambdaL5; }
        break;
    case MSM_BDS:
        // Types 4, 5 and 6: B1I, B2I and B3I of the geostationary satellites (D2 message).
        if (type == 0 || type == 4) { s = 0; id = 2; lam = kLambdaB1; }
        else if (type == 5 || type == 9 || type == 17) { s = 1; id = 14; lam = kLambdaE5b; }
        else if (type == 6 || type == 14 || type == 21) { s = 2; id = 8; lam = kLambdaB3; }
        else if (type == 8) { s = 3; id = 7; lam = kLambdaL1; }
        else if (type == 12) { s = 4; id = 19; lam = kLambdaL5; }
        break;
    case MSM_SBAS:
        if (type == 0) { s = 0; id = 2; lam = kLambdaL1; }
        break;
    default: break;
    }
    if (s < 0) return false;
    if (slot != nullptr) *slot = s;
    if (sigId != nullptr) *sigId = id;
    if (lambda != nullptr) *lambda = lam;
    return true;
}

int Rtcm3FinishFrame(uint8_t* frame, size_t bits)
{
    const size_t n = (bits + 7) / 8;
    if (frame == nullptr || n > RTCM3_MAX_PAYLOAD) return 0;
    frame[0] = 0xD3;
    frame[1] = static_cast<uint8_t>((n >> 8) & 0x03u);
    frame[2] = static_cast<uint8_t>(n & 0xFFu);
    CRTCMMsgV31Encoder::AppendCrc24q(bits, frame);
    return static_cast<int>(n) + RTCM3_FRAME_OVERHEAD;
}

int Rtcm3FinishWriter(uint8_t* out, int capacity, uint8_t* buf, const CBitWriter& w)
{
    if (out == nullptr || buf == nullptr || !w.Ok()) return 0;
    const size_t bits = w.Pos() - 24;
    const size_t n = (bits + 7) / 8;
    if (n > RTCM3_MAX_PAYLOAD || static_cast<int>(n) + RTCM3_FRAME_OVERHEAD > capacity) return 0;
    const int len = Rtcm3FinishFrame(buf, bits);
    if (len > 0) std::memcpy(out, buf, static_cast<size_t>(len));
    return len;
}

uint32_t CRTCMMsgV31Encoder::AppendCrc24q(size_t payloadBits, uint8_t* frame)
{
    const size_t n = (payloadBits + 7) / 8;
    // The fill bits of the last payload byte are zero.
    if (payloadBits % 8 != 0) frame[3 + n - 1] &= static_cast<uint8_t>(0xFF00u >> (payloadBits % 8));
    const uint32_t crc =
        static_cast<uint32_t>(crc24q_hash(0, reinterpret_cast<const char*>(frame), static_cast<int>(n + 3))) & 0xFFFFFFu;
    frame[n + 3] = static_cast<uint8_t>(crc >> 16);
    frame[n + 4] = static_cast<uint8_t>(crc >> 8);
    frame[n + 5] = static_cast<uint8_t>(crc);
    return crc;
}

int UraVarianceToIndex(double variance)
{
    static const double kTable[16] = {4.0,    7.84,    16.0,     32.49,    56.0,      127.69,    256.0,      1024.0,
                                      4096.0, 16384.0, 65536.0, 262144.0, 1048576.0, 4194304.0, 16777216.0, 67108864.0};
    for (int i = 0; i < 16; ++i)
        if (variance == kTable[i]) return i;
    return 0;
}

int CRTCMMsgV31Encoder::Close(uint8_t* out, int capacity, const CBitWriter& w)
{
    if (out == nullptr || !w.Ok()) return 0;
    const size_t bits = w.Pos() - 24;
    const size_t n = (bits + 7) / 8;
    if (n > RTCM3_MAX_PAYLOAD || static_cast<int>(n) + RTCM3_FRAME_OVERHEAD > capacity) return 0;
    return Rtcm3FinishFrame(out, bits);
}

CRTCMMsgV31Encoder::CRTCMMsgV31Encoder()
    : m_iStationId(0), m_iSmoothing(1), m_iGloSmoothing(1), m_dAntHeight(0.0), m_dAntEast(0.0), m_dAntNorth(0.0),
      m_stBaseAntenna(), m_stProduct(), m_iLeapSeconds(18), m_dClockTerm_m(0.0), m_dClockRate_mps(0.0), m_iPortLogCount(0), m_astPortLogs(),
      m_iClosingMsmLogId(0), m_iClosingObsLogId(0), m_stRefCoord(0.0, 0.0, 0.0), m_iRefValid(0), m_usEpochWeek(0),
      m_uiEpochMs(0)
{
    std::memset(m_aucLegacyL2Code, 0, sizeof m_aucLegacyL2Code);
    std::memset(m_adRangeRate_mps, 0, sizeof m_adRangeRate_mps);
    std::memset(m_aucRangeRateOk, 0, sizeof m_aucRangeRateOk);
    std::memset(m_aucRateSource, 0, sizeof m_aucRateSource);
    ResetEpoch();
}

double CRTCMMsgV31Encoder::ClockTermRate(const StRangeObs_t& o, double lam) const
{
    const int s = o.usSatIndex;
    if (s >= 0 && s < RTCM3_ENC_SATNUM && m_aucRangeRateOk[s] != 0) return m_adRangeRate_mps[s];
    // The Doppler's rate less the clock's drift: the same kind of number as
    // the other satellites' rates, so that the drift does not set this one
    // satellite apart.
    return static_cast<double>(o.fDoppler) * lam - m_dClockRate_mps;
}

int CRTCMMsgV31Encoder::NoteRateSource(const StRangeObs_t& o, double lam)
{
    const int s = o.usSatIndex;
    if (s < 0 || s >= RTCM3_ENC_SATNUM) return 0;
    const uint8_t now = m_aucRangeRateOk[s] != 0 ? 1 : 2;
    const uint8_t was = m_aucRateSource[s];
    m_aucRateSource[s] = now;
    if (was == 0 || was == now) return 0;
    // Code and phase move over the clock term with another kind of rate from
    // here on (the ephemeris came or went): they step by K/c times the
    // difference of the two rates, which a reader must take as a new lock.
    const double k = std::fabs(m_dClockTerm_m) / kSpeedOfLight_mps;
    if (now == 1)
        return k * std::fabs(m_adRangeRate_mps[s] - (static_cast<double>(o.fDoppler) * lam - m_dClockRate_mps)) > 0.002
                   ? 1
                   : 0;
    return k * 2000.0 > 0.002 ? 1 : 0; // the rate of the last epoch is gone: any clock term may step
}

void CRTCMMsgV31Encoder::ResetEpoch()
{
    m_usSatCount = 0;
    std::memset(m_ausSatList, 0, sizeof m_ausSatList);
    std::memset(m_aucSatSystem, 0, sizeof m_aucSatSystem);
    for (int i = 0; i < RTCM3_ENC_SATS; ++i) {
        for (int f = 0; f < 3; ++f) {
            m_aiPsrMod[i][f] = 0x80000;
            m_aiAmbiguity[i][f] = 0;
            m_adCodeRange[i][f] = 0.0;
            m_aiPhaseMinusCode[i][f] = 0x80000;
            m_aiPhaseMinusL1Code[i][f] = 0x80000;
            m_aiCodeMinusL1Code[i][f] = 0x2000;
            m_acCodeIndicator[i][f] = 0;
            m_ausLockIndicator[i][f] = 0;
            m_ausCnr[i][f] = 0;
        }
        m_ausGloFreqField[i][0] = m_ausGloFreqField[i][1] = 0;
    }
    for (int s = 0; s < RTCM3_ENC_SATNUM; ++s) {
        m_aiMsmIntMs[s] = 0xFF;
        m_aiGloFcn[s] = 0;
        m_aiMsmRoughRange[s] = 0;
        m_aiMsmRoughRate[s] = 0x2000;
        for (int j = 0; j < RTCM3_ENC_SLOTS; ++j) {
            m_acMsmCell[s][j] = 0;
            m_aiMsmFinePsr[s][j] = 0x4000;
            m_aiMsmFinePhase[s][j] = 0x200000;
            m_aiMsmLock[s][j] = 0;
            m_aiMsmCnr[s][j] = 0;
            m_aiMsmFineRate[s][j] = 0x4000;
            m_aiMsmFinePsrExt[s][j] = 0x80000;
            m_aiMsmFinePhaseExt[s][j] = 0x800000;
            m_aiMsmLockExt[s][j] = 0;
            m_aiMsmCnrExt[s][j] = 0;
        }
    }
    std::memset(m_acMsmSignalOn, 0, sizeof m_acMsmSignalOn);
    m_ausBdsPartSats[0] = m_ausBdsPartSats[1] = m_ausBdsPartSats[2] = 0;
    m_usBdsLastSat0 = m_usBdsLastSat1 = 161;
    m_usBdsPartCount = 0;
}

void CRTCMMsgV31Encoder::Encode(const StRangeEpoch_t* epoch, const CEphemeris* ephem, const CCoord* ref,
                                StRTCMLockTables_t* locks)
{
    if (epoch == nullptr || ephem == nullptr || epoch->uiObsCount > MAX_RANGE_OBS) return;
    if (ref != nullptr) {
        m_stRefCoord = *ref;
        m_iRefValid = 1;
    } else {
        m_iRefValid = 0;
    }
    if (locks != nullptr) {
        RtcmAlignPhaseToCode(locks, epoch);
        RtcmAlignPhaseOnLockReset(locks, epoch);
    }
    ResetEpoch();
    m_usEpochWeek = epoch->stHeader.usWeek;
    m_uiEpochMs = epoch->stHeader.uiMsOfWeek;

    int entry = -1;
    int rateStep = 0; // the current entry's clock-term motion changed its kind
    for (uint32_t i = 0; i < epoch->uiObsCount; ++i) {
        const StRangeObs_t& o = epoch->astObs[i];
        const int sat = o.usSatIndex;
        const int bits = SystemBits(o);
        const int sys = MsmSystemOf(sat, bits);
        if (sys < 0 || (o.uiTrackStatus & 0x1C00u) != 0x1C00u) continue;
        const int type = SignalType(o);
        // Measurements that cannot be encoded are left out: a range or phase
        // that is not a number, a GLONASS satellite without its frequency.
        if (!std::isfinite(o.dPsr) || !std::isfinite(o.dAdr) || !std::isfinite(o.fDoppler) ||
            (sys == MSM_GLO && o.usGloFreq > 20))
            continue;
        if (!Rtcm3MsmSignal(sys, type, nullptr, nullptr, nullptr, o.usGloFreq)) continue;
        // A satellite enters the list with its first observation that can be
        // encoded (a BDS geostationary satellite leads with a type no message
        // carries): its later signals never land in another satellite's entry.
        const bool isNew = entry < 0 || m_ausSatList[entry] != sat || m_aucSatSystem[entry] != bits;
        const bool firstSignal =
            type == 0 || (sys == MSM_GAL && (type == 1 || type == 2)) || (sys == MSM_BDS && type == 4);
        if (firstSignal && !isNew) continue; // a second first-signal observation of the satellite
        if (isNew) {
            if (m_usSatCount >= RTCM3_ENC_SATS) break;
            entry = m_usSatCount++;
            m_ausSatList[entry] = static_cast<uint16_t>(sat);
            m_aucSatSystem[entry] = static_cast<uint8_t>(bits);
            double lam = 1.0;
            Rtcm3MsmSignal(sys, type, nullptr, nullptr, &lam, o.usGloFreq);
            rateStep = bits != 2 ? NoteRateSource(o, lam) : 0;
        }
        const int slipped =
            ((locks != nullptr && sat <= RTCM_LOCK_SATS && bits != 2) ? locks->aiSlipped[sat] : 0) | rateStep;
        // The legacy messages carry one L2 a satellite: GLONASS L2 C/A only
        // where the satellite has no L2 P.
        const bool legacyL2 = !(sys == MSM_GLO && type == 1) || GloL2CaCarriesL2(epoch, i);
        TakeObservation(o, entry, type, sys, locks, slipped, legacyL2);
    }
    // The legacy messages carry one L2 signal per satellite, the one of the
    // epoch's last L2 observation. When that signal changes (L2C lost for an
    // epoch, P(Y) sent instead) its phase is another one, aligned to the code
    // with other whole cycles: the L2 lock time restarts so that a reader
    // takes it as a new lock, not as a slip-free continuation.
    for (int i = 0; i < m_usSatCount; ++i) {
        const int sat = m_ausSatList[i];
        if (m_aucSatSystem[i] == 2 || sat < 0 || sat >= RTCM3_ENC_SATNUM || !(m_adCodeRange[i][1] > 0.0)) continue;
        const uint8_t code = static_cast<uint8_t>(m_acCodeIndicator[i][1] + 1);
        if (m_aucLegacyL2Code[sat] != 0 && m_aucLegacyL2Code[sat] != code) m_ausLockIndicator[i][1] = 0;
        m_aucLegacyL2Code[sat] = code;
    }
    DecideBdsParts();
}

void CRTCMMsgV31Encoder::TakeObservation(const StRangeObs_t& o, int entry, int type, int sys,
                                         const StRTCMLockTables_t* locks, int slipped, bool legacyL2)
{
    int slot = 0, sigId = 0;
    double lam = 1.0;
    Rtcm3MsmSignal(sys, type, &slot, &sigId, &lam, o.usGloFreq);
    // Legacy frequencies: first signal, second (L2-type), third.
    int f = -1;
    if (type == 0 || (sys == MSM_GAL && (type == 1 || type == 2))) f = 0;
    else if (type == 5 || type == 9 || type == 17 || (sys == MSM_GLO && type == 1 && legacyL2)) f = 1;
    else if (type == 14 || type == 21 || (type == 12 && sys == MSM_GAL)) f = 2;
    if (f >= 0 && sys != MSM_SBAS) LegacyValues(o, entry, f, slot, lam, type, locks, slipped);
    MsmValues(o, sys, slot, sigId, lam, locks, slipped);
}

void CRTCMMsgV31Encoder::LegacyValues(const StRangeObs_t& o, int e, int f, int slot, double lam, int type,
                                      const StRTCMLockTables_t* locks, int slipped)
{
    const int sat = o.usSatIndex;
    const bool glo = sat >= 38 && sat <= 61;
    const double M = glo ? 2.0 * kLightMillisecond_m : kLightMillisecond_m;
    const double K = m_dClockTerm_m;
    // The clock term, with the range moved to the corrected time as well: the
    // observation was taken K/c before its time tag, while the range changed
    // at its rate (positive when the range grows).
    const double T = K - (K / kSpeedOfLight_mps) * ClockTermRate(o, lam);
    const double P1 = o.dPsr - T;
    if (!(P1 > 0.0) || P1 / M >= 256.0) return; // the ambiguity field cannot hold it: left out
    const double R1 = m_adCodeRange[e][0];
    if (f == 1) {
        const double d = o.dPsr - R1;
        if (std::fabs(d) <= 163.82) m_aiCodeMinusL1Code[e][f] = static_cast<int32_t>(Round(d / 0.02));
    } else if (f == 2) {
        m_aiCodeMinusL1Code[e][f] = FitSigned((o.dPsr - R1) / 0.02, 14);
    }
    const int32_t A = static_cast<int32_t>(std::trunc(P1 / M));
    const int32_t p = static_cast<int32_t>(std::trunc(std::fmod(P1, M) / 0.02 + 0.5));
    const double R = T + M * A + p * 0.02;
    m_aiAmbiguity[e][f] = A;
    m_aiPsrMod[e][f] = p;
    m_adCodeRange[e][f] = R;
    const int lockSlot = RtcmAlignSlot(o);
    const double phase = (o.dAdr + (locks != nullptr ? RtcmGetPhaseOffset(locks, sat, lockSlot) : 0)) * lam;
    m_aiPhaseMinusCode[e][f] = FitSigned((phase - R) / 0.0005, 20);
    if (f > 0) m_aiPhaseMinusL1Code[e][f] = FitSigned((phase - R1) / 0.0005, 20);
    m_acCodeIndicator[e][f] = static_cast<uint8_t>(f == 1 ? (type == 5 ? 1 : type == 9 ? 2 : 0) : 0);
    const double lock = std::isfinite(o.fLockTime) && o.fLockTime > 0.0f ? std::min(o.fLockTime, 1.0e6f) : 0.0;
    m_ausLockIndicator[e][f] = static_cast<uint16_t>(slipped ? 0 : LockTimeIndicator(locks, sat, static_cast<int>(lock)));
    const double cn = std::isfinite(o.fCn0) ? o.fCn0 * 4.0 : 0.0;
    m_ausCnr[e][f] = static_cast<uint16_t>(cn <= 0.0 ? 0 : cn >= 255.0 ? 255 : static_cast<int>(cn));
    if (glo && f < 2) m_ausGloFreqField[e][f] = o.usGloFreq;
    (void)slot;
}

void CRTCMMsgV31Encoder::MsmValues(const StRangeObs_t& o, int sys, int slot, int sigId, double lam,
                                   const StRTCMLockTables_t* locks, int slipped)
{
    const int s = o.usSatIndex;
    if (s >= RTCM3_ENC_SATNUM - 1 && sys == MSM_BDS) return; // 223 has no MSM ID
    const double K = m_dClockTerm_m;
    const double rate = o.fDoppler * lam; // phase-range rate, m/s (range increasing: positive)
    const double T = K - (K / kSpeedOfLight_mps) * ClockTermRate(o, lam);
    // The rate sent is that of the phase range sent: without the clock
    // term's drift, as the phase is without the term.
    const double sentRate = rate - m_dClockRate_mps;
    const double P = o.dPsr - T;
    if (m_aiMsmIntMs[s] == 0xFF) {
        const double N = std::trunc(P / kLightMillisecond_m);
        if (!(P > 0.0) || N > 254.0) return; // no rough range for it: left out
        int64_t r = Round((P - N * kLightMillisecond_m) / (kLightMillisecond_m / 1024.0));
        if (r > 1023) r = 1023;
        m_aiMsmIntMs[s] = static_cast<int32_t>(N);
        m_aiMsmRoughRange[s] = static_cast<int32_t>(r);
        const int64_t rr = std::fabs(sentRate) < 8191.5 ? Round(sentRate) : -8192;
        m_aiMsmRoughRate[s] = (rr >= -8191 && rr <= 8191) ? static_cast<int32_t>(rr) : -8192;
    }
    const double R = m_aiMsmIntMs[s] * kLightMillisecond_m + m_aiMsmRoughRange[s] * kLightMillisecond_m / 1024.0;
    m_aiMsmFinePsr[s][slot] = FitSigned((P - R) / std::ldexp(kLightMillisecond_m, -24), 15);
    m_aiMsmFinePsrExt[s][slot] = FitSigned((P - R) / std::ldexp(kLightMillisecond_m, -29), 20);
    const int lockSlot = RtcmAlignSlot(o);
    const int kph = (locks != nullptr && sys != MSM_SBAS) ? RtcmGetPhaseOffset(locks, s, lockSlot) : 0;
    const double phi = (o.dAdr + kph) * lam - T - R;
    m_aiMsmFinePhase[s][slot] = FitSigned(phi / std::ldexp(kLightMillisecond_m, -29), 22);
    m_aiMsmFinePhaseExt[s][slot] = FitSigned(phi / std::ldexp(kLightMillisecond_m, -31), 24);
    const StRTCMLockTables_t* lt = sys == MSM_SBAS ? nullptr : locks;
    m_aiMsmLock[s][slot] = slipped ? 0 : MsmLockTimeIndicator(lt, s, o.fLockTime);
    m_aiMsmLockExt[s][slot] = slipped ? 0 : MsmExtLockTimeIndicator(lt, s, o.fLockTime);
    const double c0 = std::isfinite(o.fCn0) ? std::min(std::max(static_cast<double>(o.fCn0), 0.0), 100.0) : 0.0;
    const int64_t cn = Round(c0);
    m_aiMsmCnr[s][slot] = static_cast<int32_t>(cn > 63 ? 63 : cn);
    const double cnx = std::trunc(c0 * 16.0);
    m_aiMsmCnrExt[s][slot] = static_cast<int32_t>(cnx < 0 ? 0 : cnx > 1023 ? 1023 : cnx);
    if (m_aiMsmRoughRate[s] != -8192)
        m_aiMsmFineRate[s][slot] = FitSigned((sentRate - m_aiMsmRoughRate[s]) * 10000.0, 15);
    else
        m_aiMsmFineRate[s][slot] = -16384;
    m_acMsmCell[s][slot] = 1;
    if (sigId > 0) m_acMsmSignalOn[sys][sigId] = 1;
    if (sys == MSM_GLO) m_aiGloFcn[s] = o.usGloFreq;
}

void CRTCMMsgV31Encoder::DecideBdsParts()
{
    int nsig = 0;
    for (int id = 1; id <= 32; ++id) nsig += m_acMsmSignalOn[MSM_BDS][id] ? 1 : 0;
    m_ausBdsPartSats[0] = m_ausBdsPartSats[1] = m_ausBdsPartSats[2] = 0;
    m_usBdsLastSat0 = m_usBdsLastSat1 = 223;
    if (nsig == 0) {
        m_usBdsPartCount = 0;
        return;
    }
    int nsat = 0;
    for (int s = 161; s <= 222; ++s) nsat += m_aiMsmIntMs[s] != 0xFF ? 1 : 0;
    const int max = 64 / nsig;
    if (nsat <= max) {
        m_usBdsPartCount = 1;
        m_ausBdsPartSats[0] = static_cast<uint16_t>(nsat);
    } else if (nsat - max <= max) {
        m_usBdsPartCount = 2;
        m_ausBdsPartSats[0] = static_cast<uint16_t>(max);
        m_ausBdsPartSats[1] = static_cast<uint16_t>(nsat - max);
    } else {
        m_usBdsPartCount = 3;
        m_ausBdsPartSats[0] = m_ausBdsPartSats[1] = static_cast<uint16_t>(max);
        m_ausBdsPartSats[2] = static_cast<uint16_t>(nsat - 2 * max);
    }
    const int limit0 = m_ausBdsPartSats[0];
    const int limit1 = m_ausBdsPartSats[0] + m_ausBdsPartSats[1];
    int count = 0;
    bool set0 = false, set1 = false;
    for (int s = 161; s <= 222; ++s) {
        if (m_aiMsmIntMs[s] == 0xFF) continue;
        ++count;
        if (!set0 && count == limit0) {
            m_usBdsLastSat0 = static_cast<uint16_t>(s);
            set0 = true;
        }
        if (!set1 && count == limit1) {
            m_usBdsLastSat1 = static_cast<uint16_t>(s);
            set1 = true;
        }
    }
}

// The legacy messages have no way to mark an L1 pseudorange as missing: a
// satellite without L1 values (tracked on L2 or L5 only this epoch) is left
// out of them rather than sent with a range of zero.
bool CRTCMMsgV31Encoder::HasLegacyL1(int entry) const { return m_adCodeRange[entry][0] > 0.0; }

int CRTCMMsgV31Encoder::LegacySatCount(int first, int last) const
{
    int n = 0;
    for (int i = 0; i < m_usSatCount; ++i)
        if (m_aucSatSystem[i] != 2 && m_ausSatList[i] >= first && m_ausSatList[i] <= last && HasLegacyL1(i)) ++n;
    return n;
}
