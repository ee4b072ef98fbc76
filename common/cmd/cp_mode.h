// Command handlers: mode command (MODE and the bare CONFIG).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

int CP_MODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// The mode payload (104 bytes, little-endian; command identifier 7).
struct StModeCmd_t {
    uint32_t ulMode;          // EReceiverMode_t
    int32_t lStationId;       // 0..4095; -1 when a base form with parameters names none
    uint32_t ulSurveyTime;    // TIME / SURVEYIN value; 60 in the bare base form
    uint32_t ulReserved1;
    double adFirst[3];        // the up to three numbers of a base form
    uint32_t ulBareMarker;    // 3 in the bare base form
    uint8_t aucReserved2[32];
    uint32_t ulWordCount;     // words after MODE in a base form with parameters
    double adSecond[3];       // the same numbers again
};
static_assert(sizeof(StModeCmd_t) == 104, "StModeCmd_t is 104 bytes");
static_assert(offsetof(StModeCmd_t, lStationId) == 4, "layout");
static_assert(offsetof(StModeCmd_t, ulSurveyTime) == 8, "layout");
static_assert(offsetof(StModeCmd_t, adFirst) == 16, "layout");
static_assert(offsetof(StModeCmd_t, ulBareMarker) == 40, "layout");
static_assert(offsetof(StModeCmd_t, ulWordCount) == 76, "layout");
static_assert(offsetof(StModeCmd_t, adSecond) == 80, "layout");

// Working modes carried in StModeCmd_t::ulMode.
enum EReceiverMode_t {
    EMode_Timing = 0,
    EMode_BaseSurvey = 1,       // base with survey or station identifier only
    EMode_BaseFixed = 2,        // base at given coordinates
    EMode_Rover = 3,
    EMode_RoverStatic = 4,
    EMode_HeadingVariable = 5,  // heading, variable baseline length
    EMode_HeadingFixed = 6,     // heading, fixed baseline length
    EMode_HeadingStatic = 7,
    EMode_HeadingLowDynamic = 8,
    EMode_HeadingTractor = 9,
    EMode_MovingBase = 10
};

enum {
    LOG_ID_MODE = 1,    // the mode log, requested by a bare MODE
    LOG_ID_CONFIG = 3   // the configuration log, requested by a bare CONFIG
};

// The mode forms, called by CP_MODE with the upper-cased words after MODE
// (word 0 is the mode word) and the whole line. Each sets the payload length
// to 104 and returns 0, or writes the refusal detail and returns 3.
int CP_BASE(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
            const char* pszLine);
int CP_ROVER(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
             const char* pszLine);
int CP_HEADING2(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
                const char* pszLine);
int CP_MOVINGBASE(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
                  const char* pszLine);
