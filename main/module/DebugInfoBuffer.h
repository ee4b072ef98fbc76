// StDebugInfoBuffer_t: turns the baseband's channel-status and text debug
// messages into text lines of the BBDebugMsg log.
#ifndef ZOL_MAIN_MODULE_DEBUGINFOBUFFER_H
#define ZOL_MAIN_MODULE_DEBUGINFOBUFFER_H

#include <cstddef>
#include <cstdint>

#include "main/bb/BBIntake.h"

#define DEBUGINFO_MAX_RECORDS 255
#define DEBUGINFO_RECORD_SIZE 224
#define DEBUGINFO_RECORD_HEADER 88
#define DEBUGINFO_ARRAY_MAX 67      // a longer bit array ends the copy
#define DEBUGINFO_TEXT_LIMIT 64512  // status text stops once it is longer
#define DEBUGINFO_TEXT_SIZE 65536   // room for the limit and the line in progress

#define DEBUGINFO_MSG_STATUS 43
#define DEBUGINFO_MSG_TEXT 147

struct StDebugInfoBuffer_t {
    uint8_t  ucId;    // takes only messages whose byte 13 equals it
    uint8_t  ucLevel; // bits 0 and 1: long status line; bit 3: pass text messages
    uint8_t  ucRate;  // status text only at time words that are multiples of it; never 0
    uint8_t  aucRecord[DEBUGINFO_MAX_RECORDS][DEBUGINFO_RECORD_SIZE];
    uint32_t uiRecordCount;
    uint32_t uiStatusWord;
    // Where the status text of one message is built before it is appended.
    char acText[DEBUGINFO_TEXT_SIZE];
};

void DebugInfoBufferInit(StDebugInfoBuffer_t* buffer);
void DebugInfoBufferConfigure(StDebugInfoBuffer_t* buffer, uint8_t id, uint8_t level, uint8_t rate);
// One baseband debug message (message header included, size bytes of it
// arrived); the resulting text goes to out.
void DebugInfoBufferHandleMessage(StDebugInfoBuffer_t* buffer, const uint8_t* msg, uint32_t size,
                                  StBBDebugText_t* out);
// The status lines of the stored records into text (capacity bytes, at least
// DEBUGINFO_TEXT_SIZE to hold a full status). Characters written.
int DebugInfoBufferFormatStatus(const StDebugInfoBuffer_t* buffer, uint8_t level, char* text, size_t capacity);

#endif // ZOL_MAIN_MODULE_DEBUGINFOBUFFER_H
