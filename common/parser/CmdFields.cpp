// Field functions of the command language.
#include "common/parser/CmdFields.h"

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/zol_util.h"

namespace {

bool IsAsciiAlpha(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Cuts to size - 1 characters and always terminates. The size must be at least 1, as size - 1
// would wrap at 0; the source needs no terminator.
void CopyField(char* out, size_t size, const char* begin, size_t len)
{
    if (len >= size)
        len = size - 1;
    std::memcpy(out, begin, len);
    out[len] = '\0';
}

// A double outside the float range becomes +-infinity rather than an
// undefined conversion.
float ToFloat(double d)
{
    if (std::isnan(d))
        return static_cast<float>(d);
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

}  // namespace

// Splits off one field; passing the rest back in as the text walks through a line. Spaces around
// the separator and one comma are consumed, so "a , b" gives "a" and "b", while "a,,b" leaves
// ",b", whose next field is empty. No size is passed: both buffers must have room for their part
// of the text.
void cmmGetFirstField(char* field, char* rest, const char* text)
{
    if (text == nullptr) {
        if (field != nullptr)
            field[0] = '\0';
        if (rest != nullptr)
            rest[0] = '\0';
        return;
    }
    const char* p = text;
    while (*p == ' ')
        ++p;
    const char* pField = p;
    size_t nField = 0;
    if (*p == ',') {
        ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != ',')
            ++p;
        nField = static_cast<size_t>(p - pField);
        while (*p == ' ')
            ++p;
        if (*p == ',')
            ++p;
    }
    // The rest first: `field` may not alias `text`, but keep the order safe
    // for callers that pass the rest buffer as the text.
    std::string strRest(p);
    std::string strField(pField, nField);
    if (field != nullptr)
        std::memcpy(field, strField.c_str(), strField.size() + 1);
    if (rest != nullptr)
        libc_strcpy_IS_WM(rest, strRest.c_str());
}

// Unlike cmmGetFirstField it reports nothing of what follows. A text that starts with a comma
// gives an empty word. The word may share the text's buffer, since the copy is a memmove.
void cmmGetFirstWord(char* word, const char* text)
{
    if (word == nullptr)
        return;
    word[0] = '\0';
    if (text == nullptr)
        return;
    const char* p = text;
    while (*p == ' ')
        ++p;
    const char* pStart = p;
    if (*p != ',')
        while (*p != '\0' && *p != ' ' && *p != ',')
            ++p;
    size_t n = static_cast<size_t>(p - pStart);
    std::memmove(word, pStart, n);
    word[n] = '\0';
}

// Returns the number of fields filled, or -1 for bad arguments. The last allowed field takes all
// that is left, commas included: "a,b,c" with n = 2 gives "a" and "b,c". An empty or null text
// still counts as one empty field.
int cmmSplit(const char* text, char (*fields)[1024], int separator, int n)
{
    if (fields == nullptr || n < 1)
        return -1;
    const char* pszText = text != nullptr ? text : "";
    // The work buffer has just the text's length plus a terminator, so neither of the next two
    // calls may lengthen the text.
    std::string strNorm(std::strlen(pszText) + 1, '\0');
    cmmCombineSpace(&strNorm[0], pszText);
    cmmReplace(&strNorm[0], separator, ',');
    // Drops the zero bytes left behind when the text got shorter, because the last field's length
    // is computed from size().
    strNorm.resize(std::strlen(strNorm.c_str()));

    int nFields = 0;
    size_t pos = 0;
    for (;;) {
        if (nFields == n - 1) {
            CopyField(fields[nFields++], 1024, strNorm.c_str() + pos, strNorm.size() - pos);
            break;
        }
        size_t comma = strNorm.find(',', pos);
        if (comma == std::string::npos) {
            CopyField(fields[nFields++], 1024, strNorm.c_str() + pos, strNorm.size() - pos);
            break;
        }
        CopyField(fields[nFields++], 1024, strNorm.c_str() + pos, comma - pos);
        pos = comma + 1;
    }
    return nFields;
}

// Returns 0 as soon as two neighbouring bytes are both above 0xA0; a lone high byte passes.
// Testing p[1] as well ends the loop before a pair would include the terminator.
int cmmCheckASCII(const char* text)
{
    if (text == nullptr)
        return 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p[0] != 0 && p[1] != 0;
         ++p)
        if (p[0] > 0xA0 && p[1] > 0xA0)
            return 0;
    return 1;
}

