// Output forms shared by the log handlers: exact headers, check values and
// byte layouts, and the bounded writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/forms/LogForms.h"

namespace {

// Bit-by-bit reflected CRC-32 (0xEDB88320, initial 0, no final inversion):
// an oracle independent of the library's table.
uint32_t RefCrc32(const void* data, size_t n) {
    // Starting at 0 and returning c uninverted differs from the common zlib CRC-32, which starts
    // at all ones and inverts at the end, so zlib's crc32 called in the usual way gives other
    // values.
    uint32_t c = 0;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // One step per bit, lowest first: a set low bit is shifted out and the polynomial folded
        // in, a clear one is just shifted out.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

uint32_t Le32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    // The top byte is widened first because a plain uint8_t promotes to int, where a value of 0x80
    // or more shifted by 24 would reach the sign bit. The other bytes fit in an int.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// The epoch header of the fixtures: week 2345, 123456.789 s, taken in at
// system ms 5000, field 26 = 18.
OEM4_BINARY_HEADER EpochHeader() {
    OEM4_BINARY_HEADER h;
    // The filler comes before the init call, so a byte that neither InitBinaryLogHeader nor the
    // assignments below set stays 0x77 and spoils the exact comparisons. The identifier, time
    // stamp and last two fields are assigned by hand because the init call keeps whatever they
    // held.
    memset(&h, 0x77, sizeof(h));
    InitBinaryLogHeader(&h);
    h.usMsgId = 0;
    h.usSequence = 7;
    h.ucTimeStatus = 160;
    h.usWeek = 2345;
    h.uiMs = 123456789;
    h.uiTimeStamp = 5000;
    h.usReserved = 0;
    h.usRxSwVersion = 18;
    return h;
}

StLogOutPort_t Port(const char* name, uint8_t addr) {
    StLogOutPort_t p;
    memset(&p, 0, sizeof(p));
    // One character less than the field is copied into zeroed memory, so the name always ends in a
    // NUL and longer names are cut.
    strncpy(p.szPortName, name, sizeof(p.szPortName) - 1);
    p.ucPortAddr = addr;
    p.ucActive = 1;
    return p;
}

// An array and not a pointer, so that sizeof(kBody) - 1 gives the text length without the NUL.
const char kBody[] = "SOL_COMPUTED,SINGLE,31.12345678901,121.12345678901,10.1234";

} // namespace

// The full line is pinned, check value included. The formatter adds the 'A' to "#BESTPOS", prints
// 123456789 ms as 123456.789 s, and derives the latency 123 from the clock: 5123 - 5000.
TEST(LogForms, AsciiLongFormKnownAnswer) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.usSequence = 0;
    h.ucTimeStatus = 180;
    char out[512];
    int n = FormatAsciiLogAt(out, sizeof(out), &h, "#BESTPOS", "COM1", kBody, sizeof(kBody) - 1, false,
                             LogLatency_Now, 5123);
    const std::string expect = std::string("#BESTPOSA,COM1,0,90.0,FINESTEERING,2345,123456.789,5000,123,18;") +
                               kBody + "*843a7ee1\r\n";
    EXPECT_EQ(std::string(out), expect);
    EXPECT_EQ(n, static_cast<int>(expect.size()));
}

// Recomputes the check with the oracle above, so the covered range is tested apart from any fixed
// value.
TEST(LogForms, AsciiCheckCoversTextBetweenHashAndStar) {
    OEM4_BINARY_HEADER h = EpochHeader();
    char out[512];
    int n = FormatAsciiLogAt(out, sizeof(out), &h, "#RANGE", "COM3", "1,2,3,", 6, true, LogLatency_Now, 9000);
    ASSERT_GT(n, 0);
    std::string s(out, static_cast<size_t>(n));
    size_t star = s.find('*');
    ASSERT_NE(star, std::string::npos);
    // The body "1,2,3," ends in a comma and is passed with the trimming flag set, so the character
    // before the star must be the 3.
    EXPECT_NE(s[star - 1], ',') << "the trailing body comma is dropped";
    char crc[16];
    // The range starts behind the '#' and stops before the '*': star - 1 characters from index 1.
    // The zero padding matters, because a check value below 0x10000000 still takes eight digits.
    snprintf(crc, sizeof(crc), "%08x", RefCrc32(s.data() + 1, star - 1));
    EXPECT_EQ(s.substr(star + 1), std::string(crc) + "\r\n");
    EXPECT_EQ(s.substr(0, 8), "#RANGEA,");
}

// The port name lies inside the checked range, so another port changes both the header text and
// the check value. A finished text for one port therefore cannot be reused for a second one by
// swapping the name.
TEST(LogForms, TwoPortsGetDifferentTextsFromOneRecord) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.usSequence = 0;
    h.ucTimeStatus = 180;
    char a[512], b[512];
    ASSERT_GT(FormatAsciiLogAt(a, sizeof(a), &h, "#BESTPOS", "COM1", kBody, sizeof(kBody) - 1, false, 0, 5123), 0);
    ASSERT_GT(FormatAsciiLogAt(b, sizeof(b), &h, "#BESTPOS", "COM2", kBody, sizeof(kBody) - 1, false, 0, 5123), 0);
    EXPECT_NE(std::string(a), std::string(b));
    EXPECT_NE(strstr(b, "#BESTPOSA,COM2,"), nullptr);
    EXPECT_NE(strstr(b, "*15943968\r\n"), nullptr);
}

