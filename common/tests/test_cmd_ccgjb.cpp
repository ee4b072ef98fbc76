// The CC and GJB sentences through the parser: fields separated by commas
// or spaces, checksums, refusals and the exact payload records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmd/cp_ccgjb.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

const char* const kTooLess = "Too less field!\r\n";
const char* const kTooMuch = "Too much fields!\r\n";

// "<text>*hh" with the exclusive-or of the text's characters (a leading '$'
// not counted).
std::string WithChecksum(const std::string& text)
{
    unsigned char x = 0;
    for (size_t i = text[0] == '$' ? 1 : 0; i < text.size(); ++i)
        x ^= static_cast<unsigned char>(text[i]);
    char sz[8];
    std::snprintf(sz, sizeof(sz), "*%02X", x);
    return text + sz;
}

std::vector<uint8_t> Sir(uint32_t sys, uint32_t sig, int32_t status)
{
    return Bytes().u32(sys).u32(sig).i32(status);
}

std::vector<uint8_t> Rmo(const std::string& msg, int32_t action, int32_t interval)
{
    return Bytes().text(msg, 8).i32(action).i32(interval);
}

TEST(CcSentences, AcceptedSirRmoAndMss)
{
    ExpectPayloads({
        {"CCSIR 5 7 3", 60029, Sir(5, 7, 3)},
        {"CCSIR,0,0,1", 60029, Sir(0, 0, 1)},
        {"CCSIR 0,4,2*5C", 60029, Sir(0, 4, 2)},
        {"CCRMO GGA,2,0.2", 60028, Rmo("GGA", 2, 200)},
        {"CCRMO GGA,2", 60028, Rmo("GGA", 2, 0)},
        {"CCRMO gsv 1 0.05", 60028, Rmo("GSV", 1, 50)},
        {"CCRMO,RMC,4,0.02*00", 60028, Rmo("RMC", 4, 20)},
        {"CCRMO ABCDEFGH,3,1", 60028, Rmo("ABCDEFGH", 3, 1000)},
        {"CCMSS C,5,ANT,1,PWR,22", 60009,
         Bytes().text("C", 8).u8(5).text("ANT", 16).text("1", 8).text("PWR", 16).text("22", 8).zeros(24)},
        {"CCMSS z 1", 60009, Bytes().text("Z", 8).u8(1).zeros(72)},
    });
    // A value text is kept only behind a name (empty fields reach the
    // handler only when it is called directly).
    Direct d = Call(CP_GJB_MSS, "C,0,,7,X,1");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(Bytes().text("C", 8).u8(0).zeros(24).text("X", 16).text("1", 8).zeros(24)));
}

TEST(CcSentences, RefusedSirRmoAndMss)
{
    ExpectRefusals({
        {"CCSIR 6 0 1", 3, "SysType should be 0 1 2 3 4 5!\r\n"},
        {"CCSIR 0 8 1", 3, "SignalType should be 0 1 2 3 4 5 6 7!\r\n"},
        {"CCSIR 0 0 4", 3, "DeviceStatus should be 1 2 3!\r\n"},
        {"CCSIR 0 0 0", 3, "DeviceStatus should be 1 2 3!\r\n"},
        {"CCSIR 1 2", 3, kTooLess},
        {"CCSIR 1 2*3", 3, kTooLess},
        {"CCSIR 1 2 3 4", 3, kTooMuch},
        {"CCRMO GGA,2,0.3", 3, "Frequency should be 1 2 5 10 20 50!\r\n"},
        {"CCRMO GGA,2,2", 3, "Frequency should be 1 2 5 10 20 50!\r\n"},
        {"CCRMO GGA,5", 3, "Mode should be 1 2 3 4!\r\n"},
        {"CCRMO GGA,0,1", 3, "Mode should be 1 2 3 4!\r\n"},
        {"CCRMO GGA", 3, kTooLess},
        {"CCRMO GGA,1,1,1", 3, kTooMuch},
        {"CCRMO ABCDEFGHI,1,1", 3, ""},
        {"CCMSS X,1", 3, "X\r\n"},
        {"CCMSS C,A", 3, "A\r\n"},
        {"CCMSS C,10", 6, "10 out of range\r\n"},
        {"CCMSS Z,0", 6, "0 out of range\r\n"},
        {"CCMSS Z,6", 6, "6 out of range\r\n"},
        {"CCMSS C,1,NAMEOF16CHARSXXX,1", 3, "NAMEOF16CHARSXXX\r\n"},
        {"CCMSS C,1,ANT,VALUE8CH", 3, "VALUE8CH\r\n"},
    });
}

