// Command handlers: the MODE command in its base, timing, rover, heading and
// moving-base forms, and the bare MODE and CONFIG, which ask for the mode and
// configuration logs.
#include "common/cmd/cp_mode.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd/SettingArgs.h"
#include "common/cmd/cp_log.h"
#include "common/parser/CmdFields.h"

namespace {

// Parses the words after MODE into a StModeCmd_t payload, or turns a bare MODE or CONFIG into a
// request for the matching log. CP_MODE upper-cases and splits the parameters, looks word 0 up in
// the keyword list and hands the words to the handler of that form. The handler fills a zeroed
// local structure and ends in Accept, which copies it out, or in Refuse, which writes the detail
// text and leaves the payload alone. The form handlers compare words exactly, so they rely on
// CP_MODE having upper-cased them. No state is kept between calls.
const char* const kModeWords = "|BASE|1|ROVER|2|HEADING2|3|MOVINGBASE|4|TIMING|5";

// The values must equal the numbers paired with the words in kModeWords, because CP_MODE switches
// on the number cmmMatch stores.
enum { MODE_WORD_BASE = 1, MODE_WORD_ROVER = 2, MODE_WORD_HEADING2 = 3, MODE_WORD_MOVINGBASE = 4,
       MODE_WORD_TIMING = 5 };

int Refuse(char* pszResponse, const char* pszText)
{
    // The detail often comes from the user's own line, so it goes through "%s": a percent sign in
    // it stays plain text, and a long line is cut to the response buffer.
    std::snprintf(pszResponse, CMD_RESPONSE_SIZE, "%s", pszText != nullptr ? pszText : "");
    return CMD_RESULT_GRAMMAR;
}

int Accept(const StModeCmd_t& stMode, void* pvOut, int* piOutLen)
{
    // The copy takes no buffer size, so the caller must provide at least sizeof(StModeCmd_t)
    // bytes, 104, at pvOut.
    std::memcpy(pvOut, &stMode, sizeof(stMode));
    *piOutLen = static_cast<int>(sizeof(stMode));
    return CMD_RESULT_OK;
}

// Station identifier: a whole decimal number 0 to 4095.
bool StationId(const char* pszWord, int32_t* plId)
{
    long long lValue = 0;
    // The target is written on success only, so a default of -1 set beforehand survives a refused
    // word.
    if (!setcmd::Int(pszWord, 0, 4095, &lValue))
        return false;
    *plId = static_cast<int32_t>(lValue);
    return true;
}

bool SurveyWord(const char* pszWord)
{
    return std::strcmp(pszWord, "TIME") == 0 || std::strcmp(pszWord, "SURVEYIN") == 0;
}

// Survey time in seconds: a decimal number, read as an integer; never
// negative. A hexadecimal or exponent form ("0x7fffffff", "1e9") is refused:
// read as an integer, as older builds read it, it was 0 or 1.
bool SurveyTime(const char* pszWord, uint32_t* pulTime)
{
    double dValue = 0.0;
    // The upper bound keeps the cast below within 32 bits. The cast drops a fraction, so a value
    // of 60.9 is stored as 60.
    if (std::strpbrk(pszWord, "eE") != nullptr ||
        !setcmd::Real(pszWord, 0.0, static_cast<double>(UINT32_MAX), &dValue))
        return false;
    *pulTime = static_cast<uint32_t>(dValue);
    return true;
}

// Words [first, n) as 32-bit floats into both triplets.
bool FloatValues(char (*aszWords)[1024], int iFirst, int nWords, StModeCmd_t* pstMode)
{
    // With no words left (iFirst equal to nWords) the loop does not run and the result is true, so
    // the values are optional. Those not given keep the zeros of the caller's structure: one value
    // 1.5 yields 1.5, 0, 0.
    for (int i = iFirst, k = 0; i < nWords && k < 3; ++i, ++k) {
        double dValue = 0.0;
        if (!setcmd::Real(aszWords[i], -FLT_MAX, FLT_MAX, &dValue))
            return false;
        // Narrowing to float and back rounds the value on purpose of the form: 0.1 is stored as
        // about 0.10000000149. The FLT_MAX limits above keep the narrowing in range.
        const float fValue = static_cast<float>(dValue);
        pstMode->adFirst[k] = static_cast<double>(fValue);
        pstMode->adSecond[k] = static_cast<double>(fValue);
    }
    return true;
}

// Three coordinates at full precision into both triplets, within the range
// of the survey forms' values (1e308 is no coordinate).
bool Coordinates(char (*aszWords)[1024], int iFirst, StModeCmd_t* pstMode)
{
    // Reads exactly three words from iFirst on, so the caller must have checked that they exist.
    // Unlike FloatValues it does not round to float, which would leave only about seven
    // significant digits.
    for (int k = 0; k < 3; ++k) {
        const char* pszWord = aszWords[iFirst + k];
        double dValue = 0.0;
        if (!setcmd::Real(pszWord, -FLT_MAX, FLT_MAX, &dValue))
            return false;
        pstMode->adFirst[k] = dValue;
        pstMode->adSecond[k] = dValue;
    }
    return true;
}

}  // namespace

