/*
 * Holds the state vector and covariance of a filter whose size changes as satellites come and go.
 * States lie in blocks: position, optional velocity and single states, one ionosphere state per
 * member of m_IonoSet, then the ambiguities slot by slot. Positions in the vector are not stored
 * but worked out from flags, set counts and ranks, so each insertion or removal must be matched by
 * a change of its flag or set. Predict carries the state forward and clears m_dX, the correction
 * methods add to both m_X and m_dX, and ChangeRefSat re-expresses a system's states against
 * another satellite.
 */
#include "matchedrtk/engine/HdStateSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A state of a reference change's differencing that keeps its value.
constexpr int32_t kOwnState = -1;
// Room for a full covariance at the state budget, shared by m_P and the work buffers.
constexpr uint32_t kCap = HD_MAX_STATES * HD_MAX_STATES;

void ZeroVector(HdVector& v)
{
    for (uint32_t i = 0; i < v.Length(); ++i) v[i] = 0.0;
}
// p = p - d made symmetric for n x n row-major arrays: the diagonal takes its
// difference, each mirrored pair (i, j), (j, i) the mean
// ((p_ij - d_ij) + (p_ji - d_ji)) * 0.5. With kUpperOnly only the upper
// triangle of d is read: the pair gets ((p_ij - d_ij) + (p_ji - d_ij)) * 0.5,
// which for a symmetric p is p_ij - d_ij to the last bit, and still the mean
// where p is not quite symmetric. Two rows are walked together, two columns
// at a time: the mirrored 2 x 2 block is read as two rows and turned over in
// registers, so that no entry of p is read or written down a column.
template <bool kUpperOnly>
void Subtract(double* p, const double* d, uint32_t n)
{
    // The diagonal is finished here, as the pair steps below leave it out.
    for (uint32_t i = 0; i < n; ++i) p[i * n + i] -= d[i * n + i];
    auto pair = [p, d, n](uint32_t i, uint32_t j) {
        const double dLower = kUpperOnly ? d[i * n + j] : d[j * n + i];
        const double m = ((p[i * n + j] - d[i * n + j]) + (p[j * n + i] - dLower)) * 0.5;
        p[i * n + j] = m;
        p[j * n + i] = m;
    };
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        // The pair inside the 2 x 2 diagonal block has no mirrored block of its own and is done
        // singly. With n = 5 the rows 0 and 2 start blocks; row 4 needs nothing more, since its
        // pairs were written as column 4 of the earlier rows.
        pair(i, i + 1);
        uint32_t j = i + 2;
#if defined(__SSE2__)
        double* pi0 = p + i * n;
        double* pi1 = pi0 + n;
        const double* di0 = d + i * n;
        const double* di1 = di0 + n;
        const __m128d half = _mm_set1_pd(0.5);
        for (; j + 2 <= n; j += 2) {
            double* pj0 = p + j * n + i;
            double* pj1 = pj0 + n;
            const __m128d d0 = _mm_loadu_pd(di0 + j), d1 = _mm_loadu_pd(di1 + j);
            __m128d dl0 = d0, dl1 = d1;
            // The full variant reads the mirrored block of d and transposes it, so that each lane
            // holds d_ji beside d_ij.
            if (!kUpperOnly) {
                const __m128d dj0 = _mm_loadu_pd(d + j * n + i), dj1 = _mm_loadu_pd(d + (j + 1) * n + i);
                dl0 = _mm_unpacklo_pd(dj0, dj1);
                dl1 = _mm_unpackhi_pd(dj0, dj1);
            }
            const __m128d u0 = _mm_sub_pd(_mm_loadu_pd(pi0 + j), d0);
            const __m128d u1 = _mm_sub_pd(_mm_loadu_pd(pi1 + j), d1);
            const __m128d l0 = _mm_loadu_pd(pj0), l1 = _mm_loadu_pd(pj1);
            const __m128d m0 = _mm_mul_pd(_mm_add_pd(u0, _mm_sub_pd(_mm_unpacklo_pd(l0, l1), dl0)), half);
            const __m128d m1 = _mm_mul_pd(_mm_add_pd(u1, _mm_sub_pd(_mm_unpackhi_pd(l0, l1), dl1)), half);
            _mm_storeu_pd(pi0 + j, m0);
            _mm_storeu_pd(pi1 + j, m1);
            // m0 and m1 are rows of the upper block; unpacking turns them into rows of the
            // mirrored block, so both triangles receive the same bits.
            _mm_storeu_pd(pj0, _mm_unpacklo_pd(m0, m1));
            _mm_storeu_pd(pj1, _mm_unpackhi_pd(m0, m1));
        }
#endif
        // Takes the odd column left by the vector loop, or all remaining columns where SSE2 is
        // absent.
        for (; j < n; ++j) {
            pair(i, j);
            pair(i + 1, j);
        }
    }
}

}  // namespace

