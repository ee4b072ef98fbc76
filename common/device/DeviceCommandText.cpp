// Command texts of bus devices on their way to the parser.
#include "common/device/DeviceCommandText.h"

#include <cctype>
#include <cstring>

#include "common/parser/CmdTypes.h"
#include "common/parser/CommandParser.h"
#include "common/util/zol_util.h"

namespace {

// The negative result lets the caller tell a non-digit from the values 0 to 15.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int ParseDeviceCommandText(CCommandParser& parser, const char* text, int length, char* response, char* out,
                           int* outLen)
{
    if (text == nullptr || length <= 0) return parser.CommandParsing(text, length, response, out, outLen);
    for (int i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') return parser.CommandParsing(text, length, response, out, outLen);
    size_t n = strnlen(text, static_cast<size_t>(length));
    // A line that fills the buffer exactly is still accepted: no NUL is added, and the length
    // passed on marks its end.
    if (n + 2 > static_cast<size_t>(CMD_LINE_SIZE)) return parser.CommandParsing(text, length, response, out, outLen);
    char line[CMD_LINE_SIZE];
    memcpy(line, text, n);
    memcpy(line + n, "\r\n", 2);
    return parser.CommandParsing(line, static_cast<int>(n + 2), response, out, outLen);
}

ECmdSentence_t UnwrapCommandSentence(const char* text, int length, char* out, int outSize, int* outLen)
{
    int iEnd = length;
    while (iEnd > 0 && (text[iEnd - 1] == '\r' || text[iEnd - 1] == '\n' || text[iEnd - 1] == '\0')) --iEnd;
    // The '$' is left out of the checksum and of the text handed back.
    const int iStart = length > 0 && text[0] == '$' ? 1 : 0;
    // Four characters are the least: one of command, then '*' and two digits. "$LOG*hh" ends at 7
    // and starts at 1, so its body is 7 - 3 - 1 = 3 long.
    if (iEnd - iStart < 4 || text[iEnd - 3] != '*') return ECmdSentence_Plain;
    int hi = HexDigit(text[iEnd - 2]);
    int lo = HexDigit(text[iEnd - 1]);
    if (hi < 0 || lo < 0) return ECmdSentence_Plain;
    char word[8] = {};
    for (int i = 0; i < 6 && iStart + i < iEnd && text[iStart + i] != ' ' && text[iStart + i] != ','; ++i)
        word[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[iStart + i])));
    if (strcmp(word, "GJBCOM") == 0 && (text[iStart + 6] == ' ' || text[iStart + 6] == ',')) return ECmdSentence_Plain;
    const int iBody = iEnd - 3 - iStart;
    // Without a '$' the text may merely end like a sentence, so a mismatch leaves it plain; with
    // one it is refused.
    if (CalculateNMEACheckSum(iBody, text + iStart) != ((hi << 4) | lo))
        return iStart == 1 ? ECmdSentence_BadSum : ECmdSentence_Plain;
    if (iBody + 3 > outSize) return ECmdSentence_Plain;
    memcpy(out, text + iStart, static_cast<size_t>(iBody));
    // Copies the NUL too, which *outLen does not count: a body of 3 gives 5 and takes 6 bytes.
    memcpy(out + iBody, "\r\n", 3);
    *outLen = iBody + 2;
    return ECmdSentence_Checked;
}
