/*
 * Moves integer values between fields and a bit buffer: a list gives its fields consecutive
 * offsets, then each field reads or writes itself there through the bounded bit routines. The list
 * keeps plain pointers, so its fields must live as long as it is used.
 */
#include "rtcm/bits/CodecField.h"

#include "rtcm/bits/BitIO.h"

bool CodecReadBits(const uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t* value)
{
    bool ok = false;
    *value = BitsRead(data, length, bit, width, &ok);
    return ok;
}

bool CodecWriteBits(uint8_t* data, size_t length, unsigned bit, unsigned width, uint64_t value)
{
    return BitsWrite(data, length, bit, width, value);
}

uint64_t CCodecField::GetValue() const
{
    uint64_t v = static_cast<uint64_t>(m_llValue);
    // A 64-bit shift would be undefined, so full width skips the mask. In width 4, -3 gives 0xD.
    return m_uiWidth >= 64 ? v : (v & ((1ull << m_uiWidth) - 1));
}

bool CCodecField::Decode(const uint8_t* data, size_t length)
{
    uint64_t v = 0;
    bool ok = CodecReadBits(data, length, m_uiOffset, m_uiWidth, &v);
    // Copies the sign bit upwards: 0xD in width 4 becomes -3.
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
    // Decode stands left of && so that one failure does not skip the later fields.
    for (unsigned i = 0; i < m_uiCount; ++i) ok = m_apField[i]->Decode(data, length) && ok;
    return ok;
}

bool CCodecFieldList::EncodeAll(uint8_t* data, size_t length) const
{
    bool ok = true;
    for (unsigned i = 0; i < m_uiCount; ++i) ok = m_apField[i]->Encode(data, length) && ok;
    return ok;
}
