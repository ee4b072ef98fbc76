#include "NavEphemerides.h"

#include <cmath>
#include <cstring>

namespace {

// A whole-number field of a record as u32: values no u32 holds (negative,
// too large) become the largest one, which no week, issue or healthy flag
// has, so such a record is never taken for a good one.
uint32_t ToU32(double v)
{
    if (!(v >= 0.0 && v < 4294967295.0)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// Week and seconds of week of a record's epoch as the file states it.
void EpochWeekSeconds(const rinex::NavRecord& r, int* week, double* sow)
{
    const long days = rinex::DaysFromGpsEpoch(r.iYear, r.iMonth, r.iDay);
    *week = static_cast<int>(days / 7);
    *sow = static_cast<double>(days % 7) * 86400.0 + r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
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
    for (const rinex::NavRecord& r : nav.aRecord) Add(r);
    return true;
}

void NavEphemerides::Add(const rinex::NavRecord& r)
{
    // The numbers in the layout's places; a record has at least those of its
    // system (the reader drops shorter ones), the rest read as 0.
    double c[32] = {};
    for (size_t i = 0; i < r.adVal.size() && i < 32; ++i) c[i] = r.adVal[i];
    const int prn = r.iPrn;
    int week = 0;
    double toc = 0.0;
    EpochWeekSeconds(r, &week, &toc);
    if (r.cSys == 'R') {
        // The epoch is UTC(SU) + 3 h given as UTC; GPS time is ahead of
        // UTC by the leap seconds of the header, else of the date.
        int leap = m_LeapSeconds;
        if (leap < 0) {
            const int ymd = r.iYear * 10000 + r.iMonth * 100 + r.iDay;
            leap = ymd >= 20170101 ? 18 : ymd >= 20150701 ? 17 : ymd >= 20120701 ? 16 : ymd >= 20090101 ? 15
                 : ymd >= 20060101 ? 14 : 13;
        }
        double t = toc + leap;
        int wk = week;
        if (t >= 604800.0) {
            t -= 604800.0;
            ++wk;
        }
        StGloEphem_t e{};
        e.usSatIndex = static_cast<uint16_t>(37 + prn);
        const int k = static_cast<int>(std::lround(c[10]));
        if (k < -7 || k > 13) return;
        e.usFreqChan = static_cast<uint16_t>(k + 7);
        e.usEphWeek = static_cast<uint16_t>(wk);
        e.uEphTimeMs = static_cast<uint32_t>(std::lround(t * 1000.0));
        const double todUtc = r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
        e.uIssue = static_cast<uint32_t>(std::fmod(todUtc + 10800.0, 86400.0) / 900.0);
        e.uHealth = ToU32(c[6]);
        e.dPosX = c[3] * 1e3;
        e.dPosY = c[7] * 1e3;
        e.dPosZ = c[11] * 1e3;
        e.dVelX = c[4] * 1e3;
        e.dVelY = c[8] * 1e3;
        e.dVelZ = c[12] * 1e3;
        e.dAccX = c[5] * 1e3;
        e.dAccY = c[9] * 1e3;
        e.dAccZ = c[13] * 1e3;
        e.dTauN = -c[0];
        e.dGamma = c[1];
        e.uTk = static_cast<uint32_t>(std::fmod(c[2] >= 0.0 ? c[2] : 0.0, 86400.0));
        e.uAge = ToU32(c[14] >= 0.0 ? c[14] : 0.0);
        m_Glo.push_back(e);
        return;
    }
    if (r.cSys == 'C') {
        // BDS records carry BDS time (14 s behind GPS time) and BDS weeks.
        StBdsEphem_t e{};
        e.uSatIndex = static_cast<uint32_t>(160 + prn);
        e.dTow = c[27];
        e.uHealth = ToU32(c[24]);
        e.uIode1 = e.uIode2 = ToU32(c[3]);
        const uint32_t bdsWeek = ToU32(c[21]);
        e.uWeek = e.uZWeek = bdsWeek > 0xFFFFFFFFu - 1356u ? 0xFFFFFFFFu : bdsWeek + 1356u;
        e.dToe = c[11];
        e.dA = c[10] * c[10];
        e.dDeltaN = c[5];
        e.dM0 = c[6];
        e.dEcc = c[8];
        e.dOmega = c[17];
        e.dCuc = c[7];
        e.dCus = c[9];
        e.dCrc = c[16];
        e.dCrs = c[4];
        e.dCic = c[12];
        e.dCis = c[14];
        e.dI0 = c[15];
        e.dIdot = c[19];
        e.dOmega0 = c[13];
        e.dOmegaDot = c[18];
        e.uIodc = ToU32(c[28]);
        e.dToc = toc;
        e.dTgd1 = c[25];
        e.dTgd2 = c[26];
        e.dA0 = c[0];
        e.dA1 = c[1];
        e.dA2 = c[2];
        m_Bds.push_back(e);
        return;
    }
    if (r.cSys == 'E') {
        const uint32_t src = ToU32(c[20]);
        if (!(src & 0x5u)) return;  // I/NAV records only (E1-B or E5b-I)
        const uint32_t hs = ToU32(c[24]);
        StGalEphem_t g{};
        g.uSatIndex = static_cast<uint32_t>(74 + prn);
        g.uInavReceived = 1;
        g.ucE1bDvs = static_cast<uint8_t>(hs & 1u);
        g.ucE1bHealth = static_cast<uint8_t>((hs >> 1) & 3u);
        g.ucE5aDvs = static_cast<uint8_t>((hs >> 3) & 1u);
        g.ucE5aHealth = static_cast<uint8_t>((hs >> 4) & 3u);
        g.ucE5bDvs = static_cast<uint8_t>((hs >> 6) & 1u);
        g.ucE5bHealth = static_cast<uint8_t>((hs >> 7) & 3u);
        g.ucSisa = static_cast<uint8_t>(c[23] >= 0.0 && c[23] < 255.0 ? c[23] : 255.0);
        g.uIodNav = ToU32(c[3]);
        g.dCrs = c[4];
        g.dDeltaN = c[5];
        g.dM0 = c[6];
        g.dCuc = c[7];
        g.dEcc = c[8];
        g.dCus = c[9];
        g.dSqrtA = c[10];
        g.uToe = ToU32(c[11] >= 0.0 && c[11] < 604800.0 ? c[11] : 604800.0);
        g.dCic = c[12];
        g.dOmega0 = c[13];
        g.dCis = c[14];
        g.dI0 = c[15];
        g.dCrc = c[16];
        g.dOmega = c[17];
        g.dOmegaDot = c[18];
        g.dIdot = c[19];
        g.uWeek = ToU32(c[21]);
        g.dBgdE1E5a = c[25];
        g.dBgdE1E5b = c[26];
        g.uInavToc = g.uFnavToc = static_cast<uint32_t>(toc);
        g.dInavAf0 = g.dFnavAf0 = c[0];
        g.dInavAf1 = g.dFnavAf1 = c[1];
        g.dInavAf2 = g.dFnavAf2 = c[2];
        m_Gal.push_back(g);
        return;
    }
    if (r.cSys != 'G' && r.cSys != 'J') return;
    StGpsEphem_t e{};
    e.uSatIndex = static_cast<uint32_t>(r.cSys == 'J' ? 32 + prn : prn);
    e.dAf0 = c[0];
    e.dAf1 = c[1];
    e.dAf2 = c[2];
    e.uIode1 = e.uIode2 = ToU32(c[3]);
    e.dCrs = c[4];
    e.dDeltaN = c[5];
    e.dM0 = c[6];
    e.dCuc = c[7];
    e.dEcc = c[8];
    e.dCus = c[9];
    e.dA = c[10] * c[10];
    e.dToe = c[11];
    e.dCic = c[12];
    e.dOmega0 = c[13];
    e.dCis = c[14];
    e.dI0 = c[15];
    e.dCrc = c[16];
    e.dOmega = c[17];
    e.dOmegaDot = c[18];
    e.dIdot = c[19];
    e.uWeek = ToU32(c[21]);
    e.uZWeek = e.uWeek;
    e.uHealth = ToU32(c[24]);
    e.dTgd = c[25];
    e.uIodc = ToU32(c[26]);
    e.dTow = c[27];
    e.dToc = toc;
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
