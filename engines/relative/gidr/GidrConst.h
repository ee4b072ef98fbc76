// Constants of the integration engine shared by its source files.
#ifndef RELATIVE_GIDR_GIDRCONST_H
#define RELATIVE_GIDR_GIDRCONST_H

#include <cstdint>

#include "gnss/constants/GnssConstants.h"
#include "common/util/MathConstants.h"

namespace gidr {

constexpr double PI = kPi;
constexpr double DEG2RAD = PI / 180.0;
constexpr double RAD2DEG = 180.0 / PI;
constexpr int64_t MS_PER_WEEK = 604800000;

// WGS-84.
constexpr double WGS84_E2 = 0.006694379990141317;
constexpr double WGS84_A_1ME2 = 6335439.3272928195;   // a (1 - e^2)

// Process noise per second and initial variances.
constexpr double Q_VELOCITY = 4e-4;
constexpr double Q_ATTITUDE = 4.759647184167342e-8;
constexpr double P0_POSITION = 1000.0;
constexpr double P0_VELOCITY = 10.0;
constexpr double P0_ATTITUDE = 0.0012184696791468397;   // (2 deg)^2

// Timing.
constexpr int64_t MAX_IMU_GAP_MS = 210;
constexpr int32_t GNSS_MAX_AGE_MS = 86;

// Standstill detection.
constexpr double STILL_GYRO_DEV = 0.002;    // rad/s
constexpr double STILL_ACCEL_DEV = 0.05;    // m/s^2
constexpr int32_t STILL_COUNT_MAX = 1000000;
constexpr int32_t LEVEL_WINDOWS = 100;

// Divergence and convergence.
constexpr int32_t DIVERGENCE_LOST = 2000;
constexpr int32_t DIVERGENCE_UNCONVERGED = 1000;
constexpr int32_t CONVERGE_AIDED_MS = 60000;

// Consecutive refused GNSS positions after which the position is taken
// again with a fresh position covariance.
constexpr int32_t OUTLIER_RUN_ACCEPT = 3;

// Inverse-variance blend of a new value d (variance v) into a running
// estimate; the first value initialises it.
inline void BlendInverseVariance(double* est, double* var, double d, double v, bool first)
{
    if (first) {
        *est = d;
        *var = v;
        return;
    }
    *est = (*est / *var + d / v) / (1.0 / *var + 1.0 / v);
    *var = 1.0 / (1.0 / *var + 1.0 / v);
}

}  // namespace gidr

#endif
