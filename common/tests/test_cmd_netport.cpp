// Network port and upload commands and the address checks they share:
// ICOM ports, broadcast address, periodic upload and its FTP server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/cmd/cp_netport.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// Accepted lines also carry COM1 as their destination device.
void CheckAccepted(const std::vector<PayloadCase>& cases)
{
    ExpectPayloads(cases, "COM1");
}

Bytes NetPort(const std::string& device, const std::string& host, uint32_t protocol, uint32_t port)
{
    // A 72-byte record: two 32-byte texts, then protocol and port. The protocol is 0 for TCP, 1
    // for UDP and 2 for a disabled port.
    return Bytes().text(device, 32).text(host, 32).u32(protocol).u32(port);
}

TEST(NetPortCommand, TcpUdpAndDisable)
{
    // The host may be left out, so the port is either the second or the third word after the ICOM
    // name; the record then has an empty host. Keywords match in either case, while the host keeps
    // the case it was typed in. DISABLE stores protocol 2 and port 0.
    CheckAccepted({
        {"CONFIG ICOM1 TCP 3000", 20026, NetPort("ICOM1", "", 0, 3000)},
        {"CONFIG ICOM2 UDP 192.168.1.20 9000", 20026, NetPort("ICOM2", "192.168.1.20", 1, 9000)},
        {"config icom3 tcp Caster.Example.com 2101", 20026, NetPort("ICOM3", "Caster.Example.com", 0, 2101)},
        {"CONFIG ICOM1 TCP example.com 2101", 20026, NetPort("ICOM1", "example.com", 0, 2101)},
        {"CONFIG ICOM1 UDP 65534", 20026, NetPort("ICOM1", "", 1, 65534)},
        {"CONFIG ICOM3 DISABLE", 20026, NetPort("ICOM3", "", 2, 0)},
        {"CONFIG ICOM2 disable", 20026, NetPort("ICOM2", "", 2, 0)},
    });
}

TEST(NetPortCommand, Refusals)
{
    // Port errors give result 6, word and address errors 3, and an overlong host 2. Port 40000
    // lies inside the range of 1 to 65534 but is refused with its own text, and 3000.0 fails
    // because the port must be a plain integer. The zero-padded address has a form that
    // IsValidIPAddr accepts, so it is there to show that the field length is checked as well.
    ExpectRefusals({
        {"CONFIG ICOM1 TCP 40000", 6, "Port should not be 40000!\r\n"},
        {"CONFIG ICOM1 TCP 0", 6, "Port should be 1-65534!\r\n"},
        {"CONFIG ICOM1 TCP 65535", 6, "Port should be 1-65534!\r\n"},
        {"CONFIG ICOM1 TCP 3000.0", 6, "Port should be 1-65534!\r\n"},
        {"CONFIG ICOM3 TCP", 3, "The second parameter only be disable when 2 parameters!\r\n"},
        {"CONFIG ICOM1", 3, "Too less field!\r\n"},
        {"CONFIG ICOM1 TCP 1.2.3.4 3000 5", 3, "Too more field!\r\n"},
        {"CONFIG ICOM1 SCTP 3000", 3, "Only be TCP or UDP!\r\n"},
        {"CONFIG ICOM1 TCP 256.1.1.1 3000", 3, "Caster IP isn't a valid IP address!\r\n"},
        {"CONFIG ICOM1 TCP caster.example.nosuchtld 3000", 3, "Caster IP isn't a valid IP address!\r\n"},
        {"CONFIG ICOM1 TCP localhost 3000", 3, "Caster IP isn't a valid IP address!\r\n"},
        // The host field holds 31 characters: longer names are refused, not cut.
        {"CONFIG ICOM1 TCP a-rather-long-caster-name.example.com 3000", 2, "IP string length error\r\n"},
        {"CONFIG ICOM1 TCP 000000000000000000000000192.168.1.1 3000", 2, "IP string length error\r\n"},
    });
}

