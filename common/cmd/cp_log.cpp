// Command handlers: log requests (LOG, the log names used as commands, UNLOG,
// UNLOGALL) and the trigger checks that read a request's trigger, period,
// offset and hold words into a StLogCmd_t.
#include "common/cmd/cp_log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osal/osal.h"
#include "common/cmd/SettingArgs.h"
#include "common/parser/CmdFields.h"
#include "common/parser/CmdHash.h"

namespace {

// In these lists each word is followed by its value. The trigger values go straight into ulTrigger
// and are compared with the EMsgTrigger_ constants, so the two must agree.
const char* const kTriggersTime = "|ONCE|8|ONTIME|2|";
const char* const kTriggersNavData = "|ONCE|8|ONCHANGED|1|ONTIME|2|";
const char* const kTriggersAsynch = "|ONCE|8|ONCHANGED|1|";
const char* const kHoldWords = "|NOHOLD|0|HOLD|1|";

const char* const kTooLessField = "Too less field!\r\n";
const char* const kDeviceNameError = "DeviceName string length error!\r\n";
const char* const kLogCountFile = "logcount.conf";

// Split buffers: a trigger check sees at most four words.
typedef char Field_t[1024];

// A null response is allowed and drops the text. Echoed user words pass through "%s", so percent
// signs in them do no formatting, and a long text is cut at CMD_RESPONSE_SIZE.
void Respond(char* pszResponse, const char* pszText)
{
    if (pszResponse != nullptr)
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "%s", pszText);
}

// A keyword of a '|' list; a word holding '|' itself is never a keyword.
bool Keyword(const char* pszWord, const char* pszList, int* piValue)
{
    *piValue = -1;
    if (std::strchr(pszWord, '|') != nullptr)
        return false;
    return cmmMatch(pszWord, pszList, piValue) == 1;
}

// Milliseconds of a period or offset text: its value as a 32-bit float times
// 1000, plus 0.01, truncated. False when the text is no decimal number, or
// its value is negative or too large for 32 bits.
bool TextToMs(const char* pszText, uint32_t* pulMs)
{
    double dValue = 0.0;
    // The upper bound is the largest 32-bit millisecond count, written in seconds.
    if (!setcmd::Real(pszText, 0.0, 4294967.295, &dValue))
        return false;
    // The added 0.01 makes up for floats that fall just below the decimal value: 0.01 is stored as
    // 0.00999999978, which times 1000 would truncate to 9 and with the addition gives 10.
    double dMs = static_cast<double>(static_cast<float>(dValue)) * 1000.0 + 0.01;
    // Tested again because rounding to a float can step past the bound: 4294967.295 becomes
    // 4294967.5, which no longer fits once it is in milliseconds.
    if (dMs < 0.0 || dMs >= 4294967295.0)
        return false;
    *pulMs = static_cast<uint32_t>(dMs);
    return true;
}

// Logs whose records come at most once per epoch of their own and take no
// sub-second period whatever their output rate.
bool NoSubSecondLog(uint32_t ulLogId)
{
    static const uint32_t s_aulIds[] = {6, 7, 41, 723, 1047, 1122, 1309, 1310, 1336, 3000};
    for (uint32_t ulId : s_aulIds)
        if (ulId == ulLogId)
            return true;
    return false;
}

// Words of the log-count exception: these logs stay available while the log
// list is full, so that it can be read and trimmed.
bool CountExempt(const char* pszName)
{
    // The comparison is case-sensitive, so callers upper-case the name first. LogCountExempt()
    // keeps a separate list by id; a change to one does not reach the other.
    return std::strcmp(pszName, "LOGLIST") == 0 || std::strcmp(pszName, "LOGLISTA") == 0 ||
           std::strcmp(pszName, "VERSION") == 0 || std::strcmp(pszName, "VERSIONA") == 0;
}

} // namespace

