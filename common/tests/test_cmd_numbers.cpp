// Numbers typed into command fields: every handler reads a value as decimal
// text (a real number may carry an exponent, an integer is a real number),
// the whole field, within its range. A number in another form
// (hexadecimal, NAN, INF, trailing junk, an exponent in a count) or an empty
// field between two values is refused with the command's own answer for a
// value out of range, naming the field, and no record is sent: read loosely
// it would be some other value and be taken ("CCMSS,C,1e308" as mode C 1,
// which drops every saved setting). Every form older builds took and saved
// is still taken: a separator at the line's end, an exponent in range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/SettingArgs.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

TEST(NumberReader, DecimalTextOnly)
{
    const std::string digits400(400, '9');
    struct Case {
        const char* text;
        bool whole;     // setcmd::Int in [-1e9, 1e9]
        bool decimal;   // setcmd::Real in [-1e9, 1e9]
        double value;   // when decimal
    } cases[] = {
        {"12", true, true, 12.0},
        {"+12", true, true, 12.0},
        {"-0012", true, true, -12.0},
        {"0.25", false, true, 0.25},
        {"-.5", false, true, -0.5},
        {"5.", false, true, 5.0},
        {"", false, false, 0},
        {"-", false, false, 0},
        {".", false, false, 0},
        {"1e3", false, true, 1000.0},
        {"4E1", false, true, 40.0},
        {"-1.5E1", false, true, -15.0},
        {"1.5e-3", false, true, 0.0015},
        {"+.5E+1", false, true, 5.0},
        {"1E308", false, false, 0},
        {"1e", false, false, 0},
        {"1e+", false, false, 0},
        {"e5", false, false, 0},
        {".e1", false, false, 0},
        {"1e3.5", false, false, 0},
        {"1e1e1", false, false, 0},
        {"1e 1", false, false, 0},
        {"0x1p3", false, false, 0},
        {"1d3", false, false, 0},
        {"0x10", false, false, 0},
        {"NAN", false, false, 0},
        {"inf", false, false, 0},
        {"1.5.5", false, false, 0},
        {"2ABC", false, false, 0},
        {" 2", false, false, 0},
        {"2 ", false, false, 0},
        {"--2", false, false, 0},
        {"99999999999999999999", false, false, 0},
        {"1000000001", false, false, 0},
        // Digits no double holds: none.
        {digits400.c_str(), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(setcmd::Int(c.text, -1000000000, 1000000000), c.whole);
        double v = -7.0;
        EXPECT_EQ(setcmd::Real(c.text, -1e9, 1e9, &v), c.decimal);
        if (c.decimal)
            EXPECT_DOUBLE_EQ(v, c.value);
        else
            EXPECT_EQ(v, -7.0) << "a refused text leaves the value alone";
    }
    // The float-field form keeps its 1e-6 of slack; an integer is a real
    // number.
    float f = 0.0f;
    EXPECT_TRUE(setcmd::Float("90.0000005", -90.0f, 90.0f, &f));
    EXPECT_TRUE(setcmd::Float("90", -90.0f, 90.0f, &f));
    EXPECT_EQ(f, 90.0f);
    EXPECT_TRUE(setcmd::Float("-1.5E1", -90.0f, 90.0f, &f));
    EXPECT_EQ(f, -15.0f);
    EXPECT_FALSE(setcmd::Float("0x1.0", -90.0f, 90.0f));
    EXPECT_FALSE(setcmd::Float("1e39", -1e30f, 1e30f));
    EXPECT_FALSE(setcmd::Float("1e39.0", -1e30f, 1e30f));
}

TEST(NumberReader, EmptyFieldOfATypedLine)
{
    struct Case {
        const char* line;
        bool empty;
    } cases[] = {
        {"ASSIGN 5 ACTIVE 10", false},
        {"ASSIGN,5,ACTIVE,10", false},
        {"ASSIGN , 5", false},
        {"ASSIGN 5,,10", true},
        {"ASSIGN 5, ,10", true},
        {"ASSIGN ,,5", true},
        // A run of separators at the line's end leaves out nothing.
        {"RTKNETWORK VRS,", false},
        {"RTKNETWORK VRS, ", false},
        {"FIX POSITION 40.1,116.2,50.3,", false},
        {"FIX POSITION 40.1,116.2,50.3,,", false},
        {"FIX\tPOSITION 30,\t,120", true},
        {"RTKNETWORK VRS \r\n", false},
        {"RTKNETWORK VRS,5*2A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setcmd::EmptyField(c.line), c.empty) << c.line;
}

const char* const kMode = "Mode should be 1 2 3 4!\r\n";
const char* const kRmoFrequency = "Frequency should be 1 2 5 10 20 50!\r\n";
const char* const kPrdFrequency = "Frequency should be 1 2 5 10 20 50hz!\r\n";
const char* const kDistance = "Posave distance must be more than 0 Meters!\r\n";
const char* const kHeading = "Input heading offset value  %s should be in [-180,180]!\r\n";

std::string Heading(const std::string& value)
{
    char sz[128];
    std::snprintf(sz, sizeof(sz), kHeading, value.c_str());
    return sz;
}

std::string Prd(const std::string& interval)
{
    return "CCPRD,B1,Z,S,S,S,S,S,S,S,S,S,S,S,S," + interval;
}

std::string GjbPrd(const std::string& period)
{
    return "GJBPRD,L1,P,S,S,S,S,S,S,S,S,S,S,S,S," + period;
}

// Malformed numbers, handler by handler, each with the answer the command
// gives for a value out of range.
TEST(MalformedNumbers, RefusedWithTheCommandsOutOfRangeAnswer)
{
    ExpectRefusals({
        // CCMSS: mode C 1, 2 or 5 drops the saved settings.
        {"CCMSS,C,1e308,B1I,1", 6, "1E308 out of range\r\n"},
        {"CCMSS,C,NaN,B1I,1", 6, "NAN out of range\r\n"},
        {"CCMSS,C,inf,B1I,1", 6, "INF out of range\r\n"},
        {"CCMSS,C,3.4e39,B1I,1", 6, "3.4E39 out of range\r\n"},
        {"CCMSS,Z,0x2", 6, "0X2 out of range\r\n"},
        {"CCMSS,C,1.9", 6, "1.9 out of range\r\n"},
        // CCRMO: action and interval.
        {"CCRMO,GGA,2ABC,0.05XYZ", 3, kMode},
        {"CCRMO,GGA,2,0.05XYZ", 3, kRmoFrequency},
        {"CCRMO,GGA,1e308,0.2", 3, kMode},
        {"CCRMO,GGA,1e309,0.2", 3, kMode},
        {"CCRMO,GGA,1.5.5,0.2", 3, kMode},
        {"CCRMO,GGA,2,3e-1", 3, kRmoFrequency},
        // CCPRD interval.
        {Prd("0.2JUNK"), 3, kPrdFrequency},
        {Prd("0x0"), 3, kPrdFrequency},
        // CCPOO: an empty value field is no value.
        {"CCPOO,B1I,A,1,1,,3,4,5,6,7,8,9,10,11,12,13,14,15", 2, "\r\n"},
        // GJBRMO: action and period.
        {"GJBRMO,GGA,2,NAN", 3, "NAN\r\n"},
        {"GJBRMO,GGA,2,INF", 3, "INF\r\n"},
        {"GJBRMO,GGA,2,-5", 3, "-5\r\n"},
        {"GJBRMO,GGA,1e308,1.0", 6, "1E308 out of range\r\n"},
        // GJBPRD period.
        {GjbPrd("1e308"), 6, "Period 1E308 is not supported for this log message!\r\n"},
        {GjbPrd("1.5e0"), 6, "Period 1.5E0 is not supported for this log message!\r\n"},
        // CCBMI: a hexadecimal latitude.
        {"CCBMI,0x1234.5,N,12030.25,E,10,M,123456.00,01012020", 3, "Latitude Error!\r\n"},
        // CONFIG POSAVE: every value, and a distance its 32 bits cannot hold.
        {"CONFIG POSAVE ON 0x10 1 2 0.5", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON 24 1e2 2 0.5", 6, "Posave maxhstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 24 1 2 0x10", 6, kDistance},
        {"CONFIG POSAVE ON 24 1 2 4294967296", 6, kDistance},
        {"CONFIG POSAVE ON 24 1 2 99999999999999999999", 6, kDistance},
        // Positions, offsets and biases in hexadecimal or with an exponent.
        {"FIX POSITION 0x10 10 10", 6, "0X10,latitude's range is from -90 degrees to 90 degrees"},
        {"FIX POSITION 10 1e3 10", 6, "1E3,longitude's range is from -360 degrees to 360 degrees"},
        {"FIX POSITION 1e308 10 10", 6, "1E308,latitude's range is from -90 degrees to 90 degrees"},
        {"FIX POSITION NAN 10 10", 6, "NAN,latitude's range is from -90 degrees to 90 degrees"},
        {"FIX POSITION 10 INF 10", 6, "INF,longitude's range is from -360 degrees to 360 degrees"},
        {"FIX POSITION 10 10 10M", 3, "10M,pls input a numeric"},
        {"FIX HEIGHT 1e8", 6, "1E8,height's range is from -1000m to 20000000m"},
        {"CONFIG STANDALONE ENABLE 0x1 1 1", 6, "0X1,latitude's range is from -90 degrees to 90 degrees"},
        {"XYZPOSITION 0x10 1 1", 6, "0X10,coordinate's range is from -27000000m to 27000000m"},
        {"HEADINGOFFSET 0x10", 6, Heading("0X10")},
        {"HEADINGOFFSET 10 1e2", 6, "Input pitch offset value  1E2 should be in [-90,90]!\r\n"},
        {"ANTENNADELTAHEN 0x1", 3, "Input height value 0X1 should be in [0-6.5535]\r\n"},
        {"CONFIG GLOPSRBIAS 0x1 1 1 1 1 1 1 1 1 1 1 1 1 1", 6, "Field 1 is out of range (-1000 to 1000).\r\n"},
        {"DIFFSATCONTROL 0x10", 3, "0X10"},
        {"CONFIG UNDULATION 0x1.0", 3, "0X1.0"},
        {"CONFIG UNDULATION 1e308", 3, "1E308"},
        {"CONFIG UNDULATION NAN", 3, "NAN"},
        {"CONFIG UNDULATION 5M", 3, "5M"},
        {"CONFIG UNDULATION 1001", 3, "1001"},
        {"SETL2PL2CBIAS 1e2", 6, "1E2"},
        // MODE answers with the line.
        {"MODE BASE FIX 0x10 1 1", 3, "MODE BASE FIX 0x10 1 1"},
        {"MODE BASE 1 0x10 2 3", 3, "MODE BASE 1 0x10 2 3"},
        {"MODE BASE 40.1 116.2 1e308", 3, "MODE BASE 40.1 116.2 1e308"},
        {"MODE BASE TIME 1e3", 3, "1E3"},
        // A caster port no TCP port has.
        {"CONFIG NCOM2 caster.example.com 999999 MP pw", 3, "Caster Port error, only be number and not be zero!\r\n"},
        // LOG periods.
        {"LOG GPGGA ONTIME 1e308", 6, "Period 1E308 is not supported for this log message!\r\n"},
        {"LOG GPGGA ONTIME 1.5e0", 6, "Period 1.5E0 is not supported for this log message!\r\n"},
        {"LOG GPGGA ONTIME 0x1", 6, "Period 0X1 is not supported for this log message!\r\n"},
        // Empty fields: the next value would take the place of the one left
        // out. The answer says where.
        {"ASSIGN 5,,ACTIVE,10", 3, "Empty field after ASSIGN 5\r\n"},
        {"HEADINGOFFSET ,,5", 6, "Empty field after HEADINGOFFSET\r\n"},
        {"GPSTRACKING L2C,SET,1,,3", 6, "Empty field after GPSTRACKING L2C,SET,1\r\n"},
        {"RTKNETWORK VRS,,5", 6, "Empty field after RTKNETWORK VRS\r\n"},
        {"CONFIG SBAS TIMEOUT SET,,5.0", 6, "Empty field after CONFIG SBAS TIMEOUT SET\r\n"},
        {"FIX POSITION 30,,120,10", 6, "Empty field after FIX POSITION 30\r\n"},
        {"MASK 10,,GPS", 3, "Empty field after MASK 10\r\n"},
    });
}

// The forms of a decimal number the fields keep taking.
TEST(MalformedNumbers, DecimalFormsStillTaken)
{
    for (const char* line : {"CCMSS,C,+0", "CCMSS,Z,05", "CCRMO,GGA,2,.2", "CCRMO,GGA,2,0.050",
                             "GJBRMO,GGA,2,1.", "CONFIG POSAVE ON 24 1 2 4294967295", "FIX POSITION -30.5 +120 10",
                             "HEADINGOFFSET -180", "ASSIGN 5,ACTIVE,10", "RTKNETWORK VRS,5",
                             "CONFIG SBAS TIMEOUT SET 5.0", "LOG GPGGA ONTIME 0.5", "DIFFSATCONTROL 12.7",
                             "CONFIG NCOM2 caster.example.com 65535 MP pw"}) {
        Parsed p = Parse(line);
        EXPECT_EQ(p.result, 0) << line << ": " << p.text;
    }
}

// Forms older builds took and saved, which a receiver applies again from
// its saved settings after an upgrade: each gives the record of the same
// setting written plainly.
TEST(MalformedNumbers, FormsOlderBuildsSavedStillTaken)
{
    struct Case {
        const char* saved;
        const char* plain;
    } cases[] = {
        {"FIX POSITION 40.1,116.2,50.3,", "FIX POSITION 40.1 116.2 50.3"},
        {"FIX POSITION 40.1 116.2 50.3 ,, ", "FIX POSITION 40.1 116.2 50.3"},
        {"FIX POSITION 4E1 116.2 50.3", "FIX POSITION 40 116.2 50.3"},
        {"FIX HEIGHT 1e3", "FIX HEIGHT 1000"},
        {"CONFIG UNDULATION -1.5E1", "CONFIG UNDULATION -15.0"},
        {"CONFIG UNDULATION 5", "CONFIG UNDULATION 5.0"},
        {"CONFIG UNDULATION 0", "CONFIG UNDULATION 0.0"},
        {"CONFIG UNDULATION 5 ", "CONFIG UNDULATION 5.0"},
        {"HEADINGOFFSET 30.1,", "HEADINGOFFSET 30.1"},
        {"HEADINGOFFSET 10 1e1", "HEADINGOFFSET 10 10"},
        {"MASK 10,", "MASK 10"},
        {"LOG COM1 GPGGA ONTIME 1,", "LOG COM1 GPGGA ONTIME 1"},
        {"LOG GPGGA ONTIME 1e1", "LOG GPGGA ONTIME 10"},
        {"LOG GPGGA ONTIME 5E-1", "LOG GPGGA ONTIME 0.5"},
        {"CCRMO,GGA,2,2e-1", "CCRMO,GGA,2,0.2"},
        {"CONFIG POSAVE ON 24 1e0 2 0.5", "CONFIG POSAVE ON 24 1 2 0.5"},
        {"CONFIG SBAS TIMEOUT SET,", "CONFIG SBAS TIMEOUT SET"},
        {"CONFIG SBAS TIMEOUT SET 5", "CONFIG SBAS TIMEOUT SET 5.0"},
        {"SETL2PL2CBIAS 1", "SETL2PL2CBIAS 1.0"},
        {"MODE BASE FIX 4E1 116.2 50.3", "MODE BASE FIX 40 116.2 50.3"},
        {"MODE BASE 4E1 116.2 50.3", "MODE BASE 40 116.2 50.3"},
        {"CONFIG RTK TIMEOUT 5 ", "CONFIG RTK TIMEOUT 5"},
        {"CONFIG RTK TIMEOUT 5\t", "CONFIG RTK TIMEOUT 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        const Parsed saved = Parse(c.saved);
        const Parsed plain = Parse(c.plain);
        ASSERT_EQ(plain.result, 0) << c.plain << ": " << plain.text;
        EXPECT_EQ(saved.result, 0) << saved.text;
        EXPECT_EQ(saved.id, plain.id);
        EXPECT_EQ(saved.payload, plain.payload);
    }
    // A blank at the line's end is no part of the text a setting is kept
    // and shown as.
    EXPECT_EQ(Parse("CONFIG RTK TIMEOUT 5 ").cmdText, "CONFIG RTK TIMEOUT 5\r\n");
    EXPECT_EQ(Parse("CONFIG UNDULATION 5  ").cmdText, "CONFIG UNDULATION 5\r\n");
}

}  // namespace
