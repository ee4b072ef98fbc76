// Rounding of the RTCM 3 writers: values to the integers of their fields.
#ifndef ZOL_RTCM_RTCM3_RTCM3ROUNDING_H
#define ZOL_RTCM_RTCM3_RTCM3ROUNDING_H

#include <cmath>
#include <cstdint>
#include "gnss/constants/GnssConstants.h"

namespace rtcm3enc
{
// Semicircles as the broadcast messages define them.
constexpr double kBroadcastPi = kPiIcd;

// Nearest integer, halves away from zero; 0 for a value that is not a
// number or lies beyond any field (callers test ranges first).
inline int64_t Round(double v)
{
    if (!(std::fabs(v) < 9.0e18)) return 0;
    return static_cast<int64_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}
// v / 2^exp2, rounded.
inline int64_t Scale(double v, int exp2) { return Round(std::ldexp(v, -exp2)); }
// An angle in radians in semicircles / 2^exp2, rounded.
inline int64_t ScaleSc(double rad, int exp2) { return Round(std::ldexp(rad / kBroadcastPi, -exp2)); }
} // namespace rtcm3enc

#endif
