// PPS timing engine: the per-signal and dual-frequency clock estimators, a
// weighted mean per signal with an iterative chi-square outlier test.
#include <cmath>

#include "engines/pvt/pps/PPSEngine.h"
#include "engines/pvt/pps/PpsTables.h"
#include "gnss/stat/Chi2Table.h"
#include "gnss/constants/GnssConstants.h"

namespace {

// Size of the sample buffer for one solve. Collection runs in index order and stops at this count,
// so higher indices are left out once it is full.
constexpr int kMaxCollect = 48;
// 18 degrees in radians, compared with an elevation that ObsWeight has already converted from
// degrees.
constexpr double kGeoLowElev_rad = 0.31415926535898003;

bool IsBdsGeo(unsigned q) { return (q >= 161 && q <= 165) || (q >= 219 && q <= 223); }

// The table is indexed by sample count, so 5 samples read entry 4. Clamping keeps the index inside
// the table: counts beyond its end share the last threshold.
double Chi2For(int n)
{
    if (n < 1) n = 1;
    if (n > CHI2_THRESHOLD999_COUNT) n = CHI2_THRESHOLD999_COUNT;
    return g_adChi2Threshold999[n - 1];
}

// GLONASS ephemeris accuracy index squared.
const double kGloFtVariance[16] = {1.0, 4.0, 6.25, 16, 25, 49, 100, 144, 196, 256, 1024, 4096, 16384, 65536, 262144,
                                   67108864};

// One satellite's clock estimate x in metres with its weight w in 1/m². The index q travels along
// so that a rejected sample can be traced back to its usable bits.
struct Sample {
    unsigned q;
    double x;
    double w;
};

// Weighted mean and test statistic; the index of the largest contributor.
void MeanTest(const Sample* s, int n, double& mean, double& stat, int& worst, double& sumW)
{
    double sw = 0.0, swx = 0.0;
    for (int i = 0; i < n; ++i) {
        sw += s[i].w;
        swx += s[i].w * s[i].x;
    }
    // Unit weights with x = 10, 10, 16 give a mean of 12, contributions 4, 4, 16, a statistic of
    // 24 and worst = 2.
    mean = sw > 0.0 ? swx / sw : 0.0;
    sumW = sw;
    stat = 0.0;
    worst = 0;
    // Starting below zero lets the first sample win even when its contribution is 0; the strict
    // comparison then keeps the lowest index on a tie.
    double big = -1.0;
    for (int i = 0; i < n; ++i) {
        const double c = s[i].w * (s[i].x - mean) * (s[i].x - mean);
        stat += c;
        if (c > big) {
            big = c;
            worst = i;
        }
    }
}

// Unweighted scatter about the weighted mean, with n - 1 as divisor. A single sample has no
// scatter, and the early return avoids dividing by zero.
double Rms(const Sample* s, int n, double mean)
{
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (s[i].x - mean) * (s[i].x - mean);
    return std::sqrt(sum / (n - 1));
}

// A passed test's solution into its block.
void Store(StPpsClockSolution_t& out, const Sample* s, int n, double mean, double sumW, int rejected, int signal)
{
    out.dValue_m = mean;
    out.usUsed = static_cast<uint16_t>(n);
    out.usRejected = static_cast<uint16_t>(rejected);
    out.dRms = Rms(s, n, mean);
    // With weights that are inverse variances, the variance of the weighted mean is one over their
    // sum.
    out.dVariance = sumW > 0.0 ? 1.0 / sumW : 0.0;
    out.uiFlags |= 1u;
    out.uiSignal = static_cast<uint32_t>(signal);
}

} // namespace

