// Registered handlers of the NMEA position, velocity and time sentences.
// They take a best-solution record (StBestSolution_t, 840 bytes) or, for
// GPGGA and GPRMC of the drive module, the observation epoch, and read the
// records and settings of the environment they need through the sources
// set once at start (NmeaLogs_SetSources).
//
// Results: 0 written; 1 nothing to send (a record the sentence reads has no
// epoch, or a record shorter than a best-solution record); 2 on a null
// record, output or count, or a length with bit 31 set.
#ifndef ZOL_LOGS_NMEA_NMEALOGS_H
#define ZOL_LOGS_NMEA_NMEALOGS_H

#include <cstdint>

#include "logs/solution/nmea/NmeaSentences.h"
#include "main/base/registry/LogRequestTable.h"

struct StBestSolution_t;
struct StBaseObsEpoch_t;

// What the handlers read besides their record. A null pointer reads as 0
// (or as no record).
struct StNmeaLogSources_t {
    const int* piLeapSeconds;          // the receiver's leap-second count
    const uint16_t* pusBBLeapSeconds;  // the baseband's count
    const int* piTalker;               // NMEATALKER
    const int* piMultiSentence;        // CONFIG NMEATYPE
    const int* piGgaVdop;              // GGA VDOP switch
    const StBestSolution_t* pstBest;   // the BestResult module's record copy
    const StBestSolution_t* pstGps;    // the GPS single-system record
    const StBestSolution_t* pstBds;    // the BDS single-system record
    const StBaseObsEpoch_t* pstBase;   // latest base-station epoch (GPNTR's reference)
};

void NmeaLogs_SetSources(const StNmeaLogSources_t* sources);

// What the heading sentences share with these: the settings in force, the
// BestResult module's record and what a sentence reads of a record.
StNmeaSettings_t NmeaLogs_Settings();
const StBestSolution_t* NmeaLogs_BestRecord();
StNmeaFix_t NmeaLogs_Fix(const StBestSolution_t* rec);

int Log_GGA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_RMC(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_GLL(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_GSA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_GST(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_VTG(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_DHV(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_ZDA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry);
int Log_GPNTR(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_PGRMV(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_NAVPOS(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
               const StLogTypeEntry_t* entry);

#endif // ZOL_LOGS_NMEA_NMEALOGS_H
