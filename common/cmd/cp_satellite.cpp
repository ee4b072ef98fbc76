// Command handlers: satellite selection commands (signal masks, lock-out of
// satellites and systems, channel assignment, RTK elevation mask).
#include "common/cmd/cp_satellite.h"

#include <string>

#include "common/cmd/SettingArgs.h"
#include "common/cmd/cp_log.h"
#include "common/parser/CmdHash.h"
#include "common/parser/CommandParser.h"

using namespace setcmd;

namespace {

const char* const kTooLess = "Too less field!\r\n";
const char* const kTooMuch = "Too much fields!\r\n";
const char* const kStateList = "|IDLE|0|ACTIVE|1|AUTO|2|";
// These numbers go into the payload and are the system numbers that CheckPrnBySystem switches on,
// so the two must change together.
const char* const kAssignSystemList = "|GPS|0|BD2|2|GALILEO|3|GLONASS|4|SBAS|5|";

enum { STATE_IDLE = 0, STATE_ACTIVE = 1 };

// An angle of a mask: a decimal number within [-90, 90], as a 32-bit float.
bool MaskAngle(const char* text, float* angle)
{
    double d = 0.0;
    // On refusal *angle is left as it was.
    if (!Real(text, -90.0, 90.0, &d))
        return false;
    *angle = static_cast<float>(d);
    return true;
}

// Bit i of the mask belongs to entry i of the value array: bits 0x5 write entries 0 and 2. Entries
// without a bit are not touched, so the bit field tells the reader of the record which values
// count.
void SetSignals(uint32_t bits, float value, uint32_t* pulBits, float* afValues)
{
    *pulBits |= bits;
    for (int i = 0; i < MASK_SIGNAL_COUNT; ++i)
        if (bits & (1u << i))
            afValues[i] = value;
}

// Looks at the satellite count and not at aucSat, so the count must be up to date before the call.
bool NothingLockedOut(const StLockoutInfo_t& st)
{
    uint16_t usCount = st.usSatCount;
    return st.ucGps == 0 && st.ucBds == 0 && st.ucGlonass == 0 && st.ucGalileo == 0 && usCount == 0;
}

// Satellite index of a lock-out system word and number: -1 for a GLONASS
// number with no slot (89 to 99); -2 when the number is out of range.
int LockoutIndex(int iSystem, long long v)
{
    // Maps the numbers of each system into one index space whose blocks do not overlap: 1 to 32,
    // 38 to 61, 75 to 110 and 161 to 223. "GL 70" gives 43 and "BD 5" gives 165.
    switch (iSystem) {
    case 1:  // GP
        return v >= 1 && v <= 32 ? static_cast<int>(v) : -2;
    case 2:  // GL: slot numbers 65 to 88 are satellites 38 to 61
        if (v < 65 || v > 99)
            return -2;
        // The two negative results are treated differently by LockoutSatellite: -1 is accepted and
        // sends a record that marks nothing, while -2 is refused.
        return v <= 88 ? static_cast<int>(v - 27) : -1;
    case 3:  // GA: PRN 1 to 36 are satellites 75 to 110
        return v >= 1 && v <= 36 ? static_cast<int>(v + 74) : -2;
    case 4:  // BD: PRN 1 to 63 are satellites 161 to 223
        return v >= 1 && v <= 63 ? static_cast<int>(v + 160) : -2;
    default:
        return -2;
    }
}

// Common part of CP_LOCKOUT and CP_UNLOCKOUT. It checks the words and builds a record naming one
// satellite; it neither reads nor changes the lock-out state, so unlocking a satellite that is not
// locked is not noticed here.
int LockoutSatellite(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, bool bLock)
{
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    if (w.n > 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMuch);
    int iSystem = -1;
    if (!Keyword(w[0], "|GP|1|GL|2|GA|3|BD|4|", &iSystem))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    long long v = 0;
    // Text that is not a number ends up as -2 too, so "GP abc" and "GP 40" get the same
    // out-of-range answer.
    int iIndex = Int(w[1], -1000000, 1000000, &v) ? LockoutIndex(iSystem, v) : -2;
    if (iIndex == -2)
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[1]);

