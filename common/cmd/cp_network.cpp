// Command handlers: network, ntrip and service configuration commands.
//
// They validate and encode; the port named in an NTRIP or correction-service
// record, the Ethernet device and the recording device act on the records.
// PASSWD is the exception: it asks the platform to change the password at
// once (on this machine the platform call only records the request).
#include "common/cmd/cp_network.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/cmd/HandlerKit.h"
#include "osal/osal.h"
#include "common/parser/CmdFields.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;
using cmdkit::Upper;

namespace {

// Turns the parameter text of a network command into a fixed-size binary record, or into a refusal
// with its reply text. Apart from the password handlers, a handler splits the text into fields,
// checks them, fills a zeroed local record and hands it to PutPayload as its last step, so a
// refused command leaves no half-built record in the caller's buffer. The three NTRIP handlers
// share PutCaster and differ in their port names, field counts and login fields. The password
// handlers produce no record: they split the typed line themselves, and one form check serves both
// the dry check and the real change.
constexpr const char* kTooLess = "Too less field!\r\n";
constexpr const char* kTooMore = "Too more field!\r\n";

// The caster of an NTRIP setting: a host name (any text with a letter) or a
// dotted IPv4 address, shorter than its 128-byte field.
int CheckCaster(const char* host, char* response)
{
    // The limit counts the terminator, so 127 characters is the longest host accepted.
    if (std::strlen(host) >= 128)
        return Respond(response, CMD_RESULT_GRAMMAR, "Caster IP/Name string length error\r\n");
    if (!cmdkit::HasLetter(host) && !cmdkit::IsIPv4(host))
        return Respond(response, CMD_RESULT_GRAMMAR, "Caster IP isn't a valid IP address!\r\n");
    return CMD_RESULT_OK;
}

// The caster port: decimal digits (a sign, point or exponent is no port),
// at most 6 of them, a TCP port (1 to 65535: 999999 would reach the
// connection as some other port).
int CheckCasterPort(const char* port, char* response)
{
    // The order of the three checks decides the reply: 1234567 is refused for its length, 12a4 for
    // its letter, and 70000, which passes both, for its range.
    if (std::strlen(port) > 6)
        return Respond(response, CMD_RESULT_GRAMMAR, "Caster Port string length error\r\n");
    if (!cmdkit::IsDigits(port))
        return Respond(response, CMD_RESULT_GRAMMAR, "Caster Port error, only be number!\r\n");
    if (!cmdkit::WholeIn(port, 1, 65535))
        return Respond(response, CMD_RESULT_GRAMMAR, "Caster Port error, only be number and not be zero!\r\n");
    return CMD_RESULT_OK;
}

// Accepts at most 127 characters, which leaves room for the terminator in the record's 128-byte
// field. A text for which libc_isalnum returns 0 is refused as well, since a mount point needs a
// letter or digit.
int CheckMountPoint(const char* mount, char* response)
{
    if (std::strlen(mount) >= 128)
        return Respond(response, CMD_RESULT_GRAMMAR, "MountPoint string length error\r\n");
    if (libc_isalnum(mount) == 0)
        return Respond(response, CMD_RESULT_GRAMMAR, "MountPoint error: no alpha or digit in string\r\n");
    return CMD_RESULT_OK;
}

// Host, port and mount point of the enabling form, into the record.
int PutCaster(StNtripConfig_t* rec, const char* host, const char* port, const char* mount, char* response)
{
    // Each check runs only while the earlier ones passed, so the response holds the text of the
    // first failure. The record is written after the last check and stays untouched by a refusal.
    int r = CheckCaster(host, response);
    if (r == CMD_RESULT_OK)
        r = CheckCasterPort(port, response);
    if (r == CMD_RESULT_OK)
        r = CheckMountPoint(mount, response);
    if (r != CMD_RESULT_OK)
        return r;
    cmdkit::PutText(rec->szCaster, sizeof(rec->szCaster), host);
    long long llPort = 0;
    // CheckCasterPort has already accepted this text with the same bounds, so the call only
    // fetches the number and its result needs no test. Keep the two ranges equal, or a port could
    // pass the check and be stored as 0.
    cmdkit::WholeIn(port, 1, 65535, &llPort);
    // The member sits at byte 161 of a packed record. Assign it through the struct as here; an
    // int32_t pointer to it would be misaligned.
    rec->lCasterPort = static_cast<int32_t>(llPort);
    cmdkit::PutText(rec->szMountPoint, sizeof(rec->szMountPoint), mount);
    return CMD_RESULT_OK;
}

// Fields of a text as typed: spaces and commas separate outside double
// quotes, a run holding k commas gives k - 1 empty fields between its
// neighbours, a trailing run is dropped, and the last field takes the rest
// of the text without trailing spaces. Quotes stay in the fields.
std::vector<std::string> SplitQuoted(const char* text, size_t maxFields)
{
    std::vector<std::string> fields;
    const char* p = text != nullptr ? text : "";
    while (*p == ' ')
        ++p;
    while (*p != '\0') {
        // Only one slot is left, so separators and quotes lose their meaning and the rest of the
        // text becomes the last field. With a limit of 4, surplus words after the fourth field
        // stay attached to it instead of being counted.
        if (fields.size() + 1 == maxFields) {
            std::string rest(p);
            while (!rest.empty() && rest.back() == ' ')
                rest.pop_back();
            fields.push_back(rest);
            break;
        }
        const char* start = p;
        bool bQuoted = false;
        // A quote flips the state, and inside quotes spaces and commas belong to the field: "a, b"
        // with its quotes is one field. An unclosed quote runs to the end of the text. A comma at
        // the very start gives an empty first field, because the loop then stops without moving.
        while (*p != '\0' && (bQuoted || (*p != ' ' && *p != ','))) {
            if (*p == '"')
                bQuoted = !bQuoted;
            ++p;
        }
        fields.emplace_back(start, p);
        int nCommas = 0;
        // Spaces and commas mix freely in one run and only the commas count. "a , b" has one comma
        // and gives two fields; "a,,b" has two and gives a, an empty field and b.
        while (*p == ' ' || *p == ',')
            nCommas += *p++ == ',' ? 1 : 0;
        if (*p == '\0')
            break;
        // Stops while one slot is still free, so a long run of commas cannot use up the place of
        // the field that takes the rest of the text.
        for (int i = 1; i < nCommas && fields.size() + 1 < maxFields; ++i)
            fields.emplace_back();
    }
    // An empty or null text still gives one empty field, so a caller may read element 0 without
    // testing the size.
    if (fields.empty())
        fields.emplace_back();
    return fields;
}

// The parameters of a line: the text after its first word and the spaces
// behind it and at most one comma.
const char* AfterFirstWord(const char* line)
{
    // Removing a single comma keeps a deliberately empty first parameter visible: "PASSWD,,x"
    // leaves ",x", which SplitQuoted reads as an empty user followed by x. Spaces after the comma
    // are left in place, as SplitQuoted skips them.
    const char* p = line;
    while (*p == ' ')
        ++p;
    while (*p != '\0' && *p != ' ' && *p != ',')
        ++p;
    while (*p == ' ')
        ++p;
    if (*p == ',')
        ++p;
    return p;
}

// The size test matters: a lone quote is both front and back of its field and would otherwise pass
// as a pair. It also guarantees that the later substr with size() - 2 does not wrap below zero.
bool Quoted(const std::string& field)
{
    return field.size() >= 2 && field.front() == '"' && field.back() == '"';
}

}  // namespace

