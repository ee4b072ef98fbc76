#include "gnss/matrix/HdMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

HdMatrix Make(uint32_t r, uint32_t c, std::vector<double> v, uint32_t cap = 0)
{
    HdMatrix m(r, c, cap);
    m.SetFromArray(v.data());
    return m;
}

HdVector MakeVec(std::vector<double> v, uint32_t cap = 0)
{
    HdVector x(static_cast<uint32_t>(v.size()), cap);
    x.SetFromArray(v.data());
    return x;
}

std::vector<double> Elems(const HdMatrix& m)
{
    return std::vector<double>(m.Data(), m.Data() + m.Size());
}

HdMatrix Random(uint32_t r, uint32_t c, std::mt19937& g)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    HdMatrix m(r, c, 0);
    for (uint32_t i = 0; i < r * c; ++i) m.Data()[i] = u(g);
    return m;
}

// Plain triple loop, the oracle of the product tests.
HdMatrix Naive(const HdMatrix& A, bool ta, const HdMatrix& B, bool tb)
{
    const uint32_t m = ta ? A.Cols() : A.Rows(), k = ta ? A.Rows() : A.Cols();
    const uint32_t n = tb ? B.Rows() : B.Cols();
    HdMatrix C(m, n, 0);
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            double s = 0;
            for (uint32_t p = 0; p < k; ++p)
                s += (ta ? A(p, i) : A(i, p)) * (tb ? B(j, p) : B(p, j));
            C(i, j) = s;
        }
    return C;
}