// Reads the count from a file on every call, so the answer is as fresh as that file. A file that
// is missing or holds no number counts as not full, and log requests then go through.
bool LogListFull()
{
    std::string strPath = std::string(vl_GetProcPath()) + "/" + kLogCountFile;
    FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr)
        return false;
    char szText[20] = {};
    // One byte is held back for the terminator, so szText[n] stays inside the array even when the
    // file is longer.
    size_t n = std::fread(szText, 1, sizeof(szText) - 1, pFile);
    std::fclose(pFile);
    szText[n] = '\0';
    char* pEnd = nullptr;
    errno = 0;
    long lCount = std::strtol(szText, &pEnd, 10);
    // strtol leaves pEnd at the start when it finds no digits, which also covers an empty file.
    // Text behind a number is ignored.
    if (pEnd == szText) {
        vl_SysLog(3, "%s holds no log count [%s]\n", strPath.c_str(), szText);
        return false;
    }
    // A count equal to the limit still passes.
    return lCount > LOG_COUNT_LIMIT;
}

// The 200 is fixed text; a changed LOG_COUNT_LIMIT has to be carried over here by hand.
const char kLogCountFullText[] = "Log count in loglist is more than 200, Please unlog some no used log!\r\n";

bool LogCountExempt(uint32_t ulLogId)
{
    // LOGLISTB, VERSIONA, VERSION, LOGLISTA, LOGLIST, LISTLOG
    return ulLogId == 5 || ulLogId == 11519 || ulLogId == 11520 || ulLogId == 11535 || ulLogId == 11536 ||
           ulLogId == 11582;
}

namespace {

int LogCountRefusal(char* pszResponse)
{
    Respond(pszResponse, kLogCountFullText);
    return CMD_RESULT_GRAMMAR;
}

// On success *ppstRow points into the table itself and must not be freed. On failure it is left
// untouched, so callers start it at null.
bool LookUpLog(const char* pszName, const tagFuncPt_t* pstTable, int iSlots, const tagFuncPt_t** ppstRow)
{
    int iSlot = -1;
    if (pszName[0] == '\0' ||
        HashSearch_FuncPt(pszName, pstTable, iSlots, nullptr, nullptr, &iSlot) != 1)
        return false;
    *ppstRow = &pstTable[iSlot];
    return true;
}

// Port word of a request: at most 31 characters, never cut.
bool SetPortName(StLogCmd_t* pstLog, const char* pszPort)
{
    // The length is tested before anything is written, so a refused port leaves the request as it
    // was.
    size_t n = std::strlen(pszPort);
    if (n >= sizeof(pstLog->szPortName))
        return false;
    // Clearing the whole field supplies the terminator that the memcpy below does not copy.
    std::memset(pstLog->szPortName, 0, sizeof(pstLog->szPortName));
    std::memcpy(pstLog->szPortName, pszPort, n);
    return true;
}

// Leaves the log id and the port alone, so it may run before or after the id is set.
void PresetRequest(StLogCmd_t* pstLog)
{
    pstLog->ulTrigger = EMsgTrigger_Once;
    pstLog->ulPeriod = 0;
    pstLog->ulOffset = 0;
    pstLog->ulHold = 0;
}

// Period, offset and hold words of an ONTIME request (words 2 to 4 of the
// time checks).
int ReadTimedWords(Field_t* aszWords, int nWords, char* pszResponse, StLogCmd_t* pstLog, int iMaxRate,
                   int iTooLessResult)
{
    // The caller must already have set ulLogId, which CheckPeriod() needs, and ulTrigger, which is
    // not touched here. "ONTIME 1 0.5 HOLD" gives a period of 1000, an offset of 500 and a hold of
    // 1. iTooLessResult lets each caller choose the result for a missing period.
    if (nWords < 2) {
        Respond(pszResponse, kTooLessField);
        return iTooLessResult;
    }
    const char* pszPeriod = aszWords[1];
    if (!libc_isnumber(pszPeriod)) {
        Respond(pszResponse, pszPeriod);
        return CMD_RESULT_GRAMMAR;
    }
    // CheckPeriod() decides whether the log may run at this period and TextToMs() converts it. The
    // order keeps a disallowed period out of ulPeriod.
    if (!CheckPeriod(pstLog->ulLogId, pszPeriod, iMaxRate) || !TextToMs(pszPeriod, &pstLog->ulPeriod)) {
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "Period %s is not supported for this log message!\r\n",
                      pszPeriod);
        return CMD_RESULT_OUT_OF_RANGE;
    }
    if (nWords >= 3) {
        const char* pszOffset = aszWords[2];
        if (!libc_isnumber(pszOffset)) {
            Respond(pszResponse, pszOffset);
            return CMD_RESULT_GRAMMAR;
        }
        uint32_t ulOffset = 0;
        // An offset must be a multiple of 25 ms and shorter than the period, so ulPeriod has to be
        // filled in first. With a period of 1 s, 0.5 passes as 500, while 0.03 (30 ms) and 1 (1000
        // ms) are refused.
        if (!TextToMs(pszOffset, &ulOffset) || ulOffset % 25 != 0 || ulOffset >= pstLog->ulPeriod) {
            Respond(pszResponse, pszOffset);
            return CMD_RESULT_RELATIVE;
        }
        pstLog->ulOffset = ulOffset;
    }
    if (nWords >= 4) {
        int iHold = -1;
        if (!Keyword(aszWords[3], kHoldWords, &iHold)) {
            Respond(pszResponse, aszWords[3]);
            return CMD_RESULT_GRAMMAR;
        }
        pstLog->ulHold = static_cast<uint32_t>(iHold);
    }
    return CMD_RESULT_OK;
}