    // The change only: the state is kept where lock-outs are applied. A
    // GLONASS number without a slot changes nothing.
    StLockoutInfo_t st{};
    if (iIndex >= 0) {
        st.aucSat[iIndex] = 1;
        st.usSatCount = 1;
        // Apart from the command, this byte is the only difference between lock and unlock.
        // ApplyLockoutChange does not read it from the change; it goes by the command identifier.
        st.ucActive = bLock ? 1 : 0;
    }
    return Send(pvOut, piOutLen, &st, sizeof(st));
}

// Matches the whole parameter as one system name. The numbers in its list differ from those in
// LockoutSatellite, where BD is 4 and GL is 2, so the two lists cannot be exchanged.
int LockoutSystem(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, bool bLock)
{
    char szParam[CMD_LINE_SIZE];
    libc_strcpy_IS_WM_n(szParam, pszParam != nullptr ? pszParam : "", sizeof(szParam));
    if (szParam[0] == '\0')
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooLess);
    std::string strUp = Upper(szParam);
    int iSystem = -1;
    if (!Keyword(strUp.c_str(), "|GP|0|BD|2|GA|3|GL|4|", &iSystem))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, szParam);

    StLockoutInfo_t st{};
    // Keyword has accepted the word, so the value is 0, 2, 3 or 4, and the last branch stands for
    // GL.
    uint8_t* pucSystem = iSystem == 0   ? &st.ucGps
                         : iSystem == 2 ? &st.ucBds
                         : iSystem == 3 ? &st.ucGalileo
                                        : &st.ucGlonass;
    *pucSystem = 1;
    st.ucActive = bLock ? 1 : 0;
    return Send(pvOut, piOutLen, &st, sizeof(st));
}

}  // namespace

// The result is used as a set of signal bits. 0 means the name was not found, and callers refuse
// it; a null or empty name and an entry whose value is not positive give 0 as well.
uint32_t GetFreqType(const char* pszName)
{
    if (pszName == nullptr || pszName[0] == '\0')
        return 0;
    CommandParsingLists();
    std::string strUp = Upper(pszName);
    int iValue = -1;
    if (HashSearch(strUp.c_str(), HashList_astFreq, HASH_FREQ_SLOTS, &iValue) != 1 || iValue < 0)
        return 0;
    return static_cast<uint32_t>(iValue);
}

// Has three results: 0 for text that is not a number, 1 for a number in one of the satellite
// blocks, and -1 for a number outside them. "43" gives 1 and "150" gives -1. Callers must tell -1
// from 0, because CP_ASSIGNALL accepts the former for the IDLE state.
int CheckPrnIfNormal(const char* pszText)
{
    long long v = 0;
    if (pszText == nullptr || !Int(pszText, -1000000000LL, 1000000000LL, &v))
        return 0;
    bool bIndex = (v >= 1 && v <= 61) || (v >= 75 && v <= 110) || (v >= 120 && v <= 138) ||
                  (v >= 161 && v <= 223);
    return bIndex ? 1 : -1;
}

// Bit 0x10 of iFlags says that iSystem was really given. Without it the number is checked against
// all blocks and -1 is possible; with it the answer is just 1 or 0. "80" fits system 3 but gives 0
// for system 2.
int CheckPrnBySystem(const char* pszText, int iSystem, int iFlags)
{
    long long v = 0;
    if (pszText == nullptr || !Int(pszText, -1000000000LL, 1000000000LL, &v))
        return 0;
    if ((iFlags & 0x10) == 0)
        return CheckPrnIfNormal(pszText);
    switch (iSystem) {
    case 0:
        return v >= 0 && v <= 37 ? 1 : 0;
    case 2:
        return v >= 161 && v <= 223 ? 1 : 0;
    case 3:
        return v >= 75 && v <= 110 ? 1 : 0;
    case 4:
        return v >= 38 && v <= 61 ? 1 : 0;
    case 5:
        return v >= 120 && v <= 138 ? 1 : 0;
    default:
        return 0;
    }
}

