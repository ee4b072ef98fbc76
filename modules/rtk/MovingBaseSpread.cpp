/*
 * Takes a north, east, up spread from the receiver's single-point result, adds it as independent
 * variance to an RTK solution, or packs it into millimetres for a log record. The solution is
 * changed in place and nothing marks it as done, so each copy must be spread once: a second call
 * would add the same variance again.
 */
#include "modules/rtk/MovingBaseSpread.h"

#include <algorithm>
#include <cmath>

#include "engines/pvt/solution/PvtRecords.h"
#include "gnss/sollog/ArtkSolution.h"

namespace {

bool IsRtkPosType(uint32_t t) { return t >= 32 && t <= 50; }

float Grown(float sigma, double add_m) { return static_cast<float>(std::sqrt(double(sigma) * sigma + add_m * add_m)); }

} // namespace

StBaseSpread_t MovingBaseSpread(const StPvtResult_t* single)
{
    StBaseSpread_t s{{kMovingBaseDefaultHorizontal_m, kMovingBaseDefaultHorizontal_m, kMovingBaseDefaultUp_m}};
    if (single == nullptr || single->uiStatus != 0) return s;
    // One unusable axis drops all three, so measured and default deviations never mix in one
    // spread.
    for (int k = 0; k < 3; ++k) {
        const double v = single->afPosStdNeu_m[k];
        // A deviation that is not a number or none at all says nothing.
        if (!(v > 0.0) || !std::isfinite(v)) return StBaseSpread_t{{kMovingBaseDefaultHorizontal_m,
                                                                    kMovingBaseDefaultHorizontal_m,
                                                                    kMovingBaseDefaultUp_m}};
        s.adNeu_m[k] = v;
    }
    return s;
}

void SpreadFastSolution(StArtkSolution_t& s, const StBaseSpread_t& spread)
{
    if (s.iStatus != 0 || !IsRtkPosType(s.uiPosType)) return;
    const double n = spread.adNeu_m[0], e = spread.adNeu_m[1], u = spread.adNeu_m[2];
    for (int k = 0; k < 3; ++k) s.afStdNeu_m[k] = Grown(s.afStdNeu_m[k], spread.adNeu_m[k]);
    // North, east and up into ECEF: R^T diag(n^2, e^2, u^2) R at the position.
    const double sl = std::sin(s.dLat), cl = std::cos(s.dLat), so = std::sin(s.dLon), co = std::cos(s.dLon);
    // Rows are the unit north, east and up vectors in ECEF; dLat and dLon must be in radians. At
    // latitude and longitude 0, up is (1, 0, 0), so u^2 lands on X alone.
    const double axes[3][3] = {{-sl * co, -sl * so, cl}, {-so, co, 0.0}, {cl * co, cl * so, sl}};
    const double var[3] = {n * n, e * e, u * u};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double c = 0.0;
            for (int k = 0; k < 3; ++k) c += axes[k][i] * var[k] * axes[k][j];
            s.stArtk.adPosCov[3 * i + j] += c;
            // c is already a variance, so it is added unsquared, unlike the argument of Grown.
            if (i == j) s.afStdXyz_m[i] = static_cast<float>(std::sqrt(double(s.afStdXyz_m[i]) * s.afStdXyz_m[i] + c));
        }
    // Larger goes with major and smaller with minor, which keeps their order.
    const double h = std::max(n, e);
    s.stArtk.fEllipseMajor_m = Grown(s.stArtk.fEllipseMajor_m, h);
    s.stArtk.fEllipseMinor_m = Grown(s.stArtk.fEllipseMinor_m, std::min(n, e));
}

void PackBaseSpread(const StBaseSpread_t& spread, uint16_t out_mm[2])
{
    const double v[2] = {std::max(spread.adNeu_m[0], spread.adNeu_m[1]), spread.adNeu_m[2]};
    for (int k = 0; k < 2; ++k) {
        const double mm = std::round(v[k] * 1000.0);
        // Clamped before the cast, since converting an out-of-range double is undefined: 2.0 m
        // gives 2000, 70 m gives 65535, and NaN fails both tests and gives 0.
        out_mm[k] = static_cast<uint16_t>(mm > 65535.0 ? 65535.0 : (mm > 0.0 ? mm : 0.0));
    }
}
