/*
 * Cuts a byte stream into parity-checked frames, holding one at a time. Input first drains the
 * bytes waiting for a second search, then hands new bytes to Feed, which hunts for a start,
 * gathers the 3-byte header and lets TakeBody collect body and parity. A good frame stays until
 * Reset; a bad one is copied to m_aucDropped and flagged in m_iDropped. PushDropped then puts that
 * copy, less its first byte, at the front of m_aucReplay, and DrainReplay runs it through Feed
 * again. m_iAssembled counts the current frame's bytes and tells Feed at which stage to resume.
 */
#include "rtcm/rtcm3/RTCMMsgV31Framer.h"

#include <string.h>

#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

int IsRtcm3FrameStart(const unsigned char* p, int available)
{
    if (p == nullptr || available < 1 || p[0] != 0xD3) return 0;
    // 0x03 passes and 0x04 does not. With a single byte available the answer is provisional, and
    // Feed tests again once the second byte is in.
    if (available >= 2 && (p[1] & 0xFC) != 0) return 0;
    return 1;
}

const unsigned char* FindRtcm3FrameStart(const unsigned char* buffer, int n)
{
    if (buffer == nullptr) return nullptr;
    for (int i = 0; i < n; ++i)
        if (IsRtcm3FrameStart(buffer + i, n - i)) return buffer + i;
    return nullptr;
}

CRTCMMsgV31::CRTCMMsgV31()
    : m_ucPreamble(0), m_usHeader(0), m_aucBody(), m_aucParity(), m_aucHeaderBuf(), m_aucAssembly(), m_iTaken(0),
      m_aucReplay(), m_iReplayLen(0), m_iReplayPos(0), m_iDropped(0), m_aucDropped(), m_iDroppedLen(0),
      m_uiFrames(0), m_uiBadCrc(0)
{
}

CRTCMMsgV31::CRTCMMsgV31(const unsigned char* bytes, int n) : CRTCMMsgV31() { Input(bytes, n); }

int CRTCMMsgV31::PayloadLength() { return m_usHeader & 0x3FF; }

// TakeBody sets the full length just before the parity check and a failed check resets it, so
// between calls a complete frame is one that passed. The shortest has 6 bytes and an empty body.
int CRTCMMsgV31::IsComplete() { return m_iAssembled != 0 && m_iAssembled == FrameLength(); }

int CRTCMMsgV31::MsgNumber()
{
    if (!IsComplete() || PayloadLength() < 2) return -1;
    // Body bytes 0x43 0x50 give 0x430 | 0x5 = 0x435, which is 1077.
    return (m_aucBody[0] << 4) | (m_aucBody[1] >> 4);
}

void CRTCMMsgV31::Reset()
{
    m_ucPreamble = 0;
    m_usHeader = 0;
    memset(m_aucBody, 0, sizeof(m_aucBody));
    memset(m_aucParity, 0, sizeof(m_aucParity));
    m_iAssembled = 0;
    m_iTaken = 0;
}

// Leaves m_iAssembled alone, so an accepted frame still counts as complete after its work buffers
// are cleared.
void CRTCMMsgV31::ClearAssembly()
{
    memset(m_aucHeaderBuf, 0, sizeof(m_aucHeaderBuf));
    memset(m_aucAssembly, 0, sizeof(m_aucAssembly));
    m_iTaken = 0;
}

