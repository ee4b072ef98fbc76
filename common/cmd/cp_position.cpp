// Command handlers: position, antenna and base-station setting commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_position.h"

#include "cmd/cmd_standin.h"

int CP_FIX(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_FIX", pszResponse);
}

int CP_ARTKMODE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ARTKMODE", pszResponse);
}

int CP_XYZPOSITION(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_XYZPOSITION", pszResponse);
}

int CP_ANTENNADELTAHEN(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ANTENNADELTAHEN", pszResponse);
}

int CP_HEADINGOFFSET(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_HEADINGOFFSET", pszResponse);
}

int CP_POSAVE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_POSAVE", pszResponse);
}

int CP_BASEANTENNAMODEL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_BASEANTENNAMODEL", pszResponse);
}

int CP_DGPSTXID(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DGPSTXID", pszResponse);
}

int CP_SETROVERID(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SETROVERID", pszResponse);
}

int CP_PSRBIAS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PSRBIAS", pszResponse);
}

