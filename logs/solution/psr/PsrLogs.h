// The single-point position, velocity and DOP logs of the PVT managers
// (PSRPOS, PSRVEL, PSRDOP and the twins of the second manager) and the
// binary dump of the first manager's PVT result (PVTRESULTB). Every handler
// takes the manager's solution set (StPvtSolutionSet_t) as its record.
#ifndef ZOL_LOGS_PSR_PSRLOGS_H
#define ZOL_LOGS_PSR_PSRLOGS_H

#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_PSRPOSB 47
#define ZOL_LOG_PSRPOSA 11555
#define ZOL_LOG_PSRPOS2B 2057
#define ZOL_LOG_PSRPOS2A 11490
#define ZOL_LOG_PSRVELB 100
#define ZOL_LOG_PSRVELA 11559
#define ZOL_LOG_PSRVEL2B 2058
#define ZOL_LOG_PSRVEL2A 11491
#define ZOL_LOG_PSRDOPB 174
#define ZOL_LOG_PSRDOPA 11553
#define ZOL_LOG_PSRDOP2B 2059
#define ZOL_LOG_PSRDOP2A 11492
#define ZOL_LOG_PVTRESULTB 6000
#define ZOL_LOG_TDIFPOSB 57026
#define ZOL_LOG_TDIFPOSA 11596
#define ZOL_LOG_TDIFVELB 57027
#define ZOL_LOG_TDIFVELA 11597
// Header, the 1008-byte result and the CRC-32.
#define ZOL_PVTRESULTB_SIZE 1040

#define ZOL_PSR_HANDLER(name)                                                                                      \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_PSR_HANDLER(Log_PSRPOSB);
ZOL_PSR_HANDLER(Log_PSRPOSA);
ZOL_PSR_HANDLER(Log_PSRPOS2B);
ZOL_PSR_HANDLER(Log_PSRPOS2A);
ZOL_PSR_HANDLER(Log_PSRVELB);
ZOL_PSR_HANDLER(Log_PSRVELA);
ZOL_PSR_HANDLER(Log_PSRVEL2B);
ZOL_PSR_HANDLER(Log_PSRVEL2A);
ZOL_PSR_HANDLER(Log_PSRDOPB);
ZOL_PSR_HANDLER(Log_PSRDOPA);
ZOL_PSR_HANDLER(Log_PSRDOP2B);
ZOL_PSR_HANDLER(Log_PSRDOP2A);
ZOL_PSR_HANDLER(Log_PVTRESULTB);
// The TDIF position and velocity bodies of the solution set, in the forms
// of the position and velocity logs.
ZOL_PSR_HANDLER(Log_TDIFPOSB);
ZOL_PSR_HANDLER(Log_TDIFPOSA);
ZOL_PSR_HANDLER(Log_TDIFVELB);
ZOL_PSR_HANDLER(Log_TDIFVELA);

#undef ZOL_PSR_HANDLER

#endif // ZOL_LOGS_PSR_PSRLOGS_H
