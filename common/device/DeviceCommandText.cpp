// Command texts of bus devices on their way to the parser.
#include "common/device/DeviceCommandText.h"

#include <cstring>

#include "common/parser/CmdTypes.h"
#include "common/parser/CommandParser.h"

int ParseDeviceCommandText(CCommandParser& parser, const char* text, int length, char* response, char* out,
                           int* outLen)
{
    if (text == nullptr || length <= 0) return parser.CommandParsing(text, length, response, out, outLen);
    for (int i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') return parser.CommandParsing(text, length, response, out, outLen);
    size_t n = strnlen(text, static_cast<size_t>(length));
    if (n + 2 > static_cast<size_t>(CMD_LINE_SIZE)) return parser.CommandParsing(text, length, response, out, outLen);
    char line[CMD_LINE_SIZE];
    memcpy(line, text, n);
    memcpy(line + n, "\r\n", 2);
    return parser.CommandParsing(line, static_cast<int>(n + 2), response, out, outLen);
}