TEST(BroadcastIpCommand, AddressPortAndMode)
{
    // The record is 40 bytes: the address in 32, then port and mode. Commas and blanks separate
    // the words equally well.
    CheckAccepted({
        {"BROADCASTIPCONF 192.168.1.255 40001 1", 1006,
         Bytes().text("192.168.1.255", 32).u32(40001).u32(1)},
        {"BROADCASTIPCONF 10.0.0.255,50000,3", 1006, Bytes().text("10.0.0.255", 32).u32(50000).u32(3)},
    });
    // Unlike the ICOM commands, this one takes no host name. The port and mode rows sit just
    // outside the accepted values, and the detail is the bad word itself. A surplus word is not
    // counted but joined to the mode, so 1 followed by 9 is refused as 1,9.
    ExpectRefusals({
        {"BROADCASTIPCONF 192.168.1.255 40001", 3, "Too less field!\r\n"},
        {"BROADCASTIPCONF", 3, "Too less field!\r\n"},
        {"BROADCASTIPCONF 192.168.1 40001 1", 3, "this isn't a valid IP address!"},
        {"BROADCASTIPCONF HOST.EXAMPLE.COM 40001 1", 3, "this isn't a valid IP address!"},
        {"BROADCASTIPCONF 192.168.1.255 39999 1", 3, "39999"},
        {"BROADCASTIPCONF 192.168.1.255 50001 1", 3, "50001"},
        {"BROADCASTIPCONF 192.168.1.255 40001 4", 3, "4"},
        {"BROADCASTIPCONF 192.168.1.255 40001 0", 3, "0"},
        {"BROADCASTIPCONF 192.168.1.255 40001 1 9", 3, "1,9"},
    });
}

TEST(NetUploadCommand, PeriodAndInterval)
{
    // The line gives the period in seconds and the record holds milliseconds, so 0.5 becomes 500
    // and 60 becomes 60000. The interval is stored as typed.
    auto upload = [](uint32_t period_ms, uint32_t interval_s) {
        return Bytes().u32(period_ms).u32(interval_s);
    };
    // Uses both ends of the interval range, 180 and 86400; the refusals below step one past each
    // of them.
    CheckAccepted({
        {"NETUPLOAD 0.5 600", 1014, upload(500, 600)},
        {"NETUPLOAD 2.0 180", 1014, upload(2000, 180)},
        {"NETUPLOAD 0.05 86400", 1014, upload(50, 86400)},
        {"NETUPLOAD 0.1 180", 1014, upload(100, 180)},
        {"NETUPLOAD 0.2 180", 1014, upload(200, 180)},
        {"NETUPLOAD 60 3600", 1014, upload(60000, 3600)},
    });
    // The period is judged by its spelling as well as its value: 0.5 passes, but .5 and 0.50
    // don't. A period of 5000000 seconds would be 5000000000 milliseconds, more than the 32-bit
    // field holds. A bad period is quoted within a sentence and a bad interval alone.
    ExpectRefusals({
        {"NETUPLOAD 0.3 600", 6, "0.3 period isn't support!\r\n"},
        {"NETUPLOAD 1.5 600", 6, "1.5 period isn't support!\r\n"},
        {"NETUPLOAD .5 600", 6, ".5 period isn't support!\r\n"},
        {"NETUPLOAD 0.50 600", 6, "0.50 period isn't support!\r\n"},
        {"NETUPLOAD 2.00 600", 6, "2.00 period isn't support!\r\n"},
        {"NETUPLOAD 01 600", 6, "01 period isn't support!\r\n"},
        {"NETUPLOAD 1e3 600", 6, "1e3 period isn't support!\r\n"},
        {"NETUPLOAD abc 600", 6, "abc period isn't support!\r\n"},
        {"NETUPLOAD 5000000 600", 6, "5000000 period isn't support!\r\n"},
        {"NETUPLOAD 0.5", 3, "Too less field!\r\n"},
        {"NETUPLOAD", 3, "Too less field!\r\n"},
        {"NETUPLOAD 0.5 179", 6, "179"},
        {"NETUPLOAD 0.5 86401", 6, "86401"},
        {"NETUPLOAD 0.5 600.0", 6, "600.0"},
        {"NETUPLOAD 0.5 600 7", 6, "600,7"},
    });
}

