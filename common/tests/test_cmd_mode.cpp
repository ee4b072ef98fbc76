// The MODE command in all its forms, and the bare MODE and CONFIG, which ask
// for the mode and configuration logs. Every case goes through the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_mode.h"
#include "common/tests/cmd_harness.h"

namespace {

using cmdtest::Bytes;
using cmdtest::LogRequest;
using cmdtest::Parse;
using cmdtest::Parsed;
using cmdtest::Refusal;

// Adds nothing to cmdtest::PrivateRoot. Deriving from it gives the tests their own suite name and
// runs each of them with that fixture's set-up.
class ModeCommand : public cmdtest::PrivateRoot {};

// The 104-byte mode payload.
struct Mode {
    // The table below expects 0 for TIMING, 1 for a base given by station or survey, 2 for a base
    // with fixed coordinates, 3 and 4 for ROVER, 5 to 9 for the HEADING2 forms and 10 for
    // MOVINGBASE.
    uint32_t mode = 0;
    // Becomes -1 when a base line has coordinates or survey words but no identifier. A bare MODE
    // BASE leaves it 0, just as MODE BASE 0 does.
    int32_t station = 0;
    // The number after TIME or SURVEYIN. A bare MODE BASE carries 60 here, and forms without a
    // survey carry 0.
    uint32_t survey = 0;
    double v[3] = {0, 0, 0};       // first triplet
    // Nonzero in one expected payload, that of the bare MODE BASE.
    uint32_t marker = 0;
    // The number of words after MODE in the coordinate, FIX and survey forms: BASE 9 TIME 60 1 2 3
    // gives 7. The shorter forms, such as BASE 12 or ROVER STATIC, leave it 0.
    uint32_t words = 0;
    double w[3] = {0, 0, 0};       // second triplet

    // The order of the calls is the wire layout: four 32-bit words, the first triplet at byte 16,
    // the marker at 40, 32 zero bytes, the word count at 76 and the second triplet at 80, which
    // ends at 104.
    std::vector<uint8_t> Bytes_() const
    {
        return Bytes()
            .u32(mode).i32(station).u32(survey).u32(0)
            .f64(v[0]).f64(v[1]).f64(v[2])
            .u32(marker).zeros(32).u32(words)
            .f64(w[0]).f64(w[1]).f64(w[2]);
    }
};

// Writes a, b and c into both triplets, as the parsed forms are expected to repeat them, and
// leaves marker at 0. A payload whose triplets differ can't be built with it.
Mode Values(uint32_t mode, int32_t station, uint32_t survey, uint32_t words, double a = 0, double b = 0,
            double c = 0)
{
    Mode m;
    m.mode = mode;
    m.station = station;
    m.survey = survey;
    m.words = words;
    m.v[0] = m.w[0] = a;
    m.v[1] = m.w[1] = b;
    m.v[2] = m.w[2] = c;
    return m;
}

// Gives the double that is left after a value has passed through a float: 40.1 comes back as about
// 40.0999985. Values such as 1.5 or 60 are exact in a float, so the table leaves them unwrapped.
double F32(double d)
{
    return static_cast<double>(static_cast<float>(d));
}

TEST_F(ModeCommand, BareModeAndConfigAskForTheirLogsOnce)
{
    // The bare word becomes a log request with record id 1, not a mode record with id 7, and it is
    // routed to the port passed as the second argument.
    Parsed mode = Parse("MODE", "COM2");
    ASSERT_EQ(mode.result, 0);
    EXPECT_EQ(mode.id, 1u);
    EXPECT_EQ(mode.dest, "COM2");
    EXPECT_EQ(mode.payload, LogRequest("COM2", 1, 8));

    // The same request apart from its second LogRequest argument, 3 in place of 1. The lower-case
    // word shows that case doesn't matter.
    Parsed config = Parse("config", "ICOM1");
    ASSERT_EQ(config.result, 0);
    EXPECT_EQ(config.id, 1u);
    EXPECT_EQ(config.dest, "ICOM1");
    EXPECT_EQ(config.payload, LogRequest("ICOM1", 3, 8));

    // A CONFIG word that no CONFIG row knows.
    Parsed other = Parse("CONFIG FOO 1");
    // An unknown CONFIG word gives result 5 and no detail, while bad MODE words give 3 and a
    // detail.
    EXPECT_EQ(other.result, 5);
    EXPECT_EQ(other.text, Refusal(5, ""));
}

TEST_F(ModeCommand, FormsAndTheirPayloads)
{
    // Built by hand because its defaults fill the first triplet and leave the second at zero,
    // which Values can't express.
    Mode bare;
    bare.mode = 1;
    bare.survey = 60;
    bare.v[0] = 2.5;
    bare.v[1] = 3.5;
    bare.marker = 3;
    struct Case {
        const char* line;
        Mode expected;
    } cases[] = {
        {"MODE BASE", bare},
        {"mode base", bare},
        {"MODE TIMING", Mode()},
        {"MODE BASE 12", Values(1, 12, 0, 0)},
        {"MODE BASE 0", Values(1, 0, 0, 0)},
        {"MODE BASE 4095", Values(1, 4095, 0, 0)},
        // Coordinates, read at full precision.
        {"MODE BASE 40.1 116.2 50.3", Values(2, -1, 0, 4, 40.1, 116.2, 50.3)},
        {"MODE BASE 7 40.1 116.2 50.3", Values(2, 7, 0, 5, 40.1, 116.2, 50.3)},
        {"MODE BASE -33.8688197 151.2092955 58.123", Values(2, -1, 0, 4, -33.8688197, 151.2092955, 58.123)},
        // Survey forms; their values are 32-bit floats.
        {"MODE BASE TIME 120 1.5 2.5", Values(1, -1, 120, 5, 1.5, 2.5)},
        {"MODE BASE TIME 120", Values(1, -1, 120, 3)},
        {"MODE BASE SURVEYIN 300 40.1 116.2 50.3", Values(1, -1, 300, 6, F32(40.1), F32(116.2), F32(50.3))},
        {"MODE BASE 9 TIME 60 1 2 3", Values(1, 9, 60, 7, 1, 2, 3)},
        {"MODE BASE 9 SURVEYIN 60", Values(1, 9, 60, 4)},
        {"MODE BASE FIX 40.1 116.2 50.3", Values(2, -1, 0, 5, F32(40.1), F32(116.2), F32(50.3))},
        {"MODE BASE,FIX,1.25", Values(2, -1, 0, 3, 1.25)},
        // TIMING with words is read as a base form.
        {"MODE TIMING TIME 60", Values(1, -1, 60, 3)},
        {"MODE ROVER", Values(3, 0, 0, 0)},
        {"MODE ROVER STATIC", Values(4, 0, 0, 0)},
        {"MODE HEADING2", Values(6, 0, 0, 0)},
        {"MODE HEADING2 STATIC", Values(7, 0, 0, 0)},
        {"MODE HEADING2 FIXLENGTH", Values(6, 0, 0, 0)},
        {"MODE HEADING2 VARIABLELENGTH", Values(5, 0, 0, 0)},
        {"MODE HEADING2 LOWDYNAMIC", Values(8, 0, 0, 0)},
        {"mode heading2 tractor", Values(9, 0, 0, 0)},
        {"MODE MOVINGBASE", Values(10, 0, 0, 0)},
    };
    // A refused line ends the test at once, since its payload has nothing to compare.
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
        EXPECT_EQ(p.id, 7u) << c.line;
        EXPECT_EQ(p.dest, "COM1") << c.line;
        // Compares the complete payload, so the zero gaps between the fields are checked along
        // with the values.
        EXPECT_EQ(p.payload, c.expected.Bytes_()) << c.line;
    }
}

