// Navigation-data stores the baseband intake fills: ephemeris, almanac and
// single-record stores, ionosphere and UTC records, SBAS message stores, the
// BDS differential and wide-area records, the pass-through buffer, and the
// GPS, BDS and GLONASS subframe stores. One StBBNavStores_t lives in the
// environment; StBBEnvRecords_t holds the small per-epoch records the intake
// keeps there.
//
// Cells are packed to their published sizes (a 224-byte GPS record in a
// 234-byte cell), so a cell's record may sit at any address: copy a record
// out with memcpy, or read its fields through the cell; never keep a typed
// pointer or reference to a record inside a cell array.
#ifndef MAIN_BB_BBSTORES_H
#define MAIN_BB_BBSTORES_H

#include <cstddef>
#include <cstdint>

#include "main/base/bb/BBRecords.h"
#include "common/device/Oem4Header.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/sbas/sbas_message.h"

#pragma pack(push, 1)

// ---- ephemeris stores -------------------------------------------------------
// Flag bytes after the record: updated (every write), changed (content
// differs or first write), acknowledged (cleared on a change), present (set
// on the first write).

struct StEphFlags_t {
    uint8_t ucUpdated;
    uint8_t ucChanged;
    uint8_t ucAcknowledged;
    uint8_t ucPresent;
};

