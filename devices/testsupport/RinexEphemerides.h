// Navigation records of a RINEX file for the tests: the records as the RINEX
// reader gives them, with their text (for writing single-record files), and
// their conversion into the store's ephemeris records as the tests expect it.
#ifndef GNSS_TESTS_RINEXEPHEMERIDES_H
#define GNSS_TESTS_RINEXEPHEMERIDES_H

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/ephem/EphemRecords.h"
#include "gnss/rinex/RinexNav.h"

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
// read (the reader's lines, the reason among them, go to `report`). Each
// record keeps the lines it was read from.
inline bool Read(const std::string& path, File& out, const rinex::Report& report = nullptr)
{
    rinex::NavData nav;
    if (!rinex::ReadNavFile(path, nav, report))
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

// The conversions are the reader's; the tests hold the records as they were
// first written for them: the health word as broadcast, no URA variance, a
// Galileo record of no stated source taken for F/NAV, GLONASS times on the
// leap seconds since 2017 and no day number.
inline StGpsEphem_t ToGps(const Record& r)
{
    StGpsEphem_t e{};
    rinex::ToGpsEphem(r, e);
    e.uHealth = static_cast<uint32_t>(r.adVal[24]);
    e.dUraVar = 0.0;
    return e;
}

inline StBdsEphem_t ToBds(const Record& r)
{
    // A record cut after the transmission time has no IODC: it reads as 0.
    rinex::NavRecord full = r;
    if (full.adVal.size() < 29)
    {
        full.adVal.resize(29, 0.0);
    }
    StBdsEphem_t e{};
    rinex::ToBdsEphem(full, e);
    e.dUraVar = 0.0;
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
    StGalEphem_t e{};
    rinex::ToGalEphem(r, e);
    if (!IsInav(r) && e.uInavReceived != 0)
    {
        e.uFnavReceived = 1;
        e.uFnavToc = e.uInavToc;
        e.dFnavAf0 = e.dInavAf0;
        e.dFnavAf1 = e.dInavAf1;
        e.dFnavAf2 = e.dInavAf2;
        e.uInavReceived = 0;
        e.uInavToc = 0;
        e.dInavAf0 = e.dInavAf1 = e.dInavAf2 = 0.0;
    }
    return e;
}

inline StGloEphem_t ToGlo(const Record& r)
{
    StGloEphem_t e{};
    rinex::ToGloEphem(r, kLeapSeconds2024, e);
    e.usNt = 0;
    return e;
}
}  // namespace rinexnav

#endif
