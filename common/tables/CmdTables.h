// The vocabulary of the command language as constant data: the command
// table, the log table, the log names accepted as commands on their own, and
// the datum, signal and frequency-combination name lists. The parser copies
// them into its hash tables once per process (CommandParsingLists).
#pragma once

#include <cstdint>

#include "common/parser/CmdTypes.h"

// One row of the command, log and log-name command tables, and one slot of
// the hash tables built from them.
struct tagFuncPt_t {
    uint32_t ulHash;            // 0 in the static tables; BKDRHash(name) in a slot
    uint32_t ulId;              // command identifier or log identifier
    const char* pszName;        // upper-case name; words separated by one space
    CmdHandler_t pfnHandler;    // CP_ handler or logCheck_ trigger check
    uint32_t ulMask;            // CMD_MASK_* bits
    const char* pszSyntax;      // help: parameter syntax
    const char* pszExample;     // help: an example line
    const char* pszDescription; // help: what the command does
    uint32_t ulFlag;            // 1: the last name word is also the first parameter
    uint32_t ulReserved;
};

// One row of the small name lists.
struct tagHashList_t {
    uint32_t ulHash;            // 0 in the static lists; BKDRHash(name) in a slot
    uint32_t ulValue;
    const char* pszName;
};

enum {
    CMD_MASK_ONE_PER_SECOND = 0x80,  // log: at most one output per second
    CMD_MASK_NOT_SUPPORTED = 0x8000  // refused as not supported in this product
};

enum {
    CMD_TABLE_ROWS = 173,
    CMD_TABLE_LOGNAME_ROWS = 51,     // of them: rows named after logs (CP_VMR_LOG)
    LOG_TABLE_ROWS = 447,
    VMR_LOG_CMD_ROWS = 78,
    DATUM_ROWS = 85,
    FREQ_ROWS = 60,
    ALG_GNSS_FREQ_ROWS = 21
};

extern const tagFuncPt_t g_astCmdNameTable[CMD_TABLE_ROWS];
extern const tagFuncPt_t g_astLogMsgTable[LOG_TABLE_ROWS];
extern const tagFuncPt_t g_astVmrLogCmdTable[VMR_LOG_CMD_ROWS];
extern const tagHashList_t g_astDatumTable[DATUM_ROWS];
extern const tagHashList_t g_astFreqTable[FREQ_ROWS];
extern const tagHashList_t g_astAlgGnssFreqTable[ALG_GNSS_FREQ_ROWS];
