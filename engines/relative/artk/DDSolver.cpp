// Double-difference forming and weighted least squares of the in-process
// relative engines (ARTK and heading).
#include "engines/relative/artk/DDSolver.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engines/relative/artk/EngineObsList.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/stat/Chi2Table.h"

namespace {
// The pivot limit is absolute, not scaled to the matrix, so a matrix whose entries are all tiny
// counts as singular even when it is well conditioned.
constexpr double kPivotMin = 2.220446049250313e-16;
// Counts accepted steps only; a pass that ends in an exclusion does not use one up.
constexpr int kMaxIterations = 3;
constexpr int kMaxExclusions = 3;
constexpr double kChi2ScaleArtk = 1.5;
constexpr double kChi2ScaleHeading = 2.0;

// Nominal carrier values of a system group's frequency row.
struct FreqRow {
    double lambda[3];
    double f1f2; // f1/f2
    double f1f3; // f1/f3
    double nl[3]; // narrow lanes (0,1), (0,2), (1,2)
};

// Since f = c / lambda, f1/f2 is taken as lambda2 / lambda1. A narrow lane is a*b/(a+b): 0.1903 m
// and 0.2442 m give about 0.1070 m. Group 1 gets channel 0 wavelengths, a third slot of 1.0 and
// zero narrow lanes, so its pairs must be combined without nl.
FreqRow Row(int group)
{
    static const double kL[4][3] = {
        {kGpsL1Wavelength_m, kGpsL2Wavelength_m, kGpsL5Wavelength_m},
        {GloG1Wavelength_m(0), GloG2Wavelength_m(0), 1.0},
        {kGpsL1Wavelength_m, kGalileoE5bWavelength_m, kGpsL5Wavelength_m},
        {kBdsB1IWavelength_m, kGalileoE5bWavelength_m, kBdsB3IWavelength_m},
    };
    FreqRow r;
    for (int i = 0; i < 3; ++i) r.lambda[i] = kL[group][i];
    if (group == 1) {
        r.f1f2 = kGloG1_Hz / kGloG2_Hz;
        r.f1f3 = 1.0;
        r.nl[0] = r.nl[1] = r.nl[2] = 0.0;
    } else {
        r.f1f2 = r.lambda[1] / r.lambda[0];
        r.f1f3 = r.lambda[2] / r.lambda[0];
        const int pi[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (int k = 0; k < 3; ++k) {
            const double a = r.lambda[pi[k][0]], b = r.lambda[pi[k][1]];
            r.nl[k] = a * b / (a + b);
        }
    }
    return r;
}

// The pair order is shared by abPair, adPair_m, FreqRow::nl and the kInt/kFloat tables; changing
// it here means changing all of them.
const int kPairSlots[3][2] = {{0, 1}, {0, 2}, {1, 2}};

double Dist(const CCoord& a, const StSatPos_t& p)
{
    const double dx = a.dX - p.dX, dy = a.dY - p.dY, dz = a.dZ - p.dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double Dist(const CCoord& a, const CCoord& b)
{
    const double dx = a.dX - b.dX, dy = a.dY - b.dY, dz = a.dZ - b.dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Time difference of a slot's phase as metres of side B's wavelength.
double SingleDiff(const StSatObs_t& a, const StSatObs_t& b, int s)
{
    return (b.astSlot[s].dPhase - a.astSlot[s].dPhase) * b.astSlot[s].dWavelength;
}

bool Both(const StSatObs_t& a, const StSatObs_t& b, int s) { return a.auSlotPresent[s] != 0 && b.auSlotPresent[s] != 0; }

// Satellite indices start at 1, the array at 0. The value 70 stands for "no partner", also for a
// bad index or a missing array, and callers must test for it before using the result as a row.
uint8_t PairingOf(const StDDSolverSetup_t& s, unsigned idx)
{
    return idx >= 1 && idx <= 223 && s.pucPairing != nullptr ? s.pucPairing[idx - 1] : 70;
}

// The satellite clock term of a range: only the ARTK engine, whose two
// sides lie at different times, keeps it.
double ClockTerm(const StDDSolverSetup_t& s, const StSatPos_t* p)
{
    return s.iEngine == DDEngine_Artk && p != nullptr ? kSpeedOfLight_mps * p->dClkBias : 0.0;
}

// Removes observation k of the items and entry k of the list.
void RemoveObservation(StDDList_t& list, StDDObs_t* items, int& n, int k)
{
    int at = k;
    DDListRemoveAt(list, at);
    for (int q = k; q + 1 < n; ++q) items[q] = items[q + 1];
    --n;
}

} // namespace

// An engine without a motion constraint inherits this and solves the plain normal equations.
void IDDSolverHooks::ConstrainNormal(double*, int, int) {}

// Works on the augmented matrix [M | I] and reads the inverse from the right half. The buffer
// limits n to 4, and m is written only at the end, so it is unchanged when the result is false.
bool DDInvertSmall(double* m, int n)
{
    double a[4][8];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 2 * n; ++j) a[i][j] = j < n ? m[n * i + j] : (j - n == i ? 1.0 : 0.0);
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The negated comparison also rejects a NaN pivot.
        if (!(std::fabs(a[p][c]) >= kPivotMin)) return false;
        if (p != c)
            for (int j = 0; j < 2 * n; ++j) std::swap(a[p][j], a[c][j]);
        // The pivot is copied first because the loop overwrites a[c][c] with 1 before the later
        // columns are divided; f below is saved for the same reason.
        const double d = a[c][c];
        for (int j = 0; j < 2 * n; ++j) a[c][j] /= d;
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 2 * n; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m[n * i + j] = a[i][j + n];
    return true;
}

// T holds R Q before M is written, so M may be the same array as Q, but not the same as R, which
// is still read in the second product.
void DDRotate(const double R[9], const double Q[9], double M[9])
{
    double T[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            T[3 * i + j] = 0.0;
            for (int k = 0; k < 3; ++k) T[3 * i + j] += R[3 * i + k] * Q[3 * k + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            M[3 * i + j] = 0.0;
            for (int k = 0; k < 3; ++k) M[3 * i + j] += T[3 * i + k] * R[3 * j + k];
        }
}

// The rows are north, east and up in Earth-fixed axes. At latitude 0 and longitude 0 they are +Z,
// +Y and +X.
void DDEnuRotation(double lat, double lon, double R[9])
{
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    const double r[9] = {-sp * cl, -sp * sl, cp, -sl, cl, 0.0, cp * cl, cp * sl, sp};
    memcpy(R, r, sizeof(r));
}

// Types above 9 drop by 9, so 10 becomes 1 and 17 becomes 8; types up to 8 come back unchanged.
int32_t DDLoweredType(int32_t t, int32_t nine)
{
    if (t == 9) return nine;
    return t > 9 ? t - 9 : t;
}

// Works in three stages: side A ranges and single differences of each group's reference satellite,
// then one observation per list entry against that reference, then the solve with its retries. The
// list is edited in place. If every solve fails, it returns as it stood after forming, without the
// exclusions of the failed solves.
int DDFormDoubleDifferences(const StDDSolverSetup_t& setup, IDDSolverHooks& hooks, const StObsList_t& A,
                            const StObsList_t& B, StDDList_t& list)
{
    const bool heading = setup.iEngine == DDEngine_Heading;
    StDDRefSat_t refs[RTK_SIGNAL_GROUPS] = {};
    for (int j = 0; j < RTK_SIGNAL_GROUPS; ++j) {
        // Zero or a negative number means the group has no reference; its record then stays absent
        // and its entries are dropped below.
        const unsigned r = list.asRefSat[j] > 0 ? static_cast<unsigned>(list.asRefSat[j]) : 0u;
        // One row number serves both lists, so a satellite's side A and side B observations must
        // already sit in the same row.
        const uint8_t L = PairingOf(setup, r);
        const StSatPos_t* pa = ChannelTableFind(*setup.pstTableA, r);
        const StSatPos_t* pb = ChannelTableFind(*setup.pstTableB, r);
        if (r == 0 || L == 70 || L >= A.uCount || pa == nullptr || pb == nullptr) continue;
        StDDRefSat_t& rec = refs[j];
        rec.bPresent = true;
        // Side A's range is taken at the anchor and stays fixed during the iterations; only side
        // B's range follows the estimated position.
        rec.dRange_m = Dist(setup.clAnchor, *pa) - ClockTerm(setup, pa);
        rec.clSatB = CCoord(pb->dX, pb->dY, pb->dZ);
        const StSatObs_t& a = A.astSat[L];
        const StSatObs_t& b = B.astSat[L];
        for (int s = 0; s < OBS_SLOTS; ++s)
            if (Both(a, b, s)) {
                rec.abSlot[s] = true;
                rec.adSD_m[s] = SingleDiff(a, b, s);
            }
        const FreqRow row = Row(j);
        if (j == 1) {
            if (rec.abSlot[0] && rec.abSlot[1]) {
                rec.abPair[0] = true;
                // The frequency row has no narrow lanes for this group, so the pair is the plain
                // mean of the two single differences in metres.
                rec.adPair_m[0] = (rec.adSD_m[0] + rec.adSD_m[1]) / 2.0;
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const int x = kPairSlots[k][0], y = kPairSlots[k][1];
                if (!rec.abSlot[x] || !rec.abSlot[y]) continue;
                rec.abPair[k] = true;
                // Summed cycles times the narrow lane give metres again: a 10 m change is 52.55
                // cycles on the first GPS wavelength and 40.95 on the second, and 93.50 * 0.10695
                // m = 10 m.
                rec.adPair_m[k] = row.nl[k] * ((b.astSlot[x].dPhase + b.astSlot[y].dPhase) - (a.astSlot[x].dPhase + a.astSlot[y].dPhase));
            }
        }
    }

    // The base variance in square metres grows with the squared baseline over 5 km: 5e-5 at zero
    // length, 1e-4 at 5 km and 2.5e-4 at 10 km.
    const double g = 5e-5 * (1.0 + setup.dBaseline2_m2 / (1e6 * 25.0));
    const double o = heading ? 0.0 : setup.dAgeTerm_m2;

    // The solver pairs items[i] with list.astEntry[i], so an entry that yields no observation has
    // to leave the list.
    StDDObs_t items[RTK_SOL_SAT_ENTRIES];
    int n = 0;
    for (int k = 0; k < static_cast<int>(list.usCount) && k < RTK_SOL_SAT_ENTRIES; ++k) {
        StDDEntry_t& d = list.astEntry[k];
        const unsigned idx = d.usSatIndex;
        const uint8_t L = PairingOf(setup, idx);
        const int grp = DDGroupOf(idx);
        const StSatPos_t* pa = ChannelTableFind(*setup.pstTableA, idx);
        const StSatPos_t* pb = ChannelTableFind(*setup.pstTableB, idx);
        // Without a reference satellite the whole group is unusable, whatever the state of its own
        // observations.
        if (L == 70 || L >= A.uCount || grp < 0 || !refs[grp].bPresent || pa == nullptr || pb == nullptr) {
            DDListRemoveAt(list, k);
            continue;
        }
        const StSatObs_t& a = A.astSat[L];
        const StSatObs_t& b = B.astSat[L];
        const StDDRefSat_t& rec = refs[grp];
        const FreqRow row = Row(grp);
        StDDObs_t it;
        it.dRefRange_m = Dist(setup.clAnchor, *pa) - ClockTerm(setup, pa);
        it.dTrop_m = d.dTropDD * list.dTropScale;
        it.clSat = CCoord(pb->dX, pb->dY, pb->dZ);
        const double el = pb->fElevation;
        // Low satellites get a larger variance. At an elevation of 0.5 rad the heading engine uses
        // 2g, ARTK 4g plus the age term. The group factors that follow multiply the age term as
        // well.
        double s2 = heading ? g / el : g / (el * el) + o;
        if (grp == 1) s2 *= 4.0;
        else if (grp == 2) s2 *= 2.0;
        else if (grp == 3) s2 *= heading ? 2.0 : 4.0;

        bool code[3];
        // A slot counts only when the entry holds an ambiguity code for it and both sides tracked
        // it.
        for (int s = 0; s < 3; ++s) code[s] = d.astSlot[s].iCode != 0 && Both(a, b, s);
        auto cn0 = [&](int s) { return static_cast<double>(b.astSlot[s].fCn0); };
        auto sig = [&](int s) { return static_cast<double>(b.astSlot[s].fPhaseStd); };
        bool formed = false;
        // The first usable pair wins, in the order (0,1), (0,2), (1,2), so a satellite contributes
        // a single observation. Group 1 may use only its first pair.
        for (int pk = 0; pk < 3 && !formed; ++pk) {
            if (grp == 1 && pk > 0) break;
            const int x = kPairSlots[pk][0], y = kPairSlots[pk][1];
            if (!code[x] || !code[y] || !rec.abPair[pk]) continue;
            if (grp == 1) {
                it.dObs_m = (SingleDiff(a, b, 1) + SingleDiff(a, b, 0)) / 2.0 - rec.adPair_m[0];
                // Biases of group 1 are used as metres, while those of the other groups are cycles
                // and need the narrow lane or the slot wavelength.
                it.dBias_m = (d.astSlot[0].dBias + d.astSlot[1].dBias) / 2.0;
                // The delay refers to the first frequency and grows with (f1/f)^2. The mean of two
                // slots therefore takes the mean of 1 and (f1/f2)^2: with f1/f2 = 9/7 that is (1 +
                // 1.653) / 2 = 1.327.
                it.dIono_m = d.dIonoDD * (1.0 + row.f1f2 * row.f1f2) / 2.0;
            } else {
                const double nl = row.nl[pk] * ((b.astSlot[x].dPhase + b.astSlot[y].dPhase) - (a.astSlot[x].dPhase + a.astSlot[y].dPhase));
                it.dObs_m = nl - rec.adPair_m[pk];
                it.dBias_m = row.nl[pk] * (d.astSlot[x].dBias + d.astSlot[y].dBias);
                // In a narrow-lane sum of frequencies fx and fy the first-frequency delay scales
                // by f1^2 / (fx * fy). This reduces to f1/f2 and f1/f3 for the pairs with slot 0,
                // and becomes lambda2 * lambda3 / lambda1^2 for the last pair.
                const double factor = pk == 0 ? row.f1f2 : (pk == 1 ? row.f1f3 : row.lambda[1] * row.lambda[2] / (row.lambda[0] * row.lambda[0]));
                it.dIono_m = d.dIonoDD * factor;
            }
            const double sum = cn0(x) + cn0(y);
            // Strong signals lower the variance: C/N0 values adding up to 100 give 0.8, to 60 give
            // 1.33. At a sum of 40 or less the factor stays 1.
            const double F = sum > 40.0 ? 80.0 / sum : 1.0;
            const double vx = d.astSlot[x].dVariance, vy = d.astSlot[y].dVariance;
            // ARTK also adds the phase noise: deviations of 0.02 and 0.03 cycles add 0.01 * 0.05^2
            // = 2.5e-5 square metres. The heading engine leaves this out and, for the second and
            // third pair, scales the ambiguity variances by F too.
            if (!heading) it.dVar_m2 = s2 * F + vx + vy + 0.01 * (sig(x) + sig(y)) * (sig(x) + sig(y));
            else if (pk == 0) it.dVar_m2 = s2 * F + vx + vy;
            else it.dVar_m2 = (s2 + vx + vy) * F;
            static const int32_t kInt[3] = {AMB_NARROW_INT, AMB_NARROW_INT_L13, AMB_NARROW_INT_L23};
            static const int32_t kFloat[3] = {AMB_NARROW_FLOAT, AMB_NARROW_FLOAT_L13, AMB_NARROW_FLOAT_L23};
            static const int32_t kSlotInt[3] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
            // The pair is an integer type only when both of its slots are fixed; one float slot
            // makes it float.
            d.iType = d.astSlot[x].iCode == kSlotInt[x] && d.astSlot[y].iCode == kSlotInt[y] ? kInt[pk] : kFloat[pk];
            formed = true;
        }
        // Reached when no pair could be formed: the first slot usable for both this satellite and
        // the reference is taken alone.
        for (int s = 0; s < 3 && !formed; ++s) {
            if (!code[s] || !rec.abSlot[s]) continue;
            it.dObs_m = SingleDiff(a, b, s) - rec.adSD_m[s];
            it.dBias_m = grp == 1 ? d.astSlot[s].dBias : b.astSlot[s].dWavelength * d.astSlot[s].dBias;
            const double f = s == 0 ? 1.0 : (s == 1 ? row.f1f2 : row.f1f3);
            // For one frequency the delay scales by the full square, (f1/f)^2.
            it.dIono_m = d.dIonoDD * f * f;
            // The single-slot form of the signal strength factor: 50 gives 0.8, 25 gives 1.6, and
            // 20 or less gives 1.
            const double F1 = cn0(s) > 20.0 ? 40.0 / cn0(s) : 1.0;
            it.dVar_m2 = s2 * F1 + d.astSlot[s].dVariance + (heading ? 0.0 : 0.04 * sig(s) * sig(s));
            static const int32_t kSlotInt[3] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
            static const int32_t kSlotFloat[3] = {AMB_L1_FLOAT, AMB_L2_FLOAT, AMB_L3_FLOAT};
            d.iType = d.astSlot[s].iCode == kSlotInt[s] ? kSlotInt[s] : kSlotFloat[s];
            formed = true;
        }
        if (!formed) {
            DDListRemoveAt(list, k);
            continue;
        }
        items[n++] = it;
    }
    // Three position components are unknown, so fewer than three observations cannot be solved.
    if (n < 3) return 1;

    // A failed solve is retried without one system group at a time.
    StDDObs_t keepItems[RTK_SOL_SAT_ENTRIES];
    for (int k = 0; k < n; ++k) keepItems[k] = items[k];
    // A solve shrinks the list and the items, so each retry has to start from these copies.
    StDDList_t keepList;
    memcpy(&keepList, &list, sizeof(list));
    if (DDSolveLeastSquares(setup, hooks, refs, items, list, n) == 0) return 0;
    // Each retry omits exactly one group, in this order; a group left out earlier is back in for
    // the next try.
    static const int kLeaveOut[4] = {2, 1, 3, 0};
    for (int lo : kLeaveOut) {
        int kept = 0;
        const int total = static_cast<int>(keepList.usCount);
        for (int k = 0; k < total; ++k) {
            // Filtering both arrays in one loop keeps entry and observation at the same index.
            if (DDGroupOf(keepList.astEntry[k].usSatIndex) == lo) continue;
            list.astEntry[kept] = keepList.astEntry[k];
            items[kept] = keepItems[k];
            ++kept;
        }
        if (kept <= 2) continue;
        // The list went by reference through the previous solve, so its header values are restored
        // along with the entries.
        memcpy(list.asRefSat, keepList.asRefSat, sizeof(list.asRefSat));
        list.dTropScale = keepList.dTropScale;
        list.usCount = static_cast<uint16_t>(kept);
        if (DDSolveLeastSquares(setup, hooks, refs, items, list, kept) == 0) return 0;
    }
    memcpy(&list, &keepList, sizeof(list));
    return 1;
}

// Each pass linearises at the current position, solves for a correction and tests the residuals. A
// passed test applies the correction; a failed one removes an observation and leaves x alone, so
// the next pass repeats from the same point. Items and list must be index-parallel on entry, and
// both may come back shorter. The limits on steps and exclusions bound the loop.
int DDSolveLeastSquares(const StDDSolverSetup_t& setup, IDDSolverHooks& hooks, const StDDRefSat_t refs[RTK_SIGNAL_GROUPS],
                        StDDObs_t* items, StDDList_t& list, int n)
{
    double x[3] = {setup.adX0[0], setup.adX0[1], setup.adX0[2]};
    const double chi2Scale = setup.iEngine == DDEngine_Heading ? kChi2ScaleHeading : kChi2ScaleArtk;
    const CCoord& anchor = setup.clAnchor;
    int iteration = 0, excluded = 0;
    const double* thr95 = g_adChi2Threshold95;
    double A[RTK_SOL_SAT_ENTRIES][3];
    double v[RTK_SOL_SAT_ENTRIES];
    double w[RTK_SOL_SAT_ENTRIES];
    while (iteration < kMaxIterations) {
        const CCoord P(anchor.dX + x[0], anchor.dY + x[1], anchor.dZ + x[2]);
        double rhoRef[RTK_SIGNAL_GROUPS] = {0.0, 0.0, 0.0, 0.0};
        for (int j = 0; j < RTK_SIGNAL_GROUPS; ++j) {
            if (!refs[j].bPresent) continue;
            const StSatPos_t* pb = ChannelTableFind(*setup.pstTableB, static_cast<unsigned>(list.asRefSat[j]));
            // The reference range is taken again at every new position, with the same clock rule
            // as side A's range.
            rhoRef[j] = Dist(P, refs[j].clSatB) - ClockTerm(setup, pb);
        }
        for (int i = 0; i < n; ++i) {
            const unsigned idx = list.astEntry[i].usSatIndex;
            const int grp = DDGroupOf(idx);
            const StSatPos_t* pb = ChannelTableFind(*setup.pstTableB, idx);
            if (idx == 0 || PairingOf(setup, idx) == 70 || grp < 0 || !refs[grp].bPresent || pb == nullptr) {
                RemoveObservation(list, items, n, i);
                // The next observation has moved into position i, so the index steps back to avoid
                // skipping it.
                --i;
                continue;
            }
            const StDDObs_t& it = items[i];
            const double rs = Dist(P, it.clSat), rr = Dist(P, refs[grp].clSatB);
            const double us[3] = {(P.dX - it.clSat.dX) / rs, (P.dY - it.clSat.dY) / rs, (P.dZ - it.clSat.dZ) / rs};
            const CCoord& R = refs[grp].clSatB;
            const double ur[3] = {(P.dX - R.dX) / rr, (P.dY - R.dY) / rr, (P.dZ - R.dZ) / rr};
            // The derivative of a range is the unit vector from satellite to receiver;
            // differencing against the reference leaves the difference of the two vectors.
            for (int c = 0; c < 3; ++c) A[i][c] = us[c] - ur[c];
            const double rhoS = rs - ClockTerm(setup, pb);
            // Observed minus computed: if the satellite's range grew by 12 m from A to B and the
            // reference's by 5 m, 7 m is expected, and an observation of 7.01 m leaves 0.01 m. The
            // ionosphere enters with a plus because it advances the phase, while the troposphere
            // delays it.
            v[i] = (it.dObs_m - it.dBias_m) - ((rhoS - it.dRefRange_m) - (rhoRef[grp] - refs[grp].dRange_m)) - it.dTrop_m + it.dIono_m;
            w[i] = 1.0 / it.dVar_m2;
        }
        // Checked in every pass, since the loop above may have dropped entries.
        if (n < 3) return 1;
        double N[9] = {0};
        double b[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i)
            for (int r = 0; r < 3; ++r) {
                b[r] += A[i][r] * w[i] * v[i];
                for (int c = 0; c < 3; ++c) N[3 * r + c] += A[i][r] * w[i] * A[i][c];
            }
        // The hook receives N but not b, so a positive term it adds to the diagonal damps the
        // correction d. The inverse passed to Converged then contains that term as well.
        hooks.ConstrainNormal(N, n, excluded);
        if (!DDInvertSmall(N, 3)) return 3;
        double d[3];
        for (int r = 0; r < 3; ++r) d[r] = N[3 * r] * b[0] + N[3 * r + 1] * b[1] + N[3 * r + 2] * b[2];
        double omega = 0.0, vv = 0.0;
        for (int i = 0; i < n; ++i) {
            // Turns the misclosures into residuals after the correction, without evaluating the
            // ranges again.
            v[i] -= A[i][0] * d[0] + A[i][1] * d[1] + A[i][2] * d[2];
            omega += v[i] * w[i] * v[i];
            vv += v[i] * v[i];
        }
        int dof = n - 3;
        // The table is read up to index 30, so 33 observations and more share one threshold; three
        // observations read index 0.
        if (dof > 30) dof = 30;
        const double threshold = thr95[dof] * chi2Scale; // dof + 1 degrees of freedom
        // A NaN sum fails this comparison too and goes on to the exclusion.
        if (omega <= threshold) {
            for (int c = 0; c < 3; ++c) x[c] += d[c];
            // The limit is on the squared length, so the solve has converged once the step is
            // shorter than about 0.32 m.
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 0.1) {
                list.usCount = static_cast<uint16_t>(n);
                // The deviation comes from the unweighted residuals in metres; with three
                // observations there is no redundancy and it is passed as 0.
                hooks.Converged(list, x, N, n > 3 ? std::sqrt(vv / (n - 3)) : 0.0);
                return 0;
            }
            ++iteration;
            continue;
        }
        // The observation whose column of R = I - A N^-1 A^T W correlates
        // best with the residuals goes.
        double vMean = 0.0;
        for (int i = 0; i < n; ++i) vMean += v[i];
        vMean /= n;
        int worst = -1;
        double best = -1.0;
        for (int j = 0; j < n; ++j) {
            double k[3];
            // k is N^-1 times row j of A times its weight, that is, the shift of the position per
            // metre of error in observation j.
            for (int r = 0; r < 3; ++r) k[r] = (N[3 * r] * A[j][0] + N[3 * r + 1] * A[j][1] + N[3 * r + 2] * A[j][2]) * w[j];
            double col[RTK_SOL_SAT_ENTRIES];
            double cMean = 0.0;
            for (int i = 0; i < n; ++i) {
                // An error in observation j alone spreads over the residuals in proportion to this
                // column, which is why a close match points to j.
                col[i] = (i == j ? 1.0 : 0.0) - (A[i][0] * k[0] + A[i][1] * k[1] + A[i][2] * k[2]);
                cMean += col[i];
            }
            cMean /= n;
            double sxy = 0.0, sxx = 0.0, syy = 0.0;
            for (int i = 0; i < n; ++i) {
                sxy += (col[i] - cMean) * (v[i] - vMean);
                sxx += (col[i] - cMean) * (col[i] - cMean);
                syy += (v[i] - vMean) * (v[i] - vMean);
            }
            // The absolute value makes the sign of the error irrelevant; a constant column or
            // constant residuals count as no correlation.
            const double corr = sxx > 0.0 && syy > 0.0 ? std::fabs(sxy) / std::sqrt(sxx * syy) : 0.0;
            // Among equal correlations the later observation is removed, and the start value of -1
            // lets a correlation of 0 be chosen too.
            if (corr >= best) {
                best = corr;
                worst = j;
            }
        }
        if (worst < 0) return 2;
        RemoveObservation(list, items, n, worst);
        ++excluded;
        // At least four observations must remain after an exclusion, so that the next test has
        // redundancy; a fourth exclusion also ends the solve.
        if (n < 4 || excluded > kMaxExclusions) return 2;
    }
    return 2;
}

// Copies the entries first and appends the references afterwards, so ausList holds the listed
// satellites alone and ausUsed holds them followed by one reference per listed group.
// EngineComputeDop reads ausUsed and usUsed and must run after this.
void EngineFillSatelliteLists(const StDDList_t& list, StArtkSolution_t& out, uint32_t mode, bool heading)
{
    memset(out.ausRefSat, 0, sizeof(out.ausRefSat));
    out.usListCount = 0;
    memset(out.ausList, 0, sizeof(out.ausList));
    memset(out.ausGroupMultiFreq, 0, sizeof(out.ausGroupMultiFreq));
    memset(out.ausGroupListed, 0, sizeof(out.ausGroupListed));
    out.usRefGroups = 0;
    int32_t type = 0;
    bool listed[CHANNEL_TABLE_SATS + 1] = {};
    for (int i = 0; i < list.usCount && i < RTK_SOL_SAT_ENTRIES; ++i) {
        const StDDEntry_t& e = list.astEntry[i];
        const int g = DDGroupOf(e.usSatIndex);
        if (g < 0) continue;
        // A pseudo-satellite whose BDS satellite is listed ends the listing.
        // (The heading engine lists every entry.)
        if (!heading && e.usSatIndex >= ENGINE_PSEUDO_FIRST && e.usSatIndex <= ENGINE_PSEUDO_LAST &&
            listed[e.usSatIndex + 50])
            break;
        // The check above sees only earlier entries, so it works when the BDS satellite precedes
        // its pseudo-satellite, whose index is 50 lower.
        listed[e.usSatIndex] = true;
        out.ausList[out.usListCount++] = e.usSatIndex;
        ++out.ausGroupListed[g];
        if (e.iType > type) type = e.iType;
        const int t = e.iType;
        if ((t >= 5 && t <= (heading ? 8 : 9)) || (t >= 14 && t <= 17)) ++out.ausGroupMultiFreq[g];
    }
    memcpy(out.ausUsed, out.ausList, sizeof(out.ausList));
    out.usUsed = 0;
    out.usMultiFreq = 0;
    out.uiSignalMask = 0;
    uint16_t used = out.usListCount;
    static const uint32_t kBit[4] = {0x1, 0x10, 0x100, 0x40};
    static const uint32_t kMultiBit[4] = {0x2, 0x20, 0x200, 0x80};
    for (int g = 0; g < RTK_SIGNAL_GROUPS; ++g) {
        if (out.ausGroupListed[g] == 0) continue;
        out.ausRefSat[g] = static_cast<uint16_t>(list.asRefSat[g]);
        // The reference adds one per group: 7 entries in one group and 5 in another give
        // usListCount 12 and usUsed 14.
        out.usUsed = static_cast<uint16_t>(out.usUsed + out.ausGroupListed[g] + 1);
        ++out.usRefGroups;
        if (used < 70) out.ausUsed[used++] = static_cast<uint16_t>(list.asRefSat[g]);
        out.uiSignalMask |= kBit[g];
        if (out.ausGroupMultiFreq[g] != 0) {
            out.usMultiFreq = static_cast<uint16_t>(out.usMultiFreq + out.ausGroupMultiFreq[g] + 1);
            out.uiSignalMask |= kMultiBit[g];
        }
    }
    out.iStatus = 0;
    out.iAmbType = type;
    out.uiMode = mode;
}

// Builds the normal matrix of unit-weight ranges with a receiver clock as fourth unknown. The
// record's position must be set beforehand. A used satellite missing from the table or a singular
// geometry returns early and leaves the DOP fields as they were.
void EngineComputeDop(StArtkSolution_t& out, const StChannelTable_t& table, const double R[9])
{
    const int n = out.usUsed < 70 ? out.usUsed : 70;
    double N[16] = {0};
    for (int i = 0; i < n; ++i) {
        const StSatPos_t* p = ChannelTableFind(table, out.ausUsed[i]);
        if (p == nullptr) return;
        const double dx = out.dX - p->dX, dy = out.dY - p->dY, dz = out.dZ - p->dZ;
        const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double h[4] = {dx / rho, dy / rho, dz / rho, 1.0};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) N[4 * r + c] += h[r] * h[c];
    }
    if (!DDInvertSmall(N, 4)) return;
    // Only the position block is rotated; the clock row and column are left out.
    const double Q3[9] = {N[0], N[1], N[2], N[4], N[5], N[6], N[8], N[9], N[10]};
    double Ql[9];
    DDRotate(R, Q3, Ql);
    // The trace does not change under rotation, so GDOP can use the Earth-fixed matrix. Only the
    // split into horizontal and vertical needs the local one, where elements 0, 4 and 8 are north,
    // east and up.
    out.fGdop = static_cast<float>(std::sqrt(N[0] + N[5] + N[10] + N[15]));
    out.fPdop = static_cast<float>(std::sqrt(Ql[0] + Ql[4] + Ql[8]));
    out.fHdop = static_cast<float>(std::sqrt(Ql[0] + Ql[4]));
    out.fVdop = static_cast<float>(std::sqrt(Ql[8]));
    out.fTdop = static_cast<float>(std::sqrt(N[15]));
}

