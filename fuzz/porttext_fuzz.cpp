// The port's record-to-text functions on records of any length and content:
// SEND and SENDHEX records, GJBPRD, CCPRD and CCRMO records, the GJBRMO
// translation, and the line splitter. Every output stays within its room
// and ends with a NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/device/PortCommandText.h"

namespace {

void Terminated(const char* out, int size)
{
    if (memchr(out, '\0', static_cast<size_t>(size)) == nullptr) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The record in a buffer of exactly its size.
    std::vector<uint8_t> rec(data, data + size);
    const uint8_t* r = rec.data();
    char text[256];
    char port[32];
    int n = PortSendText(text, sizeof(text), port, r, size);
    if (n > static_cast<int>(sizeof(text))) __builtin_trap();
    Terminated(port, sizeof(port));
    uint8_t bytes[500];
    n = PortSendHexBytes(bytes, sizeof(bytes), port, r, size);
    if (n > static_cast<int>(sizeof(bytes))) __builtin_trap();
    char line[128];
    if (PortGjbPrdLine(line, sizeof(line), r, size) > 0) Terminated(line, sizeof(line));
    char lines[256];
    if (PortCcPrdLines(lines, 128, r, size) > 0) Terminated(lines, 128);
    if (PortCcRmoLines(lines, sizeof(lines), r, size) > 0) Terminated(lines, sizeof(lines));
    if (size >= sizeof(StGjbRmoRecord_t)) {
        StGjbRmoRecord_t gjb;
        memcpy(&gjb, r, sizeof(gjb));
        static char out[PORT_TRANSLATE_MAX];
        int len = 0;
        TranslatetoZol20_CCRMO(&gjb, out, len);
        if (len < 0 || len > PORT_TRANSLATE_MAX) __builtin_trap();
        for (int pos = 0; pos < len;) {
            int step = PortNextLine(out + pos, len - pos);
            if (step <= 0) break;
            pos += step;
        }
    }
    const char* t = reinterpret_cast<const char*>(r);
    for (int pos = 0; pos < static_cast<int>(size);) {
        int step = PortNextLine(t + pos, static_cast<int>(size) - pos);
        if (step <= 0 || step > static_cast<int>(size) - pos) break;
        pos += step;
    }
    if (size >= 4) {
        int on;
        memcpy(&on, r, sizeof(on));
        if (PortBbDebugLines(lines, sizeof(lines), on) > 0) Terminated(lines, sizeof(lines));
    }
    return 0;
}
