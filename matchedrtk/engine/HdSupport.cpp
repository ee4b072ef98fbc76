/*
 * Supplies the satellite constants and the set, vector, sun and calendar arithmetic that the
 * engine builds on. A satellite number n is flag position n - 1, and the masks, the carrier table
 * and HdSystemOfFlag split the numbers into the same four ranges. The set operations work on bytes
 * holding 0 or 1, because counting adds the bytes up. The sun model turns a day and a position
 * into rise and set times, which DaylightFactor keeps for later calls. Calendar conversions meet
 * at the modified Julian day, and the date texts share one static buffer with their parser.
 */
#include "matchedrtk/engine/HdSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gnss/constants/GnssConstants.h"
#include "gnss/matrix/HdMatrix.h"
#include "common/util/MathConstants.h"
#include "common/util/ByteOrder.h"

namespace {
constexpr int64_t kWeekMs = HD_WEEK_MS;

// Flag b stands for satellite b + 1, so satellite 38 is flag 37. The complement rows also contain
// the numbers that belong to no system, such as 62 to 74. Ranges changed here must be changed in
// HdSystemOfFlag and HdCarrierTable too.
constexpr HdMaskTable MakeMasks(bool complement)
{
    HdMaskTable t{};
    const int first[HD_SYSTEMS] = {1, 38, 75, 161};
    const int last[HD_SYSTEMS] = {37, 61, 160, 223};
    for (int s = 0; s < HD_SYSTEMS; ++s) {
        for (int b = 0; b < HD_SAT_FLAGS; ++b) {
            const bool in = b + 1 >= first[s] && b + 1 <= last[s];
            t.row[s][b] = static_cast<uint8_t>(in != complement ? 1 : 0);
        }
    }
    return t;
}

// Frequencies are in MHz and wavelengths in metres. ratio is the first carrier's frequency over
// this one's, and its square scales an ionospheric delay from the first carrier to this one. For
// GPS L2 that is 1575.42 / 1227.60 = 1.2833, squared 1.647.
HdCarrierRow MakeRow(int sys, int first, int last, double f0, double f1, double f2, int slots)
{
    HdCarrierRow r{};
    r.system = sys;
    r.firstSat = first;
    r.lastSat = last;
    const double f[HD_SLOTS] = {f0, f1, f2};
    for (int k = 0; k < HD_SLOTS; ++k) {
        if (k < slots) {
            r.wavelength[k] = kSpeedOfLight_mps / (f[k] * 1e6);
            r.invWavelength[k] = 1.0 / r.wavelength[k];
            r.ratio[k] = f0 / f[k];
            r.ratioSq[k] = r.ratio[k] * r.ratio[k];
        } else {  // no such carrier: neutral values
            // Ones instead of zeros keep products and quotients finite for a slot without a
            // carrier. The 1.0 MHz passed for the third GLONASS slot is therefore never used.
            r.wavelength[k] = 1.0;
            r.invWavelength[k] = 1.0;
            r.ratio[k] = 1.0;
            r.ratioSq[k] = 1.0;
        }
    }
    return r;
}

// One buffer serves every text function here, so a returned pointer shows its text only until the
// next of these calls.
char g_acTextBuffer[64];
}  // namespace

constexpr HdMaskTable kSystemMasks = MakeMasks(false);
constexpr HdMaskTable kOtherSystemMasks = MakeMasks(true);
// Copied from compile-time tables, so these need no code at start-up and static initializers
// elsewhere can read them.
const HdMaskTable HdSystemMasks = kSystemMasks;
const HdMaskTable HdOtherSystemMasks = kOtherSystemMasks;

// Carrier frequencies in MHz: GPS L1/L2/L5, GLONASS G1/G2 (channel 0),
// Galileo E1/E5b/E5a, BDS B1I/B2I(B2b)/B3I.
const HdCarrierRow HdCarrierTable[HD_SYSTEMS] = {
    MakeRow(0, 1, 37, 1575.42, 1227.60, 1176.45, 3),
    MakeRow(1, 38, 61, 1602.0, 1246.0, 1.0, 2),
    MakeRow(2, 75, 160, 1575.42, 1207.14, 1176.45, 3),
    MakeRow(3, 161, 223, 1561.098, 1207.14, 1268.52, 3),
};

