// Epoch times of one instant: receivers whose clocks are not steered to the
// second stamp the epochs of one time a few milliseconds apart (x.999 s and
// x.001 s, and more as the clocks drift). Every rule that asks whether two
// epochs (a rover's, a station's, a result's) are of one time uses this.
#ifndef GNSS_TIME_SAMEEPOCH_H
#define GNSS_TIME_SAMEEPOCH_H

constexpr double kSameEpochTolerance_s = 0.01;

#endif // GNSS_TIME_SAMEEPOCH_H
