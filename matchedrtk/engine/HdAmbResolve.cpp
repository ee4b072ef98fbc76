// Integer ambiguity resolution of the RTK Kalman filter: ratio threshold,
// integer search of a candidate set, fix checks and the per-epoch decision.
#include <cmath>
#include <cstring>

#include "matchedrtk/engine/HdKalmanFilter.h"
#include "common/framer/RecModule.h"
#include "common/util/MathConstants.h"

namespace {
// Stack arrays in the search and in the leave-one-out checks are sized by this limit, so code that
// fills them must refuse the 65th ambiguity first. It equals the default maxAmb of HdARSearch;
// raising one without the other would let a set through here that the search has no storage for.
constexpr uint32_t kMaxAmb = 64;

// Quintic polynomials of the ratio threshold, c0..c5 per row.
const double HdRatioPolyTable[25][6] = {
    {-2.0, 0.07000000000001, 0.36249999999999, -0.23958333333333, 0.0625, -0.00541666666667},
    {-1.5, -1.11416666666664, 2.01041666666662, -1.13958333333331, 0.26458333333333, -0.02125},
    {-1.0, -1.67499999999997, 2.45833333333328, -1.30208333333331, 0.29166666666666, -0.02291666666667},
    {-0.5, -2.2458333333333, 2.92708333333328, -1.47916666666664, 0.32291666666666, -0.025},
    {0.0, -1.48166666666665, 1.6208333333333, -0.80416666666665, 0.17916666666666, -0.01416666666667},
    {-1.25, -1.51833333333331, 2.15416666666663, -1.11249999999998, 0.24583333333333, -0.01916666666667},
    {-1.0, -1.46499999999998, 2.0333333333333, -1.01874999999998, 0.21666666666666, -0.01625},
    {-0.5, -2.08833333333331, 2.60833333333329, -1.26666666666665, 0.26666666666666, -0.02},
    {0.0, -2.93999999999997, 3.62083333333328, -1.78124999999997, 0.37916666666666, -0.02875},
    {0.5, -0.625, 0.125, 0.0, 0.0, 0.0},
    {-1.0, -1.80833333333331, 2.70416666666661, -1.44166666666664, 0.32083333333333, -0.025},
    {-0.5, -2.00333333333331, 2.43749999999996, -1.15416666666665, 0.2375, -0.0175},
    {0.5, -3.70583333333331, 3.82291666666662, -1.67083333333331, 0.32708333333333, -0.02333333333333},
    {1.0, -4.28666666666659, 6.81249999999987, -3.82083333333326, 0.86249999999998, -0.0675},
    {2.0, -2.25916666666662, 3.42708333333325, -2.14791666666662, 0.52291666666666, -0.04291666666667},
    {-1.0, -1.59999999999998, 2.30833333333329, -1.20416666666664, 0.26666666666666, -0.02083333333333},
    {-0.5, -1.98333333333331, 2.3958333333333, -1.12499999999998, 0.22916666666666, -0.01666666666667},
    {0.0, -2.55416666666665, 2.86458333333329, -1.30208333333331, 0.26041666666666, -0.01875},
    {1.0, -2.59999999999997, 2.68749999999995, -1.37499999999997, 0.31249999999999, -0.025},
    {1.5, 0.16249999999998, -1.6770833333333, 0.94791666666665, -0.19791666666666, 0.01458333333333},
    {-0.5, -2.01333333333331, 2.4583333333333, -1.16874999999998, 0.24166666666666, -0.01791666666667},
    {0.0, -1.33416666666666, 1.32291666666665, -0.60624999999999, 0.12708333333333, -0.00958333333333},
    {1.0, -2.18333333333333, 1.66666666666666, -0.56249999999999, 0.08333333333333, -0.00416666666667},
    {3.0, -7.0124999999999, 9.69791666666648, -5.27083333333323, 1.17708333333331, -0.09166666666666},
    {5.0, -4.13333333333327, 4.83333333333323, -2.81249999999994, 0.66666666666665, -0.05416666666667},
};

// Horner evaluation without a range check: row must be 0 to 24, and the callers that clamp v keep
// it in 0 to 5. Row 0 gives -2.0 at v = 0 and -0.4 at v = 5, which become thresholds of 2.0 and
// 1.1 once RatioThreshold adds h + 1 (4.0 and 1.5).
double Poly(int row, double v)
{
    const double* c = HdRatioPolyTable[row];
    return c[0] + v * (c[1] + v * (c[2] + v * (c[3] + v * (c[4] + v * c[5]))));
}

bool IsGlo(int s) { return HdSystemOfFlag(s) == 1; }
// BDS satellites of PRN 17 and above.
bool IsBds3(int s) { return s >= 176 && s <= 222; }
// Flags 160 to 175 are the sixteen just below the IsBds3 range, so the two tests never overlap.
bool IsCoreBds(int s) { return s >= 160 && s <= 175; }

// Number of the first k sets that hold s; with one set per slot this is the number of slots a
// satellite is used on.
int CountIn(const HdBitSet* sets, int k, int s)
{
    int c = 0;
    for (int i = 0; i < k; ++i) c += sets[i].Has(s) ? 1 : 0;
    return c;
}

// Only cand is edited directly. The other sets are derived from it and from the fixed satellites,
// so Recompute must follow each change of cand before pos or wmulti is read.
struct ArSets {
    HdBitSet cand[HD_SLOTS];
    HdBitSet w[HD_SLOTS];
    HdBitSet pos, multi, wmulti;
};

// w adds the satellites already fixed and observed to the candidates. A satellite fixed on slot 0
// and still a candidate on slot 1 therefore counts twice in w and enters wmulti, though it is in
// only one candidate set.
void Recompute(ArSets& z, const HdBitSet* fixobs)
{
    z.pos.Clear();
    z.multi.Clear();
    z.wmulti.Clear();
    for (int k = 0; k < HD_SLOTS; ++k) {
        z.w[k] = z.cand[k];
        z.w[k].Or(fixobs[k]);
        z.pos.Or(z.cand[k]);
    }
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (CountIn(z.cand, HD_SLOTS, s) >= 2) z.multi.Set(s);
        if (CountIn(z.w, HD_SLOTS, s) >= 2) z.wmulti.Set(s);
    }
}

// Counts ambiguities, not satellites: one satellite that is a candidate on two slots adds two.
// This is the number to hold against kMaxAmb, whereas pos.Count() is the number of satellites.
int CandAmbCount(const HdBitSet* cand)
{
    return cand[0].Count() + cand[1].Count() + cand[2].Count();
}

// Clears the candidates for which keep(slot, satellite) is false. It can only shrink the sets, and
// it leaves the derived sets of ArSets stale until Recompute runs.
template <typename F>
void KeepIf(HdBitSet* cand, F keep)
{
    for (int k = 0; k < HD_SLOTS; ++k)
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (cand[k].Has(s) && !keep(k, s)) cand[k].Reset(s);
}

