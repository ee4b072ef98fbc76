// The MAG_ routines of the World Magnetic Model.
//
// Field synthesis (WMM technical report): with the geocentric latitude phig,
// longitude lambda and radius r, and the Schmidt semi-normalised functions
// P(n,m)(sin phig),
//   X' = -sum (a/r)^(n+2) (g cos m.lambda + h sin m.lambda) dP(n,m)/dphig
//   Y' =  sum (a/r)^(n+2) m (g sin m.lambda - h cos m.lambda) P(n,m) / cos phig
//   Z' = -sum (n+1) (a/r)^(n+2) (g cos m.lambda + h sin m.lambda) P(n,m)
// then rotated by phig - phi into the geodetic north, east, down frame.
#include "common/wmm/wmm.h"
#include "common/util/MathConstants.h"

#include <cmath>
#include <cstdio>

namespace {

// Below this cos(phig) the point is taken to be on a pole.
constexpr double kPoleCos = 1.0e-10;

inline int TermIndex(int n, int m) { return n * (n + 1) / 2 + m; }

inline bool DegreeOk(int nMax) { return nMax >= 0 && nMax <= MAG_MAX_DEGREE; }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Longitude difference brought into [-pi, pi].
double WrapPi(double x) {
    x = std::remainder(x, 2.0 * kPi);
    return x;
}

// Angle in degrees brought into (-180, 180].
double Wrap180(double deg) {
    double w = std::remainder(deg, 360.0);
    if (w == -180.0) w = 180.0;
    return w;
}

// Order-1 functions divided by cos(phig): finite at the poles, where every
// other order vanishes from the east component. Gauss-normalised recursion
// of P(n,1)/sin(theta), then Schmidt factors.
void PcupOverCos(double x, int nMax, double* out) {
    double q[MAG_MAX_DEGREE + 1] = {};
    if (nMax >= 1) q[1] = 1.0;
    double schmidt0 = 1.0;  // Schmidt factor of (n, 0)
    for (int n = 1; n <= nMax; ++n) {
        if (n >= 2) {
            const double k = (double((n - 1) * (n - 1)) - 1.0) / double((2 * n - 1) * (2 * n - 3));
            q[n] = x * q[n - 1] - k * q[n - 2];
        }
        schmidt0 *= double(2 * n - 1) / double(n);
        out[n] = schmidt0 * std::sqrt(2.0 * n / double(n + 1)) * q[n];
    }
}

int SumSpecial(const double* g, const double* h, int nMax,
               const MAGtype_SphericalHarmonicVariables& sph, const MAGtype_CoordSpherical& cs,
               MAGtype_MagneticResults* out) {
    if (!g || !h || !out || !DegreeOk(nMax)) return 0;
    double p[MAG_MAX_DEGREE + 1] = {};
    PcupOverCos(std::sin(cs.phig * kDegToRad), nMax, p);
    double by = 0.0;
    for (int n = 1; n <= nMax; ++n) {
        const int i = TermIndex(n, 1);
        by += sph.RelativeRadiusPower[n] * (g[i] * sph.sin_mlambda[1] - h[i] * sph.cos_mlambda[1]) *
              p[n];
    }
    out->By = by;
    return 1;
}

int Sum(const MAGtype_LegendreFunction* lf, const double* g, const double* h, int nMax,
        const MAGtype_SphericalHarmonicVariables& sph, const MAGtype_CoordSpherical& cs,
        MAGtype_MagneticResults* out) {
    if (!lf || !g || !h || !out || !DegreeOk(nMax)) return 0;
    double bx = 0.0, by = 0.0, bz = 0.0;
    for (int n = 1; n <= nMax; ++n) {
        for (int m = 0; m <= n; ++m) {
            const int i = TermIndex(n, m);
            const double gh = g[i] * sph.cos_mlambda[m] + h[i] * sph.sin_mlambda[m];
            bz -= sph.RelativeRadiusPower[n] * gh * double(n + 1) * lf->Pcup[i];
            by += sph.RelativeRadiusPower[n] * (g[i] * sph.sin_mlambda[m] - h[i] * sph.cos_mlambda[m]) *
                  double(m) * lf->Pcup[i];
            bx -= sph.RelativeRadiusPower[n] * gh * lf->dPcup[i];
        }
    }
    out->Bx = bx;
    out->Bz = bz;
    const double cosPhi = std::cos(cs.phig * kDegToRad);
    if (std::fabs(cosPhi) > kPoleCos) {
        out->By = by / cosPhi;
        return 1;
    }
    return SumSpecial(g, h, nMax, sph, cs, out);
}

// Gauss-normalised functions and their derivatives with respect to the
// colatitude theta (x = cos theta, z = sin theta), then Schmidt scaling.
int PcupLowXZ(double* Pcup, double* dPcup, double x, double z, int nMax) {
    if (!Pcup || !dPcup || !DegreeOk(nMax)) return 0;
    Pcup[0] = 1.0;
    dPcup[0] = 0.0;
    for (int n = 1; n <= nMax; ++n) {
        for (int m = 0; m <= n; ++m) {
            const int i = TermIndex(n, m);
            if (n == m) {
                const int j = TermIndex(n - 1, m - 1);
                Pcup[i] = z * Pcup[j];
                dPcup[i] = z * dPcup[j] + x * Pcup[j];
            } else {
                const int j = TermIndex(n - 1, m);
                Pcup[i] = x * Pcup[j];
                dPcup[i] = x * dPcup[j] - z * Pcup[j];
                if (m <= n - 2) {
                    const int k2 = TermIndex(n - 2, m);
                    const double k = double((n - 1) * (n - 1) - m * m) /
                                     double((2 * n - 1) * (2 * n - 3));
                    Pcup[i] -= k * Pcup[k2];
                    dPcup[i] -= k * dPcup[k2];
                }
            }
        }
    }
    // Schmidt semi-normalisation; the derivative turns to d/dphig = -d/dtheta.
    double schmidt0 = 1.0;
    for (int n = 0; n <= nMax; ++n) {
        if (n > 0) schmidt0 *= double(2 * n - 1) / double(n);
        double s = schmidt0;
        for (int m = 0; m <= n; ++m) {
            if (m > 0) s *= std::sqrt(double((n - m + 1) * (m == 1 ? 2 : 1)) / double(n + m));
            const int i = TermIndex(n, m);
            Pcup[i] *= s;
            dPcup[i] *= -s;
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int MAG_DateToYear(MAGtype_Date* CalendarDate, char* Error) {
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!CalendarDate) return 0;
    const int year = CalendarDate->Year;
    const int month = CalendarDate->Month;
    const int day = CalendarDate->Day;
    CalendarDate->DecimalYear = double(year);
    if (month == 0) return 1;
    if (month < 1 || month > 12) {
        if (Error) std::snprintf(Error, 255, "The month %d is not a month of the year", month);
        return 0;
    }
    const bool leap = IsLeapYear(year);
    const int monthDays = kMonthDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
    if (day < 1 || day > monthDays) {
        if (Error) std::snprintf(Error, 255, "The day %d is not a day of month %d", day, month);
        return 0;
    }
    int dayOfYear = day;
    for (int i = 0; i < month - 1; ++i) dayOfYear += kMonthDays[i];
    if (leap && month > 2) ++dayOfYear;
    CalendarDate->DecimalYear = double(year) + double(dayOfYear - 1) / (leap ? 366.0 : 365.0);
    return 1;
}

void MAG_SetDefaults(MAGtype_Ellipsoid* Ellip) {
    if (!Ellip) return;
    Ellip->a = 6378.137;
    Ellip->b = 6356.7523142;
    Ellip->fla = 1.0 / 298.257223563;
    Ellip->eps = std::sqrt(1.0 - (Ellip->b * Ellip->b) / (Ellip->a * Ellip->a));
    Ellip->epssq = Ellip->eps * Ellip->eps;
    Ellip->re = 6371.2;
}

void MAG_GeodeticToSpherical(MAGtype_Ellipsoid Ellip, MAGtype_CoordGeodetic CoordGeodetic,
                             MAGtype_CoordSpherical* CoordSpherical) {
    if (!CoordSpherical) return;
    const double cosLat = std::cos(CoordGeodetic.phi * kDegToRad);
    const double sinLat = std::sin(CoordGeodetic.phi * kDegToRad);
    const double h = CoordGeodetic.HeightAboveEllipsoid;
    // Radius of curvature in the prime vertical.
    const double rc = Ellip.a / std::sqrt(1.0 - Ellip.epssq * sinLat * sinLat);
    const double xp = (rc + h) * cosLat;
    const double zp = (rc * (1.0 - Ellip.epssq) + h) * sinLat;
    CoordSpherical->r = std::sqrt(xp * xp + zp * zp);
    // atan2 rather than asin(zp / r): asin loses precision next to the poles.
    CoordSpherical->phig = kRadToDeg * std::atan2(zp, xp);
    CoordSpherical->lambda = CoordGeodetic.lambda;
}

void MAG_TimelyModifyMagneticModel(MAGtype_Date UserDate,
                                   const MAGtype_MagneticModel* MagneticModel,
                                   MAGtype_MagneticModel* TimedMagneticModel) {
    if (!MagneticModel || !TimedMagneticModel) return;
    *TimedMagneticModel = *MagneticModel;
    const double dt = UserDate.DecimalYear - MagneticModel->epoch;
    int nMax = MagneticModel->nMax;
    if (nMax > MAG_MAX_DEGREE) nMax = MAG_MAX_DEGREE;
    for (int n = 1; n <= nMax; ++n) {
        if (n > MagneticModel->nMaxSecVar) break;
        for (int m = 0; m <= n; ++m) {
            const int i = TermIndex(n, m);
            TimedMagneticModel->Main_Field_Coeff_G[i] =
                MagneticModel->Main_Field_Coeff_G[i] + dt * MagneticModel->Secular_Var_Coeff_G[i];
            TimedMagneticModel->Main_Field_Coeff_H[i] =
                MagneticModel->Main_Field_Coeff_H[i] + dt * MagneticModel->Secular_Var_Coeff_H[i];
        }
    }
}

int MAG_Geomag(MAGtype_Ellipsoid Ellip, MAGtype_CoordSpherical CoordSpherical,
               MAGtype_CoordGeodetic CoordGeodetic, const MAGtype_MagneticModel* TimedMagneticModel,
               MAGtype_GeoMagneticElements* GeoMagneticElements) {
    if (!TimedMagneticModel || !GeoMagneticElements) return 0;
    *GeoMagneticElements = MAGtype_GeoMagneticElements{};
    const int nMain = TimedMagneticModel->nMax;
    const int nSv = TimedMagneticModel->nMaxSecVar;
    if (!DegreeOk(nMain) || !DegreeOk(nSv)) return 0;
    const int nMax = nMain > nSv ? nMain : nSv;

    MAGtype_SphericalHarmonicVariables sph;
    MAGtype_LegendreFunction lf;
    if (!MAG_ComputeSphericalHarmonicVariables(Ellip, CoordSpherical, nMax, &sph)) return 0;
    if (!MAG_AssociatedLegendreFunction(CoordSpherical, nMax, &lf)) return 0;

    MAGtype_MagneticResults sphField{}, sphVar{}, geoField{}, geoVar{};
    if (!MAG_Summation(&lf, TimedMagneticModel, sph, CoordSpherical, &sphField)) return 0;
    if (!MAG_SecVarSummation(&lf, TimedMagneticModel, sph, CoordSpherical, &sphVar)) return 0;
    MAG_RotateMagneticVector(CoordSpherical, CoordGeodetic, sphField, &geoField);
    MAG_RotateMagneticVector(CoordSpherical, CoordGeodetic, sphVar, &geoVar);
    MAG_CalculateGeoMagneticElements(&geoField, GeoMagneticElements);
    MAG_CalculateSecularVariationElements(geoVar, GeoMagneticElements);
    return 1;
}

int MAG_ComputeSphericalHarmonicVariables(MAGtype_Ellipsoid Ellip,
                                          MAGtype_CoordSpherical CoordSpherical, int nMax,
                                          MAGtype_SphericalHarmonicVariables* SphVariables) {
    if (!SphVariables || !DegreeOk(nMax)) return 0;
    *SphVariables = MAGtype_SphericalHarmonicVariables{};
    const double ratio = Ellip.re / CoordSpherical.r;
    double power = ratio * ratio;
    for (int n = 0; n <= nMax; ++n) {
        SphVariables->RelativeRadiusPower[n] = power;
        power *= ratio;
    }
    const double cosL = std::cos(CoordSpherical.lambda * kDegToRad);
    const double sinL = std::sin(CoordSpherical.lambda * kDegToRad);
    SphVariables->cos_mlambda[0] = 1.0;
    SphVariables->sin_mlambda[0] = 0.0;
    if (nMax >= 1) {
        SphVariables->cos_mlambda[1] = cosL;
        SphVariables->sin_mlambda[1] = sinL;
    }
    for (int m = 2; m <= nMax; ++m) {
        SphVariables->cos_mlambda[m] =
            SphVariables->cos_mlambda[m - 1] * cosL - SphVariables->sin_mlambda[m - 1] * sinL;
        SphVariables->sin_mlambda[m] =
            SphVariables->cos_mlambda[m - 1] * sinL + SphVariables->sin_mlambda[m - 1] * cosL;
    }
    return 1;
}

int MAG_AssociatedLegendreFunction(MAGtype_CoordSpherical CoordSpherical, int nMax,
                                   MAGtype_LegendreFunction* LegendreFunction) {
    if (!LegendreFunction || !DegreeOk(nMax)) return 0;
    const double sinPhi = std::sin(CoordSpherical.phig * kDegToRad);
    // The plain recursion is exact enough up to degree 16, and the scaled one
    // has no derivative on the poles.
    if (nMax <= 16 || 1.0 - std::fabs(sinPhi) < 1.0e-10) {
        // cos(phig) taken directly: from sinPhi it loses all precision near
        // the poles, where the east component divides by it.
        const double cosPhi = std::fabs(std::cos(CoordSpherical.phig * kDegToRad));
        return PcupLowXZ(LegendreFunction->Pcup, LegendreFunction->dPcup, sinPhi, cosPhi, nMax);
    }
    return MAG_PcupHigh(LegendreFunction->Pcup, LegendreFunction->dPcup, sinPhi, nMax);
}

int MAG_PcupLow(double* Pcup, double* dPcup, double x, int nMax) {
    return PcupLowXZ(Pcup, dPcup, x, std::sqrt((1.0 - x) * (1.0 + x)), nMax);
}

int MAG_PcupHigh(double* Pcup, double* dPcup, double x, int nMax) {
    if (!Pcup || !dPcup || !DegreeOk(nMax)) return 0;
    const double z = std::sqrt((1.0 - x) * (1.0 + x));
    if (z < 1.0e-10) return 0;  // derivative undefined on a pole
    // Fully normalised functions by columns of order m, carried divided by
    // z^m so that high orders do not underflow before the end of a column.
    double sectoral = 1.0;  // Pbar(m,m) / z^m
    double zm = 1.0;        // z^m
    for (int m = 0; m <= nMax; ++m) {
        if (m == 1)
            sectoral = std::sqrt(3.0);
        else if (m > 1)
            sectoral *= std::sqrt(double(2 * m + 1) / double(2 * m));
        if (m > 0) zm *= z;
        double prev2 = 0.0, prev1 = sectoral;  // reduced Pbar(n-2,m), Pbar(n-1,m)
        Pcup[TermIndex(m, m)] = sectoral * zm;
        for (int n = m + 1; n <= nMax; ++n) {
            const double a = std::sqrt(double((2 * n - 1) * (2 * n + 1)) / double((n - m) * (n + m)));
            const double b =
                n - m >= 2 ? std::sqrt(double((2 * n + 1) * (n + m - 1) * (n - m - 1)) /
                                       double((n - m) * (n + m) * (2 * n - 3)))
                           : 0.0;
            const double cur = a * x * prev1 - b * prev2;
            Pcup[TermIndex(n, m)] = cur * zm;
            prev2 = prev1;
            prev1 = cur;
        }
    }
    // Derivatives with respect to theta from neighbouring degrees, then
    // Schmidt scaling Pbar / sqrt(2n+1) and d/dphig = -d/dtheta.
    for (int n = 0; n <= nMax; ++n) {
        for (int m = 0; m <= n; ++m) {
            const int i = TermIndex(n, m);
            double d = double(n) * x * Pcup[i];
            if (m < n) {
                const double f = std::sqrt(double(n * n - m * m) * double(2 * n + 1) / double(2 * n - 1));
                d -= f * Pcup[TermIndex(n - 1, m)];
            }
            dPcup[i] = d / z;
        }
    }
    for (int n = 0; n <= nMax; ++n) {
        const double toSchmidt = 1.0 / std::sqrt(double(2 * n + 1));
        for (int m = 0; m <= n; ++m) {
            const int i = TermIndex(n, m);
            Pcup[i] *= toSchmidt;
            dPcup[i] *= -toSchmidt;
        }
    }
    return 1;
}

int MAG_Summation(const MAGtype_LegendreFunction* LegendreFunction,
                  const MAGtype_MagneticModel* MagneticModel,
                  MAGtype_SphericalHarmonicVariables SphVariables,
                  MAGtype_CoordSpherical CoordSpherical, MAGtype_MagneticResults* MagneticResults) {
    if (!MagneticModel) return 0;
    return Sum(LegendreFunction, MagneticModel->Main_Field_Coeff_G, MagneticModel->Main_Field_Coeff_H,
               MagneticModel->nMax, SphVariables, CoordSpherical, MagneticResults);
}

int MAG_SecVarSummation(const MAGtype_LegendreFunction* LegendreFunction,
                        const MAGtype_MagneticModel* MagneticModel,
                        MAGtype_SphericalHarmonicVariables SphVariables,
                        MAGtype_CoordSpherical CoordSpherical,
                        MAGtype_MagneticResults* MagneticResults) {
    if (!MagneticModel) return 0;
    return Sum(LegendreFunction, MagneticModel->Secular_Var_Coeff_G,
               MagneticModel->Secular_Var_Coeff_H, MagneticModel->nMaxSecVar, SphVariables,
               CoordSpherical, MagneticResults);
}

int MAG_SummationSpecial(const MAGtype_MagneticModel* MagneticModel,
                         MAGtype_SphericalHarmonicVariables SphVariables,
                         MAGtype_CoordSpherical CoordSpherical,
                         MAGtype_MagneticResults* MagneticResults) {
    if (!MagneticModel) return 0;
    return SumSpecial(MagneticModel->Main_Field_Coeff_G, MagneticModel->Main_Field_Coeff_H,
                      MagneticModel->nMax, SphVariables, CoordSpherical, MagneticResults);
}

int MAG_SecVarSummationSpecial(const MAGtype_MagneticModel* MagneticModel,
                               MAGtype_SphericalHarmonicVariables SphVariables,
                               MAGtype_CoordSpherical CoordSpherical,
                               MAGtype_MagneticResults* MagneticResults) {
    if (!MagneticModel) return 0;
    return SumSpecial(MagneticModel->Secular_Var_Coeff_G, MagneticModel->Secular_Var_Coeff_H,
                      MagneticModel->nMaxSecVar, SphVariables, CoordSpherical, MagneticResults);
}

int MAG_RotateMagneticVector(MAGtype_CoordSpherical CoordSpherical,
                             MAGtype_CoordGeodetic CoordGeodetic,
                             MAGtype_MagneticResults MagneticResultsSph,
                             MAGtype_MagneticResults* MagneticResultsGeo) {
    if (!MagneticResultsGeo) return 0;
    const double psi = (CoordSpherical.phig - CoordGeodetic.phi) * kDegToRad;
    const double c = std::cos(psi), s = std::sin(psi);
    MagneticResultsGeo->Bx = MagneticResultsSph.Bx * c - MagneticResultsSph.Bz * s;
    MagneticResultsGeo->By = MagneticResultsSph.By;
    MagneticResultsGeo->Bz = MagneticResultsSph.Bx * s + MagneticResultsSph.Bz * c;
    return 1;
}

void MAG_CalculateGeoMagneticElements(const MAGtype_MagneticResults* MagneticResultsGeo,
                                      MAGtype_GeoMagneticElements* GeoMagneticElements) {
    if (!MagneticResultsGeo || !GeoMagneticElements) return;
    MAGtype_GeoMagneticElements& e = *GeoMagneticElements;
    e.X = MagneticResultsGeo->Bx;
    e.Y = MagneticResultsGeo->By;
    e.Z = MagneticResultsGeo->Bz;
    e.H = std::sqrt(e.X * e.X + e.Y * e.Y);
    e.F = std::sqrt(e.H * e.H + e.Z * e.Z);
    e.Decl = kRadToDeg * std::atan2(e.Y, e.X);
    e.Incl = kRadToDeg * std::atan2(e.Z, e.H);
}

void MAG_CalculateSecularVariationElements(MAGtype_MagneticResults MagneticVariation,
                                           MAGtype_GeoMagneticElements* MagneticElements) {
    if (!MagneticElements) return;
    MAGtype_GeoMagneticElements& e = *MagneticElements;
    e.Xdot = MagneticVariation.Bx;
    e.Ydot = MagneticVariation.By;
    e.Zdot = MagneticVariation.Bz;
    e.Hdot = (e.X * e.Xdot + e.Y * e.Ydot) / e.H;
    e.Fdot = (e.X * e.Xdot + e.Y * e.Ydot + e.Z * e.Zdot) / e.F;
    e.Decldot = kRadToDeg * (e.X * e.Ydot - e.Y * e.Xdot) / (e.H * e.H);
    e.Incldot = kRadToDeg * (e.H * e.Zdot - e.Z * e.Hdot) / (e.F * e.F);
    e.GVdot = e.Decldot;
}

int MAG_CalculateGridVariation(MAGtype_CoordGeodetic location,
                               MAGtype_GeoMagneticElements* elements) {
    if (!elements) return 0;
    if (!std::isfinite(location.phi) || !std::isfinite(location.lambda) ||
        std::fabs(location.phi) > 90.0) {
        elements->GV = NAN;
        return 0;
    }
    // Polar grids north of 55N and south of 55S, whose grid north runs along
    // the 0 meridian; UTM in between.
    if (location.phi >= 55.0) {
        elements->GV = Wrap180(elements->Decl - location.lambda);
        return 1;
    }
    if (location.phi <= -55.0) {
        elements->GV = Wrap180(elements->Decl + location.lambda);
        return 1;
    }
    MAGtype_UTMParameters utm;
    MAG_GetTransverseMercator(location, &utm);
    elements->GV = Wrap180(elements->Decl - utm.ConvergenceOfMeridians);
    return std::isfinite(elements->GV) ? 1 : 0;
}

void MAG_GetTransverseMercator(MAGtype_CoordGeodetic CoordGeodetic,
                               MAGtype_UTMParameters* UTMParameters) {
    if (!UTMParameters) return;
    MAGtype_UTMParameters& u = *UTMParameters;
    u = MAGtype_UTMParameters{};
    if (!MAG_GetUTMParameters(CoordGeodetic.phi, CoordGeodetic.lambda, &u.Zone, &u.HemiSphere,
                              &u.CentralMeridian)) {
        u.Easting = u.Northing = u.CentralMeridian = NAN;
        u.ConvergenceOfMeridians = u.PointScale = NAN;
        return;
    }
    const double falseN = u.HemiSphere == 'S' ? 10000000.0 : 0.0;
    double com = 0.0;
    MAG_TMfwd4(6378137.0, 1.0 / 298.257223563, 0.9996, u.CentralMeridian * kDegToRad, 500000.0,
               falseN, CoordGeodetic.lambda * kDegToRad, CoordGeodetic.phi * kDegToRad, &u.Easting,
               &u.Northing, &u.PointScale, &com);
    u.ConvergenceOfMeridians = com * kRadToDeg;
}

int MAG_GetUTMParameters(double Latitude, double Longitude, int* Zone, char* Hemisphere,
                         double* CentralMeridian) {
    if (!Zone || !Hemisphere || !CentralMeridian) return 0;
    if (!std::isfinite(Latitude) || !std::isfinite(Longitude) || std::fabs(Latitude) > 90.0)
        return 0;
    double lon = std::fmod(Longitude + 180.0, 360.0);
    if (lon < 0.0) lon += 360.0;
    lon -= 180.0;  // [-180, 180)
    int zone = int((lon + 180.0) / 6.0) + 1;
    if (zone > 60) zone = 60;
    if (zone < 1) zone = 1;
    // Norway and Svalbard exceptions of the UTM grid.
    if (Latitude >= 56.0 && Latitude < 64.0 && lon >= 3.0 && lon < 12.0) zone = 32;
    if (Latitude >= 72.0 && Latitude <= 84.0 && lon >= 0.0 && lon < 42.0) {
        if (lon < 9.0)
            zone = 31;
        else if (lon < 21.0)
            zone = 33;
        else if (lon < 33.0)
            zone = 35;
        else
            zone = 37;
    }
    *Zone = zone;
    *Hemisphere = Latitude < 0.0 ? 'S' : 'N';
    *CentralMeridian = double(6 * zone - 183);
    return 1;
}

void MAG_TMfwd4(double A, double Flattening, double K0, double Lam0, double falseE, double falseN,
                double Lambda, double Phi, double* X, double* Y, double* pscale, double* CoM) {
    const double n = Flattening / (2.0 - Flattening);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    const double e = std::sqrt(Flattening * (2.0 - Flattening));
    // Rectifying radius and the Krueger coefficients to fourth order in n.
    const double ahat = A / (1.0 + n) * (1.0 + n2 / 4.0 + n4 / 64.0);
    const double alpha[5] = {0.0, n / 2.0 - 2.0 * n2 / 3.0 + 5.0 * n3 / 16.0 + 41.0 * n4 / 180.0,
                             13.0 * n2 / 48.0 - 3.0 * n3 / 5.0 + 557.0 * n4 / 1440.0,
                             61.0 * n3 / 240.0 - 103.0 * n4 / 140.0, 49561.0 * n4 / 161280.0};
    // At a pole take the limit from just inside it.
    const double phiMax = kPi / 2.0 - 1.0e-12;
    if (Phi > phiMax) Phi = phiMax;
    if (Phi < -phiMax) Phi = -phiMax;
    const double dl = WrapPi(Lambda - Lam0);
    const double sphi = std::sin(Phi);
    // Tangent of the conformal latitude.
    const double t = std::sinh(std::atanh(sphi) - e * std::atanh(e * sphi));
    const double st = std::sqrt(1.0 + t * t);
    const double xip = std::atan2(t, std::cos(dl));
    const double etap = std::atanh(std::sin(dl) / st);
    double xi = xip, eta = etap, sigma = 1.0, tau = 0.0;
    for (int j = 1; j <= 4; ++j) {
        const double a2 = 2.0 * j;
        xi += alpha[j] * std::sin(a2 * xip) * std::cosh(a2 * etap);
        eta += alpha[j] * std::cos(a2 * xip) * std::sinh(a2 * etap);
        sigma += a2 * alpha[j] * std::cos(a2 * xip) * std::cosh(a2 * etap);
        tau += a2 * alpha[j] * std::sin(a2 * xip) * std::sinh(a2 * etap);
    }
    if (X) *X = falseE + K0 * ahat * eta;
    if (Y) *Y = falseN + K0 * ahat * xi;
    // Convergence: Gauss-Schreiber part plus the correction of the series.
    const double gammaGs = std::atan2(t * std::sin(dl), st * std::cos(dl));
    if (CoM) *CoM = gammaGs + std::atan2(tau, sigma);
    if (pscale) {
        const double tanPhi = std::tan(Phi);
        const double q = (1.0 - n) / (1.0 + n) * tanPhi;
        const double cdl = std::cos(dl);
        *pscale = K0 * ahat / A * std::sqrt((1.0 + q * q) * (sigma * sigma + tau * tau) / (t * t + cdl * cdl));
    }
}

}  // extern "C"
