// CLogBestStaInfo: the processing module "BestResult". Each handled epoch it
// chooses the solution the receiver reports as its best - the fast-RTK
// solution when it belongs to the epoch and is accurate enough, else the
// single-point (or TDIF) solution of the PVT manager - packs it into the
// best-solution record, keeps a copy in the environment, tells the GPIO
// device the solution quality, hands the record to its logs and, as a
// standalone base, sends its own observations as a base epoch to the RTK
// engine process.
#ifndef ZOL_MODULES_BEST_LOGBESTSTAINFO_H
#define ZOL_MODULES_BEST_LOGBESTSTAINFO_H

#include <cstdint>

#include "modules/records/best/BestSolution.h"
#include "common/cmd/cp_position.h"
#include "gnss/coord/Coord.h"
#include "main/base/module/ZolModule.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "modules/records/rtkfast/FastLogRec.h"

#define ZOL_BEST_MODULE_ID 12
#define ZOL_GPIO_QUALITY_KIND 3
#define ZOL_GPIO_QUALITY_WORD 64
#define ZOL_BASE_STATION_ID 999
#define ZOL_BASE_DESCRIPTOR "VELMARO"
#define ZOL_BASE_MSG_BYTES 9112

// The quality code of the GPIO solution-quality message for a position
// block: 5 with 1-4 satellites tracked, 7 with none; otherwise single point
// 1 (good signals) or 2, differential and RTK types 3 or 4, any other 7.
uint32_t SolutionQualityCode(const StPositionStatus_t& pos);

// Counts of an epoch's locked observations: first- and second-frequency
// signals with both phase-lock bits set. The result is the number of
// observations at which the current satellite (a run of observations with
// one index) has had locked signals of both kinds.
int CountLockedSignals(const StRangeEpoch_t* epoch, int* first, int* second);

// The solution message body from an RTK engine solution.
void FillPvtSolutionFromRtk(StPvtSolutionBody_t* body, const StArtkSolution_t& sol);

// Record blocks of an RTK epoch: first position block (satellites used
// capped at those tracked), ECEF, DOP and velocity blocks with the packed
// speed word, and the solution message body; source := fast RTK.
void FillBestFromRtk(StBestSolution_t& rec, const StArtkSolution_t& sol);
// The single-point velocity for an RTK epoch without a good RTK velocity:
// taken when the solution set holds the epoch with a computed position,
// otherwise the velocity block's status becomes 1.
void TakePvtVelocity(StBestSolution_t& rec, const StPvtSolutionSet_t& set, bool bSetHoldsEpoch);
// Record blocks from a solution set that holds the epoch: from its TDIF area
// when that holds a solution, else position (and with bPos1 the second
// position block), DOP and velocity blocks; error ellipse, ECEF block and
// solution message body from its PVT result.
void FillBestFromPvtSet(StBestSolution_t& rec, const StPvtSolutionSet_t& set, bool bPos1);
// The GPIO solution-quality message for a first position block.
void SendSolutionQuality(CComm* comm, char* sendBuffer, const StPositionStatus_t& pos);
// The first position block of an RTK solution: the RTK position body with
// its height above the geoid and the undulation filled in.
StPositionStatus_t RtkPositionBlock(const StArtkSolution_t& sol);

class CLogBestStaInfo : public CZolModule {
public:
    CLogBestStaInfo();
    ~CLogBestStaInfo() override;

    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;

    // The module's due test, used by the PVT manager and the fast-RTK
    // module: a fine-time whole second, or this module's, the heading
    // module's, the heading-output module's or the drive module's own test.
    // Every test runs (each keeps its module's epoch state).
    int IsDue(StZolEnviroment_t* env, OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef);

    // Steps of a handled epoch up to the record: the source chosen, the
    // blocks filled (running the PVT manager's epoch when needed).
    void BuildRecord(StZolEnviroment_t* env, StBestSolution_t* rec);

    // What tests and logs read.
    const StFixPosition_t& Standalone() const { return m_stStandalone; }
    const CCoord& StandalonePosition() const { return m_clStandalonePos; }
    uint32_t NoStandalonePosition() const { return m_uiNoPosition; }
    const StPosAverage_t& AverageState() const { return m_stAverage; }
    // The base-epoch message built at the last handled whole second.
    const uint8_t* BaseEpochMessage() const { return m_aucBaseMsg; }
    uint32_t BaseEpochsSent() const { return m_uiBaseSent; }

private:
    void FillFromFastRtk(StZolEnviroment_t* env, StBestSolution_t& rec, const StFastLogRec_t& fast);
    void FillFromSinglePoint(StZolEnviroment_t* env, StBestSolution_t& rec);
    bool RunPvtForEpoch(StZolEnviroment_t* env, const StRangeEpoch_t& E);
    void CopyToEnvironment(StZolEnviroment_t* env, const StBestSolution_t& rec);
    void SendBaseEpoch(StZolEnviroment_t* env, const StBestSolution_t& rec, const StRangeEpoch_t& E);
    // The base position average, as at construction: the constructor and a step back of time call it.
    void ClearAverage();

    // Members in the order of the module's record.
    StFixPosition_t m_stStandalone;
    StPosAverage_t m_stAverage;
    CCoord m_clStandalonePos;
    uint32_t m_uiNoPosition;

    alignas(8) uint8_t m_aucBaseMsg[ZOL_BASE_MSG_BYTES];
    uint32_t m_uiBaseSent;
};

#endif // ZOL_MODULES_BEST_LOGBESTSTAINFO_H
