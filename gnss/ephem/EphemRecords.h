// Broadcast ephemeris records of every constellation. These are system-wide
// formats (stored, sent between processes, copied into the binary ephemeris
// logs): little-endian, packed on 4-byte boundaries, sizes and offsets fixed.
#ifndef GNSS_EPHEM_EPHEMRECORDS_H
#define GNSS_EPHEM_EPHEMRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Satellite index: one number space for all constellations.
constexpr unsigned SATINDEX_GPS_FIRST = 1;     // GPS 1-32, QZSS 33-37
constexpr unsigned SATINDEX_GPS_LAST = 37;
constexpr unsigned SATINDEX_GLO_FIRST = 38;    // slot + 37
constexpr unsigned SATINDEX_GLO_LAST = 61;
constexpr unsigned SATINDEX_GAL_FIRST = 75;    // PRN + 74
constexpr unsigned SATINDEX_GAL_LAST = 110;
constexpr unsigned SATINDEX_BDS_FIRST = 161;   // PRN + 160
constexpr unsigned SATINDEX_BDS_LAST = 223;
constexpr unsigned SATINDEX_MAX = 223;

constexpr unsigned GPS_SAT_COUNT = 37;
constexpr unsigned GLO_SAT_COUNT = 24;
constexpr unsigned GAL_SAT_COUNT = 36;
constexpr unsigned BDS_SAT_COUNT = 63;

constexpr unsigned SATINDEX_GLO_OFFSET = 37;
constexpr unsigned SATINDEX_GAL_OFFSET = 74;
constexpr unsigned SATINDEX_BDS_OFFSET = 160;

inline bool IsGpsSatIndex(unsigned u) { return u >= SATINDEX_GPS_FIRST && u <= SATINDEX_GPS_LAST; }
inline bool IsGloSatIndex(unsigned u) { return u >= SATINDEX_GLO_FIRST && u <= SATINDEX_GLO_LAST; }
inline bool IsGalSatIndex(unsigned u) { return u >= SATINDEX_GAL_FIRST && u <= SATINDEX_GAL_LAST; }
inline bool IsBdsSatIndex(unsigned u) { return u >= SATINDEX_BDS_FIRST && u <= SATINDEX_BDS_LAST; }

#pragma pack(push, 4)

// GPS and QZSS ephemeris, 224 bytes.
struct StGpsEphem_t
{
    uint32_t uSatIndex;    // 1-37
    double dTow;           // time of week of the message, s
    uint32_t uHealth;      // 6-bit health, 0 healthy
    uint32_t uIode1;       // IODE: issue key of the record
    uint32_t uIode2;       // IODE of the second subframe
    uint32_t uWeek;        // full GPS week
    uint32_t uZWeek;       // week of the time of week
    double dToe;           // s of week
    double dA;             // semi-major axis, m
    double dDeltaN;        // rad/s
    double dM0;            // rad
    double dEcc;
    double dOmega;         // argument of perigee, rad
    double dCuc;
    double dCus;
    double dCrc;
    double dCrs;
    double dCic;
    double dCis;
    double dI0;
    double dIdot;
    double dOmega0;
    double dOmegaDot;
    uint32_t uIodc;
    double dToc;           // s of week
    double dTgd;
    double dAf0;
    double dAf1;
    double dAf2;
    uint32_t uAntiSpoof;
    double dN;             // corrected mean motion (carried)
    double dUraVar;        // URA as a variance, m^2
};

// BDS legacy-message ephemeris, 232 bytes. uIode1 holds the 30-minute key the
// store derives from toe; uIodc the AODC; uWeek the GPS week; toe, toc in BDS time.
struct StBdsEphem_t
{
    uint32_t uSatIndex;    // 161-223
    double dTow;
    uint32_t uHealth;
    uint32_t uIode1;
    uint32_t uIode2;
    uint32_t uWeek;
    uint32_t uZWeek;
    double dToe;
    double dA;
    double dDeltaN;
    double dM0;
    double dEcc;
    double dOmega;
    double dCuc;
    double dCus;
    double dCrc;
    double dCrs;
    double dCic;
    double dCis;
    double dI0;
    double dIdot;
    double dOmega0;
    double dOmegaDot;
    uint32_t uIodc;
    double dToc;
    double dTgd1;          // B1 group delay, s
    double dTgd2;          // B2 group delay, s
    double dA0;
    double dA1;
    double dA2;
    uint32_t uAntiSpoof;
    double dN;
    double dUraVar;
};

