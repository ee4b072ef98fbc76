// NTRIP, correction-service, Ethernet, data-server and password commands,
// driven through the parser: result, response, record routing and the
// exact payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_network.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

// The platform's password change, replaced for these tests so that the
// exact texts handed to it can be checked and its refusals chosen. Nothing
// here touches an account.
namespace {
// One global record shared by the replaced function, which fills it, and the password tests, which
// read it. It keeps the texts of the latest call, while count runs on until PasswdCommand resets
// it.
struct PasswdCalls {
    int count = 0;
    std::string user, oldPw, newPw;
    // Returned by the next call, so a test sets it before it parses the line. The default 0 is
    // success.
    int result = 0;
} g_passwd;
}  // namespace

// Has C linkage and the platform function's name, so the command code calls this one without any
// change. The signature has to stay the same as the one the commands are built against.
extern "C" int vl_ChangePasswd(const char* pcUser, const char* pcOld, const char* pcNew)
{
    ++g_passwd.count;
    // Assigning a null pointer to a std::string is undefined. The marker text also lets a failing
    // test tell null from an empty string.
    g_passwd.user = pcUser != nullptr ? pcUser : "(null)";
    g_passwd.oldPw = pcOld != nullptr ? pcOld : "(null)";
    g_passwd.newPw = pcNew != nullptr ? pcNew : "(null)";
    return g_passwd.result;
}

