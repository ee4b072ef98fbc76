#include "rtkreplay/NavEphemerides.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A whole-number field of a record as u32: values no u32 holds (negative,
// too large) become the largest one, which no week, issue or healthy flag
// has, so such a record is never taken for a good one.
uint32_t ToU32(double v)
{
    if (!(v >= 0.0 && v < 4294967295.0)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace

bool NavEphemerides::Read(const std::string& path, const rinex::Report& report)
{
    rinex::NavData nav;
    if (!rinex::ReadNavFile(path, nav, report)) return false;
    if (nav.iLeapSeconds >= 0) m_LeapSeconds = nav.iLeapSeconds;
    if (nav.stGps.bIono) {
        for (int i = 0; i < 4; ++i) {
            ionoAlpha[i] = nav.stGps.adAlpha[i];
            ionoBeta[i] = nav.stGps.adBeta[i];
        }
        hasIono = true;
    }
    for (const rinex::NavRecord& r : nav.aRecord) {
        Add(r);
        m_Coverage.Add(r, m_LeapSeconds >= 0 ? m_LeapSeconds : 18);
    }
    return true;
}

void NavEphemerides::Add(const rinex::NavRecord& r)
{
    // The reader's conversion fills the records; the engine is given them
    // as it has always been: GLONASS times on the header's leap seconds
    // (else those of the date) and no record with a frequency number out of
    // range, Galileo I/NAV records only (their clock terms in both places),
    // GPS and QZSS with the mean motion worked out and the health word as
    // broadcast, and no URA variance (the engine models its own noise).
    const std::vector<double>& c = r.adVal;
    if (r.cSys == 'R') {
        int leap = m_LeapSeconds;
        if (leap < 0) {
            const int ymd = r.iYear * 10000 + r.iMonth * 100 + r.iDay;
            leap = ymd >= 20170101 ? 18 : ymd >= 20150701 ? 17 : ymd >= 20120701 ? 16 : ymd >= 20090101 ? 15
                 : ymd >= 20060101 ? 14 : 13;
        }
        const int k = static_cast<int>(std::lround(c[10]));
        if (k < -7 || k > 13) return;
        StGloEphem_t e{};
        if (!rinex::ToGloEphem(r, leap, e)) return;
        e.usSatIndex = static_cast<uint16_t>(37 + r.iPrn);
        e.usNt = 0;
        if (c[2] < 0.0) e.uTk = 0;
        m_Glo.push_back(e);
        return;
    }
    if (r.cSys == 'C') {
        // A record cut after the transmission time has no IODC: it reads as 0.
        rinex::NavRecord full = r;
        if (full.adVal.size() < 29) full.adVal.resize(29, 0.0);
        StBdsEphem_t e{};
        if (!rinex::ToBdsEphem(full, e)) return;
        e.uSatIndex = static_cast<uint32_t>(160 + r.iPrn);
        e.dUraVar = 0.0;
        m_Bds.push_back(e);
        return;
    }
    if (r.cSys == 'E') {
        if (!(ToU32(c[20]) & 0x5u)) return;  // I/NAV records only (E1-B or E5b-I)
        StGalEphem_t g{};
        if (!rinex::ToGalEphem(r, g)) return;
        g.uSatIndex = static_cast<uint32_t>(74 + r.iPrn);
        if (!(c[11] < kSecondsPerWeek_s)) g.uToe = 604800;
        g.uFnavToc = g.uInavToc;
        g.dFnavAf0 = g.dInavAf0;
        g.dFnavAf1 = g.dInavAf1;
        g.dFnavAf2 = g.dInavAf2;
        m_Gal.push_back(g);
        return;
    }
    if (r.cSys != 'G' && r.cSys != 'J') return;
    StGpsEphem_t e{};
    if (!rinex::ToGpsEphem(r, e)) return;
    e.uSatIndex = static_cast<uint32_t>(r.cSys == 'J' ? 32 + r.iPrn : r.iPrn);
    e.uHealth = ToU32(c[24]);
    e.dUraVar = 0.0;
    e.dN = std::sqrt(3.986005e14 / (e.dA * e.dA * e.dA)) + e.dDeltaN;
    m_Gps.push_back(e);
}

bool NavEphemerides::GloFrequency(int slot, int* k) const
{
    for (const StGloEphem_t& e : m_Glo)
        if (e.usSatIndex == 37 + slot) {
            *k = static_cast<int>(e.usFreqChan) - 7;
            return true;
        }
    return false;
}
