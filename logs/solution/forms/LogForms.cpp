/*
 * Builds the outer form of receiver logs: binary frames with a CRC, ASCII and abbreviated text,
 * status logs, NMEA sentences and two small framed formats. The Append functions check the
 * arguments, write behind *outLen in a buffer of ZOL_LOG_OUT_ROOM bytes and advance *outLen only
 * on success, while the Pack, Format and header functions beneath them work on an explicit room
 * and return a length, with 0 for failure. Functions ending in At take the current time as an
 * argument; their namesakes read the system clock once and pass it on. CLogText builds log bodies
 * in a fixed buffer and remembers a failure.
 */
#include "logs/solution/forms/LogForms.h"

#include <cstdio>
#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

// Cut to 32 bits to match the headers' time stamps, so that differences between the two stay right
// when the counter wraps.
uint32_t NowMs() { return static_cast<uint32_t>(vl_GetSysTime()); }

// Low 32 bits of the status record's 64-bit arrival time: the 32-bit time
// stamp at byte 0 on a little-endian board.
uint32_t StatusStamp(const StVmrZolHeader_t* status) { return static_cast<uint32_t>(status->ullTime); }

int Latency(const OEM4_BINARY_HEADER* header, int latency, uint32_t nowMs) {
    // In header mode the latency stored earlier is printed, otherwise it is worked out now. The
    // unsigned subtraction survives a wrap: stamp 4294967290 and time 10 give 16 ms.
    if (latency == LogLatency_Header) return header->usReserved;
    return static_cast<int32_t>(nowMs - header->uiTimeStamp);
}

// A text whose table has no entry prints as an empty field rather than
// handing a null pointer to printf.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// snprintf into out only when the whole text and its NUL fit.
int BoundedPrintf(char* out, int room, const char* format, ...) __attribute__((format(printf, 3, 4)));
int BoundedPrintf(char* out, int room, const char* format, ...) {
    if (out == nullptr || room <= 0) return 0;
    // Formatting goes into a local buffer first, so out stays untouched when the text does not
    // fit. This also limits one header to 511 characters.
    char local[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(local, sizeof(local), format, args);
    va_end(args);
    if (n < 0 || n >= static_cast<int>(sizeof(local)) || n >= room) return 0;
    memcpy(out, local, static_cast<size_t>(n) + 1);
    return n;
}

} // namespace

// ---- handler contract --------------------------------------------------------

int CheckLogHandlerArgs(const void* data, int length, const StLogOutPort_t* port, const char* out,
                        const int* outLen) {
    // Zero means the arguments can be used. The value in *outLen is not looked at here; the Append
    // functions check its range.
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr)
        return LogResult_BadArg;
    return 0;
}

int FormatLogChecked(ZolLogTextFormatter_t formatter, const void* record, int length, const char* portName,
                     char* out, int* outLen) {
    if (formatter == nullptr || record == nullptr || length < 0 || portName == nullptr || out == nullptr ||
        outLen == nullptr)
        return LogResult_BadArg;
    // The formatter receives neither the record length nor the output room, so both must suit it
    // before this call.
    return formatter(record, portName, out, outLen);
}

// ---- binary header -------------------------------------------------------------

int InitBinaryLogHeader(OEM4_BINARY_HEADER* header) {
    // Sets bytes 0-3 and 6-19 only. Bytes 4 and 5 and everything from byte 20 on keep what the
    // caller had there.
    if (header == nullptr) return LogResult_BadArg;
    auto* p = reinterpret_cast<uint8_t*>(header);
    p[0] = 0xAA;
    p[1] = 0x44;
    p[2] = 0x12;
    p[3] = 0x1C;
    memset(p + 6, 0, 6);
    p[12] = 90;
    p[13] = 20;
    memset(p + 14, 0, 6);
    return 0;
}

