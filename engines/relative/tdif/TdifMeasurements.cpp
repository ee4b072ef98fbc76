// Observation screening and measurement models of the TDIF engine: the
// regrouping per satellite and signal slot, atmosphere terms, continuity
// tests, signal and reference choice, the three kinds of single differences
// with their variances and gross-error screening.
#include "engines/relative/tdif/TDIFEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "gnss/constants/GnssConstants.h"
#include "common/util/MathConstants.h"

namespace {
// Bit 12 of the tracking status word. BuildObsEpoch skips a record that lacks it, so neither its
// code, its phase nor its Doppler reaches the filter.
constexpr uint32_t kCodeLocked = 1u << 12;
constexpr uint32_t kTableAFlag = 1u << 26;

// Per system (GPS, GLONASS, Galileo, BDS): slot wavelengths and the squared
// frequency ratios (f0/fs)^2.
constexpr double kLambda[TDIF_SYSTEMS][TDIF_SLOTS] = {
    {kGpsL1Wavelength_m, kGpsL2Wavelength_m, kGpsL5Wavelength_m},
    {GloG1Wavelength_m(0), GloG2Wavelength_m(0), 1.0},
    {kGpsL1Wavelength_m, kGalileoE5bWavelength_m, kGpsL5Wavelength_m},
    {kBdsB1IWavelength_m, kGalileoE5bWavelength_m, kBdsB3IWavelength_m}};
// These ratios serve as gamma in the ionosphere-free combinations (Pb - gamma * Pa) / (1 - gamma).
// For GPS L2, (154/120)^2 = 1.6469. The GLONASS third slot holds 1.0, which cannot be used as a
// gamma because 1 - gamma would be zero.
constexpr double kRatioSq[TDIF_SYSTEMS][TDIF_SLOTS] = {{1.0, 1.6469444444444445, 1.7932703213610586},
                                                       {1.0, 1.653061224489796, 1.0},
                                                       {1.0, 1.7032461936225223, 1.7932703213610586},
                                                       {1.0, 1.6724188451594368, 1.514487513007284}};

// Noise parameters per system.
constexpr double kCarrierBase[TDIF_SYSTEMS] = {1e-4, 0.0025, 4e-4, 1e-4};
// DopplerVariance divides this by the sine of elevation and the root of C/N0, so the GLONASS value
// of 4 gives four times the GPS result under equal conditions, before the fixed additions.
constexpr double kDopplerBase[TDIF_SYSTEMS] = {1.0, 4.0, 1.0, 1.0};
// Used twice in CodeVariance: as the numerator of the 1/sin^2 elevation term and as the lower
// bound of the result. A GLONASS code variance therefore cannot fall below 80.
constexpr double kCodeBase[TDIF_SYSTEMS] = {4.0, 80.0, 4.0, 4.0};

// GPS per-satellite code biases (m) by satellite index 1..37: A on the
// second-frequency code, B on the first-frequency code of the differences.
constexpr double kGpsTableA[37] = {0.4074, 0,       -0.095, -0.128,  -0.1094, -0.1985, 0.1085,  -0.301,
                                   0.1823, 0.4314,  0,      -0.1028, 0,       0,       -0.066,  0,
                                   0.0795, 0,       0,      0,       0,       0,       0,       0.0246,
                                   -0.1766, 0.3181, -0.0462, 0,      -0.0336, -0.138,  -0.1415, -0.0153,
                                   0,      0,       0,      0,       0};
constexpr double kGpsTableB[37] = {0.331,  -0.3894, 0.3061,  0.3208,  0.3927,  0.2671,  0.1772, -0.126,
                                   -0.0084, 0.2824, -0.092,  0.2713,  0.1601,  -0.1892, 0.4218, -0.3828,
                                   0.2602, 0.1124,  -0.6949, -0.6112, -0.5585, -0.7915, -0.0567, 0.3184,
                                   -0.2662, 0.0147, -0.0018, -0.295,  0.3469,  -0.141,  0.2716, 0.4536,
                                   0,      0,       0,       0,       0};

double Sq(double x) { return x * x; }

// Two index ranges of five satellites each. CodeVariance adds 8.0 and DopplerVariance adds 0.8 for
// them, so they weigh less than other BDS satellites with the same signal quality.
bool IsBdsGeo(uint32_t q) { return (q >= 161 && q <= 165) || (q >= 219 && q <= 223); }

// The satellite index is 1-based while the table is 0-based. An index beyond 37 yields zero, so
// callers need no range check of their own.
double TableB(uint32_t q) { return (q >= 1 && q <= 37) ? kGpsTableB[q - 1] : 0.0; }

// Elevation masks (degrees) by the counts of code- and carrier-usable records.
void ElevationMasks(uint32_t nCode, uint32_t nCarr, double* out)
{
    // Rows run from many satellites to few: the more usable satellites there are, the more low
    // ones can be given up. GLONASS reacts most strongly, from 5 degrees up to 30.
    static const double kMasks[5][TDIF_SYSTEMS] = {
        {8, 30, 10, 15}, {8, 20, 10, 15}, {8, 15, 10, 10}, {8, 10, 8, 8}, {5, 5, 5, 5}};
    int row = 4;
    // The first two rows need both counts, the next two look at the carrier count only. With 35
    // code and 28 carrier satellites the second test fails on the carrier count, and 28 >= 26
    // selects row 2. Fewer than 21 carrier satellites leave the lowest masks of row 4.
    if (nCode > 40 && nCarr > 40) row = 0;
    else if (nCode > 30 && nCarr > 30) row = 1;
    else if (nCarr >= 26) row = 2;
    else if (nCarr >= 21) row = 3;
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) out[s] = kMasks[row][s];
}

// Slot with the largest count: a later slot wins only when strictly larger.
uint32_t LargestSlot(const uint32_t* counts, uint32_t first, uint32_t second, uint32_t third = TDIF_SLOTS)
{
    // The default third argument equals TDIF_SLOTS and means that only two slots compete. Ties
    // stay with the earlier slot: counts {4, 4, 5} give slot 0 for the pair 0 and 1, but slot 2
    // when all three compete.
    uint32_t best = first;
    if (counts[second] > counts[best]) best = second;
    if (third < TDIF_SLOTS && counts[third] > counts[best]) best = third;
    return best;
}

}  // namespace

// --- tables -----------------------------------------------------------------

int CTDIFEngine::SystemOfStatus(uint32_t uiStatus)
{
    // The three bits from bit 16 up hold the system code. Codes 0, 1, 3 and 4 map to the internal
    // order GPS, GLONASS, Galileo, BDS; the others give -1, which makes BuildObsEpoch drop the
    // record.
    static const int kMap[8] = {0, 1, -1, 2, 3, -1, -1, -1};
    return kMap[(uiStatus >> 16) & 0x7];
}

int CTDIFEngine::SlotOfStatus(uint32_t uiStatus, int iSystem)
{
    // The five bits from bit 21 up hold the signal code. Several codes share a slot, so one
    // satellite can deliver two records for the same slot; BuildObsEpoch keeps the first that
    // passes its checks.
    switch ((uiStatus >> 21) & 0x1f) {
    case 0: case 2: return 0;
    case 1: return iSystem == 1 ? 1 : 0; // GLONASS L2 C/A; E1 B elsewhere
    case 5: case 9: case 17: return 1;
    case 6: case 14: case 21: return 2;
    case 12: return iSystem == 2 ? 2 : -1;
    default: return -1;
    }
}

double CTDIFEngine::Wavelength(int iSystem, int iSlot)
{
    // Zero marks an invalid index. For GLONASS the table holds the wavelength of channel 0, so the
    // result is nominal and not that of the satellite's own channel.
    if (iSystem < 0 || iSystem >= static_cast<int>(TDIF_SYSTEMS) || iSlot < 0 || iSlot >= static_cast<int>(TDIF_SLOTS))
        return 0.0;
    return kLambda[iSystem][iSlot];
}

double CTDIFEngine::SquaredRatio(int iSystem, int iSlot)
{
    // An invalid index gives 1.0, which is neutral as a scale factor.
    if (iSystem < 0 || iSystem >= static_cast<int>(TDIF_SYSTEMS) || iSlot < 0 || iSlot >= static_cast<int>(TDIF_SLOTS))
        return 1.0;
    return kRatioSq[iSystem][iSlot];
}