// Takes a zero-based flag position, not a satellite number: satellite 75 is position 74 and gives
// 2. Positions in the gap from 61 to 73, or outside the table, give -1.
int HdSystemOfFlag(int pos)
{
    if (pos >= 0 && pos <= 36) return 0;
    if (pos >= 37 && pos <= 60) return 1;
    if (pos >= 74 && pos <= 159) return 2;
    if (pos >= 160 && pos <= 222) return 3;
    return -1;
}

// ---------------------------------------------------------------------------
int HdEpochStamp::EqualsMs(uint64_t t) const
{
    return ms == t % HD_WEEK_MS && week == t / HD_WEEK_MS;
}

// The difference is formed in signed 64 bits because both fields are unsigned and a later stamp
// may be subtracted from an earlier one. The 32-bit result can hold a little over 49 days.
uint32_t HdEpochStamp::AbsDiffMs(const HdEpochStamp& o) const
{
    const int64_t d = (static_cast<int64_t>(week) - o.week) * kWeekMs +
                      static_cast<int64_t>(ms) - static_cast<int64_t>(o.ms);
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

// Comparing the weeks first is enough only while ms stays below one week, which SetMs and AddMs
// ensure.
bool HdEpochStamp::operator>(const HdEpochStamp& o) const
{
    if (week != o.week) return week > o.week;
    return ms > o.ms;
}

// Takes only the time of week from t; the week number is inferred from the jump. Going from
// 604799000 to 1000 is a fall of more than half a week (302400000 ms), so the week goes up by one;
// the opposite jump takes it down. A week of 0 is left as it is.
uint16_t HdEpochStamp::SetMs(uint64_t t)
{
    const int64_t oldMs = ms;
    ms = static_cast<uint32_t>(t % HD_WEEK_MS);
    const int64_t d = oldMs - static_cast<int64_t>(ms);
    if (week != 0) {
        if (d > 302400000) ++week;
        else if (d < -302400000) --week;
    }
    return week;
}

// Carries whole weeks into the week number so that ms ends in 0 to one week less 1 ms. With ms =
// 500, adding -1000 gives -500, which becomes 604799500 in the week before.
void HdEpochStamp::AddMs(int64_t delta)
{
    if (delta > 0) {
        int64_t m = static_cast<int64_t>(ms) + delta;
        while (m > kWeekMs - 1) {
            m -= kWeekMs;
            ++week;
        }
        ms = static_cast<uint32_t>(m);
    } else if (delta < 0) {
        int64_t m = static_cast<int64_t>(ms) + delta;
        while (m < 0) {
            m += kWeekMs;
            --week;
        }
        ms = static_cast<uint32_t>(m);
    }
}

// ---------------------------------------------------------------------------
HdBitSet::~HdBitSet() = default;


// The sets are walked eight flags at a time: one flag per byte, read as
// 64-bit words.
namespace {
constexpr int kWordFlags = 8;
constexpr uint64_t kLowBits = 0x0101010101010101ULL;

// 1 in each byte of w that is not zero, 0 in the others.
uint64_t NonzeroBytes(uint64_t w)
{
    // Adding 0x7F to the low seven bits sets a byte's top bit if any of them is set, and or-ing w
    // covers the top bit itself. The sum is at most 0xFE, so nothing carries into the next byte. A
    // byte 0x80 gives 0x7F | 0x80 = 0xFF, hence 1; a byte 0 gives 0x7F, hence 0.
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ((((w & low7) + low7) | w) >> 7) & kLowBits;
}

// Sum of the eight bytes of w.
int ByteSum(uint64_t w)
{
    // Neighbours are added in ever wider fields, so no sum can overflow its field. Eight ones
    // become four 2s, then two 4s, then 8.
    w = (w & 0x00FF00FF00FF00FFULL) + ((w >> 8) & 0x00FF00FF00FF00FFULL);
    w = (w & 0x0000FFFF0000FFFFULL) + ((w >> 16) & 0x0000FFFF0000FFFFULL);
    return static_cast<int>((w & 0xFFFFFFFFULL) + (w >> 32));
}

// Sum of the flags before position end.
int SumBefore(const uint8_t* flags, int end)
{
    // This is a member count only because each flag byte is 0 or 1. The position b carries on
    // through the loops: with SSE2 and end = 36, 32 flags go by sixteens and the last four singly.
    int n = 0, b = 0;
#if defined(__SSE2__)
    // Sixteen flags at a time: the two halves' byte sums.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    // The sum of absolute differences against zero is a plain byte sum, delivered as one total for
    // each 8-byte half; the halves are joined after the loop.
    for (; b + 16 <= end; b += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + b)), zero));
    n = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#endif
    for (; b + kWordFlags <= end; b += kWordFlags) n += ByteSum(LoadLe<uint64_t>(flags + b));
    for (; b < end; ++b) n += flags[b];
    return n;
}

