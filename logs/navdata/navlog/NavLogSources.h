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

#include "device/Oem4Header.h"
#include "device/ZolDeviceIO.h"

enum ENavPrnSystem_t {
    NavPrn_Gps = 0,
    NavPrn_Glo = 1,
    NavPrn_Bds = 2,
    NavPrn_Gal = 3,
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
};

// Replaces the sources (copied); null resets them to all unset.
void NavLogs_SetSources(const StNavLogSources_t* sources);
const StNavLogSources_t& NavLogs_Sources();

// The PRN offset of a system in force (its start value when unset).
int NavLogs_PrnOffset(int system);
// Current system milliseconds for the latency fields.
uint32_t NavLogs_NowMs();

#endif // ZOL_LOGS_NAVDATA_NAVLOGSOURCES_H
