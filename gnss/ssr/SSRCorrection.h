// SSR orbit and clock corrections for GPS satellites computed from the
// broadcast ephemeris. The correction decoder keeps the corrections in an
// StSsrCorrSet_t; the engines pass that set to a CSSRCorrection per satellite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/coord/Coord.h"
#include "gnss/ephem/SatPos.h"
#include "gnss/sbas/sbas_correction.h"
#include "gnss/time/GPSTime.h"

enum : int {
    SSR_GPS_SATS = 37,
    SSR_SET_BYTES = 28179,
};

#pragma pack(push, 1)
// Orbit and clock correction of one GPS satellite (74 bytes).
struct StSsrGpsSat_t {
    uint8_t ucPrn;         // SatIndex of the record; differs from its slot when empty
    uint8_t ucIode;        // IODE of the broadcast ephemeris the correction refers to
    double dRadial;        // m
    double dAlong;         // m
    double dCross;         // m
    double dRadialRate;    // m/s
    double dAlongRate;     // m/s
    double dCrossRate;     // m/s
    double dC0;            // m
    double dC1;            // m/s
    double dC2;            // m/s^2
};

// The SSR correction set (28179 bytes). The GPS part leads; the BDS and
// GLONASS parts that follow belong to the correction decoder that fills them.
struct StSsrCorrSet_t {
    uint8_t aucHeader[34];
    uint32_t uiGpsEpochTime;     // GPS seconds of week of the orbit and clock corrections
    int8_t cUpdateInterval;      // SSR update interval indicator 0-15
    uint8_t aucReserved[6];
    uint8_t ucGpsSatCount;
    StSsrGpsSat_t astGps[SSR_GPS_SATS];  // record of SatIndex p at index p - 1
    uint8_t aucOtherSystems[SSR_SET_BYTES - 46 - SSR_GPS_SATS * 74];
};
#pragma pack(pop)
static_assert(sizeof(StSsrGpsSat_t) == 74, "SSR GPS record is 74 bytes");
static_assert(offsetof(StSsrGpsSat_t, dC0) == 50, "layout");
static_assert(offsetof(StSsrGpsSat_t, dC2) == 66, "layout");
static_assert(sizeof(StSsrCorrSet_t) == SSR_SET_BYTES, "StSsrCorrSet_t is 28179 bytes");
static_assert(offsetof(StSsrCorrSet_t, uiGpsEpochTime) == 34, "layout");
static_assert(offsetof(StSsrCorrSet_t, cUpdateInterval) == 38, "layout");
static_assert(offsetof(StSsrCorrSet_t, ucGpsSatCount) == 45, "layout");
static_assert(offsetof(StSsrCorrSet_t, astGps) == 46, "layout");

class CSSRCorrection {
public:
    CSSRCorrection();
    virtual ~CSSRCorrection();

    // IODE the satellite's correction refers to, or 0xffff.
    uint32_t GetIode(const StSsrCorrSet_t& stSet, int iSatIndex) const;

    // Orbit and clock correction of a GPS satellite at dTime (seconds of
    // week); false for a satellite outside 1-37, an empty record, another
    // IODE, or a radial correction of 15 m or more.
    bool ApplyOrbitClock(const StSsrCorrSet_t& stSet, const StSatPos_t& stSat, StSatCorrection_t* pstOut,
                         double dTime) const;

    // Projects the orbit correction on the line of sight; 1.
    int ApplyToRange(const StSsrCorrSet_t& stSet, const CCoord& stRcv, const CCoord& stSat,
                     StSatCorrection_t* pstCorr) const;

    // Seconds of an SSR update interval indicator (0-15); 0 outside.
    static double UpdateIntervalSeconds(int iIndicator);

private:
    StSsrCorrSet_t m_stSet;
    uint8_t m_aucReserved[108];
    GPSTime m_stTime;
};