// The first word selects the form, and each form fills only its own fields of a zeroed
// StMaskCmd_t, so the receiver of the record sees which mask to change. The order of the tests
// matters, because several forms can begin with a sign.
int CP_MASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    if (EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_GRAMMAR, pszLine);
    if (IsBlank(pszParam)) {
        // A bare MASK asks for the mask log once.
        StLogCmd_t stLog = {};
        stLog.ulLogId = 2;
        stLog.ulTrigger = 8;
        Send(pvOut, piOutLen, &stLog, sizeof(stLog));
        // pvOut now holds a StLogCmd_t and not a StMaskCmd_t; this return value is what tells the
        // caller so.
        return CMD_RESULT_LOG_REQUEST;
    }
    std::string strUp = Upper(pszParam);
    Words<4> w(strUp.c_str());
    if (w.n > 3)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMuch);

    StMaskCmd_t m = {};
    const std::string strFirst = w[0];
    // Matches a lone "-" only; "-CN0", a negative angle and a signed name are sorted out further
    // down.
    if (strFirst == "-") {
        // Remove every mask.
        m.ulUnmasked = MASK_ALL_SIGNALS;
        m.ulElevRemoved = MASK_ALL_SIGNALS;
        m.ulCn0Removed = MASK_ALL_SIGNALS;
        for (float& f : m.afElevRemoved_deg)
            f = -90.0f;
        return Send(pvOut, piOutLen, &m, sizeof(m));
    }
    // Tested before the signed names, since a negative angle also starts with '-' and would
    // otherwise be looked up as a name to unmask.
    if (DecimalShape(w[0], true)) {
        // Elevation mask, for every signal or for the named ones.
        float fAngle = 0.0f;
        if (!MaskAngle(w[0], &fAngle))
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Angle out of range\r\n");
        if (w.n == 3)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, kTooMuch);
        // Without a name the angle applies to all signals: "10" sets every bit of MASK_ALL_SIGNALS
        // and writes 10.0 to the matching entries. A name narrows the set to its own bits.
        uint32_t ulBits = MASK_ALL_SIGNALS;
        if (w.n == 2) {
            ulBits = GetFreqType(w[1]);
            if (ulBits == 0) {
                Say(pszResponse, "not found sys or freq %s\r\n", w[1]);
                return CMD_RESULT_OUT_OF_RANGE;
            }
        }
        SetSignals(ulBits, fAngle, &m.ulElevSignals, m.afElevMask_deg);
        return Send(pvOut, piOutLen, &m, sizeof(m));
    }
    if (strFirst == "CN0" || strFirst == "+CN0") {
        // Carrier-to-noise mask.
        if (w.n == 1)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Angle not found\r\n");
        // The shape is tested before the range so that malformed text is a grammar error and a
        // well-formed number beyond the limits is an out-of-range error.
        if (!DecimalShape(w[1], true)) {
            Say(pszResponse, "Angle invalid:%s\r\n", w[1]);
            return CMD_RESULT_GRAMMAR;
        }
        float fValue = 0.0f;
        // The value shares the limits of the elevation angle, -90 to 90.
        if (!MaskAngle(w[1], &fValue))
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, "Angle out of range\r\n");
        uint32_t ulBits = MASK_ALL_SIGNALS;
        if (w.n == 3) {
            ulBits = GetFreqType(w[2]);
            if (ulBits == 0) {
                Say(pszResponse, "not found sys or freq %s\r\n", w[2]);
                return CMD_RESULT_OUT_OF_RANGE;
            }
        }
        SetSignals(ulBits, fValue, &m.ulCn0Signals, m.afCn0Mask);
        return Send(pvOut, piOutLen, &m, sizeof(m));
    }
    // Must come before the sign is stripped below, or "CN0" would be looked up as a signal name.
    // With further words it falls through to the grammar refusal.
    if (strFirst == "-CN0" && w.n == 1) {
        m.ulCn0Removed = MASK_ALL_SIGNALS;
        for (float& f : m.afCn0Removed)
            f = -90.0f;
        return Send(pvOut, piOutLen, &m, sizeof(m));
    }
    // A signal or system name: '+' or nothing masks it out, '-' unmasks it.
    if (w.n > 1)
        return CMD_RESULT_GRAMMAR;
    const char* pszName = w[0];
    // One leading sign is removed for the lookup, while the error text shows the word with its
    // sign.
    bool bUnmask = pszName[0] == '-';
    if (pszName[0] == '-' || pszName[0] == '+')
        ++pszName;
    uint32_t ulBits = GetFreqType(pszName);
    if (ulBits == 0) {
        Say(pszResponse, "Keyword error: %s\r\n", w[0]);
        return CMD_RESULT_GRAMMAR;
    }
    if (bUnmask)
        m.ulUnmasked = ulBits;
    else
        m.ulMaskedOut = ulBits;
    return Send(pvOut, piOutLen, &m, sizeof(m));
}