void ExpectNear(const HdMatrix& a, const HdMatrix& b, double tol)
{
    ASSERT_EQ(a.Rows(), b.Rows());
    ASSERT_EQ(a.Cols(), b.Cols());
    for (uint32_t i = 0; i < a.Rows(); ++i)
        for (uint32_t j = 0; j < a.Cols(); ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
}

// A double's bits: equal bits, not only equal values (signed zeros differ).
uint64_t Bits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

HdMatrix RandomSpd(uint32_t n, std::mt19937& g)
{
    HdMatrix A = Random(n, n, g);
    HdMatrix P = HdMatrixMulTransB(A, A);
    for (uint32_t i = 0; i < n; ++i) P(i, i) += n;
    return P;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inverse

struct InvertCase {
    const char* name;
    uint32_t n;
    std::vector<double> a;
    int result;
    std::vector<double> inverse;  // checked when result is 1
};

TEST(HdMatrixInvert, WorkedExamples)
{
    const InvertCase cases[] = {
        {"column exchange", 2, {0, 1, 1, 0}, 1, {0, 1, 1, 0}},
        {"general 2x2", 2, {4, 7, 2, 6}, 1, {0.6, -0.7, -0.2, 0.4}},
        {"singular 2x2", 2, {1, 2, 2, 4}, 0, {}},
        {"1x1 below tolerance", 1, {1e-17}, 0, {}},
        {"1x1 above tolerance", 1, {1e-15}, 1, {1e15}},
        {"negative pivot", 1, {-4}, 1, {-0.25}},
        {"zero first column", 3, {0, 0, 1, 0, 2, 0, 3, 0, 0}, 1, {0, 0, 1.0 / 3, 0, 0.5, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HdMatrix m = Make(c.n, c.n, c.a);
        EXPECT_EQ(m.Invert(), c.result);
        if (c.result == 1) {
            for (size_t i = 0; i < c.inverse.size(); ++i)
                EXPECT_NEAR(m.Data()[i], c.inverse[i], 1e-12 * std::fabs(c.inverse[i]) + 1e-14);
        }
    }
}

TEST(HdMatrixInvert, RandomMatricesGiveIdentity)
{
    std::mt19937 g(7);
    for (uint32_t n : {3u, 10u, 40u}) {
        HdMatrix A = Random(n, n, g);
        HdMatrix B(A);
        ASSERT_EQ(B.Invert(), 1);
        HdMatrix I(n, n, 0);
        I.SetIdentity();
        ExpectNear(HdMatrixMul(A, B), I, 1e-9);
        ExpectNear(HdMatrixMul(B, A), I, 1e-9);
    }
}

TEST(HdMatrixInvert, NonSquareIsRefused)
{
    HdMatrix m = Make(2, 3, {1, 0, 0, 0, 1, 0});
    EXPECT_EQ(m.Invert(), 0);
    EXPECT_EQ(Elems(m), (std::vector<double>{1, 0, 0, 0, 1, 0}));
}

TEST(HdMatrixInverse, SingularGivesZeroMatrixOfSameSize)
{
    HdMatrix r = HdMatrixInverse(Make(2, 2, {1, 2, 2, 4}));
    ASSERT_EQ(r.Rows(), 2u);
    ASSERT_EQ(r.Cols(), 2u);
    for (uint32_t i = 0; i < r.Capacity(); ++i) EXPECT_EQ(r.Data()[i], 0.0);
}

TEST(HdMatrixInverse, ResultFormKeepsCapacityAndZeroesWholeBufferWhenSingular)
{
    HdMatrix out(0, 0, 100);
    out.Fill(5.0);
    EXPECT_EQ(HdMatrixInverse(out, Make(2, 2, {4, 7, 2, 6})), 1);
    EXPECT_EQ(out.Capacity(), 100u);
    EXPECT_NEAR(out(0, 1), -0.7, 1e-15);
    out.SetSize(10, 10);
    out.Fill(5.0);
    EXPECT_EQ(HdMatrixInverse(out, Make(2, 2, {1, 2, 2, 4})), 0);
    EXPECT_EQ(out.Rows(), 2u);
    for (uint32_t i = 0; i < out.Capacity(); ++i) EXPECT_EQ(out.Data()[i], 0.0);
}

// ---------------------------------------------------------------------------
// Cholesky (L D L^T)

TEST(HdMatrixCholesky, WorkedExamples)
{
    HdMatrix a = Make(2, 2, {4, 2, 2, 3});
    ASSERT_EQ(a.CholeskyInPlace(), 1);
    EXPECT_EQ(Elems(a), (std::vector<double>{4, 0, 0.5, 2}));

    struct {
        const char* name;
        uint32_t n;
        std::vector<double> a;
    } refused[] = {
        {"second pivot -3", 2, {1, 2, 2, 1}},
        {"zero first pivot", 2, {0, 1, 1, 3}},
        {"negative first pivot", 1, {-1}},
        {"pivot below tolerance", 1, {1e-17}},
        {"singular 3x3", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        HdMatrix m = Make(c.n, c.n, c.a);
        EXPECT_EQ(m.CholeskyInPlace(), 0);
    }

    HdMatrix empty(0, 0, 4);
    EXPECT_EQ(empty.CholeskyInPlace(), 1);
}

TEST(HdMatrixCholesky, FactorsRebuildTheMatrix)
{
    std::mt19937 g(11);
    for (uint32_t n : {1u, 4u, 10u, 40u}) {
        HdMatrix P = RandomSpd(n, g);
        HdMatrix F(P);
        ASSERT_EQ(F.CholeskyInPlace(), 1);
        HdMatrix L(n, n, 0), D(n, n, 0);
        L.Clear();
        D.Clear();
        for (uint32_t i = 0; i < n; ++i) {
            L(i, i) = 1.0;
            D(i, i) = F(i, i);
            for (uint32_t j = 0; j < i; ++j) L(i, j) = F(i, j);
            for (uint32_t j = i + 1; j < n; ++j) EXPECT_EQ(F(i, j), 0.0);
        }
        ExpectNear(HdMatrixAPAt(L, D), P, 1e-9 * n);
    }
}

// ---------------------------------------------------------------------------
// Capacity: too-small capacities and growth beyond the buffer

TEST(HdMatrixCapacity, ConstructorTakesTheLargerCapacity)
{
    HdMatrix m(3, 3, 2);  // capacity smaller than rows x cols
    EXPECT_EQ(m.Capacity(), 9u);
    m.Fill(1.0);  // would overrun a 2-element buffer (ASan)
    m.Clear();
    EXPECT_EQ(m(2, 2), 0.0);

    HdMatrix big(2, 2, 50);
    EXPECT_EQ(big.Capacity(), 50u);

    HdVector v(5, 2);
    EXPECT_EQ(v.Capacity(), 5u);
    EXPECT_EQ(v.Rows(), 5u);
    EXPECT_EQ(v.Cols(), 1u);
}

TEST(HdMatrixCapacity, AssignmentGrowsOnlyWhenTheSourceDoesNotFit)
{
    HdMatrix big(0, 0, 14400);
    big = HdMatrixMul(Make(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), Make(3, 1, {1, 2, 3}));
    EXPECT_EQ(big.Capacity(), 14400u);  // a member keeps its room
    EXPECT_EQ(big.Rows(), 3u);
    EXPECT_EQ(Elems(big), (std::vector<double>{1, 2, 3}));

    HdMatrix small(1, 1, 0);
    HdMatrix src = Make(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (int form = 0; form < 3; ++form) {
        HdMatrix s(1, 1, 0);
        int r = form == 0 ? s.Assign(src) : form == 1 ? s.CopyFrom(src) : s.CopyFrom2(src);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(s.Capacity(), 12u);
        EXPECT_EQ(Elems(s), Elems(src));
    }
    HdMatrix none;  // owns nothing at all
    none = src;
    EXPECT_EQ(Elems(none), Elems(src));
}

TEST(HdMatrixCapacity, GrowthBeyondCapacityIsRefused)
{
    HdMatrix m = Make(2, 2, {1, 2, 3, 4}, 5);
    EXPECT_EQ(m.SetSize(2, 3), 0);
    EXPECT_EQ(m.InsertRowCol(0, 9.0), 0);
    EXPECT_EQ(m.InsertCol(0, nullptr), 0);
    EXPECT_EQ(m.Rows(), 2u);
    EXPECT_EQ(m.Cols(), 2u);
    EXPECT_EQ(m.InsertRow(2, nullptr), 0);  // 3 x 2 > 5
    EXPECT_EQ(m.Rows(), 2u);
    EXPECT_EQ(Elems(m), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(m.SetSize(1, 5), 1);

    HdVector v(2, 2);
    EXPECT_EQ(v.InsertAt(0, 1.0), 0);
    EXPECT_EQ(v.SetSize(3), 0);
    EXPECT_EQ(v.Length(), 2u);
}

TEST(HdMatrixCapacity, NonConformingOperandsAreRefused)
{
    HdMatrix a = Make(2, 3, {1, 2, 3, 4, 5, 6});
    HdMatrix b = Make(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(HdMatrixMul(a, b).Size(), 0u);
    EXPECT_EQ(HdMatrixAdd(a, b).Size(), 0u);
    EXPECT_EQ(HdMatrixAPAt(a, b).Size(), 0u);
    EXPECT_EQ(HdMatrixSubMatrix(a, 2, 2, 1, 0).Size(), 0u);
    HdMatrix out = Make(1, 1, {7});
    EXPECT_EQ(HdMatrixMul(out, a, b), 0);
    EXPECT_EQ(Elems(out), std::vector<double>{7});
    a += b;  // b has fewer elements: nothing happens
    EXPECT_EQ(Elems(a), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a.SetBlock(b, 1, 0), 0);
    EXPECT_EQ(a.At(5, 5), 0.0);
}

// ---------------------------------------------------------------------------
// Products and transforms

TEST(HdMatrixProducts, AgreeWithPlainLoops)
{
    std::mt19937 g(3);
    HdMatrix A = Random(5, 3, g), B = Random(3, 4, g), C = Random(4, 3, g), D = Random(5, 4, g);
    HdMatrix P = Random(3, 3, g), Q = Random(5, 5, g);
    ExpectNear(HdMatrixMul(A, B), Naive(A, false, B, false), 1e-14);
    ExpectNear(HdMatrixMulTransB(A, C), Naive(A, false, C, true), 1e-14);
    ExpectNear(HdMatrixMulTransA(A, D), Naive(A, true, D, false), 1e-14);
    ExpectNear(HdMatrixAPAt(A, P), Naive(Naive(A, false, P, false), false, A, true), 1e-13);
    ExpectNear(HdMatrixAtPA(A, Q), Naive(Naive(A, true, Q, false), false, A, false), 1e-13);
    EXPECT_EQ(HdMatrixAPAt(A, P).Rows(), 5u);
    EXPECT_EQ(HdMatrixAtPA(A, Q).Rows(), 3u);

    HdMatrix T = HdMatrixTranspose(A);
    ASSERT_EQ(T.Rows(), 3u);
    for (uint32_t i = 0; i < 5; ++i)
        for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(T(j, i), A(i, j));

    HdVector v = MakeVec({1, 2, 3});
    HdMatrix vt = HdMatrixTranspose(v);
    EXPECT_EQ(vt.Rows(), 1u);
    EXPECT_EQ(vt.Cols(), 3u);
}


// Transition, differencing and design matrices: mostly unit rows, some with
// a few more entries, zero rows and full rows, at sizes below and above the
// row-index table kept on the stack. The products equal the plain loops'.
TEST(HdMatrixProducts, SparseRowsGiveTheSameAPAtAsPlainLoops)
{
    std::mt19937 g(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (uint32_t n : {1u, 7u, 64u, 65u, 130u}) {
        HdMatrix A(n, n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            switch (i % 6) {
            case 0: A(i, i) = 1.0; break;                                   // unit row
            case 1: A(i, i) = 1.0, A(i, 0) = -1.0; break;                   // differenced to state 0
            case 2: if (i % 12 == 8) A(i, 0) = 2.0; break;                  // zero row, or one entry off the diagonal
            case 3: for (uint32_t k = 0; k < n && k < 4; ++k) A(i, k) = u(g); break;  // four entries
            case 4: for (uint32_t k = 0; k < n; ++k) A(i, k) = u(g); break;  // full row
            default: A(i, n - 1) = u(g), A(i, i) = 0.5; break;
            }
        }
        const HdMatrix P = RandomSpd(n, g);
        ExpectNear(HdMatrixAPAt(A, P), Naive(Naive(A, false, P, false), false, A, true), 1e-11 * n);
        // With finite values the zero terms left out change no sum: every
        // entry is the plain loops' exactly, the unit rows' included.
        const HdMatrix APAt = HdMatrixAPAt(A, P), want = Naive(Naive(A, false, P, false), false, A, true);
        for (uint32_t i = 0; i < APAt.Size(); ++i) ASSERT_EQ(APAt.Data()[i], want.Data()[i]) << n << " " << i;
        // The products that skip zero entries: A P and P A' (rows of A with
        // up to 8 entries are walked by their nonzero columns).
        ExpectNear(HdMatrixMul(A, P), Naive(A, false, P, false), 1e-12 * n);
        ExpectNear(HdMatrixMulTransB(P, A), Naive(P, false, A, true), 1e-12 * n);
        HdMatrix out;
        ASSERT_EQ(HdMatrixAPAt(out, A, P), 1) << n;
        EXPECT_EQ(out.Rows(), n);
    }
}

// The row-at-a-time products sum each entry's terms in the order of the
// plain loop, so that with finite values the results are the plain loop's
// exactly, at every width around the four entries taken at a time.
TEST(HdMatrixProducts, RowAtATimeProductsEqualThePlainLoopsExactly)
{
    std::mt19937 g(23);
    for (uint32_t n : {1u, 3u, 4u, 5u, 8u, 9u, 31u}) {
        HdMatrix A = Random(6, 5, g), B = Random(5, n, g), D = Random(6, n, g);
        A(1, 2) = A(3, 0) = A(4, 4) = 0.0;  // skipped terms
        const HdMatrix AB = HdMatrixMul(A, B), AtD = HdMatrixMulTransA(A, D);
        const HdMatrix wantAB = Naive(A, false, B, false), wantAtD = Naive(A, true, D, false);
        for (uint32_t i = 0; i < AB.Size(); ++i) EXPECT_EQ(AB.Data()[i], wantAB.Data()[i]) << n << " A B " << i;
        for (uint32_t i = 0; i < AtD.Size(); ++i) EXPECT_EQ(AtD.Data()[i], wantAtD.Data()[i]) << n << " A'D " << i;
        HdMatrix S = Random(n, n, g), T = Random(n, n, g);
        HdMatrix sum(S), diff(S);
        sum += T;
        diff -= T;
        for (uint32_t i = 0; i < n * n; ++i) {
            EXPECT_EQ(sum.Data()[i], S.Data()[i] + T.Data()[i]) << n;
            EXPECT_EQ(diff.Data()[i], S.Data()[i] - T.Data()[i]) << n;
        }
    }
}

// The products of a filter update, at its sizes: a design matrix H of a few
// rows with a handful of entries each (position, one ionosphere and one
// ambiguity column; one row full), the covariance P, P H', the gain K (some
// rows zero: states the block does not reach) and K (H P). Every entry equals the plain loop's
// exactly; so do products of more columns than a row is indexed for.
TEST(HdMatrixProducts, FilterUpdateProductsEqualThePlainLoopsExactly)
{
    std::mt19937 g(41);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (uint32_t N : {5u, 17u, 98u, 120u}) {
        for (uint32_t n : {1u, 2u, 7u, 8u, 9u, 24u}) {
            HdMatrix H(n, N, 0);
            for (uint32_t i = 0; i < n; ++i) {
                for (uint32_t c = 0; c < 3 && c < N; ++c) H(i, c) = u(g);
                H(i, (3 + i) % N) = -0.6;
                H(i, (3 + n + 2 * i) % N) = 0.19;
            }
            if (n > 1)  // one row with more entries than a row index holds
                for (uint32_t c = 0; c < N && c < 10; ++c) H(1, c) = u(g);
            const HdMatrix P = RandomSpd(N, g);
            const HdMatrix PHt = HdMatrixMulTransB(P, H), wantPHt = Naive(P, false, H, true);
            for (uint32_t i = 0; i < PHt.Size(); ++i) ASSERT_EQ(PHt.Data()[i], wantPHt.Data()[i]) << N << " " << n;
            HdMatrix K = Random(N, n, g);
            for (uint32_t i = 1; i < N; i += 3)
                for (uint32_t j = 0; j < n; ++j) K(i, j) = 0.0;
            const HdMatrix v = Random(n, 1, g);
            const HdMatrix HP = HdMatrixMul(H, P), dP = HdMatrixMul(K, HP), Kv = HdMatrixMul(K, v);
            const HdMatrix wantHP = Naive(H, false, P, false), wantdP = Naive(K, false, wantHP, false);
            const HdMatrix wantKv = Naive(K, false, v, false);
            for (uint32_t i = 0; i < HP.Size(); ++i) ASSERT_EQ(HP.Data()[i], wantHP.Data()[i]) << N << " " << n;
            for (uint32_t i = 0; i < dP.Size(); ++i) ASSERT_EQ(dP.Data()[i], wantdP.Data()[i]) << N << " " << n;
            for (uint32_t i = 0; i < N; ++i) ASSERT_EQ(Kv.Data()[i], wantKv.Data()[i]) << N << " " << n;
        }
    }
    const HdMatrix A = Random(3, 300, g), B = Random(300, 5, g);
    const HdMatrix AB = HdMatrixMul(A, B), want = Naive(A, false, B, false);
    for (uint32_t i = 0; i < AB.Size(); ++i) EXPECT_EQ(AB.Data()[i], want.Data()[i]) << i;
}

// The covariance decrement K (H P) on and above the diagonal: each of those
// entries is the whole product's to the last bit, at every row start (odd
// and even, within and past the vector lanes), with gain rows of zeros and
// more terms than a row is indexed for; the entries below are left as they
// were. Operands that do not make a square, or an operand as the result,
// are refused.
TEST(HdMatrixProducts, UpperProductIsTheWholeProductsUpperTriangle)
{
    std::mt19937 g(59);
    for (uint32_t N : {1u, 2u, 5u, 9u, 17u, 98u, 120u}) {
        for (uint32_t m : {1u, 3u, 8u, 24u, 300u}) {
            HdMatrix K = Random(N, m, g), HP = Random(m, N, g);
            for (uint32_t i = 1; i < N; i += 3)
                for (uint32_t j = 0; j < m; ++j) K(i, j) = 0.0;
            const HdMatrix whole = HdMatrixMul(K, HP);
            HdMatrix upper(N, N, N * N);
            upper.Fill(-7.5);
            ASSERT_EQ(HdMatrixMulUpper(upper, K, HP), 1);
            ASSERT_EQ(upper.Rows(), N);
            ASSERT_EQ(upper.Cols(), N);
            for (uint32_t i = 0; i < N; ++i)
                for (uint32_t j = 0; j < N; ++j) {
                    if (j >= i)
                        ASSERT_EQ(upper(i, j), whole(i, j)) << N << " " << m << ": " << i << "," << j;
                    else
                        ASSERT_EQ(upper(i, j), -7.5) << N << " " << m << ": " << i << "," << j;
                }
        }
    }
    HdMatrix A = Random(4, 3, g), B = Random(3, 5, g), out(25);
    EXPECT_EQ(HdMatrixMulUpper(out, A, B), 0);  // 4 x 5 is not square
    HdMatrix C = Random(3, 4, g);
    EXPECT_EQ(HdMatrixMulUpper(out, A, A), 0);  // inner sizes differ
    EXPECT_EQ(HdMatrixMulUpper(A, A, C), 0);    // result is an operand
    EXPECT_EQ(HdMatrixMulUpper(out, A, C), 1);
}

// The covariance decrement W' W subtracted in one pass from an exactly
// symmetric P, W given by its columns of the states it moves, gives the bits
// of the two-pass form (the upper triangle of the whole W' W, then each
// mirrored pair the mean of its differences): the other states' rows and
// columns are left as they were, single zero entries are skipped as the
// product skips them, and the result is exactly symmetric. Shapes or state
// lists that do not fit leave P as it was.
TEST(HdMatrixProducts, GramSubtractionIsTheTwoPassDecrement)
{
    std::mt19937 g(61);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (uint32_t n : {1u, 2u, 7u, 33u, 98u}) {
        for (uint32_t m : {1u, 4u, 9u}) {
            HdMatrix P(n, n, n * n);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i; j < n; ++j) P(i, j) = P(j, i) = i == j ? 5.0 + u(g) : u(g);
            HdMatrix Wt = Random(m, n, g);
            std::vector<uint32_t> states;
            for (uint32_t i = 0; i < n; ++i) {
                if (i % 3 == 1)  // a state the block does not move
                    for (uint32_t k = 0; k < m; ++k) Wt(k, i) = 0.0;
                else
                    states.push_back(i);
            }
            if (n > 4) Wt(0, 3) = 0.0;
            const uint32_t a = static_cast<uint32_t>(states.size());
            HdMatrix Wc(m, a, m * a + 1);
            for (uint32_t k = 0; k < m; ++k)
                for (uint32_t r = 0; r < a; ++r) Wc(k, r) = Wt(k, states[r]);
            const HdMatrix W = HdMatrixTranspose(Wt);
            HdMatrix dP(n, n, n * n);
            ASSERT_EQ(HdMatrixMulUpper(dP, W, Wt), 1);
            HdMatrix want(P);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = i; j < n; ++j) {
                    const double v = i == j ? P(i, i) - dP(i, i) : ((P(i, j) - dP(i, j)) + (P(j, i) - dP(i, j))) * 0.5;
                    want(i, j) = want(j, i) = v;
                }
            ASSERT_EQ(HdMatrixSubtractGram(P, Wc, states.data()), 1);
            for (uint32_t i = 0; i < n * n; ++i)
                ASSERT_EQ(std::memcmp(&P.Data()[i], &want.Data()[i], sizeof(double)), 0)
                    << n << " x " << m << ": " << i / n << "," << i % n << " " << P.Data()[i] << " "
                    << want.Data()[i];
        }
    }
    HdMatrix P(3, 3, 9), W = Random(2, 4, g);
    P.Fill(1.0);
    const uint32_t four[4] = {0, 1, 2, 3}, twice[2] = {1, 1}, beyond[2] = {1, 3}, two[2] = {0, 2};
    EXPECT_EQ(HdMatrixSubtractGram(P, W, four), 0);  // 4 columns for 3 states
    HdMatrix W2 = Random(2, 2, g);
    EXPECT_EQ(HdMatrixSubtractGram(P, W2, twice), 0);   // a state twice
    EXPECT_EQ(HdMatrixSubtractGram(P, W2, beyond), 0);  // no state 3
    HdMatrix R = Random(3, 4, g);
    EXPECT_EQ(HdMatrixSubtractGram(R, W2, two), 0);  // P not square
    EXPECT_EQ(HdMatrixSubtractGram(P, P, four), 0);  // P is W
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(P.Data()[i], 1.0);
}

// H P and H P H' of a design matrix formed on the columns H P can have
// nonzero are, entry by entry, the bits of the whole products HdMatrixMul and
// HdMatrixMulTransB give: for rows of H with few entries, a zero row, a row
// with more entries than the sparse product indexes, states H touches whose
// covariance row is all zero (a fixed ambiguity), states nobody is
// correlated with, an unsymmetric P with negative entries (signed zero
// products), and sizes past the stack scratch. The columns listed are
// exactly those of the used rows of P that hold a nonzero entry.
TEST(HdMatrixProducts, DesignProductsAreTheWholeProductsBitForBit)
{
    struct Shape {
        uint32_t m, n;
    };
    const Shape shapes[] = {{1, 1}, {1, 5}, {2, 3}, {3, 9}, {8, 98}, {19, 99}, {24, 120}, {40, 300}};
    std::mt19937 g(67);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (const Shape& sh : shapes) {
        const uint32_t m = sh.m, n = sh.n;
        HdMatrix H(m, n, 0);
        for (uint32_t i = 0; i < m; ++i) {
            for (uint32_t c = 0; c < 3 && c < n; ++c) H(i, c) = u(g);
            if (n > 4) H(i, 3 + (i * 5) % (n - 3)) = -0.6;
            if (n > 6) H(i, 3 + (i * 7 + 2) % (n - 3)) = 0.19;
        }
        if (m > 2) {
            for (uint32_t c = 0; c < n; ++c) H(1, c) = 0.0;  // a row of zeros
            for (uint32_t c = 0; c < n && c < 12; ++c) H(2, c) = u(g);  // a long row
        }
        HdMatrix P(n, n, 0);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                const bool loose = (i % 4 == 3) != (j % 4 == 3);  // not correlated
                P(i, j) = loose ? 0.0 : (i == j ? 3.0 + u(g) : u(g));
            }
        for (uint32_t j = 0; j < n; j += 5) P(0, j) = 0.0;  // single zeros
        if (n > 4) {
            const uint32_t fixed = 3 + (0 * 5) % (n - 3);  // row 0 touches it
            for (uint32_t j = 0; j < n; ++j) P(fixed, j) = 0.0;
        }
        if (n >= 8) {
            // The last state, touched by row 0 alone, is correlated only
            // with the one before it, which no row touches: that column of
            // H P comes from the last used row of P alone.
            for (uint32_t i = 0; i < m; ++i) H(i, n - 1) = H(i, n - 2) = 0.0;
            H(0, n - 1) = 0.7;
            for (uint32_t j = 0; j < n; ++j) P(n - 1, j) = P(j, n - 1) = P(n - 2, j) = P(j, n - 2) = 0.0;
            P(n - 1, n - 1) = 2.0;
            P(n - 2, n - 2) = 1.5;
            P(n - 1, n - 2) = P(n - 2, n - 1) = 0.3;
        }
        const HdMatrix HP = HdMatrixMul(H, P);
        const HdMatrix S = HdMatrixMulTransB(HP, H);

        HdMatrix HPc(4), Sc(4);
        std::vector<uint32_t> cols(n, 0xFFFFFFFFu);
        ASSERT_EQ(HdMatrixDesignProducts(HPc, cols.data(), Sc, H, P), 1) << m << " x " << n;
        const uint32_t a = HPc.Cols();
        ASSERT_EQ(HPc.Rows(), m);
        ASSERT_EQ(Sc.Rows(), m);
        ASSERT_EQ(Sc.Cols(), m);
        std::vector<bool> listed(n, false);
        for (uint32_t r = 0; r < a; ++r) {
            ASSERT_LT(cols[r], n);
            if (r > 0) {
                ASSERT_LT(cols[r - 1], cols[r]);
            }
            listed[cols[r]] = true;
        }
        for (uint32_t c = 0; c < n; ++c) {
            bool any = false;
            for (uint32_t k = 0; k < n; ++k) {
                bool used = false;
                for (uint32_t i = 0; i < m; ++i) used = used || H(i, k) != 0.0;
                any = any || (used && P(k, c) != 0.0);
            }
            EXPECT_EQ(listed[c], any) << m << " x " << n << ": column " << c;
        }
        for (uint32_t i = 0; i < m; ++i) {
            for (uint32_t r = 0; r < a; ++r)
                ASSERT_EQ(Bits(HPc(i, r)), Bits(HP(i, cols[r]))) << m << " x " << n << ": " << i << "," << cols[r];
            for (uint32_t c = 0; c < n; ++c)
                if (!listed[c]) {
                    ASSERT_EQ(Bits(HP(i, c)), Bits(0.0)) << i << "," << c;
                }
            for (uint32_t j = 0; j < m; ++j)
                ASSERT_EQ(Bits(Sc(i, j)), Bits(S(i, j)))
                    << m << " x " << n << ": " << i << "," << j << " " << Sc(i, j) << " " << S(i, j);
        }
    }
    HdMatrix H = Random(2, 3, g), P = Random(3, 3, g), Q = Random(3, 4, g), HPc(9), S(9);
    uint32_t cols[4];
    EXPECT_EQ(HdMatrixDesignProducts(HPc, cols, S, H, Q), 0);   // P not 3 x 3
    EXPECT_EQ(HdMatrixDesignProducts(H, cols, S, H, P), 0);     // a result is H
    EXPECT_EQ(HdMatrixDesignProducts(HPc, cols, P, H, P), 0);   // a result is P
    EXPECT_EQ(HdMatrixDesignProducts(HPc, cols, HPc, H, P), 0); // one matrix for both
    EXPECT_EQ(HdMatrixDesignProducts(HPc, cols, S, H, P), 1);
}

// The covariance prediction from a transition held as its rows' entries and
// a noise held as its leading block and its diagonal is, entry by entry, the
// bits of the dense form: HdMatrixAPAt of the dense F, plus the dense Q, each
// mirrored pair the mean ((w_ij + q_ij) + (w_ji + q_ji)) * 0.5. Transitions
// with unit rows, scaled rows, position rows that take the velocity, a row
// of two entries off the diagonal's order, an empty row; a P that is not
// symmetric with negative entries, signed zeros and a row of zeros; a noise
// block that is not symmetric; sizes past the stack scratch.
TEST(HdMatrixProducts, PropagationIsTheDenseFormBitForBit)
{
    struct Case {
        uint32_t n, K;
        bool velocity;
    };
    const Case cases[] = {{1, 1, false}, {3, 3, false}, {6, 6, true},    {9, 6, true},
                          {40, 3, false}, {98, 6, true}, {120, 6, true}, {300, 6, true}};
    std::mt19937 g(71);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (const Case& c : cases) {
        const uint32_t n = c.n, K = c.K;
        HdRowEntries F(n);
        ASSERT_EQ(F.SetDiagonal(n, 1.0), 1);
        if (c.velocity) {
            for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(F.Set(i, 3 + i, 0.75), 1);
        }
        for (uint32_t i = K; i < n; i += 3) ASSERT_EQ(F.Set(i, i, 0.97), 1);
        if (n > K + 2) {
            ASSERT_EQ(F.Set(K + 1, K, -0.3), 1);  // an entry before the diagonal
            ASSERT_EQ(F.Set(n - 1, n - 1, 0.0), 1);  // an empty row
        }
        HdMatrix Fd(n, n, 0);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t x = 0; x < F.Count(i); ++x) Fd(i, F.Cols(i)[x]) = F.Values(i)[x];
        HdMatrix P = Random(n, n, g);
        for (uint32_t i = 0; i < n; ++i) P(i, i) += 3.0;
        for (uint32_t j = 0; j < n; j += 4) P(n / 2, j) = 0.0;
        for (uint32_t i = 0; i < n; i += 5) P(i, (i * 3) % n) = -0.0;
        HdMatrix Qb = Random(K, K, g);
        if (K > 1) Qb(0, 1) = -0.0;
        HdVector qd(n, n);
        for (uint32_t i = 0; i < n; ++i) qd[i] = i < K ? 999.0 : (i % 2 ? 0.0 : 0.01 * u(g));
        HdMatrix Qd(n, n, 0);
        for (uint32_t i = 0; i < n; ++i) Qd(i, i) = qd[i];
        for (uint32_t i = 0; i < K; ++i)
            for (uint32_t j = 0; j < K; ++j) Qd(i, j) = Qb(i, j);

        HdMatrix W;
        ASSERT_EQ(HdMatrixAPAt(W, Fd, P), 1);
        HdMatrix want(n, n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            want(i, i) = W(i, i) + Qd(i, i);
            for (uint32_t j = i + 1; j < n; ++j)
                want(i, j) = want(j, i) = ((W(i, j) + Qd(i, j)) + (W(j, i) + Qd(j, i))) * 0.5;
        }
        HdMatrix out(4);
        ASSERT_EQ(HdMatrixPropagate(out, F, P, Qb, qd), 1) << n;
        ASSERT_EQ(out.Rows(), n);
        ASSERT_EQ(out.Cols(), n);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                ASSERT_EQ(Bits(out(i, j)), Bits(want(i, j)))
                    << n << ": " << i << "," << j << " " << out(i, j) << " want " << want(i, j);
    }
    HdRowEntries F(3);
    F.SetDiagonal(3, 1.0);
    HdMatrix P = Random(3, 3, g), Pr = Random(3, 4, g), Qb = Random(2, 2, g), Qbig = Random(4, 4, g), out(9);
    HdVector qd(3, 3), qshort(2, 2);
    EXPECT_EQ(HdMatrixPropagate(out, F, Pr, Qb, qd), 0);      // P not square
    EXPECT_EQ(HdMatrixPropagate(out, F, Qbig, Qb, qd), 0);    // F of 3 rows, P of 4
    EXPECT_EQ(HdMatrixPropagate(out, F, P, Qbig, qd), 0);     // noise block larger than P
    EXPECT_EQ(HdMatrixPropagate(out, F, P, Qb, qshort), 0);   // diagonal too short
    EXPECT_EQ(HdMatrixPropagate(P, F, P, Qb, qd), 0);         // out is P
    EXPECT_EQ(HdMatrixPropagate(out, F, P, Qb, qd), 1);
}

// A row's entries stay in column order whatever order they are set in; a
// zero removes an entry; a full row, a column or row out of range, or a
// size past the capacity are refused and change nothing.
TEST(HdRowEntries, EntriesInColumnOrderAndZerosRemove)
{
    HdRowEntries F(6);
    EXPECT_EQ(F.SetDiagonal(7, 1.0), 0);
    ASSERT_EQ(F.SetDiagonal(6, 1.0), 1);
    EXPECT_EQ(F.Set(2, 5, 0.5), 1);
    EXPECT_EQ(F.Set(2, 0, -1.0), 1);
    EXPECT_EQ(F.Set(2, 3, 0.25), 1);
    EXPECT_EQ(F.Set(2, 3, 0.75), 1);  // replaced, not added
    ASSERT_EQ(F.Count(2), 4u);
    const uint32_t cols[4] = {0, 2, 3, 5};
    const double vals[4] = {-1.0, 1.0, 0.75, 0.5};
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(F.Cols(2)[x], cols[x]);
        EXPECT_EQ(F.Values(2)[x], vals[x]);
    }
    EXPECT_EQ(F.Set(2, 4, 9.0), 0);  // the row is full
    EXPECT_EQ(F.Set(6, 0, 1.0), 0);
    EXPECT_EQ(F.Set(0, 6, 1.0), 0);
    ASSERT_EQ(F.Count(2), 4u);
    EXPECT_EQ(F.Set(2, 2, 0.0), 1);  // removed
    EXPECT_EQ(F.Set(2, 1, 0.0), 1);  // nothing to remove
    ASSERT_EQ(F.Count(2), 3u);
    EXPECT_EQ(F.Cols(2)[1], 3u);
    EXPECT_EQ(F.Values(2)[2], 0.5);
    ASSERT_EQ(F.SetDiagonal(4, 0.0), 1);
    EXPECT_EQ(F.Rows(), 4u);
    EXPECT_EQ(F.Count(1), 0u);
}

TEST(HdMatrixProducts, ResultFormsMayAliasAnOperand)
{
    HdMatrix A = Make(2, 2, {1, 2, 3, 4});
    HdMatrix B = Make(2, 2, {0, 1, 1, 0});
    HdMatrix expect = HdMatrixMul(A, B);
    EXPECT_EQ(HdMatrixMul(A, A, B), 1);
    EXPECT_EQ(Elems(A), Elems(expect));
    EXPECT_EQ(HdMatrixTranspose(A, A), 1);
    EXPECT_EQ(Elems(A), (std::vector<double>{2, 4, 1, 3}));
    EXPECT_EQ(HdMatrixSub(B, A, B), 1);
    EXPECT_EQ(Elems(B), (std::vector<double>{2, 3, 0, 3}));
    EXPECT_EQ(HdMatrixAdd(B, A, B), 1);
    EXPECT_EQ(Elems(B), (std::vector<double>{4, 7, 1, 6}));

    // The covariance propagation P = F P F^T written into P itself.
    HdMatrix F = Make(2, 2, {1, 1, 0, 1});
    HdMatrix P = Make(2, 2, {2, 0, 0, 3}, 16);
    EXPECT_EQ(HdMatrixAPAt(P, F, P), 1);
    EXPECT_EQ(Elems(P), (std::vector<double>{5, 3, 3, 3}));
    EXPECT_EQ(P.Capacity(), 16u);
    EXPECT_EQ(HdMatrixAtPA(P, F, P), 1);
    EXPECT_EQ(Elems(P), (std::vector<double>{5, 8, 8, 14}));
}

TEST(HdMatrixElementwise, ArithmeticAndNewMatrices)
{
    HdMatrix A = Make(2, 2, {1, -2, 3, 4});
    HdMatrix B = Make(2, 2, {0.5, 0.5, 1, 1});
    EXPECT_EQ(Elems(HdMatrixAdd(A, B)), (std::vector<double>{1.5, -1.5, 4, 5}));
    EXPECT_EQ(Elems(HdMatrixSub(A, B)), (std::vector<double>{0.5, -2.5, 2, 3}));
    EXPECT_EQ(Elems(HdMatrixScaled(A, 2)), (std::vector<double>{2, -4, 6, 8}));
    EXPECT_EQ(Elems(HdMatrixScale(A, 2)), (std::vector<double>{2, -4, 6, 8}));
    EXPECT_EQ(Elems(HdMatrixDivided(A, 2)), (std::vector<double>{0.5, -1, 1.5, 2}));
    EXPECT_EQ(Elems(HdMatrixNegated(A)), (std::vector<double>{-1, 2, -3, -4}));
    EXPECT_EQ(Elems(HdMatrixCopy(A)), Elems(A));
    HdMatrix C(A);
    C.AddScalar(1);
    C.SubScalar(2);
    C *= 3;
    C.DivScalar(-1);
    EXPECT_EQ(Elems(C), (std::vector<double>{0, 9, -6, -9}));
    C += A;
    C -= B;
    EXPECT_EQ(Elems(C), (std::vector<double>{0.5, 6.5, -4, -6}));
}

TEST(HdMatrixStorage, ClearCoversWholeCapacityAndFillOnlyTheSize)
{
    HdMatrix m(2, 2, 6);
    for (uint32_t i = 0; i < 6; ++i) m.Data()[i] = 9;
    m.Fill(1);
    EXPECT_EQ(m.Data()[4], 9.0);
    m.SetIdentity();
    EXPECT_EQ(std::vector<double>(m.Data(), m.Data() + 6), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    m.Release();
    EXPECT_EQ(m.Capacity(), 0u);
    EXPECT_EQ(m.Data(), nullptr);
}

namespace {

// Pages of a buffer the system holds in memory.
size_t ResidentPages(const double* p, uint32_t n)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (n * sizeof(double) + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(const_cast<double*>(p), n * sizeof(double), in.data()) != 0) return pages + 1;
    size_t resident = 0;
    for (unsigned char c : in) resident += c & 1u;
    return resident;
}

}  // namespace

TEST(HdMatrixStorage, LargeWorkspaceCostsOnlyThePagesInUse)
{
    // A covariance sized for 120 states holding 6: its first page is all
    // that is written; every element still reads as zero.
    HdMatrix P(6, 6, 14400);
    for (uint32_t i = 0; i < 6; ++i) P(i, i) = 1.0 + i;
    EXPECT_LE(ResidentPages(P.Data(), P.Capacity()), 2u);
    HdVector x(6, 4096);
    x[5] = 2.0;
    EXPECT_LE(ResidentPages(x.Data(), x.Capacity()), 2u);
    for (uint32_t i = 36; i < P.Capacity(); ++i) ASSERT_EQ(P.Data()[i], 0.0) << i;
    for (uint32_t i = 6; i < x.Capacity(); ++i) ASSERT_EQ(x[i], 0.0) << i;
}

TEST(HdMatrixStorage, WorkspacesAndHeapBuffersChangeHands)
{
    // Each buffer must go back the way it came (unmapped or freed) whichever
    // matrix ends up holding it (ASan and the allocator catch a mix-up).
    HdMatrix work(0, 0, 14400), small(2, 2, 0);
    work.SetSize(3, 3);
    work.SetIdentity();
    small.Fill(4.0);
    work.Swap(small);
    EXPECT_EQ(work.Capacity(), 4u);
    EXPECT_EQ(small.Capacity(), 14400u);
    EXPECT_EQ(small(2, 2), 1.0);
    HdMatrix moved(std::move(small));
    EXPECT_EQ(moved.Capacity(), 14400u);
    const HdMatrix copy(moved);  // sized to its contents
    EXPECT_EQ(copy.Capacity(), 9u);
    EXPECT_EQ(Elems(copy), Elems(moved));
    // Growth beyond a workspace's room replaces it.
    HdMatrix grown(0, 0, 1100);
    const HdMatrix wide(40, 40, 0);
    grown = wide;
    EXPECT_EQ(grown.Capacity(), 1600u);
    moved.Release();
    EXPECT_EQ(moved.Data(), nullptr);
    HdVector v(2000, 0);  // sized to its contents
    v = HdVector(3, 5000);
    EXPECT_EQ(v.Capacity(), 2000u);
}

TEST(HdMatrixStorage, SubMatrixAndSetBlock)
{
    HdMatrix A = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(Elems(HdMatrixSubMatrix(A, 2, 2, 1, 1)), (std::vector<double>{5, 6, 8, 9}));
    HdMatrix Z(4, 4, 0);
    Z.Clear();
    EXPECT_EQ(Z.SetBlock(MakeVec({1, 2}), 2, 3), 1);
    EXPECT_EQ(Z(2, 3), 1.0);
    EXPECT_EQ(Z(3, 3), 2.0);
    HdVector all = HdVectorFromMatrix(A);
    EXPECT_EQ(all.Length(), 9u);
    EXPECT_EQ(all.At(7u), 8.0);
}

// ---------------------------------------------------------------------------
// Structural operations

TEST(HdMatrixStructure, InsertRowColAppendsAtEnd)
{
    HdMatrix m = Make(2, 2, {1, 2, 3, 4}, 9);
    EXPECT_EQ(m.InsertRowCol(5, 9.0), 1);
    EXPECT_EQ(Elems(m), (std::vector<double>{1, 2, 0, 3, 4, 0, 0, 0, 9}));
    HdMatrix k = Make(2, 2, {1, 2, 3, 4}, 9);
    EXPECT_EQ(k.InsertRowCol(0, 7.0), 1);
    EXPECT_EQ(Elems(k), (std::vector<double>{7, 0, 0, 0, 1, 2, 0, 3, 4}));
}

TEST(HdMatrixStructure, RemovalsOfSmallMatrices)
{
    HdMatrix a = Make(1, 1, {5});
    EXPECT_EQ(a.RemoveRowCol(0), 0);
    EXPECT_EQ(a.Size(), 0u);
    HdMatrix b = Make(1, 3, {1, 2, 3});
    EXPECT_EQ(b.RemoveRow(0), 0);
    EXPECT_EQ(b.Rows() + b.Cols(), 0u);
    HdMatrix c = Make(3, 1, {1, 2, 3});
    EXPECT_EQ(c.RemoveCol(0), 1);
    EXPECT_EQ(c.Rows() + c.Cols(), 0u);

    HdMatrix d = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(d.RemoveRowCol(7), 1);  // min(k, n - 1)
    EXPECT_EQ(Elems(d), (std::vector<double>{1, 2, 4, 5}));
    HdMatrix e = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(e.RemoveRow(1), 1);
    EXPECT_EQ(e.RemoveCol(0), 1);
    EXPECT_EQ(Elems(e), (std::vector<double>{2, 3, 8, 9}));
}

TEST(HdMatrixStructure, InsertRowAndColumnFromValues)
{
    HdMatrix m = Make(2, 2, {1, 2, 3, 4}, 12);
    const double row[] = {7, 8};
    EXPECT_EQ(m.InsertRow(1, row), 1);
    const double col[] = {5, 6, 9};
    EXPECT_EQ(m.InsertCol(9, col), 1);
    EXPECT_EQ(Elems(m), (std::vector<double>{1, 2, 5, 7, 8, 6, 3, 4, 9}));
    EXPECT_EQ(m.InsertCol(0, nullptr), 1);
    EXPECT_EQ(Elems(m), (std::vector<double>{0, 1, 2, 5, 0, 7, 8, 6, 0, 3, 4, 9}));
}

TEST(HdMatrixStructure, MoveRowColShiftsBetween)
{
    std::vector<double> v(16);
    for (int i = 0; i < 16; ++i) v[i] = i;
    HdMatrix m = Make(4, 4, v);
    EXPECT_EQ(m.MoveRowCol(3, 0), 1);
    const uint32_t old[] = {3, 0, 1, 2};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(m(i, j), old[i] * 4 + old[j]);
    EXPECT_EQ(m.MoveRow(0, 3), 1);
    EXPECT_EQ(Elems(m), v);
    EXPECT_EQ(m.MoveRowCol(2, 2), 1);
    EXPECT_EQ(Elems(m), v);
}

TEST(HdMatrixStructure, SwapsAndSymmetrize)
{
    HdMatrix m = Make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    m.SwapRowsCols(0, 2);
    EXPECT_EQ(Elems(m), (std::vector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    m.Symmetrize();
    EXPECT_EQ(Elems(m), (std::vector<double>{9, 7, 5, 7, 5, 3, 5, 3, 1}));
    EXPECT_EQ(m.SwapRows(0, 3), 0);
}

TEST(HdMatrixStructure, SymEliminationIsTQTt)
{
    std::mt19937 g(5);
    const uint32_t n = 6;
    for (uint32_t a = 1; a < n; ++a)
        for (uint32_t b = 0; b < a; ++b) {
            HdMatrix Q = RandomSpd(n, g);
            HdMatrix T(n, n, 0);
            T.SetIdentity();
            T(a, b) = -0.37;
            HdMatrix expect = HdMatrixAPAt(T, Q);
            ASSERT_EQ(Q.SymElimination(a, b, 0.37), 1);
            ExpectNear(Q, expect, 1e-12);
        }
    HdMatrix Q = RandomSpd(3, g);
    EXPECT_EQ(Q.SymElimination(1, 1, 1.0), 0);
}

TEST(HdMatrixStructure, ConditionOutIsSymmetricSchurComplement)
{
    std::mt19937 g(9);
    const uint32_t n = 5;
    for (uint32_t a = 0; a < n; ++a) {
        HdMatrix P = RandomSpd(n, g);
        HdMatrix expect(n - 1, n - 1, 0);
        for (uint32_t i = 0, ii = 0; i < n; ++i) {
            if (i == a) continue;
            for (uint32_t j = 0, jj = 0; j < n; ++j) {
                if (j == a) continue;
                expect(ii, jj++) = P(i, j) - P(i, a) * P(a, j) / P(a, a);
            }
            ++ii;
        }
        ASSERT_EQ(P.ConditionOut(a), 1);
        ExpectNear(P, expect, 1e-12);
        for (uint32_t i = 0; i < n - 1; ++i)
            for (uint32_t j = 0; j < i; ++j) EXPECT_EQ(P(i, j), P(j, i));
    }
    HdMatrix bad = Make(2, 2, {0, 1, 1, 2});
    EXPECT_EQ(bad.ConditionOut(0), 0);
    EXPECT_EQ(Elems(bad), (std::vector<double>{0, 1, 1, 2}));
}

// ---------------------------------------------------------------------------
// Vectors

TEST(HdVectorOps, ElementOperationsAndSlots)
{
    HdVector v = MakeVec({1, 2, 3, 4}, 6);
    EXPECT_EQ(v.MoveElement(0, 3), 1);
    EXPECT_EQ(Elems(v), (std::vector<double>{2, 3, 4, 1}));
    EXPECT_EQ(v.InsertAt(9, 5), 1);
    EXPECT_EQ(Elems(v), (std::vector<double>{2, 3, 4, 1, 5}));
    HdMatrix* base = &v;  // slots 2 to 4 of a vector act on elements
    EXPECT_EQ(base->RemoveRowCol(0), 1);
    EXPECT_EQ(base->InsertRowCol(1, 8), 1);
    EXPECT_EQ(base->MoveRowCol(4, 0), 1);
    EXPECT_EQ(Elems(v), (std::vector<double>{5, 3, 8, 4, 1}));
    EXPECT_EQ(v.Cols(), 1u);
    HdVector one = MakeVec({1});
    EXPECT_EQ(one.RemoveAt(0), 0);
    EXPECT_EQ(one.Length(), 0u);
}

TEST(HdVectorOps, DotNormAndQuadraticForm)
{
    HdVector a = MakeVec({3, 4});
    HdVector b = MakeVec({1, -2});
    EXPECT_EQ(a.Dot(b), -5.0);
    EXPECT_EQ(a.Norm(), 5.0);
    EXPECT_EQ(a.SquaredNorm(), 5.0);
    HdMatrix P = Make(2, 2, {2, 1, 1, 3});
    EXPECT_EQ(a.WeightedSquareSum(P), 3 * (6 + 4) + 4 * (3 + 12));
    HdVector empty(0, 4);
    EXPECT_EQ(empty.WeightedSquareSum(P), 0.0);
}

TEST(HdVectorOps, MaxCorrelatedColumn)
{
    HdMatrix M = Make(3, 3, {1, 5, 2, 2, 5, 7, 3, 5, 1});
    // Column 0 is the vector itself, column 1 constant (undefined correlation).
    EXPECT_EQ(MakeVec({1, 2, 3}).MaxCorrelatedColumn(M), 0u);
    EXPECT_EQ(MakeVec({2, 7, 1}).MaxCorrelatedColumn(M), 2u);
    EXPECT_EQ(MakeVec({4, 4, 4}).MaxCorrelatedColumn(M), 0u);  // constant vector
    // Equal correlations: the last one wins.
    HdMatrix E = Make(2, 2, {1, -1, 2, -2});
    EXPECT_EQ(MakeVec({0, 1}).MaxCorrelatedColumn(E), 1u);
    EXPECT_EQ(MakeVec({0, 1}).MaxNormalizedResidual(E), 1u);
    EXPECT_EQ(HdVector(0, 2).MaxCorrelatedColumn(E), 0u);
}

// Largest |v_i| / sqrt(M_ii): the diagonal scales the residuals, so the
// largest raw residual is not always the one picked; non-positive diagonal
// elements are passed over.
TEST(HdVectorOps, MaxDiagonalNormalizedResidual)
{
    HdMatrix M = Make(3, 3, {4, 0, 0, 0, 0.25, 0, 0, 0, 1});
    EXPECT_EQ(MakeVec({3, 1, 1.5}).MaxDiagonalNormalizedResidual(M), 1u);  // 1.5, 2, 1.5
    EXPECT_EQ(MakeVec({-9, 1, 1}).MaxDiagonalNormalizedResidual(M), 0u);   // 4.5 beats 2
    HdMatrix Z = Make(3, 3, {0, 0, 0, 0, -1, 0, 0, 0, 1});
    EXPECT_EQ(MakeVec({100, 100, 1}).MaxDiagonalNormalizedResidual(Z), 2u);
    EXPECT_EQ(HdVector(0, 2).MaxDiagonalNormalizedResidual(M), 0u);
}

TEST(FatalErrorDeath, PrintsAndExitsWith247)
{
    EXPECT_EXIT(FatalError("matrix memory allocation error: n=%d\n", 5), testing::ExitedWithCode(247),
                "matrix memory allocation error: n=5");
}
