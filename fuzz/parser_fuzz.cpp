// Any bytes as the body of a command message, as a port would hand them to
// the parser; and the same bytes as a NUL-terminated line of any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/parser/CommandParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCommandParser s_parser;
    static const bool s_ready = s_parser.Initialize("", "COM1") == 0;
    static char s_response[CMD_RESPONSE_SIZE];
    static char s_out[CMD_OUTPUT_SIZE];
    if (!s_ready || size > 1 << 20)
        return 0;

    int outLen = 0;
    s_parser.CommandParsing(reinterpret_cast<const char*>(data), static_cast<int>(size), s_response, s_out,
                            &outLen);

    std::string line(reinterpret_cast<const char*>(data), size);
    CmdParsing(line.c_str(), s_response, s_out, &outLen, "COM2");
    CheckCMD(line.c_str());
    return 0;
}
