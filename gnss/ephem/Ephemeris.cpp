/*
 * Holds the broadcast ephemerides of every constellation in two banks per satellite, with a
 * selector naming the bank in use. A setter checks the record, decides whether it is a new issue,
 * a correction or a repeat, picks the bank, writes, and for the systems with a position cache here
 * clears that bank's cache. Getters look in the bank in use first and can reach the other one by
 * issue key. Records are marked as the receiver's own or a stream's, and that mark rules what may
 * overwrite what. BDS-3 records have banks and a selector of their own, and no such mark.
 */
#include "gnss/ephem/Ephemeris.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
bool Finite(std::initializer_list<double> values)
{
    for (double d : values)
    {
        if (!std::isfinite(d))
        {
            return false;
        }
    }
    return true;
}

// Half-open range: 0 is in the week, the full week length is not, since that instant is second 0
// of the next week. A NaN fails both comparisons.
bool InWeek(double dSec)
{
    return dSec >= 0.0 && dSec < kSecondsPerWeek_s;
}

// Whole seconds of a time of ephemeris, the BDS issue comparison.
unsigned WholeSeconds(double dToe)
{
    // The added millisecond keeps a value just under a whole second from being cut to the one
    // before: 7199.9995 gives 7200, not 7199. The argument must not be negative, because the cast
    // to unsigned would then be undefined; callers check records with InWeek first.
    return static_cast<unsigned>(dToe + 0.001);
}

// Satellite index from the record's index or PRN/slot form; 0 when neither.
unsigned NormaliseIndex(unsigned uIndex, unsigned uFirst, unsigned uLast, unsigned uOffset)
{
    // The two forms cannot be confused, because each range used here starts above its highest PRN
    // or slot. For BDS the index range is 161-223 and the PRN range 1-63, so 165 stays 165 and PRN
    // 5 becomes 165.
    if (uIndex >= uFirst && uIndex <= uLast)
    {
        return uIndex;
    }
    if (uIndex >= 1 && uIndex <= uLast - uOffset)
    {
        return uIndex + uOffset;
    }
    // Callers must test for 0 before they use uSat - 1 as a subscript, since the unsigned
    // subtraction would wrap.
    return 0;
}

// Swaps 0 and 1. A larger value would not give a bank, which is why several callers mask the
// selector with 1 first.
unsigned Other(unsigned uBank)
{
    return uBank ^ 1u;
}

// What a record says of its satellite, without the fields of its
// transmission alone (the time of the message, the GLONASS frame time): a
// repeat of one record differs from it only there.
StGpsEphem_t Said(StGpsEphem_t st)
{
    st.dTow = 0.0;
    return st;
}

StBdsEphem_t Said(StBdsEphem_t st)
{
    st.dTow = 0.0;
    return st;
}

StGloEphem_t Said(StGloEphem_t st)
{
    st.uTk = 0;
    return st;
}

// The Galileo record has no field that changes with the transmission alone, so it is compared
// whole. The overload is there so that the templates below work for it too.
StGalEphem_t Said(StGalEphem_t st)
{
    return st;
}

template <typename Rec>
bool SaysTheSame(const Rec& a, const Rec& b)
{
    // Compares bytes, not values: reserved bytes count, and 0.0 differs from -0.0. That works
    // because the records are packed with their gaps spelled out as reserved fields, so no padding
    // with chance contents enters the comparison.
    const Rec stA = Said(a), stB = Said(b);
    return std::memcmp(&stA, &stB, sizeof stA) == 0;
}

// FNV-1a of what a record says; never 0, which marks no record waiting.
template <typename Rec>
uint32_t Fingerprint(const Rec& st)
{
    const Rec stSaid = Said(st);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&stSaid);
    uint32_t u = 2166136261u;
    for (size_t i = 0; i < sizeof stSaid; ++i)
    {
        u = (u ^ p[i]) * 16777619u;
    }
    // A hash that comes out as 0 is moved to 1, so a real record cannot look like an empty waiting
    // slot.
    return u != 0 ? u : 1u;
}

// Whether a record of the issue in use (normalised as stored) takes the
// place of the one in use. The receiver's own record gives way to a new
// issue only. A stream's is put right by the receiver's own decoding, and
// by a stream record that says otherwise only when a second one says the
// same (uWaiting keeps the first one's fingerprint): a damaged but
// plausible record relayed once never replaces the right one.
template <typename Rec>
bool ReplacesHeldIssue(bool bHeldFromStream, EEphemOrigin eOrigin, const Rec& stHeld, const Rec& st,
                       uint32_t& uWaiting)
{
    // Only a record of the issue already held gets this far, so one of the receiver's own decoding
    // stays whatever arrives. uWaiting is left alone here.
    if (!bHeldFromStream)
    {
        return false;
    }
    if (eOrigin == EEphemOrigin::Own)
    {
        return true;
    }
    // A stream record equal to the held one speaks for it, so a waiting challenger is dropped and
    // has to be seen twice again.
    if (SaysTheSame(stHeld, st))
    {
        uWaiting = 0;
        return false;
    }
    const uint32_t u = Fingerprint(st);
    // The two sightings must not be parted by another record of the issue. With A held, B then B
    // replaces A on the second B; B, A, B does not, since A cleared the slot, and neither does B,
    // C, B, since C took it over.
    if (uWaiting != u)
    {
        uWaiting = u;
        return false;
    }
    // The fingerprint is not cleared here; Stored does that once the caller has written the
    // record.
    return true;
}

// The clock terms and signal status of one Galileo navigation message,
// from the record that has them.
void TakeFnavClock(StGalEphem_t& st, const StGalEphem_t& stFrom)
{
    // The orbit, issue, week and dBgdE1E5a of st are not touched, so the caller must have made
    // sure that both records are of the same issue.
    st.uFnavReceived = stFrom.uFnavReceived;
    st.uFnavToc = stFrom.uFnavToc;
    st.dFnavAf0 = stFrom.dFnavAf0;
    st.dFnavAf1 = stFrom.dFnavAf1;
    st.dFnavAf2 = stFrom.dFnavAf2;
    st.ucE5aHealth = stFrom.ucE5aHealth;
    st.ucE5aDvs = stFrom.ucE5aDvs;
}

