// ARTKEngine: per-epoch preparation - lists and satellites, receiver clock,
// troposphere and obliquity tables, pairing of the reference epoch with the
// current one.
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/trop/TropModel.h"
#include "common/util/MathConstants.h"

namespace {
constexpr double kCrossFreqMax_m = 0.05;

// Standard atmosphere at a height: pressure (hPa), temperature (deg C and
// K) and water vapour pressure (hPa).
struct StMet_t {
    double dP_hPa;
    double dT_C;
    double dTK;
    double dE_hPa;
};

StMet_t StandardAtmosphere(double h_m)
{
    StMet_t m;
    double hc = h_m;
    if (!(hc > 0.0)) hc = 0.0; // NaN too
    if (hc > 40000.0) hc = 40000.0;
    double base = 1.0 - 2.26e-5 * hc;
    if (!(h_m > 0.0)) base = 1.0;
    else if (h_m > 40000.0) base = 0.096;
    m.dP_hPa = 1013.0 * std::pow(base, 5.225);
    m.dT_C = 18.0 - 0.0065 * hc;
    m.dTK = m.dT_C + 273.15;
    const double humidity = 50.0 * std::exp(-0.0006396 * hc);
    m.dE_hPa = humidity / 100.0 * std::exp(-37.2465 + 0.213166 * m.dTK - 0.000256908 * m.dTK * m.dTK);
    return m;
}

// Value held at the limits of a signed 32-bit integer (NaN gives 0).
int32_t Saturate(double v)
{
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int FirstPresent(const StSatObs_t& e)
{
    for (int s = 0; s < OBS_SLOTS; ++s)
        if (e.auSlotPresent[s] != 0) return s;
    return -1;
}

double Range(const StSatPos_t& p, const CCoord& r)
{
    const double dx = p.dX - r.dX, dy = p.dY - r.dY, dz = p.dZ - r.dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const StSatObs_t* FindEntry(const StObsList_t& list, unsigned idx)
{
    const uint32_t n = list.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? list.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < n; ++i)
        if (list.astSat[i].usSatIndex == idx) return &list.astSat[i];
    return nullptr;
}

void DropSlot(StSatObs_t& a, StSatObs_t& b, int s)
{
    a.astSlot[s].ucFlags |= 0x04;
    b.astSlot[s].ucFlags |= 0x04;
    a.auSlotPresent[s] = 0;
    b.auSlotPresent[s] = 0;
}

bool CrossTested(unsigned idx) { return (idx >= 1 && idx <= 61) || (idx >= 74 && idx <= 159) || (idx >= 161 && idx <= 223); }

} // namespace

ARTKEngine::ARTKEngine()
    : m_pclEph(nullptr), m_dClock_s(0.0), m_iRefBank(0), m_dElevMask_deg(2.0), m_dBaseline2_m2(0.0),
      m_dBaseAge_s(0.0), m_adX{0.0, 0.0, 0.0}, m_adCov{}, m_dSigma0(0.0)
{
    InitEngineState();
    memset(&m_stDD, 0, sizeof(m_stDD));
    memset(&m_stCurTable, 0, sizeof(m_stCurTable));
    memset(&m_stRefTable, 0, sizeof(m_stRefTable));
    memset(m_aiTrop, 0, sizeof(m_aiTrop));
    memset(m_aiObliq, 0, sizeof(m_aiObliq));
    memset(&m_stPairedRef, 0, sizeof(m_stPairedRef));
    memset(&m_stPairedCur, 0, sizeof(m_stPairedCur));
    memset(m_aucPairing, ARTK_NOT_PAIRED, sizeof(m_aucPairing));
}

uint32_t ARTKEngine::ScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list)
{
    if (m_pclEph == nullptr) {
        list.uCount = 0;
        return 0;
    }
    return EngineScreenObservations(obs, count, list, *m_pclEph, EngineObs_Artk);
}

uint32_t ARTKEngine::ComputeSatellites(StObsList_t& list, double t)
{
    if (m_pclEph == nullptr) {
        memset(&m_stCurTable, 0, sizeof(m_stCurTable));
        list.uCount = 0;
        return 0;
    }
    return EngineComputeSatellites(list, t, m_clApproxPos, *m_pclEph, m_stCurTable);
}