double CTDIFEngine::GroupDelayTerm(int s, double g1, double g2, int kind, int a, int b)
{
    // The group delays come in as seconds and leave as metres. Kind 1 is the term for the single
    // slot a, kind 2 the term for the ionosphere-free pair a and b; a combination without a case
    // gives zero.
    const double L = kSpeedOfLight_mps;
    switch (s) {
    case 0:
        // The delay given for the first frequency grows with the squared frequency ratio: a 5 ns
        // delay is about 1.50 m on slot 0 and about 2.47 m on slot 1.
        if (kind == 1 && a >= 0 && a < 3) return g1 * kRatioSq[0][a] * L;
        if (kind == 2 && a == 0 && b == 2) return g1 * L;
        return 0.0;
    case 1: return kind == 1 ? g1 * L : 0.0;
    case 2:
        if (kind != 1) return 0.0;
        if (a == 0) return g1 * L;
        if (a == 1) return g1 * 1.70324619362252 * L;
        if (a == 2) return g2 * 1.79327032136106 * L;
        return 0.0;
    case 3:
        if (kind == 1 && a == 0) return g1 * L;
        if (kind == 1 && a == 1) return g2 * L;
        // The BDS pair terms put the slot delays through the same combination as the code, (Tb -
        // gamma * Ta) / (1 - gamma), with a zero delay for slot 2. Here gamma is 1.6724, the table
        // ratio of slot 1, so these constants must change together with kRatioSq and the
        // combination in CodeTerm.
        if (kind == 2 && a == 0 && b == 1) return (g2 - 1.672418845159437 * g1) / -0.6724188451594371 * L;
        if (kind == 2 && a == 0 && b == 2) return 1.51448751300728 * g1 / 0.5144875130072799 * L;
        if (kind == 2 && a == 1 && b == 2) return 0.9055671175858482 * g2 / -0.09443288241415182 * L;
        return 0.0;
    default: return 0.0;
    }
}

uint32_t CTDIFEngine::SignalMaskBits(int s, uint32_t m)
{
    // Columns: slot masks 1, 2, 4 and the pair modes 0x10, 0x20, 0x40.
    static const uint32_t kBits[TDIF_SYSTEMS][6] = {
        {1, 2, 4, 3, 5, 6}, {16, 32, 0, 48, 0, 0}, {256, 512, 1024, 768, 1280, 1536}, {64, 128, 8, 192, 72, 136}};
    // A system outside the table gives no bits, and neither does an unknown mask below. For the
    // pairs listed, the value is the OR of its two slots, for example 768 = 256 | 512 for Galileo;
    // GLONASS has only the first pair.
    if (s < 0 || s >= static_cast<int>(TDIF_SYSTEMS)) return 0;
    switch (m) {
    case 0x1: return kBits[s][0];
    case 0x2: return kBits[s][1];
    case 0x4: return kBits[s][2];
    case 0x10: return kBits[s][3];
    case 0x20: return kBits[s][4];
    case 0x40: return kBits[s][5];
    default: return 0;
    }
}

// --- regrouping -------------------------------------------------------------

uint32_t CTDIFEngine::BuildObsEpoch(const StRangeEpoch_t& E, CEphemeris* pEphem)
{
    // The epoch is emptied and stamped before the count check, so an oversized input leaves a
    // valid time with no entries, and the return value is 0.
    std::memset(&m_stObs, 0, sizeof m_stObs);
    m_stObs.usWeek = m_stTime.usWeek;
    m_stObs.dSeconds = m_stTime.dSeconds;
    if (E.uiObsCount > MAX_RANGE_OBS) return 0;
    // Maps a satellite index to its entry in m_stObs, with -1 for none yet. The extra element lets
    // the 1-based index be used directly.
    int entryOf[TDIF_MAX_SAT + 1];
    for (int& e : entryOf) e = -1;
    uint32_t distinct = 0, lastSat = 0;
    for (uint32_t i = 0; i < E.uiObsCount; ++i) {
        const StRangeObs_t& o = E.astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus);
        const uint32_t q = o.usSatIndex;
        // The system in the status word must agree with the one implied by the satellite index. A
        // mismatch would pair the observation with wavelengths and ratios of another system.
        if (sys < 0 || q < 1 || q > TDIF_MAX_SAT || TdifSystemOfSat(q) != sys) continue;
        // Counts changes of satellite, so it relies on the records of one satellite being
        // adjacent: the sequence 5, 5, 7 gives 2. It runs before the ephemeris and lock checks, so
        // the returned number can exceed the number of entries built.
        if (q != lastSat) ++distinct;
        lastSat = q;
        // Without an ephemeris store every record ends here, and the epoch stays empty although
        // satellites are still counted.
        if (pEphem == nullptr || !pEphem->HasHealthyEphem(q)) continue;
        const StSatPos_t* sp = SatPosOf(q);
        if (sp == nullptr || !(o.uiTrackStatus & kCodeLocked)) continue;
        const int slot = SlotOfStatus(o.uiTrackStatus, sys);
        if (slot < 0) continue;
        // A NaN would pass later limit tests unnoticed, because comparisons such as "greater than
        // 25 m" are false for it. Non-finite values are therefore stopped at the entrance.
        if (!std::isfinite(o.dPsr) || !std::isfinite(o.dAdr) || !std::isfinite(o.fDoppler) || !std::isfinite(o.fCn0) ||
            !std::isfinite(o.fLockTime))
            continue;
        int k = entryOf[q];
        if (k < 0) {
            // A full table turns away new satellites only; records for satellites that already
            // have an entry are still taken.
            if (m_stObs.uiCount >= TDIF_MAX_ENTRIES) continue;
            k = static_cast<int>(m_stObs.uiCount++);
            entryOf[q] = k;
            StTdifObsEntry_t& en = m_stObs.astEntry[k];
            en.usSat = static_cast<uint16_t>(q);
            en.uiSystem = static_cast<uint32_t>(sys);
            en.dElevation = sp->fElevation * kRadToDeg;
            en.dAzimuth = sp->fAzimuth * kRadToDeg;
        }
        StTdifObsEntry_t& en = m_stObs.astEntry[k];
        // The first accepted record of a slot wins, and later ones for the same slot are ignored,
        // so the order of the input decides between signals that share a slot.
        if (en.auiValid[slot]) continue;
        StTdifSignal_t& g = en.astSlot[slot];
        g.dPsr = o.dPsr;
        g.dPhase = o.dAdr;
        // The record's Doppler is a range rate; the models take it approaching-positive.
        g.dDoppler = -static_cast<double>(o.fDoppler);
        // The fraction is cut off, so C/N0 limits act on whole dB: 30.9 becomes 30 and does not
        // pass a "greater than 30" test.
        g.fCn0 = std::trunc(o.fCn0);
        g.dWavelength = kLambda[sys][slot];
        g.fPsrSigma = o.fPsrStd;
        g.fPhaseSigma = o.fAdrStd;
        g.fLockTime = o.fLockTime;
        g.uiStatus = o.uiTrackStatus;
        en.auiValid[slot] = 1;
        if (sys == 1) {
            en.usGloChannel = o.usGloFreq;
            // The transmitted number is offset by 7, so 7 is channel 0 and 3 is channel -4.
            // GLONASS satellites send on frequencies of their own, hence the nominal wavelength
            // set above is replaced by that of the channel.
            const double k7 = static_cast<double>(o.usGloFreq) - 7.0;
            g.dWavelength = slot == 0 ? GloG1Wavelength_m(k7) : GloG2Wavelength_m(k7);
        }
        if (sys == 0 && (o.uiTrackStatus & kTableAFlag) && q <= 37) en.astSlot[1].dPsr += kGpsTableA[q - 1];
    }
    return distinct;
}

// --- atmosphere --------------------------------------------------------------

double CTDIFEngine::KlobucharFor(int iSystem, double dLat, double dLon, double dEl, double dAz,
                                 double* pdRefLambda) const
{
    // With both parameter sets valid (3), BDS satellites use the BDS set and the others the GPS
    // set. With only the BDS set valid (2) it serves every system; in the remaining cases the GPS
    // set is used. The wavelength handed back belongs to the chosen set, so callers must scale
    // with it.
    const bool bBds = (iSystem == 3 && (m_uiIonoValid & 2)) || m_uiIonoValid == 2;
    const StIonoParams_t& p = bBds ? m_stBdsIono : m_stGpsIono;
    *pdRefLambda = bBds ? kIonoLambdaB1I : kIonoLambdaL1;
    double d = 0.0;
    // A failed model evaluation returns zero delay, with the reference wavelength already set, so
    // the caller's scaling stays well defined.
    if (!KlobucharDelay(&d, p.dAlpha[0], p.dAlpha[1], p.dAlpha[2], p.dAlpha[3], p.dBeta[0], p.dBeta[1], p.dBeta[2],
                        p.dBeta[3], dLat, dLon, dEl, dAz, m_stTime.dSeconds))
        return 0.0;
    return d;
}

