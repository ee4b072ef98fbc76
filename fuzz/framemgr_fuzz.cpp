// Correction frames through ZOLMain's correction module (the manager around
// the decoder object: base epoch assembly, station changes, SSR records,
// BASERANGE and REFSTATION data) as the ports' framers hand them over. The
// rover time and leap seconds come from the input, as from a fine-steered
// epoch. Nothing may read or write outside the frame, and a published base
// epoch keeps its count within its array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/MainFuzzRig.h"

namespace {

const uint32_t kKinds[4] = {ERtcmFrameKind_RTCM30, ERtcmFrameKind_RTCM23, ERtcmFrameKind_CMR, 9};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        mainfuzz::Setup({283, 11449, 11450, 11472, 175});
        return true;
    }();
    (void)ready;
    if (size < 4) return 0;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    CRTCMDecoder_Mgr& mgr = env->clDecoder;
    // Rover time: week (2 bytes), hour of the week (1 byte), leap seconds.
    OEM4_BINARY_HEADER& h = env->stHeaderTemplate;
    h.ucTimeStatus = 160;
    h.usWeek = static_cast<uint16_t>(1800 + (data[0] << 8 | data[1]) % 1000);
    h.uiMs = 3600000u * (data[2] % 168);
    env->iLeapSeconds = data[3] % 40;
    env->iStandalone = 0;
    mgr.m_ucRoverTimeState = 0;
    mgr.UpdateRoverTime(env);
    // Per frame: kind (bits 0-1; bit 2: the message number as the RTCM 3
    // framer reads it from the payload, else the next two bytes), payload
    // length (2 bytes, big-endian; the frame holds what is left of it).
    std::vector<uint8_t> frame;
    size_t pos = 4;
    while (pos + 3 <= size) {
        const uint8_t sel = data[pos];
        size_t n = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        uint16_t msgNum = 0;
        if (!(sel & 4)) {
            if (pos + 2 > size) break;
            msgNum = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
            pos += 2;
        }
        if (n > size - pos) n = size - pos;
        if (n > 1023 + 3) n = 1023 + 3;  // a frame the framers pass on
        if (sel & 4) msgNum = n >= 2 ? static_cast<uint16_t>(data[pos] << 4 | data[pos + 1] >> 4) : 0;
        frame.assign(ZOL_RTCM_FRAME_HEADER_SIZE + n, 0);
        const uint32_t kind = kKinds[sel & 3];
        const uint16_t len = static_cast<uint16_t>(n);
        std::memcpy(frame.data(), &kind, 4);
        std::memcpy(frame.data() + 4, &msgNum, 2);
        std::memcpy(frame.data() + 6, &len, 2);
        if (n > 0) std::memcpy(frame.data() + ZOL_RTCM_FRAME_HEADER_SIZE, data + pos, n);
        pos += n;
        mgr.OnRtcmData(env, frame.data(), static_cast<int>(frame.size()));
        if (env->stRtcmDecoderLog.stBaseEpoch.uiObsCount > MAX_RANGE_OBS) abort();
    }
    return 0;
}
