// Test helpers: building RTCM 3 frames and reading recorded streams.
#ifndef ZOL_RTCM_TESTS_RTCM3FRAMES_H
#define ZOL_RTCM_TESTS_RTCM3FRAMES_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "rtcm/rtcm3/RTCMMsgV31Framer.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "common/util/zol_util.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace rtcm3test
{
using Bytes = std::vector<unsigned char>;

inline Bytes Frame(const Bytes& body)
{
    Bytes f(3 + body.size());
    f[0] = 0xD3;
    f[1] = static_cast<unsigned char>((body.size() >> 8) & 3);
    f[2] = static_cast<unsigned char>(body.size());
    std::copy(body.begin(), body.end(), f.begin() + 3);
    const unsigned int crc = crc24q_hash(0, reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
    f.push_back(static_cast<unsigned char>(crc >> 16));
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(static_cast<unsigned char>(crc));
    return f;
}

using zoltest::DataDir;

// Whole file, or empty when it cannot be read.
inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Anchor(const std::string& name) { return DataDir() + "/anchors/rtcm3/" + name; }

struct Msg {
    int number;
    Bytes body;
};

// Every CRC-good frame of a stream, cut by the framer under test.
inline std::vector<Msg> Frames(const Bytes& stream, size_t chunk = 4096)
{
    std::vector<Msg> out;
    CRTCMMsgV31 fr;
    size_t pos = 0;
    for (;;) {
        const int n = static_cast<int>(std::min(chunk, stream.size() - pos));
        const int used = fr.Input(stream.data() + pos, n);
        pos += static_cast<size_t>(used);
        if (fr.IsComplete()) {
            out.push_back({fr.MsgNumber(), Bytes(fr.Payload(), fr.Payload() + fr.PayloadLength())});
            fr.Reset();
            continue;
        }
        if (pos >= stream.size()) {
            // Bytes waiting for a second search are drained by empty input.
            if (fr.Input(nullptr, 0) == 0 && fr.IsComplete()) continue;
            break;
        }
    }
    return out;
}

// The message class of MSM type 1 to 7, or null.
inline std::unique_ptr<CRTCMMSMBase> MakeMsm(int type)
{
    switch (type) {
    case 1: return std::make_unique<CRTCMMSGV32_MSM1>();
    case 2: return std::make_unique<CRTCMMSGV32_MSM2>();
    case 3: return std::make_unique<CRTCMMSGV32_MSM3>();
    case 4: return std::make_unique<CRTCMMSGV32_MSM4>();
    case 5: return std::make_unique<CRTCMMSGV32_MSM5>();
    case 6: return std::make_unique<CRTCMMSGV32_MSM6>();
    case 7: return std::make_unique<CRTCMMSGV32_MSM7>();
    default: return nullptr;
    }
}
} // namespace rtcm3test

#endif
