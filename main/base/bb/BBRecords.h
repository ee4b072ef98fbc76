// Baseband package format and the per-package records the intake builds:
// the package and message headers, the static message list of the first
// pass, the half-epoch package, the per-epoch records (satellite visibility,
// ionosphere sets, state blocks, version block), the raw navigation-frame
// record groups and the package record StBBPackage_t every module receives.
//
// All records are little-endian images; sizes and the offsets the baseband
// and the log formatters rely on are pinned below.
#ifndef ZOL_MAIN_BASE_BB_BBRECORDS_H
#define ZOL_MAIN_BASE_BB_BBRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/device/Oem4Header.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"

// ---- package and message headers -------------------------------------------

constexpr uint32_t BB_PKG_HEADER_SIZE = 48;
constexpr uint32_t BB_PKG_MAX_BODY = 131072;   // bytes after the package header
constexpr uint32_t BB_MSG_HEADER_SIZE = 16;
constexpr uint32_t BB_MSG_SLOTS = 22;
constexpr uint32_t BB_SLOT_BODY_SIZE = 8800;    // 200 observations of 44 bytes
constexpr uint32_t BB_MAX_OBS = 200;
constexpr uint32_t BB_SATVIS_MAX = 200;

// Source byte: bits 0-1 name the antenna stream.
constexpr uint8_t BB_SRC_STREAM_MASK = 0x03;

#pragma pack(push, 4)

// Package header (48 bytes).
struct StBBPkgHeader_t {
    uint32_t uiWord0;
    uint32_t uiWord1;
    uint32_t uiWord2;        // time stamp, ms; also the observation header's time stamp
    uint32_t uiTotalLen;     // header included
    uint8_t ucSource;        // bits 0-1 antenna stream; bit 0 set: records only, no epoch
    uint8_t ucRateHz;        // baseband output rate, 0 when not given
    uint16_t usKept;
    uint8_t aucUnread[28];
};

// Message header (16 bytes); the body follows.
struct StBBMsgHeader_t {
    uint8_t ucMsgId;         // EBBMsgId_t
    uint8_t ucLeapSec;       // observation message: GPS-UTC leap seconds
    uint16_t usMsgLen;       // header included
    int16_t sWeek;           // GPS/BDS/Galileo week, GLONASS N4
    int16_t sDay;            // GLONASS NT
    int32_t iMs;             // ms of week (GLONASS: ms of day)
    int32_t iCount;          // entries in the body
};

#pragma pack(pop)

static_assert(sizeof(StBBPkgHeader_t) == 48, "package header is 48 bytes");
static_assert(offsetof(StBBPkgHeader_t, uiWord2) == 8, "StBBPkgHeader_t layout");
static_assert(offsetof(StBBPkgHeader_t, uiTotalLen) == 12, "StBBPkgHeader_t layout");
static_assert(offsetof(StBBPkgHeader_t, ucSource) == 16, "StBBPkgHeader_t layout");
static_assert(offsetof(StBBPkgHeader_t, ucRateHz) == 17, "StBBPkgHeader_t layout");
static_assert(offsetof(StBBPkgHeader_t, usKept) == 18, "StBBPkgHeader_t layout");
static_assert(sizeof(StBBMsgHeader_t) == 16, "message header is 16 bytes");
static_assert(offsetof(StBBMsgHeader_t, usMsgLen) == 2, "StBBMsgHeader_t layout");
static_assert(offsetof(StBBMsgHeader_t, sWeek) == 4, "StBBMsgHeader_t layout");
static_assert(offsetof(StBBMsgHeader_t, sDay) == 6, "StBBMsgHeader_t layout");
static_assert(offsetof(StBBMsgHeader_t, iMs) == 8, "StBBMsgHeader_t layout");
static_assert(offsetof(StBBMsgHeader_t, iCount) == 12, "StBBMsgHeader_t layout");

