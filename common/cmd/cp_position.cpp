// Command handlers: position, antenna and base-station setting commands.
#include "common/cmd/cp_position.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/cmd/SettingArgs.h"
#include "common/parser/CmdFields.h"
#include "common/util/zol_util.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;
using cmdkit::Upper;

namespace {

constexpr const char* kTooLess = "Too less field!\r\n";
// The equator radius plus the highest height FIX takes, rounded up.
constexpr double kXyzLimit_m = 27000000.0;
constexpr double kPsrBiasLimit_m = 1000.0;

// A value of a position field and the answer when it is out of range: the
// value printed with `valueFormat`, or as typed when it is a number in
// another form than decimal ("0x10", "1e3"), followed by `rangeText`.
struct Limit {
    double low;
    double high;
    const char* valueFormat;
    const char* rangeText;
};

constexpr Limit kLatitude = {-90.0, 90.0, "%lf", ",latitude's range is from -90 degrees to 90 degrees"};
constexpr Limit kLongitude = {-360.0, 360.0, "%lf", ",longitude's range is from -360 degrees to 360 degrees"};
constexpr Limit kHeight = {-1000.0, 20000000.0, "%.3lf", ",height's range is from -1000m to 20000000m"};

int ReadLimited(const char* text, const Limit& limit, double* value, char* response)
{
    if (!cmdkit::IsNumber(text))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s,pls input a numeric", text);
    if (cmdkit::NumberIn(text, limit.low, limit.high, value))
        return CMD_RESULT_OK;
    // A decimal value beyond the range is printed; any other form (an
    // exponent, hexadecimal, NAN, INF) is shown as typed (1E3 printed as
    // 1000.000 would look like a height in range).
    const double dLoose = std::strtod(text, nullptr);
    char szValue[64];
    if (cmdkit::NumberIn(text, -HUGE_VAL, HUGE_VAL) && std::strpbrk(text, "eE") == nullptr)
        std::snprintf(szValue, sizeof(szValue), limit.valueFormat, dLoose);
    else
        std::snprintf(szValue, sizeof(szValue), "%.40s", text);
    return Respond(response, CMD_RESULT_OUT_OF_RANGE, "%s%s", szValue, limit.rangeText);
}

// Latitude, longitude and height of FIX POSITION and CONFIG STANDALONE.
int CheckPosition(const char* lat, const char* lon, const char* height, StFixPosition_t* rec, char* response)
{
    for (const char* pszValue : {lat, lon, height})
        if (!cmdkit::IsNumber(pszValue))
            return Respond(response, CMD_RESULT_GRAMMAR, "%s,pls input a numeric", pszValue);
    double dLat = 0.0, dLon = 0.0, dHeight = 0.0;
    int r = ReadLimited(lat, kLatitude, &dLat, response);
    if (r == CMD_RESULT_OK)
        r = ReadLimited(lon, kLongitude, &dLon, response);
    if (r == CMD_RESULT_OK)
        r = ReadLimited(height, kHeight, &dHeight, response);
    if (r != CMD_RESULT_OK)
        return r;
    rec->dValue1 = dLat;
    rec->dValue2 = dLon;
    rec->dValue3 = dHeight;
    return CMD_RESULT_OK;
}

}  // namespace

