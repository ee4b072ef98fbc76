// PPS timing engine: inter-signal biases, the choice of the epoch's time
// solution (configured signal, bias-corrected substitute or fallback), the
// final consistency check and the clock drift from Doppler.
#include <cmath>

#include "engines/pvt/pps/PPSEngine.h"
#include "engines/pvt/pps/PpsTables.h"
#include "gnss/stat/Chi2Table.h"
#include "gnss/constants/GnssConstants.h"

namespace {

// The row's index is the code used throughout: it indexes m_astPrimaryBias, stands in
// m_ausPriority and forms the low digit of a 0x10 holdover word. uiAvail lists the bits that must
// all be set in m_uiAvail.
struct PrimaryCode {
    int iSystem;
    int iSlot;       // 3 = combination
    uint32_t uiAvail;
};
// Codes of the priority list.
const PrimaryCode kPrimary[4] = {{0, 3, 0x3}, {0, 0, 0x1}, {3, 3, 0x10}, {3, 0, 0x8}};
// Secondary rows: GPS L2, BDS B2, BDS B3, Galileo E5b.
const int kSecondarySys[4] = {0, 3, 3, 2};
// Pairs with kSecondarySys by row. The row also indexes m_astSecondaryBias and is the low digit of
// a 0x100 holdover word, so reordering one table means reordering all of them.
const int kSecondarySlot[4] = {1, 1, 2, 1};

// A difference further than this from the learned bias restarts it instead of being averaged in.
constexpr double kBiasJump_m = 10.0;
// Light travels this far in one microsecond. A restarted bias of this size or more is not kept.
constexpr double kBiasLimit_m = 299.792458;

bool Valid(const StPpsClockSolution_t& b) { return (b.uiFlags & 1u) != 0; }

// More than three satellites, and at least three more used than rejected: 6 used with 3 rejected
// passes, 6 with 4 does not.
bool Sound(const StPpsClockSolution_t& b) { return Valid(b) && b.usUsed > 3 && b.usRejected + 2 < b.usUsed; }

// Not the opposite of Sound: 6 used with 3 rejected is both sound and weak. CheckFinalSolution
// alters only weak solutions.
bool Weak(const StPpsClockSolution_t& b)
{
    return b.usUsed < 5 || (b.usUsed == 5 && b.usRejected > 1) || (b.usUsed > 5 && b.usRejected > 2);
}

// Satellite index ranges whose drift weight SolveSystemDrift cuts to a quarter.
bool IsBdsGeo(unsigned q) { return (q >= 161 && q <= 165) || (q >= 219 && q <= 223); }

} // namespace

// Returns a reference to the live block, not a copy. The mask keeps a code above 3 inside the
// table.
const StPpsClockSolution_t& CL_PPSENGINE::PrimarySource(int code) const
{
    const PrimaryCode& c = kPrimary[code & 3];
    return c.iSlot == 3 ? m_astCombined[c.iSystem] : m_astSingle[c.iSystem][c.iSlot];
}

const StPpsClockSolution_t& CL_PPSENGINE::SecondarySource(int row) const
{
    return m_astSingle[kSecondarySys[row & 3]][kSecondarySlot[row & 3]];
}

bool CL_PPSENGINE::AvailabilityOk(int code) const
{
    const uint32_t need = kPrimary[code & 3].uiAvail;
    return (m_uiAvail & need) == need;
}

// Carries a valid bias on by one epoch and predicts the reference clock from its source: a source
// at 105 m with a bias of 5 m predicts 100 m.
void CL_PPSENGINE::AgeBias(StPpsBias_t& b, const StPpsClockSolution_t& src)
{
    if ((b.uiFlags & 1u) == 0) return;
    b.usWeek = m_stTime.usWeek;
    b.dSeconds = m_stTime.dSeconds;
    b.uiFlags &= ~0x100u;
    // The variance grows by 0.1 per second, so a bias that has not been updated for a while gives
    // way faster to the next difference.
    b.dVariance += 0.1 * m_dDt_s;
    b.dAge_s += m_dDt_s;
    // Prediction stops after 100 s, but UpdateBias still averages into the bias up to 300 s. Bit
    // 0x100 marks a bias that is valid but has no prediction.
    if (b.dAge_s <= 100.0 && Valid(src)) {
        b.dPrediction_m = src.dValue_m - b.dBias_m;
    } else {
        b.dPrediction_m = 0.0;
        b.uiFlags |= 0x100u;
    }
}

