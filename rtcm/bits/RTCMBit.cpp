#include "rtcm/bits/RTCMBit.h"

#include "rtcm/bits/BitIO.h"

#include <string.h>

uint64_t LowBitMask(int n)
{
    if (n <= 0) return 0;
    if (n >= 64) return ~0ULL;
    return (1ULL << n) - 1ULL;
}

// ---- fields ------------------------------------------------------------------

namespace
{
// Widest field read in one pass over its bytes: with its leading offset it
// still fits in 64 bits. Every field of the messages is narrower (38 bits).
const int kOnePassWidth = 57;

// The bits of a field of width 1 to kOnePassWidth at `offset`, from the
// bytes it touches only. Every field of every message comes through here:
// it stays inline and free of the general reader's checks.
inline uint64_t FieldBits(const unsigned char* buffer, uint32_t offset, int width)
{
    const unsigned char* p = buffer + (offset >> 3);
    const unsigned total = (offset & 7u) + static_cast<unsigned>(width);
    const unsigned count = (total + 7u) >> 3;
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 8) | p[i];
    return (v >> (count * 8u - total)) & ((1ull << width) - 1ull);
}
// Largest RTCM 3 body; every message class of the system reads at most this
// many bytes once its counts are within their arrays, plus the widest field.
const int kMaxBody = 1023;
const int kScratch = kMaxBody + 16;

// RtcmDecodeBody's copy of a body: the body, then zeros to its end. A field
// read from it takes the 8 bytes from its first byte in one load wherever
// they lie within the copy.
thread_local unsigned char t_aucBodyCopy[kScratch] = {};

// The field's bits from one 8-byte load (width + offset % 8 <= 64).
inline uint64_t FieldBitsWide(const unsigned char* buffer, uint32_t offset, int width)
{
    uint64_t v;
    memcpy(&v, buffer + (offset >> 3), sizeof v);
    v = __builtin_bswap64(v);
    return (v << (offset & 7u)) >> (64 - width);
}

// What the field's own Decode gives, without the virtual call: the narrow
// fields read here, the others (none in the messages) by Decode itself.
// inCopy: the buffer is t_aucBodyCopy.
inline void DecodeField(CRTCMBit& f, const unsigned char* buffer, bool inCopy)
{
    const int w = f.Width();
    const uint32_t offset = f.BitOffset();
    if (w < 1 || w > kOnePassWidth)
        f.Decode(buffer);
    else if (inCopy && (offset >> 3) + 8u <= static_cast<uint32_t>(kScratch))
        f.StoreBits(offset, FieldBitsWide(buffer, offset, w), f.Kind());
    else
        f.StoreBits(offset, FieldBits(buffer, offset, w), f.Kind());
}
} // namespace

void CRTCMBit::Decode(const unsigned char* buffer)
{
    if (buffer != nullptr && m_iWidth >= 1 && m_iWidth <= kOnePassWidth) {
        m_ullValue = FieldBits(buffer, m_uiBitOffset, m_iWidth);
        return;
    }
    m_ullValue = 0;
    if (buffer == nullptr || m_iWidth <= 0 || m_iWidth > 64) return;
    // The caller guarantees the bytes the field touches (RtcmDecodeBody reads
    // from a padded copy of the received body).
    const size_t end = static_cast<size_t>(m_uiBitOffset) + static_cast<size_t>(m_iWidth);
    m_ullValue = BitsRead(buffer, (end + 7) / 8, m_uiBitOffset, static_cast<unsigned>(m_iWidth));
}

void CRTCMBit::EncodeBits(unsigned char* buffer, int length) const
{
    if (buffer == nullptr || m_iWidth <= 0 || m_iWidth > 64 || length < 0) return;
    const size_t bytes = static_cast<size_t>(length);
    if (!BitsWrite(buffer, bytes, m_uiBitOffset, static_cast<unsigned>(m_iWidth), GetValue() & LowBitMask(m_iWidth))) return;
    // Fields go in ascending offset order: the rest of the last byte is
    // cleared for the fields that follow.
    const size_t end = static_cast<size_t>(m_uiBitOffset) + static_cast<size_t>(m_iWidth);
    if (end % 8 != 0) BitsWrite(buffer, bytes, end, static_cast<unsigned>(8 - end % 8), 0);
}

