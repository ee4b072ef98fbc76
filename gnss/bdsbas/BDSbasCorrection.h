// BDS wide-area corrections: clock and orbit corrections per satellite and
// the BDS ionospheric grid of 320 points (7.5-55 N, 70-145 E), turned into
// per-satellite clock, orbit and slant ionospheric corrections. Times inside
// the corrections are BDS seconds of week (GPS time minus 14 s).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/coord/Coord.h"
#include "gnss/ephem/SatPos.h"
#include "gnss/time/GPSTime.h"

enum : uint16_t {
    BDSWA_CLOCK1 = 0x1,
    BDSWA_CLOCK2 = 0x2,
    BDSWA_CLOCK3 = 0x4,
    BDSWA_ORBIT1 = 0x10,
    BDSWA_ORBIT2 = 0x20,
    BDSWA_ORBIT3 = 0x40,
    BDSWA_IONO = 0x100,
    BDSWA_ORBIT_RANGE = 0x200,
};

// Per-satellite result (160 bytes).
struct StBdsWaCorrection_t {
    uint32_t uiSource;        // always 7
    uint16_t usSatIndex;
    uint16_t usFlags;
    double adClock[3];        // m
    uint8_t aucReserved0[12];
    int32_t aiOrbitTime[3];   // time bins of the orbit slots
    uint8_t aucHigh[3];       // upper 4 bits of the clock slots' indicators
    uint8_t aucUdrei[3];
    uint8_t aucReserved1[2];
    double dIono;             // slant delay, m
    double adOrbit[3][3];     // dx, dy, dz of each orbit slot, m
    double dOrbitRange;       // m
    double dVariance;         // UDRE^2 of clock slot 1, m^2
};
static_assert(sizeof(StBdsWaCorrection_t) == 160, "StBdsWaCorrection_t is 160 bytes");
static_assert(offsetof(StBdsWaCorrection_t, adClock) == 8, "layout");
static_assert(offsetof(StBdsWaCorrection_t, aiOrbitTime) == 44, "layout");
static_assert(offsetof(StBdsWaCorrection_t, aucHigh) == 56, "layout");
static_assert(offsetof(StBdsWaCorrection_t, aucUdrei) == 59, "layout");
static_assert(offsetof(StBdsWaCorrection_t, dIono) == 64, "layout");
static_assert(offsetof(StBdsWaCorrection_t, adOrbit) == 72, "layout");
static_assert(offsetof(StBdsWaCorrection_t, dOrbitRange) == 144, "layout");
static_assert(offsetof(StBdsWaCorrection_t, dVariance) == 152, "layout");

// ---- input lists (as decoded by the baseband intake) ----

// Ionospheric grid page: 13 (vertical delay, GIVEI) pairs.
struct StBdsWaIonoPage_t {
    uint32_t uiPage;          // 1-13: IGPs 1-160; 14-26 or 61-73: IGPs 161-320
    uint16_t ausDelay[13];    // 0.125 m
    uint16_t ausGivei[13];
    int32_t iTime;            // BDS seconds of week
};

// Clock item: the two content words are (word, indicator) and (coarse, fine).
struct StBdsWaClockItem_t {
    uint16_t usSlot;          // 1-3
    uint16_t usSatIndex;      // 1-223; 0 = skip
    uint16_t usWord;
    uint16_t usIndicator;     // UDREI in bits 0-3, a second indicator in bits 4-7
    int16_t sCoarse;          // 0.01 m
    int16_t sFine;            // 2^-7 m
    int32_t aiTime[2];        // BDS seconds of week
};

// Orbit item: the three content words are the word, the indicator and dx, dy, dz.
struct StBdsWaOrbitItem_t {
    uint16_t usSlot;          // 1-3
    uint16_t usSatIndex;      // 1-223; 0 = skip
    uint32_t uiWord;
    uint16_t usIndicator;     // valid below 14
    int16_t asD[3];           // dx, dy, dz, 0.03125 m
    int32_t iTime;            // BDS seconds of week
};

// Zone correction page (0.0625 ns per zone and satellite); kept, not applied.
struct StBdsWaZonePage_t {
    uint16_t usZone;          // 0-7
    uint16_t usSatIndex;      // 1-223
    int16_t sCorrection;      // 0.0625 ns
    int32_t iTime;
};

struct StBdsWaClockSlot_t {
    uint16_t usWord;
    uint16_t usIndicator;
    int16_t sCoarse;
    int16_t sFine;
    int32_t iTimeA;
    int32_t iTimeB;
};

struct StBdsWaOrbitSlot_t {
    uint32_t uiWord;
    uint16_t usIndicator;
    int16_t asD[3];
    int32_t iTimeBin;         // multiple of 360 s
};

struct StBdsWaSatRecord_t {
    uint16_t usFlags;         // 0x1-0x4 clock slots, 0x10-0x40 orbit slots filled
    StBdsWaClockSlot_t astClock[3];
    StBdsWaOrbitSlot_t astOrbit[3];
    StBdsWaOrbitSlot_t astOrbitPrev[3];
};

struct StBdsWaIgp_t {
    int32_t iTime;            // BDS seconds of week
    uint16_t usNumber;        // 1-320
    uint16_t usDelay;         // 0.125 m
    uint16_t usGivei;
    double dLat, dLon;        // degrees
};

enum : int {
    BDSWA_MAX_SAT = 223,
    BDSWA_IGPS = 320,
    BDSWA_GRID_ROWS = 20,     // latitude 7.5 + 2.5 r
    BDSWA_GRID_COLS = 16,     // longitude 70 + 5 c
    BDSWA_ZONES = 8,
};

class CBDSbasCorrection {
public:
    CBDSbasCorrection();
    virtual ~CBDSbasCorrection();

    void InputIonoGrid(const StBdsWaIonoPage_t& stPage);
    void InputClockSlots(const StBdsWaClockItem_t* pstItems, int iCount);
    void InputOrbitSlots(const StBdsWaOrbitItem_t* pstItems, int iCount);
    void InputZonePages(const StBdsWaZonePage_t* pstPages, int iCount);

    // stTime: GPS time of the epoch; dRefTime: BDS seconds of week the clock
    // slots are compared with; dRcvLat/dRcvLon in radians. True when any flag was set.
    bool ApplyToRange(const GPSTime& stTime, double dRefTime, double dRcvLat, double dRcvLon, const CCoord& stRcv,
                      int iSatIndex, const StSatPos_t& stSat, StBdsWaCorrection_t* pstOut) const;

    // Slant delay (m) at a line of sight; false outside the grid or without usable IGPs.
    bool IonoDelay(double dGpsSow, double dRcvLat, double dRcvLon, double dElevation, double dAzimuth,
                   double* pdDelay) const;

    const StBdsWaSatRecord_t* SatRecord(int iSatIndex) const;
    const StBdsWaIgp_t* Igp(int iNumber) const;

private:
    int UsableIgp(int iRow, int iCol, double dGpsSow) const;

    StBdsWaSatRecord_t m_astSat[BDSWA_MAX_SAT];
    StBdsWaIgp_t m_astIgp[BDSWA_IGPS];
    uint8_t m_aucIgpReceived[BDSWA_IGPS];
    int16_t m_asGrid[BDSWA_GRID_ROWS][BDSWA_GRID_COLS];  // IGP record index, -1 = none
    struct {
        int16_t sCorrection;
        int32_t iTime;
        uint8_t ucValid;
    } m_astZone[BDSWA_ZONES][BDSWA_MAX_SAT];
};

// UDRE in metres of a BDS UDREI 0-14 (negative outside).
double BdsWaUdre(int udrei);