namespace {

// The exact text matters: the Ethernet command answers some short lines with a similar text that
// has no exclamation mark.
const char* const kTooLess = "Too less field!\r\n";

// Builds the 949-byte record shared by both NTRIP roles. The mode byte comes first, so nothing
// after it is aligned: the port name is at byte 1, the host at 33 and the caster port at 161.
// After 388 zero bytes follow user, password and mount point, then a byte that is 3 in each record
// and 11 zeros. Mode 0 is disabled, 1 a server, which has no user name, and 2 a client.
std::vector<uint8_t> Ntrip(uint8_t mode, const std::string& port, const std::string& host = "", int32_t casterPort = 0,
                           const std::string& user = "", const std::string& password = "",
                           const std::string& mount = "")
{
    return Bytes()
        .u8(mode)
        .text(port, 32)
        .text(host, 128)
        .i32(casterPort)
        .zeros(388)
        .text(user, 128)
        .text(password, 128)
        .text(mount, 128)
        .u8(3)
        .zeros(11);
}

TEST(NtripCommand, DisableGivesTheBareRecordRoutedToThePort)
{
    Parsed p = Parse("CONFIG NCOM1 DISABLE");
    ASSERT_EQ(p.result, CMD_RESULT_OK) << p.text;
    EXPECT_EQ(p.id, 20027u);
    // The size is checked on its own first, so a layout that has grown or shrunk is reported as
    // such and not as a long difference in hex.
    ASSERT_EQ(p.payload.size(), 949u);
    EXPECT_EQ(Hex(p.payload), Hex(Ntrip(0, "NCOM1")));
    // The parser takes the port name at payload byte 1 as the destination.
    EXPECT_EQ(p.dest, "NCOM1");
}

TEST(NtripCommand, AcceptedSettings)
{
    // With 127 characters each of these fills its 128-byte field up to the last byte.
    const std::string host127(127, 'h');
    const std::string mount127(127, 'm');
    const std::string pw127(127, 'p');
    const std::string line127 = "CONFIG NCOM2 " + host127 + " 2101 " + mount127 + " " + pw127;
    // The port name selects the role: NCOM1 to NCOM3 give record 20027 with mode 1, and NCOM20
    // gives 20028 with mode 2 and a user name before the password. Keywords and port names ignore
    // case, while host, mount point and password keep theirs.
    ExpectPayloads({
        {"CONFIG NCOM2 Caster.Example.com 2101 Mount_1 pa$$Word", 20027,
         Ntrip(1, "NCOM2", "Caster.Example.com", 2101, "", "pa$$Word", "Mount_1")},
        {"config ncom3 192.168.1.10 2101 RTCM32 secret", 20027,
         Ntrip(1, "NCOM3", "192.168.1.10", 2101, "", "secret", "RTCM32")},
        // The highest TCP port.
        {"CONFIG NCOM1 caster.net 65535 MP pw", 20027, Ntrip(1, "NCOM1", "caster.net", 65535, "", "pw", "MP")},
        {line127.c_str(), 20027, Ntrip(1, "NCOM2", host127, 2101, "", pw127, mount127)},
        {"CONFIG NCOM20 caster.net 2101 MP User1 Pw1", 20028,
         Ntrip(2, "NCOM20", "caster.net", 2101, "User1", "Pw1", "MP")},
        {"CONFIG NCOM20 disable", 20028, Ntrip(0, "NCOM20")},
    });
    // The client record is routed by its port name too, like the server record above.
    EXPECT_EQ(Parse("CONFIG NCOM20 caster.net 2101 MP User1 Pw1").dest, "NCOM20");
}

TEST(NtripCommand, Refusals)
{
    // Each line has one word of 128 characters, one more than fits, and is otherwise acceptable,
    // so the refusal can be put down to that word.
    const std::string host128 = "CONFIG NCOM1 " + std::string(128, 'h') + " 2101 MP pw";
    const std::string mount128 = "CONFIG NCOM1 caster.net 2101 " + std::string(128, 'm') + " pw";
    const std::string pw128 = "CONFIG NCOM1 caster.net 2101 MP " + std::string(128, 'p');
    const std::string user128 = "CONFIG NCOM20 caster.net 2101 MP " + std::string(128, 'u') + " pw";
    const std::string pw128c = "CONFIG NCOM20 caster.net 2101 MP user " + std::string(128, 'p');
    // The caster port can fail in three ways, each with its own text. Seven characters are too
    // long; 21a1 and -2101 hold something other than digits; and 0, 65536 and 999999 are numbers
    // outside 1 to 65535. A server line needs exactly four words after the port name and a client
    // line five. A mount point must contain at least one letter or digit.
    ExpectRefusals({
        {"CONFIG NCOM1", 3, kTooLess},
        {"CONFIG NCOM1 ENABLE", 3, "The second parameter only be disable when 2 parameters!\r\n"},
        {"CONFIG NCOM1 a 2101", 3, kTooLess},
        {"CONFIG NCOM1 a 2101 MP", 3, kTooLess},
        {"CONFIG NCOM1 a 2101 MP pw extra", 3, "Too more field!\r\n"},
        {host128.c_str(), 3, "Caster IP/Name string length error\r\n"},
        {"CONFIG NCOM1 192.168.1.256 2101 MP pw", 3, "Caster IP isn't a valid IP address!\r\n"},
        {"CONFIG NCOM1 192.168.1 2101 MP pw", 3, "Caster IP isn't a valid IP address!\r\n"},
        {"CONFIG NCOM1 caster.net 0 MP pw", 3, "Caster Port error, only be number and not be zero!\r\n"},
        // Six digits that no TCP port has: the connection would be made
        // to some other port.
        {"CONFIG NCOM1 caster.net 999999 MP pw", 3, "Caster Port error, only be number and not be zero!\r\n"},
        {"CONFIG NCOM20 caster.net 65536 MP u pw", 3, "Caster Port error, only be number and not be zero!\r\n"},
        {"CONFIG NCOM1 caster.net 1234567 MP pw", 3, "Caster Port string length error\r\n"},
        {"CONFIG NCOM1 caster.net 21a1 MP pw", 3, "Caster Port error, only be number!\r\n"},
        {"CONFIG NCOM1 caster.net -2101 MP pw", 3, "Caster Port error, only be number!\r\n"},
        {"CONFIG NCOM1 caster.net 2101 !#&-_ pw", 3, "MountPoint error: no alpha or digit in string\r\n"},
        {mount128.c_str(), 3, "MountPoint string length error\r\n"},
        {pw128.c_str(), 3, "Password string length error\r\n"},
        {"CONFIG NCOM20 caster.net 2101 MP user", 3, kTooLess},
        {"CONFIG NCOM20 caster.net 2101 MP user pw x", 3, "Too more field!\r\n"},
        {"CONFIG NCOM20 ON", 3, "The second parameter only be disable when 2 parameters!\r\n"},
        {user128.c_str(), 3, "UserName string length error\r\n"},
        {pw128c.c_str(), 3, "Password string length error\r\n"},
    });
}

TEST(NtripCommand, HandlersCheckTheirPortNames)
{
    // The command rows always hand over their own port; called directly
    // the handlers check it.
    Direct d = Call(CP_CONFIG_NTRIP_CLIENT, "NCOM1 caster.net 2101 MP user pw");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, "Ntrip client should be NCOM20\r\n");
    // The server handler itself takes NCOM5 but not NCOM6, and it folds the port name to upper
    // case, as the next call shows.
    d = Call(CP_CONFIG_NTRIP_SERVER, "NCOM6 DISABLE");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, "ntrip device ncom error\r\n");
    d = Call(CP_CONFIG_NTRIP_SERVER, "ncom5 disable");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(Hex(d.Payload()), Hex(Ntrip(0, "NCOM5")));
    // An empty parameter is counted as too few words before the port name is looked at.
    d = Call(CP_CONFIG_NTRIP_SERVER, "");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, kTooLess);
}

