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

#include "rinex/RinexObs.h"

namespace zolbb {

struct SbasRecord {
    int64_t llT = 0;          // reception time, ms since the GPS epoch
    int iWeek = 0;
    int64_t llMsOfWeek = 0;
    uint8_t ucMsgId = 0;      // baseband message identifier (65-86)
    int iType = 0;            // SBAS message type
    std::vector<uint8_t> aRecord;   // the decoded record (word 0 the PRN)
};

// What a file held besides the messages taken.
struct SbasReadCounts {
    long lLines = 0;
    long lTaken = 0;
    long lMalformed = 0;    // not "week tow prn type : hex" with 232 bits
    long lNotL1 = 0;        // another preamble or a type field other than the line's
    long lBadParity = 0;    // the CRC bits do not match the message
    long lNoMessage = 0;    // a type the baseband sends no message for
};

// The baseband message identifier of an SBAS message type, 0 when the
// baseband sends none for it.
uint8_t SbasBasebandMsgId(int type);

// True when the 6 CRC bits after the 226 message bits match the top of the
// message's CRC-24Q.
bool SbasCrcBitsMatch(const uint8_t* bits29);

// Reads a file; messages in file order. False when it cannot be read.
bool ReadSbasMessages(const std::string& path, rinex::Report report, std::vector<SbasRecord>& out,
                      SbasReadCounts& counts);

}  // namespace zolbb

#endif
