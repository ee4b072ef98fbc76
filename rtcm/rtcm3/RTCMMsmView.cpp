#include "rtcm3/RTCMMsmView.h"

#include <cmath>

#include "constants/GnssConstants.h"
#include "station/RTCMLockTables.h"

namespace rtcmmsm
{
namespace
{
const uint32_t kPsrPresent = 0x1000u;
const uint32_t kPhasePresent = 0x0C00u;
} // namespace

uint32_t FillMsmCell(const MsmView& v, int s, int ci, double approxRange, double lam, StRangeObs_t* o)
{
    const int type = v.type;
    const double rough = v.rr[s].m_Value.Value() / 1024.0;
    const double nms = v.nms != nullptr ? static_cast<double>(v.nms[s].m_Value.Value()) : 0.0;
    uint32_t st = 0;
    if (type == 3) {
        if (Sv(v.psr[ci]) != -16384) {
            o->dPsr = PseudorangeModulo(approxRange, (rough + Sv(v.psr[ci]) * std::ldexp(1.0, -24)) * kLightMillisecond_m);
            st |= kPsrPresent;
        }
        if (Sv(v.phr[ci]) != -2097152) {
            const double whole = std::trunc(o->dPsr / kLightMillisecond_m);
            o->dAdr = (whole + rough + Sv(v.phr[ci]) * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    } else if (type <= 5) {
        if (Sv(v.psr[ci]) != -16384) {
            o->dPsr = (nms + rough + Sv(v.psr[ci]) * std::ldexp(1.0, -24)) * kLightMillisecond_m;
            st |= kPsrPresent;
        }
        if (Sv(v.phr[ci]) != -2097152) {
            o->dAdr = (nms + rough + Sv(v.phr[ci]) * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    } else {
        if (Sv(v.psrExt[ci]) != -524288) {
            o->dPsr = (nms + rough + Sv(v.psrExt[ci]) * std::ldexp(1.0, -29)) * kLightMillisecond_m;
            st |= kPsrPresent;
        }
        if (Sv(v.phrExt[ci]) != -8388608) {
            o->dAdr = (nms + rough + Sv(v.phrExt[ci]) * std::ldexp(1.0, -31)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    }
    // The phase-range rate grows with the range, and so does the receiver's
    // Doppler (the phase in cycles grows with the range).
    if (v.frate != nullptr && Sv(v.frate[ci]) != -16384 && Sv(v.rate[s]) != -8192)
        o->fDoppler = static_cast<float>((Sv(v.rate[s]) + Sv(v.frate[ci]) * 0.0001) / lam);
    if (type == 3) o->fCn0 = 40.0f;
    else if (type <= 5) o->fCn0 = static_cast<float>(v.cnr[ci].m_Value.Value());
    else o->fCn0 = static_cast<float>(v.cnrExt[ci].m_Value.Value() * 0.0625);
    return st;
}
} // namespace rtcmmsm
