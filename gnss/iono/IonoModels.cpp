/*
 * Computes the ionospheric delay of a signal in metres by two models, Klobuchar and BDGIM, and
 * offers helpers that pick the valid leap second count and check or compare Klobuchar
 * coefficients. Both delay functions take angles in radians, find where the signal crosses the
 * ionosphere, evaluate the model there and scale the result for elevation. They return 1 with the
 * delay written, or 0 with the output untouched. BDGIM sums its broadcast and table terms through
 * one set of Legendre values built per call.
 */
#include "gnss/iono/IonoModels.h"

#include <cmath>

#include "gnss/constants/GnssConstants.h"
#include "gnss/iono/bdgim_table.h"
#include "common/util/MathConstants.h"

namespace {

constexpr double kHalfPi = kPi / 2.0;

bool ValidInput(double lat, double time_s)
{
    // Written so that NaN fails as well.
    return std::fabs(lat) <= kHalfPi && time_s >= 0.0;
}

}  // namespace

int KlobucharDelay(double* pdDelay_m, double alpha0, double alpha1, double alpha2, double alpha3,
                   double beta0, double beta1, double beta2, double beta3, double lat, double lon,
                   double elev, double azim, double time_s)
{
    if (!pdDelay_m || !ValidInput(lat, time_s)) return 0;

    const double E = elev / kPiIcd;  // semicircles
    // Earth angle between station and pierce point, in semicircles: about 0.0005 at the zenith (E
    // = 0.5) and 0.103 at the horizon.
    const double psi = 0.0137 / (E + 0.11) - 0.022;

    double phi_i = lat / kPiIcd + psi * std::cos(azim);
    double cosPhi_i;
    // The constant is the cosine of 0.416 semicircles (74.88 deg). The limit also keeps the
    // division by cosPhi_i below away from zero near the poles.
    if (phi_i > 0.416) {
        phi_i = 0.416;
        cosPhi_i = 0.2608415062898942;
    } else if (phi_i < -0.416) {
        phi_i = -0.416;
        cosPhi_i = 0.2608415062898942;
    } else {
        cosPhi_i = std::cos(phi_i * kPiIcd);
    }
    const double lambda_i = lon / kPiIcd + psi * std::sin(azim) / cosPhi_i;

    double t = 43200.0 * lambda_i + time_s;
    // Brings local time into one day, for negative values and seconds of week too: lambda_i = -0.5
    // at 10000 s gives -11600, which becomes 74800.
    t -= std::floor(t / 86400.0) * 86400.0;

    const double phi_m = phi_i + 0.064 * std::cos((lambda_i - 1.617) * kPiIcd);

    double per = beta0 + phi_m * (beta1 + phi_m * (beta2 + phi_m * beta3));
    // The lower limit keeps the divisor below positive whatever the beta coefficients give.
    if (per < 72000.0) per = 72000.0;
    const double x = kTwoPiIcd * (t - 50400.0) / per;

    const double F = 1.0 + 16.0 * (0.53 - E) * (0.53 - E) * (0.53 - E);

    double delay_s;
    // Outside the daytime bulge around 14:00 local time just the constant 5 ns remains, about 1.5
    // m before F. With the shortest period the bulge reaches some 5 hours to either side.
    if (std::fabs(x) >= 1.57) {
        delay_s = F * 5e-9;
    } else {
        double amp = alpha0 + phi_m * (alpha1 + phi_m * (alpha2 + phi_m * alpha3));
        if (amp < 0.0) amp = 0.0;
        const double x2 = x * x;
        delay_s = F * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0));
    }
    *pdDelay_m = delay_s * kSpeedOfLight_mps;
    return 1;
}

