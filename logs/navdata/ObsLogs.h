// Handlers of the observation logs (range, OBSV, CCPRO, base-station, base
// range, reference station, baseband measurement quality), the compressed
// range logs, the BINEX records and the raw navigation-frame logs, with the
// sources they read besides the record they are handed.
//
// Every handler follows the log-handler contract: it appends its messages
// for the port at out + *outLen, advances *outLen and returns 0 written,
// 1 nothing to send, 2 bad argument.
#ifndef ZOL_LOGS_NAVDATA_OBSLOGS_H
#define ZOL_LOGS_NAVDATA_OBSLOGS_H

#include <cstdint>

#include "logs/navdata/NavDataLogs.h"
#include "gnss/obs/ObsRecords.h"

// Where one raw-frame store sits in the record the raw-baseband module hands
// its logs (byte offsets from the record's start).
struct StRawFrameStoreMap_t {
    uint32_t uiSlots;      // offset of the first slot
    uint16_t usSlotSize;   // bytes per slot (28-byte header space + body); 0: the system has no store
    uint16_t usMaxSlots;
    uint32_t uiCount;      // offset of the entry count
    uint8_t  ucCountWidth; // 1 or 4 bytes
    uint32_t uiReady;      // offset of the ready byte (1: frames held)
};

enum ERawFrameStore_t {
    RawStore_Gps = 0,
    RawStore_Qzss,
    RawStore_Bds,
    RawStore_Bd3,
    RawStore_Glo,
    RawStore_Sbas,
    RawStore_GalE1,
    RawStore_GalE5a,
    RawStore_GalE5b,
    RawStore_Count
};

// Reference-position source of BASESTATIONB: 0 with the ECEF position in
// xyz_m, else no position.
typedef int (*ZolStationXyzFn_t)(double xyz_m[3]);

struct StObsLogSources_t {
    const StRangeEpoch_t* pstPrimary;   // latest epoch of the primary antenna
    const StRangeEpoch_t* pstSecondary; // latest epoch of the secondary antenna
    const StRangeEpoch_t* pstBaseList;  // observations kept for base output (null: the primary epoch)
    const int*            piLeapSeconds;
    const uint8_t*        pucCcproSelector; // 4 bytes, the CCPRO selector word; null: 0
    ZolStationXyzFn_t     pfnStationXyz;
    // Base-range record of the correction decoder (data of BASERANGE, read
    // by REFSTATION): offsets of its parts.
    const uint8_t* pucBaseRange;
    uint32_t       uiBaseRangeSize;
    uint32_t       uiBaseEpochOffset;  // the StBaseObsEpoch_t copy
    uint32_t       uiRefStationOffset; // the reference-station record
    uint32_t       uiBaseValidMask;    // bit of the flag word that marks a valid base epoch
    StRawFrameStoreMap_t astRawStore[RawStore_Count];
};

// Replaces the sources (copied); null resets them.
void ObsLogs_SetSources(const StObsLogSources_t* sources);
const StObsLogSources_t& ObsLogs_Sources();

// ---- observation logs ----------------------------------------------------------

// The binary range message of src (header and body, no CRC) into out, which
// holds at least sizeof(StRangeEpoch_t) bytes; *outLen := its length.
// Requested identifier 11603 gives identifier 43 with message-type bit 0.
// 2 for a missing argument or a negative length, else 0.
int BuildRangeBinary(const StRangeEpoch_t* src, int length, void* out, int* outLen, uint16_t msgId);

ZOL_NAV_HANDLER(Log_RANGEB);
ZOL_NAV_HANDLER(Log_RANGEA);
ZOL_NAV_HANDLER(Log_RANGE);
ZOL_NAV_HANDLER(Log_RANGEHB);
ZOL_NAV_HANDLER(Log_RANGEHA);
ZOL_NAV_HANDLER(Log_RANGEH);
ZOL_NAV_HANDLER(Log_OBSVMA);
ZOL_NAV_HANDLER(Log_OBSVMB);
ZOL_NAV_HANDLER(Log_OBSVHA);
ZOL_NAV_HANDLER(Log_OBSVHB);
ZOL_NAV_HANDLER(Log_BASESTATIONB);
ZOL_NAV_HANDLER(Log_CCPRO);
ZOL_NAV_HANDLER(Log_BBMEASQAB);
ZOL_NAV_HANDLER(Log_BBMEASQAA);
ZOL_NAV_HANDLER(Log_REFSTATIONB);
ZOL_NAV_HANDLER(Log_REFSTATIONA);
ZOL_NAV_HANDLER(Log_BASERANGEB);
ZOL_NAV_HANDLER(Log_BASERANGEA);
ZOL_NAV_HANDLER(Log_BASERANGE);

