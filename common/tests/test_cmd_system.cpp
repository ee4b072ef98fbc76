// System and diagnostic commands through the parser, and the INS handlers
// (which no command row names) called directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_ins.h"
#include "common/cmd/cp_system.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

const char* const kTooLess = "Too less field!\r\n";

// The first word stays 0 in these records; the second holds one bit for each kind of data to
// clear.
std::vector<uint8_t> Reset(uint32_t mask)
{
    return Bytes().u32(0).u32(mask);
}

TEST(ResetCommand, ClearMasks)
{
    // The bits come in groups: ephemerides 0xF, almanacs 0xF0, ionosphere 0xF00, UTC 0x7000,
    // position 0x10000. Keywords are combined, so ALMANAC with BDSEPHEM gives 0xF0 + 0x2 = 0xF2. A
    // number alone, as in "RESET 5", is accepted and gives the same mask as a bare RESET.
    ExpectPayloads({
        {"RESET", 18, Reset(0)},
        {"RESET 5", 18, Reset(0)},
        {"RESET GPSEPHEM GLOALM", 18, Reset(0x81)},
        {"RESET EPHEM POSITION", 18, Reset(0x1000F)},
        {"reset almanac,bdsephem", 18, Reset(0xF2)},
        {"RESET GPSALMANAC BDSALM GALALMANAC GLOALMANAC", 18, Reset(0xF0)},
        {"RESET GPSION BDSION GALION GLOION", 18, Reset(0xF00)},
        {"RESET GPSUTC BDSUTC GALUTC", 18, Reset(0x7000)},
        // IONUTC clears the ionosphere and UTC sets, and no almanac.
        {"RESET IONUTC", 18, Reset(0x7F00)},
        {"RESET IONUTC GPSALM", 18, Reset(0x7F10)},
    });
}

TEST(ResetCommand, Refusals)
{
    // This word begins with a real keyword and has 8 + 24 = 32 characters, one more than a 32-byte
    // text with its terminator can hold; the other has 31 and just fits.
    const std::string long32 = "GPSEPHEM" + std::string(24, 'X');
    const std::string long31 = std::string(31, 'E');
    // The c_str() rows point into temporaries that last until this call ends, so the pointers must
    // not be kept for later use.
    ExpectRefusals({
        {"RESET FOO", 3, "FOO"},
        {"RESET GPSEPHEM foo", 3, "FOO"},
        {"RESET 5 GPSEPHEM", 3, "5"},
        // A long word is compared whole: never cut down to a keyword.
        {("RESET " + long32).c_str(), 3, long32},
        {("RESET " + long31).c_str(), 3, long31},
    });
}