// Puts a '-' before the parameter and lets CP_MASK do the rest, so a signal name X becomes "-X"
// and ends in ulUnmasked. The line is passed on unchanged, so the empty-field check sees what was
// received. The blank test must stay here, because a blank parameter would turn into "-" and
// remove every mask.
int CP_UNMASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
              const char* pszLine)
{
    if (IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "please input system or frequency\r\n");
    char szParam[CMD_LINE_SIZE];
    libc_strcpy_IS_WM_n(szParam, pszParam, sizeof(szParam));
    std::string strMask = std::string("-") + szParam;
    return CP_MASK(strMask.c_str(), pszResponse, pvOut, piOutLen, iMaxRate, pszLine);
}

// Applies a record built by the lock-out handlers to the kept state. Returns 0 when applied, 1
// when an unlock found nothing to undo, and 2 for a null state or an unknown identifier. The work
// is done on a copy, so *state is unchanged after 1 or 2.
int ApplyLockoutChange(StLockoutInfo_t* state, uint32_t cmdId, const StLockoutInfo_t& change)
{
    if (state == nullptr)
        return 2;
    StLockoutInfo_t st = *state;
    // This array and the next are walked with one index, so both must list the systems in the same
    // order. The pointers lead into the copy, not into *state.
    uint8_t* const apucSys[4] = {&st.ucGps, &st.ucBds, &st.ucGlonass, &st.ucGalileo};
    const uint8_t aucChange[4] = {change.ucGps, change.ucBds, change.ucGlonass, change.ucGalileo};
    bool bUndone = false;
    switch (cmdId) {
    case LOCKOUT_CMD_ALL_OFF:
        *state = StLockoutInfo_t{};
        return 0;
    case LOCKOUT_CMD_SAT:
    case LOCKOUT_CMD_UNSAT:
        for (int i = 0; i < LOCKOUT_SAT_COUNT; ++i) {
            if (change.aucSat[i] == 0)
                continue;
            // An unlock counts only when it clears a satellite that was set: index 43 with
            // aucSat[43] at 0 leaves bUndone false and the call returns 1. Locking a satellite
            // again is accepted and returns 0.
            if (cmdId == LOCKOUT_CMD_UNSAT && st.aucSat[i] == 0)
                continue;
            if (cmdId == LOCKOUT_CMD_UNSAT)
                bUndone = true;
            st.aucSat[i] = cmdId == LOCKOUT_CMD_SAT ? 1 : 0;
        }
        if (cmdId == LOCKOUT_CMD_UNSAT && !bUndone)
            return 1;
        break;
    case LOCKOUT_CMD_SYSTEM:
    case LOCKOUT_CMD_UNSYSTEM:
        for (int i = 0; i < 4; ++i) {
            if (aucChange[i] == 0)
                continue;
            // The old flag must be read before the assignment below clears it.
            if (cmdId == LOCKOUT_CMD_UNSYSTEM && *apucSys[i] != 0)
                bUndone = true;
            *apucSys[i] = cmdId == LOCKOUT_CMD_SYSTEM ? 1 : 0;
        }
        if (cmdId == LOCKOUT_CMD_UNSYSTEM && !bUndone)
            return 1;
        break;
    default:
        return 2;
    }
    // Count and active byte follow from the state itself.
    int iCount = 0;
    // Counting afresh, rather than adding change.usSatCount, keeps the count right when a
    // satellite is locked twice.
    for (uint8_t b : st.aucSat)
        iCount += b != 0 ? 1 : 0;
    st.usSatCount = static_cast<uint16_t>(iCount);
    st.ucActive = 0;
    // Comes after the count is stored, since NothingLockedOut reads it. The byte stays 1 while a
    // single system is still locked out, even with no satellite in the list.
    st.ucActive = NothingLockedOut(st) ? 0 : 1;
    *state = st;
    return 0;
}