// flags[b] := op(flags[b], other[b]) as 0 or 1 for b < kEnd, a word at a time.
template <int kEnd, typename Op>
void Combine(uint8_t* flags, const uint8_t* other, Op op)
{
    int b = 0;
#if defined(__SSE2__)
    // Sixteen flags at a time, each made 0 or 1 first, as the words below.
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i ones = _mm_set1_epi8(1);
        for (; b + 16 <= kEnd; b += 16) {
            __m128i* f = reinterpret_cast<__m128i*>(flags + b);
            // The comparison gives 0xFF for a zero byte, and and-not with ones turns that into 0
            // and every other byte into 1. Without this step two nonzero bytes such as 2 and 1
            // would and to 0.
            const __m128i x = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(f), zero), ones);
            const __m128i y = _mm_andnot_si128(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other + b)), zero), ones);
            _mm_storeu_si128(f, _mm_and_si128(op(x, y), ones));
        }
    }
    // The final mask keeps the stored bytes 0 or 1 whatever bits op sets, as the counting
    // functions require.
    for (; b + kWordFlags <= kEnd; b += kWordFlags)
        StoreLe<uint64_t>(flags + b, op(NonzeroBytes(LoadLe<uint64_t>(flags + b)), NonzeroBytes(LoadLe<uint64_t>(other + b))) & kLowBits);
#else
    constexpr int kWholeWords = kEnd / kWordFlags;
    for (int w = 0; w < kWholeWords; ++w, b += kWordFlags)
        StoreLe<uint64_t>(flags + b, op(NonzeroBytes(LoadLe<uint64_t>(flags + b)), NonzeroBytes(LoadLe<uint64_t>(other + b))) & kLowBits);
#endif
    for (; b < kEnd; ++b)
        flags[b] = static_cast<uint8_t>(op(flags[b] != 0 ? 1u : 0u, other[b] != 0 ? 1u : 0u) & 1u);
}
}  // namespace

// n counts from 0 in ascending position. With members 1, 9 and 10 and n = 2, the first word holds
// one flag and is passed, the second reaches three, and the scan inside it returns 10. Too few
// members also give 0, so n must be below Count() for the answer to mean anything.
int HdBitSet::NthMember(int n) const
{
    int count = 0, b = 0;
    // Whole words whose flags cannot reach n + 1 are passed at once.
    for (; b + kWordFlags <= HD_SAT_FLAGS; b += kWordFlags) {
        const int c = ByteSum(LoadLe<uint64_t>(m_Flags + b));
        if (count + c >= n + 1) break;
        count += c;
    }
    for (; b < HD_SAT_FLAGS; ++b) {
        count += m_Flags[b];
        if (count == n + 1) return b;
    }
    return 0;
}

// Inverse of NthMember: the number of members before pos, or -1 if pos is no member. The range
// test has to come first because the flag is read in the same condition.
int HdBitSet::Rank(int pos) const
{
    if (pos < 0 || pos > HD_SAT_FLAGS - 1 || m_Flags[pos] == 0) return -1;
    return SumBefore(m_Flags, pos);
}

int HdBitSet::Count() const { return SumBefore(m_Flags, kBytes); }

void HdBitSet::Or(const HdBitSet& o)
{
    Combine<kBytes>(m_Flags, o.m_Flags, [](auto a, auto b) { return a | b; });
}
void HdBitSet::And(const HdBitSet& o)
{
    Combine<kBytes>(m_Flags, o.m_Flags, [](auto a, auto b) { return a & b; });
}
void HdBitSet::Minus(const HdBitSet& o)
{
    Combine<kBytes>(m_Flags, o.m_Flags, [](auto a, auto b) { return a & ~b; });
}
void HdBitSet::AndMask(const uint8_t* mask)
{
    // The mask holds the flags alone; the byte past them stays 0.
    Combine<HD_SAT_FLAGS>(m_Flags, mask, [](auto a, auto b) { return a & b; });
}
// A bytewise comparison: equal membership compares equal only if both sets store their flags as
// the same byte values.
bool HdBitSet::operator==(const HdBitSet& o) const
{
    return std::memcmp(m_Flags, o.m_Flags, sizeof m_Flags) == 0;
}