HdStateSpace::HdStateSpace()
    : m_P(3, 3, kCap),
      m_X(3, HD_MAX_STATES),
      m_dX(3, HD_MAX_STATES),
      m_Work(kCap),
      m_Work2(kCap),
      m_WorkV(0, HD_MAX_STATES),
      m_DiffRef(HD_MAX_STATES, kOwnState)
{
    ResetHistory();
}

void HdStateSpace::ResetHistory()
{
    // The value 15 selects the full reset, which leaves three position states at zero and no
    // satellite in any state set.
    ResetStates(15, 0);
    for (HdBitSet& s : m_CheckSet) s.Clear();
    m_IonoMemory.Clear();
    m_EpochTime = m_LastEpochTime = m_PrevEpochTime = m_FilterStartTime = HdEpochStamp();
    m_BaseAge = 0.0f;
    m_EpochInterval = 0.0f;
}

HdStateSpace::~HdStateSpace() = default;

uint32_t HdStateSpace::AmbStart(int slot) const
{
    // Rests on the current set counts, so an index goes stale as soon as a state before it is
    // added or removed. With IonoStart() = 6, 8 ionosphere states and 7 states in slot 0, slot 1
    // starts at 21.
    uint32_t s = IonoStart() + static_cast<uint32_t>(m_IonoSet.Count());
    for (int k = 0; k < slot && k < HD_SLOTS; ++k) s += static_cast<uint32_t>(m_AmbSet[k].Count());
    return s;
}

void HdStateSpace::InsertState(uint32_t index, double value, double variance)
{
    // The covariance, the state and the accumulated correction must keep the same length and
    // order. The caller updates the flag or set, and works out the index before doing so.
    m_P.InsertRowCol(index, variance);
    m_X.InsertAt(index, value);
    m_dX.InsertAt(index, 0.0);
}

void HdStateSpace::RemoveState(uint32_t index)
{
    m_P.RemoveRowCol(index);
    m_X.RemoveAt(index);
    m_dX.RemoveAt(index);
}

// ---------------------------------------------------------------------------

void HdStateSpace::RestoreState(const double* cov, const double* x)
{
    // The sets and flags are not restored here, so the arrays have to match the layout in force at
    // the call.
    m_P.CopyFromArray(cov);
    m_X.CopyFromArray(x);
}

void HdStateSpace::Predict(const HdMatrix& F, const HdMatrix& Q)
{
    const uint32_t n = m_X.Length();
    // A size mismatch leaves the state and the covariance as they were.
    if (F.Rows() != n || F.Cols() != n || Q.Rows() != n || Q.Cols() != n) return;
    HdMatrixMul(m_WorkV, F, m_X);
    m_X.Assign(m_WorkV);
    HdMatrixAPAt(m_Work, F, m_P);
    // The one-pass branch writes m_P while it reads Q, so a Q that is m_P itself takes the other
    // branch.
    if (m_Work.Rows() == n && m_Work.Cols() == n && m_P.Rows() == n && m_P.Cols() == n && &Q != &m_P) {
        // F P F' + Q made symmetric in one pass, as adding and then
        // symmetrizing: the diagonal w_ii + q_ii, each mirrored pair the mean
        // ((w_ij + q_ij) + (w_ji + q_ji)) * 0.5.
        const double* w = m_Work.Data();
        const double* q = Q.Data();
        double* p = m_P.Data();
        for (uint32_t i = 0; i < n; ++i) {
            p[i * n + i] = w[i * n + i] + q[i * n + i];
            for (uint32_t j = i + 1; j < n; ++j) {
                const double m = ((w[i * n + j] + q[i * n + j]) + (w[j * n + i] + q[j * n + i])) * 0.5;
                p[i * n + j] = m;
                p[j * n + i] = m;
            }
        }
    } else {
        HdMatrixAdd(m_P, m_Work, Q);
        m_P.Symmetrize();
    }
    // m_dX sums the corrections applied since the last prediction, so it starts again from zero
    // here.
    ZeroVector(m_dX);
}

void HdStateSpace::Predict(const HdRowEntries& F, const HdMatrix& Qb, const HdVector& qd)
{
    const uint32_t n = m_X.Length();
    if (F.Rows() != n || m_P.Rows() != n || m_P.Cols() != n) return;
    // x = F x, each entry from 0 over the row's entries in column order.
    m_WorkV.SetSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t* c = F.Cols(i);
        const double* f = F.Values(i);
        double s = 0.0;
        for (uint32_t x = 0; x < F.Count(i); ++x) s = s + f[x] * m_X[c[x]];
        // The result goes to a work vector, because later rows still need the old m_X.
        m_WorkV[i] = s;
    }
    // m_X is assigned after the covariance step has succeeded; a failure thus leaves the old state
    // beside the old covariance.
    if (!HdMatrixPropagate(m_Work, F, m_P, Qb, qd)) return;
    m_X.Assign(m_WorkV);
    // Swapping spares a copy; m_Work then holds the covariance from before the prediction.
    m_P.Swap(m_Work);
    ZeroVector(m_dX);
}