int CP_LOCKOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return LockoutSatellite(pszParam, pszResponse, pvOut, piOutLen, true);
}

int CP_UNLOCKOUT(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return LockoutSatellite(pszParam, pszResponse, pvOut, piOutLen, false);
}

// Takes no parameter and sends an all-zero record. With LOCKOUT_CMD_ALL_OFF, ApplyLockoutChange
// resets the whole state without looking at the record.
int CP_UNLOCKOUTALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                    const char*)
{
    if (!IsBlank(pszParam))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, pszParam);
    const StLockoutInfo_t st{};
    return Send(pvOut, piOutLen, &st, sizeof(st));
}

int CP_LOCKOUTSYSTEM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                     const char*)
{
    return LockoutSystem(pszParam, pszResponse, pvOut, piOutLen, true);
}

int CP_UNLOCKOUTSYSTEM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                       const char*)
{
    return LockoutSystem(pszParam, pszResponse, pvOut, piOutLen, false);
}

// The words are a channel, an optional state, a satellite, a Doppler and its window, in that
// order. "3 ACTIVE 12 250 500" gives channel 3, state 1, satellite 12, Doppler 250 and window 500;
// what is left out at the end stays 0.
int CP_ASSIGN(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_GRAMMAR, pszLine);
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<6> w(strUp.c_str());
    StAssignCmd_t a = {};
    long long v = 0;
    if (!Int(w[0], 0, 100, &v))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    a.ulChannelOrSystem = static_cast<uint32_t>(v);
    if (w.n == 1)
        return Send(pvOut, piOutLen, &a, sizeof(a));

    // i is the next word to read; it skips the state word only when there is one. iState stays -1
    // without it, which the satellite check below relies on.
    int i = 1;
    int iState = -1;
    if (Keyword(w[1], kStateList, &iState)) {
        a.ulState = static_cast<uint32_t>(iState);
        i = 2;
        if (w.n == 2) {
            // IDLE and AUTO need no satellite; ACTIVE does.
            if (iState == STATE_ACTIVE)
                return Refuse(pszResponse, CMD_RESULT_RELATIVE,
                              "prn should be set when state is 'ACTIVE'");
            return Send(pvOut, piOutLen, &a, sizeof(a));
        }
    }
    if (!Int(w[i], 0, 138, &v))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    // With ACTIVE or AUTO the satellite must lie in 1 to 61 or 120 to 138. "3 ACTIVE 70" is
    // refused, while "3 IDLE 70" and "3 70" pass.
    if (iState >= 0 && iState != STATE_IDLE && !((v >= 1 && v <= 61) || (v >= 120 && v <= 138)))
        return Refuse(pszResponse, CMD_RESULT_RELATIVE, w[i]);
    a.ulSatellite = static_cast<uint32_t>(v);
    ++i;
    if (i < w.n) {
        if (!Int(w[i], -100000, 100000, &v))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
        a.lDoppler_Hz = static_cast<int32_t>(v);
        ++i;
    }
    if (i < w.n) {
        if (!Int(w[i], 0, 10000, &v))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
        a.ulDopplerWindow_Hz = static_cast<uint32_t>(v);
        ++i;
    }
    // A word still unread here is one too many; six places are enough to notice it after the five
    // valid ones.
    if (i < w.n)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    return Send(pvOut, piOutLen, &a, sizeof(a));
}

