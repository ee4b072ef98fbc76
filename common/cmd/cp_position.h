// Command handlers: position, antenna and base-station setting commands (FIX, positions, antenna offsets, base-station settings).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

#pragma pack(push, 1)

// FIX, CONFIG STANDALONE and CONFIG TDIF (28 bytes).
struct StFixPosition_t {
    uint32_t ulKind;    // FIX kind, or the switch of CONFIG STANDALONE / TDIF
    double   dValue1;   // latitude, or the height of FIX HEIGHT
    double   dValue2;   // longitude
    double   dValue3;   // height
};
static_assert(sizeof(StFixPosition_t) == 28, "StFixPosition_t is 28 bytes");
static_assert(offsetof(StFixPosition_t, dValue1) == 4, "first value at 4");
static_assert(offsetof(StFixPosition_t, dValue2) == 12, "second value at 12");
static_assert(offsetof(StFixPosition_t, dValue3) == 20, "third value at 20");

struct StXyzPosition_t {   // XYZPOSITION, 24 bytes
    double dX;
    double dY;
    double dZ;
};
static_assert(sizeof(StXyzPosition_t) == 24, "StXyzPosition_t is 24 bytes");
static_assert(offsetof(StXyzPosition_t, dY) == 8 && offsetof(StXyzPosition_t, dZ) == 16, "layout");

struct StAntennaDelta_t {  // ANTENNADELTAHEN, 24 bytes
    double dHeight_m;
    double dEast_m;
    double dNorth_m;
};
static_assert(sizeof(StAntennaDelta_t) == 24, "StAntennaDelta_t is 24 bytes");
static_assert(offsetof(StAntennaDelta_t, dEast_m) == 8 && offsetof(StAntennaDelta_t, dNorth_m) == 16, "layout");

struct StHeadingOffset_t {  // HEADINGOFFSET, 12 bytes
    uint32_t ulFlags;       // 1 heading offset given, 3 heading and pitch offsets
    float    fHeading_deg;
    float    fPitch_deg;
};
static_assert(sizeof(StHeadingOffset_t) == 12, "StHeadingOffset_t is 12 bytes");
static_assert(offsetof(StHeadingOffset_t, fHeading_deg) == 4 && offsetof(StHeadingOffset_t, fPitch_deg) == 8,
              "layout");

struct StPosAveConfig_t {   // CONFIG POSAVE, 20 bytes
    uint32_t ulState;       // 0 off, 1 on
    float    fMaxTime_s;
    float    fMaxHStd_m;
    float    fMaxVStd_m;
    float    fDistance_m;
};
static_assert(sizeof(StPosAveConfig_t) == 20, "StPosAveConfig_t is 20 bytes");
static_assert(offsetof(StPosAveConfig_t, fMaxTime_s) == 4 && offsetof(StPosAveConfig_t, fDistance_m) == 16,
              "layout");

struct StBaseAntennaModel_t {  // BASEANTENNAMODEL, 68 bytes
    char     szName[31];
    char     szSerial[31];
    uint8_t  ucSetupId;
    uint8_t  ucType;           // 0 NO, 1 USER
    uint32_t ulOne;            // always 1
};
static_assert(sizeof(StBaseAntennaModel_t) == 68, "StBaseAntennaModel_t is 68 bytes");
static_assert(offsetof(StBaseAntennaModel_t, szSerial) == 31, "serial at 31");
static_assert(offsetof(StBaseAntennaModel_t, ucSetupId) == 62, "setup id at 62");
static_assert(offsetof(StBaseAntennaModel_t, ucType) == 63, "type at 63");
static_assert(offsetof(StBaseAntennaModel_t, ulOne) == 64, "last word at 64");

struct StDgpsTxId_t {   // DGPSTXID, 12 bytes
    uint32_t ulType;    // 0 RTCM, 1 RTCA, 3 BDJ, 13 RTCMV3
    char     szId[8];   // no terminator when 8 long
};
static_assert(sizeof(StDgpsTxId_t) == 12, "StDgpsTxId_t is 12 bytes");
static_assert(offsetof(StDgpsTxId_t, szId) == 4, "identifier at 4");

struct StRoverId_t {    // SETROVERID, 8 bytes
    char     acId[4];   // no terminator
    uint32_t ulOne;     // always 1
};
static_assert(sizeof(StRoverId_t) == 8, "StRoverId_t is 8 bytes");
static_assert(offsetof(StRoverId_t, ulOne) == 4, "last word at 4");

#pragma pack(pop)

constexpr int GLOPSRBIAS_PAYLOAD_SIZE = 56;  // fourteen zero words

int CP_FIX(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ARTKMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_XYZPOSITION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_ANTENNADELTAHEN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_HEADINGOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_POSAVE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_BASEANTENNAMODEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_DGPSTXID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_SETROVERID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_PSRBIAS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
