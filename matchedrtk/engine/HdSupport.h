// Small value types shared by the RTK engine classes: epoch stamps, satellite
// sets, coordinate triples, the carrier table, the daylight model and the
// calendar helpers.
#ifndef MATCHEDRTK_ENGINE_HDSUPPORT_H
#define MATCHEDRTK_ENGINE_HDSUPPORT_H

#include "gnss/constants/GnssConstants.h"

#include <cstdint>
#include <cstring>

class HdMatrix;

constexpr uint32_t HD_WEEK_MS = 604800000u;
constexpr int HD_SAT_FLAGS = 223;   // satellite index 1..223 -> flag 0..222
constexpr uint8_t HD_NO_SAT = 255;  // "no reference satellite"
constexpr int HD_SYSTEMS = 4;       // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
constexpr int HD_SLOTS = 3;

// ---------------------------------------------------------------------------
// Epoch stamp: milliseconds of GPS week and week.
struct HdEpochStamp {
    uint32_t ms = 0;
    uint16_t week = 0;

    int EqualsMs(uint64_t t) const;
    int DiffersMs(uint64_t t) const { return !EqualsMs(t); }
    int Differs(const HdEpochStamp& o) const { return ms != o.ms || week != o.week; }
    int Equals(uint32_t ms2, uint16_t week2) const { return ms == ms2 && week == week2; }
    uint32_t AbsDiffMs(const HdEpochStamp& o) const;
    bool operator>(const HdEpochStamp& o) const;
    bool operator>=(const HdEpochStamp& o) const { return !(o > *this); }
    bool operator<(const HdEpochStamp& o) const { return o > *this; }
    bool operator<=(const HdEpochStamp& o) const { return !(*this > o); }
    uint16_t SetMs(uint64_t t);
    void AddMs(int64_t delta);
    // GPS seconds (week x 604800 + seconds of week).
    double Seconds() const { return week * kSecondsPerWeek_s + ms / 1000.0; }
};

// ---------------------------------------------------------------------------
// Satellite set: one byte per flag position (satellite index - 1), 1 = member.
class HdBitSet {
public:
    // Made, copied and cleared where they are used (a fixed 223-byte copy
    // or fill each).
    HdBitSet() { Clear(); }
    explicit HdBitSet(const uint8_t* raw)
    {
        std::memcpy(m_Flags, raw, HD_SAT_FLAGS);
        m_Flags[HD_SAT_FLAGS] = 0;
    }
    HdBitSet(const HdBitSet& other) { std::memcpy(m_Flags, other.m_Flags, sizeof m_Flags); }
    HdBitSet& operator=(const HdBitSet& other)
    {
        if (this != &other) std::memcpy(m_Flags, other.m_Flags, sizeof m_Flags);
        return *this;
    }
    virtual ~HdBitSet();

    int NthMember(int n) const;
    int Rank(int pos) const;
    int Count() const;

    bool Has(int pos) const { return pos >= 0 && pos < HD_SAT_FLAGS && m_Flags[pos] != 0; }
    void Set(int pos) { if (pos >= 0 && pos < HD_SAT_FLAGS) m_Flags[pos] = 1; }
    void Reset(int pos) { if (pos >= 0 && pos < HD_SAT_FLAGS) m_Flags[pos] = 0; }
    void Clear() { std::memset(m_Flags, 0, sizeof m_Flags); }
    bool Empty() const { return Count() == 0; }
    // Set arithmetic in place.
    void Or(const HdBitSet& o);
    void And(const HdBitSet& o);
    void Minus(const HdBitSet& o);  // this AND NOT o
    void AndMask(const uint8_t* mask);
    bool operator==(const HdBitSet& o) const;
    uint8_t* Raw() { return m_Flags; }
    const uint8_t* Raw() const { return m_Flags; }

    // Flag bytes held: one past the last flag, always 0, so that the set
    // arithmetic and counting run in whole 16-byte blocks with no tail.
    static constexpr int kBytes = HD_SAT_FLAGS + 1;

private:
    uint8_t m_Flags[kBytes];
};

// Calls f(s) for each member s of set with lo <= s <= hi, in ascending order:
// the flags are looked at eight at a time and only the members visited (f
// must not change set).
template <typename F>
void HdForMembers(const HdBitSet& set, int lo, int hi, F&& f)
{
    const uint8_t* p = set.Raw();
    int s = lo < 0 ? 0 : lo;
    const int end = hi < HD_SAT_FLAGS - 1 ? hi : HD_SAT_FLAGS - 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    for (; s + 8 <= end + 1; s += 8) {
        uint64_t w;
        std::memcpy(&w, p + s, sizeof w);
        // The high bit of each byte that is not zero.
        uint64_t members = (((w & kLow7) + kLow7) | w) & ~kLow7;
        while (members != 0) {
            f(s + (__builtin_ctzll(members) >> 3));
            members &= members - 1;
        }
    }
#endif
    for (; s <= end; ++s)
        if (p[s] != 0) f(s);
}

// ---------------------------------------------------------------------------
// Coordinate triple with vector arithmetic.
class HdCoord {
public:
    HdCoord() = default;
    HdCoord(double x0, double y0, double z0) : x(x0), y(y0), z(z0) {}
    HdCoord(const HdCoord&) = default;
    HdCoord& operator=(const HdCoord&) = default;
    virtual ~HdCoord() = default;

