// Command handlers: network port and upload commands (ICOM ports, broadcast address, upload, FTP).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

// Payload of CONFIG ICOM1 to ICOM3 (72 bytes; identifier 20026).
struct StNetPortCmd_t {
    char szDevice[32];     // upper-cased port name, e.g. "ICOM1"
    char szHost[32];       // IP address or domain name; empty when none
    uint32_t ulProtocol;   // 0 TCP, 1 UDP, 2 disabled
    uint32_t ulPort;
};
static_assert(sizeof(StNetPortCmd_t) == 72, "StNetPortCmd_t is 72 bytes");
static_assert(offsetof(StNetPortCmd_t, szHost) == 32, "layout");
static_assert(offsetof(StNetPortCmd_t, ulProtocol) == 64, "layout");
static_assert(offsetof(StNetPortCmd_t, ulPort) == 68, "layout");

// Payload of BROADCASTIPCONF (40 bytes; identifier 1006).
struct StBroadcastIpCmd_t {
    char szAddress[32];
    uint32_t ulPort;       // 40000 to 50000
    uint32_t ulMode;       // 1 to 3
};
static_assert(sizeof(StBroadcastIpCmd_t) == 40, "StBroadcastIpCmd_t is 40 bytes");

// Payload of NETUPLOAD (8 bytes; identifier 1014).
struct StNetUploadCmd_t {
    uint32_t ulPeriod_ms;
    uint32_t ulInterval_s;   // 180 to 86400
};
static_assert(sizeof(StNetUploadCmd_t) == 8, "StNetUploadCmd_t is 8 bytes");

// Payload of CONFIG FTP (260 bytes; identifier 20032).
struct StFtpConfigCmd_t {
    char szServer[64];          // IP address or name, or "DISABLE"
    char szUser[32];
    char szPassword[32];
    uint32_t ulSplitTime_min;   // 1 to 1440
    char szFirmwarePath[64];
    char szResultPath[64];
};
static_assert(sizeof(StFtpConfigCmd_t) == 260, "StFtpConfigCmd_t is 260 bytes");
static_assert(offsetof(StFtpConfigCmd_t, szUser) == 64, "layout");
static_assert(offsetof(StFtpConfigCmd_t, szPassword) == 96, "layout");
static_assert(offsetof(StFtpConfigCmd_t, ulSplitTime_min) == 128, "layout");
static_assert(offsetof(StFtpConfigCmd_t, szFirmwarePath) == 132, "layout");
static_assert(offsetof(StFtpConfigCmd_t, szResultPath) == 196, "layout");

// 0 when the text is four non-empty groups of decimal digits separated by
// '.', each below 256 (leading zeros allowed); -1 otherwise.
int IsValidIPAddr(const char* pszText);
// 1 when the text is a host name under a known top-level domain, else 0:
// at most 253 characters, no leading or trailing '.', two or more labels of 1
// to 63 letters, digits and '-' ('-' neither first nor last), the last label
// equal (in any case) to a name of the top-level-domain list.
int IsValidDomainName(const char* pszText);
// 1 when the text is an upload period: "0.5", "0.2", "0.1" or "0.05", or a
// whole number of seconds written as digits with at most ".0" behind them;
// else 0.
int NetUploadCheckPeriod(const char* pszText);

// The top-level domains, one '|'-separated text ("|aaa|aarp|...|zw|"),
// lower case, internationalised names in their ASCII (xn--) form.
extern const char g_szTopLevelDomains[];

int CP_CONFIG_NETPORT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BROADCASTIPCONF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_NETUPLOAD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_FTP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Exported handler bound to no command name: [device] protocol of
// "|TCP|0|UDP|1|MAX|2|" [host] port into the same 72-byte payload.
int CP_NETPORTCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
