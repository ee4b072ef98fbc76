// Command handlers: position, antenna and base-station setting commands (FIX, positions, antenna offsets, base-station settings).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include "parser/CmdTypes.h"

int CP_FIX(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ARTKMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_XYZPOSITION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ANTENNADELTAHEN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_HEADINGOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_POSAVE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BASEANTENNAMODEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DGPSTXID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETROVERID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PSRBIAS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