int CP_CONFIG_NTRIP_SERVER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                           const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StNtripConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // Asks for one field more than the longest form, port, host, caster port, mount point and
    // password. A count of 6 therefore means surplus text, while 3 or 4 fields fall between the
    // two forms and are answered as too few.
    Fields f(pszParam, ' ', 6);
    if (f.Count() == 6)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMore);
    if (f.Count() != 2 && f.Count() != 5)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);

    std::string strPort = Upper(f[0]);
    static const char* const s_apszPorts[] = {"NCOM1", "NCOM2", "NCOM3", "NCOM4", "NCOM5"};
    bool bKnown = false;
    for (const char* pszPort : s_apszPorts)
        bKnown = bKnown || strPort == pszPort;
    if (!bKnown)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "ntrip device ncom error\r\n");
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), strPort.c_str());
    stRec.ucThree = 3;

    // The number of fields alone selects the form: two can only be the disabling one, five the
    // enabling one. The disabled record carries the port name and the constant, with the caster
    // and login fields left zero.
    if (f.Count() == 2) {
        if (Upper(f[1]) != "DISABLE")
            return Respond(pszResponse, CMD_RESULT_GRAMMAR,
                           "The second parameter only be disable when 2 parameters!\r\n");
        stRec.ucMode = 0;
    } else {
        // The mode is set before the remaining checks, which is harmless because the record is
        // local and is dropped when one of them refuses.
        stRec.ucMode = 1;
        int r = PutCaster(&stRec, f[1], f[2], f[3], pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
        if (std::strlen(f[4]) >= sizeof(stRec.szPassword))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Password string length error\r\n");
        cmdkit::PutText(stRec.szPassword, sizeof(stRec.szPassword), f[4]);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_CONFIG_NTRIP_CLIENT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                           const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StNtripConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // The client form has a user name before the password, so it takes six fields where the server
    // takes five; the limit of 7 again exposes surplus text.
    Fields f(pszParam, ' ', 7);
    if (f.Count() >= 7)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMore);
    if (f.Count() != 2 && f.Count() != 6)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);

    std::string strPort = Upper(f[0]);
    if (strPort != "NCOM20")
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Ntrip client should be NCOM20\r\n");
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), strPort.c_str());
    stRec.ucThree = 3;

    if (f.Count() == 2) {
        if (Upper(f[1]) != "DISABLE")
            return Respond(pszResponse, CMD_RESULT_GRAMMAR,
                           "The second parameter only be disable when 2 parameters!\r\n");
        stRec.ucMode = 0;
    } else {
        stRec.ucMode = 2;
        int r = PutCaster(&stRec, f[1], f[2], f[3], pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
        // Both lengths are tested before either text is stored. Each field is 128 bytes with its
        // terminator, so 127 characters is the limit.
        if (std::strlen(f[4]) >= sizeof(stRec.szUser))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "UserName string length error\r\n");
        if (std::strlen(f[5]) >= sizeof(stRec.szPassword))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Password string length error\r\n");
        cmdkit::PutText(stRec.szUser, sizeof(stRec.szUser), f[4]);
        cmdkit::PutText(stRec.szPassword, sizeof(stRec.szPassword), f[5]);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_QXWZCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    StQxwzConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // Unlike the other handlers here, this one sets the length before any check, so a caller sees
    // 256 even when the command is refused. The length alone does not show that a payload was
    // written.
    if (piOutLen != nullptr)
        *piOutLen = sizeof(stRec);
    Fields f(pszParam, ' ', 5);
    bool bFull = f.Count() == 5;
    // The short form also needs a non-empty port. Two fields with an empty port therefore match
    // neither form and end in the general "field number wrong" reply.
    bool bDisable = f.Count() == 2 && f[0][0] != '\0';
    if (!bFull && !bDisable) {
        if (f.Count() < 2)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
        if (f.Count() == 3 || f.Count() == 4)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMore);
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "field number wrong!\r\n");
    }
    // An over-long field is answered with itself.
    if (std::strlen(f[0]) >= sizeof(stRec.szPort))
        return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", f[0]);
    std::string strPort = Upper(f[0]);
    if (std::strlen(f[1]) >= sizeof(stRec.szAppKey))
        return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", f[1]);
    // This runs for the two-field form too, where there is no third field, so it relies on Fields
    // giving a readable text for an index past its count.
    if (std::strlen(f[2]) >= sizeof(stRec.szAppSecret))
        return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", f[2]);
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), strPort.c_str());
    if (bFull) {
        if (std::strlen(f[3]) >= sizeof(stRec.szDeviceId))
            return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", f[3]);
        if (std::strlen(f[4]) >= sizeof(stRec.szDeviceType))
            return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", f[4]);
        cmdkit::PutText(stRec.szAppKey, sizeof(stRec.szAppKey), f[1]);
        cmdkit::PutText(stRec.szAppSecret, sizeof(stRec.szAppSecret), f[2]);
        cmdkit::PutText(stRec.szDeviceId, sizeof(stRec.szDeviceId), f[3]);
        cmdkit::PutText(stRec.szDeviceType, sizeof(stRec.szDeviceType), f[4]);
    } else {
        // The word here is DISABLED, whereas the CONFIG NTRIP handlers and CP_CONFIG_NET take
        // DISABLE. It is compared in upper case and stored in the key field, which is how the
        // record marks the disabling form.
        if (Upper(f[1]) != "DISABLED")
            return Refuse(pszResponse, CMD_RESULT_PARAMETER);
        cmdkit::PutText(stRec.szAppKey, sizeof(stRec.szAppKey), "DISABLED");
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// Address, gateway, mask and optional DNS of a static Ethernet setting.
int FillStaticEth(const Fields& f, StEthConfig_t* rec, char* response)
{
    struct Part {
        const char* text;
        const char* empty;
        const char* invalid;
        char*       field;
    };
    // The rows follow the order of the command text: address, gateway, mask. The record keeps its
    // DNS field between address and gateway, so each row carries its own destination instead of
    // relying on position.
    const Part aParts[] = {
        {f[0], "IP address can't be NULL!", "IP isn't a valid IP address!", rec->szAddress},
        {f[1], "Gateway IP address can't be NULL!", "Gateway IP isn't a valid IP address!", rec->szGateway},
        {f[2], "Net mask can't be NULL!", "Net mask isn't a valid IP address!", rec->szNetMask},
    };
    for (const Part& part : aParts) {
        if (part.text[0] == '\0')
            return Respond(response, CMD_RESULT_GRAMMAR, "%s", part.empty);
        if (!cmdkit::IsIPv4(part.text))
            return Respond(response, CMD_RESULT_GRAMMAR, "%s", part.invalid);
        // The destination is a plain pointer here, so sizeof cannot give its width; 32 has to
        // match the text fields of StEthConfig_t. Earlier parts may already be stored when a later
        // one is refused, so the caller must drop the record on failure.
        cmdkit::PutText(part.field, 32, part.text);
    }
    const char* pszDns = f[3];
    if (pszDns[0] != '\0') {
        if (!cmdkit::IsIPv4(pszDns))
            return Respond(response, CMD_RESULT_GRAMMAR, "DNS isn't a valid IP address!");
        cmdkit::PutText(rec->szDns, sizeof(rec->szDns), pszDns);
    } else {
        cmdkit::PutText(rec->szDns, sizeof(rec->szDns), "0.0.0.0");
    }
    return CMD_RESULT_OK;
}

}  // namespace