// All words are optional: a system, a state, a satellite, a Doppler and its window. An empty
// parameter sends the ACTIVE state for system 0 with no satellite.
int CP_ASSIGNALL(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char* pszLine)
{
    // An empty field would let the next value take its place.
    if (EmptyField(pszLine))
        return setcmd::RefuseEmptyField(pszResponse, CMD_RESULT_OUT_OF_RANGE, pszLine);
    StAssignCmd_t a = {};
    // The default applies when no state word is given. It may go without a satellite, whereas
    // ACTIVE written out may not.
    a.ulState = STATE_ACTIVE;
    if (IsBlank(pszParam))
        return Send(pvOut, piOutLen, &a, sizeof(a));
    std::string strUp = Upper(pszParam);
    Words<6> w(strUp.c_str());
    int i = 0;
    int iValue = -1;
    bool bSystem = false;
    if (Keyword(w[i], kAssignSystemList, &iValue)) {
        a.ulChannelOrSystem = static_cast<uint32_t>(iValue);
        bSystem = true;
        ++i;
    }
    if (i == w.n)
        return Send(pvOut, piOutLen, &a, sizeof(a));
    bool bState = false;
    if (Keyword(w[i], kStateList, &iValue)) {
        a.ulState = static_cast<uint32_t>(iValue);
        bState = true;
        ++i;
        if (i == w.n) {
            if (iValue == STATE_ACTIVE)
                return Refuse(pszResponse, CMD_RESULT_RELATIVE,
                              "prn should be set when state is 'ACTIVE'");
            return Send(pvOut, piOutLen, &a, sizeof(a));
        }
    }

    // Satellite number.
    int iPrn = CheckPrnBySystem(w[i], static_cast<int>(a.ulChannelOrSystem), bSystem ? 0x10 : 0);
    long long v = 0;
    // The check returns only a class, so the number is read again here. The lower limit 0 refuses
    // negative numbers, which the check without a system reports as -1.
    if (iPrn == 0 || !Int(w[i], 0, 1000000000LL, &v))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    // A number outside all blocks is allowed only for IDLE: "IDLE 150" is sent and "150" alone is
    // refused, because the default state is ACTIVE.
    if (iPrn < 0 && !(bState && a.ulState == STATE_IDLE)) {
        Say(pszResponse, "state must be \"IDLE\" if prn is %s", w[i]);
        return CMD_RESULT_RELATIVE;
    }
    a.ulSatellite = static_cast<uint32_t>(v);
    ++i;
    if (i == w.n) {
        // The default window is set only when the line ends with the satellite: 165 gets 3000 and
        // 166 gets 5000. Once a Doppler is given, an omitted window stays 0.
        a.ulDopplerWindow_Hz = a.ulSatellite < 166 ? 3000 : 5000;
        return Send(pvOut, piOutLen, &a, sizeof(a));
    }

    // Doppler and its window.
    if (!Int(w[i], -100000, 100000, &v))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[i]);
    a.lDoppler_Hz = static_cast<int32_t>(v);
    ++i;
    if (i < w.n) {
        if (!Int(w[i], 0, 10000, &v))
            return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[i]);
        a.ulDopplerWindow_Hz = static_cast<uint32_t>(v);
        ++i;
    }
    if (i < w.n)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    // Catches an omitted window as well as a written 0: "BD2 170 200" is refused because its
    // window is still 0.
    if (a.ulDopplerWindow_Hz == 0 && a.ulSatellite >= 161 && a.ulSatellite <= 223)
        return Refuse(pszResponse, CMD_RESULT_RELATIVE,
                      "DopplerWindow can not be 0 if satellite is GEO(check prn)");
    return Send(pvOut, piOutLen, &a, sizeof(a));
}

// Accepts "AUTO" alone, which sends mode 0 with 5 degrees, or "USER" with an angle from 0 to 90,
// which sends mode 1. USER without an angle is refused.
int CP_RTKELEVMASK(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                   const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    StRtkElevMaskCmd_t m = {};
    const std::string strFirst = w[0];
    if (strFirst == "AUTO") {
        if (w.n > 1)
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
        m.ulMode = 0;
        m.fAngle_deg = 5.0f;
        return Send(pvOut, piOutLen, &m, sizeof(m));
    }
    if (strFirst != "USER")
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    if (w.n > 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[2]);
    long long llWhole = 0;
    // A whole number such as "15" is taken by Int; "12.5" fails there and is read by Float with
    // the same limits.
    if (Int(w[1], 0, 90, &llWhole))
        m.fAngle_deg = static_cast<float>(llWhole);
    else if (!Float(w[1], 0.0f, 90.0f, &m.fAngle_deg))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
    m.ulMode = 1;
    return Send(pvOut, piOutLen, &m, sizeof(m));
}

// Handlers exported without a command name of their own.

