/*
 * Turns an epoch of reference-station observations into pseudorange corrections: computed range
 * less satellite clock and smoothed code, with the receiver's common offset removed per
 * constellation. Update and UpdateReference both run ConvertObservations, FlagQuality and
 * ProcessEpoch in that order, and ProcessEpoch smooths the code, decides which constellations to
 * rebuild and calls BuildCorrections for them. UpdateReference (policy 0) rebuilds everything,
 * whereas Update (policy 1) may keep older corrections when too many satellites have dropped out.
 * Results stay in m_stHolder; smoothers, lock memory and the settings of the last rebuild carry
 * over between epochs. DebugText delivers the text of the latest update once and then discards it.
 */
#include "gnss/dgps/DGPS.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/stat/Chi2Table.h"
#include "common/util/MathConstants.h"

namespace {

constexpr double kLambdaL1 = kGpsL1Wavelength_m;
constexpr double kLambdaL2 = kGpsL2Wavelength_m;
constexpr double kLambdaL5 = kGpsL5Wavelength_m;
constexpr double kLambdaB1I = kBdsB1IWavelength_m;
constexpr double kLambdaE5b = kGalileoE5bWavelength_m;
constexpr double kLambdaB3I = kBdsB3IWavelength_m;

// Internal system (0 GPS, 1 GLONASS, 2 Galileo, 3 BDS) of a SatIndex; -1 for none.
int SystemOfSat(unsigned s)
{
    if (IsGpsSatIndex(s)) return 0;
    if (IsGloSatIndex(s)) return 1;
    if (IsGalSatIndex(s)) return 2;
    if (IsBdsSatIndex(s)) return 3;
    return -1;
}

// Tracking-status system code to internal system: 0 GPS, 1 GLONASS, 2 Galileo,
// 3 BDS, 4 SBAS, 5 QZSS, 7 unknown.
int SystemOfStatus(uint32_t status)
{
    // Bits 16-18 carry the code, and the mask keeps the index within the table. A status of
    // 0x00030000 has code 3, which becomes 2, Galileo.
    static const int kMap[8] = {0, 1, 4, 2, 3, 5, 7, 7};
    return kMap[(status >> 16) & 7];
}

bool OneOf(int v, std::initializer_list<int> set)
{
    for (int x : set)
        if (x == v) return true;
    return false;
}

}  // namespace

// Serves as signal filter and wavelength table in one: 0.0 means that this signal is not accepted
// for frequency choice fc of the system. ConvertObservations drops such observations.
double CDGPS::SignalWavelength(int sys, int fc, int sig, unsigned sat, int k, uint32_t opt)
{
    // The frequency word is the GLONASS channel number plus 7, so 7 stands for channel 0. The
    // values are used only in the GLONASS cases.
    const double gloG1 = GloG1Wavelength_m(k - 7);
    const double gloG2 = GloG2Wavelength_m(k - 7);
    switch (fc) {
    case 0:
        switch (sys) {
        case 0: return sig == 0 ? kLambdaL1 : 0.0;
        case 1: return sig == 0 ? gloG1 : 0.0;
        case 2: return OneOf(sig, {1, 2}) ? kLambdaL1 : 0.0;
        case 3: {
            bool take;
            // Both bits 0x10 and 0x01 are needed to restrict BDS to signals 8 and 23. Option 0
            // allows only 0 and 4, and any other value allows all four: 0x12, for example, has
            // only one of the two bits.
            if ((opt & 0x11) == 0x11)
                take = OneOf(sig, {8, 23});
            else if (opt == 0)
                take = OneOf(sig, {0, 4});
            else
                take = OneOf(sig, {0, 4, 8, 23});
            if (!take) return 0.0;
            return OneOf(sig, {0, 4}) ? kLambdaB1I : kLambdaL1;
        }
        }
        break;
    case 1:
        switch (sys) {
        case 0:
            // Signal 17 is accepted only for indices 33-37, the QZSS part of the GPS block.
            return (OneOf(sig, {5, 9}) || (sig == 17 && sat >= 33 && sat <= 37)) ? kLambdaL2 : 0.0;
        case 1: return OneOf(sig, {5, 9, 17}) ? gloG2 : 0.0;
        case 2: return OneOf(sig, {5, 9, 17}) ? kLambdaE5b : 0.0;
        case 3: {
            bool take;
            // The same scheme as for the first frequency, with bit 0x02 in place of 0x01: option
            // 0x12 leaves only signals 12 and 28.
            if ((opt & 0x12) == 0x12)
                take = OneOf(sig, {12, 28});
            else if (opt == 0)
                take = OneOf(sig, {5, 9, 17});
            else
                take = OneOf(sig, {5, 9, 17, 12, 28});
            if (!take) return 0.0;
            return OneOf(sig, {12, 28}) ? kLambdaL5 : kLambdaE5b;
        }
        }
        break;
    case 2:
        switch (sys) {
        case 0: return OneOf(sig, {6, 14, 21}) ? kLambdaL5 : 0.0;
        case 1: return OneOf(sig, {6, 14, 21}) ? gloG2 : 0.0;
        case 2: return OneOf(sig, {6, 14, 21, 12}) ? kLambdaL5 : 0.0;
        case 3: return (!(opt & 0x10) && OneOf(sig, {6, 14, 21})) ? kLambdaB3I : 0.0;
        }
        break;
    default:
        break;
    }
    return 0.0;
}

