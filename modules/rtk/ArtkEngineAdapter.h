// The in-process RTK engine behind the fast-RTK module's engine interface.
// The engine's satellite block is its current channel table (the satellites
// of the last computed epoch), copied out after every epoch.
#ifndef ZOL_MODULES_RTK_ARTKENGINEADAPTER_H
#define ZOL_MODULES_RTK_ARTKENGINEADAPTER_H

#include "engines/relative/artk/ARTKEngine.h"
#include "modules/rtk/ArtkEngineIface.h"
#include "modules/records/rtk/RtkLogRecords.h"

static_assert(sizeof(StChannelTable_t) == sizeof(StArtkSatBlock_t), "the satellite block is the channel table");
static_assert(sizeof(StSatPos_t) == ZOL_ARTK_SAT_RECORD_SIZE, "a satellite record is a channel table entry");

class CArtkEngineAdapter : public IArtkEngine {
public:
    CArtkEngineAdapter();
    // 0 when the epoch gave a computed solution, 1 otherwise.
    int ProcessEpoch(const StRangeEpoch_t& epoch, CEphemeris* ephemeris, int flags, const StEpochRec_t& matched,
                     StArtkSolution_t& solution) override;
    void Reset(int mode) override { m_clEngine.Reset(mode); }
    void SetIonoParams(const StIonoParams_t& params) override { m_clEngine.SetIonoParams(params); }
    void SetBaseAgeLimit(uint32_t seconds) override { m_clEngine.m_uiAgeLimit_s = seconds; }
    uint32_t GetBaseAgeLimit() const override { return m_clEngine.m_uiAgeLimit_s; }
    const StArtkSatBlock_t& SatBlock() const override { return m_stSatBlock; }

    ARTKEngine& Engine() { return m_clEngine; }

private:
    ARTKEngine m_clEngine;
    StArtkSatBlock_t m_stSatBlock;
};

#endif // ZOL_MODULES_RTK_ARTKENGINEADAPTER_H
