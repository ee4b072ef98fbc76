/*
 * Decodes and encodes MSM messages from tables instead of per-type code. Each message constructor
 * registers its satellite and signal arrays in transmission order, and the base class derives
 * lengths, bit positions and reads from those tables. The data steers its own layout: the header
 * masks give the satellite and signal counts, their product gives the size of the cell mask, and
 * the ones in that mask give the number of cells. Header, cell mask, satellite arrays and signal
 * arrays must therefore be handled in that order. Decoding reads fields directly from the payload,
 * while encoding first lays out the elements and then calls their virtual Encode.
 */
#include "rtcm/rtcm3/RTCMMsgV32.h"

#include <cstring>

#include "common/util/zol_util.h"

void CRTCMV32Header::Layout()
{
    // Starting from a fresh list keeps a repeated call from adding the fields twice. The push
    // order is the transmission order, and the widths add up to 169 bits, with m_SatMask1 at bit
    // 73.
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    m_Layout.Push(&m_GnssEpochTime);
    m_Layout.Push(&m_MultipleMsg);
    m_Layout.Push(&m_IODS);
    m_Layout.Push(&m_Reserved);
    m_Layout.Push(&m_ClockSteering);
    m_Layout.Push(&m_ExtClock);
    m_Layout.Push(&m_SmoothIndicator);
    m_Layout.Push(&m_SmoothInterval);
    m_Layout.Push(&m_SatMask1);
    m_Layout.Push(&m_SatMask2);
    m_Layout.Push(&m_SignalMask);
}

int RtcmMsmNumSats(const CRTCMV32Header& h)
{
    // Each set mask bit is one satellite, so 0xC0000000 in the first mask and 1 in the second give
    // 3.
    return CountOnes(static_cast<unsigned int>(h.m_SatMask1.Value())) +
           CountOnes(static_cast<unsigned int>(h.m_SatMask2.Value()));
}

int RtcmMsmNumSignals(const CRTCMV32Header& h) { return CountOnes(static_cast<unsigned int>(h.m_SignalMask.Value())); }

// Starts with no arrays registered. They are members of the derived classes and are constructed
// after this base, so registration has to wait for the derived constructor's body.
CRTCMMSMBase::CRTCMMSMBase() : m_iSatArrays(0), m_iSigArrays(0), m_apSat(), m_apSig(), m_aiSatKind(), m_aiSigKind(),
      m_aiSatWidth(), m_aiSigWidth(), m_aiSatFieldOffset(), m_aiSigFieldOffset(), m_aiSatStride(), m_aiSigStride()
{
}

int CRTCMMSMBase::NumCells() const
{
    const int x = CellMaskBits();
    // m_CellMask has 64 entries, so a larger mask cannot be walked.
    if (x > MAX_ELEMS) return 0;
    int n = 0;
    for (int i = 0; i < x; ++i)
        if (m_CellMask[i].m_Value.Value() == 1) ++n;
    return n;
}

int CRTCMMSMBase::SatBits()
{
    int b = 0;
    // Element 0 stands for the whole array, as the elements of one array share a type and width.
    // For MSM4 this gives 8 + 10 = 18 bits per satellite.
    for (int k = 0; k < m_iSatArrays; ++k) b += m_apSat[k][0]->GetBitLength();
    return b;
}

int CRTCMMSMBase::CellBits()
{
    int b = 0;
    for (int k = 0; k < m_iSigArrays; ++k) b += m_apSig[k][0]->GetBitLength();
    return b;
}

int CRTCMMSMBase::GetBitLength()
{
    const int x = CellMaskBits();
    if (x > MAX_ELEMS) return -1;
    // MSM4 with 8 satellites, 2 signals and all 16 cells present: 169 + 16 + 8 * 18 + 16 * 48 =
    // 1097 bits.
    return m_Header.GetBitLength() + x + NumSats() * SatBits() + NumCells() * CellBits();
}

