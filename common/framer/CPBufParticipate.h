// CCPBufParticipate: the byte buffer of one port and the chain of framers
// that find command lines, "$" sentences, RTCM 3, RTCM 2.3, CMR and odometer
// frames in it, either with one framer fixed by the port's receive mode or by
// automatic detection.
//
// Use: RecvData with every read, then while HasData() == 0 take frames with
// GetData. A HasData answer of 4 is a text frame that failed its check:
// GetData takes it out and returns 4 so that the port can answer it.
#ifndef ZOL_FRAMER_CPBUFPARTICIPATE_H
#define ZOL_FRAMER_CPBUFPARTICIPATE_H

#include <stdint.h>

#include "common/framer/RecModule.h"
#include "common/framer/Sentence.h"

#define ZOL_CPBUF_RESERVED 12288  // bytes reserved for the buffer
#define ZOL_CPBUF_MAX_DATA 8191   // most bytes of data it holds
#define ZOL_CPBUF_KEEP 4096       // bytes kept when a read or the buffer overflows
#define ZOL_CPBUF_BINARY_HOLD_MS 20000 // text framers scan incrementally this long after a binary frame

class CCPBufParticipate {
public:
    CCPBufParticipate();
    virtual ~CCPBufParticipate();

    // Selects the framer of `type` (none, that is automatic detection, for 31
    // or an unknown code). Type 20 passes the RTCM 3 mode flag to the framers
    // on the way. Every framer rescans the buffer. Returns 0.
    int Initialize(ERecvDataType_t type);
    // Appends the bytes. 2 for null data, else 0.
    int RecvData(unsigned char* data, int length);
    // 0 a frame is ready, 4 a text frame failed its check, 1 (or -1 from the
    // "$" framer) nothing.
    int HasData();
    // Takes the ready frame: *type its framer code, `out` the frame (*length
    // capacity in, bytes out: a NUL-terminated text or an StRtcmFrame_t).
    // 0 taken, 4 a failed text frame taken, 1 nothing.
    int GetData(int* type, char* out, int* length);

    // Drops every byte held; every framer starts again on the empty buffer.
    int ClearBuffer();

    // Mode flag of the RTCM 3 framer (1: 13-bit message numbers), applied by
    // the next Initialize(20).
    void SetRtcm3Mode(int mode) { m_iRtcm3Mode = mode; }
    // Clock of the 20-s binary hold (default vl_GetSysTime); for tests.
    void SetClock(uint64_t (*clock)(void)) { m_pfnClock = clock; }

    int GetDataLength() const { return m_iDataLen; }
    const char* GetBuffer() const { return m_acBuf + m_iHead; }
    ERecvDataType_t GetSelectedType() const { return m_eType; }
    CRecModule* GetSelected() const { return m_pclSelected; }
    CRecModule* GetLastChoice() const { return m_pclLast; }
    CRecModule* GetFirst() { return &m_clRtcm30; }
    CRecModule* GetFramer(int type);
    int IsBinarySeen() const { return m_iBinarySeen; }

private:
    void UpdateResync(bool binaryHere);
    void NoteCut(unsigned char lastLost);
    void RescanAll();
    void Rescan(); // the framers in use only
    uint64_t Now() const;
    char* Data() { return m_acBuf + m_iHead; }

    // The bytes held are m_iDataLen bytes from m_iHead; a binary frame taken
    // from the front moves m_iHead on instead of moving the rest down, and
    // the bytes go back to the start of the buffer only when a read would
    // not fit behind them (they always end within ZOL_CPBUF_MAX_DATA).
    char            m_acBuf[ZOL_CPBUF_RESERVED];
    int             m_iHead;
    int             m_iDataLen;
    CRecModule*     m_pclSelected; // null in automatic mode
    CRecModule*     m_pclLast;     // last choice of automatic detection
    // A text framer whose line lies in front of the binary frame detection
    // chose: taken first, by the next GetData (null: none).
    CRecModule*     m_pclInFront;
    CRecModule* TextInFront(int frameStart);
    ERecvDataType_t m_eType;
    int             m_iRtcm3Mode;
    int             m_iBinarySeen;
    uint64_t        m_ullLastBinaryMs; // time of the read that brought the last binary frame taken
    uint64_t        m_ullReadMs;       // time of the last read
    uint64_t (*m_pfnClock)(void);

    CSentence_RTCM30   m_clRtcm30;
    CSentence_RTCM23   m_clRtcm23;
    CSentence_CMR      m_clCmr;
    CSentence_ODOMETER m_clOdometer;
    CSentence_VMRCMD   m_clVmrCmd;
    CSentence_NEMACMD  m_clNemaCmd;
};

#endif // ZOL_FRAMER_CPBUFPARTICIPATE_H
