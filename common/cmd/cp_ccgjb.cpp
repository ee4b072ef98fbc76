// Command handlers: cc and gjb protocol commands.
//
// The sentences arrive as "NAME,f1,f2,...*hh". The parser has already cut
// the line into words at spaces and commas and hands the handler the words
// joined by single spaces, so every handler here turns spaces back into
// commas before it cuts the fields: a sentence is read the same whichever
// separator the host used. The checksum of GJBCOM is checked by the parser
// over the line as typed; the handlers ignore a '*' and what follows.
#include "common/cmd/cp_ccgjb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/cmd/cp_log.h"
#include "common/cmd/cp_serial.h"
#include "common/parser/CmdFields.h"
#include "common/util/zol_util.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;

namespace {

constexpr const char* kTooMuch = "Too much fields!\r\n";
constexpr const char* kTooLess = "Too less field!\r\n";

// The parameter text upper-cased and cut at its first '*'.
std::string SentenceText(const char* param)
{
    // The text is upper-cased here, so the handlers below compare with capitals only and a host
    // may type "gga" or "GGA".
    std::string s = cmdkit::Upper(param);
    size_t nStar = s.find('*');
    if (nStar != std::string::npos)
        s.resize(nStar);
    return s;
}

// Fields separated by spaces or commas, where a run of commas keeps its
// empty fields ("GGA,,1" has three).
Fields SentenceFields(const char* param, int maxFields)
{
    std::string s = SentenceText(param);
    // Works on the local copy, so the caller's parameter text stays as it was. Once the spaces are
    // commas, the split needs to know only the comma.
    cmmReplace(&s[0], ' ', ',');
    return Fields(s.c_str(), ',', maxFields);
}

// Refuses by echoing the offending field, so the user sees which word was not taken. The field
// goes through "%s", so a '%' typed by the user is never read as a format.
int RespondField(char* response, int result, const char* field)
{
    return Respond(response, result, "%s\r\n", field);
}

// Plain linear search, so the order of the list does not matter. The count n must match the array;
// both interval lists below hold seven entries.
bool IsOneOf(int value, const int* list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (list[i] == value)
            return true;
    return false;
}

}  // namespace

