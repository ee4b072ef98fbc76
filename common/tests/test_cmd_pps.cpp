// PPS and event commands: the two PPS outputs and their timing signal,
// dynamic PPS, the event input and the timing-path delays, driven through the
// parser down to the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_pps_event.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// The 21-byte PPS record.
Bytes Pps(uint8_t form, uint8_t refOrSys, uint8_t flags, uint8_t output, uint32_t width,
          int16_t period, int16_t delay1, int32_t delay2, uint32_t code)
{
    // The widths add up to 4 + 4 + 2 + 2 + 4 + 4 + 1 = 21 bytes, with the last byte fixed at zero.
    // The meaning of the second byte depends on `form`: a time reference in form 1, where GPS is
    // 1, and a satellite system in form 2, where GPS is 0.
    return Bytes().u8(form).u8(refOrSys).u8(flags).u8(output).u32(width).i16(period).i16(delay1)
        .i32(delay2).u32(code).u8(0);
}

TEST(PpsConfigCommand, OutputAndSelectionForms)
{
    // In form 1 the flags are separate bits: 0x01 for enabled, 0x02 for NEGATIVE and 0x04 for
    // ENABLE2, so ENABLE2 NEGATIVE gives 0x07. A disabled PPS1 has the same bytes as a disabled
    // PPS, output byte included, so only the message id, 1018 against 1011, tells them apart.
    ExpectPayloads({
        {"CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0", 1011, Pps(1, 1, 0x01, 0, 500000, 1000, 0, 0, 0)},
        {"CONFIG PPS1 ENABLE2 UTC NEGATIVE 1000 100 0 0", 1018, Pps(1, 0, 0x07, 1, 1000, 100, 0, 0, 0)},
        {"CONFIG PPS ENABLE2 BDS POSITIVE 1000 100 0 0", 1011, Pps(1, 2, 0x05, 0, 1000, 100, 0, 0, 0)},
        {"config pps enable mmtgal negative 1 50 -32768 32767", 1011,
         Pps(1, 9, 0x03, 0, 1, 50, -32768, 32767, 0)},
        {"CONFIG PPS ENABLE GPS POSITIVE 999999 1000 0 0", 1011, Pps(1, 1, 0x01, 0, 999999, 1000, 0, 0, 0)},
        {"CONFIG PPS ENABLE MMTUTC POSITIVE 1000000 20000 -5 7", 1011,
         Pps(1, 5, 0x01, 0, 1000000, 20000, -5, 7, 0)},
        {"CONFIG PPS DISABLE", 1011, Pps(1, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"CONFIG PPS1 DISABLE", 1018, Pps(1, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"CONFIG PPS GPS L5", 1011, Pps(2, 0, 0, 0, 0, 0, 0, 0, 4)},
        {"CONFIG PPS1 GPS L1L2", 1018, Pps(2, 0, 0, 0, 0, 0, 0, 0, 3)},
        {"CONFIG PPS GLO R1R2", 1011, Pps(2, 1, 0, 0, 0, 0, 0, 0, 3)},
        {"CONFIG PPS GAL E5A", 1011, Pps(2, 2, 0, 0, 0, 0, 0, 0, 4)},
        {"CONFIG PPS BDS B1B3", 1011, Pps(2, 3, 0, 0, 0, 0, 0, 0, 5)},
    });
}

TEST(PpsConfigCommand, Refusals)
{
    // The width must stay below the period times 1000: a period of 1000 gives 1000000, so that
    // width is refused here while 999999 is accepted above. A line with two words after PPS is
    // read as system and frequency, which is why DISABLE 1 is refused as a system. The second
    // delay is limited at -32768 like the first, although its field has 32 bits.
    ExpectRefusals({
        {"CONFIG PPS", 6, "Too less field!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1000000 1000 0 0", 4, "'Width' can not larger than 'period'!\r\n"},
        {"CONFIG PPS1 ENABLE GPS POSITIVE 50000 50 0 0", 4, "'Width' can not larger than 'period'!\r\n"},
        {"CONFIG PPS GPS B1", 3, "system GPS and frequency B1 do not matched!\r\n"},
        {"CONFIG PPS GLO E1", 3, "system GLO and frequency E1 do not matched!\r\n"},
        {"CONFIG PPS QZS L1", 3, "Don't support QZS system!\r\n"},
        {"CONFIG PPS GPS L9", 3, "Don't support L9 Frequency!\r\n"},
        {"CONFIG PPS GPS GPSL5", 3, "Algorithms don't support GPSL5 frequency!\r\n"},
        {"CONFIG PPS DISABLE 1 2", 3, "Format error 1 \r\n"},
        {"CONFIG PPS DISABLE 1", 3, "Don't support DISABLE system!\r\n"},
        {"CONFIG PPS ENABLE", 6, "Too less field!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 1000 0", 6, "Too less field!\r\n"},
        {"CONFIG PPS ON GPS POSITIVE 1 1000 0 0", 3, "Don't support ON type!\r\n"},
        {"CONFIG PPS ENABLE TAI POSITIVE 1 1000 0 0", 3, "Don't support TAI type!\r\n"},
        {"CONFIG PPS ENABLE GPS UP 1 1000 0 0", 3, "Don't support UP type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 0 1000 0 0", 3, "Don't support 0 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 500.0 1000 0 0", 3, "Don't support 500.0 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1000001 20000 0 0", 3, "Don't support 1000001 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 49 0 0", 3, "Don't support 49 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 20001 0 0", 3, "Don't support 20001 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 1000.0 0 0", 3, "Don't support 1000.0 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 1000 32768 0", 3, "Don't support 32768 type!\r\n"},
        {"CONFIG PPS ENABLE GPS POSITIVE 1 1000 0 -32769", 3, "Don't support -32769 type!\r\n"},
        // Words beyond the seventh stay with it and spoil it.
        {"CONFIG PPS ENABLE GPS POSITIVE 1 1000 0 0 9", 3, "Don't support 0,9 type!\r\n"},
    });
}

TEST(PpsDynamicCommand, EnableAndDisable)
{
    ExpectPayloads({
        {"CONFIG PPSDYNAMIC ENABLE", 1206, Bytes().u32(1)},
        {"config ppsdynamic disable", 1206, Bytes().u32(0)},
    });
    // The switch must be a word: 1 is refused even though it is the value that ENABLE puts into
    // the record.
    ExpectRefusals({
        {"CONFIG PPSDYNAMIC", 5, ""},
        {"CONFIG PPSDYNAMIC ON", 3, "ON"},
        {"CONFIG PPSDYNAMIC 1", 3, "1"},
    });
}

TEST(EventCommand, EnableWithPolarityAndTimeGuard)
{
    // The record is three 32-bit words: enabled, polarity with 1 for NEGATIVE, and the guard.
    // DISABLE still sends the full 12 bytes, all zero.
    ExpectPayloads({
        {"CONFIG EVENT ENABLE NEGATIVE 10", 128, Bytes().u32(1).u32(1).u32(10)},
        {"CONFIG EVENT ENABLE POSITIVE 3599999", 128, Bytes().u32(1).u32(0).u32(3599999)},
        {"config event enable negative 2", 128, Bytes().u32(1).u32(1).u32(2)},
        {"CONFIG EVENT DISABLE", 128, Bytes().zeros(12)},
    });
    // The guard is a whole number from 2 to 3599999, so both neighbours of that range are refused.
    // The result tells which word is missing: 5 when there is none at all, 3 without the polarity
    // and 6 without the guard.
    ExpectRefusals({
        {"CONFIG EVENT", 5, ""},
        {"CONFIG EVENT ENABLE NEGATIVE 1", 6, "1"},
        {"CONFIG EVENT ENABLE NEGATIVE 3600000", 6, "3600000"},
        {"CONFIG EVENT ENABLE NEGATIVE 10.0", 6, "10.0"},
        {"CONFIG EVENT ON", 3, "ON"},
        {"CONFIG EVENT ENABLE UP 10", 3, "UP"},
        {"CONFIG EVENT ENABLE", 3, ""},
        {"CONFIG EVENT ENABLE POSITIVE", 6, ""},
    });
}

TEST(DelayCommand, ThreeDelaysInTenthsOfANanosecond)
{
    // Commas separate fields just as spaces do, and both ends of each range are accepted.
    ExpectPayloads({
        {"CONFIG CVTS 100 10 10", 20023, Bytes().u32(100).u32(10).u32(10)},
        {"CONFIG CVTS 5000 1000 1000", 20023, Bytes().u32(5000).u32(1000).u32(1000)},
        {"CONFIG CVTS 0,0,0", 20023, Bytes().zeros(12)},
    });
    // Text that is not a whole number gets the same message as a value out of range, so 10.0 and X
    // are reported with the limits of their field.
    ExpectRefusals({
        {"CONFIG CVTS 100 100", 5, "Too less field!\r\n"},
        {"CONFIG CVTS", 5, "Too less field!\r\n"},
        {"CONFIG CVTS 5001 0 0", 6, "RF delay should be 0-5000!\r\n"},
        {"CONFIG CVTS -1 0 0", 6, "RF delay should be 0-5000!\r\n"},
        {"CONFIG CVTS 10.0 0 0", 6, "RF delay should be 0-5000!\r\n"},
        {"CONFIG CVTS 0 1001 0", 6, "Receiver delay1 should be 0-1000!\r\n"},
        {"CONFIG CVTS 0 0 1001", 6, "Receiver delay2 should be 0-1000!\r\n"},
        {"CONFIG CVTS 0 0 X", 6, "Receiver delay2 should be 0-1000!\r\n"},
    });
}

TEST(PpsHelpers, FrequencyCombinationCodes)
{
    // A code is a sum of one bit per band, 1, 2 and 4, so L1L5 is 1 + 4 = 5 and E5AE5B is 4 + 2 =
    // 6. Code 0 means no code exists: three bands together and names with a system prefix such as
    // GPSL1 end there.
    struct {
        const char* name;
        uint32_t code;
    } cases[] = {
        {"L1", 1},   {"l2", 2},    {"L5", 4},     {"L1L2", 3},   {"L1L5", 5},  {"L2L5", 6},
        {"B1", 1},   {"B2", 2},    {"B3", 4},     {"B1B2", 3},   {"B1B3", 5},  {"B2B3", 6},
        {"R1", 1},   {"R2", 2},    {"R1R2", 3},   {"E1", 1},     {"E5B", 2},   {"E5A", 4},
        {"E1E5B", 3}, {"E1E5A", 5}, {"E5AE5B", 6}, {"GPSL1", 0}, {"", 0},      {"L1L2L5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetAlgGnssFreq(c.name), c.code) << "'" << c.name << "'";
    EXPECT_EQ(GetAlgGnssFreq(nullptr), 0u);
}

TEST(PpsHelpers, SignalMustBelongToTheSystem)
{
    // A mask matches when it is not empty and has no bit outside the signals of the system. For
    // system 1 these are 0xC00, so 0x400 matches, but 0x401 fails because of its one foreign bit.
    // The numbering here has 1 for GLO, 2 for GAL and 3 for BDS, as in the form 2 record.
    struct {
        int system;
        uint32_t mask;
        int matched;
    } cases[] = {
        {0, 0x1, 1},      {0, 0xF, 1},      {0, 0x10, 0},       {0, 0, 0},
        {1, 0x400, 1},    {1, 0xC00, 1},    {1, 0x401, 0},      {2, 0x7000, 1},
        {2, 0x8000, 0},   {3, 0x90, 1},     {3, 0x783F0, 1},    {3, 0x80000, 0},
        {5, 0x380000, 1}, {5, 0x780000, 1}, {5, 0x800000, 0},   {4, 0x1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckFreqIsMatchedSys(c.system, c.mask), c.matched)
            << c.system << " " << std::hex << c.mask;
}

TEST(UnboundPpsHandler, PpsControlRecord)
{
    struct Case {
        const char* param;
        int result;
        const char* response;
        std::vector<uint8_t> payload;
    };
    // The period is given in seconds and stored times 1000, and so is the width: 0.5 and 250
    // become 500 and 250000. A width of exactly half the period is accepted, as 10000 is for a
    // period of 20, while 600 is over the 500 allowed for a period of 1. Unlike CONFIG PPS
    // DISABLE, disabling here keeps polarity and timing in the record.
    std::vector<Case> cases = {
        {"ENABLE POSITIVE 1 100", 0, "", Pps('!', 2, 0x01, 0, 100000, 1000, 0, 0, 0)},
        {"disable negative 0.5 250", 0, "", Pps('!', 2, 0x02, 0, 250000, 500, 0, 0, 0)},
        {"ENABLE POSITIVE 20 10000", 0, "", Pps('!', 2, 0x01, 0, 10000000, 20000, 0, 0, 0)},
        {"ENABLE POSITIVE 1", 6, "Too less field!\r\n", {}},
        {"ON POSITIVE 1 100", 3, "Don't support ON type!\r\n", {}},
        {"ENABLE UP 1 100", 3, "Don't support UP type!\r\n", {}},
        {"ENABLE POSITIVE 21 100", 6, "21", {}},
        {"ENABLE POSITIVE 0.01 1", 6, "0.01", {}},
        {"ENABLE POSITIVE 1 abc", 3, "ABC", {}},
        {"ENABLE POSITIVE 1 600", 4, "pulse-width '600' can not bigger than half of period", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        char response[CMD_RESPONSE_SIZE] = {};
        uint8_t out[CMD_PAYLOAD_SIZE] = {};
        // A length of -1 cannot come from a written payload, so it shows below whether the handler
        // set the length.
        int len = -1;
        EXPECT_EQ(CP_PPSCONTROL(c.param, response, out, &len, 0, ""), c.result);
        EXPECT_STREQ(response, c.response);
        if (c.result == 0) {
            EXPECT_EQ(len, 21);
            EXPECT_EQ(Hex(std::vector<uint8_t>(out, out + 21)), Hex(c.payload));
        } else {
            // A refusal must leave the length as the caller set it.
            EXPECT_EQ(len, -1);
        }
    }
}

}  // namespace