// The list alternates words and numbers between bars. With "|ON|1|OFF|0|" the word "OFF" is
// searched as "|OFF|" and yields 0. Only the first hit is tried, and the comparison is
// case-sensitive. Without a match the value is set to -1, so the return value must tell a real -1
// from a miss.
int cmmMatch(const char* word, const char* list, int* value)
{
    int iValue = -1;
    int iFound = 0;
    if (word != nullptr && list != nullptr) {
        std::string strKey = std::string("|") + word + "|";
        const char* pHit = std::strstr(list, strKey.c_str());
        if (pHit != nullptr) {
            const char* pValue = pHit + strKey.size();
            // The closing bar may be absent after the last number.
            const char* pEnd = std::strchr(pValue, '|');
            std::string strValue = pEnd != nullptr ? std::string(pValue, pEnd) : std::string(pValue);
            if (libc_isnumber(strValue.c_str())) {
                iValue = static_cast<int>(std::strtol(strValue.c_str(), nullptr, 10));
                iFound = 1;
            }
        }
    }
    if (value != nullptr)
        *value = iValue;
    return iFound;
}

// The whole text must be consumed by strtod, so "12x" and "12 " fail while " 12" and "1e5" pass.
// Overflow is not refused: "1e999" still counts as a number.
int libc_isnumber(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    char* pEnd = nullptr;
    errno = 0;
    (void)std::strtod(text, &pEnd);
    return pEnd != text && *pEnd == '\0' ? 1 : 0;
}

// Looks only for a decimal point, so "abc" passes too; the range checks below therefore ask
// libc_isnumber first, which also turns away null.
int isinteger(const char* text)
{
    return text != nullptr && std::strchr(text, '.') == nullptr ? 1 : 0;
}

int isfloat(const char* text)
{
    return text != nullptr && std::strchr(text, '.') != nullptr ? 1 : 0;
}

int cmmNumerCheck_Int(const char* text, long low, long high)
{
    if (!libc_isnumber(text) || !isinteger(text))
        return 0;
    long lValue = std::strtol(text, nullptr, 10);
    return lValue >= low && lValue <= high ? 1 : 0;
}

// A decimal point is required: "5" is refused where "5.0" is accepted. The small margin keeps a
// value equal to a limit from failing through float rounding.
int cmmNumerCheck_float(const char* text, float low, float high)
{
    if (!libc_isnumber(text) || !isfloat(text))
        return 0;
    float fValue = libc_atof(text);
    return fValue >= low - 1e-6f && fValue <= high + 1e-6f ? 1 : 0;
}

