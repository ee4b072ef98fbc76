// The logs every module registers, in registration order: name, message
// identifier, capability flags and formatter. The order fixes the registry
// indexes. Every log has its formatter except AHGH: nothing fills its
// record and the command parser refuses it, so it is registered with the
// stand-in that sends nothing (StandinLogFormatters.h).
#include "main/env/LogCatalog.h"

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/ObsLogs.h"

#include "logs/solution/best/BestLogs.h"
#include "logs/solution/compact/CompactFrames.h"
#include "logs/solution/event/EventLogs.h"
#include "logs/solution/heading/HeadingLogs.h"
#include "logs/solution/heading/HeadingSentences.h"

#include "main/module/DebugLogInfo.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "logs/solution/ppsmsg/PpsMsgLogs.h"
#include "logs/solution/periph/PeriphLogs.h"
#include "logs/solution/psr/PsrLogs.h"
#include "logs/solution/rtk/RtkLogs.h"
#include "logs/solution/pvtsol/PvtSolLog.h"
#include "logs/solution/satellite/SatelliteLogs.h"
#include "logs/solution/status/StatusLogs.h"
#include "main/rtcmenc/CorrectionLogHandlers.h"
#include "logs/solution/settings/ConfigLineLogs.h"
#include "logs/solution/settings/SettingLogs.h"
#include "main/standin/StandinLogFormatters.h"
#include "logs/solution/time/TimeLogs.h"