// ---------------------------------------------------------------------------
void HdCoord::DivideInPlace(double s)
{
    // Division by zero leaves the vector unchanged here, whereas Divide returns a
    // default-constructed one.
    if (s == 0.0) return;
    x /= s;
    y /= s;
    z /= s;
}

HdCoord HdCoord::Divide(const HdCoord& a, double s)
{
    if (s == 0.0) return HdCoord();
    return {a.x / s, a.y / s, a.z / s};
}

// Reads the first nine elements of M as a 3 by 3 matrix stored row by row, so M must hold exactly
// that layout.
HdCoord HdCoord::FromMatrix(const HdMatrix& M, const HdCoord& c)
{
    const double* m = M.Data();
    return {m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
            m[6] * c.x + m[7] * c.y + m[8] * c.z};
}

double HdCoord::Norm() const { return std::sqrt(x * x + y * y + z * z); }

// Returns the distance between the points. When they coincide there is no direction and this
// object keeps its old value, so check for a result of 0 before using it.
double HdCoord::UnitDirection(const HdCoord& a, const HdCoord& b)
{
    const HdCoord d = Difference(a, b);
    const double n = d.Norm();
    if (n > 0.0) *this = Divide(d, n);
    return n;
}

// ---------------------------------------------------------------------------
double Revolution(double x) { return x - 360.0 * std::floor(x / 360.0); }
double Hours(double x) { return x - 24.0 * std::floor(x / 24.0); }
// Wraps degrees into -180 up to but not including 180: 190 gives -170, and 180 itself gives -180.
double Wrap180(double x) { return x - 360.0 * std::floor(x / 360.0 + 0.5); }
double WrapPeriod180(double x) { return x - 180.0 * std::floor(x / 180.0 + 0.5); }
double GreenwichSiderealDeg(double d) { return Revolution(818.9874 + 0.985647352 * d); }

void HdSunModel::ClearCache()
{
    m_NauticalDawn = m_CivilDawn = m_Sunrise = 0.0;
    m_NauticalDusk = m_CivilDusk = m_Sunset = 0.0;
    m_SunCode = m_CivilCode = m_NauticalCode = 0;
}

void HdSunModel::Init(int timeZone, double latDeg, double lonDeg)
{
    m_Longitude = Wrap180(lonDeg);
    m_Latitude = WrapPeriod180(latDeg);
    // A time zone of 0 means that it is derived from the longitude, at 15 degrees an hour and cut
    // towards zero: 100 degrees east gives 6. The longitude must be set before this line.
    m_TimeZone = timeZone != 0 ? timeZone : static_cast<int32_t>(m_Longitude / 15.0);
    ClearCache();
    // Day 0 lies far from any present date, so the next DaylightFactor call computes its times
    // afresh.
    m_CachedMjd = 0;
    m_CachedSod = 0.0;
}

void HdSunModel::SetPosition(double latDeg, double lonDeg)
{
    m_Longitude = Wrap180(lonDeg);
    m_Latitude = WrapPeriod180(latDeg);
    // A nonzero zone survives a move; only a zone of 0 is derived again from the new longitude.
    if (m_TimeZone == 0) m_TimeZone = static_cast<int32_t>(m_Longitude / 15.0);
    ClearCache();
}

// Ecliptic longitude of the sun in degrees for day number d, with the distance in astronomical
// units if r is given. The mean anomaly M leads to the eccentric anomaly E, whose orbital plane
// coordinates give the true anomaly; adding the perihelion's longitude completes it.
double HdSunModel::SunLongitude(double d, double* r)
{
    const double M = Revolution(356.047 + 0.9856002585 * d);
    const double e = 0.016709 - 1.151e-9 * d;
    // One correction step instead of iterating Kepler's equation is enough because the
    // eccentricity is only about 0.0167.
    const double E = M + e * (180.0 / kPi) * std::sin(M * kDegToRad) * (1.0 + e * std::cos(M * kDegToRad));
    const double xv = std::cos(E * kDegToRad) - e;
    const double yv = std::sqrt(1.0 - e * e) * std::sin(E * kDegToRad);
    if (r) *r = std::sqrt(xv * xv + yv * yv);
    double lon = std::atan2(yv, xv) / kDegToRad + 282.9404 + 4.70935e-5 * d;
    // atan2 gives -180 to 180, so the sum lies roughly between 103 and 463 and one subtraction
    // brings it below 360.
    if (lon >= 360.0) lon -= 360.0;
    return lon;
}

