// Whether an ephemeris from outside the receiver (a correction stream) fits
// what the receiver knows: a health its system lets a satellite be used
// with, an orbit of the system's size, a reference time within the span the
// system's ephemerides are used over around the receiver's time, and, where
// the store holds an ephemeris of the receiver's own decoding of the
// satellite that covers that time, the satellite's position and clock near
// where that one puts them. A record a stream gave is never the yardstick
// of the next: a plausible but wrong first one would lock out the right
// ones for its whole span, and for good on a satellite the receiver does
// not track. A CRC
// covers the transport only: a damaged or another day's ephemeris relayed by
// a caster must not take the receiver's satellites away.
#ifndef GNSS_EPHEM_EPHEMFIT_H
#define GNSS_EPHEM_EPHEMFIT_H

#include "gnss/ephem/EphemRecords.h"
#include "gnss/time/GPSTime.h"

class CEphemeris;

enum class EEphemFit {
    Fits,
    Unhealthy,   // the record says the satellite is not to be used
    OrbitOff,    // an orbit no satellite of the system flies
    TimeOff,     // reference time outside the system's span of the receiver's time
    NoTime,      // a GLONASS record never placed in time (no receiver time) beside a record of the satellite
    FarFromHeld, // position or clock far from the receiver's own record of the satellite
    Implausible, // a field no broadcast record holds (not a number, outside its range)
    ClockRefOff, // clock reference (toc) further from the ephemeris reference (toe) than a record serves
};

// Position and clock (as a range) a record may differ by from the receiver's own:
// two issues of one satellite agree within metres where both are used.
constexpr double kEphemNearHeld_m = 500.0;

// `now` with week 0: the receiver's time is not known; the record is judged
// at its own reference time (its time is not judged).
EEphemFit JudgeEphem(const CEphemeris& stStore, const StGpsEphem_t& stEphem, const GPSTime& now);
EEphemFit JudgeEphem(const CEphemeris& stStore, const StBdsEphem_t& stEphem, const GPSTime& now);
EEphemFit JudgeEphem(const CEphemeris& stStore, const StGalEphem_t& stEphem, const GPSTime& now);
EEphemFit JudgeEphem(const CEphemeris& stStore, const StGloEphem_t& stEphem, const GPSTime& now);

// What did not fit, for the system log.
const char* EphemFitText(EEphemFit eFit);

#endif // GNSS_EPHEM_EPHEMFIT_H
