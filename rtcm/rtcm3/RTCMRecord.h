// Shared shapes of headers and repeated records built from one fixed layout
// list.
#ifndef ZOL_RTCM_RTCMRECORD_H
#define ZOL_RTCM_RTCMRECORD_H

#include "rtcm/bits/RTCMBit.h"

// A header: its fields pushed once from bit 0.
class CRTCMFixedHeader : public CRTCMMsgBase {
public:
    int GetBitLength() override { return m_Layout.m_iTotalBits; }
    void Decode(const unsigned char* payload) override { m_Layout.DecodeAll(payload); }
    void Encode(unsigned char* out, int length) override { m_Layout.EncodeAll(out, length); }

    CRTCMDatainitializer m_Layout;
};

// A repeated record: its fields placed at any bit offset.
class CRTCMFixedRecord : public CRTCMObsData {
public:
    int GetBitLength() override { return m_Layout.m_iTotalBits; }
    void Decode(const unsigned char* payload, int bitOffset) override
    {
        m_Layout.DecodeFrom(payload, bitOffset);
    }
    void Encode(unsigned char* out, int length) override { m_Layout.EncodeAll(out, length); }

    CRTCMDatainitializer m_Layout;
};

#endif // ZOL_RTCM_RTCMRECORD_H
