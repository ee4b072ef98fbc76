// Application message header StBuf_t and the message kinds shared by all
// devices on the bus.
#ifndef ZOL_DEVICE_ZOLMSG_H
#define ZOL_DEVICE_ZOLMSG_H

#include <stddef.h>
#include <stdint.h>

// Message kind (u32 at offset 4 of StBuf_t).
typedef enum ECommDataType_t {
    ECommDataTyp_USRCMD = 0,          // binary command record (StCmdHeader_t)
    ECommDataTyp_USRSTR = 1,          // command text
    ECommDataTyp_SYSINFO = 4,         // 36-byte system record
    ECommDataTyp_NVM_LOAD = 5,        // NVM load request
    ECommDataTyp_NVM_SAVE = 6,        // NVM save
    ECommDataTyp_CONFIG_LOADED = 7,   // saved configuration loaded
    ECommDataTyp_BBPKG = 8,           // baseband package
    ECommDataTyp_DATALOG = 9,         // data log
    ECommDataTyp_LOGOUT = 11,         // log output for a port
    ECommDataTyp_RTCM = 12,           // correction frame
    ECommDataTyp_SAVECONFIG = 13,     // save configuration
    ECommDataTyp_PASSBY_UPDATE = 14,  // PASSBY table update (StPassByInfo_t)
    ECommDataTyp_PASSBY_PKG = 15,     // PASSBY package
    ECommDataTyp_DPASSBY_UPDATE = 16, // DPASSBY table update (StPassByInfo_t)
    ECommDataTyp_DPASSBY_PKG = 17,    // DPASSBY package
    ECommDataTyp_RTK_RESULT = 18,     // RTK results 18..22
    ECommDataTyp_RTK_RESULT2 = 19,
    ECommDataTyp_RTK_RESULT3 = 20,
    ECommDataTyp_RTK_RESULT4 = 21,
    ECommDataTyp_RTK_RESULT5 = 22,
    ECommDataTyp_DEVSTR = 23,         // text passed to a device
    ECommDataTyp_ODO1 = 26,           // odometer records
    ECommDataTyp_ODO2 = 27,
    ECommDataTyp_SSR1_ORBIT = 28,
    ECommDataTyp_SSR1_CLOCK = 29,
    ECommDataTyp_SSR1_CBIAS = 30,
    ECommDataTyp_SSR2_PBIAS = 31,
    ECommDataTyp_SSR_TYPE_TEST = 32,
    ECommDataTyp_SSR1_ORBCLK = 33,
    ECommDataTyp_SSR1_URA = 34,
    ECommDataTyp_SSR2_VTEC = 35,
    ECommDataTyp_SSR2_COMBBIAS = 36,
    ECommDataTyp_EVENT = 37,          // event mark
    ECommDataTyp_BBPPS = 38,          // baseband PPS message
    ECommDataTyp_BASEREC = 39,        // base record
    ECommDataTyp_EXIT = 41,           // exit request
    ECommDataTyp_SAVING_CONFIG = 51,  // configuration being saved
    // A save of the configuration asked for by a port: the port tells the NVM
    // device that one begins (body: the port's name, 32 bytes, then the u64
    // deadline: the host's monotonic clock in ms, as vl_GetSysTime reads it,
    // by which the save must be marked whole or dropped), and the NVM device
    // answers it once the stores' writes have come in (body: "OK" or
    // "FAILED " and the stores whose text could not be kept, or why).
    ECommDataTyp_SAVE_BEGIN = 52,
    ECommDataTyp_SAVE_RESULT = 53,
    // A port that has taken a PASSBY destination (kind 14, action 0) tells
    // the device that sent it so (body: the StPassByInfo_t it took): the
    // port where PASSBY was typed answers "OK" only then, so that bytes typed
    // right after the answer are passed through.
    ECommDataTyp_PASSBY_TAKEN = 54,
    // FRESET typed on a port: every device drops its saved settings and
    // ends, to be started again with the factory settings (body: the port's
    // name, 32 bytes).
    ECommDataTyp_FACTORY_RESET = 55,
    // ZOLMain's decision on a log request (command 1), to the device that
    // parsed it and to the port that handed it on, when that is another
    // (body: the 52-byte StLogCmd_t as it came, the u32 result: 0 taken,
    // 1 refused for the reason that follows, 2 refused because the log list
    // is full; then the request's u64 deadline as it came, 0 for none; then
    // the reason, NUL-terminated). A port answers a LOG only on this word,
    // and keeps for a ZOLMain that starts again only what it says is taken.
    ECommDataTyp_LOG_RESULT = 56,
    ECommDataTyp_WAKEUP = 19999,      // wake-up message (bus type 7)
} ECommDataType_t;

