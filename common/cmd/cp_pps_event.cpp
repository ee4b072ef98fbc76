// Command handlers: pps and event commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_pps_event.h"

#include "cmd/cmd_standin.h"

int CP_PPSCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PPSCONFIG", pszResponse);
}

int CP_PPSCONFIG1(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PPSCONFIG1", pszResponse);
}

int CP_PPSDYNAMIC(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PPSDYNAMIC", pszResponse);
}

int CP_EVENT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_EVENT", pszResponse);
}

int CP_CVT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CVT", pszResponse);
}