Bytes Ftp(const std::string& server, const std::string& user, const std::string& password,
          uint32_t split, const std::string& firmware, const std::string& result)
{
    // A 260-byte record. The split time stands between the account and the two paths, at byte 128.
    return Bytes().text(server, 64).text(user, 32).text(password, 32).u32(split).text(firmware, 64)
        .text(result, 64);
}

TEST(FtpCommand, ServerAccountAndPaths)
{
    // Both paths are optional and stay empty when left out. The server may be a single label such
    // as nas, which IsValidDomainName would refuse. Disabling is stored as the upper-case word in
    // the server field, with the rest of the record empty or zero.
    CheckAccepted({
        {"CONFIG FTP 10.0.0.5 user pw 60", 20032, Ftp("10.0.0.5", "user", "pw", 60, "", "")},
        {"CONFIG FTP ftp.example.com User PassWord 1440 /fw /result", 20032,
         Ftp("ftp.example.com", "User", "PassWord", 1440, "/fw", "/result")},
        {"CONFIG FTP nas user pw 1 /fw", 20032, Ftp("nas", "user", "pw", 1, "/fw", "")},
        {"CONFIG FTP disable", 20032, Ftp("DISABLE", "", "", 0, "", "")},
    });
}

TEST(FtpCommand, Refusals)
{
    // Pairs around each limit: 31 and 63 characters leave room for a terminator in the 32-byte and
    // 64-byte fields, and one more character is too many.
    const std::string s31(31, 'u');
    const std::string s32(32, 'u');
    const std::string s63(63, 'p');
    const std::string s64(64, 'p');
    // The longest accepted line comes first, so the overlong words refused below are known to fail
    // by a single character.
    CheckAccepted({
        {"CONFIG FTP " + std::string(63, 'h') + " " + s31 + " " + s31 + " 5 " + s63 + " " + s63, 20032,
         Ftp(std::string(63, 'h'), s31, s31, 5, s63, s63)},
    });
    ExpectRefusals({
        {"CONFIG FTP", 3, "Too less field!\r\n"},
        {"CONFIG FTP 10.0.0.5 user", 3, "Too less field!\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw", 6, "Split time should be int from 1 to 1440[min]\r\n"},
        {"CONFIG FTP a b c 1 d e f", 3, "Too more field!\r\n"},
        {"CONFIG FTP off", 3, "The second parameter only be disable when 2 parameters!\r\n"},
        {"CONFIG FTP 10.0.0.256 user pw 60", 3, "FTP IP isn't a valid IP address!\r\n"},
        {"CONFIG FTP " + std::string(64, 'h') + " user pw 60", 3, "FTP IP string length error\r\n"},
        {"CONFIG FTP 10.0.0.5 " + s32 + " pw 60", 3, "User name string length error\r\n"},
        {"CONFIG FTP 10.0.0.5 user " + s32 + " 60", 3, "Password string length error\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw 0", 6, "Split time should be int from 1 to 1440[min]\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw 1441", 6, "Split time should be int from 1 to 1440[min]\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw 60.0", 6, "Split time should be int from 1 to 1440[min]\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw 60 " + s64, 3, "Firmware path string length error\r\n"},
        {"CONFIG FTP 10.0.0.5 user pw 60 /fw " + s64, 3, "Result path string length error\r\n"},
    });
}

