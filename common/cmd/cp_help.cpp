/*
 * Answers a help request for one command name: the parameter is copied, upper-cased and looked up
 * in HashList_CmdName, and the row found there supplies the texts. No payload is written, so the
 * response text and the result code are all that a caller gets.
 */
#include "common/cmd/cp_help.h"

#include <cstdio>
#include <cstring>

#include "common/parser/CmdFields.h"
#include "common/parser/CmdHash.h"

int CP_HELP(const char* pszParam, char* pszResponse, void*, int*, int, const char*)
{
    if (pszParam == nullptr || pszResponse == nullptr)
        return CMD_RESULT_PARAMETER;

    char szName[CMD_LINE_SIZE];
    libc_strcpy_IS_WM_n(szName, pszParam, sizeof(szName));
    if (szName[0] == '\0') {
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "show help infomation.just like input \"%s\"",
                      "help gngga");
        return CMD_RESULT_HELP;
    }
    libc_strupr(szName);

    int iSlot = -1;
    int iId = -1;
    if (!HashSearch_FuncPt(szName, HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, &iId, &iSlot)) {
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "can not find help information for %s", szName);
        return CMD_RESULT_GRAMMAR;
    }
    const tagFuncPt_t& stRow = HashList_CmdName[iSlot];
    // One filled text is enough for the full reply; the short answer needs all three to be null or
    // empty.
    auto empty = [](const char* s) { return s == nullptr || s[0] == '\0'; };
    if (empty(stRow.pszSyntax) && empty(stRow.pszExample) && empty(stRow.pszDescription)) {
        std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "No help information for %s", szName);
        return CMD_RESULT_HELP;
    }
    // A null pointer must not reach %s, so a missing text prints as nothing.
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "  %s %s,Description:%s, Example: %s", stRow.pszName,
                  text(stRow.pszSyntax), text(stRow.pszDescription), text(stRow.pszExample));
    return CMD_RESULT_HELP;
}