// Squared distance of the first three states, the position. Limits compared with it are squared
// metres: 0.1 stands for about 0.32 m and 0.3 for about 0.55 m.
double Dist2(const HdVector& a, const HdVector& b)
{
    double d = 0.0;
    for (uint32_t i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

// The candidate ambiguities of satellite s (drop) and all others (keep);
// false when s has none.
bool SplitBySatellite(const HdArRecord& rec, const HdBitSet* cand, int s, uint32_t* keep, uint32_t& nk,
                      uint32_t* drop, uint32_t& nd)
{
    nk = nd = 0;
    for (uint32_t i = 0; i < rec.n; ++i) {
        // The indices written are positions in the record, not state indices, and both lists stay
        // ascending, with nk + nd equal to rec.n.
        if (rec.sat[i] == s && cand[rec.slot[i]].Has(s)) drop[nd++] = i;
        else keep[nk++] = i;
    }
    return nd != 0;
}

}  // namespace

HdArRecord::HdArRecord()
    : fixed(0, kMaxAmb), Qa(kMaxAmb * kMaxAmb), a(0, kMaxAmb), Qpa(3 * kMaxAmb), Gp(3 * kMaxAmb)
{
}

// ---------------------------------------------------------------------------
double HdKalmanFilter::DaytimeFactor()
{
    // The first three states are the offset from the base, so the base coordinates are added to
    // get an earth-centred position.
    HdCoord ecef(m_BaseCoord[0] + m_X[0], m_BaseCoord[1] + m_X[1], m_BaseCoord[2] + m_X[2]);
    // A position within a metre of the earth's centre means no usable coordinates; 0.0 then
    // selects the r + 5 rows alone in the thresholds.
    if (ecef.Norm() < 1.0) return 0.0;
    HdCoord geo;
    HdToGeodetic(ecef, geo);
    m_LocalDay.SetPosition(geo.x * 180.0 / kPi, geo.y * 180.0 / kPi);
    int32_t mjd = 0;
    double sod = 0.0;
    HdGpsTime t;
    t.week = m_EpochTime.week;
    t.sow = m_EpochTime.ms / 1000.0;
    GpsToMjd(t, &mjd, &sod);
    double f = m_LocalDay.DaylightFactor(mjd, sod);
    // Written as a negated comparison so that a NaN also ends up as 0.0; the result stays in 0 to
    // 1 and can be used directly as a blend weight.
    if (!(f >= 0.0)) f = 0.0;
    if (f > 1.0) f = 1.0;
    return f;
}

double HdKalmanFilter::RatioThreshold(int n, double ageMs)
{
    // Blends threshold A with threshold S by baseline length, lets an S-side excess fade with
    // filter age, and adds e for few satellites. Example: level 0, n = 5, t = 0, half the maximum
    // baseline, age 150 s: A = 2.0, S = 2.75, blend 2.375, faded halfway to 2.1875, plus e = 0.5
    // gives 2.6875.
    const double L = BaselineLength() / 1000.0;
    const double Lmax = m_Options.maxArBaselineKm;
    double e = 0.0;
    // The surcharge falls as satellites are added: 2.0 for one, 0.5 for both four and five, 0.25
    // for six and nothing from seven on.
    if (n <= 4) e = (5 - n) / 2.0;
    else if (n <= 6) e = (7 - n) / 4.0;
    int g = m_Options.reliabilityLevel;
    // This engine works one reliability level higher, and at least at level 2. The clamp on the
    // next line keeps r in 0 to 4, so level 4 raised to 5 still reads row 4 and the later offsets
    // of 5 and 10 stay within their own blocks of the table.
    if (m_QcEngine == 1) g = g > 1 ? g + 1 : 2;
    const int r = g < 0 ? 0 : (g > 4 ? 4 : g);
    const double t = DaytimeFactor();
    // The polynomials are evaluated on 0 to 5 only. Up to five satellites share v = 0, and from
    // ten on v stays 5, because a quintic beyond its interval would grow quickly.
    double v = n - 5;
    if (v < 0) v = 0;
    if (v > 5) v = 5;
    const double h = (6.0 - v) / 2.0;
    const double A = Poly(r, v) + h + 1.0;
    const double S = (1.0 - t) * (Poly(r + 5, v) + h + 1.0) + t * (Poly(r + 10, v) + h + 1.0);
    // A non-positive limit gives full weight to A without dividing by zero, and a baseline beyond
    // the limit, possible when the limit is waived, must not extrapolate the blend.
    double w = Lmax > 0.0 ? L / Lmax : 1.0;
    if (L < 0.0) w = 0.0;
    if (L > Lmax) w = 1.0;
    double T = A * w + S * (1.0 - w);
    // Only a threshold above A fades, reaching A after 300,000 ms; one already at or below A is
    // left alone. A negative age counts as zero.
    if (T > A) {
        double q = ageMs / 300000.0;
        if (q < 0.0) q = 0.0;
        if (q > 1.0) q = 1.0;
        T = q * A + (1.0 - q) * T;
    }
    return T + e;
}

double HdKalmanFilter::RatioThresholdRow(int row, int n) const
{
    // Here n is used directly as the polynomial argument, without the n - 5 shift and the clamping
    // of RatioThreshold; an unknown row gives 0.0.
    if (row < 0 || row > 24) return 0.0;
    return Poly(row, n) + (6 - n) / 2.0 + 1.0;
}

void HdKalmanFilter::RatioThresholdPair(int n, int flag, double* out1, double* out2)
{
    // Uses the same level and v as RatioThreshold but returns the unblended parts, without
    // baseline weight, ageing or the surcharge for few satellites. With flag set, S moves to the
    // first output and the second comes from the rows at r + 15 and r + 20, blended by daylight in
    // the same way.
    int g = m_Options.reliabilityLevel;
    if (m_QcEngine == 1) g = g > 1 ? g + 1 : 2;
    const int r = g < 0 ? 0 : (g > 4 ? 4 : g);
    const double t = DaytimeFactor();
    double v = n - 5;
    if (v < 0) v = 0;
    if (v > 5) v = 5;
    const double h = (6.0 - v) / 2.0;
    const double A = Poly(r, v) + h + 1.0;
    const double S = (1.0 - t) * (Poly(r + 5, v) + h + 1.0) + t * (Poly(r + 10, v) + h + 1.0);
    if (!flag) {
        *out1 = A;
        *out2 = S;
    } else {
        *out1 = S;
        *out2 = (1.0 - t) * (Poly(r + 15, v) + h + 1.0) + t * (Poly(r + 20, v) + h + 1.0);
    }
}

// ---------------------------------------------------------------------------
int HdKalmanFilter::SearchAmbiguities(const HdMatrix& rot, const HdBitSet* cand, double* ratio,
                                      double* threshold, HdMatrix& P, HdVector& x, HdArRecord& rec)
{
    // Works in place on x and P, so callers pass copies. Returns 0 when there is nothing to search
    // or a step fails, and 1 when the ratio and threshold can be compared; a return of 1 does not
    // mean that the ratio passed.
    const uint32_t N = x.Length();
    // Searched and kept state indices, in state order.
    uint32_t ia[kMaxAmb];
    uint32_t ib[HD_MAX_STATES];
    uint32_t na = 0, nb = 0;
    const uint32_t amb0 = AmbStart(0);
    // The states ahead of the ambiguities are always kept, and they come first in ib. Rows 0 to 2
    // of m_Qba, m_G and m_Vb are therefore the position, which the record and the candidate choice
    // rely on.
    for (uint32_t i = 0; i < amb0 && i < N; ++i) ib[nb++] = i;
    rec.n = 0;
    for (int k = 0; k < HD_SLOTS; ++k) {
        uint32_t idx = AmbStart(k);
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            // Only satellites in m_AmbSet own a state, so idx advances for those alone. With
            // satellites 3, 7 and 9 in slot 0 the indices are AmbStart(0), +1 and +2. An ambiguity
            // that is already fixed goes into neither list but must still advance idx, or each
            // later state would be misread.
            if (!m_AmbSet[k].Has(s)) continue;
            if (!m_FixedSet[k].Has(s)) {
                if (cand[k].Has(s)) {
                    if (na >= kMaxAmb) return 0;
                    rec.slot[na] = static_cast<uint8_t>(k);
                    rec.sat[na] = static_cast<uint8_t>(s);
                    ia[na++] = idx;
                } else {
                    ib[nb++] = idx;
                }
            }
            ++idx;
        }
    }
    rec.n = na;
    *ratio = 1.0;
    *threshold = 2.0;
    if (na == 0) return 0;

    rec.a.SetSize(na);
    rec.fixed.SetSize(na);
    for (uint32_t i = 0; i < na; ++i) {
        rec.a[i] = x[ia[i]];
        rec.fixed[i] = std::floor(rec.a[i] + 0.5);
    }
    // Rounding leaves at most about half a cycle, so this test catches NaN and infinite values. It
    // returns 1 with ratio 1.0 under threshold 2.0 and x and P untouched: a search that did not
    // pass, not an error.
    for (uint32_t i = 0; i < na; ++i)
        if (!(std::fabs(rec.a[i] - rec.fixed[i]) <= 1.0)) return 1;

    rec.Qa.SetSize(na, na);
    for (uint32_t i = 0; i < na; ++i)
        for (uint32_t j = 0; j < na; ++j) rec.Qa(i, j) = P(ia[i], ia[j]);
    m_Qba.SetSize(nb, na);
    for (uint32_t i = 0; i < nb; ++i)
        for (uint32_t j = 0; j < na; ++j) m_Qba(i, j) = P(ib[i], ia[j]);
    // The inverse serves twice: as the weight matrix of the integer search, and to form the gain G
    // = Qba Qa^-1 that carries a change of the ambiguities over to the kept states.
    if (!HdMatrixInverse(m_Qai, rec.Qa)) return 0;
    HdMatrixMul(m_G, m_Qba, m_Qai);  // nb x na

    const uint32_t want = m_Options.knownBaselineMode
                              ? static_cast<uint32_t>(m_Options.knownBaselineCandidates > 0 ? m_Options.knownBaselineCandidates : 4)
                              : 4u;
    // The capacity only changes when the known-baseline options do, so Resize is skipped in the
    // usual case.
    if (m_ArSearch.Capacity() != want && !m_ArSearch.Resize(want)) return 0;
    // A fresh search each time: stored candidates of an earlier search must
    // not take part in this one.
    m_ArSearch.Clear();
    double r = 1.0;
    if (!m_ArSearch.Lambda(m_Qai, rec.a, &r)) return 0;
    *ratio = r;

    // Threshold by the number of satellites searched and the geometry held.
    HdBitSet any;
    // A satellite searched on several slots counts once here, and one is added to the count. The
    // age handed over is the time since the filter started, in milliseconds.
    for (int k = 0; k < HD_SLOTS; ++k) any.Or(cand[k]);
    double T = RatioThreshold(any.Count() + 1,
                              m_EpochTime.Seconds() * 1000.0 - m_FilterStartTime.Seconds() * 1000.0);
    HdBitSet B[HD_SLOTS];
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet ph;
        PhaseSatellites(ph, k);
        // B joins the satellites already fixed and still observed with those being searched; nD
        // counts the ones on at least two slots and nN those on at least one.
        B[k] = m_FixedSet[k];
        B[k].And(ph);
        B[k].Or(cand[k]);
    }
    int nD = 0, nN = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        const int c = CountIn(B, HD_SLOTS, s);
        if (c >= 2) ++nD;
        if (c >= 1) ++nN;
    }
    // With at most three satellites on two slots the integers are weakly determined, so an
    // ordinary search must clear a much higher ratio. For T = 2.0 and nN = 6: 2.0 * 1.8 = 3.6,
    // then (3.6 + 1) * 2 = 9.2. State 2, a lane solution, gets a milder rise, and state 3, the
    // cross-check, none.
    if (nD <= 3) {
        const int st = m_Options.arState;
        if (st != 2 && st != 3) {
            T *= 1.8;
            if (nN <= 7) T = (T + 1.0) * (8 - nN);
        } else if (st == 2) {
            if (m_Options.reliabilityLevel > 2) T *= 1.5;
            if (T < 1.5) T = 1.5;
        }
    }
    // Many satellites earn a lower threshold, by at most 20 percent and not below 1.5. With nN =
    // 20 and nD = 18 the excess is 8, and 8 * 0.025 = 0.2 gives a factor of 0.8 on a base ring and
    // 0.9 otherwise.
    if (nD + nN > 30 || nN > 25) {
        double excess, step;
        if (nN <= 25) {
            excess = nN + nD - 30;
            step = 0.025;
        } else {
            excess = nN - 25;
            step = 0.05;
        }
        float f = static_cast<float>(1.0 - excess * step * (m_BaseRingMode == 1 ? 1.0 : 0.5));
        if (f < 0.8f) f = 0.8f;
        T *= f;
        if (T < 1.5) T = 1.5;
    }
    *threshold = T;

    // Float-to-position gain rows for the candidate choice and the record.
    rec.Qpa.SetSize(3, na);
    rec.Gp.SetSize(3, na);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < na; ++j) {
            rec.Qpa(i, j) = m_Qba(i, j);
            rec.Gp(i, j) = m_G(i, j);
        }
    const HdArCandidate* best = m_ArSearch.BestCandidate();
    if (m_Options.knownBaselineMode) {
        // For the candidate choice dpos temporarily holds the float position; it is overwritten
        // further down with the shift the fix makes, which is the meaning the leave-one-out check
        // expects.
        for (uint32_t i = 0; i < 3; ++i) rec.dpos[i] = x[i];
        best = SelectArrowCandidate(rot, rec, ratio);
    }
    if (!best) return 0;
    for (uint32_t i = 0; i < na; ++i) rec.fixed[i] = best->amb[i];

    // Conditional solution of the kept states.
    m_Vd.SetSize(na);
    // The fix conditions the kept states on the integers: x_b - G (a - z), with covariance Q_b - G
    // Q_ab. All products are formed in scratch matrices before x or P is written, since both sides
    // read the old values.
    for (uint32_t i = 0; i < na; ++i) m_Vd[i] = rec.a[i] - rec.fixed[i];
    HdMatrixMul(m_Vb, m_G, m_Vd);  // nb
    HdMatrixMulTransB(m_W1, m_G, m_Qba);  // nb x nb
    // dpos is the amount subtracted from the float position, so the fixed position is the float
    // one minus dpos. LeaveOneOutStands depends on this sign.
    for (uint32_t i = 0; i < 3; ++i) rec.dpos[i] = i < nb ? m_Vb[i] : 0.0;
    m_Qb.SetSize(nb, nb);
    for (uint32_t i = 0; i < nb; ++i)
        for (uint32_t j = 0; j < nb; ++j) m_Qb(i, j) = P(ib[i], ib[j]) - m_W1(i, j);
    for (uint32_t i = 0; i < nb; ++i) x[ib[i]] -= m_Vb[i];
    for (uint32_t i = 0; i < na; ++i) x[ia[i]] = rec.fixed[i];
    for (uint32_t i = 0; i < nb; ++i)
        for (uint32_t j = 0; j < nb; ++j) P(ib[i], ib[j]) = m_Qb(i, j);
    // A fixed ambiguity is a known integer, so its variance and its covariance with all N states
    // become zero.
    for (uint32_t i = 0; i < na; ++i)
        for (uint32_t j = 0; j < N; ++j) {
            P(ia[i], j) = 0.0;
            P(j, ia[i]) = 0.0;
        }
    return 1;
}

