// Command handlers: satellite selection commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_satellite.h"

#include "cmd/cmd_standin.h"

int CP_MASK(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_MASK", pszResponse);
}

int CP_UNMASK(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNMASK", pszResponse);
}

int CP_LOCKOUT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_LOCKOUT", pszResponse);
}

int CP_UNLOCKOUT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNLOCKOUT", pszResponse);
}

int CP_UNLOCKOUTALL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNLOCKOUTALL", pszResponse);
}

int CP_LOCKOUTSYSTEM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_LOCKOUTSYSTEM", pszResponse);
}

int CP_UNLOCKOUTSYSTEM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNLOCKOUTSYSTEM", pszResponse);
}

int CP_ASSIGN(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ASSIGN", pszResponse);
}

int CP_ASSIGNALL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ASSIGNALL", pszResponse);
}

int CP_RTKELEVMASK(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKELEVMASK", pszResponse);
}

