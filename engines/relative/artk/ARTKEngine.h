// ARTKEngine: the in-process engine that carries the RTK engine process's
// solutions forward to every rover epoch by time-differenced carrier-phase
// double differences against a reference epoch of known position.
//
// Built so far: the per-epoch preparation - the observation lists and
// satellites of the current epoch, the receiver clock estimate, the
// troposphere and ionosphere-obliquity tables of the reference and current
// epochs, and the pairing of the reference epoch with the current one with
// its cycle-slip tests. The engine state lives in the object (about 150 kB,
// held by its module); nothing is allocated per epoch.
#ifndef ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H
#define ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H

#include <cstdint>

#include "artk/EngineObsList.h"
#include "chan/ChannelTable.h"
#include "chan/EpochRec.h"
#include "coord/Coord.h"
#include "obs/ObsRecords.h"

class CEphemeris;

// Satellites a table covers (SatIndex 1-223) and the "not paired" mark.
constexpr int ARTK_SATS = 223;
constexpr uint8_t ARTK_NOT_PAIRED = 70;

// Quality bits the pairing adds to a slot.
constexpr uint8_t ARTK_Q_LOCK = 0xC0;
constexpr uint8_t ARTK_Q_PHASE = 0x04;
constexpr uint8_t ARTK_Q_CODE = 0x0C;
constexpr uint8_t ARTK_Q_SIGNAL = 0x0C;

class ARTKEngine {
public:
    ARTKEngine();
    virtual ~ARTKEngine() = default;
    ARTKEngine(const ARTKEngine&) = delete;
    ARTKEngine& operator=(const ARTKEngine&) = delete;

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
};

#endif // ZOL_ENGINES_RELATIVE_ARTK_ARTKENGINE_H
