// Check values, bit fields, calendar and text helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/Rtcm3PlainRule.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"
#include "common/util/zol_util.h"

namespace {

using zoltest::DataDir;

bool ReadFile(const std::string& path, std::vector<unsigned char>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

const char* C(const std::vector<unsigned char>& v, size_t at = 0) {
    return reinterpret_cast<const char*>(v.data() + at);
}

// ---- CRC-32 -----------------------------------------------------------

TEST(Crc32, KnownAnswers) {
    EXPECT_EQ(0xca6598d0u, CalculateCRC32("abc", 3));
    EXPECT_EQ(0x2DFD2D88u, CalculateCRC32("123456789", 9));
    EXPECT_EQ(0u, CalculateCRC32("abc", 0));
    EXPECT_EQ(0u, CalculateCRC32("abc", -5));
    EXPECT_EQ(0u, CalculateCRC32(nullptr, 3));
}

// A binary log appends its CRC little-endian after the body; the CRC of body
// plus CRC is then 0 for this CRC (no inversion). Holds for any body.
TEST(Crc32, AppendedLittleEndianCrcLeavesZeroResidue) {
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 27, 28, 100, 1000}) {
        std::vector<unsigned char> buf(n + 4);
        for (int i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(rng());
        uint32_t crc = CalculateCRC32(C(buf), n);
        for (int k = 0; k < 4; ++k) buf[n + k] = static_cast<unsigned char>(crc >> (8 * k));
        EXPECT_EQ(0u, CalculateCRC32(C(buf), n + 4)) << "n=" << n;
        buf[n / 2] ^= 0x10;  // a single flipped bit is always caught
        EXPECT_NE(0u, CalculateCRC32(C(buf), n + 4)) << "n=" << n;
    }
}

// ---- CRC-24Q ----------------------------------------------------------

TEST(Crc24q, KnownAnswerAndContinuation) {
    EXPECT_EQ(0xCDE703u, crc24q_hash(0, "123456789", 9));
    unsigned int part = crc24q_hash(0, "1234", 4);
    EXPECT_EQ(0xCDE703u, crc24q_hash(part, "56789", 5));
    EXPECT_EQ(0x345678u, crc24q_hash(0x12345678u, "abc", 0));
    EXPECT_EQ(0x345678u, crc24q_hash(0x12345678u, "abc", -1));
    EXPECT_EQ(0u, crc24q_hash(0, nullptr, 4));
}

// Several bytes are taken at a time (tables below 3 bytes; 3 to 15 bytes as
// one value; from 16 on carry-less multiplication in lanes of 16 and 64
// bytes and a tail of 1 to 15 bytes; then a Barrett reduction): against the
// polynomial bit by bit, at every length up to the longest RTCM 3 frame and
// beyond, at every alignment, from any start value.
TEST(Crc24q, AgreesWithTheBitwiseDefinitionAtEveryLength) {
    using rtcm3plain::Crc24qBitwise;
    std::mt19937 rng(24);
    std::vector<unsigned char> buf(1100);
    for (unsigned char& b : buf) b = static_cast<unsigned char>(rng());
    for (int n = 0; n <= 1050; ++n)
        for (unsigned int seed : {0u, 0x123456u, 0xFFFFFFu}) {
            const int at = n % 16;
            ASSERT_EQ(Crc24qBitwise(buf.data() + at, static_cast<size_t>(n), seed), crc24q_hash(seed, C(buf) + at, n))
                << n << " bytes at " << at << " from " << seed;
        }
    // All ones and all zeros, where a dropped carry or lane would show.
    for (unsigned char fill : {0x00, 0xFF}) {
        std::vector<unsigned char> same(1029, fill);
        for (int n : {63, 64, 65, 127, 128, 129, 191, 192, 1029})
            EXPECT_EQ(Crc24qBitwise(same.data(), static_cast<size_t>(n), 0x5A5A5Au), crc24q_hash(0x5A5A5Au, C(same), n)) << n;
    }
}

struct RtcmFileCase {
    const char* file;
    int good;
    int bad;  // candidates with a sync byte, a plausible length and a wrong CRC
};

// Scans real RTCM 3 recordings frame by frame: sync 0xD3, 6 zero bits, 10-bit
// length, payload, CRC-24Q big-endian over everything before it.
class Crc24qRealFrames : public ::testing::TestWithParam<RtcmFileCase> {};

TEST_P(Crc24qRealFrames, FindsEveryRecordedFrame) {
    const RtcmFileCase& c = GetParam();
    std::vector<unsigned char> d;
    if (!ReadFile(DataDir() + "/anchors/rtcm3/" + c.file, d)) GTEST_FAIL() << "recorded data not found: " << c.file;
    int good = 0, bad = 0;
    std::set<unsigned> types;
    size_t i = 0;
    while (i + 6 <= d.size()) {
        if (d[i] == 0xD3 && getbitu(d.data() + i, 8, 6) == 0) {
            unsigned len = getbitu(d.data() + i, 14, 10);
            if (i + len + 6 <= d.size()) {
                unsigned crc = crc24q_hash(0, C(d, i), static_cast<int>(len) + 3);
                if (crc == getbitu(d.data() + i + len + 3, 0, 24)) {
                    ++good;
                    if (len >= 2) types.insert(getbitu(d.data() + i + 3, 0, 12));
                    i += len + 6;
                    continue;
                }
                ++bad;
            }
        }
        ++i;
    }
    EXPECT_EQ(c.good, good);
    EXPECT_EQ(c.bad, bad);
    for (unsigned t : types) EXPECT_TRUE((t >= 1001 && t <= 1300) || t == 63 || t == 4072) << t;
}

INSTANTIATE_TEST_SUITE_P(Recordings, Crc24qRealFrames,
                         ::testing::Values(RtcmFileCase{"gpsd_rtcm3.2.log", 192, 0},
                                           RtcmFileCase{"gpsd_ublox-zed-f9t-rtcm3.log", 182, 3},
                                           RtcmFileCase{"pyrtcm_pygpsdata-MIXED-RTCM3.log", 7, 0},
                                           RtcmFileCase{"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 6, 1},
                                           RtcmFileCase{"rtklib_GMSD7_20121014.rtcm3", 1143, 0}),
                         [](const ::testing::TestParamInfo<RtcmFileCase>& i) {
                             std::string n = i.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(Crc24qRealFramesTypes, MsmFileCarriesTheListedMessageTypes) {
    std::vector<unsigned char> d;
    if (!ReadFile(DataDir() + "/anchors/rtcm3/pyrtcm_pygpsdata-RTCMMSM3.log", d))
        GTEST_FAIL() << "recorded data not found";
    std::vector<unsigned> types;
    for (size_t i = 0; i + 6 <= d.size();) {
        unsigned len = getbitu(d.data() + i, 14, 10);
        if (d[i] == 0xD3 && i + len + 6 <= d.size() &&
            crc24q_hash(0, C(d, i), static_cast<int>(len) + 3) == getbitu(d.data() + i + len + 3, 0, 24)) {
            types.push_back(getbitu(d.data() + i + 3, 0, 12));
            i += len + 6;
        } else {
            ++i;
        }
    }
    EXPECT_EQ((std::vector<unsigned>{1073, 1083, 1093}), types);
}

// ---- byte sum, NMEA ----------------------------------------------------

TEST(Crc256, SumsModulo256) {
    const char bytes[] = {'\x01', '\x02', '\xff', '\x7f'};
    EXPECT_EQ(0x81, CalculateCRC256(bytes, 4));  // 1 + 2 + 255 + 127 = 385
    EXPECT_EQ(0, CalculateCRC256(bytes, 0));
    EXPECT_EQ(0, CalculateCRC256(nullptr, 4));
}

TEST(NmeaChecksum, RecordedSentencesVerify) {
    int checked = 0;
    for (const char* name : {"gpsd_nmea-rtk.log", "gpsd_ublox-zed-f9p-nmea.log", "gpsd_beidou-bd.log"}) {
        std::ifstream f(DataDir() + "/anchors/nmea/" + name);
        if (!f) GTEST_FAIL() << "recorded data not found: " << name;
        std::string line;
        while (std::getline(f, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (line.empty() || line[0] != '$') continue;
            std::vector<char> out(line.size() + 1, 'x');
            ASSERT_EQ(0, VerifyCheckSum(line.c_str(), static_cast<unsigned>(line.size()), out.data())) << line;
            EXPECT_EQ(line.substr(0, line.size() - 3), std::string(out.data()));
            unsigned sum = CalculateNMEACheckSum(static_cast<int>(line.size()) - 4, line.c_str() + 1);
            EXPECT_EQ(std::stoul(line.substr(line.size() - 2), nullptr, 16), sum) << line;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(NmeaChecksum, VerifyRefusals) {
    // "$GNRMC,B*3B" is correct: XOR of "GNRMC,B" is 0x3B.
    struct Case {
        const char* text;
        int length;  // -1: strlen
        int expected;
    } cases[] = {
        {"$GNRMC,B*3B", -1, 0},
        {"$GNRMC,B*3b", -1, 1},   // lower-case digits are refused
        {"$GNRMC,B*3C", -1, 1},   // wrong value
        {"$GNRMC,B*G1", -1, 1},   // not hexadecimal
        {"GNRMC,B*3B", -1, 2},    // no '$'
        {"$GNRMC,B,3B", -1, 2},   // no '*' before the digits
        {"$*00", -1, 2},            // four characters or fewer
        {"$GNRMC,B*3B", 4, 2},    // length 4 or less
        {"$GNRMC,B*3B", 40, 2},   // the '*' position lies past the text
        {"$GNRMC,B*3B\r\n", 11, 0},
    };
    for (const auto& c : cases) {
        unsigned len = c.length < 0 ? static_cast<unsigned>(strlen(c.text)) : static_cast<unsigned>(c.length);
        EXPECT_EQ(c.expected, VerifyCheckSum(c.text, len, nullptr)) << c.text << " len " << len;
    }
    EXPECT_EQ(2, VerifyCheckSum(nullptr, 20, nullptr));
    char out[32];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(1, VerifyCheckSum("$GNRMC,B*3C", 11, out));
    EXPECT_EQ('x', out[0]);  // nothing copied on failure
}

TEST(ByteXor, StoresAfterTheBytes) {
    unsigned char buf[5] = {0x12, 0x34, 0x56, 0x00, 0xEE};
    EXPECT_EQ(0x12 ^ 0x34 ^ 0x56, ByteXORCreat(buf, 3));
    EXPECT_EQ(0x12 ^ 0x34 ^ 0x56, buf[3]);
    EXPECT_EQ(0xEE, buf[4]);
    EXPECT_EQ(0, ByteXORCreat(buf, 0));
    EXPECT_EQ(0x12, buf[0]);
    EXPECT_EQ(0, ByteXORCreat(nullptr, 3));
}

// ---- bit fields --------------------------------------------------------

TEST(BitFields, SignedAndSignMagnitude) {
    unsigned char b[4] = {0xF0, 0xB0, 0, 0};  // 1111 0000 1011 0000
    EXPECT_EQ(15u, getbitu(b, 0, 4));
    EXPECT_EQ(-1, getbits(b, 0, 4));
    EXPECT_EQ(0, getbits(b, 4, 4));
    EXPECT_DOUBLE_EQ(-3.0, getbitg(b, 8, 4));  // 1011: sign 1, magnitude 3
    EXPECT_DOUBLE_EQ(3.0, getbitg(b, 9, 3));   // 011: sign 0
    unsigned char z[4] = {0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(0.0, getbitg(z, 0, 4));

    unsigned char w[2] = {0, 0};
    setbits(w, 2, 4, -1);
    EXPECT_EQ(0x3C, w[0]);  // 00 1111 00
    setbits(w, 2, 4, 5);
    EXPECT_EQ(0x14, w[0]);  // 00 0101 00
    setbits(w, 2, 4, 9);    // out of range: low bits kept, sign bit cleared
    EXPECT_EQ(0x04, w[0]);
    setbits(w, 2, 4, -8);
    EXPECT_EQ(-8, getbits(w, 2, 4));
}

TEST(BitFields, ThirtyTwoBitFieldsAtOddPositions) {
    unsigned char b[8] = {};
    setbitu(b, 3, 32, 0xDEADBEEFu);
    EXPECT_EQ(0xDEADBEEFu, getbitu(b, 3, 32));
    EXPECT_EQ(static_cast<int>(0xDEADBEEFu), getbits(b, 3, 32));
    setbits(b, 5, 32, -2);
    EXPECT_EQ(-2, getbits(b, 5, 32));
    setbits(b, 5, 32, std::numeric_limits<int>::min());
    EXPECT_EQ(std::numeric_limits<int>::min(), getbits(b, 5, 32));
}

// Random writes land exactly in their field: every other bit keeps its value.
TEST(BitFields, WritesTouchOnlyTheirField) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        unsigned char buf[16], before[16];
        for (auto& x : buf) x = static_cast<unsigned char>(rng());
        memcpy(before, buf, sizeof buf);
        int len = 1 + static_cast<int>(rng() % 32);
        int pos = static_cast<int>(rng() % (128 - len + 1));
        uint32_t value = rng();
        setbitu(buf, pos, len, value);
        uint32_t mask = len == 32 ? 0xFFFFFFFFu : ((1u << len) - 1u);
        ASSERT_EQ(value & mask, getbitu(buf, pos, len));
        for (int i = 0; i < 128; ++i) {
            if (i >= pos && i < pos + len) continue;
            ASSERT_EQ(getbitu(before, i, 1), getbitu(buf, i, 1)) << "bit " << i << " pos " << pos << " len " << len;
        }
    }
}

TEST(BitFields, BadArgumentsReadZeroAndWriteNothing) {
    unsigned char b[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0u, getbitu(b, 0, 0));
    EXPECT_EQ(0u, getbitu(b, 0, -3));
    EXPECT_EQ(0u, getbitu(b, 0, 33));
    EXPECT_EQ(0u, getbitu(b, -1, 4));
    EXPECT_EQ(0u, getbitu(nullptr, 0, 4));
    EXPECT_EQ(0, getbits(nullptr, 0, 4));
    EXPECT_DOUBLE_EQ(0.0, getbitg(nullptr, 0, 4));
    EXPECT_EQ(0u, getbitu(b, std::numeric_limits<int>::max(), 8));
    setbitu(b, 0, 0, 0);
    setbitu(b, 0, 33, 0);
    setbitu(b, -4, 8, 0);
    setbits(b, 0, 0, 0);
    setbits(b, 0, 40, 0);
    setbitu(nullptr, 0, 8, 0);
    for (unsigned char x : b) EXPECT_EQ(0xFF, x);
}

TEST(BitMasks, CountsAndMsbFirstTests) {
    EXPECT_EQ(0, CountOnes(0));
    EXPECT_EQ(32, CountOnes(0xFFFFFFFFu));
    EXPECT_EQ(3, CountOnes(0x80010001u));
    EXPECT_EQ(1, isNumTrue(0x80000000u, 0));
    EXPECT_EQ(0, isNumTrue(0x80000000u, 31));
    EXPECT_EQ(1, isNumTrue(0x00000001u, 31));
    EXPECT_EQ(0, isNumTrue(0xFFFFFFFFu, 32));
    EXPECT_EQ(0, isNumTrue(0xFFFFFFFFu, -1));
    EXPECT_EQ(1, isNumTrue64(0x40000000u, 0, 1));
    EXPECT_EQ(1, isNumTrue64(0, 0x80000000u, 32));
    EXPECT_EQ(1, isNumTrue64(0, 0x00000001u, 63));
    EXPECT_EQ(0, isNumTrue64(0xFFFFFFFFu, 0, 32));
    EXPECT_EQ(0, isNumTrue64(0xFFFFFFFFu, 0xFFFFFFFFu, 64));
}

TEST(Bitmap, BoundsAndValues) {
    char map[8] = {};
    EXPECT_EQ(-1, GetCurBit(map, 2, 64));
    EXPECT_EQ(0, GetCurBit(map, 2, 63));
    EXPECT_EQ(1, SetCurBit(map, 2, 63, 1));
    EXPECT_EQ(static_cast<char>(0x80), map[7]);  // bit 63 = bit 7 of byte 7
    EXPECT_EQ(1, GetCurBit(map, 2, 63));
    EXPECT_EQ(1, SetCurBit(map, 2, 63, 5));  // other values leave the bit
    EXPECT_EQ(1, GetCurBit(map, 2, 63));
    EXPECT_EQ(1, SetCurBit(map, 2, 63, 0));
    EXPECT_EQ(0, GetCurBit(map, 2, 63));
    EXPECT_EQ(1, SetCurBit(map, 2, 9, 1));
    EXPECT_EQ(0x02, map[1]);
    EXPECT_EQ(-1, SetCurBit(map, 2, 64, 1));
    EXPECT_EQ(-1, GetCurBit(map, 0, 0));
    EXPECT_EQ(-1, SetCurBit(map, -1, 0, 1));
    EXPECT_EQ(-1, GetCurBit(nullptr, 2, 0));
}

// ---- arithmetic --------------------------------------------------------

TEST(Arithmetic, Gcd) {
    EXPECT_EQ(7u, GetGCD(7, 0));
    EXPECT_EQ(7u, GetGCD(0, 7));
    EXPECT_EQ(0u, GetGCD(0, 0));
    EXPECT_EQ(50u, GetGCD(1000, 50));
    EXPECT_EQ(100u, GetGCD(200, 500));
    EXPECT_EQ(25u, GetGCD(50, 25));
    EXPECT_EQ(1u, GetGCD(17, 5));
}

TEST(Arithmetic, MultipleInThousandths) {
    struct Case {
        double value, step;
        int expected;
    } cases[] = {
        {1.0, 0.2, 1},   {1.05, 0.2, 0}, {0.2, 0.2, 1},  {0.0, 0.5, 1},   {0.0, 0.0, 1},
        {3.0, 1.0, 1},   {3.5, 1.0, 0},  {3.009, 1.0, 1}, {3.01, 1.0, 0}, {0.195, 0.2, 1},
        {0.18, 0.2, 0},  {1.0, 0.0, 0},  {1.0, 0.0004, 0}, {604799.0, 1.0, 1}, {0.025, 0.05, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, isMultiple_double(c.value, c.step)) << c.value << " / " << c.step;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(0, isMultiple_double(nan, 1.0));
    EXPECT_EQ(0, isMultiple_double(1.0, nan));
    EXPECT_EQ(0, isMultiple_double(inf, 1.0));
    EXPECT_EQ(0, isMultiple_double(1e300, 1.0));
    EXPECT_EQ(0, isMultiple_double(1.0, -1e300));
}

// ---- calendar ----------------------------------------------------------

TEST(Calendar, UtcToGpsTime) {
    struct Case {
        int y, mo, d, h, mi, s;
        int week;
        double sec;
    } cases[] = {
        {1981, 1, 1, 0, 0, 0, 51, 345600},
        {1999, 8, 22, 0, 0, 0, 1024, 0},         // first week rollover
        {2019, 4, 7, 0, 0, 0, 2048, 0},          // second week rollover
        {2019, 4, 6, 23, 59, 59, 2047, 604799},  // last second before it
        {2017, 1, 1, 0, 0, 0, 1930, 0},
        {2000, 2, 29, 12, 0, 0, 1051, 2 * 86400 + 43200},
        {2000, 3, 1, 0, 0, 0, 1051, 3 * 86400},  // the leap day counted
        {2100, 3, 1, 0, 0, 0, 6269, 1 * 86400},  // 2100 is not a leap year
    };
    for (const auto& c : cases) {
        short week = -1;
        double sec = -1;
        ASSERT_EQ(1, UTCToGPSTime(&week, &sec, c.y, c.mo, c.d, c.h, c.mi, c.s)) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(c.week, week) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_DOUBLE_EQ(c.sec, sec) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(Calendar, UtcToGpsTimeRefusesImpossibleDates) {
    struct Case {
        int y, mo, d;
    } cases[] = {{1980, 6, 1}, {1970, 1, 1}, {2020, 0, 1}, {2020, 13, 1}, {2020, 1, 0},
                 {2020, 1, 32}, {2021, 2, 29}, {2020, 2, 30}, {2020, 4, 31}, {1900, 2, 29},
                 {3000, 1, 1}, {2147483647, 1, 1}};
    for (const auto& c : cases) {
        short week = -7;
        double sec = -7;
        EXPECT_EQ(0, UTCToGPSTime(&week, &sec, c.y, c.mo, c.d, 0, 0, 0)) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(-7, week);
    }
    double sec;
    short week;
    EXPECT_EQ(0, UTCToGPSTime(nullptr, &sec, 2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(0, UTCToGPSTime(&week, nullptr, 2020, 1, 1, 0, 0, 0));
}

TEST(Calendar, BeijingAndUtc) {
    struct Case {
        int y, mo, d, h;     // in
        int y2, mo2, d2, h2;  // out
        bool toUtc;
    } cases[] = {
        {2020, 3, 1, 5, 2020, 2, 29, 21, true},
        {2019, 3, 1, 5, 2019, 2, 28, 21, true},
        {2020, 1, 1, 7, 2019, 12, 31, 23, true},
        {2020, 5, 1, 8, 2020, 5, 1, 0, true},
        {2020, 5, 1, 23, 2020, 5, 1, 15, true},
        {2019, 12, 31, 20, 2020, 1, 1, 4, false},
        {2020, 2, 28, 16, 2020, 2, 29, 0, false},
        {2021, 2, 28, 16, 2021, 3, 1, 0, false},
        {2020, 4, 30, 15, 2020, 4, 30, 23, false},
        {2020, 4, 30, 16, 2020, 5, 1, 0, false},
    };
    for (const auto& c : cases) {
        int y = c.y, mo = c.mo, d = c.d, h = c.h;
        ASSERT_EQ(1, c.toUtc ? BeiJingTToUTCT(&y, &mo, &d, &h) : UTCTToBeiJingT(&y, &mo, &d, &h));
        EXPECT_EQ(c.y2, y);
        EXPECT_EQ(c.mo2, mo);
        EXPECT_EQ(c.d2, d);
        EXPECT_EQ(c.h2, h) << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
    }
}

TEST(Calendar, BeijingRefusesInvalidInput) {
    struct Case {
        int y, mo, d, h;
    } cases[] = {{2020, 0, 1, 5}, {2020, 13, 1, 5}, {2020, 2, 30, 5}, {2020, 1, 0, 5}, {2020, 1, 1, 24}, {2020, 1, 1, -1}};
    for (const auto& c : cases) {
        int y = c.y, mo = c.mo, d = c.d, h = c.h;
        EXPECT_EQ(0, BeiJingTToUTCT(&y, &mo, &d, &h));
        EXPECT_EQ(0, UTCTToBeiJingT(&y, &mo, &d, &h));
        EXPECT_EQ(c.h, h);
        EXPECT_EQ(c.d, d);
    }
    int y = 2020, mo = 1, d = 1;
    EXPECT_EQ(0, BeiJingTToUTCT(&y, &mo, &d, nullptr));
    EXPECT_EQ(0, UTCTToBeiJingT(nullptr, &mo, &d, &y));
}

TEST(Calendar, WeekSlip) {
    EXPECT_EQ(2001, GetWeekForWeekSlip(2000, 604000, 100));
    EXPECT_EQ(1999, GetWeekForWeekSlip(2000, 100, 604000));
    EXPECT_EQ(2000, GetWeekForWeekSlip(2000, 302400, 0));       // exactly half a week: unchanged
    EXPECT_EQ(2000, GetWeekForWeekSlip(2000, 0, 302400));
    EXPECT_EQ(2001, GetWeekForWeekSlip(2000, 302400.5, 0));
    EXPECT_EQ(0, GetWeekForWeekSlip(0, 604000, 100));
    EXPECT_EQ(0, GetWeekForWeekSlip(65535, 604000, 100));      // 16-bit wrap
    EXPECT_EQ(65535, GetWeekForWeekSlip(65536, 100, 604000));
}

// ---- text --------------------------------------------------------------

TEST(Text, Upper) {
    char t[] = "log com1 bestposa ontime 1_x{}";
    EXPECT_EQ(t, vl_strupr(t));
    EXPECT_STREQ("LOG COM1 BESTPOSA ONTIME 1_X{}", t);
    EXPECT_EQ(nullptr, vl_strupr(nullptr));
}

TEST(Text, RemoveLineEnd) {
    struct Case {
        const char* in;
        int max;
        int len;
        const char* out;
    } cases[] = {
        {"log com1\r\nrest", 100, 8, "LOG COM1"},
        {"abc\ndef", 100, 3, "ABC"},
        {"abc", 100, 3, "ABC"},
        {"\r\n", 10, 0, ""},
        {"", 10, 0, ""},
        {"abcdef", 3, 3, "ABCdef"},  // nothing past max is looked at or changed
        {"abc\r", 0, 0, "abc\r"},
        {"abc\r", -2, 0, "abc\r"},
    };
    for (const auto& c : cases) {
        std::string buf(c.in);
        EXPECT_EQ(c.len, ReMoveStringEnd0d0a(&buf[0], c.max)) << c.in;
        EXPECT_STREQ(c.out, buf.c_str()) << c.in;
    }
    EXPECT_EQ(0, ReMoveStringEnd0d0a(nullptr, 5));
}

TEST(Text, ReplaceOutsideQuotes) {
    char t[] = "a b \"c d\" e";
    EXPECT_STREQ("a,b,\"c d\",e", cmmReplace(t, ' ', ','));
    EXPECT_EQ(nullptr, cmmReplace(nullptr, ' ', ','));
}

TEST(Text, CombineSpace) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  log   com1  bestposa", "log com1 bestposa"},
        {"a , b", "a,b"},
        {"a ,, b", "a,,b"},
        {"a , , b", "a,,b"},
        {"a b   ", "a b"},
        {"a b , ", "a b"},
        {",a", ",a"},
        {"", ""},
        {"    ", ""},
    };
    for (const auto& c : cases) {
        std::vector<char> out(strlen(c.in) + 1, 'x');
        EXPECT_STREQ(c.out, cmmCombineSpace(out.data(), c.in)) << "[" << c.in << "]";
    }
    char out[4];
    EXPECT_EQ(nullptr, cmmCombineSpace(out, nullptr));
    EXPECT_EQ(nullptr, cmmCombineSpace(nullptr, "a"));
}

TEST(Text, Split) {
    char f[8][32];
    EXPECT_EQ(4, cmmSplit("log com1  bestposa,ontime", f, ' ', 8));
    EXPECT_STREQ("log", f[0]);
    EXPECT_STREQ("com1", f[1]);
    EXPECT_STREQ("bestposa", f[2]);
    EXPECT_STREQ("ontime", f[3]);

    EXPECT_EQ(2, cmmSplit("a b c d", f, ' ', 2));  // the last field takes the rest
    EXPECT_STREQ("a", f[0]);
    EXPECT_STREQ("b,c,d", f[1]);

    EXPECT_EQ(3, cmmSplit("a,,b", f, ' ', 8));  // two commas: an empty field
    EXPECT_STREQ("", f[1]);

    EXPECT_EQ(2, cmmSplit("user \"my pass\"", f, ' ', 8));
    EXPECT_STREQ("\"my pass\"", f[1]);

    EXPECT_EQ(3, cmmSplit("a;b;c", f, ';', 8));
    EXPECT_STREQ("c", f[2]);

    EXPECT_EQ(1, cmmSplit("", f, ' ', 8));
    EXPECT_STREQ("", f[0]);
    EXPECT_EQ(-1, cmmSplit("a b", nullptr, ' ', 8));
    EXPECT_EQ(0, cmmSplit("a b", f, ' ', 0));
}

TEST(Text, SplitBoundsEveryField) {
    char f[3][32];
    memset(f, 'x', sizeof f);
    std::string longWord(100, 'w');
    EXPECT_EQ(2, cmmSplit(("a " + longWord).c_str(), f, ' ', 2));
    EXPECT_EQ(std::string(31, 'w'), f[1]);
    EXPECT_EQ(2, cmmSplit((longWord + " b").c_str(), f, ' ', 3));
    EXPECT_EQ(std::string(31, 'w'), f[0]);
    EXPECT_STREQ("b", f[1]);
    EXPECT_EQ('x', f[2][0]);  // untouched beyond the fields made
    // A text longer than the 1024-byte work area is cut, not overrun.
    std::string huge(5000, 'a');
    huge[10] = ' ';
    EXPECT_EQ(2, cmmSplit(huge.c_str(), f, ' ', 2));
    EXPECT_EQ(std::string(31, 'a'), f[1]);
}

TEST(Text, StringByTags) {
    char text[] = "xx<a>payload</a>yy";
    const int len = static_cast<int>(sizeof text) - 1;
    char out[32] = {};
    EXPECT_EQ(12, GetStrByTags(out, sizeof out, text, len, "<a>", "</a>"));
    EXPECT_STREQ("<a>payload", out);
    EXPECT_EQ(0, GetStrByTags(out, sizeof out, text, len, "<b>", "</a>"));
    EXPECT_EQ(0, GetStrByTags(out, sizeof out, text, len, "<a>", "</b>"));
    char order[] = "</a> then <a>";  // the end tag must follow the start tag
    EXPECT_EQ(0, GetStrByTags(out, sizeof out, order, static_cast<int>(sizeof order) - 1, "<a>", "</a>"));
    EXPECT_EQ(0, GetStrByTags(out, sizeof out, text, len, "", "</a>"));
    EXPECT_EQ(0, GetStrByTags(nullptr, 32, text, len, "<a>", "</a>"));

    // The text found must fit the room given, NUL included: one byte short
    // gives nothing and writes nothing past the room.
    char small[12];
    memset(small, 'Z', sizeof small);
    EXPECT_EQ(0, GetStrByTags(small, 10, text, len, "<a>", "</a>"));
    EXPECT_EQ('\0', small[0]);
    EXPECT_EQ('Z', small[10]);
    EXPECT_EQ(12, GetStrByTags(small, 11, text, len, "<a>", "</a>"));
    EXPECT_STREQ("<a>payload", small);
    // Only the given bytes are searched: an end tag past them is not found,
    // even in a text without a NUL.
    char unterminated[8] = {'<', 'a', '>', 'x', '<', '/', 'a', '>'};
    EXPECT_EQ(0, GetStrByTags(out, sizeof out, unterminated, 7, "<a>", "</a>"));
    EXPECT_EQ(4, GetStrByTags(out, sizeof out, unterminated, 8, "<a>", "</a>"));
    EXPECT_STREQ("<a>x", out);
}

TEST(Text, DeviceNameByIndex) {
    char out[16] = "unchanged";
    EXPECT_STREQ("COM2", GetDevNameByIndex(out, 2, "COM"));
    EXPECT_STREQ("NCOM20", GetDevNameByIndex(out, 20, "NCOM"));
    EXPECT_STREQ("NCOM20", GetDevNameByIndex(out, 3, "ICOM"));
    EXPECT_EQ(nullptr, GetDevNameByIndex(nullptr, 1, "COM"));
    EXPECT_EQ(nullptr, GetDevNameByIndex(out, 1, nullptr));
}

// ---- platform helpers ----------------------------------------------------

class PlatformHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(root_.empty());
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    }
    void TearDown() override { zoltest::RemoveTree(root_); }
    std::string root_;
};

TEST_F(PlatformHelpers, BasebandMessages) {
    unsigned char out[200];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(10, PackMsgToBB(out, sizeof out, "$PPS", 5, '-'));  // the text and its NUL, plus 5
    const unsigned char head[] = {0x2D, 0x00, 0x05, 0x00, '$', 'P', 'P', 'S', 0x00};
    EXPECT_EQ(0, memcmp(head, out, sizeof head));
    EXPECT_EQ(0, CalculateNMEACheckSum(10, out));  // the last byte is the XOR of the others
    EXPECT_EQ(0xEE, out[10]);

    char record[112];
    for (int i = 0; i < 112; ++i) record[i] = static_cast<char>(i * 3);
    EXPECT_EQ(117, PackMsgToBB(out, sizeof out, record, sizeof record, ','));
    EXPECT_EQ(0x2C, out[0]);
    EXPECT_EQ(112, out[2] | (out[3] << 8));
    EXPECT_EQ(0, memcmp(record, out + 4, 112));
    EXPECT_EQ(0, CalculateNMEACheckSum(117, out));

    EXPECT_EQ(69, PackMsgToBB(out, sizeof out, record, sizeof record, '*'));
    EXPECT_EQ(64, out[2] | (out[3] << 8));
    EXPECT_EQ(0, CalculateNMEACheckSum(69, out));

    EXPECT_EQ(0, PackMsgToBB(out, sizeof out, record, sizeof record, 'A'));
    EXPECT_TRUE(zoltest::SysLogHas("BB do not support this MsgID 65", 3));
    EXPECT_EQ(0, PackMsgToBB(nullptr, 200, "x", 2, '-'));
    EXPECT_EQ(0, PackMsgToBB(out, sizeof out, nullptr, 0, '-'));
}

// The message is built only when the input holds what the identifier needs
// and the whole message fits the room; nothing is written otherwise.
TEST_F(PlatformHelpers, BasebandMessagesAreBoundedByInputAndRoom) {
    char record[112] = {};
    const char text[5] = {'$', 'P', 'P', 'S', 'X'};  // no NUL within its 5 bytes
    struct {
        int id;
        const char* in;
        int inLen;
        int room;
        int result;
    } const kCases[] = {
        {',', record, 112, 117, 117}, {',', record, 111, 200, 0}, {',', record, 112, 116, 0},
        {'*', record, 64, 69, 69},    {'*', record, 63, 200, 0},  {'*', record, 112, 68, 0},
        {'-', text, 4, 10, 10},       {'-', text, 5, 11, 11},     {'-', text, 5, 10, 0},
        {'-', "", 1, 6, 6},
    };
    for (const auto& c : kCases) {
        std::vector<unsigned char> out(static_cast<size_t>(c.room) + 4, 0xEE);
        EXPECT_EQ(c.result, PackMsgToBB(out.data(), c.room, c.in, c.inLen, c.id))
            << static_cast<char>(c.id) << " " << c.inLen << " " << c.room;
        for (size_t i = static_cast<size_t>(c.result != 0 ? c.result : 0); i < out.size(); ++i)
            ASSERT_EQ(0xEE, out[i]) << "written past the message at " << i << " for " << static_cast<char>(c.id);
    }
    // The text taken by '-' ends at its length: "$PPS" and a NUL added.
    unsigned char out[16];
    ASSERT_EQ(10, PackMsgToBB(out, sizeof out, text, 4, '-'));
    EXPECT_EQ(0, memcmp(out + 4, "$PPS\0", 5));
}

TEST_F(PlatformHelpers, SavedSettingPaths) {
    setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
    char path[512];
    ASSERT_EQ(path, GetSavePathStr(path, sizeof path, "COM1"));
    EXPECT_EQ(root_ + "/COM1/", std::string(path));
    setenv("ZOL20_PROC_PATH", "/elsewhere", 1);  // read once: the first root stays
    ASSERT_EQ(path, GetSavePathStr(path, sizeof path, "ZOLGPIODEV"));
    EXPECT_EQ(root_ + "/ZOLGPIODEV/", std::string(path));
    EXPECT_EQ(nullptr, GetSavePathStr(nullptr, 512, "COM1"));
    EXPECT_EQ(nullptr, GetSavePathStr(path, sizeof path, nullptr));
    // A path that does not fit its room is refused, never cut; exactly
    // enough room (the NUL included) is enough.
    const std::string want = root_ + "/COM1/";
    std::vector<char> tight(want.size() + 8, 'Z');
    EXPECT_EQ(nullptr, GetSavePathStr(tight.data(), static_cast<int>(want.size()), "COM1"));
    EXPECT_EQ('Z', tight[want.size()]);
    EXPECT_EQ(tight.data(), GetSavePathStr(tight.data(), static_cast<int>(want.size()) + 1, "COM1"));
    EXPECT_EQ(want, std::string(tight.data()));
    EXPECT_EQ(nullptr, GetSavePathStr(path, sizeof path, std::string(600, 'D').c_str()));

    ASSERT_EQ(0, mkdir((root_ + "/COM1").c_str(), 0755));
    {
        std::ofstream f(root_ + "/COM1/COM1_NETPORT.cmd");
        f << "netport ncom1 tcp 3001\r\nsecond line";
    }
    { std::ofstream f(root_ + "/COM1/COM1_EMPTY.cmd"); }
    char out[64];
    EXPECT_EQ(0, GetConfigFile("COM1", "NETPORT.cmd", out, sizeof out));
    EXPECT_STREQ("NETPORT NCOM1 TCP 3001", out);
    EXPECT_EQ(0, GetConfigFile("COM1", "NETPORT.cmd", out, 8));  // at most max bytes with the NUL
    EXPECT_STREQ("NETPORT", out);
    EXPECT_EQ(1, GetConfigFile("COM1", "EMPTY.cmd", out, sizeof out));
    EXPECT_EQ(1, GetConfigFile("COM1", "MISSING.cmd", out, sizeof out));
    EXPECT_EQ(1, GetConfigFile("COM1", "NETPORT.cmd", out, 0));
    EXPECT_EQ(2, GetConfigFile(nullptr, "NETPORT.cmd", out, sizeof out));
}

// A root that does not fit is refused as a whole, never cut.
TEST_F(PlatformHelpers, OverlongRootIsRefused) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    std::string longRoot = "/" + std::string(5000, 'r');
    setenv("ZOL20_PROC_PATH", longRoot.c_str(), 1);
    EXPECT_EXIT(
        {
            char path[16];
            char out[16];
            bool refused = GetSavePathStr(path, sizeof path, "COM1") == nullptr && GetConfigFile("COM1", "X", out, 16) == 1;
            bool logged = zoltest::SysLogCount("ZOL20_PROC_PATH of 5001 characters is too long") == 1;
            // The child skips TearDown: remove the root it made itself.
            zoltest::RemoveTree(root_);
            exit(refused && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AssertRoutine, PrintsAndAborts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(_assert("x > 0", "file.cpp", 12), "Assertion failed: x > 0, file file.cpp, line 12");
}

// ---- byte order ---------------------------------------------------------------

// Known byte images: integers of each width, a negative value, and IEEE 754
// values (1.0 is 3FF0000000000000, -2.5f is C0200000), read at an odd address.
TEST(ByteOrder, LoadsKnownImagesInBothOrders) {
    unsigned char buf[1 + 8];
    auto at = [&buf](std::initializer_list<unsigned char> bytes) {
        std::memset(buf, 0xEE, sizeof buf);
        std::copy(bytes.begin(), bytes.end(), buf + 1);
        return buf + 1;  // never aligned for the wider types
    };
    EXPECT_EQ(LoadLe<uint8_t>(at({0x81})), 0x81u);
    EXPECT_EQ(LoadLe<int8_t>(at({0x81})), -127);
    EXPECT_EQ(LoadLe<uint16_t>(at({0x01, 0x02})), 0x0201u);
    EXPECT_EQ(LoadBe<uint16_t>(at({0x01, 0x02})), 0x0102u);
    EXPECT_EQ(LoadLe<int16_t>(at({0xFE, 0xFF})), -2);
    EXPECT_EQ(LoadBe<int16_t>(at({0xFF, 0xFE})), -2);
    EXPECT_EQ(LoadLe<uint32_t>(at({0x01, 0x02, 0x03, 0x04})), 0x04030201u);
    EXPECT_EQ(LoadBe<uint32_t>(at({0x01, 0x02, 0x03, 0x04})), 0x01020304u);
    EXPECT_EQ(LoadLe<int32_t>(at({0x00, 0x00, 0x00, 0x80})), INT32_MIN);
    EXPECT_EQ(LoadLe<uint64_t>(at({1, 2, 3, 4, 5, 6, 7, 8})), 0x0807060504030201ull);
    EXPECT_EQ(LoadBe<uint64_t>(at({1, 2, 3, 4, 5, 6, 7, 8})), 0x0102030405060708ull);
    EXPECT_EQ(LoadLe<int64_t>(at({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), -1);
    EXPECT_EQ(LoadLe<double>(at({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})), 1.0);
    EXPECT_EQ(LoadBe<double>(at({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})), 1.0);
    EXPECT_EQ(LoadLe<float>(at({0x00, 0x00, 0x20, 0xC0})), -2.5f);
    EXPECT_EQ(LoadBe<float>(at({0xC0, 0x20, 0x00, 0x00})), -2.5f);
    // The offset form reads the same bytes as the pointer moved by hand.
    const unsigned char* p = at({0xAA, 0x44, 0x12, 0x1C, 0x64, 0x1B});
    EXPECT_EQ(LoadLe<uint16_t>(p, 4), 7012u);
    EXPECT_EQ(LoadBe<uint32_t>(p - 1, 1), 0xAA44121Cu);
}

// Stores write exactly sizeof(T) bytes in the order asked and leave the
// neighbours alone; what a store writes, the matching load gives back.
TEST(ByteOrder, StoresWriteOnlyTheirBytes) {
    struct Case {
        const char* name;
        std::function<void(unsigned char*)> store;
        std::vector<unsigned char> image;
    };
    const Case cases[] = {
        {"le16", [](unsigned char* p) { StoreLe<uint16_t>(p, 0x0102); }, {0x02, 0x01}},
        {"be16", [](unsigned char* p) { StoreBe<uint16_t>(p, 0x0102); }, {0x01, 0x02}},
        {"le32", [](unsigned char* p) { StoreLe<uint32_t>(p, 0x01020304u); }, {4, 3, 2, 1}},
        {"be32", [](unsigned char* p) { StoreBe<uint32_t>(p, 0x01020304u); }, {1, 2, 3, 4}},
        {"le32 at offset", [](unsigned char* p) { StoreLe<int32_t>(p - 3, 3, -2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"le64", [](unsigned char* p) { StoreLe<uint64_t>(p, 0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"le double", [](unsigned char* p) { StoreLe(p, 1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"be double", [](unsigned char* p) { StoreBe(p, 1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"le float", [](unsigned char* p) { StoreLe(p, -2.5f); }, {0x00, 0x00, 0x20, 0xC0}},
    };
    for (const Case& c : cases) {
        unsigned char buf[12];
        std::memset(buf, 0xEE, sizeof buf);
        c.store(buf + 1);
        std::vector<unsigned char> want(sizeof buf, 0xEE);
        std::copy(c.image.begin(), c.image.end(), want.begin() + 1);
        EXPECT_EQ(std::vector<unsigned char>(buf, buf + sizeof buf), want) << c.name;
    }
    unsigned char buf[9];
    StoreBe<double>(buf + 1, -123.456);
    EXPECT_EQ(LoadBe<double>(buf + 1), -123.456);
    StoreLe<int16_t>(buf + 1, 0, -32768);
    EXPECT_EQ(LoadLe<int16_t>(buf, 1), -32768);
}

// A condition that comes every epoch: said at once, then once a minute with
// how often it came since; after a quiet minute it is said at once again.
TEST(RepeatedLine, SaysAtOnceThenOnceAMinuteWithTheCount)
{
    struct Step {
        uint64_t nowMs;
        bool due;
        uint32_t count; // checked when due
    } steps[] = {
        {1000, true, 1},     // first time: at once
        {2000, false, 0},    // within the minute: counted only
        {60999, false, 0},
        {61000, true, 3},    // a minute on: with the three since the first line
        {62000, false, 0},
        {200000, true, 2},   // back after a quiet spell: at once, with what came
        {200001, false, 0},
    };
    RepeatedLine line;
    for (const Step& s : steps) {
        uint32_t count = 0;
        EXPECT_EQ(s.due, line.Due(s.nowMs, &count)) << s.nowMs;
        if (s.due) {
            EXPECT_EQ(s.count, count) << s.nowMs;
        }
    }
    // A clock that starts at 0 still gives the first line at once.
    RepeatedLine fromZero;
    uint32_t count = 0;
    EXPECT_TRUE(fromZero.Due(0, &count));
    EXPECT_FALSE(fromZero.Due(10, &count));
}

// A flood that stops: its first time is said at once, the rest by the
// periodic pass once the minute is over, once; a pass with nothing counted
// says nothing.
TEST(RepeatedLine, PeriodicPassSaysWhatAFloodThatStoppedLeftUnsaid)
{
    RepeatedLine line;
    uint32_t count = 0;
    EXPECT_FALSE(line.Pending(500, &count)); // nothing counted yet
    EXPECT_TRUE(line.Due(1000, &count));
    EXPECT_EQ(1u, count);
    for (uint64_t t = 1001; t < 1001 + 2999; ++t) EXPECT_FALSE(line.Due(t, &count));
    EXPECT_FALSE(line.Pending(60999, &count)); // the minute is not over
    ASSERT_TRUE(line.Pending(61000, &count));
    EXPECT_EQ(2999u, count);
    EXPECT_FALSE(line.Pending(200000, &count)); // said once, not again
    // The condition comes again within the minute of that line: counted.
    EXPECT_FALSE(line.Due(61500, &count));
    ASSERT_TRUE(line.Pending(121000, &count));
    EXPECT_EQ(1u, count);
}

// The periodic pass says what SayRepeated left unsaid once its minute is
// up, with no further time needed, in the words of the last time it came;
// once only. A line whose owner counts and words it itself (Due alone) is
// left to its owner, and a line gone before the pass is not touched.
uint64_t g_ullPassClockMs = 0;
uint64_t PassClockMs() { return g_ullPassClockMs; }

TEST(RepeatedLine, PassSaysTheRestOfACountInTheWordsOfItsLastTime)
{
    const std::string root = zoltest::MakeTempRoot();
    const std::string log = root + "/syslog.txt";
    setenv("ZOL_SYSLOG_FILE", log.c_str(), 1);
    SetRepeatedLineClock(PassClockMs);
    auto lines = [&](const std::string& what) { return zoltest::SysLogCount(what, log); };
    {
        RepeatedLine line, owned;
        {
            RepeatedLine gone;
            g_ullPassClockMs = 1000;
            SayRepeated(gone, 3, "gone %d; %u since the last report\n", 1);
            SayRepeated(gone, 3, "gone %d; %u since the last report\n", 2);
        }
        SayRepeated(line, 3, "refused %s of %d (%.1f s); %u since the last report\n", "a", 1, 0.5);
        g_ullPassClockMs = 2000;
        SayRepeated(line, 3, "refused %s of %d (%.1f s); %u since the last report\n", "b", 2, 1.5);
        SayRepeated(line, 3, "refused %s of %d (%.1f s); %u since the last report\n", "c", 3, 2.5);
        uint32_t n = 0;
        EXPECT_TRUE(owned.Due(1000, &n));
        EXPECT_FALSE(owned.Due(2000, &n));

        g_ullPassClockMs = 60999;
        EXPECT_EQ(SayPendingRepeatedLines(), 0) << "the minute is not up";
        g_ullPassClockMs = 61000;
        EXPECT_EQ(SayPendingRepeatedLines(), 1);
        EXPECT_EQ(lines("refused a of 1 (0.5 s); 1 since the last report"), 1);
        EXPECT_EQ(lines("refused c of 3 (2.5 s); 2 since the last report"), 1);
        EXPECT_EQ(lines("refused b"), 0);
        EXPECT_EQ(lines("gone"), 1);
        EXPECT_EQ(owned.Count(), 1u) << "the owner's own count is the owner's to say";
        g_ullPassClockMs = 200000;
        EXPECT_EQ(SayPendingRepeatedLines(), 0) << "said once";
    }
    SetRepeatedLineClock(nullptr);
    unsetenv("ZOL_SYSLOG_FILE");
    zoltest::RemoveTree(root);
}

// At a clean exit every count still waiting is written, its minute up or
// not, once; a line with nothing waiting writes nothing.
TEST(RepeatedLine, WaitingCountsAreWrittenAtAnExit)
{
    const std::string root = zoltest::MakeTempRoot();
    const std::string log = root + "/syslog.txt";
    setenv("ZOL_SYSLOG_FILE", log.c_str(), 1);
    SetRepeatedLineClock(PassClockMs);
    {
        RepeatedLine waiting, quiet;
        g_ullPassClockMs = 1000;
        for (int i = 1; i <= 3; ++i) SayRepeated(waiting, 3, "exit test %d; %u since the last report\n", i);
        SayRepeated(quiet, 3, "exit quiet %d; %u since the last report\n", 1);
        g_ullPassClockMs = 2000;
        EXPECT_EQ(SayPendingRepeatedLines(), 0) << "the minute is not up";
        EXPECT_GE(SayWaitingRepeatedLines(), 1);
        EXPECT_EQ(zoltest::SysLogCount("exit test 3; 2 since the last report", log), 1);
        EXPECT_EQ(zoltest::SysLogCount("exit quiet", log), 1) << "said once, nothing waiting";
        EXPECT_EQ(SayWaitingRepeatedLines(), 0) << "said once";
    }
    SetRepeatedLineClock(nullptr);
    unsetenv("ZOL_SYSLOG_FILE");
    zoltest::RemoveTree(root);
}

// Counted from several threads at once (the port readers, the bus thread):
// each time is said once, in one line or another, none lost and none said
// twice; the times said and the lines add up whatever the interleaving.
TEST(RepeatedLine, CountsFromSeveralThreadsAreSaidOnceEach)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kTimes = 50000;
    RepeatedLine line;
    std::atomic<uint64_t> clockMs{1};
    std::atomic<uint64_t> said{0};
    std::atomic<uint32_t> lines{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (uint32_t i = 0; i < kTimes; ++i) {
                uint32_t count = 0;
                // A line due every 10 ms of this shared clock.
                if (line.Due(clockMs.fetch_add(1), &count, 10)) {
                    said += count;
                    ++lines;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    uint32_t rest = 0;
    if (line.Pending(UINT64_MAX - 1, &rest, 10)) said += rest;
    EXPECT_EQ(said.load(), uint64_t{kThreads} * kTimes);
    EXPECT_GE(lines.load(), 2u);
    EXPECT_LE(lines.load(), kThreads * kTimes / 10 + 1);
    EXPECT_EQ(line.Count(), 0u);
}

}  // namespace
