// Physical constants shared by the engines, codecs and logs. Values as the
// GNSS interface specifications define them.
#ifndef ZOL_GNSS_CONSTANTS_GNSSCONSTANTS_H
#define ZOL_GNSS_CONSTANTS_GNSSCONSTANTS_H

// Speed of light in vacuum.
constexpr double kSpeedOfLight_mps = 299792458.0;
// Distance light travels in one millisecond (the range ambiguity of the
// RTCM and CMR code observations).
constexpr double kLightMillisecond_m = kSpeedOfLight_mps / 1000.0;

#endif