struct StGpsEphCell_t {
    StGpsEphem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

struct StBdsEphCell_t {
    StBdsEphem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

struct StGloEphCell_t {
    StGloEphem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

// Galileo cells track the F/NAV and I/NAV parts with two further flag pairs,
// the last four bytes of the cell.
struct StGalEphCell_t {
    StGalEphem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
    uint8_t ucFnavChanged;
    uint8_t ucFnavAcknowledged;
    uint8_t ucInavChanged;
    uint8_t ucInavAcknowledged;
};

// QZSS record: the GPS layout and 4 further bytes.
struct StQzssEphem_t {
    StGpsEphem_t stEph;
    uint32_t uiExtra;
};

struct StQzssEphCell_t {
    StQzssEphem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

// BDS-3: the first 244 bytes of StBds3Ephem_t as delivered; uSource (the
// field after them) records the origin in the common store: 0 B1C, 1 B2a.
struct StBds3EphCell_t {
    StBds3Ephem_t stEph;
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

// GPS CNAV ephemeris (L1C or L5), stored as delivered.
constexpr uint32_t GPS_CNAV_EPH_SIZE = 260;
struct StGpsCnavEphCell_t {
    uint8_t aucEph[GPS_CNAV_EPH_SIZE];
    StEphFlags_t stFlags;
    uint8_t aucReserved[6];
};

// ---- almanac stores ---------------------------------------------------------

struct StGpsAlmCell_t { uint8_t aucEntry[112]; uint8_t aucFlags[3]; };
struct StBd2AlmCell_t { uint8_t aucEntry[92]; uint8_t aucFlags[2]; };
struct StGloAlmCell_t { uint8_t aucEntry[76]; uint8_t aucFlags[2]; };
struct StGalAlmCell_t { uint8_t aucEntry[100]; uint8_t aucFlags[2]; };
struct StQzssAlmCell_t { uint8_t aucEntry[108]; uint8_t aucFlags[3]; };
struct StBd3AlmCell_t { uint8_t aucEntry[96]; uint8_t aucFlags[2]; };
struct StBd3SimAlmCell_t { uint8_t aucEntry[36]; uint8_t aucFlags[2]; };

// BDS health table, filled from the D1/D2 almanac.
struct StBdsHealthTable_t {
    uint16_t ausHealth[BDS_SAT_COUNT];   // satellite 161-223
    uint8_t aucFlags[4];                 // 1, 1, 0, 1 after every almanac message
};

// ---- single-record stores ---------------------------------------------------

struct StGloTimeParams_t {
    uint8_t ucB0;
    uint8_t ucB1;
    double dD4;
    uint16_t usS2;
    double dD12;
    double dD20;
    double dD28;
    uint8_t ucB36;
    uint8_t aucFlags[2];
};

struct StBd2TimeOffset_t { uint8_t aucData[20]; uint8_t aucFlags[2]; };
struct StBd3TimeOffset_t { uint8_t aucData[108]; uint8_t aucFlags[2]; };
struct StBd3Eop_t { uint8_t aucData[32]; uint8_t aucFlags[2]; };

// Third ionosphere and UTC set (message 105), kept as delivered.
constexpr uint32_t BB_IONOUTCSET_SIZE = 76;
struct StBdsExtraIonoUtc_t {
    uint8_t aucData[BB_IONOUTCSET_SIZE];
    uint8_t ucUpdated;
    uint8_t ucChanged;
    uint8_t ucAcknowledged;
    uint8_t ucPresent;
};

// ---- BDS differential and wide-area records --------------------------------

constexpr uint32_t BDSWA_ORBIT_MAX = 300;
constexpr uint32_t BDSWA_CLOCK_MAX = 300;
constexpr uint32_t BDSWA_AREA_MAX = 5;

struct StBdsWaOrbitRecord_t {
    OEM4_BINARY_HEADER stHeader;     // copy of the first-antenna epoch header
    uint32_t uiCount;
    uint8_t aucEntry[BDSWA_ORBIT_MAX][16];
};
struct StBdsWaAreaRecord_t {
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiCount;
    uint8_t aucEntry[BDSWA_AREA_MAX][36];
};
struct StBdsWaGridPageRecord_t {
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiCount;
    uint8_t aucPage[60];
};
struct StBdsWaClockRecord_t {
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiCount;
    uint8_t aucEntry[BDSWA_CLOCK_MAX][16];
};

// Ionosphere grid table: 320 points.
struct StBdsGridPoint_t {
    uint8_t ucGivei;
    double dDelay_m;
};
struct StBdsGridTable_t {
    StBdsGridPoint_t astPoint[320];
    uint32_t uiTime;
};

// Differential table from the clock corrections.
constexpr uint32_t BDS_DIFF_MAX = 63;
struct StBdsDiffRecord_t {
    uint16_t usSat;          // satellite number - 160
    uint8_t ucUdrei;
    uint16_t usIndicator;    // 4 bits
    double dCorrection_m;
};
struct StBdsDiffTable_t {
    uint16_t usCount;
    StBdsDiffRecord_t astRec[BDS_DIFF_MAX];
};

// Pass-through frame for QCOM1 (message 150).
constexpr uint32_t BB_PASSTHROUGH_MAX_BITS = 4096;
struct StPassThroughFrame_t {
    uint8_t ucB16;
    uint8_t ucB17;
    uint8_t ucB18;
    uint16_t usS19;
    uint8_t ucB21;
    uint16_t usBitLen;       // the data is usBitLen / 8 bytes
    uint32_t uiW24;
    uint8_t ucB28;
    uint8_t ucB29;
    uint16_t usS30;
    uint8_t aucData[BB_PASSTHROUGH_MAX_BITS / 8];
};

// ---- subframe stores ----------------------------------------------------------

struct StGpsSubframeCell_t {
    uint32_t uiPrn;
    uint32_t uiWeek;         // uWeek of the stored ephemeris
    uint32_t uiToe_s;        // its toe, or the subframe-2 reference time
    uint8_t aucSubframe[3][30];
    uint8_t ucUnwritten;
    uint16_t usNewData;
    uint8_t ucReceived;      // bit 0 subframe 1, bit 1 subframe 2, bit 2 subframe 3
};

struct StBd2SubframeCell_t {
    uint32_t uiSatIndex;     // satellite number - 160
    uint32_t uiWeek;         // broadcast week + 1356
    uint32_t uiToe_s;
    uint32_t auiWords[10][10];   // cell n-1: subframe n (D1) or page n (D2)
    uint8_t ucNewData;
    uint8_t ucZero;
    uint16_t usReceived;     // bit n-1 for cell n
};

struct StGloEphStringCell_t {
    uint16_t usSatIndex;
    uint16_t usFreqChan;     // frequency byte - 38
    uint32_t uiWord1;
    uint32_t uiEphWeek;      // usEphWeek of the stored GLONASS ephemeris
    uint32_t uiEphTimeMs;
    uint8_t ucStringCount;   // 4
    uint8_t aucZero[3];
    uint8_t aucString[4][12];
    uint8_t aucFlags[4];     // 1, 0, 1, 0
};

#pragma pack(pop)

constexpr uint32_t BD2SBASINFO_FIRST = 161;
constexpr uint32_t BD2SBASINFO_LAST = 197;
constexpr uint32_t BD2SBASINFO_CELLS = BD2SBASINFO_LAST - BD2SBASINFO_FIRST + 1;

// BDS differential-correction information by satellite.
struct StBd2SbasInfo_t {
    uint32_t auiValue[BD2SBASINFO_CELLS];   // by satellite 161-197
    uint8_t aucPresent[BD2SBASINFO_CELLS];
    uint32_t uiSatCount;                    // satellites with information
};

// SBAS message store cell: the data as delivered (satellite word first), the
// first-fill and updated bytes, and the message's week and milliseconds.
template <typename Data>
struct StSbasCell_t {
    Data stData;
    uint8_t ucFirstFill;
    uint8_t ucUpdated;
    uint16_t usWeek;
    uint32_t uiMs;
};

struct StSbasRaw40_t { uint32_t auiWord[10]; };
constexpr int SBAS_STORE_CELLS = 27;   // satellites 120-141, then 183-187

// ---- the stores of the environment -------------------------------------------

struct StBBNavStores_t {
    StGpsEphCell_t astGpsEph[GPS_SAT_COUNT];          // satellite 1-37
    StBdsEphCell_t astBdsEph[BDS_SAT_COUNT];          // 161-223
    StGloEphCell_t astGloEph[GLO_SAT_COUNT];          // 38-61
    StGalEphCell_t astGalEph[GAL_SAT_COUNT];          // 75-110
    StQzssEphCell_t astQzssEph[5];                    // 193-197
    StBds3EphCell_t astBds3Eph[BDS_SAT_COUNT];        // common store
    StBds3EphCell_t astBds3B1cEph[BDS_SAT_COUNT];
    StBds3EphCell_t astBds3B2aEph[BDS_SAT_COUNT];
    StGpsCnavEphCell_t astGpsL1cEph[GPS_SAT_COUNT];
    StGpsCnavEphCell_t astGpsL5Eph[GPS_SAT_COUNT];

