// Command handlers: correction and engine settings. Each turns one keyword or
// number into a small fixed payload.
#include "common/cmd/cp_correction.h"

#include <cstdlib>
#include <string>

#include "common/cmd/HandlerKit.h"
#include "common/cmd/SettingArgs.h"

using namespace setcmd;

namespace {

// Used both as the text given to Refuse for a blank parameter and, in CP_PRNOFFSETCONFIG, for too
// few words; the text brings its own line end.
const char* const kTooLess = "Too less field!\r\n";
// Keyword lists are name and number pairs split by bars. The number after the matched name is what
// the handler puts into its payload.
const char* const kEnableList = "|DISABLE|0|ENABLE|1|";

// The parameter text as the one-value handlers see it: upper-cased, without
// leading and trailing spaces.
std::string Param(const char* pszParam)
{
    char szParam[CMD_LINE_SIZE];
    // A null parameter becomes an empty string, so handlers that skip the IsBlank test can still
    // call this. The copy is bounded by the size of the local buffer.
    libc_strcpy_IS_WM_n(szParam, pszParam != nullptr ? pszParam : "", sizeof(szParam));
    return Upper(szParam);
}

// One integer in [low, high] as a u32 payload; a refusal puts the parameter
// text into the response with `refusal`.
int OneInteger(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, long long low,
               long long high, int refusal)
{
    // A blank parameter returns its code before anything is written to the response, whereas a bad
    // value goes through Refuse with its text.
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    long long v = 0;
    if (!Int(strParam.c_str(), low, high, &v))
        return Refuse(pszResponse, refusal, strParam.c_str());
    // Each caller passes a lower limit of 0 or more and an upper limit of at most 1800, so the
    // cast to unsigned loses nothing. A new caller with a negative limit would send a wrapped
    // value.
    uint32_t ulValue = static_cast<uint32_t>(v);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

// The first word from a keyword list as a u32 payload; a refusal puts the
// whole parameter text into the response.
int FirstKeyword(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, const char* list)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    Words<2> w(strParam.c_str());
    int iValue = -1;
    // Only the first word is matched and the word count is not tested, so "ENABLE X" gives the
    // same payload as "ENABLE".
    if (!Keyword(w[0], list, &iValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strParam.c_str());
    uint32_t ulValue = static_cast<uint32_t>(iValue);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

}  // namespace

// Takes one to four words by position: switch, system, satellite, mode. A later field can only be
// given when those before it are, so "ENABLE WAAS 131 ZEROTOTWO" sends 1, 3, 131, 1.
int CP_SBASCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                   const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    Words<4> w(strParam.c_str());
    // These defaults stand for the words left out: system 1 (AUTO), no particular satellite, mode
    // 0 (NONE). "ENABLE" alone therefore sends 1, 1, 0, 0.
    StSbasControlCmd_t s = {0, 1, 0, 0};
    int iValue = -1;
    if (!Keyword(w[0], "|DISABLE|0|ENABLE|1", &iValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    s.ulEnable = static_cast<uint32_t>(iValue);
    if (w.n > 1) {
        if (!Keyword(w[1], "|NONE|0|AUTO|1|ANY|2|WAAS|3|EGNOS|4|MSAS|5|GAGAN|6|QZSS|7|SDCM|8", &iValue))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
        s.ulSystem = static_cast<uint32_t>(iValue);
    }
    if (w.n > 2) {
        // An SBAS satellite, or a number reading as 0 for none in particular.
        long long v = 0;
        // The two number ranges are tried in turn, and the gap between them is refused: 150 fits
        // neither and is not zero, so it ends as out of range.
        bool bSatellite = Int(w[2], 120, 141, &v) || Int(w[2], 183, 187, &v);
        bool bNone = Real(w[2], 0.0, 0.0);
        if (!bSatellite && !bNone)
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[2]);
        // v counts only when one of the ranges matched; a zero typed in any form that Real accepts
        // is sent as 0.
        s.ulSatellite = bSatellite ? static_cast<uint32_t>(v) : 0;
    }
    if (w.n > 3) {
        if (!Keyword(w[3], "|NONE|0|ZEROTOTWO|1|IGNOREZERO|2", &iValue))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[3]);
        s.ulMode = static_cast<uint32_t>(iValue);
    }
    return Send(pvOut, piOutLen, &s, sizeof(s));
}

// The delay belongs to SET only. "SET" alone sends mode 2 with 180 seconds, "SET 60" sends mode 2
// with 60, and "AUTO 60" is refused because the two fields contradict each other.
int CP_SBASTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                   const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    Words<3> w(strParam.c_str());
    StSbasTimeoutCmd_t t = {};
    // Set before parsing, so AUTO and a SET without a delay both carry 180 seconds. The reserved
    // bytes stay zero from the initialiser.
    t.dDelay_s = 180.0;
    int iMode = -1;
    if (!Keyword(w[0], "|AUTO|1|SET|2|", &iMode))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    t.ulMode = static_cast<uint32_t>(iMode);
    if (w.n > 1) {
        // This test comes before the delay is read, so after AUTO even a badly formed second word
        // is reported as a conflict between fields, not as a range error.
        if (iMode == 1)
            return Refuse(pszResponse, CMD_RESULT_RELATIVE,
                          "field 'delay' should not be set when field 'mode' is set to 'AUTO'!\r\n");
        double dDelay = 0.0;
        // Float sets the real limits, 2 to 2000. Real then reads the same word as a double, which
        // is what the record holds; its wider limits keep it from turning away a value near the
        // edge that Float has accepted.
        if (!Float(w[1], 2.0f, 2000.0f) || !Real(w[1], 0.0, 2001.0, &dDelay))
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[1]);
        if (w.n > 2)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[2]);
        t.dDelay_s = dDelay;
    }
    return Send(pvOut, piOutLen, &t, sizeof(t));
}

