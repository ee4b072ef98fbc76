// CPVT_Mgr: the processing module "PVT". Each measurement epoch it hands
// the broadcast ionosphere records and new SBAS messages to its engines,
// runs the single-point engine when a dependent output is due, the PPS
// engine at whole seconds and the TDIF engine when enabled, keeps the
// solution set in the environment, finishes a base station's position
// averaging, tells the baseband controller and the GPIO device what it
// found and hands the solution set to its logs. It also carries out the
// commands that configure these engines.
#ifndef ZOL_MODULES_PVTMGR_PVTMGR_H
#define ZOL_MODULES_PVTMGR_PVTMGR_H

#include <cstdint>

#include "engines/pvt/engine/PVT.h"
#include "main/base/module/ZolModule.h"
#include "engines/pvt/pps/PPSEngine.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "modules/pvtmgr/PvtManagerModule.h"
#include "engines/relative/tdif/TDIFEngine.h"

#define ZOL_PVT_MODULE_ID 6
#define ZOL_FIXPOS_MSG_KIND 49
#define ZOL_FIXPOS_MSG_SIZE 116
#define ZOL_GPIO_MSG_KIND 2
#define ZOL_GPIO_MSG_SIZE 60
#define ZOL_GPIO_PVT_STATE 52
#define ZOL_PPS_FILE_SIZE 113
#define ZOL_FIXPOS_NVM_ITEM 610
#define ZOL_BB_CONTROLLER "ZOLBBController"
#define ZOL_GPIO_DEVICE "ZOLGPIODEV"

// Where the PPS clock record is written at whole seconds: ZOL_PPS_FILE, else
// pps.bin under a moved run-time root, else the board's /tmp/pps.bin.
const char* PpsFilePath();

class CPVT_Mgr : public CPvtManagerModule {
public:
    CPVT_Mgr();
    ~CPVT_Mgr() override;

    int Exit() override { return 0; }
    int OnNotify(int eventId, const void* record, int length) override;
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // Steps 2 to 10 of the epoch: 1 when the epoch is not handled, else 0.
    int RunEpoch(StZolEnviroment_t* env);
    // The engines' debug sentences into buf (room bytes); 2 on a null argument.
    int WriteDebugMsg(char* buf, int room, int* len);

    // Sets the ONCHANGED state of the PSRDOP logs when the DOPs (in
    // hundredths) or the satellite count differ from the previous epoch's.
    void UpdateDopChange(StZolEnviroment_t* env);

    // Read access for the logs, the best-solution module and tests.
    const CL_PVT& Pvt() const { return m_clPvt; }
    CL_PVT& Pvt() { return m_clPvt; }
    const StPvtSolutionSet_t* SolutionSet() const { return m_pstSet; }
    const StPosAverage_t& AverageState() const { return m_stAve; }
    const StFixPosition_t& AveragedFix() const { return m_stAveFix; }
    float AverageDistanceLimit() const { return m_fAveDistLimit; }
    double AverageDuration() const { return m_dAveDuration; }
    uint32_t TdifEnabled() const { return m_uiTdif; }

    // Members in the order of the module's record.
    CL_PVT m_clPvt;
    CL_PPSENGINE m_clPps;
    CTDIFEngine m_clTdif;

private:
    void PushIonoParams(StZolEnviroment_t* env);
    void PushSbasMessages(StZolEnviroment_t* env);
    int DueTest(StZolEnviroment_t* env, OEM4_BINARY_HEADER* epoch);
    bool ShouldCompute(StZolEnviroment_t* env, uint32_t ms) const;
    void Compute(StZolEnviroment_t* env, uint32_t ms);
    void RunPps(StZolEnviroment_t* env);
    void FinishPositionAveraging(StZolEnviroment_t* env);
    // The position average under way, as at construction: the constructor and a step back of time call it.
    void ClearAveraging();
    void SendFixedPosition(double dLat_deg, double dLon_deg, double dHeight_m);
    void SendGpioState(StZolEnviroment_t* env);
    void ClearFixedPosition();
    void ApplyFixedPosition(const StFixPosition_t& fix);
    void OnMode(const uint8_t* payload, int len);
    void OnFix(const uint8_t* payload, int len);
    void OnPpsConfig(const uint8_t* payload, int len);

    StPvtSolutionSet_t* m_pstSet;
    uint8_t* m_pucPpsOut;
    float m_fAveDistLimit;
    StDopRecord_t m_stPrevDop;
    double m_dPrevAveTime;
    StFixPosition_t m_stAveFix;
    StPosAverage_t m_stAve;
    double m_dAveStep;
    double m_dAveDuration;
    uint32_t m_uiTdif;
};

#endif // ZOL_MODULES_PVTMGR_PVTMGR_H
