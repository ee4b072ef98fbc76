#include "gnss/lsq/StationCodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"

namespace {

constexpr int kMaxIterations = 12;
constexpr double kConverged_m = 0.01;
// A code further than this from the fix is spoiled (the atmosphere a fix
// leaves in its codes is tens of metres).
constexpr double kResidualLimit_m = 300.0;
constexpr int kMaxRejections = 8;
constexpr double kMaxPdop = 20.0;
constexpr int kMinCodes = 6;

int SystemOf(int s) { return s >= 0 && s < STATION_CODE_SYSTEMS ? s : STATION_CODE_SYSTEMS - 1; }

// The Earth's rotation during the signal's travel from the satellite to x,
// as a length along the range.
double TravelTurn_m(const StStationCode_t& c, const double x[3])
{
    return kEarthRotation_radps / kSpeedOfLight_mps * (c.adSat[0] * x[1] - c.adSat[1] * x[0]);
}

double RangeOnly(const StStationCode_t& c, const double x[3])
{
    const double d[3] = {x[0] - c.adSat[0], x[1] - c.adSat[1], x[2] - c.adSat[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + TravelTurn_m(c, x);
}

double RangeFrom(const StStationCode_t& c, const double x[3], double u[3])
{
    const double d[3] = {x[0] - c.adSat[0], x[1] - c.adSat[1], x[2] - c.adSat[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) u[k] = r > 0.0 ? d[k] / r : 0.0;
    return r + TravelTurn_m(c, x);
}

} // namespace

int StationCodeSystem(unsigned s)
{
    if (s >= 1 && s <= 37) return 0;
    if (s >= 38 && s <= 61) return 1;
    if (s >= 75 && s <= 110) return 2;
    if (s >= 111 && s <= 223) return 3;
    return 4;
}

StStationClockScreen_t ScreenStationClock(const double* res, const int* system, int n, bool* off)
{
    StStationClockScreen_t r{};
    if (n <= 0) return r;
    r.iChecked = n;
    int most = 0;
    for (int i = 0; i < n; ++i) {
        int c = 0;
        for (int j = 0; j < n; ++j) c += std::fabs(res[j] - res[i]) <= kStationClockWindow_m ? 1 : 0;
        if (c > most) {
            most = c;
            r.dClock_m = res[i];
        }
    }
    auto onClock = [&](int i) { return std::fabs(res[i] - r.dClock_m) <= kStationClockWindow_m; };
    for (int s = 0; s < STATION_CODE_SYSTEMS; ++s) {
        int count = 0, on = 0, own = 0;
        for (int i = 0; i < n; ++i) {
            if (SystemOf(system[i]) != s) continue;
            ++count;
            on += onClock(i) ? 1 : 0;
        }
        if (count == 0 || on > 0) continue;
        double ownClock = 0.0;
        for (int i = 0; i < n; ++i) {
            if (SystemOf(system[i]) != s) continue;
            int c = 0;
            for (int j = 0; j < n; ++j)
                c += SystemOf(system[j]) == s && std::fabs(res[j] - res[i]) <= kStationClockWindow_m ? 1 : 0;
            if (c > own) {
                own = c;
                ownClock = res[i];
            }
        }
        // Codes of other systems on that clock too: codes shifted alike
        // across the systems, not a system kept apart.
        bool shared = false;
        for (int j = 0; j < n && !shared; ++j)
            shared = SystemOf(system[j]) != s && std::fabs(res[j] - ownClock) <= kStationClockWindow_m;
        if (4 * own >= 3 * count && !shared) r.uSystemsOff |= 1u << s;
    }
    int judged = 0, stray = 0, onAll = 0;
    for (int i = 0; i < n; ++i) {
        const bool systemOff = (r.uSystemsOff & (1u << SystemOf(system[i]))) != 0;
        const bool on = onClock(i);
        off[i] = systemOff || !on;
        r.iOff += off[i] ? 1 : 0;
        if (systemOff) continue;
        ++judged;
        (on ? onAll : stray) += 1;
    }
    r.bRefused = 2 * onAll <= n || 4 * stray > judged;
    return r;
}

bool StationPlaceFromCodes(const StStationCode_t* codes, int n, const double start[3], double xyz[3], int* used)
{
    StLsqWorkspace_t work(static_cast<uint32_t>(n > 0 && n < STATION_CODES_MAX ? n : STATION_CODES_MAX));
    return StationPlaceFromCodes(codes, n, start, xyz, used, work);
}

bool StationPlaceFromCodes(const StStationCode_t* codes, int n, const double start[3], double xyz[3], int* used,
                           StLsqWorkspace_t& work)
{
    if (n > STATION_CODES_MAX) n = STATION_CODES_MAX;
    if (codes == nullptr || n <= 0) return false;
    double res[STATION_CODES_MAX];
    int sys[STATION_CODES_MAX];
    bool off[STATION_CODES_MAX], active[STATION_CODES_MAX];
    double x[3] = {start[0], start[1], start[2]};
    for (int i = 0; i < n; ++i) {
        double u[3];
        sys[i] = SystemOf(codes[i].iSystem);
        res[i] = codes[i].dPsr_m - RangeFrom(codes[i], x, u) + codes[i].dSatClock_m;
    }
    // Codes a millisecond off would drag the fix hundreds of kilometres: those
    // off the clock at the stated place are left out, when the screen holds
    // there (a place far off spreads the codes too widely for it).
    const StStationClockScreen_t screen = ScreenStationClock(res, sys, n, off);
    for (int i = 0; i < n; ++i) active[i] = std::isfinite(res[i]) && (screen.bRefused || !off[i]);
    work.Reserve(static_cast<uint32_t>(n));
    for (int round = 0; round <= kMaxRejections; ++round) {
        int col[STATION_CODE_SYSTEMS], m = 3, count = 0;
        for (int& c : col) c = -1;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            ++count;
            if (col[sys[i]] < 0) col[sys[i]] = m++;
        }
        if (count < m + 2 || count < kMinCodes) return false;
        double clock[STATION_CODE_SYSTEMS] = {};
        double pdop = 0.0;
        bool converged = false;
        const uint32_t rows = static_cast<uint32_t>(count), cols = static_cast<uint32_t>(m);
        for (int it = 0; it < kMaxIterations && !converged; ++it) {
            work.A.SetSize(rows, cols);
            work.P.SetSize(0, 0); // every code weighs alike
            work.v.SetSize(rows, 1);
            work.A.Clear();
            uint32_t k = 0;
            for (int i = 0; i < n; ++i) {
                if (!active[i]) continue;
                double a[3];
                const double r = RangeFrom(codes[i], x, a);
                for (uint32_t j = 0; j < 3; ++j) work.A(k, j) = a[j];
                work.A(k, static_cast<uint32_t>(col[sys[i]])) = 1.0;
                work.v(k, 0) = codes[i].dPsr_m - (r + clock[sys[i]] - codes[i].dSatClock_m);
                ++k;
            }
            if (LsqNormalStep(work, pdop) != LSQFIX_OK) return false;
            const HdMatrix& d = work.dx;
            for (uint32_t j = 0; j < 3; ++j) x[j] += d(j, 0);
            for (int s = 0; s < STATION_CODE_SYSTEMS; ++s)
                if (col[s] >= 0) clock[s] += d(static_cast<uint32_t>(col[s]), 0);
            converged = std::sqrt(d(0, 0) * d(0, 0) + d(1, 0) * d(1, 0) + d(2, 0) * d(2, 0)) < kConverged_m;
        }
        if (!converged || !std::isfinite(x[0] + x[1] + x[2])) return false;
        int worst = -1;
        double worstV = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            double u[3];
            const double v = std::fabs(codes[i].dPsr_m - (RangeFrom(codes[i], x, u) + clock[sys[i]] - codes[i].dSatClock_m));
            if (v > worstV) {
                worstV = v;
                worst = i;
            }
        }
        if (worst >= 0 && worstV > kResidualLimit_m) {
            active[worst] = false;
            continue;
        }
        if (!(pdop <= kMaxPdop)) return false;
        for (int j = 0; j < 3; ++j) xyz[j] = x[j];
        if (used != nullptr) *used = count;
        return true;
    }
    return false;
}

EStationCodesAt StationCodesAtPlace(const StStationCode_t* codes, int n, const double place[3])
{
    if (n > STATION_CODES_MAX) n = STATION_CODES_MAX;
    if (codes == nullptr || n <= 0) return EStationCodesAt::TooFew;
    double res[STATION_CODES_MAX], bySystem[STATION_CODES_MAX];
    int sys[STATION_CODES_MAX];
    bool active[STATION_CODES_MAX];
    int count[STATION_CODE_SYSTEMS] = {}, all = 0, m = 3;
    for (int i = 0; i < n; ++i) {
        sys[i] = SystemOf(codes[i].iSystem);
        res[i] = codes[i].dPsr_m - RangeOnly(codes[i], place) + codes[i].dSatClock_m;
        active[i] = std::isfinite(res[i]);
        if (!active[i]) continue;
        m += count[sys[i]]++ == 0 ? 1 : 0;
        ++all;
    }
    if (all < m + 2 || all < kMinCodes) return EStationCodesAt::TooFew;
    // Codes more than the fit leaves in from their system's median are out
    // at once (a code a millisecond off moves no median); more of them than
    // the fit leaves out, and the codes do not fit here (codes of another
    // place, or of another time, spread by kilometres).
    int out = 0;
    for (int s = 0; s < STATION_CODE_SYSTEMS; ++s) {
        if (count[s] == 0) continue;
        int k = 0;
        for (int i = 0; i < n; ++i)
            if (active[i] && sys[i] == s) bySystem[k++] = res[i];
        std::nth_element(bySystem, bySystem + k / 2, bySystem + k);
        const double median = bySystem[k / 2];
        for (int i = 0; i < n; ++i) {
            if (!active[i] || sys[i] != s || !(std::fabs(res[i] - median) > kResidualLimit_m)) continue;
            active[i] = false;
            ++out;
        }
    }
    if (out > kMaxRejections) return EStationCodesAt::NotFit;
    for (int round = out; round <= kMaxRejections; ++round) {
        double sum[STATION_CODE_SYSTEMS] = {};
        int kept[STATION_CODE_SYSTEMS] = {};
        all = 0, m = 3;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            sum[sys[i]] += res[i];
            m += kept[sys[i]]++ == 0 ? 1 : 0;
            ++all;
        }
        if (all < m + 2 || all < kMinCodes) return EStationCodesAt::NotFit;
        double mean[STATION_CODE_SYSTEMS];
        for (int s = 0; s < STATION_CODE_SYSTEMS; ++s) mean[s] = kept[s] > 0 ? sum[s] / kept[s] : 0.0;
        int worst = -1;
        double worstV = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            const double v = std::fabs(res[i] - mean[sys[i]]);
            if (v > worstV) {
                worstV = v;
                worst = i;
            }
        }
        if (worstV <= kStationCodesFitWithin_m) return EStationCodesAt::Fit;
        if (worstV <= kResidualLimit_m) return EStationCodesAt::NotFit;
        active[worst] = false;
    }
    return EStationCodesAt::NotFit;
}

