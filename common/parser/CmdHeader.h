// StCmdHeader_t: the binary command record that crosses the bus (1360
// bytes); the command's payload follows it.
#ifndef ZOL_PARSER_CMDHEADER_H
#define ZOL_PARSER_CMDHEADER_H

#include <stddef.h>
#include <stdint.h>

typedef struct StCmdHeader_t {
    uint32_t uiTotalLen;     // 1360 plus the payload length
    uint32_t uiCmdId;        // command identifier, 0 in a failure record
    char     szCmdText[1280]; // the line with CR LF, zero-filled
    char     szParseDev[32];  // device whose parser built the record
    char     szDestDev[32];   // device that is to act on the record
    // 0, except in a log request (command 1) whose answer a port waits for:
    // the u64 deadline (the host's monotonic clock in ms, as vl_GetSysTime
    // reads it) past which ZOLMain refuses the request instead of applying
    // it, so that a request the port gave up on is never put in force.
    uint8_t  aucReserved[8];
} StCmdHeader_t;

#define ZOL_CMD_HEADER_SIZE 1360
#define ZOL_CMD_PAYLOAD_MAX 1280
#define ZOL_CMD_ERROR_TEXT_SIZE 256

static_assert(sizeof(StCmdHeader_t) == ZOL_CMD_HEADER_SIZE, "StCmdHeader_t is 1360 bytes");
static_assert(offsetof(StCmdHeader_t, szCmdText) == 8, "command text at 8");
static_assert(offsetof(StCmdHeader_t, szParseDev) == 1288, "parsing device at 1288");
static_assert(offsetof(StCmdHeader_t, szDestDev) == 1320, "destination at 1320");
static_assert(offsetof(StCmdHeader_t, aucReserved) == 1352, "deadline of a log request at 1352");

#endif // ZOL_PARSER_CMDHEADER_H