int CP_CONFIG_NET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StEthConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    const char* pszText = pszParam;
    while (*pszText == ' ')
        ++pszText;
    size_t nWord = std::strcspn(pszText, " ,");
    std::string strWord = Upper(std::string(pszText, nWord).c_str());
    const char* pszRest = pszText + nWord;

    if (*pszRest == '\0') {
        if (strWord == "DHCP")
            stRec.ulMode = 0;
        else if (strWord == "DISABLE")
            stRec.ulMode = 3;
        else
            return Respond(pszResponse, CMD_RESULT_GRAMMAR,
                           "when static IP configuration, gateway and netmask string can't be NULL!");
    } else if (strWord == "DHCP") {
        if (!cmdkit::IsEmpty(pszRest))
            return Respond(pszResponse, CMD_RESULT_RELATIVE, "when netconfig type is DHCP,string must be NULL!");
        stRec.ulMode = 0;
    } else {
        if (std::strlen(pszText) > 64)
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "IP config string is too long!");
        // Splits from the start of the text again, so the first word becomes the address. Three or
        // four fields are valid, and the limit of 5 makes a surplus field visible.
        Fields f(pszText, ' ', 5);
        if (f.Count() == 5)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too more field\r\n");
        if (f.Count() < 3)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less field\r\n");
        int r = FillStaticEth(f, &stRec, pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
        stRec.ulMode = 2;
        // The static form has no place for these two names, so fixed ones are stored. The DHCP and
        // disabled records leave them empty, along with the addresses.
        cmdkit::PutText(stRec.szHostName, sizeof(stRec.szHostName), "QT710");
        cmdkit::PutText(stRec.szDevice, sizeof(stRec.szDevice), "eth0");
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_DATASERVERCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                        const char*)
{
    StDataServerConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    Fields f(pszParam, ' ', 5);
    if (f.Count() != 5)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "this isn't a valid IP address!");
    if (f[0][0] == '\0')
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);

    std::string strProtocol = Upper(f[0]);
    if (strProtocol.size() >= sizeof(stRec.szProtocol))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Protocol string length error!");
    // The list pairs names with numbers; the number is not needed, hence the null output. FTP is
    // the one protocol accepted, in any case.
    if (!cmdkit::Keyword(strProtocol.c_str(), "|FTP|0|", nullptr))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Not support this upload protocol!");

    size_t nAddress = std::strlen(f[1]);
    // The comparison is > and not >=, because a text may fill its field completely: a login of 32
    // characters fits, one of 33 is refused. An empty text gets the same reply as one that is too
    // long.
    if (nAddress == 0 || nAddress > sizeof(stRec.szAddress))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "IP address is too long!");
    if (!cmdkit::IsIPv4(f[1]))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "this isn't a valid IP address!");

    size_t nLogin = std::strlen(f[2]);
    if (nLogin == 0 || nLogin > sizeof(stRec.szLogin))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Log name is too long!");
    size_t nPassword = std::strlen(f[3]);
    if (nPassword == 0 || nPassword > sizeof(stRec.szPassword))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Log passwd is too long!");
    size_t nDirectory = std::strlen(f[4]);
    if (nDirectory == 0 || nDirectory > sizeof(stRec.szDirectory))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Upload directory is too long!");

    // The recording device reads these fields by their width: a text that
    // fills its field goes without terminator.
    cmdkit::PutText(stRec.szProtocol, sizeof(stRec.szProtocol), strProtocol.c_str(), false);
    cmdkit::PutText(stRec.szAddress, sizeof(stRec.szAddress), f[1], false);
    cmdkit::PutText(stRec.szLogin, sizeof(stRec.szLogin), f[2], false);
    cmdkit::PutText(stRec.szPassword, sizeof(stRec.szPassword), f[3], false);
    cmdkit::PutText(stRec.szDirectory, sizeof(stRec.szDirectory), f[4], false);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// The fields of a PASSWD line that has its form: user, old, new and
