/*
 * Holds a satellite-to-channel table with ageing, and two carrier smoothers for code ranges. The
 * table is kept in both directions: PrnChannelMapGetOrAdd refreshes or assigns a channel, and
 * PrnChannelMapAge frees those not asked for lately. The dual-frequency smoother removes
 * ionospheric drift using both carriers, while the single-frequency class runs two averages with
 * staggered restarts. Both smoothers take their averaging weight from HatchWeight and restart from
 * the raw code after a jump. Ranges and carriers are in metres.
 */
#include "gnss/chan/ChannelMap.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Channel map

void PrnChannelMapInit(StPrnChannelMap_t* m) { PrnChannelMapReset(m); }

// Must run before first use: -1 means free, and in a merely zeroed map no channel would look free.
void PrnChannelMapReset(StPrnChannelMap_t* m)
{
    if (!m) return;
    for (int32_t& v : m->aiChanToSat) v = -1;
    for (int32_t& v : m->aiSatToChan) v = -1;
    for (int32_t& v : m->aiAge) v = -1;
}

void PrnChannelMapDestruct(StPrnChannelMap_t*) {}

// Returns false with *piChannel untouched when the satellite is out of range or no channel is
// free.
bool PrnChannelMapGetOrAdd(StPrnChannelMap_t* m, unsigned sat, int* piChannel)
{
    if (!m || sat < 1 || sat >= PRN_MAP_SATS) return false;
    const int32_t c = m->aiSatToChan[sat];
    // Both directions must agree before a channel is reused, so a stale reverse entry leads to a
    // new assignment instead of another satellite's channel.
    if (c >= 0 && c < PRN_MAP_CHANNELS && m->aiChanToSat[c] == static_cast<int32_t>(sat)) {
        m->aiAge[c] = 0;
        if (piChannel) *piChannel = c;
        return true;
    }
    for (int ch = 0; ch < PRN_MAP_CHANNELS; ++ch) {
        if (m->aiChanToSat[ch] != -1) continue;
        m->aiChanToSat[ch] = static_cast<int32_t>(sat);
        m->aiSatToChan[sat] = ch;
        // The age stays -1: a new channel survives one ageing call more.
        if (piChannel) *piChannel = ch;
        return true;
    }
    return false;
}