void HdStateSpace::ApplyCorrection(const HdMatrix& dP, const HdVector& dx)
{
    const uint32_t n = m_X.Length();
    if (dP.Rows() != n || dP.Cols() != n || dx.Length() != n) return;
    if (m_P.Rows() == n && m_P.Cols() == n) {
        // P - dP made symmetric in one pass: each pair of mirrored entries
        // gets the mean of their differences (as subtracting, then
        // symmetrizing).
        Subtract<false>(m_P.Data(), dP.Data(), n);
    } else {
        // With a covariance of another size than the state, the matrix operators take over from
        // the raw n x n loop.
        m_P -= dP;
        m_P.Symmetrize();
    }
    for (uint32_t i = 0; i < n; ++i) {
        m_X[i] += dx[i];
        // The same increment goes into both vectors, so m_dX stays the total change since it was
        // last cleared.
        m_dX[i] += dx[i];
    }
}

void HdStateSpace::ApplyCorrectionUpper(const HdMatrix& dP, const HdVector& dx)
{
    const uint32_t n = m_X.Length();
    if (dP.Rows() != n || dP.Cols() != n || dx.Length() != n) return;
    if (m_P.Rows() != n || m_P.Cols() != n) return;
    // Entries of dP below the diagonal are not read, so a caller may leave them unset.
    Subtract<true>(m_P.Data(), dP.Data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        m_X[i] += dx[i];
        m_dX[i] += dx[i];
    }
}

void HdStateSpace::ApplyGainRows(const HdMatrix& Wt, const std::vector<uint32_t>& states, const HdVector& dx)
{
    const uint32_t n = m_X.Length();
    // Wt needs one column per entry of states, which tells the subtraction which states those
    // columns belong to.
    if (Wt.Cols() != states.size() || dx.Length() != n || m_P.Rows() != n || m_P.Cols() != n) return;
#if defined(__SANITIZE_ADDRESS__)
    // The checked build proves the premise: each pair is read from above
    // the diagonal only.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (std::memcmp(&m_P(i, j), &m_P(j, i), sizeof(double)) != 0) {
                std::fprintf(stderr, "ApplyGainRows: covariance not symmetric at (%u, %u)\n", i, j);
                std::abort();
            }
#endif
    // The state is corrected only after the covariance update has reported success.
    if (!HdMatrixSubtractGram(m_P, Wt, states.data())) return;
    for (uint32_t i = 0; i < n; ++i) {
        m_X[i] += dx[i];
        m_dX[i] += dx[i];
    }
}

void HdStateSpace::AddPositionVariance(double value)
{
    for (uint32_t i = 0; i < 3; ++i) m_P(i, i) += value;
}

double HdStateSpace::GetPositionSigma() const
{
    return std::sqrt(m_P(0, 0) + m_P(1, 1) + m_P(2, 2));
}

void HdStateSpace::GetIonoStates(HdVector& out) const
{
    const uint32_t n = static_cast<uint32_t>(m_IonoSet.Count());
    const uint32_t s = IonoStart();
    out.SetSize(n);
    // The second bound keeps the loop inside out, should it be shorter than the set count after
    // SetSize.
    for (uint32_t i = 0; i < n && i < out.Length(); ++i) out[i] = m_X[s + i];
}

void HdStateSpace::GetIonoSigmas(HdVector& out) const
{
    const uint32_t n = static_cast<uint32_t>(m_IonoSet.Count());
    const uint32_t s = IonoStart();
    out.SetSize(n);
    for (uint32_t i = 0; i < n && i < out.Length(); ++i) out[i] = std::sqrt(m_P(s + i, s + i));
}

void HdStateSpace::GetAmbStates(HdVector& out, int slot) const
{
    // A slot out of range leaves out as the caller passed it, without emptying it.
    if (slot < 0 || slot >= HD_SLOTS) return;
    const uint32_t n = static_cast<uint32_t>(m_AmbSet[slot].Count());
    const uint32_t s = AmbStart(slot);
    out.SetSize(n);
    for (uint32_t i = 0; i < n && i < out.Length(); ++i) out[i] = m_X[s + i];
}

// ---------------------------------------------------------------------------
// Whole-group states.

int HdStateSpace::AddVelocityStates(const double* values, const HdMatrix& cov)
{
    if (m_HasVelocity) {
        const uint32_t n = m_X.Length();
        for (uint32_t r = 3; r < 6; ++r) {
            // Replacing the velocity also clears its rows and columns, so the old correlations
            // with the other states are gone before the new 3 x 3 block is set.
            for (uint32_t c = 0; c < n; ++c) {
                m_P(r, c) = 0.0;
                m_P(c, r) = 0.0;
            }
            m_X[r] = values[r - 3];
            m_dX[r] = 0.0;
        }
        m_P.SetBlock(cov, 3, 3);
        return 0;
    }
    // Returns 0 when there is no room, the same value as for a replaced velocity; 1 means that
    // three states were added.
    if (!Fits(3)) return 0;
    // Velocity sits directly behind the position. The zero variances are placeholders until the
    // block of cov is written.
    for (uint32_t i = 0; i < 3; ++i) InsertState(3 + i, values[i], 0.0);
    m_P.SetBlock(cov, 3, 3);
    m_HasVelocity = 1;
    return 1;
}

