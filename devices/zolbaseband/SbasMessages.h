// SBAS messages recorded as text, one per line: "week tow prn type : hex",
// the hex the message's first 232 bits (preamble, type, 212 data bits and
// the first 6 bits of its 24-bit CRC). The baseband decodes every SBAS L1
// message of the tracked GEOs into the record of its type; this reader does
// the same for a recording, so the replay can send them as baseband SBAS
// messages at their recorded times.
#ifndef ZOLBASEBAND_SBASMESSAGES_H
#define ZOLBASEBAND_SBASMESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/rinex/RinexObs.h"

namespace zolbb {

struct SbasRecord {
    int64_t llT = 0;          // reception time, ms since the GPS epoch
    int iWeek = 0;
    int64_t llMsOfWeek = 0;
    uint8_t ucMsgId = 0;      // baseband message identifier (65-86, 89)
    int iType = 0;            // SBAS message type
    std::vector<uint8_t> aRecord;   // the decoded record (word 0 the PRN)
};

// A message as the baseband passes it on as a raw frame (message 31 entry,
// 40 bytes): signal code (0 L1, 16 L5) at byte 0, the broadcasting PRN at
// byte 2 (16 bits), 0 at byte 4, then the 250 bits of the message (226
// message bits and the 24-bit CRC, zero-padded to 256) as eight 32-bit words,
// the first bit the most significant bit of the first word.
constexpr size_t kSbasRawEntryBytes = 40;
struct SbasRawFrame {
    int64_t llT = 0;          // reception time, ms since the GPS epoch
    int iWeek = 0;
    int64_t llMsOfWeek = 0;
    uint8_t aucEntry[kSbasRawEntryBytes] = {};
};

// What a file held besides the messages taken.
struct SbasReadCounts {
    long lLines = 0;
    long lTaken = 0;
    long lMalformed = 0;    // not "week tow prn type : hex" with 232 bits
    long lNotL1 = 0;        // another preamble or a type field other than the line's
    long lBadParity = 0;    // the CRC bits do not match the message
    long lNoMessage = 0;    // a type the baseband sends no message for
    long lAlmanacs = 0;     // almanac records (message 89) made from type-17 messages
    long lRawFrames = 0;    // L1 and L5 messages with good CRC bits, as raw frames
};

// The baseband reports each GEO almanac of a type-17 message once more as an
// SBAS almanac record (message 89, 40 bytes), keyed by the almanac's own PRN:
//   0  int32   PRN of the satellite the almanac describes
//   4  uint32  SBAS system: the service provider of the health byte's top
//              four bits (0 WAAS, 1 EGNOS, 2 MSAS, 3 GAGAN, 4 SDCM) as
//              2-6, any other provider 1 (unknown)
//   8  int32   health and status byte
//   12 uint16  data ID
//   14 uint16  t0 of the message (units of 64 s)
//   16 int32 x 6  X, Y, Z, X', Y', Z' in the broadcast units
// Blocks with PRN 0 are empty and give no record.
constexpr size_t kSbasAlmanacBytes = 40;
constexpr uint8_t kSbasAlmanacMsgId = 89;
size_t SbasAlmanacRecords(const uint8_t* type17Record, size_t len, uint8_t out[3][kSbasAlmanacBytes]);

// The baseband message identifier of an SBAS message type, 0 when the
// baseband sends none for it.
uint8_t SbasBasebandMsgId(int type);

// True when the 6 CRC bits after the 226 message bits match the top of the
// message's CRC-24Q.
bool SbasCrcBitsMatch(const uint8_t* bits29);

// Reads a file; messages in file order. False when it cannot be read.
// With raw, every L1 or L5 line whose CRC bits match also goes there as a
// raw frame.
bool ReadSbasMessages(const std::string& path, rinex::Report report, std::vector<SbasRecord>& out,
                      SbasReadCounts& counts, std::vector<SbasRawFrame>* raw = nullptr);

}  // namespace zolbb

#endif
