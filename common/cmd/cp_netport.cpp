// Command handlers: network ports ICOM1 to ICOM3, the broadcast address,
// periodic upload of recorded data and its FTP server; the address checks
// they share with the other network commands.
#include "common/cmd/cp_netport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd/SettingArgs.h"

using namespace setcmd;

namespace {

// Turns the text of the network port, broadcast, upload and FTP commands into fixed-size payloads.
// Each handler splits its parameters with Words, checks the word count, validates the fields and
// fills a zeroed structure that Send delivers; the first failed check returns a result code and a
// detail text instead. Texts are measured against their field before PutText stores them, so an
// over-long one is refused. CheckHost and CheckPort serve both network port commands, and the
// address check also serves the broadcast and FTP ones. No state is kept between calls.
const char* const kTooLess = "Too less field!\r\n";
const char* const kTooMore = "Too more field!\r\n";
const char* const kOnlyDisable = "The second parameter only be disable when 2 parameters!\r\n";
const char* const kBadCasterIp = "Caster IP isn't a valid IP address!\r\n";
const char* const kHostLength = "IP string length error\r\n";

constexpr size_t kMaxAddressText = 127;
// The limits the domain name system sets for a whole name in text form and for one label.
constexpr size_t kMaxDomainName = 253;
constexpr size_t kMaxLabel = 63;

// Compares ASCII ranges directly, so the result does not depend on the locale and bytes above 127
// are refused.
bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Looks the label up as a whole entry of a '|'-separated, lower-case list: "COM" becomes "|com|".
// Without the bars "co" would also be found inside "com". The label must not contain '|' itself,
// which IsValidDomainName has ensured by its character check.
bool IsTopLevelDomain(const char* label, size_t n)
{
    std::string strKey = "|";
    for (size_t i = 0; i < n; ++i) {
        char c = label[i];
        strKey.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    strKey.push_back('|');
    return std::strstr(g_szTopLevelDomains, strKey.c_str()) != nullptr;
}

// Host of a network port: a domain name or an IP address that fits the
// 32-byte field (an over-long name is refused, never cut).
int CheckHost(const char* pszHost, char* pszResponse)
{
    if (IsValidDomainName(pszHost)) {
        if (std::strlen(pszHost) >= 32)
            return Refuse(pszResponse, CMD_RESULT_PARAMETER, kHostLength);
        return CMD_RESULT_OK;
    }
    // The length is tested before the address so that an over-long text gets the length message.
    // The limit of 31 characters leaves one byte for the terminator.
    if (std::strlen(pszHost) >= 32)
        return Refuse(pszResponse, CMD_RESULT_PARAMETER, kHostLength);
    if (IsValidIPAddr(pszHost) != 0)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kBadCasterIp);
    return CMD_RESULT_OK;
}

int CheckPort(const char* pszPort, char* pszResponse, uint32_t* pulPort)
{
    long long v = 0;
    // The port is stored only when the check passes.
    if (!Int(pszPort, 1, 65534, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Port should be 1-65534!\r\n");
    *pulPort = static_cast<uint32_t>(v);
    return CMD_RESULT_OK;
}

}  // namespace

// Checks for four decimal groups of 0 to 255 separated by dots. It returns 0 for a valid address
// and -1 otherwise, the opposite sense of IsValidDomainName, which returns 1 for valid. Leading
// zeros are accepted, so a valid text can be longer than 15 characters and callers must still
// check it against their field.
int IsValidIPAddr(const char* pszText)
{
    if (pszText == nullptr || std::strlen(pszText) > kMaxAddressText)
        return -1;
    int nGroups = 0;
    const char* p = pszText;
    for (;;) {
        int nDigits = 0;
        int iValue = 0;
        while (*p >= '0' && *p <= '9') {
            // Accumulation stops once the value reaches 256, so a long run of digits cannot
            // overflow: "99999" stops at 999 and is refused below. The digits are still consumed.
            if (iValue < 256)
                iValue = iValue * 10 + (*p - '0');
            ++nDigits;
            ++p;
        }
        // A group without digits covers an empty text, two dots in a row and a trailing dot as in
        // "1.2.3.".
        if (nDigits == 0 || iValue >= 256)
            return -1;
        ++nGroups;
        if (*p == '\0')
            break;
        // A dot after the fourth group is refused here, so "1.2.3.4." and "1.2.3.4.5" both fail.
        if (*p != '.' || nGroups == 4)
            return -1;
        ++p;
    }
    return nGroups == 4 ? 0 : -1;
}

int IsValidDomainName(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    // The scan stops one character past the limit, which is enough to recognise a name that is too
    // long.
    size_t n = strnlen(pszText, kMaxDomainName + 1);
    if (n == 0 || n > kMaxDomainName || pszText[0] == '.' || pszText[n - 1] == '.')
        return 0;
    int nLabels = 0;
    const char* pLabel = pszText;
    size_t nLabel = 0;
    // The loop runs one step past the text and treats the end as a dot, so the last label gets the
    // same checks as the others.
    for (size_t i = 0; i <= n; ++i) {
        char c = i < n ? pszText[i] : '.';
        if (c == '.') {
            // The empty-label test must come first, since the last character is read at nLabel -
            // 1.
            if (nLabel == 0 || nLabel > kMaxLabel || pLabel[0] == '-' || pLabel[nLabel - 1] == '-')
                return 0;
            ++nLabels;
            // At the end of the text the label is not reset, so pLabel and nLabel still describe
            // the last label for the top-level domain lookup below.
            if (i < n) {
                pLabel = pszText + i + 1;
                nLabel = 0;
            }
            continue;
        }
        if (!IsLetterOrDigit(c) && c != '-')
            return 0;
        ++nLabel;
    }
    // A host name has a name below its top-level domain, and the top-level
    // domain must be a real one.
    if (nLabels < 2 || !IsTopLevelDomain(pLabel, nLabel))
        return 0;
    return 1;
}

// Returns 1 for an acceptable period in seconds: one of four exact fractions, or whole seconds.
// CP_NETUPLOAD relies on this check when it converts the same text to milliseconds.
int NetUploadCheckPeriod(const char* pszText)
{
    double dValue = 0.0;
    if (!Real(pszText, 0.0, HUGE_VAL, &dValue))
        return 0;
    // A leading zero sends the text here whatever its value, so "01" is refused for lack of a dot.
    // The comparison is by text: "0.5" passes, while "0.50" and ".5" do not.
    if (dValue < 1.0 || pszText[0] == '0') {
        static const char* const apszSubSecond[] = {"0.5", "0.2", "0.1", "0.05"};
        if (std::strchr(pszText, '.') == nullptr || std::strlen(pszText) > 4)
            return 0;
        for (const char* pszPeriod : apszSubSecond)
            if (std::strcmp(pszText, pszPeriod) == 0)
                return 1;
        return 0;
    }
    // Whole seconds: digits, optionally followed by exactly ".0"; the period
    // in milliseconds must fit its 32-bit field.
    const char* p = pszText;
    while (*p >= '0' && *p <= '9')
        ++p;
    // Requires a digit at the start and nothing but ".0" after the digits: "15" and "15.0" pass,
    // while "1.5", "+5" and "1e3" are refused.
    if (p == pszText || !(*p == '\0' || std::strcmp(p, ".0") == 0))
        return 0;
    // The largest whole period is 4294967 seconds, or 4294967000 ms; one second more exceeds
    // 4294967295.
    return dValue * 1000.0 <= static_cast<double>(UINT32_MAX) ? 1 : 0;
}

int CP_CONFIG_NETPORT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                      const char*)
{
    // Room for five words, one more than the longest form, lets a surplus word be counted and
    // refused. The forms are device DISABLE and device protocol [host] port.
    Words<5> w(pszParam);
    if (w.n > 4)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMore);
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    if (std::strlen(w[0]) >= sizeof(StNetPortCmd_t::szDevice))
        return Refuse(pszResponse, CMD_RESULT_PARAMETER, "Device string lenth error!\r\n");
    StNetPortCmd_t np = {};
    PutText(np.szDevice, sizeof(np.szDevice), Upper(w[0]).c_str());

