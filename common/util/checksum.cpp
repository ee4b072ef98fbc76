// Check values of the output formats and of the baseband controller messages.
#include "common/util/zol_util.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// CRC-24Q of `length` bytes from `crc` on, eight bytes a step by the tables.
uint32_t Crc24Table8(uint32_t crc, const unsigned char* p, int length) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOL_CRC24_CLMUL 1

// x^n modulo the CRC-24Q polynomial (degree 24), n >= 0.
constexpr uint64_t XPowMod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x1000000u) r ^= 0x1864CFBu;
    }
    return r;
}

// Folding constants: a 128-bit block moved on by 128 bits (one lane) or by
// 512 bits (four lanes side by side), its high and low halves apart.
constexpr uint64_t kFold128Hi = XPowMod(192), kFold128Lo = XPowMod(128);
constexpr uint64_t kFold512Hi = XPowMod(576), kFold512Lo = XPowMod(512);
constexpr uint64_t kFold64 = XPowMod(64);

// x^88 divided by the polynomial (degree 64), its x^64 term left out.
constexpr uint64_t BarrettMu() {
    uint64_t q = 0, rem = 0;
    for (int b = 88; b >= 0; --b) {
        rem = (rem << 1) | (b == 88 ? 1u : 0u);
        if (rem & 0x1000000u) {
            rem ^= 0x1864CFBu;
            if (b < 64) q |= uint64_t{1} << b;
        }
    }
    return q;
}
constexpr uint64_t kBarrettMu = BarrettMu();

// Carry-less multiplication: the message is taken as a polynomial over
// GF(2), 16 bytes (most significant bit first) at a time, and folded
// forward while its value modulo the polynomial stays; the bytes behind the
// last whole block join the value, moving it up by their number, and the
// 16 bytes left are reduced by carry-less multiplication too. The start
// value enters as the first three bytes' change. Needs at least 16 bytes.
#define ZOL_CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))

// 16 bytes as a polynomial, the first byte's top bit the highest term.
ZOL_CLMUL_TARGET inline __m128i LoadBlock(const unsigned char* p, __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// Shuffle indexes of a shift by a count known at run time, read from
// 16 - count on: register bytes moved up by the count, the new low bytes
// zero; 16 further on, moved down by 16 - count, the top bytes zero.
alignas(16) constexpr unsigned char kShiftIdx[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Read from 16 - count on: the low `count` register bytes kept.
alignas(16) constexpr unsigned char kLowBytes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// x times the power of x that `k` stands for, modulo the polynomial.
ZOL_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// The CRC of what a 128-bit value x stands for: x times x^24 modulo the
// polynomial. x's high half is folded twice onto its low half (x^64 modulo
// the polynomial), then the quotient of the 88-bit product comes by
// Barrett's method, and the remainder is the low 24 bits of the quotient
// times the polynomial.
ZOL_CLMUL_TARGET inline uint32_t Reduce(__m128i x) {
    const __m128i k = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kFold64));
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_move_epi64(x));
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_move_epi64(x));
    const __m128i q = _mm_xor_si128(_mm_srli_si128(_mm_clmulepi64_si128(x, k, 0x10), 8), x);
    const __m128i r = _mm_clmulepi64_si128(q, _mm_cvtsi32_si128(0x1864CFB), 0x00);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r)) & 0xFFFFFFu;
}

ZOL_CLMUL_TARGET uint32_t Crc24Clmul(uint32_t crc, const unsigned char* p, int length) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
    __m128i x0 = _mm_xor_si128(LoadBlock(p + 0, swap), _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(crc) << 40), 0));
    int i = 16;
    if (length >= 128) {
        // Four lanes, each 64 bytes further on in turn.
        const __m128i k512 =
            _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
        __m128i x1 = LoadBlock(p + 16, swap), x2 = LoadBlock(p + 32, swap), x3 = LoadBlock(p + 48, swap);
        for (i = 64; i + 64 <= length; i += 64) {
            x0 = _mm_xor_si128(Fold(x0, k512), LoadBlock(p + i, swap));
            x1 = _mm_xor_si128(Fold(x1, k512), LoadBlock(p + i + 16, swap));
            x2 = _mm_xor_si128(Fold(x2, k512), LoadBlock(p + i + 32, swap));
            x3 = _mm_xor_si128(Fold(x3, k512), LoadBlock(p + i + 48, swap));
        }
        x0 = _mm_xor_si128(Fold(x0, k128), x1);
        x0 = _mm_xor_si128(Fold(x0, k128), x2);
        x0 = _mm_xor_si128(Fold(x0, k128), x3);
    }
    for (; i + 16 <= length; i += 16) x0 = _mm_xor_si128(Fold(x0, k128), LoadBlock(p + i, swap));
    if (const int t = length - i) {
        // The t bytes behind the last whole block: the value so far moves
        // up by t bytes; its top t bytes spill over and are folded back, the
        // tail fills the bottom (from the last 16 bytes, read whole).
        const auto* idx = reinterpret_cast<const __m128i*>(kShiftIdx + 16 - t);
        const __m128i spill = _mm_shuffle_epi8(x0, _mm_loadu_si128(idx + 1));
        const __m128i kept = _mm_shuffle_epi8(x0, _mm_loadu_si128(idx));
        const __m128i tail = _mm_and_si128(LoadBlock(p + length - 16, swap),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowBytes + 16 - t)));
        x0 = _mm_xor_si128(Fold(spill, k128), _mm_or_si128(kept, tail));
    }
    return Reduce(x0);
}

// 3 to 15 bytes: the message as one 128-bit value, the start value over
// its first three bytes, reduced at once.
ZOL_CLMUL_TARGET uint32_t Crc24ClmulShort(uint32_t crc, const unsigned char* p, int length) {
    alignas(16) unsigned char b[16] = {};
    memcpy(b + 16 - length, p, static_cast<size_t>(length));
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const unsigned k = 8u * static_cast<unsigned>(length) - 24u; // 0 to 96
    const uint64_t c = crc;
    const uint64_t lo = k < 64 ? c << k : 0;
    const uint64_t hi = k == 0 ? 0 : k < 64 ? c >> (64 - k) : c << (k - 64);
    return Reduce(_mm_xor_si128(LoadBlock(b, swap),
                                _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo))));
}

bool HaveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") &&
                             __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

extern "C" unsigned int crc24q_hash(unsigned int seed, char const* data, int length) {
    uint32_t crc = seed & 0xFFFFFFu;
    if (data == nullptr || length <= 0) return crc;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
#ifdef ZOL_CRC24_CLMUL
    if (HaveClmul()) {
        if (length >= 16) return Crc24Clmul(crc, p, length);
        if (length >= 3) return Crc24ClmulShort(crc, p, length);
    }
#endif
    return Crc24Table8(crc, p, length);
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
