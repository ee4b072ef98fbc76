// Correction and engine setting commands: SBAS use and time-out, RTK and DGPS
// time-outs, reliability, network RTK and the one-keyword switches, driven
// through the parser down to the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_correction.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// Tables of typed command lines are checked in two ways. An accepted row gives the message number
// and the exact payload, built field by field with Bytes, so a change of field order, width or
// default shows up as differing bytes. A refused row gives the result code and the detail text
// that goes with it. The last test takes another path: it calls two handlers directly with its own
// buffers and looks at the result, response, payload and length they leave behind.
Bytes Sbas(uint32_t enable, uint32_t system, uint32_t satellite, uint32_t mode)
{
    return Bytes().u32(enable).u32(system).u32(satellite).u32(mode);
}

TEST(SbasControlCommand, WorkedExamples)
{
    // Words left out get defaults: system 1, satellite 0, mode 0, and DISABLE sends the same
    // three. NONE is read by its position: right after ENABLE it is a system and gives 0 in the
    // second field, while after satellite 183 it is the mode.
    ExpectPayloads({
        {"CONFIG SBAS ENABLE", 652, Sbas(1, 1, 0, 0)},
        {"CONFIG SBAS ENABLE WAAS 135 ZEROTOTWO", 652, Sbas(1, 3, 135, 1)},
        {"config sbas enable egnos 120 ignorezero", 652, Sbas(1, 4, 120, 2)},
        {"CONFIG SBAS DISABLE", 652, Sbas(0, 1, 0, 0)},
        {"CONFIG SBAS ENABLE SDCM 141", 652, Sbas(1, 8, 141, 0)},
        {"CONFIG SBAS ENABLE GAGAN 183 NONE", 652, Sbas(1, 6, 183, 0)},
        {"CONFIG SBAS ENABLE QZSS 187", 652, Sbas(1, 7, 187, 0)},
        {"CONFIG SBAS ENABLE ANY 0 ZEROTOTWO", 652, Sbas(1, 2, 0, 1)},
        {"CONFIG SBAS ENABLE NONE", 652, Sbas(1, 0, 0, 0)},
    });
    // Code 5 stands for a missing word, 3 for an unknown one and 6 for a bad number. The satellite
    // numbers are not one unbroken span: 120, 141, 183 and 187 pass above, yet 150 is refused
    // between them, as are 119 and 188 just outside. 135.0 fails because the field takes whole
    // numbers only.
    ExpectRefusals({
        {"CONFIG SBAS", 5, ""},
        {"CONFIG SBAS ON", 3, "ON"},
        {"CONFIG SBAS ENABLE BEIDOU", 3, "BEIDOU"},
        {"CONFIG SBAS ENABLE WAAS 150", 6, "150"},
        {"CONFIG SBAS ENABLE WAAS 119", 6, "119"},
        {"CONFIG SBAS ENABLE WAAS 188", 6, "188"},
        {"CONFIG SBAS ENABLE WAAS 135.0", 6, "135.0"},
        // A forgotten satellite number does not swallow the mode word.
        {"CONFIG SBAS ENABLE WAAS ZEROTOTWO", 6, "ZEROTOTWO"},
        {"CONFIG SBAS ENABLE WAAS 135 ZERO", 3, "ZERO"},
    });
}

TEST(SbasTimeoutCommand, AutoAndSetDelay)
{
    // The payload is 20 bytes: a 4-byte mode (AUTO 1, SET 2), an 8-byte delay and 8 zero bytes.
    // The delay is filled with 180.0 whenever none is typed, for AUTO as well as for SET.
    ExpectPayloads({
        {"CONFIG SBAS TIMEOUT AUTO", 20004, Bytes().u32(1).f64(180.0).zeros(8)},
        {"CONFIG SBAS TIMEOUT SET", 20004, Bytes().u32(2).f64(180.0).zeros(8)},
        {"CONFIG SBAS TIMEOUT SET 600.0", 20004, Bytes().u32(2).f64(600.0).zeros(8)},
        {"config sbas timeout set 2.5", 20004, Bytes().u32(2).f64(2.5).zeros(8)},
        {"CONFIG SBAS TIMEOUT SET 2000.0", 20004, Bytes().u32(2).f64(2000.0).zeros(8)},
    });
    // The upper limit of 2000.0 is itself accepted, and 2000.5 is not. A delay typed after AUTO is
    // a conflict between two fields, so it gets code 4 and a sentence of its own instead of the
    // quoted word. Quoted words come back in upper case, as 1E308 shows.
    ExpectRefusals({
        {"CONFIG SBAS TIMEOUT", 5, ""},
        {"CONFIG SBAS TIMEOUT SET 1", 6, "1"},
        {"CONFIG SBAS TIMEOUT SET 1e308", 6, "1E308"},
        {"CONFIG SBAS TIMEOUT SET 1.5", 6, "1.5"},
        {"CONFIG SBAS TIMEOUT SET 2000.5", 6, "2000.5"},
        {"CONFIG SBAS TIMEOUT AUTO 600.0", 4,
         "field 'delay' should not be set when field 'mode' is set to 'AUTO'!\r\n"},
        {"CONFIG SBAS TIMEOUT NEVER", 3, "NEVER"},
        {"CONFIG SBAS TIMEOUT SET 600.0 7", 3, "7"},
    });
}