TEST(LogForms, LatencyFieldSources) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.usReserved = 4321;
    char out[256];
    // From the clock: 32-bit difference printed signed, also across a wrap.
    ASSERT_GT(AsciiLogHeaderAt(out, sizeof(out), &h, "#BESTPOS", "COM1", LogLatency_Now, 5250), 0);
    EXPECT_NE(strstr(out, ",5000,250,18;"), nullptr) << out;
    // The stamp is 16 ms before the 32-bit wrap and the clock 16 ms after it, so the latency is
    // 0x10 - 0xFFFFFFF0 = 32 modulo 2^32. The stamp itself is printed signed, as -16.
    h.uiTimeStamp = 0xFFFFFFF0u;
    ASSERT_GT(AsciiLogHeaderAt(out, sizeof(out), &h, "#BESTPOS", "COM1", LogLatency_Now, 0x10), 0);
    EXPECT_NE(strstr(out, ",-16,32,18;"), nullptr) << out;
    // From header bytes 24-25 (the two BESTPOS formatters that carry it).
    h.uiTimeStamp = 5000;
    // The clock argument 99999 must have no effect in this mode; taken from the clock, the field
    // would read 94999.
    ASSERT_GT(AsciiLogHeaderAt(out, sizeof(out), &h, "#BESTPOS1", "COM1", LogLatency_Header, 99999), 0);
    EXPECT_NE(strstr(out, ",5000,4321,18;"), nullptr) << out;
}

// The short form separates fields with blanks, prints six decimals, adds no 'A' to the name and
// carries no check value. The 7 is the fixture's sequence number, and the latency is 5010 - 5000 =
// 10.
TEST(LogForms, AbbreviatedHeaderLine) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.ucTimeStatus = 180;
    char out[256];
    int n = AbbrevLogHeaderAt(out, sizeof(out), &h, "SATVIS", "COM1", LogLatency_Now, 5010);
    const std::string expect = "<SATVIS COM1 7 90.000000 FINESTEERING 2345 123456.789000 5000 10 18\r\n";
    EXPECT_EQ(std::string(out), expect);
    EXPECT_EQ(n, static_cast<int>(expect.size()));
}

TEST(LogForms, StatusHeader) {
    StVmrZolHeader_t st;
    memset(&st, 0, sizeof(st));
    // The low word is 70000, the stamp the latency is measured from; the high word must drop out.
    st.ullTime = 0x100000000ull + 70000; // only the low 32 bits count
    st.ucIdle = 77;
    st.ucGnssSys = 2;
    st.ucTimeStatus = 180;
    st.usWeek = 2345;
    st.uiMs = 123456789;
    st.uiRxStatus = 0x00400020;
    st.ucReserved = 3;
    st.ucLeapSec = 18;
    char out[256];
    // 70000 + 65536 + 5 ms later: the latency keeps 16 bits.
    int n = StatusLogHeaderAt(out, sizeof(out), &st, "OBSVMA", 70000u + 65536u + 5u);
    const std::string expect = "#OBSVMA,77,BD2,FINESTEERING,2345,123456789,400020,3,18,5;";
    EXPECT_EQ(std::string(out), expect);
    EXPECT_EQ(n, static_cast<int>(expect.size()));
    // A system code without text prints an empty field.
    st.ucGnssSys = 200;
    ASSERT_GT(StatusLogHeaderAt(out, sizeof(out), &st, "VERSIONA", 70005), 0);
    EXPECT_NE(strstr(out, "#VERSIONA,77,,FINESTEERING,"), nullptr) << out;
}

