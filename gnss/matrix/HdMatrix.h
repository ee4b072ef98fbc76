// Dense row-major matrices and column vectors of doubles with a capacity fixed
// at construction. Every estimator builds its design matrices, covariances,
// gains and residuals from these.
//
// Capacity rules:
//  - constructors take room for the larger of the given capacity and
//    rows x cols, so a too-small capacity never leads to writes past the buffer;
//  - assignments (operator=, Assign, CopyFrom, CopyFrom2 and the result forms
//    of the free functions) grow the buffer to the source's rows x cols when
//    the capacity in hand is smaller;
//  - SetSize and the insertions never reallocate: growth beyond the capacity
//    is refused with result 0 and the matrix is left as it was.
// Operand sizes that do not conform are refused as well (result 0, empty
// result matrix, or the operation does nothing); nothing reads or writes
// outside a buffer.
#ifndef GNSS_MATRIX_HDMATRIX_H
#define GNSS_MATRIX_HDMATRIX_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Smallest pivot or diagonal magnitude accepted by Invert and CholeskyInPlace.
constexpr double kHdMatrixTolerance = 2.220446049250313e-16;

class HdMatrix {
public:
    explicit HdMatrix(uint32_t capacity = 0);
    HdMatrix(uint32_t rows, uint32_t cols, uint32_t cap);
    HdMatrix(const HdMatrix& other);
    HdMatrix(HdMatrix&& other) noexcept;
    // Copy assignment is Assign: it keeps the buffer in hand (and its
    // capacity) unless the source does not fit. There is deliberately no move
    // assignment: `m = HdMatrixMul(a, b)` must not shrink a member's capacity.
    HdMatrix& operator=(const HdMatrix& other);
    ~HdMatrix();  // not virtual: matrices are never deleted through a base pointer

    // Virtual slots in this order: 0 SetSize, 1 At, 2 MoveRowCol,
    // 3 InsertRowCol, 4 RemoveRowCol.
    virtual int SetSize(uint32_t rows, uint32_t cols);
    virtual double At(uint32_t row, uint32_t col) const;
    virtual int MoveRowCol(uint32_t from, uint32_t to);
    virtual int InsertRowCol(uint32_t k, double value);
    virtual int RemoveRowCol(uint32_t k);

    uint32_t Rows() const { return m_uRows; }
    uint32_t Cols() const { return m_uCols; }
    uint32_t Capacity() const { return m_uCapacity; }
    uint32_t Size() const { return m_uRows * m_uCols; }
    double* Data() { return m_pData; }
    const double* Data() const { return m_pData; }
    // Unchecked element access for the hot loops of the engines.
    double& operator()(uint32_t row, uint32_t col) { return m_pData[row * m_uCols + col]; }
    double operator()(uint32_t row, uint32_t col) const { return m_pData[row * m_uCols + col]; }

    void Release();
    // Exchanges the contents (buffers, sizes and capacities) of two matrices.
    void Swap(HdMatrix& other) noexcept;
    void Clear();
    void Fill(double x);
    void SetIdentity();
    int Assign(const HdMatrix& src);
    int CopyFrom(const HdMatrix& src);
    int CopyFrom2(const HdMatrix& src);
    void SetFromArray(const double* values);
    void CopyFromArray(const double* values) { SetFromArray(values); }

    HdMatrix& operator+=(const HdMatrix& other);
    HdMatrix& operator-=(const HdMatrix& other);
    HdMatrix& operator*=(double x) { MulScalar(x); return *this; }
    void AddScalar(double x);
    void SubScalar(double x);
    void MulScalar(double x);
    void DivScalar(double x);

    int MoveRow(uint32_t from, uint32_t to) { return MoveRowCol(from, to); }
    int InsertRow(uint32_t k, const double* values);
    int InsertCol(uint32_t k, const double* values);
    int RemoveRow(uint32_t k);
    int RemoveCol(uint32_t k);
    int SwapRows(uint32_t a, uint32_t b);
    int SwapCols(uint32_t a, uint32_t b);
    int SwapRowsCols(uint32_t a, uint32_t b);
    int SetBlock(const HdMatrix& source, uint32_t firstRow, uint32_t firstCol);
    void Symmetrize();

    int Invert();
    int CholeskyInPlace();
    int SymElimination(uint32_t a, uint32_t b, double x);
    int ConditionOut(uint32_t a);

protected:
    bool Reserve(uint32_t n);  // grows an owned buffer to n doubles (contents lost)

