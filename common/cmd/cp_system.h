// Command handlers: system and diagnostic commands (save, reset, baseband and shell pass-through, diagnostics).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

#pragma pack(push, 1)

struct StResetCmd_t {        // RESET, 8 bytes
    // CP_RESET leaves this at 0. It keeps the mask at byte 4.
    uint32_t ulZero;
    // 0 when RESET came without words or with a single number.
    uint32_t ulClearMask;    // RESET_* bits
};
static_assert(sizeof(StResetCmd_t) == 8, "StResetCmd_t is 8 bytes");

struct StSendCmd_t {         // SEND, 160 bytes
    // At most 31 characters; CP_SEND refuses a longer name instead of cutting it.
    char szPort[32];
    // At most 127 characters and a terminating zero. The two quotes are part of the count.
    char szMessage[128];     // with its double quotes
};
static_assert(sizeof(StSendCmd_t) == 160, "StSendCmd_t is 160 bytes");

// The sizes add up as 32 + 4 + 3 * 64 = 228.
struct StInnerCmd_t {        // INNERCMD, 228 bytes
    char     szDevice[32];   // as typed
    uint32_t ulCommand;      // 0 SWITCHCPUFREQ
    // The arguments are stored in upper case, unlike the device name, and each holds at most 63
    // characters.
    char     szArg1[64];
    char     szArg2[64];
    char     szArg3[64];
};
static_assert(sizeof(StInnerCmd_t) == 228, "StInnerCmd_t is 228 bytes");
static_assert(offsetof(StInnerCmd_t, szArg1) == 36, "first argument at 36");

// Single bytes, so a value above 255 would be cut. CP_BBDEBUGCONFIG checks the ranges before it
// fills the record.
struct StBbDebugConfig_t {   // BBDEBUGCONFIG, 3 bytes
    uint8_t ucMode;          // 1 NA, 2 NB, 3 NAB
    uint8_t ucValue1;        // 0..15
    uint8_t ucValue2;        // 1..20
};
static_assert(sizeof(StBbDebugConfig_t) == 3, "StBbDebugConfig_t is 3 bytes");

#pragma pack(pop)

// Clear-mask bits of RESET.
enum : uint32_t {
    // The systems keep one order, GPS, BDS, GAL, GLO, in each group of four bits: GPS is 0x1 for
    // ephemeris, 0x10 for almanac and 0x100 for ionosphere.
    RESET_GPSEPHEM = 0x1,
    RESET_BDSEPHEM = 0x2,
    RESET_GALEPHEM = 0x4,
    RESET_GLOEPHEM = 0x8,
    RESET_GPSALMANAC = 0x10,
    RESET_BDSALMANAC = 0x20,
    RESET_GALALMANAC = 0x40,
    RESET_GLOALMANAC = 0x80,
    RESET_GPSION = 0x100,
    RESET_BDSION = 0x200,
    RESET_GALION = 0x400,
    RESET_GLOION = 0x800,
    // The UTC group has three members and no GLONASS bit, so 0x8000 stays unused and
    // RESET_POSITION starts at 0x10000.
    RESET_GPSUTC = 0x1000,
    RESET_BDSUTC = 0x2000,
    RESET_GALUTC = 0x4000,
    RESET_POSITION = 0x10000,
    // Group values are written out, not built from the single bits: 1 + 2 + 4 + 8 = 0xF. A new
    // ephemeris bit must be added here as well.
    RESET_EPHEM = 0xF,
    RESET_ALMANAC = 0xF0,
    // 0xF00 for the four ionosphere bits plus 0x7000 for the three UTC bits.
    RESET_IONUTC = 0x7F00   // every ionosphere and UTC bit
};

constexpr int BBCMD_MAX_TEXT = 128;          // sentence without CR LF
// The largest payload among these commands, so the caller's output buffer must hold at least this
// much.
constexpr int VLSHELL_PAYLOAD_SIZE = 1024;
// Includes the terminating zero, so the text itself has at most 31 characters.
constexpr int EVTSHOWSTACK_PAYLOAD_SIZE = 32;
constexpr int CCRIS_PAYLOAD_SIZE = 4;

// A handler that refuses its input leaves the output buffer and length alone, so a caller should
// use them only after CMD_RESULT_OK.
int CP_SAVECONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PDTINFO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RESET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BBCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_VLSHELL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SEND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_INNERCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETDEBUGLEVEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BBDEBUGCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_EVTSHOWSTACK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_EVTCPUSPEED(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_EVTMEMORY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_ZHS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_RIS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
