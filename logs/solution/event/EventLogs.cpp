/*
 * Formats the event-mark logs from the prebuilt 192-byte event record. FormatEventLog picks one of
 * the two images in the record by log id, EventHeader rebuilds the header around the mark's own
 * time, and the body either goes out as it is in a binary frame or is printed field by field into
 * a bounded text and closed as an ASCII log. The registered handlers at the end only prepare the
 * port name and call the same function. A log that fails leaves the caller's output length
 * unchanged.
 */
#include "logs/solution/event/EventLogs.h"

#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/forms/LogForms.h"
#include "common/tables/DatumNames.h"
#include "common/util/ByteOrder.h"

namespace {

// Handing a null pointer to a %s conversion is undefined, so a missing table entry prints this
// text and the field count stays the same.
const char* Text(const char* p) { return p != nullptr ? p : "(null)"; }

// The image's header with the event time, identifier, lengths and port.
OEM4_BINARY_HEADER EventHeader(const uint8_t* image, uint16_t msgId, uint16_t bodyLen, uint8_t portAddr)
{
    OEM4_BINARY_HEADER h;
    memcpy(&h, image, sizeof h);
    // Offsets 32, 36 and 40 lie in the body, 4, 8 and 12 bytes behind the 28-byte header, so the
    // image must reach at least 44 bytes. The copied week and milliseconds are replaced by the
    // event's.
    EventHeaderTime(LoadLe<uint32_t>(image, 32), LoadLe<uint32_t>(image, 36), LoadLe<uint32_t>(image, 40), &h.usWeek, &h.uiMs);
    // Before the first solution the copied header is all zero: the frame
    // still opens with its sync bytes.
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.usMsgId = msgId;
    h.ucMsgType = 0;
    h.usMsgLen = bodyLen;
    h.ucPortAddr = portAddr;
    return h;
}

// The EVENTMARK fields of a body (28 bytes) as text; the words as signed
// numbers, as the log prints them.
void MarkFields(const uint8_t* b, CLogText& t)
{
    // Four single bytes and six 32-bit words make up the 28 bytes. LoadLe takes a byte offset, so
    // the body is read without a struct laid over it.
    t.Printf("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", b[0], b[1], b[2], b[3], LoadLe<int32_t>(b, 4), LoadLe<int32_t>(b, 8),
             LoadLe<int32_t>(b, 12), LoadLe<int32_t>(b, 16), LoadLe<int32_t>(b, 20), LoadLe<int32_t>(b, 24));
}

void AllFields(const uint8_t* b, CLogText& t)
{
    // An EVENTALL body begins with the same 28 bytes as an EVENTMARK body; the fields from offset
    // 28 on follow, and the last float ends at byte 108.
    MarkFields(b, t);
    t.Printf(",%s,%s,%.11lf,%.11lf,%.4f,%.4f,%s,%.4f,%.4f,%.4f,%d,%.3f,%.3f,%d,%d,%d,%d,%.3f,%.3f,%.3f",
             Text(GetSolutionStatus(LoadLe<uint32_t>(b, 28))), Text(GetPostype(LoadLe<uint32_t>(b, 32))),
             LoadLe<double>(b, 36), LoadLe<double>(b, 44), LoadLe<double>(b, 52), LoadLe<float>(b, 60),
             DatumName(LoadLe<uint32_t>(b, 64)), LoadLe<float>(b, 68), LoadLe<float>(b, 72), LoadLe<float>(b, 76),
             LoadLe<int32_t>(b, 80), LoadLe<float>(b, 84), LoadLe<float>(b, 88), b[92], b[93], b[94], b[95],
             LoadLe<float>(b, 96), LoadLe<float>(b, 100), LoadLe<float>(b, 104));
}

} // namespace

