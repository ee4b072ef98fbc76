// Command handlers: cc and gjb protocol commands (the second command dialect).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include "parser/CmdTypes.h"

int CP_GJB_MSS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_SIR(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_POO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_BMI(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_COM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
