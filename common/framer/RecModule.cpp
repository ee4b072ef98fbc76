// Framer base and the frame check functions.
#include "common/framer/RecModule.h"

#include <cstring>

#include "common/util/zol_util.h"

// Holds the state the framers share and checks whether a candidate frame is intact. The base
// answers "nothing found" until a derived class overrides the search. InitBuf restarts the scan on
// a buffer the framer does not own, while AddLength only extends it. The binary framers call the
// check functions once the whole candidate is buffered, because these read past the given length
// without a bound of their own.
CRecModule::CRecModule(int type, const char* name, int minLength, int maxLength)
    : m_iType(type), m_pcBuf(nullptr), m_iLen(0), m_iPos(0), m_iMinLen(minLength), m_iMaxLen(maxLength),
      m_pclNext(nullptr), m_iSelCount(0)
{
    memset(m_szName, 0, sizeof(m_szName));
    // At most 15 characters are copied, so the zeroed last byte keeps the name terminated.
    if (name != nullptr) strncpy(m_szName, name, sizeof(m_szName) - 1);
    memset(&m_stStats, 0, sizeof(m_stStats));
}

CRecModule::~CRecModule() {}

int CRecModule::InitBuf(char* buffer, int length)
{
    m_pcBuf = buffer;
    m_iLen = buffer != nullptr && length > 0 ? length : 0;
    m_iPos = 0;
    return 0;
}

int CRecModule::GetDataFromBuf(char*, int*, int*) { return 0; }

int CRecModule::GetMinLength() { return m_iMinLen; }

int CRecModule::GetMaxLength() { return m_iMaxLen; }

int CRecModule::HasData() { return ZOL_FRAMER_NONE; }

int CRecModule::SetMode(int) { return 0; }

void CRecModule::AddLength(int length)
{
    // m_iPos stays put, so a partly received frame is not rescanned.
    if (length > 0) m_iLen += length;
}

extern "C" int RTCM30_ParityCheck(unsigned char* frame, int length)
{
    // The 2 is also nonzero, so callers must compare with 1.
    if (frame == nullptr) return 2;
    if (length < 0) return 0;
    unsigned int uiCrc = crc24q_hash(0, reinterpret_cast<const char*>(frame), length + 3);
    const unsigned char* p = frame + 3 + length;
    unsigned int uiGot = (static_cast<unsigned int>(p[0]) << 16) | (static_cast<unsigned int>(p[1]) << 8) | p[2];
    return uiCrc == uiGot ? 1 : 0;
}

extern "C" int RTCMCMR_ParityCheck(unsigned char* frame, int length)
{
    if (frame == nullptr || length < 0) return 0;
    unsigned int uiSum = 0;
    // Starts at 1 to skip the start byte: length 2 sums bytes 1 to 5 and compares byte 6.
    for (int i = 1; i <= length + 3; ++i) uiSum += frame[i];
    return (uiSum & 0xff) == frame[length + 4] ? 1 : 0;
}

extern "C" int ODOMETER_ParityCheck(unsigned char* frame, int length)
{
    if (frame == nullptr || length < 0) return 0;
    // Here length includes the 8-byte header: 12 payload bytes give 20, with the CRC at 20 to 23.
    unsigned int uiCrc = CalculateCRC32(reinterpret_cast<const char*>(frame), length);
    const unsigned char* p = frame + length;
    unsigned int uiGot = static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8) |
                         (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[3]) << 24);
    return uiCrc == uiGot ? 1 : 0;
}

extern "C" unsigned short BigEndian2LittleEndian_16bit(unsigned short value)
{
    return static_cast<unsigned short>(((value & 0xff) << 8) | (value >> 8));
}

extern "C" unsigned long BigEndian2LittleEndian_32bit(unsigned long value)
{
    // unsigned long may be 64 bits wide; the mask drops the upper half. 0x12345678 becomes
    // 0x78563412.
    unsigned long v = value & 0xffffffffUL;
    return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | ((v >> 24) & 0xff);
}

extern "C" int TraceMsg(char const*, ...) { return 0; }
