// Building the hash tables from the static tables, and the command-name
// test of the input framers.
#include <cstring>
#include <mutex>
#include <string>

#include "common/cmd/cp_log.h"
#include "common/parser/CmdFields.h"
#include "common/parser/CmdHash.h"

namespace {

// Chooses the check by comparing function addresses; whatever is neither of the two named checks,
// null included, becomes the on-time check.
CmdHandler_t MapVmrCheck(CmdHandler_t check)
{
    if (check == logCheck_EphemSimilarly)
        return logCheck_BothOnchangedOntime;
    if (check == logCheck_ASynch)
        return logCheck_Onchanged;
    return logCheck_Ontime;
}

// Order decides who wins: an insertion whose hash is already present is refused, so the earlier
// row stays.
void BuildTables()
{
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        HashAdd_FuncPtconst(&row, HashList_LogMsg, HASH_LOGMSG_SLOTS);
    for (const tagFuncPt_t& row : g_astCmdNameTable)
        HashAdd_FuncPtconst(&row, HashList_CmdName, HASH_CMDNAME_SLOTS);
    // These rows come before the general log rows, so in HashList_astVmrLogMsg they keep their own
    // handler where a name occurs in both.
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable) {
        HashAdd_FuncPtconst(&row, HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS);
        tagFuncPt_t stCmd = row;
        stCmd.ulId = CMD_ID_LOG;
        stCmd.pfnHandler = CP_VMR_LOG;
        HashAdd_FuncPtconst(&stCmd, HashList_CmdName, HASH_CMDNAME_SLOTS);
    }
    for (const tagFuncPt_t& row : g_astLogMsgTable) {
        tagFuncPt_t stVmr = row;
        stVmr.pfnHandler = MapVmrCheck(row.pfnHandler);
        HashAdd_FuncPtconst(&stVmr, HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS);
        // Copied afresh from the row, since the command entry needs the log identifier and
        // CP_VMR_LOG instead of the mapped check. A log name that equals a real command does not
        // displace it, because the command rows went in first.
        tagFuncPt_t stCmd = row;
        stCmd.ulId = CMD_ID_LOG;
        stCmd.pfnHandler = CP_VMR_LOG;
        HashAdd_FuncPtconst(&stCmd, HashList_CmdName, HASH_CMDNAME_SLOTS);
    }
    for (const tagHashList_t& row : g_astDatumTable)
        HashAddItem(&row, HashList_Datum, HASH_DATUM_SLOTS);
    for (const tagHashList_t& row : g_astFreqTable)
        HashAddItem(&row, HashList_astFreq, HASH_FREQ_SLOTS);
    for (const tagHashList_t& row : g_astAlgGnssFreqTable)
        HashAddItem(&row, HashList_astAlgGnssFreq, HASH_ALGGNSSFREQ_SLOTS);
}

}  // namespace

int CommandParsingLists()
{
    // Built once: parsers on several threads read the tables without locks,
    // so they are never rewritten once a line may be parsed.
    static std::once_flag s_once;
    std::call_once(s_once, BuildTables);
    return 0;
}

int CheckCMD(const char* text)
{
    if (text == nullptr)
        return 0;
    CommandParsingLists();
    // The word is never longer than the text, so this size always suffices, terminator included.
    std::string strWord(std::strlen(text) + 1, '\0');
    cmmGetFirstWord(&strWord[0], text);
    // The hash is case-sensitive, so "unlog" and "UNLOG" would differ without this.
    libc_strupr(&strWord[0]);
    // An empty word, as from blank text or a leading comma, hashes to 0 and yields 0.
    return HashSearch_FuncPt(strWord.c_str(), HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, nullptr,
                             nullptr);
}

