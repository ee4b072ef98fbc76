#include "matchedrtk/engine/HdARSearch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {
constexpr double kInitialBound = 1e8;
constexpr double kShrinkFloor = 1.1920928955078125e-7;
constexpr double kMinBest = 1e-10;
constexpr uint32_t kShortStop = 30;
constexpr uint64_t kLongStop = 10000000;
constexpr int kReductionSteps = 100001;
// Float ambiguities (and the conditional estimates of the enumeration) beyond
// this many cycles are refused: about 190,000 km at L1, far beyond any real
// double difference, and far enough inside the 32-bit integers that the
// zig-zag steps and the back-transformation cannot overflow them.
constexpr double kMaxAmbCycles = 1e9;
// Enumeration steps (levels entered or left, vectors completed) one search
// may take. A search of 64 ambiguities with a usable covariance needs a few
// thousand; one that would take more is refused rather than left to run for
// ever (the long form gets ten times as many, and so fails at this limit
// well before its 10,000,000th vector).
constexpr uint64_t kMaxSteps = 100000;
constexpr uint64_t kMaxStepsLong = 1000000;

bool AmbiguitiesUsable(const HdVector& a)
{
    for (uint32_t i = 0; i < a.Length(); ++i)
        if (!(std::fabs(a[i]) <= kMaxAmbCycles)) return false;  // NaN fails too
    return true;
}
}  // namespace

HdARSearch::HdARSearch(uint32_t capacity, uint32_t maxAmb)
    : m_MaxAmb(maxAmb > HD_AR_MAX_AMB ? HD_AR_MAX_AMB : maxAmb),
      m_F(m_MaxAmb * m_MaxAmb),
      m_W(m_MaxAmb * m_MaxAmb),
      m_Zt(m_MaxAmb * m_MaxAmb),
      m_v(0, m_MaxAmb)
{
    std::memset(m_Bound, 0, sizeof m_Bound);
    std::memset(m_Offset, 0, sizeof m_Offset);
    std::memset(m_Cond, 0, sizeof m_Cond);
    std::memset(m_Z, 0, sizeof m_Z);
    std::memset(m_Step, 0, sizeof m_Step);
    std::memset(m_Term, 0, sizeof m_Term);
    Resize(capacity);
}

HdARSearch::~HdARSearch() { delete[] m_pCandidates; }

int HdARSearch::Resize(uint32_t capacity)
{
    delete[] m_pCandidates;
    m_pCandidates = nullptr;
    m_Capacity = 0;
    Clear();
    if (capacity == 0) return 1;
    m_pCandidates = new (std::nothrow) HdArCandidate[capacity];
    if (!m_pCandidates) return 0;
    std::memset(m_pCandidates, 0, sizeof(HdArCandidate) * capacity);
    m_Capacity = capacity;
    return 1;
}

void HdARSearch::Clear()
{
    m_Count = 0;
    m_pBest = nullptr;
    m_pWorst = nullptr;
}

// ---------------------------------------------------------------------------
// Candidate list.

HdArCandidate* HdARSearch::FindBest()
{
    if (!m_pCandidates) return nullptr;
    HdArCandidate* choice = &m_pCandidates[0];
    for (uint32_t k = m_Count; k-- > 1;) {
        if (m_pCandidates[k].distance < choice->distance) choice = &m_pCandidates[k];
    }
    m_pBest = choice;
    return choice;
}

HdArCandidate* HdARSearch::BestCandidate()
{
    if (m_pBest) return m_pBest;
    return FindBest();
}

HdArCandidate* HdARSearch::FindWorst()
{
    if (m_Count == 0) return nullptr;
    HdArCandidate* worst = &m_pCandidates[0];
    for (uint32_t k = 1; k < m_Count; ++k) {
        if (m_pCandidates[k].distance >= worst->distance) worst = &m_pCandidates[k];
    }
    return worst;
}

HdArCandidate* HdARSearch::WorstCandidate() { return FindWorst(); }

double HdARSearch::AddCandidate(const int32_t* amb, double distance)
{
    if (m_Capacity == 0) return 0.0;
    HdArCandidate* slot = nullptr;
    if (m_Count < m_Capacity) {
        slot = &m_pCandidates[m_Count++];
        m_pWorst = slot;
    } else {
        slot = m_pWorst ? m_pWorst : FindWorst();
    }
    const uint32_t n = m_N <= HD_AR_MAX_AMB ? m_N : HD_AR_MAX_AMB;
    std::memcpy(slot->amb, amb, sizeof(int32_t) * n);
    slot->distance = distance;
    m_pBest = nullptr;
    if (m_Count == m_Capacity) {
        m_pWorst = FindWorst();
        return m_pWorst->distance;
    }
    return 0.0;
}