namespace {

// The `w` bits (1 to 56) at bit `pos` of a buffer of which the first
// `bytes` are the message's own: eight bytes at once where they all lie in
// it, else only the bytes the field touches.
inline uint64_t ReadBits(const unsigned char* p, size_t bytes, int pos, int w)
{
    // Bit 73 gives byte 9 and 1 bit to skip.
    const size_t b = static_cast<size_t>(pos) >> 3;
    const unsigned skip = static_cast<unsigned>(pos) & 7u;
    if (b + 8 <= bytes) {
        uint64_t v;
        std::memcpy(&v, p + b, sizeof v);
        // The swap makes the first payload byte the most significant one on a little-endian host,
        // matching the stream's bit order.
        v = __builtin_bswap64(v);
        // The left shift drops the bits before the field, the right shift those behind it. With up
        // to 7 bits skipped, a 56-bit field still fits the 64; a width of 0 would shift by 64,
        // which is undefined.
        return (v << skip) >> (64 - w);
    }
    const unsigned total = skip + static_cast<unsigned>(w);
    // 32 bits at bit 73 span 1 + 32 = 33 bits, so 5 bytes are gathered and shifted right by 40 -
    // 33 = 7; the mask then removes the skipped bit.
    const unsigned count = (total + 7u) / 8u;
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 8) | p[b + i];
    return (v >> (count * 8u - total)) & ((1ull << w) - 1ull);
}

// One element's field read at `pos` as the element's virtual Decode would
// read it.
inline __attribute__((always_inline)) void DecodeField(CRTCMBit& f, const unsigned char* p, size_t bytes, int pos,
                                                       int width, int kind)
{
    f.StoreBits(static_cast<uint32_t>(pos), ReadBits(p, bytes, pos, width), kind);
}

// The fields of `count` like elements in sequence from bit `pos`: the first
// at `first`, the next `stride` bytes further on; one decoding kind for all.
template <int Kind>
int DecodeRun(unsigned char* first, int stride, int count, const unsigned char* p, size_t bytes, int pos, int w)
{
    for (int i = 0; i < count; ++i, pos += w, first += stride)
        reinterpret_cast<CRTCMBit*>(first)->StoreBits(static_cast<uint32_t>(pos), ReadBits(p, bytes, pos, w), Kind);
    // The position behind the run is where the next array begins; a count of 0 returns it
    // unchanged.
    return pos;
}

int DecodeRun(int kind, unsigned char* first, int stride, int count, const unsigned char* p, size_t bytes, int pos,
              int w)
{
    // The kind is chosen once per run, so the loop over the elements works with a compile-time
    // constant.
    switch (kind) {
    case CRTCMBit::KIND_TWOS_COMPLEMENT:
        return DecodeRun<CRTCMBit::KIND_TWOS_COMPLEMENT>(first, stride, count, p, bytes, pos, w);
    case CRTCMBit::KIND_SIGN_MAGNITUDE:
        return DecodeRun<CRTCMBit::KIND_SIGN_MAGNITUDE>(first, stride, count, p, bytes, pos, w);
    default: return DecodeRun<CRTCMBit::KIND_UNSIGNED>(first, stride, count, p, bytes, pos, w);
    }
}

} // namespace

