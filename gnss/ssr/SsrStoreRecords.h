// SSR correction records as the SSR sender puts them into bus messages of
// kinds 28 (orbit), 29 (clock), 30 (code bias) and 31 (phase bias) and the
// main device keeps them per system ('G', 'R', 'C', 'E'): natural alignment,
// at most 32 satellites per record and 16 biases per satellite.
#ifndef ZOL_GNSS_SSR_SSRSTORERECORDS_H
#define ZOL_GNSS_SSR_SSRSTORERECORDS_H

#include <cstddef>
#include <cstdint>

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

// True when a record of a kind, of len bytes as it arrived, holds no more
// satellites than its array (32) and its bytes, no more biases per satellite
// than 16, and only finite corrections in the entries it counts. The main
// device stores only such records.
bool SsrRecordIsUsable(int kind, const uint8_t* record, size_t len);

#endif // ZOL_GNSS_SSR_SSRSTORERECORDS_H
