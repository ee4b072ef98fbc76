// Observation records shared by the intake, the engines and the correction
// generator: the range-log observation, the observation epoch, the
// reference-station block and the base-station epoch. Packed little-endian
// images of the binary records.
#ifndef GNSS_OBS_OBSRECORDS_H
#define GNSS_OBS_OBSRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int MAX_RANGE_OBS = 200;

#pragma pack(push, 4)

// One observation in the range-log form.
struct StRangeObs_t {
    uint16_t usSatIndex;     // GPS/QZSS 1-37, GLONASS 38-61, Galileo 75-110, BDS 161-223, SBAS
    uint16_t usGloFreq;      // GLONASS frequency channel + 7 (Galileo: second word of the input)
    double dPsr;             // pseudorange, m
    float fPsrStd;           // m
    double dAdr;             // accumulated carrier phase, cycles
    float fAdrStd;           // cycles
    float fDoppler;          // Hz
    float fCn0;              // dB-Hz
    float fLockTime;         // s
    uint32_t uiTrackStatus;  // bits 16-18 system, 21-25 signal type
};

// 28-byte binary log header of the observation epoch.
struct StRangeEpochHeader_t {
    uint8_t aucSync[3];      // 0xAA 0x44 0x12
    uint8_t ucHeaderLen;     // 28
    uint16_t usMsgId;        // 43
    uint8_t ucMsgType;
    uint8_t ucPortAddr;
    uint16_t usMsgLen;       // 44 x count + 4
    uint16_t usSequence;
    uint8_t ucIdle;
    uint8_t ucTimeStatus;
    uint16_t usWeek;
    uint32_t uiMsOfWeek;
    uint32_t uiTimeStamp_ms;
    uint16_t usReserved;
    uint16_t usLeapSec;
};

// The observation epoch: image of the binary range log.
struct StRangeEpoch_t {
    StRangeEpochHeader_t stHeader;
    uint32_t uiObsCount;     // at most 200
    StRangeObs_t astObs[MAX_RANGE_OBS];
};

// Reference-station block: station identifier, ECEF position (m), geodetic
// position (rad, rad, m) and the receiver descriptor.
struct StStationBlock_t {
    int32_t iStationId;
    double dX;
    double dY;
    double dZ;
    double dLat;
    double dLon;
    double dHeight;
    char acDescriptor[164];
};

// Base-station epoch decoded from the correction stream.
struct StBaseObsEpoch_t {
    uint32_t uiWeek;
    uint32_t uiObsCount;
    double dSecOfWeek;
    StStationBlock_t stStation;
    StRangeObs_t astObs[MAX_RANGE_OBS];
};

#pragma pack(pop)

static_assert(sizeof(StRangeObs_t) == 44, "range observation is 44 bytes");
static_assert(offsetof(StRangeObs_t, dPsr) == 4, "StRangeObs_t layout");
static_assert(offsetof(StRangeObs_t, dAdr) == 16, "StRangeObs_t layout");
static_assert(offsetof(StRangeObs_t, fLockTime) == 36, "StRangeObs_t layout");
static_assert(offsetof(StRangeObs_t, uiTrackStatus) == 40, "StRangeObs_t layout");
static_assert(sizeof(StRangeEpochHeader_t) == 28, "binary log header is 28 bytes");
static_assert(offsetof(StRangeEpochHeader_t, usWeek) == 14, "StRangeEpochHeader_t layout");
static_assert(offsetof(StRangeEpochHeader_t, uiMsOfWeek) == 16, "StRangeEpochHeader_t layout");
static_assert(offsetof(StRangeEpochHeader_t, usLeapSec) == 26, "StRangeEpochHeader_t layout");
static_assert(sizeof(StRangeEpoch_t) == 8832, "observation epoch is 8832 bytes");
static_assert(offsetof(StRangeEpoch_t, uiObsCount) == 28, "StRangeEpoch_t layout");
static_assert(offsetof(StRangeEpoch_t, astObs) == 32, "StRangeEpoch_t layout");
static_assert(sizeof(StStationBlock_t) == 216, "station block is 216 bytes");
static_assert(offsetof(StStationBlock_t, dX) == 4, "StStationBlock_t layout");
static_assert(offsetof(StStationBlock_t, dLat) == 28, "StStationBlock_t layout");
static_assert(sizeof(StBaseObsEpoch_t) == 9032, "base-station epoch is 9032 bytes");
static_assert(offsetof(StBaseObsEpoch_t, dSecOfWeek) == 8, "StBaseObsEpoch_t layout");
static_assert(offsetof(StBaseObsEpoch_t, stStation) == 16, "StBaseObsEpoch_t layout");
static_assert(offsetof(StBaseObsEpoch_t, astObs) == 232, "StBaseObsEpoch_t layout");
static_assert(std::is_trivially_copyable<StBaseObsEpoch_t>::value, "plain record");
static_assert(std::is_trivially_copyable<StRangeEpoch_t>::value, "plain record");

#endif
