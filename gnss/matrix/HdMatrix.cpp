#include "gnss/matrix/HdMatrix.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Storage comes zeroed. An engine sizes its matrices for the most states it
// may ever hold and uses the first rows x cols of each: such a workspace,
// when large, is mapped pages of its own, which the system hands out as
// zeros on first touch, so it costs only the pages in use (calloc clears,
// and so maps, the whole of a buffer it takes from the heap). Buffers sized
// to their contents (copies, temporaries, growth by assignment) come from
// the heap, which reuses them cheaply.
constexpr size_t kMappedBytes = 8 * 1024;

size_t BufferBytes(uint32_t n) { return static_cast<size_t>(n) * sizeof(double); }

// *mapped says which of the two the buffer is (for FreeDoubles).
double* AllocDoubles(uint32_t n, bool workspace, bool* mapped)
{
    *mapped = false;
    if (n == 0) return nullptr;
    if (workspace && BufferBytes(n) >= kMappedBytes) {
        void* p = mmap(nullptr, BufferBytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            *mapped = true;
            return static_cast<double*>(p);
        }
    }
    return static_cast<double*>(std::calloc(n, sizeof(double)));
}

// n: the capacity the buffer was taken with.
void FreeDoubles(double* p, uint32_t n, bool mapped)
{
    if (mapped)
        munmap(p, BufferBytes(n));
    else
        std::free(p);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and storage

HdMatrix::HdMatrix(uint32_t capacity)
{
    m_pData = AllocDoubles(capacity, true, &m_bMapped);
    m_uCapacity = m_pData ? capacity : 0;
}

HdMatrix::HdMatrix(uint32_t rows, uint32_t cols, uint32_t cap)
{
    // A capacity smaller than rows x cols would let the first write run past
    // the buffer: take the larger of the two.
    const uint64_t need = static_cast<uint64_t>(rows) * cols;
    uint64_t n = cap > need ? cap : need;
    if (n > UINT32_MAX) n = 0;
    m_pData = AllocDoubles(static_cast<uint32_t>(n), cap > need, &m_bMapped);
    if (m_pData) {
        m_uCapacity = static_cast<uint32_t>(n);
        m_uRows = rows;
        m_uCols = cols;
    }
}

HdMatrix::HdMatrix(const HdMatrix& other)
{
    const uint32_t n = other.Size();
    m_pData = AllocDoubles(n, false, &m_bMapped);
    if (m_pData || n == 0) {
        m_uCapacity = m_pData ? n : 0;
        m_uRows = other.m_uRows;
        m_uCols = other.m_uCols;
        if (n) std::memcpy(m_pData, other.m_pData, sizeof(double) * n);
    }
}

HdMatrix::HdMatrix(HdMatrix&& other) noexcept
    : m_pData(other.m_pData), m_uRows(other.m_uRows), m_uCols(other.m_uCols),
      m_uCapacity(other.m_uCapacity), m_bMapped(other.m_bMapped)
{
    other.m_pData = nullptr;
    other.m_uRows = other.m_uCols = other.m_uCapacity = 0;
    other.m_bMapped = false;
}

HdMatrix& HdMatrix::operator=(const HdMatrix& other)
{
    Assign(other);
    return *this;
}

HdMatrix::~HdMatrix()
{
    if (m_uCapacity) FreeDoubles(m_pData, m_uCapacity, m_bMapped);
}

void HdMatrix::Release()
{
    if (m_uCapacity) FreeDoubles(m_pData, m_uCapacity, m_bMapped);
    m_pData = nullptr;
    m_uRows = m_uCols = m_uCapacity = 0;
    m_bMapped = false;
}

void HdMatrix::Swap(HdMatrix& other) noexcept
{
    std::swap(m_pData, other.m_pData);
    std::swap(m_uRows, other.m_uRows);
    std::swap(m_uCols, other.m_uCols);
    std::swap(m_uCapacity, other.m_uCapacity);
    std::swap(m_bMapped, other.m_bMapped);
}

bool HdMatrix::Reserve(uint32_t n)
{
    if (n <= m_uCapacity) return true;
    bool mapped = false;
    double* p = AllocDoubles(n, false, &mapped);
    if (!p) return false;
    if (m_uCapacity) FreeDoubles(m_pData, m_uCapacity, m_bMapped);
    m_pData = p;
    m_bMapped = mapped;
    m_uCapacity = n;
    return true;
}

int HdMatrix::SetSize(uint32_t rows, uint32_t cols)
{
    if (static_cast<uint64_t>(rows) * cols > m_uCapacity) return 0;
    m_uRows = rows;
    m_uCols = cols;
    return 1;
}

double HdMatrix::At(uint32_t row, uint32_t col) const
{
    if (row >= m_uRows || col >= m_uCols) return 0.0;
    return m_pData[row * m_uCols + col];
}

void HdMatrix::Clear()
{
    for (uint32_t i = 0; i < m_uCapacity; ++i) m_pData[i] = 0.0;
}

void HdMatrix::Fill(double x)
{
    const uint32_t n = Size();
    if (x == 0.0 && !std::signbit(x) && n > 0) {
        std::memset(m_pData, 0, n * sizeof(double));  // +0.0 is all zero bits
        return;
    }
    for (uint32_t i = 0; i < n; ++i) m_pData[i] = x;
}

void HdMatrix::SetIdentity()
{
    Clear();
    for (uint32_t i = 0; i < m_uRows && i < m_uCols; ++i) m_pData[i * m_uCols + i] = 1.0;
}

int HdMatrix::Assign(const HdMatrix& src)
{
    if (&src == this) return 1;
    const uint32_t n = src.Size();
    if (!Reserve(n)) return 0;
    m_uRows = src.m_uRows;
    m_uCols = src.m_uCols;
    if (n) std::memcpy(m_pData, src.m_pData, sizeof(double) * n);
    return 1;
}

int HdMatrix::CopyFrom(const HdMatrix& src) { return Assign(src); }

int HdMatrix::CopyFrom2(const HdMatrix& src)
{
    if (&src == this) return 1;
    const uint32_t n = src.Size();
    if (!Reserve(n)) return 0;
    m_uRows = src.m_uRows;
    m_uCols = src.m_uCols;
    for (uint32_t i = 0; i < n; ++i) m_pData[i] = src.m_pData[i];
    return 1;
}

void HdMatrix::SetFromArray(const double* values)
{
    if (!values) return;
    const uint32_t n = Size();
    for (uint32_t i = 0; i < n; ++i) m_pData[i] = values[i];
}

// ---------------------------------------------------------------------------
// Element-wise arithmetic

HdMatrix& HdMatrix::operator+=(const HdMatrix& other)
{
    const uint32_t n = Size();
    if (other.Size() < n) return *this;
    const double* o = other.m_pData;
    uint32_t i = 0;
    // Four read before any is written (see AddScaledRow).
    for (; i + 4 <= n; i += 4) {
        const double a0 = m_pData[i], a1 = m_pData[i + 1], a2 = m_pData[i + 2], a3 = m_pData[i + 3];
        const double b0 = o[i], b1 = o[i + 1], b2 = o[i + 2], b3 = o[i + 3];
        m_pData[i] = a0 + b0;
        m_pData[i + 1] = a1 + b1;
        m_pData[i + 2] = a2 + b2;
        m_pData[i + 3] = a3 + b3;
    }
    for (; i < n; ++i) m_pData[i] += o[i];
    return *this;
}

HdMatrix& HdMatrix::operator-=(const HdMatrix& other)
{
    const uint32_t n = Size();
    if (other.Size() < n) return *this;
    const double* o = other.m_pData;
    uint32_t i = 0;
    // Four read before any is written (see AddScaledRow).
    for (; i + 4 <= n; i += 4) {
        const double a0 = m_pData[i], a1 = m_pData[i + 1], a2 = m_pData[i + 2], a3 = m_pData[i + 3];
        const double b0 = o[i], b1 = o[i + 1], b2 = o[i + 2], b3 = o[i + 3];
        m_pData[i] = a0 - b0;
        m_pData[i + 1] = a1 - b1;
        m_pData[i + 2] = a2 - b2;
        m_pData[i + 3] = a3 - b3;
    }
    for (; i < n; ++i) m_pData[i] -= o[i];
    return *this;
}

void HdMatrix::AddScalar(double x)
{
    const uint32_t n = Size();
    for (uint32_t i = 0; i < n; ++i) m_pData[i] += x;
}

void HdMatrix::SubScalar(double x)
{
    const uint32_t n = Size();
    for (uint32_t i = 0; i < n; ++i) m_pData[i] -= x;
}

void HdMatrix::MulScalar(double x)
{
    const uint32_t n = Size();
    for (uint32_t i = 0; i < n; ++i) m_pData[i] *= x;
}

void HdMatrix::DivScalar(double x)
{
    const uint32_t n = Size();
    for (uint32_t i = 0; i < n; ++i) m_pData[i] /= x;
}

// ---------------------------------------------------------------------------
// Structural operations

int HdMatrix::SwapRows(uint32_t a, uint32_t b)
{
    if (a >= m_uRows || b >= m_uRows) return 0;
    if (a == b) return 1;
    double* ra = m_pData + a * m_uCols;
    double* rb = m_pData + b * m_uCols;
    for (uint32_t j = 0; j < m_uCols; ++j) std::swap(ra[j], rb[j]);
    return 1;
}

int HdMatrix::SwapCols(uint32_t a, uint32_t b)
{
    if (a >= m_uCols || b >= m_uCols) return 0;
    if (a == b) return 1;
    for (uint32_t i = 0; i < m_uRows; ++i) std::swap(m_pData[i * m_uCols + a], m_pData[i * m_uCols + b]);
    return 1;
}

int HdMatrix::SwapRowsCols(uint32_t a, uint32_t b)
{
    if (a >= m_uRows || b >= m_uRows || a >= m_uCols || b >= m_uCols) return 0;
    SwapRows(a, b);
    SwapCols(a, b);
    return 1;
}

int HdMatrix::MoveRowCol(uint32_t from, uint32_t to)
{
    if (m_uRows != m_uCols || from >= m_uRows || to >= m_uRows) return 0;
    // Successive adjacent exchanges: the rows and columns between shift by one.
    while (from < to) {
        SwapRowsCols(from, from + 1);
        ++from;
    }
    while (from > to) {
        SwapRowsCols(from, from - 1);
        --from;
    }
    return 1;
}

int HdMatrix::InsertRow(uint32_t k, const double* values)
{
    const uint64_t need = static_cast<uint64_t>(m_uRows + 1ULL) * m_uCols;
    if (need > m_uCapacity) return 0;
    if (k > m_uRows) k = m_uRows;
    // Rows below k move down by one; row-major makes this one block move.
    std::memmove(m_pData + (k + 1) * m_uCols, m_pData + k * m_uCols,
                 sizeof(double) * (m_uRows - k) * m_uCols);
    for (uint32_t j = 0; j < m_uCols; ++j) m_pData[k * m_uCols + j] = values ? values[j] : 0.0;
    ++m_uRows;
    return 1;
}

int HdMatrix::InsertCol(uint32_t k, const double* values)
{
    const uint64_t need = static_cast<uint64_t>(m_uCols + 1ULL) * m_uRows;
    if (need > m_uCapacity) return 0;
    if (k > m_uCols) k = m_uCols;
    const uint32_t nc = m_uCols + 1;
    // Walk from the last row up so that no element is overwritten before it moves.
    for (uint32_t ii = m_uRows; ii-- > 0;) {
        for (uint32_t jj = m_uCols; jj-- > 0;) {
            const uint32_t dst = jj >= k ? jj + 1 : jj;
            m_pData[ii * nc + dst] = m_pData[ii * m_uCols + jj];
        }
        m_pData[ii * nc + k] = values ? values[ii] : 0.0;
    }
    m_uCols = nc;
    return 1;
}

int HdMatrix::RemoveRow(uint32_t k)
{
    if (m_uRows > 1 && m_uCols > 0) {
        if (k > m_uRows - 1) k = m_uRows - 1;
        std::memmove(m_pData + k * m_uCols, m_pData + (k + 1) * m_uCols,
                     sizeof(double) * (m_uRows - k - 1) * m_uCols);
        --m_uRows;
        return 1;
    }
    m_uRows = m_uCols = 0;
    return 0;
}

int HdMatrix::RemoveCol(uint32_t k)
{
    if (m_uCols > 1 && m_uRows > 0) {
        if (k > m_uCols - 1) k = m_uCols - 1;
        const uint32_t nc = m_uCols - 1;
        for (uint32_t i = 0; i < m_uRows; ++i)
            for (uint32_t j = 0; j < nc; ++j)
                m_pData[i * nc + j] = m_pData[i * m_uCols + (j >= k ? j + 1 : j)];
        m_uCols = nc;
        return 1;
    }
    m_uRows = m_uCols = 0;
    return 1;
}

int HdMatrix::InsertRowCol(uint32_t k, double value)
{
    if (m_uRows != m_uCols) return 0;
    const uint32_t n = m_uRows;
    if (static_cast<uint64_t>(n + 1ULL) * (n + 1ULL) > m_uCapacity) return 0;
    if (k > n) k = n;
    InsertCol(k, nullptr);
    InsertRow(k, nullptr);
    m_pData[k * (n + 1) + k] = value;
    return 1;
}

int HdMatrix::RemoveRowCol(uint32_t k)
{
    if (m_uRows < 2 || m_uCols < 2) {
        m_uRows = m_uCols = 0;
        return 0;
    }
    RemoveCol(k);
    RemoveRow(k);
    return 1;
}

int HdMatrix::SetBlock(const HdMatrix& source, uint32_t firstRow, uint32_t firstCol)
{
    const uint32_t r = source.Rows(), c = source.Cols();
    if (static_cast<uint64_t>(firstRow) + r > m_uRows || static_cast<uint64_t>(firstCol) + c > m_uCols)
        return 0;
    for (uint32_t i = 0; i < r; ++i)
        for (uint32_t j = 0; j < c; ++j)
            m_pData[(firstRow + i) * m_uCols + firstCol + j] = source.At(i, j);
    return 1;
}

void HdMatrix::Symmetrize()
{
    const uint32_t n = m_uRows < m_uCols ? m_uRows : m_uCols;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j) {
            const double m = (m_pData[i * m_uCols + j] + m_pData[j * m_uCols + i]) * 0.5;
            m_pData[i * m_uCols + j] = m;
            m_pData[j * m_uCols + i] = m;
        }
}