// One table for XOR and CRC closings. A case gives the text, the index where coverage starts and
// the closing expected behind the text, which itself stays unchanged, trailing comma included.
TEST(LogForms, ClosingsTable) {
    struct Case {
        const char* text;
        // Index of the first covered character; 1 leaves out the leading '$' or '#'.
        int from;
        int check;
        const char* tail;
    } cases[] = {
        // Published NMEA examples.
        {"$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,", 1, LogCheck_Xor, "*76\r\n"},
        {"$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A", 1, LogCheck_Xor, "*43\r\n"},
        {"$GPGLL,4916.45,N,12311.12,W,225444,A,", 1, LogCheck_Xor, "*1D\r\n"},
        // CRC-32 check string: "#" then "123456789".
        {"#123456789", 1, LogCheck_Crc32, "*2dfd2d88\r\n"},
        {"#123456789", 1, LogCheck_Crc32Upper, "*2DFD2D88\r\n"},
    };
    for (const Case& c : cases) {
        char buf[256];
        strcpy(buf, c.text);
        int len = static_cast<int>(strlen(buf));
        int n = AppendLogCheck(buf, len, sizeof(buf), c.from, c.check);
        EXPECT_EQ(std::string(buf + len), c.tail) << c.text;
        // The result is the new total length, not the number of characters added.
        EXPECT_EQ(n, len + static_cast<int>(strlen(c.tail))) << c.text;
    }
    // Coverage from the '$' itself ("$CONFIG" lines): XOR includes '$' (0x24).
    char line[64] = "$GPGLL,4916.45,N,12311.12,W,225444,A,";
    int len = static_cast<int>(strlen(line));
    // Moving the start from 1 to 0 folds one more character into the XOR, so the two closings of
    // this sentence differ by exactly that character.
    ASSERT_GT(AppendLogCheck(line, len, sizeof(line), 0, LogCheck_Xor), 0);
    EXPECT_STREQ(line + len, "*39\r\n"); // 0x1D ^ 0x24
    // CloseNmeaSentence is the '$'-led form; a text without '$' is refused.
    char s[64] = "$GPGLL,4916.45,N,12311.12,W,225444,A,";
    EXPECT_GT(CloseNmeaSentence(s, static_cast<int>(strlen(s)), sizeof(s)), 0);
    EXPECT_STREQ(s + strlen("$GPGLL,4916.45,N,12311.12,W,225444,A,"), "*1D\r\n");
    char t[16] = "GPGLL";
    // The refusal is a result of 0, which cannot be mistaken for a length.
    EXPECT_EQ(CloseNmeaSentence(t, 5, sizeof(t)), 0);
}

TEST(LogForms, BinaryFormByteForByte) {
    OEM4_BINARY_HEADER tmpl = EpochHeader();
    OEM4_BINARY_HEADER h;
    // h has no initial values, so every header byte compared below has to come from this call. It
    // takes the epoch fields from the template and the identifier 42, type 0, address 0x80 and
    // body length 4 from the arguments.
    FillBinaryLogHeaderAt(&h, &tmpl, 42, 0, 0x80, 4, LogFill_SetLatency, 5123);
    const uint8_t body[4] = {1, 2, 3, 4};
    char out[64];
    int n = PackBinaryLog(out, sizeof(out), &h, body, 4);
    // 28 header bytes, 4 body bytes and a 4-byte CRC, multi-byte fields low byte first: 0x0929 is
    // week 2345, 0x1388 the stamp 5000, and 0x7B the latency 5123 - 5000 = 123.
    const uint8_t expect[] = {0xAA, 0x44, 0x12, 0x1C, 0x2A, 0x00, 0x00, 0x80, 0x04, 0x00, 0x07, 0x00,
                              0x5A, 0xA0, 0x29, 0x09, 0x15, 0xCD, 0x5B, 0x07, 0x88, 0x13, 0x00, 0x00,
                              0x7B, 0x00, 0x12, 0x00, 0x01, 0x02, 0x03, 0x04, 0x97, 0x84, 0x74, 0xA3};
    ASSERT_EQ(n, static_cast<int>(sizeof(expect)));
    EXPECT_EQ(0, memcmp(out, expect, sizeof(expect)));
    // Template fill without latency keeps bytes 24-27.
    tmpl.usReserved = 0xBEEF;
    // The clock value is passed but must stay unused: a computed latency would replace 0xBEEF with
    // 123.
    FillBinaryLogHeaderAt(&h, &tmpl, 43, 1, 5, 0, LogFill_KeepLatency, 5123);
    EXPECT_EQ(h.usReserved, 0xBEEF);
    EXPECT_EQ(h.ucMsgType, 1);
    EXPECT_EQ(h.usMsgId, 43);
}

TEST(LogForms, WriteBinaryLogSetsAddressBeforeCrc) {
    struct {
        OEM4_BINARY_HEADER h;
        uint8_t body[6];
    } image;
    // The image holds address 0, while the port has 0x80. The writer must take the port's.
    image.h = EpochHeader();
    image.h.usMsgId = 140;
    image.h.usMsgLen = 6;
    image.h.ucPortAddr = 0;
    memcpy(image.body, "\x10\x20\x30\x40\x50\x60", 6);
    StLogOutPort_t port = Port("ICOM1", 0x80);
    char out[128];
    int outLen = 999; // SET, not added to
    // The image size passed is an upper bound, which may include padding behind the body. The
    // output length follows usMsgLen instead: 28 + 6 + 4 = 38.
    ASSERT_EQ(WriteBinaryLog(&image, sizeof(image), &port, out, &outLen), 0);
    ASSERT_EQ(outLen, 28 + 6 + 4);
    EXPECT_EQ(static_cast<uint8_t>(out[7]), 0x80);
    // The oracle runs over the 34 output bytes with the new address in place, so a CRC computed
    // before the address was written would not match.
    EXPECT_EQ(Le32(out + 34), RefCrc32(out, 34));
    EXPECT_EQ(0, memcmp(out, "\xAA\x44\x12\x1C", 4));
}