int HdStateSpace::SetVelocity(const double* values, const double* variances)
{
    // The buffer is lent to AddVelocityStates as cov, so that method and the insertions it calls
    // must not use m_Work2 themselves.
    HdMatrix& cov = m_Work2;  // no allocation per call
    cov.SetSize(3, 3);
    cov.Clear();
    for (uint32_t i = 0; i < 3; ++i) cov(i, i) = variances[i];
    const bool had = m_HasVelocity != 0;
    const int added = AddVelocityStates(values, cov);
    if (had) return 0;
    return added;
}

int HdStateSpace::AddGloBiasState(double value, double variance)
{
    if (m_HasGloBias || !Fits(1)) return 0;
    InsertState(GloBiasIndex(), value, variance);
    m_HasGloBias = 1;
    return 1;
}

int HdStateSpace::AddTropoState(double sigma, double value)
{
    if (m_HasTropo || !Fits(1)) return 0;
    // This method takes a sigma and squares it, with the value as second argument, while
    // AddGloBiasState takes the value first and then a variance. A sigma of 0.2 is stored as 0.04.
    InsertState(TropoIndex(), value, sigma * sigma);
    m_HasTropo = 1;
    return 1;
}

int HdStateSpace::RemoveVelocityStates()
{
    if (!m_HasVelocity) return 0;
    // Removal runs from the top index down; taking out 3 first would move the other two velocity
    // states to 3 and 4.
    RemoveState(5);
    RemoveState(4);
    RemoveState(3);
    m_HasVelocity = 0;
    return 1;
}

int HdStateSpace::RemoveTropoState()
{
    if (!m_HasTropo) return 0;
    RemoveState(TropoIndex());
    m_HasTropo = 0;
    return 1;
}

int HdStateSpace::RemoveGloBiasState()
{
    if (!m_HasGloBias) return 0;
    RemoveState(GloBiasIndex());
    m_HasGloBias = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Per-satellite states.

int HdStateSpace::RemoveAmbState(int slot, int sat)
{
    if (slot < 0 || slot >= HD_SLOTS || sat < 0 || sat > HD_SAT_FLAGS - 1) return 0;
    if (!m_AmbSet[slot].Has(sat)) return 0;
    // The index is taken while the satellite is still in the set and the counts still describe the
    // vector. Clearing the bit first would break that match.
    RemoveState(AmbStart(slot) + static_cast<uint32_t>(m_AmbSet[slot].Rank(sat)));
    m_AmbSet[slot].Reset(sat);
    // A satellite without a state in the slot must not stay marked as fixed or confirmed.
    m_FixedSet[slot].Reset(sat);
    m_ConfirmedSet[slot].Reset(sat);
    return 1;
}

void HdStateSpace::RemoveSlotAmbs(int slot)
{
    // Satellites without a state are passed over by RemoveAmbState, which also works out the index
    // anew for each removal.
    for (int s = HD_SAT_FLAGS - 1; s >= 0; --s) RemoveAmbState(slot, s);
}

void HdStateSpace::RemoveAllAmbs()
{
    for (int k = 0; k < HD_SLOTS; ++k) RemoveSlotAmbs(k);
}

void HdStateSpace::RemoveSystemAmbs(int system)
{
    if (system < 0 || system >= HD_SYSTEMS) return;
    const HdCarrierRow& row = HdCarrierTable[system];
    // The table counts satellites from 1 and the sets from 0, hence the - 1 at both ends.
    for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s)
        for (int k = 0; k < HD_SLOTS; ++k) RemoveAmbState(k, s);
}

void HdStateSpace::RemoveSystemSlotAmbs(int system, int slot)
{
    if (system < 0 || system >= HD_SYSTEMS) return;
    const HdCarrierRow& row = HdCarrierTable[system];
    for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s) RemoveAmbState(slot, s);
}

void HdStateSpace::RemoveAmbsInSet(const HdBitSet& set, int slot)
{
    for (int s = 0; s < HD_SAT_FLAGS; ++s)
        if (set.Has(s)) RemoveAmbState(slot, s);
}

int HdStateSpace::RemoveSetState(int sat, HdBitSet& set, uint32_t firstIndex)
{
    if (sat < 0 || sat > HD_SAT_FLAGS - 1 || !set.Has(sat)) return 0;
    // firstIndex is the start of the block that belongs to set, worked out by the caller before
    // the removal.
    RemoveState(firstIndex + static_cast<uint32_t>(set.Rank(sat)));
    set.Reset(sat);
    return 1;
}

int HdStateSpace::RemoveIonoState(int sat)
{
    // The memory entry goes even when the satellite has no ionosphere state.
    m_IonoMemory.Forget(sat);
    return RemoveSetState(sat, m_IonoSet, IonoStart());
}