int CRTCMMsgV31::CopyAssembled(unsigned char* dest, int capacity) const
{
    if (dest == nullptr || m_iAssembled <= 0 || capacity < m_iAssembled) return 0;
    const int head = m_iAssembled < 3 ? m_iAssembled : 3;
    // The header is rebuilt from the parsed fields because m_aucHeaderBuf is cleared once a frame
    // is accepted. With 1 or 2 bytes nothing is parsed yet, so the raw buffer is the source.
    if (m_iAssembled >= 3) {
        dest[0] = m_ucPreamble;
        dest[1] = static_cast<unsigned char>(m_usHeader >> 8);
        dest[2] = static_cast<unsigned char>(m_usHeader);
    } else {
        memcpy(dest, m_aucHeaderBuf, static_cast<size_t>(head));
    }
    const int rest = m_iAssembled - head;
    const int len = m_usHeader & 0x3FF;
    // A full frame comes from m_aucBody and m_aucParity for the same reason; a partial one still
    // lies in m_aucAssembly.
    if (rest > 0 && m_iAssembled == len + FRAME_OVERHEAD) {
        memcpy(dest + 3, m_aucBody, static_cast<size_t>(len));
        memcpy(dest + 3 + len, m_aucParity, 3);
    } else if (rest > 0) {
        memcpy(dest + 3, m_aucAssembly, static_cast<size_t>(rest));
    }
    return m_iAssembled;
}

void CRTCMMsgV31::ParseHeader()
{
    m_ucPreamble = m_aucHeaderBuf[0];
    // Big-endian: bytes 0x00 0x13 give length 19, hence a frame of 25 bytes.
    m_usHeader = LoadBe<uint16_t>(m_aucHeaderBuf + 1);
    m_iAssembled = 3;
    m_iTaken = 0;
}

int CRTCMMsgV31::CheckCrc() const
{
    const int len = m_usHeader & 0x3FF;
    unsigned char frame[3 + MAX_BODY];
    frame[0] = m_ucPreamble;
    frame[1] = static_cast<unsigned char>(m_usHeader >> 8);
    frame[2] = static_cast<unsigned char>(m_usHeader);
    memcpy(frame + 3, m_aucBody, static_cast<size_t>(len));
    // The parity covers header and body but not itself, so 3 + len bytes are hashed.
    const unsigned int crc = crc24q_hash(0, reinterpret_cast<const char*>(frame), 3 + len);
    const unsigned int got = (static_cast<unsigned int>(m_aucParity[0]) << 16) |
                             (static_cast<unsigned int>(m_aucParity[1]) << 8) | m_aucParity[2];
    return crc == got;
}

void CRTCMMsgV31::OnFrameAssembled()
{
    if (CheckCrc()) {
        ++m_uiFrames;
        ClearAssembly();
        return;
    }
    ++m_uiBadCrc;
    // Keep the frame's bytes for a second search behind its first byte.
    m_iDroppedLen = CopyAssembled(m_aucDropped, static_cast<int>(sizeof(m_aucDropped)));
    m_iDropped = 1;
    // Must follow the copy, since it wipes the header, body and parity the copy is built from.
    Reset();
    ClearAssembly();
}

// Body and parity bytes; returns the bytes taken.
int CRTCMMsgV31::TakeBody(const unsigned char* bytes, int n)
{
    const int len = m_usHeader & 0x3FF;
    const int need = len + 3 - m_iTaken; // body and parity still missing
    // With length 19 and 10 bytes taken, 19 + 3 - 10 = 12 are needed; fewer are stored and the
    // next call resumes behind them.
    if (n < need) {
        if (n > 0) memcpy(m_aucAssembly + m_iTaken, bytes, static_cast<size_t>(n));
        m_iTaken += n > 0 ? n : 0;
        m_iAssembled += n > 0 ? n : 0;
        return n > 0 ? n : 0;
    }
    memcpy(m_aucAssembly + m_iTaken, bytes, static_cast<size_t>(need));
    m_iTaken += need;
    memcpy(m_aucBody, m_aucAssembly, static_cast<size_t>(len));
    memcpy(m_aucParity, m_aucAssembly + len, 3);
    m_iAssembled = len + FRAME_OVERHEAD;
    OnFrameAssembled();
    // Bytes past the parity are left to the caller. A failed frame's bytes count as taken too,
    // since their copy is searched again.
    return need;
}

