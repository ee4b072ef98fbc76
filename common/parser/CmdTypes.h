// Types shared by the command parser, the command and log tables and every
// command handler: the handler function type, the binary command record and
// the result codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdHeader.h"  // StCmdHeader_t

// Sizes of the buffers a handler and the parser work with.
constexpr int CMD_LINE_SIZE = 1024;       // parser's line buffer (a line holds at most 1023 characters)
constexpr int CMD_TEXT_SIZE = 1280;       // command text field of StCmdHeader_t
constexpr int CMD_PAYLOAD_SIZE = 1280;    // largest handler payload
constexpr int CMD_ERRTEXT_SIZE = 256;     // error text of a failure record
constexpr int CMD_RESPONSE_SIZE = 4096;   // response (help-text) buffer a caller hands the parser
constexpr int CMD_DEVNAME_SIZE = 32;      // device and port name fields
constexpr int CMD_MAX_WORDS = 16;         // words of a line the parser looks at
constexpr int CMD_OUTPUT_SIZE = 1360 + 1280;  // record plus the largest payload

// Result codes: indexes into g_errorstring, plus the two special results a
// handler may return.
enum {
    CMD_RESULT_OK = 0,
    CMD_RESULT_NO_MATCH = 1,         // "PARSING FAILD NO MATCHING FUNC"
    CMD_RESULT_PARAMETER = 2,        // "PARSING FAILD PARAMETER ERROR"
    CMD_RESULT_GRAMMAR = 3,          // "PARSING FAILD GRAMMAR ERROR"
    CMD_RESULT_RELATIVE = 4,         // "PARSING FAILD RELATIVE ERROR"
    CMD_RESULT_MISSING_FIELD = 5,    // "PARSING FAILD MISSING FIELD"
    CMD_RESULT_OUT_OF_RANGE = 6,     // "PARSING FAILD FIELD OUT OF RANGE"
    CMD_RESULT_TOO_MANY_FIELDS = 7,  // "PARSING TOO MANY FIELDS"
    CMD_RESULT_HELP = 8,             // "Abbreviated ASCII Syntax\r\n"
    CMD_RESULT_NOT_SUPPORTED = 10,   // "Current command is not supported in this production!"
    CMD_RESULT_SKIP = 11,            // echo or prompt line: skipped silently
    CMD_ERRSTRING_COUNT = 12,
    CMD_RESULT_LOG_REQUEST = 117     // handler result: success, payload is a log request
};

// Command identifiers the parser itself treats specially.
enum {
    CMD_ID_LOG = 1,
    CMD_ID_RXMODE = 3,
    CMD_ID_SERIAL = 4,
    CMD_ID_CCRIS_SENT = 20,
    CMD_ID_UNLOG = 36,
    CMD_ID_QXWZ = 1022,
    CMD_ID_NTRIP_SERVER = 20027,
    CMD_ID_NTRIP_CLIENT = 20028,
    CMD_ID_GJBCOM = 60008,
    CMD_ID_CCRIS = 60010
};

// Function type of every CP_ command handler and logCheck_ trigger check.
//   pszParam    parameter text (command handler: the line after the command
//               name; trigger check: the trigger words)
//   pszResponse response buffer (CMD_RESPONSE_SIZE bytes) for a detail text
//   pvOut       payload buffer (CMD_PAYLOAD_SIZE bytes, zeroed by the parser);
//               a trigger check gets the log request being built
//   piOutLen    payload length out (left alone when nothing is sent)
//   iMaxRate    trigger checks: highest output rate of the log in Hz;
//               command handlers: not used (0)
//   pszLine     command handlers: the whole line; trigger checks: unused
// Returns a result code above (0 success, 117 success with a log request,
// 11 skip the line).
typedef int (*CmdHandler_t)(const char* pszParam, char* pszResponse, void* pvOut,
                            int* piOutLen, int iMaxRate, const char* pszLine);

static_assert(offsetof(StCmdHeader_t, uiTotalLen) == 0, "total length at 0");
static_assert(offsetof(StCmdHeader_t, uiCmdId) == 4, "command identifier at 4");
static_assert(offsetof(StCmdHeader_t, aucReserved) == 1352, "reserved bytes at 1352");

constexpr int CMD_HEADER_SIZE = static_cast<int>(sizeof(StCmdHeader_t));
constexpr int CMD_FAILURE_SIZE = CMD_HEADER_SIZE + CMD_ERRTEXT_SIZE;