void FillBinaryLogHeaderAt(OEM4_BINARY_HEADER* dst, const OEM4_BINARY_HEADER* tmpl, uint16_t msgId,
                           uint8_t msgType, uint8_t portAddr, uint16_t bodyLen, int fill, uint32_t nowMs) {
    if (dst == nullptr || tmpl == nullptr) return;
    // The template may be the destination itself, and memcpy on overlapping memory is undefined,
    // hence the test. The epoch's week, time and time stamp come over with the copy.
    if (dst != tmpl) memcpy(dst, tmpl, sizeof(*dst));
    dst->ucHeaderLen = sizeof(OEM4_BINARY_HEADER);
    dst->usMsgId = msgId;
    dst->ucMsgType = msgType;
    dst->ucPortAddr = portAddr;
    dst->usMsgLen = bodyLen;
    // The latency is the age of the header's time stamp cut to 16 bits, so 70000 ms would be
    // stored as 4464. With another fill value the template's field stays.
    if (fill == LogFill_SetLatency) dst->usReserved = static_cast<uint16_t>(nowMs - dst->uiTimeStamp);
}

void FillBinaryLogHeader(OEM4_BINARY_HEADER* dst, const OEM4_BINARY_HEADER* tmpl, uint16_t msgId,
                         uint8_t msgType, uint8_t portAddr, uint16_t bodyLen, int fill) {
    FillBinaryLogHeaderAt(dst, tmpl, msgId, msgType, portAddr, bodyLen, fill, NowMs());
}

// The body must not overlap the output, as it is copied with memcpy. A body of 28 bytes gives a
// frame of 28 + 28 + 4 = 60 bytes; on 0 nothing has been written.
int PackBinaryLog(char* out, int room, const OEM4_BINARY_HEADER* header, const void* body, int bodyLen) {
    if (out == nullptr || header == nullptr || bodyLen < 0 || bodyLen > 0xFFFF) return 0;
    if (bodyLen > 0 && body == nullptr) return 0;
    const int hdr = static_cast<int>(sizeof(OEM4_BINARY_HEADER));
    if (room < hdr + bodyLen + 4) return 0;
    memcpy(out, header, sizeof(*header));
    if (bodyLen > 0) memcpy(out + hdr, body, static_cast<size_t>(bodyLen));
    // The CRC is taken over the copied header and body in the output, so both must be in place
    // first. It is stored with the low byte first.
    StoreLe<uint32_t>(out + hdr + bodyLen, CalculateCRC32(out, hdr + bodyLen));
    return hdr + bodyLen + 4;
}

// Sends an image that already holds header and body. Unlike the Append functions it writes at the
// start of out and sets *outLen instead of adding to it.
int WriteBinaryLogSized(void* image, int length, const StLogOutPort_t* port, char* out, int room, int* outLen) {
    if (image == nullptr || out == nullptr || port == nullptr || outLen == nullptr || length < 0)
        return LogResult_BadArg;
    if (length < static_cast<int>(sizeof(OEM4_BINARY_HEADER))) return LogResult_BadArg;
    auto* header = static_cast<OEM4_BINARY_HEADER*>(image);
    const int total = header->ucHeaderLen + header->usMsgLen;
    // The header's own length fields never drive a read past the image or a
    // write past the output.
    if (total > length || total + 4 > room) return LogResult_BadArg;
    // Patches the caller's image, not just the copy, and has to come before the CRC, which covers
    // the port address.
    header->ucPortAddr = port->ucPortAddr;
    memcpy(out, image, static_cast<size_t>(total));
    StoreLe<uint32_t>(out + total, CalculateCRC32(out, total));
    *outLen = total + 4;
    return 0;
}

int WriteBinaryLog(void* image, int length, const StLogOutPort_t* port, char* out, int* outLen) {
    // Takes the full output room for granted, so out must be a buffer of ZOL_LOG_OUT_ROOM bytes.
    return WriteBinaryLogSized(image, length, port, out, ZOL_LOG_OUT_ROOM, outLen);
}

