// Command handler: #TEV, which reads or provisions the values with which the
// receiver enciphers its solution output (serial number, unique key, HMAC
// value, initialisation vector, dynamic data). A SET line carries the CRC-32
// of the text before its last word.
//
// The values are key material: they never reach the system log; the line is
// logged with its value masked.
#include "common/cmd/cp_provision.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "osal/osal.h"
#include "common/parser/CmdFields.h"
#include "common/util/zol_util.h"

namespace {

// The numbers are the ETevAction_t values, and those in kItems are the ETevItem_t values, so a
// matched item number goes straight into the payload and also indexes kItemBytes. A new item needs
// an entry in all three places.
const char* const kActions = "|RX|1|SET|2";
const char* const kItems = "|SERIALNUM|1|UNIQUEKEY|2|HMAC|3|IV|4|DYN|5";

// Line length of a SET line, in characters.
constexpr size_t kSetLineMin = 15;
// The limit covers the whole line, command word included, and also sizes the masked copy in
// CP_TEV. The longest value, DYN, gives 13 characters up to the value, 128 digits, a space and 8
// CRC digits: 150.
constexpr size_t kSetLineMax = 171;
constexpr int kCrcDigits = 8;

// Value bytes of each item (index ETevItem_t).
constexpr int kItemBytes[] = {0, 16, 32, 20, 16, 64};

// '|' delimits the list entries, so a word holding one is refused before cmmMatch sees it;
// otherwise text such as "RX|1" could match across a delimiter.
bool Keyword(const char* pszWord, const char* pszList, int* piValue)
{
    *piValue = -1;
    if (pszWord[0] == '\0' || std::strchr(pszWord, '|') != nullptr)
        return false;
    return cmmMatch(pszWord, pszList, piValue) == 1;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly `digits` hexadecimal digits and nothing else.
bool HexWord(const char* pszWord, size_t nDigits)
{
    size_t n = std::strlen(pszWord);
    if (n != nDigits)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!IsHexDigit(pszWord[i]))
            return false;
    return true;
}

// Shared precondition of both converters. The text must be at least `digits` long because their
// loops index it up to that count without looking for the terminator. Whether the characters are
// hexadecimal is not checked here.
bool CheckHexArgs(const char* text, int digits, const unsigned char* out, int bytes)
{
    if (text == nullptr || out == nullptr || bytes < 0 || digits < 0)
        return false;
    if (digits < 2 * bytes)
        return false;
    return std::strlen(text) >= static_cast<size_t>(digits);
}

bool IsSeparator(char c)
{
    return c == ' ' || c == ',';
}

}  // namespace