int CP_RTKTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    // The whole text must be one integer from 0 to 1800, and both limits are valid.
    return OneInteger(pszParam, pszResponse, pvOut, piOutLen, 0, 1800, CMD_RESULT_OUT_OF_RANGE);
}

int CP_DGPSTIMEOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                   const char*)
{
    return OneInteger(pszParam, pszResponse, pvOut, piOutLen, 0, 1800, CMD_RESULT_OUT_OF_RANGE);
}

int CP_RTKRELIABILITY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                      const char*)
{
    // Zero is refused here, unlike in the two time-out handlers.
    return OneInteger(pszParam, pszResponse, pvOut, piOutLen, 1, 4, CMD_RESULT_OUT_OF_RANGE);
}

int CP_RTKNETWORK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    if (IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    std::string strParam = Param(pszParam);
    // Room for three words, though two are allowed, lets the count show that a surplus word was
    // typed.
    Words<3> w(strParam.c_str());
    StRtkNetworkCmd_t r = {};
    int iMode = -1;
    // A bad mode and a surplus word share one refusal, which quotes the whole parameter text since
    // either part may be at fault.
    if (!Keyword(w[0], "|DISABLE|0|VRS|1|IMAX|2|", &iMode) || w.n > 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strParam.c_str());
    r.ulMode = static_cast<uint32_t>(iMode);
    // Without a second word the time constant stays 0, a value that cannot be typed because the
    // accepted range starts at 1. "VRS" sends 1, 0 and "VRS 5" sends 1, 5.
    if (w.n > 1) {
        long long v = 0;
        if (!Int(w[1], 1, 10, &v))
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Only support time const 1~10!\r\n");
        r.ulTimeConstant = static_cast<uint32_t>(v);
    }
    return Send(pvOut, piOutLen, &r, sizeof(r));
}