// The time check shared by logCheck_Synch and logCheck_Polled.
int TimeCheck(const char* pszWords, char* pszResponse, void* pvOut, int iMaxRate, int iTooLessResult)
{
    if (pszWords == nullptr || pszResponse == nullptr || pvOut == nullptr)
        return CMD_RESULT_PARAMETER;
    StLogCmd_t* pstLog = static_cast<StLogCmd_t*>(pvOut);
    // Set before the words are read, so that an empty text is a complete request for a single
    // output.
    pstLog->ulTrigger = EMsgTrigger_Once;
    if (pszWords[0] == '\0')
        return CMD_RESULT_OK;
    Field_t aszWords[4];
    int nWords = cmmSplit(pszWords, aszWords, ' ', 4);
    int iTrigger = -1;
    if (!Keyword(aszWords[0], kTriggersTime, &iTrigger)) {
        Respond(pszResponse, aszWords[0]);
        return CMD_RESULT_RELATIVE;
    }
    pstLog->ulTrigger = static_cast<uint32_t>(iTrigger);
    // ONCE alone ends here. ONCE with more words goes on to the period check and keeps its
    // trigger.
    if (iTrigger == EMsgTrigger_Once && nWords == 1)
        return CMD_RESULT_OK;
    return ReadTimedWords(aszWords, nWords, pszResponse, pstLog, iMaxRate, iTooLessResult);
}

// The 52-byte request goes out whatever the check said; the parser sends it
// only on success.
int FinishRequest(const StLogCmd_t& stLog, void* pvOut, int* piOutLen, int iResult)
{
    // No buffer size is passed in, so pvOut must have room for a whole StLogCmd_t.
    std::memcpy(pvOut, &stLog, sizeof(stLog));
    *piOutLen = static_cast<int>(sizeof(stLog));
    return iResult;
}

}  // namespace

// ---- period rules ---------------------------------------------------------

int MatchedPeriod(const char* pszPeriod, int iMaxRate)
{
    if (pszPeriod == nullptr)
        return 0;
    // Each rate allows the first nPeriods entries, from the longest period down: rate 10 allows
    // 0.5, 0.2 and 0.1 but not 0.05. The list must therefore stay in this order.
    static const struct {
        int iRate;
        int nPeriods;  // leading entries of the list below
    } s_astRates[] = {{2, 1}, {5, 2}, {10, 3}, {20, 4}, {40, 5}, {50, 6}, {100, 7}};
    static const char* const s_apszPeriods[] = {"0.5", "0.2", "0.1", "0.05", "0.025", "0.02", "0.01"};
    // The rate must equal a table entry. Any other value, 1 included, permits no sub-second period
    // at all.
    for (const auto& stRate : s_astRates) {
        if (stRate.iRate != iMaxRate)
            continue;
        for (int i = 0; i < stRate.nPeriods; ++i)
            if (std::strcmp(pszPeriod, s_apszPeriods[i]) == 0)
                return 1;
        return 0;
    }
    return 0;
}