// Learns source minus reference, where d is the reference clock and e its variance. A close
// difference is averaged in, while an old, invalid or distant bias starts again from this
// difference alone.
void CL_PPSENGINE::UpdateBias(StPpsBias_t& b, const StPpsClockSolution_t& src, double d, double e)
{
    const double diff = src.dValue_m - d;
    // The floor of 2 keeps one epoch with a very small variance from dominating the learned bias.
    const double G = std::max(src.dVariance + e, 2.0);
    if ((b.uiFlags & 1u) && b.dAge_s <= 300.0 && std::fabs(diff - b.dBias_m) <= kBiasJump_m) {
        // Each term is weighted by the other's variance. With a bias variance of 0.5 and G = 2 the
        // new difference counts 0.5 / 2.5 = 20 %, and the variance becomes 0.4.
        b.dBias_m = (diff * b.dVariance + b.dBias_m * G) / (G + b.dVariance);
        // Without the floor the variance would shrink towards zero and the bias would stop
        // following slow changes.
        b.dVariance = std::max(G * b.dVariance / (G + b.dVariance), 0.25);
        b.dAge_s = 0.0;
        return;
    }
    // Restart.
    b.dBias_m = diff;
    b.usWeek = m_stTime.usWeek;
    b.dSeconds = m_stTime.dSeconds;
    b.dVariance = G;
    b.dAge_s = 0.0;
    b.dPrediction_m = 0.0;
    // An oversized difference leaves the bias invalid and zero, so AgeBias skips it and the next
    // update restarts it.
    if (std::fabs(diff) < kBiasLimit_m) {
        b.uiFlags = 1u;
    } else {
        b.uiFlags = 0u;
        b.dBias_m = 0.0;
    }
}

