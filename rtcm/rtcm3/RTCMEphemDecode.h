// Broadcast ephemerides received in corrections (1019, 1044, 1020, 1042/63,
// 1045, 1046) read straight from the message body into the ephemeris store's
// records. Each operation checks the body's exact length and the satellite
// number before reading, fills the record (zeroed first), writes one debug
// line and hands the record to the store, whose setter decides whether it is
// a new issue.
#ifndef ZOL_RTCM_RTCMEPHEMDECODE_H
#define ZOL_RTCM_RTCMEPHEMDECODE_H

#include "gnss/ephem/EphemRecords.h"

class CEphemeris;
class GPSTime;

enum ERtcmEphResult_t {
    ERtcmEph_OK = 0,
    ERtcmEph_Null = -1,      // no body
    ERtcmEph_BadLength = -2, // the body is not the message's length
    ERtcmEph_BadSat = -3,    // a satellite number outside the system's range
};

// Body bytes of each message.
enum {
    RTCM_EPH_1019_BYTES = 61,
    RTCM_EPH_1044_BYTES = 61,
    RTCM_EPH_1020_BYTES = 45,
    RTCM_EPH_1042_BYTES = 64,
    RTCM_EPH_1045_BYTES = 62,
    RTCM_EPH_1046_BYTES = 63,
};

// URA index 0-15 to its variance in m^2 (shared with the correction encoder).
double UraVariance(int index);
extern const double g_adUraVariance[16];

// `store` may be null (the record is only built; given, it takes the record
// as a stream's); `out` receives the record when given. The GPS and QZSS
// 10-bit weeks are read in the 1024-week era that puts them nearest the
// rover week, or in the build's era when the rover time is not known (week 0). The GLONASS record also gets tb as GPS week and milliseconds of week,
// placed on the day nearest the rover time (GPS = UTC + leapSeconds), when the
// rover time is known (week not 0).
int DecodeGpsEphemeris(const unsigned char* body, int length, CEphemeris* store, const GPSTime* rover,
                       StGpsEphem_t* out = nullptr);
int DecodeQzssEphemeris(const unsigned char* body, int length, CEphemeris* store, const GPSTime* rover,
                        StGpsEphem_t* out = nullptr);
int DecodeGloEphemeris(const unsigned char* body, int length, CEphemeris* store, const GPSTime* rover,
                       int leapSeconds = 18, StGloEphem_t* out = nullptr);
int DecodeBdsEphemeris(const unsigned char* body, int length, CEphemeris* store, StBdsEphem_t* out = nullptr);
// Galileo F/NAV (1045) and I/NAV (1046): the record says which it holds and
// carries the clock terms of that message.
int DecodeGalEphemeris(const unsigned char* body, int length, CEphemeris* store, StGalEphem_t* out = nullptr);
int DecodeGalInavEphemeris(const unsigned char* body, int length, CEphemeris* store, StGalEphem_t* out = nullptr);

#endif // ZOL_RTCM_RTCMEPHEMDECODE_H