// ---------------------------------------------------------------------------
// Decompositions

namespace {

// r[m] -= l s[m] for m < n, r and s distinct rows: two entries at a time,
// each computed as on its own.
void SubtractScaledRow(double* r, double l, const double* s, uint32_t n)
{
    typedef double Lanes __attribute__((vector_size(16)));
    const Lanes lv = {l, l};
    uint32_t m = 0;
    for (; m + 2 <= n; m += 2) {
        Lanes a, b;
        std::memcpy(&a, r + m, sizeof a);
        std::memcpy(&b, s + m, sizeof b);
        a = a - lv * b;
        std::memcpy(r + m, &a, sizeof a);
    }
    for (; m < n; ++m) r[m] -= l * s[m];
}

}  // namespace

int HdMatrix::Invert()
{
    if (m_uRows != m_uCols) return 0;
    const uint32_t n = m_uRows;
    double* A = m_pData;

    // Pivot columns; engines stay far below the stack size, larger ones spill.
    uint32_t stackPerm[256];
    std::vector<uint32_t> heapPerm;
    uint32_t* perm = stackPerm;
    if (n > 256) {
        heapPerm.resize(n);
        perm = heapPerm.data();
    }

    for (uint32_t i = 0; i < n; ++i) {
        double* ri = A + i * n;
        uint32_t piv = i;
        double best = std::fabs(ri[i]);
        for (uint32_t j = i + 1; j < n; ++j) {
            const double v = std::fabs(ri[j]);
            if (v > best) {
                best = v;
                piv = j;
            }
        }
        perm[i] = piv;
        if (piv != i)
            for (uint32_t k = 0; k < n; ++k) std::swap(A[k * n + i], A[k * n + piv]);

        if (std::fabs(ri[i]) < kHdMatrixTolerance) return 0;

        const double g = 1.0 / ri[i];
        ri[i] = 1.0;
        for (uint32_t m = 0; m < n; ++m) ri[m] *= g;

        for (uint32_t k = 0; k < n; ++k) {
            if (k == i) continue;
            double* rk = A + k * n;
            const double l = rk[i];
            if (l == 0.0) continue;
            rk[i] = 0.0;
            SubtractScaledRow(rk, l, ri, n);
        }
    }
    // Undo the column exchanges as row exchanges of the inverse.
    for (uint32_t i = n; i-- > 0;)
        if (perm[i] != i) SwapRows(i, perm[i]);
    return 1;
}

