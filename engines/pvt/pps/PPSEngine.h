// CL_PPSENGINE: the PPS timing engine (interface only). The PVT manager
// drives it at whole seconds; until the engine is built every operation
// does nothing and its records stay zero.
#ifndef PVT_PPS_PPSENGINE_H
#define PVT_PPS_PPSENGINE_H

#include <cstdint>
#include <cstring>

#include "ephem/Ephemeris.h"
#include "obs/ObsRecords.h"
#include "solution/PvtRecords.h"

struct StIonoParams_t;

// The PPS output record the engine fills each whole second; the clock
// record (the ClkDtA body) lies PPS_CLOCK_RECORD_OFFSET bytes into it.
constexpr int PPS_OUTPUT_RECORD_SIZE = 256;
constexpr int PPS_CLOCK_RECORD_OFFSET = 144;
constexpr int PPS_CLOCK_RECORD_SIZE = 112;

class CL_PPSENGINE
{
public:
    int ProcessEpoch(const StPvtResult_t*, const StRangeEpoch_t*, CEphemeris*, uint8_t*) { return 0; }
    void SetFixedPosition(const double*) {}
    void ClearFixedPosition() {}
    int SetGpsIonoParams(const StIonoParams_t&) { return 0; }
    void SetTimeReference(int, int, int) {}
    void SetDynamicMode(int) {}
    // Appends nothing; returns the length written.
    int DebugText(char*, int) const { return 0; }
};

#endif // PVT_PPS_PPSENGINE_H