    HdCoord& operator+=(const HdCoord& o) { x += o.x; y += o.y; z += o.z; return *this; }
    HdCoord& operator-=(const HdCoord& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    static HdCoord Sum(const HdCoord& a, const HdCoord& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    static HdCoord Difference(const HdCoord& a, const HdCoord& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    void DivideInPlace(double s);
    static HdCoord Divide(const HdCoord& a, double s);
    static HdCoord Scale(const HdCoord& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    // M c with M a 3 x 3 row-major matrix.
    static HdCoord FromMatrix(const HdMatrix& M, const HdCoord& c);
    // this := (a - b) / |a - b|; returns |a - b| (this unchanged when zero).
    double UnitDirection(const HdCoord& a, const HdCoord& b);
    double Norm() const;
    double* Components() { return &x; }
    const double* Components() const { return &x; }

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// ---------------------------------------------------------------------------
// Carrier table: one row per system.
struct HdCarrierRow {
    int32_t system;
    int32_t firstSat;  // satellite index
    int32_t lastSat;
    int32_t spare;
    double wavelength[HD_SLOTS];
    double invWavelength[HD_SLOTS];
    double ratio[HD_SLOTS];    // f0 / f
    double ratioSq[HD_SLOTS];  // (f0 / f)^2
};
extern const HdCarrierRow HdCarrierTable[HD_SYSTEMS];

// System of a flag position (0..222): 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS,
// -1 outside the four systems.
int HdSystemOfFlag(int pos);

// Row s is 1 exactly at the flags of system s; the other table its complement.
struct HdMaskTable {
    uint8_t row[HD_SYSTEMS][HD_SAT_FLAGS];
};
extern const HdMaskTable HdSystemMasks;
extern const HdMaskTable HdOtherSystemMasks;

// ---------------------------------------------------------------------------
// Local daylight from the sun's position.
class HdSunModel {
public:
    void Init(int timeZone, double latDeg, double lonDeg);
    void SetPosition(double latDeg, double lonDeg);
    double DaylightFactor(int mjd, double secondsOfDay);
    // type 0 sunrise/sunset, 1 civil, 2 nautical, 3 astronomical twilight.
    int RiseSet(int mjd, int type, double* rise, double* set) const;
    double DayLength(int mjd, int type) const;
    // d: days since 2000 January 0.0.
    static double SunLongitude(double d, double* r);
    static void SunRaDec(double d, double* ra, double* dec, double* r);

    double m_Longitude = 0.0;
    double m_Latitude = 0.0;
    int32_t m_TimeZone = 0;
    int32_t m_CachedMjd = 0;
    double m_CachedSod = 0.0;
    double m_NauticalDawn = 0.0;
    double m_CivilDawn = 0.0;
    double m_Sunrise = 0.0;
    double m_NauticalDusk = 0.0;
    double m_CivilDusk = 0.0;
    double m_Sunset = 0.0;
    int32_t m_SunCode = 0;
    int32_t m_CivilCode = 0;
    int32_t m_NauticalCode = 0;

private:
    void ClearCache();
};

// ---------------------------------------------------------------------------
// Calendar: day number = modified Julian day; GPS time = week and seconds.
struct HdTm {
    double sec = 0.0;
    int32_t min = 0;
    int32_t hour = 0;
    int32_t mday = 0;
    int32_t mon = 0;   // 0..11
    int32_t year = 0;  // minus 1900
    int32_t wday = 0;
    int32_t yday = 0;
    int32_t flag = 0;
};

struct HdGpsTime {
    int32_t week = 0;
    double sow = 0.0;
};

extern const int32_t HdDaysBeforeMonth[2][13];
extern const char HdMonthNames[];

void GpsToMjd(const HdGpsTime& t, int32_t* mjd, double* sod);
HdGpsTime MjdToGps(int32_t mjd, double sod);
int32_t DateToMjd(int year, int month, int day);  // month 1..12
void MjdToDate(int32_t mjd, int* year, int* month, int* day);
HdTm MjdToTm(int32_t mjd, double sod);
HdTm GpsToTm(const HdGpsTime& t);
HdGpsTime TmToGps(const HdTm& tm);
double TmToMjd(const HdTm& tm);
double GpsDiff(const HdGpsTime& a, const HdGpsTime& b);
HdGpsTime GpsAddSeconds(const HdGpsTime& t, double s);
HdGpsTime GpsSubSeconds(const HdGpsTime& t, double s);
HdGpsTime GpsRoundDown(const HdGpsTime& t, double n);
bool GpsOverlap(const HdGpsTime& a, const HdGpsTime& b, const HdGpsTime& c, const HdGpsTime& d);
bool IsLeapYear(int year);
int DayOfYear(int year, int month, int day);  // 1-based
void DayMonthFromDayOfYear(int year, int yday, int* month, int* day);
int Weekday(int32_t mjd);  // 0 Sunday
HdTm TmFromDayOfYear(double sec, int min, int hour, int yday, int year);
HdTm TmFromDate(double sec, int min, int hour, int day, int month, int year);
// Date texts share one static buffer.
const char* DateText(const HdTm& tm);
const char* DateText(const HdGpsTime& t);
const char* DateText(int32_t mjd);
const char* DateTimeText(const HdTm& tm);
// Parses "DD Mon YYYY HH:MM:SS" from the shared buffer.
HdTm ParseDateText();
char* HdTextBuffer();

double Revolution(double x);
double Hours(double x);
double Wrap180(double x);
double WrapPeriod180(double x);
double GreenwichSiderealDeg(double d);

#endif
