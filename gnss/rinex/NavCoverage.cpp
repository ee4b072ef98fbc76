/*
 * Turns navigation records into time intervals and tells whether a time falls inside one, for the
 * whole set or for one satellite. AddRef feeds both views: a per-satellite list of reference
 * times, and one sorted list of disjoint intervals that Covers can search by bisection.
 * EpochCoverage is separate: it takes the caller's verdict for each epoch and folds uncovered ones
 * into stretches for a report.
 */
#include "gnss/rinex/NavCoverage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "gnss/ephem/Ephemeris.h"

namespace rinex {

namespace {

constexpr double kGpsEpochUnix_s = 315964800.0;   // 1980-01-06 00:00:00
constexpr size_t kGapsNamed = 3;

}  // namespace

double RecordSpan_s(char sys)
{
    switch (sys) {
    case 'E': return kGalEphemSpan_s;
    case 'R': return kGloEphemSpan_s;
    case 'C': return kBdsEphemSpan_s;
    default: return kGpsEphemSpan_s;
    }
}

void NavCoverage::AddRef(unsigned sat, double ref, double span)
{
    // A NaN would break the ordering that the sorted insertion and the searches rely on.
    if (!std::isfinite(ref)) return;
    // The emptiness tests must run before the record enters m_mRef.
    if (m_mRef.empty() || ref < m_dFirst) m_dFirst = ref;
    if (m_mRef.empty() || ref > m_dLast) m_dLast = ref;
    m_mRef[sat].emplace_back(ref, span);
    // Merged spans kept in order: few records per hour, so insertion is cheap.
    std::pair<double, double> s(ref - span, ref + span);
    auto it = std::lower_bound(m_aAll.begin(), m_aAll.end(), s);
    it = m_aAll.insert(it, s);
    size_t i = static_cast<size_t>(it - m_aAll.begin());
    // Stored spans are disjoint, so only the direct predecessor can reach the new one. With [0,10]
    // and [20,30], adding [8,22] steps back to index 0, grows it to [0,22], then to [0,30].
    if (i > 0 && m_aAll[i - 1].second >= m_aAll[i].first) --i;
    while (i + 1 < m_aAll.size() && m_aAll[i].second >= m_aAll[i + 1].first) {
        m_aAll[i].second = std::max(m_aAll[i].second, m_aAll[i + 1].second);
        m_aAll.erase(m_aAll.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

void NavCoverage::Add(const NavRecord& r, int leap)
{
    AddRef(SatIndexOf(r.cSys, r.iPrn), RecordGpsTime(r, leap), RecordSpan_s(r.cSys));
}

void NavCoverage::AddBds3(const NavRecord& r)
{
    AddRef(SatIndexOf('C', r.iPrn), Bds3RecordGpsTime(r), kBdsEphemSpan_s);
}

bool NavCoverage::Covers(double t) const
{
    // HUGE_VAL sorts a span starting exactly at t before the key, so the step back lands on it.
    auto it = std::upper_bound(m_aAll.begin(), m_aAll.end(), std::make_pair(t, HUGE_VAL));
    if (it == m_aAll.begin()) return false;
    --it;
    return t >= it->first && t <= it->second;
}

bool NavCoverage::CoversSat(unsigned sat, double t) const
{
    auto it = m_mRef.find(sat);
    if (it == m_mRef.end()) return false;
    for (const auto& r : it->second)
        if (std::fabs(r.first - t) <= r.second) return true;
    return false;
}

std::string GpsDateTimeText(double t)
{
    if (!std::isfinite(t)) return "?";
    // No leap seconds are subtracted, so the text stays in GPS time.
    const time_t u = static_cast<time_t>(std::floor(t + kGpsEpochUnix_s));
    struct tm tmv {};
    gmtime_r(&u, &tmv);
    char buf[80];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

void EpochCoverage::Add(double t, bool covered)
{
    // First and last follow call order, not the smallest and largest time.
    if (m_lEpochs == 0) m_dFirst = t;
    m_dLast = t;
    ++m_lEpochs;
    if (covered) {
        m_bInGap = false;
        return;
    }
    ++m_lUncovered;
    // Uncovered 10 and 11, covered 12, uncovered 13 give (10,11) and (13,13).
    if (m_bInGap) m_aGap.back().second = t;
    else m_aGap.emplace_back(t, t);
    m_bInGap = true;
}

std::string EpochCoverage::Gaps() const
{
    std::string s;
    for (size_t i = 0; i < m_aGap.size() && i < kGapsNamed; ++i) {
        if (!s.empty()) s += ", ";
        s += GpsDateTimeText(m_aGap[i].first) + " to " + GpsDateTimeText(m_aGap[i].second);
    }
    if (m_aGap.size() > kGapsNamed) s += " and " + std::to_string(m_aGap.size() - kGapsNamed) + " more stretches";
    return s;
}

}  // namespace rinex