// The result 0 stands both for '0' and for a character that is no digit, so both converters test
// IsHexDigit before calling.
unsigned char Uchartohex(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

// Skipped characters still use up `digits`: "1-2B" with 4 digits and 2 bytes gives 0x12, 0xB0 and
// still returns 0. A caller that needs every nibble filled must check the text first, as CP_TEV
// does with HexWord.
int StrToHex(const char* text, int digits, unsigned char* out, int bytes)
{
    if (!CheckHexArgs(text, digits, out, bytes))
        return CMD_RESULT_PARAMETER;
    std::memset(out, 0, static_cast<size_t>(bytes));
    int iNibble = 0;
    for (int i = 0; i < digits && iNibble < 2 * bytes; ++i) {
        if (!IsHexDigit(text[i]))
            continue;
        unsigned char ucValue = Uchartohex(text[i]);
        out[iNibble / 2] |= static_cast<unsigned char>(iNibble % 2 == 0 ? ucValue << 4 : ucValue);
        ++iNibble;
    }
    return 0;
}

// "12345678" becomes 78 56 34 12, the least significant byte first, which is the byte order CP_TEV
// builds from its computed CRC.
int CrC32ToHex(const char* text, int digits, unsigned char* out, int bytes)
{
    if (!CheckHexArgs(text, digits, out, bytes))
        return CMD_RESULT_PARAMETER;
    std::memset(out, 0, static_cast<size_t>(bytes));
    int iNibble = 0;
    for (int i = digits - 1; i >= 0 && iNibble < 2 * bytes; --i) {
        if (!IsHexDigit(text[i]))
            continue;
        unsigned char ucValue = Uchartohex(text[i]);
        out[iNibble / 2] |= static_cast<unsigned char>(iNibble % 2 == 0 ? ucValue : ucValue << 4);
        ++iNibble;
    }
    return 0;
}

void TevMaskLine(const char* line, char* out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    if (line == nullptr) {
        out[0] = '\0';
        return;
    }
    std::string strOut(line);
    // Words of the line: 0 "#TEV", 1 action, 2 item, 3 value, 4 CRC word.
    size_t i = 0;
    while (i < strOut.size() && IsSeparator(strOut[i]))
        ++i;
    size_t nFirst = i;
    while (nFirst < strOut.size() && !IsSeparator(strOut[nFirst]))
        ++nFirst;
    std::string strFirst = strOut.substr(i, nFirst - i);
    // Only the copied first word is upper-cased, so "#tev" is masked too while the logged line
    // keeps its own letter case.
    libc_strupr(&strFirst[0]);
    if (strFirst == "#TEV") {
        int iWord = 0;
        size_t p = i;
        while (p < strOut.size()) {
            while (p < strOut.size() && IsSeparator(strOut[p]))
                ++p;
            size_t nStart = p;
            while (p < strOut.size() && !IsSeparator(strOut[p]))
                ++p;
            if (nStart == p)
                break;
            std::string strWord = strOut.substr(nStart, p - nStart);
            int iValue = -1;
            // The command word, a known action and a known item stay
            // readable; everything else may be key material.
            bool bKeep = iWord == 0 || (iWord == 1 && Keyword(strWord.c_str(), kActions, &iValue)) ||
                         (iWord == 2 && Keyword(strWord.c_str(), kItems, &iValue));
            // Each character is replaced in place, so word lengths and separators survive. A
            // mistyped item name is starred as well, since the value may have slipped into its
            // position. Line ends stay as they are.
            if (!bKeep)
                for (size_t k = nStart; k < p; ++k)
                    if (strOut[k] != '\r' && strOut[k] != '\n')
                        strOut[k] = '*';
            ++iWord;
        }
    }
    std::snprintf(out, size, "%s", strOut.c_str());
}

int CP_TEV(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    if (pszParam[0] == '\0')
        return CMD_RESULT_MISSING_FIELD;
    const char* pszLineText = pszLine != nullptr ? pszLine : "";

    char aszWords[5][1024];
    int nWords = cmmSplit(pszParam, aszWords, ' ', 5);
    int iAction = -1;
    int iItem = -1;
    if (nWords < 2 || !Keyword(aszWords[0], kActions, &iAction) || !Keyword(aszWords[1], kItems, &iItem))
        return CMD_RESULT_GRAMMAR;

    StTevCmd_t stTev = {};
    if (iAction == ETevAction_Rx) {
        // Only the serial number can be read back; a read of any other item is refused.
        if (iItem != ETevItem_SerialNum)
            return CMD_RESULT_GRAMMAR;
        stTev.ulAction = ETevAction_Rx;
        stTev.ulItem = ETevItem_SerialNum;
    } else {
        size_t nLine = std::strlen(pszLineText);
        // The lower length limit also keeps nLine - 1 below from wrapping round on an empty line.
        if (nWords != 4 || nLine < kSetLineMin || nLine > kSetLineMax)
            return CMD_RESULT_GRAMMAR;

        // The CRC word: eight hexadecimal digits of the CRC-32 of the line up
        // to and including its last space.
        unsigned char aucReceived[4];
        if (!HexWord(aszWords[3], kCrcDigits) || CrC32ToHex(aszWords[3], kCrcDigits, aucReceived, 4) != 0)
            return CMD_RESULT_GRAMMAR;
        // Searches back for the space before the CRC word. For "#TEV SET IV " with 32 digits, a
        // space and 8 CRC digits, the line has 53 characters, the last space is at index 44 and
        // the CRC covers 45 characters. It is taken over the line as received, so letter case and
        // spacing count.
        size_t nEnd = nLine - 1;
        while (nEnd > 5 && pszLineText[nEnd] != ' ')
            --nEnd;
        unsigned int uiCrc = CalculateCRC32(pszLineText, static_cast<int>(nEnd + 1));
        unsigned char aucComputed[4] = {static_cast<unsigned char>(uiCrc), static_cast<unsigned char>(uiCrc >> 8),
                                        static_cast<unsigned char>(uiCrc >> 16),
                                        static_cast<unsigned char>(uiCrc >> 24)};
        // nLine is at most kSetLineMax here, so the masked line fits with its terminator and is
        // not cut.
        char szMasked[kSetLineMax + 1];
        TevMaskLine(pszLineText, szMasked, sizeof(szMasked));
        vl_SysLog(0, "orig cmd is [%s]\n", szMasked);
        vl_SysLog(0, "get cmd is [%s]:0x%02x, 0x%02x, 0x%02x, 0x%02x, \n", aszWords[3], aucReceived[0],
                  aucReceived[1], aucReceived[2], aucReceived[3]);
        vl_SysLog(0, "CRC32:0x%02x, 0x%02x, 0x%02x, 0x%02x, \n", aucComputed[0], aucComputed[1], aucComputed[2],
                  aucComputed[3]);
        if (std::memcmp(aucReceived, aucComputed, sizeof(aucReceived)) != 0)
            return CMD_RESULT_PARAMETER;

        // The value must have exactly two digits per byte, for example 32 for IV and 128 for DYN.
        // The largest item, 64 bytes, stays within the 128 bytes of aucValue.
        int nBytes = kItemBytes[iItem];
        if (!HexWord(aszWords[2], static_cast<size_t>(2 * nBytes)) ||
            StrToHex(aszWords[2], 2 * nBytes, stTev.aucValue, nBytes) != 0)
            return CMD_RESULT_GRAMMAR;
        stTev.ulAction = ETevAction_Set;
        stTev.ulItem = static_cast<uint32_t>(iItem);
        stTev.ulValueLen = static_cast<uint32_t>(nBytes);
    }
    // Reached only when every check has passed, so a refused line leaves pvOut and the length
    // untouched. pvOut must have room for all 140 bytes, whatever the item.
    std::memcpy(pvOut, &stTev, sizeof(stTev));
    *piOutLen = static_cast<int>(sizeof(stTev));
    return CMD_RESULT_OK;
}
