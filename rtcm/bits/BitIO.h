// The one bit reader and bit writer of the correction codecs (RTCM 3,
// RTCM 2.3, CMR). Bits run most significant first, bit 0 being the top bit
// of byte 0. Both know the end of their buffer: a field that would pass it
// is neither read nor written, and the reader or writer turns bad for good
// (a sticky error), so a codec reads or writes a whole message and asks once
// at the end.
#ifndef ZOL_RTCM_BITS_BITIO_H
#define ZOL_RTCM_BITS_BITIO_H

#include <cstddef>
#include <cstdint>

// Reads `width` (1..64) bits at `bit` of a buffer of `bytes` bytes; 0 and
// *ok false (when given) when the field does not lie within it.
uint64_t BitsRead(const uint8_t* data, size_t bytes, size_t bit, unsigned width, bool* ok = nullptr);
// Writes the low `width` (1..64) bits of `value` at `bit`; every bit of the
// field is set or cleared, its neighbours are left alone. False, and nothing
// written, when the field does not lie within `bytes` bytes.
bool BitsWrite(uint8_t* data, size_t bytes, size_t bit, unsigned width, uint64_t value);

class CBitReader {
public:
    CBitReader(const uint8_t* data, size_t bytes, size_t startBit = 0)
        : m_pData(data), m_uBytes(data != nullptr ? bytes : 0), m_uPos(startBit), m_bOk(data != nullptr)
    {
    }

    uint64_t U(unsigned width);
    // Two's complement within the width.
    int64_t S(unsigned width);
    // Sign bit, then the magnitude (the GLONASS fields of RTCM 3).
    int64_t SM(unsigned width);
    void Skip(size_t width);

    bool Ok() const { return m_bOk; }
    size_t Pos() const { return m_uPos; }
    size_t BitsLeft() const { return m_uPos >= m_uBytes * 8 ? 0 : m_uBytes * 8 - m_uPos; }

private:
    const uint8_t* m_pData;
    size_t m_uBytes;
    size_t m_uPos;
    bool m_bOk;
};

class CBitWriter {
public:
    CBitWriter(uint8_t* data, size_t bytes, size_t startBit = 0)
        : m_pData(data), m_uBytes(data != nullptr ? bytes : 0), m_uPos(startBit), m_bOk(data != nullptr)
    {
    }

    // The low `width` bits of the value.
    void U(unsigned width, uint64_t value);
    // Two's complement within the width (the low bits of the value).
    void S(unsigned width, int64_t value) { U(width, static_cast<uint64_t>(value)); }
    // Sign bit, then the magnitude.
    void SM(unsigned width, int64_t value);
    // Up to `count` characters of a text, 8 bits each.
    void Chars(const char* text, size_t count);

    bool Ok() const { return m_bOk; }
    size_t Pos() const { return m_uPos; }

private:
    uint8_t* m_pData;
    size_t m_uBytes;
    size_t m_uPos;
    bool m_bOk;
};

#endif // ZOL_RTCM_BITS_BITIO_H
