// Checks of a reference station's codes, ranged with the receiver's
// ephemerides: which codes of a station epoch share the station's clock, and
// where the codes put the station. Each code less the range from the
// station's place, plus the satellite's clock, is the station's clock, to
// within the systems' time offsets and the atmosphere (tens to hundreds of
// metres); a code a millisecond off is 300 km off, and a place 1 km off
// spreads the codes by up to 2 km.
#ifndef GNSS_LSQ_STATIONCODES_H
#define GNSS_LSQ_STATIONCODES_H

#include <cstdint>

// One clock per constellation: GPS and QZSS, GLONASS, Galileo, BDS, and the
// others.
constexpr int STATION_CODE_SYSTEMS = 5;
// The clock a satellite number keeps: 1-37 GPS and QZSS (0), 38-61 GLONASS
// (1), 75-110 Galileo (2), 111-223 BDS (3), any other (4).
int StationCodeSystem(unsigned uSatIndex);

// How far a code may lie from the clock it shares.
constexpr double kStationClockWindow_m = 3000.0;

struct StStationClockScreen_t {
    int iChecked;         // codes screened
    int iOff;             // codes left out
    unsigned uSystemsOff; // bit per system whose codes keep a clock of their own
    bool bRefused;        // no clock holds a clear majority: the epoch is spoiled as a whole
    double dClock_m;      // the clock most codes share
};

// Screens n codes by their residuals (code less range plus satellite clock,
// m) and systems (StationCodeSystem). The station clock is the value the
// most codes lie within the window of. A system none of whose codes is on it
// and three in four of whose codes share a clock of their own, which no code
// of another system is on (a station that keeps that system on its own
// millisecond), is left out whole; of the
// other systems, each code off the clock is left out. off[i] says which. The
// epoch is spoiled as a whole when the codes on the clock are not more than
// half of all, or more than a quarter of the codes of the systems on it are
// off it (codes shifted alike by whole milliseconds put their satellites a
// millisecond off in time, which the double differences do not cancel).
StStationClockScreen_t ScreenStationClock(const double* pdResidual_m, const int* piSystem, int n, bool* pbOff);

// A code of a station epoch: its satellite's position and clock at its
// transmission.
struct StStationCode_t {
    double adSat[3];    // ECEF, m
    double dSatClock_m; // satellite clock correction times the speed of light
    double dPsr_m;
    int iSystem;        // StationCodeSystem
};

// At most this many codes are taken (the first).
constexpr int STATION_CODES_MAX = 128;

// Where a station epoch's codes put the station: a least-squares fix of the
// position and one clock per system from `start` (the place the station
// states; zeros for none), with the codes off the station clock there left
// out when the screen holds, and then the worst code at a time while one is
// more than a few hundred metres off the fix. False when the codes cannot
// tell: fewer than two codes more than the unknowns (and fewer than six), a
// weak geometry, or no convergence. `used`, when given, is the number of
// codes the fix kept.
bool StationPlaceFromCodes(const StStationCode_t* pstCodes, int n, const double adStart[3], double adXyz[3],
                           int* piUsed);

#endif // GNSS_LSQ_STATIONCODES_H