void CRTCMMSMBase::Walk(const unsigned char* payload)
{
    if (payload != nullptr) {
        // Decoding: every element's field read in sequence, no virtual call
        // and no layout walk per element.
        int pos = m_Header.GetBitLength();
        // Relies on the header masks being decoded already, which Decode does before calling Walk.
        const int nsat = NumSats();
        const int x = nsat * NumSignals();
        // Leaves the cell mask and elements with their former contents; GetBitLength returns -1
        // for such a header.
        if (x > MAX_ELEMS) return;
        // Every byte up to the last bit of the cell mask, and then of the
        // last cell, belongs to some field: those may be read whole.
        size_t bytes = static_cast<size_t>(pos + x + 7) / 8;
        // The cell mask read whole (in two halves of at most 32 bits), each
        // bit then stored as its one-bit element would read it.
        for (int first = 0; first < x; first += 32) {
            // A mask of 40 bits is read as 32 and then 8.
            const int w = x - first < 32 ? x - first : 32;
            const uint64_t bits = ReadBits(payload, bytes, pos, w);
            // The first element takes the highest bit: with w = 32, i = 0 shifts by 31 and i = 31
            // by 0.
            for (int i = 0; i < w; ++i, ++pos)
                m_CellMask[first + i].m_Value.StoreBits(static_cast<uint32_t>(pos), (bits >> (w - 1 - i)) & 1u,
                                                        CRTCMBit::KIND_UNSIGNED);
        }
        // Can be counted only now, as it reads the mask bits just stored.
        const int ncell = NumCells();
        // Finds the end of the message before reading further, so that ReadBits can use whole
        // 8-byte loads up to it. The 1097-bit example gives (1097 + 7) / 8 = 138 bytes.
        int end = pos;
        for (int k = 0; k < m_iSatArrays; ++k) end += nsat * m_aiSatWidth[k];
        for (int k = 0; k < m_iSigArrays; ++k) end += ncell * m_aiSigWidth[k];
        bytes = static_cast<size_t>(end + 7) / 8;
        // Values are grouped by field, not by satellite: one array's values for all satellites
        // come before the next array. The table's offset leads from element 0 to its field, and
        // the stride from there to the next element's field.
        for (int k = 0; k < m_iSatArrays; ++k)
            pos = DecodeRun(m_aiSatKind[k], &reinterpret_cast<unsigned char*>(m_apSat[k][0])[m_aiSatFieldOffset[k]],
                            m_aiSatStride[k], nsat, payload, bytes, pos, m_aiSatWidth[k]);
        // Only the first ncell elements are filled, packed without gaps for absent cells.
        for (int k = 0; k < m_iSigArrays; ++k)
            pos = DecodeRun(m_aiSigKind[k], &reinterpret_cast<unsigned char*>(m_apSig[k][0])[m_aiSigFieldOffset[k]],
                            m_aiSigStride[k], ncell, payload, bytes, pos, m_aiSigWidth[k]);
        return;
    }
    // Layout only: with a null payload the elements' Decode records bit offsets and leaves values
    // alone. The counts come from the masks as they currently stand.
    int pos = m_Header.GetBitLength();
    const int nsat = NumSats();
    const int x = nsat * NumSignals();
    if (x > MAX_ELEMS) return;
    for (int i = 0; i < x; ++i) {
        m_CellMask[i].Decode(payload, pos);
        pos += m_CellMask[i].GetBitLength();
    }
    const int ncell = NumCells();
    for (int k = 0; k < m_iSatArrays; ++k)
        for (int i = 0; i < nsat; ++i) {
            m_apSat[k][i]->Decode(payload, pos);
            pos += m_apSat[k][i]->GetBitLength();
        }
    for (int k = 0; k < m_iSigArrays; ++k)
        for (int j = 0; j < ncell; ++j) {
            m_apSig[k][j]->Decode(payload, pos);
            pos += m_apSig[k][j]->GetBitLength();
        }
}

void CRTCMMSMBase::Layout() { Walk(nullptr); }

void CRTCMMSMBase::Decode(const unsigned char* payload)
{
    if (payload == nullptr) return;
    // The header's fields, all unsigned and at fixed places in its first
    // bytes, read directly rather than through each field's virtual Decode.
    const CRTCMDatainitializer& l = m_Header.m_Layout;
    // For 169 bits starting at bit 0 this is (169 + 7) / 8 = 22 bytes, which bounds the wide loads
    // to the header.
    const size_t bytes = static_cast<size_t>(l.m_iStartBit + l.m_iTotalBits + 7) / 8;
    for (int i = 0; i < l.m_iCount; ++i) {
        CRTCMBit& f = *l.m_apFields[i];
        DecodeField(f, payload, bytes, static_cast<int>(f.BitOffset()), f.Width(), CRTCMBit::KIND_UNSIGNED);
    }
    // Comes after the header, whose masks size everything that follows. No length is passed, so
    // the caller must supply a payload holding all the bits those masks call for.
    Walk(payload);
}

void CRTCMMSMBase::Encode(unsigned char* out, int length)
{
    if (out == nullptr) return;
    // Masks or cell bits may have changed since the last layout, and the elements' offsets depend
    // on them.
    Layout();
    m_Header.Encode(out, length);
    const int nsat = NumSats();
    const int x = nsat * NumSignals();
    // Only the header has been written at this point.
    if (x > MAX_ELEMS) return;
    for (int i = 0; i < x; ++i) m_CellMask[i].Encode(out, length);
    const int ncell = NumCells();
    for (int k = 0; k < m_iSatArrays; ++k)
        for (int i = 0; i < nsat; ++i) m_apSat[k][i]->Encode(out, length);
    for (int k = 0; k < m_iSigArrays; ++k)
        for (int j = 0; j < ncell; ++j) m_apSig[k][j]->Encode(out, length);
}

