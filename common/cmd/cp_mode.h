// Command handlers: mode command (MODE and the bare CONFIG).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include "parser/CmdTypes.h"

int CP_MODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