std::vector<uint8_t> Poo(uint32_t code, char letter, int32_t value)
{
    Bytes b;
    b.u32(code).u8(static_cast<uint8_t>(letter)).i32(value);
    for (int i = 1; i <= 15; ++i)
        b.i32(i * 10 - 1000);
    return b;
}

std::string PooValues()
{
    std::string s;
    for (int i = 1; i <= 15; ++i)
        s += "," + std::to_string(i * 10 - 1000);
    return s;
}

TEST(CcSentences, PooSignalsInAnyCase)
{
    // 18 fields: more words than the parser looks at; its last word keeps
    // the commas of the rest, the handler reads them all.
    struct {
        const char* signal;
        uint32_t code;
    } const kSignals[] = {{"b1i", 1}, {"B1C", 2},  {"b2a", 3},  {"B2I", 4},  {"B3I", 5},  {"L1CA", 6},
                          {"L1C", 7}, {"l2p(y)", 8}, {"L2C", 9}, {"L5", 10}, {"L1", 11}, {"L2", 12},
                          {"E1", 13}, {"e5a", 14}, {"E5B", 15}, {"A", 16}};
    for (const auto& s : kSignals) {
        std::string line = std::string("CCPOO ") + s.signal + ",Q,2" + PooValues();
        ExpectPayloads({{line.c_str(), 60027, Poo(s.code, 'Q', 2)}});
    }
    std::string spaced = "CCPOO B1I I 3" + PooValues();
    for (char& c : spaced)
        if (c == ',')
            c = ' ';
    ExpectPayloads({{spaced.c_str(), 60027, Poo(1, 'I', 3)}});
}

TEST(CcSentences, PooRefusals)
{
    std::string values = PooValues();
    ExpectRefusals({
        {("CCPOO B1,Q,2" + values).c_str(), 2, ""},
        {("CCPOO B1I,X,2" + values).c_str(), 2, ""},
        {("CCPOO B1I,Q,4" + values).c_str(), 2, ""},
        {("CCPOO B1I,Q,0" + values).c_str(), 2, ""},
        {("CCPOO B1I,Q,2" + values + ",7").c_str(), 3, kTooMuch},
        {("CCPOO B1I,Q" + values).c_str(), 3, kTooLess},
    });
    Direct d = Call(CP_CC_POO, ("B1I,Q," + values).c_str());
    EXPECT_EQ(d.result, 2);
    // Every numeric field takes whole decimal numbers only: read as an
    // integer, each of these would be some value and be taken. The value
    // field is refused as documented (no text); the fifteen numbers name
    // the field.
    for (const char* bad : {"NaN", "inf", "1e308", "1.5.5", "1.5", "0x10", "2147483648", "-2147483649"}) {
        for (int field = 2; field < 18; ++field) {
            std::vector<std::string> fields = {"B1I", "Q", "2"};
            for (int i = 1; i <= 15; ++i)
                fields.push_back(std::to_string(i * 10 - 1000));
            fields[field] = bad;
            std::string line = "CCPOO ";
            for (size_t i = 0; i < fields.size(); ++i)
                line += (i ? "," : "") + fields[i];
            SCOPED_TRACE(line);
            std::string said = field == 2 ? "" : std::string(bad) + "\r\n";
            for (char& ch : said)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            ExpectRefusals({{line.c_str(), 2, said.c_str()}});
        }
    }
    // The widest values still pass.
    std::string edge = "CCPOO B1I,Q,1,2147483647,-2147483648";
    for (int i = 3; i <= 15; ++i)
        edge += ",0";
    Direct e = Call(CP_CC_POO, edge.substr(6).c_str());
    EXPECT_EQ(e.result, 0);
}

std::vector<uint8_t> Prd(uint32_t code, char letter, const std::string& flags, uint32_t interval)
{
    Bytes b;
    b.u32(code).u8(0).u8(static_cast<uint8_t>(letter));
    for (char f : flags)
        b.u16(f == 'S' ? 1 : 0).u16(0);
    b.u32(interval);
    return b;
}

