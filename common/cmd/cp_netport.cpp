// Command handlers: network port and upload commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_netport.h"

#include "cmd/cmd_standin.h"

int CP_CONFIG_NETPORT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_NETPORT", pszResponse);
}

int CP_BROADCASTIPCONF(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_BROADCASTIPCONF", pszResponse);
}

int CP_NETUPLOAD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_NETUPLOAD", pszResponse);
}

int CP_CONFIG_FTP(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_FTP", pszResponse);
}