TEST(LogForms, WriteBinaryLogRefusals) {
    struct {
        OEM4_BINARY_HEADER h;
        uint8_t body[8];
    } image;
    image.h = EpochHeader();
    image.h.usMsgLen = 8;
    StLogOutPort_t port = Port("COM1", 0x20);
    char out[128];
    // Filler that shows, after all the refusals, that not a single output byte was touched.
    memset(out, 0x5C, sizeof(out));
    int outLen = 0;
    EXPECT_EQ(WriteBinaryLog(nullptr, sizeof(image), &port, out, &outLen), 2);
    EXPECT_EQ(WriteBinaryLog(&image, sizeof(image), &port, nullptr, &outLen), 2);
    EXPECT_EQ(WriteBinaryLog(&image, sizeof(image), nullptr, out, &outLen), 2);
    // As an int this length is negative, so it must be caught before it is compared as a size.
    EXPECT_EQ(WriteBinaryLog(&image, static_cast<int>(0x80000000u), &port, out, &outLen), 2);
    // A body length beyond the image is not read.
    image.h.usMsgLen = 200;
    // The header claims 28 + 200 = 228 bytes, far more than the image passed, and copying by the
    // claim would read past it.
    EXPECT_EQ(WriteBinaryLog(&image, sizeof(image), &port, out, &outLen), 2);
    // Output room: exactly enough works, one byte less writes nothing.
    image.h.usMsgLen = 8;
    EXPECT_EQ(WriteBinaryLogSized(&image, sizeof(image), &port, out, 28 + 8 + 3, &outLen), 2);
    // None of the refusals so far may have moved the count from its initial 0.
    EXPECT_EQ(outLen, 0);
    for (unsigned char c : out) ASSERT_EQ(c, 0x5C);
    EXPECT_EQ(WriteBinaryLogSized(&image, sizeof(image), &port, out, 28 + 8 + 4, &outLen), 0);
    EXPECT_EQ(outLen, 40);
}

TEST(LogForms, ShortBinaryForm) {
    StVmrZolHeader_t st;
    memset(&st, 0, sizeof(st));
    // This time does not show up in the packed bytes: behind the status and the two single-byte
    // fields, offsets 22 and 23 come out as zero.
    st.ullTime = 5000;
    st.aucSync[0] = 0xAA;
    st.aucSync[1] = 0x44;
    st.aucSync[2] = 0xB5;
    st.ucIdle = 77;
    st.ucGnssSys = 1;
    st.ucTimeStatus = 180;
    st.usWeek = 2345;
    st.uiMs = 123456789;
    st.uiRxStatus = 0x00400020;
    st.ucReserved = 3;
    st.ucLeapSec = 18;
    const uint8_t body[2] = {0x55, 0x66};
    char out[64];
    int n = PackShortBinaryLog(out, sizeof(out), &st, 37, body, 2);
    // A 24-byte header, 2 body bytes and a 4-byte CRC. The identifier 37 (0x25) is at offset 4 and
    // the body length at offset 6, both filled in from the arguments.
    const uint8_t expect[] = {0xAA, 0x44, 0xB5, 0x4D, 0x25, 0x00, 0x02, 0x00, 0x01, 0xB4,
                              0x29, 0x09, 0x15, 0xCD, 0x5B, 0x07, 0x20, 0x00, 0x40, 0x00,
                              0x03, 0x12, 0x00, 0x00, 0x55, 0x66, 0x2E, 0xA6, 0x33, 0x88};
    ASSERT_EQ(n, static_cast<int>(sizeof(expect)));
    EXPECT_EQ(0, memcmp(out, expect, sizeof(expect)));
    // A 308-byte version body gives 336 bytes in all.
    std::vector<char> big(400);
    std::vector<uint8_t> version(308, 0x31);
    // 24 + 308 + 4 = 336. The binary packers add no NUL, so a room of 336 would do, and the 335 in
    // the next call is one short.
    EXPECT_EQ(PackShortBinaryLog(big.data(), static_cast<int>(big.size()), &st, 37, version.data(), 308), 336);
    EXPECT_EQ(PackShortBinaryLog(big.data(), 335, &st, 37, version.data(), 308), 0);
}

