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

// How long a record serves: the largest |t - toe| (GLONASS |t - tb|) over
// which its orbit and clock are computed. One table for every holder (the
// store, the receiver's navigation stores and their aging, the replay and
// the offline tools): a record one holder keeps is one the others compute.
constexpr double kGpsEphemSpan_s = 10800.0;   // GPS and QZSS
constexpr double kGalEphemSpan_s = 21600.0;
constexpr double kBdsEphemSpan_s = 10800.0;   // BDS, both messages
constexpr double kGloEphemSpan_s = 3600.0;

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

// Every field at its offset with its type, as the record layouts give them.
#define EPHEM_FIELD(Rec, field, type, off)                                            \
    static_assert(offsetof(Rec, field) == (off), #Rec "." #field " offset");           \
    static_assert(std::is_same<decltype(Rec::field), type>::value, #Rec "." #field " type")

static_assert(sizeof(StGpsEphem_t) == 224, "StGpsEphem_t size");
EPHEM_FIELD(StGpsEphem_t, uSatIndex, uint32_t, 0);
EPHEM_FIELD(StGpsEphem_t, dTow, double, 4);
EPHEM_FIELD(StGpsEphem_t, uHealth, uint32_t, 12);
EPHEM_FIELD(StGpsEphem_t, uIode1, uint32_t, 16);
EPHEM_FIELD(StGpsEphem_t, uIode2, uint32_t, 20);
EPHEM_FIELD(StGpsEphem_t, uWeek, uint32_t, 24);
EPHEM_FIELD(StGpsEphem_t, uZWeek, uint32_t, 28);
EPHEM_FIELD(StGpsEphem_t, dToe, double, 32);
EPHEM_FIELD(StGpsEphem_t, dA, double, 40);
EPHEM_FIELD(StGpsEphem_t, dDeltaN, double, 48);
EPHEM_FIELD(StGpsEphem_t, dM0, double, 56);
EPHEM_FIELD(StGpsEphem_t, dEcc, double, 64);
EPHEM_FIELD(StGpsEphem_t, dOmega, double, 72);
EPHEM_FIELD(StGpsEphem_t, dCuc, double, 80);
EPHEM_FIELD(StGpsEphem_t, dCus, double, 88);
EPHEM_FIELD(StGpsEphem_t, dCrc, double, 96);
EPHEM_FIELD(StGpsEphem_t, dCrs, double, 104);
EPHEM_FIELD(StGpsEphem_t, dCic, double, 112);
EPHEM_FIELD(StGpsEphem_t, dCis, double, 120);
EPHEM_FIELD(StGpsEphem_t, dI0, double, 128);
EPHEM_FIELD(StGpsEphem_t, dIdot, double, 136);
EPHEM_FIELD(StGpsEphem_t, dOmega0, double, 144);
EPHEM_FIELD(StGpsEphem_t, dOmegaDot, double, 152);
EPHEM_FIELD(StGpsEphem_t, uIodc, uint32_t, 160);
EPHEM_FIELD(StGpsEphem_t, dToc, double, 164);
EPHEM_FIELD(StGpsEphem_t, dTgd, double, 172);
EPHEM_FIELD(StGpsEphem_t, dAf0, double, 180);
EPHEM_FIELD(StGpsEphem_t, dAf1, double, 188);
EPHEM_FIELD(StGpsEphem_t, dAf2, double, 196);
EPHEM_FIELD(StGpsEphem_t, uAntiSpoof, uint32_t, 204);
EPHEM_FIELD(StGpsEphem_t, dN, double, 208);
EPHEM_FIELD(StGpsEphem_t, dUraVar, double, 216);

static_assert(sizeof(StBdsEphem_t) == 232, "StBdsEphem_t size");
EPHEM_FIELD(StBdsEphem_t, uSatIndex, uint32_t, 0);
EPHEM_FIELD(StBdsEphem_t, dTow, double, 4);
EPHEM_FIELD(StBdsEphem_t, uHealth, uint32_t, 12);
EPHEM_FIELD(StBdsEphem_t, uIode1, uint32_t, 16);
EPHEM_FIELD(StBdsEphem_t, uIode2, uint32_t, 20);
EPHEM_FIELD(StBdsEphem_t, uWeek, uint32_t, 24);
EPHEM_FIELD(StBdsEphem_t, uZWeek, uint32_t, 28);
EPHEM_FIELD(StBdsEphem_t, dToe, double, 32);
EPHEM_FIELD(StBdsEphem_t, dA, double, 40);
EPHEM_FIELD(StBdsEphem_t, dDeltaN, double, 48);
EPHEM_FIELD(StBdsEphem_t, dM0, double, 56);
EPHEM_FIELD(StBdsEphem_t, dEcc, double, 64);
EPHEM_FIELD(StBdsEphem_t, dOmega, double, 72);
EPHEM_FIELD(StBdsEphem_t, dCuc, double, 80);
EPHEM_FIELD(StBdsEphem_t, dCus, double, 88);
EPHEM_FIELD(StBdsEphem_t, dCrc, double, 96);
EPHEM_FIELD(StBdsEphem_t, dCrs, double, 104);
EPHEM_FIELD(StBdsEphem_t, dCic, double, 112);
EPHEM_FIELD(StBdsEphem_t, dCis, double, 120);
EPHEM_FIELD(StBdsEphem_t, dI0, double, 128);
EPHEM_FIELD(StBdsEphem_t, dIdot, double, 136);
EPHEM_FIELD(StBdsEphem_t, dOmega0, double, 144);
EPHEM_FIELD(StBdsEphem_t, dOmegaDot, double, 152);
EPHEM_FIELD(StBdsEphem_t, uIodc, uint32_t, 160);
EPHEM_FIELD(StBdsEphem_t, dToc, double, 164);
EPHEM_FIELD(StBdsEphem_t, dTgd1, double, 172);
EPHEM_FIELD(StBdsEphem_t, dTgd2, double, 180);
EPHEM_FIELD(StBdsEphem_t, dA0, double, 188);
EPHEM_FIELD(StBdsEphem_t, dA1, double, 196);
EPHEM_FIELD(StBdsEphem_t, dA2, double, 204);
EPHEM_FIELD(StBdsEphem_t, uAntiSpoof, uint32_t, 212);
EPHEM_FIELD(StBdsEphem_t, dN, double, 216);
EPHEM_FIELD(StBdsEphem_t, dUraVar, double, 224);

static_assert(sizeof(StGloEphem_t) == 144, "StGloEphem_t size");
EPHEM_FIELD(StGloEphem_t, usSatIndex, uint16_t, 0);
EPHEM_FIELD(StGloEphem_t, usFreqChan, uint16_t, 2);
EPHEM_FIELD(StGloEphem_t, ucSatType, uint8_t, 4);
EPHEM_FIELD(StGloEphem_t, usEphWeek, uint16_t, 6);
EPHEM_FIELD(StGloEphem_t, uEphTimeMs, uint32_t, 8);
EPHEM_FIELD(StGloEphem_t, uTimeOffset, uint32_t, 12);
EPHEM_FIELD(StGloEphem_t, usNt, uint16_t, 16);
EPHEM_FIELD(StGloEphem_t, uIssue, uint32_t, 20);
EPHEM_FIELD(StGloEphem_t, uHealth, uint32_t, 24);
EPHEM_FIELD(StGloEphem_t, dPosX, double, 28);
EPHEM_FIELD(StGloEphem_t, dPosY, double, 36);
EPHEM_FIELD(StGloEphem_t, dPosZ, double, 44);
EPHEM_FIELD(StGloEphem_t, dVelX, double, 52);
EPHEM_FIELD(StGloEphem_t, dVelY, double, 60);
EPHEM_FIELD(StGloEphem_t, dVelZ, double, 68);
EPHEM_FIELD(StGloEphem_t, dAccX, double, 76);
EPHEM_FIELD(StGloEphem_t, dAccY, double, 84);
EPHEM_FIELD(StGloEphem_t, dAccZ, double, 92);
EPHEM_FIELD(StGloEphem_t, dTauN, double, 100);
EPHEM_FIELD(StGloEphem_t, dDeltaTauN, double, 108);
EPHEM_FIELD(StGloEphem_t, dGamma, double, 116);
EPHEM_FIELD(StGloEphem_t, uTk, uint32_t, 124);
EPHEM_FIELD(StGloEphem_t, uP, uint32_t, 128);
EPHEM_FIELD(StGloEphem_t, uFt, uint32_t, 132);
EPHEM_FIELD(StGloEphem_t, uAge, uint32_t, 136);
EPHEM_FIELD(StGloEphem_t, uFlags, uint32_t, 140);

static_assert(sizeof(StGalEphem_t) == 224, "StGalEphem_t size");
EPHEM_FIELD(StGalEphem_t, uSatIndex, uint32_t, 0);
EPHEM_FIELD(StGalEphem_t, uFnavReceived, uint32_t, 4);
EPHEM_FIELD(StGalEphem_t, uInavReceived, uint32_t, 8);
EPHEM_FIELD(StGalEphem_t, ucE1bHealth, uint8_t, 12);
EPHEM_FIELD(StGalEphem_t, ucE5aHealth, uint8_t, 13);
EPHEM_FIELD(StGalEphem_t, ucE5bHealth, uint8_t, 14);
EPHEM_FIELD(StGalEphem_t, ucE1bDvs, uint8_t, 15);
EPHEM_FIELD(StGalEphem_t, ucE5aDvs, uint8_t, 16);
EPHEM_FIELD(StGalEphem_t, ucE5bDvs, uint8_t, 17);
EPHEM_FIELD(StGalEphem_t, ucSisa, uint8_t, 18);
EPHEM_FIELD(StGalEphem_t, uIodNav, uint32_t, 20);
EPHEM_FIELD(StGalEphem_t, uToe, uint32_t, 24);
EPHEM_FIELD(StGalEphem_t, dSqrtA, double, 28);
EPHEM_FIELD(StGalEphem_t, dDeltaN, double, 36);
EPHEM_FIELD(StGalEphem_t, dM0, double, 44);
EPHEM_FIELD(StGalEphem_t, dEcc, double, 52);
EPHEM_FIELD(StGalEphem_t, dOmega, double, 60);
EPHEM_FIELD(StGalEphem_t, dCuc, double, 68);
EPHEM_FIELD(StGalEphem_t, dCus, double, 76);
EPHEM_FIELD(StGalEphem_t, dCrc, double, 84);
EPHEM_FIELD(StGalEphem_t, dCrs, double, 92);
EPHEM_FIELD(StGalEphem_t, dCic, double, 100);
EPHEM_FIELD(StGalEphem_t, dCis, double, 108);
EPHEM_FIELD(StGalEphem_t, dI0, double, 116);
EPHEM_FIELD(StGalEphem_t, dIdot, double, 124);
EPHEM_FIELD(StGalEphem_t, dOmega0, double, 132);
EPHEM_FIELD(StGalEphem_t, dOmegaDot, double, 140);
EPHEM_FIELD(StGalEphem_t, uFnavToc, uint32_t, 148);
EPHEM_FIELD(StGalEphem_t, dFnavAf0, double, 152);
EPHEM_FIELD(StGalEphem_t, dFnavAf1, double, 160);
EPHEM_FIELD(StGalEphem_t, dFnavAf2, double, 168);
EPHEM_FIELD(StGalEphem_t, uInavToc, uint32_t, 176);
EPHEM_FIELD(StGalEphem_t, dInavAf0, double, 180);
EPHEM_FIELD(StGalEphem_t, dInavAf1, double, 188);
EPHEM_FIELD(StGalEphem_t, dInavAf2, double, 196);
EPHEM_FIELD(StGalEphem_t, dBgdE1E5a, double, 204);
EPHEM_FIELD(StGalEphem_t, dBgdE1E5b, double, 212);
EPHEM_FIELD(StGalEphem_t, uWeek, uint32_t, 220);

static_assert(sizeof(StBds3Ephem_t) == 248, "StBds3Ephem_t size");
EPHEM_FIELD(StBds3Ephem_t, ucSatIndex, uint8_t, 0);
EPHEM_FIELD(StBds3Ephem_t, ucHealth, uint8_t, 1);
EPHEM_FIELD(StBds3Ephem_t, ucSatType, uint8_t, 2);
EPHEM_FIELD(StBds3Ephem_t, usIodc, uint16_t, 4);
EPHEM_FIELD(StBds3Ephem_t, usIode, uint16_t, 6);
EPHEM_FIELD(StBds3Ephem_t, dToe, double, 20);
EPHEM_FIELD(StBds3Ephem_t, dDeltaA, double, 28);
EPHEM_FIELD(StBds3Ephem_t, dAdot, double, 36);
EPHEM_FIELD(StBds3Ephem_t, dDeltaN0, double, 44);
EPHEM_FIELD(StBds3Ephem_t, dDeltaN0Dot, double, 52);
EPHEM_FIELD(StBds3Ephem_t, dM0, double, 60);
EPHEM_FIELD(StBds3Ephem_t, dEcc, double, 68);
EPHEM_FIELD(StBds3Ephem_t, dOmega, double, 76);
EPHEM_FIELD(StBds3Ephem_t, dCuc, double, 84);
EPHEM_FIELD(StBds3Ephem_t, dCus, double, 92);
EPHEM_FIELD(StBds3Ephem_t, dCrc, double, 100);
EPHEM_FIELD(StBds3Ephem_t, dCrs, double, 108);
EPHEM_FIELD(StBds3Ephem_t, dCic, double, 116);
EPHEM_FIELD(StBds3Ephem_t, dCis, double, 124);
EPHEM_FIELD(StBds3Ephem_t, dI0, double, 132);
EPHEM_FIELD(StBds3Ephem_t, dIdot, double, 140);
EPHEM_FIELD(StBds3Ephem_t, dOmega0, double, 148);
EPHEM_FIELD(StBds3Ephem_t, dOmegaDot, double, 156);
EPHEM_FIELD(StBds3Ephem_t, dToc, double, 164);
EPHEM_FIELD(StBds3Ephem_t, dTgd1, double, 172);
EPHEM_FIELD(StBds3Ephem_t, dTgd2, double, 180);
EPHEM_FIELD(StBds3Ephem_t, dA0, double, 204);
EPHEM_FIELD(StBds3Ephem_t, dA1, double, 212);
EPHEM_FIELD(StBds3Ephem_t, dA2, double, 220);
EPHEM_FIELD(StBds3Ephem_t, uSource, uint32_t, 244);

#undef EPHEM_FIELD

static_assert(std::is_trivially_copyable<StGpsEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StBdsEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StGloEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StGalEphem_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StBds3Ephem_t>::value, "plain record");

#endif