void CRTCMInt::SetValue(uint64_t v)
{
    if (m_iWidth > 1 && m_iWidth < 64 && ((v >> (m_iWidth - 1)) & 1ULL)) v ^= ~LowBitMask(m_iWidth);
    m_ullValue = v;
}

void CRTCMInt::Decode(const unsigned char* buffer)
{
    CRTCMBit::Decode(buffer);
    if (m_iWidth > 1 && m_iWidth < 64 && ((m_ullValue >> (m_iWidth - 1)) & 1ULL)) m_ullValue |= ~LowBitMask(m_iWidth);
}

uint64_t CRTCMInt::GetValue() const
{
    if (m_iWidth > 1 && m_iWidth < 64 && (m_ullValue >> 63)) return m_ullValue ^ ~LowBitMask(m_iWidth);
    return m_ullValue;
}

void CRTCMIntSM::Decode(const unsigned char* buffer)
{
    CRTCMBit::Decode(buffer);
    if (m_iWidth <= 1) return;
    const uint64_t mag = m_ullValue & LowBitMask(m_iWidth - 1);
    const bool negative = ((m_ullValue >> (m_iWidth - 1)) & 1ULL) != 0;
    m_ullValue = negative ? (0ULL - mag) : mag;
}

uint64_t CRTCMIntSM::GetValue() const
{
    if (m_iWidth > 1 && m_iWidth < 64 && (m_ullValue >> 63))
        return (1ULL << (m_iWidth - 1)) | ((0ULL - m_ullValue) & LowBitMask(m_iWidth - 1));
    return m_ullValue;
}

// ---- fixed layout list -----------------------------------------------------

void CRTCMDatainitializer::Push(CRTCMBit* field)
{
    if (field == nullptr || m_iCount >= MAX_FIELDS) return;
    field->SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
    m_iTotalBits += field->Width();
    m_apFields[m_iCount++] = field;
}

void CRTCMDatainitializer::AssignOffsets(int startBit)
{
    m_iStartBit = startBit;
    m_iTotalBits = 0;
    for (int i = 0; i < m_iCount; ++i) {
        m_apFields[i]->SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
        m_iTotalBits += m_apFields[i]->Width();
    }
}

void CRTCMDatainitializer::DecodeAll(const unsigned char* buffer)
{
    if (buffer == nullptr) return;
    const bool inCopy = buffer == t_aucBodyCopy;
    for (int i = 0; i < m_iCount; ++i) DecodeField(*m_apFields[i], buffer, inCopy);
}

void CRTCMDatainitializer::DecodeFrom(const unsigned char* buffer, int startBit)
{
    if (buffer == nullptr) {
        AssignOffsets(startBit);
        return;
    }
    m_iStartBit = startBit;
    m_iTotalBits = 0;
    const bool inCopy = buffer == t_aucBodyCopy;
    for (int i = 0; i < m_iCount; ++i) {
        CRTCMBit& f = *m_apFields[i];
        f.SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
        DecodeField(f, buffer, inCopy);
        m_iTotalBits += f.Width();
    }
}

void CRTCMDatainitializer::EncodeAll(unsigned char* buffer, int length) const
{
    if (buffer == nullptr || m_iCount == 0) return;
    for (int i = 0; i < m_iCount; ++i) m_apFields[i]->EncodeBits(buffer, length);
}

// ---- layout list with counted arrays ---------------------------------------

CRTCMArrayLayout::CRTCMArrayLayout()
    : m_apCount(), m_iStartBit(0), m_iTotalBits(0), m_iSlots(0), m_apItems(), m_aiStride(), m_aiCapacity(),
      m_iOverflow(0)
{
}

void CRTCMArrayLayout::AddSlot(CRTCMBit* first, CRTCMBit* count, int stride, int capacity)
{
    if (first == nullptr || m_iSlots >= MAX_SLOTS) return;
    m_apItems[m_iSlots] = first;
    m_apCount[m_iSlots] = count;
    m_aiStride[m_iSlots] = stride;
    m_aiCapacity[m_iSlots] = count != nullptr ? (capacity > 0 ? capacity : 0) : 1;
    ++m_iSlots;
}

