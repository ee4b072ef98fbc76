/*
 * Turns message payloads into parity-protected words and queues them per port. Append feeds each
 * three-byte group to PackWord, which reads and updates the port's two-bit chain state, and Read
 * drains the queue oldest byte first. Rechain unpacks finished words and packs them again behind a
 * different state.
 */
#include "rtcm/rtcm2/Rtcm23StreamOut.h"

#include <cstring>

#include "common/framer/Sentence.h"

CRTCMV23StreamOut::CRTCMV23StreamOut()
{
    memset(m_aaucBuf, 0, sizeof(m_aaucBuf));
    memset(m_aiFill, 0, sizeof(m_aiFill));
    memset(m_aucState, 0, sizeof(m_aucState));
}

void CRTCMV23StreamOut::PackWord(const uint8_t data[3], uint8_t* state, uint8_t out[5])
{
    uint32_t uiD29 = (*state >> 1) & 1u;
    uint32_t uiD30 = *state & 1u;
    uint32_t uiData = (static_cast<uint32_t>(data[0]) << 16) | (static_cast<uint32_t>(data[1]) << 8) | data[2];
    // Parity is computed from the source bits; the complement for D30* = 1 touches only the bits
    // sent.
    uint32_t uiParity = CSentence_RTCM23::ParityBits(uiData, uiD29, uiD30);
    uint32_t uiSent = uiD30 ? (uiData ^ 0xFFFFFFu) : uiData;
    uint32_t uiWord = (uiSent << 6) | uiParity; // D1 in bit 29
    for (int g = 0; g < 5; ++g) {
        uint32_t uiGroup = (uiWord >> (24 - 6 * g)) & 0x3Fu; // first bit in bit 5
        uint8_t ucByte = 0x40;
        // The group's first bit goes to bit 0, so the group 100000 becomes 0x41.
        for (int b = 0; b < 6; ++b)
            if (uiGroup & (1u << (5 - b))) ucByte |= static_cast<uint8_t>(1u << b);
        out[g] = ucByte;
    }
    *state = static_cast<uint8_t>(uiParity & 3u);
}

int CRTCMV23StreamOut::Append(const uint8_t* payload, int n, int port)
{
    if (!ValidPort(port) || payload == nullptr || n <= 0) return 0;
    if (m_aiFill[port] >= PORT_BYTES) return 0;
    int iWords = (n + 2) / 3;
    // The whole message is checked before any word is packed, so a refused one leaves the chain
    // state as it was.
    if (m_aiFill[port] + 5 * iWords > PORT_BYTES) return 0;
    uint8_t* pucOut = m_aaucBuf[port] + m_aiFill[port];
    for (int w = 0; w < iWords; ++w) {
        uint8_t aucData[3] = {0, 0, 0};
        // A short last word is filled with zeros: n = 4 gives two words, ten bytes.
        for (int k = 0; k < 3 && 3 * w + k < n; ++k) aucData[k] = payload[3 * w + k];
        PackWord(aucData, &m_aucState[port], pucOut + 5 * w);
    }
    m_aiFill[port] += 5 * iWords;
    return 5 * iWords;
}

int CRTCMV23StreamOut::Read(uint8_t* dest, int length, int port)
{
    if (!ValidPort(port) || dest == nullptr || length <= 0 || m_aiFill[port] <= 0) return 0;
    int iFill = m_aiFill[port];
    if (iFill <= length) {
        memcpy(dest, m_aaucBuf[port], static_cast<size_t>(iFill));
        m_aiFill[port] = 0;
        return iFill;
    }
    memcpy(dest, m_aaucBuf[port], static_cast<size_t>(length));
    // Source and destination can overlap, hence memmove.
    memmove(m_aaucBuf[port], m_aaucBuf[port] + length, static_cast<size_t>(iFill - length));
    m_aiFill[port] = iFill - length;
    return length;
}

uint8_t CRTCMV23StreamOut::Rechain(uint8_t* bytes, int n, uint8_t from, uint8_t to)
{
    if (bytes == nullptr || n < 5) return to;
    uint8_t old = from;
    uint8_t now = to;
    for (int w = 0; w + 5 <= n; w += 5) {
        uint32_t uiWord = 0;
        for (int g = 0; g < 5; ++g) {
            uint32_t uiGroup = 0;
            for (int b = 0; b < 6; ++b)
                if (bytes[w + g] & (1u << b)) uiGroup |= 1u << (5 - b);
            uiWord = (uiWord << 6) | uiGroup;
        }
        uint32_t uiData = (uiWord >> 6) & 0xFFFFFFu;
        // The complement depends on the previous word's old D30, so it is undone before `old`
        // takes this word's bits.
        if (old & 1u) uiData ^= 0xFFFFFFu;
        old = static_cast<uint8_t>(uiWord & 3u);
        const uint8_t aucData[3] = {static_cast<uint8_t>(uiData >> 16), static_cast<uint8_t>(uiData >> 8),
                                    static_cast<uint8_t>(uiData)};
        PackWord(aucData, &now, bytes + w);
    }
    return now;
}
