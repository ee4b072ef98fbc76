// Resets, reference satellites, the satellite budget, the quality checks and
// the GLONASS single-difference clock and reference of the RTK engine.
#include <cmath>
#include <cstring>

#include "matchedrtk/engine/HdRtkEngine.h"
#include "common/framer/RecModule.h"
#include "common/util/MathConstants.h"

// Keeps the RTK solution usable from epoch to epoch by choosing which satellites and states it
// relies on and by restarting the filter when its results go out of bounds. The checks on postfit
// residuals and fixed ambiguities end in Reset, which first does the bookkeeping common to every
// kind of reset and then clears what the flags select. Satellites are zero-based flag indices
// throughout, and ionosphere states are packed in m_X in ascending order of those indices.
// EstimateGloSdClock has to run before UpdateGloSdReference, which reads its clock. Reset causes
// index the table below, so its order must follow the cause codes.
const char* const ResetCauseText[RTK_RESET_CAUSES] = {
    "Unknown reason",
    "Manual reset",
    "Change base satation ID",
    "Change base station coordinate",
    "Too high rms",
    "Long data gap",
    "Too bigger position degradation",
    "Too high residuals",
    "Too many outliers",
    "Critical matrix inverse error",
    "Too long dead-reckoning interval",
    "Too few fixed ambiguities",
};

namespace {
// Satellites preferred as references for their third frequency.
constexpr int kGpsPreferred[] = {1, 3, 6, 8, 9, 10, 24, 25, 26, 27, 30, 32};

// The list holds satellite numbers while s is a zero-based index, hence n - 1: number 32 matches s
// = 31. A system without a rule of its own accepts every satellite.
bool InPreferred(int system, int s)
{
    switch (system) {
    case 0:
        for (int n : kGpsPreferred)
            if (s == n - 1) return true;
        return false;
    case 3: return s >= 160 && s <= 175;
    case 2: return s >= 74 && s <= 109;
    default: return true;
    }
}

// A cause outside the table falls back to entry 0, so a bad code can't read past the array.
const char* CauseText(int cause)
{
    return (cause >= 0 && cause < RTK_RESET_CAUSES) ? ResetCauseText[cause] : ResetCauseText[0];
}

// The three fields are cleared together so that a smoothed ambiguity isn't carried over to another
// reference satellite.
void ClearGloRef(HdGloSdRef& r)
{
    r.refSat = HD_NO_SAT;
    r.valid = 0;
    r.filter.Reset(0.0);
}
}  // namespace

// ---------------------------------------------------------------------------
void HdRtkEngine::ResetSteps(int flags, int cause)
{
    // Runs for every kind of reset, before any state is cleared. Filters of disabled phase slots
    // keep their value, and slots without a filter are skipped.
    m_ResetCause = cause;
    m_ResetFlags = flags;
    m_Options.m_ConvergeCount = 0;
    // A cut of 15 gives LimitSatellites a budget of 44 - 15 = 29 satellites.
    m_Options.m_SatBudgetCut = 15;
    m_WlVerifyCount = 0;
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            if (m_Options.phaseEnabled[s][k] && m_PostfitFilterOf[s][k]) m_PostfitFilterOf[s][k]->Reset(0.0);
    TraceMsg("RESET TYPE: %d CAUSE: %s", flags, CauseText(cause));
    m_ResetMarker[0] = m_ResetMarker[1] = 0;
}