// Ages all usable biases, picks one reference clock for the epoch and updates each bias whose
// source is valid. The reference is the configured solution, else the scheduled copy's signal,
// else a bias-corrected substitute. Nothing is learned until a configured solution has been seen
// once.
void CL_PPSENGINE::UpdateSignalBiases()
{
    // Ageing comes before learning, so the predictions rest on biases from earlier epochs and stay
    // an independent check on this epoch's solution.
    for (int i = 0; i < 4; ++i) {
        const int code = m_ausPriority[i] & 3;
        if (AvailabilityOk(code)) AgeBias(m_astPrimaryBias[code], PrimarySource(code));
    }
    for (int row = 0; row < 4; ++row) AgeBias(m_astSecondaryBias[row], SecondarySource(row));

    const StPpsClockSolution_t* ref = nullptr;
    if (m_pstCfgBlock != nullptr && Valid(*m_pstCfgBlock)) {
        if (m_iBiasInit == 0) ClearBiases();
        ref = m_pstCfgBlock;
        m_iBiasInit = 1;
        Debug("b1,%d,", 10 * m_iCfgSystem + m_iCfgSlot);
    } else if (m_iBiasInit == 0) {
        return;
    } else if (Valid(m_stSchedCopy) && m_iHold == 0) {
        // Slot 3 means the combination and must not index m_astSingle; a low frequency digit of 5
        // selects the combination as well.
        const int slot = m_iCfgSlot;
        ref = ((m_iCfgFreqId & 0xf) == 5 || slot == 3) ? &m_astCombined[m_iCfgSystem]
                                                       : &m_astSingle[m_iCfgSystem][slot];
        Debug("b2,%d,", 10 * m_iCfgSystem + m_iCfgSlot);
    } else {
        // The early returns below leave the hold set, which bars the scheduled copy from this
        // function, UpdateHoldover and SelectTimeSolution. Reaching a reference clears it again.
        m_iHold = 1;
        // Takes the first available code in priority order. If that code has no valid solution the
        // search does not go on to the next one.
        int code = -1;
        for (int i = 0; i < 4 && code < 0; ++i)
            if (AvailabilityOk(m_ausPriority[i] & 3)) code = m_ausPriority[i] & 3;
        if (code < 0) {
            memset(&m_stSubstitute, 0, sizeof m_stSubstitute);
            return;
        }
        m_iCfgCode = code;
        Debug("b3,%d,", code);
        const StPpsClockSolution_t& src = PrimarySource(code);
        if (!Valid(src)) {
            memset(&m_stSubstitute, 0, sizeof m_stSubstitute);
            return;
        }
        // The flag word also carries the code. If it differs from a non-zero word stored before,
        // this epoch teaches nothing; the new word is already stored, so the same word next time
        // passes.
        const uint32_t prev = m_stSubstitute.uiFlags;
        m_stSubstitute = src;
        m_stSubstitute.uiFlags = static_cast<uint32_t>(code) | src.uiFlags;
        if (prev != 0 && prev != m_stSubstitute.uiFlags) return;
        // The substitute stands for the configured signal: it serves as the
        // reference less its own learned bias, so that the other biases keep
        // what they learned against the configured signal.
        const StPpsBias_t& own = m_astPrimaryBias[code];
        // With the source at 105 m and its bias at 5 m the reference is 100 m, so the source's own
        // difference comes out as 5 m again and its bias does not move. The variances add because
        // both errors are in the result.
        if (own.uiFlags & 1u) {
            m_stSubstitute.dValue_m -= own.dBias_m;
            m_stSubstitute.dVariance += own.dVariance;
        }
        ref = &m_stSubstitute;
    }
    if (ref == nullptr) return;
    const double d = ref->dValue_m, e = ref->dVariance;
    m_iHold = 0;
    for (int i = 0; i < 4; ++i) {
        const int code = m_ausPriority[i] & 3;
        const StPpsClockSolution_t& src = PrimarySource(code);
        if (AvailabilityOk(code) && Valid(src)) UpdateBias(m_astPrimaryBias[code], src, d, e);
    }
    for (int row = 0; row < 4; ++row) {
        const StPpsClockSolution_t& src = SecondarySource(row);
        if (Valid(src)) UpdateBias(m_astSecondaryBias[row], src, d, e);
    }
}