// GLONASS ephemeris, 144 bytes.
struct StGloEphem_t
{
    uint16_t usSatIndex;   // 38-61
    uint16_t usFreqChan;   // frequency channel + 7 (0-20)
    uint8_t ucSatType;
    uint8_t ucReserved1;
    uint16_t usEphWeek;    // GPS week of tb
    uint32_t uEphTimeMs;   // tb as GPS milliseconds of week
    uint32_t uTimeOffset;
    uint16_t usNt;         // day within the four-year interval
    uint8_t aucReserved2[2];
    uint32_t uIssue;       // tb index (15-minute units): issue key of the record
    uint32_t uHealth;      // 0 healthy
    double dPosX;          // PZ-90 position at tb, m
    double dPosY;
    double dPosZ;
    double dVelX;          // m/s
    double dVelY;
    double dVelZ;
    double dAccX;          // lunar and solar acceleration, m/s^2
    double dAccY;
    double dAccZ;
    double dTauN;          // clock bias, s
    double dDeltaTauN;     // L1-L2 delay difference, s
    double dGamma;         // relative frequency bias
    uint32_t uTk;          // frame start, s of day
    uint32_t uP;
    uint32_t uFt;          // accuracy index
    uint32_t uAge;         // age of data, days
    uint32_t uFlags;       // bits 0-1 P1, 2 P2, 3 P3, 4 P4, 5 l_n
};

// Galileo ephemeris, 224 bytes.
struct StGalEphem_t
{
    uint32_t uSatIndex;    // 75-110
    uint32_t uFnavReceived;
    uint32_t uInavReceived;
    uint8_t ucE1bHealth;   // 0 OK
    uint8_t ucE5aHealth;
    uint8_t ucE5bHealth;
    uint8_t ucE1bDvs;      // 0 valid
    uint8_t ucE5aDvs;
    uint8_t ucE5bDvs;
    uint8_t ucSisa;
    uint8_t ucReserved;
    uint32_t uIodNav;      // issue key
    uint32_t uToe;         // s of week
    double dSqrtA;         // m^0.5
    double dDeltaN;
    double dM0;
    double dEcc;
    double dOmega;
    double dCuc;
    double dCus;
    double dCrc;
    double dCrs;
    double dCic;
    double dCis;
    double dI0;
    double dIdot;
    double dOmega0;
    double dOmegaDot;
    uint32_t uFnavToc;
    double dFnavAf0;
    double dFnavAf1;
    double dFnavAf2;
    uint32_t uInavToc;
    double dInavAf0;
    double dInavAf1;
    double dInavAf2;
    double dBgdE1E5a;
    double dBgdE1E5b;
    uint32_t uWeek;        // Galileo week + 1024 (the GPS week)
};

// BDS-3 civil-navigation ephemeris, 248 bytes.
struct StBds3Ephem_t
{
    uint8_t ucSatIndex;    // 161-223
    uint8_t ucHealth;      // 0 healthy
    uint8_t ucSatType;     // 1 GEO, 2 IGSO, 3 MEO
    uint8_t ucReserved1;
    uint16_t usIodc;       // issue key
    uint16_t usIode;       // low 8 bits equal those of usIodc
    uint8_t aucReserved2[12];
    double dToe;           // BDS time, s of week
    double dDeltaA;        // from the reference semi-major axis, m
    double dAdot;          // m/s
    double dDeltaN0;
    double dDeltaN0Dot;
    double dM0;
    double dEcc;
    double dOmega;
    double dCuc;
    double dCus;
    double dCrc;
    double dCrs;
    double dCic;
    double dCis;
    double dI0;
    double dIdot;
    double dOmega0;
    double dOmegaDot;
    double dToc;           // BDS time, s of week
    double dTgd1;
    double dTgd2;
    uint8_t aucReserved3[16];
    double dA0;
    double dA1;
    double dA2;
    uint8_t aucReserved4[16];
    uint32_t uSource;      // 0 or 1: which civil message
};

