// Credentials typed into commands never reach the system log in the clear:
// the masking functions on their own, and a device on a private bus parsing
// the commands while its system log is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/device/PortCommandText.h"
#include "common/device/ZolDeviceBase.h"
#include "osal/osal.h"

namespace {

std::string MaskLine(const std::string& line)
{
    std::vector<char> out(line.size() + 16, '\0');
    MaskCommandSecrets(out.data(), static_cast<int>(out.size()), line.c_str(), line.size());
    return out.data();
}

TEST(CredentialMask, EveryCredentialOfALine)
{
    struct {
        const char* line;
        const char* masked;
    } const kCases[] = {
        // User names, logins and the service's device identity are part of
        // the credentials as well as passwords and keys.
        {"config ncom20 caster.net,2101,MP,user,pw", "config ncom20 caster.net,2101,MP,****"},
        {"QXWZCONFIG COM1 key secret id type", "QXWZCONFIG COM1 ****"},
        {"DATASERVERCONFIG FTP 1.2.3.4 login pw /dir", "DATASERVERCONFIG FTP 1.2.3.4 **** **** /dir"},
        {"CONFIG FTP 10.0.0.5 user pw 60", "CONFIG FTP 10.0.0.5 **** **** 60"},
        {"PASSWD root \"old, pw\" \"new\" \"new\"\r\n", "PASSWD root ****\r\n"},
        {"CONFIG NCOM1 DISABLE", "CONFIG NCOM1 DISABLE"},
        {"QXWZCONFIG COM1", "QXWZCONFIG COM1"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(MaskLine(c.line), c.masked) << c.line;
}

TEST(CredentialMask, ResponsesQuotingACredential)
{
    auto mask = [](const std::string& line, const std::string& text) {
        return MaskResponseSecrets(line.c_str(), line.size(), text.c_str(), text.size());
    };
    const std::string key(40, 'K');
    EXPECT_EQ(mask("QXWZCONFIG COM1 " + key + " sec id type", "PARSING FAILD PARAMETER ERROR," + key),
              "PARSING FAILD PARAMETER ERROR,****");
    // Handlers answer with upper-cased fields, with or without the quotes;
    // the parser's own error text is left whole.
    EXPECT_EQ(mask("PASSWD root \"Old\" \"ab\" \"ab\"", "PARSING FAILD GRAMMAR ERROR,OLD Old \"ab\" ab"),
              "PARSING FAILD GRAMMAR ERROR,**** **** **** ****");
    // A quoted credential cut at its comma by the parser is found in pieces.
    EXPECT_EQ(mask("DATASERVERCONFIG FTP 1.2.3.4 \"lo,gin\" pw /d", "x LO y GIN"), "x **** y ****");
    // Lines of other commands leave the text alone.
    EXPECT_EQ(mask("LOG GPGGA", "PARSING FAILD PARAMETER ERROR," + key), "PARSING FAILD PARAMETER ERROR," + key);
    EXPECT_EQ(mask("CONFIG NCOM1 DISABLE", "DISABLE"), "DISABLE");
}

// Masks are never masked again: a secret made of '*' (or holding the
// mask) leaves one mask per place it was found in the original text.
TEST(CredentialMask, SecretsOfStarsAreMaskedOnceInOnePass)
{
    auto mask = [](const std::string& line, const std::string& text) {
        return MaskResponseSecrets(line.c_str(), line.size(), text.c_str(), text.size());
    };
    const std::string err = "PARSING FAILD PARAMETER ERROR,";
    struct {
        std::string line, text, masked;
    } const kCases[] = {
        {"QXWZCONFIG #,*,#,*,x", err + "#,*,#,*,x", err + "****,****"},
        {"QXWZCONFIG #,*,#,*,x", err + "* X #", err + "**** **** ****"},
        {"QXWZCONFIG COM1 ** *** x y", err + "** and ***", err + "**** and ****"},
        {"QXWZCONFIG COM1 a**** b c d", err + "A****", err + "****"},
    };
    for (const auto& c : kCases) EXPECT_EQ(mask(c.line, c.text), c.masked) << c.line << " / " << c.text;

    // A response as long as the parser's: every star is one mask, no more.
    std::string expected = err;
    for (int i = 0; i < 4000; ++i) expected += "****";
    EXPECT_EQ(mask("QXWZCONFIG #,*,#,*,x", err + std::string(4000, '*')), expected);
}

// A device that leaves every command text to the library's default handling.
class ParsingDevice : public CZolDeviceBase {
public:
    int ProcessMsg(StBuf_t const*) override { return 1; }
    int Send_Init_Cmd() override { return 0; }
};

std::string CommandText(const std::string& line)
{
    StBuf_t h;
    std::memset(&h, 0, sizeof(h));
    std::string body = line + "\r\n";
    h.uiSize = static_cast<uint32_t>(sizeof(h) + body.size());
    h.uiType = ECommDataTyp_USRSTR;
    std::strncpy(h.szDevName, "PEER", sizeof(h.szDevName) - 1);
    return std::string(reinterpret_cast<char*>(&h), sizeof(h)) + body;
}

bool WaitKnown(CComm& c, const char* name)
{
    static char buf[65536];
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         c.Search(name) != 0 && zoltest::MonotonicMs() < until;) {
        unsigned long len = sizeof(buf);
        ECommType_t type;
        c.Receive(50, buf, &len, &type, ECommType_Raw);
    }
    return c.Search(name) == 0;
}

TEST(CredentialLog, NoCredentialReachesTheSystemLog)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    ParsingDevice dev;
    ASSERT_EQ(0, dev.Init("COM1"));
    dev.SetRcvTimeOut(2000);
    CComm peer("PEER", 0);
    ASSERT_EQ(0, peer.Register());
    ASSERT_TRUE(WaitKnown(peer, "COM1"));

    const std::string longKey = "Key" + std::string(37, 'Q');
    struct {
        std::string line;
        std::vector<std::string> secrets;
        std::string logged;  // the line as the log must show it
    } const kCases[] = {
        // Accepted, routed to a port that is not on the bus.
        {"CONFIG NCOM1 caster.example.com 2101 MP1 S3cretNtrip", {"S3cretNtrip"},
         "CONFIG NCOM1 caster.example.com 2101 MP1 ****"},
        {"CONFIG NCOM20 caster.example.com 2101 MP1 ntripUser N7ripPass", {"ntripUser", "N7ripPass"},
         "CONFIG NCOM20 caster.example.com 2101 MP1 ****"},
        // Refused: the response quotes the key.
        {"QXWZCONFIG COM2 " + longKey + " AppSecret456 DevId789 DevTypeX",
         {longKey, "AppSecret456", "DevId789", "DevTypeX"}, "QXWZCONFIG COM2 ****"},
        // Refused on the port number, after the password was typed.
        {"CONFIG NCOM1 caster.example.com 0 MP1 Zero0Pass", {"Zero0Pass"}, "CONFIG NCOM1 caster.example.com 0 MP1 ****"},
        {"DATASERVERCONFIG FTP 192.168.1.2 ftpLogin ftpPass99 /upload", {"ftpLogin", "ftpPass99"},
         "DATASERVERCONFIG FTP 192.168.1.2 **** **** /upload"},
        {"CONFIG FTP 10.0.0.5 ftpUser7 ftpPw7 60", {"ftpUser7", "ftpPw7"}, "CONFIG FTP 10.0.0.5 **** **** 60"},
        {"PASSWD root \"OldPass1\" \"NewPass22\" \"NewPass22\"", {"OldPass1", "NewPass22"}, "PASSWD root ****"},
        {"PASSWD root \"OldPass1\" \"Short\" \"Short\"", {"OldPass1", "Short"}, "PASSWD root ****"},
    };
    for (const auto& c : kCases) {
        std::string msg = CommandText(c.line);
        ASSERT_EQ(0, peer.Send("COM1", ECommType_Data, msg.data(), msg.size()));
        // Accepted records sent back to this device arrive in between.
        const std::string expected = "Input " + c.logged;
        for (int i = 0; i < 4 && !zoltest::SysLogHas(expected, 6); ++i)
            dev.MsgHandle();
        EXPECT_TRUE(zoltest::SysLogHas(expected, 6)) << c.line;
    }
    // The device sends accepted records with no destination on the bus to
    // nobody and logs them; the refused ones are logged with their text.
    EXPECT_GE(zoltest::SysLogCount("Input:CONFIG NCOM1 caster.example.com 2101 MP1 ****\r\n<NO_MATCH_DEVICE"), 1);
    EXPECT_GE(zoltest::SysLogCount("Input:QXWZCONFIG COM2 ****\r\n<PARSING FAILD PARAMETER ERROR,****"), 1);

    std::vector<zoltest::SysLogLine> log = zoltest::ReadSysLog();
    ASSERT_FALSE(log.empty());
    for (const auto& c : kCases)
        for (const std::string& secret : c.secrets)
            for (const auto& l : log)
                EXPECT_EQ(l.text.find(secret), std::string::npos) << "'" << secret << "' logged in: " << l.text;
    // The accepted password change itself was asked of the platform, which
    // on this machine only records the user.
    EXPECT_EQ(vl_GetChangePasswdCount(), 1);
}

}  // namespace