    double* m_pData = nullptr;
    uint32_t m_uRows = 0;
    uint32_t m_uCols = 0;
    uint32_t m_uCapacity = 0;
    bool m_bMapped = false;  // the buffer is mapped pages of its own, not the heap's
};

class HdVector : public HdMatrix {
public:
    explicit HdVector(uint32_t n = 0, uint32_t cap = 0);
    HdVector(const HdVector& other) = default;
    HdVector(HdVector&& other) noexcept = default;
    HdVector& operator=(const HdVector& other) { Assign(other); return *this; }
    HdVector& operator=(const HdMatrix& other) { Assign(other); return *this; }

    // Slots 2 to 4 of a vector are its element operations.
    int MoveRowCol(uint32_t from, uint32_t to) override { return MoveElement(from, to); }
    int InsertRowCol(uint32_t k, double value) override { return InsertAt(k, value); }
    int RemoveRowCol(uint32_t k) override { return RemoveAt(k); }
    // Slots 5 and 6.
    using HdMatrix::SetSize;
    using HdMatrix::At;
    virtual int SetSize(uint32_t n);
    virtual double At(uint32_t i) const;

    uint32_t Length() const { return m_uRows; }
    double& operator[](uint32_t i) { return m_pData[i]; }
    double operator[](uint32_t i) const { return m_pData[i]; }

    int MoveElement(uint32_t from, uint32_t to);
    int InsertAt(uint32_t k, double value) { return InsertRow(k, &value); }
    int RemoveAt(uint32_t k) { return RemoveRow(k); }

    double Dot(const HdVector& other) const;
    double Norm() const;
    // Same value as Norm (the square root of the sum of squares): the name
    // some engines use for it.
    double SquaredNorm() const { return Norm(); }
    double WeightedSquareSum(const HdMatrix& P) const;
    uint32_t MaxCorrelatedColumn(const HdMatrix& M) const;
    uint32_t MaxNormalizedResidual(const HdMatrix& M) const { return MaxCorrelatedColumn(M); }
    // Index of the largest |v_i| / sqrt(M_ii) over the elements whose M_ii is
    // positive (the first of equal maxima); 0 when none qualifies. The
    // single-point engine's exclusion test uses this form.
    uint32_t MaxDiagonalNormalizedResidual(const HdMatrix& M) const;
};

// A square matrix of few nonzero entries a row (a transition matrix), held as
// each row's entries in column order, at most kMaxEntries a row. Storage is
// taken for capacityRows rows at construction and never after.
class HdRowEntries {
public:
    static constexpr uint32_t kMaxEntries = 4;
    explicit HdRowEntries(uint32_t capacityRows = 0);
    // n x n with value on the diagonal (0: no entries). 0 when n exceeds
    // the capacity (nothing changed).
    int SetDiagonal(uint32_t n, double value);
    // Entry (row, col) becomes value; a zero value removes it. 0 when out of
    // range or when the row holds kMaxEntries others (nothing changed).
    int Set(uint32_t row, uint32_t col, double value);
    uint32_t Rows() const { return m_uRows; }
    uint32_t Count(uint32_t row) const { return m_Count[row]; }
    const uint32_t* Cols(uint32_t row) const { return &m_Col[static_cast<size_t>(row) * kMaxEntries]; }
    const double* Values(uint32_t row) const { return &m_Val[static_cast<size_t>(row) * kMaxEntries]; }

private:
    uint32_t m_uRows = 0;
    std::vector<uint32_t> m_Count;
    std::vector<uint32_t> m_Col;
    std::vector<double> m_Val;
};

// New matrices. A result whose operands do not conform is 0 x 0.
HdMatrix HdMatrixAdd(const HdMatrix& A, const HdMatrix& B);
HdMatrix HdMatrixSub(const HdMatrix& A, const HdMatrix& B);
HdMatrix HdMatrixScaled(const HdMatrix& A, double x);
inline HdMatrix HdMatrixScale(const HdMatrix& A, double x) { return HdMatrixScaled(A, x); }
HdMatrix HdMatrixDivided(const HdMatrix& A, double x);
HdMatrix HdMatrixCopy(const HdMatrix& A);
HdMatrix HdMatrixNegated(const HdMatrix& A);
HdMatrix HdMatrixMul(const HdMatrix& A, const HdMatrix& B);
HdMatrix HdMatrixMulTransB(const HdMatrix& A, const HdMatrix& B);
HdMatrix HdMatrixMulTransA(const HdMatrix& A, const HdMatrix& B);
HdMatrix HdMatrixAPAt(const HdMatrix& A, const HdMatrix& P);
HdMatrix HdMatrixAtPA(const HdMatrix& A, const HdMatrix& P);
HdMatrix HdMatrixTranspose(const HdMatrix& A);
HdMatrix HdMatrixSubMatrix(const HdMatrix& A, uint32_t rows, uint32_t cols,
                           uint32_t firstRow, uint32_t firstCol);