void CTDIFEngine::ComputeIonoTropo(const StPvtResult_t& stPvt)
{
    m_clTrop.Reset();
    // Fixed surface conditions stand in for measured weather: 15 degrees, 1013.25 hPa and 50 %
    // humidity. Day of year, latitude in degrees and height must be set before the zenith delays
    // are read.
    const double temp = 15.0, press = 1013.25, hum = 50.0;
    m_clTrop.SetMeteo(&temp, &press, &hum);
    const int doy = GPSTimeToDayOfYear(m_stTime).iDayOfYear;
    const double lat = stPvt.dLat * kRadToDeg, h = stPvt.dHeight;
    m_clTrop.SetDayOfYear(&doy);
    m_clTrop.SetLatitude(&lat);
    m_clTrop.SetHeight(&h);
    m_dZhd_m = m_clTrop.ZenithHydrostatic();
    m_dZwd_m = m_clTrop.ZenithWet();
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        StTdifSatRecord_t& r = m_stCur.astRec[i];
        const double el = r.stEntry.dElevation, az = r.stEntry.dAzimuth;
        // Elevation and azimuth both at zero are taken as no direction known. The satellite then
        // gets zero delays in place of a model value for the horizon.
        if (std::fabs(el) < 1e-6 && std::fabs(az) < 1e-6) {
            r.adIono[0] = r.adIono[1] = r.adIono[2] = r.dTrop = 0.0;
            continue;
        }
        double ref = kIonoLambdaL1;
        const double k = KlobucharFor(static_cast<int>(r.stEntry.uiSystem), stPvt.dLat, stPvt.dLon, el, az, &ref);
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s) {
            double lam = r.stEntry.astSlot[s].dWavelength;
            // An empty slot has no wavelength of its own. The nominal one fills in, so all three
            // delays are defined and can be compared with the previous epoch.
            if (lam <= 0.0) lam = Wavelength(static_cast<int>(r.stEntry.uiSystem), static_cast<int>(s));
            // The ionospheric delay grows with the square of the wavelength. A 5 m delay on GPS L1
            // becomes 5 * 1.647 = 8.23 m on L2.
            r.adIono[s] = k * Sq(lam / ref);
        }
        const double t = m_clTrop.SlantDelay(el * kRadToDeg, m_dZhd_m, m_dZwd_m);
        // A non-finite mapping result is replaced by zero so that it cannot spread into the range
        // terms.
        r.dTrop = std::isfinite(t) ? t : 0.0;
    }
}

void CTDIFEngine::RecomputePreviousIono()
{
    // The carrier measurement subtracts the previous epoch's term from the current one, each with
    // its own ionospheric delay. If the broadcast parameters change in between, the step in the
    // model would look like receiver motion. The stored delays are therefore recomputed with the
    // present parameters at the previous position and direction.
    if (m_stPrev.usCount == 0) return;
    const StGeodeticPos_t g = CCoord(m_stPrev.adRcv[0], m_stPrev.adRcv[1], m_stPrev.adRcv[2]).ToGeodetic();
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        StTdifSatRecord_t* p = m_stPrev.Find(r.stEntry.usSat);
        if (p == nullptr) continue;
        bool changed = false;
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s)
            if (std::fabs(r.adIono[s] - p->adIono[s]) >= 0.002) changed = true;
        // A change of 2 mm or more on one slot renews all three, which keeps the slots consistent
        // with each other. Smaller changes leave the stored values as they are.
        if (!changed) continue;
        const double el = p->stEntry.dElevation, az = p->stEntry.dAzimuth;
        if (std::fabs(el) < 1e-6 && std::fabs(az) < 1e-6) {
            p->adIono[0] = p->adIono[1] = p->adIono[2] = 0.0;
            continue;
        }
        double ref = kIonoLambdaL1;
        const double k = KlobucharFor(static_cast<int>(r.stEntry.uiSystem), g.dLat, g.dLon, el, az, &ref);
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s) {
            double lam = r.stEntry.astSlot[s].dWavelength;
            if (lam <= 0.0) lam = Wavelength(static_cast<int>(r.stEntry.uiSystem), static_cast<int>(s));
            p->adIono[s] = k * Sq(lam / ref);
        }
    }
}

// --- screening ---------------------------------------------------------------

void CTDIFEngine::ScreenObservations()
{
    double dt = 0.0;
    // The week difference keeps the interval right across a week change: from second 604799 to
    // second 0 of the next week gives 1 s. Without a previous epoch the interval stays zero.
    if (m_stPrev.usWeek != 0)
        dt = (static_cast<double>(m_stCur.usWeek) - m_stPrev.usWeek) * kSecondsPerWeek_s + m_stCur.dSeconds - m_stPrev.dSeconds;
    // Limits in metres for the code and Doppler comparisons with the carrier. At 5 Hz they are 1.0
    // and 0.6, at 1 Hz they are 3.0 and 1.0, so they widen with the interval.
    const double t1 = std::max(3.0 * dt, 1.0), t2 = std::max(dt, 0.6);
    // These flags feed the three use words: kNoCode blocks code and Doppler, kNoLock blocks
    // Doppler, and kBreak blocks the carrier only.
    constexpr uint32_t kNoLock = 1, kBreak = 4, kNoCode = 8;
    uint32_t nCode = 0, nCarr = 0;
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        StTdifSatRecord_t& r = m_stCur.astRec[i];
        const StTdifObsEntry_t& en = r.stEntry;
        const StTdifSatRecord_t* p = m_stPrev.Find(en.usSat);
        uint32_t f[TDIF_SLOTS] = {0, 0, 0};
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s) {
            const StTdifSignal_t& g = en.astSlot[s];
            if (!en.auiValid[s] || g.fCn0 <= 30.0f) {
                f[s] |= kNoCode | kBreak;
                continue;
            }
            // A sudden fall of 8 dB rejects the signal even when it is still strong, for instance
            // from 47 to 39. Below 38 dB this test does not apply.
            if (g.fCn0 >= 38.0f && p != nullptr && p->stEntry.astSlot[s].fCn0 - g.fCn0 >= 8.0f) {
                f[s] |= kNoCode | kBreak;
                continue;
            }
            // Codes of one satellite should agree to within 25 m. The later slot is the one
            // rejected, since slot 0 is compared with itself and passes.
            if (en.auiValid[0] && std::fabs(g.dPsr - en.astSlot[0].dPsr) > 25.0) f[s] |= kNoCode;
            if (g.fLockTime <= 0.001f) f[s] |= kNoLock | kBreak;
            else if (p == nullptr) f[s] |= kBreak;
            // Unbroken tracking makes the lock time grow by exactly the epoch interval, with 1.5
            // ms tolerance. With a 1 s interval, 10.0 to 11.0 passes, while a restart to 0.5 gives
            // a growth of -9.5 and marks a break.
            if (p != nullptr && !(f[s] & kBreak) &&
                std::fabs((g.fLockTime - p->stEntry.astSlot[s].fLockTime) - dt) > 0.0015)
                f[s] |= kBreak;
        }
        // Carrier tests on the slots still continuous.
        for (uint32_t s = 0; s < TDIF_SLOTS && p != nullptr; ++s) {
            if (f[s] & kBreak) continue;
            const StTdifSignal_t& g = en.astSlot[s];
            const StTdifSignal_t& pg = p->stEntry.astSlot[s];
            // The difference of two carriers in metres removes range and clocks, so between epochs
            // it moves only by the ionosphere. One lost L1 cycle shifts it by 0.19 m, beyond the
            // 0.1 m limit. The difference cannot tell which carrier slipped, so both are marked,
            // slot 0 included although its own turn has passed.
            if (s > 0 && en.auiValid[0]) {
                const StTdifSignal_t& g0 = en.astSlot[0];
                const StTdifSignal_t& p0 = p->stEntry.astSlot[0];
                const double now = g0.dWavelength * g0.dPhase - g.dWavelength * g.dPhase;
                const double before = p0.dWavelength * p0.dPhase - pg.dWavelength * pg.dPhase;
                if (std::fabs(now - before) > 0.1) {
                    f[s] |= kBreak;
                    f[0] |= kBreak;
                }
            } else {
                // Slot 0, or a slot without slot 0 beside it, is checked by its own change in
                // metres against the code change and the Doppler. Doppler is positive when
                // approaching, when the range shrinks, so the two are added: 1000 Hz at 0.19 m
                // over 1 s gives -190 + 190 = 0.
                const double d = (g.dPhase - pg.dPhase) * g.dWavelength;
                if (std::fabs((g.dPsr - pg.dPsr) - d) > t1 ||
                    std::fabs(d + g.dWavelength * (g.dDoppler + pg.dDoppler) * 0.5 * dt) > t2)
                    f[s] |= kBreak;
            }
        }
        r.auiWord[0] = r.auiWord[1] = r.auiWord[2] = 0;
        // Word 0 holds the slots usable for code, word 1 for carrier, word 2 for Doppler. They are
        // built only now, because the carrier tests of a later slot can still mark slot 0.
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s) {
            const uint32_t bit = 1u << s;
            if (!(f[s] & kNoCode)) r.auiWord[0] |= bit;
            if (!(f[s] & (kNoCode | kNoLock))) r.auiWord[2] |= bit;
            if (!(f[s] & kBreak)) r.auiWord[1] |= bit;
        }
        // The pair bits need both slots of the pair in the same word. The Doppler word is left out
        // because Doppler is used on one slot only.
        for (int w = 0; w < 2; ++w) {
            if ((r.auiWord[w] & 0x3) == 0x3) r.auiWord[w] |= TDIF_USE_DUAL01;
            if ((r.auiWord[w] & 0x5) == 0x5) r.auiWord[w] |= TDIF_USE_DUAL02;
        }
        if ((m_astSbas[en.usSat - 1].usFlags & 0x3) == 0x3) r.auiWord[0] |= TDIF_USE_SBAS;
        if (r.auiWord[0] != 0) ++nCode;
        if (r.auiWord[1] != 0) ++nCarr;
    }
    // The masks depend on how many satellites passed, so they can be set only after the first loop
    // has finished; a second loop then applies them.
    ElevationMasks(nCode, nCarr, m_adElevMask_deg);
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t s = r.stEntry.uiSystem;
        // The masks are in degrees and are converted for the comparison, since the record's
        // elevation is used in radians. A satellite at or below its mask loses all three words, so
        // it can serve neither as a row nor as a reference.
        if (s < TDIF_SYSTEMS && r.stEntry.dElevation <= m_adElevMask_deg[s] * kDegToRadIcd)
            r.auiWord[0] = r.auiWord[1] = r.auiWord[2] = 0;
    }
}

