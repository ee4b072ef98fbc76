// Command handlers: inertial navigation settings.
#include "common/cmd/cp_ins.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/cmd/SettingArgs.h"
#include "common/parser/CmdFields.h"

using cmdkit::Fields;
using cmdkit::Refuse;
using cmdkit::Respond;

namespace {

// The upper-cased words of a parameter text, checked for their count.
class Words {
public:
    // The splitter is given one word more than the maximum, so that a surplus word shows in
    // Count(). With maxWords 3 a fourth word makes the count 4 and the text is refused. The -1 and
    // -2 are private marks that Check() translates, so emptyResult must be neither of them.
    Words(const char* param, int minWords, int maxWords, int emptyResult)
        : m_text(cmdkit::Upper(param)), m_fields(m_text.c_str(), ' ', maxWords + 1)
    {
        if (cmdkit::IsEmpty(m_text.c_str()))
            m_result = emptyResult;
        else if (m_fields.Count() < minWords)
            m_result = -1;
        else if (m_fields.Count() > maxWords)
            m_result = -2;
    }
    // 0 when the count is right; otherwise writes the refusal.
    int Check(char* response) const
    {
        // Both wrong counts end as CMD_RESULT_GRAMMAR and differ only in their text; an empty
        // parameter returns the result chosen by the command.
        if (m_result == -1)
            return Respond(response, CMD_RESULT_GRAMMAR, "Too less fields!\r\n");
        if (m_result == -2)
            return Respond(response, CMD_RESULT_GRAMMAR, "Too much fields!\r\n");
        if (m_result != 0)
            return Refuse(response, m_result);
        return CMD_RESULT_OK;
    }
    int Count() const { return m_fields.Count(); }
    // Ask for a word only after Check() returned CMD_RESULT_OK, and for an optional word only when
    // the index is below Count().
    const char* operator[](int i) const { return m_fields[i]; }
    const std::string& Text() const { return m_text; }

private:
    // Must stay declared before m_fields: members are built in this order, and m_fields is
    // constructed from this text.
    std::string m_text;
    Fields m_fields;
    int m_result = 0;
};

// A number (an integer is one) within [low, high]; else the word is
// the response.
bool Decimal(const char* word, float low, float high, float* value)
{
    // The number is read into a local, so a refused word leaves *value as it was.
    float f = 0.0f;
    if (!setcmd::Float(word, low, high, &f))
        return false;
    *value = f;
    return true;
}

// The word goes through "%s", so a percent sign typed by the user is not taken as a format.
int OutOfRange(char* response, const char* word, int result = CMD_RESULT_OUT_OF_RANGE)
{
    return Respond(response, result, "%s", word);
}

// Accepts exactly one word and answers with the number that follows it in the list, as a 32-bit
// payload: ENABLE in "|RESET|0|DISABLE|1|ENABLE|2" gives 2.
int KeywordCommand(const char* param, const char* list, char* response, void* out, int* outLen)
{
    Words w(param, 1, 1, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(response);
    if (r != CMD_RESULT_OK)
        return r;
    int iValue = -1;
    // The refusal echoes the parameter as it was received, not the upper-cased word.
    if (!cmdkit::Keyword(w[0], list, &iValue))
        return Respond(response, CMD_RESULT_GRAMMAR, "%s", param);
    uint32_t ulValue = static_cast<uint32_t>(iValue);
    cmdkit::PutPayload(out, outLen, &ulValue, sizeof(ulValue));
    return CMD_RESULT_OK;
}

}  // namespace

// For example -2.5 gives 0.25, 0.05 gives 0.01 instead of 0.005, and 250 gives 10.
double dDefualtOffset(double dOffset_m)
{
    // An uncertainty has no sign: a tenth of the component's size.
    double d = std::fabs(dOffset_m) / 10.0;
    if (d < 0.01)
        return 0.01;
    if (d > 10.0)
        return 10.0;
    return d;
}

int CP_INSCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return KeywordCommand(pszParam, "|RESET|0|DISABLE|1|ENABLE|2", pszResponse, pvOut, piOutLen);
}

int CP_CONFIG_INS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // Every keyword of the list carries a value, IMUTOANTOFFSET included.
    return KeywordCommand(pszParam, "|RESET|0|DISABLE|1|ENABLE|2|TIMEOUT|3|OFFSET|4|ANGLE|5|IMUTOANTOFFSET|6|",
                          pszResponse, pvOut, piOutLen);
}

