// Command handlers: keyword and switch setting commands.
//
// Most members take one keyword: the whole upper-cased parameter text is
// looked up in the member's keyword list and its value is the payload word.
// The members differ only in what they answer to an empty text and to a
// text that is no keyword, which the table below holds.
#include "common/cmd/cp_switch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/cmd/SettingArgs.h"
#include "common/cmd/cp_position.h"
#include "common/parser/CmdFields.h"
#include "common/util/zol_util.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;
using cmdkit::Upper;

namespace {

constexpr const char* kTooLess = "Too less field!\r\n";

// What a member answers to an empty text. The three "too less" texts differ in spelling and line
// ending, so merging them would change what the user receives.
enum class EmptyAnswer {
    TooLess,        // "Too less field!\r\n", result 3
    TooLessBare,    // "Too less field", result 3
    TooLessFiled,   // "Too less filed!\r\n", result 3
    Refused,        // no response, result 3
    Missing,        // no response, result 5
    ValueZero       // accepted with the value 0
};

// What a member answers to a text outside its list. The result is CMD_RESULT_GRAMMAR in each case;
// only the response text differs.
enum class NoMatchAnswer {
    Typed,          // the text as typed
    Upper,          // the upper-cased text
    None,           // no response
    NotSupport      // "%s not support!\r\n" with the text as typed
};

// One row per command behaviour, read by KeywordMember. payloadSize may not exceed 8, because
// PutWord takes the payload from an array of two 32-bit words.
struct Member {
    const char*   list;
    EmptyAnswer   empty;
    NoMatchAnswer noMatch;
    int           payloadSize;  // 4, 8 (value and a zero word) or 0
};

const char* const kEnableList = "|ENABLE|1|DISABLE|0|";

// Hands over the first size bytes of the pair: 4 gives the value alone, 8 adds the zero word, and
// 0 leaves the value out.
int PutWord(void* out, int* outLen, uint32_t value, int size)
{
    uint32_t aulWords[2] = {value, 0};
    cmdkit::PutPayload(out, outLen, aulWords, size);
    return CMD_RESULT_OK;
}

// Turns the empty-text choice into a response and result. ValueZero is listed only to complete the
// switch: KeywordMember accepts that case before it calls here.
int EmptyResult(EmptyAnswer answer, char* response)
{
    switch (answer) {
    case EmptyAnswer::TooLess: return Respond(response, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    case EmptyAnswer::TooLessBare: return Respond(response, CMD_RESULT_GRAMMAR, "Too less field");
    case EmptyAnswer::TooLessFiled: return Respond(response, CMD_RESULT_GRAMMAR, "Too less filed!\r\n");
    case EmptyAnswer::Missing: return Refuse(response, CMD_RESULT_MISSING_FIELD);
    case EmptyAnswer::Refused:
    case EmptyAnswer::ValueZero: break;
    }
    return Refuse(response, CMD_RESULT_GRAMMAR);
}

// For heading the typed text foo comes back as foo; for datum it comes back as FOO. Typed text is
// passed as an argument to "%s" and not as the format, so a percent sign in it is not interpreted.
int NoMatchResult(NoMatchAnswer answer, const char* typed, const std::string& upper, char* response)
{
    switch (answer) {
    case NoMatchAnswer::Typed: return Respond(response, CMD_RESULT_GRAMMAR, "%s", typed);
    case NoMatchAnswer::Upper: return Respond(response, CMD_RESULT_GRAMMAR, "%s", upper.c_str());
    case NoMatchAnswer::NotSupport: return Respond(response, CMD_RESULT_GRAMMAR, "%s not support!\r\n", typed);
    case NoMatchAnswer::None: break;
    }
    return Refuse(response, CMD_RESULT_GRAMMAR);
}

// The common path of the keyword commands: an empty text is settled first, then the lookup, then
// the payload. A null parameter is treated as an empty text. For heading mode, tractor becomes
// TRACTOR, gives 2 and is sent as one 4-byte word.
int KeywordMember(const Member& m, const char* param, char* response, void* out, int* outLen)
{
    const char* pszTyped = param != nullptr ? param : "";
    std::string strText = Upper(pszTyped);
    if (cmdkit::IsEmpty(pszTyped)) {
        // The zero is written without a lookup, so a list used with ValueZero should give 0 a
        // meaning that suits as the default.
        if (m.empty == EmptyAnswer::ValueZero)
            return PutWord(out, outLen, 0, m.payloadSize);
        return EmptyResult(m.empty, response);
    }
    int iValue = -1;
    if (!cmdkit::Keyword(strText.c_str(), m.list, &iValue))
        return NoMatchResult(m.noMatch, pszTyped, strText, response);
    return PutWord(out, outLen, static_cast<uint32_t>(iValue), m.payloadSize);
}

const Member kHeadingMode = {"|STATIC|0|LOWDYNAMIC|1|TRACTOR|2|FIXLENGTH|3|VARIABLELENGTH|4|", EmptyAnswer::TooLess,
                             NoMatchAnswer::Typed, 4};
// Shared by CP_HEADING, CP_MOVINGBASESTATION, CP_DBGRECORD and CP_PSRSMOOTH; a change here alters
// all four commands.
const Member kEnable = {kEnableList, EmptyAnswer::TooLess, NoMatchAnswer::Typed, 4};
const Member kRefAutoSetup = {"|OFF|0|ON|1|", EmptyAnswer::TooLess, NoMatchAnswer::Typed, 4};
// Differs from kRefAutoSetup only in the answer to an empty text, which here has no exclamation
// mark or line end.
const Member kBbDebug = {"|OFF|0|ON|1|", EmptyAnswer::TooLessBare, NoMatchAnswer::Typed, 4};
const Member kAntennaPower = {"|POWEROFF|0|POWERON|1|", EmptyAnswer::TooLess, NoMatchAnswer::None, 4};
// Accepts the same words and values as kEnable, but an empty text gets no response and an unknown
// one comes back upper-cased, so the two rows are not interchangeable.
const Member kClockSwitch = {"|DISABLE|0|ENABLE|1|", EmptyAnswer::Refused, NoMatchAnswer::Upper, 4};
const Member kRtkCommand = {"|USER_DEFAULTS|0|RESET|1|DISABLE|2|FLOAT|3|", EmptyAnswer::Missing,
                            NoMatchAnswer::Upper, 4};
const Member kRtkDynamics = {"|AUTO|0|STATIC|1|DYNAMIC|2|", EmptyAnswer::TooLess, NoMatchAnswer::Typed, 4};
// An empty text gives CMD_RESULT_MISSING_FIELD here, where most rows give CMD_RESULT_GRAMMAR.
const Member kDatum = {"|BJ54|0|CGCS2000|1|WGS84|2|", EmptyAnswer::Missing, NoMatchAnswer::Upper, 4};
// The list has no closing bar; the lookup takes the value up to the end.
const Member kNmeaTalker = {"|GP|0|AUTO|1|GB|2", EmptyAnswer::ValueZero, NoMatchAnswer::Upper, 4};
// The values skip 1 and agree with the system numbers listed for ASSIGNALL in cp_satellite.h: 0
// GPS, 2 BDS, 3 Galileo, 4 GLONASS, 5 SBAS.
const Member kTimeRef = {"|GPS|0|BD2|2|GALILEO|3|GLONASS|4|SBAS|5|", EmptyAnswer::TooLessFiled,
                         NoMatchAnswer::NotSupport, 4};
// An empty text is accepted as 0, the value of STANDARD. The two string pieces join into one list:
// the first ends with a bar and the second starts without one, so exactly one bar stands between
// 11 and SBASALMANAC.
const Member kFReset = {"|STANDARD|0|COMMAND|1|GPSALMANAC|2|GPSEPHEM|3|GLOEPHEM|4|MODEL|5|CLKCALIBRATION|11|"
                        "SBASALMANAC|20|LASTPOSITION|21|GLOALMANAC|31|LBANDTCXOOFFSET|38|RESETMODE|999|",
                        EmptyAnswer::ValueZero, NoMatchAnswer::Typed, FRESET_PAYLOAD_SIZE};
// With payload size 0 the list only decides whether the word is accepted; its value 1 to 4 is not
// handed over.
const Member kDynamics = {"|AIR|1|LAND|2|FOOT|3|AUTO|4|", EmptyAnswer::Refused, NoMatchAnswer::Typed, 0};

}  // namespace

int CP_HEADINGMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kHeadingMode, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_HEADING(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kEnable, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_MOVINGBASESTATION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kEnable, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_DBGRECORD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kEnable, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_PSRSMOOTH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kEnable, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_REFAUTOSETUP(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kRefAutoSetup, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_BBDEBUG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kBbDebug, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_ANTENNAPOWER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kAntennaPower, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_CLOCKSWITCH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kClockSwitch, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_RTKCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kRtkCommand, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_RTKDYNAMICS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kRtkDynamics, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_DATUM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kDatum, pszParam, pszResponse, pvOut, piOutLen);
}

// An empty text is accepted here and sends 0, the same payload as GP.
int CP_NMEATALKER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kNmeaTalker, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_TIMEREF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kTimeRef, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_FRESET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kFReset, pszParam, pszResponse, pvOut, piOutLen);
}