void CTDIFEngine::SelectSignals()
{
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) m_stPlan.auiPrevSingle[s] = m_stPlan.auiSingle[s];
    // The old plan is cleared as a whole, and only the previous single choices are carried over. A
    // new field in the plan therefore starts at zero every epoch unless it is saved here too.
    const StTdifSignalPlan_t keep = m_stPlan;
    std::memset(&m_stPlan, 0, sizeof m_stPlan);
    std::memcpy(m_stPlan.auiPrevSingle, keep.auiPrevSingle, sizeof m_stPlan.auiPrevSingle);
    std::memset(m_auiCopy, 0, sizeof m_auiCopy);

    uint32_t Q10[TDIF_SYSTEMS] = {}, K10[TDIF_SYSTEMS] = {}, Q20[TDIF_SYSTEMS] = {}, K20[TDIF_SYSTEMS] = {};
    uint32_t P[TDIF_SYSTEMS][TDIF_SLOTS] = {}, K[TDIF_SYSTEMS][TDIF_SLOTS] = {};
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t q = r.stEntry.usSat, s = r.stEntry.uiSystem;
        const StTdifSatRecord_t* p = m_stPrev.Find(q);
        // A satellite that failed in the previous epoch loses its carrier word before the counting
        // below, so it cannot influence the choice of the carrier slot or pair.
        if (p != nullptr && p->uiPrevFailed == 1) r.auiWord[1] = 0;
        // The difference builders read these copies, indexed by satellite index minus one.
        // SelectReferenceSats can clear a satellite in them without touching the words in the
        // record.
        for (int w = 0; w < 3; ++w) m_auiCopy[w][q - 1] = r.auiWord[w];
        if (s >= TDIF_SYSTEMS) continue;
        const uint32_t w0 = r.auiWord[0], w1 = r.auiWord[1];
        // Q counts satellites whose pair is usable for both code and carrier, K those usable for
        // code alone. P and K with a slot index do the same for single slots.
        if ((w0 & TDIF_USE_DUAL01) && (w1 & TDIF_USE_DUAL01)) ++Q10[s];
        if (w0 & TDIF_USE_DUAL01) ++K10[s];
        if ((w0 & TDIF_USE_DUAL02) && (w1 & TDIF_USE_DUAL02)) ++Q20[s];
        if (w0 & TDIF_USE_DUAL02) ++K20[s];
        for (uint32_t k = 0; k < TDIF_SLOTS; ++k) {
            const uint32_t bit = 1u << k;
            if ((w0 & bit) && (w1 & bit)) ++P[s][k];
            if (w0 & bit) ++K[s][k];
        }
    }
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        uint32_t mode = 0x10;
        uint32_t single = 1;
        // Six satellites on the first pair settle the choice. Below that, the second pair must
        // lead by at least three: 3 against 6 switches to 0x20, 3 against 5 stays. Mode 0 is
        // reached only when neither pair has two satellites.
        if (Q10[s] >= 6) {
            mode = 0x10;
        } else if (Q10[s] >= 2) {
            // The counts are unsigned, so they are made signed before subtracting. Otherwise 1 - 4
            // would wrap to a huge number and select the second pair.
            if (static_cast<int>(Q20[s]) - static_cast<int>(Q10[s]) >= 3) { mode = 0x20; single = 0; }
        } else if (Q20[s] > 1) {
            if (static_cast<int>(Q20[s]) - static_cast<int>(Q10[s]) > 2) { mode = 0x20; single = 0; }
        } else if (static_cast<int>(K20[s]) - static_cast<int>(K10[s]) > 2) {
            mode = 0x20;
            single = 0;
        } else if (K10[s] < 2 && K20[s] < 2) {
            mode = 0;
        }
        m_stPlan.auiMode[s] = mode;
        m_stPlan.auiSingle[s] = single;

        // Six usable satellites keep slot 0 even if another slot has more. A mask of zero below
        // means fewer than two satellites, too few to form one difference.
        uint32_t cs = P[s][0] >= 6 ? 0 : LargestSlot(P[s], 0, 1, 2);
        m_stPlan.auiCarrierSlot[s] = cs;
        m_stPlan.auiCarrierMask[s] = P[s][cs] < 2 ? 0 : (1u << cs);

        uint32_t ks = 0;
        // The code slot is sought within the two slots of the chosen pair; all three compete only
        // when there is no pair mode.
        if (K[s][0] < 6) {
            if (mode == 0x10) ks = LargestSlot(K[s], 0, 1);
            else if (mode == 0x20) ks = LargestSlot(K[s], 0, 2);
            else ks = LargestSlot(K[s], 0, 1, 2);
        }
        m_stPlan.auiCodeSlot[s] = ks;
        m_stPlan.auiCodeMask[s] = K[s][ks] < 2 ? 0 : (1u << ks);
        m_stPlan.auiCount[s] = K[s][ks];
    }
}

void CTDIFEngine::SelectReferenceSats()
{
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        m_stBook.auRefSat[s] = 0;
        if (m_stPlan.auiCount[s] < 2) continue;
        // The carrier slot decides who may be the reference, since the same satellite serves code
        // and carrier differences. Without a usable carrier slot the code slot takes over.
        const uint32_t mask = m_stPlan.auiCarrierMask[s] != 0 ? m_stPlan.auiCarrierMask[s] : m_stPlan.auiCodeMask[s];
        const uint32_t mode = m_stPlan.auiMode[s];
        const uint32_t codeSlot = m_stPlan.auiCodeSlot[s];
        // Five leaders are tracked in one pass: E the highest satellite, L the longest locked, F
        // the highest with the pair, G the highest that is continuous, and H the highest that is
        // continuous and has the pair.
        const StTdifSatRecord_t *E = nullptr, *L = nullptr, *F = nullptr, *G = nullptr, *H = nullptr;
        uint32_t nCand = 0, nCont = 0;
        const StTdifSatRecord_t *onlyCand = nullptr, *onlyCont = nullptr;
        for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
            const StTdifSatRecord_t& r = m_stCur.astRec[i];
            if (r.stEntry.uiSystem != s || !(r.auiWord[0] & mask)) continue;
            const double el = r.stEntry.dElevation;
            ++nCand;
            onlyCand = &r;
            if (E == nullptr || el > E->stEntry.dElevation) E = &r;
            if (L == nullptr || r.stEntry.astSlot[codeSlot].fLockTime > L->stEntry.astSlot[codeSlot].fLockTime) L = &r;
            if ((r.auiWord[0] & mode) && (F == nullptr || el > F->stEntry.dElevation)) F = &r;
            const uint32_t q = r.stEntry.usSat;
            // Continuous candidates must have been present in the previous epoch, must not be
            // marked for replacement in the previous book, and need an unbroken carrier. Those
            // that pass are a subset of the candidates counted above.
            if (m_stPrev.Find(q) == nullptr || m_stPrevBook.auReplaceRef[q - 1] != 0 || !(r.auiWord[1] & mask)) continue;
            ++nCont;
            onlyCont = &r;
            if (G == nullptr || el > G->stEntry.dElevation) G = &r;
            if ((r.auiWord[1] & mode) && (r.auiWord[0] & mode) && (H == nullptr || el > H->stEntry.dElevation)) H = &r;
        }
        // A single satellite cannot form a difference: it leaves the epoch.
        auto drop = [this](const StTdifSatRecord_t* r) {
            for (int w = 0; w < 3; ++w) m_auiCopy[w][r->stEntry.usSat - 1] = 0;
        };
        if (nCand == 1) drop(onlyCand);
        if (nCont == 1) drop(onlyCont);
        if (nCand == 1 && nCont == 1) {
            m_stPlan.auiCount[s] = 0;
            continue;
        }
        const StTdifSatRecord_t* ref = nullptr;
        // Two or more continuous satellites allow a reference whose carrier can be differenced in
        // time, with the pair preferred over mere height. Otherwise the choice falls in turn on
        // the highest with the pair, the highest, and the longest locked, provided each has some
        // lock time; the highest is the last resort.
        if (nCont >= 2) {
            ref = H != nullptr ? H : G;
        } else if (nCand >= 2) {
            if (F != nullptr && F->stEntry.astSlot[0].fLockTime > 0.001f) ref = F;
            else if (E->stEntry.astSlot[codeSlot].fLockTime > 0.0001f) ref = E;
            else if (L->stEntry.astSlot[codeSlot].fLockTime > 0.0001f) ref = L;
            else ref = E;
        }
        m_stBook.auRefSat[s] = ref != nullptr ? ref->stEntry.usSat : 0;
    }
    // The Doppler differences share one reference over all systems.
    static const uint32_t kOrder[TDIF_SYSTEMS] = {0, 3, 2, 1};
    m_stBook.uRefSat = 0;
    if (m_stPlan.auiCount[0] + m_stPlan.auiCount[1] + m_stPlan.auiCount[2] + m_stPlan.auiCount[3] == 0) return;
    for (uint32_t s : kOrder) {
        const uint32_t ref = m_stBook.auRefSat[s];
        // The order is GPS, BDS, Galileo, GLONASS. The first reference whose Doppler is usable on
        // the code slot is taken; if there is none, uRefSat stays 0 and BuildDopplerDifferences
        // gives up.
        if (ref != 0 && (m_auiCopy[2][ref - 1] & m_stPlan.auiCodeMask[s])) {
            m_stBook.uRefSat = ref;
            return;
        }
    }
}

