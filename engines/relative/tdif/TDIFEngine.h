// CTDIFEngine: the time-differenced carrier engine (interface only). The PVT
// manager runs it when TDIF is enabled; until the engine is built it writes
// nothing, so its position and velocity bodies keep the status the manager
// presets (1, not computed).
#ifndef RELATIVE_TDIF_TDIFENGINE_H
#define RELATIVE_TDIF_TDIFENGINE_H

#include "corr/DgpsCorrSet.h"
#include "ephem/Ephemeris.h"
#include "iono/IonoModels.h"
#include "obs/ObsRecords.h"
#include "sbas/sbas_correction.h"

class CTDIFEngine
{
public:
    int ProcessEpoch(const StRangeEpoch_t*, CEphemeris*, const StBaseObsEpoch_t*, const StDgpsCorrSet_t*,
                     SbasCorrectionStore*, const void* /*pvt result*/, void* /*TDIF area*/,
                     const void* /*fast-RTK solution*/)
    {
        return 1;
    }
    int SetGpsIonoParams(const StIonoParams_t&) { return 0; }
    int SetBdsIonoParams(const StIonoParams_t&) { return 0; }
    void SetDgpsTimeout(double) {}
};

#endif // RELATIVE_TDIF_TDIFENGINE_H