    if (w.n == 2) {
        if (Upper(w[1]) != "DISABLE")
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kOnlyDisable);
        // Protocol 2 stands for disabled here; it is the same number CP_NETPORTCONFIG stores for
        // the word MAX.
        np.ulProtocol = 2;
        np.ulPort = 0;
        return Send(pvOut, piOutLen, &np, sizeof(np));
    }

    // The port is the last word whether or not a host is given. It is checked before the protocol,
    // so a line with both wrong reports the port.
    int iResult = CheckPort(w[w.n - 1], pszResponse, &np.ulPort);
    if (iResult != CMD_RESULT_OK)
        return iResult;
    if (np.ulPort == 40000)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Port should not be 40000!\r\n");
    int iProtocol = -1;
    if (!Keyword(Upper(w[1]).c_str(), "|TCP|0|UDP|1|", &iProtocol))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Only be TCP or UDP!\r\n");
    np.ulProtocol = static_cast<uint32_t>(iProtocol);
    // With three words there is no host, and szHost stays empty.
    if (w.n == 4) {
        iResult = CheckHost(w[2], pszResponse);
        if (iResult != CMD_RESULT_OK)
            return iResult;
        PutText(np.szHost, sizeof(np.szHost), w[2]);
    }
    return Send(pvOut, piOutLen, &np, sizeof(np));
}

