// GLONASS strings the replay broadcasts: the time scale of their headers,
// the Hamming code of every string checked by the receiving side's syndrome
// (and a single wrong bit found by it), each field read back at its place in
// the string, and the records and strings the builder refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/zolbaseband/GloStrings.h"
#include "gnss/rinex/RinexNav.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr long long kWeekMs = 604800000LL;

// Bit k (1-85) of a string held right-aligned in 11 bytes, most significant first.
uint32_t Bits(const zolbb::GloString& s, int low, int n)
{
    uint32_t v = 0;
    for (int k = low + n - 1; k >= low; --k) v = v << 1 | ((s[static_cast<size_t>(10 - (k - 1) / 8)] >> ((k - 1) % 8)) & 1u);
    return v;
}

void Flip(zolbb::GloString& s, int k) { s[static_cast<size_t>(10 - (k - 1) / 8)] ^= static_cast<uint8_t>(1u << ((k - 1) % 8)); }

// The receiver's check: check bit i (bits 1-7) sits at place 2^(i-1) of the
// code word, the data bits 9-84 at the places 3, 5, 6, 7, 9, ... in order;
// the syndrome is the XOR of the places of all ones, and bit 8 makes the
// count of ones over bits 1-85 even. Returns the syndrome; *odd the parity.
uint32_t Syndrome(const zolbb::GloString& s, bool* odd)
{
    uint32_t syn = 0;
    int ones = 0, place = 2;
    for (int k = 1; k <= 85; ++k) {
        const uint32_t b = Bits(s, k, 1);
        ones += static_cast<int>(b);
        if (k <= 7) {
            syn ^= b << (k - 1);
        } else if (k >= 9 && k <= 84) {
            for (++place; (place & (place - 1)) == 0; ++place) {
            }
            if (b) syn ^= static_cast<uint32_t>(place);
        }
    }
    *odd = ones % 2 != 0;
    return syn;
}

// Place of data bit k (9-84) in the code word.
uint32_t PlaceOf(int k)
{
    int place = 2;
    for (int j = 9; j <= k; ++j)
        for (++place; (place & (place - 1)) == 0; ++place) {
        }
    return static_cast<uint32_t>(place);
}

// R24 of the static recording's navigation file, 2024-06-24 08:15:00 UTC:
// tb 11:15 Moscow time = 45; frequency number 2; values in the record's units.
StGloEphem_t R24()
{
    StGloEphem_t e{};
    e.usSatIndex = 37 + 24;
    e.usFreqChan = 2 + 7;
    e.uIssue = 45;
    e.uHealth = 0;
    e.dPosX = 1000.0e3;             // 1000 km: 2048000 steps of 2^-11 km
    e.dVelX = -0.5e3;               // -0.5 km/s: sign bit and 2^19
    e.dAccX = 2.0 * std::ldexp(1.0, -30) * 1e3;
    e.dPosY = -20000.0e3;
    e.dVelY = 3.0e3;
    e.dAccY = -std::ldexp(1.0, -30) * 1e3;
    e.dPosZ = 25000.0e3;
    e.dVelZ = 0.0;
    e.dAccZ = 0.0;
    e.dTauN = -1.0e-4;
    e.dGamma = 3.0 * std::ldexp(1.0, -40);
    e.uAge = 3;
    return e;
}

// 2024-06-24 (a Monday) 08:20:00 UTC = 11:20:00 Moscow; day 176 of 2024,
// the first year of the four-year interval 8.
zolbb::GloTime Frame()
{
    zolbb::GloTime t;
    t.iN4 = 8;
    t.iNt = 176;
    t.llMsOfDay = (11 * 3600 + 20 * 60) * 1000LL;
    return t;
}

TEST(GloTime, GpsTimeBecomesTheFourYearIntervalDayAndMillisecondsOfTheMoscowDay)
{
    struct Case {
        long long gps;
        int leap, n4, nt;
        long long ms;
    } const cases[] = {
        // The intake's known answer read backwards: N4 7, NT 100, 3600000 ms
        // with 18 leap seconds is GPS week 2100, 338418000 ms.
        {2100 * kWeekMs + 338418000LL, 18, 7, 100, 3600000},
        // 2024-06-24 08:20:18 GPS = 08:20:00 UTC = 11:20 Moscow.
        {2320 * kWeekMs + (86400 + 8 * 3600 + 20 * 60 + 18) * 1000LL, 18, 8, 176, (11 * 3600 + 20 * 60) * 1000LL},
        // 21:00 UTC is the next Moscow day's midnight.
        {2320 * kWeekMs + (86400 + 21 * 3600 + 18) * 1000LL, 18, 8, 177, 0},
        // 1 January 2024 00:00 Moscow opens interval 8.
        {2295 * kWeekMs + (86400 - 3 * 3600 + 18) * 1000LL, 18, 8, 1, 0},
    };
    for (const Case& c : cases) {
        const zolbb::GloTime t = zolbb::GloTimeOfGps(c.gps, c.leap);
        EXPECT_EQ(c.n4, t.iN4) << c.gps;
        EXPECT_EQ(c.nt, t.iNt) << c.gps;
        EXPECT_EQ(c.ms, t.llMsOfDay) << c.gps;
    }
}