TEST(AddressChecks, IpAddresses)
{
    struct {
        std::string text;
        int result;
    } cases[] = {
        {"192.168.1.1", 0},      {"0.0.0.0", 0},          {"255.255.255.255", 0},
        {"010.001.000.009", 0},  {"0000000001.2.3.4", 0}, {"256.1.1.1", -1},
        {"1.2.3.999", -1},       {"1.2.3", -1},           {"1.2.3.4.5", -1},
        {"1..2.3", -1},          {".1.2.3", -1},          {"1.2.3.4.", -1},
        {"a.b.c.d", -1},         {"1.2.3.-4", -1},        {"1.2.3.+4", -1},
        {"", -1},                {" 1.2.3.4", -1},        {"1.2.3.4 ", -1},
        {"1.2.3.4x", -1},        {std::string(200, '1'), -1},
        {std::string(130, '0') + "1.2.3.4", -1},
    };
    // The quotes in the message make an empty text or an outer blank visible.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIPAddr(c.text.c_str()), c.result) << "'" << c.text << "'";
    // A null pointer is a defined input that counts as invalid.
    EXPECT_EQ(IsValidIPAddr(nullptr), -1);
}

TEST(AddressChecks, DomainNames)
{
    // The longest label allowed is 63 characters. Three of them with their dots make 192; adding
    // 57 and the four characters of .com gives 253, the longest name allowed. The second name has
    // one character more.
    const std::string l63(63, 'a');
    const std::string name253 = l63 + "." + l63 + "." + l63 + "." + std::string(57, 'd') + ".com";
    const std::string name254 = l63 + "." + l63 + "." + l63 + "." + std::string(58, 'd') + ".com";
    // Guards the sum above: if the pieces were edited, the two boundary rows would no longer test
    // the boundary.
    ASSERT_EQ(name253.size(), 253u);
    // A name needs at least two labels and a listed top-level domain. The refused rows cover empty
    // labels, hyphens at the edge of a label, characters outside letters, digits and hyphen, and
    // dotted numbers, which belong to IsValidIPAddr.
    struct {
        std::string text;
        int valid;
    } cases[] = {
        {"caster.example.com", 1},
        {"EXAMPLE.COM", 1},                 // names are not case-sensitive
        {"example.com", 1},                 // two labels are a host name too
        {"rtk.caster.example.co.uk", 1},    // and so are more than three
        {"www.example.co", 1},
        {"ntrip.example.xn--fiqs8s", 1},    // an internationalised top-level domain
        {"a1-b2.example.org", 1},
        {l63 + ".example.com", 1},
        {std::string(64, 'a') + ".example.com", 0},
        {name253, 1},
        {name254, 0},
        {"www.example.c", 0},               // part of a top-level domain is none
        {"www.example.om2", 0},
        {"caster.example.nosuchtld", 0},
        {"localhost", 0},
        {"com", 0},
        {"www..com", 0},
        {".example.com", 0},
        {"example.com.", 0},
        {"-ab.example.com", 0},
        {"ab-.example.com", 0},
        {"a_b.example.com", 0},
        {"a b.example.com", 0},
        {"192.168.1.1", 0},
        {"www.example.123", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidDomainName(c.text.c_str()), c.valid) << "'" << c.text << "'";
    EXPECT_EQ(IsValidDomainName(nullptr), 0);
}

TEST(AddressChecks, UploadPeriods)
{
    // The last row pair straddles the 32-bit limit in milliseconds: 4294967 seconds is 4294967000,
    // below 4294967295, while 4294968 seconds is beyond it. Whole numbers may end in .0, but not
    // in a bare dot or in .00.
    struct {
        const char* text;
        int ok;
    } cases[] = {
        {"0.5", 1},  {"0.2", 1},  {"0.1", 1},   {"0.05", 1},  {"1", 1},     {"1.0", 1},
        {"2.0", 1},  {"3600", 1}, {"0.025", 0}, {"0.3", 0},   {"0.50", 0},  {".5", 0},
        {"0", 0},    {"0.0", 0},  {"00.5", 0},  {"1.5", 0},   {"2.00", 0},  {"1.", 0},
        {"01", 0},   {"-1", 0},   {"+2", 0},    {"1e3", 0},   {"inf", 0},   {"", 0},
        {"4294967", 1}, {"4294968", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetUploadCheckPeriod(c.text), c.ok) << "'" << c.text << "'";
    // Null is refused just like the empty text in the table.
    EXPECT_EQ(NetUploadCheckPeriod(nullptr), 0);
}

TEST(TopLevelDomainList, IsOneLowerCaseBarSeparatedText)
{
    std::string list = g_szTopLevelDomains;
    // Comes first, and as an ASSERT, because front and back are undefined on an empty string.
    ASSERT_GT(list.size(), 2u);
    // With a bar on both sides of each name, a lookup of the name between bars can't match a part
    // of a longer one: |co| is not found inside |com|.
    EXPECT_EQ(list.front(), '|');
    EXPECT_EQ(list.back(), '|');
    // Two bars in a row would be an empty name.
    EXPECT_EQ(list.find("||"), std::string::npos);
    size_t nNames = 0;
    for (char c : list) {
        nNames += c == '|' ? 1 : 0;
        // Upper-case letters are not allowed in the table, so a lookup has to fold the name to
        // lower case first.
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '|') << c;
    }
    // There is one bar more than there are names: |com|org| has three bars for two names.
    EXPECT_GT(nNames - 1, 1000u);
    for (const char* tld : {"|com|", "|org|", "|net|", "|de|", "|cn|", "|uk|", "|xn--fiqs8s|"})
        EXPECT_NE(list.find(tld), std::string::npos) << tld;
}

// The checked-in table is what its generator makes of the installed list,
// when the installed package is the version it was made from.
TEST(TopLevelDomainList, MatchesItsGenerator)
{
    const std::string strListFile = "/usr/share/publicsuffix/public_suffix_list.dat";
    const std::string strRoot = ZOL_SOURCE_DIR;
    const std::string strTable = strRoot + "/common/cmd/TopLevelDomains.cpp";
    const std::string strScript = strRoot + "/scripts/gen_tld_table.py";
    // A missing tool fails the test instead of skipping it, so a machine without the package can't
    // pass unnoticed. The short python3 run checks that the interpreter starts, which a look at
    // the file system wouldn't show.
    if (access(strListFile.c_str(), R_OK) != 0 || access(strScript.c_str(), R_OK) != 0 ||
        std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "python3, the generator or the publicsuffix package is missing";

    // Returns an empty string for a file that can't be opened, so the caller has to check for
    // that.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    std::string strCheckedIn = slurp(strTable);
    // Without this, an unreadable table would be compared as an empty text.
    ASSERT_FALSE(strCheckedIn.empty());

    // A writable array, because mkstemp replaces the six X characters in place; szOut then holds
    // the real file name.
    char szOut[] = "/tmp/zol_tld_XXXXXX";
    int fd = mkstemp(szOut);
    ASSERT_GE(fd, 0);
    // The generator opens the file by name, so the descriptor isn't needed.
    close(fd);
    // The single quotes keep a path with blanks together as one shell argument.
    std::string strCmd = "python3 '" + strScript + "' '" + strListFile + "' '" + szOut + "'";
    ASSERT_EQ(std::system(strCmd.c_str()), 0);
    std::string strFresh = slurp(szOut);
    // The text is already in memory, so the file can go before any of the comparisons below can
    // end the test.
    unlink(szOut);

    // The second comment line names the package version the table comes from.
    auto versionLine = [](const std::string& text) {
        // a is the end of the first line and b the end of the second. For "x\ny\nz" they are 1 and
        // 3, and the result is y.
        size_t a = text.find('\n');
        size_t b = text.find('\n', a + 1);
        return text.substr(a + 1, b - a - 1);
    };
    // Another package version changes the names themselves, so a difference would say nothing
    // about the generator, and the comparison is skipped.
    if (versionLine(strFresh) != versionLine(strCheckedIn))
        GTEST_SKIP() << "installed list differs from the table's source: " << versionLine(strFresh);
    // Compares the complete file, comments included, so a hand edit of the table shows up here.
    EXPECT_EQ(strFresh, strCheckedIn);
}

}  // namespace
