// Setting and product-information logs: firmware components (FWINFO), the
// fixed-position setting (FIX), the PVT engine switches (SETPVTCMD), the
// ADRMSADJUST and network-port texts, the DGPS time-out, the heading and
// pitch offsets and the serial-information record (VMRSER).
#ifndef ZOL_LOGS_SETTINGS_SETTINGLOGS_H
#define ZOL_LOGS_SETTINGS_SETTINGLOGS_H

#include "logs/solution/settings/NetConfigLogs.h"

#define ZOL_LOG_FWINFOB 11277
#define ZOL_LOG_FWINFOA 11521
#define ZOL_LOG_FIXB 2001
#define ZOL_LOG_FIXA 11447
#define ZOL_LOG_SETPVTCMD 7000
#define ZOL_LOG_ADRMSADJUSTB 2008
#define ZOL_LOG_ADRMSADJUSTA 11435
#define ZOL_LOG_DGPSTIMEOUTB 7021
#define ZOL_LOG_DGPSTIMEOUTA 11433
#define ZOL_LOG_NETPORTCONFIGB 2009
#define ZOL_LOG_NETPORTCONFIGA 11545
#define ZOL_LOG_HEADINGOFFSETB 8000
#define ZOL_LOG_HEADINGOFFSETA 11531
#define ZOL_LOG_VMRSERB 1022
#define ZOL_LOG_VMRSERA 11517

// FIX type the engine reports while a fixed position waits for its check.
#define ZOL_FIXTYPE_PENDING 18

ZOL_NETLOG_HANDLER(Log_FWINFOB);
ZOL_NETLOG_HANDLER(Log_FWINFOA);
// FIX: the record is the PVT manager's solution set.
ZOL_NETLOG_HANDLER(Log_FIXB);
ZOL_NETLOG_HANDLER(Log_FIXA);
ZOL_NETLOG_HANDLER(Log_SETPVTCMD);
ZOL_NETLOG_HANDLER(Log_ADRMSADJUSTB);
ZOL_NETLOG_HANDLER(Log_ADRMSADJUSTA);
ZOL_NETLOG_HANDLER(Log_DGPSTIMEOUTB);
ZOL_NETLOG_HANDLER(Log_DGPSTIMEOUTA);
ZOL_NETLOG_HANDLER(Log_NETPORTCONFIGB);
ZOL_NETLOG_HANDLER(Log_NETPORTCONFIGA);
ZOL_NETLOG_HANDLER(Log_HEADINGOFFSETB);
ZOL_NETLOG_HANDLER(Log_HEADINGOFFSETA);
ZOL_NETLOG_HANDLER(Log_VMRSERB);
ZOL_NETLOG_HANDLER(Log_VMRSERA);

// The FIX body of a fixed-position setting ("NONE", "AUTO",
// "HEIGHT,%.6lf", "POSITION,%.11lf,%.11lf,%.6lf", "PENDING", or nothing).
int FormatFixBody(char* out, int room, uint32_t type, double v1, double v2, double v3);

#endif // ZOL_LOGS_SETTINGS_SETTINGLOGS_H
