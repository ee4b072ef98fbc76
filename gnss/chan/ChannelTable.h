// Per-epoch satellite table of the engines: the positions, clocks and
// elevations of up to 70 satellites, with an index by SatIndex.
//
// The index holds entry numbers, not addresses: entry k is stored as k + 1,
// 0 meaning "no entry". A table copied whole (into an epoch record, across
// the bus) therefore keeps a usable index; the copy operations rebuild it all
// the same, and lookups check every stored number before using it, so an
// index that arrives damaged never leads outside the table.
#ifndef GNSS_CHAN_CHANNELTABLE_H
#define GNSS_CHAN_CHANNELTABLE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/ephem/SatPos.h"

constexpr int CHANNEL_TABLE_ENTRIES = 70;
constexpr int CHANNEL_TABLE_SATS = 223;  // SatIndex 1..223

struct StChannelTable_t {
    StSatPos_t astSat[CHANNEL_TABLE_ENTRIES];      // in use when usSatIndex is 1..223
    uint32_t apSatByIndex[CHANNEL_TABLE_SATS];     // by SatIndex - 1: entry number + 1, 0 none
    uint32_t uCount;                               // entries counted by the last rebuild
};
static_assert(sizeof(StChannelTable_t) == 8176, "channel table is 8176 bytes");
static_assert(offsetof(StChannelTable_t, astSat) == 0, "StChannelTable_t layout");
static_assert(offsetof(StChannelTable_t, apSatByIndex) == 7280, "StChannelTable_t layout");
static_assert(offsetof(StChannelTable_t, uCount) == 8172, "StChannelTable_t layout");
static_assert(std::is_trivially_copyable<StChannelTable_t>::value, "StChannelTable_t is a plain record");

// Clears the index, points SatIndex s at the entry holding it (a later entry
// with the same SatIndex wins; both are counted) and stores the count of
// entries in use, which it also returns.
uint32_t ChannelTableRebuildIndex(StChannelTable_t& stTable);

// The entry of a SatIndex through the index; null when the satellite has no
// entry, the SatIndex is outside 1..223 or the stored entry number does not
// lead to an entry holding that satellite.
const StSatPos_t* ChannelTableFind(const StChannelTable_t& stTable, unsigned uSatIndex);
StSatPos_t* ChannelTableFind(StChannelTable_t& stTable, unsigned uSatIndex);

#endif
