// The RTK logs. Matched logs (record StMatchedLogRec_t, built from each
// result of the RTK engine process): MATCHEDPOS, RTKDATA, BSLNXYZ,
// MATCHEDSOLUTION and the whole record MATCHEDRESULTB; the heading twins
// MATCHEDPOSH and RTKDATAH format the same record. Fast logs (record
// StFastLogRec_t, the in-process engine's set of each epoch): RTKPOS, RTKVEL,
// RTKDOP, FASTSOLUTION and the whole set FASTRTKSOLUTIONB.
#ifndef ZOL_LOGS_RTK_RTKLOGS_H
#define ZOL_LOGS_RTK_RTKLOGS_H

#include "main/base/registry/LogRequestTable.h"

#define ZOL_RTK_LOG_HANDLER(name)                                                                                  \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_RTK_LOG_HANDLER(Log_MATCHEDPOSB);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDPOSA);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDPOSHB);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDPOSHA);
ZOL_RTK_LOG_HANDLER(Log_RTKDATAB);
ZOL_RTK_LOG_HANDLER(Log_RTKDATAA);
ZOL_RTK_LOG_HANDLER(Log_RTKDATA);
ZOL_RTK_LOG_HANDLER(Log_RTKDATAHB);
ZOL_RTK_LOG_HANDLER(Log_RTKDATAHA);
ZOL_RTK_LOG_HANDLER(Log_RTKDATAH);
ZOL_RTK_LOG_HANDLER(Log_BSLNXYZB);
ZOL_RTK_LOG_HANDLER(Log_BSLNXYZA);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDSOLUTIONB);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDSOLUTIONA);
ZOL_RTK_LOG_HANDLER(Log_MATCHEDRESULTB);

ZOL_RTK_LOG_HANDLER(Log_RTKPOSB);
ZOL_RTK_LOG_HANDLER(Log_RTKPOSA);
ZOL_RTK_LOG_HANDLER(Log_RTKVELB);
ZOL_RTK_LOG_HANDLER(Log_RTKVELA);
ZOL_RTK_LOG_HANDLER(Log_RTKDOPB);
ZOL_RTK_LOG_HANDLER(Log_RTKDOPA);
ZOL_RTK_LOG_HANDLER(Log_FASTSOLUTIONB);
ZOL_RTK_LOG_HANDLER(Log_FASTSOLUTIONA);
ZOL_RTK_LOG_HANDLER(Log_FASTRTKSOLUTIONB);

#endif // ZOL_LOGS_RTK_RTKLOGS_H
