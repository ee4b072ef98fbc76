// Small exported helpers shared by every program: check values of the output
// formats, MSB-first bit fields, bitmaps, log-period arithmetic, calendar and
// GPS-time conversions, and a few text and path functions.
//
// All names are exported unmangled. Results follow the library's convention
// unless a function says otherwise.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// ---- check values -------------------------------------------------------

// Reflected CRC-32, polynomial 0xEDB88320, initial value 0, no final
// inversion: the check value of the ASCII and binary logs. 0 for length <= 0.
unsigned int CalculateCRC32(char const* data, int length);

// CRC-24Q of RTCM 3 (polynomial 0x1864CFB, MSB first), continued from `seed`
// and masked to 24 bits. length <= 0 returns the seed masked.
unsigned int crc24q_hash(unsigned int seed, char const* data, int length);

// Sum of the bytes modulo 256 (compact frames); 0 for length < 1.
unsigned char CalculateCRC256(char const* data, int length);

// XOR of `count` bytes (NMEA: the characters between '$' and '*').
// 0 for count <= 0 or null data.
unsigned char CalculateNMEACheckSum(int count, void const* data);

// Checks "$...*HH" (HH upper-case hexadecimal). 2 for a malformed sentence,
// 1 for a wrong checksum, 0 when good; on 0 the text before '*' is copied into
// `out` when given (it must hold `length` bytes).
int VerifyCheckSum(char const* sentence, unsigned int length, void* out);

// XOR of the first `length` bytes, stored at data[length] and returned.
unsigned char ByteXORCreat(unsigned char* data, int length);

// Builds a binary message for the baseband controller into `out` (room of
// `outSize` bytes) from `textLen` bytes of `text`; returns its total length,
// 0 for an unsupported identifier, a text shorter than the message needs, no
// room, or bad arguments.
int PackMsgToBB(unsigned char* out, int outSize, char const* text, int textLen, int id);

// ---- bit fields (bit 0 = MSB of byte 0) ---------------------------------

unsigned int getbitu(unsigned char const* buffer, int position, int length);
int getbits(unsigned char const* buffer, int position, int length);
// Sign-magnitude field: first bit the sign, the rest the magnitude.
double getbitg(unsigned char const* buffer, int position, int length);
void setbitu(unsigned char* buffer, int position, int length, unsigned int value);
void setbits(unsigned char* buffer, int position, int length, int value);

int CountOnes(unsigned int value);
// Bit n counted from the most significant bit (n = 0 is bit 31).
int isNumTrue(unsigned int mask, int n);
// The 64-bit mask first:second, n = 0 the MSB of `first`.
int isNumTrue64(unsigned int first, unsigned int second, int n);

// Bitmap of `words` 32-bit words, bit b = bit (b & 7) of byte b / 8.
// -1 outside the bitmap.
int GetCurBit(char const* bitmap, int words, unsigned int bit);
int SetCurBit(char* bitmap, int words, unsigned int bit, int value);

// ---- arithmetic ---------------------------------------------------------

unsigned int GetGCD(unsigned int a, unsigned int b);
// 1 when value is a whole multiple of step, compared in thousandths.
int isMultiple_double(double value, double step);

// ---- calendar and GPS time ----------------------------------------------

// UTC calendar date and time to GPS week and seconds of week (no leap
// seconds). 1 on success, 0 for an invalid date.
int UTCToGPSTime(short* week, double* seconds, int year, int month, int day, int hour,
                 int minute, int second);
// UTC+8 to UTC in place (and back); 1 on success, 0 for invalid input.
int BeiJingTToUTCT(int* year, int* month, int* day, int* hour);
int UTCTToBeiJingT(int* year, int* month, int* day, int* hour);
// Week of `seconds` given a reference time of the same week.
int GetWeekForWeekSlip(int week, double reference, double seconds);

// ---- text and paths -----------------------------------------------------

char* vl_strupr(char* text);
// Ends the text at its first NUL, CR or LF within `max` characters,
// upper-cases it and returns its length.
int ReMoveStringEnd0d0a(char* text, int max);
// Replaces `from` by `to` outside double quotes.
char* cmmReplace(char* text, int from, int to);
// Drops leading spaces; a run of spaces and commas becomes its commas, or one
// space when it holds none; a trailing run is dropped. `out` needs
// strlen(text) + 1 bytes.
char* cmmCombineSpace(char* out, char const* text);
// Splits into at most `count` fields of 32 bytes (the last takes the rest).
int cmmSplit(char const* text, char (*fields)[32], int separator, int count);
// Copies the text from the start tag up to the end tag into `out` (room of
// `outSize` bytes, NUL included) from the first `textLen` bytes of `text`;
// returns the offset of the end tag in `text`, 0 when not found or when it
// does not fit (then `out` is empty).
int GetStrByTags(char* out, int outSize, char const* text, int textLen, char const* start, char const* end);
char* GetDevNameByIndex(char* out, int index, char const* kind);
// "<root>/<device>/" with the run-time root (ZOL20_PROC_PATH, default
// "/tmp/zol20") into `out` (room of `outSize` bytes); null for null
// arguments, an unusable root or a path that does not fit.
char* GetSavePathStr(char* out, int outSize, char const* device);
// Reads the saved setting "<root>/<device>/<device>_<name>".
int GetConfigFile(char const* device, char const* name, char* out, int max);

// Prints "Assertion failed: ..." to standard error and aborts.
void _assert(char const* expression, char const* file, int line);

#ifdef __cplusplus
}

#include <cstring>

// Copies a device name into a 32-byte field: zero-filled, cut at 31
// characters.
inline void CopyName32(char* dst, const char* src)
{
    std::memset(dst, 0, 32);
    if (src != nullptr) std::memcpy(dst, src, strnlen(src, 31));
}
#endif
