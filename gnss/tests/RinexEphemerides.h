// Navigation records of a RINEX file for the tests: the records as the RINEX
// reader gives them, with their text (for writing single-record files), and
// their conversion into the store's ephemeris records as the tests expect it.
#ifndef GNSS_TESTS_RINEXEPHEMERIDES_H
#define GNSS_TESTS_RINEXEPHEMERIDES_H

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "ephem/EphemRecords.h"
#include "rinex/RinexNav.h"

namespace rinexnav
{
constexpr int kLeapSeconds2024 = 18;  // GPS - UTC since 2017

struct Record : rinex::NavRecord
{
    std::vector<std::string> lines;  // raw text, for writing single-record files
};

struct File
{
    std::vector<std::string> header;  // up to and including END OF HEADER
    std::vector<Record> records;
    rinex::NavData params;            // the header's ionosphere, UTC and leap seconds (no records)
};

// Reads a navigation file through the RINEX reader; false when it cannot be
// read. Each record keeps the lines it was read from.
inline bool Read(const std::string& path, File& out)
{
    rinex::NavData nav;
    if (!rinex::ReadNavFile(path, nav, nullptr))
    {
        return false;
    }
    std::vector<std::string> text;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        text.push_back(line);
    }
    for (const std::string& line : text)
    {
        out.header.push_back(line);
        if (rinex::Label(line) == "END OF HEADER")
        {
            break;
        }
    }
    for (size_t i = 0; i < nav.aRecord.size(); ++i)
    {
        Record r;
        static_cast<rinex::NavRecord&>(r) = std::move(nav.aRecord[i]);
        // A record's text: its first line and the continuation lines after it.
        const size_t first = static_cast<size_t>(r.iLine) - 1;
        size_t end = first + 1;
        while (end < text.size() && !text[end].empty() && text[end][0] == ' ')
        {
            ++end;
        }
        r.lines.assign(text.begin() + static_cast<long>(first), text.begin() + static_cast<long>(end));
        out.records.push_back(std::move(r));
    }
    nav.aRecord.clear();
    out.params = std::move(nav);
    return true;
}

// Week and seconds of week of a civil time (the week starts on Sunday for
// GPS, Galileo and BDS time alike).
inline void WeekSeconds(int y, int mo, int d, int h, int mi, double s, int& week, double& sow)
{
    const long days = rinex::DaysFromGpsEpoch(y, mo, d);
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
inline unsigned SatIndexOf(const Record& r) { return rinex::SatIndexOf(r.cSys, r.iPrn); }

inline StGpsEphem_t ToGps(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StGpsEphem_t e{};
    e.uSatIndex = SatIndexOf(r);
    e.dTow = v[27];
    e.uHealth = static_cast<uint32_t>(v[24]);
    e.uIode1 = e.uIode2 = static_cast<uint32_t>(v[3]);
    e.uWeek = e.uZWeek = static_cast<uint32_t>(v[21]);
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
    return (src & 5u) != 0;
}

inline StGalEphem_t ToGal(const Record& r)
{
    const std::vector<double>& v = r.adVal;
    StGalEphem_t e{};
    e.uSatIndex = SatIndexOf(r);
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
    e.usFreqChan = static_cast<uint16_t>(static_cast<int>(v[10]) + 7);
    int week = 0;
    double sow = 0.0;
    WeekSeconds(r.iYear, r.iMonth, r.iDay, r.iHour, r.iMinute, r.dSecond + kLeapSeconds2024, week, sow);
    e.usEphWeek = static_cast<uint16_t>(week);
    e.uEphTimeMs = static_cast<uint32_t>(std::lround(sow * 1000.0));
    const double todUtc = r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
    e.uIssue = static_cast<uint32_t>(std::fmod(todUtc + 10800.0, 86400.0) / 900.0);
    e.uHealth = static_cast<uint32_t>(v[6]);
    e.dPosX = v[3] * 1e3;
    e.dPosY = v[7] * 1e3;
    e.dPosZ = v[11] * 1e3;
    e.dVelX = v[4] * 1e3;
    e.dVelY = v[8] * 1e3;
    e.dVelZ = v[12] * 1e3;
    e.dAccX = v[5] * 1e3;
    e.dAccY = v[9] * 1e3;
    e.dAccZ = v[13] * 1e3;
    e.dTauN = -v[0];
    e.dGamma = v[1];
    e.uTk = static_cast<uint32_t>(std::fmod(v[2], 86400.0));
    e.uAge = static_cast<uint32_t>(v[14]);
    return e;
}
}  // namespace rinexnav

#endif
