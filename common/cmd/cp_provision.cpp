// Command handlers: output-encryption provisioning command.
//
// Stand-ins until the real handlers are written: each one refuses the line
// with "not available yet" and sends nothing.
#include "cmd/cp_provision.h"

#include "cmd/cmd_standin.h"

int CP_TEV(const char*, char* pszResponse, void*, int*, int, const char*)
{
    return CmdStandIn("CP_TEV", pszResponse);
}

