// Command handlers: mode command.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_mode.h"

#include "cmd/cmd_standin.h"

int CP_MODE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_MODE", pszResponse);
}

int CP_CONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG", pszResponse);
}

