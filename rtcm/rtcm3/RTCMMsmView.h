// The arrays each MSM type carries, for the observation decoders' cell walk.
#ifndef ZOL_RTCM_RTCMMSMVIEW_H
#define ZOL_RTCM_RTCMMSMVIEW_H

#include <stdint.h>

#include "rtcm3/RTCMMsgV32.h"
#include "obs/ObsRecords.h"

namespace rtcmmsm
{
// The arrays an MSM type carries; null where the type has none.
struct MsmView {
    int type = 0; // 3 to 7
    const CRTCMMSM_SatNms* nms = nullptr;
    const CRTCMMSM_SatRrange* rr = nullptr;
    const CRTCMMSM_SatRPrate* rate = nullptr;
    const CRTCMMSM_SigFPsr* psr = nullptr;
    const CRTCMMSM_SigFPsrExt* psrExt = nullptr;
    const CRTCMMSM_SigFPrange* phr = nullptr;
    const CRTCMMSM_SigFPrangeExt* phrExt = nullptr;
    const CRTCMMSM_SigLockTime* lock = nullptr;
    const CRTCMMSM_SigLockTimeExt* lockExt = nullptr;
    const CRTCMMSM_SigCNRs* cnr = nullptr;
    const CRTCMMSM_SigCNRsExt* cnrExt = nullptr;
    const CRTCMMSM_SigFrate* frate = nullptr;
};

inline MsmView ViewOf(const CRTCMMSMBase& m, int type)
{
    MsmView v;
    v.type = type;
    switch (type) {
    case 3: {
        const auto& x = static_cast<const CRTCMMSGV32_MSM3&>(m);
        v.rr = x.m_SatRrange; v.psr = x.m_SigFPsr; v.phr = x.m_SigFPrange; v.lock = x.m_SigLockTime;
        break;
    }
    case 4: {
        const auto& x = static_cast<const CRTCMMSGV32_MSM4&>(m);
        v.nms = x.m_SatNms; v.rr = x.m_SatRrange; v.psr = x.m_SigFPsr; v.phr = x.m_SigFPrange;
        v.lock = x.m_SigLockTime; v.cnr = x.m_SigCNRs;
        break;
    }
    case 5: {
        const auto& x = static_cast<const CRTCMMSGV32_MSM5&>(m);
        v.nms = x.m_SatNms; v.rr = x.m_SatRrange; v.rate = x.m_SatRPrate; v.psr = x.m_SigFPsr;
        v.phr = x.m_SigFPrange; v.lock = x.m_SigLockTime; v.cnr = x.m_SigCNRs; v.frate = x.m_SigFrate;
        break;
    }
    case 6: {
        const auto& x = static_cast<const CRTCMMSGV32_MSM6&>(m);
        v.nms = x.m_SatNms; v.rr = x.m_SatRrange; v.psrExt = x.m_SigFPsrExt; v.phrExt = x.m_SigFPrangeExt;
        v.lockExt = x.m_SigLockTimeExt; v.cnrExt = x.m_SigCNRsExt;
        break;
    }
    default: {
        const auto& x = static_cast<const CRTCMMSGV32_MSM7&>(m);
        v.nms = x.m_SatNms; v.rr = x.m_SatRrange; v.rate = x.m_SatRPrate; v.psrExt = x.m_SigFPsrExt;
        v.phrExt = x.m_SigFPrangeExt; v.lockExt = x.m_SigLockTimeExt; v.cnrExt = x.m_SigCNRsExt;
        v.frate = x.m_SigFrate;
        break;
    }
    }
    return v;
}

template <class T>
inline int64_t Sv(const T& e) { return static_cast<int64_t>(e.m_Value.Value()); }

// Satellite ID 1..64 in the two halves of the satellite mask (ID 1 in the
// most significant bit of the first), and signal ID 1..32 in the signal
// mask: the bit tests of the cell walk, kept inline since they run for
// every ID of every message.
inline bool MsmSatPresent(unsigned first, unsigned second, int id)
{
    return ((id <= 32 ? first >> (32 - id) : second >> (64 - id)) & 1u) != 0;
}
inline bool MsmSignalPresent(unsigned mask, int sid) { return ((mask >> (32 - sid)) & 1u) != 0; }

// True when the satellite's rough range is marked invalid (integer
// milliseconds 255): its cells carry no measurement.
inline bool MsmSatInvalid(const MsmView& v, int s) { return v.nms != nullptr && v.nms[s].m_Value.Value() == 255; }

// Fills pseudorange, carrier phase, Doppler and C/N0 of one cell (satellite
// s, cell ci) from the view, skipping the fields the message marks invalid.
// approxRange (metres) resolves the millisecond ambiguity of MSM3 and is read
// for that type only; lam is the carrier wavelength (metres). Returns the
// pseudorange/phase presence bits of the tracking status.
uint32_t FillMsmCell(const MsmView& v, int s, int ci, double approxRange, double lam, StRangeObs_t* o);
} // namespace rtcmmsm

#endif // ZOL_RTCM_RTCMMSMVIEW_H
