// Text helpers of the command language and the saved-configuration paths.
#include "common/util/zol_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Copies at most size - 1 bytes of [src, src + n) and terminates.
void CopyField(char* dst, size_t size, const char* src, size_t n) {
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

extern "C" char* vl_strupr(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

extern "C" int ReMoveStringEnd0d0a(char* text, int max) {
    if (text == nullptr || max <= 0) return 0;
    int len = max;
    for (int i = 0; i < max; ++i) {
        if (text[i] == '\0' || text[i] == '\r' || text[i] == '\n') {
            text[i] = '\0';
            len = i;
            break;
        }
    }
    // Without an end inside `max` characters only those are converted; the
    // text is not walked any further.
    for (int i = 0; i < len; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return len;
}

extern "C" char* cmmReplace(char* text, int from, int to) {
    if (text == nullptr) return nullptr;
    int quotes = 0;
    for (char* p = text; *p; ++p) {
        if (*p == '"') {
            ++quotes;
            continue;
        }
        if ((quotes & 1) == 0 && *p == static_cast<char>(from)) *p = static_cast<char>(to);
    }
    return text;
}

extern "C" char* cmmCombineSpace(char* out, char const* text) {
    if (out == nullptr || text == nullptr) return nullptr;
    const char* p = text;
    while (*p == ' ') ++p;
    char* o = out;
    while (*p) {
        if (*p != ' ' && *p != ',') {
            *o++ = *p++;
            continue;
        }
        int commas = 0;
        while (*p == ' ' || *p == ',') commas += (*p++ == ',');
        if (*p == '\0') break;  // a run at the end is dropped
        if (commas == 0) {
            *o++ = ' ';
        } else {
            for (int i = 0; i < commas; ++i) *o++ = ',';
        }
    }
    *o = '\0';
    return out;
}

extern "C" int cmmSplit(char const* text, char (*fields)[32], int separator, int count) {
    if (fields == nullptr) return -1;
    if (count <= 0) return 0;
    char in[1024];
    char work[1024];
    CopyField(in, sizeof in, text ? text : "", text ? strlen(text) : 0);
    cmmCombineSpace(work, in);
    cmmReplace(work, separator, ',');
    int n = 0;
    const char* p = work;
    while (n < count - 1) {
        const char* comma = strchr(p, ',');
        if (comma == nullptr) break;
        CopyField(fields[n++], 32, p, static_cast<size_t>(comma - p));
        p = comma + 1;
    }
    // The last field takes the rest, cut to its 32 bytes.
    CopyField(fields[n++], 32, p, strlen(p));
    return n;
}

extern "C" int GetStrByTags(char* out, int outSize, char const* text, int textLen, char const* start,
                            char const* end) {
    if (out == nullptr || outSize <= 0) return 0;
    out[0] = '\0';
    if (text == nullptr || textLen <= 0 || start == nullptr || end == nullptr || *start == '\0' || *end == '\0')
        return 0;
    // The text ends at its length or at its NUL, whichever comes first.
    std::string_view t(text, strnlen(text, static_cast<size_t>(textLen)));
    size_t s = t.find(start);
    if (s == std::string_view::npos) return 0;
    size_t e = t.find(end, s);
    if (e == std::string_view::npos) return 0;
    size_t n = e - s;
    if (n + 1 > static_cast<size_t>(outSize)) return 0;  // no room: nothing rather than a cut text
    memcpy(out, text + s, n);
    out[n] = '\0';
    return static_cast<int>(e);
}

extern "C" char* GetDevNameByIndex(char* out, int index, char const* kind) {
    if (out == nullptr || kind == nullptr) return nullptr;
    if (strcmp(kind, "COM") == 0)
        sprintf(out, "COM%d", index);
    else if (strcmp(kind, "NCOM") == 0)
        sprintf(out, "NCOM%d", index);
    return out;
}