int CP_BROADCASTIPCONF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    if (w.n < 3)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    StBroadcastIpCmd_t b = {};
    // The length needs its own test because IsValidIPAddr accepts texts of up to 127 characters
    // when groups are padded with zeros.
    if (IsValidIPAddr(w[0]) != 0 || std::strlen(w[0]) >= sizeof(b.szAddress))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "this isn't a valid IP address!");
    long long llPort = 0, llMode = 0;
    if (!Int(w[1], 40000, 50000, &llPort))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
    if (!Int(w[2], 1, 3, &llMode))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[2]);
    PutText(b.szAddress, sizeof(b.szAddress), w[0]);
    b.ulPort = static_cast<uint32_t>(llPort);
    b.ulMode = static_cast<uint32_t>(llMode);
    return Send(pvOut, piOutLen, &b, sizeof(b));
}

int CP_NETUPLOAD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words<2> w(pszParam);
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    if (!NetUploadCheckPeriod(w[0])) {
        // Say is used because this message has the refused word formatted into it.
        Say(pszResponse, "%s period isn't support!\r\n", w[0]);
        return CMD_RESULT_OUT_OF_RANGE;
    }
    long long llInterval = 0;
    // The interval is in seconds, from three minutes to one day.
    if (!Int(w[1], 180, 86400, &llInterval))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[1]);
    StNetUploadCmd_t u = {};
    double dPeriod = 0.0;
    // The result is not tested because NetUploadCheckPeriod has already read the same text with
    // the same limits.
    Real(w[0], 0.0, HUGE_VAL, &dPeriod);
    // The cast truncates, so a product that lands just below a whole number would lose a
    // millisecond. Adding 0.01 prevents this without reaching the next one: 0.2 gives about
    // 200.01, stored as 200.
    u.ulPeriod_ms = static_cast<uint32_t>(dPeriod * 1000.0 + 0.01);
    u.ulInterval_s = static_cast<uint32_t>(llInterval);
    return Send(pvOut, piOutLen, &u, sizeof(u));
}

