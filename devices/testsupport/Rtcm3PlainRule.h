// Independent references for the RTCM 3 framing code, for tests and fuzz
// targets: CRC-24Q bit by bit from its polynomial, and the frames of a whole
// stream by the plain rule.
#ifndef ZOL_COMMON_TESTS_RTCM3PLAINRULE_H
#define ZOL_COMMON_TESTS_RTCM3PLAINRULE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtcm3plain {

// CRC-24Q (polynomial 0x1864CFB, most significant bit first) of n bytes,
// continued from `seed`, one bit at a time.
inline uint32_t Crc24qBitwise(const unsigned char* p, size_t n, uint32_t seed = 0)
{
    uint32_t c = seed & 0xFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= static_cast<uint32_t>(p[i]) << 16;
        for (int k = 0; k < 8; ++k) {
            c <<= 1;
            if (c & 0x1000000u) c ^= 0x1864CFBu;
        }
    }
    return c & 0xFFFFFFu;
}

// The payloads of the RTCM 3 frames of a whole stream by the plain rule:
// from each byte on, a header (0xD3, six zero bits, a length above 0) whose
// frame is complete and passes its CRC is a frame, and the search goes on
// behind it; anything else moves the search on by one byte. A header whose
// frame runs past the end of the stream ends the search (a framer waits for
// its bytes).
inline std::vector<std::string> Payloads(const unsigned char* s, size_t n)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i + 6 <= n) {
        if (s[i] == 0xD3 && (s[i + 1] & 0xFC) == 0) {
            const size_t len = (static_cast<size_t>(s[i + 1] & 3) << 8) | s[i + 2];
            if (len != 0) {
                if (i + len + 6 > n) break;
                const uint32_t got = (static_cast<uint32_t>(s[i + len + 3]) << 16) |
                                     (static_cast<uint32_t>(s[i + len + 4]) << 8) | s[i + len + 5];
                if (Crc24qBitwise(s + i, len + 3) == got) {
                    out.emplace_back(reinterpret_cast<const char*>(s + i + 3), len);
                    i += len + 6;
                    continue;
                }
            }
        }
        ++i;
    }
    return out;
}

} // namespace rtcm3plain

#endif // ZOL_COMMON_TESTS_RTCM3PLAINRULE_H
