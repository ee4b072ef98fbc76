// Field tables and the shared handler steps of the navigation-data logs.
#include "logs/navdata/navlog/NavLogFields.h"

#include <cstdio>
#include <cstring>

#include "logs/navdata/navlog/NavLogSources.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

// Turns navigation records into binary, ASCII, status and short binary log output. For a
// record-image log, the arguments are checked, the image is copied and its header patched, the
// log's own test runs, the PRN rule changes the copy, and the result is packed as binary or
// printed through the field table. The caller's record is never altered, because every change goes
// to a stack copy. The binary and ASCII writers append at the current output length and advance it
// only on success, so a failed call leaves the earlier output counted as before.
int TypeSize(uint8_t t)
{
    switch (t) {
    case NavF_U8:
    case NavF_I8:
    case NavF_Hex: return 1;
    case NavF_U16:
    case NavF_I16: return 2;
    case NavF_U32:
    case NavF_I32:
    case NavF_F32:
    case NavF_Bool32:
    case NavF_MsAsS: return 4;
    case NavF_F64:
    case NavF_I64: return 8;
    default: return 0; // NavF_Zero reads nothing
    }
}

// Integer value of a field, widened as its type says.
long long IntValue(uint8_t t, const uint8_t* p)
{
    // Signed types are sign-extended: the byte 0xFF gives -1 as NavF_I8 but 255 as NavF_U8.
    switch (t) {
    case NavF_U8: return p[0];
    case NavF_I8: return static_cast<int8_t>(p[0]);
    case NavF_U16: return LoadLe<uint16_t>(p);
    case NavF_I16: return LoadLe<int16_t>(p);
    case NavF_U32:
    case NavF_Bool32:
    case NavF_MsAsS: return LoadLe<uint32_t>(p);
    case NavF_I32: return LoadLe<int32_t>(p);
    case NavF_I64: return LoadLe<int64_t>(p);
    default: return 0;
    }
}

// The conversion letter of a one-conversion format and whether it has an
// 'l' length modifier.
char Conversion(const char* fmt, bool* isLong, bool* isLongLong = nullptr)
{
    *isLong = false;
    if (isLongLong != nullptr) *isLongLong = strstr(fmt, "ll") != nullptr;
    const char* pc = strchr(fmt, '%');
    if (pc == nullptr) return '\0';
    // Flags, width and precision match neither test and are passed over, so "%04lx" notes the 'l'
    // and returns 'x'.
    for (++pc; *pc != '\0'; ++pc) {
        if (*pc == 'l') {
            *isLong = true;
            continue;
        }
        if (strchr("diuxXeEfFgG", *pc) != nullptr) return *pc;
    }
    return '\0';
}

// printf reads its argument by the format alone, so the value is cast here to exactly the width
// and signedness the conversion names. Without an 'l' it is narrowed to 32 bits.
bool PrintInt(CLogText& text, const char* fmt, long long v)
{
    bool isLong = false, isLongLong = false;
    char c = Conversion(fmt, &isLong, &isLongLong);
    bool isSigned = c == 'd' || c == 'i';
    // "ll" sets both flags, so the wider case must be tested before the plain 'l' one.
    if (isLongLong) {
        return isSigned ? text.Printf(fmt, v) : text.Printf(fmt, static_cast<unsigned long long>(v));
    }
    if (isLong) {
        return isSigned ? text.Printf(fmt, static_cast<long>(v)) : text.Printf(fmt, static_cast<unsigned long>(v));
    }
    return isSigned ? text.Printf(fmt, static_cast<int>(v)) : text.Printf(fmt, static_cast<unsigned>(v));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Prints one element, or for NavF_Hex a run of hexBytes bytes; other types ignore hexBytes.
// NavF_Zero never touches p, and NavF_Bool32 and NavF_Hex ignore the row's format.
bool PrintField(CLogText& text, uint8_t type, const char* fmt, const uint8_t* p, int hexBytes)
{
    switch (type) {
    case NavF_F32: return text.Printf(fmt, static_cast<double>(LoadLe<float>(p)));
    case NavF_F64: return text.Printf(fmt, LoadLe<double>(p));
    // The product is a double, so the row needs a floating-point format: 1500 with "%.3f" prints
    // 1.500.
    case NavF_MsAsS: return text.Printf(fmt, LoadLe<uint32_t>(p) * 0.001);
    case NavF_Bool32: return text.Printf("%s", LoadLe<uint32_t>(p) == 1 ? "TRUE" : "FALSE");
    case NavF_Zero: return PrintInt(text, fmt, 0);
    case NavF_Hex:
        for (int i = 0; i < hexBytes; ++i)
            if (!text.Printf("%02x", p[i])) return false;
        return true;
    default: return PrintInt(text, fmt, IntValue(type, p));
    }
}
#pragma GCC diagnostic pop

} // namespace

