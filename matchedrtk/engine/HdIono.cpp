/*
 * Keeps ionosphere values per satellite for reuse, and estimates a bias and a scale between
 * measured and model delays. The memory is filled by Store, moved to another reference satellite
 * by ReReference and read by Lookup, which accepts an entry only if time, place, direction and
 * reference still fit. The filter expects Predict with the epoch time before Update, so that its
 * covariance has grown by the time passed. Update changes the state only if the fit passes a
 * chi-square test. The two classes share no state.
 */
#include "matchedrtk/engine/HdIono.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "gnss/stat/Chi2Table.h"

namespace {
// Written as the variance of an empty entry; values or variances from here up count as absent.
constexpr float kNoEntry = 99.0f;

double Dist3(const double* a, const double* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}  // namespace

double HdChi2Quantile95(int dof)
{
    if (dof < 1) dof = 1;
    if (dof <= CHI2_THRESHOLD95_COUNT) return g_adChi2Threshold95[dof - 1];
    // Wilson-Hilferty beyond the table.
    const double k = dof;
    // For k = 100, c is 0.00222 and t about 1.0753, which gives a quantile of about 124.3.
    const double c = 2.0 / (9.0 * k);
    const double t = 1.0 - c + 1.6448536269514722 * std::sqrt(c);
    return k * t * t * t;
}

// ---------------------------------------------------------------------------
void HdIonoMemory::Clear()
{
    m_LastStoreTime = 0.0;
    m_Valid = 0;
    for (int k = 0; k < 3; ++k) m_BasePos[k] = m_Baseline[k] = 0.0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        m_Time[s] = 0.0;
        m_Azimuth[s] = 0.0f;
        m_Elevation[s] = 0.0f;
        m_Value[s] = 0.0;
        m_Variance[s] = kNoEntry;
        m_Reference[s] = HD_NO_SAT;
    }
}

void HdIonoMemory::Forget(int sat)
{
    if (!m_Valid || sat < 0 || sat > HD_SAT_FLAGS - 1) return;
    m_Time[sat] = 0.0;
    m_Azimuth[sat] = 0.0f;
    m_Elevation[sat] = 0.0f;
    m_Value[sat] = 0.0;
    m_Variance[sat] = kNoEntry;
    m_Reference[sat] = HD_NO_SAT;
}

int HdIonoMemory::Lookup(int week, const double* basePos, const double* posStates, double sow,
                         double elDeg, double azDeg, int sat, double* value, double* variance,
                         int refSat) const
{
    *value = 0.0;
    *variance = 0.01;
    // A rejected lookup returns 0 and leaves the defaults in place, value 0 and variance 0.01.
    if (!m_Valid || sat < 0 || sat > HD_SAT_FLAGS - 1) return 0;
    if (std::fabs(sow + week * kSecondsPerWeek_s - m_Time[sat]) > 300.0) return 0;
    if (Dist3(m_BasePos, basePos) > 100.0) return 0;
    if (Dist3(m_Baseline, posStates) > 1000.0) return 0;
    if (std::fabs(elDeg - m_Elevation[sat]) > 2.0) return 0;
    if (std::fabs(azDeg - m_Azimuth[sat]) > 4.0) return 0;
    // A stored value is a difference to its reference satellite, so it means nothing against
    // another one.
    if (refSat != m_Reference[sat]) return 0;
    *value = m_Value[sat];
    *variance = m_Variance[sat];
    // The outputs are already written here, so the caller has to check the result: a variance of
    // 99 or more still returns 0.
    return m_Variance[sat] < kNoEntry ? 1 : 0;
}

