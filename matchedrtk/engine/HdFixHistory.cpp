/*
 * Tracks how long the fixed integers of two layers have held and keeps the small per-satellite
 * records used beside them. Update compares the new layer 0 integers with the stored ones, has the
 * slip detector judge the change the integers imply, restarts the span on a mismatch, and only
 * then overwrites the store, because the comparison needs the old values and references.
 * CheckConsistency tests both layers but stores no integers. Both layers share one set of
 * references, one count and one start time. Satellite arrays are indexed by satellite number minus
 * one.
 */
#include "matchedrtk/engine/HdFixHistory.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/framer/RecModule.h"

namespace {
// Lengths of 20 and more share the gain 0.05; a length of zero or less gives 1.0, which makes the
// filter follow its input directly.
double GainFor(int n)
{
    const int m = n < 20 ? n : 20;
    if (m <= 0) return 1.0;
    return static_cast<double>(1.0f / static_cast<float>(m));  // single precision on purpose
}

bool InOwnSystem(int sys, int flag)
{
    return flag >= 0 && flag < HD_SAT_FLAGS && HdSystemOfFlag(flag) == sys;
}
}  // namespace

// ---------------------------------------------------------------------------
void HdRatioFilter::Init(int n, double v)
{
    value = v;
    count = 0;
    gain = GainFor(n);
}

void HdRatioFilter::Reset(double v)
{
    value = v;
    count = 0;
    TraceMsg("Reset Ratio Filter");
}

void HdRatioFilter::SetLength(int n) { gain = GainFor(n); }

// Applies the gain from the first input on, so the value set by Init or Reset keeps its weight,
// whereas RatioFilterUpdate replaces it with the first input.
double HdRatioFilter::Smooth(double x)
{
    ++count;
    value += gain * (x - value);
    return value;
}

double RatioFilterUpdate(HdRatioFilter& f, double x)
{
    // With a gain of 0.25 the second and third inputs get weights 1/2 and 1/3, and from the fourth
    // on the weight stays at 0.25, so the change of formula causes no jump.
    if (f.count <= 0) {
        f.value = x;
    } else if (1.0 / (f.count + 1) > f.gain) {
        f.value = (x + f.count * f.value) / (f.count + 1);
    } else {
        f.value += f.gain * (x - f.value);
    }
    ++f.count;
    return f.value;
}

// ---------------------------------------------------------------------------
void HdFixHistory::Reset()
{
    std::memset(m_Flags0, 0, sizeof m_Flags0);
    std::memset(m_Flags1, 0, sizeof m_Flags1);
    m_Count = 0;
    std::memset(m_Values0, 0, sizeof m_Values0);
    std::memset(m_Values1, 0, sizeof m_Values1);
    for (uint8_t& r : m_RefSat) r = HD_NO_SAT;
    for (auto& f : m_Factors) f[0] = f[1] = 1.0;
    m_Time = HdEpochStamp{};
}

uint32_t HdFixHistory::Store(int layer0, const HdBitSet& S, const double* values,
                             const uint8_t* refs)
{
    uint8_t* flags = layer0 ? m_Flags0 : m_Flags1;
    double* vals = layer0 ? m_Values0 : m_Values1;
    std::memset(flags, 0, HD_SAT_FLAGS);
    std::memset(vals, 0, sizeof(double) * HD_SAT_FLAGS);
    int i = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        flags[s] = 1;
        // The input is packed, with one value per member of S in ascending order, so i moves only
        // for members.
        vals[s] = values[i++];
    }
    for (int k = 0; k < HD_SYSTEMS; ++k) {
        m_RefSat[k] = refs[k];
        // Written after the members so that the reference ends up flagged with the value zero,
        // even if S contained it. Since m_RefSat serves both layers, both have to be stored with
        // the same references.
        if (InOwnSystem(k, refs[k])) {
            flags[refs[k]] = 1;
            vals[refs[k]] = 0.0;
        }
    }
    return m_Count;
}

