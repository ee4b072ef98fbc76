// Answer of a command handler that is not built yet.
#pragma once

// Writes "<handler> not available yet" into the response and returns
// CMD_RESULT_NOT_SUPPORTED; sends no payload. CMD_RESULT_PARAMETER for a null
// response buffer.
int CmdStandIn(const char* pszHandler, char* pszResponse);
