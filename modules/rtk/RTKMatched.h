// CRTKMatched: the bridge between ZOLMain and the RTK engine process. It
// forwards the RTK commands, feeds the process with ephemerides, the GPS
// ionosphere/UTC record, the rover epoch once per second and every base
// epoch, and turns each result into the matched log record.
// CRTKMatchedHOutput only holds the registrations of the heading instance's
// matched logs; nothing feeds them.
#ifndef ZOL_MODULES_RTK_RTKMATCHED_H
#define ZOL_MODULES_RTK_RTKMATCHED_H

#include <cstdint>

#include "main/base/module/ZolModule.h"
#include "modules/records/rtk/RtkLogRecords.h"

struct StRangeEpoch_t;
struct StBaseObsEpoch_t;

#define ZOL_RTK_EPOCH_RECORD_SIZE 57000
#define ZOL_RTK_RESULT_HEADER_SIZE 80
#define ZOL_RTK_RESULT_SIZE (ZOL_RTK_RESULT_HEADER_SIZE + ZOL_RTK_EPOCH_RECORD_SIZE)
#define ZOL_BASE_EPOCH_MSG_SIZE 9112
#define ZOL_BASE_EPOCH_SIZE 9032 // StBaseObsEpoch_t
#define ZOL_ROVER_EPOCH_MSG_SIZE 8888
#define ZOL_IONO_MSG_SIZE 196

class CRTKMatched : public CZolModule {
public:
    CRTKMatched();
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // A completed base epoch to the process at whole seconds (not with RTK
    // setting 2); 2 on a null argument, else 0.
    int SendBaseStation(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch);
    // A kind-18 result: kept, turned into the matched record and offered to
    // the logs. 2 on a null argument; 1 when the result is refused (wrong
    // sender or size, older than the kept one, far from the current epoch,
    // a value not finite or a count beyond its array).
    int HandleMatchedResult(StZolEnviroment_t* env, const StBuf_t* msg);

    const StEpochRec_t& Result() const { return *reinterpret_cast<const StEpochRec_t*>(m_aucResult); }
    StEpochRec_t& Result() { return *reinterpret_cast<StEpochRec_t*>(m_aucResult); }

    char            m_szRtkDev[32];      // the engine instance, "MRTK0"
    alignas(8) uint8_t m_aucResult[ZOL_RTK_EPOCH_RECORD_SIZE]; // latest StEpochRec_t, zero until the first
    uint32_t        m_uiRtkSetting;      // payload of the last CONFIG RTK; 2 stops the feeding
    uint32_t        m_uiFullEphPeriodMs; // 1000, 600000 from the first result on
    StRangeEpoch_t* m_pstRover;
    int             m_iBaseEpochsSeen;   // base epochs handed over, sent or not
    int             m_iResultsTaken;
    uint32_t        m_uiResultsRefused;
    double          m_dLastRoverSeen_s = 0.0; // the last rover epoch due for the process, sent or not

private:
    void SendEphemerides(StZolEnviroment_t* env, bool full);
    void SendIonoUtc(StZolEnviroment_t* env);
    void SendRoverEpoch(StZolEnviroment_t* env);
    void Forward(const StBuf_t* msg, int size);
    bool IsRoverDue(StZolEnviroment_t* env, OEM4_BINARY_HEADER* h);
    void BuildLogRecord(StZolEnviroment_t* env);

    // The buffer and engine headers of a base epoch message (the epoch itself
    // is sent from the caller's record).
    alignas(8) uint8_t m_aucBaseMsg[ZOL_BASE_EPOCH_MSG_SIZE - ZOL_BASE_EPOCH_SIZE];
};

class CRTKMatchedHOutput : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override { return OnLogCommand(env, msg, size); }
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

// True when base data has arrived and the epoch at (week, ms) is more than
// the environment's RTK time-out past the newest base epoch.
bool RtkBaseIsStale(const StZolEnviroment_t* env, uint16_t week, uint32_t ms);
// The differential age of an RTK solution of the epoch at (week, ms): how
// long before it the base epoch it pairs with came (the last one the engine
// used while it refuses newer ones); 0 when no base epoch is known.
double RtkCorrectionAge(const StZolEnviroment_t* env, uint16_t week, uint32_t ms);

#endif // ZOL_MODULES_RTK_RTKMATCHED_H
