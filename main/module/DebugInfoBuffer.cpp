// Debug-information buffers: channel-status records and text messages of the
// baseband into debug text.
#include "main/module/DebugInfoBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "common/util/ByteOrder.h"

namespace {

// Takes baseband debug messages apart and appends them as text to the caller's debug text. A
// status message has its variable-length records copied into the buffer's fixed slots, which are
// then formatted into the buffer's own text area and appended with a closing line; a text message
// goes straight to the output. The identifier, level and rate held in the buffer decide which
// messages are taken and how much is printed. Initialise a buffer before it gets messages, because
// the time word is divided by its rate.
uint32_t ArrayBytes(uint16_t bits) { return (static_cast<uint32_t>(bits) + 31u) / 32u * 4u; }

// Appends to a text that is never filled past its capacity.
class TextOut {
public:
    TextOut(char* text, size_t capacity) : m_pc(text), m_uCap(capacity), m_uLen(0)
    {
        // Makes the text a valid empty string even if nothing is printed later.
        if (m_uCap > 0) m_pc[0] = '\0';
    }
    void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        // Once just the terminator still fits, further output is dropped without an error.
        if (m_uLen + 1 >= m_uCap) return;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(m_pc + m_uLen, m_uCap - m_uLen, format, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length the whole text would have had, so a cut text counts as the
        // room less the terminator. With capacity 10, 6 characters held and 8 more wanted, the
        // length becomes 9, not 14.
        m_uLen += static_cast<size_t>(n) < m_uCap - m_uLen ? static_cast<size_t>(n) : m_uCap - m_uLen - 1;
    }
    size_t Length() const { return m_uLen; }

private:
    char*  m_pc;
    size_t m_uCap;
    size_t m_uLen;
};

} // namespace

void DebugInfoBufferInit(StDebugInfoBuffer_t* b)
{
    if (b == nullptr) return;
    b->ucId = 0;
    // 12 sets bit 3 but neither bit 0 nor bit 1: text messages pass and status lines stay short.
    b->ucLevel = 12;
    b->ucRate = 1;
    memset(b->aucRecord, 0, sizeof(b->aucRecord));
    b->uiRecordCount = 0;
    b->uiStatusWord = 1000;
    b->acText[0] = '\0';
}

void DebugInfoBufferConfigure(StDebugInfoBuffer_t* b, uint8_t id, uint8_t level, uint8_t rate)
{
    if (b == nullptr) return;
    b->ucId = id;
    b->ucLevel = level;
    // A rate of 0 becomes 1, since the message handler takes the time word modulo the rate.
    b->ucRate = rate == 0 ? 1 : rate;
}

int DebugInfoBufferFormatStatus(const StDebugInfoBuffer_t* b, uint8_t level, char* text, size_t capacity)
{
    if (b == nullptr || text == nullptr || capacity == 0) return 0;
    TextOut out(text, capacity);
    const uint32_t n = b->uiRecordCount < DEBUGINFO_MAX_RECORDS ? b->uiRecordCount : DEBUGINFO_MAX_RECORDS;
    // The length is tested between records, so a record once begun is finished and the text can
    // end somewhat above the limit.
    for (uint32_t i = 0; i < n && out.Length() <= DEBUGINFO_TEXT_LIMIT; ++i) {
        const uint8_t* r = b->aucRecord[i];
        const int16_t sHundredths = LoadLe<int16_t>(r + 8);
        // Widened to int before the sign changes, so -32768 becomes 32768 instead of overflowing.
        const int iAbs = sHundredths < 0 ? -static_cast<int>(sHundredths) : sHundredths;
        // The sign is printed apart from the digits because integer division loses it for small
        // values: -5 gives "-", 0 and 05, hence "-0.05".
        out.Printf("$PSTAT,%d,%d,%d,%u,%u,%u,%u,%u,%u,%u,%08X,%d,%s%d.%02d", r[0], r[2], r[1], LoadLe<uint32_t>(r + 36),
                   LoadLe<uint32_t>(r + 40), LoadLe<uint32_t>(r + 44), LoadLe<uint32_t>(r + 24), LoadLe<uint32_t>(r + 28), LoadLe<uint32_t>(r + 32), LoadLe<uint16_t>(r + 14), LoadLe<uint32_t>(r + 20), r[3],
                   sHundredths < 0 ? "-" : "", iAbs / 100, iAbs % 100);
        // Both low bits are needed for the long line: level 15 gives it, levels 1 and 12 do not.
        if ((level & 3u) == 3u)
            out.Printf(",%d,%d,%d,%d,%x,%d,%u,%u,%u,%u,%u,%u\r\n", LoadLe<int16_t>(r + 52), LoadLe<int16_t>(r + 54), LoadLe<int16_t>(r + 56), LoadLe<int16_t>(r + 58),
                       LoadLe<int16_t>(r + 60), LoadLe<int16_t>(r + 62), LoadLe<uint32_t>(r + 64), LoadLe<uint32_t>(r + 68), LoadLe<uint32_t>(r + 72), LoadLe<uint32_t>(r + 76), LoadLe<uint32_t>(r + 80),
                       LoadLe<uint32_t>(r + 84));
        else
            out.Printf("\r\n");
        const uint16_t usBits = LoadLe<uint16_t>(r + 16);
        if (usBits == 0) {
            out.Printf("$PDATA,0,0x0,");
        } else {
            out.Printf("$PDATA,%d,", usBits);
            // Only what the record holds is printed.
            uint32_t uiWords = ArrayBytes(usBits) / 4u;
            // (224 - 88) / 4 = 34 words, the room behind the record header.
            const uint32_t uiMax = (DEBUGINFO_RECORD_SIZE - DEBUGINFO_RECORD_HEADER) / 4u;
            if (uiWords > uiMax) uiWords = uiMax;
            for (uint32_t w = 0; w < uiWords; ++w) out.Printf("0x%X,", LoadLe<uint32_t>(r + DEBUGINFO_RECORD_HEADER + 4 * w));
        }
        out.Printf("\r\n");
    }
    return static_cast<int>(out.Length());
}

