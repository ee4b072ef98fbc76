// Keyword and switch settings through the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/cmd/cp_switch.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// Several handlers share this answer word for word; rows that spell out a near copy, such as "Too
// less filed!", check handlers whose text differs.
const char* const kTooLess = "Too less field!\r\n";

std::vector<uint8_t> Word(uint32_t v)
{
    return Bytes().u32(v);
}

TEST(KeywordSwitches, EveryMemberAndItsKeywords)
{
    // HEADINGMODE, CONFIG HEADING and CONFIG HEADING2 share one handler but travel as 5021, 5025
    // and 5026, while RTKCOMMAND and CONFIG RTK both travel as 97. A bare NMEATALKER is accepted
    // as 0. Numbers typed after CONFIG TDIF disable leave the 24 trailing bytes zero.
    ExpectPayloads({
        {"HEADINGMODE fixlength", 5021, Word(3)},
        {"HEADINGMODE VARIABLELENGTH", 5021, Word(4)},
        {"CONFIG HEADING static", 5025, Word(0)},
        {"CONFIG HEADING2 TRACTOR", 5026, Word(2)},
        {"HEADING enable", 5020, Word(1)},
        {"MOVINGBASESTATION DISABLE", 763, Word(0)},
        {"DBGRECORD ENABLE", 11101, Word(1)},
        {"CONFIG PSRSMOOTH disable", 1013, Word(0)},
        {"REFAUTOSETUP on", 60002, Word(1)},
        {"BBDEBUG OFF", 60017, Word(0)},
        {"CONFIG ANTENNA poweron", 1012, Word(1)},
        {"CLOCKSWITCH enable", 230, Word(1)},
        {"RTKCOMMAND USER_DEFAULTS", 97, Word(0)},
        {"CONFIG RTK reset", 97, Word(1)},
        {"CONFIG RTK FLOAT", 97, Word(3)},
        {"RTKDYNAMICS dynamic", 183, Word(2)},
        {"DATUM cgcs2000", 160, Word(1)},
        {"NMEATALKER", 861, Word(0)},
        {"NMEATALKER GB", 861, Word(2)},
        {"NMEATALKER auto", 861, Word(1)},
        {"TIMEREF galileo", 1001, Word(3)},
        {"FRESET", 20, Bytes().u32(0).u32(0)},
        {"FRESET RESETMODE", 20, Bytes().u32(999).u32(0)},
        {"FRESET lbandtcxooffset", 20, Bytes().u32(38).u32(0)},
        {"DYNAMICS LAND", 60014, {}},
        {"CONFIG TDIF ENABLE", 5024, Bytes().u32(1).zeros(24)},
        {"CONFIG TDIF disable 1 2 3", 5024, Bytes().u32(0).zeros(24)},
    });
}

