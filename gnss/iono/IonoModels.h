// Broadcast ionosphere models: the single-layer Klobuchar model (GPS, and BDS-2
// coefficients through the same formula) and the BDS-3 global model BDGIM.
#ifndef GNSS_IONO_IONOMODELS_H
#define GNSS_IONO_IONOMODELS_H

#include "gnss/constants/GnssConstants.h"

#include <cstddef>
#include <cstdint>

// Wavelengths the delays refer to; callers scale by (lambda / lambda_ref)^2.
constexpr double kIonoLambdaL1 = kGpsL1Wavelength_m;   // GPS L1, Galileo E1, BDS B1C
constexpr double kIonoLambdaB1I = kBdsB1IWavelength_m;  // BDS B1I

// First 108 bytes of the ionosphere and UTC records: the broadcast
// coefficients and the UTC parameters that came with them.
#pragma pack(push, 4)
struct StIonoParams_t {
    double dAlpha[4];        // Klobuchar alpha0..alpha3, s/semicircle^n
    double dBeta[4];         // Klobuchar beta0..beta3, s/semicircle^n
    uint32_t uiRefWeek;
    uint32_t uiRefTime_s;
    double dA0;
    double dA1;
    int32_t iFutureLeapWeek; // WNLSF: week of the leap-second event
    int32_t iFutureLeapDay;  // DN: day of the event within that week, from 1
    int32_t iLeapSec;        // delta tLS: before the event
    int32_t iFutureLeapSec;  // delta tLSF: after the event
    uint32_t uiReserved;     // 0
};
#pragma pack(pop)
static_assert(sizeof(StIonoParams_t) == 108, "StIonoParams_t is 108 bytes");
static_assert(offsetof(StIonoParams_t, uiRefWeek) == 64, "StIonoParams_t layout");
static_assert(offsetof(StIonoParams_t, dA0) == 72, "StIonoParams_t layout");
static_assert(offsetof(StIonoParams_t, iFutureLeapWeek) == 88, "StIonoParams_t layout");
static_assert(offsetof(StIonoParams_t, iFutureLeapDay) == 92, "StIonoParams_t layout");
static_assert(offsetof(StIonoParams_t, iLeapSec) == 96, "StIonoParams_t layout");
static_assert(offsetof(StIonoParams_t, iFutureLeapSec) == 100, "StIonoParams_t layout");

// The broadcast ranges of the Klobuchar coefficients (alpha0..3 within
// 2^-23, 2^-20, 2^-17, 2^-17; beta0..3 within 2^18, 2^21, 2^23, 2^23, in
// magnitude); a NaN is out of range.
bool KlobucharInBroadcastRange(const StIonoParams_t& stParams);
// The eight Klobuchar coefficients of two records are equal.
bool SameKlobucharCoefficients(const StIonoParams_t& a, const StIonoParams_t& b);

// The leap seconds in force at a GPS week and seconds of week: delta tLSF
// from the end of day DN of week WNLSF on, delta tLS before it.
int IonoUtcLeapSeconds(const StIonoParams_t& stParams, int iWeek, double dSecOfWeek);

// Slant delay in metres at the frequency the coefficients were broadcast for.
// Angles in radians (receiver latitude and longitude, satellite elevation and
// azimuth); time in seconds of week (only its remainder modulo 86400 counts).
// Returns 1 and writes *pdDelay_m; 0 without writing when the latitude lies
// outside +-pi/2 or the time is negative.
int KlobucharDelay(double* pdDelay_m, double alpha0, double alpha1, double alpha2, double alpha3,
                   double beta0, double beta1, double beta2, double beta3, double lat, double lon,
                   double elev, double azim, double time_s);

// BDGIM slant delay in metres on 1575.42 MHz from the nine broadcast
// coefficients (TECU) plus the predicted non-broadcast terms. Same arguments
// and results as KlobucharDelay.
int BdgimDelay(double* pdDelay_m, double alpha1, double alpha2, double alpha3, double alpha4,
               double alpha5, double alpha6, double alpha7, double alpha8, double alpha9, double lat,
               double lon, double elev, double azim, double time_s);

#endif