TEST(GloStrings, EveryStringPassesTheHammingCheckAndOneWrongBitIsLocated)
{
    for (int m = 1; m <= 5; ++m) {
        zolbb::GloString s;
        ASSERT_TRUE(zolbb::BuildGloString(R24(), m, Frame(), s)) << m;
        bool odd = true;
        EXPECT_EQ(0u, Syndrome(s, &odd)) << "string " << m;
        EXPECT_FALSE(odd) << "string " << m;
        EXPECT_EQ(0u, Bits(s, 85, 4)) << "string " << m << ": idle bit and padding";
        EXPECT_EQ(static_cast<uint32_t>(m), Bits(s, 81, 4));
        for (int k = 9; k <= 84; ++k) {
            zolbb::GloString bad = s;
            Flip(bad, k);
            EXPECT_EQ(PlaceOf(k), Syndrome(bad, &odd)) << "string " << m << " bit " << k;
            EXPECT_TRUE(odd) << "string " << m << " bit " << k;
        }
    }
}

TEST(GloStrings, CheckBitsDoNotFollowASwappedBitGroup)
{
    // The x velocity and x position groups of string 1 swapped in part: the
    // check bits computed for the string as built no longer hold.
    zolbb::GloString s;
    ASSERT_TRUE(zolbb::BuildGloString(R24(), 1, Frame(), s));
    zolbb::GloString swapped = s;
    const uint32_t a = Bits(s, 57, 8), b = Bits(s, 17, 8);
    ASSERT_NE(a, b);
    zolbb::SetGloBits(swapped, 57, 8, b);
    zolbb::SetGloBits(swapped, 17, 8, a);
    bool odd = false;
    EXPECT_NE(0u, Syndrome(swapped, &odd));
    EXPECT_NE(Bits(s, 1, 8), zolbb::GloHamming(swapped));
}