namespace {

// Code-lock part of the quality bits.
uint8_t BaseBits(const StDgpsObs_t& r)
{
    // Any bit set here keeps the observation out of the corrections altogether, because
    // ProcessEpoch selects only those with zero base bits.
    uint8_t q = 0;
    if (!(r.uiTrackStatus & 0x1000) || r.dPsr_m < 100.0)
        q = 0x0C;
    else if ((r.uiTrackStatus & 0xC00) != 0xC00)
        q = 0x04;
    // Thresholds compare the stored single-precision values as doubles, so a
    // lock time stored as 0.01 still counts as below 0.01 s.
    if (static_cast<double>(r.fLockTime_s) < 0.01) q |= 0x04;
    return q;
}

// True while enough satellites remain compared with the last rebuild: at most three lost, and more
// than half still there. From 9 previous satellites at least 6 are needed; from 5 at least 3, as 5
// / 2 is 2 in integers.
bool YoungNewMajority(int nNow, int nPrev)
{
    return nNow >= nPrev - 3 && nNow > nPrev / 2;
}

}  // namespace

CDGPS::CDGPS()
{
    std::memset(static_cast<void*>(&m_stGpsIono), 0, sizeof m_stGpsIono);
    std::memset(static_cast<void*>(&m_stBdsIono), 0, sizeof m_stBdsIono);
    // Used while no broadcast record has been stored.
    const double alpha[4] = {6.51925802230835e-09, 1.490116119384766e-08, -5.960464477539062e-08,
                             -1.192092895507812e-07};
    const double beta[4] = {77824, 32768, -65536, -196608};
    for (int i = 0; i < 4; ++i) {
        m_stGpsIono.dAlpha[i] = alpha[i];
        m_stGpsIono.dBeta[i] = beta[i];
    }
    const double t = 15.0, p = 1013.25, rh = 50.0;
    m_clTrop.SetMeteo(&t, &p, &rh);
    // Must come before ClearHistory, which reads the frequency choices and the age limit out of
    // the holder in order to preserve them.
    DgpsCorrSetInit(&m_stHolder);
    ClearHistory();
}

// Returns the object to a state without observations or corrections. Ionosphere parameters, the
// BDS option and the debug switch are not touched and stay in force.
void CDGPS::ClearHistory()
{
    // The frequency choices and the age limit are settings the holder
    // carries; everything else in it is the corrections of the time they
    // were built at.
    uint16_t ausFreq[DGPS_KINDS];
    std::memcpy(ausFreq, m_stHolder.ausFreqChoice, sizeof ausFreq);
    const double dAgeLimit_s = m_stHolder.dAgeLimit_s;
    DgpsCorrSetInit(&m_stHolder);
    std::memcpy(m_stHolder.ausFreqChoice, ausFreq, sizeof ausFreq);
    m_stHolder.dAgeLimit_s = dAgeLimit_s;
    m_uiDC2Update = 0;
    m_uiBdsOptionAtRebuild = 0;
    PrnChannelMapInit(&m_stChanMap);
    for (CL_L1CodeSmoother& s : m_aclSmoother) s = CL_L1CodeSmoother();
    for (int i = 0; i < PRN_MAP_CHANNELS; ++i) {
        m_adSmoothedCode[i] = 0.0;
        m_auiSmoothCount[i] = 0;
    }
    for (int s = 0; s < PRN_MAP_SATS; ++s) {
        // A negative value means "never seen" to FlagQuality, which then marks the satellite so
        // that its smoother starts afresh.
        for (int f = 0; f < 3; ++f) m_adLastEpoch[s][f] = m_adLastLock[s][f] = -1.0;
        m_afLastLockSeen[s] = -1.0f;
    }
    m_stRefPos = CCoord();
    m_pclEphem = nullptr;
    std::memset(static_cast<void*>(&m_stConverted), 0, sizeof m_stConverted);
    std::memset(static_cast<void*>(&m_stSelected), 0, sizeof m_stSelected);
    std::memset(static_cast<void*>(&m_stSatPos), 0, sizeof m_stSatPos);
    m_stEpochTime = GPSTime();
    m_uiLastIdentifier = 0xFFFFFFFFu;
    for (int k = 0; k < DGPS_KINDS; ++k) {
        m_ausFreqAtRebuild[k] = 0;
        m_adKindAge[k] = 0.0;
    }
    m_dZhd_m = m_dZwd_m = 0.0;
    m_bRebuilt = false;
    m_uDebugLen = 0;
    m_acDebug[0] = '\0';
}

void CDGPS::Append(const char* fmt, ...)
{
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    // Text that would not fit is left out whole.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp || m_uDebugLen + n >= CDGPS_DEBUG_TEXT_SIZE) return;
    std::memcpy(m_acDebug + m_uDebugLen, tmp, n + 1);
    m_uDebugLen += n;
}

// A changed choice takes effect at the next Update: ProcessEpoch sees that it differs from
// m_ausFreqAtRebuild, restarts the smoothers of that kind and discards its old corrections.
// UpdateReference sets the choices back to 0.
void CDGPS::SetFrequencyChoice(int k, uint16_t c)
{
    if (k >= 0 && k < DGPS_KINDS) m_stHolder.ausFreqChoice[k] = c;
}

uint16_t CDGPS::FrequencyChoice(int k) const
{
    return (k >= 0 && k < DGPS_KINDS) ? m_stHolder.ausFreqChoice[k] : 0;
}

// ProcessEpoch only reads the stored age and does not refresh it, so this has to be called before
// Update for old corrections to be recognised.
void CDGPS::UpdateKindAge(const GPSTime& t, int kind)
{
    if (kind < 0 || kind >= DGPS_KINDS) return;
    GPSTime kt;
    DgpsCorrSetGetTime(&kt, &m_stHolder, kind);
    const double age = std::fabs(t - kt);
    // Capped at 10000 s; a NaN age fails the comparison and also becomes 10000, that is, old.
    m_adKindAge[kind] = age < 10000.0 ? age : 10000.0;
}

