// Direct reading of the legacy observation messages (GPS 1001-1004, GLONASS
// 1009-1012): the header and records of a received body in one pass over
// its bits, with each field's width and sign taken at compile time from the
// field classes of the message's layout (RTCMMsgV31.h), so a type's fields
// are read in the layout's order without building the message object. The
// results and refusals are those of RtcmDecodeBody on the message class of
// the number.
#ifndef ZOL_RTCM_RTCMLEGACYOBSVIEW_H
#define ZOL_RTCM_RTCMLEGACYOBSVIEW_H

#include <stdint.h>

namespace rtcmlegacy
{
enum { kMaxLegacyRecords = 31 }; // the satellite count is 5 bits

struct LegacyObsHeader {
    uint32_t msgNumber;
    uint32_t stationId;
    uint32_t epochTime; // GPS: ms of the week; GLONASS: ms of the day
    uint32_t syncFlag;
    uint32_t numSats;
    uint32_t smoothIndicator;
    uint32_t smoothInterval;
};

// One record; the fields its type lacks are 0.
struct LegacyObsRecord {
    int32_t sat;     // satellite ID (GLONASS: slot)
    int32_t l1Code;
    int32_t channel; // GLONASS frequency channel code (channel + 7)
    int32_t l1Lock;
    int64_t l1Psr;
    int64_t l1PhrPsr;
    int64_t l1Amb;
    int64_t l1Cnr;
    int64_t l2Code;
    int64_t l2PsrDiff;
    int64_t l2PhrPsr;
    int64_t l2Lock;
    int64_t l2Cnr;
};

// Reads message `msg` (1001-1004, 1009-1012) from a body of `length` bytes
// into *h and recs[0 .. h->numSats - 1]. ERtcmDecode_OK, or what
// RtcmDecodeBody answers for the message class (Null: no body or another
// number given; TooLong: over 1023 bytes; Short: fewer bits than the header
// and its records announce); on a refusal nothing read may be used.
int ReadLegacyObs(const unsigned char* body, int length, int msg, LegacyObsHeader* h, LegacyObsRecord* recs);
} // namespace rtcmlegacy

#endif // ZOL_RTCM_RTCMLEGACYOBSVIEW_H
