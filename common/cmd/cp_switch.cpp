// Command handlers: keyword and switch setting commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_switch.h"

#include "cmd/cmd_standin.h"

int CP_HEADINGMODE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_HEADINGMODE", pszResponse);
}

int CP_HEADING(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_HEADING", pszResponse);
}

int CP_MOVINGBASESTATION(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_MOVINGBASESTATION", pszResponse);
}

int CP_DBGRECORD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DBGRECORD", pszResponse);
}

int CP_PSRSMOOTH(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PSRSMOOTH", pszResponse);
}

int CP_REFAUTOSETUP(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_REFAUTOSETUP", pszResponse);
}

int CP_BBDEBUG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_BBDEBUG", pszResponse);
}

int CP_ANTENNAPOWER(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_ANTENNAPOWER", pszResponse);
}

int CP_CLOCKSWITCH(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_CLOCKSWITCH", pszResponse);
}

int CP_RTKCOMMAND(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKCOMMAND", pszResponse);
}

int CP_RTKDYNAMICS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_RTKDYNAMICS", pszResponse);
}

int CP_DATUM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DATUM", pszResponse);
}

int CP_NMEATALKER(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_NMEATALKER", pszResponse);
}

int CP_TIMEREF(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_TIMEREF", pszResponse);
}

int CP_FRESET(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_FRESET", pszResponse);
}

int CP_DYNAMICS(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DYNAMICS", pszResponse);
}

int CP_TDIF(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_TDIF", pszResponse);
}

int CP_IONOTROPCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_IONOTROPCONFIG", pszResponse);
}

int CP_SETPVTCMD(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SETPVTCMD", pszResponse);
}

int CP_GPSTRACKING(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_GPSTRACKING", pszResponse);
}

