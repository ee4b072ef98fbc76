// Heading sentences: GPHDT and GPHDT2 (true heading), GPHPR (heading,
// pitch and roll), GPROT (rate of turn), GPTRA (heading, pitch and roll of
// the heading-output record) and KSXT (time, position, heading, velocity and
// the position relative to the base station in one line). NMEA framing:
// "$" ... "*HH\r\n".
//
// Records: GPHDT, GPHPR, GPROT and KSXT take the BD2 heading record
// (StHeadingRecord_t, 77 bytes); GPHDT2 and GPTRA the heading output record
// (StHeadingOutput_t, 656 bytes). GPHPR, GPROT and KSXT also read the
// BestResult module's record and the NMEA settings (NmeaLogs).
//
// Results: 0 written; 1 nothing to send (record missing or short, an image
// the module has not filled, no epoch in the BestResult record where the
// sentence needs one); 2 on a bad argument.
#ifndef ZOL_LOGS_HEADING_HEADINGSENTENCES_H
#define ZOL_LOGS_HEADING_HEADINGSENTENCES_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

struct StArtkSolution_t;

#define ZOL_LOG_GPHDT 1045
#define ZOL_LOG_GPHDT2 1044
#define ZOL_LOG_GPHPR 4173
#define ZOL_LOG_GPROT 4171
#define ZOL_LOG_GPTRA 8003
#define ZOL_LOG_KSXT 8006

// What KSXT reads besides its record: the fast-RTK solution, whose status
// decides whether the position relative to the base goes out.
struct StHeadingSentenceSources_t {
    const StArtkSolution_t* pstFastRtk;
};
void HeadingSentences_SetSources(const StHeadingSentenceSources_t* sources);

// GPROT keeps the last heading image it was given; this forgets it.
void HeadingSentences_ResetRateOfTurn();

// The GPROT rate (degrees per minute) between two headings dtMs apart, the
// heading change taken the short way round (within -180..180).
double HeadingRateOfTurn(double previous_deg, double current_deg, int64_t dtMs);

int Log_GPHDT(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_GPHDT2(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
               const StLogTypeEntry_t* entry);
int Log_GPHPR(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_GPROT(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_GPTRA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
              const StLogTypeEntry_t* entry);
int Log_KSXT(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry);

#endif // ZOL_LOGS_HEADING_HEADINGSENTENCES_H
