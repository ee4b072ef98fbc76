// ARTKEngine: the double-difference list of the paired epochs, the forming
// of the time-differenced double-difference observations and their
// iterated weighted least squares with chi-square test and exclusion.
#include <cmath>
#include <cstring>

#include "artk/ARTKEngine.h"
#include "stat/Chi2Table.h"

namespace {

constexpr double kLight_mps = 299792458.0;
constexpr double kPivotMin = 2.220446049250313e-16;
constexpr int kMaxIterations = 3;
constexpr int kMaxExclusions = 3;
constexpr double kChi2ScaleArtk = 1.5;

// Nominal carrier values of a system group's frequency row.
struct FreqRow {
    double lambda[3];
    double f1f2; // f1/f2
    double f1f3; // f1/f3
    double nl[3]; // narrow lanes (0,1), (0,2), (1,2)
};

FreqRow Row(int group)
{
    static const double kL[4][3] = {
        {0.19029367279836487, 0.24421021342456825, 0.25482804879085386},
        {0.18713636579275905, 0.2406038988764045, 1.0},
        {0.19029367279836487, 0.2483493695843067, 0.25482804879085386},
        {0.19203948631027648, 0.2483493695843067, 0.2363324646044209},
    };
    FreqRow r;
    for (int i = 0; i < 3; ++i) r.lambda[i] = kL[group][i];
    if (group == 1) {
        r.f1f2 = 1602.0 / 1246.0;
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

int SlotCount(const StSatObs_t& e) { return (e.auSlotPresent[0] != 0) + (e.auSlotPresent[1] != 0) + (e.auSlotPresent[2] != 0); }

// Time difference of a slot's phase as metres of side B's wavelength.
double SingleDiff(const StSatObs_t& a, const StSatObs_t& b, int s)
{
    return (b.astSlot[s].dPhase - a.astSlot[s].dPhase) * b.astSlot[s].dWavelength;
}

bool Both(const StSatObs_t& a, const StSatObs_t& b, int s) { return a.auSlotPresent[s] != 0 && b.auSlotPresent[s] != 0; }

// In-place inverse of a 3 x 3 matrix by Gauss-Jordan with partial pivoting;
// false when a pivot is below the limit.
bool Invert3(double m[9])
{
    double a[3][6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j) a[i][j] = j < 3 ? m[3 * i + j] : (j - 3 == i ? 1.0 : 0.0);
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) >= kPivotMin)) return false;
        if (p != c)
            for (int j = 0; j < 6; ++j) std::swap(a[p][j], a[c][j]);
        const double d = a[c][c];
        for (int j = 0; j < 6; ++j) a[c][j] /= d;
        for (int r = 0; r < 3; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 6; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[3 * i + j] = a[i][j + 3];
    return true;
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

int DDGroupOf(unsigned idx)
{
    if (idx >= 1 && idx <= 37) return 0;
    if (idx >= 38 && idx <= 61) return 1;
    if (idx >= 75 && idx <= 160) return 2;
    if (idx >= 161 && idx <= 223) return 3;
    return -1;
}

void DDListRemoveAt(StDDList_t& list, int& i)
{
    const int n = list.usCount < RTK_SOL_SAT_ENTRIES ? list.usCount : RTK_SOL_SAT_ENTRIES;
    if (i < 0 || i >= n) return;
    if (i + 1 < n) memmove(&list.astEntry[i], &list.astEntry[i + 1], static_cast<size_t>(n - i - 1) * sizeof(StDDEntry_t));
    list.usCount = static_cast<uint16_t>(n - 1);
    --i;
}

uint32_t ARTKEngine::BuildDoubleDifferenceList()
{
    StDDList_t& dd = m_stDD;
    memset(&dd, 0, sizeof(dd));
    dd.dTropScale = 1.0;
    const StObsList_t& cur = m_stPairedCur;
    const int n = cur.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? static_cast<int>(cur.uCount) : OBS_LIST_ENTRIES;

    // Reference satellite per group: the highest with the most slots, or
    // one slot fewer when that one stands far higher.
    for (int g = 0; g < RTK_SIGNAL_GROUPS; ++g) {
        int K = -1;
        for (int i = 0; i < n; ++i)
            if (cur.astSat[i].iSystem == g && SlotCount(cur.astSat[i]) > K) K = SlotCount(cur.astSat[i]);
        if (K < 0) continue;
        int b1 = -1, b2 = -1;
        for (int i = 0; i < n; ++i) {
            const StSatObs_t& e = cur.astSat[i];
            if (e.iSystem != g || !(e.dElevation_deg > 0.0)) continue;
            const int k = SlotCount(e);
            if (k == K && (b1 < 0 || e.dElevation_deg > cur.astSat[b1].dElevation_deg)) b1 = i;
            if (k == K - 1 && (b2 < 0 || e.dElevation_deg > cur.astSat[b2].dElevation_deg)) b2 = i;
        }
        int ref = b1;
        if (b1 >= 0 && b2 >= 0 && cur.astSat[b1].dElevation_deg <= 45.0 &&
            cur.astSat[b2].dElevation_deg > cur.astSat[b1].dElevation_deg + 45.0)
            ref = b2;
        dd.asRefSat[g] = ref >= 0 ? static_cast<int16_t>(cur.astSat[ref].usSatIndex) : 0;
    }

    const int ref = m_iRefBank, now = (m_iRefBank + 1) % 2;
    int m = 0;
    for (int i = 0; i < n && m < RTK_SOL_SAT_ENTRIES; ++i) {
        const StSatObs_t& e = cur.astSat[i];
        const int g = e.iSystem;
        if (g >= 0 && g < RTK_SIGNAL_GROUPS && dd.asRefSat[g] == static_cast<int16_t>(e.usSatIndex)) continue;
        const unsigned s = e.usSatIndex;
        const unsigned r = g >= 0 && g < RTK_SIGNAL_GROUPS ? static_cast<unsigned>(dd.asRefSat[g]) : 0u;
        StDDEntry_t& d = dd.astEntry[m++];
        memset(&d, 0, sizeof(d));
        d.usSatIndex = static_cast<uint16_t>(s);
        const int32_t t[4] = {Troposphere(now, s), Troposphere(ref, s), Troposphere(ref, r), Troposphere(now, r)};
        if (t[0] != 0 && t[1] != 0 && t[2] != 0 && t[3] != 0)
            d.dTropDD = ((static_cast<double>(t[0]) - t[1]) + (static_cast<double>(t[2]) - t[3])) / 1e7;
        const int32_t o[4] = {Obliquity(now, s), Obliquity(ref, s), Obliquity(ref, r), Obliquity(now, r)};
        if (o[0] != 0 && o[1] != 0 && o[2] != 0 && o[3] != 0)
            d.dIonoDD = ((static_cast<double>(o[0]) - o[1]) + (static_cast<double>(o[2]) - o[3])) / 1e7;
        static const int32_t kCode[3] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
        for (int k = 0; k < OBS_SLOTS; ++k)
            if (e.auSlotPresent[k] != 0) d.astSlot[k].iCode = kCode[k];
    }
    dd.usCount = static_cast<uint16_t>(m);
    return static_cast<uint32_t>(m);
}

int ARTKEngine::FormDoubleDifferences(const StObsList_t& A, const StObsList_t& B, StDDList_t& list)
{
    StDDRefSat_t refs[RTK_SIGNAL_GROUPS] = {};
    for (int j = 0; j < RTK_SIGNAL_GROUPS; ++j) {
        const unsigned r = list.asRefSat[j] > 0 ? static_cast<unsigned>(list.asRefSat[j]) : 0u;
        const uint8_t L = PairingOf(r);
        const StSatPos_t* pa = ChannelTableFind(m_stRefTable, r);
        const StSatPos_t* pb = ChannelTableFind(m_stCurTable, r);
        if (r == 0 || L == ARTK_NOT_PAIRED || L >= A.uCount || pa == nullptr || pb == nullptr) continue;
        StDDRefSat_t& rec = refs[j];
        rec.bPresent = true;
        rec.dRange_m = Dist(m_clAnchor, *pa) - kLight_mps * pa->dClkBias;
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
                rec.adPair_m[0] = (rec.adSD_m[0] + rec.adSD_m[1]) / 2.0;
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const int x = kPairSlots[k][0], y = kPairSlots[k][1];
                if (!rec.abSlot[x] || !rec.abSlot[y]) continue;
                rec.abPair[k] = true;
                rec.adPair_m[k] = row.nl[k] * ((b.astSlot[x].dPhase + b.astSlot[y].dPhase) - (a.astSlot[x].dPhase + a.astSlot[y].dPhase));
            }
        }
    }

