// CRTKFast: runs the in-process RTK engine on every due epoch with the latest
// matched result of the RTK engine process as its reference, fills the
// fast-RTK set the best-solution module and the fast-RTK logs read, and
// tells the GPIO device whether an RTK solution stands.
#ifndef ZOL_MODULES_RTK_RTKFAST_H
#define ZOL_MODULES_RTK_RTKFAST_H

#include <cstdint>

#include "common/util/RepeatedLine.h"
#include "main/base/module/ZolModule.h"
#include "modules/rtk/ArtkEngineAdapter.h"
#include "modules/records/rtk/RtkLogRecords.h"

struct StRangeEpoch_t;

#define ZOL_GPIO_STATE_MSG_SIZE 60

class CRTKFast : public CZolModule {
public:
    CRTKFast();
    int Init(void* env) override;
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // 1 when this module, the drive module or the best-solution module is
    // due; all three tests run. 0 when an argument is null.
    int IsDue(OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef);

    IArtkEngine&       Engine() { return *m_pclEngine; }
    // Puts another engine in place of the module's own (null: its own).
    void               SetEngine(IArtkEngine* engine) { m_pclEngine = engine != nullptr ? engine : &m_clArtk; }

    StArtkSolution_t m_stSolution;
    uint32_t         m_uiRtkSetting; // CONFIG RTK; 2 keeps the engine from running
    uint32_t         m_uiHeading;    // non-zero: heading operation, the engine does not run
    char             m_szRtkDev[32];
    StRangeEpoch_t*  m_pstRover;
    StEpochRec_t*    m_pstMatched;   // the matched module's latest result
    int              m_iSetting;     // the environment's fast-RTK setting word
    int              m_iRuns;        // epochs the engine ran
    double           m_dLastEpochTime_s = 0.0; // GPS time of the last epoch handled
    uint32_t         m_uiTimeRefusals = 0;     // matched results from the epoch's future refused
    RepeatedLine     m_stLateEpochs;           // epochs left out as late

private:
    void ClearSolution(bool full);
    void SendGpioState(StZolEnviroment_t* env);

    CArtkEngineAdapter m_clArtk;
    IArtkEngine*       m_pclEngine;
};

#endif // ZOL_MODULES_RTK_RTKFAST_H