// A count of 0 means one element. A NavF_F64 row with count 3 spans 24 bytes, and a NavF_Zero row
// spans none whatever its count.
int NavFieldSpan(const StNavField_t& f)
{
    int n = f.ucCount == 0 ? 1 : f.ucCount;
    return TypeSize(f.ucType) * n;
}

// Takes the maximum over all rows, not the last row's end, so rows may stand in any offset order
// or overlap. An empty table gives 0.
int NavFieldsEnd(const StNavField_t* fields, int count)
{
    int end = 0;
    for (int i = 0; i < count; ++i) {
        int e = fields[i].usOffset + NavFieldSpan(fields[i]);
        if (e > end) end = e;
    }
    return end;
}

// Fields come out in table order. On false the text may already hold earlier fields, so the caller
// must drop it.
bool AppendNavFields(CLogText& text, const uint8_t* body, int bodyLen, const StNavField_t* fields, int count)
{
    if (body == nullptr || fields == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        const StNavField_t& f = fields[i];
        // The whole row is checked before its first element is read: two NavF_F64 at offset 40 end
        // at 56 and are refused for a body of 55 bytes.
        if (f.usOffset + NavFieldSpan(f) > bodyLen) return false;
        const int n = f.ucCount == 0 ? 1 : f.ucCount;
        // For hex the count is a byte length within a single field, so one comma follows the whole
        // run instead of one per element.
        if (f.ucType == NavF_Hex) {
            if (!PrintField(text, f.ucType, f.pcFormat, body + f.usOffset, n) || !text.Append(",", 1)) return false;
            continue;
        }
        const int stride = TypeSize(f.ucType);
        for (int k = 0; k < n; ++k) {
            // Repeats are packed without gaps: a NavF_U32 row at offset 8 with count 3 reads bytes
            // 8, 12 and 16 onward.
            if (!PrintField(text, f.ucType, f.pcFormat, body + f.usOffset + k * stride, 0) || !text.Append(",", 1))
                return false;
        }
    }
    return text.Ok();
}