TEST_F(ModeCommand, RefusalsNameTheBadWordOrTheLine)
{
    // A word echoed alone comes back in upper case, as 1e3 does in 1E3, while a whole line comes
    // back as typed, so the expected case differs between the rows.
    struct Case {
        const char* line;
        std::string detail;
    } cases[] = {
        {"MODE FOO", "FOO"},
        {"MODE BASE|1", "BASE|1"},
        // The two-word base form names its bad identifier.
        {"MODE BASE 4096", "4096"},
        {"MODE BASE 1.0", "1.0"},
        {"MODE BASE -1", "-1"},
        {"MODE BASE X", "X"},
        {"MODE BASE FIX", "FIX"},
        {"MODE BASE TIME", "TIME"},
        // The survey forms name a bad survey time.
        {"MODE BASE TIME X", "X"},
        {"MODE BASE TIME -5", "-5"},
        // A decimal number only: read as an integer, these would be 0 or 1.
        {"MODE BASE TIME 0x7fffffff", "0X7FFFFFFF"},
        {"MODE BASE TIME 1e3", "1E3"},
        {"MODE BASE TIME inf", "INF"},
        {"MODE BASE 9 TIME 0x10 1", "0X10"},
        {"MODE BASE 9 TIME X 1", "X"},
        // Everything else answers with the whole line as typed.
        {"MODE BASE TIME 60 1 2 X", "MODE BASE TIME 60 1 2 X"},
        {"MODE BASE TIME 60 1 2 3 4", "MODE BASE TIME 60 1 2 3 4"},
        {"MODE BASE 5000 TIME 60", "MODE BASE 5000 TIME 60"},
        {"MODE BASE 9 TIME", "MODE BASE 9 TIME"},
        {"MODE BASE FIX 1 2 X", "MODE BASE FIX 1 2 X"},
        {"MODE BASE FIX 1 2 3 4", "MODE BASE FIX 1 2 3 4"},
        {"MODE BASE 40.1 116.2", "MODE BASE 40.1 116.2"},
        {"MODE BASE 1 2 3 4 5", "MODE BASE 1 2 3 4 5"},
        {"MODE BASE 4096 40.1 116.2 50.3", "MODE BASE 4096 40.1 116.2 50.3"},
        {"mode base 40.1 nan 50.3", "mode base 40.1 nan 50.3"},
        {"MODE BASE 40.1 116.2 1e999", "MODE BASE 40.1 116.2 1e999"},
        {"MODE ROVER FAST", "MODE ROVER FAST"},
        {"MODE ROVER STATIC X", "MODE ROVER STATIC X"},
        {"MODE HEADING2 FAST", "MODE HEADING2 FAST"},
        {"mode heading2 static x", "mode heading2 static x"},
        {"MODE MOVINGBASE 1", "MODE MOVINGBASE 1"},
    };
    // EXPECT rather than ASSERT lets one run report each failing row.
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        EXPECT_EQ(p.result, 3) << c.line;
        EXPECT_EQ(p.text, Refusal(3, c.detail)) << c.line;
    }
}

}  // namespace
