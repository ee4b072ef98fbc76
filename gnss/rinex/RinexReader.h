// Reader of RINEX 2.10/2.11 and 3.0x observation files and of the GPS and
// Galileo records of RINEX 2 and 3 navigation files, for the offline tools. Times
// are GPS week and seconds of week; values as they stand in the file.
//
// Everything read is bounded by the line it came from: a malformed line
// gives a clear error text and no partial record.
#ifndef GNSS_RINEX_RINEXREADER_H
#define GNSS_RINEX_RINEXREADER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ephem/EphemRecords.h"

constexpr int RINEX_MAX_TYPES = 64;
constexpr int RINEX_MAX_SATS = 128;

struct RinexSatObs {
    char sys = 'G';  // G, R, E, C, J, S, I
    int prn = 0;
    double val[RINEX_MAX_TYPES] = {};  // 0 = blank
    uint8_t lli[RINEX_MAX_TYPES] = {};
};

struct RinexObsEpoch {
    int week = 0;
    double sow = 0.0;
    int flag = 0;
    int count = 0;
    RinexSatObs sat[RINEX_MAX_SATS];
};

// Calendar date and time (GPS time scale) to GPS week and seconds.
void RinexGpsTime(int year, int month, int day, int hour, int minute, double sec, int* week, double* sow);

class RinexObsReader {
public:
    RinexObsReader() = default;
    ~RinexObsReader();
    RinexObsReader(const RinexObsReader&) = delete;
    RinexObsReader& operator=(const RinexObsReader&) = delete;

    // Opens the file and reads the header; false with the reason in Error().
    bool Open(const char* path);
    // 1 an epoch, 0 end of file, -1 a bad epoch (Error() says why; reading
    // can go on with the next call).
    int Next(RinexObsEpoch& ep);
    // Column of an observation code for a system: RINEX 3 codes ("C1C")
    // or RINEX 2 types ("C1", "P2"); -1 when the file has no such column.
    int TypeIndex(char sys, const char* code) const;

    const std::string& Error() const { return m_Error; }
    double version = 0.0;
    double approxPos[3] = {0.0, 0.0, 0.0};
    bool hasApproxPos = false;
    std::string receiverType;
    // GLONASS frequency numbers by slot (1-24) from the header, when given.
    int gloFreq[25] = {};
    bool gloFreqKnown[25] = {};

private:
    bool ReadLine(std::string& line);
    bool ReadHeader();

    FILE* m_File = nullptr;
    std::string m_Error;
    long m_Line = 0;
    // RINEX 3: per system letter; RINEX 2: one list for all.
    std::vector<std::string> m_Types[128];
};

// GPS and QZSS (satellite indexes 33-37), GLONASS, Galileo (I/NAV) and BDS
// broadcast ephemerides of navigation files, all records kept.
class RinexNavReader {
public:
    // Adds the records of a file; false with the reason in Error().
    bool Read(const char* path);
    const std::vector<StGpsEphem_t>& Gps() const { return m_Gps; }
    const std::vector<StGalEphem_t>& Gal() const { return m_Gal; }
    const std::vector<StGloEphem_t>& Glo() const { return m_Glo; }
    const std::vector<StBdsEphem_t>& Bds() const { return m_Bds; }
    // GLONASS frequency number of a slot (1-24) from its records; false
    // when no record of the slot was read.
    bool GloFrequency(int slot, int* k) const;
    const std::string& Error() const { return m_Error; }
    double ionoAlpha[4] = {0, 0, 0, 0};
    double ionoBeta[4] = {0, 0, 0, 0};
    bool hasIono = false;

private:
    std::vector<StGpsEphem_t> m_Gps;
    std::vector<StGalEphem_t> m_Gal;
    std::vector<StGloEphem_t> m_Glo;
    std::vector<StBdsEphem_t> m_Bds;
    std::string m_Error;
    int m_LeapSeconds = -1;  // from the header; -1 when not given
};

#endif