void HdIonoMemory::Store(int week, const double* basePos, const double* baseline, double sow,
                         const HdGeometry& geom, const HdBitSet& A, const HdBitSet& B,
                         const double* values, const double* variances, const uint8_t* refs)
{
    // Old entries belong to the former place and must not mix with the new ones, since the
    // positions are kept once for the whole memory.
    if (Dist3(m_BasePos, basePos) > 100.0 || Dist3(m_Baseline, baseline) > 1000.0) Clear();
    for (int k = 0; k < 3; ++k) {
        m_BasePos[k] = basePos[k];
        m_Baseline[k] = baseline[k];
    }
    const double t = sow + week * kSecondsPerWeek_s;
    int j = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!A.Has(s)) continue;
        // The inputs are packed over A, while only members of B are kept. With A = {3, 7, 9} and B
        // = {3, 9}, satellite 9 takes values[2], which is why j also advances for 7.
        if (B.Has(s)) {
            const int sys = HdSystemOfFlag(s);
            m_Azimuth[s] = static_cast<float>(geom.azDeg[s]);
            m_Elevation[s] = static_cast<float>(geom.elDeg[s]);
            m_Value[s] = values[j];
            m_Variance[s] = static_cast<float>(variances[j]);
            m_Reference[s] = sys >= 0 ? refs[sys] : HD_NO_SAT;
            m_Time[s] = t;
        }
        ++j;
    }
    for (int k = 0; k < HD_SYSTEMS; ++k) {
        const int r = refs[k];
        if (r > HD_SAT_FLAGS - 1) continue;
        m_Azimuth[r] = static_cast<float>(geom.azDeg[r]);
        m_Elevation[r] = static_cast<float>(geom.elDeg[r]);
        // The difference of a reference to itself is exactly zero, hence the zero variance.
        m_Value[r] = 0.0;
        m_Variance[r] = 0.0f;
        m_Reference[r] = static_cast<uint8_t>(r);
        m_Time[r] = t;
    }
    // Moves only when more than 60 s away from the new time, so it can lag behind the latest
    // store; the entries carry their own exact times.
    if (std::fabs(m_LastStoreTime - t) > 60.0 || !m_Valid) m_LastStoreTime = t;
    m_Valid = 1;
}

int HdIonoMemory::ReReference(int week, int refSat, int system, double sow)
{
    if (!m_Valid || system < 0 || system >= HD_SYSTEMS) return 0;
    const HdCarrierRow& row = HdCarrierTable[system];
    if (refSat < 0 || refSat >= row.lastSat) return 0;
    const double t = sow + week * kSecondsPerWeek_s;
    if (std::fabs(t - m_Time[refSat]) > 300.0) return 0;
    if (!(m_Value[refSat] < kNoEntry) || !(m_Variance[refSat] < kNoEntry)) return 0;
    for (int i = row.firstSat - 1; i <= row.lastSat - 1; ++i) {
        // Its value is still needed for the satellites after it, so it is zeroed only after the
        // loop.
        if (i == refSat) continue;
        if (!(m_Value[i] < kNoEntry) || !(m_Variance[i] < kNoEntry)) continue;
        // Already relative to this reference; subtracting again would shift the value.
        if (m_Reference[i] == refSat) continue;
        if (std::fabs(m_Time[i] - t) > 300.0) continue;
        // With 0.30 for the satellite and 0.10 for the new reference, the new value is 0.20;
        // variances of 0.01 and 0.02 add up to 0.03. The old reference, stored as zero, becomes
        // -0.10.
        m_Value[i] -= m_Value[refSat];
        m_Variance[i] += m_Variance[refSat];
        m_Reference[i] = static_cast<uint8_t>(refSat);
    }
    m_Value[refSat] = 0.0;
    m_Variance[refSat] = 0.0f;
    return 1;
}

int HdIonoMemory::IsNear(const double* basePos, const double* baseline) const
{
    // Uses the same distance limits as Lookup and Store but does not look at m_Valid.
    return Dist3(m_BasePos, basePos) <= 100.0 && Dist3(m_Baseline, baseline) <= 1000.0;
}

// ---------------------------------------------------------------------------
HdIonoFilter::HdIonoFilter()
    : m_P(2, 2, 4),
      m_x(2, 2),
      m_H(kMaxObs * 2),
      m_R(kMaxObs * kMaxObs),
      m_S(kMaxObs * kMaxObs),
      m_K(kMaxObs * 2),
      m_KH(4),
      m_KHP(4),
      m_PH(kMaxObs * 2),
      m_e(0, kMaxObs),
      m_e2(0, kMaxObs),
      m_dx(0, 2)
{
    Reset();
}