void HdRtkEngine::Reset(int flags, int cause)
{
    ResetSteps(flags, cause);
    const long sec = static_cast<long>(m_EpochTime.ms / 1000);
    auto kalmanWhole = [&]() {
        TraceMsg("%ld: Whole Kalman Filter reset", sec);
        m_Baseline.Reset();
        m_LastPosSigma = 9999.0;
        m_FilterStartTime = HdEpochStamp();
        m_LastEpochTime = HdEpochStamp();
        m_PrevEpochTime = HdEpochStamp();
        ResetFilter(15);
        for (HdSlipDetector& d : m_SlipDetectors) d.Reset();
        m_IonoFilter.Reset();
        for (HdTimer& t : m_BlockTimers) t.Stop();
    };
    // The three named kinds are matched as whole values first. Only other flags are read as bits,
    // where 1 and 2 are independent and may both act in one call.
    if (flags == RTK_RESET_KALMAN) {
        kalmanWhole();
    } else if (flags == RTK_RESET_WHOLE) {
        TraceMsg("%ld: Whole RTK reset", sec);
        m_BaseStation.ResetCheck();
        ResetHistory();
    } else if (flags == RTK_RESET_SOFT) {
        TraceMsg("%ld: Kalman Filter Soft reset", sec);
        ResetFilter(16);
    } else {
        if (flags & 1) {
            TraceMsg("%ld: Kalman Filter Ambiguities reset", sec);
            ResetFilter(3);
        }
        if (flags & 2) {
            TraceMsg("%ld: Kalman Filter ionosphere and troposphere biases reset", sec);
            ResetFilter(4);
        }
    }
}

void HdRtkEngine::RequestReset(int flags, int cause)
{
    // Zero flags must stop here: Reset would clear no state for them, but ResetSteps would still
    // zero the convergence count and restart the postfit filters.
    if (flags != 0) Reset(flags, cause);
}

// ---------------------------------------------------------------------------
int HdRtkEngine::SelectReference(const HdBitSet& candidates, const HdBitSet& avoid, int system) const
{
    // Works by narrowing: usable satellites X, then the best ambiguity class within X, then the
    // preferred ones of that class, and finally elevation against signal strength. Each stage that
    // leaves too little falls back to a wider set.
    if (system < 0 || system >= HD_SYSTEMS) return HD_NO_SAT;
    HdBitSet K = SystemSubset(candidates, system);
    HdBitSet X(K);
    HdForMembers(K, 0, HD_SAT_FLAGS - 1, [&](int s) {
        if (m_Options.refExcludedSats[s] || m_ElevDeg[s] < 20.0) X.Reset(s);
    });
    X.Minus(avoid);
    const int P = m_RefSat[system];
    // A class counts only if it offers a satellite besides the current reference P; otherwise P
    // alone would satisfy the strictest class and end the search.
    auto hasOther = [&](const HdBitSet& c) {
        bool other = false;
        HdForMembers(c, 0, HD_SAT_FLAGS - 1, [&](int s) { other = other || s != P; });
        return other;
    };
    // P is added to each class so that it can compete even when it isn't in the ambiguity sets.
    // The range test keeps a P that is no satellite index out of the bit set.
    HdBitSet withP;
    if (P < HD_SAT_FLAGS) withP.Set(P);
    // Strictest class: fixed in slot 0 and also in slot 1 or 2. Next comes fixed in any slot, then
    // merely having an ambiguity in slot 0 or 1.
    HdBitSet c1(m_FixedSet[1]);
    c1.Or(m_FixedSet[2]);
    c1.And(m_FixedSet[0]);
    c1.Or(withP);
    c1.And(X);
    HdBitSet cls;
    if (hasOther(c1)) {
        cls = c1;
    } else {
        HdBitSet c2(m_FixedSet[0]);
        c2.Or(m_FixedSet[1]);
        c2.Or(m_FixedSet[2]);
        c2.Or(withP);
        c2.And(X);
        if (hasOther(c2)) {
            cls = c2;
        } else {
            HdBitSet c3(m_AmbSet[0]);
            c3.Or(m_AmbSet[1]);
            c3.Or(withP);
            c3.And(X);
            cls = c3;
        }
    }
    if (system != 1) {
        HdBitSet pref;
        HdForMembers(cls, 0, HD_SAT_FLAGS - 1, [&](int s) {
            if (InPreferred(system, s)) pref.Set(s);
        });
        cls = pref;
    }
    // If the class or its preferred part holds nothing but P, all of X competes again.
    if (cls.Empty() || !hasOther(cls)) cls = X;
    if (cls.Empty()) {
        // Last resort when X is empty: the elevation limit and the avoid set are given up, but the
        // excluded satellites stay out.
        cls = K;
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (m_Options.refExcludedSats[s]) cls.Reset(s);
    }
    int E = HD_NO_SAT, S = HD_NO_SAT;
    double bestEl = -1e9, bestSnr = 0.0;
    HdForMembers(cls, 0, HD_SAT_FLAGS - 1, [&](int s) {
        if (E == HD_NO_SAT || m_ElevDeg[s] > bestEl) {
            E = s;
            bestEl = m_ElevDeg[s];
        }
        const StSatObs_t* o = m_RoverEpoch.Obs(s);
        const double snr = o ? o->astSlot[0].fCn0 : 0.0;
        if (snr > bestSnr) {
            S = s;
            bestSnr = snr;
        }
    });
    if (E == HD_NO_SAT) return HD_NO_SAT;
    // The highest satellite wins unless its slot 0 C/N0 is more than 5 below the strongest one.
    // With a best of 47, a highest satellite at 41 loses to it, while one at 43 is kept.
    if (S != HD_NO_SAT && S != E) {
        const StSatObs_t* o = m_RoverEpoch.Obs(E);
        const double snrE = o ? o->astSlot[0].fCn0 : 0.0;
        if (snrE < bestSnr - 5.0) return S;
    }
    return E;
}