HdMatrix HdMatrixInverse(const HdMatrix& A);
HdVector HdVectorFromMatrix(const HdMatrix& M);

// The same into an existing matrix, without allocation while its capacity
// suffices (it grows as an assignment would otherwise). The result may be one
// of the operands. 1 on success, 0 when the operands do not conform (the
// result is then left unchanged), and for HdMatrixInverse 0 when A is
// singular (the result's whole buffer is then 0.0).
int HdMatrixAdd(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
int HdMatrixSub(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
int HdMatrixMul(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
int HdMatrixMulTransB(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
int HdMatrixMulTransA(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
// out = A B for A n x k and B k x n, on and above the diagonal only (for a
// product known to be symmetric): each of those entries is the one
// HdMatrixMul gives, to the last bit; the entries below are not written.
// out may not be an operand.
int HdMatrixMulUpper(HdMatrix& out, const HdMatrix& A, const HdMatrix& B);
// P = P - W' W in place for an exactly symmetric n x n P and an m x a W
// whose column r belongs to state states[r] (a increasing list; the other
// states' columns are zero): each entry (i, j) on and above the diagonal
// becomes p_ij - sum_k w_ki w_kj (k ascending over the nonzero w_ki, each
// product and sum a double's own, no fused multiply-add) and the entry below
// it the same value; rows and columns of states not listed are not touched
// (their sums are 0). For finite entries that is, to the last bit, P less the
// upper triangle of HdMatrixMulUpper(W', W) made symmetric by the mean of
// mirrored pairs, at a cost of the states W moves, not of the whole P.
// Returns 0 (P unchanged) when the shapes or the list do not fit.
int HdMatrixSubtractGram(HdMatrix& P, const HdMatrix& W, const uint32_t* states);
// H P and H P H' of a design matrix H (m x n) whose rows hold few nonzero
// entries, with an n x n P. cols (room for n) gets, in ascending order, the
// columns of H P that can be nonzero: c such that P(k, c) != 0 for some k
// with H(i, k) != 0; HPc (m x their number) gets H P on those columns (its
// other columns are zero), S (m x m) gets H P H'. Each entry is summed from 0
// over the nonzero entries of a row of H in column order, as HdMatrixMul and
// HdMatrixMulTransB sum it, so for finite H and P every entry is theirs to
// the last bit, at a cost of the states H touches and those they are
// correlated with, not of the whole P. Returns 0 when the shapes do not fit
// or a result is an operand.
int HdMatrixDesignProducts(HdMatrix& HPc, uint32_t* cols, HdMatrix& S, const HdMatrix& H, const HdMatrix& P);
int HdMatrixAPAt(HdMatrix& out, const HdMatrix& A, const HdMatrix& P);
// The covariance prediction of a transition F with few entries a row and a
// noise Q whose only entries off the diagonal lie in its leading K x K block
// (Qb; the diagonal beyond it is qd[K..n), qd[0..K) not read): out gets the
// diagonal w_ii + q_ii and each mirrored pair the mean
// ((w_ij + q_ij) + (w_ji + q_ji)) * 0.5, W = F P F' summed as HdMatrixAPAt
// sums it. For finite entries that is, to the last bit, HdMatrixAPAt of the
// dense F and P plus the dense Q made symmetric so, at a cost of one pass
// over P and of neither F nor Q dense. Returns 0 when the shapes do not fit
// or out is P.
int HdMatrixPropagate(HdMatrix& out, const HdRowEntries& F, const HdMatrix& P, const HdMatrix& Qb,
                      const HdVector& qd);
int HdMatrixAtPA(HdMatrix& out, const HdMatrix& A, const HdMatrix& P);
int HdMatrixTranspose(HdMatrix& out, const HdMatrix& A);
int HdMatrixInverse(HdMatrix& out, const HdMatrix& A);

// Writes the formatted text to stderr and ends the process with status -9.
[[noreturn]] void FatalError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
