/*
 * Reads and writes bit fields of 1 to 64 bits in a byte buffer, highest bit first, bit 0 being the
 * top bit of byte 0. The reader and writer classes step through a buffer by bit position and leave
 * the bounds test of each field to the free functions. The first field that does not fit clears
 * m_bOk without moving the position; from then on reads give 0 and writes change nothing.
 */
#include "rtcm/bits/BitIO.h"

namespace {

bool Fits(size_t bytes, size_t bit, unsigned width)
{
    // The position is tested first, so the subtraction cannot wrap below zero.
    return width >= 1 && width <= 64 && bit <= bytes * 8 && width <= bytes * 8 - bit;
}

} // namespace

uint64_t BitsRead(const uint8_t* data, size_t bytes, size_t bit, unsigned width, bool* ok)
{
    const bool fits = data != nullptr && Fits(bytes, bit, width);
    if (ok != nullptr) *ok = fits;
    if (!fits) return 0;
    // The whole bytes that hold the field, then the bits before and after it
    // dropped: a field and its leading offset fit in 64 bits up to 57 wide.
    const unsigned skip = static_cast<unsigned>(bit & 7);
    // 64 bits from offset 3 span 67 bits, so the top 32 and low 32 are read apart; neither half
    // splits again.
    if (skip + width > 64) {
        const uint64_t high = BitsRead(data, bytes, bit, width - 32);
        return (high << 32) | BitsRead(data, bytes, bit + width - 32, 32);
    }
    const uint8_t* p = data + (bit >> 3);
    const unsigned total = skip + width;
    const unsigned count = (total + 7) / 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 8) | p[i];
    // For 7 bits at offset 3, two bytes are loaded, 6 trailing bits shifted out and 3 leading ones
    // masked off.
    v >>= count * 8 - total;
    return width == 64 ? v : v & ((1ull << width) - 1);
}

bool BitsWrite(uint8_t* data, size_t bytes, size_t bit, unsigned width, uint64_t value)
{
    if (data == nullptr || !Fits(bytes, bit, width)) return false;
    for (unsigned i = 0; i < width; ++i, ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((value >> (width - 1 - i)) & 1u)
            data[bit >> 3] |= mask;
        else
            data[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
    return true;
}

uint64_t CBitReader::U(unsigned width)
{
    if (!m_bOk) return 0;
    bool ok = false;
    uint64_t v = BitsRead(m_pData, m_uBytes, m_uPos, width, &ok);
    if (!ok) {
        m_bOk = false;
        return 0;
    }
    m_uPos += width;
    return v;
}

int64_t CBitReader::S(unsigned width)
{
    uint64_t v = U(width);
    // Four bits 1110 become -2; at width 64 the shift would be undefined.
    if (width > 0 && width < 64 && ((v >> (width - 1)) & 1u)) v |= ~0ull << width;
    return static_cast<int64_t>(v);
}

int64_t CBitReader::SM(unsigned width)
{
    uint64_t v = U(width);
    // A single bit is consumed but has no magnitude, so it gives 0.
    if (width < 2) return 0;
    const int64_t mag = static_cast<int64_t>(v & ((1ull << (width - 1)) - 1));
    return ((v >> (width - 1)) & 1u) ? -mag : mag;
}

void CBitReader::Skip(size_t width)
{
    if (!m_bOk) return;
    if (width > BitsLeft()) {
        m_bOk = false;
        return;
    }
    m_uPos += width;
}

void CBitWriter::U(unsigned width, uint64_t value)
{
    if (!m_bOk) return;
    if (!BitsWrite(m_pData, m_uBytes, m_uPos, width, value)) {
        m_bOk = false;
        return;
    }
    m_uPos += width;
}

void CBitWriter::SM(unsigned width, int64_t value)
{
    if (width < 2) {
        U(width, 0);
        return;
    }
    // Negated as unsigned, since negating the smallest int64_t would overflow.
    const uint64_t mag = value < 0 ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    U(1, value < 0 ? 1 : 0);
    // Excess high bits are dropped: -9 in 4 bits is stored as 1001, read back as -1.
    U(width - 1, mag);
}

void CBitWriter::Chars(const char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i) U(8, text != nullptr ? static_cast<uint8_t>(text[i]) : 0);
}