namespace {

// Three flag values meet in this short table: 258 on the first two rows, 260 on the TICK rows and
// 262 on the ODOMETER rows. As bits, 262 is the other two combined (0x102 | 0x104 = 0x106), so a
// new row copied from its neighbour can silently bring the wrong flags with it. Choose the value
// for each row by itself.
const StLogCatalogRow_t kMgrLogInfoLogs[] = {
    {"BBDebugMsg", 57017, 258, Log_BBDebugMsg},
    {"RawBBPKG", 57019, 258, Log_RawBBPKG},
    {"TICK1", 7011, 260, Log_TICK1},
    {"TICK2", 7012, 260, Log_TICK2},
    {"ODOMETERB", 1067, 262, Log_ODOMETERB},
    {"ODOMETERA", 1068, 262, Log_ODOMETERA},
    {"ODOMETER10B", 1073, 262, Log_ODOMETER10B},
    {"ODOMETER10A", 1074, 262, Log_ODOMETER10A},
};

const StLogCatalogRow_t kLogRawBBLogs[] = {
    {"RANGEB", 43, 260, Log_RANGEB},
    {"RANGEA", 11459, 260, Log_RANGEA},
    {"RANGE", 11460, 260, Log_RANGE},
    {"BASESTATIONB", 6002, 260, Log_BASESTATIONB},
    {"CCPRO", 4174, 260, Log_CCPRO},
    {"OBSVMA", 10, 260, Log_OBSVMA},
    {"OBSVMB", 12, 260, Log_OBSVMB},
    {"RANGEHB", 6005, 260, Log_RANGEHB},
    {"RANGEHA", 11462, 260, Log_RANGEHA},
    {"RANGEH", 11463, 260, Log_RANGEH},
    {"OBSVHA", 11, 260, Log_OBSVHA},
    {"OBSVHB", 13, 260, Log_OBSVHB},
    {"RANGECMPB", 140, 260, Log_RANGECMPB},
    {"RANGECMPA", 11564, 260, Log_RANGECMPA},
    {"RANGECMP2B", 1273, 260, Log_RANGECMP2B},
    {"RANGECMP2A", 11522, 260, Log_RANGECMP2A},
    {"BINEX7F05", 11275, 260, Log_BINEX7F05},
    {"BDSQIONUTCB", 3003, 262, Log_BDSQIONUTCB},
    {"BDSQIONUTCA", 11427, 262, Log_BDSQIONUTCA},
    {"BDSRAWNAVSUBFRAMEB", 1695, 258, Log_BDSRAWNAVSUBFRAMEB},
    {"BDSRAWNAVSUBFRAMEA", 11428, 258, Log_BDSRAWNAVSUBFRAMEA},
    {"RAWBD3SUBFRAMEB", 11406, 258, Log_RAWBD3SUBFRAMEB},
    {"RAWBD3SUBFRAMEA", 11616, 258, Log_RAWBD3SUBFRAMEA},
    {"RAWGPSSUBFRAMEB", 25, 258, Log_RAWGPSSUBFRAMEB},
    {"RAWGPSSUBFRAMEA", 11572, 258, Log_RAWGPSSUBFRAMEA},
    {"QZSSRAWSUBFRAMEB", 1330, 258, Log_QZSSRAWSUBFRAMEB},
    {"QZSSRAWSUBFRAMEA", 60048, 258, Log_QZSSRAWSUBFRAMEA},
    {"RAWSBASFRAMEB", 973, 258, Log_RAWSBASFRAMEB},
    {"RAWSBASFRAMEA", 60047, 258, Log_RAWSBASFRAMEA},
    {"GLORAWSTRINGB", 722, 258, Log_GLORAWSTRINGB},
    {"GLORAWSTRINGA", 11563, 258, Log_GLORAWSTRINGA},
    {"GALFNAVRAWPAGEB", 1413, 258, Log_GALFNAVRAWPAGEB},
    {"GALFNAVRAWPAGEA", 11579, 258, Log_GALFNAVRAWPAGEA},
    {"GALINAVRAWWORDB", 1414, 258, Log_GALINAVRAWWORDB},
    {"GALINAVRAWWORDA", 11580, 258, Log_GALINAVRAWWORDA},
    {"REFSTATIONB", 175, 262, Log_REFSTATIONB},
    {"REFSTATIONA", 11472, 262, Log_REFSTATIONA},
    {"GPSIONA", 60018, 260, Log_GPSIONA},
    {"GPSUTCA", 60021, 260, Log_GPSUTCA},
    {"BDSIONA", 60019, 260, Log_BDSIONA},
    {"BDSUTCA", 60022, 260, Log_BDSUTCA},
    {"GALIONA", 60020, 260, Log_GALIONA},
    {"GALUTCA", 60023, 260, Log_GALUTCA},
    {"GPSIONB", 8, 260, Log_GPSIONB},
    {"GPSUTCB", 19, 260, Log_GPSUTCB},
    {"BDSIONB", 4, 260, Log_BDSIONB},
    {"BDSUTCB", 2012, 260, Log_BDSUTCB},
    {"GALIONB", 9, 260, Log_GALIONB},
    {"GALUTCB", 20, 260, Log_GALUTCB},
    {"GALCLOCKB", 1121, 260, Log_GALCLOCKB},
    {"GALCLOCKA", 11606, 260, Log_GALCLOCKA},
    {"GALIONOB", 1127, 260, Log_GALIONOB},
    {"GALIONOA", 11608, 260, Log_GALIONOA},
    {"BD2IONGRIDB", 7017, 262, Log_BD2IONGRIDB},
    {"BD2IONGRID", 11424, 262, Log_BD2IONGRID},
    {"BD2SBASB", 7015, 262, Log_BD2SBASB},
    {"BD2SBASA", 11422, 262, Log_BD2SBASA},
    {"BD2SATHEALTHB", 7016, 262, Log_BD2SATHEALTHB},
    {"BD2SATHEALTHA", 11423, 262, Log_BD2SATHEALTHA},
    {"SBASIONGRIDB", 60024, 262, Log_SBASIONGRIDB},
    {"SBASIONGRIDA", 60028, 262, Log_SBASIONGRIDA},
    {"SBASAREADELTB", 60025, 262, Log_SBASAREADELTB},
    {"SBASAREADELTA", 60029, 262, Log_SBASAREADELTA},
    {"SBASORBITDELTB", 60026, 262, Log_SBASORBITDELTB},
    {"SBASORBITDELTA", 60030, 262, Log_SBASORBITDELTA},
    {"SBASCLOCKDELTB", 60027, 262, Log_SBASCLOCKDELTB},
    {"SBASCLOCKDELTA", 60031, 262, Log_SBASCLOCKDELTA},
    {"BBMEASQAB", 2112, 260, Log_BBMEASQAB},
    {"BBMEASQAA", 11615, 260, Log_BBMEASQAA},
};

// Some names differ by a few letters yet are separate logs: GPSEPHEMB is 7 and GPSEPHEMERISB 14,
// while GLOEPHEMERISB is 723 and GLOEPHEMB 17. The formatters all fit the same field, so a swapped
// pair still compiles and the wrong one runs under that name. The first 72 rows, up to BINEX0105,
// carry flags 260 and the 36 from SSR1ORBITB on carry 258; a row moved across that boundary has to
// keep its own value.
const StLogCatalogRow_t kLogTriggerEphemLogs[] = {
    {"GPSEPHEMB", 7, 260, Log_GPSEPHEMB},
    {"GPSEPHEMA", 11573, 260, Log_GPSEPHEMA},
    {"GPSL1CEPHEMB", 2108, 260, Log_GPSL1CEPHEMB},
    {"GPSL1CEPHEMA", 11626, 260, Log_GPSL1CEPHEMA},
    {"GPSL5EPHEMB", 2109, 260, Log_GPSL5EPHEMB},
    {"GPSL5EPHEMA", 11627, 260, Log_GPSL5EPHEMA},
    {"RAWEPHEMB", 41, 260, Log_RAWEPHEMB},
    {"RAWEPHEMA", 11461, 260, Log_RAWEPHEMA},
    {"BD2RAWEPHEMB", 412, 260, Log_BD2RAWEPHEMB},
    {"BD2RAWEPHEMA", 11625, 260, Log_BD2RAWEPHEMA},
    {"GLORAWEPHEMB", 792, 260, Log_GLORAWEPHEMB},
    {"GLORAWEPHEMA", 11617, 260, Log_GLORAWEPHEMA},
    {"QZSSEPHEMERISB", 1336, 260, Log_QZSSEPHEMERISB},
    {"QZSSEPHEMERISA", 60050, 260, Log_QZSSEPHEMERISA},
    {"BD2EPHEMB", 1047, 260, Log_BD2EPHEMB},
    {"BD2EPHEMA", 11431, 260, Log_BD2EPHEMA},
    {"BD3EPHEMB", 3000, 260, Log_BD3EPHEMB},
    {"BD3EPHEMA", 11611, 260, Log_BD3EPHEMA},
    {"BD3B1CEPHEMB", 11407, 260, Log_BD3B1CEPHEMB},
    {"BD3B1CEPHEMA", 11618, 260, Log_BD3B1CEPHEMA},
    {"BD3B2AEPHEMB", 11408, 260, Log_BD3B2AEPHEMB},
    {"BD3B2AEPHEMA", 11620, 260, Log_BD3B2AEPHEMA},
    {"GLOEPHEMERISB", 723, 260, Log_GLOEPHEMERISB},
    {"GLOEPHEMERISA", 11575, 260, Log_GLOEPHEMERISA},
    {"GALEPHEMERISB", 1122, 260, Log_GALEPHEMERISB},
    {"GALEPHEMERISA", 11577, 260, Log_GALEPHEMERISA},
    {"GALINAVEPHEMERISB", 1309, 260, Log_GALINAVEPHEMERISB},
    {"GALINAVEPHEMERISA", 11623, 260, Log_GALINAVEPHEMERISA},
    {"GALFNAVEPHEMERISB", 1310, 260, Log_GALFNAVEPHEMERISB},
    {"GALFNAVEPHEMERISA", 11624, 260, Log_GALFNAVEPHEMERISA},
    {"BD3IONUTCB", 3001, 260, Log_BD3IONUTCB},
    {"BD3IONUTCA", 11613, 260, Log_BD3IONUTCA},
    {"BD2IONUTCB", 2010, 260, Log_BD2IONUTCB},
    {"BD2IONUTCA", 11425, 260, Log_BD2IONUTCA},
    {"QZSSIONUTCB", 1347, 260, Log_QZSSIONUTCB},
    {"QZSSIONUTCA", 60064, 260, Log_QZSSIONUTCA},
    {"IONUTCB", 6, 260, Log_IONUTCB},
    {"IONUTCA", 11533, 260, Log_IONUTCA},
    {"ALMANACB", 73, 260, Log_ALMANACB},
    {"ALMANACA", 60068, 260, Log_ALMANACA},
    {"GALALMANACB", 1120, 260, Log_GALALMANACB},
    {"GALALMANACA", 60056, 260, Log_GALALMANACA},
    {"BDSALMANACB", 1584, 260, Log_BDSALMANACB},
    {"BDSALMANACA", 60060, 260, Log_BDSALMANACA},
    {"BD3ALMANACB", 11401, 260, Log_BD3ALMANACB},
    {"BD3ALMANACA", 60073, 260, Log_BD3ALMANACA},
    {"BD3SIMALMANACB", 11402, 260, Log_BD3SIMALMANACB},
    {"BD3SIMALMANACA", 60074, 260, Log_BD3SIMALMANACA},
    {"BD2BGTOB", 11403, 260, Log_BD2BGTOB},
    {"BD2BGTOA", 60075, 260, Log_BD2BGTOA},
    {"BD3BGTOB", 11404, 260, Log_BD3BGTOB},
    {"BD3BGTOA", 60076, 260, Log_BD3BGTOA},
    {"BD3EOPB", 11405, 260, Log_BD3EOPB},
    {"BD3EOPA", 60077, 260, Log_BD3EOPA},
    {"QZSSALMANACB", 1346, 260, Log_QZSSALMANACB},
    {"QZSSALMANACA", 60062, 260, Log_QZSSALMANACA},
    {"GLOALMANACB", 718, 260, Log_GLOALMANACB},
    {"GLOALMANACA", 60052, 260, Log_GLOALMANACA},
    {"GLOCLOCKB", 719, 260, Log_GLOCLOCKB},
    {"GLOCLOCKA", 60054, 260, Log_GLOCLOCKA},
    {"GPSEPHEMERISA", 60014, 260, Log_GPSEPHEMERISA},
    {"BDSEPHEMA", 60015, 260, Log_BDSEPHEMA},
    {"GLOEPHEMA", 60017, 260, Log_GLOEPHEMA},
    {"GALEPHEMA", 60016, 260, Log_GALEPHEMA},
    {"GPSEPHEMERISB", 14, 260, Log_GPSEPHEMERISB},
    {"BDSEPHEMB", 15, 260, Log_BDSEPHEMB},
    {"GLOEPHEMB", 17, 260, Log_GLOEPHEMB},
    {"GALEPHEMB", 16, 260, Log_GALEPHEMB},
    {"BINEX0101", 10101, 260, Log_BINEX0101},
    {"BINEX0102", 10102, 260, Log_BINEX0102},
    {"BINEX0104", 10104, 260, Log_BINEX0104},
    {"BINEX0105", 10105, 260, Log_BINEX0105},
    {"SSR1ORBITB", 11278, 258, Log_SSR1ORBITB},
    {"SSR1ORBITA", 11411, 258, Log_SSR1ORBITA},
    {"SSR1CLOCKB", 11279, 258, Log_SSR1CLOCKB},
    {"SSR1CLOCKA", 11412, 258, Log_SSR1CLOCKA},
    {"SSR1CBIASB", 11281, 258, Log_SSR1CBIASB},
    {"SSR1CBIASA", 11414, 258, Log_SSR1CBIASA},
    {"SSR2PBIASB", 11283, 258, Log_SSR2PBIASB},
    {"SSR2PBIASA", 11416, 258, Log_SSR2PBIASA},
    {"SBAS1B", 977, 258, Log_SBAS1B},
    {"SBAS1A", 60034, 258, Log_SBAS1A},
    {"SBAS2B", 982, 258, Log_SBAS2B},
    {"SBAS2A", 60037, 258, Log_SBAS2A},
    {"SBAS3B", 987, 258, Log_SBAS3B},
    {"SBAS3A", 60041, 258, Log_SBAS3A},
    {"SBAS4B", 992, 258, Log_SBAS4B},
    {"SBAS4A", 60042, 258, Log_SBAS4A},
    {"SBAS5B", 994, 258, Log_SBAS5B},
    {"SBAS5A", 60043, 258, Log_SBAS5A},
    {"SBAS6B", 995, 258, Log_SBAS6B},
    {"SBAS6A", 60044, 258, Log_SBAS6A},
    {"SBAS9B", 997, 258, Log_SBAS9B},
    {"SBAS9A", 60045, 258, Log_SBAS9A},
    {"SBAS17B", 980, 258, Log_SBAS17B},
    {"SBAS17A", 60035, 258, Log_SBAS17A},
    {"SBAS18B", 981, 258, Log_SBAS18B},
    {"SBAS18A", 60036, 258, Log_SBAS18A},
    {"SBAS24B", 983, 258, Log_SBAS24B},
    {"SBAS24A", 60038, 258, Log_SBAS24A},
    {"SBAS25B", 984, 258, Log_SBAS25B},
    {"SBAS25A", 60039, 258, Log_SBAS25A},
    {"SBAS26B", 985, 258, Log_SBAS26B},
    {"SBAS26A", 60040, 258, Log_SBAS26A},
    {"SBAS28B", 60032, 258, Log_SBAS28B},
    {"SBAS28A", 60033, 258, Log_SBAS28A},
    {"SBASALMANACB", 1425, 258, Log_SBASALMANACB},
    {"SBASALMANACA", 60046, 258, Log_SBASALMANACA},
};

// Flags are 260 throughout, so rows differ only in name, identifier and formatter. LISTLOG (11582)
// and LOGLIST (11536) are two logs with two formatters, not spellings of one. LOGLIST, VERSION and
// RXSTATUS come in three forms, with suffix B, suffix A and none, while COMCONFIG, CONFIG, MODE,
// MASK and UPTIME have the plain name alone. A form without a row here has no identifier to be
// requested by in this table.
const StLogCatalogRow_t kLogTriggerTimerLogs[] = {
    {"LISTLOG", 11582, 260, Log_LISTLOG},
    {"LOGLISTB", 5, 260, Log_LOGLISTB},
    {"LOGLISTA", 11535, 260, Log_LOGLISTA},
    {"LOGLIST", 11536, 260, Log_LOGLIST},
    {"RTKTIMEOUTB", 7020, 260, Log_RTKTIMEOUTB},
    {"RTKTIMEOUTA", 11466, 260, Log_RTKTIMEOUTA},
    {"DGPSTIMEOUTB", 7021, 260, Log_DGPSTIMEOUTB},
    {"DGPSTIMEOUTA", 11433, 260, Log_DGPSTIMEOUTA},
    {"VERSIONB", 37, 260, Log_VERSIONB},
    {"VERSIONA", 11519, 260, Log_VERSIONA},
    {"VERSION", 11520, 260, Log_VERSION},
    {"FWINFOB", 11277, 260, Log_FWINFOB},
    {"FWINFOA", 11521, 260, Log_FWINFOA},
    {"ClOCKSITCHB", 11409, 260, Log_CLOCKSWITCHB},
    {"ClOCKSITCHA", 11622, 260, Log_CLOCKSWITCHA},
    {"ANTENNAB", 51, 260, Log_ANTENNAB},
    {"ANTENNAA", 11589, 260, Log_ANTENNAA},
    {"RXSTATUSB", 93, 260, Log_RXSTATUSB},
    {"RXSTATUSA", 11478, 260, Log_RXSTATUSA},
    {"RXSTATUS", 11479, 260, Log_RXSTATUS},
    {"COMCONFIG", 317, 260, Log_COMCONFIG},
    {"CONFIG", 3, 260, Log_CONFIG},
    {"NETCONFIGB", 2002, 260, Log_NETCONFIGB},
    {"NETCONFIGA", 11543, 260, Log_NETCONFIGA},
    {"NETSTATUSB", 2014, 260, Log_NETSTATUSB},
    {"NETSTATUSA", 11547, 260, Log_NETSTATUSA},
    {"NETPORTCONFIGB", 2009, 260, Log_NETPORTCONFIGB},
    {"NETPORTCONFIGA", 11545, 260, Log_NETPORTCONFIGA},
    {"ADRMSADJUSTB", 2008, 260, Log_ADRMSADJUSTB},
    {"ADRMSADJUSTA", 11435, 260, Log_ADRMSADJUSTA},
    {"DATASERVERCONFIGB", 2006, 260, Log_DATASERVERCONFIGB},
    {"DATASERVERCONFIGA", 11437, 260, Log_DATASERVERCONFIGA},
    {"NETUPLOADB", 2003, 260, Log_NETUPLOADB},
    {"NETUPLOADA", 11549, 260, Log_NETUPLOADA},
    {"DEVICENAMEB", 7014, 260, Log_DEVICENAMEB},
    {"DEVICENAMEA", 11438, 260, Log_DEVICENAMEA},
    {"HEADINGOFFSETB", 8000, 260, Log_HEADINGOFFSETB},
    {"HEADINGOFFSETA", 11531, 260, Log_HEADINGOFFSETA},
    {"MODE", 1, 260, Log_MODE},
    {"MASK", 2, 260, Log_MASK},
    {"ROTATANGLEB", 57023, 260, Log_ROTATANGLEB},
    {"ROTATANGLEA", 11477, 260, Log_ROTATANGLEA},
    {"UPTIME", 57029, 260, Log_UPTIME},
    {"TIMESYNCB", 492, 260, Log_TIMESYNCB},
    {"TIMESYNCA", 11595, 260, Log_TIMESYNCA},
    {"VMRSERB", 1022, 260, Log_VMRSERB},
    {"VMRSERA", 11517, 260, Log_VMRSERA},
};

// The H in these names marks them off from the rows of kRTKMatchedLogs, and nothing is shared
// between the two sets: MATCHEDPOSHB is 6006 with Log_MATCHEDPOSHB, MATCHEDPOSB is 96 with
// Log_MATCHEDPOSB. A change to one log's row therefore does not reach its counterpart. The flags
// agree, 258 in both tables.
const StLogCatalogRow_t kRTKMatchedHOutputLogs[] = {
    {"MATCHEDPOSHB", 6006, 258, Log_MATCHEDPOSHB},
    {"MATCHEDPOSHA", 11539, 258, Log_MATCHEDPOSHA},
    {"RTKDATAHB", 6007, 258, Log_RTKDATAHB},
    {"RTKDATAHA", 11464, 258, Log_RTKDATAHA},
    {"RTKDATAH", 11465, 258, Log_RTKDATAH},
};

// These rows carry 260, where the matched tables carry 258, so a row cannot be moved between them
// by name alone. FASTRTKSOLUTIONB has no partner ending in A, unlike the other four pairs; code
// that walks the table two rows at a time would run past the end, since the count is odd (9).
const StLogCatalogRow_t kRTKFastLogs[] = {
    {"RTKPOSB", 141, 260, Log_RTKPOSB},
    {"RTKPOSA", 11468, 260, Log_RTKPOSA},
    {"RTKDOPB", 952, 260, Log_RTKDOPB},
    {"RTKDOPA", 11470, 260, Log_RTKDOPA},
    {"RTKVELB", 216, 260, Log_RTKVELB},
    {"RTKVELA", 11475, 260, Log_RTKVELA},
    {"FASTSOLUTIONB", 2021, 260, Log_FASTSOLUTIONB},
    {"FASTSOLUTIONA", 11442, 260, Log_FASTSOLUTIONA},
    {"FASTRTKSOLUTIONB", 6001, 260, Log_FASTRTKSOLUTIONB},
};

// The two AHGH rows hold their places even though they share a formatter that sends nothing.
// HEADING2B is the third row because of them; without them it would become the first, and the
// registry index of each log registered afterwards would drop by two. Their identifiers, 2106 and
// 11444, also stay taken. Should AHGH gain a real record, only the last field of these rows needs
// to change here, not their position.
const StLogCatalogRow_t kRTKHeadingLogs[] = {
    {"AHGHB", 2106, 258, StandinLog_Record},
    {"AHGHA", 11444, 258, StandinLog_Record},
    {"HEADING2B", 1335, 258, Log_HEADING2B},
    {"HEADING2A", 11530, 258, Log_HEADING2A},
    {"GPHDT2", 1044, 258, Log_GPHDT2},
};

// GPTRA is a single row, while the ALIGN logs come in pairs with suffixes B and A. XYZ and ENU
// versions sit side by side with neighbouring identifiers, 1314 and 1315 for B, 11526 and 11527
// for A, so a slip of one digit selects the other baseline log instead of failing.
const StLogCatalogRow_t kRTKHeadingOutputLogs[] = {
    {"GPTRA", 8003, 258, Log_GPTRA},
    {"ALIGNBSLNXYZB", 1314, 258, Log_ALIGNBSLNXYZB},
    {"ALIGNBSLNXYZA", 11526, 258, Log_ALIGNBSLNXYZA},
    {"ALIGNBSLNENUB", 1315, 258, Log_ALIGNBSLNENUB},
    {"ALIGNBSLNENUA", 11527, 258, Log_ALIGNBSLNENUA},
    {"ALIGNDOPB", 1332, 258, Log_ALIGNDOPB},
    {"ALIGNDOPA", 11528, 258, Log_ALIGNDOPA},
};

// One log in three forms, each with its own formatter. The identifiers 283, 11449 and 11450 are
// unrelated to those of the RANGE rows in kLogRawBBLogs, and the flags differ too: 258 here
// against 260 there.
const StLogCatalogRow_t kRTCMDecoderMgrLogs[] = {
    {"BASERANGEB", 283, 258, Log_BASERANGEB},
    {"BASERANGEA", 11449, 258, Log_BASERANGEA},
    {"BASERANGE", 11450, 258, Log_BASERANGE},
};

// From GNGGA to VTG the formatter is named after the sentence type alone, because some serve
// several logs. Log_GGA also stands behind GPGGA, BDSGGA, GPSGGA, GLOGGA and GALGGA in other
// tables, and Log_RMC behind GPRMC, so a change to either formatter affects all of those names.
// The identifiers 4158 to 4175 form one unbroken run scattered over several tables: GNGGA has
// 4161, but 4160 is GPSGGA and 4166 is GNGSV. A gap seen in this table is therefore not a free
// number.
const StLogCatalogRow_t kLogBestStaInfoLogs[] = {
    {"BESTPOSB", 42, 260, Log_BESTPOSB},
    {"BESTPOSA", 11453, 260, Log_BESTPOSA},
    {"BESTVELB", 99, 260, Log_BESTVELB},
    {"BESTVELA", 11455, 260, Log_BESTVELA},
    {"BESTPOS1B", 2060, 260, Log_BESTPOS1B},
    {"BESTPOS1A", 11493, 260, Log_BESTPOS1A},
    {"BESTVEL1B", 2061, 260, Log_BESTVEL1B},
    {"BESTVEL1A", 11494, 260, Log_BESTVEL1A},
    {"BESTXYZB", 241, 260, Log_BESTXYZB},
    {"BESTXYZA", 11457, 260, Log_BESTXYZA},
    {"ODOCODEB", 1070, 260, Log_ODOCODEB},
    {"GNGGA", 4161, 260, Log_GGA},
    {"GPGLL", 4172, 260, Log_GLL},
    {"GPZDA", 4170, 260, Log_ZDA},
    {"GNGSA", 4164, 260, Log_GSA},
    {"GNRMC", 4168, 260, Log_RMC},
    {"GPGST", 4165, 260, Log_GST},
    {"GPVTG", 4169, 260, Log_VTG},
    {"NAVPOS", 8004, 260, Log_NAVPOS},
    {"GPNTR", 8002, 260, Log_GPNTR},
    {"PGRMV", 8005, 260, Log_PGRMV},
    {"GPDHV", 4175, 260, Log_DHV},
    {"PRU", 8007, 260, Log_PRU},
    {"VEL", 8008, 260, Log_VEL},
    {"DRU", 8009, 260, Log_DRU},
    {"POS", 8010, 260, Log_POS},
    {"GPN", 8011, 260, Log_GPN},
};

// GPHDT and HEADINGB have near namesakes in kRTKHeadingLogs, GPHDT2 and HEADING2B. Those are
// separate logs with separate formatters and flags 258, whereas all rows here hold 260. GPHDT is
// 1045 and GPHDT2 is 1044, so the longer name has the lower number.
const StLogCatalogRow_t kLogBestHeadingLogs[] = {
    {"GPHDT", 1045, 260, Log_GPHDT},
    {"HEADINGB", 971, 260, Log_HEADINGB},
    {"HEADINGA", 11529, 260, Log_HEADINGA},
    {"GPHPR", 4173, 260, Log_GPHPR},
    {"GPROT", 4171, 260, Log_GPROT},
    {"NEWSTARB", 2107, 260, Log_NEWSTARB},
    {"NEWSTARA", 11551, 260, Log_NEWSTARA},
    {"KSXT", 8006, 260, Log_KSXT},
};

// Continues the numbering of the BESTPOS1 and BESTVEL1 rows in kLogBestStaInfoLogs: 2060 and 2061
// there, 2062 and 2063 here, and likewise 11493 and 11494 followed by 11495 and 11496. Each row
// still has a formatter of its own, so a layout change made for the 1 logs has to be repeated for
// these.
const StLogCatalogRow_t kLogBestStaInfo2Logs[] = {
    {"BESTPOS2B", 2062, 260, Log_BESTPOS2B},
    {"BESTPOS2A", 11495, 260, Log_BESTPOS2A},
    {"BESTVEL2B", 2063, 260, Log_BESTVEL2B},
    {"BESTVEL2A", 11496, 260, Log_BESTVEL2A},
};

// First of four one-row tables that all point at Log_GGA. The name and identifier are what set the
// rows apart, 4159 here, then 4160, 4162 and 4163. The number left out, 4161, belongs to GNGGA in
// kLogBestStaInfoLogs.
const StLogCatalogRow_t kSingleSystemBestBd2Logs[] = {
    {"BDSGGA", 4159, 260, Log_GGA},
};

// GPSGGA is not GPGGA: the latter is 4158 and is listed in kDriveAllCalcLogs. Both run Log_GGA, so
// mixing up the two rows would show neither at compile time nor in the choice of formatter.
const StLogCatalogRow_t kSingleSystemBestGpsLogs[] = {
    {"GPSGGA", 4160, 260, Log_GGA},
};

// Kept apart from the other GGA tables so that its module can register its own row through its own
// function, at its own point in the registration order.
const StLogCatalogRow_t kSingleSystemBestGloLogs[] = {
    {"GLOGGA", 4162, 260, Log_GGA},
};

// One row is the smallest table possible, as C++ has no arrays of length zero. A module with
// nothing to register needs a count of 0 set by other means than ZOL_CATALOG.
const StLogCatalogRow_t kSingleSystemBestGaLogs[] = {
    {"GALGGA", 4163, 260, Log_GGA},
};

// FIX is listed twice, as 2001 with Log_FIXB and as 11447 with Log_FIXA, so within this table the
// name does not single out a row; the identifier does. Four rows hold flags 258, namely the two
// PSRDOP rows, PPSDebugMsg and ClkDtA, among 31 that hold 260. SATVIS and SATVIS2 are different
// logs, each in three forms, with SATVISB at 48 and SATVIS2B at 1043.
const StLogCatalogRow_t kPVTMgrLogs[] = {
    {"SATCLOCKB", 11410, 260, Log_SATCLOCKB},
    {"SATCLOCKA", 11630, 260, Log_SATCLOCKA},
    {"PSRPOSB", 47, 260, Log_PSRPOSB},
    {"PSRPOSA", 11555, 260, Log_PSRPOSA},
    {"PSRVELB", 100, 260, Log_PSRVELB},
    {"PSRVELA", 11559, 260, Log_PSRVELA},
    {"PSRDOPB", 174, 258, Log_PSRDOPB},
    {"PSRDOPA", 11553, 258, Log_PSRDOPA},
    {"TDIFPOSB", 57026, 260, Log_TDIFPOSB},
    {"TDIFPOSA", 11596, 260, Log_TDIFPOSA},
    {"TDIFVELB", 57027, 260, Log_TDIFVELB},
    {"TDIFVELA", 11597, 260, Log_TDIFVELA},
    {"TIMEB", 101, 260, Log_TIMEB},
    {"TIMEA", 11515, 260, Log_TIMEA},
    {"BDSTIMEB", 3004, 260, Log_BDSTIMEB},
    {"BDSTIMEA", 11445, 260, Log_BDSTIMEA},
    {"SATVISB", 48, 260, Log_SATVISB},
    {"SATVISA", 11497, 260, Log_SATVISA},
    {"SATVIS", 11498, 260, Log_SATVIS},
    {"SATVIS2B", 1043, 260, Log_SATVIS2B},
    {"SATVIS2A", 11598, 260, Log_SATVIS2A},
    {"SATVIS2", 11599, 260, Log_SATVIS2},
    {"BESTSATSB", 1194, 260, Log_BESTSATSB},
    {"BESTSATSA", 11600, 260, Log_BESTSATSA},
    {"BESTSATS", 11601, 260, Log_BESTSATS},
    {"GNGSV", 4166, 260, Log_GNGSV},
    {"FIX", 2001, 260, Log_FIXB},
    {"FIX", 11447, 260, Log_FIXA},
    {"TRACKSTATB", 83, 260, Log_TRACKSTATB},
    {"TRACKSTATA", 11513, 260, Log_TRACKSTATA},
    {"SETPVTCMD", 7000, 260, Log_SETPVTCMD},
    {"PVTDebugMsg", 57018, 260, Log_PVTDebugMsg},
    {"PVTRESULTB", 6000, 260, Log_PVTRESULTB},
    {"PPSDebugMsg", 57032, 258, Log_PPSDebugMsg},
    {"ClkDtA", 11581, 258, Log_ClkDtA},
};

// Mirrors only the PSRPOS, PSRVEL and PSRDOP rows of kPVTMgrLogs, including their flags: 260 for
// the first two kinds and 258 for PSRDOP2. Identifiers run on from 2057 to 2059 and from 11490 to
// 11492, directly below those of BESTPOS1 and BESTVEL1, so neither run can grow upwards.
const StLogCatalogRow_t kPVTMgr2Logs[] = {
    {"PSRPOS2B", 2057, 260, Log_PSRPOS2B},
    {"PSRPOS2A", 11490, 260, Log_PSRPOS2A},
    {"PSRVEL2B", 2058, 260, Log_PSRVEL2B},
    {"PSRVEL2A", 11491, 260, Log_PSRVEL2A},
    {"PSRDOP2B", 2059, 258, Log_PSRDOP2B},
    {"PSRDOP2A", 11492, 258, Log_PSRDOP2A},
};

// GPGGA and GPRMC reuse the formatters of GNGGA and GNRMC but are registered by another module
// under their own identifiers, 4158 and 4167. Removing Log_GGA or Log_RMC from the best-solution
// side would break these rows as well.
const StLogCatalogRow_t kDriveAllCalcLogs[] = {
    {"PVTSOLB", 1023, 260, Log_PVTSOLB},
    {"PVTSOLA", 11561, 260, Log_PVTSOLA},
    {"GPGGA", 4158, 260, Log_GGA},
    {"GPRMC", 4167, 260, Log_RMC},
};

// Rows are not sorted by identifier: EVENTMARKB (309) comes before EVENTALLB (308). Sorting them
// would look harmless but would exchange the registry indexes of the two logs.
const StLogCatalogRow_t kEventMgrLogs[] = {
    {"EVENTMARKB", 309, 258, Log_EVENTMARKB},
    {"EVENTMARKA", 11590, 258, Log_EVENTMARKA},
    {"EVENTALLB", 308, 258, Log_EVENTALLB},
    {"EVENTALLA", 11591, 258, Log_EVENTALLA},
};

// Both forms have neighbouring high identifiers, 11592 and 11593, unlike most pairs, where the B
// row has a number far from its A row. A rule that tells the form from the size of the number
// would fail here.
const StLogCatalogRow_t kBBPPSMSGMgrLogs[] = {
    {"BBPPSMSGB", 11592, 258, Log_BBPPSMSGB},
    {"BBPPSMSGA", 11593, 258, Log_BBPPSMSGA},
};

// Many names share a handler: 9 rows use Rtcm23LogHandler, 5 CmrLogHandler and 67 Rtcm3LogHandler,
// so the handler alone does not say which message is meant. Do not compute identifiers from the
// number in the name. RTCM1071 to RTCM1077 map to 1472 to 1478 and RTCM1081 goes straight on at
// 1479, yet RTCM1121 jumps to 1592. IGMAS29 to IGMAS36 equal their own number, but IGMAS37 is 38,
// since 37 is VERSIONB. RTCM1020B has a handler of its own, unlike RTCM1020.
const StLogCatalogRow_t kNRTCMEncoderMgrLogs[] = {
    {"RTCM1", 396, 260, Rtcm23LogHandler},
    {"RTCM3", 402, 260, Rtcm23LogHandler},
    {"RTCM9", 403, 260, Rtcm23LogHandler},
    {"RTCM31", 868, 260, Rtcm23LogHandler},
    {"RTCM32", 878, 260, Rtcm23LogHandler},
    {"RTCM34", 404, 260, Rtcm23LogHandler},
    {"RTCM41", 879, 260, Rtcm23LogHandler},
    {"RTCM42", 880, 260, Rtcm23LogHandler},
    {"RTCM1819", 399, 260, Rtcm23LogHandler},
    {"CMRREF", 105, 260, CmrLogHandler},
    {"CMRDESC", 310, 260, CmrLogHandler},
    {"CMRBD2OBS", 2011, 260, CmrLogHandler},
    {"CMROBS", 103, 260, CmrLogHandler},
    {"CMRGLOOBS", 882, 260, CmrLogHandler},
    {"RTCMV32", 60000, 260, Rtcmv32LogHandler},
    {"RTCM1104", 2104, 260, Rtcm3LogHandler},
    {"RTCM1001", 784, 260, Rtcm3LogHandler},
    {"RTCM1002", 785, 260, Rtcm3LogHandler},
    {"RTCM1003", 786, 260, Rtcm3LogHandler},
    {"RTCM1004", 787, 260, Rtcm3LogHandler},
    {"RTCM1005", 788, 260, Rtcm3LogHandler},
    {"RTCM1006", 789, 260, Rtcm3LogHandler},
    {"RTCM1007", 790, 260, Rtcm3LogHandler},
    {"RTCM1008", 854, 260, Rtcm3LogHandler},
    {"RTCM1009", 791, 260, Rtcm3LogHandler},
    {"RTCM1010", 793, 260, Rtcm3LogHandler},
    {"RTCM1011", 899, 260, Rtcm3LogHandler},
    {"RTCM1012", 900, 260, Rtcm3LogHandler},
    {"RTCM1013", 2043, 260, Rtcm3LogHandler},
    {"RTCM1019", 901, 260, Rtcm3LogHandler},
    {"RTCM1020", 902, 260, Rtcm3LogHandler},
    {"RTCM1020B", 11610, 260, Rtcm1020bLogHandler},
    {"RTCM63", 63, 260, Rtcm3LogHandler},
    {"RTCM1033", 998, 260, Rtcm3LogHandler},
    {"RTCM1042", 2044, 260, Rtcm3LogHandler},
    {"RTCM1044", 2064, 260, Rtcm3LogHandler},
    {"RTCM1045", 2045, 260, Rtcm3LogHandler},
    {"RTCM1046", 2065, 260, Rtcm3LogHandler},
    {"RTCM4011", 4011, 260, Rtcm3LogHandler},
    {"RTCM1071", 1472, 260, Rtcm3LogHandler},
    {"RTCM1072", 1473, 260, Rtcm3LogHandler},
    {"RTCM1073", 1474, 260, Rtcm3LogHandler},
    {"RTCM1074", 1475, 260, Rtcm3LogHandler},
    {"RTCM1075", 1476, 260, Rtcm3LogHandler},
    {"RTCM1076", 1477, 260, Rtcm3LogHandler},
    {"RTCM1077", 1478, 260, Rtcm3LogHandler},
    {"RTCM1081", 1479, 260, Rtcm3LogHandler},
    {"RTCM1082", 1480, 260, Rtcm3LogHandler},
    {"RTCM1083", 1481, 260, Rtcm3LogHandler},
    {"RTCM1084", 1482, 260, Rtcm3LogHandler},
    {"RTCM1085", 1483, 260, Rtcm3LogHandler},
    {"RTCM1086", 1484, 260, Rtcm3LogHandler},
    {"RTCM1087", 1485, 260, Rtcm3LogHandler},
    {"RTCM1091", 1486, 260, Rtcm3LogHandler},
    {"RTCM1092", 1487, 260, Rtcm3LogHandler},
    {"RTCM1093", 1488, 260, Rtcm3LogHandler},
    {"RTCM1094", 1489, 260, Rtcm3LogHandler},
    {"RTCM1095", 1490, 260, Rtcm3LogHandler},
    {"RTCM1096", 1491, 260, Rtcm3LogHandler},
    {"RTCM1097", 1492, 260, Rtcm3LogHandler},
    {"RTCM1111", 1493, 260, Rtcm3LogHandler},
    {"RTCM1112", 1494, 260, Rtcm3LogHandler},
    {"RTCM1113", 1495, 260, Rtcm3LogHandler},
    {"RTCM1114", 1496, 260, Rtcm3LogHandler},
    {"RTCM1115", 1497, 260, Rtcm3LogHandler},
    {"RTCM1116", 1498, 260, Rtcm3LogHandler},
    {"RTCM1117", 1499, 260, Rtcm3LogHandler},
    {"RTCM1121", 1592, 260, Rtcm3LogHandler},
    {"RTCM1122", 1593, 260, Rtcm3LogHandler},
    {"RTCM1123", 1594, 260, Rtcm3LogHandler},
    {"RTCM1124", 1595, 260, Rtcm3LogHandler},
    {"RTCM1125", 1596, 260, Rtcm3LogHandler},
    {"RTCM1126", 1597, 260, Rtcm3LogHandler},
    {"RTCM1127", 1598, 260, Rtcm3LogHandler},
    {"IGMAS29", 29, 260, Rtcm3LogHandler},
    {"IGMAS30", 30, 260, Rtcm3LogHandler},
    {"IGMAS31", 31, 260, Rtcm3LogHandler},
    {"IGMAS32", 32, 260, Rtcm3LogHandler},
    {"IGMAS33", 33, 260, Rtcm3LogHandler},
    {"IGMAS34", 34, 260, Rtcm3LogHandler},
    {"IGMAS35", 35, 260, Rtcm3LogHandler},
    {"IGMAS36", 36, 260, Rtcm3LogHandler},
    {"IGMAS37", 38, 260, Rtcm3LogHandler},
};

// MATCHEDRESULTB has a B form only; the other logs have at least two forms. MATCHEDSOLUTIONB
// (2020) and MATCHEDRESULTB (2022) surround FASTSOLUTIONB (2021) of kRTKFastLogs, whose flags are
// 260 rather than the 258 used here.
const StLogCatalogRow_t kRTKMatchedLogs[] = {
    {"MATCHEDPOSB", 96, 258, Log_MATCHEDPOSB},
    {"MATCHEDPOSA", 11537, 258, Log_MATCHEDPOSA},
    {"RTKDATAB", 215, 258, Log_RTKDATAB},
    {"RTKDATAA", 11473, 258, Log_RTKDATAA},
    {"RTKDATA", 11474, 258, Log_RTKDATA},
    {"BSLNXYZB", 686, 258, Log_BSLNXYZB},
    {"BSLNXYZA", 11524, 258, Log_BSLNXYZA},
    {"MATCHEDRESULTB", 2022, 258, Log_MATCHEDRESULTB},
    {"MATCHEDSOLUTIONB", 2020, 258, Log_MATCHEDSOLUTIONB},
    {"MATCHEDSOLUTIONA", 11541, 258, Log_MATCHEDSOLUTIONA},
};

// Other diagnostic rows stay with their modules, such as BBDebugMsg (57017) in kMgrLogInfoLogs and
// PVTDebugMsg (57018) in kPVTMgrLogs. Adding one here instead would register it at a different
// point and so shift indexes.
const StLogCatalogRow_t kDebugLogInfoLogs[] = {
    {"DebugInfo", 57028, 258, Log_DebugInfo},
};

} // namespace