// The sun lies in the ecliptic plane, so its position has only x and y there, and turning it by
// the obliquity gives the equatorial x, y and z. Right ascension comes out between -180 and 180
// degrees, which the caller must wrap.
void HdSunModel::SunRaDec(double d, double* ra, double* dec, double* r)
{
    double dist = 0.0;
    const double lon = SunLongitude(d, &dist);
    const double x = dist * std::cos(lon * kDegToRad);
    const double y0 = dist * std::sin(lon * kDegToRad);
    const double obl = (23.4393 - 3.563e-7 * d) * kDegToRad;
    const double y = y0 * std::cos(obl);
    const double z = y0 * std::sin(obl);
    *ra = std::atan2(y, x) / kDegToRad;
    *dec = std::atan2(z, std::sqrt(x * x + y * y)) / kDegToRad;
    if (r) *r = dist;
}

namespace {
// Cosine of the sun's hour angle at the given altitude (as the x of the
// rise/set formula) and the local solar noon in UT hours.
void HourAngleTerms(double mjd, double lonDeg, double latDeg, int type, bool limb,
                    double* x, double* noon)
{
    // Day number at local noon, where 0.0 is the start of MJD 51543. For MJD 51544 at 90 degrees
    // east this is 1 + 0.5 - 0.25 = 1.25.
    const double d = mjd - 51543 + 0.5 - lonDeg / 360.0;
    double ra = 0.0, dec = 0.0, r = 1.0;
    HdSunModel::SunRaDec(d, &ra, &dec, &r);
    // Local sidereal angle at 12 h UT, the 180 degrees being the half day since midnight. Its
    // excess over the right ascension, at 15 degrees an hour, tells how long ago the sun crossed
    // the meridian: about 90 degrees in the east puts noon near 6 h UT.
    const double sidereal = Revolution(GreenwichSiderealDeg(d) + 180.0 + lonDeg);
    *noon = 12.0 - Wrap180(sidereal - ra) / 15.0;
    // Sun altitudes in degrees for rise and set with refraction, then civil, nautical and
    // astronomical twilight. A type outside 0 to 3 takes the first one.
    static const double kAltitude[4] = {-35.0 / 60.0, -6.0, -12.0, -18.0};
    double h = kAltitude[(type >= 0 && type < 4) ? type : 0];
    // Lowers the altitude by the sun's apparent radius, so that the upper edge and not the centre
    // counts; the radius shrinks with distance. At distance 1 the altitude becomes about -0.85
    // degrees.
    if (type == 0 && limb) h -= 0.2666 / r;
    *x = (std::sin(h * kDegToRad) - std::sin(latDeg * kDegToRad) * std::sin(dec * kDegToRad)) /
         (std::cos(latDeg * kDegToRad) * std::cos(dec * kDegToRad));
}
}  // namespace

// Gives local hours in 0 to 24, each wrapped by itself, so set can be smaller than rise. The code
// is 0 for a normal day, -1 if the sun stays below the altitude of this type all day and 1 if it
// stays above.
int HdSunModel::RiseSet(int mjd, int type, double* rise, double* set) const
{
    double x = 0.0, noon = 0.0;
    HourAngleTerms(mjd, m_Longitude, m_Latitude, type, true, &x, &noon);
    double half = 0.0;
    int code = 0;
    // acos is defined only between -1 and 1, so the days without a crossing are split off first,
    // with half a day arc of 0 or 12 hours.
    if (x >= 1.0) {
        half = 0.0;
        code = -1;
    } else if (x <= -1.0) {
        half = 12.0;
        code = 1;
    } else {
        // The hour angle in degrees over 15 is half the arc in hours: x = 0 gives 90 degrees, so 6
        // hours on either side of noon.
        half = std::acos(x) / kDegToRad / 15.0;
    }
    *rise = Hours(noon - half + m_TimeZone);
    *set = Hours(noon + half + m_TimeZone);
    return code;
}

double HdSunModel::DayLength(int mjd, int type) const
{
    double x = 0.0, noon = 0.0;
    HourAngleTerms(mjd, m_Longitude, m_Latitude, type, type == 0, &x, &noon);
    if (x >= 1.0) return 0.0;
    if (x <= -1.0) return 24.0;
    return 2.0 * std::acos(x) / kDegToRad / 15.0;
}

