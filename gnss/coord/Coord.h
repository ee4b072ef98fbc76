// ECEF positions and vectors, WGS-84 geodesy, local-frame differences and
// line-of-sight elevation and azimuth.
#ifndef GNSS_COORD_COORD_H
#define GNSS_COORD_COORD_H

#include <cstddef>
#include <type_traits>

struct StSatPos_t;

struct StGeodeticPos_t
{
    double dLat;     // geodetic latitude, rad, north positive
    double dLon;     // longitude, rad, east positive, (-pi, pi]
    double dHeight;  // ellipsoidal height, m
};

struct StNeuVector_t
{
    double dNorth;
    double dEast;
    double dUp;
};

// The process-wide ellipsoid record (WGS-84). The geodetic functions read the
// semi-major axis, the squared eccentricity and the semi-minor axis.
struct StEllipsoidParams_t
{
    double dSemiMajorAxis;
    double dEccentricity;
    double dGM;
    double dOmegaE;
    double dScale;
    double adReserved[6];
    double dSemiMinorAxis;
    double dEccentricitySq;
};
static_assert(sizeof(StEllipsoidParams_t) == 13 * 8, "ellipsoid record layout");

// Constant-initialised, so it holds its values before any constructor runs.
extern const StEllipsoidParams_t g_stWgs84;

// Receiver record of ComputeAzEl: ECEF position with its geodetic latitude and
// longitude (rad).
struct StRcvPos_t
{
    double dX;
    double dY;
    double dZ;
    double dLat;
    double dLon;
};

// ECEF triple in metres: a position, a velocity or a difference. Plain value
// type (no virtual functions) so that records may embed it; all zero means
// "no position".
class CCoord
{
public:
    double dX;
    double dY;
    double dZ;

    CCoord() : dX(0.0), dY(0.0), dZ(0.0) {}
    CCoord(double x, double y, double z) : dX(x), dY(y), dZ(z) {}
    explicit CCoord(const StGeodeticPos_t& stGeo);

    // ECEF position of a geodetic latitude, longitude (rad) and height (m).
    static CCoord FromGeodetic(double dLat, double dLon, double dHeight);

    CCoord& operator+=(const CCoord& other);
    CCoord& operator-=(const CCoord& other);
    double Dot(const CCoord& other) const;
    double Norm() const;
    double DistanceTo(const double& x, const double& y, const double& z) const;
    double DistanceTo(const CCoord& other) const;

    // Geodetic position; all zero when the iteration does not converge (for
    // callers that test for zeros). The second form tells the failure apart:
    // 0 converged, 1 not converged (out is then all zero).
    StGeodeticPos_t ToGeodetic() const;
    int ToGeodetic(StGeodeticPos_t& stOut) const;

    // Geocentric elevation of target seen from this observer, rad. 0 when the
    // observer is within 1 mm of the Earth's centre or the target is the observer.
    double ElevationTo(const CCoord& target) const;
    // Geocentric azimuth of target seen from this observer, rad in [0, 2 pi).
    double AzimuthTo(const CCoord& target) const;
};

static_assert(sizeof(CCoord) == 24, "CCoord is three doubles");
static_assert(std::is_trivially_copyable<CCoord>::value, "CCoord must be trivially copyable");
static_assert(std::is_standard_layout<CCoord>::value, "CCoord must be standard layout");

CCoord operator+(const CCoord& a, const CCoord& b);
CCoord operator-(const CCoord& a, const CCoord& b);

CCoord GeodeticToXyz(const StGeodeticPos_t& stGeo);
// From a plain x, y, z record; the int forms return 0 converged, 1 not.
StGeodeticPos_t XyzToGeodetic(const double adXyz[3]);
StGeodeticPos_t XyzToGeodetic(double x, double y, double z);
int XyzToGeodetic(double x, double y, double z, StGeodeticPos_t& stOut);

// Position relative to a reference, in the reference's north, east and up (m).
StNeuVector_t GeodeticDiffToNeu(const StGeodeticPos_t& stPos, const StGeodeticPos_t& stRef);

// Topocentric elevation and azimuth of a satellite; writes the entry's
// fElevation and fAzimuth. Nothing is written when the receiver is all zero.
void ComputeAzEl(StSatPos_t& stSat, const StRcvPos_t& stRcv);

#endif
