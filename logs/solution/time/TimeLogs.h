// Time and clock logs of the first PVT manager: TIME and BDSTIME (receiver
// clock offset of the single-point solution and the UTC time of the epoch),
// ClkDtA (the PPS engine's clock record of the last whole second) and
// PPSDebugMsg (the integer fields of the same record on one line).
#ifndef ZOL_LOGS_SOLUTION_TIME_TIMELOGS_H
#define ZOL_LOGS_SOLUTION_TIME_TIMELOGS_H

#include <cstdint>

#include "common/device/Oem4Header.h"
#include "main/base/registry/LogRequestTable.h"

struct StPvtSolutionSet_t;

#define ZOL_LOG_TIMEB 101
#define ZOL_LOG_TIMEA 11515
#define ZOL_LOG_BDSTIMEB 3004
#define ZOL_LOG_BDSTIMEA 11445
#define ZOL_LOG_CLKDTA 11581
#define ZOL_LOG_PPSDEBUGMSG 57032

#pragma pack(push, 1)
// TIME / BDSTIME body.
struct StTimeLogBody_t {
    uint32_t uiClockStatus;   // 0 VALID, 3 INVALID
    double dOffset_s;
    double dOffsetStd;        // TIME: s; BDSTIME: m
    double dUtcOffset_s;
    uint32_t uiYear;
    uint8_t ucMonth;
    uint8_t ucDay;
    uint8_t ucHour;
    uint8_t ucMinute;
    uint32_t uiMsOfMinute;
    uint32_t uiUtcStatus;     // 0 INVALID, 1 VALID, 2 WARNING
};
#pragma pack(pop)
static_assert(sizeof(StTimeLogBody_t) == 44, "TIME body is 44 bytes");

// Builds the TIME (bBds false) or BDSTIME body from a solution set, the
// epoch header and the receiver's leap-second count.
void BuildTimeBody(bool bBds, const StPvtSolutionSet_t& set, const OEM4_BINARY_HEADER& hdr, int iLeapSeconds,
                   int iUtcReceived, StTimeLogBody_t* pstOut);

int Log_TIMEB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*);
int Log_TIMEA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*);
int Log_BDSTIMEB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*);
int Log_BDSTIMEA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*);
int Log_ClkDtA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*);
int Log_PPSDebugMsg(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t*);

#endif // ZOL_LOGS_SOLUTION_TIME_TIMELOGS_H
