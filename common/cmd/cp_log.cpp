// Command handlers: log requests and trigger checks.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_log.h"

#include "cmd/cmd_standin.h"

int CP_LOG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_LOG", pszResponse);
}

int CP_UNLOG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNLOG", pszResponse);
}

int CP_VMR_LOG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_VMR_LOG", pszResponse);
}

int logCheck_Synch(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_Synch", pszResponse);
}

int logCheck_Polled(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_Polled", pszResponse);
}

int logCheck_EphemSimilarly(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_EphemSimilarly", pszResponse);
}

int logCheck_ASynch(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_ASynch", pszResponse);
}

int logCheck_Ontime(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_Ontime", pszResponse);
}

int logCheck_Onchanged(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_Onchanged", pszResponse);
}

int logCheck_BothOnchangedOntime(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("logCheck_BothOnchangedOntime", pszResponse);
}