// Message identifiers the intake acts on; every other identifier is skipped
// by its length field.
enum EBBMsgId_t : uint8_t {
    BBMSG_RANGE = 19,
    BBMSG_RAWGPSSUBFRAME = 26,
    BBMSG_RAWGLOSTRING = 27,
    BBMSG_RAWBD2SUBFRAME = 28,
    BBMSG_RAWGALSUBFRAME = 29,
    BBMSG_RAWSBASFRAME = 31,
    BBMSG_SATVIS_0 = 32,
    BBMSG_SATVIS_1 = 33,
    BBMSG_SATVIS_2 = 34,
    BBMSG_SATVIS_3 = 35,
    BBMSG_GPSIONUTC = 36,
    BBMSG_BDSIONUTC = 37,
    BBMSG_IONOSET10 = 38,
    BBMSG_STATEBLOCK = 39,
    BBMSG_IGNORED_41 = 41,
    BBMSG_PMDEBUG = 43,
    BBMSG_BBVERSION = 45,
    BBMSG_BD2SBASINFO = 47,
    BBMSG_GPSEPH = 61,
    BBMSG_BD2EPH = 62,
    BBMSG_GLOEPH = 63,
    BBMSG_GALEPH = 64,
    BBMSG_SBAS_TYPE1 = 65,
    BBMSG_SBAS_TYPE2 = 66,
    BBMSG_SBAS_TYPE3 = 67,
    BBMSG_SBAS_TYPE4 = 68,
    BBMSG_SBAS_TYPE5 = 69,
    BBMSG_SBAS_TYPE6 = 70,
    BBMSG_SBAS_TYPE9 = 73,
    BBMSG_SBAS_TYPE17 = 81,
    BBMSG_SBAS_TYPE18 = 82,
    BBMSG_SBAS_TYPE24 = 83,
    BBMSG_SBAS_TYPE25 = 84,
    BBMSG_SBAS_TYPE26 = 85,
    BBMSG_SBAS_86 = 86,
    BBMSG_SBAS_89 = 89,
    BBMSG_IONOSET8 = 90,
    BBMSG_QZSSEPH = 91,
    BBMSG_SBASORBITDELT = 92,
    BBMSG_SBASAREADELT = 93,
    BBMSG_SBASIONGRID = 94,
    BBMSG_SBASCLOCKDELT = 95,
    BBMSG_RAWQZSSSUBFRAME = 96,
    BBMSG_GPSALM = 97,
    BBMSG_BD2ALM = 98,
    BBMSG_GLOALM = 99,
    BBMSG_GALALM = 100,
    BBMSG_QZSSALM = 101,
    BBMSG_GLOTIMEPARAM = 102,
    BBMSG_TIMEHEADER = 103,
    BBMSG_BD3EPH_B1C = 104,
    BBMSG_IONOUTCSET = 105,
    BBMSG_RAWBD3SUBFRAME = 106,
    BBMSG_STRDEBUG_146 = 146,
    BBMSG_STRDEBUG_147 = 147,
    BBMSG_BBPPS = 148,
    BBMSG_PASSTHROUGH = 150,
    BBMSG_BD3ALM = 153,
    BBMSG_BD3SIMALM = 154,
    BBMSG_BD2BGTO = 155,
    BBMSG_BD3BGTO = 156,
    BBMSG_BD3EOP = 157,
    BBMSG_BD3EPH_B2A = 158,
    BBMSG_RAWGLOEPHSTRING = 159,
    BBMSG_RAWGPSCNAVSUBFRAME = 160,
    BBMSG_GPSCNAVEPHL1C = 161,
    BBMSG_GPSCNAVEPHL5 = 162,
    BBMSG_TIMEFLAG = 163,
    BBMSG_AUXRECORD = 177,
};

// Completion bitmap bits (SetCurBit / GetCurBit over the two words).
enum EBBCompletionBit_t : unsigned {
    BBBIT_RANGE = 0,
    BBBIT_SATVIS = 1,
    BBBIT_RAWQZSS = 4,
    BBBIT_BDSIONUTC = 5,
    BBBIT_GPSIONUTC = 6,
    BBBIT_STATEBLOCK = 7,
    BBBIT_IONOSET8 = 8,
    BBBIT_IONOSET10 = 9,
    BBBIT_BBVERSION = 11,
    BBBIT_BD2SBASINFO = 13,
    BBBIT_IONOUTCSET = 15,
    BBBIT_RAWGLOEPHSTRING = 16,
    BBBIT_TIMEHEADER = 17,
};

