// Helpers of the RTCM 2.3 tests: recorded streams cut into payloads by the
// port framer.
#ifndef ZOL_RTCM_RTCM2_TESTS_RTCM2TESTUTIL_H
#define ZOL_RTCM_RTCM2_TESTS_RTCM2TESTUTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/framer/RecModule.h"
#include "common/framer/Sentence.h"

namespace rtcm2test {

inline std::string DataPath(const char* name)
{
    const char* env = getenv("ZOL_DATA_DIR");
    std::string root = env != nullptr && *env != '\0' ? env : ZOL_DATA_DIR;
    return root + "/anchors/rtcm2/" + name;
}

// The file's bytes without its leading '#' comment lines; empty when absent.
inline std::vector<uint8_t> ReadLog(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        if (pos < bytes.size()) ++pos;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(pos));
    return bytes;
}

// Payloads (24 data bits per word, three bytes each) of every frame found.
inline std::vector<std::vector<uint8_t>> FrameAll(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<char> buf(bytes.begin(), bytes.end());
    if (buf.empty()) return frames;
    CSentence_RTCM23 framer;
    framer.InitBuf(buf.data(), static_cast<int>(buf.size()));
    char out[4096];
    while (framer.HasData() == ZOL_FRAMER_READY) {
        int a = static_cast<int>(sizeof(out));
        if (framer.GetDataFromBuf(out, &a, nullptr) <= 0) break;
        uint16_t len = 0;
        memcpy(&len, out + 6, 2);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(out) + ZOL_RTCM_FRAME_HEADER_SIZE;
        frames.emplace_back(p, p + len);
    }
    return frames;
}

} // namespace rtcm2test

#endif