// Returns 1 when the log may run at this period, else 0. Values below one second must be in the
// list for the rate; longer ones must be whole seconds, whatever the rate.
int CheckPeriod(uint32_t ulLogId, const char* pszPeriod, int iMaxRate)
{
    // Decimal text only ("0x10" would read as another period); an exponent
    // is a period written another way ("1E1" is 10 s, as older builds took
    // and saved it).
    double dValue = 0.0;
    // The open bounds leave the range to the tests below. Zero and negative values take the
    // sub-second branch and fail there, since the list holds no such text.
    if (!setcmd::Real(pszPeriod, -HUGE_VAL, HUGE_VAL, &dValue))
        return 0;
    char szPrinted[64];
    if (dValue < 1.0) {
        if (NoSubSecondLog(ulLogId))
            return 0;
        // MatchedPeriod() compares text, so the value is printed in one standard form first:
        // "0.50" becomes "0.5" and matches.
        std::snprintf(szPrinted, sizeof(szPrinted), "%g", dValue);
        return MatchedPeriod(szPrinted, iMaxRate);
    }
    // Whole seconds: no leading zero, and a written fraction must be zero
    // (with an exponent, the value itself must be whole).
    const bool bExponent = std::strpbrk(pszPeriod, "eE") != nullptr;
    // Refuses "05". A form such as "0.1E2" is spared, because its leading zero belongs to the
    // value 10.
    if (pszPeriod[0] == '0' && !bExponent)
        return 0;
    const char* pszDot = std::strchr(pszPeriod, '.');
    if (pszDot != nullptr && pszDot[1] != '\0' && !bExponent) {
        // The fraction is judged on its own digits: "5.", "5.0" and "5.00" pass, "1.5" does not.
        // It also catches "1.0000000001", which the tolerance in the last line would let through.
        std::string strFraction = std::string("0.") + (pszDot + 1);
        std::snprintf(szPrinted, sizeof(szPrinted), "%g", std::strtod(strFraction.c_str(), nullptr));
        if (std::strcmp(szPrinted, "0") != 0)
            return 0;
    }
    // A period must also fit the request's 32-bit milliseconds.
    if (dValue >= 4294967.0)
        return 0;
    // For a text with an exponent this is the only test for whole seconds: "1E1" passes as 10,
    // while "15E-1" is 1.5 and fails.
    return std::fabs(dValue - std::round(dValue)) < 1e-9 ? 1 : 0;
}

// A rate of 1 matches no row in MatchedPeriod(), so logs with this mask bit accept whole seconds
// only.
int LogMaxRate(uint32_t ulMask)
{
    return (ulMask & CMD_MASK_ONE_PER_SECOND) != 0 ? 1 : LOG_MAX_RATE_HZ;
}

// Builds a request without any words to parse. Neither pointer is checked, so both must be valid.
int WriteOnceLogRequest(uint32_t ulLogId, void* pvOut, int* piOutLen)
{
    StLogCmd_t stLog = {};
    stLog.ulLogId = ulLogId;
    PresetRequest(&stLog);
    return FinishRequest(stLog, pvOut, piOutLen, CMD_RESULT_LOG_REQUEST);
}

// ---- trigger checks ---------------------------------------------------------

int logCheck_Synch(const char* pszParam, char* pszResponse, void* pvOut, int*, int iMaxRate, const char*)
{
    // A missing period after ONTIME is reported as CMD_RESULT_RELATIVE here and as
    // CMD_RESULT_GRAMMAR by logCheck_Polled().
    return TimeCheck(pszParam, pszResponse, pvOut, iMaxRate, CMD_RESULT_RELATIVE);
}

int logCheck_Polled(const char* pszParam, char* pszResponse, void* pvOut, int*, int, const char*)
{
    // Passes a rate of 1 in place of the caller's, so "ONTIME 0.5" is refused whatever rate the
    // log has.
    return TimeCheck(pszParam, pszResponse, pvOut, 1, CMD_RESULT_GRAMMAR);
}

