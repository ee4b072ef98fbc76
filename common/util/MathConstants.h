// Pi and the degree/radian factors, for every layer from common/ up.
#ifndef ZOL_COMMON_UTIL_MATHCONSTANTS_H
#define ZOL_COMMON_UTIL_MATHCONSTANTS_H

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
static_assert(kPi == 3.141592653589793 && kDegToRad == 0.017453292519943295 && kRadToDeg == 57.29577951308232,
              "the nearest doubles");

#endif