// Variance in m² of the broadcast orbit and clock, chosen by the satellite's index range. A
// missing ephemeris falls back to 4.0, that is 2 m, so the caller still gets a usable value.
double CL_PPSENGINE::EphemerisVariance(unsigned q) const
{
    if (m_pEphem == nullptr) return 4.0;
    if (q >= 1 && q <= 37) {
        const StGpsEphem_t* e = m_pEphem->FindHealthyEphem(q);
        return e != nullptr ? e->dUraVar : 4.0;
    }
    if (q >= 38 && q <= 61) {
        const StGloEphem_t* e = m_pEphem->GetHealthyEphemInfo(q);
        if (e == nullptr) return 4.0;
        const unsigned ft = e->uFt;
        // An index past the table yields twice its last entry. ObsWeight multiplies by 0.36 and
        // floors the weight at 1/900, so indices from 11 up (0.36 * 4096 = 1474) already end at
        // that floor.
        return ft < 16 ? kGloFtVariance[ft] : 134217728.0;
    }
    if (q >= 75 && q <= 110) return 4.0;
    if (q >= 161 && q <= 223) {
        const StBdsEphem_t* e = m_pEphem->FindHealthyEphem2(q);
        return e != nullptr ? e->dUraVar : 4.0;
    }
    return 4.0;
}

// Weight of one observation: h = 1 - smoothing weight of the code's smoother.
double CL_PPSENGINE::ObsWeight(unsigned q, int s, int slot, bool bCombined, double h) const
{
    if (s < 0 || s > 3) return 100.0;
    const int oi = m_asObsOf[q];
    const int gi = m_asGeoOf[q];
    if (oi < 0 || gi < 0) return 100.0;
    const StPpsObs_t& o = m_stList.astObs[oi];
    const StPpsFreq_t& f = o.astFreq[slot];
    const double el = o.dElev_deg / kRadToDegIcd;
    // The floor keeps the divisions below finite for a satellite at or under the horizon.
    const double se = std::max(std::sin(el), 1e-3);
    // Code noise grows at low elevation and with smoothing weight. At 30 degrees, h = 1 gives (0.2
    // / 0.5)² = 0.16 m², while any h up to 0.4 gives 1.0 m².
    const double R = std::pow(0.2 / (se * std::max(h, 0.4)), 2.0);
    const double cn = std::max(static_cast<double>(f.fCn0) - 10.0, 1.0);
    // Signal strength term: 50 dB-Hz gives a factor of 1, 30 dB-Hz gives (40 / 20)^4 = 16. The
    // floor of 1 prevents a zero or negative divisor.
    const double Q = 0.1 / se * std::pow(40.0 / cn, 4.0);
    const double E = EphemerisVariance(q);
    const StPpsGeometry_t& g = m_astGeo[gi];
    const double I = (0.3 * g.dIono_m) * (0.3 * g.dIono_m);
    const double T = (0.3 * g.dTrop_m) * (0.3 * g.dTrop_m);
    double m;
    if (!bCombined) {
        double V = E + I + T + R + Q;
        if (s == 3 || s == 1) V += 16.0;
        if (s == 2) V += 4.0;
        m = 0.36 * V;
        // A young lock means the smoother has had little time to average, so the noise terms are
        // added again in steps at 1, 3 and 5 s.
        const double lock = f.fLock_s;
        if (lock < 1.0) m += 40.0 * (R + Q);
        else if (lock < 3.0) m += 20.0 * (R + Q);
        else if (lock < 5.0) m += 5.0 * (R + Q);
    } else {
        // Combining two codes amplifies their noise by (gamma² + 1) / (gamma - 1)²: about 8.9 for
        // gamma 1.647 and 12.4 for gamma 1.514, close to the factors used here.
        const double k = s == 3 ? 12.5 : 8.8;
        double V = E + k * R + k * Q + T;
        if (m_aiDualRestart[q]) V += 20.0 * (R + Q);
        if (s == 3) V += 4.0;
        if (s == 1) V += 16.0;
        if (s == 0 && o.auiPresent[1] && (o.astFreq[1].uiStatus & (1u << 26))) V += 2.0;
        if (s == 2) V += 4.0;
        m = 0.36 * V;
    }
    if (s == 3 && IsBdsGeo(q) && el < kGeoLowElev_rad) m += 10.0;
    // Group 1 is held to a weight of at most 0.04, the inverse of 25 m², so it cannot dominate. A
    // long epoch gap or a fresh lock lowers it further.
    if (s == 1) {
        if (m_dDt_s >= 5.0) m += 200.0;
        else if (f.fLock_s < 0.001) m += 100.0;
        if (m < 25.0) return 0.04;
    }
    // Bounds the weight between 1/900 and 2, so one satellite can neither vanish from the mean nor
    // take it over completely.
    if (m > 900.0) return 1.0 / 900.0;
    if (m < 0.5) return 2.0;
    return 1.0 / m;
}

