// Constants and tables shared by the units of the single-point engine.
#ifndef PVT_ENGINE_PVTENGINETABLES_H
#define PVT_ENGINE_PVTENGINETABLES_H

#include <cstring>

#include "engines/pvt/engine/PvtMeasurement.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/iono/IonoModels.h"

namespace
{
constexpr double kGpsL1 = kGpsL1Wavelength_m;
constexpr double kBdsB1I = kBdsB1IWavelength_m;

// Frequency table: wavelength of slots 0, 1, 2 per system (GLONASS by k).
constexpr double kWavelength[PVT_SYSTEMS][PVT_SLOTS] = {
    {kGpsL1Wavelength_m, kGpsL2Wavelength_m, kGpsL5Wavelength_m},
    {GloG1Wavelength_m(0), GloG2Wavelength_m(0), 1.0},
    {kGpsL1Wavelength_m, kGalileoE5bWavelength_m, kGpsL5Wavelength_m},
    {kBdsB1IWavelength_m, kGalileoE5bWavelength_m, kBdsB3IWavelength_m},
};

// Added to slot-1 pseudoranges of the converted L2 signal, SatIndex 1 to 37.
constexpr double kGpsL2Bias[37] = {
    0.4074, 0.0, -0.095, -0.128, -0.1094, -0.1985, 0.1085, -0.301, 0.1823, 0.4314, 0.0, -0.1028, 0.0,
    0.0, -0.066, 0.0, 0.0795, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0246, -0.1766, 0.3181, -0.0462, 0.0,
    -0.0336, -0.138, -0.1415, -0.0153, 0.0, 0.0, 0.0, 0.0, 0.0,
};

// L1 code bias per GPS PRN 1 to 32.
constexpr double kGpsL1Bias[32] = {
    0.331, -0.3894, 0.3061, 0.3208, 0.3927, 0.2671, 0.1772, -0.126, -0.0084, 0.2824, -0.092,
    0.2713, 0.1601, -0.1892, 0.4218, -0.3828, 0.2602, 0.1124, -0.6949, -0.6112, -0.5585, -0.7915,
    -0.0567, 0.3184, -0.2662, 0.0147, -0.0018, -0.295, 0.3469, -0.141, 0.2716, 0.4536,
};

// Group-delay factors (f1/fk)^2 of GPS slots.
constexpr double kGpsTgdFactor[3] = {1.0, 1.64694444444444, 1.79327032136106};

// Signal-usage bits per system and slot.
constexpr uint32_t kSignalBit[PVT_SYSTEMS][PVT_SLOTS] = {
    {0x1, 0x2, 0x4}, {0x10, 0x20, 0x0}, {0x100, 0x200, 0x400}, {0x40, 0x80, 0x08},
};

// Result-record order (GPS, GLONASS, BDS, Galileo) of an internal system code.
constexpr int kResultSlot[PVT_SYSTEMS] = {0, 1, 3, 2};

const StIonoParams_t kDefaultGpsIono = [] {
    StIonoParams_t p;
    std::memset(&p, 0, sizeof(p));
    const double a[4] = {6.51925802230835e-09, 1.490116119384766e-08, -5.960464477539062e-08, -1.192092895507812e-07};
    const double b[4] = {77824, 32768, -65536, -196608};
    for (int i = 0; i < 4; ++i) { p.dAlpha[i] = a[i]; p.dBeta[i] = b[i]; }
    return p;
}();

const StIonoParams_t kDefaultBdsIono = [] {
    StIonoParams_t p;
    std::memset(&p, 0, sizeof(p));
    const double a[4] = {2.887099981307983e-08, 1.490116119384766e-07, -2.205371856689453e-06, 4.827976226806641e-06};
    const double b[4] = {184320, -1359872, 8323072, -6619136};
    for (int i = 0; i < 4; ++i) { p.dAlpha[i] = a[i]; p.dBeta[i] = b[i]; }
    return p;
}();

inline double Sq(double x) { return x * x; }
}  // namespace

#endif
