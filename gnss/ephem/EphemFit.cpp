#include "gnss/ephem/EphemFit.h"

#include <cmath>
#include <initializer_list>

#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"

namespace {

// Distance of a satellite from the Earth's centre, m, of each system's
// orbits with their eccentricity: GPS 26,560 km; QZSS 42,164 km at up to
// 0.075; Galileo 29,600 km, and E14/E18 at 27,977 km and 0.16; BDS MEO
// 27,906 km, IGSO and GEO 42,162 km; GLONASS 25,510 km.
struct Radius {
    double dMin_m, dMax_m;
};
constexpr Radius kGpsRadius{2.50e7, 2.80e7};
constexpr Radius kQzssRadius{3.80e7, 4.60e7};
constexpr Radius kGalRadius{2.30e7, 3.30e7};
constexpr Radius kBdsRadius{2.60e7, 4.40e7};
constexpr Radius kGloRadius{2.45e7, 2.65e7};

constexpr unsigned kFirstQzss = 33;

double FullTime(unsigned week, double sow) { return static_cast<double>(week) * kSecondsPerWeek_s + sow; }

// Seconds from a time (full seconds) to a reference time of week `week`,
// the smallest of its readings. The week a message states is the week it was
// sent in: a reference time early in the next week (sent in the last hours
// of one) or late in the week before (sent in the first hours of the next)
// is read in that week too, within the span of the boundary.
double Offset(unsigned week, double sow, double atFull, double span)
{
    const double at = FullTime(week, sow) - atFull;
    double best = at;
    if (sow < span && std::fabs(at + kSecondsPerWeek_s) < std::fabs(best)) best = at + kSecondsPerWeek_s;
    if (sow > kSecondsPerWeek_s - span && std::fabs(at - kSecondsPerWeek_s) < std::fabs(best))
        best = at - kSecondsPerWeek_s;
    return best;
}

double Norm(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// What a record of one system is judged by.
struct Candidate {
    bool bHealthy;
    Radius stRadius;
    double dSpan_s;
    double dFromNow_s;   // reference time less the receiver's time (when known)
    double dAt;          // seconds of week judged at
};

// The orbit and the store's record: both give a position and clock at `at`.
template <typename Rec>
EEphemFit JudgeOrbit(const Candidate& c, const Rec& e, const Rec* held, bool heldCovers)
{
    if (!c.bHealthy) return EEphemFit::Unhealthy;
    if (!(std::fabs(c.dFromNow_s) <= c.dSpan_s)) return EEphemFit::TimeOff;
    double xyz[3], clk = 0.0;
    if (!EphemOrbitAt(e, c.dAt, xyz, &clk)) return EEphemFit::OrbitOff;
    const double r = Norm(xyz);
    if (!(r >= c.stRadius.dMin_m && r <= c.stRadius.dMax_m)) return EEphemFit::OrbitOff;
    if (held == nullptr || !heldCovers) return EEphemFit::Fits;
    double hxyz[3], hclk = 0.0;
    if (!EphemOrbitAt(*held, c.dAt, hxyz, &hclk)) return EEphemFit::Fits;
    const double d[3] = {xyz[0] - hxyz[0], xyz[1] - hxyz[1], xyz[2] - hxyz[2]};
    if (!(Norm(d) <= kEphemNearHeld_m) || !(std::fabs(clk - hclk) * kSpeedOfLight_mps <= kEphemNearHeld_m))
        return EEphemFit::FarFromHeld;
    return EEphemFit::Fits;
}

bool Known(const GPSTime& now) { return now.usWeek != 0; }

// Seconds between a record's toc and toe (both of week), the nearer way
// round the week.
double ClockGap(double toc, double toe)
{
    double d = std::fmod(toc - toe, kSecondsPerWeek_s);
    if (d > kSecondsPerWeek_s / 2) d -= kSecondsPerWeek_s;
    if (d < -kSecondsPerWeek_s / 2) d += kSecondsPerWeek_s;
    return d;
}

// What a record is before its time and orbit are judged: its fields those a
// broadcast record can hold, its clock referred to a time its orbit serves.
template <typename Rec>
EEphemFit JudgeFields(const Rec& e, std::initializer_list<double> tocs, double toe, double span)
{
    if (!IsPlausibleEphem(e)) return EEphemFit::Implausible;
    for (double toc : tocs)
        if (!(std::fabs(ClockGap(toc, toe)) <= span)) return EEphemFit::ClockRefOff;
    return EEphemFit::Fits;
}

// Whether a held record's reference time lies within its span of the time
// judged at.
bool Covers(unsigned heldWeek, double heldRef, double span, double atFull)
{
    return std::fabs(Offset(heldWeek, heldRef, atFull, span)) <= span;
}

} // namespace

EEphemFit JudgeEphem(const CEphemeris& store, const StGpsEphem_t& e, const GPSTime& now)
{
    const bool qzss = e.uSatIndex >= kFirstQzss;
    const EEphemFit fields = JudgeFields(e, {e.dToc}, e.dToe, kGpsEphemSpan_s);
    if (fields != EEphemFit::Fits) return fields;
    Candidate c{e.uHealth == 0, qzss ? kQzssRadius : kGpsRadius, kGpsEphemSpan_s, 0.0, e.dToe};
    double atFull = FullTime(e.uWeek, e.dToe);
    if (Known(now)) {
        c.dFromNow_s = Offset(e.uWeek, e.dToe, FullTime(now.usWeek, now.dSeconds), c.dSpan_s);
        c.dAt = now.dSeconds;
        atFull = FullTime(now.usWeek, now.dSeconds);
    }
    const StGpsEphem_t* held = store.GetOwnGpsEphem(e.uSatIndex);
    return JudgeOrbit(c, e, held, held != nullptr && Covers(held->uWeek, held->dToe, kGpsEphemSpan_s, atFull));
}

EEphemFit JudgeEphem(const CEphemeris& store, const StBdsEphem_t& e, const GPSTime& now)
{
    const unsigned sat = e.uSatIndex < SATINDEX_BDS_FIRST ? e.uSatIndex + SATINDEX_BDS_OFFSET : e.uSatIndex;
    const EEphemFit fields = JudgeFields(e, {e.dToc}, e.dToe, kBdsEphemSpan_s);
    if (fields != EEphemFit::Fits) return fields;
    Candidate c{e.uHealth == 0, kBdsRadius, kBdsEphemSpan_s, 0.0, e.dToe};
    double atFull = FullTime(e.uWeek, e.dToe);
    if (Known(now)) {
        c.dFromNow_s = Offset(e.uWeek, e.dToe, FullTime(now.usWeek, now.dSeconds), c.dSpan_s);
        c.dAt = now.dSeconds;
        atFull = FullTime(now.usWeek, now.dSeconds);
    }
    const StBdsEphem_t* held = store.GetOwnBdsEphem(sat);
    return JudgeOrbit(c, e, held, held != nullptr && Covers(held->uWeek, held->dToe, kBdsEphemSpan_s, atFull));
}

EEphemFit JudgeEphem(const CEphemeris& store, const StGalEphem_t& e, const GPSTime& now)
{
    const unsigned sat = e.uSatIndex < SATINDEX_GAL_FIRST ? e.uSatIndex + SATINDEX_GAL_OFFSET : e.uSatIndex;
    // Usable on a signal of the message it came with.
    const bool fnav = e.uFnavReceived != 0 && e.ucE5aHealth == 0 && e.ucE5aDvs == 0;
    const bool inav = e.uInavReceived != 0 &&
                      ((e.ucE1bHealth == 0 && e.ucE1bDvs == 0) || (e.ucE5bHealth == 0 && e.ucE5bDvs == 0));
    const double toe = static_cast<double>(e.uToe);
    const EEphemFit fields =
        JudgeFields(e, {e.uFnavReceived ? static_cast<double>(e.uFnavToc) : toe,
                        e.uInavReceived ? static_cast<double>(e.uInavToc) : toe},
                    toe, kGalEphemSpan_s);
    if (fields != EEphemFit::Fits) return fields;
    Candidate c{fnav || inav, kGalRadius, kGalEphemSpan_s, 0.0, toe};
    double atFull = FullTime(e.uWeek, toe);
    if (Known(now)) {
        c.dFromNow_s = Offset(e.uWeek, toe, FullTime(now.usWeek, now.dSeconds), c.dSpan_s);
        c.dAt = now.dSeconds;
        atFull = FullTime(now.usWeek, now.dSeconds);
    }
    const StGalEphem_t* held = store.GetOwnGalEphem(sat);
    return JudgeOrbit(c, e, held,
                      held != nullptr && Covers(held->uWeek, static_cast<double>(held->uToe), kGalEphemSpan_s, atFull));
}

EEphemFit JudgeEphem(const CEphemeris& store, const StGloEphem_t& e, const GPSTime& now)
{
    const unsigned sat = e.usSatIndex < SATINDEX_GLO_FIRST ? e.usSatIndex + SATINDEX_GLO_OFFSET : e.usSatIndex;
    // tb is both the clock's and the orbit's reference.
    if (!IsPlausibleEphem(e)) return EEphemFit::Implausible;
    const StGloEphem_t* held = store.GetGloEphem(sat, EPHEM_KEY_CURRENT);
    // tb is a time of day, placed on the receiver's day: without a receiver
    // time the record has no time to be judged or used at, and never stands
    // in for one that has.
    if (e.usEphWeek == 0 && held != nullptr && held->usEphWeek != 0) return EEphemFit::NoTime;
    const double tb = e.uEphTimeMs * 0.001;
    Candidate c{e.uHealth == 0, kGloRadius, kGloEphemSpan_s, 0.0, tb};
    double atFull = FullTime(e.usEphWeek, tb);
    if (Known(now) && e.usEphWeek != 0) {
        c.dFromNow_s = Offset(e.usEphWeek, tb, FullTime(now.usWeek, now.dSeconds), c.dSpan_s);
        c.dAt = now.dSeconds;
        atFull = FullTime(now.usWeek, now.dSeconds);
    }
    const StGloEphem_t* own = store.GetOwnGloEphem(sat);
    return JudgeOrbit(c, e, own,
                      own != nullptr && Covers(own->usEphWeek, own->uEphTimeMs * 0.001, kGloEphemSpan_s, atFull));
}

const char* EphemFitText(EEphemFit f)
{
    switch (f) {
    case EEphemFit::Fits: return "fits";
    case EEphemFit::Unhealthy: return "its health says not to use it";
    case EEphemFit::OrbitOff: return "an orbit no satellite of its system flies";
    case EEphemFit::TimeOff: return "its reference time is outside its system's span of the receiver's time";
    case EEphemFit::NoTime: return "no receiver time to place it on";
    case EEphemFit::FarFromHeld: return "it puts the satellite far from the receiver's own ephemeris";
    case EEphemFit::Implausible: return "a field no broadcast record holds";
    case EEphemFit::ClockRefOff:
        return "its clock reference lies further from its ephemeris reference than a record serves";
    }
    return "?";
}