bool CDGPS::IonoParamsInRange(const StIonoParams_t& p) const
{
    return KlobucharInBroadcastRange(p);
}

bool CDGPS::SetGpsIonoParams(const StIonoParams_t& p)
{
    // The presence bit is tested first so that the built-in default coefficients are not taken for
    // received ones. Repeated identical parameters return early; others replace the stored set
    // only when in range.
    if ((m_uiIonoPresent & 1) && SameKlobucharCoefficients(p, m_stGpsIono)) return true;
    if (!IonoParamsInRange(p)) return false;
    m_stGpsIono = p;
    m_uiIonoPresent |= 1;
    return true;
}

bool CDGPS::SetBdsIonoParams(const StIonoParams_t& p)
{
    if ((m_uiIonoPresent & 2) && SameKlobucharCoefficients(p, m_stBdsIono)) return true;
    if (!IonoParamsInRange(p)) return false;
    m_stBdsIono = p;
    // While bit 2 is set and bit 1 is not, AtmosphereDelay uses these parameters for all
    // constellations, not just BDS.
    m_uiIonoPresent |= 2;
    return true;
}

// ---------------------------------------------------------------------------
// Entry points

bool CDGPS::UpdateReference(const StRangeEpoch_t& e, CEphemeris& eph, const CCoord& pos, uint32_t id)
{
    // The flag and text are reset before any check, so a rejected epoch leaves no debug output of
    // the previous one behind.
    m_bRebuilt = false;
    m_uDebugLen = 0;
    m_acDebug[0] = '\0';
    if (e.uiObsCount < 1 || e.uiObsCount > MAX_RANGE_OBS) return false;
    const double sow = e.stHeader.uiMsOfWeek / 1000.0;
    const GPSTime t(e.stHeader.usWeek, sow);
    // The same epoch from the same station is processed once. A different identifier at the same
    // time still goes through.
    if (t == m_stEpochTime && id == m_uiLastIdentifier) return false;

    m_iPolicy = 0;
    m_stRefPos = pos;
    // Borrowed, not owned: the ephemeris object must exist for the whole call, and each entry
    // point sets the pointer anew.
    m_pclEphem = &eph;
    // The reference role works on the first frequency of every system. This has to precede the
    // conversion, which picks signals by these choices.
    for (int k = 0; k < DGPS_KINDS; ++k) m_stHolder.ausFreqChoice[k] = 0;
    ConvertObservations(e.astObs, e.uiObsCount, e.stHeader.usWeek, sow);
    FlagQuality();
    ProcessEpoch();
    m_uiLastIdentifier = id;
    m_uiBdsOptionAtRebuild = m_uiBdsOption;
    for (int k = 0; k < DGPS_KINDS; ++k) m_ausFreqAtRebuild[k] = m_stHolder.ausFreqChoice[k];
    // The reference role rebuilds every new epoch; the flag lets its debug
    // sentence out.
    m_bRebuilt = true;
    return true;
}

int CDGPS::Update(const StBaseObsEpoch_t& e, CEphemeris& eph)
{
    m_bRebuilt = false;
    m_uDebugLen = 0;
    m_acDebug[0] = '\0';
    if (e.uiObsCount == 0) return 0;
    // More observations than the record holds is a corrupt epoch, not an empty one.
    if (e.uiObsCount > MAX_RANGE_OBS) return 0;
    if (m_bDebug) Append("m_uiDC2Update=%d,", static_cast<int>(m_uiDC2Update));
    const GPSTime t(static_cast<int>(e.uiWeek), e.dSecOfWeek);
    const uint32_t id = static_cast<uint32_t>(e.stStation.iStationId);
    // A non-zero m_uiDC2Update forces the same epoch through again; it is reset only after a
    // successful rebuild.
    if (t == m_stEpochTime && id == m_uiLastIdentifier && m_uiDC2Update == 0) return 0;

    m_iPolicy = 1;
    m_stRefPos = CCoord(e.stStation.dX, e.stStation.dY, e.stStation.dZ);
    m_pclEphem = &eph;
    ConvertObservations(e.astObs, e.uiObsCount, e.uiWeek, e.dSecOfWeek);
    FlagQuality();
    // A result of 0 means that the older corrections were kept. The settings recorded below then
    // still describe those corrections, so a changed frequency or option continues to be noticed
    // at the next epoch.
    if (!ProcessEpoch()) return 0;
    m_uiLastIdentifier = id;
    m_bRebuilt = true;
    m_uiDC2Update = 0;
    for (int k = 0; k < DGPS_KINDS; ++k) m_ausFreqAtRebuild[k] = m_stHolder.ausFreqChoice[k];
    // Remember the BDS option these corrections were built with, so that an
    // unchanged option does not restart the BDS smoothers every epoch.
    m_uiBdsOptionAtRebuild = m_uiBdsOption;
    return 1;
}

// ---------------------------------------------------------------------------
// Observation lists