double HdARSearch::RatioOfStored()
{
    if (m_Count < 2) return 0.5;
    uint32_t best = 0;
    for (uint32_t k = 1; k < m_Count; ++k) {
        if (m_pCandidates[k].distance < m_pCandidates[best].distance) best = k;
    }
    m_pBest = &m_pCandidates[best];
    if (m_pBest->distance < kMinBest) m_pBest->distance = kMinBest;
    int second = -1;
    for (uint32_t k = 0; k < m_Count; ++k) {
        if (k == best) continue;
        if (second < 0 || m_pCandidates[k].distance < m_pCandidates[second].distance)
            second = static_cast<int>(k);
    }
    return m_pCandidates[second].distance / m_pBest->distance;
}

double HdARSearch::Ratio() { return RatioOfStored(); }

// ---------------------------------------------------------------------------
// Enumeration.

bool HdARSearch::EnterLevel(const HdMatrix& F, const HdVector& v, uint32_t i)
{
    double e = v[i];
    for (uint32_t j = i + 1; j < m_N; ++j) e -= (m_Z[j] - v[j]) * F(j, i);
    // Only a value well inside the 32-bit integers may become one.
    if (!(std::fabs(e) <= kMaxAmbCycles)) return false;
    m_Cond[i] = e;
    m_Z[i] = static_cast<int32_t>(std::floor(e + 0.5));
    m_Step[i] = (m_Z[i] < e) ? 1 : -1;
    return true;
}

void HdARSearch::StoreComplete()
{
    double dist = 0.0;
    for (uint32_t k = m_N; k-- > 0;) dist += m_Term[k];
    HdArCandidate* slot = nullptr;
    if (m_Count < m_Capacity) {
        slot = &m_pCandidates[m_Count++];
        m_pWorst = slot;
    } else {
        slot = m_pWorst;
    }
    std::memcpy(slot->amb, m_Z, sizeof(int32_t) * m_N);
    slot->distance = dist;
    if (m_Count == m_Capacity) {
        m_pWorst = FindWorst();
        const double D = m_pWorst->distance;
        if (D > kShrinkFloor) {
            const double delta = m_Bound[m_N - 1] - D;
            for (uint32_t k = 0; k < m_N; ++k) m_Bound[k] -= delta;
        }
    }
}

int HdARSearch::Search(const HdMatrix& F, const HdVector& v, StopRule rule)
{
    const uint32_t n = m_N;
    uint64_t found = 0;
    const uint64_t maxSteps = rule == StopRule::TenMillion ? kMaxStepsLong : kMaxSteps;
    uint64_t& steps = m_Steps;
    steps = 0;
    uint32_t i = n - 1;
    m_Bound[n - 1] = kInitialBound;
    if (!EnterLevel(F, v, i)) return -1;
    for (;;) {
        if (++steps > maxSteps) return -1;
        // The zig-zag walks away from the estimate; it may not leave the
        // range an integer of the search can hold.
        if (!(std::fabs(static_cast<double>(m_Z[i])) <= kMaxAmbCycles)) return -1;
        const double d = m_Z[i] - m_Cond[i];
        m_Term[i] = d * d * F(i, i);
        m_Offset[i] = m_Z[i] - v[i];
        bool advance = false;  // take the next integer of level i
        if (m_Bound[i] - m_Term[i] < 0.0) {
            ++i;
            if (i > n - 1) return 0;
            advance = true;
        } else if (i > 0) {
            m_Bound[i - 1] = m_Bound[i] - m_Term[i];
            --i;
            if (!EnterLevel(F, v, i)) return -1;
        } else {
            StoreComplete();
            ++found;
            if (rule == StopRule::ThirtyVectors && found >= kShortStop) return 1;
            if (rule == StopRule::TenMillion && found >= kLongStop) return -1;
            advance = true;
        }
        if (advance) {
            m_Z[i] += m_Step[i];
            m_Step[i] = m_Step[i] > 0 ? -m_Step[i] - 1 : 1 - m_Step[i];
        }
    }
}

double HdARSearch::Enumerate(const HdMatrix& F, const HdVector& v)
{
    m_N = v.Length();
    if (m_N == 0 || m_N > HD_AR_MAX_AMB || m_Capacity == 0 || !AmbiguitiesUsable(v)) return 0.0;
    const int r = Search(F, v, StopRule::ThirtyVectors);
    if (r == 1) return 1.0;
    if (r < 0) return 0.0;
    return RatioOfStored();
}

