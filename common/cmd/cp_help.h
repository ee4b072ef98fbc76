// Help formatter over the help texts of the command hash table. No command
// row names it; a build that offers help binds it to a command of its choice.
#pragma once

#include "common/parser/CmdTypes.h"

// Empty parameter: usage hint, result 8. Otherwise the upper-cased parameter
// is looked up as a command name: not found "can not find help information
// for %s" (3); no help texts "No help information for %s" (8); else
// "  name syntax,Description:...,Example: ..." (8). Null arguments: 2.
int CP_HELP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
            const char* pszLine);
