// SBAS message logs, SSR correction logs and BDS wide-area correction logs:
// the recorded SBAS hour through decoder, store slot and handlers, compared
// field by field with a decoding of the same bits written here from the
// published message layouts; the layout rules and bounds of each log on
// small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogSources.h"
#include "gnss/sbas/sbas_message.h"
#include "logs/navdata/ssr/SsrRecords.h"
#include "common/util/zol_util.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

// Calls the log handlers against in-memory stores and checks the frames and text lines they
// produce. The fixture installs zeroed tables, a fixed header template and a pinned clock through
// NavLogs_SetSources, and removes them after each test. SBAS handlers are given a slot number
// whose cell Put has filled, SSR handlers a packed image, and wide-area handlers read the buffers
// that the derived fixture adds. Call collects the output, which the helpers then split into
// fields, read at byte offsets or check against its CRC. Refusals are told apart by result: 2 for
// a bad argument, 1 for nothing to send.
constexpr uint32_t kNowMs = 1000250;
// Installed as the clock source, so output that depends on the current time is the same on each
// run. The template's time stamp lies 10 ms before this value.
uint32_t PinnedNow() { return kNowMs; }

// Must match the signature that the handler macro declares. The tests pass null for the last
// argument, the log type entry.
typedef int (*Handler)(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*);

// The week and time differ from those the tests store with their records, so a check can tell
// which of the two a log took. 122400000 ms prints as 122400.000 in an ASCII header.
OEM4_BINARY_HEADER TemplateHeader()
{
    OEM4_BINARY_HEADER h = {};
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.usSequence = 7;
    h.ucTimeStatus = 180;
    h.usWeek = 2320;
    h.uiMs = 122400000;
    h.uiTimeStamp = kNowMs - 10;
    return h;
}

// Copies the bytes because the offsets are often unaligned, such as a double at byte 116. There is
// no bounds check: off plus the size of T must lie within the string. The value is read in host
// order, so the checks expect a little-endian host.
template <typename T>
T At(const std::string& s, size_t off)
{
    T v;
    memcpy(&v, s.data() + off, sizeof(v));
    return v;
}

// Body fields of an ASCII log (between ';' and '*').
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> v;
    const size_t a = text.find(';');
    const size_t b = text.rfind('*');
    // Text without both marks gives an empty list, so a comparison with expected fields fails
    // instead of reading past the end.
    if (a == std::string::npos || b == std::string::npos || b < a) return v;
    const std::string body = text.substr(a + 1, b - a - 1);
    size_t p = 0;
    // Empty fields are kept: "a,,b" gives three fields, a trailing comma adds an empty one, and an
    // empty body gives a single empty field. The field counts checked below rely on this.
    while (true) {
        const size_t q = body.find(',', p);
        v.push_back(body.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return v;
}

// The CRC-32 closing of an ASCII log is over the text after the '#'.
bool AsciiCrcOk(const std::string& text)
{
    const size_t star = text.rfind('*');
    // The tail is exactly 11 characters: the '*', eight hex digits, carriage return and line feed.
    // Anything after or missing from it fails here, before the CRC is computed.
    if (text.empty() || text[0] != '#' || star == std::string::npos || text.size() != star + 11) return false;
    char want[16];
    // With the '#' at index 0 and the '*' at index star, the text between them is star - 1
    // characters long.
    snprintf(want, sizeof(want), "%08x", CalculateCRC32(text.data() + 1, static_cast<int>(star - 1)));
    return text.compare(star + 1, 8, want) == 0 && text.compare(star + 9, 2, "\r\n") == 0;
}

// The CRC is the last four bytes and covers everything before them, header included.
bool BinaryCrcOk(const std::string& bin)
{
    // 32 bytes is the smallest frame, a 28-byte header and the CRC. The check also keeps the size
    // minus 4 from wrapping on an empty string.
    if (bin.size() < 32) return false;
    return At<uint32_t>(bin, bin.size() - 4) == CalculateCRC32(bin.data(), static_cast<int>(bin.size() - 4));
}

// Owns all memory the handlers read: tables, template, port and output buffer. The sources point
// into these members, so a test that resizes a table has to set its source pointer again.
class CorrectionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tmpl_ = TemplateHeader();
        for (int t = 0; t < NAV_SBAS_TABLES; ++t) {
            const uint16_t rec = kRecord[t];
            // A cell is the record followed by 8 bytes of bookkeeping, which Put fills: a flag at
            // record + 1, the week at record + 2 and the milliseconds at record + 4. A 36-byte
            // record thus has a stride of 44.
            const uint16_t stride = static_cast<uint16_t>(rec + 8);
            tables_[t].assign(static_cast<size_t>(stride) * NAV_SBAS_SLOTS, 0);
            sources_.astSbas[t] = {tables_[t].data(), stride, rec};
        }
        sources_.pstTemplate = &tmpl_;
        sources_.pfnNowMs = PinnedNow;
        // Installed once all table pointers, the template and the clock are set, so handlers see a
        // complete description.
        NavLogs_SetSources(&sources_);
        memset(&port_, 0, sizeof(port_));
        strcpy(port_.szPortName, "COM1");
        port_.ucPortAddr = 0x20;
        port_.ucActive = 1;
        // Large enough for the longest output asked for here; the biggest binary frame checked is
        // 14497 bytes.
        out_.assign(65536, 0);
    }
    // Removes the sources before the fixture's vectors are destroyed, so that no pointer into them
    // stays installed.
    void TearDown() override { NavLogs_SetSources(nullptr); }

    // Record bytes of the store tables (types 1-6, 9, 17, 18, 24-26, 28, almanac).
    static constexpr uint16_t kRecord[NAV_SBAS_TABLES] = {36, 116, 116, 116, 116, 228, 104,
                                                          108, 48, 132, 132, 144, 56, 40};

    // Neither index is checked; the slot must be below NAV_SBAS_SLOTS. The stride is taken from
    // the sources, so the cell address agrees with what the handlers are told.
    uint8_t* Cell(int table, int slot)
    {
        return tables_[table].data() + static_cast<size_t>(slot) * sources_.astSbas[table].usStride;
    }
    // Stores a record as the intake would leave it, with its time behind it. len must not exceed
    // the table's record size, or the copy runs into the flag and time bytes.
    void Put(int table, int slot, const void* rec, size_t len, uint16_t week, uint32_t ms)
    {
        uint8_t* c = Cell(table, slot);
        memcpy(c, rec, len);
        // A cell that was never written has 0 here, since SetUp clears the tables.
        c[kRecord[table] + 1] = 1;
        memcpy(c + kRecord[table] + 2, &week, 2);
        memcpy(c + kRecord[table] + 4, &ms, 4);
    }

    // Starts each call with an output length of 0, so the returned text is only what this call
    // appended. A handler that refuses and leaves the length alone gives an empty string, which
    // the refusal tests check.
    int Call(Handler h, const void* data, int length, std::string* text)
    {
        int len = 0;
        const int r = h(data, length, &port_, out_.data(), &len, nullptr);
        if (text != nullptr) *text = std::string(out_.data(), static_cast<size_t>(len));
        return r;
    }
    // SBAS handlers take a 4-byte slot number as their data, not the record itself. A result other
    // than 0 is reported, but the string is still returned and the caller goes on.
    std::string Slot(Handler h, uint32_t slot)
    {
        std::string s;
        EXPECT_EQ(0, Call(h, &slot, 4, &s));
        return s;
    }
    // The counterpart of Slot for SSR handlers, whose data is the whole packed image with its
    // length.
    std::string Image(Handler h, const std::vector<uint8_t>& image)
    {
        std::string s;
        EXPECT_EQ(0, Call(h, image.data(), static_cast<int>(image.size()), &s));
        return s;
    }

    OEM4_BINARY_HEADER tmpl_;
    std::vector<uint8_t> tables_[NAV_SBAS_TABLES];
    StNavLogSources_t sources_ = {};
    StLogOutPort_t port_;
    std::vector<char> out_;
};
// Before C++17, a static constexpr array indexed at run time needs this definition outside the
// class to link.
constexpr uint16_t CorrectionLogTest::kRecord[NAV_SBAS_TABLES];

