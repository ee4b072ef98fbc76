// Troposphere and broadcast ionosphere models of the RTK engine.
//
// Published constants used here, fixed once:
// - Saastamoinen correction term B (mbar) at 0..5 km: Saastamoinen, J.
//   (1973), "Contributions to the theory of atmospheric refraction",
//   Bulletin Geodesique 107, table of B.
// - The nine-term series of the modified Hopfield model: Goad, C. C. and
//   Goodman, L. (1974), "A modified Hopfield tropospheric refraction
//   correction model", AGU Fall Meeting; the coefficients as given in
//   Hofmann-Wellenhof, Lichtenegger, Wasle, "GNSS" (2008), section 5.3.3.
// - Broadcast ionosphere: IS-GPS-200, section 20.3.3.5.2.5.
// - UNB3 zenith delays, their height scaling and mapping: RTCA DO-229,
//   appendix A.4.2.4 (k1, k2, Rd, gm, g below); its meteorological table is
//   the project's one (gnss/trop).
#include <cmath>

#include "gnss/constants/GnssConstants.h"
#include "matchedrtk/engine/HdRtkEngine.h"
#include "gnss/trop/TropModel.h"
#include "common/util/MathConstants.h"

namespace {
// Saastamoinen B (mbar) at heights 0, 1, 2, 3, 4, 5 km.
constexpr double kSaastamoinenB[6] = {1.156, 1.006, 0.874, 0.757, 0.654, 0.563};
// RTCA DO-229 A.4.2.4.
constexpr double kK1 = 77.604;     // K/mbar
constexpr double kK2 = 382000.0;   // K^2/mbar
constexpr double kRd = 287.054;    // J/(kg K)
constexpr double kGm = 9.784;      // m/s^2
constexpr double kG = 9.80665;     // m/s^2
}  // namespace

int HdRtkEngine::DayOfYear(uint16_t week, double sow)
{
    HdGpsTime t;
    t.week = week;
    t.sow = sow;
    int32_t mjd = 0;
    double sod = 0.0;
    GpsToMjd(t, &mjd, &sod);
    int y = 0, m = 0, d = 0;
    MjdToDate(mjd, &y, &m, &d);
    return ::DayOfYear(y, m, d);
}

double HdRtkEngine::Unb3Delay(double lat_deg, double h_m, int doy, double elev_rad)
{
    const double P = TropModelTableValue(doy, 1, lat_deg);
    const double T = TropModelTableValue(doy, 2, lat_deg);
    const double e = TropModelTableValue(doy, 3, lat_deg);
    const double beta = TropModelTableValue(doy, 4, lat_deg);
    const double lambda = TropModelTableValue(doy, 5, lat_deg);
    const double zHyd = 1e-6 * kK1 * kRd * P / kGm;
    const double zWet = 1e-6 * kK2 * kRd / (kGm * (lambda + 1.0) - beta * kRd) * e / T;
    const double base = 1.0 - beta * h_m / T;
    const double dHyd = std::pow(base, kG / (kRd * beta)) * zHyd;
    const double dWet = std::pow(base, (lambda + 1.0) * kG / (kRd * beta) - 1.0) * zWet;
    const double sE = std::sin(elev_rad);
    const double delay = (dHyd + dWet) * 1.001 / std::sqrt(0.002001 + sE * sE);
    if (!std::isfinite(delay) || delay < 0.0 || delay > 100.0) return 0.0;
    return delay;
}

void HdRtkEngine::StandardAtmosphere(double h, double T0, double P0, double RH, double* P, double* T, double* e)
{
    double hp, base;
    if (h <= 0.0) {
        hp = 0.0;
        base = 1.0;
    } else if (h > 40000.0) {
        hp = 40000.0;
        base = 0.096;
    } else {
        hp = h;
        base = 1.0 - 2.26e-5 * hp;
    }
    *P = P0 * std::pow(base, 5.225);
    *T = T0 - 0.0065 * hp;
    const double Tk = *T + 273.15;
    *e = RH * std::exp(-6.396e-4 * hp) / 100.0 * std::exp(0.213166 * Tk - 37.2465 - 2.56908e-4 * Tk * Tk);
}

