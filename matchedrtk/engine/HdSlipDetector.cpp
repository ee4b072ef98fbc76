/*
 * Finds jumps in a per-satellite series by comparing each new value with the one before, and rates
 * signal-to-noise values against a template over elevation. Detect shifts the last two samples and
 * their times through member arrays; CheckDdTec reads that history, so Detect must already have
 * run for the later of its two epochs. The template is a two-parameter Kalman filter: Update
 * corrects its level and slope, and Weight turns the distance of a measurement from it into a
 * factor.
 */
#include "matchedrtk/engine/HdSlipDetector.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "common/framer/RecModule.h"

HdSlipDetector::HdSlipDetector() : m_Threshold(0.05), m_Window(300) { Reset(); }

void HdSlipDetector::Reset()
{
    // A zero time marks a missing sample, which CheckDdTec tests for. The threshold and the window
    // keep their values.
    std::memset(m_LastTime, 0, sizeof m_LastTime);
    std::memset(m_LastValue, 0, sizeof m_LastValue);
    std::memset(m_PrevTime, 0, sizeof m_PrevTime);
    std::memset(m_PrevValue, 0, sizeof m_PrevValue);
}

void HdSlipDetector::Detect(HdBitSet& out, const HdBitSet& S, const double* values, double t)
{
    out.Clear();
    int j = 0;
    for (int k = 0; k < HD_SAT_FLAGS; ++k) {
        if (!S.Has(k)) continue;
        const double y = values[j++];
        // After a gap of m_Window seconds or more the values are not compared, so a satellite that
        // returns is not reported for its first sample. A difference equal to the threshold counts
        // as a slip.
        if (std::fabs(m_LastTime[k] - t) < m_Window && std::fabs(y - m_LastValue[k]) >= m_Threshold) {
            out.Set(k);
            TraceMsg("%12.3lf: sv %2d slips: %12.4lf", std::fmod(t, kSecondsPerWeek_s), k + 1,
                     y - m_LastValue[k]);
        }
        m_PrevTime[k] = m_LastTime[k];
        m_PrevValue[k] = m_LastValue[k];
        // The history moves on even after a slip, so a single step is reported once and the new
        // level becomes the reference.
        m_LastTime[k] = t;
        m_LastValue[k] = y;
    }
}

void HdSlipDetector::CheckDdTec(HdBitSet& out, const HdBitSet& S, const double* pred,
                                const uint8_t* refs, const HdEpochStamp& t1,
                                const HdEpochStamp& t2) const
{
    out.Clear();
    const double s1 = t1.week * kSecondsPerWeek_s + t1.ms / 1000.0;
    const double s2 = t2.week * kSecondsPerWeek_s + t2.ms / 1000.0;
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        const int r = refs[sys];
        if (r > HD_SAT_FLAGS - 1) continue;
        // The two stored samples must span the interval asked for: the latest exactly at t2, the
        // one before no later than t1.
        if (!(m_LastTime[r] == s2 && s1 >= m_PrevTime[r] && m_PrevTime[r] != 0.0)) continue;
        const double Dr = m_LastValue[r] - m_PrevValue[r];
        const HdCarrierRow& row = HdCarrierTable[sys];
        for (int k = row.firstSat - 1; k <= row.lastSat - 1; ++k) {
            if (!S.Has(k)) continue;
            // pred is packed over the whole of S, so the rank is taken in S and not within the
            // system.
            const int p = S.Rank(k);
            if (!(m_LastTime[k] == s2 && s1 > m_PrevTime[k] && m_PrevTime[k] != 0.0)) continue;
            const double u = (m_LastValue[k] - m_PrevValue[k]) - Dr - pred[p];
            // The bound grows with the time between the samples: 10 s at the threshold 0.05 allow
            // a change below 0.5.
            const double bound = (m_LastTime[k] - m_PrevTime[k]) * m_Threshold;
            if (std::fabs(u) >= bound) {
                out.Set(k);
                TraceMsg("change of DD TEC is too large %.4lf than threshold:%.4lf", u, bound);
            }
        }
    }
}

// ---------------------------------------------------------------------------
namespace {
// Rows: d <= 0, d > 0; the leading 1 of each row is the constant term.
const double kSnrPoly[2][4] = {
    {1.0, 0.0, 0.03, 1.0 / 1500.0},
    {1.0, 0.0, -1.0 / 1200.0, 1.0 / 54000.0},
};

double Clamp30(double d) { return d < -30.0 ? -30.0 : (d > 30.0 ? 30.0 : d); }

// The two branches meet at 60 degrees, where -60 / 30 is -2; above that the term stays constant.
double ElevationTerm(double elDeg) { return elDeg > 60.0 ? std::exp(-2.0) : std::exp(-elDeg / 30.0); }
}  // namespace

double HdSnrWeight(double d)
{
    d = Clamp30(d);
    // Both cubics give 1 at d = 0, so the change of row causes no step. At d = -30 the factor is 1
    // + 27 - 18 = 10, at d = 30 it is 1 - 0.75 + 0.5 = 0.75.
    const double* c = kSnrPoly[d <= 0.0 ? 0 : 1];
    return 1.0 + c[1] * d + c[2] * d * d + c[3] * d * d * d;
}

HdSnrTmplt::HdSnrTmplt(double A, double B) : m_x(2, 2), m_P(2, 2, 4) { Reset(A, B); }

void HdSnrTmplt::Reset(double A, double B)
{
    m_x[0] = A;
    m_x[1] = B;
    m_P.Clear();
    m_P(0, 0) = 1e-4;
    m_P(1, 1) = 1e-4;
}

double HdSnrTmplt::Template(double elDeg) const { return m_x[0] - m_x[1] * ElevationTerm(elDeg); }

int HdSnrTmplt::Update(double elDeg, double snr)
{
    const double g = ElevationTerm(elDeg);
    const double pred = m_x[0] - m_x[1] * g;
    // A value more than 30 below the template is refused with the filter unchanged. Values above
    // it are not gated.
    if (pred - snr > 30.0) return 0;
    const double h0 = 1.0, h1 = -g;
    // P h'
    const double ph0 = m_P(0, 0) * h0 + m_P(0, 1) * h1;
    const double ph1 = m_P(1, 0) * h0 + m_P(1, 1) * h1;
    // The 1.0 is the measurement variance; it also keeps the divisor away from zero.
    const double S = h0 * ph0 + h1 * ph1 + 1.0;
    const double k0 = ph0 / S, k1 = ph1 / S;
    const double e = snr - pred;
    m_x[0] += k0 * e;
    m_x[1] += k1 * e;
    // P -= k (h P); h P = (P h')' for a symmetric P
    const double hp0 = ph0, hp1 = ph1;
    m_P(0, 0) -= k0 * hp0;
    m_P(0, 1) -= k0 * hp1;
    m_P(1, 0) -= k1 * hp0;
    m_P(1, 1) -= k1 * hp1;
    // The limits act on the parameters alone, and the covariance stays as the update left it.
    if (m_x[0] < 45.0) m_x[0] = 45.0;
    if (m_x[0] > 55.0) m_x[0] = 55.0;
    if (m_x[1] < 15.0) m_x[1] = 15.0;
    if (m_x[1] > 25.0) m_x[1] = 25.0;
    return 1;
}

std::pair<double, double> HdSnrTmplt::Weight(double elDeg, double snr) const
{
    const double d = Clamp30(snr - Template(elDeg));
    return {HdSnrWeight(d), d};
}
