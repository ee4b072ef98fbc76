// Command handlers: system and diagnostic commands.
//
// They only encode: the port process, the baseband controller and the main
// program act on the records. Nothing here runs a shell or touches the
// machine.
#include "common/cmd/cp_system.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/parser/CmdFields.h"
#include "common/util/zol_util.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;
using cmdkit::Upper;

namespace {

// Ends with its own CR LF. It is passed as an argument to "%s", not as the format.
constexpr const char* kTooLess = "Too less field!\r\n";

// For commands that stand alone: any text after the command word is a grammar error, and that text
// is echoed as the reply.
int NoParameters(const char* param, char* response)
{
    // The typed text goes through "%s", so a percent sign in it is printed and not taken as a
    // format.
    if (!cmdkit::IsEmpty(param))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s", param);
    return CMD_RESULT_OK;
}

// An integer written in decimal digits within [low, high].
bool DigitsWithin(const char* text, long low, long high, long* value)
{
    // WholeIn delivers a long long. The cast back to long loses nothing, because low and high are
    // themselves long.
    long long v = 0;
    // Both tests must pass, and on failure *value keeps its old content, so callers must look at
    // the result first.
    if (!cmdkit::IsDigits(text) || !cmdkit::WholeIn(text, low, high, &v))
        return false;
    *value = static_cast<long>(v);
    return true;
}

}  // namespace

int CP_SAVECONFIG(const char* pszParam, char* pszResponse, void*, int*, int, const char*)
{
    // Success is only a return code here. Neither the output buffer nor its length is touched, so
    // the length keeps what the caller had put there.
    return NoParameters(pszParam, pszResponse);
}

int CP_PDTINFO(const char* pszParam, char* pszResponse, void*, int*, int, const char*)
{
    return NoParameters(pszParam, pszResponse);
}

int CP_RESET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // Long and short spellings share one bit, such as GPSALMANAC and GPSALM, while EPHEM, ALMANAC
    // and IONUTC stand for whole groups. Entries must be upper case, since the typed text is
    // upper-cased before the comparison.
    static const struct {
        const char* word;
        uint32_t    bits;
    } s_astWords[] = {
        {"GPSEPHEM", RESET_GPSEPHEM},     {"BDSEPHEM", RESET_BDSEPHEM},     {"GALEPHEM", RESET_GALEPHEM},
        {"GLOEPHEM", RESET_GLOEPHEM},     {"EPHEM", RESET_EPHEM},           {"ALMANAC", RESET_ALMANAC},
        {"GPSALMANAC", RESET_GPSALMANAC}, {"GPSALM", RESET_GPSALMANAC},     {"BDSALMANAC", RESET_BDSALMANAC},
        {"BDSALM", RESET_BDSALMANAC},     {"GALALMANAC", RESET_GALALMANAC}, {"GALALM", RESET_GALALMANAC},
        {"GLOALMANAC", RESET_GLOALMANAC}, {"GLOALM", RESET_GLOALMANAC},     {"IONUTC", RESET_IONUTC},
        {"GPSION", RESET_GPSION},         {"BDSION", RESET_BDSION},         {"GALION", RESET_GALION},
        {"GLOION", RESET_GLOION},         {"GPSUTC", RESET_GPSUTC},         {"BDSUTC", RESET_BDSUTC},
        {"GALUTC", RESET_GALUTC},         {"POSITION", RESET_POSITION},
    };
    // Zeroing matters twice: ulZero is not set again, and the mask is built by OR from 0.
    StResetCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // RESET without parameters skips the parsing and still sends a record, with mask 0.
    if (!cmdkit::IsEmpty(pszParam)) {
        std::string strText = Upper(pszParam);
        // Whole words are compared, however long: a word is never cut to
        // make it match.
        Fields f(strText.c_str(), ' ', 36);
        // A number in another form than decimal ("NAN", "1E308") is no
        // number here, and no reset word either.
        bool bSingleNumber = f.Count() == 1 && cmdkit::NumberIn(f[0], -HUGE_VAL, HUGE_VAL);
        // A single number skips the loop, so "RESET 5" sends mask 0 just like a bare RESET. A
        // number beside other words gets no such exemption and is refused as an unknown word.
        for (int i = 0; i < f.Count() && !bSingleNumber; ++i) {
            bool bFound = false;
            for (const auto& w : s_astWords) {
                if (std::strcmp(f[i], w.word) == 0) {
                    // OR makes order and repetition harmless: GPSEPHEM GLOEPHEM gives 0x1 | 0x8 =
                    // 0x9, and EPHEM GPSEPHEM stays 0xF.
                    stRec.ulClearMask |= w.bits;
                    bFound = true;
                }
            }
            // One unknown word refuses the whole command. The reply names it in upper case, and no
            // record is written even if earlier words matched.
            if (!bFound)
                return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[i]);
        }
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_BBCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // Must come before strText[0] is examined and its address taken below.
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Please input BB command");
    std::string strText = Upper(pszParam);
    if (strText[0] != '$')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "BB cmd should start with '$'");
    // One character replaces another in place, so the length tested next is still that of the
    // typed text.
    cmmReplace(&strText[0], ' ', ',');
    // Checked before the escape handling, so a typed "\r\n" counts as four characters toward the
    // 128. With the real CR LF, the payload reaches at most 130 bytes.
    if (strText.size() > static_cast<size_t>(BBCMD_MAX_TEXT))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE);
    // A typed "\r\n" (upper-cased above to "\R\N") is written back in lower
    // case; at the very end it is dropped, the real CR LF follows.
    if (strText.size() >= 5) {
        // Search and replacement are both four characters long, so i + 4 steps just past the
        // rewritten text.
        for (size_t i = strText.find("\\R\\N"); i != std::string::npos; i = strText.find("\\R\\N", i + 4))
            strText.replace(i, 4, "\\r\\n");
        // Only one trailing escape is dropped. The text starts with '$' and has at least five
        // characters here, so something remains: "$\r\n" typed as an escape leaves "$".
        if (strText.size() >= 4 && strText.compare(strText.size() - 4, 4, "\\r\\n") == 0)
            strText.resize(strText.size() - 4);
    }
    strText += "\r\n";
    // The length is that of the text with CR LF and no terminating zero: "$A" is sent as 4 bytes.
    cmdkit::PutPayload(pvOut, piOutLen, strText.data(), static_cast<int>(strText.size()));
    return CMD_RESULT_OK;
}