// The counterpart of TakeFnavClock for the other message. It carries the status of two signals,
// E1b and E5b, and the E1-E5b group delay with the clock terms.
void TakeInavClock(StGalEphem_t& st, const StGalEphem_t& stFrom)
{
    st.uInavReceived = stFrom.uInavReceived;
    st.uInavToc = stFrom.uInavToc;
    st.dInavAf0 = stFrom.dInavAf0;
    st.dInavAf1 = stFrom.dInavAf1;
    st.dInavAf2 = stFrom.dInavAf2;
    st.ucE1bHealth = stFrom.ucE1bHealth;
    st.ucE5bHealth = stFrom.ucE5bHealth;
    st.ucE1bDvs = stFrom.ucE1bDvs;
    st.ucE5bDvs = stFrom.ucE5bDvs;
    st.dBgdE1E5b = stFrom.dBgdE1E5b;
}

// Whether a held record is the receiver's own of about a record's time
// (full seconds; within its system's span).
bool OwnOfItsTime(bool bHolds, bool bFromStream, double dHeld_s, double dRecord_s, double dSpan_s)
{
    // The limit itself counts as covered. For GPS, with a span of 10800 s, a held toe two hours
    // (7200 s) away is of the record's time and one four hours (14400 s) away is not.
    return bHolds && !bFromStream && std::fabs(dHeld_s - dRecord_s) <= dSpan_s;
}

// Counting the weeks in lets times on either side of a week change be subtracted: second 604000 of
// week 2300 and second 800 of week 2301 are 1600 s apart, not 603200.
double FullSeconds(unsigned uWeek, double dSeconds)
{
    return static_cast<double>(uWeek) * kSecondsPerWeek_s + dSeconds;
}
}  // namespace

// Numbers the nearest half hour of the day from 1: adding 1.5 and truncating rounds to the nearest
// and adds one. Toe 3600 gives 2 + 1.5 = 3.5, so key 3, which covers seconds 2700 to 4499 of the
// day. Keys run from 1 to 49 and come round again every day, so a key alone does not date a
// record.
unsigned BdsEphemKey(double dToe)
{
    const unsigned s = WholeSeconds(dToe);
    return static_cast<unsigned>((s % 86400u) / 1800.0 + 1.5);
}

// Tests only what the orbit and clock computation cannot do without: finite numbers, times inside
// the week, an elliptical orbit (eccentricity from 0 to below 1) and a positive axis. Health is
// not looked at, so an unhealthy record passes and can be stored as news of the satellite's state.
bool IsPlausibleEphem(const StGpsEphem_t& e)
{
    return Finite({e.dTow, e.dToe, e.dA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs,
                   e.dCic, e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, e.dToc, e.dTgd, e.dAf0, e.dAf1,
                   e.dAf2, e.dN, e.dUraVar}) &&
           InWeek(e.dToe) && InWeek(e.dToc) && e.dEcc >= 0.0 && e.dEcc < 1.0 && e.dA > 0.0;
}

// The same terms as for GPS, with the two group delays of BDS in the place of the single one.
bool IsPlausibleEphem(const StBdsEphem_t& e)
{
    return Finite({e.dTow, e.dToe, e.dA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs,
                   e.dCic, e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, e.dToc, e.dTgd1, e.dTgd2, e.dA0,
                   e.dA1, e.dA2, e.dN, e.dUraVar}) &&
           InWeek(e.dToe) && InWeek(e.dToc) && e.dEcc >= 0.0 && e.dEcc < 1.0 && e.dA > 0.0;
}

// A GLONASS record is a position and velocity, not orbital elements, so the tests differ: tb
// inside the week in milliseconds, a channel number within 0-20, and a position that is not all
// zeros, which would put the satellite at the Earth's centre.
bool IsPlausibleEphem(const StGloEphem_t& e)
{
    return Finite({e.dPosX, e.dPosY, e.dPosZ, e.dVelX, e.dVelY, e.dVelZ, e.dAccX, e.dAccY, e.dAccZ, e.dTauN,
                   e.dDeltaTauN, e.dGamma}) &&
           e.uEphTimeMs < 604800000u && e.usFreqChan <= 20 &&
           (e.dPosX != 0.0 || e.dPosY != 0.0 || e.dPosZ != 0.0);
}

// The times are unsigned here, so the upper bound is enough. The clock references of both messages
// are tested even when only one was received, so the fields of the missing one must hold something
// in range.
bool IsPlausibleEphem(const StGalEphem_t& e)
{
    return Finite({e.dSqrtA, e.dDeltaN, e.dM0, e.dEcc, e.dOmega, e.dCuc, e.dCus, e.dCrc, e.dCrs, e.dCic, e.dCis,
                   e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, e.dFnavAf0, e.dFnavAf1, e.dFnavAf2, e.dInavAf0,
                   e.dInavAf1, e.dInavAf2, e.dBgdE1E5a, e.dBgdE1E5b}) &&
           e.uToe < 604800u && e.uFnavToc < 604800u && e.uInavToc < 604800u && e.dEcc >= 0.0 && e.dEcc < 1.0 &&
           e.dSqrtA > 0.0;
}

// The axis is given as a difference from a reference value and may rightly be negative, so unlike
// in the other Keplerian records there is no sign test on it.
bool IsPlausibleEphem(const StBds3Ephem_t& e)
{
    return Finite({e.dToe, e.dDeltaA, e.dAdot, e.dDeltaN0, e.dDeltaN0Dot, e.dM0, e.dEcc, e.dOmega, e.dCuc,
                   e.dCus, e.dCrc, e.dCrs, e.dCic, e.dCis, e.dI0, e.dIdot, e.dOmega0, e.dOmegaDot, e.dToc,
                   e.dTgd1, e.dTgd2, e.dA0, e.dA1, e.dA2}) &&
           InWeek(e.dToe) && InWeek(e.dToc) && e.dEcc >= 0.0 && e.dEcc < 1.0;
}