// --- variances ------------------------------------------------------------------

double CTDIFEngine::AccuracyValue(const StTdifSatRecord_t& r) const
{
    // GPS and BDS take the value from the healthy ephemeris and fall back to 1.0 and 2.0 when it
    // cannot be found. The other systems have the fixed value 2.0.
    const uint32_t q = r.stEntry.usSat;
    if (r.stEntry.uiSystem == 0) {
        const StGpsEphem_t* e = m_pEphem != nullptr ? m_pEphem->FindHealthyEphem(q) : nullptr;
        return e != nullptr ? e->dUraVar : 1.0;
    }
    if (r.stEntry.uiSystem == 3) {
        const StBdsEphem_t* e = m_pEphem != nullptr ? m_pEphem->FindHealthyEphem2(q) : nullptr;
        return e != nullptr ? e->dUraVar : 2.0;
    }
    return 2.0;
}

double CTDIFEngine::SatelliteVariance(const StTdifSatRecord_t& r) const
{
    const uint32_t s = r.stEntry.uiSystem;
    double v = 2.0;
    if (s == 0 || s == 3) v = AccuracyValue(r);
    else if (s == 1) v = 8.0;
    const StSatCorrection_t& sb = m_astSbas[r.stEntry.usSat - 1];
    // With both SBAS flag bits set and the corrections in use for this system, the variance
    // supplied with the correction replaces the broadcast one. In differential mode it is not
    // used.
    if (!m_bDiffMode && s < TDIF_SYSTEMS && m_bSbasInUse && m_abSbasSys[s] && (sb.usFlags & 0x3) == 0x3)
        v = sb.dVariance;
    return v;
}

double CTDIFEngine::CodeVariance(const StTdifSatRecord_t& r, bool bDual, int a, int b) const
{
    const uint32_t s = r.stEntry.uiSystem;
    // An unusable system or slot gets a very large variance instead of an error, which leaves the
    // row almost without weight.
    if (s >= TDIF_SYSTEMS || a < 0 || a >= static_cast<int>(TDIF_SLOTS)) return 10000.0;
    const double sigma0 = kCodeBase[s];
    const double e = r.stEntry.dElevation;
    // The floor of 0.01 keeps the divisions below finite at or under the horizon.
    const double se = std::max(std::sin(e), 0.01);
    const StTdifSignal_t& g = r.stEntry.astSlot[a];
    const double cn0 = g.fCn0;
    // The first term is 1 at 50 dB, 3.2 at 40 dB and 16 at 30 dB. For GPS at 45 dB and 30 degrees
    // with an accuracy value of 1, the sum becomes 1.71 + 0.01 + 1 + 16 = 18.7 for a settled pair,
    // and 28.7 for a single slot.
    double v = std::pow(40.0 / std::max(cn0 - 10.0, 1.0), 4) + Sq(0.2 / (sigma0 * se));
    if (g.fLockTime < 0.001f) v += s == 1 ? 105.0 : 5.0;
    const StTdifSatRecord_t* p = m_stPrev.Find(r.stEntry.usSat);
    if (p != nullptr && p->stEntry.auiValid[a]) {
        const double d = std::fabs(cn0 - p->stEntry.astSlot[a].fCn0);
        // A change of 6 dB or more counts in either direction, so a sudden rise costs as much as a
        // fall.
        if (d >= 6.0) v += d;
    }
    v += SatelliteVariance(r) + sigma0 / Sq(se);
    const double eDeg = e * kRadToDeg;
    // Weak and low signals are penalised together: 35 dB at 10 degrees adds 5 * 12 + 5 * 8 = 100.
    // At 40 dB or more the elevation adds nothing here.
    if (cn0 < 40.0 && eDeg < 15.0) v += (40.0 - cn0) * 12.0 + (15.0 - eDeg) * 8.0;
    else if (cn0 < 40.0 && eDeg < 24.0) v += (30.0 - eDeg) + (40.0 - cn0) * 8.0;
    else if (cn0 < 40.0) v += (40.0 - cn0) * 8.0;
    const StSatCorrection_t& sb = m_astSbas[r.stEntry.usSat - 1];
    // The reduction applies to what has been summed so far. The additions for a single slot, a
    // short lock and the satellite ranges that follow are not reduced.
    if (m_bSbasInUse && m_abSbasSys[s] && (sb.usFlags & 0x3) == 0x3) v *= 0.6;
    if (!bDual) {
        v += 10.0;
        if (g.fLockTime < 2.0f) v += 10.0;
    } else if (g.fLockTime < 2.0f || (b >= 0 && b < static_cast<int>(TDIF_SLOTS) && r.stEntry.astSlot[b].fLockTime < 2.0f)) {
        v += 10.0;
    }
    if (IsBdsGeo(r.stEntry.usSat)) v += 8.0;
    // The upper bound limits how far penalties can push a satellite out of the solution; the lower
    // bound is the base value of its system.
    return std::max(std::min(v, 1800.0), sigma0);
}

double CTDIFEngine::DopplerVariance(const StTdifSatRecord_t& r, int iSlot) const
{
    const uint32_t s = r.stEntry.uiSystem;
    if (s >= TDIF_SYSTEMS) return 10000.0;
    const StTdifSignal_t& g = r.stEntry.astSlot[iSlot];
    const double se = std::max(std::sin(r.stEntry.dElevation), 0.01);
    // For GPS at 36 dB this is 0.17 at the zenith and 0.33 at 30 degrees. C/N0 below 20 dB is
    // treated as 20, which keeps the root away from zero.
    double sigma = kDopplerBase[s] / se / std::sqrt(std::max(static_cast<double>(g.fCn0), 20.0));
    const StTdifSatRecord_t* p = m_stPrev.Find(r.stEntry.usSat);
    if (p != nullptr) {
        // A signal whose C/N0 fell by 6 dB or more since the previous epoch
        // (shading, multipath) is trusted less, in proportion to the fall.
        const double drop = p->stEntry.astSlot[iSlot].fCn0 - g.fCn0;
        if (drop >= 6.0) sigma *= drop;
    }
    // The short-lock addition applies only when the signal is at least 36 dB; a weaker one gets
    // the smaller addition of 0.6 whatever its lock time.
    if (g.fCn0 < 36.0f) sigma += 0.6;
    else if (g.fLockTime < 2.0f) sigma += 1.0;
    if (IsBdsGeo(r.stEntry.usSat)) sigma += 0.8;
    return sigma;
}

double CTDIFEngine::CarrierVariance(const StTdifSatRecord_t& r, int iSlot, bool bDual) const
{
    const uint32_t s = r.stEntry.uiSystem;
    if (s >= TDIF_SYSTEMS) return 10000.0;
    const double base = kCarrierBase[s];
    // For GPS the base rises from 0.0001 to 0.021 when the continuity limit is off. Differential
    // mode overrides the result, including the single-slot addition, and gives 0.009.
    double b = m_bContinuityLimit ? base : base * 10.0 + 0.02;
    if (!bDual) b += 0.01;
    if (m_bDiffMode) b = base * 10.0 + 0.008;
    const double e = r.stEntry.dElevation;
    const double se = std::max(std::sin(e), 0.01);
    // The fixed values follow the same rule as the computed ones, (0.0064 * accuracy)^2: accuracy
    // 2 gives 0.00016384, 1 gives 0.00004096 and 8, for GLONASS, gives 0.00262144.
    double orbit = 0.00016384;
    if (s == 0) orbit = m_pEphem != nullptr ? Sq(0.0064 * AccuracyValue(r)) : 4.096e-5;
    else if (s == 3) orbit = m_pEphem != nullptr ? Sq(0.0064 * AccuracyValue(r)) : 0.00016384;
    else if (s == 1) orbit = 0.00262144;
    double v = b / Sq(se) + orbit;
    const StTdifSignal_t& g = r.stEntry.astSlot[iSlot];
    const double cn0 = g.fCn0;
    // Phase noise is taken as a part of half a wavelength that grows as C/N0 falls below 48 dB. At
    // 36 dB and 0.19 m that is 0.19 * 0.5 * 0.25 = 0.024 m before squaring.
    if (cn0 < 48.0) v += Sq(g.dWavelength * 0.5 * (1.0 - cn0 / 48.0));
    const double eDeg = e * kRadToDeg;
    if (cn0 < 40.0 && eDeg < 15.0) v += 0.08;
    else if (cn0 < 40.0 && eDeg < 25.0) v += 0.02;
    else if (cn0 < 40.0) v += 0.01;
    return 1.2 * v;
}

// --- measurement rows -------------------------------------------------------------

