#include "gnss/rinex/RinexCodes.h"

#include <cmath>

namespace rinex {

namespace {

constexpr int N = kNoSignalType;

// The observation codes of RINEX 3.04 (its table of observation codes, band
// and attribute per system), with the receiver's signal type of those the
// receiver tracks: GPS L1 C/A 0, L2 codeless P(Y) 9, L2C 17, L5 14; QZSS the
// same; GLONASS G1 C/A 0, G2 C/A 1, G2 P 5; Galileo E1 B 1, E1 C 2, E5a I 6,
// E5a Q 12, E5b 17; BDS B1I 0, B2I 17, B3I 21, B1C data 8, B1C pilot 23,
// B2a data 12, B2a pilot 28.
const SignalCode kCodes[] = {
    // GPS
    {'G', "1C", 0}, {'G', "1S", N}, {'G', "1L", N}, {'G', "1X", N}, {'G', "1P", N}, {'G', "1W", N},
    {'G', "1Y", N}, {'G', "1M", N}, {'G', "1N", N},
    {'G', "2C", N}, {'G', "2D", 9}, {'G', "2S", 17}, {'G', "2L", 17}, {'G', "2X", 17}, {'G', "2P", 9},
    {'G', "2W", 9}, {'G', "2Y", 9}, {'G', "2M", N}, {'G', "2N", N},
    {'G', "5I", 14}, {'G', "5Q", 14}, {'G', "5X", 14},
    // GLONASS
    {'R', "1C", 0}, {'R', "1P", N}, {'R', "4A", N}, {'R', "4B", N}, {'R', "4X", N},
    {'R', "2C", 1}, {'R', "2P", 5}, {'R', "6A", N}, {'R', "6B", N}, {'R', "6X", N},
    {'R', "3I", N}, {'R', "3Q", N}, {'R', "3X", N},
    // Galileo
    {'E', "1A", N}, {'E', "1B", 1}, {'E', "1C", 2}, {'E', "1X", 2}, {'E', "1Z", N},
    {'E', "5I", 6}, {'E', "5Q", 12}, {'E', "5X", 12},
    {'E', "7I", 17}, {'E', "7Q", 17}, {'E', "7X", 17},
    {'E', "8I", N}, {'E', "8Q", N}, {'E', "8X", N},
    {'E', "6A", N}, {'E', "6B", N}, {'E', "6C", N}, {'E', "6X", N}, {'E', "6Z", N},
    // SBAS
    {'S', "1C", N}, {'S', "5I", N}, {'S', "5Q", N}, {'S', "5X", N},
    // QZSS
    {'J', "1C", 0}, {'J', "1S", N}, {'J', "1L", N}, {'J', "1X", N}, {'J', "1Z", N},
    {'J', "2S", 17}, {'J', "2L", 17}, {'J', "2X", 17},
    {'J', "5I", 14}, {'J', "5Q", 14}, {'J', "5X", 14}, {'J', "5D", N}, {'J', "5P", N}, {'J', "5Z", N},
    {'J', "6S", N}, {'J', "6L", N}, {'J', "6X", N}, {'J', "6E", N}, {'J', "6Z", N},
    // BDS: B1I, B1C, B2a, B2I, B2b, B2a+b, B3I
    {'C', "2I", 0}, {'C', "2Q", N}, {'C', "2X", 0},
    {'C', "1D", 8}, {'C', "1P", 23}, {'C', "1X", 23},
    {'C', "5D", 12}, {'C', "5P", 28}, {'C', "5X", 28},
    {'C', "7I", 17}, {'C', "7Q", N}, {'C', "7X", 17},
    {'C', "7D", N}, {'C', "7P", N}, {'C', "7Z", N},
    {'C', "8D", N}, {'C', "8P", N}, {'C', "8X", N},
    {'C', "6I", 21}, {'C', "6Q", N}, {'C', "6X", 21},
    // NavIC
    {'I', "5A", N}, {'I', "5B", N}, {'I', "5C", N}, {'I', "5X", N},
    {'I', "9A", N}, {'I', "9B", N}, {'I', "9C", N}, {'I', "9X", N},
};

// The codes a RINEX version spelled otherwise than 3.03 and later: version
// (in hundredths), system, band and attribute as that version writes them
// and as 3.03 and later do. RINEX 3.02 named BDS B1I band 1 (3.01 wrote it
// as band 2 already). scripts/rinex_variant.py reads this table to write a
// version's codes: keep one row a line in this form.
struct VersionSpelling {
    int iVersion;
    char cSys;
    char acWritten[3];
    char acCurrent[3];
};
const VersionSpelling kVersionSpellings[] = {
    {302, 'C', "1I", "2I"},
    {302, 'C', "1Q", "2Q"},
    {302, 'C', "1X", "2X"},
};

}  // namespace

bool KnownKind(char kind) { return kind == 'C' || kind == 'L' || kind == 'D' || kind == 'S'; }

std::string CurrentCode(char sys, const std::string& code, double version)
{
    if (code.size() != 3 || !(version > 0.0 && version < 100.0)) return code;
    const int v = static_cast<int>(std::lround(version * 100.0));
    for (const VersionSpelling& r : kVersionSpellings)
        if (r.iVersion == v && r.cSys == sys && r.acWritten[0] == code[1] && r.acWritten[1] == code[2])
            return std::string(1, code[0]) + r.acCurrent;
    return code;
}

const SignalCode* FindSignalCode(char sys, const std::string& code)
{
    if (code.size() != 3 || !KnownKind(code[0])) return nullptr;
    for (const SignalCode& r : kCodes)
        if (r.cSys == sys && r.acBandAttr[0] == code[1] && r.acBandAttr[1] == code[2]) return &r;
    return nullptr;
}

int BdsGeoSignalType(int type)
{
    switch (type) {
    case 0: return 4;
    case 17: return 5;
    case 21: return 6;
    default: return type;
    }
}

}  // namespace rinex