// ---- message list of the first pass ------------------------------------------

#pragma pack(push, 4)

// One listed message: its header (count possibly lowered) and its body.
struct StBBMsgSlot_t {
    StBBMsgHeader_t stHeader;
    union {
        uint8_t aucBody[BB_SLOT_BODY_SIZE];
        StRangeObs_t astObs[BB_MAX_OBS];     // observation message
    };
};

// The message list, one instance reused for every package. auiBodyLen holds
// how many body bytes each slot really received; the second pass never
// reads past it.
struct StBBMsgList_t {
    uint8_t aucPkgHead[20];          // package bytes 0-19
    uint32_t usMsgCounter;           // listed messages (may pass 22; only 22 are kept)
    StBBMsgSlot_t astSlot[BB_MSG_SLOTS];
    uint32_t auiBodyLen[BB_MSG_SLOTS];
};

#pragma pack(pop)

static_assert(sizeof(StBBMsgSlot_t) == 8816, "a slot is 8816 bytes");
static_assert(offsetof(StBBMsgSlot_t, aucBody) == 16, "StBBMsgSlot_t layout");
static_assert(offsetof(StBBMsgList_t, usMsgCounter) == 20, "StBBMsgList_t layout");
static_assert(offsetof(StBBMsgList_t, astSlot) == 24, "StBBMsgList_t layout");

// ---- half-epoch package ------------------------------------------------------

// 48-byte package header, one observation message (16 + 200 x 44) and the
// check word.
constexpr uint32_t BB_HALF_EPOCH_MAX = BB_PKG_HEADER_SIZE + BB_MSG_HEADER_SIZE + BB_MAX_OBS * 44 + 4;

struct StBBHalfEpoch_t {
    uint8_t aucData[BB_HALF_EPOCH_MAX];
    uint32_t uiLength;               // 0 when no half epoch was built
};

// The environment's package copy: the StBuf_t header and the 8-byte preamble
// of the last package, then the half-epoch package, so that the copy can be
// sent as one kind-8 message (size = half-epoch length + 60).
struct StBBPackageCopy_t {
    uint8_t aucMsgHeader[52];
    uint8_t aucPreamble[8];
    StBBHalfEpoch_t stHalf;
};
static_assert(offsetof(StBBPackageCopy_t, stHalf) == 60, "half epoch follows the preamble");
static_assert(offsetof(StBBHalfEpoch_t, aucData) == 0, "StBBHalfEpoch_t layout");

// ---- shift cache of the half-epoch synthesis --------------------------------

struct StBBShiftCacheEntry_t {
    uint8_t ucValid;
    uint16_t usSatIndex;
    double dRangeStep_m;
};

struct StBBShiftCache_t {
    StBBShiftCacheEntry_t astSat[224];   // by satellite number 0-223
};

// ---- per-epoch records -------------------------------------------------------

#pragma pack(push, 4)

// Satellite visibility entry (40 bytes), as kept in the list of the package
// record and in the visibility table.
struct StSatVisEntry_t {
    uint16_t usSatIndex;
    uint16_t usValue;         // the baseband's 16-bit value (message 33), else 0
    uint8_t aucZero[4];
    double dElevation_deg;
    double dAzimuth_deg;
    uint8_t aucZero2[16];
};

// Satellite visibility list (8040 bytes): a 40-byte head whose last word is
// the count, then the entries.
struct StSatVisList_t {
    OEM4_BINARY_HEADER stHeader;
    uint16_t ausPair[4];
    uint32_t uiCount;
    StSatVisEntry_t astEntry[BB_SATVIS_MAX];
};

