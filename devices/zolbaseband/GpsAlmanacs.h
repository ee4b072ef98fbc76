// GPS almanacs of recorded LNAV subframes, one per line: "week tow prn x n
// hex", tow the end of the subframe (the next subframe's HOW time), the hex
// ten 32-bit words each holding a 30-bit word (24 data bits as the satellite
// sent them before inversion, 6 parity bits) below two unused bits. The
// baseband decodes the almanac pages of subframes 4 and 5 into its 112-byte
// GPS almanac record; this reader does the same for a recording, so the
// replay can send them as baseband almanac messages at their recorded times.
//
// The record (little-endian): 0 u32 PRN; 4 u32 GPS week of toa; 8 f64 toa
// (s); 16 f64 e; 24 f64 rate of right ascension (rad/s); 32 f64 right
// ascension at the week's start (rad); 40 f64 argument of perigee (rad); 48
// f64 mean anomaly (rad); 56 f64 af0 (s); 64 f64 af1 (s/s); 72 f64 mean
// motion (rad/s); 80 f64 semi-major axis (m); 88 f64 inclination (rad); 96
// u32 the satellite's 4-bit configuration (anti-spoofing and signals); 100
// u32 the page's 8-bit health; 104 u32 the 6-bit health of the health pages;
// 108 u32 1 when anti-spoofing is on. Configuration and 6-bit health are those
// of the latest page 25 of the subframe that carries them (0 before any).
#ifndef ZOLBASEBAND_GPSALMANACS_H
#define ZOLBASEBAND_GPSALMANACS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gnss/rinex/RinexObs.h"

namespace zolbb {

constexpr size_t kGpsAlmanacBytes = 112;

struct GpsAlmanacPage {
    int64_t llT = 0;   // end of the subframe, ms since the GPS epoch
    std::array<uint8_t, kGpsAlmanacBytes> aRecord{};
};

struct LnavReadCounts {
    long lLines = 0;
    long lAlmanacs = 0;    // almanac pages taken
    long lBadParity = 0;   // subframes with a word failing its parity
    long lMalformed = 0;
};

// False (and reported) when the file cannot be read.
bool ReadGpsAlmanacs(const std::string& path, rinex::Report report, std::vector<GpsAlmanacPage>& out,
                     LnavReadCounts& counts);

}  // namespace zolbb

#endif
