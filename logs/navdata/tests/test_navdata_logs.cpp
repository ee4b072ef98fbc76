// Navigation-data log handlers: binary and ASCII forms of the ephemeris,
// raw ephemeris, almanac, time-offset and ionosphere/UTC logs, checked on
// records built from the recorded static_1m_2024 navigation file and on small
// fixtures that show each rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logs/navdata/NavDataLogs.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/iono/IonoModels.h"
#include "common/util/zol_util.h"

namespace {

// The GPSEPHEMA test expects 1000000 and then 250 near the end of its text header. The 250 equals
// this time less the uiTimeStamp of 1000000 set in EpochHeader, so changing either constant also
// changes that expected string.
constexpr uint32_t kNowMs = 1000250;

// A plain function, so its address fits pfnNowMs. A fixed time keeps the clock-dependent header
// fields the same on each run.
uint32_t PinnedNow() { return kNowMs; }

std::string NavPath()
{
    // The environment variable wins over the directory compiled in. The quoted name is the
    // variable, the bare ZOL_DATA_DIR is a macro that the build must define as a string literal.
    const char* dir = getenv("ZOL_DATA_DIR");
    return std::string(dir != nullptr ? dir : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.nav";
}

// The recorded navigation file, read once.
const rinexnav::File& NavFile()
{
    static rinexnav::File f;
    static bool read = false;
    // The flag is set before the read, so a missing file is tried once and leaves the records as
    // Read left them. Tests that need the file therefore assert that it is not empty before they
    // go on.
    if (!read) {
        read = true;
        rinexnav::Read(NavPath(), f);
    }
    return f;
}

// The first match in file order wins, so a satellite with several records yields its earliest
// entry in the list. The pointer refers into the static file object and stays valid because its
// record list is not changed after the read.
const rinexnav::Record* FindRecord(char sys, int prn)
{
    for (const auto& r : NavFile().records)
        if (r.cSys == sys && r.iPrn == prn) return &r;
    return nullptr;
}

// Message identifier, port address and body length stay zero here, so the values that ExpectBinary
// finds in those places must have been put there by the handler. The remaining values reappear in
// the text header: 160 as FINE, 90 as 90.0 and 122400000 ms as 122400.000.
OEM4_BINARY_HEADER EpochHeader()
{
    OEM4_BINARY_HEADER h = {};
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.usSequence = 3;
    h.ucIdleTime = 90;
    h.ucTimeStatus = 160;
    h.usWeek = 2320;
    h.uiMs = 122400000;
    h.uiTimeStamp = 1000000;
    return h;
}

// Lays the header and the raw bytes of the body one after the other, as the handlers receive them.
// It also takes plain byte arrays, since sizeof of an array reference gives the whole array. Body
// must be trivially copyable because it is copied with memcpy.
template <typename Body>
std::vector<uint8_t> Image(const Body& body, size_t bodyLen = sizeof(Body))
{
    std::vector<uint8_t> v(28 + bodyLen, 0);
    OEM4_BINARY_HEADER h = EpochHeader();
    memcpy(v.data(), &h, 28);
    // Copies the smaller of the two sizes: a longer bodyLen leaves zero padding after the body, a
    // shorter one cuts it off, and neither reads beyond the object.
    memcpy(v.data() + 28, &body, bodyLen < sizeof(Body) ? bodyLen : sizeof(Body));
    return v;
}

// The arguments are image, image length, port, output buffer, output length and type entry. In the
// tests a result of 0 means a log was written, 1 that there is nothing to send and 2 that the
// input was refused.
typedef int (*Handler)(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*);

// Holds what the handlers reach through the global log sources. Tests change offsets_ and tmpl_
// after SetUp without registering them again, which works because the sources carry pointers to
// these members and the handlers see the current values.
class NavLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index is the satellite system: 0 GPS, 1 GLONASS, 2 BeiDou, 3 Galileo, as the cases
        // of the numbering test show. GLONASS starts at 37, the offset at which a stored 45 is
        // printed as 45.
        offsets_[0] = 0;
        offsets_[1] = 37;
        offsets_[2] = 0;
        offsets_[3] = 0;
        status_ = {};
        status_.ucTimeStatus = 160;
        status_.usWeek = 2320;
        status_.uiMs = 122400000;
        status_.ullTime = kNowMs - 5;
        tmpl_ = EpochHeader();
        // This struct is gone when SetUp returns, so the tests depend on the setter keeping its
        // contents rather than its address. What it points to are fixture members, which live
        // until the test ends. Parameter records stay null here, and tests that need them add them
        // later.
        StNavLogSources_t s = {};
        s.piPrnOffset = offsets_;
        s.pstStatus = &status_;
        s.pstTemplate = &tmpl_;
        s.pfnNowMs = PinnedNow;
        NavLogs_SetSources(&s);
        memset(&port_, 0, sizeof(port_));
        strcpy(port_.szPortName, "COM1");
        port_.ucPortAddr = 0x20;
        port_.ucActive = 1;
        // The handlers are given no buffer size, so the buffer has to be larger than any log under
        // test. The largest binary form here, an almanac of 32 entries, takes 3620 bytes.
        out_.assign(65536, 0);
    }
    // Clears the global sources before the fixture is destroyed. Without this they would keep
    // pointers to members of a dead object and carry over into the next test.
    void TearDown() override { NavLogs_SetSources(nullptr); }

    // The length is zeroed before the call, so a test that expects 0 after a refusal shows that
    // the handler did not report any output.
    int Run(Handler h, const std::vector<uint8_t>& image, int* len)
    {
        *len = 0;
        return h(image.data(), static_cast<int>(image.size()), &port_, out_.data(), len, nullptr);
    }
    std::string Text(Handler h, const std::vector<uint8_t>& image)
    {
        int len = 0;
        // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
        // value. If the handler fails, the text is built from whatever length it left.
        EXPECT_EQ(0, Run(h, image, &len));
        return std::string(out_.data(), static_cast<size_t>(len));
    }

    int offsets_[4];
    StVmrZolHeader_t status_;
    OEM4_BINARY_HEADER tmpl_;
    StLogOutPort_t port_;
    std::vector<char> out_;
};