void CTDIFEngine::RemoveRow(uint32_t uRow, int iKind)
{
    // Row i of the design matrix, the covariance, the residuals, the book list and the satellite
    // list must describe the same satellite, so a row leaves all of them together. iKind names the
    // book list to shorten. An index past the end does nothing.
    if (uRow >= m_z.Length()) return;
    m_H.RemoveRow(uRow);
    m_R.RemoveRowCol(uRow);
    m_z.RemoveAt(uRow);
    m_stBook.RemoveEntry(iKind, uRow);
    for (uint32_t i = uRow; i + 1 < TDIF_MAX_MEAS; ++i) m_auiRowSat[i] = m_auiRowSat[i + 1];
}

void CTDIFEngine::FillSharedCovariance(const uint32_t* puiRowSys, const double* pdRefVar, const double* pdOwnVar,
                                       uint32_t n)
{
    m_R.SetSize(n, n);
    m_R.Clear();
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j)
            if (puiRowSys[i] == puiRowSys[j]) m_R(i, j) = pdRefVar[puiRowSys[i]];
        m_R(i, i) += pdOwnVar[i];
    }
}

double CTDIFEngine::CodeTerm(const StTdifSatRecord_t& r, int s, uint32_t uiMask, bool bDiff) const
{
    // The term is computed range minus corrected code in metres. It still contains the receiver
    // clock, which vanishes when BuildCodeDifferences subtracts it from the term of the reference.
    const uint32_t q = r.stEntry.usSat;
    const bool bSbas = !bDiff && m_bSbasInUse && m_abSbasSys[s];
    double clk = kSpeedOfLight_mps * r.dClock_s;
    if (bSbas) clk += r.dSbasClock;
    if (!bDiff && (uiMask == TDIF_USE_DUAL01 || uiMask == TDIF_USE_DUAL02)) {
        const int b = uiMask == TDIF_USE_DUAL01 ? 1 : 2;
        double Pa = r.stEntry.astSlot[0].dPsr, Pb = r.stEntry.astSlot[b].dPsr;
        if (s == 0) {
            if (!bSbas) Pa += TableB(q);
            else Pb -= TableB(q);
        }
        const double gamma = kRatioSq[s][b];
        const double P = (Pb - gamma * Pa) / (1.0 - gamma);
        return r.dRange - P - clk + GroupDelayTerm(s, r.dTgd1_s, r.dTgd2_s, 2, 0, b) + r.dTrop;
    }
    const uint32_t slot = m_stPlan.auiCodeSlot[s];
    double bGps = (s == 0 && slot == 0 && !bSbas && !bDiff) ? TableB(q) : 0.0;
    double prc = 0.0, iono = r.adIono[slot], trop = r.dTrop;
    if (bDiff) {
        bGps = 0.0;
        // Without a valid correction the satellite is still used, with a zero correction and the
        // modelled atmosphere.
        const StDgpsCorr_t* c = DgpsCorrSetFindValid(const_cast<StDgpsCorrHolder_t*>(&m_stCorr), q, m_stTime);
        if (c != nullptr) {
            // A generated correction has its atmospheric part added back, so the local models stay
            // in force. Other corrections already contain the atmosphere, and adding the models
            // would count it twice.
            if (c->uiFlags & DGPS_FLAG_GENERATED) {
                prc = c->dPrc + c->dAtmo;
            } else {
                prc = c->dPrc;
                iono = trop = 0.0;
            }
        }
    }
    return r.dRange - r.stEntry.astSlot[slot].dPsr - bGps - prc - clk +
           GroupDelayTerm(s, r.dTgd1_s, r.dTgd2_s, 1, static_cast<int>(slot), -1) + iono + trop;
}

int CTDIFEngine::BuildCodeDifferences()
{
    m_H.SetSize(0, 6);
    m_R.SetSize(0, 0);
    m_z.SetSize(0);
    // S counts satellites that share the code slot with their reference, W those among them with
    // SBAS data, and V those that share the pair. The reference itself is included in each count
    // it qualifies for.
    uint32_t S[TDIF_SYSTEMS] = {}, W[TDIF_SYSTEMS] = {}, V[TDIF_SYSTEMS] = {};
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t q = r.stEntry.usSat, s = r.stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS) continue;
        const uint32_t ref = m_stBook.auRefSat[s];
        if (ref == 0) continue;
        const uint32_t cm = m_stPlan.auiCodeMask[s], mode = m_stPlan.auiMode[s];
        if ((m_auiCopy[0][q - 1] & cm) && (m_auiCopy[0][ref - 1] & cm)) {
            ++S[s];
            if (m_auiCopy[0][q - 1] & TDIF_USE_SBAS) ++W[s];
        }
        if (mode != 0 && (m_auiCopy[0][q - 1] & mode) && (m_auiCopy[0][ref - 1] & mode)) ++V[s];
    }
    bool dual[TDIF_SYSTEMS] = {};
    m_bSbasInUse = false;
    bool sbasSys[TDIF_SYSTEMS] = {};
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        // The pair is used with six satellites, or with fewer if switching loses none: 5 of 5
        // takes the pair, 4 of 5 stays on the single slot. GLONASS code stays on one slot.
        dual[s] = s != 1 && (V[s] >= 6 || (V[s] >= 2 && V[s] == S[s]));
        // Only the first system with five SBAS satellites is chosen, and none while the continuity
        // limit is on. The step after this loop can only clear a system's permission, not grant
        // it.
        if (!m_bSbasInUse && W[s] >= 5 && !m_bContinuityLimit) {
            sbasSys[s] = true;
            m_bSbasInUse = true;
        }
    }
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) m_abSbasSys[s] = m_abSbasSys[s] && sbasSys[s];
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        uint32_t m = S[s] > 1 ? m_stPlan.auiCodeMask[s] : 0;
        if (dual[s] && V[s] > 1) m = m_stPlan.auiMode[s];
        // Differential mode replaces the slot or pair mask, so reference and satellites then need
        // the differential bit in their copied word.
        if (m_bDiffMode) m = TDIF_USE_DGPS;
        m_auiDiffMask[s] = m;
    }

    // Rows in satellite-index order, which groups them GPS, GLONASS, Galileo, BDS.
    uint32_t n = 0;
    uint32_t rowSys[TDIF_MAX_MEAS];
    double own[TDIF_MAX_MEAS];
    double refVar[TDIF_SYSTEMS] = {};
    double refTerm[TDIF_SYSTEMS] = {};
    const StTdifSatRecord_t* refRec[TDIF_SYSTEMS] = {};
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        const uint32_t ref = m_stBook.auRefSat[s];
        const uint32_t m = m_auiDiffMask[s];
        // Without a usable reference the whole system is skipped, because refRec stays null and
        // the row loop tests for that.
        if (ref == 0 || m == 0 || !(m_auiCopy[0][ref - 1] & m)) continue;
        refRec[s] = m_stCur.Find(ref);
        if (refRec[s] == nullptr) continue;
        const bool bDual = !m_bDiffMode && (m == TDIF_USE_DUAL01 || m == TDIF_USE_DUAL02);
        const int b = m == TDIF_USE_DUAL01 ? 1 : 2;
        refTerm[s] = CodeTerm(*refRec[s], static_cast<int>(s), m, m_bDiffMode);
        refVar[s] = CodeVariance(*refRec[s], bDual, bDual ? 0 : static_cast<int>(m_stPlan.auiCodeSlot[s]), bDual ? b : -1);
    }
    for (uint32_t q = 1; q <= TDIF_MAX_SAT && n < TDIF_MAX_MEAS; ++q) {
        const StTdifSatRecord_t* r = m_stCur.Find(q);
        if (r == nullptr) continue;
        const uint32_t s = r->stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS || refRec[s] == nullptr || q == m_stBook.auRefSat[s]) continue;
        const uint32_t m = m_auiDiffMask[s];
        if (!(m_auiCopy[0][q - 1] & m)) continue;
        const bool bDual = !m_bDiffMode && (m == TDIF_USE_DUAL01 || m == TDIF_USE_DUAL02);
        const int b = m == TDIF_USE_DUAL01 ? 1 : 2;
        const double term = CodeTerm(*r, static_cast<int>(s), m, m_bDiffMode);
        const double z = refTerm[s] - term;
        // The test comes before the matrices grow, so a rejected satellite leaves no half-filled
        // row.
        if (!std::isfinite(z)) continue;
        m_H.SetSize(n + 1, 6);
        m_z.SetSize(n + 1);
        for (int k = 0; k < 3; ++k) {
            // The residual is the satellite's code excess minus that of the reference, so the row
            // is the direction of the satellite minus that of the reference. Code says nothing
            // about velocity, hence the zero columns.
            m_H(n, k) = r->adLos[k] - refRec[s]->adLos[k];
            m_H(n, k + 3) = 0.0;
        }
        m_z[n] = z;
        rowSys[n] = s;
        own[n] = CodeVariance(*r, bDual, bDual ? 0 : static_cast<int>(m_stPlan.auiCodeSlot[s]), bDual ? b : -1);
        m_auiRowSat[n] = q;
        m_stBook.auCodeList[n] = q;
        ++n;
    }
    m_uiCodeDiffs = n;
    if (n < 4) {
        m_H.SetSize(0, 6);
        m_z.SetSize(0);
        return 0;
    }
    // The covariance must exist before the prescreening, since each row removed there is also
    // taken out of it.
    FillSharedCovariance(rowSys, refVar, own, n);
    PrescreenCodeResiduals(TDIF_KIND_CODE);
    return 1;
}

