// Command handlers: pps and event commands (pulse-per-second outputs, event input, timing delays).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

// Payload of CONFIG PPS and CONFIG PPS1 (21 bytes, packed; identifiers 1011,
// 1018).
#pragma pack(push, 1)
struct StPpsConfigCmd_t {
    uint8_t ucForm;           // 1 output settings, 2 timing-signal selection
    uint8_t ucRefOrSystem;    // output: time reference 0 UTC ... 9 MMTGAL; selection: 0 GPS, 1 GLO, 2 GAL, 3 BDS
    uint8_t ucFlags;          // bit 0 enabled, bit 1 negative polarity, bit 2 ENABLE2
    uint8_t ucOutput;         // 1 for PPS1 in the full output form, else 0
    uint32_t ulWidth_us;      // pulse width
    int16_t sPeriod_ms;       // period
    int16_t sDelay1;          // first delay
    int32_t lDelay2;          // second delay
    uint32_t ulFreqCode;      // frequency-combination code (selection form)
    uint8_t ucReserved;
};
#pragma pack(pop)
static_assert(sizeof(StPpsConfigCmd_t) == 21, "StPpsConfigCmd_t is 21 bytes");
static_assert(offsetof(StPpsConfigCmd_t, ulWidth_us) == 4, "layout");
static_assert(offsetof(StPpsConfigCmd_t, sPeriod_ms) == 8, "layout");
static_assert(offsetof(StPpsConfigCmd_t, sDelay1) == 10, "layout");
static_assert(offsetof(StPpsConfigCmd_t, lDelay2) == 12, "layout");
static_assert(offsetof(StPpsConfigCmd_t, ulFreqCode) == 16, "layout");
static_assert(offsetof(StPpsConfigCmd_t, ucReserved) == 20, "layout");

enum {
    PPS_FLAG_ENABLED = 0x01,
    PPS_FLAG_NEGATIVE = 0x02,
    PPS_FLAG_ENABLE2 = 0x04
};

// Payload of CONFIG EVENT (12 bytes; identifier 128). Disabling sends zeros.
struct StEventConfigCmd_t {
    uint32_t ulEnabled;      // 0 or 1
    uint32_t ulPolarity;     // 0 POSITIVE, 1 NEGATIVE
    uint32_t ulTimeGuard;    // 2 to 3599999
};
static_assert(sizeof(StEventConfigCmd_t) == 12, "StEventConfigCmd_t is 12 bytes");

// Payload of CONFIG CVTS (12 bytes; identifier 20023), units of 0.1 ns.
struct StDelayCmd_t {
    uint32_t ulRfDelay;         // 0 to 5000
    uint32_t ulRxDelay1;        // 0 to 1000
    uint32_t ulRxDelay2;        // 0 to 1000
};
static_assert(sizeof(StDelayCmd_t) == 12, "StDelayCmd_t is 12 bytes");

// Frequency-combination code of a name (upper-cased lookup in the
// frequency-combination list); 0 when absent or empty.
uint32_t GetAlgGnssFreq(const char* pszName);
// 1 when the signal mask is not empty and belongs wholly to the system: 0 GPS
// (below 16), 1 GLONASS (0xC00), 2 Galileo (0x7000), 3 BDS (0x783F0), 5 QZSS
// (0x780000); else 0.
int CheckFreqIsMatchedSys(int iSystem, uint32_t ulMask);

int CP_PPSCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PPSCONFIG1(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PPSDYNAMIC(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_EVENT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CVT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Exported handler bound to no command name: PPS output with a period in
// seconds; fills a 21-byte record of its own ('!', 2, flags, width x 1000 at
// offset 4, period in ms at offset 8).
int CP_PPSCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
