// Position, antenna and base-station settings through the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_position.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// The expectation has to match this wording together with its line ending. Several commands word
// the same complaint differently, for example without the exclamation mark or the line break, so
// those rows spell their text out instead of using this constant.
const char* const kTooLess = "Too less field!\r\n";

// Builds the expected payload as a kind word followed by three doubles. The tables use kind 0 for
// NONE, 1 for AUTO, 2 for HEIGHT and 3 for POSITION. The defaults matter: a form that carries no
// coordinates must still produce all three doubles, as zeros.
std::vector<uint8_t> Fix(uint32_t kind, double v1 = 0, double v2 = 0, double v3 = 0)
{
    return Bytes().u32(kind).f64(v1).f64(v2).f64(v3);
}

TEST(FixCommand, Kinds)
{
    // A lone height goes into the first double, while POSITION puts latitude, longitude and height
    // in that order, so the height moves to the third. Numbers after AUTO are accepted but do not
    // reach the payload. STANDALONE shares the layout, with 1 for enable and 0 for disable, and
    // keeps its coordinates even when disabling. The limits -1000, 20000000, -90 and -360 are
    // themselves legal, and commas separate fields as well as spaces do.
    ExpectPayloads({
        {"FIX HEIGHT 100", 44, Fix(2, 100.0)},
        {"fix height -1000", 44, Fix(2, -1000.0)},
        {"FIX HEIGHT 20000000", 44, Fix(2, 20000000.0)},
        {"FIX AUTO 1 2 3", 44, Fix(1)},
        {"FIX NONE", 44, Fix(0)},
        {"FIX POSITION 30 200 10", 44, Fix(3, 30.0, 200.0, 10.0)},
        {"FIX POSITION -90 -360 -1000", 44, Fix(3, -90.0, -360.0, -1000.0)},
        {"FIX POSITION 31.5,121.25,12.75", 44, Fix(3, 31.5, 121.25, 12.75)},
        {"CONFIG STANDALONE ENABLE", 98, Fix(1)},
        {"CONFIG STANDALONE disable 30 120 50", 98, Fix(0, 30.0, 120.0, 50.0)},
    });
}

TEST(FixCommand, Refusals)
{
    // Result 3 marks a malformed command: a wrong number of fields, an unknown keyword or a word
    // that is not numeric. Result 6 marks a number outside its range. The range texts reprint the
    // parsed value, heights with three decimals and angles with six, so 91 comes back as
    // 91.000000. A non-numeric field is echoed in upper case, but an unknown keyword is echoed as
    // typed. STANDALONE takes either no coordinates or all three, so two are refused.
    ExpectRefusals({
        {"FIX", 3, kTooLess},
        {"FIX Fixed 1", 3, "Fixed 1"},
        {"FIX HEIGHT 100 5", 3, ""},
        {"FIX HEIGHT", 3, ""},
        {"FIX HEIGHT 30000000", 6, "30000000.000,height's range is from -1000m to 20000000m"},
        {"FIX HEIGHT -1000.5", 6, "-1000.500,height's range is from -1000m to 20000000m"},
        {"FIX HEIGHT abc", 3, "ABC,pls input a numeric"},
        // A value strtod reads but no range holds.
        {"FIX HEIGHT nan", 6, "NAN,height's range is from -1000m to 20000000m"},
        {"FIX POSITION 91 10 10", 6, "91.000000,latitude's range is from -90 degrees to 90 degrees"},
        {"FIX POSITION 30 360.5 10", 6, "360.500000,longitude's range is from -360 degrees to 360 degrees"},
        {"FIX POSITION 30 120 20000001", 6, "20000001.000,height's range is from -1000m to 20000000m"},
        {"FIX POSITION 30 X 10", 3, "X,pls input a numeric"},
        {"FIX POSITION 30 120", 3, ""},
        {"CONFIG STANDALONE ENABLE 30 120", 3, "Not right field"},
        {"CONFIG STANDALONE", 3, kTooLess},
        {"CONFIG STANDALONE on", 3, "on"},
        {"CONFIG STANDALONE ENABLE 95 120 10", 6, "95.000000,latitude's range is from -90 degrees to 90 degrees"},
    });
}

