// The #TEV provisioning command: reading the serial number, setting each
// item under the line's CRC-32 word, the hexadecimal conversions, and the
// system log, which never shows a provisioned value.
//
// The CRC words below were computed independently (reflected CRC-32,
// polynomial 0xEDB88320, initial value 0, no final inversion) over each line
// up to and including its last space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cmd/cp_provision.h"
#include "common/tests/cmd_harness.h"

namespace {

using cmdtest::Bytes;
using cmdtest::Parse;
using cmdtest::Parsed;
using cmdtest::Refusal;

class TevCommand : public cmdtest::PrivateRoot {};

const std::string kSerial = "00112233445566778899AABBCCDDEEFF";
const std::string kKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kHmac = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
const std::string kIv = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
const std::string kDyn =
    "052A4F7499BEE3082D52779CC1E60B30557A9FC4E90E33587DA2C7EC11365B80"
    "A5CAEF14395E83A8CDF2173C6186ABD0F51A3F6489AED3F81D42678CB1D6FB20";

std::vector<uint8_t> HexBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Payload(uint32_t action, uint32_t item, const std::string& hex)
{
    std::vector<uint8_t> value = HexBytes(hex);
    return Bytes().u32(action).u32(item).u32(static_cast<uint32_t>(value.size())).raw(value).zeros(
        128 - value.size());
}

TEST_F(TevCommand, ReadsTheSerialNumber)
{
    Parsed p = Parse("#TEV RX SERIALNUM");
    ASSERT_EQ(p.result, 0) << p.text;
    EXPECT_EQ(p.id, 2005u);
    EXPECT_EQ(p.dest, "COM1");
    EXPECT_EQ(p.payload, Payload(1, 1, ""));
}

TEST_F(TevCommand, SetsEachItemInDigitOrder)
{
    struct Case {
        std::string line;
        uint32_t item;
        std::string value;
    } cases[] = {
        {"#TEV SET SERIALNUM " + kSerial + " 23C03C91", 1, kSerial},
        {"#TEV SET UNIQUEKEY " + kKey + " 6BD9D3BC", 2, kKey},
        {"#TEV SET HMAC " + kHmac + " FB5D6431", 3, kHmac},
        {"#TEV SET IV " + kIv + " 142F4B2F", 4, kIv},
        {"#TEV SET IV " + kIv + " 142f4b2f", 4, kIv},
        {"#TEV SET DYN " + kDyn + " A7178372", 5, kDyn},
        // 171 characters, the longest line taken.
        {"#TEV SET" + std::string(22, ' ') + "DYN " + kDyn + " 850D67FC", 5, kDyn},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
        EXPECT_EQ(p.id, 2005u);
        EXPECT_EQ(p.payload, Payload(2, c.item, c.value)) << c.line;
    }
}

TEST_F(TevCommand, Refusals)
{
    struct Case {
        std::string line;
        int result;
    } cases[] = {
        {"#TEV", 5},
        {"#TEV RX", 3},
        {"#TEV RX IV", 3},
        {"#TEV GET SERIALNUM", 3},
        {"#TEV rx SERIALNUM", 3},  // the words are not upper-cased
        {"#TEV RX|1 SERIALNUM", 3},
        // CRC word that does not match the text before it.
        {"#TEV SET SERIALNUM " + kSerial + " 23C03C92", 2},
        {"#TEV SET IV " + kSerial + " 23C03C91", 2},
        {"#TEV SET SERIALNUM  " + kSerial + " 23C03C91", 2},  // one more space is one more character
        // No CRC word, a CRC word of the wrong length or with a non-digit.
        {"#TEV SET SERIALNUM " + kSerial, 3},
        {"#TEV SET SERIALNUM " + kSerial + " 3C03C91", 3},
        {"#TEV SET SERIALNUM " + kSerial + " 023C03C91", 3},
        {"#TEV SET SERIALNUM " + kSerial + " 23C03C9X", 3},
        // A value of the wrong number of digits or with a non-digit, under
        // a matching CRC word.
        {"#TEV SET SERIALNUM " + kSerial.substr(0, 31) + " BD8AEABA", 3},
        {"#TEV SET SERIALNUM " + kSerial + "0 F6875177", 3},
        {"#TEV SET SERIALNUM " + kSerial.substr(0, 31) + "G 3ADB0DD0", 3},
        {"#TEV SET IV " + kSerial + " 11AB42B5 X", 3},
        // 172 characters under a matching CRC word.
        {"#TEV SET" + std::string(23, ' ') + "DYN " + kDyn + " BD693769", 3},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(p.text, Refusal(c.result, "")) << c.line;
    }
    // The 32-digit value itself is fine for IV.
    EXPECT_EQ(Parse("#TEV SET IV " + kSerial + " 11AB42B5").result, 0);
}

TEST_F(TevCommand, SystemLogNeverShowsTheValue)
{
    for (const std::string& line : {"#TEV SET UNIQUEKEY " + kKey + " 6BD9D3BC",
                                    "#TEV SET UNIQUEKEY " + kKey + " 6BD9D3BD"}) {
        Parse(line);
    }
    std::vector<zoltest::SysLogLine> lines = zoltest::ReadSysLog(SysLog());
    ASSERT_FALSE(lines.empty());
    for (const zoltest::SysLogLine& l : lines) {
        EXPECT_EQ(l.text.find(kKey), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(kKey.substr(0, 16)), std::string::npos) << l.text;
    }
    std::string masked = "orig cmd is [#TEV SET UNIQUEKEY " + std::string(64, '*') + " ********]";
    EXPECT_EQ(zoltest::SysLogCount(masked, SysLog()), 2);
    EXPECT_TRUE(zoltest::SysLogHas("get cmd is [6BD9D3BC]:0xbc, 0xd3, 0xd9, 0x6b, ", 0, SysLog()));
    EXPECT_TRUE(zoltest::SysLogHas("CRC32:0xbc, 0xd3, 0xd9, 0x6b, ", 0, SysLog()));
}

TEST(TevMask, KeepsOnlyTheCommandWordsReadable)
{
    struct Case {
        const char* line;
        const char* masked;
    } cases[] = {
        {"#TEV SET IV 0F1E 142F4B2F", "#TEV SET IV **** ********"},
        {"#tev,SET,HMAC,abcd,1234", "#tev,SET,HMAC,****,****"},
        // A word in the place of an action or item may be the value itself.
        {"#TEV SET 0011AABB 1234", "#TEV SET ******** ****"},
        {"#TEV 0011AABB", "#TEV ********"},
        {"  #TEV RX SERIALNUM", "  #TEV RX SERIALNUM"},
        {"LOG GPGGA ONTIME 1", "LOG GPGGA ONTIME 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        TevMaskLine(c.line, out, sizeof(out));
        EXPECT_STREQ(out, c.masked) << c.line;
    }
    char small[6];
    TevMaskLine("#TEV SET IV 0F1E", small, sizeof(small));
    EXPECT_STREQ(small, "#TEV ");
}

TEST(TevHex, StrToHexAndCrc32ToHex)
{
    unsigned char out[8];
    ASSERT_EQ(StrToHex("0a1B2c3D", 8, out, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x0a, 0x1b, 0x2c, 0x3d}));
    ASSERT_EQ(CrC32ToHex("1A2B3C4D", 8, out, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x4d, 0x3c, 0x2b, 0x1a}));

