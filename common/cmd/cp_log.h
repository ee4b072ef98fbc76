// Command handlers: log requests and trigger checks (LOG, UNLOG, UNLOGALL and the log names used as commands).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include "parser/CmdTypes.h"

int CP_LOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_UNLOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_VMR_LOG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Synch(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Polled(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_EphemSimilarly(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_ASynch(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Ontime(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_Onchanged(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int logCheck_BothOnchangedOntime(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