// Sets m_usHoldover: 0 uses the configured signal, 0x10 | code a primary source, 0x100 | row a
// secondary one, and 1 means no candidate. A sound earlier choice is kept, which avoids switching
// between signals each epoch. m_pstCfgBlock must not be null here.
void CL_PPSENGINE::UpdateHoldover()
{
    const StPpsClockSolution_t& cfg = *m_pstCfgBlock;
    // Stricter than Sound: 10 used with 4 rejected is sound but does not count as healthy.
    const bool cfgHealthy = Sound(cfg) && cfg.usRejected <= 3;
    const bool copyHealthy = m_iHold == 0 && Sound(m_stSchedCopy) && m_stSchedCopy.usRejected <= 3;
    if (copyHealthy || cfgHealthy) {
        m_usHoldover = 0;
        return;
    }
    bool bSearch = m_usHoldover == 0;
    // For Galileo, any used satellite keeps the configured signal as long as no holdover is in
    // force.
    if (m_iCfgSystem == 2 && cfg.usUsed > 0 && m_usHoldover == 0) return;

    if (!bSearch) {
        // Keep test.
        if (m_iBiasInit == 0 && Valid(m_stSubstitute) && Sound(m_stSubstitute) && m_iCfgCode <= 3) {
            m_usHoldover = static_cast<uint16_t>(0x10 | m_iCfgCode);
            return;
        }
        // The choice stands while its source is sound, even if another signal now has more
        // satellites.
        if ((m_usHoldover & 0x10) && Sound(PrimarySource(m_usHoldover & 0xf))) return;
        if ((m_usHoldover & 0x100) && kSecondarySlot[m_usHoldover & 3] == 1 &&
            Sound(SecondarySource(m_usHoldover & 3)))
            return;
    }

    // Search.
    m_usHoldover = 0;
    // Best satellite count and its index for combinations (h, hi), primary single signals (g, gi)
    // and secondary rows (k, ki).
    int h = 0, g = 0, k = 0, hi = 0, gi = 0, ki = 0;
    for (int code = 0; code < 4; ++code) {
        const StPpsClockSolution_t& src = PrimarySource(code);
        const int n = src.usUsed;
        // Same margin as Sound but without the minimum of four, so small solutions still enter the
        // comparison after the loops.
        if (!Valid(src) || n <= 0 || src.usRejected + 2 >= n) continue;
        if (kPrimary[code].iSlot == 3) {
            if (n > h) {
                h = n;
                hi = code;
            }
            // The first source with enough satellites ends the search, so table order outranks
            // count: GPS slot 0 with 5 satellites wins over a BDS combination with 8.
            if (h > 3) {
                m_usHoldover = static_cast<uint16_t>(0x10 | hi);
                return;
            }
        } else {
            if (n > g) {
                g = n;
                gi = code;
            }
            if (g > 4) {
                m_usHoldover = static_cast<uint16_t>(0x10 | gi);
                return;
            }
        }
    }
    // Row 2 is left out here, matching the keep test, which accepts only slot 1 rows.
    static const int kRows[3] = {0, 1, 3};
    for (int row : kRows) {
        const StPpsClockSolution_t& src = SecondarySource(row);
        const int n = src.usUsed;
        if (!Valid(src) || n <= 0 || src.usRejected + 2 >= n) continue;
        if (n > k) {
            k = n;
            ki = row;
        }
        if (k > 4) {
            m_usHoldover = static_cast<uint16_t>(0x100 | ki);
            return;
        }
    }
    // No candidate reached its threshold. The configured signal stays if it has at least as many
    // satellites as the best candidate; otherwise the largest wins, and a combination wins ties.
    const int M = std::max(g, k);
    const int need = std::max(h, M);
    if ((Valid(cfg) && cfg.usUsed >= need) || (Valid(m_stSchedCopy) && m_iHold == 0 && m_stSchedCopy.usUsed >= need)) {
        m_usHoldover = 0;
    } else if (h > 3 || (h > 0 && h >= M)) {
        m_usHoldover = static_cast<uint16_t>(0x10 | hi);
    } else if (g == 0 && k == 0) {
        // Neither the 0x10 nor the 0x100 bit is set, so SelectTimeSolution goes straight to the
        // fallback, and the next epoch searches again.
        m_usHoldover = 1;
    } else if (g >= k) {
        m_usHoldover = static_cast<uint16_t>(0x10 | gi);
    } else {
        m_usHoldover = static_cast<uint16_t>(0x100 | ki);
    }
}

// Fills m_stSelected from the first stage that gives a valid solution: configured signal,
// scheduled copy, primary prediction, secondary prediction, fallback. If none does, the result
// stays invalid. The masks hold one word per system and matter only to the fallback.
void CL_PPSENGINE::SelectTimeSolution(int iAttempted, const uint16_t* pusMasks)
{
    // The zeroed flags make Valid false, which the later stages use as the sign that nothing has
    // been chosen yet.
    memset(&m_stSelected, 0, sizeof m_stSelected);
    m_stSelected.usWeek = m_stTime.usWeek;
    m_stSelected.dSeconds = m_stTime.dSeconds;
    UpdateHoldover();
    if (Valid(*m_pstCfgBlock) && m_usHoldover == 0) {
        m_stSelected = *m_pstCfgBlock;
        m_iHold = 0;
        m_iSelSystem = m_iCfgSystem;
        m_iSelFreq = m_iCfgFreqId;
        Debug("fix,7,baseI,%d,", m_iCfgCode);
    } else if (Valid(m_stSchedCopy) && m_iHold == 0 && m_usHoldover == 0) {
        m_stSelected = m_stSchedCopy;
        m_iSelSystem = m_iCfgSystem;
        m_iSelFreq = m_iCfgFreqId;
        Debug("nofix,8,baseI,%d,", m_iCfgCode);
    } else {
        if (m_usHoldover & 0x10) PredictFromPrimary();
        // PredictFromPrimary sets the word to 0x100 when it finds nothing, so this test also
        // catches its failure; the order of the two calls matters.
        if (!Valid(m_stSelected) && (m_usHoldover & 0x100)) PredictFromSecondary();
        if (!Valid(m_stSelected) && iAttempted != 0) FallbackSolution(pusMasks);
        Debug("baseI,%d,", m_iCfgCode);
    }
}