TEST(BasebandCommands, SentencesAndDebugSettings)
{
    // The fields of a BBCMD line are joined again with commas in upper case and closed with
    // "\r\n", so "$ASSIGNALL 1 2 3" becomes "$ASSIGNALL,1,2,3\r\n". The row with "$" plus 127
    // characters is the longest that fits. BBDEBUGCONFIG sends three bytes, the first 3 for NAB or
    // 1 for NA, and SETDEBUGLEVEL sends its digit as a character.
    ExpectPayloads({
        {"BBCMD $trackmode,0", 60016, Bytes().raw("$TRACKMODE,0\r\n")},
        {"BBCMD $ASSIGNALL 1 2 3", 60016, Bytes().raw("$ASSIGNALL,1,2,3\r\n")},
        // A typed "\r\n" comes back in lower case; at the end it is dropped.
        {"BBCMD $A\\r\\nB", 60016, Bytes().raw("$A\\r\\nB\r\n")},
        {"BBCMD $ABC\\r\\n", 60016, Bytes().raw("$ABC\r\n")},
        {("BBCMD $" + std::string(127, 'A')).c_str(), 60016, Bytes().raw("$" + std::string(127, 'A') + "\r\n")},
        {"BBDEBUGCONFIG nab 11 1", 20001, Bytes().u8(3).u8(11).u8(1)},
        {"BBDEBUGCONFIG NA 0 20", 20001, Bytes().u8(1).u8(0).u8(20)},
        {"SETDEBUGLEVEL 7", 60019, Bytes().raw("7")},
        {"SETDEBUGLEVEL 0", 60019, Bytes().raw("0")},
    });
    // 4294967306 is 2^32 + 10, which would pass as 10 if it were cut to 32 bits. SETDEBUGLEVEL
    // gives 2 for a number it does not take and 3 for a missing text or one that is no number.
    ExpectRefusals({
        {"BBCMD", 3, "Please input BB command"},
        {"BBCMD trackmode", 3, "BB cmd should start with '$'"},
        {("BBCMD $" + std::string(128, 'A')).c_str(), 6, ""},
        {"BBDEBUGCONFIG", 5, ""},
        {"BBDEBUGCONFIG NC 1 1", 3, "NC"},
        {"BBDEBUGCONFIG NA 16 1", 3, ""},
        {"BBDEBUGCONFIG NA 1 0", 3, ""},
        {"BBDEBUGCONFIG NA 1", 3, ""},
        // Whole decimal numbers only: read as an integer each would be a
        // value in range.
        {"BBDEBUGCONFIG NAB NaN 10", 3, ""},
        {"BBDEBUGCONFIG NAB inf 10", 3, ""},
        {"BBDEBUGCONFIG NAB 1e308 10", 3, ""},
        {"BBDEBUGCONFIG NAB 1.5 10", 3, ""},
        {"BBDEBUGCONFIG NAB 0x3 10", 3, ""},
        {"BBDEBUGCONFIG NAB 3 1e1", 3, ""},
        {"BBDEBUGCONFIG NAB 3 10.0", 3, ""},
        {"BBDEBUGCONFIG NAB 3 4294967306", 3, ""},
        {"SETDEBUGLEVEL 9", 2, "9"},
        // One digit travels; anything else would be read as another level.
        {"SETDEBUGLEVEL 10", 2, "10"},
        {"SETDEBUGLEVEL -1", 2, "-1"},
        {"SETDEBUGLEVEL x", 3, "x"},
        {"SETDEBUGLEVEL", 3, ""},
    });
}

TEST(SystemCommands, SaveProductShellSendAndInner)
{
    // VLSHELL keeps the typed case and spaces. SEND stores the message with its quotes in 128
    // bytes after a 32-byte port. INNERCMD keeps the device name as typed but turns its arguments
    // to upper case, each in a 64-byte field; with one argument the other two fields are 128 zero
    // bytes.
    ExpectPayloads({
        {"SAVECONFIG", 19, {}},
        {"PDTINFO", 5001, {}},
        {"VLSHELL ls -l /tmp", 2001, Bytes().text("ls -l /tmp", 1024)},
        {"SEND COM2 \"hello\"", 177, Bytes().text("COM2", 32).text("\"hello\"", 128)},
        {"SEND COM2 \"hello world\"", 177, Bytes().text("COM2", 32).text("\"hello world\"", 128)},
        {"SEND COM3 \"$PASHS\"", 177, Bytes().text("COM3", 32).text("\"$PASHS\"", 128)},
        {"INNERCMD zolmain switchcpufreq 1", 2002,
         Bytes().text("zolmain", 32).u32(0).text("1", 64).zeros(128)},
        {"INNERCMD ZOLMAIN SWITCHCPUFREQ a b c", 2002,
         Bytes().text("ZOLMAIN", 32).u32(0).text("A", 64).text("B", 64).text("C", 64)},
        {"GJBZHS", 60013, {}},
    });
    // The quotes count towards the limit: 126 letters and two quotes make 128 characters, one over
    // the 127 allowed.
    ExpectRefusals({
        {"SAVECONFIG now", 3, "now"},
        {"PDTINFO all", 3, "all"},
        {"VLSHELL", 5, ""},
        {"SEND COM2", 3, "Too less field\r\n"},
        {"SEND COM2 hello", 3, "Field 'Message' do not enclosed by double quotation marks \r\n"},
        {("SEND COM2 \"" + std::string(126, 'm') + "\"").c_str(), 6,
         "Field 'Message' is overflow!Max length is 127 bytes\r\n"},
        {("SEND " + std::string(32, 'P') + " \"m\"").c_str(), 6, "Field 'Port' is overflow!Max length is 31 bytes\r\n"},
        {"INNERCMD", 5, ""},
        {"INNERCMD zolmain", 3, "Too less field"},
        {"INNERCMD rtk switchcpufreq", 3, "Type error,device 'rtk' does not support 'SWITCHCPUFREQ'"},
        {"INNERCMD zolmain reboot", 3, "Type error,device 'zolmain' does not support 'REBOOT'"},
        {("INNERCMD zolmain switchcpufreq " + std::string(64, 'a')).c_str(), 6, std::string(64, 'A')},
    });
    // The largest message that fits: 127 characters with its quotes.
    Parsed p = Parse("SEND COM2 \"" + std::string(125, 'm') + "\"");
    EXPECT_EQ(p.result, 0) << p.text;
}