CEphemeris::CEphemeris()
{
    // Clearing everything first also sets the satellite index of each record to 0, which is how
    // the getters know an empty slot. The byte-wise clearing is allowed because the records are
    // trivially copyable, as their header asserts.
    std::memset(m_astGpsEphem, 0, sizeof(m_astGpsEphem));
    std::memset(m_astBdsEphem, 0, sizeof(m_astBdsEphem));
    std::memset(m_astGloEphem, 0, sizeof(m_astGloEphem));
    std::memset(m_astGalEphem, 0, sizeof(m_astGalEphem));
    std::memset(m_astBds3Ephem, 0, sizeof(m_astBds3Ephem));
    std::memset(m_aucRefill, 0, sizeof(m_aucRefill));
    std::memset(m_aucAdvance, 0, sizeof(m_aucAdvance));
    std::memset(m_aucEverHeld, 0, sizeof(m_aucEverHeld));
    std::memset(m_aucStored, 0, sizeof(m_aucStored));
    std::memset(m_aucFromStream, 0, sizeof(m_aucFromStream));
    std::memset(m_auWaiting, 0, sizeof(m_auWaiting));
    std::memset(m_astGpsMemo, 0, sizeof(m_astGpsMemo));
    std::memset(m_astBdsMemo, 0, sizeof(m_astBdsMemo));
    std::memset(m_astGloMemo, 0, sizeof(m_astGloMemo));
    std::memset(m_astGalMemo, 0, sizeof(m_astGalMemo));
    std::memset(m_astGloSteps, 0, sizeof(m_astGloSteps));
    // Selectors start at 1 so that a satellite's first ephemeris lands in bank 0.
    for (uint16_t& us : m_ausBank)
    {
        us = 1;
    }
    for (uint16_t& us : m_ausBds3Bank)
    {
        us = 1;
    }

    // Empty markers: never a valid issue, and unhealthy.
    for (unsigned b = 0; b < 2; ++b)
    {
        for (StGpsEphem_t& e : m_astGpsEphem[b])
        {
            e.uHealth = 1;
            e.uIode1 = e.uIode2 = EPHEM_KEY_EMPTY;
        }
        for (StBdsEphem_t& e : m_astBdsEphem[b])
        {
            e.uHealth = 1;
            e.uIode1 = e.uIode2 = EPHEM_KEY_EMPTY;
            // The BDS issue test compares toe in whole seconds, and 0 is a real toe at the start
            // of a week. An empty slot left at 0 would agree with such a record on that field.
            e.dToe = 1.0;
        }
        for (StGloEphem_t& e : m_astGloEphem[b])
        {
            e.uIssue = EPHEM_KEY_EMPTY;
            e.uHealth = 1;
        }
        for (StGalEphem_t& e : m_astGalEphem[b])
        {
            e.uIodNav = EPHEM_KEY_EMPTY;
            e.ucE1bHealth = e.ucE5aHealth = e.ucE5bHealth = 1;
        }
        for (StBds3Ephem_t& e : m_astBds3Ephem[b])
        {
            e.ucHealth = 1;
            e.usIodc = EPHEM_KEY_EMPTY;
            e.dToe = 1.0;
        }
    }
    // The position caches themselves are not cleared here. A zero flag says that the cache was
    // never set up, and CacheOf resets it on first use.
    std::memset(m_aucCacheReset, 0, sizeof(m_aucCacheReset));
}

CEphemeris::~CEphemeris() = default;

// The two markers have to follow the clearing: 0 is a possible issue key, so a cache of plain
// zeros could be taken for a filled one.
void CEphemeris::ResetCache(StSatPosCache_t& stCache)
{
    std::memset(&stCache, 0, sizeof(stCache));
    stCache.dRefTime = -1.0;
    stCache.usIode = SATPOS_CACHE_INVALID_IODE;
}

// Does the reset and notes it, so that CacheOf does not wipe the cache again and
// ForgetPositionCaches knows to visit it. Needs a satellite index from 1 and a bank of 0 or 1, as
// neither is checked.
void CEphemeris::ResetCacheOf(unsigned uSatIndex, unsigned uBank, StSatPosCache_t& stCache)
{
    ResetCache(stCache);
    m_aucCacheReset[uBank][uSatIndex - 1] = 1;
}

// Drops what was computed from the ephemerides and leaves the records, selectors and origin marks
// as they are.
void CEphemeris::ForgetPositionCaches()
{
    // Caches never reset are left untouched: they read as reset already.
    for (unsigned b = 0; b < 2; ++b)
    {
        for (unsigned q = 1; q <= SATINDEX_MAX; ++q)
        {
            if (m_aucCacheReset[b][q - 1] == 0)
            {
                continue;
            }
            // Null for the index numbers between the constellations, such as 62-74 and 111-160.
            if (StSatPosCache_t* p = CacheOf(q, b))
            {
                ResetCache(*p);
            }
        }
    }
    std::memset(m_aucAdvance, 0, sizeof(m_aucAdvance));
    std::memset(m_astGpsMemo, 0, sizeof(m_astGpsMemo));
    std::memset(m_astBdsMemo, 0, sizeof(m_astBdsMemo));
    std::memset(m_astGloMemo, 0, sizeof(m_astGloMemo));
    std::memset(m_astGalMemo, 0, sizeof(m_astGalMemo));
    std::memset(m_astGloSteps, 0, sizeof(m_astGloSteps));
}

// Maps a satellite and bank to its cache and sets the cache up on first access, so the caller gets
// either a usable cache or null for a bad bank or an index of no constellation.
StSatPosCache_t* CEphemeris::CacheOf(unsigned uSatIndex, unsigned uBank)
{
    StSatPosCache_t* p = nullptr;
    if (uBank > 1)
    {
        return nullptr;
    }
    if (IsGpsSatIndex(uSatIndex))
    {
        p = &m_astGpsCache[uBank][uSatIndex - SATINDEX_GPS_FIRST];
    }
    else if (IsGloSatIndex(uSatIndex))
    {
        p = &m_astGloCache[uBank][uSatIndex - SATINDEX_GLO_FIRST];
    }
    else if (IsGalSatIndex(uSatIndex))
    {
        p = &m_astGalCache[uBank][uSatIndex - SATINDEX_GAL_FIRST];
    }
    else if (IsBdsSatIndex(uSatIndex))
    {
        p = &m_astBdsCache[uBank][uSatIndex - SATINDEX_BDS_FIRST];
    }
    // The null test has to come first: for index 0 the subscript would wrap, and a null result is
    // what rules such an index out.
    if (p != nullptr && m_aucCacheReset[uBank][uSatIndex - 1] == 0)
    {
        ResetCacheOf(uSatIndex, uBank, *p);
    }
    return p;
}