void HdStateSpace::RemoveAllIonoStates()
{
    for (int s = HD_SAT_FLAGS - 1; s >= 0; --s)
        if (m_IonoSet.Has(s)) RemoveIonoState(s);
}

void HdStateSpace::RemoveSystemIonoStates(int system)
{
    if (system < 0 || system >= HD_SYSTEMS) return;
    const HdCarrierRow& row = HdCarrierTable[system];
    for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s)
        if (m_IonoSet.Has(s)) RemoveIonoState(s);
}

void HdStateSpace::RemoveIonoInSet(const HdBitSet& set)
{
    for (int s = 0; s < HD_SAT_FLAGS; ++s)
        if (set.Has(s) && m_IonoSet.Has(s)) RemoveIonoState(s);
}

// When the new states do not fit, the stale states (present but no longer in
// S) of the first system that brings a new satellite make room.
void HdStateSpace::StaleRemovalForBudget(const HdBitSet& New, const HdBitSet& S, bool iono,
                                         int slot)
{
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        HdBitSet inSys(New);
        inSys.AndMask(HdSystemMasks.row[sys]);
        if (inSys.Empty()) continue;
        HdBitSet stale(iono ? m_IonoSet : m_AmbSet[slot]);
        stale.Minus(S);
        stale.AndMask(HdSystemMasks.row[sys]);
        if (iono) RemoveIonoInSet(stale);
        else RemoveAmbsInSet(stale, slot);
        // Stops after the first system with a new satellite, even if it had nothing stale. Room is
        // therefore not guaranteed, and the callers test Fits again.
        return;
    }
}

int HdStateSpace::AddAmbStates(const HdBitSet& S, const HdVector& values, const void* /*geom*/,
                               double sigma, int slot)
{
    if (slot < 0 || slot >= HD_SLOTS) return 0;
    HdBitSet New(S);
    New.Minus(m_AmbSet[slot]);
    const int nNew = New.Count();
    if (nNew == 0) return 0;
    if (!Fits(nNew)) {
        StaleRemovalForBudget(New, S, false, slot);
        // Stale states removed to make room stay removed when the call still ends without room.
        // None of the new states has been inserted at this point.
        if (!Fits(nNew)) return HD_STATES_NO_ROOM;
    }
    uint32_t idx = AmbStart(slot);
    uint32_t j = 0;
    int added = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        const bool inS = S.Has(s);
        const bool has = m_AmbSet[slot].Has(s);
        if (inS && !has) {
            // values has one entry per member of S, including those that already have a state, so
            // j counts members of S and not insertions. Missing entries start at 0.
            InsertState(idx, j < values.Length() ? values[j] : 0.0, sigma * sigma);
            ++added;
        }
        if (inS) ++j;
        // idx counts the states of the old set and the new ones together. With states for {2, 7}
        // and S = {5, 7}, satellite 5 goes in at start + 1 with values[0], and 7 moves to start +
        // 2.
        if (inS || has) ++idx;
    }
    // The set is changed after the loop, which still has to tell old states from new ones.
    m_AmbSet[slot].Or(S);
    return added;
}

int HdStateSpace::AddIonoStates(const HdBitSet& S, const HdGeometry& geom, const float* amp,
                                double zenith, double latDeg, double localHour, int shortBaseline)
{
    HdBitSet New(S);
    New.Minus(m_IonoSet);
    const int nNew = New.Count();
    if (nNew == 0) return 0;
    if (!Fits(nNew)) {
        StaleRemovalForBudget(New, S, true, 0);
        if (!Fits(nNew)) return HD_STATES_NO_ROOM;
    }
    const double L = std::sqrt(m_X[0] * m_X[0] + m_X[1] * m_X[1] + m_X[2] * m_X[2]);
    double D = L / 1000.0 + 0.3 * m_BaseAge;
    // Short baselines are padded to 5 km when the caller asks for it: L = 2000 m gives 2 + 3 = 5
    // before the share of the base age.
    if (L < 5000.0 && shortBaseline) D += (5000.0 - L) / 1000.0;
    // The lower limit keeps the variance from vanishing on very short baselines.
    if (D < 1.0) D = 1.0;
    const double alat = std::fabs(latDeg);
    double e = 0, f = 0, g = 0;
    if (alat > 40.0) {
        e = 0.5; f = 5.0; g = 1.5;
    } else if (alat < 20.0) {
        e = 2.5; f = 25.0; g = 3.5;
    } else {
        // The middle band joins the outer two without a step: at 20 degrees it gives f = 25, e =
        // 2.5, g = 3.5, at 40 degrees f = 5, e = 0.5, g = 1.5.
        f = 45.0 - alat;
        e = std::fabs(f) / 10.0;
        g = e + 1.0;
    }
    // The variance grows with the square of the distance: zenith = 1, D = 10 and g = 1.5 give
    // 0.003.
    const double W = 2.0 * zenith * zenith * D * D * 1e-5 * g;
    const bool day = localHour > 10.0 && localHour < 18.0;
    const double pos[3] = {m_X[0], m_X[1], m_X[2]};
    uint32_t idx = IonoStart();
    int added = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        const bool has = m_IonoSet.Has(s);
        if (has) {
            ++idx;
            continue;
        }
        if (!S.Has(s)) continue;
        double value = 0.0;
        // The starting value stays 0 unless the memory is valid, m_QcEngine is 0 and the lookup
        // succeeds.
        if (m_IonoMemory.m_Valid && m_QcEngine == 0) {
            const int sys = HdSystemOfFlag(s);
            if (sys >= 0) {
                double v = 0.0, var = 0.0;
                if (m_IonoMemory.Lookup(m_EpochTime.week, geom.basePos, pos, m_EpochTime.ms / 1000.0,
                                        geom.elDeg[s], geom.azDeg[s], s, &v, &var,
                                        m_RefSat[sys]))
                    value = v;
            }
        }
        const double sE = geom.sinEl[s];
        // Single-layer mapping: earth radius 6371 km, shell height 450 km.
        double U = W / (1.0 - (1.0 - sE * sE) * 4.0589641e13 / 4.6526041e13);
        const double a2 = static_cast<double>(amp[s]) * amp[s];
        double V = a2 * (e + 2.0);
        // The daytime share peaks at 14 h and falls to zero at 10 h and 18 h. With f = 15 and e =
        // 1.5 the peak gives V = a2 * (3.5 + 6).
        if (day) V += a2 * (4.0 - std::fabs(localHour - 14.0)) * f / 10.0;
        // The larger of the two variances wins unless m_BaseRingMode is 1, which keeps the
        // distance model. The limit of 0.25, a sigma of 0.5, holds in either case.
        if (V > U && m_BaseRingMode != 1) U = V;
        if (U > 0.25) U = 0.25;
        InsertState(idx, value, U);
        ++idx;
        ++added;
    }
    m_IonoSet.Or(S);
    return added;
}