TEST(SystemCommands, EventDeviceDiagnosticsAndProtocolReset)
{
    // These rows sit on the limits: 31 characters fit the 32-byte name, and speed 3 and memory 0
    // and 1024 pass, while one step further is refused below.
    ExpectPayloads({
        {"EVTSHOWSTACK main", 11201, Bytes().text("main", 32)},
        {("EVTSHOWSTACK " + std::string(31, 't')).c_str(), 11201, Bytes().text(std::string(31, 't'), 32)},
        {"EVTCPUSPEED 3", 11202, Bytes().u32(3)},
        {"EVTMEMORY 1024", 11203, Bytes().u32(1024)},
        {"EVTMEMORY 0", 11203, Bytes().u32(0)},
    });
    ExpectRefusals({
        {"EVTSHOWSTACK", 3, kTooLess},
        {("EVTSHOWSTACK " + std::string(32, 't')).c_str(), 6, std::string(32, 't')},
        {"EVTCPUSPEED", 3, kTooLess},
        {"EVTCPUSPEED 4", 6, "4"},
        {"EVTCPUSPEED 1.0", 6, "1.0"},
        {"EVTMEMORY 1025", 6, "1025"},
        {"EVTMEMORY -1", 6, "-1"},
    });
    // CCRIS travels with identifier 20 and four zero bytes.
    Parsed p = Parse("CCRIS");
    // The identifier and payload say nothing after a refusal, so the test stops here. CCRIS shares
    // identifier 20 with FRESET, whose payload is eight bytes instead of four.
    ASSERT_EQ(p.result, 0) << p.text;
    EXPECT_EQ(p.id, 20u);
    EXPECT_EQ(Hex(p.payload), "00000000");
}

