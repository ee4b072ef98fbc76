// Main and checking engine: scheduling of the checking engine, comparison of
// the two engines' fixed ambiguities, and the solution record.
#include "matchedrtk/engine/HdCoreEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Satellite index ranges per system (GPS, GLONASS, Galileo, BDS).
constexpr int kRangeLo[HD_SYSTEMS] = {1, 38, 75, 161};
// Both bounds are inclusive and count from 1, while the bit sets count from 0, so satellite number
// i is flag i - 1: GPS 1 to 37 occupies flags 0 to 36.
constexpr int kRangeHi[HD_SYSTEMS] = {37, 61, 160, 223};

// The argument must point to HD_SLOTS sets. A satellite present in several slots counts once in
// the union, which the satellite thresholds below depend on.
HdBitSet UnionOf(const HdBitSet* sets)
{
    HdBitSet u;
    for (int k = 0; k < HD_SLOTS; ++k) u.Or(sets[k]);
    return u;
}

bool HasSystemMember(const HdBitSet& set, int system)
{
    for (int i = kRangeLo[system]; i <= kRangeHi[system]; ++i)
        if (set.Has(i - 1)) return true;
    return false;
}

// The rank of the satellite within the slot's set is its offset from the slot's first ambiguity
// state. A satellite without an ambiguity gives 0.0, which looks like a real value, so callers
// test membership first.
double AmbValue(const HdRtkEngine& e, int slot, int flag)
{
    const int r = e.m_AmbSet[slot].Rank(flag);
    return r < 0 ? 0.0 : e.m_X[e.AmbStart(slot) + static_cast<uint32_t>(r)];
}

// Combined kind by the slots present (bit k) and which of them are fixed.
int CombinedKind(int present, int fixedBits)
{
    // The tables agree with the single-slot kinds of FillSolution: with one slot fixed the result
    // is 12, 11 or 10 for slot 0, 1 or 2. Results above 8 mean at least one fixed slot, 14 and up
    // at least two, and 17 all three.
    auto f = [&](int k) { return (fixedBits >> k) & 1; };
    switch (present) {
    case 0x6: {  // slots 1, 2
        static const int t[4] = {5, 10, 11, 14};  // index: f1 * 2 + f2
        return t[f(1) * 2 + f(2)];
    }
    case 0x3: {  // slots 0, 1
        static const int t[4] = {7, 11, 12, 16};
        return t[f(0) * 2 + f(1)];
    }
    case 0x5: {  // slots 0, 2
        static const int t[4] = {6, 10, 12, 15};
        return t[f(0) * 2 + f(2)];
    }
    // With slots 0 and 2 fixed and slot 1 float, the index is 4 + 0 + 1 = 5 and the kind is 15.
    case 0x7: {  // index: f0 * 4 + f1 * 2 + f2
        static const int t[8] = {8, 10, 11, 14, 12, 15, 16, 17};
        return t[f(0) * 4 + f(1) * 2 + f(2)];
    }
    // A single slot ends here too; FillSolution takes that kind straight from the slot's own
    // entry.
    default:
        return 0;
    }
}
}  // namespace

// m_Main and m_Qc only point at the engines owned by m_A and m_B. Members initialise in
// declaration order, so the owners must be declared before the two pointers.
HdCoreEngine::HdCoreEngine()
    : m_A(std::make_unique<HdRtkEngine>()), m_B(std::make_unique<HdRtkEngine>()), m_Main(m_A.get()), m_Qc(m_B.get())
{
    m_A->m_QcEngine = 0;
    m_B->m_QcEngine = 1;
}

HdCoreEngine::~HdCoreEngine() = default;