TEST(KeywordSwitches, EmptyTextsAndUnknownKeywords)
{
    // A missing keyword gives 5 for RTKCOMMAND and DATUM and 3 in the other rows. Some answers
    // repeat the word as typed ("fast"), others in upper case ("NAD83"). CONFIG TDIF passes with
    // no numbers or with three, but not with two.
    ExpectRefusals({
        {"HEADINGMODE", 3, kTooLess},
        {"HEADINGMODE Fixed", 3, "Fixed"},
        // The whole text is one keyword.
        {"HEADINGMODE STATIC NOW", 3, "STATIC NOW"},
        {"HEADING", 3, kTooLess},
        {"HEADING on", 3, "on"},
        {"MOVINGBASESTATION", 3, kTooLess},
        {"DBGRECORD yes", 3, "yes"},
        {"CONFIG PSRSMOOTH", 3, kTooLess},
        {"REFAUTOSETUP enable", 3, "enable"},
        {"BBDEBUG", 3, "Too less field"},
        {"BBDEBUG enable", 3, "enable"},
        {"CONFIG ANTENNA", 3, kTooLess},
        {"CONFIG ANTENNA on", 3, ""},
        {"CLOCKSWITCH", 3, ""},
        {"CLOCKSWITCH external", 3, "EXTERNAL"},
        {"RTKCOMMAND", 5, ""},
        {"CONFIG RTK ENABLE FLOAT 30", 3, "ENABLE FLOAT 30"},
        {"CONFIG RTK enable", 3, "ENABLE"},
        {"RTKDYNAMICS", 3, kTooLess},
        {"RTKDYNAMICS fast", 3, "fast"},
        {"DATUM", 5, ""},
        {"DATUM nad83", 3, "NAD83"},
        {"NMEATALKER GN", 3, "GN"},
        {"TIMEREF", 3, "Too less filed!\r\n"},
        {"TIMEREF utc", 3, "utc not support!\r\n"},
        {"FRESET all", 3, "all"},
        {"DYNAMICS", 3, ""},
        {"DYNAMICS WATER", 3, "WATER"},
        {"CONFIG TDIF ENABLE 1 2", 3, "Not right field"},
        {"CONFIG TDIF", 3, kTooLess},
        {"CONFIG TDIF maybe", 3, "maybe"},
    });
}

TEST(KeywordSwitches, AWordHoldingBarsNeverReachesAcrossTheList)
{
    // "|" inside a typed word would otherwise find "|ENABLE|1|DISABLE|" in
    // the list and take the value behind DISABLE.
    ExpectRefusals({
        {"HEADING ENABLE|1|DISABLE", 3, "ENABLE|1|DISABLE"},
        {"DATUM BJ54|0|CGCS2000", 3, "BJ54|0|CGCS2000"},
    });
}

TEST(KeywordSwitches, IonosphereAndTroposphereModels)
{
    // Each field numbers the same keywords differently: NONE is 1 in the first and 2 in the
    // second, AUTO 16 and 32, so a mix-up of the two fields would show.
    ExpectPayloads({
        {"CONFIG IONOTROP AUTO NONE", 20022, Bytes().u32(16).u32(2)},
        {"CONFIG IONOTROP none,auto", 20022, Bytes().u32(1).u32(32)},
    });
    // The second field takes the rest of the line, so a third word turns NONE into "NONE,AUTO".
    ExpectRefusals({
        {"CONFIG IONOTROP AUTO", 5, kTooLess},
        {"CONFIG IONOTROP", 5, kTooLess},
        {"CONFIG IONOTROP KLOB NONE", 3, "Don't support KLOB type!\r\n"},
        {"CONFIG IONOTROP AUTO SAAS", 3, "Don't support SAAS type!\r\n"},
        {"CONFIG IONOTROP AUTO NONE AUTO", 3, "Don't support NONE,AUTO type!\r\n"},
    });
}

// The mask says which names were typed: 1 for SIM, 2 for LS, 4 for SBAS. It tells a typed 0 from a
// name left out: "SIM,1,SBAS,0" gives 1 + 4 = 5.
std::vector<uint8_t> Pvt(uint32_t mask, int32_t sim, int32_t ls, int32_t sbas)
{
    return Bytes().u32(mask).i32(sim).i32(ls).i32(sbas);
}