#pragma pack(pop)

static_assert(sizeof(StGpsEphem_t) == 224, "StGpsEphem_t size");
static_assert(offsetof(StGpsEphem_t, dTow) == 4, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, uHealth) == 12, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, uIode1) == 16, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, uZWeek) == 28, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dToe) == 32, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dA) == 40, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dCuc) == 80, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dI0) == 128, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dOmegaDot) == 152, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, uIodc) == 160, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dToc) == 164, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dTgd) == 172, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dAf0) == 180, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dAf2) == 196, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, uAntiSpoof) == 204, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dN) == 208, "StGpsEphem_t layout");
static_assert(offsetof(StGpsEphem_t, dUraVar) == 216, "StGpsEphem_t layout");

static_assert(sizeof(StBdsEphem_t) == 232, "StBdsEphem_t size");
static_assert(offsetof(StBdsEphem_t, dToe) == 32, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, uIodc) == 160, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dToc) == 164, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dTgd1) == 172, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dTgd2) == 180, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dA0) == 188, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dA2) == 204, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, uAntiSpoof) == 212, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dN) == 216, "StBdsEphem_t layout");
static_assert(offsetof(StBdsEphem_t, dUraVar) == 224, "StBdsEphem_t layout");

static_assert(sizeof(StGloEphem_t) == 144, "StGloEphem_t size");
static_assert(offsetof(StGloEphem_t, usFreqChan) == 2, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, ucSatType) == 4, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, usEphWeek) == 6, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uEphTimeMs) == 8, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uTimeOffset) == 12, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, usNt) == 16, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uIssue) == 20, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uHealth) == 24, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dPosX) == 28, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dVelX) == 52, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dAccX) == 76, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dTauN) == 100, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dDeltaTauN) == 108, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, dGamma) == 116, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uTk) == 124, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uP) == 128, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uFt) == 132, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uAge) == 136, "StGloEphem_t layout");
static_assert(offsetof(StGloEphem_t, uFlags) == 140, "StGloEphem_t layout");

static_assert(sizeof(StGalEphem_t) == 224, "StGalEphem_t size");
static_assert(offsetof(StGalEphem_t, uFnavReceived) == 4, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uInavReceived) == 8, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, ucE1bHealth) == 12, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, ucE5bDvs) == 17, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, ucSisa) == 18, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uIodNav) == 20, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uToe) == 24, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dSqrtA) == 28, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dOmegaDot) == 140, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uFnavToc) == 148, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dFnavAf0) == 152, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uInavToc) == 176, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dInavAf0) == 180, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dBgdE1E5a) == 204, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, dBgdE1E5b) == 212, "StGalEphem_t layout");
static_assert(offsetof(StGalEphem_t, uWeek) == 220, "StGalEphem_t layout");

static_assert(sizeof(StBds3Ephem_t) == 248, "StBds3Ephem_t size");
static_assert(offsetof(StBds3Ephem_t, ucSatType) == 2, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, usIodc) == 4, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, usIode) == 6, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dToe) == 20, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dDeltaA) == 28, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dM0) == 60, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dOmegaDot) == 156, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dToc) == 164, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dTgd1) == 172, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dTgd2) == 180, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dA0) == 204, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, dA2) == 220, "StBds3Ephem_t layout");
static_assert(offsetof(StBds3Ephem_t, uSource) == 244, "StBds3Ephem_t layout");

static_assert(std::is_trivially_copyable<StGpsEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StBdsEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StGloEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StGalEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StBds3Ephem_t>::value, "plain record");

#endif
