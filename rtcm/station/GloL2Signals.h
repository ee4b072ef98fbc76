// Which GLONASS L2 signal stands for a satellite's L2 where a correction
// format carries one L2 a satellite (RTCM 3 1011/1012, RTCM 2.3, CMR).
#ifndef ZOL_RTCM_STATION_GLOL2SIGNALS_H
#define ZOL_RTCM_STATION_GLOL2SIGNALS_H

#include <cstdint>

#include "gnss/obs/ObsRecords.h"

// Whether observation i of an epoch, a GLONASS L2 C/A (signal type 1), is
// the satellite's L2: only where the satellite has no L2 P (type 5) in the
// epoch.
// (Defined beside the CMR slip counters, rtcm/station/RTCMLockTables.cpp.)
bool GloL2CaCarriesL2(const StRangeEpoch_t* e, uint32_t i);

#endif
