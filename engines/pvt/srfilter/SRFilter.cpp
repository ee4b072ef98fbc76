/*
 * Estimates a state vector from scalar measurements, keeping its covariance as factors U D U^T in
 * one array, with D on the diagonal and the ones of U implied. Init must set the state count
 * first. AddMeasurement expands a sparse row and hands it to MeasurementUpdate, which changes
 * factors, state and residual sum; GetSolution multiplies the factors back into a covariance.
 */
#include "engines/pvt/srfilter/SRFilter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
const char* const kSourceFile = "../PVT/PVT_source/SRFilter";
const char* const kHeaderFile = "../PVT/PVT_include/SRFilter";

// An invalid index is a caller bug; it is reported and the call refused
// rather than stopping the receiver.
void ReportAssert(const char* szCond, const char* szFile, int iLine)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", szCond, szFile, iLine);
}
}  // namespace

SRFilter::SRFilter() : m_iN(0), m_dResidualSum(0.0), m_iUpdates(0)
{
    std::memset(m_adUD, 0, sizeof(m_adUD));
    std::memset(m_adX, 0, sizeof(m_adX));
    std::memset(m_adGain, 0, sizeof(m_adGain));
    std::memset(m_adBackup, 0, sizeof(m_adBackup));
}

void SRFilter::Init(int n)
{
    if (n < 1 || n > SRF_MAX_STATES) return;
    m_iN = n;
    Reset();
}

void SRFilter::Reset()
{
    const int n = m_iN;
    std::memset(m_adX, 0, sizeof(double) * SRF_MAX_STATES);
    std::memset(m_adUD, 0, sizeof(double) * static_cast<size_t>(n) * n);
    // The huge diagonal with zero off-diagonals means nothing is known yet, so the first
    // measurements dominate.
    for (int i = 0; i < n; ++i) m_adUD[Index(i, i)] = SRF_INFINITE_PRIOR;
    m_dResidualSum = 0.0;
    m_iUpdates = 0;
}

double SRFilter::UD(int i, int j) const
{
    if (i > j) {
        ReportAssert("iRowIndex <= jColIndex", kHeaderFile, 165);
        return 0.0;
    }
    if (!IsIndexValid(i) || !IsIndexValid(j)) return 0.0;
    return m_adUD[Index(i, j)];
}

int SRFilter::AddMeasurement(const int* piIndex, const double* pdValue, int k, double z, double r, double t)
{
    double h[SRF_MAX_STATES];
    std::memset(h, 0, sizeof(h));
    for (int i = 0; i < k; ++i) {
        const int idx = piIndex[i];
        if (!IsIndexValid(idx)) {
            ReportAssert("IsIndexValid(piIndex[i])", kSourceFile, 0);
            return 0;
        }
        // A repeated index keeps the last value; values are not added.
        h[idx] = pdValue[i];
    }
    return MeasurementUpdate(h, z, r, t);
}

int SRFilter::MeasurementUpdate(const double* pdH, double z, double r, double t)
{
    const int n = m_iN;
    if (n < 1) return 0;
    const size_t triSize = sizeof(double) * static_cast<size_t>(n) * n;

    double nu = z;
    for (int i = 0; i < n; ++i) nu -= pdH[i] * m_adX[i];

    // The factors are updated in place before the gate can be tested, so a copy is needed. With t
    // at 0 or below, both copy and gate are skipped.
    if (t > 0.0) std::memcpy(m_adBackup, m_adUD, triSize);

    double f[SRF_MAX_STATES];
    double K[SRF_MAX_STATES];
    for (int i = 0; i < n; ++i) {
        double s = pdH[i];
        for (int j = 0; j < i; ++j) s += m_adUD[Index(j, i)] * pdH[j];
        f[i] = s;
    }
    for (int i = 0; i < n; ++i) {
        m_adGain[i] = m_adUD[Index(i, i)] * f[i];
        K[i] = m_adGain[i];
    }

    // r must be positive, as it divides below. For one state with D = 4, h = 1 and r = 1, alpha is
    // 5 and D becomes 0.8.
    double alpha = r + m_adUD[Index(0, 0)] * f[0] * f[0];
    m_adUD[Index(0, 0)] = m_adUD[Index(0, 0)] * r / alpha;
    for (int i = 1; i < n; ++i) {
        const double alphaNew = alpha + f[i] * m_adGain[i];
        double& Di = m_adUD[Index(i, i)];
        Di = Di * alpha / alphaNew;
        const double lambda = f[i] / alpha;
        for (int j = 0; j < i; ++j) {
            double& Uji = m_adUD[Index(j, i)];
            const double old = Uji;
            Uji = old - lambda * K[j];
            // Needs the value of U from before the update, hence old.
            K[j] = K[j] + m_adGain[i] * old;
        }
        alpha = alphaNew;
    }

    // Only now is alpha the full innovation variance. State and sums are still untouched, so
    // restoring the factors undoes the measurement.
    if (t > 0.0 && std::fabs(nu) > t * std::sqrt(alpha)) {
        std::memcpy(m_adUD, m_adBackup, triSize);
        return 0;
    }

    const double c = nu / alpha;
    double hk = 0.0;
    for (int j = 0; j < n; ++j) {
        m_adX[j] += c * K[j];
        hk += pdH[j] * c * K[j];
    }
    // Residual after the update: in the example nu = 2 moves the state by 1.6, leaving 0.4 and
    // adding 0.16.
    const double p = nu - hk;
    m_dResidualSum += p * p / r;
    ++m_iUpdates;
    return 1;
}

int SRFilter::GetSolution(HdVector& x, HdMatrix& P, int s, int e)
{
    if (e == -1) e = m_iN - 1;
    if (!IsIndexValid(s)) {
        ReportAssert("IsIndexValid(iStartIndex)", kSourceFile, 126);
        return 0;
    }
    if (!IsIndexValid(e)) {
        ReportAssert("IsIndexValid(iEndIndex)", kSourceFile, 132);
        return 0;
    }
    if (s > e) {
        ReportAssert("iStartIndex <= iEndIndex", kSourceFile, 134);
        return 0;
    }
    const int m = e - s + 1;
    x.SetSize(m);
    P.SetSize(m, m);
    for (int i = 0; i < m; ++i) x[i] = m_adX[s + i];
    for (int i = s; i <= e; ++i)
        for (int j = i; j <= e; ++j) {
            double sum = 0.0;
            // Starts at j because U is upper triangular, and runs past e because later states also
            // contribute to this covariance.
            for (int k = j; k < m_iN; ++k) {
                const double uik = (k == i) ? 1.0 : m_adUD[Index(i, k)];
                const double ujk = (k == j) ? 1.0 : m_adUD[Index(j, k)];
                sum += uik * m_adUD[Index(k, k)] * ujk;
            }
            P(i - s, j - s) = sum;
            P(j - s, i - s) = sum;
        }
    return 1;
}
