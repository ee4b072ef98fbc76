/*
 * Answers for a handler with a fixed message, or reports a parameter error when there is no
 * response buffer.
 */
#include "cmd/cmd_standin.h"

#include <cstdio>

#include "parser/CmdTypes.h"

int CmdStandIn(const char* pszHandler, char* pszResponse)
{
    if (pszResponse == nullptr)
        return CMD_RESULT_PARAMETER;
    std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "%s not available yet",
                  pszHandler != nullptr ? pszHandler : "handler");
    return CMD_RESULT_NOT_SUPPORTED;
}
