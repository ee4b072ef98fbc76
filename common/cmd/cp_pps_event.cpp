// Command handlers: PPS outputs and their timing signal, dynamic PPS, the
// event-mark input and the timing-path delays.
#include "common/cmd/cp_pps_event.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/cmd/SettingArgs.h"
#include "common/cmd/cp_satellite.h"
#include "common/parser/CmdHash.h"
#include "common/parser/CommandParser.h"

using namespace setcmd;

namespace {

// Turns the parameter text of timing commands into fixed binary records. A handler upper-cases the
// text, splits it into words, checks them from left to right and returns at the first bad one, so
// Send runs only once the checks have passed. PpsConfig and CP_PPSCONTROL fill the same
// StPpsConfigCmd_t, and ucForm marks which layout the record carries. The two frequency helpers
// serve the signal selection in PpsConfig: one tests a mask against a satellite system, the other
// looks up the code that is sent. No handler keeps state between calls.
const char* const kTooLess = "Too less field!\r\n";
// In these lists each word is followed by the number that Keyword hands back for it.
const char* const kEnableList = "|DISABLE|0|ENABLE|1|";
const char* const kPolarityList = "|POSITIVE|0|NEGATIVE|1|";

// Writes the answer and hands back the grammar code, so a caller can refuse in one return.
// PpsConfig also uses it for numbers out of range: a width of 0 is answered as an unsupported
// type.
int TypeError(char* pszResponse, const char* pszWord)
{
    Say(pszResponse, "Don't support %s type!\r\n", pszWord);
    return CMD_RESULT_GRAMMAR;
}

// The word count picks the form: exactly two words select a signal, any other count is read as
// output settings. A new output form with two words would therefore never reach the second half.
int PpsConfig(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, uint8_t ucOutput)
{
    std::string strUp = Upper(pszParam);
    Words<7> w(strUp.c_str());
    if (w.n == 0)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, kTooLess);
    StPpsConfigCmd_t p = {};

    if (w.n == 2) {
        // Selection of the signal the timing solution uses.
        int iSystem = -1;
        if (!Keyword(w[0], "|GPS|0|GLO|1|GAL|2|BDS|3|", &iSystem)) {
            Say(pszResponse, "Don't support %s system!\r\n", w[0]);
            return CMD_RESULT_GRAMMAR;
        }
        // The mask serves only the check against the system; the record carries the separate code
        // from GetAlgGnssFreq. A name must be known to both lookups to be accepted.
        uint32_t ulMask = GetFreqType(w[1]);
        if (ulMask == 0) {
            Say(pszResponse, "Don't support %s Frequency!\r\n", w[1]);
            return CMD_RESULT_GRAMMAR;
        }
        if (!CheckFreqIsMatchedSys(iSystem, ulMask)) {
            Say(pszResponse, "system %s and frequency %s do not matched!\r\n", w[0], w[1]);
            return CMD_RESULT_GRAMMAR;
        }
        uint32_t ulCode = GetAlgGnssFreq(w[1]);
        if (ulCode == 0) {
            Say(pszResponse, "Algorithms don't support %s frequency!\r\n", w[1]);
            return CMD_RESULT_GRAMMAR;
        }
        p.ucForm = 2;
        // This byte holds the satellite system in form 2 but the time reference in form 1, with
        // different numbering: GAL is 2 here and 4 there.
        p.ucRefOrSystem = static_cast<uint8_t>(iSystem);
        p.ulFreqCode = ulCode;
        return Send(pvOut, piOutLen, &p, sizeof(p));
    }