// Accepts all three triggers, each with its own tail: nothing after ONCE, an optional hold word
// after ONCHANGED, and period, offset and hold after ONTIME.
int logCheck_EphemSimilarly(const char* pszParam, char* pszResponse, void* pvOut, int*, int iMaxRate,
                            const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr)
        return CMD_RESULT_PARAMETER;
    StLogCmd_t* pstLog = static_cast<StLogCmd_t*>(pvOut);
    pstLog->ulTrigger = EMsgTrigger_Once;
    if (pszParam[0] == '\0')
        return CMD_RESULT_OK;
    Field_t aszWords[4];
    int nWords = cmmSplit(pszParam, aszWords, ' ', 4);
    int iTrigger = -1;
    if (!Keyword(aszWords[0], kTriggersNavData, &iTrigger)) {
        Respond(pszResponse, aszWords[0]);
        return CMD_RESULT_RELATIVE;
    }
    pstLog->ulTrigger = static_cast<uint32_t>(iTrigger);
    switch (iTrigger) {
    case EMsgTrigger_Once:
        // Stricter than TimeCheck(), which reads the words behind ONCE as a period.
        if (nWords > 1) {
            Respond(pszResponse, aszWords[1]);
            return CMD_RESULT_GRAMMAR;
        }
        return CMD_RESULT_OK;
    case EMsgTrigger_OnChanged:
        // The hold word is checked before the surplus word, so "ONCHANGED ABC 1" echoes ABC and
        // "ONCHANGED HOLD 1" echoes 1.
        if (nWords >= 2) {
            int iHold = -1;
            if (!Keyword(aszWords[1], kHoldWords, &iHold)) {
                Respond(pszResponse, aszWords[1]);
                return CMD_RESULT_GRAMMAR;
            }
            pstLog->ulHold = static_cast<uint32_t>(iHold);
        }
        if (nWords >= 3) {
            Respond(pszResponse, aszWords[2]);
            return CMD_RESULT_GRAMMAR;
        }
        return CMD_RESULT_OK;
    // Of the three keywords in the list, only ONTIME is left for this branch.
    default:
        return ReadTimedWords(aszWords, nWords, pszResponse, pstLog, iMaxRate, CMD_RESULT_RELATIVE);
    }
}

int logCheck_ASynch(const char* pszParam, char* pszResponse, void* pvOut, int*, int, const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr)
        return CMD_RESULT_PARAMETER;
    StLogCmd_t* pstLog = static_cast<StLogCmd_t*>(pvOut);
    pstLog->ulTrigger = EMsgTrigger_Once;
    if (pszParam[0] == '\0')
        return CMD_RESULT_OK;
    Field_t aszWords[2];
    int nWords = cmmSplit(pszParam, aszWords, ' ', 2);
    int iTrigger = -1;
    // ONTIME is not in this list, so a timed request is refused and the word echoed.
    if (!Keyword(aszWords[0], kTriggersAsynch, &iTrigger)) {
        Respond(pszResponse, aszWords[0]);
        return CMD_RESULT_RELATIVE;
    }
    pstLog->ulTrigger = static_cast<uint32_t>(iTrigger);
    if (nWords >= 2) {
        int iHold = -1;
        // A number in the hold position, as in "ONCHANGED 1", is echoed and refused like any other
        // wrong word.
        if (libc_isnumber(aszWords[1]) || !Keyword(aszWords[1], kHoldWords, &iHold)) {
            Respond(pszResponse, aszWords[1]);
            return CMD_RESULT_GRAMMAR;
        }
        pstLog->ulHold = static_cast<uint32_t>(iHold);
    }
    return CMD_RESULT_OK;
}

// Accepts an empty text or exactly ONCHANGED in capitals. Any other text is refused without a
// response, which leaves logCheck_BothOnchangedOntime() free to try it as a period.
int logCheck_Onchanged(const char* pszParam, char*, void* pvOut, int*, int, const char*)
{
    if (pszParam == nullptr || pvOut == nullptr)
        return CMD_RESULT_PARAMETER;
    StLogCmd_t* pstLog = static_cast<StLogCmd_t*>(pvOut);
    pstLog->ulTrigger = EMsgTrigger_Once;
    if (pszParam[0] == '\0')
        return CMD_RESULT_OK;
    if (std::strcmp(pszParam, "ONCHANGED") == 0) {
        pstLog->ulTrigger = EMsgTrigger_OnChanged;
        return CMD_RESULT_OK;
    }
    return CMD_RESULT_PARAMETER;
}

