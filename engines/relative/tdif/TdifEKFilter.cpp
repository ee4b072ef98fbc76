/*
 * Runs a six-state Kalman filter (ECEF position, then velocity) whose residual test throws out bad
 * measurements and records each removal in a per-satellite book. Init takes the state once;
 * SetProcessNoise must come before Predict, which builds its noise matrix from the values set
 * there. Update then handles one kind of measurement at a time: ComputeGain leaves gain and
 * residuals in members, and ResidualTest reads them, drops rows from the caller's matrices and the
 * book's list alike, and computes the gain again. State and covariance change only once that test
 * has passed.
 */
#include "engines/relative/tdif/TdifEKFilter.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gnss/stat/Chi2Table.h"

namespace {

// Residual-test scales per measurement kind (carrier, code, Doppler); any
// other kind is tested with kOtherKindScale.
constexpr double kKindScale[3] = {0.8, 0.25, 0.8};
constexpr double kOtherKindScale = 5.0;
constexpr int kTestTableSize = 3 + CHI2_THRESHOLD95_COUNT;  // 39
constexpr int kMaxExclusions = 4;
constexpr double kMaxStep_s = 100.0;

}  // namespace

// The systems' index ranges have gaps: 62..74 and 111..160 belong to none and give -1, as do 0 and
// values above 223. Test for -1 before indexing a per-system array.
int TdifSystemOfSat(uint32_t uSat)
{
    if (uSat >= 1 && uSat <= 37) return 0;
    if (uSat >= 38 && uSat <= 61) return 1;
    if (uSat >= 75 && uSat <= 110) return 2;
    if (uSat >= 161 && uSat <= 223) return 3;
    return -1;
}

double TdifResidualTestEntry(int i)
{
    // The table has no entry before the first scale; an index below it (only
    // reachable on the fourth exclusion with no redundancy) takes entry 0.
    if (i < 0) i = 0;
    if (i >= kTestTableSize) i = kTestTableSize - 1;
    // ResidualTest asks for 3 + g, so a redundancy g of 5 reads chi-square entry 5. It reaches the
    // three scales only when there have been more exclusions than g.
    if (i < 3) return kKindScale[i];
    return g_adChi2Threshold95[i - 3];
}

// --- satellite book -------------------------------------------------------

void StTdifSatBook_t::Reset()
{
    std::memset(this, 0, sizeof(*this));
}

// uPos is the row being taken out of H, R and z. The list of that kind must close up by the same
// place, or later rows would name the wrong satellite.
void StTdifSatBook_t::RemoveEntry(int iKind, uint32_t uPos)
{
    if (uPos >= TDIF_MAX_MEAS) return;
    uint32_t* list = nullptr;
    switch (iKind) {
    case TDIF_KIND_CARRIER: list = auCarrierList; break;
    case TDIF_KIND_CODE: list = auCodeList; break;
    case TDIF_KIND_DOPPLER: list = auDopplerList; break;
    default: return;
    }
    const uint32_t sat = list[uPos];
    const bool satOk = sat >= 1 && sat <= TDIF_MAX_SAT;
    if (satOk) {
        const uint32_t k = sat - 1;
        // A code rejection also clears the word a carrier rejection clears; carrier and Doppler
        // rejections clear only their own.
        if (iKind == TDIF_KIND_CODE) {
            auState1[k] = 0;
            auState2[k] = 0;
            auReplaceRef[k] = 1;
        } else if (iKind == TDIF_KIND_CARRIER) {
            auState2[k] = 0;
        } else {
            auState3[k] = 0;
        }
    }
    // Later entries move up one place; the last slot keeps its value.
    if (uPos < TDIF_MAX_MEAS - 1)
        std::memmove(&list[uPos], &list[uPos + 1], (TDIF_MAX_MEAS - 1 - uPos) * sizeof(uint32_t));
    const int sys = TdifSystemOfSat(sat);
    if (sys >= 0) ++auSysRemoved[sys];
}

