/*
 * Supplies the matrix, filter and attitude arithmetic for inertial navigation. Full matrices are
 * row-major, while symmetric ones are packed as the rows of their lower triangle, located through
 * the row-start tables. PropagateCovariance carries a packed covariance through a transition
 * matrix, and KalmanUpdate then corrects state and covariance with measurements, using
 * InvertPacked for the innovation matrix. The attitude functions convert between Euler angles,
 * rotation vectors, scalar-first quaternions, matrices and latitude/longitude. The functions keep
 * no state between calls and work in buffers owned by the caller.
 */
#include "engines/relative/ins/InsMath.h"
#include "common/util/MathConstants.h"

#include <cmath>
#include <cstring>

// Entry i is i * (i + 1) / 2, the number of elements before row i. Element (i, j) with j <= i lies
// at start[i] + j, so (3, 1) is at 6 + 1 = 7. The last entry, 210, still fits in 8 bits.
const uint8_t g_aucPackedRowStart[21] = {0,  1,  3,  6,  10, 15, 21, 28, 36, 45, 55,
                                         66, 78, 91, 105, 120, 136, 153, 171, 190, 210};
const int32_t g_aiPackedRowStart[11] = {0, 1, 3, 6, 10, 15, 21, 28, 36, 45, 55};
// Position of diagonal element (i, i), which is the row start plus i: row 3 gives 6 + 3 = 9.
const int32_t g_aiPackedDiag[10] = {0, 2, 5, 9, 14, 20, 27, 35, 44, 54};

namespace {

constexpr double kPiSquared = 9.869604401089402;

// q and -q describe the same rotation; choosing the one with a non-negative scalar keeps results
// comparable.
void KeepScalarPositive(double* q)
{
    if (q[0] < 0.0)
        for (int i = 0; i < 4; ++i) q[i] = -q[i];
}

}  // namespace

// C is written while A and B are still being read, so it must not share storage with either.
void MatMul(double* C, const double* A, const double* B, int rows, int inner, int cols)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) s += A[i * inner + k] * B[k * cols + j];
            C[i * cols + j] = s;
        }
}

// B is stored as cols x inner, and its rows are used as the columns of the transpose.
void MatMulTransB(double* C, const double* A, const double* B, int rows, int inner, int cols)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) s += A[i * inner + k] * B[j * inner + k];
            C[i * cols + j] = s;
        }
}

// Computes Phi P Phi^T for a Phi given only by its nonzero 3x3 blocks. Positions without a block
// count as zero, not identity, so unchanged states need their diagonal block listed. Blocks at the
// same position add up. Pout is written only at the end, so it may be the same array as Pin. Bad
// sizes leave it untouched.
void PropagateCovariance(double* Pout, const StInsBlock3_t* blocks, const double* Pin, int n, int m)
{
    constexpr int N = INS_MAX_PROPAGATE_ORDER;
    if (n <= 0 || n > N || m < 0 || (m > 0 && blocks == nullptr)) return;
    double W[N * N];   // Phi P
    double R[N * N];   // Phi P Phi^T
    std::memset(W, 0, sizeof(W));
    std::memset(R, 0, sizeof(R));
    // A block that has no values or reaches past order n is skipped in both passes. The 64-bit
    // arithmetic keeps a large index from wrapping into range.
    auto blockFits = [n](const StInsBlock3_t& b) {
        return b.pValues != nullptr && 3 * static_cast<int64_t>(b.uRow) + 3 <= n &&
               3 * static_cast<int64_t>(b.uCol) + 3 <= n;
    };
    // W rows of block row r += block (r, c) x P rows of block c.
    for (int b = 0; b < m; ++b) {
        if (!blockFits(blocks[b])) continue;
        const double* v = blocks[b].pValues;
        const int r0 = 3 * static_cast<int>(blocks[b].uRow), c0 = 3 * static_cast<int>(blocks[b].uCol);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                const double f = v[i * 3 + k];
                if (f == 0.0) continue;
                for (int j = 0; j < n; ++j) W[(r0 + i) * N + j] += f * Pin[PackedIndex(c0 + k, j)];
            }
    }
    // R columns of block row r += W columns of block c x block (r, c)^T.
    for (int b = 0; b < m; ++b) {
        if (!blockFits(blocks[b])) continue;
        const double* v = blocks[b].pValues;
        const int r0 = 3 * static_cast<int>(blocks[b].uRow), c0 = 3 * static_cast<int>(blocks[b].uCol);
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const double f = v[j * 3 + k];
                if (f == 0.0) continue;
                for (int i = 0; i < n; ++i) R[i * N + r0 + j] += W[i * N + c0 + k] * f;
            }
    }
    // Rounding can make R(i, j) and R(j, i) differ slightly; storing their mean keeps the result
    // symmetric.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) Pout[g_aucPackedRowStart[i] + j] = 0.5 * (R[i * N + j] + R[j * N + i]);
}