int HdMatrix::CholeskyInPlace()
{
    if (m_uRows != m_uCols) return 0;
    const uint32_t n = m_uCols;
    if (n == 0) return 1;
    double* A = m_pData;
    for (uint32_t m = 0; m < n; ++m) {
        // Rejects small and negative pivots alike (and NaN).
        if (!(A[m * n + m] >= kHdMatrixTolerance)) return 0;
        if (m == n - 1) return 1;
        const uint32_t r = m + 1;
        double* rr = A + r * n;
        for (uint32_t j = 0; j <= m; ++j) {
            A[j * n + r] = 0.0;
            const double d = A[j * n + j];
            if (std::fabs(d) < kHdMatrixTolerance) return 0;
            const double u = rr[j];
            const double l = u / d;
            rr[j] = l;
            for (uint32_t k = j + 1; k <= m; ++k) rr[k] -= u * A[k * n + j];
            rr[r] -= u * l;
        }
    }
    return 1;
}

int HdMatrix::SymElimination(uint32_t a, uint32_t b, double x)
{
    if (m_uRows != m_uCols || b >= a || a >= m_uRows) return 0;
    const uint32_t n = m_uRows;
    double* Q = m_pData;
    for (uint32_t k = a + 1; k < n; ++k) {
        const double v = Q[k * n + a] - x * Q[k * n + b];
        Q[k * n + a] = v;
        Q[a * n + k] = v;
    }
    Q[a * n + a] = Q[a * n + a] - 2.0 * x * Q[a * n + b] + x * x * Q[b * n + b];
    for (uint32_t i = 0; i <= b; ++i) {
        const double v = Q[a * n + i] - x * Q[b * n + i];
        Q[a * n + i] = v;
        Q[i * n + a] = v;
    }
    for (uint32_t i = b + 1; i < a; ++i) {
        const double v = Q[a * n + i] - x * Q[i * n + b];
        Q[a * n + i] = v;
        Q[i * n + a] = v;
    }
    return 1;
}

int HdMatrix::ConditionOut(uint32_t a)
{
    if (m_uRows != m_uCols || a >= m_uRows) return 0;
    const uint32_t n = m_uRows;
    const double paa = m_pData[a * n + a];
    if (!(paa > 0.0) || !std::isfinite(paa)) return 0;

    // Cross terms of state a, in the order of the remaining states.
    double stackW[256];
    std::vector<double> heapW;
    double* w = stackW;
    if (n > 256) {
        heapW.resize(n);
        w = heapW.data();
    }
    const double s = std::sqrt(1.0 / paa);
    uint32_t q = 0;
    for (uint32_t j = 0; j < a; ++j) w[q++] = m_pData[a * n + j] * s;
    for (uint32_t i = a + 1; i < n; ++i) w[q++] = m_pData[i * n + a] * s;

    RemoveRowCol(a);  // through slot 4
    const uint32_t m = m_uRows;
    if (m == 0) return 1;
    // Update both triangles so the covariance stays symmetric.
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = 0; j <= i; ++j) {
            const double v = m_pData[i * m + j] - w[i] * w[j];
            m_pData[i * m + j] = v;
            m_pData[j * m + i] = v;
        }
    return 1;
}

// ---------------------------------------------------------------------------
// Vectors

HdVector::HdVector(uint32_t n, uint32_t cap) : HdMatrix(n, 1, cap) {}

int HdVector::SetSize(uint32_t n)
{
    if (n > m_uCapacity) return 0;
    m_uRows = n;
    m_uCols = 1;
    return 1;
}

double HdVector::At(uint32_t i) const
{
    if (i >= Size()) return 0.0;
    return m_pData[i];
}

int HdVector::MoveElement(uint32_t from, uint32_t to)
{
    const uint32_t n = Size();
    if (from >= n || to >= n) return 0;
    const double v = m_pData[from];
    if (from < to)
        std::memmove(m_pData + from, m_pData + from + 1, sizeof(double) * (to - from));
    else if (from > to)
        std::memmove(m_pData + to + 1, m_pData + to, sizeof(double) * (from - to));
    m_pData[to] = v;
    return 1;
}

double HdVector::Dot(const HdVector& other) const
{
    const uint32_t n = Size();
    if (other.Size() < n) return 0.0;
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) s += m_pData[i] * other.m_pData[i];
    return s;
}

double HdVector::Norm() const
{
    const uint32_t n = Size();
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) s += m_pData[i] * m_pData[i];
    return std::sqrt(s);
}

double HdVector::WeightedSquareSum(const HdMatrix& P) const
{
    const uint32_t n = Size();
    double s = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (uint32_t j = 0; j < n; ++j) row += P.At(i, j) * m_pData[j];
        s += m_pData[i] * row;
    }
    return s;
}

uint32_t HdVector::MaxDiagonalNormalizedResidual(const HdMatrix& M) const
{
    const uint32_t n = Size();
    uint32_t best = 0;
    double bestVal = -1.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double d = M.At(i, i);
        if (!(d > 0.0)) continue;
        const double t = std::fabs(m_pData[i]) / std::sqrt(d);
        if (t > bestVal) {
            bestVal = t;
            best = i;
        }
    }
    return best;
}

