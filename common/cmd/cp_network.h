// Command handlers: network, ntrip and service configuration commands (NTRIP ports, correction service account, Ethernet, data server, password).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

#pragma pack(push, 1)

// Payload of CONFIG NCOM1..NCOM3 and CONFIG NCOM20 (949 bytes). The parser
// routes it to the port named at byte 1.
struct StNtripConfig_t {
    uint8_t ucMode;               // 0 disabled, 1 NTRIP server, 2 NTRIP client
    char    szPort[32];           // "NCOM1".."NCOM5", "NCOM20"
    char    szCaster[128];        // host name or dotted IPv4 address
    int32_t lCasterPort;          // not aligned
    uint8_t aucZero[388];
    char    szUser[128];          // client only
    char    szPassword[128];
    char    szMountPoint[128];
    uint8_t ucThree;              // always 3
    uint8_t aucReserved[11];
};
static_assert(sizeof(StNtripConfig_t) == 949, "StNtripConfig_t is 949 bytes");
static_assert(offsetof(StNtripConfig_t, szPort) == 1, "port name at 1");
static_assert(offsetof(StNtripConfig_t, szCaster) == 33, "caster at 33");
static_assert(offsetof(StNtripConfig_t, lCasterPort) == 161, "caster port at 161");
static_assert(offsetof(StNtripConfig_t, szUser) == 553, "user at 553");
static_assert(offsetof(StNtripConfig_t, szPassword) == 681, "password at 681");
static_assert(offsetof(StNtripConfig_t, szMountPoint) == 809, "mount point at 809");
static_assert(offsetof(StNtripConfig_t, ucThree) == 937, "constant 3 at 937");

// Payload of QXWZCONFIG (256 bytes).
struct StQxwzConfig_t {
    char szPort[32];
    char szAppKey[32];      // "DISABLED" in the disabling form
    char szAppSecret[128];
    char szDeviceId[32];
    char szDeviceType[32];
};
static_assert(sizeof(StQxwzConfig_t) == 256, "StQxwzConfig_t is 256 bytes");
static_assert(offsetof(StQxwzConfig_t, szAppKey) == 32, "key at 32");
static_assert(offsetof(StQxwzConfig_t, szAppSecret) == 64, "secret at 64");
static_assert(offsetof(StQxwzConfig_t, szDeviceId) == 192, "device id at 192");
static_assert(offsetof(StQxwzConfig_t, szDeviceType) == 224, "device type at 224");

// Payload of CONFIG ETH1 (196 bytes); CP_NETCONFIG fills the same layout
// with the server address in the DNS field.
struct StEthConfig_t {
    uint32_t ulMode;        // 0 DHCP, 1 BOOTP (CP_NETCONFIG only), 2 static, 3 disabled
    char     szAddress[32];
    char     szDns[32];
    char     szGateway[32];
    char     szNetMask[32];
    char     szHostName[32];
    char     szDevice[32];
};
static_assert(sizeof(StEthConfig_t) == 196, "StEthConfig_t is 196 bytes");
static_assert(offsetof(StEthConfig_t, szAddress) == 4, "address at 4");
static_assert(offsetof(StEthConfig_t, szDns) == 36, "dns at 36");
static_assert(offsetof(StEthConfig_t, szGateway) == 68, "gateway at 68");
static_assert(offsetof(StEthConfig_t, szNetMask) == 100, "mask at 100");
static_assert(offsetof(StEthConfig_t, szHostName) == 132, "host name at 132");
static_assert(offsetof(StEthConfig_t, szDevice) == 164, "interface at 164");

// Payload of DATASERVERCONFIG (160 bytes). A text that fills its field has
// no terminator.
struct StDataServerConfig_t {
    char szProtocol[16];
    char szAddress[16];
    char szLogin[32];
    char szPassword[32];
    char szDirectory[64];
};
static_assert(sizeof(StDataServerConfig_t) == 160, "StDataServerConfig_t is 160 bytes");
static_assert(offsetof(StDataServerConfig_t, szAddress) == 16, "address at 16");
static_assert(offsetof(StDataServerConfig_t, szLogin) == 32, "login at 32");
static_assert(offsetof(StDataServerConfig_t, szPassword) == 64, "password at 64");
static_assert(offsetof(StDataServerConfig_t, szDirectory) == 96, "directory at 96");

#pragma pack(pop)

int CP_CONFIG_NTRIP_SERVER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_NTRIP_CLIENT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_QXWZCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_NET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DATASERVERCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// Reads the user and the three quoted passwords from the whole line (as
// typed, so quotes keep spaces and punctuation), falling back to the
// parameter text when no line is given, and calls vl_ChangePasswd.
int CP_PASSWD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// The form of a whole PASSWD line checked as CP_PASSWD checks it (user and
// three quoted passwords, the new one 6 to 16 letters or digits, twice), with
// no account changed: CMD_RESULT_OK, or CP_PASSWD's refusal and its text.
int CP_PASSWD_CheckForm(const char* pszLine, char* pszResponse);

// Exported forms without a command row:
// "NCOMn SERVER|CLIENT|DISABLED [V1 host:port mount [user] password]".
int CP_NTRIPCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
// "DHCP|BOOTP|DISABLE" or "STATIC client:server:gateway:mask:host:device".
int CP_NETCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
