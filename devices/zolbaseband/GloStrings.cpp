// GLONASS strings 1-5 built from an ephemeris record.
#include "devices/zolbaseband/GloStrings.h"

#include <cmath>

namespace zolbb {

namespace {

constexpr int64_t kDay_ms = 86400000LL;
constexpr int64_t kMoscowAhead_ms = 3 * 3600000LL;   // GLONASS time = UTC + 3 h
// Days from the GPS epoch (6 January 1980) to 1 January 1996, where the first
// four-year interval begins.
constexpr int64_t kDays1980To1996 = 5839;
constexpr int64_t kFourYears_days = 1461;
constexpr int64_t kFrame_ms = 30000;
constexpr int kFramesPerSuperframe = 5;

// Sign and magnitude of round(v / 2^scale) in `bits` bits; false when the
// magnitude does not fit.
bool SignMagnitude(double v, int scale, int bits, uint64_t& out)
{
    if (!std::isfinite(v)) return false;
    const double mag = std::round(std::ldexp(std::fabs(v), -scale));
    if (mag >= std::ldexp(1.0, bits - 1)) return false;
    const uint64_t m = static_cast<uint64_t>(mag);
    out = (v < 0.0 && m != 0 ? uint64_t{1} << (bits - 1) : 0) | m;
    return true;
}

int Parity(uint64_t v)
{
    int p = 0;
    for (; v != 0; v &= v - 1) p ^= 1;
    return p;
}

}  // namespace

GloTime GloTimeOfGps(int64_t gpsMs, int leap)
{
    const int64_t t = gpsMs - static_cast<int64_t>(leap) * 1000 + kMoscowAhead_ms;
    int64_t days = t / kDay_ms;
    int64_t ms = t % kDay_ms;
    if (ms < 0) {
        ms += kDay_ms;
        --days;
    }
    const int64_t d = days - kDays1980To1996;
    GloTime g;
    g.iN4 = static_cast<int>(d / kFourYears_days) + 1;
    g.iNt = static_cast<int>(d % kFourYears_days) + 1;
    g.llMsOfDay = ms;
    return g;
}

uint32_t GloBits(const GloString& s, int lowBit, int n)
{
    uint32_t v = 0;
    for (int k = lowBit + n - 1; k >= lowBit; --k) {
        const int i = k - 1;
        v = v << 1 | ((s[static_cast<size_t>(10 - i / 8)] >> (i % 8)) & 1u);
    }
    return v;
}

void SetGloBits(GloString& s, int lowBit, int n, uint64_t value)
{
    for (int j = 0; j < n; ++j) {
        const int i = lowBit + j - 1;
        uint8_t& b = s[static_cast<size_t>(10 - i / 8)];
        const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
        if ((value >> j) & 1u) b = static_cast<uint8_t>(b | bit);
        else b = static_cast<uint8_t>(b & ~bit);
    }
}

uint8_t GloHamming(const GloString& s)
{
    uint32_t checks = 0;
    int place = 2;
    uint64_t data = 0;   // parity accumulators per check bit, bit i-1 for check i
    int all = 0;
    for (int k = 9; k <= 84; ++k) {
        do {
            ++place;
        } while ((place & (place - 1)) == 0);
        if (GloBits(s, k, 1) == 0) continue;
        data ^= static_cast<uint64_t>(place);
        all ^= 1;
    }
    checks = static_cast<uint32_t>(data & 0x7F);
    const int eighth = all ^ Parity(checks) ^ static_cast<int>(GloBits(s, 85, 1));
    return static_cast<uint8_t>(checks | static_cast<uint32_t>(eighth) << 7);
}

bool BuildGloString(const StGloEphem_t& e, int m, const GloTime& frameStart, GloString& out)
{
    if (m < 1 || m > 5 || e.usSatIndex < 38 || e.usSatIndex > 61) return false;
    out.fill(0);
    SetGloBits(out, 81, 4, static_cast<uint64_t>(m));
    const uint32_t slot = e.usSatIndex - 37u;
    const uint32_t unhealthy = e.uHealth != 0 ? 1u : 0u;
    const uint32_t tb = e.uIssue;
    if (tb > 95) return false;
    uint64_t v = 0;
    // Position, velocity and lunisolar acceleration of one axis (strings 1-3).
    auto axis = [&](double pos_m, double vel_ms, double acc_ms2) {
        uint64_t f = 0;
        if (!SignMagnitude(vel_ms * 1e-3, -20, 24, f)) return false;
        SetGloBits(out, 41, 24, f);
        if (!SignMagnitude(acc_ms2 * 1e-3, -30, 5, f)) return false;
        SetGloBits(out, 36, 5, f);
        if (!SignMagnitude(pos_m * 1e-3, -11, 27, f)) return false;
        SetGloBits(out, 9, 27, f);
        return true;
    };
    switch (m) {
    case 1: {
        // P1: 30 minutes between adjacent tb; tk: the frame's start.
        SetGloBits(out, 77, 2, 1);
        const int64_t s = frameStart.llMsOfDay / 1000;
        SetGloBits(out, 72, 5, static_cast<uint64_t>(s / 3600));
        SetGloBits(out, 66, 6, static_cast<uint64_t>(s % 3600 / 60));
        SetGloBits(out, 65, 1, static_cast<uint64_t>(s % 60 / 30));
        if (!axis(e.dPosX, e.dVelX, e.dAccX)) return false;
        break;
    }
    case 2:
        SetGloBits(out, 78, 3, unhealthy << 2);   // Bn: its top bit flags the satellite unhealthy
        SetGloBits(out, 77, 1, tb & 1u);           // P2: tb odd
        SetGloBits(out, 70, 7, tb);
        if (!axis(e.dPosY, e.dVelY, e.dAccY)) return false;
        break;
    case 3: {
        // P3: five almanacs in frames 1-4 of the superframe, four in frame 5.
        const int64_t frame = frameStart.llMsOfDay / kFrame_ms % kFramesPerSuperframe + 1;
        SetGloBits(out, 80, 1, frame < kFramesPerSuperframe ? 1 : 0);
        if (!SignMagnitude(e.dGamma, -40, 11, v)) return false;
        SetGloBits(out, 69, 11, v);
        SetGloBits(out, 65, 1, unhealthy);         // ln; P (bits 67-66) 0
        if (!axis(e.dPosZ, e.dVelZ, e.dAccZ)) return false;
        break;
    }
    case 4:
        if (!SignMagnitude(e.dTauN, -30, 22, v)) return false;
        SetGloBits(out, 59, 22, v);
        if (!SignMagnitude(e.dDeltaTauN, -30, 5, v)) return false;
        SetGloBits(out, 54, 5, v);
        if (e.uAge > 31 || e.uFt > 15) return false;
        SetGloBits(out, 49, 5, e.uAge);            // En
        SetGloBits(out, 30, 4, e.uFt);             // P4 (bit 34) 0: no new upload flagged
        if (frameStart.iNt < 1 || frameStart.iNt > 1461) return false;
        SetGloBits(out, 16, 11, static_cast<uint64_t>(frameStart.iNt));
        SetGloBits(out, 11, 5, slot);
        SetGloBits(out, 9, 2, 1);                  // M: a GLONASS-M satellite
        break;
    case 5:
        // NA: the day of the almanac, none other than today's; tau_c and
        // tau_GPS are in no record and go as 0.
        if (frameStart.iNt < 1 || frameStart.iNt > 1461 || frameStart.iN4 < 1 || frameStart.iN4 > 31) return false;
        SetGloBits(out, 70, 11, static_cast<uint64_t>(frameStart.iNt));
        SetGloBits(out, 32, 5, static_cast<uint64_t>(frameStart.iN4));
        SetGloBits(out, 9, 1, unhealthy);          // ln
        break;
    default:
        return false;
    }
    SetGloBits(out, 1, 8, GloHamming(out));
    return true;
}

}  // namespace zolbb