// Pairs a table with its row count, so the count follows whenever a row is added or removed: for
// kMgrLogInfoLogs, the size of 8 rows divided by the size of one gives 8. The argument has to be
// the array itself. A pointer is smaller than a row, so the division would yield 0 and the
// catalogue would appear empty. The braces fill StLogCatalog_t by position, pointer first and
// count second, which ties the macro to the order of those fields.
#define ZOL_CATALOG(v) {v, static_cast<int>(sizeof(v) / sizeof(v[0]))}

// The tables have internal linkage, so these functions are the way other files reach them. Each
// returns a small pair by value whose pointer leads to a constant array with static storage; it
// stays valid for the whole run and must not be freed or written through.
StLogCatalog_t LogCatalog_MgrLogInfo() { return ZOL_CATALOG(kMgrLogInfoLogs); }
StLogCatalog_t LogCatalog_LogRawBB() { return ZOL_CATALOG(kLogRawBBLogs); }
StLogCatalog_t LogCatalog_LogTriggerEphem() { return ZOL_CATALOG(kLogTriggerEphemLogs); }
StLogCatalog_t LogCatalog_LogTriggerTimer() { return ZOL_CATALOG(kLogTriggerTimerLogs); }
StLogCatalog_t LogCatalog_RTKMatchedHOutput() { return ZOL_CATALOG(kRTKMatchedHOutputLogs); }
StLogCatalog_t LogCatalog_RTKFast() { return ZOL_CATALOG(kRTKFastLogs); }
// Counts 5 rows, the two AHGH rows included, so a caller that registers iCount rows reserves
// places for them too.
StLogCatalog_t LogCatalog_RTKHeading() { return ZOL_CATALOG(kRTKHeadingLogs); }
StLogCatalog_t LogCatalog_RTKHeadingOutput() { return ZOL_CATALOG(kRTKHeadingOutputLogs); }
StLogCatalog_t LogCatalog_RTCMDecoderMgr() { return ZOL_CATALOG(kRTCMDecoderMgrLogs); }
StLogCatalog_t LogCatalog_LogBestStaInfo() { return ZOL_CATALOG(kLogBestStaInfoLogs); }
StLogCatalog_t LogCatalog_LogBestHeading() { return ZOL_CATALOG(kLogBestHeadingLogs); }
StLogCatalog_t LogCatalog_LogBestStaInfo2() { return ZOL_CATALOG(kLogBestStaInfo2Logs); }
// Yields a count of 1, like the three functions after it. Callers can use the same loop as for the
// long tables.
StLogCatalog_t LogCatalog_SingleSystemBestBD2() { return ZOL_CATALOG(kSingleSystemBestBd2Logs); }
StLogCatalog_t LogCatalog_SingleSystemBestGPS() { return ZOL_CATALOG(kSingleSystemBestGpsLogs); }
StLogCatalog_t LogCatalog_SingleSystemBestGLO() { return ZOL_CATALOG(kSingleSystemBestGloLogs); }
StLogCatalog_t LogCatalog_SingleSystemBestGA() { return ZOL_CATALOG(kSingleSystemBestGaLogs); }
StLogCatalog_t LogCatalog_PVTMgr() { return ZOL_CATALOG(kPVTMgrLogs); }
// Independent of LogCatalog_PVTMgr: its 6 rows are not part of the 35 returned there, so
// registering one set does not bring in the other.
StLogCatalog_t LogCatalog_PVTMgr2() { return ZOL_CATALOG(kPVTMgr2Logs); }
StLogCatalog_t LogCatalog_DriveAllCalc() { return ZOL_CATALOG(kDriveAllCalcLogs); }
StLogCatalog_t LogCatalog_EventMgr() { return ZOL_CATALOG(kEventMgrLogs); }
StLogCatalog_t LogCatalog_BBPPSMSGMgr() { return ZOL_CATALOG(kBBPPSMSGMgrLogs); }
// Hands out 83 rows but only five distinct handlers, so a caller must keep name and identifier
// with the handler when it copies a row.
StLogCatalog_t LogCatalog_NRTCMEncoderMgr() { return ZOL_CATALOG(kNRTCMEncoderMgrLogs); }
StLogCatalog_t LogCatalog_RTKMatched() { return ZOL_CATALOG(kRTKMatchedLogs); }
StLogCatalog_t LogCatalog_DebugLogInfo() { return ZOL_CATALOG(kDebugLogInfoLogs); }