// Produces header and body without a CRC, the form WriteBinaryLogSized takes and completes. The
// port address is the epoch header's until then.
int BuildBinaryLogImageAt(char* image, int room, const OEM4_BINARY_HEADER* epochHeader, uint16_t msgId,
                          uint8_t msgType, const void* body, int bodyLen, uint32_t nowMs) {
    if (image == nullptr || epochHeader == nullptr || bodyLen < 0 || bodyLen > 0xFFFF) return 0;
    if (bodyLen > 0 && body == nullptr) return 0;
    const int hdr = static_cast<int>(sizeof(OEM4_BINARY_HEADER));
    if (room < hdr + bodyLen) return 0;
    OEM4_BINARY_HEADER h;
    // The header is assembled in a local, so epochHeader may lie inside the image being written.
    FillBinaryLogHeaderAt(&h, epochHeader, msgId, msgType, epochHeader->ucPortAddr, static_cast<uint16_t>(bodyLen),
                          LogFill_SetLatency, nowMs);
    memcpy(image, &h, sizeof(h));
    // With memmove the body may already stand at its place behind the header.
    if (bodyLen > 0) memmove(image + hdr, body, static_cast<size_t>(bodyLen));
    return hdr + bodyLen;
}

int BuildBinaryLogImage(char* image, int room, const OEM4_BINARY_HEADER* epochHeader, uint16_t msgId,
                        uint8_t msgType, const void* body, int bodyLen) {
    return BuildBinaryLogImageAt(image, room, epochHeader, msgId, msgType, body, bodyLen, NowMs());
}

int AppendBinaryLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* epochHeader,
                      uint16_t msgId, uint8_t msgType, const void* body, int bodyLen, int fill, uint32_t nowMs) {
    if (out == nullptr || outLen == nullptr || port == nullptr || epochHeader == nullptr) return LogResult_BadArg;
    // Checked before the casts and the pointer arithmetic below: a length above 0xFFFF would lose
    // its upper bits in the 16-bit header field.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM || bodyLen < 0 || bodyLen > 0xFFFF) return LogResult_BadArg;
    OEM4_BINARY_HEADER h;
    FillBinaryLogHeaderAt(&h, epochHeader, msgId, msgType, port->ucPortAddr, static_cast<uint16_t>(bodyLen), fill,
                          nowMs);
    // An *outLen equal to the whole room passes the check above but leaves a room of 0, which
    // PackBinaryLog refuses.
    int n = PackBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &h, body, bodyLen);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

int AppendBinaryLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* epochHeader,
                    uint16_t msgId, uint8_t msgType, const void* body, int bodyLen, int fill) {
    return AppendBinaryLogAt(out, outLen, port, epochHeader, msgId, msgType, body, bodyLen, fill, NowMs());
}

int AppendAsciiLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                     const char* logName, const char* body, int bodyLen, bool trimComma, int latency,
                     uint32_t nowMs) {
    if (out == nullptr || outLen == nullptr || port == nullptr || header == nullptr || logName == nullptr)
        return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // The port name field may lack its NUL; print at most its 32 characters.
    char portName[sizeof(port->szPortName) + 1];
    memcpy(portName, port->szPortName, sizeof(port->szPortName));
    portName[sizeof(port->szPortName)] = '\0';
    // Header, body and check are bounded by the room left behind the earlier logs. Bytes behind
    // *outLen may have changed after a failure, but they do not count as output.
    int n = FormatAsciiLogAt(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, header, logName, portName, body, bodyLen,
                             trimComma, latency, nowMs);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

int AppendAsciiLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                   const char* logName, const char* body, int bodyLen, bool trimComma, int latency) {
    return AppendAsciiLogAt(out, outLen, port, header, logName, body, bodyLen, trimComma, latency, NowMs());
}

