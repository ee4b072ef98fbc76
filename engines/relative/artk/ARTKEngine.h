// ARTKEngine: the in-process engine that carries the RTK engine process's
// solutions forward to every rover epoch by time-differenced carrier-phase
// double differences against a reference epoch of known position.
//
// Each epoch: take a new RTK result as the reference (or keep the last own
// solution), build the current list and its satellites, the receiver clock
// estimate and the troposphere and obliquity tables, pair the reference
// epoch with the current one (cycle-slip tests), form the double
// differences, solve them and complete the solution record. The engine
// state lives in the object (about 210 kB, held by its module); nothing is
// allocated per epoch.
#ifndef ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H
#define ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H

#include <cstdint>

#include "gnss/sollog/ArtkSolution.h"
#include "engines/relative/artk/DDList.h"
#include "engines/relative/artk/DDSolver.h"
#include "engines/relative/artk/EngineObsList.h"
#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"

class CEphemeris;

// Satellites a table covers (SatIndex 1-223) and the "not paired" mark.
constexpr int ARTK_SATS = 223;
constexpr uint8_t ARTK_NOT_PAIRED = 70;

// Quality bits the pairing adds to a slot.
constexpr uint8_t ARTK_Q_LOCK = 0xC0;
constexpr uint8_t ARTK_Q_PHASE = 0x04;
constexpr uint8_t ARTK_Q_CODE = 0x0C;
constexpr uint8_t ARTK_Q_SIGNAL = 0x0C;

class ARTKEngine : private IDDSolverHooks {
public:
    ARTKEngine();
    virtual ~ARTKEngine() = default;
    ARTKEngine(const ARTKEngine&) = delete;
    ARTKEngine& operator=(const ARTKEngine&) = delete;

    // The engine's epoch: 1 when a solve was attempted, 0 otherwise; the
    // outcome is in out (status 0 computed, 1 not).
    int ProcessEpoch(const StRangeEpoch_t* rover, CEphemeris* eph, int unused, const StEpochRec_t* rtk,
                     StArtkSolution_t* out);
    // Forgets both solutions, the reference covariance and the atmosphere
    // tables (the RTK result copy, the lists and the counters stay).
    void Reset(int unused);
    // The receiver's time went back (a baseband restarted, a recording
    // replayed again): everything of the later time goes, the RTK result
    // copy, the lists and the counters too, as in a fresh engine; the age
    // limit, the elevation mask and the ionosphere record stay. The engine
    // does so itself at the first epoch behind the last one by more than the
    // late window.
    void StartAfresh();
    // Keeps a broadcast ionosphere record within the broadcast ranges and
    // rebuilds the reference bank; others change nothing. 1 kept, 0 not.
    int SetIonoParams(const StIonoParams_t& iono);
    // Base data older than this end the solutions (s; 100 at start).
    uint32_t m_uiAgeLimit_s;

    // Steps of the epoch.
    void TakeMatchedResult(const StEpochRec_t& rtk);
    void CommitEpoch(const StObsList_t& current);
    int  FillSolution(const StDDList_t& list, const double x[3], const double Q[9], double sigma0);
    void FillSatelliteLists(const StDDList_t& list, StArtkSolution_t& out);
    void ComputeErrorEllipse(const double M[9], StArtkSolution_t& out);
    void ComputeEnuRotation(double lat_rad, double lon_rad, double R[9]);
    void ComputeDop(StArtkSolution_t& out, const StChannelTable_t& table);
    void ComputeVelocity(StArtkSolution_t& cur, const StArtkSolution_t& prev, const double R[9], int n);

    const StArtkSolution_t& ReferenceSolution() const { return m_stRefSol; }
    const StArtkSolution_t& LastSolution() const { return m_stLastSol; }

