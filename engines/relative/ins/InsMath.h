// Strapdown and filter arithmetic of the GNSS/INS engine on plain double
// arrays: small dense products, packed symmetric matrices, vectors and
// quaternions, attitude and position conversions, normal gravity and a
// floating-point class test. Nothing here allocates or keeps state; sizes
// are passed by the caller.
//
// Dense matrices are row-major (a 3x3 matrix is 9 doubles). A packed
// symmetric matrix of order n stores its lower triangle row by row in
// n(n+1)/2 doubles: element (i, j), j <= i, at T[i] + j with T[i] = i(i+1)/2.
// Quaternions are scalar first (q0, q1, q2, q3); functions that produce one
// keep q0 >= 0.
#ifndef RELATIVE_INS_INSMATH_H
#define RELATIVE_INS_INSMATH_H

#include <cstdint>

// Row starts T[i] for orders up to 21 (the 15-state covariance uses 0..15).
extern const uint8_t g_aucPackedRowStart[21];
// Row starts T[i], i = 0..10, and diagonal positions T[i] + i, i = 0..9, used
// by InvertPacked (order at most 10).
extern const int32_t g_aiPackedRowStart[11];
extern const int32_t g_aiPackedDiag[10];

constexpr int INS_MAX_PACKED_ORDER = 21;     // KalmanUpdate state count limit
constexpr int INS_MAX_MEAS = 10;             // KalmanUpdate / InvertPacked order limit
constexpr int INS_MAX_PROPAGATE_ORDER = 15;  // PropagateCovariance work array

constexpr int PackedIndex(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
constexpr int PackedSize(int n) { return n * (n + 1) / 2; }

// Roll, pitch, heading (rad).
struct StEulerAngles_t {
    double dRoll;
    double dPitch;
    double dHeading;
};

// One 3x3 block of a sparse block matrix: its 9 values (row-major) and its
// block row and column (units of 3 rows/columns).
struct StInsBlock3_t {
    const double* pValues;
    uint32_t uRow;
    uint32_t uCol;
};

// C (rows x cols) = A (rows x inner) B (inner x cols).
void MatMul(double* C, const double* A, const double* B, int rows, int inner, int cols);
// C (rows x cols) = A (rows x inner) B^T, B given as (cols x inner).
void MatMulTransB(double* C, const double* A, const double* B, int rows, int inner, int cols);
// Packed Pout (order n) = Phi Pin Phi^T for Phi given as m 3x3 blocks (absent
// blocks are zero; the identity must be given explicitly). Pout may be Pin.
// Orders above 15 and blocks outside the order are ignored.
void PropagateCovariance(double* Pout, const StInsBlock3_t* blocks, const double* Pin, int n, int m);
// Measurement update of an n-state error vector dx with packed covariance P:
// weights (n values, 0 or 1) restrict the states the update may change; H is
// m x n row-major, z the m innovations, R the m variances. Returns 1 when
// applied, 0 when the sizes are out of range or the innovation covariance is
// not positive definite (dx and P are then unchanged).
int KalmanUpdate(double* dx, double* P, const double* weights, const double* H, const double* z, const double* R,
                 int n, int m);
// Inverse of a packed symmetric positive-definite matrix of order m <= 10.
// Returns 1, or 0 when S is not positive definite (Sinv is then zero).
// Sinv may be S.
int InvertPacked(const double* S, double* Sinv, int m);

void MatVec3(double* y, const double* M, const double* x);
void Cross3(double* c, const double* a, const double* b);
void Skew3(double* M, const double* v);
void QuatMul(double* q, const double* a, const double* b);
void QuatNormalize(double* q);
void RotVecToQuat(double* q, const double* phi);
void EulerToQuat(double* q, const StEulerAngles_t* e);
void QuatToDcm(double* C, const double* q);
void DcmToEuler(StEulerAngles_t* e, const double* C);
void LatLonToQuat(double* q, double dLat_rad, double dLon_rad);
// ll[0] latitude, ll[1] longitude (rad).
void DcmToLatLon(double* ll, const double* C);
// Normal gravity (m/s^2) from s = sin(latitude) and height h (m).
double NormalGravity(double s, double h);
// 0 finite, 1 +infinity, 2 -infinity, 4 not a number.
int FloatClass(double x);

#endif