// One entry of the 223-entry visibility table (satellite index - 1).
struct StSatVisTableEntry_t {
    uint32_t uiTracked;
    double dTime_s;           // week x 604800 + ms x 0.001; -1.0 none
    StSatVisEntry_t stEntry;
};

// Ten-coefficient ionosphere set (message 38).
struct StBBIonoSet10_t {
    double dF52;              // body float at 52
    double dF48;              // body float at 48
    double adCoef[9];         // body floats at 0-32
    double dF36;              // body float at 36
    double dI40;              // body int32 at 40
    double dF44;              // body float at 44
    uint32_t uiFlags;         // bit 0 first block, bit 1 second block
    uint32_t auiBlock2[8];    // words at 60, 64, 68, 72; bytes at 78, 83, 81, 82
    uint8_t ucValid1;
    uint8_t ucValid2;
};

// Flag and time record (message 163).
struct StBBFlagTime_t {
    uint8_t aucData[24];      // flag byte at 0, 32-bit time at 4
    uint8_t ucValid;
};

// The two optional state blocks (message 39).
struct StBBStateBlockA_t {
    double adF[3];            // body floats at 0, 4, 8
    uint8_t aucB[5];          // body bytes 12-16
    uint8_t ucValid;
};
struct StBBStateBlockB_t {
    double dD24;
    double dD32;
    uint32_t uiB45;
    uint32_t uiB44;
    int32_t iS40;
    int32_t iS42;
    uint32_t uiB47;
    uint32_t uiB46;
    double dD52;
    double dD60;
    uint32_t uiW68;
    uint32_t uiW72;
    uint8_t ucValid;
};
struct StBBStateBlocks_t {
    StBBStateBlockA_t stA;
    StBBStateBlockB_t stB;
};

// Ionosphere and UTC record: StIonoParams_t, then the bookkeeping bytes.
struct StBBIonoUtcRecord_t {
    StIonoParams_t stParams;
    uint8_t ucUpdated;
    uint8_t ucChanged;
    uint8_t ucAcknowledged;
    uint8_t ucAnyUpdate;
    uint16_t usWeek;          // GPS week of the latest message
    uint32_t uiMs;            // its ms of week
    uint8_t ucIonoValid;
    uint8_t ucUtcValid;
    uint8_t ucIonoChanged;
    uint8_t ucUtcChanged;
    uint8_t ucSource;
};

// Version block (message 45: 44 bytes from message byte 8).
struct StBBVersionBlock_t {
    uint8_t ucForm;
    uint8_t ucLength;
    uint8_t aucUnwritten[2];
    uint8_t aucVersion[32];
    char acText[8];
};

#pragma pack(pop)

static_assert(sizeof(StSatVisEntry_t) == 40, "visibility entry is 40 bytes");
static_assert(offsetof(StSatVisEntry_t, dElevation_deg) == 8, "StSatVisEntry_t layout");
static_assert(offsetof(StSatVisEntry_t, dAzimuth_deg) == 16, "StSatVisEntry_t layout");
static_assert(sizeof(StSatVisList_t) == 8040, "visibility list is 8040 bytes");
static_assert(offsetof(StSatVisList_t, uiCount) == 36, "count is the last word of the head");
static_assert(offsetof(StSatVisList_t, astEntry) == 40, "StSatVisList_t layout");
static_assert(offsetof(StSatVisTableEntry_t, dTime_s) == 4, "StSatVisTableEntry_t layout");
static_assert(sizeof(StBBVersionBlock_t) == 44, "version block is 44 bytes");
static_assert(offsetof(StBBIonoUtcRecord_t, ucUpdated) == 108, "bookkeeping follows StIonoParams_t");
static_assert(offsetof(StBBFlagTime_t, ucValid) == 24, "StBBFlagTime_t layout");

// ---- raw navigation-frame records ------------------------------------------

constexpr int RAW_GPS_MAX = 16;
constexpr int RAW_BD2_MAX = 115;
constexpr int RAW_BD3_MAX = 52;
constexpr int RAW_QZSS_MAX = 5;
constexpr int RAW_SBAS_MAX = 32;
constexpr int RAW_GLO_MAX = 24;
constexpr int RAW_GAL_MAX = 16;

