// Records of the PPS timing engine: one clock solution, the time-solution
// record of an epoch and the 113-byte clock record that the PVT manager
// writes to the pps file and the clock log prints.
#ifndef PVT_PPS_PPSRECORDS_H
#define PVT_PPS_PPSRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The PPS output record the engine fills each whole second; the clock
// record lies PPS_CLOCK_RECORD_OFFSET bytes into it.
constexpr int PPS_OUTPUT_RECORD_SIZE = 256;
constexpr int PPS_CLOCK_RECORD_OFFSET = 144;
// The bytes of the clock record the manager copies out (the 113th is 0).
constexpr int PPS_CLOCK_RECORD_SIZE = 112;
constexpr int PPS_TIME_RESULT_SATS = 24;

// One clock solution (also the drift block, whose value is in m/s).
struct StPpsClockSolution_t {
    uint16_t usWeek;
    double dSeconds;
    uint32_t uiFlags;      // bit 0 valid; 0x10 / 0x20 set on a selected solution
    uint32_t uiSignal;     // (1 << slot) + 10 x system, or combination type + 10 x system
    double dValue_m;       // clock offset, m (drift block: m/s)
    uint16_t usUsed;
    uint16_t usRejected;
    double dVariance;      // 1 / sum of weights
    double dRms;
};

#pragma pack(push, 1)

struct StPpsTimeSat_t {
    uint16_t usSatIndex;
    int32_t iClock;        // 0.1 ns
};

struct StPpsTimeSystem_t {
    uint32_t uiSystem;     // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
    uint16_t usFlags;      // bit 0 solution present; bit 1 or 2: the frequency paired with the first
    uint16_t usUsed;
    int32_t iClock;        // 0.1 ns
    uint32_t uiStatus;     // 1 combination enabled, 2 nothing collected, 4 too few after rejections, 0x10 no second frequency
    StPpsTimeSat_t astSat[PPS_TIME_RESULT_SATS];
};

// Time-solution record of an epoch.
struct StPpsTimeResult_t {
    uint16_t usWeek;
    uint32_t uiMs;
    StPpsTimeSystem_t astSys[4];   // GPS, GLONASS, Galileo, BDS
};

// Clock record: 113 bytes at PPS_CLOCK_RECORD_OFFSET of the PPS output record.
struct StClkDtRecord_t {
    uint16_t usWeek;             // 0
    uint16_t usPosState;         // 2: position-source state word, low 16 bits
    uint32_t uiMs;               // 4
    uint32_t uiSystemBits;       // 8: bit s clock of system s; 0x10 drift; 0x20 UTC offset
    uint32_t uiStatus;           // 12
    uint32_t uiSelectedFlags;    // 16
    uint32_t uiConfigCode;       // 20: 100 x valid + 10 x (system + 1) + frequency code
    uint16_t usZero;             // 24
    int16_t sIntegerMs;          // 26
    int32_t aiClock[4];          // 28: GPS, GLONASS, Galileo, BDS fractions, 0.1 ns
    int32_t iDrift;              // 44: 0.1 ns/s
    double dUtcOffset_ns;        // 48
    double dFixedY_m;            // 56
    double dFixedZ_m;            // 64
    double adWork_m[3];          // 72
    double dFixedToWork_m;       // 96
    double dAverageToFixed_m;    // 104
    uint8_t ucZero;              // 112
};

#pragma pack(pop)

static_assert(sizeof(StPpsTimeSystem_t) == 160, "time-result system block is 160 bytes");
static_assert(sizeof(StPpsTimeResult_t) == 646, "StPpsTimeResult_t is 646 bytes");
static_assert(offsetof(StPpsTimeResult_t, astSys) == 6, "StPpsTimeResult_t layout");
static_assert(sizeof(StClkDtRecord_t) == 113, "StClkDtRecord_t is 113 bytes");
static_assert(offsetof(StClkDtRecord_t, uiMs) == 4, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, uiSystemBits) == 8, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, uiStatus) == 12, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, uiSelectedFlags) == 16, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, uiConfigCode) == 20, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, sIntegerMs) == 26, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, aiClock) == 28, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, iDrift) == 44, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, dUtcOffset_ns) == 48, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, dFixedY_m) == 56, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, adWork_m) == 72, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, dFixedToWork_m) == 96, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, dAverageToFixed_m) == 104, "StClkDtRecord_t layout");
static_assert(offsetof(StClkDtRecord_t, ucZero) == 112, "StClkDtRecord_t layout");
static_assert(std::is_trivially_copyable<StClkDtRecord_t>::value, "plain record");
// Only the first 112 bytes go into the output record: the 113th (always 0)
// would lie past its end.
static_assert(PPS_CLOCK_RECORD_OFFSET + PPS_CLOCK_RECORD_SIZE == PPS_OUTPUT_RECORD_SIZE, "fills the output record");

#endif // PVT_PPS_PPSRECORDS_H