// ---------------------------------------------------------------------------

void HdStateSpace::ResetStates(int flags, int soft)
{
    // 15 and 16 are whole commands and return before the bit tests; other values are read as bits.
    if (flags == 15) {
        m_HasVelocity = m_HasGloBias = m_HasTropo = 0;
        for (int k = 0; k < HD_SLOTS; ++k) {
            m_AmbSet[k].Clear();
            m_FixedSet[k].Clear();
            m_ConfirmedSet[k].Clear();
        }
        m_IonoSet.Clear();
        // Without a reference the next ChangeRefSat merely adopts its satellite, which is right
        // because no differenced states remain.
        for (uint8_t& r : m_RefSat) r = HD_NO_SAT;
        m_P.SetSize(3, 3);
        m_P.Clear();
        m_X.SetSize(3);
        m_dX.SetSize(3);
        ZeroVector(m_X);
        ZeroVector(m_dX);
        return;
    }
    if (flags == 16) {
        // The ambiguities are the last block, so this loop covers all slots. Their values stay;
        // the larger variance lets new measurements move them again.
        for (uint32_t i = AmbStart(0); i < m_X.Length(); ++i) m_P(i, i) += 4.0;
        for (int k = 0; k < HD_SLOTS; ++k) {
            m_FixedSet[k].Clear();
            m_ConfirmedSet[k].Clear();
        }
        // The soft form adds a sigma of 0.05 to each position axis, the other one a sigma of 2.
        AddPositionVariance(soft ? 0.0025 : 4.0);
        return;
    }
    if (flags & 4) {
        RemoveTropoState();
        RemoveAllIonoStates();
    }
    if (flags & 2) RemoveSlotAmbs(1);
    if (flags & 1) RemoveSlotAmbs(0);
}

void HdStateSpace::RemoveNonPositionStates()
{
    RemoveAllAmbs();
    RemoveAllIonoStates();
    RemoveTropoState();
    RemoveVelocityStates();
}

int HdStateSpace::SetPosition(const double* pos, const double* variances)
{
    HdMatrix& cov = m_Work2;  // no allocation per call
    cov.SetSize(3, 3);
    cov.Clear();
    for (uint32_t i = 0; i < 3; ++i) cov(i, i) = variances[i];
    // cov refers to m_Work2 and is read after states have been removed, so the removal methods
    // must not use that buffer.
    return SetPositionCov(pos, cov);
}

int HdStateSpace::SetPositionCov(const double* pos, const HdMatrix& cov)
{
    if (m_X.Length() > 3) RemoveNonPositionStates();
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) m_P(i, j) = cov(i, j);
        m_X[i] = pos[i];
    }
    ZeroVector(m_dX);
    return 1;
}

void HdStateSpace::ReleaseSatellites(const HdBitSet& S)
{
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        for (int k = 0; k < HD_SLOTS; ++k) {
            // An ambiguity that is not fixed in this slot keeps its variance. A fixed one keeps
            // its value but has 4.0 added to the variance.
            if (!m_FixedSet[k].Has(s)) continue;
            m_FixedSet[k].Reset(s);
            m_ConfirmedSet[k].Reset(s);
            if (m_AmbSet[k].Has(s)) {
                const uint32_t i = AmbStart(k) + static_cast<uint32_t>(m_AmbSet[k].Rank(s));
                m_P(i, i) += 4.0;
            }
        }
        // The ionosphere state goes whether or not the satellite was fixed. It lies before the
        // ambiguities, so their indexes shift, and the loop asks AmbStart again each time.
        if (m_IonoSet.Has(s)) RemoveIonoState(s);
    }
}