namespace {

constexpr double kBdgimRatio = 0.9409855414576571;   // R / (R + 400 km)
constexpr double kPoleSin = 0.9856151131419448;      // geomagnetic pole at 80.27 deg N
constexpr double kPoleCos = 0.16900546957477847;
constexpr double kPoleLonNeg = 1.2667599710974844;   // minus the pole's longitude (-72.58 deg)
constexpr double kMetresPerTecu = 0.16229186565218728;  // 40.28e16 / (1575.42e6)^2

// Associated Legendre functions P(n, m)(x) without the (-1)^m phase, n <= 5,
// each multiplied by sqrt((2 - delta_m0)(2n + 1)(n - m)! / (n + m)!).
struct Legendre {
    double p[6][6];

    Legendre(double x)
    {
        const double c = std::sqrt(std::fmax(0.0, 1.0 - x * x));
        for (auto& row : p)
            for (double& v : row) v = 0.0;
        // For each order m the diagonal term comes first, then the one above it in degree, and the
        // rest by recurrence on the two before. The recurrence needs plain values, so the scaling
        // runs last; for n = 2, m = 1 it is sqrt(2 * 5 / 6).
        double pmm = 1.0;
        for (int m = 0; m <= 5; ++m) {
            if (m > 0) pmm *= (2 * m - 1) * c;
            p[m][m] = pmm;
            if (m < 5) p[m + 1][m] = (2 * m + 1) * x * pmm;
            for (int n = m + 2; n <= 5; ++n)
                p[n][m] = ((2 * n - 1) * x * p[n - 1][m] - (n + m - 1) * p[n - 2][m]) / (n - m);
        }
        for (int n = 0; n <= 5; ++n)
            for (int m = 0; m <= n; ++m) {
                double ratio = 1.0;  // (n - m)! / (n + m)!
                for (int k = n - m + 1; k <= n + m; ++k) ratio /= k;
                p[n][m] *= std::sqrt((m == 0 ? 1.0 : 2.0) * (2 * n + 1) * ratio);
            }
    }

    // Term of degree n and order m (negative m: the sine term).
    double Term(int n, int m, double lon) const
    {
        return m >= 0 ? p[n][m] * std::cos(m * lon) : p[n][-m] * std::sin(-m * lon);
    }
};

struct DegOrd {
    int8_t n, m;
};
// The order must match alpha1 to alpha9, as BdgimDelay pairs them by index.
constexpr DegOrd kBroadcastTerms[9] = {{0, 0}, {1, 0}, {1, 1}, {1, -1}, {2, 0}, {2, 1}, {2, -1}, {2, 2}, {2, -2}};

}  // namespace