int CP_ADRMSADJUST(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                   const char*)
{
    if (IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    std::string strParam = Param(pszParam);
    long long v = 0;
    if (!Int(strParam.c_str(), 0, 2, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, strParam.c_str());
    // Zeroing the record first keeps the three reserved bytes at 0; the parameter "2" gives the
    // bytes 14 02 00 00 00 in hex.
    StAdrmsAdjustCmd_t a = {};
    a.ucTag = 0x14;
    a.ucValue = static_cast<uint8_t>(v);
    return Send(pvOut, piOutLen, &a, sizeof(a));
}

int CP_DIFFSATCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                      const char*)
{
    if (IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    std::string strParam = Param(pszParam);
    // A decimal number the record's 32 bits hold (its whole part is sent):
    // NAN, INF, -1, 1e308, 0x10 or 2^63 would reach the receiver as some
    // other value.
    double dValue = 0.0;
    if (!cmdkit::NumberIn(strParam.c_str(), 0.0, 4294967295.0, &dValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strParam.c_str());
    // The cast drops the fraction, so 2.9 is sent as 2. It relies on the range test above, because
    // converting a double that does not fit 32 unsigned bits is undefined in C++.
    uint32_t ulValue = static_cast<uint32_t>(dValue);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

int CP_PSRDIFFSOURCE(const char*, char*, void* pvOut, int* piOutLen, int, const char*)
{
    // The parameters are not read: the record is always nine zero bytes.
    const uint8_t aucZero[PSRDIFFSOURCE_PAYLOAD_SIZE] = {};
    return Send(pvOut, piOutLen, aucZero, sizeof(aucZero));
}

int CP_CONFIG_MSM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    long long v = 0;
    // Int limits the number to 32 to 64, and the second test leaves only the two ends, so 48 is
    // refused.
    if (!Int(strParam.c_str(), 32, 64, &v) || (v != 32 && v != 64))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, strParam.c_str());
    uint32_t ulValue = static_cast<uint32_t>(v);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

int CP_SETL2PL2CBIAS(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                     const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    float fBias = 0.0f;
    if (!Float(strParam.c_str(), -10.0f, 10.0f, &fBias))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, strParam.c_str());
    // The payload is the four bytes of the float itself, not a scaled integer.
    return Send(pvOut, piOutLen, &fBias, sizeof(fBias));
}

int CP_UNDULATION(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    std::string strParam = Param(pszParam);
    // The zeroed record is already the complete AUTO payload, kind 0 with value 0, so the AUTO
    // branch sends it unchanged.
    StUndulationCmd_t u = {};
    if (strParam == "AUTO")
        return Send(pvOut, piOutLen, &u, sizeof(u));
    float fUndulation = 0.0f;
    if (!Float(strParam.c_str(), -1000.0f, 1000.0f, &fUndulation))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strParam.c_str());
    // The kind becomes 1 only after the number has passed, which lets the receiver tell a typed 0
    // from AUTO. "-12.5" sends kind 1 and -12.5.
    u.ulKind = 1;
    u.fUndulation_m = fUndulation;
    return Send(pvOut, piOutLen, &u, sizeof(u));
}

int CP_CONFIG_SIMUMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    return FirstKeyword(pszParam, pszResponse, pvOut, piOutLen, kEnableList);
}

int CP_CONFIG_L1MASTER(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    return FirstKeyword(pszParam, pszResponse, pvOut, piOutLen, kEnableList);
}

int CP_CONFIG_BD3(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    return FirstKeyword(pszParam, pszResponse, pvOut, piOutLen, kEnableList);
}

int CP_CONFIG_NMEATYPE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    return FirstKeyword(pszParam, pszResponse, pvOut, piOutLen, "|VELMARO0|0|VELMARO1|1|");
}

int CP_ODOCOMMAND(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strParam = Param(pszParam);
    int iValue = -1;
    // The whole text goes to Keyword, not just its first word as in FirstKeyword.
    if (!Keyword(strParam.c_str(), "|STATIC|0|FORWARD|1|BACKWARD|2", &iValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strParam.c_str());
    uint32_t ulValue = static_cast<uint32_t>(iValue);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

int CP_PRNOFFSETCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    std::string strParam = Param(pszParam);
    Words<3> w(strParam.c_str());
    // There is no separate blank test: blank text has fewer than two words and is answered here. A
    // wrong word count returns the out-of-range code, while a bad value further down returns the
    // grammar code.
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, kTooLess);
    if (w.n > 2)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Too more field!\r\n");
    int iSystem = -1;
    long long v = 0;
    const char* pszBad = nullptr;
    // The system is checked first and the offset only if it passed, so the reply names the first
    // bad field. For "BDS 2000" that is 2000.
    if (!Keyword(w[0], "|GPS|0|GLO|1|BDS|2|GAL|3|", &iSystem))
        pszBad = w[0];
    else if (!Int(w[1], 0, 1000, &v))
        pszBad = w[1];
    if (pszBad != nullptr) {
        Say(pszResponse, "Don't support %s type!\r\n", pszBad);
        return CMD_RESULT_GRAMMAR;
    }
    // The order in the array is the payload order, system then offset: "BDS 100" sends 2, 100.
    uint32_t aulPayload[2] = {static_cast<uint32_t>(iSystem), static_cast<uint32_t>(v)};
    return Send(pvOut, piOutLen, aulPayload, sizeof(aulPayload));
}

int CP_REFSTATIONID(const char*, char*, void*, int*, int, const char*)
{
    // The output length is left as the caller set it, so it must hold a sensible value before the
    // call.
    return CMD_RESULT_OK;
}
