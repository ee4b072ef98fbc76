// Command handlers: correction and engine setting commands (SBAS, time-outs, reliability, network RTK and small switches).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

// Payload of CONFIG SBAS (16 bytes; identifier 652).
struct StSbasControlCmd_t {
    uint32_t ulEnable;     // 0 DISABLE, 1 ENABLE
    uint32_t ulSystem;     // 0 NONE, 1 AUTO, 2 ANY, 3 WAAS, 4 EGNOS, 5 MSAS, 6 GAGAN, 7 QZSS, 8 SDCM
    uint32_t ulSatellite;  // 120 to 141, 183 to 187, or 0 for none in particular
    uint32_t ulMode;       // 0 NONE, 1 ZEROTOTWO, 2 IGNOREZERO
};
static_assert(sizeof(StSbasControlCmd_t) == 16, "StSbasControlCmd_t is 16 bytes");

// Payload of CONFIG SBAS TIMEOUT (20 bytes, packed; identifier 20004).
#pragma pack(push, 1)
struct StSbasTimeoutCmd_t {
    uint32_t ulMode;        // 1 AUTO, 2 SET
    double dDelay_s;        // 180.0 unless SET gives a delay
    uint8_t aucReserved[8];
};
#pragma pack(pop)
static_assert(sizeof(StSbasTimeoutCmd_t) == 20, "StSbasTimeoutCmd_t is 20 bytes");
static_assert(offsetof(StSbasTimeoutCmd_t, dDelay_s) == 4, "layout");

// Payload of RTKNETWORK (8 bytes; identifier 951).
struct StRtkNetworkCmd_t {
    uint32_t ulMode;           // 0 DISABLE, 1 VRS, 2 IMAX
    uint32_t ulTimeConstant;   // 1 to 10, 0 when not given
};
static_assert(sizeof(StRtkNetworkCmd_t) == 8, "StRtkNetworkCmd_t is 8 bytes");

// Payload of ADRMSADJUST (5 bytes; identifier 1010).
struct StAdrmsAdjustCmd_t {
    uint8_t ucTag;             // 0x14
    uint8_t ucValue;           // 0 to 2
    uint8_t aucReserved[3];
};
static_assert(sizeof(StAdrmsAdjustCmd_t) == 5, "StAdrmsAdjustCmd_t is 5 bytes");

// Payload of UNDULATION and CONFIG UNDULATION (8 bytes; identifier 214).
struct StUndulationCmd_t {
    uint32_t ulKind;           // 0 AUTO, 1 a given value
    float fUndulation_m;       // 0 for AUTO
};
static_assert(sizeof(StUndulationCmd_t) == 8, "StUndulationCmd_t is 8 bytes");

constexpr int PSRDIFFSOURCE_PAYLOAD_SIZE = 9;  // all zero

int CP_SBASCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SBASTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DGPSTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKRELIABILITY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_RTKNETWORK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ADRMSADJUST(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DIFFSATCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PSRDIFFSOURCE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_MSM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETL2PL2CBIAS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNDULATION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_SIMUMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_L1MASTER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_BD3(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_NMEATYPE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ODOCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Exported handlers bound to no command name.
// System of "|GPS|0|GLO|1|BDS|2|GAL|3|" and an offset 0 to 1000: 8 bytes
// (u32 system, u32 offset).
int CP_PRNOFFSETCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// Returns 0 without reading its parameters or writing a payload.
int CP_REFSTATIONID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
