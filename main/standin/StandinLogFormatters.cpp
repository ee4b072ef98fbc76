// The formatter of a registered log that has nothing to send (AHGH).
#include "main/standin/StandinLogFormatters.h"

#include <cstring>

#include "osal/osal.h"

int StandinLog_Record(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry)
{
    // A length of 0 is accepted. Neither the record nor the output length is touched, so a caller
    // must go by the result 1.
    if (data == nullptr || length < 0 || port == nullptr || outLen == nullptr || entry == nullptr) return 2;
    (void)out;
    return 1;
}

bool IsStandinLogHandler(ZolLogHandler_t handler)
{
    return handler == StandinLog_Record;
}

int ReportStandinLogRequest(const LogRequestTable& registry, uint32_t msgId)
{
    // The first entry with this identifier decides; a log with a real formatter, or an identifier
    // that is not registered, gives 0.
    for (int i = 0; i < registry.GetLogCount(); ++i) {
        const StLogTypeEntry_t* e = registry.GetEntry(i);
        if (e == nullptr || e->uiMsgId != msgId) continue;
        if (!IsStandinLogHandler(e->pfnHandler)) return 0;
        // One byte more than the field, so that a name filling the whole field still ends in the
        // zero that %s needs.
        char szName[sizeof(e->szName) + 1];
        memcpy(szName, e->szName, sizeof(e->szName));
        szName[sizeof(e->szName)] = '\0';
        vl_SysLog(4, "log %s not built\r\n", szName);
        return 1;
    }
    return 0;
}
