// The command parser: longest multi-word match against the command hash
// table, handler call, destination rules and failure records.
#include "common/parser/CommandParser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "osal/osal.h"
#include "common/util/zol_util.h"


const char g_errorstring[CMD_ERRSTRING_COUNT][128] = {
    "OK",
    "PARSING FAILD NO MATCHING FUNC",
    "PARSING FAILD PARAMETER ERROR",
    "PARSING FAILD GRAMMAR ERROR",
    "PARSING FAILD RELATIVE ERROR",
    "PARSING FAILD MISSING FIELD",
    "PARSING FAILD FIELD OUT OF RANGE",
    "PARSING TOO MANY FIELDS",
    "Abbreviated ASCII Syntax\r\n",
    "",
    "Current command is not supported in this production!",
    "",
};

namespace {

// First-line words that are the receiver's own prompts and headers coming
// back as input.
const char* const s_apszEchoHeaders[] = {"COMMAND", "$COMMAND", "$DEVNAME", "DEVNAME",
                                         "[COM1]",  "[COM2]",   "[COM3]"};

void CopyName(char* out, const char* name)
{
    size_t n = name != nullptr ? strnlen(name, CMD_DEVNAME_SIZE - 1) : 0;
    if (n > 0)
        std::memmove(out, name, n);
    std::memset(out + n, 0, CMD_DEVNAME_SIZE - n);
}

const char* ErrorText(int result)
{
    return result >= 0 && result < CMD_ERRSTRING_COUNT ? g_errorstring[result] : "";
}

// Writes the failure record: identifier 0, total length raised by 256 (1360 +
// 256 after a table hit, 256 otherwise), then the 256-byte error text.
int Fail(StCmdHeader_t* rec, bool hit, int result, char* out, int* outLen,
         const char* format, ...)
{
    rec->uiCmdId = 0;
    rec->uiTotalLen = hit ? CMD_FAILURE_SIZE : CMD_ERRTEXT_SIZE;
    char szError[CMD_ERRTEXT_SIZE] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(szError, sizeof(szError), format, args);
    va_end(args);
    std::memcpy(out, rec, CMD_HEADER_SIZE);
    std::memcpy(out + CMD_HEADER_SIZE, szError, sizeof(szError));
    *outLen = CMD_ERRTEXT_SIZE;
    return result;
}

// Sentences reach the parser with their '$' taken off by the input framer,
// so a line without it is checked as if it had one.
bool LineChecksumGood(const char* line)
{
    std::string strSentence = line[0] == '$' ? std::string(line) : "$" + std::string(line);
    return VerifyCheckSum(strSentence.c_str(), static_cast<unsigned int>(strSentence.size()), nullptr) == 0;
}

// The receiver's own prompts and responses coming back as input.
bool IsEcho(const char* first, const char* rest)
{
    for (const char* pszHeader : s_apszEchoHeaders) {
        if (std::strcmp(first, pszHeader) == 0) {
            vl_SysLog(7, "hdr is %s,skipped\n", first);
            return true;
        }
    }
    for (int i = 0; i < CMD_ERRSTRING_COUNT; ++i) {
        size_t n = std::strlen(g_errorstring[i]);
        if (n > 4 && std::strncmp(rest, g_errorstring[i], n - 2) == 0) {
            vl_SysLog(7, "response text %s,skipped\n", g_errorstring[i]);
            return true;
        }
    }
    return false;
}

// Words [from, to) joined by single blanks.
std::string JoinWords(const char (*words)[1024], int from, int to)
{
    std::string s;
    for (int w = from; w < to; ++w) {
        if (w > from)
            s.push_back(' ');
        s.append(words[w]);
    }
    return s;
}

// The longest run of leading words that names a command: its word count (0
// when none does) and its slot of the command table.
int LongestMatch(const char (*words)[1024], int nWords, int* slot)
{
    int iId = -1;
    for (int k = nWords; k >= 1; --k) {
        std::string strName = JoinWords(words, 0, k);
        libc_strupr(&strName[0]);
        if (HashSearch_FuncPt(strName.c_str(), HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, &iId, slot))
            return k;
    }
    return 0;
}

// Destination of an accepted command: the port named at the start of the
// payload of a log, mode, serial, unlog and positioning-service request (at
// byte 1 of an NTRIP one; the parsing device's name written there when it
// names none); the serial identifier and a checked sentence for GJBCOM;
// the sent identifier for CCRIS. Returns the result, CMD_RESULT_GRAMMAR for
// a GJBCOM sentence with a bad checksum.
int Route(uint32_t rule, const char* line, const char* devName, StCmdHeader_t& rec, char* payload, char* response)
{
    int iPortOffset = -1;
    switch (rule) {
    case CMD_ID_LOG:
    case CMD_ID_RXMODE:
    case CMD_ID_SERIAL:
    case CMD_ID_UNLOG:
    case CMD_ID_QXWZ:
        iPortOffset = 0;
        break;
    case CMD_ID_NTRIP_SERVER:
    case CMD_ID_NTRIP_CLIENT:
        iPortOffset = 1;
        break;
    case CMD_ID_GJBCOM:
        rec.uiCmdId = CMD_ID_SERIAL;
        if (!LineChecksumGood(line)) {
            std::snprintf(response, CMD_RESPONSE_SIZE, "%s", "CRC ERROR");
            return CMD_RESULT_GRAMMAR;
        }
        break;
    case CMD_ID_CCRIS:
        rec.uiCmdId = CMD_ID_CCRIS_SENT;
        break;
    default:
        break;
    }
    if (iPortOffset >= 0) {
        char* pPort = payload + iPortOffset;
        size_t nPort = strnlen(pPort, CMD_DEVNAME_SIZE);
        if (nPort > 0) {
            char szPort[CMD_DEVNAME_SIZE];
            std::memcpy(szPort, pPort, nPort < CMD_DEVNAME_SIZE ? nPort : CMD_DEVNAME_SIZE - 1);
            szPort[nPort < CMD_DEVNAME_SIZE ? nPort : CMD_DEVNAME_SIZE - 1] = '\0';
            CopyName(rec.szDestDev, szPort);
        } else {
            CopyName(pPort, devName);
        }
    }
    return CMD_RESULT_OK;
}

}  // namespace