// Walks the priority list from the held code to the first valid source and removes its learned
// bias, which puts the clock on the configured signal's scale. A source without a bias is taken
// uncorrected and also ends the walk.
void CL_PPSENGINE::PredictFromPrimary()
{
    const int start = (m_iBiasInit && m_iCfgCode < 4) ? 1 : 0;
    int code = (m_usHoldover & 0xf) <= 3 ? (m_usHoldover & 0xf) : (m_ausPriority[start] & 3);
    bool bFirst = true;
    for (int tries = 0; tries < 5; ++tries) {
        int pos = 0;
        while (pos < 4 && (m_ausPriority[pos] & 3) != code) ++pos;
        // Only on the first try may the next entry take over, when its bias was updated more
        // recently: ages of 40 s and 5 s move the choice to the second.
        if (bFirst && pos < 3) {
            const int next = m_ausPriority[pos + 1] & 3;
            const StPpsBias_t& bn = m_astPrimaryBias[next];
            if ((bn.uiFlags & 1u) && bn.dAge_s < m_astPrimaryBias[code].dAge_s) {
                code = next;
                ++pos;
            }
        }
        bFirst = false;
        const StPpsClockSolution_t& src = PrimarySource(code);
        if (Valid(src)) {
            const StPpsBias_t& b = m_astPrimaryBias[code];
            m_stSelected = src;
            m_iSelSystem = kPrimary[code].iSystem;
            // The last digit of the signal number is the frequency code: BDS slot 2 is 4 + 30 =
            // 34, which gives 4.
            m_iSelFreq = static_cast<int>(src.uiSignal % 10);
            if (b.uiFlags & 1u) {
                m_stSelected.dValue_m = src.dValue_m - b.dBias_m;
                m_stSelected.dVariance = src.dVariance + b.dVariance;
                const bool bRef = m_iTimeRefValid || (m_astPrimaryBias[m_ausPriority[0] & 3].uiFlags & 1u);
                // 0x10 marks a correction tied to a reference, 0x20 one without that backing.
                m_stSelected.uiFlags |= (bRef && m_iBiasInit) ? 0x10u : 0x20u;
                m_usHoldover = static_cast<uint16_t>(0x10 | code);
                Debug("pre,%d,%d,%d,%.3lf,%.3lf,", kPrimary[code].iSystem, kPrimary[code].iSlot, code, b.dBias_m,
                      b.dAge_s);
            } else {
                m_iHold = 0;
                Debug("end,9,");
            }
            return;
        }
        if (pos + 1 > 3) break;
        code = m_ausPriority[pos + 1] & 3;
    }
    // The zero low digit makes PredictFromSecondary start at row 0.
    m_usHoldover = 0x100;
}

// Tries rows upwards from the held one without wrapping round, so a held row 3 tests only itself.
// Row 2, which the search leaves out, can still be reached here.
void CL_PPSENGINE::PredictFromSecondary()
{
    const int first = (m_usHoldover & 0xf) <= 3 ? (m_usHoldover & 0xf) : 0;
    for (int row = first; row < 4; ++row) {
        const StPpsClockSolution_t& src = SecondarySource(row);
        if (!Valid(src)) continue;
        const StPpsBias_t& b = m_astSecondaryBias[row];
        m_stSelected = src;
        m_iSelSystem = kSecondarySys[row];
        m_iSelFreq = static_cast<int>(src.uiSignal % 10);
        if (b.uiFlags & 1u) {
            m_stSelected.dValue_m = src.dValue_m - b.dBias_m;
            m_stSelected.dVariance = src.dVariance + b.dVariance;
            m_stSelected.uiFlags |= m_iBiasInit ? 0x10u : 0x20u;
            m_usHoldover = static_cast<uint16_t>(0x100 | row);
            Debug("pre,%d,%d,%d,%.3lf,%.3lf,", kSecondarySys[row], kSecondarySlot[row], row, b.dBias_m, b.dAge_s);
        } else {
            m_stSelected.uiFlags |= (m_iTimeRefValid && m_iBiasInit) ? 0x10u : 0x20u;
            m_iHold = 0;
            Debug("end,9,");
        }
        return;
    }
}

