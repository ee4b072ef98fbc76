// Small helpers shared by the setting-command handlers: word splitting,
// keyword lists, strict number checks and response texts. Meant for the
// handlers inside the library, not for its users.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/parser/CmdFields.h"
#include "common/parser/CmdTypes.h"

namespace setcmd {

// Up to N words of a parameter text, cut like the parser cuts a line (spaces
// and commas separate words; the last word takes the rest of the text).
template <int N>
struct Words {
    char a[N][1024];
    int n = 0;

    explicit Words(const char* text)
    {
        std::memset(a, 0, sizeof(a));
        bool bEmpty = true;
        for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
            if (*p != ' ' && *p != ',') {
                bEmpty = false;
                break;
            }
        n = bEmpty ? 0 : cmmSplit(text, a, ' ', N);
        if (n < 0)
            n = 0;
    }
    const char* operator[](int i) const { return i >= 0 && i < n ? a[i] : ""; }
};

// Copy of a parameter text in upper case.
inline std::string Upper(const char* text)
{
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// True when the text holds nothing but spaces and commas.
inline bool IsBlank(const char* text)
{
    if (text == nullptr)
        return true;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != ' ' && *p != ',')
            return false;
    return true;
}

// Keyword lookup in a '|'-separated list of keyword and value. A word that is
// empty or holds a '|' itself never matches, so it cannot reach across
// entries of the list.
inline bool Keyword(const char* word, const char* list, int* value)
{
    int iValue = -1;
    bool bHit = word != nullptr && word[0] != '\0' && std::strchr(word, '|') == nullptr &&
                cmmMatch(word, list, &iValue) == 1;
    if (value != nullptr)
        *value = bHit ? iValue : -1;
    return bHit;
}

// The one reader of a number typed into a command field: decimal digits
// with an optional sign in front and, where a fraction is allowed, at most
// one '.' and an exponent ("4E1", "-1.5e-3": older builds took and saved
// that form, and saved settings must keep being applied), the whole field
// and nothing else. No hexadecimal, no INF or NAN, no spaces, not empty:
// such a text would read as some other value ("0x10" as 16, "NAN" as 0) and
// be taken. A whole number has no exponent ("1e308" is no count).
inline bool DecimalShape(const char* text, bool fraction)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    int nDigits = 0, nPoints = 0;
    for (; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9')
            ++nDigits;
        else if (*p == '.' && fraction && nPoints == 0)
            ++nPoints;
        else
            break;
    }
    if (nDigits == 0)
        return false;
    if (*p == '\0')
        return true;
    if (!fraction || (*p != 'e' && *p != 'E'))
        return false;
    ++p;
    if (*p == '+' || *p == '-')
        ++p;
    int nExponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        ++nExponent;
    return nExponent > 0 && *p == '\0';
}

// An integer in decimal (DecimalShape without '.') whose value lies in
// [low, high].
inline bool Int(const char* text, long long low, long long high, long long* value = nullptr)
{
    if (!DecimalShape(text, false))
        return false;
    const char* p = text;
    bool bNeg = false;
    if (*p == '+' || *p == '-') {
        bNeg = *p == '-';
        ++p;
    }
    long long v = 0;
    for (; *p != '\0'; ++p) {
        if (v > 100000000000LL)  // far beyond any range checked here
            return false;
        v = v * 10 + (*p - '0');
    }
    if (bNeg)
        v = -v;
    if (v < low || v > high)
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}

// A number in decimal (DecimalShape, a '.' allowed) whose value lies in
// [low, high].
inline bool Real(const char* text, double low, double high, double* value = nullptr)
{
    if (!DecimalShape(text, true))
        return false;
    const double v = std::strtod(text, nullptr);
    if (!std::isfinite(v) || !(v >= low && v <= high))  // too long for a double: none
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}

// A number read as a 32-bit float within [low, high] (the parser's
// float-field rule, with its 1e-6 of slack), in decimal (DecimalShape). An
// integer is a real number: "5" is 5.0.
inline bool Float(const char* text, float low, float high, float* value = nullptr)
{
    double d = 0.0;
    if (!Real(text, -FLT_MAX, FLT_MAX, &d))
        return false;
    const float f = static_cast<float>(d);
    if (!(f >= low - 1e-6f && f <= high + 1e-6f))
        return false;
    if (value != nullptr)
        *value = f;
    return true;
}

// Where the typed line holds an empty field: a run of separators with two
// commas or more between words ("ASSIGN 5,,10"). The parser joins the words
// it hands a handler with single spaces and the handler's split drops the
// empty ones, so the word after an empty field would take the place of the
// value left out. A run of separators at the line's end leaves out nothing
// ("FIX POSITION 40.1,116.2,50.3," as older builds took and saved it).
// Stops at a checksum's '*'. Returns the length of the line up to the empty
// field, its separators left out; -1 when there is none.
inline int EmptyFieldAt(const char* line)
{
    if (line == nullptr)
        return -1;
    int commas = 0, end = 0;
    bool inWord = false;
    for (const char* p = line; *p != '\0' && *p != '\r' && *p != '\n' && *p != '*'; ++p) {
        if (*p == ' ' || *p == ',' || *p == '\t') {
            if (*p == ',')
                ++commas;
            inWord = false;
            continue;
        }
        if (!inWord && commas >= 2)
            return end;
        inWord = true;
        commas = 0;
        end = static_cast<int>(p - line) + 1;
    }
    return -1;
}

inline bool EmptyField(const char* line)
{
    return EmptyFieldAt(line) >= 0;
}

// The refusal of a line with an empty field, naming where it is ("Empty
// field after FIX POSITION 30"), so a user, or the system log for a saved
// line, sees which one.
inline int RefuseEmptyField(char* response, int result, const char* line)
{
    const int at = EmptyFieldAt(line);
    if (response != nullptr)
        std::snprintf(response, CMD_RESPONSE_SIZE, "Empty field after %.*s\r\n", at > 200 ? 200 : (at < 0 ? 0 : at),
                      line != nullptr ? line : "");
    return result;
}

// Writes a formatted response text (bounded by the response buffer).
inline void Say(char* response, const char* format, ...)
{
    if (response == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(response, CMD_RESPONSE_SIZE, format, args);
    va_end(args);
}

// Refusal: response text and result code in one step.
inline int Refuse(char* response, int result, const char* text)
{
    Say(response, "%s", text != nullptr ? text : "");
    return result;
}

// Copies a text into a zero-filled fixed field; the caller has checked that
// it fits (strlen(text) < size).
inline void PutText(char* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size)
        n = size - 1;
    std::memcpy(field, text, n);
}

// Stores a payload of n bytes and its length.
inline int Send(void* out, int* outLen, const void* payload, size_t n)
{
    if (out != nullptr)
        std::memcpy(out, payload, n);
    if (outLen != nullptr)
        *outLen = static_cast<int>(n);
    return CMD_RESULT_OK;
}

}  // namespace setcmd
