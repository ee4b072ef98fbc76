/*
 * Reads and writes message fields of 1 to 64 bits at any bit offset of a byte buffer. A field list
 * lays its fields end to end, each offset being the start bit plus the widths before it, and then
 * decodes or encodes them in that order. Each access is checked against the buffer length first.
 */
#include "codec/CodecField.h"

#include "util/zol_util.h"

namespace {

bool Fits(size_t length, unsigned bit, unsigned width)
{
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass. In 3 bytes,
    // bit 20 with width 4 fits (24 <= 24), width 5 does not.
    return width >= 1 && width <= 64 && static_cast<uint64_t>(bit) + width <= static_cast<uint64_t>(length) * 8u;
}

} // namespace

bool CodecReadBits(const uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t* value)
{
    *value = 0;
    if (data == nullptr || !Fits(length, bit, width)) return false;
    uint64_t v = 0;
    while (width > 0) {
        unsigned n = width > 32 ? 32 : width;
        v = (v << n) | getbitu(data, static_cast<int>(bit), static_cast<int>(n));
        bit += n;
        width -= n;
    }
    *value = v;
    return true;
}

bool CodecWriteBits(uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t value)
{
    if (data == nullptr || !Fits(length, bit, width)) return false;
    while (width > 0) {
        // A 40-bit value goes out as its top 8 bits, then the low 32, so each piece fits the
        // unsigned argument.
        unsigned n = width > 32 ? width - 32 : width; // the high part first
        unsigned shift = width - n;
        uint64_t part = (value >> shift) & ((n == 64) ? ~0ull : ((1ull << n) - 1));
        setbitu(data, static_cast<int>(bit), static_cast<int>(n), static_cast<unsigned>(part));
        bit += n;
        width -= n;
    }
    return true;
}

uint64_t CCodecField::GetValue() const
{
    uint64_t v = static_cast<uint64_t>(m_llValue);
    return m_uiWidth >= 64 ? v : (v & ((1ull << m_uiWidth) - 1));
}

bool CCodecField::Decode(const uint8_t* data, size_t length)
{
    uint64_t v = 0;
    bool ok = CodecReadBits(data, length, m_uiOffset, m_uiWidth, &v);
    // Extends the sign: an 8-bit 0xFE becomes -2. After a failed read v is 0, so the field holds 0
    // and not its old value.
    if (m_bSigned && m_uiWidth < 64 && (v >> (m_uiWidth - 1)) & 1u) v |= ~0ull << m_uiWidth;
    m_llValue = static_cast<int64_t>(v);
    return ok;
}

bool CCodecField::Encode(uint8_t* data, size_t length) const
{
    return CodecWriteBits(data, length, m_uiOffset, m_uiWidth, GetValue());
}

bool CCodecFieldList::Push(CCodecField* field)
{
    if (field == nullptr || m_uiCount >= MAX_FIELDS) return false;
    field->SetOffset(m_uiStart + m_uiTotal);
    m_apField[m_uiCount++] = field;
    m_uiTotal += field->Width();
    return true;
}

void CCodecFieldList::AssignOffsets(unsigned startBit)
{
    m_uiStart = startBit;
    m_uiTotal = 0;
    for (unsigned i = 0; i < m_uiCount; ++i) {
        m_apField[i]->SetOffset(m_uiStart + m_uiTotal);
        m_uiTotal += m_apField[i]->Width();
    }
}

bool CCodecFieldList::DecodeAll(const uint8_t* data, size_t length)
{
    bool ok = true;
    // Decode stands before ok so that later fields are still processed after a failure; the other
    // order would skip them.
    for (unsigned i = 0; i < m_uiCount; ++i) ok = m_apField[i]->Decode(data, length) && ok;
    return ok;
}

bool CCodecFieldList::EncodeAll(uint8_t* data, size_t length) const
{
    bool ok = true;
    for (unsigned i = 0; i < m_uiCount; ++i) ok = m_apField[i]->Encode(data, length) && ok;
    return ok;
}
