// Small tools shared by the setting, protocol and system command handlers.
#include "common/cmd/HandlerKit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/cmd/SettingArgs.h"
#include "common/cmd/cp_netport.h"
#include "common/parser/CmdFields.h"
#include "common/parser/CmdTypes.h"

namespace cmdkit {

namespace {
// Width of one field. The constructor hands cmmSplit the flat buffer as rows of this width and
// operator[] steps by it, so field 2 starts at byte 2048; both must keep using the same value.
constexpr int kFieldSize = 1024;
}

Fields::Fields(const char* text, int separator, int maxFields)
{
    if (maxFields < 1)
        maxFields = 1;
    // One zero-filled block holds every row, so the room for maxFields fields exists before
    // cmmSplit writes into it.
    m_buf.assign(static_cast<size_t>(maxFields) * kFieldSize, '\0');
    int n = cmmSplit(text != nullptr ? text : "", reinterpret_cast<char(*)[kFieldSize]>(m_buf.data()),
                     separator, maxFields);
    m_count = n > 0 ? n : 0;
}

// The pointer leads into this object's own buffer, so it must not be used after the Fields object
// is gone. A negative index also gives "".
const char* Fields::operator[](int i) const
{
    if (i < 0 || i >= m_count)
        return "";
    return m_buf.data() + static_cast<size_t>(i) * kFieldSize;
}

int Respond(char* response, int result, const char* format, ...)
{
    // The result code goes back even without a buffer, so a handler can end on this call without
    // testing for null itself.
    if (response != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(response, CMD_RESPONSE_SIZE, format, args);
        va_end(args);
    }
    return result;
}

int Refuse(char* response, int result)
{
    if (response != nullptr)
        response[0] = '\0';
    return result;
}

std::string Upper(const char* text)
{
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool IsEmpty(const char* text)
{
    if (text == nullptr)
        return true;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != ' ')
            return false;
    return true;
}

bool Keyword(const char* word, const char* list, int* value)
{
    int iValue = -1;
    // The null and empty tests come first because strchr needs a valid string. On a miss *value
    // becomes -1, whatever the caller had put there.
    bool bHit = word != nullptr && word[0] != '\0' && std::strchr(word, '|') == nullptr &&
                cmmMatch(word, list, &iValue) == 1;
    if (value != nullptr)
        *value = bHit ? iValue : -1;
    return bHit;
}

bool IsDigits(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool IsNumber(const char* text)
{
    return libc_isnumber(text) == 1;
}

bool NumberIn(const char* text, double low, double high, double* value)
{
    return setcmd::Real(text, low, high, value);
}

bool WholeIn(const char* text, long long low, long long high, long long* value)
{
    return setcmd::Int(text, low, high, value);
}

bool IsIPv4(const char* text)
{
    return IsValidIPAddr(text) == 0;
}

bool HasLetter(const char* text)
{
    return libc_isalpha(text) == 1;
}

void PutText(char* field, size_t size, const char* text, bool terminated)
{
    std::memset(field, 0, size);
    if (text == nullptr || size == 0)
        return;
    // strnlen stops at the field's size, so a longer text is not scanned to its end.
    size_t n = strnlen(text, size);
    // Keeps the last byte of the zero fill as the terminator: 8 characters for a field of 8 are
    // cut to 7.
    if (terminated && n >= size)
        n = size - 1;
    std::memcpy(field, text, n);
}

void PutPayload(void* out, int* outLen, const void* record, int n)
{
    if (out != nullptr)
        std::memcpy(out, record, static_cast<size_t>(n));
    if (outLen != nullptr)
        *outLen = n;
}

}  // namespace cmdkit
