// ARTKEngine: the double-difference list of the paired epochs; the forming
// and the weighted least squares of the time-differenced double differences
// are the shared ones of DDSolver.
#include <cmath>
#include <cstring>

#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/constants/GnssConstants.h"

namespace {

int SlotCount(const StSatObs_t& e) { return (e.auSlotPresent[0] != 0) + (e.auSlotPresent[1] != 0) + (e.auSlotPresent[2] != 0); }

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

StDDSolverSetup_t ARTKEngine::SolverSetup() const
{
    StDDSolverSetup_t s;
    s.iEngine = DDEngine_Artk;
    s.pstTableA = &m_stRefTable;
    s.pstTableB = &m_stCurTable;
    s.pucPairing = m_aucPairing;
    s.clAnchor = m_clAnchor;
    s.dBaseline2_m2 = m_dBaseline2_m2;
    double age = static_cast<float>(m_dBaseAge_s);
    if (age < -302400.0) age += kSecondsPerWeek_s;
    s.dAgeTerm_m2 = 5e-5 * age;
    return s;
}

int ARTKEngine::FormDoubleDifferences(const StObsList_t& A, const StObsList_t& B, StDDList_t& list)
{
    return DDFormDoubleDifferences(SolverSetup(), *this, A, B, list);
}

int ARTKEngine::SolveLeastSquares(const StDDRefSat_t refs[RTK_SIGNAL_GROUPS], StDDObs_t* items, StDDList_t& list, int n)
{
    return DDSolveLeastSquares(SolverSetup(), *this, refs, items, list, n);
}

void ARTKEngine::Converged(StDDList_t& list, const double x[3], const double Q[9], double sigma0)
{
    for (int c = 0; c < 3; ++c) m_adX[c] = x[c];
    memcpy(m_adCov, Q, sizeof(m_adCov));
    m_dSigma0 = sigma0;
    FillSolution(list, m_adX, m_adCov, m_dSigma0);
}
