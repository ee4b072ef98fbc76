// Declarative bit fields of the RTCM 2.3 and CMR message classes: each field
// knows its width, signedness and bit offset; a list gives its fields
// consecutive offsets and reads or writes them in order. Bits run most
// significant first, bit 0 being the top bit of byte 0.
//
// Every read and write is bounded by the byte length the caller gives: a
// field that would end beyond it is neither read (the list's result turns
// false and the field reads as 0) nor written.
#ifndef ZOL_RTCM_BITS_CODECFIELD_H
#define ZOL_RTCM_BITS_CODECFIELD_H

#include <cstddef>
#include <cstdint>

// Reads `width` (1..64) bits at `bit`; false, and 0 in *value, when the field
// does not lie within `length` bytes.
bool CodecReadBits(const uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t* value);
// Writes the low `width` bits of value at `bit`, every bit set or cleared and
// the neighbours left alone; false, and nothing written, when the field does
// not lie within `length` bytes.
bool CodecWriteBits(uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t value);

class CCodecField {
public:
    explicit CCodecField(unsigned width = 1, bool isSigned = false)
        : m_uiWidth(width), m_bSigned(isSigned), m_uiOffset(0), m_llValue(0) {}

    unsigned Width() const { return m_uiWidth; }
    unsigned Offset() const { return m_uiOffset; }
    void SetOffset(unsigned bit) { m_uiOffset = bit; }
    bool IsSigned() const { return m_bSigned; }

    // The value to encode; only its low `width` bits are written.
    void SetValue(int64_t value) { m_llValue = value; }
    // The stored value: as set, or as decoded (sign-extended when signed).
    int64_t Value() const { return m_llValue; }
    // The field-width pattern that encoding writes.
    uint64_t GetValue() const;

    bool Decode(const uint8_t* data, size_t length);
    bool Encode(uint8_t* data, size_t length) const;

private:
    unsigned m_uiWidth;
    bool m_bSigned;
    unsigned m_uiOffset;
    int64_t m_llValue;
};

// Ordered list of at most 128 fields laid out from a start bit.
class CCodecFieldList {
public:
    enum { MAX_FIELDS = 128 };

    explicit CCodecFieldList(unsigned startBit = 0) : m_uiStart(startBit), m_uiTotal(0), m_uiCount(0) {}
    CCodecFieldList(const CCodecFieldList&) = delete;
    CCodecFieldList& operator=(const CCodecFieldList&) = delete;

    // Appends a field at start + total; false for a 129th field.
    bool Push(CCodecField* field);
    // Gives each field in turn the next offset from `startBit`.
    void AssignOffsets(unsigned startBit);
    unsigned StartBit() const { return m_uiStart; }
    unsigned BitCount() const { return m_uiTotal; }
    unsigned EndBit() const { return m_uiStart + m_uiTotal; }
    unsigned Count() const { return m_uiCount; }

    // Every field is visited; false when any lay beyond `length` bytes.
    bool DecodeAll(const uint8_t* data, size_t length);
    bool EncodeAll(uint8_t* data, size_t length) const;

private:
    unsigned m_uiStart;
    unsigned m_uiTotal;
    unsigned m_uiCount;
    CCodecField* m_apField[MAX_FIELDS] = {};
};

#endif
