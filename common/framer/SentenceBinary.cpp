// Byte-oriented binary framers: RTCM 3, CMR and odometer records.
//
// Each remembers a header whose frame is not complete yet and waits for more
// bytes; a candidate that fails its check is skipped one byte at a time, so a
// good frame behind garbage or behind a false sync byte is still found.
#include <cstring>

#include "common/framer/Sentence.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

// Writes the StRtcmFrame_t header and payload into out; the caller has
// checked the capacity.
void PutFrame(char* out, unsigned int kind, unsigned int msgNum, const unsigned char* payload, int length)
{
    StoreLe<uint32_t>(out, kind);
    StoreLe<uint16_t>(out + 4, msgNum);
    StoreLe<uint16_t>(out + 6, static_cast<unsigned int>(length));
    if (length > 0) memcpy(out + ZOL_RTCM_FRAME_HEADER_SIZE, payload, static_cast<size_t>(length));
}

// Capacity rule shared by the binary framers: -1 when the capacity is at most
// `minCap` or the payload (plus its header) does not fit.
bool FrameFits(const int* cap, int payload, int minCap)
{
    return cap != nullptr && *cap > minCap && payload + 7 < *cap;
}

} // namespace

// ---- RTCM 3 ----------------------------------------------------------------

CSentence_RTCM30::CSentence_RTCM30()
    : CRecModule(ERecvDataType_RTCM30, "RTCM30", 5, 1024), m_iMode(0), m_iStart(-1), m_iPayload(0), m_iReady(0),
      m_iMsgNum(0)
{
}

CSentence_RTCM30::~CSentence_RTCM30() {}

int CSentence_RTCM30::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    m_iStart = -1;
    m_iPayload = 0;
    m_iReady = 0;
    return 0;
}

int CSentence_RTCM30::SetMode(int mode)
{
    m_iMode = mode;
    return 0;
}

int CSentence_RTCM30::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iReady) return ZOL_FRAMER_READY;
    const unsigned char* b = Bytes();
    for (;;) {
        if (m_iStart < 0) {
            // Look for 0xD3 with the six reserved bits zero, among the
            // bytes that have at least five more behind them.
            for (;;) {
                if (m_iLen - m_iPos < 6) return ZOL_FRAMER_NONE;
                // In a correction stream the next frame mostly starts at once.
                if (b[m_iPos] == 0xD3 && (b[m_iPos + 1] & 0xFC) == 0) break;
                const void* q = memchr(b + m_iPos, 0xD3, static_cast<size_t>(m_iLen - m_iPos - 5));
                if (q == nullptr) {
                    m_iPos = m_iLen - 5;
                    return ZOL_FRAMER_NONE;
                }
                m_iPos = static_cast<int>(static_cast<const unsigned char*>(q) - b);
                if ((b[m_iPos + 1] & 0xFC) == 0) break;
                ++m_iPos;
            }
            int iLen = ((b[m_iPos + 1] & 0x03) << 8) | b[m_iPos + 2];
            if (iLen == 0) {
                ++m_stStats.uiBadLength;
                ++m_iPos;
                continue;
            }
            m_iStart = m_iPos;
            m_iPayload = iLen;
        }
        if (m_iLen - m_iStart < m_iPayload + 6) return ZOL_FRAMER_NONE; // wait for the rest
        unsigned char* f = reinterpret_cast<unsigned char*>(m_pcBuf) + m_iStart;
        if (RTCM30_ParityCheck(f, m_iPayload) == 1) {
            unsigned int uiWord = (static_cast<unsigned int>(f[3]) << 8) | f[4];
            m_iMsgNum = static_cast<int>(uiWord >> (m_iMode == 1 ? 3 : 4));
            m_iReady = 1;
            return ZOL_FRAMER_READY;
        }
        ++m_stStats.uiBadChecks;
        m_iPos = m_iStart + 1;
        m_iStart = -1;
    }
}