// Reads a kind, a number and up to three name and value pairs, which makes the 8 fields asked for.
// As in the other handlers here, the payload is written only after every check has passed, so a
// refusal leaves pvOut and piOutLen untouched.
int CP_GJB_MSS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = SentenceText(pszParam);
    Fields f(strText.c_str(), ' ', 8);
    StCcMssCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    std::string strKind = f[0];
    if (strKind != "C" && strKind != "Z")
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[0]);
    // Splits the two refusals: a word such as "X" is a grammar error and is echoed, while a number
    // outside the limits gets the "out of range" answer further down.
    if (!cmdkit::IsNumber(f[1]))
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[1]);
    // A number in another form ("1E308", "NAN", "0x1") is out of range:
    // read loosely it would be some value in range (1E308 as 1).
    long long lValue = 0;
    // The limits depend on the kind: C takes 0 to 9 and Z takes 1 to 5, so "C,0" passes and "Z,0"
    // is out of range.
    bool bInRange = strKind == "C" ? cmdkit::WholeIn(f[1], 0, 9, &lValue) : cmdkit::WholeIn(f[1], 1, 5, &lValue);
    if (!bInRange)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s out of range\r\n", f[1]);
    cmdkit::PutText(stRec.szKind, sizeof(stRec.szKind), strKind.c_str());
    stRec.ucValue = static_cast<uint8_t>(lValue);

    struct Pair {
        char* name;
        char* value;
    };
    // Pointers into stRec, so the loop below fills the three differently named member pairs with
    // the same code.
    const Pair aPairs[] = {{stRec.szName1, stRec.szValue1},
                           {stRec.szName2, stRec.szValue2},
                           {stRec.szName3, stRec.szValue3}};
    for (int i = 0; i < 3; ++i) {
        // Fields 0 and 1 are the kind and the number, so pair i sits at 2 + 2i and 3 + 2i: the
        // last pair is fields 6 and 7. Pairs left out read as "".
        const char* pszName = f[2 + 2 * i];
        const char* pszValue = f[3 + 2 * i];
        // The fields hold short codes; a longer text is refused, not cut.
        if (std::strlen(pszName) >= sizeof(stRec.szName1))
            return RespondField(pszResponse, CMD_RESULT_GRAMMAR, pszName);
        // A pair without a name is skipped and its members keep the zeros from memset; the loop
        // still looks at the pairs after it.
        if (pszName[0] == '\0')
            continue;
        if (std::strlen(pszValue) >= sizeof(stRec.szValue1))
            return RespondField(pszResponse, CMD_RESULT_GRAMMAR, pszValue);
        cmdkit::PutText(aPairs[i].name, sizeof(stRec.szName1), pszName);
        cmdkit::PutText(aPairs[i].value, sizeof(stRec.szValue1), pszValue);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_CC_SIR(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = SentenceText(pszParam);
    // Three fields are wanted but four are asked for, so that a sentence with too many shows up as
    // a count of 4 instead of hiding in the last field.
    Fields f(strText.c_str(), ' ', 4);
    if (f.Count() == 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMuch);
    if (f.Count() < 3)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    // Whole numbers only: a field that is no number (NAN, "x") would read
    // as 0, and 2^63 as whatever strtol makes of it.
    long long lSys = -1, lSignal = -1, lStatus = -1;
    // The values start at -1 but are used only after WholeIn has stored a number in range. The
    // checks run in field order, so the answer names the first bad field.
    if (!cmdkit::WholeIn(f[0], 0, 5, &lSys))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "SysType should be 0 1 2 3 4 5!\r\n");
    if (!cmdkit::WholeIn(f[1], 0, 7, &lSignal))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "SignalType should be 0 1 2 3 4 5 6 7!\r\n");
    if (!cmdkit::WholeIn(f[2], 1, 3, &lStatus))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "DeviceStatus should be 1 2 3!\r\n");
    StCcSirCmd_t stRec;
    stRec.ulSysType = static_cast<uint32_t>(lSys);
    stRec.ulSignalType = static_cast<uint32_t>(lSignal);
    stRec.lDeviceStatus = static_cast<int32_t>(lStatus);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