void CDGPS::ConvertObservations(const StRangeObs_t* obs, uint32_t count, uint32_t week, double sow)
{
    StDgpsObsList_t& L = m_stConverted;
    L.uiWeek = week;
    L.dSecOfWeek = sow;
    L.uiCount = 0;
    if (m_bDebug)
        Append("DCfreq,%d,%d,%d,%d,%d;%02x;", 1, m_stHolder.ausFreqChoice[0], m_stHolder.ausFreqChoice[1],
               m_stHolder.ausFreqChoice[2], m_stHolder.ausFreqChoice[3], static_cast<unsigned>(m_uiBdsOption));
    if (count > MAX_RANGE_OBS || !m_pclEphem) return;

    // At most one observation per satellite is taken, the first with an accepted signal. The mark
    // is set only after the wavelength test, so an unsuitable signal listed earlier does not block
    // a later suitable one.
    bool taken[PRN_MAP_SATS] = {};
    for (uint32_t i = 0; i < count && L.uiCount < CDGPS_MAX_OBS; ++i) {
        const StRangeObs_t& o = obs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus);
        const unsigned sat = o.usSatIndex;
        if (sat < 1 || sat > SATINDEX_MAX) continue;
        if (sys > 3) continue;  // SBAS, QZSS status codes and unknown systems
        // The system in the status word must agree with the one the satellite index belongs to;
        // otherwise the wavelength and the correction block would not match.
        if (!m_pclEphem->HasHealthyEphem(sat) || SystemOfSat(sat) != sys) continue;
        // Bits 21-25 hold the signal type. A status of 0x01200000 gives system 0 and signal 9,
        // which is taken as GPS L2 when the frequency choice is 1.
        const int sig = static_cast<int>((o.uiTrackStatus >> 21) & 0x1F);
        const int fc = m_stHolder.ausFreqChoice[sys];
        const double lambda = SignalWavelength(sys, fc, sig, sat, o.usGloFreq, m_uiBdsOption);
        if (!(lambda > 0.0) || taken[sat]) continue;
        taken[sat] = true;

        StDgpsObs_t& r = L.astObs[L.uiCount++];
        r.usSatIndex = static_cast<uint16_t>(sat);
        r.usFreqWord = (sys == 1 || sys == 2) ? o.usGloFreq : 0;
        r.ucSystem = static_cast<uint8_t>(sys);
        r.ucQuality = 0;
        r.ucBaseBits = 0;
        r.ucSignal = static_cast<uint8_t>(sig);
        r.dPsr_m = o.dPsr;
        r.dAdr_cyc = o.dAdr;
        r.fDoppler_Hz = o.fDoppler;
        // Converting a NaN or very large float to an integer is undefined in C++, so such values
        // become 0, which FlagQuality then rates as weak.
        r.iCn0 = std::isfinite(o.fCn0) && std::fabs(o.fCn0) < 1e6f ? static_cast<int32_t>(o.fCn0) : 0;
        r.dWavelength_m = lambda;
        r.fPsrStd_m = o.fPsrStd;
        r.fAdrStd_cyc = o.fAdrStd;
        r.fLockTime_s = o.fLockTime;
        r.uiTrackStatus = o.uiTrackStatus;
    }
}

// Compares each observation with the satellite's previous epoch and lock time on the same
// frequency choice, and stores the new pair for the next call. It must run once per epoch, between
// conversion and ProcessEpoch.
void CDGPS::FlagQuality()
{
    const double T = m_stConverted.dSecOfWeek;
    for (uint32_t i = 0; i < m_stConverted.uiCount; ++i) {
        StDgpsObs_t& r = m_stConverted.astObs[i];
        const int fc = m_stHolder.ausFreqChoice[r.ucSystem];
        const double L = r.fLockTime_s;
        uint8_t q = BaseBits(r);
        // Kept apart from the later bits, because the two act differently: base bits exclude the
        // observation, while the bits added below only restart its smoother.
        r.ucBaseBits = q;
        if (fc >= 0 && fc <= 2) {
            double& tl = m_adLastEpoch[r.usSatIndex][fc];
            double& ll = m_adLastLock[r.usSatIndex][fc];
            // Epoch minus lock time is the moment tracking began, and it stays constant while lock
            // holds. With epoch 100 s and lock 50 s before, 101 s and 51 s both give 50: no break.
            // Lock 0.5 s at 101 s gives 100.5, more than 0.05 s later, so lock was lost. From 7200
            // s of lock only the second test applies, which asks whether the lock time is shorter
            // than the gap between epochs.
            if (tl < 0.0 || ll < 0.0)
                q |= 0xC0;  // never seen
            else if ((L < 7200.0 && (tl - ll) < (T - L) - 0.05) || L < T - tl)
                q |= 0x40;  // lock lost
            tl = T;
            ll = L;
        }
        if (static_cast<double>(r.fAdrStd_cyc) > 0.15) q |= 0x04;
        if (static_cast<double>(r.fPsrStd_m) > 10.0) q |= 0x08;
        // The lowest accepted signal strength falls with the frequency choice: 26, 20 and 14 for
        // choices 0, 1 and 2.
        if (r.iCn0 < 26 - 6 * fc) q |= 0x0C;
        r.ucQuality = q;
    }
}