TEST(PositionCommands, XyzAntennaAndHeadingOffsets)
{
    // East and north default to zero when only the antenna height is given. The leading word of
    // HEADINGOFFSET tells which values were supplied: 3 for heading and pitch, 1 for heading
    // alone. The expected values are float literals because 30.1 has no exact binary form and its
    // float and double roundings differ.
    ExpectPayloads({
        {"XYZPOSITION -2850000.5 4650000.25 3280000", 1020,
         Bytes().f64(-2850000.5).f64(4650000.25).f64(3280000.0)},
        {"ANTENNADELTAHEN 1.5", 1021, Bytes().f64(1.5).f64(0).f64(0)},
        {"ANTENNADELTAHEN 6.5535 100 0.25", 1021, Bytes().f64(6.5535).f64(100).f64(0.25)},
        {"HEADINGOFFSET 30.1 2.0", 1082, Bytes().u32(3).f32(30.1f).f32(2.0f)},
        {"HEADINGOFFSET -180", 1082, Bytes().u32(1).f32(-180.0f).f32(0)},
    });
    // These range texts repeat the number as typed, unlike those of FIX. The result code also
    // depends on the command: an antenna offset out of range gives 3, a heading or pitch out of
    // range gives 6. A surplus word is joined to the last field, so "3 4" is reported as "3,4".
    ExpectRefusals({
        {"XYZPOSITION 1 2", 3, kTooLess},
        {"XYZPOSITION 1 2 Z", 3, "Don't support Z type!\r\n"},
        {"XYZPOSITION 1 2 3 4", 3, "Don't support 3,4 type!\r\n"},
        {"XYZPOSITION 1 INF 3", 3, "Don't support INF type!\r\n"},
        {"ANTENNADELTAHEN", 3, kTooLess},
        {"ANTENNADELTAHEN 6.5536", 3, "Input height value 6.5536 should be in [0-6.5535]\r\n"},
        {"ANTENNADELTAHEN -0.1", 3, "Input height value -0.1 should be in [0-6.5535]\r\n"},
        {"ANTENNADELTAHEN 1 100.5", 3, "Input east value 100.5 should be in [0-100]\r\n"},
        {"ANTENNADELTAHEN 1 2 -1", 3, "Input north value -1 should be in [0-100]\r\n"},
        {"ANTENNADELTAHEN 1 east", 3, "Don't support EAST type!\r\n"},
        {"HEADINGOFFSET", 3, ""},
        {"HEADINGOFFSET 181", 6, "Input heading offset value  181 should be in [-180,180]!\r\n"},
        {"HEADINGOFFSET 10 -90.5", 6, "Input pitch offset value  -90.5 should be in [-90,90]!\r\n"},
        {"HEADINGOFFSET north", 3, "Don't support NORTH type!\r\n"},
    });
}

// Lays out the state word and then time, horizontal limit, vertical limit and distance as floats.
// The time is in seconds although the command takes hours, so 24 becomes 86400.
std::vector<uint8_t> PosAve(uint32_t state, float t, float h, float v, float d)
{
    return Bytes().u32(state).f32(t).f32(h).f32(v).f32(d);
}