const HdArCandidate* HdKalmanFilter::SelectArrowCandidate(const HdMatrix& rot, const HdArRecord& rec,
                                                          double* ratio)
{
    // Picks the stored candidate whose position best matches a baseline of known length. The
    // returned pointer refers to an entry of m_ArSearch, which the next search reuses, so the
    // caller copies the integers at once.
    const double L0 = m_Options.knownBaselineLength;
    const double sg = m_Options.knownBaselineSigma * m_Options.knownBaselineSigmaScale;
    // d is the tolerance on the length, and dv, the tolerance on the height, adds the rise allowed
    // by the largest tilt. With L0 = 10 m, no sigma and 5 degrees, d is about 0.020 m and dv about
    // 0.892 m.
    const double d = std::sqrt((0.02 + 1e-6 * L0) * (0.02 + 1e-6 * L0) + sg * sg);
    const double dv = d + std::fabs(std::sin(m_Options.knownBaselineMaxAngle * kPi / 180.0)) * L0;
    const HdArCandidate* searchBest = m_ArSearch.BestCandidate();
    const HdArCandidate* best = nullptr;
    const HdArCandidate* second = nullptr;
    int found = 0;
    // The candidates are not taken to be sorted, so best and second are tracked by distance among
    // those that satisfy the geometry.
    for (uint32_t c = 0; c < m_ArSearch.Count(); ++c) {
        const HdArCandidate& cand = m_ArSearch.Candidate(c);
        double b[3];
        for (uint32_t i = 0; i < 3; ++i) {
            double s = 0.0;
            // The same conditional step as in SearchAmbiguities, for the position only, which
            // gives each candidate's baseline without a full update of the state.
            for (uint32_t j = 0; j < rec.n; ++j) s += rec.Gp(i, j) * (rec.a[j] - cand.amb[j]);
            b[i] = rec.dpos[i] - s;
        }
        const double len = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // The third row of rot projects the baseline onto the vertical; without a 3-row rotation
        // up is 0.0 and the height test has no effect.
        const double up = rot.Rows() == 3 ? rot(2, 0) * b[0] + rot(2, 1) * b[1] + rot(2, 2) * b[2] : 0.0;
        TraceMsg("Arrow search:%8.3lf %8.3lf %8.3lf: %8.3lf (%6.3lf) %8.3lf (%6.3lf)", b[0], b[1], b[2],
                 len - L0, d, up, dv);
        if (std::fabs(len - L0) > d || std::fabs(up) > dv) continue;
        ++found;
        if (!best || cand.distance < best->distance) {
            second = best;
            best = &cand;
        } else if (!second || cand.distance < second->distance) {
            second = &cand;
        }
    }
    TraceMsg("Arrow: %d points found", found);
    const HdArCandidate* chosen;
    // With two or more fitting candidates the ratio is taken among them alone; a single one has no
    // rival and gets 99.0. With none, the search's own best is returned with ratio 1.0, so the
    // geometry gives it no support.
    if (found >= 2) {
        chosen = best;
        *ratio = best->distance > 0.0 ? second->distance / best->distance : 1.0;
    } else if (found == 1) {
        chosen = best;
        *ratio = 99.0;
    } else {
        chosen = searchBest;
        *ratio = 1.0;
    }
    // If the geometry prefers integers other than the best of the unconstrained search, the two
    // disagree and the ratio drops back to 1.0. A lone fit thus keeps its 99.0 only when it is
    // also the search's best.
    if (chosen && searchBest && std::memcmp(chosen->amb, searchBest->amb, sizeof(int32_t) * rec.n) != 0)
        *ratio = 1.0;
    return chosen;
}

