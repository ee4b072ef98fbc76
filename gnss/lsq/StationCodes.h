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

#include "gnss/ephem/Ephemeris.h"
#include "gnss/lsq/LsqFix.h"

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
// transmission. The position is in the Earth-fixed frame of the
// transmission; the Earth's rotation during the travel to the station is
// taken as a length along the range wherever the range is taken.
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
// The same fix in the owner's workspace (grown to the codes' count the first
// time it is short of them, and never after).
bool StationPlaceFromCodes(const StStationCode_t* pstCodes, int n, const double adStart[3], double adXyz[3],
                           int* piUsed, StLsqWorkspace_t& stWork);

// Whether a station epoch's codes fit a station at `place`, in one pass and
// no fit: each code's residual less the mean of its system's (the clocks the
// fit would find with the station held there). Codes more than the fit
// leaves in (a few hundred metres) from their system's median are left out
// first, then the worst at a time while one is that far from the mean, as
// many as the fit leaves out at the most. Fit: at least as many codes are
// left as the fit needs and each lies within kStationCodesFitWithin_m of its
// system's mean; a place 1 km off spreads them by hundreds of metres to
// kilometres, the atmosphere by tens. TooFew: the codes are too few for the
// fit itself.
enum class EStationCodesAt { TooFew, Fit, NotFit };
constexpr double kStationCodesFitWithin_m = 150.0;
EStationCodesAt StationCodesAtPlace(const StStationCode_t* pstCodes, int n, const double adPlace[3]);

// A satellite's path over a minute or two from one orbit computation: its
// position, velocity and acceleration (gravity and the Earth's rotation) at
// one transmission time in the Earth-fixed frame of that time, and its
// clock. Within kSatTrackSpan_s of that time the position is off the orbit
// by a few metres, against the kilometre a station's place is judged to.
constexpr double kSatTrackSpan_s = 60.0;
struct StSatTrack_t {
    double dT0;        // transmission time, s (weeks x 604800 plus seconds of week)
    double adPos[3];   // ECEF, m
    double adVel[3];   // m/s
    double adAcc[3];   // m/s^2
    double dClock_m;   // satellite clock correction times the speed of light
};
// From an orbit computed for a receiver at `from` (the Earth's rotation
// during the signal's travel to it taken out again).
void SatTrackFrom(const StSatPos_t& stSat, double dT0, const double adFrom[3], StSatTrack_t& stTrack);
// Where the satellite is at transmission time dT as seen from a receiver at
// `at` (the Earth's rotation during the travel to it applied).
void SatTrackAt(const StSatTrack_t& stTrack, double dT, const double adAt[3], double adXyz[3]);

// Where a reference station's own codes put it, judged on each of its
// epochs at little cost: the satellites' positions come from tracks
// (StSatTrack_t) computed about once a minute per satellite, and one pass
// (StationCodesAtPlace) at the place the codes last put the station (its
// stated place until a fit says otherwise) decides most epochs; when it
// does not, a pass at the place they put it before (a second station's
// epochs beside the first's under one stated place). The full fit
// (StationPlaceFromCodes, from the stated place) runs when neither holds (a
// new stated place, codes that moved); when it cannot tell
// kStationFitsFailedToHold times in a row, it is tried again after
// kStationRefitAfter_s of the station's time, and after twice as long each
// time it still cannot (codes ranged with ephemerides of another time fit no
// place), up to kStationRefitMax_s; at once when the stated place changes,
// an epoch has more codes with an orbit than the last fit had, or an
// ephemeris of one of its satellites came since. A satellite without an
// orbit is passed over until its next ephemeris comes (or, as a last resort,
// for kOrbitRetry_s of the station's time), and a track is computed again
// from a satellite's next ephemeris. Meanwhile the
// passes judge the epochs they can when the codes have put the station at a
// second place (a second station's epochs among the first's); without one
// nothing is judged.
constexpr int kStationFitsFailedToHold = 3;
constexpr double kStationRefitAfter_s = 30.0;
constexpr double kStationRefitMax_s = 480.0;
class CStationCodeCheck
{
public:
    CStationCodeCheck();
    // An epoch of the station at GPS week and seconds of week, its n
    // observations (the first code of each satellite is taken, 1,000 to
    // 100,000 km), and the place it states. True, with the place its codes
    // put it, when they tell; false when they cannot (no stated place, too
    // few satellites with an orbit, a weak geometry).
    bool WhereCodesPut(CEphemeris& clEph, uint32_t uWeek, double dSecOfWeek, const StRangeObs_t* pstObs, int n,
                       const double adStated[3], double adPlace[3]);
    // Forgets every track, place and fit (a fresh module).
    void Reset();
    // Full fits and orbit computations since the last Reset.
    long FitsRun() const { return m_lFits; }
    long OrbitsComputed() const { return m_lOrbits; }

private:
    // The codes of an epoch, into m_astCodes.
    // *pbNewOrbit: a satellite of the epoch has a record that came since its
    // track was judged.
    int GatherCodes(CEphemeris& clEph, double dTime, double dSecOfWeek, const StRangeObs_t* pstObs, int n,
                    bool* pbNewOrbit);

    static constexpr int kSats = 256;
    StSatTrack_t m_astTrack[kSats];
    uint8_t m_aucTrack[kSats];       // 1: the track holds; 2: no orbit (retried after a while)
    double m_adFailedAt[kSats];      // time of the last orbit that could not be computed
    uint8_t m_aucStoredAt[kSats];    // the store's count of the satellite's records when its track was judged
    double m_adStated[3];            // the stated place judged
    double m_adPlace[3];             // where the codes last put the station
    double m_adBefore[3];            // where they put it before that
    bool m_bBefore;
    bool m_bFitHeld;                 // the last fits could not tell: the next waits
    int m_iFitsFailed;               // fits in a row that could not tell
    int m_iHeldCodes;                // codes of the last of them
    double m_dFitFailedAt;
    double m_dFitWait_s;             // how long the next fit waits after one that could not tell
    long m_lFits;
    long m_lOrbits;
    StStationCode_t m_astCodes[STATION_CODES_MAX];
    StLsqWorkspace_t m_stWork;
};

#endif // GNSS_LSQ_STATIONCODES_H
