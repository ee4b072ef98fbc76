// Command handlers: satellite selection commands (masks, lock-out, channel assignment, RTK elevation mask).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

// Signal bits: one bit per signal in the order of the signal-name list (GPS L1
// bit 0 ... QZSS L5 bit 22).
constexpr int MASK_SIGNAL_COUNT = 23;
constexpr uint32_t MASK_ALL_SIGNALS = 0x7FFFFF;

// Payload of MASK and UNMASK (392 bytes, little-endian; identifier 5).
struct StMaskCmd_t {
    uint32_t ulMaskedOut;                          // signals masked out
    uint32_t ulElevSignals;                        // signals with an elevation mask
    float afElevMask_deg[MASK_SIGNAL_COUNT];       // elevation mask per signal
    uint32_t ulCn0Signals;                         // signals with a carrier-to-noise mask
    float afCn0Mask[MASK_SIGNAL_COUNT];            // carrier-to-noise mask per signal
    uint32_t ulUnmasked;                           // signals unmasked
    uint32_t ulElevRemoved;                        // signals whose elevation mask is removed
    float afElevRemoved_deg[MASK_SIGNAL_COUNT];    // -90.0 for a removed elevation mask
    uint32_t ulCn0Removed;                         // signals whose carrier-to-noise mask is removed
    float afCn0Removed[MASK_SIGNAL_COUNT];         // -90.0 for a removed carrier-to-noise mask
};
static_assert(sizeof(StMaskCmd_t) == 392, "StMaskCmd_t is 392 bytes");
static_assert(offsetof(StMaskCmd_t, afElevMask_deg) == 8, "layout");
static_assert(offsetof(StMaskCmd_t, ulCn0Signals) == 100, "layout");
static_assert(offsetof(StMaskCmd_t, afCn0Mask) == 104, "layout");
static_assert(offsetof(StMaskCmd_t, ulUnmasked) == 196, "layout");
static_assert(offsetof(StMaskCmd_t, ulElevRemoved) == 200, "layout");
static_assert(offsetof(StMaskCmd_t, afElevRemoved_deg) == 204, "layout");
static_assert(offsetof(StMaskCmd_t, ulCn0Removed) == 296, "layout");
static_assert(offsetof(StMaskCmd_t, afCn0Removed) == 300, "layout");

// Lock-out state (231 bytes, packed). The device that applies lock-outs
// (ZOLMain) keeps the one state; the command handlers send only the change
// in this layout (identifiers 137 LOCKOUT and 138 UNLOCKOUT: the satellite,
// 60001 LOCKOUTSYSTEM and 60007 UNLOCKOUTSYSTEM: the system byte, 60006
// UNLOCKOUTALL: nothing), so that a command typed on one port never undoes
// another port's.
constexpr int LOCKOUT_SAT_COUNT = 224;  // satellite indexes 0 to 223 (BDS up to 63)
#pragma pack(push, 1)
struct StLockoutInfo_t {
    uint8_t ucActive;                        // 1 while any system or satellite is locked out
    uint8_t ucGps;                           // whole systems locked out
    uint8_t ucBds;
    uint8_t ucGlonass;
    uint8_t ucGalileo;
    uint16_t usSatCount;                     // single satellites locked out (unaligned)
    uint8_t aucSat[LOCKOUT_SAT_COUNT];       // by satellite index: 1 locked out
};
#pragma pack(pop)
static_assert(sizeof(StLockoutInfo_t) == 231, "StLockoutInfo_t is 231 bytes");
static_assert(offsetof(StLockoutInfo_t, usSatCount) == 5, "layout");
static_assert(offsetof(StLockoutInfo_t, aucSat) == 7, "layout");

enum : uint32_t {
    LOCKOUT_CMD_SAT = 137,
    LOCKOUT_CMD_UNSAT = 138,
    LOCKOUT_CMD_SYSTEM = 60001,
    LOCKOUT_CMD_ALL_OFF = 60006,
    LOCKOUT_CMD_UNSYSTEM = 60007,
};

// Applies the change record of a lock-out command to `state`. 0 applied;
// 1 the change undid nothing (a satellite or system that was not locked
// out; `state` unchanged); 2 not a lock-out command.
int ApplyLockoutChange(StLockoutInfo_t* state, uint32_t cmdId, const StLockoutInfo_t& change);

// Payload of ASSIGN and ASSIGNALL (20 bytes; identifiers 27, 28).
struct StAssignCmd_t {
    uint32_t ulChannelOrSystem;  // ASSIGN: channel; ASSIGNALL: 0 GPS, 2 BDS, 3 Galileo, 4 GLONASS, 5 SBAS
    uint32_t ulState;            // 0 IDLE, 1 ACTIVE, 2 AUTO
    uint32_t ulSatellite;
    int32_t lDoppler_Hz;
    uint32_t ulDopplerWindow_Hz;
};
static_assert(sizeof(StAssignCmd_t) == 20, "StAssignCmd_t is 20 bytes");

// Payload of RTKELEVMASK (8 bytes; identifier 60004).
struct StRtkElevMaskCmd_t {
    uint32_t ulMode;      // 0 AUTO, 1 USER
    float fAngle_deg;
};
static_assert(sizeof(StRtkElevMaskCmd_t) == 8, "StRtkElevMaskCmd_t is 8 bytes");

// Payload of the elevation cut-off handlers (8 bytes): angle and system.
struct StEcutoffCmd_t {
    float fAngle_deg;
    uint32_t ulSystem;
};
static_assert(sizeof(StEcutoffCmd_t) == 8, "StEcutoffCmd_t is 8 bytes");

// Signal bits of a signal or system name (upper-cased copy looked up in the
// signal-name list); 0 for an unknown or empty name.
uint32_t GetFreqType(const char* pszName);
// 0 when the text is no number; 1 when its value is a satellite index (1 to
// 61, 75 to 110, 120 to 138, 161 to 223); -1 otherwise.
int CheckPrnIfNormal(const char* pszText);
// 0 for a non-number. With flag bit 0x10 the number must belong to the
// system: 0 GPS 0 to 37, 2 BDS 161 to 223, 3 Galileo 75 to 110, 4 GLONASS 38
// to 61, 5 SBAS 120 to 138 (1, else 0). Without it: CheckPrnIfNormal.
int CheckPrnBySystem(const char* pszText, int iSystem, int iFlags);

int CP_MASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNMASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_LOCKOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNLOCKOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNLOCKOUTALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_LOCKOUTSYSTEM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNLOCKOUTSYSTEM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ASSIGN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ASSIGNALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKELEVMASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Exported handlers bound to no command name.
int CP_UNASSIGN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNASSIGNALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BD2ECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GLOECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