// Three offsets are required and up to three uncertainties may follow; each one left out is
// derived from its own offset. "1 -2.5 0 0.05" stores uncertainties of about 0.05 as given, then
// 0.25 and 0.01 by default.
int CP_SETIMUTOANTOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 3, 6, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    StImuToAntOffset_t stRec;
    std::memset(&stRec, 0, sizeof(stRec));
    for (int i = 0; i < 3; ++i) {
        float f = 0.0f;
        if (!Decimal(w[i], -100.0f, 100.0f, &f))
            return OutOfRange(pszResponse, w[i]);
        stRec.adOffset_m[i] = f;
    }
    for (int i = 0; i < 3; ++i) {
        if (3 + i < w.Count()) {
            float f = 0.0f;
            // Zero is refused here; the defaults of dDefualtOffset lie within the same 0.01 to 10.
            if (!Decimal(w[3 + i], 0.01f, 10.0f, &f))
                return OutOfRange(pszResponse, w[3 + i]);
            stRec.adStd_m[i] = f;
        } else {
            stRec.adStd_m[i] = dDefualtOffset(stRec.adOffset_m[i]);
        }
    }
    // Reached only when every word has passed, so a refused command leaves the payload unwritten.
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETINSOFFSET(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 3, 3, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    // Needs no clearing: the structure is packed and the loop fills all 24 bytes before it is
    // sent.
    StInsOffset_t stRec;
    for (int i = 0; i < 3; ++i) {
        float f = 0.0f;
        if (!Decimal(w[i], -100.0f, 100.0f, &f))
            return OutOfRange(pszResponse, w[i]);
        stRec.adOffset_m[i] = f;
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETINSINIATTITUDE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 6, 6, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    StInsIniAttitude_t stRec;
    // Clears aucZero as well, which no later line sets but which goes out with the payload.
    std::memset(&stRec, 0, sizeof(stRec));
    for (int i = 0; i < 3; ++i) {
        float f = 0.0f;
        // The angle field is a double while Decimal() fills a float, hence the local; the float
        // uncertainties below are read straight into the record.
        if (!Decimal(w[i], -360.0f, 360.0f, &f))
            return OutOfRange(pszResponse, w[i]);
        stRec.adAngle_deg[i] = f;
    }
    for (int i = 0; i < 3; ++i)
        if (!Decimal(w[3 + i], 2.778e-4f, 45.0f, &stRec.afStd_deg[i]))
            return OutOfRange(pszResponse, w[3 + i]);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETINSINIAZIMUTH(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 2, 2, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    StInsIniAzimuth_t stRec;
    // As in CP_SETINSINIATTITUDE, this is what gives aucZero its value in the payload.
    std::memset(&stRec, 0, sizeof(stRec));
    float fAzimuth = 0.0f;
    if (!Decimal(w[0], -360.0f, 360.0f, &fAzimuth))
        return OutOfRange(pszResponse, w[0]);
    // The azimuth is stored only after the uncertainty has passed too; both words are required.
    if (!Decimal(w[1], 2.778e-4f, 45.0f, &stRec.fStd_deg))
        return OutOfRange(pszResponse, w[1]);
    stRec.dAzimuth_deg = fAzimuth;
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_SETALIGNMENTVEL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 1, 1, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    StAlignmentVel_t stRec;
    // The speed fills only the first four of the eight bytes sent; the rest are zeroed here.
    std::memset(&stRec, 0, sizeof(stRec));
    if (!Decimal(w[0], 0.15f, 515.0f, &stRec.fSpeed_mps))
        return OutOfRange(pszResponse, w[0]);
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}

int CP_INSTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // An empty parameter is reported as out of range here, whereas the other commands report a
    // missing field.
    Words w(pszParam, 1, 1, CMD_RESULT_OUT_OF_RANGE);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    long long llTimeout = 0;
    if (!cmdkit::WholeIn(w[0], 0, 1000, &llTimeout))
        return OutOfRange(pszResponse, w[0]);
    // The limit of 1000 keeps this cast lossless; the payload is two bytes.
    uint16_t usTimeout = static_cast<uint16_t>(llTimeout);
    cmdkit::PutPayload(pvOut, piOutLen, &usTimeout, sizeof(usTimeout));
    return CMD_RESULT_OK;
}

// Takes whole hundredths of a degree, so 9000 means 90 degrees. The upper limit of 36000 fits the
// 16-bit fields.
int CP_SETROTATANGLE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words w(pszParam, 3, 3, CMD_RESULT_MISSING_FIELD);
    int r = w.Check(pszResponse);
    if (r != CMD_RESULT_OK)
        return r;
    StRotatAngle_t stRec;
    for (int i = 0; i < 3; ++i) {
        long long llAngle = 0;
        // A refused angle returns CMD_RESULT_GRAMMAR, not the default result of OutOfRange().
        if (!cmdkit::WholeIn(w[i], 0, 36000, &llAngle))
            return OutOfRange(pszResponse, w[i], CMD_RESULT_GRAMMAR);
        stRec.ausAngle[i] = static_cast<uint16_t>(llAngle);
    }
    cmdkit::PutPayload(pvOut, piOutLen, &stRec, sizeof(stRec));
    return CMD_RESULT_OK;
}
