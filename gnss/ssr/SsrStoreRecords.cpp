/*
 * Decides whether received bytes can be read as an SSR record of a given kind. The kind picks the
 * record type, entry type and entry check; one shared template then bounds the satellite count by
 * array and length before it tests the counted entries.
 */
#include "gnss/ssr/SsrStoreRecords.h"

#include <cmath>
#include <cstring>

namespace {

template <typename Record, typename Sat, typename Check>
bool Usable(const uint8_t* p, size_t len, Check entryOk)
{
    const size_t head = offsetof(Record, astSat);
    if (len < head) return false;
    uint32_t n;
    // The head length check above covers this field; copying avoids any alignment demand on p.
    std::memcpy(&n, p + offsetof(StSsrCommon_t, uiSatCount), sizeof n);
    // Only counted entries need to be present: an orbit record with 2 satellites needs 32 + 2 * 56
    // = 144 bytes. The limit of 32 comes first and keeps the product small.
    if (n > static_cast<uint32_t>(SSR_MAX_SATS) || head + n * sizeof(Sat) > len) return false;
    for (uint32_t i = 0; i < n; ++i) {
        Sat s;
        std::memcpy(&s, p + head + i * sizeof(Sat), sizeof s);
        if (!entryOk(s)) return false;
    }
    return true;
}

bool Finite(double v) { return std::isfinite(v); }

} // namespace

bool SsrRecordIsUsable(int kind, const uint8_t* p, size_t len)
{
    if (p == nullptr) return false;
    switch (kind) {
    case SsrKind_Orbit:
        return Usable<StSsrOrbitRecord_t, StSsrOrbitSat_t>(p, len, [](const StSsrOrbitSat_t& s) {
            return Finite(s.dRadial_m) && Finite(s.dAlong_m) && Finite(s.dCross_m) && Finite(s.dRadialRate_mps) &&
                   Finite(s.dAlongRate_mps) && Finite(s.dCrossRate_mps);
        });
    case SsrKind_Clock:
        return Usable<StSsrClockRecord_t, StSsrClockSat_t>(p, len, [](const StSsrClockSat_t& s) {
            return Finite(s.dC0_m) && Finite(s.dC1_mps) && Finite(s.dC2_mps2);
        });
    case SsrKind_CodeBias:
        return Usable<StSsrCodeBiasRecord_t, StSsrCodeBiasSat_t>(p, len, [](const StSsrCodeBiasSat_t& s) {
            // Checked before the loop so that k stays inside astBias; biases past the count are
            // ignored.
            if (s.ucCount > SSR_MAX_BIASES) return false;
            for (int k = 0; k < s.ucCount; ++k)
                if (!Finite(s.astBias[k].dBias_m)) return false;
            return true;
        });
    case SsrKind_PhaseBias:
        return Usable<StSsrPhaseBiasRecord_t, StSsrPhaseBiasSat_t>(p, len, [](const StSsrPhaseBiasSat_t& s) {
            if (s.ucCount > SSR_MAX_BIASES || !std::isfinite(s.fYaw)) return false;
            for (int k = 0; k < s.ucCount; ++k)
                if (!Finite(s.astBias[k].dBias_m)) return false;
            return true;
        });
    default: return false;
    }
}
