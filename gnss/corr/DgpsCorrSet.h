// The differential-correction set: one 52-byte pseudorange correction per
// satellite in four blocks by constellation, the block times and counts, and
// the reference-station blocks. Exchanged between the decoder, the generator,
// the engines and the encoder by copying its 8840 bytes.
#ifndef GNSS_CORR_DGPSCORRSET_H
#define GNSS_CORR_DGPSCORRSET_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/obs/ObsRecords.h"
#include "gnss/time/GPSTime.h"

// Kind numbers address a block with its time and count.
enum EDgpsKind_t {
    DGPS_KIND_GPS = 0,  // SatIndex 1-37 (QZSS 33-37 included)
    DGPS_KIND_GLO = 1,  // 38-61
    DGPS_KIND_GAL = 2,  // 75-110
    DGPS_KIND_BDS = 3,  // 161-223
    DGPS_KINDS = 4
};

constexpr int DGPS_GPS_SLOTS = 37;
constexpr int DGPS_GLO_SLOTS = 24;
constexpr int DGPS_BDS_SLOTS = 63;
constexpr int DGPS_GAL_SLOTS = 36;

// Entry flags.
constexpr uint32_t DGPS_FLAG_UNUSABLE = 0x01;    // the source marks the satellite not to be used
constexpr uint32_t DGPS_FLAG_VALID = 0x02;
constexpr uint32_t DGPS_FLAG_YOUNG = 0x10;       // left out of the generator's common-bias estimate
constexpr uint32_t DGPS_FLAG_BIAS_ATMO = 0x40;   // bias removal applies to atmo as well
constexpr uint32_t DGPS_FLAG_GENERATED = 0x80;   // made by CDGPS

constexpr double DGPS_DEFAULT_AGE_LIMIT_S = 300.0;

#pragma pack(push, 4)

struct StDgpsCorr_t {
    double dPrc;          // pseudorange correction, m (added to the measured pseudorange)
    double dLockTime;     // lock time of the reference observation, s
    double dRrc;          // range-rate correction, m/s
    double dReserved;     // 0
    double dAtmo;         // modelled troposphere + ionosphere at the reference station, m
    uint16_t usSatIndex;  // 0: empty slot
    uint16_t usSpare;
    uint16_t usIod;       // issue of data of the ephemeris used
    uint16_t usUdre;      // 0 (best) to 3
    uint32_t uiFlags;
};

// Aligned to 8 so that the GPSTime members (at multiples of 8) are aligned.
struct alignas(8) StDgpsCorrSet_t {
    StDgpsCorr_t astGps[DGPS_GPS_SLOTS];
    StDgpsCorr_t astGlo[DGPS_GLO_SLOTS];
    StDgpsCorr_t astBds[DGPS_BDS_SLOTS];
    StDgpsCorr_t astGal[DGPS_GAL_SLOTS];
    StStationBlock_t stGpsStation;
    StStationBlock_t stGloStation;
    uint32_t uiUpdated;   // 1 once any entry has been stored
    uint32_t uiSpare;
    GPSTime stGpsTime;
    GPSTime stGloTime;
    GPSTime stBdsTime;
    GPSTime stGalTime;
    uint32_t uiGpsCount;
    uint32_t uiGloCount;
    uint32_t uiBdsCount;
    uint32_t uiGalCount;
};

#pragma pack(pop)

