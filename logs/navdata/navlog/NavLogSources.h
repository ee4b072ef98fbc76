// What the navigation-data log handlers read besides the record they are
// handed: the PRN offsets, the receiver status header of the status forms,
// the epoch header template of the template-header forms, the parameter
// records kept by the main device, and the clock of the ASCII latency field.
//
// ZOLMain points these at its environment record once at start; a handler
// never keeps anything between calls. Until they are set (and in tests that
// set only what they need) every pointer may be null: the PRN offsets then
// take their start values 0, 37, 0, 0, a missing header reads as all zero and
// a log whose parameter record is missing has nothing to send.
#ifndef ZOL_LOGS_NAVDATA_NAVLOGSOURCES_H
#define ZOL_LOGS_NAVDATA_NAVLOGSOURCES_H

#include <cstdint>

#include "common/device/Oem4Header.h"
#include "common/device/ZolDeviceIO.h"

enum ENavPrnSystem_t {
    NavPrn_Gps = 0,
    NavPrn_Glo = 1,
    NavPrn_Bds = 2,
    NavPrn_Gal = 3,
};

// One table of the SBAS message store: 27 cells of usStride bytes, each the
// message record (usRecord bytes), two bookkeeping bytes, and, except for the
// almanac table, the message week (16 bits) and milliseconds (32 bits).
struct StNavSbasTable_t {
    const uint8_t* pucBase;
    uint16_t       usStride;
    uint16_t       usRecord;
};

// Tables of the SBAS message store in this order: message types 1, 2, 3, 4,
// 5, 6, 9, 17, 18, 24, 25, 26, 28 and the SBAS almanac.
enum : int { NAV_SBAS_TABLES = 14, NAV_SBAS_SLOTS = 27 };

// The BDS wide-area records of the environment (layouts in WideAreaLogs.h).
struct StNavWideAreaSources_t {
    const uint8_t* pucOrbit;     // header, count, 300 entries of 16 bytes
    const uint8_t* pucClock;     // header, count, 300 entries of 16 bytes
    const uint8_t* pucArea;      // header, count, 5 entries of 36 bytes
    const uint8_t* pucGridPage;  // header, count, the 60 page bytes
    const uint8_t* pucGridTable; // 320 points of 9 bytes, then the 32-bit time
    const uint8_t* pucDiffTable; // 16-bit count, 63 records of 13 bytes
};

struct StNavLogSources_t {
    const int*                piPrnOffset;   // four words: GPS, GLONASS, BDS, Galileo
    const StVmrZolHeader_t*   pstStatus;     // receiver status header (status and short binary forms)
    const OEM4_BINARY_HEADER* pstTemplate;   // epoch header template (template-header forms)
    const uint8_t*            pucBd3IonUtc;  // 76-byte BDS-3 ionosphere/UTC record
    const uint8_t*            pucQzssIonUtc; // 108-byte QZSS ionosphere/UTC record
    const uint8_t*            pucGpsParams;  // GPS parameter record (123 bytes read)
    const uint8_t*            pucBdsParams;  // BDS parameter record (123 bytes read)
    const uint8_t*            pucGalIono;    // 29-byte Galileo ionosphere record
    const uint8_t*            pucGalUtc;     // 64-byte Galileo clock/UTC record
    const uint8_t*            pucBdsQIonUtc; // 148-byte BDSQIONUTC record
    uint32_t (*pfnNowMs)();                  // system milliseconds; null: vl_GetSysTime
    StNavSbasTable_t astSbas[NAV_SBAS_TABLES]; // SBAS message store
    StNavWideAreaSources_t stWideArea;         // BDS wide-area records
    const uint16_t*           pusBdsHealth;    // health words of BDS satellites 1-63 (from the almanac)
};

// Replaces the sources (copied); null resets them to all unset.
void NavLogs_SetSources(const StNavLogSources_t* sources);
const StNavLogSources_t& NavLogs_Sources();

// The PRN offset of a system in force (its start value when unset).
int NavLogs_PrnOffset(int system);
// Current system milliseconds for the latency fields.
uint32_t NavLogs_NowMs();

#endif // ZOL_LOGS_NAVDATA_NAVLOGSOURCES_H