uint32_t HdStateSpace::SystemStart(const HdBitSet& set, uint32_t blockStart, int system) const
{
    uint32_t before = 0;
    // Counts the members of all lower-numbered systems; this gives the start only while satellites
    // are ordered by system within the set.
    for (int sys = 0; sys < system; ++sys) {
        HdBitSet m(set);
        m.AndMask(HdSystemMasks.row[sys]);
        before += static_cast<uint32_t>(m.Count());
    }
    return blockStart + before;
}

// x' = A x and P' = A P A' for the differencing A of a reference change:
// the identity, but for the rows of states differenced to a reference
// (x_i - x_ref) and the reference's own row (-x_ref). Each entry is summed
// as the dense product sums it (from 0, over A's nonzero terms in column
// order), so the results are those of forming A and multiplying, bit for
// bit, at a cost of a few operations per entry.
void HdStateSpace::DifferenceToReference(const int32_t* ref)
{
    const uint32_t n = m_X.Length();
    if (!m_Work.SetSize(n, n)) {
        HdMatrix grown(n, n, 0);
        m_Work.Assign(grown);
    }
    // Row i of A applied to the columns v[0..len) of a row-major block.
    auto apply = [ref](uint32_t i, const double* v, uint32_t stride, uint32_t col) {
        // ref[i] holds the index of the reference state. An entry that points to its own row marks
        // the reference itself, whose value changes sign.
        const int32_t r = ref[i];
        const double own = v[i * stride + col];
        // Adding to 0.0 turns -0.0 into 0.0, as the dense sum does.
        if (r == kOwnState) return 0.0 + own;
        if (static_cast<uint32_t>(r) == i) return 0.0 + -1.0 * own;
        const double other = v[static_cast<uint32_t>(r) * stride + col];
        if (static_cast<uint32_t>(r) < i) return (0.0 + -1.0 * other) + own;
        return (0.0 + own) + -1.0 * other;
    };
    m_WorkV.SetSize(n);
    double* t = m_WorkV.Data();
    const double* p = m_P.Data();
    double* c = m_Work.Data();
    // Works from m_P into m_Work, since row i needs the reference row in its old form. With P00 =
    // 5, P02 = 1, P22 = 3 and state 2 as reference, t0 = 4 and t2 = -2, so the new variance of
    // state 0 is 6.
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t r = ref[i];
        const double* pi = p + i * n;
        const double* pr = r == kOwnState ? pi : p + static_cast<uint32_t>(r) * n;
        // t = A(i,:) P
        if (r == kOwnState) {
            for (uint32_t q = 0; q < n; ++q) t[q] = 0.0 + pi[q];
        } else if (static_cast<uint32_t>(r) == i) {
            for (uint32_t q = 0; q < n; ++q) t[q] = 0.0 + -1.0 * pi[q];
        } else if (static_cast<uint32_t>(r) < i) {
            for (uint32_t q = 0; q < n; ++q) t[q] = (0.0 + -1.0 * pr[q]) + pi[q];
        } else {
            for (uint32_t q = 0; q < n; ++q) t[q] = (0.0 + pi[q]) + -1.0 * pr[q];
        }
        // C(i,:) = t A'
        double* ci = c + i * n;
        for (uint32_t j = 0; j < n; ++j) ci[j] = apply(j, t, 1, 0);
    }
    m_P.Assign(m_Work);
    // t is free again and takes the whole new state before m_X is overwritten, as other rows still
    // need the old reference value.
    for (uint32_t i = 0; i < n; ++i) t[i] = apply(i, m_X.Data(), 1, 0);
    for (uint32_t i = 0; i < n; ++i) m_X[i] = t[i];
}