// Runs the enabled combined solve of a system before its single-frequency ones and returns how
// many succeeded. pusMasks needs PPS_SYSTEMS entries; bits 0 to 2 are single slots, bit 3 is the
// slot 0+1 pair and bit 5 the slot 0+2 pair.
int CL_PPSENGINE::SolveClocks(uint16_t* pusMasks)
{
    int count = 0;
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        pusMasks[s] = 0;
        m_stTimeResult.astSys[s].uiSystem = static_cast<uint32_t>(s);
    }
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        if (m_aiCombOn[s]) {
            if (s == 0) m_stTimeResult.astSys[0].uiStatus |= 1;
            if (s == 3) m_stTimeResult.astSys[3].uiStatus |= 1;
            const int t = SolveCombinedClock(s, m_astCombined[s]);
            if (t != 0) {
                pusMasks[s] = static_cast<uint16_t>(pusMasks[s] | (1u << t));
                ++count;
            }
        }
        for (int slot = 0; slot < PPS_SLOTS; ++slot) {
            if (!m_aiSingleOn[s][slot]) continue;
            if (SolveSingleFreqClock(s, slot, m_astSingle[s][slot])) {
                pusMasks[s] = static_cast<uint16_t>(pusMasks[s] | (1u << slot));
                ++count;
            }
        }
    }
    // The second condition avoids repeating a solve that already failed in the loop above.
    if (count == 0 && m_aiSingleOn[1][0] == 0) {
        // Nothing else gave a clock: GLONASS first frequency from now on.
        m_aiSingleOn[1][0] = 1;
        m_aiDriftOn[1][0] = 1;
        if (SolveSingleFreqClock(1, 0, m_astSingle[1][0])) {
            pusMasks[1] = static_cast<uint16_t>(pusMasks[1] | 1u);
            ++count;
        }
    }
    if (m_pstCfgBlock != nullptr) m_stSchedCopy = *m_pstCfgBlock;
    return count;
}

