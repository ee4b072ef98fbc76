// Command handlers: system and diagnostic commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_system.h"

#include "cmd/cmd_standin.h"

int CP_SAVECONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SAVECONFIG", pszResponse);
}

int CP_PDTINFO(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PDTINFO", pszResponse);
}

int CP_RESET(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RESET", pszResponse);
}

int CP_BBCMD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_BBCMD", pszResponse);
}

int CP_VLSHELL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_VLSHELL", pszResponse);
}

int CP_SEND(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SEND", pszResponse);
}

int CP_INNERCMD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_INNERCMD", pszResponse);
}

int CP_SETDEBUGLEVEL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SETDEBUGLEVEL", pszResponse);
}

int CP_BBDEBUGCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_BBDEBUGCONFIG", pszResponse);
}

int CP_EVTSHOWSTACK(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_EVTSHOWSTACK", pszResponse);
}

int CP_EVTCPUSPEED(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_EVTCPUSPEED", pszResponse);
}

int CP_EVTMEMORY(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_EVTMEMORY", pszResponse);
}

int CP_GJB_ZHS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_ZHS", pszResponse);
}

int CP_GJB_RIS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_RIS", pszResponse);
}

