// OEM4_BINARY_HEADER: the 28-byte header of binary logs.
#ifndef ZOL_DEVICE_OEM4HEADER_H
#define ZOL_DEVICE_OEM4HEADER_H

#include <stddef.h>
#include <stdint.h>

// Time status of an epoch whose GPS time is known finely (the epoch and
// binary headers' time-status byte).
constexpr uint8_t kTimeStatusFine = 160;

#pragma pack(push, 1)
typedef struct OEM4_BINARY_HEADER {
    uint8_t  ucSync[3];    // 0xAA 0x44 0x12
    uint8_t  ucHeaderLen;  // 28
    uint16_t usMsgId;
    uint8_t  ucMsgType;
    uint8_t  ucPortAddr;   // set from the output port
    uint16_t usMsgLen;     // body length
    uint16_t usSequence;
    uint8_t  ucIdleTime;   // idle percentage
    uint8_t  ucTimeStatus; // 160 fine time
    uint16_t usWeek;
    uint32_t uiMs;         // milliseconds of week
    uint32_t uiTimeStamp;  // system milliseconds
    uint16_t usReserved;   // written by the module scheduler
    uint16_t usRxSwVersion;
} OEM4_BINARY_HEADER;
#pragma pack(pop)

static_assert(sizeof(OEM4_BINARY_HEADER) == 28, "OEM4_BINARY_HEADER is 28 bytes");
static_assert(offsetof(OEM4_BINARY_HEADER, ucHeaderLen) == 3, "header length at 3");
static_assert(offsetof(OEM4_BINARY_HEADER, usMsgId) == 4, "message identifier at 4");
static_assert(offsetof(OEM4_BINARY_HEADER, ucMsgType) == 6, "message type at 6");
static_assert(offsetof(OEM4_BINARY_HEADER, ucPortAddr) == 7, "port address at 7");
static_assert(offsetof(OEM4_BINARY_HEADER, usMsgLen) == 8, "length at 8");
static_assert(offsetof(OEM4_BINARY_HEADER, usSequence) == 10, "sequence at 10");
static_assert(offsetof(OEM4_BINARY_HEADER, ucIdleTime) == 12, "idle at 12");
static_assert(offsetof(OEM4_BINARY_HEADER, ucTimeStatus) == 13, "time status at 13");
static_assert(offsetof(OEM4_BINARY_HEADER, usWeek) == 14, "week at 14");
static_assert(offsetof(OEM4_BINARY_HEADER, uiMs) == 16, "ms at 16");
static_assert(offsetof(OEM4_BINARY_HEADER, uiTimeStamp) == 20, "time stamp at 20");
static_assert(offsetof(OEM4_BINARY_HEADER, usReserved) == 24, "field at 24");
static_assert(offsetof(OEM4_BINARY_HEADER, usRxSwVersion) == 26, "field at 26");

#endif // ZOL_DEVICE_OEM4HEADER_H
