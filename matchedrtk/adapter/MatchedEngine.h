// Adapter between the RTK process and the core engine: turns one base epoch
// and one rover epoch with the ephemeris store into observation lists,
// satellite positions and engine inputs, runs the core engine and builds the
// epoch record that the process sends.
#ifndef MATCHEDRTK_ADAPTER_MATCHEDENGINE_H
#define MATCHEDRTK_ADAPTER_MATCHEDENGINE_H

#include <cstdint>

#include "gnss/lsq/LsqFix.h"
#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "matchedrtk/engine/HdCoreEngine.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/obs/StationStep.h"
#include "gnss/time/GPSTime.h"

class CEphemeris;

// Base receiver kind from a receiver descriptor (at most len characters are
// read): the first of VELMARO, NOV, LEICA, TRIMBLE, TOPCON or TPS, JAVAD, SEPT
// found in it.
EBaseRecvType_t BaseRecvTypeFromDescriptor(const char* descriptor, size_t len);

// Copies the positions, velocities and clocks of one satellite as the base
// and the rover see it into its engine input record.
void SatPairGeometry(const StSatPos_t& base, const StSatPos_t& rover, StSatPosRec_t& out);

class MatchedEngine {
public:
    MatchedEngine();
    virtual ~MatchedEngine();
    MatchedEngine(const MatchedEngine&) = delete;
    MatchedEngine& operator=(const MatchedEngine&) = delete;

    // 0 when the rover's week is above 3153 (nothing done), kBaseRefused when
    // the station's epoch failed the checks against the station position
    // (the engine not run, the record untouched), else 1.
    // With `screen`, a station's base epoch is checked first
    // (ScreenBaseEpoch); baseRingMode 0 or 1 switches the engine to that
    // base-ring mode and starts it afresh (a change of base) once the epoch
    // has passed; -1 keeps it as it is.
    static constexpr int kBaseRefused = 2;
    int Process(const StBaseObsEpoch_t& base, const StRangeEpoch_t& rover, CEphemeris& eph,
                const void* knownPosition, StEpochRec_t& rec, int baseRingMode = -1, bool screen = false);

    void SetIonoParams(const double* coefficients);
    void SetDynamics(int value);
    // 1: the whole engine starts afresh (a reset command, a step back of
    // time): ResetHistory. 0 and 3 switch the fixing on and off.
    void RtkCommand(int value);
    void SetNetworkMode(int value);
    void SetReliability(int value);
    void SetBaseRingMode(int value);
    void SetHeadingMode(int value) { m_HeadingMode = value; }
    // The receiver was told its base moves (MODE MOVINGBASE): every new
    // position of the same station is a step of a moving base.
    void SetMovingBaseDeclared(bool value) { m_bMovingBaseDeclared = value; }
    void EnableSystem(int system, int flag, int gloReference);
    void SetBasePosition(const CCoord& pos);
    void SetKnownBaseline(const CCoord& coord);
    void SetReferenceSatellites(const int* sats);
    void SetLongBaselineMode(int value);
    void SetElevationMask(double degrees) { m_dElevMask = degrees; }

    // Steps of Process and RunEngine.
    int ConvertRangeObs(const StRangeObs_t* obs, uint32_t count, StObsList_t& list, int isBase);
    void ConvertBaseObs();
    void ConvertRoverObs();
    int ComputeSatPositions();
    int ComputeBaseSatPositions();
    int RefreshRoverPosition();
    int ComputeBasePosition();
    int RunEngine();
    void BuildEngineInputs();
    uint8_t BaseSlipFlags(const StSatObsSlot_t& slot, int index, int k, double t);
    uint8_t RoverSlipFlags(const StSatObsSlot_t& slot, int index, int k, double t);
    void StoreEpochRecord();
    // Checks a station's base epoch before the engine takes it: each
    // satellite's code against the range from the station position (less the
    // base clock, which most codes share) and each carrier phase against its
    // code since the satellite's last epoch (a phase moves with its code but
    // for the ionosphere). Satellites that fail leave the base
    // list; true (the epoch refused whole) when more than half of those
    // checked fail, more than a quarter have codes off the clock, or fewer
    // than four would be left.
    bool ScreenBaseEpoch();
    // Satellites that failed, and those checked, at the last screening.
    int ScreenFailed() const { return m_ScreenFailed; }
    int ScreenChecked() const { return m_ScreenChecked; }

