// What the observation, compressed-range and BINEX writers share: the fields
// of the channel tracking status, the system numbers, the output satellite
// numbers, carrier wavelengths and bounded rounding.
#ifndef ZOL_LOGS_NAVDATA_OBS_OBSLOGCOMMON_H
#define ZOL_LOGS_NAVDATA_OBS_OBSLOGCOMMON_H

#include <cstdint>

#include "logs/navdata/ObsLogs.h"
#include "gnss/constants/GnssConstants.h"

namespace obslog {

// Internal system numbers.
enum ESys_t { Sys_Gps = 0, Sys_Glo = 1, Sys_Gal = 2, Sys_Bds = 3, Sys_Sbas = 4, Sys_Qzss = 5, Sys_None = 6 };
constexpr double kWlL1 = kGpsL1Wavelength_m;
constexpr double kWlL2 = kGpsL2Wavelength_m;
constexpr double kWlL5 = kGpsL5Wavelength_m;
constexpr double kWlE5b = kGalileoE5bWavelength_m;
constexpr double kWlB1I = kBdsB1IWavelength_m;
constexpr double kWlB3I = kBdsB3IWavelength_m;
constexpr double kWlE6 = 0.23444180488758554;
constexpr double kWlE5 = 0.251547000952345;

inline uint32_t StatusSystem(uint32_t status) { return (status >> 16) & 0x7; }
inline uint32_t SignalType(uint32_t status) { return (status >> 21) & 0x1F; }
inline uint32_t Channel(uint32_t status) { return (status >> 5) & 0x1F; }

// Status system 0-5 to the internal number; Sys_None above 5.
int InternalSystem(uint32_t status);

// GLONASS carriers of the frequency field k + 7.
double GloL1Wavelength(int freqField);
double GloL2Wavelength(int freqField);

// Output satellite number and status with the per-system offsets (GPS, GLO,
// BDS, Galileo); all zero for the conversion without offsets.
void ConvertPrn(StRangeObs_t* obs, const int offsets[4]);
// The offsets in force.
void PrnOffsets(int offsets[4]);

// Number of meaningful entries of an epoch (at most 200).
uint32_t ObsCount(const StRangeEpoch_t* epoch);

// Nearest integer, halves away from zero; false when the value is not finite
// or lies outside +-2^62.
bool RoundAway(double value, int64_t* out);

// Bit field with bit 0 = least significant bit of byte 0.
void PutBitsLE(uint8_t* buffer, int position, int width, uint64_t value);
// Most significant bit first (bit 0 = most significant bit of byte 0).
void PutBitsBE(uint8_t* buffer, int position, int width, uint64_t value);
// True when value fits a signed field of `width` bits.
inline bool FitsSigned(int64_t value, int width)
{
    const int64_t lim = int64_t{1} << (width - 1);
    return value >= -lim && value < lim;
}
inline bool FitsUnsigned(int64_t value, int width) { return value >= 0 && value < (int64_t{1} << width); }

// The port name as a NUL-terminated text.
void PortName(const StLogOutPort_t* port, char (&name)[33]);

} // namespace obslog

#endif // ZOL_LOGS_NAVDATA_OBS_OBSLOGCOMMON_H
