// A small RINEX 3 navigation-file reader for tests: records as raw lines and
// numbers, and their conversion into the store's ephemeris records.
#ifndef GNSS_TESTS_RINEXNAV_H
#define GNSS_TESTS_RINEXNAV_H

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ephem/EphemRecords.h"

namespace rinexnav
{
constexpr int kLeapSeconds2024 = 18;  // GPS - UTC since 2017

struct Record
{
    char cSys = 0;
    int iPrn = 0;
    int iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0;
    double dSecond = 0.0;
    // Three numbers from the epoch line, then four per continuation line, so index 3 starts the
    // second line. A full record holds 3 + 7 * 4 = 31 numbers, or 3 + 3 * 4 = 15 with four lines.
    // The conversions below index this directly and need the full count.
    std::vector<double> adVal;       // the numbers in file order
    std::vector<std::string> lines;  // raw text, for writing single-record files
};

struct File
{
    std::vector<std::string> header;  // up to and including END OF HEADER
    std::vector<Record> records;
};

// Reads one 19-column field. A blank or absent field gives 0, which keeps later numbers at their
// fixed index.
inline double ParseField(const std::string& line, size_t pos)
{
    if (line.size() <= pos)
    {
        return 0.0;
    }
    std::string f = line.substr(pos, 19);
    for (char& c : f)
    {
        // strtod does not take the Fortran exponent letter, so 1.5D-04 is read as 1.5E-04.
        if (c == 'D' || c == 'd')
        {
            c = 'E';
        }
    }
    return std::strtod(f.c_str(), nullptr);
}

inline int LinesPerRecord(char cSys)
{
    return (cSys == 'R' || cSys == 'S') ? 4 : 8;
}

// Copies the header up to its end label, then collects records. It appends to out without clearing
// it, and returns true once the file opens, even if no record is found.
inline bool Read(const std::string& path, File& out)
{
    std::ifstream in(path);
    if (!in)
    {
        return false;
    }
    std::string line;
    bool bHeader = true;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (bHeader)
        {
            out.header.push_back(line);
            if (line.find("END OF HEADER") != std::string::npos)
            {
                bHeader = false;
            }
            continue;
        }
        // A record's first line starts with the system letter and needs 23 columns for the epoch;
        // continuation lines start with a blank.
        if (line.size() < 23 || line[0] == ' ')
        {
            continue;
        }
        Record r;
        r.cSys = line[0];
        r.iPrn = std::atoi(line.substr(1, 2).c_str());
        r.iYear = std::atoi(line.substr(4, 4).c_str());
        r.iMonth = std::atoi(line.substr(9, 2).c_str());
        r.iDay = std::atoi(line.substr(12, 2).c_str());
        r.iHour = std::atoi(line.substr(15, 2).c_str());
        r.iMinute = std::atoi(line.substr(18, 2).c_str());
        r.dSecond = std::atof(line.substr(21, 2).c_str());
        r.lines.push_back(line);
        for (int k = 0; k < 3; ++k)
        {
            // Numbers start at column 23 on the epoch line, after the satellite and time, but at
            // column 4 on continuation lines.
            r.adVal.push_back(ParseField(line, 23 + 19 * k));
        }
        const int n = LinesPerRecord(r.cSys);
        // The count is tested before getline, so the first line of the next record is not
        // consumed.
        for (int l = 1; l < n && std::getline(in, line); ++l)
        {
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            r.lines.push_back(line);
            for (int k = 0; k < 4; ++k)
            {
                r.adVal.push_back(ParseField(line, 4 + 19 * k));
            }
        }
        out.records.push_back(r);
    }
    return true;
}

// Days from 1980-01-06 to a civil date.
inline long DaysFromGpsEpoch(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1980-01-06: era 4, year 379 of the era, day 311 give 584388 + 138737 - 719468 - 3657 =
    // 0.
    return era * 146097 + doe - 719468 - 3657;  // 3657 days from 1970-01-01 to 1980-01-06
}

// Week and seconds of week of a civil time (the week starts on Sunday for
// GPS, Galileo and BDS time alike).
inline void WeekSeconds(int y, int mo, int d, int h, int mi, double s, int& week, double& sow)
{
    // Day 0 is a Sunday, so whole sevens are weeks and the remainder is the weekday: 2024-01-01 is
    // day 16066, week 2295, second 86400.
    const long days = DaysFromGpsEpoch(y, mo, d);
    week = static_cast<int>(days / 7);
    sow = (days % 7) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
}