std::vector<uint8_t> Qxwz(const std::string& port, const std::string& key, const std::string& secret = "",
                          const std::string& id = "", const std::string& type = "")
{
    // A 256-byte record of five texts. The word DISABLED goes into the key field and the rest
    // stays empty.
    return Bytes().text(port, 32).text(key, 32).text(secret, 128).text(id, 32).text(type, 32);
}

TEST(QxwzCommand, AcceptedForms)
{
    // The port name and the word DISABLED are turned to upper case, while the four account texts
    // keep the case they were typed in. The last row fills each of those texts to one character
    // below its field size.
    ExpectPayloads({
        {"QXWZCONFIG com1 DISABLED", 1022, Qxwz("COM1", "DISABLED")},
        {"QXWZCONFIG com1 disabled", 1022, Qxwz("COM1", "DISABLED")},
        {"QXWZCONFIG com2 AppKey sEcReT dev-01 Type_A", 1022, Qxwz("COM2", "AppKey", "sEcReT", "dev-01", "Type_A")},
        {("QXWZCONFIG COM2 " + std::string(31, 'k') + " " + std::string(127, 's') + " " + std::string(31, 'i') +
          " " + std::string(31, 't'))
             .c_str(),
         1022, Qxwz("COM2", std::string(31, 'k'), std::string(127, 's'), std::string(31, 'i'), std::string(31, 't'))},
    });
    // The record goes to the port named in the line, not to the one the command came from.
    EXPECT_EQ(Parse("QXWZCONFIG com2 AppKey sEcReT dev-01 Type_A").dest, "COM2");
}

TEST(QxwzCommand, Refusals)
{
    // Each is exactly as long as its field, one character more than the command accepts.
    const std::string k32(32, 'k');
    const std::string s128(128, 's');
    const std::string i32(32, 'i');
    // The command takes either two or five words. Three or four are answered as too many, and
    // fewer than two as too few. A word that doesn't fit gives result 2 with the word itself as
    // detail, but a wrong second word, such as off, gives 2 without any detail.
    ExpectRefusals({
        {"QXWZCONFIG com1 off", 2, ""},
        {"QXWZCONFIG", 3, kTooLess},
        {"QXWZCONFIG COM1", 3, kTooLess},
        {"QXWZCONFIG COM1 a b", 3, "Too more field!\r\n"},
        {"QXWZCONFIG COM1 a b c", 3, "Too more field!\r\n"},
        {("QXWZCONFIG " + std::string(32, 'c') + " DISABLED").c_str(), 2, std::string(32, 'c')},
        {("QXWZCONFIG COM1 " + k32 + " s i t").c_str(), 2, k32},
        {("QXWZCONFIG COM1 k " + s128 + " i t").c_str(), 2, s128},
        {("QXWZCONFIG COM1 k s " + i32 + " t").c_str(), 2, i32},
        {("QXWZCONFIG COM1 k s i " + i32).c_str(), 2, i32},
    });
    // An empty port name is refused by the handler itself, with a text of its own.
    Direct d = Call(CP_QXWZCONFIG, ",DISABLED");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, "field number wrong!\r\n");
}

std::vector<uint8_t> Eth(uint32_t mode, const std::string& addr = "", const std::string& dns = "",
                         const std::string& gw = "", const std::string& mask = "", const std::string& host = "",
                         const std::string& dev = "")
{
    // A 196-byte record: the mode, then six 32-byte texts. Mode 0 is DHCP, 1 BOOTP, 2 a static
    // address and 3 disabled.
    return Bytes().u32(mode).text(addr, 32).text(dns, 32).text(gw, 32).text(mask, 32).text(host, 32).text(dev, 32);
}

