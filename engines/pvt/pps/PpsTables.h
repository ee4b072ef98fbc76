// Fixed tables of the PPS timing engine: the signals of each group and the
// GPS code biases.
#ifndef PVT_PPS_PPSTABLES_H
#define PVT_PPS_PPSTABLES_H

#include "gnss/constants/GnssConstants.h"

struct StPpsSignalRow_t {
    unsigned uFirst, uLast;         // SatIndex range
    double adWavelength[3];         // m, slots 0, 1, 2
    double adFreqRatio2[3];         // (f1 / f_k)^2
};

// Groups 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS.
constexpr StPpsSignalRow_t kPpsSignals[4] = {
    {1, 37, {kGpsL1Wavelength_m, kGpsL2Wavelength_m, kGpsL5Wavelength_m}, {1.0, 1.6469444444444445, 1.7932703213610586}},
    {38, 61, {GloG1Wavelength_m(0), GloG2Wavelength_m(0), 1.0}, {1.0, 1.653061224489796, 1.0}},
    {75, 110, {kGpsL1Wavelength_m, kGalileoE5bWavelength_m, kGpsL5Wavelength_m}, {1.0, 1.7032461936225223, 1.7932703213610586}},
    {161, 223, {kBdsB1IWavelength_m, kGalileoE5bWavelength_m, kBdsB3IWavelength_m}, {1.0, 1.6724188451594368, 1.514487513007284}},
};

inline bool PpsIndexInGroup(unsigned q, int g)
{
    return g >= 0 && g < 4 && q >= kPpsSignals[g].uFirst && q <= kPpsSignals[g].uLast;
}

// First-frequency code bias by PRN 1..32 (index 0 = PRN 1), m.
constexpr double kPpsGpsL1Bias[32] = {
    0.331,   -0.3894, 0.3061,  0.3208,  0.3927,  0.2671,  0.1772, -0.126, -0.0084, 0.2824, -0.092,
    0.2713,  0.1601,  -0.1892, 0.4218,  -0.3828, 0.2602,  0.1124, -0.6949, -0.6112, -0.5585, -0.7915,
    -0.0567, 0.3184,  -0.2662, 0.0147,  -0.0018, -0.295,  0.3469, -0.141,  0.2716, 0.4536};

// L5 code bias by PRN 1..32, m.
constexpr double kPpsGpsL5Bias[32] = {0.2236, 0, -0.5672, 0, 0, -1.2255, 0, 0.4179, -0.1043, 1.6219, 0,
                                      0,      0, 0,       0, 0, 0,       0, 0,      0,       0,      0,
                                      0,      -0.7552, -0.9168, 0.1826, 0.3442, 0, 0, -0.2356, 0, 1.0142};

inline double PpsGpsL1Bias(unsigned q) { return q >= 1 && q <= 32 ? kPpsGpsL1Bias[q - 1] : 0.0; }
inline double PpsGpsL5Bias(unsigned q) { return q >= 1 && q <= 32 ? kPpsGpsL5Bias[q - 1] : 0.0; }

#endif // PVT_PPS_PPSTABLES_H
