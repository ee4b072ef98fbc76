// Helpers that reach the platform layer: baseband controller messages, the
// saved-setting paths under the run-time root, and the assertion routine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "osal/osal.h"
#include "common/util/zol_util.h"

namespace {

constexpr size_t kRootMax = 4096;

// The run-time root, read once. Empty when the one in force cannot be used.
const char* RunTimeRoot() {
    static char root[kRootMax];
    static std::once_flag once;
    // Concurrent first callers wait here until the buffer is filled; afterwards it is only read,
    // so the returned pointer can be shared. Later changes to the environment variable have no
    // effect.
    std::call_once(once, [] {
        const char* env = getenv("ZOL20_PROC_PATH");
        const char* r = (env != nullptr && *env != '\0') ? env : "/tmp/zol20";
        // Equality is refused too, since the terminating NUL needs a byte; this is what lets the
        // strcpy below fit.
        if (strlen(r) >= sizeof root) {
            vl_SysLog(3, "ZOL20_PROC_PATH of %zu characters is too long (at most %zu); saved settings unavailable\r\n",
                      strlen(r), sizeof root - 1);
            // The empty string is the failure signal that GetSavePathStr and GetConfigFile test
            // for.
            root[0] = '\0';
        } else {
            strcpy(root, r);
        }
    });
    return root;
}

}  // namespace

extern "C" int PackMsgToBB(unsigned char* out, int outSize, char const* text, int textLen, int id) {
    if (out == nullptr || text == nullptr || outSize < 0 || textLen < 0) return 0;
    size_t payload;
    switch (id) {
        case ',': payload = 112; break;
        case '*': payload = 64; break;
        case '-':
            // The text up to its NUL (or its length), sent with a NUL.
            payload = strnlen(text, static_cast<size_t>(textLen)) + 1;
            if (payload > 0xFFFF) return 0;  // the length field has 16 bits
            break;
        default:
            vl_SysLog(3, "BB do not support this MsgID %d", id);
            return 0;
    }
    // For '-' the NUL is counted in payload but not taken from text, which need not hold one
    // within textLen.
    const size_t have = id == '-' ? payload - 1 : payload;
    // Everything is checked before the first write, so a refused message leaves out untouched. The
    // 5 extra bytes are four of header and one check byte.
    if (static_cast<size_t>(textLen) < have || static_cast<size_t>(outSize) < payload + 5) {
        vl_SysLog(3, "BB message %d of %u bytes does not fit: %d bytes of text, room %d", id,
                  static_cast<unsigned>(payload), textLen, outSize);
        return 0;
    }
    // Header: identifier, a zero byte, then the payload length, low byte first. A ',' message has
    // length bytes 112 and 0 and is 117 bytes in total.
    out[0] = static_cast<unsigned char>(id);
    out[1] = 0;
    out[2] = static_cast<unsigned char>(payload & 0xFF);
    out[3] = static_cast<unsigned char>(payload >> 8);
    memcpy(out + 4, text, have);
    if (id == '-') out[4 + have] = 0;
    // Must come last, as the XOR covers header and payload; it is stored right behind them, at
    // index payload + 4.
    ByteXORCreat(out, static_cast<int>(payload + 4));
    return static_cast<int>(payload + 5);
}

extern "C" char* GetSavePathStr(char* out, int outSize, char const* device) {
    if (out == nullptr || device == nullptr || outSize <= 0) return nullptr;
    const char* root = RunTimeRoot();
    if (*root == '\0') return nullptr;
    // snprintf returns the length the whole path would need, so n >= outSize means it was cut.
    int n = snprintf(out, static_cast<size_t>(outSize), "%s%c%s%c", root, '/', device, '/');
    if (n < 0 || n >= outSize) {
        out[0] = '\0';  // never a cut path
        return nullptr;
    }
    return out;
}

extern "C" int GetConfigFile(char const* device, char const* name, char* out, int max) {
    if (device == nullptr || name == nullptr || out == nullptr) return 2;
    if (max <= 0) return 1;
    const char* root = RunTimeRoot();
    if (*root == '\0') return 1;
    // Device "COM1" and name "X" give "<root>/COM1/COM1_X".
    std::string path = std::string(root) + "/" + device + "/" + device + "_" + name;
    if (vl_GetStringExt(path.c_str(), out, max) <= 0) return 1;
    // The setting is cut at its first line end and upper-cased in place. An empty first line is
    // reported as 1, like a failed read; 2 is kept for null arguments.
    return ReMoveStringEnd0d0a(out, max) > 0 ? 0 : 1;
}

extern "C" void _assert(char const* expression, char const* file, int line) {
    // Null strings are replaced because passing null to %s is undefined.
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression ? expression : "(null)",
            file ? file : "(null)", line);
    abort();
}
