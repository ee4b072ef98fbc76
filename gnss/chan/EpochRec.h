// The RTK epoch record that the RTK engine process returns each epoch, with
// the parts it is made of: the RTK solution, the observation lists of the
// base and the rover as the engines read them, and the channel tables of both
// epochs. The record crosses processes, so every offset is fixed; all records
// here are little-endian with natural alignment.
#ifndef GNSS_CHAN_EPOCHREC_H
#define GNSS_CHAN_EPOCHREC_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/chan/ChannelTable.h"
#include "gnss/obs/ObsRecords.h"

constexpr int OBS_LIST_ENTRIES = 70;
constexpr int OBS_SLOTS = 3;
constexpr int RTK_SOL_SAT_ENTRIES = 70;
constexpr int RTK_SIGNAL_GROUPS = 4;  // GPS, GLONASS, Galileo group, BDS

// One frequency slot of an observation, 56 bytes.
struct StSatObsSlot_t {
    double dPsr;             // pseudorange, m
    double dPhase;           // carrier phase, cycles
    double dDoppler;         // Hz
    float fCn0;              // dB-Hz
    uint8_t ucFlags;         // engine input flags
    uint8_t aucReserved[3];
    double dWavelength;      // m
    float fPsrStd;
    float fPhaseStd;
    float fLockTime;         // s
    uint32_t uiTrackStatus;  // channel tracking status word
};
static_assert(sizeof(StSatObsSlot_t) == 56, "observation slot is 56 bytes");
static_assert(offsetof(StSatObsSlot_t, fCn0) == 24, "StSatObsSlot_t layout");
static_assert(offsetof(StSatObsSlot_t, ucFlags) == 28, "StSatObsSlot_t layout");
static_assert(offsetof(StSatObsSlot_t, dWavelength) == 32, "StSatObsSlot_t layout");
static_assert(offsetof(StSatObsSlot_t, fPsrStd) == 40, "StSatObsSlot_t layout");
static_assert(offsetof(StSatObsSlot_t, fLockTime) == 48, "StSatObsSlot_t layout");
static_assert(offsetof(StSatObsSlot_t, uiTrackStatus) == 52, "StSatObsSlot_t layout");

// One satellite of an observation list, 216 bytes.
struct StSatObs_t {
    uint16_t usSatIndex;
    int16_t sGloFreq;        // GLONASS frequency number + 7
    uint8_t aucReserved0[4];
    double dElevation_deg;
    double dAzimuth_deg;
    int32_t iSystem;         // 0 GPS/QZSS, 1 GLONASS, 2 Galileo, 3 BDS
    uint8_t aucReserved1[4];
    StSatObsSlot_t astSlot[OBS_SLOTS];
    uint32_t auSlotPresent[OBS_SLOTS];  // 1 = slot filled
    uint8_t aucReserved2[4];
};
static_assert(sizeof(StSatObs_t) == 216, "observation list entry is 216 bytes");
static_assert(offsetof(StSatObs_t, sGloFreq) == 2, "StSatObs_t layout");
static_assert(offsetof(StSatObs_t, dElevation_deg) == 8, "StSatObs_t layout");
static_assert(offsetof(StSatObs_t, dAzimuth_deg) == 16, "StSatObs_t layout");
static_assert(offsetof(StSatObs_t, iSystem) == 24, "StSatObs_t layout");
static_assert(offsetof(StSatObs_t, astSlot) == 32, "StSatObs_t layout");
static_assert(offsetof(StSatObs_t, auSlotPresent) == 200, "StSatObs_t layout");

// Observation list of one receiver epoch, 15160 bytes.
struct StObsList_t {
    uint16_t usWeek;
    uint8_t aucReserved0[6];
    double dSecOfWeek;
    uint32_t uCount;         // entries in use, at most 70
    uint32_t uStationId;     // base list: station identifier; rover list: 0
    uint8_t aucReserved1[8];
    float fIdle;             // rover list: idle percentage; base list: 0
    uint8_t aucReserved2[4];
    StSatObs_t astSat[OBS_LIST_ENTRIES];
};
static_assert(sizeof(StObsList_t) == 15160, "observation list is 15160 bytes");
static_assert(offsetof(StObsList_t, dSecOfWeek) == 8, "StObsList_t layout");
static_assert(offsetof(StObsList_t, uCount) == 16, "StObsList_t layout");
static_assert(offsetof(StObsList_t, uStationId) == 20, "StObsList_t layout");
static_assert(offsetof(StObsList_t, fIdle) == 32, "StObsList_t layout");
static_assert(offsetof(StObsList_t, astSat) == 40, "StObsList_t layout");

// Ambiguity of one frequency slot (or the combined one) of a solution
// satellite, 24 bytes.
struct StRtkAmbSlot_t {
    uint32_t uiKind;
    uint8_t aucReserved[4];
    double dAmbiguity;
    double dVariance;
};
static_assert(sizeof(StRtkAmbSlot_t) == 24, "ambiguity slot is 24 bytes");

