// Small tools shared by the setting, protocol and system command handlers:
// cutting a parameter text into fields the way the command language does,
// keyword lookups, number tests, response texts and fixed-width text fields.
// For the handlers inside the library, not for its users.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cmdkit {

// Up to N fields of a text, cut with cmmSplit (fields of 1024 bytes; the
// last field takes the rest). Held on the heap: handlers cut up to 36 fields.
class Fields {
public:
    // Separator ' ': spaces and commas both separate; ',': commas only.
    Fields(const char* text, int separator, int maxFields);
    int Count() const { return m_count; }
    // The i-th field, "" past the end.
    const char* operator[](int i) const;

private:
    std::vector<char> m_buf;
    int m_count = 0;
};

// Writes the response (printf form, bounded by the response buffer) and
// returns `result`. A null response buffer is left alone.
int Respond(char* response, int result, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Returns `result` with an empty response.
int Refuse(char* response, int result);

// Copy of a text in upper case (ASCII letters only); "" for null.
std::string Upper(const char* text);
// True for null, "" or a text of spaces only.
bool IsEmpty(const char* text);

// Keyword lookup with cmmMatch in a '|'-separated list. A word that is empty
// or holds a '|' never matches, so it cannot reach across entries.
bool Keyword(const char* word, const char* list, int* value);

// Nothing but decimal digits, at least one.
bool IsDigits(const char* text);
// Text that strtod takes whole (libc_isnumber): tells a mistyped number
// from a word, so that each gets its answer. Never read a value with it:
// values go through NumberIn and WholeIn.
bool IsNumber(const char* text);
// A number written in decimal (setcmd::DecimalShape: digits, an optional
// sign and '.', nothing else) whose value lies in [low, high]; its value
// into *value when given. "NAN", "INF", "1e308", "0x10" and "" are none.
bool NumberIn(const char* text, double low, double high, double* value = nullptr);
// The same without '.' (setcmd::Int).
bool WholeIn(const char* text, long long low, long long high, long long* value = nullptr);
// A dotted IPv4 address: four groups of decimal digits, each below 256
// (IsValidIPAddr).
bool IsIPv4(const char* text);
// Any ASCII letter in the text.
bool HasLetter(const char* text);

// Copies a text into a zero-filled field of `size` bytes. The caller has
// measured it: with `terminated`, at most size - 1 characters are taken;
// without, the text may fill the field.
void PutText(char* field, size_t size, const char* text, bool terminated = true);

// Copies `n` bytes of a record into the payload and sets its length.
void PutPayload(void* out, int* outLen, const void* record, int n);

}  // namespace cmdkit