// confirmation (without their quotes). CMD_RESULT_OK, or the refusal with
// its text in pszResponse; nothing acts.
int PasswdFields(const char* pszText, char* pszResponse, std::string* pstrUser, std::string* pstrOld,
                 std::string* pstrNew)
{
    // The confirmation is the last field and takes the rest of the line. Surplus text after it
    // either breaks the closing quote test or makes the confirmation differ from the new password,
    // so it is refused without a separate count.
    std::vector<std::string> f = SplitQuoted(pszText, 4);
    if (f.size() < 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    if (f[0].empty())
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    for (size_t i = 1; i < 4; ++i)
        if (!Quoted(f[i]))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Passwd field need start and end with \"!\r\n");
    // Quoted has ensured at least two characters, so removing the first and last is valid; a bare
    // pair of quotes gives an empty text. The old password may be empty or hold any characters, as
    // judging it is left to vl_ChangePasswd.
    std::string strOld = f[1].substr(1, f[1].size() - 2);
    std::string strNew = f[2].substr(1, f[2].size() - 2);
    std::string strConfirm = f[3].substr(1, f[3].size() - 2);

    // Comparing comes before the length test, so two different short passwords are answered as
    // inconsistent and not as too short.
    if (strNew.empty() || strNew != strConfirm)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Passwd Can't be NULL or newPasswd isn't consistent!\r\n");
    if (strNew.size() < 6 || strNew.size() > 16)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE,
                       "Passwd len must be from 6 to 16.Plus:including 6 and 16!\r\n");
    // Letters and digits only: punctuation, spaces, control and non-ASCII
    // bytes are all refused.
    for (char c : strNew) {
        // Explicit ranges keep the result independent of the locale and also work where char is
        // signed and a non-ASCII byte is negative, a value isalnum must not be given.
        bool bAlnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!bAlnum)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Passwd must be composed by number or letter!\r\n");
    }
    *pstrUser = f[0];
    *pstrOld = strOld;
    *pstrNew = strNew;
    return CMD_RESULT_OK;
}