double HdSunModel::DaylightFactor(int mjd, double secondsOfDay)
{
    // The local hour must use the same zone offset as RiseSet, since it is compared with those
    // times.
    const double x = Hours(secondsOfDay / 3600.0 + m_TimeZone + 24.0);
    const double given = mjd + secondsOfDay / 86400.0;
    const double cached = m_CachedMjd + m_CachedSod / 86400.0;
    // The three pairs of times are reused until the given time is a full day or more from the one
    // they were computed for, in either direction.
    if (std::fabs(given - cached) >= 1.0) {
        m_SunCode = RiseSet(mjd, 0, &m_Sunrise, &m_Sunset);
        m_CivilCode = RiseSet(mjd, 1, &m_CivilDawn, &m_CivilDusk);
        m_NauticalCode = RiseSet(mjd, 2, &m_NauticalDawn, &m_NauticalDusk);
        m_CachedMjd = mjd;
        m_CachedSod = secondsOfDay;
    }
    if (m_SunCode == 0) {
        if (m_CivilCode != 0 || m_NauticalCode != 0) return 1.0;
        if (x < m_CivilDawn || x > m_NauticalDusk) return 0.0;
        if (x >= m_Sunrise && x <= m_CivilDusk) return 1.0;
        if (x >= m_CivilDawn && x < m_Sunrise) {
            if (m_Sunrise == m_CivilDawn) return 1.0;
            // Linear rise from 0 to 1: with dawn at 5.5 and sunrise at 6.0, the hour 5.75 gives
            // 0.5. The test before it avoids dividing by zero.
            return (x - m_CivilDawn) / (m_Sunrise - m_CivilDawn);
        }
        if (x > m_CivilDusk && x <= m_NauticalDusk && m_CivilDusk != m_NauticalDusk)
            return (x - m_NauticalDusk) / (m_CivilDusk - m_NauticalDusk);
        return 1.0;
    }
    if (m_SunCode == -1 && m_CivilCode == -1) return m_NauticalCode == -1 ? 0.0 : 1.0;
    return 1.0;
}

// ---------------------------------------------------------------------------
const int32_t HdDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
// Three letters a month without separators, because MonthName and ParseDateText both find month k
// at 3 * k. July is written and recognised as Jly.
const char HdMonthNames[] = "JanFebMarAprMayJunJlyAugSepOctNovDec";

