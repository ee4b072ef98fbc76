// The observation lists of the in-process relative engines (the ARTK and
// heading engines): the conversion of a receiver epoch's range entries into
// an StObsList_t (one entry per satellite, up to three frequency slots, the
// BDS-3 B1C and B2a signals in pseudo-satellite entries 111-160), and the
// satellite computation that fills a channel table and the elevations of a
// list. Both work in place on fixed records; nothing is allocated.
#ifndef ZOL_ENGINES_RELATIVE_ARTK_ENGINEOBSLIST_H
#define ZOL_ENGINES_RELATIVE_ARTK_ENGINEOBSLIST_H

#include <cstdint>

#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "gnss/obs/ObsRecords.h"

class CEphemeris;

// Which engine converts: the heading engine also takes GPS and GLONASS
// signal types 1 and 17 into slot 1.
enum EEngineObsVariant_t {
    EngineObs_Artk = 0,
    EngineObs_Heading = 1,
};

// First BDS-3 pseudo-satellite index (BDS index - 50) and the last.
constexpr unsigned ENGINE_PSEUDO_FIRST = 111;
constexpr unsigned ENGINE_PSEUDO_LAST = 160;

// System group of a tracking status word: 0 GPS, 1 GLONASS, 2 Galileo,
// 3 BDS, 4 SBAS, 5 QZSS, 7 unknown.
int EngineSystemGroup(uint32_t trackStatus);

// Carrier wavelength (m) of a slot of a satellite; gloWord is the GLONASS
// frequency word (channel number + 7) read as a signed 16-bit number.
double EngineSlotWavelength(unsigned satIndex, int slot, int gloWord);

// Converts `count` range entries into `list`, whose week and seconds the
// caller has written into an otherwise cleared list. Only satellites with a
// healthy ephemeris in `eph` are taken. With the heading variant and
// `baseNovatel` set (the base station's receiver descriptor names that
// receiver kind), a QZSS slot-1 signal of type 1 or 17 is made unusable:
// its carrier phase is reduced by 0.25 cycle and its lock time set to 0.
// Returns the number of entries (also written into the list).
uint32_t EngineScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list, const CEphemeris& eph,
                                  int variant = EngineObs_Artk, bool baseNovatel = false);

// Computes the satellites of a list at receive time t (seconds of week) seen
// from `receiver`: channel table entries in the order the satellites
// succeed, the pointer table and count, and every entry's elevation.
// Entries without a present slot or without a satellite position are
// removed. Returns the number of computed satellites.
uint32_t EngineComputeSatellites(StObsList_t& list, double t, const CCoord& receiver, CEphemeris& eph,
                                 StChannelTable_t& table);

// Quality bits of a slot for the pairing steps: the basic bits, the lock
// rule (0xC0 when the lock time is below the required time) and, with
// `allRules`, the phase (0x04), code (0x0C) and signal (0x0C) rules. 0: usable.
uint8_t EngineSlotQuality(const StSatObsSlot_t& s, double requiredLock_s, bool allRules = true);

#endif // ZOL_ENGINES_RELATIVE_ARTK_ENGINEOBSLIST_H