// Runs the main engine, lets the checking engine process the same epoch when it is active,
// compares the two once the checker reports a fix, then decides on restarts and on the quality
// before the record is filled. The main engine must run first, because its flags and epoch time
// steer the rest.
int HdCoreEngine::ProcessEpoch(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                               const HdExtVelocity& velocity, StRtkSolution_t& sol)
{
    sol.uiMode = 0;
    int r = m_Main->ProcessEpoch(base, rover, satpos, velocity);
    Swapped(m_Main) = 0;
    int q = 0;

    // Outside fix mode, or with fIdle at 20 or below, the comparison, the scheduling and the
    // promotion to quality 7 are all skipped for this epoch.
    if (m_Main->m_Options.fixMode && rover.fIdle > 20.0f) {
        if (!m_Qc->m_BaseStation.m_Accepted && m_Main->m_BaseStation.m_Accepted)
            m_Qc->m_BaseStation = m_Main->m_BaseStation;

        // After a gap the checker's history is no longer continuous either, so it is reset and
        // stays inactive until the main engine fixes again or the scheduling below starts it.
        if (r & RTK_EPOCH_GAP_RESET) {
            m_Qc->RequestReset(RTK_RESET_KALMAN, 1);
            m_QcStartTime = m_Main->m_EpochTime;
            m_QcActive = 0;
        } else if (m_QcActive) {
            q = m_Qc->ProcessEpoch(base, rover, satpos, velocity);
            if (q & RTK_EPOCH_FIXED) {
                // A return of 1 leaves the checker active for another round; 0 ends the round,
                // although a fix reported by the main engine in this same epoch starts a new one
                // further down.
                if (CompareEngines())
                    Swapped(m_Main) = 1;
                else
                    m_QcActive = 0;
                m_QcStartTime = m_Main->m_EpochTime;
                // CompareEngines may have exchanged the pointers, in which case m_Qc is now the
                // former main engine and that is the one restarted. The reset makes the next check
                // build its ambiguities anew.
                m_Qc->RequestReset(RTK_RESET_KALMAN, 1);
            } else if (q & (RTK_EPOCH_CHECK_RESET | RTK_EPOCH_IONO_WINDOW)) {
                m_Qc->RequestReset(RTK_RESET_KALMAN, 1);
                m_QcStartTime = m_Main->m_EpochTime;
            }
        }

        // A new fix voids the earlier confirmation, since the fixed sets may have changed, and
        // makes sure a check is under way.
        if (r & RTK_EPOCH_FIXED) {
            m_MainConfirmed = 0;
            if (!m_QcActive) {
                m_QcActive = 1;
                m_QcStartTime = m_Main->m_EpochTime;
            }
        }

        // Scheduling of the checking engine.
        const double len = std::sqrt(m_Main->m_X[0] * m_Main->m_X[0] + m_Main->m_X[1] * m_Main->m_X[1] +
                                     m_Main->m_X[2] * m_Main->m_X[2]);
        // A baseline state gone non-finite counts as longer than any real one
        // (its result is not sent) rather than being converted to an integer.
        const double km = std::floor(len / 1000.0);
        // NaN fails both comparisons and takes the fallback. A length of 12345.6 m gives L = 12.
        const long L = km >= 0.0 && km < 1e9 ? static_cast<long>(km) : 1000000000L;
        // The window in seconds grows by 15 per kilometre: with L = 10 and ionoCheckWindow = 300
        // it is 150 + 600 - 300 = 450. It can be negative on short baselines, and then age < w is
        // false.
        const long w = 15 * L + 2L * m_Main->m_Options.ionoCheckWindow - 300;
        const long age = static_cast<long>(m_Main->m_EpochTime.AbsDiffMs(m_QcStartTime) / 1000u);
        // Arc counts of 3 and 8 give a = 18; two counts of 0 give the floor of 15. With w = 450,
        // lim is then 18 or 15 seconds.
        const long a = std::max<long>(std::max(m_Main->m_ArcCount, m_Qc->m_ArcCount) + 10, 15);
        const long lim = std::min(a, w);
        int Q = m_Main->m_Solution.quality;
        // B starts a check if one is needed, C restarts the checker, F goes on to promotion only
        // for quality above 4, and D promotes. The steps lead from B through C and F to D, with no
        // way back, so the loop ends.
        enum { B, C, D, F, DONE } step;
        // Example with w = 450, lim = 18, age 20 and no active check: quality 3 goes to B and
        // starts one, while quality 5 goes to D. At age 10 both go to F, where only quality 5
        // passes on to D.
        if (age < w || Q < 5) {
            if (!m_QcActive)
                step = age < lim ? F : (Q < 5 ? B : D);
            else
                step = age < std::min(std::max(lim, L), w) ? F : (Q < 5 ? C : D);
        } else {
            step = m_QcActive ? C : B;
        }
        while (step != DONE) {
            switch (step) {
            case B:
                if (m_MainConfirmed) {
                    step = F;
                } else if (m_QcStartTime.ms == 0 && m_QcStartTime.week == 0) {
                    m_QcStartTime = m_Main->m_EpochTime;
                    step = F;
                } else {
                    m_QcActive = 1;
                    step = C;
                }
                break;
            case C:
                m_Qc->RequestReset(RTK_RESET_KALMAN, 1);
                m_QcStartTime = m_Main->m_EpochTime;
                Q = m_Main->m_Solution.quality;
                step = F;
                break;
            case F:
                step = Q > 4 ? D : DONE;
                break;
            case D:
                // Quality 7 needs five different satellites confirmed over all slots together;
                // with fewer, the quality stays as it was.
                if (UnionOf(m_Main->m_ConfirmedSet).Count() >= 5) m_Main->m_Solution.quality = 7;
                step = DONE;
                break;
            default:
                step = DONE;
            }
        }

        // Confirmation holds per slot: a satellite fixed in slot 1 but confirmed only in slot 0
        // breaks it. While this flag is set, step B starts no further check.
        bool contained = true;
        for (int k = 0; k < HD_SLOTS; ++k) {
            HdBitSet rest(m_Main->m_FixedSet[k]);
            rest.Minus(m_Main->m_ConfirmedSet[k]);
            if (!rest.Empty()) contained = false;
        }
        m_MainConfirmed = static_cast<uint8_t>(contained && m_Main->m_Solution.quality == 7);
        // After a swap the main engine is the one that produced q, so its flags decide whether a
        // solution is written and are what the caller gets.
        if (Swapped(m_Main)) r = q;
    }

    if (!(r & RTK_EPOCH_PROCESSED)) {
        sol.uiMode = 0;
        return r;
    }
    FillSolution(sol);
    return r;
}