// One satellite of the RTK solution, 128 bytes.
struct StRtkSatEntry_t {
    uint16_t usSatIndex;
    uint8_t aucReserved[6];
    StRtkAmbSlot_t astAmb[OBS_SLOTS];  // slots 0, 1, 2
    StRtkAmbSlot_t stCombined;         // combined kind at 80
    double dPhaseResidualSum;
    double dDdIono;
    double dDdTrop;
};
static_assert(sizeof(StRtkSatEntry_t) == 128, "RTK satellite entry is 128 bytes");
static_assert(offsetof(StRtkSatEntry_t, astAmb) == 8, "StRtkSatEntry_t layout");
static_assert(offsetof(StRtkSatEntry_t, stCombined) == 80, "StRtkSatEntry_t layout");
static_assert(offsetof(StRtkSatEntry_t, dPhaseResidualSum) == 104, "StRtkSatEntry_t layout");
static_assert(offsetof(StRtkSatEntry_t, dDdTrop) == 120, "StRtkSatEntry_t layout");

// RTK solution, the first 9888 bytes of the epoch record.
struct StRtkSolution_t {
    uint16_t usWeek;
    uint8_t aucReserved0[6];
    double dSecOfWeek;
    uint32_t uiMode;                        // solution state; 5 sets the extended status bit
    uint32_t uiPosType;
    int32_t iRtkKind;                       // 1..17
    uint8_t aucReserved1[4];
    uint16_t ausRefSat[RTK_SIGNAL_GROUPS];  // reference satellite per group, 0 none
    uint16_t usSatCount;                    // entries of astSat in use
    uint8_t aucReserved2[6];
    StRtkSatEntry_t astSat[RTK_SOL_SAT_ENTRIES];
    double dTropScale;
    uint16_t ausMultiSlotCount[RTK_SIGNAL_GROUPS];
    uint16_t ausSlot0Count[RTK_SIGNAL_GROUPS];
    uint16_t ausSlot1Count[RTK_SIGNAL_GROUPS];
    uint16_t ausSlot2Count[RTK_SIGNAL_GROUPS];
    double adBaseline[3];                   // m
    float afStd[3];                         // latitude, longitude, height directions, m
    float afCov[9];                         // 3 x 3 position covariance, row by row
    float fPdop;
    float afDop[3];                         // PDOP, HDOP, VDOP
    float fZero;
    uint8_t aucReserved3[4];
    double dLat;                            // rad
    double dLon;                            // rad
    double dHeight;                         // m
    double dX;                              // ECEF, m
    double dY;
    double dZ;
    uint16_t ausCount[4];                   // tracked, in solution, slot-0, multi-slot
    uint32_t uiSignalMask;                  // the log bodies carry its low 16 bits
    uint32_t uiExtStatus;
    uint32_t uiBaseStationId;
    uint8_t ucNetwork;
    uint8_t aucSetUnion[CHANNEL_TABLE_SATS];
    uint8_t aucCheckSet1[CHANNEL_TABLE_SATS];
    uint8_t aucCheckSet2[CHANNEL_TABLE_SATS];
    uint16_t usFixedCount;
    uint16_t usWeightedFixedCount;
    // 1: station epochs newer than the base this solution used were refused
    // by the engine's checks (the solution stands on older or own base data).
    uint8_t ucBaseRefused;
    // 1: the station moves at each of its epochs (a moving base stating
    // where its own solution puts it): the position carries the error of
    // that stated position, which the baseline does not.
    uint8_t ucMovingBase;
};
static_assert(sizeof(StRtkSolution_t) == 9888, "RTK solution is 9888 bytes");
static_assert(offsetof(StRtkSolution_t, dSecOfWeek) == 8, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, uiMode) == 16, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, uiPosType) == 20, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, iRtkKind) == 24, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausRefSat) == 32, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, usSatCount) == 40, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, astSat) == 48, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dTropScale) == 9008, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausMultiSlotCount) == 9016, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausSlot0Count) == 9024, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausSlot1Count) == 9032, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausSlot2Count) == 9040, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, adBaseline) == 9048, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, afStd) == 9072, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, afCov) == 9084, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, fPdop) == 9120, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, afDop) == 9124, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, fZero) == 9136, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dLat) == 9144, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dLon) == 9152, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dHeight) == 9160, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dX) == 9168, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dY) == 9176, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, dZ) == 9184, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ausCount) == 9192, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, uiSignalMask) == 9200, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, uiExtStatus) == 9204, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, uiBaseStationId) == 9208, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ucNetwork) == 9212, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, aucSetUnion) == 9213, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, aucCheckSet1) == 9436, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, aucCheckSet2) == 9659, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, usFixedCount) == 9882, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, usWeightedFixedCount) == 9884, "StRtkSolution_t layout");
static_assert(offsetof(StRtkSolution_t, ucBaseRefused) == 9886, "StRtkSolution_t layout");