// Rewrites the satellite number in place. No length is passed, so the caller must know that the
// body holds the bytes the rule touches. Values go through LoadLe and memcpy because the body may
// be unaligned. An unknown rule changes nothing.
void ApplyNavPrnRule(uint8_t* body, int rule)
{
    if (body == nullptr) return;
    switch (rule) {
    case NavPrnRule_Gps32: {
        uint32_t v = LoadLe<uint32_t>(body) + static_cast<uint32_t>(NavLogs_PrnOffset(NavPrn_Gps));
        memcpy(body, &v, sizeof(v));
        break;
    }
    case NavPrnRule_Gps8:
        body[0] = static_cast<uint8_t>(body[0] + NavLogs_PrnOffset(NavPrn_Gps));
        break;
    case NavPrnRule_Glo16: {
        const int off = NavLogs_PrnOffset(NavPrn_Glo);
        if (off == 37) break;
        // With an offset of 1, index 40 becomes 40 - 37 + 1 = 4.
        uint16_t v = static_cast<uint16_t>(LoadLe<uint16_t>(body) - 37 + off);
        memcpy(body, &v, sizeof(v));
        break;
    }
    case NavPrnRule_Bds32: {
        // Unsigned arithmetic wraps modulo 2^32, so an index below 160 gives a large number, not a
        // negative one. With offset 0, index 161 becomes 1.
        uint32_t v = LoadLe<uint32_t>(body) - 160u + static_cast<uint32_t>(NavLogs_PrnOffset(NavPrn_Bds));
        memcpy(body, &v, sizeof(v));
        break;
    }
    case NavPrnRule_Bds8:
        body[0] = static_cast<uint8_t>(body[0] - 160 + NavLogs_PrnOffset(NavPrn_Bds));
        break;
    case NavPrnRule_Bds8At1:
        body[1] = static_cast<uint8_t>(body[1] - 160 + NavLogs_PrnOffset(NavPrn_Bds));
        break;
    case NavPrnRule_Gal32: {
        uint32_t v = LoadLe<uint32_t>(body) - 74u + static_cast<uint32_t>(NavLogs_PrnOffset(NavPrn_Gal));
        memcpy(body, &v, sizeof(v));
        break;
    }
    default: break;
    }
}

int CheckNavHandlerArgs(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    if (data == nullptr || port == nullptr || out == nullptr || outLen == nullptr || length < 0) return LogResult_BadArg;
    // A length equal to ZOL_LOG_OUT_ROOM still passes here, although no room is left; the writers
    // have to refuse it.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    return 0;
}

int CopyNavImage(const void* data, int length, uint16_t msgId, uint16_t bodyLen, uint8_t* copy)
{
    const int total = static_cast<int>(sizeof(OEM4_BINARY_HEADER)) + bodyLen;
    // Both ends of the copy are bounded: the source must hold header and body, and the total must
    // fit the caller's buffer, since a 16-bit body length could ask for far more. Bytes of the
    // image past the total are ignored.
    if (data == nullptr || copy == nullptr || length < total || total > ZOL_NAV_IMAGE_MAX) return LogResult_BadArg;
    memcpy(copy, data, static_cast<size_t>(total));
    // The header is patched through a struct pointer, so copy must be suitably aligned; the
    // callers here declare it alignas(8).
    auto* h = reinterpret_cast<OEM4_BINARY_HEADER*>(copy);
    h->ucHeaderLen = 28;
    h->usMsgId = msgId;
    h->ucMsgType = 0;
    h->usMsgLen = bodyLen;
    return 0;
}

OEM4_BINARY_HEADER NavTemplateHeader(uint16_t msgId, uint16_t bodyLen)
{
    OEM4_BINARY_HEADER h = {};
    if (NavLogs_Sources().pstTemplate != nullptr) {
        // A copy is patched, so the shared template keeps its own identifier and length for the
        // next log.
        h = *NavLogs_Sources().pstTemplate;
    } else {
        h.ucSync[0] = 0xAA;
        h.ucSync[1] = 0x44;
        h.ucSync[2] = 0x12;
    }
    h.ucHeaderLen = 28;
    h.usMsgId = msgId;
    h.ucMsgType = 0;
    h.usMsgLen = bodyLen;
    return h;
}

int AppendNavBinary(char* out, int* outLen, const StLogOutPort_t* port, OEM4_BINARY_HEADER header, const void* body,
                    int bodyLen)
{
    if (out == nullptr || outLen == nullptr || port == nullptr) return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // The header was passed by value, so the port address reaches this output only and not the
    // caller's header.
    header.ucPortAddr = port->ucPortAddr;
    int n = PackBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &header, body, bodyLen);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