uint32_t HdVector::MaxCorrelatedColumn(const HdMatrix& M) const
{
    const uint32_t n = Size();
    if (n == 0) return 0;
    double mv = 0.0;
    for (uint32_t k = 0; k < n; ++k) mv += m_pData[k];
    mv /= n;
    double svv = 0.0;
    for (uint32_t k = 0; k < n; ++k) svv += (m_pData[k] - mv) * (m_pData[k] - mv);

    uint32_t best = 0;
    double bestRho = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        double mi = 0.0;
        for (uint32_t k = 0; k < n; ++k) mi += M.At(k, i);
        mi /= n;
        double si = 0.0, ci = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            const double d = M.At(k, i) - mi;
            si += d * d;
            ci += d * (m_pData[k] - mv);
        }
        const double rho = std::fabs(ci) / std::sqrt(svv * si);
        if (std::isnan(rho)) continue;
        if (rho >= bestRho) {  // the last of equal maxima wins
            bestRho = rho;
            best = i;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Free functions

namespace {

bool SameShape(const HdMatrix& A, const HdMatrix& B)
{
    return A.Rows() == B.Rows() && A.Cols() == B.Cols();
}

// Sizes the result, growing it when needed; false leaves it untouched.
bool Shape(HdMatrix& out, uint32_t rows, uint32_t cols)
{
    if (out.SetSize(rows, cols)) return true;
    HdMatrix grown(rows, cols, 0);
    if (grown.Rows() != rows || grown.Cols() != cols) return false;
    out.Assign(grown);
    return out.Rows() == rows && out.Cols() == cols;
}

// Where the nonzero entries of each row of a matrix lie: up to kMaxIndex
// columns per row, or "dense" for a row with more. Transition and
// differencing matrices are mostly unit rows, so their products with a
// covariance need only those columns.
class SparseRows {
public:
    enum { kMaxIndex = 8, kDense = 0xFFFFFFFFu };

    explicit SparseRows(const HdMatrix& A) : rows_(A.Rows())
    {
        uint32_t* p = rows_ <= kStackRows ? stack_ : (heap_.resize(rows_ * (kMaxIndex + 1)), heap_.data());
        base_ = p;
        const uint32_t n = A.Cols();
        const double* a = A.Data();
        for (uint32_t j = 0; j < rows_; ++j) {
            uint32_t* r = p + j * (kMaxIndex + 1);
            uint32_t count = 0;
            for (uint32_t q = 0; q < n; ++q) {
                if (a[j * n + q] == 0.0) continue;
                if (count == kMaxIndex) {
                    count = kDense;
                    break;
                }
                r[1 + count++] = q;
            }
            r[0] = count;
        }
    }
    // Count of nonzero columns of row j (kDense: more than kMaxIndex) and the columns.
    uint32_t Count(uint32_t j) const { return base_[j * (kMaxIndex + 1)]; }
    const uint32_t* Columns(uint32_t j) const { return base_ + j * (kMaxIndex + 1) + 1; }

private:
    // Rows listed on the stack: an RTK filter's state (position and the
    // ambiguities of 40 dual-frequency satellites) fits, so an epoch's
    // products take nothing from the heap.
    enum { kStackRows = 256 };
    uint32_t rows_;
    uint32_t stack_[kStackRows * (kMaxIndex + 1)];
    std::vector<uint32_t> heap_;
    uint32_t* base_ = nullptr;
};

// c[j] += a b[j] for j < n. Four entries are read before any is written, so
// that the compiler may take them two at a time (each entry is computed as
// on its own: the results are the same as one at a time).
inline void AddScaledRow(double* c, double a, const double* b, uint32_t n)
{
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const double b0 = b[j], b1 = b[j + 1], b2 = b[j + 2], b3 = b[j + 3];
        const double c0 = c[j], c1 = c[j + 1], c2 = c[j + 2], c3 = c[j + 3];
        c[j] = c0 + a * b0;
        c[j + 1] = c1 + a * b1;
        c[j + 2] = c2 + a * b2;
        c[j + 3] = c3 + a * b3;
    }
    for (; j < n; ++j) c[j] += a * b[j];
}

// Terms a row of A may hold for ProductRows: the states of an RTK filter.
constexpr uint32_t kRowTerms = 256;

// The nonzero entries of the k entries a (design matrices are mostly zeros),
// in order, each with its row of the n-column matrix b. Every entry is
// written and only the nonzero ones are kept, without a branch per entry.
// Returns their number.
inline __attribute__((always_inline)) uint32_t NonzeroTerms(const double* a, uint32_t k, const double* b,
                                                            uint32_t n, const double** row, double* val)
{
    uint32_t terms = 0;
    for (uint32_t p = 0; p < k; ++p) {
        row[terms] = b + p * n;
        val[terms] = a[p];
        terms += a[p] != 0.0 ? 1u : 0u;
    }
    return terms;
}

// C = A B for A of at most kRowTerms columns. Each entry of C is summed from
// 0 over the nonzero entries of A's row in column order, as one row at a
// time (AddScaledRow) sums it; but a few vectors of entries of a row of C
// are kept in registers over all those terms, instead of the whole row
// being read and written back once per term. V is a vector of doubles:
// each of its lanes does what one double would (no fused multiply-add).
// With Upper, row i of C starts at column i: the entries on and above the
// diagonal of a square C, each summed as in the whole product (a lane sums
// its own entry alone, wherever the row starts), the others not written.
template <typename V, uint32_t (*Terms)(const double*, uint32_t, const double*, uint32_t, const double**, double*),
          bool Upper = false>
inline __attribute__((always_inline)) void ProductRowsOf(double* C, const HdMatrix& A, const HdMatrix& B)
{
    constexpr uint32_t L = sizeof(V) / sizeof(double);
    const uint32_t m = A.Rows(), k = A.Cols(), n = B.Cols();
    const double* a = A.Data();
    const double* b = B.Data();
    const double* row[kRowTerms];
    double val[kRowTerms];
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t terms = Terms(a + i * k, k, b, n, row, val);
        double* ci = C + i * n;
        uint32_t j = Upper ? i : 0;
        for (; j + 4 * L <= n; j += 4 * L) {
            V c0 = {}, c1 = {}, c2 = {}, c3 = {};
            for (uint32_t x = 0; x < terms; ++x) {
                const V v = V{} + val[x];
                const double* bx = row[x] + j;
                V b0, b1, b2, b3;
                std::memcpy(&b0, bx, sizeof b0);
                std::memcpy(&b1, bx + L, sizeof b1);
                std::memcpy(&b2, bx + 2 * L, sizeof b2);
                std::memcpy(&b3, bx + 3 * L, sizeof b3);
                c0 = c0 + v * b0;
                c1 = c1 + v * b1;
                c2 = c2 + v * b2;
                c3 = c3 + v * b3;
            }
            std::memcpy(ci + j, &c0, sizeof c0);
            std::memcpy(ci + j + L, &c1, sizeof c1);
            std::memcpy(ci + j + 2 * L, &c2, sizeof c2);
            std::memcpy(ci + j + 3 * L, &c3, sizeof c3);
        }
        for (; j + L <= n; j += L) {
            V c0 = {};
            for (uint32_t x = 0; x < terms; ++x) {
                V b0;
                std::memcpy(&b0, row[x] + j, sizeof b0);
                c0 = c0 + (V{} + val[x]) * b0;
            }
            std::memcpy(ci + j, &c0, sizeof c0);
        }
        for (; j < n; ++j) {
            double s = 0.0;
            for (uint32_t x = 0; x < terms; ++x) s = s + val[x] * row[x][j];
            ci[j] = s;
        }
    }
}

typedef double Pair __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__)
typedef double Quad __attribute__((vector_size(32)));

// NonzeroTerms with the entries compared four at a time into a mask.
__attribute__((target("avx"))) inline uint32_t NonzeroTermsQuad(const double* a, uint32_t k,
                                                                                const double* b, uint32_t n,
                                                                                const double** row, double* val)
{
    uint32_t terms = 0;
    const __m256d zero = _mm256_setzero_pd();
    uint32_t p0 = 0;
    for (; p0 + 4 <= k; p0 += 4) {
        // Not-equal, unordered: NaN counts as nonzero, as with !=.
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(a + p0), zero,
                                                                              _CMP_NEQ_UQ)));
        while (mask != 0) {
            const uint32_t p = p0 + static_cast<uint32_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            row[terms] = b + p * n;
            val[terms] = a[p];
            ++terms;
        }
    }
    for (uint32_t p = p0; p < k; ++p) {
        row[terms] = b + p * n;
        val[terms] = a[p];
        terms += a[p] != 0.0 ? 1u : 0u;
    }
    return terms;
}

// Four lanes where the processor has them (AVX without FMA: each lane's
// products and sums are the same operations as with two lanes).
__attribute__((target("avx"))) void ProductRowsQuad(double* C, const HdMatrix& A, const HdMatrix& B)
{
    ProductRowsOf<Quad, NonzeroTermsQuad>(C, A, B);
}

__attribute__((target("avx"))) void ProductRowsUpperQuad(double* C, const HdMatrix& A, const HdMatrix& B)
{
    ProductRowsOf<Quad, NonzeroTermsQuad, true>(C, A, B);
}

bool HasQuad()
{
    static const bool quad = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return quad;
}

void ProductRows(double* C, const HdMatrix& A, const HdMatrix& B)
{
    if (HasQuad())
        ProductRowsQuad(C, A, B);
    else
        ProductRowsOf<Pair, NonzeroTerms>(C, A, B);
}

void ProductRowsUpper(double* C, const HdMatrix& A, const HdMatrix& B)
{
    if (HasQuad())
        ProductRowsUpperQuad(C, A, B);
    else
        ProductRowsOf<Pair, NonzeroTerms, true>(C, A, B);
}
#else
void ProductRows(double* C, const HdMatrix& A, const HdMatrix& B) { ProductRowsOf<Pair, NonzeroTerms>(C, A, B); }
void ProductRowsUpper(double* C, const HdMatrix& A, const HdMatrix& B)
{
    ProductRowsOf<Pair, NonzeroTerms, true>(C, A, B);
}
#endif

