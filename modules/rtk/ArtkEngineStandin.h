// STAND-IN for the in-process RTK engine until it is built: it reports the
// matched result of the RTK engine process for the current epoch, as long as
// that result is computed, at most 2 s old and not older than the base-data
// age limit. Its satellite table stays empty and it gives no velocity.
#ifndef ZOL_MODULES_RTK_ARTKENGINESTANDIN_H
#define ZOL_MODULES_RTK_ARTKENGINESTANDIN_H

#include "rtk/ArtkEngineIface.h"

class CArtkEngineStandin : public IArtkEngine {
public:
    CArtkEngineStandin();
    int ProcessEpoch(const StRangeEpoch_t& epoch, CEphemeris* ephemeris, int flags, const StEpochRec_t& matched,
                     StArtkSolution_t& solution) override;
    void Reset(int mode) override;
    void SetIonoParams(const StIonoParams_t& params) override;
    void SetBaseAgeLimit(uint32_t seconds) override { m_uiBaseAgeLimit_s = seconds; }
    uint32_t GetBaseAgeLimit() const override { return m_uiBaseAgeLimit_s; }
    const StArtkSatBlock_t& SatBlock() const override { return m_stSatBlock; }

    int m_iResetCount;
    int m_iLastResetMode;
    int m_iIonoCount;

private:
    uint32_t m_uiBaseAgeLimit_s;
    StArtkSatBlock_t m_stSatBlock;
};

#endif // ZOL_MODULES_RTK_ARTKENGINESTANDIN_H
