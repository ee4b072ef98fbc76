// Which times a set of navigation records can serve: a record serves the
// span around its reference time that the ephemeris store computes it over
// (GPS, QZSS and BDS 3 h, Galileo 6 h, GLONASS 1 h each way). A replay or an
// offline tool with navigation data of another date serves no epoch of its
// recording, and says so rather than computing nothing in silence.
#ifndef GNSS_RINEX_NAVCOVERAGE_H
#define GNSS_RINEX_NAVCOVERAGE_H

#include <map>
#include <string>
#include <vector>

#include "gnss/rinex/RinexNav.h"

namespace rinex {

class NavCoverage {
public:
    // leap: GPS-UTC seconds (for the GLONASS reference times).
    void Add(const NavRecord& r, int leap);
    void AddBds3(const NavRecord& r);

    bool Empty() const { return m_mRef.empty(); }
    // Whether a record of any satellite serves t (GPS seconds since the GPS
    // epoch).
    bool Covers(double t) const;
    // Whether a record of the satellite (SatIndex) serves t.
    bool CoversSat(unsigned sat, double t) const;
    // The earliest and latest reference time of the records.
    double FirstRef() const { return m_dFirst; }
    double LastRef() const { return m_dLast; }

private:
    void AddRef(unsigned sat, double ref, double span);

    // Per SatIndex: reference time and span of each record.
    std::map<unsigned, std::vector<std::pair<double, double>>> m_mRef;
    std::vector<std::pair<double, double>> m_aAll;   // merged spans, in order
    double m_dFirst = 0.0, m_dLast = 0.0;
};

// The span (s) a record of the system serves each way of its reference time.
double RecordSpan_s(char sys);

// GPS seconds since the GPS epoch as "YYYY-MM-DD hh:mm:ss" (GPS time).
std::string GpsDateTimeText(double t);

// Epochs of a recording against a coverage, for one line about them.
class EpochCoverage {
public:
    void Add(double t, bool covered);
    long Epochs() const { return m_lEpochs; }
    long Uncovered() const { return m_lUncovered; }
    double First() const { return m_dFirst; }
    double Last() const { return m_dLast; }
    // The stretches without ephemerides, "A to B" each (the first few).
    std::string Gaps() const;

private:
    long m_lEpochs = 0, m_lUncovered = 0;
    double m_dFirst = 0.0, m_dLast = 0.0;
    bool m_bInGap = false;
    std::vector<std::pair<double, double>> m_aGap;
};

}  // namespace rinex

#endif