long libc_atoi(const char* text)
{
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

float libc_atof(const char* text)
{
    return text != nullptr ? ToFloat(std::strtod(text, nullptr)) : 0.0f;
}

char* libc_strupr(char* text)
{
    if (text != nullptr)
        for (char* p = text; *p != '\0'; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char* libc_strlwr(char* text)
{
    if (text != nullptr)
        for (char* p = text; *p != '\0'; ++p)
            if (*p >= 'A' && *p <= 'Z')
                *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

// Trims spaces at both ends, then cuts to size - 1 characters, so leading spaces use up no room: "
// abcdef" with size 5 gives "abcd". Spaces inside stay, and tabs are not trimmed. The buffers may
// overlap, which allows trimming in place.
char* libc_strcpy_IS_WM_n(char* out, const char* text, size_t size)
{
    if (out == nullptr || size == 0)
        return out;
    if (text == nullptr) {
        out[0] = '\0';
        return out;
    }
    const char* pBegin = text;
    while (*pBegin == ' ')
        ++pBegin;
    const char* pEnd = pBegin + std::strlen(pBegin);
    while (pEnd > pBegin && pEnd[-1] == ' ')
        --pEnd;
    size_t n = static_cast<size_t>(pEnd - pBegin);
    if (n >= size)
        n = size - 1;
    std::memmove(out, pBegin, n);
    out[n] = '\0';
    return out;
}

// The size comes from the text, not from the buffer, so the caller must provide room for the
// trimmed text and its terminator.
char* libc_strcpy_IS_WM(char* out, const char* text)
{
    return libc_strcpy_IS_WM_n(out, text, text != nullptr ? std::strlen(text) + 1 : 1);
}

// From here to libc_memcpy the arguments go straight to the standard functions, without the null
// checks found elsewhere in these helpers.
char* libc_strcpy(char* out, const char* text)
{
    return std::strcpy(out, text);
}

// As with strncpy, no terminator is written when the text has n or more characters.
char* libc_strncpy(char* out, const char* text, size_t n)
{
    return std::strncpy(out, text, n);
}

size_t libc_strlen(const char* text)
{
    return std::strlen(text);
}

void* libc_memset(void* out, int value, size_t n)
{
    return std::memset(out, value, n);
}

void* libc_memcpy(void* out, const void* in, size_t n)
{
    return std::memcpy(out, in, n);
}

// One letter or digit anywhere is enough: "--7" gives 1.
int libc_isalnum(const char* text)
{
    if (text != nullptr)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
            if (IsAsciiAlpha(*p) || IsAsciiDigit(*p))
                return 1;
    return 0;
}

int libc_isalpha(const char* text)
{
    if (text != nullptr)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
            if (IsAsciiAlpha(*p))
                return 1;
    return 0;
}

// Adds to the caller's count instead of starting at zero, so quotes can be followed over several
// pieces: a count of 1 and a text with one more quote give 2, which is balanced.
int cmmQuoteCompare(const char* text, int* count)
{
    if (count == nullptr)
        return 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p)
            if (*p == '"')
                ++*count;
    return *count % 2 == 0 ? 1 : 0;
}

char* libc_strcpy_IS(char* out, const char* text)
{
    return libc_strncpy_IS(out, text, static_cast<size_t>(-1));
}

// Here n limits the characters kept and leaves out the terminator, so the buffer needs up to n + 1
// bytes: "a b c" with n = 2 gives "ab". Writing never overtakes reading, so out may be the text
// itself.
char* libc_strncpy_IS(char* out, const char* text, size_t n)
{
    if (out == nullptr)
        return out;
    size_t i = 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0' && i < n; ++p)
            if (*p != ' ')
                out[i++] = *p;
    out[i] = '\0';
    return out;
}

size_t libc_strlen_IS(const char* text)
{
    size_t n = 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p)
            if (*p != ' ')
                ++n;
    return n;
}

// Keeps no state between calls: the returned pointer is the text for the next one. With ';' the
// text ";;a b;c" gives the token "ab", start and end around the raw "a b", and a return value
// pointing at "c". Leading separators are skipped, so empty fields are not reported.
const char* libc_strtok(const char* text, int separator, const char** start, const char** end,
                        char* token)
{
    if (text == nullptr || start == nullptr || end == nullptr || token == nullptr)
        return nullptr;
    const char* p = text;
    while (*p != '\0' && *p == separator)
        ++p;
    *start = p;
    while (*p != '\0' && *p != separator)
        ++p;
    *end = p;
    size_t i = 0;
    for (const char* q = *start; q < *end; ++q)
        if (*q != ' ')
            token[i++] = *q;
    token[i] = '\0';
    // At the end of the text this points at the terminator, not null, so a caller's loop has to
    // stop on an empty token.
    return *p != '\0' ? p + 1 : p;
}

char* delChar(char* text, int c)
{
    if (text == nullptr)
        return text;
    char* pOut = text;
    // Closes the gaps in place; the write position never passes the read position.
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != static_cast<char>(c))
            *pOut++ = *p;
    *pOut = '\0';
    return text;
}

// Counts down from 65535 to 1 and starts again, so 0 is never returned. Threads calling at once
// get different numbers: a failed exchange reloads usCurrent, and the next value is worked out
// afresh.
unsigned short cmmSequenceNumber()
{
    static std::atomic<unsigned short> s_usNext{65535};
    unsigned short usCurrent = s_usNext.load();
    unsigned short usNext;
    do {
        usNext = usCurrent > 1 ? static_cast<unsigned short>(usCurrent - 1) : 65535;
    } while (!s_usNext.compare_exchange_weak(usCurrent, usNext));
    return usCurrent;
}
