// The broadcast ephemeris store of every constellation: two banks per
// satellite (the issue in use and the one before it), the per-satellite
// position caches and result memos, and the satellite position computation.
#ifndef GNSS_EPHEM_EPHEMERIS_H
#define GNSS_EPHEM_EPHEMERIS_H

#include <cstdint>

#include "gnss/coord/Coord.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/ephem/SatPos.h"

// GLONASS: the state reached by a whole number of integration steps from a
// broadcast state (its position, velocity and acceleration terms), kept for
// the next position of the satellite: base and rover, and the epochs of a
// couple of minutes, take the same steps before their last partial one.
struct StGloStepMemo_t {
    double adFrom[9];
    double adState[6];
    int32_t iSteps;
    int32_t iSign;
    uint32_t uValid;
    uint32_t uSpare;
};

// Where a record came from: the receiver's own decoding of the satellite's
// signal (or what it saved of it), or a correction stream. A stream record
// is judged against the receiver's own only (gnss/ephem/EphemFit.h), which
// stream records therefore never push out of the store while it is of their
// time; a held stream record of one issue gives way to the receiver's own
// record of it, or to two stream records of it that say the same otherwise.
enum class EEphemOrigin : uint8_t { Own = 0, Stream = 1 };

// Issue key meaning "the current bank".
constexpr unsigned EPHEM_KEY_CURRENT = 0xffff;
// Issue key of an empty record and of an invalid position cache.
constexpr unsigned EPHEM_KEY_EMPTY = 0x7fff;

class CEphemeris
{
public:
    CEphemeris();
    virtual ~CEphemeris();
    CEphemeris(const CEphemeris&) = delete;
    CEphemeris& operator=(const CEphemeris&) = delete;

    // Storing. A record is taken when its issue differs from the current
    // bank's; indexes out of range and records with impossible fields are
    // ignored. BDS, GLONASS, Galileo and BDS-3 also accept the PRN or slot form.
    // A record of the issue in use is taken too when the one in use came
    // from a correction stream: the receiver's own decoding puts right what
    // a stream said, and the stream's later word on that issue is taken when
    // two records in a row say it (a repeat that differs only in the time
    // of its transmission, as a GLONASS frame time, says nothing new).
    void SetGpsEphem(StGpsEphem_t stEphem, EEphemOrigin eOrigin = EEphemOrigin::Own);
    void SetBdsEphem(StBdsEphem_t stEphem, EEphemOrigin eOrigin = EEphemOrigin::Own);
    void SetGloEphem(StGloEphem_t stEphem, EEphemOrigin eOrigin = EEphemOrigin::Own);
    void SetGalEphem(StGalEphem_t stEphem, EEphemOrigin eOrigin = EEphemOrigin::Own);
    void SetBds3Ephem(StBds3Ephem_t stEphem);

    // The same issue tests without storing: 1 when the record would be stored
    // as a new issue, 0 otherwise.
    int IsNewGpsEphem(const StGpsEphem_t& stEphem) const;
    int IsNewBdsEphem(const StBdsEphem_t& stEphem) const;
    int IsNewGloEphem(const StGloEphem_t& stEphem) const;
    int IsNewGalEphem(const StGalEphem_t& stEphem) const;
    int IsNewBds3Ephem(const StBds3Ephem_t& stEphem) const;

    // Lookups by SatIndex and issue key (EPHEM_KEY_CURRENT: the current bank);
    // null when no stored record holds the satellite with that key.
    const StGpsEphem_t* GetGpsEphem(unsigned uSatIndex, unsigned uKey) const;
    const StBdsEphem_t* GetBdsEphem(unsigned uSatIndex, unsigned uKey) const;
    const StGloEphem_t* GetGloEphem(unsigned uSatIndex, unsigned uKey) const;
    const StGalEphem_t* GetGalEphem(unsigned uSatIndex, unsigned uKey) const;
    const StBds3Ephem_t* GetBds3Ephem(unsigned uSatIndex, unsigned uKey) const;
    const StBds3Ephem_t* GetCurrentBds3Ephem(unsigned uSatIndex) const;
    bool HasBdsEphem(unsigned uSatIndex) const;
    bool HasBds3Ephem(unsigned uSatIndex) const;
    // False when no record of the satellite was ever stored, so that every
    // lookup and position of it fails: a caller that tries each satellite
    // (the approximate ranges of a correction stream) passes over the
    // satellites of an empty store at once. Indexes out of range: false.
    bool EverHeld(unsigned uSatIndex) const
    {
        return uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX && m_aucEverHeld[uSatIndex - 1] != 0;
    }
    // Counts the records stored of a satellite (modulo 256; 0 for indexes
    // out of range): a caller that found no orbit, or built on the record in
    // use, sees from it that a record came since.
    unsigned StoredCount(unsigned uSatIndex) const
    {
        return uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX ? m_aucStored[uSatIndex - 1] : 0u;
    }

