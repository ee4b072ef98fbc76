// World Magnetic Model: spherical-harmonic synthesis of the main field and
// its secular variation, with the WMM2015 coefficients built in.
//
// The MAG_ routines follow the published WMM algorithm: geodetic (WGS-84)
// position to geocentric spherical coordinates, Schmidt semi-normalised
// associated Legendre functions, summation of the field in spherical
// coordinates, rotation into the local geodetic frame, and the derived
// elements (declination, inclination, intensities and their yearly change).
//
// Everything works on fixed arrays sized for degree 12; nothing allocates.
// The MAG_ routines that return int return 1 on success and 0 on failure,
// the usual convention of the WMM routines.
#ifndef ZOL_COMMON_WMM_WMM_H
#define ZOL_COMMON_WMM_WMM_H

#define MAG_MAX_DEGREE 12
// Number of (n, m) terms up to MAG_MAX_DEGREE: coefficient (n, m) sits at
// index n(n+1)/2 + m; index 0 is unused.
#define MAG_NUM_TERMS 91

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    double a;      // semi-major axis, km
    double b;      // semi-minor axis, km
    double fla;    // flattening
    double epssq;  // first eccentricity squared
    double eps;    // first eccentricity
    double re;     // mean geomagnetic reference radius, km
} MAGtype_Ellipsoid;

typedef struct {
    double lambda;                // longitude, degrees east
    double phi;                   // geodetic latitude, degrees north
    double HeightAboveEllipsoid;  // km
    double HeightAboveGeoid;      // km
    int UseGeoid;                 // 1: the ellipsoidal height is given as is
} MAGtype_CoordGeodetic;

typedef struct {
    double lambda;  // longitude, degrees east
    double phig;    // geocentric latitude, degrees north
    double r;       // distance from the centre of the earth, km
} MAGtype_CoordSpherical;

typedef struct {
    int Year;
    int Month;  // 1 to 12; 0 takes the year alone
    int Day;
    double DecimalYear;
} MAGtype_Date;

typedef struct {
    double EditionDate;
    double epoch;  // decimal year of the main-field coefficients
    char ModelName[32];
    double Main_Field_Coeff_G[MAG_NUM_TERMS];  // nT
    double Main_Field_Coeff_H[MAG_NUM_TERMS];  // nT
    double Secular_Var_Coeff_G[MAG_NUM_TERMS];  // nT per year
    double Secular_Var_Coeff_H[MAG_NUM_TERMS];  // nT per year
    int nMax;
    int nMaxSecVar;
    int SecularVariationUsed;
    double CoefficientFileEndDate;
} MAGtype_MagneticModel;

typedef struct {
    double Pcup[MAG_NUM_TERMS];   // P(n, m)(sin phig), Schmidt semi-normalised
    double dPcup[MAG_NUM_TERMS];  // dP(n, m) / d phig
} MAGtype_LegendreFunction;

typedef struct {
    double RelativeRadiusPower[MAG_MAX_DEGREE + 1];  // (re / r)^(n + 2)
    double cos_mlambda[MAG_MAX_DEGREE + 1];
    double sin_mlambda[MAG_MAX_DEGREE + 1];
} MAGtype_SphericalHarmonicVariables;

typedef struct {
    double Bx;  // north, nT (or nT per year)
    double By;  // east
    double Bz;  // down
} MAGtype_MagneticResults;

typedef struct {
    double Decl;  // declination, degrees east of true north
    double Incl;  // inclination, degrees, positive down
    double F;     // total intensity, nT
    double H;     // horizontal intensity, nT
    double X;     // north, nT
    double Y;     // east, nT
    double Z;     // down, nT
    double GV;    // grid variation, degrees
    double Decldot;  // yearly changes: degrees or nT per year
    double Incldot;
    double Fdot;
    double Hdot;
    double Xdot;
    double Ydot;
    double Zdot;
    double GVdot;
} MAGtype_GeoMagneticElements;

typedef struct {
    double Easting;   // m
    double Northing;  // m
    int Zone;         // 1 to 60
    char HemiSphere;  // 'N' or 'S'
    double CentralMeridian;         // degrees
    double ConvergenceOfMeridians;  // degrees, grid north east of true north positive
    double PointScale;
} MAGtype_UTMParameters;

// The built-in WMM2015 model (read-only).
extern const MAGtype_MagneticModel* const g_magneticmodels;

// Declination in degrees (east positive) at a geodetic position (degrees,
// height above the WGS-84 ellipsoid in km) and a calendar date. Month 0 takes
// the year alone; an impossible month or day falls back to the year alone.
// NaN when a coordinate is not a number or the latitude lies beyond a pole.
double GetWMM(double latitude, double longitude, double height, short year, short month,
              short day);
// 1: the model is built in.
int CanGetWMMData(void);

// Decimal year of CalendarDate. Returns 1 for month 0 or a valid calendar
// date; 0 for an impossible month or day, in which case DecimalYear is the
// year alone and Error (when not null, at least 255 bytes) says why.
int MAG_DateToYear(MAGtype_Date* CalendarDate, char* Error);
// WGS-84 and the geomagnetic reference radius.
void MAG_SetDefaults(MAGtype_Ellipsoid* Ellip);
void MAG_GeodeticToSpherical(MAGtype_Ellipsoid Ellip, MAGtype_CoordGeodetic CoordGeodetic,
                             MAGtype_CoordSpherical* CoordSpherical);