double HdARSearch::EnumerateLong(const HdMatrix& F, const HdVector& v)
{
    m_N = v.Length();
    if (m_N == 0 || m_N > HD_AR_MAX_AMB || m_Capacity == 0 || !AmbiguitiesUsable(v)) return 0.0;
    const int r = Search(F, v, StopRule::TenMillion);
    if (r < 0) return 0.0;
    return RatioOfStored();
}

bool HdARSearch::BackTransform(const HdMatrix& Z)
{
    // The transform's entries and the sums are checked in f64 first, so that
    // no product or sum can overflow the 64-bit sums; a result that an
    // ambiguity's 32 bits cannot hold refuses the whole set. The terms of one
    // sum may be large (ambiguities of 1e8 cycles from receivers whose phase
    // starts near the range) while the sum itself is small.
    for (uint32_t k = 0; k < m_N; ++k)
        for (uint32_t i = 0; i < m_N; ++i)
            if (!(std::fabs(Z(k, i)) <= kMaxAmbCycles)) return false;
    int64_t tmp[HD_AR_MAX_AMB];
    for (uint32_t c = 0; c < m_Count; ++c) {
        const int32_t* z = m_pCandidates[c].amb;
        for (uint32_t i = 0; i < m_N; ++i) {
            double check = 0.0;
            for (uint32_t k = 0; k < m_N; ++k) check += std::fabs(static_cast<double>(z[k]) * std::round(Z(k, i)));
            if (!(check <= 4e18)) return false;
            int64_t s = 0;
            for (uint32_t k = 0; k < m_N; ++k)
                s += static_cast<int64_t>(z[k]) * static_cast<int64_t>(std::llround(Z(k, i)));
            if (s > INT32_MAX || s < INT32_MIN) return false;
        }
    }
    for (uint32_t c = 0; c < m_Count; ++c) {
        int32_t* z = m_pCandidates[c].amb;
        for (uint32_t i = 0; i < m_N; ++i) {
            int64_t s = 0;
            for (uint32_t k = 0; k < m_N; ++k)
                s += static_cast<int64_t>(z[k]) * static_cast<int64_t>(std::llround(Z(k, i)));
            tmp[i] = s;
        }
        for (uint32_t i = 0; i < m_N; ++i) z[i] = static_cast<int32_t>(tmp[i]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Decorrelation.

namespace {
// Integer Gauss transformation of row i by row j (j < i) and, for j = i - 1,
// the permutation test. Returns true when rows i - 1 and i were permuted.
bool ReduceAndPermute(HdMatrix& L, HdVector& v, HdMatrix& Z, HdMatrix* W, uint32_t n,
                      uint32_t i, uint32_t j)
{
    const double mu = std::floor(L(i, j) + 0.5);
    if (mu != 0.0) {
        for (uint32_t k = 0; k < j; ++k) L(i, k) -= mu * L(j, k);
        L(i, j) -= mu;
        v[j] += mu * v[i];
        for (uint32_t k = 0; k < n; ++k) Z(i, k) -= mu * Z(j, k);
        if (W) {  // W := T W T' with T = I - mu e_i e_j'
            for (uint32_t k = 0; k < n; ++k) (*W)(i, k) -= mu * (*W)(j, k);
            for (uint32_t k = 0; k < n; ++k) (*W)(k, i) -= mu * (*W)(k, j);
        }
    }
    if (j != i - 1) return false;
    const double l = L(i, i - 1);
    const double Dm = L(i - 1, i - 1);
    const double Di = L(i, i);
    const double delta = l * l * Dm;
    if (!(Di < Dm - delta)) return false;
    std::swap(v[i - 1], v[i]);
    for (uint32_t k = 0; k < n; ++k) std::swap(Z(i - 1, k), Z(i, k));
    if (W) {
        for (uint32_t k = 0; k < n; ++k) std::swap((*W)(i - 1, k), (*W)(i, k));
        for (uint32_t k = 0; k < n; ++k) std::swap((*W)(k, i - 1), (*W)(k, i));
    }
    const double Dnew = delta + Di;
    const double lnew = l * Dm / Dnew;
    L(i, i - 1) = lnew;
    L(i, i) = Dm * Di / Dnew;
    L(i - 1, i - 1) = Dnew;
    for (uint32_t k = 0; k + 1 < i; ++k) std::swap(L(i - 1, k), L(i, k));
    for (uint32_t r = i + 1; r < n; ++r) {
        const double t = L(r, i - 1) - L(r, i) * l;
        L(r, i - 1) = L(r, i) + t * lnew;
        L(r, i) = t;
    }
    return true;
}

int ReduceLoop(HdMatrix& L, HdVector& v, HdMatrix& Z, HdMatrix* W, uint32_t n)
{
    if (n < 2) return 1;
    uint32_t i = 1;
    int budget = kReductionSteps;
    while (i < n) {
        bool permuted = false;
        for (uint32_t j = i; j-- > 0;) {
            if (ReduceAndPermute(L, v, Z, W, n, i, j)) {
                permuted = true;
                break;
            }
        }
        if (permuted) {
            // Each permutation also spends a step, so that rounding can never
            // keep the loop alive for ever.
            if (--budget <= 0) return 0;
            i = i > 1 ? i - 1 : 1;
            continue;
        }
        ++i;
        if (i < n && --budget <= 0) return 0;
    }
    return 1;
}
}  // namespace

int HdARSearch::Reduction(HdMatrix& F, HdVector& v, HdMatrix& Z)
{
    const uint32_t n = v.Length();
    Z.SetSize(n, n);
    Z.SetIdentity();
    // A weight matrix that is not positive definite cannot be decorrelated
    // (its factors are incomplete); the caller then falls back and fails.
    if (!F.CholeskyInPlace()) return 0;
    return ReduceLoop(F, v, Z, nullptr, n);
}

int HdARSearch::FactorLdl(HdMatrix& F)
{
    // F = L D L' row by row: D on the diagonal, L below it, upper triangle 0.
    const uint32_t n = F.Rows();
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            double s = F(i, j);
            for (uint32_t k = 0; k < j; ++k) s -= F(i, k) * F(j, k) * F(k, k);
            F(i, j) = s / F(j, j);
        }
        double d = F(i, i);
        for (uint32_t k = 0; k < i; ++k) d -= F(i, k) * F(i, k) * F(k, k);
        if (!(d >= kHdMatrixTolerance)) return 0;
        F(i, i) = d;
        for (uint32_t k = i + 1; k < n; ++k) F(i, k) = 0.0;
    }
    return 1;
}

int HdARSearch::ReductionOwnFactor(HdMatrix& W, HdMatrix& F, HdVector& v, HdMatrix& Z)
{
    const uint32_t n = v.Length();
    Z.SetSize(n, n);
    Z.SetIdentity();
    F.Assign(W);
    if (!FactorLdl(F)) return 0;
    return ReduceLoop(F, v, Z, &W, n);
}

// ---------------------------------------------------------------------------

int HdARSearch::Lambda(const HdMatrix& W, const HdVector& a, double* ratio)
{
    const uint32_t n = a.Length();
    if (ratio) *ratio = 0.0;
    if (n == 0 || n > m_MaxAmb || W.Rows() != n || W.Cols() != n || m_Capacity == 0) return 0;
    m_Steps = 0;
    // A float ambiguity no integer of the search can hold is refused at once.
    if (!AmbiguitiesUsable(a)) return 0;
    m_N = n;
    m_F.Assign(W);
    m_v.Assign(a);
    m_Zt.SetSize(n, n);
    if (!Reduction(m_F, m_v, m_Zt)) {
        m_Zt.SetIdentity();
        m_v.Assign(a);
        m_F.Assign(W);
        if (!m_F.CholeskyInPlace()) return 0;
    }
    const int r = Search(m_F, m_v, StopRule::ThirtyVectors);
    if (r < 0) return 0;
    if (r == 1) {
        if (!BackTransform(m_Zt)) return 0;
        if (ratio) *ratio = 1.0;
        return 1;
    }
    const double q = RatioOfStored();
    if (ratio) *ratio = q;
    if (!(q > 0.0)) return 0;
    if (!BackTransform(m_Zt)) {
        if (ratio) *ratio = 0.0;
        return 0;
    }
    return 1;
}

int HdARSearch::LambdaOwnFactor(const HdMatrix& W, const HdVector& a, double* ratio)
{
    const uint32_t n = a.Length();
    if (ratio) *ratio = 0.0;
    if (n == 0 || n > m_MaxAmb || W.Rows() != n || W.Cols() != n || m_Capacity == 0) return 0;
    m_Steps = 0;
    if (!AmbiguitiesUsable(a)) return 0;
    m_N = n;
    m_W.Assign(W);
    m_v.Assign(a);
    m_Zt.SetSize(n, n);
    if (!ReductionOwnFactor(m_W, m_F, m_v, m_Zt)) {
        m_Zt.SetIdentity();
        m_v.Assign(a);
        m_F.Assign(W);
        if (!FactorLdl(m_F)) return 0;
    }
    const int r = Search(m_F, m_v, StopRule::TenMillion);
    if (r < 0) return 0;
    const double q = RatioOfStored();
    if (ratio) *ratio = q;
    if (!(q > 0.0)) return 0;
    if (!BackTransform(m_Zt)) {
        if (ratio) *ratio = 0.0;
        return 0;
    }
    return 1;
}