bool CRTCMMSMBase::IsThisMessage(const unsigned char* payload)
{
    if (payload == nullptr) return false;
    // A temporary header keeps the test from disturbing m_Header.
    CRTCMV32Header h;
    h.Decode(payload);
    // Matches the class's one number: MSM4 accepts 1074 and rejects 1094, though its field layout
    // does not depend on the number.
    return h.m_MsgNumber.Value() == static_cast<uint64_t>(GetMsgNumber());
}

CRTCMMSGV32_MSM1::CRTCMMSGV32_MSM1()
{
    // Registration order is transmission order here and in the constructors below; swapping two
    // calls would shift the fields. MSM1 has 10 bits per satellite and 15 per cell.
    AddSatArray(m_SatRrange);
    AddSigArray(m_SigFPsr);
    Layout();
}

CRTCMMSGV32_MSM2::CRTCMMSGV32_MSM2()
{
    AddSatArray(m_SatRrange);
    AddSigArray(m_SigFPrange);
    AddSigArray(m_SigLockTime);
    AddSigArray(m_SigHalfCycle);
    Layout();
}

CRTCMMSGV32_MSM3::CRTCMMSGV32_MSM3()
{
    AddSatArray(m_SatRrange);
    AddSigArray(m_SigFPsr);
    AddSigArray(m_SigFPrange);
    AddSigArray(m_SigLockTime);
    AddSigArray(m_SigHalfCycle);
    Layout();
}

CRTCMMSGV32_MSM4::CRTCMMSGV32_MSM4()
{
    AddSatArray(m_SatNms);
    AddSatArray(m_SatRrange);
    AddSigArray(m_SigFPsr);
    AddSigArray(m_SigFPrange);
    AddSigArray(m_SigLockTime);
    AddSigArray(m_SigHalfCycle);
    AddSigArray(m_SigCNRs);
    Layout();
}

CRTCMMSGV32_MSM5::CRTCMMSGV32_MSM5()
{
    // 8 + 4 + 10 + 14 = 36 bits per satellite and 15 + 22 + 4 + 1 + 6 + 15 = 63 per cell.
    AddSatArray(m_SatNms);
    AddSatArray(m_SatExtInfo);
    AddSatArray(m_SatRrange);
    AddSatArray(m_SatRPrate);
    AddSigArray(m_SigFPsr);
    AddSigArray(m_SigFPrange);
    AddSigArray(m_SigLockTime);
    AddSigArray(m_SigHalfCycle);
    AddSigArray(m_SigCNRs);
    AddSigArray(m_SigFrate);
    Layout();
}

CRTCMMSGV32_MSM6::CRTCMMSGV32_MSM6()
{
    AddSatArray(m_SatNms);
    AddSatArray(m_SatRrange);
    // The extended fields make a cell 20 + 24 + 10 + 1 + 10 = 65 bits, against 48 in MSM4.
    AddSigArray(m_SigFPsrExt);
    AddSigArray(m_SigFPrangeExt);
    AddSigArray(m_SigLockTimeExt);
    AddSigArray(m_SigHalfCycle);
    AddSigArray(m_SigCNRsExt);
    Layout();
}

CRTCMMSGV32_MSM7::CRTCMMSGV32_MSM7()
{
    // Four satellite and six signal arrays fill the tables; a further Add call would be ignored
    // unless MAX_SAT_ARRAYS or MAX_SIG_ARRAYS grows.
    AddSatArray(m_SatNms);
    AddSatArray(m_SatExtInfo);
    AddSatArray(m_SatRrange);
    AddSatArray(m_SatRPrate);
    AddSigArray(m_SigFPsrExt);
    AddSigArray(m_SigFPrangeExt);
    AddSigArray(m_SigLockTimeExt);
    AddSigArray(m_SigHalfCycle);
    AddSigArray(m_SigCNRsExt);
    AddSigArray(m_SigFrate);
    Layout();
}