TEST(SetPvtCommand, PairsWhicheverSeparator)
{
    ExpectPayloads({
        {"SETPVTCMD SIM,1,SBAS,0", 60018, Pvt(5, 1, 0, 0)},
        {"SETPVTCMD sim 1 ls 1 sbas 1", 60018, Pvt(7, 1, 1, 1)},
        {"SETPVTCMD LS,1", 60018, Pvt(2, 0, 1, 0)},
        {"SETPVTCMD FOO,1", 60018, Pvt(0, 0, 0, 0)},
    });
    // In the last row the sixth field starts with the 1 for SBAS and also holds the second SIM
    // pair, so it is neither 0 nor 1 and the line fails.
    ExpectRefusals({
        {"SETPVTCMD SIM,2", 3, "parameter failed!\r\n"},
        // An odd count leaves the last name without its value.
        {"SETPVTCMD SIM,1,LS", 3, "parameter failed!\r\n"},
        {"SETPVTCMD SIM", 3, kTooLess},
        {"SETPVTCMD", 3, kTooLess},
        // At most six fields; the sixth takes the rest.
        {"SETPVTCMD SIM,1,LS,0,SBAS,1,SIM,0", 3, "parameter failed!\r\n"},
    });
    Direct d = Call(CP_SETPVTCMD, "SIM,1,SBAS,0");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(Pvt(5, 1, 0, 0)));
    d = Call(CP_SETPVTCMD, "SIM,2");
    EXPECT_EQ(d.response, "parameter failed!\r\n");
}

// Frequency 4 is L2C and 5 is L5; the operation is 0 for SET, 1 for ADD and 2 for SUB.
std::vector<uint8_t> Tracking(uint32_t freq, uint32_t op, uint32_t mask)
{
    return Bytes().u32(freq).u32(op).u32(mask);
}

// The environment can change what ALL stands for, so both variables are unset before and after
// each test. gtest runs TearDown even when a check has failed, so a value set in one test does not
// leak into the next.
class GpsTrackingCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("GPS_L2C_TRACKING");
        unsetenv("GPS_L5_TRACKING");
    }
    void TearDown() override { SetUp(); }
};

TEST_F(GpsTrackingCommand, MasksFromPrnsHexAndAll)
{
    // Satellite n sets bit n - 1: 1, 3, 6 and 8 give 0xA5, and 11, 15, 21 and 32 add 0x80104400. A
    // single number is read as a hexadecimal mask instead, so 32 alone gives 0x32, but "32 1" sets
    // bits 31 and 0.
    ExpectPayloads({
        {"GPSTRACKING L2C SET 1 3 6 8 11 15 21 32", 20002, Tracking(4, 0, 0x801044A5)},
        {"GPSTRACKING L2C SET 5", 20002, Tracking(4, 0, 0x5)},
        {"GPSTRACKING l5 add 0xFFFF0000", 20002, Tracking(5, 1, 0xFFFF0000)},
        {"GPSTRACKING L5 SUB ALL", 20002, Tracking(5, 2, 0xFFFFFFFF)},
        {"GPSTRACKING L2C SET ALL", 20002, Tracking(4, 0, 0xFFFFFFFF)},
        {"GPSTRACKING L5 SUB 32", 20002, Tracking(5, 2, 0x32)},
        {"GPSTRACKING L5 SUB 32 1", 20002, Tracking(5, 2, 0x80000001)},
        {"GPSTRACKING L5 ADD 0032 02", 20002, Tracking(5, 1, 0x80000002)},
    });
    // ALL with SET or ADD takes the board's tracking mask when one is set.
    setenv("GPS_L2C_TRACKING", "0x75814971", 1);
    setenv("GPS_L5_TRACKING", "25800021", 1);  // no "0x": every satellite
    // SUB ALL keeps the full mask although L2C has a board mask, and the L5 value without its
    // prefix is not used.
    ExpectPayloads({
        {"GPSTRACKING L2C ADD ALL", 20002, Tracking(4, 1, 0x75814971)},
        {"GPSTRACKING L5 SET ALL", 20002, Tracking(5, 0, 0xFFFFFFFF)},
        {"GPSTRACKING L2C SUB ALL", 20002, Tracking(4, 2, 0xFFFFFFFF)},
    });
    setenv("GPS_L5_TRACKING", "0X25800021", 1);
    ExpectPayloads({{"GPSTRACKING L5 SET ALL", 20002, Tracking(5, 0, 0x25800021)}});
}

