// The best position and velocity logs: BESTPOS, BESTPOS1 and BESTPOS2
// (geodetic position), BESTXYZ (ECEF position and velocity), BESTVEL,
// BESTVEL1 and BESTVEL2 (speed, track and vertical speed), in binary and
// ASCII form. Every handler takes the best-solution record
// (StBestSolution_t) as its record, selects one block of it and stamps the
// epoch's binary header. BESTPOS1 and BESTVEL1 go out only while a position
// is fixed; BESTPOS2 and BESTVEL2 carry message type 1 (second antenna).
#ifndef ZOL_LOGS_BEST_BESTLOGS_H
#define ZOL_LOGS_BEST_BESTLOGS_H

#include <cstdint>

#include "modules/records/best/BestSolution.h"
#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_BESTPOSB 42
#define ZOL_LOG_BESTPOSA 11453
#define ZOL_LOG_BESTPOS1B 2060
#define ZOL_LOG_BESTPOS1A 11493
#define ZOL_LOG_BESTPOS2B 2062
#define ZOL_LOG_BESTPOS2A 11495
#define ZOL_LOG_BESTXYZB 241
#define ZOL_LOG_BESTXYZA 11457
#define ZOL_LOG_BESTVELB 99
#define ZOL_LOG_BESTVELA 11455
#define ZOL_LOG_BESTVEL1B 2061
#define ZOL_LOG_BESTVEL1A 11494
#define ZOL_LOG_BESTVEL2B 2063
#define ZOL_LOG_BESTVEL2A 11496

// The station field as BESTPOS and BESTXYZ print it: the decimal value of
// the digits that open its four characters (0 when none).
int StationNumber(const char acStation[4]);

// Body texts (no header, no check value); each returns the text length, or
// -1 when it does not fit in room. withDigits: the station as "%04d" of
// StationNumber (BESTPOS), else its characters (BESTPOS1, BESTPOS2).
int FormatBestPosBody(const StPositionStatus_t& pos, bool withDigits, char* out, int room);
int FormatBestXyzBody(const StBestXyz_t& xyz, char* out, int room);
int FormatBestVelBody(const StVelocityStatus_t& vel, char* out, int room);

#define ZOL_BEST_HANDLER(name)                                                                                     \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_BEST_HANDLER(Log_BESTPOSB);
ZOL_BEST_HANDLER(Log_BESTPOSA);
ZOL_BEST_HANDLER(Log_BESTPOS1B);
ZOL_BEST_HANDLER(Log_BESTPOS1A);
ZOL_BEST_HANDLER(Log_BESTPOS2B);
ZOL_BEST_HANDLER(Log_BESTPOS2A);
ZOL_BEST_HANDLER(Log_BESTXYZB);
ZOL_BEST_HANDLER(Log_BESTXYZA);
ZOL_BEST_HANDLER(Log_BESTVELB);
ZOL_BEST_HANDLER(Log_BESTVELA);
ZOL_BEST_HANDLER(Log_BESTVEL1B);
ZOL_BEST_HANDLER(Log_BESTVEL1A);
ZOL_BEST_HANDLER(Log_BESTVEL2B);
ZOL_BEST_HANDLER(Log_BESTVEL2A);

#undef ZOL_BEST_HANDLER

#endif // ZOL_LOGS_BEST_BESTLOGS_H
