// SBAS wide-area corrections: keeps the corrections broadcast by up to two
// SBAS GEOs (PRN and IGP masks, fast and long-term corrections, ionospheric
// grid, DO-229 scales) and turns them into per-satellite orbit, clock, fast
// and ionospheric corrections with a variance.
#pragma once

#include <cstdint>

#include "gnss/coord/Coord.h"
#include "gnss/sbas/sbas_message.h"
#include "gnss/time/GPSTime.h"

// Per-satellite correction result of the SBAS and SSR corrections (104 bytes).
enum : uint16_t {
    SATCORR_LONG_TERM = 0x1,  // orbit and clock applied
    SATCORR_FAST = 0x2,       // fast correction applied
    SATCORR_IONO = 0x4,       // ionospheric delay present
    SATCORR_SSR = 0x8,        // SSR orbit and clock
};

#pragma pack(push, 4)
struct StSatCorrection_t {
    uint16_t usSatIndex;
    uint16_t usFlags;
    uint32_t uiReserved0;
    double dDx, dDy, dDz;    // orbit correction, ECEF m
    uint32_t uiIode;         // IODE of the ephemeris the correction belongs to
    uint32_t uiReserved1;
    double dClock;           // satellite clock correction, m
    double dPrc;             // fast correction, m
    double dIono;            // slant ionospheric delay, m
    uint32_t uiUdrei;        // 30 when none
    double dOrbitRange;      // orbit correction on the line of sight, m
    double dVariance;        // m^2
    double dTotal;           // dOrbitRange + dClock + dPrc, m
    uint8_t aucReserved[8];
    uint32_t uiIodf;         // 3 when none
};
#pragma pack(pop)
static_assert(sizeof(StSatCorrection_t) == 104, "StSatCorrection_t is 104 bytes");

enum : int {
    SBAS_MASK_SLOTS = 51,
    SBAS_MAX_SAT = 210,       // satellite numbers of the PRN mask, 1-210
    SBAS_GRID_ROWS = 37,      // latitudes -90..90, 5 degree steps
    SBAS_GRID_COLS = 72,      // longitudes -180..175
};

enum : uint32_t {
    SBAS_BANK_FAST = 0x1,
    SBAS_BANK_LONG_TERM = 0x2,
};

struct StSbasMask_t {
    GPSTime stTime;            // reception; week 0 = never received
    uint8_t ucIodp;
    uint8_t aucSat[SBAS_MASK_SLOTS];  // satellite number per slot, 0 = none
};

struct StSbasFastRecord_t {
    GPSTime stTime;            // time of applicability; week 0 = empty
    uint8_t ucIodp;
    uint8_t ucIodf;
    uint8_t ucUdrei;
    double dPrc;               // m
    double dRrc;               // m/s
};

struct StSbasLongTermRecord_t {
    GPSTime stTime;            // reception; week 0 = empty
    uint8_t ucIodp;
    uint8_t ucVelocity;        // rates below are valid
    uint16_t usIode;
    double dDx, dDy, dDz;      // m
    double dDaf0;              // s
    double dDxdot, dDydot, dDzdot;  // m/s
    double dDaf1;              // s/s
    double dT0;                // seconds of day
};

struct StSbasBank_t {
    uint16_t usGeoPrn;         // 0 = free
    uint32_t uiFlags;          // SBAS_BANK_FAST, SBAS_BANK_LONG_TERM
    int iServiceCode;
    StSbasMask_t astMask[2];   // current, previous
    StSbasFastRecord_t astFast[SBAS_MAX_SAT];
    StSbasLongTermRecord_t astLong[SBAS_MAX_SAT];
};

struct StSbasIgpRecord_t {
    int16_t sLat, sLon;        // degrees
    GPSTime stTime;            // reception of its delay
    uint8_t ucIodi;
    uint8_t ucGivei;
    uint8_t ucValid;
    uint16_t usGivd;           // 0.125 m
    uint16_t usBandMask;       // bands 0-10 whose IGP mask lists this point
};

