// Command-text framers: command lines (VMRCMD) and "$" sentences with a
// checksum (NEMACMD). Both look for lines ended by CR LF or LF alone and walk
// back from the line break over the characters a command may hold; what stops
// the walk decides whether the line, or a command inside it, is taken.
#include <cctype>
#include <cstring>

#include "common/framer/Sentence.h"
#include "osal/osal.h"
#include "common/parser/CmdHash.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"

namespace {

constexpr int kNothing = -2;
constexpr int kWordProbe = 64; // CheckCMD needs only the first word
constexpr int kTooLongShown = 32;
constexpr int kTakeMax = 4000; // longest text a port's frame message holds, with room to spare

// Copies the text from `start` up to `end` (exclusive) to `probe`, as much
// of it as the first word needs.
void ProbeAt(const unsigned char* b, int start, int end, char* probe)
{
    int n = end - start;
    if (n > kWordProbe - 1) n = kWordProbe - 1;
    if (n < 0) n = 0;
    memcpy(probe, b + start, static_cast<size_t>(n));
    probe[n] = '\0';
}

// Whether the text from `start` up to `end` (exclusive) begins with a
// command's name; `probe` keeps the text looked at.
bool IsCommandAt(const unsigned char* b, int start, int end, char* probe)
{
    ProbeAt(b, start, end, probe);
    return CheckCMD(probe) != 0;
}

// True when a whole binary frame with a good check (RTCM 3, CMR or odometer)
// ends right at `end`: a command may follow such a frame on one "line", but
// never a stray byte of any other kind.
bool CheckedFrameEndsAt(const unsigned char* b, int end)
{
    // RTCM 3: 0xD3, six zero bits and a 10-bit length, payload, CRC-24Q.
    for (int n = 1; n <= 1023 && end - n - 6 >= 0; ++n) {
        const int p = end - n - 6;
        if (b[p] == 0xD3 && (b[p + 1] & 0xFC) == 0 && (((b[p + 1] & 3) << 8) | b[p + 2]) == n &&
            RTCM30_ParityCheck(const_cast<unsigned char*>(b + p), n) == 1)
            return true;
    }
    // CMR: 0x02, status 0, type, length, data, checksum, 0x03.
    if (end >= 7 && b[end - 1] == 0x03) {
        for (int n = 1; n <= 255 && end - n - 6 >= 0; ++n) {
            const int p = end - n - 6;
            if (b[p] == 0x02 && b[p + 1] == 0x00 && b[p + 3] == n &&
                RTCMCMR_ParityCheck(const_cast<unsigned char*>(b + p), n) == 1)
                return true;
        }
    }
    // Odometer: 0xAA 0x44 0xB1, type, u16 length, payload, CRC-32.
    for (int n = 1; n <= 32 && end - n - 12 >= 0; ++n) {
        const int p = end - n - 12;
        if (b[p] == 0xAA && b[p + 1] == 0x44 && b[p + 2] == 0xB1 && LoadLe<uint16_t>(b + p + 4) == n &&
            ODOMETER_ParityCheck(const_cast<unsigned char*>(b + p), n + 8) == 1)
            return true;
    }
    return false;
}

// Where a refused line starts: its own start, or the end of a checked binary
// frame inside it, so that the frame stays for its framer.
int RefusedLineStart(const unsigned char* b, int lineStart, int strayAt)
{
    for (int q = strayAt; q > lineStart; --q)
        if (CheckedFrameEndsAt(b, q)) return q;
    return lineStart;
}

// True when a checked binary frame ends inside (from, to].
bool HoldsFrameEnd(const unsigned char* b, int from, int to)
{
    return RefusedLineStart(b, from, to) != from;
}

bool HoldsControlByte(const unsigned char* b, int from, int to)
{
    for (int k = from; k < to; ++k)
        if (b[k] < 0x20 || b[k] == 0x7f) return true;
    return false;
}

// Lines the text framers pass over (too short, or stray bytes with no
// command in them) are said in the system log at the first and then at most
// once a minute, with how often it happened since: every rescan of the
// buffer passes over the same lines again, and a flood of them must not
// flood the log.
RepeatedLine g_stShort;
RepeatedLine g_stNoCommand;

void NoteShortLine()
{
    uint32_t n = 0;
    if (g_stShort.Due(vl_GetSysTime(), &n)) vl_SysLog(5, "IsLongerCmd2 (%u time(s) since the last report)\r\n", n);
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

CSentenceText::CSentenceText(int type, const char* name, int minLength, int maxLength)
    : CRecModule(type, name, minLength, maxLength), m_iLineEnd(0), m_iStart(0), m_iTextEnd(0), m_iEnd(0),
      m_iResult(kNothing), m_iSkipDollar(0), m_iResync(0), m_iCutHead(0), m_iSentencesElsewhere(0)
{
}

int CSentenceText::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    m_iLineEnd = 0;
    m_iStart = 0;
    m_iTextEnd = 0;
    m_iEnd = 0;
    m_iResult = kNothing;
    return 0;
}

int CSentenceText::NextLineFeed(int from) const
{
    const unsigned char* b = Bytes();
    for (int i = from < 0 ? 0 : from; i < m_iLen; ++i)
        if (b[i] == '\n') return i;
    return -1;
}

int CSentenceText::BreakStart(int lf, int lineStart) const
{
    return lf > lineStart && Bytes()[lf - 1] == '\r' ? lf - 1 : lf;
}

bool CSentenceText::OnlyBreaksBefore(int offset) const
{
    const unsigned char* b = Bytes();
    for (int i = 0; i < offset; ++i)
        if (b[i] != '\r' && b[i] != '\n') return false;
    return true;
}

bool CSentenceText::IsBlank(int from, int to) const
{
    const unsigned char* b = Bytes();
    for (int i = from; i < to; ++i)
        if (b[i] != ' ' && b[i] != '\r') return false;
    return true;
}

int CSentenceText::Take(int start, int textEnd, int lineEnd, int result)
{
    // A line too long to be taken out whole is refused as a whole, whatever
    // it holds, so that no part of it can run. (Shorter lines beyond the
    // longest command go on, cut, and are refused where they are answered.)
    if (textEnd - start > kTakeMax) result = ZOL_FRAMER_TOOLONG;
    m_iStart = start;
    m_iTextEnd = textEnd;
    m_iEnd = lineEnd;
    m_iResult = result;
    m_iPos = lineEnd - 1;
    return result;
}

int CSentenceText::GetDataFromBuf(char* out, int* a, int* b)
{
    if (m_iResult == kNothing || out == nullptr || a == nullptr) return 0;
    const unsigned char* p = Bytes();
    int iFrom = m_iStart;
    while (iFrom < m_iTextEnd && (p[iFrom] == '\r' || p[iFrom] == '\n')) ++iFrom;
    if (m_iSkipDollar && iFrom < m_iTextEnd && p[iFrom] == '$') ++iFrom;
    int iLen = m_iTextEnd - iFrom;
    // A line too long is answered, not handed on: only its first bytes go
    // out so that the answer can show what was refused.
    if (m_iResult == ZOL_FRAMER_TOOLONG) {
        iLen = iLen < 0 ? 0 : iLen > kTooLongShown ? kTooLongShown : iLen;
        if (iLen + 3 > *a) iLen = *a > 3 ? *a - 3 : 0;
        if (*a < 3) return -1;
        m_iCutHead = 0;
    }
    if (iLen + 3 > *a) return -1;
    memcpy(out, p + iFrom, static_cast<size_t>(iLen));
    out[iLen++] = '\r';
    out[iLen++] = '\n';
    out[iLen] = '\0';
    *a = iLen + 1;
    if (b != nullptr) *b = m_iStart;
    if (m_iResult == ZOL_FRAMER_READY)
        ++m_stStats.uiFrames;
    else
        ++m_stStats.uiBadChecks;
    int iEnd = m_iEnd;
    m_iResult = kNothing;
    m_iPos = m_iLineEnd = iEnd;
    return iEnd;
}

// ---- command lines -----------------------------------------------------------

CSentence_VMRCMD::CSentence_VMRCMD() : CSentenceText(ERecvDataType_VMRCMD, "VMRCMD", 5, 1280) {}

CSentence_VMRCMD::~CSentence_VMRCMD() {}

int CSentence_VMRCMD::SetMode(int) { return 0; }

int CSentence_VMRCMD::IsAllowed(unsigned char c)
{
    return isalnum(c) || c == ' ' || c == '"' || c == '_' || c == '-' || c == ':' || c == '.' || c == '$' ||
           c == ',' || c == '/' || c == '\\';
}

int CSentence_VMRCMD::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iResult != kNothing) return m_iResult;
    if (m_iLen - m_iPos < m_iMinLen) {
        m_iPos = 0;
        m_iLineEnd = 0;
        return ZOL_FRAMER_NONE;
    }
    const unsigned char* b = Bytes();
    char szProbe[kWordProbe];
    auto Found = [&](int start, int textEnd, int lineEnd) { return Take(start, textEnd, lineEnd, ZOL_FRAMER_READY); };
    int lf = NextLineFeed(m_iPos > m_iLineEnd ? m_iPos : m_iLineEnd);
    for (; lf >= 0; lf = NextLineFeed(lf + 1)) {
        int iLine = m_iLineEnd;
        int e = BreakStart(lf, iLine); // end of the line's text
        m_iLineEnd = lf + 1;
        if (m_iCutHead && iLine == 0) return Take(0, e, lf + 1, ZOL_FRAMER_TOOLONG);
        // An empty or blank line is no command: nobody is answered.
        if (IsBlank(iLine, e)) continue;
        int j = e - 1;
        while (j > iLine) {
            if (IsAllowed(b[j])) {
                --j;
            } else if (b[j] > 160 && b[j - 1] > 160 && j - 1 >= 5) {
                j -= 2;
            } else {
                break;
            }
        }
        if (j <= iLine) {
            // The walk does not test the line's first byte: a control byte
            // there spoils the line as anywhere else.
            if (HoldsControlByte(b, iLine, iLine + 1)) return Take(iLine, e, lf + 1, ZOL_FRAMER_BADCHAR);
            // Counted with a CR LF: at least four characters before it.
            if (e + 2 - iLine > m_iMinLen) return Found(iLine, e, lf + 1);
            NoteShortLine();
            continue;
        }
        if (!m_iResync) {
            // With the sentence framer beside it, a "$" sentence with its
            // checksum is left to that framer, which checks it.
            if (m_iSentencesElsewhere && b[iLine] == '$' && j == e - 3 && b[j] == '*' && HexValue(b[e - 2]) >= 0 &&
                HexValue(b[e - 1]) >= 0) {
                int k = j - 1;
                while (k > iLine && IsAllowed(b[k])) --k;
                if (k <= iLine) continue;
            }
            // A line is never run in part. One holding a control byte is
            // refused whole; one of printable signs goes whole to the
            // parser, which answers it.
            for (int k = iLine; k < e; ++k)
                if (b[k] < 0x20 || b[k] == 0x7f) return Take(iLine, e, lf + 1, ZOL_FRAMER_BADCHAR);
            return Found(iLine, e, lf + 1);
        }
        // Binary bytes in front of a command on one "line": the command is
        // taken only when a whole checked frame ends where it begins. A
        // command word behind any other stray byte is the tail of a damaged
        // line, which is refused whole (a binary frame in front of it stays).
        int iCand = j + 1;
        // The text right behind a frame goes on as a line typed alone would
        // (the parser answers it if it is no command).
        for (int s = iCand; e + 2 - s > m_iMinLen; ++s)
            if (CheckedFrameEndsAt(b, s)) return Found(s, e, lf + 1);
        if (e - iCand > 5) {
            int iTail = -1;
            for (int s = iCand; e - s > 5 && iTail < 0; ++s)
                if (IsCommandAt(b, s, e, szProbe)) iTail = s;
            if (iTail >= 0) return Take(RefusedLineStart(b, iLine, j), e, lf + 1, ZOL_FRAMER_BADCHAR);
            // One report per line searched, not one per position tried.
            uint32_t n = 0;
            if (g_stNoCommand.Due(vl_GetSysTime(), &n)) {
                ProbeAt(b, iCand, e, szProbe);
                vl_SysLog(5, "CheckCMD Error[%s],%02X,%02X,%d,%d (%u time(s) since the last report)\r\n", szProbe,
                          b[iCand - 1], b[iCand], iCand, e, n);
            }
        }
        // A line typed alone still reaches the parser, which answers it; one
        // holding a control byte is refused whole, as without a stream. A
        // binary frame (whose check bytes may hold a line feed) is left to
        // its framer.
        if (OnlyBreaksBefore(iLine) && lf + 1 == m_iLen && !HoldsFrameEnd(b, iLine, lf + 1))
            return Take(iLine, e, lf + 1, HoldsControlByte(b, iLine, e) ? ZOL_FRAMER_BADCHAR : ZOL_FRAMER_READY);
    }
    m_iPos = m_iLen > 0 ? m_iLen - 1 : 0;
    return ZOL_FRAMER_NONE;
}