int CP_DYNAMICS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordMember(kDynamics, pszParam, pszResponse, pvOut, piOutLen);
}

namespace {

// A switch given as the first of 1 or 4 fields (the other three are not
// read).
int SwitchOfOneOrFour(const char* param, char* response, uint32_t* value)
{
    if (cmdkit::IsEmpty(param))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    std::string strText = Upper(param);
    Fields f(strText.c_str(), ' ', 4);
    // Two or three fields are refused: ENABLE alone and ENABLE 1 2 3 both give 1, while ENABLE 1
    // gets "Not right field".
    if (f.Count() != 1 && f.Count() != 4)
        return Respond(response, CMD_RESULT_GRAMMAR, "Not right field");
    int iValue = -1;
    // The response repeats the whole typed text, not just the first field. The caller's value is
    // written only on success.
    if (!cmdkit::Keyword(f[0], kEnableList, &iValue))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s", param);
    *value = static_cast<uint32_t>(iValue);
    return CMD_RESULT_OK;
}

}  // namespace

// Sends the switch inside a complete StFixPosition_t: ulKind holds 1 for ENABLE or 0 for DISABLE,
// and all other fields are 0. The payload therefore has the size of that record, unlike the single
// word of CP_HRTKMODE.
int CP_TDIF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    uint32_t ulSwitch = 0;
    int r = SwitchOfOneOrFour(pszParam, pszResponse, &ulSwitch);
    if (r != CMD_RESULT_OK)
        return r;
    StFixPosition_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    stRec.ulKind = ulSwitch;
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_HRTKMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    uint32_t ulSwitch = 0;
    int r = SwitchOfOneOrFour(pszParam, pszResponse, &ulSwitch);
    if (r != CMD_RESULT_OK)
        return r;
    return PutWord(pvOut, piOutLen, ulSwitch, 4);
}

