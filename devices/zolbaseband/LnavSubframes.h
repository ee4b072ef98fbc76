// GPS LNAV subframes 1 to 3 of a navigation record, as a satellite would
// broadcast them: the record's values quantized to the broadcast scales, ten
// 30-bit words per subframe with their parity.
//
// Words are given as the baseband delivers them: the 24 data bits as
// broadcast before any inversion by the previous word's last parity bit
// (bits 29-6) and the six parity bits (bits 5-0); bits 31-30 are 0.
#ifndef ZOLBASEBAND_LNAVSUBFRAMES_H
#define ZOLBASEBAND_LNAVSUBFRAMES_H

#include <array>
#include <cstdint>

#include "gnss/rinex/RinexNav.h"

namespace zolbb {

using LnavSubframe = std::array<uint32_t, 10>;

// URA index (0-15) of an accuracy in metres: the GPS table, which the BDS
// D1/D2 and B-CNAV indices share.
uint32_t UraIndex(double m);

// Parity bits D25-D30 of a word's 24 data bits, given the last two parity
// bits (D29*, D30*) of the word before.
uint32_t LnavParity(uint32_t data24, uint32_t d29Prev, uint32_t d30Prev);

// Subframe `id` (1-3) of a GPS or QZSS record. towNext_s: time of week of the start
// of the next subframe (the HOW's TOW count x 6). False for another system,
// a record with too few numbers or an id outside 1-3. weekShift: whole weeks
// added to the record's week number (a looped replay's later passes).
bool BuildLnavSubframe(const rinex::NavRecord& r, int id, uint32_t towNext_s, LnavSubframe& out, int weekShift = 0);

// BDS D1 subframe `id` (1-3) of a BDS record (MEO or IGSO satellite), in the
// form the baseband delivers: word 1 holds its 26 first bits (preamble,
// revision, subframe ID, SOW high 8 bits) in bits 29-4 and its BCH(15,11)
// parity in bits 3-0; words 2-10 hold their 22 information bits in bits 21-0
// and the two groups' parity (first group's in bits 29-26) above them.
// sow_s: BDS time of week of the subframe's start. False for another system,
// a record with too few numbers or an id outside 1-3.
bool BuildBdsD1Subframe(const rinex::NavRecord& r, int id, uint32_t sow_s, LnavSubframe& out, int weekShift = 0);

// The ten words of a BDS D1/D2 subframe, in the form above, of its 224
// information bits (28 bytes, most significant bit first).
void BdsWordsOfInfoBits(const uint8_t* info, LnavSubframe& out);

}  // namespace zolbb

#endif