int CP_VLSHELL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Refuse(pszResponse, CMD_RESULT_MISSING_FIELD);
    size_t n = std::strlen(pszParam);
    // Exactly 1024 characters are accepted, which leaves no room for a terminating zero. A reader
    // must stop at the payload length.
    if (n > static_cast<size_t>(VLSHELL_PAYLOAD_SIZE))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE);
    char acText[VLSHELL_PAYLOAD_SIZE];
    cmdkit::PutText(acText, sizeof(acText), pszParam, false);
    // The full 1024-byte block is sent however short the text is.
    cmdkit::PutPayload(pvOut, piOutLen, acText, sizeof(acText));
    return CMD_RESULT_OK;
}

int CP_SEND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Fields f(pszParam, ' ', 2);
    if (cmdkit::IsEmpty(pszParam) || f.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less field\r\n");
    StSendCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // At 32 characters there would be no room for the terminating zero, so 31 is the longest port
    // name.
    if (std::strlen(f[0]) >= sizeof(stRec.szPort))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Field 'Port' is overflow!Max length is 31 bytes\r\n");
    std::string strMessage = f[1];
    // The quotes count toward the 127, leaving at most 125 characters between them.
    if (strMessage.size() > 127)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Field 'Message' is overflow!Max length is 127 bytes\r\n");
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone quote would otherwise serve as both opening and closing mark.
    if (strMessage.size() < 2 || strMessage.front() != '"' || strMessage.back() != '"')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR,
                       "Field 'Message' do not enclosed by double quotation marks \r\n");
    // Commas separate the fields of a '$' sentence and must survive. In other messages they become
    // spaces: "LOG,COM1" is sent as "LOG COM1", quotes included.
    if (strMessage.find('$') == std::string::npos)
        cmmReplace(&strMessage[0], ',', ' ');
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), f[0]);
    cmdkit::PutText(stRec.szMessage, sizeof(stRec.szMessage), strMessage.c_str());
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_INNERCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Refuse(pszResponse, CMD_RESULT_MISSING_FIELD);
    // The line is split twice. The typed form supplies the device name for the record and the
    // error text; the upper-case form is used for comparing and for the arguments.
    Fields typed(pszParam, ' ', 5);
    std::string strUpper = Upper(pszParam);
    Fields upper(strUpper.c_str(), ' ', 5);
    if (typed.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less field");
    // One device and command pair is accepted, in any letter case. This also bounds typed[0] to
    // seven characters, so it fits szDevice.
    if (std::strcmp(upper[0], "ZOLMAIN") != 0 || std::strcmp(upper[1], "SWITCHCPUFREQ") != 0)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Type error,device '%s' does not support '%s'", typed[0],
                       upper[1]);
    StInnerCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    cmdkit::PutText(stRec.szDevice, sizeof(stRec.szDevice), typed[0]);
    stRec.ulCommand = 0;
    char* const apszArgs[] = {stRec.szArg1, stRec.szArg2, stRec.szArg3};
    // Only two fields were required above, yet three arguments are read. The loop relies on Fields
    // giving a readable string for an index past Count().
    for (int i = 0; i < 3; ++i) {
        if (std::strlen(upper[2 + i]) >= sizeof(stRec.szArg1))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", upper[2 + i]);
        cmdkit::PutText(apszArgs[i], sizeof(stRec.szArg1), upper[2 + i]);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETDEBUGLEVEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // A null parameter becomes an empty string, so the checks and the "%s" replies below have text
    // to work on.
    const char* pszLevel = pszParam != nullptr ? pszParam : "";
    // Two kinds of refusal: text that is no number is a grammar error, while a number such as 9 is
    // a parameter error.
    if (!cmdkit::IsNumber(pszLevel))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszLevel);
    // The level travels as one digit; anything but "0" to "8" would be
    // taken for another level by its first character.
    if (std::strlen(pszLevel) != 1 || pszLevel[0] < '0' || pszLevel[0] > '8')
        return Respond(pszResponse, CMD_RESULT_PARAMETER, "%s", pszLevel);
    // The payload is the character itself, without a terminating zero: level 3 travels as the byte
    // 0x33, not 0x03.
    cmdkit::PutPayload(pvOut, piOutLen, pszLevel, 1);
    return CMD_RESULT_OK;
}