TEST(InsHandlers, KeywordsAndValues)
{
    // CP_SETIMUTOANTOFFSET fills in the uncertainties left out: 1.5 is typed for the first offset,
    // then -50.0 gets 5.0 and 0.05 gets the minimum 0.01. The expected 0.05f is written as a float
    // because the offset reaches the payload with float precision. The zeros(4) after single
    // floats bring those payloads to a multiple of eight bytes.
    struct {
        CmdHandler_t handler;
        const char* param;
        int result;
        std::vector<uint8_t> payload;
        std::string response;
    } const kCases[] = {
        {CP_INSCOMMAND, "enable", 0, Bytes().u32(2), ""},
        {CP_INSCOMMAND, "RESET", 0, Bytes().u32(0), ""},
        {CP_INSCOMMAND, "TIMEOUT", 3, {}, "TIMEOUT"},
        {CP_INSCOMMAND, "", 5, {}, ""},
        {CP_INSCOMMAND, "ENABLE NOW", 3, {}, "Too much fields!\r\n"},
        {CP_CONFIG_INS, "angle", 0, Bytes().u32(5), ""},
        // The list's last keyword is matched as well.
        {CP_CONFIG_INS, "IMUTOANTOFFSET", 0, Bytes().u32(6), ""},
        {CP_SETINSOFFSET, "1.0 -2.5 100.0", 0, Bytes().f64(1.0).f64(-2.5).f64(100.0), ""},
        {CP_SETINSOFFSET, "1.0 -2.5", 3, {}, "Too less fields!\r\n"},
        {CP_SETINSOFFSET, "1.0 -2.5 3.0 4.0", 3, {}, "Too much fields!\r\n"},
        // An integer is a real number.
        {CP_SETINSOFFSET, "1.0 2 3.0", 0, Bytes().f64(1.0).f64(2.0).f64(3.0), ""},
        {CP_SETINSOFFSET, "1.0 0x2 3.0", 6, {}, "0X2"},
        {CP_SETINSOFFSET, "1.0 100.5 3.0", 6, {}, "100.5"},
        {CP_SETIMUTOANTOFFSET, "0.5 -50.0 0.05 1.5", 0,
         Bytes().f64(0.5).f64(-50.0).f64(0.05f).f64(1.5).f64(5.0).f64(0.01), ""},
        {CP_SETIMUTOANTOFFSET, "0.5 1.0 2.0 0.001", 6, {}, "0.001"},
        {CP_SETINSINIATTITUDE, "1.0 2.0 -3.0 0.5 1.0 45.0", 0,
         Bytes().f64(1.0).f64(2.0).f64(-3.0).f32(0.5f).f32(1.0f).f32(45.0f).zeros(4), ""},
        {CP_SETINSINIATTITUDE, "1.0 2.0 -3.0 0.5 1.0 46.0", 6, {}, "46.0"},
        {CP_SETINSINIAZIMUTH, "-359.5 0.001", 0, Bytes().f64(-359.5).f32(0.001f).zeros(4), ""},
        {CP_SETINSINIAZIMUTH, "361.0 1.0", 6, {}, "361.0"},
        {CP_SETALIGNMENTVEL, "0.15", 0, Bytes().f32(0.15f).zeros(4), ""},
        {CP_SETALIGNMENTVEL, "0.1", 6, {}, "0.1"},
        {CP_INSTIMEOUT, "1000", 0, Bytes().u16(1000), ""},
        {CP_INSTIMEOUT, "", 6, {}, ""},
        {CP_INSTIMEOUT, "1001", 6, {}, "1001"},
        {CP_SETROTATANGLE, "0 18000 36000", 0, Bytes().u16(0).u16(18000).u16(36000), ""},
        {CP_SETROTATANGLE, "0 18000 36001", 3, {}, "36001"},
        {CP_SETROTATANGLE, "0 1.5 2", 3, {}, "1.5"},
    };
    // The answer must be empty after success too, so it is compared for every case; the payload is
    // compared only after success.
    for (const auto& c : kCases) {
        Direct d = Call(c.handler, c.param);
        EXPECT_EQ(d.result, c.result) << c.param;
        EXPECT_EQ(d.response, c.response) << c.param;
        if (c.result == 0) {
            EXPECT_EQ(Hex(d.Payload()), Hex(c.payload)) << c.param;
        }
    }
}

TEST(InsHandlers, DefaultLeverArmUncertainty)
{
    // The default is a tenth of the offset's size, kept between 0.01 and 10: 0.05 would give 0.005
    // and is raised, 150 would give 15 and is lowered, and the sign does not matter.
    EXPECT_DOUBLE_EQ(dDefualtOffset(0.05), 0.01);
    EXPECT_DOUBLE_EQ(dDefualtOffset(2.0), 0.2);
    EXPECT_DOUBLE_EQ(dDefualtOffset(-2.0), 0.2);
    EXPECT_DOUBLE_EQ(dDefualtOffset(150.0), 10.0);
}

}  // namespace