int CP_SPEEDMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    std::string strText = Upper(pszParam);
    // Room for two fields lets a second word be noticed, and it is answered with "Not right field"
    // instead of the typed text.
    Fields f(strText.c_str(), ' ', 2);
    if (f.Count() != 1)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Not right field");
    int iValue = -1;
    if (!cmdkit::Keyword(f[0], "|HIGH|0|LOW|1|STATIC|2|", &iValue))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszParam);
    return PutWord(pvOut, piOutLen, static_cast<uint32_t>(iValue), 4);
}

// Writes one word straight into the caller's buffer at a fixed offset and does not use PutPayload.
// The other bytes of the buffer and the output length stay as the caller set them, so the buffer
// must reach at least 4 bytes past RTKQUALITY_WORD_OFFSET.
int CP_RTKQUALITYLEVEL(const char* pszParam, char* pszResponse, void* pvOut, int*, int, const char*)
{
    // The buffer is written directly below, so a null pointer has to be turned away first.
    if (pvOut == nullptr)
        return Refuse(pszResponse, CMD_RESULT_PARAMETER);
    // An empty text gives CMD_RESULT_RELATIVE and an unknown word CMD_RESULT_NO_MATCH, not the
    // grammar result used by the keyword members.
    if (cmdkit::IsEmpty(pszParam))
        return Refuse(pszResponse, CMD_RESULT_RELATIVE);
    std::string strText = Upper(pszParam);
    int iValue = -1;
    if (!cmdkit::Keyword(strText.c_str(), "|NORMAL|1|EXTRA_SAFE|4|", &iValue))
        return Respond(pszResponse, CMD_RESULT_NO_MATCH, "%s", strText.c_str());
    uint32_t ulValue = static_cast<uint32_t>(iValue);
    // Copying the bytes works whatever the alignment of the buffer plus offset, which a store
    // through a uint32_t pointer would not guarantee.
    std::memcpy(static_cast<char*>(pvOut) + RTKQUALITY_WORD_OFFSET, &ulValue, sizeof(ulValue));
    return CMD_RESULT_OK;
}