HdBitSet HdRtkEngine::LimitSatellites(const HdBitSet& in) const
{
    HdBitSet S(in);
    // Satellites are given up in stages, stopping as soon as the count fits: first indices 110 to
    // 159, then those outside the strong set, then low ones.
    const int B = 44 - m_Options.m_SatBudgetCut;
    if (S.Count() <= B) return S;
    for (int s = 110; s <= 159; ++s) S.Reset(s);
    if (S.Count() <= B) return S;
    S.And(m_StrongSats[HD_SLOTS]);
    if (S.Count() <= B) return S;
    const int n = S.Count() - B;
    int idx[HD_SAT_FLAGS];
    const int low = LowElevationSats(S, idx);
    // The low satellites are removed only if there are enough of them to reach the budget.
    // Otherwise none is, and the result still exceeds B, so callers can't take B as a hard limit.
    if (low >= n)
        for (int i = 0; i < n; ++i) S.Reset(idx[i]);
    return S;
}

int HdRtkEngine::CheckPostfitResiduals(const HdBlockStats& stats, int system, int slot)
{
    if (system < 0 || system >= HD_SYSTEMS || slot < 0 || slot >= HD_SLOTS) return 0;
    HdRatioFilter* f = m_PostfitFilterOf[system][slot];
    if (!f || stats.residuals.satellites.Empty()) return 0;
    // Each call with residuals advances the smoothing filter, so call it once per block update.
    // The inverse wavelength turns the smoothed rms into cycles, the unit of the limit.
    const double v = f->Smooth(stats.rms) * HdCarrierTable[system].invWavelength[slot];
    if (v > m_Options.maxPostfitCycles) {
        TraceMsg("Too large System%d L%d postfit residuals: %.3f MAX[%.3lf]", system, slot + 1, v,
                 m_Options.maxPostfitCycles);
        // The reset also restarts the postfit filters of enabled slots, so the high smoothed value
        // doesn't trigger again at the next call.
        Reset(RTK_RESET_SOFT, 7);
        return 1;
    }
    return 0;
}