void CTDIFEngine::PrescreenCodeResiduals(int iKind)
{
    // Residuals of a kilometre or more are removed only while the divergence time is below 5 s.
    // After that the position itself may be far off, and large residuals can be genuine. Going
    // backwards keeps the remaining indices valid.
    if (m_dDivergence_ms < 5000.0)
        for (uint32_t i = m_z.Length(); i-- > 0;)
            if (std::fabs(m_z[i]) >= 1000.0) RemoveRow(i, iKind);
    const uint32_t m = m_z.Length();
    double s = 0.0, sumAbs = 0.0, maxAbs = 0.0;
    for (uint32_t i = 0; i < m; ++i) {
        s += Sq(m_z[i]);
        sumAbs += std::fabs(m_z[i]);
        maxAbs = std::max(maxAbs, std::fabs(m_z[i]));
    }
    const double perRow = iKind == TDIF_KIND_CODE ? 8.0 : 30.0;
    if ((m == 0 && s <= 30.0) || (m > 0 && s / m <= perRow && s <= 30.0)) {
        if (m >= 4 && maxAbs > 15.0) {
            for (uint32_t i = 0; i < m; ++i) {
                const double a = std::fabs(m_z[i]);
                if (a > 3.0 * (sumAbs - a) / (m - 1)) {
                    RemoveRow(i, iKind);
                    break;
                }
            }
        }
        return;
    }
    // Threshold from the sorted residuals: the j-th smallest, or the first
    // later one, that exceeds 12 m.
    const uint32_t j = iKind == TDIF_KIND_CODE ? 6 : (iKind == TDIF_KIND_DOPPLER ? 8 : 10);
    // Too few rows leave nothing to spare, so code needs at least seven. With sorted residuals 1,
    // 1, 2, 2, 3, 3, 14, 40 the search starts at the seventh, takes 14 as the threshold and
    // removes two rows. At least j rows survive unless ties reach below that position.
    if (m <= j) return;
    double sorted[TDIF_MAX_MEAS];
    const uint32_t k = std::min<uint32_t>(m, TDIF_MAX_MEAS);
    for (uint32_t i = 0; i < k; ++i) sorted[i] = std::fabs(m_z[i]);
    std::sort(sorted, sorted + k);
    double thr = -1.0;
    for (uint32_t i = j; i < k; ++i)
        if (sorted[i] > 12.0) {
            thr = sorted[i];
            break;
        }
    if (thr < 0.0) return;
    for (uint32_t i = m_z.Length(); i-- > 0;)
        if (std::fabs(m_z[i]) >= thr) RemoveRow(i, iKind);
}

int CTDIFEngine::BuildDopplerDifferences()
{
    m_H.SetSize(0, 6);
    m_R.SetSize(0, 0);
    m_z.SetSize(0);
    const uint32_t ref = m_stBook.uRefSat;
    const StTdifSatRecord_t* rr = ref != 0 ? m_stCur.Find(ref) : nullptr;
    if (rr == nullptr || rr->stEntry.uiSystem >= TDIF_SYSTEMS) return 0;
    const HdVector& X = m_clFilter.State();
    // The value is the measured minus the predicted velocity along the line of sight, using the
    // filter's current velocity in elements 3 to 5. The receiver clock drift is common to all
    // satellites and cancels when the reference value is subtracted.
    auto value = [this, &X](const StTdifSatRecord_t& r) {
        const StTdifSignal_t& g = r.stEntry.astSlot[m_stPlan.auiCodeSlot[r.stEntry.uiSystem]];
        double v = g.dDoppler * g.dWavelength;
        for (int k = 0; k < 3; ++k) v += (X[k + 3] - r.adSatVel[k]) * r.adLos[k];
        return v;
    };
    const double refValue = value(*rr);
    const double refVar = DopplerVariance(*rr, static_cast<int>(m_stPlan.auiCodeSlot[rr->stEntry.uiSystem]));
    uint32_t n = 0;
    double own[TDIF_MAX_MEAS];
    for (uint32_t q = 1; q <= TDIF_MAX_SAT && n < TDIF_MAX_MEAS; ++q) {
        const StTdifSatRecord_t* r = m_stCur.Find(q);
        if (r == nullptr || q == ref) continue;
        const uint32_t s = r->stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS || !(m_auiCopy[2][q - 1] & m_stPlan.auiCodeMask[s])) continue;
        // A satellite that the previous book marked with 1 for replacement takes no part in this
        // epoch's Doppler rows.
        if (m_stPrevBook.auReplaceRef[q - 1] == 1) continue;
        const double z = value(*r) - refValue;
        if (!std::isfinite(z)) continue;
        m_H.SetSize(n + 1, 6);
        m_z.SetSize(n + 1);
        for (int k = 0; k < 3; ++k) {
            m_H(n, k) = 0.0;
            // The signs are opposite to those of the code rows, because here the state enters the
            // value itself: the residual grows with the error of the estimate rather than with the
            // correction to be made.
            m_H(n, k + 3) = rr->adLos[k] - r->adLos[k];
        }
        m_z[n] = z;
        own[n] = DopplerVariance(*r, static_cast<int>(m_stPlan.auiCodeSlot[s]));
        m_auiRowSat[n] = q;
        m_stBook.auDopplerList[n] = q;
        ++n;
    }
    // Three velocity components need at least three rows.
    if (n < 3) {
        m_H.SetSize(0, 6);
        m_z.SetSize(0);
        return 0;
    }
    m_R.SetSize(n, n);
    for (uint32_t i = 0; i < n; ++i) {
        // One reference serves all systems, so its variance stands in every element, unlike the
        // blocks per system in FillSharedCovariance.
        for (uint32_t j = 0; j < n; ++j) m_R(i, j) = refVar;
        m_R(i, i) += own[i];
    }
    return 1;
}

bool CTDIFEngine::CarrierTerm(const StTdifSatRecord_t& r, int s, bool bDual, int iSlot, double* pdTerm) const
{
    const StTdifObsEntry_t& en = r.stEntry;
    // Range, satellite clock and troposphere are removed from the phase, so what remains is the
    // unknown cycle count, the receiver clock and small errors. False is returned when a needed
    // slot was not observed, and pdTerm is then left unset.
    const double geo = -r.dRange + kSpeedOfLight_mps * r.dClock_s - r.dTrop;
    if (bDual) {
        const int b = m_stPlan.auiMode[s] == TDIF_USE_DUAL01 ? 1 : 2;
        if (!en.auiValid[0] || !en.auiValid[b]) return false;
        const double gamma = kRatioSq[s][b];
        // The combination works on phases in metres. Cycles of different wavelengths could not be
        // combined this way.
        const double phi = (en.astSlot[b].dWavelength * en.astSlot[b].dPhase -
                            gamma * en.astSlot[0].dWavelength * en.astSlot[0].dPhase) /
                           (1.0 - gamma);
        *pdTerm = phi + geo - GroupDelayTerm(s, r.dTgd1_s, r.dTgd2_s, 2, 0, b);
        return true;
    }
    if (!en.auiValid[iSlot]) return false;
    // The ionosphere advances the phase while it delays the code, so the delay is added to the
    // phase here, where a code would have it subtracted.
    const StTdifSignal_t& g = en.astSlot[iSlot];
    *pdTerm = g.dWavelength * g.dPhase + geo - GroupDelayTerm(s, r.dTgd1_s, r.dTgd2_s, 1, iSlot, -1) + r.adIono[iSlot];
    return true;
}

