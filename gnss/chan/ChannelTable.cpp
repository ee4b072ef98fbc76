/*
 * Keeps and reads the index from satellite to table entry. Lookups trust only what the last
 * rebuild stored, so entries changed afterwards need another rebuild before they can be found.
 */
#include "gnss/chan/ChannelTable.h"

uint32_t ChannelTableRebuildIndex(StChannelTable_t& stTable)
{
    for (uint32_t& u : stTable.apSatByIndex) u = 0;
    uint32_t uCount = 0;
    for (uint32_t k = 0; k < CHANNEL_TABLE_ENTRIES; ++k) {
        const unsigned s = stTable.astSat[k].usSatIndex;
        if (s < 1 || s > CHANNEL_TABLE_SATS) continue;
        // Satellite 5 in entry 2 stores 3 at position 4.
        stTable.apSatByIndex[s - 1] = k + 1;
        ++uCount;
    }
    stTable.uCount = uCount;
    return uCount;
}

const StSatPos_t* ChannelTableFind(const StChannelTable_t& stTable, unsigned uSatIndex)
{
    if (uSatIndex < 1 || uSatIndex > CHANNEL_TABLE_SATS) return nullptr;
    const uint32_t uEntry = stTable.apSatByIndex[uSatIndex - 1];
    if (uEntry < 1 || uEntry > CHANNEL_TABLE_ENTRIES) return nullptr;
    const StSatPos_t& stSat = stTable.astSat[uEntry - 1];
    // Catches an index gone stale because the entry now holds another satellite.
    return stSat.usSatIndex == uSatIndex ? &stSat : nullptr;
}

StSatPos_t* ChannelTableFind(StChannelTable_t& stTable, unsigned uSatIndex)
{
    return const_cast<StSatPos_t*>(ChannelTableFind(static_cast<const StChannelTable_t&>(stTable), uSatIndex));
}