namespace {

// Steps 1 to 3 of a parse: the line (cut to the line buffer), its record
// with the command text, and the answers that need no table: double-byte
// text refused, the receiver's own prompts and responses skipped. -1 when
// the parse goes on.
struct StLineStart_t {
    char          szLine[CMD_LINE_SIZE];
    char          szFirst[CMD_LINE_SIZE];
    StCmdHeader_t stRec;
};

int BeginLine(const char* line, StLineStart_t* st, char* out, int* outLen)
{
    size_t nLine = strnlen(line, CMD_LINE_SIZE - 1);
    // Blanks at the line's end are no part of its last value, nor of the
    // text a setting is kept and shown as.
    while (nLine > 0 && (line[nLine - 1] == ' ' || line[nLine - 1] == '\t'))
        --nLine;
    std::memcpy(st->szLine, line, nLine);
    st->szLine[nLine] = '\0';

    // 1. First field and rest; the record carries the line with CR LF.
    char szRest[CMD_LINE_SIZE];
    cmmGetFirstField(st->szFirst, szRest, st->szLine);
    std::memset(&st->stRec, 0, sizeof(st->stRec));
    std::snprintf(st->stRec.szCmdText, sizeof(st->stRec.szCmdText), "%s\r\n", st->szLine);

    // 2. Double-byte characters.
    if (!cmmCheckASCII(st->szLine))
        return Fail(&st->stRec, false, CMD_RESULT_GRAMMAR, out, outLen, "%s",
                    "Chinese characters in cmd!\r\n");

    // 3. The receiver's own prompts and responses coming back as input.
    libc_strupr(st->szFirst);
    if (IsEcho(st->szFirst, szRest)) {
        *outLen = 0;
        return CMD_RESULT_SKIP;
    }
    return -1;
}

}  // namespace