int HdKalmanFilter::CheckFixFloatCompatible(const HdVector& xf) const
{
    // Returns 1 on a conflict and 0 on agreement. Each axis may move by five sigma, but by 0.5 m
    // while sigma is under 0.1: sigma 0.08 allows 0.5 m, sigma 0.2 allows 1.0 m. m_X must still
    // hold the float state, so this has to run before the fix is taken.
    for (uint32_t i = 0; i < 3; ++i) {
        const double d = xf[i] - m_X[i];
        const double s = std::sqrt(m_P(i, i));
        const double lim = s < 0.1 ? 0.5 : 5.0 * s;
        if (std::fabs(d) > lim) {
            TraceMsg("Fix-Float solution compatible check failed!");
            return 1;
        }
    }
    return 0;
}

// Leave-one-out check of a fix: for each low satellite searched, the float
// position and its own ambiguities as the other fixed ambiguities alone would
// move them. Qa less a satellite's rows and columns (keep k, drop d) has the
// inverse A_kk - A_kd A_dd^-1 A_dk, A the inverse of the whole Qa: with A
// taken once, each satellite costs products with its few dropped columns
// instead of an inversion of all that is kept (a first fix of 60 ambiguities
// and 16 low satellites: about a twentieth of the instructions).
bool HdKalmanFilter::VerifyFixLeaveOneOut(const HdArRecord& rec, const HdBitSet* cand)
{
    const uint32_t n = rec.n;
    HdBitSet any;
    for (int k = 0; k < HD_SLOTS; ++k) any.Or(cand[k]);
    bool inverted = false;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        // Only satellites at 45 degrees or lower are left out in turn. When none is searched that
        // low, the check passes without inverting anything.
        if (!any.Has(s) || m_ElevDeg[s] > 45.0) continue;
        uint32_t keep[kMaxAmb], drop[kMaxAmb];
        uint32_t nk = 0, nd = 0;
        if (!SplitBySatellite(rec, cand, s, keep, nk, drop, nd)) continue;
        // With one satellite searched, nothing remains to predict it from, and the check fails;
        // DecideFix skips the check in that case.
        if (nk == 0) return false;
        if (!inverted) {
            // A in m_W2 and w = A v in m_Va, v the fixed less the float
            // ambiguities; a Qa that does not invert is checked satellite by
            // satellite on what is kept.
            if (!HdMatrixInverse(m_W2, rec.Qa)) return VerifyFixLeaveOneOutDirect(rec, cand);
            m_Vd.SetSize(n);
            for (uint32_t i = 0; i < n; ++i) m_Vd[i] = rec.fixed[i] - rec.a[i];
            HdMatrixMul(m_Va, m_W2, m_Vd);
            inverted = true;
        }
        // m_W2 and m_Va must survive the whole loop, since they are computed once; m_W1 and m_Qai
        // are the only shared matrices each pass may overwrite.
        const HdMatrix& A = m_W2;
        // u = A_kk v_k (and A_dk v_k) from w less the dropped columns' part.
        double u[kMaxAmb];
        for (uint32_t i = 0; i < n; ++i) {
            double t = m_Va[i];
            for (uint32_t q = 0; q < nd; ++q) t -= A(i, drop[q]) * m_Vd[drop[q]];
            u[i] = t;
        }
        // z = A_dd^-1 u_d; a singular A_dd is a kept part that does not invert.
        m_W1.SetSize(nd, nd);
        for (uint32_t p = 0; p < nd; ++p)
            for (uint32_t q = 0; q < nd; ++q) m_W1(p, q) = A(drop[p], drop[q]);
        if (!HdMatrixInverse(m_Qai, m_W1)) return false;
        double z[kMaxAmb];
        for (uint32_t p = 0; p < nd; ++p) {
            double t = 0.0;
            for (uint32_t q = 0; q < nd; ++q) t += m_Qai(p, q) * u[drop[q]];
            z[p] = t;
        }
        // Va = u_k - A_kd z on the kept ambiguities, then the shifts it makes.
        double va[kMaxAmb];
        // Check with Qa = [2 1; 1 2], the second ambiguity dropped and v = 1 for the first: A = [2
        // -1; -1 2] / 3, u = (2/3, -1/3), z = -1/2, so va = 2/3 - 1/6 = 1/2, which is v / Qa(0,0)
        // as a direct inversion of the kept part gives.
        for (uint32_t j = 0; j < nk; ++j) {
            double t = u[keep[j]];
            for (uint32_t q = 0; q < nd; ++q) t -= A(keep[j], drop[q]) * z[q];
            va[j] = t;
        }
        double vb[3 + kMaxAmb];
        // The covariances of the position and of the dropped ambiguities with the kept ones turn
        // va into the shifts that the kept integers imply for both.
        for (uint32_t i = 0; i < 3 + nd; ++i) {
            double t = 0.0;
            for (uint32_t j = 0; j < nk; ++j) t += (i < 3 ? rec.Qpa(i, keep[j]) : rec.Qa(drop[i - 3], keep[j])) * va[j];
            vb[i] = t;
        }
        if (!LeaveOneOutStands(rec, drop, nd, vb)) return false;
    }
    return true;
}

// The shifts of one satellite left out (vb: the position's three, then its
// dropped ambiguities'): too large a move of either fails the fix.
bool HdKalmanFilter::LeaveOneOutStands(const HdArRecord& rec, const uint32_t* drop, uint32_t nd, const double* vb) const
{
    // Failures are collected rather than returned at once, so that each ambiguity that is off gets
    // its trace line.
    bool bad = false;
    for (uint32_t i = 0; i < nd; ++i) {
        // own is the move from float to fixed of a dropped ambiguity, and vb the move the other
        // satellites predict for it; a difference above 3.0 contradicts the fix.
        const double own = rec.fixed[drop[i]] - rec.a[drop[i]];
        if (std::fabs(own - vb[3 + i]) > 3.0) {
            TraceMsg("L%d Ambiguity shift  %5.2lf", rec.slot[drop[i]] + 1, own - vb[3 + i]);
            bad = true;
        }
    }
    // vb uses fixed less float and dpos float less fixed, so the sum is the difference of the two
    // position shifts. If the fix moves x by +0.20 m, dpos is -0.20, and a leave-one-out shift of
    // 0.15 leaves -0.05 m. Over 0.15 m in total fails.
    const double dx = vb[0] + rec.dpos[0], dy = vb[1] + rec.dpos[1], dz = vb[2] + rec.dpos[2];
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dist > 0.15 || bad) {
        TraceMsg("Too large shift in position  delta XYZ = %5.2lf %5.2lf %5.2lf diff = %5.2lf", dx, dy, dz, dist);
        return false;
    }
    return true;
}

// The same check with the kept part of Qa inverted for each satellite.
bool HdKalmanFilter::VerifyFixLeaveOneOutDirect(const HdArRecord& rec, const HdBitSet* cand)
{
    HdBitSet any;
    for (int k = 0; k < HD_SLOTS; ++k) any.Or(cand[k]);
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!any.Has(s) || m_ElevDeg[s] > 45.0) continue;
        uint32_t keep[kMaxAmb], drop[kMaxAmb];
        uint32_t nk = 0, nd = 0;
        if (!SplitBySatellite(rec, cand, s, keep, nk, drop, nd)) continue;
        if (nk == 0) return false;
        // Rows: position rows then the removed ambiguities' rows of Qa.
        m_W1.SetSize(3 + nd, nk);
        for (uint32_t j = 0; j < nk; ++j) {
            for (uint32_t i = 0; i < 3; ++i) m_W1(i, j) = rec.Qpa(i, keep[j]);
            for (uint32_t i = 0; i < nd; ++i) m_W1(3 + i, j) = rec.Qa(drop[i], keep[j]);
        }
        m_W2.SetSize(nk, nk);
        for (uint32_t i = 0; i < nk; ++i)
            for (uint32_t j = 0; j < nk; ++j) m_W2(i, j) = rec.Qa(keep[i], keep[j]);
        if (!HdMatrixInverse(m_Qai, m_W2)) return false;
        m_Vd.SetSize(nk);
        for (uint32_t j = 0; j < nk; ++j) m_Vd[j] = rec.fixed[keep[j]] - rec.a[keep[j]];
        HdMatrixMul(m_Va, m_Qai, m_Vd);
        HdMatrixMul(m_Vb, m_W1, m_Va);
        if (!LeaveOneOutStands(rec, drop, nd, m_Vb.Data())) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
