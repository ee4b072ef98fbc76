// Command handlers: log requests and trigger checks (LOG, UNLOG, UNLOGALL and the log names used as commands).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "parser/CmdTypes.h"

// The log-request payload (52 bytes, little-endian; crosses the bus). Also
// written, with trigger ONCE, by the handlers that turn a bare command into a
// request for its own log.
struct StLogCmd_t {
    char szPortName[CMD_DEVNAME_SIZE];  // receiving device; empty: the parsing device
    uint32_t ulLogId;                   // ELogMsgID_t of the requested log
    uint32_t ulTrigger;                 // EMsgTriggerMode_t: 8 ONCE, 1 ONCHANGED, 2 ONTIME
    uint32_t ulPeriod;                  // milliseconds
    uint32_t ulOffset;                  // milliseconds
    uint32_t ulHold;                    // 0 NOHOLD, 1 HOLD
};
static_assert(sizeof(StLogCmd_t) == 52, "StLogCmd_t is 52 bytes");
static_assert(offsetof(StLogCmd_t, ulLogId) == 32, "layout");
static_assert(offsetof(StLogCmd_t, ulTrigger) == 36, "layout");
static_assert(offsetof(StLogCmd_t, ulPeriod) == 40, "layout");
static_assert(offsetof(StLogCmd_t, ulOffset) == 44, "layout");
static_assert(offsetof(StLogCmd_t, ulHold) == 48, "layout");

int CP_LOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNLOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_VMR_LOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Synch(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Polled(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_EphemSimilarly(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_ASynch(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Ontime(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Onchanged(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_BothOnchangedOntime(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
