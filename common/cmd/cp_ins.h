// Command handlers: inertial navigation settings (INS switch, lever arms,
// initial attitude and azimuth, alignment speed, time-out, mounting rotation).
// All have the handler type CmdHandler_t (parser/CmdTypes.h). No command row
// names them; a build that offers INS configuration binds them to commands
// of its choice.
//
// Values written with a decimal point are read as 32-bit floats and widened
// where the payload holds 64-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

#pragma pack(push, 1)

struct StImuToAntOffset_t {   // 48 bytes
    double adOffset_m[3];     // x, y, z lever arm
    double adStd_m[3];        // their uncertainties
};
static_assert(sizeof(StImuToAntOffset_t) == 48, "StImuToAntOffset_t is 48 bytes");

struct StInsOffset_t {        // 24 bytes
    double adOffset_m[3];
};
static_assert(sizeof(StInsOffset_t) == 24, "StInsOffset_t is 24 bytes");

struct StInsIniAttitude_t {   // 40 bytes
    double  adAngle_deg[3];
    float   afStd_deg[3];
    uint8_t aucZero[4];
};
static_assert(sizeof(StInsIniAttitude_t) == 40, "StInsIniAttitude_t is 40 bytes");

struct StInsIniAzimuth_t {    // 16 bytes
    double  dAzimuth_deg;
    float   fStd_deg;
    uint8_t aucZero[4];
};
static_assert(sizeof(StInsIniAzimuth_t) == 16, "StInsIniAzimuth_t is 16 bytes");

struct StAlignmentVel_t {     // 8 bytes
    float   fSpeed_mps;
    uint8_t aucZero[4];
};
static_assert(sizeof(StAlignmentVel_t) == 8, "StAlignmentVel_t is 8 bytes");

struct StRotatAngle_t {       // 6 bytes
    uint16_t ausAngle[3];     // hundredths of a degree, 0..36000
};
static_assert(sizeof(StRotatAngle_t) == 6, "StRotatAngle_t is 6 bytes");

#pragma pack(pop)

int CP_INSCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG_INS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETIMUTOANTOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETINSOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETINSINIATTITUDE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETINSINIAZIMUTH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETALIGNMENTVEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_INSTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETROTATANGLE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// Default uncertainty of a lever-arm component: a tenth of its size, kept
// within 0.01 to 10 m.
double dDefualtOffset(double dOffset_m);
