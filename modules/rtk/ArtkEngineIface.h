// What the fast-RTK module needs of an in-process RTK engine. The engine
// itself lives with the relative engines; the module holds it through this
// interface, so that a test can hand it an engine of its own.
#ifndef ZOL_MODULES_RTK_ARTKENGINEIFACE_H
#define ZOL_MODULES_RTK_ARTKENGINEIFACE_H

#include <cstdint>

#include "gnss/chan/EpochRec.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"
#include "modules/records/rtk/RtkLogRecords.h"
#include "gnss/sollog/ArtkSolution.h"

class CEphemeris;

class IArtkEngine {
public:
    virtual ~IArtkEngine() = default;
    // Computes the epoch's solution with the latest matched result as the
    // reference; leaves its satellite table in the engine. 0 done.
    virtual int ProcessEpoch(const StRangeEpoch_t& epoch, CEphemeris* ephemeris, int flags,
                             const StEpochRec_t& matched, StArtkSolution_t& solution) = 0;
    // Clears the filter and ambiguity state.
    virtual void Reset(int mode) = 0;
    virtual void SetIonoParams(const StIonoParams_t& params) = 0;
    virtual void SetBaseAgeLimit(uint32_t seconds) = 0;
    virtual uint32_t GetBaseAgeLimit() const = 0;
    virtual const StArtkSatBlock_t& SatBlock() const = 0;
};

#endif // ZOL_MODULES_RTK_ARTKENGINEIFACE_H