void StTdifSatBook_t::ReleaseReferences()
{
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        // The reference enters every difference of its system, so many removals point to it rather
        // than to the others. With 6 satellites the limit is 3.6, so 4 removals release it; with 3
        // satellites it still takes 3.
        if (auSysRemoved[s] > 2 && auSysRemoved[s] >= 0.6 * auSysCount[s]) {
            const uint32_t ref = auRefSat[s];
            if (ref >= 1 && ref <= TDIF_MAX_SAT) {
                auReplaceRef[ref - 1] = 1;
                auState1[ref - 1] = 0;
                auState2[ref - 1] = 0;
                auState3[ref - 1] = 0;
            }
        }
    }
}

void StTdifSatBook_t::SetSystemCounts(uint32_t uGps, uint32_t uGlo, uint32_t uGal, uint32_t uBds)
{
    auSysCount[0] = uGps;
    auSysCount[1] = uGlo;
    auSysCount[2] = uGal;
    auSysCount[3] = uBds;
}

// --- filter ---------------------------------------------------------------

CTDIFEKFilter::CTDIFEKFilter()
    : m_X(6),
      m_P(6, 6, 36),
      m_Work(6, 6, 36),
      m_dXAcc(6, 1, 6),
      m_Phi(6, 6, 36),
      m_Q(6, 6, 36),
      m_PHt(6, TDIF_MAX_MEAS, 6 * TDIF_MAX_MEAS),
      m_S(TDIF_MAX_MEAS * TDIF_MAX_MEAS),
      m_K(6, TDIF_MAX_MEAS, 6 * TDIF_MAX_MEAS),
      m_HK(TDIF_MAX_MEAS * TDIF_MAX_MEAS),
      m_Rinv(TDIF_MAX_MEAS * TDIF_MAX_MEAS),
      m_KH(6, 6, 36),
      m_r(TDIF_MAX_MEAS),
      m_Kz(6)
{
    // The three measurement-square matrices are workspace (taken by
    // capacity, so their 38 kB each are pages of their own, zero until an
    // update uses them, rather than heap cleared at start), sized as before.
    for (HdMatrix* m : {&m_S, &m_HK, &m_Rinv}) m->SetSize(TDIF_MAX_MEAS, TDIF_MAX_MEAS);
    m_X.Clear();
    m_P.Clear();
    m_Work.Clear();
    m_dXAcc.Clear();
    m_Phi.Clear();
    m_Q.Clear();
}

// Does nothing when already initialised or when a covariance is not 3x3. The position-velocity
// blocks of P are not written, so they keep the values they had.
void CTDIFEKFilter::Init(const double adPos[3], const HdMatrix& posCov, const double adVel[3], const HdMatrix& velCov)
{
    if (m_iFlags == FLAGS_INITIALISED) return;
    if (posCov.Rows() != 3 || posCov.Cols() != 3 || velCov.Rows() != 3 || velCov.Cols() != 3) return;
    for (uint32_t i = 0; i < 3; ++i) {
        m_X[i] = adPos[i];
        m_X[i + 3] = adVel[i];
        for (uint32_t j = 0; j < 3; ++j) {
            m_P(i, j) = posCov(i, j);
            m_P(i + 3, j + 3) = velCov(i, j);
        }
    }
    m_iFlags = FLAGS_INITIALISED;
    // Adds 100 (m/s)^2, a 10 m/s sigma, so that the first updates can move the velocity freely.
    for (uint32_t i = 3; i < 6; ++i) m_P(i, i) += 100.0;
}

// Keeps the filter time and the accumulated corrections; StartAfresh resets these too.
void CTDIFEKFilter::Reset()
{
    m_iFlags = FLAGS_NONE;
    m_X.Clear();
    m_P.Clear();
    m_adResidual[0] = m_adResidual[1] = m_adResidual[2] = 0.0;
    m_dInterval_s = 0.0;
}

void CTDIFEKFilter::StartAfresh()
{
    Reset();
    m_dXAcc.Clear();
    m_stTime = GPSTime();
    m_dQh = m_dQv = 0.0;
    m_dLat_rad = m_dLon_rad = 0.0;
    m_bGainValid = false;
    m_uGainRows = 0;
}