// Takes a solution from the systems' masks with no bias correction: bits 0x8 and 0x20 select the
// combination, the low bits a single slot. The 0x20 flag marks the result as not tied to the
// configured signal.
void CL_PPSENGINE::FallbackSolution(const uint16_t* pusMasks)
{
    static const int kWithGlo[4] = {0, 2, 3, 1};
    static const int kPlain[4] = {0, 1, 2, 3};
    // GLONASS goes last when it has a solution. With a zero mask its turn has no effect, so the
    // plain order is enough.
    const int* order = pusMasks[1] != 0 ? kWithGlo : kPlain;
    for (int i = 0; i < 4; ++i) {
        const int s = order[i];
        const uint16_t m = pusMasks[s];
        if (m & (0x8 | 0x20)) {
            m_stSelected = m_astCombined[s];
            m_iSelFreq = static_cast<int>(m_stSelected.uiSignal % 10);
            m_stSelected.uiFlags |= 0x20u;
            m_iHold = 0;
            m_iSelSystem = s;
            Debug("end,10,");
            return;
        }
        for (int slot = 0; slot < PPS_SLOTS; ++slot) {
            if ((m & (1u << slot)) == 0) continue;
            m_stSelected = m_astSingle[s][slot];
            m_iSelFreq = 1 << slot;
            m_stSelected.uiFlags |= 0x20u;
            m_iHold = 0;
            m_iSelSystem = s;
            Debug("end,11,");
            // An invalid block passes the turn to the next system; the remaining slots of this one
            // are not tried.
            if (Valid(m_stSelected)) return;
            break;
        }
    }
}

// Compares a weak selected solution with the clocks that other signals predict through their
// biases. It may replace the value only; variance, counts and flags stay as selected.
void CL_PPSENGINE::CheckFinalSolution()
{
    if (!Valid(m_stSelected) || !Weak(m_stSelected)) return;
    struct Cand {
        double pred;
        int sats;
    } cand[8];
    int nc = 0, k = 0;
    double sw = 0.0, swx = 0.0;
    // Gathers the candidates. k counts the selected signal itself plus each accepted candidate of
    // another system, while nc also counts other signals of the same system.
    auto visit = [&](const StPpsBias_t& b, const StPpsClockSolution_t& src, int sys) {
        if ((b.uiFlags & 1u) == 0 || (b.uiFlags & 0x100u) || !Valid(src)) return;
        // The selected signal is never its own candidate, because its prediction comes from the
        // very solution being checked.
        if (sys == m_iSelSystem && static_cast<int>(src.uiSignal % 10) == m_iSelFreq) {
            ++k;
            return;
        }
        // A prediction of exactly 0.0 means none, as UpdateBias leaves it after a restart.
        if (b.dPrediction_m != 0.0 && src.usUsed > 3 && src.usRejected + 2 < src.usUsed && nc < 8) {
            cand[nc++] = Cand{b.dPrediction_m, src.usUsed};
            if (src.dVariance > 0.0) {
                sw += 1.0 / src.dVariance;
                swx += b.dPrediction_m / src.dVariance;
            }
            if (sys != m_iSelSystem) ++k;
        }
    };
    for (int i = 0; i < 4; ++i) {
        const int code = m_ausPriority[i] & 3;
        visit(m_astPrimaryBias[code], PrimarySource(code), kPrimary[code].iSystem);
    }
    for (int row = 0; row < 4; ++row) visit(m_astSecondaryBias[row], SecondarySource(row), kSecondarySys[row]);
    const double v = m_stSelected.dValue_m;
    const int used = m_stSelected.usUsed;
    const bool bStrong = used >= 5 && m_stSelected.usRejected + 2 < used;
    // Without any weight the mean equals the selected value, so the 1.5 m tests below cannot fire.
    const double mean = sw > 0.0 ? swx / sw : v;
    if (k == 1 && nc >= 1 && !bStrong) {
        for (int c = 0; c < 2 && c < nc; ++c) {
            // The candidate needs clearly more satellites: against 4 used it takes 8, against 2
            // used it takes 5.
            if (cand[c].sats > used + 3 || cand[c].sats > 2 * used) {
                m_stSelected.dValue_m = cand[c].pred;
                Debug("EndRaim%d,%.3lf,%.3lf,", c, v, cand[c].pred);
                return;
            }
        }
        // Single slots give 1, 2 or 4, so 3 and 5 are combinations.
        if ((m_iSelFreq == 3 || m_iSelFreq == 5) && used <= 4 && std::fabs(mean - v) > 1.5) {
            m_stSelected.dValue_m = mean;
            Debug("EndRaimS,%.3lf,%.3lf,", v, mean);
        }
    } else if (k > 1 && nc > 1 && std::fabs(mean - v) > 1.5) {
        m_stSelected.dValue_m = mean;
        Debug("EndRaimE,%.3lf,%.3lf,", v, mean);
    }
}