TEST(GloStrings, FieldsSitWhereTheStringLayoutsPutThem)
{
    zolbb::GloString s[6];
    for (int m = 1; m <= 5; ++m) ASSERT_TRUE(zolbb::BuildGloString(R24(), m, Frame(), s[m]));
    struct Case {
        int m, low, n;
        uint32_t want;
        const char* name;
    } const cases[] = {
        {1, 79, 2, 0, "unused"},
        {1, 77, 2, 1, "P1: 30 min"},
        {1, 72, 5, 11, "tk hours"},
        {1, 66, 6, 20, "tk minutes"},
        {1, 65, 1, 0, "tk 30 s"},
        {1, 41, 24, 1u << 23 | 1u << 19, "x' -0.5 km/s"},
        {1, 36, 5, 2, "x'' 2 steps"},
        {1, 9, 27, 2048000, "x 1000 km"},
        {2, 78, 3, 0, "Bn"},
        {2, 77, 1, 1, "P2: tb odd"},
        {2, 70, 7, 45, "tb"},
        {2, 41, 24, 3u << 20, "y' 3 km/s"},
        {2, 36, 5, 1u << 4 | 1, "y'' -1 step"},
        {2, 9, 27, 1u << 26 | 20000u * 2048u, "y -20000 km"},
        {3, 80, 1, 1, "P3: frame 2 of 5"},
        {3, 69, 11, 3, "gamma"},
        {3, 65, 1, 0, "ln"},
        {3, 9, 27, 25000u * 2048u, "z 25000 km"},
        {4, 59, 22, 1u << 21 | 107374, "tau n -1e-4 s: sign and 107374 steps"},
        {4, 54, 5, 0, "delta tau n"},
        {4, 49, 5, 3, "En"},
        {4, 34, 1, 0, "P4"},
        {4, 16, 11, 176, "NT"},
        {4, 11, 5, 24, "n"},
        {4, 9, 2, 1, "M: GLONASS-M"},
        {5, 70, 11, 176, "NA"},
        {5, 38, 32, 0, "tau c"},
        {5, 32, 5, 8, "N4"},
        {5, 10, 22, 0, "tau GPS"},
        {5, 9, 1, 0, "ln"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, Bits(s[c.m], c.low, c.n)) << "string " << c.m << ": " << c.name;
}

TEST(GloStrings, FrameStartSetsTkAndTheFifthFrameClearsP3)
{
    zolbb::GloTime t = Frame();
    t.llMsOfDay = (23 * 3600 + 59 * 60 + 30) * 1000LL;   // 23:59:30, the 5th frame of its superframe
    zolbb::GloString s;
    ASSERT_TRUE(zolbb::BuildGloString(R24(), 1, t, s));
    EXPECT_EQ(23u, Bits(s, 72, 5));
    EXPECT_EQ(59u, Bits(s, 66, 6));
    EXPECT_EQ(1u, Bits(s, 65, 1));
    ASSERT_TRUE(zolbb::BuildGloString(R24(), 3, t, s));
    EXPECT_EQ(0u, Bits(s, 80, 1));
}

TEST(GloStrings, UnhealthySatelliteFlagsBnAndLn)
{
    StGloEphem_t e = R24();
    e.uHealth = 1;
    zolbb::GloString s;
    ASSERT_TRUE(zolbb::BuildGloString(e, 2, Frame(), s));
    EXPECT_EQ(4u, Bits(s, 78, 3));
    ASSERT_TRUE(zolbb::BuildGloString(e, 3, Frame(), s));
    EXPECT_EQ(1u, Bits(s, 65, 1));
    ASSERT_TRUE(zolbb::BuildGloString(e, 5, Frame(), s));
    EXPECT_EQ(1u, Bits(s, 9, 1));
}

TEST(GloStrings, RefusesOtherStringsOtherSatellitesAndValuesBeyondTheirFields)
{
    zolbb::GloString s;
    EXPECT_FALSE(zolbb::BuildGloString(R24(), 0, Frame(), s));
    EXPECT_FALSE(zolbb::BuildGloString(R24(), 6, Frame(), s));
    StGloEphem_t e = R24();
    e.usSatIndex = 37;
    EXPECT_FALSE(zolbb::BuildGloString(e, 1, Frame(), s));
    e = R24();
    e.dPosX = 70000.0e3;   // beyond 2^26 steps of 2^-11 km
    EXPECT_FALSE(zolbb::BuildGloString(e, 1, Frame(), s));
    EXPECT_TRUE(zolbb::BuildGloString(e, 2, Frame(), s));
    e = R24();
    e.dTauN = 0.002;       // beyond 2^21 steps of 2^-30 s
    EXPECT_FALSE(zolbb::BuildGloString(e, 4, Frame(), s));
    e = R24();
    e.uAge = 32;
    EXPECT_FALSE(zolbb::BuildGloString(e, 4, Frame(), s));
}

// ---- an independent decoder -------------------------------------------------------

const char* const kConvbin = "/usr/bin/convbin";

// A frame of convbin's "ubx" input: sync B5 62, class, id, length, payload
// and the two 8-bit Fletcher sums over class to payload.
void PutUbx(std::string& out, uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload)
{
    std::string f = {static_cast<char>(cls), static_cast<char>(id), static_cast<char>(payload.size() & 0xFF),
                     static_cast<char>(payload.size() >> 8)};
    f.append(payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    for (char c : f) {
        a = static_cast<uint8_t>(a + static_cast<uint8_t>(c));
        b = static_cast<uint8_t>(b + a);
    }
    out += "\xB5\x62" + f + static_cast<char>(a) + static_cast<char>(b);
}

template <typename T>
void Append(std::vector<uint8_t>& p, T v)
{
    const size_t at = p.size();
    p.resize(at + sizeof(T));
    std::memcpy(p.data() + at, &v, sizeof(T));
}

// The receiver time (class 2, id 0x15, no measurements) and one GLONASS
// string as a subframe buffer (class 2, id 0x13: system 6, slot, frequency
// number + 7, four words holding the 85 bits from the first word's top bit
// on, and the frame's number in the last word's low 16 bits).
void PutTime(std::string& out, int week, double tow)
{
    std::vector<uint8_t> p;
    Append(p, tow);
    Append(p, static_cast<uint16_t>(week));
    Append(p, static_cast<int8_t>(18));
    Append(p, static_cast<uint8_t>(0));   // measurements
    Append(p, static_cast<uint8_t>(1));   // leap seconds known
    Append(p, static_cast<uint8_t>(1));
    Append(p, static_cast<uint16_t>(0));
    PutUbx(out, 0x02, 0x15, p);
}

void PutString(std::string& out, int slot, int freq, const zolbb::GloString& s, uint16_t frame)
{
    std::vector<uint8_t> p = {6, static_cast<uint8_t>(slot), 0, static_cast<uint8_t>(freq + 7), 4, 0, 2, 0};
    uint32_t w[4] = {0, 0, 0, frame};
    for (int k = 85, pos = 0; k >= 1; --k, ++pos)
        if (Bits(s, k, 1)) w[pos / 32] |= 1u << (31 - pos % 32);
    for (uint32_t x : w) Append(p, x);
    PutUbx(out, 0x02, 0x13, p);
}

// The strings 1-5 of the frame that begins at 08:20:00 UTC of the static
// recording's day, built from each GLONASS record of 08:15, go to convbin;
// the records it writes are the file's within one step of each field. The
// one satellite whose string 3 has a wrong bit gets no record: the decoder
// checks the Hamming bits.
TEST(GloStrings, AnIndependentDecoderReadsTheFilesRecordsBackFromTheStrings)
{
    ASSERT_EQ(0, access(kConvbin, X_OK)) << "convbin (Debian package rtklib) is missing: run scripts/setup";
    const std::string navPath = zoltest::RinexRecordingDir("static_1m_2024") + "base.nav";
    rinex::NavData nav;
    ASSERT_TRUE(rinex::ReadNavFile(navPath, nav, nullptr)) << "recording missing: " << navPath;
    const int leap = 18, week = 2320;
    const double frameTow = 86400 + 8 * 3600 + 20 * 60 + leap;   // Monday 08:20:00 UTC in GPS time
    const zolbb::GloTime frame = zolbb::GloTimeOfGps(static_cast<long long>(week * 604800.0 + frameTow) * 1000, leap);
    std::map<int, const rinex::NavRecord*> sent;
    std::string ubx;
    int spoiled = 0;
    for (const rinex::NavRecord& r : nav.aRecord) {
        if (r.cSys != 'R' || r.iHour != 8 || r.iMinute != 15) continue;
        StGloEphem_t e;
        ASSERT_TRUE(rinex::ToGloEphem(r, leap, e));
        for (int m = 1; m <= 5; ++m) {
            zolbb::GloString s;
            ASSERT_TRUE(zolbb::BuildGloString(e, m, frame, s)) << "R" << r.iPrn << " string " << m;
            if (spoiled == 0 && m == 3) {
                spoiled = r.iPrn;
                Flip(s, 40);
            }
            PutTime(ubx, week, frameTow + 2 * m);
            PutString(ubx, r.iPrn, static_cast<int>(e.usFreqChan) - 7, s, 1);
        }
        if (r.iPrn != spoiled) sent[r.iPrn] = &r;
    }
    ASSERT_GE(sent.size(), 8u);
    const std::string dir = zoltest::MakeTempRoot();
    std::ofstream(dir + "/glo.ubx", std::ios::binary) << ubx;
    std::string log;
    ASSERT_EQ(0, zoltest::RunProgram({kConvbin, "-r", "ubx", "-v", "3.04", "-n", dir + "/glo.nav", "-o", dir + "/glo.obs",
                                      dir + "/glo.ubx"},
                                     &log, 60000))
        << log;
    rinex::NavData back;
    ASSERT_TRUE(rinex::ReadNavFile(dir + "/glo.nav", back, nullptr)) << "convbin wrote no navigation file: " << log;
    zoltest::RemoveTree(dir);
    std::map<int, const rinex::NavRecord*> got;
    for (const rinex::NavRecord& r : back.aRecord)
        if (r.cSys == 'R') got[r.iPrn] = &r;
    EXPECT_EQ(0u, got.count(spoiled)) << "R" << spoiled << ": a string with a wrong bit was taken";
    // Steps of the fields (record numbers in RINEX order): -tau n, gamma,
    // then x, x', x'', health, y, ..., frequency number, z, ..., age.
    const double km = std::ldexp(1.0, -11), kms = std::ldexp(1.0, -20), kms2 = std::ldexp(1.0, -30);
    const double step[15] = {std::ldexp(1.0, -30), std::ldexp(1.0, -40), 0, km, kms, kms2, 0, km, kms, kms2, 0, km, kms, kms2, 0};
    for (const auto& kv : sent) {
        const std::string tag = "R" + std::to_string(kv.first);
        ASSERT_EQ(1u, got.count(kv.first)) << tag << ": no record decoded";
        const rinex::NavRecord& want = *kv.second;
        const rinex::NavRecord& r = *got[kv.first];
        EXPECT_EQ(want.iHour, r.iHour) << tag << ": tb";
        EXPECT_EQ(want.iMinute, r.iMinute) << tag << ": tb";
        EXPECT_EQ(want.iDay, r.iDay) << tag << ": tb day";
        EXPECT_DOUBLE_EQ(86400 + 8 * 3600 + 20 * 60, std::fmod(r.adVal[2], 604800.0)) << tag << ": tk, the frame's start";
        for (size_t k = 0; k < 15; ++k) {
            if (k == 2) continue;
            EXPECT_NEAR(want.adVal[k], r.adVal[k], step[k] + 1e-12 * std::fabs(want.adVal[k])) << tag << " value " << k;
        }
    }
}

} // namespace
