// What a moving base's stated position does to a reported RTK position.
//
// A base in motion states where its own solution puts it (a single-point
// one, commonly a metre or so off), and the rover's position is that stated
// position plus the baseline: the base's error comes with every position,
// fixed or not, while the baseline keeps the accuracy of the carrier
// phases. So once the base is seen moving, the standard deviations the
// position logs state take in the uncertainty of the base's position; the
// baseline logs keep the baseline's. The stream does not say how good the
// stated position is: the receiver takes the deviations of its own latest
// single-point solution (the same sky, the same kind of solution) for it,
// or kMovingBaseDefault when it has none.
#ifndef ZOL_MODULES_RTK_MOVINGBASESPREAD_H
#define ZOL_MODULES_RTK_MOVINGBASESPREAD_H

#include <cstdint>

struct StArtkSolution_t;
struct StPvtResult_t;

// A single-point position's deviations when the receiver has none of its
// own yet: north and east, up (m).
constexpr double kMovingBaseDefaultHorizontal_m = 2.0;
constexpr double kMovingBaseDefaultUp_m = 4.0;

// The base position's standard deviations north, east, up (m).
struct StBaseSpread_t {
    double adNeu_m[3];
};

// From the receiver's latest single-point result (null or not computed:
// the defaults).
StBaseSpread_t MovingBaseSpread(const StPvtResult_t* single);

// A computed RTK solution of the fast engine with the base's spread added
// in quadrature to its standard deviations, covariance and error ellipse;
// its type stays (the baseline's fix holds). Anything else is left as it is.
void SpreadFastSolution(StArtkSolution_t& s, const StBaseSpread_t& spread);

// The spread as the matched log record carries it: mm, the larger of north
// and east, then up, each at most 65535.
void PackBaseSpread(const StBaseSpread_t& spread, uint16_t out_mm[2]);

#endif
