// Serial port, receive mode, pass-through and raw-send commands, parsed as a
// port device parses them; payloads checked byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_serial.h"
#include "common/tests/cmd_harness.h"

namespace {

using cmdtest::Bytes;
using cmdtest::Parse;
using cmdtest::Parsed;
using cmdtest::Refusal;

std::vector<uint8_t> Serial(const std::string& port, uint32_t baud, uint32_t parity, uint32_t data, uint32_t stop,
                            uint32_t handshake, uint32_t brk)
{
    // The port name takes 32 bytes and the seven words 28, so the record has 60. The word between
    // handshake and break is fixed at zero.
    return Bytes().text(port, 32).u32(baud).u32(parity).u32(data).u32(stop).u32(handshake).u32(0).u32(brk);
}

struct Accepted {
    const char* line;
    uint32_t id;
    // The port the command is sent to, which need not be the one named in the payload.
    const char* dest;
    std::vector<uint8_t> payload;
};

TEST(SerialCommands, AcceptedLinesAndTheirRecords)
{
    const std::string zeros1000(1000, '\0');
    // COM takes parity before data bits and leaves omitted fields at 0; CONFIG COM1 takes data
    // bits first and defaults them to 8. Parity is 0 for N, 1 for E and 2 for O. With two names,
    // PASSBY and DPASSBY store the second one first, and DPASSBY keeps the case as typed. SENDHEX
    // goes to the port it was typed on, here COM1, even when it names COM2.
    Accepted cases[] = {
        {"COM com2 115200", 4, "COM2", Serial("COM2", 115200, 0, 0, 0, 0, 0)},
        {"COM com2 115200 E 7 2 CTS ON", 4, "COM2", Serial("COM2", 115200, 1, 7, 2, 2, 1)},
        {"COM com3 9600 O 8 1 XON OFF", 4, "COM3", Serial("COM3", 9600, 2, 8, 1, 1, 0)},
        {"com com1,9600,n,0,0", 4, "COM1", Serial("COM1", 9600, 0, 0, 0, 0, 0)},
        {"COM com1 9600 N 0 0", 4, "COM1", Serial("COM1", 9600, 0, 0, 0, 0, 0)},
        // Every listed rate is a rate, the last of each list included.
        {"COM com1 921600", 4, "COM1", Serial("COM1", 921600, 0, 0, 0, 0, 0)},
        {"COM icom1 300", 4, "ICOM1", Serial("ICOM1", 300, 0, 0, 0, 0, 0)},
        {"CONFIG COM1 921600", 4, "COM1", Serial("COM1", 921600, 0, 8, 0, 0, 0)},
        {"CONFIG COM1 150", 4, "COM1", Serial("COM1", 150, 0, 8, 0, 0, 0)},
        {"CONFIG COM1 9600 8 N 1", 4, "COM1", Serial("COM1", 9600, 0, 8, 1, 0, 0)},
        {"config com2 57600 7 E 2", 4, "COM2", Serial("COM2", 57600, 1, 7, 2, 0, 0)},
        {"CONFIG RXMODE COM2 rtcmv3", 3, "COM2", Bytes().text("COM2", 32).u32(14).u32(21).u32(1)},
        {"CONFIG RXMODE COM1 NONE", 3, "COM1", Bytes().text("COM1", 32).u32(0).u32(21).u32(1)},
        {"CONFIG RXMODE COM3 automatic", 3, "COM3", Bytes().text("COM3", 32).u32(21).u32(21).u32(1)},
        {"CONFIG RXMODE COM1 VELMARO", 3, "COM1", Bytes().text("COM1", 32).u32(1).u32(21).u32(1)},
        {"CONFIG RXMODE COM1 RTCM", 3, "COM1", Bytes().text("COM1", 32).u32(2).u32(21).u32(1)},
        {"PASSBY com1", 60020, "COM1", Bytes().text("COM1", 128).text("", 128)},
        {"PASSBY com2 com1", 60020, "COM1", Bytes().text("COM1", 128).text("COM2", 128)},
        {"DPASSBY icom1 com1", 60021, "COM1", Bytes().text("com1", 128).text("icom1", 128)},
        {"SENDHEX com1 6 143ab5910d0a", 178, "COM1", Bytes().text("COM1", 32).u32(6).text("143AB5910D0A", 1024)},
        {"SENDHEX com2 0", 178, "COM1", Bytes().text("COM2", 32).u32(0).text("", 1024)},
    };
    for (const Accepted& c : cases) {
        Parsed p = Parse(c.line, "COM1");
        // Stops at the first refused line, since its id and payload would mean nothing.
        ASSERT_EQ(p.result, 0) << c.line << ": " << p.text;
        EXPECT_EQ(p.id, c.id) << c.line;
        EXPECT_EQ(p.dest, c.dest) << c.line;
        EXPECT_EQ(p.payload, c.payload) << c.line;
    }
}

struct Refused {
    const char* line;
    int result;
    // Only the variable part of the answer; `Refusal` combines it with the result into the full
    // text.
    std::string detail;
};

TEST(SerialCommands, RefusalsNameTheBadField)
{
    // The SENDHEX length counts bytes, two digits each, so 2 needs four digits and 123 is one
    // short. In 12g4 the count is right and only the g is at fault. The limit on the length comes
    // before the comparison with the digits: 501 is refused as a number.
    Refused cases[] = {
        {"COM 115200 com2", 3, "115200"},       // the port comes first
        {"COM com2 14400", 3, "14400"},
        {"COM com2 115200 X", 3, "X"},          // parity
        {"COM com2 115200 N 9", 3, "9"},        // data bits
        {"COM com2 115200 N 8 3", 3, "3"},      // stop bits
        {"COM com2 115200 N 8 1 RTS", 3, "RTS"},
        {"COM com2 115200 N 8 1 N MAYBE", 3, "MAYBE"},
        {"COM com2 115200 N 8 1 N ON X", 3, "ON,X"}, // the last field takes the rest
        {"COM com2", 3, "Too less field"},
        {"COM", 5, ""},
        {"CONFIG COM1 9600 N", 3, "N"},         // data bits come first in this form
        {"CONFIG COM1 12", 3, "12"},
        {"CONFIG COM1 9600 8 N 1 X", 3, "Too much fields"},
        {"CONFIG RXMODE COM2 GPS", 3, "GPS"},
        {"CONFIG RXMODE COM2 14", 3, "14"},
        {"CONFIG RXMODE COM2 RTCMV3 X", 3, "Too more field!\r\n"},
        {"PASSBY a b c", 3, "A"},
        {"PASSBY", 5, ""},
        {"SENDHEX com1 0 ab", 4, "messages should be blank if length is '0'"},
        {"SENDHEX com1 501 ab", 6, "501"},
        {"SENDHEX com1 -1", 6, "-1"},
        {"SENDHEX com1 2 12g4", 3, "message can only include hex characters\r\n"},
        {"SENDHEX com1 2 123", 3, "message length does not match field 'length'\r\n"},
        {"SENDHEX com1 2", 3, "message length does not match field 'length'\r\n"},
        {"SENDHEX com1", 3, "Too less field\r\n"},
    };
    for (const Refused& c : cases) {
        Parsed p = Parse(c.line, "COM1");
        EXPECT_EQ(p.result, c.result) << c.line;
        // A refused line must leave the id at 0, so no command can be taken from it.
        EXPECT_EQ(p.id, 0u) << c.line;
        EXPECT_EQ(p.text, Refusal(c.result, c.detail)) << c.line;
    }
}

TEST(SerialCommands, NamesTooLongForTheirFields)
{
    const std::string port32(32, 'P');
    EXPECT_EQ(Parse("COM " + port32 + " 9600").result, 3);
    EXPECT_EQ(Parse("CONFIG RXMODE COM1 AUTOMATIC").result, 0);
    EXPECT_EQ(Parse("SENDHEX " + port32 + " 1 AB").result, 3);
    // DPASSBY refuses a name of 128 characters; 127 fit.
    const std::string name127(127, 'd'), name128(128, 'd');
    // With 127 characters the name still leaves one zero byte in its 128-byte field. The long name
    // is typed first but expected in the second field.
    Parsed ok = Parse("DPASSBY " + name127 + " com1");
    ASSERT_EQ(ok.result, 0);
    EXPECT_EQ(ok.payload, std::vector<uint8_t>(Bytes().text("com1", 128).text(name127, 128)));
    EXPECT_EQ(Parse("DPASSBY " + name128 + " com1").text,
              Refusal(3, "OutputDeviceName string length error!\r\n"));
    // A single name is taken as the input device, so the same 128 characters now give the other
    // message.
    EXPECT_EQ(Parse("DPASSBY " + name128).text, Refusal(3, "InputDeviceName string length error!\r\n"));
    // The largest raw message: 500 bytes in 1000 digits.
    std::string hex(1000, 'a');
    Parsed big = Parse("SENDHEX com1 500 " + hex);
    ASSERT_EQ(big.result, 0);
    // The size is the same for short messages: 32 for the port, 4 for the length and 1024 for the
    // digits make 1060.
    EXPECT_EQ(big.payload.size(), 1060u);
    // The digits start after port and length, at 32 + 4 = 36, and are stored as upper-case text,
    // not as bytes.
    EXPECT_EQ(std::string(big.payload.begin() + 36, big.payload.begin() + 1036), std::string(1000, 'A'));
}

} // namespace
