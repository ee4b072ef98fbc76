// SSR correction logs (orbit, clock, code bias, phase bias) and the packing
// of a stored SSR record into the image they print.
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/navlog/NavLogSources.h"
#include "logs/navdata/ssr/SsrRecords.h"
#include "common/util/ByteOrder.h"

namespace {

// Turns stored SSR corrections into binary and ASCII log output in two stages. PackSsrImage copies
// an aligned stored record into a fixed-size image with its fields back to back, using PackSat for
// the satellite entries. A handler later receives such an image, CheckImage bounds its lengths and
// count, and then SsrLogB frames the bytes or SsrLogA prints them through CommonFields and
// EntryFields. The tables are indexed by kind, and the offsets PackSat writes must stay equal to
// those EntryFields reads.
constexpr int kHdr = static_cast<int>(sizeof(OEM4_BINARY_HEADER));

// Rows follow the numeric order of the SsrKind values, because the kind is used directly as the
// index. The entry sizes are sums of packed fields: orbit 1 + 4 + 6 * 8 = 53, clock 1 + 3 * 8 =
// 25, code bias 2 + 16 * 9 = 146, phase bias 10 + 16 * 12 = 202.
const StSsrImageShape_t kShapes[4] = {
    {11278, 30, 53, sizeof(StSsrOrbitRecord_t)},
    {11279, 24, 25, sizeof(StSsrClockRecord_t)},
    {11281, 24, 146, sizeof(StSsrCodeBiasRecord_t)},
    {11283, 30, 202, sizeof(StSsrPhaseBiasRecord_t)},
};

void PackSat(int kind, const uint8_t* s, uint8_t* d)
{
    switch (kind) {
    case SsrKind_Orbit:
        d[0] = s[0];
        // One copy covers the IODE and the six doubles because they lie next to each other in the
        // stored entry; only the gap after the satellite byte is dropped.
        memcpy(d + 1, s + offsetof(StSsrOrbitSat_t, uiIode), 4 + 6 * 8);
        break;
    case SsrKind_Clock:
        d[0] = s[0];
        memcpy(d + 1, s + offsetof(StSsrClockSat_t, dC0_m), 3 * 8);
        break;
    case SsrKind_CodeBias: {
        const uint8_t m = s[1] > SSR_MAX_BIASES ? SSR_MAX_BIASES : s[1];
        d[0] = s[0];
        d[1] = m;
        for (int k = 0; k < m; ++k) {
            const uint8_t* b = s + offsetof(StSsrCodeBiasSat_t, astBias) + k * sizeof(StSsrCodeBias_t);
            d[2 + 9 * k] = b[0];
            memcpy(d + 2 + 9 * k + 1, b + offsetof(StSsrCodeBias_t, dBias_m), 8);
        }
        break;
    }
    case SsrKind_PhaseBias: {
        const uint8_t m = s[1] > SSR_MAX_BIASES ? SSR_MAX_BIASES : s[1];
        memcpy(d, s, 6);
        // The six copied bytes include the stored bias count, so the cut count has to be written
        // after them.
        d[1] = m;
        memcpy(d + 6, s + offsetof(StSsrPhaseBiasSat_t, fYaw), 4);
        for (int k = 0; k < m; ++k) {
            const uint8_t* b = s + offsetof(StSsrPhaseBiasSat_t, astBias) + k * sizeof(StSsrPhaseBias_t);
            memcpy(d + 10 + 12 * k, b, 4);
            memcpy(d + 10 + 12 * k + 4, b + offsetof(StSsrPhaseBias_t, dBias_m), 8);
        }
        break;
    }
    default: break;
    }
}

// The default branch stands for phase bias; PackSsrImage has already refused a kind outside 0 to
// 3.
size_t StoredSatSize(int kind)
{
    switch (kind) {
    case SsrKind_Orbit: return sizeof(StSsrOrbitSat_t);
    case SsrKind_Clock: return sizeof(StSsrClockSat_t);
    case SsrKind_CodeBias: return sizeof(StSsrCodeBiasSat_t);
    default: return sizeof(StSsrPhaseBiasSat_t);
    }
}

size_t StoredSatsAt(int kind)
{
    switch (kind) {
    case SsrKind_Orbit: return offsetof(StSsrOrbitRecord_t, astSat);
    case SsrKind_Clock: return offsetof(StSsrClockRecord_t, astSat);
    case SsrKind_CodeBias: return offsetof(StSsrCodeBiasRecord_t, astSat);
    default: return offsetof(StSsrPhaseBiasRecord_t, astSat);
    }
}

// ---- handlers --------------------------------------------------------------------

// The image a handler is handed, checked: 1 for a null record or a negative
// length; 2 for a missing port or output, an image longer than the largest
// of its kind or shorter than its header and block, a header length other
// than 28, a satellite count above 32 or a body shorter than the count needs.
int CheckImage(int kind, const void* data, int length, const StLogOutPort_t* port, const char* out,
               const int* outLen, uint32_t* count)
{
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    const StSsrImageShape_t& s = kShapes[kind];
    // The lower bound comes before any read of the image: the header length byte and the count at
    // bytes 48 to 51 both lie within header and block.
    if (length > SsrImageMax(kind) || length < kHdr + s.usBlock) return LogResult_BadArg;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[3] != kHdr) return LogResult_BadArg;
    *count = LoadLe<uint32_t>(p + kHdr + 20);
    // The count is limited first, which keeps the product small. Three orbit satellites need 28 +
    // 30 + 3 * 53 = 217 bytes.
    if (*count > SSR_MAX_SATS || length < kHdr + s.usBlock + static_cast<int>(*count) * s.usEntry)
        return LogResult_BadArg;
    return 0;
}