bool HdRtkEngine::CheckFixedAmbiguities()
{
    bool acted = false;
    // These sets are copies taken before any reset below, so the later count of fixed satellites
    // still describes the state on entry.
    HdBitSet F[HD_SLOTS];
    for (int k = 0; k < HD_SLOTS; ++k) {
        PhaseSatellites(F[k], k);
        F[k].And(m_FixedSet[k]);
    }
    const double L = BaselineLength() / 1000.0;
    int multi = 0;
    HdBitSet any;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        const int c = (F[0].Has(s) ? 1 : 0) + (F[1].Has(s) ? 1 : 0) + (F[2].Has(s) ? 1 : 0);
        if (c >= 2) ++multi;
        if (c >= 1) any.Set(s);
    }
    // Applies to long baselines with one to three satellites fixed on at least two slots; zero
    // doesn't trigger it.
    if (L > m_Options.maxArBaselineKm && multi >= 1 && multi <= 3 && !m_Options.longBaselineMode) {
        TraceMsg("Reset %1d fixed ambiguities", multi);
        Reset(RTK_RESET_SOFT, 11);
        acted = true;
    }
    // With a sigma of 0.2 the limit is 0.3, and after removal the prior restarts at zero with
    // variance 0.04.
    if (m_HasGloBias && std::fabs(m_X[GloBiasIndex()]) > 1.5 * m_Options.gloBiasSigma) {
        TraceMsg("Reset: Too big Glonass bias %8.4lf", m_X[GloBiasIndex()]);
        Reset(RTK_RESET_SOFT, 7);
        RemoveGloBiasState();
        m_GloBiasPrior[0] = 0.0;
        m_GloBiasPrior[1] = m_Options.gloBiasSigma * m_Options.gloBiasSigma;
        acted = true;
    }
    const int nAny = any.Count();
    if (nAny == 1 || nAny == 2) {
        TraceMsg("Reset L1(%1d) and L2(%1d) fixed ambiguities", F[0].Count(), F[1].Count());
        Reset(RTK_RESET_SOFT, 11);
        acted = true;
    }
    const uint32_t ageMs = m_EpochTime.AbsDiffMs(m_FilterStartTime);
    if (!m_IonoSet.Empty() && ageMs <= static_cast<uint32_t>(m_Options.ionoCheckWindow) * 1000u && L <= 80.0) {
        // Satellites are only marked in the loop, because removing a state would shift the indices
        // that i walks. For the same reason i must advance for every member of m_IonoSet, marked
        // or not.
        HdBitSet drop;
        uint32_t i = IonoStart();
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!m_IonoSet.Has(s)) continue;
            const bool floatAmb = (m_AmbSet[0].Has(s) && !m_FixedSet[0].Has(s)) ||
                                  (m_AmbSet[1].Has(s) && !m_FixedSet[1].Has(s));
            // One fixed ambiguity in slot 0 or 1 is enough to keep the satellite's ionosphere
            // state.
            const bool fixedAny = m_FixedSet[0].Has(s) || m_FixedSet[1].Has(s);
            if (floatAmb && !fixedAny && std::fabs(m_X[i]) > 0.38058734559672974) {
                TraceMsg("PRN %2d: Too big float ionosphere bias %8.4lf at %6.3lf", s + 1, m_X[i], m_ElevDeg[s]);
                drop.Set(s);
            }
            ++i;
        }
        if (!drop.Empty()) {
            RemoveIonoInSet(drop);
            acted = true;
        }
    }
    return acted;
}

// ---------------------------------------------------------------------------
void HdRtkEngine::EstimateGloSdClock(const HdBitSet* codeSets)
{
    // The clock is the mean code residual per frequency, weighted by the sine of elevation.
    // Residuals 3.0 and 3.4 with weights 0.5 and 1.0 give 4.9 / 1.5 = 3.27. Without a usable
    // satellite it is marked invalid, which makes UpdateGloSdReference skip that frequency.
    for (int f = 0; f < 2; ++f) {
        double sum = 0.0, wsum = 0.0;
        for (int s = 37; s <= 60; ++s) {
            if (!codeSets[f].Has(s) || m_ElevDeg[s] < 20.0) continue;
            const StSatObs_t* o = m_RoverEpoch.Obs(s);
            const HdSatGeom* g = m_RoverEpoch.Geom(s);
            if (!o || !g) continue;
            const double w = m_SinElev[s];
            // range differences: the rover record holds rover minus base.
            sum += w * (o->astSlot[f].dPsr - (g->range + g->tropo + g->iono));
            wsum += w;
        }
        m_GloSdClock[f].valid = wsum > 0.0 ? 1 : 0;
        m_GloSdClock[f].value = wsum > 0.0 ? sum / wsum : 0.0;
    }
}