int CRTCMMsgV31::Feed(const unsigned char* bytes, int n)
{
    if (IsComplete()) return 0;
    if (m_iAssembled == 0) {
        if (n < 1 || bytes == nullptr) {
            ClearAssembly();
            return n < 0 ? 0 : n;
        }
        const unsigned char* start = FindRtcm3FrameStart(bytes, n);
        if (start == nullptr) {
            ClearAssembly();
            return n;
        }
        const int skipped = static_cast<int>(start - bytes);
        const int rem = n - skipped;
        // The start lies in the last 1 or 2 bytes; they are kept so that a header split between
        // calls can be finished by the next one.
        if (rem < 3) {
            memcpy(m_aucHeaderBuf, start, static_cast<size_t>(rem));
            m_iAssembled = rem;
            return n;
        }
        memcpy(m_aucHeaderBuf, start, 3);
        ParseHeader();
        return skipped + 3 + TakeBody(start + 3, rem - 3);
    }
    if (m_iAssembled < 3) {
        int used = 0;
        while (m_iAssembled < 3 && used < n) {
            m_aucHeaderBuf[m_iAssembled++] = bytes[used++];
            if (m_iAssembled >= 2 && !IsRtcm3FrameStart(m_aucHeaderBuf, 2)) {
                // Not a frame start after all: search again behind the 0xD3.
                m_iDropped = 1;
                // In 0xD3 0xD3 the second byte fails the bit test but may itself start a frame, so
                // it goes back through the replay.
                m_iDroppedLen = m_iAssembled;
                memcpy(m_aucDropped, m_aucHeaderBuf, static_cast<size_t>(m_iDroppedLen));
                m_iAssembled = 0;
                ClearAssembly();
                return used;
            }
        }
        if (m_iAssembled < 3) return used;
        ParseHeader();
        return used + TakeBody(bytes + used, n - used);
    }
    return TakeBody(bytes, n);
}

void CRTCMMsgV31::PushDropped()
{
    // The dropped frame's bytes after its first byte go before what waits.
    unsigned char tmp[sizeof(m_aucReplay)];
    const int left = m_iReplayLen - m_iReplayPos;
    // Leaving out the first byte makes each retry shorter, which is what ends the repeated search.
    const int head = m_iDroppedLen > 0 ? m_iDroppedLen - 1 : 0;
    memcpy(tmp, m_aucDropped + 1, static_cast<size_t>(head));
    memcpy(tmp + head, m_aucReplay + m_iReplayPos, static_cast<size_t>(left));
    m_iReplayLen = head + left;
    m_iReplayPos = 0;
    memcpy(m_aucReplay, tmp, static_cast<size_t>(m_iReplayLen));
    m_iDropped = 0;
    m_iDroppedLen = 0;
}

void CRTCMMsgV31::DrainReplay()
{
    while (!IsComplete() && m_iReplayPos < m_iReplayLen) {
        const int c = Feed(m_aucReplay + m_iReplayPos, m_iReplayLen - m_iReplayPos);
        m_iReplayPos += c;
        if (m_iDropped)
            PushDropped();
        else if (c == 0)
            break;
    }
    // A completed frame can stop the loop with bytes unread; they then wait for the first Input
    // after Reset.
    if (m_iReplayPos >= m_iReplayLen) m_iReplayLen = m_iReplayPos = 0;
}

int CRTCMMsgV31::Input(const unsigned char* bytes, int n)
{
    // Waiting bytes are older than the new ones, so they go first. If they complete a frame, 0 is
    // returned and the caller must offer the new bytes again.
    DrainReplay();
    if (IsComplete()) return 0;
    if (bytes == nullptr || n < 0) n = 0;
    int used = 0;
    for (;;) {
        used += Feed(bytes == nullptr ? nullptr : bytes + used, n - used);
        if (!m_iDropped) return used;
        PushDropped();
        // Replayed bytes do not change `used`: they were counted when first taken.
        DrainReplay();
        if (IsComplete() || used >= n) return used;
    }
}