int CTDIFEngine::BuildCarrierDifferences()
{
    m_H.SetSize(0, 6);
    m_R.SetSize(0, 0);
    m_z.SetSize(0);
    auto used = [this](uint32_t q, uint32_t s) {
        const uint32_t m = m_stPlan.auiMode[s] | m_stPlan.auiCarrierMask[s];
        return (m_auiCopy[1][q - 1] & m) != 0;
    };
    uint32_t n = 0, nL = 0;
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t q = r.stEntry.usSat, s = r.stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS) continue;
        const uint32_t ref = m_stBook.auRefSat[s];
        if (ref == 0 || q == ref || !used(q, s) || !used(ref, s)) continue;
        // Counted before the time tests so that m_uiCarrierDiffs is current even when the method
        // returns early. nL counts the satellites locked for at least 3 s.
        ++n;
        if (r.stEntry.astSlot[m_stPlan.auiCarrierSlot[s]].fLockTime >= 3.0f) ++nL;
    }
    m_uiCarrierDiffs = n;
    // Times are in milliseconds: an age limit of 60 s asks for 60000 ms of continuity, and the
    // demand never exceeds 120000 ms.
    const double need = std::min(m_dAgeLimit_s * 1000.0, 120000.0);
    if (m_dContinuity_ms < need || m_stPrev.usCount == 0 || n == 0) return 0;
    // Carrier updates continue if the previous epoch had one. To begin anew they need at least
    // eight differences, three of them with 3 s of lock.
    if (!((m_uiPrevFlags & TDIF_UPD_CARRIER) || (nL > 2 && n > 7))) return 0;

    // Measurement of a satellite: its carrier term now minus the same term
    // at the previous epoch.
    auto measure = [this](const StTdifSatRecord_t& r, bool bRef, double* pdMeas, uint32_t* puiMask, int* piSlot,
                          bool* pbDual) {
        const uint32_t q = r.stEntry.usSat;
        const int s = static_cast<int>(r.stEntry.uiSystem);
        const StTdifSatRecord_t* p = m_stPrev.Find(q);
        if (p == nullptr) return false;
        const uint32_t mode = m_stPlan.auiMode[s];
        const bool bDual = mode != 0 && (m_auiCopy[1][q - 1] & mode);
        int slot = static_cast<int>(m_stPlan.auiCarrierSlot[s]);
        if (!bDual && bRef && (mode == TDIF_USE_DUAL01 || mode == TDIF_USE_DUAL02)) slot = 0;
        double now = 0.0, before = 0.0;
        // Both epochs must use the same slot or pair. Only then does the unknown but constant
        // cycle count drop out, leaving the change of the phase residual between the epochs.
        if (!CarrierTerm(r, s, bDual, slot, &now) || !CarrierTerm(*p, s, bDual, slot, &before)) return false;
        *pdMeas = now - before;
        *puiMask = bDual ? mode : (1u << slot);
        *piSlot = slot;
        *pbDual = bDual;
        return std::isfinite(*pdMeas);
    };

    double refMeas[TDIF_SYSTEMS] = {}, refVar[TDIF_SYSTEMS] = {};
    const StTdifSatRecord_t* refRec[TDIF_SYSTEMS] = {};
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        const uint32_t ref = m_stBook.auRefSat[s];
        if (ref == 0 || !used(ref, s)) continue;
        const StTdifSatRecord_t* rr = m_stCur.Find(ref);
        uint32_t mask = 0;
        int slot = 0;
        bool bDual = false;
        if (rr == nullptr || !measure(*rr, true, &refMeas[s], &mask, &slot, &bDual)) continue;
        refRec[s] = rr;
        refVar[s] = CarrierVariance(*rr, bDual ? 0 : slot, bDual);
    }
    uint32_t rows = 0;
    uint32_t rowSys[TDIF_MAX_MEAS];
    double own[TDIF_MAX_MEAS];
    for (uint32_t q = 1; q <= TDIF_MAX_SAT && rows < TDIF_MAX_MEAS; ++q) {
        const StTdifSatRecord_t* r = m_stCur.Find(q);
        if (r == nullptr) continue;
        const uint32_t s = r->stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS || refRec[s] == nullptr || q == m_stBook.auRefSat[s] || !used(q, s)) continue;
        double meas = 0.0;
        uint32_t mask = 0;
        int slot = 0;
        bool bDual = false;
        if (!measure(*r, false, &meas, &mask, &slot, &bDual)) continue;
        m_H.SetSize(rows + 1, 6);
        m_z.SetSize(rows + 1);
        for (int k = 0; k < 3; ++k) {
            m_H(rows, k) = r->adLos[k] - refRec[s]->adLos[k];
            m_H(rows, k + 3) = 0.0;
        }
        m_z[rows] = meas - refMeas[s];
        rowSys[rows] = s;
        own[rows] = CarrierVariance(*r, bDual ? 0 : slot, bDual);
        // Collects the signals that really entered rows; the bits are added to what the mask
        // already holds.
        m_usSignalMask = static_cast<uint16_t>(m_usSignalMask | SignalMaskBits(static_cast<int>(s), mask));
        m_auiRowSat[rows] = q;
        m_stBook.auCarrierList[rows] = q;
        ++rows;
    }
    if (rows == 0) return 0;
    FillSharedCovariance(rowSys, refVar, own, rows);
    // Once code has been used in this epoch and the divergence time is at most 2 s, the position
    // is good enough to judge: a carrier residual of 5 m or more is then taken as a gross error.
    if ((m_uiFlags & TDIF_UPD_CODE) && m_dDivergence_ms <= 2000.0)
        for (uint32_t i = m_z.Length(); i-- > 0;)
            if (std::fabs(m_z[i]) >= 5.0) RemoveRow(i, TDIF_KIND_CARRIER);
    return 1;
}

// --- updates ------------------------------------------------------------------------

int CTDIFEngine::CarrierUpdate()
{
    if (BuildCarrierDifferences() == 1) {
        if (m_clFilter.IsInitialised()) {
            m_clFilter.Update(m_H, m_R, m_z, TDIF_KIND_CARRIER, m_stBook);
            // If the covariance no longer passes its check after the update, it is inflated so
            // that the filter can go on.
            if (!m_clFilter.CheckCovariance()) m_clFilter.InflateCovariance(1.0);
        }
        // The result says that differences were built, also when the filter was not initialised
        // and no update took place.
        return 1;
    }
    // When no differences were possible and the continuity time has passed the age limit, it is
    // set back to 60 s below it: a limit of 300 s gives 240000 ms. The condition of more than 100
    // s keeps the result positive.
    if (m_dContinuity_ms > m_dAgeLimit_s * 1000.0 && m_dAgeLimit_s > 100.0 && (m_uiFlags & TDIF_UPD_CODE))
        m_dContinuity_ms = (m_dAgeLimit_s - 60.0) * 1000.0;
    return 0;
}

int CTDIFEngine::MeasurementUpdate()
{
    if (!m_clFilter.IsInitialised()) return 0;
    // After a failed prediction no measurement is applied. The code flag is set all the same, and
    // the return value is 0.
    if (m_bPredictFailed) {
        m_uiFlags |= TDIF_UPD_CODE;
        return 0;
    }
    // The builders share m_H, m_R and m_z, so each update must run before the next build. Doppler
    // comes first, because it corrects the velocity before code and carrier are used, and it is
    // skipped when the previous epoch has no flags.
    if (m_uiPrevFlags != 0 && BuildDopplerDifferences() == 1)
        m_clFilter.Update(m_H, m_R, m_z, TDIF_KIND_DOPPLER, m_stBook);
    if (BuildCodeDifferences() == 1) {
        m_clFilter.Update(m_H, m_R, m_z, TDIF_KIND_CODE, m_stBook);
        m_uiFlags |= TDIF_UPD_CODE;
        // The continuity time advances only in epochs with a code update, and stops growing once
        // it has passed 3599999 ms, just under an hour.
        if (m_dContinuity_ms <= 3599999.0) m_dContinuity_ms += m_dInterval_ms;
        m_stBook.ReleaseReferences();
    }
    const HdMatrix& P = m_clFilter.Covariance();
    // Stored before the carrier update, so these position variances reflect Doppler and code only.
    for (int k = 0; k < 3; ++k) m_adPosVarDiag[k] = P(k, k);
    BuildEpochBlock();
    if (CarrierUpdate() == 1) m_uiFlags |= TDIF_UPD_CARRIER;
    return 1;
}

// --- second-difference continuity memory ---------------------------------------

void StTdifSecondDiff_t::Reset()
{
    for (uint32_t i = 0; i < TDIF_MAX_SAT; ++i) {
        // The value -1 marks a satellite with nothing recorded, while the series starts from
        // zeros. The first two records after a reset therefore give second differences that
        // contain the value itself.
        adValue[i] = -1.0;
        adSeries[i][0] = adSeries[i][1] = adSeries[i][2] = 0.0;
        auBreak[i] = 0;
    }
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        auRef[s] = 0;
        adRefSecond[s] = 0.0;
    }
}

void StTdifSecondDiff_t::Record(uint32_t uSat, double dValue)
{
    const int s = TdifSystemOfSat(uSat);
    if (s < 0) return;
    const uint32_t k = uSat - 1;
    // A steady change gives zero: 10, 12, 14 yields 14 - 24 + 10 = 0, while 10, 12, 14.5 yields
    // 0.5. It must be formed before the series is shifted below.
    const double second = dValue - 2.0 * adSeries[k][0] + adSeries[k][1];
    // The first satellite recorded after a reset becomes the reference of its system and stays so
    // here. It should be recorded before the others in each epoch, since they are compared with
    // its latest second difference.
    if (auRef[s] == 0) {
        auRef[s] = uSat;
        adRefSecond[s] = second;
    } else if (auRef[s] == uSat) {
        adRefSecond[s] = second;
    } else {
        // Effects common to both satellites, such as a receiver clock jump, cancel in the
        // comparison. With 0.30 for the reference, 0.35 passes and 0.50 is a break. The flag of
        // the reference itself is not touched.
        auBreak[k] = std::fabs(second - adRefSecond[s]) > 0.1 ? 1 : 0;
    }
    // Shifted from the oldest entry on, so that no value is overwritten before it has been moved.
    adSeries[k][2] = adSeries[k][1];
    adSeries[k][1] = adSeries[k][0];
    adSeries[k][0] = dValue;
    adValue[k] = dValue;
}

uint32_t StTdifSecondDiff_t::Break(uint32_t uSat) const
{
    // An index out of range reports a break, so an unknown satellite is not taken as continuous.
    return (uSat >= 1 && uSat <= TDIF_MAX_SAT) ? auBreak[uSat - 1] : 1;
}