CRTCMBit* CRTCMArrayLayout::Element(int slot, int j) const
{
    // The elements are consecutive objects of one width class whose
    // CRTCMBit part starts the object.
    unsigned char* base = reinterpret_cast<unsigned char*>(m_apItems[slot]);
    return reinterpret_cast<CRTCMBit*>(base + static_cast<ptrdiff_t>(j) * m_aiStride[slot]);
}

int CRTCMArrayLayout::InUse(int slot) const
{
    const uint64_t n = m_apCount[slot]->Value();
    const uint64_t cap = static_cast<uint64_t>(m_aiCapacity[slot]);
    return static_cast<int>(n < cap ? n : cap);
}

void CRTCMArrayLayout::Decode(const unsigned char* buffer)
{
    if (buffer == nullptr) return;
    m_iTotalBits = 0;
    m_iOverflow = 0;
    const bool inCopy = buffer == t_aucBodyCopy;
    for (int i = 0; i < m_iSlots; ++i) {
        if (m_apCount[i] == nullptr) {
            m_apItems[i]->SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
            DecodeField(*m_apItems[i], buffer, inCopy);
            m_iTotalBits += m_apItems[i]->Width();
            continue;
        }
        if (m_apCount[i]->Value() > static_cast<uint64_t>(m_aiCapacity[i])) {
            // The rest of the body cannot be placed: stop here.
            m_iOverflow = 1;
            return;
        }
        const int n = InUse(i);
        for (int j = 0; j < n; ++j) {
            CRTCMBit* e = Element(i, j);
            e->SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
            DecodeField(*e, buffer, inCopy);
            m_iTotalBits += e->Width();
        }
    }
}

void CRTCMArrayLayout::Encode(unsigned char* buffer, int length)
{
    if (buffer == nullptr) return;
    m_iTotalBits = 0;
    for (int i = 0; i < m_iSlots; ++i) {
        const int n = m_apCount[i] == nullptr ? 1 : InUse(i);
        for (int j = 0; j < n; ++j) {
            CRTCMBit* e = m_apCount[i] == nullptr ? m_apItems[i] : Element(i, j);
            e->SetBitOffset(static_cast<uint32_t>(m_iStartBit + m_iTotalBits));
            e->EncodeBits(buffer, length);
            m_iTotalBits += e->Width();
        }
    }
}

int CRTCMArrayLayout::BitLength()
{
    int total = 0;
    for (int i = 0; i < m_iSlots; ++i) {
        if (m_apCount[i] == nullptr) {
            total += m_apItems[i]->Width();
            continue;
        }
        if (m_apCount[i]->Value() > static_cast<uint64_t>(m_aiCapacity[i])) return -1;
        total += InUse(i) * m_apItems[i]->Width();
    }
    m_iTotalBits = total;
    return total;
}

void CRTCMArrayLayout::Clear()
{
    m_iStartBit = 0;
    m_iTotalBits = 0;
    m_iSlots = 0;
    m_iOverflow = 0;
    for (int i = 0; i < MAX_SLOTS; ++i) m_apCount[i] = nullptr;
}

// ---- bounded decoding of a received body ----------------------------------

int RtcmDecodeBody(CRTCMMsgBase& msg, const unsigned char* body, int length)
{
    if (body == nullptr || length <= 0) return ERtcmDecode_Null;
    if (length > kMaxBody) return ERtcmDecode_TooLong;
    // The body, then zeros. The copy is kept between calls with everything
    // behind the last body zero: only the part of a longer body before this
    // one's end needs clearing.
    unsigned char* scratch = t_aucBodyCopy;
    static thread_local int last = 0;
    memcpy(scratch, body, static_cast<size_t>(length));
    if (last > length) memset(scratch + length, 0, static_cast<size_t>(last - length));
    last = length;
    msg.Decode(scratch);
    const int bits = msg.GetBitLength();
    if (bits < 0) return ERtcmDecode_BadCount;
    if (bits > 8 * length) return ERtcmDecode_Short;
    return ERtcmDecode_OK;
}
