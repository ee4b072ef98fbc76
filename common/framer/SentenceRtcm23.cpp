// RTCM 2.3 framer (RTCM 10402.3 word framing).
//
// Each byte of the form 01xxxxxx carries six data bits, least significant
// bit first. Bits are collected into 30-bit words: 24 data bits D1..D24 and
// six parity bits D25..D30 computed with the last two bits (D29*, D30*) of
// the previous word; the data bits travel complemented when D30* is set. A
// frame opens with the preamble 0x66 in D1..D8 (0x99 on the wire when
// complemented); its second word carries the frame length N, and the frame
// is complete after 2 + N words.
#include <cstring>
#include <initializer_list>

#include "common/framer/Sentence.h"

namespace {

enum { kNeedBytes = 18, kMinRunBytes = 10, kRestart = 2, kComplete = 1 };

// Bit mask over D1..D24 (D1 = bit 23) of the listed data bits.
constexpr uint32_t Mask(std::initializer_list<int> bits)
{
    uint32_t m = 0;
    for (int b : bits) m |= 1u << (24 - b);
    return m;
}

// Parity equations D25..D30; the first member says whether D29* (0) or D30*
// (1) enters the sum.
struct Parity {
    int      iStar;
    uint32_t uiMask;
};
constexpr Parity kParity[6] = {
    {0, Mask({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23})},
    {1, Mask({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24})},
    {0, Mask({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22})},
    {1, Mask({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23})},
    {1, Mask({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24})},
    {0, Mask({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24})},
};

// The six data bits of a byte in the order they are shifted in (least
// significant first), as one value.
struct Reversed6 {
    uint8_t v[64];
    constexpr Reversed6() : v()
    {
        for (uint32_t b = 0; b < 64; ++b)
            for (int i = 0; i < 6; ++i)
                if ((b >> i) & 1u) v[b] = static_cast<uint8_t>(v[b] | (1u << (5 - i)));
    }
};
constexpr Reversed6 kReversed6;

int Parity32(uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return static_cast<int>(v & 1);
}

} // namespace

uint32_t CSentence_RTCM23::ParityBits(uint32_t data, uint32_t d29Star, uint32_t d30Star)
{
    uint32_t uiStar[2] = {d29Star & 1, d30Star & 1};
    uint32_t uiParity = 0;
    for (const Parity& p : kParity)
        uiParity = (uiParity << 1) | (uiStar[p.iStar] ^ static_cast<uint32_t>(Parity32(data & 0xFFFFFF & p.uiMask)));
    return uiParity;
}

int CSentence_RTCM23::DecodeWord(uint32_t word, uint32_t* data)
{
    uint32_t uiData = (word >> 6) & 0xFFFFFF;
    if ((word >> 30) & 1) uiData ^= 0xFFFFFF;
    if (ParityBits(uiData, (word >> 31) & 1, (word >> 30) & 1) != (word & 0x3F)) return 0;
    if (data != nullptr) *data = uiData;
    return 1;
}

CSentence_RTCM23::CSentence_RTCM23() : CRecModule(ERecvDataType_RTCM23, "RTCM23", 3, 1024)
{
    InitBuf(nullptr, 0);
}

CSentence_RTCM23::~CSentence_RTCM23() {}

void CSentence_RTCM23::ResetWords()
{
    m_iHunting = 1;
    m_uiReg = 0;
    m_iRegBits = 0;
    m_iWordBits = 0;
    m_iWords = 0;
    m_iFrameWords = 0;
    m_iSyncBit = 0;
    m_iNoSyncBefore = 0;
}

int CSentence_RTCM23::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    ResetWords();
    m_iEnd = 0;
    m_iReady = 0;
    memset(m_auiData, 0, sizeof(m_auiData));
    return 0;
}

int CSentence_RTCM23::SetMode(int) { return 0; }

