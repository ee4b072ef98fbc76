// The formatter of a registered log that has nothing to send. Only AHGH
// uses it: nothing fills its record and the command parser refuses a
// request for it. Should a request for such a log reach the registry all
// the same, it is kept, leaves one system-log line ("log X not built") and
// nothing is ever sent for it.
#ifndef ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H
#define ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H

#include "main/base/registry/LogRequestTable.h"

// Sends nothing: 1, or 2 on a bad argument.
int StandinLog_Record(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry);

// True for the handlers above.
bool IsStandinLogHandler(ZolLogHandler_t handler);

// Writes "log NAME not built" to the system log when the log with this
// identifier is registered with a stand-in formatter; 1 when it wrote it.
int ReportStandinLogRequest(const LogRequestTable& registry, uint32_t msgId);

#endif // ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H