int CmdNameCheck(const char* line, char* out, int* outLen)
{
    if (line == nullptr || out == nullptr || outLen == nullptr)
        return CMD_RESULT_PARAMETER;
    CommandParsingLists();
    StLineStart_t st;
    const int iBegin = BeginLine(line, &st, out, outLen);
    if (iBegin >= 0)
        return iBegin;
    char aszWords[CMD_MAX_WORDS][1024];
    const int nWords = cmmSplit(st.szLine, aszWords, ' ', CMD_MAX_WORDS);
    int iSlot = -1;
    if (LongestMatch(aszWords, nWords, &iSlot) > 0)
        return CMD_RESULT_OK;
    return Fail(&st.stRec, false, CMD_RESULT_NO_MATCH, out, outLen, "%s  %s",
                g_errorstring[CMD_RESULT_NO_MATCH], st.szFirst);
}

int CmdParsing(const char* line, char* response, char* out, int* outLen,
               const char* devName)
{
    if (line == nullptr || response == nullptr || out == nullptr || outLen == nullptr)
        return CMD_RESULT_PARAMETER;
    CommandParsingLists();
    if (devName == nullptr)
        devName = "";
    response[0] = '\0';

    StLineStart_t stStart;
    const int iBegin = BeginLine(line, &stStart, out, outLen);
    if (iBegin >= 0)
        return iBegin;
    char* szLine = stStart.szLine;
    const char* szFirst = stStart.szFirst;
    StCmdHeader_t& stRec = stStart.stRec;

    // 4. Network ports are given time before their command is acted on.
    if (std::strstr(devName, "ICOM") != nullptr)
        vl_SleepTask(100);

    // 5. At most 16 words; the 16th takes the rest of the line.
    char aszWords[CMD_MAX_WORDS][1024];
    int nWords = cmmSplit(szLine, aszWords, ' ', CMD_MAX_WORDS);

    // 6. Longest match of the leading words.
    int iSlot = -1;
    const int nMatched = LongestMatch(aszWords, nWords, &iSlot);

    // 7. No command of that name.
    if (nMatched == 0)
        return Fail(&stRec, false, CMD_RESULT_NO_MATCH, out, outLen, "%s  %s",
                    g_errorstring[CMD_RESULT_NO_MATCH], szFirst);

    // 8. Call the handler.
    const tagFuncPt_t& stRow = HashList_CmdName[iSlot];
    stRec.uiTotalLen = CMD_HEADER_SIZE;
    stRec.uiCmdId = stRow.ulId;
    if (stRow.ulMask & CMD_MASK_NOT_SUPPORTED)
        return Fail(&stRec, true, CMD_RESULT_NOT_SUPPORTED, out, outLen, "%s ",
                    g_errorstring[CMD_RESULT_NOT_SUPPORTED]);

    const int iFirstParam = stRow.ulFlag == 1 ? nMatched - 1 : nMatched;
    const std::string strParam = JoinWords(aszWords, iFirstParam, nWords);

    char acPayload[CMD_PAYLOAD_SIZE];
    std::memset(acPayload, 0, sizeof(acPayload));
    int iPayloadLen = 0;
    int iResult = CMD_RESULT_NOT_SUPPORTED;
    if (stRow.pfnHandler != nullptr)
        iResult = stRow.pfnHandler(strParam.c_str(), response, acPayload, &iPayloadLen, 0, szLine);
    else
        std::snprintf(response, CMD_RESPONSE_SIZE, "%s", "no handler");
    if ((iResult == CMD_RESULT_OK || iResult == CMD_RESULT_LOG_REQUEST) &&
        (iPayloadLen < 0 || iPayloadLen > CMD_PAYLOAD_SIZE)) {
        // A handler must never claim more than the payload buffer holds.
        std::snprintf(response, CMD_RESPONSE_SIZE, "payload length %d out of range", iPayloadLen);
        iResult = CMD_RESULT_PARAMETER;
    }

    // Both device names are written whatever the handler answered, so a
    // failure record after a table hit names the parsing device too.
    CopyName(stRec.szParseDev, devName);
    CopyName(stRec.szDestDev, devName);
    if (iResult == CMD_RESULT_OK || iResult == CMD_RESULT_LOG_REQUEST) {
        stRec.uiTotalLen += static_cast<uint32_t>(iPayloadLen);
        // A log request travels as identifier 1 whatever row produced it, and
        // is routed like one.
        uint32_t ulRule = stRow.ulId;
        if (iResult == CMD_RESULT_LOG_REQUEST) {
            iResult = CMD_RESULT_OK;
            stRec.uiCmdId = CMD_ID_LOG;
            ulRule = CMD_ID_LOG;
        }

        // 9. Destination.
        iResult = Route(ulRule, szLine, devName, stRec, acPayload, response);
    }

    // 10. Success: the record and the payload.
    if (iResult == CMD_RESULT_OK) {
        std::memcpy(out, &stRec, CMD_HEADER_SIZE);
        std::memcpy(out + CMD_HEADER_SIZE, acPayload, static_cast<size_t>(iPayloadLen));
        *outLen = static_cast<int>(stRec.uiTotalLen);
        return CMD_RESULT_OK;
    }

    // 11. Refused: the error text of the result and the handler's detail.
    return Fail(&stRec, true, iResult, out, outLen, "%s,%.*s", ErrorText(iResult),
                static_cast<int>(strnlen(response, CMD_RESPONSE_SIZE)), response);
}