int BdgimDelay(double* pdDelay_m, double alpha1, double alpha2, double alpha3, double alpha4,
               double alpha5, double alpha6, double alpha7, double alpha8, double alpha9, double lat,
               double lon, double elev, double azim, double time_s)
{
    if (!pdDelay_m || !ValidInput(lat, time_s)) return 0;

    // Pierce point of the 400 km layer and the mapping factor.
    const double x = std::cos(elev) * kBdgimRatio;
    // x is at most 0.941, so the root cannot reach zero; the factor runs from 1 at the zenith to
    // about 2.95 at the horizon.
    const double mapping = 1.0 / std::sqrt(1.0 - x * x);
    const double psi = kHalfPi - elev - std::asin(x);
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    const double sinIpp = sinLat * std::cos(psi) + cosLat * std::sin(psi) * std::cos(azim);
    const double latIpp = std::asin(std::fmax(-1.0, std::fmin(1.0, sinIpp)));
    const double lonIpp = lon + std::atan2(std::sin(psi) * std::sin(azim) * cosLat,
                                           std::cos(psi) - sinLat * sinIpp);

    // Into the geomagnetic frame.
    const double dLon = lonIpp + kPoleLonNeg;
    const double cosIpp = std::cos(latIpp);
    const double sinMag = kPoleSin * sinIpp + kPoleCos * cosIpp * std::cos(dLon);
    const double latMag = std::asin(std::fmax(-1.0, std::fmin(1.0, sinMag)));
    // Both arguments carry the same positive factor kPoleCos, which leaves the angle unchanged.
    const double lonMag = std::atan2(cosIpp * std::sin(dLon) * kPoleCos, kPoleSin * sinMag - sinIpp);

    // Relative to the subsolar point (on the equator at longitude pi (1 - 2d)),
    // carried into the same frame.
    const double day = time_s / 86400.0;
    const double d = day - std::floor(day);
    // At noon (d = 0.5) the sun's longitude is 0, at d = 0.25 it is 90 deg east.
    const double sunDLon = kPi * (1.0 - 2.0 * d) + kPoleLonNeg;
    const double lonSun = std::atan2(std::sin(sunDLon), kPoleSin * std::cos(sunDLon));
    const double lonFixed = lonMag - lonSun;

    const Legendre P(std::sin(latMag));

    const double alpha[9] = {alpha1, alpha2, alpha3, alpha4, alpha5, alpha6, alpha7, alpha8, alpha9};
    double vtec = 0.0;
    for (int i = 0; i < 9; ++i) vtec += alpha[i] * P.Term(kBroadcastTerms[i].n, kBroadcastTerms[i].m, lonFixed);

    // Non-broadcast terms, predicted at the middle of the two-hour block.
    const double tp = (std::floor(12.0 * d) + 0.5) / 12.0;
    double cosW[BDGIM_PERIODS], sinW[BDGIM_PERIODS];
    for (int k = 0; k < BDGIM_PERIODS; ++k) {
        const double w = 2.0 * kPi / (g_auiBdgimPeriod[k] / 100.0);
        cosW[k] = std::cos(w * tp);
        sinW[k] = std::sin(w * tp);
    }
    // Table terms must keep n and the size of m at 5 or less, or Term reads outside its array.
    for (const StBdgimNonBrdTerm_t& term : g_astBdgimNonBrd) {
        double beta = term.c0;
        for (int k = 0; k < BDGIM_PERIODS; ++k) beta += term.a[k] * cosW[k] + term.b[k] * sinW[k];
        vtec += beta * 0.01 * P.Term(term.n, term.m, lonFixed);
    }

    *pdDelay_m = vtec * mapping * kMetresPerTecu;
    return 1;
}

int IonoUtcLeapSeconds(const StIonoParams_t& stParams, int iWeek, double dSecOfWeek)
{
    // If the leap day is 7, the limit below is 604800, which a second of week does not reach; the
    // new count then starts here, with the next week.
    if (iWeek > stParams.iFutureLeapWeek) return stParams.iFutureLeapSec;
    if (iWeek < stParams.iFutureLeapWeek) return stParams.iLeapSec;
    // The new count holds from the end of day DN (IS-GPS-200, 20.3.3.5.2.4).
    return dSecOfWeek >= static_cast<double>(stParams.iFutureLeapDay) * 86400.0 ? stParams.iFutureLeapSec
                                                                               : stParams.iLeapSec;
}

bool KlobucharInBroadcastRange(const StIonoParams_t& p)
{
    const double lim[8] = {std::ldexp(1.0, -23), std::ldexp(1.0, -20), std::ldexp(1.0, -17), std::ldexp(1.0, -17),
                           std::ldexp(1.0, 18),  std::ldexp(1.0, 21),  std::ldexp(1.0, 23),  std::ldexp(1.0, 23)};
    for (int i = 0; i < 4; ++i) {
        // The negated comparison makes a NaN coefficient fail as well.
        if (!(std::fabs(p.dAlpha[i]) <= lim[i])) return false;
        if (!(std::fabs(p.dBeta[i]) <= lim[4 + i])) return false;
    }
    return true;
}

bool SameKlobucharCoefficients(const StIonoParams_t& a, const StIonoParams_t& b)
{
    // Exact comparison is intended for equal sets; a set containing NaN differs even from itself.
    for (int i = 0; i < 4; ++i)
        if (a.dAlpha[i] != b.dAlpha[i] || a.dBeta[i] != b.dBeta[i]) return false;
    return true;
}