// Returns 1 when corrections were rebuilt, at least for some constellations, and 0 when all old
// ones were kept. The smoothers advance in either case, so they stay continuous over epochs that
// lead to no rebuild.
int CDGPS::ProcessEpoch()
{
    const GPSTime t(static_cast<int>(m_stConverted.uiWeek), m_stConverted.dSecOfWeek);
    // After a gap of more than 30 s, forwards or backwards, channels are assigned afresh. The
    // negated form also covers a NaN difference, and the test has to come before the stored time
    // is overwritten.
    if (!(std::fabs(t - m_stEpochTime) <= 30.0)) PrnChannelMapReset(&m_stChanMap);
    m_stEpochTime = t;

    int nNow[DGPS_KINDS] = {};
    m_stSelected.uiCount = 0;
    for (uint32_t i = 0; i < m_stConverted.uiCount; ++i) {
        const StDgpsObs_t& r = m_stConverted.astObs[i];
        if (r.ucSystem > 3 || SystemOfSat(r.usSatIndex) != r.ucSystem) continue;
        if (!m_pclEphem || !m_pclEphem->HasHealthyEphem(r.usSatIndex)) continue;
        if (r.ucBaseBits != 0) continue;
        m_stSelected.astObs[m_stSelected.uiCount++] = r;
        ++nNow[r.ucSystem];
    }
    m_stSelected.uiWeek = m_stConverted.uiWeek;
    m_stSelected.dSecOfWeek = m_stConverted.dSecOfWeek;
    PrnChannelMapAge(&m_stChanMap);

    for (uint32_t i = 0; i < m_stSelected.uiCount; ++i) {
        const StDgpsObs_t& r = m_stSelected.astObs[i];
        int ch;
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, r.usSatIndex, &ch)) continue;
        const int sys = r.ucSystem;
        // 0x4C combines the lock-lost bit 0x40 with the quality bits 0x04 and 0x08. A lock time
        // smaller than the last one seen is a second sign of a break. Smoothing across a break
        // would carry a wrong carrier-phase offset into the code.
        bool restart = (r.ucQuality & 0x4C) != 0 || r.fLockTime_s < m_afLastLockSeen[r.usSatIndex];
        // Only in the user role can the frequency or BDS option change between epochs with
        // smoothers still holding another signal's data. Carrier and code of two signals must not
        // be mixed in one smoother.
        if (m_iPolicy == 1) {
            if (m_stHolder.ausFreqChoice[sys] != m_ausFreqAtRebuild[sys]) restart = true;
            if (sys == 3 && m_uiBdsOption != m_uiBdsOptionAtRebuild) restart = true;
        }
        if (restart) {
            m_aclSmoother[ch].Reset(t);
            // The raw pseudorange stands in as smoothed code. The zero count makes
            // BuildCorrections give the entry the worst UDRE, 3.
            m_adSmoothedCode[ch] = r.dPsr_m;
            m_auiSmoothCount[ch] = 0;
        } else {
            // The carrier phase is converted from cycles to metres, the unit of the pseudorange it
            // is combined with.
            m_aclSmoother[ch].Update(t, r.dPsr_m, r.dAdr_cyc * r.dWavelength_m, &m_adSmoothedCode[ch],
                                     &m_auiSmoothCount[ch], r.usSatIndex);
        }
        m_afLastLockSeen[r.usSatIndex] = r.fLockTime_s;
    }

    bool build[DGPS_KINDS] = {true, true, true, true};
    // The reference role starts from an empty set every epoch, so its station blocks, times and
    // counts are wiped as well.
    if (m_iPolicy == 0) {
        std::memset(static_cast<void*>(&m_stHolder.stSet), 0, sizeof m_stHolder.stSet);
        BuildCorrections(build);
        return 1;
    }

    const double limit = m_stHolder.dAgeLimit_s;
    int nPrev[DGPS_KINDS];
    for (int k = 0; k < DGPS_KINDS; ++k) nPrev[k] = static_cast<int>(DgpsCorrSetCount(&m_stHolder, k));
    const bool bdsOptChanged = m_uiBdsOption != m_uiBdsOptionAtRebuild;

    // A kind raises the flag when its corrections are still fresh and built on the present
    // frequency but too many of its satellites are missing now. One such kind is enough to decide
    // kind by kind below instead of replacing the whole set.
    bool flagged = false;
    for (int k = 0; k < DGPS_KINDS; ++k) {
        // The changed option means that the old BDS corrections will be discarded anyway. BDS is
        // the last kind, so no other is skipped.
        if (k == DGPS_KIND_BDS && bdsOptChanged) break;
        // Besides the share, an absolute number counts: with 6 satellites before and 4 now the
        // majority test passes (4 >= 3 and 4 > 3), yet the kind is not kept because 4 is not above
        // 4.
        const bool kept = YoungNewMajority(nNow[k], nPrev[k]) && (nPrev[k] < 5 || nNow[k] > 4);
        if (m_adKindAge[k] < limit && nPrev[k] > 0 && m_stHolder.ausFreqChoice[k] == m_ausFreqAtRebuild[k] &&
            !kept)
            flagged = true;
    }
    if (!flagged) {
        int total = 0;
        for (int k = 0; k < DGPS_KINDS; ++k)
            if (m_adKindAge[k] < limit) total += nPrev[k];
        // The whole set is replaced if the new epoch has lost fewer than four satellites in total,
        // or if there were hardly any before. With 20 fresh corrections, 17 selected observations
        // are needed.
        if (total <= 4 || total - 4 < static_cast<int>(m_stSelected.uiCount)) {
            std::memset(static_cast<void*>(&m_stHolder.stSet), 0, sizeof m_stHolder.stSet);
            BuildCorrections(build);
            return 1;
        }
    }

    bool cleared = false;
    for (int k = 0; k < DGPS_KINDS; ++k) {
        build[k] = true;
        bool clear = false, stop = false;
        // A kind is rebuilt when it is too old, has enough satellites again, or was built with
        // another frequency or BDS option. Otherwise its older corrections stay as the better
        // choice.
        if (!(m_adKindAge[k] < limit))
            clear = true;
        else if (nNow[k] > 4 && YoungNewMajority(nNow[k], nPrev[k]))
            clear = true;
        else if (m_stHolder.ausFreqChoice[k] != m_ausFreqAtRebuild[k])
            clear = true;
        else if (k == DGPS_KIND_BDS && bdsOptChanged)
            clear = stop = true;
        if (clear) {
            // BuildCorrections relies on an empty block: old entries would enter the bias
            // estimate, and the count would go on from its previous value.
            DgpsCorrSetClear(&m_stHolder, k);
            cleared = true;
        } else {
            // BuildCorrections passes over this kind, so its entries, count and time remain those
            // of the earlier epoch.
            build[k] = false;
        }
        if (stop) break;
    }
    if (!cleared) return 0;
    BuildCorrections(build);
    return 1;
}

// ---------------------------------------------------------------------------
// Corrections