int CSentence_RTCM30::GetDataFromBuf(char* out, int* a, int*)
{
    if (!m_iReady || out == nullptr || a == nullptr) return 0;
    if (!FrameFits(a, m_iPayload, 5)) return -1;
    PutFrame(out, ERtcmFrameKind_RTCM30, static_cast<unsigned int>(m_iMsgNum), Bytes() + m_iStart + 3, m_iPayload);
    *a = m_iPayload + ZOL_RTCM_FRAME_HEADER_SIZE;
    ++m_stStats.uiFrames;
    int iEnd = m_iStart + m_iPayload + 6;
    m_iReady = 0;
    m_iStart = -1;
    m_iPos = iEnd;
    return iEnd;
}

// ---- CMR -------------------------------------------------------------------

CSentence_CMR::CSentence_CMR() : CRecModule(ERecvDataType_CMR, "CMR", 5, 1024), m_iStart(-1), m_iDataLen(0), m_iReady(0)
{
}

CSentence_CMR::~CSentence_CMR() {}

int CSentence_CMR::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    m_iStart = -1;
    m_iDataLen = 0;
    m_iReady = 0;
    return 0;
}

int CSentence_CMR::SetMode(int) { return 0; }

int CSentence_CMR::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iReady) return ZOL_FRAMER_READY;
    const unsigned char* b = Bytes();
    for (;;) {
        if (m_iStart < 0) {
            while (m_iLen - m_iPos >= 6 && !(b[m_iPos] == 0x02 && b[m_iPos + 1] == 0x00)) ++m_iPos;
            if (m_iLen - m_iPos < 6) return ZOL_FRAMER_NONE;
            int iLen = b[m_iPos + 3];
            if (iLen == 0) {
                ++m_stStats.uiBadLength;
                ++m_iPos;
                continue;
            }
            m_iStart = m_iPos;
            m_iDataLen = iLen;
        }
        // start, status, type, length, data, checksum, end byte
        if (m_iLen - m_iStart < m_iDataLen + 6) return ZOL_FRAMER_NONE;
        unsigned char* f = reinterpret_cast<unsigned char*>(m_pcBuf) + m_iStart;
        if (RTCMCMR_ParityCheck(f, m_iDataLen) == 1 && f[m_iDataLen + 5] == 0x03) {
            m_iReady = 1;
            return ZOL_FRAMER_READY;
        }
        ++m_stStats.uiBadChecks;
        m_iPos = m_iStart + 1;
        m_iStart = -1;
    }
}

int CSentence_CMR::GetDataFromBuf(char* out, int* a, int*)
{
    if (!m_iReady || out == nullptr || a == nullptr) return 0;
    if (!FrameFits(a, m_iDataLen, 5)) return -1;
    const unsigned char* f = Bytes() + m_iStart;
    // The message type is the top three bits of the byte after the version
    // and station byte; a one-byte frame has none.
    unsigned int uiMsgNum = m_iDataLen >= 2 ? (f[5] >> 5) : 0;
    PutFrame(out, ERtcmFrameKind_CMR, uiMsgNum, f + 4, m_iDataLen);
    *a = m_iDataLen + ZOL_RTCM_FRAME_HEADER_SIZE;
    ++m_stStats.uiFrames;
    int iEnd = m_iStart + m_iDataLen + 6;
    m_iReady = 0;
    m_iStart = -1;
    m_iPos = iEnd;
    return iEnd;
}

// ---- odometer --------------------------------------------------------------

CSentence_ODOMETER::CSentence_ODOMETER()
    : CRecModule(ERecvDataType_ODOMETER, "ODOMETER", 10, 40), m_iStart(-1), m_iPayload(0), m_iReady(0)
{
}

CSentence_ODOMETER::~CSentence_ODOMETER() {}

int CSentence_ODOMETER::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    m_iStart = -1;
    m_iPayload = 0;
    m_iReady = 0;
    return 0;
}

int CSentence_ODOMETER::SetMode(int) { return 0; }

