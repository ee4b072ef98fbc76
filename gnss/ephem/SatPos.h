// Satellite position, velocity and clock result, and the per-satellite
// position cache and memo kept by CEphemeris.
#ifndef GNSS_EPHEM_SATPOS_H
#define GNSS_EPHEM_SATPOS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct StSatPos_t
{
    double dX;           // ECEF position, m
    double dY;
    double dZ;
    double dClkBias;     // satellite clock correction, s, relativistic term included
    double dClkBias2;    // Galileo: clock correction from the F/NAV terms; else 0
    double dTgd1;        // GPS TGD, BDS TGD1, Galileo BGD E1-E5b, GLONASS delta tau_n
    double dTgd2;        // BDS TGD2, Galileo BGD E1-E5a; else 0
    double dVx;          // ECEF velocity, m/s
    double dVy;
    double dVz;
    float fAzimuth;      // rad; written by ComputeAzEl or the engines
    float fElevation;    // rad
    uint16_t usSatIndex;
    int16_t sFreqChan;   // GLONASS frequency channel + 7; else 0
    uint16_t usIode;     // issue key of the ephemeris used
    uint8_t ucFnavOk;    // Galileo signal usability; else 0
    uint8_t ucE1bOk;
    uint8_t ucE5bOk;
    uint8_t ucReserved;
    int16_t sSource;     // BDS-3: 1 or 2 by the civil message used; else 0
};
static_assert(sizeof(StSatPos_t) == 104, "StSatPos_t is 104 bytes");
static_assert(offsetof(StSatPos_t, dClkBias) == 24, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, dTgd1) == 40, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, dTgd2) == 48, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, dVx) == 56, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, fAzimuth) == 80, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, fElevation) == 84, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, usSatIndex) == 88, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, sFreqChan) == 90, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, usIode) == 92, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, ucFnavOk) == 94, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, ucE1bOk) == 95, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, ucE5bOk) == 96, "StSatPos_t layout");
static_assert(offsetof(StSatPos_t, sSource) == 98, "StSatPos_t layout");
static_assert(std::is_trivially_copyable<StSatPos_t>::value, "StSatPos_t is a plain record");

// One interpolation node: satellite time (s of week), position, velocity and
// the two clock corrections.
enum ESatPosNodeField_t
{
    NODE_TIME = 0,
    NODE_X,
    NODE_Y,
    NODE_Z,
    NODE_VX,
    NODE_VY,
    NODE_VZ,
    NODE_CLK,
    NODE_CLK2,
    NODE_FIELDS
};

constexpr int SATPOS_CACHE_NODES = 8;
constexpr uint16_t SATPOS_CACHE_INVALID_IODE = 0x7fff;

struct StSatPosCache_t
{
    int32_t iNodeCount;    // valid nodes, 0-8; interpolation needs all 8
    double dRefTime;       // reference time of the ephemeris the nodes come from; -1.0 invalid
    double dTgd1;
    double dTgd2;
    uint16_t usIode;       // issue key of that ephemeris; 0x7fff invalid
    int16_t sFreqChan;
    uint16_t usStatus;     // health word; Galileo: 1 filling, 0 complete, 100 failed
    uint16_t usSatIndex;
    uint8_t ucE1bOk;
    uint8_t ucFnavOk;
    uint8_t ucE5bOk;
    uint8_t ucReserved;
    double astNode[SATPOS_CACHE_NODES][NODE_FIELDS];
    uint8_t aucReserved[144];
};
static_assert(sizeof(StSatPosCache_t) == 768, "a position cache entry is 768 bytes");
static_assert(std::is_trivially_copyable<StSatPosCache_t>::value, "StSatPosCache_t is a plain record");

struct StSatPosMemo_t
{
    double dTime;          // time of the stored result
    uint16_t usIode;       // cache key the result came from
    StSatPos_t stResult;
};
static_assert(std::is_trivially_copyable<StSatPosMemo_t>::value, "StSatPosMemo_t is a plain record");

#endif