void CDGPS::BuildCorrections(const bool build[DGPS_KINDS])
{
    StGeodeticPos_t geo{};
    XyzToGeodetic(m_stRefPos.dX, m_stRefPos.dY, m_stRefPos.dZ, geo);
    int doy = GPSTimeToDayOfYear(m_stEpochTime).iDayOfYear;
    // The troposphere model takes its latitude in degrees, while geo and the ionosphere model use
    // radians.
    const double latDeg = geo.dLat * 180.0 / kPi;
    const double height = geo.dHeight;
    m_clTrop.Reset();
    m_clTrop.SetDayOfYear(&doy);
    m_clTrop.SetLatitude(&latDeg);
    m_clTrop.SetHeight(&height);
    // Zenith delays depend only on the station and the day, so they are computed once here and
    // mapped to each satellite's elevation in AtmosphereDelay.
    m_dZhd_m = m_clTrop.ZenithHydrostatic();
    m_dZwd_m = m_clTrop.ZenithWet();
    if (m_bDebug)
        Append("dc1,%d,dc2,%d,%d,%d,%d;", m_iPolicy, build[0] ? 1 : 0, build[1] ? 1 : 0, build[2] ? 1 : 0,
               build[3] ? 1 : 0);

    int nEntries[DGPS_KINDS] = {}, nYoung[DGPS_KINDS] = {};
    for (uint32_t i = 0; i < m_stSelected.uiCount; ++i) {
        const StDgpsObs_t& r = m_stSelected.astObs[i];
        const int sys = r.ucSystem;
        if (sys > 3 || !build[sys]) continue;
        int ch;
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, r.usSatIndex, &ch)) continue;
        if (!m_pclEphem->HasHealthyEphem(r.usSatIndex)) {
            if (m_bDebug) Append("EphUnAvailable:%d,", r.usSatIndex);
            continue;
        }
        // The pseudorange gives the signal travel time, about 0.070 s for 21000 km. The satellite
        // position is needed at transmission, that much before the epoch.
        const double tau = r.dPsr_m / kSpeedOfLight_mps;
        const double ttx = m_stSelected.dSecOfWeek - tau;
        const unsigned flags = (sys == 3 && (m_uiBdsOption & CDGPS_BDS_OPT_ORBIT3)) ? 3u : 0u;
        // The record is shared by all satellites of the loop; zeroing it prevents values of the
        // previous one from being used where the call sets nothing.
        std::memset(static_cast<void*>(&m_stSatPos), 0, sizeof m_stSatPos);
        if (!m_pclEphem->ComputeSatPosDirect(r.usSatIndex, 0xffff, 1, ttx, tau, m_stRefPos, m_stSatPos, flags)) {
            if (m_bDebug) Append("CalSatCoorFail:%d,", r.usSatIndex);
            continue;
        }
        const int fc = m_stHolder.ausFreqChoice[sys];
        double dt = m_stSatPos.dClkBias;
        double gd = 0.0;
        // gd is the group delay of the chosen signal, in seconds, taken off the satellite clock
        // below. The broadcast value applies to the first frequency and grows with the inverse
        // square of the frequency: (77/60)^2 = 1.6469 for L2, (154/115)^2 = 1.7933 for L5 and
        // (154/118)^2 = 1.7032 for E5b.
        switch (sys) {
        case 0: {
            static const double kScale[3] = {1.0, 1.6469444444444445, 1.7932703213610586};
            gd = m_stSatPos.dTgd1 * kScale[fc];
            break;
        }
        case 1:
            gd = m_stSatPos.dTgd1;
            break;
        case 2:
            // The product is 0 as soon as one of the two signals is not marked good. The satellite
            // is then usable only on the third frequency with signal 12 or 6 and a good F/NAV
            // clock; the continue skips it entirely, not just this switch.
            if (m_stSatPos.ucE1bOk * m_stSatPos.ucE5bOk == 0 || fc == 2) {
                // Only the F/NAV clock serves; it needs an E5a or E6-type signal.
                if (!((r.ucSignal == 12 || r.ucSignal == 6) && m_stSatPos.ucFnavOk && fc == 2)) continue;
                dt = m_stSatPos.dClkBias2;
            }
            gd = fc == 0 ? m_stSatPos.dTgd1
               : fc == 1 ? m_stSatPos.dTgd1 * 1.70324619362252
                         : m_stSatPos.dTgd2 * 1.79327032136106;
            break;
        case 3:
            // The broadcast BDS clock refers to B3I, so the third frequency needs no group delay.
            gd = fc == 0 ? m_stSatPos.dTgd1 : fc == 1 ? m_stSatPos.dTgd2 : 0.0;
            break;
        }
        const double dx = m_stSatPos.dX - m_stRefPos.dX;
        const double dy = m_stSatPos.dY - m_stRefPos.dY;
        const double dz = m_stSatPos.dZ - m_stRefPos.dZ;
        const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double atmo = AtmosphereDelay(sys, r.dWavelength_m, m_stSatPos, geo.dLat, geo.dLon);

        StDgpsCorr_t e{};
        // The atmosphere is not subtracted, so dPrc still contains minus the delay and minus the
        // receiver clock offset. With a 30 m clock offset and 5 m of atmosphere it is -35 m; once
        // the common bias of -30 m is removed, -5 m remains.
        e.dPrc = rho - (dt - gd) * kSpeedOfLight_mps - m_adSmoothedCode[ch];
        e.dLockTime = r.fLockTime_s;
        e.dRrc = 0.0;
        e.dAtmo = atmo;
        e.usSatIndex = r.usSatIndex;
        e.usIod = m_stSatPos.usIode;
        const uint32_t n = m_auiSmoothCount[ch];
        // The grade improves with the length of smoothing: 0-9 epochs give 3, 10-19 give 2, 20-29
        // give 1, and 30 or more give 0.
        e.usUdre = n < 10 ? 3 : n < 20 ? 2 : n < 30 ? 1 : 0;
        e.uiFlags = DGPS_FLAG_VALID | DGPS_FLAG_GENERATED;
        DgpsCorrSetPut(&m_stHolder, &e);
        DgpsCorrSetSetTime(&m_stHolder, m_stEpochTime, sys);
        ++nEntries[sys];
        if (e.dLockTime < 5.0) ++nYoung[sys];
    }

    // Common clock offset of the reference receiver, per kind.
    for (int k = 0; k < DGPS_KINDS; ++k) {
        if (!build[k]) continue;
        const int old = nEntries[k] - nYoung[k];
        // Satellites locked for less than 5 s are left out of the estimate only if at least twice
        // as many older ones exist. With 6 old and 3 young they are excluded; with 5 old and 3
        // young all are used.
        const bool excludeYoung = old != 0 && old >= 2 * nYoung[k];
        double values[CDGPS_MAX_OBS];
        uint16_t sats[CDGPS_MAX_OBS];
        int used = 0;
        double sum = 0.0;
        for (unsigned s = 1; s <= SATINDEX_MAX; ++s) {
            int kind;
            if (!DgpsCorrSlotOf(s, &kind, nullptr) || kind != k) continue;
            StDgpsCorr_t* e = DgpsCorrSetFind(&m_stHolder, s);
            if (!e) continue;
            if (excludeYoung && e->dLockTime < 5.0) {
                // The entry stays in the set and still has the bias removed from it later; it just
                // has no say in the estimate.
                e->uiFlags |= DGPS_FLAG_YOUNG;
                continue;
            }
            if (used >= CDGPS_MAX_OBS) continue;
            // Adding the atmosphere back leaves chiefly the receiver clock offset, which is common
            // to the constellation: -35 + 5 = -30 m in the example above.
            const double v = e->dPrc + ((e->uiFlags & DGPS_FLAG_GENERATED) ? double(e->dAtmo) : 0.0);
            values[used] = v;
            sats[used] = static_cast<uint16_t>(s);
            sum += v;
            ++used;
        }
        double bias = used ? sum / used : 0.0;
        if (used > 3) bias = RobustBias(k, values, sats, used, bias);
        // Offsets up to 1 m are left in. Entries built here lack DGPS_FLAG_BIAS_ATMO, so only dPrc
        // is shifted and dAtmo keeps its value.
        if (std::fabs(bias) > 1.0) DgpsCorrSetRemoveBias(&m_stHolder, k, bias);
        if (m_bDebug) {
            Append("%.2lf,", bias);
            if (m_iPolicy == 0 && k == DGPS_KIND_GPS) {
                Append("V23dc,%.3f,%d,", m_stEpochTime.dSeconds,
                       static_cast<int>(DgpsCorrSetCount(&m_stHolder, DGPS_KIND_GPS)));
                for (unsigned s = SATINDEX_GPS_FIRST; s <= SATINDEX_GPS_LAST; ++s) {
                    const StDgpsCorr_t* e = DgpsCorrSetFind(&m_stHolder, s);
                    if (e) Append("%d,%.2f,%.2f;", static_cast<int>(s), double(e->dPrc), e->dPrc + e->dAtmo);
                }
            }
        }
    }
}