// Weighted mean of the range-rate residuals of one system and slot. While the chi-square test
// fails it drops the worst satellite and collects again. Returns 1 with out filled, or 0 with out
// holding only the time.
int CL_PPSENGINE::SolveSystemDrift(int s, int slot, StPpsClockSolution_t& out)
{
    memset(&out, 0, sizeof out);
    out.usWeek = m_stTime.usWeek;
    out.dSeconds = m_stTime.dSeconds;
    const bool bDyn = (m_uiPosState & 0x80) != 0;
    const uint16_t bit = static_cast<uint16_t>(1u << slot);
    int rejections = 0;
    for (;;) {
        double x[48], w[48];
        unsigned sat[48];
        int n = 0;
        for (unsigned i = 0; i < m_stList.uiCount && n < 48; ++i) {
            const StPpsObs_t& o = m_stList.astObs[i];
            const unsigned q = o.usSatIndex;
            if (static_cast<int>(o.uiGroup) != s || !o.auiPresent[slot] || (m_ausDoppler[q] & bit) == 0) continue;
            const StPpsFreq_t& f = o.astFreq[slot];
            if (f.fCn0 < 26.0f) continue;
            const int gi = m_asGeoOf[q];
            if (gi < 0) continue;
            const StPpsGeometry_t& g = m_astGeo[gi];
            double dv[3] = {g.adVel[0], g.adVel[1], g.adVel[2]};
            if (bDyn)
                for (int a = 0; a < 3; ++a) dv[a] -= m_adVel[a];
            // Removing the satellite's motion along the line of sight, relative to the receiver
            // when it moves, leaves the clock drift in m/s.
            const double rr = f.dDoppler_hz * f.dWavelength_m -
                              (g.adLos[0] * dv[0] + g.adLos[1] * dv[1] + g.adLos[2] * dv[2]);
            const double el = o.dElev_deg / kRadToDegIcd;
            // Below 0.3491 rad, about 20 degrees, the factor stays at sin(0.3491) / 0.75, so it
            // does not jump at the limit.
            const double t = el < 0.3491 ? 0.4560696443392265 : std::sin(el) / 0.75;
            const double u = f.fCn0 < 20.0f ? 0.5 : f.fCn0 / 40.0;
            double vv = t * u * u;
            if (f.fLock_s < 1.0f) vv *= 0.6;
            else if (f.fLock_s > 10.0f) vv *= 1.2;
            // With sin(elevation) = 0.75, C/N0 40 and a lock of 5 s, vv is 1 and the weight 100 x
            // 0.25 = 25. The limits hold it between 1 and 100 without a step.
            double ww = 100.0 * vv * vv;
            if (ww < 4.0) ww = 1.0;
            else if (ww > 400.0) ww = 100.0;
            else ww *= 0.25;
            if (s == 3 && IsBdsGeo(q)) ww *= 0.25;
            x[n] = rr;
            w[n] = ww;
            sat[n] = q;
            ++n;
        }
        if (n == 0) return 0;
        double sumW = 0.0, sumWx = 0.0;
        for (int i = 0; i < n; ++i) {
            sumW += w[i];
            sumWx += w[i] * x[i];
        }
        const double mean = sumWx / sumW;
        double stat = 0.0, big = -1.0, sq = 0.0;
        int worst = 0;
        for (int i = 0; i < n; ++i) {
            const double c = w[i] * (x[i] - mean) * (x[i] - mean);
            stat += c;
            sq += (x[i] - mean) * (x[i] - mean);
            if (c > big) {
                big = c;
                worst = i;
            }
        }
        // n can reach 48, so it is clamped to the table's length before it serves as an index.
        const int dof = std::min(std::max(n, 1), CHI2_THRESHOLD999_COUNT);
        if (stat > g_adChi2Threshold999[dof - 1]) {
            // Clearing the bit keeps the satellite out of the next pass and outlasts this call.
            // The third rejection gives up, so a solution has at most two.
            m_ausDoppler[sat[worst]] &= static_cast<uint16_t>(~bit);
            if (++rejections >= 3) return 0;
            continue;
        }
        out.dValue_m = mean;
        out.usUsed = static_cast<uint16_t>(n);
        out.usRejected = static_cast<uint16_t>(rejections);
        out.dRms = n > 1 ? std::sqrt(sq / (n - 1)) : 0.0;
        out.dVariance = 1.0 / sumW;
        out.uiFlags = 1u;
        out.uiSignal = static_cast<uint32_t>((1 << slot) + 10 * s);
        Debug("%d,%d,", 10 * s + slot, n);
        return 1;
    }
}