CCommandParser::CCommandParser()
{
    std::memset(m_szDeviceName, 0, sizeof(m_szDeviceName));
}

CCommandParser::~CCommandParser() = default;

int CCommandParser::Initialize(const char* /*pszIgnored*/, const char* pszDeviceName)
{
    if (pszDeviceName == nullptr)
        return CMD_RESULT_PARAMETER;
    CopyName(m_szDeviceName, pszDeviceName);
    return CommandParsingLists();
}

// Only the parser's 1024-byte line buffer is looked at; a longer text is
// never copied past it, and its line must end (CR LF) within it. The line,
// without its end, is left in `buf`. Both ways in (the full parse and the name
// look-up) take their line here, so both see the same line: CMD_RESULT_OK, or
// PARAMETER when the text or an output is missing, GRAMMAR when there is no
// whole line.
static int TakeCommandLine(const char* text, int length, bool outputsGiven, char (&buf)[CMD_LINE_SIZE + 1])
{
    if (text == nullptr || !outputsGiven)
        return CMD_RESULT_PARAMETER;
    if (length <= 0)
        return CMD_RESULT_GRAMMAR;
    size_t n = static_cast<size_t>(length) < CMD_LINE_SIZE ? static_cast<size_t>(length)
                                                             : static_cast<size_t>(CMD_LINE_SIZE);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    size_t i = 0;
    while (i + 1 < n && !(buf[i] == '\r' && buf[i + 1] == '\n'))
        ++i;
    if (i + 1 >= n)
        return CMD_RESULT_GRAMMAR;
    buf[i] = '\0';
    return CMD_RESULT_OK;
}

int CCommandParser::CommandParsing(const char* text, int length, char* response, char* out,
                                   int* outLen)
{
    char szBuf[CMD_LINE_SIZE + 1];
    const int iTaken =
        TakeCommandLine(text, length, response != nullptr && out != nullptr && outLen != nullptr, szBuf);
    if (iTaken != CMD_RESULT_OK)
        return iTaken;
    return CmdParsing(szBuf, response, out, outLen, m_szDeviceName);
}

int CCommandParser::NameCheck(const char* text, int length, char* out, int* outLen) const
{
    char szBuf[CMD_LINE_SIZE + 1];
    const int iTaken = TakeCommandLine(text, length, out != nullptr && outLen != nullptr, szBuf);
    if (iTaken != CMD_RESULT_OK)
        return iTaken;
    return CmdNameCheck(szBuf, out, outLen);
}
