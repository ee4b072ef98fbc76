// BDS navigation frames built from RINEX navigation records, as the
// satellites would broadcast them (information bits after decoding; the LDPC
// and BCH channel coding of the civil messages is the baseband's and is not
// reproduced):
// - B-CNAV1 (B1C) frames: subframe 1 (PRN, seconds of hour), subframe 2
//   (week, hour, IODC/IODE, ephemeris, clock, group delays, CRC-24Q) and
//   subframe 3 of page type 1 (health, integrity flags, accuracy indices,
//   CRC-24Q) from a B-CNAV1 record;
// - B-CNAV2 (B2a) messages of types 10, 11 and 30 from a B-CNAV2 record;
// - D2 subframe 1 pages 1-10 of the GEO satellites from a legacy record.
#ifndef ZOLBASEBAND_BDSFRAMES_H
#define ZOLBASEBAND_BDSFRAMES_H

#include <array>
#include <cstdint>

#include "devices/zolbaseband/LnavSubframes.h"
#include "gnss/rinex/RinexNav.h"

namespace zolbb {

// A B-CNAV1 frame: 880 bits most significant first, two zero bits, then the
// 878 bits of subframes 1 (14), 2 (600) and 3 (264).
using Bcnav1Frame = std::array<uint8_t, 110>;
// A B-CNAV2 message after its preamble: PRN, type, SOW, data and CRC-24Q.
using Bcnav2Message = std::array<uint8_t, 36>;

// One frame for the baseband's BDS-3 frame message: satellite index
// (161-223), kind (false B-CNAV1, true B-CNAV2) and bits (a B-CNAV2 message
// in the first 36 bytes).
struct Bd3FrameEntry {
    unsigned uSat = 0;
    bool bB2a = false;
    Bcnav1Frame aucBits{};
};

// BDS time of week (s) and BDS week of a record's epoch (the epoch of the
// BDS records is BDS time).
void BdsEpochTime(const rinex::NavRecord& r, int& week, double& sow_s);

// The frame that starts at BDS time of week start_s (a multiple of 18) from a
// B-CNAV1 record. False for another record or a record with too few numbers.
// weekShift: whole weeks added to the record's week (a looped replay).
bool BuildBcnav1Frame(const rinex::NavRecord& r, uint32_t start_s, Bcnav1Frame& out, int weekShift = 0);

// Message `type` (10, 11 or 30) starting at BDS time of week start_s (a
// multiple of 3) from a B-CNAV2 record. False for another record, type or a
// record with too few numbers.
bool BuildBcnav2Message(const rinex::NavRecord& r, int type, uint32_t start_s, Bcnav2Message& out, int weekShift = 0);

// Page `page` (1-10) of D2 subframe 1 of a GEO satellite's legacy record, in
// the word form of BuildBdsD1Subframe; sow_s: BDS time of week of the frame
// start (subframe 1). False for another system, a record with too few
// numbers or a page outside 1-10.
bool BuildBdsD2Page(const rinex::NavRecord& r, int page, uint32_t sow_s, LnavSubframe& out, int weekShift = 0);

}  // namespace zolbb

#endif