int CP_FIX(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 4);
    int iKind = -1;
    if (!cmdkit::Keyword(f[0], "|NONE|0|AUTO|1|HEIGHT|2|POSITION|3|", &iKind))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszParam);
    StFixPosition_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    stRec.ulKind = static_cast<uint32_t>(iKind);
    if (iKind == 2) {
        if (f.Count() != 2)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
        double dHeight = 0.0;
        int r = ReadLimited(f[1], kHeight, &dHeight, pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
        stRec.dValue1 = dHeight;
    } else if (iKind == 3) {
        if (f.Count() != 4)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
        int r = CheckPosition(f[1], f[2], f[3], &stRec, pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_ARTKMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 4);
    if (f.Count() != 1 && f.Count() != 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Not right field");
    int iSwitch = -1;
    if (!cmdkit::Keyword(f[0], "|ENABLE|1|DISABLE|0|", &iSwitch))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszParam);
    StFixPosition_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    stRec.ulKind = static_cast<uint32_t>(iSwitch);
    if (f.Count() == 4) {
        int r = CheckPosition(f[1], f[2], f[3], &stRec, pszResponse);
        if (r != CMD_RESULT_OK)
            return r;
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_XYZPOSITION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 3);
    if (f.Count() < 3)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    if (f[0][0] == '\0')
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    double adXyz[3];
    for (int i = 0; i < 3; ++i) {
        // A value that is no finite number (NAN, INF) is no position; one
        // beyond the heights FIX takes above the equator, or written in
        // another form than decimal, is none either.
        if (!cmdkit::IsNumber(f[i]) || !std::isfinite(std::strtod(f[i], nullptr)))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[i]);
        if (!cmdkit::NumberIn(f[i], -kXyzLimit_m, kXyzLimit_m, &adXyz[i]))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s,coordinate's range is from -%.0fm to %.0fm",
                           f[i], kXyzLimit_m, kXyzLimit_m);
    }
    StXyzPosition_t stRec = {adXyz[0], adXyz[1], adXyz[2]};
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_ANTENNADELTAHEN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_GRAMMAR, pszLine);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 3);
    if (f[0][0] == '\0')
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    static const struct {
        double      high;
        const char* text;
    } s_astLimits[] = {{6.5535, "Input height value %s should be in [0-6.5535]\r\n"},
                       {100.0, "Input east value %s should be in [0-100]\r\n"},
                       {100.0, "Input north value %s should be in [0-100]\r\n"}};
    double adValues[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < f.Count() && i < 3; ++i) {
        if (!cmdkit::IsNumber(f[i]))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[i]);
        if (!cmdkit::NumberIn(f[i], 0.0, s_astLimits[i].high, &adValues[i]))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, s_astLimits[i].text, f[i]);
    }
    StAntennaDelta_t stRec = {adValues[0], adValues[1], adValues[2]};
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_HEADINGOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 2);
    if (f[0][0] == '\0')
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    StHeadingOffset_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    if (!cmdkit::IsNumber(f[0]))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[0]);
    double dHeading = 0.0;
    if (!cmdkit::NumberIn(f[0], -180.0, 180.0, &dHeading))
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE,
                       "Input heading offset value  %s should be in [-180,180]!\r\n", f[0]);
    stRec.ulFlags = 1;
    stRec.fHeading_deg = static_cast<float>(dHeading);
    if (f.Count() == 2) {
        if (!cmdkit::IsNumber(f[1]))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Don't support %s type!\r\n", f[1]);
        double dPitch = 0.0;
        if (!cmdkit::NumberIn(f[1], -90.0, 90.0, &dPitch))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE,
                           "Input pitch offset value  %s should be in [-90,90]!\r\n", f[1]);
        stRec.ulFlags = 3;
        stRec.fPitch_deg = static_cast<float>(dPitch);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// A field that is no decimal number ("1.5.5", "12ABC", "0x10", "1e3")