// Collects one sample per usable satellite, tests them, drops the worst and collects again until
// the test passes. Rejection clears a bit in m_ausUsable, so it outlasts this call and affects
// later readers of that bit.
int CL_PPSENGINE::SolveSingleFreqClock(int s, int slot, StPpsClockSolution_t& out)
{
    memset(&out, 0, sizeof out);
    out.usWeek = m_stTime.usWeek;
    out.dSeconds = m_stTime.dSeconds;
    if (m_astCount[s].ausSlot[slot] == 0) return 0;
    const StPpsSignalRow_t& row = kPpsSignals[s];
    const uint16_t bit = static_cast<uint16_t>(1u << slot);
    int i = 0, j = 0, maxIt = 6;
    for (;;) {
        Sample smp[kMaxCollect];
        int n = 0;
        for (unsigned q = row.uFirst; q <= row.uLast && n < kMaxCollect; ++q) {
            if ((m_ausUsable[q] & bit) == 0) continue;
            const int oi = m_asObsOf[q], gi = m_asGeoOf[q];
            const int ch = ChannelOf(q);
            if (oi < 0 || gi < 0 || ch < 0 || ch >= PPS_CHANNELS) continue;
            const StPpsGeometry_t& g = m_astGeo[gi];
            double P, h;
            if (slot == 0) {
                P = m_adSmooth1[ch] + (s == 0 ? PpsGpsL1Bias(q) : 0.0);
                h = 1.0 - m_adWeight1[ch];
            } else {
                // SmoothCodes stores the code of the slot chosen by PairedSlot here, so this value
                // belongs to slot 1 or slot 2 depending on the pairing.
                P = m_adSmooth2[ch];
                h = 1.0 - m_adWeight2[ch];
            }
            double D = 0.0;
            switch (s) {
            case 0: D = g.dTgd1_m * row.adFreqRatio2[slot]; break;
            case 1: D = g.dTgd1_m; break;
            case 2:
                D = slot == 0 ? g.dTgd1_m : slot == 1 ? g.dTgd1_m * 1.70324619362252 : g.dTgd2_m * 1.79327032136106;
                break;
            default: D = slot == 0 ? g.dTgd1_m : slot == 1 ? g.dTgd2_m : 0.0; break;
            }
            const double C = (s == 2 && slot == 2 && g.ucFnavOk) ? g.dClock2_m : g.dClock_m;
            // The bracket is the receiver clock offset in metres and x is its negative: a code 30
            // m longer than the modelled range gives x = -30. The ionospheric delay refers to slot
            // 0 and is scaled to this slot.
            const double x = -(P - g.dRange_m - g.dIono_m * row.adFreqRatio2[slot] - g.dTrop_m + C - D);
            // The limit grows with the satellite count: 12 samples raise it to 9. It is kept
            // across passes, so rejections do not lower it.
            maxIt = std::max(maxIt, n - 2);
            smp[n++] = Sample{q, x, ObsWeight(q, s, slot, false, h)};
        }
        if (n == 0) return 0;
        // With the limit at 6, a pass that begins after five rejections gives up.
        if (j >= maxIt / 2 && i >= maxIt - 1) {
            Debug("sf1,%2d,%d,%d,", 10 * s + slot, n, i);
            return 0;
        }
        // Few survivors are accepted only when they outnumber the rejected: two left after one
        // rejection go on to the test, one left after one rejection fails.
        if (n <= 2 && j >= n) {
            if (n > 0) Debug("sf2,%2d,%d,%d,", 10 * s + slot, n, j);
            return 0;
        }
        double mean, stat, sumW;
        int worst;
        MeanTest(smp, n, mean, stat, worst, sumW);
        if (stat > Chi2For(n)) {
            m_ausUsable[smp[worst].q] &= static_cast<uint16_t>(~bit);
            ++i;
            ++j;
            if (i < maxIt) continue;
            return 1;
        }
        // The signal code is ten times the system plus the slot bit, so system 3, slot 2 is stored
        // as 34.
        Store(out, smp, n, mean, sumW, j, (1 << slot) + 10 * s);
        return 1;
    }
}