TEST(EthernetCommand, AcceptedForms)
{
    // The line gives address, gateway, mask and then DNS, while the record has DNS in second
    // place, so a mix-up of the order would show here. Without a DNS word the record holds
    // 0.0.0.0. The handler fills in the host and device names for a static address and leaves all
    // six texts empty for DHCP and DISABLE.
    ExpectPayloads({
        {"CONFIG ETH1 192.168.0.100 192.168.0.1 255.255.255.0", 20019,
         Eth(2, "192.168.0.100", "0.0.0.0", "192.168.0.1", "255.255.255.0", "QT710", "eth0")},
        {"CONFIG ETH1 10.0.0.2,10.0.0.1,255.0.0.0,8.8.8.8", 20019,
         Eth(2, "10.0.0.2", "8.8.8.8", "10.0.0.1", "255.0.0.0", "QT710", "eth0")},
        {"CONFIG ETH1 DISABLE", 20019, Eth(3)},
        {"CONFIG ETH1 dhcp", 20019, Eth(0)},
    });
}

TEST(EthernetCommand, Refusals)
{
    // The total length is checked before the words are counted. Both rows with five words have one
    // too many, but the one of 39 characters is refused for its count, and the one of 67 for its
    // length. DHCP followed by anything gives result 4.
    ExpectRefusals({
        {"CONFIG ETH1", 3, kTooLess},
        {"CONFIG ETH1 DHCP x", 4, "when netconfig type is DHCP,string must be NULL!"},
        {"CONFIG ETH1 STATIC", 3, "when static IP configuration, gateway and netmask string can't be NULL!"},
        {"CONFIG ETH1 1.1.1.1 2.2.2.2", 3, "Too less field\r\n"},
        {"CONFIG ETH1 1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4 5.5.5.5", 3, "Too more field\r\n"},
        {"CONFIG ETH1 1.1.1.300 2.2.2.2 255.0.0.0", 3, "IP isn't a valid IP address!"},
        {"CONFIG ETH1 1.1.1.1 2.2.2 255.0.0.0", 3, "Gateway IP isn't a valid IP address!"},
        {"CONFIG ETH1 1.1.1.1 2.2.2.2 mask", 3, "Net mask isn't a valid IP address!"},
        {"CONFIG ETH1 1.1.1.1 2.2.2.2 255.0.0.0 dns.example", 3, "DNS isn't a valid IP address!"},
        {"CONFIG ETH1 192.168.100.100 192.168.100.101 255.255.255.255 192.168.100.254 xyz", 6,
         "IP config string is too long!"},
    });
    // Empty fields only survive the parser's word splitting when the
    // handler is called directly.
    struct {
        const char* param;
        const char* response;
    } const kEmpty[] = {
        {",2.2.2.2,255.0.0.0", "IP address can't be NULL!"},
        {"1.1.1.1,,255.0.0.0", "Gateway IP address can't be NULL!"},
        {"1.1.1.1,2.2.2.2,", "Too less field\r\n"},
        {"1.1.1.1,2.2.2.2,,8.8.8.8", "Net mask can't be NULL!"},
    };
    for (const auto& c : kEmpty) {
        Direct d = Call(CP_CONFIG_NET, c.param);
        EXPECT_EQ(d.result, 3) << c.param;
        EXPECT_EQ(d.response, c.response) << c.param;
    }
}

std::vector<uint8_t> DataServer(const std::string& proto, const std::string& addr, const std::string& login,
                                const std::string& pw, const std::string& dir)
{
    // A 160-byte record with the address at byte 16, the login at 32, the password at 64 and the
    // directory at 96.
    return Bytes().text(proto, 16).text(addr, 16).text(login, 32).text(pw, 32).text(dir, 64);
}

TEST(DataServerCommand, AcceptedSettings)
{
    // Both texts are as long as their fields, which this command accepts, unlike the FTP and NTRIP
    // commands, which keep a byte free.
    const std::string login32(32, 'L');
    const std::string dir64 = "/" + std::string(63, 'd');
    ExpectPayloads({
        {"DATASERVERCONFIG ftp 192.168.1.2 user Pass /data", 1008,
         DataServer("FTP", "192.168.1.2", "user", "Pass", "/data")},
        // A login name of 32 characters fills its field without terminator,
        // the password follows at once.
        {("DATASERVERCONFIG FTP 192.168.100.101 " + login32 + " pw " + dir64).c_str(), 1008,
         DataServer("FTP", "192.168.100.101", login32, "pw", dir64)},
    });
    Parsed p = Parse("DATASERVERCONFIG FTP 1.2.3.4 " + login32 + " pw /d");
    // Has to hold before the two bytes below are indexed.
    ASSERT_EQ(p.payload.size(), 160u);
    // Byte 63 is the last of the login field and byte 64 the first of the password, so no
    // terminator stands between them. A reader of this record must limit the login to 32 bytes.
    EXPECT_EQ(p.payload[63], 'L');
    EXPECT_EQ(p.payload[64], 'p');
}

