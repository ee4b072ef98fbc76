// Command handlers: correction and engine setting commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_correction.h"

#include "cmd/cmd_standin.h"

int CP_SBASCONTROL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SBASCONTROL", pszResponse);
}

int CP_SBASTIMEOUT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SBASTIMEOUT", pszResponse);
}

int CP_RTKTIMEOUT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKTIMEOUT", pszResponse);
}

int CP_DGPSTIMEOUT(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DGPSTIMEOUT", pszResponse);
}

int CP_RTKRELIABILITY(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKRELIABILITY", pszResponse);
}

int CP_RTKNETWORK(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKNETWORK", pszResponse);
}

int CP_ADRMSADJUST(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ADRMSADJUST", pszResponse);
}

int CP_DIFFSATCONTROL(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DIFFSATCONTROL", pszResponse);
}

int CP_PSRDIFFSOURCE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PSRDIFFSOURCE", pszResponse);
}

int CP_CONFIG_MSM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_MSM", pszResponse);
}

int CP_SETL2PL2CBIAS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SETL2PL2CBIAS", pszResponse);
}

int CP_UNDULATION(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_UNDULATION", pszResponse);
}

int CP_CONFIG_SIMUMODE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_SIMUMODE", pszResponse);
}

int CP_CONFIG_L1MASTER(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_L1MASTER", pszResponse);
}

int CP_CONFIG_BD3(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_BD3", pszResponse);
}

int CP_CONFIG_NMEATYPE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CONFIG_NMEATYPE", pszResponse);
}

int CP_ODOCOMMAND(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ODOCOMMAND", pszResponse);
}