// ---------------- SBAS message logs: the recorded hour ----------------

using zoltest::DataDir;

// Holds the same message twice: bytes go to the decoder under test, bits to the independent
// expectation. Neither is derived from the decoder's result.
struct SbasLine {
    int week, tow, prn, type;
    std::string bits;   // the message as a string of '0' and '1'
    std::vector<uint8_t> bytes;
};

// A missing file raises no error here; it gives an empty list, which the test catches by comparing
// the line count.
std::vector<SbasLine> ReadSbasFile()
{
    std::vector<SbasLine> out;
    std::ifstream in(DataDir() + "/anchors/sbas_navbits/cssrlib_046r_sbas.txt");
    std::string line;
    while (std::getline(in, line)) {
        SbasLine l{};
        const size_t colon = line.find(" : ");
        // Lines without the separator or without four leading numbers are skipped, so headings or
        // blank lines do no harm.
        if (colon == std::string::npos || sscanf(line.c_str(), "%d %d %d %d", &l.week, &l.tow, &l.prn, &l.type) != 4)
            continue;
        const std::string hex = line.substr(colon + 3);
        // Takes two hex digits at a time; a single character left over at the end is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            const unsigned v = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
            l.bytes.push_back(static_cast<uint8_t>(v));
            // Bits are appended from the highest down, so index 0 of the string is the first bit
            // of the message and the offsets below count from there. Byte 53 hex becomes 01010011.
            for (int b = 7; b >= 0; --b) l.bits.push_back(((v >> b) & 1u) ? '1' : '0');
        }
        out.push_back(l);
    }
    return out;
}

// Fields of a message straight from its bits, in the order the ASCII logs
// print them (published SBAS L1 message layouts).
struct BitSlicer {
    // A reference, so the line the bits came from has to outlive the slicer.
    const std::string& b;
    // Reads n bits from position p as an unsigned number, first bit highest. A position past the
    // end of the string throws, which fails the test.
    long long U(size_t p, size_t n) const { return std::stoll(b.substr(p, n), nullptr, 2); }
    long long S(size_t p, size_t n) const
    {
        long long v = U(p, n);
        // Two's complement by hand: if the top bit is set, 2^n is subtracted. Twelve ones read as
        // 4095 and become 4095 - 4096 = -1.
        return (v >> (n - 1)) ? v - (1LL << n) : v;
    }
    std::string Hex(size_t p, size_t nbits, size_t nbytes) const
    {
        std::string bits = b.substr(p, nbits);
        // Pads with zeros on the right to whole bytes. A 210-bit mask fills 27 bytes, 216 bits, so
        // its last six bits are 0.
        bits.resize(nbytes * 8, '0');
        std::string out;
        char buf[4];
        for (size_t k = 0; k < nbytes; ++k) {
            snprintf(buf, sizeof(buf), "%02x", static_cast<unsigned>(std::stoul(bits.substr(8 * k, 8), nullptr, 2)));
            out += buf;
        }
        return out;
    }
};