    // True when the current record of a GPS/QZSS, BDS, GLONASS or Galileo
    // satellite came from a correction stream (false for indexes out of range).
    bool HeldFromStream(unsigned uSatIndex) const
    {
        return uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX &&
               m_aucFromStream[m_ausBank[uSatIndex - 1] & 1u][uSatIndex - 1] != 0;
    }

    // The newest record of a satellite that the receiver decoded itself (or
    // restored from what it saved): the current bank's, else the other's;
    // null when neither bank holds one. Stream records are judged by it.
    const StGpsEphem_t* GetOwnGpsEphem(unsigned uSatIndex) const;
    const StBdsEphem_t* GetOwnBdsEphem(unsigned uSatIndex) const;
    const StGloEphem_t* GetOwnGloEphem(unsigned uSatIndex) const;
    const StGalEphem_t* GetOwnGalEphem(unsigned uSatIndex) const;

    // Health of the current bank.
    bool HasHealthyEphem(unsigned uSatIndex) const;
    const StGpsEphem_t* FindHealthyEphem(unsigned uSatIndex) const;
    // The BDS table's slot, also when only the BDS-3 record is healthy.
    const StBdsEphem_t* FindHealthyEphem2(unsigned uSatIndex) const;
    const StGloEphem_t* GetHealthyEphemInfo(unsigned uSatIndex) const;
    const StGalEphem_t* FindHealthyGalEphem(unsigned uSatIndex) const;

    // The receiver's time went back (a baseband restarted, a recording
    // replayed again): every position cache and memo was built for the later
    // time, and a cache never moves backwards, so each is made invalid as
    // after construction and is rebuilt around the first request of the new
    // time. The ephemerides themselves are kept.
    void ForgetPositionCaches();

    // Current bank (0 or 1) of a satellite (BDS: the legacy table), and of the
    // BDS-3 table; 0 for indexes out of range.
    unsigned GetCurrentBank(unsigned uSatIndex) const;
    unsigned GetCurrentBds3Bank(unsigned uSatIndex) const;
    // A satellite's position cache of one bank; null for systems without one.
    const StSatPosCache_t* GetSatPosCache(unsigned uSatIndex, unsigned uBank) const;
    bool IsRefillPending(unsigned uSatIndex) const;

    // ------------------------------------------------------------------
    // Satellite positions and clocks. Times are seconds of the GPS week;
    // SatIndex and issue key select the record as the lookups above.
    // Mode 1: the time is the signal transmission time as measured (the
    // satellite clock correction is removed from it) and dTau the travel-time
    // estimate; mode 0: the time is the reception time and the travel time is
    // solved. Results are in the Earth-fixed frame of the reception instant.
    // All return 1 on success, 0 when the ephemeris is missing, unhealthy or
    // out of its validity window.

    // The one entry for satellite positions: served from the position cache
    // (BDS-3 computed directly). A non-zero iMemo stores and serves mode-1
    // results per satellite; bits 0 and 1 of uSignalFlags ask for the BDS-3
    // orbit of a BDS satellite.
    int ComputeSatPos(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                      StSatPos_t& stOut, int iMemo, unsigned uSignalFlags);
    // The same without the cache.
    int ComputeSatPosDirect(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau,
                            const CCoord& stRcv, StSatPos_t& stOut, unsigned uSignalFlags);

