// Random bytes through every framer, alone and under automatic detection,
// in reads of the sizes the input chooses: nothing may be read or written
// out of bounds, no frame may exceed its record, and the buffer stays within
// its limit. In RTCM 3 receive mode the frames are those of the plain rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm3PlainRule.h"
#include "common/framer/CPBufParticipate.h"

namespace {

const ERecvDataType_t kModes[] = {ERecvDataType_AUTO,     ERecvDataType_RTCM30, ERecvDataType_RTCM23,
                                  ERecvDataType_CMR,      ERecvDataType_ODOMETER, ERecvDataType_VMRCMD,
                                  ERecvDataType_NEMACMD};

// Takes every frame; the RTCM 3 payloads go to `rtcm` when given.
void Drain(CCPBufParticipate& p, std::vector<std::string>* rtcm)
{
    for (int guard = 0; guard < 10000; ++guard) {
        int r = p.HasData();
        if (r != 0 && r != 4 && r != 5 && r != 6) return;
        char out[4096];
        int len = sizeof(out);
        int type = 0;
        int g = p.GetData(&type, out, &len);
        if (g != 0 && g != 4 && g != 5 && g != 6) return;
        if (len < 0 || len > static_cast<int>(sizeof(out))) abort();
        if (rtcm != nullptr && g == 0 && type == ERecvDataType_RTCM30) {
            rtcm->emplace_back(out + ZOL_RTCM_FRAME_HEADER_SIZE, out + len);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    CCPBufParticipate p;
    p.SetRtcm3Mode(data[0] & 0x80 ? 1 : 0);
    const ERecvDataType_t mode = kModes[data[0] % (sizeof(kModes) / sizeof(kModes[0]))];
    p.Initialize(mode);
    // In RTCM 3 receive mode, while the buffer cannot overflow, the frames
    // are exactly those of the plain rule over the whole stream.
    const bool compare = mode == ERecvDataType_RTCM30 && size - 2 <= ZOL_CPBUF_MAX_DATA;
    std::vector<std::string> got;
    size_t step = 1 + data[1];
    std::vector<unsigned char> chunk;
    for (size_t pos = 2; pos < size; pos += step) {
        size_t n = size - pos < step ? size - pos : step;
        chunk.assign(data + pos, data + pos + n);
        p.RecvData(chunk.data(), static_cast<int>(chunk.size()));
        if (p.GetDataLength() > ZOL_CPBUF_MAX_DATA) abort();
        Drain(p, compare ? &got : nullptr);
    }
    if (compare && got != rtcm3plain::Payloads(data + 2, size - 2)) abort();
    return 0;
}