    StGpsAlmCell_t astGpsAlm[GPS_SAT_COUNT];
    StBd2AlmCell_t astBd2Alm[BDS_SAT_COUNT];
    StGloAlmCell_t astGloAlm[GLO_SAT_COUNT];
    StGalAlmCell_t astGalAlm[GAL_SAT_COUNT];
    StQzssAlmCell_t astQzssAlm[5];
    StBd3AlmCell_t astBd3Alm[BDS_SAT_COUNT];
    StBd3SimAlmCell_t astBd3SimAlm[BDS_SAT_COUNT];
    StBdsHealthTable_t stBdsHealth;

    StGloTimeParams_t stGloTime;
    StBd2TimeOffset_t stBd2TimeOffset;
    StBd3TimeOffset_t stBd3TimeOffset;
    StBd3Eop_t stBd3Eop;

    StBBIonoUtcRecord_t stGpsIonoUtc;                 // message 36
    StBBIonoUtcRecord_t stBdsIonoUtc;                 // message 37
    StBdsExtraIonoUtc_t stIonoUtcSet;                 // message 105

    StSbasCell_t<StSbasPrnMaskMsg_t> astSbasType1[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasFastCorrMsg_t> astSbasFast[4][SBAS_STORE_CELLS];   // types 2-5
    StSbasCell_t<StSbasIntegrityMsg_t> astSbasType6[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasGeoNavMsg_t> astSbasType9[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasGeoAlmanacMsg_t> astSbasType17[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasIgpMaskMsg_t> astSbasType18[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasMixedCorrMsg_t> astSbasType24[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasLongTermMsg_t> astSbasType25[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasIonoDelayMsg_t> astSbasType26[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasCovarianceMsg_t> astSbas86[SBAS_STORE_CELLS];
    StSbasCell_t<StSbasRaw40_t> astSbas89[SBAS_STORE_CELLS];

    StBd2SbasInfo_t stBd2SbasInfo;
    StBdsWaOrbitRecord_t stWaOrbit;
    StBdsWaAreaRecord_t stWaArea;
    StBdsWaGridPageRecord_t stWaGridPage;
    StBdsWaClockRecord_t stWaClock;
    StBdsGridTable_t stGridTable;
    StBdsDiffTable_t stDiffTable;

    StPassThroughFrame_t stPassThrough;
    int32_t iQcomForward;                             // 1 while a frame waits for QCOM1

    StGpsSubframeCell_t astGpsSubframe[GPS_SAT_COUNT];    // PRN 1-37
    StBd2SubframeCell_t astBd2Subframe[BDS_SAT_COUNT];    // PRN 1-63
    StGloEphStringCell_t astGloEphString[GLO_SAT_COUNT];  // slot 1-24

    // Per SatIndex (1-223): 1 when the satellite's latest ephemeris was of
    // another time than the receiver's (left out as it came, or aged out),
    // until one of its time comes.
    uint8_t aucEphOtherTime[224];
    // 1 while the GPS ephemerides the baseband gives are all of another time
    // (another day's navigation data): the ionosphere and UTC set that comes
    // with them is not taken.
    uint8_t ucGpsNavOtherTime;
};

// An ephemeris further from the receiver's time than it serves
// (kGpsEphemSpan_s and the others, gnss/ephem/EphemRecords.h) is of another
// time.
// A broadcast UTC reference week lies within 127 weeks of the week it is
// sent in, and a week read from its 8-bit form with the wrong turn (files
// that carry such weeks are common) within 255: one more than 512 weeks from
// the receiver's comes with navigation data of another time.
constexpr int kUtcRefWeekReach = 512;

// Records the intake keeps in the environment beside the stores.
struct StBBEnvRecords_t {
    OEM4_BINARY_HEADER stTimeHeader;      // message 103
    uint8_t aucAux[2][92];                // message 177, chosen by message byte 9
    StBBVersionBlock_t stVersion;         // copy of the latest version block
    uint32_t uiLastTimeStamp_ms;          // package word 2 of the last first-antenna package
};

// ---- pinned sizes and offsets -----------------------------------------------

static_assert(sizeof(StEphFlags_t) == 4, "flag bytes");
static_assert(sizeof(StGpsEphCell_t) == 234, "GPS ephemeris cell");
static_assert(offsetof(StGpsEphCell_t, stFlags) == 224, "flags follow the record");
static_assert(sizeof(StBdsEphCell_t) == 242, "BDS ephemeris cell");
static_assert(sizeof(StGloEphCell_t) == 154, "GLONASS ephemeris cell");
static_assert(sizeof(StGalEphCell_t) == 238, "Galileo ephemeris cell");
static_assert(offsetof(StGalEphCell_t, ucFnavChanged) == 234, "Galileo part flags are the last four bytes");
static_assert(sizeof(StQzssEphem_t) == 228, "QZSS ephemeris record");
static_assert(sizeof(StQzssEphCell_t) == 238, "QZSS ephemeris cell");
static_assert(sizeof(StBds3EphCell_t) == 258, "BDS-3 ephemeris cell");
static_assert(offsetof(StBds3Ephem_t, uSource) == 244, "origin follows the copied 244 bytes");
static_assert(sizeof(StGpsCnavEphCell_t) == 270, "GPS CNAV ephemeris cell");
static_assert(sizeof(StGpsAlmCell_t) == 115, "GPS almanac cell");
static_assert(sizeof(StBd2AlmCell_t) == 94, "BDS almanac cell");
static_assert(sizeof(StGloAlmCell_t) == 78, "GLONASS almanac cell");
static_assert(sizeof(StGalAlmCell_t) == 102, "Galileo almanac cell");
static_assert(sizeof(StQzssAlmCell_t) == 111, "QZSS almanac cell");
static_assert(sizeof(StBd3AlmCell_t) == 98, "BDS-3 almanac cell");
static_assert(sizeof(StBd3SimAlmCell_t) == 38, "BDS-3 reduced almanac cell");
static_assert(sizeof(StGloTimeParams_t) == 39, "GLONASS time parameters");
static_assert(sizeof(StSbasCell_t<StSbasPrnMaskMsg_t>) == 44, "SBAS type 1 cell");
static_assert(sizeof(StSbasCell_t<StSbasFastCorrMsg_t>) == 124, "SBAS fast-correction cell");
static_assert(sizeof(StSbasCell_t<StSbasIntegrityMsg_t>) == 236, "SBAS type 6 cell");
static_assert(sizeof(StSbasCell_t<StSbasGeoNavMsg_t>) == 112, "SBAS type 9 cell");
static_assert(sizeof(StSbasCell_t<StSbasGeoAlmanacMsg_t>) == 116, "SBAS type 17 cell");
static_assert(sizeof(StSbasCell_t<StSbasIgpMaskMsg_t>) == 56, "SBAS type 18 cell");
static_assert(sizeof(StSbasCell_t<StSbasMixedCorrMsg_t>) == 140, "SBAS type 24 cell");
static_assert(sizeof(StSbasCell_t<StSbasLongTermMsg_t>) == 140, "SBAS type 25 cell");
static_assert(sizeof(StSbasCell_t<StSbasIonoDelayMsg_t>) == 152, "SBAS type 26 cell");
static_assert(sizeof(StSbasCell_t<StSbasCovarianceMsg_t>) == 64, "SBAS message 86 cell");
static_assert(sizeof(StSbasCell_t<StSbasRaw40_t>) == 48, "SBAS message 89 cell");
static_assert(sizeof(StBdsGridPoint_t) == 9, "grid point");
static_assert(sizeof(StBdsGridTable_t) == 2884, "grid table");
static_assert(sizeof(StBdsDiffRecord_t) == 13, "differential record");
static_assert(offsetof(StBdsDiffTable_t, astRec) == 2, "StBdsDiffTable_t layout");
static_assert(offsetof(StPassThroughFrame_t, usBitLen) == 6, "StPassThroughFrame_t layout");
static_assert(offsetof(StPassThroughFrame_t, aucData) == 16, "StPassThroughFrame_t layout");
static_assert(sizeof(StGpsSubframeCell_t) == 106, "GPS subframe cell");
static_assert(offsetof(StGpsSubframeCell_t, usNewData) == 103, "StGpsSubframeCell_t layout");
static_assert(sizeof(StBd2SubframeCell_t) == 416, "BDS subframe cell");
static_assert(offsetof(StBd2SubframeCell_t, ucNewData) == 412, "StBd2SubframeCell_t layout");
static_assert(sizeof(StGloEphStringCell_t) == 72, "GLONASS ephemeris-string cell");
static_assert(offsetof(StGloEphStringCell_t, aucString) == 20, "StGloEphStringCell_t layout");
static_assert(offsetof(StGloEphStringCell_t, aucFlags) == 68, "StGloEphStringCell_t layout");

#endif