int HdFixHistory::Compare(const HdBitSet& S, const double* values, const uint8_t* refs, int layer0,
                          HdBitSet& marks) const
{
    const uint8_t* flags = layer0 ? m_Flags0 : m_Flags1;
    const double* vals = layer0 ? m_Values0 : m_Values1;
    auto flagged = [&](int s) { return s >= 0 && s < HD_SAT_FLAGS && flags[s] != 0; };

    if (refs[0] != m_RefSat[0]) {
        if (refs[0] > 223 || m_RefSat[0] > 223) return 0;
        // With a running count, the old reference must be flagged in this layer, or the stored
        // integers cannot be carried over to the new one.
        if (!flagged(m_RefSat[0]) && m_Count != 0) return 0;
    }
    int result = 1;
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        const int b = m_RefSat[sys];
        const int r = refs[sys];
        if (b > 223 || r > 223) continue;
        const HdCarrierRow& row = HdCarrierTable[sys];
        // A changed reference without a usable old entry breaks the history only if the layer and
        // S both hold satellites of this system and a count is running.
        if (b != r && (!flagged(b) || b == 223)) {
            bool layerHas = false, setHas = false;
            for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s) {
                layerHas = layerHas || flags[s];
                setHas = setHas || S.Has(s);
            }
            if (layerHas && setHas && m_Count != 0) {
                if (b < 223) marks.Set(b);
                return 0;
            }
        }
        // Moves the stored integers to the new reference by subtraction: with 12 stored for j and
        // 7 for r, the expected value is 5, so a new 5 agrees and a new 6 marks j.
        const double refValue = flagged(r) ? vals[r] : 0.0;
        for (int j = row.firstSat - 1; j <= row.lastSat - 1; ++j) {
            if (!S.Has(j) || !flags[j]) continue;
            const int i = S.Rank(j);
            const double x = std::fabs(vals[j] - refValue - values[i]);
            // Differences of 50 cycles or more are passed over and neither mark the satellite nor
            // fail the comparison.
            if (x > 0.0 && x < 50.0) {
                TraceMsg("L%dAMB[%2d]-REF[%2d]:%12.0lf - %12.0lf=%12.0lf=DIFF%12.0lf",
                         layer0 ? 1 : 2, j + 1, r + 1, vals[j], refValue, vals[j] - refValue,
                         values[i]);
                marks.Set(j);
                result = 0;
            }
        }
    }
    return result;
}

uint32_t HdFixHistory::Update(const HdBitSet& S0, const double* N0, const HdBitSet& S1,
                              const double* N1, const double* lam, const uint8_t* refs,
                              const HdEpochStamp& t, const HdSlipDetector& slip)
{
    HdBitSet M;
    const int ok0 = Compare(S0, N0, refs, 1, M);

    // Ionosphere change implied by the integers, per system.
    HdBitSet T;
    double p[HD_SAT_FLAGS];
    double pk[HD_SAT_FLAGS];
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        const int ch = m_RefSat[sys];
        // Without a stored reference in the system there is nothing to difference against, so its
        // satellites stay out of T and the factors return to one.
        if (!InOwnSystem(sys, ch)) {
            m_Factors[sys][0] = m_Factors[sys][1] = 1.0;
            continue;
        }
        const double a = lam[3 * ch], b = lam[3 * ch + 1];
        const double l = a * m_Values0[ch], m = b * m_Values1[ch];
        const double A = m_Factors[sys][0], B = m_Factors[sys][1];
        const HdCarrierRow& row = HdCarrierTable[sys];
        for (int k = row.firstSat - 1; k <= row.lastSat - 1; ++k) {
            if (!S0.Has(k) || !S1.Has(k) || !m_Flags0[k] || !m_Flags1[k]) continue;
            T.Set(k);
            const double n0 = N0[S0.Rank(k)], n1 = N1[S1.Rank(k)];
            pk[k] = n1 * lam[3 * k + 1] - n0 * lam[3 * k] -
                    (m_Values1[k] * B - m_Values0[k] * A) + (m - l);
        }
        // Replaced only after the loop, which still needs the factors of the previous update for
        // the stored integers.
        m_Factors[sys][0] = a;
        m_Factors[sys][1] = b;
    }
    int np = 0;
    // Packs the changes in ascending order, one per member of T, the same layout the integer
    // arrays use.
    for (int k = 0; k < HD_SAT_FLAGS; ++k)
        if (T.Has(k)) p[np++] = pk[k];
    HdBitSet slipped;
    slip.CheckDdTec(slipped, T, p, refs, m_Time, t);
    M.Or(slipped);

    // A failed comparison can leave M empty, for instance when the reference could not be carried
    // over, so both conditions are tested. The new span starts at this epoch.
    if (!(ok0 && M.Empty())) {
        m_Count = 0;
        m_Time = t;
        m_Marks = M;
    }
    // An all-zero stamp means that no span has started, as after Reset or a failed
    // CheckConsistency.
    if (m_Time.ms == 0 && m_Time.week == 0) m_Time = t;
    // Marks of the satellites that broke the last span are dropped once the current one is older
    // than 300 s.
    if (t > m_Time && t.AbsDiffMs(m_Time) > 300000u) m_Marks.Clear();

    Store(1, S0, N0, refs);
    Store(0, S1, N1, refs);
    // The count measures how long the integers have held, in whole seconds
    // of the span (plus one for its first epoch), or in epochs where they come
    // faster than one a second: ten epochs at 30 s prove more than ten at 1 Hz.
    const uint32_t f = (t >= m_Time ? t.AbsDiffMs(m_Time) / 1000u : 0u) + 1u;
    const uint32_t g = m_Count;
    // Epochs 30 s apart give f = 1, 31 and 61, and the count takes these values directly.
    if (g + 1 <= f) {
        m_Count = f;
        return f;
    }
    m_Count = g + 2;
    return g + 2;
}