// The abbreviated form has one header line followed by the caller's finished lines, and no check
// value at the end.
int AppendAbbrevLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                      const char* logName, const char* lines, int linesLen, int latency, uint32_t nowMs) {
    if (out == nullptr || outLen == nullptr || port == nullptr || header == nullptr || logName == nullptr)
        return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM || linesLen < 0 || (linesLen > 0 && lines == nullptr))
        return LogResult_BadArg;
    char portName[sizeof(port->szPortName) + 1];
    memcpy(portName, port->szPortName, sizeof(port->szPortName));
    portName[sizeof(port->szPortName)] = '\0';
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    int n = AbbrevLogHeaderAt(at, room, header, logName, portName, latency, nowMs);
    // Uses >= because the closing NUL needs a byte as well: with a room of 100, header and lines
    // may take at most 99.
    if (n == 0 || n + linesLen >= room) return LogResult_BadArg;
    if (linesLen > 0) memmove(at + n, lines, static_cast<size_t>(linesLen));
    // The NUL is not counted in *outLen, so the next log overwrites it.
    at[n + linesLen] = '\0';
    *outLen += n + linesLen;
    return 0;
}

int AppendAbbrevLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                    const char* logName, const char* lines, int linesLen, int latency) {
    return AppendAbbrevLogAt(out, outLen, port, header, logName, lines, linesLen, latency, NowMs());
}

// Writes the status header, puts the body over its NUL and closes with the check the caller chose.
int AppendStatusLogAt(char* out, int* outLen, const StVmrZolHeader_t* status, const char* logName,
                      const char* body, int bodyLen, int check, int checkFrom, uint32_t nowMs) {
    if (out == nullptr || outLen == nullptr || status == nullptr || logName == nullptr) return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM || bodyLen < 0 || (bodyLen > 0 && body == nullptr))
        return LogResult_BadArg;
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    int n = StatusLogHeaderAt(at, room, status, logName, nowMs);
    if (n == 0 || n + bodyLen >= room) return LogResult_BadArg;
    if (bodyLen > 0) memmove(at + n, body, static_cast<size_t>(bodyLen));
    // checkFrom counts from the start of this log, not of the whole buffer; 1 leaves out the
    // leading '#'.
    n = AppendLogCheck(at, n + bodyLen, room, checkFrom, check);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

int AppendStatusLog(char* out, int* outLen, const StVmrZolHeader_t* status, const char* logName,
                    const char* body, int bodyLen, int check, int checkFrom) {
    return AppendStatusLogAt(out, outLen, status, logName, body, bodyLen, check, checkFrom, NowMs());
}