double HdRtkEngine::TroposphereDelay(int model, double E, double h, double T0, double P0, double RH)
{
    if (model < 1 || model > 3 || !std::isfinite(E) || !std::isfinite(h)) return 0.0;
    double P, T, e;
    StandardAtmosphere(h, T0, P0, RH, &P, &T, &e);
    return TroposphereDelayIn(model, E, h, P, T, e);
}

double HdRtkEngine::TroposphereDelayIn(int model, double E, double h, double P, double T, double e)
{
    const double Tk = T + 273.15;
    if (model == 1) {
        const double z = kPi / 2.0 - E;
        const double km = h / 1000.0;
        double B;
        if (km < 0.0) {
            B = kSaastamoinenB[0];
        } else if (km >= 4.999) {
            B = kSaastamoinenB[4] + 0.999 * (kSaastamoinenB[5] - kSaastamoinenB[4]);
        } else {
            const int i = static_cast<int>(km);
            B = kSaastamoinenB[i] + (km - i) * (kSaastamoinenB[i + 1] - kSaastamoinenB[i]);
        }
        const double tz = std::tan(z);
        return 0.002277 / std::cos(z) * (P + (1255.0 / Tk + 0.05) * e - B * tz * tz);
    }
    if (model == 2) return HopfieldSeriesDelay(P, T, e, E, h);
    return SimpleHopfieldDelay(P, Tk, e, E, h);
}

double HdRtkEngine::KlobucharDelay(uint32_t towMs, const double* alpha, const double* beta, double phiU,
                                   double lamU, double E, double A)
{
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    // Angles in semicircles: their trigonometric functions take pi times them.
    double phiI = phiU + psi * std::cos(kPi * A);
    if (phiI > 0.416) phiI = 0.416;
    if (phiI < -0.416) phiI = -0.416;
    const double lamI = lamU + psi * std::sin(kPi * A) / std::cos(kPi * phiI);
    double t = std::fmod(towMs / 1000.0 + 43200.0 * lamI, 86400.0);
    if (t < 0.0) t += 86400.0;
    const double phiM = phiI + 0.064 * std::cos(kPi * (lamI - 1.617));
    const double F = 1.0 + 16.0 * std::pow(0.53 - E, 3.0);
    double per = beta[0] + phiM * (beta[1] + phiM * (beta[2] + phiM * beta[3]));
    double amp = alpha[0] + phiM * (alpha[1] + phiM * (alpha[2] + phiM * alpha[3]));
    if (per == 0.0 && amp == 0.0) return 0.0;
    if (per < 72000.0) per = 72000.0;
    if (per > 115200.0) per = 115200.0;
    if (amp < 0.0) amp = 0.0;
    const double x = 2.0 * kPi * (t - 50400.0) / per;
    double u;
    if (std::fabs(x) > 1.6) {
        u = 0.0;
    } else if (x > 1.5 && x < 1.6) {
        u = (547.499999999087 + (78.124999999873 * x - 358.59374999941) * x) * x - 277.999999999529;
    } else if (x < -1.5 && x > -1.6) {
        u = ((-78.124999999873 * x - 358.59374999941) * x - 547.499999999087) * x - 277.999999999529;
    } else {
        u = 1.0 - x * x / 2.0 + x * x * x * x / 24.0;
    }
    return F * kSpeedOfLight_mps * (5e-9 + amp * u);
}

void HdRtkEngine::ApplyIonoModel(HdEpochData& epoch, const HdCoord& geo, const HdBitSet& S)
{
    const uint32_t tow = static_cast<uint32_t>(epoch.sow * 1000.0 + 0.5);
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        HdSatGeom* g = epoch.Geom(s);
        const StSatObs_t* o = epoch.Obs(s);
        if (!g || !o) continue;
        if (m_Options.ionoModel == 1 && m_Options.klobValid)
            g->iono = KlobucharDelay(tow, m_Options.klobAlpha, m_Options.klobBeta, geo.x / kPi, geo.y / kPi,
                                     o->dElevation_deg / kPi, o->dAzimuth_deg / kPi);
        else
            g->iono = 0.0;
    }
}
