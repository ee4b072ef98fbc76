// Network and device configuration logs: the Ethernet configuration and
// status of the Ethernet device, the data-server and upload settings of the
// local recorder (the texts those devices save; ZOLMain prints them as they
// are, with the login password shown as "****"), and the name of the port
// that receives the log. The binary forms carry nothing.
#ifndef ZOL_LOGS_SETTINGS_NETCONFIGLOGS_H
#define ZOL_LOGS_SETTINGS_NETCONFIGLOGS_H

#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_NETCONFIGB 2002
#define ZOL_LOG_NETCONFIGA 11543
#define ZOL_LOG_NETSTATUSB 2014
#define ZOL_LOG_NETSTATUSA 11547
#define ZOL_LOG_DATASERVERCONFIGB 2006
#define ZOL_LOG_DATASERVERCONFIGA 11437
#define ZOL_LOG_NETUPLOADB 2003
#define ZOL_LOG_NETUPLOADA 11549
#define ZOL_LOG_DEVICENAMEB 7014
#define ZOL_LOG_DEVICENAMEA 11438

#define ZOL_NETLOG_HANDLER(name)                                                                                   \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_NETLOG_HANDLER(Log_NETCONFIGB);
ZOL_NETLOG_HANDLER(Log_NETCONFIGA);
ZOL_NETLOG_HANDLER(Log_NETSTATUSB);
ZOL_NETLOG_HANDLER(Log_NETSTATUSA);
ZOL_NETLOG_HANDLER(Log_DATASERVERCONFIGB);
ZOL_NETLOG_HANDLER(Log_DATASERVERCONFIGA);
ZOL_NETLOG_HANDLER(Log_NETUPLOADB);
ZOL_NETLOG_HANDLER(Log_NETUPLOADA);
ZOL_NETLOG_HANDLER(Log_DEVICENAMEB);
ZOL_NETLOG_HANDLER(Log_DEVICENAMEA);

// Handler that writes nothing and still reports an output (the binary
// forms of the text-only settings logs).
ZOL_NETLOG_HANDLER(Log_EmptyOutput);

// The handler arguments a settings log can write with: record, port, out
// and a count within the output area.
bool SettingLogUsable(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen);

// A device's saved text "<root>/<device>/<device>_<file>" (at most size - 1
// characters) as the body of the "#NAME" log `name`, passwords masked and
// `skip` leading characters left out. Without the file the body is
// `fallback`, or nothing is appended when that is null. Always 0.
int SavedTextLog(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const char* name,
                 const char* device, const char* file, int size, int skip, const char* fallback);

#endif // ZOL_LOGS_SETTINGS_NETCONFIGLOGS_H