// Header of every application message (52 bytes); the body follows.
typedef struct StBuf_t {
    uint32_t uiSize;      // total bytes, header included
    uint32_t uiType;      // ECommDataType_t
    uint32_t uiReserved0; // 0
    uint32_t uiReserved1; // 0
    uint32_t uiSeq;       // sequence number stamped by the sender
    char     szDevName[32]; // sending device, NUL-terminated
} StBuf_t;

#define ZOL_BUF_HEADER_SIZE 52
#define ZOL_BUF_MAX_SIZE 65484 // largest message received, header included

// Body of kind 56 (ZOLMain's decision on a log request).
enum {
    LOGRESULT_REQUEST = 0,   // the 52-byte StLogCmd_t
    LOGRESULT_RESULT = 52,   // u32: 0 taken, 1 refused (reason), 2 refused (log list full)
    LOGRESULT_DEADLINE = 56, // u64: the request's deadline, 0 for none
    LOGRESULT_REASON = 64,   // the reason, NUL-terminated
    LOGRESULT_REASON_MAX = 128,
};

static_assert(sizeof(StBuf_t) == ZOL_BUF_HEADER_SIZE, "StBuf_t is 52 bytes");
static_assert(offsetof(StBuf_t, uiType) == 4, "kind at 4");
static_assert(offsetof(StBuf_t, uiReserved0) == 8, "zero word at 8");
static_assert(offsetof(StBuf_t, uiReserved1) == 12, "zero word at 12");
static_assert(offsetof(StBuf_t, uiSeq) == 16, "sequence at 16");
static_assert(offsetof(StBuf_t, szDevName) == 20, "sender at 20");

// Body of kinds 14 and 16 (36 bytes).
typedef struct StPassByInfo_t {
    char     szDevName[32];
    uint32_t uiAction; // 0 make this device the destination, 1 clear it if it is this device
} StPassByInfo_t;

static_assert(sizeof(StPassByInfo_t) == 36, "StPassByInfo_t is 36 bytes");
static_assert(offsetof(StPassByInfo_t, uiAction) == 32, "action at 32");

// Offsets in the body of an event-mark message (kind 37), the fields its
// sender fills and the event device reads: system time of the event (ms),
// two status bytes, GPS week, whole second of week, nanoseconds.
enum {
    EVENTMSG_SYSTIME = 16,
    EVENTMSG_STATUS1 = 64,
    EVENTMSG_STATUS2 = 65,
    EVENTMSG_WEEK = 68,
    EVENTMSG_SECOND = 72,
    EVENTMSG_NS = 76,
    EVENTMSG_MIN_BODY = 80,
};

#ifdef __cplusplus
// A message whose size field disagrees with the bytes received is dropped by
// the device that got it; this says so in the system log at the first and
// then once a minute with how many came since (a flood of them would fill the
// log). The first form counts on the given line (one per device), the second
// on one line of the process (a port's process holds one device).
class RepeatedLine;
void ZolNoteBadMessageSize(RepeatedLine& clLine, const char* pcDevice, uint32_t uiSize, unsigned long ulReceived);
void ZolNoteBadMessageSize(const char* pcDevice, uint32_t uiSize, unsigned long ulReceived);

inline char* ZolBufBody(StBuf_t* pstBuf) { return reinterpret_cast<char*>(pstBuf) + ZOL_BUF_HEADER_SIZE; }
inline const char* ZolBufBody(const StBuf_t* pstBuf)
{
    return reinterpret_cast<const char*>(pstBuf) + ZOL_BUF_HEADER_SIZE;
}
#endif

#endif // ZOL_DEVICE_ZOLMSG_H
