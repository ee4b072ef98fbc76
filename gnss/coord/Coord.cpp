/*
 * Converts between Earth-centred XYZ and geodetic latitude, longitude and height, and derives
 * local north/east/up differences and lines of sight from them. The ellipsoid functions take their
 * constants from g_stWgs84, and the overloads and CCoord members end in one forward formula
 * (FromGeodetic) and one iterative inverse (XyzToGeodetic with a status). Directions come in two
 * kinds: ElevationTo and AzimuthTo take the radius vector as up, while ComputeAzEl uses the
 * ellipsoid normal given by the receiver's latitude and longitude. The two kinds therefore differ
 * slightly for the same pair of points.
 */
#include "gnss/coord/Coord.h"

#include <cmath>

#include "gnss/ephem/SatPos.h"
#include "gnss/constants/GnssConstants.h"

// The members are independent literals in the order of the struct. The semi-minor axis and e^2 are
// not computed from the first two, so a change of ellipsoid has to change all of them together.
const StEllipsoidParams_t g_stWgs84 = {
    6378137.0,                   // semi-major axis, m
    0.0818191908417579,          // first eccentricity
    3.986005e14,                 // GM, m^3/s^2
    7.2921151467e-5,             // Earth rotation, rad/s
    1.0,                         // scale
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    6356752.314245631,           // semi-minor axis, a sqrt(1 - e^2)
    0.00669437999,               // e^2
};

namespace
{
constexpr double kHalfPi = kPiIcd / 2.0;
}  // namespace

CCoord::CCoord(const StGeodeticPos_t& stGeo) : CCoord(FromGeodetic(stGeo.dLat, stGeo.dLon, stGeo.dHeight)) {}

CCoord CCoord::FromGeodetic(double dLat, double dLon, double dHeight)
{
    const double a = g_stWgs84.dSemiMajorAxis;
    const double e2 = g_stWgs84.dEccentricitySq;
    const double dSinLat = std::sin(dLat);
    // N is the radius of curvature across the meridian: 6378137 m at the equator, about 6399593.6
    // m at a pole. There N (1 - e^2) in the Z term gives back the semi-minor axis, 6356752.3 m.
    const double N = a / std::sqrt(1.0 - e2 * dSinLat * dSinLat);
    const double dCosLat = std::cos(dLat);
    return CCoord((N + dHeight) * dCosLat * std::cos(dLon), (N + dHeight) * dCosLat * std::sin(dLon),
                  (N * (1.0 - e2) + dHeight) * dSinLat);
}

CCoord& CCoord::operator+=(const CCoord& other)
{
    dX += other.dX;
    dY += other.dY;
    dZ += other.dZ;
    return *this;
}

CCoord& CCoord::operator-=(const CCoord& other)
{
    dX -= other.dX;
    dY -= other.dY;
    dZ -= other.dZ;
    return *this;
}

CCoord operator+(const CCoord& a, const CCoord& b)
{
    return CCoord(a.dX + b.dX, a.dY + b.dY, a.dZ + b.dZ);
}

CCoord operator-(const CCoord& a, const CCoord& b)
{
    return CCoord(a.dX - b.dX, a.dY - b.dY, a.dZ - b.dZ);
}

double CCoord::Dot(const CCoord& other) const
{
    return dX * other.dX + dY * other.dY + dZ * other.dZ;
}

double CCoord::Norm() const
{
    return std::sqrt(Dot(*this));
}