    // Output settings.
    int iType = -1;
    if (!Keyword(w[0], "|DISABLE|0|ENABLE|1|ENABLE2|2", &iType))
        return TypeError(pszResponse, w[0]);
    p.ucForm = 1;
    if (iType == 0) {
        // Two words were taken by the selection branch above, so this catches DISABLE followed by
        // two or more words.
        if (w.n > 1) {
            Say(pszResponse, "Format error %s \r\n", w[1]);
            return CMD_RESULT_GRAMMAR;
        }
        return Send(pvOut, piOutLen, &p, sizeof(p));
    }
    if (w.n < 7)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, kTooLess);
    p.ucFlags = iType == 2 ? (PPS_FLAG_ENABLED | PPS_FLAG_ENABLE2) : PPS_FLAG_ENABLED;

    int iRef = -1;
    if (!Keyword(w[1], "|UTC|0|GPS|1|BDS|2|GLO|3|GAL|4|MMTUTC|5|MMTGPS|6|MMTBDS|7|MMTGLO|8|MMTGAL|9|",
                 &iRef))
        return TypeError(pszResponse, w[1]);
    int iPolarity = -1;
    if (!Keyword(w[2], kPolarityList, &iPolarity))
        return TypeError(pszResponse, w[2]);
    long long llWidth = 0, llPeriod = 0, llDelay1 = 0, llDelay2 = 0;
    if (!Int(w[3], 1, 1000000, &llWidth))
        return TypeError(pszResponse, w[3]);
    // The upper bound of 20000 keeps the period within the 16-bit sPeriod_ms.
    if (!Int(w[4], 50, 20000, &llPeriod))
        return TypeError(pszResponse, w[4]);
    if (!Int(w[5], -32768, 32767, &llDelay1))
        return TypeError(pszResponse, w[5]);
    if (!Int(w[6], -32768, 32767, &llDelay2))
        return TypeError(pszResponse, w[6]);
    // Width is in microseconds and period in milliseconds, hence the factor. With a period of 50
    // the limit is 50000: a width of 49999 passes and 50000 is refused.
    if (llWidth >= llPeriod * 1000)
        return Refuse(pszResponse, CMD_RESULT_RELATIVE, "'Width' can not larger than 'period'!\r\n");

    p.ucRefOrSystem = static_cast<uint8_t>(iRef);
    if (iPolarity == 1)
        p.ucFlags |= PPS_FLAG_NEGATIVE;
    p.ucOutput = ucOutput;
    p.ulWidth_us = static_cast<uint32_t>(llWidth);
    p.sPeriod_ms = static_cast<int16_t>(llPeriod);
    p.sDelay1 = static_cast<int16_t>(llDelay1);
    p.lDelay2 = static_cast<int32_t>(llDelay2);
    return Send(pvOut, piOutLen, &p, sizeof(p));
}

}  // namespace

// Returns 0 for a null, empty or unknown name and for a stored value of zero or less, so callers
// can treat 0 as unsupported.
uint32_t GetAlgGnssFreq(const char* pszName)
{
    if (pszName == nullptr || pszName[0] == '\0')
        return 0;
    CommandParsingLists();
    std::string strUp = Upper(pszName);
    int iValue = -1;
    if (HashSearch(strUp.c_str(), HashList_astAlgGnssFreq, HASH_ALGGNSSFREQ_SLOTS, &iValue) != 1 ||
        iValue < 0)
        return 0;
    return static_cast<uint32_t>(iValue);
}

// Returns 1 only when every set bit of the mask belongs to the system. For system 1, 0xC00 leaves
// nothing after masking and passes, while 0x1400 leaves 0x1000 and fails. An empty mask and an
// unlisted system give 0. System 5 has a case here although the keywords of PpsConfig stop at 3.
int CheckFreqIsMatchedSys(int iSystem, uint32_t ulMask)
{
    if (ulMask == 0)
        return 0;
    switch (iSystem) {
    case 0:
        return ulMask < 16 ? 1 : 0;
    case 1:
        return (ulMask & ~0xC00u) == 0 ? 1 : 0;
    case 2:
        return (ulMask & ~0x7000u) == 0 ? 1 : 0;
    case 3:
        return (ulMask & ~0x783F0u) == 0 ? 1 : 0;
    case 5:
        return (ulMask & ~0x780000u) == 0 ? 1 : 0;
    default:
        return 0;
    }
}

int CP_PPSCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return PpsConfig(pszParam, pszResponse, pvOut, piOutLen, 0);
}

int CP_PPSCONFIG1(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return PpsConfig(pszParam, pszResponse, pvOut, piOutLen, 1);
}

