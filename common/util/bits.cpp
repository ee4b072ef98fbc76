// MSB-first bit fields of the correction codecs, bit masks and bitmaps, and
// the small arithmetic of log periods.
#include "common/util/zol_util.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// A field is usable when it has a buffer, 1 to maxLen bits and a position
// whose end does not overflow.
bool FieldOk(const void* buffer, int position, int length, int maxLen) {
    // Testing length first keeps INT_MAX - length in range, and the subtraction avoids adding
    // position and length, which could overflow. The buffer's size is not known here, so the
    // caller must own every byte up to (position + length - 1) / 8.
    return buffer != nullptr && position >= 0 && length >= 1 && length <= maxLen &&
           position <= INT_MAX - length;
}

}  // namespace

extern "C" unsigned int getbitu(unsigned char const* buffer, int position, int length) {
    if (!FieldOk(buffer, position, length, 32)) return 0;
    uint32_t v = 0;
    // A field may straddle bytes: position 6, length 4 takes the two low bits of byte 0, then the
    // two high bits of byte 1.
    for (int i = position; i < position + length; ++i)
        v = (v << 1) | ((buffer[i / 8] >> (7 - i % 8)) & 1u);
    return v;
}

extern "C" int getbits(unsigned char const* buffer, int position, int length) {
    uint32_t v = getbitu(buffer, position, length);
    // A full 32-bit field already carries its sign, and shifting by 32 below would be undefined.
    if (length <= 0 || length >= 32) return static_cast<int32_t>(v);
    // Sign extension: the 4-bit field 1101 reads as 13, has bit 3 set, and becomes 0xFFFFFFFD,
    // that is -3.
    if (v & (1u << (length - 1))) v |= ~((1u << length) - 1u);
    return static_cast<int32_t>(v);
}

extern "C" double getbitg(unsigned char const* buffer, int position, int length) {
    // One sign bit and up to 32 bits of magnitude.
    if (!FieldOk(buffer, position, length, 33)) return 0.0;
    // Sign and magnitude are read separately because getbitu takes at most 32 bits. A double holds
    // each such magnitude exactly.
    double magnitude = length > 1 ? static_cast<double>(getbitu(buffer, position + 1, length - 1)) : 0.0;
    return getbitu(buffer, position, 1) ? -magnitude : magnitude;
}

extern "C" void setbitu(unsigned char* buffer, int position, int length, unsigned int value) {
    if (!FieldOk(buffer, position, length, 32)) return;
    // Starts at the highest bit that fits, so bits of value above length are ignored.
    uint32_t mask = 1u << (length - 1);
    for (int i = position; i < position + length; ++i, mask >>= 1) {
        unsigned char bit = static_cast<unsigned char>(1u << (7 - i % 8));
        if (value & mask)
            buffer[i / 8] |= bit;
        else
            buffer[i / 8] &= static_cast<unsigned char>(~bit);
    }
}

extern "C" void setbits(unsigned char* buffer, int position, int length, int value) {
    if (length < 1 || length > 32) return;
    uint32_t v = static_cast<uint32_t>(value);
    // The top bit of the field is forced to the sign of value, so a number too large for the field
    // loses high bits but keeps its sign.
    uint32_t sign = 1u << (length - 1);
    if (value < 0)
        v |= sign;
    else
        v &= ~sign;
    setbitu(buffer, position, length, v);
}

extern "C" int CountOnes(unsigned int value) {
    int n = 0;
    // Each pass clears the lowest set bit: 12 becomes 8, then 0, giving 2.
    for (; value != 0; value &= value - 1) ++n;
    return n;
}

extern "C" int isNumTrue(unsigned int mask, int n) {
    if (n < 0 || n > 31) return 0;
    return (mask >> (31 - n)) & 1u;
}

extern "C" int isNumTrue64(unsigned int first, unsigned int second, int n) {
    if (n < 0 || n > 63) return 0;
    // For example, n = 35 asks for n = 3 of second, its bit 28.
    return n < 32 ? isNumTrue(first, n) : isNumTrue(second, n - 32);
}

namespace {

bool BitInMap(const void* bitmap, int words, unsigned int bit) {
    // The product is taken in 64 bits because 32 * words can exceed 32 bits.
    return bitmap != nullptr && words > 0 && static_cast<uint64_t>(bit) < 32ull * static_cast<uint64_t>(words);
}

}  // namespace

extern "C" int GetCurBit(char const* bitmap, int words, unsigned int bit) {
    if (!BitInMap(bitmap, words, bit)) return -1;
    // Bits count from the low end of each byte here, unlike the MSB-first fields: bit 10 is 0x04
    // of byte 1.
    return (static_cast<unsigned char>(bitmap[bit / 8]) >> (bit & 7u)) & 1u;
}

extern "C" int SetCurBit(char* bitmap, int words, unsigned int bit, int value) {
    if (!BitInMap(bitmap, words, bit)) return -1;
    auto* byte = reinterpret_cast<unsigned char*>(bitmap) + bit / 8;
    unsigned char m = static_cast<unsigned char>(1u << (bit & 7u));
    // Any value other than 0 or 1 leaves the bitmap unchanged but still returns 1.
    if (value == 1)
        *byte |= m;
    else if (value == 0)
        *byte &= static_cast<unsigned char>(~m);
    return 1;
}

extern "C" unsigned int GetGCD(unsigned int a, unsigned int b) {
    // Euclid's method: (48, 36) goes to (36, 12), then (12, 0), giving 12. If b starts at zero, a
    // is returned as it is.
    while (b != 0) {
        unsigned int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

extern "C" int isMultiple_double(double value, double step) {
    // Thousandths as 64-bit integers; values that do not fit (or are not
    // numbers) are never multiples rather than undefined conversions.
    const double limit = 9.0e18;
    double a = value * 1000.0;
    double b = step * 1000.0;
    if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) >= limit || std::fabs(b) >= limit) return 0;
    int64_t A = static_cast<int64_t>(a);
    int64_t B = static_cast<int64_t>(b);
    // Zero counts as a multiple even of a zero step, so this test precedes the one that guards the
    // division.
    if (A == 0) return 1;
    if (B == 0) return 0;
    int64_t q = A / B;
    // Up to 9 thousandths of remainder are tolerated: A = 2005 with B = 1000 leaves 5 and passes.
    if (q >= 1) return (A % B) <= 9 ? 1 : 0;
    // Here A is smaller in size than B, so only closeness to one step counts: 995 against 1000
    // passes.
    if (q == 0) return (A - B >= -9 && A - B <= 9) ? 1 : 0;
    return 0;
}
