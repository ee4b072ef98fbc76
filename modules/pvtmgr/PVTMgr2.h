// CPVT_Mgr2: the processing module "PVT2". While the receiver works in a
// dual-antenna heading mode it computes a single-point solution from the
// second antenna's observations with engines of its own, keeps it in the
// environment's second solution set and hands that set to the PSRPOS2,
// PSRVEL2 and PSRDOP2 logs. A reduced twin of the PVT manager: no PPS
// engine, no fixed position, no position averaging.
#ifndef ZOL_MODULES_PVTMGR_PVTMGR2_H
#define ZOL_MODULES_PVTMGR_PVTMGR2_H

#include <cstdint>

#include "engines/pvt/engine/PVT.h"
#include "main/base/module/ZolModule.h"
#include "modules/pvtmgr/PvtManagerModule.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "engines/relative/tdif/TDIFEngine.h"

#define ZOL_PVT2_MODULE_ID 7

class CPVT_Mgr2 : public CPvtManagerModule {
public:
    CPVT_Mgr2();
    ~CPVT_Mgr2() override;

    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // The epoch without the GPIO message and the log hand-over: 1 when the
    // epoch is not handled, else 0. The second best-solution module runs it.
    int RunEpoch(StZolEnviroment_t* env);

    const CL_PVT& Pvt() const { return m_clPvt; }
    CL_PVT& Pvt() { return m_clPvt; }
    const StPvtSolutionSet_t* SolutionSet() const { return m_pstSet; }
    uint32_t TdifEnabled() const { return m_uiTdif; }

    // Members in the order of the module's record.
    CL_PVT m_clPvt;
    CTDIFEngine m_clTdif;
    // The second antenna's observation epoch (set when the modules are
    // registered).
    StRangeEpoch_t* m_pstEpoch2;

private:
    void PushIonoParams(StZolEnviroment_t* env);
    bool ShouldCompute(StZolEnviroment_t* env, uint32_t ms) const;
    void Compute(StZolEnviroment_t* env);

    StPvtSolutionSet_t* m_pstSet;
    StDopRecord_t m_stPrevDop;
    uint32_t m_uiTdif;
};

#endif // ZOL_MODULES_PVTMGR_PVTMGR2_H
