// The BDS message 4011 and the experimental messages 29-37 of the RTCM 3
// encoder against frames built by hand, field by field, from their layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm3Frames.h"
#include "rtcm/bits/BitIO.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"

using rtcm3test::Bytes;

namespace {

constexpr double kPi = 3.1415926535898;

struct Field {
    unsigned width;
    int64_t value;
};

// The frame of a payload given field by field (two's complement within each
// width), through the test's own framing.
Bytes Expected(const std::vector<Field>& fields)
{
    Bytes b(1100, 0);
    CBitWriter w(b.data(), b.size());
    for (const Field& f : fields) w.S(f.width, f.value);
    b.resize((w.Pos() + 7) / 8);
    return rtcm3test::Frame(b);
}

template <class F>
Bytes Write(F f, int capacity = 1100)
{
    Bytes b(1100, 0xEE);
    const int n = f(b.data(), capacity);
    b.resize(static_cast<size_t>(n > 0 ? n : 0));
    return b;
}

uint64_t Bits(const Bytes& frame, size_t at, unsigned width) { return BitsRead(frame.data() + 3, frame.size() - 6, at, width); }

TEST(Rtcm3Igmas, SmallMessagesFieldByField)
{
    CRTCMMsgV31Encoder e;
    e.m_iStationId = 1234;
    const double p2 = kPi * kPi;
    // Klobuchar coefficients in broadcast units (per semicircle), as the store keeps them.
    const double klob[8] = {3 * std::ldexp(1.0, -30), -2 * std::ldexp(1.0, -27), 5 * std::ldexp(1.0, -24),
                            -1 * std::ldexp(1.0, -24), 7 * std::ldexp(1.0, 11),   -3 * std::ldexp(1.0, 14),
                            2 * std::ldexp(1.0, 16),   -4 * std::ldexp(1.0, 16)};
    const float bds3[9] = {100.0f, -3.5f, 12.25f, 0.125f, 31.0f, -16.0f, 15.875f, -0.5f, 1.0f};
    uint8_t gal[29] = {};
    const double ai[3] = {100.25, -3 * kPi * std::ldexp(1.0, -8), 9 * p2 * std::ldexp(1.0, -15)};
    std::memcpy(gal, ai, sizeof ai);
    const uint8_t flags[5] = {1, 0, 3, 1, 2}; // the lowest bit of each
    std::memcpy(gal + 24, flags, sizeof flags);
    struct Case {
        const char* name;
        Bytes got;
        std::vector<Field> fields;
        size_t bytes;
    };
    const std::vector<Case> cases = {
        {"31", Write([&](uint8_t* o, int c) { return e.EncodeIgmas31(o, c, klob); }),
         {{12, 31}, {8, 3}, {8, -2}, {8, 5}, {8, -1}, {8, 7}, {8, -3}, {8, 2}, {8, -4}, {4, 0}}, 16},
        {"33", Write([&](uint8_t* o, int c) { return e.EncodeIgmas33(o, c, klob); }),
         {{12, 33}, {8, 3}, {8, -2}, {8, 5}, {8, -1}, {8, 7}, {8, -3}, {8, 2}, {8, -4}, {4, 0}}, 16},
        {"32", Write([&](uint8_t* o, int c) { return e.EncodeIgmas32(o, c, bds3); }),
         {{12, 32}, {10, 800}, {8, -28}, {8, 98}, {8, 1}, {8, 248}, {8, -128}, {8, 127}, {8, -4}, {8, 8}, {2, 0}}, 17},
        {"34", Write([&](uint8_t* o, int c) { return e.EncodeIgmas34(o, c, gal); }),
         {{12, 34}, {11, 401}, {11, -3}, {14, 9}, {1, 1}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {3, 0}}, 13},
        {"36", Write([&](uint8_t* o, int c) { return e.EncodeIgmas36(o, c); }),
         {{12, 36}, {16, 0}, {16, 0}, {16, 0}, {4, 0}}, 14},
        {"37", Write([&](uint8_t* o, int c) { return e.EncodeIgmas37(o, c); }), {{12, 37}, {32, 0}, {32, 0}, {4, 0}}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.size(), c.bytes);
        EXPECT_EQ(c.got, Expected(c.fields));
    }
    // Message 36 is the fixed frame D3 00 08 ...
    ASSERT_GE(cases[4].got.size(), 3u);
    EXPECT_EQ(cases[4].got[0], 0xD3);
    EXPECT_EQ(cases[4].got[1], 0x00);
    EXPECT_EQ(cases[4].got[2], 0x08);
    // Too little room: nothing written.
    EXPECT_TRUE(Write([&](uint8_t* o, int) { return e.EncodeIgmas36(o, 13); }).empty());
    EXPECT_TRUE(Write([&](uint8_t* o, int) { return e.EncodeIgmas31(o, 15, klob); }).empty());
}

// A BDS-3 record with values that are whole multiples of each field's scale.
std::unique_ptr<StBds3Ephem_t> Bds3()
{
    auto r = std::make_unique<StBds3Ephem_t>();
    std::memset(r.get(), 0, sizeof *r);
    uint8_t* b = reinterpret_cast<uint8_t*>(r.get());
    auto put = [&](size_t at, auto v) { std::memcpy(b + at, &v, sizeof v); };
    put(0, uint8_t{161});
    put(1, uint8_t{0x1D}); // health bits 0-1 = 1, bit 2 = 1, bit 3 = 1, bit 4 = 1
    put(2, uint8_t{3});
    put(3, uint8_t{9});
    put(4, uint16_t{200});
    put(6, uint16_t{700});
    put(8, uint16_t{2300});
    put(20, 300.0 * 1200);                                 // toe
    put(28, -6400 * std::ldexp(1.0, -9));
    put(36, 77 * std::ldexp(1.0, -21));
    put(44, -5 * kPi * std::ldexp(1.0, -44));
    put(52, 6 * kPi * std::ldexp(1.0, -57));
    put(60, -kPi / 2);                                     // M0: -2^31 in pi 2^-32
    put(68, 0.01);                                         // eccentricity
    put(76, 123456 * kPi * std::ldexp(1.0, -32));
    put(84, -20 * std::ldexp(1.0, -30));
    put(92, 21 * std::ldexp(1.0, -30));
    put(100, 300 * std::ldexp(1.0, -8));
    put(108, -301 * std::ldexp(1.0, -8));
    put(116, 22 * std::ldexp(1.0, -30));
    put(124, -23 * std::ldexp(1.0, -30));
    put(132, 2000000000.0 * kPi * std::ldexp(1.0, -32));
    put(140, 7 * kPi * std::ldexp(1.0, -44));
    put(148, -3000000000.0 * kPi * std::ldexp(1.0, -32));
    put(156, -8 * kPi * std::ldexp(1.0, -44));
    put(164, 300.0 * 1199);                                // toc
    put(172, 10 * std::ldexp(1.0, -34));
    put(180, -11 * std::ldexp(1.0, -34));
    put(188, 12 * std::ldexp(1.0, -34));
    put(196, -13 * std::ldexp(1.0, -34));
    put(204, -99 * std::ldexp(1.0, -34));
    put(212, 98 * std::ldexp(1.0, -50));
    put(220, -3 * std::ldexp(1.0, -66));
    put(228, uint32_t{1500});
    put(232, int8_t{-7});
    put(233, int8_t{5});
    put(234, uint8_t{4});
    put(235, uint8_t{6});
    return r;
}

std::vector<Field> Bds3Fields(int msg)
{
    const int64_t ecc = static_cast<int64_t>(std::floor(std::ldexp(0.01, 34) + 0.5));
    return {{12, msg},    {6, 1},        {13, 944},        {2, 3},      {8, 200},     {11, 1500},  {5, -7},
            {5, 5},       {3, 4},        {3, 6},           {15, 7},     {11, 1199},   {11, -3},    {22, 98},
            {25, -99},    {10, 700},     {24, -301},       {17, -5},    {23, 6},      {33, -(1LL << 31)},
            {21, -20},    {33, ecc},     {21, 21},         {26, -6400}, {25, 77},     {11, 1200},  {16, 22},
            {33, -3000000000LL}, {16, -23}, {33, 2000000000LL}, {24, 300}, {33, 123456}, {19, -8},  {12, 10},
            {12, -11},    {12, msg == 29 ? -13 : 12},       {2, 1},      {1, 1},       {1, 1},      {1, 1},
            {4, 9}};
}

// Satellite 161 of week 2300 is sent as ID 1, week 944; an M0 of -pi/2 is the
// 33-bit -2^31 (upper part -2^30, lowest bit 0); 29 and 30 differ in their
// third group delay.
TEST(Rtcm3Igmas, Bds3EphemeridesFieldByField)
{
    CRTCMMsgV31Encoder e;
    auto r = Bds3();
    for (int msg : {29, 30}) {
        SCOPED_TRACE(msg);
        const Bytes got = Write([&](uint8_t* o, int c) {
            return msg == 29 ? e.EncodeIgmas29(o, c, r.get()) : e.EncodeIgmas30(o, c, r.get());
        });
        ASSERT_EQ(got.size(), 83u);
        EXPECT_EQ(got, Expected(Bds3Fields(msg)));
        EXPECT_EQ(Bits(got, 226, 32), static_cast<uint64_t>(static_cast<uint32_t>(-(1 << 30))));
        EXPECT_EQ(Bits(got, 258, 1), 0u);
    }
    EXPECT_TRUE(Write([&](uint8_t* o, int c) { return e.EncodeIgmas29(o, c, nullptr); }).empty());
    EXPECT_TRUE(Write([&](uint8_t* o, int) { return e.EncodeIgmas29(o, 82, r.get()); }).empty());
}

// 16-byte entries behind a 28-byte header and the count: signal index,
// satellite, two 4-bit values, the value in tenths.
std::vector<uint8_t> ClockList(uint32_t ms, const std::vector<std::vector<int>>& entries, int count = -1)
{
    std::vector<uint8_t> l(32 + 16 * entries.size(), 0);
    std::memcpy(&l[16], &ms, 4);
    const int32_t n = count >= 0 ? count : static_cast<int32_t>(entries.size());
    std::memcpy(&l[28], &n, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = &l[32 + 16 * i];
        e[0] = static_cast<uint8_t>(entries[i][0]);
        e[1] = static_cast<uint8_t>(entries[i][1]);
        const uint16_t pair = static_cast<uint16_t>(entries[i][2] | entries[i][3] << 4);
        const int16_t v = static_cast<int16_t>(entries[i][4]);
        std::memcpy(e + 2, &pair, 2);
        std::memcpy(e + 4, &v, 2);
    }
    return l;
}

// Grouping by satellite: an entry of satellite 0 joins the current group, a
// signal index outside 1-3 is skipped and opens nothing, values in tenths are
// cut toward zero; the time is BDS time, so 10 s into the GPS week is the end
// of the previous week.
TEST(Rtcm3Igmas, ClockDeltasGroupedBySatellite)
{
    CRTCMMsgV31Encoder e;
    e.m_iStationId = 21;
    const auto list = ClockList(10000, {{1, 5, 2, 3, 123},
                                        {4, 9, 1, 1, 50},
                                        {2, 0, 4, 5, -57},
                                        {3, 5, 6, 7, 9},
                                        {1, 7, 8, 9, -1000}});
    const Bytes got = Write([&](uint8_t* o, int c) { return e.EncodeIgmas35(o, c, list.data(), list.size()); });
    const std::vector<Field> fields = {{12, 35}, {12, 21}, {30, 604796000}, {6, 1}, {6, 2},
                                       {6, 5},   {4, 2},   {13, 12},        {4, 3}, {4, 4}, {13, -5}, {4, 5},
                                       {4, 6},   {13, 0},  {4, 7},
                                       {6, 7},   {4, 8},   {13, -100},      {4, 9}, {4, 0}, {13, 0},  {4, 0},
                                       {4, 0},   {13, 0},  {4, 0}};
    EXPECT_EQ(got, Expected(fields));
    // No entries: 66 bits, a 15-byte frame. A count beyond the entries that
    // arrived reads only those.
    const auto empty = ClockList(0, {});
    EXPECT_EQ(Write([&](uint8_t* o, int c) { return e.EncodeIgmas35(o, c, empty.data(), empty.size()); }).size(), 15u);
    const auto claims = ClockList(0, {{1, 5, 0, 0, 10}}, 1000);
    const Bytes one = Write([&](uint8_t* o, int c) { return e.EncodeIgmas35(o, c, claims.data(), claims.size()); });
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(Bits(one, 60, 6), 1u);
}

// 4011: the BDS parameters in this design's own order.
TEST(Rtcm3Igmas, Message4011FieldByField)
{
    CRTCMMsgV31Encoder e;
    StBdsEphem_t b;
    std::memset(&b, 0, sizeof b);
    b.uSatIndex = 170;
    b.uWeek = 2300;
    b.uHealth = 1;
    b.dUraVar = 0.0;
    b.dIdot = 9 * kPi * std::ldexp(1.0, -43);
    b.uIode1 = 5 * 2048 + 100;
    b.dToe = 8.0 * 50000;
    b.dA2 = -2 * std::ldexp(1.0, -66);
    b.uIodc = 17;
    b.dA1 = 33 * std::ldexp(1.0, -50);
    b.dCrs = -44 * std::ldexp(1.0, -6);
    b.dA0 = 55 * std::ldexp(1.0, -33);
    b.dDeltaN = -66 * kPi * std::ldexp(1.0, -43);
    b.dM0 = 77 * kPi * std::ldexp(1.0, -31);
    b.dOmegaDot = -88 * kPi * std::ldexp(1.0, -43);
    b.dEcc = 99 * std::ldexp(1.0, -33);
    b.dA = std::pow(5282.625, 2);
    b.dOmega0 = -111 * kPi * std::ldexp(1.0, -31);
    b.dI0 = 122 * kPi * std::ldexp(1.0, -31);
    b.dOmega = -133 * kPi * std::ldexp(1.0, -31);
    b.dCuc = 14 * std::ldexp(1.0, -31);
    b.dCus = -15 * std::ldexp(1.0, -31);
    b.dToc = 8.0 * 49999;
    b.dCic = 16 * std::ldexp(1.0, -31);
    b.dCis = -17 * std::ldexp(1.0, -31);
    b.dCrc = 18 * std::ldexp(1.0, -6);
    b.dTgd1 = 19e-10;
    b.dTgd2 = -20e-10;
    const std::vector<Field> fields = {
        {12, 4011}, {6, 10},      {13, 944},  {1, 1},    {4, 0},     {14, 9},    {5, 5},     {17, 50000},
        {11, -2},   {5, 17},      {22, 33},   {18, -44}, {24, 55},   {16, -66},  {32, 77},   {24, -88},
        {32, 99},   {32, static_cast<int64_t>(5282.625 * 524288)}, {32, -111}, {32, 122}, {32, -133}, {18, 14},
        {18, -15},  {17, 49999},  {18, 16},   {18, -17}, {18, 18},   {10, 19},   {10, -20},  {1, 0}};
    const Bytes got = Write([&](uint8_t* o, int c) { return e.Encode4011(o, c, &b); });
    EXPECT_EQ(got.size(), 70u);
    EXPECT_EQ(got, Expected(fields));
    EXPECT_TRUE(Write([&](uint8_t* o, int c) { return e.Encode4011(o, c, nullptr); }).empty());
}

// 4011's issue of data is the record's value in units of 2048, rounded as the
// other fields are (halves away from zero).
TEST(Rtcm3Igmas, Message4011IssueOfDataRoundsHalvesAway)
{
    CRTCMMsgV31Encoder e;
    StBdsEphem_t b;
    std::memset(&b, 0, sizeof b);
    b.uSatIndex = 170;
    b.uWeek = 2300;
    const struct {
        uint32_t iode;
        uint32_t field;
    } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {3071, 1}, {3072, 2}, {64511, 31}, {64512, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iode);
        b.uIode1 = c.iode;
        const Bytes got = Write([&](uint8_t* o, int cap) { return e.Encode4011(o, cap, &b); });
        ASSERT_EQ(got.size(), 70u);
        // 12 + 6 + 13 + 1 + 4 + 14 payload bits before the field; a value
        // beyond five bits keeps to its field.
        EXPECT_EQ(Bits(got, 50, 5), c.field);
    }
}

} // namespace
