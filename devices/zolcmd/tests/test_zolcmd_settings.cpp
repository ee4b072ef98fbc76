// zolcmd shows the record of the setting commands: identifier, devices,
// payload length and bytes, or the refusal text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string RunZolcmd(const std::string& device, const std::string& line)
{
    std::string cmd = std::string(ZOL_BIN_DIR) + "/zolcmd " + device + " '" + line + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string Record(unsigned id, const std::string& device, const std::string& payloadHex)
{
    return "result=0\ntext=\"OK\"\nid=" + std::to_string(id) + " parser=" + device + " dest=" + device +
           " len=" + std::to_string(payloadHex.size() / 2) + "\npayload=" + payloadHex + "\n";
}

std::string Refused(int result, const std::string& text)
{
    return "result=" + std::to_string(result) + "\ntext=\"" + text + "\"\n";
}

// Hex of n zero bytes with byte `at` set to `value`.
std::string ZerosWith(size_t n, size_t at, const char* value)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += i == at ? value : "00";
    return s;
}

TEST(ZolcmdSettings, ShowsRecordsAndRefusals)
{
    // 'MASK CN0 35 BDS': BDS signal bits 0x783F0 at offset 100, 35.0 (0x420c0000)
    // for bits 4-9 and 15-18 of the floats at offset 104.
    std::string mask = std::string(200, '0') + "f0830700";
    for (int s = 0; s < 23; ++s)
        mask += (0x783F0 & (1u << s)) ? "00000c42" : "00000000";
    mask += std::string(392 * 2 - mask.size(), '0');

    // 'LOCKOUT GL 65': the change, satellite index 38 locked out.
    std::string lockout = "01000000000100" + ZerosWith(224, 38, "01");

    struct {
        const char* line;
        std::string expected;
    } cases[] = {
        {"MASK CN0 35 BDS", Record(5, "COM1", mask)},
        {"LOCKOUT GL 65", Record(137, "COM1", lockout)},
        {"CONFIG PPS1 ENABLE2 UTC NEGATIVE 1000 100 0 0",
         Record(1018, "COM1", "01000701e803000064000000000000000000000000")},
        {"CONFIG SBAS ENABLE WAAS 135 ZEROTOTWO",
         Record(652, "COM1", "01000000030000008700000001000000")},
        {"UNDULATION 10.0", Record(214, "COM1", "0100000000002041")},
        {"UNDULATION 10", Record(214, "COM1", "0100000000002041")},
        {"UNDULATION 1E1", Record(214, "COM1", "0100000000002041")},
        {"UNDULATION 10,", Record(214, "COM1", "0100000000002041")},
        {"UNDULATION 0x10", Refused(3, "PARSING FAILD GRAMMAR ERROR,0X10")},
        {"NETUPLOAD 2.0 180", Record(1014, "COM1", "d0070000b4000000")},
        {"CONFIG ICOM1 TCP 40000",
         Refused(6, "PARSING FAILD FIELD OUT OF RANGE,Port should not be 40000!\\r\\n")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunZolcmd("COM1", c.line), c.expected) << c.line;
}

}  // namespace