double ARTKEngine::EstimateReceiverClock(const StObsList_t& list)
{
    m_dClock_s = 0.0;
    double v[OBS_LIST_ENTRIES];
    int n = 0;
    const uint32_t count = list.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? list.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < count; ++i) {
        const StSatObs_t& e = list.astSat[i];
        const StSatPos_t* p = ChannelTableFind(m_stCurTable, e.usSatIndex);
        const int s = FirstPresent(e);
        if (p == nullptr || s < 0) continue;
        v[n++] = e.astSlot[s].dPsr - Range(*p, m_clApproxPos) + p->dClkBias * kSpeedOfLight_mps;
    }
    if (n == 0) return 0.0;
    int iMax = -1, iMin = -1;
    if (n >= 3) {
        double hi = -kSpeedOfLight_mps, lo = kSpeedOfLight_mps;
        for (int i = 0; i < n; ++i) {
            if (v[i] > hi) {
                hi = v[i];
                iMax = i;
            }
            if (v[i] < lo) {
                lo = v[i];
                iMin = i;
            }
        }
    }
    double sum = 0.0;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        if (i == iMax || i == iMin) continue;
        sum += v[i];
        ++used;
    }
    if (used == 0) return 0.0;
    const double mean = sum / used;
    m_dClock_s = mean / kSpeedOfLight_mps;
    return mean;
}

double ARTKEngine::TroposphereDelay(int model, double el, double h_m)
{
    const StMet_t m = StandardAtmosphere(h_m);
    switch (model) {
    case 0: {
        // Saastamoinen, with the height correction B over 0-5 km.
        static const double kB[6] = {1.156, 1.006, 0.874, 0.757, 0.654, 0.563};
        double hk = h_m / 1000.0;
        if (!(hk > 0.0)) hk = 0.0;
        if (hk > 5.0) hk = 5.0;
        const int i = hk >= 5.0 ? 4 : static_cast<int>(hk);
        const double B = kB[i] + (kB[i + 1] - kB[i]) * (hk - i);
        const double z = kPi / 2.0 - el;
        const double tz = std::tan(z);
        return 0.002277 / std::cos(z) * (m.dP_hPa + (1225.0 / m.dTK + 0.05) * m.dE_hPa - B * tz * tz);
    }
    case 1: return HopfieldSeriesDelay(m.dP_hPa, m.dT_C, m.dE_hPa, el, h_m);
    case 2: return SimpleHopfieldDelay(m.dP_hPa, m.dTK, m.dE_hPa, el, h_m);
    default: return 0.0;
    }
}

void ARTKEngine::BuildAtmosphereTables(const StObsList_t& list, double, double, double height_m, int bank)
{
    if (bank < 0 || bank > 1) return;
    memset(m_aiTrop[bank], 0, sizeof(m_aiTrop[bank]));
    memset(m_aiObliq[bank], 0, sizeof(m_aiObliq[bank]));
    const double tz = TroposphereDelay(1, kPiIcd / 2.0, height_m);
    const uint32_t count = list.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? list.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < count; ++i) {
        const StSatObs_t& e = list.astSat[i];
        if (e.usSatIndex < 1 || e.usSatIndex > ARTK_SATS) continue;
        const double s = std::sin(e.dElevation_deg * kDegToRadIcd);
        m_aiTrop[bank][e.usSatIndex - 1] = Saturate(tz / s * 1e7 + 0.5);
        // Single-layer obliquity: Earth radius 6371 km, shell at 450 km.
        m_aiObliq[bank][e.usSatIndex - 1] = Saturate(1e7 / (1.0 - (1.0 - s * s) * 4.0589641e13 / 4.6526041e13) + 0.5);
    }
}

int32_t ARTKEngine::Troposphere(int bank, unsigned idx) const
{
    return bank >= 0 && bank <= 1 && idx >= 1 && idx <= ARTK_SATS ? m_aiTrop[bank][idx - 1] : 0;
}

int32_t ARTKEngine::Obliquity(int bank, unsigned idx) const
{
    return bank >= 0 && bank <= 1 && idx >= 1 && idx <= ARTK_SATS ? m_aiObliq[bank][idx - 1] : 0;
}