std::string N(long long v) { return std::to_string(v); }
// Expected numbers are formatted to text with the log's precision, because the comparison is
// between strings and not between doubles.
std::string F(const char* fmt, double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// One long-term half (106 bits at p) in record order: velocity code, mask
// number, IODE, three corrections, clock, the two words, three rates or
// second-satellite corrections, clock drift, time of applicability, IODP, spare.
void LongTermHalf(const BitSlicer& s, size_t p, std::vector<std::string>* v)
{
    // The first bit chooses between two layouts of the same 106 bits. Both branches push 16
    // values, with 0 where a layout lacks a field, so the printed line has the same number of
    // fields either way: 1 + 2 * 16 = 33.
    const long long vc = s.U(p, 1);
    if (vc == 0) {
        // Velocity code 0 carries two satellites of 51 bits each, at p + 1 and p + 52, then the
        // IODP and a spare bit: 1 + 51 + 51 + 2 + 1 = 106.
        for (long long x : {0LL, s.U(p + 1, 6), s.U(p + 7, 8), s.S(p + 15, 9), s.S(p + 24, 9), s.S(p + 33, 9),
                            s.S(p + 42, 10), s.U(p + 52, 6), s.U(p + 58, 8), s.S(p + 66, 9), s.S(p + 75, 9),
                            s.S(p + 84, 9), s.S(p + 93, 10), 0LL, s.U(p + 103, 2), s.U(p + 105, 1)})
            v->push_back(N(x));
    } else {
        // Velocity code 1 carries one satellite with wider corrections, rates and a 13-bit time.
        // The two words of the second satellite and the spare are 0.
        for (long long x : {1LL, s.U(p + 1, 6), s.U(p + 7, 8), s.S(p + 15, 11), s.S(p + 26, 11), s.S(p + 37, 11),
                            s.S(p + 48, 11), 0LL, 0LL, s.S(p + 59, 8), s.S(p + 67, 8), s.S(p + 75, 8),
                            s.S(p + 83, 8), s.U(p + 91, 13), s.U(p + 104, 2), 0LL})
            v->push_back(N(x));
    }
}

// Builds the whole expected field list, starting with the PRN, from the message bits alone. Bit
// positions start at 14, and the order of pushes is the print order of the log, which is not
// always the order in the message.
std::vector<std::string> ExpectedAscii(const SbasLine& l)
{
    const BitSlicer s{l.bits};
    std::vector<std::string> v{N(l.prn)};
    switch (l.type) {
    case 1:
        v.push_back(s.Hex(14, 210, 27));
        v.push_back(N(s.U(224, 2)));
        break;
    case 2: case 3: case 4: case 5:
        v.push_back(N(s.U(14, 2)));
        v.push_back(N(s.U(16, 2)));
        // Thirteen signed 12-bit corrections run from bit 18 to 173, followed by thirteen unsigned
        // 4-bit indicators up to bit 225. With the PRN and two issue numbers this gives 29 fields.
        for (int i = 0; i < 13; ++i) v.push_back(N(s.S(18 + 12 * i, 12)));
        for (int i = 0; i < 13; ++i) v.push_back(N(s.U(174 + 4 * i, 4)));
        break;
    case 9:
        for (long long x : {s.U(14, 8), s.U(22, 13), s.U(35, 4)}) v.push_back(N(x));
        // Position, velocity and acceleration each use a coarser step and fewer bits for Z than
        // for X and Y, so the three cannot share one scale factor.
        v.push_back(F("%.4f", s.S(39, 30) * 0.08));
        v.push_back(F("%.4f", s.S(69, 30) * 0.08));
        v.push_back(F("%.4f", s.S(99, 25) * 0.4));
        v.push_back(F("%.9f", s.S(124, 17) * 0.000625));
        v.push_back(F("%.9f", s.S(141, 17) * 0.000625));
        v.push_back(F("%.7f", s.S(158, 18) * 0.004));
        v.push_back(F("%.7f", s.S(176, 10) * 0.0000125));
        v.push_back(F("%.7f", s.S(186, 10) * 0.0000125));
        v.push_back(F("%.9f", s.S(196, 10) * 0.0000625));
        // The clock terms are scaled by powers of two, 2^-31 and 2^-40, and ldexp applies them
        // without rounding.
        v.push_back(F("%.9e", std::ldexp(static_cast<double>(s.S(206, 12)), -31)));
        v.push_back(F("%.9e", std::ldexp(static_cast<double>(s.S(218, 8)), -40)));
        break;
    case 17:
        // The time of day sits behind the three almanac entries in the message, at 14 + 3 * 67 =
        // 215, but is printed before them.
        v.push_back(N(s.U(215, 11)));
        for (int i = 0; i < 3; ++i) {
            const size_t p = 14 + 67 * i;
            for (long long x : {s.U(p, 2), s.U(p + 2, 8), s.U(p + 10, 8), s.S(p + 18, 15), s.S(p + 33, 15),
                                s.S(p + 48, 9), s.S(p + 57, 3), s.S(p + 60, 3), s.S(p + 63, 4)})
                v.push_back(N(x));
        }
        break;
    case 18:
        for (long long x : {s.U(14, 4), s.U(18, 4), s.U(22, 2)}) v.push_back(N(x));
        // 201 mask bits fill 26 bytes, with the last seven bits 0.
        v.push_back(s.Hex(24, 201, 26));
        v.push_back(N(s.U(225, 1)));
        break;
    case 25:
        // The two halves are 106 bits apart, 14 and 120, and each picks its layout from its own
        // velocity code.
        LongTermHalf(s, 14, &v);
        LongTermHalf(s, 120, &v);
        break;
    case 26:
        // The third printed field has no bits in the message and is expected as 0. The fifteen
        // 13-bit pairs follow from bit 22 and end at bit 216.
        for (long long x : {s.U(14, 4), s.U(18, 4), 0LL}) v.push_back(N(x));
        for (int i = 0; i < 15; ++i) {
            v.push_back(N(s.U(22 + 13 * i, 9)));
            v.push_back(N(s.U(31 + 13 * i, 4)));
        }
        v.push_back(N(s.U(217, 2)));
        v.push_back(N(s.U(219, 7)));
        break;
    case 28:
        v.push_back(N(s.U(14, 2)));
        for (int i = 0; i < 2; ++i) {
            const size_t p = 16 + 105 * i;
            // The first two values are 6 and 3 bits wide, the other four 9 bits each starting at
            // offset 9. For k = 3 the offset is 9 + 9 * 1 = 18.
            for (int k = 0; k < 6; ++k) v.push_back(N(s.U(p + (k < 2 ? 6 * k : 9 + 9 * (k - 2)), k == 0 ? 6 : k == 1 ? 3 : 9)));
            // Six signed 10-bit values fill offsets 45 to 104, which completes the 105-bit block.
            for (int k = 0; k < 6; ++k) v.push_back(N(s.S(p + 45 + 10 * k, 10)));
        }
        break;
    default: break;
    }
    return v;
}

// Ties a message type to its store table and its two handlers. Type and table index differ: type 9
// lives in table 6, type 25 in table 10.
struct LogPair {
    int type;
    int table;
    Handler b, a;
};
// Holds only types for which ExpectedAscii has a layout. A type added here needs a case there too,
// or its expected list would hold just the PRN.
const LogPair kPairs[] = {
    {1, 0, Log_SBAS1B, Log_SBAS1A},    {2, 1, Log_SBAS2B, Log_SBAS2A},    {3, 2, Log_SBAS3B, Log_SBAS3A},
    {4, 3, Log_SBAS4B, Log_SBAS4A},    {5, 4, Log_SBAS5B, Log_SBAS5A},    {9, 6, Log_SBAS9B, Log_SBAS9A},
    {17, 7, Log_SBAS17B, Log_SBAS17A}, {18, 8, Log_SBAS18B, Log_SBAS18A}, {25, 10, Log_SBAS25B, Log_SBAS25A},
    {26, 11, Log_SBAS26B, Log_SBAS26A}, {28, 12, Log_SBAS28B, Log_SBAS28A},
};

TEST_F(CorrectionLogTest, RecordedSbasHourLogsEveryMessageAsItsBitsSay)
{
    const std::vector<SbasLine> lines = ReadSbasFile();
    // An exact count guards the rest: with a missing or shortened file, few or no messages would
    // be compared.
    ASSERT_EQ(lines.size(), 39561u) << "recorded SBAS messages missing under " << DataDir();
    std::map<int, int> compared;
    for (const SbasLine& l : lines) {
        const LogPair* pair = nullptr;
        for (const LogPair& p : kPairs)
            if (p.type == l.type) pair = &p;
        // Types without a pair are passed over; the counts at the end of the test show that the
        // expected types were not all lost this way.
        if (pair == nullptr) continue;
        StSbasMessage_t msg;
        int type = -1;
        const int rc = SbasDecodeMessage(l.bytes.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(l.prn),
                                         static_cast<uint16_t>(l.week), static_cast<uint32_t>(l.tow) * 1000u, &msg, &type);
        // L5 messages of the recording carry another preamble or another type
        if (rc != SBAS_DECODE_OK || type != l.type) continue;
        // Slot 0 is PRN 120, so the 27 slots cover PRN 120 to 146. The range is asserted before
        // Put writes to the cell.
        const int slot = l.prn - 120;
        ASSERT_TRUE(slot >= 0 && slot < 27) << l.prn;
        // The time stored is the decoder's, not the line's, so the week and time checks below also
        // cover what the decoder passes on.
        Put(pair->table, slot, &msg.unRecord, kRecord[pair->table], msg.usWeek, msg.uiMsOfWeek);

        const std::string a = Slot(pair->a, static_cast<uint32_t>(slot));
        ASSERT_TRUE(AsciiCrcOk(a)) << a;
        ASSERT_EQ(Fields(a), ExpectedAscii(l)) << "type " << l.type << " prn " << l.prn << " tow " << l.tow << "\n" << a;
        char week[32];
        // The recording has whole seconds, so the header must show the time of week with .000
        // behind it.
        snprintf(week, sizeof(week), ",%d,%d.000,", l.week, l.tow);
        ASSERT_NE(a.find(week), std::string::npos) << a;

        const std::string b = Slot(pair->b, static_cast<uint32_t>(slot));
        ASSERT_TRUE(BinaryCrcOk(b));
        // Bytes 14 and 16 of the frame hold the week and the milliseconds; byte 28 is the first of
        // the body, where the record keeps its PRN.
        EXPECT_EQ(At<uint16_t>(b, 14), l.week);
        EXPECT_EQ(At<uint32_t>(b, 16), static_cast<uint32_t>(l.tow) * 1000u);
        EXPECT_EQ(At<uint32_t>(b, 28), static_cast<uint32_t>(l.prn));
        ++compared[l.type];
    }
    // Every L1 type the hour holds with a log of its own was compared; the
    // recording holds no type 5 and no type 24.
    for (int t : {1, 2, 3, 4, 9, 17, 18, 25, 26, 28}) EXPECT_GT(compared[t], 0) << "type " << t;
    // Lower limits rather than exact numbers: they catch a loop that skips most messages, while
    // the field comparison above does the real checking.
    EXPECT_GT(compared[2] + compared[3] + compared[4], 1000);
    EXPECT_GT(compared[26], 100);
}

// Known answers: three recorded messages decoded by hand from their bits.
TEST_F(CorrectionLogTest, RecordedMessagesGiveTheirHandDecodedFields)
{
    // The expected fields are written out as literals, so this test does not depend on
    // ExpectedAscii and would catch a mistake shared by it and the decoder.
    struct Case {
        const char* hex;
        int prn, type;
        Handler a;
        int table;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        // type 2 of PRN 143: IODF 0, IODP 3, 13 fast corrections, 13 UDREIs
        {"5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B8FB", 143, 2, Log_SBAS2A, 1,
         {"143", "0", "3", "2047", "2047", "2047", "2047", "1", "2047", "2047", "2047", "2047", "0", "2047", "2047", "0",
          "14", "14", "14", "14", "3", "14", "14", "14", "14", "4", "14", "14", "3"}},
        // type 26 of PRN 122: band 8, block 1, 15 (delay, GIVEI) pairs, IODI 0
        {"9A6A07FDFFEF02D80DC08C0A606303981EE1570DC07AC57BFEFFF78004", 122, 26, Log_SBAS26A, 11,
         {"122", "8", "1", "0", "510", "15", "510", "15", "5", "11", "3", "7", "4", "6", "10", "6", "12", "6", "14",
          "6", "15", "7", "21", "7", "27", "8", "30", "11", "43", "13", "510", "15", "510", "15", "0", "0"}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < strlen(c.hex); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(c.hex + i, 2), nullptr, 16)));
        StSbasMessage_t msg;
        int type = -1;
        ASSERT_EQ(SBAS_DECODE_OK, SbasDecodeMessage(bytes.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(c.prn),
                                                    2353, 579604000, &msg, &type));
        ASSERT_EQ(type, c.type);
        // The record size comes from the table, not from the union of all records, so only the
        // part belonging to this type is copied.
        Put(c.table, c.prn - 120, &msg.unRecord, kRecord[c.table], 2353, 579604000);
        EXPECT_EQ(Fields(Slot(c.a, static_cast<uint32_t>(c.prn - 120))), c.want) << c.hex;
    }
    // type 9 of PRN 122: IODN 201, t0 3826, URA 15, X and Y in metres
    const std::string geoHex = "532725DE5F35F9F86255F551C000000000000000000000000000000039";
    std::vector<uint8_t> geo;
    for (size_t i = 0; i + 1 < geoHex.size(); i += 2)
        geo.push_back(static_cast<uint8_t>(std::stoul(geoHex.substr(i, 2), nullptr, 16)));
    StSbasMessage_t msg;
    int type = -1;
    ASSERT_EQ(SBAS_DECODE_OK, SbasDecodeMessage(geo.data(), SBAS_MSG_PAYLOAD_BITS, 122, 2353, 579622000, &msg, &type));
    // Table 6 holds type 9 with its 104-byte record, and slot 2 is PRN 122.
    Put(6, 2, &msg.unRecord, 104, 2353, 579622000);
    const std::vector<std::string> f = Fields(Slot(Log_SBAS9A, 2));
    // Asserted because the next check takes the first six fields by iterator and needs them to
    // exist.
    ASSERT_EQ(f.size(), 15u);
    // Positions print in metres with four decimals: a raw X of -423674100 times 0.08 gives
    // -33893928.0000.
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
              (std::vector<std::string>{"122", "201", "3826", "15", "-33893928.0000", "25080188.0000"}));
}