inline double EpochSow(const Record& r)
{
    int w = 0;
    double s = 0.0;
    WeekSeconds(r.iYear, r.iMonth, r.iDay, r.iHour, r.iMinute, r.dSecond, w, s);
    return s;
}

// SatIndex of a record, 0 when the store has no place for it.
inline unsigned SatIndexOf(const Record& r)
{
    // Each system has its own block of indices: G 1-32, J 33-37, R 38-61, E 75-110, C 161-223. R05
    // gives 42; a number outside its system's range gives 0.
    switch (r.cSys)
    {
    case 'G':
        return (r.iPrn >= 1 && r.iPrn <= 32) ? r.iPrn : 0;
    case 'J':
        return (r.iPrn >= 1 && r.iPrn <= 5) ? 32 + r.iPrn : 0;
    case 'R':
        return (r.iPrn >= 1 && r.iPrn <= 24) ? 37 + r.iPrn : 0;
    case 'E':
        return (r.iPrn >= 1 && r.iPrn <= 36) ? 74 + r.iPrn : 0;
    case 'C':
        return (r.iPrn >= 1 && r.iPrn <= 63) ? 160 + r.iPrn : 0;
    default:
        return 0;
    }
}

inline StGpsEphem_t ToGps(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StGpsEphem_t e{};
    e.uSatIndex = SatIndexOf(r);
    e.dTow = v[27];
    e.uHealth = static_cast<uint32_t>(v[24]);
    // The file carries one IODE, which fills both fields of the store's record.
    e.uIode1 = e.uIode2 = static_cast<uint32_t>(v[3]);
    e.uWeek = e.uZWeek = static_cast<uint32_t>(v[21]);
    e.dToe = v[11];
    // The file gives the square root of the semi-major axis; this record holds the axis itself.
    e.dA = v[10] * v[10];
    e.dDeltaN = v[5];
    e.dM0 = v[6];
    e.dEcc = v[8];
    e.dOmega = v[17];
    e.dCuc = v[7];
    e.dCus = v[9];
    e.dCrc = v[16];
    e.dCrs = v[4];
    e.dCic = v[12];
    e.dCis = v[14];
    e.dI0 = v[15];
    e.dIdot = v[19];
    e.dOmega0 = v[13];
    e.dOmegaDot = v[18];
    e.uIodc = static_cast<uint32_t>(v[26]);
    e.dToc = EpochSow(r);
    e.dTgd = v[25];
    e.dAf0 = v[0];
    e.dAf1 = v[1];
    e.dAf2 = v[2];
    return e;
}

inline StBdsEphem_t ToBds(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StBdsEphem_t e{};
    e.uSatIndex = SatIndexOf(r);
    e.dTow = v[27];
    e.uHealth = static_cast<uint32_t>(v[24]);
    e.uIode1 = e.uIode2 = static_cast<uint32_t>(v[3]);
    // BDS week 0 is GPS week 1356, so the stored week counts from the GPS epoch.
    e.uWeek = e.uZWeek = static_cast<uint32_t>(v[21]) + 1356;
    e.dToe = v[11];
    e.dA = v[10] * v[10];
    e.dDeltaN = v[5];
    e.dM0 = v[6];
    e.dEcc = v[8];
    e.dOmega = v[17];
    e.dCuc = v[7];
    e.dCus = v[9];
    e.dCrc = v[16];
    e.dCrs = v[4];
    e.dCic = v[12];
    e.dCis = v[14];
    e.dI0 = v[15];
    e.dIdot = v[19];
    e.dOmega0 = v[13];
    e.dOmegaDot = v[18];
    // Index 26 holds the second group delay for BDS, so the clock issue comes from 28, unlike in
    // ToGps.
    e.uIodc = static_cast<uint32_t>(v[28]);
    e.dToc = EpochSow(r);  // the epoch is in BDS time
    e.dTgd1 = v[25];
    e.dTgd2 = v[26];
    e.dA0 = v[0];
    e.dA1 = v[1];
    e.dA2 = v[2];
    return e;
}

// Galileo data sources: bit 0 I/NAV E1-B, bit 1 F/NAV E5a-I, bit 2 I/NAV E5b-I.
inline bool IsInav(const Record& r)
{
    const unsigned src = static_cast<unsigned>(r.adVal[20]);
    // Mask 5 picks bits 0 and 2: source 517 has both and is I/NAV, while 258 has neither and is
    // not.
    return (src & 5u) != 0;
}