// Sets the horizontal and vertical noise from the velocity change since the previous output and
// the speed itself. An uninitialised filter gets the default, and a missing velocity gives 0.4.
void CTDIFEKFilter::SetProcessNoise(double dContinuity_ms, const double adVelEnu[3], const double adPrevEnu[3],
                                    double dStaticDuration_s, double dAgeLimit_s, bool bHasVelocity)
{
    m_dQh = m_dQv = DEFAULT_ACCEL_NOISE;
    if (m_iFlags != FLAGS_INITIALISED) return;

    if (bHasVelocity && adVelEnu != nullptr && adPrevEnu != nullptr) {
        const double wa = adVelEnu[0], wb = adVelEnu[1], wc = adVelEnu[2];
        const double da = wa - adPrevEnu[0], db = wb - adPrevEnu[1], dc = wc - adPrevEnu[2];
        double h = 4.0 * (da * da + db * db);
        double v = 4.0 * dc * dc;
        // Reset leaves the interval at zero, and the division is then skipped.
        if (m_dInterval_s > 0.0) {
            h /= m_dInterval_s;
            v /= m_dInterval_s;
        }
        // An east speed of 2 m/s that changed by 0.5 m/s in 1 s gives 1 + 0.24 + 0.001 = 1.241,
        // before the cap below.
        m_dQh = h + 0.06 * (wa * wa + wb * wb) + 0.001;
        m_dQv = v + 0.06 * wc * wc + 0.1 * m_dQh;
        if (m_dQv < 0.001) m_dQv = 0.001;
    } else {
        m_dQh = m_dQv = 0.4;
    }

    if (dStaticDuration_s > 10.0 && dStaticDuration_s < dAgeLimit_s && dContinuity_ms < dAgeLimit_s * 1000.0) {
        m_dQh = m_dQv = 0.001;
    } else {
        if (m_dQh > DEFAULT_ACCEL_NOISE) m_dQh = DEFAULT_ACCEL_NOISE;
        if (m_dQv > DEFAULT_ACCEL_NOISE) m_dQv = DEFAULT_ACCEL_NOISE;
    }
}

// Returns 0 without moving the state when the filter is not initialised or holds no time yet; the
// call then only stores the time for the next step to start from.
int CTDIFEKFilter::Predict(const GPSTime& stTime, double dStaticDuration_s)
{
    if (m_iFlags != FLAGS_INITIALISED || m_stTime.usWeek == 0) {
        m_stTime = stTime;
        return 0;
    }
    const double t = stTime - m_stTime;
    m_stTime = stTime;
    // After a longer gap the state moves by 100 s only, although the stored time has already
    // advanced by the whole gap.
    const double h = t > kMaxStep_s ? kMaxStep_s : t;

    // A receiver judged static for longer than two steps keeps its position.
    if (dStaticDuration_s < 2.0 * h) {
        for (uint32_t i = 0; i < 3; ++i) m_X[i] += h * m_X[i + 3];
    }

    m_Phi.SetIdentity();
    for (uint32_t i = 0; i < 3; ++i) m_Phi(i, i + 3) = h;
    HdMatrixAPAt(m_P, m_Phi, m_P);

    // Horizontal and vertical noise rotated into ECEF: G = qh I + (qv - qh) u u^T.
    const double u[3] = {std::cos(m_dLat_rad) * std::cos(m_dLon_rad), std::cos(m_dLat_rad) * std::sin(m_dLon_rad),
                         std::sin(m_dLat_rad)};
    // White acceleration noise gives h^3/3, h^2/2 and h; the extra h lets the position wander on
    // its own. For h = 1 the factors are 1.333, 0.5 and 1.
    const double pp = h + h * h * h / 3.0;
    const double pv = h * h / 2.0;
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t j = 0; j < 3; ++j) {
            // u is the unit vector up, so variance along it is qv and at right angles to it qh.
            const double g = (i == j ? m_dQh : 0.0) + (m_dQv - m_dQh) * u[i] * u[j];
            m_Q(i, j) = g * pp;
            m_Q(i, j + 3) = g * pv;
            m_Q(i + 3, j) = g * pv;
            m_Q(i + 3, j + 3) = g * h;
        }
    }
    m_P += m_Q;
    return 1;
}