// S must be positive definite. For S = [4 2; 2 5], L has 2, 1, 2, its inverse has 0.5, -0.25, 0.5,
// and the packed result is 0.3125, -0.125, 0.25. An m out of range returns 0 without touching
// Sinv.
int InvertPacked(const double* S, double* Sinv, int m)
{
    if (m <= 0 || m > INS_MAX_MEAS) return 0;
    // Cholesky factor L (packed lower) with S = L L^T.
    double L[PackedSize(INS_MAX_MEAS)];
    const int size = PackedSize(m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = S[g_aiPackedRowStart[i] + j];
            for (int k = 0; k < j; ++k) s -= L[g_aiPackedRowStart[i] + k] * L[g_aiPackedRowStart[j] + k];
            if (i == j) {
                // Written as a negation so that a NaN pivot fails too, before the square root and
                // the divisions that depend on it.
                if (!(s > 0.0)) {
                    std::memset(Sinv, 0, size * sizeof(double));
                    return 0;
                }
                L[g_aiPackedDiag[i]] = std::sqrt(s);
            } else {
                L[g_aiPackedRowStart[i] + j] = s / L[g_aiPackedDiag[j]];
            }
        }
    }
    // Invert the triangular factor in place: column by column of L^-1.
    for (int i = 0; i < m; ++i) {
        L[g_aiPackedDiag[i]] = 1.0 / L[g_aiPackedDiag[i]];
        for (int j = 0; j < i; ++j) {
            double s = 0.0;
            // Row i still holds L from column j on, since j rises and only the columns before it
            // are overwritten. The rows above already hold the inverse.
            for (int k = j; k < i; ++k) s -= L[g_aiPackedRowStart[i] + k] * L[g_aiPackedRowStart[k] + j];
            L[g_aiPackedRowStart[i] + j] = s;  // provisional: times 1/L_ii below
        }
        for (int j = 0; j < i; ++j) L[g_aiPackedRowStart[i] + j] *= L[g_aiPackedDiag[i]];
    }
    // S^-1 = L^-T L^-1.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            // Starts at k = i because L^-1 is lower triangular and its entries above the diagonal
            // are zero.
            for (int k = i; k < m; ++k) s += L[g_aiPackedRowStart[k] + i] * L[g_aiPackedRowStart[k] + j];
            Sinv[g_aiPackedRowStart[i] + j] = s;
        }
    return 1;
}