    HdCoreEngine& Core() { return m_Core; }
    const StObsList_t& BaseList() const { return m_BaseList; }
    const StObsList_t& RoverList() const { return m_RoverList; }
    const StChannelTable_t& RoverTable() const { return m_RoverTable; }
    const StChannelTable_t& BaseTable() const { return m_BaseTable; }
    double ElevationMask() const { return m_dElevMask; }
    int RoverPositionInvalid() const { return m_RoverPosInvalid; }
    int BaseRingMode() const { return m_BaseRingMode; }
    int HeadingMode() const { return m_HeadingMode; }
    // The correction station moves at each of its epochs (a moving base).
    bool BaseIsMoving() const { return m_bBaseMoving != 0; }

    // What the epochs built here beside the engine's own (lock times, the
    // station epochs' phase references, the rover's position the next fix
    // starts from, the station's steps): back to a new adapter's. The
    // constructor and RtkCommand(1) call it; the station and the settings
    // stay.
    void ResetHistory();
    void ForgetLockTimes();
    struct LockRec {
        double lastEpoch;
        double lastLock;
        uint32_t status;
    };

private:
    int ComputePositions(StObsList_t& list, StChannelTable_t& table, const CCoord& rcv, double rxTime);
    static double Wavelength(int sysField, int slot, int index, int gloWord);

    StBaseObsEpoch_t m_Base{};
    StRangeEpoch_t m_Rover{};
    CEphemeris* m_Eph = nullptr;
    double m_RoverPos[3] = {0.0, 0.0, 0.0};
    double m_ExtVelocity[3] = {0.0, 0.0, 0.0};
    double m_RoverGeo[3] = {0.0, 0.0, 0.0};
    int m_RoverPosInvalid = 1;
    GPSTime m_RoverPosTime;
    StChannelTable_t m_RoverTable{};
    StChannelTable_t m_BaseTable{};
    // The single-point fixes' matrices, sized for a whole epoch at start.
    StLsqWorkspace_t m_LsqWork;
    StObsList_t m_BaseList{};
    StObsList_t m_RoverList{};
    StStationBlock_t m_Station{};
    LockRec m_BaseLock[CHANNEL_TABLE_SATS][OBS_SLOTS];
    // Phase less code of each station signal at its last screened epoch.
    struct ScreenRec {
        double t;
        double divergence_m;
    };
    ScreenRec m_Screen[CHANNEL_TABLE_SATS][OBS_SLOTS]{};
    double m_ScreenStation[3] = {0.0, 0.0, 0.0}; // the station they were taken at
    int m_ScreenFailed = 0;
    int m_ScreenChecked = 0;
    LockRec m_RoverLock[CHANNEL_TABLE_SATS][OBS_SLOTS];
    double m_dElevMask = 2.0;
    int m_bBaseMoved = 0;
    int m_bBaseChanged = 0;
    // What the station block of this epoch's base is to the one before, and
    // the station's last step (gnss/obs/StationStep.h).
    EStationChange m_StationChange = EStationChange::None;
    StStationSteps_t m_StationSteps{0.0};
    int m_bStationEpoch = 0; // the epoch's base is a correction station's (screened)
    // The station moved (not as a moving base): every signal of the base is
    // taken as slipped at this epoch.
    int m_bBaseLocksRestart = 0;
    int m_bBaseMoving = 0; // moved under the filter at its last step, within kMovingBaseGapS
    bool m_bMovingBaseDeclared = false;
    uint16_t m_RoverSatCount = 0;
    int m_GloReference = 1;
    StEpochRec_t* m_Rec = nullptr;
    int m_Network = 0;
    int m_HeadingMode = 0;
    HdCoreEngine m_Core;
    int m_BaseRingMode = 0;
    int m_Reliability = 3;
    // Engine inputs of the current epoch.
    StObsList_t m_InBase{};
    StObsList_t m_InRover{};
    StSatPosBlock_t m_InPos{};
};

#endif
