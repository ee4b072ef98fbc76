// The broadcast ephemerides rtkreplay gives its engine: the records of
// navigation files, read by the RINEX reader, as the store's records. GPS
// and QZSS (satellite indexes 33-37), GLONASS, Galileo (I/NAV) and BDS; all
// records kept, in file order.
#ifndef RTKREPLAY_NAVEPHEMERIDES_H
#define RTKREPLAY_NAVEPHEMERIDES_H

#include <string>
#include <vector>

#include "gnss/ephem/EphemRecords.h"
#include "gnss/rinex/NavCoverage.h"
#include "gnss/rinex/RinexNav.h"

class NavEphemerides {
public:
    // Adds the records of a file; false when the file cannot be read (the
    // reader's reports go to report).
    bool Read(const std::string& path, const rinex::Report& report);
    const std::vector<StGpsEphem_t>& Gps() const { return m_Gps; }
    const std::vector<StGalEphem_t>& Gal() const { return m_Gal; }
    const std::vector<StGloEphem_t>& Glo() const { return m_Glo; }
    const std::vector<StBdsEphem_t>& Bds() const { return m_Bds; }
    // GLONASS frequency number of a slot (1-24) from its records; false
    // when no record of the slot was read.
    bool GloFrequency(int slot, int* k) const;
    // The times the records serve (on the leap seconds of the file read).
    const rinex::NavCoverage& Coverage() const { return m_Coverage; }
    double ionoAlpha[4] = {0, 0, 0, 0};
    double ionoBeta[4] = {0, 0, 0, 0};
    bool hasIono = false;

private:
    void Add(const rinex::NavRecord& r);

    std::vector<StGpsEphem_t> m_Gps;
    std::vector<StGalEphem_t> m_Gal;
    std::vector<StGloEphem_t> m_Glo;
    std::vector<StBdsEphem_t> m_Bds;
    int m_LeapSeconds = -1;  // from the latest header that gives it; -1 when none did
    rinex::NavCoverage m_Coverage;
};

#endif