TEST(OneValueSettings, AcceptedValuesAndTheirPayloads)
{
    // The short and the CONFIG spelling of a setting must give the same message, such as 910 for
    // both RTK time-outs. A time constant left out of RTKNETWORK is sent as 0, though a typed 0 is
    // refused. DIFFSATCONTROL drops the fraction, so 12.9 becomes 12. UNDULATION first sends 1 for
    // a typed value or 0 for AUTO, then the value, which is 0.0 for AUTO. The extra word in CONFIG
    // BD3 ENABLE NOW is accepted and leaves no trace in the payload.
    ExpectPayloads({
        {"RTKTIMEOUT 1800", 910, Bytes().u32(1800)},
        {"RTKTIMEOUT 0", 910, Bytes().u32(0)},
        {"CONFIG RTK TIMEOUT 60", 910, Bytes().u32(60)},
        {"DGPSTIMEOUT 300", 127, Bytes().u32(300)},
        {"CONFIG DGPS TIMEOUT 1800", 127, Bytes().u32(1800)},
        {"CONFIG RTK RELIABILITY 1", 5027, Bytes().u32(1)},
        {"CONFIG HEADING RELIABILITY 4", 5028, Bytes().u32(4)},
        {"RTKNETWORK VRS", 951, Bytes().u32(1).u32(0)},
        {"rtknetwork imax 10", 951, Bytes().u32(2).u32(10)},
        {"RTKNETWORK DISABLE 1", 951, Bytes().u32(0).u32(1)},
        {"ADRMSADJUST 2", 1010, Bytes().u8(0x14).u8(2).zeros(3)},
        {"ADRMSADJUST 0", 1010, Bytes().u8(0x14).u8(0).zeros(3)},
        {"DIFFSATCONTROL 7", 999, Bytes().u32(7)},
        {"DIFFSATCONTROL 12.9", 999, Bytes().u32(12)},
        {"PSRDIFFSOURCE", 493, Bytes().zeros(9)},
        {"PSRDIFFSOURCE RTCM ANY", 493, Bytes().zeros(9)},
        {"CONFIG MSM 32", 20033, Bytes().u32(32)},
        {"CONFIG MSM 64", 20033, Bytes().u32(64)},
        {"SETL2PL2CBIAS 0.5", 5022, Bytes().f32(0.5f)},
        {"SETL2PL2CBIAS -10.0", 5022, Bytes().f32(-10.0f)},
        {"UNDULATION 10.0", 214, Bytes().u32(1).f32(10.0f)},
        {"UNDULATION auto", 214, Bytes().u32(0).f32(0.0f)},
        {"CONFIG UNDULATION -10.5", 214, Bytes().u32(1).f32(-10.5f)},
        {"CONFIG UNDULATION 1000.0", 214, Bytes().u32(1).f32(1000.0f)},
        {"CONFIG SIMUMODE ENABLE", 20029, Bytes().u32(1)},
        {"CONFIG L1MASTER disable", 20034, Bytes().u32(0)},
        {"CONFIG BD3 ENABLE NOW", 20030, Bytes().u32(1)},
        {"CONFIG NMEATYPE VELMARO1", 20031, Bytes().u32(1)},
        {"CONFIG NMEATYPE velmaro0", 20031, Bytes().u32(0)},
        {"ODOCOMMAND BACKWARD", 20008, Bytes().u32(2)},
        {"ODOCOMMAND static", 20008, Bytes().u32(0)},
    });
}