// Main-field coefficients moved to UserDate.DecimalYear with the secular
// variation; other fields copied. Dates past the end date are extrapolated.
void MAG_TimelyModifyMagneticModel(MAGtype_Date UserDate,
                                   const MAGtype_MagneticModel* MagneticModel,
                                   MAGtype_MagneticModel* TimedMagneticModel);
// Field and yearly change at a point, as geomagnetic elements (GV left 0).
int MAG_Geomag(MAGtype_Ellipsoid Ellip, MAGtype_CoordSpherical CoordSpherical,
               MAGtype_CoordGeodetic CoordGeodetic, const MAGtype_MagneticModel* TimedMagneticModel,
               MAGtype_GeoMagneticElements* GeoMagneticElements);
int MAG_ComputeSphericalHarmonicVariables(MAGtype_Ellipsoid Ellip,
                                          MAGtype_CoordSpherical CoordSpherical, int nMax,
                                          MAGtype_SphericalHarmonicVariables* SphVariables);
int MAG_AssociatedLegendreFunction(MAGtype_CoordSpherical CoordSpherical, int nMax,
                                   MAGtype_LegendreFunction* LegendreFunction);
// Pcup and dPcup must hold (nMax + 1)(nMax + 2) / 2 values; nMax is 0 to
// MAG_MAX_DEGREE. x is the sine of the geocentric latitude. PcupHigh scales
// its recursion for high degrees and cannot give derivatives at the poles.
int MAG_PcupLow(double* Pcup, double* dPcup, double x, int nMax);
int MAG_PcupHigh(double* Pcup, double* dPcup, double x, int nMax);
int MAG_Summation(const MAGtype_LegendreFunction* LegendreFunction,
                  const MAGtype_MagneticModel* MagneticModel,
                  MAGtype_SphericalHarmonicVariables SphVariables,
                  MAGtype_CoordSpherical CoordSpherical, MAGtype_MagneticResults* MagneticResults);
int MAG_SecVarSummation(const MAGtype_LegendreFunction* LegendreFunction,
                        const MAGtype_MagneticModel* MagneticModel,
                        MAGtype_SphericalHarmonicVariables SphVariables,
                        MAGtype_CoordSpherical CoordSpherical,
                        MAGtype_MagneticResults* MagneticResults);
// East component at a geographic pole, where the usual summation divides by
// cos(phig) = 0: only the order-1 terms remain there.
int MAG_SummationSpecial(const MAGtype_MagneticModel* MagneticModel,
                         MAGtype_SphericalHarmonicVariables SphVariables,
                         MAGtype_CoordSpherical CoordSpherical,
                         MAGtype_MagneticResults* MagneticResults);
int MAG_SecVarSummationSpecial(const MAGtype_MagneticModel* MagneticModel,
                               MAGtype_SphericalHarmonicVariables SphVariables,
                               MAGtype_CoordSpherical CoordSpherical,
                               MAGtype_MagneticResults* MagneticResults);
// Spherical (geocentric) components to the geodetic north, east, down frame.
int MAG_RotateMagneticVector(MAGtype_CoordSpherical CoordSpherical,
                             MAGtype_CoordGeodetic CoordGeodetic,
                             MAGtype_MagneticResults MagneticResultsSph,
                             MAGtype_MagneticResults* MagneticResultsGeo);
void MAG_CalculateGeoMagneticElements(const MAGtype_MagneticResults* MagneticResultsGeo,
                                      MAGtype_GeoMagneticElements* GeoMagneticElements);
void MAG_CalculateSecularVariationElements(MAGtype_MagneticResults MagneticVariation,
                                           MAGtype_GeoMagneticElements* MagneticElements);
// Grid variation: declination relative to grid north; UTM grid between 55S
// and 55N, polar grid beyond.
int MAG_CalculateGridVariation(MAGtype_CoordGeodetic location,
                               MAGtype_GeoMagneticElements* elements);
void MAG_GetTransverseMercator(MAGtype_CoordGeodetic CoordGeodetic,
                               MAGtype_UTMParameters* UTMParameters);
// UTM zone (1 to 60, with the Norway and Svalbard exceptions), hemisphere and
// central meridian of a position. 0 for a non-finite position or a latitude
// beyond a pole.
int MAG_GetUTMParameters(double Latitude, double Longitude, int* Zone, char* Hemisphere,
                         double* CentralMeridian);
// Transverse Mercator forward projection (Krueger series, four terms) on
// an ellipsoid of semi-major axis A (m) and flattening Flattening, scale K0
// on the central meridian Lam0 (radians). Lambda and Phi in radians; X and Y
// in metres with the false easting and northing added; pscale the point scale
// and CoM the convergence of meridians (radians).
void MAG_TMfwd4(double A, double Flattening, double K0, double Lam0, double falseE, double falseN,
                double Lambda, double Phi, double* X, double* Y, double* pscale, double* CoM);

#ifdef __cplusplus
}
#endif

#endif
