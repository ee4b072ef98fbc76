// Input framers: the framer base CRecModule, the framer type codes and the
// record the binary framers deliver.
//
// A framer scans a byte buffer that it does not own (CCPBufParticipate owns
// it) for one kind of frame. HasData searches, GetDataFromBuf takes the found
// frame out into the caller's area; the owner then compacts the buffer and
// points every framer at it again.
#ifndef ZOL_FRAMER_RECMODULE_H
#define ZOL_FRAMER_RECMODULE_H

#include <stddef.h>
#include <stdint.h>

// Framer type codes; also the receive-mode selection of
// CCPBufParticipate::Initialize.
typedef enum ERecvDataType_t {
    ERecvDataType_VMRCMD = 1,    // command lines
    ERecvDataType_RTCM23 = 18,   // RTCM 2.3 30-bit word stream
    ERecvDataType_RTCM30 = 20,   // RTCM 3
    ERecvDataType_CMR = 24,      // CMR
    ERecvDataType_AUTO = 31,     // automatic: all framers
    ERecvDataType_ODOMETER = 32, // odometer records
    ERecvDataType_NEMACMD = 64,  // "$" sentences with a checksum
} ERecvDataType_t;

// Kind word of StRtcmFrame_t.
enum ERtcmFrameKind_t {
    ERtcmFrameKind_RTCM23 = 2,
    ERtcmFrameKind_RTCM30 = 3,
    ERtcmFrameKind_CMR = 4,
    ERtcmFrameKind_ODOMETER = 6,
};

// Record delivered by the binary framers; the body of correction-frame
// messages (kind 12) and of odometer messages (kinds 26, 27).
typedef struct StRtcmFrame_t {
    uint32_t uiKind;        // ERtcmFrameKind_t
    uint16_t usMsgNum;      // message number (RTCM 3: 12 bits; odometer: record type)
    uint16_t usPayloadLen;  // payload bytes that follow
    uint8_t  aucPayload[1]; // payload (variable)
} StRtcmFrame_t;

#define ZOL_RTCM_FRAME_HEADER_SIZE 8

static_assert(offsetof(StRtcmFrame_t, uiKind) == 0, "kind at 0");
static_assert(offsetof(StRtcmFrame_t, usMsgNum) == 4, "message number at 4");
static_assert(offsetof(StRtcmFrame_t, usPayloadLen) == 6, "payload length at 6");
static_assert(offsetof(StRtcmFrame_t, aucPayload) == ZOL_RTCM_FRAME_HEADER_SIZE, "payload at 8");

// HasData answers.
enum {
    ZOL_FRAMER_READY = 0,     // a frame is ready
    ZOL_FRAMER_NONE = 1,      // nothing (yet)
    ZOL_FRAMER_BADCHECK = 4,  // a text frame failed its check (ready to be taken out and answered)
    ZOL_FRAMER_BADCHAR = 5,   // a text line holds a byte no command may hold: taken out whole and refused
    ZOL_FRAMER_TOOLONG = 6,   // a text line too long to take out: taken out whole and refused
    ZOL_FRAMER_TOOSHORT = -1, // NEMACMD: less than its minimum buffered
};

// Counters of one framer, for status output and tests.
typedef struct StFramerStats_t {
    uint32_t uiFrames;    // frames taken out
    uint32_t uiBadChecks; // candidates refused by their check (CRC, parity, checksum, end byte)
    uint32_t uiBadLength; // candidates refused for their length field
} StFramerStats_t;

class CRecModule {
public:
    CRecModule(int type, const char* name, int minLength, int maxLength);
    virtual ~CRecModule();

    // Points the framer at `length` bytes of `buffer`; scan position 0 and
    // any partial frame forgotten.
    virtual int InitBuf(char* buffer, int length);
    // Takes the found frame out into `out`. Binary framers: *a is the
    // capacity in and the record length out; the result is the buffer
    // offset just past the frame, 0 when none is ready, -1 when it does not
    // fit. Text framers: *a the text length with its NUL, *b the text's start
    // offset.
    virtual int GetDataFromBuf(char* out, int* a, int* b);
    virtual int GetMinLength();
    virtual int GetMaxLength();
    // Searches: 0 ready, 1 nothing yet, 4 a text frame failed its check,
    // -1 (NEMACMD) less than the minimum buffered.
    virtual int HasData();
    virtual int SetMode(int mode);

    // The buffer gained `length` bytes at its end: the scan goes on where it
    // stopped.
    void AddLength(int length);

    int GetType() const { return m_iType; }
    const char* GetName() const { return m_szName; }
    int GetSelCount() const { return m_iSelCount; }
    void SetSelCount(int n) { m_iSelCount = n; }
    CRecModule* GetNext() const { return m_pclNext; }
    void SetNext(CRecModule* next) { m_pclNext = next; }
    const StFramerStats_t& GetStats() const { return m_stStats; }
    // 1 for the command-text framers (VMRCMD, NEMACMD).
    virtual int IsText() const { return 0; }
    // After HasData answered a frame: the buffer offset where it begins
    // (binary framers) and the offset just past it, its line break included
    // (text framers); -1 when not known.
    virtual int FoundStart() const { return -1; }
    virtual int FoundEnd() const { return -1; }

protected:
    int             m_iType;
    char            m_szName[16];
    char*           m_pcBuf;
    int             m_iLen;
    int             m_iPos;
    int             m_iMinLen;
    int             m_iMaxLen;
    CRecModule*     m_pclNext;
    int             m_iSelCount;
    StFramerStats_t m_stStats;

    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(m_pcBuf); }
};

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the CRC-24Q of the 3-byte header and `length` payload bytes equals
// the three bytes after them (most significant first), else 0; 2 for null.
int RTCM30_ParityCheck(unsigned char* frame, int length);
// 1 when the byte sum (mod 256) of the `length` + 3 bytes after the start
// byte equals the byte after them, else 0.
int RTCMCMR_ParityCheck(unsigned char* frame, int length);
// 1 when CalculateCRC32 of the first `length` bytes equals the little-endian
// u32 after them, else 0.
int ODOMETER_ParityCheck(unsigned char* frame, int length);

unsigned short BigEndian2LittleEndian_16bit(unsigned short value);
unsigned long BigEndian2LittleEndian_32bit(unsigned long value);
int TraceMsg(char const* format, ...);

#ifdef __cplusplus
}
#endif

#endif // ZOL_FRAMER_RECMODULE_H