// Averages with rejection of outliers: while the squared residuals are too large for their number,
// the value farthest from the mean is dropped and the mean updated. It stops at three remaining
// values, and falls back to the initial mean if four removals still leave more than three. With
// three values or fewer the mean is returned unchanged.
double CDGPS::RobustBias(int kind, const double* v, const uint16_t* sats, int n, double mean, int* piRemovals)
{
    if (piRemovals) *piRemovals = 0;
    if (!v || n <= 3) return mean;
    if (n > CDGPS_MAX_OBS) n = CDGPS_MAX_OBS;
    // Acts as the variance of one value in m^2: a standard deviation of 4 m, or 5 m for GLONASS.
    const double factor = kind == DGPS_KIND_GLO ? 25.0 : 16.0;
    const double initial = mean;
    bool inUse[CDGPS_MAX_OBS];
    for (int j = 0; j < n; ++j) inUse[j] = true;
    uint16_t removed[CDGPS_MAX_OBS];
    int removals = 0;
    double result = mean;
    for (int i = 0;; ++i) {
        double ss = 0.0, worstSq = -1.0;
        int worst = -1;
        for (int j = 0; j < n; ++j) {
            if (!inUse[j]) continue;
            const double r2 = (v[j] - mean) * (v[j] - mean);
            ss += r2;
            if (r2 > worstSq) {  // the first one on ties
                worstSq = r2;
                worst = j;
            }
        }
        // i equals the number already removed, so n - i values are left in the test. If only NaN
        // residuals remain, no worst value is found and the loop ends here.
        if (ss <= factor * Chi2Quantile999(n - i) || worst < 0) {
            result = mean;
            break;
        }
        inUse[worst] = false;
        removed[removals++] = sats ? sats[worst] : 0;
        // Takes one value out of the mean without summing again: five values with mean 10, less
        // one of 30, give (50 - 30) / 4 = 5.
        mean = ((n - i) * mean - v[worst]) / (n - i - 1);
        const int left = n - i - 1;
        if (left == 3) {
            result = mean;
            break;
        }
        if (removals == 4 && left > 3) {
            // The values scatter too widely to single out a few bad ones. For n = 8 this happens
            // after the fourth removal; for n = 7 the check above has already accepted the
            // remaining three.
            result = initial;
            break;
        }
    }
    if (piRemovals) *piRemovals = removals;
    if (m_bDebug && result != initial) {
        Append("pvtDtC,%d,%.2lf,%d,", kind, result, removals);
        for (int j = 0; j < removals; ++j) Append("%d,", removed[j]);
    }
    return result;
}