const StSatPosCache_t* CEphemeris::GetSatPosCache(unsigned uSatIndex, unsigned uBank) const
{
    // A cache never reset reads as a reset one, without being touched.
    static const StSatPosCache_t kNeverFilled = [] {
        StSatPosCache_t c;
        ResetCache(c);
        return c;
    }();
    // The flag array is read only after the bank and index are known to be in range. The
    // constellation tests below keep the answer null for unassigned numbers, as CacheOf would
    // give.
    if (uBank <= 1 && uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX && m_aucCacheReset[uBank][uSatIndex - 1] == 0)
    {
        return IsGpsSatIndex(uSatIndex) || IsGloSatIndex(uSatIndex) || IsGalSatIndex(uSatIndex) ||
                       IsBdsSatIndex(uSatIndex)
                   ? &kNeverFilled
                   : nullptr;
    }
    // The cast does not lead to a write: a valid index gets here only when its cache has been
    // reset already, and for the rest CacheOf returns null.
    return const_cast<CEphemeris*>(this)->CacheOf(uSatIndex, uBank);
}

// The answer 0 for an index out of range is also a real bank number, so it does not tell a bad
// index. A satellite with no ephemeris yet gives 1, its starting value.
unsigned CEphemeris::GetCurrentBank(unsigned uSatIndex) const
{
    return (uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX) ? m_ausBank[uSatIndex - 1] : 0;
}

unsigned CEphemeris::GetCurrentBds3Bank(unsigned uSatIndex) const
{
    return IsBdsSatIndex(uSatIndex) ? m_ausBds3Bank[uSatIndex - SATINDEX_BDS_FIRST] : 0;
}

// Moves the selector before the record is written, so the caller must go on to store into the bank
// returned; otherwise the selector would be left naming the older record.
unsigned CEphemeris::BankForNewIssue(unsigned uSat, EEphemOrigin eOrigin, bool bOtherIsOwnOfItsTime)
{
    const unsigned uCur = m_ausBank[uSat - 1] & 1u;
    // Two stream issues in a row must not push out the receiver's own record. With an own record
    // in bank 0, stream issue A goes to bank 1; stream issue B then overwrites A in bank 1, and
    // bank 0 stays as a yardstick while it covers B's time. Once it no longer does, the banks
    // alternate again.
    if (eOrigin == EEphemOrigin::Stream && m_aucFromStream[uCur][uSat - 1] != 0 && bOtherIsOwnOfItsTime)
    {
        return uCur;
    }
    m_ausBank[uSat - 1] = static_cast<uint16_t>(Other(uCur));
    return Other(uCur);
}

// The bookkeeping after each write of a GPS, BDS, GLONASS or Galileo record. The origin belongs to
// the bank, while the waiting fingerprint belongs to the satellite and is dropped because the
// record it challenged has changed.
void CEphemeris::Stored(unsigned uSat, unsigned uBank, EEphemOrigin eOrigin)
{
    m_aucFromStream[uBank][uSat - 1] = eOrigin == EEphemOrigin::Stream ? 1 : 0;
    m_auWaiting[uSat - 1] = 0;
    m_aucEverHeld[uSat - 1] = 1;
    ++m_aucStored[uSat - 1];
    m_aucRefill[uSat - 1] = 1;
}

bool CEphemeris::IsRefillPending(unsigned uSatIndex) const
{
    return uSatIndex >= 1 && uSatIndex <= SATINDEX_MAX && m_aucRefill[uSatIndex - 1] != 0;
}

// ---------------------------------------------------------------- GPS

// Every system's issue test also compares the week: the same IODE and toe a
// week later is another ephemeris (toe counts seconds of its week), and the
// older record must not stay in use, nor its position cache built for the
// older week's times.

int CEphemeris::IsNewGpsEphem(const StGpsEphem_t& st) const
{
    const unsigned uSat = st.uSatIndex;
    // This test comes before the table is read, as the index is used as a subscript below. The 0
    // returned therefore means either unusable or already held, and the setter has to tell the two
    // apart.
    if (!IsGpsSatIndex(uSat) || !IsPlausibleEphem(st))
    {
        return 0;
    }
    const StGpsEphem_t& cur = m_astGpsEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_GPS_FIRST];
    // A change of health counts as a new issue even with the same IODE, so a satellite going
    // unhealthy takes effect at once instead of waiting to be confirmed as a correction.
    return (st.uIode1 != cur.uIode1 || st.uHealth != cur.uHealth || st.dToe != cur.dToe || st.uWeek != cur.uWeek)
               ? 1
               : 0;
}

void CEphemeris::SetGpsEphem(StGpsEphem_t st, EEphemOrigin eOrigin)
{
    const unsigned uSat = st.uSatIndex;
    unsigned uBank = 0;
    if (IsNewGpsEphem(st))
    {
        // Taken before BankForNewIssue moves the selector; afterwards the same expression would
        // name the bank just chosen.
        const unsigned uOther = Other(m_ausBank[uSat - 1] & 1u);
        const StGpsEphem_t& stOther = m_astGpsEphem[uOther][uSat - SATINDEX_GPS_FIRST];
        // An empty other bank has index 0 and so is not counted as the receiver's own.
        uBank = BankForNewIssue(uSat, eOrigin,
                                OwnOfItsTime(stOther.uSatIndex == uSat, m_aucFromStream[uOther][uSat - 1] != 0,
                                             FullSeconds(stOther.uWeek, stOther.dToe),
                                             FullSeconds(st.uWeek, st.dToe), kGpsEphemSpan_s));
    }
    else if (IsGpsSatIndex(uSat) && IsPlausibleEphem(st) &&
             ReplacesHeldIssue(HeldFromStream(uSat), eOrigin,
                               m_astGpsEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_GPS_FIRST], st,
                               m_auWaiting[uSat - 1]))
    {
        // A correction of the issue in use is written over it. Switching banks would leave the
        // wrong version beside it under the same key and lose the previous issue.
        uBank = m_ausBank[uSat - 1];
    }
    else
    {
        return;
    }
    m_astGpsEphem[uBank][uSat - SATINDEX_GPS_FIRST] = st;
    Stored(uSat, uBank, eOrigin);
    // What the cache holds was computed from the record just overwritten, and a correction can
    // carry the same issue key, so the key alone would not show the cache to be stale.
    ResetCacheOf(uSat, uBank, m_astGpsCache[uBank][uSat - SATINDEX_GPS_FIRST]);
}