// ---------------- SBAS message logs: layout rules ----------------

TEST_F(CorrectionLogTest, SbasBinaryLogsHaveTheirBodyLengths)
{
    // The body length is listed apart from the record size because they can differ: type 26 stores
    // 144 bytes but sends only the first 116.
    struct Case {
        Handler b;
        int table;
        uint16_t id, body;
    };
    const Case cases[] = {
        {Log_SBAS1B, 0, 977, 36},      {Log_SBAS2B, 1, 982, 116},   {Log_SBAS3B, 2, 987, 116},
        {Log_SBAS4B, 3, 992, 116},     {Log_SBAS5B, 4, 994, 116},   {Log_SBAS6B, 5, 995, 228},
        {Log_SBAS9B, 6, 997, 104},     {Log_SBAS17B, 7, 980, 108},  {Log_SBAS18B, 8, 981, 48},
        {Log_SBAS24B, 9, 983, 132},    {Log_SBAS25B, 10, 984, 132}, {Log_SBAS26B, 11, 985, 116},
        {Log_SBAS28B, 12, 60032, 56},  {Log_SBASALMANACB, 13, 1425, 40},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rec(kRecord[c.table]);
        // Byte values 1, 2, 3 and so on are distinct within the longest record of 228 bytes, so a
        // shifted or swapped copy shows up.
        for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i + 1);
        Put(c.table, 5, rec.data(), rec.size(), 2200, 345600000);
        const std::string b = Slot(c.b, 5);
        // Header, body and CRC. For the 36-byte body of type 1 that is 28 + 36 + 4 = 68. Asserted,
        // since the offsets read below need these bytes.
        ASSERT_EQ(b.size(), 28u + c.body + 4u) << c.id;
        EXPECT_TRUE(BinaryCrcOk(b)) << c.id;
        EXPECT_EQ(static_cast<uint8_t>(b[3]), 28) << c.id;
        EXPECT_EQ(At<uint16_t>(b, 4), c.id);
        EXPECT_EQ(static_cast<uint8_t>(b[6]), 0) << c.id;
        EXPECT_EQ(static_cast<uint8_t>(b[7]), 0x20) << c.id;
        EXPECT_EQ(At<uint16_t>(b, 8), c.body);
        // The body has to be the stored bytes unchanged, so no field is converted or reordered in
        // the binary form.
        EXPECT_EQ(b.compare(28, c.body, std::string(rec.begin(), rec.begin() + c.body)), 0) << c.id;
        // the message's own time, except for the almanac (the template's)
        EXPECT_EQ(At<uint16_t>(b, 14), c.table == 13 ? 2320 : 2200) << c.id;
        EXPECT_EQ(At<uint32_t>(b, 16), c.table == 13 ? 122400000u : 345600000u) << c.id;
        // The sequence number at byte 10 is carried over from the template, also for logs that
        // take their time from the record.
        EXPECT_EQ(At<uint16_t>(b, 6 + 4), tmpl_.usSequence) << c.id;
    }
}

TEST_F(CorrectionLogTest, SbasAsciiFieldCountsAndEdgeCases)
{
    std::vector<uint8_t> rec(228, 0);
    // Word w holds w - 3, so a printed value tells which word it came from: 12 is word 15. The
    // first three are negative, which also shows signed printing.
    for (size_t w = 0; w < 57; ++w) {
        const int32_t v = static_cast<int32_t>(w) - 3;
        memcpy(rec.data() + 4 * w, &v, 4);
    }
    struct Case {
        Handler a;
        int table;
        size_t fields;
    };
    // Counts include the PRN. Type 26, for example, prints 1 + 3 + 15 * 2 + 2 = 36 fields.
    const Case cases[] = {
        {Log_SBAS2A, 1, 29}, {Log_SBAS5A, 4, 29}, {Log_SBAS6A, 5, 57}, {Log_SBAS9A, 6, 15}, {Log_SBAS17A, 7, 29},
        {Log_SBAS18A, 8, 6}, {Log_SBAS24A, 9, 34}, {Log_SBAS25A, 10, 33}, {Log_SBAS26A, 11, 36}, {Log_SBAS28A, 12, 26},
        {Log_SBAS1A, 0, 3},
    };
    for (const Case& c : cases) {
        Put(c.table, 0, rec.data(), kRecord[c.table], 2200, 1000);
        const std::string a = Slot(c.a, 0);
        EXPECT_TRUE(AsciiCrcOk(a)) << a;
        EXPECT_EQ(Fields(a).size(), c.fields) << a;
        // No comma may be left before the '*', and no field may be empty. The almanac log, whose
        // name can be empty, is therefore not in this list.
        EXPECT_EQ(a.find(",*"), std::string::npos) << a;
        EXPECT_EQ(a.find(",,"), std::string::npos) << a;
    }
    // SBAS24A: word 0, word 15, word 13, words 1-28, then 30, 31, 32
    Put(9, 0, rec.data(), 132, 2200, 1000);
    // Field 3 + i holds word 1 + i for i from 0 to 27, so field 30 is word 28 with value 25. Word
    // 29 is not printed, and field 31 is word 30 with value 27.
    const std::vector<std::string> f24 = Fields(Slot(Log_SBAS24A, 0));
    ASSERT_EQ(f24.size(), 34u);
    EXPECT_EQ(f24[0], "-3");
    EXPECT_EQ(f24[1], "12");
    EXPECT_EQ(f24[2], "10");
    EXPECT_EQ(f24[3], "-2");
    EXPECT_EQ(f24[30], "25");
    EXPECT_EQ(f24[31], "27");
    EXPECT_EQ(f24[33], "29");

    // SBAS1A of an all-0xFF mask: 54 'f'
    std::vector<uint8_t> mask(36, 0xFF);
    // The PRN is at byte 0 and the IODP at byte 32. The 27 mask bytes between them start at byte 4
    // and end at byte 30; byte 31 is also FF but must not be printed, which the 54 digits prove.
    const uint32_t prn = 131, iodp = 2;
    memcpy(mask.data(), &prn, 4);
    memcpy(mask.data() + 32, &iodp, 4);
    Put(0, 11, mask.data(), 36, 2200, 1000);
    EXPECT_EQ(Fields(Slot(Log_SBAS1A, 11)), (std::vector<std::string>{"131", std::string(54, 'f'), "2"}));

    // SBAS28A: six unsigned, then six signed 16-bit values per block
    std::vector<uint8_t> cov(56, 0);
    // The same bits go to the first value of each group, at bytes 8 and 20, and must print as
    // 65535 in one and -1 in the other.
    const uint16_t big = 0xFFFF;
    memcpy(cov.data() + 8, &big, 2);
    memcpy(cov.data() + 20, &big, 2);
    Put(12, 0, cov.data(), 56, 2200, 1000);
    const std::vector<std::string> f28 = Fields(Slot(Log_SBAS28A, 0));
    EXPECT_EQ(f28[2], "65535");
    EXPECT_EQ(f28[8], "-1");
}