uint32_t ARTKEngine::PairEpochs(const StObsList_t& ref, const StObsList_t& cur)
{
    memset(m_aucPairing, ARTK_NOT_PAIRED, sizeof(m_aucPairing));
    memset(&m_stPairedRef, 0, sizeof(m_stPairedRef));
    memset(&m_stPairedCur, 0, sizeof(m_stPairedCur));
    double dt = cur.dSecOfWeek - ref.dSecOfWeek;
    if (dt < -302400.0) dt += kSecondsPerWeek_s;
    uint32_t n = 0;
    const uint32_t count = ref.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? ref.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < count && n < static_cast<uint32_t>(OBS_LIST_ENTRIES); ++i) {
        const StSatObs_t& r = ref.astSat[i];
        const unsigned idx = r.usSatIndex;
        if (!((idx >= 1 && idx <= 61) || (idx >= 75 && idx <= 223))) continue;
        if (ChannelTableFind(m_stRefTable, idx) == nullptr || ChannelTableFind(m_stCurTable, idx) == nullptr) continue;
        const StSatObs_t* c = FindEntry(cur, idx);
        if (c == nullptr) continue;
        if (r.dElevation_deg < m_dElevMask_deg && c->dElevation_deg < m_dElevMask_deg) continue;

        StSatObs_t& a = m_stPairedRef.astSat[n];
        StSatObs_t& b = m_stPairedCur.astSat[n];
        a = r;
        b = *c;
        bool usable[OBS_SLOTS] = {false, false, false};
        for (int s = 0; s < OBS_SLOTS; ++s) {
            if (a.auSlotPresent[s] != 0 && b.auSlotPresent[s] != 0) {
                const double lockRef = static_cast<double>(a.astSlot[s].fLockTime);
                a.astSlot[s].ucFlags = EngineSlotQuality(a.astSlot[s], 0.0);
                b.astSlot[s].ucFlags = EngineSlotQuality(b.astSlot[s], lockRef > dt ? lockRef : dt);
                usable[s] = a.astSlot[s].ucFlags == 0 && b.astSlot[s].ucFlags == 0;
            }
            if (!usable[s]) DropSlot(a, b, s);
        }
        if (!usable[0] && !usable[1] && !usable[2]) continue;

        // A cycle slip shows as time-differenced phases of two frequencies
        // that disagree.
        bool c01 = false, c02 = false, c12 = false;
        if (CrossTested(idx)) {
            double t[OBS_SLOTS];
            for (int s = 0; s < OBS_SLOTS; ++s)
                t[s] = usable[s] ? (b.astSlot[s].dPhase - a.astSlot[s].dPhase) * b.astSlot[s].dWavelength : 0.0;
            c01 = usable[0] && usable[1] && !(std::fabs(t[0] - t[1]) <= kCrossFreqMax_m);
            c02 = usable[0] && usable[2] && !(std::fabs(t[0] - t[2]) <= kCrossFreqMax_m);
            c12 = usable[1] && usable[2] && !(std::fabs(t[1] - t[2]) <= kCrossFreqMax_m);
        }
        if (c01 && c02 && c12) continue;
        auto drop = [&](int s) {
            usable[s] = false;
            DropSlot(a, b, s);
        };
        if (c12 && !c01 && !c02) {
            drop(1);
            if (!usable[0]) drop(2);
        } else if (c02 && !c01) {
            drop(2);
            if (!usable[1]) drop(0);
        } else if (c01) {
            if (!usable[2]) {
                drop(0);
                drop(1);
            } else if (!c02) {
                drop(1);
            } else {
                drop(0);
            }
        }
        if (!usable[0] && !usable[1] && !usable[2]) continue;
        m_aucPairing[idx - 1] = static_cast<uint8_t>(n);
        ++n;
    }
    m_stPairedRef.usWeek = ref.usWeek;
    m_stPairedRef.dSecOfWeek = ref.dSecOfWeek;
    m_stPairedRef.uStationId = ref.uStationId;
    m_stPairedCur.usWeek = cur.usWeek;
    m_stPairedCur.dSecOfWeek = cur.dSecOfWeek;
    m_stPairedRef.uCount = n;
    m_stPairedCur.uCount = n;
    return n;
}