void DebugInfoBufferHandleMessage(StDebugInfoBuffer_t* b, const uint8_t* msg, uint32_t size, StBBDebugText_t* dst)
{
    // The type, the words up to the time word and the identifier must have arrived.
    if (b == nullptr || msg == nullptr || size < 16 || msg[13] != b->ucId) return;
    const uint32_t uiTime = LoadLe<uint32_t>(msg + 8);
    if (msg[0] == DEBUGINFO_MSG_STATUS) {
        b->uiRecordCount = msg[1];
        b->uiStatusWord = LoadLe<uint16_t>(msg + 2);
        uint32_t uiAt = 16;
        for (uint32_t i = 0; i < b->uiRecordCount; ++i) {
            // The fixed header must have arrived in full before its two bit counts are read.
            if (uiAt + DEBUGINFO_RECORD_HEADER > size) break;
            const uint8_t* h = msg + uiAt;
            // Bit counts are rounded up to whole 32-bit words: 33 bits take 8 bytes.
            const uint32_t uiA = ArrayBytes(LoadLe<uint16_t>(h + 16)), uiB = ArrayBytes(LoadLe<uint16_t>(h + 18));
            // Sizes are multiples of 4, so 64 bytes (512 bits) is the largest array accepted. Two
            // of them and the header make 216 bytes, which fits the 224-byte slot; raising the
            // limit means checking this sum again.
            if (uiA > DEBUGINFO_ARRAY_MAX || uiB > DEBUGINFO_ARRAY_MAX) break;
            // A record cut by the end of the message is not taken.
            if (uiAt + DEBUGINFO_RECORD_HEADER + uiA + uiB > size) break;
            uint8_t* r = b->aucRecord[i];
            memcpy(r, h, DEBUGINFO_RECORD_HEADER + uiA + uiB);
            // Records lie packed in the message, so the step is the actual record length and not
            // the slot size.
            uiAt += DEBUGINFO_RECORD_HEADER + uiA + uiB;
        }
        size_t uLen = 0;
        // With rate 5, time 1000 prints the records and 1002 does not. In the second case the
        // length stays 0 and the closing line alone replaces the earlier text.
        if (uiTime % b->ucRate == 0)
            uLen = static_cast<size_t>(DebugInfoBufferFormatStatus(b, b->ucLevel, b->acText, sizeof(b->acText)));
        if (uLen < sizeof(b->acText))
            snprintf(b->acText + uLen, sizeof(b->acText) - uLen, "$PMEND,%u,%u,%u,%u\r\n", b->uiStatusWord, uiTime,
                     static_cast<unsigned>(b->ucId), static_cast<unsigned>(msg[4]));
        AppendBBDebugText(dst, b->acText, static_cast<int>(strnlen(b->acText, sizeof(b->acText))));
        AppendBBDebugText(dst, "\r\n\r\n", 4);
    } else if (msg[0] == DEBUGINFO_MSG_TEXT) {
        if ((b->ucLevel & 8u) == 0) return;
        const uint16_t usLen = LoadLe<uint16_t>(msg + 2);
        // Cannot wrap below zero, as messages under 16 bytes were turned away above. An announced
        // length of 200 in a 60-byte message is cut to 48.
        const uint32_t uiHave = size - 12;
        AppendBBDebugText(dst, reinterpret_cast<const char*>(msg + 12), static_cast<int>(usLen < uiHave ? usLen : uiHave));
        AppendBBDebugText(dst, "\r\n\r\n", 4);
        char acEnd[64];
        // Reports the announced length, even if fewer characters were appended. The line has at
        // most 35 characters, so n is also the number written.
        int n = snprintf(acEnd, sizeof(acEnd), "$STRDEBUGEND,%u,%u,%u\r\n", LoadLe<uint32_t>(msg + 4), static_cast<unsigned>(msg[13]),
                         static_cast<unsigned>(usLen));
        AppendBBDebugText(dst, acEnd, n);
    }
}