TEST(DataServerCommand, Refusals)
{
    // The limits differ from field to field. A protocol of 16 characters is already too long,
    // while login and password may have 32 characters and the directory 64, so those rows use one
    // more. Overlong address, login, password and directory give result 6, the other refusals 3. A
    // line with a word missing is answered with the address text, not with a word count.
    ExpectRefusals({
        {"DATASERVERCONFIG FTP 192.168.1.2 user pw", 3, "this isn't a valid IP address!"},
        {"DATASERVERCONFIG HTTP 192.168.1.2 user pw /d", 3, "Not support this upload protocol!"},
        {"DATASERVERCONFIG FTPFTPFTPFTPFTPF 192.168.1.2 user pw /d", 3, "Protocol string length error!"},
        // 17 characters: too long for the field; 16: no dotted address.
        {"DATASERVERCONFIG FTP 192.168.100.10011 user pw /d", 6, "IP address is too long!"},
        {"DATASERVERCONFIG FTP 192.168.100.1001 user pw /d", 3, "this isn't a valid IP address!"},
        {"DATASERVERCONFIG FTP 192.168.1.256 user pw /d", 3, "this isn't a valid IP address!"},
        {("DATASERVERCONFIG FTP 1.2.3.4 " + std::string(33, 'u') + " pw /d").c_str(), 6, "Log name is too long!"},
        {("DATASERVERCONFIG FTP 1.2.3.4 u " + std::string(33, 'p') + " /d").c_str(), 6, "Log passwd is too long!"},
        {("DATASERVERCONFIG FTP 1.2.3.4 u p /" + std::string(64, 'd')).c_str(), 6, "Upload directory is too long!"},
    });
    // An empty protocol is refused without any text, while an unknown one is named as unsupported.
    Direct d = Call(CP_DATASERVERCONFIG, ",1.2.3.4,u,p,/d");
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.response, "");
    d = Call(CP_DATASERVERCONFIG, "FTP,,u,p,/d");
    EXPECT_EQ(d.result, 6);
    EXPECT_EQ(d.response, "IP address is too long!");
}

class PasswdCommand : public ::testing::Test {
protected:
    // Clears the count and texts left by an earlier test and sets the result back to success.
    // Without it the exact call counts below would depend on the order of the tests.
    void SetUp() override { g_passwd = PasswdCalls(); }
};

TEST_F(PasswdCommand, ChangesThroughThePlatformWithTheUnquotedTexts)
{
    // The words are the user, the old password and the new one twice. The platform gets the new
    // one once, after the handler has compared the two.
    Parsed p = Parse("PASSWD root \"oldpw\" \"abc123\" \"abc123\"");
    ASSERT_EQ(p.result, CMD_RESULT_OK) << p.text;
    EXPECT_EQ(p.id, 1016u);
    // The change is made by the call itself, so the record has an id but carries no data, and
    // neither password is in it.
    EXPECT_TRUE(p.payload.empty());
    // Exactly one call: a second one would present an old password that the first has already
    // replaced.
    ASSERT_EQ(g_passwd.count, 1);
    EXPECT_EQ(g_passwd.user, "root");
    EXPECT_EQ(g_passwd.oldPw, "oldpw");
    EXPECT_EQ(g_passwd.newPw, "abc123");
}