// Returns the count plus one without raising it when both layers agree. A mismatch returns 1, as
// does agreement with an empty history.
uint32_t HdFixHistory::CheckConsistency(const HdBitSet& S0, const double* N0, const HdBitSet& S1,
                                        const double* N1, const uint8_t* refs)
{
    HdBitSet marks;
    const int ok0 = Compare(S0, N0, refs, 1, marks);
    // Run even if layer 0 has failed, so that marks collects the satellites of both layers.
    const int ok1 = Compare(S1, N1, refs, 0, marks);
    if (ok0 && ok1) return m_Count + 1;
    m_Count = 0;
    m_Time = HdEpochStamp{};  // the next span starts with the next update
    m_Marks = marks;
    return 1;
}

int HdFixHistory::HasSystem(int layer0, int system) const
{
    if (system < 0 || system >= HD_SYSTEMS) return 0;
    const uint8_t* flags = layer0 ? m_Flags0 : m_Flags1;
    const HdCarrierRow& row = HdCarrierTable[system];
    for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s)
        if (flags[s]) return 1;
    return 0;
}

int HdFixHistory::IsStored(int sat, int layer0) const
{
    if (sat < 0 || sat > HD_SAT_FLAGS - 1) return 0;
    return (layer0 ? m_Flags0 : m_Flags1)[sat];
}

// ---------------------------------------------------------------------------
void HdTimer::Advance(uint32_t dtMs)
{
    if (!running) return;
    elapsed += dtMs;
    // An elapsed time equal to the limit still runs; only going past it stops the timer.
    if (elapsed > limit) Stop();
}

void HdSatAgeing::Clear()
{
    flags.Clear();
    std::memset(ages, 0, sizeof ages);
}

void HdSatAgeing::Refresh(const HdBitSet& set)
{
    HdForMembers(set, 0, HD_SAT_FLAGS - 1, [&](int s) {
        flags.Set(s);
        ages[s] = 0;
    });
}

void HdSatAgeing::Advance(uint32_t dtMs)
{
    HdForMembers(flags, 0, HD_SAT_FLAGS - 1, [&](int s) {
        // An age that would overflow keeps its value; wrapping round to a small number would make
        // an old satellite look fresh.
        if (static_cast<uint64_t>(ages[s]) + dtMs > std::numeric_limits<uint32_t>::max()) return;
        ages[s] += dtMs;
    });
}

void HdSatAgeing::Rekey(int system, int newRef, int oldRef)
{
    if (system < 0 || system >= HD_SYSTEMS) return;
    if (oldRef < 0 || oldRef >= HdCarrierTable[system].lastSat) return;
    if (newRef < 0 || newRef > HD_SAT_FLAGS - 1) return;
    // The new reference gives up its entry, and the satellite that was the reference takes it over
    // with the same age, so a change of reference does not restart the ageing.
    flags.Reset(newRef);
    flags.Set(oldRef);
    ages[oldRef] = ages[newRef];
}

int HdSatAgeing::IsExpired(int sat) const
{
    if (sat < 0 || sat > HD_SAT_FLAGS - 1) return 0;
    // Looks at the age alone, so a satellite whose flag was removed is still judged by its last
    // age.
    return ages[sat] > limit ? 1 : 0;
}

void HdSatCounter::Clear() { std::memset(counts, 0, sizeof counts); }

void HdSatCounter::Update(const HdBitSet& S, const HdBitSet& U)
{
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        // Members of S that are also in U start again from zero, other members count up and stop
        // at 255, and satellites outside S keep their count.
        if (U.Has(s)) counts[s] = 0;
        else if (counts[s] != 255) ++counts[s];
    }
}

int HdSatCounter::Reached(int sat) const
{
    if (sat < 0 || sat > HD_SAT_FLAGS - 1) return 0;
    // A limit of zero is reached by each valid satellite at once.
    return counts[sat] >= limit ? 1 : 0;
}

void HdSatCounter::ToSet(HdBitSet& out) const
{
    out.Clear();
    for (int s = 0; s < HD_SAT_FLAGS; ++s)
        if (counts[s] > 0) out.Set(s);
}