void HdIonoFilter::Reset()
{
    m_x[0] = m_InitBias;
    m_x[1] = m_InitScale;
    m_P.SetSize(2, 2);
    m_P.Clear();
    m_P(0, 0) = m_InitBiasVar;
    m_P(1, 1) = m_InitScaleVar;
}

// Returns 1 only if process noise was added; the first call, a repeated epoch and a gap over 600 s
// return 0. A step of 30 s adds 0.075 to the bias variance and 0.3 to the scale variance.
int HdIonoFilter::Predict(const HdEpochStamp& t)
{
    const uint32_t dt = t.AbsDiffMs(m_LastTime);
    const bool unset = m_LastTime.ms == 0 && m_LastTime.week == 0;
    m_LastTime = t;
    if (unset || dt == 0) return 0;
    const double dts = dt / 1000.0;
    if (dts <= 600.0) {
        m_P(0, 0) += dts * m_BiasNoise;
        m_P(1, 1) += dts * m_ScaleNoise;
        return 1;
    }
    // After more than ten minutes the old state is dropped. m_LastTime already holds t, so the
    // next step is measured from here.
    Reset();
    return 0;
}

int HdIonoFilter::Update(const double* y, const double* m, const double* r, uint32_t n)
{
    if (n == 0 || n > kMaxObs) return 0;
    m_H.SetSize(n, 2);
    m_R.SetSize(n, n);
    m_R.Clear();
    m_e.SetSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        m_H(i, 0) = 1.0;
        m_H(i, 1) = m[i];
        double e = y[i] - m_x[1] * m[i] - m_x[0];
        m_R(i, i) = r[i];
        if (std::fabs(e) > 150.0) {  // far off the model: enters with its miss as noise
            // With a miss of 200 and a variance of 1, the observation enters with variance 40001
            // and a zero innovation, so it hardly moves the state.
            m_R(i, i) += e * e;
            e = 0.0;
        }
        m_e[i] = e;
    }
    HdMatrixMulTransB(m_PH, m_P, m_H);  // P H' (2 x n)
    HdMatrixMul(m_S, m_H, m_PH);        // H P H'
    m_S += m_R;
    // Inverts in place; from here on m_S holds the inverse, which both the gain and the test below
    // rely on.
    if (!m_S.Invert()) {
        Reset();
        return 0;
    }
    HdMatrixMul(m_K, m_PH, m_S);  // K = P H' S^-1
    HdMatrixMul(m_dx, m_K, m_e);
    const double x0 = m_x[0] + m_dx[0];
    const double x1 = m_x[1] + m_dx[1];
    m_e2.SetSize(n);
    for (uint32_t i = 0; i < n; ++i) m_e2[i] = y[i] - x0 - x1 * m[i];
    const double chi = m_e2.WeightedSquareSum(m_S);
    // Tested on the residuals after the update, before the state or covariance is written, so a
    // rejected epoch leaves both as Predict left them.
    if (chi > 2.0 * HdChi2Quantile95(static_cast<int>(n))) return 0;
    m_x[0] = x0;
    m_x[1] = x1;
    HdMatrixMul(m_KH, m_K, m_H);
    HdMatrixMul(m_KHP, m_KH, m_P);
    m_P -= m_KHP;
    // May reset the filter just updated; Update still returns 1 in that case.
    CheckRange();
    return 1;
}

int HdIonoFilter::CheckRange()
{
    if (std::fabs(m_x[0]) > 50.0 || m_x[1] < -1.0 || m_x[1] > 3.0) {
        Reset();
        return 1;
    }
    return 0;
}

// Limits only the returned scale to 0 to 1.5. The state may run from -1 to 3 before CheckRange
// resets it, so a state of 2.0 is reported as 1.5.
double HdIonoFilter::Scale() const
{
    const double s = m_x[1];
    if (s < 0.0) return 0.0;
    if (s > 1.5) return 1.5;
    return s;
}
