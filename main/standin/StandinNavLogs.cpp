// STAND-IN: binary log header preparation.
#include "standin/StandinNavLogs.h"

#include <cstring>

int InitBinaryLogHeader(OEM4_BINARY_HEADER* header)
{
    if (header == nullptr) return 2;
    uint8_t* p = reinterpret_cast<uint8_t*>(header);
    p[0] = 0xAA;
    p[1] = 0x44;
    p[2] = 0x12;
    p[3] = 28;
    // Two separate clears, so that bytes 4 and 5, which hold the identifier, stay as the caller
    // set them.
    memset(p + 6, 0, 6);
    memset(p + 14, 0, 6);
    p[12] = 90;
    p[13] = 20;
    return 0;
}