int AppendShortBinaryLog(char* out, int* outLen, const StVmrZolHeader_t* status, uint16_t msgId, const void* body,
                         int bodyLen) {
    // A null status or body is not tested here, because PackShortBinaryLog returns 0 for it.
    if (out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    int n = PackShortBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, status, msgId, body, bodyLen);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

// Takes a sentence that starts with '$' and has no check yet; len is its length without a NUL.
int AppendNmeaSentence(char* out, int* outLen, const char* sentence, int len) {
    if (out == nullptr || outLen == nullptr || sentence == nullptr || len < 1 || sentence[0] != '$')
        return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    if (len + 6 > room) return LogResult_BadArg; // "*HH\r\n" and the NUL
    // memmove allows the sentence to have been built in the output buffer itself.
    memmove(at, sentence, static_cast<size_t>(len));
    int n = CloseNmeaSentence(at, len, room);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

// ---- short binary form -----------------------------------------------------------

void ShortBinaryLogHeader(uint8_t header[ZOL_LOG_SHORT_HEADER_LEN], const StVmrZolHeader_t* status,
                          uint16_t msgId, uint16_t bodyLen) {
    if (header == nullptr || status == nullptr) return;
    // Copies the short header from byte 8 of the status record, then overwrites bytes 4-7 with the
    // id and body length, low byte first. Id 309 (0x0135) is stored as 0x35, 0x01. The copy has to
    // come first or it would undo them.
    memcpy(header, reinterpret_cast<const uint8_t*>(status) + 8, ZOL_LOG_SHORT_HEADER_LEN);
    header[4] = static_cast<uint8_t>(msgId & 0xFFu);
    header[5] = static_cast<uint8_t>(msgId >> 8);
    header[6] = static_cast<uint8_t>(bodyLen & 0xFFu);
    header[7] = static_cast<uint8_t>(bodyLen >> 8);
}

int PackShortBinaryLog(char* out, int room, const StVmrZolHeader_t* status, uint16_t msgId, const void* body,
                       int bodyLen) {
    if (out == nullptr || status == nullptr || bodyLen < 0 || bodyLen > 0xFFFF) return 0;
    if (bodyLen > 0 && body == nullptr) return 0;
    // The room must cover the short header, the body and the four CRC bytes before anything is
    // written.
    if (room < ZOL_LOG_SHORT_HEADER_LEN + bodyLen + 4) return 0;
    ShortBinaryLogHeader(reinterpret_cast<uint8_t*>(out), status, msgId, static_cast<uint16_t>(bodyLen));
    if (bodyLen > 0) memcpy(out + ZOL_LOG_SHORT_HEADER_LEN, body, static_cast<size_t>(bodyLen));
    const int n = ZOL_LOG_SHORT_HEADER_LEN + bodyLen;
    // Covers the short header as well as the body, so it follows both.
    StoreLe<uint32_t>(out + n, CalculateCRC32(out, n));
    return n + 4;
}

// ---- text headers ------------------------------------------------------------------

int AsciiLogHeaderAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                     const char* portName, int latency, uint32_t nowMs) {
    if (header == nullptr || logName == nullptr || portName == nullptr) return 0;
    // logName brings its own '#' and the format adds the 'A': "#EVENTMARK" prints as
    // "#EVENTMARKA". The milliseconds become seconds with three decimals, 345600500 giving
    // 345600.500, and the ';' separates header and body.
    return BoundedPrintf(out, room, "%sA,%s,%d,%.1f,%s,%d,%.3lf,%d,%d,%d;", logName, portName,
                         header->usSequence, static_cast<float>(header->ucIdleTime),
                         Text(GetGPSTimeStatus(header->ucTimeStatus)), header->usWeek, header->uiMs / 1000.0,
                         static_cast<int32_t>(header->uiTimeStamp), Latency(header, latency, nowMs),
                         header->usRxSwVersion);
}

int AsciiLogHeader(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                   const char* portName, int latency) {
    return AsciiLogHeaderAt(out, room, header, logName, portName, latency, NowMs());
}

int AbbrevLogHeaderAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                      const char* portName, int latency, uint32_t nowMs) {
    if (header == nullptr || logName == nullptr || portName == nullptr) return 0;
    // Here the '<' comes from the format and no 'A' is added, so logName must be the complete
    // name. Blanks separate the fields, and the seconds have six decimals.
    return BoundedPrintf(out, room, "<%s %s %d %f %s %d %05f %d %d %d\r\n", logName, portName, header->usSequence,
                         static_cast<float>(header->ucIdleTime), Text(GetGPSTimeStatus(header->ucTimeStatus)),
                         header->usWeek, header->uiMs / 1000.0, static_cast<int32_t>(header->uiTimeStamp),
                         Latency(header, latency, nowMs), header->usRxSwVersion);
}

int AbbrevLogHeader(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                    const char* portName, int latency) {
    return AbbrevLogHeaderAt(out, room, header, logName, portName, latency, NowMs());
}