TEST_F(PasswdCommand, QuotedTextsArrivePunctuationAndSpacesIntact)
{
    // The old password is whatever the account has: commas, spaces and
    // punctuation inside the quotes reach the platform unchanged.
    Parsed p = Parse("PASSWD Admin \"o,l  d!#\" \"NewPass16chars00\" \"NewPass16chars00\"");
    ASSERT_EQ(p.result, CMD_RESULT_OK) << p.text;
    ASSERT_EQ(g_passwd.count, 1);
    // The user name keeps its capital letter, unlike port names, which are folded to upper case.
    EXPECT_EQ(g_passwd.user, "Admin");
    // The comma and both blanks survive, although outside quotes they would separate words.
    EXPECT_EQ(g_passwd.oldPw, "o,l  d!#");
    // At 16 characters this is the longest new password the command accepts.
    EXPECT_EQ(g_passwd.newPw, "NewPass16chars00");
}

TEST_F(PasswdCommand, RefusalsNeverReachThePlatform)
{
    // The checks on a new password have an order: both copies must be equal and not empty, then 6
    // to 16 characters long, then made of letters and digits. Two empty texts are therefore
    // refused as null, not as too short. The old password is free of the last two rules. In the
    // final row the digits 2 and 3 are written as \x32 and \x33, because \x01 followed by plain
    // digits would be read as one longer escape.
    ExpectRefusals({
        {"PASSWD root \"old\"", 3, kTooLess},
        {"PASSWD root old abc123 abc123", 3, "Passwd field need start and end with \"!\r\n"},
        {"PASSWD root \"old\" abc123 \"abc123\"", 3, "Passwd field need start and end with \"!\r\n"},
        {"PASSWD root \"old\" \"abc123\" \"abc124\"", 3, "Passwd Can't be NULL or newPasswd isn't consistent!\r\n"},
        {"PASSWD root \"old\" \"\" \"\"", 3, "Passwd Can't be NULL or newPasswd isn't consistent!\r\n"},
        {"PASSWD root \"old\" \"abc12\" \"abc12\"", 6, "Passwd len must be from 6 to 16.Plus:including 6 and 16!\r\n"},
        {"PASSWD root \"old\" \"abcdefghij1234567\" \"abcdefghij1234567\"", 6,
         "Passwd len must be from 6 to 16.Plus:including 6 and 16!\r\n"},
        {"PASSWD root \"old\" \"abc-123\" \"abc-123\"", 3, "Passwd must be composed by number or letter!\r\n"},
        {"PASSWD root \"old\" \"abc 123\" \"abc 123\"", 3, "Passwd must be composed by number or letter!\r\n"},
        {"PASSWD root \"old\" \"abc,123\" \"abc,123\"", 3, "Passwd must be composed by number or letter!\r\n"},
        {"PASSWD root \"old\" \"abc\x01\x32\x33\" \"abc\x01\x32\x33\"", 3,
         "Passwd must be composed by number or letter!\r\n"},
    });
    // Checked once after the whole table: a single row that got through would make it nonzero.
    EXPECT_EQ(g_passwd.count, 0);
    // An empty user name.
    Parsed p = Parse("PASSWD,,\"a\",\"abc123\",\"abc123\"");
    EXPECT_EQ(p.result, 3);
    EXPECT_EQ(p.text, Refusal(3, ""));
    // The user name is checked before the platform is called, even when the passwords are in
    // order.
    EXPECT_EQ(g_passwd.count, 0);
}

TEST_F(PasswdCommand, PlatformResultsBecomeTheirTexts)
{
    // The negative results from -1 to -5 each have their own text. The 7 is a value without one:
    // it still counts as a refusal, with an empty detail. All failures give the same result 3, so
    // the text alone tells them apart.
    struct {
        int platform;
        int result;
        const char* detail;
    } const kCases[] = {
        {0, 0, ""},
        {-1, 3, "Parameter is illegal!\r\n"},
        {-2, 3, "Current account isn't exist!\r\n"},
        {-3, 3, "Current account is expire!\r\n"},
        {-4, 3, "Current account can't reach modification time!\r\n"},
        {-5, 3, "Old Passwd not Matched or newPasswd isn't consistent!\r\n"},
        {7, 3, ""},
    };
    for (const auto& c : kCases) {
        // Set before the line is parsed, because the platform is called while Parse runs.
        g_passwd.result = c.platform;
        Parsed p = Parse("PASSWD user1 \"old\" \"abc123\" \"abc123\"");
        EXPECT_EQ(p.result, c.result) << c.platform;
        // The accepted row has no refusal text to compare.
        if (c.result != 0) {
            EXPECT_EQ(p.text, Refusal(c.result, c.detail)) << c.platform;
        }
    }
}