#pragma pack(push, 1)

struct StRawGpsSubframeRec_t {        // message id 25
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiWord1;
    uint32_t uiPrn;                   // 1-32
    uint32_t uiSubframeId;
    uint8_t aucData[30];              // ten words' 24 data bits, word 1 first
    uint8_t aucUnwritten[2];
    uint32_t uiWord1Copy;
};

struct StRawQzssSubframeRec_t {       // message id 96
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiSatIndex;              // 193-197
    uint32_t uiSubframeId;
    uint8_t aucData[30];
    uint8_t aucUnwritten[2];
    uint32_t uiWord1;
};

struct StRawBd2SubframeRec_t {        // message id 1046
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiWord1;
    uint32_t uiPrn;                   // 1-63
    uint32_t uiFlags;                 // bit 0 GEO, bit 16 code 26, bit 17 code 42
    uint32_t uiSubframeId;
    uint8_t aucData[28];              // 26 + 9 x 22 information bits
};

struct StRawBd3FrameRec_t {           // message id 11406
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiWord1;
    uint32_t uiPrn;
    uint32_t uiFlags;                 // bit 0 GEO, bit 16 B-CNAV2
    uint32_t uiZero;
    uint8_t aucData[110];
    uint8_t aucPad[2];
};

struct StRawSbasFrameRec_t {          // message id 973
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiSignalCode;
    uint32_t uiSatIndex;
    uint32_t uiMsgType;
    uint8_t aucData[32];
    uint32_t uiWord1;
};

struct StRawGloStringRec_t {          // message id 722
    OEM4_BINARY_HEADER stHeader;
    uint8_t ucSlot;                   // 1-24
    uint8_t ucFreq;                   // frequency byte - 45
    uint8_t aucString[11];
    uint8_t ucZero;
};

struct StRawGalPageRec_t {            // message id 1128
    OEM4_BINARY_HEADER stHeader;
    uint32_t uiSvid;
    uint32_t uiWordType;
    uint32_t uiSignalType;            // 3 E1, 19 E5a, 27 E5b
    uint32_t uiWord1;
    uint8_t aucData[28];
};