// ---- "$" sentences ---------------------------------------------------------

CSentence_NEMACMD::CSentence_NEMACMD() : CSentenceText(ERecvDataType_NEMACMD, "NEMACMD", 10, 1280)
{
    m_iSkipDollar = 1;
}

CSentence_NEMACMD::~CSentence_NEMACMD() {}

int CSentence_NEMACMD::SetMode(int) { return 0; }

int CSentence_NEMACMD::IsAllowed(unsigned char c)
{
    return isalnum(c) || c == '"' || c == ' ' || c == ':' || c == '.' || c == '$' || c == ',' || c == '*';
}

int CSentence_NEMACMD::HasData()
{
    if (m_pcBuf == nullptr) return ZOL_FRAMER_NONE;
    if (m_iResult != kNothing) return m_iResult;
    if (m_iLen - m_iPos < m_iMinLen) {
        m_iPos = 0;
        m_iLineEnd = 0;
        return ZOL_FRAMER_TOOSHORT;
    }
    const unsigned char* b = Bytes();
    char szProbe[kWordProbe];
    int lf = NextLineFeed(m_iPos > m_iLineEnd ? m_iPos : m_iLineEnd);
    int e = 0;
    auto Found = [&](int start, int result) { return Take(start, e, lf + 1, result); };
    for (; lf >= 0; lf = NextLineFeed(lf + 1)) {
        int iLine = m_iLineEnd;
        e = BreakStart(lf, iLine);
        m_iLineEnd = lf + 1;
        if (m_iCutHead && iLine == 0) return Found(0, ZOL_FRAMER_TOOLONG);
        if (IsBlank(iLine, e)) continue;
        int j = e - 1;
        while (j > iLine && IsAllowed(b[j])) --j;
        if (j <= iLine) {
            if (b[iLine] != '$') continue;
            // Counted with a CR LF, as the sentence is handed on.
            int iTotal = e + 2 - iLine;
            if (iTotal < 6) return Found(iLine, ZOL_FRAMER_BADCHECK);
            int hi = HexValue(b[e - 2]);
            int lo = HexValue(b[e - 1]);
            if (b[e - 3] != '*' || hi < 0 || lo < 0 ||
                CalculateNMEACheckSum(e - 3 - (iLine + 1), b + iLine + 1) != ((hi << 4) | lo))
                return Found(iLine, ZOL_FRAMER_BADCHECK);
            if (iTotal > m_iMinLen) return Found(iLine, ZOL_FRAMER_READY);
            NoteShortLine();
            continue;
        }
        if (!m_iResync) return Found(iLine, ZOL_FRAMER_BADCHAR);
        // As for command lines: a sentence behind binary bytes is taken only
        // right behind a whole checked frame; behind any other stray byte
        // the line is refused whole.
        int iTried = 0;
        for (int k = j + 1; k < e; ++k) {
            if (b[k] != '$') continue;
            const bool bShort = e - (k + 1) <= 4;
            if (!bShort && !IsCommandAt(b, k + 1, e, szProbe)) {
                uint32_t n = 0;
                if (iTried++ == 0 && g_stNoCommand.Due(vl_GetSysTime(), &n))
                    vl_SysLog(5, "CheckCMD Error [%s] (%u time(s) since the last report)\r\n", szProbe, n);
                continue;
            }
            if (!CheckedFrameEndsAt(b, k)) return Found(RefusedLineStart(b, iLine, j), ZOL_FRAMER_BADCHAR);
            return Found(k, bShort ? ZOL_FRAMER_BADCHECK : ZOL_FRAMER_READY);
        }
        if (OnlyBreaksBefore(iLine) && lf + 1 == m_iLen && !HoldsFrameEnd(b, iLine, lf + 1))
            return Found(iLine, HoldsControlByte(b, iLine, e) ? ZOL_FRAMER_BADCHAR : ZOL_FRAMER_READY);
    }
    m_iPos = m_iLen > 0 ? m_iLen - 1 : 0;
    return ZOL_FRAMER_NONE;
}
