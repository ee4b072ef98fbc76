// Reader of RINEX 2.11 (GPS .n, GLONASS .g), 3.x and 4.x navigation files (of
// 4.x the ephemerides of the legacy messages and the BDS-3 B-CNAV1/B-CNAV2
// ones), and the
// conversion of their records into the receiver's ephemeris records.
//
// Problems (unreadable file, cut or garbled header, cut record, unknown
// system, unreadable number) are reported through the callback; readable
// records are kept, the rest is skipped.
#ifndef GNSS_RINEX_RINEXNAV_H
#define GNSS_RINEX_RINEXNAV_H

#include <istream>
#include <string>
#include <vector>

#include "gnss/rinex/RinexObs.h"
#include "gnss/ephem/EphemRecords.h"

namespace rinex {

struct NavRecord {
    char cSys = 0;        // 'G', 'R', 'E', 'C', 'J'
    int iPrn = 0;
    int iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0;
    double dSecond = 0.0;
    std::vector<double> adVal;   // the numbers in file order (clock terms first)
    int iLine = 0;
    int iBds3Signal = 0;         // BDS-3 civil message: 1 B-CNAV1 (B1C), 2 B-CNAV2 (B2a); 0 legacy
};

// Ionosphere and UTC parameters of one system from the headers.
struct IonoUtc {
    bool bIono = false;
    double adAlpha[4] = {0, 0, 0, 0};
    double adBeta[4] = {0, 0, 0, 0};
    bool bUtc = false;
    double dA0 = 0.0, dA1 = 0.0;
    int iRefTime_s = 0;
    int iRefWeek = 0;
};

// The Galileo ionosphere coefficients ai0, ai1, ai2 of a RINEX 3 header.
struct GalIono {
    bool bValid = false;
    double adAi[3] = {0, 0, 0};
};

// One file's header set and where its records went. A header set belongs
// to the records of its own file: the ionosphere, UTC and leap seconds of a
// file of another date say nothing about the date of the others.
struct NavFile {
    std::string strName;
    IonoUtc stGps;
    IonoUtc stBds;
    GalIono stGal;
    int iLeapSeconds = -1;
    size_t uRecordBegin = 0, uRecordEnd = 0;   // its records in NavData::aRecord
    size_t uBds3Begin = 0, uBds3End = 0;       // and in NavData::aBds3
    // Records left out because their clock reference (the epoch line) lies
    // further from their ephemeris reference (toe and week) than a record
    // serves, and one line that says so (empty when none).
    long lClockRefFar = 0;
    std::string strClockRefFar;
};

struct NavData {
    std::vector<NavRecord> aRecord;
    std::vector<NavRecord> aBds3;   // RINEX 4 "EPH Cnn CNV1" / "CNV2" records
    // The header sets in force: those of the files read (or of those whose
    // header sets are kept, see KeepNavHeaders), a later file's set taking
    // the place of an earlier one's only where it has one (a file without
    // ionosphere lines removes none).
    IonoUtc stGps;
    IonoUtc stBds;
    GalIono stGal;
    int iLeapSeconds = -1;
    std::vector<std::pair<int, int>> aGloFreq;   // slot, frequency number (from GLONASS records)
    std::vector<NavFile> aFile;                  // in the order read
};

// Reads one navigation file and appends its content to out. False (and
// reported) when nothing could be read from it.
bool ReadNavFile(const std::string& path, NavData& out, const Report& report);
bool ReadNavStream(std::istream& in, const std::string& name, NavData& out, const Report& report);

// The header sets in force made again of the files marked in `keep` (one
// flag per NavData::aFile, in order) alone: a file of another date keeps
// its records (each judged as it is used), but its ionosphere, UTC and leap
// seconds say nothing of the recording's date.
void KeepNavHeaders(NavData& nav, const std::vector<bool>& keep);

// Seconds from a record's ephemeris reference (toe of its week) to its clock
// reference (the epoch line, in the system's time); 0 for GLONASS, whose
// epoch line is both.
double ClockRefGap_s(const NavRecord& r);

// Reference time of a record in GPS seconds since the GPS epoch (the time the
// record should be preferred around): toe for the Keplerian systems, tb for
// GLONASS. leap: GPS-UTC seconds.
double RecordGpsTime(const NavRecord& r, int leap);

// SatIndex of a record (0 when the system has no place for it).
unsigned SatIndexOf(char sys, int prn);

// Conversions; false when the record has too few numbers.
bool ToGpsEphem(const NavRecord& r, StGpsEphem_t& e);
bool ToBdsEphem(const NavRecord& r, StBdsEphem_t& e);
bool ToGloEphem(const NavRecord& r, int leap, StGloEphem_t& e);
// Galileo: I/NAV or F/NAV clock terms by the record's data source; the
// caller merges the two kinds of one issue.
bool ToGalEphem(const NavRecord& r, StGalEphem_t& e);
// BDS-3 B-CNAV1 / B-CNAV2 record of a RINEX 4 file (times in BDS time; the
// week is that of toc). False when the record has too few numbers.
bool ToBds3Ephem(const NavRecord& r, StBds3Ephem_t& e);
// Reference time (toe) of such a record in GPS seconds since the GPS epoch.
double Bds3RecordGpsTime(const NavRecord& r);

}  // namespace rinex

#endif