struct StRawGpsGroup_t {
    StRawGpsSubframeRec_t astRec[RAW_GPS_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};
struct StRawBd2Group_t {
    StRawBd2SubframeRec_t astRec[RAW_BD2_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};
struct StRawBd3Group_t {
    StRawBd3FrameRec_t astRec[RAW_BD3_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};
struct StRawSbasGroup_t {
    StRawSbasFrameRec_t astRec[RAW_SBAS_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};
struct StRawGloGroup_t {
    StRawGloStringRec_t astRec[RAW_GLO_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};
struct StRawGalGroup_t {
    StRawGalPageRec_t astE1[RAW_GAL_MAX];
    StRawGalPageRec_t astE5a[RAW_GAL_MAX];
    StRawGalPageRec_t astE5b[RAW_GAL_MAX];
    uint32_t uiE1Count;
    uint32_t uiE5aCount;
    uint32_t uiE5bCount;
    uint8_t ucE1Changed;
    uint8_t ucE5aChanged;
    uint8_t ucE5bChanged;
};
struct StRawQzssGroup_t {
    StRawQzssSubframeRec_t astRec[RAW_QZSS_MAX];
    uint8_t ucCount;
    uint8_t ucChanged;
};

#pragma pack(pop)

static_assert(sizeof(StRawGpsSubframeRec_t) == 76, "GPS subframe record");
static_assert(offsetof(StRawGpsSubframeRec_t, uiPrn) == 32, "GPS subframe record layout");
static_assert(offsetof(StRawGpsSubframeRec_t, aucData) == 40, "GPS subframe record layout");
static_assert(offsetof(StRawGpsSubframeRec_t, uiWord1Copy) == 72, "GPS subframe record layout");
static_assert(sizeof(StRawQzssSubframeRec_t) == 72, "QZSS subframe record");
static_assert(offsetof(StRawQzssSubframeRec_t, aucData) == 36, "QZSS subframe record layout");
static_assert(offsetof(StRawQzssSubframeRec_t, uiWord1) == 68, "QZSS subframe record layout");
static_assert(sizeof(StRawBd2SubframeRec_t) == 72, "BDS subframe record");
static_assert(offsetof(StRawBd2SubframeRec_t, uiSubframeId) == 40, "BDS subframe record layout");
static_assert(offsetof(StRawBd2SubframeRec_t, aucData) == 44, "BDS subframe record layout");
static_assert(sizeof(StRawBd3FrameRec_t) == 156, "BDS-3 frame record");
static_assert(offsetof(StRawBd3FrameRec_t, aucData) == 44, "BDS-3 frame record layout");
static_assert(sizeof(StRawSbasFrameRec_t) == 76, "SBAS frame record");
static_assert(offsetof(StRawSbasFrameRec_t, aucData) == 40, "SBAS frame record layout");
static_assert(offsetof(StRawSbasFrameRec_t, uiWord1) == 72, "SBAS frame record layout");
static_assert(sizeof(StRawGloStringRec_t) == 42, "GLONASS string record");
static_assert(offsetof(StRawGloStringRec_t, aucString) == 30, "GLONASS string record layout");
static_assert(sizeof(StRawGalPageRec_t) == 72, "Galileo page record");
static_assert(offsetof(StRawGalPageRec_t, aucData) == 44, "Galileo page record layout");

// ---- the package record ------------------------------------------------------

constexpr uint32_t BB_PACKAGE_RECORD_SIZE = 44708;

#pragma pack(push, 4)

// Members of the package record, in order; listed once and used twice so
// that the record can be padded to its published size.
#define BB_PACKAGE_RECORD_MEMBERS                                                        \
    StBBPkgHeader_t stHeader;          /* bytes 0-19 of the package, the rest 0 */    \
    uint32_t uiMsgCount;               /* messages handled by the second pass */      \
    StSatVisList_t stSatVis;                                                          \
    StRawGpsGroup_t stRawGps;                                                         \
    StRawBd2Group_t stRawBd2;                                                         \
    StRawBd3Group_t stRawBd3;                                                         \
    StRawSbasGroup_t stRawSbas;                                                       \
    StRawGloGroup_t stRawGlo;                                                         \
    StRawGalGroup_t stRawGal;                                                         \
    StRawQzssGroup_t stRawQzss;                                                       \
    StBBIonoSet10_t stIonoSet10;                                                      \
    StBBFlagTime_t stFlagTime;                                                        \
    StBBStateBlocks_t stStateBlocks;                                                  \
    StBBIonoUtcRecord_t stIonoUtc8;    /* message 90 */                               \
    uint32_t auiCompletion[2];         /* completion bitmap */                        \
    StBBVersionBlock_t stVersion;

struct StBBPackageLayout_t {
    BB_PACKAGE_RECORD_MEMBERS
};

// The record handed to every module's OnEpochData (and published whole by
// the raw-baseband logs, 44708 bytes).
struct StBBPackage_t {
    BB_PACKAGE_RECORD_MEMBERS
    uint8_t aucReserved[BB_PACKAGE_RECORD_SIZE - sizeof(StBBPackageLayout_t)];
};

#undef BB_PACKAGE_RECORD_MEMBERS

#pragma pack(pop)

static_assert(sizeof(StBBPackage_t) == BB_PACKAGE_RECORD_SIZE, "package record is 44708 bytes");
static_assert(offsetof(StBBPackage_t, uiMsgCount) == 48, "StBBPackage_t layout");
static_assert(offsetof(StBBPackage_t, stSatVis) == 52, "StBBPackage_t layout");
static_assert(offsetof(StBBPackage_t, aucReserved) == sizeof(StBBPackageLayout_t), "StBBPackage_t layout");
static_assert(std::is_trivially_copyable<StBBPackage_t>::value, "plain record");

#endif