void CL_PPSENGINE::MergeDrift(const StPpsClockSolution_t& in)
{
    if (!Valid(in)) return;
    if (!Valid(m_stDrift)) {
        m_stDrift = in;
        return;
    }
    StPpsClockSolution_t& o = m_stDrift;
    const double vi = in.dVariance, vo = o.dVariance;
    const int ni = in.usUsed, no = o.usUsed;
    if (vi + vo > 0.0) {
        o.dValue_m = (vo * in.dValue_m + vi * o.dValue_m) / (vi + vo);
        o.dVariance = vi * vo / (vi + vo);
    }
    const int den = ni + no - 1;
    // Turns each RMS back into a sum of squares before pooling, using the counts from before the
    // merge.
    o.dRms = den > 0 ? std::sqrt((in.dRms * in.dRms * (ni - 1) + o.dRms * o.dRms * (no - 1)) / den) : 0.0;
    o.uiFlags |= in.uiFlags;
    o.usUsed = static_cast<uint16_t>(ni + no);
    o.usRejected = static_cast<uint16_t>(o.usRejected + in.usRejected);
}

// Solves one slot per system and merges the results into m_stDrift. It does not clear that block
// first, so a valid one left there would be merged too.
void CL_PPSENGINE::SolveDrift()
{
    const bool bDyn = m_iDynamic != 0 && m_iFixed == 0 && (m_uiPosState & 0x80);
    Debug("drift,%s", bDyn ? "dyn," : "sta,");
    static const int kOrder[3] = {0, 2, 3};
    bool bMerged = false;
    auto run = [&](int s) {
        const StPpsSysCount_t& c = m_astCount[s];
        int slot = -1;
        // Takes the lowest slot that is switched on or named as the drift slot and has
        // observations.
        for (int k = 0; k < PPS_SLOTS && slot < 0; ++k)
            if ((m_aiDriftOn[s][k] || c.usDriftSlot == k) && c.ausSlot[k] > 0) slot = k;
        if (slot < 0) return;
        StPpsClockSolution_t b;
        if (SolveSystemDrift(s, slot, b)) {
            MergeDrift(b);
            bMerged = true;
        }
    };
    for (int s : kOrder) run(s);
    if (m_iCfgSystem == 1) run(1);
    // GLONASS serves as a last resort when no other system gave a drift; slot 0 is then used
    // whatever the drift switches say.
    if (!bMerged && m_iCfgSystem != 1 && m_astCount[1].ausSlot[0] > 0) {
        StPpsClockSolution_t b;
        if (SolveSystemDrift(1, 0, b)) MergeDrift(b);
    }
}
