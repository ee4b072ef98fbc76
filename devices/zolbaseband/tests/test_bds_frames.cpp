// BDS frames the replay broadcasts: B-CNAV1 frames and B-CNAV2 messages of
// the BDS-3 civil-message records, D2 pages of the GEO satellites' records.
// Every field is read back by this test's own bit reader at the place the
// BDS interface documents give it; CRC-24Q and BCH(15,11) are computed here
// bit by bit; the intake's own decoding of the package closes the loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/zolbaseband/BdsFrames.h"
#include "devices/zolbaseband/PackageWriter.h"
#include "devices/testsupport/bb_fixture.h"

namespace {

// Encodes fixed BDS navigation records with the frame builders, then reads the packed bits back
// and compares them with tables of position, width, sign and scale, so an expected value comes
// from the record and not from the builder. A record passes from C32() or C01() through a builder
// into bits, then through At() or Info() and the tables to a tolerance of half a step. The check
// codes are recomputed over the same bits. Further tests give the builders input they must refuse,
// and the intake tests wrap built frames in a package and compare what Process() stores.
constexpr double kPi = 3.1415926535898;

// C32 of the RINEX 4 file of the SBAS hour (B-CNAV1 record; the B-CNAV2 one
// differs in its ISC and t_op), 2025-02-15 16:00:00 BDT.
rinex::NavRecord C32(int signal)
{
    rinex::NavRecord r;
    r.cSys = 'C';
    r.iPrn = 32;
    r.iYear = 2025, r.iMonth = 2, r.iDay = 15, r.iHour = 16, r.iMinute = 0, r.dSecond = 0.0;
    r.iBds3Signal = signal;
    // The order of these 39 values is what the field tables index: 0-2 clock, 10 the square root
    // of A, 11 toe, 21 the satellite type, 24 and 26 the negative accuracy indices, 27-30 the
    // group delays, 34 the IODC and 38 the IODE. Inserting or dropping a value shifts what every
    // later index of the tables reads.
    r.adVal = {-9.241934749298E-04, -1.636024649088E-11, 0.0,
               -1.952648162842E-03, 4.921875000000E-01,  3.849624638032E-09, 2.658758362861E+00,
               1.210719347000E-08,  6.594749866053E-04,  2.361834049225E-06, 5.282626476686E+03,
               5.760000000000E+05,  1.676380634308E-08,  -1.056702695132E+00, -3.352761268616E-08,
               9.805279224209E-01,  3.230000000000E+02,  -9.220445179409E-01, -7.084937973248E-09,
               1.050043738536E-10,  1.499783454144E-14,  3.0,                5.760000000000E+05,
               0.0,                 -5.0,                0.0,                -1.0,
               -5.820766091347E-10, 0.0,                 -2.793967723846E-09, -3.667082637548E-09,
               1.0,                 0.0,                 0.0,                20.0,
               5.760000000000E+05,  0.0,                 0.0,                21.0};
    // Slot 27 holds the ISC checked in B-CNAV1 and slot 28 the one checked in B-CNAV2. Each record
    // leaves the other slot at zero, so a builder that read the wrong one would send 0 and fail
    // the group delay check.
    if (signal == 2) {
        r.adVal[27] = 0.0;
        r.adVal[28] = -2.735760062933E-09;
        r.adVal[22] = 5.754000000000E+05;
        r.adVal[33] = 0.0;
    }
    return r;
}

// C01 (GEO) of the static recording's navigation file (RINEX order).
rinex::NavRecord C01()
{
    rinex::NavRecord r;
    r.cSys = 'C';
    r.iPrn = 1;
    r.iYear = 2024, r.iMonth = 6, r.iDay = 24, r.iHour = 8, r.iMinute = 0, r.dSecond = 0.0;
    // These 29 values follow a different layout from C32() above: index 3 is the AODE, 21 the BDS
    // week, 23 the accuracy in metres, 24 SatH1, 25 and 26 the two group delays in seconds and 28
    // the AODC.
    r.adVal = {9.039411088452E-04,  2.186695269302E-12,  0.0,                 1.0,
               3.987812500000E+02,  1.168655822063E-08,  -7.785119710056E-01, 1.305714249611E-05,
               2.352053998038E-04,  -1.721968874335E-05, 6.493358730316E+03,  1.152000000000E+05,
               3.771856427193E-08,  -1.376223151778E+00, -3.306195139885E-08, 6.493194956776E-02,
               5.192812500000E+02,  5.103894865136E-01,  -1.047865076358E-08, 2.235807416067E-10,
               0.0,                 964.0,               0.0,                 2.0,
               0.0,                 -4.9e-09,            -1.0e-08,            1.152276000000E+05,
               0.0};
    return r;
}

// Bits of a byte string, most significant first, from bit 0.
uint64_t At(const uint8_t* p, int pos, int n)
{
    // Bit k lies in byte k / 8 at shift 7 - k % 8, so a field may start anywhere and cross byte
    // borders. At(b, 29, 8), for instance, takes the last three bits of byte 3 and the first five
    // of byte 4.
    uint64_t v = 0;
    for (int k = pos; k < pos + n; ++k) v = v << 1 | ((p[k / 8] >> (7 - k % 8)) & 1u);
    return v;
}
// A set top bit of the n-bit field means the value lies 2^n lower: 27 read from 5 bits is 27 - 32
// = -5. The caller must pass the field's full width, or the wrong bit is taken for the sign.
int64_t Signed(uint64_t v, int n) { return (v >> (n - 1)) & 1u ? static_cast<int64_t>(v) - (int64_t{1} << n) : static_cast<int64_t>(v); }

// CRC-24Q of n bits from pos, one bit at a time (generator 0x1864CFB).
uint32_t Crc24q(const uint8_t* p, int pos, int n)
{
    // The register starts at zero and holds 24 bits, so the generator's x^24 term is left out of
    // the XOR constant: the bit shifted out at the top stands for it.
    uint32_t crc = 0;
    for (int k = pos; k < pos + n; ++k) {
        const uint32_t in = (p[k / 8] >> (7 - k % 8)) & 1u;
        const uint32_t top = (crc >> 23) & 1u;
        crc = (crc << 1) & 0xFFFFFFu;
        if (top ^ in) crc ^= 0x864CFBu;
    }
    return crc;
}

// A field of the broadcast: bit position, width, two's complement or not,
// record number, scale 2^k, in semicircles (record in radians), and the
// record value's own transform.
enum class Unit { Plain, SemiCircle, DeltaA, Per300 };
struct Field {
    const char* name;
    int pos;
    int bits;
    bool isSigned;
    // Index into the record's adVal.
    size_t record;
    int scale;
    Unit unit;
};

double Want(const std::vector<double>& v, const Field& f)
{
    // DeltaA squares the record's square root of A and subtracts the reference axis chosen by the
    // satellite type at index 21. For C32, type 3, 5282.626476686 squared less 27906100 m is about
    // 42.49 m, sent as about 21756 steps of 2^-9 m. Per300 turns a toe of 576000 s into 1920.
    const double x = v[f.record];
    switch (f.unit) {
    case Unit::SemiCircle: return x / kPi;
    case Unit::DeltaA: return x * x - (v[21] == 3.0 ? 27906100.0 : 42162200.0);
    case Unit::Per300: return x / 300.0;
    default: return x;
    }
}

void CheckFields(const uint8_t* bits, int base, const std::vector<Field>& fields, const std::vector<double>& v,
                 const std::string& tag)
{
    // Positions in a table count from its block's start and base moves the block, which lets one
    // table serve B-CNAV1 and B-CNAV2 although the block begins at a different bit in each.
    for (const Field& f : fields) {
        const uint64_t raw = At(bits, base + f.pos, f.bits);
        const double n = f.isSigned ? static_cast<double>(Signed(raw, f.bits)) : static_cast<double>(raw);
        const double step = std::ldexp(1.0, f.scale);
        const double want = Want(v, f);
        // Half a step is the most that rounding to the nearest step can lose, so a builder that
        // truncated would fail on many values. The relative term covers the double arithmetic of
        // the conversion.
        EXPECT_NEAR(want, n * step, step * 0.5 + 1e-12 * std::fabs(want)) << tag << ": " << f.name;
    }
}

// Ephemeris parameters I and II and the clock parameters of the civil
// messages, positions from the block's first bit.
const std::vector<Field> kEphI = {
    {"toe", 0, 11, false, 11, 0, Unit::Per300},        {"SatType", 11, 2, false, 21, 0, Unit::Plain},
    {"dA", 13, 26, true, 10, -9, Unit::DeltaA},        {"Adot", 39, 25, true, 3, -21, Unit::Plain},
    {"dn0", 64, 17, true, 5, -44, Unit::SemiCircle},   {"dn0dot", 81, 23, true, 20, -57, Unit::SemiCircle},
    {"M0", 104, 33, true, 6, -32, Unit::SemiCircle},   {"e", 137, 33, false, 8, -34, Unit::Plain},
    {"omega", 170, 33, true, 17, -32, Unit::SemiCircle},
};
// The fields follow one another without a gap for 222 bits. In B-CNAV1 the block runs from 258 to
// 480, where the clock block starts; in a type 11 message it runs from 42 to 264, where the CRC
// starts.
const std::vector<Field> kEphII = {
    {"Omega0", 0, 33, true, 13, -32, Unit::SemiCircle},   {"i0", 33, 33, true, 15, -32, Unit::SemiCircle},
    {"OmegaDot", 66, 19, true, 18, -44, Unit::SemiCircle}, {"IDOT", 85, 15, true, 19, -44, Unit::SemiCircle},
    {"Cis", 100, 16, true, 14, -30, Unit::Plain},          {"Cic", 116, 16, true, 12, -30, Unit::Plain},
    {"Crs", 132, 24, true, 4, -8, Unit::Plain},            {"Crc", 156, 24, true, 16, -8, Unit::Plain},
    {"Cus", 180, 21, true, 9, -30, Unit::Plain},           {"Cuc", 201, 21, true, 7, -30, Unit::Plain},
};
// The block's first 11 bits are toc, which the tests compare directly with 1920; the table
// therefore begins at bit 11. The whole block is 69 bits long.
const std::vector<Field> kClock = {
    {"a0", 11, 25, true, 0, -34, Unit::Plain},
    {"a1", 36, 22, true, 1, -50, Unit::Plain},
    {"a2", 58, 11, true, 2, -66, Unit::Plain},
};

TEST(Bcnav1Frame, SubframesCarryTheRecordWithTheirCrc)
{
    const rinex::NavRecord r = C32(1);
    // The builder's last argument is the number of weeks added for looping. It raises the week
    // from 997 to 998, while toe and toc, being seconds of the week, stay as they are.
    zolbb::Bcnav1Frame f;
    // 16:00:18 on Saturday: hour 160 of the week, second frame of the hour.
    ASSERT_TRUE(zolbb::BuildBcnav1Frame(r, 576018, f, 1));
    const uint8_t* b = f.data();
    EXPECT_EQ(0u, At(b, 0, 2));
    EXPECT_EQ(32u, At(b, 2, 6)) << "PRN";
    EXPECT_EQ(1u, At(b, 8, 8)) << "seconds of hour / 18";
    // Subframe 2 from bit 16.
    EXPECT_EQ(997u + 1u, At(b, 16, 13)) << "BDS week of toc (GPS week 2353) + 1 week of looping";
    EXPECT_EQ(160u, At(b, 29, 8)) << "hour of week";
    EXPECT_EQ(20u, At(b, 37, 10)) << "IODC";
    // IODC 20 and IODE 21 differ in this record, so an IODE wrongly taken from the IODC's low bits
    // would show here.
    EXPECT_EQ(21u, At(b, 47, 8)) << "IODE of the record's last line";
    EXPECT_EQ(1920u, At(b, 55, 11)) << "toe 576000 s";
    CheckFields(b, 55, kEphI, r.adVal, "ephemeris I");
    CheckFields(b, 258, kEphII, r.adVal, "ephemeris II");
    EXPECT_EQ(1920u, At(b, 480, 11)) << "toc";
    CheckFields(b, 480, kClock, r.adVal, "clock");
    CheckFields(b, 549,
                {{"TGD_B2ap", 0, 12, true, 30, -34, Unit::Plain},
                 {"ISC_B1Cd", 12, 12, true, 27, -34, Unit::Plain},
                 {"TGD_B1Cp", 24, 12, true, 29, -34, Unit::Plain}},
                r.adVal, "group delays");
    // The sum covers bits 16 to 591; the PRN and the seconds-of-hour count before them are outside
    // it.
    EXPECT_EQ(Crc24q(b, 16, 576), At(b, 592, 24)) << "subframe 2 CRC";
    // Subframe 3 from bit 616: page type 1.
    EXPECT_EQ(1u, At(b, 616, 6)) << "page type";
    EXPECT_EQ(0u, At(b, 622, 2)) << "health";
    EXPECT_EQ(1u, At(b, 627, 4)) << "SISMAI";
    EXPECT_EQ(0u, At(b, 631, 5)) << "SISAI_oe";
    EXPECT_EQ(1920u, At(b, 636, 11)) << "top";
    // A negative index is sent in two's complement: -5 + 32 = 27.
    EXPECT_EQ(27u, At(b, 647, 5)) << "SISAI_ocb: the record's -5 as 5 bits";
    EXPECT_EQ(0u, At(b, 652, 3)) << "SISAI_oc1";
    EXPECT_EQ(7u, At(b, 655, 3)) << "SISAI_oc2: the record's -1 as 3 bits";
    EXPECT_EQ(0u, At(b, 658, 198)) << "ionosphere, UTC, reserved";
    EXPECT_EQ(Crc24q(b, 616, 240), At(b, 856, 24)) << "subframe 3 CRC";
    // A CRC that starts from zero stays zero over a blank block, so the comparison above would
    // also hold for a subframe left empty. A nonzero sum excludes that.
    EXPECT_NE(0u, At(b, 856, 24));
}

TEST(Bcnav2Message, TypesTenElevenAndThirtyCarryTheRecordWithTheirCrc)
{
    const rinex::NavRecord r = C32(2);
    struct Case {
        int type;
        uint32_t start;
    };
    // The starts are 3 s apart, so the SOW field must count 192000, 192001, 192002.
    for (const Case c : {Case{10, 576000}, Case{11, 576003}, Case{30, 576006}}) {
        const std::string tag = "type " + std::to_string(c.type);
        zolbb::Bcnav2Message m;
        ASSERT_TRUE(zolbb::BuildBcnav2Message(r, c.type, c.start, m)) << tag;
        const uint8_t* b = m.data();
        EXPECT_EQ(32u, At(b, 0, 6)) << tag << ": PRN";
        EXPECT_EQ(static_cast<uint64_t>(c.type), At(b, 6, 6)) << tag << ": type";
        EXPECT_EQ(c.start / 3, At(b, 12, 18)) << tag << ": SOW in 3-s steps";
        if (c.type == 10) {
            // No looping weeks are passed to this builder call, so the record's own week 997 is
            // expected.
            EXPECT_EQ(997u, At(b, 30, 13)) << "week";
            EXPECT_EQ(1u, At(b, 46, 4)) << "SISMAI";
            EXPECT_EQ(21u, At(b, 53, 8)) << "IODE";
            // Bit 61 plus the block's 203 bits ends at 264, right where the CRC begins.
            CheckFields(b, 61, kEphI, r.adVal, tag);
        } else if (c.type == 11) {
            EXPECT_EQ(1u, At(b, 35, 4)) << "SISMAI";
            CheckFields(b, 42, kEphII, r.adVal, tag);
        } else {
            EXPECT_EQ(1920u, At(b, 42, 11)) << "toc";
            CheckFields(b, 42, kClock, r.adVal, tag);
            EXPECT_EQ(20u, At(b, 111, 10)) << "IODC";
            // Positions count from bit 121, just after the 10-bit IODC. TGD_B1Cp does not follow
            // the ISC directly as it does in B-CNAV1: its offset 98 puts it at message bit 219.
            CheckFields(b, 121,
                        {{"TGD_B2ap", 0, 12, true, 30, -34, Unit::Plain},
                         {"ISC_B2ad", 12, 12, true, 28, -34, Unit::Plain},
                         {"TGD_B1Cp", 98, 12, true, 29, -34, Unit::Plain}},
                        r.adVal, tag);
        }
        EXPECT_EQ(Crc24q(b, 0, 264), At(b, 264, 24)) << tag << ": CRC";
    }
}

TEST(BdsCivilFrames, RefuseOtherRecordsAndTypes)
{
    zolbb::Bcnav1Frame f;
    zolbb::Bcnav2Message m;
    EXPECT_FALSE(zolbb::BuildBcnav1Frame(C32(2), 576000, f)) << "B-CNAV2 record";
    EXPECT_FALSE(zolbb::BuildBcnav1Frame(C01(), 576000, f)) << "legacy record";
    EXPECT_FALSE(zolbb::BuildBcnav2Message(C32(1), 10, 576000, m)) << "B-CNAV1 record";
    for (int type : {0, 12, 31, 34, 40}) EXPECT_FALSE(zolbb::BuildBcnav2Message(C32(2), type, 576000, m)) << type;
    rinex::NavRecord cut = C32(1);
    // 34 values stop just short of the IODC at index 34, which the builder cannot do without.
    cut.adVal.resize(34);
    EXPECT_FALSE(zolbb::BuildBcnav1Frame(cut, 576000, f));
    // Without the last line the IODE is the IODC's low 8 bits.
    cut = C32(2);
    cut.adVal.resize(35);
    // 511 needs nine bits, so reading back 255 shows that the IODC is masked to eight bits for the
    // IODE and does not spill into the field beside it.
    cut.adVal[34] = 0x1FF;
    ASSERT_TRUE(zolbb::BuildBcnav2Message(cut, 10, 576000, m));
    EXPECT_EQ(0xFFu, At(m.data(), 53, 8));
}

// The frames of a package come out of the intake's BDS-3 records as sent,
// stamped with the start time the frames carry (BDS + 14 s).
class Bd3FrameIntake : public bbtest::IntakeTest {};

TEST_F(Bd3FrameIntake, PackagedFramesComeBackWithTheirOwnTime)
{
    zolbb::Bd3FrameEntry one, two;
    // Satellite numbers of BDS start at 161 for PRN 1, so 192 is PRN 32.
    one.uSat = 192;
    ASSERT_TRUE(zolbb::BuildBcnav1Frame(C32(1), 576018, one.aucBits));
    two.uSat = 192;
    two.bB2a = true;
    zolbb::Bcnav2Message m;
    ASSERT_TRUE(zolbb::BuildBcnav2Message(C32(2), 30, 576006, m));
    // The entry's buffer has the size of a B-CNAV1 frame; a B-CNAV2 message fills its first 36
    // bytes, 264 bits and the 24-bit CRC. bB2a tells the two kinds apart and comes back as bit 16
    // of uiFlags.
    std::memcpy(two.aucBits.data(), m.data(), m.size());
    zolbb::PackageWriter pw;
    pw.Begin(1, 1);
    ASSERT_TRUE(pw.AddBd3Frames({one, two}, 997, 576020000));
    const std::vector<uint8_t>& msg = pw.Finish();
    ASSERT_EQ(0, w->Process(std::vector<uint8_t>(msg.begin() + 60, msg.end()))) << Log();
    const StRawBd3Group_t& g = w->pkg.stRawBd3;
    ASSERT_EQ(2, g.ucCount);
    EXPECT_EQ(32u, g.astRec[0].uiPrn);
    EXPECT_EQ(0u, g.astRec[0].uiFlags);
    EXPECT_EQ(0, std::memcmp(g.astRec[0].aucData, one.aucBits.data(), 110));
    // The frame's hour 160 and count 1 give 160 * 3600 + 18 = 576018 s, and 14 s more make
    // 576032000 ms. That differs from the 576020000 ms passed for the package, so the stamp must
    // come from the frame's own bits.
    EXPECT_EQ((576018u + 14u) * 1000u, g.astRec[0].stHeader.uiMs);
    EXPECT_EQ(1u << 16, g.astRec[1].uiFlags);
    EXPECT_EQ(0, std::memcmp(g.astRec[1].aucData, m.data(), 36));
    EXPECT_EQ((576006u + 14u) * 1000u, g.astRec[1].stHeader.uiMs);
}

// ---- D2 pages ---------------------------------------------------------------------

// Bits of the 224 information bits (word 1's 26, then 22 per word), from 0.
uint64_t Info(const zolbb::LnavSubframe& sf, int pos, int n)
{
    // Word 1 keeps its 26 information bits above 4 parity bits; the other words keep 22
    // information bits at the bottom with 8 parity bits above them. Position 38, the page number,
    // is bit 12 of word 2's information and is read at shift 21 - 12 = 9.
    uint64_t v = 0;
    for (int k = pos; k < pos + n; ++k) {
        const uint32_t bit = k < 26 ? (sf[0] >> (29 - k)) & 1u
                                    : (sf[static_cast<size_t>(1 + (k - 26) / 22)] >> (21 - (k - 26) % 22)) & 1u;
        v = v << 1 | bit;
    }
    return v;
}

// Remainder of a 15-bit codeword divided by x^4 + x + 1.
uint32_t Syndrome(uint32_t code15)
{
    // Long division over the bits from the highest down: when a one leaves the 4-bit register, x^4
    // is replaced by x + 1, the XOR with 3. A valid codeword, 11 data bits followed by 4 parity
    // bits, leaves 0.
    uint32_t r = 0;
    for (int i = 14; i >= 0; --i) {
        const uint32_t top = (r >> 3) & 1u;
        r = ((r << 1) | ((code15 >> i) & 1u)) & 0xF;
        if (top) r ^= 0x3;
    }
    return r;
}

// A D2 field, split over two pages where the broadcast splits it: the high
// part at (page, pos, bits), the low part at (page2, pos2, bits2).
struct D2Field {
    const char* name;
    int page, pos, bits;
    // A bits2 of 0 marks a field that lies whole in one page; page2 and pos2 are then not used.
    int page2, pos2, bits2;
    bool isSigned;
    size_t record;
    int scale;
    bool semicircle;
};

// Information-bit positions from the subframe's bit 0 (word 1's first bit).
const D2Field kD2Fields[] = {
    {"SatH1", 1, 42, 1, 0, 0, 0, false, 24, 0, false},
    {"AODC", 1, 43, 5, 0, 0, 0, false, 28, 0, false},
    {"a0", 3, 80, 24, 0, 0, 0, true, 0, -33, false},
    {"a1", 3, 104, 4, 4, 42, 18, true, 1, -50, false},
    {"a2", 4, 60, 11, 0, 0, 0, true, 2, -66, false},
    {"AODE", 4, 71, 5, 0, 0, 0, false, 3, 0, false},
    {"dn", 4, 76, 16, 0, 0, 0, true, 5, -43, true},
    {"Cuc", 4, 92, 14, 5, 42, 4, true, 7, -31, false},
    {"M0", 5, 46, 32, 0, 0, 0, true, 6, -31, true},
    {"Cus", 5, 78, 18, 0, 0, 0, true, 9, -31, false},
    {"e", 5, 96, 10, 6, 42, 22, false, 8, -33, false},
    {"sqrtA", 6, 64, 32, 0, 0, 0, false, 10, -19, false},
    {"Cic", 6, 96, 10, 7, 42, 8, true, 12, -31, false},
    {"Cis", 7, 50, 18, 0, 0, 0, true, 14, -31, false},
    {"toe", 7, 68, 17, 0, 0, 0, false, 11, 3, false},
    {"i0", 7, 85, 21, 8, 42, 11, true, 15, -31, true},
    {"Crc", 8, 53, 18, 0, 0, 0, true, 16, -6, false},
    {"Crs", 8, 71, 18, 0, 0, 0, true, 4, -6, false},
    {"OmegaDot", 8, 89, 19, 9, 42, 5, true, 18, -43, true},
    {"Omega0", 9, 47, 32, 0, 0, 0, true, 13, -31, true},
    {"omega", 9, 79, 27, 10, 42, 5, true, 17, -31, true},
    {"IDOT", 10, 47, 14, 0, 0, 0, true, 19, -43, true},
};

TEST(BdsD2Pages, TenPagesCarryTheGeoRecord)
{
    rinex::NavRecord r = C01();
    r.adVal[23] = 5.0;   // accuracy: URA index 3 (4.85-6.85 m)
    // Indexed by page number, so element 0 stays unused.
    zolbb::LnavSubframe pages[11];
    // Monday 08:00:00 BDT: the frame of page 1.
    for (int p = 1; p <= 10; ++p) {
        const uint32_t sow = 115200 + 3 * static_cast<uint32_t>(p - 1);
        ASSERT_TRUE(zolbb::BuildBdsD2Page(r, p, sow, pages[p], 1)) << p;
        const zolbb::LnavSubframe& sf = pages[p];
        EXPECT_EQ(0x712u, Info(sf, 0, 11)) << "page " << p;
        EXPECT_EQ(1u, Info(sf, 15, 3)) << "page " << p << ": subframe 1";
        EXPECT_EQ(sow, Info(sf, 18, 20)) << "page " << p;
        EXPECT_EQ(static_cast<uint64_t>(p), Info(sf, 38, 4)) << "page number";
        // Word 1 has a single codeword, its low 15 bits; the 15 bits above it carry no parity.
        EXPECT_EQ(0u, Syndrome(sf[0] & 0x7FFF)) << "page " << p << " word 1";
        for (int w = 2; w <= 10; ++w) {
            // The other words hold two codewords: the upper 11 information bits go with parity
            // bits 29-26, the lower 11 with bits 25-22. Each pair is put together again before it
            // is divided.
            const uint32_t x = sf[static_cast<size_t>(w - 1)];
            EXPECT_EQ(0u, Syndrome(((x >> 11) & 0x7FF) << 4 | ((x >> 26) & 0xF))) << "page " << p << " word " << w;
            EXPECT_EQ(0u, Syndrome((x & 0x7FF) << 4 | ((x >> 22) & 0xF))) << "page " << p << " word " << w;
        }
    }
    EXPECT_EQ(3u, Info(pages[1], 48, 4)) << "URAI";
    EXPECT_EQ(965u, Info(pages[1], 52, 13)) << "BDS week 964 + 1 week of looping";
    EXPECT_EQ(115200u / 8, Info(pages[1], 65, 17)) << "toc";
    // The delays are sent in steps of 0.1 ns as 10-bit two's complement, so -4.9 ns is -49 steps,
    // or 975.
    EXPECT_EQ(1024u - 49u, Info(pages[1], 82, 10)) << "TGD1 -4.9 ns";
    EXPECT_EQ(1024u - 100u, Info(pages[1], 92, 10)) << "TGD2 -10 ns";
    EXPECT_EQ(0u, Info(pages[2], 42, 182)) << "ionosphere: none in the record";
    EXPECT_EQ(0u, Info(pages[10], 61, 163)) << "reserved";
    for (const D2Field& f : kD2Fields) {
        uint64_t raw = Info(pages[f.page], f.pos, f.bits);
        int bits = f.bits;
        if (f.bits2 > 0) {
            // The parts are joined before the sign is taken, since the sign bit is in the high
            // part. For a1, 4 bits of page 3 move up by 18 and the 18 bits of page 4 fill in
            // below, giving one 22-bit number.
            raw = raw << f.bits2 | Info(pages[f.page2], f.pos2, f.bits2);
            bits += f.bits2;
        }
        const double n = f.isSigned ? static_cast<double>(Signed(raw, bits)) : static_cast<double>(raw);
        const double step = std::ldexp(1.0, f.scale);
        double want = r.adVal[f.record];
        if (f.semicircle) want /= kPi;
        EXPECT_NEAR(want, n * step, step * 0.5 + 1e-12 * std::fabs(want)) << f.name;
    }
}

TEST(BdsD2Pages, RefuseOtherSystemsShortRecordsAndOtherPages)
{
    zolbb::LnavSubframe sf;
    rinex::NavRecord g = C01();
    g.cSys = 'G';
    EXPECT_FALSE(zolbb::BuildBdsD2Page(g, 1, 0, sf));
    rinex::NavRecord cut = C01();
    // 28 values leave out the last one, the AODC at index 28.
    cut.adVal.resize(28);
    EXPECT_FALSE(zolbb::BuildBdsD2Page(cut, 1, 0, sf));
    EXPECT_FALSE(zolbb::BuildBdsD2Page(C01(), 0, 0, sf));
    EXPECT_FALSE(zolbb::BuildBdsD2Page(C01(), 11, 0, sf));
    EXPECT_FALSE(zolbb::BuildBdsD2Page(C32(1), 1, 0, sf)) << "civil-message record";
}

// The intake takes the ten pages into the GEO's subframe store: week from
// page 1, toe from page 7, every page received.
TEST_F(Bd3FrameIntake, D2PagesFillTheGeoSubframeStore)
{
    std::vector<std::pair<unsigned, zolbb::LnavSubframe>> pages;
    for (int p = 1; p <= 10; ++p) {
        zolbb::LnavSubframe sf;
        ASSERT_TRUE(zolbb::BuildBdsD2Page(C01(), p, 115200 + 3 * static_cast<uint32_t>(p - 1), sf));
        pages.emplace_back(161, sf);
    }
    zolbb::PackageWriter pw;
    pw.Begin(1, 1);
    // 115227000 ms is the start of page 10, nine steps of 3 s after page 1 at 115200 s.
    ASSERT_TRUE(pw.AddBdsSubframes(pages, 964, 115227000));
    const std::vector<uint8_t>& msg = pw.Finish();
    ASSERT_EQ(0, w->Process(std::vector<uint8_t>(msg.begin() + 60, msg.end()))) << Log();
    // Cells are packed: copied out before they are read.
    StBd2SubframeCell_t c;
    std::memcpy(&c, &w->nav.astBd2Subframe[0], sizeof(c));
    EXPECT_EQ(1u, c.uiSatIndex);
    // The store counts GPS weeks, 1356 ahead of BDS weeks: 964 becomes 2320.
    EXPECT_EQ(964u + 1356u, c.uiWeek);
    EXPECT_EQ(115200u, c.uiToe_s);
    // Ten low bits set, one for each page taken in.
    EXPECT_EQ(0x3FF, c.usReceived);
    EXPECT_EQ(10, w->pkg.stRawBd2.ucCount);
    StRawBd2SubframeRec_t rec;
    // This record is copied out for the same reason as the cell above.
    std::memcpy(&rec, &w->pkg.stRawBd2.astRec[0], sizeof(rec));
    EXPECT_EQ(1u, rec.uiFlags & 1u) << "GEO";
}

} // namespace
