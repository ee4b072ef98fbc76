// Pass-through and periphery logs: the PVT engine's debug text, the
// baseband's debug message and the raw baseband package (copied without
// header or check), the tick records TICK1 and TICK2, and the odometer logs.
#ifndef ZOL_LOGS_PERIPH_PERIPHLOGS_H
#define ZOL_LOGS_PERIPH_PERIPHLOGS_H

#include "main/base/registry/LogRequestTable.h"

#define ZOL_PERIPH_LOG(fn)                                                                                         \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t* entry);

ZOL_PERIPH_LOG(Log_PVTDebugMsg)
ZOL_PERIPH_LOG(Log_BBDebugMsg)
ZOL_PERIPH_LOG(Log_RawBBPKG)
ZOL_PERIPH_LOG(Log_TICK1)
ZOL_PERIPH_LOG(Log_TICK2)
ZOL_PERIPH_LOG(Log_ODOMETERB)
ZOL_PERIPH_LOG(Log_ODOMETERA)
ZOL_PERIPH_LOG(Log_ODOMETER10B)
ZOL_PERIPH_LOG(Log_ODOMETER10A)

#undef ZOL_PERIPH_LOG

#endif // ZOL_LOGS_PERIPH_PERIPHLOGS_H
