// Check values of the output formats and of the baseband controller messages.
#include "util/zol_util.h"

#include <cstdint>
#include <cstring>

namespace {

struct Crc32Table {
    uint32_t v[256];
    constexpr Crc32Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            v[i] = c;
        }
    }
};

// v[0]: the CRC-24Q of one byte; v[k]: of that byte followed by k zero
// bytes, so that eight bytes are taken in one step (each byte's share of the
// CRC is independent of the others').
struct Crc24Table {
    uint32_t v[8][256];
    constexpr Crc24Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 16;
            for (int k = 0; k < 8; ++k) {
                c <<= 1;
                if (c & 0x1000000u) c ^= 0x1864CFBu;
            }
            v[0][i] = c & 0xFFFFFFu;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t c = v[k - 1][i];
                v[k][i] = (v[0][(c >> 16) & 0xFFu] ^ (c << 8)) & 0xFFFFFFu;
            }
    }
};

constexpr Crc32Table kCrc32;
constexpr Crc24Table kCrc24;

int HexDigitUpper(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not accepted
}

}  // namespace

extern "C" unsigned int CalculateCRC32(char const* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    uint32_t crc = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) crc = kCrc32.v[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

extern "C" unsigned int crc24q_hash(unsigned int seed, char const* data, int length) {
    uint32_t crc = seed & 0xFFFFFFu;
    if (data == nullptr || length <= 0) return crc;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto& t = kCrc24.v;
    int i = 0;
    for (; i + 8 <= length; i += 8)
        crc = t[7][((crc >> 16) ^ p[i]) & 0xFFu] ^ t[6][((crc >> 8) ^ p[i + 1]) & 0xFFu] ^
              t[5][(crc ^ p[i + 2]) & 0xFFu] ^ t[4][p[i + 3]] ^ t[3][p[i + 4]] ^ t[2][p[i + 5]] ^ t[1][p[i + 6]] ^
              t[0][p[i + 7]];
    for (; i + 4 <= length; i += 4)
        crc = t[3][((crc >> 16) ^ p[i]) & 0xFFu] ^ t[2][((crc >> 8) ^ p[i + 1]) & 0xFFu] ^
              t[1][(crc ^ p[i + 2]) & 0xFFu] ^ t[0][p[i + 3]];
    for (; i < length; ++i) crc = (t[0][((crc >> 16) ^ p[i]) & 0xFFu] ^ (crc << 8)) & 0xFFFFFFu;
    return crc;
}

extern "C" unsigned char CalculateCRC256(char const* data, int length) {
    if (data == nullptr || length < 1) return 0;
    unsigned int sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) sum += p[i];
    return static_cast<unsigned char>(sum & 0xFFu);
}

extern "C" unsigned char CalculateNMEACheckSum(int count, void const* data) {
    if (data == nullptr || count <= 0) return 0;
    unsigned char x = 0;
    const auto* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < count; ++i) x ^= p[i];
    return x;
}

extern "C" int VerifyCheckSum(char const* sentence, unsigned int length, void* out) {
    if (sentence == nullptr || length <= 4) return 2;
    // Never look past the terminating NUL nor past `length`.
    size_t textLen = strnlen(sentence, length);
    if (textLen <= 4) return 2;
    if (sentence[0] != '$') return 2;
    size_t star = length - 3;
    if (star >= textLen || sentence[star] != '*') return 2;
    unsigned char x = 0;
    size_t i = 1;
    for (; i < textLen && sentence[i] != '*'; ++i) x ^= static_cast<unsigned char>(sentence[i]);
    // A digit position past the end of the text counts as a wrong digit.
    int hi = star + 1 < textLen ? HexDigitUpper(sentence[star + 1]) : -1;
    int lo = star + 2 < textLen ? HexDigitUpper(sentence[star + 2]) : -1;
    if (hi < 0 || lo < 0 || ((hi << 4) | lo) != x) return 1;
    if (out != nullptr) {
        memcpy(out, sentence, i);
        static_cast<char*>(out)[i] = '\0';
    }
    return 0;
}

extern "C" unsigned char ByteXORCreat(unsigned char* data, int length) {
    if (data == nullptr || length < 1) return 0;
    unsigned char x = 0;
    for (int i = 0; i < length; ++i) x ^= data[i];
    data[length] = x;
    return x;
}