void EventHeaderTime(uint32_t week, uint32_t second, uint32_t ns, uint16_t* outWeek, uint32_t* outMs)
{
    // The added 0.1 ms lifts a time just below a whole millisecond before the cut. Second 604799
    // with 999950000 ns gives 604800000.05, which becomes 0 ms of the next week.
    const double x = second * 1000.0 + ns * 1e-6 + 0.1;
    if (x < 604800000.0) {
        *outWeek = static_cast<uint16_t>(week);
        *outMs = static_cast<uint32_t>(x);
    } else {
        *outWeek = static_cast<uint16_t>(week + 1);
        // A second beyond the week's end cannot come from a mark; keep the
        // field within the week rather than wrap.
        const double rest = x - 604800000.0;
        *outMs = rest < 604800000.0 ? static_cast<uint32_t>(rest) : 0u;
    }
}

int FormatEventLog(const uint8_t* record, int length, const char* portName, uint8_t portAddr, char* out,
                   int* outLen, uint32_t logId)
{
    // The output buffer must hold ZOL_LOG_OUT_ROOM bytes in total, since the room left is worked
    // out from *outLen alone.
    if (record == nullptr || length < EVENT_RECORD_SIZE || portName == nullptr || out == nullptr ||
        outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM)
        return LogResult_BadArg;
    const bool bAll = logId == ZOL_LOG_EVENTALLB || logId == ZOL_LOG_EVENTALLA;
    if (!bAll && logId != ZOL_LOG_EVENTMARKB && logId != ZOL_LOG_EVENTMARKA) return LogResult_BadArg;
    const uint8_t* image = record + (bAll ? EVENT_ALL_OFFSET : 0);
    // Works out to 108 bytes for EVENTALL and 28 for EVENTMARK. The binary id goes into the header
    // for the ASCII forms too, whose text header does not print it.
    const uint16_t bodyLen = static_cast<uint16_t>((bAll ? EVENT_ALL_IMAGE : EVENT_MARK_IMAGE) - 28);
    const uint16_t msgId = static_cast<uint16_t>(bAll ? ZOL_LOG_EVENTALLB : ZOL_LOG_EVENTMARKB);
    const OEM4_BINARY_HEADER h = EventHeader(image, msgId, bodyLen, portAddr);
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    int n = 0;
    if (logId == ZOL_LOG_EVENTMARKB || logId == ZOL_LOG_EVENTALLB) {
        n = PackBinaryLog(at, room, &h, image + 28, bodyLen);
    } else {
        char text[1024];
        CLogText t(text, sizeof text);
        if (bAll) AllFields(image + 28, t);
        else MarkFields(image + 28, t);
        // A text that outgrew the buffer is refused as a whole, so no log goes out with fields cut
        // off.
        if (!t.Ok()) return LogResult_BadArg;
        n = FormatAsciiLog(at, room, &h, bAll ? "#EVENTALL" : "#EVENTMARK", portName, text, t.Length());
    }
    // *outLen moves only after a complete log, so a failure keeps the logs already in the buffer.
    if (n <= 0) return LogResult_BadArg;
    *outLen += n;
    return LogResult_Sent;
}

// ZOLMain's registrations: the same formatters with the port entry.
#define ZOL_EVENT_DEFINE(fn, id)                                                                                   \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)   \
    {                                                                                                             \
        if (port == nullptr) return LogResult_BadArg;                                                             \
        char name[sizeof port->szPortName + 1];                                                                   \
        memcpy(name, port->szPortName, sizeof port->szPortName);                                                  \
        name[sizeof port->szPortName] = '\0';                                                                     \
        return FormatEventLog(static_cast<const uint8_t*>(data), length, name, port->ucPortAddr, out, outLen, id); \
    }

// Each handler copies the port name into a buffer one byte longer, because the field may fill its
// array without a NUL. Null data and short records are refused later, in FormatEventLog.
ZOL_EVENT_DEFINE(Log_EVENTMARKB, ZOL_LOG_EVENTMARKB)
ZOL_EVENT_DEFINE(Log_EVENTMARKA, ZOL_LOG_EVENTMARKA)
ZOL_EVENT_DEFINE(Log_EVENTALLB, ZOL_LOG_EVENTALLB)
ZOL_EVENT_DEFINE(Log_EVENTALLA, ZOL_LOG_EVENTALLA)