// H is m x n and R holds only the m diagonal variances. z is used as the innovation directly; H dx
// is not subtracted from it. On a 0 return, dx and P are unchanged. With n = m = 1, P = 4, H = 1,
// R = 1, z = 0.5 and weight 1, the gain is 4 / 5 = 0.8, dx grows by 0.4 and P becomes 0.8.
int KalmanUpdate(double* dx, double* P, const double* weights, const double* H, const double* z, const double* R,
                 int n, int m)
{
    constexpr int N = INS_MAX_PACKED_ORDER;
    constexpr int M = INS_MAX_MEAS;
    if (n <= 0 || n > N || m <= 0 || m > M) return 0;

    // PHt = P' H^T with P'ij = wi wj Pij.
    double PHt[N * M];
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < m; ++r) {
            double s = 0.0;
            // A zero weight makes the state's row of PHt, and so its gain, zero. That state is
            // neither corrected nor used for correcting others.
            if (weights[i] != 0.0)
                for (int k = 0; k < n; ++k)
                    if (weights[k] != 0.0) s += weights[i] * weights[k] * P[PackedIndex(i, k)] * H[r * n + k];
            PHt[i * M + r] = s;
        }
    // S = H P' H^T + diag(R), packed.
    double S[PackedSize(M)];
    for (int a = 0; a < m; ++a)
        for (int b = 0; b <= a; ++b) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += H[a * n + k] * PHt[k * M + b];
            if (a == b) s += R[a];
            S[g_aiPackedRowStart[a] + b] = s;
        }
    double Sinv[PackedSize(M)];
    if (!InvertPacked(S, Sinv, m)) return 0;

    // K = PHt S^-1.
    double K[N * M];
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < m; ++b) {
            double s = 0.0;
            for (int a = 0; a < m; ++a) s += PHt[i * M + a] * Sinv[PackedIndex(a, b)];
            K[i * M + b] = s;
        }
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int b = 0; b < m; ++b) s += K[i * M + b] * z[b];
        dx[i] += s;
    }
    // P -= K H P' = K PHt^T (zero outside the weighted entries).
    for (int i = 0; i < n; ++i) {
        if (weights[i] == 0.0) continue;
        for (int j = 0; j <= i; ++j) {
            if (weights[j] == 0.0) continue;
            double s = 0.0;
            for (int b = 0; b < m; ++b) s += K[i * M + b] * PHt[j * M + b];
            // P can be changed in place because PHt and K were completed beforehand.
            P[PackedIndex(i, j)] -= s;
        }
    }
    return 1;
}

void MatVec3(double* y, const double* M, const double* x)
{
    // The copies allow y and x to be the same vector.
    const double x0 = x[0], x1 = x[1], x2 = x[2];
    for (int i = 0; i < 3; ++i) y[i] = M[i * 3] * x0 + M[i * 3 + 1] * x1 + M[i * 3 + 2] * x2;
}

void Cross3(double* c, const double* a, const double* b)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

// Builds the matrix for which M w equals the cross product v x w.
void Skew3(double* M, const double* v)
{
    M[0] = 0.0;   M[1] = -v[2]; M[2] = v[1];
    M[3] = v[2];  M[4] = 0.0;   M[5] = -v[0];
    M[6] = -v[1]; M[7] = v[0];  M[8] = 0.0;
}

// Hamilton product. The locals let q be the same array as a or b.
void QuatMul(double* q, const double* a, const double* b)
{
    const double r0 = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double r1 = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const double r2 = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const double r3 = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    q[0] = r0;
    q[1] = r1;
    q[2] = r2;
    q[3] = r3;
    KeepScalarPositive(q);
}

void QuatNormalize(double* q)
{
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // First-order form of 1 / sqrt(n2) around 1, for quaternions that have drifted only slightly.
    // With n2 = 1.02 the factor is 0.99, against an exact 0.99015. It does not suit arbitrary
    // lengths: n2 = 3 would give a factor of 0.
    const double f = 1.5 - 0.5 * n2;
    for (int i = 0; i < 4; ++i) q[i] *= f;
}

void RotVecToQuat(double* q, const double* phi)
{
    const double n2 = phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2];
    if (n2 < kPiSquared) {
        // a is the squared half angle. The nested terms are the power series of cos(n/2) and
        // sin(n/2)/n, which need no square root and no division by n, so a zero vector gives
        // exactly 1, 0, 0, 0.
        const double a = n2 / 4.0;
        q[0] = 1.0 - (a / 2.0) * (1.0 - (a / 12.0) * (1.0 - a / 30.0));
        const double f = 0.5 - (a / 12.0) * (1.0 - (a / 20.0) * (1.0 - a / 42.0));
        for (int i = 0; i < 3; ++i) q[i + 1] = phi[i] * f;
    } else {
        const double n = std::sqrt(n2);
        q[0] = std::cos(n / 2.0);
        const double f = std::sin(n / 2.0) / n;
        for (int i = 0; i < 3; ++i) q[i + 1] = phi[i] * f;
        // Past a rotation of pi the cosine of the half angle turns negative, so the sign is
        // flipped here.
        KeepScalarPositive(q);
    }
}

