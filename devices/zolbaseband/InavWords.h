// Galileo I/NAV nominal words 1 to 5 and F/NAV pages 1 to 3 of an ephemeris, as a satellite
// broadcasts them on E1-B: the record's values quantized to the broadcast
// scales, 128 bits each, the first bit the most significant bit of byte 0.
#ifndef ZOLBASEBAND_INAVWORDS_H
#define ZOLBASEBAND_INAVWORDS_H

#include <array>
#include <cstdint>

#include "gnss/rinex/RinexNav.h"
#include "gnss/ephem/EphemRecords.h"

namespace zolbb {

using InavWord = std::array<uint8_t, 16>;

// Word `type` (1-5) of a record with I/NAV clock terms. gstWeek, towStart_s:
// Galileo System Time of the word's start (word 5 carries them). False for
// another type or a record without I/NAV clock terms.
bool BuildInavWord(const StGalEphem_t& e, int type, const rinex::GalIono& iono, uint32_t gstWeek, uint32_t towStart_s,
                   InavWord& out);

// Galileo F/NAV pages 1 to 3 (E5a-I) of a record with F/NAV clock terms:
// page type and navigation data, 214 bits, the first bit the most
// significant bit of byte 0 (CRC and tail are the baseband's). gstWeek,
// towStart_s: Galileo System Time of the page's start.
using FnavPage = std::array<uint8_t, 27>;
bool BuildFnavPage(const StGalEphem_t& e, int type, const rinex::GalIono& iono, uint32_t gstWeek, uint32_t towStart_s,
                   FnavPage& out);

}  // namespace zolbb

#endif