// Collects in out the satellites of one slot whose ambiguities differ between the engines by more
// than 0.5. A satellite missing from compared or from either ambiguity set is left out, not
// reported as different. out is cleared first, so it must not be the same object as compared.
void HdCoreEngine::CompareAmbiguities(HdBitSet& out, int slot, const HdRtkEngine& M, const HdRtkEngine& C,
                                      const double* refOffset, const HdBitSet& compared) const
{
    out.Clear();
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int i = kRangeLo[s]; i <= kRangeHi[s]; ++i) {
            const int b = i - 1;
            if (!compared.Has(b) || !M.m_AmbSet[slot].Has(b) || !C.m_AmbSet[slot].Has(b)) continue;
            // The offset removes the effect of different reference satellites. With undifferenced
            // values 20 for the satellite, 7 for M's reference and 4 for C's, M holds 13, C holds
            // 16 and the offset is 3, so d = 13 - 16 + 3 = 0.
            const double d = AmbValue(M, slot, b) - AmbValue(C, slot, b) + refOffset[s * HD_SLOTS + slot];
            if (std::fabs(d) > 0.5) out.Set(b);
        }
}

// Compares the fixed ambiguities of both engines and acts on the result: confirm, release
// satellites, reset or swap. Returns 1 after a swap or after requesting a soft reset of the main
// engine, and 0 otherwise.
int HdCoreEngine::CompareEngines()
{
    // These references stay bound to the engine objects, whereas SwapEngines exchanges the
    // pointers. After a swap M is no longer the main engine, so each swapping branch returns at
    // once.
    HdRtkEngine& M = *m_Main;
    HdRtkEngine& C = *m_Qc;
    double d2 = 0.0;
    for (uint32_t i = 0; i < 3; ++i) d2 += (C.m_X[i] - M.m_X[i]) * (C.m_X[i] - M.m_X[i]);
    const double d = std::sqrt(d2);

    // Holds, per system and slot, C's ambiguity of M's reference satellite; it stays zero where
    // both engines use the same reference.
    double offset[HD_SYSTEMS * HD_SLOTS] = {};
    bool refTrouble = false;
    for (int s = 0; s < HD_SYSTEMS; ++s) {
        if (M.m_RefSat[s] == C.m_RefSat[s]) continue;
        const int mref = M.m_RefSat[s];
        for (int k = 0; k < HD_SLOTS; ++k) {
            // If C has ambiguities in this system and slot but none for M's reference, the two
            // sets have no common origin and cannot be compared. A slot in which C has no
            // satellite of the system needs no offset.
            if (mref != HD_NO_SAT && C.m_AmbSet[k].Has(mref))
                offset[s * HD_SLOTS + k] = AmbValue(C, k, mref);
            else if (HasSystemMember(C.m_AmbSet[k], s))
                refTrouble = true;
        }
    }

    HdBitSet same[HD_SLOTS], sameU, diffU;
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet common(M.m_FixedSet[k]);
        common.And(C.m_FixedSet[k]);
        HdBitSet diff;
        CompareAmbiguities(diff, k, M, C, offset, common);
        // Satellites fixed in both engines are split into agreeing and differing ones. One
        // satellite can end up in both sameU and diffU if its slots disagree with each other.
        same[k] = common;
        same[k].Minus(diff);
        sameU.Or(same[k]);
        diffU.Or(diff);
    }
    const int nC = UnionOf(C.m_FixedSet).Count();
    const int nM = UnionOf(M.m_FixedSet).Count();
    // The reference satellite joins the agreeing set of its system only after sameU has been
    // collected, so it ends up confirmed without counting towards the thresholds below.
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            if (HasSystemMember(same[k], s) && M.m_RefSat[s] != HD_NO_SAT) same[k].Set(M.m_RefSat[s]);

    if (refTrouble) {
        SwapEngines();
        return 1;
    }
    // With fewer than four fixed satellites in the main engine there is too little to compare: the
    // checker takes over if it has at least six, otherwise the main engine gets a soft reset.
    if (nM < 4) {
        if (nC > 5)
            SwapEngines();
        else
            M.RequestReset(RTK_RESET_SOFT, 6);
        return 1;
    }
    // With at least five agreeing satellites the main engine is kept and only the disputed ones
    // are released. diffU spans all slots, so a satellite that differs in one slot is released
    // even if it agrees in another.
    if (sameU.Count() > 4 && !diffU.Empty()) {
        for (int k = 0; k < HD_SLOTS; ++k) M.m_ConfirmedSet[k] = same[k];
        M.ReleaseSatellites(diffU);
        return 0;
    }
    // Reached with disagreement only when at most four satellites agree. The checker takes over if
    // the baselines are more than 0.15 m apart or over two satellites differ, provided agreeing
    // and earlier confirmed satellites together stay below five and the checker has at least six
    // fixed and no fewer than the main engine.
    if (d > 0.15 || diffU.Count() > 2) {
        sameU.Or(UnionOf(M.m_ConfirmedSet));
        if (sameU.Count() < 5 && nC > 5 && nM <= nC) {
            SwapEngines();
            return 1;
        }
    }
    // Disagreement that justified neither a release nor a swap leaves the earlier confirmation
    // untouched; full agreement replaces it.
    if (!diffU.Empty()) return 0;
    for (int k = 0; k < HD_SLOTS; ++k) M.m_ConfirmedSet[k] = same[k];
    return 0;
}