int HdKalmanFilter::ToWideLane(HdVector& x, HdMatrix& P, int direction) const
{
    // Replaces the ambiguity of slots 1 and 2 by its difference from slot 0, for satellites that
    // have both with phase. GLONASS is skipped. Returns 1 if any state was changed.
    if (m_Options.relaxedMode) return 0;
    HdBitSet ph[HD_SLOTS];
    for (int k = 0; k < HD_SLOTS; ++k) PhaseSatellites(ph[k], k);
    int any = 0;
    const uint32_t N = x.Length();
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (HdSystemOfFlag(s) == 1 || HdSystemOfFlag(s) < 0) continue;
        if (!m_AmbSet[0].Has(s) || !ph[0].Has(s)) continue;
        const uint32_t i0 = AmbStart(0) + static_cast<uint32_t>(m_AmbSet[0].Rank(s));
        for (int k = 1; k < HD_SLOTS; ++k) {
            if (!m_AmbSet[k].Has(s) || !ph[k].Has(s)) continue;
            const uint32_t ik = AmbStart(k) + static_cast<uint32_t>(m_AmbSet[k].Rank(s));
            // The mapping is its own inverse because x[i0] never changes: 12 and 9 give 3, and a
            // second call gives 12 - 3 = 9. That is why both directions share this line.
            x[ik] = x[i0] - x[ik];
            if (direction) {
                // The variance of the difference must be taken before the row is overwritten; fabs
                // keeps rounding from leaving it slightly negative. With direction 0 the
                // covariance is not converted back, so only x is usable after the return trip.
                const double dkk = std::fabs(P(ik, ik) + P(i0, i0) - 2.0 * P(ik, i0));
                for (uint32_t j = 0; j < N; ++j) {
                    if (j == ik) continue;
                    const double v = P(i0, j) - P(ik, j);
                    P(ik, j) = v;
                    P(j, ik) = v;
                }
                P(ik, ik) = dkk;
            }
            any = 1;
        }
    }
    return any;
}

int HdKalmanFilter::ToExtraWideLane(HdVector& x, HdMatrix& P, int direction) const
{
    if (m_Options.relaxedMode) return 0;
    HdBitSet ph1, ph2;
    PhaseSatellites(ph1, 1);
    PhaseSatellites(ph2, 2);
    int any = 0;
    const uint32_t N = x.Length();
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (HdSystemOfFlag(s) == 1 || HdSystemOfFlag(s) < 0) continue;
        if (!m_AmbSet[1].Has(s) || !m_AmbSet[2].Has(s) || !ph1.Has(s) || !ph2.Has(s)) continue;
        const uint32_t i1 = AmbStart(1) + static_cast<uint32_t>(m_AmbSet[1].Rank(s));
        const uint32_t i2 = AmbStart(2) + static_cast<uint32_t>(m_AmbSet[2].Rank(s));
        // Here slot 2 is the unchanged partner and the difference is stored in slot 1, so the
        // search runs on slot 1 alone. Values 9 and 7 give -2, and applying it again gives 7 + 2 =
        // 9. As in ToWideLane, direction 0 converts only x.
        x[i1] = x[i2] - x[i1];
        any = 1;
        if (!direction) continue;
        const double d11 = std::fabs(P(i1, i1) + P(i2, i2) - 2.0 * P(i1, i2));
        for (uint32_t j = 0; j < N; ++j) {
            if (j == i1) continue;
            const double v = P(i2, j) - P(i1, j);
            P(i1, j) = v;
            P(j, i1) = v;
        }
        P(i1, i1) = d11;
    }
    return any;
}

bool HdKalmanFilter::ScaleGloAmbiguities(HdVector& x, HdMatrix& P, int direction) const
{
    // Direction 1 turns GLONASS states from lengths into cycles and 0 turns them back, removing or
    // restoring the term m that grows with the wavelength difference from the reference satellite.
    // With l = 0.19, lr = 0.187 and m = 2, x = 1.906 becomes (1.906 - 0.006) / 0.19 = 10. The
    // reference must be unchanged between the two calls for the return to match.
    bool any = false;
    const uint32_t N = x.Length();
    for (int k = 0; k < 2; ++k) {
        const HdGloSdRef& ref = m_GloSdRef[k];
        if (!ref.valid || ref.refSat >= HD_SAT_FLAGS || HdSystemOfFlag(ref.refSat) != 1) continue;
        const double m = ref.filter.value;
        const double lr = m_SatWavelength[ref.refSat][k];
        uint32_t idx = AmbStart(k);
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!m_AmbSet[k].Has(s)) continue;
            // The index advances before satellites of other systems are skipped, since they occupy
            // states in the slot too.
            const uint32_t i = idx++;
            if (HdSystemOfFlag(s) != 1) continue;
            const double l = m_SatWavelength[s][k];
            // A zero wavelength would divide by zero, so the state is left as it is in both
            // directions.
            if (l == 0.0) continue;
            const double f = direction ? 1.0 / l : l;
            if (direction)
                x[i] = (x[i] - (l - lr) * m) / l;
            else
                x[i] = x[i] * l + (l - lr) * m;
            // Row and column: the diagonal takes the factor twice.
            for (uint32_t j = 0; j < N; ++j) {
                P(i, j) *= f;
                P(j, i) *= f;
            }
            any = true;
        }
    }
    return any;
}

bool HdKalmanFilter::ScaleGpsSlot1Ambiguities(HdVector& x, HdMatrix& P, bool up) const
{
    // Multiplies the slot 1 states of flags 0 to 36 by 2 or by 0.5, and their variances by 4 or
    // 0.25. Both factors are powers of two, so going up and down again loses no precision short of
    // overflow or underflow.
    const double f = up ? 2.0 : 0.5;
    bool any = false;
    const uint32_t N = x.Length();
    uint32_t idx = AmbStart(1);
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!m_AmbSet[1].Has(s)) continue;
        const uint32_t i = idx++;
        if (s > 36) continue;
        x[i] *= f;
        for (uint32_t j = 0; j < N; ++j) {
            P(i, j) *= f;
            P(j, i) *= f;
        }
        any = true;
    }
    return any;
}

// ---------------------------------------------------------------------------
void HdKalmanFilter::PhaseSets(HdBitSet* ph, HdBitSet& all) const
{
    all.Clear();
    for (int k = 0; k < HD_SLOTS; ++k) {
        PhaseSatellites(ph[k], k);
        // The union is taken before the GLONASS mask: all counts GLONASS phase even where ph[k]
        // drops it because no single-difference reference is valid for the slot.
        all.Or(ph[k]);
        const bool keepGlo = k < 2 && m_Options.gloSdRefMode && m_GloSdRef[k].valid;
        if (!keepGlo) ph[k].AndMask(HdOtherSystemMasks.row[1]);
    }
}

// What one epoch's resolution carries from stage to stage.
struct HdKalmanFilter::ArWork {
    HdBitSet ph[HD_SLOTS], all;          // satellites with phase, per slot and in all
    HdBitSet fixobs[HD_SLOTS], fixany;   // already fixed and observed
    ArSets z;                            // candidates of the current search
    ArSets first;                        // candidates of the first search
    double baselineKm = 0.0;
    // While set, a solution computed from m_Xr holds GLONASS ambiguities in cycles, and TakeFix
    // must scale them back before they reach the state.
    bool converted = false;              // GLONASS ambiguities scaled in m_Xr
    double best = 1.0, ratio = 1.0, thr = 2.0;
    int searches = 0;
    bool haveSolution = false;
};

int HdKalmanFilter::ResolveAmbiguities(const HdMatrix& rot, double* ratioOut, double* smoothedOut,
                                       double* thresholdOut)
{
    *ratioOut = 1.0;
    *smoothedOut = m_RatioFilter.value;
    *thresholdOut = 2.0;

    // The stages run in a fixed order: choose candidates, search, update the history, decide,
    // cross-check with the lane solutions, and write the state last. The checks compare with the
    // float solution in m_X, so TakeFix must not come earlier. Returns 1 for a fix, 0 for none and
    // -2 for a failed search.
    ArWork a;
    if (!ArWorthTrying(a)) return 0;
    SelectArCandidates(a);
    if (CandAmbCount(a.z.cand) == 0 || ArTooFewSats(a)) {
        // Too few candidates break the arc, so the smoothed ratio and the integer history start
        // over. An epoch refused by ArWorthTrying leaves both as they are.
        m_RatioFilter.Reset(1.0);
        m_FixHistory.Reset();
        return 0;
    }
    const int searched = SearchArSubsets(rot, a);
    if (searched <= 0) return searched;
    a.ratio = a.best;
    *ratioOut = a.ratio;
    *thresholdOut = a.thr;

    int minArc = 5;
    const double smoothed = UpdateArHistory(a, &minArc);
    *smoothedOut = smoothed;
    bool fixStands = DecideFix(a, smoothed, minArc);
    bool laneTaken = false;
    fixStands = WideLaneStage(rot, a, fixStands, &laneTaken);
    ExtraWideLaneStage(rot, a, fixStands, laneTaken);
    if (fixStands && TakeFix(a, smoothed)) return 1;
    TraceMsg("Not Fixed yet. Raw:%6.2lf  Cut:%6.2lf Smth:%6.2lf ARC: %2d OF %2d", a.ratio, a.thr, smoothed,
             static_cast<int>(m_FixHistory.m_Count), m_ArcCount);
    return 0;
}

