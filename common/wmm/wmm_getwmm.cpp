// Magnetic declination for the magnetic-variation fields of the NMEA logs.
#include <cmath>

#include "common/wmm/wmm.h"

extern "C" {

double GetWMM(double latitude, double longitude, double height, short year, short month,
              short day) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(height) ||
        std::fabs(latitude) > 90.0)
        return NAN;

    // An impossible month or day leaves the year alone as the decimal year;
    // the field moves slowly enough that the answer stays useful.
    MAGtype_Date date{year, month, day, 0.0};
    MAG_DateToYear(&date, nullptr);

    MAGtype_Ellipsoid ellip;
    MAG_SetDefaults(&ellip);

    MAGtype_CoordGeodetic geodetic{};
    geodetic.lambda = longitude;
    geodetic.phi = latitude;
    geodetic.HeightAboveEllipsoid = height;
    geodetic.HeightAboveGeoid = 0.0;
    geodetic.UseGeoid = 1;
    MAGtype_CoordSpherical spherical;
    MAG_GeodeticToSpherical(ellip, geodetic, &spherical);

    MAGtype_MagneticModel timed;
    MAG_TimelyModifyMagneticModel(date, g_magneticmodels, &timed);

    MAGtype_GeoMagneticElements elements;
    if (!MAG_Geomag(ellip, spherical, geodetic, &timed, &elements)) return NAN;
    MAG_CalculateGridVariation(geodetic, &elements);
    return elements.Decl;
}

int CanGetWMMData(void) { return 1; }

}  // extern "C"
