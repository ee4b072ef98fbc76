// Physical and signal constants shared by the engines, codecs, logs and
// devices. Values as the GNSS interface specifications and WGS 84 define
// them.
#ifndef ZOL_GNSS_CONSTANTS_GNSSCONSTANTS_H
#define ZOL_GNSS_CONSTANTS_GNSSCONSTANTS_H

// Speed of light in vacuum.
constexpr double kSpeedOfLight_mps = 299792458.0;
// Distance light travels in one millisecond (the range ambiguity of the
// RTCM and CMR code observations).
constexpr double kLightMillisecond_m = kSpeedOfLight_mps / 1000.0;

// Pi as the GPS and BDS interface specifications fix it for orbit angles in
// semicircles (3.1415926535898: not the nearest double to pi, see
// common/util/MathConstants.h), and the degree factors the engines and logs
// have always taken from it (results depend on the last bit).
constexpr double kPiIcd = 3.1415926535898;
constexpr double kTwoPiIcd = 2.0 * kPiIcd;
constexpr double kDegToRadIcd = kPiIcd / 180.0;
constexpr double kRadToDegIcd = 180.0 / kPiIcd;
static_assert(kTwoPiIcd == 6.2831853071796 && kDegToRadIcd == 0.017453292519943334 &&
                  kRadToDegIcd == 57.295779513082195,
              "the values the tables had");

// Seconds of a GPS (and Galileo, BDS) week.
constexpr double kSecondsPerWeek_s = 604800.0;

// A week sent in 10 bits names a week of a 1024-week era; this software is
// built in the era of weeks 2048-3071 (April 2019 to November 2038), the era
// such a week is read in while the receiver has no time of its own.
constexpr unsigned kGpsWeekEraOfBuild = 2048;

// Earth: WGS 84 semi-major axis and rotation rate; the gravitational
// constant GPS broadcasts orbits with (IS-GPS-200) and the one of Galileo
// and BDS orbits (the two differ).
constexpr double kWgs84SemiMajorAxis_m = 6378137.0;
constexpr double kEarthRotation_radps = 7.2921151467e-5;
constexpr double kGmGps_m3ps2 = 3.986005e14;
constexpr double kGmGalileoBds_m3ps2 = 3.986004418e14;

// Carrier frequencies. L1 is also Galileo E1, BDS B1C and QZSS L1; L5 is
// also Galileo E5a, BDS B2a and QZSS L5; E5b is also BDS B2I.
constexpr double kGpsL1_Hz = 1575.42e6;
constexpr double kGpsL2_Hz = 1227.60e6;
constexpr double kGpsL5_Hz = 1176.45e6;
constexpr double kGalileoE5b_Hz = 1207.14e6;
constexpr double kBdsB1I_Hz = 1561.098e6;
constexpr double kBdsB3I_Hz = 1268.52e6;
// GLONASS FDMA: frequency of channel 0 and the step per channel number.
constexpr double kGloG1_Hz = 1602e6;
constexpr double kGloG1Step_Hz = 562500.0;
constexpr double kGloG2_Hz = 1246e6;
constexpr double kGloG2Step_Hz = 437500.0;

// Carrier wavelengths, the speed of light over the frequency (each the
// nearest double, as the engines have always used them).
constexpr double kGpsL1Wavelength_m = kSpeedOfLight_mps / kGpsL1_Hz;
constexpr double kGpsL2Wavelength_m = kSpeedOfLight_mps / kGpsL2_Hz;
constexpr double kGpsL5Wavelength_m = kSpeedOfLight_mps / kGpsL5_Hz;
constexpr double kGalileoE5bWavelength_m = kSpeedOfLight_mps / kGalileoE5b_Hz;
constexpr double kBdsB1IWavelength_m = kSpeedOfLight_mps / kBdsB1I_Hz;
constexpr double kBdsB3IWavelength_m = kSpeedOfLight_mps / kBdsB3I_Hz;
static_assert(kGpsL1Wavelength_m == 0.19029367279836487 && kGpsL2Wavelength_m == 0.24421021342456825 &&
                  kGpsL5Wavelength_m == 0.25482804879085386 && kGalileoE5bWavelength_m == 0.2483493695843067 &&
                  kBdsB1IWavelength_m == 0.19203948631027648 && kBdsB3IWavelength_m == 0.2363324646044209,
              "wavelengths as the engines' tables had them");

// GLONASS FDMA carrier of frequency channel k (-7..+6): G1 1602 + k * 0.5625
// MHz, G2 1246 + k * 0.4375 MHz. Every value is a whole number of hertz, so
// the sums are exact whatever the order they are written in.
constexpr double GloG1Frequency_Hz(double k) { return kGloG1_Hz + k * kGloG1Step_Hz; }
constexpr double GloG2Frequency_Hz(double k) { return kGloG2_Hz + k * kGloG2Step_Hz; }
constexpr double GloG1Wavelength_m(double k) { return kSpeedOfLight_mps / GloG1Frequency_Hz(k); }
constexpr double GloG2Wavelength_m(double k) { return kSpeedOfLight_mps / GloG2Frequency_Hz(k); }
static_assert(GloG1Wavelength_m(0) == 0.18713636579275905 && GloG2Wavelength_m(0) == 0.2406038988764045,
              "channel 0 wavelengths as the engines' tables had them");
static_assert(GloG1Frequency_Hz(-7) == 1598.0625e6 && GloG2Frequency_Hz(6) == 1248.625e6, "channel ends");

#endif
