// Random correction frames through the decoder object: nothing may read or
// write outside the frame that arrived and the object.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rtcm/decoder/RTCMDecoder.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
int g_iEpochs = 0;
void OnBase(StBaseObsEpoch_t* e) { g_iEpochs += e != nullptr && e->uiObsCount <= 200; }
void OnDgps(StDgpsCorrSet_t*) {}

// The decoder keeps pointers into this object, so eph is declared before dec and is destroyed
// after it.
struct Rig {
    std::unique_ptr<CEphemeris> eph{new CEphemeris};
    std::unique_ptr<RTCMDecoder> dec{new RTCMDecoder};
    int32_t baseType = 0;
    Rig()
    {
        dec->SetEphemeris(eph.get());
        dec->SetEnvBaseType(&baseType);
        dec->m_pfnBaseEpoch = OnBase;
        dec->m_pfnDgps = OnDgps;
        dec->m_stRoverTime = GPSTime(2200, 345600.0);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One decoder serves all inputs, so its state carries over from one to the next.
    static Rig rig;
    static const uint32_t kKinds[4] = {ERtcmFrameKind_RTCM23, ERtcmFrameKind_RTCM30, ERtcmFrameKind_CMR, 9};
    std::vector<uint8_t> frame;
    size_t pos = 0;
    // Each record has four leading bytes: kind selector, message number with the high byte first,
    // and claimed length. Fewer than four left over are ignored.
    while (pos + 4 <= size) {
        const uint32_t kind = kKinds[data[pos] & 3];
        const uint16_t msg = static_cast<uint16_t>(data[pos + 1] << 8 | data[pos + 2]);
        const uint16_t claimed = data[pos + 3];
        pos += 4;
        size_t n = claimed;
        if (n > size - pos) n = size - pos;
        // The frame holds exactly what arrived; its length field may lie.
        frame.assign(ZOL_RTCM_FRAME_HEADER_SIZE + n, 0);
        std::memcpy(frame.data(), &kind, 4);
        std::memcpy(frame.data() + 4, &msg, 2);
        // Bit 2 of the selector byte, now four bytes behind pos, adds 300 to the length field. A
        // claimed length of 10 is then written as 310, though at most 10 payload bytes follow.
        // Without that bit the field can still be too large when the input ran short.
        const uint16_t field = static_cast<uint16_t>(claimed + (data[pos - 4] & 4 ? 300 : 0));
        std::memcpy(frame.data() + 6, &field, 2);
        if (n > 0) std::memcpy(frame.data() + ZOL_RTCM_FRAME_HEADER_SIZE, data + pos, n);
        rig.dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(frame.data()), static_cast<int>(frame.size()));
        pos += n;
    }
    return 0;
}
