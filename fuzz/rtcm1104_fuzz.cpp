// Message 1104 bodies of any length and content through the three 1104
// message classes (one, two and three signal blocks per satellite): decode
// bounded by the body, encode, decode again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/RtcmRoundTrip.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"

namespace {

template <class T>
void RoundTrip(const uint8_t* body, int len)
{
    static T* msg = new T;
    static T* again = new T;
    RtcmRoundTrip(*msg, *again, body, len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1023) return 0;
    // The body exactly as long as the input: nothing to read past it.
    std::vector<uint8_t> body(data, data + size);
    const int len = static_cast<int>(size);
    RoundTrip<CRTCMMSGV31_1104_DecOne>(body.data(), len);
    RoundTrip<CRTCMMSGV31_1104>(body.data(), len);
    RoundTrip<CRTCMMSGV31_1104_DecThree>(body.data(), len);
    return 0;
}
