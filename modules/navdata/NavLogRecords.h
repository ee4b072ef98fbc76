// Records of the navigation-data logs: which store entries feed each log
// family, which mark selects an entry for each trigger, and the record image
// (epoch header and log body) each handler receives.
#ifndef ZOL_MODULES_NAVDATA_NAVLOGRECORDS_H
#define ZOL_MODULES_NAVDATA_NAVLOGRECORDS_H

#include <cstdint>

#include "common/device/Oem4Header.h"

struct StZolEnviroment_t;

// Trigger values of the passes.
enum ENavTrigger_t {
    NavTrigger_OnChanged = 1,
    NavTrigger_OnTime = 2,
    NavTrigger_Once = 8,
};

enum ENavFamily_t {
    NavFam_None = -1,
    NavFam_GpsEph = 0,
    NavFam_GpsL1c,
    NavFam_GpsL5,
    NavFam_GpsRaw,
    NavFam_GpsAlm,
    NavFam_QzssEph,
    NavFam_QzssAlm,
    NavFam_QzssIonUtc,
    NavFam_GpsIonUtc,
    NavFam_BdsEph,
    NavFam_Bd3Eph,
    NavFam_Bd3B1c,
    NavFam_Bd3B2a,
    NavFam_BdsRaw,
    NavFam_BdsAlm,
    NavFam_Bd3Alm,
    NavFam_Bd3SimAlm,
    NavFam_BdsIonUtc,
    NavFam_Bd3IonUtc,
    NavFam_Bd2Bgto,
    NavFam_Bd3Bgto,
    NavFam_Bd3Eop,
    NavFam_GloEph,
    NavFam_GloRaw,
    NavFam_GloAlm,
    NavFam_GloClock,
    NavFam_GalEph,
    NavFam_GalInav,
    NavFam_GalFnav,
    NavFam_GalAlm,
    NavFam_Sbas,
    NavFam_SsrOrbit,
    NavFam_SsrClock,
    NavFam_SsrCodeBias,
    NavFam_SsrPhaseBias,
    NavFam_Count
};

// Largest record image: the SSR phase-bias image (28 + 30 + 32 x 202 bytes;
// the GPS almanac list takes 32 + 37 x 112).
#define ZOL_NAV_RECORD_MAX (28 + 30 + 32 * 202)

// The family that serves a log identifier, NavFam_None when none does.
int NavFamilyOfLog(uint32_t msgId);
// Slots of a family (satellites, SBAS slots, or 1 for a single record).
int NavFamilySlots(int family);
// True for the almanac lists (one record per port).
bool NavFamilyIsList(int family);

// Whether a slot is taken by a trigger: ONTIME and ONCE take valid slots,
// ONCHANGED new ones. For SBAS logs msgId chooses the message type.
bool NavSlotTaken(const StZolEnviroment_t* env, int family, uint32_t msgId, int slot, int trigger);

// Builds the record of one slot behind a copy of the epoch header; returns
// its length (0 for a family without one).
int BuildNavRecord(const StZolEnviroment_t* env, int family, int slot, const OEM4_BINARY_HEADER* epochHeader,
                   uint8_t* record);

// The almanac lists: starts a record (header, count 0), appends one slot's
// entry; the record's length is 32 + count x entry size.
int StartNavList(int family, const OEM4_BINARY_HEADER* epochHeader, uint8_t* record);
int AppendNavList(const StZolEnviroment_t* env, int family, int slot, uint8_t* record);

// Galileo store record (224 bytes) into the I/NAV (184) and F/NAV (172) bodies.
void PackGalInavBody(const uint8_t* e, uint8_t* body);
void PackGalFnavBody(const uint8_t* e, uint8_t* body);

#endif // ZOL_MODULES_NAVDATA_NAVLOGRECORDS_H
