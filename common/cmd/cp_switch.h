// Command handlers: keyword and switch setting commands (one-keyword switches and their relatives).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

// CONFIG IONOTROP (8 bytes).
struct StIonoTropConfig_t {
    // The same keyword has a different number in each field: NONE NONE is stored as 1 and 2, AUTO
    // AUTO as 16 and 32. A value must therefore not be copied from one field to the other.
    uint32_t ulIono;   // 1 NONE, 16 AUTO
    uint32_t ulTrop;   // 2 NONE, 32 AUTO
};
// Two 32-bit words and no padding. A field added here stops the build until the size is changed on
// purpose.
static_assert(sizeof(StIonoTropConfig_t) == 8, "StIonoTropConfig_t is 8 bytes");

// SETPVTCMD (16 bytes).
struct StSetPvtCmd_t {
    // Tells a value that was given as 0 from one that was not given. SIM and SBAS without LS make
    // 1 + 4 = 5.
    uint32_t ulMask;   // bit 0 SIM, bit 1 LS, bit 2 SBAS given
    // Signed, unlike the mask. A 0 here says nothing by itself; bit 0 of ulMask tells whether it
    // was given.
    int32_t  lSim;
    int32_t  lLs;
    int32_t  lSbas;
};
static_assert(sizeof(StSetPvtCmd_t) == 16, "StSetPvtCmd_t is 16 bytes");
// The size check alone would still pass if two members changed places; these offsets pin lSim and
// lSbas, which leaves bytes 8 to 11 for lLs.
static_assert(offsetof(StSetPvtCmd_t, lSim) == 4 && offsetof(StSetPvtCmd_t, lSbas) == 12, "layout");

// GPSTRACKING (12 bytes).
struct StGpsTrackingCmd_t {
    uint32_t ulFreq;       // 4 L2C, 5 L5
    // SET is 0, so a record that is only zero-filled reads as SET with an empty satellite mask.
    uint32_t ulOperation;  // 0 SET, 1 ADD, 2 SUB
    // PRN 1 is 0x1, PRN 3 is 0x4 and PRN 32 is 0x80000000. The word is full at 32, and PRN 0 has
    // no bit: n-1 would be a negative shift.
    uint32_t ulSatMask;    // bit n-1 for GPS PRN n
};
static_assert(sizeof(StGpsTrackingCmd_t) == 12, "StGpsTrackingCmd_t is 12 bytes");
// Swapping the mask with another word would keep the size at 12, so its place is checked
// separately.
static_assert(offsetof(StGpsTrackingCmd_t, ulSatMask) == 8, "mask at 8");

// CP_UNLOGALL (36 bytes).
struct StUnlogAllCmd_t {
    // Room for 31 characters and a terminating zero.
    char     szPort[32];
    uint32_t ulFlag;       // 1 TRUE, 0 FALSE
};
static_assert(sizeof(StUnlogAllCmd_t) == 36, "StUnlogAllCmd_t is 36 bytes");
// Resizing szPort would move the flag for whoever reads the record by offset.
static_assert(offsetof(StUnlogAllCmd_t, ulFlag) == 32, "flag at 32");

constexpr int FRESET_PAYLOAD_SIZE = 8;   // the value, then a zero word
// A byte offset, not a word index: 72 / 4 is word 18. The write ends at byte 76, so the output
// buffer must be at least that long.
constexpr int RTKQUALITY_WORD_OFFSET = 72;

// The signature shared by these handlers carries no capacity for pszResponse or pvOut. The caller
// must supply buffers large enough for the longest reply and record, and a handler can't check
// them.
int CP_HEADINGMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_HEADING(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_MOVINGBASESTATION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DBGRECORD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PSRSMOOTH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_REFAUTOSETUP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BBDEBUG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ANTENNAPOWER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CLOCKSWITCH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKDYNAMICS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DATUM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_NMEATALKER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_TIMEREF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_FRESET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DYNAMICS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_TDIF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_IONOTROPCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETPVTCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GPSTRACKING(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Exported forms without a command row.
int CP_HRTKMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SPEEDMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// Writes its value into the 32-bit word at byte 72 of the output buffer and
// sets no length.
int CP_RTKQUALITYLEVEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// [port] [TRUE|FALSE] into StUnlogAllCmd_t.
int CP_UNLOGALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