// The RTK epoch record, 57000 bytes.
struct StEpochRec_t {
    StRtkSolution_t stSolution;
    StStationBlock_t stStation;      // base station block; geodetic position in radians
    uint8_t aucReserved[216];
    StChannelTable_t stBaseTable;
    StChannelTable_t stRoverTable;
    StObsList_t stBaseObs;
    StObsList_t stRoverObs;
    int32_t iBaseRingMode;           // 0 in a fresh record
    int32_t iReliability;            // 3 in a fresh record
};
static_assert(sizeof(StEpochRec_t) == 57000, "RTK epoch record is 57000 bytes");
static_assert(offsetof(StEpochRec_t, stSolution) == 0, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, stStation) == 9888, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, aucReserved) == 10104, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, stBaseTable) == 10320, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, stRoverTable) == 18496, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, stBaseObs) == 26672, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, stRoverObs) == 41832, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, iBaseRingMode) == 56992, "StEpochRec_t layout");
static_assert(offsetof(StEpochRec_t, iReliability) == 56996, "StEpochRec_t layout");
static_assert(std::is_trivially_copyable<StEpochRec_t>::value, "StEpochRec_t is a plain record");

// The trailing words of a fresh record: base-ring mode 0, reliability 3. The
// rest belongs to the owner.
void EpochRecInit(StEpochRec_t& stRec);

// True when every count of the solution lies within its arrays and every
// floating-point field a log or an engine reads is finite (time within the
// week, position and baseline within 1e8 m of the earth's centre). A result
// failing this is refused whole by whoever takes it from the bus.
bool RtkSolutionIsUsable(const StRtkSolution_t& stSol);
// The same test for the station block of a record or a base epoch.
bool StationBlockIsUsable(const StStationBlock_t& stStation);
// An observation whose floating-point fields are all finite, with a
// pseudorange below 1e9 m and a carrier phase within 1e9 cycles (about
// 190,000 km at L1: no measurement of this system, and beyond what an
// integer ambiguity can hold).
bool RangeObsIsUsable(const StRangeObs_t& stObs);
// Drops the unusable observations of the first count ones, keeping the order
// of the rest and zeroing the freed entries; count becomes the kept number.
// Returns the number dropped.
uint32_t DropUnusableRangeObs(StRangeObs_t* pstObs, uint32_t& count);
// Copies the 9888-byte solution.
void EpochRecCopySolution(StEpochRec_t& stDst, const StEpochRec_t& stSrc);
// Base list, station block and base channel table into the record; the
// record's base table index is rebuilt.
void EpochRecStore(StEpochRec_t& stRec, const StObsList_t& stBaseObs, const StStationBlock_t& stStation,
                   const StChannelTable_t& stBaseTable);
// The same three out of the record; the copy's index is rebuilt.
void EpochRecLoad(const StEpochRec_t& stRec, StObsList_t& stObsOut, StStationBlock_t& stStationOut,
                  StChannelTable_t& stTableOut);
void EpochRecGetObs(const StEpochRec_t& stRec, StObsList_t& stObsOut);
// Rover list and rover channel table into the record; the record's rover
// table index is rebuilt.
void EpochRecStore2(StEpochRec_t& stRec, const StObsList_t& stRoverObs, const StChannelTable_t& stRoverTable);
// Rover list, station block and rover channel table out of the record. The
// station block keeps the station's identifier and descriptor but carries the
// solution's position (ECEF and geodetic); the copy's index is rebuilt.
void EpochRecLoad2(const StEpochRec_t& stRec, StObsList_t& stObsOut, StStationBlock_t& stStationOut,
                   StChannelTable_t& stTableOut);
// Rebuilds both channel table indexes of a record received or copied whole;
// returns the base table's count.
uint32_t EpochRecRebuildIndex(StEpochRec_t& stRec);

// Removes entry i of a list: the entries behind it move down by one, the count
// drops by one and i drops by one, so that a forward loop visits the moved
// entry next. Returns the new count; 0 with nothing changed when i is negative
// or not below the count (a count above 70 counts as 70).
uint32_t ObsListRemoveAt(StObsList_t& stList, int& iPos);

// Usability bits of one observation slot from its pseudorange, lock time and
// tracking status: 0x0c code and carrier unusable, 0x04 carrier unusable, 0
// both usable. The engines add bits of their own.
uint32_t ObsQualityMask(const StSatObsSlot_t& stSlot);

// Kind of base receiver, from the first of these texts found in the base's
// receiver type descriptor.
enum EBaseRecvType_t : int32_t {
    BASE_RECV_OTHER = 0,
    BASE_RECV_VELMARO = 1,
    BASE_RECV_NOV = 2,
    BASE_RECV_LEICA = 3,
    BASE_RECV_TRIMBLE = 4,
    BASE_RECV_TOPCON = 5,
    BASE_RECV_JAVAD = 6,
    BASE_RECV_SEPT = 7,
};

#endif
