// Command handlers: serial port, receive mode, pass-through and raw-send commands.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_serial.h"

#include "cmd/cmd_standin.h"

int CP_SERIALCONFIG(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SERIALCONFIG", pszResponse);
}

int CP_COM(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_COM", pszResponse);
}

int CP_COM_RXMODE(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_COM_RXMODE", pszResponse);
}

int CP_PASSBY(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_PASSBY", pszResponse);
}

int CP_DPASSBY(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_DPASSBY", pszResponse);
}

int CP_SENDHEX(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_SENDHEX", pszResponse);
}