    int GpsSatPosDirect(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int GalSatPosDirect(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int BdsSatPosDirect(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int Bds3SatPos(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                   StSatPos_t& stOut);
    int Bds3SatPosChecked(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau,
                          const CCoord& stRcv, StSatPos_t& stOut);
    int GloSatPosDirect(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, const CCoord& stRcv,
                        StSatPos_t& stOut);

    // Position, velocity and clock at a satellite time (s of week, satellite
    // clock), in the Earth-fixed frame of the corrected instant; with bSagnac
    // the Earth rotation during the travel to stRcv is applied.
    int GpsSatPosAt(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                    StSatPos_t& stOut, bool bSagnac);
    int GalSatPosAt(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                    StSatPos_t& stOut, bool bSagnac);
    int BdsSatPosAt(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                    StSatPos_t& stOut, bool bSagnac);
    int GloSatPosAt(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                    StSatPos_t& stOut, bool bSagnac);

    // Rotates position and velocity about Z by the Earth rotation during the
    // travel time from the satellite to stRcv; returns that travel time, s.
    static double ApplySagnac(const CCoord& stRcv, StSatPos_t& stOut);

    // Position cache: the entry for the ephemeris of the key, rebuilt first
    // when it does not match; null when no such ephemeris is stored.
    StSatPosCache_t* FindGpsCache(unsigned uSatIndex, unsigned uKey, double dTime);
    StSatPosCache_t* FindBdsCache(unsigned uSatIndex, unsigned uKey, double dTime);
    StSatPosCache_t* FindGloCache(unsigned uSatIndex, unsigned uKey, double dTime);
    StSatPosCache_t* FindGalCache(unsigned uSatIndex, unsigned uKey, double dTime);
    // Rebuilds (refill flag) or advances by one node (advance flag) a cache entry.
    void FillSatPosCache(unsigned uSatIndex, unsigned uKey, StSatPosCache_t* pstCache, double dTime);
    // Lagrange interpolation over the eight nodes, advancing the cache as the
    // time passes its fifth node; 0 when the time is outside the nodes.
    int InterpolateSatPos(unsigned uSatIndex, StSatPosCache_t* pstCache, double dTime, StSatPos_t& stOut);

    // Per-system cached computations with their own memo test.
    int GpsSatPosCached(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int BdsSatPosCached(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int GloSatPosCached(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);
    int GalSatPosCached(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                        StSatPos_t& stOut);

protected:
    static void ResetCache(StSatPosCache_t& stCache);
    StSatPosMemo_t* MemoOf(unsigned uSatIndex);
    int CachedCommon(unsigned uSatIndex, StSatPosCache_t* pstCache, int iMode, double dTime, const CCoord& stRcv,
                     StSatPos_t& stOut, bool bMemo);
    int Bds3Fallback(unsigned uSatIndex, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                     StSatPos_t& stOut);
    StSatPosCache_t* CacheOf(unsigned uSatIndex, unsigned uBank);
    void ResetCacheOf(unsigned uSatIndex, unsigned uBank, StSatPosCache_t& stCache);
    // The bank a new issue of a satellite goes into, made current: the other
    // one, except that a stream record takes the place of the stream record
    // in use rather than overwrite the receiver's own record of its time in
    // the other bank (bOtherIsOwnOfItsTime). Stream records are judged
    // against the receiver's own (gnss/ephem/EphemFit.h): two of them in a
    // row must not push it out, as the receiver stores its own again only at
    // the next issue it decodes.
    unsigned BankForNewIssue(unsigned uSat, EEphemOrigin eOrigin, bool bOtherIsOwnOfItsTime);
    // Book-keeping of a record stored in a bank.
    void Stored(unsigned uSat, unsigned uBank, EEphemOrigin eOrigin);

    StGpsEphem_t m_astGpsEphem[2][GPS_SAT_COUNT];
    StBdsEphem_t m_astBdsEphem[2][BDS_SAT_COUNT];
    StGloEphem_t m_astGloEphem[2][GLO_SAT_COUNT];
    StGalEphem_t m_astGalEphem[2][GAL_SAT_COUNT];
    StBds3Ephem_t m_astBds3Ephem[2][BDS_SAT_COUNT];
    uint16_t m_ausBank[SATINDEX_MAX];          // by SatIndex - 1
    uint16_t m_ausBds3Bank[BDS_SAT_COUNT];     // by SatIndex - 161
    uint8_t m_aucRefill[SATINDEX_MAX];         // by SatIndex - 1
    uint8_t m_aucAdvance[SATINDEX_MAX];        // by SatIndex - 1
    uint8_t m_aucEverHeld[SATINDEX_MAX];       // by SatIndex - 1: a record was stored (records are never taken out)
    uint8_t m_aucStored[SATINDEX_MAX];         // by SatIndex - 1: records stored, modulo 256
    uint8_t m_aucFromStream[2][SATINDEX_MAX];  // by bank, SatIndex - 1: the record came from a correction stream
    // By SatIndex - 1: the fingerprint of a stream record that says otherwise
    // than the held stream record of its issue, waiting for a second (0: none).
    uint32_t m_auWaiting[SATINDEX_MAX];
    // The position caches (240 kB) are reset when their bank takes a record,
    // not at construction: a store whose satellites are few touches only
    // their pages. A cache is read only while its bank holds the satellite's
    // record; m_aucCacheReset says which were reset, for CacheOf.
    uint8_t m_aucCacheReset[2][SATINDEX_MAX];  // by bank, SatIndex - 1
    StSatPosCache_t m_astGpsCache[2][GPS_SAT_COUNT];
    StSatPosCache_t m_astBdsCache[2][BDS_SAT_COUNT];
    StSatPosCache_t m_astGloCache[2][GLO_SAT_COUNT];
    StSatPosCache_t m_astGalCache[2][GAL_SAT_COUNT];
    StSatPosMemo_t m_astGpsMemo[GPS_SAT_COUNT];
    StSatPosMemo_t m_astBdsMemo[BDS_SAT_COUNT];
    StSatPosMemo_t m_astGloMemo[GLO_SAT_COUNT];
    StSatPosMemo_t m_astGalMemo[GAL_SAT_COUNT];
    StGloStepMemo_t m_astGloSteps[GLO_SAT_COUNT];
};

// Plausibility of a record's fields (finite numbers, times within a week,
// eccentricity in [0, 1), positive orbit size); the store refuses the others.
bool IsPlausibleEphem(const StGpsEphem_t& stEphem);
bool IsPlausibleEphem(const StBdsEphem_t& stEphem);
bool IsPlausibleEphem(const StGloEphem_t& stEphem);
bool IsPlausibleEphem(const StGalEphem_t& stEphem);
bool IsPlausibleEphem(const StBds3Ephem_t& stEphem);

// Where a record alone puts its satellite at a GPS time of week (dTime, s;
// the week is the caller's concern): the Earth-fixed position of that
// instant (m) and the clock correction (s), with no window and no health
// applied. False when the record gives nothing finite there (GLONASS: a span
// its state is never integrated over).
bool EphemOrbitAt(const StGpsEphem_t& stEphem, double dTime, double adXyz[3], double* pdClock_s);
bool EphemOrbitAt(const StBdsEphem_t& stEphem, double dTime, double adXyz[3], double* pdClock_s);
bool EphemOrbitAt(const StGalEphem_t& stEphem, double dTime, double adXyz[3], double* pdClock_s);
bool EphemOrbitAt(const StGloEphem_t& stEphem, double dTime, double adXyz[3], double* pdClock_s);

// GLONASS equations of motion in the Earth-fixed frame: state x, y, z, vx, vy,
// vz (m, m/s) with constant lunar-solar accelerations; derivative out.
void GloOrbitDerivatives(const double adState[6], const double adAcc[3], double adDeriv[6]);
// One fourth-order Runge-Kutta step of dStep seconds, in place.
void GloRk4Step(double adState[6], const double adAcc[3], double dStep);
// Rotates a position and velocity about Z by dInterval x Earth rotation,
// adding the Earth-rotation terms to the velocity.
void RotateStateByEarth(const double adState[6], double adOut[6], double dInterval);
// A difference of seconds of week brought into [-302400, 302400].
double WrapHalfWeek(double dSeconds);

// The 30-minute issue key the store gives a BDS ephemeris: the nearest half
// hour of the day of toe, plus 1.
unsigned BdsEphemKey(double dToe);

#endif
