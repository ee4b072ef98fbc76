/*
 * Builds the CMR messages as ordered lists of bit fields and converts them to and from bytes. The
 * order of the pushes in each constructor is the order on the wire, and offsets follow from the
 * widths. Observation records are read at 64 or 120 bits, so decoding moves each record to where
 * the last one ended, while encoding lays them all out 120 bits apart.
 */
#include "rtcm/cmr/CmrMsg.h"

#include <initializer_list>

int CmrMsgType(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < 2) return -1;
    return data[1] >> 5;
}

CMRMsgType0_obs::CMRMsgType0_obs()
{
    for (CCodecField* f : {&clSat, &clPCode, &clL1PhaseValid, &clL2Follows, &clL1Code, &clL1Phase, &clL1Snr, &clL1Slip,
                           &clL2CodeAvail, &clL2CodeType, &clL2CodeValid, &clL2PhaseValid, &clPhaseFull, &clReserved,
                           &clL2RangeDiff, &clL2Phase, &clL2Snr, &clL2Slip})
        m_clLayout.Push(f);
}

unsigned CMRMsgType0_obs::Decode(const uint8_t* data, size_t length, unsigned bit)
{
    m_clLayout.AssignOffsets(bit);
    bool ok = true;
    for (CCodecField* f : {&clSat, &clPCode, &clL1PhaseValid, &clL2Follows, &clL1Code, &clL1Phase, &clL1Snr, &clL1Slip})
        ok = f->Decode(data, length) && ok;
    if (!ok) return 0;
    const std::initializer_list<CCodecField*> l2 = {&clL2CodeAvail, &clL2CodeType, &clL2CodeValid, &clL2PhaseValid,
                                                    &clPhaseFull, &clReserved, &clL2RangeDiff, &clL2Phase,
                                                    &clL2Snr, &clL2Slip};
    if (clL2Follows.Value() != 1) {
        // Clears the L2 values an earlier decode into this object may have left.
        for (CCodecField* f : l2) f->SetValue(0);
        return L1_BITS;
    }
    for (CCodecField* f : l2) ok = f->Decode(data, length) && ok;
    return ok ? static_cast<unsigned>(BITS) : 0u;
}

CMRMsgType0::CMRMsgType0()
{
    for (CCodecField* f : {&clVersion, &clStation, &clType, &clCount, &clEpoch, &clClockValid, &clClockOffset})
        m_clLayout.Push(f);
    Layout();
}

void CMRMsgType0::Layout()
{
    m_clLayout.AssignOffsets(0);
    for (int i = 0; i < CMR_MAX_RECORDS; ++i) aclObs[i].BuildLayout(48u + 120u * static_cast<unsigned>(i));
}

unsigned CMRMsgType0::GetBitLength() const
{
    int n = usCount > CMR_MAX_RECORDS ? CMR_MAX_RECORDS : usCount;
    return 48u + 120u * static_cast<unsigned>(n);
}

bool CMRMsgType0::Decode(const uint8_t* data, size_t length)
{
    usCount = 0;
    m_uiDecodedBits = 0;
    Layout();
    if (!m_clLayout.DecodeAll(data, length)) return false;
    const int n = static_cast<int>(clCount.Value());
    unsigned bit = 48;
    for (int i = 0; i < n && i < CMR_MAX_RECORDS; ++i) {
        unsigned used = aclObs[i].Decode(data, length, bit);
        // usCount keeps the records read so far, but m_uiDecodedBits stays 0, so IsFull reports
        // false after a failed decode.
        if (used == 0) return false;
        bit += used;
        usCount = static_cast<uint16_t>(i + 1);
    }
    m_uiDecodedBits = bit;
    return true;
}

bool CMRMsgType0::IsFull() const
{
    if (usCount == 0 || m_uiDecodedBits == 0) return false;
    if (usCount >= CMR_MAX_COUNT) return true;
    const unsigned withL2 = CMRMsgType0_obs::BITS, l1Only = CMRMsgType0_obs::L1_BITS;
    const unsigned last = aclObs[usCount - 1].clL2Follows.Value() == 1 ? withL2 : l1Only;
    // With L2, 16 records end at bit 1968 and another 120 would pass 2040, so the message is full;
    // 15 end at 1848 and leave room.
    return m_uiDecodedBits + last > CMR_MAX_MESSAGE_BYTES * 8u;
}

bool CMRMsgType0::Encode(uint8_t* out, size_t length)
{
    // A decode may have left records at 64-bit spacing, the second at bit 112, say; this puts it
    // back at 168.
    Layout();
    bool ok = m_clLayout.EncodeAll(out, length);
    // The loop follows usCount while the header sends clCount as it stands, so the caller must set
    // both alike.
    int n = usCount > CMR_MAX_RECORDS ? CMR_MAX_RECORDS : usCount;
    for (int i = 0; i < n; ++i) ok = aclObs[i].Encode(out, length) && ok;
    return ok;
}

CMRMsgType1::CMRMsgType1()
{
    for (CCodecField* f : {&clVersion, &clStation, &clType}) m_clLayout.Push(f);
    for (CCodecField& f : aclFlag) m_clLayout.Push(&f);
    for (CCodecField* f : {&clEpoch, &clMotion, &clReserved, &clX, &clXAux, &clY, &clYAux, &clZ, &clZAux, &clTrailer1,
                           &clTrailer2})
        m_clLayout.Push(f);
}

CMRMsgType2::CMRMsgType2()
{
    for (CCodecField* f : {&clVersion, &clStation, &clType}) m_clLayout.Push(f);
    for (CCodecField& f : aclFlag) m_clLayout.Push(&f);
    for (CCodecField* f : {&clEpoch, &clMotion, &clReserved, &clLength}) m_clLayout.Push(f);
    for (CCodecField& f : aclChar) {
        // The width must be set before the push; 48 header bits, 8 of length and 74 characters of
        // 8 make 648.
        f = CCodecField(8);
        m_clLayout.Push(&f);
    }
}