TEST(OneValueSettings, Refusals)
{
    // Cut to 32 bits, 4294967297 would become 1 and pass the 0 to 1800 check, so the range has to
    // be tested before any narrowing. The codes differ between commands and must be kept: a
    // missing value is 5 for RTKTIMEOUT but 3 for RTKNETWORK, and a value out of range is 6 for
    // RTKTIMEOUT but 3 for UNDULATION.
    ExpectRefusals({
        {"RTKTIMEOUT 1801", 6, "1801"},
        {"RTKTIMEOUT -1", 6, "-1"},
        {"RTKTIMEOUT 60.0", 6, "60.0"},
        {"RTKTIMEOUT 0X10", 6, "0X10"},
        // Beyond 32 bits: never cut to a value in range.
        {"RTKTIMEOUT 4294967296", 6, "4294967296"},
        {"RTKTIMEOUT 4294967297", 6, "4294967297"},
        {"RTKTIMEOUT 18446744073709551617", 6, "18446744073709551617"},
        {"RTKTIMEOUT 1e308", 6, "1E308"},
        {"RTKTIMEOUT NAN", 6, "NAN"},
        {"RTKTIMEOUT 10 20", 6, "10 20"},
        {"RTKTIMEOUT", 5, ""},
        {"CONFIG DGPS TIMEOUT 1801", 6, "1801"},
        {"DGPSTIMEOUT", 5, ""},
        {"CONFIG RTK RELIABILITY 0", 6, "0"},
        {"CONFIG HEADING RELIABILITY 5", 6, "5"},
        {"RTKNETWORK", 3, "Too less field!\r\n"},
        {"RTKNETWORK FKP 5", 3, "FKP 5"},
        {"RTKNETWORK VRS 11", 6, "Only support time const 1~10!\r\n"},
        {"RTKNETWORK VRS 0", 6, "Only support time const 1~10!\r\n"},
        {"RTKNETWORK VRS 2.0", 6, "Only support time const 1~10!\r\n"},
        {"RTKNETWORK VRS 2 3", 3, "VRS 2 3"},
        {"ADRMSADJUST", 3, "Too less field!\r\n"},
        {"ADRMSADJUST 3", 6, "3"},
        {"DIFFSATCONTROL", 3, "Too less field!\r\n"},
        {"DIFFSATCONTROL ALL", 3, "ALL"},
        {"CONFIG MSM 48", 6, "48"},
        {"CONFIG MSM 64.0", 6, "64.0"},
        {"CONFIG MSM", 5, ""},
        {"SETL2PL2CBIAS 11", 6, "11"},
        {"SETL2PL2CBIAS 10.5", 6, "10.5"},
        {"SETL2PL2CBIAS", 5, ""},
        {"UNDULATION 1001", 3, "1001"},
        {"UNDULATION 1000.5", 3, "1000.5"},
        {"UNDULATION", 3, ""},
        {"CONFIG UNDULATION GEOID", 3, "GEOID"},
        {"CONFIG SIMUMODE ON", 3, "ON"},
        {"CONFIG SIMUMODE", 5, ""},
        {"CONFIG L1MASTER 1", 3, "1"},
        {"CONFIG BD3 YES PLEASE", 3, "YES PLEASE"},
        {"CONFIG NMEATYPE VELMARO2", 3, "VELMARO2"},
        {"ODOCOMMAND FORWARD FAST", 3, "FORWARD FAST"},
        {"ODOCOMMAND", 5, ""},
    });
}

TEST(UnboundCorrectionHandlers, PrnOffsetAndStationId)
{
    struct Case {
        const char* param;
        int result;
        const char* response;
        std::vector<uint8_t> payload;
    };
    // The system word becomes a number, GLO 1 and GAL 3 in either case, followed by the typed
    // value. A wrong count of fields gives 6, while an unsupported system or value gives 3 and is
    // named in the response.
    std::vector<Case> cases = {
        {"GLO 100", 0, "", Bytes().u32(1).u32(100)},
        {"gal 1000", 0, "", Bytes().u32(3).u32(1000)},
        {"GPS", 6, "Too less field!\r\n", {}},
        {"GPS 1 2", 6, "Too more field!\r\n", {}},
        {"QZS 1", 3, "Don't support QZS type!\r\n", {}},
        {"BDS 1001", 3, "Don't support 1001 type!\r\n", {}},
    };
    for (const Case& c : cases) {
        // The checks below print no input of their own, so the trace tells which row failed.
        SCOPED_TRACE(c.param);
        // Zeroed on each pass, so a handler that writes no response leaves the empty string the
        // accepted rows expect.
        char response[CMD_RESPONSE_SIZE] = {};
        uint8_t out[CMD_PAYLOAD_SIZE] = {};
        // No real length is -1, so finding it again later proves the handler did not set the
        // length.
        int len = -1;
        EXPECT_EQ(CP_PRNOFFSETCONFIG(c.param, response, out, &len, 0, ""), c.result);
        EXPECT_STREQ(response, c.response);
        if (c.result == 0) {
            // Two 32-bit fields, the system number and the typed value, make 8 bytes.
            EXPECT_EQ(len, 8);
            EXPECT_EQ(Hex(std::vector<uint8_t>(out, out + 8)), Hex(c.payload));
        } else {
            // A refusal must leave the caller's length as it was.
            EXPECT_EQ(len, -1);
        }
    }
    char response[CMD_RESPONSE_SIZE] = {};
    uint8_t out[CMD_PAYLOAD_SIZE] = {};
    int len = -1;
    // Success here does not mean there is a payload: the call returns 0 for this arbitrary text,
    // yet the length stays at -1.
    EXPECT_EQ(CP_REFSTATIONID("anything", response, out, &len, 0, ""), 0);
    EXPECT_EQ(len, -1);
}

}  // namespace