TEST_F(CorrectionLogTest, SbasAlmanacNamesItsSystem)
{
    struct Case {
        uint32_t index;
        const char* name;
    };
    // Indexes 8 and 9 expect an empty name, not a refusal; the field stays in the line, so the
    // count of 11 holds for them too.
    const Case cases[] = {{0, "NONE"}, {2, "WAAS"}, {3, "EGNOS"}, {7, "QZSS"}, {8, ""}, {9, ""}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rec(40, 0);
        const int32_t prn = 127, w8 = -5;
        memcpy(rec.data(), &prn, 4);
        memcpy(rec.data() + 4, &c.index, 4);
        memcpy(rec.data() + 8, &w8, 4);
        // Week and time are stored as 0, so the header time checked below can only come from the
        // template.
        Put(13, 7, rec.data(), 40, 0, 0);
        const std::string a = Slot(Log_SBASALMANACA, 7);
        EXPECT_TRUE(AsciiCrcOk(a));
        const std::vector<std::string> f = Fields(a);
        ASSERT_EQ(f.size(), 11u) << a;
        EXPECT_EQ(f[1], c.name);
        EXPECT_EQ(f[2], "-5");
        // the template's time
        EXPECT_NE(a.find(",2320,122400.000,"), std::string::npos) << a;
    }
}

TEST_F(CorrectionLogTest, SbasHandlersRefuseBadArguments)
{
    uint32_t slot = 0;
    std::string s;
    EXPECT_EQ(2, Call(Log_SBAS1B, nullptr, 4, &s));
    EXPECT_EQ(2, Call(Log_SBAS1A, &slot, -1, &s));
    // Two bytes are too short for the 4-byte slot number.
    EXPECT_EQ(2, Call(Log_SBAS1A, &slot, 2, &s));
    // 27 is the first slot past the table; the last valid one is 26.
    slot = 27;
    EXPECT_EQ(2, Call(Log_SBAS2B, &slot, 4, &s));
    EXPECT_EQ(2, Call(Log_SBAS2A, &slot, 4, &s));
    EXPECT_TRUE(s.empty());
    slot = 0;
    int len = 0;
    // These two call the handler directly because Call always supplies the fixture's port and
    // buffer.
    EXPECT_EQ(2, Log_SBAS9B(&slot, 4, nullptr, out_.data(), &len, nullptr));
    EXPECT_EQ(2, Log_SBAS9A(&slot, 4, &port_, nullptr, &len, nullptr));
    // no store: nothing to send
    StNavLogSources_t none = {};
    NavLogs_SetSources(&none);
    EXPECT_EQ(1, Call(Log_SBAS9B, &slot, 4, &s));
    // a table whose cells are too small to hold the record is not read
    sources_.astSbas[5].usRecord = 100;
    // Only the declared size changes, from 228 to 100 bytes. The result is 1, nothing to send, as
    // the request itself is well formed.
    NavLogs_SetSources(&sources_);
    EXPECT_EQ(1, Call(Log_SBAS6B, &slot, 4, &s));
}

// ---------------- SSR correction logs ----------------

std::vector<uint8_t> StoredOrbit(char sys, uint32_t n)
{
    StSsrOrbitRecord_t r = {};
    r.stCommon.cSystem = sys;
    r.stCommon.ucUpdateInterval = 5;
    r.stCommon.uiEpochTime_s = 345600;
    r.stCommon.uiIodSsr = 3;
    r.stCommon.uiProviderId = 77;
    r.stCommon.uiSolutionId = 1;
    r.stCommon.uiSatCount = n;
    r.ucDatum = 1;
    // The count is stored as given, while the loop stops at the 32 entries the record holds, so a
    // larger n does not write past the array.
    for (uint32_t k = 0; k < n && k < 32; ++k) {
        StSsrOrbitSat_t& s = r.astSat[k];
        s.ucSat = static_cast<uint8_t>(k + 1);
        s.uiIode = 40 + k;
        // Values that grow with k make satellites distinguishable: the second one has IODE 41 and
        // radial correction 1.1234.
        s.dRadial_m = 0.1234 + k;
        s.dAlong_m = -0.5;
        s.dCross_m = 0.25;
        s.dRadialRate_mps = 0.001;
        s.dAlongRate_mps = -0.002;
        s.dCrossRate_mps = 0.0005;
    }
    std::vector<uint8_t> v(sizeof(r));
    memcpy(v.data(), &r, sizeof(r));
    return v;
}

// The buffer fits the largest kind and starts as EE bytes, so a zero in the result was written by
// PackSsrImage. It is then cut to the returned length, which makes a refused record an empty
// image.
std::vector<uint8_t> Pack(int kind, const std::vector<uint8_t>& stored)
{
    std::vector<uint8_t> image(ZOL_SSR_IMAGE_MAX, 0xEE);
    const OEM4_BINARY_HEADER h = TemplateHeader();
    const int n = PackSsrImage(kind, stored.data(), stored.size(), &h, image.data());
    image.resize(static_cast<size_t>(n));
    return image;
}

TEST_F(CorrectionLogTest, SsrImagesHaveTheRecordCapacity)
{
    // Stored sizes include alignment gaps and image sizes do not: an orbit satellite takes 56
    // bytes stored and 53 packed, so 1824 bytes become 1754 even with the header added.
    struct Case {
        int kind;
        size_t stored, image;
        uint16_t id;
    };
    const Case cases[] = {
        {SsrKind_Orbit, 1824, 1754, 11278},
        {SsrKind_Clock, 1048, 852, 11279},
        {SsrKind_CodeBias, 8472, 4724, 11281},
        {SsrKind_PhaseBias, 8736, 6522, 11283},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stored(c.stored, 0);
        stored[0] = 'E';
        const uint32_t n = 200;   // more satellites than a record holds
        memcpy(stored.data() + 20, &n, 4);
        const std::vector<uint8_t> image = Pack(c.kind, stored);
        ASSERT_EQ(image.size(), c.image) << c.id;
        EXPECT_EQ(SsrImageMax(c.kind), static_cast<int>(c.image));
        EXPECT_EQ(image[3], 28);
        EXPECT_EQ(image[6], 0);
        uint16_t id, len;
        uint32_t count;
        memcpy(&id, image.data() + 4, 2);
        memcpy(&len, image.data() + 8, 2);
        memcpy(&count, image.data() + 28 + 20, 4);
        EXPECT_EQ(id, c.id);
        // The length field gives the body for all 32 entries, 1754 - 28 = 1726 for orbit, whatever
        // the count says.
        EXPECT_EQ(len, c.image - 28);
        EXPECT_EQ(count, 32u) << "count cut to the record's 32 satellites";
        // a stored record shorter than its kind is not packed
        EXPECT_EQ(0, PackSsrImage(c.kind, stored.data(), c.stored - 1, &tmpl_, std::vector<uint8_t>(c.image).data()));
    }
}

