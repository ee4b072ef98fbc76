// CDriveAllCalc: the processing module "DriveAllCalc". It owns the combined
// GPGGA and GPRMC sentences and the enciphered solution log, whose handlers
// gather their records from the environment themselves, and carries the
// multi-sentence switch (CONFIG NMEATYPE). Its due test also makes the PVT
// manager, the best-solution module and the single-constellation modules
// compute, so these logs find fresh records.
#ifndef ZOL_MODULES_DRIVE_DRIVEALLCALC_H
#define ZOL_MODULES_DRIVE_DRIVEALLCALC_H

#include <cstdint>

#include "main/base/module/ZolModule.h"

#define ZOL_DRIVE_MODULE_ID 34

class CDriveAllCalc : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    // CONFIG NMEATYPE: payload word 0 to the module and the environment's
    // multi-sentence switch; every command then goes to OnLogCommand. 0, or
    // 2 on a null argument or a non-positive size.
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    // 1 when not due; otherwise the environment's observation epoch goes to
    // the logs (result of SendLogData). 2 on a null argument.
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    uint32_t m_uiMultiSentence = 0;
};

#endif // ZOL_MODULES_DRIVE_DRIVEALLCALC_H
