// Measurement records of the single-point engine: one record per satellite
// with up to three frequency slots, the measurement set of an epoch, the
// per-system signal configuration and the velocity solution block.
#ifndef PVT_ENGINE_PVTMEASUREMENT_H
#define PVT_ENGINE_PVTMEASUREMENT_H

#include <cstdint>

#include "gnss/constants/GnssConstants.h"
#include "engines/pvt/solution/PvtRecords.h"

constexpr int PVT_MAX_OBS = 200;
constexpr int PVT_MAX_SATINDEX = 223;
constexpr int PVT_SYSTEMS = 4;       // GPS/QZSS, GLONASS, Galileo, BDS
constexpr int PVT_SLOTS = 3;
constexpr int PVT_DEBUG_SIZE = 2048;

// Internal system codes.
enum EPvtSystem_t : uint32_t { PVT_SYS_GPS = 0, PVT_SYS_GLO = 1, PVT_SYS_GAL = 2, PVT_SYS_BDS = 3 };

// Per-satellite flag word bits.
constexpr uint16_t PVT_FLAG_SLOT0 = 0x1;
constexpr uint16_t PVT_FLAG_DIFF = 0x8;
constexpr uint16_t PVT_FLAG_USED_POS = 0x10;
constexpr uint16_t PVT_FLAG_USED_VEL = 0x20;
constexpr uint16_t PVT_FLAG_LONG_LOCK = 0x100;
constexpr uint16_t PVT_FLAG_STABLE = 0x200;
constexpr uint16_t PVT_FLAG_EXCLUDED = 0x4000;

// One frequency slot of a measurement.
struct StPvtSlot_t {
    double dPsr_m;
    double dAdr_cyc;
    double dDoppler_Hz;
    float fCn0;          // whole dB-Hz
    uint8_t ucFlags;     // quality flags
    double dWavelength_m;
    float fPsrStd_m;
    float fAdrStd_cyc;
    float fLockTime_s;
    uint32_t uiStatus;
};

// One satellite of the measurement set.
struct StPvtMeas_t {
    uint16_t usSatIndex;
    int16_t sFreq;       // GLONASS frequency number + 7, or the Galileo/BDS word
    double dElev_deg;
    double dAzim_deg;
    uint32_t uiSystem;
    StPvtSlot_t astSlot[PVT_SLOTS];
    uint32_t auiPresent[PVT_SLOTS];
    uint32_t uiCoreWord;
};

struct StPvtMeasSet_t {
    uint16_t usWeek;
    double dSecOfWeek;
    uint32_t uiCount;
    uint32_t uiSingleFreqOnly;
    StPvtMeas_t astMeas[PVT_MAX_CHANNELS];
};

// Per-system signal configuration.
struct StPvtSysSignal_t {
    int32_t aiSlotCount[PVT_SLOTS];
    int32_t iFreqCount;   // 0 = system not used
    int32_t iPrimary;
    int32_t iSecondary;
    int32_t iThird;
    int32_t iChange;
    int32_t iSlotWord4;
};

// Signal history of one satellite slot.
struct StPvtSlotHistory_t {
    double dTime_s;       // -1.0 = never seen
    double dLockTime_s;
    uint32_t uiStatus;
};

// Result of the slot chooser.
struct StPvtSlotChoice_t {
    int iFreqCount;
    int iPrimary;
    int iSecondary;
    int iThird;
};

// Velocity solution block handed to the filter's noise adaptation.
struct StPvtVelocityBlock_t {
    double adVel_mps[3];
    double dDrift_mps;
    double dVariance;     // vPv / (n - 4), vPv when n <= 4
    double dMeanAbs_mps;  // mean absolute residual of the rows with a lock mark
    uint32_t uiRows;
    uint32_t uiGood;      // 1 = reliable
};

#endif
