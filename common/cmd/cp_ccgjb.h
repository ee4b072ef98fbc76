// Command handlers: cc and gjb protocol commands (the second command dialect).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
//
// Every handler upper-cases its parameter text, ignores a '*' and whatever
// follows it, and accepts its fields separated by commas or by spaces (the
// parser hands them over as words joined by single spaces).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

#pragma pack(push, 1)

struct StCcMssCmd_t {          // CCMSS, 81 bytes
    char    szKind[8];         // "C" or "Z"
    uint8_t ucValue;
    char    szName1[16];
    char    szValue1[8];
    char    szName2[16];
    char    szValue2[8];
    char    szName3[16];
    char    szValue3[8];
};
static_assert(sizeof(StCcMssCmd_t) == 81, "StCcMssCmd_t is 81 bytes");
static_assert(offsetof(StCcMssCmd_t, szName1) == 9, "first name at 9");
static_assert(offsetof(StCcMssCmd_t, ucValue) == 8, "value at 8");
static_assert(offsetof(StCcMssCmd_t, szValue1) == 25, "first value at 25");
static_assert(offsetof(StCcMssCmd_t, szName2) == 33, "second name at 33");
static_assert(offsetof(StCcMssCmd_t, szValue2) == 49, "second value at 49");
static_assert(offsetof(StCcMssCmd_t, szName3) == 57, "third name at 57");
static_assert(offsetof(StCcMssCmd_t, szValue3) == 73, "third value at 73");

struct StCcSirCmd_t {          // CCSIR, 12 bytes
    uint32_t ulSysType;        // 0..5
    uint32_t ulSignalType;     // 0..7
    int32_t  lDeviceStatus;    // 1..3
};
static_assert(sizeof(StCcSirCmd_t) == 12, "StCcSirCmd_t is 12 bytes");
static_assert(offsetof(StCcSirCmd_t, ulSignalType) == 4, "signal type at 4");
static_assert(offsetof(StCcSirCmd_t, lDeviceStatus) == 8, "device status at 8");

struct StCcRmoCmd_t {          // CCRMO, 16 bytes
    char    szMsg[8];          // no terminator when 8 long
    int32_t lAction;           // 1..4
    int32_t lInterval_ms;      // 0, 20, 50, 100, 200, 500 or 1000
};
static_assert(sizeof(StCcRmoCmd_t) == 16, "StCcRmoCmd_t is 16 bytes");
static_assert(offsetof(StCcRmoCmd_t, lAction) == 8, "action at 8");
static_assert(offsetof(StCcRmoCmd_t, lInterval_ms) == 12, "interval at 12");

struct StCcPooCmd_t {          // CCPOO, 69 bytes
    uint32_t ulSignal;         // 1..16
    char     cLetter;          // A, C, I or Q
    int32_t  lValue;           // 1..3
    int32_t  alValues[15];
};
static_assert(sizeof(StCcPooCmd_t) == 69, "StCcPooCmd_t is 69 bytes");
static_assert(offsetof(StCcPooCmd_t, cLetter) == 4, "letter at 4");
static_assert(offsetof(StCcPooCmd_t, lValue) == 5, "value at 5");
static_assert(offsetof(StCcPooCmd_t, alValues) == 9, "values at 9");

struct StCcPrdFlag_t {
    uint16_t usFlag;           // 1 "S", 0 "E"
    uint16_t usZero;
};
struct StCcPrdCmd_t {          // CCPRD, 58 bytes
    uint32_t      ulSignal;    // 0 for a name not in the table
    uint8_t       ucZero;
    char          cLetter;     // Z, P or C
    StCcPrdFlag_t astFlags[12];
    uint32_t      ulInterval_ms;
};
static_assert(sizeof(StCcPrdCmd_t) == 58, "StCcPrdCmd_t is 58 bytes");
static_assert(sizeof(StCcPrdFlag_t) == 4, "a flag pair is 4 bytes");
static_assert(offsetof(StCcPrdCmd_t, ucZero) == 4, "zero byte at 4");
static_assert(offsetof(StCcPrdCmd_t, cLetter) == 5, "letter at 5");
static_assert(offsetof(StCcPrdCmd_t, astFlags) == 6, "flags at 6");
static_assert(offsetof(StCcPrdCmd_t, ulInterval_ms) == 54, "interval at 54");

struct StCcBmiCmd_t {          // CCBMI, 39 bytes
    double  dLat_deg;          // south negative
    char    cLatDir;
    double  dLon_deg;          // west negative
    char    cLonDir;
    double  dAltitude;
    char    cUnits;
    double  dUtc;              // hhmmss.ss as typed
    int32_t lDate;             // ddmmyyyy
};
static_assert(sizeof(StCcBmiCmd_t) == 39, "StCcBmiCmd_t is 39 bytes");
static_assert(offsetof(StCcBmiCmd_t, cLatDir) == 8, "latitude direction at 8");
static_assert(offsetof(StCcBmiCmd_t, cLonDir) == 17, "longitude direction at 17");
static_assert(offsetof(StCcBmiCmd_t, cUnits) == 26, "units at 26");
static_assert(offsetof(StCcBmiCmd_t, dLon_deg) == 9, "longitude at 9");
static_assert(offsetof(StCcBmiCmd_t, dAltitude) == 18, "altitude at 18");
static_assert(offsetof(StCcBmiCmd_t, dUtc) == 27, "utc at 27");
static_assert(offsetof(StCcBmiCmd_t, lDate) == 35, "date at 35");

struct StGjbPrdCmd_t {         // GJBPRD, 57 bytes
    uint32_t ulSignal;         // L1 1, B1 4, B2 5, B3 6, S 7, A 8
    char     cMode;            // P, C, S or Z
    uint8_t  aucFlags[12][4];  // first byte 1 for "S", 0 for "E"
    uint32_t ulPeriod_ms;
};
static_assert(sizeof(StGjbPrdCmd_t) == 57, "StGjbPrdCmd_t is 57 bytes");
static_assert(offsetof(StGjbPrdCmd_t, cMode) == 4, "mode at 4");
static_assert(offsetof(StGjbPrdCmd_t, aucFlags) == 5, "flags at 5");
static_assert(offsetof(StGjbPrdCmd_t, ulPeriod_ms) == 53, "period at 53");

struct StGjbRmoCmd_t {         // GJBRMO, 21 bytes
    char    szMsg[16];         // GGA, RMC, GBS, GFA, GRS, OBS or empty
    uint8_t ucAction;          // 1..4
    float   fPeriod_s;
};
static_assert(sizeof(StGjbRmoCmd_t) == 21, "StGjbRmoCmd_t is 21 bytes");
static_assert(offsetof(StGjbRmoCmd_t, ucAction) == 16, "action at 16");
static_assert(offsetof(StGjbRmoCmd_t, fPeriod_s) == 17, "period at 17");

#pragma pack(pop)

// GJBCOM fills the serial-port setting StSerialConfig_t (cmd/cp_serial.h);
// the parser sends it as identifier 4 after checking the sentence's
// checksum.

int CP_GJB_MSS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_SIR(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_POO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_CC_BMI(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
int CP_GJB_COM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);
