// Command handlers: network, ntrip and service configuration commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_network.h"

#include "cmd/cmd_standin.h"

int CP_CONFIG_NTRIP_SERVER(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_NTRIP_SERVER", pszResponse);
}

int CP_CONFIG_NTRIP_CLIENT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_NTRIP_CLIENT", pszResponse);
}

int CP_QXWZCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_QXWZCONFIG", pszResponse);
}

int CP_CONFIG_NET(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_NET", pszResponse);
}

int CP_DATASERVERCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DATASERVERCONFIG", pszResponse);
}

int CP_PASSWD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PASSWD", pszResponse);
}

