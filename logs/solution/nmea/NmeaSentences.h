// NMEA position, velocity and time sentences built from one best solution:
// GGA, RMC, GLL, GSA, GST, VTG, DHV, ZDA, the distance-to-reference sentence
// GPNTR, PGRMV and the NAVPOS text sentence, with the three rules they share
// (UTC time of day from GPS time and the leap seconds, degrees as ddmm.mmmm,
// and the two-letter talker from the solution's signal masks).
//
// The builders are pure: they read a StNmeaFix_t (what the sentences use of
// a best-solution record) and the settings, and write the sentence text
// without its closing ("*HH\r\n" is added by the caller, see
// AppendNmeaSentence). Each returns the text length, or -1 when the text
// does not fit in room. Disagreeing leap-second counts go to the system log.
#ifndef ZOL_LOGS_NMEA_NMEASENTENCES_H
#define ZOL_LOGS_NMEA_NMEASENTENCES_H

#include <cstdint>

#include "common/device/Oem4Header.h"
#include "engines/pvt/solution/PvtRecords.h"

// Longest text one sentence builder writes (GSA writes up to four).
#define ZOL_NMEA_TEXT_ROOM 512


// What the sentences read of one best-solution record.
struct StNmeaFix_t {
    const OEM4_BINARY_HEADER* pstHeader; // the record's epoch header; null: none
    uint16_t usWeek;                     // of the record
    uint32_t uiMs;                       // of the record
    uint32_t uiSource;                   // 0 RTK, 1 single point or TDIF, 2 none
    StPositionStatus_t stPos;            // first position block
    StVelocityStatus_t stVel;
    StDopRecord_t stDop;
    float afEllipse[4];                  // residual RMS, semi-major, semi-minor (m), orientation (deg)
    // Velocity part of the ECEF block.
    uint32_t uiEcefVelStatus;
    uint32_t uiEcefVelType;
    double adEcefVel_mps[3];
    uint8_t ucEcefGalBdsMask;            // ECEF block byte 110
    uint8_t ucEcefGpsGloMask;            // ECEF block byte 111
};

// Talker settings (NMEATALKER).
enum ENmeaTalker_t {
    NMEATALKER_GP = 0,
    NMEATALKER_AUTO = 1,
    NMEATALKER_GB = 2,
};

// The settings the sentences read.
struct StNmeaSettings_t {
    int iLeapSeconds;         // the receiver's current count
    int iBBLeapSeconds;       // the count the baseband reports
    int iTalker;              // ENmeaTalker_t
    int iGgaVdop;             // non-zero: GGA ends with the VDOP
    double adStationXyz_m[3]; // latest base station, ECEF (GPNTR)
};

// ---- shared rules -------------------------------------------------------------

// Which leap-second rule a sentence applies.
enum ENmeaLeapRule_t {
    NmeaLeap_E = 0, // the baseband's count wins when the two differ (GGA, RMC, ZDA)
    NmeaLeap_M = 1, // the receiver's count unless below 18 (GLL, GST, GPNTR, DHV, NAVPOS)
};

// Leap seconds in force under a rule; `tag` opens the rule E log line
// ("GGA" or "RMC").
int NmeaLeapSeconds(const StNmeaSettings_t& s, int rule, const char* tag);

// UTC time of day as hhmmss.ss: direct form from the seconds of week. False
// (value -1) when the header is null or its time is not fine.
bool NmeaUtcDirect(const OEM4_BINARY_HEADER* timeHeader, uint32_t ms, int leap, double* value);

// Calendar form: time of day and date of (week, ms - leap).
struct StNmeaUtc_t {
    bool bKnown;
    double dTime; // hhmmss.ss, -1 when unknown
    int iYear;
    int iMonth;
    int iDay;
};
StNmeaUtc_t NmeaUtcCalendar(const OEM4_BINARY_HEADER* timeHeader, uint16_t week, uint32_t ms, int leap);

// Degrees as ddmm.mmmm (of the absolute value).
double NmeaDegToDdmm(double deg);

// Which table row chooses the talker.
enum ENmeaTalkerRule_t {
    NmeaTalker_Gga = 0,
    NmeaTalker_Rmc = 1, // RMC and DHV
    NmeaTalker_Gll = 2,
    NmeaTalker_Gst = 3,
    NmeaTalker_VtgZda = 4,
};

// Two-letter talker from the masks (A: Galileo/BDS, B: GPS/GLONASS/BDS).
// *none (when given) tells whether no system bit was set.
const char* NmeaTalker(int rule, uint8_t maskA, uint8_t maskB, int talkerSetting, bool* none);

// Position quality indicator of GGA (gga true) and GPNTR.
char NmeaQuality(uint32_t solStatus, uint32_t posType, bool timeKnown, bool gga);

// Decimal value of the digits that open a 4-character station identifier.
int NmeaStationNumber(const char id[4]);

// North, east and up (m) of a position block relative to an ECEF station
// position, in the station's local frame. False (all 0) when the block holds
// no computed solution or the station is not set (all coordinates below 1 m).
bool NmeaRelativeNeu(const StPositionStatus_t& p, const double stationXyz_m[3], double* north, double* east,
                     double* up);

// ---- sentences ------------------------------------------------------------------

// GGA under `name`, or under the talker + "GGA" when name is null.
int NmeaGga(const StNmeaFix_t& fix, const char* name, const StNmeaSettings_t& s, char* out, int room);

// RMC under `name` (talker + "RMC" when null). The time is known when
// timeHeader (the BestResult record's epoch header) is fine.
int NmeaRmc(const StNmeaFix_t& fix, const char* name, const OEM4_BINARY_HEADER* timeHeader,
            const StNmeaSettings_t& s, char* out, int room);

int NmeaGll(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);

// One GSA per system present, each closed with "*HH\r\n": the whole output.
int NmeaGsa(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);

int NmeaGst(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);
int NmeaVtg(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);
int NmeaDhv(const StNmeaFix_t& fix, const OEM4_BINARY_HEADER* timeHeader, const StNmeaSettings_t& s, char* out,
            int room);
int NmeaZda(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);
int NmeaNtr(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);
int NmeaPgrmv(const StNmeaFix_t& fix, char* out, int room);

// NAVPOS closed with its own ",@HH\r\n": the whole output.
int NmeaNavpos(const StNmeaFix_t& fix, const StNmeaSettings_t& s, char* out, int room);

#endif // ZOL_LOGS_NMEA_NMEASENTENCES_H
