// What a log handler writes, for the unit tests of the formatters and of
// the modules that feed them: a port to write to, a header, one handler run
// into a fresh output, and the checks of a '#' line and a binary frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/util/zol_util.h"
#include "logs/solution/forms/LogForms.h"
#include "main/base/registry/LogRequestTable.h"

namespace zoltest {
namespace logout {

inline StLogOutPort_t Port(uint8_t addr = 0xC0)
{
    StLogOutPort_t p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szPortName, "COM1");
    p.ucPortAddr = addr;
    p.ucActive = 1;
    return p;
}

inline OEM4_BINARY_HEADER Header(uint16_t week, uint32_t ms)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof h);
    InitBinaryLogHeader(&h);
    h.ucTimeStatus = 160;
    h.usWeek = week;
    h.uiMs = ms;
    return h;
}

// Runs a handler into a fresh output; returns the text written (result in *r).
inline std::string Emit(ZolLogHandler_t h, const void* data, int length, int* r = nullptr, StLogOutPort_t port = Port())
{
    static char out[ZOL_LOG_OUT_ROOM + 1];
    int n = 0;
    int res = h(data, length, &port, out, &n, nullptr);
    if (r != nullptr) *r = res;
    return std::string(out, static_cast<size_t>(n));
}

// The body of a '#' line between ';' and '*', its CRC or XOR checked.
inline std::string Body(const std::string& line, bool xorCheck = false, size_t checkFrom = 1)
{
    const size_t semi = line.find(';'), star = line.rfind('*');
    if (semi == std::string::npos || star == std::string::npos) return "<no frame>";
    char want[16];
    if (xorCheck)
        snprintf(want, sizeof want, "%02X", CalculateNMEACheckSum(static_cast<int>(star - checkFrom), line.data() + checkFrom));
    else
        snprintf(want, sizeof want, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
    if (line.substr(star + 1, strlen(want)) != want) return "<bad check>";
    return line.substr(semi + 1, star - semi - 1);
}

inline bool BinaryCrcOk(const std::string& m)
{
    if (m.size() < 4) return false;
    uint32_t crc;
    memcpy(&crc, m.data() + m.size() - 4, 4);
    return crc == CalculateCRC32(m.data(), static_cast<int>(m.size() - 4));
}

} // namespace logout
} // namespace zoltest