// ---------------------------------------------------------------- BDS

int CEphemeris::IsNewBdsEphem(const StBdsEphem_t& st) const
{
    const unsigned uSat = NormaliseIndex(st.uSatIndex, SATINDEX_BDS_FIRST, SATINDEX_BDS_LAST, SATINDEX_BDS_OFFSET);
    if (uSat == 0 || !IsPlausibleEphem(st))
    {
        return 0;
    }
    const StBdsEphem_t& cur = m_astBdsEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_BDS_FIRST];
    // The issue test uses toe and not the broadcast uIode1, because the store puts a key of its
    // own in that field.
    return (WholeSeconds(st.dToe) != WholeSeconds(cur.dToe) || st.uHealth != cur.uHealth || st.uWeek != cur.uWeek)
               ? 1
               : 0;
}

void CEphemeris::SetBdsEphem(StBdsEphem_t st, EEphemOrigin eOrigin)
{
    const unsigned uSat = NormaliseIndex(st.uSatIndex, SATINDEX_BDS_FIRST, SATINDEX_BDS_LAST, SATINDEX_BDS_OFFSET);
    const bool bNew = IsNewBdsEphem(st) != 0;
    // Not new can mean unusable or the issue already held; only the second goes on, which also
    // keeps uSat - 1 in range from here.
    if (!bNew && (uSat == 0 || !IsPlausibleEphem(st)))
    {
        return;
    }
    const unsigned uKey = BdsEphemKey(st.dToe);
    unsigned uBank = m_ausBank[uSat - 1];
    // Index and key are put in stored form before the comparison with the held record, which has
    // them so. Otherwise an exact repeat under a PRN index would look like a different record.
    st.uSatIndex = uSat;
    st.uIode1 = uKey;
    if (!bNew && !ReplacesHeldIssue(HeldFromStream(uSat), eOrigin, m_astBdsEphem[uBank][uSat - SATINDEX_BDS_FIRST],
                                    st, m_auWaiting[uSat - 1]))
    {
        return;
    }
    // A correction within the same half hour replaces the current issue.
    if (uKey != m_astBdsEphem[uBank][uSat - SATINDEX_BDS_FIRST].uIode1)
    {
        const unsigned uOther = Other(uBank & 1u);
        const StBdsEphem_t& stOther = m_astBdsEphem[uOther][uSat - SATINDEX_BDS_FIRST];
        uBank = BankForNewIssue(uSat, eOrigin,
                                OwnOfItsTime(stOther.uSatIndex == uSat, m_aucFromStream[uOther][uSat - 1] != 0,
                                             FullSeconds(stOther.uWeek, stOther.dToe),
                                             FullSeconds(st.uWeek, st.dToe), kBdsEphemSpan_s));
    }
    m_astBdsEphem[uBank][uSat - SATINDEX_BDS_FIRST] = st;
    Stored(uSat, uBank, eOrigin);
    ResetCacheOf(uSat, uBank, m_astBdsCache[uBank][uSat - SATINDEX_BDS_FIRST]);
}

// ---------------------------------------------------------------- GLONASS

int CEphemeris::IsNewGloEphem(const StGloEphem_t& st) const
{
    const unsigned uSat = NormaliseIndex(st.usSatIndex, SATINDEX_GLO_FIRST, SATINDEX_GLO_LAST, SATINDEX_GLO_OFFSET);
    if (uSat == 0 || !IsPlausibleEphem(st))
    {
        return 0;
    }
    const StGloEphem_t& cur = m_astGloEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_GLO_FIRST];
    // tb's index within the day returns daily, so the time of week and the week are compared as
    // well.
    return (st.uIssue != cur.uIssue || st.uHealth != cur.uHealth || st.uEphTimeMs != cur.uEphTimeMs ||
            st.usEphWeek != cur.usEphWeek)
               ? 1
               : 0;
}

void CEphemeris::SetGloEphem(StGloEphem_t st, EEphemOrigin eOrigin)
{
    const unsigned uSat = NormaliseIndex(st.usSatIndex, SATINDEX_GLO_FIRST, SATINDEX_GLO_LAST, SATINDEX_GLO_OFFSET);
    const bool bNew = IsNewGloEphem(st) != 0;
    if (!bNew && (uSat == 0 || !IsPlausibleEphem(st)))
    {
        return;
    }
    // Safe to index only because the test above has turned away a uSat of 0.
    unsigned uBank = m_ausBank[uSat - 1];
    st.usSatIndex = static_cast<uint16_t>(uSat);
    if (bNew)
    {
        const unsigned uOther = Other(uBank & 1u);
        const StGloEphem_t& stOther = m_astGloEphem[uOther][uSat - SATINDEX_GLO_FIRST];
        // tb is held in milliseconds and is brought to seconds, so that it can be set against the
        // span of 3600 s.
        uBank = BankForNewIssue(uSat, eOrigin,
                                OwnOfItsTime(stOther.usSatIndex == uSat, m_aucFromStream[uOther][uSat - 1] != 0,
                                             FullSeconds(stOther.usEphWeek, stOther.uEphTimeMs * 0.001),
                                             FullSeconds(st.usEphWeek, st.uEphTimeMs * 0.001), kGloEphemSpan_s));
    }
    else if (!ReplacesHeldIssue(HeldFromStream(uSat), eOrigin, m_astGloEphem[uBank][uSat - SATINDEX_GLO_FIRST], st,
                                m_auWaiting[uSat - 1]))
    {
        return;
    }
    m_astGloEphem[uBank][uSat - SATINDEX_GLO_FIRST] = st;
    Stored(uSat, uBank, eOrigin);
    ResetCacheOf(uSat, uBank, m_astGloCache[uBank][uSat - SATINDEX_GLO_FIRST]);
}

