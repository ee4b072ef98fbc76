// Hash tables of the command language. They are global to the process, filled
// once from the static tables (CommandParsingLists) and only read afterwards.
// Names are compared only by their 31-bit BKDR hash.
#pragma once

#include "common/tables/CmdTables.h"

enum {
    HASH_CMDNAME_SLOTS = 761,
    HASH_LOGMSG_SLOTS = 761,
    HASH_VMRLOGMSG_SLOTS = 761,
    HASH_DATUM_SLOTS = 172,
    HASH_FREQ_SLOTS = 100,
    HASH_ALGGNSSFREQ_SLOTS = 32
};

// Every command row, then every log name as a command (identifier 1,
// CP_VMR_LOG).
extern tagFuncPt_t HashList_CmdName[HASH_CMDNAME_SLOTS];
// Every log row with the trigger check LOG applies.
extern tagFuncPt_t HashList_LogMsg[HASH_LOGMSG_SLOTS];
// The log-name command rows, then every log row with its mapped check.
extern tagFuncPt_t HashList_astVmrLogMsg[HASH_VMRLOGMSG_SLOTS];
extern tagHashList_t HashList_Datum[HASH_DATUM_SLOTS];
extern tagHashList_t HashList_astFreq[HASH_FREQ_SLOTS];
extern tagHashList_t HashList_astAlgGnssFreq[HASH_ALGGNSSFREQ_SLOTS];

// hash = hash * 131 + byte (signed 8-bit) in 32-bit arithmetic, AND
// 0x7FFFFFFF; the empty text hashes to 0.
unsigned int BKDRHash(const char* text);

// Probe for `name`: 1 on a hit with the row's handler, identifier and slot
// index; 0 on a miss with handler null and identifier -1. The handler and slot
// outputs may be null.
int HashSearch_FuncPt(const char* name, const tagFuncPt_t* table, int slots, CmdHandler_t* handler,
                      int* id, int* slot);
// The same over a name list: 1 and the row's value, or 0 and -1.
int HashSearch(const char* name, const tagHashList_t* table, int slots, int* value);

// Insert a copy of the row with its hash set: 0 when inserted, 1 when a row
// with the same hash is present already (it stays) or no free slot is found.
int HashAdd_FuncPtconst(const tagFuncPt_t* row, tagFuncPt_t* table, int slots);
int HashAddItem(const tagHashList_t* row, tagHashList_t* table, int slots);

// Builds the six hash tables from the static tables, in this order: log
// table, command table, log-name command table (each row also as a command),
// every log row again with its mapped check (and as a command), then the name
// lists. Built once per process; later calls change nothing. Returns 0.
int CommandParsingLists();

// 1 when the first word of the text, upper-cased, is a command name.
int CheckCMD(const char* text);