int StatusLogHeaderAt(char* out, int room, const StVmrZolHeader_t* status, const char* logName, uint32_t nowMs) {
    if (status == nullptr || logName == nullptr) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(status);
    // The '#' is added here, so logName comes without it, unlike in the ASCII header. Bytes 11, 28
    // and 29 are read by position and depend on the record's layout. The latency is kept to 16
    // bits, so it starts again at 0 after 65535 ms.
    return BoundedPrintf(out, room, "#%s,%d,%s,%s,%u,%u,%x,%u,%u,%u;", logName, p[11],
                         Text(GetGNSSSysString(status->ucGnssSys)), Text(GetGPSTimeStatus(status->ucTimeStatus)),
                         static_cast<unsigned>(status->usWeek), status->uiMs, status->uiRxStatus,
                         static_cast<unsigned>(p[28]), static_cast<unsigned>(p[29]),
                         static_cast<unsigned>((nowMs - StatusStamp(status)) & 0xFFFFu));
}

int StatusLogHeader(char* out, int room, const StVmrZolHeader_t* status, const char* logName) {
    return StatusLogHeaderAt(out, room, status, logName, NowMs());
}

// ---- closings ------------------------------------------------------------------------

int AppendLogCheck(char* text, int len, int room, int checkFrom, int check) {
    // checkFrom equal to len is allowed and checks an empty range.
    if (text == nullptr || len < 0 || checkFrom < 0 || checkFrom > len) return 0;
    char tail[16];
    int n;
    if (check == LogCheck_Xor) {
        n = snprintf(tail, sizeof(tail), "*%02X\r\n", CalculateNMEACheckSum(len - checkFrom, text + checkFrom));
    } else {
        unsigned crc = CalculateCRC32(text + checkFrom, len - checkFrom);
        // Any value other than LogCheck_Xor leads to a CRC, printed in lower case unless the
        // upper-case form is asked for. The tail has 11 characters here and 5 for the XOR form, so
        // 16 bytes hold either.
        n = snprintf(tail, sizeof(tail), check == LogCheck_Crc32Upper ? "*%08X\r\n" : "*%08x\r\n", crc);
    }
    // The text must also leave room for the NUL copied with the tail. On 0 the text is unchanged.
    if (len + n >= room) return 0;
    memcpy(text + len, tail, static_cast<size_t>(n) + 1);
    return len + n;
}

int CloseAsciiLog(char* text, int len, int room, bool trimComma) {
    if (text == nullptr || len < 1) return 0;
    // The comma is dropped before the check is worked out, so the check covers what is really
    // sent: "1,2," closes as "1,2". Only one comma goes, and the tail overwrites it.
    if (trimComma && len > 1 && text[len - 1] == ',') --len;
    // The check starts at index 1, behind the leading '#'.
    return AppendLogCheck(text, len, room, 1, LogCheck_Crc32);
}

int CloseNmeaSentence(char* text, int len, int room) {
    if (text == nullptr || len < 1 || text[0] != '$') return 0;
    // The checksum leaves out the '$' at index 0; the '*' is not in the text yet.
    return AppendLogCheck(text, len, room, 1, LogCheck_Xor);
}

// Puts header, body and check together in place. Null names, header or output are caught by the
// header step, which then returns 0.
int FormatAsciiLogAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                     const char* portName, const char* body, int bodyLen, bool trimComma, int latency,
                     uint32_t nowMs) {
    if (bodyLen < 0 || (bodyLen > 0 && body == nullptr)) return 0;
    int n = AsciiLogHeaderAt(out, room, header, logName, portName, latency, nowMs);
    if (n == 0) return 0;
    // Only an early stop for the body copy; the room for the check is tested again when the log is
    // closed.
    if (n + bodyLen >= room) return 0;
    if (bodyLen > 0) memmove(out + n, body, static_cast<size_t>(bodyLen));
    return CloseAsciiLog(out, n + bodyLen, room, trimComma);
}

int FormatAsciiLog(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                   const char* portName, const char* body, int bodyLen, bool trimComma, int latency) {
    return FormatAsciiLogAt(out, room, header, logName, portName, body, bodyLen, trimComma, latency, NowMs());
}

