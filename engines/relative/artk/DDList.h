// The double-difference list of the in-process relative engines (also the
// part of the RTK engine process's solution record from its reference
// satellites to its troposphere scale) and the ambiguity-type codes.
#ifndef ZOL_ENGINES_RELATIVE_ARTK_DDLIST_H
#define ZOL_ENGINES_RELATIVE_ARTK_DDLIST_H

#include <cstddef>
#include <cstdint>

#include "gnss/chan/EpochRec.h"

// Ambiguity types (EMatchAmbiguityType_t): integer types are their float
// type + 9.
enum EMatchAmbiguityType_t : int32_t {
    AMB_UNKNOWN = 0,
    AMB_L3_FLOAT = 1,
    AMB_L2_FLOAT = 2,
    AMB_L1_FLOAT = 3,
    AMB_NARROW_FLOAT_L23 = 5,
    AMB_NARROW_FLOAT_L13 = 6,
    AMB_NARROW_FLOAT = 7,
    AMB_WL_INT = 9,
    AMB_L3_INT = 10,
    AMB_L2_INT = 11,
    AMB_L1_INT = 12,
    AMB_NARROW_INT_L23 = 14,
    AMB_NARROW_INT_L13 = 15,
    AMB_NARROW_INT = 16,
};

// One slot's ambiguity: code (integer or float type of the slot, 0 unused),
// bias (cycles; GLONASS metres) and its variance (m^2).
struct StDDSlot_t {
    int32_t iCode;
    uint8_t aucReserved[4];
    double  dBias;
    double  dVariance;
};

struct StDDEntry_t {
    uint16_t   usSatIndex;
    uint8_t    aucReserved0[6];
    StDDSlot_t astSlot[OBS_SLOTS];
    int32_t    iType;       // ambiguity type of the formed observation
    uint8_t    aucReserved1[20];
    double     dZero;
    double     dIonoDD;     // obliquity double difference
    double     dTropDD;     // troposphere double difference, m
};
static_assert(sizeof(StDDEntry_t) == 128, "double-difference entry is 128 bytes");
static_assert(offsetof(StDDEntry_t, astSlot) == 8, "StDDEntry_t layout");
static_assert(offsetof(StDDEntry_t, iType) == 80, "StDDEntry_t layout");
static_assert(offsetof(StDDEntry_t, dZero) == 104, "StDDEntry_t layout");
static_assert(offsetof(StDDEntry_t, dIonoDD) == 112, "StDDEntry_t layout");
static_assert(offsetof(StDDEntry_t, dTropDD) == 120, "StDDEntry_t layout");

struct StDDList_t {
    int16_t     asRefSat[RTK_SIGNAL_GROUPS]; // GPS, GLONASS, Galileo group, BDS; 0 none
    uint16_t    usCount;
    uint8_t     aucReserved0[6];
    StDDEntry_t astEntry[RTK_SOL_SAT_ENTRIES];
    double      dTropScale;
    uint8_t     aucReserved1[32];
};
static_assert(sizeof(StDDList_t) == 9016, "double-difference list is 9016 bytes");
static_assert(offsetof(StDDList_t, usCount) == 8, "StDDList_t layout");
static_assert(offsetof(StDDList_t, astEntry) == 16, "StDDList_t layout");
static_assert(offsetof(StDDList_t, dTropScale) == 8976, "StDDList_t layout");
// The list is the solution record's part from its reference satellites on.
static_assert(offsetof(StRtkSolution_t, dTropScale) - offsetof(StRtkSolution_t, ausRefSat) ==
                  offsetof(StDDList_t, dTropScale),
              "double-difference list inside the RTK solution");

// System group of a satellite index: 0 GPS (1-37), 1 GLONASS (38-61),
// 2 Galileo and the BDS-3 pseudo-satellites (75-160), 3 BDS (161-223);
// -1 otherwise.
int DDGroupOf(unsigned satIndex);

// Removes entry i (later entries move up; i drops by one).
void DDListRemoveAt(StDDList_t& list, int& i);

#endif // ZOL_ENGINES_RELATIVE_ARTK_DDLIST_H