TEST_F(GpsTrackingCommand, Refusals)
{
    // A list entry that is a number but no PRN gives 6, and one that is no number gives 3. A
    // single word must be a valid mask: the last row has 33 bits, and cutting it to 32 would
    // select every satellite.
    ExpectRefusals({
        {"GPSTRACKING L1 SET ALL", 3, "L1,only support GPS L2C and GPS L5\r\n"},
        {"GPSTRACKING L2C XOR ALL", 3, "XOR"},
        {"GPSTRACKING L2C SET", 3, kTooLess},
        {"GPSTRACKING L2C SET 1 33", 6, "33"},
        {"GPSTRACKING L2C SET 0 1", 6, "0"},
        {"GPSTRACKING L2C SET 1 X3", 3, "X3,satellite prn error\r\n"},
        // Numbers that are no PRN of 1..32 are out of range, not errors of form.
        {"GPSTRACKING L2C SET 1 -1", 6, "-1"},
        {"GPSTRACKING L2C SET 1 2.5", 6, "2.5"},
        {"GPSTRACKING L2C SET 1 00033", 6, "00033"},
        {"GPSTRACKING L2C SET 1 99999999999999999999", 6, "99999999999999999999"},
        {"GPSTRACKING L2C SET 0xG1", 3, "0XG1"},
        {"GPSTRACKING L2C SET 12Z", 3, "12Z"},
        {"GPSTRACKING L2C SET 0x", 3, "0X"},
        // A mask wider than 32 bits is no tracking mask.
        {"GPSTRACKING L2C SET 1FFFFFFFF", 3, "1FFFFFFFF"},
    });
}

TEST(HandlersWithoutRows, ModesQualityAndUnlogAll)
{
    // The command table routes UNLOGALL to CP_UNLOG, so CP_UNLOGALL is exercised by a direct call,
    // like the other handlers here.
    Direct d = Call(CP_HRTKMODE, "enable");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(Word(1)));
    EXPECT_EQ(Call(CP_HRTKMODE, "ENABLE 1 2").response, "Not right field");
    d = Call(CP_SPEEDMODE, "static");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(Word(2)));
    EXPECT_EQ(Call(CP_SPEEDMODE, "HIGH LOW").response, "Not right field");

    // The quality level goes into the word at byte 72 and sets no length.
    d = Call(CP_RTKQUALITYLEVEL, "extra_safe");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, -1);
    // No length is reported, so the word is cut from the output buffer by its position.
    EXPECT_EQ(Hex(std::vector<uint8_t>(d.out.begin() + 72, d.out.begin() + 76)), Hex(Word(4)));
    // This handler has codes of its own: 4 for an empty text and 1 for an unknown word.
    EXPECT_EQ(Call(CP_RTKQUALITYLEVEL, "").result, 4);
    d = Call(CP_RTKQUALITYLEVEL, "best");
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.response, "BEST");

    // The payload is a 32-byte port name and a flag word. TRUE may stand alone without a port, but
    // nothing may follow it then: "TRUE COM2" is refused at COM2.
    struct {
        const char* param;
        int result;
        std::vector<uint8_t> payload;
        const char* response;
    } const kUnlogAll[] = {
        {"", 0, Bytes().zeros(36), ""},
        {"com2", 0, Bytes().text("COM2", 32).u32(0), ""},
        {"COM2 TRUE", 0, Bytes().text("COM2", 32).u32(1), ""},
        {"true", 0, Bytes().zeros(32).u32(1), ""},
        {"TRUE COM2", 3, {}, "COM2"},
        {"COM2 MAYBE", 3, {}, "MAYBE"},
        {"COM2 FALSE X", 3, {}, "X"},
    };
    for (const auto& c : kUnlogAll) {
        d = Call(CP_UNLOGALL, c.param);
        EXPECT_EQ(d.result, c.result) << c.param;
        if (c.result == 0) {
            EXPECT_EQ(Hex(d.Payload()), Hex(c.payload)) << c.param;
        } else {
            EXPECT_EQ(d.response, c.response) << c.param;
        }
    }
}

}  // namespace