// Resolution is tried with phase on enough satellites, a settled position
// and a baseline within the limit; sets the elevation mask of the epoch.
bool HdKalmanFilter::ArWorthTrying(ArWork& a)
{
    const HdKfOptions& o = m_Options;
    PhaseSets(a.ph, a.all);
    const int nAll = a.all.Count();
    // At least four satellites with phase are needed, except in static mode, where one is enough.
    if (o.arState == 0 || nAll == 0 || !(nAll > 3 || o.staticMode)) return false;
    if (std::sqrt(m_P(0, 0) + m_P(1, 1) + m_P(2, 2)) > o.arMaxPosSigma) return false;
    const double L = BaselineLength() / 1000.0;
    if (L > o.maxArBaselineKm && !o.noArBaselineLimit && !o.relaxedMode) return false;
    a.baselineKm = L;
    // The mask in degrees follows the baseline in whole kilometres between 10 and 20: 15.7 km
    // gives 15.
    m_ArElevMask = L <= 10.0 ? 10 : (L > 20.0 ? 20 : static_cast<int32_t>(L));
    return true;
}

// Float ambiguities of strong satellites above the mask, not yet fixed; on
// long or old baselines only satellites seen on two slots; GLONASS left out
// while its bias is uncertain and it has fewer than two satellites.
void HdKalmanFilter::SelectArCandidates(ArWork& a)
{
    const HdKfOptions& o = m_Options;
    const double L = a.baselineKm;
    ArSets& z = a.z;
    for (int k = 0; k < HD_SLOTS; ++k) {
        a.fixobs[k] = m_FixedSet[k];
        a.fixobs[k].And(a.ph[k]);
        a.fixany.Or(a.fixobs[k]);
    }
    for (int k = 0; k < HD_SLOTS; ++k) {
        z.cand[k] = m_AmbSet[k];
        // An ambiguity fixed earlier is not searched again; it supports the epoch through fixobs
        // and fixany instead.
        z.cand[k].Minus(m_FixedSet[k]);
        z.cand[k].And(a.ph[k]);
        z.cand[k].And(m_StrongSats[k]);
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (z.cand[k].Has(s) && m_ElevDeg[s] < m_ArElevMask) z.cand[k].Reset(s);
    }
    Recompute(z, a.fixobs);

    if (!o.staticMode &&
        (L > (o.longBaselineMode ? 40.0 : 5.0) || m_BaseAge > 30.0f || (o.networkRtk && !o.longBaselineMode))) {
        // wmulti rather than multi is used, so a satellite already fixed on one slot needs only
        // one candidate on another to stay in.
        for (HdBitSet& c : z.cand) c.And(z.wmulti);
        Recompute(z, a.fixobs);
    }
    // The bias variance is compared with the square of half its configured sigma. Clearing slots 0
    // and 1 is enough, because PhaseSets never leaves GLONASS in slot 2.
    if (m_HasGloBias && m_P(GloBiasIndex(), GloBiasIndex()) > (o.gloBiasSigma / 2) * (o.gloBiasSigma / 2)) {
        HdBitSet g(z.pos);
        g.AndMask(HdSystemMasks.row[1]);
        if (g.Count() < 2) {
            z.cand[0].AndMask(HdOtherSystemMasks.row[1]);
            z.cand[1].AndMask(HdOtherSystemMasks.row[1]);
            Recompute(z, a.fixobs);
        }
    }
}

bool HdKalmanFilter::ArTooFewSats(const ArWork& a) const
{
    // The minimum applies only while no observed satellite is fixed; after that, even a single new
    // satellite may be searched.
    return a.z.pos.Count() < m_Options.arMinSats && a.fixany.Empty();
}

// One integer search of the current candidates from the restore copy: 1 when
// its ratio passes, 0 when not (or too many ambiguities), -2 when the search
// failed.
int HdKalmanFilter::RunArSearch(const HdMatrix& rot, ArWork& a)
{
    const HdKfOptions& o = m_Options;
    a.ratio = 1.0;
    a.thr = 2.0;
    // Too many ambiguities is reported as 0, not as a failure, so that SearchArSubsets goes on to
    // a smaller subset that may fit.
    if (CandAmbCount(a.z.cand) > static_cast<int>(kMaxAmb)) return 0;
    // SearchAmbiguities changes its state and covariance in place, so each search needs fresh
    // copies from m_Xr and m_Pr.
    m_Xw.Assign(m_Xr);
    m_Pw.Assign(m_Pr);
    if (!SearchAmbiguities(rot, a.z.cand, &a.ratio, &a.thr, m_Pw, m_Xw, m_Rec)) return -2;
    ++a.searches;
    a.haveSolution = true;
    HdBitSet g(a.z.pos);
    g.AndMask(HdSystemMasks.row[1]);
    if (m_HasGloBias && !g.Empty()) {
        const uint32_t b = GloBiasIndex();
        // A fix that pushes the GLONASS bias beyond 1.5 sigma, or moves it that far from its float
        // value, is discredited by setting the ratio to 1.0.
        if (std::fabs(m_Xw[b]) > 1.5 * o.gloBiasSigma || std::fabs(m_Xw[b] - m_X[b]) > 1.5 * o.gloBiasSigma)
            a.ratio = 1.0;
    }
    if (a.ratio > a.best) a.best = a.ratio;
    return a.ratio >= a.thr ? 1 : 0;
}

// The search over all candidates, then, while none passes, over smaller
// subsets: high satellites only, without GLONASS, both, and the core
// systems. 1 to go on to the decision, 0 when a subset runs empty (no fix
// this epoch), -2 when a search failed.
int HdKalmanFilter::SearchArSubsets(const HdMatrix& rot, ArWork& a)
{
    ArSets& z = a.z;
    // Working and restore copies.
    m_Xu.Assign(m_X);
    // Two copies are kept: m_Xu and m_Pu stay unscaled for the GLONASS-free searches and the lane
    // stages, while m_Xr and m_Pr may be scaled to cycles and start each search.
    m_Pu.Assign(m_P);
    m_Xr.Assign(m_X);
    m_Pr.Assign(m_P);
    {
        HdBitSet g(z.cand[0]);
        g.Or(z.cand[1]);
        g.AndMask(HdSystemMasks.row[1]);
        if (!g.Empty()) a.converted = ScaleGloAmbiguities(m_Xr, m_Pr, 1);
    }
    // The full candidate set is saved because later subsets are cut from it again, and the lane
    // stages build their sets from it.
    a.first = z;

    int rs = RunArSearch(rot, a);  // all candidates
    if (rs == -2) return -2;
    bool notedGlo = false;
    // From a mask of 20 degrees on, this subset would equal the set just searched.
    if (rs == 0 && m_ArElevMask < 20) {  // elevation subset
        KeepIf(z.cand, [&](int, int s) { return m_ElevDeg[s] >= 20.0; });
        Recompute(z, a.fixobs);
        if (CandAmbCount(z.cand) == 0 || ArTooFewSats(a)) return 0;
        rs = RunArSearch(rot, a);
        if (rs == -2) return -2;
        HdBitSet g(z.pos);
        g.AndMask(HdSystemMasks.row[1]);
        notedGlo = !g.Empty();
    }
    if (rs == 0) {
        HdBitSet g(a.first.pos), other(a.first.pos);
        g.AndMask(HdSystemMasks.row[1]);
        other.AndMask(HdOtherSystemMasks.row[1]);
        bool bothSubsets = false;
        if (!g.Empty() && !other.Empty()) {  // GLONASS-free subset
            z = a.first;
            for (HdBitSet& c : z.cand) c.AndMask(HdOtherSystemMasks.row[1]);
            Recompute(z, a.fixobs);
            if (CandAmbCount(z.cand) == 0 || ArTooFewSats(a)) return 0;
            // Without GLONASS among the candidates its states need no scaling, so the unscaled
            // copies return, and converted is cleared to keep TakeFix from undoing a scaling that
            // is no longer there.
            m_Xr.Assign(m_Xu);
            m_Pr.Assign(m_Pu);
            a.converted = false;
            rs = RunArSearch(rot, a);
            if (rs == -2) return -2;
            // Combining both cuts gives something new only if GLONASS was still in the elevation
            // subset; otherwise that search was already free of GLONASS.
            bothSubsets = rs == 0 && ((notedGlo && m_ArElevMask < 20) || a.searches == 0);
        } else {
            bothSubsets = a.searches == 0;
        }
        if (rs == 0 && bothSubsets) {  // elevation and GLONASS-free subset
            m_ArElevMask = 20;
            KeepIf(z.cand, [&](int, int s) { return !IsGlo(s) && m_ElevDeg[s] >= 20.0; });
            Recompute(z, a.fixobs);
            if (CandAmbCount(z.cand) == 0 || ArTooFewSats(a)) return 0;
            rs = RunArSearch(rot, a);
            if (rs == -2) return -2;
        }
    }
    if (rs == 0) {
        // The core subset is tried only if the last one held a satellite the core filter removes,
        // or if no search has run yet because each set was too large.
        bool others = false;
        for (int s = 0; s < HD_SAT_FLAGS; ++s)
            if (z.pos.Has(s) && (IsGlo(s) || HdSystemOfFlag(s) == 2 || IsBds3(s))) others = true;
        if (others || a.searches == 0) {  // core-systems subset
            KeepIf(z.cand, [&](int k, int s) {
                if (m_ElevDeg[s] < 20.0) return false;
                if (k == 2) return IsCoreBds(s);
                return HdSystemOfFlag(s) == 0 || IsCoreBds(s);
            });
            Recompute(z, a.fixobs);
            if (CandAmbCount(z.cand) == 0) return 0;
            // If the core systems still exceed the storage limit, a 30-degree cut is the last
            // reduction; a set that is still too large is refused by RunArSearch.
            if (CandAmbCount(z.cand) > static_cast<int>(kMaxAmb)) {
                KeepIf(z.cand, [&](int, int s) { return m_ElevDeg[s] >= 30.0; });
                Recompute(z, a.fixobs);
                if (CandAmbCount(z.cand) == 0) return 0;
            }
            if (ArTooFewSats(a)) return 0;
            rs = RunArSearch(rot, a);
            if (rs == -2) return -2;
        }
    }
    // Also reached when no subset passed: DecideFix makes its own threshold test, and the history
    // must still be updated for the epoch.
    return 1;
}