// The valid flag is dropped first and set last, so a bad size or a singular matrix leaves it false
// and ResidualTest refuses the update.
int CTDIFEKFilter::ComputeGain(const HdMatrix& H, const HdMatrix& R, const HdVector& z)
{
    m_bGainValid = false;
    m_uGainRows = 0;
    const uint32_t n = H.Rows();
    if (n == 0 || n > TDIF_MAX_MEAS || H.Cols() != 6 || R.Rows() != n || R.Cols() != n || z.Length() != n)
        return 0;
    if (!HdMatrixMulTransB(m_PHt, m_P, H)) return 0;
    if (!HdMatrixMul(m_S, H, m_PHt)) return 0;
    m_S += R;
    // From here m_S holds the inverse of H P H^T + R, no longer the matrix itself.
    if (!m_S.Invert()) return 0;
    if (!HdMatrixMul(m_K, m_PHt, m_S)) return 0;
    if (!HdMatrixMul(m_HK, H, m_K)) return 0;
    if (!HdMatrixMul(m_r, m_HK, z)) return 0;
    // m_r becomes (H K - I) z, the negative of the residual after the update. Its users square it
    // or take its magnitude, so the sign does not matter.
    for (uint32_t i = 0; i < n; ++i) m_r[i] -= z[i];
    m_bGainValid = true;
    m_uGainRows = n;
    return 1;
}

double CTDIFEKFilter::Statistic(const HdMatrix& R, uint32_t n)
{
    // A singular R gives the all-zero inverse of the matrix library (T = 0).
    HdMatrixInverse(m_Rinv, R);
    double t = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (uint32_t j = 0; j < n; ++j) row += m_Rinv(i, j) * m_r[j];
        t += m_r[i] * row;
    }
    return t;
}

// Returns 1 when the remaining rows may be used. Rows removed on the way stay removed from H, R, z
// and the book even when the result is 0.
int CTDIFEKFilter::ResidualTest(HdMatrix& H, HdMatrix& R, HdVector& z, int iKind, StTdifSatBook_t& stBook)
{
    uint32_t n = z.Length();
    if (n == 0 || !m_bGainValid) return 0;
    if (n != m_uGainRows && !ComputeGain(H, R, z)) return 0;

    double trace = 0.0;
    // The trace of H K is the share of the measurements absorbed by the state. With 8 rows and a
    // trace of 3.2, 4.8 rounds to a redundancy of 5.
    for (uint32_t i = 0; i < n; ++i) trace += m_HK(i, i);
    long g = std::lround(static_cast<double>(n) - trace);
    if (g < 0) g = 0;
    if (g > 35) g = 35;
    const double s = (iKind >= 0 && iKind <= 2) ? kKindScale[iKind] : kOtherKindScale;

    double T = Statistic(R, n);
    // A statistic that is not a number would carry NaN into the state.
    if (!std::isfinite(T)) return 0;
    if (T <= s * TdifResidualTestEntry(3 + static_cast<int>(g))) return 1;

    for (int j = 1; j <= kMaxExclusions && n > 0; ++j) {
        // Largest residual normalised by the diagonal of (I - H K).
        uint32_t worst = 0;
        double worstValue = -1.0;
        for (uint32_t i = 0; i < n; ++i) {
            const double q = 1.0 - m_HK(i, i);
            // A row with strong pull on the state hides its own error in a small residual;
            // dividing by the root of q makes up for that.
            const double v = q > 0.0 ? std::fabs(m_r[i]) / std::sqrt(q) : std::fabs(m_r[i]);
            if (v > worstValue) {
                worstValue = v;
                worst = i;
            }
        }
        H.RemoveRow(worst);
        R.RemoveRowCol(worst);
        z.RemoveAt(worst);
        stBook.RemoveEntry(iKind, worst);
        --n;
        if (n == 0) return 0;
        if (!ComputeGain(H, R, z)) return 0;
        T = Statistic(R, n);
        if (!std::isfinite(T)) return 0;
        // g stays that of the full set, and each removal costs one degree: from g = 5, the second
        // exclusion is tested against entry 3.
        const double thr = s * TdifResidualTestEntry(3 + static_cast<int>(g) - j);
        if (j < kMaxExclusions) {
            if (T < thr) return 1;
        } else {
            // After the last exclusion the limit is looser: below 20 times the threshold passes,
            // 100 times or more fails, and between them at least 5 rows must remain.
            if (T >= 100.0 * thr) return 0;
            if (T < 20.0 * thr) return 1;
            return n > 4 ? 1 : 0;
        }
    }
    return 0;
}

