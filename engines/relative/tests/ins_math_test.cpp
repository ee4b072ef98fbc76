/*
 * Checks the matrix, rotation, gravity and Kalman filter routines of the inertial code against
 * answers found another way: hand-worked numbers, closed formulas or a dense matrix calculation.
 * Rotations are taken from angles to quaternion to matrix and back, so an error in one conversion
 * shows in the next. Covariances are stored packed, the lower triangle row by row, and are
 * unpacked where they meet a dense reference. Random inputs use fixed seeds, so a failure can be
 * repeated. Several routines are also run with the output on top of an input, and that use must
 * keep working.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "engines/relative/ins/InsMath.h"
#include "gnss/matrix/HdMatrix.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Body-to-navigation matrix Rz(heading) Ry(pitch) Rx(roll), closed form.
void EulerDcm(double* C, double r, double p, double y)
{
    // The reference is built from sines and cosines alone, without the quaternion routines it is
    // used to check.
    const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), cy = std::cos(y),
                 sy = std::sin(y);
    const double M[9] = {cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr,
                         sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr,
                         -sp,     cp * sr,                cp * cr};
    std::memcpy(C, M, sizeof(M));
}

// n counts elements, not rows, and a tolerance of 0 demands exact equality.
void ExpectMatNear(const double* A, const double* B, int n, double tol)
{
    for (int i = 0; i < n; ++i) EXPECT_NEAR(A[i], B[i], tol) << "element " << i;
}

// Dense symmetric matrix of a packed one.
void Unpack(double* D, const double* P, int n)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) D[i * n + j] = P[PackedIndex(i, j)];
}

}  // namespace

TEST(InsMath, PackedIndexTables)
{
    // Row i follows 1 + 2 + ... + i stored elements, so it starts at i(i + 1) / 2. Its diagonal
    // lies i places further: row 3 starts at 6 and its diagonal is at 9.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(g_aucPackedRowStart[i], i * (i + 1) / 2);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(g_aiPackedRowStart[i], i * (i + 1) / 2);
    const int32_t diag[10] = {0, 2, 5, 9, 14, 20, 27, 35, 44, 54};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(g_aiPackedDiag[i], diag[i]);
    EXPECT_EQ(PackedSize(15), 120);
}

TEST(InsMath, DenseProductsKnownAnswer)
{
    const double A[6] = {1, 2, 3, 4, 5, 6};        // 2 x 3
    const double B[6] = {7, 8, 9, 10, 11, 12};     // 3 x 2
    double C[4];
    // The first element is 1 x 7 + 2 x 9 + 3 x 11 = 58. Small integers are exact in a double,
    // which allows the zero tolerance.
    MatMul(C, A, B, 2, 3, 2);
    const double expect[4] = {58, 64, 139, 154};
    ExpectMatNear(C, expect, 4, 0);
    const double Bt[6] = {7, 9, 11, 8, 10, 12};    // B^T given as 2 x 3
    // The sizes are those of the plain product; just the storage of the second operand is
    // transposed.
    MatMulTransB(C, A, Bt, 2, 3, 2);
    ExpectMatNear(C, expect, 4, 0);

    const double M[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z
    double v[3] = {1, 2, 3};
    // The second output row needs the old v[0]. Were -2 written there before it is read, that row
    // would give -2 instead of 1.
    MatVec3(v, M, v);  // in place
    const double rv[3] = {-2, 1, 3};
    ExpectMatNear(v, rv, 3, 0);
}

TEST(InsMath, CrossAndSkewAgree)
{
    const double i[3] = {1, 0, 0}, j[3] = {0, 1, 0};
    double k[3];
    Cross3(k, i, j);
    const double ek[3] = {0, 0, 1};
    ExpectMatNear(k, ek, 3, 0);

    const double a[3] = {0.3, -1.2, 2.5}, b[3] = {-0.7, 0.4, 1.1};
    double c[3], S[9], d[3];
    Cross3(c, a, b);
    // This fixes the sign convention: the matrix made from a, applied to b, is a x b. A transposed
    // matrix would give b x a.
    Skew3(S, a);
    MatVec3(d, S, b);
    ExpectMatNear(c, d, 3, 1e-15);
    double aa[3] = {a[0], a[1], a[2]};
    Cross3(aa, aa, b);  // result may overwrite an operand
    ExpectMatNear(aa, c, 3, 1e-15);
}

TEST(InsMath, QuaternionProduct)
{
    const double qi[4] = {0, 1, 0, 0}, qj[4] = {0, 0, 1, 0};
    double q[4];
    // With the scalar part first, i j = k fixes the order of multiplication.
    QuatMul(q, qi, qj);
    const double qk[4] = {0, 0, 0, 1};
    ExpectMatNear(q, qk, 4, 0);
    QuatMul(q, qj, qi);  // j i = -k, then the sign flip keeps q0 >= 0 (q0 is 0 here)
    EXPECT_DOUBLE_EQ(q[3], -1.0);

    // The product's matrix is the product of the matrices.
    StEulerAngles_t e1{0.1, -0.4, 2.0}, e2{-1.0, 0.3, 5.5};
    double a[4], b[4], Ca[9], Cb[9], Cab[9], Cq[9];
    EulerToQuat(a, &e1);
    EulerToQuat(b, &e2);
    QuatMul(q, a, b);
    EXPECT_GE(q[0], 0.0);
    QuatToDcm(Ca, a);
    QuatToDcm(Cb, b);
    QuatToDcm(Cq, q);
    MatMul(Cab, Ca, Cb, 3, 3, 3);
    // Matrices are compared because q and -q describe the same rotation, so the sign flip does not
    // disturb the check.
    ExpectMatNear(Cq, Cab, 9, 1e-14);
}

TEST(InsMath, QuaternionRenormalisation)
{
    double q[4] = {1.1, 0, 0, 0};
    QuatNormalize(q);
    // Normalising is a single correction step without a square root: 1.1 x (1.5 - 0.605) = 0.9845,
    // not 1. It therefore suits quaternions that are already close to unit length.
    EXPECT_NEAR(q[0], 1.1 * (1.5 - 0.5 * 1.21), 1e-15);
    double r[4] = {0.5 * 1.001, 0.5 * 1.001, 0.5 * 1.001, 0.5 * 1.001};
    QuatNormalize(r);
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    // For a length error e the step leaves about 1.5 e^2: with e = 0.001 that is 1.5e-6, inside
    // the tolerance.
    EXPECT_NEAR(n, 1.0, 3e-6);
}

TEST(InsMath, RotationVectorSeriesAndExact)
{
    const double zero[3] = {0, 0, 0};
    double q[4];
    RotVecToQuat(q, zero);
    const double unit[4] = {1, 0, 0, 0};
    // A zero rotation must give exactly the unit quaternion, with no division by the zero length.
    ExpectMatNear(q, unit, 4, 0);

    // Series form against the closed form: the series stops before the
    // eighth-order term, which bounds its error.
    for (double ang : {1e-6, 0.01, 0.5, 1.5, 2.5}) {
        const double axis[3] = {0.48, -0.6, 0.64};  // unit
        const double phi[3] = {axis[0] * ang, axis[1] * ang, axis[2] * ang};
        RotVecToQuat(q, phi);
        // The first term left out of the cosine is (ang / 2)^8 / 8!, that is ang^8 / (256 x
        // 40320). Twice that is allowed, plus a floor for rounding at small angles.
        const double tol = 2.0 * std::pow(ang, 8) / (256.0 * 40320.0) + 1e-15;
        EXPECT_NEAR(q[0], std::cos(ang / 2), tol) << ang;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i + 1], axis[i] * std::sin(ang / 2), tol) << ang;
    }

    // Squared length at or above pi^2: the exact form, sign kept positive.
    const double big[3] = {0, 3.2, 0};
    RotVecToQuat(q, big);
    EXPECT_NEAR(q[0], -std::cos(1.6), 1e-15);
    EXPECT_NEAR(q[2], -std::sin(1.6), 1e-15);
    EXPECT_GE(q[0], 0.0);
    // 9.87 exceeds pi^2 (9.8696) by less than 0.001, so this probes the point where the exact form
    // takes over.
    const double atPi[3] = {0, 0, std::sqrt(9.87)};
    RotVecToQuat(q, atPi);
    EXPECT_NEAR(q[0], std::fabs(std::cos(std::sqrt(9.87) / 2)), 1e-15);  // just past pi: sign flipped
}

TEST(InsMath, EulerQuaternionMatrixRoundTrips)
{
    // Each heading lies above 0 and below 2 pi, and each pitch stays off vertical, so the angles
    // that come back can be compared directly without wrapping.
    const StEulerAngles_t cases[] = {
        {0.0, 0.0, 0.5}, {0.1, 0.2, 0.3}, {-0.5, 0.7, 3.5}, {2.5, -1.2, 6.0}, {-3.0, 0.01, 1e-3}, {0.3, -0.3, 4.0},
    };
    for (const StEulerAngles_t& e : cases) {
        double q[4], C[9], Cref[9];
        EulerToQuat(q, &e);
        EXPECT_GE(q[0], 0.0);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-15);
        QuatToDcm(C, q);
        EulerDcm(Cref, e.dRoll, e.dPitch, e.dHeading);
        ExpectMatNear(C, Cref, 9, 1e-14);
        StEulerAngles_t back;
        DcmToEuler(&back, C);
        EXPECT_NEAR(back.dRoll, e.dRoll, 1e-12);
        EXPECT_NEAR(back.dPitch, e.dPitch, 1e-12);
        EXPECT_NEAR(back.dHeading, e.dHeading, 1e-12);
    }
}

TEST(InsMath, EulerOfIdentityAndGimbalLock)
{
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    StEulerAngles_t e;
    DcmToEuler(&e, I);
    EXPECT_DOUBLE_EQ(e.dRoll, 0.0);
    EXPECT_DOUBLE_EQ(e.dPitch, 0.0);
    // A heading of zero is reported as a full turn, so callers must not expect 0 for north.
    EXPECT_DOUBLE_EQ(e.dHeading, 2.0 * kPi);

    // Nose straight up: s below 0.001 is replaced, so the pitch stays finite.
    double C[9];
    EulerDcm(C, 0.0, kPi / 2, 1.0);
    DcmToEuler(&e, C);
    EXPECT_TRUE(std::isfinite(e.dPitch));
    // The replacement value 0.001 gives atan(1000), about 1.5698, which is 0.001 rad short of
    // vertical.
    EXPECT_NEAR(e.dPitch, std::atan(1.0 / 0.001), 1e-9);
}

TEST(InsMath, PositionQuaternionIsNedToEcef)
{
    // Latitudes stop short of the poles, where the longitude could not be recovered from the
    // matrix.
    const double cases[][2] = {{0.0, 0.0}, {0.7, 2.1}, {-0.6, -1.9}, {1.5, 3.0}, {-1.2, 0.01}};
    for (const auto& c : cases) {
        const double lat = c[0], lon = c[1];
        double q[4], C[9];
        LatLonToQuat(q, lat, lon);
        EXPECT_GE(q[0], 0.0);
        QuatToDcm(C, q);
        const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
        // The columns are the north, east and down directions in Earth-fixed axes. At latitude and
        // longitude zero, down is (-1, 0, 0), toward the Earth's centre.
        const double Cne[9] = {-sl * co, -so, -cl * co, -sl * so, co, -cl * so, cl, 0.0, -sl};
        ExpectMatNear(C, Cne, 9, 1e-15);
        double ll[2];
        DcmToLatLon(ll, C);
        EXPECT_NEAR(ll[0], lat, 1e-12);
        EXPECT_NEAR(ll[1], lon, 1e-12);
    }
}

TEST(InsMath, NormalGravityAgainstWgs84)
{
    // The first argument is the sine of the latitude, not the angle, and the second the height in
    // metres. This line pins the routine's own equator value, which is 1.44e-6 above the published
    // one checked next.
    EXPECT_NEAR(NormalGravity(0.0, 0.0), 9.7803267715, 1e-12);
    // Published WGS-84 normal gravity on the ellipsoid: equator and poles.
    EXPECT_NEAR(NormalGravity(0.0, 0.0), 9.7803253359, 2e-6);
    EXPECT_NEAR(NormalGravity(1.0, 0.0), 9.8321849378, 2e-6);
    EXPECT_NEAR(NormalGravity(-1.0, 0.0), 9.8321849378, 2e-6);

    // Somigliana's closed form with the WGS-84 constants and the second-order
    // free-air reduction, over latitude and height.
    const double a = 6378137.0, f = 1.0 / 298.257223563, m = 0.00344978650684;
    const double ge = 9.7803253359, k = 0.00193185265241, e2 = 6.69437999014e-3;
    for (double latDeg : {0.0, 30.0, 45.0, 60.0, 89.0}) {
        for (double h : {0.0, 1000.0, 5000.0, 10000.0}) {
            const double s = std::sin(latDeg * kPi / 180.0);
            const double g0 = ge * (1.0 + k * s * s) / std::sqrt(1.0 - e2 * s * s);
            // At the equator 1000 m of height lowers gravity by about 0.0031 m/s^2, some 600 times
            // the tolerance, so a wrong height term would show.
            const double gh = g0 * (1.0 - 2.0 / a * (1.0 + f + m - 2.0 * f * s * s) * h + 3.0 / (a * a) * h * h);
            EXPECT_NEAR(NormalGravity(s, h), gh, 5e-6) << latDeg << " deg, " << h << " m";
        }
    }
}

TEST(InsMath, FloatClasses)
{
    auto fromBits = [](uint64_t b) {
        double d;
        // Copying the bytes builds the exact bit pattern without reading the integer through a
        // double pointer, which the language does not allow.
        std::memcpy(&d, &b, sizeof d);
        return d;
    };
    // The classes are 0 for finite, 1 and 2 for plus and minus infinity, and 4 for not-a-number.
    // Infinity also has a zero low word, so the patterns below must be told from it by the high
    // word's fraction bits.
    const std::pair<double, int> cases[] = {
        {0.0, 0},
        {-1.5, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
        {std::numeric_limits<double>::max(), 0},
        {std::numeric_limits<double>::infinity(), 1},
        {-std::numeric_limits<double>::infinity(), 2},
        {std::numeric_limits<double>::quiet_NaN(), 4},
        {fromBits(0x7FF8000000000000ULL), 4},  // NaN with a zero low word
        {fromBits(0x7FF0000100000000ULL), 4},  // signalling pattern, low word zero
        {fromBits(0xFFF8000000000000ULL), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatClass(c.first), c.second) << c.first;
}

TEST(InsMath, InvertPackedKnownAndRandom)
{
    // [[4, 2], [2, 3]]^-1 = [[3, -2], [-2, 4]] / 8
    const double S[3] = {4, 2, 3};
    double Si[3];
    ASSERT_EQ(InvertPacked(S, Si, 2), 1);
    EXPECT_NEAR(Si[0], 3.0 / 8, 1e-15);
    EXPECT_NEAR(Si[1], -2.0 / 8, 1e-15);
    EXPECT_NEAR(Si[2], 4.0 / 8, 1e-15);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int m = 1; m <= 10; ++m) {
        double A[100], D[100];
        for (int i = 0; i < m * m; ++i) A[i] = u(rng);
        MatMulTransB(D, A, A, m, m, m);
        double P[55], Pi[55];
        for (int i = 0; i < m; ++i)
            for (int j = 0; j <= i; ++j) P[PackedIndex(i, j)] = D[i * m + j] + (i == j ? 0.5 : 0.0);
        ASSERT_EQ(InvertPacked(P, Pi, m), 1);
        double Pd[100], Pid[100], I[100];
        Unpack(Pd, P, m);
        Unpack(Pid, Pi, m);
        MatMul(I, Pd, Pid, m, m, m);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) EXPECT_NEAR(I[i * m + j], i == j ? 1.0 : 0.0, 1e-9) << m;
        // This overwrites P, so it has to come after P was unpacked for the product check.
        ASSERT_EQ(InvertPacked(P, P, m), 1);  // in place
        ExpectMatNear(P, Pi, PackedSize(m), 1e-12);
    }

    // The determinant is 1 - 4 = -3, so the matrix is not positive definite. The call must report
    // 0 and clear Si, which still holds the earlier inverse.
    const double notPd[3] = {1, 2, 1};
    EXPECT_EQ(InvertPacked(notPd, Si, 2), 0);
    EXPECT_EQ(Si[0], 0.0);
    // Sizes above 10 are refused. S has just three elements, so the refusal must come before
    // anything beyond them is read.
    EXPECT_EQ(InvertPacked(S, Si, 11), 0);
}

TEST(InsMath, KalmanUpdateTwoStateHandComputed)
{
    const double H[2] = {1, 0}, z[1] = {1}, R[1] = {1};
    {
        double P[3] = {4, 1, 2}, dx[2] = {0, 0};
        // There is one weight per state: 1 applies the update, 0 leaves the state alone.
        const double w[2] = {1, 1};
        ASSERT_EQ(KalmanUpdate(dx, P, w, H, z, R, 2, 1), 1);
        // S = 5, K = (0.8, 0.2)
        EXPECT_NEAR(dx[0], 0.8, 1e-15);
        EXPECT_NEAR(dx[1], 0.2, 1e-15);
        // The update subtracts K times the measured row (4, 1): 4 - 0.8 x 4 = 0.8, 1 - 0.2 x 4 =
        // 0.2 and 2 - 0.2 x 1 = 1.8.
        EXPECT_NEAR(P[0], 0.8, 1e-15);
        EXPECT_NEAR(P[1], 0.2, 1e-15);
        EXPECT_NEAR(P[2], 1.8, 1e-15);
    }
    {
        // The second state masked out: it keeps its correction and covariance.
        double P[3] = {4, 1, 2}, dx[2] = {0, 0.5};
        const double w[2] = {1, 0};
        ASSERT_EQ(KalmanUpdate(dx, P, w, H, z, R, 2, 1), 1);
        EXPECT_NEAR(dx[0], 0.8, 1e-15);
        EXPECT_DOUBLE_EQ(dx[1], 0.5);
        EXPECT_NEAR(P[0], 0.8, 1e-15);
        EXPECT_DOUBLE_EQ(P[1], 1.0);
        EXPECT_DOUBLE_EQ(P[2], 2.0);
    }
    {
        double P[3] = {0, 0, 0}, dx[2] = {0, 0};
        const double w[2] = {1, 1};
        const double R0[1] = {0};
        // Without state or measurement variance there is nothing to divide by, so the update
        // reports failure and leaves the correction at zero.
        EXPECT_EQ(KalmanUpdate(dx, P, w, H, z, R0, 2, 1), 0);  // S = 0
        EXPECT_EQ(dx[0], 0.0);
    }
}

TEST(InsMath, KalmanUpdateMatchesDenseFilter)
{
    constexpr int n = 15, m = 6;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double A[n * n], D[n * n];
    for (double& v : A) v = u(rng);
    MatMulTransB(D, A, A, n, n, n);
    double P[PackedSize(n)];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) P[PackedIndex(i, j)] = D[i * n + j] + (i == j ? 1.0 : 0.0);
    double H[m * n], z[m], R[m], dx[n] = {};
    for (double& v : H) v = u(rng);
    for (int i = 0; i < m; ++i) {
        z[i] = u(rng);
        R[i] = 0.1 + 0.05 * i;
    }
    // With full weights the masked update must equal the textbook one.
    const double w[n] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

    // Reference: the textbook update with the dense matrix library.
    HdMatrix Pd(n, n, n * n), Hd(m, n, m * n), Rd(m, m, m * m);
    HdVector zd(m);
    Unpack(Pd.Data(), P, n);
    Hd.SetFromArray(H);
    Rd.Clear();
    for (int i = 0; i < m; ++i) {
        Rd(i, i) = R[i];
        zd[i] = z[i];
    }
    // The reference is finished before KalmanUpdate runs, because that call overwrites P.
    HdMatrix S = HdMatrixAPAt(Hd, Pd);
    S += Rd;
    ASSERT_EQ(S.Invert(), 1);
    // S holds its own inverse by now, so this is the gain P H^T S^-1.
    HdMatrix K = HdMatrixMul(HdMatrixMulTransB(Pd, Hd), S);
    HdMatrix dxRef = HdMatrixMul(K, zd);
    HdMatrix Pref = HdMatrixSub(Pd, HdMatrixMul(HdMatrixMul(K, Hd), Pd));

    ASSERT_EQ(KalmanUpdate(dx, P, w, H, z, R, n, m), 1);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(dx[i], dxRef(i, 0), 1e-9);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_NEAR(P[PackedIndex(i, j)], Pref(i, j), 1e-9);
}

TEST(InsMath, PropagateCovarianceMatchesDenseProduct)
{
    constexpr int n = 15;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double A[n * n], D[n * n];
    for (double& v : A) v = u(rng);
    MatMulTransB(D, A, A, n, n, n);
    double P[PackedSize(n)];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) P[PackedIndex(i, j)] = D[i * n + j];

    // Identity on the diagonal plus three coupling blocks.
    const double I3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double B1[9], B2[9], B3[9];
    for (int i = 0; i < 9; ++i) {
        B1[i] = u(rng);
        B2[i] = u(rng);
        B3[i] = u(rng);
    }
    // Each entry gives a 3 x 3 matrix and its place counted in blocks. With n = 15 valid rows and
    // columns run from 0 to 4, so row 7 falls outside.
    const StInsBlock3_t blocks[] = {{I3, 0, 0}, {I3, 1, 1}, {I3, 2, 2}, {I3, 3, 3}, {I3, 4, 4},
                                    {B1, 0, 1}, {B2, 1, 2}, {B3, 1, 3}, {B1, 7, 0}};  // last block outside: ignored
    double Phi[n * n] = {};
    // The dense reference takes the first 8 entries, leaving out the one that lies outside the
    // matrix.
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) Phi[(3 * blocks[b].uRow + i) * n + 3 * blocks[b].uCol + j] += blocks[b].pValues[i * 3 + j];
    double W[n * n], Ref[n * n];
    MatMul(W, Phi, D, n, n, n);
    // The expected result is Phi P Phi^T alone, with no noise added by the propagation.
    MatMulTransB(Ref, W, Phi, n, n, n);

    double Out[PackedSize(n)];
    PropagateCovariance(Out, blocks, P, n, 9);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_NEAR(Out[PackedIndex(i, j)], Ref[i * n + j], 1e-12);
    PropagateCovariance(P, blocks, P, n, 9);  // in place
    // In place must match the separate output bit for bit, so no element of P may be read after it
    // has been overwritten.
    ExpectMatNear(P, Out, PackedSize(n), 0);
}