// Takes a message name, an action from 1 to 4 and an optional interval in seconds. SentenceFields
// keeps empty fields in place, so an empty name does not shift the action into its position. The
// fourth field is asked for only to detect a sentence that is too long.
int CP_CC_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Fields f = SentenceFields(pszParam, 4);
    if (f.Count() == 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMuch);
    if (f.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StCcRmoCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // The comparison is '>' and not '>=' because the name is stored without a terminator further
    // down and may fill szMsg completely. Whoever reads the record must not count on a closing
    // zero.
    if (std::strlen(f[0]) > sizeof(stRec.szMsg))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    long long lAction = 0;
    if (!cmdkit::WholeIn(f[1], 1, 4, &lAction))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Mode should be 1 2 3 4!\r\n");
    // A missing or empty interval is accepted and leaves lInterval_ms at the 0 set by memset.
    if (f[2][0] != '\0') {
        // Allowed intervals in milliseconds. The field is typed in seconds while the refusal
        // speaks of rates: 0.02 becomes 20 ms, which is 50 Hz, and 1 becomes 1000 ms, which is 1
        // Hz.
        static const int s_aiAllowed[] = {0, 20, 50, 100, 200, 500, 1000};
        double dSeconds = 0.0;
        // A text that is no number becomes -1.0, which the strict lower bound of the next test
        // refuses. That bound check also comes before the cast to int, so only small values are
        // converted.
        double dMs = cmdkit::NumberIn(f[2], -1.0, 2.0, &dSeconds) ? dSeconds * 1000.0 : -1.0;
        if (!(dMs > -1.0 && dMs < 1001.0) || !IsOneOf(static_cast<int>(dMs), s_aiAllowed, 7))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Frequency should be 1 2 5 10 20 50!\r\n");
        stRec.lInterval_ms = static_cast<int32_t>(dMs);
    }
    cmdkit::PutText(stRec.szMsg, sizeof(stRec.szMsg), f[0], false);
    stRec.lAction = static_cast<int32_t>(lAction);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_CC_POO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // One field more than the 18 wanted, which are a signal, a letter, a number and 15 values. A
    // count of 19 therefore means too many.
    Fields f = SentenceFields(pszParam, 19);
    if (f.Count() == 19)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMuch);
    if (f.Count() != 18)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    static const struct {
        const char* name;
        uint32_t    code;
    } s_astSignals[] = {{"B1I", 1},     {"B1C", 2},  {"B2A", 3},  {"B2I", 4},  {"B3I", 5},  {"L1CA", 6},
                        {"L1C", 7},     {"L2P(Y)", 8}, {"L2C", 9}, {"L5", 10}, {"L1", 11}, {"L2", 12},
                        {"E1", 13},     {"E5A", 14}, {"E5B", 15}, {"A", 16}};
    StCcPooCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // The names must match whole, so "L1" finds code 11 and not the entries for "L1CA" or "L1C".
    // No code in the table is 0, which lets the 0 left by memset stand for "not found" in the test
    // after the loop. A new entry must not use 0.
    for (const auto& s : s_astSignals)
        if (std::strcmp(f[0], s.name) == 0)
            stRec.ulSignal = s.code;
    if (stRec.ulSignal == 0)
        return Refuse(pszResponse, CMD_RESULT_PARAMETER);
    char cLetter = f[1][0];
    if (cLetter != 'A' && cLetter != 'C' && cLetter != 'I' && cLetter != 'Q')
        return Refuse(pszResponse, CMD_RESULT_PARAMETER);
    // Whole decimal numbers only: NAN, INF, 1E308 or 1.5.5 would otherwise
    // read as some value in range and be taken.
    long long llValue = 0;
    if (!cmdkit::WholeIn(f[2], 1, 3, &llValue))
        return Refuse(pszResponse, CMD_RESULT_PARAMETER);
    stRec.cLetter = cLetter;
    stRec.lValue = static_cast<int32_t>(llValue);
    // Values 0 to 14 come from fields 3 to 17, and 17 is the last of the 18 counted above. One bad
    // value refuses the whole sentence, and the response repeats it.
    for (int i = 0; i < 15; ++i) {
        // An empty field is no number: read as 0 it would set a value
        // nobody typed.
        const char* pszField = f[3 + i];
        long long llField = 0;
        if (!cmdkit::WholeIn(pszField, INT32_MIN, INT32_MAX, &llField))
            return RespondField(pszResponse, CMD_RESULT_PARAMETER, pszField);
        stRec.alValues[i] = static_cast<int32_t>(llField);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_CC_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // The 15 fields wanted are a signal, a letter, 12 flags and an interval. Asking for 20 makes
    // any longer sentence count at least 16. The interval may be empty, but its comma must be
    // there for the count to reach 15.
    Fields f = SentenceFields(pszParam, 20);
    if (f.Count() >= 16)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMuch);
    if (f.Count() != 15)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    static const struct {
        const char* name;
        uint32_t    code;
    } s_astSignals[] = {{"B1", 1}, {"B1C", 2}, {"B2A", 3}, {"B2", 4},  {"B3", 5}, {"L1", 6},
                        {"L1C", 7}, {"L2", 8}, {"L2C", 9}, {"L5", 10}, {"A", 16}};
    StCcPrdCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    for (const auto& s : s_astSignals)
        if (std::strcmp(f[0], s.name) == 0)
            stRec.ulSignal = s.code;
    char cLetter = f[1][0];
    if (cLetter != 'Z' && cLetter != 'P' && cLetter != 'C')
        return Refuse(pszResponse, CMD_RESULT_PARAMETER);
    stRec.cLetter = cLetter;
    for (int i = 0; i < 12; ++i) {
        const char* pszFlag = f[2 + i];
        if (std::strcmp(pszFlag, "S") != 0 && std::strcmp(pszFlag, "E") != 0)
            return RespondField(pszResponse, CMD_RESULT_GRAMMAR, pszFlag);
        // The test above lets only "S" and "E" through, so the first character decides: S is
        // stored as 1 and E as 0.
        stRec.astFlags[i].usFlag = pszFlag[0] == 'S' ? 1 : 0;
    }
    if (f[14][0] != '\0') {
        static const int s_aiAllowed[] = {1000, 0, 200, 500, 20, 50, 100};
        // In 32-bit float arithmetic, as the interval is kept: 0.02 s gives 20.
        double dSeconds = 0.0;
        // A text that is no number, or one outside -1 to 2 seconds, becomes -1.0f or fails the
        // bounds of the next line. An interval of 0.3 gets past the bounds but is not in the list
        // and is refused there.
        float fMs = cmdkit::NumberIn(f[14], -1.0, 2.0, &dSeconds) ? static_cast<float>(dSeconds) * 1000.0f : -1.0f;
        if (!(fMs > -1.0f && fMs < 1001.0f) || !IsOneOf(static_cast<int>(fMs), s_aiAllowed, 7))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Frequency should be 1 2 5 10 20 50hz!\r\n");
        stRec.ulInterval_ms = static_cast<uint32_t>(static_cast<int>(fMs));
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// ddmm.mmmm (or dddmm.mmmm) to degrees.
double DegreesMinutes(double value)
{
    // The last two whole digits and the fraction are minutes, the digits before them degrees. For
    // 4530.0 lWhole is 4530, so the degrees are 45, the minutes 4530.0 - 4500 = 30, and the result
    // is 45.5.
    long lWhole = static_cast<long>(value);
    return static_cast<double>(lWhole / 100) + (value - static_cast<double>(lWhole - lWhole % 100)) / 60.0;
}

// hhmmss.ss: a time of day (a leap second's 60 taken).
bool UtcTimeOfDay(const char* text)
{
    double t = 0.0;
    if (!cmdkit::NumberIn(text, 0.0, 235960.99, &t)) return false;
    // Two digits each for hour, minute and second: 123456.78 gives 12, 34 and 56. The upper limit
    // of NumberIn is not enough by itself, as 126000 lies below it but has 60 minutes and is
    // refused here.
    const long lWhole = static_cast<long>(t);
    return lWhole / 10000 < 24 && lWhole / 100 % 100 < 60 && lWhole % 100 <= 60;
}

// ddmmyyyy: a day 1 to 31 of a month 1 to 12.
bool CalendarDate(const char* text)
{
    long long v = 0;
    // IsDigits comes first because WholeIn alone would take a leading sign. For 31122024 the
    // division gives day 31, and 3112 % 100 gives month 12.
    if (!cmdkit::IsDigits(text) || !cmdkit::WholeIn(text, 0, 99999999, &v)) return false;
    const long long day = v / 1000000, month = v / 10000 % 100;
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

}  // namespace

int CP_CC_BMI(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // Eight fields are wanted: latitude, its direction, longitude, its direction, altitude, unit,
    // time and date. The ninth is there to detect a longer sentence.
    Fields f = SentenceFields(pszParam, 9);
    if (f.Count() == 9)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooMuch);
    if (f.Count() != 8)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StCcBmiCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));

    if (std::strchr(f[0], '.') == nullptr)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Latitude format Error, it should be lllll.llllll!\r\n");
    double dLat = 0.0;
    if (!cmdkit::NumberIn(f[0], 0.0, 9000.0, &dLat))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Latitude Error!\r\n");
    // Two forms of latitude are taken. A value above 99 is read as ddmm.mmmm, so 4530.0 becomes
    // 45.5, while 45.5 is already in degrees and stays. Something like 95.0 also stays and is
    // refused by the check for 90 that follows.
    dLat = dLat > 99.0 ? DegreesMinutes(dLat) : dLat;
    if (dLat > 90.0)  // minutes of 60 or more past 89 degrees
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Latitude Error!\r\n");
    char cLatDir = f[1][0];
    if (cLatDir != 'N' && cLatDir != 'S')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "LatDir should be N or S!\r\n");

    const char* pszPoint = std::strchr(f[2], '.');
    // At least five characters must stand before the point, so the longitude has to be dddmm with
    // its leading zeros: 00830.0 is taken, 830.0 is not. Unlike the latitude it has no plain
    // degree form, which is why it is always converted.
    if (pszPoint == nullptr || pszPoint - f[2] < 5)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Longtitude format Error, it should be yyyyy.yyyyyy!\r\n");
    double dLon = 0.0;
    // The raw limit alone would let bad minutes through: 17990.0 is below 18000 but converts to
    // 179 + 90 / 60 = 180.5 degrees. NumberIn must stay first, since it sets dLon for the
    // conversion.
    if (!cmdkit::NumberIn(f[2], 0.0, 18000.0, &dLon) || DegreesMinutes(dLon) > 180.0)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Longitude Error!\r\n");
    dLon = DegreesMinutes(dLon);
    char cLonDir = f[3][0];
    if (cLonDir != 'E' && cLonDir != 'W')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "LonDir should be E or W!\r\n");

    // The heights FIX takes.
    double dAlt = 0.0;
    if (!cmdkit::NumberIn(f[4], -1000.0, 20000000.0, &dAlt))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Altitude Error!\r\n");
    if (f[5][0] != 'M')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Aunits should be M!\r\n");
    // The nine characters are those of hhmmss.ss, such as 123456.78. UtcTimeOfDay then checks the
    // hour, minute and second, which the length says nothing about.
    if (std::strlen(f[6]) != 9 || !UtcTimeOfDay(f[6]))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "UTC time should be hhmmss.ss!\r\n");
    if (std::strlen(f[7]) != 8 || !CalendarDate(f[7]))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "DATE should be ddmmyyyy!\r\n");

    // The direction goes into the sign, south and west being negative: 4530.0 with S is stored as
    // -45.5. The letter is kept beside it, so a reader of the record must not apply it a second
    // time.
    stRec.dLat_deg = cLatDir == 'S' ? -dLat : dLat;
    stRec.cLatDir = cLatDir;
    stRec.dLon_deg = cLonDir == 'W' ? -dLon : dLon;
    stRec.cLonDir = cLonDir;
    stRec.dAltitude = dAlt;
    stRec.cUnits = 'M';
    double dUtc = 0.0;
    // The check above answers only yes or no, so the text is read again for its value. The limits
    // are the same, so this read succeeds too; keep both in step. The date below is handled
    // likewise.
    cmdkit::NumberIn(f[6], 0.0, 235960.99, &dUtc);
    stRec.dUtc = dUtc;
    long long llDate = 0;
    cmdkit::WholeIn(f[7], 0, 99999999, &llDate);
    // The date stays one number in ddmmyyyy order, which fits 32 bits. A leading zero is lost, so
    // 01022024 is stored as 1022024.
    stRec.lDate = static_cast<int32_t>(llDate);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_GJB_PRD(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // No extra field is asked for here: with 15 as the limit, the surplus of a longer sentence
    // stays in the period field and fails its number check.
    Fields f = SentenceFields(pszParam, 15);
    if (f.Count() != 15)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    StGjbPrdCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    int iSignal = -1;
    // The list alternates keyword and value, so "B2" stores 5. The word must be one of the
    // keywords, and an empty one is refused by Keyword.
    if (!cmdkit::Keyword(f[0], "|L1|1|B1|4|B2|5|B3|6|S|7|A|8|", &iSignal))
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[0]);
    stRec.ulSignal = static_cast<uint32_t>(iSignal);
    // The length test has to come first. For an empty field strchr would search for the
    // terminating zero, find it at the end of "PCSZ" and let the field pass.
    if (std::strlen(f[1]) != 1 || std::strchr("PCSZ", f[1][0]) == nullptr)
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[1]);
    stRec.cMode = f[1][0];
    for (int i = 0; i < 12; ++i) {
        const char* pszFlag = f[2 + i];
        if (std::strcmp(pszFlag, "S") != 0 && std::strcmp(pszFlag, "E") != 0)
            return RespondField(pszResponse, CMD_RESULT_GRAMMAR, pszFlag);
        stRec.aucFlags[i][0] = pszFlag[0] == 'S' ? 1 : 0;
    }
    const char* pszPeriod = f[14];
    // The period rules of the range log (RANGEB, 43) at 40 Hz. A period is
    // one decimal number (the last field keeps the rest of a longer
    // sentence).
    double dSeconds = 0.0;
    // NumberIn runs before CheckPeriod, so the latter sees only plain decimal text. The upper
    // limit keeps the period in milliseconds within 32 bits: 4294967 s is 4294967000 ms, just
    // under 4294967296.
    const bool bPeriod = cmdkit::NumberIn(pszPeriod, 0.0, 4294967.0, &dSeconds) && CheckPeriod(43, pszPeriod, 40) == 1;
    // The 0.01 makes up for float rounding before the cast cuts the fraction. As a float 0.7 is
    // slightly less than 0.7, so the product is about 699.99999; with the addition it is cut to
    // 700 instead of 699.
    double dMs = static_cast<double>(static_cast<float>(dSeconds)) * 1000.0 + 0.01;
    if (!bPeriod || !(dMs < 4294967296.0))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Period %s is not supported for this log message!\r\n",
                       pszPeriod);
    stRec.ulPeriod_ms = static_cast<uint32_t>(dMs);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_GJB_RMO(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Fields f = SentenceFields(pszParam, 3);
    if (f.Count() != 3)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less fields!\r\n");
    StGjbRmoCmd_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    const char* pszName = f[0];
    // The list serves only to check the name, hence the null value pointer: the record carries the
    // name itself. An empty name passes here, because actions 3 and 4 below require it.
    if (pszName[0] != '\0' && !cmdkit::Keyword(pszName, "|GGA|0|RMC|1|GBS|2|GFA|3|GRS|4|OBS|5|", nullptr))
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, pszName);
    // Tells a word from a number, as in CP_GJB_MSS: "X" is a grammar error, while "7" goes on and
    // is answered as out of range.
    if (!cmdkit::IsNumber(f[1]))
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[1]);
    long long lAction = 0;
    if (!cmdkit::WholeIn(f[1], 1, 4, &lAction))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s out of range\r\n", f[1]);
    // Actions 3 and 4 go without a message name, so "GGA,3,1" is refused as a conflict between
    // fields, while the same sentence with an empty first field passes.
    if ((lAction == 3 || lAction == 4) && pszName[0] != '\0')
        return RespondField(pszResponse, CMD_RESULT_RELATIVE, pszName);
    // The period becomes a LOG period: a decimal number of seconds that a
    // request's 32-bit milliseconds hold (NAN, INF and -5 are none).
    double dPeriod = 0.0;
    // The period is needed for every action, 3 and 4 included, since an empty field is no number.
    // It stays in seconds in the record, unlike the milliseconds of CP_GJB_PRD.
    if (!cmdkit::NumberIn(f[2], 0.0, 4294967.0, &dPeriod))
        return RespondField(pszResponse, CMD_RESULT_GRAMMAR, f[2]);
    cmdkit::PutText(stRec.szMsg, sizeof(stRec.szMsg), pszName);
    stRec.ucAction = static_cast<uint8_t>(lAction);
    stRec.fPeriod_s = static_cast<float>(dPeriod);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_GJB_COM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // With a limit of four, anything beyond the fourth field stays attached to the parity and has
    // to get past its lookup.
    Fields f = SentenceFields(pszParam, 4);
    if (f.Count() < 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less fields!\r\n");
    StSerialConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    // Every rate of the list, 115200 included.
    int iBaud = -1;
    // Each rate is listed as its own value, so the lookup both checks the text and turns it into
    // the number. The match is on text: "9600.0" is not in the list although it equals 9600.
    if (!cmdkit::Keyword(f[0], "|4800|4800|9600|9600|19200|19200|38400|38400|115200|115200|", &iBaud))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[0]);
    int iDataBits = -1;
    if (!cmdkit::Keyword(f[1], "|1|1|8|8|", &iDataBits))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", f[1]);
    int iStopBits = -1;
    if (!cmdkit::Keyword(f[2], "|0|0|1|1|", &iStopBits))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", f[2]);
    int iParity = -1;
    if (!cmdkit::Keyword(f[3], "|0|0|1|1|2|2|", &iParity))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", f[3]);
    // The port does not come from the sentence but from the handler's last argument. PutText cuts
    // it to leave room for the terminator, and a null gives an empty port name.
    cmdkit::PutText(stRec.szPort, sizeof(stRec.szPort), pszLine != nullptr ? pszLine : "");
    stRec.ulBaud = static_cast<uint32_t>(iBaud);
    stRec.ulDataBits = static_cast<uint32_t>(iDataBits);
    stRec.ulStopBits = static_cast<uint32_t>(iStopBits);
    stRec.ulParity = static_cast<uint32_t>(iParity);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}