// C = A B with optional transposes, written through raw buffers (no aliasing).
void Product(double* C, const HdMatrix& A, bool ta, const HdMatrix& B, bool tb)
{
    const uint32_t m = ta ? A.Cols() : A.Rows();
    const uint32_t k = ta ? A.Rows() : A.Cols();
    const uint32_t n = tb ? B.Rows() : B.Cols();
    const double* a = A.Data();
    const double* b = B.Data();
    const uint32_t ac = A.Cols(), bc = B.Cols();
    if (!ta && !tb) {
        if (k <= kRowTerms) {
            ProductRows(C, A, B);
            return;
        }
        for (uint32_t i = 0; i < m * n; ++i) C[i] = 0.0;
        for (uint32_t i = 0; i < m; ++i) {
            double* ci = C + i * n;
            for (uint32_t p = 0; p < k; ++p) {
                const double aip = a[i * ac + p];
                if (aip == 0.0) continue; // design matrices are mostly zeros
                AddScaledRow(ci, aip, b + p * bc, n);
            }
        }
        return;
    }
    if (!ta && tb) {
        // A B': the rows of B are the columns taken; only their nonzero
        // entries contribute.
        // A column of C at a time, four rows of A together: four sums that
        // do not wait on each other, each over its terms in order.
        typedef double Lanes __attribute__((vector_size(16)));
        const SparseRows sparse(B);
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t nj = sparse.Count(j);
            const double* bj = b + j * bc;
            uint32_t i = 0;
            if (nj != SparseRows::kDense) {
                const uint32_t* cols = sparse.Columns(j);
                for (; i + 4 <= m; i += 4) {
                    const double* a0 = a + i * ac;
                    Lanes s0 = {0.0, 0.0}, s1 = s0;
                    for (uint32_t x = 0; x < nj; ++x) {
                        const uint32_t c = cols[x];
                        const Lanes y = {bj[c], bj[c]};
                        const Lanes x0 = {a0[c], a0[ac + c]}, x1 = {a0[2 * ac + c], a0[3 * ac + c]};
                        s0 = s0 + x0 * y;
                        s1 = s1 + x1 * y;
                    }
                    C[i * n + j] = s0[0];
                    C[(i + 1) * n + j] = s0[1];
                    C[(i + 2) * n + j] = s1[0];
                    C[(i + 3) * n + j] = s1[1];
                }
            }
            for (; i < m; ++i) {
                const double* ai = a + i * ac;
                double s = 0.0;
                if (nj == SparseRows::kDense) {
                    for (uint32_t p = 0; p < k; ++p) s += ai[p] * bj[p];
                } else {
                    const uint32_t* cols = sparse.Columns(j);
                    for (uint32_t x = 0; x < nj; ++x) s += ai[cols[x]] * bj[cols[x]];
                }
                C[i * n + j] = s;
            }
        }
        return;
    }
    if (ta && !tb) {
        // A' B: row p of A scales row p of B into the rows of C; each entry
        // still sums its terms in the order of p, zero terms of A left out.
        for (uint32_t i = 0; i < m * n; ++i) C[i] = 0.0;
        for (uint32_t p = 0; p < k; ++p) {
            const double* ap = a + p * ac;
            const double* bp = b + p * bc;
            for (uint32_t i = 0; i < m; ++i)
                if (ap[i] != 0.0) AddScaledRow(C + i * n, ap[i], bp, n);
        }
        return;
    }
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (uint32_t p = 0; p < k; ++p) {
                const double x = ta ? a[p * ac + i] : a[i * ac + p];
                const double y = tb ? b[j * bc + p] : b[p * bc + j];
                s += x * y;
            }
            C[i * n + j] = s;
        }
}

int ProductInto(HdMatrix& out, const HdMatrix& A, bool ta, const HdMatrix& B, bool tb)
{
    const uint32_t m = ta ? A.Cols() : A.Rows();
    const uint32_t k = ta ? A.Rows() : A.Cols();
    const uint32_t kb = tb ? B.Cols() : B.Rows();
    const uint32_t n = tb ? B.Rows() : B.Cols();
    if (k != kb) return 0;
    if (&out == &A || &out == &B) {
        HdMatrix tmp(m, n, 0);
        if (tmp.Rows() != m || tmp.Cols() != n) return 0;
        Product(tmp.Data(), A, ta, B, tb);
        return out.Assign(tmp);
    }
    if (!Shape(out, m, n)) return 0;
    Product(out.Data(), A, ta, B, tb);
    return 1;
}

}  // namespace

HdMatrix HdMatrixAdd(const HdMatrix& A, const HdMatrix& B)
{
    HdMatrix r;
    HdMatrixAdd(r, A, B);
    return r;
}

HdMatrix HdMatrixSub(const HdMatrix& A, const HdMatrix& B)
{
    HdMatrix r;
    HdMatrixSub(r, A, B);
    return r;
}

int HdMatrixAdd(HdMatrix& out, const HdMatrix& A, const HdMatrix& B)
{
    if (!SameShape(A, B)) return 0;
    if (&out != &A) {
        if (&out == &B) {
            out += A;
            return 1;
        }
        if (!out.Assign(A)) return 0;
    }
    out += B;
    return 1;
}

int HdMatrixSub(HdMatrix& out, const HdMatrix& A, const HdMatrix& B)
{
    if (!SameShape(A, B)) return 0;
    if (&out == &B) {
        out.MulScalar(-1.0);
        out += A;
        return 1;
    }
    if (&out != &A && !out.Assign(A)) return 0;
    out -= B;
    return 1;
}

HdMatrix HdMatrixScaled(const HdMatrix& A, double x)
{
    HdMatrix r(A);
    r.MulScalar(x);
    return r;
}

HdMatrix HdMatrixDivided(const HdMatrix& A, double x)
{
    HdMatrix r(A);
    r.DivScalar(x);
    return r;
}

HdMatrix HdMatrixCopy(const HdMatrix& A) { return HdMatrix(A); }

HdMatrix HdMatrixNegated(const HdMatrix& A)
{
    HdMatrix r(A);
    double* p = r.Data();
    for (uint32_t i = 0; i < r.Size(); ++i) p[i] = -p[i];
    return r;
}

HdMatrix HdMatrixMul(const HdMatrix& A, const HdMatrix& B)
{
    HdMatrix r;
    HdMatrixMul(r, A, B);
    return r;
}

HdMatrix HdMatrixMulTransB(const HdMatrix& A, const HdMatrix& B)
{
    HdMatrix r;
    HdMatrixMulTransB(r, A, B);
    return r;
}

HdMatrix HdMatrixMulTransA(const HdMatrix& A, const HdMatrix& B)
{
    HdMatrix r;
    HdMatrixMulTransA(r, A, B);
    return r;
}

int HdMatrixMul(HdMatrix& out, const HdMatrix& A, const HdMatrix& B) { return ProductInto(out, A, false, B, false); }

namespace {
// Reused storage of HdMatrixSubtractGram (no allocation per call once grown).
std::vector<uint32_t>& TermRows()
{
    static thread_local std::vector<uint32_t> v;
    return v;
}
std::vector<double>& TermValues()
{
    static thread_local std::vector<double> v;
    return v;
}
}  // namespace

int HdMatrixSubtractGram(HdMatrix& P, const HdMatrix& W, const uint32_t* states)
{
    const uint32_t n = P.Rows(), m = W.Rows(), a = W.Cols();
    if (P.Cols() != n || &P == &W || a > n) return 0;
    for (uint32_t r = 0; r < a; ++r)
        if (states[r] >= n || (r > 0 && states[r] <= states[r - 1])) return 0;
    double* p = P.Data();
    const double* w = W.Data();
    std::vector<double>& val = TermValues();
    std::vector<uint32_t>& term = TermRows();
    val.resize(m);
    term.resize(m);
    for (uint32_t r = 0; r < a; ++r) {
        const uint32_t i = states[r];
        // Column r's terms: its nonzero entries in order of k, as
        // HdMatrixMulUpper sums them.
        uint32_t t = 0;
        for (uint32_t k = 0; k < m; ++k)
            if (w[k * a + r] != 0.0) {
                val[t] = w[k * a + r];
                term[t++] = k * a;
            }
        for (uint32_t c = r; c < a; ++c) {
            const uint32_t j = states[c];
            double s = 0.0;
            for (uint32_t x = 0; x < t; ++x) s = s + val[x] * w[term[x] + c];
            const double v = p[i * n + j] - s;
            p[i * n + j] = v;
            p[j * n + i] = v;
        }
    }
    return 1;
}

