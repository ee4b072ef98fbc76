// Handlers of the navigation-data logs: ephemerides of every system, raw
// ephemeris sets, almanacs, BDS time offsets and earth orientation, the
// ionosphere/UTC and clock logs, and the record builders of the BINEX
// writer. Each handler takes the record it is handed by its module (a
// 28-byte epoch header followed by the log body, or nothing it reads for the
// logs over parameter records), appends one message for the port at
// out + *outLen and advances *outLen: 0 written, 1 nothing to send, 2 bad
// argument.
#ifndef ZOL_LOGS_NAVDATA_NAVDATALOGS_H
#define ZOL_LOGS_NAVDATA_NAVDATALOGS_H

#include "navlog/NavLogSources.h"
#include "registry/LogRequestTable.h"

#define ZOL_NAV_HANDLER(name)                                                                                  \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                      \
             const StLogTypeEntry_t* entry)

// GPS and QZSS ephemerides.
ZOL_NAV_HANDLER(Log_GPSEPHEMB);
ZOL_NAV_HANDLER(Log_GPSEPHEMA);
ZOL_NAV_HANDLER(Log_GPSEPHEMERISA);
ZOL_NAV_HANDLER(Log_GPSEPHEMERISB);
ZOL_NAV_HANDLER(Log_GPSL1CEPHEMB);
ZOL_NAV_HANDLER(Log_GPSL1CEPHEMA);
ZOL_NAV_HANDLER(Log_GPSL5EPHEMB);
ZOL_NAV_HANDLER(Log_GPSL5EPHEMA);
ZOL_NAV_HANDLER(Log_QZSSEPHEMERISB);
ZOL_NAV_HANDLER(Log_QZSSEPHEMERISA);

// BDS and BDS-3 ephemerides.
ZOL_NAV_HANDLER(Log_BDSEPHEMA);
ZOL_NAV_HANDLER(Log_BDSEPHEMB);
ZOL_NAV_HANDLER(Log_BD2EPHEMB);
ZOL_NAV_HANDLER(Log_BD2EPHEMA);
ZOL_NAV_HANDLER(Log_BD3EPHEMB);
ZOL_NAV_HANDLER(Log_BD3EPHEMA);
ZOL_NAV_HANDLER(Log_BD3B1CEPHEMB);
ZOL_NAV_HANDLER(Log_BD3B1CEPHEMA);
ZOL_NAV_HANDLER(Log_BD3B2AEPHEMB);
ZOL_NAV_HANDLER(Log_BD3B2AEPHEMA);

// GLONASS and Galileo ephemerides.
ZOL_NAV_HANDLER(Log_GLOEPHEMERISB);
ZOL_NAV_HANDLER(Log_GLOEPHEMERISA);
ZOL_NAV_HANDLER(Log_GLOEPHEMA);
ZOL_NAV_HANDLER(Log_GLOEPHEMB);
ZOL_NAV_HANDLER(Log_GALEPHEMERISB);
ZOL_NAV_HANDLER(Log_GALEPHEMERISA);
ZOL_NAV_HANDLER(Log_GALEPHEMA);
ZOL_NAV_HANDLER(Log_GALEPHEMB);
ZOL_NAV_HANDLER(Log_GALINAVEPHEMERISB);
ZOL_NAV_HANDLER(Log_GALINAVEPHEMERISA);
ZOL_NAV_HANDLER(Log_GALFNAVEPHEMERISB);
ZOL_NAV_HANDLER(Log_GALFNAVEPHEMERISA);

// Raw ephemeris sets.
ZOL_NAV_HANDLER(Log_RAWEPHEMB);
ZOL_NAV_HANDLER(Log_RAWEPHEMA);
ZOL_NAV_HANDLER(Log_BD2RAWEPHEMB);
ZOL_NAV_HANDLER(Log_BD2RAWEPHEMA);
ZOL_NAV_HANDLER(Log_GLORAWEPHEMB);
ZOL_NAV_HANDLER(Log_GLORAWEPHEMA);