// Reads a bare period and an optional offset, with no keyword in front: "1 0.5" gives 1000 and
// 500. ulLogId must already be set, since the period check depends on it.
int logCheck_Ontime(const char* pszParam, char* pszResponse, void* pvOut, int*, int iMaxRate, const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr)
        return CMD_RESULT_PARAMETER;
    StLogCmd_t* pstLog = static_cast<StLogCmd_t*>(pvOut);
    pstLog->ulTrigger = EMsgTrigger_Once;
    if (pszParam[0] == '\0')
        return CMD_RESULT_OK;
    // The third slot is there so that a surplus word shows in the count and can be refused.
    Field_t aszWords[3];
    int nWords = cmmSplit(pszParam, aszWords, ' ', 3);
    if (nWords > 2 || !libc_isnumber(aszWords[0])) {
        Respond(pszResponse, pszParam);
        return CMD_RESULT_GRAMMAR;
    }
    const char* pszPeriod = aszWords[0];
    if (!CheckPeriod(pstLog->ulLogId, pszPeriod, iMaxRate) || !TextToMs(pszPeriod, &pstLog->ulPeriod)) {
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "Period %s is not supported for this log message!\r\n",
                      pszPeriod);
        return CMD_RESULT_OUT_OF_RANGE;
    }
    // Set only once the period is accepted; until then the request still says once.
    pstLog->ulTrigger = EMsgTrigger_OnTime;
    if (nWords == 2) {
        const char* pszOffset = aszWords[1];
        if (!libc_isnumber(pszOffset)) {
            std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "offset %s is not support\r\n", pszOffset);
            return CMD_RESULT_GRAMMAR;
        }
        uint32_t ulOffset = 0;
        // The same rule as in ReadTimedWords(), but a refusal returns CMD_RESULT_OUT_OF_RANGE.
        if (!TextToMs(pszOffset, &ulOffset) || ulOffset % 25 != 0 || ulOffset >= pstLog->ulPeriod) {
            std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "offset %s is out of value!\r\n", pszOffset);
            return CMD_RESULT_OUT_OF_RANGE;
        }
        pstLog->ulOffset = ulOffset;
    }
    return CMD_RESULT_OK;
}

int logCheck_BothOnchangedOntime(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen,
                                 int iMaxRate, const char* pszLine)
{
    // An empty text is settled by this first check as a single output. Any failure falls through
    // to the timed check, which tests the pointers again and writes the refusal text.
    int iResult = logCheck_Onchanged(pszParam, pszResponse, pvOut, piOutLen, iMaxRate, pszLine);
    if (iResult == CMD_RESULT_OK)
        return iResult;
    return logCheck_Ontime(pszParam, pszResponse, pvOut, piOutLen, iMaxRate, pszLine);
}

// ---- LOG, log names as commands, UNLOG ----------------------------------------

int CP_LOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    CommandParsingLists();
    std::string strParam(pszParam);
    // Upper-casing the copy lets the name, port and trigger words be typed in either case while
    // the caller's text stays unchanged.
    libc_strupr(&strParam[0]);
    if (strParam.empty())
        return CMD_RESULT_GRAMMAR;
    StLogCmd_t stLog = {};
    PresetRequest(&stLog);

    // Either part can be as long as the whole text, so each buffer gets that size plus a
    // terminator. The strings are filled as C text, and the resize calls below cut them back to
    // their real length.
    std::string strName(strParam.size() + 1, '\0');
    std::string strWords(strParam.size() + 1, '\0');
    cmmGetFirstField(&strName[0], &strWords[0], strParam.c_str());
    strName.resize(std::strlen(strName.c_str()));
    strWords.resize(std::strlen(strWords.c_str()));
    if (strName.empty()) {
        Respond(pszResponse, kTooLessField);
        return CMD_RESULT_GRAMMAR;
    }

    // [port] log-name: a first word that is no log name, with more behind
    // it, names the port.
    const tagFuncPt_t* pstRow = nullptr;
    // "COM2 LOGLIST ONCE" finds no log named COM2, so COM2 becomes the port, LOGLIST the name and
    // ONCE the remaining words. A single unknown word is not taken as a port; it stays the name
    // and is echoed as an error.
    bool bFound = LookUpLog(strName.c_str(), HashList_LogMsg, HASH_LOGMSG_SLOTS, &pstRow);
    std::string strPort;
    if (!bFound && !strWords.empty()) {
        strPort = strName;
        std::string strNext(strWords.size() + 1, '\0');
        std::string strRest(strWords.size() + 1, '\0');
        cmmGetFirstField(&strNext[0], &strRest[0], strWords.c_str());
        strName.assign(strNext.c_str());
        strWords.assign(strRest.c_str());
        bFound = LookUpLog(strName.c_str(), HashList_LogMsg, HASH_LOGMSG_SLOTS, &pstRow);
    }
    // The list-full exception goes by the log asked for, with or without a
    // port in front of it.
    if (!CountExempt(strName.c_str()) && LogListFull())
        return LogCountRefusal(pszResponse);
    if (!strPort.empty() && !SetPortName(&stLog, strPort.c_str())) {
        Respond(pszResponse, kDeviceNameError);
        return CMD_RESULT_GRAMMAR;
    }
    if (!bFound) {
        Respond(pszResponse, strName.c_str());
        return CMD_RESULT_GRAMMAR;
    }
    // Returns without a response text and before any payload is written.
    if (pstRow->ulMask & CMD_MASK_NOT_SUPPORTED)
        return CMD_RESULT_NOT_SUPPORTED;

    // Must come before the handler call: the trigger checks read the id from the request to judge
    // the period.
    stLog.ulLogId = pstRow->ulId;
    // Stands as the result for a row that has no handler.
    int iResult = CMD_RESULT_PARAMETER;
    if (pstRow->pfnHandler != nullptr)
        iResult = pstRow->pfnHandler(strWords.c_str(), pszResponse, &stLog, nullptr, LogMaxRate(pstRow->ulMask),
                                     nullptr);
    return FinishRequest(stLog, pvOut, piOutLen, iResult);
}