// Fix history, arc length and the smoothed ratio; *minArc receives the
// number of consecutive passing epochs a fix needs. Returns the smoothed
// ratio.
double HdKalmanFilter::UpdateArHistory(const ArWork& a, int* minArc)
{
    const HdKfOptions& o = m_Options;
    const ArSets& z = a.z;
    {
        // The integers are placed by a satellite's rank within its candidate set, the order in
        // which Update receives them with that set. Record entries no longer among the candidates
        // are dropped.
        double N0[HD_SAT_FLAGS] = {}, N1[HD_SAT_FLAGS] = {};
        for (uint32_t i = 0; i < m_Rec.n && a.haveSolution; ++i) {
            const int s = m_Rec.sat[i];
            if (m_Rec.slot[i] == 0 && z.cand[0].Has(s)) N0[z.cand[0].Rank(s)] = m_Rec.fixed[i];
            if (m_Rec.slot[i] == 1 && z.cand[1].Has(s)) N1[z.cand[1].Rank(s)] = m_Rec.fixed[i];
        }
        const uint32_t before = m_FixHistory.m_Count;
        const uint32_t got = m_FixHistory.Update(z.cand[0], N0, z.cand[1], N1, &m_SatWavelength[0][0],
                                                 m_RefSat, m_EpochTime, m_SlipDetectors[0]);
        // A count that did not grow means the run of repeated integers was broken, so the smoothed
        // ratio must not carry over from the earlier set.
        if (before >= got) m_RatioFilter.Reset(1.0);
    }
    HdBitSet Wany(z.w[0]);
    Wany.Or(z.w[1]);
    Wany.Or(z.w[2]);
    const int F = Wany.Count();
    // This engine lengthens the required arc each epoch while few satellites are in use, up to
    // 100. At 3.2 km it adds 11 for four or fewer, 8 for five and 5 for six; the filter length
    // follows the arc.
    if (m_QcEngine == 1) {
        int add = 0;
        if (F <= 4) add = static_cast<int>(2 * a.baselineKm + 5);
        else if (F == 5) add = static_cast<int>(a.baselineKm + 5);
        else if (F == 6) add = 5;
        m_ArcCount += add;
        if (m_ArcCount > 100) m_ArcCount = 100;
        m_RatioFilter.SetLength(m_ArcCount);
    }
    const double smoothed = RatioFilterUpdate(m_RatioFilter, a.ratio);
    int Bc = 5;
    // Each satellite short of seven raises both arc lengths. With five satellites at level 2, q =
    // 2 gives lo = 6 and hi = 10: the arc is lifted to at least 10, and six consecutive passes are
    // asked for. The latter never falls below 5.
    if (F < 7) {
        const int q = 7 - F;
        int lo, hi;
        switch (o.reliabilityLevel) {
        case 0: lo = q; hi = 2 * q; break;
        case 1: lo = 2 * q; hi = 3 * q; break;
        case 2: lo = 3 * q; hi = 5 * q; break;
        case 3: lo = 5 * q; hi = 10 * q; break;
        case 4: lo = 7 * q; hi = 15 * q; break;
        default: lo = 0; hi = q; break;
        }
        if (m_ArcCount < hi) m_ArcCount = hi;
        Bc = lo > 5 ? lo : 5;
    }
    *minArc = Bc;
    return smoothed;
}

// Whether the best search gives a fix: a long enough arc of passing epochs,
// or a clear ratio with many satellites, then (on a base ring) enough
// satellites for the base's age, and the fixed position agreeing with the
// float one.
bool HdKalmanFilter::DecideFix(const ArWork& a, double smoothed, int minArcNeeded)
{
    const HdKfOptions& o = m_Options;
    const ArSets& z = a.z;
    const double ratio = a.ratio, thr = a.thr;
    const bool pass = a.haveSolution && ratio >= thr;
    // Counts consecutive passing epochs; one failure sets it back to zero.
    m_FixCount = pass ? m_FixCount + 1 : 0;
    TraceMsg("Search%2d Float:%2d Fixed:%2d", a.searches, z.pos.Count(), a.fixany.Count());

    bool fixStands = false;
    if (pass) {
        const int H = static_cast<int>(m_FixHistory.m_Count);
        int step = 0;  // 26 base-ring check, 27 verification, 0 no fix
        const int minArc = m_ArcCount < minArcNeeded ? m_ArcCount : minArcNeeded;
        // The regular way to a fix: the integers have held for the whole arc, enough epochs in a
        // row have passed, and the smoothed ratio passes as well as the current one.
        if (H >= m_ArcCount && m_FixCount >= minArc && smoothed >= thr) {
            step = m_BaseRingMode == 1 ? 26 : 27;
        } else {
            bool go;
            // A ratio above twice the threshold can do without the arc given more than 7
            // satellites on two slots, more than 10 candidates, or an earlier fix still observed;
            // between one and two times the threshold the first two limits rise to 12 and 15.
            if (ratio > 2.0 * thr)
                go = m_FixCount > 0 && (z.wmulti.Count() > 7 || z.pos.Count() > 10 || !a.fixany.Empty());
            else
                go = ratio > thr && m_FixCount > 0 &&
                     (z.wmulti.Count() > 12 || z.pos.Count() > 15 || !a.fixany.Empty());
            if (go) {
                step = m_BaseRingMode == 1 ? 26 : 27;
            } else if (a.fixany.Count() >= (o.staticMode ? 2 : 3)) {
                m_ArcCount = 2;
                step = m_BaseRingMode == 1 ? 26 : (H <= 1 ? 0 : 27);
            } else {
                step = m_BaseRingMode == 1 ? 26 : 0;
            }
        }
        if (step == 26) {
            HdBitSet u(a.fixany);
            u.Or(z.pos);
            // Older base data demands more satellites: an age of 2.5 s needs int(8.5) = 8, with at
            // most 10 asked for. Fixed and candidate satellites count together.
            int need = static_cast<int>(m_BaseAge + 6.0f);
            if (need > 10) need = 10;
            step = u.Count() >= need ? 27 : 0;
        }
        // The cheap comparison with the float position comes first, before the leave-one-out
        // check, which is skipped for a single candidate satellite because nothing would remain to
        // check it with.
        if (step == 27 && !CheckFixFloatCompatible(m_Xw))
            fixStands = z.pos.Count() <= 1 || VerifyFixLeaveOneOut(m_Rec, z.cand);
    }
    return fixStands;
}