// Body fields of an ASCII log (between ';' and '*').
std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> v;
    // The first semicolon ends the header and the last asterisk starts the CRC. If either is
    // missing, or they are in the wrong order, the result is an empty vector.
    size_t a = text.find(';');
    size_t b = text.rfind('*');
    if (a == std::string::npos || b == std::string::npos || b < a) return v;
    std::string body = text.substr(a + 1, b - a - 1);
    size_t p = 0;
    // Empty fields are kept: "1,2," gives three fields with the last one empty, and an empty body
    // gives one empty field. The field counts for logs with doubled or trailing commas rely on
    // this.
    while (true) {
        size_t q = body.find(',', p);
        v.push_back(body.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return v;
}

// The closing CRC equals CRC-32 of everything between the leading '#' and
// the '*', and the character before the '*' is not a comma.
void ExpectAsciiClosing(const std::string& text, bool upper = false)
{
    // Twelve characters are the '#', the '*', eight hex digits and CR LF. A failed ASSERT leaves
    // this helper but not the calling test, which carries on with its own checks.
    ASSERT_GE(text.size(), 12u);
    ASSERT_EQ('#', text[0]);
    size_t star = text.rfind('*');
    ASSERT_NE(std::string::npos, star);
    EXPECT_NE(',', text[star - 1]);
    char want[16];
    // Eight digits with leading zeros, in lower case except for GLORAWEPHEMA, whose CRC is in
    // capitals. The length star - 1 leaves out the '#': with the asterisk at index 5, characters 1
    // to 4 are summed.
    snprintf(want, sizeof(want), upper ? "*%08X\r\n" : "*%08x\r\n",
             CalculateCRC32(text.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(want, text.substr(star));
}

// Copies the bytes instead of casting the pointer, since body offsets need not be aligned. The
// value is read in the byte order of the host, the same order in which the fixtures were filled.
uint32_t U32At(const char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t U16At(const char* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A binary message: sync, header length, identifier, port address, body
// length and the CRC over everything before it.
void ExpectBinary(const std::vector<char>& out, int len, uint16_t id, uint16_t bodyLen, uint8_t addr)
{
    // 28 header bytes, the body and 4 CRC bytes. GPSEPHEMB with 224 body bytes thus comes to 256.
    // The length is checked first and fatally because the CRC position below is computed from it.
    ASSERT_EQ(28 + bodyLen + 4, len);
    EXPECT_EQ(0xAA, static_cast<uint8_t>(out[0]));
    EXPECT_EQ(0x44, static_cast<uint8_t>(out[1]));
    EXPECT_EQ(0x12, static_cast<uint8_t>(out[2]));
    EXPECT_EQ(0x1C, static_cast<uint8_t>(out[3]));
    EXPECT_EQ(id, U16At(&out[4]));
    EXPECT_EQ(0, out[6]);
    EXPECT_EQ(addr, static_cast<uint8_t>(out[7]));
    EXPECT_EQ(bodyLen, U16At(&out[8]));
    EXPECT_EQ(CalculateCRC32(out.data(), len - 4), U32At(&out[len - 4]));
}

StGpsEphem_t RecordedGps05()
{
    const rinexnav::Record* r = FindRecord('G', 5);
    EXPECT_NE(nullptr, r) << "G05 record missing from " << NavPath();
    // A missing record is reported above and replaced by a zeroed one, so the calling test fails
    // on its comparisons instead of following a null pointer.
    return r != nullptr ? rinexnav::ToGps(*r) : StGpsEphem_t{};
}

// ---- GPS ephemeris from the recorded file ----------------------------------------

TEST_F(NavLogTest, GpsEphemBinaryCarriesTheRecordedEphemeris)
{
    ASSERT_FALSE(NavFile().records.empty()) << "navigation file missing: " << NavPath();
    StGpsEphem_t e = RecordedGps05();
    std::vector<uint8_t> img = Image(e);
    // A copy taken before the call, so that a handler which patched the satellite number or header
    // in the caller's buffer would be caught by the last check.
    const std::vector<uint8_t> before = img;
    int len = 0;
    ASSERT_EQ(0, Run(Log_GPSEPHEMB, img, &len));
    ExpectBinary(out_, len, 7, 224, 0x20);
    // The body matches byte for byte because the GPS offset is 0 here. With an offset of 100 the
    // first four body bytes would hold 105 instead of 5.
    EXPECT_EQ(0, memcmp(out_.data() + 28, &e, 224));
    // Time fields of the epoch header go out unchanged; the caller's image is not touched.
    EXPECT_EQ(2320, U16At(&out_[14]));
    EXPECT_EQ(122400000u, U32At(&out_[16]));
    EXPECT_EQ(before, img);
}

TEST_F(NavLogTest, GpsEphemAsciiPrintsTheRecordedValuesInTheirFormats)
{
    ASSERT_FALSE(NavFile().records.empty()) << "navigation file missing: " << NavPath();
    std::string t = Text(Log_GPSEPHEMA, Image(RecordedGps05()));
    // Port name, sequence 3, idle time, time status, week, seconds of week, receiver time stamp,
    // then 250 as the distance from the time stamp to the pinned clock.
    EXPECT_EQ(0u, t.find("#GPSEPHEMA,COM1,3,90.0,FINE,2320,122400.000,1000000,250,0;")) << t;
    ExpectAsciiClosing(t);
    std::vector<std::string> f = Fields(t);
    ASSERT_EQ(32u, f.size()) << t;
    // Known answers from the G05 record of base.nav (RINEX values in the log's formats).
    EXPECT_EQ("5", f[0]);
    EXPECT_EQ("115218.0", f[1]);          // transmission time
    EXPECT_EQ("0", f[2]);                 // health
    EXPECT_EQ("72", f[3]);                // IODE
    EXPECT_EQ("2320", f[5]);              // week
    EXPECT_EQ("122400.0", f[7]);          // toe
    EXPECT_EQ("4.293035965e-09", f[9]);   // mean-motion difference
    EXPECT_EQ("5.9276429238e-03", f[11]); // eccentricity
    EXPECT_EQ("-5.291774869e-06", f[13]); // Cuc
    EXPECT_EQ("3.53625000e+02", f[15]);   // Crc
    EXPECT_EQ("-9.82187500e+01", f[16]);  // Crs
    EXPECT_EQ("-8.27534470e-09", f[22]);  // right-ascension rate
    EXPECT_EQ("72", f[23]);               // IODC
    EXPECT_EQ("-1.071020961e-08", f[25]); // TGD
    EXPECT_EQ("-1.7742300e-04", f[26]);   // af0
    EXPECT_EQ("-1.3642421e-12", f[27]);   // af1
    EXPECT_EQ("FALSE", f[29]);
}

TEST_F(NavLogTest, StatusAndShortFormsOfGpsEphem)
{
    StGpsEphem_t e = RecordedGps05();
    // A non-zero offset makes the check meaningful: with 0, a form that applied the offset and one
    // that ignored it would both give 5.
    offsets_[0] = 100;
    int len = 0;
    ASSERT_EQ(0, Run(Log_GPSEPHEMERISB, Image(e), &len));
    // The short header has 24 bytes, with the identifier at 4 and the body length at 6. The total
    // is 24 + 224 + 4 = 252, and the CRC sits at 248.
    ASSERT_EQ(252, len);
    EXPECT_EQ(14, U16At(&out_[4]));
    EXPECT_EQ(224, U16At(&out_[6]));
    EXPECT_EQ(5u, U32At(&out_[24])); // no offset in the short form
    EXPECT_EQ(CalculateCRC32(out_.data(), 248), U32At(&out_[248]));
    std::string t = Text(Log_GPSEPHEMERISA, Image(e));
    EXPECT_EQ(0u, t.find("#GPSEPHEM,")) << t;
    ExpectAsciiClosing(t);
    EXPECT_EQ("5", Fields(t)[0]);
}

// ---- satellite numbering -------------------------------------------------------------

struct PrnCase {
    const char* name;
    Handler     handler;
    // Index into offsets_.
    int         system;  // offset changed
    int         offset;
    // Satellite index as it stands in the incoming record, before the log turns it into a printed
    // number.
    uint32_t    stored;
    const char* printed;
};

// Builds a zeroed record with just its satellite index set. A width of 2 serves the GLONASS
// record, whose index has 16 bits. It copies the low half of idx, which holds the value on a
// little-endian host.
template <typename T>
std::vector<uint8_t> ImageWithIndex(uint32_t idx, size_t width)
{
    T body{};
    memcpy(&body, &idx, width);
    return Image(body);
}

// The expected numbers follow stored index less a base plus offset. The base is 0 for GPS, 160 for
// BeiDou (161 + 100 gives 101), 37 for GLONASS (45 with offset 0 gives 8) and 74 for Galileo (80 +
// 10 gives 16). The logs marked as ignoring the offset use the base alone, except GLOEPHEMA, which
// prints the stored 45 unchanged.
TEST_F(NavLogTest, PrintedSatelliteNumbersFollowEachLogsRule)
{
    const PrnCase cases[] = {
        {"GPSEPHEMA default", Log_GPSEPHEMA, 0, 0, 5, "5"},
        {"GPSEPHEMA offset 100", Log_GPSEPHEMA, 0, 100, 5, "105"},
        {"GPSEPHEMERISA ignores it", Log_GPSEPHEMERISA, 0, 100, 5, "5"},
        {"BD2EPHEMA 161", Log_BD2EPHEMA, 2, 0, 161, "1"},
        {"BD2EPHEMA offset 100", Log_BD2EPHEMA, 2, 100, 161, "101"},
        {"BDSEPHEMA ignores it", Log_BDSEPHEMA, 2, 100, 161, "1"},
        {"GLOEPHEMERISA offset 37", Log_GLOEPHEMERISA, 1, 37, 45, "45"},
        {"GLOEPHEMERISA offset 0", Log_GLOEPHEMERISA, 1, 0, 45, "8"},
        {"GLOEPHEMA ignores it", Log_GLOEPHEMA, 1, 0, 45, "45"},
        {"GALEPHEMERISA 75", Log_GALEPHEMERISA, 3, 0, 75, "1"},
        {"GALEPHEMERISA offset 10", Log_GALEPHEMERISA, 3, 10, 80, "16"},
        {"GALEPHEMA ignores it", Log_GALEPHEMA, 3, 10, 80, "6"},
        {"GALALMANACA", Log_GALALMANACA, 3, 0, 110, "36"},
        {"BDSALMANACA", Log_BDSALMANACA, 2, 5, 170, "15"},
    };
    for (const PrnCase& c : cases) {
        // Restores the default offsets before each row. Otherwise the 100 set for one GPS row
        // would still apply to the next rows that use the same system.
        SetUp();
        offsets_[c.system] = c.offset;
        std::vector<uint8_t> img;
        // The handler decides which record type carries the index, since the image must be long
        // enough for that log and have the index in the right width.
        if (c.handler == Log_GLOEPHEMERISA || c.handler == Log_GLOEPHEMA)
            img = ImageWithIndex<StGloEphem_t>(c.stored, 2);
        else if (c.handler == Log_GALEPHEMERISA || c.handler == Log_GALEPHEMA)
            img = ImageWithIndex<StGalEphem_t>(c.stored, 4);
        else if (c.handler == Log_BD2EPHEMA || c.handler == Log_BDSEPHEMA)
            img = ImageWithIndex<StBdsEphem_t>(c.stored, 4);
        else if (c.handler == Log_GALALMANACA) {
            uint8_t b[100] = {};
            memcpy(b, &c.stored, 4);
            img = Image(b);
        } else if (c.handler == Log_BDSALMANACA) {
            uint8_t b[88] = {};
            memcpy(b, &c.stored, 4);
            img = Image(b);
        } else
            img = ImageWithIndex<StGpsEphem_t>(c.stored, 4);
        std::string t = Text(c.handler, img);
        std::vector<std::string> f = Fields(t);
        // Fatal, because the next check reads f[0].
        ASSERT_FALSE(f.empty()) << c.name;
        EXPECT_EQ(c.printed, f[0]) << c.name << ": " << t;
    }
}

// These records keep the satellite number in a single byte, so the sum is cut to eight bits. For
// GPS 5 + 300 = 305, less 256, gives 49. For BeiDou 223 - 160 + 200 = 263 gives 7. The L5 case
// shows that the binary body holds the wrapped value as well.
TEST_F(NavLogTest, EightBitSatelliteNumbersWrap)
{
    uint8_t cnav[260] = {};
    cnav[0] = 5;
    offsets_[0] = 300;
    EXPECT_EQ("49", Fields(Text(Log_GPSL1CEPHEMA, Image(cnav)))[0]);
    int len = 0;
    ASSERT_EQ(0, Run(Log_GPSL5EPHEMB, Image(cnav), &len));
    ExpectBinary(out_, len, 2109, 260, 0x20);
    EXPECT_EQ(49, static_cast<uint8_t>(out_[28]));
    uint8_t bd3[248] = {};
    bd3[0] = 223;
    offsets_[2] = 200;
    EXPECT_EQ("7", Fields(Text(Log_BD3EPHEMA, Image(bd3)))[0]);
}

// The builders give header and patched body without the four CRC bytes, so the length is 28 + 224
// = 252 where the finished log has 256. They set the identifier but leave the port address to the
// caller.
TEST_F(NavLogTest, BuildersPatchTheImageWithoutClosingIt)
{
    StGpsEphem_t e = RecordedGps05();
    offsets_[0] = 100;
    std::vector<uint8_t> img = Image(e);
    // A marker in the port address byte. If the builder wrote an address there, the marker would
    // not survive into the output.
    img[7] = 0x55;
    uint8_t outImg[300] = {};
    int n = 0;
    ASSERT_EQ(0, BuildGpsEphemRecord(img.data(), static_cast<int>(img.size()), outImg, &n));
    EXPECT_EQ(252, n);
    EXPECT_EQ(0x55, outImg[7]); // byte 7 untouched
    EXPECT_EQ(7, outImg[4]);
    EXPECT_EQ(105u, U32At(reinterpret_cast<char*>(outImg) + 28));

    StGalEphem_t g{};
    g.uSatIndex = 111;
    std::vector<uint8_t> gi = Image(g);
    // The builder answers 2 for an index above the Galileo range, while Log_GALEPHEMERISB answers
    // 1 for the same index in the range test below.
    EXPECT_EQ(2, BuildGalEphemerisRecord(gi.data(), static_cast<int>(gi.size()), outImg, &n));
    StBdsEphem_t b{};
    b.uSatIndex = 170;
    std::vector<uint8_t> bi = Image(b);
    // Index 170 less the base of 160 gives the 10 expected at the start of the body. The offsets_
    // entry for BeiDou is 0 in this test and adds nothing.
    ASSERT_EQ(0, BuildBdsEphemRecord(bi.data(), static_cast<int>(bi.size()), outImg, &n, 10105));
    EXPECT_EQ(10u, U32At(reinterpret_cast<char*>(outImg) + 28));
    EXPECT_EQ(232, U16At(reinterpret_cast<char*>(outImg) + 8));
    EXPECT_EQ(2, BuildGpsEphemRecord(nullptr, 252, outImg, &n));
}

// ---- sizes of every binary form ----------------------------------------------------

struct SizeCase {
    const char* name;
    Handler     handler;
    int         imageBody; // bytes handed over behind the header
    uint16_t    id;
    uint16_t    declared;  // body length in the header
    int         total;     // bytes written
};

TEST_F(NavLogTest, BinaryFormsHaveTheirSizesIdentifiersAndCrc)
{
    // In each row the total is the declared length plus 32. GALEPHEMERISB is the one row that is
    // handed more than it declares: 224 bytes go in and 220 come out. The four bytes left over lie
    // at body offset 220, where the short form test finds the week.
    const SizeCase cases[] = {
        {"GPSEPHEMB", Log_GPSEPHEMB, 224, 7, 224, 256},
        {"GPSL1CEPHEMB", Log_GPSL1CEPHEMB, 260, 2108, 260, 292},
        {"QZSSEPHEMERISB", Log_QZSSEPHEMERISB, 228, 1336, 228, 260},
        {"BD2EPHEMB", Log_BD2EPHEMB, 232, 1047, 232, 264},
        {"BD3EPHEMB", Log_BD3EPHEMB, 248, 3000, 248, 280},
        {"BD3B1CEPHEMB", Log_BD3B1CEPHEMB, 244, 11407, 244, 276},
        {"BD3B2AEPHEMB", Log_BD3B2AEPHEMB, 244, 11408, 244, 276},
        {"GLOEPHEMERISB", Log_GLOEPHEMERISB, 144, 723, 144, 176},
        {"GALEPHEMERISB", Log_GALEPHEMERISB, 224, 1122, 220, 252},
        {"GALINAVEPHEMERISB", Log_GALINAVEPHEMERISB, 184, 1309, 184, 216},
        {"GALFNAVEPHEMERISB", Log_GALFNAVEPHEMERISB, 172, 1310, 172, 204},
        {"RAWEPHEMB", Log_RAWEPHEMB, 102, 41, 102, 134},
        {"BD2RAWEPHEMB", Log_BD2RAWEPHEMB, 412, 412, 412, 444},
        {"GLORAWEPHEMB", Log_GLORAWEPHEMB, 68, 792, 68, 100},
        {"GALALMANACB", Log_GALALMANACB, 100, 1120, 100, 132},
        {"BDSALMANACB", Log_BDSALMANACB, 88, 1584, 88, 120},
        {"BD3ALMANACB", Log_BD3ALMANACB, 96, 11401, 96, 128},
        {"BD3SIMALMANACB", Log_BD3SIMALMANACB, 36, 11402, 36, 68},
        {"BD2BGTOB", Log_BD2BGTOB, 20, 11403, 20, 52},
        {"BD3BGTOB", Log_BD3BGTOB, 108, 11404, 108, 140},
        {"BD3EOPB", Log_BD3EOPB, 32, 11405, 32, 64},
        {"IONUTCB", Log_IONUTCB, 108, 6, 108, 140},
        {"BD2IONUTCB", Log_BD2IONUTCB, 108, 2010, 108, 140},
        {"GLOCLOCKB", Log_GLOCLOCKB, 57, 719, 57, 89},
    };
    for (const SizeCase& c : cases) {
        std::vector<uint8_t> img(28 + c.imageBody, 0);
        OEM4_BINARY_HEADER h = EpochHeader();
        // Deliberately wrong header values. ExpectBinary wants the right identifier, a header
        // length of 28 and a zero in byte 6, so a handler that just copied the incoming header
        // would fail.
        h.usMsgId = 9999;
        h.ucHeaderLen = 0;
        h.ucMsgType = 1;
        memcpy(img.data(), &h, 28);
        // Satellite indexes inside every range test.
        uint32_t gal = 80, qzss = 193;
        if (c.handler == Log_QZSSEPHEMERISB) memcpy(img.data() + 28, &qzss, 4);
        if (c.handler == Log_GALEPHEMERISB || c.handler == Log_GALINAVEPHEMERISB ||
            c.handler == Log_GALFNAVEPHEMERISB || c.handler == Log_GALALMANACB)
            memcpy(img.data() + 28, &gal, 4);
        int len = 0;
        ASSERT_EQ(0, Run(c.handler, img, &len)) << c.name;
        EXPECT_EQ(c.total, len) << c.name;
        ExpectBinary(out_, len, c.id, c.declared, 0x20);
        // One byte short of the image the log needs: refused, nothing written.
        img.resize(img.size() - (c.imageBody - c.declared) - 1);
        EXPECT_EQ(2, Run(c.handler, img, &len)) << c.name;
        EXPECT_EQ(0, len) << c.name;
    }
}

// Short forms add 28 bytes to the body: a 24-byte header and the CRC. BeiDou gives 232 + 28 = 260,
// GLONASS 144 + 28 = 172 and Galileo 224 + 28 = 252.
TEST_F(NavLogTest, ShortBinaryForms)
{
    StBdsEphem_t b{};
    b.uSatIndex = 161;
    int len = 0;
    ASSERT_EQ(0, Run(Log_BDSEPHEMB, Image(b), &len));
    ASSERT_EQ(260, len);
    EXPECT_EQ(15, U16At(&out_[4]));
    EXPECT_EQ(1u, U32At(&out_[24]));
    EXPECT_EQ(CalculateCRC32(out_.data(), 256), U32At(&out_[256]));
    StGloEphem_t g{};
    g.usSatIndex = 45;
    ASSERT_EQ(0, Run(Log_GLOEPHEMB, Image(g), &len));
    EXPECT_EQ(172, len);
    StGalEphem_t e{};
    e.uSatIndex = 75;
    e.uWeek = 2320;
    ASSERT_EQ(0, Run(Log_GALEPHEMB, Image(e), &len));
    ASSERT_EQ(252, len);
    EXPECT_EQ(224, U16At(&out_[6]));            // the whole record, week included
    EXPECT_EQ(1u, U32At(&out_[24]));
    EXPECT_EQ(2320u, U32At(&out_[24 + 220]));
    e.uSatIndex = 111;
    // The short Galileo form refuses an index out of range with 2, not with the 1 that the long
    // form gives.
    EXPECT_EQ(2, Run(Log_GALEPHEMB, Image(e), &len));
    EXPECT_EQ(0, len);
}

// ---- nothing to send, bad arguments ------------------------------------------------------

TEST_F(NavLogTest, RangeTestsGiveNothingToSend)
{
    struct {
        Handler  h;
        uint32_t idx;
        int      want;
    } cases[] = {
        {Log_QZSSEPHEMERISB, 198, 1}, {Log_QZSSEPHEMERISA, 192, 1}, {Log_QZSSEPHEMERISB, 193, 0},
        {Log_QZSSEPHEMERISA, 197, 0}, {Log_GALEPHEMERISB, 111, 1},  {Log_GALINAVEPHEMERISA, 74, 1},
        {Log_GALFNAVEPHEMERISB, 111, 1}, {Log_GALALMANACB, 111, 1}, {Log_GALEPHEMA, 111, 2},
    };
    for (const auto& c : cases) {
        // 228 bytes is the full QZSS record and longer than the Galileo ones, so the results come
        // from the index and not from a short image.
        uint8_t body[228] = {};
        memcpy(body, &c.idx, 4);
        int len = 0;
        EXPECT_EQ(c.want, Run(c.h, Image(body), &len)) << c.idx;
        if (c.want != 0) {
            EXPECT_EQ(0, len);
        }
    }
}

TEST_F(NavLogTest, BadArgumentsWriteNothing)
{
    StGpsEphem_t e{};
    std::vector<uint8_t> img = Image(e);
    // QZSSIONUTCB takes its body from a parameter record that this fixture leaves null, which
    // alone would give 1. The 2 expected here shows that the arguments are checked before the
    // record is looked up.
    const Handler handlers[] = {Log_GPSEPHEMB, Log_GPSEPHEMA, Log_GPSEPHEMERISA, Log_BDSEPHEMB, Log_ALMANACA,
                                Log_IONUTCA, Log_QZSSIONUTCB, Log_BD3BGTOA};
    for (Handler h : handlers) {
        int len = 0;
        EXPECT_EQ(2, h(nullptr, 252, &port_, out_.data(), &len, nullptr));
        // The sign bit makes the length negative while the low bits still read 252, the correct
        // size. A handler that masked the value or compared just the low part would accept it.
        EXPECT_EQ(2, h(img.data(), static_cast<int>(0x80000000u | 252u), &port_, out_.data(), &len, nullptr));
        EXPECT_EQ(2, h(img.data(), 252, nullptr, out_.data(), &len, nullptr));
        EXPECT_EQ(2, h(img.data(), 252, &port_, nullptr, &len, nullptr));
        EXPECT_EQ(0, len);
    }
}

// ---- ASCII field rules -------------------------------------------------------------

TEST_F(NavLogTest, FlagFieldsPrintTrueOnlyForOne)
{
    // The value 2 is the telling case: it is non-zero but must print FALSE, so a handler that
    // tested for non-zero instead of exactly 1 would fail.
    for (uint32_t flag : {0u, 1u, 2u}) {
        StGpsEphem_t e{};
        e.uSatIndex = 1;
        e.uAntiSpoof = flag;
        EXPECT_EQ(flag == 1 ? "TRUE" : "FALSE", Fields(Text(Log_GPSEPHEMA, Image(e)))[29]);
        StBdsEphem_t b{};
        b.uSatIndex = 161;
        b.uAntiSpoof = flag;
        EXPECT_EQ(flag == 1 ? "TRUE" : "FALSE", Fields(Text(Log_BD2EPHEMA, Image(b)))[30]);
        StGalEphem_t g{};
        g.uSatIndex = 80;
        g.uFnavReceived = flag;
        EXPECT_EQ(flag == 1 ? "TRUE" : "FALSE", Fields(Text(Log_GALEPHEMERISA, Image(g)))[1]);
    }
}

TEST_F(NavLogTest, AsciiFieldCounts)
{
    struct {
        Handler     h;
        int         body;
        uint32_t    idx;
        size_t      fields;
        const char* name;
    } cases[] = {
        {Log_GPSEPHEMA, 224, 1, 32, "#GPSEPHEMA,"},
        {Log_QZSSEPHEMERISA, 228, 193, 36, "#QZSSEPHEMERISA,"},
        {Log_GPSL1CEPHEMA, 260, 1, 46, "#GPSL1CEPHEMA,"},
        {Log_BD2EPHEMA, 232, 161, 33, "#BD2EPHEMA,"},
        {Log_BD3EPHEMA, 248, 161, 43, "#BD3EPHEMA,"},
        {Log_BD3B1CEPHEMA, 244, 161, 42, "#BD3B1CEPHEMA,"},
        {Log_BD3B2AEPHEMA, 244, 161, 42, "#BD3B2AEPHEMA,"},
        {Log_GLOEPHEMERISA, 144, 38, 29, "#GLOEPHEMERISA,"},
        {Log_GALEPHEMERISA, 224, 75, 38, "#GALEPHEMERISA,"},
        {Log_GALINAVEPHEMERISA, 184, 75, 34, "#GALINAVEPHEMERISA,"},
        {Log_GALFNAVEPHEMERISA, 172, 75, 29, "#GALFNAVEPHEMERISA,"},
        {Log_RAWEPHEMA, 102, 1, 6, "#RAWEPHEMA,"},
        {Log_BD2RAWEPHEMA, 412, 1, 13, "#BD2RAWEPHEMA,"},
        {Log_GLORAWEPHEMA, 68, 1, 14, "#GLORAWEPHEMA,"},
        {Log_IONUTCA, 108, 0, 17, "#IONUTCA,"},
        {Log_GLOCLOCKA, 57, 0, 11, "#GLOCLOCKA,"},
        {Log_BDSALMANACA, 88, 161, 13, "#BDSALMANACA,"},
        {Log_BD3ALMANACA, 96, 161, 14, "#BD3ALMANACA,"},
        {Log_BD3SIMALMANACA, 36, 0, 9, "#BD3SIMALMANACA,"},
        {Log_BD2BGTOA, 20, 0, 9, "#BD2BGTOA,"},
        {Log_BD3EOPA, 32, 0, 8, "#BD3EOPA,"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> body(static_cast<size_t>(c.body), 0);
        // A body of 144 bytes is the GLONASS ephemeris, whose index takes two bytes. The other
        // records get four bytes at their start, which are zero for the logs that have no
        // satellite index there.
        memcpy(body.data(), &c.idx, c.body == 144 ? 2 : 4);
        // The image is put together by hand because the body length is known only at run time,
        // while Image takes its size from a type.
        std::vector<uint8_t> img(28);
        OEM4_BINARY_HEADER h = EpochHeader();
        memcpy(img.data(), &h, 28);
        img.insert(img.end(), body.begin(), body.end());
        std::string t = Text(c.h, img);
        EXPECT_EQ(0u, t.find(c.name)) << t;
        EXPECT_EQ(c.fields, Fields(t).size()) << c.name << t;
        ExpectAsciiClosing(t, c.h == Log_GLORAWEPHEMA);
    }
}

// The GPS raw record has three 32-bit words and then 90 bytes, printed as three frames of 30 bytes
// or 60 hex digits. This makes 3 + 3 = 6 fields, and the first frame runs from 00 to 1d.
TEST_F(NavLogTest, RawEphemerisTextShowsTheFramesInHex)
{
    uint8_t raw[102] = {};
    uint32_t prn = 5, week = 2320, toe = 122400;
    memcpy(raw, &prn, 4);
    memcpy(raw + 4, &week, 4);
    memcpy(raw + 8, &toe, 4);
    for (int i = 0; i < 90; ++i) raw[12 + i] = static_cast<uint8_t>(i);
    std::vector<std::string> f = Fields(Text(Log_RAWEPHEMA, Image(raw)));
    ASSERT_EQ(6u, f.size());
    EXPECT_EQ("5", f[0]);
    EXPECT_EQ("122400", f[2]);
    EXPECT_EQ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d", f[3]);
    EXPECT_EQ(60u, f[5].size());
    uint8_t glo[68] = {};
    uint32_t ms = 9000;
    // Milliseconds in the record become seconds with three decimals in the text, so 9000 prints as
    // 9.000.
    memcpy(glo + 12, &ms, 4);
    // Byte 31 directly follows an 11-byte string at 20 to 30. The string prints as 22 hex digits
    // in f[6] and this byte as a decimal number in f[7].
    glo[31] = 7;
    std::string t = Text(Log_GLORAWEPHEMA, Image(glo));
    ExpectAsciiClosing(t, true);
    f = Fields(t);
    EXPECT_EQ("9.000", f[4]);
    EXPECT_EQ("0000000000000000000000", f[6]);
    EXPECT_EQ("7", f[7]);
}

// ---- almanacs ---------------------------------------------------------------------

std::vector<uint8_t> ListImage(uint32_t n, int entrySize)
{
    // The count follows the 28-byte header, so entries start at offset 32. Each entry begins with
    // its number, counted from 1, and is otherwise zero. With n = 0 the image is the header and
    // the count alone.
    std::vector<uint8_t> img(32 + n * static_cast<size_t>(entrySize), 0);
    OEM4_BINARY_HEADER h = EpochHeader();
    memcpy(img.data(), &h, 28);
    memcpy(img.data() + 28, &n, 4);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t prn = i + 1;
        memcpy(img.data() + 32 + i * entrySize, &prn, 4);
    }
    return img;
}

TEST_F(NavLogTest, AlmanacListsSizeThemselvesByTheirCount)
{
    int len = 0;
    // 32 entries of 112 bytes are 3584, plus 4 for the count gives the body length of 3588, and
    // header and CRC bring it to 3620.
    ASSERT_EQ(0, Run(Log_ALMANACB, ListImage(32, 112), &len));
    EXPECT_EQ(3620, len);
    ExpectBinary(out_, len, 73, 3588, 0x20);
    ASSERT_EQ(0, Run(Log_QZSSALMANACB, ListImage(5, 108), &len));
    ExpectBinary(out_, len, 1346, 4 + 5 * 108, 0x20);
    ASSERT_EQ(0, Run(Log_GLOALMANACB, ListImage(24, 76), &len));
    ExpectBinary(out_, len, 718, 4 + 24 * 76, 0x20);
    // A count beyond the record handed over, or beyond the largest list, is refused.
    std::vector<uint8_t> lying = ListImage(3, 112);
    uint32_t n = 4;
    // The count now claims four entries while the image holds three. A handler that trusted it
    // would read 112 bytes beyond the end of the vector.
    memcpy(lying.data() + 28, &n, 4);
    EXPECT_EQ(2, Run(Log_ALMANACB, lying, &len));
    // Here count and image agree, so the refusal comes from the limit on the list: five QZSS
    // entries were accepted above and six are too many.
    EXPECT_EQ(2, Run(Log_QZSSALMANACA, ListImage(6, 108), &len));
    EXPECT_EQ(0, len);

    std::string t = Text(Log_ALMANACA, ListImage(2, 112));
    ExpectAsciiClosing(t);
    std::vector<std::string> f = Fields(t);
    // One count and 17 fields for each entry. The first entry fills f[1] to f[17], so f[18] is the
    // number of the second one.
    ASSERT_EQ(1u + 2 * 17, f.size()) << t;
    EXPECT_EQ("2", f[0]);
    EXPECT_EQ("2", f[18]);
    EXPECT_EQ("FALSE", f[17]);
}

TEST_F(NavLogTest, EmptyAlmanacListPrintsOnlyTheCount)
{
    std::string t = Text(Log_GLOALMANACA, ListImage(0, 76));
    ExpectAsciiClosing(t);
    size_t semi = t.find(';');
    // The count is not followed by a comma when there are no entries, which keeps the rule that no
    // comma stands before the asterisk.
    EXPECT_EQ(";0*", t.substr(semi, 3)) << t;
}

TEST_F(NavLogTest, GloAlmanacTimeInSecondsAndSignedByte)
{
    std::vector<uint8_t> img = ListImage(1, 76);
    uint32_t ms = 9000;
    // Four bytes into the first entry. In the text this is f[2], after the count in f[0] and the
    // satellite number in f[1].
    memcpy(img.data() + 32 + 4, &ms, 4);
    img[32 + 9] = 0xF9; // -7
    std::vector<std::string> f = Fields(Text(Log_GLOALMANACA, img));
    ASSERT_EQ(1u + 14, f.size());
    EXPECT_EQ("9.000", f[2]);
    EXPECT_EQ("-7", f[4]);
}

TEST_F(NavLogTest, Bd3BgtoTextWrapsEachEntryInCommas)
{
    uint8_t b[108] = {};
    // Three entries of 36 bytes fill the body of 108. Numbering them 1 to 3 lets the text checks
    // tell where each entry begins.
    for (int i = 0; i < 3; ++i) {
        uint16_t a = static_cast<uint16_t>(i + 1);
        memcpy(b + 36 * i, &a, 2);
    }
    std::string t = Text(Log_BD3BGTOA, Image(b));
    ExpectAsciiClosing(t);
    size_t semi = t.find(';');
    // Each entry opens with a comma, so one follows the semicolon directly and two stand together
    // between entries. Fields would return empty strings at these places, which is why the text is
    // searched instead.
    EXPECT_EQ(";,1,0,0,", t.substr(semi, 8)) << t;
    EXPECT_NE(std::string::npos, t.find("0,,2,0,0,")) << t;
    EXPECT_NE(std::string::npos, t.find("0,,3,0,0,")) << t;
}

TEST_F(NavLogTest, Bd3EopWidensItsFloats)
{
    uint8_t b[32] = {};
    float x = 0.1f;
    memcpy(b + 4, &x, 4);
    std::vector<std::string> f = Fields(Text(Log_BD3EOPA, Image(b)));
    char want[32];
    // The float nearest to 0.1 is slightly larger than 0.1, and widening it to double shows this
    // in the tenth digit: 1.000000015e-01. Printing a double 0.1 would give 1.000000000e-01 and
    // fail.
    snprintf(want, sizeof(want), "%.9e", static_cast<double>(0.1f));
    EXPECT_EQ(want, f[1]);
    EXPECT_EQ("1.000000015e-01", f[1]);
}

// ---- ionosphere and UTC ---------------------------------------------------------------

TEST_F(NavLogTest, IonUtcCarriesTheRecordedKlobucharParameters)
{
    ASSERT_FALSE(NavFile().header.empty()) << "navigation file missing: " << NavPath();
    StIonoParams_t p{};
    // GPSA / GPSB lines of the header of base.nav.
    const rinex::IonoUtc& gps = NavFile().params.stGps;
    ASSERT_TRUE(gps.bIono) << "no GPS ionosphere in " << NavPath();
    for (int i = 0; i < 4; ++i) {
        p.dAlpha[i] = gps.adAlpha[i];
        p.dBeta[i] = gps.adBeta[i];
    }
    // The ionosphere coefficients come from the recorded file, while the reference time and UTC
    // values from here on are set by hand.
    p.uiRefWeek = 2320;
    p.uiRefTime_s = 319488;
    p.dA0 = -9.3132257462e-10;
    p.dA1 = -7.993605777e-15;
    p.iLeapSec = 18;
    p.iFutureLeapSec = 18;
    p.iFutureLeapWeek = 1929;
    p.iFutureLeapDay = 7;
    std::string t = Text(Log_IONUTCA, Image(p));
    ExpectAsciiClosing(t);
    std::vector<std::string> f = Fields(t);
    ASSERT_EQ(17u, f.size());
    // Sixteen decimals are enough to give back the same double, which is why the last digit of
    // 1.8626e-08 shows as 1. The alphas fill f[0] to f[3] and the betas f[4] to f[7]. A1 in f[11]
    // has a shorter format.
    EXPECT_EQ("1.8626000000000001e-08", f[0]);
    EXPECT_EQ("2.2352000000000001e-08", f[1]);
    EXPECT_EQ("1.2902000000000000e+05", f[4]);
    EXPECT_EQ("-2.6214000000000000e+05", f[7]);
    EXPECT_EQ("2320", f[8]);
    EXPECT_EQ("319488", f[9]);
    EXPECT_EQ("-9.3132257462000009e-10", f[10]);
    EXPECT_EQ("-7.993605777e-15", f[11]);
    // WNLSF, DN, delta tLS, delta tLSF.
    EXPECT_EQ("1929", f[12]);
    EXPECT_EQ("7", f[13]);
    EXPECT_EQ("18", f[14]);
    EXPECT_EQ("18", f[15]);
    int len = 0;
    ASSERT_EQ(0, Run(Log_IONUTCB, Image(p), &len));
    EXPECT_EQ(0, memcmp(out_.data() + 28, &p, 108));
}

TEST_F(NavLogTest, ParameterRecordLogsUseTheTemplateHeader)
{
    uint8_t bd3[76] = {};
    int16_t neg = -3;
    memcpy(bd3 + 64, &neg, 2);
    StIonoParams_t q{};
    q.dAlpha[0] = 1.5e-8;
    // Values that must not reach the output: the handler has to replace the identifier and the
    // port address of the template with its own, 3001 or 1347 and the 0x20 of the port.
    tmpl_.usMsgId = 77;
    tmpl_.ucPortAddr = 0x99;
    // Starts from the registered sources, so that the clock, offsets and template set in SetUp
    // stay in place when the parameter records are added.
    StNavLogSources_t s = NavLogs_Sources();
    s.pucBd3IonUtc = bd3;
    s.pucQzssIonUtc = reinterpret_cast<const uint8_t*>(&q);
    NavLogs_SetSources(&s);
    // The content of the incoming record does not matter to these logs, as they take their body
    // from the registered parameter record. Four zero bytes behind a header are enough to call
    // them.
    uint32_t any = 0;
    std::vector<uint8_t> rec = Image(any);
    std::vector<std::string> f = Fields(Text(Log_BD3IONUTCA, rec));
    ASSERT_EQ(20u, f.size());
    EXPECT_EQ("-3", f[13]);
    int len = 0;
    ASSERT_EQ(0, Run(Log_BD3IONUTCB, rec, &len));
    ExpectBinary(out_, len, 3001, 76, 0x20);
    ASSERT_EQ(0, Run(Log_QZSSIONUTCB, rec, &len));
    ExpectBinary(out_, len, 1347, 108, 0x20);
    EXPECT_EQ(0, memcmp(out_.data() + 28, &q, 108));
    EXPECT_EQ("1.500000000000000e-08", Fields(Text(Log_QZSSIONUTCA, rec))[0]);
    // Without its parameter record there is nothing to send.
    s.pucBd3IonUtc = nullptr;
    NavLogs_SetSources(&s);
    EXPECT_EQ(1, Run(Log_BD3IONUTCA, rec, &len));
}

} // namespace

namespace {

// The parameter records of the main device behind the status, short binary
// and template forms.
class ParamLogTest : public NavLogTest {
protected:
    void SetUp() override
    {
        // Must run first, because the code below reads the registered sources back and adds to
        // them. TearDown is inherited and clears the parameter pointers together with the rest.
        NavLogTest::SetUp();
        memset(gps_, 0, sizeof(gps_));
        double a0 = 1.8626e-8;
        memcpy(gps_, &a0, 8);
        uint32_t refWeek = 2320, refTime = 319488;
        // The coefficients fill the first 64 bytes as eight doubles. The reference week and time
        // follow at 64 and 68, the UTC terms start at 72, and the week and milliseconds of the
        // message stand at 112 and 116.
        memcpy(gps_ + 64, &refWeek, 4);
        memcpy(gps_ + 68, &refTime, 4);
        double utcA0 = -9.3132257462e-10;
        memcpy(gps_ + 72, &utcA0, 8);
        uint16_t week = 2320;
        uint32_t ms = 122400000;
        memcpy(gps_ + 112, &week, 2);
        memcpy(gps_ + 116, &ms, 4);
        gps_[124] = 7;
        for (int i = 0; i < 29; ++i) galIono_[i] = static_cast<uint8_t>(i);
        memset(galUtc_, 0x11, sizeof(galUtc_));
        memset(bdsq_, 0, sizeof(bdsq_));
        StNavLogSources_t s = NavLogs_Sources();
        s.pucGpsParams = gps_;
        // The GPS and BeiDou records share one layout, so a single buffer serves both and the two
        // sets of logs are expected to have the same sizes.
        s.pucBdsParams = gps_;
        s.pucGalIono = galIono_;
        s.pucGalUtc = galUtc_;
        s.pucBdsQIonUtc = bdsq_;
        NavLogs_SetSources(&s);
    }
    // These buffers are members because the sources point to them for the whole test. Their sizes
    // are the lengths the logs read: 29, 64 and 148 are also the body lengths of the Galileo and
    // BDSQ binary forms.
    uint8_t gps_[128];
    uint8_t galIono_[29];
    uint8_t galUtc_[64];
    uint8_t bdsq_[148];
};

TEST_F(ParamLogTest, StatusFormsOfTheIonosphereAndUtcRecords)
{
    uint32_t any = 0;
    std::vector<uint8_t> rec = Image(any);
    std::string t = Text(Log_GPSIONA, rec);
    EXPECT_EQ(0u, t.find("#GPSION,")) << t;
    ExpectAsciiClosing(t);
    std::vector<std::string> f = Fields(t);
    // Eight coefficients, then the source byte, the week and milliseconds of the message, and the
    // closing zero.
    ASSERT_EQ(12u, f.size()) << t;
    EXPECT_EQ("1.862600000000000e-08", f[0]);
    EXPECT_EQ("7", f[8]);         // source byte
    EXPECT_EQ("2320", f[9]);      // week of the message
    EXPECT_EQ("122400000", f[10]);
    EXPECT_EQ("0", f[11]);        // always closes with a zero
    // The UTC log reads the same 128-byte record but starts at the reference week, so the week and
    // time at 64 and 68 come first and the term at 72 is f[2].
    f = Fields(Text(Log_GPSUTCA, rec));
    ASSERT_EQ(10u, f.size());
    EXPECT_EQ("2320", f[0]);
    EXPECT_EQ("319488", f[1]);
    EXPECT_EQ("-9.313225746200001e-10", f[2]);
    EXPECT_EQ("0", f[9]);
    EXPECT_EQ(8u, Fields(Text(Log_GALIONA, rec)).size());
    EXPECT_EQ(12u, Fields(Text(Log_GALUTCA, rec)).size());
}

TEST_F(ParamLogTest, ShortAndTemplateFormSizes)
{
    uint32_t any = 0;
    std::vector<uint8_t> rec = Image(any);
    // Short forms add 28 bytes to the body and the template forms 32, so the 29 bytes of Galileo
    // ionosphere make 57 in GALIONB and 61 in GALIONOB.
    struct {
        Handler  h;
        int      total;
        uint16_t declared;
        int      lenAt; // offset of the body length: 6 short header, 8 long one
    } cases[] = {
        {Log_GPSIONB, 104, 76, 6},  {Log_BDSIONB, 104, 76, 6},   {Log_GPSUTCB, 76, 48, 6},
        {Log_BDSUTCB, 76, 48, 6},   {Log_GALIONB, 57, 29, 6},    {Log_GALUTCB, 92, 64, 6},
        {Log_GALIONOB, 61, 29, 8},  {Log_GALCLOCKB, 96, 64, 8},  {Log_BDSQIONUTCB, 180, 148, 8},
    };
    for (const auto& c : cases) {
        int len = 0;
        ASSERT_EQ(0, Run(c.h, rec, &len));
        EXPECT_EQ(c.total, len);
        EXPECT_EQ(c.declared, U16At(&out_[c.lenAt]));
        EXPECT_EQ(CalculateCRC32(out_.data(), len - 4), U32At(&out_[len - 4]));
    }
    int len = 0;
    ASSERT_EQ(0, Run(Log_GPSUTCB, rec, &len));
    EXPECT_EQ(0u, U32At(&out_[24 + 44])); // the last four body bytes are zero
    EXPECT_EQ(319488u, U32At(&out_[24 + 4]));
    ASSERT_EQ(0, Run(Log_GPSIONB, rec, &len));
    // The body is repacked rather than copied. After eight doubles come the source, widened to 16
    // bits, at 64, the week at 66 and the milliseconds at 68, though the record keeps them at 124,
    // 112 and 116.
    EXPECT_EQ(7, U16At(&out_[24 + 64]));
    EXPECT_EQ(2320, U16At(&out_[24 + 66]));
    EXPECT_EQ(122400000u, U32At(&out_[24 + 68]));
    std::string t = Text(Log_GALIONOA, rec);
    EXPECT_EQ(0u, t.find("#GALIONOA,COM1,")) << t;
    EXPECT_EQ(8u, Fields(t).size());
    EXPECT_EQ(21u, Fields(Text(Log_BDSQIONUTCA, rec)).size());
    // Done last, as it removes the parameter records for good. Both the status form and the
    // template form then report nothing to send instead of a bad argument.
    NavLogs_SetSources(nullptr);
    EXPECT_EQ(1, Run(Log_GPSIONA, rec, &len));
    EXPECT_EQ(1, Run(Log_GALCLOCKB, rec, &len));
}

} // namespace

namespace {

// BD2SATHEALTH: the binary body is the health words of table positions 0 to
// 29 (position n is satellite C n, position 0 holds none), the ASCII form
// prints positions 1 to 30 and ends with its comma before the check.
TEST_F(NavLogTest, Bd2SatHealthCarriesTheAlmanacHealthWords)
{
    uint16_t health[63] = {};
    // The array counts from 0, so entry 4 is C05 and entry 29 is C30. In the binary body satellite
    // n stands at position n, which shifts the words by one against this array.
    for (int k = 0; k < 63; ++k) health[k] = static_cast<uint16_t>(k == 4 ? 0x1FF : k == 29 ? 3 : 0);
    StNavLogSources_t s = NavLogs_Sources();
    s.pusBdsHealth = health;
    NavLogs_SetSources(&s);
    const std::vector<uint8_t> record(4, 0); // the log takes no record of its own
    int len = 0;
    ASSERT_EQ(0, Run(Log_BD2SATHEALTHB, record, &len));
    // 30 words of two bytes. As position 0 is taken, the last word belongs to C29 and the value 3
    // of C30 does not appear in the binary form.
    ExpectBinary(out_, len, 7016, 60, 0x20);
    EXPECT_EQ(0, U16At(out_.data() + 28)) << "position 0";
    EXPECT_EQ(0x1FF, U16At(out_.data() + 28 + 2 * 5)) << "C05";
    // A zero here shows that the 3 given to C30 has not slipped into the last position, as it
    // would if the words were copied without the shift.
    EXPECT_EQ(0, U16At(out_.data() + 28 + 2 * 29)) << "C29";
    const std::string a = Text(Log_BD2SATHEALTHA, record);
    ASSERT_EQ(0, a.compare(0, 15, "#BD2SATHEALTHA,")) << a;
    const std::vector<std::string> f = Fields(a);
    ASSERT_EQ(31u, f.size()) << a; // 30 words and the empty field after the last comma
    // The text has no empty first position, so C05 is field 4 here but word 5 in the binary body.
    // 0x1FF is printed in decimal as 511.
    EXPECT_EQ("511", f[4]) << "C05";
    EXPECT_EQ("3", f[29]) << "C30";
    EXPECT_EQ("", f[30]);
    // The CRC is checked here directly because ExpectAsciiClosing rejects a comma before the
    // asterisk, and this log ends its body with one. The comma is part of the bytes summed.
    const size_t star = a.rfind('*');
    char want[16];
    snprintf(want, sizeof(want), "*%08x\r\n", CalculateCRC32(a.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(want, a.substr(star));
}

} // namespace