TEST_F(CorrectionLogTest, SsrOrbitLogsCarryTheStoredValues)
{
    const std::vector<uint8_t> image = Pack(SsrKind_Orbit, StoredOrbit('G', 2));
    const std::string b = Image(Log_SSR1ORBITB, image);
    // 62 is header 28, block 30 and CRC 4. The image itself has room for 32 satellites, so this
    // also shows that the unused entries are left out.
    ASSERT_EQ(b.size(), 62u + 2 * 53u);
    EXPECT_TRUE(BinaryCrcOk(b));
    EXPECT_EQ(At<uint16_t>(b, 8), 30 + 2 * 53);
    EXPECT_EQ(b[28], 'G');
    // The second entry starts at 28 + 30 + 53 = 111; the IODE follows the satellite byte at 112
    // and the first double comes at 116.
    EXPECT_EQ(static_cast<uint8_t>(b[28 + 30 + 53]), 2);                  // second satellite
    EXPECT_EQ(At<uint32_t>(b, 28 + 30 + 53 + 1), 41u);                   // its IODE
    EXPECT_DOUBLE_EQ(At<double>(b, 28 + 30 + 53 + 5), 1.1234);           // its radial correction

    const std::string a = Image(Log_SSR1ORBITA, image);
    EXPECT_TRUE(AsciiCrcOk(a)) << a;
    EXPECT_EQ(a.compare(0, 12, "#SSR1ORBITA,"), 0) << a;
    const std::vector<std::string> f = Fields(a);
    // Twelve block fields, then eight for each satellite: number, IODE and six values. The second
    // satellite thus starts at field 12 + 8 = 20.
    ASSERT_EQ(f.size(), 12u + 2 * 8u) << a;
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 12),
              (std::vector<std::string>{"G", "5", "0", "345600", "3", "77", "1", "2", "1", "0", "0", "0"}));
    EXPECT_EQ(std::vector<std::string>(f.begin() + 20, f.end()),
              (std::vector<std::string>{"2", "41", "1.123400", "-0.500000", "0.250000", "0.001000", "-0.002000",
                                        "0.000500"}));

    // no satellites: header, the 30 block bytes and the CRC; the line ends
    // after the second block
    const std::vector<uint8_t> empty = Pack(SsrKind_Orbit, StoredOrbit('R', 0));
    EXPECT_EQ(Image(Log_SSR1ORBITB, empty).size(), 62u);
    EXPECT_EQ(Fields(Image(Log_SSR1ORBITA, empty)).size(), 12u);
}

TEST_F(CorrectionLogTest, SsrClockAndBiasLogs)
{
    StSsrClockRecord_t clk = {};
    clk.stCommon.cSystem = 'C';
    clk.stCommon.uiSatCount = 1;
    // The empty braces fill the reserved bytes between the satellite number and the doubles.
    clk.astSat[0] = {19, {}, 1.5, -0.25, 0.0};
    std::vector<uint8_t> stored(sizeof(clk));
    memcpy(stored.data(), &clk, sizeof(clk));
    const std::vector<uint8_t> clkImage = Pack(SsrKind_Clock, stored);
    // the clock log goes out with the body length its header gives: 32 entries
    EXPECT_EQ(Image(Log_SSR1CLOCKB, clkImage).size(), 852u + 4u);
    const std::vector<std::string> fc = Fields(Image(Log_SSR1CLOCKA, clkImage));
    // Only the one counted satellite is printed, although the binary form of the same image sends
    // all 32 entries.
    EXPECT_EQ(std::vector<std::string>(fc.begin() + 8, fc.end()),
              (std::vector<std::string>{"19", "1.500000", "-0.250000", "0.000000"}));

    auto* cb = new StSsrCodeBiasRecord_t();
    cb->stCommon.cSystem = 'E';
    cb->stCommon.uiSatCount = 2;
    cb->astSat[0].ucSat = 11;
    cb->astSat[0].ucCount = 0;
    cb->astSat[1].ucSat = 12;
    cb->astSat[1].ucCount = 40;   // more biases than an entry holds
    // Only 16 biases exist to be filled although the count says 40. Each is half its index, so
    // pair 3 reads 3 and 1.500000.
    for (int k = 0; k < 16; ++k) cb->astSat[1].astBias[k] = {static_cast<uint8_t>(k), {}, 0.5 * k};
    stored.assign(sizeof(*cb), 0);
    memcpy(stored.data(), cb, sizeof(*cb));
    delete cb;
    const std::vector<uint8_t> cbImage = Pack(SsrKind_CodeBias, stored);
    const std::string cba = Image(Log_SSR1CBIASA, cbImage);
    EXPECT_EQ(cba.compare(0, 12, "#SSR1CBIASA,"), 0) << cba;
    EXPECT_TRUE(AsciiCrcOk(cba));
    const std::vector<std::string> fb = Fields(cba);
    // common block 8, then "11,0," and "12,16," with 16 pairs
    ASSERT_EQ(fb.size(), 8u + 2u + 2u + 32u) << cba;
    EXPECT_EQ(fb[8], "11");
    EXPECT_EQ(fb[9], "0");
    EXPECT_EQ(fb[10], "12");
    EXPECT_EQ(fb[11], "16");
    // After eight common fields and two for each satellite header, the second satellite's pairs
    // start at field 12; pair 3 is at 12 + 2 * 3.
    EXPECT_EQ(fb[12 + 2 * 3], "3");
    EXPECT_EQ(fb[12 + 2 * 3 + 1], "1.500000");
    EXPECT_EQ(Image(Log_SSR1CBIASB, cbImage).size(), 4724u + 4u);

    auto* pb = new StSsrPhaseBiasRecord_t();
    pb->stCommon.cSystem = 'G';
    pb->stCommon.uiSatCount = 1;
    // Opens the second block, so it must appear as field 8, ahead of the first satellite.
    pb->ucDispersiveConsistency = 1;
    pb->astSat[0].ucSat = 5;
    pb->astSat[0].ucCount = 1;
    pb->astSat[0].cYawRate = 3;
    pb->astSat[0].fYaw = 0.5f;
    // The four leading bytes print as separate integers before the bias itself.
    pb->astSat[0].astBias[0] = {2, 1, 2, 9, {}, -0.125};
    stored.assign(sizeof(*pb), 0);
    memcpy(stored.data(), pb, sizeof(*pb));
    delete pb;
    const std::vector<uint8_t> pbImage = Pack(SsrKind_PhaseBias, stored);
    const std::string pba = Image(Log_SSR2PBIASA, pbImage);
    EXPECT_EQ(pba.compare(0, 12, "#SSR2PBIASA,"), 0) << pba;
    const std::vector<std::string> fp = Fields(pba);
    EXPECT_EQ(std::vector<std::string>(fp.begin() + 8, fp.end()),
              (std::vector<std::string>{"1", "0", "0", "0", "5", "1", "3.000000", "0.500000", "2", "1", "2", "9",
                                        "-0.125000"}));
    EXPECT_EQ(Image(Log_SSR2PBIASB, pbImage).size(), 6522u + 4u);
}

TEST_F(CorrectionLogTest, SsrHandlersRefuseBadImages)
{
    std::vector<uint8_t> image = Pack(SsrKind_Orbit, StoredOrbit('G', 3));
    std::string s;
    const Handler all[] = {Log_SSR1ORBITB, Log_SSR1ORBITA, Log_SSR1CLOCKB, Log_SSR1CLOCKA,
                           Log_SSR1CBIASB, Log_SSR1CBIASA, Log_SSR2PBIASB, Log_SSR2PBIASA};
    // One orbit image serves all kinds because a null pointer or negative length is refused before
    // the contents are looked at.
    for (Handler h : all) {
        EXPECT_EQ(1, Call(h, nullptr, 100, &s));
        EXPECT_EQ(1, Call(h, image.data(), -5, &s));
    }
    // longer than the largest orbit image
    std::vector<uint8_t> longer = image;
    // One byte more than the orbit maximum: 1755 against 1754.
    longer.push_back(0);
    EXPECT_EQ(2, Call(Log_SSR1ORBITB, longer.data(), static_cast<int>(longer.size()), &s));
    // a count above 32, a count the image is too short for, a short header
    std::vector<uint8_t> bad = image;
    const uint32_t n = 33;
    // Byte 48 is the satellite count, at offset 20 behind the 28-byte header.
    memcpy(bad.data() + 48, &n, 4);
    EXPECT_EQ(2, Call(Log_SSR1ORBITA, bad.data(), static_cast<int>(bad.size()), &s));
    // The image counts three satellites, which need 217 bytes, but only the 164 bytes of two are
    // offered.
    EXPECT_EQ(2, Call(Log_SSR1ORBITB, image.data(), 28 + 30 + 2 * 53, &s));
    EXPECT_EQ(2, Call(Log_SSR1CLOCKB, image.data(), 20, &s));
    EXPECT_TRUE(s.empty());
}

