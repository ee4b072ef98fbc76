// The event-mark logs EVENTMARK (time of the mark) and EVENTALL (time and
// the solution propagated to it), binary and ASCII. Their record is the
// 192-byte event record the event device builds for each mark: the
// EVENTMARK image (header and 28-byte body) in bytes 0-55, the EVENTALL
// image (header and 108-byte body) in bytes 56-191. ZOLMain registers the
// handlers so that the logs can be requested; the event device calls the
// formatters itself.
#ifndef ZOL_LOGS_EVENT_EVENTLOGS_H
#define ZOL_LOGS_EVENT_EVENTLOGS_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_EVENTMARKB 309
#define ZOL_LOG_EVENTMARKA 11590
#define ZOL_LOG_EVENTALLB 308
#define ZOL_LOG_EVENTALLA 11591

constexpr int EVENT_RECORD_SIZE = 192;
constexpr int EVENT_MARK_IMAGE = 56;  // header + EVENTMARK body
constexpr int EVENT_ALL_OFFSET = 56;
constexpr int EVENT_ALL_IMAGE = 136;  // header + EVENTALL body

// A formatter of the event device: the log of `logId` for the record,
// appended at out + *outLen for the port (name, address). 0 written; 2 for a
// bad argument or a log that is not an event log.
int FormatEventLog(const uint8_t* record, int length, const char* portName, uint8_t portAddr, char* out,
                   int* outLen, uint32_t logId);

// The header week and milliseconds of an event at (week, second, ns): the
// milliseconds rounded up by 0.1 ms and cut, the week moved on at its end.
void EventHeaderTime(uint32_t week, uint32_t second, uint32_t ns, uint16_t* outWeek, uint32_t* outMs);

#define ZOL_EVENT_HANDLER(name)                                                                                    \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_EVENT_HANDLER(Log_EVENTMARKB);
ZOL_EVENT_HANDLER(Log_EVENTMARKA);
ZOL_EVENT_HANDLER(Log_EVENTALLB);
ZOL_EVENT_HANDLER(Log_EVENTALLA);

#undef ZOL_EVENT_HANDLER

#endif // ZOL_LOGS_EVENT_EVENTLOGS_H
