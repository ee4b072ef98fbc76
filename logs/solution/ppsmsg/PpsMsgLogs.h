// The baseband PPS message logs BBPPSMSGB and BBPPSMSGA: the 108-byte PPS
// message of the baseband (28-byte binary header, 80-byte body) as it
// arrived, in binary and in ASCII.
#ifndef ZOL_LOGS_PPSMSG_PPSMSGLOGS_H
#define ZOL_LOGS_PPSMSG_PPSMSGLOGS_H

#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_BBPPSMSGB 11592
#define ZOL_LOG_BBPPSMSGA 11593
#define ZOL_BBPPSMSG_RECORD_SIZE 108

int Log_BBPPSMSGB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry);
int Log_BBPPSMSGA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry);

#endif // ZOL_LOGS_PPSMSG_PPSMSGLOGS_H
