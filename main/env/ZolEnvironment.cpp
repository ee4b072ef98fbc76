// The one environment record of ZOLMain and the pointer every module and
// formatter reaches it through.
#include "env/ZolEnvironment.h"

namespace {

// Static storage: zero-filled before the constructor runs, so every plain
// field starts at 0.
StZolEnviroment_t s_stZolEnviroment;

} // namespace

StZolEnviroment_t* const g_pstZolEnviroment = &s_stZolEnviroment;

StZolEnviroment_t::StZolEnviroment_t()
{
    clLogRegistry.Init();
    ModuleTable_Init(&stModuleTable);
    stLatestPosition.uiStatus = 1; // no solution yet
    ucSatClockEnable = 1;
    InitBestSolution(&stBestSolution);
    for (StBestSolution_t& r : astSingleSolution) InitBestSolution(&r);
    stFastLogRec.stSolution.iStatus = 1;
    stFastLogRec.stSolution.iVelStatus = 1;
    stFastLogRec2.stSolution.iStatus = 1;
    stFastLogRec2.stSolution.iVelStatus = 1;
    for (int i = 0; i < 2; ++i) {
        DebugInfoBufferInit(&astDebugInfo[i]);
        astDebugInfo[i].ucId = static_cast<uint8_t>(i);
    }
}

StZolEnviroment_t::~StZolEnviroment_t() { ModuleTable_Clear(&stModuleTable); }
