// HeadingEngine: the vector between two antennas of one platform (from the
// base antenna to the rover antenna) and from it heading, pitch and length.
//
// The RTK engine process, run as a heading instance, resolves the integer
// ambiguities now and then; its result's double-difference list serves as
// the template for every base epoch: the slots that slipped or lost lock
// since that result leave (pairing and slip tracking), the template's
// reference satellites are checked, and the same-instant double differences
// of the base and the rover antenna are solved by weighted least squares.
// All state is member-held and fixed in size; nothing is allocated per call.
#ifndef ZOL_ENGINES_RELATIVE_HEADING_HEADINGENGINE_H
#define ZOL_ENGINES_RELATIVE_HEADING_HEADINGENGINE_H

#include <cstdint>

#include "engines/relative/artk/DDList.h"
#include "engines/relative/artk/DDSolver.h"
#include "engines/relative/artk/EngineObsList.h"
#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/sollog/ArtkSolution.h"

class CEphemeris;

enum EHeadingMode_t : int32_t {
    HeadingMode_Static = 0,         // attitude from the RTK baseline, running means
    HeadingMode_LowDynamic = 1,     // motion constraint, at least 1.33 x trace(N)
    HeadingMode_Tractor = 2,        // motion constraint while nothing was excluded
    HeadingMode_FixLength = 3,      // length checked against the RTK and learned lengths
    HeadingMode_VariableLength = 4, // no length learning, no length checks
};

constexpr int HEADING_SATS = 223;
constexpr uint8_t HEADING_NOT_PAIRED = 70;
// Bytes of the output record the engine keeps as its last good solution.
constexpr int HEADING_LAST_GOOD_BYTES = 648;

// What the slip tracking keeps per antenna, satellite and slot pair.
struct StHeadingSlipSide_t {
    double dSlipTime_s;  // absolute GPS seconds of the last slip seen
    double dLastTime_s;  // absolute GPS seconds of the last value
    double dLast_m;      // last geometry-free value
};
struct StHeadingSlipEntry_t {
    StHeadingSlipSide_t stBase;
    StHeadingSlipSide_t stRover;
};

class HeadingEngine : private IDDSolverHooks {
public:
    HeadingEngine();
    virtual ~HeadingEngine();
    HeadingEngine(const HeadingEngine&) = delete;
    HeadingEngine& operator=(const HeadingEngine&) = delete;

    // A different mode restarts the length learning and the STATIC means.
    void SetMode(int32_t mode);
    // The receiver's time went back (a baseband restarted, a recording
    // replayed again): the last good solution, the slip memory, the learnt
    // length and the means belong to a later time and go, as in a fresh
    // engine; the mode, the age limit and the elevation mask stay.
    void StartAfresh();
    int32_t Mode() const { return m_iMode; }

    // One base epoch with the rover epoch of the same instant: 1 when double
    // differences were formed and solved (the outcome is out's status), 0
    // when the epoch ended earlier. A null RTK result ends the epoch as one
    // with mode word 0.
    int ProcessEpoch(const StBaseObsEpoch_t* base, const StRangeEpoch_t* rover, CEphemeris* eph, const StEpochRec_t* rtk,
                     StArtkSolution_t* out);
    // Base-data age limit (s), kept for the module's RTKTIMEOUT.
    uint32_t m_uiAgeLimit_s;