int CP_UNASSIGN(const char* pszParam, char* pszResponse, void* pvOut, int*, int, const char*)
{
    // Fills the assignment record (channel and state) but sends no payload.
    if (IsBlank(pszParam))
        return CMD_RESULT_RELATIVE;
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    StAssignCmd_t a = {};
    long long v = 0;
    if (!Int(w[0], 0, 100, &v))
        return Refuse(pszResponse, CMD_RESULT_NO_MATCH, w[0]);
    a.ulChannelOrSystem = static_cast<uint32_t>(v);
    int iState = -1;
    if (w.n > 1) {
        // The word echoed is the last one: the unknown state when there are two words, the surplus
        // word when there are three. Without a state word ulState stays 0, the value of IDLE.
        if (w.n > 2 || !Keyword(w[1], kStateList, &iState))
            return Refuse(pszResponse, CMD_RESULT_NO_MATCH, w[w.n - 1]);
        a.ulState = static_cast<uint32_t>(iState);
    }
    // A null pvOut is accepted; the parameters are still checked and the result is still OK.
    if (pvOut != nullptr)
        std::memcpy(pvOut, &a, sizeof(a));
    return CMD_RESULT_OK;
}

int CP_UNASSIGNALL(const char* pszParam, char* pszResponse, void* pvOut, int*, int, const char*)
{
    // Fills the assignment record (system) but sends no payload.
    StAssignCmd_t a = {};
    // A blank parameter gives the same all-zero record as "GPS", whose number is 0.
    if (!IsBlank(pszParam)) {
        std::string strUp = Upper(pszParam);
        Words<2> w(strUp.c_str());
        int iSystem = -1;
        if (w.n > 1 || !Keyword(w[0], kAssignSystemList, &iSystem))
            return Refuse(pszResponse, CMD_RESULT_NO_MATCH, strUp.c_str());
        a.ulChannelOrSystem = static_cast<uint32_t>(iSystem);
    }
    if (pvOut != nullptr)
        std::memcpy(pvOut, &a, sizeof(a));
    return CMD_RESULT_OK;
}

// The system word is optional and i ends up at the angle, so "10" and "GPS 10" send the same
// record with system 0. The list here also knows BD1, which kAssignSystemList lacks.
int CP_ECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<3> w(strUp.c_str());
    StEcutoffCmd_t e = {};
    int i = 0;
    int iSystem = -1;
    if (Keyword(w[0], "|GPS|0|BD1|1|BD2|2|GALILEO|3|GLONASS|4|SBAS|5|", &iSystem)) {
        e.ulSystem = static_cast<uint32_t>(iSystem);
        i = 1;
    }
    // Reached with a system name but no angle, such as "GPS" alone.
    if (i >= w.n)
        return Refuse(pszResponse, CMD_RESULT_MISSING_FIELD, w[0]);
    if (i + 1 < w.n)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i + 1]);
    if (!Float(w[i], -90.0f, 90.0f, &e.fAngle_deg))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[i]);
    return Send(pvOut, piOutLen, &e, sizeof(e));
}

int CP_BD2ECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strUp = Upper(pszParam);
    Words<2> w(strUp.c_str());
    if (w.n > 1)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
    StEcutoffCmd_t e = {};
    if (!Float(w[0], -90.0f, 90.0f, &e.fAngle_deg))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[0]);
    // The number of BD2 in the CP_ECUTOFF list, so the record equals the one for "BD2" with the
    // same angle there.
    e.ulSystem = 2;
    return Send(pvOut, piOutLen, &e, sizeof(e));
}

int CP_GLOECUTOFF(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int,
                  const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_RELATIVE;
    std::string strUp = Upper(pszParam);
    Words<2> w(strUp.c_str());
    float fAngle = 0.0f;
    if (w.n > 1 || !Float(w[0], -90.0f, 90.0f, &fAngle))
        return Refuse(pszResponse, CMD_RESULT_NO_MATCH, strUp.c_str());
    // Sends the bare 32-bit float and not a StEcutoffCmd_t, so the payload carries no system
    // number and the receiver must know it from the command.
    return Send(pvOut, piOutLen, &fAngle, sizeof(fAngle));
}