namespace {
// (m - 14) / 12 is -1 for January and February and 0 otherwise, which counts these months to the
// year before and puts the leap day at a year's end. The formula relies on division cutting
// towards zero. 1 January 2000 gives 2451545.
int64_t JulianDayNumber(int64_t y, int64_t m, int64_t d)
{
    if (y < 0) ++y;  // no year 0
    return (1461 * (y + 4800 + (m - 14) / 12)) / 4 + (367 * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
           (3 * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
}

// Undoes JulianDayNumber: n counts the 400-year cycles of 146097 days, i the years within, j the
// months counted from March. l = j / 11 is 1 for January and February and moves them into the next
// year.
void FromJulianDayNumber(int64_t J, int* y, int* m, int* d)
{
    int64_t l = J + 68569;
    const int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    const int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const int64_t j = 80 * l / 2447;
    *d = static_cast<int>(l - 2447 * j / 80);
    l = j / 11;
    *m = static_cast<int>(j + 2 - 12 * l);
    int64_t yy = 100 * (n - 49) + i + l;
    if (yy <= 0) --yy;  // no year 0
    *y = static_cast<int>(yy);
}

// Plain division cuts towards zero; rounding down is needed for days before the GPS epoch, where
// -1 / 7 must give -1 and not 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

// 44244 is the MJD of the GPS epoch, 6 January 1980. Week 2000 with 90000 s gives day 14000 + 1 +
// 44244 = 58245 and 3600 s. Rounding down also puts a negative sow into the previous day.
void GpsToMjd(const HdGpsTime& t, int32_t* mjd, double* sod)
{
    const double days = std::floor(t.sow / 86400.0);
    *mjd = static_cast<int32_t>(t.week * 7 + days + 44244);
    *sod = t.sow - days * 86400.0;
}

HdGpsTime MjdToGps(int32_t mjd, double sod)
{
    HdGpsTime t;
    const int64_t dd = static_cast<int64_t>(mjd) - 44244;
    t.week = static_cast<int32_t>(FloorDiv(dd, 7));
    // The remaining days are 0 to 6 even before the epoch: MJD 44243 is week -1, day 6. sod is
    // added as given, without carrying a value beyond a day.
    t.sow = sod + static_cast<double>(dd - 7 * static_cast<int64_t>(t.week)) * 86400.0;
    return t;
}

// The Julian day number belongs to noon; the modified Julian day starts at
// midnight half a day later, hence 2400001.
int32_t DateToMjd(int year, int month, int day)
{
    return static_cast<int32_t>(JulianDayNumber(year, month, day) - 2400001);
}

void MjdToDate(int32_t mjd, int* year, int* month, int* day)
{
    FromJulianDayNumber(static_cast<int64_t>(mjd) + 2400001, year, month, day);
}

bool IsLeapYear(int year)
{
    // Years before 1582 follow the Julian rule, so 1500 is a leap year, while 1900 is not and 2000
    // is.
    if (year % 4 != 0) return false;
    if (year < 1582) return true;
    return year % 100 != 0 || year % 400 == 0;
}

// Counts from 1, unlike HdTm::yday, so the callers that fill that field subtract 1. A month
// outside 1 to 12 gives 0; the day is not checked.
int DayOfYear(int year, int month, int day)
{
    if (month < 1 || month > 12) return 0;
    return HdDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month - 1] + day;
}

// yday counts from 1. Day 61 of 2024 exceeds the 60 days before March but not the 91 before April,
// so it is 1 March. A yday past the year's end stays in December with a day above 31.
void DayMonthFromDayOfYear(int year, int yday, int* month, int* day)
{
    const int32_t* t = HdDaysBeforeMonth[IsLeapYear(year) ? 1 : 0];
    int m = 1;
    while (m < 12 && yday > t[m]) ++m;
    *month = m;
    *day = yday - t[m - 1];
}

// 0 is Sunday; MJD 0 was a Wednesday, hence the 3. The second modulo keeps days before MJD 0 in 0
// to 6.
int Weekday(int32_t mjd) { return static_cast<int>(((static_cast<int64_t>(mjd) + 3) % 7 + 7) % 7); }

HdTm MjdToTm(int32_t mjd, double sod)
{
    HdTm tm;
    int y = 0, m = 0, d = 0;
    MjdToDate(mjd, &y, &m, &d);
    tm.year = y - 1900;
    tm.mon = m - 1;
    tm.mday = d;
    // Each unit is cut to whole numbers and taken off before the next; the seconds keep their
    // fraction. 45296.5 gives 12 h, 34 min, 56.5 s.
    tm.hour = static_cast<int32_t>(sod / 3600.0);
    tm.min = static_cast<int32_t>((sod - tm.hour * 3600.0) / 60.0);
    tm.sec = sod - tm.hour * 3600.0 - tm.min * 60.0;
    tm.wday = Weekday(mjd);
    tm.yday = DayOfYear(y, m, d) - 1;
    tm.flag = 0;
    return tm;
}

HdTm GpsToTm(const HdGpsTime& t)
{
    int32_t mjd = 0;
    double sod = 0.0;
    GpsToMjd(t, &mjd, &sod);
    return MjdToTm(mjd, sod);
}

double TmToMjd(const HdTm& tm)
{
    return DateToMjd(tm.year + 1900, tm.mon + 1, tm.mday) +
           (tm.hour * 3600.0 + tm.min * 60.0 + tm.sec) / 86400.0;
}

// Keeps day and seconds apart, so the seconds are not rounded as in TmToMjd, where a present-day
// MJD in a double resolves a little under a microsecond.
HdGpsTime TmToGps(const HdTm& tm)
{
    return MjdToGps(DateToMjd(tm.year + 1900, tm.mon + 1, tm.mday),
                    tm.hour * 3600.0 + tm.min * 60.0 + tm.sec);
}

double GpsDiff(const HdGpsTime& a, const HdGpsTime& b)
{
    return (a.sow - b.sow) + static_cast<double>(a.week - b.week) * kSecondsPerWeek_s;
}

HdGpsTime GpsAddSeconds(const HdGpsTime& t, double s)
{
    HdGpsTime r = t;
    r.sow += s;
    // Rounding down normalises in both directions, which GpsSubSeconds relies on: 10 s less 20 s
    // is -10, so w = -1 and the result is 604790 s in the week before.
    const double w = std::floor(r.sow / kSecondsPerWeek_s);
    r.week += static_cast<int32_t>(w);
    r.sow -= w * kSecondsPerWeek_s;
    return r;
}

HdGpsTime GpsSubSeconds(const HdGpsTime& t, double s) { return GpsAddSeconds(t, -s); }

// Rounds within the week, so the grid starts anew at each week's start: 100007 s with n = 30 gives
// 99990. An n of zero or less leaves the time unchanged.
HdGpsTime GpsRoundDown(const HdGpsTime& t, double n)
{
    HdGpsTime r = t;
    if (n > 0.0) r.sow = n * std::floor(r.sow / n);
    return r;
}

// Tests the intervals a to b and c to d with their ends excluded, so intervals that merely touch
// do not overlap. It is enough to ask whether the later start lies before the other interval's
// end.
bool GpsOverlap(const HdGpsTime& a, const HdGpsTime& b, const HdGpsTime& c, const HdGpsTime& d)
{
    if (GpsDiff(a, c) >= 0.0) return GpsDiff(a, d) < 0.0;
    return GpsDiff(c, b) < 0.0;
}

HdTm TmFromDayOfYear(double sec, int min, int hour, int yday, int year)
{
    int month = 1, day = 1;
    DayMonthFromDayOfYear(year, yday, &month, &day);
    return TmFromDate(sec, min, hour, day, month, year);
}

// Stores the time fields as given: 75 minutes stay 75 and are not carried into the hour.
HdTm TmFromDate(double sec, int min, int hour, int day, int month, int year)
{
    HdTm tm;
    tm.sec = sec;
    tm.min = min;
    tm.hour = hour;
    tm.mday = day;
    tm.mon = month - 1;
    tm.year = year - 1900;
    tm.yday = DayOfYear(year, month, day) - 1;
    tm.wday = Weekday(DateToMjd(year, month, day));
    tm.flag = 0;
    return tm;
}

// Also the input of ParseDateText: the caller writes the text here first, at most 63 characters
// and the terminator.
char* HdTextBuffer() { return g_acTextBuffer; }

namespace {
// Writes into the caller's array and returns it, so the name can be formatted into the shared
// buffer without overlapping it.
const char* MonthName(int mon0, char out[4])
{
    if (mon0 < 0 || mon0 > 11) {
        std::memcpy(out, "???", 4);
    } else {
        std::memcpy(out, HdMonthNames + 3 * mon0, 3);
        out[3] = '\0';
    }
    return out;
}
}  // namespace

const char* DateText(const HdTm& tm)
{
    char m[4];
    std::snprintf(g_acTextBuffer, sizeof g_acTextBuffer, "%s %02d %04d ", MonthName(tm.mon, m),
                  tm.mday, tm.year + 1900);
    return g_acTextBuffer;
}

const char* DateText(const HdGpsTime& t) { return DateText(GpsToTm(t)); }
const char* DateText(int32_t mjd) { return DateText(MjdToTm(mjd, 0.0)); }

// Writes the layout that ParseDateText reads, which DateText does not. Fractions of a second are
// cut off, so they do not survive the round trip.
const char* DateTimeText(const HdTm& tm)
{
    char m[4];
    std::snprintf(g_acTextBuffer, sizeof g_acTextBuffer, "%02d %s %04d %02d:%02d:%02d",
                  tm.mday, MonthName(tm.mon, m), tm.year + 1900, tm.hour, tm.min,
                  static_cast<int>(tm.sec));
    return g_acTextBuffer;
}

HdTm ParseDateText()
{
    // Fixed positions: "DD Mon YYYY HH:MM:SS".
    auto num = [](const char* p, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (p[i] < '0' || p[i] > '9') return -1;
            v = v * 10 + (p[i] - '0');
        }
        return v;
    };
    const char* b = g_acTextBuffer;
    HdTm tm;
    // The layout is exactly 20 characters long; a shorter text would put the fixed positions below
    // past its end. A month of -1 tells the caller that it failed.
    if (std::strlen(b) < 20) {
        tm.mon = -1;
        return tm;
    }
    tm.mday = num(b, 2);
    tm.mon = -1;
    for (int k = 0; k < 12; ++k) {
        if (std::strncmp(b + 3, HdMonthNames + 3 * k, 3) == 0) tm.mon = k;
    }
    tm.year = num(b + 7, 4) - 1900;
    tm.hour = num(b + 12, 2);
    tm.min = num(b + 15, 2);
    tm.sec = num(b + 18, 2);
    // The day of year needs a recognised month, since mon is still -1 for an unknown name.
    if (tm.mon >= 0) tm.yday = DayOfYear(tm.year + 1900, tm.mon + 1, tm.mday) - 1;
    return tm;
}