int SsrLogB(int kind, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    uint32_t n = 0;
    int r = CheckImage(kind, data, length, port, out, outLen, &n);
    if (r != 0) return r;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    OEM4_BINARY_HEADER h;
    memcpy(&h, p, sizeof(h));
    const StSsrImageShape_t& s = kShapes[kind];
    // Clock and bias logs keep the body length from the image header, so a packed image goes out
    // with all 32 entries; that length must fit in the bytes received.
    int body = h.usMsgLen;
    if (kind == SsrKind_Orbit) {
        // The orbit log carries only the satellites it counts.
        body = s.usBlock + static_cast<int>(n) * s.usEntry;
        h.usMsgLen = static_cast<uint16_t>(body);
    } else if (kHdr + body > length) {
        return LogResult_BadArg;
    }
    return AppendNavBinary(out, outLen, port, h, p + kHdr, body);
}

// Each field ends with a comma, and SsrLogA trims the last one. The first failed print stops the
// rest. Eight fields come out, or twelve with the second block.
bool CommonFields(CLogText& t, const uint8_t* b, bool second)
{
    bool ok = t.Printf("%c,%d,%d,", static_cast<char>(b[0]), b[1], b[2]);
    for (int k = 0; k < 5; ++k) ok = ok && t.Printf("%d,", LoadLe<int32_t>(b + 4 + 4 * k));
    if (second) ok = ok && t.Printf("%d,%d,%d,%d,", b[24], b[25], LoadLe<uint16_t>(b + 26), LoadLe<uint16_t>(b + 28));
    return ok;
}

// Reads the entry at the offsets PackSat wrote, through LoadLe because the packed values are not
// aligned. Bias counts are limited again here, as CheckImage looks only at the satellite count.
bool EntryFields(CLogText& t, int kind, const uint8_t* e)
{
    switch (kind) {
    case SsrKind_Orbit: {
        bool ok = t.Printf("%d,%d,", e[0], LoadLe<int32_t>(e + 1));
        for (int k = 0; k < 6; ++k) ok = ok && t.Printf("%.6f,", LoadLe<double>(e + 5 + 8 * k));
        return ok;
    }
    case SsrKind_Clock:
        return t.Printf("%d,%.6f,%.6f,%.6f,", e[0], LoadLe<double>(e + 1), LoadLe<double>(e + 9), LoadLe<double>(e + 17));
    case SsrKind_CodeBias: {
        const int m = e[1] > SSR_MAX_BIASES ? SSR_MAX_BIASES : e[1];
        bool ok = t.Printf("%d,%d,", e[0], m);
        for (int k = 0; k < m; ++k) ok = ok && t.Printf("%d,%6f,", e[2 + 9 * k], LoadLe<double>(e + 3 + 9 * k));
        return ok;
    }
    default: {
        const int m = e[1] > SSR_MAX_BIASES ? SSR_MAX_BIASES : e[1];
        bool ok = t.Printf("%d,%d,%.6f,%.6f,", e[0], m, static_cast<double>(e[2]),
                           static_cast<double>(LoadLe<float>(e + 6)));
        for (int k = 0; k < m; ++k) {
            const uint8_t* b = e + 10 + 12 * k;
            ok = ok && t.Printf("%d,%d,%d,%d,%.6f,", b[0], b[1], b[2], b[3], LoadLe<double>(b + 4));
        }
        return ok;
    }
    }
}