// States are differences to the old reference o, so subtracting r's state moves them to r, and r's
// negated state becomes that of o. With undifferenced values o = 2, r = 5 and i = 9 the states are
// 3 for r and 7 for i; afterwards i has 4 and o has -3. Returns 1 when the reference was set, 0
// for a bad system or an unchanged satellite.
int HdStateSpace::ChangeRefSat(int system, int r)
{
    if (system < 0 || system >= HD_SYSTEMS) return 0;
    const int o = m_RefSat[system];
    if (o == HD_NO_SAT) {
        m_RefSat[system] = static_cast<uint8_t>(r);
        return 1;
    }
    if (o == r) return 0;
    // An invalid r has a state in no group, so the system loses all its ionosphere and ambiguity
    // states below.
    const bool rValid = r >= 0 && r <= HD_SAT_FLAGS - 1;
    const uint8_t* sysMask = HdSystemMasks.row[system];

    // 2, 3: groups where the new reference has no state lose the system.
    for (int k = 0; k < HD_SLOTS; ++k) {
        if ((!rValid || !m_AmbSet[k].Has(r)) && m_AmbSet[k].Count() > 0)
            RemoveSystemSlotAmbs(system, k);
    }
    if ((!rValid || !m_IonoSet.Has(r)) && m_IonoSet.Count() > 0) RemoveSystemIonoStates(system);

    // 4: the system's run of states in each group and r's index in it.
    // Group 0 is the ionosphere, groups 1..3 the ambiguity slots.
    HdBitSet* groupSet[4] = {&m_IonoSet, &m_AmbSet[0], &m_AmbSet[1], &m_AmbSet[2]};
    uint32_t start[4], count[4];
    int rIndex[4], rRank[4];
    // The indexes are taken after the removals above, which shift the later blocks. An index of -1
    // marks a group without a state for r, and the steps below pass it over.
    for (int gI = 0; gI < 4; ++gI) {
        const uint32_t block = gI == 0 ? IonoStart() : AmbStart(gI - 1);
        start[gI] = SystemStart(*groupSet[gI], block, system);
        HdBitSet m(*groupSet[gI]);
        m.AndMask(sysMask);
        count[gI] = static_cast<uint32_t>(m.Count());
        rRank[gI] = rValid && groupSet[gI]->Has(r) ? m.Rank(r) : -1;
        rIndex[gI] = rRank[gI] >= 0 ? static_cast<int>(start[gI]) + rRank[gI] : -1;
    }

    // 5: fixed states take the variance of r's state when r is not fixed.
    for (int k = 0; k < HD_SLOTS; ++k) {
        const int gI = k + 1;
        // If r is fixed as well, the fixed states keep their own small variances through the
        // differencing.
        if (rIndex[gI] < 0 || m_FixedSet[k].Has(r)) continue;
        const double var = m_P(static_cast<uint32_t>(rIndex[gI]), static_cast<uint32_t>(rIndex[gI]));
        HdBitSet m(*groupSet[gI]);
        m.AndMask(sysMask);
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!m.Has(s) || !m_FixedSet[k].Has(s)) continue;
            const uint32_t i = start[gI] + static_cast<uint32_t>(m.Rank(s));
            // Only the diagonal entry is replaced; this has to happen before step 6, which mixes
            // the variances of both states.
            m_P(i, i) = var;
        }
    }

    // 6: difference every state of the system to r's state.
    const uint32_t n = m_X.Length();
    bool any = false;
    std::vector<int32_t>& ref = m_DiffRef;  // sized for the whole budget
    // n must not exceed HD_MAX_STATES, the length m_DiffRef was given in the constructor.
    std::fill(ref.begin(), ref.begin() + n, kOwnState);
    for (int gI = 0; gI < 4; ++gI) {
        if (rIndex[gI] < 0) continue;
        any = true;
        // r's own entry then points to itself, which DifferenceToReference reads as a change of
        // sign.
        for (uint32_t i = start[gI]; i < start[gI] + count[gI]; ++i) ref[i] = rIndex[gI];
    }
    if (any) DifferenceToReference(ref.data());

    // 7: sets.
    const bool oValid = o <= HD_SAT_FLAGS - 1;
    for (int gI = 0; gI < 4; ++gI) {
        if (rIndex[gI] < 0) continue;
        // r leaves and o enters, so with o absent before, the count stays the same and start[]
        // still holds in step 8.
        groupSet[gI]->Reset(r);
        if (oValid) groupSet[gI]->Set(o);
    }
    for (int k = 0; k < HD_SLOTS; ++k) {
        // A difference to a state that is not fixed is not fixed either, so the whole system loses
        // its marks. If r was fixed, its negated state is fixed too and the mark passes to o.
        if (!rValid || !m_FixedSet[k].Has(r)) {
            m_FixedSet[k].AndMask(HdOtherSystemMasks.row[system]);
            m_ConfirmedSet[k].AndMask(HdOtherSystemMasks.row[system]);
        } else {
            m_FixedSet[k].Reset(r);
            if (oValid) m_FixedSet[k].Set(o);
        }
    }

    // 8: the state that was r's now belongs to o: move it to o's rank.
    for (int gI = 0; gI < 4; ++gI) {
        if (rIndex[gI] < 0 || !oValid || !groupSet[gI]->Has(o)) continue;
        HdBitSet m(*groupSet[gI]);
        m.AndMask(sysMask);
        // With states for {3, 8, 12}, r = 12 and o = 5 the set becomes {3, 5, 8}, so the state
        // moves from start + 2 to start + 1. The move stays within the system's run and leaves the
        // indexes of the other groups valid.
        const uint32_t to = start[gI] + static_cast<uint32_t>(m.Rank(o));
        const uint32_t from = static_cast<uint32_t>(rIndex[gI]);
        if (from != to) {
            m_X.MoveElement(from, to);
            m_P.MoveRowCol(from, to);
        }
    }

    m_RefSat[system] = static_cast<uint8_t>(r);
    return 1;
}