// The passwords are taken from the line as typed: the parser's word
// splitting turns commas inside quotes into spaces and folds runs of spaces.
const char* PasswdText(const char* pszParam, const char* pszLine)
{
    // The typed line wins whenever there is one, and its command word is cut off. The parameter
    // text has no command word, so it is used whole.
    return pszLine != nullptr ? AfterFirstWord(pszLine) : (pszParam != nullptr ? pszParam : "");
}

} // namespace

int CP_PASSWD_CheckForm(const char* pszLine, char* pszResponse)
{
    std::string strUser, strOld, strNew;
    // A null line is replaced by an empty one, which yields a single empty field and so the "too
    // less" refusal.
    return PasswdFields(PasswdText(nullptr, pszLine != nullptr ? pszLine : ""), pszResponse, &strUser, &strOld,
                        &strNew);
}

int CP_PASSWD(const char* pszParam, char* pszResponse, void*, int*, int, const char* pszLine)
{
    std::string strUser, strOld, strNew;
    const int iForm = PasswdFields(PasswdText(pszParam, pszLine), pszResponse, &strUser, &strOld, &strNew);
    if (iForm != CMD_RESULT_OK) return iForm;

    // Reached only when the form is valid. The platform decides about the account and the old
    // password, and its codes -1 to -5 each get their own text; any other non-zero code is refused
    // through Refuse.
    int iResult = vl_ChangePasswd(strUser.c_str(), strOld.c_str(), strNew.c_str());
    switch (iResult) {
    case 0: return CMD_RESULT_OK;
    case -1: return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Parameter is illegal!\r\n");
    case -2: return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Current account isn't exist!\r\n");
    case -3: return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Current account is expire!\r\n");
    case -4: return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Current account can't reach modification time!\r\n");
    case -5:
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Old Passwd not Matched or newPasswd isn't consistent!\r\n");
    default: return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    }
}

