// STAND-IN formatters of the solution, status, NMEA, navigation-data,
// observation and correction logs. Until a log's own formatter exists its
// registration points here: the stand-in writes the record it is given as a
// binary log (the epoch's header template with the log's identifier and the
// port's address, the record as body, CRC-32), so requests and publishing
// can be exercised end to end.
#ifndef ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H
#define ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H

#include "registry/LogRequestTable.h"

int StandinLog_Record(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry);
// The shared GGA and RMC formatters and the two FIX formatters (stand-ins).
int Log_GGA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_RMC(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_FIXB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry);
int Log_FIXA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry);

#endif // ZOL_MAIN_STANDIN_STANDINLOGFORMATTERS_H