void HdRtkEngine::UpdateGloSdReference(int ref, const HdBitSet* phaseSets)
{
    if (!m_Options.gloSdRefMode || ref < 37 || ref > 60) return;
    for (int a = 0; a < 2; ++a) {
        if (!phaseSets[a].Has(ref)) continue;
        HdGloSdRef& r = m_GloSdRef[a];
        if (r.refSat != HD_NO_SAT && r.refSat != ref && HdSystemOfFlag(r.refSat) == 1) {
            TraceMsg("SD GLONASS Reference Switch on L%d from prn%d to prn%d", a + 1, r.refSat + 1, ref + 1);
            ClearGloRef(r);
        }
        if (!m_GloSdClock[a].valid) continue;
        const StSatObs_t* o = m_RoverEpoch.Obs(ref);
        const HdSatGeom* g = m_RoverEpoch.Geom(ref);
        if (!o || !g) continue;
        const double lam = o->astSlot[a].dWavelength;
        if (!(lam > 0.0)) continue;
        const double c = m_GloSdClock[a].value;
        const double N = o->astSlot[a].dPhase - (g->range + g->tropo + c) / lam;
        const double Nc = o->astSlot[a].dPhase - o->astSlot[a].dPsr / lam;
        TraceMsg("SD GLONASS Reference Ambiguity of prn%d Calculated on L%d : %.3lf (%.3lf), filtered : %.3lf, "
                 "sdclock : %.3lf",
                 ref + 1, a + 1, N, Nc, r.filter.value, c);
        // The phase cancels in Nc - N, so this tests the reference's code residual against the
        // clock, in cycles. A failure on either frequency clears both records, even one updated
        // earlier in this call.
        if (std::fabs(Nc - N) < 50.0) {
            // A jump of over 50 cycles restarts the smoothing. It must precede the next line,
            // since clearing also wipes refSat.
            if (std::fabs(N - r.filter.value) > 50.0) ClearGloRef(r);
            r.refSat = static_cast<uint8_t>(ref);
            // An empty record takes its first values as they come (mean of
            // the first inputs, then smoothing): smoothing from 0 would leave
            // a tenth of the ambiguity and clear the record every epoch.
            RatioFilterUpdate(r.filter, N);
            r.valid = 1;
        } else {
            ClearGloRef(m_GloSdRef[0]);
            ClearGloRef(m_GloSdRef[1]);
        }
    }
}

int HdRtkEngine::DropLargeIonoStates()
{
    // The limit grows with the base data age: 0.01 up to an age of 2, 0.02 at 4, and 0.025 from 5
    // on.
    const double a = m_BaseAge;
    double t;
    if (a <= 1.0) {
        t = 0.01;
    } else if (a > 5.0) {
        t = 0.025;
    } else {
        t = 0.005 * a;
        if (t < 0.01) t = 0.01;
        if (t > 0.05) t = 0.05;
    }
    HdBitSet mark;
    uint32_t i = IonoStart();
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!m_IonoSet.Has(s)) continue;
        if (std::fabs(m_X[i]) > t) mark.Set(s);
        // Counts every ionosphere state, kept or marked, to stay in step with the packed order;
        // removal waits until the loop is done.
        ++i;
    }
    if (mark.Empty()) return 0;
    RemoveIonoInSet(mark);
    return 1;
}

void HdRtkEngine::UpdateIonoScale()
{
    const double lonB = m_BaseStation.m_Geodetic.y * 180.0 / kPi;
    const double lonR = m_RoverPos->m_Geodetic.y * 180.0 / kPi;
    const double latB = m_BaseStation.m_Geodetic.x * 180.0 / kPi;
    const double latR = m_RoverPos->m_Geodetic.x * 180.0 / kPi;
    // Local solar time in hours at the mean longitude, 15 degrees per hour. The added day keeps
    // the fmod argument positive for western longitudes: at a whole day's start and -90 degrees, 0
    // - 21600 + 86400 = 64800 s, or 18 h.
    const double lt =
        std::fmod(m_EpochTime.ms / 1000.0 + ((lonB + lonR) / 2.0 / 15.0) * 3600.0 + 86400.0, 86400.0) / 3600.0;
    m_Options.ionoLocalTime = lt;
    m_Options.ionoLatitude = std::fabs((latB + latR) / 2.0);
    m_Options.ionoNoiseScale = 2.0;
    m_Options.ionoNoiseScale2 = 2.0;
}