TEST(LogForms, InitBinaryLogHeaderKeepsIdentifierAndStamp) {
    OEM4_BINARY_HEADER h;
    // A nonzero filler, so the zeros expected below must have been written and the kept fields can
    // be told from cleared ones.
    memset(&h, 0xEE, sizeof(h));
    h.usMsgId = 43;
    h.uiTimeStamp = 123456;
    h.usReserved = 0x1111;
    h.usRxSwVersion = 0x2222;
    ASSERT_EQ(InitBinaryLogHeader(&h), 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(0, memcmp(p, "\xAA\x44\x12\x1C", 4));
    EXPECT_EQ(h.usMsgId, 43);
    // Type, port address, body length and sequence are cleared.
    for (int i = 6; i <= 11; ++i) EXPECT_EQ(p[i], 0) << i;
    // Week and milliseconds are cleared; the two bytes between the ranges get the defaults 90 and
    // 20 checked below.
    for (int i = 14; i <= 19; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(h.ucIdleTime, 90);
    EXPECT_EQ(h.ucTimeStatus, 20);
    EXPECT_EQ(h.uiTimeStamp, 123456u);
    EXPECT_EQ(h.usReserved, 0x1111);
    EXPECT_EQ(h.usRxSwVersion, 0x2222);
    EXPECT_EQ(InitBinaryLogHeader(nullptr), 2);
}

TEST(LogForms, Frames) {
    const uint8_t payload[8] = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xF0, 0x10, 0x20};
    char out[32];
    int n = CompactFrame("PRU", payload, 8, out, sizeof(out));
    // The sum covers the payload alone: the start byte, the tag and the end byte do not count. The
    // length is 1 + 3 + 8 + 1 + 1 = 14.
    const uint8_t expect[] = {0xFE, 'P', 'R', 'U', 0x01, 0x02, 0x03, 0x04, 0xF0, 0xF0, 0x10, 0x20, 0x1A, 0xFF}; // 538 mod 256
    ASSERT_EQ(n, 14);
    EXPECT_EQ(0, memcmp(out, expect, sizeof(expect)));
    EXPECT_EQ(CompactFrame("PRU", payload, 8, out, 13), 0);
    // The tag takes exactly three places in the frame, so a two-letter one is refused.
    EXPECT_EQ(CompactFrame("PR", payload, 8, out, sizeof(out)), 0);

    // Same payload sum, but a seven-letter lead and no end byte: 7 + 8 + 1 = 16.
    n = NewstarFrame(payload, 8, out, sizeof(out));
    ASSERT_EQ(n, 16);
    EXPECT_EQ(0, memcmp(out, "Newstar", 7));
    EXPECT_EQ(0, memcmp(out + 7, payload, 8));
    EXPECT_EQ(static_cast<uint8_t>(out[15]), 0x1A);
    EXPECT_EQ(NewstarFrame(payload, 8, out, 15), 0);
}

TEST(LogForms, TextWritersRefuseTooSmallRoom) {
    OEM4_BINARY_HEADER h = EpochHeader();
    char big[512];
    // Both lengths are measured with ample room first, so the limits below follow the real text
    // and need no fixed numbers.
    const int full = FormatAsciiLogAt(big, sizeof(big), &h, "#BESTPOS", "COM1", kBody, sizeof(kBody) - 1, false,
                                      0, 5123);
    ASSERT_GT(full, 0);
    const int headerLen = AsciiLogHeaderAt(big, sizeof(big), &h, "#BESTPOS", "COM1", 0, 5123);
    // Text and NUL need len + 1 bytes: len + 1 works, len writes nothing past the end.
    struct {
        int room;
        bool fits;
        // A plain function pointer, so the lambdas may not capture anything; the header comes in
        // as a parameter, and kBody is reachable at namespace scope.
        int (*write)(char*, int, const OEM4_BINARY_HEADER*);
        int len;
    } cases[] = {
        {full + 1, true,
         [](char* o, int r, const OEM4_BINARY_HEADER* hh) {
             return FormatAsciiLogAt(o, r, hh, "#BESTPOS", "COM1", kBody, sizeof(kBody) - 1, false, 0, 5123);
         },
         full},
        {full, false,
         [](char* o, int r, const OEM4_BINARY_HEADER* hh) {
             return FormatAsciiLogAt(o, r, hh, "#BESTPOS", "COM1", kBody, sizeof(kBody) - 1, false, 0, 5123);
         },
         full},
        {headerLen + 1, true,
         [](char* o, int r, const OEM4_BINARY_HEADER* hh) {
             return AsciiLogHeaderAt(o, r, hh, "#BESTPOS", "COM1", 0, 5123);
         },
         headerLen},
        {headerLen, false,
         [](char* o, int r, const OEM4_BINARY_HEADER* hh) {
             return AsciiLogHeaderAt(o, r, hh, "#BESTPOS", "COM1", 0, 5123);
         },
         headerLen},
        {10, false,
         [](char* o, int r, const OEM4_BINARY_HEADER* hh) {
             return AbbrevLogHeaderAt(o, r, hh, "SATVIS", "COM1", 0, 5123);
         },
         0},
    };
    for (const auto& c : cases) {
        // Sixteen filler bytes behind the stated room reveal a write past its end. Bytes inside
        // the room are not checked, so a refused call may leave partial text there.
        std::vector<char> buf(static_cast<size_t>(c.room) + 16, '\x5C');
        int n = c.write(buf.data(), c.room, &h);
        if (c.fits) {
            EXPECT_EQ(n, c.len) << c.room;
        } else {
            EXPECT_EQ(n, 0) << c.room;
        }
        for (size_t i = static_cast<size_t>(c.room); i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5C') << c.room;
    }
    // A closing that does not fit leaves the text as it was.
    char s[12] = "#123456789";
    // The closing needs 10 + 11 characters and a NUL, 22 bytes in all, against a stated room of
    // 20.
    EXPECT_EQ(AppendLogCheck(s, 10, 20, 1, LogCheck_Crc32), 0);
    EXPECT_STREQ(s, "#123456789");
}

TEST(LogForms, LogTextBuilderStopsAtItsEnd) {
    char buf[16];
    memset(buf, 0x5C, sizeof(buf));
    // The builder is told of 12 of the 16 bytes; the last four serve as guards.
    CLogText t(buf, 12);
    EXPECT_TRUE(t.Printf("%d,%s,", 42, "AB"));
    EXPECT_TRUE(t.Append("xyz", 3));
    EXPECT_STREQ(buf, "42,AB,xyz");
    // Nine characters are in place, and seven more with a NUL would need 17 bytes. The failed call
    // must also restore the end of the text, as the unchanged string below shows.
    EXPECT_FALSE(t.Printf("%s", "toolong"));
    EXPECT_FALSE(t.Ok());
    // One more character would fit, 9 + 1 + 1 = 11 of 12 bytes, but after a failure the builder
    // takes nothing, so a text cannot go on with a gap in it.
    EXPECT_FALSE(t.Append("1", 1)) << "sticky";
    EXPECT_STREQ(buf, "42,AB,xyz");
    for (int i = 12; i < 16; ++i) EXPECT_EQ(buf[i], '\x5C');
    // A new builder starts at the beginning of the buffer and ignores the text already there.
    CLogText u(buf, sizeof(buf));
    u.Printf("1,2,");
    u.TrimComma();
    EXPECT_STREQ(buf, "1,2");
    EXPECT_EQ(u.Length(), 3);
}

namespace {
// A minimal formatter whose output shows which record and port name reached it. It sets the count
// and does not add to it.
int EchoFormatter(const void* record, const char* port, char* out, int* outLen) {
    *outLen = sprintf(out, "%s:%d", port, *static_cast<const int*>(record));
    return 0;
}
} // namespace

TEST(LogForms, HandlerArgumentChecks) {
    const int record = 5;
    StLogOutPort_t port = Port("COM1", 0x20);
    char out[64];
    int outLen = 0;
    struct {
        const void* data;
        int length;
        const StLogOutPort_t* port;
        char* out;
        int* outLen;
        int expect;
    } cases[] = {
        {&record, 4, &port, out, &outLen, 0},
        {nullptr, 4, &port, out, &outLen, 2},
        {&record, static_cast<int>(0x80000000u), &port, out, &outLen, 2},
        {&record, -1, &port, out, &outLen, 2},
        {&record, 4, nullptr, out, &outLen, 2},
        {&record, 4, &port, nullptr, &outLen, 2},
        {&record, 4, &port, out, nullptr, 2},
    };
    // Each refusal case spoils a single argument of the valid first one, so a wrong result points
    // to one missing check.
    for (const auto& c : cases)
        EXPECT_EQ(CheckLogHandlerArgs(c.data, c.length, c.port, c.out, c.outLen), c.expect);

    EXPECT_EQ(FormatLogChecked(EchoFormatter, &record, 4, "COM2", out, &outLen), 0);
    EXPECT_STREQ(out, "COM2:5");
    EXPECT_EQ(outLen, 6);
    // Cleared so that the final check proves the refused calls did not reach the formatter, which
    // would have stored 6.
    outLen = 0;
    EXPECT_EQ(FormatLogChecked(EchoFormatter, nullptr, 4, "COM2", out, &outLen), 2);
    EXPECT_EQ(FormatLogChecked(EchoFormatter, &record, static_cast<int>(0x80000000u), "COM2", out, &outLen), 2);
    EXPECT_EQ(FormatLogChecked(EchoFormatter, &record, 4, "COM2", nullptr, &outLen), 2);
    EXPECT_EQ(outLen, 0);
}

TEST(LogForms, BinaryHandlerStepAppendsPerPort) {
    const OEM4_BINARY_HEADER epoch = EpochHeader();
    const uint8_t body[5] = {9, 8, 7, 6, 5};
    StLogOutPort_t com1 = Port("COM1", 0x20), icom = Port("ICOM1", 0x80);
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int outLen = 0;
    // Handlers append at outLen and advance it, so one buffer collects the messages for several
    // ports. Each is 28 + 5 + 4 = 37 bytes.
    ASSERT_EQ(AppendBinaryLogAt(out.data(), &outLen, &com1, &epoch, 42, 0, body, 5, LogFill_SetLatency, 5300), 0);
    ASSERT_EQ(outLen, 37);
    ASSERT_EQ(AppendBinaryLogAt(out.data(), &outLen, &icom, &epoch, 42, 0, body, 5, LogFill_SetLatency, 5300), 0);
    ASSERT_EQ(outLen, 74);
    for (int at : {0, 37}) {
        const char* m = out.data() + at;
        EXPECT_EQ(0, memcmp(m, "\xAA\x44\x12\x1C", 4));
        // Each CRC starts at its own message and not at the buffer start, which is why the offset
        // is added before the check.
        EXPECT_EQ(Le32(m + 33), RefCrc32(m, 33)) << at;
        // 5300 - 5000 = 300 = 0x012C, so the low byte is 0x2C = 44 and the high byte 1.
        EXPECT_EQ(static_cast<uint8_t>(m[24]), 44) << "latency 300 ms in 16 bits, low byte";
        EXPECT_EQ(static_cast<uint8_t>(m[25]), 1);
    }
    EXPECT_EQ(static_cast<uint8_t>(out[7]), 0x20);
    EXPECT_EQ(static_cast<uint8_t>(out[37 + 7]), 0x80);

    // The same bytes through the record converter and the image packer.
    char image[64];
    // The image is header and body without CRC, 28 + 5 = 33 bytes, and names no port.
    // WriteBinaryLog adds the address and the CRC afterwards, so the result must equal the second
    // message above, the one for the same port.
    ASSERT_EQ(BuildBinaryLogImageAt(image, sizeof(image), &epoch, 42, 0, body, 5, 5300), 33);
    char packed[64];
    int packedLen = 0;
    ASSERT_EQ(WriteBinaryLog(image, 33, &icom, packed, &packedLen), 0);
    ASSERT_EQ(packedLen, 37);
    EXPECT_EQ(0, memcmp(packed, out.data() + 37, 37));
    EXPECT_EQ(BuildBinaryLogImageAt(image, 32, &epoch, 42, 0, body, 5, 5300), 0);
}

TEST(LogForms, BinaryHandlerStepStaysInsideTheSendBuffer) {
    const OEM4_BINARY_HEADER epoch = EpochHeader();
    StLogOutPort_t port = Port("COM1", 1);
    // The largest body a 16-bit length allows does not fit behind the
    // message header of the 64 KB send buffer.
    std::vector<uint8_t> body(0xFFFF, 0x42);
    // 64 filler bytes behind the room catch an overrun.
    std::vector<char> out(ZOL_LOG_OUT_ROOM + 64, '\x5C');
    int outLen = 0;
    EXPECT_EQ(AppendBinaryLogAt(out.data(), &outLen, &port, &epoch, 1, 0, body.data(), 0xFFFF, 0, 1), 2);
    EXPECT_EQ(outLen, 0);
    // Exactly filling the room works; one more body byte is refused.
    const int fit = ZOL_LOG_OUT_ROOM - 28 - 4;
    EXPECT_EQ(AppendBinaryLogAt(out.data(), &outLen, &port, &epoch, 1, 0, body.data(), fit, 0, 1), 0);
    EXPECT_EQ(outLen, ZOL_LOG_OUT_ROOM);
    // With 10 bytes already used, the body that just fitted is too long: the limit counts from the
    // current position, and the refusal leaves the count at 10.
    outLen = 10;
    EXPECT_EQ(AppendBinaryLogAt(out.data(), &outLen, &port, &epoch, 1, 0, body.data(), fit, 0, 1), 2);
    EXPECT_EQ(outLen, 10);
    for (size_t i = ZOL_LOG_OUT_ROOM; i < out.size(); ++i) ASSERT_EQ(out[i], '\x5C');
    int bad = 0;
    EXPECT_EQ(AppendBinaryLogAt(out.data(), &bad, nullptr, &epoch, 1, 0, body.data(), 4, 0, 1), 2);
    EXPECT_EQ(AppendBinaryLogAt(out.data(), &bad, &port, &epoch, 1, 0, body.data(), -1, 0, 1), 2);
}

TEST(LogForms, AsciiHandlerStepUsesThePortName) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.usSequence = 0;
    h.ucTimeStatus = 180;
    StLogOutPort_t com2 = Port("COM2", 0x40);
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int outLen = 0;
    // The line and its check value match the COM2 case further up, so going through the handler
    // step changes nothing in the text.
    ASSERT_EQ(AppendAsciiLogAt(out.data(), &outLen, &com2, &h, "#BESTPOS", kBody, sizeof(kBody) - 1, false, 0, 5123),
              0);
    const std::string expect = std::string("#BESTPOSA,COM2,0,90.0,FINESTEERING,2345,123456.789,5000,123,18;") +
                               kBody + "*15943968\r\n";
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(outLen)), expect);

    // A port name that fills all 32 characters is printed whole and no further.
    StLogOutPort_t full;
    memset(&full, 0, sizeof(full));
    memset(full.szPortName, 'P', sizeof(full.szPortName));
    // Nonzero, so the byte cannot end the unterminated name by chance if the copy runs on into it.
    full.ucPortAddr = 0x7A;
    outLen = 0;
    ASSERT_EQ(AppendAsciiLogAt(out.data(), &outLen, &full, &h, "#TIME", "1", 1, false, 0, 5123), 0);
    // 40 = 7 for "#TIMEA," + 32 for the name + 1 for the comma that must follow it.
    EXPECT_EQ(std::string(out.data(), 40), "#TIMEA," + std::string(32, 'P') + ",");
}