// Accepts an optional port followed by an optional TRUE or FALSE. i counts the fields used so far,
// and a field left over at the end is refused. COM1 TRUE uses both fields and sends the port with
// flag 1; TRUE COM1 uses only the first and is refused with COM1. An empty text sends a record of
// zeros.
int CP_UNLOGALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    StUnlogAllCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 4);
    int n = cmdkit::IsEmpty(strText.c_str()) ? 0 : f.Count();
    int i = 0;
    // -1 marks that no flag was given. This relies on a failed Keyword lookup leaving the variable
    // alone, as happens with COM1 typed on its own.
    int iFlag = -1;
    // A first field that is no flag word is taken as the port, so the port name itself is checked
    // only for its length.
    if (n > 0 && !cmdkit::Keyword(f[0], "|TRUE|1|FALSE|0|", &iFlag)) {
        // A name as long as szPort would leave no room for the closing zero byte.
        if (std::strlen(f[0]) >= sizeof(stRec.szPort))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[0]);
        cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), f[0]);
        i = 1;
        if (n > 1 && !cmdkit::Keyword(f[1], "|TRUE|1|FALSE|0|", &iFlag))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[1]);
    }
    // Without a flag ulFlag stays 0, so COM1 and COM1 FALSE send the same record.
    if (iFlag >= 0) {
        stRec.ulFlag = static_cast<uint32_t>(iFlag);
        ++i;
    }
    if (i < n)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[i]);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_IONOTROPCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 2);
    // Both fields are required, and a shortage gives CMD_RESULT_MISSING_FIELD together with a
    // text.
    if (cmdkit::IsEmpty(strText.c_str()) || f.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_MISSING_FIELD, "%s", kTooLess);
    int iIono = -1;
    if (!cmdkit::Keyword(f[0], "|NONE|1|AUTO|16|", &iIono))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[0]);
    int iTrop = -1;
    // The same words have other values than in the first field, so the two lists cannot be shared.
    // AUTO NONE gives 16 and 2, NONE AUTO gives 1 and 32.
    if (!cmdkit::Keyword(f[1], "|NONE|2|AUTO|32|", &iTrop))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[1]);
    StIonoTropConfig_t stRec = {static_cast<uint32_t>(iIono), static_cast<uint32_t>(iTrop)};
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETPVTCMD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // Name,value pairs; the parser hands them over as words joined by
    // spaces, so spaces separate as commas do.
    std::string strText = Upper(pszParam);
    // The replacement is done in place in the upper-cased copy, so pszParam is not changed. SIM 1
    // LS 0 becomes SIM,1,LS,0.
    cmmReplace(&strText[0], ' ', ',');
    Fields f(strText.c_str(), ',', 6);
    if (cmdkit::IsEmpty(strText.c_str()) || f.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StSetPvtCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // Rounds up, so a name without a value still counts as a pair: 4 fields give 2 pairs and 3
    // fields also give 2. The last value of an odd count is then empty and refused below.
    int nPairs = (f.Count() - 1) / 2 + 1;
    for (int i = 0; i < nPairs; ++i) {
        const char* pszName = f[2 * i];
        const char* pszValue = f[2 * i + 1];  // "" for the last pair of an odd count
        // Only the exact texts 0 and 1 pass, which is what makes the one-character conversion
        // below correct. The value is checked before the name is looked at.
        if (std::strcmp(pszValue, "0") != 0 && std::strcmp(pszValue, "1") != 0)
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "parameter failed!\r\n");
        int32_t lValue = pszValue[0] - '0';
        if (std::strcmp(pszName, "SIM") == 0) {
            stRec.lSim = lValue;
            // The mask records which names were given, so a typed 0 can be told from an absent
            // name. SIM 1 LS 0 ends with lSim 1, lLs 0 and mask 3. If a name is repeated, its last
            // value stays.
            stRec.ulMask |= 0x1;
        } else if (std::strcmp(pszName, "LS") == 0) {
            stRec.lLs = lValue;
            stRec.ulMask |= 0x2;
        } else if (std::strcmp(pszName, "SBAS") == 0) {
            stRec.lSbas = lValue;
            stRec.ulMask |= 0x4;
        }
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// A hexadecimal mask, "0x" allowed in front, that fits 32 bits.
bool ParseHexMask(const char* text, uint32_t* mask)
{
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'X' || p[1] == 'x'))
        p += 2;
    // A text that is empty or only the prefix has no digits and is refused, not read as 0.
    if (*p == '\0')
        return false;
    unsigned long long ullValue = 0;
    for (; *p != '\0'; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else
            return false;
        ullValue = ullValue * 16 + static_cast<unsigned long long>(d);
        // Testing after each digit keeps the 64-bit sum from overflowing, however long the text
        // is. FFFFFFFF passes, 100000000 fails at its ninth digit, and leading zeros do no harm.
        if (ullValue > 0xFFFFFFFFull)
            return false;
    }
    *mask = static_cast<uint32_t>(ullValue);
    return true;
}