TEST(CcSentences, PrdRecords)
{
    ExpectPayloads({
        {"CCPRD b1,P,S,E,S,E,S,E,S,E,S,E,S,E,1", 60026, Prd(1, 'P', "SESESESESESE", 1000)},
        // 0.02 s gives 20 ms in the interval's 32-bit float arithmetic.
        {"CCPRD L1 Z S S S S S S S S S S S S 0.02", 60026, Prd(6, 'Z', "SSSSSSSSSSSS", 20)},
        {"CCPRD B2A,C,E,E,E,E,E,E,E,E,E,E,E,E,0.1", 60026, Prd(3, 'C', "EEEEEEEEEEEE", 100)},
        {"CCPRD L5,Cx,E,E,E,E,E,E,E,E,E,E,E,E,1", 60026, Prd(10, 'C', "EEEEEEEEEEEE", 1000)},
        // A signal not in the table is sent as 0.
        {"CCPRD XYZ,P,S,S,S,S,S,S,S,S,S,S,S,S,0.5", 60026, Prd(0, 'P', "SSSSSSSSSSSS", 500)},
    });
}

TEST(CcSentences, PrdRefusals)
{
    ExpectRefusals({
        {"CCPRD B1,Q,S,E,S,E,S,E,S,E,S,E,S,E,1", 2, ""},
        {"CCPRD B1,P,S,E,S,E,X,E,S,E,S,E,S,E,1", 3, "X\r\n"},
        {"CCPRD B1,P,S,E,S,E,SS,E,S,E,S,E,S,E,1", 3, "SS\r\n"},
        {"CCPRD B1,P,S,E,S,E,S,E,S,E,S,E,S,E,0.3", 3, "Frequency should be 1 2 5 10 20 50hz!\r\n"},
        {"CCPRD B1,P,S,E,S,E,S,E,S,E,S,E,S,E,0.025", 3, "Frequency should be 1 2 5 10 20 50hz!\r\n"},
        {"CCPRD B1,P,S,E,S,E,S,E,S,E,S,E,S,E", 3, kTooLess},
        {"CCPRD B1,P,S,E,S,E,S,E,S,E,S,E,S,E,1,1", 3, kTooMuch},
    });
}

// The fields of a CCBMI record, copied out of the packed layout.
struct Bmi {
    double lat, lon, alt, utc;
    char latDir, lonDir, units;
    int32_t date;
};

Bmi ReadBmi(const std::vector<uint8_t>& payload)
{
    StCcBmiCmd_t r;
    std::memcpy(&r, payload.data(), sizeof(r));
    return Bmi{r.dLat_deg, r.dLon_deg, r.dAltitude, r.dUtc, r.cLatDir, r.cLonDir, r.cUnits, r.lDate};
}

TEST(CcSentences, BmiPosition)
{
    Parsed p = Parse("CCBMI 3030.5,N,12030.25,E,10,M,123456.00,01012020");
    ASSERT_EQ(p.result, 0) << p.text;
    EXPECT_EQ(p.id, 60030u);
    ASSERT_EQ(p.payload.size(), sizeof(StCcBmiCmd_t));
    Bmi r = ReadBmi(p.payload);
    EXPECT_NEAR(r.lat, 30.508333333, 1e-9);
    EXPECT_EQ(r.latDir, 'N');
    EXPECT_NEAR(r.lon, 120.504166667, 1e-9);
    EXPECT_EQ(r.lonDir, 'E');
    EXPECT_EQ(r.alt, 10.0);
    EXPECT_EQ(r.units, 'M');
    EXPECT_EQ(r.utc, 123456.0);
    EXPECT_EQ(r.date, 1012020);

    p = Parse("CCBMI 30.5 S 00030.5 W -5.5 m 000000.00 31122019");
    ASSERT_EQ(p.result, 0) << p.text;
    r = ReadBmi(p.payload);
    EXPECT_EQ(r.lat, -30.5);  // 99 or less: degrees as typed
    EXPECT_NEAR(r.lon, -(30.5 / 60.0), 1e-12);
    EXPECT_EQ(r.latDir, 'S');
    EXPECT_EQ(r.lonDir, 'W');
    EXPECT_EQ(r.alt, -5.5);
    EXPECT_EQ(r.date, 31122019);
}