// The log name is itself the command word, so everything is read from pszLine and the parameter is
// ignored.
int CP_VMR_LOG(const char*, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    if (pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    CommandParsingLists();
    std::string strLine(pszLine != nullptr ? pszLine : "");
    libc_strupr(&strLine[0]);
    std::string strName(strLine.size() + 1, '\0');
    std::string strWords(strLine.size() + 1, '\0');
    cmmGetFirstField(&strName[0], &strWords[0], strLine.c_str());
    strName.resize(std::strlen(strName.c_str()));
    strWords.resize(std::strlen(strWords.c_str()));
    if (strName.empty()) {
        // A missing or blank line is logged and skipped, not answered as an error.
        vl_SysLog(7, "Skipped string %s %s\n", "CP_VMR_LOG", strLine.c_str());
        return CMD_RESULT_SKIP;
    }
    if (!CountExempt(strName.c_str()) && LogListFull())
        return LogCountRefusal(pszResponse);

    const tagFuncPt_t* pstRow = nullptr;
    // Looks only in the table of names usable as commands. A port is not accepted in front of the
    // name, unlike in CP_LOG().
    if (!LookUpLog(strName.c_str(), HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS, &pstRow)) {
        Respond(pszResponse, strName.c_str());
        return CMD_RESULT_GRAMMAR;
    }
    if (pstRow->ulMask & CMD_MASK_NOT_SUPPORTED)
        return CMD_RESULT_NOT_SUPPORTED;

    StLogCmd_t stLog = {};
    PresetRequest(&stLog);
    stLog.ulLogId = pstRow->ulId;
    // log-name [port] [words]: a first word that is neither a number nor
    // ONCHANGED names the port.
    std::string strFirst(strWords.size() + 1, '\0');
    std::string strRest(strWords.size() + 1, '\0');
    cmmGetFirstField(&strFirst[0], &strRest[0], strWords.c_str());
    strFirst.resize(std::strlen(strFirst.c_str()));
    // In "COM2 1 0.5" the first word becomes the port and "1 0.5" goes to the handler. "1 0.5" on
    // its own or ONCHANGED is passed on whole.
    if (!strFirst.empty() && !libc_isnumber(strFirst.c_str()) && strFirst != "ONCHANGED") {
        if (!SetPortName(&stLog, strFirst.c_str())) {
            Respond(pszResponse, kDeviceNameError);
            return CMD_RESULT_GRAMMAR;
        }
        strWords.assign(strRest.c_str());
    }

    int iResult = CMD_RESULT_PARAMETER;
    if (pstRow->pfnHandler != nullptr)
        iResult = pstRow->pfnHandler(strWords.c_str(), pszResponse, &stLog, nullptr, LogMaxRate(pstRow->ulMask),
                                     nullptr);
    return FinishRequest(stLog, pvOut, piOutLen, iResult);
}

// Accepts no words (all logs), a log name, a port (all logs on it), or a port followed by a log
// name. A PASSBY or DPASSBY word can stand in place of the log name.
int CP_UNLOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    CommandParsingLists();
    // The zeroed record ends the port and pass-by texts: only their characters are copied in, and
    // the length checks leave at least one zero byte.
    StUnlogCmd_t stUnlog = {};
    Field_t aszFields[2] = {};
    int nFields = cmmSplit(pszParam, aszFields, ' ', 2);
    vl_SysLog(3, "%s feild 1 [%s],[%s]\n", "CP_UNLOG", aszFields[0], nFields > 1 ? aszFields[1] : "");

    std::string strPort;
    std::string strWord;
    if (nFields >= 2) {
        strPort = aszFields[0];
        strWord = aszFields[1];
    } else {
        strWord = aszFields[0];
    }

    // With no words the port stays empty and the id covers all logs.
    if (strPort.empty() && strWord.empty()) {
        stUnlog.usLogId = LOG_ID_ALL_LOGS;
    } else {
        if (strPort.size() >= sizeof(stUnlog.szPortName)) {
            Respond(pszResponse, kDeviceNameError);
            return CMD_RESULT_GRAMMAR;
        }
        std::string strPassBy;
        bool bPassBy = false;
        // Tested before the upper-casing, so the text behind DPASSBY and the port keep their case;
        // DPASSBY itself must be typed in capitals. "DPASSBYabc" keeps "abc", whereas "PASSBYabc"
        // yields "ABC".
        if (strWord.compare(0, 7, "DPASSBY") == 0) {
            stUnlog.usLogId = LOG_ID_DPASSBY;
            strPassBy = strWord.substr(7);
            bPassBy = true;
        } else {
            libc_strupr(&strPort[0]);
            libc_strupr(&strWord[0]);
            if (strWord.compare(0, 6, "PASSBY") == 0) {
                stUnlog.usLogId = LOG_ID_PASSBY;
                strPassBy = strWord.substr(6);
                bPassBy = true;
            }
        }
        if (bPassBy) {
            // An overlong text is refused, not cut, because a shortened one would name something
            // else.
            if (strPassBy.size() >= sizeof(stUnlog.szPassBy)) {
                Respond(pszResponse, "PassBy string length error!\r\n");
                return CMD_RESULT_GRAMMAR;
            }
            std::memcpy(stUnlog.szPassBy, strPassBy.data(), strPassBy.size());
        } else {
            const tagFuncPt_t* pstRow = nullptr;
            // A log name used as a command (GPDHV, say) cancels the log its
            // request asks for.
            if (LookUpLog(strWord.c_str(), HashList_LogMsg, HASH_LOGMSG_SLOTS, &pstRow) ||
                LookUpLog(strWord.c_str(), HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS, &pstRow)) {
                // The field is 16 bits wide, so table ids must stay below 65536. A name found in
                // both tables takes its id from HashList_LogMsg.
                stUnlog.usLogId = static_cast<uint16_t>(pstRow->ulId);
            } else if (nFields >= 2) {
                // With two words the first is already the port, so an unknown second word can only
                // be an error.
                Respond(pszResponse, strWord.c_str());
                return CMD_RESULT_GRAMMAR;
            } else {
                // A single word that is no log name is the port.
                if (strWord.size() >= sizeof(stUnlog.szPortName)) {
                    Respond(pszResponse, kDeviceNameError);
                    return CMD_RESULT_GRAMMAR;
                }
                // For example "COM2" alone cancels all logs on COM2.
                strPort = strWord;
                stUnlog.usLogId = LOG_ID_ALL_LOGS;
            }
        }
        // The length was checked on both ways here: at the top for a port given first, and just
        // above for a single word.
        std::memcpy(stUnlog.szPortName, strPort.data(), strPort.size());
    }
    // Every refusal returns earlier, so the payload is written only for a complete request.
    std::memcpy(pvOut, &stUnlog, sizeof(stUnlog));
    *piOutLen = static_cast<int>(sizeof(stUnlog));
    return CMD_RESULT_OK;
}