int CSentence_ODOMETER::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iReady) return ZOL_FRAMER_READY;
    const unsigned char* b = Bytes();
    for (;;) {
        if (m_iStart < 0) {
            while (m_iLen - m_iPos >= HEADER &&
                   !(b[m_iPos] == 0xAA && b[m_iPos + 1] == 0x44 && b[m_iPos + 2] == 0xB1))
                ++m_iPos;
            if (m_iLen - m_iPos < HEADER) return ZOL_FRAMER_NONE;
            int n = LoadLe<uint16_t>(b + m_iPos + 4);
            int iType = b[m_iPos + 3];
            // A type-1 record is read field by field from 12 payload bytes.
            if (n < 1 || n > MAX_PAYLOAD || (iType == 1 && n < TYPE1_PAYLOAD)) {
                ++m_stStats.uiBadLength;
                ++m_iPos;
                continue;
            }
            m_iStart = m_iPos;
            m_iPayload = n;
        }
        if (m_iLen - m_iStart < HEADER + m_iPayload + 4) return ZOL_FRAMER_NONE;
        unsigned char* f = reinterpret_cast<unsigned char*>(m_pcBuf) + m_iStart;
        if (ODOMETER_ParityCheck(f, m_iPayload + HEADER) == 1 && (f[3] == 1 || f[3] == 16)) {
            m_iReady = 1;
            return ZOL_FRAMER_READY;
        }
        ++m_stStats.uiBadChecks;
        m_iPos = m_iStart + 1;
        m_iStart = -1;
    }
}

int CSentence_ODOMETER::GetDataFromBuf(char* out, int* a, int*)
{
    if (!m_iReady || out == nullptr || a == nullptr) return 0;
    const unsigned char* f = Bytes() + m_iStart;
    const unsigned char* p = f + HEADER;
    unsigned int uiType = f[3];
    int iOutLen = uiType == 1 ? TYPE1_PAYLOAD : m_iPayload;
    if (!FrameFits(a, iOutLen, 5)) return -1;
    if (uiType == 1) {
        unsigned char auc[TYPE1_PAYLOAD];
        memset(auc, 0, sizeof(auc));
        auc[0] = p[0];
        auc[1] = p[1];
        unsigned int uiWeek = 0, uiMs = 0;
        int iYear = p[7], iMonth = p[6], iDay = p[5], iHour = p[4], iMin = p[3], iSec = p[2];
        if (iYear | iMonth | iDay | iHour | iMin | iSec) {
            iYear += 2000;
            short sWeek = 0;
            double dSec = 0.0;
            // Beijing time (UTC+8) to UTC, then to GPS week and milliseconds;
            // an impossible date leaves both 0.
            if (BeiJingTToUTCT(&iYear, &iMonth, &iDay, &iHour) == 1 &&
                UTCToGPSTime(&sWeek, &dSec, iYear, iMonth, iDay, iHour, iMin, iSec) == 1) {
                uiWeek = static_cast<unsigned short>(sWeek);
                uiMs = static_cast<unsigned int>(dSec * 1000.0 + 0.5);
            }
        }
        StoreLe<uint16_t>(reinterpret_cast<char*>(auc + 2), uiWeek);
        StoreLe<uint32_t>(reinterpret_cast<char*>(auc + 4), uiMs);
        memcpy(auc + 8, p + 8, 4);
        PutFrame(out, ERtcmFrameKind_ODOMETER, uiType, auc, TYPE1_PAYLOAD);
    } else {
        PutFrame(out, ERtcmFrameKind_ODOMETER, uiType, p, m_iPayload);
    }
    *a = iOutLen + ZOL_RTCM_FRAME_HEADER_SIZE;
    ++m_stStats.uiFrames;
    int iEnd = m_iStart + HEADER + m_iPayload + 4;
    m_iReady = 0;
    m_iStart = -1;
    m_iPos = iEnd;
    return iEnd;
}