    // Steps of the epoch (public for the engine's tests).
    void     UpdateBaselineLength();
    uint32_t ScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list, int baseFlag);
    int      AlignReceiverClocks(const StObsList_t& base, StObsList_t& rover);
    uint32_t ComputeRoverSatellites(StObsList_t& rover);
    uint32_t ComputeBaseSatellites(StObsList_t& base);
    uint32_t PairObservations(const StObsList_t& base, const StObsList_t& rover, const StEpochRec_t& rtk);
    // Template preparation: the entries left, 0 when the epoch ends.
    int      PrepareTemplate();
    static int32_t UpdateEntryKind(StDDEntry_t& entry);
    void     SwitchReference(int group);
    // The highest entry of group g above the paired reference ref that is
    // integer on every slot it uses, on two slots when any entry of the
    // group is (the entry's index, -1 for none).
    int      HigherReferenceEntry(int group, unsigned ref) const;
    // Makes entry `best` of group g the reference: the group's other entries
    // are rebased on it and it leaves the list.
    void     RebaseGroup(int group, int best);
    int      FormDoubleDifferences(const StObsList_t& sideA, const StObsList_t& sideB, StDDList_t& list);
    int      FillSolution(const StDDList_t& list, const double x[3], const double Q[9]);
    void     ComputeAttitude(const double b[3], const double Q[9]);

    // What the steps read and leave.
    void SetEphemeris(CEphemeris* eph) { m_pclEph = eph; }
    void SetRtkResult(const StEpochRec_t* rtk) { m_pstRtk = rtk; }
    void SetStation(const StStationBlock_t& s) { m_stStation = s; }
    void SetOutput(StArtkSolution_t* out) { m_pstOut = out; }
    StDDList_t& Template() { return m_stTemplate; }
    const StObsList_t& PairedBase() const { return m_stPairedBase; }
    const StObsList_t& PairedRover() const { return m_stPairedRover; }
    StChannelTable_t& RoverTable() { return m_stRoverTable; }
    StChannelTable_t& BaseTable() { return m_stBaseTable; }
    uint8_t PairingOf(unsigned satIndex) const
    {
        return satIndex >= 1 && satIndex <= HEADING_SATS ? m_aucPairing[satIndex - 1] : HEADING_NOT_PAIRED;
    }
    const StHeadingSlipEntry_t& Slip(int pair, unsigned satIndex) const { return m_astSlip[pair][satIndex - 1]; }
    const StArtkSolution_t& LastGood() const { return m_stLastGood; }
    const CCoord& RoverApproxPosition() const { return m_clRoverApprox; }
    uint32_t LearnedCount() const { return m_uiLearnedCount; }
    double LearnedLength_m() const { return m_dLearnedLength_m; }
    double CurrentRtkLength_m() const { return m_dRtkLength_m; }
    uint32_t StaticCount() const { return m_uiStaticCount; }

private:
    void ConstrainNormal(double N[9], int observations, int excluded) override;
    void Converged(StDDList_t& list, const double x[3], const double Q[9], double sigma0) override;
    bool ConstraintConditions() const;
    void RemoveOutsideTemplate(StObsList_t& list) const;
    void ComputeVelocity(StArtkSolution_t& cur, const StArtkSolution_t& prev, const double R[9]);
    void TrackGeometryFree(const StSatObs_t& base, const StSatObs_t& rover, unsigned idx, double T, double B);

    const StBaseObsEpoch_t* m_pstBase;
    const StRangeEpoch_t*   m_pstRover;
    CEphemeris*             m_pclEph;
    StChannelTable_t        m_stRoverTable;
    StChannelTable_t        m_stBaseTable;
    StObsList_t             m_stPairedBase;
    StObsList_t             m_stPairedRover;
    StStationBlock_t        m_stStation;
    CCoord                  m_clRoverApprox;
    double                  m_dElevMask_deg;
    uint16_t                m_usTracked;
    uint8_t                 m_aucPairing[HEADING_SATS];
    const StEpochRec_t*     m_pstRtk;
    StDDList_t              m_stTemplate;
    StArtkSolution_t*       m_pstOut;
    StArtkSolution_t        m_stLastGood;
    double                  m_adRoverRot[9];
    double                  m_adBaseRot[9];
    StHeadingSlipEntry_t    m_astSlip[3][HEADING_SATS];
    uint32_t                m_uiLearnedCount;
    double                  m_dLearnedLength_m;
    double                  m_dRtkLength_m;
    uint32_t                m_uiLastRtkMs;
    int32_t                 m_iMode;
    uint32_t                m_uiStaticCount;
    double                  m_dMeanLength_m;
    double                  m_dMeanHeading_deg;
    double                  m_dMeanPitch_deg;

    // Work of the current call.
    StRangeEpoch_t m_stRoverCopy;
    StObsList_t    m_stRoverList;
    StObsList_t    m_stBaseList;
    double         m_adW[9];       // motion constraint of the current solve
    bool           m_bConstrained; // the constraint conditions of the current solve
};

#endif // ZOL_ENGINES_RELATIVE_HEADING_HEADINGENGINE_H