// ---- frames --------------------------------------------------------------------------

int CompactFrame(const char* tag, const void* payload, int payloadLen, char* out, int room) {
    if (tag == nullptr || out == nullptr || payloadLen < 0 || (payloadLen > 0 && payload == nullptr)) return 0;
    // The tag needs at least three characters, and only the first three are sent; strnlen never
    // reads past them.
    if (strnlen(tag, 3) != 3 || room < payloadLen + 6) return 0;
    out[0] = static_cast<char>(0xFE);
    memcpy(out + 1, tag, 3);
    if (payloadLen > 0) memcpy(out + 4, payload, static_cast<size_t>(payloadLen));
    // The check byte covers the payload alone, not the start byte or tag. A payload of 10 bytes
    // puts it at index 14 and the end byte at 15, 16 bytes in all.
    out[4 + payloadLen] = static_cast<char>(CalculateCRC256(static_cast<const char*>(payload), payloadLen));
    out[5 + payloadLen] = static_cast<char>(0xFF);
    return payloadLen + 6;
}

int NewstarFrame(const void* payload, int payloadLen, char* out, int room) {
    if (out == nullptr || payloadLen < 0 || (payloadLen > 0 && payload == nullptr)) return 0;
    if (room < payloadLen + 8) return 0;
    // Copies the seven letters without their NUL. This frame has no end byte: the check byte,
    // again over the payload only, closes it.
    memcpy(out, "Newstar", 7);
    if (payloadLen > 0) memcpy(out + 7, payload, static_cast<size_t>(payloadLen));
    out[7 + payloadLen] = static_cast<char>(CalculateCRC256(static_cast<const char*>(payload), payloadLen));
    return payloadLen + 8;
}

// ---- bounded text builder ----------------------------------------------------------

CLogText::CLogText(char* buffer, int room) : m_pcBuf(buffer), m_iRoom(room), m_iLen(0), m_bOk(buffer != nullptr && room > 0) {
    // Makes the buffer an empty string at once, so it is terminated even if nothing is ever added.
    // A null buffer or a room of 0 starts the object in the failed state.
    if (m_bOk) m_pcBuf[0] = '\0';
}

bool CLogText::VPrintf(const char* format, va_list args) {
    // A failure is lasting: later calls add nothing and return false, so a caller can print many
    // pieces and ask Ok() once at the end.
    if (!m_bOk || format == nullptr) return m_bOk = false;
    const int left = m_iRoom - m_iLen;
    int n = vsnprintf(m_pcBuf + m_iLen, static_cast<size_t>(left), format, args);
    // A result equal to left means the last character gave way to the NUL, so it counts as cut.
    // This keeps m_iLen below m_iRoom.
    if (n < 0 || n >= left) {
        m_pcBuf[m_iLen] = '\0'; // drop the cut piece
        return m_bOk = false;
    }
    m_iLen += n;
    return true;
}

bool CLogText::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = VPrintf(format, args);
    va_end(args);
    return ok;
}

// Adds raw characters without interpreting '%', and text needs no NUL. A length of 0 is accepted
// even with a null text.
bool CLogText::Append(const char* text, int length) {
    if (!m_bOk || length < 0 || (length > 0 && text == nullptr)) return m_bOk = false;
    // Refuses before writing, so the earlier text stays whole and terminated, and the object is
    // marked as failed.
    if (length >= m_iRoom - m_iLen) return m_bOk = false;
    if (length > 0) memmove(m_pcBuf + m_iLen, text, static_cast<size_t>(length));
    m_iLen += length;
    m_pcBuf[m_iLen] = '\0';
    return true;
}

void CLogText::TrimComma() {
    // Removes a single trailing comma by writing the NUL over it. An empty or failed text is left
    // alone.
    if (m_bOk && m_iLen > 0 && m_pcBuf[m_iLen - 1] == ',') m_pcBuf[--m_iLen] = '\0';
}
