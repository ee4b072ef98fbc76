// Arbitrary bytes as a run of RTCM 3 SSR messages into one decoder: every
// completed record must keep its counts within the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rtcm/ssr/RtcmSsrDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CRtcmSsrDecoder d;
    size_t pos = 0;
    while (pos < size) {
        // A length of 0xFF means "the rest".
        size_t len = data[pos++];
        if (len == 0xFF || len > size - pos) len = size - pos;
        d.Decode(data + pos, static_cast<int>(len));
        for (int kind = 0; kind < 4; ++kind)
            for (int sys = 0; sys < 4; ++sys) {
                if ((d.CompletedMask() & (1u << (kind * 4 + sys))) == 0) continue;
                size_t n = 0;
                const auto* c = reinterpret_cast<const StSsrCommon_t*>(d.Record(kind, sys, &n));
                if (c == nullptr || c->uiSatCount > SSR_MAX_SATS) std::abort();
            }
        pos += len;
    }
    return 0;
}