int AppendNavAscii(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                   const char* name, const char* body, int bodyLen, int check)
{
    if (out == nullptr || outLen == nullptr || port == nullptr || header == nullptr || name == nullptr)
        return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM || bodyLen < 0 || (bodyLen > 0 && body == nullptr))
        return LogResult_BadArg;
    // One byte longer than the port's field, because a name that fills the field carries no
    // terminator of its own.
    char portName[sizeof(port->szPortName) + 1];
    memcpy(portName, port->szPortName, sizeof(port->szPortName));
    portName[sizeof(port->szPortName)] = '\0';
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    int n = AsciiLogHeaderAt(at, room, header, name, portName, LogLatency_Now, NavLogs_NowMs());
    // The test is >=, so at least one byte stays free after the body for the closing. With room
    // 100, a 60-byte header and a 40-byte body are refused.
    if (n == 0 || n + bodyLen >= room) return LogResult_BadArg;
    if (bodyLen > 0) memcpy(at + n, body, static_cast<size_t>(bodyLen));
    // From here n is the length of the whole log, header and body included, which is why it alone
    // is added to *outLen.
    n = AppendLogCheck(at, n + bodyLen, room, 1, check);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

int AppendNavStatus(char* out, int* outLen, const char* name, const char* body, int bodyLen)
{
    StVmrZolHeader_t zero = {};
    // The zeroed header on the stack stands in when no status header is set; it only has to live
    // until the call returns.
    const StVmrZolHeader_t* status = NavLogs_Sources().pstStatus != nullptr ? NavLogs_Sources().pstStatus : &zero;
    return AppendStatusLogAt(out, outLen, status, name, body, bodyLen, LogCheck_Crc32, 1, NavLogs_NowMs());
}

int AppendNavShortBinary(char* out, int* outLen, uint16_t msgId, const void* body, int bodyLen)
{
    StVmrZolHeader_t zero = {};
    const StVmrZolHeader_t* status = NavLogs_Sources().pstStatus != nullptr ? NavLogs_Sources().pstStatus : &zero;
    return AppendShortBinaryLog(out, outLen, status, msgId, body, bodyLen);
}

namespace {

// The record-image steps both forms share: argument checks, the patched
// copy, the log's own test and its PRN rule.
int PrepareNavImage(const StNavImageLog_t& log, const void* data, int length, const StLogOutPort_t* port,
                    const char* out, const int* outLen, uint8_t* copy)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    r = CopyNavImage(data, length, log.usMsgId, log.usBodyLen, copy);
    if (r != 0) return r;
    uint8_t* body = copy + sizeof(OEM4_BINARY_HEADER);
    // The test's nonzero result is kept in r and returned unchanged, so a log can stop with its
    // own code before anything is written to out.
    if (log.pfnTest != nullptr && (r = log.pfnTest(body)) != 0) return r;
    ApplyNavPrnRule(body, log.ucPrnRule);
    return 0;
}

} // namespace

int NavImageLogB(const StNavImageLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen)
{
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    int r = PrepareNavImage(log, data, length, port, out, outLen, copy);
    if (r != 0) return r;
    uint8_t* body = copy + sizeof(OEM4_BINARY_HEADER);
    OEM4_BINARY_HEADER h;
    // The patched header is taken from the copy, not from the caller's data, so the new identifier
    // and length are the ones sent.
    memcpy(&h, copy, sizeof(h));
    return AppendNavBinary(out, outLen, port, h, body, log.usBodyLen);
}

int NavImageLogA(const StNavImageLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen)
{
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    int r = PrepareNavImage(log, data, length, port, out, outLen, copy);
    if (r != 0) return r;
    uint8_t* body = copy + sizeof(OEM4_BINARY_HEADER);
    char text[8192];
    CLogText t(text, sizeof(text));
    // A body that outgrows the 8192-byte text, or a table row that passes usBodyLen, ends the call
    // before out is touched.
    if (!AppendNavFields(t, body, log.usBodyLen, log.pstFields, log.iFieldCount)) return LogResult_BadArg;
    // AppendNavFields also puts a comma after the last field; it must go before the check value is
    // added.
    t.TrimComma();
    OEM4_BINARY_HEADER h;
    memcpy(&h, copy, sizeof(h));
    return AppendNavAscii(out, outLen, port, &h, log.pcAsciiName, t.Data(), t.Length(), log.ucCheck);
}
