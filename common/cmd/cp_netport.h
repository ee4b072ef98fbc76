// Command handlers: network port and upload commands (ICOM ports, broadcast address, upload, FTP).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include "parser/CmdTypes.h"

int CP_CONFIG_NETPORT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BROADCASTIPCONF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_NETUPLOAD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_FTP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