// ---------------------------------------------------------------- Galileo

int CEphemeris::IsNewGalEphem(const StGalEphem_t& st) const
{
    const unsigned uSat = NormaliseIndex(st.uSatIndex, SATINDEX_GAL_FIRST, SATINDEX_GAL_LAST, SATINDEX_GAL_OFFSET);
    if (uSat == 0 || !IsPlausibleEphem(st))
    {
        return 0;
    }
    const StGalEphem_t& cur = m_astGalEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_GAL_FIRST];
    // Health is not compared, unlike for the other systems: the two navigation messages each bring
    // the status of their own signals, and a record of the same issue goes through the merge in
    // SetGalEphem.
    return (st.uIodNav != cur.uIodNav || st.uToe != cur.uToe || st.uWeek != cur.uWeek) ? 1 : 0;
}

void CEphemeris::SetGalEphem(StGalEphem_t st, EEphemOrigin eOrigin)
{
    const unsigned uSat = NormaliseIndex(st.uSatIndex, SATINDEX_GAL_FIRST, SATINDEX_GAL_LAST, SATINDEX_GAL_OFFSET);
    if (uSat == 0 || !IsPlausibleEphem(st))
    {
        return;
    }
    unsigned uBank = m_ausBank[uSat - 1];
    // Stays bound to the record that was in use on entry, even if uBank is changed below.
    StGalEphem_t& cur = m_astGalEphem[uBank][uSat - SATINDEX_GAL_FIRST];
    st.uSatIndex = uSat;
    bool bFromStream = eOrigin == EEphemOrigin::Stream;
    // The same three fields as in IsNewGalEphem. Validity is settled already, so here the else
    // branch means the same issue and nothing else.
    if (st.uIodNav != cur.uIodNav || st.uToe != cur.uToe || st.uWeek != cur.uWeek)
    {
        const unsigned uOther = Other(uBank & 1u);
        const StGalEphem_t& stOther = m_astGalEphem[uOther][uSat - SATINDEX_GAL_FIRST];
        uBank = BankForNewIssue(uSat, eOrigin,
                                OwnOfItsTime(stOther.uSatIndex == uSat, m_aucFromStream[uOther][uSat - 1] != 0,
                                             FullSeconds(stOther.uWeek, stOther.uToe),
                                             FullSeconds(st.uWeek, st.uToe), kGalEphemSpan_s));
    }
    else
    {
        // The same issue from the other navigation message completes the
        // current record; the clock terms and signal status of the message the
        // new record lacks are kept, so neither message's data is lost.
        const bool bGrows = st.uFnavReceived > cur.uFnavReceived || st.uInavReceived > cur.uInavReceived;
        const bool bHeldFromStream = HeldFromStream(uSat);
        if (bGrows && eOrigin == EEphemOrigin::Stream)
        {
            // A stream's message adds its clock terms and signal status to
            // the record in use, whose orbit (and so its origin) stays: a
            // stream never puts an orbit of its own under the receiver's.
            const StGalEphem_t stIn = st;
            st = cur;
            // Only a message that the held record lacks is taken; clock terms already held are not
            // replaced on this path.
            if (stIn.uFnavReceived != 0 && cur.uFnavReceived == 0)
            {
                TakeFnavClock(st, stIn);
            }
            if (stIn.uInavReceived != 0 && cur.uInavReceived == 0)
            {
                TakeInavClock(st, stIn);
            }
            bFromStream = bHeldFromStream;
        }
        else
        {
            // Filled in before the comparison below, so that whole records are compared. If both
            // messages are held and a stream repeats one of them alone, the gap would otherwise
            // read as a difference.
            if (cur.uFnavReceived != 0 && st.uFnavReceived == 0)
            {
                TakeFnavClock(st, cur);
            }
            if (cur.uInavReceived != 0 && st.uInavReceived == 0)
            {
                TakeInavClock(st, cur);
            }
            // A record that brings a missing message is stored without this test. Only the
            // receiver's own can do so here, since a stream's took the branch above.
            if (!bGrows && !ReplacesHeldIssue(bHeldFromStream, eOrigin, cur, st, m_auWaiting[uSat - 1]))
            {
                return;
            }
            // The receiver's own orbit puts right a stream's; a stream's
            // replaces a stream's only.
            bFromStream = bFromStream && bHeldFromStream;
        }
    }
    m_astGalEphem[uBank][uSat - SATINDEX_GAL_FIRST] = st;
    // The origin passed on is that of the orbit, not of the last contributor: the receiver's own
    // record completed by a stream's clock terms still counts as its own.
    Stored(uSat, uBank, bFromStream ? EEphemOrigin::Stream : EEphemOrigin::Own);
    ResetCacheOf(uSat, uBank, m_astGalCache[uBank][uSat - SATINDEX_GAL_FIRST]);
}

// ---------------------------------------------------------------- BDS-3

int CEphemeris::IsNewBds3Ephem(const StBds3Ephem_t& st) const
{
    const unsigned uSat = NormaliseIndex(st.ucSatIndex, SATINDEX_BDS_FIRST, SATINDEX_BDS_LAST, SATINDEX_BDS_OFFSET);
    // The two issue numbers of one record must agree in their low 8 bits, as 0x0123 and 0x23 do. A
    // mismatch means that the parts come from different issues.
    if (uSat == 0 || (st.usIodc & 0xffu) != (st.usIode & 0xffu) || !IsPlausibleEphem(st))
    {
        return 0;
    }
    const StBds3Ephem_t& cur = m_astBds3Ephem[m_ausBds3Bank[uSat - SATINDEX_BDS_FIRST]][uSat - SATINDEX_BDS_FIRST];
    // The record has no week field, so toe, health and the clock issue number tell the issues
    // apart.
    return (WholeSeconds(st.dToe) != WholeSeconds(cur.dToe) || st.ucHealth != cur.ucHealth ||
            st.usIodc != cur.usIodc)
               ? 1
               : 0;
}