TEST(CcSentences, BmiRefusals)
{
    ExpectRefusals({
        {"CCBMI 3030,N,12030.25,E,10,M,123456.00,01012020", 3, "Latitude format Error, it should be lllll.llllll!\r\n"},
        {"CCBMI 9000.1,N,12030.25,E,10,M,123456.00,01012020", 3, "Latitude Error!\r\n"},
        {"CCBMI -1.0,N,12030.25,E,10,M,123456.00,01012020", 3, "Latitude Error!\r\n"},
        {"CCBMI 3030.5,X,12030.25,E,10,M,123456.00,01012020", 3, "LatDir should be N or S!\r\n"},
        {"CCBMI 3030.5,N,1203.25,E,10,M,123456.00,01012020", 3,
         "Longtitude format Error, it should be yyyyy.yyyyyy!\r\n"},
        {"CCBMI 3030.5,N,12030,E,10,M,123456.00,01012020", 3, "Longtitude format Error, it should be yyyyy.yyyyyy!\r\n"},
        {"CCBMI 3030.5,N,12030.25,Q,10,M,123456.00,01012020", 3, "LonDir should be E or W!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,F,123456.00,01012020", 3, "Aunits should be M!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,12345.00,01012020", 3, "UTC time should be hhmmss.ss!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,123456.00,1012020", 3, "DATE should be ddmmyyyy!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,123456.00", 3, kTooLess},
        {"CCBMI 3030.5,N,12030.25,E,10,M,123456.00,01012020,1", 3, kTooMuch},
    });
}

std::vector<uint8_t> GjbPrd(uint32_t signal, char mode, const std::string& flags, uint32_t period)
{
    Bytes b;
    b.u32(signal).u8(static_cast<uint8_t>(mode));
    for (char f : flags)
        b.u8(f == 'S' ? 1 : 0).zeros(3);
    b.u32(period);
    return b;
}

TEST(GjbSentences, PrdWhicheverSeparator)
{
    // The sentence fills all 16 words the parser looks at.
    ExpectPayloads({
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,E,1", 60011, GjbPrd(1, 'P', "SSSSSSSSSSSE", 1000)},
        {"GJBPRD B3 Z E S E S E S E S E S E S 60", 60011, GjbPrd(6, 'Z', "ESESESESESES", 60000)},
        {"gjbprd,a,c,e,e,e,e,e,e,e,e,e,e,e,e,0.025*7F", 60011, GjbPrd(8, 'C', "EEEEEEEEEEEE", 25)},
        {"GJBPRD,B1,S,S,S,S,S,S,S,S,S,S,S,S,S,0.5", 60011, GjbPrd(4, 'S', "SSSSSSSSSSSS", 500)},
        {"GJBPRD,B2,P,S,S,S,S,S,S,S,S,S,S,S,S,2.0", 60011, GjbPrd(5, 'P', "SSSSSSSSSSSS", 2000)},
        {"GJBPRD,S,P,S,S,S,S,S,S,S,S,S,S,S,S,1", 60011, GjbPrd(7, 'P', "SSSSSSSSSSSS", 1000)},
    });
}

TEST(GjbSentences, PrdRefusals)
{
    ExpectRefusals({
        {"GJBPRD,L1,P,S", 3, kTooLess},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,1,1", 6, "Period 1,1 is not supported for this log message!\r\n"},
        {"GJBPRD,L2,P,S,S,S,S,S,S,S,S,S,S,S,S,1", 3, "L2\r\n"},
        {"GJBPRD,L1,X,S,S,S,S,S,S,S,S,S,S,S,S,1", 3, "X\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,Q,S,S,S,S,S,S,S,1", 3, "Q\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,1.5", 6, "Period 1.5 is not supported for this log message!\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,0.3", 6, "Period 0.3 is not supported for this log message!\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,01", 6, "Period 01 is not supported for this log message!\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,0", 6, "Period 0 is not supported for this log message!\r\n"},
        {"GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S,1E30", 6, "Period 1E30 is not supported for this log message!\r\n"},
    });
}

std::vector<uint8_t> GjbRmo(const std::string& msg, uint8_t action, float period)
{
    return Bytes().text(msg, 16).u8(action).f32(period);
}

