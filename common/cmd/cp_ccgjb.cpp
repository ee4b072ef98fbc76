// Command handlers: cc and gjb protocol commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_ccgjb.h"

#include "cmd/cmd_standin.h"

int CP_GJB_MSS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_MSS", pszResponse);
}

int CP_CC_SIR(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CC_SIR", pszResponse);
}

int CP_CC_RMO(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CC_RMO", pszResponse);
}

int CP_CC_POO(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CC_POO", pszResponse);
}

int CP_CC_PRD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CC_PRD", pszResponse);
}

int CP_CC_BMI(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CC_BMI", pszResponse);
}

int CP_GJB_PRD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_PRD", pszResponse);
}

int CP_GJB_RMO(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_RMO", pszResponse);
}

int CP_GJB_COM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GJB_COM", pszResponse);
}