void PrnChannelMapAge(StPrnChannelMap_t* m)
{
    if (!m) return;
    for (int ch = 0; ch < PRN_MAP_CHANNELS; ++ch) {
        const int32_t sat = m->aiChanToSat[ch];
        if (sat == -1) continue;
        // Drops an entry that could not be used as an index into aiSatToChan below.
        if (sat < 1 || sat >= PRN_MAP_SATS) {
            m->aiChanToSat[ch] = -1;
            m->aiAge[ch] = -1;
            continue;
        }
        // A channel refreshed to age 0 is freed on ageing call PRN_MAP_MAX_AGE + 1 unless it is
        // asked for again.
        if (++m->aiAge[ch] > PRN_MAP_MAX_AGE) {
            // The satellite may have been given another channel meanwhile; that newer link must
            // survive.
            if (m->aiSatToChan[sat] == ch) m->aiSatToChan[sat] = -1;
            m->aiChanToSat[ch] = -1;
            m->aiAge[ch] = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// Two-frequency smoother

void DualFreqSmootherInit(StDualFreqSmoother_t* s) { DualFreqSmootherReset(s); }

int DualFreqSmootherReset(StDualFreqSmoother_t* s)
{
    if (!s) return 1;
    s->dL1Prev_m = s->dL2Prev_m = s->dS1_m = s->dS2_m = 0.0;
    s->uiCount = 0;
    return 1;
}

void DualFreqSmootherDestruct(StDualFreqSmoother_t*) {}

namespace {

// 1 for n = 1, about 1/n after.
double HatchWeight(uint32_t n)
{
    // n must not be 0. At n = 100 the weight is about 0.010001; the small term keeps it from
    // falling below about 1e-6, so new code always counts a little.
    return (1.0 + n * 1e-6) / 1.000001 / n;
}

}  // namespace

// Returns 1 with smoothed or freshly started values, or 0 after a reset, leaving *pS1 and *pS2
// unwritten. *pFactor falls from 0.99 at the start to 0 at 100 epochs, and is 1 on failure.
int DualFreqSmootherUpdate(StDualFreqSmoother_t* s, double P1, double L1, double P2, double L2, double gamma,
                           double* pS1, double* pS2, double* pFactor)
{
    if (!s) return 0;
    auto fail = [&]() {
        DualFreqSmootherReset(s);
        if (pFactor) *pFactor = 1.0;
        return 0;
    };
    auto start = [&]() {
        s->dS1_m = P1;
        s->dS2_m = P2;
        s->dL1Prev_m = L1;
        s->dL2Prev_m = L2;
        s->uiCount = 1;
        if (pS1) *pS1 = P1;
        if (pS2) *pS2 = P2;
        if (pFactor) *pFactor = 0.99;
        return 1;
    };
    // gamma of 1 would divide by zero; NaN inputs fail every comparison below.
    if (!(std::fabs(P1 - P2) <= 30.0) || !(std::fabs(gamma - 1.0) > 0.0)) return fail();
    const uint32_t n = s->uiCount;
    if (n == 0) return start();
    // Range changes are common to both codes, so a difference of more than 10 m between their
    // deviations points to a jump in one of them.
    if (!(std::fabs((P1 - s->dS1_m) - (P2 - s->dS2_m)) <= 10.0)) return fail();
    const double dL1 = L1 - s->dL1Prev_m;
    const double dL2 = L2 - s->dL2Prev_m;
    // Geometry cancels in the difference of the carrier changes, leaving only a small ionospheric
    // part, so more than 0.1 m is taken as a slip. The run restarts at once with this epoch.
    if (std::fabs(dL1 - dL2) > 0.1) {  // cycle slip
        DualFreqSmootherReset(s);
        return start();
    }
    const double w = HatchWeight(n);
    // The ionosphere delays code but advances carrier, so twice its change is added to the carrier
    // step. With gamma 1.65, a carrier difference of 0.0065 m gives 2 * 0.0065 / 0.65 = 0.02 m for
    // S1 and 0.033 m for S2.
    const double S1 = (1.0 - w) * (s->dS1_m + dL1 + 2.0 * (dL1 - dL2) / (gamma - 1.0)) + w * P1;
    const double S2 = (1.0 - w) * (s->dS2_m + dL2 + 2.0 * gamma * (dL1 - dL2) / (gamma - 1.0)) + w * P2;
    if (!(std::fabs(S2 - P2) <= 15.0) || !(std::fabs(S1 - P1) <= 15.0)) return fail();
    s->dS1_m = S1;
    s->dS2_m = S2;
    s->dL1Prev_m = L1;
    s->dL2Prev_m = L2;
    s->uiCount = n + 1;
    if (pS1) *pS1 = S1;
    if (pS2) *pS2 = S2;
    if (pFactor) *pFactor = (n + 1 < 100) ? 1.0 - (n + 1) / 100.0 : 0.0;
    return 1;
}

// ---------------------------------------------------------------------------
// Single-frequency Hatch filter pair

CL_L1CodeSmoother::CL_L1CodeSmoother() = default;

int CL_L1CodeSmoother::Reset(const GPSTime& t)
{
    m_uiCount1 = m_uiCount2 = 0;
    m_dPrevCarrier_m = 0.0;
    m_stStart1 = t;
    // Backdating the second average by half a window makes the two expire at different times.
    m_stStart2 = t + (-static_cast<double>(m_uiHalfWindow_s));
    m_usSatIndex = 0;
    return 1;
}

// Stored start times do not move; the new half window shifts the second average only at the next
// reset or run start. Update rejects windows outside 2 to 1000.
void CL_L1CodeSmoother::SetWindow(uint32_t n)
{
    m_uiWindow_s = n;
    m_uiHalfWindow_s = n / 2;
}

// Falls with n and drops to 0 at the half window, capped at 40. For n = 20 and h = 40, x = 0.5, v
// = 0.2525 and the result is 0.7475.
double CL_L1CodeSmoother::GetWeight(uint32_t n) const
{
    if (m_uiHalfWindow_s < 2) return 1.0;
    const double h = m_uiHalfWindow_s > 40 ? 40.0 : m_uiHalfWindow_s;
    if (n >= h) return 0.0;
    const double x = n / h;
    double v = 0.35 * x + 0.15 * x * x + 0.04;
    if (v > 1.0) v = 1.0;
    return 1.0 - v;
}

void CL_L1CodeSmoother::StartRun(const GPSTime& t, double P, double phi)
{
    m_stStart1 = t;
    m_stStart2 = t + (-static_cast<double>(m_uiHalfWindow_s));
    m_dS1_m = m_dS2_m = P;
    m_dPrevCarrier_m = phi;
    m_uiCount1 = m_uiCount2 = 1;
    m_usSatIndex = 0;  // the next call follows again
}

// Each call carries both averages forward by the carrier change and blends in the new code.
// *pCount of 0 means the output is raw code.
int CL_L1CodeSmoother::Update(const GPSTime& t, double P, double phi, double* pOut, uint32_t* pCount,
                              uint16_t sat)
{
    if (m_usSatIndex == 0) m_usSatIndex = sat;
    const bool otherSat = m_usSatIndex != sat;
    const bool badInput = m_uiWindow_s < 2 || m_uiWindow_s > 1000 || !(std::fabs(P) >= 1e-6) ||
                          !(std::fabs(phi) >= 1e-6);
    // Hands back the raw code with result 0 and leaves *pCount unwritten. Zero counts make the
    // next good call start a run.
    if (otherSat || badInput) {
        m_uiCount1 = m_uiCount2 = 0;
        m_stStart1 = t;
        m_stStart2 = t + (-static_cast<double>(m_uiHalfWindow_s));
        m_dPrevCarrier_m = 0.0;
        m_usSatIndex = otherSat ? sat : 0;
        if (pOut) *pOut = P;
        return 0;
    }
    if (m_uiCount1 == 0) {
        StartRun(t, P, phi);
        if (pOut) *pOut = P;
        if (pCount) *pCount = 0;
        return 1;
    }
    const double dphi = phi - m_dPrevCarrier_m;
    // Compares the code with the old average moved by the carrier change; more than 5 m apart, the
    // history no longer fits.
    if (std::fabs(P - dphi - m_dS1_m) > 5.0) {  // code jump or carrier slip
        StartRun(t, P, phi);
        if (pOut) *pOut = P;
        if (pCount) *pCount = 0;
        return 1;
    }
    const double window = m_uiWindow_s;
    // With a 100 s window and a run started at 0, the second average restarts at 50 s and the
    // first at 100 s, so one still has history when the other begins anew.
    if (std::fabs(t - m_stStart1) < window) {
        const double w = HatchWeight(m_uiCount1);
        m_dS1_m = (1.0 - w) * (m_dS1_m + dphi) + w * P;
    } else {
        m_dS1_m = P;
        m_stStart1 = t;
        m_uiCount1 = 0;
    }
    if (std::fabs(t - m_stStart2) < window) {
        const double w = m_uiCount2 ? HatchWeight(m_uiCount2) : 1.0;
        m_dS2_m = (1.0 - w) * (m_dS2_m + dphi) + w * P;
    } else {
        m_dS2_m = P;
        m_stStart2 = t;
        m_uiCount2 = 0;
    }
    m_dPrevCarrier_m = phi;

    // The average with the higher count is reported, so a recent restart does not show in the
    // output; a tie goes to the second.
    const bool first = m_uiCount2 < m_uiCount1;
    const double out = first ? m_dS1_m : m_dS2_m;
    const uint32_t count = first ? m_uiCount1 : m_uiCount2;
    if (std::fabs(P - out) <= 5.0) {
        ++m_uiCount1;
        ++m_uiCount2;
        if (pOut) *pOut = out;
        if (pCount) *pCount = count;
        return 1;
    }
    // The averages drifted more than 5 m from the code. A new run begins from this epoch, but the
    // result is 0, unlike the restart above.
    StartRun(t, P, phi);
    if (pOut) *pOut = P;
    if (pCount) *pCount = 0;
    return 0;
}