// The tracking mask of ALL: the hexadecimal value of GPS_L2C_TRACKING or
// GPS_L5_TRACKING when it begins with "0x", else every satellite.
uint32_t AllMask(uint32_t freq)
{
    // 4 is the value of L2C in the keyword list of CP_GPSTRACKING; its only other value, 5 for L5,
    // takes the second name.
    const char* pszEnv = std::getenv(freq == 4 ? "GPS_L2C_TRACKING" : "GPS_L5_TRACKING");
    if (pszEnv == nullptr)
        return 0xFFFFFFFFu;
    std::string strEnv = Upper(pszEnv);
    // The text was upper-cased, so a prefix typed as 0x or 0X is recognised.
    if (strEnv.compare(0, 2, "0X") != 0)
        return 0xFFFFFFFFu;
    // With base 16 strtoul accepts the prefix itself and stops at the first character that is no
    // hexadecimal digit.
    return static_cast<uint32_t>(std::strtoul(strEnv.c_str(), nullptr, 16));
}

}  // namespace

// Reads a signal, an operation and the satellites, and builds a mask in which bit 0 is PRN 1 and
// bit 31 is PRN 32. The number of fields decides how the satellites are read: a single third field
// is ALL or a hexadecimal mask, several are decimal PRNs.
int CP_GPSTRACKING(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    std::string strText = Upper(pszParam);
    // 34 fields are the signal, the operation and up to 32 PRNs.
    Fields f(strText.c_str(), ' ', 34);
    if (cmdkit::IsEmpty(strText.c_str()) || f.Count() < 3)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StGpsTrackingCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    int iFreq = -1;
    if (!cmdkit::Keyword(f[0], "|L2C|4|L5|5|", &iFreq))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s,only support GPS L2C and GPS L5\r\n", f[0]);
    int iOperation = -1;
    if (!cmdkit::Keyword(f[1], "|SET|0|ADD|1|SUB|2|", &iOperation))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[1]);
    stRec.ulFreq = static_cast<uint32_t>(iFreq);
    stRec.ulOperation = static_cast<uint32_t>(iOperation);
    // A lone number is a mask and not a PRN: L5 SET 5 gives 0x5, satellites 1 and 3, while L5 SET
    // 5 6 gives 0x30, satellites 5 and 6.
    if (f.Count() == 3) {
        // Operation 2 is SUB: removing ALL covers all 32 satellites whatever the environment says,
        // while SET and ADD take the mask from AllMask.
        if (std::strcmp(f[2], "ALL") == 0)
            stRec.ulSatMask = iOperation == 2 ? 0xFFFFFFFFu : AllMask(stRec.ulFreq);
        else if (!ParseHexMask(f[2], &stRec.ulSatMask))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[2]);
    } else {
        for (int i = 2; i < f.Count(); ++i) {
            // Text that is no number gets its own message; a number outside 1 to 32 is told apart
            // below by CMD_RESULT_OUT_OF_RANGE.
            if (!cmdkit::IsNumber(f[i]))
                return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s,satellite prn error\r\n", f[i]);
            // A number that is not a plain PRN (a sign, a point, an exponent,
            // too many digits) lies outside 1..32; leading zeros are kept.
            long long lPrn = 0;
            if (!cmdkit::IsDigits(f[i]) || !cmdkit::WholeIn(f[i], 1, 32, &lPrn))
                return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", f[i]);
            // The unsigned 1 matters for PRN 32, whose bit 31 does not fit a signed int. A PRN
            // typed twice sets the same bit again and changes nothing.
            stRec.ulSatMask |= 1u << (lPrn - 1);
        }
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}