TEST(LogForms, AbbreviatedHandlerStep) {
    OEM4_BINARY_HEADER h = EpochHeader();
    h.ucTimeStatus = 180;
    StLogOutPort_t port = Port("COM1", 0x20);
    const char lines[] = "<\tTRUE TRUE 1\r\n<\t\t3 0 0 45.0 120.0\r\n";
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int outLen = 0;
    // The lines follow the header unchanged, with no check value behind them and their own line
    // ends kept.
    ASSERT_EQ(AppendAbbrevLogAt(out.data(), &outLen, &port, &h, "SATVIS", lines, sizeof(lines) - 1, 0, 5010), 0);
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(outLen)),
              std::string("<SATVIS COM1 7 90.000000 FINESTEERING 2345 123456.789000 5000 10 18\r\n") + lines);
    EXPECT_EQ(AppendAbbrevLogAt(out.data(), &outLen, nullptr, &h, "SATVIS", lines, 3, 0, 5010), 2);
}

TEST(LogForms, StatusHandlerStepClosings) {
    StVmrZolHeader_t st;
    memset(&st, 0, sizeof(st));
    st.ullTime = 70000;
    st.ucIdle = 77;
    st.ucGnssSys = 2;
    st.ucTimeStatus = 180;
    st.usWeek = 2345;
    st.uiMs = 123456789;
    st.uiRxStatus = 0x00400020;
    st.ucReserved = 3;
    st.ucLeapSec = 18;
    const std::string text = "#LISTLOG,77,BD2,FINESTEERING,2345,123456789,400020,3,18,5;COM1,BESTPOSA";
    const char* body = "COM1,BESTPOSA";
    struct {
        int check;
        // Counted from the start of the whole message, header included, not from the body.
        int from;
        const char* tail;
    } cases[] = {
        {LogCheck_Xor, 1, "*1D\r\n"},        // XOR after the '#'
        {LogCheck_Xor, 0, "*3E\r\n"},        // XOR with the '#' included
        {LogCheck_Crc32, 1, "*8c5b5d4b\r\n"}, // CRC-32 after the '#'
    };
    for (const auto& c : cases) {
        std::vector<char> out(ZOL_LOG_OUT_ROOM);
        int outLen = 0;
        // The clock 70005 gives the latency 5 in the header. The two XOR closings differ by the
        // '#' alone: 0x1D ^ 0x23 = 0x3E.
        ASSERT_EQ(AppendStatusLogAt(out.data(), &outLen, &st, "LISTLOG", body, 13, c.check, c.from, 70005), 0);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(outLen)), text + c.tail);
    }
}

