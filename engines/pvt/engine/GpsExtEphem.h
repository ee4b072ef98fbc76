// GPS extended (CNAV-form) ephemeris record kept by the single-point engine
// for satellites without a usable broadcast LNAV ephemeris.
#ifndef PVT_ENGINE_GPSEXTEPHEM_H
#define PVT_ENGINE_GPSEXTEPHEM_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#pragma pack(push, 1)
struct StGpsExtEphem_t {
    uint8_t ucPrn;          // equals the PRN when the record is present
    uint8_t ucStatus;       // 0 = usable
    uint16_t usWeek;
    uint32_t uiIode;        // copied into the satellite record
    double dToc;            // s of week
    double dAf0;            // s
    float fTgd_s;           // group delay of both group-delay terms
    double dToe;            // reference time of ephemeris, s of week
    double dAf1;
    double dAf2;
    double dDeltaA;         // semi-major axis minus 26559710 m
    double dADot;           // m/s
    double dDeltaN;         // mean-motion difference, rad/s
    double dDeltaNDot;      // rad/s^2
    double dM0;
    double dEcc;
    double dOmega;          // argument of perigee
    double dOmega0;
    double dOmegaDot;
    double dI0;
    double dIDot;
    double dCuc, dCus, dCrc, dCrs, dCic, dCis;
    uint8_t aucReserved[72];
};
#pragma pack(pop)

static_assert(sizeof(StGpsExtEphem_t) == 260, "extended ephemeris record is 260 bytes");
static_assert(offsetof(StGpsExtEphem_t, dToe) == 28, "reference time at 28");
static_assert(offsetof(StGpsExtEphem_t, dCis) == 180, "StGpsExtEphem_t layout");
static_assert(std::is_trivially_copyable<StGpsExtEphem_t>::value, "StGpsExtEphem_t is a plain record");

#endif