// Has no origin to weigh: any new issue goes to the other bank, and a record that differs while
// toe, health and IODC stay the same is ignored.
void CEphemeris::SetBds3Ephem(StBds3Ephem_t st)
{
    if (!IsNewBds3Ephem(st))
    {
        return;
    }
    const unsigned uSat = NormaliseIndex(st.ucSatIndex, SATINDEX_BDS_FIRST, SATINDEX_BDS_LAST, SATINDEX_BDS_OFFSET);
    uint16_t& usBank = m_ausBds3Bank[uSat - SATINDEX_BDS_FIRST];
    // usBank refers to the selector itself, so this switches the bank in use. It starts at 1, so
    // the first record lands in bank 0.
    usBank = static_cast<uint16_t>(Other(usBank));
    st.ucSatIndex = static_cast<uint8_t>(uSat);
    m_astBds3Ephem[usBank][uSat - SATINDEX_BDS_FIRST] = st;
    m_aucEverHeld[uSat - 1] = 1;
    // Counted together with the legacy records of the satellite, but the refill flag is not raised
    // and no position cache is reset here.
    ++m_aucStored[uSat - 1];
}

// ---------------------------------------------------------------- lookups

namespace
{
// Current bank's record when it holds the satellite (any key for
// EPHEM_KEY_CURRENT), else the other bank's with the key.
template <typename Rec, typename HoldsFn, typename KeyFn>
const Rec* Lookup(const Rec* pCur, const Rec* pOther, unsigned uKey, HoldsFn holds, KeyFn key)
{
    // The current record is wanted or nothing: the other bank is not tried, so an older issue is
    // not passed off as the current one.
    if (uKey == EPHEM_KEY_CURRENT)
    {
        return holds(*pCur) ? pCur : nullptr;
    }
    // The index test goes with the key test so that an empty slot cannot match, whatever key is
    // asked for.
    if (holds(*pCur) && key(*pCur) == uKey)
    {
        return pCur;
    }
    if (holds(*pOther) && key(*pOther) == uKey)
    {
        return pOther;
    }
    return nullptr;
}
}  // namespace

// The pointer leads into the store and does not freeze the record: a later SetGpsEphem can
// overwrite what it points to. The same holds for the other getters.
const StGpsEphem_t* CEphemeris::GetGpsEphem(unsigned uSat, unsigned uKey) const
{
    if (!IsGpsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1];
    const unsigned i = uSat - SATINDEX_GPS_FIRST;
    return Lookup(&m_astGpsEphem[b][i], &m_astGpsEphem[Other(b)][i], uKey,
                  [uSat](const StGpsEphem_t& e) { return e.uSatIndex == uSat; },
                  [](const StGpsEphem_t& e) { return static_cast<unsigned>(e.uIode1); });
}

namespace
{
// The current bank's record when it holds the satellite and is not a
// stream's, else the other bank's on the same terms.
template <typename Rec>
const Rec* NewestOwn(const Rec* pCur, const Rec* pOther, bool bCurFromStream, bool bOtherFromStream,
                     unsigned uSat, unsigned (*pfIndex)(const Rec&))
{
    // Health and age are not judged here; the caller has to compare the record's time with its
    // own. The bank in use goes first because it received the latest new issue.
    if (!bCurFromStream && pfIndex(*pCur) == uSat)
    {
        return pCur;
    }
    if (!bOtherFromStream && pfIndex(*pOther) == uSat)
    {
        return pOther;
    }
    return nullptr;
}
}  // namespace

const StGpsEphem_t* CEphemeris::GetOwnGpsEphem(unsigned uSat) const
{
    if (!IsGpsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1] & 1u;
    const unsigned i = uSat - SATINDEX_GPS_FIRST;
    // The record type is written out because a lambda turns into a function pointer only when the
    // parameter type is already known, not while it is being deduced.
    return NewestOwn<StGpsEphem_t>(&m_astGpsEphem[b][i], &m_astGpsEphem[Other(b)][i], m_aucFromStream[b][uSat - 1] != 0,
                                   m_aucFromStream[Other(b)][uSat - 1] != 0, uSat,
                                   [](const StGpsEphem_t& e) { return static_cast<unsigned>(e.uSatIndex); });
}

const StBdsEphem_t* CEphemeris::GetOwnBdsEphem(unsigned uSat) const
{
    if (!IsBdsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1] & 1u;
    const unsigned i = uSat - SATINDEX_BDS_FIRST;
    return NewestOwn<StBdsEphem_t>(&m_astBdsEphem[b][i], &m_astBdsEphem[Other(b)][i], m_aucFromStream[b][uSat - 1] != 0,
                                   m_aucFromStream[Other(b)][uSat - 1] != 0, uSat,
                                   [](const StBdsEphem_t& e) { return static_cast<unsigned>(e.uSatIndex); });
}

// Takes the full index only, 38-61; a slot number is turned into an index when storing, not when
// looking up.
const StGloEphem_t* CEphemeris::GetOwnGloEphem(unsigned uSat) const
{
    if (!IsGloSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1] & 1u;
    const unsigned i = uSat - SATINDEX_GLO_FIRST;
    return NewestOwn<StGloEphem_t>(&m_astGloEphem[b][i], &m_astGloEphem[Other(b)][i], m_aucFromStream[b][uSat - 1] != 0,
                                   m_aucFromStream[Other(b)][uSat - 1] != 0, uSat,
                                   [](const StGloEphem_t& e) { return static_cast<unsigned>(e.usSatIndex); });
}

const StGalEphem_t* CEphemeris::GetOwnGalEphem(unsigned uSat) const
{
    if (!IsGalSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1] & 1u;
    const unsigned i = uSat - SATINDEX_GAL_FIRST;
    return NewestOwn<StGalEphem_t>(&m_astGalEphem[b][i], &m_astGalEphem[Other(b)][i], m_aucFromStream[b][uSat - 1] != 0,
                                   m_aucFromStream[Other(b)][uSat - 1] != 0, uSat,
                                   [](const StGalEphem_t& e) { return static_cast<unsigned>(e.uSatIndex); });
}

