// Command handlers: output-encryption provisioning command (#TEV).
// All have the handler type CmdHandler_t (parser/CmdTypes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdTypes.h"

int CP_TEV(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int iMaxRate,
        const char* pszLine);

// The provisioning payload (140 bytes, little-endian).
struct StTevCmd_t {
    uint32_t ulAction;     // ETevAction_t
    uint32_t ulItem;       // ETevItem_t
    uint32_t ulValueLen;   // bytes of the value; 0 for a read
    uint8_t aucValue[128]; // value bytes, zero-filled
};
static_assert(sizeof(StTevCmd_t) == 140, "StTevCmd_t is 140 bytes");
static_assert(offsetof(StTevCmd_t, ulItem) == 4, "layout");
static_assert(offsetof(StTevCmd_t, ulValueLen) == 8, "layout");
static_assert(offsetof(StTevCmd_t, aucValue) == 12, "layout");

enum ETevAction_t { ETevAction_Rx = 1, ETevAction_Set = 2 };
enum ETevItem_t {
    ETevItem_SerialNum = 1,  // 16 bytes
    ETevItem_UniqueKey = 2,  // 32 bytes
    ETevItem_Hmac = 3,       // 20 bytes
    ETevItem_Iv = 4,         // 16 bytes
    ETevItem_Dyn = 5         // 64 bytes
};

// Value 0..15 of a hexadecimal digit (either case); 0 for any other
// character.
unsigned char Uchartohex(char c);
// Reads the first `digits` characters of `text` as hexadecimal, two digits to
// a byte, high nibble first, skipping characters that are not hexadecimal
// digits; `bytes` bytes of `out` are zeroed first and never written past.
// 2 when digits < 2 * bytes or the text is shorter than `digits`, else 0.
int StrToHex(const char* text, int digits, unsigned char* out, int bytes);
// The same checks; reads the characters from the last to the first, the last
// digit being the low nibble of byte 0, so that `out` holds, as a
// little-endian number, the value the text writes in ordinary notation.
int CrC32ToHex(const char* text, int digits, unsigned char* out, int bytes);
// Copies a command line for the system log with the value of a #TEV line
// replaced by '*'; any other line is copied unchanged. `out` gets at most
// `size` bytes with the terminating zero.
void TevMaskLine(const char* line, char* out, size_t size);