    // The current epoch's list from its range entries (week and seconds
    // already in `list`) and its satellites at the approximate position.
    uint32_t ScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list);
    uint32_t ComputeSatellites(StObsList_t& list, double t);

    // Receiver clock of the current list against the approximate position:
    // returns metres, keeps seconds (ClockEstimate_s).
    double EstimateReceiverClock(const StObsList_t& list);
    // Slant troposphere delay (m) of model 1 (modified Hopfield, nine-term
    // series), 0 (Saastamoinen) or 2 (simple Hopfield) at an elevation
    // (rad) and an ellipsoidal height (m); any other model gives 0.
    static double TroposphereDelay(int model, double elevation_rad, double height_m);
    // One bank of the troposphere and obliquity tables for a list's
    // satellites at a geodetic position (rad, rad, m).
    void BuildAtmosphereTables(const StObsList_t& list, double lat_rad, double lon_rad, double height_m, int bank);
    // Pairs the reference list with the current list (both with their
    // satellites computed into the reference and current channel tables):
    // fills the paired lists and the pairing table, returns the pairs.
    uint32_t PairEpochs(const StObsList_t& reference, const StObsList_t& current);

    // The double-difference list of the paired lists: per system group the
    // reference satellite, then one entry per other paired satellite with
    // its slot codes and atmosphere double differences.
    uint32_t BuildDoubleDifferenceList();
    // Forms the observations of side A (reference) and side B (current)
    // against the anchor and solves them; 0 when a solution was produced,
    // 1 otherwise. Unusable entries leave the list.
    int FormDoubleDifferences(const StObsList_t& sideA, const StObsList_t& sideB, StDDList_t& list);
    // Iterated weighted least squares with chi-square test and exclusion:
    // 0 converged, 1 fewer than 3 observations, 2 no convergence or too
    // many exclusions, 3 singular normal matrix.
    int SolveLeastSquares(const StDDRefSat_t refs[RTK_SIGNAL_GROUPS], StDDObs_t* items, StDDList_t& list, int count);

    // The anchor (reference position), the squared baseline length of the
    // RTK result (m^2) and the age of its base data (s) weigh and place the
    // observations.
    void SetAnchor(const CCoord& p) { m_clAnchor = p; }
    void SetBaselineLength2(double b2) { m_dBaseline2_m2 = b2; }
    void SetBaseAge(double age_s) { m_dBaseAge_s = age_s; }
    int  ReferenceBank() const { return m_iRefBank; }
    void SetReferenceBank(int bank) { m_iRefBank = bank == 1 ? 1 : 0; }
    StDDList_t& DoubleDifferences() { return m_stDD; }
    // The last converged solution: change from the anchor (m), its
    // covariance (N^-1, row by row) and the unit-weight deviation.
    const double* SolvedVector() const { return m_adX; }
    const double* SolvedCovariance() const { return m_adCov; }
    double Sigma0() const { return m_dSigma0; }

    // What the steps read and leave (for the engine's later steps and tests).
    void SetEphemeris(CEphemeris* eph) { m_pclEph = eph; }
    void SetApproxPosition(const CCoord& p) { m_clApproxPos = p; }
    StChannelTable_t& CurrentTable() { return m_stCurTable; }
    StChannelTable_t& ReferenceTable() { return m_stRefTable; }
    const StObsList_t& PairedReference() const { return m_stPairedRef; }
    const StObsList_t& PairedCurrent() const { return m_stPairedCur; }
    uint8_t PairingOf(unsigned satIndex) const
    {
        return satIndex >= 1 && satIndex <= ARTK_SATS ? m_aucPairing[satIndex - 1] : ARTK_NOT_PAIRED;
    }
    double ClockEstimate_s() const { return m_dClock_s; }
    int32_t Troposphere(int bank, unsigned satIndex) const;
    int32_t Obliquity(int bank, unsigned satIndex) const;
    double ElevationMask_deg() const { return m_dElevMask_deg; }

private:
    void InitEngineState();
    StDDSolverSetup_t SolverSetup() const;
    void Converged(StDDList_t& list, const double x[3], const double Q[9], double sigma0) override;

    CEphemeris*      m_pclEph;
    CCoord           m_clApproxPos;
    StChannelTable_t m_stCurTable;
    StChannelTable_t m_stRefTable;
    double           m_dClock_s;
    int32_t          m_aiTrop[2][ARTK_SATS];
    int32_t          m_aiObliq[2][ARTK_SATS];
    int              m_iRefBank;
    StObsList_t      m_stPairedRef;
    StObsList_t      m_stPairedCur;
    double           m_dElevMask_deg;
    uint8_t          m_aucPairing[ARTK_SATS];
    StDDList_t       m_stDD;
    CCoord           m_clAnchor;
    double           m_dBaseline2_m2;
    double           m_dBaseAge_s;
    double           m_adX[3];
    double           m_adCov[9];
    double           m_dSigma0;

    const StRangeEpoch_t* m_pstRover;
    StObsList_t      m_stCurObs;
    uint16_t         m_usBaseWeek;
    double           m_dBaseSec;
    StObsList_t      m_stRefObs;
    StStationBlock_t m_stRefBlock;
    uint16_t         m_usTracked;
    StEpochRec_t     m_stRtk;
    bool             m_bHaveRtk;
    StArtkSolution_t* m_pstOut;
    StArtkSolution_t m_stRefSol;
    StArtkSolution_t m_stLastSol;
    double           m_adRefCov[9];
    double           m_adRot[9];
    StIonoParams_t   m_stIono;
    int32_t          m_iNewRef;
    uint16_t         m_usT0Week;
    double           m_dT0Sec;
    int32_t          m_iLastHeadingFlag;
    uint16_t         m_usConsecutive;
    uint16_t         m_usConsecutiveVel;
    double           m_dLastRover_s = 0.0;  // week x 604800 + seconds of the last epoch taken
};

#endif // ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H
