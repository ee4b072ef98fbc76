// Command-text framers: command lines (VMRCMD) and "$" sentences with a
// checksum (NEMACMD). Both look for lines ended by CR LF and walk back from
// the CR over the characters a command may hold; what stops the walk decides
// whether the line, or a command inside it, is taken.
#include <cctype>
#include <cstring>

#include "framer/Sentence.h"
#include "osal.h"
#include "parser/CmdHash.h"
#include "util/zol_util.h"

namespace {

constexpr int kNothing = -2;
constexpr int kWordProbe = 64; // CheckCMD needs only the first word

// CheckCMD on the text from `start` up to `end` (exclusive).
int IsCommandAt(const unsigned char* b, int start, int end, char* probe)
{
    int n = end - start;
    if (n > kWordProbe - 1) n = kWordProbe - 1;
    if (n < 0) n = 0;
    memcpy(probe, b + start, static_cast<size_t>(n));
    probe[n] = '\0';
    return CheckCMD(probe);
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
    : CRecModule(type, name, minLength, maxLength), m_iLineEnd(0), m_iStart(0), m_iEnd(0), m_iResult(kNothing),
      m_iSkipDollar(0)
{
}

int CSentenceText::InitBuf(char* buffer, int length)
{
    CRecModule::InitBuf(buffer, length);
    m_iLineEnd = 0;
    m_iStart = 0;
    m_iEnd = 0;
    m_iResult = kNothing;
    return 0;
}

int CSentenceText::GetDataFromBuf(char* out, int* a, int* b)
{
    if (m_iResult == kNothing || out == nullptr || a == nullptr) return 0;
    const unsigned char* p = Bytes();
    int iFrom = m_iStart;
    while (iFrom < m_iEnd - 2 && (p[iFrom] == '\r' || p[iFrom] == '\n')) ++iFrom;
    if (m_iSkipDollar && iFrom < m_iEnd - 2 && p[iFrom] == '$') ++iFrom;
    int iLen = m_iEnd - iFrom;
    if (iLen + 1 > *a) return -1;
    memcpy(out, p + iFrom, static_cast<size_t>(iLen));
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
    int i = m_iPos > m_iLineEnd ? m_iPos : m_iLineEnd;
    for (; i + 1 < m_iLen; ++i) {
        if (b[i] != '\r' || b[i + 1] != '\n') continue;
        int iLine = m_iLineEnd;
        m_iLineEnd = i + 2;
        if (i == iLine) { // empty line
            ++i;
            continue;
        }
        int j = i - 1;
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
            if (i + 2 - iLine > m_iMinLen) {
                m_iStart = iLine;
                m_iEnd = i + 2;
                m_iResult = ZOL_FRAMER_READY;
                m_iPos = i;
                return m_iResult;
            }
            vl_SysLog(5, "IsLongerCmd2\r\n");
            ++i;
            continue;
        }
        int iCand = j + 1;
        if (i - iCand > 5) {
            for (int s = iCand; i - s > 5; ++s) {
                if (IsCommandAt(b, s, i, szProbe)) {
                    m_iStart = s;
                    m_iEnd = i + 2;
                    m_iResult = ZOL_FRAMER_READY;
                    m_iPos = i;
                    return m_iResult;
                }
                vl_SysLog(5, "CheckCMD Error[%s],%02X,%02X,%d,%d\r\n", szProbe, s > 0 ? b[s - 1] : 0, b[s], s, i);
            }
        }
        // A line typed alone still reaches the parser, which answers it.
        if (iLine == 0 && i + 2 == m_iLen) {
            m_iStart = 0;
            m_iEnd = i + 2;
            m_iResult = ZOL_FRAMER_READY;
            m_iPos = i;
            return m_iResult;
        }
        ++i;
    }
    m_iPos = i;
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
    int i = m_iPos > m_iLineEnd ? m_iPos : m_iLineEnd;
    auto Found = [&](int start, int result) {
        m_iStart = start;
        m_iEnd = i + 2;
        m_iResult = result;
        m_iPos = i;
        return result;
    };
    for (; i + 1 < m_iLen; ++i) {
        if (b[i] != '\r' || b[i + 1] != '\n') continue;
        int iLine = m_iLineEnd;
        m_iLineEnd = i + 2;
        if (i == iLine) {
            ++i;
            continue;
        }
        int j = i - 1;
        while (j > iLine && IsAllowed(b[j])) --j;
        if (j <= iLine) {
            if (b[iLine] != '$') {
                ++i;
                continue;
            }
            int iTotal = i + 2 - iLine;
            if (iTotal < 6) return Found(iLine, ZOL_FRAMER_BADCHECK);
            int hi = HexValue(b[i - 2]);
            int lo = HexValue(b[i - 1]);
            if (b[i - 3] != '*' || hi < 0 || lo < 0 ||
                CalculateNMEACheckSum(i - 3 - (iLine + 1), b + iLine + 1) != ((hi << 4) | lo))
                return Found(iLine, ZOL_FRAMER_BADCHECK);
            if (iTotal > m_iMinLen) return Found(iLine, ZOL_FRAMER_READY);
            vl_SysLog(5, "IsLongerCmd2\r\n");
            ++i;
            continue;
        }
        for (int k = j + 1; k < i; ++k) {
            if (b[k] != '$') continue;
            if (i - (k + 1) <= 4) return Found(k, ZOL_FRAMER_BADCHECK);
            if (IsCommandAt(b, k + 1, i, szProbe)) return Found(k, ZOL_FRAMER_READY);
            vl_SysLog(5, "CheckCMD Error [%s]\r\n", szProbe);
        }
        if (iLine == 0 && i + 2 == m_iLen) return Found(0, ZOL_FRAMER_READY);
        ++i;
    }
    m_iPos = i;
    return ZOL_FRAMER_NONE;
}