// reads as no value, so it fails its range like NAN does; so does one a
// 32-bit float cannot hold.
float FieldFloat(const char* field)
{
    double d = 0.0;
    return cmdkit::NumberIn(field, -FLT_MAX, FLT_MAX, &d) ? static_cast<float>(d)
                                                           : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

int CP_POSAVE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (setcmd::EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 5);
    int iState = -1;
    if (!cmdkit::Keyword(f[0], "|OFF|0|ON|1|", &iState))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR);
    StPosAveConfig_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    if (iState == 1) {
        // A field that is not a number as a whole ("1.5.5", "12ABC") reads
        // as no value, so it fails its range like NAN does.
        float fHours = FieldFloat(f[1]);
        float fHStd = FieldFloat(f[2]);
        float fVStd = FieldFloat(f[3]);
        float fDistance = FieldFloat(f[4]);
        if (!(fHours > 0.019f && fHours <= 100.0f))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Posave maxtime must be from 0.02 to 100 Hours!\r\n");
        if (!(fHStd >= 0.5f && fHStd <= 10.0f))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Posave maxhstd must be from 0.5 to 10 Meters!\r\n");
        if (!(fVStd >= 0.5f && fVStd <= 10.0f))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Posave maxvstd must be from 0.5 to 10 Meters!\r\n");
        // A distance is kept in 32 bits: one of 2^32 m or more is none.
        if (!(fDistance > 0.0f) || !cmdkit::NumberIn(f[4], 0.0, 4294967295.0))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Posave distance must be more than 0 Meters!\r\n");
        stRec.ulState = 1;
        stRec.fMaxTime_s = fHours * 3600.0f;
        stRec.fMaxHStd_m = fHStd;
        stRec.fMaxVStd_m = fVStd;
        stRec.fDistance_m = fDistance;
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

namespace {

// A field given in double quotes (so that it may hold spaces) is stored
// without them.
std::string Unquoted(const char* field)
{
    std::string s = field;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

int CP_BASEANTENNAMODEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    int nQuotes = 0;
    if (cmmQuoteCompare(pszParam != nullptr ? pszParam : "", &nQuotes) != 1)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Quote is not compared\r\n");
    Fields f(pszParam, ' ', 5);
    if (f.Count() < 4)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less field\r\n");
    if (f.Count() == 5)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too more fields\r\n");
    StBaseAntennaModel_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    std::string strName = Unquoted(f[0]);
    std::string strSerial = Unquoted(f[1]);
    if (strName.size() > 30)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Parameter1 'name' is overflow!Max length is 30 bytes\r\n");
    if (strSerial.size() > 30)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Parameter2 'sn' is overflow!Max length is 30 bytes\r\n");
    if (!cmdkit::IsNumber(f[2]))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", f[2]);
    double dSetup = 0.0;
    if (!cmdkit::NumberIn(f[2], 0.0, 255.0, &dSetup))
        return Respond(pszResponse, CMD_RESULT_RELATIVE,
                       "Parameter3 'setupid' is overflow!The value is between 0-255.\r\n");
    int iType = -1;
    if (std::strcmp(f[3], "NO") == 0)
        iType = 0;
    else if (std::strcmp(f[3], "USER") == 0)
        iType = 1;
    else
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Parameter4 is %s, 'type' should be NO or USER.\r\n", f[3]);
    cmdkit::PutText(stRec.szName, sizeof(stRec.szName), strName.c_str());
    cmdkit::PutText(stRec.szSerial, sizeof(stRec.szSerial), strSerial.c_str());
    stRec.ucSetupId = static_cast<uint8_t>(dSetup);
    stRec.ucType = static_cast<uint8_t>(iType);
    stRec.ulOne = 1;
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_DGPSTXID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (cmdkit::IsEmpty(pszParam))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", kTooLess);
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 2);
    if (f.Count() < 2)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "Too less field");
    int iType = -1;
    if (!cmdkit::Keyword(f[0], "|RTCM|0|RTCA|1|RTCMV3|13|BDJ|3|", &iType))
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszParam);
    const char* pszId = f[1];
    if (iType != 1) {
        // Text that is no number is a grammar error. A station number is
        // written in decimal digits: any other number (a sign, a point, an
        // exponent) lies outside the station numbers, as a large one does.
        if (!cmdkit::IsNumber(pszId))
            return Respond(pszResponse, CMD_RESULT_GRAMMAR, "%s", pszId);
        long long lHigh = iType == 0 ? 1023 : 4095;
        if (!cmdkit::IsDigits(pszId) || !cmdkit::WholeIn(pszId, 0, lHigh))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", pszId);
    }
    if (std::strcmp(pszId, "ANY") == 0)
        return Respond(pszResponse, CMD_RESULT_GRAMMAR, "ANY");
    StDgpsTxId_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    stRec.ulType = static_cast<uint32_t>(iType);
    cmdkit::PutText(stRec.szId, sizeof(stRec.szId), pszId, false);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETROVERID(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strId = pszParam != nullptr ? pszParam : "";
    cmmReplace(&strId[0], ' ', ',');
    if (strId.size() != 4)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Field 'id' length must be 4.\r\n");
    StRoverId_t stRec;
    std::memcpy(stRec.acId, strId.data(), 4);
    stRec.ulOne = 1;
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_PSRBIAS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = Upper(pszParam);
    Fields f(strText.c_str(), ' ', 15);
    if (f[0][0] == '\0' || f.Count() < 14)
        return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "%s", kTooLess);
    // The values are not used, but a field that is no number (".", "1e",
    // "x", NAN, INF) is a typing error the user is told of rather than
    // accepted, and so is a bias no receiver has.
    for (int i = 0; i < f.Count() && i < 14; ++i) {
        if (!libc_isnumber(f[i]) || !std::isfinite(std::strtod(f[i], nullptr)))
            return Respond(pszResponse, CMD_RESULT_PARAMETER, "Field %d is not a number.\r\n", i + 1);
        if (!cmdkit::NumberIn(f[i], -kPsrBiasLimit_m, kPsrBiasLimit_m))
            return Respond(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Field %d is out of range (-%.0f to %.0f).\r\n",
                           i + 1, kPsrBiasLimit_m, kPsrBiasLimit_m);
    }
    uint32_t aulZero[14] = {};
    static_assert(sizeof(aulZero) == GLOPSRBIAS_PAYLOAD_SIZE, "fourteen words");
    cmdkit::PutPayload(pvOut, piOutLen, aulZero, sizeof(aulZero));
    return CMD_RESULT_OK;
}