int CTDIFEKFilter::Update(HdMatrix& H, HdMatrix& R, HdVector& z, int iKind, StTdifSatBook_t& stBook)
{
    // The return value is not needed, since ResidualTest checks the valid flag.
    ComputeGain(H, R, z);
    if (!ResidualTest(H, R, z, iKind, stBook)) return 0;

    const uint32_t n = z.Length();
    HdMatrixMul(m_Kz, m_K, z);
    HdMatrixMul(m_KH, m_K, H);
    HdMatrixMul(m_Work, m_KH, m_P);
    // Carrier and code correct only the position, Doppler only the velocity. The covariance still
    // takes the full K H P.
    if (iKind == TDIF_KIND_CARRIER || iKind == TDIF_KIND_CODE) {
        for (uint32_t i = 3; i < 6; ++i) m_Kz[i] = 0.0;
    } else if (iKind == TDIF_KIND_DOPPLER) {
        for (uint32_t i = 0; i < 3; ++i) m_Kz[i] = 0.0;
    }
    m_P -= m_Work;
    for (uint32_t i = 0; i < 6; ++i) {
        m_X[i] += m_Kz[i];
        m_dXAcc(i, 0) += m_Kz[i];
    }

    if (iKind == TDIF_KIND_CODE) {
        // Weighted by the diagonal of R and not divided by n, so the value grows with the number
        // of rows.
        double sum = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            double hdx = 0.0;
            for (uint32_t c = 0; c < 6; ++c) hdx += H(i, c) * m_Kz[c];
            const double e = z[i] - hdx;
            sum += e * e / R(i, i);
        }
        m_adResidual[TDIF_KIND_CODE] = std::sqrt(sum);
    }
    return 1;
}

double CTDIFEKFilter::GetResidualRms(int iKind) const
{
    return (iKind >= 0 && iKind <= 2) ? m_adResidual[iKind] : 0.0;
}

// Velocity and covariance stay as they are.
void CTDIFEKFilter::SetPosition(double dX, double dY, double dZ)
{
    m_X[0] = dX;
    m_X[1] = dY;
    m_X[2] = dZ;
}

// Checks the leading minors of the position and velocity blocks, not the terms between them. The
// negated comparisons make NaN fail, while an all-zero matrix passes.
int CTDIFEKFilter::CheckCovariance() const
{
    for (uint32_t b = 0; b < 6; b += 3) {
        const double a00 = m_P(b, b), a01 = m_P(b, b + 1), a02 = m_P(b, b + 2);
        const double a10 = m_P(b + 1, b), a11 = m_P(b + 1, b + 1), a12 = m_P(b + 1, b + 2);
        const double a20 = m_P(b + 2, b), a21 = m_P(b + 2, b + 1), a22 = m_P(b + 2, b + 2);
        const double m1 = a00;
        const double m2 = a00 * a11 - a01 * a10;
        const double m3 = a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) + a02 * (a10 * a21 - a11 * a20);
        if (!(m1 >= 0.0) || !(m2 >= 0.0) || !(m3 >= 0.0)) return 0;
    }
    return 1;
}

// The same number is added to position (m^2) and velocity (m^2/s^2) variances.
void CTDIFEKFilter::InflateCovariance(double dValue)
{
    for (uint32_t i = 0; i < 6; ++i) m_P(i, i) += dValue;
}