int HdMatrixMulUpper(HdMatrix& out, const HdMatrix& A, const HdMatrix& B)
{
    const uint32_t n = A.Rows(), k = A.Cols();
    if (B.Rows() != k || B.Cols() != n || &out == &A || &out == &B) return 0;
    if (!Shape(out, n, n)) return 0;
    if (k <= kRowTerms) {
        ProductRowsUpper(out.Data(), A, B);
        return 1;
    }
    // Each entry over the nonzero terms of its row of A in order, as the
    // whole product sums it.
    const double* a = A.Data();
    const double* b = B.Data();
    double* c = out.Data();
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i; j < n; ++j) {
            double s = 0.0;
            for (uint32_t p = 0; p < k; ++p)
                if (a[i * k + p] != 0.0) s = s + a[i * k + p] * b[p * n + j];
            c[i * n + j] = s;
        }
    return 1;
}

namespace {
// Scratch room on the stack for the sizes the engines use, the heap past it.
template <typename T, uint32_t N>
class Scratch {
public:
    explicit Scratch(size_t n)
    {
        if (n > N) {
            heap_.resize(n);
            p_ = heap_.data();
        }
    }
    T* get() { return p_; }

private:
    T stack_[N];
    std::vector<T> heap_;
    T* p_ = stack_;
};

// Sets bit c of mask (64 columns a word) for each column c, from <= c < n, in
// which one of the rows x[0..rows) has an entry that is not zero (NaN counts
// as not zero, as with !=).
inline void OrNonzero(const double* const* x, uint32_t rows, uint32_t n, uint32_t from, uint64_t* mask)
{
    for (uint32_t c = from; c < n; ++c) {
        uint64_t any = 0;
        for (uint32_t k = 0; k < rows; ++k) any |= x[k][c] != 0.0 ? 1u : 0u;
        mask[c >> 6] |= any << (c & 63);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same four columns at a time (a group of four never spans two words).
__attribute__((target("avx"))) void OrNonzeroQuad(const double* const* x, uint32_t rows, uint32_t n,
                                                  uint64_t* mask)
{
    const __m256d zero = _mm256_setzero_pd();
    uint32_t c = 0;
    if (rows == 1) {
        // One row (a row of a design matrix): eight columns a step.
        const double* x0 = x[0];
        for (uint32_t w = 0; c + 8 <= n; ++w) {
            uint64_t bits = 0;
            for (uint32_t q = 0; q < 64 && c + 8 <= n; q += 8, c += 8) {
                const uint32_t lo = static_cast<uint32_t>(
                    _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x0 + c), zero, _CMP_NEQ_UQ)));
                const uint32_t hi = static_cast<uint32_t>(
                    _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(x0 + c + 4), zero, _CMP_NEQ_UQ)));
                bits |= static_cast<uint64_t>(lo | hi << 4) << q;
            }
            mask[w] |= bits;
        }
        OrNonzero(x, rows, n, c, mask);
        return;
    }
    for (uint32_t w = 0; c + 4 <= n; ++w) {
        uint64_t bits = 0;
        for (uint32_t q = 0; q < 64 && c + 4 <= n; q += 4, c += 4) {
            __m256d any = zero;
            for (uint32_t k = 0; k < rows; ++k)
                any = _mm256_or_pd(any, _mm256_cmp_pd(_mm256_loadu_pd(x[k] + c), zero, _CMP_NEQ_UQ));
            bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_pd(any))) << q;
        }
        mask[w] |= bits;
    }
    OrNonzero(x, rows, n, c, mask);
}

void OrNonzeroAny(const double* const* x, uint32_t rows, uint32_t n, uint64_t* mask)
{
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    if (avx)
        OrNonzeroQuad(x, rows, n, mask);
    else
        OrNonzero(x, rows, n, 0, mask);
}
#else
void OrNonzeroAny(const double* const* x, uint32_t rows, uint32_t n, uint64_t* mask)
{
    OrNonzero(x, rows, n, 0, mask);
}
#endif
}  // namespace

int HdMatrixDesignProducts(HdMatrix& HPc, uint32_t* cols, HdMatrix& S, const HdMatrix& H, const HdMatrix& P)
{
    const uint32_t m = H.Rows(), n = H.Cols();
    if (P.Rows() != n || P.Cols() != n) return 0;
    if (&HPc == &H || &HPc == &P || &S == &H || &S == &P || &S == &HPc) return 0;
    const uint32_t words = (n + 63) / 64;
    const double* h = H.Data();
    const double* p = P.Data();

    // The nonzero entries of each row of H in column order (start[i] to
    // start[i + 1]: column, value), and the states they touch (used).
    Scratch<uint64_t, 128> maskBuf(static_cast<size_t>(m) * words);
    Scratch<uint64_t, 4> usedBuf(words), colMaskBuf(words);
    uint64_t* mask = maskBuf.get();
    uint64_t* used = usedBuf.get();
    uint64_t* colMask = colMaskBuf.get();
    for (uint32_t w = 0; w < words; ++w) used[w] = colMask[w] = 0;
    size_t count = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const double* hi = h + static_cast<size_t>(i) * n;
        uint64_t* mi = mask + static_cast<size_t>(i) * words;
        for (uint32_t w = 0; w < words; ++w) mi[w] = 0;
        OrNonzeroAny(&hi, 1, n, mi);
        for (uint32_t w = 0; w < words; ++w) {
            used[w] |= mi[w];
            count += static_cast<size_t>(__builtin_popcountll(mi[w]));
        }
    }
    Scratch<uint32_t, 65> startBuf(static_cast<size_t>(m) + 1);
    Scratch<uint32_t, 512> termColBuf(count);
    Scratch<double, 512> termValBuf(count);
    uint32_t* start = startBuf.get();
    uint32_t* termCol = termColBuf.get();
    double* termVal = termValBuf.get();
    uint32_t t = 0;
    for (uint32_t i = 0; i < m; ++i) {
        start[i] = t;
        const double* hi = h + static_cast<size_t>(i) * n;
        const uint64_t* mi = mask + static_cast<size_t>(i) * words;
        for (uint32_t w = 0; w < words; ++w)
            for (uint64_t b = mi[w]; b != 0; b &= b - 1) {
                const uint32_t c = w * 64 + static_cast<uint32_t>(__builtin_ctzll(b));
                termCol[t] = c;
                termVal[t++] = hi[c];
            }
    }
    start[m] = t;

    // The columns H P may have nonzero: those where a used row of P has.
    Scratch<const double*, 256> usedRowBuf(n);
    Scratch<uint32_t, 256> rankBuf(n);  // written for used states only
    const double** usedRow = usedRowBuf.get();
    uint32_t* rank = rankBuf.get();
    uint32_t u = 0;
    for (uint32_t w = 0; w < words; ++w)
        for (uint64_t b = used[w]; b != 0; b &= b - 1) {
            const uint32_t k = w * 64 + static_cast<uint32_t>(__builtin_ctzll(b));
            rank[k] = u;
            usedRow[u++] = p + static_cast<size_t>(k) * n;
        }
    OrNonzeroAny(usedRow, u, n, colMask);
    uint32_t a = 0;
    for (uint32_t w = 0; w < words; ++w)
        for (uint64_t b = colMask[w]; b != 0; b &= b - 1) cols[a++] = w * 64 + static_cast<uint32_t>(__builtin_ctzll(b));
    if (!Shape(HPc, m, a) || !Shape(S, m, m)) return 0;

    // The used rows of P on those columns, then H P row by row: each entry
    // from 0 over the nonzero entries of H's row in column order, as
    // HdMatrixMul sums it.
    Scratch<double, 2048> pcBuf(static_cast<size_t>(u) * a);
    double* pc = pcBuf.get();
    for (uint32_t k = 0; k < u; ++k)
        for (uint32_t r = 0; r < a; ++r) pc[k * a + r] = usedRow[k][cols[r]];
    double* hp = HPc.Data();
    for (uint32_t i = 0; i < m; ++i) {
        double* hpi = hp + static_cast<size_t>(i) * a;
        for (uint32_t r = 0; r < a; ++r) hpi[r] = 0.0;
        for (uint32_t x = start[i]; x < start[i + 1]; ++x) {
            const double v = termVal[x];
            const double* pk = pc + static_cast<size_t>(rank[termCol[x]]) * a;
            for (uint32_t r = 0; r < a; ++r) hpi[r] = hpi[r] + v * pk[r];
        }
    }

    // H P H': entry (i, j) from 0 over the nonzero entries of H's row j in
    // column order, as HdMatrixMulTransB sums it; a column of H P that is
    // zero gives +0 terms, which leave such a sum as it was, and is left out.
    // A column of S at a time from H P transposed (each of the m sums on
    // its own, over the terms in order).
    Scratch<double, 2048> hptBuf(static_cast<size_t>(a) * m);
    double* hpt = hptBuf.get();
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t r = 0; r < a; ++r) hpt[static_cast<size_t>(r) * m + i] = hp[static_cast<size_t>(i) * a + r];
    Scratch<double, 64> accBuf(m);
    double* acc = accBuf.get();
    double* s = S.Data();
    for (uint32_t j = 0; j < m; ++j) {
        for (uint32_t i = 0; i < m; ++i) acc[i] = 0.0;
        uint32_t r = 0;
        for (uint32_t y = start[j]; y < start[j + 1]; ++y) {
            while (r < a && cols[r] < termCol[y]) ++r;
            if (r == a || cols[r] != termCol[y]) continue;
            const double v = termVal[y];
            const double* hr = hpt + static_cast<size_t>(r) * m;
            for (uint32_t i = 0; i < m; ++i) acc[i] = acc[i] + hr[i] * v;
        }
        for (uint32_t i = 0; i < m; ++i) s[static_cast<size_t>(i) * m + j] = acc[i];
    }
    return 1;
}
int HdMatrixMulTransB(HdMatrix& out, const HdMatrix& A, const HdMatrix& B) { return ProductInto(out, A, false, B, true); }
int HdMatrixMulTransA(HdMatrix& out, const HdMatrix& A, const HdMatrix& B) { return ProductInto(out, A, true, B, false); }