int CP_BASE(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
            const char* pszLine)
{
    // At least one word is required because word 0 is read below without a further check.
    if (aszWords == nullptr || nWords < 1 || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    StModeCmd_t stMode = {};

    // MODE BASE: survey with the defaults. MODE TIMING: all zero.
    if (nWords == 1) {
        // A bare TIMING keeps the zeroed structure, and zero is EMode_Timing. A bare BASE fills
        // adFirst only; adSecond stays zero, unlike in the forms with numbers.
        if (std::strcmp(aszWords[0], "TIMING") != 0) {
            stMode.ulMode = EMode_BaseSurvey;
            stMode.ulSurveyTime = 60;
            stMode.adFirst[0] = 2.5;
            stMode.adFirst[1] = 3.5;
            stMode.adFirst[2] = 0.0;
            stMode.ulBareMarker = 3;
        }
        return Accept(stMode, pvOut, piOutLen);
    }

    // MODE BASE id
    if (nWords == 2) {
        // A single word after BASE can only be a station identifier here, so "BASE TIME" or "BASE
        // FIX" is refused with that word as the detail.
        if (!StationId(aszWords[1], &stMode.lStationId))
            return Refuse(pszResponse, aszWords[1]);
        stMode.ulMode = EMode_BaseSurvey;
        return Accept(stMode, pvOut, piOutLen);
    }

    // MODE BASE TIME|SURVEYIN seconds [v1 [v2 [v3]]]
    if (SurveyWord(aszWords[1]) && nWords <= 6) {
        // One- and two-word lines have already returned, so word 2 exists. With more than six
        // words the branch is skipped and the line is refused by the number count at the end:
        // "BASE TIME 60 1 2 3 4" leaves six words after BASE.
        if (!SurveyTime(aszWords[2], &stMode.ulSurveyTime))
            return Refuse(pszResponse, aszWords[2]);
        if (!FloatValues(aszWords, 3, nWords, &stMode))
            return Refuse(pszResponse, pszLine);
        stMode.ulMode = EMode_BaseSurvey;
        stMode.lStationId = -1;
        // The count includes the mode word itself: "BASE TIME 60 1.5" stores 4.
        stMode.ulWordCount = static_cast<uint32_t>(nWords);
        return Accept(stMode, pvOut, piOutLen);
    }

    // MODE BASE FIX [v1 [v2 [v3]]]
    if (std::strcmp(aszWords[1], "FIX") == 0 && nWords <= 5) {
        // At least one value follows FIX at this point, since the two-word case returned above.
        if (!FloatValues(aszWords, 2, nWords, &stMode))
            return Refuse(pszResponse, pszLine);
        stMode.ulMode = EMode_BaseFixed;
        stMode.lStationId = -1;
        stMode.ulWordCount = static_cast<uint32_t>(nWords);
        return Accept(stMode, pvOut, piOutLen);
    }

    // MODE BASE id TIME|SURVEYIN seconds [v1 [v2 [v3]]]
    if (libc_isnumber(aszWords[1]) && SurveyWord(aszWords[2]) && nWords <= 7) {
        // The word count is tested before word 3 is read, so "BASE 5 TIME" without seconds is
        // refused here.
        if (!StationId(aszWords[1], &stMode.lStationId) || nWords < 4)
            return Refuse(pszResponse, pszLine);
        if (!SurveyTime(aszWords[3], &stMode.ulSurveyTime))
            return Refuse(pszResponse, aszWords[3]);
        if (!FloatValues(aszWords, 4, nWords, &stMode))
            return Refuse(pszResponse, pszLine);
        stMode.ulMode = EMode_BaseSurvey;
        stMode.ulWordCount = static_cast<uint32_t>(nWords);
        return Accept(stMode, pvOut, piOutLen);
    }

    // MODE BASE [id] x y z
    int nNumbers = nWords - 1;
    // Other counts are refused before any indexing, which keeps nWords - 3 at 1 or 2 below.
    if (nNumbers != 3 && nNumbers != 4)
        return Refuse(pszResponse, pszLine);
    stMode.lStationId = -1;
    // StationId replaces the -1 only when a fourth number is present; with three numbers the
    // station stays unnamed.
    if (nNumbers == 4 && !StationId(aszWords[1], &stMode.lStationId))
        return Refuse(pszResponse, pszLine);
    // The coordinates are the last three words. For "BASE 12 40.1 116.2 50" nWords is 5, so
    // reading starts at word 2, after the identifier; without the identifier it starts at word 1.
    if (!Coordinates(aszWords, nWords - 3, &stMode))
        return Refuse(pszResponse, pszLine);
    stMode.ulMode = EMode_BaseFixed;
    stMode.ulWordCount = static_cast<uint32_t>(nWords);
    return Accept(stMode, pvOut, piOutLen);
}

int CP_ROVER(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
             const char* pszLine)
{
    if (aszWords == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    StModeCmd_t stMode = {};
    if (nWords == 1)
        stMode.ulMode = EMode_Rover;
    else if (nWords == 2 && std::strcmp(aszWords[1], "STATIC") == 0)
        stMode.ulMode = EMode_RoverStatic;
    else
        return Refuse(pszResponse, pszLine);
    return Accept(stMode, pvOut, piOutLen);
}

int CP_HEADING2(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
                const char* pszLine)
{
    if (aszWords == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    static const struct {
        const char* pszWord;
        uint32_t ulMode;
    } s_astKinds[] = {{"STATIC", EMode_HeadingStatic},         {"FIXLENGTH", EMode_HeadingFixed},
                      {"VARIABLELENGTH", EMode_HeadingVariable}, {"LOWDYNAMIC", EMode_HeadingLowDynamic},
                      {"TRACTOR", EMode_HeadingTractor}};
    StModeCmd_t stMode = {};
    // HEADING2 without a further word means the same as HEADING2 FIXLENGTH.
    if (nWords == 1) {
        stMode.ulMode = EMode_HeadingFixed;
        return Accept(stMode, pvOut, piOutLen);
    }
    if (nWords == 2) {
        for (const auto& stKind : s_astKinds) {
            if (std::strcmp(aszWords[1], stKind.pszWord) == 0) {
                stMode.ulMode = stKind.ulMode;
                return Accept(stMode, pvOut, piOutLen);
            }
        }
    }
    // Reached by an unknown kind and by surplus words, even when the kind itself is known.
    return Refuse(pszResponse, pszLine);
}

int CP_MOVINGBASE(char (*aszWords)[1024], int nWords, char* pszResponse, void* pvOut, int* piOutLen,
                  const char* pszLine)
{
    if (aszWords == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    if (nWords != 1)
        return Refuse(pszResponse, pszLine);
    StModeCmd_t stMode = {};
    stMode.ulMode = EMode_MovingBase;
    return Accept(stMode, pvOut, piOutLen);
}

int CP_MODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    if (pszParam == nullptr || pszResponse == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    // This answer is a StLogCmd_t, not a mode payload; the caller can tell the two apart by the
    // returned result code.
    if (pszParam[0] == '\0')
        return WriteOnceLogRequest(LOG_ID_MODE, pvOut, piOutLen);

    // The upper-casing works in place, so it is done on a copy. pszLine is not changed, and
    // refusals that quote it show the line as it was given.
    std::string strParam(pszParam);
    libc_strupr(&strParam[0]);
    // The longest accepted form has seven words (BASE, identifier, TIME, seconds and three
    // values), so the eighth row leaves room for a surplus word to show up in the count.
    char aszWords[8][1024];
    int nWords = cmmSplit(strParam.c_str(), aszWords, ' ', 8);
    const char* pszLineText = pszLine != nullptr ? pszLine : "";
    int iWord = -1;
    // A '|' separates the entries of kModeWords, so a word containing one is refused before the
    // lookup and cannot span several entries.
    if (std::strchr(aszWords[0], '|') != nullptr || cmmMatch(aszWords[0], kModeWords, &iWord) != 1)
        return Refuse(pszResponse, aszWords[0]);
    switch (iWord) {
    case MODE_WORD_BASE:
    case MODE_WORD_TIMING:
        // Both words share one handler, which looks at word 0 to tell a bare TIMING from a bare
        // BASE.
        return CP_BASE(aszWords, nWords, pszResponse, pvOut, piOutLen, pszLineText);
    case MODE_WORD_ROVER:
        return CP_ROVER(aszWords, nWords, pszResponse, pvOut, piOutLen, pszLineText);
    case MODE_WORD_HEADING2:
        return CP_HEADING2(aszWords, nWords, pszResponse, pvOut, piOutLen, pszLineText);
    case MODE_WORD_MOVINGBASE:
        return CP_MOVINGBASE(aszWords, nWords, pszResponse, pvOut, piOutLen, pszLineText);
    default:
        return Refuse(pszResponse, aszWords[0]);
    }
}

int CP_CONFIG(const char* pszParam, char*, void* pvOut, int* piOutLen, int, const char*)
{
    if (pszParam == nullptr || pvOut == nullptr || piOutLen == nullptr)
        return CMD_RESULT_PARAMETER;
    // Every CONFIG setting has a row of its own; what reaches this one
    // without parameters asks for the configuration log.
    if (pszParam[0] != '\0')
        return CMD_RESULT_MISSING_FIELD;
    return WriteOnceLogRequest(LOG_ID_CONFIG, pvOut, piOutLen);
}