// ---------------- BDS wide-area correction logs ----------------

class WideAreaLogTest : public CorrectionLogTest {
protected:
    void SetUp() override
    {
        // Runs first because the base builds the template, port and table sources; the wide-area
        // pointers are then added to the same structure.
        CorrectionLogTest::SetUp();
        // Sizes are header, count and entries: 28 + 4 + 300 * 16 = 4832 for orbit and clock, 28 +
        // 4 + 5 * 36 = 212 for the area record.
        orbit_.assign(4832, 0);
        clock_.assign(4832, 0);
        area_.assign(212, 0);
        page_.assign(92, 0);
        grid_.assign(2884, 0);
        // A 2-byte count and 63 records of 13 bytes make 821. This buffer and the grid have no
        // header in front.
        diff_.assign(821, 0);
        // The four records with a header get a week and time unlike the template's, so a log can
        // be shown to use the stored ones.
        for (std::vector<uint8_t>* r : {&orbit_, &clock_, &area_, &page_}) {
            OEM4_BINARY_HEADER h = TemplateHeader();
            h.usWeek = 2300;
            h.uiMs = 5000;
            memcpy(r->data(), &h, 28);
        }
        sources_.stWideArea = {orbit_.data(), clock_.data(), area_.data(), page_.data(), grid_.data(), diff_.data()};
        NavLogs_SetSources(&sources_);
    }
    // Wide-area handlers take their content from the sources, so the data is just a non-null
    // pointer with length 0.
    std::string Run(Handler h)
    {
        std::string s;
        const int data = 0;
        EXPECT_EQ(0, Call(h, &data, 0, &s));
        return s;
    }
    template <typename T>
    static void Set(std::vector<uint8_t>& v, size_t off, T x)
    {
        memcpy(v.data() + off, &x, sizeof(x));
    }

    std::vector<uint8_t> orbit_, clock_, area_, page_, grid_, diff_;
};

TEST_F(WideAreaLogTest, DeltaLogsPrintTheirEntries)
{
    // no entries: a 4-byte body and the single field 0
    const std::string b0 = Run(Log_SBASORBITDELTB);
    EXPECT_EQ(b0.size(), 28u + 4u + 4u);
    EXPECT_EQ(Fields(Run(Log_SBASORBITDELTA)), std::vector<std::string>{"0"});

    // The count is at byte 28 and the first 16-byte entry at 32. The values are chosen for their
    // types: 60000 prints correctly only as unsigned, -400 and -70000 only as signed.
    Set<uint32_t>(orbit_, 28, 1);
    orbit_[32] = 7;
    orbit_[33] = 9;
    Set<uint16_t>(orbit_, 34, 60000);
    Set<uint16_t>(orbit_, 36, 12);
    Set<int16_t>(orbit_, 38, -3);
    Set<int16_t>(orbit_, 40, -400);
    Set<int16_t>(orbit_, 42, 5);
    Set<int32_t>(orbit_, 44, -70000);
    const std::string oa = Run(Log_SBASORBITDELTA);
    EXPECT_EQ(oa.compare(0, 19, "#BD2SBASORBITDELTA,"), 0) << oa;
    EXPECT_TRUE(AsciiCrcOk(oa));
    EXPECT_NE(oa.find(",2300,5.000,"), std::string::npos) << "the stored header's time";
    EXPECT_EQ(Fields(oa), (std::vector<std::string>{"1", "7", "9", "60000", "12", "-3", "-400", "5", "-70000"}));
    const std::string ob = Run(Log_SBASORBITDELTB);
    EXPECT_EQ(At<uint16_t>(ob, 4), 60026);
    // One entry gives a body of 4 + 16 = 20 bytes.
    EXPECT_EQ(At<uint16_t>(ob, 8), 20);
    EXPECT_EQ(At<uint16_t>(ob, 14), 2300);
    EXPECT_TRUE(BinaryCrcOk(ob));

    Set<uint32_t>(clock_, 28, 1);
    clock_[32] = 3;
    Set<int16_t>(clock_, 36, -9);
    Set<int32_t>(clock_, 44, -1);
    const std::vector<std::string> fc = Fields(Run(Log_SBASCLOCKDELTA));
    // A clock entry prints seven fields, one fewer than an orbit entry, though both take 16 bytes.
    EXPECT_EQ(fc, (std::vector<std::string>{"1", "3", "0", "0", "-9", "0", "0", "-1"}));

    Set<uint32_t>(area_, 28, 1);
    // Too large for 32 bits, so a narrower read or print would change it. The FF byte below has to
    // print as -1, which makes that field a signed byte.
    Set<int64_t>(area_, 40, -12345678901LL);
    area_[48] = 0xFF;
    const std::vector<std::string> fa = Fields(Run(Log_SBASAREADELTA));
    ASSERT_EQ(fa.size(), 1u + 20u);
    EXPECT_EQ(fa[3], "-12345678901");
    EXPECT_EQ(fa[4], "-1");
}

TEST_F(WideAreaLogTest, DeltaCountsAreCutAtTheRecordCapacity)
{
    struct Case {
        Handler b, a;
        std::vector<uint8_t>* rec;
        uint32_t count, max, entry;
    };
    Case cases[] = {
        {Log_SBASORBITDELTB, Log_SBASORBITDELTA, &orbit_, 100000, 300, 16},
        {Log_SBASCLOCKDELTB, Log_SBASCLOCKDELTA, &clock_, 301, 300, 16},
        {Log_SBASAREADELTB, Log_SBASAREADELTA, &area_, 6, 5, 36},
    };
    for (Case& c : cases) {
        // The stored counts lie just above or far above the limit. Both the length and the count
        // inside the body must follow the cut value, for orbit 28 + 4 + 300 * 16 + 4 = 4836 bytes.
        Set<uint32_t>(*c.rec, 28, c.count);
        const std::string b = Run(c.b);
        ASSERT_EQ(b.size(), 28u + 4u + c.max * c.entry + 4u);
        EXPECT_EQ(At<uint32_t>(b, 28), c.max);
        EXPECT_TRUE(BinaryCrcOk(b));
        const std::vector<std::string> f = Fields(Run(c.a));
        EXPECT_EQ(f[0], std::to_string(c.max));
    }
}

TEST_F(WideAreaLogTest, GridLogs)
{
    Set<uint32_t>(page_, 32, 14);
    // The 26 values take bytes 36 to 87, so the trailing time starts at 32 + 56 = 88. The last
    // value is 125, which the text check looks for next to the time.
    for (int k = 0; k < 26; ++k) Set<uint16_t>(page_, 36 + 2 * k, static_cast<uint16_t>(100 + k));
    Set<uint32_t>(page_, 32 + 56, 86400);
    const std::string ga = Run(Log_SBASIONGRIDA);
    EXPECT_TRUE(AsciiCrcOk(ga));
    EXPECT_EQ(ga.compare(0, 17, "#BD2SBASIONGRIDA,"), 0) << ga;
    EXPECT_NE(ga.find(",125,86400*"), std::string::npos) << ga;
    EXPECT_EQ(Fields(ga).size(), 28u);
    const std::string gb = Run(Log_SBASIONGRIDB);
    ASSERT_EQ(gb.size(), 28u + 60u + 4u);
    // The body begins at byte 32 of the stored record, not 28, so the four bytes behind the stored
    // header must not be sent.
    EXPECT_EQ(At<uint32_t>(gb, 28), 14u);
    EXPECT_EQ(At<uint32_t>(gb, 28 + 56), 86400u);

    // Each of the 320 points is a byte and an unaligned double, 9 bytes together; the time follows
    // at 320 * 9 = 2880.
    for (int p = 0; p < 320; ++p) {
        grid_[9 * p] = static_cast<uint8_t>(p % 16);
        Set<double>(grid_, 9 * p + 1, p * 0.125);
    }
    Set<uint32_t>(grid_, 2880, 4321);
    const std::string bb = Run(Log_BD2IONGRIDB);
    // Five blocks of 2893 bytes make a body of 14465; header and CRC bring it to 14497.
    ASSERT_EQ(bb.size(), 14497u);
    EXPECT_TRUE(BinaryCrcOk(bb));
    EXPECT_EQ(At<uint16_t>(bb, 4), 7017);
    EXPECT_EQ(At<uint16_t>(bb, 8), 14465);
    // All five blocks repeat the first, so comparing each with block 0 is enough and the values
    // need checking only once.
    for (int k = 1; k < 5; ++k) EXPECT_EQ(bb.compare(28 + 2893 * k, 2893, bb, 28, 2893), 0) << k;
    // The time is stored last but leads the block in the log, which moves the points by four
    // bytes.
    EXPECT_EQ(At<uint32_t>(bb, 28), 4321u);
    EXPECT_DOUBLE_EQ(At<double>(bb, 28 + 4 + 9 * 319 + 1), 319 * 0.125);
    const std::string ba = Run(Log_BD2IONGRID);
    EXPECT_EQ(ba.compare(0, 13, "#BD2IONGRIDA,"), 0) << ba.substr(0, 20);
    const std::vector<std::string> f = Fields(ba);
    // A text block is the time and 32 pairs, 65 fields. Pair 31 is at fields 63 and 64, with 31 %
    // 16 = 15 and 31 * 0.125 = 3.875, and field 65 opens the next block.
    ASSERT_EQ(f.size(), 5u * 65u);
    EXPECT_EQ(f[0], "4321");
    EXPECT_EQ(f[2 * 31 + 1], "15");
    EXPECT_EQ(f[2 * 31 + 2], "3.875");
    EXPECT_EQ(f[65], "4321");
}