// Wide-lane stage: a cross-check of a narrow-lane fix at the higher
// reliability levels, or a wide-lane solution when there is none. Returns
// whether the narrow-lane fix still stands; *laneTaken when the wide-lane
// solution went into the state.
bool HdKalmanFilter::WideLaneStage(const HdMatrix& rot, const ArWork& a, bool fixStands, bool* laneTaken)
{
    HdKfOptions& o = m_Options;
    const double ratio = a.ratio, thr = a.thr;
    if (!((!fixStands || o.reliabilityLevel > 2) && a.fixany.Count() <= 3 && (ratio < 2.0 * thr || o.networkRtk) &&
          o.arState != 2))
        return fixStands;
    // SearchAmbiguities reads arState when it sets the threshold: 3 marks a cross-check of a
    // standing fix and 2 a lane solution sought by itself. It is set to 1 again before the stage
    // ends.
    o.arState = fixStands ? 3 : 2;
    HdBitSet wl[HD_SLOTS];
    for (int k = 1; k < HD_SLOTS; ++k) {
        // A wide lane needs float candidates on slot 0 and on slot k. Slot 0 of wl stays empty, so
        // its ambiguities are kept as float states in the search. The first candidate set is used
        // because later subsets may have been cut down.
        wl[k] = a.first.cand[k];
        wl[k].And(a.first.cand[0]);
        wl[k].AndMask(HdOtherSystemMasks.row[1]);
    }
    m_Xs.Assign(m_Xu);
    m_Ps.Assign(m_Pu);
    if ((wl[1].Count() > 8 || wl[2].Count() > 8) && ToWideLane(m_Xs, m_Ps, 1)) {
        double wr = 1.0, wt = 2.0;
        const int ok = SearchAmbiguities(rot, wl, &wr, &wt, m_Ps, m_Xs, m_RecT);
        if (!ok || wr < wt) {
            TraceMsg("WL-Fail. WL-Ratio. Raw:%6.2lf  Cut:%6.2lf", wr, wt);
            m_WlVerifyCount = 0;
            const int np = a.z.pos.Count();
            // A failed wide lane withdraws the narrow-lane fix only in network mode, with nothing
            // fixed before, and when the wide lane covered at least as many satellites as the fix.
            if (fixStands && (wl[1].Count() >= np || wl[2].Count() >= np) && a.fixany.Empty() && o.networkRtk) {
                TraceMsg("WL and NL verified failed, WL can not fix");
                fixStands = false;
            }
        } else {
            // Turns the wide-lane states back into slot ambiguities so that m_Xs can replace m_X;
            // m_Ps stays in wide-lane form and is not taken.
            ToWideLane(m_Xs, m_Ps, 0);
            const double d2 = Dist2(m_Xs, a.haveSolution ? m_Xw : m_X);
            auto takeWl = [&](int minSats) {
                m_X.Assign(m_Xs);
                if (wl[1].Count() > minSats || wl[2].Count() > minSats) {
                    m_CheckSet[1] = wl[1];
                    m_CheckSet[2] = wl[2];
                }
                // The wide-lane solution changes the state but not m_P or m_FixedSet. With
                // fixStands cleared, ResolveAmbiguities returns 0, and wlFixed is what tells of
                // the solution.
                o.wlFixed = 1;
                *laneTaken = true;
                fixStands = false;
                TraceMsg("WL-Fixed. WL-Ratio. Raw:%6.2lf  Cut:%6.2lf", wr, wt);
            };
            if (o.reliabilityLevel < 3) {
                // Below level 3 this stage runs only without a narrow-lane fix. A position at
                // least 0.1 m2 away is taken at once, and a closer one for 20 counted epochs;
                // after that only while the baseline is within 20 km (4e8 is 20,000 m squared).
                bool take = d2 >= 0.1;
                if (!take) take = ++m_WlVerifyCount <= 20;
                const HdVector& nl = a.haveSolution ? m_Xw : m_X;
                if (!take) take = nl[0] * nl[0] + nl[1] * nl[1] + nl[2] * nl[2] <= 4e8;
                if (take) takeWl(9);
            } else if (!fixStands) {
                takeWl(12);
                ++m_WlVerifyCount;
            } else if (d2 > 0.3) {
                // At level 3 and above a standing fix is dropped when the two positions differ by
                // more than about 0.55 m; otherwise the wide lane confirms it and the state is
                // left alone.
                TraceMsg("WL and NL verified failed posdiff = %.3lf", d2);
                fixStands = false;
            } else {
                TraceMsg("WL and NL verified posdiff = %.3lf", d2);
            }
        }
    } else {
        TraceMsg("WL-Condition");
    }
    o.arState = 1;
    return fixStands;
}

// Extra-wide-lane stage: with no fix and no wide-lane solution, an
// extra-wide-lane solution of the second and third slots.
void HdKalmanFilter::ExtraWideLaneStage(const HdMatrix& rot, const ArWork& a, bool fixStands, bool laneTaken)
{
    HdKfOptions& o = m_Options;
    if (!(!fixStands && m_BaseRingMode != 1 && !laneTaken && a.fixany.Count() <= 3 && a.ratio < 2.0 * a.thr &&
          o.arState != 2))
        return;
    o.arState = 2;
    HdBitSet ewl[HD_SLOTS];
    ewl[1] = a.first.cand[1];
    // Only slot 1 gets candidates, since ToExtraWideLane stores the difference there; a satellite
    // must have been a float candidate on both slots.
    ewl[1].And(a.first.cand[2]);
    ewl[1].AndMask(HdOtherSystemMasks.row[1]);
    m_Xs.Assign(m_Xu);
    m_Ps.Assign(m_Pu);
    if (ewl[1].Count() > 8 && ToExtraWideLane(m_Xs, m_Ps, 1)) {
        double er = 1.0, et = 2.0;
        if (SearchAmbiguities(rot, ewl, &er, &et, m_Ps, m_Xs, m_RecT) && er >= et) {
            ToExtraWideLane(m_Xs, m_Ps, 0);
            // As with the wide lane, only the state is taken: the covariance stays that of the
            // float solution and no ambiguity is marked as fixed.
            m_X.Assign(m_Xs);
            o.ewlFixed = 1;
            TraceMsg("ExtraWL-Fixed. ExtraWL-Ratio. Raw:%6.2lf  Cut:%6.2lf", er, et);
        }
    } else {
        TraceMsg("EWL-Condition");
    }
    o.arState = 1;
}

// A standing fix goes into the state unless, with nothing fixed before, it
// moves the position by more than the float covariance allows. True when
// taken.
bool HdKalmanFilter::TakeFix(const ArWork& a, double smoothed)
{
    if (a.fixany.Empty()) {
        const double d2 = Dist2(m_Xw, m_X);
        const double V = m_P(0, 0) + m_P(1, 1) + m_P(2, 2);
        // Both limits must be exceeded, a move over 1 m and one over two sigma of the position.
        // With V = 1 m2 a move must exceed 2 m to be refused, and with V = 0.04 m2 the 1 m limit
        // decides. Once something is fixed, the test is skipped.
        if (d2 > 1.0 && d2 > 4.0 * V) {
            TraceMsg("verified failed posdiff = %.3lf, vcv = %.3lf", d2, V);
            return false;
        }
        TraceMsg("verified posdiff = %.3lf, vcv = %.3lf", d2, V);
    }
    m_WlVerifyCount = 0;
    TraceMsg("Fixed. Raw:%6.2lf  Cut:%6.2lf Smth:%6.2lf ARC: %2d OF %2d", a.ratio, a.thr, smoothed,
             static_cast<int>(m_FixHistory.m_Count), m_ArcCount);
    m_FixCount = 0;
    // The searched copy holds GLONASS in cycles, so it must be scaled back before it is copied
    // into the filter's state and covariance.
    if (a.converted) ScaleGloAmbiguities(m_Xw, m_Pw, 0);
    m_X.Assign(m_Xw);
    m_P.Assign(m_Pw);
    m_P.Symmetrize();
    // Marking the candidates as fixed keeps them out of later candidate sets; from the next epoch
    // they count through fixobs and fixany while observed.
    for (int k = 0; k < HD_SLOTS; ++k) m_FixedSet[k].Or(a.z.cand[k]);
    HdBitSet g(m_FixedSet[0]);
    g.Or(m_FixedSet[1]);
    g.AndMask(HdSystemMasks.row[1]);
    if (!g.Empty() && m_HasGloBias) {
        const uint32_t b = GloBiasIndex();
        // The bias and its variance from the fixed solution are kept as the prior, so this must
        // follow the assignments to m_X and m_P.
        m_GloBiasPrior[0] = m_X[b];
        m_GloBiasPrior[1] = m_P(b, b);
    }
    // The integers just fixed leave the search, so the next arc of other ambiguities starts with
    // an empty history and a ratio of 1.0.
    m_RatioFilter.Reset(1.0);
    m_FixHistory.Reset();
    return true;
}