// Works like the single-frequency solve but on code pairs, returning 3 for slots 0+1, 5 for slots
// 0+2, or 0 on failure. Systems 0 and 3 also report into m_stTimeResult.
int CL_PPSENGINE::SolveCombinedClock(int s, StPpsClockSolution_t& out)
{
    memset(&out, 0, sizeof out);
    out.usWeek = m_stTime.usWeek;
    out.dSeconds = m_stTime.dSeconds;
    StPpsTimeSystem_t* tr = (s == 0 || s == 3) ? &m_stTimeResult.astSys[s] : nullptr;
    const StPpsSysCount_t& c = m_astCount[s];
    int p;
    // The slot chosen here must be the one PairedSlot gave SmoothCodes, because the gamma below
    // has to fit the code held in m_adDual2.
    if (s == m_iCfgSystem) {
        p = (m_iCfgFreqId & 0xf) == 5 ? 2 : 1;
    } else if (s == 3) {
        if ((c.ausSlot[0] > 0 || c.ausSlot[1] > 0) && c.ausSlot[2] > 0) {
            p = 2;
        } else {
            if (tr) tr->uiStatus |= 0x10;
            return 0;
        }
    } else {
        p = 1;
    }
    const int t = p == 1 ? 3 : 5;
    if (c.ausSlot[0] == 0 || c.ausSlot[p] == 0) {
        if (tr) tr->uiStatus |= 0x10;
        return 0;
    }
    const StPpsSignalRow_t& row = kPpsSignals[s];
    int i = 0, j = 0, maxIt = 6;
    Sample smp[kMaxCollect];
    int n = 0;
    for (;;) {
        n = 0;
        for (unsigned q = row.uFirst; q <= row.uLast && n < kMaxCollect; ++q) {
            if ((m_ausUsable[q] & 0x8) == 0) continue;
            const int gi = m_asGeoOf[q], ch = ChannelOf(q);
            if (gi < 0 || ch < 0 || ch >= PPS_CHANNELS || !m_aiDualOk[ch]) continue;
            const StPpsGeometry_t& g = m_astGeo[gi];
            double P1 = m_adDual1[ch], P2 = m_adDual2[ch], gamma = 1.0, D = 0.0, C = g.dClock_m;
            switch (s) {
            case 0:
                P1 += PpsGpsL1Bias(q);
                if (p == 1) gamma = 1.64694444444444;
                else {
                    P2 += PpsGpsL1Bias(q) + PpsGpsL5Bias(q);
                    gamma = 1.7932703213610586;
                }
                break;
            case 1: gamma = 1.6530612244898; break;
            case 2:
                if (p == 1) gamma = 1.70324619362252;
                else {
                    gamma = 1.79327032136106;
                    if (g.ucFnavOk) C = g.dClock2_m;
                }
                break;
            default:
                if (p == 1) {
                    gamma = 1.672418845159437;
                    // The group delays go through the same combination as the codes. The slot 2
                    // case below has no delay of its own, which reduces this to gamma * TGD1 /
                    // (gamma - 1).
                    D = (g.dTgd2_m - g.dTgd1_m * 1.672418845159437) / (1.0 - 1.672418845159437);
                } else {
                    gamma = 1.51448751300728;
                    D = g.dTgd1_m * 1.51448751300728 / 0.5144875130072799;
                }
                break;
            }
            const double x = -((P2 - gamma * P1) / (1.0 - gamma) - g.dRange_m - g.dTrop_m + C - D);
            maxIt = std::max(maxIt, n - 2);
            smp[n++] = Sample{q, x, ObsWeight(q, s, 0, true, 1.0 - m_adDualWeight[ch])};
        }
        if (n == 0) {
            if (tr) tr->uiStatus |= 2;
            return 0;
        }
        if (j >= maxIt / 2 && i >= maxIt - 1) {
            Debug("df1,%2d,%d,%d,", 10 * s + t, n, i);
            return 0;
        }
        if (n <= 2 && j >= n) {
            Debug("df2,%2d,%d,%d,", 10 * s + t, n, j);
            if (tr) tr->uiStatus |= 4;
            return 0;
        }
        double mean, stat, sumW;
        int worst;
        MeanTest(smp, n, mean, stat, worst, sumW);
        if (stat > Chi2For(n)) {
            // Only the pair's bit is cleared; the satellite stays available to the
            // single-frequency solves.
            m_ausUsable[smp[worst].q] &= static_cast<uint16_t>(~0x8u);
            ++i;
            ++j;
            if (i < maxIt) continue;
            return t;
        }
        Store(out, smp, n, mean, sumW, j, t + 10 * s);
        if (tr) {
            tr->usFlags = static_cast<uint16_t>(1u | (1u << p));
            tr->usUsed = static_cast<uint16_t>(n);
            // Converts metres to units of 0.1 ns, truncating: 30 m is 100.07 ns and is stored as
            // 1000.
            tr->iClock = static_cast<int32_t>(mean / kSpeedOfLight_mps * 1e10);
            // The satellite list may be shorter than the solution; usUsed still holds the full
            // count.
            const int k = std::min(n, PPS_TIME_RESULT_SATS);
            for (int e = 0; e < k; ++e) {
                tr->astSat[e].usSatIndex = static_cast<uint16_t>(smp[e].q);
                tr->astSat[e].iClock = static_cast<int32_t>(smp[e].x / kSpeedOfLight_mps * 1e10);
            }
        }
        return t;
    }
}