// Only the roles change; each filter keeps its state. The demoted engine loses its confirmed sets,
// so they cannot vouch for it if it becomes the main engine again.
void HdCoreEngine::SwapEngines()
{
    std::swap(m_Main, m_Qc);
    m_Main->m_QcEngine = 0;
    m_Qc->m_QcEngine = 1;
    for (HdBitSet& s : m_Qc->m_ConfirmedSet) s.Clear();
}

// Writes the main engine's state into the output record and returns the number of satellite
// entries, or 0 with uiMode 0 when there is no usable solution.
int HdCoreEngine::FillSolution(StRtkSolution_t& S)
{
    HdRtkEngine& E = *m_Main;
    int Q = E.m_Solution.quality;
    // Quality 2 is raised to 3 in the engine itself, not just in the record. The mode is quality
    // minus 2, so 3 gives mode 1 and 7 gives mode 5.
    if (Q == 2) E.m_Solution.quality = Q = 3;
    if (!E.m_Solution.computed || Q < 3) {
        S.uiMode = 0;
        return 0;
    }
    // The counters, masks and residual sums below are built up by adding, so they rely on this
    // clearing.
    std::memset(&S, 0, sizeof S);
    S.uiMode = static_cast<uint32_t>(Q - 2);
    for (uint32_t i = 0; i < 3; ++i) S.adBaseline[i] = E.m_X[i];
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) S.afCov[i * 3 + j] = static_cast<float>(E.m_P(i, j));
    S.afStd[0] = static_cast<float>(E.m_Solution.localSigma[0]);
    S.afStd[1] = static_cast<float>(E.m_Solution.localSigma[1]);
    S.afStd[2] = static_cast<float>(E.m_Solution.localSigma[3]);
    S.fPdop = static_cast<float>(E.m_Solution.pdop);
    S.afDop[0] = static_cast<float>(E.m_Solution.pdop);
    S.afDop[1] = static_cast<float>(E.m_Solution.hdop);
    S.afDop[2] = static_cast<float>(E.m_Solution.vdop);
    S.fZero = 0.0f;
    const HdCoord rover = E.RoverPosition();
    HdCoord geo;
    HdToGeodetic(rover, geo);
    S.dLat = geo.x;
    S.dLon = geo.y;
    S.dHeight = geo.z;
    S.dX = rover.x;
    S.dY = rover.y;
    S.dZ = rover.z;
    // The troposphere state is a relative correction to the model: 0.05 gives a factor of 1.05,
    // applied to each satellite's modelled difference.
    const double t = E.m_HasTropo ? 1.0 + E.m_X[E.TropoIndex()] : 1.0;
    S.dTropScale = t;

    HdBitSet phase;
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet p;
        E.PhaseSatellites(p, k);
        phase.Or(p);
    }
    const HdEpochData& ep = E.m_RoverEpoch;
    int n = 0, K = 0, systemsWithRef = 0;
    // BDS comes before Galileo because Galileo numbers 111 to 160 are written as 161 to 210,
    // inside the BDS range. The collision test below finds only entries already written. Entries
    // are shared by all systems, so Galileo is also the first to lose out when they run short.
    static const int kOrder[HD_SYSTEMS] = {0, 1, 3, 2};
    for (int s : kOrder) {
        const int r = E.m_RefSat[s] + 1;
        const bool refInRange = r >= kRangeLo[s] && r <= kRangeHi[s];
        S.ausRefSat[s] = static_cast<uint16_t>(s == 2 && r >= 111 && r <= 160 ? r + 50 : r);
        // Without a valid reference satellite and its geometry no differences can be formed, so
        // the system is skipped and its counts stay zero.
        if (!refInRange || !ep.Geom(r - 1)) {
            S.ausRefSat[s] = 0;
            continue;
        }
        const HdSatGeom& gr = *ep.Geom(r - 1);
        int slotCount[HD_SLOTS] = {}, slotCountRemap[HD_SLOTS] = {}, multi = 0;
        bool stop = false;
        for (int u = kRangeLo[s]; u <= kRangeHi[s] && !stop && n < RTK_SOL_SAT_ENTRIES; ++u) {
            const int b = u - 1;
            if (!phase.Has(b) || !ep.Geom(b)) continue;
            const bool remap = s == 2 && u >= 111 && u <= 160;
            const uint16_t written = static_cast<uint16_t>(remap ? u + 50 : u);
            // Number 111 is written as 161; if BDS has already used 161, the Galileo loop ends
            // here, so no number appears twice.
            if (remap)
                for (int i = 0; i < n; ++i)
                    if (S.astSat[i].usSatIndex == written) stop = true;
            if (stop) break;
            StRtkSatEntry_t& e = S.astSat[n++];
            e.usSatIndex = written;
            const HdSatGeom& gu = *ep.Geom(b);
            // Satellite minus reference, first from the model; the estimated ionosphere state is
            // added only for satellites that have one.
            e.dDdIono = gu.iono - gr.iono;
            if (E.m_IonoSet.Has(b)) e.dDdIono += E.m_X[E.IonoStart() + static_cast<uint32_t>(E.m_IonoSet.Rank(b))];
            e.dDdTrop = (gu.tropo - gr.tropo) * t;
            int present = 0, fixedBits = 0;
            for (int k = 0; k < HD_SLOTS; ++k) {
                if (!E.m_AmbSet[k].Has(b)) continue;
                const uint32_t idx = E.AmbStart(k) + static_cast<uint32_t>(E.m_AmbSet[k].Rank(b));
                double v = E.m_X[idx];
                // The GLONASS bias is a slope per channel step, applied in slots 0 and 1: a state
                // of 0.02 with channels 3 and -4 adds 0.14.
                if (s == 1 && k < 2 && E.m_HasGloBias)
                    v += E.m_X[E.GloBiasIndex()] * (E.m_GloChannel[b] - E.m_GloChannel[r - 1]);
                double var = E.m_P(idx, idx);
                // Scales the variance from cycles squared to length squared, except for GLONASS.
                // dAmbiguity itself is not scaled.
                if (s != 1) var *= HdCarrierTable[s].wavelength[k] * HdCarrierTable[s].wavelength[k];
                const bool fixed = E.m_FixedSet[k].Has(b);
                e.astAmb[k].uiKind = static_cast<uint32_t>(fixed ? 12 - k : 3 - k);
                e.astAmb[k].dAmbiguity = v;
                e.astAmb[k].dVariance = var;
                const HdBlockResiduals& res = E.m_BlockStats[12 + s * HD_SLOTS + k].residuals;
                const int rk = res.satellites.Rank(b);
                // Rank is negative for a satellite absent from the residual block, and the upper
                // bound keeps the index inside the residual array.
                if (rk >= 0 && rk < static_cast<int>(HD_BLOCK_MAX_SATS)) {
                    if (k == 0)
                        e.dPhaseResidualSum = res.v[rk];
                    else
                        e.dPhaseResidualSum += res.v[rk];
                }
                (remap ? slotCountRemap : slotCount)[k]++;
                present |= 1 << k;
                fixedBits |= fixed ? 1 << k : 0;
            }
            int kind = 0;
            if (present == 1 || present == 2 || present == 4) {
                const int k = present == 1 ? 0 : (present == 2 ? 1 : 2);
                e.stCombined = e.astAmb[k];
                kind = static_cast<int>(e.astAmb[k].uiKind);
            } else if (present) {
                // Picks the two lowest slots present: 0x5 gives 0 and 2, 0x6 gives 1 and 2. With
                // all three present, slot 2 affects the kind but not the combined value or
                // variance.
                const int k0 = (present & 1) ? 0 : 1;
                const int k1 = (present & 1) ? ((present & 2) ? 1 : 2) : 2;
                double v = e.astAmb[k0].dAmbiguity + e.astAmb[k1].dAmbiguity;
                // GLONASS reports the mean of the two ambiguities, the other systems their sum.
                if (s == 1) v *= 0.5;
                kind = CombinedKind(present, fixedBits);
                e.stCombined.uiKind = static_cast<uint32_t>(kind);
                e.stCombined.dAmbiguity = v;
                e.stCombined.dVariance = e.astAmb[k0].dVariance + e.astAmb[k1].dVariance;
                ++multi;
            }
            K = std::max(K, kind);
            if (kind > 8) {
                ++S.usFixedCount;
                // A satellite with one fixed slot weighs 1, with two fixed slots 2, and with all
                // three 3.
                S.usWeightedFixedCount = static_cast<uint16_t>(S.usWeightedFixedCount + (kind >= 17 ? 3 : kind >= 14 ? 2 : 1));
            }
        }
        static const uint32_t kAltBits[HD_SLOTS] = {0x40, 0x80, 0x08};
        int any = 0;
        for (int k = 0; k < HD_SLOTS; ++k) {
            const int c = slotCount[k] + slotCountRemap[k];
            any += c;
            uint16_t* counts = k == 0 ? S.ausSlot0Count : (k == 1 ? S.ausSlot1Count : S.ausSlot2Count);
            counts[s] = static_cast<uint16_t>(c);
            // GPS, GLONASS and Galileo use bit 4 * s + k, so GLONASS slot 1 sets bit 5. BDS and
            // the renumbered Galileo satellites share kAltBits instead.
            if (slotCount[k]) S.uiSignalMask |= s == 3 ? kAltBits[k] : 1u << (4 * s + k);
            if (slotCountRemap[k]) S.uiSignalMask |= kAltBits[k];
        }
        // The extra 1 is the reference satellite, which the slot counts do not include: six
        // entries in slot 0 add 7.
        if (slotCount[0] + slotCountRemap[0]) S.ausCount[2] = static_cast<uint16_t>(S.ausCount[2] + 1 + slotCount[0] + slotCountRemap[0]);
        if (multi) S.ausCount[3] = static_cast<uint16_t>(S.ausCount[3] + 1 + multi);
        S.ausMultiSlotCount[s] = static_cast<uint16_t>(multi);
        if (!any)
            S.ausRefSat[s] = 0;
        else
            ++systemsWithRef;
    }
    S.usSatCount = static_cast<uint16_t>(n);
    S.ausCount[1] = static_cast<uint16_t>(n + systemsWithRef);

    int kind = K;
    const bool trusted = E.m_Solution.pdop <= 10.0 &&
                         S.usFixedCount >= std::max(E.m_Options.reliabilityLevel, 3) &&
                         E.m_Solution.localSigma[4] <= 0.5;
    // A fixed kind that misses these limits drops to the float kind of the same slots: 12 becomes
    // 3, 14 becomes 5 and 17 becomes 8.
    if (!(K < 9 || trusted)) kind = K == 9 ? 3 : K - 9;
    bool setRule = false;
    // Merges the slot variants into one kind per class, for example 14, 15 and 17 into 16. Only a
    // kind that arrives here as 0, 3, 4 or 7 opens the check-set rule; one merged into 3 or 7 does
    // not.
    switch (kind) {
    case 14: case 15: case 17: kind = 16; break;
    case 5: case 6: case 8: kind = 7; break;
    case 1: case 2: kind = 3; break;
    case 10: case 11: kind = 12; break;
    case 0: case 3: case 4: case 7: setRule = true; break;
    default: break;
    }
    if (setRule) {
        HdBitSet u(E.m_CheckSet[1]);
        u.Or(E.m_CheckSet[2]);
        if (u.Count() >= 10) {
            std::memcpy(S.aucCheckSet1, E.m_CheckSet[1].Raw(), sizeof S.aucCheckSet1);
            std::memcpy(S.aucCheckSet2, E.m_CheckSet[2].Raw(), sizeof S.aucCheckSet2);
            std::memcpy(S.aucSetUnion, u.Raw(), sizeof S.aucSetUnion);
            kind = 9;
            // The two factors belong together: standard deviations shrink by 0.1 and variances by
            // its square, 0.01.
            for (float& c : S.afCov) c *= 0.01f;
            for (float& c : S.afStd) c *= 0.1f;
        }
    }
    S.iRtkKind = kind;
    S.ucNetwork = static_cast<uint8_t>(E.m_Options.networkRtk);
    return n;
}