static_assert(sizeof(StDgpsCorr_t) == 52, "correction entry is 52 bytes");
static_assert(offsetof(StDgpsCorr_t, dAtmo) == 32, "StDgpsCorr_t layout");
static_assert(offsetof(StDgpsCorr_t, usSatIndex) == 40, "StDgpsCorr_t layout");
static_assert(offsetof(StDgpsCorr_t, usIod) == 44, "StDgpsCorr_t layout");
static_assert(offsetof(StDgpsCorr_t, uiFlags) == 48, "StDgpsCorr_t layout");
static_assert(sizeof(StDgpsCorrSet_t) == 8840, "correction set is 8840 bytes");
static_assert(offsetof(StDgpsCorrSet_t, astGlo) == 37 * 52, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, astBds) == 61 * 52, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, astGal) == 124 * 52, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, stGpsStation) == 160 * 52, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, uiUpdated) == 8752, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, stGpsTime) == 8760, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, stGalTime) == 8808, "StDgpsCorrSet_t layout");
static_assert(offsetof(StDgpsCorrSet_t, uiGpsCount) == 8824, "StDgpsCorrSet_t layout");
static_assert(alignof(StDgpsCorrSet_t) == 8, "StDgpsCorrSet_t alignment");
static_assert(std::is_trivially_copyable<StDgpsCorrSet_t>::value, "the set is copied by bytes");

// The set with the user's frequency choice per kind (kind order; 0 first,
// 1 second, 2 third frequency) and the age limit of FindValid.
struct StDgpsCorrHolder_t {
    uint16_t ausFreqChoice[DGPS_KINDS];
    StDgpsCorrSet_t stSet;
    double dAgeLimit_s;
};
static_assert(offsetof(StDgpsCorrHolder_t, stSet) == 8, "StDgpsCorrHolder_t layout");

void DgpsCorrSetInit(StDgpsCorrHolder_t* pHolder);
void DgpsCorrSetDestruct(StDgpsCorrHolder_t* pHolder);
// Builds a holder around a byte copy of the set (frequency choices 0, age
// limit 300 s, as a freshly initialised holder).
void DgpsCorrSetCopyConstruct(StDgpsCorrHolder_t* pHolder, const StDgpsCorrSet_t* pSet);
// Copies the set only; nothing happens when both are the same holder.
void DgpsCorrSetAssign(StDgpsCorrHolder_t* pDst, const StDgpsCorrHolder_t* pSrc);

// Slot of a SatIndex: kind and index in its block; false for no slot.
bool DgpsCorrSlotOf(unsigned uSatIndex, int* piKind, int* piSlot);

// Stores the entry in the slot of its SatIndex, raises that kind's count and
// sets the updated word. An entry without a slot is ignored. Returns 1.
int DgpsCorrSetPut(StDgpsCorrHolder_t* pHolder, const StDgpsCorr_t* pEntry);
// Zeroes the entries, count and time of one kind; other numbers do nothing.
void DgpsCorrSetClear(StDgpsCorrHolder_t* pHolder, int iKind);
// The slot of a SatIndex when it holds that satellite, whatever its flags and age.
StDgpsCorr_t* DgpsCorrSetFind(StDgpsCorrHolder_t* pHolder, unsigned uSatIndex);
const StDgpsCorr_t* DgpsCorrSetFind(const StDgpsCorrHolder_t* pHolder, unsigned uSatIndex);
// The correction an engine may apply at stTime: valid and within the age
// limit. A block older than the limit is emptied (count and time stay).
StDgpsCorr_t* DgpsCorrSetFindValid(StDgpsCorrHolder_t* pHolder, unsigned uSatIndex, const GPSTime& stTime);
// Time and count of one kind (another number: the GPS time, nothing stored, 0).
void DgpsCorrSetGetTime(GPSTime* pTime, const StDgpsCorrHolder_t* pHolder, int iKind);
void DgpsCorrSetSetTime(StDgpsCorrHolder_t* pHolder, const GPSTime& stTime, int iKind);
uint32_t DgpsCorrSetCount(const StDgpsCorrHolder_t* pHolder, int iKind);
// Subtracts bias_m from prc of every occupied entry of the kind, and from
// atmo where the entry carries DGPS_FLAG_BIAS_ATMO.
void DgpsCorrSetRemoveBias(StDgpsCorrHolder_t* pHolder, int iKind, double dBias_m);
// Takes over every kind of which the source holds at least one entry.
void DgpsCorrSetMerge(StDgpsCorrHolder_t* pDst, const StDgpsCorrHolder_t* pSrc);

#endif