struct StSbasIgpBand_t {
    uint8_t ucIodi;
    uint8_t ucPresent;         // a mask of this band was received
    uint16_t usCount;
    uint16_t ausGrid[201];     // grid index (row * 72 + column) in mask order
};

struct StSbasIonoPart_t {
    uint16_t usGeoPrn;
    uint8_t ucIodi;
    StSbasIgpRecord_t astGrid[SBAS_GRID_ROWS * SBAS_GRID_COLS];
    StSbasIgpBand_t astBand[11];
};

class SbasCorrectionStore {
public:
    SbasCorrectionStore();
    ~SbasCorrectionStore();

    StSbasBank_t astBank[2];
    int iBankInUse;            // -1 = none
    uint16_t usGeoPrnInUse;
    GPSTime stTimeChosen;
    uint32_t uiUsedSystems;    // bit 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS, 7 other
    StSbasIonoPart_t astIono[2];
    double dFastAgeLimit;      // s
    // Satellites 1-64 the receiver tracks (bit n-1 for satellite n): the GEO
    // choice counts the corrections of these only; 0 counts every satellite.
    uint64_t ullTracked;

    void ResetBank(int iBank);
    void ResetIonoPart(int iPart, uint16_t usGeoPrn);
};

// GEO service code of a GEO PRN (stored with the bank on a PRN mask).
int SbasGeoServiceCode(int prn);

// Takes one decoded message of a GEO (PRN 120-141 or 183-187; anything else,
// or a null message, is ignored).
void SbasInputMessage(SbasCorrectionStore* pStore, const StSbasMessage_t* pstMsg, int iType);

// Chooses the bank in use: the GEO with the most fresh fast corrections of
// the tracked satellites, the one in use kept on equal counts; true when that
// bank holds fast or long-term corrections.
bool SbasUpdateTime(SbasCorrectionStore* pStore, const GPSTime& stTime);

// Sets the satellites the receiver tracks (SbasCorrectionStore::ullTracked).
void SbasSetTracked(SbasCorrectionStore* pStore, uint64_t ullTracked);

void SbasSetLimit(SbasCorrectionStore* pStore);
void SbasClearFlags(SbasCorrectionStore* pStore);
bool SbasTestFlag(const SbasCorrectionStore* pStore, int n);

// IODE of the long-term correction the satellite's correction belongs to, or 0xffff.
uint32_t SbasGetIode(const SbasCorrectionStore* pStore, const GPSTime& stTime, int iSat);

// pdRcvLatLon: receiver latitude and longitude in radians, or null (no
// ionospheric delay). Elevation and azimuth in radians. True when any of
// flags 0x1, 0x2, 0x4 is set.
bool SbasGetSatCorrection(SbasCorrectionStore* pStore, const GPSTime& stTime, const double* pdRcvLatLon, int iSat,
                          double dElevation, double dAzimuth, StSatCorrection_t* pstCorr);

// Projects the orbit correction on the line of sight and sums the terms; 1.
int SbasRangeCorrection(const SbasCorrectionStore* pStore, const CCoord& stRcv, const CCoord& stSat,
                        StSatCorrection_t* pstCorr);

// Slant ionospheric delay (m) of the bank in use at the pierce point of a
// line of sight; with pdVariance also its variance (m^2) from the GIVEs.
// False when no delay can be formed.
bool SbasIonoDelay(const SbasCorrectionStore* pStore, const GPSTime& stTime, double dLat, double dLon,
                   double dElevation, double dAzimuth, double* pdDelay, double* pdVariance = nullptr);

// DO-229 ionospheric pierce point (radians) on a 350 km shell and the
// obliquity factor.
void SbasPiercePoint(double dLat, double dLon, double dElevation, double dAzimuth, double* pdLatPp, double* pdLonPp,
                     double* pdObliquity);