TEST_F(WideAreaLogTest, DifferentialTableInFifteenBlocks)
{
    Set<uint16_t>(diff_, 0, 2);
    // A 13-byte record holds a 16-bit number, a byte, another 16-bit number and a double at offset
    // 5, without gaps.
    for (int i = 0; i < 2; ++i) {
        Set<uint16_t>(diff_, 2 + 13 * i, static_cast<uint16_t>(3 + i));
        diff_[2 + 13 * i + 2] = 7;
        Set<uint16_t>(diff_, 2 + 13 * i + 3, 2);
        Set<double>(diff_, 2 + 13 * i + 5, -0.37 * (i + 1));
    }
    const std::string b = Run(Log_BD2SBASB);
    // Fifteen blocks of 825 bytes, each with a 6-byte head and room for 63 records: 6 + 63 * 13 =
    // 825.
    ASSERT_EQ(b.size(), 28u + 12375u + 4u);
    EXPECT_TRUE(BinaryCrcOk(b));
    EXPECT_EQ(At<uint16_t>(b, 4), 7015);
    for (int k = 0; k < 15; ++k) {
        const size_t at = 28 + 825 * k;
        EXPECT_EQ(At<uint16_t>(b, at + 4), 2);
        EXPECT_EQ(At<uint16_t>(b, at + 6 + 13), 4);
        // Two records end at 6 + 2 * 13 = 32, and the remaining 793 bytes of the block have to be
        // zero, not leftovers.
        EXPECT_EQ(b.compare(at + 32, 793, std::string(793, '\0')), 0) << k;
    }
    const std::vector<std::string> f = Fields(Run(Log_BD2SBASA));
    // The text form prints only the records present: two head fields and four for each record,
    // times fifteen.
    ASSERT_EQ(f.size(), 15u * (2u + 8u));
    EXPECT_EQ(f[1], "2");
    EXPECT_EQ(f[2], "3");
    EXPECT_EQ(f[5], "-0.370000");

    // more records than a block holds: 63 go out
    Set<uint16_t>(diff_, 0, 500);
    const std::string big = Run(Log_BD2SBASB);
    ASSERT_EQ(big.size(), 28u + 12375u + 4u);
    // 500 is cut to 63 in the block's own count as well, and the text then has 15 * (2 + 63 * 4)
    // fields.
    EXPECT_EQ(At<uint16_t>(big, 28 + 4), 63);
    EXPECT_EQ(Fields(Run(Log_BD2SBASA)).size(), 15u * (2u + 63u * 4u));
}

// Before the intake stored a record it is the cleared one: the logs say
// nothing rather than a frame with no sync and week 0. A stored record's
// header is the epoch's, whatever its sync bytes: the binary forms start
// AA 44 12 with header length 28 all the same.
TEST_F(WideAreaLogTest, NothingStoredNothingSentAndStoredRecordsAreFramed)
{
    const int data = 0;
    struct Case {
        Handler b, a;
        std::vector<uint8_t>* rec;
        uint16_t id;
    } cases[] = {
        {Log_SBASORBITDELTB, Log_SBASORBITDELTA, &orbit_, 60026},
        {Log_SBASCLOCKDELTB, Log_SBASCLOCKDELTA, &clock_, 60027},
        {Log_SBASAREADELTB, Log_SBASAREADELTA, &area_, 60025},
        {Log_SBASIONGRIDB, Log_SBASIONGRIDA, &page_, 60024},
        {Log_BD2SBASB, Log_BD2SBASA, &clock_, 7015},
    };
    // BD2SBAS is paired with the clock record, since its own table has no header: the clock
    // record's header decides whether it is sent and with which time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Saved and put back at the end of the pass, because the clock record is used by two of
        // the cases.
        std::vector<uint8_t> keep = *c.rec;
        std::fill(c.rec->begin(), c.rec->end(), 0);
        std::string s;
        EXPECT_EQ(1, Call(c.b, &data, 0, &s));
        EXPECT_EQ(s, "");
        EXPECT_EQ(1, Call(c.a, &data, 0, &s));
        EXPECT_EQ(s, "");
        // the epoch header as stored: week and time, no sync, no length
        OEM4_BINARY_HEADER h = {};
        h.usWeek = 2300;
        h.uiMs = 7000;
        // Only the header is written and the counts stay 0, so the week and time alone must be
        // enough to make the record count as stored.
        memcpy(c.rec->data(), &h, 28);
        ASSERT_EQ(0, Call(c.b, &data, 0, &s));
        ASSERT_GE(s.size(), 32u);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), 0xAA);
        EXPECT_EQ(static_cast<uint8_t>(s[1]), 0x44);
        EXPECT_EQ(static_cast<uint8_t>(s[2]), 0x12);
        EXPECT_EQ(static_cast<uint8_t>(s[3]), 28);
        EXPECT_EQ(At<uint16_t>(s, 4), c.id);
        EXPECT_EQ(At<uint16_t>(s, 14), 2300);
        // The length in the header must agree with the bytes sent, which holds for any body size
        // and so serves all five logs.
        EXPECT_EQ(s.size(), 28u + At<uint16_t>(s, 8) + 4u);
        EXPECT_TRUE(BinaryCrcOk(s));
        *c.rec = keep;
    }
}

TEST_F(WideAreaLogTest, HandlersRefuseBadArguments)
{
    const Handler all[] = {Log_SBASORBITDELTB, Log_SBASORBITDELTA, Log_SBASCLOCKDELTB, Log_SBASCLOCKDELTA,
                           Log_SBASAREADELTB,  Log_SBASAREADELTA,  Log_SBASIONGRIDB,   Log_SBASIONGRIDA,
                           Log_BD2IONGRIDB,    Log_BD2IONGRID,     Log_BD2SBASB,       Log_BD2SBASA};
    const int data = 0;
    std::string s;
    for (Handler h : all) {
        // A null pointer gives 2 here, whereas the SSR handlers return 1 for the same input.
        EXPECT_EQ(2, Call(h, nullptr, 0, &s));
        EXPECT_EQ(2, Call(h, &data, -1, &s));
        int len = 0;
        EXPECT_EQ(2, h(&data, 0, nullptr, out_.data(), &len, nullptr));
        EXPECT_EQ(2, h(&data, 0, &port_, nullptr, &len, nullptr));
    }
    StNavLogSources_t none = {};
    NavLogs_SetSources(&none);
    // The arguments are valid in this call, so the result changes from 2 to 1 purely because no
    // record is available.
    for (Handler h : all) EXPECT_EQ(1, Call(h, &data, 0, &s));
}

} // namespace