TEST(LogForms, ShortBinaryAndSentenceHandlerSteps) {
    StVmrZolHeader_t st;
    memset(&st, 0, sizeof(st));
    st.usWeek = 2345;
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int outLen = 0;
    std::vector<uint8_t> version(308, 0x31);
    // Neither step in this test takes a port, so the bytes are the same for whichever port they go
    // to.
    ASSERT_EQ(AppendShortBinaryLog(out.data(), &outLen, &st, 37, version.data(), 308), 0);
    EXPECT_EQ(outLen, 336);
    // The CRC is behind the 24 header and 308 body bytes, at offset 332.
    EXPECT_EQ(Le32(out.data() + 332), RefCrc32(out.data(), 332));

    const char gll[] = "$GPGLL,4916.45,N,12311.12,W,225444,A,";
    const int len = static_cast<int>(sizeof(gll) - 1);
    ASSERT_EQ(AppendNmeaSentence(out.data(), &outLen, gll, len), 0);
    // The sentence is placed behind the 336 binary bytes, and its check starts afresh at its own
    // '$'.
    EXPECT_EQ(std::string(out.data() + 336, static_cast<size_t>(outLen - 336)), std::string(gll) + "*1D\r\n");
    // Refusals leave the count alone.
    int before = outLen;
    EXPECT_EQ(AppendNmeaSentence(out.data(), &outLen, "GPGLL,1", 7), 2);
    EXPECT_EQ(outLen, before);
    outLen = ZOL_LOG_OUT_ROOM - len - 5; // one byte short of the closing and its NUL
    before = outLen;
    EXPECT_EQ(AppendNmeaSentence(out.data(), &outLen, gll, len), 2);
    EXPECT_EQ(outLen, before);
    outLen = ZOL_LOG_OUT_ROOM - len - 6;
    // The sentence has 37 characters and needs 5 for the closing and 1 for the NUL. With 43 bytes
    // left it fits; the 42 left before were refused. The NUL takes room although a text message's
    // count leaves it out.
    EXPECT_EQ(AppendNmeaSentence(out.data(), &outLen, gll, len), 0);
}