    const double g = 5e-5 * (1.0 + m_dBaseline2_m2 / (1e6 * 25.0));
    double age = static_cast<float>(m_dBaseAge_s);
    if (age < -302400.0) age += 604800.0;
    const double o = 5e-5 * age;

    StDDObs_t items[RTK_SOL_SAT_ENTRIES];
    int n = 0;
    for (int k = 0; k < static_cast<int>(list.usCount) && k < RTK_SOL_SAT_ENTRIES; ++k) {
        StDDEntry_t& d = list.astEntry[k];
        const unsigned idx = d.usSatIndex;
        const uint8_t L = PairingOf(idx);
        const int grp = DDGroupOf(idx);
        const StSatPos_t* pa = ChannelTableFind(m_stRefTable, idx);
        const StSatPos_t* pb = ChannelTableFind(m_stCurTable, idx);
        if (L == ARTK_NOT_PAIRED || L >= A.uCount || grp < 0 || !refs[grp].bPresent || pa == nullptr || pb == nullptr) {
            DDListRemoveAt(list, k);
            continue;
        }
        const StSatObs_t& a = A.astSat[L];
        const StSatObs_t& b = B.astSat[L];
        const StDDRefSat_t& rec = refs[grp];
        const FreqRow row = Row(grp);
        StDDObs_t it;
        it.dRefRange_m = Dist(m_clAnchor, *pa) - kLight_mps * pa->dClkBias;
        it.dTrop_m = d.dTropDD * list.dTropScale;
        it.clSat = CCoord(pb->dX, pb->dY, pb->dZ);
        const double el = pb->fElevation;
        double s2 = g / (el * el) + o;
        if (grp == 1) s2 *= 4.0;
        else if (grp == 2) s2 *= 2.0;
        else if (grp == 3) s2 *= 4.0;

        bool code[3];
        for (int s = 0; s < 3; ++s) code[s] = d.astSlot[s].iCode != 0 && Both(a, b, s);
        auto cn0 = [&](int s) { return static_cast<double>(b.astSlot[s].fCn0); };
        auto sig = [&](int s) { return static_cast<double>(b.astSlot[s].fPhaseStd); };
        bool formed = false;
        for (int pk = 0; pk < 3 && !formed; ++pk) {
            if (grp == 1 && pk > 0) break;
            const int x = kPairSlots[pk][0], y = kPairSlots[pk][1];
            if (!code[x] || !code[y] || !rec.abPair[pk]) continue;
            if (grp == 1) {
                it.dObs_m = (SingleDiff(a, b, 1) + SingleDiff(a, b, 0)) / 2.0 - rec.adPair_m[0];
                it.dBias_m = (d.astSlot[0].dBias + d.astSlot[1].dBias) / 2.0;
                it.dIono_m = d.dIonoDD * (1.0 + row.f1f2 * row.f1f2) / 2.0;
            } else {
                const double nl = row.nl[pk] * ((b.astSlot[x].dPhase + b.astSlot[y].dPhase) - (a.astSlot[x].dPhase + a.astSlot[y].dPhase));
                it.dObs_m = nl - rec.adPair_m[pk];
                it.dBias_m = row.nl[pk] * (d.astSlot[x].dBias + d.astSlot[y].dBias);
                const double factor = pk == 0 ? row.f1f2 : (pk == 1 ? row.f1f3 : row.lambda[1] * row.lambda[2] / (row.lambda[0] * row.lambda[0]));
                it.dIono_m = d.dIonoDD * factor;
            }
            const double sum = cn0(x) + cn0(y);
            const double F = sum > 40.0 ? 80.0 / sum : 1.0;
            it.dVar_m2 = s2 * F + d.astSlot[x].dVariance + d.astSlot[y].dVariance + 0.01 * (sig(x) + sig(y)) * (sig(x) + sig(y));
            static const int32_t kInt[3] = {AMB_NARROW_INT, AMB_NARROW_INT_L13, AMB_NARROW_INT_L23};
            static const int32_t kFloat[3] = {AMB_NARROW_FLOAT, AMB_NARROW_FLOAT_L13, AMB_NARROW_FLOAT_L23};
            static const int32_t kSlotInt[3] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
            d.iType = d.astSlot[x].iCode == kSlotInt[x] && d.astSlot[y].iCode == kSlotInt[y] ? kInt[pk] : kFloat[pk];
            formed = true;
        }
        for (int s = 0; s < 3 && !formed; ++s) {
            if (!code[s] || !rec.abSlot[s]) continue;
            it.dObs_m = SingleDiff(a, b, s) - rec.adSD_m[s];
            it.dBias_m = grp == 1 ? d.astSlot[s].dBias : b.astSlot[s].dWavelength * d.astSlot[s].dBias;
            const double f = s == 0 ? 1.0 : (s == 1 ? row.f1f2 : row.f1f3);
            it.dIono_m = d.dIonoDD * f * f;
            const double F1 = cn0(s) > 20.0 ? 40.0 / cn0(s) : 1.0;
            it.dVar_m2 = s2 * F1 + d.astSlot[s].dVariance + 0.04 * sig(s) * sig(s);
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
    if (n < 3) return 1;

    // A failed solve is retried without one system group at a time.
    StDDObs_t keepItems[RTK_SOL_SAT_ENTRIES];
    for (int k = 0; k < n; ++k) keepItems[k] = items[k];
    StDDList_t keepList;
    memcpy(&keepList, &list, sizeof(list));
    if (SolveLeastSquares(refs, items, list, n) == 0) return 0;
    static const int kLeaveOut[4] = {2, 1, 3, 0};
    for (int lo : kLeaveOut) {
        int kept = 0;
        const int total = static_cast<int>(keepList.usCount);
        for (int k = 0; k < total; ++k) {
            if (DDGroupOf(keepList.astEntry[k].usSatIndex) == lo) continue;
            list.astEntry[kept] = keepList.astEntry[k];
            items[kept] = keepItems[k];
            ++kept;
        }
        if (kept <= 2) continue;
        memcpy(list.asRefSat, keepList.asRefSat, sizeof(list.asRefSat));
        list.dTropScale = keepList.dTropScale;
        list.usCount = static_cast<uint16_t>(kept);
        if (SolveLeastSquares(refs, items, list, kept) == 0) return 0;
    }
    memcpy(&list, &keepList, sizeof(list));
    return 1;
}

int ARTKEngine::SolveLeastSquares(const StDDRefSat_t refs[RTK_SIGNAL_GROUPS], StDDObs_t* items, StDDList_t& list, int n)
{
    double x[3] = {0.0, 0.0, 0.0};
    int iteration = 0, excluded = 0;
    const double* thr95 = g_adChi2Threshold95;
    double A[RTK_SOL_SAT_ENTRIES][3];
    double v[RTK_SOL_SAT_ENTRIES];
    double w[RTK_SOL_SAT_ENTRIES];
    while (iteration < kMaxIterations) {
        const CCoord P(m_clAnchor.dX + x[0], m_clAnchor.dY + x[1], m_clAnchor.dZ + x[2]);
        double rhoRef[RTK_SIGNAL_GROUPS] = {0.0, 0.0, 0.0, 0.0};
        for (int j = 0; j < RTK_SIGNAL_GROUPS; ++j) {
            if (!refs[j].bPresent) continue;
            const StSatPos_t* pb = ChannelTableFind(m_stCurTable, static_cast<unsigned>(list.asRefSat[j]));
            rhoRef[j] = Dist(P, refs[j].clSatB) - (pb != nullptr ? kLight_mps * pb->dClkBias : 0.0);
        }
        for (int i = 0; i < n; ++i) {
            const unsigned idx = list.astEntry[i].usSatIndex;
            const int grp = DDGroupOf(idx);
            const StSatPos_t* pb = ChannelTableFind(m_stCurTable, idx);
            if (idx == 0 || PairingOf(idx) == ARTK_NOT_PAIRED || grp < 0 || !refs[grp].bPresent || pb == nullptr) {
                RemoveObservation(list, items, n, i);
                --i;
                continue;
            }
            const StDDObs_t& it = items[i];
            const double rs = Dist(P, it.clSat), rr = Dist(P, refs[grp].clSatB);
            const double us[3] = {(P.dX - it.clSat.dX) / rs, (P.dY - it.clSat.dY) / rs, (P.dZ - it.clSat.dZ) / rs};
            const CCoord& R = refs[grp].clSatB;
            const double ur[3] = {(P.dX - R.dX) / rr, (P.dY - R.dY) / rr, (P.dZ - R.dZ) / rr};
            for (int c = 0; c < 3; ++c) A[i][c] = us[c] - ur[c];
            const double rhoS = rs - kLight_mps * pb->dClkBias;
            v[i] = (it.dObs_m - it.dBias_m) - ((rhoS - it.dRefRange_m) - (rhoRef[grp] - refs[grp].dRange_m)) - it.dTrop_m + it.dIono_m;
            w[i] = 1.0 / it.dVar_m2;
        }
        if (n < 3) return 1;
        double N[9] = {0};
        double b[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i)
            for (int r = 0; r < 3; ++r) {
                b[r] += A[i][r] * w[i] * v[i];
                for (int c = 0; c < 3; ++c) N[3 * r + c] += A[i][r] * w[i] * A[i][c];
            }
        if (!Invert3(N)) return 3;
        double d[3];
        for (int r = 0; r < 3; ++r) d[r] = N[3 * r] * b[0] + N[3 * r + 1] * b[1] + N[3 * r + 2] * b[2];
        double omega = 0.0, vv = 0.0;
        for (int i = 0; i < n; ++i) {
            v[i] -= A[i][0] * d[0] + A[i][1] * d[1] + A[i][2] * d[2];
            omega += v[i] * w[i] * v[i];
            vv += v[i] * v[i];
        }
        int dof = n - 3;
        if (dof > 30) dof = 30;
        const double threshold = thr95[dof] * kChi2ScaleArtk; // dof + 1 degrees of freedom
        if (omega <= threshold) {
            for (int c = 0; c < 3; ++c) x[c] += d[c];
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 0.1) {
                for (int c = 0; c < 3; ++c) m_adX[c] = x[c];
                memcpy(m_adCov, N, sizeof(m_adCov));
                m_dSigma0 = n > 3 ? std::sqrt(vv / (n - 3)) : 0.0;
                list.usCount = static_cast<uint16_t>(n);
                FillSolution(list, m_adX, m_adCov, m_dSigma0);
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
            for (int r = 0; r < 3; ++r) k[r] = (N[3 * r] * A[j][0] + N[3 * r + 1] * A[j][1] + N[3 * r + 2] * A[j][2]) * w[j];
            double col[RTK_SOL_SAT_ENTRIES];
            double cMean = 0.0;
            for (int i = 0; i < n; ++i) {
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
            const double corr = sxx > 0.0 && syy > 0.0 ? std::fabs(sxy) / std::sqrt(sxx * syy) : 0.0;
            if (corr >= best) {
                best = corr;
                worst = j;
            }
        }
        if (worst < 0) return 2;
        RemoveObservation(list, items, n, worst);
        ++excluded;
        if (n < 4 || excluded > kMaxExclusions) return 2;
    }
    return 2;
}