int CP_CONFIG_FTP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    if (IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    // Seven places for at most six words, so that a surplus word is noticed.
    Words<7> w(pszParam);
    if (w.n > 6)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMore);
    if (w.n == 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    StFtpConfigCmd_t f = {};
    if (w.n == 1) {
        if (Upper(w[0]) != "DISABLE")
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kOnlyDisable);
        // The word in the server field is what marks the server as disabled; the other fields stay
        // zero.
        PutText(f.szServer, sizeof(f.szServer), "DISABLE");
        return Send(pvOut, piOutLen, &f, sizeof(f));
    }

    if (std::strlen(w[0]) >= sizeof(f.szServer))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "FTP IP string length error\r\n");
    // The address check applies only to text libc_isalpha rejects; other text is taken as a server
    // name without a domain name check.
    if (!libc_isalpha(w[0]) && IsValidIPAddr(w[0]) != 0)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "FTP IP isn't a valid IP address!\r\n");
    if (std::strlen(w[1]) >= sizeof(f.szUser))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "User name string length error\r\n");
    if (std::strlen(w[2]) >= sizeof(f.szPassword))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Password string length error\r\n");
    long long llSplit = 0;
    // The split time is in minutes, up to one day.
    if (!Int(w[3], 1, 1440, &llSplit))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE,
                      "Split time should be int from 1 to 1440[min]\r\n");
    if (std::strlen(w[4]) >= sizeof(f.szFirmwarePath))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Firmware path string length error\r\n");
    if (std::strlen(w[5]) >= sizeof(f.szResultPath))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Result path string length error\r\n");
    PutText(f.szServer, sizeof(f.szServer), w[0]);
    PutText(f.szUser, sizeof(f.szUser), w[1]);
    PutText(f.szPassword, sizeof(f.szPassword), w[2]);
    f.ulSplitTime_min = static_cast<uint32_t>(llSplit);
    PutText(f.szFirmwarePath, sizeof(f.szFirmwarePath), w[4]);
    PutText(f.szResultPath, sizeof(f.szResultPath), w[5]);
    return Send(pvOut, piOutLen, &f, sizeof(f));
}

// Accepts the device as an optional first word: the line is either device protocol [host] port or
// protocol [host] port. Whether word 0 is a protocol keyword decides the layout, and i then points
// at the word after the protocol. In the second layout szDevice stays empty.
int CP_NETPORTCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                     const char*)
{
    Words<5> w(pszParam);
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    if (w.n > 4)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMore);
    const char* const pszProtocols = "|TCP|0|UDP|1|MAX|2|";
    StNetPortCmd_t np = {};
    int iProtocol = -1;
    int i = 0;
    if (!Keyword(Upper(w[0]).c_str(), pszProtocols, &iProtocol)) {
        // Device first: device protocol [host] port.
        if (w.n == 2)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "field number wrong!\r\n");
        if (std::strlen(w[0]) >= sizeof(np.szDevice))
            return Refuse(pszResponse, CMD_RESULT_PARAMETER, "Device string lenth error!\r\n");
        PutText(np.szDevice, sizeof(np.szDevice), Upper(w[0]).c_str());
        if (!Keyword(Upper(w[1]).c_str(), pszProtocols, &iProtocol))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Only be TCP or UDP!\r\n");
        i = 2;
    } else {
        // protocol [host] port.
        if (w.n == 4)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "field number wrong!\r\n");
        i = 1;
    }
    np.ulProtocol = static_cast<uint32_t>(iProtocol);
    if (w.n - i == 2) {
        int iResult = CheckHost(w[i], pszResponse);
        if (iResult != CMD_RESULT_OK)
            return iResult;
        PutText(np.szHost, sizeof(np.szHost), w[i]);
        ++i;
    }
    int iResult = CheckPort(w[i], pszResponse, &np.ulPort);
    if (iResult != CMD_RESULT_OK)
        return iResult;
    return Send(pvOut, piOutLen, &np, sizeof(np));
}