// uKey is the half-hour key that BdsEphemKey gives for the toe, not an issue number sent by the
// satellite.
const StBdsEphem_t* CEphemeris::GetBdsEphem(unsigned uSat, unsigned uKey) const
{
    if (!IsBdsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1];
    const unsigned i = uSat - SATINDEX_BDS_FIRST;
    return Lookup(&m_astBdsEphem[b][i], &m_astBdsEphem[Other(b)][i], uKey,
                  [uSat](const StBdsEphem_t& e) { return e.uSatIndex == uSat; },
                  [](const StBdsEphem_t& e) { return static_cast<unsigned>(e.uIode1); });
}

const StGloEphem_t* CEphemeris::GetGloEphem(unsigned uSat, unsigned uKey) const
{
    if (!IsGloSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1];
    const unsigned i = uSat - SATINDEX_GLO_FIRST;
    return Lookup(&m_astGloEphem[b][i], &m_astGloEphem[Other(b)][i], uKey,
                  [uSat](const StGloEphem_t& e) { return e.usSatIndex == uSat; },
                  [](const StGloEphem_t& e) { return static_cast<unsigned>(e.uIssue); });
}

// One IODnav serves both navigation messages, so the record found may have the clock terms of only
// one; uFnavReceived and uInavReceived tell which.
const StGalEphem_t* CEphemeris::GetGalEphem(unsigned uSat, unsigned uKey) const
{
    if (!IsGalSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned b = m_ausBank[uSat - 1];
    const unsigned i = uSat - SATINDEX_GAL_FIRST;
    return Lookup(&m_astGalEphem[b][i], &m_astGalEphem[Other(b)][i], uKey,
                  [uSat](const StGalEphem_t& e) { return e.uSatIndex == uSat; },
                  [](const StGalEphem_t& e) { return static_cast<unsigned>(e.uIodNav); });
}

const StBds3Ephem_t* CEphemeris::GetBds3Ephem(unsigned uSat, unsigned uKey) const
{
    if (!IsBdsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned i = uSat - SATINDEX_BDS_FIRST;
    // This selector is indexed from the first BDS satellite and moves independently of the legacy
    // one, so the two bank numbers of a satellite need not agree.
    const unsigned b = m_ausBds3Bank[i];
    return Lookup(&m_astBds3Ephem[b][i], &m_astBds3Ephem[Other(b)][i], uKey,
                  [uSat](const StBds3Ephem_t& e) { return e.ucSatIndex == uSat; },
                  [](const StBds3Ephem_t& e) { return static_cast<unsigned>(e.usIodc); });
}

const StBds3Ephem_t* CEphemeris::GetCurrentBds3Ephem(unsigned uSat) const
{
    return GetBds3Ephem(uSat, EPHEM_KEY_CURRENT);
}

// Says only that a legacy record is held; it may be unhealthy or old.
bool CEphemeris::HasBdsEphem(unsigned uSat) const
{
    return GetBdsEphem(uSat, EPHEM_KEY_CURRENT) != nullptr;
}

bool CEphemeris::HasBds3Ephem(unsigned uSat) const
{
    return GetBds3Ephem(uSat, EPHEM_KEY_CURRENT) != nullptr;
}

// ---------------------------------------------------------------- health

const StGpsEphem_t* CEphemeris::FindHealthyEphem(unsigned uSat) const
{
    const StGpsEphem_t* p = GetGpsEphem(uSat, EPHEM_KEY_CURRENT);
    // An unhealthy current record ends the search. The previous issue in the other bank may still
    // say healthy, but it is out of date and must not be used to overrule the newer one.
    return (p != nullptr && p->uHealth == 0) ? p : nullptr;
}

const StGloEphem_t* CEphemeris::GetHealthyEphemInfo(unsigned uSat) const
{
    const StGloEphem_t* p = GetGloEphem(uSat, EPHEM_KEY_CURRENT);
    return (p != nullptr && p->uHealth == 0) ? p : nullptr;
}

const StGalEphem_t* CEphemeris::FindHealthyGalEphem(unsigned uSat) const
{
    const StGalEphem_t* p = GetGalEphem(uSat, EPHEM_KEY_CURRENT);
    if (p == nullptr)
    {
        return nullptr;
    }
    // One good signal is enough for the satellite to count. A caller that uses a particular signal
    // must still check that signal's own health byte, and the validity bytes are not looked at
    // here.
    const bool bAllBad = p->ucE1bHealth != 0 && p->ucE5aHealth != 0 && p->ucE5bHealth != 0;
    return bAllBad ? nullptr : p;
}

const StBdsEphem_t* CEphemeris::FindHealthyEphem2(unsigned uSat) const
{
    if (!IsBdsSatIndex(uSat))
    {
        return nullptr;
    }
    const StBdsEphem_t* p = GetBdsEphem(uSat, EPHEM_KEY_CURRENT);
    if (p != nullptr && p->uHealth == 0)
    {
        return p;
    }
    const StBds3Ephem_t* p3 = GetBds3Ephem(uSat, EPHEM_KEY_CURRENT);
    if (p3 != nullptr && p3->ucHealth == 0)
    {
        // With only the BDS-3 record healthy, the pointer is to the current legacy slot, whatever
        // that holds, even nothing. A result that is not null therefore says that the satellite
        // can be used, not that the legacy record can; the orbit then has to come from
        // GetBds3Ephem.
        return &m_astBdsEphem[m_ausBank[uSat - 1]][uSat - SATINDEX_BDS_FIRST];
    }
    return nullptr;
}

// The index ranges do not overlap, so at most one branch applies, and numbers between the
// constellations give false. For BDS either message being healthy is enough.
bool CEphemeris::HasHealthyEphem(unsigned uSat) const
{
    if (IsGpsSatIndex(uSat))
    {
        return FindHealthyEphem(uSat) != nullptr;
    }
    if (IsGloSatIndex(uSat))
    {
        return GetHealthyEphemInfo(uSat) != nullptr;
    }
    if (IsGalSatIndex(uSat))
    {
        return FindHealthyGalEphem(uSat) != nullptr;
    }
    if (IsBdsSatIndex(uSat))
    {
        return FindHealthyEphem2(uSat) != nullptr;
    }
    return false;
}