int CP_BBDEBUGCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = Upper(pszParam);
    if (cmdkit::IsEmpty(strText.c_str()))
        return Refuse(pszResponse, CMD_RESULT_MISSING_FIELD);
    Fields f(strText.c_str(), ' ', 3);
    int iMode = -1;
    // The list pairs each word with its number, so NB sets iMode to 2. These numbers must agree
    // with the ones noted at ucMode.
    if (!cmdkit::Keyword(f[0], "|NA|1|NB|2|NAB|3|", &iMode))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[0]);
    // Whole decimal numbers only: NAN, INF, 1E308 or 1.5 would read as a
    // value in range and be taken.
    long long lValue1 = 0;
    long long lValue2 = 0;
    if (!cmdkit::WholeIn(f[1], 0, 15, &lValue1) || !cmdkit::WholeIn(f[2], 1, 20, &lValue2))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    // The ranges checked above make the narrowing casts lossless. The initializers follow member
    // order: NAB 15 20 becomes the bytes 3, 15, 20.
    StBbDebugConfig_t stRec = {static_cast<uint8_t>(iMode), static_cast<uint8_t>(lValue1),
                               static_cast<uint8_t>(lValue2)};
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_EVTSHOWSTACK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    // Unlike CP_VLSHELL, a text that fills the block is refused: 31 characters is the limit, which
    // keeps one byte for the terminating zero.
    if (std::strlen(pszParam) >= static_cast<size_t>(EVTSHOWSTACK_PAYLOAD_SIZE))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", pszParam);
    char acText[EVTSHOWSTACK_PAYLOAD_SIZE];
    cmdkit::PutText(acText, sizeof(acText), pszParam);
    cmdkit::PutPayload(pvOut, piOutLen, acText, sizeof(acText));
    return CMD_RESULT_OK;
}

namespace {

// Shared by the two handlers below, which differ only in their upper limit. Text that is not a
// number gets the same out-of-range result as a number above the limit.
int EventDeviceNumber(const char* param, long high, char* response, void* out, int* outLen)
{
    if (cmdkit::IsEmpty(param))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    long lValue = 0;
    if (!DigitsWithin(param, 0, high, &lValue))
        return Respond(response, CMD_RESULT_OUT_OF_RANGE, "%s", param);
    uint32_t ulValue = static_cast<uint32_t>(lValue);
    cmdkit::PutPayload(out, outLen, &ulValue, sizeof(ulValue));
    return CMD_RESULT_OK;
}

}  // namespace

int CP_EVTCPUSPEED(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // The limit is inclusive: 3 is accepted, 4 is refused.
    return EventDeviceNumber(pszParam, 3, pszResponse, pvOut, piOutLen);
}

int CP_EVTMEMORY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return EventDeviceNumber(pszParam, 1024, pszResponse, pvOut, piOutLen);
}

// Parameters are ignored rather than refused, unlike the handlers that use NoParameters, and no
// payload is written.
int CP_GJB_ZHS(const char*, char*, void*, int*, int, const char*)
{
    return CMD_RESULT_OK;
}

int CP_GJB_RIS(const char*, char*, void* pvOut, int* piOutLen, int, const char*)
{
    uint32_t ulZero = 0;
    // PutPayload is told to take CCRIS_PAYLOAD_SIZE bytes from this one word, so the constant must
    // not grow beyond 4 without a larger source.
    cmdkit::PutPayload(pvOut, piOutLen, &ulZero, CCRIS_PAYLOAD_SIZE);
    return CMD_RESULT_OK;
}