    // Characters that are no digits are skipped; the rest of the bytes stay 0.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(StrToHex("1-2-3-4-", 8, out, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00, 0xEE}));
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(CrC32ToHex("1-2-3-4-", 8, out, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x34, 0x12, 0x00, 0x00, 0xEE}));

    // More digits than bytes hold: only the first (last) ones are read.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(StrToHex("AABBCCDD", 8, out, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xEE}));
    ASSERT_EQ(CrC32ToHex("AABBCCDD", 8, out, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xDD, 0xCC, 0xEE}));

    // Too few digits for the bytes, or a text shorter than the digits.
    EXPECT_EQ(StrToHex("AABBCC", 6, out, 4), 2);
    EXPECT_EQ(CrC32ToHex("AABBCC", 6, out, 4), 2);
    EXPECT_EQ(StrToHex("AABBCC", 8, out, 4), 2);
    EXPECT_EQ(CrC32ToHex("AABBCC", 8, out, 4), 2);
    EXPECT_EQ(StrToHex(nullptr, 8, out, 4), 2);

    EXPECT_EQ(Uchartohex('0'), 0);
    EXPECT_EQ(Uchartohex('9'), 9);
    EXPECT_EQ(Uchartohex('a'), 10);
    EXPECT_EQ(Uchartohex('F'), 15);
    EXPECT_EQ(Uchartohex('g'), 0);
    EXPECT_EQ(Uchartohex(' '), 0);
}

}  // namespace