// Returns troposphere plus ionosphere delay in metres for one satellite. It also writes elevation
// and azimuth into sp.
double CDGPS::AtmosphereDelay(int kind, double lambda, StSatPos_t& sp, double lat, double lon)
{
    double E = 0.0, A = 0.0;
    const double c[6] = {m_stRefPos.dX, m_stRefPos.dY, m_stRefPos.dZ, sp.dX, sp.dY, sp.dZ};
    bool usable = true;
    // A coordinate that is practically zero, huge or NaN marks the position as missing; elevation
    // and azimuth then stay 0.
    for (double v : c)
        if (!(std::fabs(v) >= 1e-10 && std::fabs(v) <= 1e10)) usable = false;
    if (usable) {
        const double dx = sp.dX - m_stRefPos.dX, dy = sp.dY - m_stRefPos.dY, dz = sp.dZ - m_stRefPos.dZ;
        const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
        const double east = -so * dx + co * dy;
        const double north = -sl * co * dx - sl * so * dy + cl * dz;
        const double up = cl * co * dx + cl * so * dy + sl * dz;
        E = std::atan2(up, std::sqrt(east * east + north * north));
        A = std::atan2(east, north);
        if (A < 0.0) A += 2.0 * kPi;
    }
    sp.fElevation = static_cast<float>(E);
    sp.fAzimuth = static_cast<float>(A);

    // The detour through float makes the troposphere see exactly the elevation stored in sp. The
    // ionosphere call gets the unrounded radians.
    const double elevDeg = static_cast<double>(static_cast<float>(E)) * 180.0 / kPi;
    const double trop = m_clTrop.SlantDelay(elevDeg, m_dZhd_m, m_dZwd_m);

    // BDS parameters serve BDS satellites once received, and all satellites if no GPS set has
    // arrived. In every other case the GPS set applies, which may still be the built-in default.
    const bool bds = ((m_uiIonoPresent & 2) && kind == DGPS_KIND_BDS) || (m_uiIonoPresent & 3) == 2;
    const StIonoParams_t& p = bds ? m_stBdsIono : m_stGpsIono;
    // The delay grows with the square of the wavelength, relative to the signal the model was made
    // for. With the GPS model an L2 signal has ratio 1.2833, hence 1.647 times the L1 delay.
    const double ratio = lambda / (bds ? kLambdaB1I : kLambdaL1);
    double iono = 0.0;
    if (KlobucharDelay(&iono, p.dAlpha[0], p.dAlpha[1], p.dAlpha[2], p.dAlpha[3], p.dBeta[0], p.dBeta[1],
                       p.dBeta[2], p.dBeta[3], lat, lon, E, A, m_stEpochTime.dSeconds))
        iono *= ratio * ratio;
    else
        iono = 0.0;
    return trop + iono;
}

// ---------------------------------------------------------------------------
// Debug sentence

size_t CDGPS::DebugText(char* buf, size_t size)
{
    size_t len = 0;
    if (m_bRebuilt && m_bDebug && buf && size > 0) {
        // The order is GPS, GLONASS, BDS, Galileo, which is not the kind order; the counts further
        // down follow the same sequence.
        GPSTime t[4];
        DgpsCorrSetGetTime(&t[0], &m_stHolder, DGPS_KIND_GPS);
        DgpsCorrSetGetTime(&t[1], &m_stHolder, DGPS_KIND_GLO);
        DgpsCorrSetGetTime(&t[2], &m_stHolder, DGPS_KIND_BDS);
        DgpsCorrSetGetTime(&t[3], &m_stHolder, DGPS_KIND_GAL);
        char head[256];
        const int n = std::snprintf(
            head, sizeof head, "$CDGPSDEBUG,%.3lf,%d,%d,%.3lf,%.3lf,%.3lf,%.3lf,%d,%d,%d,%d,", m_stEpochTime.dSeconds,
            static_cast<int>(m_stConverted.uiCount), static_cast<int>(m_stSelected.uiCount), t[0].dSeconds,
            t[1].dSeconds, t[2].dSeconds, t[3].dSeconds,
            static_cast<int>(DgpsCorrSetCount(&m_stHolder, DGPS_KIND_GPS)),
            static_cast<int>(DgpsCorrSetCount(&m_stHolder, DGPS_KIND_GLO)),
            static_cast<int>(DgpsCorrSetCount(&m_stHolder, DGPS_KIND_BDS)),
            static_cast<int>(DgpsCorrSetCount(&m_stHolder, DGPS_KIND_GAL)));
        static const char kEnd[] = "*END\r\n";
        // The length leaves out the terminator of kEnd. The test below demands total < size, so
        // the terminator copied with kEnd still fits.
        const size_t total = (n > 0 ? static_cast<size_t>(n) : 0) + m_uDebugLen + sizeof kEnd - 1;
        // All or nothing: a cut sentence would look complete to a reader.
        if (n > 0 && static_cast<size_t>(n) < sizeof head && total < size) {
            std::memcpy(buf, head, n);
            std::memcpy(buf + n, m_acDebug, m_uDebugLen);
            std::memcpy(buf + n + m_uDebugLen, kEnd, sizeof kEnd);
            len = total;
        }
    }
    // Cleared even if nothing was written, for instance because the buffer was too small, so a
    // second call returns 0 until the next rebuild.
    m_uDebugLen = 0;
    m_acDebug[0] = '\0';
    m_bRebuilt = false;
    return len;
}

void CDGPS::ClearUpdate()
{
    // Discards pending debug text without delivering it. The corrections and the smoother state
    // remain.
    m_bRebuilt = false;
    m_uDebugLen = 0;
    m_acDebug[0] = '\0';
}