namespace {

// The Earth's rotation during the travel from a satellite at p to a receiver
// at x, rad (a few microradians: its sine is the angle).
double TravelTurn(const double p[3], const double x[3])
{
    const double d[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
    return kEarthRotation_radps / kSpeedOfLight_mps * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

void SatTrackFrom(const StSatPos_t& s, double t0, const double from[3], StSatTrack_t& tr)
{
    const double seen[3] = {s.dX, s.dY, s.dZ};
    const double a = TravelTurn(seen, from), c = std::cos(a), n = std::sin(a);
    // The orbit was turned by a about the pole for `from`: turned back.
    const double r[3] = {s.dX * c - s.dY * n, s.dY * c + s.dX * n, s.dZ};
    const double v[3] = {s.dVx * c - s.dVy * n, s.dVy * c + s.dVx * n, s.dVz};
    const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double g = d > 0.0 ? -kGmGps_m3ps2 / (d * d * d) : 0.0;
    constexpr double w = kEarthRotation_radps;
    tr.dT0 = t0;
    for (int k = 0; k < 3; ++k) tr.adPos[k] = r[k], tr.adVel[k] = v[k];
    // Gravity, Coriolis and centrifugal terms in the Earth-fixed frame.
    tr.adAcc[0] = g * r[0] + 2.0 * w * v[1] + w * w * r[0];
    tr.adAcc[1] = g * r[1] - 2.0 * w * v[0] + w * w * r[1];
    tr.adAcc[2] = g * r[2];
    tr.dClock_m = kSpeedOfLight_mps * s.dClkBias;
}

void SatTrackAt(const StSatTrack_t& tr, double t, const double at[3], double xyz[3])
{
    const double dt = t - tr.dT0;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = tr.adPos[k] + dt * (tr.adVel[k] + 0.5 * dt * tr.adAcc[k]);
    const double a = TravelTurn(p, at);
    xyz[0] = p[0] + a * p[1];
    xyz[1] = p[1] - a * p[0];
    xyz[2] = p[2];
}

// ---- the check of each epoch --------------------------------------------------

namespace {

constexpr double kStatedMoved_m = 0.001;
// A satellite without an orbit (no ephemeris yet, or out of its window) is
// tried again at the first epoch after an ephemeris of it comes, or else
// after this much of the station's time (its ephemeris went out of its
// window while no other came).
constexpr double kOrbitRetry_s = 30.0;

double Apart(const double a[3], const double b[3])
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

CStationCodeCheck::CStationCodeCheck() : m_stWork(1) { Reset(); }

void CStationCodeCheck::Reset()
{
    std::memset(m_aucTrack, 0, sizeof m_aucTrack);
    std::memset(m_adFailedAt, 0, sizeof m_adFailedAt);
    std::memset(m_aucStoredAt, 0, sizeof m_aucStoredAt);
    std::memset(m_adStated, 0, sizeof m_adStated);
    std::memset(m_adPlace, 0, sizeof m_adPlace);
    std::memset(m_adBefore, 0, sizeof m_adBefore);
    m_bBefore = false;
    m_bFitHeld = false;
    m_iFitsFailed = 0;
    m_iHeldCodes = 0;
    m_dFitFailedAt = 0.0;
    m_dFitWait_s = kStationRefitAfter_s;
    m_lFits = 0;
    m_lOrbits = 0;
}

int CStationCodeCheck::GatherCodes(CEphemeris& eph, double t, double sow, const StRangeObs_t* obs, int count,
                                   bool* newOrbit)
{
    *newOrbit = false;
    const CCoord at(m_adPlace[0], m_adPlace[1], m_adPlace[2]);
    uint64_t seen[kSats / 64] = {};
    int n = 0;
    for (int i = 0; i < count && n < STATION_CODES_MAX; ++i) {
        const unsigned sat = obs[i].usSatIndex;
        if (sat == 0 || sat >= static_cast<unsigned>(kSats)) continue;
        // A record that came since the track was judged: the track is built
        // on it at once, and a satellite without an orbit is tried again.
        const uint8_t stored = static_cast<uint8_t>(eph.StoredCount(sat));
        const bool fresh = m_aucTrack[sat] != 0 && stored != m_aucStoredAt[sat];
        // A satellite without an orbit is passed over at once, whichever code.
        if (m_aucTrack[sat] == 2 && !fresh && std::fabs(t - m_adFailedAt[sat]) < kOrbitRetry_s) continue;
        const double psr = obs[i].dPsr;
        if ((seen[sat >> 6] >> (sat & 63) & 1u) != 0 || !(psr > 1e6 && psr < 1e8)) continue;
        seen[sat >> 6] |= uint64_t(1) << (sat & 63);
        const double tau = psr * (1.0 / kSpeedOfLight_mps);
        StSatTrack_t& tr = m_astTrack[sat];
        if (m_aucTrack[sat] != 1 || fresh || std::fabs(t - tau - tr.dT0) > kSatTrackSpan_s) {
            StSatPos_t sp{};
            ++m_lOrbits;
            *newOrbit = *newOrbit || fresh;
            m_aucStoredAt[sat] = stored;
            if (!eph.ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, 1, sow - tau, tau, at, sp, 0) ||
                !std::isfinite(sp.dX + sp.dY + sp.dZ + sp.dVx + sp.dVy + sp.dVz + sp.dClkBias)) {
                m_aucTrack[sat] = 2;
                m_adFailedAt[sat] = t;
                continue;
            }
            SatTrackFrom(sp, t - tau, m_adPlace, tr);
            m_aucTrack[sat] = 1;
        }
        StStationCode_t& c = m_astCodes[n++];
        const double dt = t - tau - tr.dT0;
        for (int k = 0; k < 3; ++k) c.adSat[k] = tr.adPos[k] + dt * (tr.adVel[k] + 0.5 * dt * tr.adAcc[k]);
        c.dSatClock_m = tr.dClock_m;
        c.dPsr_m = psr;
        c.iSystem = StationCodeSystem(sat);
    }
    return n;
}

bool CStationCodeCheck::WhereCodesPut(CEphemeris& eph, uint32_t week, double sow, const StRangeObs_t* obs, int count,
                                      const double stated[3], double place[3])
{
    if (stated[0] == 0.0 && stated[1] == 0.0 && stated[2] == 0.0) return false;
    if ((stated[0] != m_adStated[0] || stated[1] != m_adStated[1] || stated[2] != m_adStated[2]) &&
        !(Apart(stated, m_adStated) <= kStatedMoved_m)) {
        // Another stated place: judged from itself, and fitted at once when
        // the codes do not fit it.
        std::memcpy(m_adStated, stated, sizeof m_adStated);
        std::memcpy(m_adPlace, stated, sizeof m_adPlace);
        m_bBefore = false;
        m_bFitHeld = false;
        m_iFitsFailed = 0;
        m_dFitWait_s = kStationRefitAfter_s;
    }
    const double t = static_cast<double>(static_cast<uint32_t>(week * 604800u)) + sow;
    bool newOrbit = false;
    const int n = GatherCodes(eph, t, sow, obs, count, &newOrbit);
    // A fit held for codes that fit no place waits for its time, for more
    // codes with an orbit, or for an ephemeris of a satellite of the epoch
    // that came since. Meanwhile, without a second place their epochs may be
    // of, there is nothing to judge by.
    const bool held =
        m_bFitHeld && !newOrbit && std::fabs(t - m_dFitFailedAt) < m_dFitWait_s && n <= m_iHeldCodes;
    if (held && !m_bBefore) return false;
    // While the fit is held only the second place is judged: the codes that
    // fit the first are taken as those that cannot tell are.
    EStationCodesAt at = held ? EStationCodesAt::NotFit : StationCodesAtPlace(m_astCodes, n, m_adPlace);
    if (at == EStationCodesAt::TooFew) return false;
    if (at == EStationCodesAt::NotFit && m_bBefore) {
        at = StationCodesAtPlace(m_astCodes, n, m_adBefore);
        if (at == EStationCodesAt::Fit) {
            double swap[3];
            std::memcpy(swap, m_adPlace, sizeof swap);
            std::memcpy(m_adPlace, m_adBefore, sizeof m_adPlace);
            std::memcpy(m_adBefore, swap, sizeof m_adBefore);
        }
    }
    if (at == EStationCodesAt::Fit) {
        // A fit held for codes that fit no place stays held: epochs of those
        // codes (copies dated later) may come between the ones that fit.
        std::memcpy(place, m_adPlace, sizeof m_adPlace);
        return true;
    }
    // After fits that could not tell, the next waits: codes that fit no
    // place cost a fit each otherwise.
    if (held) return false;
    ++m_lFits;
    double xyz[3];
    if (!StationPlaceFromCodes(m_astCodes, n, stated, xyz, nullptr, m_stWork)) {
        if (m_bFitHeld) m_dFitWait_s = m_dFitWait_s * 2.0 < kStationRefitMax_s ? m_dFitWait_s * 2.0 : kStationRefitMax_s;
        // One fit that cannot tell among others that can (a second station's
        // epoch of few satellites) holds nothing back.
        m_bFitHeld = ++m_iFitsFailed >= kStationFitsFailedToHold;
        m_dFitFailedAt = t;
        m_iHeldCodes = n;
        return false;
    }
    m_iFitsFailed = 0;
    m_bFitHeld = false;
    m_dFitWait_s = kStationRefitAfter_s;
    std::memcpy(m_adBefore, m_adPlace, sizeof m_adBefore);
    m_bBefore = true;
    std::memcpy(m_adPlace, xyz, sizeof m_adPlace);
    std::memcpy(place, xyz, sizeof xyz);
    return true;
}
