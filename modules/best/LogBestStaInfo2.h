// CLogBestStaInfo2: the processing module "BestResult2". In a dual-antenna
// heading mode it builds the best-solution record of the second antenna -
// from the second antenna's fast-RTK set when that holds a usable solution
// of the epoch, else from the second PVT manager's single-point solution -
// and hands it to the BESTPOS2 and BESTVEL2 logs. Nothing of it goes into
// the environment.
#ifndef ZOL_MODULES_BEST_LOGBESTSTAINFO2_H
#define ZOL_MODULES_BEST_LOGBESTSTAINFO2_H

#include <cstdint>

#include "modules/records/best/BestSolution.h"
#include "main/base/module/ZolModule.h"

#define ZOL_BEST2_MODULE_ID 13

class CLogBestStaInfo2 : public CZolModule {
public:
    CLogBestStaInfo2() : m_pstEpoch2(nullptr) {}

    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // 1 when both headers are given and this module's output is due; used by
    // the second PVT manager.
    int IsDue(OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef);

    // The record of the second antenna's epoch (runs the second PVT
    // manager's epoch when needed).
    void BuildRecord(StZolEnviroment_t* env, StBestSolution_t* rec);

    // The second antenna's observation epoch (set when the modules are
    // registered).
    StRangeEpoch_t* m_pstEpoch2;
};

#endif // ZOL_MODULES_BEST_LOGBESTSTAINFO2_H