// The payload is a bare 32-bit word, 0 or 1, not a record.
int CP_PPSDYNAMIC(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<2> w(strUp.c_str());
    int iValue = -1;
    if (!Keyword(w[0], kEnableList, &iValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    uint32_t ulValue = static_cast<uint32_t>(iValue);
    return Send(pvOut, piOutLen, &ulValue, sizeof(ulValue));
}

int CP_EVENT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    StEventConfigCmd_t e = {};
    int iValue = -1;
    if (!Keyword(w[0], kEnableList, &iValue))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    // DISABLE sends the all-zero record at once, and words after it are not looked at.
    if (iValue == 0)
        return Send(pvOut, piOutLen, &e, sizeof(e));
    int iPolarity = -1;
    if (!Keyword(w[1], kPolarityList, &iPolarity))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
    long long llGuard = 0;
    if (!Int(w[2], 2, 3599999, &llGuard))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[2]);
    e.ulEnabled = 1;
    e.ulPolarity = static_cast<uint32_t>(iPolarity);
    e.ulTimeGuard = static_cast<uint32_t>(llGuard);
    return Send(pvOut, piOutLen, &e, sizeof(e));
}

// All three delays are required. The variable v is reused, so each value must be stored before the
// next Int call overwrites it.
int CP_CVT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strUp = Upper(pszParam);
    Words<4> w(strUp.c_str());
    if (w.n < 3)
        return Refuse(pszResponse, CMD_RESULT_MISSING_FIELD, kTooLess);
    StDelayCmd_t d = {};
    long long v = 0;
    if (!Int(w[0], 0, 5000, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "RF delay should be 0-5000!\r\n");
    d.ulRfDelay = static_cast<uint32_t>(v);
    if (!Int(w[1], 0, 1000, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Receiver delay1 should be 0-1000!\r\n");
    d.ulRxDelay1 = static_cast<uint32_t>(v);
    if (!Int(w[2], 0, 1000, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Receiver delay2 should be 0-1000!\r\n");
    d.ulRxDelay2 = static_cast<uint32_t>(v);
    return Send(pvOut, piOutLen, &d, sizeof(d));
}

// All four words are required and checked even for DISABLE, whose record still carries polarity,
// period and width.
int CP_PPSCONTROL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strUp = Upper(pszParam);
    Words<4> w(strUp.c_str());
    if (w.n < 4)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, kTooLess);
    int iEnable = -1;
    if (!Keyword(w[0], kEnableList, &iEnable))
        return TypeError(pszResponse, w[0]);
    int iPolarity = -1;
    if (!Keyword(w[1], kPolarityList, &iPolarity))
        return TypeError(pszResponse, w[1]);
    // Period: 1 to 20 whole seconds, or 0.05 to 20 written with a decimal point.
    double dPeriod_s = 0.0;
    // The first two tests decide which spellings and ranges are accepted; Real then delivers the
    // value as a double for the calculations below.
    if ((!Int(w[2], 1, 20) && !Float(w[2], 0.05f, 20.0f)) || !Real(w[2], 0.0, 20.0, &dPeriod_s))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[2]);
    // Width in milliseconds.
    if (!libc_isnumber(w[3]))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[3]);
    double dWidth_ms = 0.0;
    // The limit depends on the period, so the period must be read first. A period of 1 second
    // allows a width of up to 500 ms.
    if (!Real(w[3], 0.0, dPeriod_s * 1000.0 / 2.0, &dWidth_ms)) {
        Say(pszResponse, "pulse-width '%s' can not bigger than half of period", w[3]);
        return CMD_RESULT_RELATIVE;
    }
    StPpsConfigCmd_t p = {};
    // This form byte differs from the 1 and 2 that PpsConfig sets, which keeps the records
    // distinguishable. Fields not set here, such as the delays, stay zero.
    p.ucForm = '!';
    p.ucRefOrSystem = 2;
    p.ucFlags = static_cast<uint8_t>((iEnable == 1 ? PPS_FLAG_ENABLED : 0) |
                                     (iPolarity == 1 ? PPS_FLAG_NEGATIVE : 0));
    // Adding 0.5 before the cast rounds to the nearest unit, since the cast alone cuts off the
    // fraction. A width of 0.1236 ms gives 123.6, then 124.1, and is stored as 124 rather than
    // 123.
    p.ulWidth_us = static_cast<uint32_t>(dWidth_ms * 1000.0 + 0.5);
    p.sPeriod_ms = static_cast<int16_t>(dPeriod_s * 1000.0 + 0.5);
    return Send(pvOut, piOutLen, &p, sizeof(p));
}