// Angles are in radians, applied in the order heading, pitch, roll. A heading of 270 degrees alone
// gives -0.7071, 0, 0, 0.7071 and, after the sign change, 0.7071, 0, 0, -0.7071.
void EulerToQuat(double* q, const StEulerAngles_t* e)
{
    const double cr = std::cos(e->dRoll / 2.0), sr = std::sin(e->dRoll / 2.0);
    const double cp = std::cos(e->dPitch / 2.0), sp = std::sin(e->dPitch / 2.0);
    const double cy = std::cos(e->dHeading / 2.0), sy = std::sin(e->dHeading / 2.0);
    q[0] = cr * cp * cy + sr * sp * sy;
    q[1] = sr * cp * cy - cr * sp * sy;
    q[2] = cr * sp * cy + sr * cp * sy;
    q[3] = cr * cp * sy - sr * sp * cy;
    KeepScalarPositive(q);
}

// q is not normalized here, so a length error scales the whole matrix by the squared norm.
void QuatToDcm(double* C, const double* q)
{
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    C[0] = q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3;
    C[1] = 2.0 * (q1 * q2 - q0 * q3);
    C[2] = 2.0 * (q1 * q3 + q0 * q2);
    C[3] = 2.0 * (q1 * q2 + q0 * q3);
    C[4] = q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3;
    C[5] = 2.0 * (q2 * q3 - q0 * q1);
    C[6] = 2.0 * (q1 * q3 - q0 * q2);
    C[7] = 2.0 * (q2 * q3 + q0 * q1);
    C[8] = q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3;
}

void DcmToEuler(StEulerAngles_t* e, const double* C)
{
    e->dRoll = std::atan2(C[7], C[8]);
    double s = std::sqrt(C[7] * C[7] + C[8] * C[8]);
    // s is the cosine of pitch. The floor keeps the division finite near vertical and limits pitch
    // to about 89.94 degrees for a proper rotation matrix.
    if (s < 0.001) s = 0.001;
    e->dPitch = std::atan(C[6] / -s);
    e->dHeading = std::atan2(C[3], C[0]);
    // Moves negative angles up by a full turn. A heading of 0 also falls under the limit and is
    // returned as 2 pi.
    if (e->dHeading < 1e-10) e->dHeading += 2.0 * kPi;
}

// Turns by the longitude about z and then by -(latitude + 90 degrees) about y, which makes the
// third matrix column point down. Latitude 0 and longitude 0 give 0.7071, 0, -0.7071, 0.
void LatLonToQuat(double* q, double dLat_rad, double dLon_rad)
{
    const double a = -dLat_rad / 2.0 - kPi / 4.0;
    const double b = dLon_rad / 2.0;
    q[0] = std::cos(b) * std::cos(a);
    q[1] = -std::sin(b) * std::sin(a);
    q[2] = std::cos(b) * std::sin(a);
    q[3] = std::sin(b) * std::cos(a);
    KeepScalarPositive(q);
}

void DcmToLatLon(double* ll, const double* C)
{
    // Inverse of LatLonToQuat followed by QuatToDcm, where C[8] is -sin(lat) and C[2] and C[5] are
    // -cos(lat) times the cosine and sine of the longitude. Without the limits asin would return
    // NaN. Near the poles C[2] and C[5] approach zero, so the longitude is poorly determined.
    double s = C[8];
    // Rounding can push a unit-matrix element just past 1.
    if (s > 1.0) s = 1.0;
    if (s < -1.0) s = -1.0;
    ll[0] = -std::asin(s);
    ll[1] = std::atan2(-C[5], -C[2]);
}

// s is the sine of the latitude, not the angle, and h is the height in metres. At height 0 the
// result is 9.78033 m/s^2 for s = 0 and about 9.83219 for s = 1; at the equator 1000 m of height
// lowers it to about 9.77724.
double NormalGravity(double s, double h)
{
    const double s2 = s * s;
    return 9.7803267715 * (1.0 + 0.0052790414 * s2 + 2.32718e-5 * s2 * s2) + (-3.087691089e-6 + 4.397731e-9 * s2) * h +
           7.21e-13 * h * h;
}

// Returns 0 for a finite value, 1 or 2 for positive or negative infinity and 4 for NaN; 3 is not
// returned.
int FloatClass(double x)
{
    if (std::isnan(x)) return 4;
    if (std::isinf(x)) return x > 0.0 ? 1 : 2;
    return 0;
}
