// Receiver status logs of the timer module: version, receiver status, mode,
// log list, up-time, RTK time-out, antenna, rotation angles, time and clock
// switch. Each handler gets the module's product-information block
// (StProductInfo_t); several print settings of the environment instead.
#ifndef ZOL_LOGS_STATUS_STATUSLOGS_H
#define ZOL_LOGS_STATUS_STATUSLOGS_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

#define ZOL_STATUS_LOG(fn)                                                                                         \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t* entry);

ZOL_STATUS_LOG(Log_VERSIONB)
ZOL_STATUS_LOG(Log_VERSIONA)
ZOL_STATUS_LOG(Log_VERSION)
ZOL_STATUS_LOG(Log_RXSTATUSB)
ZOL_STATUS_LOG(Log_RXSTATUSA)
ZOL_STATUS_LOG(Log_RXSTATUS)
ZOL_STATUS_LOG(Log_MODE)
ZOL_STATUS_LOG(Log_LOGLISTB)
ZOL_STATUS_LOG(Log_LOGLISTA)
ZOL_STATUS_LOG(Log_LOGLIST)
ZOL_STATUS_LOG(Log_LISTLOG)
ZOL_STATUS_LOG(Log_UPTIME)
ZOL_STATUS_LOG(Log_RTKTIMEOUTB)
ZOL_STATUS_LOG(Log_RTKTIMEOUTA)
ZOL_STATUS_LOG(Log_ANTENNAB)
ZOL_STATUS_LOG(Log_ANTENNAA)
ZOL_STATUS_LOG(Log_ROTATANGLEB)
ZOL_STATUS_LOG(Log_ROTATANGLEA)
ZOL_STATUS_LOG(Log_TIMESYNCB)
ZOL_STATUS_LOG(Log_TIMESYNCA)
ZOL_STATUS_LOG(Log_CLOCKSWITCHB)
ZOL_STATUS_LOG(Log_CLOCKSWITCHA)

#undef ZOL_STATUS_LOG

// The UPTIME body for a running time in system milliseconds:
// "%lld,%04d-%02d-%02d" (seconds, days, hours, minutes).
int FormatUptimeBody(uint64_t sysMs, char* out, int room);

// Reads the saved ANTENNAPOWER command of the device (default "ZOLGPIODEV")
// into buf: 0 when text was read, 1 otherwise, 2 for a null buffer.
int ReadSavedCommand(const char* device, char* buf, int size);

#endif // ZOL_LOGS_STATUS_STATUSLOGS_H