void HdCoreEngine::Reset(int flags, int cause)
{
    Both([&](HdRtkEngine& e) { e.RequestReset(flags, cause); });
    m_MainConfirmed = 0;
    // Only the exact value RTK_RESET_WHOLE clears the schedule. The zeroed start time makes step B
    // of ProcessEpoch begin timing afresh.
    if (flags == RTK_RESET_WHOLE) {
        // The checking engine's schedule is history too.
        m_QcActive = 0;
        m_QcStartTime = HdEpochStamp();
        m_SwappedThisEpoch[0] = m_SwappedThisEpoch[1] = 0;
    }
}

void HdCoreEngine::SetBaseStation(EBaseRecvType_t type, double x, double y, double z)
{
    HdBaseStationRec rec{};
    rec.ecef = HdCoord(x, y, z);
    // Four bytes include the terminating zero.
    std::memcpy(rec.label, "123", 4);
    rec.recvType = type;
    SetBaseStationRecord(rec);
}

void HdCoreEngine::MoveBaseStation(double x, double y, double z)
{
    const HdCoord ecef(x, y, z);
    Both([&](HdRtkEngine& e) { e.MoveBaseStation(ecef); });
}

// The coordinates go in as an ECEF rover position with status 3 and no offset, not as a vector
// from the base.
void HdCoreEngine::SetKnownBaseline(double x, double y, double z)
{
    HdStation rover;
    rover.Set(HdCoord(x, y, z), 3, "123", HdCoord(), 0, 1);
    Both([&](HdRtkEngine& e) { e.SetKnownBaseline(rover); });
}