double CCoord::DistanceTo(const double& x, const double& y, const double& z) const
{
    const double dx = x - dX;
    const double dy = y - dY;
    const double dz = z - dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double CCoord::DistanceTo(const CCoord& other) const
{
    return DistanceTo(other.dX, other.dY, other.dZ);
}

// Height and latitude are refined in turn until both settle, for at most ten passes. The output is
// zeroed first, so running out of passes returns 1 with zeros. A NaN in x or y fails every
// comparison and ends the same way.
int XyzToGeodetic(double x, double y, double z, StGeodeticPos_t& stOut)
{
    const double a = g_stWgs84.dSemiMajorAxis;
    const double e2 = g_stWgs84.dEccentricitySq;
    stOut = StGeodeticPos_t{0.0, 0.0, 0.0};

    const double dLon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    // Close to the axis cos(latitude) goes to zero and p / cos(latitude) loses its meaning, so the
    // height is taken along the axis instead.
    if (p < 0.001)
    {
        // On the polar axis; z = 0 counts as the south pole.
        stOut.dLat = z > 0.0 ? kHalfPi : -kHalfPi;
        stOut.dLon = dLon;
        stOut.dHeight = std::fabs(z) - g_stWgs84.dSemiMinorAxis;
        return std::isfinite(z) ? 0 : 1;
    }

    // This start value is exact for a point on the ellipsoid (height 0); the loop corrects it for
    // height.
    double dLat = std::atan2(z, (1.0 - e2) * p);
    double dPrevHeight = -10000.0;
    // One radian off, so that the first pass does not meet the latitude limit by itself and at
    // least a second pass confirms the result.
    double dPrevLat = dLat - 1.0;
    for (int i = 0; i < 10; ++i)
    {
        const double dSinLat = std::sin(dLat);
        const double N = a / std::sqrt(1.0 - e2 * dSinLat * dSinLat);
        const double h = p / std::cos(dLat) - N;
        dLat = std::atan2(z, (1.0 - e2 * N / (N + h)) * p);
        // Both limits amount to about 0.1 mm: 1.5e-11 rad times 6378137 m is 0.00010 m.
        if (std::fabs(h - dPrevHeight) < 1e-4 && std::fabs(dLat - dPrevLat) < 1.5e-11)
        {
            stOut.dLat = dLat;
            stOut.dLon = dLon;
            stOut.dHeight = h;
            return 0;
        }
        dPrevHeight = h;
        dPrevLat = dLat;
    }
    return 1;
}

// Drops the status, so a caller can recognise failure only by the all-zero result.
StGeodeticPos_t XyzToGeodetic(double x, double y, double z)
{
    StGeodeticPos_t stOut;
    XyzToGeodetic(x, y, z, stOut);
    return stOut;
}

StGeodeticPos_t XyzToGeodetic(const double adXyz[3])
{
    return XyzToGeodetic(adXyz[0], adXyz[1], adXyz[2]);
}

StGeodeticPos_t CCoord::ToGeodetic() const
{
    return XyzToGeodetic(dX, dY, dZ);
}

int CCoord::ToGeodetic(StGeodeticPos_t& stOut) const
{
    return XyzToGeodetic(dX, dY, dZ, stOut);
}

CCoord GeodeticToXyz(const StGeodeticPos_t& stGeo)
{
    return CCoord::FromGeodetic(stGeo.dLat, stGeo.dLon, stGeo.dHeight);
}

// Scales the angle differences by the radii of curvature at the reference, which holds for short
// distances. At the equator and height 0, 1e-6 rad is 6.335 m north (M) but 6.378 m east (N).
StNeuVector_t GeodeticDiffToNeu(const StGeodeticPos_t& stPos, const StGeodeticPos_t& stRef)
{
    const double a = g_stWgs84.dSemiMajorAxis;
    const double e2 = g_stWgs84.dEccentricitySq;
    const double dSinLat0 = std::sin(stRef.dLat);
    const double W = 1.0 - e2 * dSinLat0 * dSinLat0;
    const double M = a * (1.0 - e2) / std::pow(W, 1.5);
    const double N = a / std::sqrt(W);
    StNeuVector_t stOut;
    stOut.dNorth = (stPos.dLat - stRef.dLat) * (M + stRef.dHeight);
    stOut.dEast = (stPos.dLon - stRef.dLon) * (N + stRef.dHeight) * std::cos(stRef.dLat);
    stOut.dUp = stPos.dHeight - stRef.dHeight;
    return stOut;
}

double CCoord::ElevationTo(const CCoord& target) const
{
    const double dR = Norm();
    if (dR < 0.001)
    {
        return 0.0;
    }
    const CCoord d = target - *this;
    const double dD = d.Norm();
    // Written as a negation so that a NaN distance also returns 0.
    if (!(dD > 0.0))
    {
        return 0.0;
    }
    const double dSin = d.Dot(*this) / (dD * dR);
    // Rounding can carry the ratio slightly past 1, where asin would return NaN; the limits here
    // and below catch that.
    if (dSin >= 1.0)
    {
        return kHalfPi;
    }
    if (dSin <= -1.0)
    {
        return -kHalfPi;
    }
    return std::asin(dSin);
}

double CCoord::AzimuthTo(const CCoord& target) const
{
    double q = Dot(*this);
    if (q == 0.0)
    {
        q = 1e-10;
    }
    double zp = dZ;
    if (zp == 0.0)
    {
        zp = 1e-10;
    }
    const CCoord n(-dX, -dY, q / zp - zp);
    // f is chosen so that p, the line of sight plus a multiple of the radius vector, has no
    // component along that vector. The angle between n and p is then the azimuth, still without
    // its sign.
    const double f = 1.0 - Dot(target) / q;
    const CCoord p(target.dX + f * dX - dX, target.dY + f * dY - dY, target.dZ + f * dZ - dZ);

    const double dDen = n.Norm() * p.Norm();
    double dCos = 1.0;
    double dSin = 0.0;
    if (dDen > 0.0)  // target straight above or below: no horizontal direction, azimuth 0
    {
        dCos = n.Dot(p) / dDen;
        if (dCos >= 1.0)
        {
            dCos = 1.0;
        }
        else if (dCos <= -1.0)
        {
            dCos = -1.0;
        }
        else
        {
            dSin = std::sqrt(1.0 - dCos * dCos);
        }
        // The Z component of observer x target is negative when the target lies to the west. For
        // an observer at (R, 0, 0) and a target at (2R, R, 0) it is positive, the cosine is 0, and
        // the azimuth is pi/2, east.
        if (dX * target.dY - dY * target.dX < 0.0)
        {
            dSin = -dSin;
        }
    }
    // South of the equator n points south: the angle measured from it is
    // turned into one from north by negating the cosine only (negating the
    // sine as well would mirror east and west).
    if (dZ < 0.0)
    {
        dCos = -dCos;
    }
    double A = std::atan2(dSin, dCos);
    if (A < 0.0)
    {
        A += kTwoPiIcd;
    }
    return A;
}

// Rotates the line of sight into the receiver's local frame. The latitude and longitude in stRcv
// are used as given, so they must belong to the same position as its XYZ.
void ComputeAzEl(StSatPos_t& stSat, const StRcvPos_t& stRcv)
{
    if (stRcv.dX == 0.0 && stRcv.dY == 0.0 && stRcv.dZ == 0.0)
    {
        return;
    }
    const double dx = stSat.dX - stRcv.dX;
    const double dy = stSat.dY - stRcv.dY;
    const double dz = stSat.dZ - stRcv.dZ;
    const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(rho > 0.0))
    {
        return;  // satellite at the receiver: no line of sight
    }
    const double sB = std::sin(stRcv.dLat), cB = std::cos(stRcv.dLat);
    const double sL = std::sin(stRcv.dLon), cL = std::cos(stRcv.dLon);
    const double up = (cB * cL * dx + cB * sL * dy + sB * dz) / rho;
    // North and east are not divided by rho, because atan2 needs only their ratio.
    const double north = -sB * cL * dx - sB * sL * dy + cB * dz;
    const double east = -sL * dx + cL * dy;

    if (up >= 1.0)
    {
        stSat.fElevation = 1.5707964f;
    }
    else if (up <= -1.0)
    {
        stSat.fElevation = -1.5707964f;
    }
    else
    {
        stSat.fElevation = static_cast<float>(std::asin(up));
    }

    if (north == 0.0 && east == 0.0)
    {
        stSat.fAzimuth = 6.2831855f;
    }
    else
    {
        double A = std::atan2(east, north);
        // The result lies in (0, 2 pi]: due north is stored as 2 pi, not 0, unlike AzimuthTo. The
        // branch for a satellite straight overhead stores the same value.
        if (A <= 0.0)
        {
            A += kTwoPiIcd;
        }
        stSat.fAzimuth = static_cast<float>(A);
    }
}