inline StGalEphem_t ToGal(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StGalEphem_t e{};
    e.uSatIndex = SatIndexOf(r);
    // One number packs a validity bit and two health bits per signal: 455 sets all three for E1-B
    // and for E5b, and none for E5a.
    const unsigned health = static_cast<unsigned>(v[24]);
    e.ucE1bDvs = health & 1u;
    e.ucE1bHealth = (health >> 1) & 3u;
    e.ucE5aDvs = (health >> 3) & 1u;
    e.ucE5aHealth = (health >> 4) & 3u;
    e.ucE5bDvs = (health >> 6) & 1u;
    e.ucE5bHealth = (health >> 7) & 3u;
    e.ucSisa = static_cast<uint8_t>(v[23]);
    e.uIodNav = static_cast<uint32_t>(v[3]);
    e.uToe = static_cast<uint32_t>(v[11]);
    // Kept as the square root here, unlike in the GPS and BDS records.
    e.dSqrtA = v[10];
    e.dDeltaN = v[5];
    e.dM0 = v[6];
    e.dEcc = v[8];
    e.dOmega = v[17];
    e.dCuc = v[7];
    e.dCus = v[9];
    e.dCrc = v[16];
    e.dCrs = v[4];
    e.dCic = v[12];
    e.dCis = v[14];
    e.dI0 = v[15];
    e.dIdot = v[19];
    e.dOmega0 = v[13];
    e.dOmegaDot = v[18];
    const uint32_t toc = static_cast<uint32_t>(EpochSow(r));
    // A record carries the clock of one message type. The other set stays zero with its received
    // flag at 0.
    if (IsInav(r))
    {
        e.uInavReceived = 1;
        e.uInavToc = toc;
        e.dInavAf0 = v[0];
        e.dInavAf1 = v[1];
        e.dInavAf2 = v[2];
    }
    else
    {
        e.uFnavReceived = 1;
        e.uFnavToc = toc;
        e.dFnavAf0 = v[0];
        e.dFnavAf1 = v[1];
        e.dFnavAf2 = v[2];
    }
    e.dBgdE1E5a = v[25];
    e.dBgdE1E5b = v[26];
    e.uWeek = static_cast<uint32_t>(v[21]);
    return e;
}

inline StGloEphem_t ToGlo(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StGloEphem_t e{};
    e.usSatIndex = static_cast<uint16_t>(SatIndexOf(r));
    // Channels start at -7, so the offset keeps the unsigned field from wrapping: -7 becomes 0.
    e.usFreqChan = static_cast<uint16_t>(static_cast<int>(v[10]) + 7);
    int week = 0;
    double sow = 0.0;
    // The GLONASS epoch is in UTC; adding the leap seconds gives GPS time, so 00:15:00 on a Sunday
    // becomes second 918.
    WeekSeconds(r.iYear, r.iMonth, r.iDay, r.iHour, r.iMinute, r.dSecond + kLeapSeconds2024, week, sow);
    e.usEphWeek = static_cast<uint16_t>(week);
    e.uEphTimeMs = static_cast<uint32_t>(std::lround(sow * 1000.0));
    const double todUtc = r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
    // Number of the 15-minute interval in the Moscow day, UTC + 3 h: 00:15 UTC gives (900 + 10800)
    // / 900 = 13.
    e.uIssue = static_cast<uint32_t>(std::fmod(todUtc + 10800.0, 86400.0) / 900.0);
    e.uHealth = static_cast<uint32_t>(v[6]);
    // The file has kilometres; position, velocity and acceleration are stored in metres.
    e.dPosX = v[3] * 1e3;
    e.dPosY = v[7] * 1e3;
    e.dPosZ = v[11] * 1e3;
    e.dVelX = v[4] * 1e3;
    e.dVelY = v[8] * 1e3;
    e.dVelZ = v[12] * 1e3;
    e.dAccX = v[5] * 1e3;
    e.dAccY = v[9] * 1e3;
    e.dAccZ = v[13] * 1e3;
    // RINEX gives the clock bias as -TauN, so the sign is turned back.
    e.dTauN = -v[0];
    e.dGamma = v[1];
    // Reduces seconds of week to seconds of day: 172830 becomes 30.
    e.uTk = static_cast<uint32_t>(std::fmod(v[2], 86400.0));
    e.uAge = static_cast<uint32_t>(v[14]);
    return e;
}
}  // namespace rinexnav

#endif
