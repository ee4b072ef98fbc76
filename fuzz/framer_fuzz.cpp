// Random bytes through every framer, alone and under automatic detection,
// in reads of the sizes the input chooses: nothing may be read or written
// out of bounds, no frame may exceed its record, and the buffer stays within
// its limit. In RTCM 3 receive mode the frames are those of the plain rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framer/CPBufParticipate.h"

namespace {

const ERecvDataType_t kModes[] = {ERecvDataType_AUTO,     ERecvDataType_RTCM30, ERecvDataType_RTCM23,
                                  ERecvDataType_CMR,      ERecvDataType_ODOMETER, ERecvDataType_VMRCMD,
                                  ERecvDataType_NEMACMD};

uint32_t Crc24qBitwise(const unsigned char* p, size_t n)
{
    uint32_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= static_cast<uint32_t>(p[i]) << 16;
        for (int k = 0; k < 8; ++k) {
            c <<= 1;
            if (c & 0x1000000u) c ^= 0x1864CFBu;
        }
    }
    return c & 0xFFFFFFu;
}

// The RTCM 3 payloads of the whole stream by the plain rule: a header with a
// length above 0 whose complete frame passes its CRC is a frame and the
// search goes on behind it; else one byte on; a frame running past the end
// ends the search.
std::vector<std::vector<unsigned char>> PlainRtcm3(const uint8_t* s, size_t n)
{
    std::vector<std::vector<unsigned char>> out;
    size_t i = 0;
    while (i + 6 <= n) {
        if (s[i] == 0xD3 && (s[i + 1] & 0xFC) == 0) {
            const size_t len = (static_cast<size_t>(s[i + 1] & 3) << 8) | s[i + 2];
            if (len != 0) {
                if (i + len + 6 > n) break;
                const uint32_t got = (static_cast<uint32_t>(s[i + len + 3]) << 16) |
                                     (static_cast<uint32_t>(s[i + len + 4]) << 8) | s[i + len + 5];
                if (Crc24qBitwise(s + i, len + 3) == got) {
                    out.emplace_back(s + i + 3, s + i + 3 + len);
                    i += len + 6;
                    continue;
                }
            }
        }
        ++i;
    }
    return out;
}

// Takes every frame; the RTCM 3 payloads go to `rtcm` when given.
void Drain(CCPBufParticipate& p, std::vector<std::vector<unsigned char>>* rtcm)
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
            const auto* b = reinterpret_cast<const unsigned char*>(out);
            rtcm->emplace_back(b + ZOL_RTCM_FRAME_HEADER_SIZE, b + len);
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
    std::vector<std::vector<unsigned char>> got;
    size_t step = 1 + data[1];
    std::vector<unsigned char> chunk;
    for (size_t pos = 2; pos < size; pos += step) {
        size_t n = size - pos < step ? size - pos : step;
        chunk.assign(data + pos, data + pos + n);
        p.RecvData(chunk.data(), static_cast<int>(chunk.size()));
        if (p.GetDataLength() > ZOL_CPBUF_MAX_DATA) abort();
        Drain(p, compare ? &got : nullptr);
    }
    if (compare && got != PlainRtcm3(data + 2, size - 2)) abort();
    return 0;
}