TEST(GjbSentences, RmoWhicheverSeparator)
{
    ExpectPayloads({
        {"GJBRMO,GGA,2,1", 60012, GjbRmo("GGA", 2, 1.0f)},
        {"GJBRMO OBS 1 0.5", 60012, GjbRmo("OBS", 1, 0.5f)},
        {"GJBRMO,,3,1", 60012, GjbRmo("", 3, 1.0f)},
        {"GJBRMO,rmc,2,5*11", 60012, GjbRmo("RMC", 2, 5.0f)},
    });
    // Handed the parameter text directly, as the separators leave it.
    Direct d = Call(CP_GJB_RMO, ",3,1");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(GjbRmo("", 3, 1.0f)));
    d = Call(CP_GJB_RMO, "GGA,3,1");
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.response, "GGA\r\n");
}

TEST(GjbSentences, RmoRefusals)
{
    ExpectRefusals({
        {"GJBRMO,GGA,2", 3, "Too less fields!\r\n"},
        {"GJBRMO,GGA,2,1,1", 3, "1,1\r\n"},
        {"GJBRMO,XYZ,2,1", 3, "XYZ\r\n"},
        {"GJBRMO,GGA,X,1", 3, "X\r\n"},
        {"GJBRMO,GGA,5,1", 6, "5 out of range\r\n"},
        {"GJBRMO,GGA,3,1", 4, "GGA\r\n"},
        {"GJBRMO,OBS,4,1", 4, "OBS\r\n"},
        {"GJBRMO,GGA,2,X", 3, "X\r\n"},
    });
}

std::vector<uint8_t> Serial(const std::string& port, uint32_t baud, uint32_t parity, uint32_t dataBits,
                            uint32_t stopBits)
{
    return Bytes().text(port, 32).u32(baud).u32(parity).u32(dataBits).u32(stopBits).zeros(12);
}

TEST(GjbSentences, ComBecomesASerialSettingAfterItsChecksum)
{
    struct {
        std::string line;
        uint32_t baud, dataBits, stopBits, parity;
    } const kCases[] = {
        {WithChecksum("GJBCOM,9600,8,1,0"), 9600, 8, 1, 0},
        {WithChecksum("GJBCOM,4800,1,0,2"), 4800, 1, 0, 2},
        {WithChecksum("GJBCOM,19200,8,0,1"), 19200, 8, 0, 1},
        {WithChecksum("GJBCOM,38400,8,1,0"), 38400, 8, 1, 0},
        // The last rate of the list is taken too.
        {WithChecksum("GJBCOM,115200,8,1,0"), 115200, 8, 1, 0},
        // The checksum covers the sentence as typed, spaces and all.
        {WithChecksum("GJBCOM 9600 8 1 0"), 9600, 8, 1, 0},
        {WithChecksum("GJBCOM 9600,8,1,0"), 9600, 8, 1, 0},
    };
    for (const auto& c : kCases) {
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
        EXPECT_EQ(p.id, 4u) << c.line;
        EXPECT_EQ(p.dest, "COM1") << c.line;
        // The port-name field holds the beginning of the line.
        EXPECT_EQ(Hex(p.payload), Hex(Serial(c.line.substr(0, 31), c.baud, c.parity, c.dataBits, c.stopBits)))
            << c.line;
    }
}

TEST(GjbSentences, ComRefusals)
{
    const std::string good = WithChecksum("GJBCOM,9600,8,1,0");
    std::string badSum = good;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // One space for a comma changes the sum (an even number of them would
    // cancel out).
    const std::string spacedSumOfCommas = "GJBCOM 9600,8,1,0" + good.substr(good.find('*'));
    ExpectRefusals({
        {badSum.c_str(), 3, "CRC ERROR"},
        {"GJBCOM,9600,8,1,0", 3, "CRC ERROR"},
        {spacedSumOfCommas.c_str(), 3, "CRC ERROR"},
        {WithChecksum("GJBCOM,57600,8,1,0").c_str(), 3, "57600"},
        {WithChecksum("GJBCOM,9600,7,1,0").c_str(), 6, "7"},
        {WithChecksum("GJBCOM,9600,8,2,0").c_str(), 6, "2"},
        {WithChecksum("GJBCOM,9600,8,1,3").c_str(), 6, "3"},
        {WithChecksum("GJBCOM,9600,8,1,0,0").c_str(), 6, "0,0"},
        {WithChecksum("GJBCOM,9600,8,1").c_str(), 3, "Too less fields!\r\n"},
    });
    Direct d = Call(CP_GJB_COM, "115200,8,1,0");
    EXPECT_EQ(d.result, 0);
    d = Call(CP_GJB_COM, "57600,8,1,0");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, "57600");
}

}  // namespace
