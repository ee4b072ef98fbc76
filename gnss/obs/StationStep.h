// Whether a correction station that gives a new reference position (or
// number) is the same receiver going on, whose signals keep their lock
// times, or another receiver, whose lock times start again. One rule for
// every decoder of correction streams and for the RTK process.
//
// A new position within 1 mm (each coordinate) and the same number is no
// change. Another number, another receiver descriptor, a computed (network)
// station, or a move over 1000 m is another receiver. A move in between
// keeps the lock times only where the station is taken for a moving base:
// the receiver was told so (MODE MOVINGBASE), or the station stepped before
// within a vehicle's gap (5 s) at a vehicle's speed (100 m/s at most); its
// first step, and any other move over 1 mm, starts them again (a station
// set up anew, a network's virtual station regenerated, a "nearest" mount
// that switched stations under one number).
#ifndef GNSS_OBS_STATIONSTEP_H
#define GNSS_OBS_STATIONSTEP_H

#include <cstddef>
#include <cstdint>

// What a stream says of its station.
struct StStationRef_t {
    int32_t iStationId;
    double dX, dY, dZ;           // m, ECEF
    bool bComputed;              // a network's computed station (RTCM DF141 = 1)
    const char* pcDescriptor;    // receiver descriptor, null when the stream gives none
    size_t uDescriptorLen;       // characters of it read at most
};

// The station's last step, kept by each holder of a station.
struct StStationSteps_t {
    double dLastStep_s; // GPS time (week x 604800 + seconds) of its last step; 0: none
};

void ResetStationSteps(StStationSteps_t& steps);

enum class EStationChange {
    None,           // the same position (within 1 mm) and number
    MovingBaseStep, // a step of a moving base: lock times go on
    Moved,          // the same station elsewhere: lock times start again
    Other,          // another station or receiver: lock times start again
};

// Judges the station `now` against the one in force, `before`, at the GPS
// time t_s (0 or less: not known, then no step counts as a moving base's
// unless one is declared) and notes a step in `steps`.
EStationChange JudgeStationChange(StStationSteps_t& steps, const StStationRef_t& before, const StStationRef_t& now,
                                  double t_s, bool declaredMoving);

// The lock times go on through the change.
inline bool KeepsLockTimes(EStationChange c)
{
    return c == EStationChange::None || c == EStationChange::MovingBaseStep;
}

#endif