void HdCoreEngine::SetIonoParams(const double* c) { Both([&](HdRtkEngine& e) { e.SetIonoParams(c); }); }
// Settings go to both engines, since either may become the main one after a swap. Here and in
// SetFixMode and EnableSystem only the value 1 switches on, while SetLongBaselineMode accepts any
// positive value.
void HdCoreEngine::SetGloSdReference(int v) { Both([&](HdRtkEngine& e) { e.SetGloSdReference(v == 1); }); }
void HdCoreEngine::SetFixMode(int v) { Both([&](HdRtkEngine& e) { e.SetFixMode(v == 1); }); }
void HdCoreEngine::EnableSystem(int s, int f) { Both([&](HdRtkEngine& e) { e.EnableSystem(s, f == 1); }); }
void HdCoreEngine::SetDynamics(int v) { Both([&](HdRtkEngine& e) { e.SetDynamics(v); }); }
void HdCoreEngine::SetNetworkMode(int v) { Both([&](HdRtkEngine& e) { e.SetNetworkMode(v); }); }
void HdCoreEngine::SetReferenceSatellites(const int* s) { Both([&](HdRtkEngine& e) { e.SetReferenceSatellites(s); }); }
void HdCoreEngine::SetBaseRingMode(int v) { Both([&](HdRtkEngine& e) { e.SetBaseRingMode(v); }); }
void HdCoreEngine::SetLongBaselineMode(int v) { Both([&](HdRtkEngine& e) { e.SetLongBaselineMode(v > 0); }); }
void HdCoreEngine::SetReliability(int v) { Both([&](HdRtkEngine& e) { e.SetReliability(v); }); }
void HdCoreEngine::SetOutputSelector(uint32_t v) { Both([&](HdRtkEngine& e) { e.SetOutputSelector(v); }); }
void HdCoreEngine::SetOptions(const HdKfOptions& o, const HdCoord& off)
{
    Both([&](HdRtkEngine& e) { e.SetOptions(o, off); });
}
void HdCoreEngine::SetBaseStationRecord(const HdBaseStationRec& rec)
{
    Both([&](HdRtkEngine& e) { e.SetBaseStation(rec); });
}
