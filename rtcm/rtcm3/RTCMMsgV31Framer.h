// Stream framer of RTCM 3: cuts a byte stream into frames checked with
// CRC-24Q (0xD3, 6 zero bits, 10-bit length L, L body bytes, 24-bit parity).
#ifndef ZOL_RTCM_RTCMMSGV31FRAMER_H
#define ZOL_RTCM_RTCMMSGV31FRAMER_H

#include "rtcm/bits/RTCMBit.h"

// 1 when p[0] is 0xD3 and, when a second byte is available, its 6 high bits
// are 0.
int IsRtcm3FrameStart(const unsigned char* p, int available = 2);
// First frame start among n bytes (a 0xD3 in the last byte counts), or null.
const unsigned char* FindRtcm3FrameStart(const unsigned char* buffer, int n);

class CRTCMMsgV31 : public CRTCMMsg {
public:
    enum { MAX_BODY = 1023, FRAME_OVERHEAD = 6 };

    CRTCMMsgV31();
    // Runs the hunting and assembly once over the buffer.
    CRTCMMsgV31(const unsigned char* bytes, int n);
    ~CRTCMMsgV31() override {}

    // Bytes taken from `bytes`. While a complete frame is held nothing is
    // taken (0) until Reset. A frame that fails its parity is dropped and the
    // bytes after its first byte are searched again before new input, so a
    // good frame hidden behind a false start is still found.
    int Input(const unsigned char* bytes, int n) override;
    int PayloadLength() override;
    const unsigned char* Payload() override { return m_aucBody; }
    int IsComplete() override;
    int FrameLength() override { return PayloadLength() + FRAME_OVERHEAD; }
    int ProtocolType() override { return 2; }

    // Drops the current frame (the bytes waiting for a second look stay).
    void Reset();
    void ClearAssembly();
    // Copies the bytes of the current frame so far (whole frame when
    // complete); 0 when `capacity` is too small.
    int CopyAssembled(unsigned char* dest, int capacity) const;
    // 12-bit message number of the complete frame, -1 when none.
    int MsgNumber();

    // Counters for a status view.
    unsigned int Frames() const { return m_uiFrames; }
    unsigned int BadCrc() const { return m_uiBadCrc; }

private:
    int  Feed(const unsigned char* bytes, int n);
    void ParseHeader();
    int  TakeBody(const unsigned char* bytes, int n);
    void OnFrameAssembled();
    int  CheckCrc() const;
    void PushDropped();
    void DrainReplay();

    unsigned char  m_ucPreamble;
    uint16_t       m_usHeader;      // reserved bits in the upper 6, L in the lower 10
    unsigned char  m_aucBody[1024];
    unsigned char  m_aucParity[4];
    unsigned char  m_aucHeaderBuf[4];
    unsigned char  m_aucAssembly[MAX_BODY + 4]; // body and parity as they arrive
    int            m_iTaken;                    // bytes in m_aucAssembly
    // Bytes of a dropped frame still to be searched, oldest first.
    unsigned char  m_aucReplay[MAX_BODY + FRAME_OVERHEAD + 1];
    int            m_iReplayLen;
    int            m_iReplayPos;
    int            m_iDropped;                  // set by a parity failure in Feed
    unsigned char  m_aucDropped[MAX_BODY + FRAME_OVERHEAD];
    int            m_iDroppedLen;
    unsigned int   m_uiFrames;
    unsigned int   m_uiBadCrc;
};

#endif // ZOL_RTCM_RTCMMSGV31FRAMER_H
