// Command handlers: serial port, receive mode, pass-through and raw-send
// commands (COM, CONFIG COMn, CONFIG RXMODE COMn, PASSBY, DPASSBY, SENDHEX),
// and the payload records they write. The port processes act on the records.
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

int CP_SERIALCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_COM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_COM_RXMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PASSBY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DPASSBY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SENDHEX(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Command identifiers of these records.
enum {
    CMD_ID_PASSBY = 60020,
    CMD_ID_DPASSBY = 60021,
    CMD_ID_SENDHEX = 178,
};

// Serial-port setting (60 bytes): payload of COM, CONFIG COM1..COM3
// (identifier 4) and GJBCOM.
struct StSerialConfig_t {
    char     szPort[32];    // upper-cased, at most 31 characters
    uint32_t ulBaud;        // the number itself
    uint32_t ulParity;      // 0 none, 1 even, 2 odd
    uint32_t ulDataBits;    // the number typed
    uint32_t ulStopBits;    // the number typed; 0 when not given
    uint32_t ulHandshake;   // 0 none, 1 XON/XOFF, 2 CTS
    uint32_t ulReserved;    // 0
    uint32_t ulBreak;       // 0 off, 1 on
};
static_assert(sizeof(StSerialConfig_t) == 60, "StSerialConfig_t is 60 bytes");
static_assert(offsetof(StSerialConfig_t, ulBaud) == 32, "layout");
static_assert(offsetof(StSerialConfig_t, ulParity) == 36, "layout");
static_assert(offsetof(StSerialConfig_t, ulDataBits) == 40, "layout");
static_assert(offsetof(StSerialConfig_t, ulStopBits) == 44, "layout");
static_assert(offsetof(StSerialConfig_t, ulHandshake) == 48, "layout");
static_assert(offsetof(StSerialConfig_t, ulReserved) == 52, "layout");
static_assert(offsetof(StSerialConfig_t, ulBreak) == 56, "layout");

// Receive-mode setting (44 bytes): payload of CONFIG RXMODE COM1..COM3
// (identifier 3).
struct StRxModeConfig_t {
    char     szPort[32];     // upper-cased, at most 31 characters
    uint32_t ulRxMode;       // NONE 0, VELMARO 1, RTCM 2, RTCMV3 14, AUTOMATIC 21
    uint32_t ulTxMode;       // always 21
    uint32_t ulResponses;    // always 1
};
static_assert(sizeof(StRxModeConfig_t) == 44, "StRxModeConfig_t is 44 bytes");
static_assert(offsetof(StRxModeConfig_t, ulRxMode) == 32, "layout");
static_assert(offsetof(StRxModeConfig_t, ulTxMode) == 36, "layout");
static_assert(offsetof(StRxModeConfig_t, ulResponses) == 40, "layout");

// Pass-through request (256 bytes): payload of PASSBY (60020) and DPASSBY
// (60021).
struct StPassByCmd_t {
    char szInputDev[128];   // device whose data is copied
    char szOutputDev[128];  // where it goes; empty: the port that issued the command
};
static_assert(sizeof(StPassByCmd_t) == 256, "StPassByCmd_t is 256 bytes");
static_assert(offsetof(StPassByCmd_t, szOutputDev) == 128, "layout");

// Raw bytes to send out of a port (1060 bytes): payload of SENDHEX (178).
struct StSendHex_t {
    char     szPort[32];     // upper-cased, at most 31 characters
    uint32_t ulCount;        // bytes, 0..500
    char     szHex[1024];    // 2 * count upper-case hexadecimal digits, zero-filled
};
static_assert(sizeof(StSendHex_t) == 1060, "StSendHex_t is 1060 bytes");
static_assert(offsetof(StSendHex_t, ulCount) == 32, "layout");
static_assert(offsetof(StSendHex_t, szHex) == 36, "layout");
