// Command handlers: log requests and trigger checks (LOG, UNLOG, UNLOGALL and the log names used as commands).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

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

// EMsgTriggerMode_t: log triggers.
enum EMsgTriggerMode_t {
    EMsgTrigger_OnChanged = 1,
    EMsgTrigger_OnTime = 2,
    EMsgTrigger_OnNext = 4,
    EMsgTrigger_Once = 8,
    EMsgTrigger_OnMark = 16,
    EMsgTrigger_OnNew = 32
};

// The unlog payload (68 bytes, little-endian; command identifier 36).
struct StUnlogCmd_t {
    char szPortName[CMD_DEVNAME_SIZE];  // as in StLogCmd_t
    uint16_t usLogId;                   // log to cancel; LOG_ID_ALL_LOGS, LOG_ID_PASSBY, LOG_ID_DPASSBY
    uint8_t ucReserved;
    char szPassBy[33];                  // PASSBY / DPASSBY: the rest of the word after the prefix
};
static_assert(sizeof(StUnlogCmd_t) == 68, "StUnlogCmd_t is 68 bytes");
static_assert(offsetof(StUnlogCmd_t, usLogId) == 32, "layout");
static_assert(offsetof(StUnlogCmd_t, ucReserved) == 34, "layout");
static_assert(offsetof(StUnlogCmd_t, szPassBy) == 35, "layout");

enum {
    LOG_ID_ALL_LOGS = 65535,  // UNLOG: every log of the port
    LOG_ID_PASSBY = 57030,    // UNLOG: a pass-through set by PASSBY
    LOG_ID_DPASSBY = 57031,   // UNLOG: a pass-through set by DPASSBY
    LOG_MAX_RATE_HZ = 40,     // highest output rate of a log
    LOG_COUNT_LIMIT = 200     // LOG is refused while the saved log list holds more
};

// True while the log list holds more than LOG_COUNT_LIMIT entries, by the
// count ZOLMain publishes in <run-time root>/logcount.conf at its start and
// each time its log list changes (the requests its log registry holds, by
// which the registry itself refuses): a port's LOG is refused by it. A
// missing file passes; one without a leading number is logged and passes.
bool LogListFull();
// True for the logs a full log list never refuses (the list and the
// version), by log identifier, so that the list can be read and trimmed.
bool LogCountExempt(uint32_t ulLogId);
// The text a LOG refused by a full log list is answered with.
extern const char kLogCountFullText[];

// 1 when the period text is acceptable for the log at the given highest
// output rate (Hz), else 0.
int CheckPeriod(uint32_t ulLogId, const char* pszPeriod, int iMaxRate);
// 1 when the text is one of the sub-second periods allowed at that rate.
int MatchedPeriod(const char* pszPeriod, int iMaxRate);
// Highest output rate of a log row: 1 for the one-per-second logs, else 40.
int LogMaxRate(uint32_t ulMask);
// Writes a request of log `ulLogId`, trigger ONCE, on the issuing port into
// the payload: the answer of a bare command that asks for its own log.
// Returns CMD_RESULT_LOG_REQUEST.
int WriteOnceLogRequest(uint32_t ulLogId, void* pvOut, int* piOutLen);