namespace {

// Row buffer of the quadratic forms: on the stack for the sizes the engines use.
class RowBuffer {
public:
    explicit RowBuffer(uint32_t n)
    {
        if (n > 256) {
            heap_.resize(n);
            p_ = heap_.data();
        }
    }
    double* get() { return p_; }

private:
    double stack_[256];
    std::vector<double> heap_;
    double* p_ = stack_;
};

}  // namespace

// A P A^T row by row: t = A(i,:) P, then C(i,j) = t . A(j,:). No temporary
// matrix. Zero entries of A are skipped (the sums of finite values are the
// same with or without their zero terms).
int HdMatrixAPAt(HdMatrix& out, const HdMatrix& A, const HdMatrix& P)
{
    const uint32_t m = A.Rows(), n = A.Cols();
    if (P.Rows() != n || P.Cols() != n) return 0;
    if (&out == &A || &out == &P) {
        HdMatrix tmp;
        if (!HdMatrixAPAt(tmp, A, P)) return 0;
        return out.Assign(tmp);
    }
    if (!Shape(out, m, m)) return 0;
    RowBuffer buf(n);
    const SparseRows sparse(A);
    double* t = buf.get();
    const double* a = A.Data();
    const double* p = P.Data();
    double* c = out.Data();
    // Rows of A whose one nonzero entry is on the diagonal (most rows of a
    // transition matrix): their entries of C are 0 + t_j a_jj, taken for
    // all such j in one pass; the other rows after it, each over its terms.
    double diag[256];
    uint32_t others[256];
    uint32_t nOthers = 0;
    const bool byDiagonal = m <= 256 && m <= n;
    if (byDiagonal)
        for (uint32_t j = 0; j < m; ++j) {
            const bool single = sparse.Count(j) == 1 && sparse.Columns(j)[0] == j;
            diag[j] = single ? a[j * n + j] : 0.0;
            if (!single) others[nOthers++] = j;
        }
    // t . A(j,:) over the row's nonzero entries, in column order.
    auto rowDot = [&](uint32_t j) {
        const double* aj = a + j * n;
        double s = 0.0;
        const uint32_t nj = sparse.Count(j);
        if (nj == SparseRows::kDense) {
            for (uint32_t q = 0; q < n; ++q) s += t[q] * aj[q];
        } else {
            const uint32_t* cols = sparse.Columns(j);
            for (uint32_t y = 0; y < nj; ++y) s += t[cols[y]] * aj[cols[y]];
        }
        return s;
    };
    for (uint32_t i = 0; i < m; ++i) {
        for (uint32_t q = 0; q < n; ++q) t[q] = 0.0;
        const uint32_t ni = sparse.Count(i);
        const uint32_t terms = ni == SparseRows::kDense ? n : ni;
        for (uint32_t x = 0; x < terms; ++x) {
            const uint32_t k = ni == SparseRows::kDense ? x : sparse.Columns(i)[x];
            AddScaledRow(t, a[i * n + k], p + k * n, n);
        }
        if (byDiagonal) {
            double* ci = c + i * m;
            for (uint32_t j = 0; j < m; ++j) ci[j] = 0.0 + t[j] * diag[j];
            for (uint32_t x = 0; x < nOthers; ++x) ci[others[x]] = rowDot(others[x]);
            continue;
        }
        for (uint32_t j = 0; j < m; ++j) c[i * m + j] = rowDot(j);
    }
    return 1;
}

HdRowEntries::HdRowEntries(uint32_t capacityRows)
    : m_Count(capacityRows, 0),
      m_Col(static_cast<size_t>(capacityRows) * kMaxEntries, 0),
      m_Val(static_cast<size_t>(capacityRows) * kMaxEntries, 0.0)
{
}

int HdRowEntries::SetDiagonal(uint32_t n, double value)
{
    if (n > m_Count.size()) return 0;
    m_uRows = n;
    for (uint32_t i = 0; i < n; ++i) {
        m_Count[i] = value != 0.0 ? 1 : 0;
        m_Col[static_cast<size_t>(i) * kMaxEntries] = i;
        m_Val[static_cast<size_t>(i) * kMaxEntries] = value;
    }
    return 1;
}

int HdRowEntries::Set(uint32_t row, uint32_t col, double value)
{
    if (row >= m_uRows || col >= m_uRows) return 0;
    uint32_t* c = &m_Col[static_cast<size_t>(row) * kMaxEntries];
    double* v = &m_Val[static_cast<size_t>(row) * kMaxEntries];
    uint32_t& count = m_Count[row];
    uint32_t at = 0;
    while (at < count && c[at] < col) ++at;
    const bool held = at < count && c[at] == col;
    if (value == 0.0) {
        if (!held) return 1;
        for (uint32_t x = at + 1; x < count; ++x) {
            c[x - 1] = c[x];
            v[x - 1] = v[x];
        }
        --count;
        return 1;
    }
    if (held) {
        v[at] = value;
        return 1;
    }
    if (count == kMaxEntries) return 0;
    for (uint32_t x = count; x > at; --x) {
        c[x] = c[x - 1];
        v[x] = v[x - 1];
    }
    c[at] = col;
    v[at] = value;
    ++count;
    return 1;
}