TEST(PosAveCommand, OnAndOff)
{
    // The 0.02 hour row writes its expectation as the same float product, so that any rounding in
    // the conversion is carried along. OFF clears all four values, even when numbers follow it.
    ExpectPayloads({
        {"CONFIG POSAVE ON 24 1 2 0.5", 173, PosAve(1, 86400.0f, 1.0f, 2.0f, 0.5f)},
        {"CONFIG POSAVE on 0.02 0.5 10 100", 173, PosAve(1, 0.02f * 3600.0f, 0.5f, 10.0f, 100.0f)},
        {"CONFIG POSAVE OFF", 173, PosAve(0, 0, 0, 0, 0)},
        {"CONFIG POSAVE OFF 24 1 2 3", 173, PosAve(0, 0, 0, 0, 0)},
    });
    // Each ON row has just one bad field, so the text shows which check refused it. A missing
    // distance gets the distance text with result 6, not a complaint about the field count. The
    // value 1e308 is a finite double but far above the largest float, about 3.4e38, so it could
    // not be stored in the payload.
    ExpectRefusals({
        {"CONFIG POSAVE", 3, ""},
        {"CONFIG POSAVE MAYBE 1 1 1 1", 3, ""},
        {"CONFIG POSAVE ON 24 1 2", 6, "Posave distance must be more than 0 Meters!\r\n"},
        {"CONFIG POSAVE ON 0.019 1 2 1", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON 100.1 1 2 1", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON nan 1 2 1", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON 1 0.4 2 1", 6, "Posave maxhstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 1 1 10.5 1", 6, "Posave maxvstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 1 1 1 -3", 6, "Posave distance must be more than 0 Meters!\r\n"},
        // A field that is no number as a whole is refused by its own range
        // text, whatever number its beginning reads as.
        {"CONFIG POSAVE ON 1.5.5 1 2 0.5", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON 24 1.5.5 2 0.5", 6, "Posave maxhstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 24 1 2.5.5 0.5", 6, "Posave maxvstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 24 1 2 0.5.5", 6, "Posave distance must be more than 0 Meters!\r\n"},
        {"CONFIG POSAVE ON 24 1 2 5M", 6, "Posave distance must be more than 0 Meters!\r\n"},
        {"CONFIG POSAVE ON inf 1 2 0.5", 6, "Posave maxtime must be from 0.02 to 100 Hours!\r\n"},
        {"CONFIG POSAVE ON 24 1e308 2 0.5", 6, "Posave maxhstd must be from 0.5 to 10 Meters!\r\n"},
        {"CONFIG POSAVE ON 24 1 2 1e308", 6, "Posave distance must be more than 0 Meters!\r\n"},
    });
}

// Both texts have a fixed width of 31, one more than the 30 characters the command allows, which
// leaves room for a terminator. Type is 1 for USER and 0 for NO, and the last word is 1 in every
// accepted row.
std::vector<uint8_t> Antenna(const std::string& name, const std::string& sn, uint8_t setup, uint8_t type)
{
    return Bytes().text(name, 31).text(sn, 31).u8(setup).u8(type).u32(1);
}

TEST(BaseStationCommands, AntennaModel)
{
    // The longest legal name or serial number; the refusal rows append one X to reach 31.
    const std::string name30(30, 'N');
    // Quotes let a name contain a space, and names keep their case. The strings concatenated
    // inside the braces live until this whole call ends, so their c_str() pointers hold during it.
    // Moving the rows into a variable built beforehand could leave those pointers dangling.
    ExpectPayloads({
        {"BASEANTENNAMODEL Ant1 62815 1 USER", 870, Antenna("Ant1", "62815", 1, 1)},
        {"BASEANTENNAMODEL \"TRM 59800\" SN-1 255 NO", 870, Antenna("TRM 59800", "SN-1", 255, 0)},
        {("BASEANTENNAMODEL " + name30 + " " + name30 + " 0 NO").c_str(), 870, Antenna(name30, name30, 0, 0)},
    });
    // Three result codes are told apart here: 4 for a setup id outside 0 to 255, 6 for a text that
    // is too long, and 3 for the other faults. The type keyword is case-sensitive, so "user" is
    // refused.
    ExpectRefusals({
        {"BASEANTENNAMODEL ANT1 62815 1 user", 3, "Parameter4 is user, 'type' should be NO or USER.\r\n"},
        {"BASEANTENNAMODEL ANT1 62815 256 USER", 4, "Parameter3 'setupid' is overflow!The value is between 0-255.\r\n"},
        {"BASEANTENNAMODEL ANT1 62815 -1 USER", 4, "Parameter3 'setupid' is overflow!The value is between 0-255.\r\n"},
        {"BASEANTENNAMODEL ANT1 62815 one USER", 3, "one"},
        {"BASEANTENNAMODEL ANT1 62815 1", 3, "Too less field\r\n"},
        {"BASEANTENNAMODEL ANT1 62815 1 USER X", 3, "Too more fields\r\n"},
        {"BASEANTENNAMODEL \"ANT1 62815 1 USER", 3, "Quote is not compared\r\n"},
        {("BASEANTENNAMODEL " + name30 + "X 1 1 NO").c_str(), 6, "Parameter1 'name' is overflow!Max length is 30 bytes\r\n"},
        {("BASEANTENNAMODEL A " + name30 + "X 1 NO").c_str(), 6, "Parameter2 'sn' is overflow!Max length is 30 bytes\r\n"},
    });
}

TEST(BaseStationCommands, StationAndRoverIdentifiers)
{
    // The first word encodes the station kind and the identifier follows as text, even when it is
    // a number. RTCA identifiers are converted to upper case, whereas SETROVERID keeps the case as
    // typed.
    ExpectPayloads({
        {"DGPSTXID RTCMV3 2050", 144, Bytes().u32(13).text("2050", 8)},
        {"DGPSTXID rtcm 1023", 144, Bytes().u32(0).text("1023", 8)},
        {"DGPSTXID BDJ 4095", 144, Bytes().u32(3).text("4095", 8)},
        {"DGPSTXID RTCA ABC", 144, Bytes().u32(1).text("ABC", 8)},
        // Eight characters fill the field without terminator.
        {"DGPSTXID RTCA abcdefgh", 144, Bytes().u32(1).text("ABCDEFGH", 8)},
        {"SETROVERID r027", 1135, Bytes().raw("r027").u32(1)},
    });
    // The upper limit depends on the kind: 2050 is accepted for RTCMV3 but refused for RTCM, whose
    // largest accepted value here is 1023. 1E3 equals 1000, which would fit RTCM, yet it is
    // refused because it is not written as a plain whole number.
    ExpectRefusals({
        {"DGPSTXID RTCM 2050", 6, "2050"},
        {"DGPSTXID RTCMV3 4096", 6, "4096"},
        {"DGPSTXID RTCMV3 12A", 3, "12A"},
        // A number out of range, negative or not a whole station number,
        // is result 6; only text that is no number is result 3.
        {"DGPSTXID RTCMV3 -1", 6, "-1"},
        {"DGPSTXID RTCM -5", 6, "-5"},
        {"DGPSTXID BDJ 1.5", 6, "1.5"},
        {"DGPSTXID RTCM 1E3", 6, "1E3"},
        {"DGPSTXID RTCA ANY", 3, "ANY"},
        {"DGPSTXID CMR 1", 3, "CMR 1"},
        {"DGPSTXID RTCM", 3, "Too less field"},
        {"DGPSTXID", 3, kTooLess},
        {"SETROVERID r02", 6, "Field 'id' length must be 4.\r\n"},
        {"SETROVERID r0271", 6, "Field 'id' length must be 4.\r\n"},
        {"SETROVERID", 6, "Field 'id' length must be 4.\r\n"},
    });
}

TEST(BaseStationCommands, GlonassBiasWordsAreCountedOnly)
{
    // Builds the numbers 0 to 13, exactly the fourteen the command requires. Most are nonzero, so
    // the all-zero payload expected below proves that the values are not copied into it.
    std::string line = "CONFIG GLOPSRBIAS";
    for (int i = 0; i < 14; ++i)
        line += " " + std::to_string(i);
    ExpectPayloads({{line.c_str(), 20024, Bytes().zeros(56)}});
    // Too few fields give result 6, a field that is not a number gives 2, and the field number in
    // the text counts from 1. "1e" has an exponent mark without digits, so a reader that stops
    // early would take it as 1.
    ExpectRefusals({
        {"CONFIG GLOPSRBIAS 1 2 3 4 5 6 7 8 9 10 11 12 13", 6, kTooLess},
        {"CONFIG GLOPSRBIAS", 6, kTooLess},
        // A field that is no number is refused, not counted.
        {"CONFIG GLOPSRBIAS 0 0 0 0 . 0 0 0 0 0 0 0 0 0", 2, "Field 5 is not a number.\r\n"},
        {"CONFIG GLOPSRBIAS x 0 0 0 0 0 0 0 0 0 0 0 0 0", 2, "Field 1 is not a number.\r\n"},
        {"CONFIG GLOPSRBIAS 0 0 0 0 0 0 0 0 0 0 0 0 0 1e", 2, "Field 14 is not a number.\r\n"},
    });
    // A sign, a missing digit before the point and a missing digit after it are all valid ways to
    // write a number.
    ExpectPayloads({{"CONFIG GLOPSRBIAS 0 -1.5 .5 2. 0 0 0 0 0 0 0 0 0 +3", 20024, Bytes().zeros(56)}});
}

// Every number a setting command takes is a finite number in its range:
// NAN, INF, 1e308 and 2^63 (which strtol, atoi or a float cast would turn
// into some other value) get the command's refusal, and so does an empty
// field that would let the next word take the value's place.
TEST(SettingNumbers, NotFiniteOrOutOfRangeGetTheCommandsRefusal)
{
    // Together with the one value under test this makes fourteen fields, so the count check passes
    // and the number itself is judged.
    const std::string zeros13 = " 0 0 0 0 0 0 0 0 0 0 0 0 0";
    // Valid closing fields for the CCBMI rows, so that only the field under test can cause the
    // refusal.
    const std::string bmiTail = ",M,123456.00,01012020";
    const std::string xyzRange = ",coordinate's range is from -27000000m to 27000000m";
    // Several values would look legal after wrapping: 4294967296 is 2^32 and becomes 0 in 32 bits,
    // and 18446744073709551617 is 2^64+1 and becomes 1, a valid DeviceStatus. Angles are degrees
    // and minutes run together, so 8999.99 fails on its 99.99 minutes and 18030.00 lies half a
    // degree past 180. NAN000.00 and 1.00E+30 have the right length for a time and a date, so a
    // length check alone would pass them. For XYZPOSITION, NAN is no number and gives 3, while the
    // finite 1E308 gives 6.
    ExpectRefusals({
        {"CONFIG GLOPSRBIAS NAN" + zeros13, 2, "Field 1 is not a number.\r\n"},
        {"CONFIG GLOPSRBIAS -INF" + zeros13, 2, "Field 1 is not a number.\r\n"},
        {"CONFIG GLOPSRBIAS 1E308" + zeros13, 6, "Field 1 is out of range (-1000 to 1000).\r\n"},
        {"CONFIG GLOPSRBIAS 9223372036854775808" + zeros13, 6, "Field 1 is out of range (-1000 to 1000).\r\n"},
        {"DIFFSATCONTROL NAN", 3, "NAN"},
        {"DIFFSATCONTROL INF", 3, "INF"},
        {"DIFFSATCONTROL 1E308", 3, "1E308"},
        {"DIFFSATCONTROL 9223372036854775808", 3, "9223372036854775808"},
        {"DIFFSATCONTROL 4294967296", 3, "4294967296"},
        {"DIFFSATCONTROL -1", 3, "-1"},
        {"CCSIR NAN,1,1", 3, "SysType should be 0 1 2 3 4 5!\r\n"},
        {"CCSIR 9223372036854775808,1,1", 3, "SysType should be 0 1 2 3 4 5!\r\n"},
        {"CCSIR 1,INF,1", 3, "SignalType should be 0 1 2 3 4 5 6 7!\r\n"},
        {"CCSIR 1,1,1E308", 3, "DeviceStatus should be 1 2 3!\r\n"},
        {"CCSIR 1,1,18446744073709551617", 3, "DeviceStatus should be 1 2 3!\r\n"},
        {"CCBMI NAN.5,N,12030.25,E,10" + bmiTail, 3, "Latitude Error!\r\n"},
        {"CCBMI 8999.99,N,12030.25,E,10" + bmiTail, 3, "Latitude Error!\r\n"},
        {"CCBMI 3030.5,N,99999999.5,E,10" + bmiTail, 3, "Longitude Error!\r\n"},
        {"CCBMI 3030.5,N,18030.00,E,10" + bmiTail, 3, "Longitude Error!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,NAN" + bmiTail, 3, "Altitude Error!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,INF" + bmiTail, 3, "Altitude Error!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,1E308" + bmiTail, 3, "Altitude Error!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,NAN000.00,01012020", 3, "UTC time should be hhmmss.ss!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,250000.00,01012020", 3, "UTC time should be hhmmss.ss!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,126100.00,01012020", 3, "UTC time should be hhmmss.ss!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,123456.00,99999999", 3, "DATE should be ddmmyyyy!\r\n"},
        {"CCBMI 3030.5,N,12030.25,E,10,M,123456.00,1.00E+30", 3, "DATE should be ddmmyyyy!\r\n"},
        {"XYZPOSITION NAN 0 0", 3, "Don't support NAN type!\r\n"},
        {"XYZPOSITION 1E308 0 0", 6, "1E308" + xyzRange},
        {"XYZPOSITION 0 0 9223372036854775808", 6, "9223372036854775808" + xyzRange},
        {"XYZPOSITION 0 -27000000.5 0", 6, "-27000000.5" + xyzRange},
        {"MASK 10,,GPS", 3, "Empty field after MASK 10\r\n"},
        {"MASK ,,GPS", 3, "Empty field after MASK\r\n"},
        {"MASK CN0,,GPS", 3, "Empty field after MASK CN0\r\n"},
        {"UNMASK ,,GPS", 3, "Empty field after UNMASK\r\n"},
    });
    // The edges of each range are still taken.
    ExpectPayloads({
        {"DIFFSATCONTROL 4294967295", 999, Bytes().u32(4294967295u)},
        {"CONFIG GLOPSRBIAS -1000" + zeros13, 20024, Bytes().zeros(56)},
        {"XYZPOSITION 27000000 -27000000 0", 1020, Bytes().f64(27000000.0).f64(-27000000.0).f64(0)},
        {"CCSIR 5,7,3", 60029, Bytes().u32(5).u32(7).i32(3)},
    });
}

}  // namespace
