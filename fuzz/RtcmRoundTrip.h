// One check shared by the RTCM 3 fuzz targets: a body that decodes (bounded
// by its length) holds at least the bits the message says it has, and what
// the message encodes decodes again.
#ifndef ZOL_FUZZ_RTCMROUNDTRIP_H
#define ZOL_FUZZ_RTCMROUNDTRIP_H

#include <cstdint>
#include <vector>

#include "rtcm/bits/RTCMBit.h"

inline void RtcmRoundTrip(CRTCMMsgBase& msg, CRTCMMsgBase& again, const uint8_t* body, int len)
{
    if (RtcmDecodeBody(msg, body, len) != ERtcmDecode_OK) return;
    const int bits = msg.GetBitLength();
    if (bits < 0 || bits > 8 * len) __builtin_trap();
    static std::vector<unsigned char> out;
    out.assign(static_cast<size_t>((bits + 7) / 8) + 1, 0);
    msg.Encode(out.data(), static_cast<int>(out.size()) - 1);
    if (RtcmDecodeBody(again, out.data(), static_cast<int>(out.size()) - 1) != ERtcmDecode_OK && bits > 0)
        __builtin_trap();
}

#endif // ZOL_FUZZ_RTCMROUNDTRIP_H