// Shifts the six data bits of the byte at m_iPos in. kComplete when a frame
// became complete, kRestart after a parity failure inside a frame, else 0.
int CSentence_RTCM23::FeedByte(unsigned char byte)
{
    // Inside a frame, when no word ends within this byte: its six bits at once.
    if (!m_iHunting && m_iWordBits + 6 < 30) {
        m_uiReg = (m_uiReg << 6) | kReversed6.v[byte & 0x3Fu];
        m_iRegBits = m_iRegBits + 6 < 32 ? m_iRegBits + 6 : 32;
        m_iWordBits += 6;
        return 0;
    }
    for (int i = 0; i < 6; ++i) {
        m_uiReg = (m_uiReg << 1) | ((byte >> i) & 1u);
        if (m_iRegBits < 32) ++m_iRegBits;
        if (m_iHunting) {
            if (m_iRegBits < 30) continue;
            uint32_t uiWord = m_uiReg & 0x3FFFFFFF;
            uint32_t uiRaw = (uiWord >> 22) & 0xFF;
            uint32_t uiD30 = 0;
            if (uiRaw == 0x99)
                uiD30 = 1;
            else if (uiRaw != 0x66)
                continue;
            uint32_t uiData = 0;
            int iOk = 0;
            if (m_iRegBits >= 32) {
                // The previous word's last bits are known: they must agree
                // with the form the preamble arrived in.
                if (((m_uiReg >> 30) & 1) == uiD30) iOk = DecodeWord(m_uiReg, &uiData);
            } else {
                // Nothing precedes the word in the buffer: D30* follows from
                // the preamble's form, D29* may be either.
                for (uint32_t uiD29 = 0; uiD29 < 2 && !iOk; ++uiD29)
                    iOk = DecodeWord((uiD29 << 31) | (uiD30 << 30) | uiWord, &uiData);
            }
            if (!iOk) continue;
            int iFirstBit = m_iPos * 6 + i - 29;
            if (iFirstBit < m_iNoSyncBefore) continue; // a preamble found false before
            m_iHunting = 0;
            m_auiData[0] = uiData;
            m_iWords = 1;
            m_iWordBits = 0;
            m_iFrameWords = 0;
            m_iSyncBit = iFirstBit;
            continue;
        }
        if (++m_iWordBits < 30) continue;
        m_iWordBits = 0;
        uint32_t uiData = 0;
        if (!DecodeWord(m_uiReg, &uiData)) {
            ++m_stStats.uiBadChecks;
            return kRestart;
        }
        m_auiData[m_iWords++] = uiData;
        if (m_iWords == 2) m_iFrameWords = 2 + static_cast<int>((uiData >> 3) & 0x1F);
        if (m_iFrameWords > 0 && m_iWords >= m_iFrameWords) {
            // A frame that ends inside a byte leaves that byte for the next.
            m_iEnd = i == 5 ? m_iPos + 1 : m_iPos;
            return kComplete;
        }
    }
    return 0;
}

int CSentence_RTCM23::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iReady) return ZOL_FRAMER_READY;
    const unsigned char* b = Bytes();
    while (m_iPos < m_iLen) {
        if (m_iHunting && m_iRegBits == 0 && m_iLen - m_iPos < kNeedBytes) return ZOL_FRAMER_NONE;
        unsigned char c = b[m_iPos];
        if (m_iHunting && m_iRegBits == 0 && (c & 0xC0) == 0x40) {
            // A frame is at least two words, 60 bits, that is ten bytes of
            // the 01 form in a row: a shorter run that a foreign byte ends
            // holds none (text, whose words and numbers are such runs, is
            // passed over at once).
            int q = m_iPos + 1;
            while (q < m_iLen && q - m_iPos < kMinRunBytes && (b[q] & 0xC0) == 0x40) ++q;
            if (q < m_iLen && q - m_iPos < kMinRunBytes) {
                m_iPos = q;
                continue;
            }
        }
        if ((c & 0xC0) != 0x40) {
            // No frame can start before a second foreign byte nine further on.
            if (m_iPos + 9 < m_iLen && (b[m_iPos + 9] & 0xC0) != 0x40)
                m_iPos += 9;
            else
                ++m_iPos;
            ResetWords();
            continue;
        }
        int r = FeedByte(c);
        if (r == kComplete) {
            m_iReady = 1;
            m_iPos = m_iEnd;
            return ZOL_FRAMER_READY;
        }
        if (r == kRestart) {
            // Look again from the bit after the false preamble's first bit: a
            // real frame may begin inside the words taken so far, and words
            // need not start at a byte boundary.
            int iFalseBit = m_iSyncBit;
            m_iPos = iFalseBit / 6;
            ResetWords();
            m_iNoSyncBefore = iFalseBit + 1;
            continue;
        }
        ++m_iPos;
    }
    return ZOL_FRAMER_NONE;
}

int CSentence_RTCM23::GetDataFromBuf(char* out, int* a, int*)
{
    if (!m_iReady || out == nullptr || a == nullptr) return 0;
    int iPayload = 3 * m_iFrameWords;
    if (*a <= 9 || iPayload + 7 >= *a) return -1;
    unsigned int uiType = (m_auiData[0] >> 10) & 0x3F;
    out[0] = ERtcmFrameKind_RTCM23;
    out[1] = out[2] = out[3] = 0;
    out[4] = static_cast<char>(uiType);
    out[5] = 0;
    out[6] = static_cast<char>(iPayload & 0xff);
    out[7] = static_cast<char>(iPayload >> 8);
    for (int w = 0; w < m_iFrameWords; ++w) {
        out[8 + 3 * w] = static_cast<char>((m_auiData[w] >> 16) & 0xff);
        out[9 + 3 * w] = static_cast<char>((m_auiData[w] >> 8) & 0xff);
        out[10 + 3 * w] = static_cast<char>(m_auiData[w] & 0xff);
    }
    *a = iPayload + ZOL_RTCM_FRAME_HEADER_SIZE;
    ++m_stStats.uiFrames;
    int iEnd = m_iEnd;
    m_iReady = 0;
    ResetWords();
    m_iPos = iEnd;
    return iEnd;
}