TEST(NtripConfigForm, OneLineSettings)
{
    // The handler is called directly, with host and port joined by a colon and the role and
    // protocol version as words. It produces the same record as the CONFIG NCOM commands. Here the
    // role comes from the word, so NCOM12 can be a client, which CP_CONFIG_NTRIP_CLIENT allows for
    // NCOM20.
    Direct d = Call(CP_NTRIPCONFIG, "ncom12 client v1 caster.net:2101 MP user pw");
    ASSERT_EQ(d.result, 0) << d.response;
    EXPECT_EQ(Hex(d.Payload()), Hex(Ntrip(2, "NCOM12", "caster.net", 2101, "user", "pw", "MP")));
    // A server line has no user name, so the word after the mount point is the password.
    d = Call(CP_NTRIPCONFIG, "NCOM1 SERVER V1 10.0.0.1:2101 MP pw");
    ASSERT_EQ(d.result, 0) << d.response;
    EXPECT_EQ(Hex(d.Payload()), Hex(Ntrip(1, "NCOM1", "10.0.0.1", 2101, "", "pw", "MP")));
    // NCOM36 is still accepted, and the first refusal below is the next number.
    d = Call(CP_NTRIPCONFIG, "NCOM36 DISABLED");
    ASSERT_EQ(d.result, 0) << d.response;
    EXPECT_EQ(Hex(d.Payload()), Hex(Ntrip(0, "NCOM36")));

    // All of these give result 3 and differ in their text. A host without a colon and port gets
    // the same answer as a bad address. The last row has one word after the mount point, which
    // would do for a server, but a client needs both user and password.
    struct {
        const char* param;
        const char* response;
    } const kRefused[] = {
        {"NCOM37 DISABLED", "ntrip device ncom error\r\n"},
        {"NCOM1 RELAY", "Unsupported ntrip type\r\n"},
        {"NCOM1 SERVER V1 10.0.0.300:2101 MP pw", "ip is invalid\r\n"},
        {"NCOM1 SERVER V1 caster.net MP pw", "ip is invalid\r\n"},
        {"NCOM1 SERVER V1 caster.net:0 MP pw", "Caster Port error, only be number and not be zero!\r\n"},
        {"NCOM1 SERVER V2 caster.net:2101 MP pw", "Unsupported ntrip protocol\r\n"},
        {"NCOM1 CLIENT V1 caster.net:2101 MP pw", kTooLess},
    };
    for (const auto& c : kRefused) {
        d = Call(CP_NTRIPCONFIG, c.param);
        EXPECT_EQ(d.result, 3) << c.param;
        EXPECT_EQ(d.response, c.response) << c.param;
    }
}

TEST(NetConfigForm, TypesAndTheStaticForm)
{
    // The six parts between colons follow the order of the record: address, DNS, gateway, mask,
    // host and device. CONFIG ETH1 has the gateway second instead, and doesn't take the last two
    // from the line.
    Direct d = Call(CP_NETCONFIG, "STATIC 192.168.0.5:192.168.0.1:192.168.0.254:255.255.255.0:board:eth1");
    ASSERT_EQ(d.result, 0) << d.response;
    EXPECT_EQ(Hex(d.Payload()),
              Hex(Eth(2, "192.168.0.5", "192.168.0.1", "192.168.0.254", "255.255.255.0", "board", "eth1")));
    // This form can also ask for BOOTP, which is stored as mode 1 with all texts empty.
    d = Call(CP_NETCONFIG, "bootp");
    ASSERT_EQ(d.result, 0) << d.response;
    EXPECT_EQ(Hex(d.Payload()), Hex(Eth(1)));
    // Five parts are too few: the device at the end can't be left out.
    EXPECT_EQ(Call(CP_NETCONFIG, "STATIC 1.1.1.1:2.2.2.2:3.3.3.3:255.0.0.0:host").result, 3);
    // The mask has to be a dotted address like the others.
    EXPECT_EQ(Call(CP_NETCONFIG, "STATIC 1.1.1.1:2.2.2.2:3.3.3.3:255.0.0.x:host:eth0").result, 3);
    EXPECT_EQ(Call(CP_NETCONFIG, "WIFI").result, 3);
    // Result 4, as for CONFIG ETH1 DHCP with a further word, sets this apart from an unknown type,
    // which gives 3.
    EXPECT_EQ(Call(CP_NETCONFIG, "DHCP 1.1.1.1").result, 4);
}

}  // namespace