// Almanacs, BDS time offsets and earth orientation.
ZOL_NAV_HANDLER(Log_ALMANACB);
ZOL_NAV_HANDLER(Log_ALMANACA);
ZOL_NAV_HANDLER(Log_QZSSALMANACB);
ZOL_NAV_HANDLER(Log_QZSSALMANACA);
ZOL_NAV_HANDLER(Log_GLOALMANACB);
ZOL_NAV_HANDLER(Log_GLOALMANACA);
ZOL_NAV_HANDLER(Log_GALALMANACB);
ZOL_NAV_HANDLER(Log_GALALMANACA);
ZOL_NAV_HANDLER(Log_BDSALMANACB);
ZOL_NAV_HANDLER(Log_BDSALMANACA);
ZOL_NAV_HANDLER(Log_BD3ALMANACB);
ZOL_NAV_HANDLER(Log_BD3ALMANACA);
ZOL_NAV_HANDLER(Log_BD3SIMALMANACB);
ZOL_NAV_HANDLER(Log_BD3SIMALMANACA);
ZOL_NAV_HANDLER(Log_BD2BGTOB);
ZOL_NAV_HANDLER(Log_BD2BGTOA);
ZOL_NAV_HANDLER(Log_BD3BGTOB);
ZOL_NAV_HANDLER(Log_BD3BGTOA);
ZOL_NAV_HANDLER(Log_BD3EOPB);
ZOL_NAV_HANDLER(Log_BD3EOPA);

// Ionosphere, UTC and clock.
ZOL_NAV_HANDLER(Log_IONUTCB);
ZOL_NAV_HANDLER(Log_IONUTCA);
ZOL_NAV_HANDLER(Log_BD2IONUTCB);
ZOL_NAV_HANDLER(Log_BD2IONUTCA);
ZOL_NAV_HANDLER(Log_GLOCLOCKB);
ZOL_NAV_HANDLER(Log_GLOCLOCKA);
ZOL_NAV_HANDLER(Log_QZSSIONUTCB);
ZOL_NAV_HANDLER(Log_QZSSIONUTCA);
ZOL_NAV_HANDLER(Log_BD3IONUTCB);
ZOL_NAV_HANDLER(Log_BD3IONUTCA);
ZOL_NAV_HANDLER(Log_BDSQIONUTCB);
ZOL_NAV_HANDLER(Log_BDSQIONUTCA);
ZOL_NAV_HANDLER(Log_GALIONOB);
ZOL_NAV_HANDLER(Log_GALIONOA);
ZOL_NAV_HANDLER(Log_GALCLOCKB);
ZOL_NAV_HANDLER(Log_GALCLOCKA);
ZOL_NAV_HANDLER(Log_GPSIONA);
ZOL_NAV_HANDLER(Log_GPSIONB);
ZOL_NAV_HANDLER(Log_GPSUTCA);
ZOL_NAV_HANDLER(Log_GPSUTCB);
ZOL_NAV_HANDLER(Log_BDSIONA);
ZOL_NAV_HANDLER(Log_BDSIONB);
ZOL_NAV_HANDLER(Log_BDSUTCA);
ZOL_NAV_HANDLER(Log_BDSUTCB);
ZOL_NAV_HANDLER(Log_GALIONA);
ZOL_NAV_HANDLER(Log_GALIONB);
ZOL_NAV_HANDLER(Log_GALUTCA);
ZOL_NAV_HANDLER(Log_GALUTCB);

// Record builders of the BINEX writer: the image copied into `image` (at
// least length bytes), header patched, PRN rule applied, *imageLen := the
// image length; no CRC. 0, or 2 for a missing argument, a negative length,
// a short image or (Galileo) an index outside 75 to 110.
int BuildGpsEphemRecord(const void* data, int length, void* image, int* imageLen);
int BuildBdsEphemRecord(const void* data, int length, void* image, int* imageLen, uint16_t msgId);
int BuildGloEphemerisRecord(const void* data, int length, void* image, int* imageLen);
int BuildGalEphemerisRecord(const void* data, int length, void* image, int* imageLen);

#endif // ZOL_LOGS_NAVDATA_NAVDATALOGS_H