const char* const kAsciiNames[4] = {"#SSR1ORBIT", "#SSR1CLOCK", "#SSR1CBIAS", "#SSR2PBIAS"};

int SsrLogA(int kind, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    uint32_t n = 0;
    int r = CheckImage(kind, data, length, port, out, outLen, &n);
    if (r != 0) return r;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint8_t* body = p + kHdr;
    const StSsrImageShape_t& s = kShapes[kind];
    static char text[40000];
    CLogText t(text, sizeof(text));
    bool ok = CommonFields(t, body, s.usBlock == 30);
    for (uint32_t k = 0; k < n && ok; ++k) ok = EntryFields(t, kind, body + s.usBlock + k * s.usEntry);
    // A failed print ends here, before AppendNavAscii, so no partial line reaches the output.
    if (!ok || !t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    OEM4_BINARY_HEADER h;
    memcpy(&h, p, sizeof(h));
    return AppendNavAscii(out, outLen, port, &h, kAsciiNames[kind], t.Data(), t.Length(), LogCheck_Crc32);
}

} // namespace

// Unknown kinds get the orbit row so that the reference is valid; SsrImageMax returns 0 for them
// instead.
const StSsrImageShape_t& SsrImageShape(int kind) { return kShapes[kind >= 0 && kind < 4 ? kind : 0]; }

int SsrImageMax(int kind)
{
    if (kind < 0 || kind > 3) return 0;
    return kHdr + kShapes[kind].usBlock + SSR_MAX_SATS * kShapes[kind].usEntry;
}

int PackSsrImage(int kind, const uint8_t* stored, size_t storedLen, const OEM4_BINARY_HEADER* tmpl, uint8_t* image)
{
    if (kind < 0 || kind > 3 || stored == nullptr || tmpl == nullptr || image == nullptr) return 0;
    const StSsrImageShape_t& s = kShapes[kind];
    if (storedLen < s.usStored) return 0;
    const int total = SsrImageMax(kind);
    // The image buffer must hold SsrImageMax(kind) bytes whatever the satellite count, since all
    // of it is cleared and the same length is returned.
    memset(image, 0, static_cast<size_t>(total));
    OEM4_BINARY_HEADER h = *tmpl;
    h.ucHeaderLen = static_cast<uint8_t>(kHdr);
    h.usMsgId = s.usMsgIdB;
    h.ucMsgType = 0;
    h.usMsgLen = static_cast<uint16_t>(total - kHdr);
    memcpy(image, &h, sizeof(h));
    uint8_t* body = image + kHdr;
    memcpy(body, stored, s.usBlock);
    uint32_t n = LoadLe<uint32_t>(stored + offsetof(StSsrCommon_t, uiSatCount));
    if (n > SSR_MAX_SATS) n = SSR_MAX_SATS;
    // The block copy brought in the raw count, so this must follow it. A stored count of 200
    // becomes 32.
    StoreLe<uint32_t>(body + offsetof(StSsrCommon_t, uiSatCount), n);
    for (uint32_t k = 0; k < n; ++k)
        PackSat(kind, stored + StoredSatsAt(kind) + k * StoredSatSize(kind), body + s.usBlock + k * s.usEntry);
    return total;
}

// The kind passed here selects shape, entry layout and name; the B handlers frame bytes, the A
// handlers print text.
ZOL_NAV_HANDLER(Log_SSR1ORBITB) { (void)entry; return SsrLogB(SsrKind_Orbit, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR1ORBITA) { (void)entry; return SsrLogA(SsrKind_Orbit, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR1CLOCKB) { (void)entry; return SsrLogB(SsrKind_Clock, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR1CLOCKA) { (void)entry; return SsrLogA(SsrKind_Clock, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR1CBIASB) { (void)entry; return SsrLogB(SsrKind_CodeBias, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR1CBIASA) { (void)entry; return SsrLogA(SsrKind_CodeBias, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR2PBIASB) { (void)entry; return SsrLogB(SsrKind_PhaseBias, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SSR2PBIASA) { (void)entry; return SsrLogA(SsrKind_PhaseBias, data, length, port, out, outLen); }