// ---- compressed range logs -------------------------------------------------------

// The RANGECMP message (header and records, no CRC) of the epoch into out
// (room bytes); returns its length, 0 when it does not fit.
int RangeToRangeCmp(const StRangeEpoch_t* epoch, uint8_t* out, int room);
// The RANGECMP2 message (header, byte count, blocks, no CRC); as above.
int EncodeRangeCmp2(const StRangeEpoch_t* epoch, uint8_t* out, int room);

ZOL_NAV_HANDLER(Log_RANGECMPB);
ZOL_NAV_HANDLER(Log_RANGECMPA);
ZOL_NAV_HANDLER(Log_RANGECMP2B);
ZOL_NAV_HANDLER(Log_RANGECMP2A);

// ---- BINEX --------------------------------------------------------------------------

// XOR of the bytes (0 for a length below 1).
uint8_t BinexChecksum(const uint8_t* bytes, int length);
// BINEX system code (0 GPS, 1 GLONASS, 3 Galileo, 4 BDS, 5 QZSS) and number of a
// satellite index; number 0 outside the four mapped systems.
int SatIdToBinexSys(int satIndex, int* sysCode);
// Frames a message (subrecord byte first) as one record: sync, record ID,
// length, message, check. Returns the record length, 0 when it does not fit.
int BinexFrame(uint8_t recordId, const uint8_t* message, int length, uint8_t* out, int room);
// The 0x7F-05 observation message of an epoch (carrier phase as stored) into
// msg; returns its length, 0 when it does not fit.
int BuildBinex7F05Message(const StRangeEpoch_t* epoch, uint8_t* msg, int room);

ZOL_NAV_HANDLER(Log_BINEX0101);
ZOL_NAV_HANDLER(Log_BINEX0102);
ZOL_NAV_HANDLER(Log_BINEX0104);
ZOL_NAV_HANDLER(Log_BINEX0105);
ZOL_NAV_HANDLER(Log_BINEX7F05);

// ---- raw navigation frames --------------------------------------------------------

ZOL_NAV_HANDLER(Log_RAWGPSSUBFRAMEB);
ZOL_NAV_HANDLER(Log_RAWGPSSUBFRAMEA);
ZOL_NAV_HANDLER(Log_QZSSRAWSUBFRAMEB);
ZOL_NAV_HANDLER(Log_QZSSRAWSUBFRAMEA);
ZOL_NAV_HANDLER(Log_BDSRAWNAVSUBFRAMEB);
ZOL_NAV_HANDLER(Log_BDSRAWNAVSUBFRAMEA);
ZOL_NAV_HANDLER(Log_RAWBD3SUBFRAMEB);
ZOL_NAV_HANDLER(Log_RAWBD3SUBFRAMEA);
ZOL_NAV_HANDLER(Log_GLORAWSTRINGB);
ZOL_NAV_HANDLER(Log_GLORAWSTRINGA);
ZOL_NAV_HANDLER(Log_RAWSBASFRAMEB);
ZOL_NAV_HANDLER(Log_RAWSBASFRAMEA);
ZOL_NAV_HANDLER(Log_GALFNAVRAWPAGEB);
ZOL_NAV_HANDLER(Log_GALFNAVRAWPAGEA);
ZOL_NAV_HANDLER(Log_GALINAVRAWWORDB);
ZOL_NAV_HANDLER(Log_GALINAVRAWWORDA);

#endif // ZOL_LOGS_NAVDATA_OBSLOGS_H