namespace {
// w_j = 0 + (0 + f p_j) d_j for j < n (a row of F P F' for a row of F with
// one entry; the rows of F that are not single have d_j = 0 and are
// written again after).
// Several entries at a time in V's lanes (each lane a double's own
// operations, no fused multiply-add).
template <typename V>
inline __attribute__((always_inline)) void PropagateRowOf(double* w, const double* p, double f, const double* d,
                                                          uint32_t n)
{
    constexpr uint32_t L = sizeof(V) / sizeof(double);
    const V fv = V{} + f;
    uint32_t j = 0;
    for (; j + L <= n; j += L) {
        V pv, dv;
        std::memcpy(&pv, p + j, sizeof pv);
        std::memcpy(&dv, d + j, sizeof dv);
        const V t = V{} + fv * pv;
        const V r = V{} + t * dv;
        std::memcpy(w + j, &r, sizeof r);
    }
    for (; j < n; ++j) w[j] = 0.0 + (0.0 + f * p[j]) * d[j];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void PropagateRowQuad(double* w, const double* p, double f, const double* d,
                                                     uint32_t n)
{
    PropagateRowOf<Quad>(w, p, f, d, n);
}

void PropagateRow(double* w, const double* p, double f, const double* d, uint32_t n)
{
    if (HasQuad())
        PropagateRowQuad(w, p, f, d, n);
    else
        PropagateRowOf<Pair>(w, p, f, d, n);
}
#else
void PropagateRow(double* w, const double* p, double f, const double* d, uint32_t n)
{
    PropagateRowOf<Pair>(w, p, f, d, n);
}
#endif
}  // namespace

int HdMatrixPropagate(HdMatrix& out, const HdRowEntries& F, const HdMatrix& P, const HdMatrix& Qb,
                      const HdVector& qd)
{
    const uint32_t n = P.Rows(), K = Qb.Rows();
    if (P.Cols() != n || F.Rows() != n || Qb.Cols() != K || K > n || qd.Length() < n || &out == &P) return 0;
    if (&out == &Qb || &out == &qd) return 0;
    if (!Shape(out, n, n)) return 0;
    const double* p = P.Data();
    double* w = out.Data();
    // W = F P F' row by row as HdMatrixAPAt forms it: t = F(i,:) P (from 0,
    // over the row's entries in column order), then w_ij = 0 + t_j f_jj for
    // a row j whose one entry is on its diagonal, else t . F(j,:) from 0.
    Scratch<double, 256> diagBuf(n), tBuf(n);
    Scratch<uint32_t, 256> othersBuf(n);
    double* diag = diagBuf.get();
    double* t = tBuf.get();
    uint32_t* others = othersBuf.get();
    uint32_t nOthers = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const bool single = F.Count(j) == 1 && F.Cols(j)[0] == j;
        diag[j] = single ? F.Values(j)[0] : 0.0;
        if (!single) others[nOthers++] = j;
    }
    for (uint32_t i = 0; i < n; ++i) {
        double* wi = w + static_cast<size_t>(i) * n;
        const uint32_t* fc = F.Cols(i);
        const double* fv = F.Values(i);
        const uint32_t terms = F.Count(i);
        if (terms == 1) {
            // t = 0 + f p, taken where it is used.
            PropagateRow(wi, p + static_cast<size_t>(fc[0]) * n, fv[0], diag, n);
            for (uint32_t y = 0; y < nOthers; ++y) {
                const uint32_t j = others[y];
                const uint32_t* jc = F.Cols(j);
                const double* jv = F.Values(j);
                const double* pk = p + static_cast<size_t>(fc[0]) * n;
                double s = 0.0;
                for (uint32_t x = 0; x < F.Count(j); ++x) s += (0.0 + fv[0] * pk[jc[x]]) * jv[x];
                wi[j] = s;
            }
            continue;
        }
        for (uint32_t q = 0; q < n; ++q) t[q] = 0.0;
        for (uint32_t x = 0; x < terms; ++x) AddScaledRow(t, fv[x], p + static_cast<size_t>(fc[x]) * n, n);
        for (uint32_t j = 0; j < n; ++j) wi[j] = 0.0 + t[j] * diag[j];
        for (uint32_t y = 0; y < nOthers; ++y) {
            const uint32_t j = others[y];
            const uint32_t* jc = F.Cols(j);
            const double* jv = F.Values(j);
            double s = 0.0;
            for (uint32_t x = 0; x < F.Count(j); ++x) s += t[jc[x]] * jv[x];
            wi[j] = s;
        }
    }
    // Plus Q, each mirrored pair made the mean. Outside the leading block
    // Q is zero off the diagonal, and w + 0 is w (w is never -0: every
    // entry is a sum from +0).
    const double* qb = Qb.Data();
    for (uint32_t i = 0; i < n; ++i) {
        double* wi = w + static_cast<size_t>(i) * n;
        wi[i] = wi[i] + (i < K ? qb[i * K + i] : qd[i]);
        uint32_t j = i + 1;
        for (; j < K; ++j) {
            const double m = ((wi[j] + qb[i * K + j]) + (w[static_cast<size_t>(j) * n + i] + qb[j * K + i])) * 0.5;
            wi[j] = m;
            w[static_cast<size_t>(j) * n + i] = m;
        }
        for (; j < n; ++j) {
            const double m = (wi[j] + w[static_cast<size_t>(j) * n + i]) * 0.5;
            wi[j] = m;
            w[static_cast<size_t>(j) * n + i] = m;
        }
    }
    return 1;
}

// A^T P A column by column of A: t = A(:,i)^T P, then C(i,j) = t . A(:,j).
int HdMatrixAtPA(HdMatrix& out, const HdMatrix& A, const HdMatrix& P)
{
    const uint32_t m = A.Rows(), n = A.Cols();
    if (P.Rows() != m || P.Cols() != m) return 0;
    if (&out == &A || &out == &P) {
        HdMatrix tmp;
        if (!HdMatrixAtPA(tmp, A, P)) return 0;
        return out.Assign(tmp);
    }
    if (!Shape(out, n, n)) return 0;
    RowBuffer buf(m);
    double* t = buf.get();
    const double* a = A.Data();
    const double* p = P.Data();
    double* c = out.Data();
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t q = 0; q < m; ++q) t[q] = 0.0;
        for (uint32_t k = 0; k < m; ++k) {
            const double aki = a[k * n + i];
            if (aki == 0.0) continue; // design rows are mostly zeros
            AddScaledRow(t, aki, p + k * m, m);
        }
        for (uint32_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (uint32_t q = 0; q < m; ++q) s += t[q] * a[q * n + j];
            c[i * n + j] = s;
        }
    }
    return 1;
}

HdMatrix HdMatrixAPAt(const HdMatrix& A, const HdMatrix& P)
{
    HdMatrix r;
    HdMatrixAPAt(r, A, P);
    return r;
}

HdMatrix HdMatrixAtPA(const HdMatrix& A, const HdMatrix& P)
{
    HdMatrix r;
    HdMatrixAtPA(r, A, P);
    return r;
}

int HdMatrixTranspose(HdMatrix& out, const HdMatrix& A)
{
    const uint32_t r = A.Rows(), c = A.Cols();
    if (&out == &A) {
        HdMatrix t;
        if (!HdMatrixTranspose(t, A)) return 0;
        return out.Assign(t);
    }
    if (!Shape(out, c, r)) return 0;
    const double* a = A.Data();
    double* o = out.Data();
    for (uint32_t i = 0; i < r; ++i)
        for (uint32_t j = 0; j < c; ++j) o[j * r + i] = a[i * c + j];
    return 1;
}

HdMatrix HdMatrixTranspose(const HdMatrix& A)
{
    HdMatrix r;
    HdMatrixTranspose(r, A);
    return r;
}

HdMatrix HdMatrixSubMatrix(const HdMatrix& A, uint32_t rows, uint32_t cols,
                           uint32_t firstRow, uint32_t firstCol)
{
    if (static_cast<uint64_t>(firstRow) + rows > A.Rows() || static_cast<uint64_t>(firstCol) + cols > A.Cols())
        return HdMatrix();
    HdMatrix r(rows, cols, 0);
    if (r.Rows() != rows || r.Cols() != cols) return HdMatrix();
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < cols; ++j) r(i, j) = A(firstRow + i, firstCol + j);
    return r;
}

int HdMatrixInverse(HdMatrix& out, const HdMatrix& A)
{
    const uint32_t n = A.Rows();
    if (&out != &A && !out.Assign(A)) return 0;
    if (A.Cols() == n && out.Invert()) return 1;
    // Singular (or not square): an n x n result of zeros.
    if (!Shape(out, n, n)) return 0;
    out.Clear();
    return 0;
}

HdMatrix HdMatrixInverse(const HdMatrix& A)
{
    HdMatrix r;
    HdMatrixInverse(r, A);
    return r;
}

HdVector HdVectorFromMatrix(const HdMatrix& M)
{
    const uint32_t n = M.Size();
    HdVector v(n, 0);
    if (v.Size() == n && n) std::memcpy(v.Data(), M.Data(), sizeof(double) * n);
    return v;
}

void FatalError(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fflush(stderr);
    std::exit(-9);
}
