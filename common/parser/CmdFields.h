// Field functions of the command language: splitting a line into words,
// keyword lists, number checks and small text helpers. All work on
// zero-terminated text. Unless a function says otherwise, an output buffer
// must hold at least strlen(input) + 1 bytes; the outputs are never longer
// than the input.
#pragma once

#include <cstddef>

// First field of `text`: leading spaces skipped, the run up to the first
// space, comma or end. `rest` gets what follows after the spaces behind the
// field and at most one comma, without leading and trailing spaces. A text
// that begins with a comma gives an empty field and the text after that comma.
void cmmGetFirstField(char* field, char* rest, const char* text);
// The same first field, without the rest.
void cmmGetFirstWord(char* word, const char* text);

// Splits `text` into at most `n` fields of 1024 bytes: spaces are combined
// (a run of spaces and commas holding k commas becomes k commas, a run of
// spaces alone one space, a trailing run nothing), `separator` outside double
// quotes becomes a comma, and the text is cut at every comma; the n-th field
// takes the rest. A field longer than 1023 characters is cut. Returns the
// number of fields (at least 1), -1 for null `fields` or n < 1.
int cmmSplit(const char* text, char (*fields)[1024], int separator, int n);

// 0 when two consecutive bytes both exceed 0xA0 (a double-byte character),
// else 1.
int cmmCheckASCII(const char* text);

// Looks `word` up in a list of '|'-separated keyword and number pairs such as
// "|ONCE|8|ONTIME|2|" (exact, case-sensitive). 1 and the number when the word
// is a keyword followed by a number; otherwise *value = -1 and 0.
int cmmMatch(const char* word, const char* list, int* value);

// 1 when the text is not empty and strtod consumes all of it.
int libc_isnumber(const char* text);
// 1 when the text has no '.' / has a '.'.
int isinteger(const char* text);
int isfloat(const char* text);
// A number without '.' whose strtol value lies in [low, high].
int cmmNumerCheck_Int(const char* text, long low, long high);
// A number with a '.' whose value as a 32-bit float lies in
// [low - 1e-6, high + 1e-6].
int cmmNumerCheck_float(const char* text, float low, float high);

long libc_atoi(const char* text);
float libc_atof(const char* text);
char* libc_strupr(char* text);
char* libc_strlwr(char* text);
// Copy without leading and trailing spaces.
char* libc_strcpy_IS_WM(char* out, const char* text);
// The same, never writing more than `size` bytes (the copy is cut).
char* libc_strcpy_IS_WM_n(char* out, const char* text, size_t size);
char* libc_strcpy(char* out, const char* text);
char* libc_strncpy(char* out, const char* text, size_t n);
size_t libc_strlen(const char* text);
void* libc_memset(void* out, int value, size_t n);
void* libc_memcpy(void* out, const void* in, size_t n);
// 1 when any character of the text is alphanumeric / alphabetic.
int libc_isalnum(const char* text);
int libc_isalpha(const char* text);
// Adds the number of double quotes in the text to *count; 1 when it is then
// even.
int cmmQuoteCompare(const char* text, int* count);

// Copy without any spaces; the second copies at most n characters.
char* libc_strcpy_IS(char* out, const char* text);
char* libc_strncpy_IS(char* out, const char* text, size_t n);
// Number of characters that are not spaces.
size_t libc_strlen_IS(const char* text);
// Skips leading separators, copies the token up to the next separator without
// spaces into `token`, points *start and *end at the token's first character
// and one past its last, and returns the text after the separator (or the
// end of the text). Null for null arguments.
const char* libc_strtok(const char* text, int separator, const char** start, const char** end,
                        char* token);
// Removes every occurrence of `c` in place; returns the text.
char* delChar(char* text, int c);
// 16-bit sequence number counting down from 65535 to 1, never 0.
unsigned short cmmSequenceNumber();