int CP_NTRIPCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StNtripConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    Fields f(pszParam, ' ', 8);
    std::string strPort = Upper(f[0]);
    long long llNumber = 0;
    // The tests run left to right, so the digits at offset 4 are looked at only after the
    // four-letter prefix matched. A shorter name such as NC simply compares unequal. A failed test
    // gives 0, which the next check refuses.
    int iPort = strPort.compare(0, 4, "NCOM") == 0 && cmdkit::IsDigits(strPort.c_str() + 4) &&
                        cmdkit::WholeIn(strPort.c_str() + 4, 1, 36, &llNumber)
                    ? static_cast<int>(llNumber)
                    : 0;
    // Six characters allow NCOM plus two digits. NCOM36 passes and NCOM37 fails on its number,
    // while NCOM007 is refused for its length whatever its number.
    if (iPort < 1 || iPort > 36 || strPort.size() > 6)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "ntrip device ncom error\r\n");
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), strPort.c_str());
    stRec.ucThree = 3;

    int iType = -1;
    if (!cmdkit::Keyword(Upper(f[1]).c_str(), "|DISABLED|0|SERVER|1|CLIENT|2|", &iType))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Unsupported ntrip type\r\n");
    // Disabled takes port and type. A server adds V1, host:port, mount point and password, which
    // makes 6; a client also has a user name, which makes 7. The type has to be known first, as
    // the right count depends on it.
    int nWanted = iType == 0 ? 2 : (iType == 1 ? 6 : 7);
    if (f.Count() < nWanted)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    if (f.Count() > nWanted)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMore);
    stRec.ucMode = static_cast<uint8_t>(iType);
    if (iType != 0) {
        if (Upper(f[2]) != "V1")
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Unsupported ntrip protocol\r\n");
        std::string strCaster = f[3];
        // Splits at the last colon, so caster.example:2101 gives the host caster.example and the
        // port 2101. A colon in first place would leave no host and is refused.
        size_t nColon = strCaster.rfind(':');
        if (nColon == std::string::npos || nColon == 0)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "ip is invalid\r\n");
        std::string strHost = strCaster.substr(0, nColon);
        std::string strCasterPort = strCaster.substr(nColon + 1);
        // PutCaster repeats this host test. Doing it here first gives a bad host this command's
        // own "ip is invalid" reply, so the caster texts of PutCaster can appear only for the port
        // and the mount point.
        if (strHost.size() >= sizeof(stRec.szCaster) ||
            (!cmdkit::HasLetter(strHost.c_str()) && !cmdkit::IsIPv4(strHost.c_str())))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "ip is invalid\r\n");
        int r = PutCaster(&stRec, strHost.c_str(), strCasterPort.c_str(), f[4], pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
        // The field after the mount point is the password for a server but the user name for a
        // client, so the password moves from index 5 to 6. A server record gets an empty user.
        const char* pszUser = iType == 2 ? f[5] : "";
        const char* pszPassword = iType == 2 ? f[6] : f[5];
        if (std::strlen(pszUser) >= sizeof(stRec.szUser))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "UserName string length error\r\n");
        if (std::strlen(pszPassword) >= sizeof(stRec.szPassword))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Password string length error\r\n");
        cmdkit::PutText(stRec.szUser, sizeof(stRec.szUser), pszUser);
        cmdkit::PutText(stRec.szPassword, sizeof(stRec.szPassword), pszPassword);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_NETCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StEthConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    Fields f(pszParam, ' ', 3);
    int iType = -1;
    // The numbers in the list are the values stored in ulMode, so changing one changes the record.
    // An unknown type is answered with the word as it was typed.
    if (!cmdkit::Keyword(Upper(f[0]).c_str(), "|DHCP|0|BOOTP|1|STATIC|2|DISABLE|3|", &iType))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[0]);
    stRec.ulMode = static_cast<uint32_t>(iType);
    if (iType != 2) {
        if (f.Count() > 1)
            return Respond(pszResponse, CMD_RESULT_RELATIVE, "when netconfig type is %s,string must be NULL!",
                           Upper(f[0]).c_str());
    } else {
        if (f.Count() != 2)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f.Count() < 2 ? kTooLess : kTooMore);
        if (std::strlen(f[1]) > 128)
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "IP config string is too long!");
        // The second field is itself a list of six parts separated by colons; asking for 7 makes a
        // surplus part show up in the count.
        Fields parts(f[1], ':', 7);
        if (parts.Count() != 6)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", parts.Count() < 6 ? kTooLess : kTooMore);
        // The order matches the text client:server:gateway:mask, with the server address going to
        // the DNS field. It differs from the order CP_CONFIG_NET reads, address, gateway, mask and
        // DNS, so the two texts cannot be interchanged.
        char* const apszOut[] = {stRec.szAddress, stRec.szDns, stRec.szGateway, stRec.szNetMask};
        for (int i = 0; i < 4; ++i) {
            if (!cmdkit::IsIPv4(parts[i]))
                return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s isn't a valid IP address!", parts[i]);
            cmdkit::PutText(apszOut[i], 32, parts[i]);
        }
        // Host and device names have no set form; they need 1 to 31 characters to fit their
        // 32-byte fields. Both are checked before either is stored, and a refused one is echoed in
        // the reply.
        for (int i = 4; i < 6; ++i)
            if (parts[i][0] == '\0' || std::strlen(parts[i]) >= 32)
                return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", parts[i]);
        cmdkit::PutText(stRec.szHostName, sizeof(stRec.szHostName), parts[4]);
        cmdkit::PutText(stRec.szDevice, sizeof(stRec.szDevice), parts[5]);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}
