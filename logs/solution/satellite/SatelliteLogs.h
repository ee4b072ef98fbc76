// Satellite logs of the first PVT manager: visibility (SATVIS, SATVIS2),
// the satellites of the best solution (BESTSATS), the tracking channels
// (TRACKSTAT), the satellites-in-view sentences (GNGSV/GPGSV) and the
// per-satellite clock figures (SATCLOCK). None reads the record it is given:
// each takes the environment's visibility record, observation epoch and
// solution.
#ifndef ZOL_LOGS_SATELLITE_SATELLITELOGS_H
#define ZOL_LOGS_SATELLITE_SATELLITELOGS_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

#define ZOL_GSV_MAX_SATS 200

#pragma pack(push, 1)
// One satellite in view (14 bytes).
struct StGsvSat_t {
    uint16_t usSatIndex;
    float    fElevation_deg;
    float    fAzimuth_deg;
    float    fCn0;
};
// The satellites-in-view list (2804 bytes).
struct StGsvList_t {
    uint32_t   uiCount;
    StGsvSat_t astSat[ZOL_GSV_MAX_SATS];
};
#pragma pack(pop)
static_assert(sizeof(StGsvSat_t) == 14, "satellite-in-view entry is 14 bytes");
static_assert(sizeof(StGsvList_t) == 2804, "satellites-in-view list is 2804 bytes");

// Writes the GSV sentences of the list at out + *outLen and advances
// *outLen; talkerPerSystem non-zero gives GLONASS, Galileo and BDS their own
// talkers. 0, or 2 when an argument is null or the output would not fit.
int WriteGsvSentences(const StGsvList_t* list, int talkerPerSystem, char* out, int* outLen);

#define ZOL_SAT_LOG(fn)                                                                                            \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t* entry);

ZOL_SAT_LOG(Log_SATVISB)
ZOL_SAT_LOG(Log_SATVISA)
ZOL_SAT_LOG(Log_SATVIS)
ZOL_SAT_LOG(Log_SATVIS2B)
ZOL_SAT_LOG(Log_SATVIS2A)
ZOL_SAT_LOG(Log_SATVIS2)
ZOL_SAT_LOG(Log_BESTSATSB)
ZOL_SAT_LOG(Log_BESTSATSA)
ZOL_SAT_LOG(Log_BESTSATS)
ZOL_SAT_LOG(Log_TRACKSTATB)
ZOL_SAT_LOG(Log_TRACKSTATA)
ZOL_SAT_LOG(Log_GNGSV)
ZOL_SAT_LOG(Log_SATCLOCKB)
ZOL_SAT_LOG(Log_SATCLOCKA)

#undef ZOL_SAT_LOG

#endif // ZOL_LOGS_SATELLITE_SATELLITELOGS_H
