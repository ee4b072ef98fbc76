// SSR correction records: the stored form (what the SSR sender puts into
// bus messages of kinds 28 to 31 and the main device keeps per system, with
// natural alignment) and the packed log form the SSR logs print (fields back
// to back). A record holds at most 32 satellites; a code-bias or phase-bias
// satellite at most 16 biases.
#ifndef ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H
#define ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H

#include <cstddef>
#include <cstdint>

#include "device/Oem4Header.h"

enum ESsrKind_t {
    SsrKind_Orbit = 0,
    SsrKind_Clock = 1,
    SsrKind_CodeBias = 2,
    SsrKind_PhaseBias = 3,
};

constexpr int SSR_MAX_SATS = 32;
constexpr uint8_t SSR_MAX_BIASES = 16;

// Fields every record starts with.
struct StSsrCommon_t {
    char     cSystem;            // 'G', 'R', 'C' or 'E'
    uint8_t  ucUpdateInterval;   // SSR update interval indicator
    uint8_t  ucMultipleMessage;  // 1: more messages of this epoch follow
    uint8_t  ucSpare;
    uint32_t uiEpochTime_s;      // epoch time of the corrections (GLONASS: of day)
    uint32_t uiIodSsr;
    uint32_t uiProviderId;
    uint32_t uiSolutionId;
    uint32_t uiSatCount;
};

struct StSsrOrbitSat_t {
    uint8_t  ucSat;              // satellite number within its system
    uint8_t  aucPad[3];
    uint32_t uiIode;             // issue of data of the broadcast ephemeris
    double   dRadial_m, dAlong_m, dCross_m;
    double   dRadialRate_mps, dAlongRate_mps, dCrossRate_mps;
};
struct StSsrOrbitRecord_t {
    StSsrCommon_t   stCommon;
    uint8_t         ucDatum;     // satellite reference datum (0 ITRF, 1 regional)
    uint8_t         ucSpare;
    uint16_t        usSpare1;
    uint16_t        usSpare2;
    uint8_t         aucPad[2];
    StSsrOrbitSat_t astSat[SSR_MAX_SATS];
};

struct StSsrClockSat_t {
    uint8_t ucSat;
    uint8_t aucPad[7];
    double  dC0_m, dC1_mps, dC2_mps2;
};
struct StSsrClockRecord_t {
    StSsrCommon_t   stCommon;
    StSsrClockSat_t astSat[SSR_MAX_SATS];
};

struct StSsrCodeBias_t {
    uint8_t ucSignal;            // signal and tracking mode identifier
    uint8_t aucPad[7];
    double  dBias_m;
};
struct StSsrCodeBiasSat_t {
    uint8_t         ucSat;
    uint8_t         ucCount;
    uint8_t         aucPad[6];
    StSsrCodeBias_t astBias[SSR_MAX_BIASES];
};
struct StSsrCodeBiasRecord_t {
    StSsrCommon_t      stCommon;
    StSsrCodeBiasSat_t astSat[SSR_MAX_SATS];
};

struct StSsrPhaseBias_t {
    uint8_t ucSignal;
    uint8_t ucIntegerIndicator;
    uint8_t ucWideLaneIndicator;
    uint8_t ucDiscontinuity;
    uint8_t aucPad[4];
    double  dBias_m;
};
struct StSsrPhaseBiasSat_t {
    uint8_t          ucSat;
    uint8_t          ucCount;
    int8_t           cYawRate;   // 1/8192 semicircle/s
    uint8_t          aucSpare[3];
    uint8_t          aucPad[2];
    float            fYaw;       // semicircles
    uint8_t          aucPad2[4];
    StSsrPhaseBias_t astBias[SSR_MAX_BIASES];
};
struct StSsrPhaseBiasRecord_t {
    StSsrCommon_t       stCommon;
    uint8_t             ucDispersiveConsistency;
    uint8_t             ucMwConsistency;
    uint16_t            usSpare1;
    uint16_t            usSpare2;
    uint8_t             aucPad[2];
    StSsrPhaseBiasSat_t astSat[SSR_MAX_SATS];
};

static_assert(sizeof(StSsrCommon_t) == 24, "SSR common block");
static_assert(offsetof(StSsrCommon_t, uiSatCount) == 20, "SSR satellite count at 20");
static_assert(sizeof(StSsrOrbitSat_t) == 56 && sizeof(StSsrOrbitRecord_t) == 1824, "stored SSR orbit record");
static_assert(offsetof(StSsrOrbitRecord_t, astSat) == 32, "stored SSR orbit entries");
static_assert(sizeof(StSsrClockSat_t) == 32 && sizeof(StSsrClockRecord_t) == 1048, "stored SSR clock record");
static_assert(sizeof(StSsrCodeBiasSat_t) == 264 && sizeof(StSsrCodeBiasRecord_t) == 8472, "stored SSR code-bias record");
static_assert(offsetof(StSsrPhaseBiasSat_t, fYaw) == 8 && offsetof(StSsrPhaseBiasSat_t, astBias) == 16,
              "stored SSR phase-bias entry");
static_assert(sizeof(StSsrPhaseBiasSat_t) == 272 && sizeof(StSsrPhaseBiasRecord_t) == 8736,
              "stored SSR phase-bias record");

// The packed log form of each kind: header + block (24 or 30 bytes) + 32
// entries.
struct StSsrImageShape_t {
    uint16_t usMsgIdB;
    uint16_t usBlock;     // common block, plus the second block for orbit and phase bias
    uint16_t usEntry;     // packed entry bytes: 53, 25, 146, 202
    uint16_t usStored;    // stored record bytes
};
const StSsrImageShape_t& SsrImageShape(int kind);
// Largest image of a kind: 28 + block + 32 entries (1754, 852, 4724, 6522).
int SsrImageMax(int kind);
#define ZOL_SSR_IMAGE_MAX (28 + 30 + 32 * 202)

// Packs a stored record (storedLen bytes) into the log image behind a copy of
// the header template: identifier, header length 28, message type 0 and the
// body length of 32 entries; the count is cut to 32 and each bias count to
// 16, entries past the count are zero. Returns the image length (0 for an
// unknown kind, a missing argument or a stored record shorter than its kind).
int PackSsrImage(int kind, const uint8_t* stored, size_t storedLen, const OEM4_BINARY_HEADER* tmpl, uint8_t* image);

#endif // ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H
